// The clean-up's guard with the guest runtime's exception glue and the kernel's raise: an
// exception thrown by the destroy step of an owned object leaves the clean-up through its
// catch blocks. A thrown text passes unchanged; anything else leaves the routine's name in
// the error history once, and is thrown on to the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

// The glue test's guest routines (tests/console/exception_handling/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kThrownObject = kData + 0x04, kAttempts = kData + 0x08,
                   kSeenCatchSlot = kData + 0x20, kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

constexpr uint32_t kRelease = 0x741c0, kConditionalDestroy = 0x36cb0, kRootStep = 0x3b650,
                   kHistoryAppend = 0x302a0;

class OwnedObjectsGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG");
        const uint32_t cta_text = tables.Table(12), cta_int = tables.Table(8);
        WriteWords(cta_text, {2, tables.Catchable(text_type), tables.Catchable(tables.TypeDescriptor(".PAX"))});
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});  // the engine's throw information of a text
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        tables.WriteGuard(0x19df1b, text_type, -0x18, 0x742fe, 0x74312);  // the clean-up
        WriteWords(kThrowAgainAfter, {1});

        Fake(kHistoryAppend, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        Fake(kConditionalDestroy, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
        Fake(kRootStep, [this](GuestContext* c) {
            ++root_steps;
            c->esp += 4;
        });
        actor = AllocData(1200);
        owned = AllocData(64);
        WriteGuestU32(actor + 1076, owned);
        WriteGuestU32(kCatcherCallee, FakeAt([this](GuestContext* c) {
                          c->esp -= 4;
                          WriteGuestU32(c->esp, 0x00008FF0u);
                          c->ecx = actor;
                          CallGuestIndirect(c, kRelease);
                          c->esp += 4;
                      }));
    }
    // The clean-up inside the catcher, with the destroy step throwing `object`: the number
    // of catches.
    uint32_t RunCaught(uint32_t info, uint32_t object) {
        WriteWords(kThrowInfoWord, {info, object});
        WriteWords(kAttempts, {0});
        return CallCdecl(kCatcher);
    }

    ExceptionTables tables{kTables};
    uint32_t int_info = 0, actor = 0, owned = 0;
    int root_steps = 0;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(OwnedObjectsGuardTest, AnyOtherExceptionNamesTheCleanUpOnceAndPassesOn) {
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x243788}}));
    EXPECT_EQ(root_steps, 0);
    EXPECT_EQ(ReadGuestU32(actor + 1076), owned);  // left before its store
}

TEST_F(OwnedObjectsGuardTest, AThrownTextPassesUnchanged) {
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x7E470000u);  // the catcher's slot holds the same pointer
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(root_steps, 0);
}

}  // namespace
