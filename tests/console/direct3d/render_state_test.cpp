/*
 * Drives the guest's render-state and texture-stage setters and checks the places a value can end
 * up: the shadow arrays, the dirty word and the push buffer. The fixture fills the lookup tables
 * with a recognisable word per state, so a result shows which entry was read. Render states are
 * sorted by number into simple (below 82), deferred (82 to 116) and complex (117 to 145); stage
 * states below 22 mark dirty groups, and those from 22 to 30 can send methods. Written() decodes
 * from the start of the buffer, so loops that compare its methods move the write pointer back
 * first.
 */
#include "d3d_fixture.h"
#include "fake_gpu.h"

namespace {

constexpr uint32_t kSetRenderState = 0x1B1210, kSetStageState = 0x1B1B20, kSetTexcoordIndex = 0x1B1910;
constexpr uint32_t kWriteBumpEnv = 0x1B1C10;
// The stage shadow holds 4 stages of 32 words, 0x200 bytes, so it ends exactly where the
// render-state shadow begins: 0x1BD438 + 0x200 = 0x1BD638.
constexpr uint32_t kDirty = 0x1BD430, kStageState = 0x1BD438, kRenderState = 0x1BD638;
// The table bases are biased so that a state's own number is the index. The stage flags for 13 to
// 21 end at 0x22FBE0, which is where the deferred flags begin with state 82.
constexpr uint32_t kSimpleCommands = 0x22FC70, kDeferredFlags = 0x22FA98, kComplexSetters = 0x1BC194;
constexpr uint32_t kTextureStateFlags = 0x22FB88, kAttributeSource = 0x2BEA8C;

// A cleared shadow and image tables of distinctive words, one per state.
class RenderStateTest : public D3dFixture {
protected:
    uint32_t buffer = 0;
    std::vector<std::pair<uint32_t, uint32_t>> complex_calls;  // (entry, value)

    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x1000);
        SetPointers(buffer, buffer + 0x800);
        for (uint32_t a = kDirty; a < kDevice; a += 4) WriteWords(a, {0});
        // The tables overlap outside the states each one serves, as in the image.
        for (uint32_t s = 82; s < 117; ++s) WriteWords(kDeferredFlags + 4 * s, {0x01000000u + s * 0x10101u});
        for (uint32_t s = 13; s < 22; ++s) WriteWords(kTextureStateFlags + 4 * s, {0x00A00000u + (s << 8) + s});
        // A command is a method header, the count 1 at bit 18 above the method's address: state 81
        // gets 0x00041144, so its value goes to method 0x1144.
        for (uint32_t s = 0; s < 82; ++s) WriteWords(kSimpleCommands + 4 * s, {0x00040000 | (0x1000 + 4 * s)});
        for (uint32_t s = 117; s < 146; ++s) {
            // Every complex state has its own setter entry, which records its value.
            const uint32_t entry = 0x1B3000 + 0x10 * s;
            WriteWords(kComplexSetters + 4 * s, {entry});
            // The entry is captured by value, since the fake runs long after this pass of the loop
            // has ended.
            Fake(entry, Stdcall(1, [this, entry](GuestContext*, const std::vector<uint32_t>& a) {
                     complex_calls.push_back({entry, a[0]});
                     return 0u;
                 }));
        }
        for (uint32_t i = 0; i < 32; i += 4) WriteWords(kAttributeSource + i, {0x5A5A5A5A});
    }
    MethodList Written() { return DecodePushBuffer(buffer, ReadGuestU32(kDevice)); }
    uint32_t Stage(uint32_t stage, uint32_t state) { return ReadGuestU32(kStageState + 128 * stage + 4 * state); }
    void SetPixelShader(uint32_t shader) { WriteWords(kDevice + 0x4E8, {shader}); }
};

TEST_F(RenderStateTest, EachClassOfStateReachesTheGpuItsOwnWay) {
    struct Case {
        uint32_t state;
        MethodList methods;  // with value 0xC0DE0000 + state
        uint32_t dirty;
        bool stored, complex;
    };
    const Case cases[] = {
        {0, {{0x1000, 0xC0DE0000}}, 0, true, false},
        {81, {{0x1000 + 4 * 81, 0xC0DE0051}}, 0, true, false},
        {82, {}, 0x01000000u + 82 * 0x10101u, true, false},
        {116, {}, 0x01000000u + 116 * 0x10101u, true, false},
        {117, {}, 0, false, true},
        {145, {}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SetPointers(buffer, buffer + 0x800);
        WriteWords(kDirty, {0});
        // Complex states leave the shadow to their own setter, so this marker must survive for
        // them.
        WriteWords(kRenderState + 4 * c.state, {0x11111111});
        complex_calls.clear();
        CallStdcall(kSetRenderState, {c.state, 0xC0DE0000 + c.state});
        EXPECT_EQ(Written(), c.methods);
        EXPECT_EQ(ReadGuestU32(kDirty), c.dirty);
        EXPECT_EQ(ReadGuestU32(kRenderState + 4 * c.state), c.stored ? 0xC0DE0000 + c.state : 0x11111111u);
        if (c.complex) {
            EXPECT_EQ(complex_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1B3000 + 0x10 * c.state, 0xC0DE0000 + c.state}}));
        } else {
            EXPECT_TRUE(complex_calls.empty());
        }
    }
}

// Past state 145 the setter table has no entry, and a negative number would store below
// the array.
TEST_F(RenderStateTest, StatesOutsideTheArrayStopTheProgram) {
    // A working fake is placed one past the table, so a call through entry 146 would succeed and
    // the test would notice that the range check is gone.
    WriteWords(kComplexSetters + 4 * 146, {0x1B3000 + 0x10 * 117});
    for (uint32_t state : {146u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(state);
        EXPECT_DEATH(CallStdcall(kSetRenderState, {state, 5}), "render state beyond the 146 states");
    }
}

// A deferred state ORs its bits into what is already marked.
TEST_F(RenderStateTest, DeferredStatesKeepEarlierDirtyBits) {
    WriteWords(kDirty, {0x80000003});
    CallStdcall(kSetRenderState, {100, 7});
    // State 100 is 0x64, so its flag is 0x01646464 and the word becomes 0x81646467.
    EXPECT_EQ(ReadGuestU32(kDirty), 0x80000003u | (0x01000000u + 100 * 0x10101u));
}

TEST_F(RenderStateTest, StageStatesBelowTwentyTwoOnlyMarkTheirGroups) {
    struct Case {
        uint32_t stage, state, value, dirty;
    };
    // The first two rows mark bit 1 << stage, so stage 3 gives 0x8. State 12 changes from 0x800 to
    // 0x480F between the values 24 and 25. State 13 is 0x0D, so its table word is 0x00A00D0D.
    const Case cases[] = {
        {0, 0, 0x77, 0x1}, {3, 11, 0x78, 0x8},           // per-stage groups
        {2, 12, 24, 0x800}, {2, 12, 25, 0x480F},          // combiner group threshold
        {1, 12, 0xFFFFFFFF, 0x480F},                      // compared unsigned
        {1, 13, 0x79, 0x00A00D0D}, {3, 21, 0x7A, 0x00A01515},  // the image's flag table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stage << "/" << c.state << "/" << c.value);
        // A bit set beforehand shows that the setter ORs its groups in rather than storing them.
        WriteWords(kDirty, {0x40000000});
        CallStdcall(kSetStageState, {c.stage, c.state, c.value});
        EXPECT_EQ(ReadGuestU32(kDirty), 0x40000000u | c.dirty);
        EXPECT_EQ(Stage(c.stage, c.state), c.value);
        EXPECT_TRUE(Written().empty());
    }
}

// Bump-environment words go to the unit after the stage with fixed-function combiners,
// to the stage's own unit with a pixel shader, and unit 0 (or 4) gets none.
TEST_F(RenderStateTest, BumpEnvironmentStatesGoToTheUnitTheStageFeeds) {
    struct Case {
        uint32_t shader, stage, state;
        MethodList methods;
    };
    // The method is 0x1B28 + 64 x unit + 4 x (state - 22). Stage 2 without a pixel shader feeds
    // unit 3, so state 27 goes to 0x1B28 + 192 + 20 = 0x1BFC.
    const Case cases[] = {
        {0, 0, 22, {{0x1B68, 0xF0000000 + 22}}},
        {0, 2, 27, {{0x1B3C + 64 * 3, 0xF0000000 + 27}}},
        {0, 3, 24, {}},
        {0x4000, 0, 22, {}},
        {0x4000, 3, 26, {{0x1B38 + 64 * 3, 0xF0000000 + 26}}},
        {0x4000, 1, 25, {{0x1B34 + 64, 0xF0000000 + 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shader << "/" << c.stage << "/" << c.state);
        SetPointers(buffer, buffer + 0x800);
        SetPixelShader(c.shader);
        WriteWords(kDirty, {0});
        CallStdcall(kSetStageState, {c.stage, c.state, 0xF0000000 + c.state});
        EXPECT_EQ(Written(), c.methods);
        // The value is stored even when no unit takes it, so it is still there if a shader change
        // makes the stage feed another unit.
        EXPECT_EQ(Stage(c.stage, c.state), 0xF0000000 + c.state);
        EXPECT_EQ(ReadGuestU32(kDirty), 0u);
    }
}

TEST_F(RenderStateTest, StateThirtyOneChangesNothing) {
    WriteWords(kStageState + 128 * 2 + 4 * 31, {0x31313131});
    CallStdcall(kSetStageState, {2, 31, 0xBAD});
    EXPECT_EQ(Stage(2, 31), 0x31313131u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(ReadGuestU32(kDirty), 0u);
}

TEST_F(RenderStateTest, BorderColourAndColourKeyAreSentAsTheyAre) {
    CallStdcall(kSetStageState, {2, 29, 0x80FF4020});
    CallStdcall(kSetStageState, {3, 30, 0x01020304});
    // The strides differ: 64 bytes per stage for the border colour, so stage 2 adds 128, but 4 for
    // the colour key, so stage 3 adds 12.
    EXPECT_EQ(Written(), (MethodList{{0x1B24 + 128, 0x80FF4020}, {0xAE0 + 12, 0x01020304}}));
    EXPECT_EQ(Stage(2, 29), 0x80FF4020u);
    EXPECT_EQ(Stage(3, 30), 0x01020304u);
}

TEST_F(RenderStateTest, TexcoordIndexChoosesSourceAndGeneration) {
    struct Case {
        uint32_t stage, value;
        MethodList methods;
        uint32_t source;
        uint32_t normals_before, normals_after;
    };
    // The upper half of the value picks the generation. With none, the source is 9 plus the low
    // byte of the value; with one, it is 9 plus the stage, which is why stage 0 with 0x30001 gives
    // 9 and not 10. Bit 1 << stage of the normals word is set for generations 1, 3, 5 and 7 and
    // cleared for 0, 2 and 4.
    const Case cases[] = {
        {1, 2, {{0x3D0, 0}, {0x3D4, 0}, {0x3D8, 0}}, 11, 0xFF, 0xFD},
        {0, 0x30001, {{0x1964, 0xFF000000}, {0x3C0, 0x8512}, {0x3C4, 0x8512}, {0x3C8, 0x8512}}, 9, 0xF0, 0xF1},
        {2, 0x10000, {{0x196C, 0xFF000000}, {0x3E0, 0x8511}, {0x3E4, 0x8511}, {0x3E8, 0x8511}}, 11, 0, 4},
        {3, 0x20003, {{0x1970, 0xFF000000}, {0x3F0, 0x2400}, {0x3F4, 0x2400}, {0x3F8, 0x2400}}, 12, 0xFF, 0xF7},
        {1, 0x40000, {{0x1968, 0xFF000000}, {0x3D0, 0x2401}, {0x3D4, 0x2401}, {0x3D8, 0x2401}}, 10, 2, 0},
        {1, 0x50000, {{0x1968, 0xFF000000}, {0x3D0, 0x2402}, {0x3D4, 0x2402}, {0x3D8, 0x2402}}, 10, 0, 2},
        {1, 0x70000, {{0x1968, 0xFF000000}, {0x3D0, 0x2402}, {0x3D4, 0x2402}, {0x3D8, 0x2402}}, 10, 0, 2},
        {0, 0x1F9, {{0x3C0, 0}, {0x3C4, 0}, {0x3C8, 0}}, 2, 1, 0},  // 9 + 0xF9 wraps to 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stage << "/" << std::hex << c.value);
        SetPointers(buffer, buffer + 0x800);
        WriteWords(kDirty, {0x80000000});
        WriteWords(kDevice + 0x5C8, {c.normals_before});
        for (uint32_t i = 0; i < 32; i += 4) WriteWords(kAttributeSource + i, {0x5A5A5A5A});
        CallStdcall(kSetTexcoordIndex, {c.stage, c.value});
        EXPECT_EQ(Written(), c.methods);
        // The three coordinate words share one header, 16 bytes in all; the extra method of a
        // generated coordinate adds a pair of 8.
        EXPECT_EQ(ReadGuestU32(kDevice), buffer + 16 + 8 * static_cast<uint32_t>(c.methods.size() == 4));
        EXPECT_EQ(ReadGuestU8(kAttributeSource + 9 + c.stage), c.source);
        // The neighbouring stage's byte keeps its marker, so the source must be stored as a single
        // byte.
        EXPECT_EQ(ReadGuestU8(kAttributeSource + 9 + (c.stage ^ 1)), 0x5Au);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x5C8), c.normals_after);
        EXPECT_EQ(ReadGuestU32(kDirty), 0x8000047Fu);
        EXPECT_EQ(Stage(c.stage, 28), c.value);
    }
    // The generic entry reaches it through state 28.
    SetPointers(buffer, buffer + 0x800);
    CallStdcall(kSetStageState, {1, 28, 2});
    EXPECT_EQ(Written(), (MethodList{{0x3D0, 0}, {0x3D4, 0}, {0x3D8, 0}}));
}

// A setter that finds the write pointer at the limit asks for room once, then writes there.
// The coordinate set-up tests once for all six of its words.
TEST_F(RenderStateTest, SetterAtTheLimitWritesWhereTheServiceLeavesIt) {
    struct Case {
        uint32_t stage, state, value;
        MethodList methods;
    };
    const Case cases[] = {
        {1, 29, 0xABCDEF01, {{0x1B64, 0xABCDEF01}}},
        {1, 22, 0x3F8CCCCD, {{0x1BA8, 0x3F8CCCCD}}},
        {2, 28, 0x10001, {{0x196C, 0xFF000000}, {0x3E0, 0x8511}, {0x3E4, 0x8511}, {0x3E8, 0x8511}}},
    };
    on_service = [this] { SetPointers(buffer + 0x400, buffer + 0x800); };
    SetPixelShader(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        service_sizes.clear();
        // A write pointer equal to the limit leaves no room. The service moves both to +0x400, so
        // a setter that kept the old pointer would write in the wrong place.
        SetPointers(buffer + 0x100, buffer + 0x100);
        CallStdcall(kSetStageState, {c.stage, c.state, c.value});
        EXPECT_EQ(service_sizes, std::vector<uint32_t>{0x6A40});
        EXPECT_EQ(DecodePushBuffer(buffer + 0x400, ReadGuestU32(kDevice)), c.methods);
    }
}

TEST_F(RenderStateTest, BumpEnvironmentWriterCopiesTheStagesThatFeedUnitsOneToThree) {
    for (uint32_t stage = 0; stage < 4; ++stage)
        for (uint32_t state = 22; state < 28; ++state) WriteWords(kStageState + 128 * stage + 4 * state, {0xBE000000 + (stage << 8) + state});
    for (uint32_t shader : {0u, 0x4100u}) {
        SCOPED_TRACE(shader);
        WriteWords(kDevice, {0x12345678});
        WriteWords(buffer + 0x200 + 84, {0x0DDBA11});  // the word after the 21 stays
        SetPixelShader(shader);
        // The writer takes the device in ecx and its destination in edx, and returns the advanced
        // destination without moving the device's own write pointer.
        ctx.ecx = kDevice;
        ctx.edx = buffer + 0x200;
        // Three units with a header and six words each: 3 x 7 x 4 = 84 bytes.
        EXPECT_EQ(CallStdcall(kWriteBumpEnv), buffer + 0x200 + 84);
        MethodList expected;
        // Bits 8 and up of a marker name its stage: unit 1 must show stage 0 without a pixel
        // shader and stage 1 with one.
        for (uint32_t unit = 1; unit <= 3; ++unit)
            for (uint32_t i = 0; i < 6; ++i)
                expected.push_back({0x1B28 + 64 * unit + 4 * i, 0xBE000000 + ((unit - 1 + (shader != 0)) << 8) + 22 + i});
        EXPECT_EQ(DecodePushBuffer(buffer + 0x200, buffer + 0x200 + 84), expected);
        EXPECT_EQ(ReadGuestU32(kDevice), 0x12345678u);
        EXPECT_EQ(ReadGuestU32(buffer + 0x200 + 84), 0x0DDBA11u);
    }
}

}  // namespace
