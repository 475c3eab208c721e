// A changed-field list's guard with the guest runtime's exception glue and the kernel's
// raise: the glue test's catcher (tests/console/exception_handling/eh_test_guest.cpp) calls the list, whose
// lookup throws when asked; each list state n unwinds through a step (the image's, a fake
// here) that clears field n's guard bit, and the list's two catch blocks cover all states.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace list_guard {

// The glue test's guest routines and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;
constexpr uint32_t kLookup = 0x69b10, kHistoryAppend = 0x302a0;

// The list's frame as the test lays it out.
struct ListFrame {
    uint32_t list;                 // the routine the catcher calls (this = actor)
    uint32_t handler_stub;         // its frame handler
    uint32_t states;               // 1 .. states are the fields'; states + 1 the catch blocks'
    std::function<std::pair<uint32_t, uint32_t>(uint32_t)> guard_bit;  // field n's (word, bit)
    uint32_t rethrow, unwind;      // the catch blocks
    uint32_t actor_bytes;          // the actor and its saved copy
};

class ListGuardFixture : public GuestFixture {
protected:
    void SetUpList(const ListFrame& frame) {
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG");
        const uint32_t cta_text = tables.Table(12), cta_int = tables.Table(8);
        WriteWords(cta_text, {2, tables.Catchable(text_type), tables.Catchable(tables.TypeDescriptor(".PAX"))});
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        std::vector<std::pair<int32_t, uint32_t>> unwind{{-1, 0}};
        for (uint32_t n = 1; n <= frame.states; ++n) {
            const auto [guard, bit] = frame.guard_bit(n);
            unwind.push_back({0, FakeAt([this, guard = guard, bit = bit, n](GuestContext* c) {
                                  unwound.push_back(n);
                                  WriteGuestU32(guard, ReadGuestU32(guard) & ~bit);
                                  c->esp += 4;
                              })});
        }
        unwind.push_back({-1, 0});  // the catch blocks' state
        ExceptionTables::WriteStub(
            frame.handler_stub,
            tables.FunctionInfo(frame.states + 2, unwind, 0, static_cast<int32_t>(frame.states), frame.states + 1,
                                tables.Handlers({{1, text_type, static_cast<uint32_t>(-0x18), frame.rethrow},
                                                 {0, 0, 0, frame.unwind}})));
        WriteWords(kThrowAgainAfter, {1});
        Fake(kHistoryAppend, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        ClassRecord(0x447f68, 0x4ff90);  // actor_base's
        field = AllocData(96);
        WriteGuestU32(field + 70, 0x2468);
        Fake(kLookup, [this](GuestContext* c) {
            ++lookups;
            if (throwing) return CallGuestIndirect(c, kThrower);
            c->eax = field;
            c->esp += 4;
        });
        map = AllocData(16);
        const uint32_t vtable = AllocData(4 * 24);
        WriteGuestU32(map, vtable);
        WriteGuestU32(vtable + 4 * 22, FakeAt([](GuestContext* c) {
                          c->eax = 1;
                          c->esp += 8;
                      }));
        list = frame.list;
        // Zeroed: a quiet actor, every check's gate closed and every reference null, so that
        // only the field a case sets differs from the saved copy.
        actor = AllocZeroedData(frame.actor_bytes);
        saved = AllocData(frame.actor_bytes);
        output = AllocData(64);
        WriteGuestU8(actor + 453, 4);
        // The saved copy equals the actor until a case changes a field.
        std::memcpy(GuestPtr(saved), GuestPtr(actor), frame.actor_bytes);
        WriteGuestU32(kCatcherCallee, FakeAt([this](GuestContext* c) {
                          for (uint32_t word : {map, output, 0x5EC0DD00u, saved, 0x00008FF0u}) {
                              c->esp -= 4;
                              WriteGuestU32(c->esp, word);
                          }
                          c->ecx = actor;
                          CallGuestIndirect(c, list);
                          result = c->eax;
                          c->esp += 4;
                      }));
    }
    // A class record whose lists fields (+1160 bit 0x800), at its class global, and its getter.
    void ClassRecord(uint32_t global, uint32_t getter) {
        const uint32_t record = AllocData(1300);
        WriteGuestU32(record + 1160, 0x800);
        WriteGuestU32(global, record);
        Fake(getter, [record](GuestContext* c) {
            c->eax = record;
            c->esp += 4;
        });
    }
    uint32_t RunCaught(uint32_t info, uint32_t object) {
        WriteWords(kThrowInfoWord, {info, object});
        WriteWords(kAttempts, {0});
        return CallCdecl(kCatcher);
    }

    ExceptionTables tables{kTables};
    uint32_t int_info = 0, actor = 0, saved = 0, output = 0, map = 0, field = 0, result = 0, list = 0;
    int lookups = 0;
    bool throwing = true;
    std::vector<uint32_t> unwound;
    std::vector<std::vector<uint32_t>> history;
};

}  // namespace list_guard
