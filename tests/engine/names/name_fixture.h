// Fixture of the name-table tests: the CRC table filled as the core start-up fills it,
// the wide-text routines of the engine foundation as host fakes, the allocator, and
// recorders for assertions and error-device reports.
#pragma once
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/logging_and_errors/core_fixture.h"
#include "runtime/guest_memory.h"

class NameFixture : public CoreFixture {
protected:
    static constexpr uint32_t kCrcTable = 0x2fa210, kBuckets = 0x37d020, kInitialised = 0x381020,
                              kFreeIndices = 0x381024, kAddedIndex = 0x38103c;
    static constexpr uint32_t kAssertFail = 0x31720, kLogf = 0x2f910, kLogfEvent = 0x2f8b0;
    static constexpr uint32_t kErrorDevice = 0x01F0E770, kLogDevice = 0x01F0E990;
    static constexpr uint32_t kFindOrAdd = 0x33280;
    static constexpr uint32_t kStatsFormat = 0x2319f0;

    struct Report {
        uint32_t device, format;
        uint32_t arg;  // the first argument after the format (not every format takes one)
    };

    void SetUp() override {
        CoreFixture::SetUp();
        InstallAllocator();
        FillCrcTable();
        // The table's globals as the image holds them: buckets and flag 0, both arrays empty.
        std::memset(GuestPtr(kBuckets), 0, 0x381040 - kBuckets);
        WriteGuestU32(0x296194, kErrorDevice);
        WriteGuestU32(0x296190, kLogDevice);
        Fake(kAssertFail, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            asserts.push_back(a[2]);
            assert_texts.push_back({a[0], a[1]});
            return 0u;
        }));
        Fake(kLogf, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (a[1] == kStatsFormat)
                stats.push_back(a);
            else
                reports.push_back({a[0], a[1], a[2]});
            return 0u;
        }));
        Fake(kLogfEvent, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            events.push_back({a[0], a[2], a[1]});  // arg = the event kind
            return 0u;
        }));
        Fake(0x18de1e, FakeThrowRoutine());
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(ReadWideText(a[0]).size());
        }));
        Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteWideText(a[0], ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
            auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 0x20 : c; };
            for (size_t i = 0;; ++i) {
                int cx = i < x.size() ? fold(x[i]) : 0, cy = i < y.size() ? fold(y[i]) : 0;
                if (cx != cy || cx == 0) return static_cast<uint32_t>(cx - cy);
            }
        }));
        // dyn_array_remove_4: this-call (index, count), ret 8.
        Fake(0x28c60, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t data = Word(c->ecx), count = Word(c->ecx + 4);
            for (uint32_t i = a[0]; i + a[1] < count; ++i) WriteGuestU32(data + 4 * i, Word(data + 4 * (i + a[1])));
            WriteGuestU32(c->ecx + 4, count - a[1]);
            return c->eax;
        }));
    }

    // Entry i is i << 24 through eight shifts, each followed by an XOR with the polynomial
    // when the bit shifted out was 1.
    void FillCrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t v = i << 24;
            for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
            WriteGuestU32(kCrcTable + 4 * i, v);
        }
    }

    // The hash as written: least significant byte first through the table, a to z folded.
    static uint32_t ModelHash(std::u16string_view text) {
        uint32_t table[256];
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t v = i << 24;
            for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
            table[i] = v;
        }
        return ModelHashOver(text, table);
    }
    // The same steps over a given table (a test's own copy of the image's).
    static uint32_t ModelHashOver(std::u16string_view text, const uint32_t* table) {
        uint32_t h = 0;
        for (char16_t ch : text) {
            uint32_t c = ch >= u'a' && ch <= u'z' ? ch - 0x20 : ch;
            h = (h >> 8) ^ table[(h ^ c) & 0xFF];
            h = (h >> 8) ^ table[(h ^ (c >> 8)) & 0xFF];
        }
        return h;
    }

    uint32_t Text(std::u16string_view text) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(a, text);
        return a;
    }
    // name_find_or_add on a fresh variable; returns the index it stores.
    uint32_t FindOrAdd(std::u16string_view text, uint32_t mode) {
        uint32_t variable = AllocData(4);
        WriteGuestU32(variable, 0xDEADBEEF);
        EXPECT_EQ(CallThiscall(kFindOrAdd, variable, {Text(text), mode}), variable);
        return Word(variable);
    }
    uint32_t Entry(uint32_t index) { return Word(Word(kNameTable) + 4 * index); }
    std::vector<uint32_t> Chain(uint32_t bucket) {
        std::vector<uint32_t> indices;
        for (uint32_t e = Word(kBuckets + 4 * bucket); e != 0; e = Word(e + 8)) indices.push_back(Word(e));
        return indices;
    }

    // A guard's two funclets entered as the runtime enters them: the rethrow funclet throws
    // the caught text pointer again from its copy slot, the name funclet appends the
    // routine's name text and rethrows the exception in flight.
    struct Guard {
        uint32_t rethrow, name_funclet, name_text;
        int32_t catch_slot, copy_slot;
    };
    void CheckGuard(const Guard& g) {
        appended.clear();
        Fake(0x302a0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            appended.push_back({a[0], a[1]});
            return 0u;
        }));
        const uint32_t frame = kStackTop - 0x100;
        WriteGuestU32(frame + g.catch_slot, 0x2fae10);
        ctx.ebp = frame;
        ctx.esp = frame - 0x40;
        try {
            LookupGuestFunction(g.rethrow)(&ctx);
            ADD_FAILURE() << std::hex << g.rethrow;
        } catch (const GuestThrowReachedHost& t) {
            EXPECT_EQ(t.object, frame + g.copy_slot) << std::hex << g.rethrow;
            EXPECT_EQ(t.throw_info, 0x26950cu);
            EXPECT_EQ(Word(frame + g.copy_slot), 0x2fae10u);
        }
        ctx.ebp = frame;
        ctx.esp = frame - 0x40;
        try {
            LookupGuestFunction(g.name_funclet)(&ctx);
            ADD_FAILURE() << std::hex << g.name_funclet;
        } catch (const GuestThrowReachedHost& t) {
            EXPECT_EQ(t.object, 0u);
        }
        EXPECT_EQ(appended, (std::vector<std::pair<uint32_t, uint32_t>>{{0x229994, g.name_text}}))
            << std::hex << g.name_funclet;
    }

    std::vector<std::pair<uint32_t, uint32_t>> appended;  // error-history calls (format, name)
    std::vector<uint32_t> asserts;  // line numbers
    std::vector<std::pair<uint32_t, uint32_t>> assert_texts;  // (expression, file) of each
    std::vector<Report> reports, events;
    std::vector<std::vector<uint32_t>> stats;  // the statistics lines' five arguments
};
