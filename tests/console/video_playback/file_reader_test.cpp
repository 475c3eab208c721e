// The default file reader over a test file served by the system routines' fakes (short
// reads on demand), with the video library's real clock driven by the test: open by name
// and over a handle, direct reads, the ring's fill step, reads from the ring with skips,
// seeks, wraps and direct reads of the rest, the end of the data and the rate limit.
#include <random>

#include "stream_clock.h"

namespace {
using namespace video_test;

constexpr uint32_t kIoOpen = 0x217EB0, kReadAt = 0x217860, kRead = 0x217980, kBufferSize = 0x217C60,
                   kSetBuffer = 0x217C80, kFillStep = 0x217D20, kFileClose = 0x217CE0;
constexpr uint32_t kCreateFile = 0x17e017, kReadFile = 0x17dbd0, kSetFilePointer = 0x17de17, kBoolCall = 0x17dae0;
constexpr uint32_t kMethodTable[6] = {0x217860, 0x217980, 0x217C60, 0x217C80, 0x217D20, 0x217CE0};

enum : uint32_t {
    kAtEnd = 28, kFillBusy = 32, kTotalRead = 36, kForeground = 40, kReadMs = 44, kWaitMs = 48, kFillIdleMs = 52,
    kFillBusyMs = 56, kRingBytes = 60, kPeak = 64, kReadHint = 68, kFilled = 72, kHandle = 76, kFilePos = 80,
    kDeliver = 84, kRingRead = 88, kFree = 92, kRingStart = 100, kRingEnd = 104, kRingWrite = 108, kBorrowed = 112,
    kBase = 116, kTotal = 120, kRate = 124, kBalance = 128, kOnLock = 204, kOnTryFill = 208, kOnUnlock = 212,
    kOnFillRefused = 216
};

struct ReaderTest : ClockFixture {
    static constexpr uint32_t kFileHandle = 0x0F11E0A1;
    std::vector<uint8_t> data;     // the whole file
    uint32_t position = 0, short_limit = 0xFFFFFFFF, try_fill_answer = 1;
    std::vector<uint32_t> create_answers;  // given in turn
    std::vector<std::vector<uint32_t>> creates;
    std::vector<std::string> events;
    uint32_t record = 0, ring = 0, fill_busy_seen = 0;

    void SetUp() override {
        ClockFixture::SetUp();
        data.resize(70000);
        for (uint32_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9) * 17 + 5);
        FakeMany({
            {kCreateFile, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 creates.push_back(a);
                 uint32_t h = kFileHandle;
                 if (!create_answers.empty()) h = create_answers.front(), create_answers.erase(create_answers.begin());
                 return h;
             })},
            {kReadFile, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], kFileHandle);
                 EXPECT_EQ(a[4], 0u);
                 fill_busy_seen = ReadGuestU32(record + kFillBusy);
                 const uint32_t left = position < data.size() ? uint32_t(data.size()) - position : 0;
                 const uint32_t n = std::min({a[2], left, short_limit});
                 WriteBytes(a[1], data.data() + position, n);
                 position += n;
                 WriteGuestU32(a[3], n);
                 events.push_back("read " + std::to_string(a[2]));
                 return 1u;
             })},
            {kSetFilePointer, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[2], 0u);
                 position = a[3] == 0 ? a[1] : position + a[1];
                 events.push_back("seek " + std::to_string(a[1]) + " " + std::to_string(a[3]));
                 return position;
             })},
            {kBoolCall, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back("close " + std::to_string(a[0]));
                 return 1u;
             })},
        });
        record = AllocData(252);
        ring = AllocData(0x10000);
    }
    // Callbacks that log themselves.
    void InstallCallbacks() {
        auto log = [this](std::string name) {
            return FakeAt(Stdcall(1, [this, name](GuestContext*, const std::vector<uint32_t>& a) {
                EXPECT_EQ(a[0], record);
                events.push_back(name);
                return name == "try" ? try_fill_answer : 0u;
            }));
        };
        WriteWords(record + kOnLock, {log("lock"), log("try"), log("unlock"), log("refused")});
    }
    uint32_t F(uint32_t field) { return ReadGuestU32(record + field); }
    // An open reader over the file by name, with a ring of `ring_bytes`.
    void OpenWithRing(uint32_t ring_bytes, uint32_t total, uint32_t rate = 0) {
        ASSERT_EQ(CallStdcall(kIoOpen, {record, 0x3000, 0}), 1u);
        InstallCallbacks();
        CallStdcall(kSetBuffer, {record, ring, ring_bytes, total, rate});
        events.clear();
    }
    void Fill(int steps) {
        for (int i = 0; i < steps; ++i) EXPECT_EQ(CallStdcall(kFillStep, {record}), 0u);
    }
    std::vector<uint8_t> Read(uint32_t at, uint32_t bytes, uint32_t* count) {
        const uint32_t out = AllocData(bytes + 16);
        *count = CallStdcall(kRead, {record, 0xA5A5A5A5, at, out, bytes});
        std::vector<uint8_t> got(*count);
        for (uint32_t i = 0; i < *count; ++i) got[i] = ReadGuestU8(out + i);
        return got;
    }
    std::vector<uint8_t> File(uint32_t from, uint32_t bytes) {
        return std::vector<uint8_t>(data.begin() + from, data.begin() + from + bytes);
    }
    void CheckInvariants() {
        EXPECT_EQ(F(kFilled) + F(kFree), F(kRingBytes));
        EXPECT_EQ(F(kDeliver) + F(kFilled), F(kFilePos));
    }
};

TEST_F(ReaderTest, BufferSizesAndRingInstallation) {
    struct Row {
        uint32_t bytes, size;
    } rows[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {0, 0}, {8191, 8192}};
    for (const Row& r : rows) EXPECT_EQ(CallStdcall(kBufferSize, {record, r.bytes}), r.size) << r.bytes;
    InstallCallbacks();
    WriteWords(record + kFilled, {0x77});
    CallStdcall(kSetBuffer, {record, ring + 8, 10000, 0x0070A001, 0x0A7E0001});
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "unlock"}));
    EXPECT_EQ(F(kRingBytes), 8192u);
    EXPECT_EQ(F(kFree), 8192u);
    EXPECT_EQ(F(kFilled), 0u);
    EXPECT_EQ(F(kRingStart), ring + 8);
    EXPECT_EQ(F(kRingRead), ring + 8);
    EXPECT_EQ(F(kRingWrite), ring + 8);
    EXPECT_EQ(F(kRingEnd), ring + 8 + 8192);
    EXPECT_EQ(F(kTotal), 0x0070A001u);
    EXPECT_EQ(F(kRate), 0x0A7E0001u);
}

TEST_F(ReaderTest, OpenByNameTriesTheSecondShareModeAndClosesItsHandle) {
    for (uint32_t i = 0; i < 63; ++i) WriteGuestU32(record + 4 * i, 0xCC00 + i);
    ASSERT_EQ(CallStdcall(kIoOpen, {record, 0x3000, 0x7FFFFF}), 1u);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0], (std::vector<uint32_t>{0x3000, 0x80000000, 1, 0, 3, 0x8000080, 0}));
    EXPECT_EQ(ReadWords(record, 6), std::vector<uint32_t>(kMethodTable, kMethodTable + 6));
    EXPECT_EQ(F(kHandle), kFileHandle);
    for (uint32_t i = 6; i < 63; ++i)
        if (i != kHandle / 4) EXPECT_EQ(ReadGuestU32(record + 4 * i), 0u) << i;
    InstallCallbacks();
    CallStdcall(kFileClose, {record});
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "close " + std::to_string(kFileHandle), "unlock"}));
    // Refused with read sharing only: once more sharing writes.
    creates.clear();
    create_answers = {0xFFFFFFFF, kFileHandle};
    ASSERT_EQ(CallStdcall(kIoOpen, {record, 0x3100, 0}), 1u);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[1], (std::vector<uint32_t>{0x3100, 0x80000000, 3, 0, 3, 0x8000080, 0}));
    // Both refused: 0 and no methods.
    create_answers = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(CallStdcall(kIoOpen, {record, 0x3200, 0}), 0u);
    EXPECT_EQ(ReadWords(record, 6), std::vector<uint32_t>(6, 0));
}

TEST_F(ReaderTest, OpenOverAHandleStartsAtItsPositionAndLeavesItOpen) {
    position = 777;
    ASSERT_EQ(CallStdcall(kIoOpen, {record, kFileHandle, 0x800000}), 1u);
    EXPECT_TRUE(creates.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"seek 0 1"}));
    EXPECT_EQ(F(kBase), 777u);
    EXPECT_EQ(F(kBorrowed), 1u);
    EXPECT_EQ(F(kHandle), kFileHandle);
    // Data position 10 is file offset 787.
    CallStdcall(kSetBuffer, {record, ring, 8192, 50000, 0});
    const uint32_t out = AllocData(64);
    EXPECT_EQ(CallStdcall(kReadAt, {record, 10, out, 20}), 20u);
    EXPECT_EQ(ReadGuestU8(out), data[787]);
    events.clear();
    CallStdcall(kFileClose, {record});
    EXPECT_TRUE(events.empty());
}

TEST_F(ReaderTest, ReadAtSeeksOnlyForAnotherPositionAndLeavesTheRing) {
    OpenWithRing(8192, 60000);
    Fill(1);
    events.clear();
    const uint32_t out = AllocData(0x8000);
    EXPECT_EQ(CallStdcall(kReadAt, {record, 0xFFFFFFFF, out, 100}), 100u);  // from file_pos 4096
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "read 100", "unlock"}));
    EXPECT_EQ(ReadGuestU8(out), data[4096]);
    EXPECT_EQ(F(kFilePos), 4196u);
    EXPECT_EQ(F(kDeliver), 4196u);
    EXPECT_EQ(F(kFilled), 4096u);  // the ring is not emptied
    EXPECT_EQ(F(kReadHint), 8192u);
    events.clear();
    CallStdcall(kReadAt, {record, 4196, out, 10});
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "read 10", "unlock"}));
    events.clear();
    CallStdcall(kReadAt, {record, 59000, out, 5000});  // short: the end of the data
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "seek 59000 0", "read 5000", "unlock"}));
    EXPECT_EQ(F(kFilePos), 64000u);
    EXPECT_EQ(F(kReadHint), 8192u);  // the data's end already passed: the ring's size
    EXPECT_EQ(F(kAtEnd), 0u);
    short_limit = 0;  // a failed read counts 0
    EXPECT_EQ(CallStdcall(kReadAt, {record, 0xFFFFFFFF, out, 5}), 0u);
    EXPECT_EQ(F(kFilePos), 64000u);
}

TEST_F(ReaderTest, FillStepsReadWholeBlocksAheadUntilTheRingIsFull) {
    OpenWithRing(3 * 4096, 60000);
    WriteWords(record + kForeground, {0});
    step_ms = 3;
    Fill(3);
    EXPECT_EQ(fill_busy_seen, 1u);
    EXPECT_EQ(F(kFillBusy), 0u);
    EXPECT_EQ(F(kFilled), 12288u);
    EXPECT_EQ(F(kFree), 0u);
    EXPECT_EQ(F(kPeak), 12288u);
    EXPECT_EQ(F(kTotalRead), 12288u);
    EXPECT_EQ(F(kRingWrite), ring);  // wrapped
    EXPECT_EQ(F(kReadMs), 9u);
    EXPECT_EQ(F(kFillIdleMs), 9u);
    EXPECT_EQ(F(kFillBusyMs), 0u);
    for (uint32_t i = 0; i < 12288; i += 997) EXPECT_EQ(ReadGuestU8(ring + i), data[i]) << i;
    EXPECT_EQ(events, (std::vector<std::string>{"try", "read 4096", "unlock", "try", "read 4096", "unlock", "try",
                                                "read 4096", "unlock"}));
    // Full: no read, the hint is what is buffered.
    events.clear();
    WriteWords(record + kReadHint, {5});
    Fill(1);
    EXPECT_EQ(events, (std::vector<std::string>{"try", "unlock"}));
    EXPECT_EQ(F(kReadHint), 12288u);
    // Reads from the ring call nothing; the foreground flag moves the time to the busy counter.
    uint32_t count = 0;
    EXPECT_EQ(Read(0xFFFFFFFF, 5000, &count), File(0, 5000));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(F(kWaitMs), 3u);  // one clock step from its start to its end
    CheckInvariants();
    WriteWords(record + kForeground, {1});
    Fill(1);
    EXPECT_EQ(F(kFillBusyMs), 3u);
    EXPECT_EQ(F(kPeak), 12288u);
    EXPECT_EQ(F(kFilled), 12288u - 5000 + 4096);
    CheckInvariants();
    // A hint below what is buffered + 4096 becomes what is buffered.
    EXPECT_EQ(Read(0xFFFFFFFF, 100, &count), File(5000, 100));
    EXPECT_EQ(F(kReadHint), 11284u);
    // The flag as it was when the step began counts too.
    Read(0xFFFFFFFF, 4000, &count);
    WriteWords(record + kOnTryFill, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                   WriteGuestU32(record + kForeground, 0);
                   return 1u;
               }))});
    Fill(1);
    EXPECT_EQ(F(kFillBusyMs), 6u);
    EXPECT_EQ(F(kFillIdleMs), 9u);
}

TEST_F(ReaderTest, RefusedFillChangesNothing) {
    OpenWithRing(8192, 60000);
    try_fill_answer = 0;
    EXPECT_EQ(CallStdcall(kFillStep, {record}), 0xFFFFFFFFu);
    EXPECT_EQ(events, (std::vector<std::string>{"try", "refused"}));
    WriteWords(record + kOnTryFill, {0});
    events.clear();
    EXPECT_EQ(CallStdcall(kFillStep, {record}), 0xFFFFFFFFu);
    EXPECT_EQ(events, (std::vector<std::string>{"refused"}));
    EXPECT_EQ(F(kFilePos) | F(kFilled), 0u);
}

TEST_F(ReaderTest, ReadBeyondTheRingLocksLooksAgainAndReadsTheRestDirectly) {
    OpenWithRing(4 * 4096, 60000);
    Fill(2);
    uint32_t count = 0;
    Read(0xFFFFFFFF, 1000, &count);
    events.clear();
    step_ms = 2;
    // The lock lets the fill step run: the second look finds another block.
    WriteWords(record + kOnLock, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   events.push_back("lock");
                   step_ms = 0;
                   c->esp -= 8;  // the fill step on this thread's stack: (record), a return address
                   WriteGuestU32(c->esp + 4, record);
                   WriteGuestU32(c->esp, 0x217b3c);
                   LookupGuestFunction(kFillStep)(c);
                   step_ms = 2;
                   return 0u;
               }))});
    const uint32_t wait_before = F(kWaitMs);
    EXPECT_EQ(Read(0xFFFFFFFF, 20000, &count), File(1000, 20000));
    EXPECT_EQ(count, 20000u);
    EXPECT_EQ(events, (std::vector<std::string>{"lock", "try", "read 4096", "unlock", "read 8712", "unlock"}));
    EXPECT_EQ(F(kDeliver), 21000u);
    EXPECT_EQ(F(kFilePos), 21000u);
    EXPECT_EQ(F(kFilled), 0u);
    EXPECT_EQ(F(kTotalRead), 3 * 4096u + 8712);
    EXPECT_EQ(F(kAtEnd), 0u);
    EXPECT_EQ(F(kReadMs), 2u);       // t1 to t2
    EXPECT_EQ(F(kWaitMs) - wait_before, 4u);  // t0 to t2
    EXPECT_EQ(F(kReadHint), 16384u);
    CheckInvariants();
}

TEST_F(ReaderTest, PositionsSkipInsideTheRingOrSeek) {
    OpenWithRing(4 * 4096, 60000);
    WriteWords(record + kBase, {0x100});
    position = 0x100;
    Fill(3);  // data 0..12288 buffered
    uint32_t count = 0;
    struct Row {
        uint32_t at, bytes;
        bool seeks;
    } rows[] = {
        {0, 10, false},       // at deliver_pos: nothing changes
        {300, 10, false},     // inside the ring: skipped
        {12288, 0, false},    // exactly file_pos: all skipped, no seek
        {12288, 10, false},   // nothing buffered: direct read after the lock
        {100, 10, true},      // behind deliver_pos: seek, ring emptied
        {50000, 10, true},    // beyond file_pos
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at);
        events.clear();
        std::vector<uint8_t> got = Read(r.at, r.bytes, &count);
        EXPECT_EQ(got, File(r.at + 0x100, r.bytes));
        const bool seeked = std::find(events.begin(), events.end(), "seek " + std::to_string(r.at + 0x100) + " 0") !=
                            events.end();
        EXPECT_EQ(seeked, r.seeks);
        EXPECT_EQ(F(kDeliver), r.at + r.bytes);
        CheckInvariants();
        if (r.at == 0) EXPECT_TRUE(events.empty());
        if (r.at == 100) EXPECT_EQ(F(kRingRead), ring);
    }
    // A seek while bytes are buffered gives the whole ring back.
    Fill(1);
    ASSERT_GT(F(kFilled), 0u);
    events.clear();
    EXPECT_EQ(Read(100, 10, &count), File(100 + 0x100, 10));
    EXPECT_NE(std::find(events.begin(), events.end(), "seek " + std::to_string(100 + 0x100) + " 0"), events.end());
    EXPECT_EQ(F(kFree), 4u * 4096);
    CheckInvariants();
}

TEST_F(ReaderTest, RingCopiesWrapAtTheRingEnd) {
    OpenWithRing(2 * 4096, 60000);
    Fill(2);
    uint32_t count = 0;
    Read(0xFFFFFFFF, 5000, &count);
    Fill(1);  // the third block lands at the ring's start
    // A copy that ends exactly at ring_end leaves ring_read at ring_start.
    EXPECT_EQ(Read(0xFFFFFFFF, 8192 - 5000, &count), File(5000, 3192));
    EXPECT_EQ(F(kRingRead), ring);
    // One that crosses it goes on at the start.
    Fill(1);
    Read(0xFFFFFFFF, 3000, &count);
    Read(0xFFFFFFFF, 2000, &count);
    Fill(1);
    EXPECT_EQ(F(kRingRead), ring + 5000);
    EXPECT_EQ(Read(0xFFFFFFFF, 5000, &count), File(13192, 5000));
    EXPECT_EQ(F(kRingRead), ring + 1808);
    CheckInvariants();
    // A skip that lands exactly on ring_end is not wrapped until the next copy.
    Fill(1);
    EXPECT_EQ(F(kFilePos), 24576u);
    Read(24576, 0, &count);
    EXPECT_EQ(F(kRingRead), ring + 8192);
    Fill(1);
    EXPECT_EQ(Read(0xFFFFFFFF, 10, &count), File(24576, 10));
    EXPECT_EQ(F(kRingRead), ring + 10);
    CheckInvariants();
}

// A skip past the ring's end goes on at its start.
TEST_F(ReaderTest, ASkipAcrossTheRingEndWraps) {
    OpenWithRing(2 * 4096, 60000);
    Fill(2);
    uint32_t count = 0;
    Read(0xFFFFFFFF, 5000, &count);
    Fill(1);  // 5000..12288 buffered, from ring + 5000 on
    EXPECT_EQ(Read(9000, 100, &count), File(9000, 100));
    EXPECT_EQ(F(kRingRead), ring + 908);
    CheckInvariants();
}

TEST_F(ReaderTest, TheLastPartialBlockIsReadDirectlyAndShortReadsEndTheData) {
    OpenWithRing(4 * 4096, 3 * 4096 + 4095);
    Fill(3);
    events.clear();
    Fill(1);  // 4095 left: nothing read
    EXPECT_EQ(events, (std::vector<std::string>{"try", "unlock"}));
    EXPECT_EQ(F(kReadHint), 12288u);
    uint32_t count = 0;
    EXPECT_EQ(Read(0xFFFFFFFF, 12288 + 4095, &count), File(0, 12288 + 4095));
    EXPECT_EQ(F(kAtEnd), 0u);
    // A short direct read: the bytes that came are delivered, then nothing more.
    short_limit = 30;
    EXPECT_EQ(Read(0xFFFFFFFF, 100, &count), File(16383, 30));
    EXPECT_EQ(F(kAtEnd), 1u);
    events.clear();
    EXPECT_EQ(CallStdcall(kFillStep, {record}), 0u);
    Read(0xFFFFFFFF, 10, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(ReaderTest, ShortFillEndsTheDataEvenWithBytesInTheRing) {
    OpenWithRing(4 * 4096, 60000);
    short_limit = 1000;
    Fill(1);
    EXPECT_EQ(F(kAtEnd), 1u);
    EXPECT_EQ(F(kFilled), 1000u);
    EXPECT_EQ(F(kRingWrite), ring + 1000);
    uint32_t count = 0;
    Read(0xFFFFFFFF, 10, &count);
    EXPECT_EQ(count, 0u);
    events.clear();
    Fill(1);
    EXPECT_TRUE(events.empty());
}

TEST_F(ReaderTest, RateLimitWaitsForTheBudget) {
    // 1000 bytes per second: a block that arrives after 1 ms waits 4095 ms more.
    OpenWithRing(4 * 4096, 60000, 1000);
    step_ms = 1;
    const uint32_t start = Now();
    Fill(1);
    EXPECT_EQ(F(kBalance), 0u);
    // t0, the read's clock, then the wait until 4096 ms after t0; t1 one reading later.
    EXPECT_EQ(F(kReadMs), 4097u);
    EXPECT_GE(Now() - start, 4096u);
    // A read slower than its budget leaves a negative balance that shortens the next wait.
    step_ms = 5000;
    Fill(1);
    EXPECT_EQ(int32_t(F(kBalance)), 4096 - 5000);
    step_ms = 1;
    Fill(1);
    EXPECT_EQ(F(kBalance), 0u);
    EXPECT_EQ(F(kReadMs), 4097u + 10000 + (4096 - 904 + 1));
    // A direct read of the ring-buffered read is held to the rate too, from its own start:
    // 2000 bytes at 1000 bytes per second end 2000 ms after the read began, t2 one reading later.
    position = 0;
    OpenWithRing(4 * 4096, 60000, 1000);
    step_ms = 1;
    uint32_t count = 0;
    EXPECT_EQ(Read(0xFFFFFFFF, 2000, &count), File(0, 2000));
    EXPECT_EQ(F(kBalance), 0u);
    EXPECT_EQ(F(kReadMs), 2001u);
    // Random rates against the budget rule: the balance ends at 0 or at start + budget - now.
    std::mt19937 rng(26215);
    for (int i = 0; i < 40; ++i) {
        const uint32_t rate = rng() % 200000 + 1000, step = rng() % 40 + 1;
        WriteWords(record + kRate, {rate});
        WriteWords(record + kBalance, {0});
        WriteWords(record + kReadMs, {0});
        step_ms = step;
        Fill(1);
        // Ahead by the budget less the read's time; the wait takes whole clock steps.
        int64_t balance = int64_t(uint64_t(4096) * 1000 / rate) - int64_t(step);
        if (balance > 0) balance -= (balance + step - 1) / step * step;
        EXPECT_EQ(int32_t(F(kBalance)), balance) << rate << " " << step;
        if (F(kAtEnd) || F(kFree) < 4096) {
            position = 0;
            OpenWithRing(4 * 4096, 60000, rate);
        }
    }
}

}  // namespace
