// Triangle depth sort against the keys evaluated here (the nearest vertex's squared
// distance plus the bias, floored and truncated in double), with the runtime's own floor,
// truncation and quick sort.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

constexpr uint32_t kSort = 0x11d990, kCompare = 0x11d980;
constexpr float kBias = -20.375f;  // distinctive, and negative keys tell floor from truncation

class SortTest : public RenderDeviceTest {
protected:
    static constexpr int kVertices = 30;

    void SetUp() override {
        RenderDeviceTest::SetUp();
        WriteGuestU16(0x2C2114, 0x067F);  // the runtime's floor control word: round down
        WriteFloat(0x22f334, kBias);
        FakeMatrixInverse();
        // (out, v, m): (v, 1) x m, four floats.
        Fake(0x1c090d, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 for (int i = 0; i < 4; ++i) {
                     double s = ReadGuest<float>(a[2] + 48 + 4 * i);
                     for (int k = 0; k < 3; ++k) s += double(ReadGuest<float>(a[1] + 4 * k)) * ReadGuest<float>(a[2] + 16 * k + 4 * i);
                     WriteGuest<float>(a[0] + 4 * i, float(s));
                 }
                 return a[0];
             }));
        std::mt19937 rng(21104);
        std::uniform_real_distribution<float> d(-4, 4);
        vertices = AllocData(20 * kVertices);
        for (int v = 0; v < kVertices; ++v)
            for (int c = 0; c < 5; ++c) WriteFloat(vertices + 20 * v + 4 * c, d(rng));
        const float world[16] = {1.5f, 0.25f, 0, 0, -0.25f, 1.25f, 0.5f, 0, 0.125f, 0, 2, 0, 3, -2, 1.5f, 1};
        matrix = AllocData(64);
        for (int i = 0; i < 16; ++i) WriteFloat(matrix + 4 * i, world[i]), m[i] = world[i];
        bucket = AllocData(128);
        WriteWords(bucket + 32, {vertices});
        item = AllocData(240);
        WriteWords(item + 8, {matrix});
        WriteWords(item + 12, {bucket});
        section = AllocData(176);
    }

    // t distinct triangles of random vertices, n indices in the section.
    void MakeSection(uint32_t n) {
        std::mt19937 rng(n);
        std::uniform_int_distribution<int> v(0, kVertices - 1);
        indices = AllocData(2 * n + 2);
        std::vector<std::tuple<int, int, int>> seen;
        for (uint32_t k = 0; k < n / 3; ++k) {
            std::tuple<int, int, int> t;
            do t = {v(rng), v(rng), v(rng)};
            while (std::find(seen.begin(), seen.end(), t) != seen.end());
            seen.push_back(t);
            WriteGuestU16(indices + 6 * k, uint16_t(std::get<0>(t)));
            WriteGuestU16(indices + 6 * k + 2, uint16_t(std::get<1>(t)));
            WriteGuestU16(indices + 6 * k + 4, uint16_t(std::get<2>(t)));
        }
        WriteGuestU16(section + 4, uint16_t(n));
        WriteWords(section + 8, {indices});
    }

    int32_t Key(const uint16_t i[3], const float p[3]) {
        double dist[3];
        for (int k = 0; k < 3; ++k) {
            dist[k] = 0;
            for (int c = 0; c < 3; ++c) {
                const double e = double(ReadGuest<float>(vertices + 20 * i[k] + 4 * c)) - p[c];
                dist[k] += e * e;
            }
        }
        const double nearest = std::min(dist[0], std::min(dist[1], dist[2]));
        return int32_t(std::trunc(std::floor(nearest + double(kBias))));
    }

    // Slot 0 of the engine allocator gives 0 at its call `failing` (counted from 0) and
    // fresh blocks before it.
    void FailAllocationAt(int failing) {
        allocations = 0;
        const uint32_t vtable = ReadWords(ReadWords(0x2961a0, 1)[0], 1)[0];
        WriteWords(vtable, {FakeAt(Stdcall(2, [this, failing](GuestContext*, const std::vector<uint32_t>& a) {
                       return allocations++ == failing ? 0u : AllocData(a[0] + 16);
                   }))});
    }

    int allocations = 0;
    float m[16]{};
    uint32_t vertices = 0, matrix = 0, bucket = 0, item = 0, section = 0, indices = 0;
};

TEST_F(SortTest, TrianglesComeNearestFirst) {
    const uint32_t n = 120;
    MakeSection(n);
    const float viewer[3] = {2.5f, -1.75f, 3.125f};
    // The viewer in local space, as the graphics helper gives it.
    Matrix inverse;
    ASSERT_TRUE(Invert(Matrix{m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
                              m[14], m[15]},
                       inverse));
    float p[3];
    for (int i = 0; i < 3; ++i) {
        double s = inverse[12 + i];
        for (int k = 0; k < 3; ++k) s += double(viewer[k]) * inverse[4 * k + i];
        p[i] = float(s);
    }
    std::map<std::tuple<int, int, int>, int32_t> keys;
    std::vector<int32_t> expected_keys;
    for (uint32_t k = 0; k < n / 3; ++k) {
        const uint16_t i[3] = {ReadGuestU16(indices + 6 * k), ReadGuestU16(indices + 6 * k + 2), ReadGuestU16(indices + 6 * k + 4)};
        keys[{i[0], i[1], i[2]}] = Key(i, p);
        expected_keys.push_back(Key(i, p));
    }
    std::sort(expected_keys.begin(), expected_keys.end());
    ASSERT_LT(expected_keys.front(), -1) << "some keys are negative";
    ASSERT_NE(std::adjacent_find(expected_keys.begin(), expected_keys.end()), expected_keys.end()) << "some keys are equal";

    const uint32_t result = CallThiscall(kSort, section,
                                         {item, std::bit_cast<uint32_t>(viewer[0]), std::bit_cast<uint32_t>(viewer[1]),
                                          std::bit_cast<uint32_t>(viewer[2])});
    ASSERT_EQ(heap_blocks.count(result), 1u);
    EXPECT_EQ(heap_blocks.size(), 1u) << "the records are freed, the result kept";
    std::vector<int32_t> got;
    std::map<std::tuple<int, int, int>, int> seen;
    for (uint32_t k = 0; k < n / 3; ++k) {
        std::tuple<int, int, int> t{ReadGuestU16(result + 6 * k), ReadGuestU16(result + 6 * k + 2),
                                    ReadGuestU16(result + 6 * k + 4)};
        ASSERT_EQ(keys.count(t), 1u) << k;
        ++seen[t];
        got.push_back(keys[t]);
    }
    EXPECT_EQ(got, expected_keys);
    EXPECT_EQ(seen.size(), n / 3);
}

// Keys are floored, then truncated: sums of -0.5 and 0.5 get -1 and 0 (truncation alone
// would tie them, rounding to nearest would split 0.25 and 0.875). Two triangles in input
// order; ties keep the quick sort's order for two elements (unchanged).
TEST_F(SortTest, KeysAreFlooredBeforeTruncation) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) WriteFloat(matrix + 4 * i, identity[i]);
    // Vertex 0 far away; squared distances 20.875, 19.875, 21.25, 20.625 (bias -20.375).
    const float at[5][3] = {{10, 0, 0}, {4.25f, 1.5f, 0.75f}, {4.25f, 1.25f, 0.5f}, {4.5f, 1, 0}, {4.25f, 1.25f, 1}};
    for (int v = 0; v < 5; ++v)
        for (int c = 0; c < 3; ++c) WriteFloat(vertices + 20 * v + 4 * c, at[v][c]);
    struct Case {
        uint16_t first, second;  // the near vertex of each triangle, in input order
        bool swapped;
    };
    for (const Case& k : {Case{1, 2, true}, Case{3, 4, false}}) {
        MakeSection(6);
        const uint16_t words[6] = {0, k.first, 0, 0, k.second, 0};
        for (int i = 0; i < 6; ++i) WriteGuestU16(indices + 2 * i, words[i]);
        const uint32_t result = CallThiscall(kSort, section, {item, 0, 0, 0});
        EXPECT_EQ(ReadGuestU16(result + 2), k.swapped ? k.second : k.first) << k.first;
        EXPECT_EQ(ReadGuestU16(result + 8), k.swapped ? k.first : k.second) << k.first;
    }
}

// The result holds the 3t indices of the t whole triangles and nothing past them: with
// fewer than three indices no triangle is written, and the indices left over by a count
// that is no multiple of three stay as the heap gave them. The heap ahead is filled with
// bytes that differ by position, so a copy of a record past the last one shows.
TEST_F(SortTest, OnlyWholeTrianglesAreWritten) {
    for (const uint32_t n : {2u, 7u}) {
        MakeSection(n);
        const uint32_t ahead = CallCdecl(0x11000, {0});
        CallCdecl(0x11020, {ahead});
        auto poison = [ahead](uint32_t a) { return uint8_t((a - ahead) * 7 + 3); };
        for (uint32_t a = ahead; a < ahead + 256; ++a) WriteGuest<uint8_t>(a, poison(a));
        // The heap fills a new block: the poison goes in again once it is handed out.
        const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), allocate = ReadGuestU32(vtable);
        WriteGuestU32(vtable, FakeAt([allocate, poison](GuestContext* c) {
            const uint32_t size = ReadGuestU32(c->esp + 4);
            LookupGuestFunction(allocate)(c);
            for (uint32_t a = c->eax; c->eax != 0 && a < c->eax + size; ++a) WriteGuest<uint8_t>(a, poison(a));
        }));
        const uint32_t result = CallThiscall(kSort, section, {item, 0, 0, 0});
        ASSERT_EQ(heap_blocks.count(result), 1u) << n;
        EXPECT_EQ(heap_blocks[result], 2 * n) << n;
        EXPECT_EQ(heap_blocks.size(), 1u) << n;
        const uint32_t written = 6 * (n / 3);
        for (uint32_t a = result + written; a < ahead + 256; ++a)
            ASSERT_EQ(ReadGuest<uint8_t>(a), poison(a)) << n << " at result + " << a - result;
        heap_blocks.clear();
    }
}

// Either block that cannot be had stops the program before its first record or index.
TEST_F(SortTest, ABlockThatCannotBeHadStopsTheProgram) {
    const std::pair<int, const char*> cases[] = {{0, "the sort records could not be allocated"},
                                                 {1, "the sorted index list could not be allocated"}};
    MakeSection(9);
    for (auto [failing, message] : cases) {
        SCOPED_TRACE(message);
        FailAllocationAt(failing);
        EXPECT_DEATH(CallThiscall(kSort, section, {item, 0, 0, 0}), message);
    }
}

TEST_F(SortTest, KeysCompareAsAWrappingDifference) {
    const uint32_t a = AllocData(12), b = AllocData(12);
    WriteWords(a + 8, {0x7FFFFFFF});
    WriteWords(b + 8, {0xFFFFFFFF});
    EXPECT_EQ(CallCdecl(kCompare, {a, b}), 0x80000000u);
    EXPECT_EQ(CallCdecl(kCompare, {b, a}), 0x80000000u);
    WriteWords(b + 8, {0x7FFFFFF0});
    EXPECT_EQ(CallCdecl(kCompare, {a, b}), 15u);
}

}  // namespace TW_TEST_FILE_ID
