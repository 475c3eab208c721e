/*
 * Drives the setters of the complex render states and checks the push buffer words, the stored
 * state, the dirty bits and the device fields they leave behind. Most calls enter through the
 * generic setter, which finds the state's own setter in a guest table that SetUp fills. Written
 * decodes from the start of buffer to the device's current write position, so the position must be
 * put back before a step that is checked alone. The last test instead lets the words pile up and
 * runs them through the GPU emulation.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "d3d_fixture.h"
#include "fake_gpu.h"
#include "gpu/pgraph.h"

namespace {

constexpr uint32_t kSetRenderState = 0x1B1210, kWriteViewport = 0x1B1C60, kRefreshPassthrough = 0x1B42F0;
constexpr uint32_t kSetLineWidth = 0x1B15D0, kSetTarget32 = 0x1B1640, kWriteControlWord = 0x1B1E40;
constexpr uint32_t kStencilEnableTail = 0x1B2078;
constexpr uint32_t kDirty = 0x1BD430, kRenderState = 0x1BD638;
constexpr uint32_t kSimpleCommands = 0x22FC70, kComplexSetters = 0x1BC194, kFormatBytes = 0x1BC278;
constexpr uint32_t kBiasFactor = 0x247544, kLineFactor = 0x23FC60, kHalf = 0x22F334;
// SetUp writes these into guest memory at the addresses above, and the expected results are
// computed from the same values. A setter that used a built-in number instead would disagree with
// them.
constexpr float kBiasK = -1.6875f, kLineK = 16.0f, kHalfK = 0.53125f, kLineScale = 1.25f;
// 0x12 a 32-bit colour format, 0x11 a 16-bit one, 0x2D a depth format with the float bit.
constexpr uint32_t kFormat32 = 0x12, kFormat16 = 0x11;

// Every complex state's setter, as the image's table holds them (135 and 136 are the
// render-target code's and are not reached here).
const std::pair<uint32_t, uint32_t> kSetters[] = {
    {117, 0x1B11B0}, {118, 0x1B18C0}, {119, 0x1B1430}, {120, 0x1B17A0}, {121, 0x1B17F0}, {122, 0x1B1850},
    {123, 0x1B1530}, {124, 0x1B1F70}, {125, 0x1B2010}, {126, 0x1B20A0}, {127, 0x1B14F0}, {128, 0x1B1480},
    {129, 0x1B1570}, {130, 0x1B16C0}, {131, 0x1B1740}, {132, 0x1B13B0}, {133, 0x1B2280}, {134, 0x1B22E0},
    {137, 0x1B13F0}, {138, 0x1B15D0}, {139, 0x1B1640}, {140, 0x1B2110}, {141, 0x1B2140}, {142, 0x1B21B0},
    {143, 0x1B2220}, {144, 0x1B2240}, {145, 0x1B2260}};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
// State 77, for example, gets 0x1700 + 616 = 0x1968, so a method in the output names the state
// that produced it.
uint32_t SimpleMethod(uint32_t state) { return 0x1700 + 8 * state; }  // distinctive, one per state

// Stands for the viewport and clip-range words as d3d_write_viewport_and_clip gives them.
constexpr std::pair<uint32_t, uint32_t> kViewportWords{0xFFFF0000, 0};

class ComplexStateTest : public D3dFixture {
protected:
    uint32_t buffer = 0, scratch = 0, colour = 0, depth = 0;
    std::vector<uint32_t> refreshes;  // ecx of every pass-through refresh

    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x1000);
        scratch = AllocData(0x200);
        colour = AllocData(16);
        depth = AllocData(16);
        SetPointers(buffer, buffer + 0x800);
        // Starts each test with no dirty bits and with zeros in the words from there up to the
        // device.
        for (uint32_t a = kDirty; a < kDevice; a += 4) WriteWords(a, {0});
        // The table is indexed by the full state number, but only states from 117 up are filled.
        // Lower indexes would run into other data: 4 * 57 past the base is 0x1BC278, the format
        // bytes.
        for (const auto& [state, entry] : kSetters) WriteWords(kComplexSetters + 4 * state, {entry});
        for (uint32_t s = 0; s < 82; ++s) WriteWords(kSimpleCommands + 4 * s, {0x40000 | SimpleMethod(s)});
        WriteFloat(kBiasFactor, kBiasK);
        WriteFloat(kLineFactor, kLineK);
        WriteFloat(kHalf, kHalfK);
        WriteFloat(0x23D0A8, -1.0625f);  // the viewport's own constants
        WriteFloat(0x22F1D4, 1.0078125f);
        WriteFloat(0x22A038, 0.0009765625f);
        WriteFloat(kDevice + 0x5D4, kLineScale);
        // The format table: only the 0x3C bits tell a 32-bit format (0x20) apart.
        WriteGuestU8(kFormatBytes + kFormat32, 0xE3);
        // Masked with 0x3C, 0xE3 leaves 0x20 and 0xDF leaves 0x1C. The bits outside the mask are
        // set on purpose, so comparing the whole byte would fail.
        WriteGuestU8(kFormatBytes + kFormat16, 0xDF);
        WriteGuestU8(colour + 13, kFormat32);
        WriteGuestU8(depth + 13, 0x2D);
        WriteWords(kDevice + 8, {0x40});
        // The colour surface is bound and the depth slot after it is empty; tests that need depth
        // store a surface at 0x21F4 themselves.
        WriteWords(kDevice + 0x21F0, {colour, 0});
        WriteWords(kDevice + 0x4E8, {0});
        WriteWords(kDevice + 0x4F8, {AllocData(8)});  // a fixed-function vertex shader
        WriteWords(kDevice + 0xB50, {8, 4, 640, 480, Bits(0.25f), Bits(0.75f), 0, 0});
        WriteFloat(kDevice + 0x5CC, 1);
        WriteFloat(kDevice + 0x5D0, 1);
        WriteFloat(kDevice + 0x5C4, 65535.0f);
        WriteFloat(kDevice + 0x5C0, 0.375f);
        WriteFloat(kDevice + 0x5B8, 3.5f);
        // Records the call in place of the real routine. The odd return value would show up if a
        // setter went on to use it as its write position.
        Fake(kRefreshPassthrough, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 refreshes.push_back(c->ecx);
                 return 0xDEAD0000u;
             }));
    }
    void Set(uint32_t state, uint32_t value) { CallStdcall(kSetRenderState, {state, value}); }
    uint32_t State(uint32_t state) { return ReadGuestU32(kRenderState + 4 * state); }
    MethodList Written() { return DecodePushBuffer(buffer, ReadGuestU32(kDevice)); }
    // What the viewport writer gives for the device as it is now.
    MethodList ViewportWords() {
        // The writer takes the device in ecx and the place to write in edx, and returns the end.
        // Using scratch leaves the setter's own words in buffer untouched.
        SetInputs({.ecx = kDevice, .edx = scratch});
        const uint32_t end = CallStdcall(kWriteViewport);
        return DecodePushBuffer(scratch, end);
    }
    // Replaces each kViewportWords marker with the real viewport words and keeps the other entries
    // in order. Those words are taken from the device as it stands, so this has to run after the
    // setter under test.
    MethodList Expand(const MethodList& want) {
        MethodList out;
        for (const auto& m : want) {
            if (m != kViewportWords) {
                out.push_back(m);
                continue;
            }
            for (const auto& v : ViewportWords()) out.push_back(v);
        }
        return out;
    }
};

struct Step {
    uint32_t state, value;
    MethodList methods;  // what this one call writes
};
// One starting situation and a run of steps. The steps build on each other: each sees the render
// states that the earlier ones stored.
struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> preset;  // render states before the steps
    bool depth_surface;
    // Stored in the device word at 0x4E8; a nonzero value there keeps state 129 from writing any
    // combiner factors.
    uint32_t pixel_shader;
    std::vector<Step> steps;
};

// Each step goes through the generic setter, so the image's table of setter entries is
// what reaches the setters.
TEST_F(ComplexStateTest, SequencesWriteTheMethodsThatDependOnEachState) {
    // The depth bias is negated and read as unsigned. 0xFFFFFFF0 therefore becomes about
    // -4294967296.0, not 16.0, and a bias of 3 gives -3.0 and -3.0 * -1.6875 = 5.0625.
    const float f3 = -3.0f, f_big = -static_cast<float>(0xFFFFFFF0u);
    // Some values combine several states. Method 0x390 takes state 121 when 122 is set and state
    // 120 otherwise. Method 0x39C is 0x404 when states 127 and 128 are equal and 0x405 when they
    // differ. In 0x1D84, bit 0 needs state 141 set together with either stencil off or state 126
    // at 0x1E00, and bit 1 is set for a nonzero state 142. So with 141 set, 142 at 7 and stencil
    // off the result is 3; turning stencil on with 126 at 0x1E03 leaves 2. State 137 is sent less
    // 0x200, so 0x1FF becomes 0xFFFFFFFF.
    const Case cases[] = {
        {"fill modes follow two-sided lighting", {{120, 0x1B02}, {121, 0x1B01}, {122, 0}}, false, 0,
         {{120, 0x1B00, {{0x38C, 0x1B00}, {0x390, 0x1B00}}},
          {121, 0x1B02, {{0x38C, 0x1B00}, {0x390, 0x1B00}}},
          {122, 1, {{0x38C, 0x1B00}, {0x390, 0x1B02}}},
          {120, 0x1B01, {{0x38C, 0x1B01}, {0x390, 0x1B02}}},
          {121, 0x1B00, {{0x38C, 0x1B01}, {0x390, 0x1B00}}},
          {122, 0, {{0x38C, 0x1B01}, {0x390, 0x1B01}}}}},
        {"cull face follows the front face", {{127, 0x900}, {128, 0}}, false, 0,
         {{128, 0x900, {{0x308, 1}, {0x39C, 0x404}}},
          {128, 0x901, {{0x308, 1}, {0x39C, 0x405}}},
          {128, 0, {{0x308, 0}}},
          {127, 0x901, {{0x3A0, 0x901}, {0x308, 0}}},
          {128, 0x901, {{0x308, 1}, {0x39C, 0x404}}},
          {127, 0x900, {{0x3A0, 0x900}, {0x308, 1}, {0x39C, 0x405}}}}},
        {"z enable without a depth surface", {{124, 0}, {140, 0}}, false, 0,
         {{124, 1, {{0x30C, 0}, {0x1D78, 1}}},
          {124, 2, {{0x30C, 0}, {0x1D78, 0}, {0x290, 0x110001}, kViewportWords}},
          {124, 1, {{0x30C, 0}, {0x1D78, 1}, {0x290, 0x100001}, kViewportWords}},
          {124, 0, {{0x30C, 0}, {0x1D78, 1}}}}},
        {"z enable with a depth surface", {{124, 2}, {140, 1}}, true, 0,
         {{124, 0, {{0x30C, 0}, {0x1D78, 1}, {0x290, 0x10101001}, kViewportWords}},
          {124, 1, {{0x30C, 1}, {0x1D78, 1}}}}},
        {"stencil occlusion", {{125, 1}, {126, 0x1E01}, {141, 1}, {142, 0}}, true, 0,
         {{126, 0x1E00, {{0x1D84, 1}, {0x370, 0x1E00}}},
          {126, 0x1E03, {{0x1D84, 0}, {0x370, 0x1E03}}},
          {142, 7, {{0x1D84, 2}}},
          {125, 0, {{0x1D84, 3}, {0x32C, 0}}},
          {125, 9, {{0x1D84, 2}, {0x32C, 1}}},
          {141, 0, {{0x1D84, 2}}},
          {142, 0, {{0x1D84, 0}}}}},
        {"stencil enable without a depth surface", {{126, 0x1E00}, {141, 1}, {142, 0}}, false, 0,
         {{125, 1, {{0x1D84, 1}, {0x32C, 0}}}}},
        {"combiner factor with and without a pixel shader", {}, false, 0x5000,
         {{129, 0x80402010, {}}}},
        {"combiner factor without a pixel shader", {}, false, 0,
         {{129, 0x80402010, MethodList(16, {0, 0x80402010})}}},
        {"depth bias through states 77-81", {}, false, 0,
         {{130, 3, {{SimpleMethod(77), Bits(f3 * kBiasK)}, {SimpleMethod(78), Bits(f3)}, {SimpleMethod(79), 1},
                    {SimpleMethod(80), 1}, {SimpleMethod(81), 1}}},
          {130, 0xFFFFFFF0, {{SimpleMethod(77), Bits(f_big * kBiasK)}, {SimpleMethod(78), Bits(f_big)},
                             {SimpleMethod(79), 1}, {SimpleMethod(80), 1}, {SimpleMethod(81), 1}}},
          {130, 0, {{SimpleMethod(77), Bits(-0.0f * kBiasK)}, {SimpleMethod(78), Bits(-0.0f)},
                    {SimpleMethod(79), 0}, {SimpleMethod(80), 0}, {SimpleMethod(81), 0}}}}},
        {"single-method states", {}, false, 0,
         {{118, 0x51, {{0x328, 0x51}}},
          {119, 0x11223344, {{0x2A8, 0x11443322}}},
          {123, 0x52, {{0x3A4, 0x52}}},
          {131, 0x1503, {{0x17BC, 1}, {0x17C0, 0x1503}}},
          {131, 0, {{0x17BC, 0}}},
          {132, 0x53, {{0x320, 0x53}, {0x324, 0x53}}},
          {137, 0x203, {{0x1E6C, 3}}},
          {137, 0x1FF, {{0x1E6C, 0xFFFFFFFF}}},
          {117, 0x0A5294A5, {}}}},
        {"multisampling", {{133, 0}, {134, 0xFFFF}}, false, 0,
         {{133, 0x1234, {kViewportWords, {0x1D7C, 0xFFFF0004}}},
          {134, 0xABCD, {kViewportWords, {0x1D7C, 0xABCD0004}}}}},
        {"control flag", {{124, 2}, {140, 0}}, true, 0,
         {{140, 1, {{0x290, 0x10111001}}}, {140, 0, {{0x290, 0x111001}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Presets go straight into the state table, so they write no methods and run no setter.
        for (const auto& [state, value] : c.preset) WriteWords(kRenderState + 4 * state, {value});
        WriteWords(kDevice + 0x21F4, {c.depth_surface ? depth : 0});
        WriteWords(kDevice + 0x4E8, {c.pixel_shader});
        for (const Step& s : c.steps) {
            SCOPED_TRACE(testing::Message() << s.state << " = 0x" << std::hex << s.value);
            // Rewinds the position so that Written returns this step's words and nothing from the
            // step before.
            SetPointers(buffer, buffer + 0x800);
            WriteWords(kDirty, {0});
            Set(s.state, s.value);
            MethodList want = Expand(s.methods);
            // The table lists sixteen factors with method 0 as a placeholder. The real methods run
            // from 0xA60 to 0xA60 + 4 * 15 = 0xA9C. An empty list, as with a pixel shader, has
            // nothing to fill in.
            if (s.state == 129 && !want.empty())
                for (uint32_t i = 0; i < 16; ++i) want[i].first = 0xA60 + 4 * i;
            EXPECT_EQ(Written(), want);
            // The stored state is the caller's value, even where the method carries a converted
            // one.
            EXPECT_EQ(State(s.state), s.value);
        }
    }
}

TEST_F(ComplexStateTest, DirtyBitsAndTheTextureModes) {
    const std::pair<uint32_t, uint32_t> cases[] = {{117, 0x4000}, {118, 0x200}, {122, 0x1000}, {123, 0x200}};
    for (const auto& [state, dirty] : cases) {
        SCOPED_TRACE(state);
        // Two unrelated bits are set beforehand, so a setter that assigned the dirty word instead
        // of adding its bit would be caught.
        WriteWords(kDirty, {0x80000001});
        Set(state, 0x0A5294A5);
        EXPECT_EQ(ReadGuestU32(kDirty), 0x80000001u | dirty);
    }
    // All four states were given the same value, and it must also have reached this device word.
    EXPECT_EQ(ReadGuestU32(kDevice + 0x4F4), 0x0A5294A5u);
}

// Only a change into or out of w-buffering rebuilds the composite and the pass-through program.
TEST_F(ComplexStateTest, ZEnableRefreshesTheTransformOnlyAroundWBuffering) {
    // The pair 2 to 2 refreshes as well: what counts is that the old or the new value is 2, not
    // that they differ.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 2}, {0, 2}};
    for (const auto& [from, to] : cases) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to);
        // The old value is stored directly, because setting it through the setter could itself
        // refresh and set dirty bits.
        WriteWords(kRenderState + 4 * 124, {from});
        WriteWords(kDirty, {0});
        refreshes.clear();
        Set(124, to);
        const bool around = from == 2 || to == 2;
        EXPECT_EQ(refreshes, around ? std::vector<uint32_t>{kDevice} : std::vector<uint32_t>{});
        EXPECT_EQ(ReadGuestU32(kDirty), around ? 0x200u : 0u);  // the composite matrix
    }
}

// Both multisample setters refresh the pass-through program with ecx = the device, before
// the viewport words.
TEST_F(ComplexStateTest, MultisampleSettersRefreshThePassthroughProgramWithTheDevice) {
    for (const uint32_t state : {133u, 134u}) {
        SCOPED_TRACE(state);
        // Each state must cause exactly one refresh of its own, so the record from the previous
        // state is dropped.
        refreshes.clear();
        SetPointers(buffer, buffer + 0x800);
        Set(state, 0x21);
        EXPECT_EQ(refreshes, std::vector<uint32_t>{kDevice});
    }
}

TEST_F(ComplexStateTest, LineWidthIsScaledTruncatedAndCappedAt511) {
    // Sets one width and returns the value of the single method it wrote. The stored state must be
    // the unscaled width. If nothing was written, 0xBAD comes back, so the comparison fails
    // without reading an empty list.
    auto written = [&](float width) {
        SetPointers(buffer, buffer + 0x800);
        CallStdcall(kSetLineWidth, {Bits(width)});
        const MethodList m = Written();
        EXPECT_EQ(m.size(), 1u);
        EXPECT_EQ(State(138), Bits(width));
        return m.empty() ? 0xBADu : m[0].second;
    };
    EXPECT_EQ(written(30.0f), 511u);  // 600.53 scaled
    // 25.5 * 1.25 * 16 + 0.53125 = 510.53, which truncates to 510.
    EXPECT_EQ(written(25.5f), 510u);
    EXPECT_EQ(written(25.56f), 511u);  // 511.73
    // -1 scales to -19.47 and truncates to -19. The cap compares unsigned, so this counts as a
    // huge number and becomes 511, not 0.
    EXPECT_EQ(written(-1.0f), 511u);
    EXPECT_EQ(written(std::numeric_limits<float>::quiet_NaN()), 511u);
    // 0.99999996 in double rounds to the float below 1; rounded after each step it would be 1.
    EXPECT_EQ(written(std::bit_cast<float>(0x3CBFFFFFu)), 0u);
    // The seed is fixed so that a run can be repeated. The range reaches below zero and past about
    // 25.52, where the cap begins to apply.
    std::mt19937 rng(115);
    std::uniform_real_distribution<float> dist(-2.0f, 30.0f);
    for (int i = 0; i < 2000; ++i) {
        const float w = dist(rng);
        // The whole expression is worked out in double and rounded to float once, at the end;
        // rounding in between can change the truncated result.
        const float scaled = static_cast<float>(double{w} * kLineScale * kLineK + kHalfK);
        // Converting a float outside the int range is undefined in C++, so such values are mapped
        // to 0x80000000 by hand. Going through int32_t keeps negative results as large unsigned
        // numbers.
        const uint32_t t = scaled >= 2147483648.0f || scaled < -2147483648.0f ? 0x80000000u
                                                                               : static_cast<uint32_t>(static_cast<int32_t>(scaled));
        ASSERT_EQ(written(w), std::min<uint32_t>(t, 511)) << w;
    }
}

TEST_F(ComplexStateTest, Target32FlagSwitchesOnlyWhenTheRequestChanges) {
    struct Case {
        uint32_t format, flags, flag;
        bool writes;
        uint32_t request;
    };
    // The request is 1 only for a 32-bit colour format with the flag set, and it is compared with
    // bit 0 of the device's flag word. In the fourth case the 16-bit format makes the request 0
    // although the flag is 1; bit 0 is still 1, so the switch is written.
    const Case cases[] = {
        {kFormat32, 0x40, 1, true, 1}, {kFormat32, 0x41, 1, false, 0}, {kFormat32, 0x41, 0, true, 0},
        {kFormat16, 0x41, 1, true, 0}, {kFormat16, 0x40, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << "/" << c.flags << "/" << c.flag);
        SetPointers(buffer, buffer + 0x800);
        WriteGuestU8(colour + 13, c.format);
        WriteWords(kDevice + 8, {c.flags});
        CallStdcall(kSetTarget32, {c.flag});
        EXPECT_EQ(Written(), (c.writes ? MethodList{{0x110, 0}, {0x1D8C, c.request}, {0x100, 8}} : MethodList{}));
        // Only bit 0 flips and 0x40 stays. The render state below is stored even when no methods
        // are written.
        EXPECT_EQ(ReadGuestU32(kDevice + 8), c.writes ? c.flags ^ 1 : c.flags);
        EXPECT_EQ(State(139), c.flag);
    }
}

// The control word's depth-format bit: four codes, and none without a depth surface.
TEST_F(ComplexStateTest, ControlWordMarksTheFloatDepthFormats) {
    // The control word starts from 0x100001. A float depth format adds 0x1000, state 124 at 2 adds
    // 0x10000 and state 140 adds 0x10000000, which is how the sequences above reach 0x10111001.
    // These two presets leave the format bit as the only thing that varies.
    WriteWords(kRenderState + 4 * 124, {1});
    WriteWords(kRenderState + 4 * 140, {0});
    for (uint32_t code = 0x28; code <= 0x33; ++code) {
        SCOPED_TRACE(code);
        WriteGuestU8(depth + 13, code);
        WriteWords(kDevice + 0x21F4, {depth});
        // The words go to buffer + 0x40 while the device's own position stays at buffer, which
        // tells the returned end apart from a stored one.
        SetInputs({.ecx = kDevice, .edx = buffer + 0x40});
        EXPECT_EQ(CallStdcall(kWriteControlWord), buffer + 0x48);
        const bool flt = code == 0x2B || code == 0x2D || code == 0x2F || code == 0x31;
        EXPECT_EQ(DecodePushBuffer(buffer + 0x40, buffer + 0x48), (MethodList{{0x290, flt ? 0x101001u : 0x100001u}}));
        EXPECT_EQ(ReadGuestU32(kDevice), buffer);  // the caller stores the position
    }
}

TEST_F(ComplexStateTest, PgraphFlagsKeepTheOtherRegisterBits) {
    WriteWords(kDevice + 0x2C1C, {0xA5A5A5A9, 0xFFFFFFFF});  // bit 3 set, bit 2 clear
    // Clears states 143, 144 and 145 together, since every step rebuilds both registers from all
    // three.
    WriteWords(kRenderState + 4 * 143, {0, 0, 0});
    struct Step {
        uint32_t state, value, r94, rb80;
    };
    // State 145 drives bit 3 of the first register. In the second, a nonzero state 143 sets
    // 0x00100000 and state 144 sets 0x08000000, while 0x10000000 is cleared by the first step and
    // stays clear. The steps build on each other through the copies kept in the device.
    const Step steps[] = {
        {145, 0, 0xA5A5A5A1, 0xE7EFFFFF},
        {143, 2, 0xA5A5A5A1, 0xE7FFFFFF},
        {144, 1, 0xA5A5A5A1, 0xEFFFFFFF},
        {145, 1, 0xA5A5A5A9, 0xEFFFFFFF},
        {143, 0, 0xA5A5A5A9, 0xEFEFFFFF},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        SetPointers(buffer, buffer + 0x800);
        Set(s.state, s.value);
        EXPECT_EQ(State(s.state), s.value);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x2C1C), s.r94);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x2C20), s.rb80);
        EXPECT_EQ(Written(), (MethodList{{0x110, 0}, {0x1D8C, 0x400094}, {0x1D90, s.r94}, {0x100, 9},
                                         {0x1D8C, 0x400B80}, {0x1D90, s.rb80}, {0x100, 9}}));
        // Seven methods fit in 12 words because 0x1D8C and 0x1D90 share one header: 2 + 3 + 2 + 3
        // + 2 words, or 48 bytes.
        EXPECT_EQ(ReadGuestU32(kDevice), buffer + 48);
    }
}

// The dispatch entry inside the stencil setter: dh gains the byte at [ebx], then the
// stencil-enable method goes after the occlusion word at eax.
TEST_F(ComplexStateTest, StencilEnableTailEntryAddsTheByteToDh) {
    const uint32_t byte = AllocData(4);
    WriteGuestU8(byte, 0xF3);
    WriteWords(buffer, {0x11111111, 0x22222222});
    const uint32_t top = ctx.esp;
    // The registers are loaded by hand after this, because the entry lies in the middle of a
    // setter and takes its inputs in eax, ebx, ecx and edx. Finding esp back at top shows that it
    // removed all that was pushed here.
    PrepareCall({0xC0FFEE});
    ctx.eax = buffer;
    ctx.ecx = 0x77;
    ctx.edx = 0x12342A56;
    ctx.ebx = byte;
    LookupGuestFunction(kStencilEnableTail)(&ctx);
    EXPECT_EQ(ctx.esp, top);
    // The entry skips the two words at eax, then writes the header for method 0x32C and the value
    // from ecx.
    EXPECT_EQ(ReadGuestU32(buffer + 8), 0x4032Cu);
    EXPECT_EQ(ReadGuestU32(buffer + 12), 0x77u);
    EXPECT_EQ(ReadGuestU32(buffer), 0x11111111u);
    EXPECT_EQ(ReadGuestU32(kDevice), buffer + 16);
    EXPECT_EQ(State(125), 0x12341D56u);  // 0x2A + 0xF3 wraps in dh alone
}

}  // namespace

namespace {

// End to end: the words a run of complex states leaves go through the GPU emulation's 3D
// class, and its method shadow holds the state the draw assembly will read.
TEST_F(ComplexStateTest, GpuEmulationReachesTheStateTheSettersDescribe) {
    // With a depth surface bound, the depth and stencil enables can reach the hardware as 1.
    WriteWords(kDevice + 0x21F4, {depth});
    WriteWords(kRenderState + 4 * 127, {0x900});
    const std::pair<uint32_t, uint32_t> sets[] = {
        {122, 1}, {121, 0x1B01}, {120, 0x1B02}, {128, 0x901}, {127, 0x901}, {124, 1}, {119, 0xFF102030},
        {141, 1}, {126, 0x1E00}, {125, 1}, {131, 0x1507}, {132, 1}, {137, 0x204}, {129, 0x7F3F1F0F}, {140, 1}};
    // The position is not rewound here, so the words of all fifteen calls follow one another and
    // are replayed in order.
    for (const auto& [state, value] : sets) Set(state, value);
    for (const auto& [method, value] : Written()) ExecuteKelvinMethod(method, value);
    // These are the last values written to each method. 0x39C, for instance, is first 0x405 and
    // becomes 0x404 once state 127 matches state 128.
    const std::pair<uint32_t, uint32_t> want[] = {
        {0x38C, 0x1B02}, {0x390, 0x1B01}, {0x308, 1}, {0x39C, 0x404}, {0x3A0, 0x901}, {0x30C, 1}, {0x1D78, 1},
        {0x2A8, 0xFF302010}, {0x1D84, 1}, {0x370, 0x1E00}, {0x32C, 1}, {0x17BC, 1}, {0x17C0, 0x1507},
        {0x320, 1}, {0x324, 1}, {0x1E6C, 4}, {0xA60, 0x7F3F1F0F}, {0xA9C, 0x7F3F1F0F}, {0x290, 0x10101001}};
    // The shadow holds one word per method address, so the byte address is divided by 4: 0x38C is
    // entry 0xE3.
    for (const auto& [method, value] : want) EXPECT_EQ(g_kelvin.methods[method / 4], value) << std::hex << method;
}

}  // namespace
