// A device whose push buffer the fake GPU reads: the device record cleared and published,
// kick-off and push-buffer sizes of the image (not the defaults), the push buffer and
// the reference block in contiguous memory, channel 0's user block and the register base
// in the register window, and a kernel wait that lets the GPU work through everything
// before it returns. SetUp resets the push buffer with the library's own routine, so the
// test links the kick-off unit.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "fake_gpu.h"
#include "console/system_library/library_fixture.h"

constexpr uint32_t kDevice = 0x1BD880, kDevicePointer = 0x1C04E0, kKickOffSize = 0x1C06C4, kBufferSize = 0x1C06C8;
constexpr uint32_t kK = 0x6A40, kB = 0x71000;  // not the defaults: read from the image
constexpr uint32_t kStart = 0x80100000, kEnd = kStart + kB, kReferenceBlock = 0x80300000;
constexpr uint32_t kFiller = 0x0004030C;

class GpuDeviceFixture : public LibraryFixture {
protected:
    FakeGpu gpu;
    std::vector<std::vector<uint32_t>> kernel_waits;

    // No wait of the library has a time-out: a GPU that never answers would hang the test.
    struct Watchdog {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::thread thread;
        void Start() {
            thread = std::thread([this] {
                std::unique_lock<std::mutex> lock(mutex);
                if (!cv.wait_for(lock, std::chrono::seconds(20), [this] { return done; })) {
                    std::fprintf(stderr, "a wait of the library never ended: the fake GPU did not answer\n");
                    std::abort();
                }
            });
        }
        void Stop() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            cv.notify_all();
            thread.join();
        }
    } watchdog;

    void SetUp() override {
        LibraryFixture::SetUp();
        watchdog.Start();
        CommitGuestRange(kStart, 0x80000);
        CommitGuestRange(kReferenceBlock, 0x1000);
        // Tests may share a process: start from a cleared record and switch.
        std::memset(GuestPtr(kDevice), 0, 0x2C60);
        std::memset(GuestPtr(0x1BD3E0), 0, 0x50);
        WriteWords(kDevicePointer, {kDevice, kDevice});
        WriteWords(kKickOffSize, {kK});
        WriteWords(kBufferSize, {kB});
        WriteWords(kDevice + 0x24, {kStart, kEnd});
        WriteWords(kDevice + 0x34, {kReferenceBlock});
        WriteWords(kDevice + 0x5B0, {0xFD000000});
        WriteWords(kDevice + 0x23E4, {0xFD800000, 0xFD000000});
        gpu.completed_word = kReferenceBlock;
        gpu.event_signal = kDevice + 0x25C4;
        gpu.put = gpu.get = kStart & 0x3FFFFFF;
        gpu.Install();
        // The thread sleeps until the event is set: meanwhile the GPU works through everything.
        Slot(45, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 kernel_waits.push_back(a);
                 gpu.Run();
                 EXPECT_EQ(ReadGuestU32(kDevice + 0x25C4), 1u) << "the GPU never raised the event";
                 return 0u;
             }));
        ctx.ecx = kDevice;
        CallStdcall(0x1B4C20);  // d3d_push_buffer_reset
    }
    void TearDown() override {
        watchdog.Stop();
        gpu.Uninstall();
        LibraryFixture::TearDown();
    }
    uint32_t Dev(uint32_t offset) { return ReadGuestU32(kDevice + offset); }
    uint32_t N() { return Dev(0x30); }
    uint32_t Completed() { return ReadGuestU32(kReferenceBlock); }
    static uint32_t Offset(uint32_t address) { return address & 0x3FFFFFF; }
    // State methods from `from` up to `to` (a count-0 group takes up an odd word).
    void Fill(uint32_t from, uint32_t to) {
        uint32_t p = from;
        for (; to - p >= 8; p += 8) WriteWords(p, {kFiller, 0x5EED0000 + (p & 0xFFFF)});
        if (p != to) WriteWords(p, {kFiller & ~0x00040000u});
    }
    void Fence(uint32_t p, uint32_t value) { WriteWords(p, {0x00041D70, value, 0x00041D90, 0, 0x00041D90, 0}); }
    void Record(uint32_t ring, uint32_t index, uint32_t fence, uint32_t position, uint32_t work = 0) {
        WriteWords(kDevice + ring + 12 * index, {fence, position, work});
    }
    void KickOffRecord(uint32_t index, uint32_t fence, uint32_t position) { Record(0x48, index, fence, position); }
    void FenceRecord(uint32_t fence, uint32_t position, uint32_t work = 0) {
        Record(0x1C8, (fence >> 1) & 63, fence, position, work);
    }
    // A GPU that has executed everything before `g` and holds there; `w` is the writer.
    void Lagging(uint32_t g, uint32_t w) {
        gpu.run_on_kick = false;
        gpu.get = Offset(g);
        gpu.put = Offset(w);
        WriteWords(kDevice, {w});
    }
};
