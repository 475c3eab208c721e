// The linear filter: tap tables against positions computed here in both edge modes, and the
// 2D and volume interpolation bit for bit over stand-in codecs with the row cache's reads.
#include <cmath>

#include "resampling_fixture.h"

namespace TW_TEST_FILE_ID {

// kTaps takes its arguments in registers and on the stack (see Built); the other two are called as
// this-calls on a converter.
constexpr uint32_t kTaps = 0x1c3969, kLinear2d = 0x1c3a69, kLinearVolume = 0x1c3d6b;
constexpr uint32_t kFail = 0x80004005, kOutOfMemory = 0x8007000E;

// One entry of a tap table: two source indices, each followed by its weight, in the order Built
// finds them at offsets 0, 4, 8 and 12 of a 16-byte record.
struct Tap {
    int32_t j0;
    float w0;
    int32_t j1;
    float w1;
};

class LinearTest : public ResamplingFixture {
protected:
    // The tap positions with the fixture's offset (0.4375) and unit weight (1.03125).
    static std::vector<Tap> Model(uint32_t nd, uint32_t ns, bool wrap) {
        // The ratio is rounded to float before it is multiplied, so an inexact one such as 7/3
        // carries its rounding into every position.
        const float scale = static_cast<float>(double(ns) / double(nd));
        std::vector<Tap> taps;
        for (uint32_t i = 0; i < nd; ++i) {
            const double u = double(i) * scale - double(0.4375f);
            // The floor is taken of the unrounded position, but the fraction below uses the
            // rounded one; mixing them up can change the last bit of a weight.
            const float rounded = static_cast<float>(u), fl = static_cast<float>(std::floor(u));
            const int32_t first = static_cast<int32_t>(fl);
            int32_t j0 = first, j1 = first + 1;
            // For i = 0 the position is -0.4375 and its floor -1, so the first tap falls off the
            // low edge: index ns - 1 when wrapping, 0 otherwise.
            if (j0 < 0) j0 = wrap ? int32_t(ns - 1) : 0;
            // The test is on first + 1, so a first of -1 gives 0 and stays in range. At the high
            // end, 4 source and 8 destination pixels put i = 7 at 3.0625: j1 would be 4 and
            // becomes 0 when wrapping, else 3.
            if (uint32_t(first + 1) >= ns) j1 = wrap ? 0 : int32_t(ns - 1);
            // Index 0 has the fraction -0.4375 + 1 = 0.5625, so w0 is 1.03125 - 0.5625 = 0.46875
            // and w1 is 0.53125. The second weight is taken from a literal 1.0 and from w0 before
            // it is rounded to float.
            const double w0 = double(1.03125f) - (double(rounded) - fl);
            taps.push_back({j0, float(w0), j1, float(1.0 - w0)});
        }
        return taps;
    }
    // Runs the guest builder, which takes nd in ebx, ns in edi and the edge mode on the stack, and
    // returns the table's address in eax. Needs a successful allocation, as the table is read
    // without a check for 0.
    std::vector<Tap> Built(uint32_t nd, uint32_t ns, uint32_t wrap) {
        PrepareCall({wrap});
        ctx.ebx = nd;
        ctx.edi = ns;
        // Differs from the 0x37F set by the fixture, so the checks after the call show that this
        // caller's control word was both saved at 0x47ccf0 and put back.
        ctx.fpu_control = 0x027F;
        CallGuestIndirect(&ctx, kTaps);
        EXPECT_EQ(ctx.esp, kStackTop - 4);  // the caller removes the argument
        EXPECT_EQ(ctx.ebx, nd);
        EXPECT_EQ(ctx.edi, ns);
        EXPECT_EQ(ctx.fpu_control, 0x027F);
        EXPECT_EQ(ReadGuest<uint16_t>(0x47ccf0), 0x027F);
        std::vector<Tap> taps(nd);
        for (uint32_t i = 0; i < nd; ++i) {
            const uint32_t t = ctx.eax + 16 * i;
            taps[i] = {int32_t(U(t)), F(t + 4), int32_t(U(t + 8)), F(t + 12)};
        }
        return taps;
    }
};

// Weights are compared by their bits, so a difference in the last place or in the sign of a zero
// counts.
bool SameTap(const Tap& a, const Tap& b) {
    return a.j0 == b.j0 && a.j1 == b.j1 && Bits(a.w0) == Bits(b.w0) && Bits(a.w1) == Bits(b.w1);
}

TEST_F(LinearTest, TapTablesInBothEdgeModes) {
    // Equal, enlarged and reduced axes, single-pixel ones on either side, and ratios that floats
    // cannot hold exactly.
    for (auto [nd, ns] : {std::pair{4u, 4u}, {8u, 4u}, {4u, 8u}, {5u, 1u}, {1u, 5u}, {7u, 3u}, {3u, 7u}, {16u, 9u}})
        for (uint32_t wrap : {0u, 1u}) {
            const auto built = Built(nd, ns, wrap), model = Model(nd, ns, wrap);
            for (uint32_t i = 0; i < nd; ++i)
                ASSERT_TRUE(SameTap(built[i], model[i])) << nd << " " << ns << " " << wrap << " " << i << ": " << built[i].j0
                                                         << " " << built[i].j1 << " " << built[i].w0;
        }
    // An unchanged axis: index 0 mixes its wrapped or mirrored neighbour; a 1-pixel axis
    // uses index 0 twice.
    EXPECT_EQ(Built(4, 4, 1)[0].j0, 3);
    EXPECT_EQ(Built(4, 4, 0)[0].j0, 0);
    for (uint32_t wrap : {0u, 1u})
        for (const Tap& t : Built(3, 1, wrap)) EXPECT_TRUE(t.j0 == 0 && t.j1 == 0);
    // Allocation failure: 0.
    FailAllocations({0});
    // Called by hand because Built would go on to read taps from the returned 0.
    PrepareCall({1});
    ctx.ebx = 4;
    ctx.edi = 4;
    CallGuestIndirect(&ctx, kTaps);
    EXPECT_EQ(ctx.eax, 0u);
}

// The 2D filter against the formula, and the reads of its two-row cache.
TEST_F(LinearTest, BilinearBitForBitWithTheRowCache) {
    // The filter's low byte is the kind; bit 0x10000 turns wrapping off across the width and
    // 0x20000 down the height.
    struct Case { uint32_t ws, hs, wd, hd, filter; };
    for (const Case& k : {Case{4, 4, 8, 8, 3}, Case{8, 6, 3, 4, 0x30003}, Case{5, 1, 5, 3, 0x20003}, Case{3, 5, 6, 5, 0x10003},
                          Case{6, 3, 4, 5, 0x20A03} /* only the low byte is the kind */}) {
        FakeImage src = Random(k.ws, k.hs, 1, k.ws * 7 + k.hs), dst = Blank(k.wd, k.hd);
        EXPECT_EQ(CallThiscall(kLinear2d, Converter(src, dst, k.filter)), 0u);
        const auto u = Model(k.wd, k.ws, !(k.filter & 0x10000)), v = Model(k.hd, k.hs, !(k.filter & 0x20000));
        // Mixes along the row first. It reads the image directly and not through the codec, so the
        // expected values add nothing to the log of reads.
        auto lerp = [&](uint32_t row, const Tap& s) {
            return AddColors(ScaleColor(src.At(s.j0, row), s.w0), ScaleColor(src.At(s.j1, row), s.w1));
        };
        std::vector<std::tuple<char, uint32_t, uint32_t>> reads;
        // The source rows held in the two buffers, -1 for none.
        int32_t row_a = -1, row_b = -1;
        for (uint32_t y = 0; y < k.hd; ++y) {
            const Tap& t = v[y];
            if (t.j0 != row_a) {
                // Moving down one source row makes the old second row the new first, so the
                // buffers swap instead of reading. With 4 rows enlarged to 8 and wrapping, y = 0
                // reads rows 3 and 0, y = 1 needs 0 and 1 and reads only 1, and y = 2 reads
                // nothing.
                if (t.j0 == row_b) row_a = t.j0, row_b = -1;
                else reads.emplace_back('r', t.j0, 0), row_a = t.j0;
            }
            // After a swap row_b is -1, so this read is always made. A one-row source is read
            // twice, once for each buffer.
            if (t.j1 != row_b) reads.emplace_back('r', t.j1, 0), row_b = t.j1;
            for (uint32_t x = 0; x < k.wd; ++x) {
                const Rgba want = AddColors(ScaleColor(lerp(t.j0, u[x]), t.w0), ScaleColor(lerp(t.j1, u[x]), t.w1));
                ASSERT_TRUE(SameColor(dst.At(x, y), want)) << k.ws << " " << x << " " << y;
            }
        }
        EXPECT_EQ(src.calls, reads) << k.ws << " " << k.hs;
        EXPECT_EQ(dst.calls.size(), k.hd);
    }
}

TEST_F(LinearTest, TrilinearBitForBit) {
    FakeImage src = Random(4, 4, 4, 121), dst = Blank(3, 2, 2);
    EXPECT_EQ(CallThiscall(kLinearVolume, Converter(src, dst, 0x40003)), 0u);
    const auto u = Model(3, 4, true), v = Model(2, 4, true), w = Model(2, 4, false);
    // Filter 0x40003 wraps in width and height but not in depth, whose bit is 0x40000.
    auto lerp = [&](uint32_t row, uint32_t slice, const Tap& s) {
        return AddColors(ScaleColor(src.At(s.j0, row, slice), s.w0), ScaleColor(src.At(s.j1, row, slice), s.w1));
    };
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x) {
                const Tap &r = w[z], &t = v[y], &s = u[x];
                // The order is width, height, then depth; each step rounds to float, so another
                // order could differ in the last bits.
                const Rgba a = AddColors(ScaleColor(lerp(t.j0, r.j0, s), t.w0), ScaleColor(lerp(t.j1, r.j0, s), t.w1));
                const Rgba b = AddColors(ScaleColor(lerp(t.j0, r.j1, s), t.w0), ScaleColor(lerp(t.j1, r.j1, s), t.w1));
                ASSERT_TRUE(SameColor(dst.At(x, y, z), AddColors(ScaleColor(a, r.w0), ScaleColor(b, r.w1)))) << x << y << z;
            }
    // The 2D routine declines the volume.
    FakeImage again = Blank(3, 2, 2);
    EXPECT_EQ(CallThiscall(kLinear2d, Converter(src, again, 3)), kFail);
}

// Enlarged volumes: a destination row whose first source row is the one pair B holds
// swaps both pairs; each slice starts with an empty cache.
TEST_F(LinearTest, TrilinearSwapsBothPairsAndStartsEachSliceAfresh) {
    struct Case { uint32_t ws, hs, ds, wd, hd, dd, filter; };
    for (const Case& k : {Case{3, 3, 2, 2, 6, 3, 0x3}, Case{2, 4, 3, 3, 7, 2, 0x70003}, Case{4, 2, 2, 2, 5, 4, 0x20003}}) {
        FakeImage src = Random(k.ws, k.hs, k.ds, k.ws * 31 + k.hs * 7 + k.ds), dst = Blank(k.wd, k.hd, k.dd);
        EXPECT_EQ(CallThiscall(kLinearVolume, Converter(src, dst, k.filter)), 0u);
        const auto u = Model(k.wd, k.ws, !(k.filter & 0x10000)), v = Model(k.hd, k.hs, !(k.filter & 0x20000)),
                   w = Model(k.dd, k.ds, !(k.filter & 0x40000));
        auto lerp = [&](uint32_t row, uint32_t slice, const Tap& s) {
            return AddColors(ScaleColor(src.At(s.j0, row, slice), s.w0), ScaleColor(src.At(s.j1, row, slice), s.w1));
        };
        // Each cache entry is a pair here: one row index read from both source slices, r.j0 before
        // r.j1, even where the two are the same slice.
        std::vector<std::tuple<char, uint32_t, uint32_t>> reads;
        int swaps = 0;
        for (uint32_t z = 0; z < k.dd; ++z) {
            const Tap& r = w[z];
            // The entries are known by row alone, so they cannot outlive a slice. In the first
            // case z = 1 and z = 2 both use slices 0 and 1, and the rows are still read again.
            int32_t row_a = -1, row_b = -1;
            for (uint32_t y = 0; y < k.hd; ++y) {
                const Tap& t = v[y];
                if (t.j0 != row_a) {
                    if (t.j0 == row_b) {
                        row_a = t.j0, row_b = -1, ++swaps;
                    } else {
                        reads.emplace_back('r', t.j0, r.j0), reads.emplace_back('r', t.j0, r.j1), row_a = t.j0;
                    }
                }
                if (t.j1 != row_b) reads.emplace_back('r', t.j1, r.j0), reads.emplace_back('r', t.j1, r.j1), row_b = t.j1;
                for (uint32_t x = 0; x < k.wd; ++x) {
                    const Tap& s = u[x];
                    const Rgba a = AddColors(ScaleColor(lerp(t.j0, r.j0, s), t.w0), ScaleColor(lerp(t.j1, r.j0, s), t.w1));
                    const Rgba b = AddColors(ScaleColor(lerp(t.j0, r.j1, s), t.w0), ScaleColor(lerp(t.j1, r.j1, s), t.w1));
                    ASSERT_TRUE(SameColor(dst.At(x, y, z), AddColors(ScaleColor(a, r.w0), ScaleColor(b, r.w1))))
                        << k.ws << ": " << x << " " << y << " " << z;
                }
            }
        }
        EXPECT_GT(swaps, 0) << "the case takes the swap";
        EXPECT_EQ(src.calls, reads) << k.ws << " " << k.hs << " " << k.ds;
        EXPECT_EQ(dst.calls.size(), k.hd * k.dd);
    }
}

// The blocks each routine asks for, in order: the tap tables (16 bytes a destination
// index), the destination row and the source rows (2 or 4 rows of the source width).
TEST_F(LinearTest, TablesAndRowsHaveTheirSizes) {
    struct Case { uint32_t ws, hs, ds, wd, hd, dd, routine; std::vector<uint32_t> sizes; };
    for (const Case& k : {Case{5, 3, 1, 7, 2, 1, kLinear2d, {7 * 16, 2 * 16, 7 * 16, 2 * 5 * 16}},
                          Case{3, 5, 2, 4, 6, 9, kLinearVolume, {4 * 16, 6 * 16, 9 * 16, 4 * 16, 4 * 3 * 16}}}) {
        FakeImage src = Random(k.ws, k.hs, k.ds, 17), dst = Blank(k.wd, k.hd, k.dd);
        const uint32_t converter = Converter(src, dst, 3);
        // Taken just before the call, so that only the routine's own requests are compared and its
        // releases can be checked.
        const size_t first = allocator_calls.size(), live = heap_blocks.size();
        EXPECT_EQ(CallThiscall(k.routine, converter), 0u);
        std::vector<uint32_t> sizes;
        // Slot 0 is the allocating method; calls to other slots are left out.
        for (size_t i = first; i < allocator_calls.size(); ++i)
            if (allocator_calls[i].slot == 0) sizes.push_back(allocator_calls[i].size);
        EXPECT_EQ(sizes, k.sizes) << std::hex << k.routine;
        EXPECT_EQ(heap_blocks.size(), live);
    }
}

TEST_F(LinearTest, DeclinedJobsAndOutOfMemory) {
    FakeImage src = Random(4, 4, 1, 5), dst = Blank(2, 2);
    // Kinds 5 and 2 are declined for the kind alone, since the images themselves are flat.
    EXPECT_EQ(CallThiscall(kLinear2d, Converter(src, dst, 5)), kFail);
    EXPECT_EQ(CallThiscall(kLinearVolume, Converter(src, dst, 2)), kFail);
    // A source codec of kind 3 is declined even when the filter kind is right.
    const uint32_t kind3_source = MakeFakeCodec(src, 6, 3), dest = MakeFakeCodec(dst);
    EXPECT_EQ(CallThiscall(kLinear2d, Converter(kind3_source, dest, 3)), kFail);
    EXPECT_TRUE(dst.calls.empty());
    const size_t live = heap_blocks.size();
    // The flat routine makes four requests: two tap tables, the destination row and the source
    // rows. Each fails in turn, and the blocks obtained before it must be released.
    for (int failing : {0, 1, 2, 3}) {
        // Each call wraps the hook set before it. The older hooks have already passed their
        // failing number, so they only hand requests on.
        FailAllocations({failing});
        EXPECT_EQ(CallThiscall(kLinear2d, Converter(src, dst, 3)), kOutOfMemory) << failing;
        EXPECT_EQ(heap_blocks.size(), live);
    }
    FakeImage vol = Random(2, 2, 2, 6), vdst = Blank(1, 1, 1);
    // With three tables in a volume, request 2 is the depth table and request 4 the source rows.
    for (int failing : {2, 4}) {
        FailAllocations({failing});
        EXPECT_EQ(CallThiscall(kLinearVolume, Converter(vol, vdst, 3)), kOutOfMemory);
        EXPECT_EQ(heap_blocks.size(), live);
    }
}

}  // namespace TW_TEST_FILE_ID
