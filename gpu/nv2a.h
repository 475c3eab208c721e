// The NV2A register file behind the 16 MB register window at guest 0xFD000000.
// Translated code turns every load and store inside the window into a call of
// Nv2aMmioRead or Nv2aMmioWrite; offsets below are relative to the window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/guest_memory.h"

constexpr uint32_t kNv2aWindowSize = 0x1000000;
// Instance memory: the top megabyte of physical RAM, seen through the 0x80000000 view.
constexpr uint32_t kRaminGuestBase = 0x83F00000;
constexpr uint32_t kRaminSize = 0x100000;

// Guards the register file, the interrupt registers and every access through the
// window. Recursive: a write's side effects (interrupt update) lock it again.
// Never destroyed: the GPU threads outlive static destruction.
extern std::recursive_mutex& Nv2aMutex;

// Allocates the register file (once), reads TW_TRACE_MMIO and stores the reset
// values; starts no thread. InitNv2a does this and then starts the GPU thread.
void InitNv2aRegisterFile();
void InitNv2a();

uint32_t Nv2aMmioRead(uint32_t guest_address, uint32_t size);
void Nv2aMmioWrite(uint32_t guest_address, uint32_t value, uint32_t size);
// Sized access at a window offset, under Nv2aMutex.
uint32_t Nv2aLockedRead(uint32_t offset, uint32_t size);
void Nv2aLockedWrite(uint32_t offset, uint32_t value, uint32_t size);

// Whole-word access with the registers' behaviour. Callers hold Nv2aMutex.
uint32_t Nv2aReadRegister(uint32_t offset);
void Nv2aWriteRegister(uint32_t offset, uint32_t value);

// The word for offset & 0xFFFFFC: never outside the register file.
uint32_t* GetRegisterSlot(uint32_t offset);
// Plain register-file word without read behaviour. The word is read and written
// atomically, so a thread that waits on a register outside Nv2aMutex sees it whole.
uint32_t LoadRegisterWord(uint32_t offset);
void StoreRegisterWord(uint32_t offset, uint32_t value);

// The instance-memory word at offset & 0xFFFFC (word aligned, so never past the top of RAM).
// Inline: every pushbuffer method reads its object's class through them.
inline uint32_t* GetRaminPointer(uint32_t offset) {
    return reinterpret_cast<uint32_t*>(GuestPtr(kRaminGuestBase + (offset & (kRaminSize - 4))));
}
inline uint32_t ReadRamin(uint32_t offset) { return *GetRaminPointer(offset); }

// Pending interrupts by unit: bit 8 PFIFO, bit 12 PGRAPH, bit 24 PCRTC (status & enable).
uint32_t Nv2aInterruptSummary();

uint64_t HostNanoseconds();
uint64_t ReadPtimer();
void SetPtimer(uint64_t value);

// Guest physical memory through the 0x80000000 view: the address is taken modulo
// the 64 MB of RAM, and an access that runs past the top continues at the bottom.
uint32_t ReadPhysicalU32(uint32_t physical);
void WritePhysicalBytes(uint32_t physical, const void* bytes, size_t length);
