// Fakes of the engine's wide-text routines and of the two logging entries, shared by the
// main-loop unit tests. Each records what it was given.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

struct LoggedLine {
    uint32_t device, event, format;
    std::vector<uint32_t> args;
};

class MainLoopFixture : public GuestFixture {
protected:
    static constexpr uint32_t kLogf = 0x2f910, kLogfEvent = 0x2f8b0;

    void SetUp() override {
        GuestFixture::SetUp();
        Fake(kLogf, [this](GuestContext* c) {
            lines.push_back({ReadGuestU32(c->esp + 4), 760, ReadGuestU32(c->esp + 8), ReadWords(c->esp + 12, 4)});
            c->esp += 4;
        });
        Fake(kLogfEvent, [this](GuestContext* c) {
            lines.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                             ReadWords(c->esp + 16, 4)});
            c->esp += 4;
        });
        Fake(kHistoryAppend, [this](GuestContext* c) {
            guard_lines.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->eax = 0;
            c->esp += 4;
        });
        // The wide-text routines, with the semantics their callers count on.
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWideText(a[0], ReadWideText(a[1]));
                 return a[0];
             }));
        Fake(0x13640, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWideText(a[0], ReadWideText(a[0]) + ReadWideText(a[1]));
                 return a[0];
             }));
        Fake(0x135c0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {  // copy, 0 at n - 1
                 std::u16string s = ReadWideText(a[1]);
                 if (s.size() > a[2] - 1) s.resize(a[2] - 1);
                 WriteWideText(a[0], s);
                 return a[0];
             }));
        Fake(0x13830, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {  // append within n
                 std::u16string s = ReadWideText(a[0]);
                 if (s.size() + 1 < a[2]) {
                     s += ReadWideText(a[1]);
                     if (s.size() > a[2] - 1) s.resize(a[2] - 1);
                     WriteWideText(a[0], s);
                 }
                 return a[0];
             }));
        Fake(0x13620, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // find
                 size_t at = ReadWideText(a[0]).find(ReadWideText(a[1]));
                 return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
             }));
    }

    // From inside a fake: a guest exception other than a thrown text passes the host
    // guards open on the guest stack, innermost first, each one's handler run as the
    // runtime's dispatch runs it (the test links engine/logging_and_errors/eh_host_guard.cpp).
    // The lines they append go to `guard_lines` as (format, name text) pairs and to
    // `history` as argument lists.
    void PassHostGuards(GuestContext* c) {
        const uint32_t record = AllocData(32), info = AllocData(16);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, info});
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            if (ReadGuestU32(reg + 4) != kHostGuardHandler) continue;
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(kHostGuardHandler)(c);
            EXPECT_EQ(c->esp, esp - 16);
            c->esp = esp;
        }
    }
    static constexpr uint32_t kHistoryAppend = 0x302a0, kHostGuardHandler = 0x10fe8;
    std::vector<std::pair<uint32_t, uint32_t>> guard_lines;
    std::vector<std::vector<uint32_t>> history;

    uint32_t Wide(std::u16string_view text) {
        uint32_t a = AllocData(static_cast<uint32_t>(text.size() * 2 + 2));
        WriteWideText(a, text);
        return a;
    }
    std::vector<LoggedLine> lines;
};
