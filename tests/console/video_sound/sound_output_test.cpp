// A video's sound track over a model of the sound library's buffer (cursors and status set
// by the test, locks that wrap as the host's do): sizes by their formulas on random
// formats, the device's user count and creation, streaming with its resynchronisation and
// restart, pause and activation, and the volume table and mix-bin routing.
#include <random>

#include "console/video_playback/stream_clock.h"

namespace {
using namespace video_test;

constexpr uint32_t kUseDsound = 0x2177C0, kAcquire = 0x2174A0, kOpen = 0x217560, kClose = 0x2174F0,
                   kReady = 0x216F30, kLock = 0x2170C0, kCommit = 0x2171D0, kSetVolume = 0x217260,
                   kSetPan = 0x217290, kPause = 0x217430, kActivate = 0x217390, kSetMixBins = 0x2172C0,
                   kSetMixVolumes = 0x217300;
constexpr uint32_t kDevice = 0x4A2F04, kOwns = 0x4A2F08, kKeep = 0x4A2F0C, kSupplied = 0x4A2F10, kCreate = 0x4A2F14,
                   kAcquired = 0x4A2F20, kUsers = 0x4A3028, kVolumeTable = 0x4A2F28;
constexpr uint32_t kCreateEntry = 0x1E53D2;
constexpr uint32_t kMethodTable[10] = {0x216F30, 0x2170C0, 0x2171D0, 0x217260, 0x217290,
                                       0x217430, 0x217390, 0x2174F0, 0x2172C0, 0x217300};

// Own-part fields (from track + 116).
enum : uint32_t {
    kBuffer = 0, kSamples = 4, kBytes = 8, kMinChunk = 12, kRate = 16, kBits = 20, kChannels = 24, kVolume = 28,
    kPan = 32, kPlaying = 36, kPaused = 40, kFill = 44, kWritable = 48, kPreload = 52, kLastWrite = 56, kLastPlay = 60,
    kUnderrun = 64, kLastCheck = 68, kStall = 72, kLockPtr1 = 80, kMixBinCount = 92, kMixVolumeCount = 96
};

int16_t TableVolume(uint32_t i) { return int16_t(-9000 + 67 * int32_t(i) + int32_t(i * i % 29)); }

struct SoundTest : ClockFixture {
    static constexpr uint32_t kDeviceObject = 0x0DE70001, kBufferObject = 0x0B0F0002, kCreatedDevice = 0x0DE70003;
    std::vector<std::string> calls;
    std::vector<std::vector<uint32_t>> creates, mix_calls;  // mix_calls: flattened pairs of each routing call
    uint32_t create_answer = 0, create_buffer_answer = 0, data = 0, data_bytes = 0;
    std::vector<uint32_t> volumes, frequencies, headrooms, descriptions;
    std::vector<uint8_t> format;  // the wave format the description points at
    std::vector<std::pair<uint32_t, uint32_t>> cursors;  // given in turn; the last one stays
    size_t cursor_next = 0;
    std::vector<uint32_t> statuses;  // given in turn, then 0
    std::vector<uint32_t> play_times;
    uint32_t track = 0, own = 0;

    void SetUp() override {
        ClockFixture::SetUp();
        for (uint32_t i = 0; i < 128; ++i) WriteGuestU16(kVolumeTable + 2 * i, uint16_t(TableVolume(i)));
        // Distinctive module globals: a device the caller supplied, users none yet.
        WriteWords(kDevice, {kDeviceObject, 0, 0, 0x10100010, 0x14140014});
        WriteWords(kAcquired, {0x20200020});
        WriteWords(kUsers, {0});
        auto log = [this](std::string name, int n) {
            return Stdcall(n, [this, name](GuestContext*, const std::vector<uint32_t>& a) {
                std::string line = name;
                for (size_t i = 1; i < a.size(); ++i) line += " " + std::to_string(a[i]);
                calls.push_back(line);
                return 0u;
            });
        };
        FakeMany({
            {kCreateEntry, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 creates.push_back(a);
                 if (int32_t(create_answer) >= 0) WriteGuestU32(a[1], kCreatedDevice);
                 return create_answer;
             })},
            {0x1E2DD1, log("Release", 1)},
            {0x1E5210, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("CreateBuffer " + std::to_string(a[0]));
                 descriptions = ReadWords(a[1], 6);
                 format.clear();
                 for (uint32_t i = 0; i < 18; ++i) format.push_back(ReadGuestU8(descriptions[3] + i));
                 WriteGuestU32(a[2], int32_t(create_buffer_answer) < 0 ? 0 : kBufferObject);
                 return create_buffer_answer;
             })},
            {0x1E4EDE, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 data = a[1], data_bytes = a[2];
                 calls.push_back("SetBufferData");
                 return 0u;
             })},
            {0x1E393F, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("Play " + std::to_string(a[1]) + " " + std::to_string(a[2]) + " " +
                                 std::to_string(a[3]));
                 play_times.push_back(Now());
                 return 0u;
             })},
            {0x1E3963, log("Stop", 1)},
            {0x1E397B, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[1]), 0u);  // preset
                 uint32_t s = 0;
                 if (!statuses.empty()) s = statuses.front(), statuses.erase(statuses.begin());
                 calls.push_back("GetStatus");
                 WriteGuestU32(a[1], s);
                 return 0u;
             })},
            {0x1E3997, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (cursors.empty()) return 0u;  // leaves the preset values
                 const auto c = cursors[std::min(cursor_next, cursors.size() - 1)];
                 ++cursor_next;
                 WriteGuestU32(a[1], c.first);
                 WriteGuestU32(a[2], c.second);
                 return 0u;
             })},
            {0x1E39B7, log("SetPosition", 2)},
            {0x1E39D3, Stdcall(8, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The host's lock: region 1 from offset mod size to the end at most, the rest wrapped.
                 const uint32_t offset = a[1] % data_bytes, bytes = std::min(a[2], data_bytes);
                 const uint32_t first = std::min(bytes, data_bytes - offset);
                 WriteGuestU32(a[3], data + offset);
                 WriteGuestU32(a[4], first);
                 WriteGuestU32(a[5], bytes > first ? data : 0);
                 WriteGuestU32(a[6], bytes - first);
                 calls.push_back("Lock " + std::to_string(a[1]) + " " + std::to_string(a[2]));
                 return 0u;
             })},
            {0x1E3FB7, log("Release", 1)},
            {0x1E4524, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 frequencies.push_back(a[1]);
                 return 0u;
             })},
            {0x1E38B3, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 volumes.push_back(a[1]);
                 return 0u;
             })},
            {0x1E38EB, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 headrooms.push_back(a[1]);
                 return 0u;
             })},
            {0x1E3907, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t n = ReadGuestU32(a[1]);
                 mix_calls.push_back(ReadWords(ReadGuestU32(a[1] + 4), 2 * n));
                 return 0u;
             })},
        });
        track = AllocData(372);
        own = track + 116;
    }
    uint32_t Own(uint32_t field) { return ReadGuestU32(own + field); }
    void SetOwn(uint32_t field, uint32_t v) { WriteGuestU32(own + field, v); }
    uint32_t Open(uint32_t rate, uint32_t bits, uint32_t channels, uint32_t decoder = 0) {
        if (decoder == 0) {
            decoder = AllocData(32);
            WriteWords(decoder + 20, {0, 0});  // a decoder that gives no lead time
        }
        for (uint32_t i = 0; i < 93; ++i) WriteGuestU32(track + 4 * i, 0xCC000000 + i);  // cleared by the open
        return CallStdcall(kOpen, {track, rate, bits, channels, 0xF1F7F1F7, decoder});
    }
    // An open 22,050 Hz mono 16-bit track in its playing phase, cursors last seen at (play, write).
    void Playing(uint32_t play, uint32_t write, uint32_t fill, uint32_t writable) {
        ASSERT_EQ(Open(22050, 16, 1), 1u);
        SetOwn(kPlaying, 1);
        SetOwn(kLastPlay, play);
        SetOwn(kLastWrite, write);
        SetOwn(kFill, fill);
        SetOwn(kWritable, writable);
        SetOwn(kLastCheck, Now());
        calls.clear();
    }
    bool Called(const std::string& line) { return std::find(calls.begin(), calls.end(), line) != calls.end(); }
};

// ---- device and track ----

TEST_F(SoundTest, SizesFollowTheFormulasOnRandomFormats) {
    struct Row {
        uint32_t rate, bits, channels;
    };
    std::vector<Row> rows = {{22050, 16, 1}, {44100, 16, 2}, {11025, 8, 1}, {48000, 8, 2}, {100, 8, 1}, {8000, 16, 0x105}};
    std::mt19937 rng(105);
    for (int i = 0; i < 40; ++i)
        rows.push_back({uint32_t(rng() % 95000 + 1000), uint32_t((rng() % 2 + 1) * 8), uint32_t(rng() % 6 + 1)});
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz " + std::to_string(r.bits) + " bits " + std::to_string(r.channels));
        ASSERT_EQ(Open(r.rate, r.bits, r.channels), 1u);
        const uint32_t b = (r.bits >> 3) * r.channels * r.rate;
        const uint32_t size = (b * 600 / 1000 + 1023) & 0xFFFC00, chunk = (b * 50 / 1000 + 255) & 0xFFFF00;
        EXPECT_EQ(Own(kBytes), size);
        EXPECT_EQ(Own(kMinChunk), chunk);
        EXPECT_EQ(Own(kUnderrun), size * 90 / 100);
        EXPECT_EQ(Own(kStall), 540u);
        EXPECT_EQ(ReadGuestU32(track + 84), r.bits == 8 ? 2 * chunk : chunk);
        EXPECT_EQ(Own(kPreload), std::min(chunk, size));
        EXPECT_EQ(Own(kWritable), std::min(chunk, size));
        EXPECT_EQ(ReadWords(track + 104, 3), (std::vector<uint32_t>{r.rate, r.bits, r.channels}));
        EXPECT_EQ(ReadWords(own + kRate, 3), (std::vector<uint32_t>{r.rate, r.bits, r.channels}));
        EXPECT_EQ(ReadWords(track + 84, 4), (std::vector<uint32_t>{ReadGuestU32(track + 84), 0, 1, 0}));
        EXPECT_EQ(ReadWords(track, 10), std::vector<uint32_t>(kMethodTable, kMethodTable + 10));
        EXPECT_EQ(ReadGuestU32(track + 100), 0u);
        EXPECT_EQ(Own(kVolume), 0x7FFFu);
        EXPECT_EQ(Own(kPan), 0x7FFFu);
        EXPECT_EQ(Own(kPlaying) | Own(kPaused) | Own(kFill), 0u);
        // The buffer: a description of 24 bytes with the wave format on the stack, data of the block.
        ASSERT_EQ(descriptions.size(), 6u);
        EXPECT_EQ(descriptions[0], 24u);
        EXPECT_EQ(descriptions[1], 0xA0u);
        EXPECT_EQ(descriptions[2] | descriptions[4] | descriptions[5], 0u);
        auto u16 = [this](int at) { return uint32_t(format[at] | format[at + 1] << 8); };
        auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
        EXPECT_EQ(u16(0), 1u);
        EXPECT_EQ(u16(2), r.channels & 0xFF);
        EXPECT_EQ(u32(4), r.rate);
        EXPECT_EQ(u32(8), b);
        EXPECT_EQ(u16(12), uint16_t(r.channels * (r.bits >> 3)));
        EXPECT_EQ(u16(14), r.bits);
        EXPECT_EQ(u16(16), 0u);
        EXPECT_EQ(Own(kBuffer), kBufferObject);
        EXPECT_EQ(data, Own(kSamples));
        EXPECT_EQ(data_bytes, size);
        EXPECT_EQ(live.size(), 1u);  // the block from the video library's allocation
        // The whole buffer silent: 0 for 16 bits, 0x80 for 8.
        bool silent = true;
        for (uint32_t i = 0; i < size; ++i) silent &= ReadGuestU8(data + i) == (r.bits == 16 ? 0 : 0x80);
        EXPECT_TRUE(silent);
        // Settings applied once: rate, entry 127, no headroom, bins 0-5.
        EXPECT_EQ(frequencies, (std::vector<uint32_t>{r.rate}));
        EXPECT_EQ(volumes, (std::vector<uint32_t>{uint32_t(int32_t(TableVolume(127)))}));
        EXPECT_EQ(headrooms, (std::vector<uint32_t>{0}));
        ASSERT_EQ(mix_calls.size(), 1u);
        EXPECT_EQ(mix_calls[0], (std::vector<uint32_t>{0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}));
        CallStdcall(kClose, {track});
        frequencies.clear(), volumes.clear(), headrooms.clear(), mix_calls.clear();
    }
}

TEST_F(SoundTest, MonoTrackAt22050HzHasTheDocumentedSizes) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    EXPECT_EQ(Own(kBytes), 26624u);
    EXPECT_EQ(Own(kMinChunk), 2304u);
    EXPECT_EQ(Own(kUnderrun), 23961u);
    EXPECT_EQ(Own(kPreload), 2304u);
}

TEST_F(SoundTest, PreloadComesFromTheDecoderStateCappedAtTheBuffer) {
    const uint32_t decoder = AllocData(32);
    std::mt19937 rng(26211);
    for (int i = 0; i < 300; ++i) {
        const uint32_t d8 = rng() % 4 == 0 ? rng() : rng() % 5000, d20 = rng() % 4 == 0 ? 0 : rng() % 3000 + 1,
                       d24 = rng() % 4 == 0 ? 0 : rng() % 300 + 1;
        WriteWords(decoder + 8, {d8, 0x0E0E000C, 0x0E0E0010, d20, d24});
        const uint32_t rate = rng() % 48000 + 8000, bits = 16, channels = rng() % 2 + 1;
        ASSERT_EQ(Open(rate, bits, channels, decoder), 1u);
        const uint32_t b = 2 * channels * rate;
        uint32_t p = Own(kMinChunk);
        if (d20 != 0 && d24 != 0) p = uint32_t(uint64_t(d8 * d24) * b / d20);  // 32-bit product first
        EXPECT_EQ(Own(kPreload), std::min(p, Own(kBytes))) << d8 << " " << d20 << " " << d24;
        CallStdcall(kClose, {track});
    }
}

TEST_F(SoundTest, UseWithoutDeviceCreatesOneAndGivesItBackAtOnce) {
    WriteWords(kDevice, {0xFFFFFFFF});
    EXPECT_EQ(CallStdcall(kUseDsound, {0}), 0x217560u);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0], (std::vector<uint32_t>{0, kDevice, 0}));
    EXPECT_EQ(calls, (std::vector<std::string>{"Release"}));
    EXPECT_EQ(ReadGuestU32(kDevice), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(kUsers), 0u);
    EXPECT_EQ(ReadGuestU32(kOwns), 1u);
    EXPECT_EQ(ReadGuestU32(kCreate), kCreateEntry);
    EXPECT_EQ(ReadGuestU32(kAcquired), 0u);
    EXPECT_EQ(ReadGuestU32(kSupplied), 0x10100010u);
    // An open creates it again; the close of the last track gives it back.
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    EXPECT_EQ(creates.size(), 2u);
    EXPECT_EQ(ReadGuestU32(kDevice), kCreatedDevice);
    CallStdcall(kClose, {track});
    EXPECT_EQ(ReadGuestU32(kDevice), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(kUsers), 0u);
}

TEST_F(SoundTest, SuppliedDeviceAndKeepFlag) {
    // A device of the caller: not created, not released.
    EXPECT_EQ(CallStdcall(kUseDsound, {0x0DE70077}), 0x217560u);
    EXPECT_EQ(ReadGuestU32(kDevice), 0x0DE70077u);
    EXPECT_EQ(ReadGuestU32(kOwns), 0u);
    EXPECT_EQ(ReadGuestU32(kSupplied), 0u);
    EXPECT_EQ(ReadGuestU32(kCreate), 0x14140014u);
    EXPECT_EQ(ReadGuestU32(kAcquired), 0u);  // the first use, without creating
    EXPECT_TRUE(creates.empty() && calls.empty());
    // Kept: another device is refused with nothing changed; the same one is accepted.
    WriteWords(kKeep, {0x0C0C0001});
    WriteWords(kSupplied, {0x10100011});
    EXPECT_EQ(CallStdcall(kUseDsound, {0}), 0u);
    EXPECT_EQ(CallStdcall(kUseDsound, {0x0DE70078}), 0u);
    EXPECT_EQ(ReadGuestU32(kDevice), 0x0DE70077u);
    EXPECT_EQ(ReadGuestU32(kSupplied), 0x10100011u);
    EXPECT_EQ(CallStdcall(kUseDsound, {0x0DE70077}), 0x217560u);
    EXPECT_EQ(ReadGuestU32(kUsers), 0u);
    // With no device chosen the flag keeps nothing: any device is taken.
    WriteWords(kDevice, {0xFFFFFFFF});
    EXPECT_EQ(CallStdcall(kUseDsound, {0x0DE70079}), 0x217560u);
    EXPECT_EQ(ReadGuestU32(kDevice), 0x0DE70079u);
}

TEST_F(SoundTest, DeviceFailures) {
    // Creation fails: the selection returns 0 and the user count is as it was.
    WriteWords(kDevice, {0xFFFFFFFF});
    create_answer = 0x8007000E;
    EXPECT_EQ(CallStdcall(kUseDsound, {0}), 0u);
    EXPECT_EQ(ReadGuestU32(kUsers), 0u);
    EXPECT_EQ(Open(22050, 16, 1), 0u);
    EXPECT_EQ(ReadGuestU32(track + 0), 0u);  // cleared, no methods
    EXPECT_EQ(ReadGuestU32(kUsers), 0u);
    // No creation routine: the count goes back to 0.
    WriteWords(kCreate, {0});
    WriteWords(kUsers, {0});
    EXPECT_EQ(CallStdcall(kAcquire), 0u);
    EXPECT_EQ(ReadGuestU32(kUsers), 0u);
    // Further users need nothing.
    WriteWords(kUsers, {3});
    EXPECT_EQ(CallStdcall(kAcquire), 1u);
    EXPECT_EQ(ReadGuestU32(kUsers), 4u);
    EXPECT_EQ(creates.size(), 2u);
}

TEST_F(SoundTest, FailedBufferOrAllocationFailsTheOpen) {
    create_buffer_answer = 0x8007000E;
    EXPECT_EQ(Open(22050, 16, 1), 0u);
    EXPECT_EQ(ReadWords(track, 10), std::vector<uint32_t>(10, 0));
    EXPECT_EQ(ReadGuestU32(kUsers), 1u);  // the use stays, as in the game
    EXPECT_FALSE(Called("SetBufferData"));
    // No sample memory: nothing is created and no silence is written at 0.
    create_buffer_answer = 0;
    heap_fails = true;
    calls.clear();
    EXPECT_EQ(Open(22050, 16, 1), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(track, 10), std::vector<uint32_t>(10, 0));
}

TEST_F(SoundTest, CloseReleasesOnceAndClosingTwiceDoesNothing) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    WriteWords(kUsers, {2});
    calls.clear();
    CallStdcall(kClose, {track});
    EXPECT_EQ(calls, (std::vector<std::string>{"Stop", "Release"}));
    EXPECT_EQ(Own(kBuffer), 0u);
    EXPECT_EQ(Own(kPaused), 1u);
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(ReadGuestU32(kUsers), 1u);
    CallStdcall(kClose, {track});
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(ReadGuestU32(kUsers), 1u);
    EXPECT_EQ(ReadGuestU32(kDevice), kDeviceObject);  // supplied: never released
}

// ---- streaming ----

TEST_F(SoundTest, PreloadIsReadyAndItsLastCommitStartsLoopingPlay) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    calls.clear();
    EXPECT_EQ(CallStdcall(kReady, {track}), 1u);
    const uint32_t out = AllocData(8);
    EXPECT_EQ(CallStdcall(kLock, {track, out, out + 4}), 1u);
    EXPECT_EQ(calls.back(), "Lock 0 2304");
    EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{data, 2304}));
    EXPECT_EQ(CallStdcall(kCommit, {track, 2000}), 1u);
    EXPECT_EQ(Own(kFill), 2000u);
    EXPECT_EQ(Own(kWritable), 304u);
    EXPECT_EQ(Own(kLockPtr1), 0u);
    EXPECT_EQ(Own(kPlaying), 0u);
    EXPECT_EQ(CallStdcall(kReady, {track}), 1u);
    CallStdcall(kLock, {track, out, out + 4});
    EXPECT_EQ(calls.back(), "Lock 2000 304");
    EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{data + 2000, 304}));
    cursors = {{0, 0}, {100, 2400}};  // p0, then under the first chunk
    clock_ms = 7000;
    EXPECT_EQ(CallStdcall(kCommit, {track, 304}), 1u);
    EXPECT_EQ(calls.back(), "Play 0 0 1");
    EXPECT_EQ(Own(kPlaying), 1u);
    EXPECT_EQ(Own(kPaused), 0u);
    EXPECT_EQ(Own(kLastPlay), 100u);
    EXPECT_EQ(Own(kLastWrite), 2400u);
    EXPECT_EQ(Own(kLastCheck), readings.back());
}

TEST_F(SoundTest, StartWaitsForTheCursorAndReplaysAStillBufferAfter51Ms) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    SetOwn(kWritable, 4);
    step_ms = 17;
    // The cursor does not move for a while, then lands in the first chunk. Readings: the
    // start, three passes (the third at 51 ms restarts), the restart's, the last check's.
    cursors.assign(5, {5000, 5100});
    cursors.push_back({100, 200});
    CallStdcall(kCommit, {track, 4});
    EXPECT_EQ(play_times.size(), 2u);
    EXPECT_EQ(readings, (std::vector<uint32_t>{0, 17, 34, 51, 68, 85}));
    EXPECT_EQ(Own(kLastCheck), 85u);
    // A cursor that moves at once gets one start; the loop waits until it is back in the first chunk.
    SetOwn(kPlaying, 0);
    SetOwn(kWritable, 4);
    play_times.clear();
    cursors = {{9000, 0}, {9100, 0}, {20000, 0}, {2305, 0}, {2304, 0}};
    cursor_next = 0;
    CallStdcall(kCommit, {track, 4});
    EXPECT_EQ(play_times.size(), 1u);
    EXPECT_EQ(cursor_next, 5u);
}

TEST_F(SoundTest, ReadySpaceBehindThePlayCursor) {
    struct Row {
        uint32_t play, fill, writable, result, left;
    } rows[] = {
        {10000, 10000, 7, 0, 7},         // at the fill offset: no space, not a whole buffer
        {11024, 10000, 7, 0, 7},         // free 1024: nothing
        {11028, 10000, 7, 1, 4},         // free 1028: 4
        {11031, 10000, 7, 1, 4},         // whole words only
        {11028, 10000, 0, 0, 0},         // below a chunk with nothing pending
        {10000 + 1024 + 2304, 10000, 0, 1, 2304},  // a whole chunk
        {10000 + 1024 + 2303, 10000, 0, 0, 0},
        {500, 26000, 5, 1, 500 + 26624 - 26000 - 1024},  // the fill offset ahead, wrapping
        {1000 + 1024 + 23960, 1000, 9, 1, 23960},         // just under the underrun
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.play);
        Playing(r.play, 3000, r.fill, r.writable);
        cursors = {{r.play, 3000}};
        cursor_next = 0;
        EXPECT_EQ(CallStdcall(kReady, {track}), r.result);
        EXPECT_EQ(Own(kWritable), r.left);
        EXPECT_EQ(ReadGuestU32(track + 88), 0u);
        CallStdcall(kClose, {track});
    }
    // A query that stores nothing leaves the cursors as last seen: the space is measured from them.
    Playing(11028, 3000, 10000, 7);
    cursors.clear();
    EXPECT_EQ(CallStdcall(kReady, {track}), 1u);
    EXPECT_EQ(Own(kWritable), 4u);
}

TEST_F(SoundTest, CommitWrapsTheFillOffsetAtTheBufferEnd) {
    struct Row {
        uint32_t fill, bytes, next;
    } rows[] = {{26524, 100, 0}, {26524, 150, 50}, {26000, 100, 26100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fill + r.bytes);
        Playing(5000, 6000, r.fill, 300);
        EXPECT_EQ(CallStdcall(kCommit, {track, r.bytes}), 1u);
        EXPECT_EQ(Own(kFill), r.next);
        EXPECT_EQ(Own(kWritable), 300 - r.bytes);
        CallStdcall(kClose, {track});
    }
}

TEST_F(SoundTest, StallOrUnderrunResynchronises) {
    for (uint32_t gap : {539u, 540u}) {
        SCOPED_TRACE(gap);
        Playing(20000, 22000, 15000, 0);
        const uint32_t check = Now();
        clock_ms += gap;
        cursors = {{20000 + 3000, 22000 + 3000}};
        cursor_next = 0;
        for (uint32_t i = 0; i < 26624; ++i) WriteGuestU8(data + i, 0x5A);
        const uint32_t result = CallStdcall(kReady, {track});
        EXPECT_EQ(Own(kLastCheck), check + gap);
        if (gap < 540) {
            EXPECT_EQ(ReadGuestU32(track + 88), 0u);
            EXPECT_EQ(result, 1u);  // 8000 free
            EXPECT_EQ(Own(kWritable), 8000u - 1024);
        } else {
            // Half a buffer of silence from the write cursor on, wrapping; filling goes on from there.
            EXPECT_EQ(ReadGuestU32(track + 88), 1u);
            EXPECT_TRUE(Called("Lock 25000 13312"));
            EXPECT_EQ(Own(kFill), 25000u + 13312 - 26624);
            for (uint32_t i : {25000u, 26623u, 0u, 11687u}) EXPECT_EQ(ReadGuestU8(data + i), 0) << i;
            for (uint32_t i : {24999u, 11688u}) EXPECT_EQ(ReadGuestU8(data + i), 0x5A) << i;
            EXPECT_EQ(result, 1u);
            EXPECT_EQ(Own(kWritable), ((23000u - 11688) & ~3u) - 1024);
        }
        CallStdcall(kClose, {track});
    }
    // Free space of the underrun or more (avail 24700 here): the same resynchronisation,
    // then the space is measured again.
    for (uint32_t underrun : {23961u, 24700u, 24704u}) {
        SCOPED_TRACE(underrun);
        Playing(100, 400, 25000, 0);
        SetOwn(kUnderrun, underrun);
        cursors = {{100 + 24000, 400 + 24000}};
        cursor_next = 0;
        EXPECT_EQ(CallStdcall(kReady, {track}), 1u);
        if (underrun <= 24700) {
            EXPECT_EQ(ReadGuestU32(track + 88), 1u);
            EXPECT_EQ(Own(kFill), 24400u + 13312 - 26624);
            EXPECT_EQ(Own(kWritable), ((24100u - (24400 + 13312 - 26624)) & ~3u) - 1024);
        } else {
            EXPECT_EQ(ReadGuestU32(track + 88), 0u);
            EXPECT_EQ(Own(kWritable), 24700u);
        }
        CallStdcall(kClose, {track});
    }
}

TEST_F(SoundTest, InconsistentCursorsChangeNothing) {
    // Cursors that moved apart by more than half a buffer (13312 bytes), either way; a cursor
    // that passed the end of the buffer moved by what it passed plus the buffer's size.
    struct Row {
        uint32_t last_play, last_write, play, write;
        bool consistent;
    } rows[] = {
        {1000, 2000, 1000 + 13313 + 10, 2000 + 10, false},
        {1000, 2000, 1000 + 10, 2000 + 13313 + 10, false},
        {1000, 2000, 1000 + 13312 + 10, 2000 + 10, true},  // exactly half
        {1000, 2000, 1000 + 10, 2000 + 13312 + 10, true},
        {26000, 2000, 300, 2924, true},  // play wrapped: both moved 924
        {2000, 26000, 2924, 300, true},  // write wrapped
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.play) + " " + std::to_string(r.write));
        Playing(r.last_play, r.last_write, 500, 0);
        cursors = {{r.play, r.write}};
        cursor_next = 0;
        const std::vector<uint32_t> before = ReadWords(track, 93);
        if (!r.consistent) clock_ms += 5000;  // a stall, which the inconsistent cursors hide
        const uint32_t result = CallStdcall(kReady, {track});
        if (r.consistent) {
            EXPECT_EQ(Own(kLastPlay), r.play);
            EXPECT_EQ(Own(kLastWrite), r.write);
            EXPECT_EQ(Own(kLastCheck), Now());
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(ReadWords(track, 93), before);
        }
        CallStdcall(kClose, {track});
    }
}

TEST_F(SoundTest, PausedOrInactiveTracksAreNotReady) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    calls.clear();
    // Pause in the preload: no stop; resuming with preload left does not start.
    EXPECT_EQ(CallStdcall(kPause, {track, 0x11}), 1u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Own(kPaused), 1u);
    EXPECT_EQ(CallStdcall(kReady, {track}), 0u);
    EXPECT_EQ(CallStdcall(kPause, {track, 0}), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Own(kPaused), 0u);
    EXPECT_EQ(CallStdcall(kReady, {track}), 1u);
    // The preload completed while paused: the commit does not start, the resume does.
    CallStdcall(kPause, {track, 1});
    CallStdcall(kCommit, {track, Own(kWritable)});
    EXPECT_FALSE(Called("Play 0 0 1"));
    CallStdcall(kPause, {track, 0});
    EXPECT_TRUE(Called("Play 0 0 1"));
    // Pausing a playing track stops it.
    calls.clear();
    CallStdcall(kPause, {track, 1});
    EXPECT_EQ(calls, (std::vector<std::string>{"Stop"}));
    EXPECT_EQ(CallStdcall(kReady, {track}), 0u);
}

TEST_F(SoundTest, ActivateOffWaitsForStopThenOnRestoresThePreload) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    SetOwn(kPlaying, 1);
    SetOwn(kFill, 7000);
    SetOwn(kWritable, 9);
    for (uint32_t i = 0; i < 26624; ++i) WriteGuestU8(data + i, 0x33);
    statuses = {5, 1, 1};
    calls.clear();
    EXPECT_EQ(CallStdcall(kActivate, {track, 0}), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"Stop", "GetStatus", "GetStatus", "GetStatus", "GetStatus",
                                               "SetPosition 0", "Lock 0 26624"}));
    EXPECT_EQ(ReadGuestU8(data), 0);
    EXPECT_EQ(ReadGuestU8(data + 26623), 0);
    EXPECT_EQ(ReadGuestU32(track + 92), 0u);
    EXPECT_EQ(CallStdcall(kReady, {track}), 0u);
    calls.clear();
    EXPECT_EQ(CallStdcall(kActivate, {track, 0}), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(CallStdcall(kActivate, {track, 2}), 1u);
    EXPECT_EQ(Own(kPlaying), 0u);
    EXPECT_EQ(Own(kFill), 0u);
    EXPECT_EQ(Own(kWritable), 2304u);
    EXPECT_EQ(CallStdcall(kReady, {track}), 1u);
    // On while on changes nothing.
    SetOwn(kFill, 44);
    EXPECT_EQ(CallStdcall(kActivate, {track, 1}), 1u);
    EXPECT_EQ(Own(kFill), 44u);
}

// ---- volume, pan and mix bins ----

TEST_F(SoundTest, VolumesSelectTableEntries) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    struct Row {
        uint32_t volume, stored, entry;
    } rows[] = {{0x7FFF, 0x7FFF, 127}, {0x8000, 0x7FFF, 127}, {0xFFFF, 0x7FFF, 127}, {258, 258, 0},
                {259, 259, 1},         {0, 0, 0},            {0x4000, 0x4000, 63}};
    for (const Row& r : rows) {
        volumes.clear();
        CallStdcall(kSetVolume, {track, r.volume});
        EXPECT_EQ(Own(kVolume), r.stored);
        EXPECT_EQ(volumes, (std::vector<uint32_t>{uint32_t(int32_t(TableVolume(r.entry)))})) << r.volume;
    }
    std::mt19937 rng(213);
    for (int i = 0; i < 500; ++i) {
        const uint32_t v = rng() % 0x8000;
        volumes.clear();
        CallStdcall(kSetVolume, {track, v});
        EXPECT_EQ(volumes.at(0), uint32_t(int32_t(TableVolume(int32_t(v) * 127 / 32767)))) << v;
    }
}

TEST_F(SoundTest, MixBinsAndVolumesRouteTheBuffer) {
    ASSERT_EQ(Open(22050, 16, 1), 1u);
    const uint32_t bins = AllocData(64), levels = AllocData(64);
    for (uint32_t k = 0; k < 12; ++k) WriteWords(bins + 4 * k, {0x0B000000 + 3 * k});
    for (uint32_t k = 0; k < 12; ++k) WriteWords(levels + 4 * k, {259 * k});
    mix_calls.clear();
    CallStdcall(kSetMixBins, {track, bins, 12});
    EXPECT_EQ(Own(kMixBinCount), 8u);
    ASSERT_EQ(mix_calls.size(), 1u);
    std::vector<uint32_t> expect;
    for (uint32_t k = 0; k < 8; ++k) expect.insert(expect.end(), {0x0B000000 + 3 * k, 0});
    EXPECT_EQ(mix_calls[0], expect);
    // Volume pairs: a second routing call with the table's volumes.
    mix_calls.clear();
    CallStdcall(kSetMixVolumes, {track, bins + 4, levels, 3});
    ASSERT_EQ(mix_calls.size(), 2u);
    EXPECT_EQ(mix_calls[0], expect);
    EXPECT_EQ(mix_calls[1], (std::vector<uint32_t>{0x0B000003, uint32_t(int32_t(TableVolume(0))), 0x0B000006,
                                                   uint32_t(int32_t(TableVolume(1))), 0x0B000009,
                                                   uint32_t(int32_t(TableVolume(2)))}));
    mix_calls.clear();
    CallStdcall(kSetMixVolumes, {track, bins, levels, 40});
    EXPECT_EQ(Own(kMixVolumeCount), 8u);
    EXPECT_EQ(mix_calls.at(1).size(), 16u);
    // Count 0 clears the volume pairs: one routing call again, its pairs at volume 0 where
    // the call before left eight volumes.
    mix_calls.clear();
    CallStdcall(kSetMixVolumes, {track, bins, levels, 0});
    ASSERT_EQ(mix_calls.size(), 1u);
    EXPECT_EQ(mix_calls[0], expect);
    // Pan: stored (at most 0x10000) and everything re-applied, nothing more.
    frequencies.clear(), volumes.clear(), headrooms.clear(), mix_calls.clear(), calls.clear();
    CallStdcall(kSetPan, {track, 0x20000});
    EXPECT_EQ(Own(kPan), 0x10000u);
    CallStdcall(kSetPan, {track, 0x1234});
    EXPECT_EQ(Own(kPan), 0x1234u);
    EXPECT_EQ(frequencies, (std::vector<uint32_t>{22050, 22050}));
    EXPECT_EQ(headrooms, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(volumes.size(), 2u);
    EXPECT_EQ(mix_calls.size(), 2u);
    EXPECT_TRUE(calls.empty());
    // No buffer: nothing is applied.
    CallStdcall(kClose, {track});
    frequencies.clear();
    CallStdcall(kSetVolume, {track, 5});
    EXPECT_TRUE(frequencies.empty());
}

}  // namespace
