// Fixture of the core-services tests: the wide-text routines of the engine foundation
// as host fakes (the formatter through the guest runtime's own wide printf), a name
// table with chosen flags, and output devices that record their lines.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

class CoreFixture : public GuestFixture {
protected:
    static constexpr uint32_t kFormat = 0x135f0, kCopyLimited = 0x13830, kFindSubstring = 0x13620;
    static constexpr uint32_t kRuntimeFormatter = 0x18edb2;  // the runtime's counted wide printf
    static constexpr uint32_t kNameTableInitialised = 0x381020, kNameTable = 0x381030;
    static constexpr uint32_t kErrorHistory = 0x2c2f18, kErrorHistoryCount = 0x2fce10, kErrorInProgress = 0x2c5138;

    void SetUp() override {
        GuestFixture::SetUp();
        // The error history as the image holds it: empty, no entries, no error in progress.
        // Guest memory outlives a case, and the guards append to whatever a case left.
        WriteGuestU16(kErrorHistory, 0);
        WriteGuestU32(kErrorHistoryCount, 0);
        WriteGuestU32(kErrorInProgress, 0);
        // wcs_format_va_n(buffer, n, address of the format argument).
        Fake(kFormat, [this](GuestContext* c) {
            uint32_t buffer = Word(c->esp + 4), n = Word(c->esp + 8), format = Word(c->esp + 12);
            ++format_calls;
            const uint32_t esp = c->esp;
            for (uint32_t w : {format + 4, Word(format), n, buffer}) Push(c, w);
            Push(c, kHostCallReturnMarker);
            LookupGuestFunction(kRuntimeFormatter)(c);
            c->esp = esp + 4;
        });
        // wcs_copy_limited(destination, source, capacity): appends, never past capacity - 1 units.
        Fake(kCopyLimited, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t length = static_cast<uint32_t>(ReadWideText(a[0]).size());
            std::u16string source = ReadWideText(a[1]);
            if (static_cast<int32_t>(a[2] - length) > 0) {
                uint32_t room = a[2] - length - 1;
                source.resize(std::min<size_t>(source.size(), room));
                WriteWideText(a[0] + 2 * length, source);
            }
            return a[0];
        }));
        Fake(kFindSubstring, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string text = ReadWideText(a[0]), part = ReadWideText(a[1]);
            size_t at = text.find(part);
            return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
        }));
    }

    // archive_compact_index(archive, address of a signed value) on the fixture's archives:
    // the compact form (sign 0x80, continuation 0x40 and six bits, then continuation 0x80
    // and seven bits per byte) read from or written to archive_bytes.
    void FakeCompactIndex() {
        Fake(0x37fc0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (Word(a[0] + 16)) {
                WriteGuestU32(a[1], DecodeCompact());
            } else if (Word(a[0] + 20)) {
                EncodeCompact(static_cast<int32_t>(Word(a[1])));
            } else {
                compact_passed.push_back(Word(a[1]));
            }
            return a[0];
        }));
    }
    void EncodeCompact(int32_t v) {
        uint32_t rest = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        uint8_t b = (v < 0 ? 0x80 : 0) | (rest >= 0x40 ? 0x40 : 0) | (rest & 0x3F);
        archive_bytes.push_back(b);
        rest >>= 6;
        for (bool more = b & 0x40; more; rest >>= 7) {
            more = rest >= 0x80;
            archive_bytes.push_back(static_cast<uint8_t>((more ? 0x80 : 0) | (rest & 0x7F)));
        }
    }
    uint32_t DecodeCompact() {
        auto next = [this]() -> uint8_t {
            return archive_read_position < archive_bytes.size() ? archive_bytes[archive_read_position++] : 0;
        };
        uint8_t b = next();
        uint32_t v = b & 0x3F;
        bool negative = b & 0x80;
        for (int shift = 6, more = b & 0x40; more && shift < 34; shift += 7) {
            uint8_t c = next();
            v |= static_cast<uint32_t>(c & 0x7F) << shift;
            more = c & 0x80;
        }
        return negative ? 0u - v : v;
    }
    std::vector<uint32_t> compact_passed;

    // wide_string_construct_text: this-call (text), ret 4: count = max = length + 1 (0 for
    // an empty text), its own storage.
    void FakeConstructText() {
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string text = ReadWideText(a[0]);
            uint32_t count = text.empty() ? 0 : static_cast<uint32_t>(text.size()) + 1;
            uint32_t data = count ? AllocData(2 * count) : 0;
            if (count) WriteWideText(data, text);
            WriteWords(c->ecx, {data, count, count});
            return c->ecx;
        }));
    }

    static uint32_t Word(uint32_t address) { return ReadGuestU32(address); }
    // From inside a fake: a this-call (callee pops) of a guest function on the running
    // guest stack; returns eax.
    static uint32_t CallOnStack(GuestContext* c, uint32_t target, uint32_t self, std::vector<uint32_t> args) {
        const uint32_t esp = c->esp, ecx = c->ecx;
        for (auto it = args.rbegin(); it != args.rend(); ++it) Push(c, *it);
        Push(c, kHostCallReturnMarker);
        c->ecx = self;
        LookupGuestFunction(target)(c);
        c->esp = esp;
        c->ecx = ecx;
        return c->eax;
    }
    static void Push(GuestContext* c, uint32_t v) {
        c->esp -= 4;
        WriteGuestU32(c->esp, v);
    }

    // A name table of `size` slots, every listed name with its flags; the initialised
    // flag set to `initialised`.
    void InstallNameTable(std::map<uint32_t, uint32_t> flags, uint32_t initialised = 0x5A17, uint32_t size = 800) {
        uint32_t data = AllocData(4 * size);
        for (auto [index, f] : flags) {
            uint32_t entry = AllocData(16);
            WriteWords(entry, {index, f, 0, 0});
            WriteGuestU32(data + 4 * index, entry);
        }
        WriteWords(kNameTable, {data, size, size});
        WriteGuestU32(kNameTableInitialised, initialised);
    }

    using Lines = std::vector<std::pair<std::u16string, uint32_t>>;
    Lines LinesOf(uint32_t device) { return device_lines[device]; }

    int format_calls = 0;
};
