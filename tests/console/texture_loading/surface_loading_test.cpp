// Surface loading through the real conversion driver and codecs, over a stand-in of the
// Direct3D library's surfaces: rectangles, default filters, the swizzled path through a
// scratch copy, image files from memory and by name, and surface-to-surface copies.
#include "surface_fixture.h"

namespace TW_TEST_FILE_ID {

// Checks the loaders by comparing whole surfaces, so a texel written outside its rectangle fails a
// test just as a wrong one inside does. Source and Load serve the tests that start from plain
// memory; the file and surface tests call their entry points directly. Records such as locks,
// swizzles and filter_calls pile up across calls, so a test that loops clears them before the next
// round counts them.
class SurfaceLoadingTest : public SurfaceFixture {
protected:
    void SetUp() override {
        SurfaceFixture::SetUp();
        WriteFloat(kWrite8, 256.0f);  // with the byte scale 1/256: 8-bit channels round-trip exactly
    }
    // Source memory of w x h texels of four bytes, distinct values.
    uint32_t Source(uint32_t w, uint32_t h, uint32_t pitch) {
        // The pitch is in bytes and must be at least 4 * w. Padding after a row is allocated but
        // not filled.
        const uint32_t s = AllocData(pitch * h);
        // Column and row steps differ, so a shifted or swapped texel shows. Texel (1, 0) is
        // 0x10203040 + 0x0F0E0D0C = 0x1F2E3D4C.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                WriteWords(s + y * pitch + 4 * x, {0x10203040u * (y + 1) + 0x0F0E0D0Cu * x});
        return s;
    }
    uint32_t Load(uint32_t surface, uint32_t dest_rect, uint32_t source, uint32_t format, uint32_t pitch,
                  uint32_t source_rect, uint32_t filter, uint32_t key = 0) {
        // The two zeros in fixed places are the destination palette (second) and the source
        // palette (seventh). A key of 0 means no colour key.
        return CallStdcall(kFromMemory, {surface, 0, dest_rect, source, format, pitch, 0, source_rect, filter, key});
    }
};

TEST_F(SurfaceLoadingTest, SignedFormats) {
    for (uint32_t f = 0; f < 0x48; ++f) {
        const bool is_signed = f == 0x07 || f == 0x12 || f == 0x17 || f == 0x1E || f == 0x27 || f == 0x28 ||
                               f == 0x33 || f == 0x36 || f == 0x37 || f == 0x3A;
        EXPECT_EQ(CallCdecl(kIsSigned, {f}), is_signed ? 1u : 0u) << f;
    }
    // The low byte of 0x107 is 0x07, a signed format, so this fails if only that byte is compared.
    EXPECT_EQ(CallCdecl(kIsSigned, {0x107}), 0u);
}

TEST_F(SurfaceLoadingTest, RectangleIntoLinearAndSwizzledSurfaces) {
    // A row takes 16 bytes and the pitch is 24, so reading rows back to back would pick up padding
    // in row 1.
    const uint32_t source = Source(4, 2, 24);
    for (uint32_t format : {0x12u, 0x06u}) {
        SCOPED_TRACE(format);
        const uint32_t surface = NewSurface(format, 8, 4, format);
        std::vector<uint32_t> expected = Texels(surface);
        // The scratch copy starts as the raw surface words in address order, without unswizzling.
        // Outside the rectangle a swizzled surface therefore ends with word i at texel (i % 8, i /
        // 8): word 9 at (1, 1).
        if (format == 0x06) {  // what the packed layout holds before: the surface memory as it was
            const FakeSurface& s = surfaces.at(surface);
            for (uint32_t i = 0; i < 32; ++i) expected[i] = U(s.bits + 4 * i);
        }
        // The target corner is (2, 1), so source texel (0, 0) goes to index 1 * 8 + 2 = 10 and (3,
        // 1) to 2 * 8 + 5 = 21.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 4; ++x) expected[(1 + y) * 8 + 2 + x] = U(source + y * 24 + 4 * x);
        const uint32_t dest_rect = Rect(2, 1, 6, 3), source_rect = Rect(0, 0, 4, 2);
        ASSERT_EQ(Load(surface, dest_rect, source, 0x12, 24, source_rect, 1), 0u);
        EXPECT_EQ(Texels(surface), expected);
        ASSERT_EQ(locks.size(), 1u);
        // The lock covers the whole surface even for a partial load; the loader applies the
        // rectangle itself.
        EXPECT_EQ(locks[0].rect, 0u);
        EXPECT_EQ(locks[0].flags, 0x40u);
        EXPECT_EQ(swizzles.size(), format == 0x06 ? 1u : 0u);
        if (format == 0x06) {
            const FakeSurface& s = surfaces.at(surface);
            // Swizzling writes back to the surface's own bits with the scratch copy at the
            // surface's pitch; the last three values are width, height and bytes per texel.
            EXPECT_EQ(swizzles[0][1], s.pitch);
            EXPECT_EQ(swizzles[0][3], s.bits);
            EXPECT_EQ((std::vector<uint32_t>{swizzles[0][4], swizzles[0][5], swizzles[0][7]}),
                      (std::vector<uint32_t>{8, 4, 4}));
        }
        EXPECT_TRUE(local_blocks.empty());
        EXPECT_TRUE(heap_blocks.empty());
        locks.clear();
        swizzles.clear();
    }
}

// Each argument reaches its own field of the two codecs that the resampling filter is
// handed: distinct palettes, formats, pitches, rectangles and a colour key on the source
// only, into a swizzled palettised surface and into a linear one.
TEST_F(SurfaceLoadingTest, CodecsCarryEachArgument) {
    struct Seen {
        uint32_t format, keyed, data, pitch;
        std::vector<uint32_t> rect;
        std::vector<float> key, first, last;
    };
    std::vector<std::pair<Seen, Seen>> seen;  // destination, source
    // Reads a codec out of guest memory. The palette is 256 entries of four floats from offset 48,
    // so entry 255 sits at 48 + 4080 = 4128 and ends at 4144, where the rectangle begins. Checking
    // the first and last entries catches a palette that is cut short or shifted.
    const auto codec = [this](uint32_t c) {
        std::vector<float> key, first, last;
        for (uint32_t i = 0; i < 4; ++i) {
            key.push_back(F(c + 28 + 4 * i));
            first.push_back(F(c + 48 + 4 * i));
            last.push_back(F(c + 48 + 16 * 255 + 4 * i));
        }
        return Seen{U(c + 4), U(c + 16), U(c + 24), U(c + 4168), ReadWords(c + 4144, 6), key, first, last};
    };
    // Whichever of these routines the driver picks, the stub records the codecs and reports
    // success, so no second filter is tried and one record per load is expected.
    for (uint32_t filter : {0x1c32ba, 0x1c35f0, 0x1c3a69, 0x1c3d6b, 0x1c44e8, 0x1c48e1})
        Fake(filter, [&seen, codec](GuestContext* c) {
            // The filter object in ecx holds the source codec first and the destination second;
            // the pair is stored the other way round.
            seen.emplace_back(codec(ReadGuestU32(c->ecx + 4)), codec(ReadGuestU32(c->ecx)));
            c->eax = 0;
            c->esp += 4;
        });
    const uint32_t source = Source(8, 3, 40), dest_palette = AllocData(1024), source_palette = AllocData(1024);
    // Different steps keep the two palettes apart: entry 0 is 1, 4, 7, 10 in the destination and
    // 2, 7, 12, 17 in the source. Larger values wrap to a byte.
    for (uint32_t i = 0; i < 1024; ++i) {
        WriteGuestU8(dest_palette + i, static_cast<uint8_t>(3 * i + 1));
        WriteGuestU8(source_palette + i, static_cast<uint8_t>(5 * i + 2));
    }
    const auto scaled = [this](uint32_t palette, uint32_t entry) {
        std::vector<float> v;
        for (uint32_t k = 0; k < 4; ++k) v.push_back(static_cast<float>(ReadGuestU8(palette + 4 * entry + k) * F(kRead8)));
        return v;
    };
    // The key 0x8899AABB has alpha in its top byte, while the codec keeps alpha last, hence 99,
    // AA, BB, 88.
    const std::vector<float> key = {0x99 * F(kRead8), 0xAA * F(kRead8), 0xBB * F(kRead8), 0x88 * F(kRead8)};
    // The sizes differ, 3 x 2 against 5 x 2, so the load has to go through a resampling filter
    // instead of a plain copy.
    const uint32_t dest_rect = Rect(1, 2, 4, 4), source_rect = Rect(2, 1, 7, 3);
    for (uint32_t format : {0x0Bu, 0x12u}) {
        SCOPED_TRACE(format);
        seen.clear();
        swizzles.clear();
        const uint32_t surface = NewSurface(format, 8, 5, 21);
        ASSERT_EQ(CallStdcall(kFromMemory, {surface, dest_palette, dest_rect, source, 0x0B, 40, source_palette,
                                            source_rect, 0x30004, 0x8899AABB}),
                  0u);
        ASSERT_EQ(seen.size(), 1u);
        const auto& [dest, src] = seen[0];
        const FakeSurface& s = surfaces.at(surface);
        const uint32_t bytes = TexelBytes(format);
        // For the swizzled surface the destination codec points into the scratch copy, whose
        // address is known only from the first argument of the later swizzle call. Without such a
        // call this is 0 and the next check fails.
        const uint32_t bits = format == 0x0B ? (swizzles.empty() ? 0 : swizzles[0][0]) : s.bits;
        EXPECT_NE(bits, 0u);
        EXPECT_EQ((std::vector<uint32_t>{dest.format, dest.keyed, dest.data, dest.pitch}),
                  (std::vector<uint32_t>{format, 0, bits + 1 * bytes + 2 * s.pitch, s.pitch}));
        // The data pointer already stands on the rectangle's first texel, so the rectangle itself
        // is moved to the origin: (1, 2)-(4, 4) becomes 0, 0, 3, 2.
        EXPECT_EQ(dest.rect, (std::vector<uint32_t>{0, 0, 3, 2, 0, 1}));
        if (format == 0x0B) {
            EXPECT_EQ(dest.first, scaled(dest_palette, 0));
            EXPECT_EQ(dest.last, scaled(dest_palette, 255));
        }
        // One byte per texel: left 2 adds 2 bytes and top 1 adds one pitch of 40.
        EXPECT_EQ((std::vector<uint32_t>{src.format, src.keyed, src.data, src.pitch}),
                  (std::vector<uint32_t>{0x0B, 1, source + 2 + 1 * 40, 40}));
        EXPECT_EQ(src.rect, (std::vector<uint32_t>{0, 0, 5, 2, 0, 1}));
        EXPECT_EQ(src.key, key);
        EXPECT_EQ(src.first, scaled(source_palette, 0));
        EXPECT_EQ(src.last, scaled(source_palette, 255));
    }
    EXPECT_TRUE(local_blocks.empty());
}

TEST_F(SurfaceLoadingTest, DestinationRectangles) {
    const uint32_t source = Source(8, 4, 32);
    // Right and bottom are exclusive, so 8 and 4 still fit the 8 x 4 surface. An empty rectangle
    // such as 3, 1, 3, 1 succeeds, while an inverted one is refused.
    struct Case {
        int32_t l, t, r, b;
        bool valid;
    } cases[] = {
        {0, 0, 8, 4, true},  {0, 0, 9, 4, false}, {-1, 0, 3, 4, false}, {3, 1, 3, 1, true},
        {0, 0, 4, 5, false}, {2, 0, 1, 4, false}, {0, -1, 4, 4, false}, {0, 3, 4, 2, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.l) + "," + std::to_string(c.t) + "," + std::to_string(c.r) + "," +
                     std::to_string(c.b));
        const uint32_t surface = NewSurface(0x06, 8, 4, 7);
        const std::vector<uint8_t> before = SurfaceBytes(surface);
        const uint32_t dest_rect = Rect(c.l, c.t, c.r, c.b), source_rect = Rect(0, 0, c.r - c.l, c.b - c.t);
        const uint32_t result = Load(surface, dest_rect, source, 0x12, 32, source_rect, 1);
        EXPECT_EQ(result, c.valid ? 0u : kInvalid);
        if (!c.valid) {
            // A bad rectangle is refused before the surface is locked.
            EXPECT_EQ(SurfaceBytes(surface), before);
            EXPECT_TRUE(locks.empty());
        }
        locks.clear();
    }
    EXPECT_TRUE(local_blocks.empty());
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(SurfaceLoadingTest, DefaultFilters) {
    FakeResamplingFilters();
    const uint32_t source = Source(4, 2, 16);
    // A8R8G8B8 source, scaled: the triangle filter with dither gets the job (and declines).
    const uint32_t scaled = NewSurface(0x12, 8, 4, 3);
    // A null destination rectangle means the whole surface, so 4 x 2 is stretched to 8 x 4. The
    // stubs decline, and their failure code comes back to the caller.
    EXPECT_EQ(Load(scaled, 0, source, 0x06, 16, Rect(0, 0, 4, 2), 0xFFFFFFFF), 0x80004005u);
    ASSERT_FALSE(filter_calls.empty());
    for (auto [filter, word] : filter_calls) EXPECT_EQ(word, 0x80004u) << filter;
    // A signed source: point sampling with dither accepts before any resampling filter.
    filter_calls.clear();
    const uint32_t surface = NewSurface(0x28, 8, 4, 5);
    // The stretch is the same as above, so only the signed format explains the different default.
    EXPECT_EQ(Load(surface, 0, source, 0x28, 16, Rect(0, 0, 4, 2), 0xFFFFFFFF), 0u);
    EXPECT_TRUE(filter_calls.empty());
    EXPECT_EQ(swizzles.size(), 1u);
}

TEST_F(SurfaceLoadingTest, FailuresLeaveTheSurfaceAlone) {
    const uint32_t source = Source(8, 4, 32), surface = NewSurface(0x06, 8, 4, 9);
    const std::vector<uint8_t> before = SurfaceBytes(surface);
    // A conversion that fails (filter kind 6) into a swizzled surface.
    EXPECT_EQ(Load(surface, 0, source, 0x12, 32, Rect(0, 0, 8, 4), 6), kInvalid);
    // Swizzling back happens only after a successful conversion, so the failed one changed nothing
    // but the scratch copy.
    EXPECT_EQ(SurfaceBytes(surface), before);
    EXPECT_TRUE(swizzles.empty());
    // Missing arguments, no scratch memory.
    EXPECT_EQ(Load(0, 0, source, 0x12, 32, Rect(0, 0, 8, 4), 1), kInvalid);
    EXPECT_EQ(Load(surface, 0, 0, 0x12, 32, Rect(0, 0, 8, 4), 1), kInvalid);
    // Unlike the destination rectangle, the source rectangle is required here: plain memory has no
    // size of its own to fall back on.
    EXPECT_EQ(Load(surface, 0, source, 0x12, 32, 0, 1), kInvalid);
    fail_local_alloc = true;
    // The result is the standard out-of-memory HRESULT. The swizzled format matters, since it is
    // what needs the scratch copy.
    EXPECT_EQ(Load(surface, 0, source, 0x12, 32, Rect(0, 0, 8, 4), 1), 0x8007000Eu);
    EXPECT_EQ(SurfaceBytes(surface), before);
    EXPECT_TRUE(local_blocks.empty());
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(SurfaceLoadingTest, ImageFilesFromMemoryAndByName) {
    // Two decoders are made to decline, so the bitmap must be recognised by another one.
    Fake(0x1c56ab, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    Fake(0x1c6019, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    const std::vector<uint8_t> file = FileBytes("bmp24.bmp");
    const RgbaImage want = Reference("bmp24.bmp");
    auto expect_picture = [&](uint32_t surface) {
        const std::vector<uint32_t> texels = Texels(surface);
        // The reference holds bytes in red, green, blue, alpha order and the texel is a word with
        // red above green above blue: bytes 1, 2, 3 give 0x010203. Alpha is masked off.
        for (uint32_t i = 0; i < 13 * 7; ++i) {
            const uint8_t* p = &want.rgba[4 * i];
            ASSERT_EQ(texels[i] & 0xFFFFFF, static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2])) << i;
        }
    };
    uint32_t surface = NewSurface(0x12, 13, 7, 4);
    const uint32_t at = Place(file), info = AllocData(20);
    ASSERT_EQ(CallStdcall(kFromFileInMemory, {surface, 0, 0, at, static_cast<uint32_t>(file.size()), 0, 1, 0, info}),
              0u);
    expect_picture(surface);
    EXPECT_EQ(ReadWords(info, 5), (std::vector<uint32_t>{13, 7, 1, 1, 7}));
    EXPECT_TRUE(heap_blocks.empty());
    // Source rectangles are checked against the image.
    for (auto [rect, result] : {std::pair{Rect(0, 0, 13, 7), 0u},
                                {Rect(0, 0, 13, 8), kInvalid},
                                {Rect(-1, 0, 12, 7), kInvalid},
                                {Rect(0, 5, 13, 4), kInvalid}})
        EXPECT_EQ(CallStdcall(kFromFileInMemory, {NewSurface(0x12, 13, 7, 4), 0, 0, at,
                                                  static_cast<uint32_t>(file.size()), rect, 1, 0, 0}),
                  result);
    // A zero size and a null data pointer are each refused on their own.
    EXPECT_EQ(CallStdcall(kFromFileInMemory, {surface, 0, 0, at, 0, 0, 1, 0, 0}), kInvalid);
    EXPECT_EQ(CallStdcall(kFromFileInMemory, {surface, 0, 0, 0, 100, 0, 1, 0, 0}), kInvalid);
    EXPECT_TRUE(heap_blocks.empty());

    FakeFiles();
    files["d:\\t.bmp"] = file;
    // A fresh surface, so the picture from the earlier load cannot satisfy the check below.
    surface = NewSurface(0x12, 13, 7, 8);
    const std::vector<uint8_t> before = SurfaceBytes(surface);
    const uint32_t missing = AllocData(16), name = AllocData(16);
    WriteText(missing, "d:\\none.bmp");
    WriteText(name, "d:\\t.bmp");
    // The file-not-found HRESULT passes through to the caller.
    EXPECT_EQ(CallStdcall(kFromFile, {surface, 0, 0, missing, 0, 1, 0, 0}), 0x80070002u);
    EXPECT_EQ(SurfaceBytes(surface), before);
    ASSERT_EQ(CallStdcall(kFromFile, {surface, 0, 0, name, 0, 1, 0, 0}), 0u);
    expect_picture(surface);
    EXPECT_TRUE(local_blocks.empty());
    EXPECT_TRUE(heap_blocks.empty());
}

// A palettised file: its pixels convert through the image's own palette, not the
// destination palette given beside it; a source rectangle picks its part.
TEST_F(SurfaceLoadingTest, PalettisedFileUsesTheImagesPalette) {
    Fake(0x1c56ab, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    Fake(0x1c6019, Stdcall(2, [](GuestContext*, const auto&) { return 0x80004005u; }));
    const std::vector<uint8_t> file = FileBytes("bmp8.bmp");
    const RgbaImage want = Reference("bmp8.bmp");
    const uint32_t at = Place(file), dest_palette = AllocData(1024);
    // A filled palette, not a null one, so that using it by mistake would give wrong colours.
    for (uint32_t i = 0; i < 1024; ++i) WriteGuestU8(dest_palette + i, static_cast<uint8_t>(11 * i + 5));
    const uint32_t surface = NewSurface(0x12, 13, 7, 6);
    ASSERT_EQ(CallStdcall(kFromFileInMemory, {surface, dest_palette, 0, at, static_cast<uint32_t>(file.size()),
                                              Rect(2, 1, 12, 6), 1, 0, 0}),
              0u);
    const std::vector<uint32_t> texels = Texels(surface);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            // Filter kind 1 does not stretch: the 10 x 5 part lands in the top left corner of the
            // 13 x 7 surface. Texel (0, 0) comes from image index 1 * 13 + 2 = 15.
            const uint8_t* p = &want.rgba[4 * ((y + 1) * 13 + x + 2)];
            ASSERT_EQ(texels[y * 13 + x] & 0xFFFFFF, static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2])) << x << "," << y;
        }
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(SurfaceLoadingTest, SurfaceToSurface) {
    for (uint32_t format : {0x06u, 0x12u}) {
        SCOPED_TRACE(format);
        const uint32_t source = NewSurface(format, 8, 4, 11), dest = NewSurface(0x12, 8, 4, 12);
        const std::vector<uint32_t> from = Texels(source);
        std::vector<uint32_t> expected = Texels(dest);
        // Source texel (1, 1), index 9, goes to index 0; the rest of the destination must keep its
        // texels.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 4; ++x) expected[y * 8 + x] = from[(1 + y) * 8 + 1 + x];
        ASSERT_EQ(CallStdcall(kFromSurface, {dest, 0, Rect(0, 0, 4, 2), source, 0, Rect(1, 1, 5, 3), 1, 0}), 0u);
        EXPECT_EQ(Texels(dest), expected);
        EXPECT_EQ(unswizzles.size(), format == 0x06 ? 1u : 0u);
        // The source is locked first, and its flags carry the bit 0x80 that the destination lock
        // in the memory test lacks.
        EXPECT_EQ(locks[0].surface, source);
        EXPECT_EQ(locks[0].flags, 0xC0u);
        EXPECT_TRUE(local_blocks.empty());
        locks.clear();
        unswizzles.clear();
    }
    const uint32_t source = NewSurface(0x06, 8, 4, 13), dest = NewSurface(0x12, 8, 4, 14);
    EXPECT_EQ(CallStdcall(kFromSurface, {dest, 0, 0, source, 0, Rect(0, 0, 9, 4), 1, 0}), kInvalid);
    EXPECT_EQ(CallStdcall(kFromSurface, {0, 0, 0, source, 0, 0, 1, 0}), kInvalid);
    EXPECT_EQ(CallStdcall(kFromSurface, {dest, 0, 0, 0, 0, 0, 1, 0}), kInvalid);
    fail_local_alloc = true;
    // The source is swizzled, so it needs scratch memory to be unswizzled even though the
    // destination is linear.
    EXPECT_EQ(CallStdcall(kFromSurface, {dest, 0, 0, source, 0, 0, 1, 0}), 0x8007000Eu);
    EXPECT_TRUE(heap_blocks.empty());
}

}  // namespace TW_TEST_FILE_ID
