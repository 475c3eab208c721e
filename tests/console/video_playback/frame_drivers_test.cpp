// The frame decode and copy drivers over a record laid out by hand, with recording
// fakes for the clock, the service nodes, the sound pump, the audio block decoder, the
// picture decoder, the colour tables and the ten converters.
#include <cstring>
#include <string>

#include "runtime/guest_memory.h"
#include "video_fixture.h"

namespace {
using namespace video_test;

// Runs the decode routine at kDecode and the copy routine at kCopy on a record that MakeRecord
// writes word by word into guest memory. FrameDriverTest::SetUp first puts fakes in place of the
// routines they call and then builds the record, so a test changes just the words it is about
// before it calls Decode or Copy. The fakes report through shared members: log keeps the order of
// calls, while planes and converts keep the argument lists of the picture decoder and the
// converters. SoundPacketTest adds opened sound tracks with their rings, and CopyTest adds the two
// jump tables.
constexpr uint32_t kDecode = 0x2095f0, kCopy = 0x208fe0;
constexpr uint32_t kMemcpy = 0x18ea40, kPump = 0x208b80, kTryLock = 0x20bbd0, kLock = 0x20bc00, kUnlock = 0x20bc90,
                   kSleep0 = 0x20bda0, kClockStart = 0x208de0, kAudioBlock = 0x216c70, kPlanes = 0x211670,
                   kTables = 0x20d800;
// These are addresses of guest words and not of routines. SetUp stores 0x4100 and 0x4200 in them,
// and those values come back as the first argument of the lock calls in the log, which tells the
// two services apart.
constexpr uint32_t kReadAheadService = 0x49EE14, kSoundService = 0x49EE18;
// Each table holds ten words and is indexed by format - 3, so the word at + 4 belongs to format 4.
constexpr uint32_t kWholeTable = 0x2095A0, kAreasTable = 0x2095C8;
// Converters: whole picture and changed areas of families 1..5.
constexpr uint32_t kWhole[5] = {0x21b5e0, 0x21cad0, 0x21de90, 0x21f420, 0x220550};
// Must stay in the same order as kWhole: the tests take family f from index f - 1 of either array.
constexpr uint32_t kAreas[5] = {0x21b630, 0x21cb20, 0x21dee0, 0x21f470, 0x2205a0};
// Plain numbers that the tests compare as arguments. The picture decoder and the converters are
// fakes that touch no pixels, so nothing has to be allocated here.
constexpr uint32_t kPicA = 0x01810000, kPicB = 0x01820000, kAlphaA = 0x01830000, kAlphaB = 0x01840000;

struct FrameDriverTest : VideoFixture {
    // r is the guest address of the record and io that of the reader's block inside it, 272 bytes
    // further on. now is the clock's latest answer, which the clock fake raises by 7 before it
    // returns it.
    uint32_t r = 0, io = 0, now = 5000, trylock_answer = 1, step_calls = 0;
    std::vector<std::string> log;
    // One argument list per call. converter_hit grows together with converts, so the same index in
    // both belongs to the same call.
    std::vector<std::vector<uint32_t>> planes, converts;
    std::vector<uint32_t> converter_hit;

    void Note(const std::string& s) { log.push_back(s); }
    // Makes a fake that logs its name and its arguments in decimal, such as "tables 4". The answer
    // is read through the pointer at the time of the call, so a test can still change
    // trylock_answer after SetUp; what the pointer names must outlive the fake. Without a pointer
    // the answer is 0.
    FakeFunction Logger(const std::string& name, int args, const uint32_t* answer = nullptr) {
        return Stdcall(args, [this, name, answer](GuestContext*, const std::vector<uint32_t>& a) {
            std::string s = name;
            for (uint32_t v : a) s += " " + std::to_string(v);
            Note(s);
            return answer ? *answer : 0u;
        });
    }
    void SetUp() override {
        VideoFixture::SetUp();
        // Each read gives a new time (5007, 5014, 5021 and so on), so an expected time also tells
        // which read it came from.
        Fake(kTimeNow, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return now += 7; }));
        // The whole source is read before the first byte is written, so overlapping ranges come
        // out as with a move. The answer is the destination.
        Fake(kMemcpy, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 std::vector<uint8_t> b(a[2]);
                 for (uint32_t i = 0; i < a[2]; ++i) b[i] = ReadGuest<uint8_t>(a[1] + i);
                 for (uint32_t i = 0; i < a[2]; ++i) WriteGuest<uint8_t>(a[0] + i, b[i]);
                 return a[0];
             }));
        Fake(kPump, Logger("pump", 1));
        Fake(kTryLock, Logger("trylock", 2, &trylock_answer));
        Fake(kLock, Logger("lock", 2));
        Fake(kUnlock, Logger("unlock", 2));
        Fake(kSleep0, Logger("sleep", 0));
        Fake(kTables, Logger("tables", 1));
        // This routine gets its record in esi and not on the stack, so the fake works on the
        // context directly and drops the return address itself with esp += 4. It writes +576 just
        // when that is 0, so a clock start set by a test beforehand survives.
        Fake(kClockStart, [this](GuestContext* c) {
            Note("clock " + std::to_string(c->esi));
            if (ReadGuestU32(c->esi + 576) == 0) WriteGuestU32(c->esi + 576, 1);
            c->esp += 4;
        });
        // An audio block: u32 m (its samples' bytes), then m bytes of samples.
        Fake(kAudioBlock, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The block's address is logged relative to the record, and the expected lines
                 // subtract r as well, so it does not matter where the allocator puts the frame.
                 Note("audio " + std::to_string(a[0]) + " " + std::to_string(a[3] - r));
                 // Samples, their bytes and the cursor in the caller's frame words.
                 EXPECT_EQ((std::vector<uint32_t>{a[1], a[2], a[4]}),
                           (std::vector<uint32_t>{c->ebp - 4, c->ebp - 8, c->ebp - 12}));
                 const uint32_t m = ReadGuestU32(a[3]);
                 WriteGuestU32(a[1], a[3] + 4);
                 WriteGuestU32(a[2], m);
                 // The cursor ends behind the block: m = 6 moves it by 4 + 6 = 10. The next block
                 // may therefore start off a word boundary, as in the ring test.
                 WriteGuestU32(a[4], a[3] + 4 + m);
                 return 0u;
             }));
        Fake(kPlanes, Stdcall(14, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(io + 40), 1u);  // busy while the picture is decoded
                 planes.push_back(a);
                 Note("planes");
                 // A value that must not come through: the first test expects 0 from Decode. The
                 // converters' 0x77 does the same for Copy.
                 return 0x1234u;
             }));
        for (int f = 0; f < 5; ++f) {
            for (int areas = 0; areas < 2; ++areas) {
                const uint32_t address = areas ? kAreas[f] : kWhole[f];
                // f counts from 0 here, so 1, 3 and 4 are families 2, 4 and 5, which take the
                // alpha picture as a thirteenth argument. The count has to be exact, because a
                // stdcall routine removes its own arguments and a wrong number would leave the
                // caller's stack pointer off.
                const int n = (f == 1 || f == 3 || f == 4) ? 13 : 12;
                Fake(address, Stdcall(n, [this, address](GuestContext*, const std::vector<uint32_t>& a) {
                         EXPECT_EQ(ReadGuestU32(io + 40), 1u);  // busy while the picture is copied
                         converter_hit.push_back(address);
                         converts.push_back(a);
                         return 0x77u;
                     }));
            }
        }
        WriteGuestU32(kReadAheadService, 0x4100);
        WriteGuestU32(kSoundService, 0x4200);
        MakeRecord();
    }
    void MakeRecord() {
        r = NewRecord();
        io = r + 272;
        // Offsets here count from the record. +12 (3) is the frame wanted and +684 (2) the one
        // decoded last; as they differ, Decode has work to do and leaves 3 in +684. Tests that
        // want the same frame decoded again write 0 to +684 first.
        auto set = [&](uint32_t off, uint32_t v) { WriteGuestU32(r + off, v); };
        set(12, 3);
        set(684, 2);
        set(20, 25), set(24, 1);
        set(32, 0x30020000), set(36, 0x1357);
        set(188, kPicA), set(192, kPicB), set(196, 0), set(200, 0);
        set(204, 48), set(208, 32), set(224, 3), set(228, 6);
        // +228 gives the map's length as 6 bytes. The block is larger so that tests can look at
        // the byte past the map.
        const uint32_t map = AllocData(16);
        set(220, map);
        const uint32_t index = AllocData(16);
        WriteWords(index, {0x101, 0x200, 0x301, 0x400});
        set(268, index);
        set(532, 40), set(536, 30);
        set(612, 1);
        set(636, 25), set(640, 1);
        set(644, 4), set(648, 12);
        // Seven histories of four words each, reached through the pointers from +652 on. The
        // hundreds give the slot and the units the array (203 is slot 1 of array 3), so a value
        // that moves can be recognised wherever it lands.
        for (uint32_t a = 0; a < 7; ++a) {
            const uint32_t array = AllocData(16);
            WriteWords(array, {100 + a, 200 + a, 300 + a, 400 + a});
            set(652 + 4 * a, array);
        }
        set(620, 61), set(624, 62), set(628, 63);
        WriteWords(io + 48, {148, 152, 156});
        WriteWords(io + 68, {1000, 900});  // the read-ahead buffer is full: no top-up
        // The reader's step routine is called through a pointer in its own block, so the fake gets
        // an address from FakeAt. A top-up of the read-ahead shows as "step" in the log.
        WriteGuestU32(io + 16, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[0], io);
                          Note("step");
                          return 1u;
                      })));
        // No sound tracks; the frame data is the picture data.
        set(240, 0);
        set(260, AllocData(64));
    }
    uint32_t F(uint32_t off) { return ReadGuestU32(r + off); }
    uint32_t Decode() { return CallStdcall(kDecode, {r}); }
};

TEST_F(FrameDriverTest, AFirstDecodeKeepsItsStatisticsAndSwapsThePictures) {
    EXPECT_EQ(Decode(), 0u);
    // 5000 + 7, the first of the clock's answers; the next ones are 5014, 5021 and 5028. Of the
    // totals checked below, +624 grows by one gap of 7 and +620 by two.
    const uint32_t start = 5007;
    EXPECT_EQ(F(568), start);
    // What slot 0 of each array receives: the start time, the totals from +624, +620 and +628 as
    // they stood before this decode, then the reader's words from io + 48. Older values move up
    // one slot and 400 + a drops out. Slot 1 of the first array is the exception: on a first
    // decode it becomes start - 40, one frame's time earlier (1000 x 1 / 25 ms).
    const uint32_t first[7] = {start, 62, 61, 63, 148, 152, 156};
    for (uint32_t a = 0; a < 7; ++a)
        EXPECT_EQ(ReadWords(F(652 + 4 * a), 4),
                  (std::vector<uint32_t>{first[a], a == 0 ? start - 40 : 100 + a, 200 + a, 300 + a}))
            << a;
    EXPECT_EQ(F(564), start);
    EXPECT_EQ(ReadGuestU32(io + 52), 0u);
    EXPECT_EQ(ReadGuestU32(io + 56), 0u);
    EXPECT_EQ(F(588), start);
    ASSERT_EQ(planes.size(), 1u);
    // +184 was 0, so the new picture goes to the second buffer and the first is passed after it;
    // +184 then turns to 1. The zeros stand where the alpha pictures would be, since +196 and +200
    // are 0.
    EXPECT_EQ(planes[0], (std::vector<uint32_t>{kPicB, kPicA, 0, 0, F(220), 40, 30, 48, 32, F(260), 1, r + 708,
                                                0x30020000, 0x1357}));
    EXPECT_EQ(F(184), 1u);
    EXPECT_EQ(F(560), 1u);
    EXPECT_EQ(F(180), 0xFFFFFFFFu);
    EXPECT_EQ(F(576), 5021u);  // the clock starts now (t1 was 5014)
    // +560 and +580 belong together: the copy driver takes a picture's due time from their
    // difference, as the late copy test works out.
    EXPECT_EQ(F(580), 0u);
    EXPECT_EQ(F(572), 5028u);
    EXPECT_EQ(F(624), 62u + 7);
    EXPECT_EQ(F(620), 61u + 14);
    EXPECT_EQ(F(684), 3u);
    EXPECT_EQ(F(16), 3u);
    EXPECT_EQ(ReadGuestU32(io + 40), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"planes"}));
    // The same frame again: nothing at all.
    std::vector<uint32_t> before = ReadWords(r, 200);
    // The 200 words cover the record up to r + 800, but the histories lie in blocks of their own
    // and have to be added by hand. A second shift of the histories would go unnoticed without
    // them.
    for (uint32_t a = 0; a < 7; ++a) {
        auto w = ReadWords(F(652 + 4 * a), 4);
        before.insert(before.end(), w.begin(), w.end());
    }
    EXPECT_EQ(Decode(), 0u);
    std::vector<uint32_t> after = ReadWords(r, 200);
    for (uint32_t a = 0; a < 7; ++a) {
        auto w = ReadWords(F(652 + 4 * a), 4);
        after.insert(after.end(), w.begin(), w.end());
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(planes.size(), 1u);
    EXPECT_EQ(CallStdcall(kDecode, {0}), 0u);
}

TEST_F(FrameDriverTest, LaterDecodesPumpTheSoundAndTopUpTheReadAhead) {
    // Any value but 0 in +564 marks a decode that is not the first. Together with one opened track
    // in +688 it brings the pump calls before and after the picture.
    WriteGuestU32(r + 564, 1);
    WriteGuestU32(r + 688, 1);
    WriteGuestU32(r + 540, AllocData(4));
    WriteGuestU32(r + 240, 0);
    WriteGuestU32(r + 184, 1);
    WriteGuestU32(r + 196, kAlphaA);
    WriteGuestU32(r + 200, kAlphaB);
    // A clock start that is already there; the check for 9 further down shows that four decodes
    // leave it alone.
    WriteGuestU32(r + 576, 9);
    // held 74, useful 99: (7400 + 100) / 100 = 75 > 74, no top-up; held 73: 74, top-up.
    struct Case {
        // held goes to io + 72, flags to +32 and trylock is the answer of the try-lock. middle
        // lists the calls expected between the first pump and the picture decoder.
        uint32_t held, flags, trylock;
        std::vector<std::string> middle;
    };
    const std::string node = std::to_string(0x4100) + " " + std::to_string(r + 272 + 220);
    // When the lock is taken, one step runs inside it. When it is refused, the driver does not
    // wait for it: it sleeps once and decodes without a top-up, and with 0x08000000 in +32 even
    // the sleep is left out.
    for (const Case& k : {Case{74, 0, 1, {}}, Case{73, 0, 1, {"trylock " + node, "step", "unlock " + node}},
                          Case{73, 0, 0, {"trylock " + node, "sleep"}},
                          Case{73, 0x08000000, 0, {"trylock " + node}}}) {
        SCOPED_TRACE(k.held);
        WriteGuestU32(r + 684, 0);
        WriteWords(io + 68, {99, k.held});
        WriteGuestU32(r + 32, k.flags);
        trylock_answer = k.trylock;
        log.clear();
        planes.clear();
        Decode();
        std::vector<std::string> want = {"pump " + std::to_string(r)};
        want.insert(want.end(), k.middle.begin(), k.middle.end());
        want.push_back("planes");
        want.push_back("pump " + std::to_string(r));
        EXPECT_EQ(log, want);
    }
    // Buffer 1 held the newest picture before the last decode: alternation.
    EXPECT_EQ(F(576), 9u);
    // Four decodes starting from 1 bring the index back to 1, so the fifth writes buffer 0. The
    // alpha pictures swap together with the pictures.
    EXPECT_EQ(F(184), 1u);
    WriteGuestU32(r + 684, 0);
    planes.clear();
    Decode();
    EXPECT_EQ((std::vector<uint32_t>{planes[0][0], planes[0][1], planes[0][2], planes[0][3]}),
              (std::vector<uint32_t>{kPicA, kPicB, kAlphaA, kAlphaB}));
    EXPECT_EQ(F(184), 0u);
    // A streaming-free record (+264) or a reading reader (io +32) takes no top-up.
    for (auto [off, v] : {std::pair{r + 264, 1u}, std::pair{io + 32, 1u}}) {
        WriteGuestU32(off, v);
        WriteGuestU32(r + 684, 0);
        // With nothing held, the share is (0 + 100) / 100 = 1, far below 75, so a top-up would be
        // due. The three lines left in the log (pump, planes, pump) show that the word set above
        // is enough to prevent even the try-lock.
        WriteWords(io + 68, {99, 0});
        log.clear();
        Decode();
        EXPECT_EQ(log.size(), 3u);
        WriteGuestU32(off, 0);
    }
}

TEST_F(FrameDriverTest, TheChangedAreaMapIsClearedUnlessACopyWasSkipped) {
    const uint32_t map = F(220);
    // Length 8 takes the literal's closing zero along, so that the map can be read back as text.
    WriteBytes(map, "\x01\x02\x03\x04\x05\x06\x07", 8);
    // +700 is the word the copy driver sets to 1 when it skips a copy. Clearing the map then would
    // lose the areas changed by the picture that was never copied; kept, they stay marked for the
    // next copy.
    WriteGuestU32(r + 700, 1);
    Decode();
    EXPECT_EQ(ReadText(map), "\x01\x02\x03\x04\x05\x06\x07");
    WriteGuestU32(r + 700, 0);
    WriteGuestU32(r + 684, 0);
    Decode();
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ReadGuest<uint8_t>(map + i), 0) << i;
    // The byte behind the six counted by +228 must not be touched.
    EXPECT_EQ(ReadGuest<uint8_t>(map + 6), 7);
}

TEST_F(FrameDriverTest, AReaderFailureLatches) {
    // The reader's 5 becomes a plain 1 in the record's +28. That word makes the second call fail
    // too, although the reader's own error has been set back to 0 by then. A failed decode leaves
    // the frame number in +684 and the count in +560 as they were.
    WriteGuestU32(io + 28, 5);
    EXPECT_EQ(Decode(), 1u);
    EXPECT_EQ(F(28), 1u);
    EXPECT_EQ(ReadGuestU32(io + 40), 1u);
    WriteGuestU32(io + 28, 0);
    EXPECT_EQ(Decode(), 1u);
    EXPECT_TRUE(planes.empty());
    EXPECT_EQ(F(684), 2u);
    EXPECT_EQ(F(560), 0u);
}

// Sound packets: three file tracks; tracks 2 and 0 are opened (in that order).
struct SoundPacketTest : FrameDriverTest {
    uint32_t tracks = 0, rings[2] = {}, data = 0;
    // j counts opened tracks and not the file's: by the list {2, 0} in SetUp, record 0 serves file
    // track 2 and record 1 file track 0. write is an offset that becomes a pointer at +52, held a
    // byte count at +64, and size - held is the room left. The word at +60 comes back as the audio
    // fake's first argument, so the log names the track.
    void Track(uint32_t j, uint32_t size, uint32_t write, uint32_t held) {
        const uint32_t t = tracks + 372 * j;
        WriteGuestU32(t + 40, size);
        WriteGuestU32(t + 44, rings[j]);
        WriteGuestU32(t + 48, rings[j] + size);
        WriteGuestU32(t + 52, rings[j] + write);
        WriteGuestU32(t + 64, held);
        WriteGuestU32(t + 60, 0xDEC0 + j);
    }
    // The frame: packets as words, then the picture data.
    void Frame(std::vector<uint32_t> words) {
        data = AllocData(256);
        // Fits frames made of whole words. The ring test passes just its first two words this way
        // and writes the rest itself, because its blocks do not all start on word boundaries.
        for (size_t i = 0; i < words.size(); ++i) WriteGuestU32(data + 4 * i, words[i]);
        WriteGuestU32(r + 260, data);
    }
    void SetUp() override {
        FrameDriverTest::SetUp();
        tracks = AllocData(2 * 372);
        rings[0] = AllocData(32);
        rings[1] = AllocData(32);
        // A mark in the bytes no block reaches.
        for (uint32_t ring : rings) std::memset(GuestPtr(ring), 0xEE, 32);
        WriteGuestU32(r + 696, tracks);
        // Three tracks in the file but two opened (+688). A frame has a packet for each of the
        // three, so the driver also has to step over that of track 1.
        WriteGuestU32(r + 240, 3);
        WriteGuestU32(r + 688, 2);
        const uint32_t list = AllocData(8);
        WriteWords(list, {2, 0});
        WriteGuestU32(r + 540, list);
        WriteGuestU32(r + 564, 1);  // not the first frame: the pump runs before and after
        Track(0, 16, 0, 0);
        Track(1, 16, 0, 0);
    }
    uint32_t Ring(uint32_t j, uint32_t i) { return ReadGuest<uint8_t>(rings[j] + i); }
};

TEST_F(SoundPacketTest, PacketsWithoutBytesTakeNoLock) {
    // Packet sizes 0, 8 and 0: the picture data starts at 4 + (4 + 8) + 4 = 20. The one packet
    // with bytes belongs to the track that is not opened, so there is nothing to lock for.
    Frame({0, 8, 0x11111111, 0x22222222, 0, 0xABCD});
    Decode();
    EXPECT_EQ(log, (std::vector<std::string>{"pump " + std::to_string(r), "planes", "pump " + std::to_string(r)}));
    EXPECT_EQ(planes[0][9], data + 20);  // stepped over the unopened track 1's packet
}

TEST_F(SoundPacketTest, BlocksFillTheRingsAndWrapAtTheirEnd) {
    // Track 0 (ring 1): d = 10 from blocks of 6 and 6 bytes; the ring holds 4 at 12.
    // Track 2 (ring 0): d = 4 from one block of 6; its ring has room for 3.
    Track(1, 16, 12, 4);
    Track(0, 16, 5, 13);
    // Track 0: n 24 at +0, d 10 at +4, blocks (u32 m, m bytes) at +8 and +18.
    // Track 1 (not opened): n 0 at +28. Track 2: n 14 at +32, d 4 at +36, a block at +40.
    // The picture data at +50.
    Frame({24, 10});
    // n counts what follows its own word: 4 for d and two blocks of 10 make 24, so the next packet
    // starts at 4 + 24 = 28. d is smaller than the 12 sample bytes in the blocks, so the second
    // block is cut off after 4.
    const uint32_t t0 = data + 8;
    WriteGuestU32(t0, 6);
    WriteBytes(t0 + 4, "\x01\x02\x03\x04\x05\x06", 6);
    WriteGuestU32(t0 + 10, 6);
    WriteBytes(t0 + 14, "\x11\x12\x13\x14\x15\x16", 6);
    WriteGuestU32(data + 28, 0);
    WriteGuestU32(data + 32, 14);
    WriteGuestU32(data + 36, 4);
    WriteGuestU32(data + 40, 6);
    WriteBytes(data + 44, "\x31\x32\x33\x34\x35\x36", 6);
    WriteGuestU32(data + 50, 0xABCD);
    Decode();
    const std::string sound = std::to_string(0x4200) + " " + std::to_string(r + 768);
    // One lock spans the packets of both tracks and is released before the picture is decoded.
    // Packets are taken in the file's order, so record 1 (file track 0) comes before record 0.
    EXPECT_EQ(log, (std::vector<std::string>{"pump " + std::to_string(r), "lock " + sound,
                                             "audio " + std::to_string(0xDEC1) + " " + std::to_string(t0 - r),
                                             "audio " + std::to_string(0xDEC1) + " " + std::to_string(t0 + 10 - r),
                                             "audio " + std::to_string(0xDEC0) + " " + std::to_string(data + 40 - r),
                                             "unlock " + sound, "planes", "pump " + std::to_string(r)}));
    // 4 bytes up to the end, 2 from the start, then 4 of the second block.
    EXPECT_EQ((std::vector<uint32_t>{Ring(1, 12), Ring(1, 13), Ring(1, 14), Ring(1, 15), Ring(1, 0), Ring(1, 1)}),
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ((std::vector<uint32_t>{Ring(1, 2), Ring(1, 3), Ring(1, 4), Ring(1, 5), Ring(1, 6)}),
              (std::vector<uint32_t>{0x11, 0x12, 0x13, 0x14, 0xEE}));
    // 12 + 10 - 16 = 6 after the wrap, and the count held grows from 4 to 14.
    EXPECT_EQ(ReadGuestU32(tracks + 372 + 52), rings[1] + 6);
    EXPECT_EQ(ReadGuestU32(tracks + 372 + 64), 14u);
    EXPECT_EQ((std::vector<uint32_t>{Ring(0, 4), Ring(0, 5), Ring(0, 6), Ring(0, 7), Ring(0, 8)}),
              (std::vector<uint32_t>{0xEE, 0x31, 0x32, 0x33, 0xEE}));  // 3 of the 4 bytes: the ring is full
    // 13 held + 3 that fit = 16, the full size, and the write position moves by the same 3, from 5
    // to 8. The fourth byte is dropped.
    EXPECT_EQ(ReadGuestU32(tracks + 64), 16u);
    EXPECT_EQ(ReadGuestU32(tracks + 52), rings[0] + 8);
    // The walk follows n and not the bytes that found room: 32 + 4 + 14 = 50.
    EXPECT_EQ(planes[0][9], data + 50);
}

// The copy driver.
struct CopyTest : FrameDriverTest {
    static constexpr uint32_t kDest = 0x01900000;
    // Formats 3..12 in the fixture's jump tables, in another order than the cases'.
    const uint32_t whole[10] = {0x209335, 0x20923E, 0x20938C, 0x209295, 0x2092DA, 0x209587, 0x20923E, 0x2092DA,
                                0x209335, 0x209587};
    // Slot by slot these lead to the same families as the entries of whole. 0x209587, in the slots
    // of formats 8 and 12, converts nothing.
    const uint32_t areas[10] = {0x2094EB, 0x2093E8, 0x209543, 0x209443, 0x20948C, 0x209587, 0x2093E8, 0x20948C,
                                0x2094EB, 0x209587};
    void SetUp() override {
        FrameDriverTest::SetUp();
        for (uint32_t i = 0; i < 10; ++i) WriteWords(kWholeTable + 4 * i, {whole[i]});
        for (uint32_t i = 0; i < 10; ++i) WriteWords(kAreasTable + 4 * i, {areas[i]});
        // The zero at index 1 keeps Copy on the changed-area path while bit 31 is clear. Without a
        // zero among the first six bytes it would take the whole picture path.
        WriteBytes(F(220), "\x01\x00\x01\x01\x01\x01\x00", 7);  // one area unchanged
        // Makes the second buffer the newest, which is why kPicB and kAlphaB are expected as
        // sources.
        WriteGuestU32(r + 184, 1);
    }
    uint32_t Copy(uint32_t pitch, uint32_t height, uint32_t x, uint32_t y, uint32_t flags) {
        return CallStdcall(kCopy, {r, kDest, pitch, height, x, y, flags});
    }
};

TEST_F(CopyTest, EachFormatReachesItsFamilyWithTheRightArguments) {
    // family by handler: {no alpha, alpha}
    auto family = [](uint32_t handler) -> std::pair<int, int> {
        switch (handler) {
        case 0x20923E: case 0x2093E8: return {1, 2};
        case 0x209295: case 0x209443: return {1, 1};
        case 0x2092DA: case 0x20948C: return {3, 5};
        case 0x209335: case 0x2094EB: return {3, 4};
        case 0x20938C: case 0x209543: return {3, 3};
        default: return {0, 0};
        }
    };
    for (uint32_t alpha : {0u, 1u}) {
        WriteGuestU32(r + 196, alpha ? kAlphaA : 0);
        WriteGuestU32(r + 200, alpha ? kAlphaB : 0);
        for (uint32_t bit31 : {0u, 0x80000000u}) {
            for (uint32_t format = 0; format < 16; ++format) {
                SCOPED_TRACE(testing::Message() << format << " alpha " << alpha << " whole " << bit31);
                converts.clear(), converter_hit.clear(), log.clear();
                // 0x100 is there to show that a bit outside the format neither disturbs the choice
                // of the format nor gets lost on the way to the converter.
                const uint32_t flags = format | bit31 | 0x100;
                EXPECT_EQ(Copy(0x300, 30, 4, 5, flags), 0u);
                EXPECT_EQ(log.front(), "tables " + std::to_string(format));
                // The record's own flags from +32 are joined in: format 4 with bit 31 gives
                // 0x80000104 | 0x30020000 = 0xB0020104. The colour tables get the bare format, 4.
                const uint32_t eff = 0x30020000 | flags;
                EXPECT_EQ(F(680), eff);
                if (format < 3 || format > 12) {
                    EXPECT_TRUE(converts.empty());
                    continue;
                }
                const bool area_path = bit31 == 0;
                const uint32_t handler = (area_path ? areas : whole)[format - 3];
                const auto [plain, with_alpha] = family(handler);
                const int f = alpha ? with_alpha : plain;
                if (f == 0) {
                    EXPECT_TRUE(converts.empty());
                    continue;
                }
                ASSERT_EQ(converter_hit.size(), 1u);
                EXPECT_EQ(converter_hit[0], (area_path ? kAreas : kWhole)[f - 1]);
                // Both forms have eleven words up to here. The changed-area form passes the map
                // and the 3 from +224 before the picture, the whole form passes two zeros after
                // it.
                std::vector<uint32_t> want = area_path
                    ? std::vector<uint32_t>{kDest, 4, 5, 0x300, F(220), 3, kPicB, 40, 30, 48, 32}
                    : std::vector<uint32_t>{kDest, 4, 5, 0x300, kPicB, 0, 0, 40, 30, 48, 32};
                // The alpha picture goes in just before the flags. Families 1 and 3 have no place
                // for it, even when the record has alpha pictures.
                if (f == 2 || f == 4 || f == 5) want.push_back(alpha ? kAlphaB : 0);
                want.push_back(eff);
                EXPECT_EQ(converts[0], want);
            }
        }
    }
    EXPECT_EQ(ReadGuestU32(io + 40), 0u);
    EXPECT_EQ(CallStdcall(kCopy, {r, 0, 0x300, 30, 0, 0, 3}), 0u);
    EXPECT_EQ(CallStdcall(kCopy, {0, kDest, 0x300, 30, 0, 0, 3}), 0u);
}

TEST_F(CopyTest, AnUnknownJumpTableTargetEndsTheProgram) {
    // Slot 1 is format 4's, and the bad target lies one byte past a real handler (0x209443), so a
    // check by range would let it through. EXPECT_DEATH runs the call in a child process, so the
    // test goes on afterwards.
    WriteWords(kAreasTable + 4, {0x209444});
    EXPECT_DEATH(Copy(0x300, 30, 0, 0, 4), "jump table at 00209237 went to unknown target 00209444");
    WriteWords(kWholeTable + 4, {0x209296});
    EXPECT_DEATH(Copy(0x300, 30, 0, 0, 0x80000004), "jump table at 00209230 went to unknown target 00209296");
}

TEST_F(CopyTest, AFullMapTakesTheWholePicturePath) {
    // The map's length counts from its first byte; the byte past the map is 0 or not.
    struct Case {
        // Format 4 without alpha leads to family 1 in both tables, so the converter hit shows the
        // path alone. The run of non-zero bytes has to reach 6: rows one and two do, whatever the
        // seventh byte is, while row three stops at 0 and row four at 5.
        const char* map;
        uint32_t converter;
    } cases[] = {{"\x01\x02\x03\x04\x05\x06\x00", kWhole[0]},
                 {"\x01\x02\x03\x04\x05\x06\x07", kWhole[0]},
                 {"\x00\x02\x03\x04\x05\x06\x07", kAreas[0]},
                 {"\x01\x02\x03\x04\x05\x00\x07", kAreas[0]}};
    for (const Case& k : cases) {
        WriteBytes(F(220), k.map, 7);
        converter_hit.clear();
        Copy(0x300, 30, 0, 0, 4);
        ASSERT_EQ(converter_hit.size(), 1u);
        EXPECT_EQ(converter_hit[0], k.converter) << int(k.map[0]) << int(k.map[5]);
    }
}

TEST_F(CopyTest, ABottomUpPitchStartsAtTheLastRow) {
    const uint32_t p = 0x300, h = 30;
    // A negative pitch, written as 0 - 0x300. The start is row 29, at kDest + 0x300 x 29 = kDest +
    // 0x5700, and the pitch stays negative, so the following rows lie at lower addresses.
    Copy(0u - p, h, 0, 0, 4);
    EXPECT_EQ(converts[0][0], kDest + p * (h - 1));
    EXPECT_EQ(converts[0][2], 0u);
    EXPECT_EQ(converts[0][3], 0u - p);
    // y is worked into the address and then passed as 0: row 30 - 1 - 10 = 19, so kDest + 0x3900.
    Copy(0u - p, h, 0, 10, 4);
    EXPECT_EQ(converts[1][0], kDest + p * (h - 11));
    EXPECT_EQ(converts[1][2], 0u);
    // A pitch of 0 is not bottom-up: the destination and its row stay.
    Copy(0, h, 0, 10, 4);
    EXPECT_EQ(converts[2][0], kDest);
    EXPECT_EQ(converts[2][2], 10u);
}

TEST_F(CopyTest, LateCopiesAreSkippedThreeTimesInARow) {
    // Sound on: due = ((14 x 1000 - 4 x 1000) x 1 / 25) x 1.0 = 400 ms after the clock start.
    const uint32_t tracks = AllocData(372);
    WriteGuestU32(tracks + 100, 0x10000);
    WriteGuestU32(r + 696, tracks);
    WriteGuestU32(r + 688, 1);
    WriteGuestU32(r + 560, 14);
    WriteGuestU32(r + 580, 4);
    // Since this is not 0, the clock start fake leaves it alone and elapsed time counts from 1000.
    WriteGuestU32(r + 576, 1000);
    WriteGuestU32(r + 748, 100);
    WriteGuestU32(r + 584, 80);
    // now (after +7) - 100 - 1000 = elapsed: on time below 400, within 80 ms up to 480.
    struct Case {
        // skipped is expected in +700, late_run in +744 and skips in +704; result is what Copy
        // returns.
        uint32_t now, flags, result, skipped, late_run, skips;
        bool converted;
    };
    const Case cases[] = {
        {1000 + 100 + 390, 4, 0, 0, 0, 0, true},   // early
        {1000 + 100 + 470, 4, 0, 0, 0, 0, true},   // late within the allowance
        {1000 + 100 + 480, 4, 0, 0, 0, 0, true},   // late by the allowance exactly: still made
        {1000 + 100 + 500, 4, 1, 1, 1, 1, false},  // skipped
        {1000 + 100 + 500, 4, 1, 1, 2, 2, false},
        {1000 + 100 + 500, 4, 1, 1, 3, 3, false},
        {1000 + 100 + 500, 4, 0, 1, 0, 3, true},   // the fourth is made; +700 keeps 1
        {1000 + 100 + 500, 0x80004, 1, 1, 1, 3, true},  // made late, result 1
        {1000 + 100 + 380, 4, 0, 0, 1, 3, true},   // on time again
    };
    // The rows share one record and must run in this order. At 500 ms a copy is 100 late, over the
    // 80 allowed: +744 counts 1, 2, 3 and returns to 0 when the fourth copy is made, while +704
    // stays at 3 because it counts skips alone.
    for (const Case& k : cases) {
        // The clock fake adds 7 before it answers, so the driver's first read gives exactly k.now.
        now = k.now - 7;
        converter_hit.clear();
        log.clear();
        EXPECT_EQ(Copy(0x300, 30, 0, 0, k.flags), k.result) << k.now;
        EXPECT_EQ(F(700), k.skipped) << k.now;
        EXPECT_EQ(F(744), k.late_run) << k.now;
        EXPECT_EQ(F(704), k.skips) << k.now;
        EXPECT_EQ(converter_hit.size(), k.converted ? 1u : 0u) << k.now;
        EXPECT_EQ(log[1], "clock " + std::to_string(r));
        EXPECT_EQ(ReadGuestU32(io + 40), 0u);
    }
    // The open flags' 0x80000 also keeps a late copy.
    WriteGuestU32(r + 32, 0x80000);
    // With no skips in a row yet, a copy this late (607 ms against 400 + 80) would be skipped.
    // That it is made is therefore due to the flag and not to the limit of three.
    WriteGuestU32(r + 744, 0);
    now = 1000 + 100 + 600;
    converter_hit.clear();
    EXPECT_EQ(Copy(0x300, 30, 0, 0, 4), 1u);
    EXPECT_EQ(converter_hit.size(), 1u);
    // Paused, or without sound tracks: never skipped, no clock.
    WriteGuestU32(r + 32, 0);
    // The clock still stands far past the due time, so each of these words alone has to prevent
    // the skip. The third pair sets +20, the 25 of the frame rate, to 0. The single log line is
    // that of the colour tables.
    for (auto [off, v] : {std::pair{252u, 1u}, std::pair{688u, 0u}, std::pair{20u, 0u}}) {
        const uint32_t old = F(off);
        WriteGuestU32(r + off, v);
        log.clear();
        EXPECT_EQ(Copy(0x300, 30, 0, 0, 4), 0u);
        EXPECT_EQ(log.size(), 1u);
        WriteGuestU32(r + off, old);
    }
}

}  // namespace
