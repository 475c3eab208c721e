// The guards of the natives file's attachment, sub-object and filter routines and of the
// state-code run, with the guest runtime's exception glue and the kernel's raise: an error
// raised inside each passes out through its guard, which adds its entries, and a thrown
// text passes unchanged; the named broadcast releases its text on the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "natives_guard_fixture.h"

namespace {

constexpr uint32_t kNativeTable = 0x2f5b80;

class ForwardingGuardsTest : public NativesGuardFixture {
protected:
    void SetUp() override {
        NativesGuardFixture::SetUp();
        tables.WriteGuard(0x1a2ed0, text_type, -0x18, 0xec5f3, 0xec607);
        tables.WriteGuard(0x1a2ee0, text_type, -0x18, 0xed311, 0xed325);
        tables.WriteGuard(0x1a2ef0, text_type, -0x18, 0xed80d, 0xed821);
        tables.WriteGuard(0x1a2f00, text_type, -0x18, 0xeda5b, 0xeda6f);
        tables.WriteGuard(0x1a2f10, text_type, -0x18, 0xf01e3, 0xf01f7);
        for (uint32_t t : {0x229994u, 0x22a69cu, 0x22f488u, 0x251c8cu, 0x251cccu, 0x251d08u, 0x251d40u, 0x251e64u,
                           0x251e10u, 0x2520a8u})
            WriteText(t, "text" + std::to_string(t));
        WriteWords(kNativeTable + 4 * 0x71, {thrower});
    }
};

TEST_F(ForwardingGuardsTest, ScriptFormNativesAddTheirNameAndPosition) {
    const uint32_t actor = AllocData(4096), object = AllocData(64), node = AllocData(128), result = AllocData(16);
    for (const auto& [native, name] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0xec3d0, 0x251c8c}, {0xed280, 0x251ccc}, {0xed740, 0x251d08}, {0xed870, 0x251d40}})
        ExpectEntries(native, actor,
                      [&] {
                          return std::vector<uint32_t>{Frame(object, node, 0x71), result};
                      },
                      {{0x229994, name}, {0x22f488, 0xF0000000 | object, 0xF0000000 | node, 0x41}});
}

TEST_F(ForwardingGuardsTest, StateRunAddsTheActorItsStatesAndThePosition) {
    const uint32_t actor = AllocData(2048), frame = AllocData(64), vtable = AllocData(64), code = AllocData(16),
                   remembered = AllocData(160), current = AllocData(160), level = AllocData(8192);
    WriteWords(actor, {vtable});
    WriteWords(vtable + 48, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(actor + 12, {frame});
    WriteWords(actor + 508, {level});
    WriteBytes(actor + 453, "\x04", 1);
    WriteWords(actor + 392, {0});  // bit 0 clear: the statements run
    // The statement changes the state, then raises before the run sees the change.
    const uint32_t change = FakeAt([&](GuestContext* c) {
        WriteGuestU32(frame + 24, current);
        CallGuestIndirect(c, glue_catcher::kThrower);
    });
    WriteWords(kNativeTable + 4 * 0x72, {change});
    WriteWords(kNativeTable + 4 * 0x74, {FakeAt([](GuestContext* c) { c->esp += 12; })});
    const uint32_t text = AllocData(2048);
    Fake(0x30540, Cdecl(0, [text](GuestContext*, const std::vector<uint32_t>&) { return text; }));
    Fake(0x36930, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    ExpectEntries(
        0xf0090, actor,
        [&] {
            const uint8_t ops[2] = {0x74, 0x72};
            WriteBytes(code, ops, 2);
            WriteWords(frame + 12, {code});
            WriteWords(frame + 24, {remembered});
            WriteWords(frame + 36, {0});
            return std::vector<uint32_t>{0};
        },
        {{0x229994, 0x251e64}, {0x251e10, 0xF0000000 | actor, 0xF0000000 | remembered, 0xF0000000 | current, text}});
}

TEST_F(ForwardingGuardsTest, FilterAddsTheActorsNameAndTheNamedBroadcastReleasesItsText) {
    const uint32_t actor = AllocData(2048), world = AllocData(2048), function = AllocData(160),
                   fvtable = AllocData(128), holder = AllocData(128), code = AllocData(16);
    WriteWords(actor + 504, {world});
    WriteBytes(world + 1680, "\x01", 1);
    WriteWords(actor + 392, {0});     // bit 0 clear: the filter goes on
    WriteBytes(actor + 453, "\x03", 1);  // a role other than 4: no owner test
    WriteWords(function, {fvtable});
    WriteWords(function + 40, {0});   // no super function
    WriteWords(function + 112, {0x40});
    WriteGuestU16(function + 118, 0);  // the condition at the start of the code
    WriteWords(fvtable + 100,
               {FakeAt(Stdcall(0, [holder](GuestContext*, const std::vector<uint32_t>&) { return holder; }))});
    WriteWords(holder + 72, {code});
    WriteBytes(code, "\x71", 1);
    ExpectEntries(0xf2b70, actor,
                  [&] {
                      return std::vector<uint32_t>{function, AllocData(16), 0};
                  },
                  {{0x229994, 0x2520a8}, {0x22a69c, 0xF0000000 | actor}});
    // The broadcast's text parameter raises: the text is released, no entry added.
    std::vector<uint32_t> released;
    Fake(0x12000, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             released.push_back(c->ecx);
             return 0u;
         }));
    const uint32_t node = AllocData(128), result = AllocData(16);
    ExpectEntries(0xf2420, actor, [&] { return std::vector<uint32_t>{Frame(actor, node, 0x71), result}; }, {});
    EXPECT_EQ(released.size(), 2u);
}

}  // namespace
