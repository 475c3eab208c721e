// The guard pairs of the spawn, destroy and zone routines, and their secondary entries
// entered on the frame each routine builds.
#include <bit>

#include "lifetime_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {
using namespace level_lifetime;

constexpr uint32_t kFrame = 0x03E00000;

using GuardPairTest = LevelFixture;

TEST_F(GuardPairTest, PairsRethrowAndNameTheirBlocks) {
    // append, unwind_throw: where the name funclet's append and throw calls return. A name
    // funclet holds them in its own bytes; the pieces too short for that (the 7- and 10-byte
    // ones: a push of the name and a jump) run the tail of the name funclet at 0xa82cd from
    // its second push, and the 24-byte one at 0xa8259 jumps from its push of 0 to that
    // tail's throw call. Every return lies in the funclet's own bytes or in that tail.
    constexpr uint32_t kTail = 0xa82cd;
    struct Pair {
        uint32_t rethrow, unwind, name_text, throw_return, append, unwind_throw;
    } rows[] = {
        {0xa7e34, 0xa7e48, 0x24c268, 0xa7e48, 0xa7e48 + 0xf, 0xa7e48 + 0x30},
        {0xa7fb4, 0xa7fc8, 0x24c558, 0xa7fc8, 0xa7fc8 + 0xf, 0xa7fc8 + 0x1b},
        {0xa8023, 0xa8037, 0x24c548, 0xa8037, 0xa8037 + 0xf, 0xa8037 + 0x1b},
        {0xa80ed, 0xa8101, 0x24c538, 0xa8101, 0xa8101 + 0xf, 0xa8101 + 0x1b},
        {0xa8138, 0xa814c, 0x24c510, 0xa814c, 0xa814c + 0xf, 0xa814c + 0x1b},
        {0xa8227, 0xa823b, 0x24c4e4, 0xa823b, kTail + 0xf, kTail + 0x1b},
        {0xa8245, 0xa8259, 0x24c4d4, 0xa8259, 0xa8259 + 0xf, kTail + 0x1b},
        {0xa8271, 0xa8282, 0x24c4c4, 0xa8282, kTail + 0xf, kTail + 0x1b},
        {0xa8289, 0xa829a, 0x24c4ac, 0xa829a, kTail + 0xf, kTail + 0x1b},
        {0xa82a1, 0xa82b2, 0x24c488, 0xa82b2, kTail + 0xf, kTail + 0x1b},
        {0xa82b9, 0xa82cd, 0x24c470, 0xa82cd, kTail + 0xf, kTail + 0x1b},
        {0xa82e8, 0xa82fc, 0x24c444, 0xa82fc, 0xa82fc + 0xf, 0xa82fc + 0x30},
        {0xa72c9, 0xa72dd, 0x24c228, 0xa72dd, 0xa72dd + 0xf, 0xa72dd + 0x1b},
        {0xa7789, 0xa779d, 0x24c248, 0xa779d, 0xa779d + 0xf, 0xa779d + 0x1b},
    };
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0u);
             return 0x0F000000 | c->ecx;
         }));
    WriteGuestU32(kFrame + 8, 0x0C1A0008);  // the first stack argument
    for (const Pair& f : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << f.rethrow);
        for (uint32_t off = 4; off <= 0x40; off += 4) WriteGuestU32(kFrame - off, 0x5100D000 + off);
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x140);
        EXPECT_EQ(t.object, kFrame - 20);
        EXPECT_EQ(ReadGuestU32(kFrame - 20), 0x5100D000u + 24);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, f.throw_return);
        history.clear();
        t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x140);
        bool names_object = f.unwind == 0xa7e48 || f.unwind == 0xa82fc;
        ASSERT_EQ(history.size(), names_object ? 2u : 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        EXPECT_EQ(history[0].return_address, f.append);
        if (names_object) {
            EXPECT_EQ(history[1].args[0], 0x22a69cu);
            EXPECT_EQ(history[1].args[1], 0x0F000000u | 0x0C1A0008);
        }
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, f.unwind_throw);
    }
    // The rethrow's throw call alone: the two words on the stack as they are.
    WriteGuestU32(kFrame - 0x140, 0x0B1EC700);
    WriteGuestU32(kFrame - 0x13c, 0x0001AF00);
    GuestThrowReachedHost t = EnterUntilThrow(0xa72d8, kFrame, kFrame - 0x140);
    EXPECT_EQ(t.object, 0x0B1EC700u);
    EXPECT_EQ(t.throw_info, 0x0001AF00u);
    EXPECT_EQ(t.return_address, 0xa72ddu);
}

TEST_F(GuardPairTest, SpawnEntryInsideThePushIsARet36) {
    ASSERT_NE(LookupGuestFunction(0xa7974), nullptr);
    CallStdcall(0xa7974, {1, 2, 3, 4, 5, 6, 7, 8, 9});  // checks that the nine words are popped
}

class ZoneEntryTest : public LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        uint32_t model = AllocData(16);
        WriteWords(level + 140, {model});
        Fake(0x10cec0, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 searched.push_back(std::bit_cast<float>(a[4]));
                 search_returns.push_back(ReadGuestU32(c->esp));
                 WriteWords(a[0], {zone2, 3, 0x0A0B0C01});
                 return a[0];
             }));
        Fake(0x952d0, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        FakeThunk(0xa1ca0, 0x448584, 1);
        FakeThunk(0xa1c50, 0x448740, 1);
        FakeThunk(0xa1cd0, 0x44857c, 1);
        FakeThunk(0xa1d60, 0x448600, 1);
        FakeThunk(0xa1d30, 0x44861c, 1);
        actor = Actor("actor");
        zone1 = Actor("Z1"), zone2 = Actor("Z2"), def = Actor("D"), v1 = Actor("V1");
        WriteWords(actor + 504, {world});
        WriteWords(actor + 540, {zone1, 7, 0});
        WriteFloat(actor + 628, 100.0f);
        WriteFloat(actor + 992, 10.0f);
        WriteFloat(actor + 1372, 20.0f);
        WriteFloat(0x22a038, 37.25f);
        WriteWords(world + 616, {def});
        WriteWords(actor + 616, {def});
    }
    // Enters the entry on the routine's frame (quiet, reset; handler; locals) with esi = the actor.
    void Enter(uint32_t entry, uint32_t quiet, uint32_t reset, uint32_t handler, uint32_t locals,
               std::function<void()> fill = {}) {
        const uint32_t head = ReadGuestU32(kpcr);
        PrepareCall({quiet, reset});
        guest::GuardFrameEnter(&ctx, handler, locals);
        guest::SetTryState(&ctx, 0);
        ctx.esi = actor;
        ctx.edi = 0x0BADED1;
        if (fill) fill();
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    uint32_t actor = 0, zone1 = 0, zone2 = 0, def = 0, v1 = 0;
    std::vector<float> searched;
    std::vector<uint32_t> search_returns;
};

TEST_F(ZoneEntryTest, SearchEntriesSkipTheReset) {
    for (uint32_t entry : {0xa6e61u, 0xa736eu, 0xa7379u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry);
        events.clear();
        WriteWords(actor + 540, {zone1, 7, 0});
        Enter(entry, 0, 1, entry < 0xa7300 ? 0x1a0840 : 0x1a0850, entry < 0xa7300 ? 0x44 : 0x4c);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0], "448584 Z1 actor") << "the old zone is not reset first";
        EXPECT_EQ(ReadWords(actor + 540, 3), (std::vector<uint32_t>{zone2, 3, 0x0A0B0C01}));
    }
}

TEST_F(ZoneEntryTest, CornerEntrySearchesTheFramesBox) {
    searched.clear();
    Enter(0xa7061, 1, 0, 0x1a0840, 0x44, [this] {
        for (int i = 0; i < 6; ++i) WriteFloat(ctx.ebp - 0x50 + 4 * i, 1.0f + i);
    });
    EXPECT_EQ(searched, std::vector<float>{3}) << "C1 of the frame's box, and a zone found there";
    EXPECT_TRUE(events.empty());
    // The searches run after the entry: their calls return between it and the old-volume entry.
    ASSERT_EQ(search_returns.size(), 1u);
    EXPECT_GT(search_returns[0], 0xa7061u);
    EXPECT_LT(search_returns[0], 0xa7265u);
}

TEST_F(ZoneEntryTest, OldVolumeEventEntrySendsTheThreeEvents) {
    Enter(0xa7265, 1, 1, 0x1a0840, 0x44, [this] { ctx.ebx = v1; });
    EXPECT_EQ(events, (std::vector<std::string>{"448588 D actor", "448674 actor V1", "448580 V1 actor"}));
    EXPECT_EQ(ReadGuestU32(actor + 616), v1);
}

TEST_F(ZoneEntryTest, ClassEntriesAtTheBodyEventsAndTheLowerPoint) {
    Enter(0xa73d7, 0, 0, 0x1a0850, 0x4c, [this] { WriteWords(ctx.ebp - 0x28, {v1, 4, 5}); });
    EXPECT_TRUE(searched.size() == 2u && searched[0] == 90.0f && searched[1] == 120.0f);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1], "448740 actor V1");
    // The body events run after the entry: they return between it and the lower-point entry.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(thunk_returns[i], 0xa73d7u) << i;
        EXPECT_LT(thunk_returns[i], 0xa7465u) << i;
    }
    events.clear();
    searched.clear();
    WriteWords(actor + 1136, {0, 0, 0, 0, 0, 0});
    Enter(0xa7465, 0, 0, 0x1a0850, 0x4c);
    EXPECT_EQ(searched, (std::vector<float>{90.0f, 120.0f}));
    EXPECT_EQ(events, (std::vector<std::string>{"448600 actor Z2", "44861c actor Z2"}));
}

}  // namespace TW_TEST_FILE_ID
