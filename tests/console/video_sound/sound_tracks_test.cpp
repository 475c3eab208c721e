// Sound tracks: selection and set-up during the open, the sound-system choice, the audio
// decoder state against the rule evaluated here, the pump (16-bit and 8-bit outputs, the
// ring's wrap, the flush at the end), silence after an underrun and outputs on and off.
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

#include "console/video_playback/open_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace video_test;

// kSilence takes its track record in esi and answers in eax, so its test goes through
// LookupGuestFunction; the other five are called with stack arguments.
constexpr uint32_t kSetSoundSystem = 0x208aa0, kDecoderCreate = 0x2159a0, kDecoderFree = 0x215ab0,
                   kPump = 0x208b80, kSilence = 0x208af0, kOnOff = 0x20a2e0;

struct TrackTest : OpenFixture {
    // One output per track record: ready while it has room, a lock of `room` bytes into its
    // buffer, unlock and on/off recorded.
    struct Output {
        // `room` is the number of bytes the output will still accept: ready answers 1 while it is
        // above 0, lock offers all of it, and unlock lowers it by what was delivered. `on_answer`
        // is what the on/off method reports back, whatever was asked of it.
        uint32_t room = 0, buffer = 0, on_answer = 1;
        int readies = 0;
        std::vector<uint32_t> unlocked, on_off;
        std::vector<uint8_t> taken;
    };
    // The fakes find their Output by the record address they get as first argument. A record not
    // seen before gets a default entry, which has no room and so is not ready.
    std::map<uint32_t, Output> outputs;  // by track record
    std::vector<std::vector<uint32_t>> track_opens, closed_tracks;
    uint32_t track_open = 0, ready = 0, lock = 0, unlock = 0, on_off = 0, close = 0, pause = 0;
    // Setting open_answer to 0 makes the track open fail with the record untouched. A
    // trylock_answer of 0 plays a service node that is busy.
    uint32_t open_answer = 1, preload_cut = 0, trylock_answer = 1;
    std::vector<std::string> node_calls;
    std::vector<uint32_t> decoder_creates;

    void SetUp() override {
        OpenFixture::SetUp();
        ready = FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Output& o = outputs[a[0]];
            ++o.readies;
            return o.room > 0 ? 1u : 0u;
        }));
        lock = FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Output& o = outputs[a[0]];
            // The buffer is made at the first lock and then reused from its start, so a test's
            // room must stay within 0x10000 bytes.
            if (o.buffer == 0) o.buffer = AllocData(0x10000);
            WriteWords(a[1], {o.buffer});
            WriteWords(a[2], {o.room});
            return 1u;
        }));
        unlock = FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Output& o = outputs[a[0]];
            o.unlocked.push_back(a[1]);
            // The bytes are copied at the unlock, when the pump has finished writing, and just as
            // many as it reports. `taken` therefore holds the delivered stream in order over
            // several rounds.
            for (uint32_t i = 0; i < a[1]; ++i) o.taken.push_back(ReadGuest<uint8_t>(o.buffer + i));
            o.room -= std::min(o.room, a[1]);
            return 0u;
        }));
        on_off = FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Output& o = outputs[a[0]];
            o.on_off.push_back(a[1]);
            return o.on_answer;
        }));
        close = FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            closed_tracks.push_back(a);
            return 0u;
        }));
        pause = FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        track_open = FakeAt(Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
            track_opens.push_back(a);
            // A refused open must leave before the writes below, since a failed output fills in no
            // methods.
            if (!open_answer) return 0u;
            for (uint32_t i = 0; i < 372; i += 4) WriteGuestU32(a[0] + i, 0);
            // The method slots lie at the start of the record: ready at 0, lock at 4, unlock at 8,
            // pause at 20, on/off at 24 and close at 28. The two zero slots are methods this fake
            // output does not offer.
            WriteWords(a[0], {ready, lock, unlock, 0, 0, pause, on_off, close});
            // Offset 84 is the smallest transfer: the pump holds back an amount no greater than
            // this until the movie's end.
            WriteWords(a[0] + 84, {0x40});
            WriteWords(a[0] + 96, {preload_cut});
            WriteWords(a[0] + 104, {a[1], a[2], a[3]});
            return 1u;
        }));
        Fake(kSoundSystemDefault, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 return track_open;
             }));
        Fake(kNodeTryLock, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 node_calls.push_back("try " + std::to_string(a[0]) + " " + std::to_string(a[1]));
                 return trylock_answer;
             }));
        Fake(kNodeLock, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 node_calls.push_back("lock " + std::to_string(a[0]) + " " + std::to_string(a[1]));
                 return 0u;
             }));
        Fake(kNodeUnlock, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 node_calls.push_back("unlock " + std::to_string(a[0]) + " " + std::to_string(a[1]));
                 return 0u;
             }));
        // The fakes log this handle in decimal, so 0x5E5E appears as 24158 in the expected node
        // calls.
        WriteWords(kSoundService, {0x5E5E});
    }
    // A memory-image movie with the given tracks, opened with the wanted ids.
    uint32_t OpenWith(std::vector<MovieTrack> tracks, std::vector<uint32_t> wanted, uint32_t flags = 0) {
        Movie m = Plain(90);
        m.tracks = tracks;
        // The wanted ids go into globals that the next open reads. Flag 0x4000, added below, is
        // what makes the open use them, so they must be written before Open.
        WriteWords(kNextTrackCount, {uint32_t(wanted.size())});
        for (size_t i = 0; i < wanted.size(); ++i) WriteWords(kNextTrackIds + 4 * uint32_t(i), {wanted[i]});
        return Open(m, flags | 0x4000 | 0x4000000);
    }
    // Records are 372 bytes apart in one block whose address is at offset 696. The index is the
    // place among the selected tracks, not the track's place in the file.
    uint32_t TrackRecord(uint32_t r, uint32_t i) { return W(r, 696) + 372 * i; }
};

TEST_F(TrackTest, WantedTracksAreSelectedAndSetUp) {
    // The values beside the sizes join a sample rate in the low bits with format flags in the high
    // bits. The last track of the movie below has a bare 11025 without the top bit, and is not
    // selected although id 5 is wanted.
    const uint32_t stereo16 = 0x80000000 | 0x40000000 | 0x20000000 | 22050, mono8 = 0x80000000 | 44100;
    const uint32_t r = OpenWith({{70000, stereo16, 3}, {1000, mono8, 7}, {2000, mono8, 7}, {3000, 11025, 5}},
                                {7, 99, 3, 5});
    ASSERT_NE(r, 0u);
    EXPECT_EQ(W(r, 688), 2u);
    // The selection follows the order of the wanted ids. Id 7 gives file index 1, the first of two
    // tracks with that id; 99 matches nothing; 3 gives index 0; 5 is dropped for its format. The
    // list is therefore {1, 0}.
    EXPECT_EQ(ReadWords(W(r, 540), 2), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(W(r, 608), 1u);
    ASSERT_EQ(track_opens.size(), 2u);
    const uint32_t t0 = TrackRecord(r, 0), t1 = TrackRecord(r, 1);
    EXPECT_EQ(track_opens[0], (std::vector<uint32_t>{t0, 44100, 8, 1, W(r, 32), r}));
    EXPECT_EQ(track_opens[1], (std::vector<uint32_t>{t1, 22050, 16, 2, W(r, 32), r}));
    EXPECT_EQ(ReadGuestU32(kSoundSystem), kSoundSystemDefault);
    EXPECT_EQ(ReadGuestU32(kTrackOpenFn), track_open);
    EXPECT_EQ(ReadGuestU32(kRingsMade), 2u);
    // Track 0: 8-bit mono at 44,100 Hz with a ring of 1,000 bytes rounded to 1,024.
    EXPECT_EQ(ReadWords(t0 + 40, 2)[0], 1024u);
    // The four words are the ring's start, its end, the write position and the read position. Both
    // positions begin at the start because nothing is held yet.
    EXPECT_EQ(ReadWords(t0 + 44, 4),
              (std::vector<uint32_t>{W(t0, 44), W(t0, 44) + 1024, W(t0, 44), W(t0, 44)}));
    EXPECT_EQ(W(t0, 68), 1u);
    EXPECT_EQ(W(t0, 76), 1024u);  // 66,150 bytes capped by the ring
    // With 90 frames this is 90 - 22 = 68, the division rounding down. Once the current frame is
    // past this value the pump also delivers a remainder too small for a normal transfer.
    EXPECT_EQ(W(t0, 72), 90u - 22);  // F - 90 / 4
    EXPECT_EQ(W(t0, 100), 0x10000u);
    // Track 1: the preload of 22,050 Hz stereo 16-bit, 66,150 rounded down to 66,148.
    EXPECT_EQ(W(t1, 40), 70144u);
    // 70,000 bytes round up to 70,144, in the same way as 1,000 become 1,024 above.
    EXPECT_EQ(W(t1, 68), 0u);
    // 22,050 Hz in stereo with 16 bits is 88,200 bytes a second, and 66,150 is three quarters of
    // that. It is cut to a multiple of 4 so that no sample pair is split.
    EXPECT_EQ(W(t1, 76), 66148u);
    EXPECT_EQ(W(t1, 64), 0u);
    // The two tracks must not share a decoder state.
    EXPECT_NE(W(t1, 60), W(t0, 60));
    EXPECT_EQ(ReadGuestU32(W(t1, 60)), 2048u);  // 1,024 x 2 channels
    EXPECT_EQ(ReadGuestU32(W(t0, 60)), 2048u);  // 2,048 x 1
    // The open puts the globals back to one wanted track with id 0, so a list serves a single
    // open.
    EXPECT_EQ(ReadWords(kNextTrackCount, 2), (std::vector<uint32_t>{1, 0}));
    // The movie is registered with the sound service through a node at offset 768, the same
    // address that the pump and the on/off call lock.
    EXPECT_EQ(added.back(), (std::vector<uint32_t>{0x5E5E, r + 768, 0x208F80, 0x208FA0}));
}

TEST_F(TrackTest, WithoutTheNextOpenListTrackZeroIsWanted) {
    // A list left behind by a caller that did not open: without 0x4000 the open wants id 0 alone.
    WriteWords(kNextTrackCount, {3});
    WriteWords(kNextTrackIds, {3, 7, 5});
    Movie m = Plain(90);
    // Id 0 is placed second in the file, so an open that took the first track instead of matching
    // the id would show index 0 and 44,100 Hz.
    m.tracks = {{1000, 0x80000000 | 44100, 3}, {1000, 0x80000000 | 11025, 0}};
    const uint32_t r = Open(m, 0x4000000);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(W(r, 688), 1u);
    EXPECT_EQ(ReadGuestU32(W(r, 540)), 1u);
    ASSERT_EQ(track_opens.size(), 1u);
    EXPECT_EQ(track_opens[0][1], 11025u);
}

TEST_F(TrackTest, DroppedTracksAndTheRateInUse) {
    const uint32_t stereo16 = 0x80000000 | 0x40000000 | 0x20000000 | 22050;
    // A missing id: no sound at all.
    uint32_t r = OpenWith({{4000, stereo16, 3}}, {4});
    EXPECT_EQ(W(r, 688), 0u);
    EXPECT_EQ(W(r, 608), 0u);
    EXPECT_TRUE(track_opens.empty());
    // No sound system gives a track-open function: each track asks for the default again,
    // its ring start is cleared and it is dropped.
    uint32_t asked = 0;
    Fake(kSoundSystemDefault, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) { return ++asked, 0u; }));
    // The memory the next open will allocate is filled with a pattern, so the zero ring start
    // checked below can come only from the code clearing it.
    for (uint32_t at = heap_next; at < heap_next + 0x20000; at += 4) WriteGuestU32(at, 0xA5A5A5A5);  // no zeros
    r = OpenWith({{4000, stereo16, 3}, {100, stereo16, 4}}, {3, 4});
    EXPECT_EQ(W(r, 688), 0u);
    // One request for each of the two tracks: an answer of 0 is not remembered as a refusal.
    EXPECT_EQ(asked, 2u);
    EXPECT_EQ(W(TrackRecord(r, 0), 44), 0u);
    EXPECT_TRUE(track_opens.empty());
    EXPECT_EQ(ReadGuestU32(kRingsMade), 0u);
    Fake(kSoundSystemDefault, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) { return track_open; }));
    // A failed output and a failed ring.
    open_answer = 0;
    r = OpenWith({{4000, stereo16, 3}}, {3});
    EXPECT_EQ(W(r, 688), 0u);
    EXPECT_EQ(track_opens.size(), 1u);
    open_answer = 1;
    heap_misalign = 0;
    size_t made = 0;
    Fake(kMalloc, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // The first track's 4,000 bytes round up to a 4,096-byte ring, allocated with 64
             // bytes more. Refusing exactly this size fails that ring alone; the second track's
             // ring is smaller and goes through.
             if (a[0] == 4096 + 64) return 0u;  // the ring
             ++made;
             const uint32_t raw = heap_next;
             // The next block starts on a multiple of 32 and at least 32 bytes after this one
             // ends: an end at 100 gives (100 + 63) & ~31 = 160.
             heap_next = (raw + a[0] + 63) & ~31u;
             return raw;
         }));
    r = OpenWith({{4000, stereo16, 3}, {100, stereo16, 4}}, {3, 4});
    EXPECT_EQ(W(r, 688), 1u);
    // The surviving track, index 1 in the file, moves to the front of the list when the one before
    // it is dropped.
    EXPECT_EQ(ReadGuestU32(W(r, 540)), 1u);
    // The output is opened before its ring is allocated, so a failed ring has to close it again.
    // The single entry also shows that the output which failed to open earlier was not closed.
    EXPECT_EQ(closed_tracks, (std::vector<std::vector<uint32_t>>{{TrackRecord(r, 0)}}));
    // The next-open rate makes the sound play with the pictures: 22,050 x 24 / 30.
    track_opens.clear();
    WriteWords(kNextRateNum, {24});
    WriteWords(kNextRateDen, {1});
    r = OpenWith({{100, stereo16, 4}}, {4}, 0x1000);
    EXPECT_EQ(track_opens[0][1], 17640u);
    EXPECT_EQ(ReadGuestU32(W(TrackRecord(r, 0), 60)), 2048u);  // the decoder keeps the file's rate
}

TEST_F(TrackTest, SoundSystemChoice) {
    uint32_t answer = 0x7000;
    std::vector<uint32_t> asked;
    // The answer is read at call time, so the test can change what system `a` returns between
    // calls.
    const uint32_t a = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& p) {
        asked.push_back(p[0]);
        return answer;
    }));
    const uint32_t b = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& p) {
        // Adding 0xB000 marks requests to system `b`, so one list shows which system was asked,
        // with what argument and in what order.
        asked.push_back(0xB000 + p[0]);
        return 0x8000u;
    }));
    EXPECT_EQ(CallStdcall(kSetSoundSystem, {0, 5}), 0u);
    EXPECT_EQ(CallStdcall(kSetSoundSystem, {a, 5}), 1u);
    EXPECT_EQ(ReadWords(kSoundSystem, 2), (std::vector<uint32_t>{a, 0x7000}));
    answer = 0;  // no new track-open function: the old one stays
    EXPECT_EQ(CallStdcall(kSetSoundSystem, {a, 6}), 1u);
    EXPECT_EQ(ReadGuestU32(kTrackOpenFn), 0x7000u);
    WriteWords(kRingsMade, {3});
    // The refusal comes before the new system is asked: 7 never shows up in `asked`. Asking again
    // for the system in use is not tested with rings present.
    EXPECT_EQ(CallStdcall(kSetSoundSystem, {b, 7}), 0u);  // rings exist: another system is refused
    EXPECT_EQ(ReadGuestU32(kSoundSystem), a);
    WriteWords(kRingsMade, {0});
    EXPECT_EQ(CallStdcall(kSetSoundSystem, {b, 8}), 1u);
    EXPECT_EQ(ReadWords(kSoundSystem, 2), (std::vector<uint32_t>{b, 0x8000}));
    EXPECT_EQ(asked, (std::vector<uint32_t>{5, 6, 0xB008}));
    WriteWords(kSoundSystem, {0, 0});
    answer = 0;
    // With no earlier track-open function to fall back on, an answer of 0 makes the choice fail,
    // unlike the second call above.
    EXPECT_EQ(CallStdcall(kSetSoundSystem, {a, 9}), 0u);
}

TEST_F(TrackTest, DecoderStateFollowsTheRule) {
    WriteFloat(kScaleConstant, 2.3456789f);
    std::mt19937 rng(11);
    // The fixed rates sit on both sides of the limits where the block length changes, and include
    // 0; the random ones fill the range between.
    std::vector<uint32_t> rates = {44100, 44099, 22050, 22049, 48000, 8000, 0};
    for (int i = 0; i < 300; ++i) rates.push_back(rng() % 50000);
    int n = 0;
    for (uint32_t rate : rates) {
        // Four rates in a row go through all pairings of one or two channels with the flag off and
        // on.
        const uint32_t channels = 1 + n % 2, flag = (n / 2) % 2;
        ++n;
        mallocs.clear();
        const uint32_t s = CallStdcall(kDecoderCreate, {rate, channels, flag});
        ASSERT_NE(s, 0u);
        // State and sample buffers are one allocation. With the flag it is 9864 + 8192 + 64 =
        // 18,120 bytes, without it 34,504.
        EXPECT_EQ(mallocs, std::vector<uint32_t>{9864 + (flag ? 8192u : 24576u) + 64});
        const uint32_t length = rate >= 44100 ? 2048 : rate >= 22050 ? 1024 : 512, samples = length * channels;
        // The root and the division are done in double and rounded to float once. The comparison
        // below is exact, so rounding earlier could fail it.
        const float scale = float(double(2.3456789f) / std::sqrt(double(samples)));
        EXPECT_EQ(ReadWords(s, 1)[0], samples) << rate;
        EXPECT_EQ(ReadGuest<float>(s + 4), scale);
        EXPECT_EQ(ReadWords(s + 8, 4), (std::vector<uint32_t>{samples / 16, s + 9864 + 8192, s + 9864, 1}));
        // Half the sample rate is rounded up, with the channels counted in: stereo is treated as
        // one channel at twice the rate.
        const uint32_t h = (rate * channels + 1) / 2, m = samples / 2;
        const uint32_t bands[25] = {110,  220,  330,  450,  570,  690,  810,   940,   1080,  1240,  1400,  1600, 1850,
                                    2120, 2450, 2800, 3250, 3800, 4500, 5350, 6450, 7800, 9650, 12600, 15700};
        std::vector<uint32_t> edges;
        // At 22,050 Hz stereo, h is 22,050 and m is 1,024, so the 110 band gives 110 * 1024 /
        // 22050 = 5. For rate 0, h is 0 and no band lies below it, so the loop ends before it
        // could divide by zero.
        for (uint32_t i = 0; i < 25 && bands[i] < h; ++i) edges.push_back(std::max(1u, bands[i] * m / h));
        EXPECT_EQ(ReadGuestU32(s + 24), uint32_t(edges.size())) << rate;
        // The closing edge m is stored after the others but is not part of the count at offset 24,
        // hence the check of the count first.
        edges.push_back(m);
        EXPECT_EQ(ReadWords(s + 28, edges.size()), edges) << rate;
        EXPECT_EQ(ReadGuestU32(s + 132), 0u);
        EXPECT_EQ(ReadGuestU32(s + 9860), 0x3000u);
        EXPECT_EQ(ReadGuestU32(s + 9856), 0u);
        CallStdcall(kDecoderFree, {s});
    }
    EXPECT_TRUE(live.empty());
    // A band frequency equal to half the sample rate is no edge.
    for (auto [rate, channels, edge_count] : {std::tuple{220u, 1u, 0u}, {222u, 1u, 1u}, {1240u, 2u, 9u}, {1242u, 2u, 10u}}) {
        // 220 Hz mono has half rate 110, which the first band does not lie below, so there are 0
        // edges; 222 Hz gives 111 and 1 edge. With two channels, 1,240 Hz gives half rate 1,240
        // and 9 edges, as the tenth band is equal to it.
        const uint32_t s = CallStdcall(kDecoderCreate, {rate, channels, 0});
        EXPECT_EQ(ReadGuestU32(s + 24), edge_count) << rate;
    }
    heap_fails = true;
    EXPECT_EQ(CallStdcall(kDecoderCreate, {22050, 2, 1}), 0u);
}

// A record with tracks laid out by hand for the pump, silence and on/off.
struct PumpTest : TrackTest {
    uint32_t r = 0;
    // Builds the record without an open, so each test sets exactly the positions, amounts and
    // frame it needs. Call it first: TrackRecord and Ring read the pointers stored here.
    uint32_t MakeRecord(uint32_t tracks) {
        r = AllocData(800);
        WriteWords(r + 696, {AllocData(372 * tracks)});
        WriteWords(r + 688, {tracks});
        WriteWords(r + 12, {0});  // the current frame
        for (uint32_t i = 0; i < tracks; ++i) {
            const uint32_t t = TrackRecord(r, i);
            WriteWords(t, {ready, lock, unlock, 0, 0, pause, on_off, close});
            const uint32_t ring = AllocData(256);
            // Since 13 is odd, the 256 bytes of a ring are all different, and a byte taken from a
            // wrong position shows. Adding the track index sets the rings apart.
            for (uint32_t b = 0; b < 256; ++b) WriteGuest<uint8_t>(ring + b, uint8_t(b * 13 + i));
            WriteWords(t + 40, {256, ring, ring + 256, ring, ring, 0});
            WriteWords(t + 68, {0, 0});  // sixteen-bit samples, as the open gives the format below; last frame 0
            WriteWords(t + 84, {0x10});
            WriteWords(t + 104, {22050, 16, 2});
        }
        return r;
    }
    uint32_t Ring(uint32_t i) { return W(TrackRecord(r, i), 44); }
    uint8_t RingByte(uint32_t i, uint32_t at) { return ReadGuest<uint8_t>(Ring(i) + at % 256); }
};

TEST_F(PumpTest, SixteenBitOutputsTakeAcrossTheWrap) {
    MakeRecord(2);
    const uint32_t t0 = TrackRecord(r, 0), t1 = TrackRecord(r, 1);
    // From 200 there are 56 bytes to the ring's end, so a take of 70 goes on with 14 from its
    // start. The output still sees one transfer of 70, and 100 - 70 = 30 bytes stay held.
    WriteWords(t0 + 56, {Ring(0) + 200});
    WriteWords(t0 + 64, {100});
    outputs[t0].room = 70;
    outputs[t1].room = 0;
    CallStdcall(kPump, {r});
    EXPECT_EQ(outputs[t0].unlocked, (std::vector<uint32_t>{70}));
    for (uint32_t i = 0; i < 70; ++i) ASSERT_EQ(outputs[t0].taken[i], RingByte(0, 200 + i)) << i;
    EXPECT_EQ(W(t0, 56), Ring(0) + 14);
    EXPECT_EQ(W(t0, 64), 30u);
    // The pump uses the lock that does not wait, and gives it back once however many tracks there
    // are.
    EXPECT_EQ(node_calls, (std::vector<std::string>{"try 24158 " + std::to_string(r + 768),
                                                     "unlock 24158 " + std::to_string(r + 768)}));
}

TEST_F(PumpTest, EightBitOutputsTakeTheHighBytes) {
    MakeRecord(1);
    const uint32_t t0 = TrackRecord(r, 0);
    WriteWords(t0 + 56, {Ring(0) + 240});
    WriteWords(t0 + 64, {200});
    WriteWords(t0 + 68, {1});
    outputs[t0].room = 20;  // 20 output bytes take 40 ring bytes
    CallStdcall(kPump, {r});
    ASSERT_GE(outputs[t0].unlocked.size(), 1u);
    EXPECT_EQ(outputs[t0].unlocked[0], 20u);
    // Ring samples are little-endian 16-bit, so the high byte is the second one. Subtracting 128
    // turns the signed value into unsigned 8-bit sound, where silence is 0x80.
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(outputs[t0].taken[i], uint8_t(RingByte(0, 240 + 2 * i + 1) - 128)) << i;
    // The 40 ring bytes are 16 up to the end and 24 from the start.
    EXPECT_EQ(W(t0, 56), Ring(0) + 24);
    EXPECT_EQ(W(t0, 64), 160u);
    // A sample split by the ring's end: its high byte is the first of the ring.
    WriteWords(t0 + 56, {Ring(0) + 255});
    WriteWords(t0 + 64, {4});
    // With the smallest transfer of 0x10 the 4 bytes held here would be kept back, so it is set to
    // 0.
    WriteWords(t0 + 84, {0});
    outputs[t0] = Output{};
    outputs[t0].room = 2;
    CallStdcall(kPump, {r});
    EXPECT_EQ(outputs[t0].taken, (std::vector<uint8_t>{uint8_t(RingByte(0, 0) - 128), uint8_t(RingByte(0, 2) - 128)}));
    EXPECT_EQ(W(t0, 56), Ring(0) + 3);
}

TEST_F(PumpTest, LastBytesWaitForTheEnd) {
    MakeRecord(1);
    const uint32_t t0 = TrackRecord(r, 0);
    WriteWords(t0 + 64, {0x10});  // no more than the minimum transfer
    WriteWords(t0 + 72, {50});
    outputs[t0].room = 100;
    // The amount waits while the frame is below or equal to the last frame of 50. 0xFFFFFFFF also
    // counts as not past it, so the comparison is signed.
    for (uint32_t frame : {49u, 50u, 0xFFFFFFFFu}) {
        WriteWords(r + 12, {frame});
        CallStdcall(kPump, {r});
        EXPECT_TRUE(outputs[t0].unlocked.empty()) << frame;
    }
    WriteWords(r + 12, {51});
    CallStdcall(kPump, {r});
    EXPECT_EQ(outputs[t0].unlocked, (std::vector<uint32_t>{0x10}));
    EXPECT_EQ(W(t0, 64), 0u);
    // Nothing held: nothing taken even past the end.
    CallStdcall(kPump, {r});
    EXPECT_EQ(outputs[t0].unlocked.size(), 1u);
}

TEST_F(PumpTest, BusyNodeOrIdleOutputSkipsTheRound) {
    MakeRecord(2);
    const uint32_t t0 = TrackRecord(r, 0);
    WriteWords(t0 + 64, {100});
    outputs[t0].room = 50;
    trylock_answer = 0;
    CallStdcall(kPump, {r});
    EXPECT_TRUE(outputs[t0].unlocked.empty());
    // Just the attempt is logged: a lock that was not obtained must not be unlocked.
    EXPECT_EQ(node_calls.size(), 1u);
    trylock_answer = 1;
    WriteWords(TrackRecord(r, 1), {0});  // the last track has no ready slot
    node_calls.clear();
    CallStdcall(kPump, {r});
    // The pump looks at the last track's ready slot before it tries the lock, and with that slot
    // empty it leaves the other track alone too.
    EXPECT_TRUE(node_calls.empty());
    EXPECT_EQ(outputs[t0].readies, 0);
}

TEST_F(PumpTest, SilenceGoesBeforeTheReadPosition) {
    MakeRecord(1);
    const uint32_t t0 = TrackRecord(r, 0);
    WriteWords(t0 + 56, {Ring(0) + 10});
    WriteWords(t0 + 64, {30});
    WriteWords(t0 + 76, {100});
    WriteWords(t0 + 104, {11025, 8, 2});  // 22,050 bytes a second
    PrepareCall({});
    ctx.esi = t0;
    LookupGuestFunction(kSilence)(&ctx);
    // The hold is raised from 30 to the preload of 100, so 70 bytes are added. The answer is their
    // length in milliseconds, 70 * 1000 / 22050 = 3.
    EXPECT_EQ(ctx.eax, 70u * 1000 / 22050);
    // Silence is put in front of the sound still held, so the read position moves back: 10 bytes
    // to the ring's start, then 60 from its end, to offset 196.
    EXPECT_EQ(W(t0, 56), Ring(0) + 256 - 60);
    EXPECT_EQ(W(t0, 64), 100u);
    for (uint32_t i = 0; i < 256; ++i) {
        const bool silent = i >= 196 || i < 10;
        EXPECT_EQ(RingByte(0, i) == 0, silent || uint8_t(i * 13) == 0) << i;
    }
    LookupGuestFunction(kSilence)(&ctx);  // enough held now
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(W(t0, 56), Ring(0) + 196);
    // A gap that reaches back exactly to the ring's start does not wrap.
    WriteWords(t0 + 56, {Ring(0) + 40});
    WriteWords(t0 + 64, {60});
    // 40 bytes are missing and the read position is at 40, so it lands on offset 0, not on the
    // ring's end.
    LookupGuestFunction(kSilence)(&ctx);
    EXPECT_EQ(W(t0, 56), Ring(0));
    EXPECT_EQ(W(t0, 64), 100u);
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(RingByte(0, i), 0u) << i;
}

TEST_F(PumpTest, OutputsOnAndOff) {
    MakeRecord(2);
    const uint32_t t0 = TrackRecord(r, 0), t1 = TrackRecord(r, 1);
    WriteWords(r + 236, {40});
    WriteWords(r + 576, {0x1234});
    WriteWords(r + 748, {0x55});
    // Write position 30 and read position 8 agree with the 22 bytes held; the last word is the
    // preload of 64.
    for (uint32_t t : {t0, t1}) WriteWords(t + 52, {W(t, 44) + 30, W(t, 44) + 8, 0, 22, 0, 0, 64});
    // Off: the first output's report clears the flag and its ring; the second's ring stays.
    WriteWords(r + 608, {1});
    outputs[t0].on_answer = outputs[t1].on_answer = 0;
    EXPECT_EQ(CallStdcall(kOnOff, {r, 0}), 0u);
    EXPECT_EQ(W(r, 608), 0u);
    EXPECT_EQ(ReadWords(t0 + 52, 4), (std::vector<uint32_t>{Ring(0), Ring(0), 0, 0}));
    // The second output is still told to switch off, but the flag is already clear by then, so its
    // ring is not emptied.
    EXPECT_EQ(W(t1, 64), 22u);
    EXPECT_EQ(outputs[t1].on_off, std::vector<uint32_t>{0});
    EXPECT_EQ(node_calls.size(), 2u);
    // On: the first output that reports on gets the preload of silence; the clock restarts.
    node_calls.clear();
    outputs[t0].on_answer = outputs[t1].on_answer = 1;
    // Frame 7 is neither the first nor frame 40, the two cases below in which no preload is put
    // in.
    WriteWords(r + 12, {7});
    EXPECT_EQ(CallStdcall(kOnOff, {r, 1}), 1u);
    // The ring restarts with 64 bytes of silence at its start: the write position is after them
    // and the read position before them.
    EXPECT_EQ(ReadWords(t0 + 52, 4), (std::vector<uint32_t>{Ring(0) + 64, Ring(0), 0, 64}));
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(RingByte(0, i), 0u);
    EXPECT_EQ(W(t1, 64), 22u);
    EXPECT_EQ(ReadWords(r + 576, 1)[0], 0u);
    EXPECT_EQ(W(r, 748), 0u);
    EXPECT_EQ(W(r, 608), 1u);
    // Switching waits for the node, where the pump gives up if it is busy. Both tracks are handled
    // under one lock.
    EXPECT_EQ(node_calls, (std::vector<std::string>{"lock 24158 " + std::to_string(r + 768),
                                                     "unlock 24158 " + std::to_string(r + 768)}));
    // On the first frame and on frame N the ring is left as it is.
    for (uint32_t frame : {1u, 40u}) {
        WriteWords(r + 608, {0});
        WriteWords(t0 + 52, {Ring(0) + 30, Ring(0) + 8, 0, 22});
        WriteWords(r + 12, {frame});
        EXPECT_EQ(CallStdcall(kOnOff, {r, 1}), 1u);
        EXPECT_EQ(W(t0, 64), 22u) << frame;
        EXPECT_EQ(W(r, 608), 1u);
    }
    // A track without an on/off slot is passed over.
    WriteWords(t0 + 24, {0});
    WriteWords(t1 + 24, {0});
    node_calls.clear();
    EXPECT_EQ(CallStdcall(kOnOff, {r, 0}), 0u);
    // With no output to switch, the node is not locked at all.
    EXPECT_TRUE(node_calls.empty());
}

}  // namespace TW_TEST_FILE_ID
