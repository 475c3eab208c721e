// A fake GPU behind the register window, answering as the graphics library relies on:
// put and get of channel 0's user block, the write-back-cache flush (bit 16 of 0x100410
// reads 0 once done), the graphics-engine status 0x400700, stored registers (0x324C and
// the rest), and a command FIFO that executes the push buffer from get to put when told
// to: method 0x1D70 stores its value into the completed-reference word, the no-operation
// 0x100 with code 5 traps and the interrupt service sets the wait event, jump words move
// the fetch. It runs on the test's thread, when a test or one of its hooks says so.
// DecodePushBuffer turns push-buffer words into (method, value) pairs.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

using MethodList = std::vector<std::pair<uint32_t, uint32_t>>;
constexpr uint32_t kJumpMarker = 0xFFFFFFFF;  // a jump word: (kJumpMarker, target offset)

// The words from guest address `from` up to `to`: every method with its value, a jump as
// (kJumpMarker, target). Stops at a jump.
inline MethodList DecodePushBuffer(uint32_t from, uint32_t to) {
    MethodList list;
    uint32_t p = from;
    while (p < to) {
        const uint32_t word = ReadGuestU32(p);
        if ((word & 3) == 1) {
            list.push_back({kJumpMarker, word & ~1u});
            break;
        }
        const uint32_t method = word & 0x1FFC, count = (word >> 18) & 0x7FF;
        const bool same = (word & 0x40000000) != 0;
        for (uint32_t i = 0; i < count; ++i) list.push_back({same ? method : method + 4 * i, ReadGuestU32(p + 4 + 4 * i)});
        p += 4 + 4 * count;
    }
    return list;
}

class FakeGpu {
public:
    static constexpr uint32_t kWindow = 0xFD000000, kPut = 0x800040, kGet = 0x800044;

    uint32_t put = 0, get = 0;           // physical offsets
    uint32_t completed_word = 0;         // where method 0x1D70 lands
    uint32_t event_signal = 0;           // the wait event's signal-state word
    bool run_on_kick = true;             // a GPU that is done the moment it is kicked
    int status_busy_reads = 0;           // 0x400700 reads non-zero this many more times
    std::map<uint32_t, uint32_t> stored; // registers that keep what is written
    std::vector<uint32_t> puts;          // every put written
    int flushes = 0;
    MethodList executed;
    std::function<void()> on_flush = [] {}, on_get_read = [] {};
    bool stale_get = false;              // the next get read answers the value before its hook ran
    int accesses = 0;                    // every read and write through the window

    void Install() {
        current = this;
        saved = GpuWindow;
        GpuWindow = {[](uint32_t a, uint32_t size) { return current->Read(a, size); },
                     [](uint32_t a, uint32_t v, uint32_t size) { current->Write(a, v, size); }};
    }
    void Uninstall() {
        GpuWindow = saved;
        current = nullptr;
    }

    // Executes from get up to put (or up to `until`, an offset it reaches between groups).
    void Run() { RunTo(put); }
    void RunTo(uint32_t until) {
        int guard = 0;
        while (get != until) {
            ASSERT_LT(++guard, 1000000) << "the fake GPU ran away";
            const uint32_t word = ReadGuestU32(0x80000000u | get);
            if ((word & 3) == 1) {
                get = word & ~1u & 0x3FFFFFF;
                continue;
            }
            const uint32_t method = word & 0x1FFC, count = (word >> 18) & 0x7FF;
            const bool same = (word & 0x40000000) != 0;
            for (uint32_t i = 0; i < count; ++i) Execute(same ? method : method + 4 * i, ReadGuestU32(0x80000000u | (get + 4 + 4 * i)));
            get += 4 + 4 * count;
        }
    }

private:
    static inline FakeGpu* current = nullptr;
    static inline GpuWindowAccess saved{};

    void Execute(uint32_t method, uint32_t value) {
        executed.push_back({method, value});
        if (method == 0x1D70) WriteGuestU32(completed_word, value);
        if (method == 0x100 && value == 5) WriteGuestU32(event_signal, 1);
    }
    uint32_t Read(uint32_t address, uint32_t size) {
        EXPECT_EQ(size, 4u);
        const uint32_t offset = address - kWindow;
        ++accesses;
        if (offset == kGet) {
            const uint32_t before = get;
            const bool stale = stale_get;
            stale_get = false;
            on_get_read();
            return stale ? before : get;
        }
        if (offset == kPut) return put;
        if (offset == 0x100410) return stored[offset] & ~0x10000u;
        if (offset == 0x400700) return status_busy_reads > 0 ? (status_busy_reads--, 1u) : 0u;
        return stored[offset];
    }
    void Write(uint32_t address, uint32_t value, uint32_t size) {
        EXPECT_EQ(size, 4u);
        const uint32_t offset = address - kWindow;
        ++accesses;
        if (offset == kPut) {
            put = value;
            puts.push_back(value);
            if (run_on_kick) Run();
            return;
        }
        if (offset == 0x100410 && (value & 0x10000) != 0) {
            ++flushes;
            on_flush();
        }
        stored[offset] = value;
    }
};
