// The plane and warp textures' tests share this: a texture record with its mip record,
// pixels and (for the plane textures) planes in the fixture's data; the engine-wide
// object; a source texture whose prepare slots (22, 23) record their calls.
#pragma once
#include <cstring>
#include <random>
#include <vector>

#include "random_model.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace proc_texture_test {
constexpr uint32_t kEngineObjectGlobal = 0x448fb8, kSineBytes = 0x4494a0;

inline uint32_t FloatBits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline float BitsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

struct TextureRecord {
    uint32_t self = 0, pixels = 0, planes = 0;
};

struct PrepareCallRecord {
    uint32_t source, slot, return_address, scratch;
    std::vector<uint32_t> args;  // time low, time high, a, b (slot 22)
};

class PlaneWarpFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        engine_object = AllocData(128);
        WriteGuestU32(engine_object + 84, 0);
        WriteGuestU32(kEngineObjectGlobal, engine_object);
        Fake(0x109910, [](GuestContext* c) {  // the time stamp: the f64 at +76
            uint64_t w = ReadGuestU32(c->ecx + 76) | (static_cast<uint64_t>(ReadGuestU32(c->ecx + 80)) << 32);
            double v;
            std::memcpy(&v, &w, 8);
            guest::FpuPush(c, v);
            c->esp += 4;
        });
        // A source texture's vtable: slot 22 (record, f64 time, a, b), ret 20, fills the 152
        // bytes of the caller's record as the texture base's prepare does; slot 23 (record), ret 4.
        source_vtable = AllocData(4 * 40);
        WriteGuestU32(source_vtable + 88, FakeAt([this](GuestContext* c) {
                          prepares.push_back({c->ecx, 22, ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4),
                                              ReadWords(c->esp + 8, 4)});
                          for (uint32_t k = 0; k < 152; ++k) WriteGuestU8(ReadGuestU32(c->esp + 4) + k, 0xC5);
                          c->esp += 24;
                      }));
        WriteGuestU32(source_vtable + 92, FakeAt([this](GuestContext* c) {
                          prepares.push_back({c->ecx, 23, ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4), {}});
                          c->esp += 8;
                      }));
    }
    // A texture of the given size and row shift: masks, mip 0 pixels, and with `plane_bytes`
    // the plane buffer at +2292.
    TextureRecord MakeTexture(uint32_t usize, uint32_t vsize, uint32_t shift, uint32_t vshift, uint32_t record_bytes,
                              uint32_t plane_bytes = 0) {
        TextureRecord t;
        t.self = AllocData(record_bytes);
        WriteGuestU32(t.self, source_vtable);
        WriteGuestU8(t.self + 48, static_cast<uint8_t>(shift));
        WriteGuestU8(t.self + 49, static_cast<uint8_t>(vshift));
        WriteGuestU32(t.self + 52, usize);
        WriteGuestU32(t.self + 56, vsize);
        WriteGuestU32(t.self + 204, usize - 1);
        WriteGuestU32(t.self + 208, vsize - 1);
        const uint32_t mips = AllocData(48);
        t.pixels = AllocData(usize * vsize + 16);
        WriteGuestU32(mips + 36, t.pixels);
        WriteGuestU32(t.self + 176, mips);
        // As the object system and the constructors leave a new texture: a plane texture
        // (4880 bytes) with no element, source texture or scaled source; a warp texture (296
        // bytes) with no offset map, image or static copy. Cases write what they are about.
        if (record_bytes >= 4880) {
            WriteGuestU32(t.self + 240, 0);
            for (uint32_t at : {4868u, 4872u, 4876u}) WriteGuestU32(t.self + at, 0);
        } else if (record_bytes >= 236) {
            WriteGuestU32(t.self + 228, 0);
            WriteGuestU32(t.self + 232, 0);
            if (record_bytes >= 292) WriteGuestU32(t.self + 288, 0);
        }
        if (plane_bytes != 0) {
            t.planes = AllocData(plane_bytes);
            WriteGuestU32(t.self + 2292, t.planes);
        }
        return t;
    }
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = ReadGuestU8(address + i);
        return v;
    }
    void Put(uint32_t address, const std::vector<uint8_t>& v) { WriteBytes(address, v.data(), v.size()); }
    // A sine byte table of distinctive values.
    std::vector<uint8_t> FillSine(std::mt19937& rng) {
        std::vector<uint8_t> sine(256);
        for (auto& b : sine) b = static_cast<uint8_t>(rng());
        Put(kSineBytes, sine);
        return sine;
    }
    uint32_t engine_object = 0, source_vtable = 0;
    std::vector<PrepareCallRecord> prepares;
};
}  // namespace proc_texture_test
