// Textures and surfaces over the library's own layout routines; the format table's
// bytes carry bits beside the ones each routine reads.
#include "resource_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCreateTexture = 0x1AEF70, kCreateCube = 0x1AEFA0, kCreateResource = 0x1B0DF0,
                   kCreateImageSurface = 0x1B0F90, kCreateSurfaceHeader = 0x1B0F00, kSurfaceHeaderInit = 0x1B0F60,
                   kSurfaceLevel = 0x1B0D10, kCubeSurface = 0x1B0D90, kTextureLockRect = 0x1B0D60,
                   kSurfaceLockRect = 0x1B0EE0, kResourceLockRect = 0x1B7480, kGetLevelDesc = 0x1B7190,
                   kTextureGetLevelDesc = 0x1B0D00, kSurfaceGetDesc = 0x1B0EC0, kLevelCount = 0x1B0EB0,
                   kComputeLayout = 0x1B7520, kLevelLayout = 0x1B7250;
constexpr uint32_t kArgb = 6, kLinearArgb = 0x12, kLinear16 = 0x11, kPlain32 = 0x1E;
constexpr uint32_t kOutOfMemory = 0x8007000E;

// Calls the guest's creation, level, lock and description routines and compares the headers they
// write with what the guest's own layout routines return for the same arguments. The tests
// therefore check arguments and header fields more than layout arithmetic. Allocations, frees and
// waits show up in events in the order they happen, and the answer lists choose what the
// allocators return, 0 being a failure.
class TexturesTest : public ResourceFixture {
protected:
    // out is the guest cell where creation routines store the new address; scratch receives the
    // layout routines' results and is overwritten by each Compute or LevelLayout.
    uint32_t out = 0, scratch = 0;
    void SetUp() override {
        ResourceFixture::SetUp();
        const std::pair<uint32_t, uint8_t> table[] = {
            {kArgb, 0xE1}, {kLinearArgb, 0xA2}, {kLinear16, 0x52}, {kPlain32, 0x21}};
        for (auto [code, bits] : table) WriteBytes(0x1BC278 + code, &bits, 1);
        out = AllocData(4);
        scratch = AllocData(32);
        // A marker that lets a test tell an untouched cell from one cleared to 0.
        WriteWords(out, {0x0DDBA11});
    }
    struct Layout {
        uint32_t bytes, format_word, size_word;
    };
    Layout Compute(uint32_t w, uint32_t h, uint32_t levels, uint32_t code, uint32_t cube) {
        // The third argument is the depth, fixed at 1 here. A level count of 0 asks for the full
        // chain, so 256 x 256 gives 9 levels.
        uint32_t bytes = CallStdcall(kComputeLayout, {w, h, 1, levels, code, 0, cube, 0, scratch, scratch + 4});
        return {bytes, ReadGuestU32(scratch), ReadGuestU32(scratch + 4)};
    }
    // address, pitch, level bytes, format word, size word
    std::vector<uint32_t> LevelLayout(uint32_t resource, uint32_t face, uint32_t level) {
        CallStdcall(kLevelLayout, {resource, face, level, scratch, scratch + 4, scratch + 8, scratch + 12, scratch + 16});
        // The words are returned by value, so a result stays valid after the next call reuses
        // scratch.
        return ReadWords(scratch, 5);
    }
    // Gives the size asked of the contiguous allocator, or 0xFFFFFFFF if event i is of another
    // kind, so a wrong order of events fails the comparison.
    uint32_t Contiguous(size_t i) { return events.at(i).what == "contiguous" ? events[i].a : 0xFFFFFFFF; }
};
using Events = std::vector<ResourceEvent>;

TEST_F(TexturesTest, TextureOfAFullChainWithTheLayoutsWordsAndAlignment128) {
    uint32_t block = 0x0A53000;
    contiguous_answers = {block};
    // Every usage bit but 0x10000: bit 3 of the format word stays.
    EXPECT_EQ(CallStdcall(kCreateTexture, {256, 256, 0, 0xFFFEFFFF, kArgb, 2, out}), 0u);
    const Layout l = Compute(256, 256, 0, kArgb, 0);
    uint32_t texture = ReadGuestU32(out);
    // The five header words are the common word with its reference count in the low half, the data
    // address, the stamp word, the format word and the size word.
    EXPECT_EQ(ReadWords(texture, 5), (std::vector<uint32_t>{0x01040001, block, 0, l.format_word, 0}));
    EXPECT_EQ((l.format_word >> 16) & 0xF, 9u);
    // Both size logarithms are 8, since 256 is 2 to the 8th.
    EXPECT_EQ((l.format_word >> 20) & 0xFF, 0x88u);
    EXPECT_NE(l.format_word & 8, 0u);
    // The 20-byte header is allocated before the texel block, so a failed block leaves a header to
    // free.
    EXPECT_EQ(events, (Events{{"alloc", 0x40, 20}, {"contiguous", l.bytes, 0x80}}));
    EXPECT_EQ(CallStdcall(kLevelCount, {texture}), 9u);

    // Usage 0x10000 clears bit 3; a linear format keeps its size word; the level count comes through.
    CallStdcall(kCreateTexture, {640, 480, 3, 0x10000, kLinearArgb, 0, out});
    const Layout linear = Compute(640, 480, 3, kLinearArgb, 0);
    EXPECT_EQ(ReadWords(ReadGuestU32(out) + 12, 2), (std::vector<uint32_t>{linear.format_word & ~8u, linear.size_word}));
}

TEST_F(TexturesTest, CubeTextureAndTheResourceRoutinesFlags) {
    CallStdcall(kCreateCube, {64, 4, 0, kArgb, 0, out});
    const Layout cube = Compute(64, 64, 4, kArgb, 1);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(out) + 12), cube.format_word);
    // Event 0 is the header's allocation, so the texel block is event 1.
    EXPECT_EQ(Contiguous(1), cube.bytes);
    events.clear();
    CallStdcall(kCreateResource, {32, 16, 8, 0, 0, kArgb, 0, 1, out});
    uint32_t volume_word = ReadGuestU32(ReadGuestU32(out) + 12);
    EXPECT_EQ((volume_word >> 4) & 0xF, 3u);
    // The top nibble is the depth's logarithm: 8 is 2 to the 3rd.
    EXPECT_EQ(volume_word >> 28, 3u);
}

TEST_F(TexturesTest, CreationFailuresClearOutOrLeaveItAndFreeTheHeader) {
    heap_answers = {0};
    EXPECT_EQ(CallStdcall(kCreateTexture, {16, 16, 1, 0, kArgb, 0, out}), kOutOfMemory);
    EXPECT_EQ(ReadGuestU32(out), 0u);  // cleared before anything is tried
    uint32_t header = AllocData(20);
    // Now the header succeeds and the texel block fails, so the header must be given back and out
    // must end as 0.
    heap_answers = {header};
    contiguous_answers = {0};
    events.clear();
    WriteWords(out, {0x0DDBA11});
    EXPECT_EQ(CallStdcall(kCreateTexture, {16, 16, 1, 0, kArgb, 0, out}), kOutOfMemory);
    EXPECT_EQ(ReadGuestU32(out), 0u);
    EXPECT_EQ(events.back(), (ResourceEvent{"free", header, 0}));

    WriteWords(out, {0x0DDBA11});
    contiguous_answers = {0};
    // Unlike texture creation, the two surface routines leave out alone on failure; the marker is
    // checked once after both calls.
    EXPECT_EQ(CallStdcall(kCreateImageSurface, {16, 16, kArgb, out}), kOutOfMemory);
    heap_answers = {0};
    uint32_t texture = Header(0x01040001);
    EXPECT_EQ(CallStdcall(kCreateSurfaceHeader, {0x1234, 0, texture, 0x80001000, out}), kOutOfMemory);
    // The parent's count is still 1: a header that could not be allocated takes no reference.
    EXPECT_EQ(ReadGuestU32(texture), 0x01040001u);
    EXPECT_EQ(ReadGuestU32(out), 0x0DDBA11u);
}

TEST_F(TexturesTest, ImageSurfaceKeepsItsHeaderInItsOwnBlock) {
    const uint32_t block = 0x8DE40000;  // bits above the 26 of the physical form
    // The routine writes the surface header into this block, so the range has to be usable guest
    // memory.
    CommitGuestRange(block, 0x1000);
    contiguous_answers = {block};
    EXPECT_EQ(CallStdcall(kCreateImageSurface, {100, 10, kLinear16, out}), 0u);
    const Layout l = Compute(100, 10, 1, kLinear16, 0);
    // One allocation covers both parts: 64 bytes for the header, then the texels, aligned to 0x40.
    EXPECT_EQ(events, (Events{{"contiguous", l.bytes + 64, 0x40}}));
    EXPECT_EQ(ReadGuestU32(out), block);
    // The data word is the address after the header cut to 26 bits: 0x8DE40040 becomes 0x01E40040.
    // The common word has its top bit set, unlike the 0x01050001 of surfaces over other memory.
    EXPECT_EQ(ReadWords(block, 6), (std::vector<uint32_t>{0x81050001, (block + 64) & 0x3FFFFFF, 0, l.format_word,
                                                            l.size_word, 0}));
}

TEST_F(TexturesTest, LevelSurfacesHoldTheirTextureAndDescribeTheirLevel) {
    contiguous_answers = {0x0A53000};
    CallStdcall(kCreateTexture, {256, 256, 0, 0, kArgb, 0, out});
    uint32_t texture = ReadGuestU32(out);
    events.clear();
    EXPECT_EQ(CallStdcall(kSurfaceLevel, {texture, 2, out}), 0u);
    EXPECT_EQ(events, (Events{{"alloc", 0x40, 24}}));  // a zero-filled header, nothing contiguous
    uint32_t level = ReadGuestU32(out);
    std::vector<uint32_t> l = LevelLayout(texture, 0, 2);
    // The sixth word is the parent, which is why this header takes 24 bytes and a texture's 20.
    EXPECT_EQ(ReadWords(level, 6), (std::vector<uint32_t>{0x01050001, l[0] & 0x3FFFFFF, 0, l[3], 0, texture}));
    // Level 2 of 256 is 64, so both logarithms are 6, while the level count below stays the
    // texture's 9.
    EXPECT_EQ((l[3] >> 20) & 0xFF, 0x66u);
    EXPECT_EQ((l[3] >> 16) & 0xF, 9u);
    // One reference is the creator's and one the new surface's.
    EXPECT_EQ(ReadGuestU32(texture) & 0xFFFF, 2u);
    CallStdcall(kSurfaceLevel, {texture, 2, out});
    EXPECT_NE(ReadGuestU32(out), level);  // a new header each time, a new reference each
    EXPECT_EQ(ReadGuestU32(texture) & 0xFFFF, 3u);

    CallStdcall(kCreateCube, {64, 0, 0, kArgb, 0, out});
    uint32_t cube = ReadGuestU32(out);
    EXPECT_EQ(CallStdcall(kCubeSurface, {cube, 3, 1, out}), 0u);
    l = LevelLayout(cube, 3, 1);
    EXPECT_EQ(ReadWords(ReadGuestU32(out) + 4, 5), (std::vector<uint32_t>{l[0] & 0x3FFFFFF, 0, l[3], 0, cube}));
}

TEST_F(TexturesTest, SurfaceHeaderInPlaceTakesNoReference) {
    uint32_t header = AllocData(24);
    // Filled with ones so that a word the routine failed to write would show, the zero stamp and
    // parent included.
    WriteWords(header, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    CallStdcall(kSurfaceHeaderInit, {header, 0x00071202, 0x27EDF27F, 0xF3C01000});
    EXPECT_EQ(ReadWords(header, 6), (std::vector<uint32_t>{0x01050001, 0x03C01000, 0, 0x00071202, 0x27EDF27F, 0}));
    EXPECT_TRUE(events.empty());
}

TEST_F(TexturesTest, LocksWaitUnlessAskedInEitherViewWithTheRectOffset) {
    contiguous_answers = {0x0A40000};
    CallStdcall(kCreateCube, {64, 0, 0, kArgb, 0, out});
    uint32_t cube = ReadGuestU32(out);
    // Offset 8 holds the stamp that a waiting lock passes on.
    WriteWords(cube + 8, {0x3C9});
    uint32_t locked = AllocData(8), rect = AllocData(16);
    const std::vector<uint32_t> face3 = LevelLayout(cube, 3, 1);
    EXPECT_EQ((face3[0] - LevelLayout(cube, 0, 1)[0]) % 128, 0u);
    struct Case {
        uint32_t flags;
        bool waits;
        uint32_t view;
    };
    // Flag 0x20 skips the wait and 0x40 selects the 0xF0000000 view. The last two cases set the
    // other bits as well, with both flags and with neither, to show that those change nothing.
    for (const Case& c : {Case{0, true, 0x80000000}, Case{0x20, false, 0x80000000}, Case{0x40, true, 0xF0000000},
                          Case{0xFFFFFFFF, false, 0xF0000000}, Case{0xFFFFFF9F, true, 0x80000000}}) {
        SCOPED_TRACE(c.flags);
        events.clear();
        CallStdcall(kResourceLockRect, {cube, 3, 1, locked, 0, c.flags});
        EXPECT_EQ(ReadWords(locked, 2), (std::vector<uint32_t>{face3[1], (face3[0] & 0x0FFFFFFF) | c.view}));
        EXPECT_EQ(events, c.waits ? (Events{{"wait", 0x3C9, 0}}) : Events{});
    }
    // A linear 32-bit surface of pitch 256: left 8, top 2 is 2 x 256 + 32 further.
    uint32_t surface = Header(0x01050001, 0x0B20000, 0, Compute(64, 4, 1, kLinearArgb, 0).format_word,
                              (3u << 24) | (3u << 12) | 63u);
    // The size word above stores each field less one: pitch (3 + 1) x 64 = 256, height 4, width
    // 64. Right and bottom are junk because only left and top move the address.
    WriteWords(rect, {8, 2, 0xBAD, 0xBAD});
    CallStdcall(kSurfaceLockRect, {surface, locked, rect, 0x20});
    EXPECT_EQ(ReadWords(locked, 2), (std::vector<uint32_t>{256, 0x80B20000 + 2 * 256 + 32}));
    // Texel bits from the table: 16 bits, left 3 is 6 bytes.
    uint32_t texture = Header(0x01040001, 0x0B30000, 0, Compute(64, 4, 1, kLinear16, 0).format_word,
                              (1u << 24) | (3u << 12) | 63u);
    WriteWords(rect, {3, 1});
    CallStdcall(kTextureLockRect, {texture, 0, locked, rect, 0x20});
    EXPECT_EQ(ReadWords(locked, 2), (std::vector<uint32_t>{128, 0x80B30000 + 128 + 6}));
    // A level of a bound texture waits for everything written so far, through its parent.
    CallStdcall(kSurfaceLevel, {cube, 1, out});
    // With this bit set in the cube's common word the wait takes 0x3D5 instead of the cube's own
    // stamp 0x3C9.
    WriteWords(cube, {ReadGuestU32(cube) | 0x80000});
    events.clear();
    CallStdcall(kSurfaceLockRect, {ReadGuestU32(out), locked, 0, 0});
    EXPECT_EQ(events, (Events{{"wait", 0x3D5, 0}}));
    const uint32_t bits = ReadGuestU32(locked + 4);
    // The layout routine's address is already in the 0x80000000 view, so it needs no masking here.
    EXPECT_EQ(bits, LevelLayout(cube, 0, 1)[0]);
}

TEST_F(TexturesTest, LevelDescriptions) {
    uint32_t back_buffer = Header(0x01050001, 0x0C00000);
    WriteWords(kDevice + 0x21FC, {back_buffer});
    WriteWords(kDevice + 0x21DC, {0x00001022});
    uint32_t desc = AllocData(28);
    struct Case {
        uint32_t code, level, usage;
    };
    // The expected usage differs by format, and for the same format between levels: 1 at level 0,
    // 0 at level 1.
    for (const Case& c : {Case{kArgb, 0, 1}, Case{kArgb, 1, 0}, Case{kLinear16, 0, 2}, Case{kPlain32, 0, 0}}) {
        SCOPED_TRACE(c.code);
        const Layout l = Compute(32, 16, 0, c.code, 0);
        uint32_t texture = Header(0x01040001, 0x0C10000, 0, l.format_word, l.size_word);
        CallStdcall(kGetLevelDesc, {texture, c.level, desc});
        const uint32_t width = c.code == kLinear16 ? 32 : 32 >> c.level, height = c.code == kLinear16 ? 16 : 16 >> c.level;
        // The linear format counts its pitch, 32 x 2 = 64 bytes, times 16 rows; level 1 of the 32
        // x 16 texture is 16 x 8 x 4 = 512.
        const uint32_t bytes = c.code == kLinear16 ? 64 * 16 : width * height * 4;
        EXPECT_EQ(ReadWords(desc, 7), (std::vector<uint32_t>{c.code, 3, c.usage, bytes, 0x11, width, height}));
    }
    // The back buffer, or anything that shares its data word, reports the device's word.
    uint32_t shared = Header(0x01050001, 0x0C00000, 0, Compute(16, 16, 1, kArgb, 0).format_word);
    // This is a separate header with the back buffer's data address, so the match is made on the
    // data word and not on the header.
    CallStdcall(kSurfaceGetDesc, {shared, desc});
    EXPECT_EQ(ReadWords(desc, 7), (std::vector<uint32_t>{kArgb, 1, 1, 1024, 0x1022, 16, 16}));
    CallStdcall(kTextureGetLevelDesc, {shared, 1, desc});
    // Level 1 still reports the device's word, though its usage falls to 0.
    EXPECT_EQ(ReadWords(desc, 7), (std::vector<uint32_t>{kArgb, 1, 0, 256, 0x1022, 8, 8}));
}

}  // namespace TW_TEST_FILE_ID
