/*
 * Turns host faults into write-watch reports, zero pages or a final crash report, and samples
 * thread stacks for profiles and hang dumps. HostExceptionHandler offers an access violation first
 * to the write watch, then to the zero-page mapping, and ends the process if neither takes it.
 * ArmWriteWatch write-protects one guest page; a write there opens the page, single-steps the
 * instruction and protects the page again. The profiler and watchdog run on threads of their own
 * and find their targets in the list that RegisterHostThread fills. symbol_mutex guards the symbol
 * look-ups, host_threads_mutex the list.
 */
#include "runtime/diagnostics.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/coverage_profile.h"
#include "platform/host_faults.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "runtime/bound_context.h"
#include "runtime/dispatch.h"
#include "runtime/frame_counter.h"
#include "runtime/guest_memory.h"

namespace {
// On when TW_OVERREAD_STACK exists; the first zero page mapped turns it off, so the stacks are
// printed for that one alone.
std::atomic<bool> overread_switch{std::getenv("TW_OVERREAD_STACK") != nullptr};
std::atomic<uint32_t> zero_page_count{0};
std::atomic<int> crash_flag{0};
// The symbol look-ups are not safe to run on several threads at once.
std::recursive_mutex symbol_mutex;

struct HostThreadEntry {
    uint32_t id;
    pid_t thread;
};
// Never destroyed: the watchdog and profiler threads may read the list while the
// process runs its exit handlers.
std::mutex& host_threads_mutex = *new std::mutex;
std::vector<HostThreadEntry>& host_threads = *new std::vector<HostThreadEntry>;
std::atomic<bool> watchdog_stop{false};

const char* FaultName(uint32_t code) {
    switch (code) {
        case kFaultAccessViolation: return "access violation";
        case kFaultIllegalInstruction: return "illegal instruction";
        case kFaultIntegerDivideByZero: return "integer divide by zero";
        case kFaultIntegerOverflow: return "integer overflow";
        case kFaultStackOverflow: return "host stack overflow";
    }
    return "exception";
}

const char* AccessName(int access) { return access == 0 ? "read" : access == 1 ? "write" : "execute"; }

void PrintFrames(const uint64_t* frames, int count) {
    std::lock_guard<std::recursive_mutex> lock(symbol_mutex);
    for (int i = 0; i < count; ++i) {
        std::string name;
        uint64_t displacement = 0;
        if (HostSymbolName(frames[i], &name, &displacement, nullptr)) {
            if (name.size() > 255) name.resize(255);
            std::fprintf(stderr, "  %s+0x%llX\n", name.c_str(), static_cast<unsigned long long>(displacement));
        } else {
            std::fprintf(stderr, "  %016llX\n", static_cast<unsigned long long>(frames[i]));
        }
    }
}

// ---- write watch ----
struct WriteWatch {
    bool loaded = false;
    uint32_t address = 0;
    // Guest address of the protected page, low 12 bits clear; 0 means nothing is armed.
    std::atomic<uint32_t> page{0};
    // True from the write that opened the page until the single step that closes it. A step that
    // finds it false does not belong to the watch.
    std::atomic<bool> rearm{false};
    // Keys of the call stacks already printed. Room for all 40 is reserved in advance, so adding
    // one inside the fault handler does not allocate.
    std::vector<uint64_t> reported;
    bool first_report_done = false;
    uint32_t dump_address = 0, dump_length = 0;
    bool dump_requested = false;
    std::string find_path;
} watch;
std::once_flag watch_once;

// Reads the variables once, however many threads allocate. Addresses and lengths are hexadecimal:
// TW_WATCH_DUMP=20000000:100 asks for 256 bytes.
void LoadWatchSettings() {
    std::call_once(watch_once, [] {
        if (const char* w = std::getenv("TW_WATCH_WRITE")) watch.address = static_cast<uint32_t>(std::strtoul(w, nullptr, 16));
        if (const char* d = std::getenv("TW_WATCH_DUMP")) {
            unsigned a = 0, l = 0;
            std::sscanf(d, "%x:%x", &a, &l);
            watch.dump_address = a;
            watch.dump_length = l;
            watch.dump_requested = true;
        }
        if (const char* f = std::getenv("TW_WATCH_FIND")) watch.find_path = f;
        watch.reported.reserve(40);
        watch.loaded = true;
    });
}

// Pages in the physical range are also reached 0x70000000 higher, so both views get the same
// access; otherwise a write through the second view would go unnoticed.
void ProtectWatchedPage(int access) {
    uint32_t page = watch.page.load();
    int error = 0;
    ProtectRange(kGuestBase + page, 0x1000, access, &error);
    if (page >= kPhysicalBase && page < kPhysicalBase + kPhysicalSize)
        ProtectRange(kGuestBase + page + 0x70000000u, 0x1000, access, &error);
}

// Looks for the 1024 bytes from the middle of the file and logs where the file would start: for a
// 4096-byte file, a match at guest 20000800 is logged as 20000000. Files under 2048 bytes are
// skipped because fewer than 1024 bytes would follow the middle.
void SearchGuestMemoryForFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (bytes.size() < 2048) return;
    const uint8_t* pattern = bytes.data() + bytes.size() / 2;
    uint64_t low = kGuestBase + 0x10000000u, high = kGuestBase + 0x90000000u;
    for (const HostRegion& region : ReadableHostRegions(low, high)) {
        for (uint64_t a = region.start; a + 1024 <= region.end; a += 2) {
            if (std::memcmp(reinterpret_cast<const void*>(a), pattern, 1024) == 0)
                LogLine("[watch] pattern (middle of %s) at %08llX", path.c_str(),
                        static_cast<unsigned long long>(a - kGuestBase - bytes.size() / 2));
        }
    }
}

// Returns true when the fault belonged to the watch and the thread may carry on. It is entered
// twice for a watched write: first for the access violation, then for the single step that follows
// the instruction.
bool HandleWriteWatch(HostFault& fault) {
    if (fault.code == kFaultSingleStep) {
        if (!watch.rearm.exchange(false)) return false;
        ProtectWatchedPage(kHostRead);
        SetTrapFlag(fault.context, false);
        return true;
    }
    if (fault.code != kFaultAccessViolation || watch.page.load() == 0 || fault.access != 1) return false;
    if (fault.address < kGuestBase || fault.address >= kGuestBase + kGuestSpaceSize) return false;
    uint32_t address = static_cast<uint32_t>(fault.address - kGuestBase);
    uint32_t page = address & 0xFFFFF000u;
    uint32_t watched = watch.page.load();
    if (page != watched && page != watched + 0x70000000u) return false;
    // The page must be writable before the return, or the same instruction would fault again. The
    // trap flag brings control back after that one instruction, so the page is open only briefly.
    ProtectWatchedPage(kHostRead | kHostWrite);
    watch.rearm.store(true);
    SetTrapFlag(fault.context, true);
    // Writes lower in the page go through unreported: with a watch on 20001010, one to 20001008 is
    // silent and one to 20001014 is reported. The top hex digit is masked off because it is all
    // that differs between the two views.
    if ((address & 0x0FFFFFFF) < (watch.address & 0x0FFFFFFF)) return true;
    uint64_t frames[8];
    int count = CaptureFaultStack(fault.context, frames, 8);
    // Folds up to eight frames, in order, into one key. The same path to a write is thus reported
    // once, while another path gets its own report, up to 40 in all.
    uint64_t key = 0x14650FB0739D0383ull;
    for (int i = 0; i < count; ++i) key = (key ^ frames[i]) * 0x100000001B3ull;
    if (std::find(watch.reported.begin(), watch.reported.end(), key) != watch.reported.end() ||
        watch.reported.size() >= 40)
        return true;
    watch.reported.push_back(key);
    // The dump and the file search happen with the first report only. The faulting instruction has
    // not been retried yet, so both see memory as it was before this write.
    if (!watch.first_report_done) {
        watch.first_report_done = true;
        if (watch.dump_requested) {
            watch.dump_requested = false;
            if (FILE* out = std::fopen("watch_dump.bin", "wb")) {
                // Write page by page so that a range reaching unmapped memory stops cleanly.
                uint64_t end = uint64_t{watch.dump_address} + watch.dump_length;
                // The 64-bit counter keeps a range near the top of guest memory from wrapping
                // round to address 0.
                for (uint64_t a = watch.dump_address; a < end && a < kGuestSpaceSize; ++a) {
                    uint8_t byte = ReadGuestU8(static_cast<uint32_t>(a));
                    std::fputc(byte, out);
                }
                std::fclose(out);
            }
        }
        if (!watch.find_path.empty()) {
            std::string path = watch.find_path;
            watch.find_path.clear();
            SearchGuestMemoryForFile(path);
        }
    }
    std::fprintf(stderr, "[watch] write to %08X (frame %u)\n", address, GetFrameNumber());
    PrintHostStack(fault.context);
    PrintGuestStackWords();
    std::fflush(stderr);
    return true;
}

// Lets a guest read between 10000000 and 7FFFFFFF continue by committing the page it hit: a read
// at 20001234 commits 20001000. Writes are refused here and go on to the crash report.
bool MapZeroPageOnOverread(int access, uint64_t address) {
    if (access != 0) return false;
    if (address < kGuestBase + 0x10000000u || address >= kGuestBase + 0x80000000u) return false;
    uint64_t page = address & ~uint64_t{0xFFF};
    int error = 0;
    if (!CommitRange(page, 0x1000, &error)) return false;
    // Every mapping is counted, but only the first eight are logged.
    if (zero_page_count.fetch_add(1) + 1 <= 8)
        LogLine("[memory] guest read past allocations at %08llX: mapped a zero page",
                static_cast<unsigned long long>(address - kGuestBase));
    return true;
}

// True resumes the faulting thread; false hands the fault back to the caller. Single steps that
// the watch does not claim and kFaultOther are handed back; other faults not resolved here end the
// process.
bool HostExceptionHandler(HostFault& fault) {
    if (fault.code == kFaultSingleStep || fault.code == kFaultAccessViolation) {
        if (HandleWriteWatch(fault)) return true;
        if (fault.code == kFaultSingleStep) return false;
    }
    if (fault.code == kFaultAccessViolation && MapZeroPageOnOverread(fault.access, fault.address)) {
        if (overread_switch.exchange(false)) {
            PrintHostStack(fault.context);
            PrintGuestStackWords();
        }
        return true;
    }
    if (fault.code == kFaultOther) return false;
    // The crash report. A second thread that crashes meanwhile waits for the first to end the process.
    if (crash_flag.exchange(1) != 0) {
        for (;;) pause();
    }
    std::fprintf(stderr, "\n*** host %s (%08lX)", FaultName(fault.code), static_cast<unsigned long>(fault.code));
    if (fault.code == kFaultAccessViolation) {
        // Equal upper halves mean the address lies in the same 4 GiB block as guest memory, so it
        // is printed as a guest address.
        if ((fault.address >> 32) == (kGuestBase >> 32))
            std::fprintf(stderr, ": guest %s of %08llX", AccessName(fault.access),
                         static_cast<unsigned long long>(fault.address - kGuestBase));
        else
            std::fprintf(stderr, ": host %s of %016llX", AccessName(fault.access),
                         static_cast<unsigned long long>(fault.address));
    }
    std::fputc('\n', stderr);
    PrintHostStack(fault.context);
    if (GuestContext* ctx = CurrentGuestContext()) {
        std::fprintf(stderr, "guest thread %u\n", ctx->thread_id);
        DumpGuestStack(ctx);
    }
    // _exit runs no exit handlers and flushes no streams, so both the flush and the coverage
    // profile have to come before it.
    std::fflush(stderr);
    WriteCoverageProfile();
    _exit(3);
}

// ---- profiler and watchdog ----
void* WatchdogThreadMain(void* arg) {
    EnsureAltSignalStack();
    unsigned long period = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg));
    uint32_t last = 0xFFFFFFFF;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(period));
        uint32_t n = GetFrameNumber();
        // Tested after the sleep, so a stop request takes effect within one period and suppresses
        // a report that would fall due then.
        if (watchdog_stop.load()) return nullptr;
        if (n == last) {
            std::fprintf(stderr, "\n*** watchdog: no frames for %lu s (frame %u)\n", period / 1000, n);
            DumpGuestThreads();
        }
        last = n;
    }
}

struct ProfileEntry {
    uint32_t count;
    uint64_t address;
};

// Prints the 25 highest counts as shares of samples, so 30 hits in 200 samples show as 15.0%.
// Equal counts are ordered by address, which keeps the hash map's order out of the report. samples
// must not be zero.
void PrintProfile(uint32_t id, uint32_t samples, const char* title, const std::unordered_map<uint64_t, uint32_t>& map) {
    std::vector<ProfileEntry> entries;
    for (auto& [address, count] : map) entries.push_back({count, address});
    std::sort(entries.begin(), entries.end(), [](const ProfileEntry& a, const ProfileEntry& b) {
        return a.count != b.count ? a.count > b.count : a.address > b.address;
    });
    std::fprintf(stderr, "--- profile thread %u, %u samples, %s:\n", id, samples, title);
    std::lock_guard<std::recursive_mutex> lock(symbol_mutex);
    for (size_t i = 0; i < entries.size() && i < 25; ++i) {
        std::string name;
        if (!HostSymbolName(entries[i].address, &name, nullptr, nullptr)) name = "?";
        std::fprintf(stderr, "  %5.1f%%  %s\n", entries[i].count * 100.0 / samples, name.c_str());
    }
}

// Samples one guest thread about every millisecond and reports every ten seconds. The thread may
// be chosen before it exists, so the loop first polls the list until its id is registered.
void* ProfilerThreadMain(void* arg) {
    EnsureAltSignalStack();
    uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    pid_t target = 0;
    while (target == 0) {
        {
            std::lock_guard<std::mutex> lock(host_threads_mutex);
            // There is no early exit, so if an id was registered more than once the latest entry
            // wins.
            for (auto& e : host_threads)
                if (e.id == id) target = e.thread;
        }
        if (target == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::unordered_map<uint64_t, uint32_t> self, total;
    uint32_t samples = 0;
    auto last_report = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint64_t frames[16];
        int count = 0;
        if (!SampleThreadStack(target, frames, 16, &count, 200)) {
            if (kill(target, 0) != 0 && errno == ESRCH) return nullptr;  // the thread has ended
            continue;
        }
        if (count == 0) continue;
        ++samples;
        std::vector<uint64_t> seen;
        {
            std::lock_guard<std::recursive_mutex> lock(symbol_mutex);
            for (int i = 0; i < count; ++i) {
                uint64_t start = 0;
                // Replacing each address with its function's start merges call sites: 1010 and
                // 1080 in a function starting at 1000 count as one row. Addresses without a symbol
                // stay as they are.
                if (HostSymbolName(frames[i], nullptr, nullptr, &start)) frames[i] = start;
            }
        }
        self[frames[0]] += 1;
        for (int i = 0; i < count; ++i) {
            // A recursive function counts once per sample, so its total cannot exceed 100%. For
            // the stack A, B, A, self gains one for A and total gains one each for A and B.
            if (std::find(seen.begin(), seen.end(), frames[i]) != seen.end()) continue;
            seen.push_back(frames[i]);
            total[frames[i]] += 1;
        }
        auto now = std::chrono::steady_clock::now();
        if (now - last_report >= std::chrono::milliseconds(10000)) {
            last_report = now;
            PrintProfile(id, samples, "self", self);
            PrintProfile(id, samples, "total", total);
            std::fflush(stderr);
            // Clearing everything makes each report cover only the samples since the previous one.
            self.clear();
            total.clear();
            samples = 0;
        }
    }
}
}  // namespace

void PrintHostStack(void* fault_context) {
    std::fputs("host call stack (innermost first):\n", stderr);
    uint64_t frames[40];
    int count = fault_context ? CaptureFaultStack(fault_context, frames, 40) : CaptureCurrentStack(frames, 40, 1);
    PrintFrames(frames, count);
}

// Prints nothing on a thread with no bound context. Line k starts at esp + 32 * k, so the lowest
// addresses, the newest stack entries, come first.
void PrintGuestStackWords() {
    GuestContext* ctx = CurrentGuestContext();
    if (!ctx) return;
    for (uint32_t k = 0; k < 64; ++k) {
        uint32_t a = ctx->esp + 32 * k;
        uint32_t w[8];
        for (uint32_t i = 0; i < 8; ++i) w[i] = ReadGuestU32(a + 4 * i);
        LogLine("  stack %08X: %08X %08X %08X %08X %08X %08X %08X %08X", a, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                w[7]);
    }
}

// TW_PROFILE holds a guest thread id and TW_WATCHDOG a number of seconds. Each value travels
// inside the thread's pointer argument, so no memory has to outlive this call.
void InitDiagnostics() {
    InstallHostFaultHandler(HostExceptionHandler);
    if (const char* p = std::getenv("TW_PROFILE")) {
        uintptr_t id = static_cast<uintptr_t>(std::atoi(p));
        StartHostThread(ProfilerThreadMain, reinterpret_cast<void*>(id), 1 << 20);
    }
    if (const char* w = std::getenv("TW_WATCHDOG")) {
        uintptr_t period = static_cast<uintptr_t>(std::atoi(w)) * 1000u;
        StartHostThread(WatchdogThreadMain, reinterpret_cast<void*>(period), 1 << 20);
    }
}

void ArmWriteWatch(uint32_t address, uint32_t length) {
    LoadWatchSettings();
    if (watch.address == 0) return;
    // The unsigned subtraction checks both ends at once. For a watch on 20001010, an allocation at
    // 20001000 of 100 hex bytes gives 10 and matches; one at 20002000 wraps to FFFFF010 and is
    // rejected.
    if (static_cast<uint32_t>(watch.address - address) >= length) return;
    // Stored before the page is protected, because ProtectWatchedPage reads it and a write that
    // faults at once must already be recognised as the watch's.
    watch.page.store(watch.address & 0xFFFFF000u);
    ProtectWatchedPage(kHostRead);
    LogLine("[watch] page %08X protected (allocation %08X+%X)", watch.page.load(), address, length);
}

bool WriteWatchArmed() { return watch.page.load() != 0; }

// Must run on the thread being registered, since the signal stack and the host id are the caller's
// own. Entries are not removed when a thread ends.
void RegisterHostThread(uint32_t guest_thread_id) {
    EnsureAltSignalStack();
    std::lock_guard<std::mutex> lock(host_threads_mutex);
    host_threads.push_back({guest_thread_id, HostThreadId()});
}

void StopWatchdog() { watchdog_stop.store(true); }

void DumpGuestThreads() {
    std::lock_guard<std::mutex> lock(host_threads_mutex);
    for (auto& e : host_threads) {
        uint64_t frames[40];
        int count = 0;
        // The calling thread captures its own stack directly; the others are sampled, and one that
        // yields no sample is left out of the dump.
        if (e.thread == HostThreadId()) {
            count = CaptureCurrentStack(frames, 40, 0);
        } else if (!SampleThreadStack(e.thread, frames, 40, &count, 500)) {
            continue;
        }
        std::fprintf(stderr, "=== guest thread %u\n", e.id);
        std::fputs("host call stack (innermost first):\n", stderr);
        PrintFrames(frames, count);
    }
    std::fflush(stderr);
}
