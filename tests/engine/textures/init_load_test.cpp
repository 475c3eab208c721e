// Initialisation with a size (the script-field checks, the defaults, the gradient and grey
// palettes), the post-loads (masks, plane buffer, private palette, the scaled-up source,
// the element limit rules) and the clear, over fakes of the texture base, the palette
// routines and the object system. The guard funclets of the unit are entered by hand.
#include <algorithm>
#include <cstring>
#include <map>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// These are addresses of words in guest memory, not values themselves. SetUp stores a pointer or
// marker in each one, so an address such as kErrorDevice is read once to reach the object, and
// kNameArray leads through an array of pointers to the name entries.
constexpr uint32_t kMetaclassGlobal = 0x2f5a6c, kNameArray = 0x381030, kErrorDevice = 0x296194;
constexpr uint32_t kPaletteGlobal = 0x448fc4;

// The gradient as its table gives it: band base and step per byte.
const uint32_t kBase[4][3] = {{0, 0, 0}, {100, 67, 59}, {197, 127, 114}, {230, 187, 178}};
// A band's base plus its step is the next band's base, for example 100 + 97 = 197, so the gradient
// has no jump at 64, 128 or 192. The last band aims at 256, which its final entry k = 63 just
// misses.
const uint32_t kStep[4][3] = {{100, 67, 59}, {97, 60, 55}, {33, 60, 64}, {26, 69, 78}};
uint8_t GradientByte(uint32_t colour, uint32_t j) {
    const uint32_t band = colour / 64, k = colour % 64;
    // The product is formed before the division, since a step divided by 64 first would round to 0
    // or 1. Colour 63, byte 0 gives 0 + 100 * 63 / 64 = 98, and colour 255, byte 0 gives 230 + 26
    // * 63 / 64 = 255.
    return static_cast<uint8_t>(std::min(kBase[band][j] + kStep[band][j] * k / 64, 255u));
}

// Code under test is entered by guest address through CallThiscall, and the routines it calls are
// replaced by fakes that note their arguments in the vectors below. The derived fixtures call this
// SetUp first and then add or replace what their own post-load needs.
struct InitLoadTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        error_device = AllocData(16);
        WriteWords(kErrorDevice, {error_device});
        // The name table: name index i's entry at names + 64 i, its text at entry + 12.
        names = AllocData(64 * 64);
        // Each entry is 64 bytes with its text at 12, which leaves room for 25 wide characters and
        // the terminator. The table has 64 entries, so name indices must stay below 64.
        const uint32_t name_array = AllocData(4 * 64);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(name_array + 4 * i, {names + 64 * i});
        WriteWords(kNameArray, {name_array});
        // The value is a marker that is never followed as a pointer here. It has to be nonzero,
        // because a zero global makes the code register the class, and it comes back as the first
        // argument of each recorded find.
        WriteWords(kMetaclassGlobal, {0x00E7A000});
        // Every class global holds a record whose outer is a package of its own.
        for (uint32_t global : {0x448fbcu, 0x448fc0u, 0x4495b8u, 0x4495bcu, 0x4495c0u, 0x4495c4u, 0x4495c8u})
            WriteWords(global, {ClassRecord(AllocData(64))});
        // A nonzero marker again keeps the palette class from being registered. It reappears as
        // the first argument of the palette allocation.
        WriteWords(kPaletteGlobal, {0x52A1E77E});
        WriteText(0x254a5c, "proc.cpp");

        // The receiver arrives in ecx and the callee removes the two stack arguments, so
        // Stdcall(2) fits a method call once ecx is read by hand. The size is also stored at +52
        // and +56, as later code may read it back from the object.
        Fake(0x10afb0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 set_sizes.push_back({0, {c->ecx, a[0], a[1]}});
                 WriteWords(c->ecx + 52, {a[0], a[1]});
                 return 0u;
             }));
        Fake(0x10bad0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 base_post_loads.push_back(c->ecx);
                 return 0u;
             }));
        Fake(0x10a710, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 clears.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        // The answer is looked up by the address of the class-name text, the third argument. With
        // no entry in script_classes the find yields 0, so a test that registers no structure sees
        // no field compared and no line logged.
        Fake(0x3b950, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 finds.push_back(a);
                 auto it = script_classes.find(a[2]);
                 return it == script_classes.end() ? 0u : it->second;
             }));
        // The iterator: the current field counts as it is; at a list's end it moves on to
        // the super structure (+40 here).
        Fake(0x154d0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The iterator is two words, the structure and the current field. A loop is
                 // needed because a super structure may have an empty list of its own: the walk
                 // then goes on to the next one up until it meets a field or runs out of
                 // structures.
                 uint32_t structure = ReadGuestU32(c->ecx), field = ReadGuestU32(c->ecx + 4);
                 while (field == 0 && structure != 0 && ReadGuestU32(structure + 40) != 0) {
                     structure = ReadGuestU32(structure + 40);
                     field = ReadGuestU32(structure + 56);
                 }
                 // At the very end both words become 0, so the caller finds no stale structure
                 // beside a null field.
                 WriteWords(c->ecx, {field == 0 ? 0 : structure, field});
                 return 0u;
             }));
        Fake(0x2f910, Recorder(6, &logs));
        // The block handed out is filled with 0xC5 rather than zeroed, so the colour array is
        // usable only after the constructor fake has cleared it. With allocation_fails set the
        // answer is 0, which drives the tests of a missing palette.
        Fake(0x3e480, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocations.push_back(a);
                 return allocation_fails ? 0u : Fresh(52);
             }));
        // The three words at +40 are the colour array's data pointer, count and capacity. They
        // must be zeroed here, or the first append would take the 0xC5 fill for an existing array.
        // The constructor returns its receiver.
        Fake(0x10aa20, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteWords(c->ecx, {0x253db8});
                 WriteWords(c->ecx + 40, {0, 0, 0});
                 return c->ecx;
             }));
        // The arguments are destination, source and byte count, and memmove keeps overlapping
        // ranges correct. The destination is returned, as the C routine does.
        Fake(0x13580, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
        // Only the letters A to Z change, by adding 32, so 'P' (80) becomes 'p' (112). The
        // field-name test with PLANETYPE and planetype relies on this folding.
        Fake(0x1940a5, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return a[0] >= 'A' && a[0] <= 'Z' ? a[0] + 32 : a[0];
             }));
    }
    // Memory with every byte set, so that a byte left unwritten shows.
    uint32_t Fresh(uint32_t bytes) {
        const uint32_t m = AllocData(bytes);
        std::vector<uint8_t> fill(bytes, 0xC5);
        WriteBytes(m, fill.data(), bytes);
        return m;
    }
    uint32_t ClassRecord(uint32_t record) {
        // Giving each record its own outer block lets a test tell from the second argument of a
        // find which class the check was made for.
        WriteWords(record + 24, {AllocData(64)});
        return record;
    }
    // Two reads are needed: the global gives the class record, and the word at +24 of the record
    // gives its outer. Call it after the code under test when the global starts at zero, since
    // registration fills it.
    uint32_t Outer(uint32_t global) { return ReadGuestU32(ReadGuestU32(global) + 24); }
    // A script structure of fields {name, offset}, its super structure at +40.
    uint32_t Structure(std::vector<std::pair<std::u16string, uint32_t>> fields, uint32_t super = 0) {
        const uint32_t s = AllocData(64);
        WriteWords(s + 40, {super});
        uint32_t next = 0;
        // The list is built from its last field to its first, so that the address of the following
        // field is already known when the link at +44 is written. Walking it from +56 then gives
        // the fields in the order the test listed them.
        for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
            const uint32_t f = AllocData(80);
            // Each field takes a fresh name index, even when two names differ just in case, so the
            // code has to compare texts and cannot get by with comparing indices. Index 0 is never
            // handed out.
            WriteWideText(names + 64 * next_name + 12, it->first);
            WriteWords(f + 32, {next_name++});
            WriteWords(f + 44, {next});
            WriteWords(f + 72, {it->second});
            next = f;
        }
        WriteWords(s + 56, {next});
        return s;
    }
    uint32_t Colours(uint32_t palette) { return ReadGuestU32(palette + 40); }
    uint32_t Colour(uint32_t palette, uint32_t i) { return ReadGuestU32(Colours(palette) + 4 * i); }
    // Bytes 0 to 2 of each colour are compared; the fourth is left out. An ASSERT that fails in
    // here leaves this helper alone, and the calling test carries on with its next statement.
    void ExpectGradient(uint32_t palette) {
        ASSERT_EQ(ReadGuestU32(palette + 44), 256u);
        for (uint32_t i = 0; i < 256; ++i)
            for (uint32_t j = 0; j < 3; ++j)
                ASSERT_EQ(ReadGuestU8(Colours(palette) + 4 * i + j), GradientByte(i, j)) << i << " " << j;
    }

    uint32_t error_device = 0, names = 0, next_name = 1;
    bool allocation_fails = false;
    std::map<uint32_t, uint32_t> script_classes;  // class-name text -> structure
    std::vector<RecordedCall> set_sizes, logs;
    std::vector<uint32_t> base_post_loads;
    std::vector<std::pair<uint32_t, uint32_t>> clears;
    std::vector<std::vector<uint32_t>> finds, allocations;
};

// ---- initialisation ----

TEST_F(InitLoadTest, PlaneTextureInitSetsItsParametersAndForgetsItsElements) {
    // The object starts as 0xC5 throughout, so a byte that the init skips keeps that value. That
    // is how offset 238, just past the ten parameters, is shown to be left alone.
    const uint32_t t = Fresh(4868);
    WriteWords(t + 240, {77});
    CallThiscall(0x117fe0, t, {64, 64});
    ASSERT_EQ(set_sizes.size(), 1u);
    EXPECT_EQ(set_sizes[0].args, (std::vector<uint32_t>{t, 64, 64}));
    // These are the bytes at 228 to 237 in order, so want[7] = 30 belongs to offset 235.
    const uint8_t want[] = {1, 128, 8, 8, 255, 255, 128, 30, 255, 30};
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(ReadGuestU8(t + 228 + i), want[i]) << 228 + i;
    EXPECT_EQ(ReadWords(t + 240, 1)[0], 0u);
    EXPECT_EQ(ReadGuestU8(t + 238), 0xC5);
    // Its own check, then object228_b's, each in the package of its class.
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0], (std::vector<uint32_t>{0x00E7A000, Outer(0x4495c0), 0x232278, 0}));
    EXPECT_EQ(finds[1], (std::vector<uint32_t>{0x00E7A000, Outer(0x4495b8), 0x254fd0, 0}));
}

TEST_F(InitLoadTest, ElementTextureInitGivesSlotsParametersAndAGradientPalette) {
    const uint32_t t = Fresh(1304);
    // The element array's pointer, count and capacity must start at zero, because the init appends
    // to whatever array it finds and the 0xC5 fill would be taken for a pointer and a huge count.
    WriteWords(t + 256, {0, 0, 0});
    CallThiscall(0x1198f0, t, {128, 32});
    // From +248 the words are the limit, the live count, the data pointer, the slot count and the
    // capacity. The pointer is compared with itself because the allocator chooses it. The capacity
    // is 1024 slots plus three eighths of that, 384, plus 32, which makes 1440.
    EXPECT_EQ(ReadWords(t + 248, 5), (std::vector<uint32_t>{1024, 0, ReadWords(t + 256, 1)[0], 1024, 1024 + 384 + 32}));
    const std::pair<uint32_t, uint8_t> bytes[] = {{228, 4},   {229, 220}, {236, 255}, {237, 96},  {239, 24},
                                                  {240, 16},  {241, 16},  {242, 130}, {243, 142}, {238, 0xC5}};
    for (auto [offset, value] : bytes) EXPECT_EQ(ReadGuestU8(t + offset), value) << offset;
    // The three checks in order, then object228_b's.
    ASSERT_EQ(finds.size(), 4u);
    EXPECT_EQ(finds[0][2], 0x2555b8u);
    EXPECT_EQ(finds[0][1], Outer(0x448fbc));
    EXPECT_EQ(finds[1][2], 0x2322d0u);
    EXPECT_EQ(finds[1][1], Outer(0x448fc0));
    EXPECT_EQ(finds[2][2], 0x2322acu);
    EXPECT_EQ(finds[2][1], Outer(0x4495bc));
    EXPECT_EQ(finds[3][2], 0x254fd0u);
    // The palette: in the texture's package, the gradient in bytes 0 .. 2.
    ASSERT_EQ(allocations.size(), 1u);
    // The second argument is the word at +24 of the texture. It still holds the 0xC5 fill, which
    // does no harm because the fake passes it on without following it.
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{0x52A1E77E, ReadGuestU32(t + 24), 0, 0, 0, error_device, 0}));
    const uint32_t palette = ReadGuestU32(t + 44);
    ExpectGradient(palette);
    // Entries 63 and 64 lie on either side of a band edge. For 63 the bytes are 6300 / 64 = 98,
    // 4221 / 64 = 65 and 3717 / 64 = 58, all rounded down; 64 is exactly the base of the second
    // band.
    EXPECT_EQ(Colour(palette, 63) & 0xFFFFFF, 98u | 65u << 8 | 58u << 16);
    EXPECT_EQ(Colour(palette, 64) & 0xFFFFFF, 100u | 67u << 8 | 59u << 16);
    EXPECT_EQ(Colour(palette, 255) & 0xFFFFFF, 255u | 254u << 8 | 254u << 16);
    // The word at +68 is a copy of palette entry 128, compared whole, fourth byte included. Entry
    // 128 opens the third band, so its three colour bytes are that band's base.
    EXPECT_EQ(ReadGuestU32(t + 68), Colour(palette, 128));
    EXPECT_EQ(ReadGuestU32(t + 68) & 0xFFFFFF, 197u | 127u << 8 | 114u << 16);
    // Another init appends another 1024 slots.
    CallThiscall(0x1198f0, t, {128, 32});
    // The slots are appended without emptying the array first, so a second init on the same object
    // doubles the count from 1024 to 2048.
    EXPECT_EQ(ReadWords(t + 260, 1)[0], 2048u);
}

TEST_F(InitLoadTest, ShadeDisplacementAndWarpInits) {
    const uint32_t shade = Fresh(4872), displacement = Fresh(4880), warp = Fresh(296);
    CallThiscall(0x11a1f0, shade, {32, 32});
    // The word packs four separate byte parameters, lowest address first: 50, 170, 180 and 32.
    EXPECT_EQ(ReadWords(shade + 4868, 1)[0], 50u | 170u << 8 | 180u << 16 | 32u << 24);
    EXPECT_EQ(ReadGuestU8(shade + 229), 128);
    ExpectGradient(ReadGuestU32(shade + 44));
    EXPECT_EQ(ReadGuestU32(shade + 68), Colour(ReadGuestU32(shade + 44), 128));
    EXPECT_EQ(finds.front()[2], 0x232260u);  // its own check first
    // The record of finds is emptied so that the count below covers the displacement init alone.
    // It must match the two checks that the plane init makes by itself.
    finds.clear();
    CallThiscall(0x1183e0, displacement, {16, 16});
    EXPECT_EQ(finds.size(), 2u);  // none of its own
    EXPECT_EQ(ReadGuestU8(displacement + 228), 1);
    ExpectGradient(ReadGuestU32(displacement + 44));
    EXPECT_EQ(ReadGuestU32(displacement + 68), Colour(ReadGuestU32(displacement + 44), 128));

    // Bit 6 is set beforehand to show that the init adds bit 0 to the flags and keeps the rest:
    // 0x40 becomes 0x41.
    WriteWords(warp + 244, {0x40});
    CallThiscall(0x118820, warp, {256, 256});
    EXPECT_EQ(ReadWords(warp + 252, 2), (std::vector<uint32_t>{0, 0}));
    const std::pair<uint32_t, uint8_t> bytes[] = {{236, 0}, {238, 128}, {239, 128}, {240, 11}, {241, 44}, {237, 0xC5}};
    for (auto [offset, value] : bytes) EXPECT_EQ(ReadGuestU8(warp + offset), value) << offset;
    EXPECT_EQ(ReadWords(warp + 244, 1)[0], 0x41u);
    const uint32_t grey = ReadGuestU32(warp + 44);
    ASSERT_EQ(ReadGuestU32(grey + 44), 256u);
    // Multiplying by 0x010101 repeats the index in the three low bytes, so entry 128 must be
    // 0x808080. The fourth byte is masked off and not checked.
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Colour(grey, i) & 0xFFFFFF, i * 0x010101u) << i;
    EXPECT_EQ(ReadGuestU32(warp + 68), Colour(grey, 128));
}

TEST_F(InitLoadTest, SizesThatAreNotPowersOfTwoAreAssertedAndTheInitGoesOn) {
    // Each row holds a width, a height and the assertion lines expected, width before height. Zero
    // raises no assertion, 48 = 32 + 16 fails as a width and 96 = 64 + 32 as a height. 0x80000000
    // has a single bit set and must pass although it is negative as a signed number.
    for (auto [w, h, lines] : {std::tuple<uint32_t, uint32_t, std::vector<uint32_t>>{0, 0, {}},
                               {48, 64, {4005}},
                               {64, 96, {4006}},
                               {3, 5, {4005, 4006}},
                               {1, 0x80000000, {}},
                               {0x80000000, 1, {}}}) {   // 1 is a power of two on either side
        asserts.clear();
        set_sizes.clear();
        CallThiscall(0x117e40, Fresh(228), {w, h});
        std::vector<uint32_t> got;
        for (const RecordedCall& a : asserts) {
            EXPECT_EQ(a.args[1], 0x254a5cu);
            // An assertion's arguments are the expression text, the file text and the line. The
            // expression therefore has to go with the line: one text for the width check at 4005,
            // the other for the height check at 4006.
            EXPECT_EQ(a.args[0], a.args[2] == 4005 ? 0x254fa8u : 0x254f8cu);
            got.push_back(a.args[2]);
        }
        EXPECT_EQ(got, lines) << w << " x " << h;
        // Size setting is still reached exactly once, which shows that a failed check does not end
        // the init.
        EXPECT_EQ(set_sizes.size(), 1u);
    }
}

// Every field of the script class and its super classes is compared by name, ignoring
// case; one line for each one at another offset, on every call.
TEST_F(InitLoadTest, ScriptFieldsAtOtherOffsetsAreLoggedOncePerFieldAndCall) {
    // The expected offset is 228. In the derived structure PlaneType matches, planetype at 230
    // does not, and Speed is another name; in the super structure PLANETYPE at 229 does not match
    // and Other is ignored despite its offset. That leaves two lines for a call, 230 first and
    // then 229.
    const uint32_t super = Structure({{u"PLANETYPE", 229}, {u"Other", 228}});
    script_classes[0x232278] = Structure({{u"PlaneType", 228}, {u"planetype", 230}, {u"Speed", 300}}, super);
    // The code compares field names with a text in guest memory, so the test has to put that text
    // at the address the code reads.
    WriteWideText(0x255018, u"PlaneType");
    const uint32_t t = Fresh(4868);
    for (int call = 1; call <= 2; ++call) {
        CallThiscall(0x117fe0, t, {8, 8});
        // Nothing remembers that a mismatch was already reported, so the second call adds two more
        // lines. Its entries are logs[2] and logs[3].
        ASSERT_EQ(logs.size(), 2u * call);
        EXPECT_EQ(logs[2 * call - 2].args, (std::vector<uint32_t>{error_device, 0x24b318, 0x232278, 0x255018, 230, 228}));
        EXPECT_EQ(logs[2 * call - 1].args, (std::vector<uint32_t>{error_device, 0x24b318, 0x232278, 0x255018, 229, 228}));
    }
}

TEST_F(InitLoadTest, ClassesAreRegisteredForTheCheckWhenTheirGlobalIsZero) {
    std::vector<std::pair<uint32_t, uint32_t>> registered;
    // The record is prepared with an outer before it is handed out, because the check reads the
    // outer through the freshly stored global.
    const uint32_t record = ClassRecord(AllocData(64));
    for (auto pair : {std::pair<uint32_t, uint32_t>{0x113720, 0x1137e0}, {0x18ee0, 0x194a0}}) {
        const uint32_t registration = pair.first, link = pair.second;
        // The address is captured by value because the fake runs after the loop variable has gone.
        // The vector and the record are captured by reference and outlive the calls.
        Fake(registration, Cdecl(1, [&, registration](GuestContext*, const std::vector<uint32_t>& a) {
                 registered.push_back({registration, a[0]});
                 return registration == 0x18ee0 ? 0x00E7A111u : record;
             }));
        Fake(link, Cdecl(0, [&, link](GuestContext*, const std::vector<uint32_t>&) {
                 registered.push_back({link, 0});
                 return 0u;
             }));
    }
    WriteWords(0x4495b8, {0});
    WriteWords(kMetaclassGlobal, {0});
    CallThiscall(0x117e40, Fresh(228), {4, 4});
    // Order matters here: the checked class is registered and linked first, then the metaclass.
    // Each is linked straight after its own registration, and the results are used by the find
    // that follows.
    EXPECT_EQ(registered, (std::vector<std::pair<uint32_t, uint32_t>>{
                              {0x113720, 0x254c48}, {0x1137e0, 0}, {0x18ee0, 0x229908}, {0x194a0, 0}}));
    EXPECT_EQ(ReadGuestU32(0x4495b8), record);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0], (std::vector<uint32_t>{0x00E7A111, Outer(0x4495b8), 0x254fd0, 0}));
}

// The palette class is registered (with the texture package's text) and linked on demand.
TEST_F(InitLoadTest, ThePaletteClassIsRegisteredWhenItsGlobalIsZero) {
    std::vector<uint32_t> calls;
    Fake(0x10b180, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.insert(calls.end(), {0x10b180, a[0]});
             return 0x52A1E000u;
         }));
    Fake(0x10a0c0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             calls.push_back(0x10a0c0);
             return 0u;
         }));
    WriteWords(kPaletteGlobal, {0});
    // The warp init is used because it allocates a palette and needs no element array prepared, so
    // Fresh memory is enough.
    CallThiscall(0x118820, Fresh(296), {8, 8});
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x10b180, 0x230498, 0x10a0c0}));
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0][0], 0x52A1E000u);
}

// A palette that cannot be allocated gets no colours (they would go through address 0).
TEST_F(InitLoadTest, APaletteAllocationOfZeroAppendsNothing) {
    allocation_fails = true;
    const uint32_t t = Fresh(1304);
    WriteWords(t + 256, {0, 0, 0});
    // Earlier allocator calls are counted beforehand, so the later difference covers this init
    // alone. One further call means the elements got their storage and no colour array was grown.
    const size_t realloc_calls = allocator_calls.size();
    CallThiscall(0x1198f0, t, {16, 16});
    EXPECT_EQ(ReadGuestU32(t + 44), 0u);
    // Only the element storage was reallocated.
    EXPECT_EQ(allocator_calls.size(), realloc_calls + 1);
    EXPECT_EQ(ReadWords(t + 260, 1)[0], 1024u);
}

// Nor is the gradient written: it would go through the colour array of a palette at 0,
// that is through the word at guest address 40. Each init that draws a gradient.
TEST_F(InitLoadTest, APaletteAllocationOfZeroDrawsNoGradient) {
    allocation_fails = true;
    const uint32_t through_null = Fresh(1024);
    // A palette at address 0 would have its colour pointer at guest address 40. Pointing that word
    // at a marked block of 256 * 4 bytes turns a stray write through the null palette into a
    // visible change of the 0xC5 fill.
    WriteWords(40, {through_null});
    for (auto [entry, size] : {std::pair<uint32_t, uint32_t>{0x1198f0, 1304}, {0x11a1f0, 4872}, {0x1183e0, 4880}}) {
        const uint32_t t = Fresh(size);
        WriteWords(t + 256, {0, 0, 0});
        CallThiscall(entry, t, {16, 16});
        EXPECT_EQ(ReadGuestU32(t + 44), 0u) << std::hex << entry;
        for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(ReadGuestU8(through_null + i), 0xC5) << std::hex << entry << " " << i;
    }
}

// ---- post-load and clear ----

TEST_F(InitLoadTest, FamilyBasePostLoadSetsTheMasks) {
    const uint32_t t = Fresh(228);
    WriteWords(t + 52, {256, 32});
    CallThiscall(0x113700, t);
    EXPECT_EQ(base_post_loads, std::vector<uint32_t>{t});
    // Each mask is the size less one, which for a power of two sets all the bits below it: 256
    // gives 255 and 32 gives 31.
    EXPECT_EQ(ReadWords(t + 204, 2), (std::vector<uint32_t>{255, 31}));
}

TEST_F(InitLoadTest, ThePlaneBufferIsAllocatedOnceAndAnewForALargerSize) {
    const uint32_t t = Fresh(4868);
    // The pointer must be 0 for a first allocation. Left at the 0xC5 fill it would count as a
    // buffer from elsewhere, which the end of this test shows is kept.
    WriteWords(t + 2292, {0});
    WriteWords(t + 52, {64, 64});
    CallThiscall(0x113980, t);
    EXPECT_EQ(ReadWords(t + 204, 2), (std::vector<uint32_t>{63, 63}));
    const uint32_t first = ReadGuestU32(t + 2292);
    ASSERT_NE(first, 0u);
    // The buffer takes half a byte per texel: 64 * 64 / 2 = 2048, and 128 * 128 / 2 = 8192 further
    // down.
    EXPECT_EQ(heap_blocks.at(first), 2048u);
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(ReadGuestU8(first + i), 128) << i;
    EXPECT_EQ(allocator_calls.back().tag, 0x2295b8u);
    // The same size again, then a smaller one: the buffer stays, untouched.
    WriteGuestU8(first + 5, 17);
    WriteWords(t + 52, {32, 64});
    CallThiscall(0x113980, t);
    EXPECT_EQ(ReadGuestU32(t + 2292), first);
    EXPECT_EQ(ReadGuestU8(first + 5), 17);
    EXPECT_EQ(ReadWords(t + 204, 2), (std::vector<uint32_t>{31, 63}));
    // 128 x 128 needs 8192 bytes: the old buffer is freed and a new one filled.
    WriteWords(t + 52, {128, 128});
    CallThiscall(0x113980, t);
    const uint32_t second = ReadGuestU32(t + 2292);
    EXPECT_EQ(heap_blocks.count(first), 0u);
    ASSERT_EQ(heap_blocks.at(second), 8192u);
    for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(ReadGuestU8(second + i), 128) << i;
    // A buffer this unit did not allocate is kept, untouched, whatever the size needs.
    const uint32_t other = Fresh(64);
    WriteWords(t + 2292, {other});
    const size_t calls = allocator_calls.size();
    CallThiscall(0x113980, t);
    EXPECT_EQ(ReadGuestU32(t + 2292), other);
    EXPECT_EQ(allocator_calls.size(), calls);
    EXPECT_EQ(ReadGuestU8(other), 0xC5);
}

TEST_F(InitLoadTest, ClearDropsTheElementsOnlyWithBitZero) {
    const uint32_t t = Fresh(1304);
    WriteWords(t + 252, {40});
    // Flag value 2 leaves bit 0 clear. The base clear is called with the flags unchanged, while
    // the live count at +252 and the byte at +1300 keep their values.
    CallThiscall(0x1138f0, t, {2});
    EXPECT_EQ(clears, (std::vector<std::pair<uint32_t, uint32_t>>{{t, 2}}));
    EXPECT_EQ(ReadGuestU32(t + 252), 40u);
    EXPECT_EQ(ReadGuestU8(t + 1300), 0xC5);
    CallThiscall(0x1138f0, t, {1});
    EXPECT_EQ(clears.back(), (std::pair<uint32_t, uint32_t>{t, 1}));
    EXPECT_EQ(ReadGuestU32(t + 252), 0u);
    EXPECT_EQ(ReadGuestU8(t + 1300), 0);
    // The neighbouring byte keeps its fill, so the reset at +1300 is a single byte wide.
    EXPECT_EQ(ReadGuestU8(t + 1301), 0xC5);
}

// ---- the element texture's post-load ----

struct ElementPostLoadTest : InitLoadTest {
    void SetUp() override {
        InitLoadTest::SetUp();
        WriteDouble(0x2311d0, -1e300);  // the table's clamps: wide open
        WriteDouble(0x24cfe0, 1e300);
        // The conversion takes its operand from the top of the x87 stack and returns an integer in
        // edx:eax. The pop is essential, as the table converts 1024 times and the stack has eight
        // registers. Raw fakes like this one must also drop the return address themselves, hence
        // the 4 added to esp.
        Fake(0x18e9bc, [](GuestContext* c) {
            guest::FpuPop(c);
            c->eax = 0x5A;
            c->edx = 0;
            c->esp += 4;
        });
        const uint32_t vtable = AllocData(27 * 4);
        // Slot 26 answers with the word at +60 of the object it is called on. A test can therefore
        // change one class's size by writing to its record.
        WriteWords(vtable + 26 * 4, {FakeAt([this](GuestContext* c) {
                       size_queries.push_back(c->ecx);
                       c->eax = ReadGuestU32(c->ecx + 60);
                       c->esp += 4;
                   })});
        for (auto [global, size] : classes) {
            const uint32_t record = ReadGuestU32(global);
            WriteWords(record, {vtable});
            WriteWords(record + 60, {size});
        }
        texture = Fresh(1304);
        WriteWords(texture + 24, {AllocData(64)});
        // With no palette the post-load has nothing to copy, so tests that don't concern palettes
        // stay free of naming and flushing.
        WriteWords(texture + 44, {0});
        WriteWords(texture + 52, {64, 64});
        WriteWords(texture + 256, {0, 0, 0});
        // The word at +268 remembers the byte the table was last built for. No byte widens to
        // 0xFFFFFFFF, so the first post-load is bound to build the table.
        WriteWords(texture + 268, {0xFFFFFFFF});
    }
    // Storage of `slots` elements, `live` of them live; live element i has type
    // `transient(i) ? 31 + i % 200 : i % 31` and a distinctive second word.
    void SetElements(uint32_t limit, uint32_t slots, uint32_t live, bool (*transient)(uint32_t)) {
        const uint32_t data = AllocData(8 * slots + 8);
        for (uint32_t i = 0; i < slots; ++i) {
            // The low byte is the element type. Types below 31 are permanent and those from 31 up
            // are transient, at most 31 + 199 = 230, which stays clear of the 0xEE given to slots
            // past the live ones. The second word carries the original index, so an element can be
            // followed after it moves.
            const uint32_t type = i >= live ? 0xEE : transient(i) ? 31 + i % 200 : i % 31;
            WriteWords(data + 8 * i, {type | (i << 8), 0x5EED0000 + i});
        }
        // The block is entered in heap_blocks by hand so that the allocator fakes know it when the
        // post-load resizes the storage.
        heap_blocks[data] = 8 * slots + 8;
        WriteWords(texture + 248, {limit, live, data, slots, slots});
    }
    // The data pointer is read afresh on each call, since the post-load may have moved the
    // storage.
    std::vector<uint32_t> LiveWords() {
        std::vector<uint32_t> words;
        const uint32_t data = ReadGuestU32(texture + 256);
        for (uint32_t i = 0; i < ReadGuestU32(texture + 252); ++i) words.push_back(ReadGuestU32(data + 8 * i + 4));
        return words;
    }
    const std::pair<uint32_t, uint32_t> classes[6] = {{0x448fbc, 84},   {0x448fc0, 204},  {0x4495bc, 1304},
                                                      {0x4495c8, 4880}, {0x4495c4, 4872}, {0x4495b8, 228}};
    uint32_t texture = 0;
    std::vector<uint32_t> size_queries;
};

TEST_F(ElementPostLoadTest, MasksDrawFlagTableAndSizeChecks) {
    WriteWords(texture + 140, {0xFFFFFFFF});
    SetElements(16, 16, 0, [](uint32_t) { return false; });
    CallThiscall(0x119d30, texture);
    EXPECT_TRUE(asserts.empty());
    ASSERT_EQ(size_queries.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(size_queries[i], ReadGuestU32(classes[i].first));
    EXPECT_EQ(base_post_loads, std::vector<uint32_t>{texture});
    EXPECT_EQ(ReadWords(texture + 204, 2), (std::vector<uint32_t>{63, 63}));
    // Just bit 1 is cleared from a word of ones, which leaves 0xFFFFFFFD.
    EXPECT_EQ(ReadGuestU32(texture + 140), 0xFFFFFFFDu);
    EXPECT_EQ(ReadGuestU8(texture + 272), 0x5A);
    EXPECT_EQ(ReadGuestU8(texture + 1295), 0x5A);
    // The fill supplies the parameter byte 0xC5, and the table builder stores it here widened to a
    // word. The second post-load finds them equal, so the byte altered at +272 must survive.
    EXPECT_EQ(ReadGuestU32(texture + 268), 0xC5u);
    // c unchanged: no rebuild.
    WriteGuestU8(texture + 272, 0x11);
    CallThiscall(0x119d30, texture);
    EXPECT_EQ(ReadGuestU8(texture + 272), 0x11);
    // A class of another size is asserted, with its line and expression.
    for (int i = 0; i < 6; ++i) {
        WriteWords(ReadGuestU32(classes[i].first) + 60, {classes[i].second + 4});
        asserts.clear();
        CallThiscall(0x119d30, texture);
        ASSERT_EQ(asserts.size(), 1u);
        const uint32_t expressions[] = {0x255768, 0x255728, 0x2556e0, 0x255698, 0x255650, 0x255600};
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{expressions[i], 0x254a5c, 4140u + i}));
        WriteWords(ReadGuestU32(classes[i].first) + 60, {classes[i].second});
    }
}

// A class whose global is still 0 is registered (the texture source's two with their
// package's text, the family's with the family's) and linked before its size is asked.
TEST_F(ElementPostLoadTest, TheSizeCheckedClassesAreRegisteredOnDemand) {
    SetElements(16, 16, 0, [](uint32_t) { return false; });
    // The vtable is fetched before the globals are cleared below. The new records need it, because
    // the size query goes through slot 26 of whichever record the registration returned.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(classes[0].first));
    const uint32_t rows[6][2] = {{0x109a60, 0x109b20}, {0x10bf70, 0x10a600}, {0x1195f0, 0x117120},
                                 {0x119770, 0x118710}, {0x1196b0, 0x1182d0}, {0x113720, 0x1137e0}};
    std::vector<uint32_t> calls;
    for (int i = 0; i < 6; ++i) {
        const uint32_t record = AllocData(64), registration = rows[i][0], link = rows[i][1];
        WriteWords(record, {vtable});
        WriteWords(record + 60, {classes[i].second});
        Fake(registration, Cdecl(1, [&calls, registration, record](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.insert(calls.end(), {registration, a[0]});
                 return record;
             }));
        Fake(link, Cdecl(0, [&calls, link](GuestContext*, const std::vector<uint32_t>&) {
                 calls.push_back(link);
                 return 0u;
             }));
        WriteWords(classes[i].first, {0});
    }
    CallThiscall(0x119d30, texture);
    std::vector<uint32_t> want;
    // The wanted sequence is flat: for each class the registration, the text it was given, then
    // the link. Comparing the whole vector also proves that one class is finished before the next
    // begins.
    for (int i = 0; i < 6; ++i) want.insert(want.end(), {rows[i][0], i < 2 ? 0x230498u : 0x254c48u, rows[i][1]});
    EXPECT_EQ(calls, want);
    ASSERT_EQ(size_queries.size(), 6u);
    // The globals are read after the post-load, so this holds only if the registered record was
    // stored there and the size asked of that record.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(size_queries[i], ReadGuestU32(classes[i].first)) << i;
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ElementPostLoadTest, TheStorageFollowsTheClampedLimit) {
    struct Case {
        uint32_t limit, slots, live;
        uint32_t want_limit, want_slots, want_live;
    };
    // A limit of 20000 stands when 20000 slots exist but falls to 8192 when there are 1024. The
    // low end is 4, which also catches 0xFFFFFFF0, a negative number when signed. A limit of 500
    // cuts 1024 slots to 500 and keeps the 100 live elements.
    for (const Case& c : {Case{20000, 20000, 50, 20000, 20000, 50}, Case{20000, 1024, 50, 8192, 8192, 50},
                          Case{2, 1, 1, 4, 4, 1}, Case{0xFFFFFFF0, 16, 3, 4, 4, 3}, Case{500, 1024, 100, 500, 500, 100},
                          Case{4, 4, 4, 4, 4, 4}}) {
        SetElements(c.limit, c.slots, c.live, [](uint32_t) { return false; });
        const std::vector<uint32_t> live = LiveWords();
        CallThiscall(0x119d30, texture);
        EXPECT_EQ(ReadGuestU32(texture + 248), c.want_limit) << c.limit << " " << c.slots;
        EXPECT_EQ(ReadGuestU32(texture + 260), c.want_slots) << c.limit << " " << c.slots;
        EXPECT_EQ(ReadGuestU32(texture + 252), c.want_live) << c.limit << " " << c.slots;
        EXPECT_EQ(LiveWords(), live);
    }
    EXPECT_TRUE(asserts.empty());
}

// 900 live, the last 300 transient, to a limit of 700: transient ones are dropped from the
// back until 700 remain; then the slots from 700 on go.
TEST_F(ElementPostLoadTest, ShrinkingDropsTransientElementsFromTheBack) {
    // The unary plus turns both lambdas into plain function pointers, giving the list one type
    // that SetElements accepts. In the first pattern the transient elements sit together at the
    // back; in the second they are every third one, so dropping them moves others into the gaps.
    for (auto transient : {+[](uint32_t i) { return i >= 600; }, +[](uint32_t i) { return i % 3 == 1; }}) {
        SetElements(700, 1024, 900, transient);
        std::vector<uint32_t> before = LiveWords();
        CallThiscall(0x119d30, texture);
        EXPECT_EQ(ReadGuestU32(texture + 252), 700u);
        EXPECT_EQ(ReadGuestU32(texture + 260), 700u);
        // The model: the walk from the back, each dropped one replaced by the last live one.
        uint32_t live = 900;
        // The element moved into the gap comes from the walk position or behind it, so it has
        // already been examined and need not be looked at again. Both patterns have 300 transient
        // elements and 200 must go, so the walk stops well before i could pass zero.
        for (uint32_t i = live - 1; live > 700; --i) {
            if (transient(before[i] - 0x5EED0000)) before[i] = before[--live];
        }
        before.resize(700);
        EXPECT_EQ(LiveWords(), before);
    }
    // Too few transient ones: the live count is cut to the limit after the walk.
    SetElements(700, 1024, 900, [](uint32_t i) { return i == 5 || i == 899; });
    CallThiscall(0x119d30, texture);
    EXPECT_EQ(ReadGuestU32(texture + 252), 700u);
    const std::vector<uint32_t> live = LiveWords();
    EXPECT_EQ(std::count(live.begin(), live.end(), 0x5EED0000u + 5), 0);
    EXPECT_EQ(live[5], 0x5EED0000u + 898);
}

// ---- private palettes ----

struct PaletteCopyTest : ElementPostLoadTest {
    void SetUp() override {
        ElementPostLoadTest::SetUp();
        SetElements(16, 16, 0, [](uint32_t) { return false; });
        // The texture's own name is entry 7, set to Fire. The copied palette's name is made from
        // that text, which the name fake records before it writes its marker 0x4E4D.
        WriteWords(texture + 32, {7});
        WriteWideText(names + 64 * 7 + 12, u"Fire");
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 name_calls.push_back({c->ecx, a[0], a[1]});
                 WriteWords(c->ecx, {0x4E4D});
                 return 0u;
             }));
        Fake(0x10b670, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 palette_allocations.push_back(a);
                 return allocation_fails ? 0u : Fresh(52);
             }));
        // This stands for the search for an equal palette: it answers with the palette planted in
        // identical or, failing that, with the one it was called on. Keeping the receiver lets a
        // test inspect the copy even when it was replaced.
        Fake(0x10c030, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 duplicate_of = c->ecx;
                 return identical != 0 ? identical : c->ecx;
             }));
        Fake(0x14080, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 flushes.push_back({c->ecx, a[0], a[1], a[2], a[3]});
                 return 0u;
             }));
        // The outer is a new block, different from the texture's package, and that difference is
        // what triggers the copy.
        old = Palette(AllocData(64));
    }
    uint32_t Palette(uint32_t outer) {
        const uint32_t p = AllocData(52), data = AllocData(1024);
        // Every entry gets a different word with a nonzero top byte, so a copy that mixed up the
        // order or lost the fourth byte would be noticed.
        for (uint32_t i = 0; i < 256; ++i) WriteWords(data + 4 * i, {0x9C000000u + i * 0x10203});
        WriteWords(p + 24, {outer});
        WriteWords(p + 40, {data, 256, 256});
        return p;
    }
    uint32_t old = 0, identical = 0, duplicate_of = 0;
    std::vector<std::vector<uint32_t>> name_calls, palette_allocations, flushes;
};

TEST_F(PaletteCopyTest, APaletteOfTheTexturesPackageStays) {
    const uint32_t own = Palette(ReadGuestU32(texture + 24));
    WriteWords(texture + 44, {own});
    // The marker shows that the colour at +68 is not refreshed either when the palette already
    // belongs to the texture's package.
    WriteWords(texture + 68, {0x0BAD});
    CallThiscall(0x119d30, texture);
    EXPECT_EQ(ReadGuestU32(texture + 44), own);
    EXPECT_EQ(ReadGuestU32(texture + 68), 0x0BADu);
    EXPECT_TRUE(name_calls.empty());
    EXPECT_TRUE(flushes.empty());
}

TEST_F(PaletteCopyTest, APaletteOfAnotherPackageIsCopiedOrReplacedByAnIdenticalOne) {
    for (bool found : {false, true}) {
        name_calls.clear();
        palette_allocations.clear();
        flushes.clear();
        identical = found ? Palette(ReadGuestU32(texture + 24)) : 0;
        WriteWords(texture + 44, {old});
        CallThiscall(0x119d30, texture);
        ASSERT_EQ(name_calls.size(), 1u);
        EXPECT_EQ(ReadWideText(name_calls[0][1]), u"Fire");
        EXPECT_EQ(name_calls[0][2], 1u);
        ASSERT_EQ(palette_allocations.size(), 1u);
        EXPECT_EQ(palette_allocations[0], (std::vector<uint32_t>{52, ReadGuestU32(texture + 24), 0x4E4D, 0}));
        // The copy is taken from the search's receiver, not from the texture, because in the
        // second round the texture ends up with the identical palette instead. The colours must be
        // in place in both rounds.
        const uint32_t copy = duplicate_of;
        ASSERT_NE(copy, old);
        ASSERT_EQ(ReadGuestU32(copy + 44), 256u);
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Colour(copy, i), Colour(old, i)) << i;
        const uint32_t now = found ? identical : copy;
        EXPECT_EQ(ReadGuestU32(texture + 44), now);
        EXPECT_EQ(ReadGuestU32(texture + 68), Colour(now, 128));
        // One flush is expected in either case, since the texture's palette pointer changes both
        // times.
        EXPECT_EQ(flushes, (std::vector<std::vector<uint32_t>>{{0x3855d0, 0, 0, 0xFFFFFFFF, 0}}));
    }
    // The shade texture copies too, then builds its table.
    const uint32_t shade = Fresh(4872);
    WriteWords(shade + 24, {AllocData(64)});
    WriteWords(shade + 32, {7});
    WriteWords(shade + 44, {old});
    WriteWords(shade + 52, {4, 4});
    // A 4 x 4 texture needs 4 * 4 / 2 = 8 bytes of plane buffer. Supplying a block of that size
    // keeps the plane post-load from allocating one.
    WriteWords(shade + 2292, {AllocData(8)});
    // A highlight scale of zero leaves each entry the converted cosine term alone, whatever
    // the other constants hold. The scale is image data the test stands in for: written here,
    // not taken from what an earlier test of the program left there.
    WriteFloat(0x23e8a8, 0.0f);
    uint32_t cosines = 0;
    // The cosine fake leaves its result on the x87 stack, where a function returning a double puts
    // it, and the count shows that 1024 entries were built.
    Fake(0x13440, [&](GuestContext* c) {
        ++cosines;
        guest::FpuPush(c, 0.5);
        c->esp += 4;
    });
    identical = 0;
    CallThiscall(0x118180, shade);
    EXPECT_EQ(cosines, 1024u);  // the shade table, built after the copy
    EXPECT_EQ(ReadGuestU8(shade + 2296), 0x5A);  // the conversion's answer
    EXPECT_EQ(ReadGuestU32(shade + 44), duplicate_of);
    EXPECT_EQ(ReadGuestU32(shade + 68), Colour(duplicate_of, 128));
}

TEST_F(PaletteCopyTest, ACopyThatCannotBeAllocatedGetsNoColours) {
    allocation_fails = true;
    WriteWords(texture + 44, {old});
    CallThiscall(0x119d30, texture);
    // The search for an equal palette is never reached without a copy, yet the flush still takes
    // place.
    EXPECT_EQ(duplicate_of, 0u);
    EXPECT_EQ(flushes.size(), 1u);
}

// ---- the displacement texture's post-load ----

struct DisplacementTest : InitLoadTest {
    void SetUp() override {
        InitLoadTest::SetUp();
        // The offset table is built through the conversion: each build converts 1024 times.
        Fake(0x18e9bc, [this](GuestContext* c) {
            guest::FpuPop(c);
            ++conversions;
            c->eax = 0x66;
            c->edx = 0;
            c->esp += 4;
        });
        // The texture under test is 2 to the 8th on each side, 256 x 256, which is why the copies
        // below are 65536 bytes long.
        texture = Texture(8, 8);
        WriteWords(texture + 4864, {0xFFFFFFFF});
        // The three words are the source texture, the source used last time and the scaled-up
        // copy. They must start at zero, or the fill would be followed as a pointer.
        WriteWords(texture + 4868, {0, 0, 0});
    }
    uint32_t Texture(uint32_t ubits, uint32_t vbits) {
        const uint32_t t = Fresh(4880), mips = AllocData(48), pixels = AllocData(1u << (ubits + vbits));
        // Multiples of 7 alone would repeat after 256 pixels. The second term shifts each further
        // block of 256 by 13, so pixel 0 is 0 while pixel 256 is 13, and reading the wrong row
        // shows up.
        for (uint32_t i = 0; i < (1u << (ubits + vbits)); ++i) WriteGuestU8(pixels + i, static_cast<uint8_t>(i * 7 + (i >> 8) * 13));
        WriteWords(mips + 36, {pixels});
        WriteWords(t + 176, {mips});
        // The bytes at +48 and +49 are the base-2 logarithms of the sizes at +52 and +56. Keep the
        // two in step, as the scaling works by shifts.
        WriteGuestU8(t + 48, ubits);
        WriteGuestU8(t + 49, vbits);
        WriteWords(t + 52, {1u << ubits, 1u << vbits});
        WriteWords(t + 44, {0x9A1E0000 + ubits});
        // Slots 22 and 23 record the prepare calls.
        const uint32_t vtable = AllocData(24 * 4);
        WriteWords(vtable + 88, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       prepares.push_back({22, c->ecx, a[0], a[1], a[2], a[3], a[4]});
                       // The record lies in the caller's frame, below its catch slots.
                       EXPECT_LE(a[0] + 196 + 0x18, c->ebp);
                       EXPECT_GT(a[0], c->esp);
                       // Filling all 196 bytes puts the caller's frame to the test: a record with
                       // too little room reserved would have its neighbours overwritten with 0xAB.
                       for (uint32_t i = 0; i < 196; ++i) WriteGuestU8(a[0] + i, 0xAB);  // the record, filled
                       return 0u;
                   }))});
        WriteWords(vtable + 92, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       prepares.push_back({23, c->ecx, a[0]});
                       return 0u;
                   }))});
        WriteWords(t, {vtable});
        return t;
    }
    uint32_t texture = 0;
    uint32_t conversions = 0;
    std::vector<std::vector<uint32_t>> prepares;
};

TEST_F(DisplacementTest, ASmallerSourceIsScaledUpByBlocks) {
    const uint32_t source = Texture(6, 6);
    WriteWords(texture + 4868, {source});
    WriteGuestU8(texture + 229, 0x3C);
    CallThiscall(0x118520, texture);
    EXPECT_EQ(base_post_loads, std::vector<uint32_t>{texture});  // through the plane textures' post-load
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_EQ(prepares[0][0], 22u);
    EXPECT_EQ(prepares[0][1], source);
    // The first argument, the record's address, is skipped because it depends on the stack. The
    // call to slot 23 must later be given that same address.
    EXPECT_EQ(std::vector<uint32_t>(prepares[0].begin() + 3, prepares[0].end()), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(prepares[1], (std::vector<uint32_t>{23, source, prepares[0][2]}));
    const uint32_t scaled = ReadGuestU32(texture + 4876);
    ASSERT_EQ(heap_blocks.at(scaled), 65536u);
    const uint32_t src = ReadGuestU32(ReadGuestU32(source + 176) + 36);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            ASSERT_EQ(ReadGuestU8(scaled + 256 * y + x), ReadGuestU8(src + 64 * (y / 4) + x / 4)) << x << " " << y;
    EXPECT_EQ(ReadGuestU32(texture + 44), ReadGuestU32(source + 44));
    EXPECT_EQ(ReadGuestU32(texture + 4872), source);
    EXPECT_EQ(conversions, 1024u);
    EXPECT_EQ(ReadGuestU8(texture + 2296 + 1023), 0x66);
    EXPECT_EQ(ReadGuestU32(texture + 4864), 0x3Cu);
    // Again with the same source and c: a new copy, the palette not taken again, no rebuild.
    WriteWords(texture + 44, {0x0DDBA11});
    CallThiscall(0x118520, texture);
    EXPECT_EQ(heap_blocks.count(ReadGuestU32(texture + 4876)), 1u);
    EXPECT_EQ(ReadGuestU32(texture + 44), 0x0DDBA11u);
    EXPECT_EQ(conversions, 1024u);
}

// Each axis scales by its own shift, with the source's row shift: one axis the same size,
// then the two axes by different powers of two.
TEST_F(DisplacementTest, EachAxisOfTheSourceScalesByItsOwnShift) {
    // With 5 and 8 bits, x is shifted by 3 and y not at all; with 7 and 5, x by 1 and y by 3. In
    // the second case x = 200, y = 100 reads row 12, column 100 of a 128-wide source, which is
    // pixel 12 * 128 + 100 = 1636.
    for (auto [ubits, vbits] : {std::pair<uint32_t, uint32_t>{5, 8}, {7, 5}}) {
        const uint32_t source = Texture(ubits, vbits);
        WriteWords(texture + 4868, {source});
        CallThiscall(0x118520, texture);
        const uint32_t scaled = ReadGuestU32(texture + 4876);
        ASSERT_EQ(heap_blocks.at(scaled), 65536u);
        const uint32_t src = ReadGuestU32(ReadGuestU32(source + 176) + 36), du = 8 - ubits, dv = 8 - vbits;
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                ASSERT_EQ(ReadGuestU8(scaled + 256 * y + x), ReadGuestU8(src + ((y >> dv) << ubits) + (x >> du)))
                    << ubits << " " << vbits << ": " << x << " " << y;
        EXPECT_EQ(ReadGuestU32(texture + 4868), source);
    }
}

TEST_F(DisplacementTest, AWiderSourceIsDroppedAndAnEqualOneNeedsNoCopy) {
    WriteWords(texture + 44, {0x0DDBA11});
    // One axis above 8 bits is enough to reject the source, even when the other is smaller, as
    // with 9 and 6. The source word is cleared and neither the palette nor the remembered source
    // changes.
    for (auto [ubits, vbits] : {std::pair<uint32_t, uint32_t>{9, 9}, {8, 9}, {9, 6}}) {
        WriteWords(texture + 4868, {Texture(ubits, vbits)});
        CallThiscall(0x118520, texture);
        EXPECT_EQ(ReadGuestU32(texture + 4868), 0u) << ubits << " " << vbits;
        EXPECT_EQ(ReadGuestU32(texture + 4876), 0u);
        EXPECT_EQ(ReadGuestU32(texture + 44), 0x0DDBA11u);
        EXPECT_EQ(ReadGuestU32(texture + 4872), 0u);
    }
    // The source is this texture: no prepare, equal sizes free the old copy.
    const uint32_t old_copy = AllocData(16);
    // The old copy is entered in heap_blocks by hand so that freeing it can be observed as the
    // entry's removal.
    heap_blocks[old_copy] = 16;
    WriteWords(texture + 4868, {texture, 0, old_copy});
    prepares.clear();
    CallThiscall(0x118520, texture);
    EXPECT_TRUE(prepares.empty());
    EXPECT_EQ(heap_blocks.count(old_copy), 0u);
    EXPECT_EQ(ReadGuestU32(texture + 4876), 0u);
    EXPECT_EQ(ReadGuestU32(texture + 4872), texture);
}

TEST_F(DisplacementTest, WithoutASourceNothingChangesAfterThePlanePostLoad) {
    // Both words hold markers: an unset source must neither free the copy nor forget the last
    // source. The table is not built either, although the remembered byte at +4864 is still
    // 0xFFFFFFFF and would otherwise force it.
    WriteWords(texture + 4872, {0x5EE40000, 0xC0C0C0});
    WriteWords(texture + 44, {0x0DDBA11});
    CallThiscall(0x118520, texture);
    EXPECT_EQ(base_post_loads.size(), 1u);
    EXPECT_EQ(ReadWords(texture + 4872, 2), (std::vector<uint32_t>{0x5EE40000, 0xC0C0C0}));
    EXPECT_EQ(ReadGuestU32(texture + 44), 0x0DDBA11u);
    EXPECT_EQ(conversions, 0u);
}

// ---- guard funclets ----

TEST_F(InitLoadTest, TheGuardFunclets) {
    // The funclets run on a frame that is not their own, so the test invents a frame pointer and
    // enters them with the stack 0x40 below it, clear of the slots at -0x14 and -0x18.
    constexpr uint32_t kFrame = 0x03E00100;
    const std::pair<uint32_t, uint32_t> funclets[] = {
        {0x117fa2, 0x254f60}, {0x118149, 0x254ff0}, {0x119cfa, 0x255558}, {0x11a3f6, 0x2557a8}, {0x1184ef, 0x25505c},
        {0x11895f, 0x2550ac}, {0x113a0e, 0x254ad0}, {0x11829b, 0x25502c}, {0x1186d9, 0x255080}, {0x11a1bf, 0x2555c8},
        {0x113946, 0x254aa8}, {0x1177a4, 0x254e74}, {0x118ead, 0x255144}, {0x118d8f, 0x255130}};
    for (auto [rethrow, name_text] : funclets) {
        // The caught value is planted at -0x18, different for each funclet. The first funclet must
        // copy it to -0x14 and throw the address of that copy, without adding to the history.
        WriteWords(kFrame - 0x18, {0x7E470000 + (rethrow & 0xFFFF)});
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(rethrow, kFrame, kFrame - 0x40);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(t.object, kFrame - 0x14) << std::hex << rethrow;
        EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x7E470000 + (rethrow & 0xFFFF));
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, rethrow + 0x14);
        // The throw does not return, so its return address, 0x14 past the start, is where the next
        // funclet begins. That one adds the function's name to the history and throws a null
        // object, which in the Microsoft runtime means rethrowing the current exception.
        const uint32_t unwind = rethrow + 0x14;
        t = EnterUntilThrow(unwind, kFrame, kFrame - 0x40);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], name_text) << std::hex << unwind;
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, unwind + 0x1B);
    }
}

}  // namespace TW_TEST_FILE_ID
