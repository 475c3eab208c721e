// The fifteen plain codecs' readers and writers against a model of their bit fields: a
// writer's channel is trunc(f32(value x scale + dither)), a reader's f32(field x scale),
// with the dither entry (y & 3, (z & 3) + (x & 3)) counted from the rectangle's corner.
#include "gfx_fixture.h"

namespace TW_TEST_FILE_ID {

// One packed field: the colour component it carries, its place, and its scales
// (write scale 0: no scale, the value itself; read scale 0: the field as a float).
struct Field {
    int component;  // 0-3, or -1 for the luminance of r, g and b
    int shift, bits;
    uint32_t write_scale, read_scale;
    bool is_signed;
};
struct Layout {
    const char* name;
    uint32_t format, bits;
    std::vector<Field> fields;
    Rgba constants;              // components no field gives (NaN: given by a field)
    bool is_signed;
};

constexpr float kGiven = NAN;
constexpr uint32_t W8 = 0x23db40, W5 = 0x2636e4, W6 = 0x2636e0, W4 = 0x23e19c, R8 = 0x246a80, R5 = 0x2636ec,
                   R6 = 0x2636dc, R4 = 0x2636f0, WS8 = 0x24f358, RS8 = 0x23f2c8, WS5 = 0x24bf8c, RS5 = 0x251b30,
                   WS16 = 0x231208, RS16 = 0x2311e8;

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {"R8G8B8", 0x999, 24, {{0, 16, 8, W8, R8, false}, {1, 8, 8, W8, R8, false}, {2, 0, 8, W8, R8, false}},
         {{kGiven, kGiven, kGiven, 1.0f}}, false},
        {"A8R8G8B8", 0x12, 32,
         {{3, 24, 8, W8, R8, false}, {0, 16, 8, W8, R8, false}, {1, 8, 8, W8, R8, false}, {2, 0, 8, W8, R8, false}},
         {{kGiven, kGiven, kGiven, kGiven}}, false},
        {"X8R8G8B8", 0x1E, 32, {{0, 16, 8, W8, R8, false}, {1, 8, 8, W8, R8, false}, {2, 0, 8, W8, R8, false}},
         {{kGiven, kGiven, kGiven, 1.0f}}, false},
        {"R5G6B5", 0x11, 16, {{0, 11, 5, W5, R5, false}, {1, 5, 6, W6, R6, false}, {2, 0, 5, W5, R5, false}},
         {{kGiven, kGiven, kGiven, 1.0f}}, false},
        {"X1R5G5B5", 0x1C, 16, {{0, 10, 5, W5, R5, false}, {1, 5, 5, W5, R5, false}, {2, 0, 5, W5, R5, false}},
         {{kGiven, kGiven, kGiven, 1.0f}}, false},
        {"A1R5G5B5", 0x10, 16,
         {{3, 15, 1, 0, 0, false}, {0, 10, 5, W5, R5, false}, {1, 5, 5, W5, R5, false}, {2, 0, 5, W5, R5, false}},
         {{kGiven, kGiven, kGiven, kGiven}}, false},
        {"A4R4G4B4", 0x1D, 16,
         {{3, 12, 4, W4, R4, false}, {0, 8, 4, W4, R4, false}, {1, 4, 4, W4, R4, false}, {2, 0, 4, W4, R4, false}},
         {{kGiven, kGiven, kGiven, kGiven}}, false},
        {"A8", 0x1F, 8, {{3, 0, 8, W8, R8, false}}, {{1.0f, 1.0f, 1.0f, kGiven}}, false},
        {"L8", 0x13, 8, {{-1, 0, 8, W8, R8, false}}, {{kGiven, kGiven, kGiven, 1.0f}}, false},
        {"A8L8", 0x20, 16, {{3, 8, 8, W8, R8, false}, {-1, 0, 8, W8, R8, false}}, {{kGiven, kGiven, kGiven, kGiven}},
         false},
        {"V8U8", 0x28, 16, {{1, 8, 8, WS8, RS8, true}, {0, 0, 8, WS8, RS8, true}}, {{kGiven, kGiven, 0.0f, 1.0f}},
         true},
        {"L6V5U5", 0x27, 16, {{3, 10, 6, W6, R6, false}, {1, 5, 5, WS5, RS5, true}, {0, 0, 5, WS5, RS5, true}},
         {{kGiven, kGiven, 0.0f, kGiven}}, true},
        {"Q8W8V8U8", 0x3A, 32,
         {{3, 24, 8, WS8, RS8, true}, {2, 16, 8, WS8, RS8, true}, {1, 8, 8, WS8, RS8, true}, {0, 0, 8, WS8, RS8, true}},
         {{kGiven, kGiven, kGiven, kGiven}}, true},
        {"V16U16", 0x2E, 32, {{1, 16, 16, WS16, RS16, true}, {0, 0, 16, WS16, RS16, true}},
         {{kGiven, kGiven, 0.0f, 1.0f}}, true},
    };
    return layouts;
}

class CodecRowsTest : public GfxFixture {
protected:
    double C(uint32_t a) { return F(a); }
    // trunc of the f32 sum, as the writers' truncating store does.
    static uint32_t Trunc(double v) {
        float f = static_cast<float>(v);
        return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(f)));
    }
    uint64_t Encode(const Layout& l, const Rgba& in, float d) {
        uint64_t word = 0;
        for (const Field& f : l.fields) {
            uint32_t v;
            if (f.component < 0)
                v = Trunc(((in.c[2] * C(0x2636b8) + in.c[1] * C(0x2636b4)) + in.c[0] * C(0x2636bc)) * C(W8) + d);
            else if (f.write_scale == 0)
                v = Trunc(in.c[f.component] + static_cast<double>(d));
            else
                v = Trunc(in.c[f.component] * C(f.write_scale) + d);
            word |= static_cast<uint64_t>(v & ((1u << f.bits) - 1)) << f.shift;
        }
        return word;
    }
    Rgba Decode(const Layout& l, uint64_t word) {
        Rgba out = l.constants;
        for (const Field& f : l.fields) {
            uint32_t raw = static_cast<uint32_t>(word >> f.shift) & ((1u << f.bits) - 1);
            double v = raw;
            if (f.is_signed) v = static_cast<int32_t>(raw << (32 - f.bits)) >> (32 - f.bits);
            float value = f.read_scale == 0 ? static_cast<float>(v) : static_cast<float>(v * C(f.read_scale));
            if (f.component < 0) out.c[0] = out.c[1] = out.c[2] = value;
            else out.c[f.component] = value;
        }
        return out;
    }
    static uint64_t Pixel(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t n) {
        uint64_t w = 0;
        for (uint32_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
        return w;
    }
    static void ExpectSame(const Rgba& got, const Rgba& want, const std::string& where) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Bits(got.c[c]), Bits(want.c[c])) << where << " component " << c;
    }
};

// Every layout: random colours written into an inner rectangle of a two-slice surface
// (dithered and not), the packed bytes against the model, then read back.
TEST_F(CodecRowsTest, EveryLayoutWritesAndReadsItsBitFields) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed_unit(-1.0f, 1.0f);
    const uint32_t width = 7, pitch = 64, slice_pitch = 8 * 64;
    for (const Layout& l : Layouts()) {
        const uint32_t bytes = l.bits / 8;
        for (uint32_t dither : {0u, 0x80000u}) {
            const uint32_t surface = AllocData(2 * slice_pitch);
            const uint32_t buffer = MakeBuffer(surface, l.format, pitch, slice_pitch, {3, 2, 3 + width, 7, 0, 2}, dither);
            const uint32_t codec = Create(buffer);
            ASSERT_NE(codec, 0u) << l.name;
            EXPECT_EQ(U(codec + 8), l.is_signed ? 3u : 1u) << l.name;
            const float* table = dither ? dither_on : dither_off;
            const uint32_t row_buffer = AllocData(16 * width);
            std::vector<uint8_t> initial(slice_pitch * 2);
            std::memcpy(initial.data(), GuestPtr(surface), initial.size());
            for (uint32_t z = 0; z < 2; ++z)
                for (uint32_t y = 0; y < 5; ++y) {
                    std::vector<Rgba> colors(width);
                    for (Rgba& c : colors)
                        for (float& v : c.c) v = l.is_signed ? signed_unit(rng) : unit(rng);
                    WriteColors(row_buffer, colors);
                    CallThiscall(U(U(codec) + 8), codec, {y, z, row_buffer});
                    std::vector<uint8_t> memory(slice_pitch * 2);
                    std::memcpy(memory.data(), GuestPtr(surface), memory.size());
                    for (uint32_t x = 0; x < width; ++x) {
                        const float d = table[(y & 3) * 8 + (z & 3) + (x & 3)];
                        const uint32_t offset = z * slice_pitch + (2 + y) * pitch + (3 + x) * bytes;
                        EXPECT_EQ(Pixel(memory, offset, bytes), Encode(l, colors[x], d) & ((1ull << l.bits) - 1))
                            << l.name << " x " << x << " y " << y << " z " << z;
                    }
                    const uint32_t left = z * slice_pitch + (2 + y) * pitch + 2 * bytes + bytes - 1,
                                   right = z * slice_pitch + (2 + y) * pitch + (3 + width) * bytes;
                    EXPECT_EQ(memory[left], initial[left]) << l.name;    // left of the rectangle
                    EXPECT_EQ(memory[right], initial[right]) << l.name;  // right of it
                    EXPECT_EQ(ctx.fpu_control, 0x37F);
                    const uint32_t out = AllocData(16 * width + 4);
                    WriteWords(out + 16 * width, {0x6E7D8C9B});  // the word after the row stays
                    CallThiscall(U(U(codec) + 4), codec, {y, z, out});
                    EXPECT_EQ(U(out + 16 * width), 0x6E7D8C9Bu) << l.name;
                    std::vector<Rgba> got = ReadColors(out, width);
                    for (uint32_t x = 0; x < width; ++x) {
                        const uint32_t offset = z * slice_pitch + (2 + y) * pitch + (3 + x) * bytes;
                        ExpectSame(got[x], Decode(l, Pixel(memory, offset, bytes)), std::string(l.name) + " read");
                    }
                }
        }
    }
}

// Edge rows of the dither: a channel of 0 stays 0 for d = 0 and d just below 1; A1R5G5B5
// alpha is 1 exactly when a + d reaches 1; negative signed values are two's complement.
TEST_F(CodecRowsTest, DitherLimitsAlphaThresholdAndSignedFields) {
    const float below_one = FloatOf(0x3F7FFFFF);
    for (float d : {0.0f, below_one}) {
        for (int i = 0; i < 32; ++i) WriteFloat(kDitherOff + 4 * i, d);
        const uint32_t surface = AllocData(64);
        const uint32_t codec = Create(MakeBuffer(surface, 0x10, 64, 0, {0, 0, 3, 1, 0, 1}));
        const uint32_t in = AllocData(48);
        // alpha exactly 1 - d (reaches 1.0), alpha just below it, and all zero
        const float reach = static_cast<float>(1.0 - d), short_of = std::nextafter(reach, 0.0f);
        WriteColors(in, {{{0, 0, 0, reach}}, {{0, 0, 0, short_of}}, {{0, 0, 0, 0}}});
        CallThiscall(0x1c7429, codec, {0, 0, in});
        EXPECT_EQ(ReadGuest<uint16_t>(surface), 0x8000) << d;
        const uint32_t short_alpha = static_cast<uint32_t>(std::trunc(static_cast<float>(short_of + double(d))));
        EXPECT_EQ(ReadGuest<uint16_t>(surface + 2), short_alpha << 15) << d;
        EXPECT_EQ(ReadGuest<uint16_t>(surface + 4), 0) << d;
    }
    for (int i = 0; i < 32; ++i) WriteFloat(kDitherOff + 4 * i, 0.0f);
    const uint32_t surface = AllocData(16);
    const uint32_t in = AllocData(16);
    WriteColors(in, {{{-1.0f, -0.5f, -0.25f, -1.0f}}});
    // V8U8: u = trunc(-127.5) = -127 -> 0x81, v = trunc(-63.75) = -63 -> 0xC1
    CallThiscall(0x1c7913, Create(MakeBuffer(surface, 0x28, 16, 0, {0, 0, 1, 1, 0, 1})), {0, 0, in});
    EXPECT_EQ(ReadGuest<uint16_t>(surface), 0xC181);
    // L6V5U5: u = -15 -> 0x11, v = -7 -> 0x19, l from the fourth component: trunc(-62.9) = -62,
    // shifted and cut by the 16-bit store
    CallThiscall(0x1c79d1, Create(MakeBuffer(surface, 0x27, 16, 0, {0, 0, 1, 1, 0, 1})), {0, 0, in});
    EXPECT_EQ(ReadGuest<uint16_t>(surface), static_cast<uint16_t>((-62 << 10) | (0x19 << 5) | 0x11));
    // V16U16: u = -32766 masked to 16 bits, v = -16383 in the top half
    CallThiscall(0x1c7be2, Create(MakeBuffer(surface, 0x2E, 16, 0, {0, 0, 1, 1, 0, 1})), {0, 0, in});
    EXPECT_EQ(U(surface), (static_cast<uint32_t>(-16383) << 16) | (static_cast<uint32_t>(-32766) & 0xFFFF));
}

// A row of width 0 writes nothing and leaves the control word as it was; the save word
// keeps the control word of the caller.
TEST_F(CodecRowsTest, EmptyRowAndTheControlWordSave) {
    const uint32_t surface = AllocData(16);
    WriteWords(surface, {0xA5A5A5A5});
    const uint32_t codec = Create(MakeBuffer(surface, 0x12, 16, 0, {1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(U(codec + 4176), 0u);
    EXPECT_EQ(U(codec + 4188), 0u);
    EXPECT_EQ(U(codec + 24), surface + 4);  // still moved to the corner
    WriteWords(kSavedControl, {0xBEEF0000});
    ctx.fpu_control = 0x027F;
    CallThiscall(0x1c705f, codec, {0, 0, AllocData(16)});
    EXPECT_EQ(ctx.fpu_control, 0x027F);
    EXPECT_EQ(U(kSavedControl), 0xBEEF027Fu);
    EXPECT_EQ(U(surface), 0xA5A5A5A5u);
    // The rounding switch itself.
    CallCdecl(0x1c6d24);
    EXPECT_EQ(ctx.fpu_control, 0x0E7F);
}

// The colour-key pass: key-coloured pixels read as (0, 0, 0, 0); a key of 0 keys nothing,
// even for transparent black; signed readers never key.
TEST_F(CodecRowsTest, ColorKeyPass) {
    const uint32_t surface = AllocData(16);
    WriteWords(surface, {0x80FF0000, 0x00000000, 0x80FF0001});
    const uint32_t out = AllocData(48);
    CallThiscall(0x1c7d2e, Create(MakeBuffer(surface, 0x12, 16, 0, {0, 0, 3, 1, 0, 1}, 0, 0x80FF0000)), {0, 0, out});
    std::vector<Rgba> got = ReadColors(out, 3);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Bits(got[0].c[c]), 0u);
    EXPECT_EQ(got[2].c[0], static_cast<float>(255 * double(0.00390625f)));
    EXPECT_EQ(got[2].c[2], static_cast<float>(1 * double(0.00390625f)));
    CallThiscall(0x1c7d2e, Create(MakeBuffer(surface, 0x12, 16, 0, {0, 0, 3, 1, 0, 1})), {0, 0, out});
    got = ReadColors(out, 3);
    EXPECT_EQ(got[0].c[3], static_cast<float>(128 * double(0.00390625f)));  // no key: the pixel as it is
    // P8 keys after the palette lookup: the index whose entry is the key colour reads 0.
    const uint32_t palette = AllocData(1024), indices = AllocData(4);
    for (uint32_t i = 0; i < 256; ++i) WriteWords(palette + 4 * i, {0x40302010u + i});
    WriteBytes(indices, std::vector<uint8_t>{3, 4, 3}.data(), 3);
    CallThiscall(0x1c8188, Create(MakeBuffer(indices, 0x0B, 4, 0, {0, 0, 3, 1, 0, 1}, 0, 0x40132030, palette)),
                 {0, 0, out});
    got = ReadColors(out, 3);
    for (uint32_t x : {0u, 2u})
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Bits(got[x].c[c]), 0u) << x;
    EXPECT_EQ(got[1].c[0], static_cast<float>(0x14 * double(0.00390625f)));
    // A signed reader never keys, even where its decoded pixel equals the key colour
    // (with the signed byte scale equal to the key's, bytes below 0x80 decode alike).
    WriteFloat(kReadS8, 0.00390625f);
    WriteWords(surface, {0x40102030});
    const uint32_t signed_codec = Create(MakeBuffer(surface, 0x3A, 16, 0, {0, 0, 1, 1, 0, 1}, 0, 0x40302010));
    EXPECT_EQ(U(signed_codec + 16), 1u);
    CallThiscall(0x1c6bd0, signed_codec, {0, 0, out});
    got = ReadColors(out, 1);
    const uint32_t key = AllocData(16);
    CallThiscall(0x1c2125, key, {0x40302010});
    ExpectSame(got[0], ReadColors(key, 1)[0], "signed reader");
    // gfx_color_equal: a NaN is never equal.
    const uint32_t a = AllocData(16), b = AllocData(16);
    WriteColors(a, {{{1, 2, NAN, 4}}});
    WriteColors(b, {{{1, 2, NAN, 4}}});
    EXPECT_EQ(CallThiscall(0x1c6ce4, a, {b}), 0u);
    WriteColors(a, {{{1, 2, 3, 4}}});
    WriteColors(b, {{{1, 2, 3, 4}}});
    EXPECT_EQ(CallThiscall(0x1c6ce4, a, {b}), 1u);
    // Each component counts on its own; the comparison is of values, so -0 equals +0.
    for (int c = 0; c < 4; ++c) {
        Rgba other{{1, 2, 3, 4}};
        other.c[c] += 0.5f;
        WriteColors(b, {other});
        EXPECT_EQ(CallThiscall(0x1c6ce4, a, {b}), 0u) << c;
    }
    WriteColors(a, {{{0.0f, 2, -0.0f, 4}}});
    WriteColors(b, {{{-0.0f, 2, 0.0f, 4}}});
    EXPECT_EQ(CallThiscall(0x1c6ce4, a, {b}), 1u);
}

// P8: the palette search against a brute-force model; identical entries give index 0; a
// codec without a palette reads opaque white.
TEST_F(CodecRowsTest, PalettisedSearchAndLookup) {
    std::mt19937 rng(8);
    const uint32_t palette = AllocData(1024);
    std::vector<uint8_t> entries(1024);
    for (uint8_t& e : entries) e = static_cast<uint8_t>(rng());
    WriteBytes(palette, entries.data(), entries.size());
    const uint32_t surface = AllocData(64);
    const uint32_t width = 24;
    const uint32_t codec = Create(MakeBuffer(surface, 0x0B, 64, 0, {0, 0, width, 1, 0, 1}, 0x80000, 0, palette));
    EXPECT_EQ(U(codec + 8), 1u);
    EXPECT_EQ(U(codec + 20), 1u);
    const double k = 0.00390625f;
    std::vector<Rgba> colors(width);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (Rgba& c : colors)
        for (float& v : c.c) v = unit(rng);
    colors[0] = {{static_cast<float>(entries[40] * k), static_cast<float>(entries[41] * k),
                  static_cast<float>(entries[42] * k), static_cast<float>(entries[43] * k)}};  // exactly entry 10
    const uint32_t in = AllocData(16 * width);
    WriteColors(in, colors);
    CallThiscall(0x1c76cc, codec, {0, 0, in});
    for (uint32_t x = 0; x < width; ++x) {
        float best = FloatOf(0x7F7FFFFF);
        uint32_t index = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            double diff[4];
            for (int c = 0; c < 4; ++c) diff[c] = static_cast<float>(colors[x].c[c] - double(float(entries[4 * i + c] * k)));
            // The distance is compared in double with the f32 best, which keeps it rounded.
            const double distance = ((diff[3] * diff[3] + diff[2] * diff[2]) + diff[1] * diff[1]) + diff[0] * diff[0];
            if (distance < best) best = static_cast<float>(distance), index = i;
        }
        EXPECT_EQ(ReadGuest<uint8_t>(surface + x), index) << x;
    }
    EXPECT_EQ(ReadGuest<uint8_t>(surface), 10);
    const uint32_t out = AllocData(16 * width + 4);
    WriteWords(out + 16 * width, {0x6E7D8C9B});
    CallThiscall(0x1c8188, codec, {0, 0, out});
    EXPECT_EQ(U(out + 16 * width), 0x6E7D8C9Bu);  // four words an entry, none past the row
    std::vector<Rgba> got = ReadColors(out, width);
    for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[x].c[c], static_cast<float>(entries[4 * ReadGuest<uint8_t>(surface + x) + c] * k));
    // Identical entries: index 0 where the kept f32 distance is not above the exact one; where it
    // rounds up, each later entry's equal distance is below it, so the last entry wins. No
    // palette: white.
    std::vector<uint8_t> same(1024, 0x40);
    WriteBytes(palette, same.data(), same.size());
    const uint32_t flat = Create(MakeBuffer(surface, 0x0B, 64, 0, {0, 0, width, 1, 0, 1}, 0, 0, palette));
    CallThiscall(0x1c76cc, flat, {0, 0, in});
    int rounded_up = 0;
    for (uint32_t x = 0; x < width; ++x) {
        double diff[4];
        for (int c = 0; c < 4; ++c) diff[c] = static_cast<float>(colors[x].c[c] - double(float(0x40 * k)));
        const double distance = ((diff[3] * diff[3] + diff[2] * diff[2]) + diff[1] * diff[1]) + diff[0] * diff[0];
        const bool up = static_cast<float>(distance) > distance;
        rounded_up += up;
        EXPECT_EQ(ReadGuest<uint8_t>(surface + x), up ? 255 : 0) << x;
    }
    EXPECT_GT(rounded_up, 0);
    EXPECT_LT(rounded_up, static_cast<int>(width));
    const uint32_t white = Create(MakeBuffer(surface, 0x0B, 64, 0, {0, 0, 2, 1, 0, 1}));
    WriteWords(surface, {0x0000C817});
    CallThiscall(0x1c8188, white, {0, 0, out});
    for (const Rgba& c : ReadColors(out, 2))
        for (float v : c.c) EXPECT_EQ(v, 1.0f);
}

}  // namespace TW_TEST_FILE_ID
