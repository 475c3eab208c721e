/*
 * Emulates the register window of the NV2A as an array of 32-bit words, with special handling for
 * interrupts, the timer, the scan line and the PFIFO, user and RAMIN ranges. Guest accesses enter
 * through the MMIO functions, take Nv2aMutex, are reduced to whole aligned words and are then
 * dispatched by offset. InitNv2aRegisterFile must run before any register is touched, since the
 * array does not exist until then. The physical-memory helpers at the end wrap addresses at the
 * end of RAM.
 */
#include "gpu/nv2a.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gpu/pfifo.h"
#include "gpu/pgraph.h"
#include "gpu/vblank.h"
#include "platform/log.h"
#include "runtime/guest_memory.h"

// Allocated and never freed, so the mutex outlives static destruction and a thread still running
// at exit can lock it. It is recursive so that a register handler may lock it again on the same
// thread.
std::recursive_mutex& Nv2aMutex = *new std::recursive_mutex;

namespace {
uint32_t* register_file = nullptr;
bool trace_mmio = false;
// Added to the computed timer; changed only by timer writes (under Nv2aMutex).
uint64_t timer_offset = 0;

// The timer has 61 bits: a full low word and 29 bits in the high word.
constexpr uint64_t kTimerMask = 0x1FFFFFFFFFFFFFFFull;

struct ResetValue {
    uint32_t offset;
    uint32_t value;
};
// Registers not listed start at zero from calloc. A repeated initialisation rewrites only these
// entries and leaves the other words as they were.
constexpr ResetValue kResetValues[] = {
    {0x000000, 0x02A000A1},  // chip identification
    {0x001800, 0x02A010DE},  // PCI vendor and device
    {0x001808, 0x030000A1},  // PCI class and revision
    {0x10020C, 0x04000000},  // frame-buffer size: 64 MB
    {0x100200, 0x03070103},  // frame-buffer configuration
    {0x003214, 0x00000010},  // PFIFO cache status
    {0x002400, 0x00000010},  // PFIFO status
    {0x009200, 1},           // timer numerator
    {0x009210, 1},           // timer denominator
    {0x680500, 0x00011C01},  // PRAMDAC clock coefficients
    {0x680504, 0x00007702},
    {0x680508, 0x0003C20D},
};

}  // namespace

// Computed from the status and enable pairs on each call instead of being stored, so it follows
// every change to them. A source counts only if the same bit is set in both of its words.
uint32_t Nv2aInterruptSummary() {
    uint32_t summary = 0;
    if (LoadRegisterWord(0x002100) & LoadRegisterWord(0x002140)) summary |= 1u << 8;
    if (LoadRegisterWord(0x400100) & LoadRegisterWord(0x400140)) summary |= 1u << 12;
    if (LoadRegisterWord(0x600100) & LoadRegisterWord(0x600140)) summary |= 1u << 24;
    return summary;
}

namespace {
// 525 lines of 31,746 ns make a frame of about 16.67 ms, or 60 frames per second.
uint32_t ScanLine() { return static_cast<uint32_t>((HostNanoseconds() / 31746) % 525); }

// Write-one-to-clear status register.
void ClearStatusBits(uint32_t offset, uint32_t value) {
    // With status 0x11, writing 0x01 leaves 0x10. The interrupt is re-evaluated after the store so
    // that it sees the cleared bits.
    StoreRegisterWord(offset, LoadRegisterWord(offset) & ~value);
    UpdateGpuInterrupt();
    if (offset == 0x400100) AckSoftwareMethod();
}

uint32_t SizeMask(uint32_t size) {
    switch (size) {
        case 1: return 0xFF;
        case 2: return 0xFFFF;
        case 3: return 0xFFFFFF;
        default: return 0xFFFFFFFF;
    }
}
}  // namespace

void InitNv2aRegisterFile() {
    if (!register_file) {
        register_file = static_cast<uint32_t*>(std::calloc(kNv2aWindowSize / 4, sizeof(uint32_t)));
        if (!register_file) FatalError("cannot allocate the NV2A register file");
    }
    trace_mmio = std::getenv("TW_TRACE_MMIO") != nullptr;
    for (const ResetValue& r : kResetValues) StoreRegisterWord(r.offset, r.value);
}

void InitNv2a() {
    InitNv2aRegisterFile();
    // The register file must be ready before this thread starts.
    StartPfifoThread();
}

// The mask keeps 24 bits and drops the low two, so 0x400102 and 0x400100 share the slot with index
// 0x100040.
uint32_t* GetRegisterSlot(uint32_t offset) { return register_file + ((offset & 0xFFFFFC) >> 2); }

uint32_t LoadRegisterWord(uint32_t offset) {
    // Acquire pairs with the release in StoreRegisterWord: a thread that sees a stored word also
    // sees what the storing thread wrote before it.
    return std::atomic_ref<uint32_t>(*GetRegisterSlot(offset)).load(std::memory_order_acquire);
}

void StoreRegisterWord(uint32_t offset, uint32_t value) {
    std::atomic_ref<uint32_t>(*GetRegisterSlot(offset)).store(value, std::memory_order_release);
}


uint64_t HostNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ReadPtimer() {
    uint32_t numerator = LoadRegisterWord(0x9200);
    // Avoids a division by zero when the guest has cleared the register.
    if (numerator == 0) numerator = 1;
    uint32_t denominator = LoadRegisterWord(0x9210);
    double ticks = static_cast<double>(HostNanoseconds()) * 0.233333333 * denominator / numerator;
    // The count sits above five low bits, hence the factor 32. At a ratio of 1, 1000 ns give 233
    // ticks and a value of 7456 before the offset.
    return (static_cast<uint64_t>(ticks) * 32 + timer_offset) & kTimerMask;
}

// Shifts the offset by the difference, so the timer runs on from the new value. Setting it back
// works too, because unsigned arithmetic wraps: from 1000 to 400 the offset drops by 600.
void SetPtimer(uint64_t value) { timer_offset += value - ReadPtimer(); }

uint32_t Nv2aReadRegister(uint32_t offset) {
    // Exact offsets are tested before the ranges; what matches neither reads back the stored word.
    if (offset == 0x000100) return Nv2aInterruptSummary();
    if (offset == 0x009400) return static_cast<uint32_t>(ReadPtimer());
    if (offset == 0x009410) return static_cast<uint32_t>(ReadPtimer() >> 32);
    if (offset == 0x100410) return LoadRegisterWord(offset) & ~(1u << 16);
    if (offset == 0x400700) return 0;  // PGRAPH is always idle
    if (offset == 0x600808) return ScanLine();
    if (offset >= 0x700000 && offset <= 0x7FFFFF) return *GetRaminPointer(offset - 0x700000);
    if (offset >= 0x800000 && offset <= 0x80FFFF) return ReadUserRegister(offset - 0x800000);
    if (offset >= 0x002000 && offset <= 0x003FFF) return ReadPfifoRegister(offset);
    return LoadRegisterWord(offset);
}

void Nv2aWriteRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
        case 0x000140:
        case 0x002140:
        case 0x400140:
        case 0x600140:
            StoreRegisterWord(offset, value);
            UpdateGpuInterrupt();
            return;
        case 0x002100:
        case 0x009100:
        case 0x400100:
        case 0x600100:
            ClearStatusBits(offset, value);
            return;
        case 0x009400:
            // Each half is written separately, so the other half is taken from the running timer.
            // The low five bits are dropped here.
            SetPtimer((value & 0xFFFFFFE0u) | (ReadPtimer() & 0x1FFFFFFF00000000ull));
            return;
        case 0x009410:
            SetPtimer((static_cast<uint64_t>(value & 0x1FFFFFFF) << 32) | (ReadPtimer() & 0xFFFFFFFFull));
            return;
        default: break;
    }
    if (offset >= 0x700000 && offset <= 0x7FFFFF) {
        *GetRaminPointer(offset - 0x700000) = value;
    } else if (offset >= 0x800000 && offset <= 0x80FFFF) {
        WriteUserRegister(offset - 0x800000, value);
    } else if (offset >= 0x002000 && offset <= 0x003FFF) {
        WritePfifoRegister(offset, value);
    } else {
        // PGRAPH registers, the display start address and everything else keep the word.
        StoreRegisterWord(offset, value);
    }
}

uint32_t Nv2aLockedRead(uint32_t offset, uint32_t size) {
    std::lock_guard<std::recursive_mutex> lock(Nv2aMutex);
    uint32_t word = Nv2aReadRegister(offset & ~3u);
    // A byte read at 0x2101 loads the word at 0x2100 and shifts it right by 8. Bytes beyond the
    // aligned word are not fetched.
    uint32_t result = (word >> ((offset & 3) * 8)) & SizeMask(size);
    if (trace_mmio) LogLine("[nv2a] rd%u %06X -> %08X", size * 8, offset, result);
    return result;
}

void Nv2aLockedWrite(uint32_t offset, uint32_t value, uint32_t size) {
    std::lock_guard<std::recursive_mutex> lock(Nv2aMutex);
    if (trace_mmio) LogLine("[nv2a] wr%u %06X <- %08X", size * 8, offset, value);
    uint32_t word = value;
    // A narrow write is merged into the word as it currently reads: byte 0xAB at byte offset 1
    // turns 0x11223344 into 0x1122AB44.
    if (size >= 1 && size <= 3) {
        uint32_t old = Nv2aReadRegister(offset & ~3u);
        uint32_t shift = (offset & 3) * 8;
        uint32_t mask = SizeMask(size) << shift;  // bits shifted past bit 31 fall away
        word = (old & ~mask) | ((value << shift) & mask);
    }
    Nv2aWriteRegister(offset & ~3u, word);
}

uint32_t Nv2aMmioRead(uint32_t guest_address, uint32_t size) {
    // The sum wraps at 32 bits, which maps guest address 0xFD000000 to offset 0.
    return Nv2aLockedRead(guest_address + 0x03000000u, size);
}

void Nv2aMmioWrite(uint32_t guest_address, uint32_t value, uint32_t size) {
    Nv2aLockedWrite(guest_address + 0x03000000u, value, size);
}

uint32_t ReadPhysicalU32(uint32_t physical) {
    physical &= kPhysicalSize - 1;
    if (physical <= kPhysicalSize - 4) return ReadGuestU32(kPhysicalBase + physical);
    // Only the last three start addresses get here. The value is assembled byte by byte in
    // little-endian order, continuing at physical address 0 after the end of RAM.
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(ReadGuestU8(kPhysicalBase + ((physical + i) & (kPhysicalSize - 1)))) << (8 * i);
    return value;
}

void WritePhysicalBytes(uint32_t physical, const void* bytes, size_t length) {
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // Masking on every pass brings a run that ended at the top of RAM back to address 0 for
        // the remaining bytes.
        physical &= kPhysicalSize - 1;
        size_t run = std::min<size_t>(length, kPhysicalSize - physical);
        std::memcpy(GuestPtr(kPhysicalBase + physical), source, run);
        source += run;
        length -= run;
        physical += static_cast<uint32_t>(run);
    }
}
