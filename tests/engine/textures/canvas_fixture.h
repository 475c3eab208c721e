// What the canvas's drawing tests share: canvases and source textures with guarded texel
// buffers and palettes of distinctive colours, recording texture virtuals (lock, unlock,
// time update), a nearest-colour search whose answer the tests can compute, the warning
// log on the frame, and the game's constants and texts at their addresses.
#pragma once
#include <cmath>
#include <random>

#include "engine/actor_script_natives/record_natives_fixture.h"
#include "runtime/kit/kit.h"

class CanvasFixture : public RecordNativesFixture {
public:
    static constexpr uint32_t kThreshold = 0x22a038, kFixedScale = 0x252968, kEventName = 0x4486d4;
    static constexpr uint32_t kNearest = 0x10a1d0, kLogf = 0x2f910, kTimeSeconds = 0x27420;
    static constexpr uint32_t kGuard = 32;  // garbage bytes on each side of a texel buffer
    static constexpr float kThresholdValue = 0.296875f, kScaleValue = 393216.0f;
    static constexpr double kSeconds = 37.6875;

    // The x87 conversion under the default control word: to nearest, ties to even, the
    // integer indefinite out of range.
    static int32_t Round(double v) {
        const double r = std::nearbyint(v);
        if (!(r >= -2147483648.0 && r < 2147483648.0)) return INT32_MIN;
        return static_cast<int32_t>(r);
    }

protected:
    void SetUp() override {
        RecordNativesFixture::SetUp();
        WriteFloat(kThreshold, kThresholdValue);
        WriteFloat(kFixedScale, kScaleValue);
        WriteWords(kEventName, {0x4E4D0A17});
        WriteWideText(0x2298a8, u"");
        for (uint32_t t :
             {0x25278cu, 0x252780u, 0x252808u, 0x252860u, 0x247090u, 0x246bdcu, 0x247274u, 0x2526e8u, 0x252718u,
              0x252750u, 0x2527b8u, 0x2528a0u, 0x2528e8u, 0x252928u, 0x25296cu, 0x2529acu, 0x2529ecu})
            WriteText(t, "text" + std::to_string(t));
        FakeMany({
            {kNearest, Recording("nearest", 2,
                                 [](GuestContext* c, const std::vector<uint32_t>& a) {
                                     return 0xABCDEF00u | Nearest(c->ecx, a[0]);
                                 })},
            {kLogf, Cdecl(2,
                          [this](GuestContext* c, const std::vector<uint32_t>& a) {
                              calls.push_back({"log", c->ecx, ReadGuestU32(c->esp), a});
                              return 0u;
                          })},
            {kTimeSeconds,
             [](GuestContext* c) {
                 guest::FpuPush(c, kSeconds);
                 c->esp += 4;
             }},
        });
    }

    // The nearest-colour search's stand-in: a byte the tests compute from the palette and
    // the colour (the upper bytes of eax are garbage).
    static uint8_t Nearest(uint32_t palette, uint32_t colour) {
        return static_cast<uint8_t>(((colour ^ palette) * 0x9E3779B1u) >> 24);
    }

    // A palette object with 256 distinctive colours.
    uint32_t Palette(uint32_t seed) {
        const uint32_t palette = AllocData(64), colours = AllocData(1024);
        for (uint32_t i = 0; i < 256; ++i) WriteWords(colours + 4 * i, {seed * 0x01000193u + i * 0x00010203u});
        WriteWords(palette + 40, {colours});
        return palette;
    }
    uint32_t Colour(uint32_t palette, uint32_t i) { return ReadGuestU32(ReadGuestU32(palette + 40) + 4 * i); }

    // A texture of the base layout with its own vtable, palette, log2 sizes and level-0
    // texels (w x h bytes of the pattern, between guard bytes). Its lock (slot 22) fills the
    // lock record and points its +96 at a word holding its texels; lock, unlock and time
    // update record.
    struct Texture {
        uint32_t object, texels;
        int w, h;
    };
    Texture NewTexture(int w, int h, uint8_t log2w, uint8_t log2h, uint32_t seed) {
        const uint32_t object = AllocData(256);
        for (uint32_t i = 1; i < 64; ++i) WriteWords(object + 4 * i, {0x7E770000 + i});
        WriteWords(object, {NewVtable()});
        const uint32_t buffer = AllocData(static_cast<uint32_t>(w * h) + 2 * kGuard + 4), texels = buffer + kGuard;
        for (uint32_t i = 0; i < static_cast<uint32_t>(w * h) + 2 * kGuard; ++i)
            WriteGuestU8(buffer + i, static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 3)));
        const uint32_t levels = AllocData(96), cell = AllocData(4);
        WriteWords(levels + 36, {texels});
        WriteWords(cell, {texels});
        WriteWords(object + 176, {levels});
        WriteWords(object + 44, {Palette(seed)});
        WriteWords(object + 52, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
        WriteGuestU8(object + 48, log2w);
        WriteGuestU8(object + 49, log2h);
        WriteWords(object + 156, {0});
        const std::string name = "tex" + std::to_string(object);
        // The lock fills the whole record (0x80 bytes in the caller's frame), as a texture's does.
        SetSlot(object, 22, RecordingAt(name + " lock", 5, [cell](GuestContext*, const std::vector<uint32_t>& a) {
                    for (uint32_t i = 0; i < 0x80; i += 4) WriteGuestU32(a[0] + i, 0x10C00000u + i);
                    WriteGuestU32(a[0] + 96, cell);
                    return 0u;
                }));
        SetSlot(object, 23, RecordingAt(name + " unlock", 1));
        SetSlot(object, 31, RecordingAt(name + " time", 2));
        names[object] = name;
        return {object, texels, w, h};
    }
    std::map<uint32_t, std::string> names;
    std::vector<Seen> TextureCalls(uint32_t object, const std::string& what) {
        return Calls(names[object] + " " + what);
    }
    // The calls of every texture, in order, as (texture, what).
    std::vector<std::pair<uint32_t, std::string>> TextureTrail() {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (const Seen& s : calls)
            for (const auto& [object, name] : names)
                if (s.what.rfind(name + " ", 0) == 0) out.push_back({object, s.what.substr(name.size() + 1)});
        return out;
    }

    // The bytes of a texel buffer with its guard bytes.
    std::vector<uint8_t> Buffer(const Texture& t) {
        std::vector<uint8_t> out(static_cast<size_t>(t.w * t.h) + 2 * kGuard);
        for (size_t i = 0; i < out.size(); ++i) out[i] = ReadGuestU8(t.texels - kGuard + static_cast<uint32_t>(i));
        return out;
    }

    static uint32_t Two(double d) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(d)); }
    static uint32_t High(double d) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(d) >> 32); }
};
