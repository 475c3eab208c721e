// The member-placing file's query natives and wait polls over recording fakes; the curve
// length against the chord sum evaluated here at its rounding points (what a numpy model in
// float64 with float32 stores gives) on seeded random path points, and the time left
// against its formula likewise.
#include <cmath>
#include <limits>
#include <random>

#include "record_natives_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls the record natives, wait polls and two curve routines on hand-built guest objects and
// compares their results, stored words and outgoing calls with expected values. Callees are
// replaced by fakes that record their arguments, so a test sets words at fixed offsets of an
// actor, runs the routine, then reads back the result, the latent word or the recorded calls. The
// curve tests evaluate the same blend in the fake and in the model, so the comparison rests on the
// summing and its rounding, not on the curve formula. Recordings live in the fixture and pile up
// until a test clears them, which is why loops that count calls clear first.
constexpr uint32_t kWaitFlagged = 0xeafb0, kPollFlagged = 0xeb0a0, kWord3204 = 0xeb430, kWord3200 = 0xeb450,
                   kWord3216 = 0xeb470, kWait302 = 0xeb490, kPollValue = 0xeb4b0, kPollOwn = 0xeb4f0,
                   kPollMover = 0xeb510, kPollChannel = 0xeb530, kPendingUpdate = 0xeb550, kFieldsTest = 0xeb5e0,
                   kByte120 = 0xeb600, kByte121 = 0xeb620, kFlag10 = 0xeb640, kWord104 = 0xeb660,
                   kDelete = 0xeb680, kReturnTrue = 0xeb720, kChords = 0xeb740, kCurveLength = 0xeb860,
                   kNamedFlag = 0xeb920, kTimeLeft = 0xeb980, kViewLocation = 0xeb9c0, kCompare = 0xeba70,
                   kPointCheck = 0xebb50;
// These two are called from inside the chord routine and get hand-written fakes, because their
// float arguments, FPU result and return addresses have to be read straight from the guest stack.
constexpr uint32_t kCurvePoint = 0xd05e0, kSqrt = 0x134a0;

// The curve point the fake returns: a cubic blend of the four positions in float.
using Point = std::array<float, 3>;
// The four weights are Bernstein weights: at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125. The
// fake and the chord model share this function, so changing the blend changes both sides alike,
// while computing it separately on one side could break the bitwise comparison.
Point CurvePoint(float t, const std::array<Point, 4>& p) {
    const float u = 1.0f - t, a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
    Point q;
    for (int k = 0; k < 3; ++k) q[k] = a * p[0][k] + b * p[1][k] + c * p[2][k] + d * p[3][k];
    return q;
}
// The chord sum at the routine's rounding points: t = i x step in double stored as f32; the
// squared chord in double passed as f32; the square root in double; the sum an f32.
float ChordSum(const std::array<Point, 4>& p, float step) {
    // The first chord starts at the second point, not at the blend's value for t = 0, which would
    // be p[0]. The routine under test is expected to do the same.
    Point previous = p[1];
    float sum = 0.0f;
    for (int i = 1; i <= 32; ++i) {
        // The product is formed in double and rounded once to float. Adding the step up repeatedly
        // instead would gather rounding error and give other t values.
        const float t = static_cast<float>(static_cast<double>(i) * step);
        const Point q = CurvePoint(t, p);
        double squared = 0;
        for (int k = 0; k < 3; ++k) {
            // The subtraction is widened before it happens, so the squares are summed without an
            // intermediate float rounding.
            const double d = static_cast<double>(q[k]) - previous[k];
            squared += d * d;
        }
        // Two roundings matter here: the squared length is narrowed to float before the root, as
        // it is passed in a 32-bit argument, and the sum is narrowed after each addition. Keeping
        // either in double could change the last bits of the total.
        sum = static_cast<float>(sum + std::sqrt(static_cast<double>(static_cast<float>(squared))));
        previous = q;
    }
    return sum;
}

class QueryNativesTest : public RecordNativesFixture {
protected:
    // Installs the fakes on top of the base fixture and then makes the actor the natives run on.
    // The number after a recorder's name is its count of argument words: the state update's 8 are
    // five words, one byte value and two trailing words. Returned values such as 0xF1E1D are
    // merely recognisable, so a test can see them passed through.
    void SetUp() override {
        RecordNativesFixture::SetUp();
        FakeMany({
            {0x51220, Recording("state update", 8)},
            {0x63800,
             Recording("named object", 1, [this](GuestContext*, const std::vector<uint32_t>&) { return named; })},
            {0x69440, Recording("fields test", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0xF1E1D; })},
            {0xd2810, Recording("notify", 3, [](GuestContext*, const std::vector<uint32_t>&) { return 0x820u; })},
            {kCurvePoint, [this](GuestContext* c) {
                 // At entry the return address is at esp, the output pointer at +4, t at +8, and
                 // four 28-byte records passed by value start at +12. The second record is
                 // therefore at +40.
                 const uint32_t out = ReadGuestU32(c->esp + 4);
                 const float t = Float(ReadGuestU32(c->esp + 8));
                 std::array<Point, 4> p;
                 for (uint32_t r = 0; r < 4; ++r)
                     for (uint32_t k = 0; k < 3; ++k) p[r][k] = Float(ReadGuestU32(c->esp + 12 + 28 * r + 4 * k));
                 // The records are kept from the first call alone; a test that wants a later
                 // call's records must clear the vector before it.
                 if (curve_records.empty())
                     for (uint32_t r = 0; r < 4; ++r) curve_records.push_back(ReadWords(c->esp + 12 + 28 * r, 7));
                 curve_returns.push_back(ReadGuestU32(c->esp));
                 curve_ts.push_back(t);
                 const Point q = CurvePoint(t, p);
                 for (uint32_t k = 0; k < 3; ++k) WriteFloat(out + 4 * k, q[k]);
                 // Pops just the return address and leaves the arguments for the caller to remove.
                 // The square root fake below does the same.
                 c->esp += 4;
             }},
            {kSqrt, [this](GuestContext* c) {
                 sqrt_returns.push_back(ReadGuestU32(c->esp));
                 // The root goes onto the guest FPU stack as a double, so the caller sees it
                 // before any rounding to float.
                 guest::FpuPush(c, std::sqrt(static_cast<double>(Float(ReadGuestU32(c->esp + 4)))));
                 c->esp += 4;
             }},
        });
        actor = NewActor();
    }
    // Four path points with the given positions (and distinctive tails).
    uint32_t PathPoint(const Point& p) {
        const uint32_t a = AllocData(28);
        WriteWords(a, {Bits(p[0]), Bits(p[1]), Bits(p[2]), 0x0C0C0001, 0x0C0C0002, 0x0C0C0003, 0x0C0C0004});
        return a;
    }
    // `named` is read when the named-object fake is called, so a test can change what the lookup
    // finds without installing the fake again.
    uint32_t actor = 0, named = 0;
    std::vector<std::vector<uint32_t>> curve_records;
    // Return addresses of the fakes' callers, used to show which routine made the calls.
    std::vector<uint32_t> curve_returns, sqrt_returns;
    std::vector<float> curve_ts;
};

// ---- attached queries ----

TEST_F(QueryNativesTest, AttachedQueriesReadTheirLinkOrLeaveTheResult) {
    const uint32_t attached = AllocData(3300), record = AllocData(128);
    WriteWords(attached + 3200, {0x32000000});
    WriteWords(attached + 3204, {0x32040000});
    WriteWords(attached + 3216, {0x32160000});
    WriteWords(record + 100, {0xFFFFFFFF});
    WriteWords(record + 104, {0x10410400});
    WriteBytes(record + 120, "\x78\x79", 2);
    struct Case {
        uint32_t entry, link, linked, want;
    };
    // The byte queries expect 0xFEEDFA78 and 0xFEEDFA79: just the low byte of the result is
    // written and the upper three keep the earlier 0xFEEDFACE. The flag query gives the masked
    // bit, 0x10, rather than 1.
    const Case cases[] = {
        {kWord3204, 788, attached, 0x32040000}, {kWord3200, 788, attached, 0x32000000},
        {kWord3216, 788, attached, 0x32160000}, {kWord104, 160, record, 0x10410400},
        {kFlag10, 160, record, 0x10},           {kByte120, 160, record, 0xFEEDFA78},
        {kByte121, 160, record, 0xFEEDFA79},
    };
    for (const Case& c : cases) {
        // Both links are cleared first, so a link set by the previous case cannot hide a missing
        // null check. With no link the result word has to stay 0xFEEDFACE.
        WriteWords(actor + 788, {0});
        WriteWords(actor + 160, {0});
        EXPECT_EQ(Result(RunNative(c.entry, actor, {})), 0xFEEDFACEu) << std::hex << c.entry;
        WriteWords(actor + c.link, {c.linked});
        EXPECT_EQ(Result(RunNative(c.entry, actor, {})), c.want) << std::hex << c.entry;
    }
    // Every bit but 0x10 is set, so a test of the wrong bit would give a nonzero result.
    WriteWords(record + 100, {0xFFFFFFEF});
    EXPECT_EQ(Result(RunNative(kFlag10, actor, {})), 0u);
}

TEST_F(QueryNativesTest, SmallQueries) {
    EXPECT_EQ(Result(RunNative(kReturnTrue, actor, {})), 1u);
    EXPECT_EQ(Result(RunNative(kFieldsTest, actor, {})), 0xF1E1Du);
    ASSERT_EQ(Calls("fields test").size(), 1u);
    EXPECT_EQ(Calls("fields test")[0].self, actor);
    // The named-object flag: +784 the holder, +132 the name.
    const uint32_t object = AllocData(128);
    WriteWords(actor + 132, {0x1320});
    // Each of the first three cases fails for one reason: no holder, nothing found, or a clear
    // byte. The last uses 0x80 to show that any bit counts and that the answer is turned into 1.
    // The holder 0x784 is no real object; it is just handed on as the callee's self.
    for (auto [holder, found, flag, want] : {std::tuple{0u, object, 1, 0u}, std::tuple{0x784u, 0u, 1, 0u},
                                             std::tuple{0x784u, object, 0, 0u}, std::tuple{0x784u, object, 0x80, 1u}}) {
        calls.clear();
        named = found;
        WriteWords(actor + 784, {holder});
        const uint8_t byte = static_cast<uint8_t>(flag);
        WriteBytes(object + 81, &byte, 1);
        EXPECT_EQ(Result(RunNative(kNamedFlag, actor, {})), want);
        const auto seen = Calls("named object");
        ASSERT_EQ(seen.size(), holder != 0 ? 1u : 0u);
        if (holder != 0) {
            EXPECT_EQ(seen[0].self, 0x784u);
            EXPECT_EQ(seen[0].args, std::vector<uint32_t>{0x1320});
        }
    }
}

TEST_F(QueryNativesTest, ViewLocationPicksItsBaseAndAddsTheOffset) {
    WriteWords(actor + 620, {Bits(1.0f), Bits(2.0f), Bits(3.0f)});
    WriteWords(actor + 1976, {Bits(10.0f), Bits(20.0f), Bits(30.0f)});
    // The third offset is far below the spacing of floats near 3 and 30, so those sums round back
    // to exactly 3.0 and 30.0.
    WriteWords(actor + 840, {Bits(0.25f), Bits(-0.5f), Bits(1e-8f)});
    struct Case {
        uint8_t mode;
        uint32_t point, flags;
        std::vector<float> want;
    };
    // The base at +1976 is taken when both the mode byte and the word at +1392 are 16; if either
    // differs it is the location at +620. Bit 0x200 alone adds the offset, and 0xFFFFFDFF is every
    // other bit. With both, 10 + 0.25 gives 10.25.
    const Case cases[] = {
        {16, 16, 0xFFFFFDFF, {10.0f, 20.0f, 30.0f}},
        {16, 15, 0, {1.0f, 2.0f, 3.0f}},
        {15, 16, 0, {1.0f, 2.0f, 3.0f}},
        {16, 16, 0x200, {10.25f, 19.5f, 30.0f + 1e-8f}},
        {3, 0, 0x200, {1.25f, 1.5f, 3.0f + 1e-8f}},
    };
    for (const Case& c : cases) {
        WriteBytes(actor + 452, &c.mode, 1);
        WriteWords(actor + 1392, {c.point});
        WriteWords(actor + 1092, {c.flags});
        const Run r = RunNative(kViewLocation, actor, {});
        EXPECT_EQ(ReadWords(r.result, 3), (std::vector<uint32_t>{Bits(c.want[0]), Bits(c.want[1]), Bits(c.want[2])}))
            << int(c.mode) << " " << c.point << " " << std::hex << c.flags;
    }
}

TEST_F(QueryNativesTest, MainTimeLeftAgainstItsFormula) {
    WriteFloat(actor + 100, -3.25f);
    EXPECT_EQ(Result(RunNative(kTimeLeft, actor, {})), 0x47F12000u);   // 123456.0
    std::mt19937 rng(43108);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (int i = 0; i < 2000; ++i) {
        // The first round divides by zero, so the expected value is an infinity with the sign of
        // 1.15625 - v. Later rounds also take negative rates.
        const float v = value(rng), rate = i == 0 ? 0.0f : value(rng);
        WriteFloat(actor + 72, v);
        WriteFloat(actor + 100, rate);
        const float want = static_cast<float>((1.15625 - v) / rate);
        ASSERT_EQ(Result(RunNative(kTimeLeft, actor, {})), Bits(want)) << v << " " << rate;
    }
}

// ---- waits and polls ----

TEST_F(QueryNativesTest, WaitsStartOnlyOnTheirConditions) {
    RunNative(kWait302, actor, {});
    EXPECT_EQ(LatentWord(actor), 302u);
    const uint32_t other = NewActor();
    struct Case {
        Param p;
        uint8_t flag;
        bool starts;
    };
    // The wait needs an object whose byte at +1148 has bit 0 set: 0xFE does not start it, 0x01 and
    // 0xFF do.
    for (const Case& c : {Case{{}, 1, false}, Case{{{other}}, 0xFE, false}, Case{{{other}}, 0x01, true},
                          Case{{{other}}, 0xFF, true}}) {
        // Marker values go in before each run, so a refused wait is seen to leave both the latent
        // word and the stored object untouched.
        SetLatentWord(actor, 0x6666);
        WriteWords(actor + 568, {0x568});
        WriteBytes(other + 1148, &c.flag, 1);
        RunNative(kWaitFlagged, actor, {c.p});
        EXPECT_EQ(LatentWord(actor), c.starts ? 4044u : 0x6666u);
        EXPECT_EQ(ReadGuestU32(actor + 568), c.starts ? other : 0x568u);
    }
}

TEST_F(QueryNativesTest, PollsEndTheirWaits) {
    const uint32_t elapsed = AllocData(4);
    // Writes four channel bytes from +51 and selects one by the index at +560; index 2 means the
    // byte at +53. The clear case sets the three others, so reading a neighbour would end the wait
    // wrongly.
    const auto channel = [&](uint32_t i, const char* bytes) {
        WriteWords(actor + 560, {i});
        WriteBytes(actor + 51, bytes, 4);
    };
    struct Case {
        const char* what;
        uint32_t entry;
        std::function<void()> set;
        bool ends;
    };
    // Paired cases set the tested bit alone and then everything but it, or the reverse. For the
    // value poll, 1.0 - 0.6 leaves 0.4, below 0.6 x 0.8125 = 0.4875, so it ends; 2.0 - 0.6 leaves
    // 1.4 and it goes on.
    const Case cases[] = {
        {"own, bit 3", kPollOwn, [&] { WriteWords(actor + 40, {0x08}); }, true},
        {"own, others", kPollOwn, [&] { WriteWords(actor + 40, {0xFFFFFFF7}); }, false},
        {"mover running", kPollMover, [&] { WriteBytes(actor + 1012, "\x80", 1); }, false},
        {"mover done", kPollMover, [&] { WriteBytes(actor + 1012, "\x7F", 1); }, true},
        {"channel 2 set", kPollChannel, [&] { channel(2, "\x00\x00\x01\x00"); }, true},
        {"channel 2 clear", kPollChannel, [&] { channel(2, "\x01\x01\x00\x01"); }, false},
        {"value 1.0 - 0.6", kPollValue, [&] { WriteFloat(actor + 564, 1.0f); WriteFloat(elapsed, 0.6f); }, true},
        {"value 2.0 - 0.6", kPollValue, [&] { WriteFloat(actor + 564, 2.0f); WriteFloat(elapsed, 0.6f); }, false},
        {"flagged, set", kPollFlagged,
         [&] {
             WriteWords(actor + 568, {actor});
             WriteBytes(actor + 1148, "\x01", 1);
         },
         false},
        {"flagged, clear", kPollFlagged,
         [&] {
             WriteWords(actor + 568, {actor});
             WriteBytes(actor + 1148, "\xFE", 1);
         },
         true},
    };
    for (const Case& c : cases) {
        SetLatentWord(actor, 0x7777);
        c.set();
        const uint32_t frame = AllocData(16);
        // The frame's fourth word is marked because a poll must not move the script position,
        // whether or not its wait ends.
        WriteWords(frame + 12, {0x12121212});
        CallThiscall(c.entry, actor, {frame, elapsed});
        EXPECT_EQ(LatentWord(actor), c.ends ? 0u : 0x7777u) << c.what;
        EXPECT_EQ(ReadGuestU32(frame + 12), 0x12121212u) << c.what;
    }
    // The value poll against its formula on random values.
    std::mt19937 rng(4404);
    std::uniform_real_distribution<float> value(0.0f, 3.0f), step(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const float w = value(rng), e = step(rng);
        WriteFloat(actor + 564, w);
        WriteFloat(elapsed, e);
        SetLatentWord(actor, 0x7777);
        // The frame argument is 0 here, so the value poll has to work without reading it.
        CallThiscall(kPollValue, actor, {0, elapsed});
        // The remainder is stored back at +564 in both outcomes, rounded to float, and the
        // comparison that ends the wait uses this rounded value.
        const float left = static_cast<float>(static_cast<double>(w) - e);
        ASSERT_EQ(ReadGuestU32(actor + 564), Bits(left));
        ASSERT_EQ(LatentWord(actor), static_cast<double>(left) < static_cast<double>(e) * 0.8125 ? 0u : 0x7777u)
            << w << " " << e;
    }
}

TEST_F(QueryNativesTest, PendingStateUpdateRunsOnceAndReportsIt) {
    WriteWords(actor + 248, {0x248, 0x252, 0x256, 0x260, 0x264});
    // Just the low byte, 0x68, may reach the call; the set upper bytes would show if the whole
    // word were passed.
    WriteWords(actor + 268, {0xFFFFFF68});
    WriteWords(actor + 272, {0x272});
    // All bits but 0x100 are set, so nothing is pending: the result is 0 and no update is made.
    WriteWords(actor + 40, {0xFFFFFEFF});
    EXPECT_EQ(Result(RunNative(kPendingUpdate, actor, {})), 0u);
    EXPECT_TRUE(Calls("state update").empty());
    // Bit 0 of the word at +244 chooses the last two arguments: the word at +272 and 1 when set,
    // two zeros when clear. 0xFE shows that the other low bits do not count.
    for (auto [switches, tail] : {std::pair{0x01u, std::vector<uint32_t>{0x272, 1}},
                                  std::pair{0xFEu, std::vector<uint32_t>{0, 0}}}) {
        calls.clear();
        WriteWords(actor + 40, {0xFFFFFFFF});
        WriteWords(actor + 244, {switches});
        EXPECT_EQ(Result(RunNative(kPendingUpdate, actor, {})), 1u);
        // Only bit 0x100 is cleared; the rest of the flag word must survive.
        EXPECT_EQ(ReadGuestU32(actor + 40), 0xFFFFFEFFu);
        const auto u = Calls("state update");
        ASSERT_EQ(u.size(), 1u);
        EXPECT_EQ(u[0].self, actor);
        std::vector<uint32_t> want{0x248, 0x252, 0x256, 0x260, 0x264, 0x68};
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(u[0].args, want);
    }
    // Nothing pending at +248: the bit is cleared and the result is 1 without the call.
    calls.clear();
    WriteWords(actor + 248, {0});
    WriteWords(actor + 40, {0x100});
    EXPECT_EQ(Result(RunNative(kPendingUpdate, actor, {})), 1u);
    EXPECT_EQ(ReadGuestU32(actor + 40), 0u);
    EXPECT_TRUE(Calls("state update").empty());
}

// ---- delete, compare, point check ----

TEST_F(QueryNativesTest, DeleteCompareAndPointCheck) {
    const uint32_t object = NewActor();
    // Slot 3 is the deleting destructor, called with 1. A missing object must not lead to a call.
    SetSlot(object, 3, RecordingAt("delete", 1));
    RunNative(kDelete, actor, {{}});
    EXPECT_TRUE(Calls("delete").empty());
    RunNative(kDelete, actor, {{{object}}});
    ASSERT_EQ(Calls("delete").size(), 1u);
    EXPECT_EQ(Calls("delete")[0].self, object);
    EXPECT_EQ(Calls("delete")[0].args, std::vector<uint32_t>{1});

    const uint32_t files = AllocData(16);
    WriteWords(files, {NewVtable()});
    WriteWords(0x2961a4, {files});
    uint32_t order = 0;
    SetSlot(files, 16, RecordingAt("compare", 4, [&](GuestContext*, const std::vector<uint32_t>&) { return order; }));
    WriteWords(actor + 144, {0x1440, 0x1480});
    WriteWords(object + 144, {0x2440, 0x2480});
    // With no object the compare answers 1 without asking the file manager.
    EXPECT_EQ(Result(RunNative(kCompare, actor, {{}})), 1u);
    EXPECT_TRUE(Calls("compare").empty());
    // The callee's answer is read as signed and the result is 1 only above zero, so 0x80000000, a
    // negative number, gives 0 while 0x7FFFFFFF gives 1.
    for (auto [o, want] :
         {std::pair{1u, 1u}, std::pair{0x7FFFFFFFu, 1u}, std::pair{0u, 0u}, std::pair{0x80000000u, 0u}}) {
        order = o;
        EXPECT_EQ(Result(RunNative(kCompare, actor, {{{object}}})), want) << std::hex << o;
    }
    const auto seen = Calls("compare");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].self, files);
    // The order matters: the actor's two words at +144 come first, then the object's, and swapping
    // them would reverse the comparison.
    EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{0x1440, 0x1480, 0x2440, 0x2480}));

    // The point check: with no object 0 and no call; else the notice of its location.
    WriteWords(object + 620, {0x620, 0x624, 0x628});
    EXPECT_EQ(Result(RunNative(kPointCheck, actor, {{}})), 0u);
    EXPECT_TRUE(Calls("notify").empty());
    EXPECT_EQ(Result(RunNative(kPointCheck, actor, {{{object}}})), 0x820u);
    ASSERT_EQ(Calls("notify").size(), 1u);
    EXPECT_EQ(Calls("notify")[0].self, actor);
    EXPECT_EQ(Calls("notify")[0].args, (std::vector<uint32_t>{0x620, 0x624, 0x628}));
}

// ---- the curve length ----

TEST_F(QueryNativesTest, ChordSumMatchesTheModelBitForBit) {
    std::mt19937 rng(32);
    std::uniform_real_distribution<float> coordinate(-4000.0f, 4000.0f);
    // The step is read from guest memory, so the model and the routine use the same constant.
    const float step = Float(ReadGuestU32(0x24fd6c));
    for (int n = 0; n < 2000; ++n) {
        std::array<Point, 4> p;
        for (auto& point : p)
            for (float& v : point) v = coordinate(rng);
        std::vector<uint32_t> args;
        for (const Point& point : p)
            for (uint32_t w : {Bits(point[0]), Bits(point[1]), Bits(point[2]), 0x0C0C0001u, 0x0C0C0002u, 0x0C0C0003u,
                               0x0C0C0004u})
                args.push_back(w);
        curve_ts.clear();
        ctx.esp = kStackTop;
        // Pushing from the last word down puts the first point's x at the lowest address, giving
        // four records of 7 words passed by value.
        for (size_t i = args.size(); i-- > 0;) guest::Push(&ctx, args[i]);
        const uint32_t esp = ctx.esp, top = ctx.top;
        guest::Push(&ctx, kHostCallReturnMarker);
        LookupGuestFunction(kChords)(&ctx);
        // The routine pops its return address and leaves the 28 argument words, so esp must equal
        // its value before the marker was pushed. The FPU top check below likewise shows that one
        // value, and no more, was left on that stack.
        ASSERT_EQ(ctx.esp, esp);
        const float got = static_cast<float>(guest::FpuPop(&ctx));
        ASSERT_EQ(ctx.top, top);
        ASSERT_EQ(Bits(got), Bits(ChordSum(p, step))) << n;
        ASSERT_EQ(curve_ts.size(), 32u);
        EXPECT_EQ(curve_ts[31], static_cast<float>(32.0 * step));
    }
    // The return addresses of all 2000 runs are checked together; lying between this routine's
    // start and the next one's shows that the calls came from its own body.
    for (uint32_t r : curve_returns) EXPECT_TRUE(r > kChords && r < 0xeb860) << std::hex << r;
    for (uint32_t r : sqrt_returns) EXPECT_TRUE(r > kChords && r < 0xeb860) << std::hex << r;
}

TEST_F(QueryNativesTest, CurveLengthRunsFromAsPreviousToBsNextPoint) {
    const uint32_t a = NewActor(), b = NewActor(), before = NewActor(), after = NewActor();
    const std::array<Point, 4> p{
        {{1.0f, 2.0f, 3.0f}, {40.0f, -5.0f, 6.5f}, {70.0f, 80.0f, -9.0f}, {100.0f, 1.0f, 2.0f}}};
    const uint32_t ends[4] = {before, a, b, after};
    // The trailing words differ by point and by position, so a swapped, shortened or partly copied
    // record shows up when the records are compared.
    for (uint32_t i = 0; i < 4; ++i)
        WriteWords(ends[i] + 1424, {Bits(p[i][0]), Bits(p[i][1]), Bits(p[i][2]), 0x0C0C0010 + i, 0x0C0C0020 + i,
                                    0x0C0C0030 + i, 0x0C0C0040 + i});
    WriteWords(a + 1396, {before});
    WriteWords(b + 1392, {after});
    // The outward links are a's +1396 and b's +1392. The opposite links hold bad values, so
    // following the wrong one would not find the prepared points.
    WriteWords(a + 1392, {0xBAD1});
    WriteWords(b + 1396, {0xBAD2});
    const Run r = RunNative(kCurveLength, actor, {{{a}}, {{b}}});
    EXPECT_EQ(Result(r), Bits(ChordSum(p, Float(ReadGuestU32(0x24fd6c)))));
    ASSERT_EQ(curve_records.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(curve_records[i], ReadWords(ends[i] + 1424, 7)) << i;
    // A missing object: 0.0 and nothing called.
    curve_ts.clear();
    // Either end missing gives 0.0 before a curve point is asked for; the vector was cleared above
    // so that it shows these two runs alone.
    EXPECT_EQ(Result(RunNative(kCurveLength, actor, {{{a}}, {}})), 0u);
    EXPECT_EQ(Result(RunNative(kCurveLength, actor, {{}, {{b}}})), 0u);
    EXPECT_TRUE(curve_ts.empty());
}

}  // namespace TW_TEST_FILE_ID
