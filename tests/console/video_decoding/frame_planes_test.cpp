// The frame picture step against a recording plane decoder: which planes are decoded, with
// what sizes, buffers and data positions, for each combination of the flag bits.
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kPlanes = 0x211670, kPlaneDecoder = 0x20F8B0;
constexpr uint32_t kAlpha = 0x00100000, kNoSizeWords = 0x00008000, kNoChroma = 0x00020000;

struct PlaneCall {
    std::vector<uint32_t> args;
    uint32_t data;
};

struct FramePlanesTest : GuestFixture {
    std::vector<PlaneCall> calls;
    // Each call's end position: its data position plus 0x100 plus 0x10 per call so far.
    void SetUp() override {
        GuestFixture::SetUp();
        Fake(kPlaneDecoder, Cdecl(10, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({a, c->ecx});
                 const uint32_t end = c->ecx + 0x100 + 0x10 * uint32_t(calls.size());
                 c->ecx = 0xC1C1C1C1;  // the plane decoder keeps ebx, ebp, esi and edi only
                 c->edx = 0xD2D2D2D2;
                 return end;
             }));
    }
    uint32_t Run(uint32_t data, uint32_t width, uint32_t height, uint32_t flags, uint32_t flags2) {
        return CallStdcall(LookupGuestFunction(kPlanes),
                           {0x100000, 0x200000, 0x300000, 0x400000, 0x500000, width, height, 640, 480, data, 1,
                            0x600000, flags, flags2});
    }
};

TEST_F(FramePlanesTest, FlagCasesPickPlanesAndPositions) {
    const uint32_t data = AllocData(0x400);
    const uint32_t s_a = 0x3C4, s_y = 0x5A8;
    WriteWords(data, {s_a});
    const uint32_t luma_word = data + s_a;
    WriteWords(luma_word, {s_y});
    const uint32_t chroma1 = 640 * 480, chroma2 = chroma1 + 320 * 240;
    struct Case {
        uint32_t flags, flags2;
        std::vector<uint32_t> dests, datas;
    };
    // Each data position follows the plane's rule; the fake's end positions stand in for
    // where a plane stopped.
    const std::vector<Case> cases = {
        {kAlpha, kAlpha, {0x300000, 0x100000, 0x100000 + chroma1, 0x100000 + chroma2},
         {data + 4, luma_word + 4, luma_word + s_y, luma_word + s_y + 0x130}},
        {kAlpha, 0, {0x100000, 0x100000 + chroma1, 0x100000 + chroma2},
         {data + 4, data + s_a, data + s_a + 0x120}},  // the first word is now the luma size
        {0, kAlpha, {0x100000, 0x100000 + chroma1, 0x100000 + chroma2},
         {luma_word + 4, luma_word + s_y, luma_word + s_y + 0x120}},
        {kNoSizeWords | kAlpha, kAlpha, {0x300000, 0x100000, 0x100000 + chroma1, 0x100000 + chroma2},
         {data + 4, luma_word, luma_word + 0x120, luma_word + 0x250}},
        {kNoChroma, kAlpha, {0x100000}, {luma_word + 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.flags << " " << k.flags2);
        calls.clear();
        const uint32_t result = Run(data, 100, 60, k.flags, k.flags2);
        ASSERT_EQ(calls.size(), k.dests.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto& a = calls[i].args;
            const bool chroma = a[0] != 0x300000 && a[0] != 0x100000;
            EXPECT_EQ(a[0], k.dests[i]) << i;
            EXPECT_EQ(a[1], k.dests[i] + 0x100000) << i;  // each reference sits 1 MB above its target here
            EXPECT_EQ(calls[i].data, k.datas[i]) << i;
            EXPECT_EQ(a[2], chroma ? 56u : 104u) << i;
            EXPECT_EQ(a[3], chroma ? 32u : 64u) << i;
            EXPECT_EQ(a[4], chroma ? 320u : 640u) << i;
            EXPECT_EQ(a[7], chroma ? 2u : 1u) << i;
            EXPECT_EQ((std::vector<uint32_t>{a[5], a[6], a[8], a[9]}),
                      (std::vector<uint32_t>{1, 0x500000, 0x600000, k.flags}));
        }
        // The result: the last plane's end, or with no chroma planes the first chroma position.
        const uint32_t expected = (k.flags & kNoChroma) ? luma_word + s_y
                                                        : calls.back().data + 0x100 + 0x10 * uint32_t(calls.size());
        EXPECT_EQ(result, expected);
    }
}

TEST_F(FramePlanesTest, OddSizesRoundFromHalvedSize) {
    const uint32_t data = AllocData(0x10);
    WriteWords(data, {0x20});
    Run(data, 33, 15, kNoSizeWords, 0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args[2], 40u);
    EXPECT_EQ(calls[0].args[3], 16u);
    EXPECT_EQ(calls[1].args[2], 24u);  // (33 + 1) >> 1 = 17 -> 24
    EXPECT_EQ(calls[1].args[3], 8u);   // 8 -> 8
}

}  // namespace
