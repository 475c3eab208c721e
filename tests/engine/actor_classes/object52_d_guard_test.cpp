// object52_d's destructor with the guest runtime's exception glue and the kernel's raise: a
// step that throws still has the steps after it run as the exception passes (the array,
// then the root part), each once, and the exception goes on to the caller unchanged.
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
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

constexpr uint32_t kDestruct = 0x787d0, kVtable = 0x244368;

class Object52DGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG");
        const uint32_t cta_text = tables.Table(12);
        WriteWords(cta_text, {2, tables.Catchable(text_type), tables.Catchable(tables.TypeDescriptor(".PAX"))});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        WriteWords(kThrowAgainAfter, {1});
        WriteWords(kVtable, {0x0B52D000});
        object = AllocData(52);
        for (auto [address, name] : {std::pair{0x36cb0u, "conditional destroy"}, {0x743a0u, "array destroy"},
                                     {0x39020u, "base destruct"}})
            Fake(address, [this, name = name](GuestContext* c) {
                calls.push_back({name, c->ecx, ReadGuestU32(object)});
                if (name == thrower) return CallGuestIndirect(c, kThrower);
                c->esp += 4;
            });
        WriteGuestU32(kCatcherCallee, FakeAt([this](GuestContext* c) {
                          c->ecx = object;
                          CallGuestIndirect(c, kDestruct);
                          c->esp += 4;
                      }));
    }

    struct Call {
        std::string what;
        uint32_t self, word;
        bool operator==(const Call&) const = default;
    };
    ExceptionTables tables{kTables};
    uint32_t object = 0;
    std::string thrower;
    std::vector<Call> calls;
};

// Whichever step throws, each of the three runs once, in order, with the vtable stored
// first; the thrown text reaches the caller's catch unchanged.
TEST_F(Object52DGuardTest, AThrowingStepLeavesTheStepsAfterItToTheUnwinding) {
    const std::vector<Call> every = {
        {"conditional destroy", object, kVtable}, {"array destroy", object + 40, kVtable}, {"base destruct", object, kVtable}};
    for (const char* step : {"conditional destroy", "array destroy", "base destruct"}) {
        SCOPED_TRACE(step);
        thrower = step;
        calls.clear();
        WriteWords(object, {0xDEADBEEF});
        WriteWords(kThrowInfoWord, {kTextInfo, 0x7E470000});
        WriteWords(kAttempts, {0});
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x7E470000u);
        EXPECT_EQ(calls, every);
    }
}

}  // namespace
