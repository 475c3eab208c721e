// The empty box and the box of a box's corners in a frame's local axes, against the
// formula evaluated here (extended products and sums, each component narrowed to f32),
// with the engine's own box_add_point collecting the corners.
#include <bit>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBoxReset = 0x60ec0, kBoxToFrameLocal = 0x60f10;

struct BoxRoutinesTest : EngineFixture {
    uint32_t MakeBox(const float (&min)[3], const float (&max)[3], uint8_t valid) {
        uint32_t b = AllocData(32);
        for (int i = 0; i < 3; ++i) {
            WriteFloat(b + 4 * i, min[i]);
            WriteFloat(b + 12 + 4 * i, max[i]);
        }
        WriteBytes(b + 24, "\0\xA5\xB6\xC7", 4);
        WriteBytes(b + 24, &valid, 1);
        return b;
    }
    uint32_t MakeFrame(const float (&f)[12]) {
        uint32_t a = AllocData(48);
        for (int i = 0; i < 12; ++i) WriteFloat(a + 4 * i, f[i]);
        return a;
    }
    // The reference: the eight corners in the routine's order, each in local axes, into a
    // box that the first point sets and later points widen.
    static std::vector<uint32_t> Expected(const float (&min)[3], const float (&max)[3], const float (&f)[12]) {
        float lo[3], hi[3];
        bool first = true;
        for (int ix = 0; ix < 2; ++ix)
            for (int iy = 0; iy < 2; ++iy)
                for (int iz = 0; iz < 2; ++iz) {
                    const double d[3] = {static_cast<double>(ix ? max[0] : min[0]) - f[0],
                                         static_cast<double>(iy ? max[1] : min[1]) - f[1],
                                         static_cast<double>(iz ? max[2] : min[2]) - f[2]};
                    float q[3];
                    for (int a = 0; a < 3; ++a) {
                        const float* axis = f + 3 + 3 * a;
                        q[a] = static_cast<float>((d[0] * axis[0] + d[1] * axis[1]) + d[2] * axis[2]);
                    }
                    for (int a = 0; a < 3; ++a) {
                        if (first || !(lo[a] <= q[a])) lo[a] = q[a];
                        if (first || !(hi[a] >= q[a])) hi[a] = q[a];
                    }
                    first = false;
                }
        std::vector<uint32_t> words;
        for (float v : lo) words.push_back(std::bit_cast<uint32_t>(v));
        for (float v : hi) words.push_back(std::bit_cast<uint32_t>(v));
        return words;
    }
    std::vector<uint32_t> Result(uint32_t box) { return ReadWords(box, 6); }
    uint8_t Valid(uint32_t box) { return static_cast<uint8_t>(ReadGuestU32(box + 24) & 0xFF); }
};

TEST_F(BoxRoutinesTest, ResetClearsTheFloatsAndTheValidByteOnly) {
    uint32_t b = MakeBox({1.5f, -2.5f, 3.5f}, {4.5f, 5.5f, -6.5f}, 1);
    EXPECT_EQ(CallThiscall(kBoxReset, b, {0xDEADBEEF}), b);
    EXPECT_EQ(ReadWords(b, 6), (std::vector<uint32_t>(6, 0)));
    EXPECT_EQ(ReadGuestU32(b + 24), 0xC7B6A500u);  // the three bytes after the valid byte kept
}

TEST_F(BoxRoutinesTest, MatchesTheFormulaOnRandomBoxesAndFrames) {
    std::mt19937 rng(0x60f10);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f), unit(-1.5f, 1.5f);
    uint32_t result = AllocData(32);
    for (int n = 0; n < 2000; ++n) {
        float min[3], max[3], f[12];
        for (int i = 0; i < 3; ++i) {
            min[i] = value(rng);
            max[i] = value(rng);  // a maximum below the minimum still gives its corners
        }
        for (int i = 0; i < 3; ++i) f[i] = value(rng);
        for (int i = 3; i < 12; ++i) f[i] = unit(rng);
        uint32_t box = MakeBox(min, max, static_cast<uint8_t>(n & 1)), frame = MakeFrame(f);
        WriteWords(result, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x000000EE});
        ASSERT_EQ(CallThiscall(kBoxToFrameLocal, box, {result, frame}), result);
        ASSERT_EQ(Result(result), Expected(min, max, f)) << n;
        ASSERT_EQ(Valid(result), 1u);
    }
}

TEST_F(BoxRoutinesTest, EdgeFrames) {
    const float identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint32_t result = AllocData(32);
    // A reset box: a valid box at the origin.
    uint32_t reset = MakeBox({7, 7, 7}, {8, 8, 8}, 1);
    CallThiscall(kBoxReset, reset, {0});
    CallThiscall(kBoxToFrameLocal, reset, {result, MakeFrame(identity)});
    EXPECT_EQ(Result(result), (std::vector<uint32_t>(6, 0)));
    EXPECT_EQ(Valid(result), 1u);
    // The identity keeps an empty box's stored corners and makes it valid.
    uint32_t empty = MakeBox({-1.25f, 2.5f, -3.75f}, {4.5f, 5.25f, 6.75f}, 0);
    CallThiscall(kBoxToFrameLocal, empty, {result, MakeFrame(identity)});
    EXPECT_EQ(Result(result), ReadWords(empty, 6));
    EXPECT_EQ(Valid(result), 1u);
    // Origin o with unit axes shifts by -o; exchanged X and Y axes exchange the extents.
    const float shifted[12] = {10, -20, 0.5f, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    CallThiscall(kBoxToFrameLocal, empty, {result, MakeFrame(shifted)});
    EXPECT_EQ(Result(result), Expected({-1.25f, 2.5f, -3.75f}, {4.5f, 5.25f, 6.75f}, shifted));
    EXPECT_EQ(ReadGuestU32(result), std::bit_cast<uint32_t>(-11.25f));
    const float swapped[12] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1};
    CallThiscall(kBoxToFrameLocal, empty, {result, MakeFrame(swapped)});
    EXPECT_EQ(Result(result), (std::vector<uint32_t>{std::bit_cast<uint32_t>(2.5f), std::bit_cast<uint32_t>(-1.25f),
                                                     std::bit_cast<uint32_t>(-3.75f), std::bit_cast<uint32_t>(5.25f),
                                                     std::bit_cast<uint32_t>(4.5f), std::bit_cast<uint32_t>(6.75f)}));
}

TEST_F(BoxRoutinesTest, SumsKeepTheirOrderAndTheOffsetIsNotNarrowed) {
    // (1e20 - 1e20) + 1 is 1 only in the order (x + y) + z: another order loses the 1.
    // An offset 2^24 + 1 narrowed to f32 first would lose its 1 against 2^24 too.
    const float big = 1e10f, two24 = 16777216.0f;
    struct Case {
        float min[3], max[3], f[12], qx;
    };
    const Case cases[] = {
        {{big, big, 1}, {big, big, 1}, {0, 0, 0, big, -big, 1, 0, 1, 0, 0, 0, 1}, 1.0f},
        {{two24, two24, 0}, {two24, two24, 0}, {-1, 0, 0, 1, -1, 0, 0, 1, 0, 0, 0, 1}, 1.0f},
    };
    uint32_t result = AllocData(32);
    for (const Case& c : cases) {
        const uint32_t box = MakeBox(c.min, c.max, 1), frame = MakeFrame(c.f);
        CallThiscall(kBoxToFrameLocal, box, {result, frame});
        EXPECT_EQ(Result(result), Expected(c.min, c.max, c.f));
        EXPECT_EQ(ReadGuestU32(result), std::bit_cast<uint32_t>(c.qx));
        EXPECT_EQ(ReadGuestU32(result + 12), std::bit_cast<uint32_t>(c.qx));
    }
    // The last corner's call of box_add_point left its return below the 80-byte locals
    // and the four saved registers.
    EXPECT_EQ(ReadGuestU32(kStackTop - 12 - 0x50 - 16 - 8), 0x61065u);
}

TEST_F(BoxRoutinesTest, TheResultMayBeTheSource) {
    const float min[3] = {-5, 1, 2}, max[3] = {3, 9, -4};
    const float f[12] = {1, 2, 3, 0.6f, 0.8f, 0, -0.8f, 0.6f, 0, 0, 0, 1};
    uint32_t box = MakeBox(min, max, 0);
    EXPECT_EQ(CallThiscall(kBoxToFrameLocal, box, {box, MakeFrame(f)}), box);
    EXPECT_EQ(Result(box), Expected(min, max, f));
    EXPECT_EQ(Valid(box), 1u);
}

TEST_F(BoxRoutinesTest, SecondaryEntries) {
    const float min[3] = {-2, -3, -4}, max[3] = {5, 6, 7};
    const float f[12] = {0.5f, 0.25f, -1, 0, 0, 1, 1, 0, 0, 0, 1, 0};
    uint32_t box = MakeBox(min, max, 1), frame = MakeFrame(f), result = AllocData(32);
    // 0x60f2f: the prologue done (80 bytes of locals, ebx, ebp, esi, edi saved), esi the
    // source; ecx holds nothing it reads.
    PrepareCall({result, frame});
    ctx.esp -= 0x50;
    for (uint32_t r : {ctx.ebx, ctx.ebp, ctx.esi, ctx.edi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esi = box;
    ctx.ecx = 0x0ECC0ECC;
    LookupGuestFunction(0x60f2f)(&ctx);
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(Result(result), Expected(min, max, f));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    // 0x61090: ebp and ebx restored, the locals released, 8 bytes popped; eax kept.
    PrepareCall({result, frame});
    ctx.esp -= 0x50;
    for (uint32_t r : {0x0EB0EB0Eu, 0x0EBEBEB0u}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.eax = 0x0EAA0EAA;
    LookupGuestFunction(0x61090)(&ctx);
    EXPECT_EQ(ctx.ebx, 0x0EB0EB0Eu);
    EXPECT_EQ(ctx.ebp, 0x0EBEBEB0u);
    EXPECT_EQ(ctx.eax, 0x0EAA0EAAu);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
