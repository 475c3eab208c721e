// Colour packing, size reciprocals and the collision-grid conversions against their
// formulas evaluated here under the matching host rounding mode, in all four modes of
// the guest control word; and the small routines of the grid's module.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kColour = 0x5d5b0, kReciprocals = 0x5d570, kGridIndex = 0x67080, kCellRange = 0x67150;
// The image constants. The random rows use values whose sums and products round, so
// a moved rounding point shows; the edge rows use exact ones, so ties can be built.
struct Constants {
    float scale, offset;           // 0x23e8a4, 0x297a4c
    double numerator;              // 0x22f438
    float grid_offset, grid_scale;  // 0x231208, 0x23f7b8
};
constexpr Constants kRounding{253.7f, 0.2f, 3.0, 1000.3f, 0.0627f};
constexpr Constants kExact{256.0f, 0.25f, 3.0, 1000.25f, 0.0625f};
Constants k = kRounding;

constexpr int kHostModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

// The x87 integer store under rounding field `rc`: NaN and out of range give INT32_MIN.
int32_t Fist(double v, int rc) {
    std::fesetround(kHostModes[rc]);
    const double r = std::nearbyint(v);
    std::fesetround(FE_TONEAREST);
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

uint8_t ModelByte(float c, int rc) {
    const float p = static_cast<float>(double{c} * k.scale);
    const int32_t n = Fist(double{p} - k.offset, rc);
    return n < 0 ? 0 : n >= 255 ? 255 : static_cast<uint8_t>(n);
}

uint32_t ModelCell(float c, int rc) {
    const float t = static_cast<float>((double{c} + k.grid_offset) * k.grid_scale);
    const int32_t n = Fist(t, rc);
    return n < 0 ? 0 : n > 16382 ? 16383 : static_cast<uint32_t>(n);
}

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct ColourGridTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Use(kRounding);
    }
    void Use(const Constants& c) {
        k = c;
        WriteFloat(0x23e8a4, k.scale);
        WriteFloat(0x297a4c, k.offset);
        WriteDouble(0x22f438, k.numerator);
        WriteFloat(0x231208, k.grid_offset);
        WriteFloat(0x23f7b8, k.grid_scale);
    }
    void SetMode(int rc) { ctx.fpu_control = 0x037F | (rc << 10); }
    uint32_t Pack(const float (&rgba)[4], int rc) {
        uint32_t source = AllocData(16);
        WriteBytes(source, rgba, 16);
        uint32_t packed = AllocData(4);
        WriteWords(packed, {0xC3C3C3C3});
        SetMode(rc);
        EXPECT_EQ(CallThiscall(kColour, packed, {source}), packed);
        return ReadGuestU32(packed);
    }
    uint32_t ModelPack(const float (&rgba)[4], int rc) {
        return ModelByte(rgba[2], rc) | ModelByte(rgba[1], rc) << 8 | ModelByte(rgba[0], rc) << 16 |
               uint32_t{ModelByte(rgba[3], rc)} << 24;
    }
    // float_to_grid_index on (x, y, z): the three indices and eax.
    std::vector<uint32_t> Cells(float x, float y, float z, int rc) {
        uint32_t out = AllocData(12);
        WriteWords(out, {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE});
        SetMode(rc);
        uint32_t eax = CallThiscall(kGridIndex, 0x0BADC0DE, {Bits(x), Bits(y), Bits(z), out, out + 4, out + 8});
        std::vector<uint32_t> r = ReadWords(out, 3);
        r.push_back(eax);
        return r;
    }
};

TEST_F(ColourGridTest, ColourMatchesTheFormulaInEveryMode) {
    std::mt19937 rng(1161);
    std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
    for (int rc = 0; rc < 4; ++rc) {
        for (int n = 0; n < 1000; ++n) {
            const float rgba[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
            ASSERT_EQ(Pack(rgba, rc), ModelPack(rgba, rc)) << rc << " " << n;
        }
    }
}

TEST_F(ColourGridTest, ColourEdges) {
    Use(kExact);
    // p - K2 = n + 0.5 exactly: c * 256 = n + 0.75.
    auto tie = [](int n) { return (n + 0.75f) / 256; };
    const float big = 16777216.0f;  // * 256 = 2^32: the integer store gives 0x80000000
    struct Case {
        float rgba[4];
        uint32_t nearest, truncated;
    };
    const Case cases[] = {
        // blue 2.5 -> 2 or 2, green 3.5 -> 4 or 3, red 254.5 -> 254, alpha 100.5 -> 100
        {{tie(254), tie(3), tie(2), tie(100)}, 0x64FE0402, 0x64FE0302},
        // negative, NaN, 2^31 and more, and one past 255 within range
        {{-0.5f, std::nanf(""), big, 2.0f}, 0xFF000000, 0xFF000000},
        {{1e6f, -big, 0.0f, 255.0f / 256}, 0xFFFF0000, 0xFEFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nearest);
        EXPECT_EQ(Pack(c.rgba, 0), c.nearest);
        EXPECT_EQ(Pack(c.rgba, 3), c.truncated);
        for (int rc = 0; rc < 4; ++rc) EXPECT_EQ(Pack(c.rgba, rc), ModelPack(c.rgba, rc)) << rc;
    }
}

TEST_F(ColourGridTest, ColourScaledToTwoToThe31IsZeroToNearest) {
    // p = 2^31, q = 2^31 - 0.25 rounds to 2^31, out of range: 0x80000000, negative.
    Use(kExact);
    const float rgba[4] = {8388608.0f, 1.0f, 0, 0};
    EXPECT_EQ(Pack(rgba, 0), 0x0000FF00u);
    EXPECT_EQ(Pack(rgba, 3), 0x00FFFF00u);  // truncated to 2^31 - 1
}

TEST_F(ColourGridTest, ColourOffsetIsTakenOffUnrounded) {
    // p = 100.2f, q = p - 0.2f = 99.999996945...: rounded down 99, though q as a float is 100.
    Use({256.0f, 0.2f, 3.0, 1000.25f, 0.0625f});
    const float rgba[4] = {0, 0, 0, 100.2f / 256};
    EXPECT_EQ(Pack(rgba, 1), 0x63000000u);
    EXPECT_EQ(Pack(rgba, 0), 0x64000000u);
}

TEST_F(ColourGridTest, SizeAndReciprocals) {
    struct Case {
        int32_t a, b;
        double d;
    };
    std::mt19937 rng(1162);
    std::vector<Case> cases = {
        {0, 7, k.numerator}, {-3, 0, -k.numerator}, {0, 0, 0.0}, {INT32_MIN, INT32_MAX, k.numerator}};
    for (int n = 0; n < 200; ++n)
        cases.push_back({static_cast<int32_t>(rng()), static_cast<int32_t>(rng() % 4000) - 2000, k.numerator});
    for (const Case& c : cases) {
        WriteDouble(0x22f438, c.d);
        uint32_t object = AllocData(64);
        WriteWords(object + 44, {0x11111111, static_cast<uint32_t>(c.a), static_cast<uint32_t>(c.b), 0x22222222});
        uint32_t out = AllocData(16);
        CallStdcall(kReciprocals, {object, out, out + 4, out + 8, out + 12});
        EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{static_cast<uint32_t>(c.a), static_cast<uint32_t>(c.b)}));
        EXPECT_EQ(ReadGuestU32(out + 8), Bits(static_cast<float>(c.d / c.a)));
        EXPECT_EQ(ReadGuestU32(out + 12), Bits(static_cast<float>(c.d / c.b)));
    }
    // 0 under a positive numerator is +inf, under a negative one -inf, 0 / 0 a NaN.
    WriteDouble(0x22f438, -k.numerator);
    uint32_t object = AllocData(64);
    WriteWords(object + 48, {0, 5});
    uint32_t out = AllocData(16);
    CallStdcall(kReciprocals, {object, out, out + 4, out + 8, out + 12});
    EXPECT_EQ(ReadGuestU32(out + 8), Bits(-std::numeric_limits<float>::infinity()));
    WriteDouble(0x22f438, 0.0);
    CallStdcall(kReciprocals, {object, out, out + 4, out + 8, out + 12});
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(ReadGuestU32(out + 8))));
}

TEST_F(ColourGridTest, GridIndexMatchesTheFormulaInEveryMode) {
    std::mt19937 rng(1163);
    std::uniform_real_distribution<float> across(-3000.0f, 265000.0f);
    for (int rc = 0; rc < 4; ++rc) {
        for (int n = 0; n < 1000; ++n) {
            const float x = across(rng), y = across(rng), z = across(rng);
            const uint32_t cz = ModelCell(z, rc);
            ASSERT_EQ(Cells(x, y, z, rc), (std::vector<uint32_t>{ModelCell(x, rc), ModelCell(y, rc), cz, cz}))
                << rc << " " << n;
        }
    }
}

TEST_F(ColourGridTest, GridIndexEdges) {
    Use(kExact);
    // (c + 1000.25) / 16 = n + 0.5: c = 16n + 8 - 1000.25.
    auto tie = [](int n) { return 16.0f * n + 8 - 1000.25f; };
    EXPECT_EQ(Cells(tie(2), tie(3), tie(16382), 0), (std::vector<uint32_t>{2, 4, 16382, 16382}));
    EXPECT_EQ(Cells(tie(2), tie(3), tie(16382), 3), (std::vector<uint32_t>{2, 3, 16382, 16382}));
    // Below the grid, above it, and beyond the integer range on either side (0x80000000 -> 0).
    EXPECT_EQ(Cells(-1200.0f, 16.0f * 16383 - 1000.25f, 16.0f * 20000 - 1000.25f, 0),
              (std::vector<uint32_t>{0, 16383, 16383, 16383}));
    EXPECT_EQ(Cells(4e10f, -4e10f, std::nanf(""), 0), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(Cells(1e9f, 262143.0f, -1000.25f, 0), (std::vector<uint32_t>{16383, 16383, 0, 0}));
}

TEST_F(ColourGridTest, CellRangeOfAnActorsBox) {
    // The actor's slot 43 gives an owner whose slot 27 fills the caller's box.
    struct Seen {
        uint32_t handler, state, box_arg, actor_arg, return_address;
    };
    std::vector<Seen> seen;
    std::vector<uint32_t> owner_returns;
    uint32_t owner = AllocData(16), owner_vtable = AllocData(4 * 32);
    uint32_t actor = AllocData(1100), actor_vtable = AllocData(4 * 48);
    WriteWords(owner, {owner_vtable});
    WriteWords(actor, {actor_vtable});
    float box[6] = {-500.0f, 120.5f, 99.0f, 40000.0f, 120.5f, 30000.0f};
    WriteWords(actor_vtable + 4 * 43, {FakeAt([&](GuestContext* g) {
                   owner_returns.push_back(ReadGuestU32(g->esp));
                   EXPECT_EQ(g->ecx, actor);
                   g->eax = owner;
                   g->esp += 4;
               })});
    WriteWords(owner_vtable + 4 * 27, {FakeAt([&](GuestContext* g) {
                   const uint32_t record = ReadGuestU32(g->fs_base);
                   const uint32_t b = ReadGuestU32(g->esp + 4);
                   seen.push_back({ReadGuestU32(record + 4), ReadGuestU32(record + 8), b, ReadGuestU32(g->esp + 8),
                                   ReadGuestU32(g->esp)});
                   EXPECT_EQ(g->ecx, owner);
                   WriteBytes(b, box, 24);
                   WriteGuestU8(b + 24, 0);  // not read
                   g->esp += 12;
               })});
    for (int rc : {0, 3}) {
        SetMode(rc);
        uint32_t out = AllocData(24);
        seen.clear();
        CallThiscall(kCellRange, 0x6A1D0000, {actor, out, out + 4, out + 8, out + 12, out + 16, out + 20});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].handler, 0x19cf90u);
        EXPECT_EQ(seen[0].state, 0u);
        EXPECT_EQ(seen[0].actor_arg, actor);
        EXPECT_EQ(seen[0].return_address, 0x67193u);
        EXPECT_EQ(ReadWords(out, 6),
                  (std::vector<uint32_t>{ModelCell(box[0], rc), ModelCell(box[3], rc), ModelCell(box[1], rc),
                                         ModelCell(box[4], rc), ModelCell(box[2], rc), ModelCell(box[5], rc)}));
        EXPECT_EQ(ReadGuestU32(out + 8), ReadGuestU32(out + 12));  // a point on the y axis
    }
    EXPECT_EQ(owner_returns, (std::vector<uint32_t>{0x67187, 0x67187}));

    // 0x6717f: the frame built, esi = the grid, ecx = the actor; from the slot-43 call on.
    uint32_t out = AllocData(24);
    PrepareCall({actor, out, out + 4, out + 8, out + 12, out + 16, out + 20});
    guest::GuardFrameEnter(&ctx, 0x19cf90, 40);
    guest::SetTryState(&ctx, 0);
    ctx.esi = 0x6A1D0000;
    ctx.ecx = actor;
    SetMode(0);
    LookupGuestFunction(0x6717f)(&ctx);
    EXPECT_EQ(ReadGuestU32(out + 4), ModelCell(box[3], 0));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace TW_TEST_FILE_ID
