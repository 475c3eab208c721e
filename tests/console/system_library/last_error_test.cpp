// The last error, status conversion and the one-call kernel wrappers, over recording
// fakes in the import slots and the kernel's own status-to-error mapping.
#include "library_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls small system routines by address and checks three things: the argument words that reach
// the kernel slot, the value returned, and the last error left behind. Recorders log each call in
// calls[slot] and reply with answers[slot], so a test sets the answer before the call that should
// receive it. A last error of 0x99 is planted where success must leave it alone. Refusals are
// compared with the kernel's own status mapping. Expected addresses near kStackTop follow from the
// stdcall frame, where the last argument word is at kStackTop - 4.
constexpr uint32_t kSetLastError = 0x17db26, kLastErrorFromStatus = 0x17db54, kAllocate = 0x17d0ae,
                   kFree = 0x17d0dc, kSetEvent = 0x17d1c8, kReleaseMutant = 0x17d240, kFlush = 0x17df77,
                   kAllocatePhysical = 0x17e4a3, kFreePhysical = 0x17e4e6, kResume = 0x17eec1,
                   kSwitchToThread = 0x17ef3d, kThreadId = 0x17f0a9;

using LastErrorTest = LibraryFixture;

TEST_F(LastErrorTest, EachThreadKeepsItsOwnLastError) {
    RunOn(0);
    CallStdcall(kSetLastError, {0x1111});
    RunOn(1);
    // The routine both returns the converted code and stores it for the running thread; thread 0
    // must still hold 0x1111.
    EXPECT_EQ(CallStdcall(kLastErrorFromStatus, {0xC0000017}), NtStatusToDosError(0xC0000017));
    EXPECT_EQ(LastError(1), NtStatusToDosError(0xC0000017));
    EXPECT_EQ(LastError(0), 0x1111u);
    // The set routine keeps edx and answers the block.
    ctx.edx = 0x5EED;
    EXPECT_EQ(CallStdcall(kSetLastError, {0x2222}), threads[1].block);
    EXPECT_EQ(ctx.edx, 0x5EEDu);
    // Status 0 is converted like any other (the sign is not tested).
    SetLastError(0x77, 1);
    EXPECT_EQ(CallStdcall(kLastErrorFromStatus, {0}), 0u);
    EXPECT_EQ(LastError(1), 0u);
}

TEST_F(LastErrorTest, VirtualMemoryWrappersPassTheirOwnArgumentWords) {
    // The first and third words are addresses through which the kernel hands back the base and the
    // rounded size.
    Recorder(4, 5, [](const std::vector<uint32_t>& a) {
        WriteGuestU32(a[0], 0x12340000);
        WriteGuestU32(a[2], 0x3000);
    });
    EXPECT_EQ(CallStdcall(kAllocate, {0, 0x2345, 0x2000, 4}), 0x12340000u);
    // Four argument words start at kStackTop - 16, so the address is there and the size at
    // kStackTop - 12. The kernel's replies overwrite them, and the returned base is read from the
    // first.
    const auto& a = calls[4][0];
    // The address and size words are the routine's own arguments.
    EXPECT_EQ((std::vector<uint32_t>{a[0], a[2]}), (std::vector<uint32_t>{kStackTop - 16, kStackTop - 12}));
    EXPECT_EQ((std::vector<uint32_t>{a[1], a[3], a[4]}), (std::vector<uint32_t>{0, 0x2000, 4}));
    SetLastError(0x99);
    // The callback writes a base without looking at the status, so the zero result has to come
    // from the refusal.
    answers[4] = {0xC0000017};
    EXPECT_EQ(CallStdcall(kAllocate, {0, 0x2345, 0x2000, 4}), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000017));

    Recorder(5, 3);
    // Type 0x8000 demands size 0, otherwise the routine refuses by itself with 0xC000000D. The
    // 0x18000 row shows that the bit is tested, not the whole value; 0x4000 may carry a size.
    struct Row {
        uint32_t size, type;
        bool kernel_called;
    } rows[] = {{0, 0x8000, true}, {4096, 0x8000, false}, {4096, 0x4000, true}, {4096, 0x18000, false}};
    for (const Row& r : rows) {
        // Clearing the log makes the count below belong to this row alone.
        calls[5].clear();
        SetLastError(0x99);
        const uint32_t result = CallStdcall(kFree, {0x12340000, r.size, r.type});
        EXPECT_EQ(result, r.kernel_called ? 1u : 0u) << r.size << " " << std::hex << r.type;
        EXPECT_EQ(calls[5].size(), r.kernel_called ? 1u : 0u);
        EXPECT_EQ(LastError(), r.kernel_called ? 0x99u : NtStatusToDosError(0xC000000D));
        if (r.kernel_called) {
            EXPECT_EQ(calls[5][0], (std::vector<uint32_t>{kStackTop - 12, kStackTop - 8, r.type}));
        }
    }
    // A status the kernel refuses with is converted like the routine's own.
    answers[5] = {0xC000009F};
    // This size and type pass the routine's own check, so the refusal really comes from the
    // kernel.
    EXPECT_EQ(CallStdcall(kFree, {0x12340000, 0x1000, 0x4000}), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC000009F));
}

TEST_F(LastErrorTest, HandleWrappersAnswerBooleansAndConvertFailures) {
    struct Row {
        uint32_t entry, slot;
    } rows[] = {{kSetEvent, 11}, {kReleaseMutant, 13}, {kFlush, 31}};
    for (const Row& r : rows) {
        Recorder(r.slot, 2);
        SetLastError(0x99);
        EXPECT_EQ(CallStdcall(r.entry, {0xABC4}), 1u);
        EXPECT_EQ(LastError(), 0x99u);
        EXPECT_EQ(calls[r.slot][0][0], 0xABC4u);
        if (r.slot == 31) {
            // An 8-byte I/O status block in the routine's frame, below its return address.
            const uint32_t block = calls[r.slot][0][1];
            // The handle is at kStackTop - 4 and the return address at kStackTop - 8, so all eight
            // bytes must end by there.
            EXPECT_GT(block, kStackTop - 64);
            EXPECT_LE(block + 8, kStackTop - 8);
        } else
            EXPECT_EQ(calls[r.slot][0][1], 0u);
        answers[r.slot] = {0xC0000008};
        EXPECT_EQ(CallStdcall(r.entry, {0xABC4}), 0u);
        EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000008));
    }
}

TEST_F(LastErrorTest, PhysicalAllocationPinsAnExplicitAddressAndDropsTheAlignment) {
    uint32_t answer = 0x00100000;
    Recorder(38, 5);
    // This fake replaces the recorder's reply with a captured variable, which later lines change.
    // The kernel answers with an address here, not a status.
    Slot(38, Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls[38].push_back(a);
             return answer;
         }));
    EXPECT_EQ(CallStdcall(kAllocatePhysical, {0x1000, 0x00100000, 0x10000, 0x404}), 0x00100000u);
    // An explicit address becomes a range of exactly the size: 0x00100000 + 0x1000 - 1 =
    // 0x00100FFF. The alignment is passed as 0.
    EXPECT_EQ(calls[38][0], (std::vector<uint32_t>{0x1000, 0x00100000, 0x00100FFF, 0, 0x404}));
    // Address 0xFFFFFFFF means anywhere: the range opens to the full 32 bits and the alignment is
    // kept.
    EXPECT_EQ(CallStdcall(kAllocatePhysical, {0x1000, 0xFFFFFFFF, 0x10000, 0x404}), 0x00100000u);
    EXPECT_EQ(calls[38][1], (std::vector<uint32_t>{0x1000, 0, 0xFFFFFFFF, 0x10000, 0x404}));
    answer = 0;
    EXPECT_EQ(CallStdcall(kAllocatePhysical, {0x1000, 0xFFFFFFFF, 0, 4}), 0u);
    // A zero address carries no status to convert, so the error is the fixed 8,
    // ERROR_NOT_ENOUGH_MEMORY.
    EXPECT_EQ(LastError(), 8u);

    // The free goes straight to the kernel with the caller's own frame.
    Recorder(41, 1);
    EXPECT_EQ(CallStdcall(kFreePhysical, {0x00100000}), 0u);
    EXPECT_EQ(calls[41][0][0], 0x00100000u);
}

TEST_F(LastErrorTest, ResumeAnswersThePreviousCountOrMinusOne) {
    Recorder(69, 2, [](const std::vector<uint32_t>& a) { WriteGuestU32(a[1], 2); });
    EXPECT_EQ(CallStdcall(kResume, {0x7788}), 2u);
    // The handle is passed by value first, so its stack word can then receive the previous count.
    EXPECT_EQ(calls[69][0], (std::vector<uint32_t>{0x7788, kStackTop - 4}));  // over the handle's own word
    answers[69] = {0xC0000024};  // not a thread
    EXPECT_EQ(CallStdcall(kResume, {0x7788}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000024));
}

TEST_F(LastErrorTest, SwitchToThreadIsZeroOnlyWhenNothingElseRan) {
    Recorder(71, 0);
    // Only 0x40000024, the status for no yield performed, gives 0. Even the failure 0xC0000001
    // gives 1, and no status touches the last error.
    struct Row {
        uint32_t status, result;
    } rows[] = {{0x40000024, 0}, {0, 1}, {0xC0000001, 1}};
    SetLastError(0x99);
    for (const Row& r : rows) {
        answers[71] = {r.status};
        EXPECT_EQ(CallStdcall(kSwitchToThread), r.result) << std::hex << r.status;
    }
    EXPECT_EQ(LastError(), 0x99u);
}

TEST_F(LastErrorTest, ThreadIdIsTheCurrentThreadsOwn) {
    EXPECT_EQ(CallStdcall(kThreadId), 0x51A4u);
    // Switching the running thread must change the answer, so the id cannot be a fixed value.
    RunOn(1);
    EXPECT_EQ(CallStdcall(kThreadId), 0x6B2Eu);
}

}  // namespace TW_TEST_FILE_ID
