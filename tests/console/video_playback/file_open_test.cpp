// Opening movie files built by the test: the record's fields, the allocation plan, the
// fetch modes, the data-rate scan against a 64-bit model, the failures and their texts,
// and the open's secondary entries.
#include <random>
#include <set>

#include "open_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace video_test;

constexpr uint32_t kScan = 0x208e10, kPlanAdd = 0x208980, kPlanAllocate = 0x2089e0, kRowSizes = 0x20f810;

using OpenTest = OpenFixture;

TEST_F(OpenTest, RecordComesFromTheHeader) {
    Movie m = Plain(90);
    m.width = 101;
    m.height = 57;
    m.flags = 0x300A0000;  // scaling 3, 0x20000, and bits the open does not keep
    // Next-open settings left behind without their flags: this open does not take them.
    WriteWords(kNextRateNum, {24});
    WriteWords(kNextRateDen, {2});
    WriteWords(kNextRateLimit, {0x5151});
    const uint32_t r = Open(m, 0);
    ASSERT_NE(r, 0u);
    const std::vector<uint32_t> index = m.Index();
    const uint32_t data_size = uint32_t(file.size()) - 8;
    EXPECT_EQ(ReadWords(r, 11), (std::vector<uint32_t>{202, 57, 90, 0xFFFFFFFF, 0, 30, 1, 0, 0x30020000,
                                                        0x300A0000, data_size}));
    EXPECT_EQ(ReadWords(r + 204, 4), (std::vector<uint32_t>{112, 64, 56, 32}));
    EXPECT_EQ(W(r, 224), 7u);
    EXPECT_EQ(W(r, 228), 28u);
    EXPECT_EQ(ReadGuest<uint8_t>(W(r, 220) + 28), 0u);
    EXPECT_EQ(ReadWords(r + 232, 3), (std::vector<uint32_t>{300 + 37 * 89, 90, 0}));
    // The frames grow: the peak second is the last whole one, from frame 59.
    EXPECT_EQ(ReadWords(r + 244, 2), (std::vector<uint32_t>{index[89] - index[59], 59}));
    EXPECT_EQ(ReadWords(r + 532, 2), (std::vector<uint32_t>{101, 57}));
    EXPECT_EQ(ReadWords(r + 636, 4), (std::vector<uint32_t>{30, 1, 30, 116}));
    EXPECT_EQ(W(r, 584), 66u);
    EXPECT_EQ(W(r, 612), 1u);
    EXPECT_EQ(W(r, 264), 0u);
    EXPECT_EQ(ReadWords(W(r, 268), 91), index);
    // The first frame is fetched with the record in esi.
    EXPECT_EQ(seeks, (std::vector<std::pair<uint32_t, uint32_t>>{{1, r}}));
    // Every planned buffer is 16-byte aligned; the record's total is what was asked of the heap.
    for (uint32_t off : {220u, 652u, 656u, 676u, 696u, 540u, 708u, 740u, 268u, 188u, 192u, 260u, 524u})
        EXPECT_EQ(W(r, off) % 16, 0u) << off;
    uint32_t asked = 0;
    for (uint32_t size : mallocs) asked += size - 64;
    EXPECT_EQ(mallocs.size(), 3u);
    EXPECT_EQ(W(r, 616), asked);
    // Row buffers sized for the aligned width 112, one after the other.
    const uint32_t row_sizes[8] = {528, 520, 1408, 624, 528, 528, 1052, 1052};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t gap = W(r, 712 + 4 * i) - W(r, 708 + 4 * i);
        EXPECT_GE(gap, row_sizes[i]) << i;
        EXPECT_LT(gap, row_sizes[i] + 0x400) << i;
    }
    // The first plan in its order and sizes, each block padded as the plan pads it, after
    // the record at the head of the block.
    std::vector<std::pair<uint32_t, uint32_t>> plan = {{220, 28 + 16}};
    for (uint32_t i = 0; i < 7; ++i) plan.push_back({652 + 4 * i, 4 * 30});
    plan.push_back({696, 372});
    plan.push_back({540, 4});
    const uint32_t w = 112, b = w & ~7u, n = (w / 8 + 515) & ~3u, d = (2 * (w / 8) + 1026) & ~3u;
    const uint32_t rows[9] = {n, (w / 16 + 515) & ~3u, 8 * b + 512, (b + 515) & ~3u, n, n, d, d, (6 * b + 515) & ~3u};
    for (uint32_t i = 0; i < 9; ++i) plan.push_back({708 + 4 * i, rows[i]});
    plan.push_back({268, 91 * 4});
    for (uint32_t array : {544u, 548u, 552u}) plan.push_back({array, 0});  // no sound tracks
    uint32_t total = 0, at = r + 800;
    for (auto [field, size] : plan) {
        EXPECT_EQ(W(r, field), at) << field;
        const uint32_t s = size + 15, block = ((total + 32 - (s & 0x3E0)) & 0x3E0) + (s & ~15u);
        at += block;
        total += block;
    }
    EXPECT_EQ(mallocs[0], 800 + total + 64);
    // The first element of six rolling arrays is cleared.
    for (uint32_t a = 656; a <= 676; a += 4) EXPECT_EQ(ReadGuestU32(W(r, a)), 0u);
    // Streaming: the read-ahead block holds the peak second, the reader gets it, one fill step.
    EXPECT_EQ(W(r, 528), (W(r, 244) + 4095) & ~4095u);
    EXPECT_EQ(attaches, (std::vector<std::vector<uint32_t>>{{W(r, 524), W(r, 528), data_size + 8, 0}}));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(created, std::vector<uint32_t>{5});
    EXPECT_EQ(started, std::vector<uint32_t>{0x0A550005});
    EXPECT_EQ(added, (std::vector<std::vector<uint32_t>>{{0x0A550005, r + 492, 0x208EA0, 0x208EF0}}));
    EXPECT_EQ(ReadWords(r + 272 + 204, 4), (std::vector<uint32_t>{0x208F10, 0x208F30, 0x208F50, 0x208F70}));
    EXPECT_EQ(ReadGuestU32(kReadAheadService), 0x0A550005u);
    EXPECT_EQ(events, (std::vector<std::string>{"seek", "add", "step"}));
    EXPECT_EQ(ReadWords(kNextTrackCount, 2), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(ReadGuestU32(kNextRateNum), 24u);
    EXPECT_EQ(ReadGuestU32(kNextRateLimit), 0x5151u);
    EXPECT_EQ(Error(), "");
}

TEST_F(OpenTest, ScalingFieldsAndVersions) {
    struct Row {
        uint32_t magic, header_field, caller_field, width, height, field, bits;
    } rows[] = {
        {0x694B4942, 0, 0, 100, 60, 0, 0},       {0x694B4942, 1, 0, 100, 120, 1, 0},
        {0x684B4942, 3, 0, 200, 60, 3, 0x8000},  {0x674B4942, 4, 0, 200, 120, 4, 0x18000},
        {0x664B4942, 5, 2, 100, 120, 2, 0x18000}, {0x694B4942, 5, 7, 100, 60, 0, 0},
        {0x694B4942, 7, 0, 100, 60, 7, 0},       {0x694B4942, 0, 6, 100, 60, 6, 0},
    };
    for (const Row& row : rows) {
        Movie m = Plain(4);
        m.magic = row.magic;
        m.flags = row.header_field << 28;
        const uint32_t r = Open(m, row.caller_field << 28 | 0x8000000 | 0x200000);
        ASSERT_NE(r, 0u);
        EXPECT_EQ(W(r, 0), row.width) << row.header_field << row.caller_field;
        EXPECT_EQ(W(r, 4), row.height) << row.header_field << row.caller_field;
        EXPECT_EQ(W(r, 32) & ~0x2000u, row.field << 28 | row.bits | 0x8000000 | 0x200000) << row.magic;
    }
}

TEST_F(OpenTest, FlagsLeaveOutTheReadAheadServiceOrTheFill) {
    for (uint32_t flags : {0x8000000u, 0x200000u}) {
        created.clear(), added.clear();
        steps = 0;
        const uint32_t r = Open(Plain(90), flags);
        ASSERT_NE(r, 0u);
        ASSERT_EQ(W(r, 264), 0u);  // streaming
        EXPECT_EQ(added.size(), flags == 0x8000000 ? 0u : 1u) << flags;
        EXPECT_EQ(steps, flags == 0x200000 ? 0 : 1) << flags;
        EXPECT_EQ(ReadWords(r + 272 + 204, 4), (std::vector<uint32_t>{0x208F10, 0x208F30, 0x208F50, 0x208F70}));
    }
}

TEST_F(OpenTest, FrameRatesAndTheNextOpenRate) {
    struct Row {
        uint32_t num, den, fps, periods;
    } rows[] = {{30, 1, 30, 66}, {30000, 1001, 30, 66}, {25, 1, 25, 80}, {1, 3, 1, 6000}, {0x9FFFFFFF, 0x7FFFFFFF, 1, 1599},
                  {0, 1, 1, 2000}};  // a numerator of 0: at least one frame a second, two periods of 2 s
    for (const Row& row : rows) {
        Movie m = Plain(40);
        m.rate_num = row.num;
        m.rate_den = row.den;
        const uint32_t r = Open(m, 0x200000);
        ASSERT_NE(r, 0u);
        EXPECT_EQ(W(r, 644), row.fps) << row.num;
        EXPECT_EQ(W(r, 648), 4 * row.fps - 4);
        EXPECT_EQ(W(r, 584), row.periods) << row.num;
    }
    // The next-open rate replaces the file's for one open.
    WriteWords(kNextRateNum, {24});
    WriteWords(kNextRateDen, {2});
    uint32_t r = Open(Plain(40), 0x1000 | 0x200000);
    EXPECT_EQ(ReadWords(r + 20, 2), (std::vector<uint32_t>{24, 2}));
    EXPECT_EQ(ReadWords(r + 636, 2), (std::vector<uint32_t>{30, 1}));
    EXPECT_EQ(W(r, 584), 166u);
    EXPECT_EQ(ReadGuestU32(kNextRateNum), 0xFFFFFFFFu);
    r = Open(Plain(40), 0x1000 | 0x200000);
    EXPECT_EQ(ReadWords(r + 20, 2), (std::vector<uint32_t>{30, 1}));
}

TEST_F(OpenTest, AllKeyFramesShareOnePictureBuffer) {
    for (bool all_key : {true, false}) {
        for (uint32_t header_alpha : {0x100000u, 0u}) {
            Movie m = Plain(9);
            m.flags = header_alpha;
            if (all_key) m.keys.assign(9, true);
            const uint32_t r = Open(m, 0x100000 | 0x200000);
            ASSERT_NE(r, 0u);
            EXPECT_EQ(W(r, 32) & 0x100000, header_alpha);
            EXPECT_EQ(W(r, 188) == W(r, 192), all_key);
            EXPECT_NE(W(r, 188), 0u);
            if (header_alpha != 0) {
                EXPECT_NE(W(r, 196), 0u);
                EXPECT_EQ(W(r, 196) == W(r, 200), all_key);
            } else {
                EXPECT_EQ(ReadWords(r + 196, 2), (std::vector<uint32_t>{0, 0}));
            }
        }
    }
}

TEST_F(OpenTest, ReadAheadOfNinetyPercentPreloads) {
    // A file whose 90 % is exactly 20 read-ahead pages: 9 x 91,023 / 10 = 81,920.
    Movie m = Plain(60);
    m.frame_sizes.back() += 91031 - uint32_t(m.Bytes().size());
    file = m.Bytes();
    const uint32_t data_size = uint32_t(file.size()) - 8;
    ASSERT_EQ((9 * data_size) / 10, 81920u);
    for (uint32_t wanted : {81920u - 4096, 81920u - 4095, 81920u - 4096 - 300}) {
        const uint32_t rounded = (wanted + 4095) & ~4095u;
        const bool preload = rounded >= (9 * data_size) / 10;
        WriteWords(kNextReadAhead, {wanted});
        WriteWords(kNextRateLimit, {0x5151});
        attaches.clear();
        frame_reads.clear();
        steps = closes = 0;
        const uint32_t r = Open(m, 0x1000000 | 0x400000);
        ASSERT_NE(r, 0u);
        EXPECT_EQ(W(r, 528), rounded);
        EXPECT_EQ(ReadGuestU32(kNextReadAhead), 0xFFFFFFFFu);
        EXPECT_EQ(W(r, 32) & 0x2000, preload ? 0x2000u : 0u);
        const uint32_t x0 = m.Index()[0] & ~1u;
        if (preload) {
            const uint32_t size = data_size + 8 - x0;
            EXPECT_EQ(attaches, (std::vector<std::vector<uint32_t>>{{0, 0, data_size + 8, 0x5151}}));
            EXPECT_EQ(frame_reads, (std::vector<std::vector<uint32_t>>{{0, x0, W(r, 264), size}}));
            EXPECT_EQ(ReadGuest<uint8_t>(W(r, 264) + 5), file[x0 + 5]);
            EXPECT_EQ(closes, 1);
            EXPECT_EQ(steps, 0);
            EXPECT_EQ(W(r, 272 + 48), 0u);
        } else {
            EXPECT_EQ(attaches, (std::vector<std::vector<uint32_t>>{{W(r, 524), rounded, data_size + 8, 0x5151}}));
            EXPECT_EQ(W(r, 264), 0u);
            EXPECT_EQ(steps, 1);
        }
    }
}

TEST_F(OpenTest, MemoryImageCallsNoReader) {
    Movie m = Plain(8);
    m.tracks = {{1000, 0x1234, 5}};
    m.extra_index = 2;
    const uint32_t r = Open(m, 0x4000000);
    ASSERT_NE(r, 0u);
    EXPECT_TRUE(opens.empty());
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(attaches.empty());
    EXPECT_EQ(steps + closes, 0);
    EXPECT_EQ(W(r, 264), image + (m.Index()[0] & ~1u));
    EXPECT_EQ(ReadWords(r + 544, 3), (std::vector<uint32_t>{image + 44, image + 48, image + 52}));
    EXPECT_EQ(W(r, 268), image + 56);
    EXPECT_EQ(W(r, 236), 10u);
    std::vector<uint32_t> io = ReadWords(r + 272, 63);
    for (uint32_t i = 0; i < 63; ++i) {
        if (i < 51 || i > 54) {
            EXPECT_EQ(io[i], 0u) << i;
        }
    }
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(mallocs.size(), 2u);
}

TEST_F(OpenTest, RefusedFilesCloseTheReader) {
    Movie bad = Plain(3);
    for (uint32_t magic : {0x654B4942u, 0x6A4B4942u, 0x694B4943u}) {
        bad.magic = magic;
        closes = 0;
        EXPECT_EQ(Open(bad, 0), 0u);
        EXPECT_EQ(Error(), "not a movie C14");
        EXPECT_EQ(closes, 1);
    }
    Movie empty = Plain(3);
    empty.frames_override = 0;
    closes = 0;
    EXPECT_EQ(Open(empty, 0), 0u);
    EXPECT_EQ(Error(), "no frames BE0");
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(mallocs.empty());
    // In memory-image mode there is no reader to close.
    closes = 0;
    EXPECT_EQ(Open(empty, 0x4000000), 0u);
    EXPECT_EQ(closes, 0);
    // An opener that fails: its own text stays, else the library's.
    opener_succeeds = false;
    EXPECT_EQ(Open(Plain(3), 0), 0u);
    EXPECT_EQ(Error(), "reader refused C28");
    WriteText(kErrorBuffer, "stale");
    const uint32_t own = FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>&) {
        WriteText(kErrorBuffer, "opener's own words");
        return 0u;
    }));
    WriteWords(kNextOpener, {own});
    EXPECT_EQ(Open(Plain(3), 0x2000000), 0u);
    EXPECT_EQ(Error(), "opener's own words");
    EXPECT_EQ(ReadGuestU32(kNextOpener), 0u);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(CallStdcall(kGetError), kErrorBuffer);
}

TEST_F(OpenTest, SetErrorCopiesUpToTheTerminator) {
    const uint32_t text = AllocData(16);
    WriteBytes(text, "abc\0def", 8);
    WriteText(kErrorBuffer, std::string(40, 'x'));
    CallStdcall(0x208a70, {text});
    EXPECT_EQ(Error(), "abc");
    EXPECT_EQ(ReadText(kErrorBuffer + 4), std::string(36, 'x'));  // the bytes past it stay
}

TEST_F(OpenTest, FailedBlocksReleaseEverything) {
    // The record block, the picture block, then the read-ahead block or (preloading) the
    // block of the whole frame data.
    for (size_t failing = 0; failing < 4; ++failing) {
        Movie m = Plain(90);
        const uint32_t flags = failing == 3 ? 0x2000 : 0;
        size_t made = 0;
        Fake(kMalloc, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 if (made++ == std::min<size_t>(failing, 2)) return 0u;
                 const uint32_t raw = heap_next;
                 heap_next = (raw + a[0] + 63) & ~31u;
                 live[raw] = a[0];
                 return raw;
             }));
        closes = 0;
        seeks.clear();
        WriteText(kErrorBuffer, "");
        frame_reads.clear();
        EXPECT_EQ(Open(m, flags), 0u) << failing;
        EXPECT_EQ(Error(), "no memory BD0");
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(frame_reads.empty());
        EXPECT_TRUE(live.empty()) << failing;
        EXPECT_TRUE(seeks.empty());
        EXPECT_EQ(ReadGuestU32(kPlanTotal), 0u);
    }
}

TEST_F(OpenTest, ServiceWithoutThreadIsLeftOut) {
    service_answer = 0;
    const uint32_t r = Open(Plain(90), 0);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(created, std::vector<uint32_t>{5});
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(ReadGuestU32(kReadAheadService), 0u);
    EXPECT_EQ(W(r, 272 + 220 + 4), 0u);  // the node has no mutex
    // A second open tries again; an existing service is reused without a new start.
    service_answer = 1;
    Open(Plain(90), 0);
    Open(Plain(90), 0);
    EXPECT_EQ(created, (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(added.size(), 2u);
}

TEST_F(OpenTest, ScanMatchesTheModel) {
    std::mt19937 rng(0x97);
    const uint32_t index = AllocData(4 * 80), out = AllocData(8);
    for (int trial = 0; trial < 1500; ++trial) {
        const uint32_t frames = 1 + rng() % 70, fps = 1 + rng() % 40;
        std::vector<uint32_t> x(frames + 1);
        uint32_t offset = rng();
        for (auto& e : x) {
            e = offset | (rng() % 9 ? 1 : 0);
            offset += rng() % (trial % 3 ? 5000 : 0x40000000);
        }
        for (uint32_t i = 0; i <= frames; ++i) WriteWords(index + 4 * i, {x[i]});
        // The model.
        uint32_t peak = 0, start = 0, all_key = 1;
        bool found = false;
        for (int32_t r = 0; r < int32_t(frames - fps); ++r) {
            const uint32_t w = x[r + fps] - x[r];
            if (w > peak) peak = w, start = r, found = true;
        }
        if (!found) peak = uint32_t(uint64_t(x[frames] - x[0]) * fps / frames);
        if (!(x[0] & 1)) all_key = 0;
        for (uint32_t i = 1; i < frames; ++i)
            if (!(x[i] & 1)) all_key = 0;
        PrepareCall({frames, fps, out, out + 4});
        ctx.ebx = index;
        LookupGuestFunction(kScan)(&ctx);
        ASSERT_EQ(ctx.eax, peak) << trial;
        ASSERT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{start, all_key})) << trial;
        EXPECT_EQ(ctx.esp, kStackTop - 16);  // cdecl
    }
}

TEST_F(OpenTest, PlanLaysBlocksOutAfterTheExtraBytes) {
    const uint32_t dests = AllocData(16);
    WriteWords(kPlanTotal, {0x13, 0});
    const uint32_t sizes[4] = {1, 0x3E0, 17, 0};
    for (uint32_t i = 0; i < 4; ++i) CallStdcall(kPlanAdd, {dests + 4 * i, sizes[i]});
    // The model: the pad brings each block's bits 5..9 to follow the running total.
    uint32_t total = 0x13, blocks[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t s = sizes[i] + 15, pad = (total + 32 - (s & 0x3E0)) & 0x3E0;
        blocks[i] = pad + (s & ~15u);
        total += blocks[i];
    }
    EXPECT_EQ(ReadGuestU32(kPlanTotal), total);
    EXPECT_EQ(ReadGuestU32(kPlanCount), 4u);
    heap_misalign = 0;
    const uint32_t block = CallStdcall(kPlanAllocate, {33});
    EXPECT_EQ(mallocs, std::vector<uint32_t>{48 + total + 64});
    uint32_t a = block + 48;
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ReadGuestU32(dests + 4 * i), a) << i;
        a += blocks[i];
    }
    EXPECT_EQ(ReadWords(kPlanTotal, 2), (std::vector<uint32_t>{0, 0}));
    // A failed allocation still empties the plan and writes no destination.
    CallStdcall(kPlanAdd, {dests, 64});
    heap_fails = true;
    EXPECT_EQ(CallStdcall(kPlanAllocate, {0}), 0u);
    EXPECT_EQ(ReadWords(kPlanTotal, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(dests), block + 48);
}

TEST_F(OpenTest, RowBufferSizes) {
    // Widths that are not multiples of 8 or 16 tell b from w and w / 16 from b / 16; the
    // largest wrap 8 x b and 6 x b.
    const uint32_t sizes = AllocData(36);
    for (uint32_t w : {16u, 112u, 720u, 0x7FFF8u, 0u, 7u, 725u, 0x2D9u, 0x2000000Fu, 0xFFFFFFFFu}) {
        CallStdcall(kRowSizes, {sizes, w});
        const uint32_t b = w & ~7u, n = (w / 8 + 515) & ~3u, d = (2 * (w / 8) + 1026) & ~3u;
        EXPECT_EQ(ReadWords(sizes, 9), (std::vector<uint32_t>{n, (w / 16 + 515) & ~3u, 8 * b + 512, (b + 515) & ~3u, n,
                                                                n, d, d, (6 * b + 515) & ~3u}));
    }
}

TEST_F(OpenTest, NoWantedTrackStillPlansTheFirstRecord) {
    Movie m = Plain(5);
    m.tracks = {{4000, 0x80005622, 0}};
    WriteWords(kNextTrackCount, {0});
    const uint32_t r = Open(m, 0x4000 | 0x200000);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(W(r, 688), 0u);
    EXPECT_EQ(ReadGuestU32(W(r, 696) + 100), 0x10000u);
    EXPECT_GE(W(r, 540) - W(r, 696), 372u);  // the record has room of its own
    EXPECT_EQ(ReadWords(kNextTrackCount, 2), (std::vector<uint32_t>{1, 0}));
}

// The open's secondary entries continue the body on a frame laid out as the open lays it:
// ebp-based, the local record at ebp-0x320, the header at ebp-0x34C, the rate limit at
// ebp-0x354, saved ebx, esi, edi below the locals; esi = record, edi = flags.
struct OpenEntryTest : OpenFixture {
    uint32_t frame = 0;
    void PrepareFrame(uint32_t source, uint32_t flags) {
        PrepareCall({source, flags});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ctx.ebp);
        frame = ctx.ebp = ctx.esp;
        ctx.esp -= 0x360;
        for (uint32_t v : {ctx.ebx, ctx.esi, ctx.edi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        ctx.ebx = 0xBADBAD01;
        ctx.eax = 0xBADBAD02;
        ctx.ecx = 0xBADBAD03;
        ctx.edx = 0xBADBAD04;
        ctx.edi = flags;
    }
    void ExpectLeftWhole() {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    }
};

TEST_F(OpenEntryTest, HeaderReadEntry) {
    Movie m = Plain(6);
    file = m.Bytes();
    PrepareFrame(name, 0x200000);
    ctx.esi = frame - 0x320;
    for (uint32_t i = 0; i < 800; i += 4) WriteGuestU32(ctx.esi + i, 0);
    for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(ctx.esi + 272 + 4 * i, reader_slots[i]);
    file_position = 0;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 44);
    reads.clear();
    LookupGuestFunction(0x20a61b)(&ctx);
    ExpectLeftWhole();
    const uint32_t r = ctx.eax;
    ASSERT_NE(r, 0u);
    EXPECT_EQ(reads[0], (std::vector<uint32_t>{0, frame - 0x34C, 44}));
    EXPECT_EQ(W(r, 8), 6u);
    EXPECT_EQ(W(r, 32) & ~0x2000u, 0x200000u);
}

TEST_F(OpenEntryTest, ReadAheadAndStreamingEntries) {
    // A memory-image record entered at the read-ahead choice: the peak second becomes
    // the read-ahead size and the frame data points into the image.
    Movie m = Plain(6);
    uint32_t r = Open(m, 0x4000000);
    ASSERT_NE(r, 0u);
    WriteWords(r + 244, {0x6543});
    seeks.clear();
    PrepareFrame(image + 0x100, 0x4000000);
    ctx.esi = r;
    LookupGuestFunction(0x20ac7c)(&ctx);
    ExpectLeftWhole();
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(W(r, 528), 0x6543u);
    EXPECT_EQ(W(r, 264), image + 0x100 + (m.Index()[0] & ~1u));
    EXPECT_EQ(seeks.size(), 1u);

    // A streaming record entered at its streaming set-up: the rate limit comes from the frame.
    m = Plain(90);
    r = Open(m, 0x200000);
    ASSERT_NE(r, 0u);
    EXPECT_NE(W(r, 524), 0u);
    WriteWords(r + 528, {0x3000});
    attaches.clear();
    mallocs.clear();
    PrepareFrame(name, 0x200000);
    WriteGuestU32(frame - 0x354, 0x7777);
    ctx.esi = r;
    LookupGuestFunction(0x20ae00)(&ctx);
    ExpectLeftWhole();
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(attaches, (std::vector<std::vector<uint32_t>>{{W(r, 524), 0x3000, uint32_t(file.size()), 0x7777}}));
    ASSERT_EQ(mallocs.size(), 1u);
    EXPECT_EQ(W(r, 260), W(r, 524) + 0x3000);
}

}  // namespace TW_TEST_FILE_ID
