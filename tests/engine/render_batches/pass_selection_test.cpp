// Section variant and pass kind selection: tables of rows per result cell.
#include <bit>
#include <cmath>
#include <limits>

#include "render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

constexpr uint32_t kSelectVariant = 0x1209e0, kSelectPassKind = 0x120a30;
// Distinctive limits of the game image.
constexpr float kFirstLimit = 0.3125f, kSecondLimit = 2.75f, kRadius = 1.625f, kSmallLimit = 9.5f;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class SelectionTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        c = MakeContext();
        WriteFloat(0x255c68, kFirstLimit);
        WriteFloat(0x24ea80, kSecondLimit);
        WriteFloat(0x22a038, kRadius);
        WriteFloat(0x245728, kSmallLimit);
    }
    uint32_t c = 0;
};

TEST_F(SelectionTest, SectionVariant) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        int32_t mode;
        float value;
        uint32_t force, expected;
    };
    const Row rows[] = {
        {3, 0.0f, 1, 0},  {5, 9.0f, 1, 0},  // forced
        {5, 0.0f, 0, 5},  {5, 100.0f, 0, 5}, {-1, 1.0f, 0, 0xFFFFFFFF},
        {3, std::nextafter(kFirstLimit, 0.0f), 0, 2}, {3, kFirstLimit, 0, 0},
        {3, std::nextafter(kSecondLimit, 0.0f), 0, 0}, {3, kSecondLimit, 0, 1}, {3, nan, 0, 1},
    };
    for (const Row& r : rows) {
        WriteWords(c + 392, {static_cast<uint32_t>(r.mode)});
        EXPECT_EQ(CallThiscall(kSelectVariant, c, {Bits(r.value), r.force}), r.expected)
            << r.mode << " " << r.value << " " << r.force;
    }
}

TEST_F(SelectionTest, PassKindByFlagsAndDistance) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = 3.0f;  // B x B = 9 below the small-radius limit 9.5
    const float kThreeAndOne = 3.0f + std::ldexp(1.0f, -21), kNineAndThree = 9.0f + 3 * std::ldexp(1.0f, -20);
    struct Row {
        int32_t override_mode;
        float a, b;
        uint32_t c, d, e, f, g, h, i, expected;
    };
    const Row rows[] = {
        // d set: 9/8 with c, 2 without, whatever the distance.
        {0, 0, big, 1, 1, 1, 0, 0, 1, 1, 9}, {0, 0, big, 1, 1, 1, 0, 0, 0, 1, 8}, {1, 0, big, 0, 1, 1, 1, 1, 1, 1, 2},
        // c clear: near 1, far 0.
        {0, 8.9f, big, 0, 0, 1, 0, 0, 0, 1, 1}, {0, 9.0f, big, 0, 0, 1, 0, 0, 0, 1, 0},
        // B x B is not rounded to f32: (3 + 2^-21)^2 = 9 + 3 x 2^-20 + 2^-42 rounds down to A.
        {0, kNineAndThree, kThreeAndOne, 0, 0, 1, 0, 0, 0, 1, 1},
        {0, std::nextafter(kNineAndThree, 10.0f), kThreeAndOne, 0, 0, 1, 0, 0, 0, 1, 0},
        // B below the radius bound: the fixed limit.
        {0, 9.4f, 1.0f, 0, 0, 1, 0, 0, 0, 1, 1}, {0, kSmallLimit, 1.0f, 0, 0, 1, 0, 0, 0, 1, 0},
        // B equal to the bound: far even at A = 0; NaN: far.
        {0, 0, kRadius, 0, 0, 1, 0, 0, 0, 1, 0}, {0, nan, big, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, nan, 0, 0, 1, 0, 0, 0, 1, 0},
        // i or e clear: far.
        {0, 0, big, 0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, big, 0, 0, 0, 0, 0, 0, 1, 0},
        // Overrides: positive near by e alone; negative far.
        {1, 100, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, big, 0, 0, 0, 0, 0, 0, 1, 0}, {-1, 0, big, 0, 0, 1, 0, 0, 0, 1, 0},
        // c set: each (f, g, h) row, near then far.
        {1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 4}, {-1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 4},
        {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 6}, {-1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 3},
        {1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 10}, {-1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 10},
        {1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 11}, {-1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 10},
        {1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 5}, {-1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 5},
        {1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 7}, {-1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 5},
        // Any non-zero word counts as set.
        {1, 0, 0, 0x100, 0, 0x80000000, 0x2, 0, 0, 0, 7},
    };
    for (const Row& r : rows) {
        WriteWords(c + 396, {static_cast<uint32_t>(r.override_mode)});
        EXPECT_EQ(CallThiscall(kSelectPassKind, c, {Bits(r.a), Bits(r.b), r.c, r.d, r.e, r.f, r.g, r.h, r.i}), r.expected)
            << r.override_mode << " A " << r.a << " B " << r.b << " c" << r.c << " d" << r.d << " e" << r.e << " f" << r.f
            << " g" << r.g << " h" << r.h << " i" << r.i;
    }
}

}  // namespace TW_TEST_FILE_ID
