// A stand-in of the Direct3D library's textures and surfaces for the loaders' tests:
// surfaces with texel memory in the guest, textures with one surface per level and
// reference counts, the static capability record, and the swizzle routines as a plain
// packed copy (the swizzled layout itself is the swizzle tests' concern). Also the
// process heap and a file system of a few files for the loaders that read by name.
#pragma once
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "console/image_decoders/image_fixture.h"

// Replaces guest graphics, heap and file routines at fixed addresses with host functions, so
// texture loaders can run against surfaces whose contents and bookkeeping a test controls. Guest
// addresses serve as keys into host maps holding each surface's or texture's description, while
// the texel bytes themselves stay in guest memory. SetUp installs the surface, heap and capability
// fakes; textures, files and resampling filters are added by separate calls a test makes before
// running a loader. The fakes log requests in shared vectors and obey the failure switches, and
// the reference counts and live blocks show afterwards what a loader failed to give back.
struct FakeSurface {
    // bits is a guest address, and pitch and size are in bytes. For block-compressed formats the
    // pitch covers one row of 4x4 blocks, not one row of texels.
    uint32_t format, width, height, bits, pitch, size;
    uint32_t texture = 0;  // the texture the surface is a level of, or 0
    // A surface made on its own starts with the reference its creator holds; InstallTextures sets
    // a texture's levels to 0, since nobody has asked for them yet.
    int references = 1;
};
// A reference taken on a level is counted here as well, so the texture's count is its own
// references plus those of its levels.
struct FakeTexture {
    std::vector<uint32_t> levels;  // level surfaces (records kept by the texture)
    int references = 1;
};

class SurfaceFixture : public ImageFixture {
protected:
    static constexpr uint32_t kFromMemory = 0x1c14c4, kFromFileInMemory = 0x1c1751, kFromFile = 0x1c1a64,
                              kFromSurface = 0x1c1807, kIsSigned = 0x1c11d7;
    static constexpr uint32_t kInvalid = 0x8876086C;
    // Guest address of the capability record, 53 words long. WriteCaps fills it and the capability
    // fake copies it out, so both must agree on that length.
    static constexpr uint32_t kCaps = 0x2BE9B8;

    // Decides more than the fake's answer: NewSurface gives these formats no row padding, and
    // Texels steps through them by packed rows.
    static bool Swizzled(uint32_t f) {
        return f <= 7 || f == 0x0B || f == 0x19 || f == 0x1A || (f >= 0x27 && f <= 0x2D) || f == 0x32 || f == 0x33 ||
               (f >= 0x38 && f <= 0x3C);
    }
    // Unlisted formats give 0, among them the block-compressed 0x0C, 0x0E and 0x0F, whose pitch
    // NewSurface works out per block. An uncompressed format must be listed here before surfaces
    // of it can hold texels.
    static uint32_t TexelBytes(uint32_t f) {
        switch (f) {
        case 0x06:
        case 0x07:
        case 0x12:
        case 0x1E: return 4;
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x10:
        case 0x11:
        case 0x1A:
        case 0x28: return 2;
        case 0x00:
        case 0x0B:
        case 0x13: return 1;
        default: return 0;
        }
    }

    void SetUp() override {
        ImageFixture::SetUp();
        // One block backs both allocator fakes. Released memory is not reused, so all requests of
        // a test together must fit in 0x80000 bytes.
        heap = AllocData(0x80000);
        FakeMany({
            {0x1b0ec0, Stdcall(2,
                               [this](GuestContext*, const auto& a) {
                                   // at() throws for an address that is not a known surface
                                   // record, so a wrong pointer from a loader cannot pass
                                   // unnoticed.
                                   const FakeSurface& s = surfaces.at(a[0]);
                                   // The second word is the resource type: 1 for a surface asked
                                   // directly, where the texture's level description below gives
                                   // 3.
                                   WriteWords(a[1], {s.format, 1, 0, s.size, 0, s.width, s.height});
                                   return 0u;
                               })},
            {0x1b0ee0, Stdcall(4,
                               [this](GuestContext*, const auto& a) {
                                   const FakeSurface& s = surfaces.at(a[0]);
                                   locks.push_back({a[0], a[2], a[3]});
                                   // Hands out the start of the surface even when a rectangle was
                                   // passed; the rectangle and flags are only logged for the test
                                   // to check.
                                   WriteWords(a[1], {s.pitch, s.bits});
                                   return 0u;
                               })},
            {0x1DE494, Stdcall(1, [](GuestContext*, const auto& a) { return Swizzled(a[0]) ? 1u : 0u; })},
            {0x1DE4D8, Stdcall(1, [](GuestContext*, const auto& a) { return TexelBytes(a[0]); })},
            // (linear, pitch, rect, swizzled, W, H, point, bytes): packed rows of W texels.
            {0x1DED4A, Stdcall(8,
                               [this](GuestContext*, const auto& a) {
                                   swizzles.push_back(a);
                                   // The swizzled side has no pitch argument, so it is width times
                                   // texel size: 8 texels of 4 bytes make rows of 32 bytes.
                                   Repack(a[0], a[1], a[3], a[4] * a[7], a[2], a[6], a[7]);
                                   return 0u;
                               })},
            // (swizzled, W, H, rect, linear, pitch, point, bytes).
            {0x1DF49B, Stdcall(8,
                               [this](GuestContext*, const auto& a) {
                                   unswizzles.push_back(a);
                                   // The reverse direction: the computed pitch now belongs to the
                                   // source, and the caller's pitch to the destination.
                                   Repack(a[0], a[1] * a[7], a[4], a[5], a[3], a[6], a[7]);
                                   return 0u;
                               })},
            {0x182b8f, Stdcall(2,
                               [this](GuestContext*, const auto& a) {
                                   EXPECT_EQ(a[0], 0u);
                                   // Fails before the heap offset or the live set changes, so a
                                   // refused request leaves nothing to release.
                                   if (fail_local_alloc) return 0u;
                                   const uint32_t block = heap + heap_used;
                                   // Rounds up to 16 bytes with at least one to spare: 0 takes 16,
                                   // 16 takes 32 and 20 takes 32. Even empty requests therefore
                                   // get distinct addresses.
                                   heap_used += (a[1] + 16) & ~15u;
                                   local_blocks.insert(block);
                                   return block;
                               })},
            {0x182bac, Stdcall(1,
                               [this](GuestContext*, const auto& a) {
                                   // erase returns 1 only for a live block, so releasing twice or
                                   // releasing a foreign address fails the test.
                                   EXPECT_EQ(local_blocks.erase(a[0]), 1u);
                                   return 0u;
                               })},
            {0x1AEF50, Stdcall(1,
                               [this](GuestContext*, const auto& a) {
                                   for (uint32_t i = 0; i < 53; ++i) WriteGuestU32(a[0] + 4 * i, U(kCaps + 4 * i));
                                   return 0u;
                               })},
        });
    }
    // Copies the rectangle from one layout to the other at the point (pitches in bytes).
    void Repack(uint32_t from, uint32_t from_pitch, uint32_t to, uint32_t to_pitch, uint32_t rect, uint32_t point,
                uint32_t bytes) {
        // The words are left, top, right and bottom, with right and bottom exclusive, so an empty
        // rectangle copies nothing.
        const auto r = ReadWords(rect, 4);
        const auto p = ReadWords(point, 2);
        // The loop uses the same coordinates on both sides, which is right only when the point
        // equals the rectangle's top left corner.
        EXPECT_EQ(p[0], r[0]);
        EXPECT_EQ(p[1], r[1]);
        for (uint32_t y = r[1]; y < r[3]; ++y)
            for (uint32_t i = r[0] * bytes; i < r[2] * bytes; ++i)
                WriteGuestU8(to + y * to_pitch + i, ReadGuestU8(from + y * from_pitch + i));
    }
    // Fills a surface with bytes that depend only on the seed, so a test can rebuild the same
    // contents. The seed also picks the row padding of linear formats, (seed % 3) * 4 bytes: 100
    // gives 4, 101 gives 8 and 102 gives none. This exposes code that takes the pitch to be width
    // times texel size.
    uint32_t NewSurface(uint32_t format, uint32_t width, uint32_t height, uint32_t seed) {
        const bool blocks = format == 0x0C || format == 0x0E || format == 0x0F;
        // The record's own words are not filled in; its address serves as the handle and map key.
        const uint32_t record = AllocData(16);
        // Blocks round up: a width of 10 spans 3 blocks, so 24 bytes for format 0x0C and 48 for
        // the other two. The height rounds the same way below.
        const uint32_t pitch = blocks ? (width + 3) / 4 * (format == 0x0C ? 8 : 16)
                                      : width * TexelBytes(format) + (Swizzled(format) ? 0 : (seed % 3) * 4);
        const uint32_t size = pitch * (blocks ? (height + 3) / 4 : height), bits = AllocData(size + 4);
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < size; ++i) WriteGuestU8(bits + i, static_cast<uint8_t>(rng()));
        surfaces[record] = {format, width, height, bits, pitch, size};
        return record;
    }
    // Includes the row padding, so comparing copies from before and after a call also reveals
    // writes beyond the texels.
    std::vector<uint8_t> SurfaceBytes(uint32_t surface) {
        const FakeSurface& s = surfaces.at(surface);
        std::vector<uint8_t> v(s.size);
        for (uint32_t i = 0; i < s.size; ++i) v[i] = ReadGuestU8(s.bits + i);
        return v;
    }
    // The surface's texels, row by row (swizzled surfaces in the stand-in's packed layout).
    std::vector<uint32_t> Texels(uint32_t surface) {
        const FakeSurface& s = surfaces.at(surface);
        const uint32_t stride = Swizzled(s.format) ? s.width * TexelBytes(s.format) : s.pitch;
        // Texels that are not four bytes are read as 16-bit values at 2 * x, so use this only with
        // formats of two or four bytes.
        std::vector<uint32_t> v;
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x)
                v.push_back(TexelBytes(s.format) == 4 ? U(s.bits + y * stride + 4 * x)
                                                      : ReadGuestU16(s.bits + y * stride + 2 * x));
        return v;
    }
    // Takes signed edges, so a test can pass negative coordinates; they are stored as their 32-bit
    // two's complement.
    uint32_t Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
        const uint32_t a = AllocData(16);
        WriteWords(a, {static_cast<uint32_t>(l), static_cast<uint32_t>(t), static_cast<uint32_t>(r),
                       static_cast<uint32_t>(b)});
        return a;
    }
    // The resampling filters, each declining and recording the filter word it saw.
    // (0 box, 2 linear, 4 triangle; the odd ones their volume forms.) The one numbered
    // `accepting` takes the job without writing.
    void FakeResamplingFilters(uint32_t accepting = 99) {
        // The position in this array is the filter's number, as logged in filter_calls and matched
        // against accepting. The default 99 matches none, so every filter declines and the log
        // shows the order in which they were tried.
        const uint32_t filters[6] = {0x1c32ba, 0x1c35f0, 0x1c3a69, 0x1c3d6b, 0x1c44e8, 0x1c48e1};
        for (uint32_t i = 0; i < 6; ++i)
            Fake(filters[i], [this, i, accepting](GuestContext* c) {
                filter_calls.push_back({i, U(c->ecx + 8)});
                c->eax = i == accepting ? 0 : 0x80004005;
                // Pops just the return address: the object arrives in ecx and no stack arguments
                // are removed.
                c->esp += 4;
            });
    }
    // Textures: one surface record per level, reference counts on both.
    void InstallTextures() {
        FakeMany({
            {0x1aef70, Stdcall(7,
                               [this](GuestContext*, const auto& a) {
                                   // Logged before the failure switch is looked at, so refused
                                   // attempts can be checked too.
                                   created.push_back({a[0], a[1], a[2], a[3], a[4], a[5]});
                                   if (fail_create) return 0x8876017Cu;
                                   const uint32_t texture = AllocData(16);
                                   FakeTexture t;
                                   // The level count is taken literally. Each level halves both
                                   // sides with a minimum of 1: 16x4 is followed by 8x2, 4x1 and
                                   // 2x1.
                                   for (uint32_t i = 0; i < a[2]; ++i) {
                                       const uint32_t w = std::max(1u, a[0] >> i), h = std::max(1u, a[1] >> i);
                                       // Seeds of 100 + i give each level different contents and,
                                       // in linear formats, padding that varies from level to
                                       // level.
                                       const uint32_t level = NewSurface(a[4], w, h, 100 + i);
                                       surfaces[level].texture = texture;
                                       surfaces[level].references = 0;
                                       t.levels.push_back(level);
                                   }
                                   textures[texture] = t;
                                   WriteGuestU32(a[6], texture);
                                   return 0u;
                               })},
            {0x1b0d10, Stdcall(3,
                               [this](GuestContext*, const auto& a) {
                                   level_requests.push_back(a[1]);
                                   FakeTexture& t = textures.at(a[0]);
                                   // Returns before either count or the output word changes, so a
                                   // loader has no level to release after this failure.
                                   if (a[1] == fail_level) return 0x8876086Cu;
                                   const uint32_t level = t.levels.at(a[1]);
                                   // Both counts rise together, and the release fake lowers both,
                                   // so a forgotten level also shows up on its texture.
                                   surfaces[level].references += 1;
                                   t.references += 1;
                                   WriteGuestU32(a[2], level);
                                   return 0u;
                               })},
            {0x1b0b80, Stdcall(1,
                               [this](GuestContext*, const auto& a) {
                                   // One release routine serves both kinds, so the address
                                   // decides. A texture that drops to 0 stays in the map, where
                                   // ExpectReferencesBalanced can still inspect it.
                                   if (textures.count(a[0])) {
                                       EXPECT_GT(textures[a[0]].references, 0);
                                       textures[a[0]].references -= 1;
                                   } else {
                                       FakeSurface& s = surfaces.at(a[0]);
                                       EXPECT_GT(s.references, 0);
                                       s.references -= 1;
                                       // Only a texture's levels can be released here: a surface
                                       // made on its own has texture 0, for which at() throws.
                                       textures.at(s.texture).references -= 1;
                                   }
                                   return 0u;
                               })},
            {0x1b0eb0,
             Stdcall(1, [this](GuestContext*,
                               const auto& a) { return static_cast<uint32_t>(textures.at(a[0]).levels.size()); })},
            {0x1b0d00, Stdcall(3,
                               [this](GuestContext*, const auto& a) {
                                   // Describing a level through its texture takes no reference,
                                   // unlike requesting the level.
                                   const FakeSurface& s = surfaces.at(textures.at(a[0]).levels.at(a[1]));
                                   WriteWords(a[2], {s.format, 3, 0, s.size, 0, s.width, s.height});
                                   return 0u;
                               })},
        });
    }
    // The static capability record: texture bits, largest width, height and volume, aspect.
    void WriteCaps(uint32_t bits, uint32_t width, uint32_t height, uint32_t volume, uint32_t aspect) {
        // Gives each word a value that names its index, so a loader reading a field not set below
        // gets a recognizable number. The writes that follow replace words 15, 22, 23, 24 and 26.
        for (uint32_t i = 0; i < 53; ++i) WriteGuestU32(kCaps + 4 * i, 0xC0DE0000 + i);
        WriteGuestU32(kCaps + 60, bits);
        WriteGuestU32(kCaps + 88, width);
        WriteGuestU32(kCaps + 92, height);
        WriteGuestU32(kCaps + 96, volume);
        WriteGuestU32(kCaps + 104, aspect);
    }
    // Every surface and texture back to the references it had before the routine.
    void ExpectReferencesBalanced(uint32_t handed_out = 0) {
        // A texture the loader returned keeps exactly one reference, now the caller's. With the
        // default 0 no address matches, as after a failed load, and each texture must have been
        // released.
        for (auto& [address, t] : textures) EXPECT_EQ(t.references, address == handed_out ? 1 : 0) << address;
        for (auto& [address, s] : surfaces) EXPECT_EQ(s.references, s.texture ? 0 : 1) << address;
    }
    // A few files behind the system library's file routines.
    void FakeFiles() {
        FakeMany({
            {0x17e017, Stdcall(7,
                               [this](GuestContext*, const auto& a) {
                                   // The path is the only state kept for an open file. The size
                                   // and read fakes ignore the handle and use this name, so one
                                   // file can be in use at a time.
                                   opened = ReadText(a[0]);
                                   return files.count(opened) ? 0x4404u : 0xFFFFFFFFu;
                               })},
            {0x17dfdc,
             Stdcall(2, [this](GuestContext*, const auto&) { return static_cast<uint32_t>(files[opened].size()); })},
            {0x17dbd0, Stdcall(5,
                               [this](GuestContext*, const auto& a) {
                                   // Copies the whole file whatever length was requested, so the
                                   // buffer must have room for all of it.
                                   WriteBytes(a[1], files[opened].data(), files[opened].size());
                                   return 1u;
                               })},
            {0x17dae0, Stdcall(1, [](GuestContext*, const auto&) { return 1u; })},
            {0x17dafe, Cdecl(0, [](GuestContext*, const auto&) { return 2u; })},
            {0x1906d0, Cdecl(1,
                             [this](GuestContext*, const auto& a) {
                                 // Draws on the same heap and live set as the other allocator, but
                                 // does not obey fail_local_alloc.
                                 const uint32_t block = heap + heap_used;
                                 heap_used += (a[0] + 16) & ~15u;
                                 local_blocks.insert(block);
                                 return block;
                             })},
            {0x18fffc, Cdecl(1,
                             [this](GuestContext*, const auto& a) {
                                 EXPECT_EQ(local_blocks.erase(a[0]), 1u);
                                 return 0u;
                             })},
        });
    }

    struct Lock {
        uint32_t surface, rect, flags;
    };
    std::map<uint32_t, FakeSurface> surfaces;
    std::map<uint32_t, FakeTexture> textures;
    std::vector<std::vector<uint32_t>> created;  // width, height, levels, usage, format, pool
    std::vector<uint32_t> level_requests;
    // No level has this number, so level requests succeed until a test sets one.
    uint32_t fail_level = 0xFFFFFFFF;
    bool fail_create = false;
    std::vector<Lock> locks;
    std::vector<std::vector<uint32_t>> swizzles, unswizzles;
    // The filter's number, then the word it found at offset 8 of its object.
    std::vector<std::pair<uint32_t, uint32_t>> filter_calls;
    // Blocks handed out and not yet released; empty after a loader that gave everything back.
    std::set<uint32_t> local_blocks;
    std::map<std::string, std::vector<uint8_t>> files;
    std::string opened;
    uint32_t heap = 0, heap_used = 0;
    bool fail_local_alloc = false;
};
