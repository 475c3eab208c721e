// The string arrays of the actor package's constructor bodies through the guest runtime's
// array constructor, exception glue and the kernel's raise: an element constructor that
// throws leaves the elements already built destroyed, and the exception goes on to the
// caller.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

// The glue test's guest routines (tests/console/exception_handling/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kThrowAgainAfter = kData + 0x30,
                   kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTemplate = 0x268874;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

constexpr uint32_t kBaseConstruct = 0x36b00, kElementConstruct = 0x13b430, kElementDestroy = 0x1af90;

class LifetimeGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG"), cta_int = tables.Table(8);
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        const uint32_t int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        // The bodies' frames: states without unwind actions and no try blocks.
        for (uint32_t stub : {0x19d9d6u, 0x19dba0u, 0x19de42u})
            ExceptionTables::WriteStub(stub, tables.FunctionInfo(4, {{-1, 0}, {0, 0}, {1, 0}, {2, 0}}, 0, 0, 0, 0, 0));
        WriteWords(kThrowAgainAfter, {1});
        WriteWords(kThrowInfoWord, {int_info, 0x7E570011});

        Fake(kBaseConstruct, [](GuestContext* c) {
            WriteGuestU32(c->ecx, 0x233088);
            c->eax = c->ecx;
            c->esp += 4;
        });
        Fake(kElementConstruct, [this](GuestContext* c) {
            if (++constructed == throw_at) CallGuestIndirect(c, kThrower);
            c->eax = c->ecx;
            c->esp += 4;
        });
        Fake(kElementDestroy, [this](GuestContext* c) {
            destroyed.push_back(c->ecx - object);
            c->esp += 4;
        });
        object = AllocData(4096);
    }
    // The internal constructor inside the catcher: the number of catches.
    uint32_t RunCaught(uint32_t internal_construct) {
        WriteGuestU32(kCatcherCallee, FakeAt([this, internal_construct](GuestContext* c) {
                          for (uint32_t w : {object, 0x00008FF0u}) {
                              c->esp -= 4;
                              WriteGuestU32(c->esp, w);
                          }
                          CallGuestIndirect(c, internal_construct);
                          c->esp += 8;
                      }));
        WriteWords(kAttempts, {0});
        return CallCdecl(kCatcher);
    }

    ExceptionTables tables{kTables};
    uint32_t object = 0;
    int constructed = 0, throw_at = 0;
    std::vector<uint32_t> destroyed;
};

TEST_F(LifetimeGuardTest, AThrowingThirdElementDestroysTheTwoBuiltAndPassesOn) {
    struct Case {
        uint32_t internal_construct;
        int throw_at;
        std::vector<uint32_t> destroyed;
    } cases[] = {
        {0x71690, 3, {1564 + 12, 1564}},  // actor1664's array
        {0x71820, 3, {3116 + 12, 3116}},  // actor3428_a, through actor3428_b's body
        // actor1772's second array; the first is left to the frame's unwind actions (none here).
        {0x71740, 24 + 3, {1388 + 12, 1388}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.internal_construct);
        constructed = 0;
        throw_at = c.throw_at;
        destroyed.clear();
        EXPECT_EQ(RunCaught(c.internal_construct), 1u);
        EXPECT_EQ(destroyed, c.destroyed);
    }
}

}  // namespace
