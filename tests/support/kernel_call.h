// Calling kernel functions the way translated code does: arguments on a guest
// stack, the function reads them itself. Plus scratch guest records for the arguments.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kernel/kernel_exports.h"
#include "runtime/guest_memory.h"

constexpr uint32_t kTestStackTop = 0x00200000;
constexpr uint32_t kTestScratchBase = 0x00300000;

inline uint32_t CallKernel(KernelFunction function, std::initializer_list<uint32_t> args) {
    static GuestContext ctx{};
    ctx.esp = kTestStackTop;
    WriteGuestU32(ctx.esp, 0xFE00FFF4);
    uint32_t slot = ctx.esp + 4;
    for (uint32_t arg : args) {
        WriteGuestU32(slot, arg);
        slot += 4;
    }
    return function(&ctx);
}

// Zero-filled guest memory in the committed first 64 MB, never reused within a test.
inline uint32_t GuestScratch(uint32_t length) {
    static uint32_t next = kTestScratchBase;
    uint32_t address = next;
    next += (length + 15) & ~15u;
    std::memset(GuestPtr(address), 0, length);
    return address;
}

inline uint32_t GuestBytes(const std::string& bytes) {
    uint32_t address = GuestScratch(static_cast<uint32_t>(bytes.size()) + 1);
    std::memcpy(GuestPtr(address), bytes.data(), bytes.size());
    return address;
}

// A counted string record {u16 length, u16 maximum, u32 buffer}.
inline uint32_t GuestCountedString(const std::string& text, uint16_t maximum = 0) {
    uint32_t record = GuestScratch(8);
    WriteGuestU16(record, static_cast<uint16_t>(text.size()));
    WriteGuestU16(record + 2, maximum ? maximum : static_cast<uint16_t>(text.size()));
    WriteGuestU32(record + 4, GuestBytes(text));
    return record;
}

// Object attributes {root directory handle, object name, attributes}.
inline uint32_t GuestObjectAttributes(const std::string& name, uint32_t root = 0) {
    uint32_t record = GuestScratch(12);
    WriteGuestU32(record, root);
    WriteGuestU32(record + 4, GuestCountedString(name));
    return record;
}

inline void EnsureGuestMemory() {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
}
