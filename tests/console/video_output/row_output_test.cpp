// Row output set-up over a format table of distinctive entries: every scaling mode and
// its single-pair variant, the chroma table order, the scratch rows, kept routines; the
// doubling choice and its vote; the doubled-row writers against each other; the probe.
#include "runtime/guest_memory.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "console/video_playback/video_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace video_test;

// Calls guest routines at fixed addresses and checks them by the guest words and bytes they leave
// behind. RowOutputTest writes a format table and neutral globals, then Setup runs the row set-up
// so that the tests can compare the chosen routine slots with table fields. WriterTest adds a
// host-side pixel routine in the inner slots, so the doubled-row writers can really write and be
// compared byte for byte. Order matters in the voting tests: select starts a vote and installs the
// writers, each vote then replaces them, and a timed writer votes with the cycles it measured.
constexpr uint32_t kSetup = 0x20c6a0, kScratch = 0x20c120, kSelect = 0x20c610, kVote = 0x20c490;
constexpr uint32_t kDoubledA = 0x20C170, kDoubledB = 0x20C240, kBufferedA = 0x20C310, kBufferedB = 0x20C3D0,
                   kTimedA = 0x20C570, kTimedB = 0x20C5C0, kProbeRoutine = 0x20d780;
constexpr uint32_t kTable = 0x4A28C0;
constexpr uint32_t kEven = 0x49145C, kOdd = 0x48A788, kInnerEven = 0x48F000, kInnerOdd = 0x48A78C, kRun = 0x48D3D8,
                   kRow = 0x4934B0, kTiming = 0x491458, kShift = 0x487B70, kMask = 0x491460, kVoting = 0x490030,
                   kMmx = 0x490034, kSwapped = 0x4A28A4, kProbe = 0x4A28A0, kCapacity = 0x4A28AC, kRowA = 0x4A28B0,
                   kRowB = 0x4A28B4, kVoted = 0x4934B4, kWriterA = 0x48B3A4, kWriterB = 0x490028,
                   kPitchBefore = 0x4914AC;

uint64_t stamp_now = 0;
uint64_t Stamp() { return stamp_now; }

struct RowOutputTest : VideoFixture {
    void SetUp() override {
        VideoFixture::SetUp();
        // Bytes per pixel 2; shifts and routines distinctive per entry.
        std::vector<uint32_t> t(46);
        // Each entry first gets a value that encodes its own index, so a slot filled from the
        // wrong entry shows up: entry 22 becomes 0x00A00058. The assignments below then overwrite
        // the entries that must hold real numbers.
        for (uint32_t i = 0; i < 46; ++i) t[i] = 0x00A00000 + 4 * i;
        t[0] = 2;
        t[1] = 2, t[3] = 3, t[5] = 1, t[7] = 4, t[9] = 1, t[11] = 0;
        for (uint32_t i : {14u, 16u, 18u, 20u, 22u, 24u, 26u, 28u}) t[i] = 0;  // S and T words
        for (uint32_t i = 0; i < 46; ++i) WriteGuestU32(kTable + 4 * i, t[i]);
        WriteGuestU32(kMmx, 1);
        // A probe word of -1 makes every doubled mode take the buffered pair without timing. A
        // test that wants a vote must set the word to 1 first.
        WriteGuestU32(kProbe, 0xFFFFFFFF);
        for (uint32_t g : {kSwapped, kCapacity, kRowA, kRowB, kVoting}) WriteGuestU32(g, 0);
        // The override is a plain function pointer, so the clock it reads has to live at namespace
        // scope. TearDown clears it again, or later tests would go on reading this frozen clock.
        GuestTimestampOverride = Stamp;
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        VideoFixture::TearDown();
    }
    uint32_t pitch_at = 0, skip_at = 0;
    // video_row_setup(flags, &pitch, W, H, &skip) with eax = table; returns {mask, shift}.
    std::pair<uint32_t, uint32_t> Setup(uint32_t flags, uint32_t pitch, uint32_t width, uint32_t rows) {
        pitch_at = AllocData(8);
        // Both out-parameters share one fresh block per call, pitch first and skip second. The two
        // members refer to the latest Setup only.
        skip_at = pitch_at + 4;
        WriteGuestU32(pitch_at, pitch);
        ctx.eax = kTable;
        const uint32_t mask = CallCdecl(kSetup, {flags, pitch_at, width, rows, skip_at});
        // The routine leaves two results, the mask in eax and the shift in ecx, so ecx has to be
        // picked up before another guest call changes it.
        return {mask, ctx.ecx};
    }
    uint32_t Field(uint32_t off) { return ReadGuestU32(kTable + off); }
};

TEST_F(RowOutputTest, EachModePicksItsRoutinesPitchAndSkip) {
    // The timing, routine, row and run columns are byte offsets into the table, and zero marks an
    // inner slot that the mode must not touch. With pitch 1000, width 100 and 2 bytes per pixel,
    // flags 0 give a skip of 1000 - 200 = 800; flags 0x40000000 double both the pitch and the row
    // bytes, giving 2000 - 400 = 1600.
    struct Row {
        uint32_t flags;
        uint32_t pitch_factor, skip_bytes_factor;  // pitch x, skip = pitch' - W x B x factor
        uint32_t timing, even, odd, inner_even, inner_odd, row, run, shift;
    };
    const uint32_t kDoubling = 1;  // the pair slots hold the buffered writers (probe -1)
    const Row rows[] = {
        {0x00000000, 1, 1, 88, 8, 16, 0, 0, 116, 120, 3},
        {0x20000000, 1, 1, 88, 8, 16, 0, 0, 116, 120, 3},
        {0x60000000, 1, 1, 88, 8, 16, 0, 0, 116, 120, 3},
        {0x70000000, 1, 1, 88, 8, 16, 0, 0, 116, 120, 3},
        {0x00020000, 1, 1, 96, 24, 24, 0, 0, 124, 128, 1},
        {0x30000000, 1, 2, 104, 32, 40, 0, 0, 132, 136, 4},
        {0x50000000, 1, 2, 104, 32, 40, 0, 0, 132, 136, 4},
        {0x30020000, 1, 2, 112, 48, 48, 0, 0, 140, 144, 0},
        {0x10000000, 2, 1, 88, kDoubling, kDoubling, 8, 16, 148, 152, 3},
        {0x10020000, 2, 1, 96, kDoubling, kDoubling, 24, 24, 156, 160, 1},
        {0x40000000, 2, 2, 104, kDoubling, kDoubling, 32, 40, 164, 168, 4},
        {0x40020000, 2, 2, 112, kDoubling, kDoubling, 48, 48, 172, 176, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        // The marker replaces whatever the previous row stored, so a slot that set-up fails to
        // write cannot pass on an old value. It also proves that modes without doubling leave the
        // inner slots alone.
        for (uint32_t g : {kEven, kOdd, kInnerEven, kInnerOdd}) WriteGuestU32(g, 0x5EED);
        WriteGuestU32(kVoting, 1);  // a vote of the last copy ends
        auto [mask, shift] = Setup(r.flags, 1000, 100, 10);
        EXPECT_EQ(ReadGuestU32(kPitchBefore), 1000u);
        EXPECT_EQ(ReadGuestU32(pitch_at), 1000 * r.pitch_factor);
        EXPECT_EQ(ReadGuestU32(skip_at), 1000 * r.pitch_factor - 100 * 2 * r.skip_bytes_factor);
        // The timing slot receives the address of a table word, unlike the row and run slots,
        // which receive the word's contents.
        EXPECT_EQ(ReadGuestU32(kTiming), kTable + r.timing);
        EXPECT_EQ(ReadGuestU32(kRow), Field(r.row));
        EXPECT_EQ(ReadGuestU32(kRun), Field(r.run));
        if (r.even == kDoubling) {
            EXPECT_EQ(ReadGuestU32(kEven), kBufferedA);
            EXPECT_EQ(ReadGuestU32(kOdd), kBufferedB);
            EXPECT_EQ(ReadGuestU32(kInnerEven), Field(r.inner_even));
            EXPECT_EQ(ReadGuestU32(kInnerOdd), Field(r.inner_odd));
        } else {
            EXPECT_EQ(ReadGuestU32(kEven), Field(r.even));
            EXPECT_EQ(ReadGuestU32(kOdd), Field(r.odd));
            EXPECT_EQ(ReadGuestU32(kInnerEven), 0x5EEDu);
        }
        EXPECT_EQ(shift, r.shift);
        EXPECT_EQ(mask, (1u << r.shift) - 1);
        EXPECT_EQ(ReadGuestU32(kMask), mask);
        EXPECT_EQ(ReadGuestU32(kShift), r.shift);
        EXPECT_EQ(ReadGuestU32(kVoting), 0u);
    }
}

TEST_F(RowOutputTest, WithoutMmxOrWithFlag40000TheLastRoutinesStay) {
    Setup(0x30000000, 1000, 100, 10);
    const std::vector<uint32_t> before = {ReadGuestU32(kEven), ReadGuestU32(kRow), ReadGuestU32(kRun),
                                          ReadGuestU32(kTiming)};
    // Each pass tests one condition alone: first no MMX with flags 0, then MMX with flag 0x40000.
    // Shift 4 and mask 15 come from the first Setup; had flags 0 taken effect, they would be 3 and
    // 7.
    for (uint32_t mmx : {0u, 1u}) {
        WriteGuestU32(kMmx, mmx);
        auto [mask, shift] = Setup(mmx ? 0x40000 : 0, 800, 100, 10);
        EXPECT_EQ((std::vector<uint32_t>{ReadGuestU32(kEven), ReadGuestU32(kRow), ReadGuestU32(kRun),
                                         ReadGuestU32(kTiming)}),
                  before);
        EXPECT_EQ(shift, 4u);
        EXPECT_EQ(mask, 15u);
        EXPECT_EQ(ReadGuestU32(pitch_at), 800u);
    }
}

TEST_F(RowOutputTest, ChromaTablesSwapOnceAndComeBack) {
    for (uint32_t i = 0; i < 2048; ++i) WriteGuestU32(0x487B78 + 4 * i, 0x10000 * (i / 256) + i % 256);
    Setup(0x10000, 1000, 100, 10);
    for (uint32_t k = 0; k < 8; ++k) {
        // The eight tables of 256 words are reversed within each group of four, not across all
        // eight. Table 0 lands in place 3, and table 5 lands in place 11 - 5 = 6.
        const uint32_t to = k < 4 ? 3 - k : 11 - k;
        EXPECT_EQ(ReadGuestU32(0x4914B0 + 1024 * to + 4 * 7), 0x10000 * k + 7) << k;
    }
    EXPECT_EQ(ReadGuestU32(kSwapped), 1u);
    WriteGuestU32(0x4914B0, 0xD00D);  // a second swapped copy copies nothing
    Setup(0x10000, 1000, 100, 10);
    EXPECT_EQ(ReadGuestU32(0x4914B0), 0xD00Du);
    // Dropping the flag copies all the tables back in source order, which also overwrites the
    // 0xD00D marker.
    Setup(0, 1000, 100, 10);
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(ReadGuestU32(0x4914B0 + 4 * i), ReadGuestU32(0x487B78 + 4 * i));
    EXPECT_EQ(ReadGuestU32(kSwapped), 0u);
}

TEST_F(RowOutputTest, ScratchRowsGrowOnlyAndAFailedAllocationLeavesNone) {
    // A row takes 100 x 2 = 200 bytes, rounded up to 224 as a multiple of 32. The block holds two
    // such rows, hence the capacity of 448 and the second row at 224.
    Setup(0x10000000, 1000, 100, 10);
    const uint32_t a = ReadGuestU32(kRowA);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(ReadGuestU32(kCapacity), 448u);
    EXPECT_EQ(ReadGuestU32(kRowB), a + 224);
    EXPECT_EQ(mallocs.size(), 1u);
    ctx.eax = 50;
    EXPECT_EQ(CallCdecl(kScratch), a + 64);  // smaller: the same block
    EXPECT_EQ(mallocs.size(), 1u);
    heap_fails = true;
    // 300 rounds up to 320, and two rows need 640 bytes, more than the 448 held. The old block is
    // released even though its replacement fails, so the row pointer and the capacity must both go
    // to zero.
    ctx.eax = 300;
    EXPECT_EQ(CallCdecl(kScratch), 0u);
    EXPECT_EQ(ReadGuestU32(kRowA), 0u);
    EXPECT_EQ(ReadGuestU32(kCapacity), 0u);
    EXPECT_EQ(frees.size(), 1u);
    heap_fails = false;
    ctx.eax = 300;
    const uint32_t b = CallCdecl(kScratch);
    EXPECT_EQ(ReadGuestU32(kCapacity), 640u);
    EXPECT_EQ(b, ReadGuestU32(kRowA) + 320);
    ctx.eax = 320;  // a multiple of 32 is not rounded up: the block is large enough
    EXPECT_EQ(CallCdecl(kScratch), b);
    EXPECT_EQ(mallocs.size(), 2u);
}

TEST_F(RowOutputTest, DoublingSelectAndVote) {
    const uint32_t s = AllocData(4);
    auto select = [&](uint32_t rows) {
        ctx.ecx = s;
        CallCdecl(kSelect, {rows});
    };
    // Probe -1: always buffered, S untouched.
    WriteGuestU32(s, 0);
    select(10);
    EXPECT_EQ(ReadGuestU32(kEven), kBufferedA);
    EXPECT_EQ(ReadGuestU32(kOdd), kBufferedB);
    EXPECT_EQ(ReadGuestU32(s), 0u);
    // A new vote: timed pair, S = 130 (counter 32, direct way next).
    WriteGuestU32(kProbe, 1);
    select(10);
    EXPECT_EQ(ReadGuestU32(kEven), kTimedA);
    EXPECT_EQ(ReadGuestU32(kOdd), kTimedB);
    // The low two bits of S give its state: 2 means the direct way is timed next, 0 the buffered
    // way, 1 direct chosen and 3 buffered chosen. The counter sits in bits 2 to 7, so a new vote
    // is 4 x 32 + 2 = 130. While a buffered timing is due, the direct way's cycles are kept from
    // bit 8 up.
    EXPECT_EQ(ReadGuestU32(s), 130u);
    EXPECT_EQ(ReadGuestU32(kVoted), s);
    EXPECT_EQ(ReadGuestU32(kWriterA), kDoubledA);
    EXPECT_EQ(ReadGuestU32(kWriterB), kDoubledB);
    EXPECT_EQ(ReadGuestU32(kVoting), 1u);
    auto vote = [&](uint32_t e) {
        ctx.edx = e;
        CallCdecl(kVote);
    };
    vote(5000);  // the direct way's cycles are stored; buffered next
    EXPECT_EQ(ReadGuestU32(s), (5000u << 8) | 128);
    EXPECT_EQ(ReadGuestU32(kWriterA), kBufferedA);
    EXPECT_EQ(ReadGuestU32(kWriterB), kBufferedB);
    vote(4999);  // buffered faster: 32 -> 31, direct next
    EXPECT_EQ(ReadGuestU32(s), 4 * 31 + 2u);
    EXPECT_EQ(ReadGuestU32(kWriterA), kDoubledA);
    // The four outcomes of a buffered timing, with first = 100.
    struct Case {
        uint32_t c, e, s, even;
        bool chosen;
    };
    // A tie counts against the buffered way. With counter 5 and 100 cycles against 100, the
    // counter rises to 6 and S becomes 4 x 6 + 2 = 26. A choice falls only when the counter would
    // leave 0 to 63: below 0 picks buffered, above 63 picks direct.
    for (const Case& k : {Case{0, 99, 3, kBufferedA, true}, Case{0, 100, 6, 0, false}, Case{63, 100, 1, kDoubledA, true},
                          Case{63, 99, 250, 0, false}, Case{5, 100, 26, 0, false}}) {
        SCOPED_TRACE(k.c);
        WriteGuestU32(s, (100u << 8) | (k.c << 2));
        WriteGuestU32(kVoting, 1);
        WriteGuestU32(kEven, 0x5EED);
        WriteGuestU32(kWriterA, 0);
        vote(k.e);
        EXPECT_EQ(ReadGuestU32(s), k.s);
        EXPECT_EQ(ReadGuestU32(kVoting), k.chosen ? 0u : 1u);
        EXPECT_EQ(ReadGuestU32(kEven), k.chosen ? k.even : 0x5EEDu);
        EXPECT_EQ(ReadGuestU32(kWriterA), k.chosen ? 0u : kDoubledA);
    }
    // A made choice grows by 4 x H; past 8192 a new vote starts.
    WriteGuestU32(s, 8189);
    select(1);
    EXPECT_EQ(ReadGuestU32(s), 8193u);
    EXPECT_EQ(ReadGuestU32(kEven), kDoubledA);
    EXPECT_EQ(ReadGuestU32(kOdd), kDoubledB);
    select(1);
    EXPECT_EQ(ReadGuestU32(s), 130u);
    WriteGuestU32(s, 3);
    select(2);
    EXPECT_EQ(ReadGuestU32(s), 11u);
    EXPECT_EQ(ReadGuestU32(kEven), kBufferedA);
}

// A format routine over the conversion state: each of the 4g pixels of rows A and B is
// written as bytes from the source rows and chroma, and every pointer moves on.
struct WriterTest : RowOutputTest {
    static constexpr uint32_t kPicture = 0x01C00000, kDest = 0x01D00000, kPitch = 0x200;
    uint32_t calls = 0;
    void SetUp() override {
        RowOutputTest::SetUp();
        // The term with i >> 8 is needed because 37 x 256 is a multiple of 256. Without it, bytes
        // 0x100 apart would be equal, and source rows A and B would look the same.
        for (uint32_t i = 0; i < 0x1000; ++i) WriteGuest<uint8_t>(kPicture + i, uint8_t(i * 37 + (i >> 8) * 91 + 11));
        const uint32_t routine = FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            ++calls;
            const uint32_t n = 4 * a[0];
            for (uint32_t i = 0; i < n; ++i) {
                // Two neighbouring pixels share one chroma byte, so the chroma pointers below
                // advance by n / 2 while the other source pointers advance by n and the
                // destinations by 2n.
                const uint8_t c = ReadGuest<uint8_t>(ReadGuestU32(0x49147C) + i / 2) ^
                                  ReadGuest<uint8_t>(ReadGuestU32(0x491478) + i / 2);
                WriteGuest<uint8_t>(ReadGuestU32(0x491468) + 2 * i, ReadGuest<uint8_t>(ReadGuestU32(0x491470) + i));
                WriteGuest<uint8_t>(ReadGuestU32(0x491468) + 2 * i + 1, c ^ ReadGuest<uint8_t>(ReadGuestU32(0x491480) + i));
                WriteGuest<uint8_t>(ReadGuestU32(0x49146C) + 2 * i, ReadGuest<uint8_t>(ReadGuestU32(0x491474) + i));
                WriteGuest<uint8_t>(ReadGuestU32(0x49146C) + 2 * i + 1, c ^ ReadGuest<uint8_t>(ReadGuestU32(0x491484) + i));
            }
            for (uint32_t g : {0x491470u, 0x491474u, 0x491480u, 0x491484u}) WriteGuestU32(g, ReadGuestU32(g) + n);
            for (uint32_t g : {0x491478u, 0x49147Cu}) WriteGuestU32(g, ReadGuestU32(g) + n / 2);
            for (uint32_t g : {0x491468u, 0x49146Cu}) WriteGuestU32(g, ReadGuestU32(g) + 2 * n);
            return 0u;
        }));
        WriteGuestU32(kInnerEven, routine);
        WriteGuestU32(kInnerOdd, routine);
    }
    void State() {
        WriteGuestU32(kPitchBefore, kPitch);
        // The destinations start 6 bytes into rows 3 and 5, which leaves guard bytes on both sides
        // and a spare row below each for the doubled copy.
        const uint32_t v[8] = {kDest + 3 * kPitch + 6, kDest + 5 * kPitch + 6, kPicture + 0x10, kPicture + 0x110,
                               kPicture + 0x800, kPicture + 0x900, kPicture + 0xA00, kPicture + 0xB00};
        for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(0x491468 + 4 * i, v[i]);
        for (uint32_t i = 0; i < 8 * kPitch; ++i) WriteGuest<uint8_t>(kDest + i, 0xEE);
    }
    std::vector<uint32_t> Result() {
        // 2 x kPitch words are 8 x kPitch bytes, the whole guarded region, so a stray write
        // anywhere in it breaks the comparison. The eight state words follow from index 2 x
        // kPitch.
        std::vector<uint32_t> r = ReadWords(kDest, 2 * kPitch);
        for (uint32_t i = 0; i < 8; ++i) r.push_back(ReadGuestU32(0x491468 + 4 * i));
        return r;
    }
};

TEST_F(WriterTest, DirectBufferedAndScratchlessWritersGiveTheSameBytes) {
    for (auto [direct, buffered] : {std::pair{kDoubledA, kBufferedA}, std::pair{kDoubledB, kBufferedB}}) {
        State();
        CallStdcall(direct, {3});
        // The direct writer runs the routine once per output row. As the routine moves the source
        // pointers, they must be put back between the runs for both rows to match.
        EXPECT_EQ(calls, 2u);
        const std::vector<uint32_t> want = Result();
        EXPECT_EQ(want[2 * kPitch], kDest + 3 * kPitch + 6 + 24);  // A0 + n
        EXPECT_EQ(want[2 * kPitch + 1], kDest + 5 * kPitch + 6 + 24);
        // Rows 3 and 4 (A and A + P), 5 and 6 (B and B + P) hold the same bytes.
        EXPECT_EQ(ReadWords(kDest + 3 * kPitch, 8), ReadWords(kDest + 4 * kPitch, 8));
        EXPECT_EQ(ReadWords(kDest + 5 * kPitch, 8), ReadWords(kDest + 6 * kPitch, 8));
        EXPECT_NE(ReadWords(kDest + 3 * kPitch, 8), ReadWords(kDest + 5 * kPitch, 8));
        ctx.eax = 100;
        CallCdecl(kScratch);
        State();
        calls = 0;
        CallStdcall(buffered, {3});
        // One run fills the scratch rows and the result is copied to both output rows. The final
        // pointers must still equal those of the direct way, not point into scratch.
        EXPECT_EQ(calls, 1u);
        EXPECT_EQ(Result(), want);
        WriteGuestU32(kRowA, 0);  // no scratch block: written directly
        // The capacity goes to zero with the pointer, so the scratch call in the next pass
        // allocates a new block instead of reusing one whose address is gone.
        WriteGuestU32(kCapacity, 0);
        State();
        calls = 0;
        CallStdcall(buffered, {3});
        EXPECT_EQ(calls, 2u);
        EXPECT_EQ(Result(), want);
        calls = 0;
    }
}

TEST_F(WriterTest, TimedWritersTimeTheirWriterAndVote) {
    const uint32_t s = AllocData(4);
    WriteGuestU32(kProbe, 1);
    ctx.ecx = s;
    CallCdecl(kSelect, {4});
    uint32_t n = 0;
    const uint32_t writer = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 5u);
        // The clock moves by 700 in the first call and 800 in the second, so the measured cycles
        // are exact.
        stamp_now += 700 + 100 * n++;
        return 0u;
    }));
    WriteGuestU32(kWriterA, writer);
    // The low word goes from 0xFFFFFF00 to 0x1BC, and their difference modulo 2^32 is still 700.
    stamp_now = 0x1FFFFFF00;  // the low word wraps during the call
    CallStdcall(kTimedA, {5});
    EXPECT_EQ(ReadGuestU32(s), (700u << 8) | 128);
    // The fake goes in only now because the first vote has just replaced both writer slots with
    // the buffered pair.
    WriteGuestU32(kWriterB, writer);
    CallStdcall(kTimedB, {5});
    EXPECT_EQ(ReadGuestU32(s), 4 * 33 + 2u);  // 800 cycles: the buffered way lost
}

TEST_F(RowOutputTest, TheProbeLeavesOneAndItsHandlerLeavesMinusOne) {
    WriteGuestU32(kProbe, 0);
    CallCdecl(kProbeRoutine);
    EXPECT_EQ(ReadGuestU32(kProbe), 1u);
    // The filter answers 1.
    PrepareCall({});
    ctx.eax = 0;
    LookupGuestFunction(0x20d7d6)(&ctx);
    // In structured exception handling, a filter result of 1 means that the handler is to run.
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, kStackTop);
    // The handler, entered with the probe's frame after a fault inside the guarded read.
    PrepareCall({});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::SehFrameEnterWithRow(&ctx, 0x20d7d6, 0x20d7dc, 0);
    guest::SetTryState(&ctx, 0);
    // Set to -1 beforehand, so the last check shows that the handler does not store the 1 of a
    // successful probe.
    WriteGuestU32(kProbe, 0xFFFFFFFF);
    ctx.esp -= 0x40;  // the fault left esp elsewhere
    // With these registers cleared and esp moved, the handler can restore the caller's values only
    // from the frame. It must also unlink that frame, which the comparison with head checks.
    ctx.ebx = ctx.esi = ctx.edi = 0;
    LookupGuestFunction(0x20d7dc)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ReadGuestU32(kProbe), 0xFFFFFFFFu);
}

}  // namespace TW_TEST_FILE_ID
