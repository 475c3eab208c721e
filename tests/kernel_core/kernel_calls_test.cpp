// The kernel's guest interface: import slots, calling conventions, fatal calls,
// the trace switch, and the time base.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <regex>

#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "tests/kernel_core/kernel_harness.h"

namespace TW_TEST_FILE_ID {
uint32_t SlotValue(uint32_t ordinal) { return ReadGuestU32(ImportSlot(ordinal)); }

FRESH_PROCESS_TEST(KernelSetUp, RewritesFunctionSlotsAndPointsDataSlotsAtTheirBlocks) {
    testing::internal::CaptureStderr();
    SetUpTestKernel({.extra_slots = {0x12345000u | 187}});  // high bits besides the ordinal bit are ignored
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SlotValue(187), 0xFE0000BBu);
    EXPECT_EQ(SlotValue(160), 0xFE0000A0u);
    EXPECT_EQ(ReadGuestU32(kThunkTable + 4 * std::size(kImportedOrdinals)), 0xFE0000BBu);
    EXPECT_EQ(ReadGuestU32(kThunkTable + 4 * std::size(kImportedOrdinals) + 4), 0u);  // the end marker stays
    EXPECT_EQ(SlotValue(156), KernelDataExport(156));
    EXPECT_EQ(SlotValue(164), KernelDataExport(164));
    EXPECT_EQ(KernelDataExport(156 + 512), KernelDataExport(156));
    EXPECT_EQ(KernelDataExport(17), 0u);
    EXPECT_TRUE(std::regex_search(log, std::regex("kernel: patched 43 import thunks, [0-9]+ functions not implemented yet")))
        << log;

    // Data exports: ascending in the kernel area, with their fixed contents.
    EXPECT_LT(KernelDataExport(16), KernelDataExport(18));
    EXPECT_LT(KernelDataExport(355), KernelDataExport(356));
    EXPECT_EQ(ReadGuestU32(KernelDataExport(40)), 3u);
    EXPECT_EQ(ReadGuestU32(KernelDataExport(322)), 0x20u);
    EXPECT_EQ(ReadGuestU32(KernelDataExport(322) + 4), 0u);
    const uint16_t version[4] = {1, 0, 5838, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU16(KernelDataExport(324) + 2 * i), version[i]);
    EXPECT_EQ(ReadGuestU32(KernelDataExport(164)), 0u);
}

FRESH_PROCESS_TEST(KernelSetUp, EmptyImportListPatchesNothing) {
    testing::internal::CaptureStderr();
    SetUpTestKernel({.empty_import_list = true});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kernel: patched 0 import thunks"), std::string::npos) << log;
}

TEST(KernelSetUpDeathTest, UnknownImportedOrdinalIsFatal) {
    EXPECT_EXIT(SetUpTestKernel({.extra_slots = {0x80000005u}}), testing::ExitedWithCode(1),
                "game imports unknown kernel ordinal 5");
}

uint32_t FakeNtReadFile(GuestContext* ctx) { return 0xC0DE0000u | KernelArg(ctx, 8); }
uint32_t FakeDbgPrint(GuestContext* ctx) { return KernelArg(ctx, 1) + KernelArg(ctx, 2); }
uint32_t ReturnsSixtyFourBits(GuestContext* ctx) {
    ctx->edx = 0x11223344;
    return 0x55667788;
}

// Each convention leaves the guest stack as the caller expects it and the result in eax.
FRESH_PROCESS_TEST(KernelCalls, EachConventionPopsItsOwnShareOfTheStack) {
    GuestContext* ctx = SetUpTestKernel();
    RegisterKernelFunction(219, FakeNtReadFile);  // stdcall, 32 argument bytes
    RegisterKernelFunction(8, FakeDbgPrint);      // cdecl
    const uint32_t before = ctx->esp;

    EXPECT_EQ(CallImport(ctx, 219, {1, 2, 3, 4, 5, 6, 7, 8}), 0xC0DE0008u);
    EXPECT_EQ(ctx->esp, before);  // 36 bytes: the return address and the arguments

    EXPECT_EQ(CallImport(ctx, 8, {40, 2}), 42u);
    EXPECT_EQ(ctx->esp, before - 8);  // only the return address: the caller removes its arguments
    ctx->esp += 8;

    EXPECT_EQ(CallFastcallImport(ctx, 160, 2, 0), 0u);  // KfRaiseIrql from 0
    EXPECT_EQ(ctx->esp, before);
    EXPECT_EQ(CallFastcallImport(ctx, 161, 0), 0u);  // KfLowerIrql
    EXPECT_EQ(CurrentGuestIrql(), 0);

    RegisterKernelFunction(127, ReturnsSixtyFourBits);  // a later registration replaces the earlier one
    EXPECT_EQ(CallImport(ctx, 127), 0x55667788u);
    EXPECT_EQ(ctx->edx, 0x11223344u);
}

// The kernel is set up in each dying child, so this process stays without one.
TEST(KernelCallsDeathTest, CallsThatCannotBeServedAreFatal) {
    struct Case {
        uint32_t target;
        const char* message;
    };
    const Case cases[] = {
        {0xFE000200, "call to unknown kernel ordinal 512"},
        {0xFE000005, "call to unknown kernel ordinal 5"},
        {0xFE0000BB, "kernel function NtClose \\(#187\\) not implemented \\(called from 00011FF0, args "
                     "00000011 00000022 00000033 00000044\\)"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                GuestContext* ctx = SetUpTestKernel();
                RegisterKernelFunction(187, nullptr);
                for (uint32_t v : {0x44u, 0x33u, 0x22u, 0x11u}) GuestPush(ctx, v);
                GuestPush(ctx, kCallerReturn);
                CallGuestIndirect(ctx, c.target);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

// Runs only as the child of the next test, with TW_TRACE_KERNEL set.
TEST(KernelTrace, DISABLED_CallOfKfRaiseIrql) {
    GuestContext* ctx = SetUpTestKernel();
    for (uint32_t v : {0xAAAA0004u, 0xAAAA0003u, 0xAAAA0002u, 0xAAAA0001u}) GuestPush(ctx, v);
    CallFastcallImport(ctx, 160, 2, 0x1234);
}

TEST(KernelTrace, TraceLineShowsFastcallRegistersAsTheFirstTwoValues) {
    std::string self = ExecutablePath();
    std::vector<std::string> argv = {self, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=KernelTrace.DISABLED_CallOfKfRaiseIrql"};
    ChildOptions traced;
    traced.env["TW_TRACE_KERNEL"] = "";
    ChildResult r = RunChild(argv, traced);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("[1] KfRaiseIrql(00000002 00001234 AAAA0003 AAAA0004) from 00011FF0"), std::string::npos)
        << r.err;

    ChildOptions untraced;
    untraced.unset_env = {"TW_TRACE_KERNEL"};
    r = RunChild(argv, untraced);
    EXPECT_EQ(r.err.find("KfRaiseIrql("), std::string::npos) << r.err;
}

FRESH_PROCESS_TEST(TimeBase, TimeoutsBecomeDeadlinesInWholeMilliseconds) {
    SetUpTestKernel();
    const int64_t system_now = HostSystemTime();
    struct Case {
        int64_t timeout;
        int64_t low, high;  // expected deadline - HostMilliseconds
    };
    const Case cases[] = {
        {-1, 1, 1},
        {-10000, 1, 1},
        {-10001, 2, 2},
        {-10000000, 1000, 1000},
        {0, 0, 0},                        // an absolute time long past: due now
        {system_now, 0, 0},               // now
        {system_now + 500 * 10000, 300, 500},  // half a second ahead, less what elapsed since it was read
    };
    for (const Case& c : cases) {
        int64_t before = HostMilliseconds();
        int64_t deadline = TimeoutToDeadline(c.timeout);
        int64_t after = HostMilliseconds();
        EXPECT_GE(deadline, before + c.low) << c.timeout;
        EXPECT_LE(deadline, after + c.high) << c.timeout;
    }
    // The extremes saturate instead of wrapping into the past.
    EXPECT_GT(TimeoutToDeadline(INT64_MIN), int64_t{1} << 49);
    EXPECT_GT(TimeoutToDeadline(INT64_MAX), int64_t{1} << 49);
    EXPECT_EQ(XboxTimeoutToDeadline(0), -1);
}

FRESH_PROCESS_TEST(TimeBase, TimeQueriesReportTheirUnits) {
    GuestContext* ctx = SetUpTestKernel();
    EXPECT_EQ(CallImport(ctx, 127), 0x2BB5C755u);  // KeQueryPerformanceFrequency
    EXPECT_EQ(ctx->edx, 0u);

    const uint32_t out = kScratch;
    int64_t host_before = HostSystemTime();
    EXPECT_EQ(CallImport(ctx, 128, {out}), 0u);  // KeQuerySystemTime
    int64_t guest = ReadGuest<int64_t>(out);
    EXPECT_GE(guest, host_before);
    EXPECT_LE(guest, HostSystemTime());
    // 1 January 2020 or later, in 100-ns units since 1601.
    EXPECT_GT(guest, 132223104000000000);

    auto query64 = [&](uint32_t ordinal) {
        uint32_t low = CallImport(ctx, ordinal);
        return (uint64_t{ctx->edx} << 32) | low;
    };
    uint64_t interrupt_before = query64(125);
    uint64_t counter_before = query64(126);
    int64_t ms_before = HostMilliseconds();
    while (HostMilliseconds() < ms_before + 20) {
    }
    uint64_t interrupt_elapsed = query64(125) - interrupt_before;
    uint64_t counter_elapsed = query64(126) - counter_before;
    EXPECT_GE(interrupt_elapsed, 190000u);   // 100-ns units
    EXPECT_LT(interrupt_elapsed, 5000000u);
    EXPECT_GE(counter_elapsed, 13000000u);  // 733.33 MHz
    EXPECT_LT(counter_elapsed, 733333333u);
}

FRESH_PROCESS_TEST(TimeBase, TickThreadAdvancesTheTickCountAndSetsTheYieldFlag) {
    SetUpTestKernel({.start_kernel_threads = true});
    const uint32_t tick = KernelDataExport(156);
    GuestYieldFlag.store(0);
    int64_t until = HostMilliseconds() + 50;
    while (HostMilliseconds() < until) {
    }
    uint32_t first = __atomic_load_n(reinterpret_cast<uint32_t*>(GuestPtr(tick)), __ATOMIC_RELAXED);
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(HostMilliseconds()), 100.0);
    EXPECT_EQ(GuestYieldFlag.load(), 1u);
}
}  // namespace TW_TEST_FILE_ID
