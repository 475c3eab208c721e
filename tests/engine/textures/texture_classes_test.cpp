// The palette and texture classes: registrations and links, the palette's construction,
// serialisation, creation and duplicate search, and the texture's construction, size,
// serialisation, post-load and level clear.
#include <cmath>

#include "engine/height_grid/recording_archive.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {

// Calls the guest routines of two classes by address and checks the words they leave in guest
// memory, the calls they make and the asserts they raise. TextureClassTest fakes the object system
// beneath them, with recorders for allocations, log events and base serialisation; TextureTest
// adds a texture built by the guest constructor. Level storage is reached through the array at
// texture + 176, which a later call may move, so the tests look it up again. The last test lets an
// exception pass through the guarded routines and compares the names they add.
constexpr uint32_t kRealloc = 0x30330, kSerializeBase = 0x36fe0, kColourSerialize = 0x97990, kAllocate = 0x3e480,
                   kIteratorNext = 0x11e10, kLogEvent = 0x2f8b0, kCeilLog2 = 0x2f780, kPostLoadBase = 0x38e70,
                   kTickSeconds = 0x4b100, kEntryDestroy = 0x64170, kTimeSeconds = 0x27420;
// Each global holds the address of a class record, or 0 until the class is registered.
constexpr uint32_t kPaletteGlobal = 0x448fc4, kTextureGlobal = 0x448fc0, kBaseGlobal = 0x448fbc;
constexpr uint32_t kObjectTable = 0x38511c, kObjectCount = 0x385120, kNameEntries = 0x381030;
constexpr uint32_t kPaletteVtable = 0x253db8, kTextureVtable = 0x23f168;

using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

struct TextureClassTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // At 0 the classes count as unregistered, so a test has to put a record in place or rely
        // on registration on demand.
        for (uint32_t g : {kPaletteGlobal, kTextureGlobal, kBaseGlobal}) WriteWords(g, {0});
        // Takes the element size; count and capacity come from the array itself, so the guest has
        // to store the new capacity before the call. Only the data word is written back.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, size = a[0], old = ReadGuestU32(array);
                 const uint32_t count = ReadGuestU32(array + 4), max = ReadGuestU32(array + 8);
                 const uint32_t data = ReallocData(old, max * size, count * size, 0xEE);
                 WriteWords(array, {data});
                 return 0u;
             }));
        Fake(kEntryDestroy, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(kSerializeBase, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 base_serialised.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        // The first word is filler, so a vtable found there later was written by a constructor. 52
        // bytes is the palette's size.
        Fake(kAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocations.push_back(a);
                 const uint32_t o = AllocData(52);
                 WriteWords(o, {0xBAADF00D});
                 return o;
             }));
        Fake(kLogEvent, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back(a);
                 return 0u;
             }));
        Fake(kCeilLog2, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 // Finds the smallest n with 2^n >= the argument: 5 gives 3, 16 gives 4. The
                 // 64-bit shift lets the loop end for arguments above 0x80000000, where n is 32.
                 uint32_t n = 0;
                 while ((uint64_t{1} << n) < a[0]) ++n;
                 return 0xABCD0000u | n;  // only the low byte is kept
             }));
        // Distinctive values that the tests find again: the first as the sixth argument of an
        // allocation, the second as the first argument of a log event.
        WriteWords(0x296194, {0xE440DE71});
        WriteWords(0x296190, {0x1067DE71});
    }
    std::vector<std::pair<uint32_t, uint32_t>> base_serialised;
    std::vector<std::vector<uint32_t>> allocations, log;
};

TEST_F(TextureClassTest, RegistrationsAndLinks) {
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return c->ecx;
         }));
    struct Row {
        uint32_t entry, size, name, internal_constructor, line;
    };
    // The last column is the line number passed to the assert once the allocator has nothing to
    // give; the entry then returns 0.
    const Row rows[] = {{0x10b180, 52, 0x253ece, 0x10abd0, 843}, {0x10bf70, 204, 0x2540e6, 0x10bea0, 489}};
    for (const Row& r : rows) {
        constructs.clear();
        CallCdecl(r.entry, {0x02300ACE});
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, r.size, 0x40, 0, 0, 0, 0, r.name, 0x02300ACE, 0x229914,
                                                        0x4084004, r.internal_constructor, 0x4b140}));
    }
    InstallEmptyAllocator();
    for (const Row& r : rows) {
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {0x02300ACE}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x253ccc, r.line}));
    }
    // Links: the texture's parent, the texture base, registered with 0x230498 on demand.
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    FakeClass(kBaseGlobal, 0x109a60, 0x109b20);
    const uint32_t palette = AllocData(1280), texture = AllocData(1280);
    WriteWords(kPaletteGlobal, {palette});
    WriteWords(kTextureGlobal, {texture});
    CallCdecl(0x10a0c0);
    CallCdecl(0x10a600);
    const uint32_t root = ReadGuestU32(kRootGlobal), base = ReadGuestU32(kBaseGlobal);
    // Offset 40 holds the parent, which is the root for the palette and the base class for the
    // texture; offset 1184 holds the root in both.
    EXPECT_EQ(ReadGuestU32(palette + 40), root);
    EXPECT_EQ(ReadGuestU32(palette + 1184), root);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(ReadGuestU32(texture + 40), base);
    EXPECT_EQ(ReadGuestU32(texture + 1184), root);
    EXPECT_EQ(ReadGuestU32(texture + 36), ReadGuestU32(kMetaclassGlobal));
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::pair<uint32_t, uint32_t>{0x109a60, 0x230498}), calls.end());
}

TEST_F(TextureClassTest, PaletteLifetimeAndSerialisation) {
    const uint32_t p = AllocData(52);
    WriteWords(p + 40, {1, 2, 3});
    EXPECT_EQ(CallThiscall(0x10aa20, p), p);
    EXPECT_EQ(ReadWords(p, 1)[0], kPaletteVtable);
    EXPECT_EQ(ReadWords(p + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
    WriteWords(p + 40, {1, 2, 3});
    CallCdecl(0x10abd0, {p});  // the internal constructor runs the constructor
    EXPECT_EQ(ReadWords(p + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Serialisation: the colours read as given; alpha forced to 255 below version 66.
    const uint32_t colours = AllocData(12);
    Fake(kColourSerialize, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             WriteWords(a[1], {colours, 3, 3});
             return 0u;
         }));
    // 0x80000041 is negative as a signed number, so it counts as older than 66; an unsigned
    // comparison would leave its colours alone.
    for (uint32_t version : {65u, 66u, 0x80000041u}) {
        WriteWords(colours, {0x12345678, 0x00ABCDEF, 0x7F010203});
        const uint32_t archive = AllocData(32);
        WriteWords(archive + 4, {version});
        base_serialised.clear();
        CallThiscall(0x10aa70, p, {archive});
        EXPECT_EQ(base_serialised, (std::vector<std::pair<uint32_t, uint32_t>>{{p, archive}}));
        const bool old = static_cast<int32_t>(version) < 66;
        EXPECT_EQ(ReadWords(colours, 3), old ? (std::vector<uint32_t>{0xFF345678, 0xFFABCDEF, 0xFF010203})
                                             : (std::vector<uint32_t>{0x12345678, 0x00ABCDEF, 0x7F010203}))
            << version;
    }
    // The destructor and the deleting destructor.
    std::vector<uint32_t> steps;
    // The three fakes record different values, which fixes the order: the vtable word, then the
    // address of the colour array at 40, then the object plus 1, to tell it from the plain
    // pointer.
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back(ReadGuestU32(c->ecx));
             return 0u;
         }));
    Fake(0x966f0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back(c->ecx);
             return 0u;
         }));
    Fake(0x39020, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back(c->ecx + 1);
             return 0u;
         }));
    std::vector<std::vector<uint32_t>> frees;
    Fake(0x11a40, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             frees.push_back(a);
             return 0u;
         }));
    // The vtable word is spoiled first, so finding kPaletteVtable in the first step shows that the
    // destructor put it back before the call.
    WriteWords(p, {0x5A5A5A5A});
    // Bit 0 of the argument decides whether the storage is freed. 0xFE has the other low bits set
    // and frees nothing; 1 frees p with its size of 52.
    EXPECT_EQ(CallThiscall(0x10abe0, p, {0xFE}), p);
    EXPECT_EQ(steps, (std::vector<uint32_t>{kPaletteVtable, p + 40, p + 1}));
    EXPECT_TRUE(frees.empty());
    CallThiscall(0x10abe0, p, {1});
    EXPECT_EQ(frees, (std::vector<std::vector<uint32_t>>{{p, 52}}));
}

TEST_F(TextureClassTest, PaletteCreationRegistersTheClassOnDemand) {
    std::vector<uint32_t> records;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             records.push_back(a[8]);  // the package text
             return c->ecx;
         }));
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    const uint32_t o = CallCdecl(0x10b670, {0x5151, 0x0a7e0a7e, 0x4a3e, 0xF1A6});
    EXPECT_NE(o, 0u);
    const uint32_t cls = ReadGuestU32(kPaletteGlobal);
    EXPECT_NE(cls, 0u);
    EXPECT_EQ(records, (std::vector<uint32_t>{0x230498}));
    EXPECT_EQ(ReadGuestU32(cls + 40), ReadGuestU32(kRootGlobal));  // linked
    // The second to fourth arguments keep their places in the allocation, behind the class in the
    // first; 0x5151 is not passed on.
    EXPECT_EQ(allocations, (std::vector<std::vector<uint32_t>>{{cls, 0x0a7e0a7e, 0x4a3e, 0xF1A6, 0, 0xE440DE71, 0}}));
    // The global is set by now, so a second creation must not build another record.
    CallCdecl(0x10b670, {0, 0, 0, 0});
    EXPECT_EQ(records.size(), 1u);
}

// With no class record to be had the iterator asserts (line 1067), then steps on from -1.
TEST_F(TextureClassTest, IteratorWithoutAClassAsserts) {
    Fake(0x18980, Stdcall(13, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    InstallEmptyAllocator();
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    Fake(kIteratorNext, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             // Captures the iterator before the step: class 0 and index -1, from which adding 1
             // would reach table entry 0.
             steps.push_back({ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4)});
             WriteGuestU32(c->ecx + 4, 0x1DE7);
             return 0u;
         }));
    const uint32_t iterator = AllocData(8);
    WriteWords(iterator, {0xA1A1A1A1, 0xB2B2B2B2});
    EXPECT_EQ(CallThiscall(0x10be40, iterator), iterator);
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(asserts.back().args, (std::vector<uint32_t>{0x229c98, 0x229c6c, 1067}));
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0xFFFFFFFF}}));
    EXPECT_EQ(ReadWords(iterator, 2), (std::vector<uint32_t>{0, 0x1DE7}));
}

TEST_F(TextureClassTest, DuplicateSearchKeepsToTheOuterAndTheFirstTwin) {
    WriteWords(kPaletteGlobal, {0xC1A55000});
    // The iterator steps through every table index (the class test is the object system's).
    Fake(kIteratorNext, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(ReadGuestU32(c->ecx), 0xC1A55000u);
             // This fake never signals an end, so the search has to stop by itself at
             // kObjectCount.
             WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) + 1);
             return 0u;
         }));
    // Eight slots cover the name numbers 1 to 6 used here; slot n points to the entry whose text
    // starts at byte 12.
    const uint32_t names = AllocData(4 * 8);
    WriteWords(kNameEntries, {names});
    std::vector<uint32_t> replaced;
    const uint32_t vtable = AllocData(16);
    WriteWords(vtable, {0xDEAD0000, 0xDEAD0001, 0xDEAD0002,
                        FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                            replaced.push_back(c->ecx);
                            replaced.push_back(a[0]);
                            return 0u;
                        }))});
    auto palette = [&](uint32_t outer, uint32_t name, uint32_t last) {
        const uint32_t p = AllocData(52), data = AllocData(4 * 256);
        // The palettes agree in entries 0 to 254 and may differ in the last word alone, so a
        // search that stopped early would take differs for a twin.
        for (uint32_t i = 0; i < 256; ++i) WriteWords(data + 4 * i, {0x01000000u * (i & 0x7F) + i * 0x10101});
        WriteWords(data + 4 * 255, {last});
        WriteWords(p, {vtable});
        WriteWords(p + 24, {outer});
        WriteWords(p + 32, {name});
        WriteWords(p + 40, {data, 3, 3});  // counts below 256: all 256 entries compared
        const uint32_t entry = AllocData(32);
        WriteWords(names + 4 * name, {entry});
        return p;
    };
    const uint32_t differs = palette(0x0A, 1, 0x11), older = palette(0x0A, 2, 0x22), elsewhere = palette(0x0B, 3, 0x22),
                   newer = palette(0x0A, 4, 0x22), twin_after = palette(0x0A, 5, 0x22);
    const uint32_t table = AllocData(4 * 5);
    // Seen from newer, differs fails on its last colour and elsewhere on its outer, 0x0B against
    // 0x0A. Older is the first to match; twin_after would match too but stands later.
    WriteWords(table, {differs, elsewhere, older, newer, twin_after});
    WriteWords(kObjectTable, {table});
    WriteWords(kObjectCount, {5});
    EXPECT_EQ(CallThiscall(0x10c030, newer), older);
    ASSERT_EQ(log.size(), 1u);
    // Name 4 is newer and name 2 is older: the duplicate's text comes before that of the palette
    // kept.
    EXPECT_EQ(log[0], (std::vector<uint32_t>{0x1067DE71, 760, 0x254134, ReadGuestU32(names + 16) + 12,
                                             ReadGuestU32(names + 8) + 12}));
    // Slot 3 is called on the duplicate, with argument 1, and not on the palette that is returned.
    EXPECT_EQ(replaced, (std::vector<uint32_t>{newer, 1}));
    // Only a twin in another outer: this palette comes back, nothing logged.
    log.clear();
    replaced.clear();
    WriteWords(table, {differs, elsewhere, newer});
    WriteWords(kObjectCount, {3});
    const uint32_t lone = palette(0x0B, 6, 0x22);
    WriteWords(table + 8, {lone});
    // This also takes elsewhere out of the table; it shares outer 0x0B and the colours with lone
    // and would be found as its twin.
    WriteWords(table + 4, {newer});  // its twin lies in outer 0x0A
    EXPECT_EQ(CallThiscall(0x10c030, lone), lone);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(replaced.empty());
}

struct TextureTest : TextureClassTest {
    void SetUp() override {
        TextureClassTest::SetUp();
        Fake(kTimeSeconds, Cdecl(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 guest::FpuPush(c, 3.0);
                 return 0u;
             }));
        texture = AllocData(204);
        CallThiscall(0x10ba50, texture);
    }
    // Computed from the array's data word at each call, because appending may move the levels; a
    // level takes 48 bytes.
    uint32_t Level(uint32_t i) { return ReadGuestU32(texture + 176) + 48 * i; }
    uint32_t texture = 0;
};

TEST_F(TextureTest, ConstructionAndInitSize) {
    EXPECT_EQ(ReadWords(texture, 1)[0], kTextureVtable);
    // 0x3F800000 is 1.0f; the 0 is the word at 116.
    EXPECT_EQ(ReadWords(texture + 108, 6),
              (std::vector<uint32_t>{0x3F800000, 0x3F800000, 0, 0x3F800000, 0x3F800000, 0x3F800000}));
    EXPECT_EQ(ReadWords(texture + 176, 6), (std::vector<uint32_t>(6, 0)));
    // Over used storage: both level arrays emptied, the unit scales and +116 written.
    const uint32_t used = AllocData(204);
    // Every word names its own offset, so one left unwritten is recognisable: 172 is 0xAC, giving
    // 0xC0DE00AC.
    for (uint32_t i = 0; i < 204; i += 4) WriteWords(used + i, {0xC0DE0000 + i});
    EXPECT_EQ(CallThiscall(0x10ba50, used), used);
    EXPECT_EQ(ReadWords(used + 108, 6),
              (std::vector<uint32_t>{0x3F800000, 0x3F800000, 0, 0x3F800000, 0x3F800000, 0x3F800000}));
    EXPECT_EQ(ReadWords(used + 176, 6), (std::vector<uint32_t>(6, 0)));
    EXPECT_EQ(ReadWords(used + 172, 1)[0], 0xC0DE00ACu);  // not written
    WriteWords(texture + 188, {0x0B10C000, 0x0B10C004, 0x0B10C008});  // the level array's neighbour
    struct Row {
        uint8_t format;
        uint32_t w, h, bytes, u, v;
    };
    // Formats 5 and 4 take 4 bytes a pixel, 10 and 2 take 2, 0 and 3 take 1: 256 * 64 * 4 = 65536.
    // The last two columns are the base-2 logarithms of the sides.
    const Row rows[] = {{5, 256, 64, 65536, 8, 6}, {4, 2, 2, 16, 1, 1},  {10, 16, 8, 256, 4, 3},
                        {2, 1, 1, 2, 0, 0},        {0, 32, 4, 128, 5, 2}, {3, 4, 8, 32, 2, 3},
                        // w·h·4 and w·h·2 wrap at 32 bits to an empty level.
                        {5, 0x8000, 0x8000, 0, 15, 15}, {2, 0x10000, 0x8000, 0, 16, 15}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.format));
        WriteGuestU8(texture + 40, r.format);
        CallThiscall(0x10afb0, texture, {r.w, r.h});
        EXPECT_EQ(ReadWords(texture + 52, 4), (std::vector<uint32_t>{r.w, r.h, r.w, r.h}));
        EXPECT_EQ(ReadGuestU8(texture + 48), r.u);
        EXPECT_EQ(ReadGuestU8(texture + 49), r.v);
        // The count stays 1 from row to row, so a new size replaces the level instead of appending
        // another.
        ASSERT_EQ(ReadGuestU32(texture + 180), 1u);
        const uint32_t level = Level(0);
        EXPECT_EQ(ReadWords(level + 4, 2), (std::vector<uint32_t>{1u << r.u, 1u << r.v}));
        ASSERT_EQ(ReadGuestU32(level + 40), r.bytes);
        const uint32_t data = ReadGuestU32(level + 36);
        for (uint32_t i = 0; i < r.bytes; ++i) ASSERT_EQ(ReadGuestU8(data + i), 0u) << i;
        EXPECT_TRUE(asserts.empty());
    }
    // An old width that is not a power of two asserts (line 501) and goes on; the new
    // size is not tested.
    WriteWords(texture + 52, {48, 64});
    // Old width 48 fails the test while old height 64 passes, so a single assert is expected.
    CallThiscall(0x10afb0, texture, {12, 12});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x253eb4, 0x253ccc, 501}));
    EXPECT_EQ(ReadGuestU32(texture + 52), 12u);
    asserts.clear();
    CallThiscall(0x10afb0, texture, {16, 16});
    EXPECT_EQ(asserts.size(), 2u);  // 12 and 12 are not powers of two either
    asserts.clear();
    // A good width with height 6 isolates the height check, which has its own text and line.
    WriteWords(texture + 52, {16, 6});
    CallThiscall(0x10afb0, texture, {16, 16});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x253e9c, 0x253ccc, 502}));
    // 0x10b121, the closing sequence: ebx popped, the frame left, 8 bytes popped.
    PrepareCall({1, 2});
    // The frame is built by hand because the entry lies in the middle of a routine: the caller's
    // ebp, 0x30 bytes below it, and the saved ebx in the lowest word. Ending at kStackTop shows
    // that the return address and both arguments are gone, while eax passes through.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x30;
    WriteGuestU32(ctx.esp, 0x0EB0EB0E);
    ctx.eax = 0x0EAA0EAA;
    LookupGuestFunction(0x10b121)(&ctx);
    EXPECT_EQ(ctx.ebx, 0x0EB0EB0Eu);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.eax, 0x0EAA0EAAu);
}

TEST_F(TextureTest, ClearMipsOnlyWithFlag2) {
    WriteGuestU8(texture + 40, 0);
    CallThiscall(0x10afb0, texture, {4, 4});
    const uint32_t array = texture + 176;
    CallCdecl(0x10a530, {48, array});
    // The second level has to be appended before it is constructed in place, and Level(1) is
    // worked out after the append.
    CallThiscall(0x10a7f0, Level(1), {1, 1});
    for (uint32_t i : {0u, 1u}) std::memset(GuestPtr(ReadGuestU32(Level(i) + 36)), 0x5C, ReadGuestU32(Level(i) + 40));
    // Bit 1 is clear in all three: 0xFD has the other low bits set, and 0x201 carries its 2 in a
    // higher digit.
    for (uint32_t flags : {1u, 0x201u, 0xFDu}) {
        CallThiscall(0x10a710, texture, {flags});
        EXPECT_EQ(ReadGuestU8(ReadGuestU32(Level(1) + 36) + 3), 0x5Cu) << flags;
    }
    // 0x102 has bit 1 set, and the clear must then reach both levels in full.
    CallThiscall(0x10a710, texture, {0x102});
    for (uint32_t i : {0u, 1u})
        for (uint32_t b = 0; b < ReadGuestU32(Level(i) + 40); ++b) EXPECT_EQ(ReadGuestU8(ReadGuestU32(Level(i) + 36) + b), 0u);
}

TEST_F(TextureTest, SerialiseDropsRunTimePixelsAndServesTheSecondArray) {
    WriteGuestU8(texture + 40, 0);
    CallThiscall(0x10afb0, texture, {8, 4});
    Fake(0x7ffd0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    // Each array's byte report: its count, and the bytes level 0 holds then; a reading
    // archive brings the flags with the first array.
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    uint32_t loaded_flags = 0;
    WriteWords(vtable + 20, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   // The first argument is the count times 48. Level 0 is read at that moment,
                   // which catches pixel bytes being dropped for the write and restored later;
                   // with no levels there is nothing to read, hence the filler.
                   reports.push_back({a[0] / 48, a[0] ? ReadGuestU32(Level(0) + 40) : 0xFFFFFFFFu});
                   if (reports.size() == 1) WriteWords(texture + 144, {loaded_flags});
                   return 0u;
               }))});
    WriteWords(texture + 188, {0, 0, 0});
    struct Row {
        bool load;
        uint32_t writing, flags, loaded;
        size_t arrays;
        bool dropped;
    };
    // Flag 0x08 drops the pixels while writing; flag 0x20 brings in the second array. With writing
    // at 0, flags 0x28 serve both arrays and keep the pixels. The reading row starts with flags 0
    // and gets 0x20 in the first report, so testing the flags too soon would yield one array.
    const Row rows[] = {{false, 1, 0x08, 0x08, 1, true},   // written: no pixel bytes, zeroed after
                        {false, 1, 0x20, 0x20, 2, false},  // the second array too
                        {false, 1, 0x04, 0x04, 1, false},  // only flag 0x08 marks run-time pixels
                        {false, 0, 0x28, 0x28, 2, false},  // neither writing nor reading: kept
                        {true, 0, 0x00, 0x20, 2, false}};  // read: the flag just read decides
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        stream.clear();
        // Two level counts of 0 serve the reading row, which is why its checks stop after the
        // number of reports.
        Put32(stream, 0);
        Put32(stream, 0);
        const uint32_t archive = Archive(r.load);
        WriteWords(archive + 20, {r.writing});
        WriteWords(texture + 144, {r.flags});
        loaded_flags = r.loaded;
        reports.clear();
        if (!r.load) std::memset(GuestPtr(ReadGuestU32(Level(0) + 36)), 0x5C, 32);
        CallThiscall(0x10ade0, texture, {archive});
        ASSERT_EQ(reports.size(), r.arrays);
        if (r.load) continue;
        EXPECT_EQ(reports[0], (std::pair<uint32_t, uint32_t>{1, r.dropped ? 0u : 32u}));
        ASSERT_EQ(ReadWords(Level(0) + 40, 2), (std::vector<uint32_t>{32, 32}));  // sized to w·h, no growth
        const uint32_t data = ReadGuestU32(Level(0) + 36);
        for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(ReadGuestU8(data + i), r.dropped ? 0u : 0x5Cu);
    }
}

// A run-time texture read from a package: its levels come without pixel bytes and get
// zeroed storage of their size afterwards.
TEST_F(TextureTest, ReadingARunTimeTextureGivesItZeroedStorage) {
    Fake(0x7ffd0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    stream.clear();
    Put32(stream, 1);  // one level: 16 x 2, log2 sizes 4 and 1
    Put32(stream, 16);
    Put32(stream, 2);
    stream.push_back(4);
    stream.push_back(1);
    WriteWords(texture + 144, {0x08});
    const uint32_t archive = Archive(true);
    CallThiscall(0x10ade0, texture, {archive});
    // Reading to exactly the end shows that no pixel bytes were expected after the four size
    // fields.
    EXPECT_EQ(cursor, stream.size());
    ASSERT_EQ(ReadGuestU32(texture + 180), 1u);
    EXPECT_EQ(ReadWords(Level(0) + 4, 2), (std::vector<uint32_t>{16, 2}));
    // No size was set on the texture, so the 32 bytes come from the level's own 16 * 2.
    ASSERT_EQ(ReadWords(Level(0) + 40, 2), (std::vector<uint32_t>{32, 32}));
    const uint32_t data = ReadGuestU32(Level(0) + 36);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(ReadGuestU8(data + i), 0u) << i;
}

TEST_F(TextureTest, PostLoad) {
    WriteWords(kPaletteGlobal, {0xC1A55000});
    std::vector<uint32_t> post_loaded;
    Fake(kPostLoadBase, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             post_loaded.push_back(c->ecx);
             return 0u;
         }));
    Fake(kTickSeconds, Cdecl(0, [](GuestContext* c, const std::vector<uint32_t>&) {
             guest::FpuPush(c, 8765.4321);
             return 0u;
         }));
    WriteDouble(0x22fdb8, 4294967296.0 + 0.25);  // distinctive: not exactly 2^32
    WriteFloat(0x296428, 1.0f / 733.0f);
    // The word chooses the clock: 0 takes the seconds from kTickSeconds, 1 computes them from the
    // cycle counter.
    WriteWords(0x2c5180, {0});
    // Format 0 without a palette: a grey ramp created inside the texture's outer.
    WriteWords(texture + 24, {0x0C7E0C7E});
    // The last two words are limited, as signed numbers, to the range from 0 to the matching side:
    // -3 becomes 0 and 300 becomes 64.
    WriteWords(texture + 52, {256, 64, static_cast<uint32_t>(-3), 300});
    WriteWords(texture + 172, {0x3F000000});
    CallThiscall(0x10bad0, texture);
    EXPECT_EQ(post_loaded, (std::vector<uint32_t>{texture}));
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{0xC1A55000, 0x0C7E0C7E, 0, 0, 0, 0xE440DE71, 0}));
    const uint32_t palette = ReadGuestU32(texture + 44);
    EXPECT_EQ(ReadWords(palette, 1)[0], kPaletteVtable);
    ASSERT_EQ(ReadGuestU32(palette + 44), 256u);
    EXPECT_EQ(ReadGuestU32(palette + 48), 342u);  // grown by the common rule: 33, 78, 140, 225, 342
    // The same byte in red, green and blue, with a top byte of 0: entry 128 is 0x00808080.
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(ReadGuestU32(ReadGuestU32(palette + 40) + 4 * i), i * 0x10101u);
    EXPECT_EQ(ReadWords(texture + 60, 2), (std::vector<uint32_t>{0, 64}));
    EXPECT_EQ(ReadGuestU32(texture + 172), 0u);
    double stored;
    std::memcpy(&stored, GuestPtr(texture + 76), 8);
    EXPECT_EQ(stored, 8765.4321);
    // Format 5 with a palette: the reference dropped, the palette left; the cycle counter.
    const uint32_t kept = AllocData(52);
    WriteWords(kept + 40, {0x12121212});
    WriteGuestU8(texture + 40, 5);
    WriteWords(texture + 44, {kept});
    // 257 is one past the width and becomes 256; 0x80000000 is the most negative signed number and
    // becomes 0, not 64.
    WriteWords(texture + 60, {257, 0x80000000});
    WriteWords(0x2c5180, {1});
    GuestTimestampOverride = []() -> uint64_t { return 0x89ABCDEF'F0123456ull; };
    CallThiscall(0x10bad0, texture);
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(ReadGuestU32(texture + 44), 0u);
    EXPECT_EQ(ReadGuestU32(kept + 40), 0x12121212u);
    EXPECT_EQ(allocations.size(), 1u);
    EXPECT_EQ(ReadWords(texture + 60, 2), (std::vector<uint32_t>{256, 0}));
    const double d = 4294967296.0 + 0.25;
    // Both halves are loaded as signed words and are negative here, so both get the constant d
    // added back. Its extra 0.25 shows in the result, which a fixed 2^32 would not reproduce.
    double high = static_cast<int32_t>(0x89ABCDEFu), low = static_cast<int32_t>(0xF0123456u);
    high += d;
    low += d;
    std::memcpy(&stored, GuestPtr(texture + 76), 8);
    EXPECT_EQ(stored, (high * d + low) * static_cast<double>(1.0f / 733.0f));
    // No palette object made: the load stops instead of appending through address 40.
    Fake(kAllocate, Cdecl(7, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteGuestU8(texture + 40, 0);
    // The death test runs in a child process, so the texture here stays as it was; the message
    // must contain the routine's address.
    EXPECT_DEATH(CallThiscall(0x10bad0, texture), "0010BAD0");
    // Format 0 with a palette: the palette kept, nothing made.
    WriteWords(texture + 44, {kept});
    CallThiscall(0x10bad0, texture);
    EXPECT_EQ(ReadGuestU32(texture + 44), kept);
    EXPECT_EQ(allocations.size(), 1u);
    // Format 3 with no palette: nothing made.
    WriteGuestU8(texture + 40, 3);
    CallThiscall(0x10bad0, texture);
    // Kept was still at texture + 44 when this call began, so the 0 shows that format 3 drops a
    // palette reference as format 5 does.
    EXPECT_EQ(ReadGuestU32(texture + 44), 0u);
    EXPECT_EQ(allocations.size(), 1u);
}

TEST_F(TextureTest, GuardedRoutinesNameThemselvesAndTheTexture) {
    // This value has to show up in the second history line of the routines marked full_name.
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0xF0117A3Eu; }));
    Fake(kPostLoadBase, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 1);
             return 0u;
         }));
    Fake(kSerializeBase, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 1);
             return 0u;
         }));
    // Replaces the logarithm fake of the base fixture: sizing a texture calls it, which gives that
    // routine a point where the exception can pass.
    Fake(kCeilLog2, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 1);
             return 0u;
         }));
    Fake(0x10a5c0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 1);
             return 0u;
         }));
    WriteWords(kObjectCount, {0});
    WriteWords(0x2c5180, {0});
    Fake(kTickSeconds, Cdecl(0, [](GuestContext* c, const std::vector<uint32_t>&) {
             guest::FpuPush(c, 1.0);
             return 0u;
         }));
    struct Row {
        std::function<void()> run;
        uint32_t name;
        bool full_name;
    };
    const uint32_t archive = Archive(false);
    Fake(0x7ffd0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(kColourSerialize, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteWords(kPaletteGlobal, {0xC1A55000});
    Fake(kIteratorNext, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             WriteGuestU32(c->ecx + 4, 0);  // the end of an empty object table
             PassHostGuardsAt(c, 1);
             return 0u;
         }));
    const Row rows[] = {
        {[&] { CallThiscall(0x10bad0, texture); }, 0x254018, true},
        {[&] { CallThiscall(0x10ade0, texture, {archive}); }, 0x253e54, false},
        {[&] { CallThiscall(0x10afb0, texture, {4, 4}); }, 0x253e7c, true},
        // Version 66: the palette's serialiser, run on the texture for its guard alone, does not
        // walk the texture's words as colours (a write past the blocks they name).
        {[&] {
             const uint32_t version = ReadGuestU32(archive + 4);
             WriteWords(archive + 4, {66});
             CallThiscall(0x10aa70, texture, {archive});
             WriteWords(archive + 4, {version});
         },
         0x253e10, false},
        {[&] { CallThiscall(0x10c030, texture); }, 0x2540f8, true},
    };
    for (const Row& r : rows) {
        // Cleared for each routine, so the lines compared come from that routine alone.
        history.clear();
        guard_pass_at = 1;  // the first stand-in reached passes the exception
        guard_pass_text = false;
        r.run();
        if (r.full_name) {
            // These routines add two lines, their own name and the full name; the serialisers add
            // just the first.
            ExpectLines(history, {{0x229994, r.name}, {0x22a69c, 0xF0117A3E}});
        } else {
            ExpectLines(history, {{0x229994, r.name}});
        }
    }
}

}  // namespace TW_TEST_FILE_ID
