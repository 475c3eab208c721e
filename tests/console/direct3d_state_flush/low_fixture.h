// A guest fixture for the graphics library's low level: the device at its pointer word
// with a push buffer of room, the shadow words and constants of the game image written
// by each test, and the words a routine appended.
#pragma once
#include <bit>
#include <cstring>
#include <vector>

#include "console/direct3d/d3d_fixture.h"

class LowFixture : public D3dFixture {
protected:
    static constexpr uint32_t kDirtyFlags = 0x1BD430, kStageRecords = 0x1BD438;
    uint32_t buffer = 0, start = 0;

    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x4000);
        start = buffer + 0x40;
        SetPointers(start, buffer + 0x3000);
    }
    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
    static uint32_t Bits(double d) { return std::bit_cast<uint32_t>(static_cast<float>(d)); }
    void Word(uint32_t address, uint32_t v) { WriteWords(address, {v}); }
    void Float(uint32_t address, float f) { WriteFloat(address, f); }
    uint32_t Stage(uint32_t s, uint32_t offset) const { return kStageRecords + 128 * s + offset; }
    // The words from the start of the push buffer to the device's write pointer.
    std::vector<uint32_t> Written() {
        uint32_t end = ReadGuestU32(kDevice);
        return end >= start ? ReadWords(start, (end - start) / 4) : std::vector<uint32_t>{};
    }
    void Restart() { SetPointers(start, buffer + 0x3000); }
};
