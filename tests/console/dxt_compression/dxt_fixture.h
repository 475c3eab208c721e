// The game-image data of the texture compressor's block fits (constants at the values the
// console's 5:6:5 levels and palettes need, the quantisation's two jump tables, the floor
// control word) and helpers to call the fits with register arguments and read st0.
#pragma once
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

struct DxtImageConstants {
    double one = 1.0;               // 0x22F438
    double half = 0.5;              // 0x2311C8
    double zero = 0.0;              // 0x2311D0
    double down = -1.0;             // 0x23CB80
    double growth2 = 3.0;           // 0x23E8B0
    double to_byte = 255.0;         // 0x24CFE0
    double growth3 = 5.0;           // 0x24D0F8
    double from_byte = 1.0 / 255;   // 0x25C0F0
    double trace_numerator = 1.0;   // 0x2638A0
    double search_factor = 100.0;   // 0x2638A8
    double third_factor = 2.0;      // 0x2638B0
    double same_tolerance = 1e-4;   // 0x2638C8
};

class DxtFixture : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        WriteConstants(DxtImageConstants{});
        const uint32_t bits[3] = {5, 6, 5};
        for (uint32_t c = 0; c < 3; ++c) {
            WriteGuestU32(0x2638B8 + 4 * c, bits[c]);
            WriteGuestU32(0x2C1978 + 4 * c, bits[c]);
        }
        // Palette values of one-colour blocks: endpoint 1, the midpoint, two thirds.
        WriteWords(0x2C1948, {0, 1, 0, 1, 1, 1, 0, 2, 1, 2, 1, 3});
        // Alternative pairs per (interval case D = palette value - 2, palette case v = size
        // asked - 3), entry j of row (D, v) at 2 (j + 6D + 12v): a fit of fewer intervals
        // than the palette asked spread so that its points fall on palette entries. The
        // coefficients end at the counts (0x2C1C88): row (2, 1) has none.
        const double rows[6][2][2][2] = {
            {{{1, 0}, {-1, 2}}, {{2, -1}, {0, 1}}},                    // (0, 0): two groups, 3 entries
            {{{15.0 / 16, 1.0 / 16}, {1.0 / 16, 15.0 / 16}}, {{17.0 / 16, -1.0 / 16}, {-1.0 / 16, 17.0 / 16}}},  // (1, 0)
            {},                                                        // (2, 0): never (shares (0, 1)'s entries)
            {{{1, 0}, {-2, 3}}, {{1, 0}, {-0.5, 1.5}}},                // (0, 1): two groups, 4 entries
            {{{1, 0}, {-0.5, 1.5}}, {{1.5, -0.5}, {0, 1}}},            // (1, 1): 3 points on 4 entries
            {},                                                        // (2, 1)
        };
        for (uint32_t row = 0; row < 6; ++row) {
            const bool used = row != 2 && row != 5;
            WriteGuestU32(0x2C1C88 + 4 * row, used ? 2 : 0);
            if (!used) continue;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t e = 0; e < 2; ++e) {
                    const uint32_t at = 0x2C1988 + 16 * (2 * (j + 6 * (row % 3) + 12 * (row / 3)) + e);
                    WriteDouble(at, rows[row][j][e][0]);
                    WriteDouble(at + 8, rows[row][j][e][1]);
                }
        }
        WriteDouble(0x2C1938, 1.0);
        WriteDouble(0x2C1940, 1.0);
        WriteJumpTables();
        ctx.fpu_control = 0x027F;
        WriteGuestU16(0x2C2114, 0x067F);  // the runtime's floor: round down, 53-bit precision
    }
    void WriteConstants(const DxtImageConstants& k) {
        constants = k;
        WriteDouble(0x22F438, k.one);
        WriteDouble(0x2311C8, k.half);
        WriteDouble(0x2311D0, k.zero);
        WriteDouble(0x23CB80, k.down);
        WriteDouble(0x23E8B0, k.growth2);
        WriteDouble(0x24CFE0, k.to_byte);
        WriteDouble(0x24D0F8, k.growth3);
        WriteDouble(0x25C0F0, k.from_byte);
        WriteDouble(0x2638A0, k.trace_numerator);
        WriteDouble(0x2638A8, k.search_factor);
        WriteDouble(0x2638B0, k.third_factor);
        WriteDouble(0x2638C8, k.same_tolerance);
    }
    void WriteJumpTables() {
        static constexpr uint32_t kChain3[16] = {0x185DE9, 0x185DAA, 0x185D6B, 0x185D2C, 0x185CED, 0x185C9C,
                                                 0x185C42, 0x185BE8, 0x185B8E, 0x185B34, 0x185ADA, 0x185A80,
                                                 0x185A26, 0x1859CC, 0x185972, 0x185918};
        static constexpr uint32_t kChain4[16] = {0x18589C, 0x185846, 0x1857F0, 0x18579A, 0x185720, 0x1856A6,
                                                 0x18562C, 0x1855B2, 0x185538, 0x1854BE, 0x185444, 0x1853CA,
                                                 0x185350, 0x1852D6, 0x18525C, 0x1851E2};
        for (uint32_t j = 0; j < 16; ++j) {
            WriteGuestU32(0x185FD9 + 4 * j, kChain3[j]);
            WriteGuestU32(0x186019 + 4 * j, kChain4[j]);
        }
    }

    // Room for one call's arguments, taken round a 15 MB area: the seeded loops make far
    // more than the fixture's data area holds, and each call's data is dead after it.
    uint32_t AllocData(uint32_t size) {
        const uint32_t rounded = (size + 15) & ~15u;
        if (scratch_ + rounded > 0x01F00000) scratch_ = 0x01000000;
        const uint32_t at = scratch_;
        scratch_ += rounded;
        for (uint32_t i = 0; i < size; ++i) WriteGuestU8(at + i, 0);
        return at;
    }
    void WriteDoubles(uint32_t at, const std::vector<double>& v) {
        for (size_t i = 0; i < v.size(); ++i) WriteDouble(at + 8 * static_cast<uint32_t>(i), v[i]);
    }
    std::vector<double> ReadDoubles(uint32_t at, size_t n) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = guest::ReadF64(at + 8 * static_cast<uint32_t>(i));
        return v;
    }
    std::vector<int32_t> ReadInts(uint32_t at, size_t n) {
        std::vector<int32_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(ReadGuestU32(at + 4 * static_cast<uint32_t>(i)));
        return v;
    }
    uint32_t DataDoubles(const std::vector<double>& v) {
        const uint32_t at = AllocData(static_cast<uint32_t>(8 * v.size() + 8));
        WriteDoubles(at, v);
        return at;
    }
    // A call with register arguments; checks esp, the kept registers and one x87 result.
    double CallForSt0(GuestFunction f, std::initializer_list<uint32_t> args, uint32_t eax = 0, uint32_t ecx = 0,
                      uint32_t edx = 0) {
        const uint32_t top = ctx.top;
        ctx.eax = eax;
        ctx.ecx = ecx;
        ctx.edx = edx;
        CallStdcall(f, args);
        EXPECT_EQ(ctx.top, (top - 1) & 7) << "one result on the x87 stack";
        return guest::FpuPop(&ctx);
    }
    // A call that takes ebx as an argument: ebx must come back as passed.
    void CallWithEbx(GuestFunction f, std::initializer_list<uint32_t> args, uint32_t ebx, uint32_t eax = 0,
                     uint32_t ecx = 0, uint32_t edx = 0) {
        PrepareCall(args);
        ctx.eax = eax;
        ctx.ecx = ecx;
        ctx.edx = edx;
        ctx.ebx = ebx;
        f(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 4 * args.size() + 4 * args.size()) << "esp not balanced";
        EXPECT_EQ(ctx.ebx, ebx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    }
    static bool Same(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

    DxtImageConstants constants;
    uint32_t scratch_ = 0x01000000;
    std::mt19937 rng{1234567};
    double Uniform(double lo = 0.0, double hi = 1.0) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    int RandomInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};
