// Guard tests over the guest runtime's exception glue and the kernel's raise: a routine is
// run inside the glue test's catcher (tests/console/exception_handling/eh_test_guest.cpp, which the test
// links), an error is raised inside it through the glue test's thrower, and the entries
// its guards add to the error history are compared; a thrown text must pass every guard
// unchanged and reach the catcher's catch slot.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace glue_catcher {
// The glue test's guest routines and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kThrownObject = kData + 0x04, kAttempts = kData + 0x08,
                   kSeenCatchSlot = kData + 0x20, kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000, kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;
}  // namespace glue_catcher

class GlueCatcherFixture : public GuestFixture {
protected:
    void SetUp() override {
        using namespace glue_catcher;
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        text_type = tables.TypeDescriptor(".PAG");
        const uint32_t cta_text = tables.Table(12), cta_int = tables.Table(8);
        WriteWords(cta_text, {1, tables.Catchable(text_type)});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        WriteWords(kThrowAgainAfter, {1});
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                               ReadGuestU32(c->esp + 16), ReadGuestU32(c->esp + 20)});
            c->esp += 4;
        });
        thrower = FakeAt([](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    }
    // The routine entered with ecx = `self` and `args` on the stack (a this-call popping
    // them, or with `caller_pops` a cdecl routine), inside the catcher; returns the number
    // of catches.
    uint32_t RunCaught(uint32_t routine, uint32_t self, std::vector<uint32_t> args, bool caller_pops = false) {
        using namespace glue_catcher;
        const uint32_t thunk = FakeAt([routine, self, args, caller_pops](GuestContext* c) {
            for (size_t i = args.size(); i-- > 0;) {
                c->esp -= 4;
                WriteGuestU32(c->esp, args[i]);
            }
            c->esp -= 4;
            WriteGuestU32(c->esp, 0x00008FF0u);
            c->ecx = self;
            CallGuestIndirect(c, routine);
            if (caller_pops) c->esp += 4 * static_cast<uint32_t>(args.size());
            c->esp += 4;
        });
        WriteWords(kCatcherCallee, {thunk});
        WriteWords(kAttempts, {0});
        history.clear();
        return CallCdecl(kCatcher);
    }
    // Each case run twice, each time on fresh arguments: another exception (its entries,
    // each compared on the words `want` gives) and a thrown text (none, and the catcher
    // gets the text).
    void ExpectEntries(uint32_t routine, uint32_t self, std::function<std::vector<uint32_t>()> args,
                       const std::vector<std::vector<uint32_t>>& want) {
        using namespace glue_catcher;
        WriteWords(kThrowInfoWord, {int_info, 0x7E57});
        EXPECT_EQ(RunCaught(routine, self, args()), 1u);
        ASSERT_EQ(history.size(), want.size()) << std::hex << routine;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(std::vector<uint32_t>(history[i].begin(), history[i].begin() + want[i].size()), want[i])
                << std::hex << routine << " line " << i;
        WriteWords(kThrowInfoWord, {kTextInfo, 0x00C0FFEE});
        EXPECT_EQ(RunCaught(routine, self, args()), 1u);
        EXPECT_TRUE(history.empty()) << std::hex << routine;
        EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x00C0FFEEu) << std::hex << routine;
    }

    ExceptionTables tables{glue_catcher::kTables};
    uint32_t text_type = 0, int_info = 0;
    uint32_t thrower = 0;  // a routine that raises through the glue test's thrower
    std::vector<std::vector<uint32_t>> history;
};
