// Events, mutants, waits, sleeps and overlapped results over recording kernel fakes.
#include "library_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the guest's wait, sleep, creation and overlapped-result routines against recorders placed
// in kernel slots, then compares return values, last error and the arguments the kernel saw. A
// test queues statuses in answers[slot], calls a routine by its guest address, and reads the
// recorded arguments back from calls[slot]. The fixture also decodes the interval behind each wait
// or sleep into a shared list, in call order. Rows that reuse a slot clear its recorded calls
// first, because the checks index them from zero.
constexpr uint32_t kCreateEvent = 0x17d167, kCreateMutant = 0x17d1e8, kWaitAlertable = 0x17d260,
                   kWaitMultipleAlertable = 0x17d2a4, kSleepEx = 0x17d324, kWait = 0x17d376,
                   kWaitMultiple = 0x17d388, kOverlappedResult = 0x17db6b, kInitAttributes = 0x1805a1,
                   kTimeoutToInterval = 0x1805c9;

struct WaitsTest : LibraryFixture {
    void SetUp() override {
        LibraryFixture::SetUp();
        // Runs a working string initializer instead of a recorder, so the creation test can check
        // the counted name it builds.
        KernelFunction(10, RtlInitAnsiString, 8);
        // The waits record the interval they were given (0 for none).
        for (uint32_t slot : {14u, 15u, 16u}) {
            // Slots 14, 15 and 16 take 4, 6 and 3 arguments; the interval pointer is the last in
            // each, which lets one callback serve all three.
            const int arg_count = slot == 14 ? 4 : slot == 15 ? 6 : 3;
            Recorder(slot, arg_count, [this, arg_count](const std::vector<uint32_t>& a) {
                const uint32_t interval = a[arg_count - 1];
                // A null pointer means no time limit and is kept as an empty optional, distinct
                // from a pointer to an interval of 0. The value is read during the call, while the
                // caller's storage still holds it.
                intervals.push_back(interval == 0 ? std::optional<int64_t>{} : ReadGuest<int64_t>(interval));
            });
        }
    }
    std::vector<std::optional<int64_t>> intervals;
};

TEST_F(WaitsTest, MillisecondsBecomeNegativeIntervals) {
    // Kernel intervals count 100 ns units and are negative when relative, so 1 ms becomes -10000.
    // 0xFFFFFFFE ms is still a finite time, -42949672940000, which needs 64-bit arithmetic. Only
    // 0xFFFFFFFF separates the columns: waits pass no interval, while the sleep passes the most
    // negative one.
    struct Row {
        uint32_t milliseconds;
        std::optional<int64_t> wait, sleep;
    } rows[] = {
        {0, 0, 0},
        {1, -10000, -10000},
        {0xFFFFFFFE, -int64_t{0xFFFFFFFE} * 10000, -int64_t{0xFFFFFFFE} * 10000},
        {0xFFFFFFFF, std::nullopt, INT64_MIN},
    };
    for (const Row& r : rows) {
        intervals.clear();
        CallStdcall(kWait, {0x4444, r.milliseconds});
        CallStdcall(kWaitMultiple, {1, AllocData(4), 0, r.milliseconds});
        CallStdcall(kSleepEx, {r.milliseconds, 0});
        // Stops the test before the indexing below if a routine made no kernel call or more than
        // one.
        ASSERT_EQ(intervals.size(), 3u);
        EXPECT_EQ(intervals[0], r.wait) << r.milliseconds;
        EXPECT_EQ(intervals[1], r.wait) << r.milliseconds;
        EXPECT_EQ(intervals[2], r.sleep) << r.milliseconds;
    }
    // The plain waits are not alertable.
    for (const auto& a : calls[14]) EXPECT_EQ((std::vector<uint32_t>{a[1], a[2]}), (std::vector<uint32_t>{1, 0}));
    // The multiple wait has the count, handle array and wait type first, so its mode and alertable
    // words sit two places later than in the single wait.
    for (const auto& a : calls[15]) EXPECT_EQ((std::vector<uint32_t>{a[3], a[4]}), (std::vector<uint32_t>{1, 0}));
    // The conversion routine itself, entered with its own frame.
    const uint32_t record = AllocData(8);
    // The routine returns the record it filled: 250 ms * 10000 gives -2500000. For 0xFFFFFFFF it
    // returns 0 instead, which can serve directly as the null interval pointer.
    EXPECT_EQ(CallStdcall(kTimeoutToInterval, {record, 250}), record);
    EXPECT_EQ(ReadGuest<int64_t>(record), -2500000);
    EXPECT_EQ(CallStdcall(kTimeoutToInterval, {record, 0xFFFFFFFF}), 0u);
}

TEST_F(WaitsTest, SingleWaitPassesStatusesAndRepeatsOnlyAlertableAlerts) {
    // 0x101 is the alerted status. With alertable 0 it is returned after one call; with alertable
    // 1 two of them are swallowed and the third call's 0x80 is returned. Alertable 5 shows that
    // any nonzero value counts, and that it reaches the kernel unchanged. A failure status becomes
    // 0xFFFFFFFF.
    struct Row {
        uint32_t alertable;
        std::vector<uint32_t> statuses;
        uint32_t result;
        size_t kernel_calls;
    } rows[] = {
        {0, {0x102}, 0x102, 1}, {0, {0x101}, 0x101, 1},       {1, {0x101, 0x101, 0x80}, 0x80, 3},
        {1, {0xC0}, 0xC0, 1},   {5, {0x101, 0}, 0, 2},        {0, {0xC0000008}, 0xFFFFFFFF, 1},
    };
    for (const Row& r : rows) {
        calls[14].clear();
        answers[14] = r.statuses;
        // A marker value: finding 0x99 afterwards proves that a wait which did not fail left the
        // last error alone.
        SetLastError(0x99);
        EXPECT_EQ(CallStdcall(kWaitAlertable, {0x4444, 20, r.alertable}), r.result);
        ASSERT_EQ(calls[14].size(), r.kernel_calls);
        EXPECT_EQ(calls[14][0][0], 0x4444u);
        EXPECT_EQ(calls[14][0][1], 1u);
        EXPECT_EQ(calls[14][0][2], r.alertable);
        EXPECT_EQ(LastError(), r.result == 0xFFFFFFFF ? NtStatusToDosError(0xC0000008) : 0x99u);
    }
    // Each repeat waits the full time again.
    EXPECT_EQ(intervals[3], intervals[4]);
}

TEST_F(WaitsTest, MultipleWaitCopiesAtMost64Handles) {
    // One handle more than the limit, so the refused call with 65 still points at a full array.
    const uint32_t handles = AllocData(4 * 65);
    for (uint32_t i = 0; i < 65; ++i) WriteWords(handles + 4 * i, {0x1000 + i});
    EXPECT_EQ(CallStdcall(kWaitMultiple, {64, handles, 5, 10}), 0u);
    const auto& a = calls[15][0];
    EXPECT_EQ(a[0], 64u);
    EXPECT_NE(a[1], handles);  // a copy in the routine's frame
    // The copy is read after the routine has returned, so no other guest call may come between and
    // overwrite that stack area.
    EXPECT_EQ(ReadWords(a[1], 64), ReadWords(handles, 64));
    EXPECT_EQ(a[2], 0u);  // wait all = 5: all
    EXPECT_EQ((std::vector<uint32_t>{a[3], a[4]}), (std::vector<uint32_t>{1, 0}));
    CallStdcall(kWaitMultiple, {2, handles, 0, 10});
    // The kernel's wait type is the reverse of the caller's flag: 0 waits for all, 1 for any.
    EXPECT_EQ(calls[15][1][2], 1u);  // any

    SetLastError(0x99);
    EXPECT_EQ(CallStdcall(kWaitMultiple, {65, handles, 0, 10}), 0xFFFFFFFFu);
    // Still two calls: the count of 65 is rejected before the kernel is reached.
    EXPECT_EQ(calls[15].size(), 2u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC000000D));

    // The alert causes one repeat, so this request adds two kernel calls to the two already
    // recorded.
    answers[15] = {0x101, 0x81};
    EXPECT_EQ(CallStdcall(kWaitMultipleAlertable, {3, handles, 0, 10, 1}), 0x81u);
    EXPECT_EQ(calls[15].size(), 4u);
    EXPECT_EQ(calls[15][3][4], 1u);

    answers[15] = {0xC0000008};
    EXPECT_EQ(CallStdcall(kWaitMultipleAlertable, {3, handles, 0, 10, 1}), 0xFFFFFFFFu);
    EXPECT_EQ(calls[15].size(), 5u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000008));
}

TEST_F(WaitsTest, SleepRepeatsAlertsAndReportsOnlyUserRoutines) {
    // Only 0xC0, a delivered user routine, is returned, even with alertable 0. An alert repeats
    // the sleep when alertable and otherwise ends it with 0. A failure status also gives 0, and
    // the last error stays untouched in each row.
    struct Row {
        uint32_t alertable;
        std::vector<uint32_t> statuses;
        uint32_t result;
        size_t kernel_calls;
    } rows[] = {{1, {0x101, 0xC0}, 0xC0, 2}, {0, {0x101}, 0, 1}, {1, {0xC0000001}, 0, 1}, {0, {0xC0}, 0xC0, 1}};
    for (const Row& r : rows) {
        calls[16].clear();
        answers[16] = r.statuses;
        SetLastError(0x99);
        EXPECT_EQ(CallStdcall(kSleepEx, {5, r.alertable}), r.result);
        ASSERT_EQ(calls[16].size(), r.kernel_calls);
        EXPECT_EQ((std::vector<uint32_t>{calls[16][0][0], calls[16][0][1]}), (std::vector<uint32_t>{1, r.alertable}));
        EXPECT_EQ(LastError(), 0x99u);
    }
}

TEST_F(WaitsTest, CreationNamesObjectsAndReportsAnExistingName) {
    Recorder(8, 4, [](const std::vector<uint32_t>& a) { WriteGuestU32(a[0], 0xE7E7); });
    Recorder(12, 3, [](const std::vector<uint32_t>& a) { WriteGuestU32(a[0], 0x3D3D); });
    const uint32_t name = AllocData(16);
    WriteText(name, "Frame");

    SetLastError(0x99);
    EXPECT_EQ(CallStdcall(kCreateEvent, {0x5A5A, 0, 1, name}), 0xE7E7u);
    // Success resets the last error to 0 rather than keeping the 0x99 set before, so a caller can
    // tell a new object from an existing one.
    EXPECT_EQ(LastError(), 0u);
    auto a = calls[8][0];
    EXPECT_EQ(a[0], kStackTop - 4);  // the handle comes back over the name argument's own word
    EXPECT_EQ((std::vector<uint32_t>{a[2], a[3]}), (std::vector<uint32_t>{1, 1}));  // auto reset: synchronization
    const auto attributes = ReadWords(a[1], 3);
    EXPECT_EQ(attributes[0], 0xFFFFFFFCu);
    EXPECT_EQ(attributes[2], 0x80u);
    // "Frame" has 5 characters, so the first word holds length 5 in its low half and 6, with the
    // terminator, in its high half; the second points at the caller's own text.
    EXPECT_EQ(ReadWords(attributes[1], 2), (std::vector<uint32_t>{0x00060005, name}));

    // This status is a success code: the handle is still returned, and 183 tells the caller that
    // the name already existed.
    answers[8] = {0x40000000};
    EXPECT_EQ(CallStdcall(kCreateEvent, {0, 7, 0, 0}), 0xE7E7u);
    EXPECT_EQ(LastError(), 183u);
    a = calls[8][1];
    EXPECT_EQ((std::vector<uint32_t>{a[1], a[2], a[3]}), (std::vector<uint32_t>{0, 0, 0}));  // unnamed, notification

    answers[12] = {0xC0000035};
    EXPECT_EQ(CallStdcall(kCreateMutant, {0, 1, name}), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000035));
    // The queued failure was used up by the call before, so this one succeeds.
    EXPECT_EQ(CallStdcall(kCreateMutant, {0, 1, 0}), 0x3D3Du);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ((std::vector<uint32_t>{calls[12][1][0], calls[12][1][1], calls[12][1][2]}),
              (std::vector<uint32_t>{kStackTop - 4, 0, 1}));

    const uint32_t record = AllocData(12), counted = AllocData(8);
    EXPECT_EQ(CallStdcall(kInitAttributes, {record, counted, name}), record);
    EXPECT_EQ(ReadWords(record, 3), (std::vector<uint32_t>{0xFFFFFFFC, counted, 0x80}));
}

TEST_F(WaitsTest, OverlappedResultWaitsOnlyWhenAsked) {
    const uint32_t overlapped = AllocData(20), bytes = AllocData(4);
    // Status 0x103 means pending. Without a wait, or after one that times out, the result is 0
    // with error 996. With no event in the record the wait falls on the file handle 0xF17E. A
    // transfer that ended in an error still reports its byte count.
    struct Row {
        uint32_t status, event, wait;
        std::vector<uint32_t> wait_statuses;
        uint32_t result, last_error, waited_on;
        bool bytes_written;
    } rows[] = {
        {0x103, 0x5E, 0, {}, 0, 996, 0, false},
        {0x103, 0x5E, 1, {0x102}, 0, 996, 0x5E, false},
        {0x103, 0, 1, {0xC0}, 0, 0x99, 0xF17E, false},
        {0x103, 0x5E, 1, {0}, 1, 0x99, 0x5E, true},  // the transfer stays "pending" in the record
        {0, 0x5E, 0, {}, 1, 0x99, 0, true},
        {0xC0000011, 0x5E, 0, {}, 0, NtStatusToDosError(0xC0000011), 0, true},
    };
    for (const Row& r : rows) {
        calls[14].clear();
        answers[14] = r.wait_statuses;
        WriteWords(overlapped, {r.status, 0x1234, 0, 0, r.event});
        // A pattern unlike the count 0x1234, so an untouched output word can be told from a
        // written one.
        WriteWords(bytes, {0x5A5A5A5A});
        SetLastError(0x99);
        EXPECT_EQ(CallStdcall(kOverlappedResult, {0xF17E, overlapped, bytes, r.wait}), r.result) << std::hex << r.status;
        EXPECT_EQ(LastError(), r.last_error);
        EXPECT_EQ(ReadGuestU32(bytes), r.bytes_written ? 0x1234u : 0x5A5A5A5Au);
        if (r.waited_on != 0) {
            ASSERT_EQ(calls[14].size(), 1u);
            EXPECT_EQ(calls[14][0][0], r.waited_on);
            EXPECT_EQ(calls[14][0][3], 0u);  // without a limit
        } else {
            EXPECT_TRUE(calls[14].empty());
        }
    }
}

}  // namespace TW_TEST_FILE_ID
