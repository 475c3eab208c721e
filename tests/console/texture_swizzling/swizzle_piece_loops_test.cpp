// The twelve piece loops against the renderer's address rule: random pieces on surfaces
// of many shapes, every byte of both sides compared with a reference copy.
#include "swizzle_fixture.h"

GUEST_EXTERN(0x1DDD7F, swizzle_state_init);

namespace TW_TEST_FILE_ID {

using namespace swizzle_test;
struct Loop {
    uint32_t address;
    bool unswizzle;
    uint32_t texel;
    bool area;
};
const Loop kLoops[] = {{0x1DE554, false, 4, false}, {0x1DE5D5, true, 4, false}, {0x1DE656, false, 2, true},
                       {0x1DE72A, true, 2, true},   {0x1DE7FE, false, 2, false}, {0x1DE881, true, 2, false},
                       {0x1DE904, false, 1, true},  {0x1DE9D0, true, 1, true},   {0x1DEA9C, false, 1, false},
                       {0x1DEB17, true, 1, false},  {0x1DEB92, false, 4, true},  {0x1DEC6E, true, 4, true}};

struct Piece {
    uint32_t left, top, px, py, xoff, yoff, columns, rows;
};

class SwizzlePieceTest : public GuestFixture {
protected:
    static constexpr uint32_t kLinear = 0x00400000, kSwizzled = 0x00800000;
    uint32_t piece = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        piece = AllocData(112);
    }
    // Runs one loop on a W x H surface with the linear image `pitch` bytes a row, and
    // checks both sides byte for byte against the address rule.
    void Check(const Loop& loop, uint32_t w, uint32_t h, uint32_t pitch, const Piece& p, uint32_t seed) {
        const uint32_t t = loop.texel;
        const uint32_t lin_size = pitch * 80 + 64, swz_size = SurfaceBytes(w, h, t);
        std::vector<uint8_t> lin = Pattern(lin_size, seed), swz = Pattern(swz_size, seed + 1);
        WriteBytes(kLinear, lin.data(), lin.size());
        WriteBytes(kSwizzled, swz.data(), swz.size());
        const uint32_t src = loop.unswizzle ? kSwizzled : kLinear, dst = loop.unswizzle ? kLinear : kSwizzled;
        WriteWords(piece, {src, pitch, p.left, p.top, 0xEEEE, 0xEEEE, dst, w, h, p.py, p.px, p.xoff, p.yoff,
                           p.columns, p.rows, t});
        CallThiscall(guest::swizzle_state_init, piece + 64, {w, h, 0});
        const uint32_t mu = guest::Read32(piece + 76), mv = guest::Read32(piece + 80);
        std::vector<uint8_t> want_lin = lin, want_swz = swz;
        const uint32_t cols = loop.area ? (p.columns & ~1u) : 1;
        for (uint32_t r = 0; r < p.rows; ++r)
            for (uint32_t c = 0; c < cols; ++c) {
                const uint32_t sx = p.left + p.xoff + c, sy = p.top + p.yoff + r;
                const uint32_t dx = p.px + p.xoff + c, dy = p.py + p.yoff + r;
                const uint32_t lx = loop.unswizzle ? dx : sx, ly = loop.unswizzle ? dy : sy;
                const uint32_t zx = loop.unswizzle ? sx : dx, zy = loop.unswizzle ? sy : dy;
                const uint32_t li = ly * pitch + lx * t, zi = Index(w, h, zx, zy) * t;
                for (uint32_t b = 0; b < t; ++b) {
                    if (loop.unswizzle)
                        want_lin[li + b] = swz[zi + b];
                    else
                        want_swz[zi + b] = lin[li + b];
                }
            }
        guest::Write32(piece + 88, 0xC0C0C0C0);   // the cursors, so that a missed store shows
        guest::Write32(piece + 92, 0xC1C1C1C1);
        std::vector<uint32_t> record = ReadWords(piece, 27);
        CallStdcall(loop.address, {piece});
        // The loops leave their cursors at their last values and change no other field.
        const uint32_t zx = (loop.unswizzle ? p.left : p.px) + p.xoff, zy = (loop.unswizzle ? p.top : p.py) + p.yoff;
        const uint32_t last_v = Index(w, h, 0, zy + p.rows);
        if (loop.area) {   // halved cursors; the u cursor is set only by a row
            record[22] = p.rows ? Index(w, h, zx + (p.columns & ~1u), 0) >> 1 : 0xC0C0C0C0;
            record[23] = last_v >> 1;
            record[25] = mu;   // the saved masks
            record[26] = mv;
        } else {
            record[22] = 0;
            record[23] = last_v;
        }
        std::vector<uint8_t> got_lin(lin_size), got_swz(swz_size);
        for (uint32_t i = 0; i < lin_size; ++i) got_lin[i] = guest::Read8(kLinear + i);
        for (uint32_t i = 0; i < swz_size; ++i) got_swz[i] = guest::Read8(kSwizzled + i);
        ASSERT_EQ(got_lin, want_lin) << std::hex << loop.address << std::dec << " " << w << "x" << h;
        ASSERT_EQ(got_swz, want_swz) << std::hex << loop.address << std::dec << " " << w << "x" << h;
        EXPECT_EQ(ReadWords(piece, 27), record) << std::hex << loop.address << std::dec << " " << w << "x" << h;
        EXPECT_EQ(guest::Read32(piece + 76), mu);   // the area loops put the masks back
        EXPECT_EQ(guest::Read32(piece + 80), mv);
    }
};

TEST_F(SwizzlePieceTest, EveryLoopMatchesTheAddressRuleOnRandomPieces) {
    struct Size { uint32_t w, h; };
    const Size sizes[] = {{4, 4}, {8, 8}, {16, 4}, {4, 16}, {3, 5}, {2, 8}, {32, 16}, {8, 32}, {64, 2}};
    std::mt19937 rng(1977);
    for (const Loop& loop : kLoops)
        for (const Size& s : sizes)
            for (int i = 0; i < 6; ++i) {
                Piece p{};
                const uint32_t pitch = s.w * loop.texel + 8 * (rng() % 3);
                p.left = rng() % s.w;
                p.top = rng() % s.h;
                p.px = rng() % (2 * s.w);   // beyond the surface: wraps on the swizzled side
                p.py = rng() % s.h;
                if (loop.area) (loop.unswizzle ? p.left : p.px) &= ~1u;   // an even swizzled x
                p.xoff = loop.area ? 0 : rng() % 3;
                p.yoff = rng() % 3;
                p.columns = rng() % 7;
                if (loop.area) p.columns &= ~1u;   // odd columns are the column loops'
                p.rows = rng() % 6;
                Check(loop, s.w, s.h, pitch, p, rng());
            }
}

TEST_F(SwizzlePieceTest, WorkedCases) {
    // Column 1 of a 4 x 4 surface: texels at byte offsets 4, 12, 36 and 44.
    Check(kLoops[0], 4, 4, 16, Piece{1, 0, 1, 0, 0, 0, 9, 4}, 5);
    const uint32_t swizzled[4] = {4, 12, 36, 44};
    for (uint32_t row = 0; row < 4; ++row)
        EXPECT_EQ(guest::Read32(kSwizzled + swizzled[row]), guest::Read32(kLinear + row * 16 + 4)) << row;
    // Destination (2, 1), two columns, one row: the 8 bytes at offset 24.
    Check(kLoops[10], 4, 4, 16, Piece{2, 1, 2, 1, 0, 0, 2, 1}, 6);
    EXPECT_EQ(guest::Read32(kSwizzled + 24), guest::Read32(kLinear + 16 + 8));
    EXPECT_EQ(guest::Read32(kSwizzled + 28), guest::Read32(kLinear + 16 + 12));
    // No rows, and an area with no columns: nothing moves (checked against the reference).
    Check(kLoops[2], 8, 8, 16, Piece{0, 0, 2, 2, 0, 0, 4, 0}, 7);
    Check(kLoops[3], 8, 8, 16, Piece{2, 2, 0, 0, 0, 0, 0, 3}, 8);
    // An area with no columns still steps the v cursor once per row.
    EXPECT_EQ(guest::Read32(piece + 92), (Index(8, 8, 0, 2 + 3) >> 1));
}
}  // namespace TW_TEST_FILE_ID
