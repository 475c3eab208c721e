// The 2,556-byte actor's guard continuations (and actor1176_b's name funclets) entered as
// the runtime enters them, in a fabricated frame of the guarded routine (ebp): the rethrow
// throws the caught text again from its copy slot with the text's throw information; the
// plain name continuation appends the routine's name and rethrows; the native form also
// appends the script position from the frame argument at ebp+8.
#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

struct Continuation {
    uint32_t rethrow, unwind, name;
    bool native;
    int32_t catch_slot, throw_slot;
};
const Continuation kContinuations[] = {
    {0x136160, 0x136174, 0x259298, false, -44, -40}, {0x13672c, 0x136740, 0x259328, false, -24, -20},
    {0x1368ae, 0x1368c2, 0x25934c, false, -24, -20}, {0x136986, 0x13699a, 0x259380, false, -24, -20},
    {0x136b64, 0x136b78, 0x2593b4, true, -40, -36},  {0x136c50, 0x136c64, 0x2593f0, true, -28, -24},
    {0x136d65, 0x136d79, 0x259438, true, -28, -24},  {0x136e98, 0x136eac, 0x25946c, true, -28, -24},
    {0x137034, 0x137048, 0x2594dc, true, -28, -24},  {0x137123, 0x137137, 0x259614, true, -24, -20},
    {0x13737c, 0x137390, 0x259650, true, -68, -48},  {0x137518, 0x13752c, 0x259690, true, -44, -40},
    {0x13763a, 0x13764e, 0x2596d0, true, -24, -20},  {0x13780a, 0x13781e, 0x259708, false, -28, -24},
    {0x137d23, 0x137d37, 0x259748, true, -52, -48},  {0x1385ef, 0x138603, 0x259790, true, -44, -40},
};

struct GuardContinuationsTest : EngineFixture {
    static constexpr uint32_t kFrame = kStackTop - 0x200;
    void SetUp() override {
        EngineFixture::SetUp();
        for (const Continuation& c : kContinuations) WriteText(c.name, "routine" + std::to_string(c.name));
        WriteText(0x229994, "%s");
        WriteText(0x22f488, "%s %s %d");
        Fake(kHistoryAppend, Recorder(4, &history));  // the script position has three values
        // object_full_name (this-call, buffer): a marked word per object, into the rotating buffer.
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 named.push_back({c->ecx, a[0], ReadGuestU32(c->esp)});
                 return 0xF0000000u | (c->ecx & 0xFFFFFF);
             }));
    }
    uint32_t At(int32_t slot) const { return kFrame + static_cast<uint32_t>(slot); }
    std::vector<std::array<uint32_t, 3>> named;  // object, buffer, return address
};

TEST_F(GuardContinuationsTest, RethrowsThrowTheCaughtTextFromTheCopySlot) {
    for (const Continuation& c : kContinuations) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rethrow);
        for (int32_t slot = -72; slot < 0; slot += 4) WriteWords(At(slot), {0xCDCD0000u + static_cast<uint32_t>(-slot)});
        const uint32_t caught = 0x7E470000 + (c.rethrow & 0xFFFF);
        WriteWords(At(c.catch_slot), {caught});
        history.clear();
        ctx.eax = ctx.ecx = ctx.edx = 0xBAD0BAD0;
        const GuestThrowReachedHost t = EnterUntilThrow(c.rethrow, kFrame, kFrame - 0x100);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(t.object, At(c.throw_slot));
        EXPECT_EQ(ReadGuestU32(At(c.throw_slot)), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, c.unwind);
        // The registers chosen: the caught text in eax, the copy slot's address in ecx.
        EXPECT_EQ(ctx.eax, caught);
        EXPECT_EQ(ctx.ecx, At(c.throw_slot));
    }
}

// The name funclets of actor1176_b's file too (their text rethrows' slots are not known):
// the size check's plain one and the wait natives' script ones; and the plain ones of
// object156's aim and update.
struct NameFunclet {
    uint32_t unwind, name;
    bool native;
};
const NameFunclet kActor1176BFunclets[] = {
    {0x132b64, 0x258f80, false}, {0x1327ec, 0x258cd8, true},  {0x1328ce, 0x258e08, true},
    {0x1335be, 0x259114, false}, {0x1340ec, 0x25922c, false}};

TEST_F(GuardContinuationsTest, NameContinuationsAppendTheirLinesAndRethrow) {
    // A native's frame at ebp+8: {_, node, object, code}, the code 0x53 bytes into the
    // node's bytecode.
    const uint32_t frame = AllocData(16), node = AllocData(128), object = AllocData(64), bytecode = AllocData(256);
    WriteWords(node + 72, {bytecode});
    WriteWords(frame, {0x0F0F0F0F, node, object, bytecode + 0x53});
    WriteWords(kFrame + 8, {frame});
    std::vector<NameFunclet> funclets(std::begin(kActor1176BFunclets), std::end(kActor1176BFunclets));
    for (const Continuation& c : kContinuations) funclets.push_back({c.unwind, c.name, c.native});
    for (const NameFunclet& c : funclets) {
        SCOPED_TRACE(testing::Message() << std::hex << c.unwind);
        WriteText(c.name, "routine" + std::to_string(c.name));
        history.clear();
        named.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(c.unwind, kFrame, kFrame - 0x100);
        if (c.native) {
            ExpectLines(history, {{0x229994, c.name},
                                  {0x22f488, 0xF0000000 | (object & 0xFFFFFF), 0xF0000000 | (node & 0xFFFFFF), 0x53}});
            EXPECT_EQ(history[1].return_address, c.unwind + 0x3e);
            EXPECT_EQ(named, (std::vector<std::array<uint32_t, 3>>{{node, 0, c.unwind + 0x25},
                                                                    {object, 0, c.unwind + 0x33}}));
            EXPECT_EQ(t.return_address, c.unwind + 0x4a);
        } else {
            ExpectLines(history, {{0x229994, c.name}});
            EXPECT_TRUE(named.empty());
            EXPECT_EQ(t.return_address, c.unwind + 0x1b);
        }
        EXPECT_EQ(history[0].return_address, c.unwind + 0xf);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
