// The drawing object's guards through the guest runtime's exception glue and the
// kernel's raise: an error raised inside each guarded routine passes out through its
// frame, which adds the routine's name (through its catch-all funclet behind its frame
// handler, or through the host guard of the teardown), while a thrown text passes
// unchanged (caught in the frame's slot, thrown again from the next one); and object48_b's
// destructor still runs its parent's destructor when the destroy step raises.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

// The glue test's guest routines (tests/console/exception_handling/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000, kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

class DrawingGuardsTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG"), text_types = tables.Table(12),
                       number_types = tables.Table(8);
        WriteWords(text_types, {1, tables.Catchable(text_type)});
        WriteWords(kTextInfo, {0, 0, 0, text_types});
        WriteWords(number_types, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        number_info = tables.Table(16);
        WriteWords(number_info, {0, 0, 0, number_types});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        // The routines' handlers with their funclets, the text caught at ebp-0x18.
        tables.WriteGuard(0x1a5240, text_type, -0x18, 0x1591d2, 0x1591e6);
        tables.WriteGuard(0x1a5250, text_type, -0x18, 0x159492, 0x1594a6);
        tables.WriteGuard(0x1a5260, text_type, -0x18, 0x159541, 0x159555);
        tables.WriteGuard(0x1a5270, text_type, -0x18, 0x15a6a8, 0x15a6bc);
        // object48_b's destructor: state 0 unwinds through its parent's destructor.
        ExceptionTables::WriteStub(0x1a5228, tables.FunctionInfo(1, {{-1, 0x1a5220}}, 0, 0, 0, 0));
        WriteWords(kThrowAgainAfter, {1});
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        raise = [](GuestContext* c) { CallGuestIndirect(c, kThrower); };
    }
    // The routine with ecx = `self` and `args` pushed (it pops them), run inside the
    // catcher; the number of catches.
    uint32_t RunCaught(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args) {
        WriteWords(kCatcherCallee, {FakeAt([routine, self, args](GuestContext* c) {
                       for (size_t i = args.size(); i-- > 0;) {
                           c->esp -= 4;
                           WriteGuestU32(c->esp, args[i]);
                       }
                       c->esp -= 4;
                       WriteGuestU32(c->esp, 0x00008FF0u);
                       c->ecx = self;
                       CallGuestIndirect(c, routine);
                       c->esp += 4;
                   })});
        WriteWords(kAttempts, {0});
        history.clear();
        return CallCdecl(kCatcher);
    }
    // An error other than a thrown text adds the name; a thrown text passes unchanged.
    void ExpectGuard(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args, uint32_t name) {
        SCOPED_TRACE(testing::Message() << std::hex << routine);
        WriteWords(kThrowInfoWord, {number_info, 0x7E57});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, name}}));
        WriteWords(kThrowInfoWord, {kTextInfo, 0x00C0FFEE});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x00C0FFEEu);
    }

    ExceptionTables tables{kTables};
    uint32_t number_info = 0;
    FakeFunction raise;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(DrawingGuardsTest, GuardedRoutinesAddTheirNamesAndPassThrownTexts) {
    const uint32_t object = AllocData(524), view = AllocData(256), viewport = AllocData(128), actor = AllocData(2600);
    WriteWords(view, {viewport});
    WriteWords(viewport + 48, {actor});
    WriteWords(actor + 2524, {5});
    // The set-up: its first memory stack raises.
    Fake(0x2f420, raise);
    ExpectGuard(0x158de0, object, {0}, 0x25c81c);
    // The update: the clock raises; the entry: the precision change raises.
    Fake(0x27420, raise);
    ExpectGuard(0x159300, object, {view}, 0x25cb10);
    Fake(0x4b390, raise);
    ExpectGuard(0x1594d0, object, {view}, 0x25cbcc);
    // The text commands: the first word's test raises.
    Fake(0x30eb0, raise);
    ExpectGuard(0x159580, object + 40, {AllocData(8), AllocData(8)}, 0x25cbf4);
    // The teardown under its host guard: the first stack's destruction raises.
    Fake(0x2f4d0, raise);
    ExpectGuard(0x158400, object, {}, 0x25c6f4);
}

TEST_F(DrawingGuardsTest, Object48BDestructorRunsTheParentWhenTheDestroyRaises) {
    std::vector<uint32_t> parents;
    Fake(0x36cb0, raise);
    Fake(0x4a700, [&parents](GuestContext* c) {
        parents.push_back(c->ecx);
        c->esp += 4;
    });
    const uint32_t object = AllocData(48);
    WriteWords(kThrowInfoWord, {number_info, 0x7E57});
    EXPECT_EQ(RunCaught(0x158a80, object, {}), 1u);
    EXPECT_EQ(parents, std::vector<uint32_t>{object});
    EXPECT_TRUE(history.empty());
}

}  // namespace TW_TEST_FILE_ID
