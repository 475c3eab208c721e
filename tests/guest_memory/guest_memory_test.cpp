/*
 * Checks which parts of the 4 GB guest address space hold memory, which fault, and how the kernel
 * area is handed out. The cases share one reservation and one allocation cursor per process, so
 * the case expecting 0x8F000000 must be the first there to allocate. Whatever ends a process, a
 * fatal error or a fault, runs in a forked child, and the parent judges its output, exit code or
 * signal.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "runtime/guest_memory.h"
#include "support/child_process.h"

namespace {
// Lets a case run alone or after others: the first call reserves, later ones find the space in
// place.
void EnsureGuestMemory() {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
}
}  // namespace

TEST(GuestMemory, PhysicalSectionIsOneMemorySeenThroughBothViews) {
    EnsureGuestMemory();
    WriteGuestU32(0x00012340, 0x11111111);
    WriteGuestU32(0x80012340, 0xA5A5F00D);
    EXPECT_EQ(ReadGuestU32(0xF0012340), 0xA5A5F00Du);
    WriteGuestU32(0xF0012340, 0x0BADCAFE);
    EXPECT_EQ(ReadGuestU32(0x80012340), 0x0BADCAFEu);
    // The top of the section, through both views.
    WriteGuestU32(0xF3FFFFFC, 0x12345678);
    EXPECT_EQ(ReadGuestU32(0x83FFFFFC), 0x12345678u);
    // Guest RAM at 0 is separate memory.
    EXPECT_EQ(ReadGuestU32(0x00012340), 0x11111111u);
}

TEST(GuestMemory, KernelAreaHandsOutZeroedSixteenByteSteps) {
    EnsureGuestMemory();
    // Dirty the area first, so the zero fill is seen.
    std::memset(GuestPtr(kKernelAreaBase), 0xEE, 64);
    const uint32_t first = AllocKernelArea(1);
    EXPECT_EQ(first, 0x8F000000u);  // the first allocation of the process
    EXPECT_EQ(ReadGuestU8(first), 0u);
    EXPECT_EQ(ReadGuestU8(first + 1), 0xEEu) << "only the length asked for is zeroed";
    const uint32_t second = AllocKernelArea(16);
    EXPECT_EQ(second, first + 16);
    EXPECT_EQ(ReadGuestU32(second + 12), 0u);
    const uint32_t empty = AllocKernelArea(0);
    EXPECT_EQ(empty, second + 16);
    // 17 bytes round up to two steps of 16, so the next allocation lies at empty + 32.
    EXPECT_EQ(AllocKernelArea(17), empty) << "a zero-length allocation does not advance";
    EXPECT_EQ(AllocKernelArea(4), empty + 32);
}

TEST(GuestMemory, KernelAreaMayEndExactlyAtItsLimitAndNoFurther) {
    EnsureGuestMemory();
    ChildResult r = RunForked([] {
        const uint32_t cursor = AllocKernelArea(0);
        // Leaves exactly 16 bytes, so the next allocation starts at 0x8FFFFFF0 and ends on the
        // limit.
        AllocKernelArea(kKernelAreaEnd - cursor - 16);
        std::printf("last %08X\n", AllocKernelArea(16));
        // Flushed before the call that ends the child, so the line reaches the parent however that
        // exit treats stdio buffers.
        std::fflush(stdout);
        AllocKernelArea(1);
    });
    EXPECT_EQ(r.out, "last 8FFFFFF0\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("FATAL: kernel area exhausted\n"), std::string::npos) << r.err;

    // A length near 4 GB must not wrap the cursor around.
    r = RunForked([] { AllocKernelArea(0xFFFFFFF8u); });
    // Rounded up to 16 in 32 bits, this length would become 0 and seem to fit.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("FATAL: kernel area exhausted"), std::string::npos) << r.err;
}

TEST(GuestMemory, ReservedRangesFaultAndCommittedRangesDoNot) {
    EnsureGuestMemory();
    for (uint32_t address : {0x00000000u, 0x03FFFFFCu, 0x83FFFFFCu, 0x8F000000u, 0x8FFFFFFCu, 0xF3FFFFFCu}) {
        // Read back before the next write, because 0x83FFFFFC and 0xF3FFFFFC name the same word.
        WriteGuestU32(address, address ^ 0x5A5A5A5A);
        EXPECT_EQ(ReadGuestU32(address), address ^ 0x5A5A5A5A) << std::hex << address;
    }
    for (uint32_t address : {0x04000000u, 0x0FFFFFFCu, 0x10000000u, 0x7FFFFFFCu, 0x84000000u, 0x8EFFFFFCu,
                             0x90000000u, 0xD0000000u, 0xF4000000u, 0xFD000000u, 0xFFFFFFFCu}) {
        ChildResult r = RunForked([address] {
            // The volatile target keeps the compiler from dropping the read as unused.
            volatile uint32_t v = ReadGuestU32(address);
            (void)v;
        });
        EXPECT_EQ(r.signal, SIGSEGV) << std::hex << address << " exit " << r.exit_code;
    }
}

TEST(GuestMemory, ATakenRangeIsAClearFatalError) {
    ChildResult r = RunForked([] {
        // Something else already lives inside the range the guest space needs.
        void* want = reinterpret_cast<void*>(kGuestBase + 0x40000000);
        // MAP_FIXED plants the page even if the parent had already reserved the space; exit code
        // 99 tells a failed set-up from the expected 1.
        if (mmap(want, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != want) _exit(99);
        ReserveGuestMemory();
    });
    char expected[128];
    std::snprintf(expected, sizeof expected, "FATAL: cannot reserve 4 GB of guest address space at %p (error 17)\n",
                  reinterpret_cast<void*>(kGuestBase));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}
