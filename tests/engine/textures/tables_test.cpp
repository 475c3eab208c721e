// The three 1024-byte tables against their formulas evaluated here, at their rounding
// points, on random parameter bytes and fabricated constants of full mantissas; and the
// post-loads' rebuild rules for them.
#include <cmath>
#include <random>
#include <set>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

struct Constants {
    double k1, k2, k3, k4, k5, d0, d1;
    float f1, f2, f3, f4, f5, f6, f7, f8;
};

struct TablesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(0x18e9bc, RuntimeFtol);
        Fake(0x13440, [this](GuestContext* c) {  // math_cos of the f32 argument
            float a;
            const uint32_t w = ReadGuestU32(c->esp + 4);
            std::memcpy(&a, &w, 4);
            cos_args.push_back(a);
            guest::FpuPush(c, Cos(a));
            c->esp += 4;
        });
        SetConstants({0.2491731037, 3.1790113321, 0.7310379113, 1.3172290517, 254.9137120319, 0.0123456791, 0.3926990817,
                      0.0000613357f, 511.63417f, 0.4517023f, 0.0007123f, 1.6180339f, 1.0471976f, 0.0031337f, 0.4999173f});
        texture = AllocData(4880);
    }
    // A cosine of its own, so that the table depends on what math_cos gives back.
    static double Cos(float a) { return std::cos(static_cast<double>(a)) * 0.9873125 + 0.0061; }
    void SetConstants(const Constants& c) {
        k = c;
        WriteDouble(0x24d550, c.k1);
        WriteDouble(0x22f438, c.k2);
        WriteDouble(0x2555f8, c.k3);
        WriteDouble(0x2311d0, c.k4);
        WriteDouble(0x24cfe0, c.k5);
        WriteDouble(0x254ec0, c.d0);
        WriteDouble(0x254eb0, c.d1);
        WriteFloat(0x246a80, c.f1);
        WriteFloat(0x254ebc, c.f2);
        WriteFloat(0x254eb8, c.f3);
        WriteFloat(0x22a038, c.f4);
        WriteFloat(0x254c54, c.f5);
        WriteFloat(0x22f1d4, c.f6);
        WriteFloat(0x23e8a8, c.f7);
        WriteFloat(0x297a4c, c.f8);
    }

    // The formulas, one entry at a time.
    uint8_t OffsetEntry(uint32_t c, int j) const {
        const int64_t n = static_cast<int64_t>(std::trunc((j - 511) * (c * static_cast<double>(k.f7))));
        return static_cast<uint8_t>(static_cast<int8_t>(n < -128 ? -128 : n > 127 ? 127 : n));
    }
    uint8_t OwnEntry(uint32_t c, int j) const {
        double v = j * k.k1 + k.k2 - (255.0 - c) * k.k3;
        if (v < k.k4)
            v = k.k4;
        else if (v >= k.k5)
            v = k.k5;
        return static_cast<uint8_t>(static_cast<int64_t>(std::trunc(v)));
    }
    uint8_t ShadeEntry(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, int j) const {
        const float fa = static_cast<float>(a * k.d0), fb = static_cast<float>(b * k.d0);
        const double x = ((static_cast<double>(k.f2) - j) * (c * static_cast<double>(k.f1))) * k.f3;
        const double y = x < k.f4 ? -x : x;
        const double v = x * k.f5 / (y + k.f6) + k.d1;
        const float vf = static_cast<float>(v);
        const float s = static_cast<float>(Cos(static_cast<float>(v - fa)));
        int64_t value = static_cast<int64_t>(std::trunc((256.0 - (d >> 1)) * s));
        const double h = e * static_cast<double>(k.f7);
        const double w = 2.0 * vf - fa - fb;
        if (h * h > w * w) {
            const double wa = w < k.f4 ? -w : w;
            const float p = static_cast<float>((h - wa) * (2.0 * d / h));
            value += static_cast<int32_t>(std::nearbyint(static_cast<double>(p) - k.f8));
        }
        return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }

    void Build(uint32_t entry) {
        ctx.fpu_control = 0x37F;
        CallThiscall(entry, texture);
    }
    void SetParameters(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
        WriteGuestU8(texture + 229, c);
        WriteGuestU8(texture + 4868, a);
        WriteGuestU8(texture + 4869, b);
        WriteGuestU8(texture + 4870, d);
        WriteGuestU8(texture + 4871, e);
    }
    uint8_t Entry(uint32_t offset, int k) { return ReadGuestU8(texture + offset + k); }

    Constants k{};
    uint32_t texture = 0;
    std::vector<float> cos_args;
};

TEST_F(TablesTest, TheOffsetAndShadeTablesFollowTheirFormulasOnRandomParameters) {
    std::mt19937 rng(0x4872);
    int varied = 0;  // rounds whose shade table is not nearly flat
    for (int round = 0; round < 300; ++round) {
        const uint32_t a = rng() & 0xFF, b = rng() & 0xFF, c = rng() & 0xFF, d = rng() & 0xFF, e = rng() & 0xFF;
        SetParameters(a, b, c, d, e);
        Build(0x1178e0);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(Entry(2296, i), OffsetEntry(c, i)) << "offset c " << c << " k " << i;
        cos_args.clear();
        Build(0x117610);
        ASSERT_EQ(cos_args.size(), 1024u);
        std::set<uint8_t> values;
        for (int i = 0; i < 1024; ++i) values.insert(Entry(2296, i));
        varied += values.size() > 8;
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(Entry(2296, i), ShadeEntry(a, b, c, d, e, i))
                << "shade " << a << " " << b << " " << c << " " << d << " " << e << " k " << i;
    }
    EXPECT_GT(varied, 150);
}

TEST_F(TablesTest, TheOffsetTableEdges) {
    SetParameters(1, 2, 0, 3, 4);
    Build(0x1178e0);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(Entry(2296, i), 0) << i;
    for (uint32_t c : {37u, 255u}) {
        SetParameters(1, 2, c, 3, 4);
        Build(0x1178e0);
        EXPECT_EQ(Entry(2296, 511), 0);
        EXPECT_EQ(static_cast<int8_t>(Entry(2296, 510)), static_cast<int>(std::trunc(-(c * double(k.f7)))));
        EXPECT_EQ(static_cast<int8_t>(Entry(2296, 512)), static_cast<int>(std::trunc(c * double(k.f7))));
    }
    // A scale that reaches past a byte at both ends clamps.
    WriteFloat(0x23e8a8, 0.71f);
    k.f7 = 0.71f;
    SetParameters(1, 2, 200, 3, 4);
    Build(0x1178e0);
    EXPECT_EQ(static_cast<int8_t>(Entry(2296, 0)), -128);
    EXPECT_EQ(static_cast<int8_t>(Entry(2296, 1023)), 127);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(Entry(2296, i), OffsetEntry(200, i)) << i;
}

TEST_F(TablesTest, TheShadeTableWithoutHalfWidthOrHighlightSpread) {
    // e = 0: no highlight, every entry is the cosine term alone.
    SetParameters(50, 170, 128, 180, 0);
    Build(0x117610);
    for (int i = 0; i < 1024; ++i) {
        const double x = ((double(k.f2) - i) * (128 * double(k.f1))) * k.f3;
        const double v = x * k.f5 / ((x < k.f4 ? -x : x) + k.f6) + k.d1;
        const float s = static_cast<float>(Cos(static_cast<float>(v - static_cast<float>(50 * k.d0))));
        const int64_t q1 = static_cast<int64_t>(std::trunc((256 - 90) * double(s)));
        ASSERT_EQ(Entry(2296, i), q1 < 0 ? 0 : q1 > 255 ? 255 : q1) << i;
    }
    // d = 0: the cosine term is scaled by 256, and the highlight term is xint(-F8) where it applies.
    SetParameters(0, 0, 128, 0, 255);
    Build(0x117610);
    int highlighted = 0;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(Entry(2296, i), ShadeEntry(0, 0, 128, 0, 255, i)) << i;
        const double x = ((double(k.f2) - i) * (128 * double(k.f1))) * k.f3;
        const double v = x * k.f5 / ((x < k.f4 ? -x : x) + k.f6) + k.d1;
        const double w = 2.0 * static_cast<float>(v), h = 255 * double(k.f7);
        const float s = static_cast<float>(Cos(static_cast<float>(v)));
        int64_t value = static_cast<int64_t>(std::trunc(256.0 * s));
        if (h * h > w * w) value += static_cast<int32_t>(std::nearbyint(-double(k.f8))), ++highlighted;
        ASSERT_EQ(Entry(2296, i), value < 0 ? 0 : value > 255 ? 255 : value) << i;
    }
    EXPECT_GT(highlighted, 0);
    EXPECT_LT(highlighted, 1024);
}

// The highlight term's store-integer follows the control word: rounding down changes
// entries that nearest-even rounding gives.
TEST_F(TablesTest, TheHighlightTermRoundsByTheControlWord) {
    SetParameters(50, 170, 200, 180, 255);
    Build(0x117610);
    std::vector<uint8_t> nearest(1024);
    for (int i = 0; i < 1024; ++i) nearest[i] = Entry(2296, i);
    ctx.fpu_control = 0x77F;  // round down
    CallThiscall(0x117610, texture);
    int changed = 0;
    for (int i = 0; i < 1024; ++i) changed += Entry(2296, i) != nearest[i];
    EXPECT_GT(changed, 0);
}

// The object1304 table is a step of its post-load: see the post-load tests. Its formula on
// random parameter bytes, through a post-load that finds c changed each time.
TEST_F(TablesTest, TheElementTextureTableFollowsItsFormula) {
    std::mt19937 rng(0x1304);
    const uint32_t t = AllocData(1304), vtable = AllocData(27 * 4);
    std::vector<uint32_t> slots(27, FakeAt([](GuestContext* c) { c->esp += 4; }));
    slots[26] = FakeAt([](GuestContext* c) {  // the native size of whichever class asks
        c->eax = ReadGuestU32(c->ecx + 60);
        c->esp += 4;
    });
    for (int i = 0; i < 27; ++i) WriteWords(vtable + 4 * i, {slots[i]});
    const std::pair<uint32_t, uint32_t> classes[] = {{0x448fbc, 84},   {0x448fc0, 204},  {0x4495bc, 1304},
                                                     {0x4495c8, 4880}, {0x4495c4, 4872}, {0x4495b8, 228}};
    for (auto [global, size] : classes) {
        const uint32_t record = AllocData(64);
        WriteWords(record, {vtable});
        WriteWords(record + 60, {size});
        WriteWords(global, {record});
    }
    Fake(0x10bad0, [](GuestContext* c) { c->esp += 4; });
    WriteWords(t + 44, {0});   // no palette: nothing to make private
    const auto build = [&](uint32_t c) {
        WriteWords(t + 52, {64, 64});
        WriteWords(t + 248, {16, 0, 0, 16, 0, 0xFFFFFFFF});  // limit, live, storage with 16 slots, stale cache
        WriteGuestU8(t + 229, c);
        CallThiscall(0x119d30, t);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(ReadGuestU8(t + 272 + i), OwnEntry(c, i)) << c << " " << i;
        ASSERT_EQ(ReadWords(t + 268, 1)[0], c);
    };
    for (int round = 0; round < 200; ++round) build(rng() & 0xFF);
    // Both clamps are reached: the lowest entry at c = 0, the highest at c = 255.
    build(0);
    EXPECT_EQ(ReadGuestU8(t + 272), static_cast<uint8_t>(std::trunc(k.k4)));
    EXPECT_GT(ReadGuestU8(t + 272 + 1023), ReadGuestU8(t + 272));
    build(255);
    EXPECT_EQ(ReadGuestU8(t + 272 + 1023), static_cast<uint8_t>(std::trunc(k.k5)));
    // A low clamp above 1: its value shows in every entry that it raises.
    Constants raised = k;
    raised.k4 = 37.625;
    SetConstants(raised);
    build(0);
    EXPECT_EQ(ReadGuestU8(t + 272), static_cast<uint8_t>(std::trunc(raised.k4)));
}

}  // namespace TW_TEST_FILE_ID
