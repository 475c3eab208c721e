// Fixture of the geometry build tests: the log devices and a recording output_device_logf,
// a tick clock that answers a fixed run of readings, host stand-ins of the array storage
// (reallocation over the fixture's allocator, removal that closes the gap) and of the
// memory stack's chunk refill, and RunStage, which runs one of the build's stages on a
// frame of its own (its try state preset) through a guest call, so that the call checks
// the stage keeps ebx, esi, edi, ebp and the stack.
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "guest/game/lighting/world_lighting.h"
#include "support/engine_fakes.h"

class GeometryFixture : public EngineFixture {
protected:
    static constexpr uint32_t kLogDeviceWord = 0x296190, kErrorDeviceWord = 0x296194;
    static constexpr uint32_t kLogDevice = 0x0D0E0190, kErrorDevice = 0x0D0E0194;
    static constexpr uint32_t kLogf = 0x2f910, kTickSeconds = 0x4b100, kRealloc = 0x30330, kRemove = 0x303e0;
    static constexpr uint32_t kAllocChunk = 0x2f5b0;
    static constexpr uint32_t kStack = 0x44dbf0;
    // The driver's range, where the stages' calls return.
    static constexpr uint32_t kDriverFirst = 0x144961, kDriverSectionEnd = 0x14591c;
    static constexpr int32_t kOuterState = 0x55;

    void SetUp() override {
        EngineFixture::SetUp();
        // The image's words that the routines keep, as a fresh process has them.
        std::memset(GuestPtr(0x44db78), 0, 136);
        WriteGuestU32(0x2c5180, 0);
        WriteGuestU32(0x448c48, 0);
        WriteGuestU32(kLogDeviceWord, kLogDevice);
        WriteGuestU32(kErrorDeviceWord, kErrorDevice);
        Fake(kLogf, Recorder(5, &log_lines));
        Fake(kTickSeconds, [this](GuestContext* c) {
            const double t = ticks.empty() ? 0.0 : ticks.front();
            if (!ticks.empty()) ticks.pop_front();
            tick_returns.push_back(ReadGuestU32(c->esp));
            guest::FpuPush(c, t);
            c->esp += 4;
        });
        // this-call (element size), ret 4: the storage resized to max elements, kept up to
        // the smaller size; the bytes beyond what was kept read 0xCD, as fresh storage may.
        Fake(kRealloc, [this](GuestContext* c) {
            const uint32_t array = c->ecx, size = ReadGuestU32(c->esp + 4);
            realloc_calls.push_back({ReadGuestU32(c->esp), {array, size}});
            const uint32_t allocator = ReadGuestU32(0x2961a0);
            const uint32_t bytes = ReadGuestU32(array + 8) * size, old = ReadGuestU32(array);
            const uint32_t kept = old != 0 && heap_blocks.count(old) ? std::min(bytes, heap_blocks[old]) : 0;
            guest::CallThiscall(c, kFakeCode, guest::VirtualTarget(allocator, 1), allocator, old, bytes, 0x231348u);
            if (bytes > kept) std::memset(GuestPtr(c->eax + kept), 0xCD, bytes - kept);
            WriteGuestU32(array, c->eax);
            c->esp += 8;
        });
        // this-call (index, n, element size), ret 12.
        Fake(kRemove, [this](GuestContext* c) {
            const uint32_t array = c->ecx, index = ReadGuestU32(c->esp + 4), n = ReadGuestU32(c->esp + 8),
                           size = ReadGuestU32(c->esp + 12);
            removes.push_back({ReadGuestU32(c->esp), {array, index, n, size, ReadGuestU32(array + 4)}});
            const uint32_t count = ReadGuestU32(array + 4);
            if (n != 0 && index + n <= count) {
                const uint32_t data = ReadGuestU32(array);
                std::memmove(GuestPtr(data + index * size), GuestPtr(data + (index + n) * size), (count - index - n) * size);
                WriteGuestU32(array + 4, count - n);
            }
            c->esp += 16;
        });
        // this-call (minimum size), ret 4: a fresh chunk of exactly that size, its bytes 0xCD.
        Fake(kAllocChunk, [this](GuestContext* c) {
            const uint32_t size = ReadGuestU32(c->esp + 4);
            chunk_calls.push_back({ReadGuestU32(c->esp), {c->ecx, size}});
            const uint32_t chunk = AllocData(size + 16) + 4;  // not 8-aligned: the push aligns
            std::memset(GuestPtr(chunk), 0xCD, size);
            WriteWords(c->ecx, {chunk, chunk + size});
            WriteGuestU32(c->ecx + 12, chunk);
            c->esp += 8;
        });
    }

    // A second memory stack with `room` bytes left in its chunk; its top is not 8-aligned.
    uint32_t SetStackRoom(uint32_t room) {
        const uint32_t chunk = AllocData(room + 32) + 3;
        WriteWords(kStack, {chunk, chunk + room, 0x10000, 0x00C4C000});
        WriteGuestU32(kStack + 12, 0x00C4C000);
        return chunk;
    }

    // Runs `stage` inside a call, with ebp = a frame of its own whose try state is kOuterState.
    void RunStage(const std::function<void(GuestContext*)>& stage) {
        if (stage_at_ == 0) {
            stage_at_ = FakeAt([this](GuestContext* c) {
                guest::Push(c, c->ebp);
                c->ebp = c->esp;
                c->esp -= 0x200;
                guest::Write32(c->ebp - 4, static_cast<uint32_t>(kOuterState));
                stage_(c);
                EXPECT_EQ(guest::Read32(c->ebp - 4), static_cast<uint32_t>(kOuterState));
                c->esp = c->ebp;
                c->ebp = guest::Pop(c);
                c->esp += 4;
            });
        }
        stage_ = stage;
        CallCdecl(stage_at_);
    }

    // A DynArray on the fixture's heap with `count` elements of `size` bytes (max = count).
    uint32_t HeapArray(uint32_t count, uint32_t size) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        const uint32_t data = count == 0 ? 0 : CallThiscall(guest::VirtualTarget(allocator, 0), allocator, {count * size, 0});
        return MakeArray(data, count, count);
    }

    static float F32(uint32_t bits) { return std::bit_cast<float>(bits); }
    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
    static double F64At(uint32_t a) { return ReadGuest<double>(a); }

    std::function<void(GuestContext*)> stage_;
    uint32_t stage_at_ = 0;
    std::deque<double> ticks;
    std::vector<uint32_t> tick_returns;
    std::vector<RecordedCall> log_lines, realloc_calls, removes, chunk_calls;
};
