/*
 * Runs the guest colour block fit on records built in guest memory and checks the result in two
 * ways. One set of tests packs the fit into a DXT1 block, decodes it with libsquish and compares
 * the squared error with libsquish's own cluster fit. The other replays the search in C++ through
 * the guest's axis, ordering, cluster fit and finishing routines and demands identical integers.
 * The guest routines keep state at fixed addresses, so tests that compare the two sides set the
 * persistent cells to the same values before each run.
 */
#include <squish.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "dxt_fixture.h"

GUEST_EXTERN(0x186629, dxt_fit_color_block);
GUEST_EXTERN(0x186af2, dxt_fit_color_block_186af2);
GUEST_EXTERN(0x186483, dxt_finish_color_endpoints);
GUEST_EXTERN(0x183c56, dxt_principal_axis);
GUEST_EXTERN(0x183fa4, dxt_farthest_pair_axis);
GUEST_EXTERN(0x184080, dxt_sort_by_projection);
GUEST_EXTERN(0x18418f, dxt_ordering_repeats);
GUEST_EXTERN(0x1841dd, dxt_cluster_fit);
GUEST_EXTERN(0x184685, dxt_cluster_fit_bounded);

namespace TW_TEST_FILE_ID {
using Rgb = std::array<int, 3>;

class ColorBlockFitTest : public DxtFixture {
protected:
    // Record() copies these into the record, and the reference search reads them too, so a test
    // that changes them must do so before calling either.
    std::array<double, 3> channel_weights{1.0, 1.0, 1.0};
    // A DxtColorFit record of the texels (8-bit channels as 0..1) and the channel weights.
    uint32_t Record(const std::vector<Rgb>& texels, int asked) {
        // The 512 bytes are the count at 0, 16 texels of 24 bytes from 8, three weights from 392,
        // the palette size asked at 416 and used at 420, six levels from 424 and 16 indices from
        // 448. The last index ends exactly at 512.
        const uint32_t fit = AllocData(512);
        WriteGuestU32(fit, uint32_t(texels.size()));
        for (size_t i = 0; i < texels.size(); ++i)
            for (int c = 0; c < 3; ++c) WriteDouble(fit + 8 + 24 * uint32_t(i) + 8 * c, texels[i][c] / 255.0);
        for (int c = 0; c < 3; ++c) WriteDouble(fit + 392 + 8 * c, channel_weights[c]);
        WriteGuestU32(fit + 416, uint32_t(asked));
        return fit;
    }
    uint32_t Fit(const std::vector<Rgb>& texels, int asked) {
        const uint32_t fit = Record(texels, asked);
        CallStdcall(guest::dxt_fit_color_block, {fit});
        return fit;
    }
    // The DXT1 block as the texture compressor packs it: endpoints as 5:6:5 words ordered
    // for the palette size used, 2-bit codes.
    std::array<uint8_t, 8> Pack(uint32_t fit, size_t n) {
        const int used = int(ReadGuestU32(fit + 420));
        const auto l = ReadInts(fit + 424, 6);
        // Levels are already quantised, 0 to 31 for red and blue and 0 to 63 for green. A larger
        // value would spill into the neighbouring field.
        uint16_t w0 = uint16_t((l[0] << 11) | (l[1] << 5) | l[2]), w1 = uint16_t((l[3] << 11) | (l[4] << 5) | l[5]);
        std::vector<int32_t> idx = ReadInts(fit + 448, n);
        // DXT1 tells its modes apart by word order: w0 > w1 means four colours, otherwise three.
        // Swapping the endpoints reverses the palette, so codes must follow: with four entries 0,
        // 2, 3, 1 become 1, 3, 2, 0, while with three entries code 2 is the midpoint and stays.
        if ((used == 4 && w0 < w1) || (used == 3 && w0 > w1)) {
            std::swap(w0, w1);
            for (int32_t& i : idx) i = i < 2 ? 1 - i : (used == 4 ? 5 - i : i);
        }
        // Equal words select the three-colour mode, where code 3 is transparent black. Both
        // endpoints are the same colour here, so code 0 gives the intended texel.
        if (used == 4 && w0 == w1)
            for (int32_t& i : idx) i = 0;
        std::array<uint8_t, 8> b{uint8_t(w0), uint8_t(w0 >> 8), uint8_t(w1), uint8_t(w1 >> 8)};
        uint32_t bits = 0;
        // Texel i takes bits 2i and 2i + 1, so index 3 for texel 2 sets bits 4 and 5. Texels past
        // n keep code 0.
        for (size_t i = 0; i < n; ++i) bits |= uint32_t(idx[i] & 3) << (2 * i);
        for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(bits >> (8 * i));
        return b;
    }
    // Returns all 16 texels even for a shorter block, so callers look only at the first n. Alpha
    // values are appended to the vector without clearing it.
    static std::vector<Rgb> Decode(const std::array<uint8_t, 8>& block, std::vector<int>* alpha = nullptr) {
        uint8_t rgba[64];
        squish::Decompress(rgba, block.data(), squish::kDxt1);
        std::vector<Rgb> out;
        for (int i = 0; i < 16; ++i) {
            out.push_back({rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
            if (alpha) alpha->push_back(rgba[4 * i + 3]);
        }
        return out;
    }
    // The loop runs over the source texels, so the padding at the end of a longer decoded block
    // adds nothing.
    static double Error(const std::vector<Rgb>& texels, const std::vector<Rgb>& decoded) {
        double e = 0;
        for (size_t i = 0; i < texels.size(); ++i)
            for (int c = 0; c < 3; ++c) e += std::pow(decoded[i][c] - texels[i][c], 2);
        return e;
    }
    // libsquish's cluster fit of the same texels (the block padded by repeating them); its
    // DXT3 colour half is always four-colour, its DXT1 block may take three.
    static double SquishError(const std::vector<Rgb>& texels, bool three_colour) {
        // Sixteen bytes hold a DXT3 block; a DXT1 block uses the first eight.
        uint8_t rgba[64], block[16];
        const int format = three_colour ? squish::kDxt1 : squish::kDxt3;
        int mask = 0;
        for (size_t i = 0; i < 16; ++i) {
            const Rgb& t = texels[i % texels.size()];
            rgba[4 * i] = uint8_t(t[0]), rgba[4 * i + 1] = uint8_t(t[1]), rgba[4 * i + 2] = uint8_t(t[2]);
            rgba[4 * i + 3] = 255;
            // Only the real texels are marked as used, so the repeated padding does not pull on
            // libsquish's fit. Five texels give mask 0x1F.
            if (i < texels.size()) mask |= 1 << i;
        }
        float uniform[3] = {1, 1, 1};
        squish::CompressMasked(rgba, mask, block, format | squish::kColourClusterFit, uniform);
        uint8_t back[64];
        squish::Decompress(back, block, format);
        double e = 0;
        for (size_t i = 0; i < texels.size(); ++i)
            for (int c = 0; c < 3; ++c) e += std::pow(back[4 * i + c] - texels[i][c], 2);
        return e;
    }
    // Style 0 gives unrelated colours, the others a noisy gradient, a mix of two colours and a
    // single colour. The length is 1 to 16, so callers that need several distinct colours must
    // check for them.
    std::vector<Rgb> RandomBlock(int style) {
        const int n = RandomInt(1, 16);
        std::vector<Rgb> t;
        Rgb a{RandomInt(0, 255), RandomInt(0, 255), RandomInt(0, 255)}, b{RandomInt(0, 255), RandomInt(0, 255), RandomInt(0, 255)};
        for (int i = 0; i < n; ++i) {
            switch (style) {
            case 0: t.push_back({RandomInt(0, 255), RandomInt(0, 255), RandomInt(0, 255)}); break;
            case 1: {  // a gradient with a little noise
                // The divisor is held at 1 or more because a one-texel block would otherwise
                // divide by zero. With five texels, s runs 0, 0.25, 0.5, 0.75, 1.
                const double s = double(i) / std::max(1, n - 1);
                Rgb c;
                for (int k = 0; k < 3; ++k) c[k] = std::clamp(int(std::lround(a[k] + (b[k] - a[k]) * s)) + RandomInt(-3, 3), 0, 255);
                t.push_back(c);
                break;
            }
            case 2: t.push_back(RandomInt(0, 1) ? a : b); break;  // two colours
            default: t.push_back(a); break;                       // one colour
            }
        }
        return t;
    }
};

TEST_F(ColorBlockFitTest, WholeBlocksDecodeWithinLibsquishError) {
    double ours4 = 0, theirs4 = 0, ours3 = 0, theirs3 = 0;
    for (int t = 0; t < 400; ++t) {
        const int style = t % 4;
        const auto texels = RandomBlock(style);
        const int asked = RandomInt(3, 4);
        const uint32_t fit = Fit(texels, asked);
        const int used = int(ReadGuestU32(fit + 420));
        ASSERT_TRUE(used == 3 || used == 4) << t;
        // A fit of more than one colour uses three entries only when asked to.
        const bool one_colour = std::all_of(texels.begin(), texels.end(), [&](const Rgb& x) { return x == texels[0]; });
        // A one-colour block is exempt, since it may use three entries although four were asked.
        if (!one_colour && asked == 4) EXPECT_EQ(used, 4) << t;
        if (asked == 3) EXPECT_EQ(used, 3) << t;
        std::vector<int> alpha;
        const auto decoded = Decode(Pack(fit, texels.size()), &alpha);
        // Alpha 0 would mean that a texel got code 3 in a block that decodes in three-colour mode.
        for (size_t i = 0; i < texels.size(); ++i) ASSERT_EQ(alpha[i], 255) << "texel " << i << " decodes transparent";
        // The block limit below allows a quarter more than libsquish plus 48 per texel, which is
        // an error of 4 in each of the three channels (3 * 16). For ten texels and a libsquish
        // error of 1000 the limit is 1250 + 480 = 1730.
        const double e = Error(texels, decoded), s = SquishError(texels, asked == 3);
        // Four entries asked: against libsquish's four-colour fit, block by block. Three
        // asked: libsquish may still use four, so only the totals are compared.
        if (asked == 4) EXPECT_LE(e, s * 1.25 + 48.0 * texels.size()) << t << " style " << style;
        (asked == 4 ? ours4 : ours3) += e;
        (asked == 4 ? theirs4 : theirs3) += s;
        // Texels of one colour share an index.
        const auto idx = ReadInts(fit + 448, texels.size());
        for (size_t i = 0; i < texels.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (texels[i] == texels[j]) EXPECT_EQ(idx[i], idx[j]);
        // The same block fitted twice gives the same output.
        const uint32_t again = Fit(texels, asked);
        // The 7 + n words from offset 420 are the palette size, the six levels and the n indices.
        EXPECT_EQ(ReadInts(again + 420, 7 + texels.size()), ReadInts(fit + 420, 7 + texels.size()));
        if (HasFailure()) break;
    }
    // Totals are held tighter than single blocks: one block may lose to libsquish by chance, but
    // the sum over all four-entry blocks may exceed it by only 5 percent.
    EXPECT_LE(ours4, theirs4 * 1.05) << "total error against libsquish's";
    EXPECT_LE(ours3, theirs3 * 1.25) << "total error against libsquish's";
}

TEST_F(ColorBlockFitTest, OneAndTwoColours) {
    // One colour: every texel the same index, the colour decoded exactly where 5:6:5 allows.
    uint32_t fit = Fit({{255, 0, 0}, {255, 0, 0}, {255, 0, 0}}, 4);
    auto idx = ReadInts(fit + 448, 3);
    EXPECT_EQ(idx[0], idx[1]);
    EXPECT_EQ(idx[1], idx[2]);
    // Red 255 is level 31 of 31, which expands back to exactly 255.
    EXPECT_EQ(Decode(Pack(fit, 3))[0], (Rgb{255, 0, 0}));
    // Two colours: both decode exactly.
    fit = Fit({{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}}, 4);
    auto d = Decode(Pack(fit, 4));
    EXPECT_EQ(d[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(d[1], (Rgb{255, 255, 255}));
    EXPECT_EQ(ReadGuestU32(fit + 420), 4u);
}

TEST_F(ColorBlockFitTest, NothingIsWrittenForAnEmptyBlock) {
    // Record() is given one texel so that the rest of the record is valid; the count is then set
    // to 0 to make the block empty.
    const uint32_t fit = Record({{1, 2, 3}}, 4);
    WriteGuestU32(fit, 0);
    WriteGuestU32(fit + 420, 0xABCD);
    CallStdcall(guest::dxt_fit_color_block, {fit});
    EXPECT_EQ(ReadGuestU32(fit + 420), 0xABCDu);
    // A null record must simply return. There is no output to check, so the call passes by coming
    // back without a fault.
    CallStdcall(guest::dxt_fit_color_block, {0});
}

// The record holds 16 texels: a larger count fits those 16 and writes nothing past the
// record's 16 indices.
TEST_F(ColorBlockFitTest, ACountAboveSixteenStaysInsideTheRecord) {
    std::vector<Rgb> texels;
    for (int i = 0; i < 16; ++i) texels.push_back({16 * i, 255 - 9 * i, (37 * i) & 255});
    const uint32_t fit = Record(texels, 4), after = AllocData(64);
    // The guard bytes prove something only if they start right behind the record. Index 17 would
    // be written at 448 + 64 = 512, which is their first byte.
    ASSERT_EQ(after, fit + 512);
    for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(after + i, 0xA5);
    // A seventeenth texel would be read from 8 + 16 * 24 = 392, where the channel weights lie.
    WriteGuestU32(fit, 17);
    CallStdcall(guest::dxt_fit_color_block, {fit});
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(ReadGuestU8(after + i), 0xA5) << i;
    const int used = int(ReadGuestU32(fit + 420));
    EXPECT_TRUE(used == 3 || used == 4);
    for (int32_t index : ReadInts(fit + 448, 16)) {
        EXPECT_GE(index, 0);
        EXPECT_LT(index, used);
    }
}

TEST_F(ColorBlockFitTest, AZeroWeightChannelTakesTheOneColourPath) {
    // Texels differing only in channel 1, whose weight is below the floor: one distinct
    // colour; the fit ends on the one-colour path with a valid block.
    DxtImageConstants k;
    k.zero = 0.0625;  // the weight floor
    WriteConstants(k);
    const uint32_t fit = Record({{10, 20, 30}, {10, 200, 30}, {10, 90, 30}}, 4);
    // Offset 392 + 8 is the weight of channel 1. At 0.03125 it lies below the 0.0625 floor, so the
    // values 20, 200 and 90 all become 0 and the three texels coincide.
    WriteDouble(fit + 392 + 8, 0.03125);
    CallStdcall(guest::dxt_fit_color_block, {fit});
    const int used = int(ReadGuestU32(fit + 420));
    EXPECT_TRUE(used == 3 || used == 4);
    const auto idx = ReadInts(fit + 448, 3);
    EXPECT_EQ(idx[0], idx[1]);
    EXPECT_EQ(idx[0], idx[2]);
    for (int32_t l : ReadInts(fit + 424, 6)) {
        EXPECT_GE(l, 0);
        EXPECT_LE(l, 63);
    }
    // A weight equal to the floor is kept (strictly below becomes 0).
    const uint32_t kept = Record({{10, 20, 30}, {10, 200, 30}, {10, 90, 30}}, 4);
    WriteDouble(kept + 392 + 8, 0.0625);
    CallStdcall(guest::dxt_fit_color_block, {kept});
    // 0x480F98 is where the fit keeps the three weights after applying the floor, 8 bytes per
    // channel.
    EXPECT_EQ(guest::ReadF64(0x480F98 + 8), 0.0625);
}
TEST_F(ColorBlockFitTest, EntryAtTheOrderingCopyFinishesFromTheFrame) {
    // A whole fit leaves the block's distinct colours in the work areas. Entered at the
    // copy of candidate 1's ordering with candidate 0 the last to run a fit and its pair
    // inside the cube, the routine quantises candidate 0's pair plus the mean.
    const std::vector<Rgb> texels = {{10, 20, 30}, {200, 40, 60}, {90, 220, 10}, {10, 20, 30}, {150, 150, 150}};
    Fit(texels, 4);
    // The pair is relative to the mean and must stay inside the colour cube, or the bounded refit
    // would run first. In channel 0 the mean is 92/255, so -0.1 lands near 0.26.
    const std::vector<double> centred = {-0.1, 0.05, -0.02, 0.12, -0.03, 0.04};
    WriteDoubles(0x480850, centred);
    // A fresh record ensures that the outputs checked below come from this entry and not from the
    // fit above.
    const uint32_t record = Record(texels, 4);
    PrepareCall({record});
    // Entering in the middle skips the routine's own prologue, so the test builds the 1320-byte
    // frame by hand. Its last slot, at 1316, holds the saved ebx, which must be back in the
    // register on return.
    ctx.esp -= 1320;
    const uint32_t frame = ctx.esp;
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(frame + 4 * i, 3 - i);  // ring row 0
    // Three intervals mean four palette entries, matching the palette size given to the direct
    // call below.
    WriteGuestU32(frame + 1216, 3);                                        // candidate 0's intervals
    WriteGuestU32(frame + 1228, 0);
    WriteGuestU32(frame + 1232, 0);
    WriteGuestU32(frame + 1236, 0);
    WriteGuestU32(frame + 1240, 0);  // last: candidate 0
    WriteGuestU32(frame + 1244, 1);  // candidate 1's copy
    WriteGuestU32(frame + 1248, 4);
    // Maps each texel to its distinct colour: texel 3 repeats texel 0, so five texels share four
    // colours.
    const uint32_t map[5] = {0, 1, 2, 0, 3};
    for (uint32_t i = 0; i < 5; ++i) WriteGuestU32(frame + 1252 + 4 * i, map[i]);
    WriteGuestU32(frame + 1316, kSentinelEbx);
    // Junk in the scratch registers shows that the entry takes its state from the frame and the
    // work areas.
    ctx.eax = ctx.ecx = ctx.edx = 0xDEADBEEF;
    guest::dxt_fit_color_block_186af2(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadInts(frame + 1024 + 64, 4), (std::vector<int32_t>{3, 2, 1, 0}));  // the copied ordering

    // The same quantisation called directly.
    std::vector<double> start(6);
    for (int e = 0; e < 2; ++e)
        for (int c = 0; c < 3; ++c) start[3 * e + c] = centred[3 * e + c] + guest::ReadF64(0x480F78 + 8 * c);
    const uint32_t levels = AllocData(24), indices = AllocData(64), palette = AllocData(4);
    WriteGuestU32(palette, 4);
    CallWithEbx(guest::dxt_finish_color_endpoints,
                {1, 4, 4, 0x480AC8, 0x4808C8, 0x480F98, DataDoubles(start), levels, indices}, palette);
    // Drops the value that the call leaves on the FPU stack, so the stack is level again for later
    // calls.
    guest::FpuPop(&ctx);
    EXPECT_EQ(ReadInts(record + 424, 6), ReadInts(levels, 6));
    EXPECT_EQ(ReadGuestU32(record + 420), ReadGuestU32(palette));
    const auto want = ReadInts(indices, 4);
    const auto got = ReadInts(record + 448, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], want[map[i]]) << i;
}
// The search as written, driving the (separately tested) axes, orderings, cluster fits
// and final quantisation in its order; the block fit must give the same bits.
struct SearchOutput {
    std::vector<int32_t> out;  // palette size used, levels, texel indices
};
class ColorSearchTest : public ColorBlockFitTest {
protected:
    // Empty for blocks of fewer than three distinct weighted colours (paths of their own).
    SearchOutput Reference(const std::vector<Rgb>& texels, int asked) {
        // Repeats the search in C++ up to the guest calls. Operand order and the order of sums
        // matter, because the result must match bit for bit and floating-point addition is not
        // associative.
        const int n = int(texels.size());
        const double inv = constants.one / n;
        std::vector<double> y(3 * n), centred(3 * n), mean(3, 0.0), w(3);
        for (int c = 0; c < 3; ++c) w[c] = channel_weights[c] < constants.zero ? 0.0 : channel_weights[c];
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int i = 0; i < n; ++i) sum = sum + (y[3 * i + c] = w[c] * (texels[i][c] / 255.0));
            mean[c] = inv * sum;
            for (int i = 0; i < n; ++i) centred[3 * i + c] = y[3 * i + c] - mean[c];
        }
        std::vector<double> distinct, sums, weights;
        std::vector<int> map(n);
        for (int i = 0; i < n; ++i) {
            int j = 0;
            // Colours are compared exactly and after weighting, so texels that differ only in a
            // channel of weight 0 merge into one.
            while (j < int(weights.size()) && !(distinct[3 * j] == y[3 * i] && distinct[3 * j + 1] == y[3 * i + 1] &&
                                                distinct[3 * j + 2] == y[3 * i + 2]))
                ++j;
            if (j < int(weights.size())) {
                for (int c = 0; c < 3; ++c) sums[3 * j + c] = sums[3 * j + c] + centred[3 * i + c];
                // The first occurrence counts as 1.0 and each later one adds the image's constant.
                // With a constant of 1.0625, three occurrences in eight texels give 3.125, then
                // 3.125 * 0.1328125, about 0.415.
                weights[j] = weights[j] + constants.one;
            } else {
                for (int c = 0; c < 3; ++c) distinct.push_back(y[3 * i + c]), sums.push_back(centred[3 * i + c]);
                weights.push_back(1.0);
            }
            map[i] = j;
        }
        const uint32_t U = uint32_t(weights.size());
        if (U < 3) return {};
        for (uint32_t j = 0; j < U; ++j) {
            weights[j] = weights[j] * inv;
            for (int c = 0; c < 3; ++c) sums[3 * j + c] = sums[3 * j + c] * inv;
        }
        const uint32_t d_at = DataDoubles(distinct), s_at = DataDoubles(sums), w_at = DataDoubles(weights);
        const uint32_t cw = DataDoubles(w);
        // The colour cube in weighted, centred coordinates: three lower limits at 0 minus the
        // mean, then three upper limits at the weight minus the mean.
        std::vector<double> bounds = {-mean[0], -mean[1], -mean[2], w[0] - mean[0], w[1] - mean[1], w[2] - mean[2]};
        const uint32_t b_at = DataDoubles(bounds), c_at = DataDoubles(centred);
        // The ring holds 16 orderings of 64 bytes each. The finals hold one ordering per
        // candidate, and the pairs hold two endpoints of three doubles per candidate.
        const uint32_t axis = AllocData(24), ring = AllocData(1024), finals = AllocData(128), pairs = AllocData(96);
        const uint32_t intervals = AllocData(8);
        double errors[2] = {0, 0};
        CallWithEbx(guest::dxt_principal_axis, {}, axis, c_at, uint32_t(n));
        auto sort = [&](uint32_t row, uint32_t tie) {
            ctx.eax = axis;
            ctx.edx = d_at;
            CallStdcall(guest::dxt_sort_by_projection, {U, ring + 64 * row, tie});
        };
        auto repeats = [&](uint32_t a, uint32_t b) {
            ctx.eax = ring + 64 * a;
            ctx.edx = U;
            return CallStdcall(guest::dxt_ordering_repeats, {ring + 64 * b}) != 0;
        };
        uint32_t j = 0;
        // The repeat flag lives outside the lambda on purpose of order: at row 0 the first loop
        // has no rows to compare, so the value from the previous advance stands, and if true it
        // also skips the second loop.
        bool wrapped = false, repeat = false;
        // Sorts along the current axis into the next ring row and reports whether that ordering
        // was already tried. Later rows hold older orderings only once the ring has wrapped, so
        // they are compared only then. A repeat is sorted once more under the other tie rule if
        // retry is set.
        auto advance = [&](bool retry) {
            j = (j + 1) % 16;
            if (j == 0) wrapped = true;
            for (uint32_t tie = 0;; ++tie) {
                sort(j, tie);
                for (uint32_t i = j; i-- > 0;)
                    if ((repeat = repeats(j, i))) break;
                if (!repeat && wrapped)
                    for (uint32_t i = j + 1; i < 16; ++i)
                        if ((repeat = repeats(j, i))) break;
                if (!(repeat && retry && tie == 0)) return repeat;
            }
        };
        sort(0, 0);
        int last = -1;
        for (uint32_t k = 0; k < 2; ++k) {
            // The counter is tested before it drops, so the body runs at most 17 times, and the
            // last pass gets no second tie rule. Candidate 1 spends its first pass on setting the
            // farthest-pair axis, which leaves it at most 16 fits.
            for (int attempts = 16;;) {
                WriteGuestU32(intervals + 4 * k, uint32_t(asked - 1));
                if (k == 1 && attempts == 16) {
                    CallWithEbx(guest::dxt_farthest_pair_axis, {U}, d_at, 0, 0, axis);
                } else {
                    errors[k] = CallForSt0(guest::dxt_cluster_fit, {intervals + 4 * k, U, s_at, w_at, pairs + 48 * k, axis},
                                           0, ring + 64 * j);
                    last = int(k);
                }
                const bool rep = advance(attempts != 0);
                if (attempts-- == 0 || rep) break;
            }
            for (uint32_t i = 0; i < U; ++i) WriteGuestU32(finals + 64 * k + 4 * i, ReadGuestU32(ring + 64 * j + 4 * i));
        }
        // Candidate 1 wins only if it ran the last fit, and then also on equal errors. If its
        // first ordering was a repeat it ran no fit, errors[1] is still 0, and candidate 0 must be
        // taken.
        const uint32_t c = last == 1 && !(errors[0] < errors[1]) ? 1 : 0;
        bool inside = true;
        for (int e = 0; e < 2; ++e)
            for (int ch = 0; ch < 3; ++ch) {
                const double v = guest::ReadF64(pairs + 48 * c + 24 * e + 8 * ch);
                if (v < bounds[ch] || v > bounds[3 + ch]) inside = false;
            }
        if (!inside) {
            // The refit starts from the chosen candidate's final ordering, in row 0 of a restarted
            // ring. Clearing the wrap flag keeps the stale rows above j out of the comparison. At
            // most nine fits run, so the ring does not wrap again.
            for (uint32_t i = 0; i < U; ++i) WriteGuestU32(ring + 4 * i, ReadGuestU32(finals + 64 * c + 4 * i));
            j = 0;
            wrapped = false;
            for (int attempts = 8;;) {
                WriteGuestU32(intervals + 4 * c, uint32_t(asked - 1));
                errors[c] = CallForSt0(guest::dxt_cluster_fit_bounded,
                                       {intervals + 4 * c, U, s_at, w_at, b_at, pairs + 48 * c, axis}, 0, ring + 64 * j);
                const bool rep = advance(true);
                if (attempts-- == 0 || rep) break;
            }
        }
        std::vector<double> start(6);
        // Adding the mean back turns the centred pair into weighted colours, the form of the
        // distinct colours passed along with it.
        for (int e = 0; e < 2; ++e)
            for (int ch = 0; ch < 3; ++ch) start[3 * e + ch] = guest::ReadF64(pairs + 48 * c + 24 * e + 8 * ch) + mean[ch];
        const uint32_t levels = AllocData(24), indices = AllocData(64), palette = AllocData(4);
        WriteGuestU32(palette, ReadGuestU32(intervals + 4 * c) + 1);
        CallWithEbx(guest::dxt_finish_color_endpoints,
                    {uint32_t(asked == 4), uint32_t(asked), U, d_at, w_at, cw, DataDoubles(start), levels, indices}, palette);
        guest::FpuPop(&ctx);
        SearchOutput r;
        r.out.push_back(int32_t(ReadGuestU32(palette)));
        for (int32_t l : ReadInts(levels, 6)) r.out.push_back(l);
        const auto idx = ReadInts(indices, U);
        // The finishing routine gives one index per distinct colour, and the map spreads them over
        // the texels.
        for (int i = 0; i < n; ++i) r.out.push_back(idx[map[i]]);
        return r;
    }
};

TEST_F(ColorSearchTest, BlockFitFollowsTheSearchOnRandomBlocks) {
    int checked = 0;
    for (int t = 0; t < 400; ++t) {
        auto texels = RandomBlock(t % 3);
        if (t % 4 == 3)  // corners of the cube: pairs leave it, projections tie
            for (Rgb& x : texels)
                for (int& v : x) v = RandomInt(0, 1) * 255;
        if (texels.size() < 3) continue;
        const int asked = RandomInt(3, 4);
        // Each side first runs from the same cluster-fit state (v* and d* persist).
        WriteDouble(0x47CE40, 0.5);
        WriteDouble(0x2C1938, 1.0);
        WriteDouble(0x47D0C0, 0.5);
        WriteDouble(0x2C1940, 1.0);
        // The reference runs first because both sides use the guest's work areas. Whatever is read
        // from those after the block fit must be the fit's own.
        const SearchOutput want = Reference(texels, asked);
        WriteDouble(0x47CE40, 0.5);
        WriteDouble(0x2C1938, 1.0);
        WriteDouble(0x47D0C0, 0.5);
        WriteDouble(0x2C1940, 1.0);
        const uint32_t fit = Fit(texels, asked);
        // Blocks of two distinct colours take their own path.
        if (want.out.empty()) continue;
        std::vector<int32_t> got = {int32_t(ReadGuestU32(fit + 420))};
        for (int32_t l : ReadInts(fit + 424, 6)) got.push_back(l);
        for (int32_t i : ReadInts(fit + 448, texels.size())) got.push_back(i);
        ++checked;
        ASSERT_EQ(got, want.out) << t;
    }
    // Blocks with fewer than three distinct colours are skipped, so this guards against a run that
    // compares almost nothing.
    EXPECT_GT(checked, 100);
}

TEST_F(ColorSearchTest, BlockFitFollowsTheSearchWithTheImagesOneFloorAndWeights) {
    // The numerator of 1/n and the occurrence step (0x22F438) and the weight floor
    // (0x2311D0) take values of their own; one channel weight in four lies below the
    // floor and counts as 0.
    DxtImageConstants k;
    k.one = 1.0625;
    k.zero = 0.0625;
    WriteConstants(k);
    int checked = 0, floored = 0;
    for (int t = 0; t < 200; ++t) {
        auto texels = RandomBlock(t % 3);
        if (t % 3 == 2) {  // four colours, each repeated: distinct colours of several occurrences
            const std::vector<Rgb> few = RandomBlock(0);
            texels.clear();
            // The modulo keeps the pick valid when the random block has fewer than four texels:
            // with two, picks 0 to 3 give 0, 1, 0, 1.
            for (int i = RandomInt(8, 16); i > 0; --i) texels.push_back(few[RandomInt(0, 3) % few.size()]);
        }
        if (texels.size() < 3) continue;
        // 0.046875 lies below the floor of 0.0625 and counts as 0, while 1.25 is kept as it is.
        channel_weights = {0.75, t % 4 == 1 ? 0.046875 : 1.25, 0.5};
        const int asked = RandomInt(3, 4);
        WriteDouble(0x47CE40, 0.5);
        WriteDouble(0x2C1938, 1.0);
        WriteDouble(0x47D0C0, 0.5);
        WriteDouble(0x2C1940, 1.0);
        const SearchOutput want = Reference(texels, asked);
        WriteDouble(0x47CE40, 0.5);
        WriteDouble(0x2C1938, 1.0);
        WriteDouble(0x47D0C0, 0.5);
        WriteDouble(0x2C1940, 1.0);
        const uint32_t fit = Fit(texels, asked);
        if (want.out.empty()) continue;
        std::vector<int32_t> got = {int32_t(ReadGuestU32(fit + 420))};
        for (int32_t l : ReadInts(fit + 424, 6)) got.push_back(l);
        for (int32_t i : ReadInts(fit + 448, texels.size())) got.push_back(i);
        ++checked;
        floored += t % 4 == 1;
        ASSERT_EQ(got, want.out) << t;
        for (uint32_t c = 0; c < 3; ++c)
            ASSERT_EQ(guest::ReadF64(0x480F98 + 8 * c), c == 1 && t % 4 == 1 ? 0.0 : channel_weights[c]) << t;
        // The fit's own 1/n uses the image's numerator, so eight texels give 1.0625 / 8 =
        // 0.1328125 and not 0.125.
        ASSERT_EQ(guest::ReadF64(0x480F90), k.one / double(texels.size())) << t;
    }
    EXPECT_GT(checked, 60);
    // Makes sure that enough of the compared blocks really had a weight below the floor.
    EXPECT_GT(floored, 10);
}
}  // namespace TW_TEST_FILE_ID
