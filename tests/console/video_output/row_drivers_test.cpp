// The row drivers against a reference walk written here: recording routines check, at
// every call, that the conversion state points at the picture row and column that the
// call converts and at the matching destination place, and advance it as converter
// routines do; the walks list which rows, columns and counts each case converts.
#include <tuple>

#include "runtime/guest_memory.h"
#include "runtime/instructions.h"
#include "console/video_playback/video_fixture.h"

namespace {
using namespace video_test;

constexpr uint32_t kDriver = 0x20cb30, kDriverEntry = 0x20ce00, kAreas = 0x20cf70, kTimingUpdate = 0x20caa0;
constexpr uint32_t kTable = 0x4A2A30, kMmx = 0x490034, kProbe = 0x4A28A0, kStamp = 0x49002C, kVoting = 0x490030;
constexpr uint32_t kPicture = 0x01800000, kAlpha = 0x01A00000, kDest = 0x01C00000;

uint64_t stamp_now = 0;
uint64_t Stamp() { return stamp_now; }

struct Step {
    char kind;  // 'r' single row, 'u' few pixels, 'e' / 'o' pair routine for an even / odd x
    uint32_t row, column, count;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Step& s) {
    return o << s.kind << "(" << s.row << "," << s.column << "," << s.count << ")";
}

struct Geometry {
    uint32_t pw = 64, ph = 48, pitch = 0x400, bytes = 2, dx = 0, dy = 0, sx = 0, sy = 0, row_step = 1, xs = 1, base = 0;
    bool swap = false;
};

struct RowDriverTest : VideoFixture {
    Geometry g;
    std::vector<Step> steps;
    uint32_t mmx_answer = 0x13;

    void SetUp() override {
        VideoFixture::SetUp();
        std::vector<uint32_t> t(46, 0);
        t[0] = 2;
        t[2] = FakeAt(Pair('e'));
        t[4] = FakeAt(Pair('o'));
        t[6] = t[8] = t[10] = t[12] = FakeAt(Pair('x'));
        t[29] = FakeAt(Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // single row
            Check('r', a[1], false);
            Advance(a[0], a[1], false);
            return 0u;
        }));
        t[30] = FakeAt(Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // few pixels
            Check('u', a[0], true);
            Advance(a[1], a[0], true);
            return a[1] + a[0];
        }));
        for (uint32_t i = 0; i < 46; ++i) WriteGuestU32(kTable + 4 * i, t[i]);
        WriteGuestU32(kMmx, mmx_answer);
        WriteGuestU32(kProbe, 0xFFFFFFFF);
        WriteGuestU32(kVoting, 0);
        GuestTimestampOverride = Stamp;
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        VideoFixture::TearDown();
    }
    FakeFunction Pair(char kind) {
        return Stdcall(1, [this, kind](GuestContext*, const std::vector<uint32_t>& a) {
            Check(kind, a[0], true);
            Advance(0, 4 * a[0], true);
            return 0u;
        });
    }
    uint32_t Reg(uint32_t a) { return ReadGuestU32(a); }
    void Add(uint32_t a, uint32_t v) { WriteGuestU32(a, Reg(a) + v); }
    // Where the state points, against the place of (row, column) in the picture.
    void Check(char kind, uint32_t count, bool pair) {
        const uint32_t at = Reg(0x491470) - kPicture, row = at / g.pw, column = at % g.pw;
        steps.push_back({kind, row, column, count});
        const uint32_t chroma = (row / 2) * (g.pw / 2) + column / 2;
        const uint32_t p1 = kPicture + g.pw * g.ph, p2 = p1 + (g.pw / 2) * (g.ph / 2);
        EXPECT_EQ(Reg(0x49147C), (g.swap ? p2 : p1) + chroma) << steps.back();
        EXPECT_EQ(Reg(0x491478), (g.swap ? p1 : p2) + chroma) << steps.back();
        EXPECT_EQ(Reg(0x491480), kAlpha + at) << steps.back();
        const uint32_t out = kDest + g.base + (g.dy + row - g.sy) * g.pitch + (g.dx + (column - g.sx) * g.xs) * g.bytes;
        EXPECT_EQ(Reg(0x491468), out) << steps.back();
        if (pair) {
            EXPECT_EQ(Reg(0x491474), Reg(0x491470) + g.pw * g.row_step) << steps.back();
            EXPECT_EQ(Reg(0x491484), Reg(0x491480) + g.pw * g.row_step) << steps.back();
            EXPECT_EQ(Reg(0x49146C), out + g.pitch * g.row_step) << steps.back();
        }
    }
    void Advance(uint32_t x, uint32_t n, bool both) {
        uint32_t odd = 0;
        for (uint32_t c = x; c < x + n; ++c) odd += c & 1;
        for (uint32_t a : {0x491470u, 0x491480u}) Add(a, n);
        Add(0x49147C, odd);
        Add(0x491478, odd);
        Add(0x491468, n * g.bytes * g.xs);
        if (both) {
            for (uint32_t a : {0x491474u, 0x491484u}) Add(a, n);
            Add(0x49146C, n * g.bytes * g.xs);
        }
    }
    uint32_t Drive(uint32_t width, uint32_t height, uint32_t flags = 0) {
        SetInputs({.eax = g.pw, .ecx = g.sy});
        return CallCdecl(kDriver, {kDest, g.dx, g.dy, g.pitch, kPicture, g.sx, width, height, g.ph, flags, kAlpha, kTable});
    }
};

// The reference walk of the rectangle driver with the destination-aligned head.
std::vector<Step> Walk(uint32_t sx, uint32_t sy, uint32_t width, uint32_t height, uint32_t dx, uint32_t mask,
                       uint32_t row_step = 1) {
    std::vector<Step> w;
    uint32_t row = sy, left = height / row_step;
    if ((sy / row_step) & 1) w.push_back({'r', row, sx, width}), row += row_step, --left;
    while (left >= 2) {
        const uint32_t head = std::min((0u - dx) & 3, width), rest = width - head, groups = (rest & ~mask) >> 2;
        uint32_t c = sx;
        if (head) w.push_back({'u', row, c, head}), c += head;
        if (groups) w.push_back({(c & 1) ? 'o' : 'e', row, c, groups}), c += 4 * groups;
        if (rest - 4 * groups) w.push_back({'u', row, c, rest - 4 * groups});
        row += 2 * row_step, left -= 2;
    }
    if (left) w.push_back({'r', row, sx, width});
    return w;
}

TEST_F(RowDriverTest, RectanglesFollowTheReferenceWalk) {
    struct Case {
        uint32_t sx, sy, width, height, dx, dy, shift, flags;
    };
    for (const Case& k : {Case{0, 0, 10, 1, 0, 0, 0, 0},    // one row: the single-row routine only
                          Case{2, 1, 10, 4, 4, 2, 0, 0},    // odd first row alone, a pair, a last row
                          Case{0, 0, 3, 2, 1, 0, 0, 0},     // head 3 covers the width
                          Case{0, 0, 10, 2, 0, 0, 0, 0},    // groups 2, tail 2 from x 8
                          Case{6, 2, 13, 6, 0, 1, 2, 0},    // mask 3: 3 groups, tail 1
                          Case{3, 4, 20, 3, 5, 0, 0, 0x10000},  // heads differ (3 and 1): head 3; swapped chroma
                          Case{1, 0, 9, 2, 3, 0, 0, 0}}) {  // heads equal (1): odd pair after an even head
        SCOPED_TRACE(testing::Message() << k.sx << " " << k.sy << " " << k.width << " " << k.height);
        g.sx = k.sx, g.sy = k.sy, g.dx = k.dx, g.dy = k.dy, g.swap = (k.flags & 0x10000) != 0;
        WriteGuestU32(kTable + 4, k.shift);
        steps.clear();
        EXPECT_EQ(Drive(k.width, k.height, k.flags), mmx_answer);
        EXPECT_EQ(steps, Walk(k.sx, k.sy, k.width, k.height, k.dx, (1u << k.shift) - 1));
    }
}

TEST_F(RowDriverTest, ThreeBytePixelsAlignTheBaseByWholePixels) {
    WriteGuestU32(kTable, 3);
    g.bytes = 3;
    for (uint32_t misalign : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(misalign);
        steps.clear();
        SetInputs({.eax = g.pw, .ecx = 0});
        // The base kDest + misalign, dx 0: the real output address stays kDest + misalign.
        g.dx = 0;
        g.base = misalign;
        CallCdecl(kDriver, {kDest + misalign, 0, 0, g.pitch, kPicture, 0, 8, 2, g.ph, 0, kAlpha, kTable});
        const uint32_t moved = misalign ? 4 - misalign : 0;
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps, Walk(0, 0, 8, 2, moved, 0));
    }
}

TEST_F(RowDriverTest, HalvedRowsModeTakesEverySecondRow) {
    g.row_step = 2;
    g.pitch = 0x400;
    ctx.eax = g.pw;
    ctx.ecx = 0;
    // H = 7 becomes 3 rows: one pair (rows 0 and 2) and a last single row (row 4). Output
    // rows follow the source rows: every second row of the destination.
    CallCdecl(kDriver, {kDest, 0, 0, g.pitch, kPicture, 0, 8, 7, g.ph, 0x60000000, kAlpha, kTable});
    EXPECT_EQ(steps, (std::vector<Step>{{'e', 0, 0, 2}, {'r', 4, 0, 8}}));
}

TEST_F(RowDriverTest, EveryOtherRowModeDoublesThePitch) {
    g.row_step = 1;
    ctx.eax = g.pw;
    ctx.ecx = 0;
    CallCdecl(kDriver, {kDest, 0, 0, g.pitch / 2, kPicture, 0, 8, 2, g.ph, 0x20000000, kAlpha, kTable});
    EXPECT_EQ(steps, (std::vector<Step>{{'e', 0, 0, 2}}));
}

TEST_F(RowDriverTest, TheLoopHeadEntryConvertsTheRemainingPairs) {
    // Run a driver call to have a frame, then re-enter at the loop head by hand with
    // two pairs left in [ebp-56] and the state at row 2.
    g.sx = 0;
    Drive(8, 2);
    steps.clear();
    PrepareCall({kDest, 0, 0, g.pitch, kPicture, 0, 8, 6, g.ph, 0, kAlpha, kTable});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x40;
    const uint32_t locals[14] = {g.pw, g.pitch, 0, 6, g.ph, g.pitch - 16, 0, 5, 6, 0, 0, g.pw - 8, g.pw / 2 - 4, 2};
    for (int i = 0; i < 14; ++i) WriteGuestU32(ctx.ebp - 4 - 4 * i, locals[i]);
    ctx.esp -= 12;
    WriteGuestU32(ctx.esp + 8, kSentinelEbx);
    WriteGuestU32(ctx.esp + 4, kSentinelEsi);
    WriteGuestU32(ctx.esp, kSentinelEdi);
    const uint32_t p1 = kPicture + g.pw * g.ph, p2 = p1 + (g.pw / 2) * (g.ph / 2);
    const uint32_t state[8] = {kDest + 2 * g.pitch, kDest + 3 * g.pitch, kPicture + 2 * g.pw, kPicture + 3 * g.pw,
                               p2 + g.pw / 2, p1 + g.pw / 2, kAlpha + 2 * g.pw, kAlpha + 3 * g.pw};
    for (int i = 0; i < 8; ++i) WriteGuestU32(0x491468 + 4 * i, state[i]);
    ctx.eax = ctx.ecx = ctx.edx = 0xBADBAD;
    LookupGuestFunction(kDriverEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 4 * 12);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.eax, mmx_answer);
    // y = 6 is past last = 5: no single row follows the two pairs.
    EXPECT_EQ(steps, (std::vector<Step>{{'e', 2, 0, 2}, {'e', 4, 0, 2}}));
}

TEST_F(RowDriverTest, AlignmentTimingVotesOnSuccessivePairs) {
    const uint32_t t = kTable + 88;
    WriteGuestU32(kProbe, 1);
    // T = 0 starts timing at 128. Heads 3 (destination) and 1 (source) differ.
    WriteGuestU32(t, 0);
    g.sx = 1, g.dx = 1;
    stamp_now = 1000;
    // Pair 1 times the destination-aligned head (3), pair 2 the source-aligned one (1).
    uint32_t n = 0;
    WriteGuestU32(kTable + 120, FakeAt(Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        steps.push_back({'u', 0, a[1], a[0]});
        stamp_now += n++ == 0 ? 900 : 10;  // the source-aligned head is faster
        Advance(a[1], a[0], true);
        return a[1] + a[0];
    })));
    ctx.eax = g.pw;
    ctx.ecx = 0;
    CallCdecl(kDriver, {kDest, 1, 0, g.pitch, kPicture, 1, 3, 4, g.ph, 0, kAlpha, kTable});
    EXPECT_EQ(steps[0], (Step{'u', 0, 1, 3}));
    EXPECT_EQ(steps[1], (Step{'u', 0, 1, 1}));
    // After pair 1: (900 << 8) + 132 + 2; after pair 2 (10 < 900): counter 16 -> 15.
    EXPECT_EQ(ReadGuestU32(t), 15u * 8);
    // The vote table of the update, preset.
    struct Case {
        uint32_t c, e, want;
    };
    for (const Case& k : {Case{0, 99, 3}, Case{0, 100, 8}, Case{31, 100, 1}, Case{31, 99, 240}, Case{7, 50, 48}}) {
        WriteGuestU32(t, (100u << 8) | (k.c << 3) | 6);
        WriteGuestU32(kStamp, 5);
        stamp_now = 5 + k.e;
        CallCdecl(kTimingUpdate);
        EXPECT_EQ(ReadGuestU32(t), k.want) << k.c << " " << k.e;
        EXPECT_EQ(ReadGuestU32(kStamp), k.e);
    }
    // Stored cycles 0 (never beaten) and 0xFFFFFF (the largest that fits).
    for (auto [first, e, want] : {std::tuple{0u, 0u, 64u}, std::tuple{0xFFFFFFu, 0xFFFFFEu, 48u},
                                  std::tuple{0xFFFFFFu, 0xFFFFFFu, 64u}}) {
        WriteGuestU32(t, (first << 8) | (7 << 3) | 6);
        WriteGuestU32(kStamp, 0x80000000);
        stamp_now = 0x80000000ull + e;
        CallCdecl(kTimingUpdate);
        EXPECT_EQ(ReadGuestU32(t), want) << first << " " << e;
    }
    WriteGuestU32(t, 8 * 9);  // bit 2 clear: nothing
    CallCdecl(kTimingUpdate);
    EXPECT_EQ(ReadGuestU32(t), 72u);
}

TEST_F(RowDriverTest, AChosenHeadLastsUntilTPasses8191) {
    const uint32_t t = kTable + 88;
    for (auto [before, after] : {std::pair{1u, 9u}, std::pair{8185u, 8193u}, std::pair{8193u, 128u}, std::pair{3u, 11u}}) {
        WriteGuestU32(t, before);
        ctx.eax = g.pw;
        ctx.ecx = 0;
        CallCdecl(kDriver, {kDest, 0, 0, g.pitch, kPicture, 0, 8, 2, g.ph, 0, kAlpha, kTable});
        EXPECT_EQ(ReadGuestU32(t), after) << before;
    }
    // Probe -1: the destination-aligned head, and T stays in its timing state.
    WriteGuestU32(t, 128);
    steps.clear();
    g.sx = 1, g.dx = 1;
    ctx.eax = g.pw;
    ctx.ecx = 0;
    CallCdecl(kDriver, {kDest, 1, 0, g.pitch, kPicture, 1, 3, 4, g.ph, 0, kAlpha, kTable});
    EXPECT_EQ(ReadGuestU32(t), 128u);
    EXPECT_EQ(steps, Walk(1, 0, 3, 4, 1, 0));
}

TEST_F(RowDriverTest, HeadsStayWithinTheWidthAndAVoteLeavesTheTimingAlone) {
    const uint32_t t = kTable + 88;
    // A destination head of 3 over a width of 2 converts the 2 pixels.
    WriteGuestU32(t, 1);
    g.dx = 1;
    Drive(2, 2);
    EXPECT_EQ(steps, (std::vector<Step>{{'u', 0, 0, 2}}));
    // Width 0 with the source-aligned head chosen, and an empty rectangle at an odd row:
    // nothing is converted.
    WriteGuestU32(kProbe, 1);
    g.sx = 1, g.dx = 0;
    WriteGuestU32(t, 3);
    steps.clear();
    Drive(0, 2);
    g.sy = 1;
    Drive(10, 0);
    EXPECT_TRUE(steps.empty());
    // While a doubling vote runs (double height, its choice word 0), the alignment is not
    // timed: T keeps its timing state. Heads 3 and 1 over a width of 3: no pair routine.
    WriteGuestU32(kTable + 148, ReadGuestU32(kTable + 116));
    WriteGuestU32(kTable + 152, ReadGuestU32(kTable + 120));
    WriteGuestU32(kTable + 56, 0);
    g.sx = 1, g.dx = 1, g.sy = 0, g.pitch = 2 * 0x400;  // the doubled pitch the checks follow
    WriteGuestU32(t, 128);
    steps.clear();
    SetInputs({.eax = g.pw, .ecx = 0});
    CallCdecl(kDriver, {kDest, 1, 0, 0x400, kPicture, 1, 3, 4, g.ph, 0x10000000, kAlpha, kTable});
    EXPECT_EQ(ReadGuestU32(kVoting), 1u);
    EXPECT_EQ(ReadGuestU32(t), 128u);
    EXPECT_EQ(steps, Walk(1, 0, 3, 4, 1, 0));
    // A timed destination-aligned pair keeps the low byte of T, bit 2 with it.
    WriteGuestU32(t, 132);
    WriteGuestU32(kStamp, 40);
    stamp_now = 40 + 700;
    CallCdecl(kTimingUpdate);
    EXPECT_EQ(ReadGuestU32(t), (700u << 8) + 134);
}

// The changed-area driver: areas of 16x16 from the map, the edges through the rectangle walk.
struct AreaDriverTest : RowDriverTest {
    uint32_t map = 0;
    uint32_t Areas(uint32_t width, uint32_t height, std::vector<uint8_t> bytes, uint32_t map_row, uint32_t flags = 0) {
        map = AllocData(64);
        WriteBytes(map, bytes.data(), bytes.size());
        ctx.eax = g.pw;
        return CallCdecl(kAreas, {kDest, g.dx, g.dy, g.pitch, map, map_row, kPicture, width, height, g.ph, flags, kAlpha, kTable});
    }
    // Eight row pairs of one strip of 16 (groups 4) or 32 (groups 8) pixels.
    static void Strip(std::vector<Step>& w, uint32_t area_row, uint32_t column, uint32_t groups) {
        for (uint32_t i = 0; i < 8; ++i) w.push_back({'e', 16 * area_row + 2 * i, column, groups});
    }
    static void Append(std::vector<Step>& w, const std::vector<Step>& more) { w.insert(w.end(), more.begin(), more.end()); }
};

TEST_F(AreaDriverTest, MarkedAreasAloneAndInPairs) {
    g.pw = 64, g.ph = 32;
    EXPECT_EQ(Areas(64, 32, {1, 0, 0, 1, 0, 0, 0, 0}, 4), mmx_answer);
    std::vector<Step> want;
    Strip(want, 0, 0, 4);
    Strip(want, 0, 48, 4);
    EXPECT_EQ(steps, want);
    steps.clear();
    Areas(64, 32, {1, 1, 0, 0, 0, 0, 1, 1}, 4);
    want.clear();
    Strip(want, 0, 0, 8);
    Strip(want, 1, 32, 8);
    EXPECT_EQ(steps, want);
}

TEST_F(AreaDriverTest, SingleAreasAndEdgeStrips) {
    g.pw = 64, g.ph = 32, g.dx = 2, g.dy = 3;
    // W = 48: a pair and a single area, no right strip.
    Areas(48, 32, {0, 1, 1, 0, 0, 0}, 3);
    std::vector<Step> want;
    Strip(want, 0, 16, 4);
    Strip(want, 0, 32, 4);
    EXPECT_EQ(steps, want);
    // W = 40: a pair, then the right strip of 8 pixels from x 32 over all rows.
    steps.clear();
    Areas(40, 32, {1, 1, 0, 0, 0, 0}, 3);
    want.clear();
    Strip(want, 0, 0, 8);
    g.sx = 32;  // the rectangle driver's own start, for its heads
    Append(want, Walk(32, 0, 8, 32, 2 + 32, 0));
    g.sx = 0;
    EXPECT_EQ(steps, want);
    // H = 20: one row of areas, then the bottom strip of 4 rows from row 16.
    steps.clear();
    Areas(32, 20, {0, 1, 0, 0}, 2);
    want.clear();
    Strip(want, 0, 16, 4);
    Append(want, Walk(0, 16, 32, 4, 2, 0));
    EXPECT_EQ(steps, want);
    // An empty map: only the two edge strips (their corner twice).
    steps.clear();
    Areas(40, 20, {0, 0, 0, 0, 0, 0}, 3);
    want = Walk(32, 0, 8, 20, 2 + 32, 0);
    Append(want, Walk(0, 16, 40, 4, 2, 0));
    EXPECT_EQ(steps, want);
}

TEST_F(AreaDriverTest, TheNextRowOfAreasStartsBelowTheWholeAreas) {
    g.pw = 64, g.ph = 32;
    // W = 40: the second row of areas starts at column 0 of row 16 in every plane and in
    // the output, past the 8 pixels the right strip converts.
    Areas(40, 32, {0, 0, 0, 1, 0, 0}, 3);
    std::vector<Step> want;
    Strip(want, 1, 0, 4);
    Append(want, Walk(32, 0, 8, 32, 32, 0));
    EXPECT_EQ(steps, want);
    // Double width: each area is 32 output pixels wide, right moves and row steps alike.
    steps.clear();
    g.xs = 2;
    Areas(32, 32, {1, 1, 0, 1}, 2, 0x30000000);
    want.clear();
    for (uint32_t i = 0; i < 8; ++i) want.push_back({'x', 2 * i, 0, 8});
    for (uint32_t i = 0; i < 8; ++i) want.push_back({'x', 16 + 2 * i, 16, 4});
    EXPECT_EQ(steps, want);
}

TEST_F(AreaDriverTest, TheBottomStripStartsAtItsOutputRow) {
    // Every second output row: the strip from source row 16 begins at output row 32.
    g.pw = 64, g.ph = 32, g.pitch = 0x800;  // the output rows the checks follow
    map = AllocData(8);
    WriteWords(map, {0, 0});  // no area marked
    ctx.eax = g.pw;
    CallCdecl(kAreas, {kDest, 0, 0, 0x400, map, 2, kPicture, 32, 20, g.ph, 0x20000000, kAlpha, kTable});
    EXPECT_EQ(steps, Walk(0, 16, 32, 4, 0, 0));
}

TEST_F(AreaDriverTest, HalvedRowsReadBothMapRows) {
    g.pw = 64, g.ph = 64, g.row_step = 2;
    // Mode 0x60000000: one row of areas covers map rows 0 and 1; the mark is in row 1.
    Areas(32, 32, {0, 0, 0, 1, 0, 0, 0, 0}, 2, 0x60000000);
    std::vector<Step> want;
    for (uint32_t i = 0; i < 8; ++i) want.push_back({'e', 4 * i, 16, 4});
    EXPECT_EQ(steps, want);
    // H = 40 is 20 rows: one row of areas, then a bottom strip from source row 32.
    steps.clear();
    Areas(32, 40, {0, 0, 0, 0, 0, 0, 0, 0}, 2, 0x60000000);
    EXPECT_EQ(steps, Walk(0, 32, 32, 8, 0, 0, 2));
}

}  // namespace
