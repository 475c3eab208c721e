// Guest threads: contexts and their records, host-to-guest calls, creation,
// suspension, hand-offs between threads, time slicing, and thread exit.
#include <gtest/gtest.h>

#include "kernel/handles.h"
#include "kernel/run_lock.h"
#include "platform/log.h"
#include "tests/kernel_core/kernel_harness.h"

namespace TW_TEST_FILE_ID {
constexpr uint32_t kWaitOk = 0;
constexpr uint32_t kNtResumeThread = 224;
constexpr int64_t kBoundMs = 5000;

uint32_t StackLimit(const GuestContext* ctx) { return ReadGuestU32(ctx->kpcr + 0x08); }

FRESH_PROCESS_TEST(GuestContexts, RecordsAndTlsBlockSitAtTheTopOfEachStack) {
    GuestContext* boot = SetUpTestKernel({.with_tls = true});
    // The boot context took the first stack; its TLS block is 12 + 20 + 4 = 36 bytes, rounded to 48.
    const uint32_t block = 0x04000000 - 48;
    EXPECT_EQ(boot->thread_id, 1u);
    EXPECT_EQ(StackLimit(boot), 0x03FF0000u - 48);
    EXPECT_EQ(boot->esp, block - 16);
    EXPECT_EQ(ReadGuestU32(boot->kpcr + 0x04), block);
    EXPECT_EQ(ReadGuestU32(block), block + 4);
    EXPECT_EQ(ReadGuestU8(block + 4), 0xA0);
    EXPECT_EQ(ReadGuestU8(block + 15), 0xAB);
    EXPECT_EQ(ReadGuestU8(block + 16), 0);
    EXPECT_EQ(ReadGuestU32(0x00016000), 0u);  // the TLS index variable

    EXPECT_EQ(boot->fs_base, boot->kpcr);
    EXPECT_EQ(ReadGuestU32(boot->kpcr + 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(boot->kpcr + 0x18), boot->kpcr);
    EXPECT_EQ(ReadGuestU32(boot->kpcr + 0x20), boot->kpcr + 0x28);
    EXPECT_EQ(ReadGuestU32(boot->kpcr + 0x28), boot->kthread);
    EXPECT_EQ(ReadGuestU8(boot->kthread + 0x00), 6);
    EXPECT_EQ(ReadGuestU8(boot->kthread + 0x02), 0x80);
    EXPECT_EQ(ReadGuestU32(boot->kthread + 0x28), block);
    EXPECT_EQ(ReadGuestU32(boot->kthread + kKthreadThreadId), 1u);
    EXPECT_EQ(boot->fpu_control, 0x37F);
    EXPECT_EQ(boot->mxcsr, 0x1F80u);

    // A larger TLS request gives a larger zeroed block, the template still at +4.
    GuestContext* big = CreateGuestContext(0x10000, 0x100);
    const uint32_t big_block = 0x03FE0000 - 0x100;
    EXPECT_EQ(big->esp, big_block - 16);
    EXPECT_EQ(ReadGuestU8(big_block + 4), 0xA0);
    EXPECT_EQ(ReadGuestU8(big_block + 0xFF), 0);
    EXPECT_EQ(big->thread_id, 2u);

    // Requested sizes round up to 64 KB; each stack is followed by a 64 KB gap.
    struct Case {
        uint32_t request;
        uint32_t next_top;  // where the stack after it starts
    };
    for (Case c : {Case{0x4000, 0x03FA0000}, Case{0x10000, 0x03F60000}, Case{0x10001, 0x03F10000}}) {
        CreateGuestContext(c.request, 0);
        GuestContext* probe = CreateGuestContext(0x10000, 0);
        EXPECT_EQ(probe->esp + 16 + 48, c.next_top) << std::hex << c.request;
    }
}

TEST(GuestContextsDeathTest, StackAreaHoldsExactly384SmallStacks) {
    EXPECT_EXIT(
        {
            SetUpTestKernel();  // the boot context is the first of them
            for (int i = 1; i < 384; ++i) CreateGuestContext(0x10000, 0);
            LogLine("384 stacks fit");
            CreateGuestContext(0x10000, 0);
        },
        testing::ExitedWithCode(1), "384 stacks fit\nFATAL: out of guest stack space");
}

FRESH_PROCESS_TEST(HostToGuestCalls, LeaveTheStackBalancedForBothConventions) {
    GuestContext* ctx = SetUpTestKernel();
    const uint32_t before = ctx->esp;
    EXPECT_EQ(CallGuestFunction(ctx, kSumOfThreeCdecl, {1, 20, 300}, false), 321u);
    EXPECT_EQ(ctx->esp, before);
    EXPECT_EQ(CallGuestFunction(ctx, kSumOfThreeStdcall, {4, 50, 600}, true), 654u);
    EXPECT_EQ(ctx->esp, before);
}

FRESH_PROCESS_TEST(GuestThreads, SuspendedThreadRunsOnlyAfterResume) {
    GuestContext* ctx = SetUpTestKernel();
    const uint32_t id_out = kScratch + 0x10, handle_out = kScratch + 0x14, previous = kScratch + 0x18;
    ASSERT_EQ(CallImport(ctx, 255, {handle_out, 0, 0, 0, id_out, kAppendArgumentThread, 0x51, 1, 0, 0}), 0u);
    uint32_t thread = ReadGuestU32(handle_out);
    EXPECT_EQ(ReadGuestU32(id_out), 2u);

    // Held back although the creator gives up the run lock for a while.
    EXPECT_EQ(CallImport(ctx, 99, {0, 0, StoreTimeout(-30 * 10000)}), 0u);
    EXPECT_TRUE(OrderLog().empty());

    EXPECT_EQ(CallImport(ctx, kNtResumeThread, {thread, previous}), 0u);
    EXPECT_EQ(ReadGuestU32(previous), 1u);
    EXPECT_EQ(WaitAll(ctx, {thread}, kBoundMs), kWaitOk);
    EXPECT_EQ(OrderLog(), std::vector<uint32_t>{0x51});
    EXPECT_EQ(CallImport(ctx, kNtResumeThread, {thread, previous}), 0u);
    EXPECT_EQ(ReadGuestU32(previous), 0u);
    EXPECT_EQ(CallImport(ctx, kNtResumeThread, {0x1234, previous}), 0xC0000008u);

    // A system routine receives the start routine and its context.
    uint32_t wrapped = CreateGuestThread(ctx, kAppendArgumentThread, 0x52, false, kSystemRoutine);
    EXPECT_EQ(WaitAll(ctx, {wrapped}, kBoundMs), kWaitOk);
    EXPECT_EQ(OrderLog(), (std::vector<uint32_t>{0x51, kAppendArgumentThread, 0x52}));
}

FRESH_PROCESS_TEST(GuestThreads, TwoThreadsHandOffThroughEvents) {
    GuestContext* ctx = SetUpTestKernel();
    constexpr uint32_t kRoundCount = 50;
    SetShared(kPingEvent, CreateEvent(ctx, true, false));
    SetShared(kPongEvent, CreateEvent(ctx, true, false));
    SetShared(kRounds, kRoundCount);
    uint32_t ping = CreateGuestThread(ctx, kPingThread, 0);
    uint32_t pong = CreateGuestThread(ctx, kPongThread, 0);
    ASSERT_EQ(WaitAll(ctx, {ping, pong}, kBoundMs), kWaitOk);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < kRoundCount; ++i) {
        expected.push_back(1);
        expected.push_back(2);
    }
    EXPECT_EQ(OrderLog(), expected);
}

// The spinner holds the run lock from the moment it resumes the setter; the setter
// runs only because the spinner's back edge yields (at IRQL 0, never at IRQL 2).
FRESH_PROCESS_TEST(GuestThreads, SpinningLoopProgressesOnlyThroughItsBackEdgeYield) {
    struct Case {
        uint32_t spinner;
        std::vector<uint32_t> order;
    };
    const Case cases[] = {{kSpinThread, {4, 5}}, {kIrqlSpinThread, {2, 4, 5}}};
    GuestContext* ctx = SetUpTestKernel({.start_kernel_threads = true});
    SetShared(kSpinGiveUpMs, kBoundMs);
    for (const Case& c : cases) {
        SetShared(kCounter, 0);
        SetShared(kFlag, 0);
        uint32_t setter = CreateGuestThread(ctx, kSetFlagThread, 0, true);
        uint32_t spinner = CreateGuestThread(ctx, c.spinner, setter);
        ASSERT_EQ(WaitAll(ctx, {spinner, setter}, 2 * kBoundMs), kWaitOk);
        EXPECT_EQ(OrderLog(), c.order) << std::hex << c.spinner;
    }
}

FRESH_PROCESS_TEST(GuestThreads, TerminatingFromNestedFramesEndsTheThreadAndWakesItsWaiters) {
    GuestContext* ctx = SetUpTestKernel();
    uint32_t thread = CreateGuestThread(ctx, kTerminatingThread, 0);
    ASSERT_EQ(WaitAll(ctx, {thread}, kBoundMs), kWaitOk);
    EXPECT_EQ(OrderLog(), std::vector<uint32_t>{7});
    EXPECT_EQ(Shared(kAfterExit), 0u);
    EXPECT_EQ(ReadGuestU32(HandleToObject(thread) + 4), 1u);
    // The run lock was given back: another thread still gets its turn.
    uint32_t next = CreateGuestThread(ctx, kAppendArgumentThread, 0x99);
    ASSERT_EQ(WaitAll(ctx, {next}, kBoundMs), kWaitOk);
    EXPECT_EQ(OrderLog(), (std::vector<uint32_t>{7, 0x99}));
}

TEST(GuestThreadsDeathTest, EscapedResumeIsFatalWithTheContinuationAddress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GuestContext* ctx = SetUpTestKernel();
            uint32_t thread = CreateGuestThread(ctx, kResumeEscapingThread, 0);
            WaitAll(ctx, {thread}, kBoundMs);
        },
        testing::ExitedWithCode(1), "guest stack.*\n.*FATAL: guest catch continuation 00012345 has no resumable frame");
}
}  // namespace TW_TEST_FILE_ID
