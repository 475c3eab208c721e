// Image files of tests/console/image_decoders/images in guest memory, decoded records turned into
// RGBA bytes by their format, and Pillow's decode of the same file to compare with.
#pragma once
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/pixel_conversion/gfx_fixture.h"

// Takes an image file from disk into guest memory, runs a decoder on it and turns the decoded
// record into plain RGBA bytes that can be compared with a stored reference decode.
// ExpectLikeReference is the full path: NewRecord, Run, ToRgba against Reference, then the release
// of the record and a check that the heap is empty. Run leaves the address and length of the
// placed bytes in data and size, and GuardsKept reads them, so it speaks for the last Run only.
struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

class ImageFixture : public GfxAllocFixture {
protected:
    static constexpr uint32_t kInit = 0x1c4f0b, kDestroy = 0x1c4f25, kDecode = 0x1c6885;
    static constexpr uint32_t kFail = 0x80004005;

    static std::vector<uint8_t> FileBytes(const std::string& name) {
        std::ifstream f(std::string(TW_SOURCE_DIR) + "/tests/console/image_decoders/images/" + name, std::ios::binary);
        EXPECT_TRUE(f.good()) << name;
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // Pillow's decode: width, height, then width x height RGBA.
    static RgbaImage Reference(const std::string& name) {
        const std::vector<uint8_t> b = FileBytes(name + ".rgba");
        RgbaImage r;
        std::memcpy(&r.width, b.data(), 4);
        std::memcpy(&r.height, b.data() + 4, 4);
        r.rgba.assign(b.begin() + 8, b.end());
        return r;
    }
    // The bytes in guest memory with a guard word before and after.
    uint32_t Place(const std::vector<uint8_t>& bytes) {
        // The 32 extra bytes leave 16 on each side. The guards touch the data directly, at minus 4
        // and at plus size, so a write even one byte outside changes a guard. For 30 bytes the
        // second guard starts at offset 30, unaligned.
        const uint32_t at = AllocData(static_cast<uint32_t>(bytes.size()) + 32) + 16;
        WriteWords(at - 4, {kGuard});
        WriteBytes(at, bytes.data(), bytes.size());
        WriteWords(at + static_cast<uint32_t>(bytes.size()), {kGuard});
        return at;
    }
    uint32_t NewRecord() {
        const uint32_t r = AllocData(48);
        CallThiscall(kInit, r);
        return r;
    }
    // Runs one decoder (or the dispatcher, with an info record) on the bytes.
    uint32_t Run(uint32_t decoder, uint32_t record, const std::vector<uint8_t>& bytes) {
        data = Place(bytes);
        size = static_cast<uint32_t>(bytes.size());
        // The dispatcher takes a third argument, the address of its information record; 0 asks for
        // none.
        return decoder == kDecode ? CallThiscall(decoder, record, {data, size, 0})
                                  : CallThiscall(decoder, record, {data, size});
    }
    bool GuardsKept() { return U(data - 4) == kGuard && U(data + size) == kGuard; }

    // Pillow's widening of a 4-, 5- or 6-bit channel.
    static uint8_t Expand(uint32_t v, int bits) { return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1)); }
    // The record's rectangle as RGBA, by its format.
    RgbaImage ToRgba(uint32_t record) {
        RgbaImage r;
        const uint32_t format = U(record), pixels = U(record + 4), pitch = U(record + 8), palette = U(record + 28);
        // Words 20 and 24 are the rectangle's right and bottom edges. They equal width and height
        // only when the left and top words at 12 and 16 are 0, which ExpectLikeReference checks
        // separately.
        r.width = U(record + 20);
        r.height = U(record + 24);
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x) {
                const uint32_t row = pixels + y * pitch;
                uint32_t c[4] = {0, 0, 0, 255};
                const uint32_t w16 = ReadGuestU16(row + 2 * x), w32 = U(row + 4 * x);
                switch (format) {
                case 0x00: c[0] = c[1] = c[2] = ReadGuestU8(row + x); break;
                case 0x1A: c[0] = c[1] = c[2] = w16 & 0xFF, c[3] = w16 >> 8; break;
                case 0x0B:
                    for (int i = 0; i < 4; ++i) c[i] = ReadGuestU8(palette + 4 * ReadGuestU8(row + x) + i);
                    break;
                // Only the top bit carries alpha here; 0x03 has the same colour bits but keeps the
                // 255 that c starts with.
                case 0x02: c[3] = w16 & 0x8000 ? 255 : 0; [[fallthrough]];
                case 0x03:
                    // The shift binds tighter than the mask, so this is (w16 >> 10) & 31. Expand
                    // drops the fraction: 16 of 31 gives 4080 / 31 = 131.
                    c[0] = Expand(w16 >> 10 & 31, 5), c[1] = Expand(w16 >> 5 & 31, 5), c[2] = Expand(w16 & 31, 5);
                    break;
                case 0x05:
                    c[0] = Expand(w16 >> 11, 5), c[1] = Expand(w16 >> 5 & 63, 6), c[2] = Expand(w16 & 31, 5);
                    break;
                case 0x04:
                    c[0] = Expand(w16 >> 8 & 15, 4), c[1] = Expand(w16 >> 4 & 15, 4), c[2] = Expand(w16 & 15, 4),
                    c[3] = Expand(w16 >> 12, 4);
                    break;
                case 0x06: c[3] = w32 >> 24; [[fallthrough]];
                case 0x07: c[0] = w32 >> 16 & 255, c[1] = w32 >> 8 & 255, c[2] = w32 & 255; break;
                case 0x999:
                    // Three bytes to a pixel, blue first, so the order is turned round for RGBA.
                    c[0] = ReadGuestU8(row + 3 * x + 2), c[1] = ReadGuestU8(row + 3 * x + 1),
                    c[2] = ReadGuestU8(row + 3 * x);
                    break;
                // The picture returned here is short of pixels, so the comparison in the caller
                // fails as well.
                default: ADD_FAILURE() << "format " << format; return r;
                }
                for (uint32_t v : c) r.rgba.push_back(static_cast<uint8_t>(v));
            }
        return r;
    }
    // Decodes the named file and compares every pixel with Pillow's decode.
    void ExpectLikeReference(uint32_t decoder, const std::string& name, uint32_t format) {
        SCOPED_TRACE(name);
        const uint32_t record = NewRecord();
        ASSERT_EQ(Run(decoder, record, FileBytes(name)), 0u);
        EXPECT_EQ(U(record), format);
        EXPECT_EQ(U(record + 12), 0u);
        EXPECT_EQ(U(record + 16), 0u);
        const RgbaImage got = ToRgba(record), want = Reference(name);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.rgba, want.rgba);
        EXPECT_TRUE(GuardsKept());
        // The release has to come after ToRgba, which still reads the pixel block, and before the
        // heap check, which then shows just what the decoder itself left behind.
        CallThiscall(kDestroy, record);
        EXPECT_TRUE(heap_blocks.empty());
    }

    static constexpr uint32_t kGuard = 0x6A7B8C9D;
    uint32_t data = 0, size = 0;
};
