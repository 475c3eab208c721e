// The display side of the graphics library over fakes: a push buffer in the fixture's
// data, surfaces as 24-byte headers, the image's constant K and format table with
// distinctive values, and fakes that log, in order, what the code under test called.
#pragma once
#include <bit>
#include <string>

#include "d3d_fixture.h"
#include "fake_gpu.h"

struct DisplayCall {
    std::string what;
    std::vector<uint32_t> args;
    bool operator==(const DisplayCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const DisplayCall& c) {
    os << c.what << "(" << std::hex;
    for (uint32_t a : c.args) os << a << " ";
    return os << ")";
}

inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class DisplayFixture : public D3dFixture {
protected:
    static constexpr uint32_t kDirty = 0x1BD430, kRenderState = 0x1BD638, kStageState = 0x1BD438;
    static constexpr uint32_t kFormatBytes = 0x1BC278, kHalf = 0x22F334;
    static constexpr float kK = 0.53125f;
    uint32_t buffer = 0;
    std::vector<DisplayCall> log;

    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x2000);
        SetPointers(buffer, buffer + 0x1800);
        WriteFloat(kHalf, kK);
        // Guest memory outlives a test: the shadow, the record and the stream table start clear.
        for (uint32_t a = kDirty; a < kDevice + 0x2C60; a += 4) WriteWords(a, {0});
        for (uint32_t a = 0x1C04E8; a < 0x1C04E8 + 192; a += 4) WriteWords(a, {0});
        SetPointers(buffer, buffer + 0x1800);
    }
    // A fake that logs its stack arguments (and ecx when `with_ecx`) and returns `result`.
    void Logger(uint32_t address, const char* name, int args, uint32_t result = 0, bool with_ecx = false) {
        Fake(address, Stdcall(args, [this, name, result, with_ecx](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> v = a;
                 if (with_ecx) v.insert(v.begin(), c->ecx);
                 log.push_back({name, v});
                 return result;
             }));
    }
    // The push-buffer make-space service (no arguments): logged; it leaves the write pointer
    // where it is and returns it in eax, as the service returns the pointer it leaves.
    void MakeSpaceLogger() {
        Fake(0x1B5230, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 log.push_back({"make_space", {}});
                 return ReadGuestU32(kDevice);
             }));
    }
    // A 24-byte surface header: common word, data, fence, format, size, parent.
    uint32_t Surface(uint32_t format, uint32_t size, uint32_t data, uint32_t common = 0x50001) {
        const uint32_t h = AllocData(24);
        WriteWords(h, {common, data, 0, format, size, 0});
        return h;
    }
    static uint32_t SizeWord(uint32_t width, uint32_t height, uint32_t pitch) {
        return (width - 1) | ((height - 1) << 12) | ((pitch / 64 - 1) << 24);
    }
    void State(uint32_t state, uint32_t value) { WriteWords(kRenderState + 4 * state, {value}); }
    uint32_t State(uint32_t state) { return ReadGuestU32(kRenderState + 4 * state); }
    uint32_t Dev(uint32_t offset) { return ReadGuestU32(kDevice + offset); }
    MethodList Written() { return DecodePushBuffer(buffer, ReadGuestU32(kDevice)); }
    void Restart() {
        WriteWords(kDevice, {buffer});
        log.clear();
    }
};
