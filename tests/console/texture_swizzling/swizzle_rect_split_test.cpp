// The rectangle drivers' split of a copy, with the piece loops and the whole-surface block
// routines faked: which of them run, in which order, and the whole piece record each one
// is handed (the remaining rectangle, the point, the piece's offsets and extent, and the
// surface's sides).
#include <vector>

#include "swizzle_fixture.h"

GUEST_EXTERN(0x1DED4A, swizzle_rect_copy);
GUEST_EXTERN(0x1DF49B, swizzle_rect_unswizzle);

namespace TW_TEST_FILE_ID {
constexpr uint32_t kLinear = 0x00400000, kSwizzled = 0x00800000;

// The twelve loops and six block routines by address.
constexpr uint32_t kColumn32 = 0x1DE554, kColumnUn32 = 0x1DE5D5, kArea16 = 0x1DE656, kAreaUn16 = 0x1DE72A;
constexpr uint32_t kColumn16 = 0x1DE7FE, kColumnUn16 = 0x1DE881, kArea8 = 0x1DE904, kAreaUn8 = 0x1DE9D0;
constexpr uint32_t kColumn8 = 0x1DEA9C, kColumnUn8 = 0x1DEB17, kArea32 = 0x1DEB92, kAreaUn32 = 0x1DEC6E;
constexpr uint32_t kSurface8 = 0x1DDEB2, kSurface16 = 0x1DDFB2, kSurface32 = 0x1DE0B0;
constexpr uint32_t kSurfaceUn8 = 0x1DE1A9, kSurfaceUn16 = 0x1DE28C, kSurfaceUn32 = 0x1DE39E;

// A piece as its loop sees it: the fields that change along the split.
struct Piece {
    uint32_t loop, left, top, width, height, px, py, xoff, yoff, columns, rows;
};

class SwizzleRectSplitTest : public GuestFixture {
protected:
    // Each run: the routine, then its record's first 16 words (a piece loop) or its four
    // arguments (a block routine).
    std::vector<std::vector<uint32_t>> runs;
    uint32_t rect = 0, point = 0;

    void SetUp() override {
        GuestFixture::SetUp();
        rect = AllocData(16);
        point = AllocData(8);
        std::vector<std::pair<uint32_t, FakeFunction>> fakes;
        for (uint32_t loop : {kColumn32, kColumnUn32, kArea16, kAreaUn16, kColumn16, kColumnUn16, kArea8, kAreaUn8,
                              kColumn8, kColumnUn8, kArea32, kAreaUn32})
            fakes.emplace_back(loop, Stdcall(1, [this, loop](GuestContext*, const std::vector<uint32_t>& a) {
                                   std::vector<uint32_t> run{loop};
                                   for (uint32_t i = 0; i < 16; ++i) run.push_back(guest::Read32(a[0] + 4 * i));
                                   runs.push_back(run);
                                   return 0u;
                               }));
        for (uint32_t block : {kSurface8, kSurface16, kSurface32, kSurfaceUn8, kSurfaceUn16, kSurfaceUn32})
            fakes.emplace_back(block, Stdcall(4, [this, block](GuestContext*, const std::vector<uint32_t>& a) {
                                   runs.push_back({block, a[0], a[1], a[2], a[3]});
                                   return 0u;
                               }));
        FakeMany(std::move(fakes));
    }

    // One copy; rect_words and point_words empty for none.
    void Copy(bool unswizzle, uint32_t w, uint32_t h, uint32_t t, uint32_t pitch, std::vector<uint32_t> rect_words,
              std::vector<uint32_t> point_words) {
        runs.clear();
        if (!rect_words.empty()) WriteWords(rect, {rect_words[0], rect_words[1], rect_words[2], rect_words[3]});
        if (!point_words.empty()) WriteWords(point, {point_words[0], point_words[1]});
        const uint32_t r = rect_words.empty() ? 0 : rect, p = point_words.empty() ? 0 : point;
        if (unswizzle)
            CallStdcall(guest::swizzle_rect_unswizzle, {kSwizzled, w, h, r, kLinear, pitch, p, t});
        else
            CallStdcall(guest::swizzle_rect_copy, {kLinear, pitch, r, kSwizzled, w, h, p, t});
    }
    // The expected record of each piece: the copy's constant fields around the piece's own.
    std::vector<std::vector<uint32_t>> Pieces(bool unswizzle, uint32_t w, uint32_t h, uint32_t t, uint32_t pitch,
                                              const std::vector<Piece>& pieces) {
        std::vector<std::vector<uint32_t>> out;
        const uint32_t source = unswizzle ? kSwizzled : kLinear, destination = unswizzle ? kLinear : kSwizzled;
        for (const Piece& p : pieces)
            out.push_back({p.loop, source, pitch ? pitch : w * t, p.left, p.top, p.width, p.height, destination, w, h,
                           p.py, p.px, p.xoff, p.yoff, p.columns, p.rows, t});
        return out;
    }
};

TEST_F(SwizzleRectSplitTest, OddColumnsThenOneAreaLoopWhenNoBlockFits) {
    // 16 x 16, 4-byte texels, a 6 x 6 rectangle at point (1, 1): the leading column at x 1,
    // the trailing one at x 6, then (x0 = 8 >= x1 = 0) one area loop over x 2 to 5.
    Copy(false, 16, 16, 4, 0, {0, 0, 6, 6}, {1, 1});
    EXPECT_EQ(runs, Pieces(false, 16, 16, 4, 0,
                           {{kColumn32, 0, 0, 6, 6, 1, 1, 0, 0, 1, 6},
                            {kColumn32, 1, 0, 4, 6, 2, 1, 4, 0, 1, 6},
                            {kArea32, 1, 0, 4, 6, 2, 1, 0, 0, 4, 6}}));
    // Width 1 at an odd swizzled x: only the leading column; at an even x: only the trailing one.
    Copy(false, 16, 16, 2, 40, {3, 4, 4, 9}, {5, 2});
    EXPECT_EQ(runs, Pieces(false, 16, 16, 2, 40, {{kColumn16, 3, 4, 1, 5, 5, 2, 0, 0, 1, 5}}));
    Copy(true, 16, 16, 1, 40, {6, 4, 7, 9}, {5, 2});
    EXPECT_EQ(runs, Pieces(true, 16, 16, 1, 40, {{kColumnUn8, 6, 4, 0, 5, 5, 2, 0, 0, 1, 5}}));
    // An empty rectangle runs nothing.
    Copy(true, 16, 16, 4, 0, {5, 5, 5, 9}, {0, 0});
    EXPECT_TRUE(runs.empty());
    Copy(false, 16, 16, 4, 0, {5, 5, 9, 5}, {});
    EXPECT_TRUE(runs.empty());
}

TEST_F(SwizzleRectSplitTest, StripsAroundTheInteriorInTheirOrder) {
    // Swizzling 4-byte texels (x mask 7, y mask 3) to point (3, 2), 20 x 10 texels:
    // columns at x 3 and 22, then the top strip of 2 rows, no bottom strip, the left strip
    // of 4 columns and the right one of 6, around an interior of 8 x 8.
    Copy(false, 32, 32, 4, 200, {5, 7, 25, 17}, {3, 2});
    EXPECT_EQ(runs, Pieces(false, 32, 32, 4, 200,
                           {{kColumn32, 5, 7, 20, 10, 3, 2, 0, 0, 1, 10},
                            {kColumn32, 6, 7, 18, 10, 4, 2, 18, 0, 1, 10},
                            {kArea32, 6, 7, 18, 10, 4, 2, 0, 0, 18, 2},
                            {kArea32, 6, 9, 18, 8, 4, 4, 0, 0, 4, 8},
                            {kArea32, 10, 9, 8, 8, 8, 4, 8, 0, 6, 8}}));
    // Unswizzling 2-byte texels (x mask 15, y mask 3) from (2, 1), 36 x 13 texels: the top
    // strip of 3 rows, the bottom one of 2, the left one of 14 columns and the right one of
    // 6, around an interior of 16 x 8.
    Copy(true, 64, 32, 2, 0, {2, 1, 38, 14}, {});
    EXPECT_EQ(runs, Pieces(true, 64, 32, 2, 0,
                           {{kAreaUn16, 2, 1, 36, 13, 0, 0, 0, 0, 36, 3},
                            {kAreaUn16, 2, 4, 36, 8, 0, 3, 0, 8, 36, 2},
                            {kAreaUn16, 2, 4, 36, 8, 0, 3, 0, 0, 14, 8},
                            {kAreaUn16, 16, 4, 16, 8, 14, 3, 16, 0, 6, 8}}));
    // A 32 x 32 surface of 2-byte texels with a pitch but no rectangle or point: no block
    // routine and no strips, the 16 interior blocks alone.
    Copy(false, 32, 32, 2, 64, {}, {});
    EXPECT_TRUE(runs.empty());
}

TEST_F(SwizzleRectSplitTest, BlockRoutinesOnlyForWholeSurfacesAtTheirMinimums) {
    struct Row {
        bool unswizzle;
        uint32_t t, w, h, block, area;
    };
    // At each minimum the block routine; one side halved, one area loop over everything.
    const Row rows[] = {
        {false, 1, 16, 8, kSurface8, kArea8},      {false, 2, 16, 8, kSurface16, kArea16},
        {false, 4, 8, 8, kSurface32, kArea32},     {true, 1, 16, 16, kSurfaceUn8, kAreaUn8},
        {true, 2, 16, 16, kSurfaceUn16, kAreaUn16}, {true, 4, 8, 8, kSurfaceUn32, kAreaUn32},
        {false, 3, 16, 8, kSurface8, kArea8},      // any other texel size takes the 1-byte routines
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.unswizzle << " t" << r.t << " " << r.w << "x" << r.h);
        const uint32_t source = r.unswizzle ? kSwizzled : kLinear, destination = r.unswizzle ? kLinear : kSwizzled;
        Copy(r.unswizzle, r.w, r.h, r.t, 0, {}, {});
        EXPECT_EQ(runs, (std::vector<std::vector<uint32_t>>{{r.block, source, destination, r.w, r.h}}));
        for (const auto& [w, h] : {std::pair{r.w / 2, r.h}, std::pair{r.w, r.h / 2}}) {
            Copy(r.unswizzle, w, h, r.t, 0, {}, {});
            EXPECT_EQ(runs, Pieces(r.unswizzle, w, h, r.t, 0, {{r.area, 0, 0, w, h, 0, 0, 0, 0, w, h}}))
                << w << "x" << h;
        }
    }
    // A rectangle, or a point and a pitch, that name the whole surface keep the copy off
    // the block routine: the interior moves it.
    Copy(false, 16, 8, 1, 0, {0, 0, 16, 8}, {});
    EXPECT_TRUE(runs.empty());
    Copy(true, 16, 16, 1, 16, {}, {0, 0});
    EXPECT_TRUE(runs.empty());
}
}  // namespace TW_TEST_FILE_ID
