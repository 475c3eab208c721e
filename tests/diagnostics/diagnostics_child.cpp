// Provokes one diagnostic path, chosen by the first argument.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel/run_lock.h"
#include "runtime/diagnostics.h"
#include "runtime/guest_memory.h"

// External and out of line, so that reports can name them.
// Kept out of line so that each write has its own host call site.
__attribute__((noinline)) __attribute__((visibility("default"))) void WriteAt(uint32_t address, uint32_t value) { WriteGuestU32(address, value); }
__attribute__((noinline)) __attribute__((visibility("default"))) void WriteAtOtherSite(uint32_t address, uint32_t value) {
    WriteGuestU32(address, value);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) __attribute__((visibility("default"))) uint64_t BusyGuestWork(uint64_t rounds) {
    volatile uint64_t x = 1;
    for (uint64_t i = 0; i < rounds; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x;
}

// Registered before any static object of the runtime exists, so it runs after all of
// them are destroyed: the latest that a thread of the process can still run code.
bool dump_after_exit_handlers = false;
void DumpAfterExitHandlers() {
    if (dump_after_exit_handlers) DumpGuestThreads();
}
__attribute__((constructor(101))) void RegisterLastExitHandler() { std::atexit(DumpAfterExitHandlers); }

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    InitDiagnostics();
    ReserveGuestMemory();
    static GuestContext ctx{};
    ctx.thread_id = 7;
    ctx.esp = 0x03FFF000;
    SetBoundGuestContext(&ctx);
    if (!std::strcmp(mode, "overread")) {
        uint32_t sum = 0;
        for (uint32_t page = 0; page < 10; ++page) sum += ReadGuestU32(0x20000000 + page * 0x1000 + 8);
        std::printf("read %u\n", sum);
        return 0;
    }
    if (!std::strcmp(mode, "wild-write")) {
        WriteAt(0x20000010, 1);
        std::printf("survived\n");
        return 0;
    }
    if (!std::strcmp(mode, "watch")) {
        ArmWriteWatch(0x00100000, 0x2000);
        WriteAt(0x00100008, 1);           // below the watched address: silent
        volatile int times = 2;  // a real loop: both writes come from one call path
        for (int i = 0; i < times; ++i) WriteAt(0x00100010, 2);
        WriteAtOtherSite(0x00100014, 3);  // a second path: a second report
        std::printf("values %u %u %u\n", ReadGuestU32(0x00100008), ReadGuestU32(0x00100010), ReadGuestU32(0x00100014));
        return 0;
    }
    if (!std::strcmp(mode, "watch-physical")) {
        ArmWriteWatch(0x80100000, 0x1000);
        WriteAt(0xF0100010, 5);  // through the second view of the same page
        std::printf("value %u\n", ReadGuestU32(0x80100010));
        return 0;
    }
    if (!std::strcmp(mode, "profile")) {
        RegisterHostThread(7);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(10600);
        uint64_t x = 0;
        while (std::chrono::steady_clock::now() < end) x += BusyGuestWork(100000);
        std::printf("done %llu\n", static_cast<unsigned long long>(x & 1));
        return 0;
    }
    if (!std::strcmp(mode, "watchdog")) {
        RegisterHostThread(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        return 0;
    }
    if (!std::strcmp(mode, "dump-after-exit")) {
        RegisterHostThread(7);
        dump_after_exit_handlers = true;
        return 0;
    }
    return 2;
}
