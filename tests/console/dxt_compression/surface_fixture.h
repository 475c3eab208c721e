// The game-image constants the surface compressor reads, written by a fixture: either
// distinctive values (one per address, so a constant compiled in or read from a
// neighbour changes a result compared bit for bit) or the working values that make the
// fits mean what they say (for the checks against least squares and decoders).
#pragma once
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

struct SurfaceConstants {
    double one;           // 0x263B58: 1/n numerator, normalisations, c1
    double zero;          // 0x263B60: weight floor, start of sums
    double tolerance;     // 0x263B68
    double count_step;    // 0x263B70: subtracted per further occurrence
    double trace_top;     // 0x263B78
    double c3;            // 0x263B88
    double c2;            // 0x263B90
    double half;          // 0x263B98
    double target_scale;  // 0x263BA0
    double to_byte;       // 0x263BA8
    double from_byte;     // 0x263BB0
    double threshold;     // 0x263BB8
    double level_offset;  // 0x263BC0: the alpha fit's threshold offset
    double level_factor;  // 0x263BC8: the alpha fit's boundary-move factor
};

inline constexpr SurfaceConstants kDistinctConstants{1.0009765625, 0x1p-40, 0.0078125 * 1.5, -1.001953125,
                                                     1.03125, 5.0078125, 2.9951171875, 0.50048828125,
                                                     -254.75, 255.25, 1.0 / 255.5, 2.125,
                                                     0.49951171875, -2.00390625};
inline constexpr SurfaceConstants kWorkingConstants{1.0, 0.0, 1.0 / 512, -1.0, 1.0, 5.0, 3.0, 0.5,
                                                    -255.0, 255.0, 1.0 / 255, 2.0, 0.5, -2.0};

class SurfaceFixture : public GuestFixture {
protected:
    SurfaceConstants k = kDistinctConstants;

    void WriteConstants(const SurfaceConstants& c) {
        k = c;
        WriteDouble(0x263B58, c.one);
        WriteDouble(0x263B60, c.zero);
        WriteDouble(0x263B68, c.tolerance);
        WriteDouble(0x263B70, c.count_step);
        WriteDouble(0x263B78, c.trace_top);
        WriteDouble(0x263B88, c.c3);
        WriteDouble(0x263B90, c.c2);
        WriteDouble(0x263B98, c.half);
        WriteDouble(0x263BA0, c.target_scale);
        WriteDouble(0x263BA8, c.to_byte);
        WriteDouble(0x263BB0, c.from_byte);
        WriteDouble(0x263BB8, c.threshold);
        WriteWords(0x263B48, {5, 6, 5});
        // Words nearby that no routine should read.
        WriteDouble(0x263B80, 91.0);
        WriteDouble(0x263BC0, c.level_offset);
        WriteDouble(0x263BC8, c.level_factor);
        WriteDouble(0x263BD0, 113.0);
    }
    void SetUp() override {
        GuestFixture::SetUp();
        WriteConstants(kDistinctConstants);
    }
    // The working constants and the tables of the whole colour fit (its weights, its
    // endpoint pairs and the code pointers of its index loops), as the game image holds them.
    void WriteWorkingImage() {
        WriteConstants(kWorkingConstants);
        WriteDouble(0x263B98, 0.5);
        guest::Write16(0x2C2114, 0x067F);
        WriteWords(0x2C1CB0, {5, 6, 5});
        WriteWords(0x2C1CC0, {0, 1, 0, 1, 1, 1, 0, 2, 1, 2, 1, 3});
        WriteWords(0x2C1CF0, {0, 0, 0, 0, 0, 0});   // no alternative pairs
        for (int j = 0; j < 16; ++j) {
            static const uint32_t code4[16] = {0x18C364, 0x18C2DE, 0x18C258, 0x18C1D2, 0x18C128, 0x18C07E,
                                               0x18BFD4, 0x18BF2A, 0x18BE80, 0x18BDD6, 0x18BD2C, 0x18BC82,
                                               0x18BBD8, 0x18BB2E, 0x18BA84, 0x18B9DA};
            static const uint32_t code3[16] = {0x18CD33, 0x18CCD2, 0x18CC71, 0x18CC10, 0x18CBAF, 0x18CB3C,
                                               0x18CAC0, 0x18CA44, 0x18C9C8, 0x18C94C, 0x18C8D0, 0x18C854,
                                               0x18C7D8, 0x18C75C, 0x18C6E0, 0x18C664};
            guest::Write32(0x18CDC4 + 4 * j, code4[j]);
            guest::Write32(0x18CE04 + 4 * j, code3[j]);
        }
    }

    uint32_t Doubles(const std::vector<double>& v) {
        uint32_t at = AllocData(static_cast<uint32_t>(8 * v.size() + 8));
        for (size_t i = 0; i < v.size(); ++i) WriteDouble(at + static_cast<uint32_t>(8 * i), v[i]);
        return at;
    }
    uint32_t Ints(const std::vector<int32_t>& v) {
        uint32_t at = AllocData(static_cast<uint32_t>(4 * v.size() + 4));
        for (size_t i = 0; i < v.size(); ++i) guest::Write32(at + static_cast<uint32_t>(4 * i), static_cast<uint32_t>(v[i]));
        return at;
    }
    std::vector<double> ReadDoubles(uint32_t at, size_t n) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = guest::ReadF64(at + static_cast<uint32_t>(8 * i));
        return v;
    }
    std::vector<int32_t> ReadInts(uint32_t at, size_t n) {
        std::vector<int32_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(guest::Read32(at + static_cast<uint32_t>(4 * i)));
        return v;
    }
    // Pops the routine's st(0) result.
    double PopResult() {
        double v = ctx.st[ctx.top & 7];
        ctx.top = (ctx.top + 1) & 7;
        return v;
    }
};

inline uint64_t BitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}
// Bit-for-bit equality that also matches NaN with NaN of the same bits.
#define EXPECT_SAME_DOUBLE(a, b) EXPECT_EQ(BitsOf(a), BitsOf(b)) << (a) << " vs " << (b)
