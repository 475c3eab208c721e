// The guards of the reachability and sight routines with the guest runtime's exception
// glue and the kernel's raise: an error raised inside each passes out through its guard,
// which adds its name (the point and target tests and the sight test through their own
// frame handlers and catch funclets, with the caught value in [ebp-0x18]; the detour
// search through the host guard), and a thrown text passes every guard unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

// The glue test's guest routines (tests/eh_glue/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000, kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

class ReachabilityGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG"), cta_text = tables.Table(12),
                       cta_int = tables.Table(8);
        WriteWords(cta_text, {1, tables.Catchable(text_type)});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        tables.WriteGuard(0x1a1ea0, text_type, -0x18, 0xca837, 0xca84b);  // the point reachable test
        tables.WriteGuard(0x1a2020, text_type, -0x18, 0xcbf60, 0xcbf74);  // the target reachable test
        tables.WriteGuard(0x1a2050, text_type, -0x18, 0xccbb0, 0xccbc4);  // the sight test
        WriteWords(kThrowAgainAfter, {1});
        for (uint32_t t : {0x229994u, 0x24f3f8u, 0x24f500u, 0x24f534u, 0x24eef0u}) WriteText(t, "text" + std::to_string(t));
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
    }
    // The routine entered with ecx = `self` and `args` on the stack (a this-call popping
    // them), inside the catcher; returns the number of catches.
    uint32_t RunCaught(uint32_t routine, uint32_t self, std::vector<uint32_t> args) {
        const uint32_t thunk = FakeAt([routine, self, args](GuestContext* c) {
            for (size_t i = args.size(); i-- > 0;) {
                c->esp -= 4;
                WriteGuestU32(c->esp, args[i]);
            }
            c->esp -= 4;
            WriteGuestU32(c->esp, 0x00008FF0u);
            c->ecx = self;
            CallGuestIndirect(c, routine);
            c->esp += 4;
        });
        WriteWords(kCatcherCallee, {thunk});
        WriteWords(kAttempts, {0});
        history.clear();
        return CallCdecl(kCatcher);
    }
    // Another exception adds the routine's name; a thrown text adds nothing and reaches
    // the catcher as it was thrown.
    void ExpectGuard(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args, uint32_t name) {
        WriteWords(kThrowInfoWord, {int_info, 0x7E57});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, name}})) << std::hex << routine;
        WriteWords(kThrowInfoWord, {kTextInfo, 0x00C0FFEE});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_TRUE(history.empty()) << std::hex << routine;
        EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x00C0FFEEu) << std::hex << routine;
    }
    static void Throw(GuestContext* c) { CallGuestIndirect(c, kThrower); }

    ExceptionTables tables{kTables};
    uint32_t int_info = 0;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(ReachabilityGuardTest, EachGuardAddsItsNameAndPassesThrownTexts) {
    const uint32_t actor = AllocData(3428), target = AllocData(3428), level = AllocData(256);
    WriteWords(actor + 508, {level});
    WriteWords(0x2c512c, {1});  // no distance gate: the first call is the leaf lookup
    Fake(0x10cec0, Throw);
    ExpectGuard(0xca630, actor, {0, 0, 0, 1}, 0x24f3f8);
    Fake(0x1be00, Throw);  // the target test's first call, the difference
    ExpectGuard(0xcba80, actor, {target, 1}, 0x24f500);
    Fake(0x53bf0, Throw);  // the sight test's first call, the cast
    ExpectGuard(0xcc4b0, actor, {target, 0}, 0x24f534);
    WriteBytes(actor + 452, "\x01", 1);
    WriteWords(actor + 1180, {0x43480000});  // a destination 200 away: the first call is the root
    Fake(0x134a0, Throw);
    ExpectGuard(0xc6120, actor, {}, 0x24eef0);
}

}  // namespace
