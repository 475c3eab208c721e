// The guarded routines' catch funclets, the name funclet's entry after its first push,
// and the five field-setting script natives.
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using GuardsNativesTest = EngineFixture;

// Entries of two adjacent catch funclets and the text the second one reports. In each row unwind
// is rethrow + 0x14, as in 0x692da and 0x692ee.
struct Guard {
    uint32_t rethrow, unwind, name;
};
constexpr Guard kGuards[] = {
    {0x692da, 0x692ee, 0x23fc64}, {0x69380, 0x69394, 0x23fc88}, {0x69405, 0x69419, 0x23fcb8},
    {0x695b4, 0x695c8, 0x23fcec}, {0x697c5, 0x697d9, 0x23fd10}, {0x69875, 0x69889, 0x23fd48},
    {0x69925, 0x69939, 0x23fd88}, {0x699d5, 0x699e9, 0x23fdc0}, {0x69a88, 0x69a9c, 0x23fe00},
    {0x6a1cb, 0x6a1df, 0x23fe40}, {0x6a47b, 0x6a48f, 0x23fea4}, {0x6a509, 0x6a51d, 0x23ff44},
};

// Both funclets run on one made-up frame. The first must throw the caught text again without
// touching the history; the second must add one entry and then rethrow.
TEST_F(GuardsNativesTest, ATextPassesOnAndAnythingElseAddsTheNameOnce) {
    for (const Guard& g : kGuards) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        const uint32_t ebp = kStackTop - 0x100;
        WriteGuestU32(ebp - 0x18, 0x7E470000 + g.rethrow);
        // The slot starts at 0, so finding the text pointer there later proves that the funclet
        // copied it from ebp - 0x18 before throwing its address.
        WriteGuestU32(ebp - 0x14, 0);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        // The throw carries its own type information, unlike the second funclet's. The return
        // address checked next equals g.unwind, because the throw call is the last instruction
        // before that entry.
        EXPECT_EQ(t.return_address, g.rethrow + 0x14);
        EXPECT_TRUE(history.empty());
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x80);
        // A null object with null throw information is the runtime's form of a bare rethrow: the
        // exception in flight goes on unchanged.
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
        EXPECT_EQ(t.return_address, g.unwind + 0x1b);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].return_address, g.unwind + 0xf);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
    }
}

// The entry 0x699ee is 0x699e9 + 5, just past a five-byte push, so the test supplies that word
// itself. The return addresses match the full funclet's: 0x699e9 + 0xf = 0x699f8 and 0x699e9 +
// 0x1b = 0x69a04.
TEST_F(GuardsNativesTest, TheNameFunclet699EEGoesOnFromTheFormatPush) {
    const uint32_t ebp = kStackTop - 0x100, esp = ebp - 0x80;
    WriteGuestU32(esp - 4, 0x23fdc0);  // the name text, already pushed
    GuestThrowReachedHost t = EnterUntilThrow(0x699ee, ebp, esp - 4);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x69a04u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].return_address, 0x699f8u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x23fdc0u);
}

// The field is a byte offset into the object and width its size in bytes. The four one-byte fields
// share the word at 2296, so a store that is too wide would damage a neighbour.
struct Native {
    uint32_t entry, frame_handler, field, width, handler_return;
};
constexpr Native kNatives[] = {
    {0x69750, 0x19d0d0, 2296, 1, 0x69791}, {0x69800, 0x19d0e0, 2299, 1, 0x69841},
    {0x698b0, 0x19d0f0, 2297, 1, 0x698f1}, {0x69960, 0x19d100, 2298, 1, 0x699a1},
    {0x69a10, 0x19d110, 2476, 4, 0x69a51},
};

// The script's parameter handler at the native-table slot of the frame's next byte: a
// this-call (frame, result), ret 8, that writes `parameter` (its width's low bytes) or
// nothing, and records what it saw.
struct ParameterCall {
    uint32_t self, frame, result, return_address, handler, try_state, code;
};

TEST_F(GuardsNativesTest, NativesEvaluateTheParameterAndStoreItOnlyWhileGated) {
    constexpr uint32_t kTable = 0x2f5b80, kParameterAddress = 0x2c2ee8;
    std::vector<ParameterCall> seen;
    uint32_t parameter = 0, width = 0;
    bool write = true;
    // The lambda captures by reference, so one fake serves all the cases: the loops change
    // parameter, width and write before each call.
    const uint32_t handler = FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        // The head of the exception chain is the native's own registration while it waits for the
        // handler: its handler is at +4 and its try state at +8.
        const uint32_t frame_head = ReadGuestU32(kpcr);
        seen.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp), ReadGuestU32(frame_head + 4),
                        ReadGuestU32(frame_head + 8), ReadGuestU32(a[0] + 12)});
        // The local starts cleared.
        EXPECT_EQ(width == 1 ? ReadGuestU32(a[1]) & 0xFF : ReadGuestU32(a[1]), 0u);
        if (write) {
            if (width == 1) WriteBytes(a[1], &parameter, 1);
            else WriteGuestU32(a[1], parameter);
        }
        return 0u;
    }));
    for (const Native& n : kNatives) {
        for (uint32_t gate : {0u, 1u}) {
            for (bool writes : {true, false}) {
                SCOPED_TRACE(testing::Message() << std::hex << n.entry << " gate " << gate << " writes " << writes);
                width = n.width;
                write = writes;
                parameter = 0xA1B2C3D4 ^ n.entry;
                // The handler's table slot comes from the entry, giving a code between 0x40 and
                // 0x7f. For 0x69750, 0x6975 & 0x3f is 0x35, so the code is 0x75.
                const uint8_t byte_code = static_cast<uint8_t>(0x40 + (n.entry >> 4 & 0x3f));
                WriteWords(kTable + 4 * byte_code, {handler});
                const uint32_t object = AllocData(2480), context = AllocData(16), code = AllocData(16);
                // Only bit 27 opens the gate. The closed value has every other bit set, so a
                // native testing a wrong bit would store when it must not.
                WriteWords(object + 392, {gate ? 0xF8000000u : 0xF7FFFFFFu});
                WriteWords(object + 2296, {0x5A6B7C8D, 0x11223344});
                WriteWords(object + 2476, {0x99887766});
                WriteBytes(code, &byte_code, 1);
                const uint32_t frame = AllocData(16);
                // The native uses two words of the frame: the context at +8, which becomes the
                // handler's this, and the code pointer at +12, which it advances.
                WriteWords(frame, {0xF0F0F0F0, 0xF1F1F1F1, context, code});
                const uint32_t result = AllocData(4);
                WriteWords(result, {0x0E5E0E5E});
                // Stack bytes below the call are not zero, so a local left uncleared shows.
                for (uint32_t a = kStackTop - 0x200; a < kStackTop; a += 4) WriteGuestU32(a, 0xCDCDCDCD);
                // An in-parameter: the parameter-address global is the handler's business alone.
                WriteWords(kParameterAddress, {0x2EE80000 + n.entry});
                seen.clear();
                CallThiscall(n.entry, object, {frame, result});
                EXPECT_EQ(ReadGuestU32(kParameterAddress), 0x2EE80000 + n.entry);
                // The parameter is evaluated exactly once even with the gate closed; the gate
                // holds back only the store.
                ASSERT_EQ(seen.size(), 1u);
                EXPECT_EQ(seen[0].self, context);
                EXPECT_EQ(seen[0].frame, frame);
                EXPECT_EQ(seen[0].return_address, n.handler_return);
                EXPECT_EQ(seen[0].handler, n.frame_handler);
                EXPECT_EQ(seen[0].try_state, 0u);
                EXPECT_EQ(seen[0].code, code + 1);
                // The handler saw code + 1 and the fake moves nothing, so the native itself steps
                // over one more byte after the call.
                EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
                EXPECT_EQ(ReadGuestU32(result), 0x0E5E0E5Eu);
                // When the handler writes nothing, the cleared local is still stored, so an open
                // gate sets the field to 0 instead of keeping its old value.
                const uint32_t stored = writes ? parameter : 0;
                std::vector<uint32_t> want{0x5A6B7C8D, 0x11223344, 0x99887766};
                if (gate && n.width == 4) want[2] = stored;
                if (gate && n.width == 1) {
                    // Little-endian position of the byte in the word. For field 2299 the shift is
                    // 24: entry 0x69800 gives parameter 0xA1B45BD4, whose low byte 0xD4 turns
                    // 0x5A6B7C8D into 0xD46B7C8D.
                    const uint32_t shift = 8 * (n.field - 2296);
                    want[0] = (want[0] & ~(0xFFu << shift)) | ((stored & 0xFF) << shift);
                }
                EXPECT_EQ(ReadWords(object + 2296, 2), (std::vector<uint32_t>{want[0], want[1]}));
                EXPECT_EQ(ReadGuestU32(object + 2476), want[2]);
            }
        }
    }
}

}  // namespace TW_TEST_FILE_ID
