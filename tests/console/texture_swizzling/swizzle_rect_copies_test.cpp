// The rectangle drivers against the renderer's address rule: random rectangles and
// points on many surface shapes, both sides compared byte for byte, round trips, and
// the plain copy of tiny surfaces.
#include "swizzle_fixture.h"

// Each test fills guest memory with byte patterns, calls one of these two drivers and compares
// memory with an expected image built on the host. Check does this for any rectangle, point and
// pitch, placing every texel by the fixture's Index rule, so the guest's own address code never
// supplies the answer. The tiny-surface and round-trip tests build their own expectations, because
// the first moves bytes in plain order and the second compares an image with itself after both
// drivers have run.
GUEST_EXTERN(0x1DED4A, swizzle_rect_copy);
GUEST_EXTERN(0x1DF49B, swizzle_rect_unswizzle);

namespace TW_TEST_FILE_ID {

using namespace swizzle_test;
class SwizzleRectTest : public GuestFixture {
protected:
    // The two images lie 4 MB apart. The largest linear image here, 128 x 64 at 4 bytes a texel,
    // takes 560 * 132 + 64 = 73984 bytes, so the regions never overlap.
    static constexpr uint32_t kLinear = 0x00400000, kSwizzled = 0x00800000;
    uint32_t rect = 0, point = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        rect = AllocData(16);
        point = AllocData(8);
    }
    std::vector<uint8_t> Read(uint32_t at, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = guest::Read8(at + i);
        return v;
    }
    // One copy with rectangle (l, t, cw, ch) (or none) and point (px, py) (or none);
    // pitch 0 means packed. Checks both sides against the rule.
    void Check(bool unswizzle, uint32_t w, uint32_t h, uint32_t t, bool has_rect, uint32_t l, uint32_t tp,
               uint32_t cw, uint32_t ch, bool has_point, uint32_t px, uint32_t py, uint32_t pitch, uint32_t seed) {
        // The driver is still handed the original 0; only the reference works with the packed
        // width, such as 16 * 4 = 64 bytes.
        const uint32_t used_pitch = pitch ? pitch : w * t;
        // The random linear offsets reach row 4 at most, so the 2 * h + 4 rows hold every copy and
        // leave spare bytes where a stray write shows.
        const uint32_t lin_size = used_pitch * (2 * h + 4) + 64, swz_size = SurfaceBytes(w, h, t);
        std::vector<uint8_t> lin = Pattern(lin_size, seed), swz = Pattern(swz_size, seed + 1);
        WriteBytes(kLinear, lin.data(), lin.size());
        WriteBytes(kSwizzled, swz.data(), swz.size());
        // Without a rectangle the copy covers the whole surface. The guest then gets a null
        // pointer, so the words written to rect below go unused.
        if (!has_rect) l = 0, tp = 0, cw = w, ch = h;
        if (!has_point) px = 0, py = 0;
        // The guest rectangle holds left, top, right and bottom, with right and bottom exclusive,
        // not a width and height.
        WriteWords(rect, {l, tp, l + cw, tp + ch});
        WriteWords(point, {px, py});
        // Both expectations start as the initial contents, so bytes outside the copied texels, and
        // the whole source side, must come back unchanged.
        std::vector<uint8_t> want_lin = lin, want_swz = swz;
        for (uint32_t y = 0; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                const uint32_t sx = l + x, sy = tp + y, dx = px + x, dy = py + y;
                const uint32_t li = unswizzle ? dy * used_pitch + dx * t : sy * used_pitch + sx * t;
                // On a 4 x 4 surface of 4-byte texels, (2, 1) has index 6 and so byte 24, while a
                // packed linear row puts it at 16 + 8 = 24 too; (0, 1) differs, at 8 against 16.
                const uint32_t zi = (unswizzle ? Index(w, h, sx, sy) : Index(w, h, dx, dy)) * t;
                for (uint32_t b = 0; b < t; ++b) {
                    if (unswizzle)
                        want_lin[li + b] = swz[zi + b];
                    else
                        want_swz[zi + b] = lin[li + b];
                }
            }
        // The drivers take their arguments in different orders: the pitch follows the linear
        // address, and the sides follow the swizzled one.
        if (unswizzle)
            CallStdcall(guest::swizzle_rect_unswizzle, {kSwizzled, w, h, has_rect ? rect : 0, kLinear, pitch,
                                                        has_point ? point : 0, t});
        else
            CallStdcall(guest::swizzle_rect_copy, {kLinear, pitch, has_rect ? rect : 0, kSwizzled, w, h,
                                                   has_point ? point : 0, t});
        ASSERT_EQ(Read(kLinear, lin_size), want_lin) << unswizzle << " " << w << "x" << h << " t" << t << " rect "
                                                      << l << "," << tp << " " << cw << "x" << ch << " at " << px
                                                      << "," << py;
        ASSERT_EQ(Read(kSwizzled, swz_size), want_swz) << unswizzle << " " << w << "x" << h << " t" << t
                                                       << " rect " << l << "," << tp << " " << cw << "x" << ch
                                                       << " at " << px << "," << py;
    }
};

TEST_F(SwizzleRectTest, RandomRectanglesMatchTheAddressRule) {
    struct Size { uint32_t w, h; };
    const Size sizes[] = {{16, 16}, {32, 32}, {64, 16}, {16, 64}, {8, 8}, {16, 8}, {3, 5}, {5, 3}, {24, 40},
                          {128, 64}, {4, 4}};
    std::mt19937 rng(4077);
    for (bool unswizzle : {false, true})
        for (uint32_t t : {1u, 2u, 4u})
            for (const Size& s : sizes)
                for (int i = 0; i < 12; ++i) {
                    // The + 1 lets a side be 0 or the full surface, so empty and whole copies both
                    // occur.
                    const uint32_t cw = rng() % (s.w + 1), ch = rng() % (s.h + 1);
                    // The swizzled side stays inside the surface, the linear side inside its image.
                    const uint32_t zx = rng() % (s.w - cw + 1), zy = rng() % (s.h - ch + 1);
                    const uint32_t lx = rng() % 9, ly = rng() % 5;
                    // Four of the twelve rounds are packed. The others have room for w + 9 texels
                    // a row, enough for an offset of up to 8 plus the full width. A packed row has
                    // no such room, so the linear offset is forced to 0 there.
                    const uint32_t pitch = (i % 3 == 0) ? 0 : (s.w + 9) * t + 4 * (rng() % 4);
                    if (unswizzle)
                        Check(true, s.w, s.h, t, true, zx, zy, cw, ch, true, pitch ? lx : 0, pitch ? ly : 0, pitch,
                              rng());
                    else
                        Check(false, s.w, s.h, t, true, pitch ? lx : 0, pitch ? ly : 0, cw, ch, true, zx, zy, pitch,
                              rng());
                }
}

TEST_F(SwizzleRectTest, WholeSurfacesAndWorkedCases) {
    // With no rectangle, point or pitch, surfaces at or above a block routine's minimum take that
    // routine, and smaller ones such as 8 x 8 with 1-byte texels take the piece loops.
    for (bool unswizzle : {false, true})
        for (uint32_t t : {1u, 2u, 4u})
            for (uint32_t w : {8u, 16u, 32u})
                for (uint32_t h : {8u, 16u, 64u}) Check(unswizzle, w, h, t, false, 0, 0, 0, 0, false, 0, 0, 0, w + h + t);
    Check(false, 16, 16, 4, true, 0, 0, 6, 6, true, 1, 1, 0, 11);             // columns and one area loop
    Check(false, 32, 32, 2, false, 0, 0, 0, 0, false, 0, 0, 64, 12);          // 16 interior blocks
    Check(true, 16, 8, 1, false, 0, 0, 0, 0, false, 0, 0, 0, 13);             // below the block minimum
    Check(false, 16, 16, 4, true, 3, 0, 1, 5, true, 3, 2, 0, 14);             // width 1 at an odd x
    Check(false, 16, 16, 4, true, 3, 0, 1, 5, true, 4, 2, 0, 15);             // width 1 at an even x
    Check(true, 16, 16, 2, true, 5, 5, 0, 4, true, 0, 0, 0, 16);              // empty rectangle
    Check(true, 16, 16, 2, true, 5, 5, 4, 0, true, 0, 0, 0, 17);
}

TEST_F(SwizzleRectTest, TinySurfacesAreOnePlainCopy) {
    struct Row { bool unswizzle; uint32_t w, h, t; };
    // The sizes 10, 9, 14 and 2 bytes are not multiples of 4, so a copy by whole words alone would
    // miss the tail.
    for (const Row& r : {Row{false, 2, 7, 4}, Row{true, 2, 5, 1}, Row{false, 9, 1, 1}, Row{true, 7, 1, 2},
                         Row{false, 1, 1, 2}}) {
        const uint32_t n = r.w * r.h * r.t;
        std::vector<uint8_t> lin = Pattern(n + 8, n), swz = Pattern(n + 8, n + 1);
        WriteBytes(kLinear, lin.data(), lin.size());
        WriteBytes(kSwizzled, swz.data(), swz.size());
        // This rectangle, the point and the pitch of 999 would each move the result if they were
        // used; the expected copy ignores them all.
        WriteWords(rect, {1, 1, 2, 2});
        WriteWords(point, {1, 0});
        const uint32_t src = r.unswizzle ? kSwizzled : kLinear, dst = r.unswizzle ? kLinear : kSwizzled;
        if (r.unswizzle)
            CallStdcall(guest::swizzle_rect_unswizzle, {src, r.w, r.h, rect, dst, 999, point, r.t});
        else
            CallStdcall(guest::swizzle_rect_copy, {src, 999, rect, dst, r.w, r.h, point, r.t});
        std::vector<uint8_t> want = r.unswizzle ? lin : swz;
        const std::vector<uint8_t>& from = r.unswizzle ? swz : lin;
        // Only the first n bytes change; the 8 after them must keep the destination's pattern.
        std::copy(from.begin(), from.begin() + n, want.begin());
        EXPECT_EQ(Read(dst, n + 8), want) << r.w << "x" << r.h;
    }
}

TEST_F(SwizzleRectTest, RoundTripReturnsTheImage) {
    for (uint32_t t : {1u, 2u, 4u}) {
        // Each row has 48 texels of image and 16 of padding, and neither side of the surface is a
        // power of two.
        const uint32_t w = 48, h = 20, pitch = 64 * t;
        std::vector<uint8_t> lin = Pattern(pitch * h, t);
        WriteBytes(kLinear, lin.data(), lin.size());
        CallStdcall(guest::swizzle_rect_copy, {kLinear, pitch, 0, kSwizzled, w, h, 0, t});
        // The image returns to a third region cleared to 0, a value Pattern never produces, so a
        // texel that was not written cannot match.
        std::vector<uint8_t> zero(pitch * h, 0);
        WriteBytes(0x00C00000, zero.data(), zero.size());
        CallStdcall(guest::swizzle_rect_unswizzle, {kSwizzled, w, h, 0, 0x00C00000, pitch, 0, t});
        // Only the w * t image bytes of a row are compared, since the padding is not part of the
        // copy.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w * t; ++x)
                ASSERT_EQ(guest::Read8(0x00C00000 + y * pitch + x), lin[y * pitch + x]) << t << " " << x << "," << y;
    }
}
}  // namespace TW_TEST_FILE_ID
