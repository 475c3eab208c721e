// The conversion driver and its first paths through real codecs: the filter-word checks,
// the straight and block copies, the row path with a colour key, crop and pad, point
// sampling, and the resampling filters standing in as recording fakes.
#include "gfx_fixture.h"

namespace TW_TEST_FILE_ID {

class ConversionDriverTest : public GfxAllocFixture {
protected:
    static constexpr uint32_t kRun = 0x1c4df9;
    static constexpr uint32_t kFilters[6] = {0x1c32ba, 0x1c35f0, 0x1c3a69, 0x1c3d6b, 0x1c44e8, 0x1c48e1};

    void SetUp() override {
        GfxAllocFixture::SetUp();
        WriteFloat(kWrite8, 256.0f);  // with the byte scale 1/256: 8-bit channels round-trip exactly
        for (uint32_t i = 0; i < 6; ++i)
            Fake(kFilters[i], [this, i](GuestContext* c) {
                filter_calls.push_back(i);
                EXPECT_EQ(c->ecx, converter);
                c->eax = i == accepting_filter ? 7 : 0x80004005;
                c->esp += 4;
            });
        converter = AllocData(12);
    }
    uint32_t Run(uint32_t dest, uint32_t source, uint32_t filter) {
        WriteWords(converter, {0xAAAA, 0xBBBB, 0});
        return CallThiscall(kRun, converter, {dest, source, filter});
    }
    uint32_t Surface(uint32_t bytes, uint32_t seed) {
        const uint32_t s = AllocData(bytes);
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < bytes; i += 4) WriteWords(s + i, {static_cast<uint32_t>(rng())});
        return s;
    }
    // Every object the driver made is gone again.
    void ExpectNothingLive() {
        EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " blocks live";
        EXPECT_EQ(U(converter), 0u);
        EXPECT_EQ(U(converter + 4), 0u);
    }
    // Counts the calls of a method slot of a method table, passing them on.
    std::shared_ptr<int> CountSlot(uint32_t vtable, uint32_t slot) {
        auto count = std::make_shared<int>(0);
        const uint32_t original = U(vtable + 4 * slot);
        WriteWords(vtable + 4 * slot, {FakeAt([count, original](GuestContext* c) {
                       ++*count;
                       CallGuestIndirect(c, original);
                   })});
        return count;
    }

    uint32_t converter = 0;
    uint32_t accepting_filter = 99;
    std::vector<uint32_t> filter_calls;
};

TEST_F(ConversionDriverTest, BadFilterWordsMakeNoCodec) {
    const uint32_t buffer = MakeBuffer(Surface(64, 1), 0x12, 16, 0, {0, 0, 4, 1, 0, 1});
    for (uint32_t filter : {0u, 6u, 0x100002u, 0x10000u}) {
        EXPECT_EQ(Run(buffer, buffer, filter), 0x8876086Cu) << filter;
        EXPECT_EQ(ReadWords(converter, 3), (std::vector<uint32_t>{0, 0, filter}));
    }
    EXPECT_TRUE(allocator_calls.empty());
    // The accepted extremes: kind 5 with every flag bit.
    EXPECT_EQ(Run(buffer, buffer, 0xF0005), 0u);
    EXPECT_EQ(U(buffer + 64), 0x80000u);  // the destination's dither word
    ExpectNothingLive();
}

// Same format and size without a source key: a byte copy between different pitches and
// corners, whatever the filter kind; palettised when the palettes agree.
TEST_F(ConversionDriverTest, SameFormatAndSizeCopiesBytes) {
    for (uint32_t kind = 1; kind <= 5; ++kind) {
        const uint32_t source = Surface(2 * 256, kind), dest = AllocData(2 * 512);
        const uint32_t s = MakeBuffer(source, 0x999, 64, 256, {1, 2, 6, 4, 0, 2});
        const uint32_t d = MakeBuffer(dest, 0x999, 96, 512, {3, 1, 8, 3, 0, 2});
        const uint8_t left = ReadGuest<uint8_t>(dest + 96 + 8), right = ReadGuest<uint8_t>(dest + 96 + 24);
        EXPECT_EQ(Run(d, s, kind), 0u);
        for (uint32_t z = 0; z < 2; ++z)
            for (uint32_t y = 0; y < 2; ++y)
                EXPECT_EQ(std::memcmp(GuestPtr(dest + z * 512 + (1 + y) * 96 + 9), GuestPtr(source + z * 256 + (2 + y) * 64 + 3), 15), 0);
        EXPECT_EQ(ReadGuest<uint8_t>(dest + 96 + 8), left);  // beside the rectangle: not written
        EXPECT_EQ(ReadGuest<uint8_t>(dest + 96 + 24), right);
        ExpectNothingLive();
    }
    EXPECT_TRUE(filter_calls.empty());
    const uint32_t palette = Surface(1024, 9), other = Surface(1024, 9);
    WriteWords(other + 1020, {U(palette + 1020) ^ 0x100});
    const uint32_t source = Surface(64, 10), dest = AllocData(64);
    const uint32_t same_dest = MakeBuffer(dest, 0x0B, 16, 0, {0, 0, 7, 1, 0, 1}, 0, 0, palette);
    const uint32_t same_source = MakeBuffer(source, 0x0B, 16, 0, {0, 0, 7, 1, 0, 1}, 0, 0, palette);
    const uint8_t after_row = ReadGuest<uint8_t>(dest + 7);
    EXPECT_EQ(Run(same_dest, same_source, 2), 0u);
    EXPECT_EQ(std::memcmp(GuestPtr(dest), GuestPtr(source), 7), 0);
    EXPECT_EQ(ReadGuest<uint8_t>(dest + 7), after_row);
    // Palettes that differ in one entry: the rows path searches the palette instead.
    auto searches = CountSlot(0x2637a0, 2);
    const uint32_t searched_dest = MakeBuffer(AllocData(64), 0x0B, 16, 0, {0, 0, 7, 1, 0, 1}, 0, 0, other);
    const uint32_t searched_source = MakeBuffer(source, 0x0B, 16, 0, {0, 0, 7, 1, 0, 1}, 0, 0, palette);
    EXPECT_EQ(Run(searched_dest, searched_source, 2), 0u);
    EXPECT_EQ(*searches, 1);
    ExpectNothingLive();
}

// A source colour key sends the same job through the rows path: key pixels arrive as 0.
TEST_F(ConversionDriverTest, ColorKeyGoesThroughRows) {
    const uint32_t source = AllocData(16), dest = AllocData(16);
    WriteWords(source, {0xFF102030, 0x80FF00FF, 0xFF102030, 0x01020304});
    const uint32_t keyed_dest = MakeBuffer(dest, 0x12, 16, 0, {0, 0, 4, 1, 0, 1});
    const uint32_t keyed_source = MakeBuffer(source, 0x12, 16, 0, {0, 0, 4, 1, 0, 1}, 0, 0xFF102030);
    EXPECT_EQ(Run(keyed_dest, keyed_source, 1), 0u);
    EXPECT_EQ(ReadWords(dest, 4), (std::vector<uint32_t>{0, 0x80FF00FF, 0, 0x01020304}));
    // One row of the destination's four colours between the two codecs.
    EXPECT_EQ(std::count_if(allocator_calls.begin(), allocator_calls.end(),
                            [](const AllocatorCall& a) { return a.slot == 0 && a.size == 4 * 16; }), 1);
    ExpectNothingLive();
}

// Block-aligned compressed regions copy whole block rows; a 2 x 2 level declines there
// and goes through the block codec's rows.
TEST_F(ConversionDriverTest, CompressedLevels) {
    int flushes = 0;
    Fake(kBlockFlush, [&](GuestContext* c) { ++flushes, c->eax = 0, c->esp += 4; });
    for (auto [format, block_bytes] : {std::pair{0x0Cu, 8u}, std::pair{0x0Fu, 16u}}) {
        const uint32_t source = Surface(16 * 64, format), dest = AllocData(8 * 64);
        const uint32_t block_dest = MakeBuffer(dest, format, 64, 0, {4, 0, 12, 8, 0, 1});
        const uint32_t block_source = MakeBuffer(source, format, 64, 0, {8, 4, 16, 12, 0, 1});
        const uint32_t beside = U(dest + 3 * block_bytes), below = U(dest + 2 * 64 + block_bytes);
        EXPECT_EQ(Run(block_dest, block_source, 1), 0u);
        for (uint32_t row = 0; row < 2; ++row)
            EXPECT_EQ(std::memcmp(GuestPtr(dest + row * 64 + block_bytes), GuestPtr(source + (1 + row) * 64 + 2 * block_bytes),
                                  2 * block_bytes), 0) << row;
        EXPECT_EQ(U(dest + 3 * block_bytes), beside);  // outside the region: not written
        EXPECT_EQ(U(dest + 2 * 64 + block_bytes), below);
        ExpectNothingLive();
    }
    const uint32_t source = Surface(16 * 64, 3), dest = AllocData(8 * 64);
    // The 2 x 2 level.
    std::vector<std::pair<uint32_t, uint32_t>> reads, writes;
    Fake(kBlockRead, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             reads.push_back({a[0], a[1]});
             return 0u;
         }));
    Fake(kBlockWrite, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             writes.push_back({a[0], a[1]});
             return 0u;
         }));
    flushes = 0;
    const Box level{0, 0, 2, 2, 0, 1};
    const uint32_t level_dest = MakeBuffer(dest, 0x0E, 16, 0, level, 0, 0, 0, level);
    const uint32_t level_source = MakeBuffer(source, 0x0E, 16, 0, level, 0, 0, 0, level);
    EXPECT_EQ(Run(level_dest, level_source, 1), 0u);
    const std::vector<std::pair<uint32_t, uint32_t>> rows = {{0, 0}, {1, 0}};
    EXPECT_EQ(reads, rows);
    EXPECT_EQ(writes, rows);
    EXPECT_EQ(flushes, 2);
    ExpectNothingLive();
}

// Kind 1: the overlap unscaled, the rest (0, 0, 0, 0); wider sources are cropped.
TEST_F(ConversionDriverTest, UnfilteredCropAndPad) {
    const uint32_t source = Surface(4 * 32, 4), dest = Surface(9 * 32, 5);
    const std::vector<uint32_t> below = ReadWords(dest + 8 * 32, 8);
    const uint32_t wider_dest = MakeBuffer(dest, 0x12, 32, 0, {0, 0, 8, 8, 0, 1});
    const uint32_t smaller_source = MakeBuffer(source, 0x12, 32, 0, {0, 0, 4, 4, 0, 1});
    EXPECT_EQ(Run(wider_dest, smaller_source, 1), 0u);
    EXPECT_EQ(ReadWords(dest + 8 * 32, 8), below) << "the row below the region";
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(U(dest + y * 32 + 4 * x), x < 4 && y < 4 ? U(source + y * 32 + 4 * x) : 0u) << x << " " << y;
    const uint32_t narrow = Surface(4 * 16, 6);
    const uint32_t narrow_dest = MakeBuffer(narrow, 0x12, 16, 0, {0, 0, 4, 4, 0, 1});
    const uint32_t wider_source = MakeBuffer(source, 0x12, 32, 0, {0, 0, 8, 2, 0, 1});
    EXPECT_EQ(Run(narrow_dest, wider_source, 1), 0u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(U(narrow + y * 16 + 4 * x), y < 2 ? U(source + y * 32 + 4 * x) : 0u);
    // Two destination slices from one: the second is all zero.
    const uint32_t deep = Surface(2 * 64, 7);
    const uint32_t deep_dest = MakeBuffer(deep, 0x12, 32, 64, {0, 0, 8, 2, 0, 2});
    const uint32_t flat_source = MakeBuffer(source, 0x12, 32, 0, {0, 0, 4, 1, 0, 1});
    EXPECT_EQ(Run(deep_dest, flat_source, 1), 0u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(U(deep + 64 + 4 * i), 0u);
    EXPECT_EQ(U(deep), U(source));
    EXPECT_TRUE(filter_calls.empty());
    ExpectNothingLive();
}

// Kind 2: 16.16 steps from column, row and slice 0; a source row is read only when the
// sampled row changes.
TEST_F(ConversionDriverTest, PointSampling) {
    const uint32_t source = Surface(8 * 32, 11);
    struct Case { uint32_t width, height; std::vector<uint32_t> columns, rows; };
    for (const Case& k : {Case{4, 4, {0, 2, 4, 6}, {0, 2, 4, 6}}, Case{3, 3, {0, 2, 5}, {0, 2, 5}},
                          Case{16, 1, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}, {0}}}) {
        const uint32_t dest = AllocData(16 * 64);
        auto reads = CountSlot(0x26374c, 1);
        const uint32_t sampled_dest = MakeBuffer(dest, 0x12, 64, 0, {0, 0, k.width, k.height, 0, 1});
        const uint32_t sampled_source = MakeBuffer(source, 0x12, 32, 0, {0, 0, 8, 8, 0, 1});
        EXPECT_EQ(Run(sampled_dest, sampled_source, 2), 0u);
        for (uint32_t y = 0; y < k.height; ++y)
            for (uint32_t x = 0; x < k.width; ++x)
                EXPECT_EQ(U(dest + y * 64 + 4 * x), U(source + k.rows[y] * 32 + 4 * k.columns[x])) << x << " " << y;
        EXPECT_EQ(*reads, static_cast<int>(k.height));
        WriteWords(0x26374c + 4, {0x1c7d2e});
    }
    // Eight destination rows from two source rows: two reads.
    auto reads = CountSlot(0x26374c, 1);
    const uint32_t tall_dest = MakeBuffer(AllocData(256), 0x12, 16, 0, {0, 0, 2, 8, 0, 1});
    const uint32_t short_source = MakeBuffer(source, 0x12, 32, 0, {0, 0, 3, 2, 0, 1});
    EXPECT_EQ(Run(tall_dest, short_source, 2), 0u);
    EXPECT_EQ(*reads, 2);
    ExpectNothingLive();
}

// A destination of width, height or depth 0 would divide by 0 in the point path: it
// declines, and the job goes on to the filters (the first to accept makes the result 0).
TEST_F(ConversionDriverTest, ZeroSizeDestinationDeclinedByPoint) {
    const uint32_t source = MakeBuffer(Surface(64, 12), 0x12, 16, 0, {0, 0, 4, 4, 0, 1});
    for (Box empty : {Box{2, 0, 2, 4, 0, 1}, Box{0, 1, 4, 1, 0, 1}, Box{0, 0, 4, 4, 1, 1}}) {
        filter_calls.clear();
        EXPECT_EQ(Run(MakeBuffer(AllocData(64), 0x12, 16, 0, empty), source, 2), 0x80004005u);
        EXPECT_EQ(filter_calls, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
        ExpectNothingLive();
    }
    accepting_filter = 2;
    filter_calls.clear();
    EXPECT_EQ(Run(MakeBuffer(AllocData(64), 0x12, 16, 0, {0, 0, 2, 0, 0, 1}), source, 3), 0u);
    EXPECT_EQ(filter_calls, (std::vector<uint32_t>{0, 1, 2}));
    ExpectNothingLive();
}

// No codec for a format, codecs of different kinds, or a failed allocation in a path: the
// driver fails and destroys what it made.
TEST_F(ConversionDriverTest, FailuresReleaseTheCodecs) {
    const uint32_t color = MakeBuffer(Surface(64, 13), 0x12, 16, 0, {0, 0, 4, 1, 0, 1});
    EXPECT_EQ(Run(MakeBuffer(AllocData(64), 0x40, 16, 0, {0, 0, 4, 1, 0, 1}), color, 1), 0x80004005u);
    EXPECT_EQ(Run(color, MakeBuffer(AllocData(64), 0x40, 16, 0, {0, 0, 4, 1, 0, 1}), 1), 0x80004005u);
    EXPECT_EQ(Run(MakeBuffer(AllocData(64), 0x28, 16, 0, {0, 0, 4, 1, 0, 1}), color, 1), 0x80004005u);
    ExpectNothingLive();
    // The rows buffer cannot be had: the rows path declines; kind 1 then takes the job.
    FailAllocations({2});
    EXPECT_EQ(Run(MakeBuffer(AllocData(64), 0x1E, 16, 0, {0, 0, 4, 1, 0, 1}), color, 1), 0u);
    ExpectNothingLive();
    // Point path without its second row: out of memory, declined; the filters come next.
    FailAllocations({3});
    EXPECT_EQ(Run(MakeBuffer(AllocData(64), 0x12, 16, 0, {0, 0, 2, 1, 0, 1}), color, 2), 0x80004005u);
    EXPECT_EQ(filter_calls.size(), 6u);
    ExpectNothingLive();
}

TEST_F(ConversionDriverTest, InitAndDestroy) {
    WriteWords(converter, {1, 2, 3});
    EXPECT_EQ(CallThiscall(0x1c217a, converter), converter);
    EXPECT_EQ(ReadWords(converter, 3), (std::vector<uint32_t>{0, 0, 3}));
    CallThiscall(0x1c2184, converter);  // nothing to destroy
    std::vector<uint32_t> order;
    const uint32_t vtable = AllocData(12);
    WriteWords(vtable, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[0], 1u);
                   // Both calls return into the routine, before gfx_accum_node_destruct at 0x1c21a2.
                   const uint32_t back = ReadGuestU32(c->esp);
                   EXPECT_TRUE(back > 0x1c2184 && back < 0x1c21a2) << std::hex << back;
                   order.push_back(c->ecx);
                   return c->ecx;
               }))});
    const uint32_t source = AllocData(16), dest = AllocData(16);
    WriteWords(source, {vtable});
    WriteWords(dest, {vtable});
    WriteWords(converter, {source, dest});
    CallThiscall(0x1c2184, converter);
    EXPECT_EQ(order, (std::vector<uint32_t>{dest, source}));
    EXPECT_EQ(ReadWords(converter, 2), (std::vector<uint32_t>{source, dest}));
}

// The block copy of volumes starts each side at its own front slice and steps by its own
// slice pitch; an edge off the block grid by its lowest bit alone declines there too.
TEST_F(ConversionDriverTest, BlockCopyOfVolumesAndAnEdgeOffByOne) {
    Fake(kBlockFlush, [&](GuestContext* c) { c->eax = 0, c->esp += 4; });
    const uint32_t source = Surface(4 * 96, 21), dest = AllocData(2 * 64);
    const uint32_t volume_dest = MakeBuffer(dest, 0x0C, 16, 64, {0, 0, 8, 8, 0, 2});
    const uint32_t volume_source = MakeBuffer(source, 0x0C, 32, 96, {4, 4, 12, 12, 1, 3});
    EXPECT_EQ(Run(volume_dest, volume_source, 1), 0u);
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t row = 0; row < 2; ++row)
            EXPECT_EQ(std::memcmp(GuestPtr(dest + 64 * z + 16 * row), GuestPtr(source + 96 * (1 + z) + 32 * (1 + row) + 8), 16), 0)
                << z << " " << row;
    ExpectNothingLive();

    int reads = 0;
    Fake(kBlockRead, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>&) { return ++reads, 0u; }));
    Fake(kBlockWrite, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const Box shifted{1, 0, 5, 4, 0, 1}, extent{0, 0, 8, 4, 0, 1};
    const uint32_t shifted_dest = MakeBuffer(dest, 0x0C, 16, 0, shifted, 0, 0, 0, extent);
    const uint32_t shifted_source = MakeBuffer(source, 0x0C, 16, 0, shifted, 0, 0, 0, extent);
    EXPECT_EQ(Run(shifted_dest, shifted_source, 1), 0u);
    EXPECT_EQ(reads, 4) << "declined by the block copy, converted row by row";
    ExpectNothingLive();
}

}  // namespace TW_TEST_FILE_ID
