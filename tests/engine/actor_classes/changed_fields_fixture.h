// The changed-field lists' fixture: an actor and its saved copy, class records behind the
// class globals, field objects with distinct 16-bit indices found through a counting fake
// of the lookup, a map object whose +88 test rejects chosen references, and reference
// fakes of the word-triple and reference comparisons, the string copy and comparison
// and the log device.
#pragma once
#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "support/engine_fakes.h"

struct ChangedFieldsFixture : EngineFixture {
    static constexpr uint32_t kBaseList = 0x75620;
    static constexpr uint32_t kBaseGlobal = 0x447f68, kBaseRegister = 0x71940, kBaseLink = 0x69c80;
    static constexpr uint32_t kLookup = 0x69b10, kCompareTriples = 0x690e0, kCompareReference = 0x69110;
    static constexpr uint32_t kCopyString = 0x1a7a0, kStringsDiffer = 0x6c590, kLogf = 0x2f910;
    static constexpr uint32_t kLogDeviceGlobal = 0x2c2efc, kElementFormat = 0x243a50, kNameEntries = 0x381030;
    static constexpr uint32_t kStaticsFirst = 0x448080, kStaticsEnd = 0x44838c;
    static constexpr uint32_t kOutputWords = 120;

    struct ClassGlobal {
        uint32_t global, getter, registration, link;
    };
    // actor_base and the eight subclasses: global, lazy getter, registration, link.
    static constexpr ClassGlobal kClasses[] = {
        {0x447f68, 0x4ff90, 0x71940, 0x69c80}, {0x447fbc, 0x78760, 0x72900, 0x74960},
        {0x447f88, 0x50020, 0x71f40, 0x78c70}, {0x447f78, 0x7b930, 0x71c40, 0x78a50},
        {0x448024, 0x7b900, 0x73bc0, 0x7a0a0}, {0x448020, 0x7d480, 0x73b00, 0x7bfd0},
        {0x447f7c, 0x50050, 0x71d00, 0x7b970}, {0x447ff8, 0x7d450, 0x73440, 0x7bca0},
        {0x448008, 0x7d420, 0x73740, 0x7bec0},
    };

    void SetUp() override {
        EngineFixture::SetUp();
        for (uint32_t a = kStaticsFirst; a < kStaticsEnd; a += 4) WriteGuestU32(a, 0);
        names = AllocData(4 * 256);
        WriteWords(kNameEntries, {names});
        for (const ClassGlobal& c : kClasses) {
            const uint32_t record = AllocData(1300);
            WriteGuestU32(record + 1160, 0x800 | 0x4001);  // other flags beside the one that counts
            WriteGuestU32(c.global, record);
            class_records[c.global] = record;
            Fake(c.getter, [this, c](GuestContext* g) {
                getter_calls.push_back(c.getter);
                getter_returns.push_back(ReadGuestU32(g->esp));
                g->eax = ReadGuestU32(c.global);
                g->esp += 4;
            });
            Fake(c.registration, [this, c](GuestContext* g) {
                registered.push_back(c.global);
                g->eax = class_records[c.global];
                g->esp += 4;
            });
            Fake(c.link, [this, c](GuestContext* g) {
                linked.push_back(c.global);
                g->esp += 4;
            });
        }
        Fake(kLookup, Cdecl(3, [this](GuestContext* g, const std::vector<uint32_t>& a) {
            lookups.push_back({a[0], a[1], a[2]});
            lookup_states.push_back(ReadGuestU32(g->ebp - 4));    // the calling list's frame state
            lookup_handlers.push_back(ReadGuestU32(g->ebp - 8));  // and the handler its frame registered
            if (lookup_result_zero) return 0u;
            return FieldObject(a[1]);
        }));
        map = AllocData(16);
        const uint32_t vtable = AllocData(4 * 24);
        WriteGuestU32(map, vtable);
        WriteGuestU32(vtable + 4 * 22, FakeAt(Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                          map_states.push_back(ReadGuestU32(g->ebp - 4));
                          return Accepts(a[0]) ? 0x7FFFu : 0u;
                      })));
        Fake(kCompareTriples, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
            for (uint32_t i = 0; i < 12; i += 4)
                if (ReadGuestU32(a[0] + i) != ReadGuestU32(a[1] + i)) return 1u;
            return 0u;
        }));
        Fake(kCompareReference, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[2], map);
            return ((Accepts(a[0]) ? a[0] : 0u) != a[1]) ? 1u : 0u;
        }));
        Fake(kCopyString, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
            for (uint32_t i = 0; i < 12; i += 4) WriteGuestU32(g->ecx + i, ReadGuestU32(a[0] + i));
            copies.push_back(a[0]);
            copy_states.push_back(ReadGuestU32(g->ebp - 4));
            live_copies.push_back(g->ecx);
            return g->ecx;
        }));
        // cdecl (string a, string b by value, map): releases both copies.
        Fake(kStringsDiffer, [this](GuestContext* g) {
            const uint32_t a = g->esp + 4, b = g->esp + 16;
            EXPECT_EQ(ReadGuestU32(g->esp + 28), map);
            compare_states.push_back(ReadGuestU32(g->ebp - 4));
            g->eax = Text(a) != Text(b) ? 1 : 0;
            for (uint32_t s : {a, b}) {
                auto it = std::find(live_copies.begin(), live_copies.end(), s);
                EXPECT_NE(it, live_copies.end());
                if (it != live_copies.end()) live_copies.erase(it);
            }
            g->esp += 4;
        });
        Fake(kLogf, [this](GuestContext* g) {
            std::vector<uint32_t> args;
            for (uint32_t i = 0; i < 5; ++i) args.push_back(ReadGuestU32(g->esp + 4 + 4 * i));
            args.push_back(Written().size());  // the entries already written when the line goes out
            log_lines.push_back(args);
            g->esp += 4;
        });
        WriteWords(kLogDeviceGlobal, {0x0DE71CE0});
        // Zeroed, the actor and its copy alike: the lists compare the two field by field and
        // read gates and flags of the actor, and each test sets the fields it changes and the
        // gates it opens; an actor as its copy left it, every gate closed, lists nothing.
        actor = AllocZeroedData(4000);
        saved = AllocZeroedData(4000);
        output = AllocData(4 * (kOutputWords + 1));
        WriteGuestU32(actor + 32, NameIndex(0x0AC7));
        Both(453, 4, 1);
    }

    // Fresh statics, actor and copy, class flags and records.
    void Reset() {
        for (uint32_t a = kStaticsFirst; a < kStaticsEnd; a += 4) WriteGuestU32(a, 0);
        for (const ClassGlobal& c : kClasses) {
            WriteGuestU32(c.global, class_records[c.global]);
            WriteGuestU32(class_records[c.global] + 1160, 0x800 | 0x4001);
        }
        actor = AllocZeroedData(4000);  // as in SetUp
        saved = AllocZeroedData(4000);
        WriteGuestU32(actor + 32, NameIndex(0x0AC7));
        Both(453, 4, 1);
        lookups.clear();
        lookup_states.clear();
        lookup_handlers.clear();
        copy_states.clear();
        compare_states.clear();
        map_states.clear();
        log_lines.clear();
        getter_calls.clear();
        getter_returns.clear();
        registered.clear();
        linked.clear();
        copies.clear();
        live_copies.clear();
        rejected.clear();
        lookup_result_zero = false;
    }
    // A field object per name text: its 16-bit index has the top bit set (a sign extension
    // would show) and the name text's low bits; its name index names a text of its own.
    uint32_t FieldObject(uint32_t name_text) {
        auto it = field_objects.find(name_text);
        if (it != field_objects.end()) return it->second;
        const uint32_t object = AllocData(96);
        WriteGuestU32(object + 70, 0xFFFF0000u | (0x8000 | (name_text & 0x7FFF)));  // only the low half counts
        WriteGuestU32(object + 32, NameIndex(name_text & 0xFFFF));
        field_objects[name_text] = object;
        return object;
    }
    uint32_t Index(uint32_t name_text) { return 0x8000 | (name_text & 0x7FFF); }
    // A name-table entry whose text (at +12) is a wide rendering of `tag`.
    uint32_t NameIndex(uint32_t tag) {
        const uint32_t entry = AllocData(32);
        const uint32_t index = name_count++;
        WriteGuestU32(names + 4 * index, entry);
        name_texts[index] = entry + 12;
        WriteGuestU32(entry + 12, tag);
        return index;
    }
    uint32_t NameTextOf(uint32_t object) { return name_texts[ReadGuestU32(object + 32)]; }

    bool Accepts(uint32_t reference) {
        return std::find(rejected.begin(), rejected.end(), reference) == rejected.end();
    }
    // The text of a counted wide string (count 0: empty), lower-cased, without its terminator.
    std::u16string Text(uint32_t string) {
        std::u16string text;
        const uint32_t data = ReadGuestU32(string), count = ReadGuestU32(string + 4);
        for (uint32_t i = 0; i < count; ++i) {
            const char16_t c = static_cast<char16_t>(ReadGuestU32(data + 2 * i) & 0xFFFF);
            if (c == 0) break;
            text.push_back(static_cast<char16_t>(std::towlower(c)));
        }
        return text;
    }
    uint32_t WideString(std::u16string_view text, bool with_count = true) {
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        const uint32_t s = AllocData(12);
        WriteWords(s, {data, with_count ? static_cast<uint32_t>(text.size()) + 1 : 0, 0x40});
        return s;
    }
    void SetString(uint32_t record, uint32_t offset, uint32_t string) {
        for (uint32_t i = 0; i < 12; i += 4) WriteGuestU32(record + offset + i, ReadGuestU32(string + i));
    }

    // Field values: `width` 1 or 4 bytes.
    static void Put(uint32_t address, uint32_t value, int width) {
        if (width == 1) {
            const uint8_t b = static_cast<uint8_t>(value);
            std::memcpy(GuestPtr(address), &b, 1);
        } else {
            WriteGuestU32(address, value);
        }
    }
    void Both(uint32_t offset, uint32_t value, int width = 4) {
        Put(actor + offset, value, width);
        Put(saved + offset, value, width);
    }

    uint32_t Run(uint32_t list, uint32_t self) {
        for (uint32_t i = 0; i <= kOutputWords; ++i) WriteGuestU32(output + 4 * i, 0);
        WriteGuestU32(output + 4 * kOutputWords, kGuardWord);
        return CallThiscall(list, self, {saved, 0x5EC0DD00, output, map});
    }
    uint32_t Run(uint32_t list) { return Run(list, actor); }
    std::vector<uint32_t> Written() {
        std::vector<uint32_t> w;
        for (uint32_t i = 0; i < kOutputWords && ReadGuestU32(output + 4 * i) != 0; ++i)
            w.push_back(ReadGuestU32(output + 4 * i));
        return w;
    }
    std::vector<uint32_t> Indices(std::initializer_list<uint32_t> name_texts) {
        std::vector<uint32_t> v;
        for (uint32_t n : name_texts) v.push_back(Index(n));
        return v;
    }
    std::vector<uint32_t> LookedUpNames() {
        std::vector<uint32_t> v;
        for (const auto& l : lookups) v.push_back(l[1]);
        return v;
    }

    // Every field different with the widest gates: 65 entries, the word behind them untouched.
    void AllDifferent() {
        for (uint32_t i = 0; i < 1800; i += 4) {
            WriteGuestU32(actor + i, 0x11000000 + i);
            WriteGuestU32(saved + i, 0x5A5A5A5A);
        }
        WriteGuestU32(actor + 32, NameIndex(0x0AC7));
        WriteGuestU32(actor + 392, 0x80000 | 0x100 | 0x800);
        WriteGuestU32(saved + 392, 0);
        WriteGuestU32(actor + 1068, 0x3);
        WriteGuestU32(saved + 1068, 0);
        for (uint32_t offset : {40u, 760u, 916u, 996u, 1012u, 1084u, 1184u, 1200u, 1292u, 1340u, 1616u, 1104u, 1152u}) {
            WriteGuestU32(actor + offset, 0xFFFFFFFF);
            WriteGuestU32(saved + offset, 0);
        }
        WriteGuestU8(actor + 453, 4);
        WriteGuestU8(actor + 454, 2);
        WriteGuestU8(actor + 452, 5);
        WriteGuestU8(actor + 756, 2);
        WriteGuestU8(actor + 940, 0);
        WriteGuestU8(actor + 1000, 1);
    }

    // An entry's frame as the routine's prologue leaves it, esi/edi/ebx as the body keeps them.
    void EnterBody(uint32_t handler, uint32_t cursor) {
        for (uint32_t i = 0; i < kOutputWords; ++i) WriteGuestU32(output + 4 * i, 0);
        PrepareCall({saved, 0x5EC0DD00, cursor, map});
        entry_head = ReadGuestU32(ctx.fs_base);
        auto push = [&](uint32_t v) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        };
        push(ctx.ebp);
        ctx.ebp = ctx.esp;
        push(0xFFFFFFFF);
        push(handler);
        push(ReadGuestU32(ctx.fs_base));
        WriteGuestU32(ctx.fs_base, ctx.esp);
        ctx.esp -= 8;
        push(ctx.ebx);
        push(ctx.esi);
        push(ctx.edi);
        WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
        WriteGuestU32(ctx.ebp - 4, 0);
        ctx.esi = actor;
        ctx.edi = saved;
        ctx.ebx = cursor;
        ctx.ecx = 0xBAD0ECC0;
        ctx.eax = 0xBAD0EAA0;
    }
    // Runs the entry and checks that it leaves as the routine does.
    void RunEntry(uint32_t entry, uint32_t want_eax) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, want_eax) << std::hex << entry;
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), entry_head);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    }

    std::vector<uint32_t> Indices(const std::vector<uint32_t>& name_texts) {
        std::vector<uint32_t> v;
        for (uint32_t n : name_texts) v.push_back(Index(n));
        return v;
    }

    static constexpr uint32_t kGuardWord = 0x6A4D1E55;
    uint32_t actor = 0, saved = 0, output = 0, map = 0, names = 0, name_count = 1, entry_head = 0;
    bool lookup_result_zero = false;
    std::vector<uint32_t> rejected;
    std::map<uint32_t, uint32_t> class_records, field_objects, name_texts;
    std::vector<std::vector<uint32_t>> lookups, log_lines;
    std::vector<uint32_t> getter_calls, registered, linked, copies, live_copies, lookup_states, lookup_handlers, copy_states,
        compare_states, map_states, getter_returns;
};
