/*
 * Checks how binding surfaces, setting the viewport and clip rectangles, and clearing turn device
 * state into push-buffer words, with the guest's helper routines replaced by logging fakes.
 * TargetTest builds two slot surfaces, a depth surface and a swizzled texture and fills the jump
 * tables that the guest code looks up; the viewport and clear fixtures build on it. The steps
 * share device state: the bound surfaces from +0x21F0, the scales from +0x5CC and the viewport
 * from +0xB50, which binding stores and which later tests also write directly. Bind, SetViewport
 * and Clear restart the buffer first, so Written() then shows one call.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "display_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetRenderTarget = 0x1AF4C0, kFormatWord = 0x1B6EB0, kDepthMaximum = 0x1B6FD0, kPitch = 0x1AF290;
constexpr uint32_t kBackBufferMode = 0x1B1150, kOffscreenMode = 0x1B1180, kGetRenderTarget = 0x1AFCE0,
                   kGetDepth = 0x1AFD00, kGetBackBuffer = 0x1AF9F0;
constexpr uint32_t kSetViewport = 0x1AFD30, kSetClipRects = 0x1B0590, kSetOffset = 0x1B08B0, kClear = 0x1B35F0;
constexpr uint32_t kLineEntries = 0x1BC348, kOffsetBias = 0x1BC260;
// Format codes of the fixture: 0x12 linear 32-bit, 0x06 swizzled 32-bit, 0x11 linear 16-bit
// (5-6-5 clear), 0x10 linear 16-bit (5-5-5 clear), 0x2C a 24-bit depth format, 0x2A 16-bit.
constexpr uint32_t kLinear32 = 0x12, kSwizzled32 = 0x06, kLinear565 = 0x11, kLinear555 = 0x10;
constexpr uint32_t kDepth24 = 0x2C, kDepth16 = 0x2A, kDepthFloat16 = 0x2B, kDepthFloat24 = 0x2D;
// Addresses inside the format-word routine, one per colour case, in the order of the values listed
// in FormatWordPerColourJumpTarget.
constexpr uint32_t kColourTargets[] = {0x1B6EC6, 0x1B6EED, 0x1B6F19, 0x1B6F20, 0x1B6F27,
                                       0x1B6F2E, 0x1B6F35, 0x1B6F3C, 0x1B6F43, 0x1B6F4A};

class TargetTest : public DisplayFixture {
protected:
    uint32_t slot0 = 0, slot1 = 0, depth = 0, texture = 0;
    void SetUp() override {
        DisplayFixture::SetUp();
        // The colour lookup has two steps: a byte per format code at 0x1B6F95 gives the entry, and
        // the entry in this table gives the address to jump to.
        for (uint32_t i = 0; i < 10; ++i) WriteWords(0x1B6F6C + 4 * i, {kColourTargets[i]});
        // Colour codes pick entries out of order: a compiled-in table would differ.
        ColourCase(kLinear32, 1);
        ColourCase(kSwizzled32, 0);
        ColourCase(kLinear565, 7);
        ColourCase(kLinear555, 5);
        // Depth codes are looked up in the same two steps. Entry 1, used by the 24-bit code, puts
        // 0x20 into the format word and entry 0 puts 0x10.
        WriteWords(0x1B6FB4, {0x1B6F65, 0x1B6F51});
        for (uint32_t z = 0x2A; z <= 0x31; ++z) WriteGuestU8(0x1B6F92 + z, z == kDepth24 ? 1 : 0);
        WriteWords(0x1B6F70 + 4 * kDepth24, {0x1B6FEF});
        WriteWords(0x1B6F70 + 4 * kDepth16, {0x1B6FE2});
        WriteGuestU8(kFormatBytes + kLinear32, 0xE0);
        WriteGuestU8(kFormatBytes + kSwizzled32, 0xE1);
        WriteGuestU8(kFormatBytes + kLinear565, 0x50);
        WriteGuestU8(kFormatBytes + kLinear555, 0x52);
        WriteGuestU8(kFormatBytes + kDepth24, 0xA0);
        WriteGuestU8(kFormatBytes + kDepth16, 0x90);
        // The low bits of a line entry are its index, so the word stored at +0x5D8 tells which one
        // was chosen.
        for (uint32_t i = 0; i < 64; ++i) WriteWords(kLineEntries + 4 * i, {0x11E0000 + i});
        WriteFloat(kOffsetBias, 0.3125f);
        // The pitch differs from width x 4, here 1281 x 4 = 5124 against 5184, so a pitch that was
        // computed instead of read would show.
        slot0 = Surface(kLinear32 << 8, SizeWord(1281, 721, 5184), 0x03A10000);
        slot1 = Surface(kLinear32 << 8, SizeWord(1000, 400, 4032), 0x03B20000);
        depth = Surface(kDepth24 << 8, SizeWord(1281, 721, 5120), 0x03C30000);
        // A swizzled surface has size word 0 and keeps its size in the format word: log2 width 7
        // in bits 20-23 and log2 height 6 in bits 24-27 make 128 x 64.
        texture = Surface((kSwizzled32 << 8) | (7 << 20) | (6 << 24), 0, 0x03D40000);
        WriteWords(kDevice + 0x21FC, {slot0, slot1, 0});
        WriteWords(kDevice + 8, {0x40});
        WriteWords(kDevice + 0x30, {0x3D5});
        WriteFloat(kDevice + 0x5DC, 1.5f);
        WriteFloat(kDevice + 0x5E0, 1.25f);
        // The smaller scale of the previous binding. No binding here produces 7.0, so the first
        // one counts as a change.
        WriteFloat(kDevice + 0x5D4, 7.0f);
        State(138, 0x1A5);
        State(139, 0x1);
        Logger(0x1B0B00, "add_use", 1);
        Logger(0x1B0C90, "release_use", 1);
        Logger(0x1B0B40, "add_ref", 1, 0x2A);
        Logger(0x1B1210, "set_state", 2);
        Logger(0x1B42F0, "refresh", 0, 0, true);
        Logger(0x1B1270, "composite", 0);
        Logger(0x1B1640, "target32", 1);
        MakeSpaceLogger();
        // The destination comes in edx and the advanced pointer goes back in eax. Adding 4 to esp
        // drops the return address; there are no stack arguments to remove.
        Fake(0x1B1E40, [this](GuestContext* c) {  // the control word: a marker pair
            WriteWords(c->edx, {0x40290, 0xC0C0});
            c->eax = c->edx + 8;
            c->esp += 4;
        });
        Fake(0x1B1C60, [this](GuestContext* c) {  // the viewport methods: a marker pair
            log.push_back({"viewport_methods", {c->ecx}});
            WriteWords(c->edx, {0x40A20, 0xA2A2});
            c->eax = c->edx + 8;
            c->esp += 4;
        });
    }
    void ColourCase(uint32_t code, uint8_t entry) { WriteGuestU8(0x1B6F95 + code, entry); }
    void Bind(uint32_t colour, uint32_t z) {
        Restart();
        CallStdcall(kSetRenderTarget, {colour, z});
    }
    // The surface methods of one binding, up to the format word.
    MethodList SurfaceMethods(uint32_t pitches, uint32_t colour, uint32_t z) {
        // The same twelve methods go out twice. That makes 24 in all, which is why later tests
        // look for the first word after them at index 24.
        MethodList m;
        for (int pass = 0; pass < 2; ++pass)
            m.insert(m.end(), {{0x100, 0}, {0x20C, pitches}, {0x100, 0}, {0x110, 0}, {0x100, 0}, {0x210, colour},
                               {0x100, 0}, {0x110, 0}, {0x100, 0}, {0x214, z}, {0x100, 0}, {0x110, 0}});
        return m;
    }
};

TEST_F(TargetTest, SlotZeroIsCutAtTheScaledFrontBufferAndHalvedPerMultisampleMode) {
    struct Row {
        uint32_t mode, width, height, aa;
        float xs, ys;
    };
    // Slot 1 is 1000 x 400: 1000 x 1.5 + K passes slot 0's 1281, 400 x 1.25 + K = 500.53 does not.
    const Row rows[] = {{0, 1281, 500, 0, 1.5f, 1.25f},
                        {1, 641, 500, 0x1000, 1.5f * kK, 1.25f},
                        {2, 641, 250, 0x2000, 1.5f * kK, 1.25f * kK},
                        {3, 641, 500, 0x1000, 1.5f * kK, 1.25f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        State(135, r.mode);
        State(136, 2);  // the other surfaces' mode is not read
        Bind(slot0, depth);
        // The pitch word holds the depth pitch in its upper half and the colour pitch in its lower
        // half.
        MethodList expected = SurfaceMethods((5120u << 16) | 5184, 0x03A10000, 0x03C30000);
        // Halving rounds up: 1281 becomes 641, while 500 becomes 250. Modes 1 and 3 halve the
        // width alone and add 0x1000; mode 2 halves both and adds 0x2000.
        expected.insert(expected.end(), {{0x200, r.width << 16}, {0x204, r.height << 16}, {0x290, 0xC0C0},
                                         {0x30C, 0}, {0x32C, 0}, {0x208, 0x128 | r.aa}});
        const MethodList written = Written();
        // This has to stop the test, because the line below takes that many methods from the front
        // of the list.
        ASSERT_GE(written.size(), expected.size());
        EXPECT_EQ(MethodList(written.begin(), written.begin() + expected.size()), expected);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x5CC), Bits(r.xs));
        EXPECT_EQ(ReadGuestU32(kDevice + 0x5D0), Bits(r.ys));
        EXPECT_EQ(Dev(8) & 0x8000, r.mode != 0 ? 0x8000u : 0u);
        EXPECT_EQ(Dev(0x5C4), Bits(16777215.0f)) << "the bound depth format's maximum";
        EXPECT_EQ(Dev(0x21F4), depth);
    }
}

TEST_F(TargetTest, OtherSurfacesUseTheirOwnSizeAndTheOffscreenMode) {
    State(135, 0);
    State(136, 1);
    State(124, 1);
    State(125, 3);
    Bind(texture, 0);
    // 128 pixels of 4 bytes give a pitch of 512. With no depth surface the colour pitch fills the
    // depth half as well.
    MethodList expected = SurfaceMethods((512u << 16) | 512, 0x03D40000, 0);
    // Mode 1 halves the width alone. Swizzled: log2 width 7 to bits 16-19, log2 height 6
    // stays in bits 24-27; no depth surface and a 32-bit format give depth value 2.
    expected.insert(expected.end(), {{0x200, 64u << 16}, {0x204, 64u << 16}, {0x290, 0xC0C0}, {0x30C, 0},
                                     {0x32C, 0}, {0x208, 0x06070228 | 0x1000}});
    const MethodList written = Written();
    EXPECT_EQ(MethodList(written.begin(), written.begin() + expected.size()), expected);
    EXPECT_EQ(Dev(0x21F4), 0u);
    // The full-surface viewport of the texture, 128 x 64.
    EXPECT_EQ(ReadWords(kDevice + 0xB50, 6), (std::vector<uint32_t>{0, 0, 128, 64, 0, 0x3F800000}));
    // With a depth surface bound the enables follow states 124 and 125.
    Bind(texture, depth);
    const MethodList again = Written();
    // Counting from the end of the expected list works because a depth surface changes the values
    // but not the number of methods. State 125 holds 3 and is still sent as 1.
    EXPECT_EQ(again[expected.size() - 3], (std::pair<uint32_t, uint32_t>{0x30C, 1}));
    EXPECT_EQ(again[expected.size() - 2], (std::pair<uint32_t, uint32_t>{0x32C, 1}));
}

TEST_F(TargetTest, ReplacedSurfacesAreStampedAndReleasedAfterTheNewUse) {
    WriteWords(kDevice + 0x21F0, {texture, depth});
    const uint32_t parent = AllocData(24);
    // A surface with a parent passes the counter stamp on to it, so the texture's own word +8
    // stays 0. The depth surface has no parent and is stamped itself.
    WriteWords(texture + 0x14, {parent});
    Bind(0, 0);  // colour 0 keeps the bound texture
    // The call has removed its two arguments, so the first of them now lies 8 bytes below esp.
    EXPECT_EQ(ReadGuestU32(ctx.esp - 8), texture) << "the colour argument's slot takes the bound surface";
    EXPECT_EQ(ReadGuestU32(parent + 8), 0x3D5u);
    EXPECT_EQ(ReadGuestU32(texture + 8), 0u);
    EXPECT_EQ(ReadGuestU32(depth + 8), 0x3D5u);
    // The texture is both the new and the old surface here. Adding its use before releasing the
    // old one keeps its count from dropping in between.
    const std::vector<DisplayCall> uses(log.begin(), log.begin() + 3);
    EXPECT_EQ(uses, (std::vector<DisplayCall>{{"add_use", {texture}}, {"release_use", {texture}},
                                              {"release_use", {depth}}}));
    EXPECT_EQ(Dev(0x21F0), texture);
    EXPECT_EQ(Dev(0x21F4), 0u) << "a depth of 0 unbinds the old one";
}

// One test for room before the surface methods: at the limit they go where the service
// says, one word below it they are written in place.
TEST_F(TargetTest, SurfaceMethodsMakeSpaceOnlyAtTheLimit) {
    const uint32_t moved = buffer + 0x1000;
    Fake(0x1B5230, [&](GuestContext* c) {
        SetPointers(moved, moved + 0x400);
        c->eax = moved;
        c->esp += 4;
    });
    for (const uint32_t gap : {0u, 4u}) {
        SCOPED_TRACE(gap);
        // A gap of one word passes the test although the 24 methods need 192 bytes: the routine
        // compares the pointer with the limit and does not measure the room.
        SetPointers(buffer, buffer + gap);
        CallStdcall(kSetRenderTarget, {texture, 0});
        const uint32_t start = gap == 0 ? moved : buffer;
        EXPECT_EQ(DecodePushBuffer(start, start + 8 * 24), SurfaceMethods((512u << 16) | 512, 0x03D40000, 0));
    }
}

TEST_F(TargetTest, OwedFlipStallIsWrittenWhenSlotZeroIsBound) {
    // Bit 0x100 of device word +8 stands for the owed stall. Binding the texture leaves it set;
    // binding slot 0 writes method 0x130 and clears it.
    WriteWords(kDevice + 8, {0x140});
    Bind(texture, 0);
    EXPECT_EQ(Dev(8) & 0x100, 0x100u);
    Bind(slot0, depth);
    EXPECT_EQ(Dev(8) & 0x100, 0u);
    const MethodList written = Written();
    EXPECT_NE(std::find(written.begin(), written.end(), std::pair<uint32_t, uint32_t>{0x130, 0}), written.end());
}

TEST_F(TargetTest, ANewSmallerScaleReselectsTheLineEntryAndResendsTheLineWidth) {
    Bind(texture, 0);  // m = 1.0: 2m + K = 2.53 selects entry 2
    EXPECT_EQ(Dev(0x5D8), 0x11E0002u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5D4), Bits(1.0f));
    EXPECT_EQ(ReadGuestU32(kDirty) & 0x100, 0x100u);
    EXPECT_NE(std::find(log.begin(), log.end(), DisplayCall{"set_state", {138, 0x1A5}}), log.end());
    // Zeroing the stored entry makes a second selection visible; with the scale unchanged the zero
    // has to stay.
    WriteWords(kDevice + 0x5D8, {0});
    Bind(texture, 0);  // unchanged: nothing resent
    EXPECT_EQ(Dev(0x5D8), 0u);
    EXPECT_EQ(std::find(log.begin(), log.end(), DisplayCall{"set_state", {138, 0x1A5}}), log.end());
    // The tail: pass-through refresh with the device, the viewport, the target flag.
    EXPECT_EQ(log.back(), (DisplayCall{"target32", {1}}));
    EXPECT_NE(std::find(log.begin(), log.end(), DisplayCall{"refresh", {kDevice}}), log.end());
}

// The halved scales xs x K and ys x K are kept unrounded for m and its compare with +0x5D4:
// with a scale whose product needs more than 24 bits, m never equals the stored f32, so
// binding the same target again resends the line width (with 1.5 x K, exact in f32, it does
// not). Mode 1 halves xs only, mode 2 both; m is the smaller.
TEST_F(TargetTest, HalvedScalesAreComparedUnrounded) {
    struct Row {
        uint32_t mode;
        float xs, ys;
        bool m_is_x;
    } rows[] = {{1, 1.2345678f, 1.875f, true}, {1, 1.5f, 1.875f, true}, {2, 1.875f, 1.2345678f, false},
                {2, 1.875f, 1.5f, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.xs << " " << r.ys);
        State(135, r.mode);
        WriteFloat(kDevice + 0x5DC, r.xs);
        WriteFloat(kDevice + 0x5E0, r.ys);
        Bind(slot0, depth);
        // Worked out in double on purpose: a float product would already be rounded, and the
        // comparison at the end could not tell the rows apart.
        const double m = (r.m_is_x ? double{r.xs} : double{r.ys}) * kK;
        EXPECT_EQ(ReadGuestU32(kDevice + (r.m_is_x ? 0x5CC : 0x5D0)), Bits(static_cast<float>(m)));
        EXPECT_EQ(ReadGuestU32(kDevice + 0x5D4), Bits(static_cast<float>(m)));
        // Nothing has changed since the first binding and the log starts afresh, so a resent state
        // can come only from comparing m with its rounded copy.
        Bind(slot0, depth);
        const bool resent = std::find(log.begin(), log.end(), DisplayCall{"set_state", {138, 0x1A5}}) != log.end();
        EXPECT_EQ(resent, static_cast<float>(m) != m);
    }
}

TEST_F(TargetTest, FormatWordPerColourAndDepthFormat) {
    struct Row {
        uint32_t colour_format, depth_code, word;
    };
    // Size fields 9 and 3: the width moves from bits 20-23 down to 16-19 and the height stays in
    // place, giving 0x03090000 above the layout 0x200.
    const uint32_t swz = (kSwizzled32 << 8) | (9 << 20) | (3 << 24);
    // The lowest digit is the colour value and the next the depth value. Without a depth surface
    // the latter follows the size of the colour format, 0x10 for 16 bits and 0x20 for 32. Codes
    // 0x29 and 0x32 lie just outside the looked-up range 0x2A to 0x31 and add nothing, hence
    // 0x108.
    const Row rows[] = {{kLinear32 << 8, 0, 0x128},          {swz, 0, 0x03090228},
                        {kLinear565 << 8, 0, 0x111},         {kLinear555 << 8, 0, 0x113},
                        {kLinear32 << 8, kDepth24, 0x128},   {kLinear565 << 8, kDepth16, 0x111},
                        {kLinear565 << 8, kDepth24, 0x121}, {kLinear32 << 8, 0x32, 0x108},
                        {kLinear32 << 8, 0x31, 0x118},      {kLinear32 << 8, 0x29, 0x108}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        const uint32_t c = Surface(r.colour_format, 0, 0);
        const uint32_t z = r.depth_code != 0 ? Surface(r.depth_code << 8, 0, 0) : 0;
        EXPECT_EQ(CallStdcall(kFormatWord, {c, z}), r.word);
    }
}

// Every colour target of the jump table with its value and layout; a swizzled word
// carries the log2 sizes, a linear one only its layout.
TEST_F(TargetTest, FormatWordPerColourJumpTarget) {
    const std::pair<uint32_t, bool> values[] = {{8, true},  {8, false}, {4, true}, {4, false}, {3, true},
                                                {3, false}, {1, true},  {1, false}, {9, false}, {10, false}};
    const uint32_t format = (kLinear32 << 8) | (9 << 20) | (3 << 24);
    for (uint8_t entry = 0; entry < 10; ++entry) {
        SCOPED_TRACE(static_cast<int>(entry));
        // One linear code is pointed at each entry in turn, so the layout has to come from the
        // jump target and not from the code. Entry 4 gives 3 | 0x03090200 | 0x20 = 0x03090223.
        ColourCase(kLinear32, entry);
        const auto [value, swizzled] = values[entry];
        const uint32_t layout = swizzled ? 0x03090200 : 0x100;
        EXPECT_EQ(CallStdcall(kFormatWord, {Surface(format, 0, 0), 0}), value | layout | 0x20);
    }
}

TEST_F(TargetTest, UnlistedJumpTargetsAreFatal) {
    ColourCase(0x13, 10);
    // Entry 10 lies one past the ten addresses, and its word covers the index bytes of codes 0 to
    // 2, which this test does not use.
    WriteWords(0x1B6F6C + 40, {0x1B6F50});
    const uint32_t c = Surface(0x13 << 8, 0, 0);
    EXPECT_DEATH(CallStdcall(kFormatWord, {c, 0}), "went to unknown target 001B6F50");
    const uint32_t z = Surface(0x30 << 8, 0, 0);
    // One byte past a known target: an address within a known case is not enough, it has to match
    // exactly.
    WriteWords(0x1B6F70 + 4 * 0x30, {0x1B6FE3});
    const uint32_t out = AllocData(4);
    EXPECT_DEATH(CallStdcall(kDepthMaximum, {z, out}), "went to unknown target 001B6FE3");
}

TEST_F(TargetTest, DepthMaximumPerTarget) {
    const std::pair<uint32_t, float> rows[] = {
        {0x1B6FE2, 65535.0f}, {0x1B6FEF, 16777215.0f}, {0x1B6FFC, 511.9375f}, {0x1B7009, 1.0e30f}};
    const uint32_t out = AllocData(4);
    for (const auto& [target, value] : rows) {
        // A single depth code is pointed at the four targets in turn, so the maximum depends on
        // the target alone.
        WriteWords(0x1B6F70 + 4 * 0x2F, {target});
        CallStdcall(kDepthMaximum, {Surface(0x2F << 8, 0, 0), out});
        EXPECT_EQ(ReadGuestU32(out), Bits(value));
    }
}

TEST_F(TargetTest, PitchOfLinearSwizzledAndCompressedSurfaces) {
    WriteGuestU8(kFormatBytes + 12, 0xFF);
    // A linear surface returns the pitch in its size word. Swizzled ones multiply width by pixel
    // size: 128 x 4 = 512 and 32 x 2 = 64. For the compressed codes the factor is 2 for code 12,
    // 16 x 2 = 32, and 4 for codes 14 and 15, 16 x 4 = 64 and 8 x 4 = 32.
    const std::pair<uint32_t, uint32_t> rows[] = {
        {Surface(kLinear32 << 8, SizeWord(100, 10, 448), 0), 448},
        {Surface((kSwizzled32 << 8) | (7 << 20), 0, 0), 512},
        {Surface((kLinear565 << 8) | (5 << 20), 0, 0), 64},
        {Surface((12 << 8) | (4 << 20), 0, 0), 32},
        {Surface((14 << 8) | (4 << 20), 0, 0), 64},
        {Surface((15 << 8) | (3 << 20), 0, 0), 32}};
    for (const auto& [surface, pitch] : rows) EXPECT_EQ(CallStdcall(kPitch, {surface}), pitch);
}

TEST_F(TargetTest, TargetModeSettersRebindOnlyTheirKindOfSurface) {
    WriteWords(kDevice + 0x21F0, {slot0, depth});
    // Slot 0 is bound, so the off-screen mode is stored in its state but there is no surface it
    // applies to.
    CallStdcall(kOffscreenMode, {2});
    EXPECT_EQ(State(136), 2u);
    EXPECT_EQ(ReadGuestU32(kDevice), buffer);  // nothing bound anew
    CallStdcall(kBackBufferMode, {1});
    EXPECT_EQ(State(135), 1u);
    // Index 24 is the first method after the surface methods, the width: 1281 halved and rounded
    // up.
    EXPECT_EQ(Written()[24], (std::pair<uint32_t, uint32_t>{0x200, 641u << 16}));
    Restart();
    CallStdcall(kBackBufferMode, {0});
    EXPECT_EQ(Written()[24], (std::pair<uint32_t, uint32_t>{0x200, 1281u << 16}));
}

TEST_F(TargetTest, GettersReturnTheBoundSurfacesAndSlotsWithAReference) {
    WriteWords(kDevice + 0x21F0, {texture, 0});
    // The third slot gets the depth surface simply so that it can be told from the other two.
    WriteWords(kDevice + 0x2204, {depth});
    const uint32_t out = AllocData(4);
    EXPECT_EQ(CallStdcall(kGetRenderTarget, {out}), 0u);
    EXPECT_EQ(ReadGuestU32(out), texture);
    EXPECT_EQ(CallStdcall(kGetDepth, {out}), 0x88760866u);
    EXPECT_EQ(ReadGuestU32(out), 0u);
    // Index -1 reads slot 1 and 0 reads slot 0, while 1 and 5 both read the third slot at +0x2204;
    // a large index is not refused.
    const std::pair<uint32_t, uint32_t> slots[] = {{0xFFFFFFFF, slot1}, {0, slot0}, {1, depth}, {5, depth}};
    for (const auto& [index, surface] : slots) {
        // 0x2A is what the faked add_ref returns, so the getter hands that result straight on.
        EXPECT_EQ(CallStdcall(kGetBackBuffer, {index, 7, out}), 0x2Au);
        EXPECT_EQ(ReadGuestU32(out), surface);
    }
    // Six calls leave five references, because the depth getter found nothing bound and added
    // none.
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"add_ref", {texture}}, {"add_ref", {slot1}}, {"add_ref", {slot0}},
                                             {"add_ref", {depth}}, {"add_ref", {depth}}}));
    // A bound depth surface: 0 and a reference; nothing bound as colour: no reference.
    WriteWords(kDevice + 0x21F0, {0, depth});
    log.clear();
    EXPECT_EQ(CallStdcall(kGetDepth, {out}), 0u);
    EXPECT_EQ(ReadGuestU32(out), depth);
    EXPECT_EQ(CallStdcall(kGetRenderTarget, {out}), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0u);
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"add_ref", {depth}}}));
}

// ---- viewport ----

class ViewportCutTest : public TargetTest {
protected:
    // The words are x, y, width, height and the two depth bounds as float bits.
    uint32_t SetViewport(std::initializer_list<uint32_t> words) {
        const uint32_t v = AllocData(24);
        WriteWords(v, words);
        Restart();
        return CallStdcall(kSetViewport, {v});
    }
};

TEST_F(ViewportCutTest, ViewportIsCutAtTheReferenceSurface) {
    WriteWords(kDevice + 0x21F0, {texture});  // 128 x 64
    struct Row {
        uint32_t x, y, w, h, stored_w, stored_h;
    };
    // The far ends are compared with 128 and 64: x 100 leaves 28 of a width of 50. A bottom of 61
    // + 3 = 64 just fits, while 62 + 3 = 65 is cut to a height of 2.
    const Row rows[] = {{0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 128, 64}, {100, 10, 50, 20, 28, 20}, {5, 60, 100, 3, 100, 3},
                        {5, 61, 100, 3, 100, 3},                 {5, 62, 100, 3, 100, 2},
                        // The ends compare unsigned: a sum with the top bit set is cut too.
                        {0, 2, 0x80000000, 0xFFFFFFF0, 128, 62}};
    for (const Row& r : rows) {
        SetViewport({r.x, r.y, r.w, r.h, Bits(0.125f), Bits(0.875f)});
        EXPECT_EQ(ReadWords(kDevice + 0xB50, 6),
                  (std::vector<uint32_t>{r.x, r.y, r.stored_w, r.stored_h, Bits(0.125f), Bits(0.875f)}));
    }
    // Slot 0 bound: cut at slot 1's 1000 x 400.
    WriteWords(kDevice + 0x21F0, {slot0});
    // A bit set beforehand has to survive next to the viewport's own 0x100, giving 0x108.
    WriteWords(kDirty, {0x8});
    SetViewport({0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0});
    EXPECT_EQ(ReadWords(kDevice + 0xB58, 2), (std::vector<uint32_t>{1000, 400}));
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"composite", {}}, {"viewport_methods", {kDevice}}}));
    EXPECT_EQ(ReadGuestU32(kDirty), 0x108u);
}

TEST_F(ViewportCutTest, ClipRectanglesAreScaledWithInclusiveUpperEdges) {
    WriteWords(kDevice + 0x21F0, {texture});
    WriteFloat(kDevice + 0x5CC, 1.75f);
    WriteFloat(kDevice + 0x5D0, 0.625f);
    SetViewport({3, 7, 40, 30, 0, 0});
    // Multiplies and adds in double, rounds to float, then truncates toward zero. With K at about
    // 0.53, the edges 3 and 43 at scale 1.75 become 5 and 75, and 7 and 37 at 0.625 become 4 and
    // 23. The upper edges are written one lower, as 74 and 22.
    auto t = [](int32_t v, float s) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(v * static_cast<double>(s) + kK))); };
    const uint32_t h = t(3, 1.75f) | ((t(43, 1.75f) - 1) << 16), v = t(7, 0.625f) | ((t(37, 0.625f) - 1) << 16);
    EXPECT_EQ(Written(), (MethodList{{0x2B4, 0}, {0x2C0, h}, {0x2E0, v}, {0xA20, 0xA2A2}}));
    // The device keeps the rectangle unscaled and as edges, 3 + 40 = 43 and 7 + 30 = 37, so a
    // later change of scale can start from exact values.
    EXPECT_EQ(ReadWords(kDevice + 0x235C, 4), (std::vector<uint32_t>{3, 7, 43, 37}));
    EXPECT_EQ(ReadWords(kDevice + 0x23DC, 2), (std::vector<uint32_t>{1, 0}));
    // Count 0 called directly: the caller's mode and rectangles give way to mode 0 and the viewport.
    const uint32_t ignored = AllocData(16);
    WriteWords(ignored, {0x51, 0x52, 0x53, 0x54});
    // A stale mode, which the call with count 0 has to replace with 0.
    WriteWords(kDevice + 0x23E0, {0x7E});
    Restart();
    CallStdcall(kSetClipRects, {0, 5, ignored});
    EXPECT_EQ(Written(), (MethodList{{0x2B4, 0}, {0x2C0, h}, {0x2E0, v}}));
    EXPECT_EQ(ReadWords(kDevice + 0x235C, 4), (std::vector<uint32_t>{3, 7, 43, 37}));
    EXPECT_EQ(ReadWords(kDevice + 0x23DC, 2), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(ReadWords(ignored, 4), (std::vector<uint32_t>{0x51, 0x52, 0x53, 0x54}));
    // Given rectangles, signed, on random scales: the formula evaluated here.
    std::mt19937 rng(70);
    const uint32_t rects = AllocData(48);
    for (int n = 0; n < 300; ++n) {
        const float xs = std::uniform_real_distribution<float>(0.25f, 4.0f)(rng);
        const float ys = std::uniform_real_distribution<float>(0.25f, 4.0f)(rng);
        WriteFloat(kDevice + 0x5CC, xs);
        WriteFloat(kDevice + 0x5D0, ys);
        std::vector<int32_t> e(12);
        // Edges may be negative and are not sorted. The packing does not mask the lower edge: -50
        // at scale 1.0 becomes -49 or 0xFFFFFFCF, whose upper ones cover the other edge's half,
        // and the expected word is built the same way.
        for (auto& x : e) x = std::uniform_int_distribution<int32_t>(-50, 2000)(rng);
        for (uint32_t i = 0; i < 12; ++i) WriteWords(rects + 4 * i, {static_cast<uint32_t>(e[i])});
        Restart();
        CallStdcall(kSetClipRects, {3, 5, rects});
        MethodList expected{{0x2B4, 5}};
        for (uint32_t i = 0; i < 3; ++i) {
            expected.push_back({0x2C0 + 4 * i, t(e[4 * i], xs) | ((t(e[4 * i + 2], xs) - 1) << 16)});
            expected.push_back({0x2E0 + 4 * i, t(e[4 * i + 1], ys) | ((t(e[4 * i + 3], ys) - 1) << 16)});
        }
        ASSERT_EQ(Written(), expected);
        ASSERT_EQ(ReadGuestU32(kDevice + 0x23E0), 5u);
    }
    EXPECT_EQ(ReadGuestU32(kDevice + 0x23DC), 3u);
    // Word 8 is the left edge of the third rectangle, kept unscaled like the one from the
    // viewport.
    EXPECT_EQ(ReadGuestU32(kDevice + 0x235C + 32), ReadGuestU32(rects + 32));
}

TEST_F(ViewportCutTest, ScreenSpaceOffsetAddsTheImageBias) {
    Restart();
    // An offset of 0 leaves the bias alone, and -2.5 + 0.3125 gives -2.1875.
    CallStdcall(kSetOffset, {Bits(0), Bits(-2.5f)});
    EXPECT_EQ(ReadGuestU32(kDevice + 0xB68), Bits(0.3125f));
    EXPECT_EQ(ReadGuestU32(kDevice + 0xB6C), Bits(-2.5f + 0.3125f));
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"refresh", {kDevice}}, {"viewport_methods", {kDevice}}}));
    EXPECT_EQ(Written(), (MethodList{{0xA20, 0xA2A2}}));
}

// Each writer tests the write pointer against the limit once and, at the limit, writes
// where the service says; one word below the limit it writes in place.
TEST_F(ViewportCutTest, WritersMakeSpaceOnlyAtTheLimit) {
    WriteWords(kDevice + 0x21F0, {texture});
    WriteFloat(kDevice + 0x5CC, 1.0f);
    WriteFloat(kDevice + 0x5D0, 1.0f);
    const uint32_t moved = buffer + 0x1000, here = buffer + 0x100;
    int services = 0;
    Fake(0x1B5230, [&](GuestContext* c) {
        ++services;
        SetPointers(moved, moved + 0x400);
        c->eax = moved;
        c->esp += 4;
    });
    const uint32_t v = AllocData(24), rect = AllocData(16);
    WriteWords(v, {2, 1, 16, 8, 0, 0});
    WriteWords(rect, {3, 4, 10, 12});
    // At scale 1.0 adding K does not reach the next whole number, so the edges stay as given and
    // only the upper ones drop by one, 10 to 9 and 12 to 11.
    const uint32_t h = 3 | (9u << 16), vert = 4 | (11u << 16);
    const MethodList clip{{0x2B4, 5}, {0x2C0, h}, {0x2E0, vert}}, marker{{0xA20, 0xA2A2}};
    // The viewport at 2, 1 of size 16 x 8 ends at 18 and 9, written as 17 and 8.
    const MethodList viewport_clip{{0x2B4, 0}, {0x2C0, 2 | (17u << 16)}, {0x2E0, 1 | (8u << 16)}};
    // The table below refers to these functions by reference; declared ahead of it, they outlive
    // it.
    const std::function<void()> set_clip = [&] { CallStdcall(kSetClipRects, {1, 5, rect}); };
    const std::function<void()> set_offset = [&] { CallStdcall(kSetOffset, {0, 0}); };
    const std::function<void()> set_viewport = [&] { CallStdcall(kSetViewport, {v}); };
    struct Case {
        const char* name;
        const std::function<void()>& call;
        uint32_t gap;                     // bytes from the write pointer to the limit
        MethodList in_place, after_service;
    };
    // Three clip methods take 24 bytes. A gap of 24 therefore leaves the pointer at the limit for
    // the viewport methods, while 28 leaves them one word, which is enough to pass the test.
    const Case cases[] = {
        {"clip rectangles at the limit", set_clip, 0, {}, clip},
        {"clip rectangles below it", set_clip, 4, clip, {}},
        {"screen-space offset at the limit", set_offset, 0, {}, marker},
        {"screen-space offset below it", set_offset, 4, marker, {}},
        // The viewport's clip rectangle fills the room; its methods test again and move.
        {"viewport methods at the limit", set_viewport, 24, viewport_clip, marker},
        {"viewport methods below it", set_viewport, 28, {viewport_clip[0], viewport_clip[1], viewport_clip[2], marker[0]}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = 0;
        SetPointers(here, here + c.gap);
        c.call();
        EXPECT_EQ(services, c.after_service.empty() ? 0 : 1);
        const uint32_t end = ReadGuestU32(kDevice);
        if (c.after_service.empty()) {
            EXPECT_EQ(DecodePushBuffer(here, end), c.in_place);
        } else {
            // The service has moved the write pointer away, so the end of the part written in
            // place is counted from the expected methods, 8 bytes each.
            EXPECT_EQ(DecodePushBuffer(here, here + 8 * c.in_place.size()), c.in_place);
            EXPECT_EQ(DecodePushBuffer(moved, end), c.after_service);
        }
    }
}

// ---- clear ----

class ClearTest : public TargetTest {
protected:
    // The factors 0.75 and 1.25 set the scales apart from the plain maxima 65535 and 16777215, so
    // the results show that the scales are read from guest memory.
    static constexpr float kScale16 = 65535.0f * 0.75f, kScale24 = 16777215.0f * 1.25f, kZero = 0.0625f;
    static constexpr double kBias16 = 0x1p-120 * 3, kBias24 = 0x1p-100 * 5;
    void SetUp() override {
        TargetTest::SetUp();
        ColourJumps();
        // A depth code indexes a table of addresses directly; colour codes go through index bytes
        // first.
        WriteWords(0x1B390C + 4 * kDepth16, {0x1B36ED});
        WriteWords(0x1B390C + 4 * kDepth24, {0x1B371F});
        WriteWords(0x1B390C + 4 * kDepthFloat16, {0x1B3751});
        WriteWords(0x1B390C + 4 * kDepthFloat24, {0x1B3787});
        WriteFloat(0x2311C0, kScale16);
        WriteFloat(0x2636A8, kScale24);
        WriteFloat(0x22A038, kZero);
        WriteDouble(0x2636A0, kBias16);
        WriteDouble(0x263698, kBias24);
        WriteWords(kDevice + 0x21F0, {texture, depth});
        // The viewport's edges are 10, 20, 110 and 60, and with both scales at 1.0 they appear
        // unchanged in a clear of the whole viewport.
        WriteWords(kDevice + 0xB50, {10, 20, 100, 40});
        WriteFloat(kDevice + 0x5CC, 1.0f);
        WriteFloat(kDevice + 0x5D0, 1.0f);
    }
    void ColourJumps() {
        // Entry 0 leaves the colour alone, entry 1 packs it as 5-6-5 and entry 2 as 5-5-5. The
        // index bytes for codes 3 to 28 begin right behind the three addresses, at 0x1B3998.
        WriteWords(0x1B398C, {0x1B36C5, 0x1B367E, 0x1B369B});
        for (uint32_t c = 3; c <= 28; ++c) WriteGuestU8(0x1B3995 + c, 0);
        WriteGuestU8(0x1B3995 + kLinear565, 1);
        WriteGuestU8(0x1B3995 + kLinear555, 2);
    }
    MethodList Clear(uint32_t count, uint32_t rects, uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
        Restart();
        // The depth travels as the bit pattern of a float, since the arguments are plain words.
        CallStdcall(kClear, {count, rects, flags, colour, Bits(z), stencil});
        return Written();
    }
    uint32_t Rects(std::initializer_list<uint32_t> words) {
        const uint32_t r = AllocData(4 * static_cast<uint32_t>(words.size()));
        WriteWords(r, words);
        return r;
    }
    static MethodList Rect(uint32_t l, uint32_t t, uint32_t r, uint32_t b, uint32_t zs, uint32_t colour, uint32_t flags) {
        // Right and bottom are inclusive in the words, hence the - 1. The order matters to the
        // tests that pick out a single word: index 2 is depth and stencil, index 3 the colour.
        return {{0x1D98, ((r - 1) << 16) | l}, {0x1D9C, ((b - 1) << 16) | t}, {0x1D8C, zs}, {0x1D90, colour}, {0x1D94, flags}};
    }
};

TEST_F(ClearTest, RectanglesAreCutToTheViewport) {
    const uint32_t texture_linear = Surface(kLinear32 << 8, SizeWord(256, 256, 1024), 0);
    WriteWords(kDevice + 0x21F0, {texture_linear});
    EXPECT_EQ(Clear(0, 0, 0xF0, 0x123, 0, 0), Rect(10, 20, 110, 60, 0, 0x123, 0xF0));
    // The first rectangle is larger than the viewport and is cut to it, the second lies beyond the
    // right edge, the third has left equal to right, and the last lies inside. The middle two
    // write nothing.
    const uint32_t r = Rects({0, 0, 500, 500, 200, 0, 300, 10, 50, 30, 50, 35, 12, 21, 13, 22});
    MethodList expected = Rect(10, 20, 110, 60, 0, 0x123, 0xF0);
    const MethodList small = Rect(12, 21, 13, 22, 0, 0x123, 0xF0);
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(Clear(4, r, 0xF0, 0x123, 0, 0), expected);
    // Scaled edges: the viewport times the scales, rounded with K.
    WriteFloat(kDevice + 0x5CC, 2.0f);
    WriteFloat(kDevice + 0x5D0, 0.5f);
    // 10 and 110 double to 20 and 220, 20 and 60 halve to 10 and 30; K is too small to carry these
    // whole numbers further.
    EXPECT_EQ(Clear(0, 0, 0x30, 7, 0, 0), Rect(20, 10, 220, 30, 0, 7, 0x30));
}

// Count 0 writes the whole viewport into its local rectangle, whatever the stack held.
TEST_F(ClearTest, CountZeroOverwritesTheLocalRectangle) {
    WriteWords(kDevice + 0x21F0, {slot0});
    // 50 is a possible edge inside the viewport, so a leftover stack word used as an edge would
    // change the result.
    for (uint32_t a = ctx.esp - 0x100; a < ctx.esp; a += 4) WriteWords(a, {50});
    EXPECT_EQ(Clear(0, 0, 0xF0, 5, 0, 0), Rect(10, 20, 110, 60, 0, 5, 0xF0));
}

TEST_F(ClearTest, ColourIsPackedForSixteenBitTargets) {
    const uint32_t colour = 0xFF123456;
    WriteWords(kDevice + 0x21F0, {Surface(kLinear565 << 8, SizeWord(256, 256, 512), 0)});
    // 0x1000 | 0x1A0 | 0xA = 0x11AA; the top byte 0xFF is dropped.
    const uint32_t c565 = ((0x12 >> 3) << 11) | ((0x34 >> 2) << 5) | (0x56 >> 3);
    EXPECT_EQ(Clear(0, 0, 0x10, colour, 0, 0)[3].second, c565);
    WriteWords(kDevice + 0x21F0, {Surface(kLinear555 << 8, SizeWord(256, 256, 512), 0)});
    // Green loses one more bit and red moves down by one: 0x800 | 0xC0 | 0xA = 0x8CA.
    const uint32_t c555 = ((0x12 >> 3) << 10) | ((0x34 >> 3) << 5) | (0x56 >> 3);
    EXPECT_EQ(Clear(0, 0, 0x10, colour, 0, 0)[3].second, c555);
    // Depth and stencil alone, or with the bits between them and the colour channels,
    // leave the colour as given.
    EXPECT_EQ(Clear(0, 0, 3, colour, 0, 0)[3].second, colour);
    EXPECT_EQ(Clear(0, 0, 0x0F, colour, 0, 0)[3].second, colour);
}

TEST_F(ClearTest, DepthWordsPerDepthFormat) {
    const uint32_t linear = Surface(kLinear32 << 8, SizeWord(256, 256, 1024), 0);
    WriteWords(kDevice + 0x21F0, {linear});
    auto zs = [&](uint32_t code, float z, uint32_t stencil) {
        WriteWords(kDevice + 0x21F4, {Surface(code << 8, SizeWord(256, 256, 1024), 0)});
        return Clear(0, 0, 3, 0, z, stencil)[2].second;
    };
    // The upper 32 bits of the product as a double. The two floating depth formats are cut from
    // its exponent and leading mantissa bits.
    auto upper = [](float z, double bias) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(z * bias) >> 32); };
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        const float z = std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
        // Random depths go up to 1.2. For 24 bits 1.2 x 1.25 passes the maximum and meets the
        // clamp, but for 16 bits 1.2 x 0.75 = 0.9 stays below it, so that upper clamp is tested in
        // IntegerDepthClampsAreSigned.
        const int32_t v16 = static_cast<int32_t>(z * kScale16), v24 = static_cast<int32_t>(z * kScale24);
        EXPECT_EQ(zs(kDepth16, z, 0), v16 < 0 ? 0u : std::min<uint32_t>(v16, 0xFFFF));
        EXPECT_EQ(zs(kDepth24, z, 0x5A), (v24 < 0 ? 0u : std::min<uint32_t>(v24, 0xFFFFFF) << 8) | 0x5A);
        EXPECT_EQ(zs(kDepthFloat16, z, 0), ((upper(z, kBias16) >> 8) & 0xFFFF) ^ 0x8000);
        EXPECT_EQ(zs(kDepthFloat24, z, 0), ((upper(z, kBias24) & 0xFFFFFFF0u) << 4) + 0x80000000u);
    }
    EXPECT_EQ(zs(kDepth24, 1.0f, 0), 0xFFFFFF00u);  // clamped
    // A depth equal to the constant at 0x22A038 gives 0 outright; the bias formula would give
    // 0xC800 here.
    EXPECT_EQ(zs(kDepthFloat16, kZero, 0), 0u);
    EXPECT_EQ(zs(kDepthFloat24, kZero, 0), 0u);
    // The stencil is ORed in unmasked.
    EXPECT_EQ(zs(kDepth16, 0, 0x12340000), 0x12340000u);
}

TEST_F(ClearTest, SwizzledTargetsAreClearedThroughTheLinearLayout) {
    WriteWords(kDevice + 0x21F4, {0});
    const uint32_t saved = 0x06070228;  // the texture's word without depth surface
    // With no depth surface flags 3 leave nothing to clear, yet a swizzled target still gets the
    // switch to the linear layout 0x100 and the saved word after it.
    EXPECT_EQ(Clear(0, 0, 3, 0, 0, 0), (MethodList{{0x208, 0x06070128}, {0x208, saved}}));
    MethodList expected{{0x208, 0x06070128}};
    const MethodList rect = Rect(10, 20, 110, 60, 0, 9, 0xF0);
    expected.insert(expected.end(), rect.begin(), rect.end());
    // The saved word has to follow the last rectangle, or the target would stay in the linear
    // layout.
    expected.push_back({0x208, saved});
    EXPECT_EQ(Clear(0, 0, 0xF3, 9, 1.0f, 0), expected);
}

// Edges outside the viewport on the negative side and empty heights: the cut compares
// signed, and a rectangle with top equal to bottom writes nothing.
TEST_F(ClearTest, NegativeEdgesAreCutSignedAndEmptyHeightsSkipped) {
    WriteWords(kDevice + 0x21F0, {slot0});
    const uint32_t r = Rects({0xFFFFFFCE, 0xFFFFFFF9, 30, 25,   // left -50, top -7
                              12, 30, 40, 30,                   // top equal to bottom
                              40, 0x80000000, 0x7FFFFFFF, 22});
    // Right 30 and bottom 25 are inside the viewport and stay. In the third rectangle 0x80000000
    // is a large negative top and becomes 20, and the right edge 0x7FFFFFFF becomes 110.
    MethodList expected = Rect(10, 20, 30, 25, 0, 5, 0xF0);
    const MethodList last = Rect(40, 20, 110, 22, 0, 5, 0xF0);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(Clear(3, r, 0xF0, 5, 0, 0), expected);
}

// Each edge is edge x scale + K, rounded to float, then truncated: on random rectangles and
// fractional scales, and on a sum just below 17 that the f32 rounding carries to 17.
TEST_F(ClearTest, EdgesAreScaledRoundedToFloatAndTruncated) {
    WriteWords(kDevice + 0x21F0, {slot0});
    // This viewport covers the whole range of coordinates, so no edge is cut and the scaling shows
    // alone.
    WriteWords(kDevice + 0xB50, {0, 0, 3000, 3000});
    auto edge = [](int32_t v, float scale) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(double(v) * scale + kK)));
    };
    std::mt19937 rng(129);
    std::uniform_real_distribution<float> scales(0.3f, 3.7f);
    std::uniform_int_distribution<int32_t> coords(0, 2999);
    for (int n = 0; n < 300; ++n) {
        const float xs = scales(rng);
        const float ys = scales(rng);
        int32_t x[2] = {coords(rng), coords(rng)}, y[2] = {coords(rng), coords(rng)};
        // Equal edges would write nothing, so such rounds are dropped; sorting then puts left
        // below right and top below bottom.
        if (x[0] == x[1] || y[0] == y[1]) continue;
        std::sort(x, x + 2);
        std::sort(y, y + 2);
        WriteFloat(kDevice + 0x5CC, xs);
        WriteFloat(kDevice + 0x5D0, ys);
        const uint32_t r = Rects({uint32_t(x[0]), uint32_t(y[0]), uint32_t(x[1]), uint32_t(y[1])});
        ASSERT_EQ(Clear(1, r, 0xF0, 5, 0, 0),
                  Rect(edge(x[0], xs), edge(y[0], ys), edge(x[1], xs), edge(y[1], ys), 0, 5, 0xF0))
            << xs << " " << ys;
    }
    // 1 x xs + K is 16.99999994 in double and 17 as a float.
    const float xs = 16.46875f;
    WriteFloat(kDevice + 0x5CC, xs);
    WriteFloat(kDevice + 0x5D0, 1.0f);
    // Lowers the guest's K by its last bit, which puts the sum just short of 17. Truncating the
    // double directly would give 16. The next test in this body would see the altered value, so K
    // is put back afterwards.
    WriteFloat(kHalf, std::bit_cast<float>(std::bit_cast<uint32_t>(kK) - 1));
    // The right edge is 2 x 16.46875 + K, about 33.47, so 33, written as 32.
    EXPECT_EQ(Clear(1, Rects({1, 5, 2, 6}), 0xF0, 5, 0, 0)[0].second, ((33u - 1) << 16) | 17u);
    WriteFloat(kHalf, kK);
}

// Codes 3-28 pack the colour as the image's byte says; 2 and 29 leave it even with a
// packing byte.
TEST_F(ClearTest, ColourPackingOnlyForCodesThreeToTwentyEight) {
    const uint32_t colour = 0xFF123456, c565 = ((0x12 >> 3) << 11) | ((0x34 >> 2) << 5) | (0x56 >> 3);
    const std::pair<uint32_t, uint32_t> rows[] = {{2, colour}, {3, c565}, {28, c565}, {29, colour}};
    for (const auto& [code, want] : rows) {
        SCOPED_TRACE(code);
        // The byte for code 2 is also the top byte of the third jump address, which this write
        // spoils. It does no harm here, because the packing rows go through entry 1.
        WriteGuestU8(0x1B3995 + code, 1);
        WriteGuestU8(kFormatBytes + code, 0x50);
        WriteWords(kDevice + 0x21F0, {Surface(code << 8, 0, 0)});
        // Flag 0x80 alone is enough to have the colour packed.
        EXPECT_EQ(Clear(0, 0, 0x80, colour, 0, 0)[3].second, want);
    }
}

// Integer depths clamp signed: above the range is the maximum, a conversion out of the
// signed range (0x80000000) is negative and so 0.
TEST_F(ClearTest, IntegerDepthClampsAreSigned) {
    WriteWords(kDevice + 0x21F0, {slot0});
    struct Row {
        uint32_t code;
        float z;
        uint32_t zs;
    };
    // The depths whose scaled values truncate to the maximum and to one above it.
    auto at = [](float scale, double v) { return static_cast<float>((v + 0.25) / scale); };
    const float z16_max = at(kScale16, 0xFFFF), z16_above = at(kScale16, 0x10000);
    const float z24_max = at(kScale24, 0xFFFFFF), z24_above = at(kScale24, 0x1000000);
    ASSERT_EQ(static_cast<int32_t>(z16_max * kScale16), 0xFFFF);
    ASSERT_EQ(static_cast<int32_t>(z16_above * kScale16), 0x10000);
    ASSERT_EQ(static_cast<int32_t>(z24_max * kScale24), 0xFFFFFF);
    ASSERT_EQ(static_cast<int32_t>(z24_above * kScale24), 0x1000000);
    const Row rows[] = {{kDepth16, z16_max, 0xFFFF},       {kDepth16, z16_above, 0xFFFF},
                        {kDepth16, 1e10f, 0},              {kDepth16, -1e10f, 0},
                        {kDepth24, z24_max, 0xFFFFFF00},   {kDepth24, z24_above, 0xFFFFFF00},
                        {kDepth24, 1e10f, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.code << " " << r.z);
        WriteWords(kDevice + 0x21F4, {Surface(r.code << 8, 0, 0)});
        EXPECT_EQ(Clear(0, 0, 1, 0, r.z, 0)[2].second, r.zs);
    }
}

// Without a depth surface the depth and stencil bits leave the flags, in the argument
// slot too, and the clear-surface word carries the rest.
TEST_F(ClearTest, NoDepthSurfaceDropsDepthAndStencilFromTheFlags) {
    WriteWords(kDevice + 0x21F0, {slot0, 0});
    // The stencil 0x77 still reaches the depth word, but the depth 1.0 does not, since there is no
    // depth format to convert it for.
    EXPECT_EQ(Clear(0, 0, 0xF3, 5, 1.0f, 0x77), Rect(10, 20, 110, 60, 0x77, 5, 0xF0));
    // Six arguments of 4 bytes have been removed and the flags were the third, so they lie at esp
    // - 24 + 8.
    EXPECT_EQ(ReadGuestU32(ctx.esp - 16), 0xF0u);  // the flags slot as the clear left it
    EXPECT_EQ(Clear(0, 0, 0x13, 5, 1.0f, 0), Rect(10, 20, 110, 60, 0, 5, 0x10));
    EXPECT_EQ(ReadGuestU32(ctx.esp - 16), 0x10u);
}

// At the limit every append makes space first and writes where the service left the
// write pointer: the linear format, each rectangle and the restore.
TEST_F(ClearTest, EveryAppendAtTheLimitMakesSpaceFirst) {
    std::vector<uint32_t> returns;
    uint32_t region = buffer;
    Fake(0x1B5230, [&](GuestContext* c) {
        // On entry the top of the stack is the return address, which tells the appends apart; the
        // two rectangles share one place in a loop and so show the same address.
        returns.push_back(ReadGuestU32(c->esp));
        region += 0x100;
        // The limit is set to the new pointer again, so the next append finds no room either.
        SetPointers(region, region);
        c->eax = region;
        c->esp += 4;
    });
    WriteWords(kDevice + 0x21F4, {depth});
    const uint32_t r = Rects({10, 20, 30, 30, 40, 30, 50, 40});
    Restart();
    SetPointers(buffer, buffer);
    CallStdcall(kClear, {2, r, 0xF1, 9, Bits(1.0f), 0});
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x1B3645, 0x1B38C4, 0x1B38C4, 0x1B3960}));
    EXPECT_EQ(DecodePushBuffer(buffer + 0x100, buffer + 0x108), (MethodList{{0x208, 0x06070128}}));
    // A rectangle takes seven words, a header with two values and a header with three, so 0x1C
    // bytes.
    EXPECT_EQ(DecodePushBuffer(buffer + 0x200, buffer + 0x21C), Rect(10, 20, 30, 30, 0xFFFFFF00, 9, 0xF1));
    EXPECT_EQ(DecodePushBuffer(buffer + 0x300, buffer + 0x31C), Rect(40, 30, 50, 40, 0xFFFFFF00, 9, 0xF1));
    EXPECT_EQ(DecodePushBuffer(buffer + 0x400, buffer + 0x408), (MethodList{{0x208, 0x06070228}}));
    EXPECT_EQ(ReadGuestU32(kDevice), buffer + 0x408);
}

TEST_F(ClearTest, UnlistedJumpTargetsAreFatal) {
    WriteWords(kDevice + 0x21F0, {Surface(kLinear565 << 8, 0, 0), 0});
    WriteWords(0x1B398C + 4, {0x1B3680});
    EXPECT_DEATH(Clear(0, 0, 0x10, 0, 0, 0), "went to unknown target 001B3680");
    // Puts the colour entry back, so the second stop can come only from the depth jump.
    ColourJumps();
    WriteWords(kDevice + 0x21F0, {slot0, Surface(0x30 << 8, 0, 0)});
    WriteWords(0x1B390C + 4 * 0x30, {0x1B36EE});
    EXPECT_DEATH(Clear(0, 0, 1, 0, 0, 0), "went to unknown target 001B36EE");
}

TEST_F(ClearTest, NothingAskedWritesNothingOnALinearTarget) {
    WriteWords(kDevice + 0x21F0, {slot0, 0});
    // A linear target needs no change of layout, so once the flags have dropped to 0 the stream
    // stays empty, unlike on a swizzled target.
    EXPECT_EQ(Clear(0, 0, 3, 0, 0, 0), MethodList{});
    // Left equals right, so the width is empty although the height is not.
    const uint32_t r = Rects({50, 30, 50, 35});
    EXPECT_EQ(Clear(1, r, 0xF0, 0, 0, 0), MethodList{});
}

}  // namespace TW_TEST_FILE_ID
