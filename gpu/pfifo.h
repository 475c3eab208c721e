// The command FIFO: put/get/reference words, the GPU thread that parses the
// pushbuffer from get to put, object binding through RAMHT and DMA objects.
#pragma once
#include <atomic>
#include <cstdint>

// The FIFO words. The guest writes put, get and reference through the register
// window under Nv2aMutex; the GPU thread uses the atomics alone.
extern std::atomic<uint32_t> PfifoPut;
extern std::atomic<uint32_t> PfifoGet;
extern std::atomic<uint32_t> PfifoReference;
extern std::atomic<uint32_t> PfifoBusy;  // 1 while the GPU thread runs RunPushbuffer

struct DmaObject {
    uint32_t base = 0;
    uint32_t limit = 0;  // carried along, never compared with an offset
};

// Creates the GPU thread; called by InitNv2a.
void StartPfifoThread();

uint32_t ReadPfifoRegister(uint32_t offset);
void WritePfifoRegister(uint32_t offset, uint32_t value);
// The USER area at window offset 0x800000; offsets are relative to it.
uint32_t ReadUserRegister(uint32_t offset);
void WriteUserRegister(uint32_t offset, uint32_t value);

void KickPfifo();
// Parses from get to put. GPU thread only (or a test or benchmark with no GPU thread).
void RunPushbuffer();
void ExecutePushbufferMethod(uint32_t subchannel, uint32_t method, uint32_t data);
// Instance address (PRAMIN offset) of the object with the handle, or 0xFFFFFFFF.
uint32_t LookupRamht(uint32_t handle);
DmaObject ReadDmaObject(uint32_t instance);
// Instance address bound to a subchannel (method 0), 0 before any binding.
uint32_t SubchannelInstance(uint32_t subchannel);
double PfifoIdleMilliseconds();
