#include "runtime/diagnostics.h"
#include "gpu/pfifo.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "gpu/nv2a.h"
#include "gpu/pgraph.h"
#include "platform/log.h"
#include "platform/threads.h"

std::atomic<uint32_t> PfifoPut{0};
std::atomic<uint32_t> PfifoGet{0};
std::atomic<uint32_t> PfifoReference{0};
std::atomic<uint32_t> PfifoBusy{0};

namespace {
// Never destroyed: the GPU thread waits on it for the life of the process, and
// destroying a condition variable with a waiter blocks the exit.
struct KickState {
    std::mutex mutex;
    std::condition_variable cv;
    bool kicked = false;
};
KickState& kick = *new KickState;

// Parser state, kept between runs: a method whose data words straddle two put
// writes continues where it stopped.
struct ParserState {
    uint32_t count = 0;  // pending data words
    uint32_t method = 0;
    uint32_t subchannel = 0;
    bool non_increasing = false;
    bool in_call = false;
    uint32_t return_offset = 0;
} parser;

uint32_t subchannel_instances[8] = {};

// Written only by the GPU thread; read by the frame statistics on the same thread.
double idle_milliseconds = 0;

constexpr size_t kGpuThreadStackBytes = 16u << 20;

// Get is written by this thread alone (and by the guest while the thread is idle).
// Its readers need only that what the parser did before a get is visible with it:
// the guest reading get (register 0x3244 or USER 0x44) before reusing pushbuffer
// space or after a flip, the idle test of register 0x3220 (get, then busy, which
// is stored after the last get of a run), and the next run of the parser. A release
// store paired with their acquire loads gives that; no reader orders get against a
// later load of its own, so the full barrier of a sequentially consistent store
// would buy nothing.
void StoreGet(uint32_t value) { PfifoGet.store(value, std::memory_order_release); }

void* PfifoThreadMain(void*) {
    RegisterHostThread(1000);
    InitGpuState();
    for (;;) {
        uint64_t stamp = HostNanoseconds();
        {
            std::unique_lock<std::mutex> lock(kick.mutex);
            kick.cv.wait(lock, [] { return kick.kicked; });
            kick.kicked = false;
            idle_milliseconds += static_cast<double>(HostNanoseconds() - stamp) / 1e6;
        }
        PfifoBusy.exchange(1);
        RunPushbuffer();
        PfifoBusy.exchange(0);
    }
    return nullptr;
}
}  // namespace

void StartPfifoThread() {
    if (!StartHostThread(PfifoThreadMain, nullptr, kGpuThreadStackBytes)) FatalError("cannot start the GPU thread");
}

namespace {
// Put, get and reference at their distance (0, 4, 8) from PFIFO 0x3240 or USER
// 0x40; null for any other distance.
std::atomic<uint32_t>* FifoWord(uint32_t distance) {
    switch (distance) {
        case 0: return &PfifoPut;
        case 4: return &PfifoGet;
        case 8: return &PfifoReference;
        default: return nullptr;
    }
}

void WriteFifoWord(std::atomic<uint32_t>* word, uint32_t value) {
    word->exchange(value);
    if (word == &PfifoPut) KickPfifo();
}
}  // namespace

uint32_t ReadPfifoRegister(uint32_t offset) {
    if (std::atomic<uint32_t>* word = FifoWord(offset - 0x3240)) return word->load(std::memory_order_acquire);
    if (offset == 0x3214) return 0x10;  // cache always empty
    if (offset == 0x3220) {
        bool pending = PfifoGet.load(std::memory_order_acquire) != PfifoPut.load();
        uint32_t bit = pending ? 1 : (PfifoBusy.load() & 1);
        return (LoadRegisterWord(offset) & ~(1u << 8)) | (bit << 8);
    }
    return LoadRegisterWord(offset);
}

void WritePfifoRegister(uint32_t offset, uint32_t value) {
    if (std::atomic<uint32_t>* word = FifoWord(offset - 0x3240))
        WriteFifoWord(word, value);
    else
        StoreRegisterWord(offset, value);
}

uint32_t ReadUserRegister(uint32_t offset) {
    std::atomic<uint32_t>* word = FifoWord(offset - 0x40);
    return word ? word->load(std::memory_order_acquire) : 0;
}

void WriteUserRegister(uint32_t offset, uint32_t value) {
    if (std::atomic<uint32_t>* word = FifoWord(offset - 0x40))
        WriteFifoWord(word, value);
    else
        LogLine("[pfifo] user write %04X <- %08X", offset, value);
}

void KickPfifo() {
    {
        std::lock_guard<std::mutex> lock(kick.mutex);
        kick.kicked = true;
    }
    kick.cv.notify_one();
}

namespace {
// A pushbuffer word at a guest physical address (taken modulo 64 MB; a word
// across the top of RAM wraps to its bottom).
inline uint32_t ReadPushbufferWord(const uint8_t* ram, uint32_t physical) {
    physical &= kPhysicalSize - 1;
    if (physical > kPhysicalSize - 4) return ReadPhysicalU32(physical);
    uint32_t word;
    std::memcpy(&word, ram + physical, sizeof word);
    return word;
}
}  // namespace

void RunPushbuffer() {
    uint32_t push_dma;
    {
        std::lock_guard<std::recursive_mutex> lock(Nv2aMutex);
        push_dma = LoadRegisterWord(0x322C);
    }
    const uint32_t base = ReadDmaObject((push_dma & 0xFFFF) * 16).base;
    const uint8_t* ram = GuestPtr(kPhysicalBase);
    // A copy in locals, which the method calls cannot touch, so that the compiler
    // keeps it in registers; stored back when the run ends.
    ParserState s = parser;
    uint32_t position = PfifoGet.load(std::memory_order_acquire);
    for (;;) {
        // Acquire: the words before put were written before it.
        if (position == PfifoPut.load(std::memory_order_acquire)) {
            parser = s;
            // Put may lie inside a method's data words: publish how far they were
            // consumed, so that the next run neither repeats nor skips one.
            if (PfifoGet.load(std::memory_order_relaxed) != position) StoreGet(position);
            return;
        }
        const uint32_t word = ReadPushbufferWord(ram, base + position);
        const uint32_t next = position + 4;
        uint32_t new_get;
        if (s.count > 0) {
            ExecutePushbufferMethod(s.subchannel, s.method, word);
            // A run past the last method wraps within the object's 2048 methods.
            if (!s.non_increasing) s.method = (s.method + 4) & 0x1FFC;
            if (--s.count > 0) {
                position = next;
                continue;
            }
            new_get = next;
        } else if ((word & 0xE0000003) == 0x20000000) {  // jump, old form
            new_get = word & 0x1FFFFFFC;
        } else if ((word & 3) == 2) {  // call
            if (s.in_call) FatalError("[pfifo] nested pushbuffer call at %08X", position);
            s.return_offset = next;
            s.in_call = true;
            new_get = word & 0xFFFFFFFC;
        } else if ((word & 3) == 1) {  // jump, new form
            new_get = word & 0xFFFFFFFC;
        } else if (word == 0x00020000) {  // return
            if (!s.in_call) FatalError("[pfifo] pushbuffer return without call at %08X", position);
            new_get = s.return_offset;
            s.in_call = false;
        } else if ((word & 0xA0030003) != 0) {
            FatalError("[pfifo] bad pushbuffer command %08X at %08X", word, position);
        } else {  // method header
            s.method = word & 0x1FFC;
            s.subchannel = (word >> 13) & 7;
            s.count = (word >> 18) & 0x7FF;
            s.non_increasing = (word >> 30) & 1;
            new_get = next;
        }
        StoreGet(new_get);
        position = new_get;
    }
}

void ExecutePushbufferMethod(uint32_t subchannel, uint32_t method, uint32_t data) {
    subchannel &= 7;
    if (method == 0) {
        subchannel_instances[subchannel] = LookupRamht(data);
        return;
    }
    ExecutePgraphMethod(subchannel, subchannel_instances[subchannel], method, data);
}

uint32_t SubchannelInstance(uint32_t subchannel) { return subchannel_instances[subchannel & 7]; }

uint32_t LookupRamht(uint32_t handle) {
    uint32_t config = LoadRegisterWord(0x2210);
    uint32_t start = (config << 8) & 0x1F000;
    uint32_t size = 0x1000u << ((config >> 16) & 3);
    for (uint32_t entry = start; entry < start + size; entry += 8) {
        if (ReadRamin(entry) != handle) continue;
        uint32_t context = ReadRamin(entry + 4);
        if (context & 0x80000000u) return (context & 0xFFFF) * 16;
    }
    LogLine("[pfifo] RAMHT: no object for handle %08X", handle);
    return 0xFFFFFFFF;
}

DmaObject ReadDmaObject(uint32_t instance) {
    if (instance == 0xFFFFFFFF) return {};
    uint32_t flags = ReadRamin(instance);
    DmaObject dma;
    dma.limit = ReadRamin(instance + 4);
    dma.base = (ReadRamin(instance + 8) & 0xFFFFF000) | (flags >> 20);
    return dma;
}

double PfifoIdleMilliseconds() { return idle_milliseconds; }
