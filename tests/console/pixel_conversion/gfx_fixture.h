// The graphics helper library's game-image data as the tests stand it in: codec method
// tables with the real entry addresses, the factory's two tables, the dither tables and
// every scale and weight constant, each with its own distinctive value, so that a
// constant compiled in or read from a neighbouring address changes a result.
#pragma once
#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

inline uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float FloatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

struct Rgba {
    float c[4];
};

class GfxFixture : public GuestFixture {
protected:
    // Constants of the codecs.
    static constexpr uint32_t kWrite8 = 0x23db40, kWrite5 = 0x2636e4, kWrite6 = 0x2636e0, kWrite4 = 0x23e19c;
    static constexpr uint32_t kRead8 = 0x246a80, kRead5 = 0x2636ec, kRead6 = 0x2636dc, kRead4 = 0x2636f0;
    static constexpr uint32_t kLumaRed = 0x2636bc, kLumaGreen = 0x2636b4, kLumaBlue = 0x2636b8;
    static constexpr uint32_t kWriteS8 = 0x24f358, kReadS8 = 0x23f2c8, kWriteS5 = 0x24bf8c, kReadS5 = 0x251b30;
    static constexpr uint32_t kWriteS16 = 0x231208, kReadS16 = 0x2311e8;
    static constexpr uint32_t kDitherOff = 0x2bf788, kDitherOn = 0x2bf808;
    static constexpr uint32_t kSavedControl = 0x47ccf8;
    // The factory.
    static constexpr uint32_t kFactoryBytes = 0x1c9647, kFactoryAddresses = 0x1c95fb;
    static constexpr uint32_t kBlocks[19] = {0x1c93c0, 0x1c93dd, 0x1c93fa, 0x1c9417, 0x1c9434, 0x1c9451, 0x1c946e,
                                             0x1c948b, 0x1c94a8, 0x1c94c5, 0x1c94e2, 0x1c94ff, 0x1c951c, 0x1c9539,
                                             0x1c9556, 0x1c9573, 0x1c958c, 0x1c95a5, 0x1c95f7};
    // Routines.
    static constexpr uint32_t kCodecCreate = 0x1c9392, kCodecConstruct = 0x1c6d47, kApplyKey = 0x1c6f45;
    static constexpr uint32_t kBlockFlush = 0x1c8a80, kBlockRead = 0x1c9088, kBlockWrite = 0x1c9002;

    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        const std::pair<uint32_t, float> constants[] = {
            {kWrite8, 254.75f},    {kWrite5, 30.875f},    {kWrite6, 62.9375f},   {kWrite4, 14.8125f},
            {kRead8, 0.00390625f}, {kRead5, 0.0331f},     {kRead6, 0.0161f},     {kRead4, 0.0671f},
            {kLumaRed, 0.2991f},   {kLumaGreen, 0.5871f}, {kLumaBlue, 0.1141f},  {kWriteS8, 127.5f},
            {kReadS8, 0.00791f},   {kWriteS5, 15.5f},     {kReadS5, 0.0626f},    {kWriteS16, 32766.5f},
            {kReadS16, 3.06e-5f},
            // YUV
            {0x26371c, 0.2571f}, {0x263714, 0.5041f}, {0x263718, 0.0981f}, {0x263710, 0.4391f},
            {0x26370c, 0.2911f}, {0x263708, 0.1481f}, {0x263704, 0.3681f}, {0x263700, 0.0711f},
            {0x22f334, 0.4375f}, {0x26372c, 1.1641f}, {0x263730, 1.5961f}, {0x263728, 0.3911f},
            {0x263724, 0.8131f}, {0x263720, 2.0171f}, {0x22a038, 0.0078125f}, {0x22f1d4, 1.03125f},
            // math
            {0x252fe0, -0.00025f}, {0x2311c4, 0.000375f}, {0x2636c0, 1.5e-7f}, {0x23d298, 2.125f},
        };
        for (auto [address, value] : constants) WriteFloat(address, value);
        std::mt19937 rng(72);
        std::uniform_real_distribution<float> unit(0.0f, 0.999f);
        for (int i = 0; i < 32; ++i) {
            dither_off[i] = unit(rng) * 0.25f;
            dither_on[i] = unit(rng);
            WriteFloat(kDitherOff + 4 * i, dither_off[i]);
            WriteFloat(kDitherOn + 4 * i, dither_on[i]);
        }
        // Method tables: base, the two intermediates and every leaf.
        WriteWords(0x2636d0, {0x1c916c, 0, 0});
        WriteWords(0x2636f4, {0x1c967b, 0x1c88f1, 0x1c8879});
        WriteWords(0x263734, {0x1c9697, kBlockRead, kBlockWrite});
        const uint32_t leaves[][3] = {
            {0x1c7ca2, 0x1c6f8a}, {0x1c7d2e, 0x1c705f}, {0x1c7dd4, 0x1c716b}, {0x1c7e70, 0x1c7255},
            {0x1c7f15, 0x1c733f}, {0x1c7fb7, 0x1c7429}, {0x1c8067, 0x1c752f}, {0x1c8116, 0x1c763b},
            {0x1c8188, 0x1c76cc}, {0x1c81ec, 0x1c7786}, {0x1c825a, 0x1c7833}, {0x1c6ad1, 0x1c7913},
            {0x1c6b3a, 0x1c79d1}, {0x1c6bd0, 0x1c7ac0}, {0x1c6c4e, 0x1c7be2},
        };
        for (uint32_t i = 0; i < 15; ++i) WriteWords(0x263740 + 12 * i, {0x1c916c, leaves[i][0], leaves[i][1]});
        WriteWords(0x2637f4, {0x1c967b, 0x1c88f1, 0x1c8879});
        WriteWords(0x263800, {0x1c967b, 0x1c88f1, 0x1c8879});
        for (uint32_t i = 0; i < 3; ++i) WriteWords(0x26380c + 12 * i, {0x1c9697, kBlockRead, kBlockWrite});
        // The factory: addresses in the order of their blocks; one byte per format code.
        for (uint32_t i = 0; i < 19; ++i) WriteWords(kFactoryAddresses + 4 * i, {kBlocks[i]});
        std::vector<uint8_t> bytes(0x34, 18);
        const std::pair<uint32_t, uint8_t> codes[] = {
            {0x06, 0}, {0x12, 0}, {0x07, 1}, {0x1E, 1}, {0x05, 2}, {0x11, 2}, {0x03, 3}, {0x1C, 3},
            {0x02, 4}, {0x10, 4}, {0x04, 5}, {0x1D, 5}, {0x19, 6}, {0x1F, 6}, {0x0B, 7}, {0x00, 8},
            {0x13, 8}, {0x1A, 9}, {0x20, 9}, {0x28, 10}, {0x17, 10}, {0x18, 10}, {0x27, 11}, {0x2E, 12},
            {0x25, 13}, {0x24, 14}, {0x0C, 15}, {0x0E, 16}, {0x0F, 17},
        };
        for (auto [code, block] : codes) bytes[code] = block;
        WriteBytes(kFactoryBytes, bytes.data(), bytes.size());
        ctx.fpu_control = 0x37F;
    }

    // The colour block encoder's constants with values that meet their roles: Z zero, U
    // one, trunc of the bin scales and clamps in range (C 3, Q4 4, Q3 2.125), the code
    // tables of the block layout; the channel weights distinctive per channel.
    void WriteEncoderConstants() {
        WriteFloat(0x2bf8a8, 0.5625f);
        WriteFloat(0x2bf8ac, 1.125f);
        WriteFloat(0x2bf8b0, 0.8125f);
        WriteFloat(0x22a038, 0.0f);
        WriteFloat(0x22f1d4, 1.0f);
        WriteFloat(0x22f338, 3.0f);
        WriteFloat(0x23e1a0, 4.0f);
        WriteFloat(0x23d298, 2.125f);
        WriteWords(0x2bf8b4, {0, 2, 3, 1});
        WriteWords(0x2bf8c4, {0, 2, 1});
    }

    // A GfxPixelBuffer in the fixture's data area.
    struct Box {
        uint32_t left, top, right, bottom, front, back;
    };
    uint32_t MakeBuffer(uint32_t bits, uint32_t format, uint32_t row_pitch, uint32_t slice_pitch, Box region,
                        uint32_t dither = 0, uint32_t key = 0, uint32_t palette = 0, Box extent = {0, 0, 0, 0, 0, 0}) {
        uint32_t b = AllocData(76);
        WriteWords(b, {bits, format, row_pitch, slice_pitch, extent.left, extent.top, extent.right, extent.bottom,
                       extent.front, extent.back, region.left, region.top, region.right, region.bottom, region.front,
                       region.back, dither, key, palette});
        return b;
    }
    uint32_t Create(uint32_t buffer) { return CallCdecl(kCodecCreate, {buffer}); }

    std::vector<Rgba> ReadColors(uint32_t address, uint32_t count) {
        std::vector<Rgba> v(count);
        for (uint32_t i = 0; i < count; ++i)
            for (int c = 0; c < 4; ++c) v[i].c[c] = ReadGuest<float>(address + 16 * i + 4 * c);
        return v;
    }
    void WriteColors(uint32_t address, const std::vector<Rgba>& v) {
        for (uint32_t i = 0; i < v.size(); ++i)
            for (int c = 0; c < 4; ++c) WriteFloat(address + 16 * i + 4 * c, v[i].c[c]);
    }
    float F(uint32_t address) { return ReadGuest<float>(address); }
    uint32_t U(uint32_t address) { return ReadGuestU32(address); }

    float dither_off[32], dither_on[32];
};

// The allocator's slot 0 fails on its calls numbered in `failing` (from 0) and allocates otherwise.
class GfxAllocFixture : public GfxFixture {
protected:
    void FailAllocations(std::vector<int> failing) {
        const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), original = ReadGuestU32(vtable);
        auto count = std::make_shared<int>(0);
        WriteGuestU32(vtable, FakeAt([original, count, failing](GuestContext* c) {
            const int n = (*count)++;
            if (std::find(failing.begin(), failing.end(), n) != failing.end()) {
                c->eax = 0;
                c->esp += 12;  // this-call (size, tag)
            } else {
                CallGuestIndirect(c, original);
            }
        }));
    }
};
