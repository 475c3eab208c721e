// The guards of the reachability and sight routines with the guest runtime's exception
// glue and the kernel's raise: an error raised inside each passes out through its guard,
// which adds its name (the point and target tests and the sight test through their own
// frame handlers and catch funclets, with the caught value in [ebp-0x18]; the detour
// search through the host guard), and a thrown text passes every guard unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/glue_catcher_fixture.h"

namespace {

class ReachabilityGuardTest : public GlueCatcherFixture {
protected:
    void SetUp() override {
        GlueCatcherFixture::SetUp();
        tables.WriteGuard(0x1a1ea0, text_type, -0x18, 0xca837, 0xca84b);  // the point reachable test
        tables.WriteGuard(0x1a2020, text_type, -0x18, 0xcbf60, 0xcbf74);  // the target reachable test
        tables.WriteGuard(0x1a2050, text_type, -0x18, 0xccbb0, 0xccbc4);  // the sight test
        for (uint32_t t : {0x229994u, 0x24f3f8u, 0x24f500u, 0x24f534u, 0x24eef0u}) WriteText(t, "text" + std::to_string(t));
    }
    void ExpectName(uint32_t routine, uint32_t self, std::vector<uint32_t> args, uint32_t name) {
        ExpectEntries(routine, self, [args] { return args; }, {{0x229994, name}});
    }
    static void Throw(GuestContext* c) { CallGuestIndirect(c, glue_catcher::kThrower); }
};

TEST_F(ReachabilityGuardTest, EachGuardAddsItsNameAndPassesThrownTexts) {
    const uint32_t actor = AllocData(3428), target = AllocData(3428), level = AllocData(256);
    WriteWords(actor + 508, {level});
    WriteWords(0x2c512c, {1});  // no distance gate: the first call is the leaf lookup
    Fake(0x10cec0, Throw);
    ExpectName(0xca630, actor, {0, 0, 0, 1}, 0x24f3f8);
    Fake(0x1be00, Throw);  // the target test's first call, the difference
    ExpectName(0xcba80, actor, {target, 1}, 0x24f500);
    Fake(0x53bf0, Throw);  // the sight test's first call, the cast
    ExpectName(0xcc4b0, actor, {target, 0}, 0x24f534);
    WriteBytes(actor + 452, "\x01", 1);
    // At the origin, radius 20 and height 10, a destination 200 away on x: the first call is
    // the root.
    WriteWords(actor + 620, {0, 0, 0});
    WriteWords(actor + 988, {0x41a00000, 0x41200000});
    WriteWords(actor + 1180, {0x43480000, 0, 0});
    Fake(0x134a0, Throw);
    ExpectName(0xc6120, actor, {}, 0x24eef0);
}

}  // namespace
