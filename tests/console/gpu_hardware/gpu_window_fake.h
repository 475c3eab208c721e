// A recording fake of the GPU register window: every access in order, and registers that
// keep what is written (byte stores replace their byte), with scripted values for reads
// that a test wants to change from one read to the next.
#pragma once
#include <deque>
#include <map>
#include <ostream>
#include <vector>

#include "console/direct3d_state_flush/low_fixture.h"
#include "runtime/kit/kit.h"

class GpuWindowFixture : public LowFixture {
protected:
    static constexpr uint32_t kWindow = 0xFD000000, kGpu = 0x1BFC68;  // device + 0x23E8
    struct Access {
        char kind;  // 'r' or 'w'
        uint32_t offset, value, size;
        bool operator==(const Access&) const = default;
        friend void PrintTo(const Access& a, std::ostream* os) {
            *os << a.kind << a.size * 8 << ' ' << std::hex << a.offset << '=' << a.value << std::dec;
        }
    };
    std::vector<Access> accesses;
    std::map<uint32_t, uint32_t> registers;             // word-aligned offset -> word
    std::map<uint32_t, std::deque<uint32_t>> scripted;  // offset -> values of the next reads

    static GpuWindowFixture*& Current() {
        static GpuWindowFixture* current = nullptr;
        return current;
    }
    void SetUp() override {
        LowFixture::SetUp();
        Current() = this;
        saved_read_ = GpuWindow.read;
        saved_write_ = GpuWindow.write;
        GpuWindow.read = [](uint32_t a, uint32_t size) { return Current()->Read(a - kWindow, size); };
        GpuWindow.write = [](uint32_t a, uint32_t v, uint32_t size) { Current()->Write(a - kWindow, v, size); };
        WriteWords(kGpu, {kWindow});
    }
    void TearDown() override {
        GpuWindow.read = saved_read_;
        GpuWindow.write = saved_write_;
        Current() = nullptr;
        LowFixture::TearDown();
    }
    uint32_t Read(uint32_t offset, uint32_t size) {
        uint32_t value;
        auto s = scripted.find(offset);
        if (s != scripted.end() && !s->second.empty()) {
            value = s->second.front();
            s->second.pop_front();
        } else {
            const uint32_t word = registers[offset & ~3u];
            value = size == 1 ? (word >> (8 * (offset & 3))) & 0xFF : word;
        }
        accesses.push_back({'r', offset, value, size});
        return value;
    }
    void Write(uint32_t offset, uint32_t value, uint32_t size) {
        accesses.push_back({'w', offset, value, size});
        uint32_t& word = registers[offset & ~3u];
        if (size == 1) {
            const uint32_t shift = 8 * (offset & 3);
            word = (word & ~(0xFFu << shift)) | (value & 0xFF) << shift;
        } else {
            word = value;
        }
    }
    // The writes alone, as (offset, value) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> Writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const Access& a : accesses)
            if (a.kind == 'w') w.emplace_back(a.offset, a.value);
        return w;
    }
    static Access R(uint32_t offset, uint32_t value, uint32_t size = 4) { return {'r', offset, value, size}; }
    static Access W(uint32_t offset, uint32_t value, uint32_t size = 4) { return {'w', offset, value, size}; }

private:
    uint32_t (*saved_read_)(uint32_t, uint32_t) = nullptr;
    void (*saved_write_)(uint32_t, uint32_t, uint32_t) = nullptr;
};
