// Codecs that stand in for the format codecs in the resampling filters' tests: their
// rows are float colours held by the test, so the filters' float arithmetic can be
// compared bit for bit with the formulas evaluated here, and every row call is logged.
#pragma once
#include <string>
#include <tuple>

#include "gfx_fixture.h"

struct FakeImage {
    FakeImage(uint32_t w = 0, uint32_t h = 0, uint32_t d = 1) : width(w), height(h), depth(d) {}
    uint32_t width, height, depth;
    std::vector<Rgba> px;  // slice after slice, row after row
    std::vector<std::tuple<char, uint32_t, uint32_t>> calls;  // ('r' or 'w', row, slice)
    std::vector<std::string>* log = nullptr;                  // reads and writes of several images in order
    Rgba& At(uint32_t x, uint32_t y, uint32_t z = 0) { return px[(z * height + y) * width + x]; }
};

class ResamplingFixture : public GfxAllocFixture {
protected:
    static constexpr uint32_t kFourFactor = 0x247544, kEightFactor = 0x2636c4;

    void SetUp() override {
        GfxAllocFixture::SetUp();
        WriteFloat(kFourFactor, 0.2421875f);
        WriteFloat(kEightFactor, 0.1171875f);
        WriteFloat(0x2353f8, 4294967296.0f);  // the unsigned correction
        WriteGuestU32(0x2c2114, 0x077F);      // the runtime's floor control word (round down)
    }

    // A codec of kind 1 over `image`: read_row fills from it, write_row stores into it.
    uint32_t MakeFakeCodec(FakeImage& image, uint32_t format = 0x12, uint32_t kind = 1) {
        const uint32_t codec = AllocData(4264), vtable = AllocData(12);
        if (image.px.empty()) image.px.resize(image.width * image.height * image.depth);
        FakeImage* img = &image;
        const uint32_t read = FakeAt(Stdcall(3, [this, img](GuestContext*, const std::vector<uint32_t>& a) {
            img->calls.emplace_back('r', a[0], a[1]);
            if (img->log) img->log->push_back("r" + std::to_string(a[0]));
            for (uint32_t x = 0; x < img->width; ++x)
                for (int c = 0; c < 4; ++c) WriteFloat(a[2] + 16 * x + 4 * c, img->At(x, a[0], a[1]).c[c]);
            return 0u;
        }));
        const uint32_t write = FakeAt(Stdcall(3, [this, img](GuestContext*, const std::vector<uint32_t>& a) {
            img->calls.emplace_back('w', a[0], a[1]);
            if (img->log) img->log->push_back("w" + std::to_string(a[0]));
            for (uint32_t x = 0; x < img->width; ++x)
                for (int c = 0; c < 4; ++c) img->At(x, a[0], a[1]).c[c] = ReadGuest<float>(a[2] + 16 * x + 4 * c);
            return 0u;
        }));
        WriteWords(vtable, {0, read, write});
        WriteWords(codec, {vtable, format, kind});
        WriteWords(codec + 4176, {image.width, image.height, image.depth});
        return codec;
    }
    uint32_t Converter(uint32_t source, uint32_t dest, uint32_t filter) {
        const uint32_t c = AllocData(12);
        WriteWords(c, {source, dest, filter});
        return c;
    }
    // A converter over fake codecs of the default format, the source's made first.
    uint32_t Converter(FakeImage& source, FakeImage& dest, uint32_t filter) {
        const uint32_t source_codec = MakeFakeCodec(source), dest_codec = MakeFakeCodec(dest);
        return Converter(source_codec, dest_codec, filter);
    }
    static FakeImage Random(uint32_t w, uint32_t h, uint32_t d, uint32_t seed) {
        FakeImage image(w, h, d);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> v(-0.5f, 1.5f);
        image.px.resize(w * h * d);
        for (auto& p : image.px)
            for (float& c : p.c) c = v(rng);
        return image;
    }
    static FakeImage Blank(uint32_t w, uint32_t h, uint32_t d = 1) {
        FakeImage image(w, h, d);
        Rgba marker{{-9.0f, -9.0f, -9.0f, -9.0f}};
        image.px.assign(w * h * d, marker);
        return image;
    }
};

// The colour routines' rounding: each component formed in double, stored as f32.
inline Rgba AddColors(const Rgba& a, const Rgba& b) {
    Rgba r;
    for (int c = 0; c < 4; ++c) r.c[c] = static_cast<float>(static_cast<double>(a.c[c]) + b.c[c]);
    return r;
}
inline Rgba ScaleColor(const Rgba& a, float s) {
    Rgba r;
    for (int c = 0; c < 4; ++c) r.c[c] = static_cast<float>(static_cast<double>(a.c[c]) * s);
    return r;
}
inline bool SameColor(const Rgba& a, const Rgba& b) { return std::memcmp(a.c, b.c, 16) == 0; }
