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
#include "natives_guard_fixture.h"

namespace {

constexpr uint32_t kNativeTable = 0x2f5b80;
constexpr uint32_t kCheckStateFrame = 0xec1e0, kConstantText = 0xec340, kWaitFlagged = 0xeafb0, kDelete = 0xeb680,
                   kCompare = 0xeba70, kDecal = 0xf47a0;

class NativesGuardTest : public NativesGuardFixture {
protected:
    void SetUp() override {
        NativesGuardFixture::SetUp();
        tables.WriteGuard(0x1a2eb0, text_type, -0x18, 0xec2f1, 0xec305);   // the state-frame check
        tables.WriteGuard(0x1a2ec0, text_type, -0x18, 0xec392, 0xec3a6);   // the constant text
        for (uint32_t t : {0x229994u, 0x22a69cu, 0x22f488u, 0x251958u, 0x251ab8u, 0x251af0u, 0x251b54u, 0x251c38u,
                           0x252688u})
            WriteText(t, "text" + std::to_string(t));
    }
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
    Fake(0x37160, [](GuestContext* c) { CallGuestIndirect(c, glue_catcher::kThrower); });
    ExpectEntries(kCheckStateFrame, actor, [] { return std::vector<uint32_t>{}; },
                  {{0x229994, 0x251b54}, {0x22a69c, 0xF0000000 | actor}});
    // The constant text: its assignment raises.
    Fake(0x15770, [](GuestContext* c) { CallGuestIndirect(c, glue_catcher::kThrower); });
    ExpectEntries(kConstantText, actor, native_args(0x70), {{0x229994, 0x251c38}});
    // The flagged wait: its parameter's expression raises; the position is the frame's.
    WriteWords(kNativeTable + 4 * 0x71, {thrower});
    ExpectEntries(kWaitFlagged, actor, native_args(0x71),
                  {{0x229994, 0x251958}, {0x22f488, 0xF0000000 | object, 0xF0000000 | node, 0x41}});
    // The decal native: its distance's expression raises; the plain form names the native alone.
    ExpectEntries(kDecal, actor, native_args(0x71), {{0x229994, 0x252688}});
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
