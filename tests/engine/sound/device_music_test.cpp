// The sound device (construction, init with the data file, shutdown, update, listener
// setters) and music (the change modes, fades across updates, the music level).
#include <algorithm>
#include <cmath>
#include <random>

#include "stream_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the device and music methods under test. The tests reach them through
// CallThiscall, with the object's address as this, so each argument list has to be spelled out
// word by word.
constexpr uint32_t kInit = 0x12cdf0, kShutdown = 0x12c880, kUpdate = 0x12cec0, kPlayMusic = 0x12bdc0,
                   kSetMusicVolume = 0x12bfa0, kMusicUpdate = 0x12d4b0;
// Guest addresses of the sound library's entry points. SetUp replaces each with a recording fake,
// so they serve both as the place to patch and as the key for results, on_call, records and
// CallsTo.
constexpr uint32_t kDSoundCreate = 0x1e53d2, kDeviceRelease = 0x1e2dd1, kDeviceStub = 0x1e2e02, kStub = 0x1e3a12,
                   kThisOnly = 0x1e450c, kZeroOut = 0x1e388c, kI3dl2 = 0x1e4ebe, kPosition = 0x1e4e30,
                   kVelocity = 0x1e4e89, kOrientation = 0x1e4de6, kDistance = 0x1e4d9e, kRolloff = 0x1e4e65,
                   kDoppler = 0x1e4dc2;
// Guest data that init reads: the disable byte, the file's path and the two debug texts. SetUp
// overwrites all four, so the tests compare against their own strings.
constexpr uint32_t kDisabled = 0x449a74, kDataFile = 0x2575c0, kOpenFailedText = 0x257578,
                   kReadFailedText = 0x257528;
// Addresses of the four floats that SetUp fills from low, high, stretch and k. The expected values
// are computed from those fields, so a constant baked into the code under test would show up as a
// mismatch.
constexpr uint32_t kLow = 0x22a038, kHigh = 0x22f1d4, kStretch = 0x22f334, kScaleK = 0x240330;
// A made-up handle that the fake create writes out. It is only compared and passed on, so nothing
// has to exist at that address.
constexpr uint32_t kHostDevice = 0x00D5D000;

// Floats travel to and from the guest as 32-bit words, so arguments and memory are compared by bit
// pattern. For example, Bits(1.0f) is 0x3F800000. The memcpy copies the bits without converting
// the value.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float Float(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Fixture that builds one real device in guest memory on top of faked library and file calls.
// Offsets used throughout: +4 library handle, +72 last result, +76 voice table with its count at
// +80 and fifty buckets from +84, +284 sample list, +288 head of the music chain, +292 last change
// mode, +296 music level, +300 enable byte. A music stream links to the next older one at +92 and
// keeps its transition at +720: mode (0 none, 1 fading out, 2 fading in), elapsed, duration.
class DeviceMusicTest : public StreamFixture {
protected:
    uint32_t device = 0;
    std::vector<uint8_t> data_file;
    // False makes the faked open return 0xFFFFFFFF, the failure value; open_error is then what the
    // faked last-error call reports.
    bool data_file_present = true;
    uint32_t open_error = 2;
    // Handles passed to the faked close, in order. Comparing the whole vector catches a missing
    // close as well as a double one.
    std::vector<uint32_t> handles_closed;
    // Image floats: distinctive values in place of the game's.
    const float low = 0.03125f, high = 0.96875f, stretch = 0.4375f, k = 1733.5f;

    // The fakes, image data and vtables have to be in place before the constructor runs at the
    // end, because it is guest code that may depend on them. The number beside each address is the
    // count of argument words its fake takes.
    void SetUp() override {
        StreamFixture::SetUp();
        for (auto [address, count] : {std::pair{kDSoundCreate, 3}, {kDeviceRelease, 1}, {kDeviceStub, 0}, {kStub, 0},
                                      {kThisOnly, 1}, {kZeroOut, 5}, {kI3dl2, 3}, {kPosition, 5}, {kVelocity, 5},
                                      {kOrientation, 8}, {kDistance, 3}, {kRolloff, 3}, {kDoppler, 3}})
            FakeSound(address, count);
        // The second argument is where the library returns the new device; without this write,
        // init would have no handle to store at +4.
        on_call[kDSoundCreate] = [](const std::vector<uint32_t>& a) { WriteGuestU32(a[1], kHostDevice); };
        on_call[kI3dl2] = [this](const std::vector<uint32_t>& a) { records[kI3dl2].push_back(ReadWords(a[1], 12)); };
        // The buffer and the two-word record are copied during the call, since init frees the
        // buffer before the test can look at it. Key kZeroOut + 1 is just a second slot in records
        // for the bytes.
        on_call[kZeroOut] = [this](const std::vector<uint32_t>& a) {
            records[kZeroOut].push_back(ReadWords(a[3], 2));
            std::vector<uint32_t> bytes;
            for (uint32_t i = 0; i < a[2]; ++i) bytes.push_back(ReadGuestU8(a[1] + i));
            records[kZeroOut + 1].push_back(bytes);
        };
        WriteGuestU8(kDisabled, 0);
        WriteFloat(kLow, low);
        WriteFloat(kHigh, high);
        WriteFloat(kStretch, stretch);
        WriteFloat(kScaleK, k);
        WriteText(kDataFile, "d:\\media\\sound.dat");
        WriteWideText(kOpenFailedText, u"no data file");
        WriteWideText(kReadFailedText, u"data file unreadable");
        data_file = {1, 2, 3, 5, 8, 13, 21, 34, 55};
        FakeDataFile();
        // The voices' tables as the image holds them.
        std::vector<uint32_t> stream(19, 0), music(19, 0);
        stream[0] = 0x12e750;
        music[0] = 0x12d5b0;
        // Both kinds of voice share these four methods. They differ only in slot 0, the deletion,
        // and slot 18, the per-update method at byte offset 72.
        for (auto* t : {&stream, &music}) {
            (*t)[3] = 0x12e080;
            (*t)[10] = 0x12e160;
            (*t)[11] = 0x12e190;
            (*t)[12] = 0x12e1d0;
        }
        stream[18] = 0x12ec00;
        music[18] = 0x12d4b0;
        for (uint32_t i = 0; i < 19; ++i) {
            WriteGuestU32(kStreamVtable + 4 * i, stream[i]);
            WriteGuestU32(kMusicVtable + 4 * i, music[i]);
        }
        device = AllocData(304);
        // Filling the block with 0xCD first means that a field the constructor leaves alone reads
        // as 0xCDCDCDCD, not as a zero that happens to look right.
        std::memset(GuestPtr(device), 0xCD, 304);
        EXPECT_EQ(CallThiscall(0x12cce0, device), device);
        // Turns the device on after construction. With 0 here the listener setters only store
        // their values, and no library call would be recorded.
        WriteGuestU8(device + 300, 1);
    }

    // Stands in for the five file calls: open, size, read, last error and close. The expectations
    // inside the fakes run on each call, so a wrong path or handle fails whichever test triggers
    // it.
    void FakeDataFile() {
        Fake(0x17e017, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(ReadText(a[0]), "d:\\media\\sound.dat");
                 EXPECT_EQ(a[1], 0x80000000u);
                 EXPECT_EQ(a[4], 3u);
                 return data_file_present ? 0x7A1u : 0xFFFFFFFFu;
             }));
        Fake(0x17de17, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(a[0], 0x7A1u);
                 // Only a request with 2 as its last argument answers the file size; others, such
                 // as a move back to the start, answer 0.
                 return a[3] == 2 ? static_cast<uint32_t>(data_file.size()) : 0;
             }));
        Fake(0x17dbd0, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 for (uint32_t i = 0; i < a[2] && i < data_file.size(); ++i) WriteGuestU8(a[1] + i, data_file[i]);
                 WriteGuestU32(a[3], a[2]);
                 return 1;
             }));
        Fake(0x17dafe, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return open_error; }));
        Fake(0x17dae0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 handles_closed.push_back(a[0]);
                 return 1;
             }));
    }

    // trunc(K x level x fraction - K) with the image's K.
    uint32_t Volume(float level, double fraction = 1.0) {
        // With k = 1733.5, level 0.75 and no fade give 1300.125 - 1733.5 = -433.375, which
        // truncates to -433, or 0xFFFFFE4F as a word. Full level gives 0. The cast goes through
        // int32_t because converting a negative double straight to uint32_t is undefined.
        return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(double{k} * level * fraction - double{k})));
    }
    uint32_t Head() { return ReadGuestU32(device + 288); }
    // An empty name is passed as a null pointer, which asks for no new piece. The result is a
    // byte, so the upper bits of the returned word are masked off.
    uint32_t PlayMusic(const std::string& name, uint32_t mode, float fade) {
        return CallThiscall(kPlayMusic, device, {name.empty() ? 0u : Name(name), mode, Bits(fade)}) & 0xFF;
    }
    // Update is expected to report 1 each time, even on a disabled device.
    void DeviceUpdate(float seconds) { EXPECT_EQ(CallThiscall(kUpdate, device, {Bits(seconds)}) & 0xFF, 1u); }
};

// Words 3 to 17 hold the listener: position and velocity zero, orientation vectors (1, 0, 0) and
// (0, 0, 1), and three factors of 1.0. Word 18 is the last result. The byte at +300 is left out
// because SetUp has already written it.
TEST_F(DeviceMusicTest, ConstructionGivesTheDefaultListener) {
    EXPECT_EQ(ReadWords(device, 19), (std::vector<uint32_t>{0x257638, 0, 64, 0, 0, 0, 0, 0, 0, 0x3F800000, 0, 0, 0,
                                                             0, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0}));
    EXPECT_EQ(ReadWords(device + 76, 2), (std::vector<uint32_t>{kTableVtable, 0}));
    EXPECT_EQ(ReadWords(device + 84, 50), std::vector<uint32_t>(50, 0));
    EXPECT_EQ(ReadWords(device + 284, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(device + 296), 0x3F800000u);
}

// Being disabled counts as success: both calls return 1, yet the library is never reached and the
// handle at +4 stays 0.
TEST_F(DeviceMusicTest, TheDisableByteStopsInitAndUpdate) {
    WriteGuestU8(kDisabled, 1);
    EXPECT_EQ(CallThiscall(kInit, device) & 0xFF, 1u);
    DeviceUpdate(0.5f);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadGuestU32(device + 4), 0u);
}

// Covers the whole successful path: create the device, read the file into a buffer, send it, free
// the buffer, close the handle and set the reverb record.
TEST_F(DeviceMusicTest, InitSendsTheDataFileAndTheReverbRecord) {
    EXPECT_EQ(CallThiscall(kInit, device) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(device + 4), kHostDevice);
    ASSERT_EQ(CallsTo(kZeroOut).size(), 1u);
    const auto zero_out = CallsTo(kZeroOut)[0].args;
    EXPECT_EQ(zero_out[0], kHostDevice);
    EXPECT_EQ(zero_out[2], data_file.size());
    EXPECT_EQ(records[kZeroOut][0], (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(records[kZeroOut + 1][0], std::vector<uint32_t>(data_file.begin(), data_file.end()));
    EXPECT_FALSE(live_blocks.count(zero_out[1]));  // the buffer is freed
    EXPECT_EQ(handles_closed, std::vector<uint32_t>{0x7A1});
    EXPECT_EQ(CallsTo(kDeviceStub).size(), 1u);
    // Compared as raw words, so integers and floats in the record are both checked bit for bit.
    EXPECT_EQ(records[kI3dl2],
              (std::vector<std::vector<uint32_t>>{{0xFFFFD8F0, 0, 0, 0x3F800000, 0x3F000000, 0xFFFFD8F0, 0x3CA3D70A,
                                                   0xFFFFD8F0, 0x3D23D70A, 0x42C80000, 0x42C80000, 0x459C4000}}));
    // 0 is the value the position and velocity setters pass for an immediate change.
    EXPECT_EQ(CallsTo(kI3dl2)[0].args[2], 0u);
}

TEST_F(DeviceMusicTest, AMissingDataFileFailsInit) {
    data_file_present = false;
    // A small error code gets 0x80070000 added, so 2 becomes 0x80070002. One with its top bit
    // already set is kept, and 0 becomes the general failure 0x80004005, so a missing file can
    // never pass for success.
    for (auto [error, result] : {std::pair{2u, 0x80070002u}, {0x80001234u, 0x80001234u}, {0u, 0x80004005u}}) {
        open_error = error;
        // Clearing the calls each round leaves only the last init's calls at the end, which is why
        // exactly one release is expected there although init ran three times.
        calls.clear();
        EXPECT_EQ(CallThiscall(kInit, device) & 0xFF, 0u);
        EXPECT_EQ(ReadGuestU32(device + 72), result);
        EXPECT_EQ(ReadGuestU32(device + 4), kHostDevice);  // the device stays
        EXPECT_TRUE(CallsTo(kI3dl2).empty());
        EXPECT_TRUE(CallsTo(kZeroOut).empty());
        EXPECT_EQ(debug_texts.back(), u"no data file");
    }
    EXPECT_TRUE(handles_closed.empty());
    // Init again starts with a shutdown that lets the old device go.
    EXPECT_EQ(CallsTo(kDeviceRelease).size(), 1u);
}

// Differs from a missing file in how error 0 is treated: here it converts to a result that is not
// a failure, so init carries on and sends the buffer.
TEST_F(DeviceMusicTest, AFailedReadSendsNothingUnlessTheLastErrorIsZero) {
    Fake(0x17dbd0, Stdcall(5, [](GuestContext*, const std::vector<uint32_t>&) -> uint32_t { return 0; }));
    results[kZeroOut] = 0x3C;  // what the library answers when the data is sent
    struct Case {
        uint32_t error, result;
        bool sent;
    };
    // Only the low 16 bits of a code survive the conversion: 0x12345 becomes 0x2345 and then
    // 0x80072345.
    for (const Case& c : {Case{5, 0x80070005, false}, Case{0x12345, 0x80072345, false},
                          Case{0x80001234, 0x80001234, false}, Case{0, 0x3C, true}}) {
        open_error = c.error;
        calls.clear(), handles_closed.clear(), debug_texts.clear();
        // The top bit of the stored result decides the return value: 0x80070005 >> 31 is 1, giving
        // 0, while 0x3C >> 31 is 0, giving 1.
        EXPECT_EQ(CallThiscall(kInit, device) & 0xFF, 1u - (c.result >> 31)) << c.error;
        EXPECT_EQ(ReadGuestU32(device + 72), c.result) << c.error;
        EXPECT_EQ(CallsTo(kZeroOut).size(), c.sent ? 1u : 0u) << c.error;
        EXPECT_EQ(CallsTo(kI3dl2).size(), c.sent ? 1u : 0u) << c.error;
        // The text is output for a failed read even when the error is 0 and init goes on to
        // succeed.
        EXPECT_EQ(debug_texts, std::vector<std::u16string>{u"data file unreadable"});
        EXPECT_EQ(handles_closed, std::vector<uint32_t>{0x7A1});  // closed and freed in every case
    }
    EXPECT_TRUE(live_blocks.empty());
}

TEST_F(DeviceMusicTest, AFailedCreateSendsNoDataFile) {
    results[kDSoundCreate] = 0x88780078;
    // Removes SetUp's handler, which would otherwise write a valid handle although the create
    // reports failure.
    on_call[kDSoundCreate] = nullptr;
    bool opened = false;
    // Replaces the open fake with one that only notes the call, to prove that init gives up before
    // touching the file.
    Fake(0x17e017, Stdcall(7, [&](GuestContext*, const std::vector<uint32_t>&) {
             opened = true;
             return 0x7A1u;
         }));
    EXPECT_EQ(CallThiscall(kInit, device) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(device + 72), 0x88780078u);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(CallsTo(kDeviceStub).empty());
    EXPECT_TRUE(CallsTo(kI3dl2).empty());
}

// The allocation comes after the open, so this path still owes a close. No buffer was obtained, so
// nothing may be handed to delete.
TEST_F(DeviceMusicTest, WithoutMemoryForTheDataTheFileIsClosedAndInitFails) {
    fail_new = true;
    EXPECT_EQ(CallThiscall(kInit, device) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(device + 72), 0x8007000Eu);
    EXPECT_TRUE(CallsTo(kZeroOut).empty());
    EXPECT_TRUE(CallsTo(kI3dl2).empty());
    EXPECT_EQ(handles_closed, std::vector<uint32_t>{0x7A1});
    EXPECT_TRUE(deleted.empty());
}

TEST_F(DeviceMusicTest, DeletionShutsDownAndFreesOnlyWithBit0) {
    // Flags 2 shows that bit 0 alone is tested, not whether the value is nonzero. The shutdown has
    // to happen in all three rounds.
    for (uint32_t flags : {1u, 0u, 2u}) {
        SCOPED_TRACE(flags);
        calls.clear(), deleted.clear();
        WriteGuestU32(device + 4, kHostDevice);
        const uint32_t voice = MakeStreamVoice(device);
        // The voice is entered in live_blocks by hand, so its disappearance proves that the guest
        // code deleted it.
        live_blocks[voice] = 720;
        CallThiscall(0x12cb90, device + 76, {voice});
        WriteGuestU32(device, 0x0BAD0001);  // both vtables are put back
        WriteGuestU32(device + 76, 0x0BAD0002);
        EXPECT_EQ(CallThiscall(0x12d120, device, {flags}), device);
        EXPECT_EQ(ReadGuestU32(device), kDeviceVtable);
        EXPECT_EQ(ReadGuestU32(device + 76), kTableVtable);
        EXPECT_EQ(CallsTo(kDeviceRelease).size(), 1u);
        EXPECT_EQ(ReadGuestU32(device + 4), 0u);
        EXPECT_EQ(ReadGuestU32(device + 80), 0u);
        EXPECT_FALSE(live_blocks.count(voice));
        EXPECT_EQ(std::count(deleted.begin(), deleted.end(), device), flags & 1 ? 1 : 0);
    }
}

// Fake voices record the calls in order, which pins down how update walks the chain: both pieces
// are updated first, and only then is the finished one taken off and deleted through slot 0. The
// older piece becomes the head instead of being lost with it.
TEST_F(DeviceMusicTest, AFinishedCurrentPieceHandsTheChainToTheOlderOne) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (slot, voice)
    const uint32_t table = AllocData(4 * 19);
    for (uint32_t slot : {0u, 10u, 11u, 18u})
        WriteGuestU32(table + 4 * slot,
                      FakeAt(Stdcall(slot == 11 ? 0 : 1, [&seen, slot](GuestContext* c, const std::vector<uint32_t>&) {
                          seen.push_back({slot, c->ecx});
                          return 0u;
                      })));
    const uint32_t older = AllocData(988), current = AllocData(988), filler = AllocData(988);
    for (uint32_t v : {filler, older, current}) WriteGuestU32(v, table);
    for (uint32_t v : {older, current}) WriteGuestU32(v + 720, 0);  // no transition
    WriteGuestU32(older + 16, 0);   // still playing
    WriteGuestU32(older + 92, 0);   // no piece older than it
    WriteGuestU32(current + 16, 0x10);   // finished
    WriteGuestU32(current + 92, older);  // the older piece, still playing
    WriteGuestU32(current - 92, 0x0BAD0BAD);  // a distinctive word where a wrong link would be read
    WriteGuestU32(device + 288, current);
    DeviceUpdate(0.25f);
    EXPECT_EQ(ReadGuestU32(device + 288), older);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{18, current}, {18, older}, {11, current}, {0, current}}));
}

TEST_F(DeviceMusicTest, ListenerSettersStoreFirstAndCallWhenEnabled) {
    const uint32_t v = AllocData(12), w = AllocData(12);
    WriteWords(v, {Bits(1.5f), Bits(-2.25f), Bits(7.0f)});
    WriteWords(w, {Bits(0.25f), Bits(0.5f), Bits(-1.0f)});
    // Not enabled: stored, reported as success, nothing called.
    WriteGuestU8(device + 300, 0);
    WriteGuestU32(device + 4, kHostDevice);
    EXPECT_EQ(CallThiscall(0x12c040, device, {v, 0}) & 0xFF, 1u);
    EXPECT_EQ(CallThiscall(0x12c0d0, device, {w, 0}) & 0xFF, 1u);
    // The two vectors are swapped compared with the calls above, so the stored words show which
    // argument goes to which place: w lands in words 9 to 11 and v in words 12 to 14.
    EXPECT_EQ(CallThiscall(0x12c160, device, {w, v, 1}) & 0xFF, 1u);
    EXPECT_EQ(CallThiscall(0x12c220, device, {Bits(2.0f), Bits(3.0f), Bits(0.1f)}) & 0xFF, 1u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(device + 12, 15), (std::vector<uint32_t>{Bits(1.5f), Bits(-2.25f), Bits(7.0f), Bits(0.25f),
                                                                  Bits(0.5f), Bits(-1.0f), Bits(0.25f), Bits(0.5f),
                                                                  Bits(-1.0f), Bits(1.5f), Bits(-2.25f), Bits(7.0f),
                                                                  Bits(2.0f), Bits(3.0f), Bits(0.1f)}));
    // Enabled without a device: 0.
    WriteGuestU8(device + 300, 1);
    WriteGuestU32(device + 4, 0);
    EXPECT_EQ(CallThiscall(0x12c040, device, {v, 0}) & 0xFF, 0u);
    EXPECT_EQ(CallThiscall(0x12c220, device, {0, 0, 0}) & 0xFF, 0u);
    EXPECT_EQ(CallThiscall(0x12c2a0, device) & 0xFF, 0u);
    EXPECT_TRUE(calls.empty());
    // Enabled with a device: the host's answer, apply 1 unless immediate.
    WriteGuestU32(device + 4, kHostDevice);
    EXPECT_EQ(CallThiscall(0x12c040, device, {v, 0}) & 0xFF, 1u);
    EXPECT_EQ(CallsTo(kPosition)[0].args, (std::vector<uint32_t>{kHostDevice, Bits(1.5f), Bits(-2.25f), Bits(7.0f), 1}));
    // A failing library result turns the return value into 0 and is kept at +72 for the caller to
    // read.
    results[kVelocity] = 0x80004005;
    EXPECT_EQ(CallThiscall(0x12c0d0, device, {w, 1}) & 0xFF, 0u);
    EXPECT_EQ(CallsTo(kVelocity)[0].args, (std::vector<uint32_t>{kHostDevice, Bits(0.25f), Bits(0.5f), Bits(-1.0f), 0}));
    EXPECT_EQ(ReadGuestU32(device + 72), 0x80004005u);
    EXPECT_EQ(CallThiscall(0x12c160, device, {v, w, 0}) & 0xFF, 1u);
    EXPECT_EQ(CallsTo(kOrientation)[0].args, (std::vector<uint32_t>{kHostDevice, Bits(1.5f), Bits(-2.25f), Bits(7.0f),
                                                                     Bits(0.25f), Bits(0.5f), Bits(-1.0f), 1}));
    calls.clear();
    // Distance is called first and fails, but rolloff and doppler succeed after it, so the
    // combined setter still returns 1.
    results[kDistance] = 0x80004005;  // only the last result counts
    EXPECT_EQ(CallThiscall(0x12c220, device, {Bits(1.0f), Bits(1.25f), Bits(0.1f)}) & 0xFF, 1u);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].address, kDistance);
    EXPECT_EQ(calls[1].address, kRolloff);
    EXPECT_EQ(calls[2].address, kDoppler);
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{kHostDevice, Bits(1.25f), 0}));
    results[kThisOnly] = 0x88780032;
    EXPECT_EQ(CallThiscall(0x12c2a0, device) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(device + 72), 0x88780032u);
}

TEST_F(DeviceMusicTest, ShutdownEmptiesTheListsAndKeepsTheMusic) {
    WriteGuestU32(device + 4, kHostDevice);
    std::vector<std::pair<uint32_t, uint32_t>> sample_deletes;
    const uint32_t sample_table = AllocData(4);
    WriteGuestU32(sample_table, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      sample_deletes.push_back({c->ecx, a[0]});
                      // Wrecks the link at +28 as a real delete might. A shutdown that read the
                      // next pointer after deleting would follow 0xDEAD and never reach s2.
                      WriteGuestU32(c->ecx + 28, 0xDEAD);  // the link was read before
                      return c->ecx;
                  })));
    const uint32_t s1 = AllocData(32), s2 = AllocData(32);
    WriteGuestU32(s1, sample_table);
    WriteGuestU32(s2, sample_table);
    WriteGuestU32(s1 + 28, s2);
    WriteGuestU32(s2 + 28, 0);
    WriteGuestU32(device + 284, s1);
    const uint32_t voice = MakeStreamVoice(device);
    live_blocks[voice] = 720;
    // 0x31 is 49, so this is the last of the fifty buckets, at offset 84 + 196 = 280. A scan that
    // stops one short would leave the voice alive.
    WriteGuestU32(device + 84 + 4 * (0x31 % 50), voice);
    WriteGuestU32(device + 80, 1);
    // Not a real stream. Shutdown neither follows nor clears the music head, so the value must
    // come through unchanged.
    WriteGuestU32(device + 288, 0x4242);
    CallThiscall(kShutdown, device);
    EXPECT_EQ(sample_deletes, (std::vector<std::pair<uint32_t, uint32_t>>{{s1, 1}, {s2, 1}}));
    EXPECT_EQ(ReadGuestU32(device + 284), 0u);
    EXPECT_EQ(ReadGuestU32(device + 80), 0u);
    EXPECT_FALSE(live_blocks.count(voice));
    EXPECT_EQ(ReadGuestU32(device + 4), 0u);
    EXPECT_EQ(CallsTo(kDeviceRelease)[0].args, std::vector<uint32_t>{kHostDevice});
    EXPECT_EQ(ReadGuestU32(device + 288), 0x4242u);
}

TEST_F(DeviceMusicTest, UpdateAndPauseReachEveryVoice) {
    std::vector<uint32_t> voices;
    // 3 and 53 both leave 3 modulo 50 and so share a bucket. Update and pause have to follow the
    // links within a bucket, not just visit its first voice.
    for (uint32_t id : {3u, 53u, 7u}) {
        const uint32_t v = MakeStreamVoice(device);
        WriteGuestU32(v + 8, id);
        CallThiscall(0x12cb90, device + 76, {v});
        voices.push_back(v);
    }
    std::vector<std::pair<uint32_t, uint32_t>> updates;
    const uint32_t table = AllocData(80);
    // The real methods are copied and only slot 18 is replaced, so pause and resume still run
    // their own code on these voices.
    for (uint32_t i = 0; i < 20; ++i) WriteGuestU32(table + 4 * i, ReadGuestU32(kStreamVtable + 4 * i));
    WriteGuestU32(table + 72, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      updates.push_back({c->ecx, a[0]});
                      return 1u;
                  })));
    for (uint32_t v : voices) WriteGuestU32(v, table);
    DeviceUpdate(0.25f);
    EXPECT_EQ(updates.size(), 3u);
    for (auto [v, s] : updates) EXPECT_EQ(s, Bits(0.25f));
    // This library call is made once per device update, not once per voice.
    EXPECT_EQ(CallsTo(kStub).size(), 1u);
    CallThiscall(0x12cfe0, device, {1});
    for (uint32_t v : voices) EXPECT_EQ(Flags(v) & 0x20, 0x20u);
    for (int i = 0; i < 2; ++i) {  // resume, then a resume of running voices changes nothing
        CallThiscall(0x12cfe0, device, {0});
        for (uint32_t v : voices) EXPECT_EQ(Flags(v) & 0x20, 0u) << i;
    }
}

// Mode 1 normally makes a new piece wait for the old one to fade. With an empty chain there is
// nothing to wait for, so the piece plays at once, without a fade, at level 0.75.
TEST_F(DeviceMusicTest, ANewPieceStartsAtTheMusicLevel) {
    WriteGuestU32(device + 296, Bits(0.75f));
    EXPECT_EQ(PlayMusic("music/One.wav", 1, 2.0f), 1u);
    const uint32_t head = Head();
    ASSERT_NE(head, 0u);
    EXPECT_EQ(ReadGuestU32(head), kMusicVtable);
    EXPECT_EQ(ReadText(head + 732), "music/One.wav");
    EXPECT_EQ(ReadWords(head + 720, 3), (std::vector<uint32_t>{0, 0, 0}));  // the mode is 0 already: unchanged
    EXPECT_EQ(ReadGuestU32(head + 84), Volume(0.75f));
    EXPECT_EQ(Flags(head) & 0xC8, 0xC8u);  // looping, started, streaming
    EXPECT_EQ(ReadGuestU32(head + 92), 0u);
    EXPECT_EQ(ReadGuestU32(device + 292), 1u);
}

// Construction clears the transition; an open that succeeds clears it again and keeps the
// name, one that fails leaves both.
TEST_F(DeviceMusicTest, ConstructionAndOpenResetTheTransition) {
    const uint32_t music = AllocData(988);
    std::memset(GuestPtr(music), 0xCD, 988);
    EXPECT_EQ(CallThiscall(0x12d3c0, music, {device}), music);
    EXPECT_EQ(ReadGuestU32(music), kMusicVtable);
    EXPECT_EQ(ReadWords(music + 720, 3), (std::vector<uint32_t>{0, 0, 0}));
    // A fade-in 1.5 seconds into 4. The failed open must leave it as it is; the later successful
    // one clears it.
    const std::vector<uint32_t> running = {2, Bits(1.5f), Bits(4.0f)};
    WriteWords(music + 720, {2, Bits(1.5f), Bits(4.0f)});
    WriteText(music + 732, "old.wav");
    results[kWaveSourceCreate] = 0x80070002;
    EXPECT_EQ(CallThiscall(0x12d420, music, {Name("Tunes/New.wav")}) & 0xFF, 0u);
    EXPECT_EQ(ReadWords(music + 720, 3), running);
    EXPECT_EQ(ReadText(music + 732), "old.wav");
    results[kWaveSourceCreate] = 0;
    EXPECT_EQ(CallThiscall(0x12d420, music, {Name("Tunes/New.wav")}) & 0xFF, 1u);
    EXPECT_EQ(ReadWords(music + 720, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadText(music + 732), "Tunes/New.wav");
}

// The names differ only in case and still match, so the stream is reused: one wave source is
// created in all. The running fade-out is cancelled and the volume restored. The new fade time is
// stored, but with mode 0 it drives nothing.
TEST_F(DeviceMusicTest, AskingForTheCurrentPieceRestartsIt) {
    ASSERT_EQ(PlayMusic("Music/Theme.wav", 0, 0.0f), 1u);
    const uint32_t head = Head();
    WriteGuestU32(head + 720, 1);  // fading out
    WriteGuestU32(head + 724, Bits(0.5f));
    WriteGuestU32(head + 84, 0x1234);
    SetFlags(head, 0);
    EXPECT_EQ(PlayMusic("MUSIC/theme.WAV", 2, 3.5f), 1u);
    EXPECT_EQ(Head(), head);
    EXPECT_EQ(ReadWords(head + 720, 3), (std::vector<uint32_t>{0, 0, Bits(3.5f)}));
    EXPECT_EQ(ReadGuestU32(head + 84), Volume(1.0f));
    EXPECT_EQ(Flags(head) & 0x8, 0x8u);
    EXPECT_EQ(CallsTo(kWaveSourceCreate).size(), 1u);
}

// Mode 1 in full: fade the current piece out, delete it, then fade the waiting one in. Each half
// lasts the requested time multiplied by stretch, here 2.0 * 0.4375 = 0.875 seconds.
TEST_F(DeviceMusicTest, FadeOutThenInAcrossUpdates) {
    ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
    const uint32_t old = Head();
    ASSERT_EQ(PlayMusic("b.wav", 1, 2.0f), 1u);
    const uint32_t added = Head();
    EXPECT_NE(added, old);
    EXPECT_EQ(ReadGuestU32(added + 92), old);
    const float duration = static_cast<float>(2.0 * stretch);
    EXPECT_EQ(ReadWords(old + 720, 3), (std::vector<uint32_t>{1, 0, Bits(duration)}));
    EXPECT_EQ(Flags(added) & 0x80, 0u);  // waits
    // Halfway: the old one's volume follows the fade.
    DeviceUpdate(duration / 2);
    // t is taken from the elapsed time the guest stored, here 0.4375 / 0.875 = 0.5. The volume is
    // then 1733.5 * (0.96875 - 0.5) - 1733.5, which truncates to -920.
    const double t = double{ReadGuestU32(old + 724) ? Float(ReadGuestU32(old + 724)) : 0.0f} / duration;
    EXPECT_EQ(ReadGuestU32(old + 84), Volume(1.0f, double{high} - t));
    EXPECT_EQ(ReadGuestU32(device + 292), 1u);
    // Done: that same update deletes the old one and starts the new one's fade-in.
    live_blocks[old] = 988;
    DeviceUpdate(duration);
    EXPECT_FALSE(live_blocks.count(old));
    EXPECT_EQ(ReadGuestU32(added + 92), 0u);
    // Elapsed is still 0: the update that starts the fade-in does not also advance it.
    EXPECT_EQ(ReadWords(added + 720, 3), (std::vector<uint32_t>{2, 0, Bits(duration)}));
    EXPECT_EQ(Flags(added) & 0x88, 0x88u);
    EXPECT_EQ(ReadGuestU32(device + 292), 0u);
    // The fade-in completes at the music level.
    DeviceUpdate(duration * 2);
    EXPECT_EQ(ReadGuestU32(added + 720), 0u);
    EXPECT_EQ(ReadGuestU32(added + 84), Volume(1.0f));
}

// The waiting piece is started only while +292 holds 1. With 0 or 2 there, the finished older
// stream is just unlinked and deleted, and the head is left as it was.
TEST_F(DeviceMusicTest, AFinishedOlderStreamIsOnlyDeletedUnlessTheChangeWaits) {
    for (uint32_t change : {0u, 2u}) {
        SCOPED_TRACE(change);
        ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
        const uint32_t old = Head();
        ASSERT_EQ(PlayMusic("b.wav", 1, 2.0f), 1u);
        const uint32_t head = Head();
        SetFlags(old, 0x10);  // finished
        WriteGuestU32(head + 720, 0);
        SetFlags(head, 0);
        WriteGuestU32(device + 292, change);
        live_blocks[old] = 988;
        DeviceUpdate(0.1f);
        EXPECT_FALSE(live_blocks.count(old));
        EXPECT_EQ(ReadGuestU32(head + 92), 0u);
        EXPECT_EQ(ReadGuestU32(head + 720), 0u);  // no fade-in
        EXPECT_EQ(Flags(head) & 0x80, 0u);        // not played
        EXPECT_EQ(ReadGuestU32(device + 292), change);
        // Empties the chain, so that the next round's first piece does not find this one as the
        // current piece.
        WriteGuestU32(device + 288, 0);
    }
}

TEST_F(DeviceMusicTest, NoNameWithCrossFadeOnlyFadesOut) {
    ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
    const uint32_t head = Head();
    EXPECT_EQ(PlayMusic("", 2, 4.0f), 1u);
    EXPECT_EQ(Head(), head);
    // Mode 2 uses the fade time as given, 4.0 seconds; only mode 1 applies stretch.
    EXPECT_EQ(ReadWords(head + 720, 3), (std::vector<uint32_t>{1, 0, Bits(4.0f)}));
    EXPECT_EQ(CallsTo(kWaveSourceCreate).size(), 1u);
    // Faded out: stopped, finished, and popped from the chain by the device.
    live_blocks[head] = 988;
    DeviceUpdate(5.0f);
    EXPECT_EQ(Head(), 0u);
    EXPECT_FALSE(live_blocks.count(head));
}

// A cut does not depend on the new piece opening: the current one is deleted either way, so a
// failure leaves silence and an empty chain.
TEST_F(DeviceMusicTest, ACutToAPieceThatCannotOpenEmptiesTheChain) {
    ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
    const uint32_t head = Head();
    live_blocks[head] = 988;
    results[kWaveSourceCreate] = 0x80070002;
    EXPECT_EQ(PlayMusic("missing.wav", 0, 1.0f), 0u);
    EXPECT_FALSE(live_blocks.count(head));
    EXPECT_EQ(Head(), 0u);
    EXPECT_TRUE(live_blocks.empty());  // the stream that failed to open is deleted too
}

// A new piece that cannot be made (its open fails, or there is no memory for it): the
// change mode still applies to the current piece, which stays the head.
TEST_F(DeviceMusicTest, ANewPieceThatCannotBeMadeStillChangesTheCurrentOne) {
    const struct {
        bool open_fails;
        uint32_t mode, result;
        std::vector<uint32_t> transition;  // the current piece's mode, elapsed, duration
    } rows[] = {
        {true, 1, 0, {1, 0, Bits(static_cast<float>(3.0f * double{stretch}))}},
        {true, 2, 0, {1, 0, Bits(3.0f)}},
        {false, 2, 1, {1, 0, Bits(3.0f)}},
        {true, 3, 0, {0, 0, 0}},  // another mode: nothing more
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        WriteGuestU32(device + 288, 0);
        results[kWaveSourceCreate] = 0;
        fail_new = false;
        ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
        const uint32_t current = Head();
        // Dropping older entries leaves the current piece as the only tracked block, so a size of
        // 1 afterwards means that nothing of the failed piece remains.
        live_blocks.clear();
        live_blocks[current] = 988;
        if (row.open_fails)
            results[kWaveSourceCreate] = 0x80070002;
        else
            fail_new = true;
        EXPECT_EQ(PlayMusic("b.wav", row.mode, 3.0f), row.result);
        EXPECT_EQ(Head(), current);
        EXPECT_EQ(ReadGuestU32(current + 92), 0u);
        EXPECT_EQ(ReadWords(current + 720, 3), row.transition);
        // The requested mode is recorded even when no new piece could be made, and even for mode
        // 3, which starts no transition.
        EXPECT_EQ(ReadGuestU32(device + 292), row.mode);
        EXPECT_EQ(live_blocks.size(), 1u);  // a stream that failed to open is deleted
        EXPECT_TRUE(live_blocks.count(current));
    }
}

TEST_F(DeviceMusicTest, TheLevelChangesARunningFade) {
    ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
    const uint32_t head = Head();
    // Starts a fade-in of 8 seconds directly on the stream; the next line puts it 2 seconds in. At
    // level 0.5 the volume becomes 1733.5 * 0.5 * 0.25 - 1733.5, truncated to -1516.
    CallThiscall(0x12d480, head, {2, Bits(8.0f)});
    WriteGuestU32(head + 724, Bits(2.0f));
    CallThiscall(kSetMusicVolume, device, {Bits(0.5f)});
    EXPECT_EQ(ReadGuestU32(device + 296), Bits(0.5f));
    EXPECT_EQ(ReadGuestU32(head + 84), Volume(0.5f, 2.0 / 8.0));
    // The setter clamps to low and high: 0.01 is stored as 0.03125 and 1.5 as 0.96875. The level
    // of 1.0 set by construction does not go through it, so it can lie above that upper limit.
    for (auto [level, stored] : {std::pair{0.01f, 0.03125f}, {1.5f, 0.96875f}, {0.5f, 0.5f}}) {
        WriteGuestU32(head + 720, 0);
        CallThiscall(kSetMusicVolume, device, {Bits(level)});
        EXPECT_EQ(ReadGuestU32(device + 296), Bits(stored));
        EXPECT_EQ(ReadGuestU32(head + 84), Volume(stored));
    }
    // Every stream of the chain takes the level: the waiting new piece its volume, the older
    // one fading out behind it through its fade.
    ASSERT_EQ(PlayMusic("b.wav", 1, 4.0f), 1u);
    const uint32_t added = Head();
    ASSERT_EQ(ReadGuestU32(added + 92), head);
    WriteGuestU32(head + 724, Bits(1.0f));
    CallThiscall(kSetMusicVolume, device, {Bits(0.625f)});
    EXPECT_EQ(ReadGuestU32(added + 84), Volume(0.625f));
    // The 4-second request was stretched to 1.75, so one second in gives t = 1 / 1.75, about
    // 0.571.
    const double t = 1.0 / Float(ReadGuestU32(head + 728));
    EXPECT_EQ(ReadGuestU32(head + 84), Volume(0.625f, double{high} - t));
}

TEST_F(DeviceMusicTest, FadeVolumesFollowTheFormula) {
    ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
    const uint32_t head = Head();
    // The fixed seed gives the same sequence on each run, so a failing index can be reproduced.
    std::mt19937 rng(105);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t mode = 1 + i % 2;
        // Elapsed stays below 0.9 of the duration and the step adds at most 0.05, so t stays under
        // high. The completed branch is therefore reached through durations of at most 0.03125,
        // which only a few of the 2000 rounds draw.
        const float duration = 0.01f + 10.0f * unit(rng), elapsed = duration * unit(rng) * 0.9f,
                    step = duration * 0.05f * unit(rng), level = low + (high - low) * unit(rng);
        WriteGuestU32(device + 296, Bits(level));
        WriteWords(head + 720, {mode, Bits(elapsed), Bits(duration)});
        SetFlags(head, 0);  // not streaming: the pump stays out of it
        EXPECT_EQ(CallThiscall(kMusicUpdate, head, {Bits(step)}) & 0xFF, 1u);
        // Added in float, as the stored word is compared bit for bit; a sum kept in double could
        // differ in the last place.
        const float now = elapsed + step;
        ASSERT_EQ(ReadGuestU32(head + 724), Bits(now));
        const double t = double{now} / duration;
        // A fade counts as complete once t reaches high, not 1: one of 0.875 seconds ends at about
        // 0.848. A duration not above low completes at once, whatever the elapsed time.
        if (duration > low && t < high) {
            ASSERT_EQ(ReadGuestU32(head + 84), Volume(level, mode == 1 ? double{high} - t : t)) << i;
            ASSERT_EQ(ReadGuestU32(head + 720), mode);
        } else {
            ASSERT_EQ(ReadGuestU32(head + 720), 0u);  // complete: a fade-out stops, a fade-in ends at the level
            ASSERT_EQ(Flags(head) & 0x10, mode == 1 ? 0x10u : 0u);
            if (mode == 2) ASSERT_EQ(ReadGuestU32(head + 84), Volume(level));
        }
    }
}

// With two pieces already in the chain, either mode first removes the older one, so at most two
// remain. A cut then deletes the current piece too; a cross-fade keeps it behind the new one, and
// both fade over the same unstretched 3 seconds.
TEST_F(DeviceMusicTest, ACutOrCrossFadeToANewPieceDropsTheOlderStreamAndStartsTheNewOne) {
    for (uint32_t change : {0u, 2u}) {
        SCOPED_TRACE(change);
        WriteGuestU32(device + 288, 0);
        WriteGuestU32(device + 296, Bits(0.75f));
        ASSERT_EQ(PlayMusic("a.wav", 0, 0.0f), 1u);
        const uint32_t older = Head();
        ASSERT_EQ(PlayMusic("b.wav", 1, 2.0f), 1u);  // b waits with a fading out behind it
        const uint32_t current = Head();
        ASSERT_EQ(ReadGuestU32(current + 92), older);
        // Puts the waiting piece b into the no-transition state, so the fade-out checked below can
        // only come from the request for c.
        WriteGuestU32(current + 720, 0);
        live_blocks[older] = 988;
        live_blocks[current] = 988;
        EXPECT_EQ(PlayMusic("c.wav", change, 3.0f), 1u);
        const uint32_t added = Head();
        ASSERT_NE(added, current);
        EXPECT_FALSE(live_blocks.count(older));  // the older stream is stopped and deleted first
        EXPECT_EQ(Flags(added) & 0xC8, 0xC8u);  // played looped at once
        if (change == 0) {
            EXPECT_FALSE(live_blocks.count(current));
            EXPECT_EQ(ReadGuestU32(added + 92), 0u);
            EXPECT_EQ(ReadWords(added + 720, 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(ReadGuestU32(added + 84), Volume(0.75f));
        } else {
            EXPECT_TRUE(live_blocks.count(current));
            EXPECT_EQ(ReadGuestU32(current + 92), 0u);
            EXPECT_EQ(ReadGuestU32(added + 92), current);
            EXPECT_EQ(ReadWords(current + 720, 3), (std::vector<uint32_t>{1, 0, Bits(3.0f)}));
            EXPECT_EQ(ReadWords(added + 720, 3), (std::vector<uint32_t>{2, 0, Bits(3.0f)}));
        }
        live_blocks.clear();
    }
}

}  // namespace TW_TEST_FILE_ID
