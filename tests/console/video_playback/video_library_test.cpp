// The library's units together: streaming opens that share the background services on
// real threads, frames fetched, and closes that leave nothing behind: the last close
// destroys both services and clears their statics, and the next open makes new ones.
#include "kernel_fake.h"

namespace {
using namespace video_test;

// Drives open, timing, next, pause and close at their guest addresses, while the sound system, the
// track and the decoder are fakes. SetUp lays out the statics and the fakes, and OpenMovie builds
// a movie in memory and opens it. The single test follows two overlapping records, then a third
// opened after both are closed. It reads the service pointers from the statics and other state
// from fixed offsets in the records, such as 12 for the current frame.
constexpr uint32_t kOpen = 0x20a550, kClose = 0x20b5f0, kNext = 0x20b340, kTiming = 0x209cf0, kPause = 0x209f00,
                   kDecode = 0x2095f0, kDefaultSoundSystem = 0x2177C0;
constexpr uint32_t kReadAheadService = 0x49EE14, kSoundService = 0x49EE18, kNextTrackCount = 0x49EE28;

struct LibraryTest : KernelFixture {
    uint32_t name = 0, track_open = 0;
    std::vector<std::string> output;
    void SetUp() override {
        KernelFixture::SetUp();
        InstallReader();
        WriteText(0x263BD0, "no memory BD0");
        WriteText(0x263BE0, "no frames BE0");
        WriteText(0x263C14, "not a movie C14");
        WriteText(0x263C28, "reader refused C28");
        // Words 5 and 6 are the two service pointers; at 0 they make the first open create the
        // services. Word 10 is kNextTrackCount and starts at 1, the value expected again at the
        // end.
        WriteWords(0x49EE00, {0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0});
        WriteWords(0x49EE4C, {0});
        WriteFloat(0x23D298, 0.8125f);
        for (uint32_t i = 0; i < 25; ++i) WriteWords(0x4A2D00 + 4 * i, {150 + 600 * i});
        name = AllocData(32);
        WriteText(name, "d:\\movie.vid");
        auto logger = [this](const char* what, int args) {
            // A stdcall callee removes its own arguments, so args must match what the caller
            // pushes for that slot or esp ends up shifted.
            return FakeAt(Stdcall(args, [this, what](GuestContext*, const std::vector<uint32_t>&) {
                output.push_back(what);
                return 0u;
            }));
        };
        const uint32_t slots[10] = {logger("ready", 1), logger("lock", 3),  logger("unlock", 2), 0, 0,
                                    logger("pause", 2), logger("on_off", 2), logger("close", 1), 0, 0};
        // Clearing comes first because it would wipe the slots and arguments stored after it. The
        // slots are captured by value since this fake runs after SetUp has returned.
        track_open = FakeAt(Stdcall(6, [slots](GuestContext*, const std::vector<uint32_t>& a) {
            for (uint32_t i = 0; i < 372; i += 4) WriteGuestU32(a[0] + i, 0);
            for (uint32_t i = 0; i < 10; ++i) WriteGuestU32(a[0] + 4 * i, slots[i]);
            WriteGuestU32(a[0] + 104, a[1]);
            WriteGuestU32(a[0] + 108, a[2]);
            WriteGuestU32(a[0] + 112, a[3]);
            return 1u;
        }));
        Fake(kDefaultSoundSystem, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) { return track_open; }));
        // Decodes nothing: it adds one to the word at 560 and copies the current frame number from
        // 12 to 684.
        Fake(kDecode, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuestU32(a[0] + 560, ReadGuestU32(a[0] + 560) + 1);
                 WriteGuestU32(a[0] + 684, ReadGuestU32(a[0] + 12));
                 return 0u;
             }));
    }
    uint32_t OpenMovie(bool with_sound) {
        Movie m;
        // The sizes run from 900 to 900 + 13 * 119 = 2447, all different.
        for (uint32_t i = 0; i < 120; ++i) m.frame_sizes.push_back(900 + 13 * i);
        if (with_sound) m.tracks = {{9000, 0x80000000 | 0x40000000 | 0x20000000 | 22050, 0}};
        file = m.Bytes();
        return CallStdcall(kOpen, {name, 0});
    }
    // Ended threads count as well while their objects stay in the map, which is why the third open
    // gives 3 and not 1.
    size_t Threads() {
        size_t n = 0;
        for (auto& [h, o] : objects) n += o->kind == 't';
        return n;
    }
    bool AllThreadsEnded() {
        for (auto& [h, o] : objects)
            if (o->kind == 't' && o->started && !o->finished) return false;
        return true;
    }
};

TEST_F(LibraryTest, ServicesLiveFromTheFirstOpenToTheLastClose) {
    const uint32_t a = OpenMovie(true);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(ReadGuestU32(a + 688), 1u);
    const uint32_t reading = ReadGuestU32(kReadAheadService), sounding = ReadGuestU32(kSoundService);
    EXPECT_NE(reading, 0u);
    EXPECT_NE(sounding, 0u);
    const uint32_t b = OpenMovie(false);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(ReadGuestU32(kReadAheadService), reading);
    EXPECT_EQ(Threads(), 2u);
    EXPECT_EQ(ReadGuestU32(reading + 32), 2u);
    // The read-ahead thread serves both records.
    const int steps_at_open = steps;
    ASSERT_TRUE(RunUntil([&] { return ReadGuestU32(a + 760) > 1 && ReadGuestU32(b + 760) > 1; }));
    EXPECT_GT(steps, steps_at_open);
    // Playing: frames fetched one after another under the running services.
    EXPECT_EQ(CallStdcall(kTiming, {a}), 0u);
    // The record stands at frame 1 after the open, so the first fetch gives 2.
    for (uint32_t frame = 2; frame <= 5; ++frame) {
        CallStdcall(kDecode, {a});
        CallStdcall(kNext, {a});
        EXPECT_EQ(ReadGuestU32(a + 12), frame);
    }
    // Frames count from 1 in the record but from 0 here, so frame 5 was read as 4.
    EXPECT_EQ(frame_reads.back()[0], 4u);
    CallStdcall(kPause, {a, 1});
    CallStdcall(kPause, {a, 0});
    // The first close leaves the services to the other record; the last destroys both.
    CallStdcall(kClose, {b});
    EXPECT_EQ(ReadGuestU32(kReadAheadService), reading);
    EXPECT_EQ(ReadGuestU32(reading + 32), 1u);
    CallStdcall(kClose, {a});
    // The two service pointers are adjacent words, so one read covers both.
    EXPECT_EQ(ReadWords(kReadAheadService, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(AllThreadsEnded());
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(closes, 2);
    // Two movies were closed but only the first had a track, hence a single track close.
    EXPECT_EQ(std::count(output.begin(), output.end(), "close"), 1);
    // The next streaming open makes a new read-ahead service.
    const uint32_t c = OpenMovie(false);
    ASSERT_NE(c, 0u);
    EXPECT_NE(ReadGuestU32(kReadAheadService), 0u);
    // Two ended threads plus one new one: a movie without sound starts no sound thread.
    EXPECT_EQ(Threads(), 3u);
    CallStdcall(kClose, {c});
    EXPECT_EQ(ReadGuestU32(kReadAheadService), 0u);
    EXPECT_TRUE(AllThreadsEnded());
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(ReadGuestU32(kNextTrackCount), 1u);
}

}  // namespace
