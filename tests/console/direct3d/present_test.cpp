#include "display_fixture.h"

namespace {

constexpr uint32_t kPresent = 0x1B3530, kApplyMode = 0x1B2C90;
constexpr uint32_t kAvSetDisplayMode = (0x22957C - 0x2293C0) / 4, kAvOption = (0x229578 - 0x2293C0) / 4,
                   kSavedData = (0x229574 - 0x2293C0) / 4, kMmFree = (0x229464 - 0x2293C0) / 4,
                   kQuerySize = (0x22945C - 0x2293C0) / 4, kPersist = (0x2294A0 - 0x2293C0) / 4,
                   kSetSaved = (0x229580 - 0x2293C0) / 4;
constexpr uint32_t kCopyRenderStates = 0x1BC438, kCopyStageStates = 0x1BC3E0;
constexpr float kK0 = 0.1875f, kKh = 0.40625f, kK1 = 2.5f, kK2 = 1.0009765625f;

class PresentTest : public DisplayFixture {
protected:
    uint32_t slots[3]{}, texture = 0;
    uint32_t next_fence = 0x101;
    void SetUp() override {
        DisplayFixture::SetUp();
        for (uint32_t i = 0; i < 3; ++i) slots[i] = Surface(0x1E << 8, SizeWord(640, 480, 2560), 0x03A00000 + 0x100000 * i);
        for (uint32_t i = 0; i < 3; ++i) WriteWords(slots[i] + 8, {0xF0 + i});
        texture = Surface(0x06 << 8, 0, 0x03F00000);
        WriteWords(kDevice + 0x21FC, {slots[0], slots[1], slots[2]});
        WriteWords(kDevice + 0x21F8, {2});
        WriteWords(kDevice + 0x21F0, {slots[0]});
        WriteWords(kDevice + 0x21E4, {1});
        WriteWords(kDevice + 0x2C38, {7});
        WriteWords(kDevice + 0x30, {0x3D5});
        WriteFloat(0x22A038, kK0);
        WriteFloat(0x22F334, kKh);
        WriteFloat(0x23D298, kK1);
        WriteFloat(0x23E1A0, kK2);
        WriteFloat(kDevice + 0x5DC, 1.0f);
        WriteFloat(kDevice + 0x5E0, 1.0f);
        for (uint32_t i = 0; i < 18; ++i) WriteWords(kCopyRenderStates + 8 * i, {i < 9 ? 3 * i + 7 : 100 + 2 * i, 0x500 + i});
        for (uint32_t i = 0; i < 11; ++i) WriteWords(kCopyStageStates + 8 * i, {2 * i + 5, 0x600 + i});
        Fake(0x1B4ED0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"fence", a});
                 return next_fence += 2;
             }));
        Logger(0x1B4F80, "wait", 2);
        Logger(0x1B5280, "idle", 0);
        Logger(0x1AF4C0, "set_target", 2);
        Logger(0x1AFD30, "set_viewport", 1);
        Logger(0x1B0160, "set_texture", 2);
        Logger(0x1B0B40, "add_ref", 1);
        Logger(0x1B0B80, "release", 1);
        Logger(0x1B1210, "set_state", 2);
        Logger(0x1B1B20, "set_stage", 3);
        Logger(0x1B4630, "pixel_shader", 1);
        Logger(0x1B43E0, "vertex_shader", 1);
        Logger(0x1B4290, "program", 2);
        Logger(0x1BA1D0, "flush", 0);
        Logger(0x1AF220, "vblank", 0);
        MakeSpaceLogger();
    }
    uint32_t Present(uint32_t flags) {
        Restart();
        return CallStdcall(kPresent, {flags});
    }
    std::vector<DisplayCall> Only(const std::string& what) {
        std::vector<DisplayCall> v;
        for (const auto& c : log)
            if (c.what == what) v.push_back(c);
        return v;
    }
};

TEST_F(PresentTest, FlipModeExchangesTheSlotsMemoryAndShowsSlotOne) {
    EXPECT_EQ(Present(1), 7u);
    EXPECT_EQ(Present(2), 7u);
    EXPECT_EQ(Written(), MethodList{});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Present(0), 8u);
    EXPECT_EQ(ReadWords(slots[0] + 4, 2), (std::vector<uint32_t>{0x03B00000, 0xF1}));
    EXPECT_EQ(ReadGuestU32(slots[1] + 4), 0x03A00000u);
    EXPECT_EQ(ReadGuestU32(slots[1] + 8), 0x3D5u);  // stamped by the finish
    EXPECT_EQ(Written(), (MethodList{{0x110, 0}, {0x1D8C, 0x03A00000}, {0x100, 2}, {0x12C, 0}, {0x100, 0}, {0x130, 0},
                                     {0x210, 0x03B00000}}));
    // A texture as the colour target: the stall is owed instead.
    WriteWords(kDevice + 0x21F0, {texture});
    Present(4);
    EXPECT_EQ(Written(), (MethodList{{0x110, 0}, {0x1D8C, 0x03B00000}, {0x100, 2}, {0x12C, 0}, {0x100, 0},
                                     {0x210, 0x03A00000}}));
    EXPECT_EQ(Dev(8) & 0x100, 0x100u);
    // At once: 32 bytes.
    WriteWords(kDevice + 0x21E4, {0x80000000});
    Present(4);
    EXPECT_EQ(Written(), (MethodList{{0x110, 0}, {0x1D8C, 0x03A00000}, {0x100, 1}, {0x210, 0x03B00000}}));
    // Three buffers rotate: slot 1 gets slot 0's memory, slot 2 slot 1's, slot 0 slot 2's.
    WriteWords(kDevice + 0x21F8, {3});
    Present(4);
    EXPECT_EQ(ReadGuestU32(slots[0] + 4), 0x03C00000u);
    EXPECT_EQ(ReadGuestU32(slots[1] + 4), 0x03B00000u);
    EXPECT_EQ(ReadGuestU32(slots[2] + 4), 0x03A00000u);
}

// In flip mode (flags 4) and in copy mode (flags 0, opening and finishing in one call).
TEST_F(PresentTest, PresentKPlusTwoWaitsForTheFenceOfPresentK) {
    for (const auto& [device_flags, flags] : {std::pair<uint32_t, uint32_t>{0, 4}, {0x4000, 0}}) {
        SCOPED_TRACE(device_flags);
        WriteWords(kDevice + 8, {device_flags});
        WriteWords(kDevice + 0x21E8, {0, 0});
        WriteWords(kDevice + 0x2C38, {7});
        next_fence = 0x101;
        log.clear();
        for (int k = 0; k < 4; ++k) CallStdcall(kPresent, {flags});
        // Fences: a frame fence (2) then the hand-over fence (0) per present; the frame
        // fences alternate by the counter's parity.
        const auto fences = Only("fence");
        ASSERT_EQ(fences.size(), 8u);
        for (size_t i = 0; i < fences.size(); ++i) EXPECT_EQ(fences[i].args, std::vector<uint32_t>{i % 2 == 0 ? 2u : 0u});
        const auto waits = Only("wait");
        ASSERT_EQ(waits.size(), 2u);
        EXPECT_EQ(waits[0], (DisplayCall{"wait", {0x105, 0}}));  // present 8's hand-over fence, waited by present 10
        EXPECT_EQ(waits[1], (DisplayCall{"wait", {0x109, 0}}));
        EXPECT_EQ(ReadWords(kDevice + 0x21E8, 2), (std::vector<uint32_t>{0x10D, 0x111}));
    }
}

class CopyPresentTest : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        WriteWords(kDevice + 8, {0x4000});
        State(116, 2);
        WriteWords(kDevice + 0x21F0, {slots[0], 0});
    }
};

TEST_F(CopyPresentTest, SynchronisationBeforeTheTriangleAndNothingAfterTheRestore) {
    EXPECT_EQ(Present(0), 8u);
    MethodList expected{{0x110, 0}, {0x1D8C, 0x03B00000}, {0x100, 2}, {0x12C, 0}, {0x100, 0}, {0x130, 0}};
    MethodList written = Written();
    ASSERT_GT(written.size(), expected.size());
    EXPECT_EQ(MethodList(written.begin(), written.begin() + 6), expected);
    EXPECT_EQ(written.back(), (std::pair<uint32_t, uint32_t>{0x17FC, 0}));  // the triangle ends it
    EXPECT_EQ(Only("set_target"), (std::vector<DisplayCall>{{"set_target", {slots[1], 0}}, {"set_target", {slots[0], 0}}}));
    EXPECT_EQ(Only("set_texture").front(), (DisplayCall{"set_texture", {0, slots[0]}}));
    EXPECT_EQ(Only("set_viewport"), (std::vector<DisplayCall>{{"set_viewport", {kDevice + 0x2284}}}));
    // At once, first frame: a wait for idle before the show; later frames none.
    WriteWords(kDevice + 0x21E4, {0x80000000});
    WriteWords(kDevice + 0x2C38, {0});
    Present(0);
    written = Written();
    EXPECT_EQ(MethodList(written.end() - 3, written.end()), (MethodList{{0x110, 0}, {0x1D8C, 0x03B00000}, {0x100, 1}}));
    Present(0);
    written = Written();
    EXPECT_EQ(MethodList(written.end() - 3, written.end()),
              (MethodList{{0x17FC, 0}, {0x1D8C, 0x03B00000}, {0x100, 1}}));
    // Three buffers: the display buffers exchange first; the show follows the restore.
    WriteWords(kDevice + 0x21E4, {1});
    WriteWords(kDevice + 0x21F8, {3});
    Present(0);
    written = Written();
    EXPECT_EQ(MethodList(written.begin(), written.begin() + 3), (MethodList{{0x12C, 0}, {0x100, 0}, {0x130, 0}}));
    EXPECT_EQ(MethodList(written.end() - 3, written.end()), (MethodList{{0x110, 0}, {0x1D8C, 0x03C00000}, {0x100, 2}}));
}

TEST_F(CopyPresentTest, OpeningWithTwoThenFinishingWithFourSplitsThePass) {
    // Slot 1 is a level of a texture: the finish stamps the parent's fence word.
    const uint32_t parent = Surface(0x06 << 8, 0, 0x03E00000);
    WriteWords(slots[1] + 0x14, {parent});
    // Opening: the frame fence and counter, the targets bound and the flip synchronised;
    // no copy states, no triangle, no hand-over.
    EXPECT_EQ(Present(2), 8u);
    EXPECT_EQ(Written(), (MethodList{{0x110, 0}, {0x1D8C, 0x03B00000}, {0x100, 2}, {0x12C, 0}, {0x100, 0}, {0x130, 0}}));
    EXPECT_EQ(Only("fence"), (std::vector<DisplayCall>{{"fence", {2}}}));
    EXPECT_TRUE(Only("set_state").empty());
    EXPECT_TRUE(Only("pixel_shader").empty());
    EXPECT_TRUE(Only("set_viewport").empty());
    EXPECT_EQ(Only("set_target"), (std::vector<DisplayCall>{{"set_target", {slots[1], 0}}}));
    EXPECT_EQ(Only("add_ref"), (std::vector<DisplayCall>{{"add_ref", {slots[0]}}}));
    EXPECT_EQ(Dev(0x2278), slots[0]);
    // Finishing: the counter stays, the targets come back, the fence is handed over.
    EXPECT_EQ(Present(4), 8u);
    EXPECT_EQ(Written(), MethodList{});  // two buffers: the flip was queued before the copy
    EXPECT_EQ(Only("fence"), (std::vector<DisplayCall>{{"fence", {0}}}));
    EXPECT_EQ(Only("set_target"), (std::vector<DisplayCall>{{"set_target", {slots[0], 0}}}));
    EXPECT_EQ(Only("release"), (std::vector<DisplayCall>{{"release", {slots[0]}}}));
    EXPECT_EQ(ReadGuestU32(parent + 8), 0x3D5u);
    EXPECT_EQ(ReadGuestU32(slots[1] + 8), 0xF1u);
    EXPECT_EQ(Dev(0x21E8), next_fence);
}

// The opening keeps the colour target, depth surface and stage-0 texture with a reference
// each, and the viewport; the finish binds them again, drops the references and sets the
// saved viewport.
TEST_F(CopyPresentTest, SavedTargetsHoldAReferenceUntilTheFinish) {
    const uint32_t depth = Surface(0x2A << 8, SizeWord(640, 480, 2560), 0x03D00000);
    WriteWords(kDevice + 0x21F4, {depth});
    WriteWords(kDevice + 0xBF8, {texture});
    WriteWords(kDevice + 0xB50, {0x11, 0x22, 0x280, 0x1E0, 0x3E000000, 0x3F400000});
    Present(2);
    EXPECT_EQ(Only("add_ref"), (std::vector<DisplayCall>{{"add_ref", {slots[0]}}, {"add_ref", {depth}}, {"add_ref", {texture}}}));
    EXPECT_EQ(ReadWords(kDevice + 0x2278, 3), (std::vector<uint32_t>{slots[0], depth, texture}));
    EXPECT_EQ(ReadWords(kDevice + 0x2284, 6), (std::vector<uint32_t>{0x11, 0x22, 0x280, 0x1E0, 0x3E000000, 0x3F400000}));
    Present(4);
    const std::vector<DisplayCall> restore(log.begin(), log.begin() + 6);
    EXPECT_EQ(restore, (std::vector<DisplayCall>{{"set_target", {slots[0], depth}},
                                                 {"release", {slots[0]}},
                                                 {"release", {depth}},
                                                 {"set_texture", {0, texture}},
                                                 {"release", {texture}},
                                                 {"set_viewport", {kDevice + 0x2284}}}));
}

TEST_F(CopyPresentTest, CopyTriangleVertices) {
    WriteFloat(kDevice + 0x5DC, 2.0f);
    Present(0);
    MethodList written = Written();
    auto vertices = [&] {
        MethodList w = Written();
        std::vector<uint32_t> v;
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i].first == 0x1818) v.push_back(w[i].second);
        return v;
    };
    const float w = 640 * kK2, h = 480 * kK2;
    EXPECT_EQ(vertices(), (std::vector<uint32_t>{0x80000000, 0x80000000, Bits(kK0), Bits(kK0), Bits(w), 0x80000000,
                                                 Bits(static_cast<float>(640.0 * kK2 * 2 + kK0)), Bits(kK0), 0x80000000,
                                                 Bits(h), Bits(kK0), Bits(static_cast<float>(480.0 * kK2 + kK0))}));
    // The attribute set-up before them.
    const MethodList head(std::find(written.begin(), written.end(), std::pair<uint32_t, uint32_t>{0x1760, 2}),
                          written.end());
    ASSERT_GE(head.size(), 20u);
    EXPECT_EQ(head[15], (std::pair<uint32_t, uint32_t>{0x179C, 2}));
    EXPECT_EQ(head[16], (std::pair<uint32_t, uint32_t>{0x1760, 0x22}));
    EXPECT_EQ(head[17], (std::pair<uint32_t, uint32_t>{0x1784, 0x22}));
    EXPECT_EQ(head[18], (std::pair<uint32_t, uint32_t>{0x17FC, 5}));
    // Filter 4 with ys equal to K1: v takes Kh, u keeps K0; offsets move the positions.
    WriteWords(kStageState + 4 * 4, {4});
    WriteFloat(kDevice + 0x5E0, kK1);
    WriteFloat(kDevice + 0xB68, 0.75f);
    Present(0);
    const auto v = vertices();
    EXPECT_EQ(v[0], Bits(-0.75f));
    EXPECT_EQ(v[2], Bits(kK0));
    EXPECT_EQ(v[3], Bits(kKh));
    EXPECT_EQ(v[4], Bits(static_cast<float>(640.0 * kK2 - 0.75f)));
    EXPECT_EQ(v[11], Bits(static_cast<float>(480.0 * kK2 * kK1 + kKh)));
}

TEST_F(CopyPresentTest, CopyStatesAreSetWhereTheyDifferAndRestored) {
    State(3 * 2 + 7, 0x502);          // already holds the copy value: not sent
    WriteWords(kStageState + 4 * 7, {0x601});
    WriteWords(kDevice + 0x4E8, {0x2E8});
    for (uint32_t i = 0; i < 48; ++i) WriteWords(kDevice + 0x1918 + 4 * i, {0x9000 + i});
    // The flush clears what it handles, as the real one does: the copy states' marks reach
    // it, and the triangle marks the word again after it.
    std::vector<uint32_t> dirty_at_flush;
    Fake(0x1BA1D0, Stdcall(0, [this, &dirty_at_flush](GuestContext*, const std::vector<uint32_t>&) {
             log.push_back({"flush", {}});
             dirty_at_flush.push_back(ReadGuestU32(kDirty));
             WriteGuestU32(kDirty, ReadGuestU32(kDirty) & 0xC0000070);
             return 0u;
         }));
    Present(1);
    // The copy states but the one in place; the fakes store nothing, so the restore finds
    // every saved value in place and sends only the combiner states and state 117.
    const auto states = Only("set_state");
    ASSERT_EQ(states.size(), 17u + 57 + 1);
    EXPECT_EQ(states[0], (DisplayCall{"set_state", {7, 0x500}}));
    EXPECT_EQ(states[2], (DisplayCall{"set_state", {16, 0x503}}));
    EXPECT_EQ(states[17 + 13], (DisplayCall{"set_state", {13, 0x502}}));
    EXPECT_EQ(states.back(), (DisplayCall{"set_state", {117, 0}}));
    EXPECT_EQ(Only("set_stage").size(), 10u + 3);
    EXPECT_EQ(Only("vertex_shader"), (std::vector<DisplayCall>{{"vertex_shader", {0x104}}, {"vertex_shader", {0}}}));
    EXPECT_EQ(Only("pixel_shader"), (std::vector<DisplayCall>{{"pixel_shader", {0}}, {"pixel_shader", {0x2E8}}}));
    EXPECT_EQ(dirty_at_flush, std::vector<uint32_t>{0x7F7F});
    EXPECT_EQ(ReadGuestU32(kDirty), 0x7F7Fu);
    EXPECT_EQ(Only("program").size(), 1u);
    EXPECT_EQ(ReadGuestU32(Only("program")[0].args[0] + 4 * 47), 0x9000u + 47);
    // With device flag 0x10 the copy forces states up to 81 and the restore skips them,
    // the combiner states and the program words.
    WriteWords(kDevice + 8, {0x4010});
    log.clear();
    Present(1);
    EXPECT_EQ(Only("set_state").size(), 18u);
    EXPECT_TRUE(Only("program").empty());
}

TEST_F(CopyPresentTest, StateEightyOneIsTheLastForcedAndTheStageOneWordIsRestored) {
    // The table's first two pairs name states 81 and 82, both already holding the copy value.
    WriteWords(kCopyRenderStates, {81, 0x581, 82, 0x582});
    State(81, 0x581);
    State(82, 0x582);
    // The stage setter stores what it is given, so the restore finds stage 1's word changed.
    Fake(0x1B1B20, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
             log.push_back({"set_stage", a});
             WriteWords(kStageState + 128 * a[0] + 4 * a[1], {a[2]});
             return 0u;
         }));
    WriteWords(kStageState + 128 + 4 * 12, {0x3C});
    WriteWords(kDevice + 8, {0x4010});
    Present(1);
    const auto states = Only("set_state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0], (DisplayCall{"set_state", {81, 0x581}}));  // forced though in place
    EXPECT_EQ(std::count(states.begin(), states.end(), DisplayCall{"set_state", {82, 0x582}}), 0);
    const auto stages = Only("set_stage");
    const auto set = std::find(stages.begin(), stages.end(), DisplayCall{"set_stage", {1, 12, 1}});
    ASSERT_NE(set, stages.end());
    EXPECT_NE(std::find(set, stages.end(), DisplayCall{"set_stage", {1, 12, 0x3C}}), stages.end())
        << "the saved word comes back";
    // The stage table's first state (5) is set for the copy and comes back to its 0.
    const auto copied = std::find(stages.begin(), stages.end(), DisplayCall{"set_stage", {0, 5, 0x600}});
    ASSERT_NE(copied, stages.end());
    EXPECT_NE(std::find(copied, stages.end(), DisplayCall{"set_stage", {0, 5, 0}}), stages.end());
    EXPECT_EQ(ReadGuestU32(kStageState + 128 + 4 * 12), 0x3Cu);
}

TEST_F(PresentTest, PendingDisplayModeIsAppliedAtAVerticalBlank) {
    const uint32_t block = kDevice + 0x23E8;
    WriteWords(block, {0xFD000000, 0xA00, 0x4101, 0x12});
    WriteWords(block + 0x1E8, {0x01400101, 1});
    WriteWords(block + 0x1F4, {6});
    std::vector<uint32_t> steps{2, 0};
    Slot(kAvSetDisplayMode, Stdcall(6, [this, &steps](GuestContext*, const std::vector<uint32_t>& a) {
             log.push_back({"av_mode", a});
             const uint32_t s = steps.front();
             steps.erase(steps.begin());
             return s;
         }));
    Recorder(kAvOption, 4, [](const std::vector<uint32_t>& a) {
        if (a[1] == 15) WriteGuestU32(a[3], 0x10);
    });
    Recorder(kSavedData, 0);
    answers[kSavedData] = {0x80700000};
    Recorder(kQuerySize, 1);
    answers[kQuerySize] = {0x3000};
    Recorder(kPersist, 3);
    Recorder(kMmFree, 1);
    Recorder(kSetSaved, 1);
    Present(4);
    EXPECT_EQ(Only("av_mode"), (std::vector<DisplayCall>{{"av_mode", {0xFD000000, 0, 0x4101, 0x12, 0x500, 0x03A00000}},
                                                         {"av_mode", {0xFD000000, 2, 0x4101, 0x12, 0x500, 0x03A00000}}}));
    EXPECT_EQ(Only("vblank").size(), 2u);
    // The GPU is idle before the first vertical-blank wait.
    const auto idle = std::find(log.begin(), log.end(), DisplayCall{"idle", {}});
    ASSERT_NE(idle, log.end());
    EXPECT_LT(idle - log.begin(), std::find(log.begin(), log.end(), DisplayCall{"vblank", {}}) - log.begin());
    EXPECT_EQ(calls[kAvOption], (std::vector<std::vector<uint32_t>>{{0xFD000000, 11, 0, 0},
                                                                    {0xFD000000, 15, 0, calls[kAvOption][1][3]},
                                                                    {0xFD000000, 9, 0, 0}}));
    EXPECT_EQ(ReadGuestU32(block + 0x1F4), 7u);  // the answer's bit 0 matched the count's: one more
    EXPECT_EQ(calls[kPersist], (std::vector<std::vector<uint32_t>>{{0x80700000, 0x3000, 0}}));
    EXPECT_EQ(calls[kMmFree], (std::vector<std::vector<uint32_t>>{{0x80700000}}));
    EXPECT_EQ(calls[kSetSaved], (std::vector<std::vector<uint32_t>>{{0}}));
    EXPECT_EQ(ReadGuestU32(block + 0x1EC), 0u);
    // Nothing pending: nothing programmed.
    log.clear();
    Present(4);
    EXPECT_TRUE(Only("av_mode").empty());
    // Pending again, video flag bit 24 clear: the full pitch, no option 11; an answer whose
    // bit 0 differs from the count's leaves the count.
    WriteWords(block + 0x1E8, {0x00400101, 1});
    calls.clear();
    answers[kSavedData] = {0};
    steps = {0};
    log.clear();
    Present(4);
    EXPECT_EQ(Only("av_mode"), (std::vector<DisplayCall>{{"av_mode", {0xFD000000, 0, 0x4101, 0x12, 0xA00, 0x03A00000}}}));
    EXPECT_EQ(calls[kAvOption], (std::vector<std::vector<uint32_t>>{{0xFD000000, 15, 0, calls[kAvOption][0][3]},
                                                                    {0xFD000000, 9, 0, 0}}));
    EXPECT_EQ(ReadGuestU32(block + 0x1F4), 7u);
    EXPECT_TRUE(calls[kQuerySize].empty());
    EXPECT_TRUE(calls[kMmFree].empty());
    EXPECT_EQ(ReadGuestU32(block + 0x1EC), 0u);
}

}  // namespace
