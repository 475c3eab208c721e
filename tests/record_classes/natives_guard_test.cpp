// The guards of the record classes' natives with the guest runtime's exception glue and the
// kernel's raise: an error raised inside each guarded routine passes out through its guard,
// which adds its entries (the name; in the object form the actor's full name; in the
// script form the script position), and a thrown text passes every guard unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

// The glue test's guest routines (tests/eh_glue/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kThrownObject = kData + 0x04, kAttempts = kData + 0x08,
                   kSeenCatchSlot = kData + 0x20, kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000, kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

constexpr uint32_t kNativeTable = 0x2f5b80;
constexpr uint32_t kCheckStateFrame = 0xec1e0, kConstantText = 0xec340, kWaitFlagged = 0xeafb0, kDelete = 0xeb680,
                   kCompare = 0xeba70;

class NativesGuardTest : public GuestFixture {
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
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);   // the catcher
        tables.WriteGuard(0x1a2eb0, text_type, -0x18, 0xec2f1, 0xec305);   // the state-frame check
        tables.WriteGuard(0x1a2ec0, text_type, -0x18, 0xec392, 0xec3a6);   // the constant text
        WriteWords(kThrowAgainAfter, {1});
        for (uint32_t t : {0x229994u, 0x22a69cu, 0x22f488u, 0x251958u, 0x251ab8u, 0x251af0u, 0x251b54u, 0x251c38u})
            WriteText(t, "text" + std::to_string(t));
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                               ReadGuestU32(c->esp + 16), ReadGuestU32(c->esp + 20)});
            c->esp += 4;
        });
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0xF0000000 | c->ecx; }));
        thrower = FakeAt([](GuestContext* c) { CallGuestIndirect(c, kThrower); });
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
    // A script frame over one parameter byte and the end byte; the node's bytecode starts
    // 0x40 bytes before the code.
    uint32_t Frame(uint32_t object, uint32_t node, uint8_t op) {
        const uint32_t bytecode = AllocData(0x50), frame = AllocData(16);
        WriteWords(node + 72, {bytecode});
        const uint8_t code[2] = {op, 0x16};
        WriteBytes(bytecode + 0x40, code, 2);
        WriteWords(frame, {0, node, object, bytecode + 0x40});
        return frame;
    }
    // Each case run twice, each time on fresh arguments: another exception (its entries) and
    // a thrown text (none, and the catcher gets the text).
    void ExpectEntries(uint32_t routine, uint32_t self, std::function<std::vector<uint32_t>()> args,
                       const std::vector<std::vector<uint32_t>>& want) {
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

    ExceptionTables tables{kTables};
    uint32_t int_info = 0, thrower = 0;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(NativesGuardTest, GuardedRoutinesAddTheirEntriesAndPassThrownTexts) {
    const uint32_t actor = AllocData(2048), object = AllocData(2048), node = AllocData(128), result = AllocData(16);
    const uint32_t vtable = AllocData(64);
    WriteWords(vtable + 12, {thrower});
    WriteWords(object, {vtable});
    WriteBytes(object + 1148, "\x01", 1);
    // A native's arguments: a fresh frame over the opcode and the result.
    const auto native_args = [&](uint8_t op) {
        return [&, op] { return std::vector<uint32_t>{Frame(object, node, op), result}; };
    };
    // The state-frame check: its actor's frame renewal raises.
    Fake(0x37160, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    ExpectEntries(kCheckStateFrame, actor, [] { return std::vector<uint32_t>{}; },
                  {{0x229994, 0x251b54}, {0x22a69c, 0xF0000000 | actor}});
    // The constant text: its assignment raises.
    Fake(0x15770, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    ExpectEntries(kConstantText, actor, native_args(0x70), {{0x229994, 0x251c38}});
    // The flagged wait: its parameter's expression raises; the position is the frame's.
    WriteWords(kNativeTable + 4 * 0x71, {thrower});
    ExpectEntries(kWaitFlagged, actor, native_args(0x71),
                  {{0x229994, 0x251958}, {0x22f488, 0xF0000000 | object, 0xF0000000 | node, 0x41}});
    // The delete: the object's deleting destructor raises.
    const uint32_t hand = FakeAt([object](GuestContext* c) {
        WriteGuestU32(ReadGuestU32(c->esp + 8), object);
        c->esp += 12;
    });
    WriteWords(kNativeTable + 4 * 0x72, {hand});
    ExpectEntries(kDelete, actor, native_args(0x72), {{0x229994, 0x251ab8}});
    // The compare: the file manager's compare raises.
    const uint32_t files = AllocData(16), files_vtable = AllocData(128);
    WriteWords(files_vtable + 64, {thrower});
    WriteWords(files, {files_vtable});
    WriteWords(0x2961a4, {files});
    ExpectEntries(kCompare, actor, native_args(0x72), {{0x229994, 0x251af0}});
}

}  // namespace
