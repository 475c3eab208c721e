// The level view file's small routines: the ribbon actor's static constructor, the object72_l
// allocation, the zone-state compare, the box-corner test (against its steps evaluated here
// on seeded random boxes near the radius, over the engine's own length), the magnified block
// copy (against an image built here) and the record-pair sort (bit for bit against a model
// of its steps on random arrays with many equal keys, in order against std::sort, and from
// its entry at the push test).
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "engine/engine_object/class_fixture.h"
#include "level_view_helpers_model.h"
#include "runtime/guest_memory.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }

using LevelViewTest = ClassFixture;

// ---- static constructor, allocation ----

TEST_F(LevelViewTest, StaticConstructorAddsTheRibbonName) {
    std::vector<std::vector<uint32_t>> finds;
    Fake(0x33280, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             finds.push_back({a[0], a[1], ReadGuestU32(c->esp)});
             WriteGuestU32(c->ecx, 0x1960A0);
             return c->ecx;
         }));
    WriteWords(0x449b00, {0});
    EXPECT_EQ(CallCdecl(0x13d440, {}), 0x1960A0u);
    EXPECT_EQ(ReadGuestU32(0x449b00), 0x1960A0u);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0][0], 0x25a9d4u);
    EXPECT_EQ(finds[0][1], 2u);  // find or add, with the name flag
    EXPECT_EQ(finds[0][2], 0x13d455u);
}

TEST_F(LevelViewTest, Object72LAllocationRegistersItsClassOnce) {
    WriteWords(0x448c58, {0});
    WriteWords(0x296194, {0xE44D0E1C});
    FakeClass(0x448c58, 0xe9400, 0xe6a70);
    std::vector<std::vector<uint32_t>> allocations;
    std::vector<uint32_t> allocation_returns;
    Fake(0x3e480, Cdecl(7, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             allocations.push_back(a);
             allocation_returns.push_back(ReadGuestU32(c->esp));
             return 0x0B7E0072u;
         }));
    EXPECT_EQ(CallCdecl(0x13d670, {72, 0x00DE0001, 0x5E, 0x4000}), 0x0B7E0072u);
    const uint32_t cls = ReadGuestU32(0x448c58);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0xe9400, 0x230498}, {0xe6a70, cls}}));
    EXPECT_EQ(call_returns, (std::vector<uint32_t>{0x13d686, 0x13d692}));
    EXPECT_EQ(CallCdecl(0x13d670, {0xFFFFFFFF, 0x00DE0002, 0x5F, 0x1}), 0x0B7E0072u);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(allocation_returns, (std::vector<uint32_t>{0x13d6b5, 0x13d6b5}));
    EXPECT_EQ(allocations, (std::vector<std::vector<uint32_t>>{{cls, 0x00DE0001, 0x5E, 0x4000, 0, 0xE44D0E1C, 0},
                                                               {cls, 0x00DE0002, 0x5F, 0x1, 0, 0xE44D0E1C, 0}}));
}

// ---- zone compare ----

// The cache holds bit 0 = zone flag 0x1000 and bit 1 = 0x2000, then the word and the three
// floats; a difference in any of them gives 1, other flag bits nothing, a NaN always 1 and
// the two zeros are equal floats. Each row against the description's model, which also
// says the compare writes nothing.
TEST_F(LevelViewTest, ZoneStateDiffers) {
    const uint32_t zone = AllocData(1280 + 8) + 4;
    const float nan = std::bit_cast<float>(0x7FC01234u);
    struct Row {
        const char* what;
        uint32_t zone_flags, cache_flags, zone_word, cache_word;
        float zone_f[3], cache_f[3];
        uint32_t want;
    };
    std::vector<Row> rows = {
        {"equal", 0x3000, 3, 77, 77, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.25f}, 0},
        {"other flag bits", 0x3000 | 0xFFFFCFFF, 3 | 0xFFFFFFFC, 77, 77, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.25f}, 0},
        {"flag 0x1000", 0x2000, 3, 77, 77, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.25f}, 1},
        {"flag 0x2000", 0x1000, 3, 77, 77, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.25f}, 1},
        {"cache bit 0", 0x0000, 1, 77, 77, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.25f}, 1},
        {"word", 0x3000, 3, 77, 78, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.25f}, 1},
        {"first float", 0x3000, 3, 77, 77, {1.5f, 640.0f, -2.25f}, {1.25f, 640.0f, -2.25f}, 1},
        {"second float", 0x3000, 3, 77, 77, {1.5f, 640.0f, -2.25f}, {1.5f, 641.0f, -2.25f}, 1},
        {"third float", 0x3000, 3, 77, 77, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.5f}, 1},
        {"NaN first", 0x3000, 3, 77, 77, {nan, 640.0f, -2.25f}, {nan, 640.0f, -2.25f}, 1},
        {"NaN second", 0x3000, 3, 77, 77, {1.5f, nan, -2.25f}, {1.5f, nan, -2.25f}, 1},
        {"NaN third", 0x3000, 3, 77, 77, {1.5f, 640.0f, nan}, {1.5f, 640.0f, nan}, 1},
        {"signed zeros", 0x0000, 0, 5, 5, {0.0f, -0.0f, 0.0f}, {-0.0f, 0.0f, -0.0f}, 0},
    };
    // One f32 unit either side of each float, the others equal.
    SeparatingInputs gen(0x13d6c0);
    for (int k = 0; k < 3; ++k) {
        const float centre = gen.Ordinary();
        for (float v : SeparatingInputs::AroundF32(centre)) {
            Row r{"one unit apart", 0x3000, 3, 9, 9, {1.5f, 640.0f, -2.25f}, {1.5f, 640.0f, -2.25f}, v == centre ? 0u : 1u};
            r.zone_f[k] = centre;
            r.cache_f[k] = v;
            rows.push_back(r);
        }
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteWords(zone + 1200, {r.zone_flags});
        WriteWords(zone + 1264, {r.zone_word, Bits(r.zone_f[0]), Bits(r.zone_f[1]), Bits(r.zone_f[2])});
        WriteWords(0x44d2f0, {r.cache_flags, r.cache_word, Bits(r.cache_f[0]), Bits(r.cache_f[1]), Bits(r.cache_f[2])});
        const GuestSnapshot before = SnapshotGuest({{zone - 4, 1280 + 8}, {0x44d2ec, 24}});
        const ModelledCall want = models::ModelZoneStateDiffers(zone);
        EXPECT_EQ(CallThiscall(0x13d6c0, zone, {}), *want.eax);
        EXPECT_EQ(*want.eax, r.want);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    }
}

// ---- box corners ----

constexpr int kCornerOrder[8] = {0, 7, 1, 3, 5, 6, 4, 2};  // bits x 4, y 2, z 1 take the maximum

// The corner test against the description's model: r² left in the radius's argument slot,
// nothing else written above the routine's frame or in the box and the words around it.
struct BoxTest : LevelViewTest {
    uint32_t box = 0;
    void SetUp() override {
        LevelViewTest::SetUp();
        box = AllocData(24 + 8) + 4;
    }
    uint32_t Run(const float p[3], float radius, const float b[6]) {
        for (int i = 0; i < 6; ++i) WriteWords(box + 4 * i, {Bits(b[i])});
        // The model reads the arguments where the call lays them out.
        const uint32_t arguments = kStackTop - 20;
        WriteWords(arguments, {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(radius), box});
        const ModelledCall want = models::ModelBoxCornerWithinDistance(arguments);
        const GuestSnapshot before = SnapshotGuest({{box - 4, 24 + 8}});
        const uint32_t got = CallCdecl(0x13d740, {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(radius), box});
        EXPECT_EQ(got, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return got;
    }
};

TEST_F(BoxTest, CornersNearTheRadiusAgainstTheModel) {
    std::mt19937 rng(1960);
    std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f), extent(0.01f, 900.0f), away(-3000.0f, 3000.0f);
    int within = 0;
    for (int n = 0; n < 4000; ++n) {
        float b[6], p[3];
        for (int axis = 0; axis < 3; ++axis) {
            b[axis] = coord(rng);
            b[3 + axis] = b[axis] + extent(rng);
            p[axis] = b[axis] + away(rng);
        }
        // The radius a few float steps around the nearest corner's distance.
        double d2 = 1e300;
        for (int corner = 0; corner < 8; ++corner) {
            double s2 = 0;
            for (int axis = 0; axis < 3; ++axis) {
                const double d = static_cast<double>(b[3 * ((corner >> (2 - axis)) & 1) + axis]) - p[axis];
                s2 += d * d;
            }
            d2 = std::min(d2, s2);
        }
        float radius = static_cast<float>(std::sqrt(d2));
        for (int s = static_cast<int>(rng() % 4); s > 0; --s) radius = std::nextafter(radius, 0.0f);
        for (int s = static_cast<int>(rng() % 4); s > 0; --s) radius = std::nextafter(radius, 1e30f);
        within += Run(p, radius, b);
        if (HasFailure()) FAIL() << n;
    }
    EXPECT_GT(within, 400);
    EXPECT_LT(within, 3600);
}

// Inputs that tell the rounding points and the sums' orders apart: a corner whose squared
// distance, summed z, y, x, lies one double unit past an r² of 2^52 (summed x, y, z it
// would be r² itself), for an inline corner and for one through the length routine (x, y,
// z there: the other way round); and radii whose square rounds to f32 onto a corner's exact
// squared distance from below and above.
TEST_F(BoxTest, SeparatingInputs) {
    const float big = 67108864.0f;  // 2^26: its square is 2^52, an f32
    const float small = 0.61237244f;  // its square near 0.375: two of them pass half a unit of 2^52
    const float origin[3] = {0, 0, 0};
    // Corner 0 (min, min, min) at (2^26, s, s); every other corner far.
    const float inline_corner[6] = {big, small, small, 2 * big, 4096, 4096};
    EXPECT_EQ(Run(origin, big, inline_corner), 0u);  // (s² + s²) + 2^52 rounds up past r²
    // Corner 5 (max, max, min) at (s, s, 2^26) through the length routine: x² + y² first,
    // 0.75, then 2^52: the sum rounds up; corner 0 and the others far.
    const float length_corner[6] = {-8192, -8192, big, small, small, 2 * big};
    EXPECT_EQ(Run(origin, big, length_corner), 0u);
    const float length_near[6] = {-8192, -8192, big, small, 0.25f, 2 * big};
    EXPECT_EQ(Run(origin, big, length_near), 1u);  // 0.375 + 0.0625 stays below half a unit

    SeparatingInputs gen(0x13d740);
    int within = 0;
    for (int n = 0; n < 600; ++n) {
        // A corner at (a, 0, 0) from the point: d² = a² exactly; radii around a.
        const float a = std::fabs(gen.Ordinary(-4, 10));
        const float p[3] = {0.0f, gen.Ordinary(), gen.Ordinary()};
        const int corner = kCornerOrder[gen.Index(8)];
        float b[6];
        for (int axis = 0; axis < 3; ++axis) {
            const bool high = ((corner >> (2 - axis)) & 1) != 0;
            const float at = axis == 0 ? a : p[axis];
            b[3 * high + axis] = at;
            b[3 * !high + axis] = high ? at - 9000.0f : at + 9000.0f;
        }
        for (float radius : SeparatingInputs::AroundF32(a)) {
            within += Run(p, radius, b);
            if (HasFailure()) FAIL() << "seed " << gen.seed << " case " << n;
        }
    }
    EXPECT_GT(within, 600);
    EXPECT_LT(within, 2400);
}

TEST_F(BoxTest, EdgeRows) {
    const float origin[3] = {0, 0, 0};
    // A corner at exactly the radius counts, one a little farther does not.
    const float b[6] = {3, 4, 12, 30, 40, 50};
    EXPECT_EQ(Run(origin, 13.0f, b), 1u);
    EXPECT_EQ(Run(origin, std::nextafter(13.0f, 0.0f), b), 0u);
    // Radius 0: only a corner on the point.
    const float on_corner[6] = {0, 0, 0, 5, 5, 5}, off_corner[6] = {0.5f, 0, 0, 5, 5, 5};
    EXPECT_EQ(Run(origin, 0.0f, on_corner), 1u);
    EXPECT_EQ(Run(origin, 0.0f, off_corner), 0u);
    // A point inside a large box whose corners are all farther than the radius.
    const float large[6] = {-100, -100, -100, 100, 100, 100};
    EXPECT_EQ(Run(origin, 150.0f, large), 0u);
    EXPECT_EQ(Run(origin, 175.0f, large), 1u);
    // Each corner alone within: the point just outside that corner.
    for (int k = 0; k < 8; ++k) {
        const int corner = kCornerOrder[k];
        float p[3];
        for (int axis = 0; axis < 3; ++axis) p[axis] = (corner >> (2 - axis)) & 1 ? 101.0f : -101.0f;
        EXPECT_EQ(Run(p, 2.0f, large), 1u) << k;
        EXPECT_EQ(Run(p, 1.5f, large), 0u) << k;
    }
    // A NaN distance never counts.
    const float nan_box[6] = {std::nanf(""), 0, 0, 1, 1, 1};
    const float far_point[3] = {50, 50, 50};
    EXPECT_EQ(Run(far_point, 1.0f, nan_box), 0u);
}

// The last three corners go through the length routine, each call returning at its own
// place: the return address of the last call made stays under the 12-byte vector.
TEST_F(BoxTest, EachLengthCallReturnsAtItsOwnPlace) {
    const float large[6] = {-100, -100, -100, 100, 100, 100};
    struct Row {
        int corner;  // the one corner within reach (bits x 4, y 2, z 1), -1 none
        uint32_t want, last_return;
    };
    for (const Row r : {Row{6, 1, 0x13d8b5}, Row{4, 1, 0x13d8f9}, Row{2, 1, 0x13d93d}, Row{-1, 0, 0x13d93d}}) {
        SCOPED_TRACE(r.corner);
        float p[3] = {500, 500, 500};
        if (r.corner >= 0)
            for (int axis = 0; axis < 3; ++axis) p[axis] = (r.corner >> (2 - axis)) & 1 ? 101.0f : -101.0f;
        EXPECT_EQ(Run(p, 2.0f, large), r.want);
        EXPECT_EQ(ReadGuestU32(kStackTop - 40), r.last_return);
    }
}

// ---- magnified block copy ----

struct CopyTest : LevelViewTest {
    static constexpr uint32_t kPitch = 48, kRows = 96;
    // The block into a fresh destination; returns the destination's words.
    std::vector<uint32_t> Run(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint32_t>& values) {
        const uint32_t dest = AllocData(4 * kPitch * kRows), source = AllocData(4 * static_cast<uint32_t>(values.size()) + 4);
        for (uint32_t i = 0; i < kPitch * kRows; ++i) WriteWords(dest + 4 * i, {0xC0DE0000 + i});
        for (uint32_t i = 0; i < values.size(); ++i) WriteWords(source + 4 * i, {values[i]});
        CallCdecl(0x143040, {dest, kPitch, source, x, y, w, h});
        return ReadWords(dest, kPitch * kRows);
    }
    // The image as the steps describe it.
    static std::vector<uint32_t> Model(uint32_t x, uint32_t y, int w, int h, const std::vector<uint32_t>& values) {
        std::vector<uint32_t> image(kPitch * kRows);
        for (uint32_t i = 0; i < image.size(); ++i) image[i] = 0xC0DE0000 + i;
        if (w <= 0 || h <= 0) return image;
        int sx = 0, sy = 0;
        while ((w << sx) < 8) ++sx;
        while ((h << sy) < 8) ++sy;
        for (int r = 0; r < h; ++r)
            for (int dy = 0; dy < (1 << sy); ++dy)
                for (int c = 0; c < w; ++c)
                    for (int dx = 0; dx < (1 << sx); ++dx)
                        image[(y + (r << sy) + dy) * kPitch + x + (c << sx) + dx] = values[r * w + c] * 2u;
        return image;
    }
    static std::vector<uint32_t> Values(int n) {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; ++i) v.push_back(0x40000000u + 0x10001u * static_cast<uint32_t>(i));
        return v;
    }
};

TEST_F(CopyTest, BlocksAreMagnifiedToEightAndDoubled) {
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{8, 8}, Size{3, 5}, Size{1, 1}, Size{9, 2}, Size{2, 9}, Size{7, 4}, Size{4, 7}}) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        const std::vector<uint32_t> values = Values(s.w * s.h);
        EXPECT_EQ(Run(5, 3, s.w, s.h, values), Model(5, 3, s.w, s.h, values));
    }
    // 3 x 5: each value 4 times across, each row twice down.
    const std::vector<uint32_t> values = Values(15), image = Run(0, 0, 3, 5, values);
    EXPECT_EQ(std::vector<uint32_t>(image.begin(), image.begin() + 13),
              (std::vector<uint32_t>{values[0] * 2, values[0] * 2, values[0] * 2, values[0] * 2, values[1] * 2,
                                     values[1] * 2, values[1] * 2, values[1] * 2, values[2] * 2, values[2] * 2,
                                     values[2] * 2, values[2] * 2, 0xC0DE000C}));
    EXPECT_EQ(image[kPitch], values[0] * 2);
    EXPECT_EQ(image[2 * kPitch], values[3] * 2);
}

TEST_F(CopyTest, DoublingWrapsAndEmptySizesWriteNothing) {
    const std::vector<uint32_t> values{0x80000000, 0xC0000001, 0x7FFFFFFF, 0x00000001};
    const std::vector<uint32_t> image = Run(1, 1, 2, 2, values);
    EXPECT_EQ(image[kPitch + 1], 0u);
    EXPECT_EQ(image[kPitch + 5], 0x80000002u);
    EXPECT_EQ(image[5 * kPitch + 1], 0xFFFFFFFEu);
    EXPECT_EQ(image, Model(1, 1, 2, 2, values));
    const std::vector<uint32_t> untouched = Model(0, 0, 0, 0, {});
    EXPECT_EQ(Run(2, 2, 0, 4, Values(4)), untouched);
    EXPECT_EQ(Run(2, 2, 4, 0xFFFFFFFF, Values(4)), untouched);
    EXPECT_EQ(Run(2, 2, 0x80000001, 4, Values(4)), untouched);
}

// ---- record-pair sort ----

struct Pair {
    uint32_t object, value;
    bool operator==(const Pair&) const = default;
};

struct SortTest : LevelViewTest {
    // Objects with keys at +12 and +16.
    uint32_t Object(uint32_t key12, uint32_t key16) {
        const uint32_t o = AllocData(32);
        WriteWords(o + 12, {key12, key16});
        return o;
    }
    static int Compare(const Pair& a, const Pair& b) {
        const uint32_t p = ReadGuestU32(a.object + 12) - ReadGuestU32(b.object + 12);
        if (p != 0) return static_cast<int32_t>(p) < 0 ? -1 : 1;
        const int32_t s = static_cast<int32_t>(ReadGuestU32(a.object + 16) - ReadGuestU32(b.object + 16));
        return s < 0 ? -1 : s > 0;
    }
    // The sort's steps on host indices: ranges of more than 8 records partitioned about the
    // middle record, the smaller part worked first and the other kept; ranges of 2 to 8
    // sorted by moving the first greatest record to the end.
    static void Model(std::vector<Pair>& v) {
        if (v.size() < 2) return;
        std::vector<std::pair<int, int>> pending{{0, static_cast<int>(v.size()) - 1}};
        while (!pending.empty()) {
            auto [l, h] = pending.back();
            pending.pop_back();
            for (;;) {
                const int m = h - l + 1;
                if (m <= 8) {
                    for (; l < h; --h) {
                        int best = l;
                        for (int k = l + 1; k <= h; ++k)
                            if (Compare(v[k], v[best]) > 0) best = k;
                        std::swap(v[best], v[h]);
                    }
                    break;
                }
                std::swap(v[l + m / 2], v[l]);
                int i = l, j = h + 1;
                for (;;) {
                    do ++i;
                    while (i <= h && Compare(v[i], v[l]) <= 0);
                    do --j;
                    while (j > l && Compare(v[j], v[l]) >= 0);
                    if (j < i) break;
                    std::swap(v[i], v[j]);
                }
                std::swap(v[l], v[j]);
                if (j - 1 - l < h - i) {  // the left part is the smaller
                    if (i < h) pending.push_back({i, h});
                    if (l + 1 >= j) break;
                    h = j - 1;
                } else {
                    if (l + 1 < j) pending.push_back({l, j - 1});
                    if (i >= h) break;
                    l = i;
                }
            }
        }
    }
    uint32_t Write(const std::vector<Pair>& v) {
        const uint32_t a = AllocData(8 * static_cast<uint32_t>(v.size()) + 16);
        for (size_t k = 0; k < v.size(); ++k) WriteWords(a + 8 * static_cast<uint32_t>(k), {v[k].object, v[k].value});
        WriteWords(a + 8 * static_cast<uint32_t>(v.size()), {0x5E17E1, 0x5E17E2});
        return a;
    }
    std::vector<Pair> Read(uint32_t a, size_t n) {
        std::vector<Pair> v;
        for (size_t k = 0; k < n; ++k) v.push_back({ReadGuestU32(a + 8 * static_cast<uint32_t>(k)),
                                                    ReadGuestU32(a + 8 * static_cast<uint32_t>(k) + 4)});
        return v;
    }
    // eax = the first record, ecx = the count; edx holds garbage.
    void SortAt(uint32_t array, uint32_t count) {
        // Garbage under the stack, where the routine keeps its ranges.
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0xCDCD0000u | (a & 0xFFFF));
        ctx.eax = array;
        CallFastcall(LookupGuestFunction(0x143130), count, 0xEDEDEDED, {});
    }
};

TEST_F(SortTest, RandomArraysMatchTheStepsAndAreOrdered) {
    std::mt19937 rng(143130);
    std::vector<uint32_t> objects;
    for (uint32_t k = 0; k < 40; ++k) objects.push_back(Object(k % 7 * 1000 - 3000, k % 5));
    for (int round = 0; round < 60; ++round) {
        const size_t n = round < 12 ? static_cast<size_t>(round) : rng() % 3001;
        std::vector<Pair> v;
        for (size_t k = 0; k < n; ++k) v.push_back({objects[rng() % objects.size()], static_cast<uint32_t>(k)});
        std::vector<Pair> want = v;
        Model(want);
        const uint32_t a = Write(v);
        SortAt(a, static_cast<uint32_t>(n));
        const std::vector<Pair> got = Read(a, n);
        ASSERT_EQ(got, want) << "n " << n;
        EXPECT_EQ(ReadWords(a + 8 * static_cast<uint32_t>(n), 2), (std::vector<uint32_t>{0x5E17E1, 0x5E17E2}));
        std::vector<Pair> ordered = v;
        std::stable_sort(ordered.begin(), ordered.end(), [](const Pair& a, const Pair& b) { return Compare(a, b) < 0; });
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(Compare(got[k], ordered[k]), 0) << k;
    }
}

TEST_F(SortTest, KeyDifferencesWrapAndShortArraysAreUntouched) {
    // 0x7fffffff - (-1) wraps negative: the larger key sorts first; the +16 key the same.
    const uint32_t big = Object(0x7FFFFFFF, 0), minus_one = Object(0xFFFFFFFF, 0), low16 = Object(5, 0x7FFFFFFF),
                   high16 = Object(5, 0x80000000);
    const uint32_t four = Write({{minus_one, 1}, {big, 2}, {high16, 3}, {low16, 4}});
    SortAt(four, 4);
    EXPECT_EQ(Read(four, 4), (std::vector<Pair>{{big, 2}, {minus_one, 1}, {low16, 4}, {high16, 3}}));
    // The 31 ranges and their count, under the four saved registers, are zero-filled at the
    // start: a sort that saves no range leaves them zero over the garbage.
    EXPECT_EQ(ReadWords(kStackTop - 20 - 252, 63), std::vector<uint32_t>(63, 0));
    // n = 0, 1 and a negative count touch nothing, not even the pointed objects.
    for (uint32_t n : {0u, 1u, 0xFFFFFFFFu}) {
        const uint32_t two = Write({{0xBAD0B1EC, 7}, {0xBAD0B1ED, 6}});
        SortAt(two, n);
        EXPECT_EQ(Read(two, 2), (std::vector<Pair>{{0xBAD0B1EC, 7}, {0xBAD0B1ED, 6}}));
    }
}

// The entry at the push test: a partition already done (pivot at j, the left part of two
// records the smaller, the right part of nine); the right part is kept, the left finished,
// then the right; the saved registers come back from the routine's frame.
struct SortEntryTest : SortTest {
    uint32_t Enter(uint32_t array, uint32_t pending) {
        PrepareCall({});
        for (uint32_t saved : {0x5A5E0EB9u, 0x5A5E0EB3u, 0x5A5E0E51u, 0x5A5E0ED1u}) {  // ebp, ebx, esi, edi
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, saved);
        }
        ctx.esp -= 252;
        for (uint32_t w = 0; w < 252; w += 4) WriteGuestU32(ctx.esp + w, 0xCDCDCDCD);
        WriteGuestU32(ctx.esp + 248, pending);
        ctx.esi = array;
        ctx.edi = array + 8 * 11;
        ctx.ebx = array + 8 * 3;
        ctx.ebp = array + 8 * 2;
        ctx.eax = ctx.ecx = ctx.edx = 0xEEEEEEEE;
        LookupGuestFunction(0x143261)(&ctx);
        return ctx.esp;
    }
};

TEST_F(SortEntryTest, PushTestEntryFinishesBothParts) {
    const uint32_t keys[12] = {5, 3, 7, 20, 9, 15, 8, 30, 11, 12, 10, 25};
    // With 30 ranges already saved (each of one record: the frame's filler), the right part
    // is the 31st and last that fits.
    for (uint32_t pending : {0u, 30u}) {
        SCOPED_TRACE(pending);
        std::vector<Pair> v;
        for (uint32_t k = 0; k < 12; ++k) v.push_back({Object(keys[k], 0), k});
        const uint32_t a = Write(v);
        EXPECT_EQ(Enter(a, pending), kStackTop);
        EXPECT_EQ((std::vector<uint32_t>{ctx.ebp, ctx.ebx, ctx.esi, ctx.edi}),
                  (std::vector<uint32_t>{0x5A5E0EB9, 0x5A5E0EB3, 0x5A5E0E51, 0x5A5E0ED1}));
        std::vector<uint32_t> order;
        for (const Pair& p : Read(a, 12)) order.push_back(p.value);
        EXPECT_EQ(order, (std::vector<uint32_t>{1, 0, 2, 6, 4, 10, 8, 9, 5, 3, 11, 7}));
    }
}

TEST_F(SortEntryTest, PushTestEntryStopsOnAFullRangeStack) {
    std::vector<Pair> v;
    for (uint32_t k = 0; k < 12; ++k) v.push_back({Object(12 - k, 0), k});
    const uint32_t a = Write(v);
    EXPECT_DEATH(Enter(a, 31), "range stack is full");
}

}  // namespace TW_TEST_FILE_ID
