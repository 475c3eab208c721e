// The two per-texel routines of the light maps. The mask expansion against scipy's
// convolution of the mask bits with each row of the 3 x 3 kernel (the edges repeated, each
// row's sum truncated as the table does), over the mask table as float_tables_init fills it,
// on random masks of widths that are not a multiple of 8; the null mask; a single row. The
// palette row blend against its formula evaluated here, on random rectangles, modes (garbage
// above the mode byte), counters and buffers, with the described edge rows and the cut of a
// modulated row at the row buffer. The image's constants and tables are distinctive.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "lighting_fixture.h"
#include "surface_light_maps_model.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kMaskExpand = 0x146ba0, kBlend = 0x1478d0;
constexpr uint32_t kStride = 0x45aa38, kMaskBytes = 0x45aa34, kMap = 0x45fae0, kRecord = 0x45fc70 + 5 * 180;

class LightMapRowsTest : public LightingFixture {
protected:
    std::mt19937 rng{0x146ba0};
    uint32_t Random(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

    void SetUp() override {
        LightingFixture::SetUp();
        for (uint32_t i = 0; i < 128; ++i)
            for (uint32_t k = 0; k < 4; ++k) WriteGuestU32(kMaskExpandTable + 16 * i + 4 * k, MaskEntry(i, k));
    }

    // ---- the mask expansion ----
    struct Mask {
        uint32_t s, h;
        std::vector<uint8_t> bytes;
    };
    // The reference's three kernel-row terms of each mask, 8 S H values each.
    std::vector<std::array<std::vector<uint32_t>, 3>> Reference(const std::vector<Mask>& masks) {
        std::ostringstream input;
        for (const Mask& m : masks) {
            input << m.s << ' ' << m.h << ' ';
            for (uint8_t b : m.bytes) input << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
            input << '\n';
        }
        char path[] = "/tmp/mask_expand_XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        const std::string text = input.str();
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        FILE* p = ::popen(("python3 " MASK_EXPAND_REFERENCE " < " + std::string(path)).c_str(), "r");
        std::vector<std::array<std::vector<uint32_t>, 3>> out(masks.size());
        for (size_t i = 0; i < masks.size(); ++i)
            for (auto& row : out[i]) {
                row.resize(8 * masks[i].s * masks[i].h);
                for (uint32_t& v : row) EXPECT_EQ(std::fscanf(p, "%u", &v), 1) << "mask " << i;
            }
        EXPECT_EQ(::pclose(p), 0);
        ::unlink(path);
        return out;
    }
    // Runs the expansion of a mask (S H bytes, at an address of its own) into a buffer with
    // guard bytes on both sides; returns the buffer and its guards. A null mask's S and H (the
    // words at 0x45aa38 and the record's +60) are other than those of S H, so that only S H
    // sizes its buffer.
    std::vector<uint8_t> Expand(const Mask& m, bool null_mask = false) {
        const uint32_t n = 8 * m.s * m.h;
        const uint32_t mask = AllocData(static_cast<uint32_t>(m.bytes.size()) + 16);
        WriteBytes(mask, m.bytes.data(), m.bytes.size());
        const uint32_t buffer = AllocData(n + 64) + 32;
        for (uint32_t o = 0; o < n + 64; ++o) WriteGuestU8(buffer - 32 + o, 0xC5);
        WriteGuestU32(kStride, m.s);
        WriteGuestU32(kMaskBytes, m.s * m.h);
        WriteGuestU32(kMap + 60, m.h);
        if (null_mask) {
            WriteGuestU32(kStride, m.s + 3);
            WriteGuestU32(kMap + 60, m.h + 5);
        }
        ctx.ecx = 0xECC0ECC0;
        CallStdcall(kMaskExpand, {kMap, null_mask ? 0u : mask, buffer});
        std::vector<uint8_t> out(n + 64);
        for (uint32_t o = 0; o < n + 64; ++o) out[o] = ReadGuestU8(buffer - 32 + o);
        return out;
    }
    Mask RandomMask(uint32_t width, uint32_t h) {
        Mask m{(width + 7) >> 3, h, {}};
        for (uint32_t i = 0; i < m.s * h; ++i) m.bytes.push_back(static_cast<uint8_t>(Random(0, 255)));
        return m;
    }
    static void ExpectGuards(const std::vector<uint8_t>& got, const std::string& what) {
        for (size_t o = 0; o < 32; ++o) {
            EXPECT_EQ(got[o], 0xC5) << what << " before " << o;
            EXPECT_EQ(got[got.size() - 32 + o], 0xC5) << what << " after " << o;
        }
    }

    // ---- the palette row blend ----
    static constexpr uint32_t kTableF1 = 0x46c498, kTableF3 = 0x46c098, kWidthOut = 0x46b088, kOffset = 0x297a4c;
    static constexpr std::array<std::array<uint32_t, 2>, 3> kConstants{
        {{0x23d09c, 0x24d1c8}, {0x247548, 0x23d29c}, {0x2501a0, 0x2520a0}}};
    struct Blend {
        uint32_t mode, counter;
        int32_t x0, x1, y0, y1;
        uint32_t row_length, pitch;
        bool same_buffer;
    };
    uint32_t palette = 0, intensity = 0, addend = 0, output = 0;
    static constexpr uint32_t kMaxTexels = 1100 * 4;
    void BlendData() {
        for (uint32_t i = 0; i < 256; ++i) {
            WriteFloat(kTableF1 + 4 * i, static_cast<float>(Random(0, 1 << 20)) / (1 << 20) * 1.9f - 0.3f);
            WriteFloat(kTableF3 + 4 * i, static_cast<float>(Random(0, 1 << 20)) / (1 << 20) * 1.3f + 0.1f);
        }
        const float values[] = {0.71875f, 13.40625f, 0.59375f, 11.15625f, 1.28125f, -9.03125f};
        for (uint32_t m = 0; m < 3; ++m)
            for (uint32_t c = 0; c < 2; ++c) WriteFloat(kConstants[m][c], values[2 * m + c]);
        WriteFloat(kOffset, 0.4375f);
        if (palette == 0) {
            palette = AllocData(1024);
            intensity = AllocData(kMaxTexels);
            addend = AllocData(4 * kMaxTexels);
            output = AllocData(4 * kMaxTexels);
        }
        for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(palette + 4 * i, Random(0, 0xFFFFFFFF) & 0x7F7F7F7Fu);
        for (uint32_t i = 0; i < kMaxTexels; ++i) {
            WriteGuestU8(intensity + i, static_cast<uint8_t>(Random(0, 255)));
            WriteGuestU32(addend + 4 * i, Random(0, 0xFFFFFFFF) & 0x7F7F7F7Fu);
            WriteGuestU32(output + 4 * i, 0xDEAD0000u + i);
        }
    }
    // The formula: the expected output words (all of the output buffer).
    std::vector<uint32_t> Model(const Blend& b) {
        const uint32_t o_base = b.same_buffer ? addend : output;
        std::vector<uint32_t> out(kMaxTexels), add(kMaxTexels);
        for (uint32_t i = 0; i < kMaxTexels; ++i) {
            out[i] = ReadGuestU32(o_base + 4 * i);
            add[i] = ReadGuestU32(addend + 4 * i);
        }
        const uint32_t mode = b.mode & 0xFF;
        const bool modulate = mode >= 1 && mode <= 3;
        uint32_t n = b.counter;
        for (int32_t y = b.y0; y < b.y1; ++y) {
            const int32_t end = modulate ? std::min(b.x1, 1024) : b.x1;
            for (int32_t x = b.x0; x < end; ++x) {
                uint32_t s = ReadGuestU8(intensity + y * b.pitch + x);
                if (modulate) {
                    const double t = F32At((mode == 3 ? kTableF3 : kTableF1) + 4 * (n & 0xFF));
                    const double scale = F32At(kConstants[mode - 1][0]), offset = F32At(kConstants[mode - 1][1]);
                    const float v = static_cast<float>((t * scale + offset) * s);
                    const double r = std::nearbyint(static_cast<double>(v) - F32At(kOffset));
                    s = (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<uint32_t>(static_cast<int32_t>(r)) & 0xFF
                                                                 : 0;
                    ++n;
                }
                const uint32_t i = y * b.row_length + x;
                uint32_t sum = ReadGuestU32(palette + 4 * s) + add[i];
                const uint32_t top = sum & 0x80808080u;
                if (top != 0) sum = (sum & 0x7F7F7F7Fu) | (top - (top >> 7));
                out[i] = sum;
            }
        }
        return out;
    }
    void RunBlend(const Blend& b, const std::string& what) {
        WriteGuestU32(kMap + 48, b.row_length);
        WriteGuestU32(kMap + 56, b.pitch);
        WriteWords(kRecord + 84, {uint32_t(b.x0), uint32_t(b.x1), uint32_t(b.y0), uint32_t(b.y1)});
        WriteGuestU32(kRecord + 40, intensity);
        WriteGuestU32(kRecord + 172, palette);
        WriteGuestU32(kWidthOut, 0x5EED);
        const uint32_t o = b.same_buffer ? addend : output;
        const uint32_t mode = b.mode & 0xFF;
        if (!(mode >= 1 && mode <= 3 && b.x1 > 1024)) {
            // The model written from the description alone: every word of the buffers, the
            // palette, the tables, the records and the width's global.
            const ModelledCall model = models::ModelPaletteRowsBlend(kMap, b.mode, b.counter, kRecord, addend, o);
            const GuestSnapshot before = SnapshotGuest({{kMap, 152}, {kRecord, 180}, {kWidthOut - 4, 12}, {palette, 1024},
                                                        {intensity, kMaxTexels}, {addend, 4 * kMaxTexels},
                                                        {output, 4 * kMaxTexels}, {kTableF1, 1024}, {kTableF3, 1024}});
            CallCdecl(kBlend, {kMap, b.mode, b.counter, kRecord, addend, o});
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes)) << what;
            return;
        }
        // A modulated row past the row buffer, which the description's callers never pass: the
        // formula here with the row cut at the buffer's end.
        const std::vector<uint32_t> want = Model(b);
        CallCdecl(kBlend, {kMap, b.mode, b.counter, kRecord, addend, o});
        EXPECT_EQ(ReadGuestU32(kWidthOut), uint32_t(b.x1 - b.x0)) << what;
        int wrong = 0;
        for (uint32_t i = 0; i < kMaxTexels && wrong < 5; ++i)
            if (ReadGuestU32(o + 4 * i) != want[i]) {
                ADD_FAILURE() << what << " texel " << i << ": " << std::hex << ReadGuestU32(o + 4 * i) << " want "
                              << want[i];
                ++wrong;
            }
    }
};

// Random masks of widths not a multiple of 8 (and some that are), rows from two to nine: every
// byte the sum of the reference's three kernel-row terms, nothing outside the buffer touched.
TEST_F(LightMapRowsTest, ExpansionMatchesTheConvolution) {
    std::vector<Mask> masks;
    for (auto [w, h] : {std::pair{1u, 2u}, {5u, 3u}, {8u, 2u}, {13u, 7u}, {29u, 5u}, {64u, 9u}, {41u, 4u}, {3u, 6u}})
        for (int copy = 0; copy < 3; ++copy) masks.push_back(RandomMask(w, h));
    Mask one{3, 5, std::vector<uint8_t>(15, 0)};
    one.bytes[7] = 0x08;  // texel 11 of row 2
    masks.push_back(one);
    masks.push_back(Mask{2, 4, std::vector<uint8_t>(8, 0xFF)});
    Mask edges{2, 3, std::vector<uint8_t>(6, 0)};
    edges.bytes[0] = 0x01, edges.bytes[3] = 0x80;  // the first texel of row 0, the last of row 1
    masks.push_back(edges);
    const auto reference = Reference(masks);
    for (size_t i = 0; i < masks.size(); ++i) {
        const std::vector<uint8_t> got = Expand(masks[i]);
        const std::string what = "mask " + std::to_string(i);
        ExpectGuards(got, what);
        for (size_t t = 0; t < reference[i][0].size(); ++t)
            ASSERT_EQ(got[32 + t], reference[i][0][t] + reference[i][1][t] + reference[i][2][t]) << what << " texel " << t;
    }
    // The fully set mask gives every texel the full neighbourhood's 254; the single bit its
    // weights around it and nothing farther.
    const std::vector<uint8_t> full = Expand(masks[masks.size() - 2]);
    for (uint32_t t : {0u, 7u, 8u, 15u, 16u, 63u}) EXPECT_EQ(full[32 + t], 254u) << t;
    const std::vector<uint8_t> single = Expand(one);
    EXPECT_EQ(single[32 + 2 * 24 + 11], 51u);  // 255 * 64 / 320
    EXPECT_EQ(single[32 + 2 * 24 + 12], 31u);  // 255 * 40 / 320
    EXPECT_EQ(single[32 + 1 * 24 + 10], 19u);  // 255 * 24 / 320
    EXPECT_EQ(single[32 + 3 * 24 + 12], 19u);
    EXPECT_EQ(single[32 + 0 * 24 + 11], 0u);
    EXPECT_EQ(single[32 + 2 * 24 + 13], 0u);
}

// Without a mask: mem_set of the whole buffer with 0x7F, the mask geometry not read beyond S H.
TEST_F(LightMapRowsTest, ANullMaskSetsEveryByteTo7F) {
    const Mask m = RandomMask(21, 3);
    const std::vector<uint8_t> got = Expand(m, true);
    ASSERT_EQ(mem_sets.size(), 1u);
    EXPECT_EQ(mem_sets[0][1], 0x7Fu);
    EXPECT_EQ(mem_sets[0][2], 8u * 3 * 3);
    ExpectGuards(got, "null");
    for (size_t t = 32; t < got.size() - 32; ++t) EXPECT_EQ(got[t], 0x7F) << t;
}

// One row: its row above is itself and the sums for the row below, which would lie past the
// buffer, are dropped.
TEST_F(LightMapRowsTest, ASingleRowWritesNothingPastTheBuffer) {
    std::vector<Mask> masks{RandomMask(19, 1), RandomMask(8, 1), Mask{1, 1, {0xFF}}};
    const auto reference = Reference(masks);
    for (size_t i = 0; i < masks.size(); ++i) {
        const std::vector<uint8_t> got = Expand(masks[i]);
        ExpectGuards(got, "row " + std::to_string(i));
        for (size_t t = 0; t < reference[i][0].size(); ++t)
            ASSERT_EQ(got[32 + t], reference[i][0][t] + reference[i][1][t]) << i << " texel " << t;
    }
}

// Random blends: every mode (1 to 3 modulated, others not; garbage above the mode byte),
// counters near the table's wrap, rectangles inside rows of 2^k texels, separate and shared
// buffers, clamps included (palette and addend bytes up to 0x7F).
TEST_F(LightMapRowsTest, BlendMatchesItsFormula) {
    for (int i = 0; i < 300; ++i) {
        BlendData();
        Blend b{};
        const uint32_t mode_high = Random(0, 0xFFFFFF);  // drawn before the low byte: | has no order
        b.mode = (mode_high << 8) | Random(0, 5);
        b.counter = Random(0, 1) != 0 ? Random(0, 0xFFFFFFFF) : 250 + Random(0, 10);
        b.row_length = 1u << Random(3, 6);
        b.pitch = Random(b.row_length / 2, b.row_length);
        b.x0 = static_cast<int32_t>(Random(0, b.pitch / 2));
        b.x1 = static_cast<int32_t>(Random(b.x0, b.pitch));
        b.y0 = static_cast<int32_t>(Random(0, 6));
        b.y1 = static_cast<int32_t>(Random(b.y0, 12));
        b.same_buffer = Random(0, 1) != 0;
        RunBlend(b, "blend " + std::to_string(i));
    }
}

// The described rows: an empty width (0 stored, no texel), rows that end before they start, the
// clamp of 0x7f7f7f7f + 0x01000100, and two rows of three modulated texels from 254 (the
// indices 254, 255, 0, 1, 2, 3: the counter runs on across rows).
TEST_F(LightMapRowsTest, BlendEdgeRows) {
    BlendData();
    for (const Blend& b : {Blend{1, 7, 5, 5, 0, 4, 16, 16, false}, Blend{0, 7, 9, 3, 0, 4, 16, 16, false},
                           Blend{2, 7, 2, 9, 6, 6, 16, 16, false}, Blend{3, 7, 2, 9, 7, 2, 16, 16, false}})
        RunBlend(b, "empty " + std::to_string(b.x0));
    for (uint32_t i = 0; i < 4 * kMaxTexels; i += 4) EXPECT_EQ(ReadGuestU32(output + i), 0xDEAD0000u + i / 4);
    EXPECT_EQ(ReadGuestU32(kWidthOut), 7u);  // the last: a width of 7 with no rows

    WriteGuestU8(intensity + 16 * 1 + 3, 0x21);
    WriteGuestU32(palette + 4 * 0x21, 0x7f7f7f7fu);
    WriteGuestU32(addend + 4 * (16 * 1 + 3), 0x01000100u);
    RunBlend(Blend{4, 0, 3, 4, 1, 2, 16, 16, false}, "clamp");
    EXPECT_EQ(ReadGuestU32(output + 4 * (16 + 3)), 0x7f7f7f7fu);

    // Each table entry a value that the modulation turns into its own index.
    for (uint32_t i = 0; i < 256; ++i) WriteFloat(kTableF1 + 4 * i, static_cast<float>(i));
    WriteFloat(kConstants[1][0], 1.0f);
    WriteFloat(kConstants[1][1], 0.0f);
    WriteFloat(kOffset, 0.0f);
    for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(palette + 4 * i, (i >> 4) | (i & 15) << 8);  // no clamp
    for (uint32_t i = 0; i < kMaxTexels; ++i) WriteGuestU8(intensity + i, 1);
    for (uint32_t i = 0; i < kMaxTexels; ++i) WriteGuestU32(addend + 4 * i, 0);
    RunBlend(Blend{2, 254, 4, 7, 2, 4, 8, 8, false}, "counter");
    const uint32_t got[6] = {ReadGuestU32(output + 4 * 20), ReadGuestU32(output + 4 * 21), ReadGuestU32(output + 4 * 22),
                             ReadGuestU32(output + 4 * 28), ReadGuestU32(output + 4 * 29), ReadGuestU32(output + 4 * 30)};
    const uint32_t want[6] = {254, 255, 0, 1, 2, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ((got[i] & 0xFF) << 4 | got[i] >> 8, want[i]) << i;
}

// A modulated row wider than the row buffer stops at column 1,024: the saved registers and the
// return address above the buffer stay (the call's checks), and the columns past it keep their
// words; an unmodulated row is not cut.
TEST_F(LightMapRowsTest, AModulatedRowIsCutAtTheRowBuffer) {
    BlendData();
    RunBlend(Blend{1, 3, 1000, 1090, 0, 1, 1100, 1100, false}, "modulated");
    EXPECT_EQ(ReadGuestU32(output + 4 * 1024), 0xDEAD0000u + 1024);
    EXPECT_NE(ReadGuestU32(output + 4 * 1023), 0xDEAD0000u + 1023);
    BlendData();
    RunBlend(Blend{0, 3, 1000, 1090, 0, 1, 1100, 1100, false}, "plain");
    EXPECT_NE(ReadGuestU32(output + 4 * 1089), 0xDEAD0000u + 1089);
}

}  // namespace TW_TEST_FILE_ID
