// object80's source file: the plane routines against their formulas at the x87's double
// precision; the containers through a recording archive against streams laid out by hand;
// the map's rehash, the destroy and remove routines; and object80's serialiser, life
// cycle and guard.
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kQuadRecord = 0x92d00, kQuadArray = 0x93150, kRefEntry = 0x93360, kRefArray = 0x93560,
                   kMapSerialize = 0x92ff0, kRehash = 0x92ec0, kPairArrayDestroy = 0x932a0,
                   kEntryDestroy = 0x93350, kMapDestroy = 0x933f0, kRefEmpty = 0x93460, kRefRemove = 0x934c0,
                   kRefDestroy = 0x936b0;
constexpr uint32_t kSerialize = 0x93790, kConstruct = 0x93930, kDelete = 0x93940, kDestruct = 0x93960;
constexpr uint32_t kDotPoint = 0x93a80, kIntersectPointNormal = 0x93aa0, kIntersectPlane = 0x93b60,
                   kFromVector = 0x94590;
constexpr uint32_t kMainSwitch = 0x2c5158, kTableTag = 0x22aa70;

struct Object80Test : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Slot 6: an object reference, four bytes through the stream; returns the archive.
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0], ReadGuestU32(kMainSwitch)});
                       Move(a[0], 4);
                       return c->ecx;
                   }))});
        WriteWords(kMainSwitch, {0x5A17});
        // The game image's texts and tags, distinct from each other.
        WriteText(0x2490e0, "object80 file");
        WriteText(0x2298e0, "array header");
        WriteText(kTableTag, "map table tag");
    }
    void Move(uint32_t address, uint32_t size) {
        if (loading) {
            ASSERT_LE(cursor + size, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, size);
            cursor += size;
        } else {
            const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(address));
            stream.insert(stream.end(), p, p + size);
        }
    }
    uint32_t Block(std::initializer_list<uint32_t> words) {
        const uint32_t b = AllocData(static_cast<uint32_t>(4 * words.size() + 4));
        WriteWords(b, words);
        return b;
    }
    // A map record {entries, table, hash size} with pairs (next, key | value << 16).
    uint32_t MakeMap(std::initializer_list<std::pair<uint16_t, uint16_t>> pairs, uint32_t table, uint32_t hash_size) {
        const uint32_t data = pairs.size() == 0 ? 0 : AllocData(8 * static_cast<uint32_t>(pairs.size()));
        uint32_t i = 0;
        for (auto [k, v] : pairs) {
            WriteWords(data + 8 * i, {0xC0DE0001 + i, k | uint32_t{v} << 16});
            ++i;
        }
        const uint32_t map = AllocData(20);
        WriteWords(map, {data, i, i, table, hash_size});
        return map;
    }
    // The allocator object becomes one whose allocation and reallocation give 0.
    void InstallBarrenAllocator() {
        const uint32_t object = AllocData(8), vt = AllocData(12);
        const uint32_t none = FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        WriteWords(vt, {none, FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })),
                        FakeAt(Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
        WriteWords(object, {vt});
        WriteWords(0x2961a0, {object});
    }
    std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> s;
        for (uint32_t w : words) Put32(s, w);
        return s;
    }
};

// ---- planes ----

float ReadGuestF32(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }

float F(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    return d(rng);
}

TEST_F(Object80Test, PlaneRoutinesFollowTheirFormulasBitForBit) {
    std::mt19937 rng(34115);
    const uint32_t out = AllocData(12), a = AllocData(12), b = AllocData(12), p = AllocData(12), n = AllocData(12),
                   plane = AllocData(16);
    auto put = [&](uint32_t at, std::initializer_list<float> v) {
        uint32_t i = 0;
        for (float x : v) WriteFloat(at + 4 * i++, x);
    };
    auto f = [&](uint32_t at, int i) { return static_cast<double>(ReadGuestF32(at + 4 * i)); };
    for (int round = 0; round < 3000; ++round) {
        put(a, {F(rng), F(rng), F(rng)});
        put(b, {F(rng), F(rng), F(rng)});
        put(p, {F(rng), F(rng), F(rng)});
        put(n, {F(rng), F(rng), F(rng)});
        put(plane, {F(rng), F(rng), F(rng), F(rng)});
        SCOPED_TRACE(round);

        // plane . point - w, z product first, at double precision.
        CallThiscall(kDotPoint, plane, {p});
        const double dot = f(plane, 0) * f(p, 0) + (f(plane, 1) * f(p, 1) + f(plane, 2) * f(p, 2)) - f(plane, 3);
        EXPECT_EQ(std::bit_cast<uint64_t>(guest::FpuPop(&ctx)), std::bit_cast<uint64_t>(dot));

        const float dx = static_cast<float>(f(b, 0) - f(a, 0));
        const float dy = static_cast<float>(f(b, 1) - f(a, 1));
        const float dz = static_cast<float>(f(b, 2) - f(a, 2));
        auto expect_point = [&](double t) {
            const float want[3] = {static_cast<float>(f(a, 0) + static_cast<float>(dx * t)),
                                   static_cast<float>(f(a, 1) + static_cast<float>(dy * t)),
                                   static_cast<float>(f(a, 2) + dz * t)};
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(std::bit_cast<uint32_t>(ReadGuestF32(out + 4 * i)), std::bit_cast<uint32_t>(want[i])) << i;
        };
        EXPECT_EQ(CallCdecl(kIntersectPointNormal, {out, a, b, p, n}), out);
        const double num1 =
            f(n, 0) * (f(p, 0) - f(a, 0)) + (f(n, 1) * (f(p, 1) - f(a, 1)) + f(n, 2) * (f(p, 2) - f(a, 2)));
        const double den1 = f(n, 0) * dx + (f(n, 1) * dy + f(n, 2) * dz);
        expect_point(num1 / den1);

        EXPECT_EQ(CallCdecl(kIntersectPlane, {out, a, b, plane}), out);
        const double num2 = f(plane, 3) - (f(a, 1) * f(plane, 1) + (f(a, 2) * f(plane, 2) + f(plane, 0) * f(a, 0)));
        const double den2 = f(plane, 0) * (f(b, 0) - f(a, 0)) + (f(plane, 1) * dy + f(plane, 2) * dz);
        expect_point(num2 / den2);
        if (HasFailure()) break;
    }
}

TEST_F(Object80Test, PlaneEdgeRows) {
    const uint32_t out = AllocData(12), a = AllocData(12), b = AllocData(12), p = AllocData(12), n = AllocData(12),
                   plane = AllocData(16);
    auto put = [&](uint32_t at, std::initializer_list<float> v) {
        uint32_t i = 0;
        for (float x : v) WriteFloat(at + 4 * i++, x);
    };
    auto point = [&] { return std::vector<float>{ReadGuestF32(out), ReadGuestF32(out + 4), ReadGuestF32(out + 8)}; };
    put(a, {0, 0, 0});
    put(b, {0, 0, 10});
    put(p, {0, 0, 4});
    put(n, {0, 0, 1});
    put(plane, {0, 0, 1, 4});
    CallCdecl(kIntersectPointNormal, {out, a, b, p, n});
    EXPECT_EQ(point(), (std::vector<float>{0, 0, 4}));
    CallCdecl(kIntersectPlane, {out, a, b, plane});
    EXPECT_EQ(point(), (std::vector<float>{0, 0, 4}));
    // Both ends below the plane: t = 4, the point outside the segment.
    put(b, {0, 0, 1});
    CallCdecl(kIntersectPlane, {out, a, b, plane});
    EXPECT_EQ(point(), (std::vector<float>{0, 0, 4}));
    // Parallel to the plane: den 0, an infinity (num != 0) or a NaN (0 / 0).
    put(b, {5, 0, 0});
    CallCdecl(kIntersectPlane, {out, a, b, plane});
    EXPECT_TRUE(std::isinf(ReadGuestF32(out)));
    put(plane, {0, 0, 1, 0});
    CallCdecl(kIntersectPlane, {out, a, b, plane});
    EXPECT_TRUE(std::isnan(ReadGuestF32(out)));

    // plane . point: 0 on the plane, -w at the origin.
    put(plane, {0.5f, 0.25f, 2.0f, 7.0f});
    put(p, {2, 4, 2.5f});
    CallThiscall(kDotPoint, plane, {p});
    EXPECT_EQ(guest::FpuPop(&ctx), 0.0);
    CallThiscall(kDotPoint, plane, {a});
    EXPECT_EQ(guest::FpuPop(&ctx), -7.0);

    // The vector's words copied unchanged (a negative zero, a NaN pattern), w = 0.
    WriteWords(p, {0x80000000, 0x7FA12345, 0x3F8CCCCD});
    WriteWords(plane, {1, 2, 3, 0x44444444});
    EXPECT_EQ(CallThiscall(kFromVector, plane, {p}), plane);
    EXPECT_EQ(ReadWords(plane, 4), (std::vector<uint32_t>{0x80000000, 0x7FA12345, 0x3F8CCCCD, 0}));
}

// ---- containers ----

TEST_F(Object80Test, QuadRecordArraysRoundTripThroughTheStream) {
    const uint32_t array = MakeArray(Block({0x11110001, 0x11110002, 0x11110003, 0x11110004, 0x22220001, 0x22220002,
                                            0x22220003, 0x22220004}),
                                     2, 5);
    uint32_t ar = Archive(false);
    EXPECT_EQ(CallCdecl(kQuadArray, {ar, array}), ar);
    EXPECT_EQ(ops.front(), (ArchiveOp{5, 32, 80}));
    EXPECT_EQ(ops[1], (ArchiveOp{kCompact, array + 4, 2}));
    EXPECT_EQ(ops.size(), 2u + 8u);
    EXPECT_EQ(stream, Bytes({2, 0x11110001, 0x11110002, 0x11110003, 0x11110004, 0x22220001, 0x22220002, 0x22220003,
                             0x22220004}));

    const uint32_t loaded = MakeArray(0, 0, 0);
    ar = Archive(true);
    EXPECT_EQ(CallCdecl(kQuadArray, {ar, loaded}), ar);
    EXPECT_EQ(ReadGuestU32(loaded + 4), 2u);
    EXPECT_EQ(ReadGuestU32(loaded + 8), 2u);
    EXPECT_EQ(ReadWords(ReadGuestU32(loaded), 8), ReadWords(ReadGuestU32(array), 8));
    EXPECT_EQ(cursor, stream.size());
}

TEST_F(Object80Test, EmptyContainersWriteCountBytesAndCompactZeroAndLoadingZeroReleases) {
    for (uint32_t routine : {kQuadArray, kRefArray, kMapSerialize}) {
        SCOPED_TRACE(routine);
        const uint32_t empty = routine == kMapSerialize ? MakeMap({}, 0, 8) : MakeArray(0, 0, 0);
        uint32_t ar = Archive(false);
        CallCdecl(routine, {ar, empty});
        EXPECT_EQ(ops, (std::vector<ArchiveOp>{{5, 0, 0}, {kCompact, empty + 4, 0}}));
        // A held array loaded with n = 0: count and max 0 and its storage resized to nothing.
        const uint32_t held = routine == kMapSerialize ? MakeMap({}, 0, 8) : MakeArray(0, 0, 1);
        WriteWords(held + 8, {1});
        CallThiscall(0x30330, held, {routine == kMapSerialize ? 8u : 16u});
        WriteWords(ReadGuestU32(held), {0, 0, 0, 0});
        WriteWords(held + 4, {routine == kRefArray ? 1u : 0u});
        const uint32_t block = ReadGuestU32(held);
        ar = Archive(true);
        allocator_calls.clear();
        CallCdecl(routine, {ar, held});
        EXPECT_EQ(ReadWords(held + 4, 2), (std::vector<uint32_t>{0, 0}));
        ASSERT_FALSE(allocator_calls.empty());
        EXPECT_EQ(allocator_calls.back().slot, 1);
        EXPECT_EQ(allocator_calls.back().block, block);
        EXPECT_EQ(allocator_calls.back().size, 0u);
    }
}

TEST_F(Object80Test, RefQuadsArrayLoadDestroysOldEntriesAndReadsReferenceThenRecords) {
    // Saving: per entry the reference (slot 6), then its record array.
    const uint32_t inner = MakeArray(Block({0xA1, 0xA2, 0xA3, 0xA4}), 1, 1);
    const uint32_t entries = Block({0x00E0B1EC, ReadGuestU32(inner), 1, 1, 0, 0, 0, 0});
    const uint32_t array = MakeArray(entries, 2, 2);
    uint32_t ar = Archive(false);
    CallCdecl(kRefArray, {ar, array});
    EXPECT_EQ(stream, Bytes({2, 0x00E0B1EC, 1, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0}));
    EXPECT_EQ(ops[2].slot, 6);

    // Loading over an array whose old entry holds storage: that storage is freed first.
    const uint32_t old = MakeArray(0, 0, 0);
    CallThiscall(0x30330, old, {16});
    WriteWords(old + 4, {1, 1});
    const uint32_t old_inner = MakeArray(0, 0, 0);
    WriteWords(old_inner + 8, {2});
    CallThiscall(0x30330, old_inner, {16});
    WriteWords(old_inner + 4, {2});
    WriteWords(ReadGuestU32(old), {0xDEAD, ReadGuestU32(old_inner), 2, 2});
    const uint32_t old_block = ReadGuestU32(old_inner);
    ar = Archive(true);
    CallCdecl(kRefArray, {ar, old});
    EXPECT_EQ(heap_blocks.count(old_block), 0u);
    EXPECT_EQ(ReadWords(old + 4, 2), (std::vector<uint32_t>{2, 2}));
    const uint32_t e = ReadGuestU32(old);
    EXPECT_EQ(ReadGuestU32(e), 0x00E0B1EC);
    EXPECT_EQ(ReadWords(e + 24, 2), (std::vector<uint32_t>{0, 0}));  // second entry: no records
    EXPECT_EQ(ReadWords(ReadGuestU32(e + 4), 4), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(Object80Test, WordPairMapSerialisesKeyThenValueAndLeavesChainWords) {
    // Two pairs in use of three: the third is not written.
    const uint32_t map = MakeMap({{0x1234, 0xABCD}, {0x0007, 0x8001}, {0x5555, 0x6666}}, 0, 8);
    WriteWords(map + 4, {2});
    uint32_t ar = Archive(false);
    CallCdecl(kMapSerialize, {ar, map});
    EXPECT_EQ(ops[0], (ArchiveOp{5, 16, 24}));
    std::vector<uint8_t> want = Bytes({2});
    for (uint8_t x : {0x34, 0x12, 0xCD, 0xAB, 0x07, 0x00, 0x01, 0x80}) want.push_back(x);
    EXPECT_EQ(stream, want);
    EXPECT_EQ(ops[2], (ArchiveOp{1, ReadGuestU32(map) + 4, 2}));
    EXPECT_EQ(ops[3], (ArchiveOp{1, ReadGuestU32(map) + 6, 2}));

    const uint32_t loaded = MakeMap({}, 0, 8);
    ar = Archive(true);
    CallCdecl(kMapSerialize, {ar, loaded});
    EXPECT_EQ(ReadWords(loaded + 4, 2), (std::vector<uint32_t>{2, 2}));
    const uint32_t d = ReadGuestU32(loaded);
    EXPECT_EQ(ReadGuestU32(d + 4), 0xABCD1234u);
    EXPECT_EQ(ReadGuestU32(d + 12), 0x80010007u);
}

TEST_F(Object80Test, RehashChainsLaterEntriesFirstAndFreesTheOldTable) {
    const uint32_t old_table = AllocData(16);
    heap_blocks[old_table] = 16;
    // Keys 0x13 and 0x0B share bucket 3 of 8 (they differ above the mask); 0x1F is bucket 7.
    const uint32_t map = MakeMap({{0x13, 1}, {0x1F, 2}, {0x0B, 3}}, old_table, 8);
    allocator_calls.clear();
    CallThiscall(kRehash, map);
    ASSERT_GE(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 32u);
    EXPECT_EQ(allocator_calls[0].tag, kTableTag);
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, old_table);
    const uint32_t table = ReadGuestU32(map + 12);
    EXPECT_EQ(ReadWords(table, 8), (std::vector<uint32_t>{~0u, ~0u, ~0u, 2, ~0u, ~0u, ~0u, 1}));
    const uint32_t d = ReadGuestU32(map);
    EXPECT_EQ(ReadGuestU32(d + 16), 0u);   // entry 2 chains to entry 0
    EXPECT_EQ(ReadGuestU32(d), ~0u);       // entry 0 ends its chain
    EXPECT_EQ(ReadGuestU32(d + 8), ~0u);

    // Only the entries in use are chained: the slot past the count keeps its word.
    const uint32_t spare = MakeMap({{0x21, 4}, {0x22, 5}, {0x23, 6}}, 0, 8);
    WriteWords(spare + 4, {2});
    const uint32_t spare_next = ReadGuestU32(ReadGuestU32(spare) + 16);
    CallThiscall(kRehash, spare);
    EXPECT_EQ(ReadWords(ReadGuestU32(spare + 12), 4), (std::vector<uint32_t>{~0u, 0, 1, ~0u}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(spare) + 16), spare_next);

    // One bucket: every key chains there, whatever its bits.
    const uint32_t single = MakeMap({{0xFFFF, 7}, {0x8000, 8}}, 0, 1);
    CallThiscall(kRehash, single);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(single + 12)), 1u);
    EXPECT_EQ(ReadWords(ReadGuestU32(single), 3), (std::vector<uint32_t>{~0u, 0x0007FFFF, 0}));

    // A map without entries: hash-size empty buckets, nothing filled past them; with no old
    // table nothing is freed. The table is the heap's next block, after a probe's.
    const uint32_t empty = MakeMap({}, 0, 4);
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t next = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {0, kTableTag}) + 16;
    WriteWords(next + 16, {0x7AB1E5E7});
    allocator_calls.clear();
    CallThiscall(kRehash, empty);
    EXPECT_EQ(allocator_calls.size(), 1u);
    ASSERT_EQ(ReadGuestU32(empty + 12), next);
    EXPECT_EQ(ReadWords(next, 5), (std::vector<uint32_t>{~0u, ~0u, ~0u, ~0u, 0x7AB1E5E7}));
}

// A table the allocator cannot give, or keys with no bucket to go to, stop the rehash; a
// map with neither entries nor buckets gets its (empty) table.
TEST_F(Object80Test, RehashStopsWithoutATableOrBuckets) {
    const uint32_t none = MakeMap({}, 0, 0);
    WriteWords(none + 8, {5});  // room for entries is not an entry
    allocator_calls.clear();
    CallThiscall(kRehash, none);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(ReadGuestU32(none + 12), allocator_calls[0].result);

    const uint32_t bucketless = MakeMap({{0x0101, 1}}, 0, 0);
    EXPECT_DEATH(CallThiscall(kRehash, bucketless), "00092EC0.*no buckets");
    InstallBarrenAllocator();
    const uint32_t map = MakeMap({}, 0, 8);
    EXPECT_DEATH(CallThiscall(kRehash, map), "00092EC0.*no memory");
}

// A load of n elements into storage the allocator could not give stops before the first
// element is written.
TEST_F(Object80Test, LoadingWithoutStorageStops) {
    for (uint32_t routine : {kQuadArray, kRefArray, kMapSerialize}) {
        SCOPED_TRACE(routine);
        stream = Bytes({1, 0xE1E1E1E1, 0xE2E2E2E2, 0xE3E3E3E3, 0xE4E4E4E4});
        const uint32_t target = routine == kMapSerialize ? MakeMap({}, 0, 8) : MakeArray(0, 0, 0);
        const uint32_t ar = Archive(true);
        InstallBarrenAllocator();
        char pattern[32];
        std::snprintf(pattern, sizeof pattern, "%08X.*no storage", routine);
        EXPECT_DEATH(CallCdecl(routine, {ar, target}), pattern);
        InstallAllocator();
    }
}

TEST_F(Object80Test, RemoveDestroysItsRangeAndAssertsOnBadRanges) {
    // Three entries, each with its own record storage.
    const uint32_t array = MakeArray(0, 0, 3);
    CallThiscall(0x30330, array, {16});
    WriteWords(array + 4, {3});
    std::vector<uint32_t> blocks;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t inner = MakeArray(0, 0, 1);
        CallThiscall(0x30330, inner, {16});
        blocks.push_back(ReadGuestU32(inner));
        WriteWords(ReadGuestU32(array) + 16 * i, {0x0E00 + i, blocks[i], 1, 1});
    }
    // Number 0: nothing destroyed, nothing removed.
    CallThiscall(kRefRemove, array, {1, 0});
    EXPECT_EQ(ReadGuestU32(array + 4), 3u);
    for (uint32_t b : blocks) EXPECT_EQ(heap_blocks.count(b), 1u);
    EXPECT_TRUE(asserts.empty());
    // Entry 1 removed: its storage freed, entry 2 moved down.
    CallThiscall(kRefRemove, array, {1, 1});
    EXPECT_EQ(ReadGuestU32(array + 4), 2u);
    EXPECT_EQ(heap_blocks.count(blocks[1]), 0u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(array) + 16), 0x0E02u);
    // Bad ranges report lines 501, 502 and 503 with their expressions; a report that
    // returns lets a run that writes nothing go on (4, -2 destroys nothing and moves 0 bytes).
    struct Row {
        uint32_t index, number;
        std::vector<uint32_t> lines;
    };
    for (const Row& r : {Row{0xFFFFFFFF, 0, {501}}, Row{3, 0, {502, 503}}, Row{4, 0xFFFFFFFE, {502}}}) {
        asserts.clear();
        // Entries of empty records, also one before the array.
        const uint32_t room = AllocData(128);
        for (uint32_t a = room; a < room + 128; a += 4) WriteWords(a, {0});
        const uint32_t probe = MakeArray(room + 32, 2, 2);
        CallThiscall(kRefRemove, probe, {r.index, r.number});
        ASSERT_EQ(asserts.size(), r.lines.size());
        for (size_t i = 0; i < r.lines.size(); ++i)
            EXPECT_EQ(asserts[i].args, (std::vector<uint32_t>{r.lines[i] == 501   ? 0x2298d4u
                                                              : r.lines[i] == 502 ? 0x2298c4u
                                                                                  : 0x2298acu,
                                                              0x2298e0u, r.lines[i]}));
    }
    // Line 503 alone (index + number beyond the count), before any entry is destroyed.
    Fake(kAssertFail, [this](GuestContext* c) {
        asserts.push_back({0, {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)}});
        throw 503;
    });
    asserts.clear();
    EXPECT_THROW(CallThiscall(kRefRemove, array, {1, 2}), int);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298ac, 0x2298e0, 503}));
    EXPECT_EQ(heap_blocks.count(blocks[2]), 1u);
    // A report that returns on a run that would destroy or move entries outside the array
    // stops the program before any entry is destroyed.
    FakeAssertionsPrinted(kAssertFail);
    for (const Row& r : {Row{0xFFFFFFFF, 1, {501}}, Row{3, 1, {502, 503}}, Row{1, 2, {503}}}) {
        std::string output;
        for (uint32_t line : r.lines) output += "assertion " + std::to_string(line) + "\n";
        const uint32_t room = AllocData(128);
        for (uint32_t a = room; a < room + 128; a += 4) WriteWords(a, {0});
        EXPECT_DEATH(CallThiscall(kRefRemove, MakeArray(room + 32, 2, 2), {r.index, r.number}),
                     output + ".*the run lies outside the array")
            << r.index << " " << r.number;
    }
}

TEST_F(Object80Test, DestroyRoutinesFreeEverythingAndZeroTheRecords) {
    const uint32_t table = AllocData(32);
    heap_blocks[table] = 32;
    const uint32_t map = MakeMap({}, table, 8);
    CallThiscall(0x30330, map, {8});
    const uint32_t entries = ReadGuestU32(map);
    CallThiscall(kMapDestroy, map);
    EXPECT_EQ(ReadWords(map, 5), (std::vector<uint32_t>(5, 0)));
    EXPECT_EQ(heap_blocks.count(table), 0u);
    EXPECT_EQ(heap_blocks.count(entries), 0u);

    // A negative count reports line 502.
    const uint32_t bad = MakeArray(0, 0xFFFFFFFF, 0);
    CallThiscall(kPairArrayDestroy, bad);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    EXPECT_EQ(Array(bad), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(Object80Test, EmptyDestroysEveryEntryAndKeepsSlack) {
    const uint32_t array = MakeArray(0, 0, 2);
    CallThiscall(0x30330, array, {16});
    WriteWords(array + 4, {2});
    const uint32_t inner = MakeArray(0, 0, 1);
    CallThiscall(0x30330, inner, {16});
    const uint32_t block = ReadGuestU32(inner);
    WriteWords(ReadGuestU32(array) + 16, {7, block, 1, 1});
    WriteWords(ReadGuestU32(array), {6, 0, 0, 0});
    CallThiscall(kRefEmpty, array, {5});
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{0, 5}));
    EXPECT_EQ(heap_blocks.count(block), 0u);

    const uint32_t whole = MakeArray(0, 0, 1);
    CallThiscall(0x30330, whole, {16});
    WriteWords(whole + 4, {1});
    const uint32_t inner2 = MakeArray(0, 0, 1);
    CallThiscall(0x30330, inner2, {16});
    WriteWords(ReadGuestU32(whole), {7, ReadGuestU32(inner2), 1, 1});
    const uint32_t b1 = ReadGuestU32(whole), b2 = ReadGuestU32(inner2);
    CallThiscall(kRefDestroy, whole);
    EXPECT_EQ(Array(whole), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(b1) + heap_blocks.count(b2), 0u);
}

// The entry seven bytes early adds al and the carry to bl, then destroys the entry's
// records; the reference word and the other bytes of ebx stay.
TEST_F(Object80Test, EntryDestroySevenBytesEarlyAddsWithCarryFirst) {
    for (uint32_t carry : {0u, 1u}) {
        SCOPED_TRACE(carry);
        const uint32_t inner = MakeArray(0, 0, 1);
        CallThiscall(0x30330, inner, {16});
        const uint32_t block = ReadGuestU32(inner);
        const uint32_t entry = Block({0x0E0E0E0E, block, 1, 1});
        PrepareCall({});
        ctx.ecx = entry;
        ctx.eax = 0x7700A1F0;
        ctx.ebx = 0x12345622;
        ctx.cf = carry;
        LookupGuestFunction(kEntryDestroy - 7)(&ctx);
        EXPECT_EQ(ctx.ebx, 0x12345612u + carry);  // 0x22 + 0xF0 + carry, the carry out dropped
        EXPECT_EQ(ReadWords(entry, 4), (std::vector<uint32_t>{0x0E0E0E0E, 0, 0, 0}));
        EXPECT_EQ(heap_blocks.count(block), 0u);
    }
}

// ---- object80 ----

struct Object80ClassTest : Object80Test {
    void SetUp() override {
        Object80Test::SetUp();
        Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 base_calls.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        Fake(0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 order.push_back(0x36cb0);
                 return c->ecx;
             }));
        Fake(0x39020, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 order.push_back(0x39020);
                 return c->ecx;
             }));
    }
    uint32_t Construct() {
        const uint32_t o = AllocData(80);
        for (uint32_t i = 0; i < 20; ++i) WriteWords(o + 4 * i, {0x99990000 + i});
        EXPECT_EQ(CallCdecl(kConstruct, {o}), o);
        return o;
    }
    std::vector<std::pair<uint32_t, uint32_t>> base_calls;
    std::vector<uint32_t> order;
};

TEST_F(Object80ClassTest, ConstructionLeavesAnEmptyArrayAndAnEightBucketMap) {
    ctx.eax = 0x80EA0A80;
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0x80EA0A80u);  // eax as it was
    const uint32_t o = Construct();
    EXPECT_EQ(ReadGuestU32(o), 0x249038u);
    EXPECT_EQ(ReadGuestU32(o + 40), 0x9999000Au);  // the size word is not written
    EXPECT_EQ(ReadWords(o + 44, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(o + 56, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(o + 72), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(o + 68), 8), (std::vector<uint32_t>(8, ~0u)));
}

TEST_F(Object80ClassTest, SerialiseFollowsTheVersionRuleAndTheFlag) {
    for (uint32_t version : {13u, 14u}) {
        SCOPED_TRACE(version);
        // Saving: an object with one entry, size 4, one map pair and a late word.
        const uint32_t o = Construct();
        WriteWords(o + 40, {4});
        const uint32_t records = MakeArray(0, 0, 0);
        const uint32_t entries = Block({0x0B1EC7, 0, 0, 0});
        WriteWords(o + 44, {entries, 1, 1});
        (void)records;
        const uint32_t pairs = Block({0x12345678, 0xBEEF0011});
        const uint32_t table = ReadGuestU32(o + 68);
        WriteWords(o + 56, {pairs, 1, 1});
        WriteWords(o + 76, {0x76767676});
        uint32_t ar = Archive(false);
        WriteWords(ar + 12, {version});
        CallThiscall(kSerialize, o, {ar});
        EXPECT_EQ(ReadGuestU32(kMainSwitch), 0x5A17u);
        EXPECT_EQ(ReadGuestU32(pairs), 0x12345678u);  // saving does not rehash
        EXPECT_EQ(ReadGuestU32(o + 68), table);
        const auto ref = std::find_if(ops.begin(), ops.end(), [](const ArchiveOp& op) { return op.slot == 6; });
        ASSERT_NE(ref, ops.end());
        EXPECT_EQ(ref->b, 1u);  // the flag was set during the array
        if (version == 13)
            EXPECT_EQ(stream, Bytes({1, 0x0B1EC7, 0, 4}));
        else
            EXPECT_EQ(stream, Bytes({1, 0x0B1EC7, 0, 4, 1, 0xBEEF0011, 0x76767676}));

        // Loading it back into a fresh object.
        const uint32_t l = Construct();
        WriteWords(l + 76, {0x55});
        ar = Archive(true);
        WriteWords(ar + 12, {version});
        CallThiscall(kSerialize, l, {ar});
        EXPECT_EQ(cursor, stream.size());
        EXPECT_EQ(ReadGuestU32(l + 40), 4u);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(l + 44)), 0x0B1EC7u);
        if (version == 13) {
            EXPECT_EQ(ReadGuestU32(l + 76), 0u);
            EXPECT_EQ(ReadWords(l + 56, 3), (std::vector<uint32_t>{0, 0, 0}));
        } else {
            EXPECT_EQ(ReadGuestU32(l + 76), 0x76767676u);
            const uint32_t t = ReadGuestU32(l + 68);
            EXPECT_EQ(ReadGuestU32(t + 4 * (0x11 & 7)), 0u);  // rehashed: the pair is in bucket 1
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(l + 56)), ~0u);
        }
        EXPECT_EQ(base_calls.back(), (std::pair<uint32_t, uint32_t>{l, ar}));
    }
}

TEST_F(Object80ClassTest, SizeWordMustBeAPowerOfTwo) {
    for (uint32_t size : {0u, 3u, 0x80000000u}) {
        asserts.clear();
        const uint32_t o = Construct();
        WriteWords(o + 40, {size});
        uint32_t ar = Archive(false);
        WriteWords(ar + 12, {13});
        CallThiscall(kSerialize, o, {ar});
        if (size == 3) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2490b4, 0x2490e0, 26}));
        } else {
            EXPECT_TRUE(asserts.empty()) << size;
        }
    }
}

TEST_F(Object80ClassTest, AnExceptionPassingTheSerialiserAddsItsNameAndTheObjectsFullName) {
    const uint32_t o = Construct();
    Fake(0x36be0, Stdcall(1, [o](GuestContext* c, const std::vector<uint32_t>&) {
             return c->ecx == o ? 0x0FA11A3Eu : 0xBAD0B1ECu;
         }));
    Fake(0x36fe0, [this](GuestContext* c) {
        PassHostGuards(c);
        throw 0x5e;
    });
    const uint32_t ar = Archive(false);
    EXPECT_THROW(CallThiscall(kSerialize, o, {ar}), int);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x249090u);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], 0x0FA11A3Eu);  // the full name of the object being serialised
}

TEST_F(Object80ClassTest, DestructionFreesTheMapThenTheArrayAndDeleteFreesOnBitZero) {
    for (uint32_t flags : {0u, 1u}) {
        const uint32_t o = Construct();
        const uint32_t table = ReadGuestU32(o + 68);
        heap_blocks[o] = 80;  // the instance as the allocator's block
        order.clear();
        EXPECT_EQ(CallThiscall(kDelete, o, {flags}), o);
        EXPECT_EQ(ReadGuestU32(o), 0x249038u);
        EXPECT_EQ(order, (std::vector<uint32_t>{0x36cb0, 0x39020}));
        EXPECT_EQ(heap_blocks.count(table), 0u);
        EXPECT_EQ(ReadWords(o + 44, 8), (std::vector<uint32_t>(8, 0)));
        EXPECT_EQ(heap_blocks.count(o), flags ? 0u : 1u);
    }
    (void)kDestruct;
}

// The map goes before the entry array: the table, the pairs, then each entry's records and
// the entries' storage.
TEST_F(Object80ClassTest, DestructionFreesInTheMapThenArrayOrder) {
    const uint32_t o = Construct();
    const uint32_t table = ReadGuestU32(o + 68);
    WriteWords(o + 64, {1});
    CallThiscall(0x30330, o + 56, {8});
    WriteWords(o + 60, {1});
    const uint32_t pairs = ReadGuestU32(o + 56);
    WriteWords(o + 52, {1});
    CallThiscall(0x30330, o + 44, {16});
    WriteWords(o + 48, {1});
    const uint32_t entries = ReadGuestU32(o + 44);
    const uint32_t inner = MakeArray(0, 0, 1);
    CallThiscall(0x30330, inner, {16});
    const uint32_t records = ReadGuestU32(inner);
    WriteWords(entries, {0x0E17, records, 1, 1});
    allocator_calls.clear();
    CallThiscall(kDestruct, o);
    // The removal may give storage back first (a reallocation of the block): the order in
    // which the four blocks are first released or reallocated.
    const std::vector<uint32_t> blocks{table, pairs, records, entries};
    std::vector<uint32_t> released;
    for (const AllocatorCall& c : allocator_calls)
        if (c.slot != 0 && std::find(blocks.begin(), blocks.end(), c.block) != blocks.end() &&
            std::find(released.begin(), released.end(), c.block) == released.end())
            released.push_back(c.block);
    EXPECT_EQ(released, (std::vector<uint32_t>{table, pairs, records, entries}));
}

}  // namespace TW_TEST_FILE_ID
