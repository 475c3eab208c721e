// A fixture for the video library's units: a runtime heap over the fixture's heap area
// whose raw blocks can be misaligned on purpose, a counter and tick count the test sets,
// and the library statics with distinctive initial values.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace video_test {

constexpr uint32_t kMalloc = 0x1906d0, kFree = 0x18fffc, kQueryCounter = 0x17da38, kQueryFrequency = 0x17da4d,
                   kTickCount = 0x17d4b3, kSleep = 0x17d3a2, kCloseHandle = 0x17dae0;
constexpr uint32_t kAlloc = 0x20b720, kVideoFree = 0x20b790, kTimeNow = 0x20c000;
constexpr uint32_t kAllocHook = 0x4A2890, kFreeHook = 0x4A2894, kFirstCall = 0x4A2898, kCorrection = 0x4A289C;

struct VideoFixture : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        heap_next = kHeapBase;
        Fake(kMalloc, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (heap_fails) return 0u;
                 const uint32_t raw = heap_next + heap_misalign;
                 heap_next = (raw + a[0] + 63) & ~31u;
                 live[raw] = a[0];
                 mallocs.push_back(a[0]);
                 return raw;
             }));
        Fake(kFree, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (a[0] != 0 && live.erase(a[0]) == 0) ADD_FAILURE() << "free of an unknown block " << std::hex << a[0];
                 frees.push_back(a[0]);
                 return 0u;
             }));
        Fake(kQueryFrequency, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], frequency);
                 return frequency_answer;
             }));
        Fake(kQueryCounter, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], counter);
                 return 1u;
             }));
        Fake(kTickCount, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return tick; }));
        WriteWords(kAllocHook, {0, 0, 1, 0});
    }
    uint32_t Alloc(uint32_t size) { return CallStdcall(kAlloc, {size}); }
    void Free(uint32_t block) { CallStdcall(kVideoFree, {block}); }
    // Moves the counter (at `frequency` counts per second) and the tick count on by ms each.
    void Advance(uint64_t counter_ms, uint32_t tick_ms) {
        counter += counter_ms * frequency / 1000;
        tick += tick_ms;
    }

    uint32_t heap_next = 0, heap_misalign = 0;
    bool heap_fails = false;
    std::map<uint32_t, uint32_t> live;  // raw block -> size
    std::vector<uint32_t> mallocs, frees;
    uint64_t frequency = 733335000, counter = 0x123456789AB;
    uint32_t frequency_answer = 1, tick = 0x5000017;
};

}  // namespace video_test
