// Playback control and statistics over records laid out by hand: frame timing against
// the rule evaluated here, lateness with and without sound, pause, fetching, the next
// frame with its underrun recovery, key-frame search, jumps, closing, and the summary
// and recent-frames records.
#include <random>

#include "video_fixture.h"

namespace {
using namespace video_test;

// These routines are the ones under test, called at their guest addresses. Most take the record on
// the stack; kTimingScale and kSeekRead also need registers set by hand, so their tests go through
// PrepareCall and LookupGuestFunction.
constexpr uint32_t kTiming = 0x209cf0, kTimingScale = 0x209dd0, kPause = 0x209f00, kSeekRead = 0x20a490,
                   kNext = 0x20b340, kGoto = 0x20b520, kFindKey = 0x209bb0, kClose = 0x20b5f0,
                   kSummary = 0x209fc0, kRealtime = 0x20a190;
// SetUp replaces these with fakes that write into `log`. A change in which of them a tested
// routine calls, in what order or with what arguments therefore fails a comparison of strings.
constexpr uint32_t kPump = 0x208b80, kSilence = 0x208af0, kOnOff = 0x20a2e0, kDecoderFree = 0x215ab0,
                   kTryLock = 0x20bbd0, kLockPair = 0x20bc30, kUnlock = 0x20bc90, kRemove = 0x20be20,
                   kDecode = 0x2095f0;
// The two handles are neighbours, so one WriteWords sets both. In the log they appear in decimal:
// 0x7EAD as 32429 and 0x50D as 1293.
constexpr uint32_t kReadAheadService = 0x49EE14, kSoundService = 0x49EE18;

// Base of the tests here. MakeRecord lays out a record whose function pointers lead to logging
// fakes, a test adjusts single fields by offset and calls a guest routine, then compares the
// answer, the fields and `log`. Fakes of the services, the reader and the tracks share that one
// log, so it also proves the order between them. Tests clear it before the call they care about,
// since it keeps growing otherwise.
struct PlaybackTest : VideoFixture {
    uint32_t now = 5000, trylock_answer = 1, remove_answer = 0, step_answer = 0;
    std::vector<std::string> log;
    // One entry per frame fetch, without the reader's own address: the zero-based frame, its
    // offset in the file, the destination and the size.
    std::vector<std::vector<uint32_t>> frame_reads;
    uint32_t r = 0;

    void Note(const std::string& s) { log.push_back(s); }
    // The answer is copied when the fake is made. Fakes whose answer a test changes later, such as
    // the try-lock, are therefore written out in SetUp and read the member at each call.
    FakeFunction Logger(const std::string& name, int args, uint32_t answer = 0) {
        return Stdcall(args, [this, name, answer](GuestContext*, const std::vector<uint32_t>& a) {
            std::string s = name;
            for (uint32_t v : a) s += " " + std::to_string(v);
            Note(s);
            return answer;
        });
    }
    void SetUp() override {
        VideoFixture::SetUp();
        Fake(kTimeNow, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return now; }));
        Fake(kPump, Logger("pump", 1));
        // The track comes in esi and nothing is passed on the stack, so only the return address
        // has to be popped.
        Fake(kSilence, [this](GuestContext* c) {
            Note("silence " + std::to_string(c->esi));
            c->esp += 4;
        });
        Fake(kOnOff, Logger("on_off", 2, 1));
        Fake(kDecoderFree, Logger("decoder_free", 1));
        Fake(kVideoFree, Logger("free", 1));
        Fake(kTryLock, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("try " + std::to_string(a[0]) + " " + std::to_string(a[1]));
                 return trylock_answer;
             }));
        Fake(kLockPair, Logger("lock_pair", 4));
        Fake(kUnlock, Logger("unlock", 2));
        Fake(kRemove, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string s = "remove";
                 for (uint32_t v : a) s += " " + std::to_string(v);
                 Note(s);
                 return remove_answer;
             }));
        // Copies the current frame (+12) to +684, so the record shows which frame was decoded
        // last. The decoded count at +560 is left alone; tests that need it set it themselves.
        Fake(kDecode, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("decode " + std::to_string(ReadGuestU32(a[0] + 12)));
                 WriteWords(a[0] + 684, {ReadGuestU32(a[0] + 12)});
                 return 0u;
             }));
        WriteWords(kReadAheadService, {0x7EAD, 0x50D});
    }
    // A streaming record of `frames` frames (keys as given) with `tracks` tracks.
    uint32_t MakeRecord(uint32_t frames, std::vector<bool> keys, uint32_t tracks = 0) {
        r = NewRecord();
        const uint32_t index = AllocData(4 * (frames + 1));
        uint32_t offset = 0x1000;
        // The index has one entry more than there are frames, because a frame's size is the next
        // entry's offset minus its own. Offsets start at 0x1000 and grow by 0x100 + 8 * i, so they
        // stay even and bit 0 is free for the key flag. Frames beyond the end of `keys` count as
        // no key frames.
        for (uint32_t i = 0; i <= frames; ++i) {
            WriteWords(index + 4 * i, {offset | (i < keys.size() && keys[i] ? 1u : 0u)});
            offset += 0x100 + 8 * i;
        }
        WriteWords(r + 8, {frames, 1});
        WriteWords(r + 20, {25, 1});
        WriteWords(r + 268, {index});
        WriteWords(r + 260, {0x00C00000});
        const uint32_t io = r + 272;
        // Answers the size it was asked for, which makes each fetch a complete read.
        WriteWords(io + 4, {FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       frame_reads.push_back({a[1], a[2], a[3], a[4]});
                       Note("read_frame " + std::to_string(a[1]));
                       return a[4];
                   }))});
        // Each step adds 10 to the reader's fill at +72, so a refill loop makes progress towards
        // its limit; step_answer decides what the reader reports afterwards.
        WriteWords(io + 16, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                        Note("step");
                        WriteWords(a[0] + 72, {ReadGuestU32(a[0] + 72) + 10});
                        return step_answer;
                    }))});
        WriteWords(io + 20, {FakeAt(Logger("io_close", 1))});
        // Room for one track is made even when there are none, because the time scale is kept at
        // +100 of the first track. 0x10000 is a scale of one in 16.16 fixed point.
        const uint32_t array = AllocData(372 * (tracks ? tracks : 1));
        WriteWords(r + 696, {array});
        WriteWords(array + 100, {0x10000});
        WriteWords(r + 688, {tracks});
        for (uint32_t i = 0; i < tracks; ++i) {
            const uint32_t t = array + 372 * i;
            WriteWords(t + 20, {FakeAt(Logger("pause " + std::to_string(i), 2))});
            WriteWords(t + 28, {FakeAt(Logger("close " + std::to_string(i), 1))});
            WriteWords(t + 44, {0x00D00000 + 0x1000 * i});
            WriteWords(t + 60, {0x00E00000 + 0x1000 * i});
            // The track's last frame with sound, two before the end: 18 for a video of 20 frames.
            // The underrun test depends on this limit.
            WriteWords(t + 72, {frames - 2});
        }
        return r;
    }
    uint32_t W(uint32_t offset) { return ReadGuestU32(r + offset); }
    uint32_t Track(uint32_t i) { return W(696) + 372 * i; }
};

// Step 4 of the frame timing: the due time, lateness and catch-up.
struct TimingModel {
    // The inputs mirror record fields: start, clock_frame and two_periods are +576, +580 and +584,
    // late_sum and step are +748 and +752. Run changes start, clock_frame, late_sum and step in
    // place, so the model afterwards holds what the record should hold.
    uint32_t decoded, clock_frame, num, den, scale, now, start, late_sum, two_periods, step, tracks;
    uint32_t result = 0;
    void Run() {
        // The frame difference times 1000 wraps at 32 bits, and only the product with den is 64
        // bits wide. For 20 decoded frames, clock frame 9 and 25/1 frames a second: 11000 * 1 / 25
        // = 440 ms.
        uint32_t due = uint32_t(uint64_t(decoded * 1000 - clock_frame * 1000) * den / num);
        due = uint32_t((uint64_t(due) * scale) >> 16);
        // Outstanding lateness is added to the start, so a late playback is measured against a
        // clock that has been moved back by that amount.
        const uint32_t elapsed = now - (late_sum + start), late = elapsed - due;
        // Compared signed, and strictly: a frame whose time has just been reached is due. Waiting
        // returns before late_sum is reduced, so waiting calls pay nothing back.
        if (int32_t(elapsed) < int32_t(due)) {
            result = 1;
            return;
        }
        if (int32_t(late) > int32_t(two_periods)) {
            // With tracks the clock start stays and the lateness is worked off by `step` per due
            // frame; 301 ms late at 25/1 gives 301 / 25 = 12 ms a step. Without tracks the clock
            // simply starts again at the current frame.
            if (tracks) {
                late_sum = late;
                step = uint32_t(uint64_t(late) * den / num);
            } else {
                start = now;
                clock_frame = decoded - 1;
            }
        }
        // Runs for the call that found the lateness too, so 301 is already 289 when that call
        // ends. The test against step keeps the unsigned sum from wrapping below zero.
        late_sum = late_sum < step ? 0 : late_sum - step;
        result = 0;
    }
};

TEST_F(PlaybackTest, FrameDueAtItsTime) {
    MakeRecord(100, {true});
    WriteWords(r + 560, {20});
    // Clock start 1000, clock frame 9, two periods of 40 ms. With 20 frames decoded the due time
    // is 440 ms, so 1439 still waits and 1440 does not.
    WriteWords(r + 576, {1000, 9, 80});
    for (auto [at, answer] : {std::pair{1439u, 1u}, {1440u, 0u}}) {
        now = at;
        log.clear();
        EXPECT_EQ(CallStdcall(kTiming, {r}), answer) << at;
    }
    // Waiting does one background read under the read-ahead node.
    now = 1439;
    log.clear();
    EXPECT_EQ(CallStdcall(kTiming, {r}), 1u);
    const std::string node = std::to_string(0x7EAD) + " " + std::to_string(r + 492);
    EXPECT_EQ(log, (std::vector<std::string>{"try " + node, "step", "unlock " + node}));
    // Without the lock there must be neither a step nor an unlock, since the node is held by
    // someone else.
    trylock_answer = 0;
    log.clear();
    CallStdcall(kTiming, {r});
    EXPECT_EQ(log, std::vector<std::string>{"try " + node});
    WriteWords(r + 264, {0x900000});  // preloaded: nothing to read
    log.clear();
    CallStdcall(kTiming, {r});
    EXPECT_TRUE(log.empty());
}

TEST_F(PlaybackTest, LatenessWithAndWithoutSound) {
    // Exactly two frame periods late is not yet late.
    for (uint32_t tracks : {1u, 0u}) {
        MakeRecord(100, {true}, tracks);
        WriteWords(r + 608, {1});
        WriteWords(r + 560, {20});
        WriteWords(r + 576, {1000, 9, 80});
        // Elapsed time is 520 ms against a due time of 440, so the lateness is 80, equal to the
        // limit. Neither the clock nor the late sum may change.
        now = 1000 + 440 + 80;
        EXPECT_EQ(CallStdcall(kTiming, {r}), 0u);
        EXPECT_EQ(ReadWords(r + 576, 2), (std::vector<uint32_t>{1000, 9}));
        EXPECT_EQ(ReadWords(r + 748, 2), (std::vector<uint32_t>{0, 0}));
    }
    for (uint32_t tracks : {1u, 0u}) {
        MakeRecord(100, {true}, tracks);
        WriteWords(r + 608, {1});
        WriteWords(r + 560, {20});
        WriteWords(r + 576, {1000, 9, 80});
        // Now 301 ms late, past the limit of 80, and the two ways of catching up part: a late sum
        // with tracks, a new clock start without.
        now = 1000 + 440 + 300 + 1;
        EXPECT_EQ(CallStdcall(kTiming, {r}), 0u);
        if (tracks) {
            EXPECT_EQ(W(752), 12u);
            EXPECT_EQ(W(748), 301u - 12);
            // The clock has not moved, but the start now counts as 1000 + 289, so elapsed is 452
            // and lateness 12. That is within the limit, so only another step is taken off: 277.
            CallStdcall(kTiming, {r});  // the next call: 12 ms less, and more late time gained meanwhile
            EXPECT_EQ(W(748), 301u - 24);
            EXPECT_EQ(W(576), 1000u);
        } else {
            EXPECT_EQ(W(576), now);
            EXPECT_EQ(W(580), 19u);
            EXPECT_EQ(W(748), 0u);
        }
    }
}

TEST_F(PlaybackTest, TimingFollowsTheRule) {
    // The fixed seed makes a failing round repeatable by its number `i`, and the braced
    // initializer below draws its values from left to right, so the sequence does not depend on
    // evaluation order.
    std::mt19937 rng(2597);
    MakeRecord(10, {true}, 1);
    WriteWords(r + 608, {1});
    for (int i = 0; i < 3000; ++i) {
        auto next = [&](uint32_t m) { return uint32_t(rng() % m); };
        // Decoded and num start at 1 because zero in either takes an earlier way out, tested
        // separately. The scale runs from one half to just under one and a half.
        TimingModel m{1 + next(400), next(400), 1 + next(60000), 1 + next(2000), 0x8000 + next(0x10000),
                      uint32_t(rng()), 0, next(2000), next(500), next(300), next(2)};
        m.start = m.now - next(40000);
        // A start of 0 means the clock has not been started, and the routine would set it to now,
        // which the model does not cover.
        if (m.start == 0) m.start = 1;
        if (i % 7 == 0) m.clock_frame = m.decoded + 1;  // the difference wraps
        now = m.now;
        // The record has to be filled before m.Run(), which overwrites the model's inputs with its
        // results.
        WriteWords(r + 560, {m.decoded});
        WriteWords(r + 576, {m.start, m.clock_frame, m.two_periods});
        WriteWords(r + 748, {m.late_sum, m.step});
        WriteWords(r + 20, {m.num, m.den});
        WriteWords(W(696) + 100, {m.scale});
        WriteWords(r + 688, {m.tracks});
        m.Run();
        ASSERT_EQ(CallStdcall(kTiming, {r}), m.result) << i;
        ASSERT_EQ(ReadWords(r + 576, 2), (std::vector<uint32_t>{m.start, m.clock_frame})) << i;
        ASSERT_EQ(ReadWords(r + 748, 2), (std::vector<uint32_t>{m.late_sum, m.step})) << i;
    }
}

TEST_F(PlaybackTest, TimingScaleEntry) {
    MakeRecord(10, {true}, 1);
    WriteWords(W(696) + 100, {0x18000});  // one and a half
    WriteWords(r + 560, {20});
    WriteWords(r + 576, {1000, 9, 80});
    // Entered with edi and esi saved, eax = the due time before scaling, edi = now.
    for (auto [at, answer] : {std::pair{1659u, 1u}, {1660u, 0u}}) {  // due at 660 ms
        PrepareCall({r});
        // This entry lies after the point where the routine saves its registers, so the test lays
        // out that stack itself. The caller's edi and esi must be stored before the lines below
        // load the record and the time into them; the checks on the sentinels prove that they are
        // restored.
        ctx.esp -= 8;
        WriteGuestU32(ctx.esp, ctx.edi);
        WriteGuestU32(ctx.esp + 4, ctx.esi);
        // 440 ms before scaling becomes 660 at a scale of 1.5, and with the clock started at 1000
        // the frame is due at 1660.
        ctx.eax = 440;
        ctx.esi = r;
        ctx.edi = at;
        // Junk in ecx and edx shows whether the code after this entry relies on values left there
        // by the part that was skipped.
        ctx.ecx = 0xBAD1;
        ctx.edx = 0xBAD2;
        LookupGuestFunction(kTimingScale)(&ctx);
        EXPECT_EQ(ctx.eax, answer) << at;
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    }
}

TEST_F(PlaybackTest, TimingEarlyAnswersAndBookkeeping) {
    EXPECT_EQ(CallStdcall(kTiming, {0}), 0u);
    MakeRecord(10, {true}, 1);
    EXPECT_EQ(CallStdcall(kTiming, {r}), 0u);  // nothing decoded, not paused
    EXPECT_TRUE(log.empty());
    WriteWords(r + 560, {3});
    // A nonzero +28 answers 0 although a frame is decoded, and before the pump, as the empty log
    // shows.
    WriteWords(r + 28, {1});
    EXPECT_EQ(CallStdcall(kTiming, {r}), 0u);
    EXPECT_TRUE(log.empty());
    WriteWords(r + 28, {0});
    // Clock start, pump, idle interval closed, stall noted; sound silent: wait.
    WriteWords(r + 572, {now - 70});
    WriteWords(r + 588, {now - 333});
    WriteWords(r + 592, {100, 7, 50, 8});
    WriteWords(r + 12, {4});
    WriteWords(r + 628, {5});
    EXPECT_EQ(CallStdcall(kTiming, {r}), 1u);
    // The clock starts at now with the frame before the last decoded one: 3 - 1 = 2.
    EXPECT_EQ(ReadWords(r + 576, 2), (std::vector<uint32_t>{now, 2}));
    EXPECT_EQ(W(572), 0u);
    EXPECT_EQ(W(628), 75u);
    EXPECT_EQ(ReadWords(r + 588, 5), (std::vector<uint32_t>{0, 333, 4, 100, 7}));
    EXPECT_EQ(log[0], "pump " + std::to_string(r));
    // A shorter stall is second; a paused record waits.
    WriteWords(r + 588, {now - 200});
    WriteWords(r + 252, {1});
    WriteWords(r + 608, {1});
    WriteWords(r + 12, {6});
    EXPECT_EQ(CallStdcall(kTiming, {r}), 1u);
    EXPECT_EQ(ReadWords(r + 592, 4), (std::vector<uint32_t>{333, 4, 200, 6}));
    // Playing with no frame rate: go on at once, without a background read.
    WriteWords(r + 252, {0});
    // A rate numerator of 0 would be a divisor in the due time, so this must be answered before
    // any timing arithmetic.
    WriteWords(r + 20, {0, 7});
    now = 0x7FFF0000;
    log.clear();
    EXPECT_EQ(CallStdcall(kTiming, {r}), 0u);
    EXPECT_EQ(log, std::vector<std::string>{"pump " + std::to_string(r)});
}

TEST_F(PlaybackTest, StallsKeepTheTwoLongest) {
    MakeRecord(10, {true});
    struct Row {
        uint32_t start, now;
        std::vector<uint32_t> after;  // +588 .. +604
    } rows[] = {
        {900, 1001, {0, 101, 4, 100, 7}},  // longer than the longest
        {900, 1000, {0, 100, 7, 100, 4}},  // as long as the longest: second
        {900, 950, {0, 100, 7, 50, 8}},    // as long as the second: kept out
        {0, 5000, {0, 100, 7, 50, 8}},     // no stall measured
    };
    for (const Row& row : rows) {
        // The same starting values are restored for each row, because the routine both closes the
        // stall and reorders the two places. It takes the record in eax and the time in ecx.
        WriteWords(r + 588, {row.start, 100, 7, 50, 8});
        WriteWords(r + 12, {4});
        PrepareCall({});
        ctx.eax = r;
        ctx.ecx = row.now;
        LookupGuestFunction(0x209c90)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << row.now;
        EXPECT_EQ(ReadWords(r + 588, 5), row.after) << row.now;
    }
}

TEST_F(PlaybackTest, PauseAndResume) {
    MakeRecord(10, {true}, 2);
    WriteWords(r + 576, {0x4444});
    WriteWords(r + 748, {0x55});
    WriteWords(r + 700, {1});
    // The pause value is answered back and passed on unchanged to the tracks. Pausing leaves the
    // clock start as it is; the resume below is what clears it.
    EXPECT_EQ(CallStdcall(kPause, {r, 3}), 3u);
    EXPECT_EQ(W(576), 0x4444u);
    EXPECT_EQ(W(700), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"pause 0 " + std::to_string(Track(0)) + " 3",
                                             "pause 1 " + std::to_string(Track(1)) + " 3"}));
    WriteWords(r + 560, {1});
    log.clear();
    EXPECT_EQ(CallStdcall(kPause, {r, 0}), 0u);
    // With the start at 0 the next timing call starts the clock afresh, so the time spent paused
    // is not taken for lateness.
    EXPECT_EQ(ReadWords(r + 576, 1)[0], 0u);
    EXPECT_EQ(W(748), 0u);
    EXPECT_EQ(log.back(), "pump " + std::to_string(r));
    EXPECT_EQ(CallStdcall(kPause, {0, 1}), 0u);
}
TEST_F(PlaybackTest, ResumingWhatIsNotPausedKeepsTheClock) {
    MakeRecord(10, {true});
    WriteWords(r + 576, {0x4444});
    // No pause came before this call, so the clock start and late sum hold live values, and
    // clearing them would shift the timing of a running video.
    WriteWords(r + 748, {0x55});
    EXPECT_EQ(CallStdcall(kPause, {r, 0}), 0u);
    EXPECT_EQ(W(576), 0x4444u);
    EXPECT_EQ(W(748), 0x55u);
}

TEST_F(PlaybackTest, FetchingFrames) {
    MakeRecord(6, {true});
    const uint32_t index = W(268);
    // Takes off the key flag in bit 0, which is not part of the offset.
    auto offset = [&](uint32_t i) { return ReadGuestU32(index + 4 * i) & ~1u; };
    WriteWords(r + 12, {4});
    PrepareCall({});
    // Frames are counted from 1 in eax but from 0 in the index and in the reader's calls, so frame
    // 5 is read as entry 4. The previous current frame, 4, moves to +16.
    ctx.eax = 5;
    ctx.esi = r;
    LookupGuestFunction(kSeekRead)(&ctx);
    EXPECT_EQ(ctx.esi, r);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(frame_reads.back(), (std::vector<uint32_t>{4, offset(4), 0x00C00000, offset(5) - offset(4)}));
    EXPECT_EQ(W(12), 5u);
    EXPECT_EQ(W(16), 4u);
    // The last frame wraps to the first; with sound playing the outputs restart.
    MakeRecord(6, {true}, 1);
    WriteWords(r + 608, {1});
    WriteWords(r + 576, {77});
    WriteWords(r + 748, {0x66});
    // The current frame is the last of six, so the next one is frame 1. The outputs go off and on
    // before the read because playback starts over.
    WriteWords(r + 12, {6});
    log.clear();
    CallStdcall(kNext, {r});
    EXPECT_EQ(W(12), 1u);
    EXPECT_EQ(W(576), 0u);
    EXPECT_EQ(W(748), 0u);  // the lateness starts again with the clock
    const std::string rs = std::to_string(r);
    EXPECT_EQ(log, (std::vector<std::string>{"pump " + rs, "pump " + rs, "on_off " + rs + " 0", "on_off " + rs + " 1",
                                             "read_frame 0", "pump " + rs}));
    EXPECT_EQ(W(272 + 40), 0u);
    // Preloaded data is addressed in place.
    WriteWords(r + 264, {0x00900000});
    PrepareCall({});
    ctx.eax = 0;
    ctx.esi = r;
    LookupGuestFunction(kSeekRead)(&ctx);
    EXPECT_EQ(W(260), 0x00900000u);
    ctx.eax = 3;
    PrepareCall({});
    ctx.eax = 3;
    ctx.esi = r;
    LookupGuestFunction(kSeekRead)(&ctx);
    // The preloaded block begins with the first frame, so its offset is subtracted: frame 3 lies
    // 0x100 + 0x108 = 0x208 bytes in.
    EXPECT_EQ(W(260), 0x00900000u + offset(2) - offset(0));
}

TEST_F(PlaybackTest, UnderrunRefillsOneBlock) {
    MakeRecord(20, {true}, 2);
    WriteWords(r + 12, {5});
    // Fill is reckoned as (held + 1) * 100 / (capacity + 1), here 101 * 100 / 1000 = 10. The flag
    // at +88 on the second track alone must be enough to start the recovery.
    WriteWords(r + 272 + 68, {999, 100});  // 10 % full
    WriteWords(Track(1) + 88, {1});
    step_answer = 0;  // the reader's step answers 0 after its read
    log.clear();
    CallStdcall(kNext, {r});
    EXPECT_EQ(W(692), 1u);
    EXPECT_EQ(W(Track(1) - r + 88), 0u);
    const std::string rs = std::to_string(r);
    // Both nodes are locked before the outputs go off and released after they are on again, so
    // neither service touches the record during the refill. The rings are silenced after the step,
    // while the outputs are still off.
    const std::vector<std::string> expected = {
        "lock_pair 1293 " + std::to_string(r + 768) + " 32429 " + std::to_string(r + 492),
        "on_off " + rs + " 0",
        "step",
        "silence " + std::to_string(Track(0)),
        "silence " + std::to_string(Track(1)),
        "on_off " + rs + " 1",
        "unlock 1293 " + std::to_string(r + 768),
        "unlock 32429 " + std::to_string(r + 492),
        "pump " + rs,
        "pump " + rs,
        "read_frame 5",
        "pump " + rs};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(W(12), 6u);
    // A reader that keeps answering goes on until the buffer is 90 % full.
    WriteWords(Track(0) + 88, {1});
    WriteWords(r + 272 + 68, {99, 86});  // (86 x 100 + 100) / 100 = 87 %
    step_answer = 1;
    log.clear();
    CallStdcall(kNext, {r});
    // The reader would go on answering 1, so what ends the loop is the fill: one step takes 86 to
    // 96, which counts as 97 and passes the 90 limit.
    EXPECT_EQ(std::count(log.begin(), log.end(), "step"), 1);  // 87 %, then 97 %
    WriteWords(Track(0) + 88, {1});
    WriteWords(r + 272 + 68, {99, 88});  // 89 %: still refilled
    log.clear();
    CallStdcall(kNext, {r});
    EXPECT_EQ(std::count(log.begin(), log.end(), "step"), 1);
    // Underruns on frame 1 or past the last frame with sound are cleared but not counted.
    for (uint32_t frame : {1u, 19u}) {
        WriteWords(r + 12, {frame});
        WriteWords(Track(0) + 88, {1});
        CallStdcall(kNext, {r});
        EXPECT_EQ(W(692), 3u);
        EXPECT_EQ(ReadGuestU32(Track(0) + 88), 0u);
    }
    // The track's last sound frame is compared signed: a negative one never counts.
    WriteWords(r + 12, {5});
    // 0xFFFFFFF0 is -16 when signed, so frame 5 lies beyond it; an unsigned comparison would count
    // this underrun.
    WriteWords(Track(1) + 72, {0xFFFFFFF0u});
    WriteWords(Track(1) + 88, {1});
    CallStdcall(kNext, {r});
    EXPECT_EQ(W(692), 3u);
    EXPECT_EQ(ReadGuestU32(Track(1) + 88), 0u);
}

TEST_F(PlaybackTest, KeyFrameSearch) {
    // Key frames (1-based): 1, 4, 9.
    std::vector<bool> keys(12, false);
    keys[0] = keys[3] = keys[8] = true;
    MakeRecord(12, keys);
    // Modes: 0 searches backwards, 1 forwards, 2 for the nearest, and 3 finds nothing. Adding 0x80
    // leaves out the given frame itself: from key frame 4, mode 0 gives 4 and 0x80 gives 1. In
    // mode 2, frame 7 is three from 4 and two from 9, so 9 wins.
    struct Row {
        uint32_t frame, mode, result;
    } rows[] = {
        {4, 0, 4},    {4, 0x80, 1},  {7, 0, 4},   {3, 0, 1},    {2, 0, 1},    {1, 0x80, 0}, {12, 1, 0},
        {5, 1, 9},    {9, 0x81, 0},  {5, 2, 4},   {7, 2, 9},    {6, 2, 4},    {12, 0x82, 9}, {7, 3, 0},
        {10, 0x80, 9}, {10, 2, 9},    {2, 0x82, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CallStdcall(kFindKey, {r, row.frame, row.mode}), row.result) << row.frame << " " << row.mode;
    // Frame 1 that is no key frame: backwards gives 0, nearest finds the first key after it.
    keys[0] = false;
    MakeRecord(12, keys);
    EXPECT_EQ(CallStdcall(kFindKey, {r, 1, 0}), 0u);
    EXPECT_EQ(CallStdcall(kFindKey, {r, 1, 2}), 4u);
    EXPECT_EQ(CallStdcall(kFindKey, {0, 1, 0}), 0u);
    // Nearest: at one distance the frame before is examined first; no key at all gives 0.
    keys.assign(12, false);
    keys[3] = keys[7] = true;
    MakeRecord(12, keys);
    // Keys 4 and 8 are both two frames from 6, so the answer shows which side is looked at first.
    // From 11 the forward side runs out after frame 12 while the backward side goes on to 8.
    EXPECT_EQ(CallStdcall(kFindKey, {r, 6, 2}), 4u);
    EXPECT_EQ(CallStdcall(kFindKey, {r, 11, 2}), 8u);
    MakeRecord(12, std::vector<bool>(12, false));
    EXPECT_EQ(CallStdcall(kFindKey, {r, 6, 2}), 0u);
    // The index entry after the last frame is never examined.
    keys.assign(13, false);
    keys[12] = true;
    MakeRecord(12, keys);
    EXPECT_EQ(CallStdcall(kFindKey, {r, 6, 1}), 0u);
    EXPECT_EQ(CallStdcall(kFindKey, {r, 11, 2}), 0u);  // still searching backwards when forwards ends
    // Backwards the search reaches frame 2 (entry 1), never frame 1's entry.
    keys.assign(12, false);
    keys[1] = true;
    MakeRecord(12, keys);
    EXPECT_EQ(CallStdcall(kFindKey, {r, 6, 0}), 2u);
}

TEST_F(PlaybackTest, Jumps) {
    std::vector<bool> keys(12, false);
    keys[0] = keys[3] = keys[8] = true;
    MakeRecord(12, keys);
    // Fetch only, frame 0 counts as 1.
    WriteWords(r + 12, {7});
    // The third argument 1 asks for the fetch alone: the frame is read and no key frame is looked
    // for.
    CallStdcall(kGoto, {r, 0, 1});
    EXPECT_EQ(W(12), 1u);
    EXPECT_EQ(frame_reads.back()[0], 0u);
    // Backwards to 6: the key frame 4, then decoded up to 6 under a pause.
    WriteWords(r + 12, {10});
    log.clear();
    CallStdcall(kGoto, {r, 6, 0});
    EXPECT_EQ(W(12), 6u);
    // The target frame is fetched but not decoded: each round decodes the current frame and then
    // fetches the next, and ends once the target is current. Decoding has to begin at key frame 4.
    EXPECT_EQ(log, (std::vector<std::string>{"read_frame 3", "decode 4", "read_frame 4", "decode 5", "read_frame 5"}));
    EXPECT_EQ(W(252), 0u);
    // Forwards within a run of frames: decoding goes on from the current frame.
    log.clear();
    // The last key frame before 8 is 4, which lies behind the current frame 6, so going back to it
    // would only repeat work.
    CallStdcall(kGoto, {r, 8, 0});
    EXPECT_EQ(log, (std::vector<std::string>{"decode 6", "read_frame 6", "decode 7", "read_frame 7"}));
    // Forwards past a key frame: the key frame first; a frame beyond the end is the last.
    log.clear();
    // 30 is cut to 12. Key frame 9 lies between the current frame 8 and the target, so frame 8
    // need not be decoded at all.
    CallStdcall(kGoto, {r, 30, 0});
    EXPECT_EQ(W(12), 12u);
    EXPECT_EQ(log, (std::vector<std::string>{"read_frame 8", "decode 9", "read_frame 9", "decode 10",
                                             "read_frame 10", "decode 11", "read_frame 11"}));
    // From the key frame itself: decoding goes on from it, nothing is fetched again.
    CallStdcall(kGoto, {r, 9, 0});
    log.clear();
    CallStdcall(kGoto, {r, 11, 0});
    EXPECT_EQ(log, (std::vector<std::string>{"decode 9", "read_frame 9", "decode 10", "read_frame 10"}));
    // To a key frame: fetched only.
    log.clear();
    CallStdcall(kGoto, {r, 4, 0});
    EXPECT_EQ(log, std::vector<std::string>{"read_frame 3"});
    EXPECT_EQ(W(272 + 40), 0u);
    CallStdcall(kGoto, {0, 4, 0});
}

TEST_F(PlaybackTest, JumpToAFirstFrameThatIsNoKeyFrameDecodesRoundTheVideo) {
    MakeRecord(4, {false, false, true, false});
    WriteWords(r + 12, {3});
    WriteWords(r + 684, {0x684});
    // The search gives 0: frame 1 is fetched and decoding runs on until playback wraps to it.
    CallStdcall(kGoto, {r, 1, 0});
    EXPECT_EQ(W(12), 1u);
    // Frame 1 is current right after the first fetch, yet decoding does not stop there, because no
    // key frame was found to start from. It runs through frames 2 to 4 and ends when frame 1 is
    // fetched again.
    EXPECT_EQ(log, (std::vector<std::string>{"read_frame 0", "decode 1", "read_frame 1", "decode 2", "read_frame 2",
                                             "decode 3", "read_frame 3", "decode 4", "read_frame 0"}));
    EXPECT_EQ(W(252), 0u);
    // The current frame again: nothing is fetched or decoded.
    log.clear();
    CallStdcall(kGoto, {r, 1, 0});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(W(272 + 40), 0u);
}

TEST_F(PlaybackTest, ClosingReleasesEverything) {
    struct Row {
        uint32_t flags, preloaded, tracks, removed, read_ahead_left, sound_left;
    } rows[] = {
        {0, 0, 2, 3, 0, 0}, {0, 0, 0, 1, 0, 0x50D}, {0x8000000, 0, 1, 2, 0x7EAD, 0},
        {0x4000000, 0x00A00000, 1, 0, 0x7EAD, 0x50D}, {0, 0x00A00000, 0, 0, 0x7EAD, 0x50D},
    };
    for (const Row& row : rows) {
        WriteWords(kReadAheadService, {0x7EAD, 0x50D});
        MakeRecord(6, {true}, row.tracks);
        WriteWords(r + 32, {row.flags});
        WriteWords(r + 264, {row.preloaded});
        WriteWords(r + 188, {0x00B00000});
        WriteWords(r + 524, {0x00B80000});
        // Bit 0 of the answer makes the close clear the read-ahead handle, bit 1 the sound handle;
        // 3 clears both and 0 leaves both for other records.
        remove_answer = row.removed;
        log.clear();
        // The track addresses are read now because closing zeroes the record, and Track() goes
        // through the array pointer at +696.
        const uint32_t tracks[2] = {Track(0), Track(1)};
        CallStdcall(kClose, {r});
        const std::string rs = std::to_string(r);
        // The read-ahead handle is passed only for a record that streams and has flag 0x8000000
        // clear, and the sound handle only when there are tracks. Otherwise 0 stands in the
        // handle's place, though the node address is still passed.
        const uint32_t a = (row.flags & 0x8000000) == 0 && row.preloaded == 0 ? 0x7EAD : 0;
        const uint32_t b = row.tracks ? 0x50D : 0;
        std::vector<std::string> expected;
        // Tracks are paused first, then the nodes are removed from the services, and only then are
        // rings and decoders freed, so no service still works on memory that is going away.
        for (uint32_t i = 0; i < row.tracks; ++i)
            expected.push_back("pause " + std::to_string(i) + " " + std::to_string(tracks[i]) + " 1");
        expected.push_back("remove " + std::to_string(a) + " " + std::to_string(r + 492) + " " + std::to_string(b) +
                           " " + std::to_string(r + 768) + " 1");
        for (uint32_t i = 0; i < row.tracks; ++i) {
            expected.push_back("close " + std::to_string(i) + " " + std::to_string(tracks[i]));
            expected.push_back("decoder_free " + std::to_string(0x00E00000 + 0x1000 * i));
            expected.push_back("free " + std::to_string(0x00D00000 + 0x1000 * i));
        }
        // A streaming record closes its reader and frees the buffer at +524. Preloaded data is
        // freed instead, unless flag 0x4000000 says that it was the caller's image.
        if (row.preloaded == 0) {
            expected.push_back("io_close " + std::to_string(r + 272));
            expected.push_back("free " + std::to_string(0x00B80000));
        } else if ((row.flags & 0x4000000) == 0) {
            expected.push_back("free " + std::to_string(row.preloaded));
        }
        expected.push_back("free " + std::to_string(0x00B00000));
        expected.push_back("free " + rs);
        EXPECT_EQ(log, expected) << row.flags << " " << row.tracks;
        EXPECT_EQ(ReadWords(kReadAheadService, 2), (std::vector<uint32_t>{row.read_ahead_left, row.sound_left}));
        // The free is a fake, so the record can still be read here; its 800 bytes must be zero
        // once the close returns.
        EXPECT_EQ(ReadWords(r, 200), std::vector<uint32_t>(200, 0));
    }
    // A track without a ring frees none.
    MakeRecord(6, {true}, 1);
    WriteWords(Track(0) + 44, {0});
    WriteWords(r + 524, {0x00B80000});
    log.clear();
    CallStdcall(kClose, {r});
    EXPECT_EQ(std::count(log.begin(), log.end(), "free 0"), 0);
    log.clear();
    CallStdcall(kClose, {0});
    EXPECT_TRUE(log.empty());
}

struct StatisticsTest : PlaybackTest {
    // Rolling arrays of 30 entries with distinct values per array and entry.
    void FillRolling(uint32_t fps) {
        WriteWords(r + 644, {fps});
        for (uint32_t a = 0; a < 7; ++a) {
            const uint32_t array = AllocData(4 * fps);
            WriteWords(r + 652 + 4 * a, {array});
            for (uint32_t i = 0; i < fps; ++i) WriteWords(array + 4 * i, {(a + 1) * 100000 - i * (a + 3) * 7});
        }
    }
};

TEST_F(StatisticsTest, RecentFrameWindows) {
    MakeRecord(60, {true});
    WriteWords(r + 636, {30000, 1001});
    FillRolling(30);
    WriteWords(r + 20, {0x2020, 0x2424});
    WriteWords(r + 272 + 68, {0x6868, 0x7272});
    const uint32_t out = AllocData(56);
    // The window is what was asked for, limited to 29 (one less than the 30 entries) and to the
    // frames before the current one, but at least 1. Asking for 0 gives the longest window; frame
    // 5 asked for 20 gives 4.
    struct Row {
        uint32_t current, asked, n;
    } rows[] = {{30, 0, 29}, {45, 0, 29}, {30, 30, 29}, {5, 20, 4}, {1, 20, 1}, {31, 12, 12}};
    for (const Row& row : rows) {
        WriteWords(r + 12, {row.current, 0x1616});
        CallStdcall(kRealtime, {r, out, row.asked});
        std::vector<uint32_t> v = ReadWords(out, 14);
        EXPECT_EQ(v[12 / 4], row.n) << row.current << " " << row.asked;
        EXPECT_EQ(v[0], 0x1616u);
        EXPECT_EQ(v[1], 0x2020u);  // the rate in use (+20, +24)
        EXPECT_EQ(v[2], 0x2424u);
        EXPECT_EQ(v[16 / 4], row.n * 3 * 7);
        EXPECT_EQ(v[20 / 4], row.n * 5 * 7);  // the picture decode times (+660)
        EXPECT_EQ(v[24 / 4], row.n * 4 * 7);  // the sound times (+656)
        EXPECT_EQ(v[40 / 4], row.n * 6 * 7);  // the idle times (+664)
        EXPECT_EQ(v[28 / 4], row.n * 7 * 7);  // the reader counters (+668, +672, +676)
        EXPECT_EQ(v[32 / 4], row.n * 8 * 7);
        EXPECT_EQ(v[36 / 4], row.n * 9 * 7);
        EXPECT_EQ(v[44 / 4], 0x6868u);  // what the read-ahead buffer can hold, and holds
        EXPECT_EQ(v[48 / 4], 0x7272u);
        const uint32_t index = W(268);
        const uint32_t bytes = ReadGuestU32(index + 4 * row.current) - ReadGuestU32(index + 4 * (row.current - row.n));
        // Bytes of the window times the frame rate, divided by its frames, with a 64-bit product.
        // At frame 5 with n = 4 that is 1104 bytes: 1104 * 30000 / 4004 = 8271 a second.
        EXPECT_EQ(v[52 / 4], uint32_t(uint64_t(bytes) * 30000 / (1001ull * row.n)));
    }
    // Two frames with one time stamp span 1 ms, never 0.
    WriteWords(ReadGuestU32(r + 652) + 4, {ReadGuestU32(ReadGuestU32(r + 652))});
    WriteWords(r + 12, {10});
    CallStdcall(kRealtime, {r, out, 1});
    EXPECT_EQ(ReadGuestU32(out + 16), 1u);
}

TEST_F(StatisticsTest, SummaryOfThePlayback) {
    MakeRecord(60, {true});
    // Most values repeat their own offset, such as 0xA632 at +632, so a summary word copied from
    // the wrong field names its source in the failure.
    const uint32_t fields[][2] = {{0, 0xA00},     {4, 0xA04},     {564, 0x100},   {636, 30000},   {640, 1001},
                                  {20, 0xA20},    {24, 0xA24},    {632, 0xA632},  {560, 0xA560},  {704, 0xA704},
                                  {692, 0xA692},  {628, 0xA628},  {620, 0xA620},  {624, 0xA624},  {592, 0xA592},
                                  {600, 0xA600},  {596, 0xA596},  {604, 0xA604},  {40, 0x123456}, {616, 0xA616},
                                  {244, 0xA244},  {248, 0xA248}};
    for (auto& f : fields) WriteWords(r + f[0], {f[1]});
    WriteWords(r + 8, {60});
    WriteWords(r + 272 + 36, {0x7FFFFFFF, 0, 19, 0x4848, 0x5252, 0x5656, 0x6060, 0x6464});
    const uint32_t out = AllocData(124);
    // The summary should have 0 here, so a nonzero value is put in first; otherwise a word that
    // was never written would pass.
    WriteWords(out + 40, {0xFFFF});
    now = 0x33333;
    CallStdcall(kSummary, {r, out});
    // Video bytes are the total at +40 less the first frame's offset without its key flag:
    // 0x123456 - 0x1000 = 0x122456, or 1188950. Over 60 frames that makes 19815 a frame.
    const uint32_t data = 0x123456 - (ReadGuestU32(W(268)) & ~1u);
    // The read rate divides by 19 + 1 ms, and its result is cut to 32 bits: 0x7FFFFFFF * 1000 / 20
    // leaves 0xFFFFFFCE. The last word is the field at +248 plus one.
    const std::vector<uint32_t> expected = {
        0xA00, 0xA04, now - 0x100, 30000, 1001, 0xA20, 0xA24, 0xA632, 60, 0xA560, 0, 0xA704, 0xA692, 0xA628,
        0x4848, 0xA620, 0xA624, 0x5252, 0x5656, uint32_t(uint64_t(0x7FFFFFFF) * 1000 / 20), 0xA592, 0xA600,
        0xA596, 0xA604, uint32_t(uint64_t(data) * 30000 / (60ull * 1001)), data / 60, 0xA616, 0x6060, 0x6464,
        0xA244, 0xA249};
    EXPECT_EQ(ReadWords(out, 31), expected);
    // A null record or a null summary address: nothing is written.
    CallStdcall(kSummary, {r, 0});
    CallStdcall(kSummary, {0, out});
    EXPECT_EQ(ReadWords(out, 31), expected);
    // The read time plus one is a 32-bit sum: a total of 0xFFFFFFFF ms divides by 0.
    WriteWords(r + 272 + 44, {0xFFFFFFFF});
    EXPECT_DEATH(CallStdcall(kSummary, {r, out}), "division by zero at 0020A0A4");
}

// Both records first close the open idle interval and note the open stall with one
// reading of the clock; the summary's +8 takes a second reading.
TEST_F(StatisticsTest, IdleAndStallBroughtUpToDateFirst) {
    MakeRecord(60, {true});
    FillRolling(30);
    WriteWords(r + 636, {30, 1});
    WriteWords(r + 564, {0x100});
    std::vector<uint32_t> readings;
    // The clock moves on by 1 with each reading, so a routine that read it twice where one reading
    // is expected would give different figures and a longer list.
    Fake(kTimeNow, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             readings.push_back(now);
             return now++;
         }));
    for (const uint32_t routine : {kSummary, kRealtime}) {
        // The first routine closes the idle interval and the stall, so both have to be opened
        // again for the second.
        WriteWords(r + 12, {17});
        WriteWords(r + 572, {0x4000});  // idle since
        WriteWords(r + 628, {0x2000});  // idle total
        WriteWords(r + 588, {0x4800, 0x300, 3, 0x100, 4});  // stall since, longest, second
        const uint32_t out = AllocData(124);
        now = 0x5000;
        readings.clear();
        if (routine == kSummary) CallStdcall(kSummary, {r, out});
        else CallStdcall(kRealtime, {r, out, 0});
        EXPECT_EQ(W(572), 0u);
        EXPECT_EQ(W(628), 0x2000u + 0x5000 - 0x4000);
        EXPECT_EQ(W(588), 0u);
        // The stall lasted 0x5000 - 0x4800 = 0x800 and takes first place with frame 17; the former
        // longest, 0x300 at frame 3, becomes second and 0x100 is dropped.
        EXPECT_EQ(ReadWords(r + 592, 4), (std::vector<uint32_t>{0x800, 17, 0x300, 3}));
        if (routine == kSummary) {
            EXPECT_EQ(readings, (std::vector<uint32_t>{0x5000, 0x5001}));
            EXPECT_EQ(ReadGuestU32(out + 8), 0x5001u - 0x100);
            EXPECT_EQ(ReadGuestU32(out + 52), 0x3000u);
            // The summary gives both lengths first and then both frames, whereas the record keeps
            // each length next to its frame.
            EXPECT_EQ(ReadWords(out + 80, 4), (std::vector<uint32_t>{0x800, 0x300, 17, 3}));
        } else {
            EXPECT_EQ(readings, (std::vector<uint32_t>{0x5000}));
        }
    }
}

}  // namespace
