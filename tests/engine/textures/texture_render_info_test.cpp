// The texture's render information and the cube texture's over its faces, the cube class,
// the palette's nearest-colour search, the cached maximum colour, the record arrays'
// routines and the block encoding of a texture's first level over a recording encoder.
#include <cmath>
#include <random>

#include "engine/engine_object/class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the callees that the tests replace through Fake. The routines under test keep
// running their own code, and what they hand to these addresses is recorded or answered by a
// lambda.
constexpr uint32_t kRealloc = 0x30330, kRemove = 0x303e0, kAssign = 0x10b5e0, kLogf = 0x2f910, kPathName = 0x36b10,
                   kLazyDestroy = 0x63ee0, kConstructSized = 0x10a850, kEncodedSize = 0x187e60, kEncode = 0x187e90,
                   kTextureConstruct = 0x10ba50, kConditionalDestroy = 0x36cb0, kTextureDestroy = 0x64290;
// The three routines called directly with CallThiscall. kFill is also written into slot 22 of the
// texture vtable, the slot that the cube tests fake on their faces.
constexpr uint32_t kFill = 0x10b6c0, kCubeInfo = 0x10bcc0, kCompress = 0x10b240;
// Guest data addresses. kLodClient holds a pointer to the bias table's owner, kNoTime a double,
// kWeightScale a float, and kLogDevice a word that must come back as the first argument of each
// log call.
constexpr uint32_t kLodClient = 0x448fb8, kNoTime = 0x2311d0, kWeightScale = 0x2456ec, kLogDevice = 0x296190;
constexpr uint32_t kCubeGlobal = 0x448fc8, kTextureGlobal = 0x448fc0, kCubeVtable = 0x254060;
// SetUp writes this double at kNoTime, so the fill compares its time argument with this number and
// not with one fixed in the test. A time equal to it keeps slot 31 from being called.
constexpr double kNoTimeValue = -7654.3210987654321;
// Written at kWeightScale and multiplied into the three encoder weights: 309, 609 and 82 become
// about 0.3815, 0.7519 and 0.1012.
constexpr float kWeightScaleValue = 0.00123456789f;

// Shared fixture for the fill, cube and encoding tests. It builds guest textures, levels, a client
// and a device word by word, and its vectors log the faked calls. Tests that make several calls
// clear those vectors themselves, because nothing empties them between calls.
struct RenderInfoTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        InstallAllocator();
        for (uint32_t g : {kCubeGlobal, kTextureGlobal}) WriteWords(g, {0});
        // The caller must have set count and max in the array before this call, since the fake
        // takes only the element size as an argument and reads the rest through ecx. An array with
        // max 40 and 152-byte records asks for 6080 bytes; with max 0 the data word ends up 0, as
        // the cube mismatch test expects.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, size = a[0], old = ReadGuestU32(array);
                 const uint32_t count = ReadGuestU32(array + 4), max = ReadGuestU32(array + 8);
                 reallocs.push_back({array, size, max});
                 const uint32_t data = ReallocData(old, max * size, count * size, 0xEE);
                 if (data != 0) heap_blocks[data] = max * size;  // the allocator object may free it
                 WriteWords(array, {data});
                 return 0u;
             }));
        // Only records the destination and source and returns the destination; the count stays as
        // it was. A test that needs levels after the assignment has to install its own fake that
        // writes the count.
        Fake(kAssign, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 assigns.push_back({c->ecx, a[0]});
                 return c->ecx;
             }));
        // Reached through the vtable stored at +16 of a level, so the ecx logged here is the
        // level's address plus 16, not the level itself. Level 3 of an array therefore shows up as
        // data + 144 + 16 = data + 160.
        present = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            presented.push_back(c->ecx);
            return 0u;
        }));
        WriteWords(deferred_vtable, {present});
        set_size = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            sized.push_back({c->ecx, a[0], a[1]});
            return 0u;
        }));
        set_time = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            timed.push_back({c->ecx, a[0], a[1]});
            return 0u;
        }));
        // Each slot first gets its own distinct word, then slots 22, 26 and 31 are overwritten.
        // The loop has to come first, or it would wipe out those three entries.
        for (uint32_t i = 0; i < 40; ++i) WriteWords(texture_vtable + 4 * i, {0xDEAD1000 + i});
        WriteWords(texture_vtable + 4 * 26, {set_size});
        WriteWords(texture_vtable + 4 * 31, {set_time});
        WriteWords(texture_vtable + 4 * 22, {kFill});
        WriteDouble(kNoTime, kNoTimeValue);
        WriteFloat(kWeightScale, kWeightScaleValue);
        // The client's bias table, group by group.
        client = AllocData(256);
        // One signed word per group from +132 on, so group 3 is at 132 + 12 = 144. These starting
        // values are negative as int32, and a negative bias selects level 0; a test that never
        // calls Bias therefore starts at the first level.
        for (uint32_t g = 0; g < 16; ++g) WriteWords(client + 132 + 4 * g, {0xBB000000u | g});
        WriteWords(kLodClient, {client});
        device = AllocData(128);
        // Distinct words everywhere, then three fields cleared so that the plain device changes
        // nothing: +52 is a lower bound for the first level, +112 says that block levels are
        // taken, and +124 that the device makes the bytes present itself.
        for (uint32_t w = 0; w < 128; w += 4) WriteWords(device + w, {0xD0D00000u | w});
        WriteWords(device + 52, {0});
        WriteWords(device + 112, {0});
        WriteWords(device + 124, {0});
    }
    // A level array of `n` levels, level i of (width >> i) x (height >> i).
    uint32_t Levels(uint32_t n, uint32_t width, uint32_t height) {
        // A request for zero levels still allocates one entry, so the array has a real address
        // even when its count is 0.
        const uint32_t data = AllocData(48 * std::max(n, 1u));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t l = data + 48 * i;
            // Every word names its own level and offset: the word at +8 of level 2 starts as
            // 0x1E000208. An unexpected value in a failed check therefore tells where it was read
            // from. The fields that matter are written over this afterwards.
            for (uint32_t w = 0; w < 48; w += 4) WriteWords(l + w, {0x1E000000u + 0x100 * i + w});
            // Width at +4 and height at +8, held at 1 or more so that later divisions by a level's
            // width are defined: a base width of 3 gives 3, 1, 1.
            WriteWords(l + 4, {std::max(width >> i, 1u), std::max(height >> i, 1u)});
            WriteWords(l + 16, {deferred_vtable});
            // The address of the level's bytes. The fill copies it to the level's word at +0,
            // which the tests check by looking for this value there.
            WriteWords(l + 36, {0xB7E50000u + 0x100 * i});
        }
        return data;
    }
    // A texture with distinctive fields, its levels at +176 and none at +188.
    uint32_t Texture(uint32_t levels, uint32_t width, uint32_t height, uint32_t size = 204) {
        const uint32_t t = AllocData(size);
        // As with the levels, the word holds its own offset, so the pattern must be laid down
        // before the meaningful fields. The cube passes size 240 to get room for its six faces and
        // record array behind the texture part.
        for (uint32_t w = 0; w < size; w += 4) WriteWords(t + w, {0x7E000000u + w});
        WriteWords(t, {texture_vtable});
        // The index depends on the level count, so textures built with different counts have
        // different identifiers. Checks must use the count passed to Texture, not one written into
        // the array later.
        WriteWords(t + 4, {0x00C0FFEE + levels});  // the object-table index
        WriteWords(t + 40, {0x51515105});          // format 5, garbage beside it
        WriteWords(t + 44, {0});
        WriteWords(t + 52, {width, height});
        WriteWords(t + 100, {0x100A100A});
        WriteWords(t + 104, {0xA7A6A5A4});
        WriteFloat(t + 120, 1.37851234f);
        WriteWords(t + 144, {0x0F00FF07});  // bits 0x01, 0x02, 0x04; not 0x08, 0x10 clear here
        // Only the low byte is the group number; the upper three bytes are set to show up if the
        // whole word were used as an index. This is why the tests set their bias with Bias(3,
        // ...).
        WriteWords(t + 148, {0xC5C5C503});  // group 3
        // Data, count and max of the array, in that order. The count at +180 decides how many
        // levels the fill sees, and tests overwrite it alone to pretend the array is empty or
        // damaged.
        WriteWords(t + 176, {Levels(levels, width, height), levels, levels});
        WriteWords(t + 188, {0, 0, 0});
        WriteWords(t + 200, {0xCDCDCD05});
        return t;
    }
    uint32_t Record() {
        // A field that the fill leaves alone keeps 0x2EC00000 plus its offset. For example, +72
        // still reads 0x2EC00048 afterwards, which proves that it was not written.
        const uint32_t r = AllocData(152);
        for (uint32_t w = 0; w < 152; w += 4) WriteWords(r + w, {0x2EC00000u + w});
        return r;
    }
    void Bias(uint32_t group, int32_t value) { WriteWords(client + 132 + 4 * group, {static_cast<uint32_t>(value)}); }
    // Passes the double as two 32-bit stack words, low word first, which is how the routine
    // receives it. The fourth argument is a fixed pattern, and the cube tests check that the same
    // word reaches the faces; d is the device address, or 0 for none.
    void FillInfo(uint32_t t, uint32_t r, double time, uint32_t d) {
        uint64_t bits;
        std::memcpy(&bits, &time, 8);
        CallThiscall(kFill, t, {r, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 0x0F0F0F0F, d});
    }

    struct Realloc {
        uint32_t array, size, max;
    };
    std::vector<Realloc> reallocs;
    std::vector<std::pair<uint32_t, uint32_t>> assigns;
    std::vector<uint32_t> presented;
    // Each entry is the object followed by the two arguments. For timed these are the low and high
    // word of a double, for sized the width and height.
    std::vector<std::vector<uint32_t>> sized, timed;
    uint32_t deferred_vtable = 0x23f0fc, texture_vtable = 0x23f168, client = 0, device = 0;
    uint32_t present = 0, set_size = 0, set_time = 0;
};

// The division and the multiplication are done in double and rounded to float once at the end;
// rounding the ratio first could change the last bit, and the tests compare exactly. With 256 and
// 32 the ratio is 8, so 1.37851234 becomes about 11.0281. The level width must not be 0.
float Scale(uint32_t base_width, uint32_t width, float scale) {
    const double ratio = static_cast<double>(static_cast<int32_t>(base_width)) / static_cast<int32_t>(width);
    return static_cast<float>(ratio * static_cast<double>(scale));
}

TEST_F(RenderInfoTest, FillsTheRecordFromTheFirstLevelUsed) {
    // Six levels of 256 x 128, group 3 biased 5: levels 3..5 described.
    const uint32_t t = Texture(6, 256, 128);
    const uint32_t palette = AllocData(52);
    WriteWords(palette + 4, {0x00A11CE5});
    WriteWords(palette + 40, {0x0C010125});
    WriteWords(t + 44, {palette});
    // A bias of 5 is above the limit of 3, so the first level is 3 and not 5, although the texture
    // has six levels. The record then covers 6 - 3 = 3 levels.
    Bias(3, 5);
    const uint32_t r = Record();
    FillInfo(t, r, 1234.5678912345678, 0);
    const uint32_t levels = ReadGuestU32(t + 176);
    EXPECT_EQ(ReadGuestU32(r + 68), 3u);
    // The texture's identifier is its index times 256 plus 224 plus the first level, here ending
    // in 227 = 224 + 3. The palette's is its own index times 256 plus 37. The first level is part
    // of the identifier, so the same texture seen from another level has another one.
    EXPECT_EQ(ReadWords(r, 4), (std::vector<uint32_t>{t, (0x00C0FFEEu + 6) * 256 + 227, 0, 0x00A11CE5u * 256 + 37}));
    EXPECT_EQ(ReadGuestU32(r + 4), uint32_t((0x00C0FFEEull + 6) * 256 + 227));
    EXPECT_EQ(guest::Read64(r + 4), (0x00C0FFEEull + 6) * 256 + 227);
    EXPECT_EQ(guest::Read64(r + 12), 0x00A11CE5ull * 256 + 37);
    // The word at +32 is the address t + 72, not a copy of its contents; the maximum-colour
    // routine reads and writes its cached word through this pointer. The format at +36 is just the
    // low byte of the texture's word at +40.
    EXPECT_EQ(ReadWords(r + 20, 5), (std::vector<uint32_t>{0, 0, 0, t + 72, 5}));
    const float scale = Scale(256, 32, 1.37851234f);
    EXPECT_EQ(guest::ReadF32(r + 40), scale);
    EXPECT_EQ(guest::ReadF32(r + 44), scale);
    // Level 3 is 32 x 16, given twice, followed by the number of levels described. The four words
    // behind them must keep their starting pattern.
    EXPECT_EQ(ReadWords(r + 48, 5), (std::vector<uint32_t>{32, 16, 32, 16, 3}));
    EXPECT_EQ(ReadWords(r + 72, 4), (std::vector<uint32_t>{0x2EC00048, 0x2EC0004C, 0x2EC00050, 0x2EC00054}));
    EXPECT_EQ(ReadGuestU32(r + 88), 0x0C010125u);
    // Only the low five bits are replaced by the texture's flags. The starting word 0x2EC0005C
    // becomes 0x2EC00047: bits above 0x1F stay, and the flags 0x07 come in.
    EXPECT_EQ(ReadGuestU32(r + 92), (0x2EC0005Cu & ~0x1Fu) | 0x07);
    // Addresses are stored from the first level used, so entry 0 is level 3 at 3 * 48 = 144. The
    // fourth entry keeps its pattern because just three levels are described.
    EXPECT_EQ(ReadWords(r + 96, 4), (std::vector<uint32_t>{levels + 144, levels + 192, levels + 240, 0x2EC0006C}));
    // Two single bytes are copied here, those at +105 and +106 of the texture, so the low half
    // becomes 0xA6A5 and the upper half keeps 0x2EC0. The word after it comes whole from +100.
    EXPECT_EQ(ReadWords(r + 144, 2), (std::vector<uint32_t>{0x2EC0A6A5, 0x100A100A}));
    // The level data words point at their bytes, from the first level used on.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(ReadGuestU32(levels + 48 * i), i >= 3 ? 0xB7E50000u + 0x100 * i : 0x1E000000u + 0x100 * i) << i;
    // Levels 0 to 2 are absent: bytes are made present just for levels that the record describes,
    // in ascending order.
    EXPECT_EQ(presented, (std::vector<uint32_t>{levels + 160, levels + 208, levels + 256}));
    // The time passed on as its two words; no device, so bit 0x10 is not touched.
    uint64_t bits;
    const double time = 1234.5678912345678;
    std::memcpy(&bits, &time, 8);
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0], (std::vector<uint32_t>{t, uint32_t(bits), uint32_t(bits >> 32)}));
    EXPECT_TRUE(assigns.empty());
    // No palette: identifier 37 and no colours.
    WriteWords(t + 44, {0});
    WriteWords(t + 144, {0x0F00FF17});
    FillInfo(t, r, 1.0, 0);
    EXPECT_EQ(guest::Read64(r + 12), 37ull);
    EXPECT_EQ(ReadGuestU32(r + 88), 0u);
    EXPECT_EQ(ReadGuestU32(r + 92) & 0x1F, 0x17u);
    EXPECT_EQ(ReadGuestU32(t + 144), 0x0F00FF17u);  // D = 0 keeps bit 0x10
}

// The rows pin down one rule: take the larger of the bias and the device's bound, no less than 0,
// then no more than 3 and no more than count - 1. Bias 1 with bound 2 gives 2; bias 5 with three
// levels gives 2.
TEST_F(RenderInfoTest, FirstLevelByBiasDeviceAndCount) {
    struct Row {
        uint32_t levels;
        int32_t bias;
        bool no_client, no_bias_flag, with_device;
        int32_t device_first;
        int32_t first;
    } rows[] = {
        {1, 5, false, false, false, 0, 0},   {6, 5, false, false, false, 0, 3},  {3, 5, false, false, false, 0, 2},
        {4, 2, false, false, false, 0, 2},   {5, 3, false, false, false, 0, 3},  {6, 1, false, false, true, 2, 2},
        {6, 2, false, false, true, 1, 2},    {6, 1, false, true, true, 2, 0},    {6, 1, true, false, false, 0, 0},
        {6, 1, true, false, true, 1, 1},     {6, -3, false, false, false, 0, 0}, {6, -3, false, false, true, -2, 0},
        {6, 4, false, false, true, -1, 3},
        {0x80000000, 0, false, false, false, 0, 0},  // a damaged count: count - 1 wraps
    };
    for (const Row& row : rows) {
        // No more than six levels are really allocated, and the damaged count is written over the
        // array's count afterwards. The identifier check uses this number, because Texture derived
        // the index from it.
        const uint32_t built = std::min(row.levels, 6u);
        const uint32_t t = Texture(built, 64, 64);
        WriteWords(t + 180, {row.levels});
        Bias(3, row.bias);
        WriteWords(kLodClient, {row.no_client ? 0u : client});
        // Sets bit 0x80 in the flags. It cancels the device's bound as well as the bias: the row
        // with bias 1 and bound 2 expects level 0. A null client, by contrast, drops just the
        // bias, and the bound of 1 still counts.
        if (row.no_bias_flag) WriteWords(t + 144, {0x0F00FF87});
        WriteWords(device + 52, {static_cast<uint32_t>(row.device_first)});
        const uint32_t r = Record();
        FillInfo(t, r, 2.0, row.with_device ? device : 0);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(r + 68)), row.first) << row.levels << " " << row.bias;
        EXPECT_EQ(ReadGuestU32(r + 64), row.levels - row.first);
        EXPECT_EQ(ReadGuestU32(r + 48), 64u >> row.first);
        EXPECT_EQ(ReadGuestU32(r + 4), (0x00C0FFEEu + built) * 256 + 224 + row.first);
    }
}

TEST_F(RenderInfoTest, ScalesAndIdentifiersMatchTheFormula) {
    std::mt19937 rng(214);
    for (int n = 0; n < 300; ++n) {
        const uint32_t levels = static_cast<uint32_t>(1 + rng() % 6), base = static_cast<uint32_t>(1 + rng() % 5000);
        const uint32_t t = Texture(levels, base, static_cast<uint32_t>(1 + rng() % 3000));
        // Breaks the halving between levels with unrelated widths, so the ratio is rarely a power
        // of two and the rounding of the scale is really exercised. Level 0 keeps the base width.
        for (uint32_t i = 1; i < levels; ++i) WriteWords(ReadGuestU32(t + 176) + 48 * i + 4, {static_cast<uint32_t>(1 + rng() % 7000)});
        // Setting the low bit keeps the mantissa above 0. With an exponent from -10 to 9 the scale
        // lies above 0 and at most at 512.
        const float mantissa = static_cast<float>(rng() | 1u) / 4294967296.0f;  // before the exponent
        const float scale = std::ldexp(mantissa, int(rng() % 20) - 10);
        WriteFloat(t + 120, scale);
        const uint32_t index = rng();
        WriteWords(t + 4, {index});
        Bias(3, static_cast<int32_t>(rng() % 5));
        const uint32_t r = Record();
        FillInfo(t, r, 3.0, 0);
        // The first level is read back from the record and then used to look up the width. This
        // test is about the arithmetic that follows from the level; its choice is checked by the
        // table of biases and bounds.
        const int32_t first = static_cast<int32_t>(ReadGuestU32(r + 68));
        const uint32_t width = ReadGuestU32(ReadGuestU32(t + 176) + 48 * first + 4);
        EXPECT_EQ(guest::ReadF32(r + 40), Scale(base, width, scale)) << n;
        // The index is any 32-bit number here, so the product needs 64 bits: 0x12345678 at level 0
        // gives 0x12345678E0, whose high word is 0x12. A 32-bit product would lose the index's top
        // byte.
        EXPECT_EQ(guest::Read64(r + 4), uint64_t{index} * 256 + 224 + first) << n;
    }
}

// Four conditions have to hold together: flag 0x20 on the texture, a block format of 3, 7 or 8, a
// device, and a nonzero word at its +112. The later rows break them one at a time and must fall
// back to the plain levels and format 5.
TEST_F(RenderInfoTest, BlockLevelsOnlyForADeviceThatTakesThem) {
    struct Row {
        uint32_t flags, block_format, takes;
        bool device;
        bool block;
    } rows[] = {
        {0x27, 3, 1, true, true},   {0x27, 7, 1, true, true},   {0x27, 8, 1, true, true},
        {0x27, 5, 1, true, false},  {0x27, 3, 0, true, false},  {0x07, 3, 1, true, false},
        {0x27, 3, 1, false, false},
    };
    for (const Row& row : rows) {
        const uint32_t t = Texture(4, 128, 128);
        const uint32_t block = Levels(2, 64, 64);
        WriteWords(t + 188, {block, 2, 2});
        WriteWords(t + 144, {0x0F00FF00 | row.flags});
        WriteWords(t + 200, {0xCDCDCD00 | row.block_format});
        WriteWords(device + 112, {row.takes});
        // With first level 1 the two arrays can be told apart: the block array leaves 2 - 1 = 1
        // level of width 32, the plain one 4 - 1 = 3 levels of width 64. The scale is then
        // multiplied by 128 / 32 = 4 or by 128 / 64 = 2.
        Bias(3, 1);
        const uint32_t r = Record();
        FillInfo(t, r, 4.0, row.device ? device : 0);
        EXPECT_EQ(ReadGuestU32(r + 36), row.block ? row.block_format : 5u) << row.block_format;
        EXPECT_EQ(ReadGuestU32(r + 96), (row.block ? block : ReadGuestU32(t + 176)) + 48);
        EXPECT_EQ(ReadGuestU32(r + 64), row.block ? 1u : 3u);
        // The scale compares with level 0 of +176 either way.
        EXPECT_EQ(guest::ReadF32(r + 40), Scale(128, row.block ? 32 : 64, 1.37851234f));
    }
}

TEST_F(RenderInfoTest, DeviceTimeAndPresentBytes) {
    const uint32_t t = Texture(3, 32, 32);
    WriteWords(t + 144, {0x0F00FF17});
    Bias(3, 0);
    const uint32_t r = Record();
    // The time that asks for none does not reach slot 31; a NaN does.
    FillInfo(t, r, kNoTimeValue, 0);
    EXPECT_TRUE(timed.empty());
    // A NaN is unequal to every double, also to the one at kNoTime, so the time slot has to be
    // called. A comparison of the wrong kind would treat the unordered result as equal and skip
    // it.
    FillInfo(t, r, std::nan(""), 0);
    EXPECT_EQ(timed.size(), 1u);
    // Compared as a double: the same low word with another high word is another time.
    const uint32_t same_low = AllocData(8);
    WriteDouble(same_low, kNoTimeValue);
    CallThiscall(kFill, t, {r, ReadGuestU32(same_low), ReadGuestU32(same_low + 4) ^ 0x100, 0, 0});
    EXPECT_EQ(timed.size(), 2u);
    // Each of the three calls made the three levels' bytes present.
    EXPECT_EQ(presented.size(), 9u);
    // A device that makes the bytes present itself: none made here, and bit 0x10 cleared.
    presented.clear();
    WriteWords(device + 124, {1});
    FillInfo(t, r, 5.0, device);
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(ReadGuestU32(t + 144), 0x0F00FF07u);
    // The record must show bit 0x10 although the texture has just lost it, so the flags have to be
    // copied before the bit is cleared. Swapping these two steps would give 0x07 here.
    EXPECT_EQ(ReadGuestU32(r + 92) & 0x1F, 0x17u);  // the flags as they were before
    // Run-time pixels (bit 0x08): no bytes made present.
    WriteWords(device + 124, {0});
    WriteWords(t + 144, {0x0F00FF0F});
    FillInfo(t, r, 5.0, device);
    EXPECT_TRUE(presented.empty());
    FillInfo(t, r, 5.0, 0);
    EXPECT_TRUE(presented.empty());
}

TEST_F(RenderInfoTest, EmptyArrayIsFilledFromTheLevelsAndSized) {
    const uint32_t t = Texture(2, 16, 8);
    // Keeps the storage and max but sets the count to 0, which is the state that makes the fill
    // assign the array to itself and then pass the texture's size to slot 26.
    WriteWords(t + 176, {ReadGuestU32(t + 176), 0, 2});
    uint32_t r = Record();
    // The stand-in assignment gives the array its two levels back.
    Fake(kAssign, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             assigns.push_back({c->ecx, a[0]});
             WriteGuestU32(c->ecx + 4, 2);
             return c->ecx;
         }));
    FillInfo(t, r, 6.0, 0);
    EXPECT_EQ(assigns, (std::vector<std::pair<uint32_t, uint32_t>>{{t + 176, t + 176}}));
    EXPECT_EQ(sized, (std::vector<std::vector<uint32_t>>{{t, 16, 8}}));
    // Both levels are described because no bias was set: group 3 still holds 0xBB000003, which is
    // negative and so selects level 0.
    EXPECT_EQ(ReadGuestU32(r + 64), 2u);
    // Run-time pixels with no level: nothing assigned, no level described or read.
    assigns.clear();
    sized.clear();
    presented.clear();
    // Level -1 and level 0 of the array have sizes that would show if they were read.
    const uint32_t e = Texture(0, 16, 8);
    const uint32_t around = Levels(2, 0x777, 0x555);
    // The data pointer is placed one level into real storage, so that reading level -1 would find
    // 0x777 x 0x555 and reading level 0 would find 0x3BB x 0x2AA. Either would show in the size
    // fields, which must be 0.
    WriteWords(e + 176, {around + 48, 0, 0});
    WriteWords(e + 144, {0x0F00FF0F});
    r = Record();
    FillInfo(e, r, 6.0, 0);
    EXPECT_TRUE(assigns.empty());
    EXPECT_TRUE(sized.empty());
    EXPECT_TRUE(presented.empty());
    // The upper limit count - 1 is 0 - 1 = -1 and wins over the lower limit of 0. The level count
    // in the record is nevertheless 0, not count minus first, which would be 1.
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(r + 68)), -1);
    EXPECT_EQ(ReadWords(r + 48, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(r + 96), 0x2EC00060u);
}

// The record has room for twelve level addresses, from +96 to +140; a thirteenth would land on
// +144 and overwrite the bytes stored there. The count still says 13, and each of the levels is
// made present, so the limit concerns the address table alone.
TEST_F(RenderInfoTest, ThirteenLevelsFillTheTwelveAddresses) {
    const uint32_t t = Texture(13, 4096, 4096);
    Bias(3, 0);
    const uint32_t r = Record();
    FillInfo(t, r, 7.0, 0);
    const uint32_t levels = ReadGuestU32(t + 176);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadGuestU32(r + 96 + 4 * i), levels + 48 * i);
    EXPECT_EQ(ReadGuestU32(r + 144) & 0xFFFF0000u, 0x2EC00000u);  // +146, +147 untouched
    EXPECT_EQ(ReadGuestU32(r + 64), 13u);
    EXPECT_EQ(ReadGuestU32(levels + 48 * 12), 0xB7E50C00u);  // the last level still points at its bytes
    EXPECT_EQ(presented.size(), 13u);
}

// ---- the cube texture ----

struct CubeTest : RenderInfoTest {
    // Builds a cube of 240 bytes: the texture part, six face pointers from +204 on and the record
    // array at +228. The faces are 16-byte objects with their own vtable, whose answers come from
    // the faces map, so a test changes a face by editing its map entry.
    void SetUp() override {
        RenderInfoTest::SetUp();
        face_vtable = AllocData(160);
        // Writes just the five record fields that matter here: the object, format, width, height
        // and level count. The lookup uses at(), so a face has to be entered in the map before the
        // cube may ask it.
        const uint32_t describe = FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            asked.push_back(c->ecx);
            face_args.push_back(a);
            const Face& f = faces.at(c->ecx);
            WriteGuestU32(a[0], c->ecx);
            WriteGuestU32(a[0] + 36, f.format);
            WriteGuestU32(a[0] + 48, f.width);
            WriteGuestU32(a[0] + 52, f.height);
            WriteGuestU32(a[0] + 64, f.levels);
            return 0u;
        }));
        // Takes the place of slot 23 on each face and logs which record the cube passes to which
        // face.
        const uint32_t forward = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            forwarded.push_back({c->ecx, a[0]});
            return 0u;
        }));
        WriteWords(face_vtable + 4 * 22, {describe});
        WriteWords(face_vtable + 4 * 23, {forward});
        cube = Texture(1, 64, 64, 240);
        WriteWords(cube + 228, {0, 0, 0});
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t f = AllocData(16);
            WriteWords(f, {face_vtable});
            faces[f] = {5, 64, 64, 7};
            WriteWords(cube + 204 + 4 * i, {f});
        }
    }
    uint32_t FaceAt(int i) { return ReadGuestU32(cube + 204 + 4 * i); }
    struct Face {
        uint32_t format, width, height, levels;
    };
    std::map<uint32_t, Face> faces;
    std::vector<uint32_t> asked;
    std::vector<std::vector<uint32_t>> face_args;
    std::vector<std::pair<uint32_t, uint32_t>> forwarded;
    uint32_t face_vtable = 0, cube = 0;
};

TEST_F(CubeTest, SixAgreeingFacesKeepTheirRecords) {
    const uint32_t r = Record();
    CallThiscall(kCubeInfo, cube, {r, 0x11112222, 0x40933333, 0x0F0F0F0F, device});
    EXPECT_EQ(ReadGuestU32(r), cube);  // the cube's own part
    EXPECT_EQ(ReadGuestU32(r + 68), 0u);
    ASSERT_EQ(reallocs.size(), 1u);
    EXPECT_EQ(reallocs[0].size, 152u);
    // Growing from nothing to six records asks for room for 40, which fits count + 3 * count / 8 +
    // 32 = 6 + 2 + 32. The single level appended in the encoding test fits the same sum with 1 + 0
    // + 32 = 33.
    EXPECT_EQ(reallocs[0].max, 40u);
    const uint32_t data = ReadGuestU32(cube + 228);
    EXPECT_EQ(ReadWords(cube + 232, 2), (std::vector<uint32_t>{6, 40}));
    ASSERT_EQ(asked.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(asked[i], FaceAt(i));
        // Each face writes straight into its element of the cube's array, at data + 152 * i, and
        // gets the time, the fourth argument and the device unchanged. The storage must therefore
        // be in place before the first face is asked.
        EXPECT_EQ(face_args[i], (std::vector<uint32_t>{data + 152 * i, 0x11112222, 0x40933333, 0x0F0F0F0F, device}));
        EXPECT_EQ(ReadGuestU32(data + 152 * i), FaceAt(i));
    }
}

TEST_F(CubeTest, AMismatchEmptiesTheRecordsAndStopsAsking) {
    struct Row {
        int face;
        struct Face change;
    } rows[] = {
        {2, {5, 64, 32, 7}},  // not square
        {1, {4, 64, 64, 7}},  // another format
        {5, {5, 32, 32, 7}},  // another size
        {3, {5, 64, 64, 6}},  // another level count
    };
    for (const Row& row : rows) {
        // Starts each row from an array without storage, so that one reallocation for growing and
        // one for emptying can be expected every time.
        WriteWords(cube + 228, {0, 0, 0});
        for (auto& [f, face] : faces) face = {5, 64, 64, 7};
        faces[FaceAt(row.face)] = row.change;
        asked.clear();
        reallocs.clear();
        const uint32_t r = Record();
        CallThiscall(kCubeInfo, cube, {r, 0, 0x40000000, 0, 0});
        // Asking stops at the face that does not fit: with face 2 changed, faces 0, 1 and 2 are
        // asked and the other three are not.
        EXPECT_EQ(asked.size(), size_t(row.face + 1));
        EXPECT_EQ(ReadWords(cube + 228, 3), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(reallocs.size(), 2u);
        EXPECT_EQ(reallocs[1].size, 152u);
        // Emptying gives the storage back as well: the second reallocation runs with max 0, which
        // leaves data, count and max all 0.
        EXPECT_EQ(reallocs[1].max, 0u);
    }
    // All six of 64 x 32 agree among themselves, but are not square.
    WriteWords(cube + 228, {0, 0, 0});
    for (auto& [f, face] : faces) face = {5, 64, 32, 7};
    asked.clear();
    CallThiscall(kCubeInfo, cube, {Record(), 0, 0x40000000, 0, 0});
    // Two faces are asked, so the first one's answer does not end the loop by itself even though
    // it is not square; the refusal comes with the second.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(ReadGuestU32(cube + 232), 0u);
}

TEST_F(CubeTest, AMissingFaceOrALongerArray) {
    const uint32_t held = AllocData(152 * 9);
    WriteWords(cube + 228, {held, 9, 9});
    // Offset 212 is 204 + 8, the third face. The faces are checked before any is asked, so faces 0
    // and 1 are not called either, the array stays as it was, and just the cube's own record is
    // filled.
    WriteWords(cube + 212, {0});
    const uint32_t r = Record();
    CallThiscall(kCubeInfo, cube, {r, 0, 0x40000000, 0, 0});
    EXPECT_EQ(ReadGuestU32(r), cube);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ReadWords(cube + 228, 3), (std::vector<uint32_t>{held, 9, 9}));
    CallThiscall(0x10a380, cube, {0x5EED});
    EXPECT_TRUE(forwarded.empty());
    // Nine records: the count stays, the first six are rewritten.
    WriteWords(cube + 212, {AllocData(16)});
    WriteWords(ReadGuestU32(cube + 212), {face_vtable});
    faces[ReadGuestU32(cube + 212)] = {5, 64, 64, 7};
    // Marks the seventh record. It lies behind the six that are rewritten and must keep this word,
    // which shows that a longer array is neither shortened nor filled past its sixth element.
    WriteWords(held + 152 * 6, {0x5A5A5A5A});
    CallThiscall(kCubeInfo, cube, {r, 0, 0x40000000, 0, 0});
    EXPECT_TRUE(reallocs.empty());
    EXPECT_EQ(ReadWords(cube + 228, 3), (std::vector<uint32_t>{held, 9, 9}));
    EXPECT_EQ(ReadGuestU32(held + 152 * 5), FaceAt(5));
    EXPECT_EQ(ReadGuestU32(held + 152 * 6), 0x5A5A5A5Au);
    // The forward pass hands each face its record.
    CallThiscall(0x10a380, cube, {0x5EED});
    ASSERT_EQ(forwarded.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(forwarded[i], (std::pair<uint32_t, uint32_t>{FaceAt(i), held + 152 * i}));
}

// Fewer than six records with room for six: the count becomes 6 in the storage held.
TEST_F(CubeTest, ARecordArrayWithRoomForSixKeepsItsStorage) {
    const uint32_t held = AllocData(152 * 6);
    WriteWords(cube + 228, {held, 2, 6});
    CallThiscall(kCubeInfo, cube, {Record(), 0, 0x40000000, 0, 0});
    EXPECT_TRUE(reallocs.empty());
    EXPECT_EQ(ReadWords(cube + 228, 3), (std::vector<uint32_t>{held, 6, 6}));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ReadGuestU32(held + 152 * i), FaceAt(i));
}

TEST_F(CubeTest, ClassRoutines) {
    // Construction: the texture's, then the cube's vtable and an empty record array.
    std::vector<uint32_t> order;
    // The fake writes the plain texture vtable, as a base constructor would. The cube's vtable
    // must therefore be stored after this call; stored earlier it would be overwritten and the
    // check below would fail.
    Fake(kTextureConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             order.push_back(kTextureConstruct);
             WriteGuestU32(c->ecx, 0x23f168);
             return c->ecx;
         }));
    const uint32_t c = AllocData(240);
    WriteWords(c + 204, {0xFACE0001});
    WriteWords(c + 228, {1, 2, 3});
    EXPECT_EQ(CallCdecl(0x10c190, {c}), c);
    EXPECT_EQ(ReadGuestU32(c), kCubeVtable);
    EXPECT_EQ(ReadWords(c + 228, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(c + 204), 0xFACE0001u);
    CallCdecl(0x10c190, {0});  // nothing constructed
    EXPECT_EQ(order.size(), 1u);
    // Deletion: conditional destroy, the records destroyed, the texture's destructor, freed.
    Fake(kConditionalDestroy, Stdcall(0, [&](GuestContext* c2, const std::vector<uint32_t>&) {
             // While the conditional destroy runs the object must still carry the cube's vtable,
             // so that virtual calls made from there reach the cube's own routines.
             EXPECT_EQ(ReadGuestU32(c2->ecx), kCubeVtable);
             order.push_back(kConditionalDestroy);
             return 0u;
         }));
    Fake(kRemove, Stdcall(3, [&](GuestContext* c2, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c2->ecx, c + 228);
             EXPECT_EQ(a, (std::vector<uint32_t>{0, 2, 152}));
             order.push_back(kRemove);
             return 0u;
         }));
    Fake(kTextureDestroy, Stdcall(0, [&](GuestContext* c2, const std::vector<uint32_t>&) {
             EXPECT_EQ(c2->ecx, c);
             order.push_back(kTextureDestroy);
             return 0u;
         }));
    // Count 2 with a null data pointer: the removal has to be called with both records, yet there
    // is no storage to free. Any allocator call seen in the following steps thus belongs to the
    // instance itself.
    WriteWords(c + 228, {0, 2, 2});
    EXPECT_EQ(CallThiscall(0x10bee0, c, {0}), c);
    EXPECT_EQ(order, (std::vector<uint32_t>{kTextureConstruct, kConditionalDestroy, kRemove, kTextureDestroy}));
    EXPECT_EQ(ReadWords(c + 228, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Bit 0 of the flags frees the instance (through the allocator object).
    heap_blocks[c] = 240;
    WriteWords(c + 228, {0, 2, 2});
    allocator_calls.clear();
    // The other flag bits are set and bit 0 is clear, so the routine must test that single bit and
    // not the whole word.
    EXPECT_EQ(CallThiscall(0x10bee0, c, {0x0B0B0B00}), c);
    EXPECT_TRUE(allocator_calls.empty());
    WriteWords(c + 228, {0, 2, 2});
    EXPECT_EQ(CallThiscall(0x10bee0, c, {0x0B0B0B01}), c);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, c);
    // Registration and link.
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c2, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return c2->ecx;
         }));
    CallCdecl(0x10c1a0, {0x02300ACE});
    ASSERT_EQ(constructs.size(), 1u);
    // The second argument, 240, is the size of a cube instance, the ninth is the argument passed
    // in, and the twelfth is the constructor routine called earlier in this test.
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 240, 0x40, 0, 0, 0, 0, 0x25416e, 0x02300ACE, 0x229914, 0x4084004,
                                                    0x10c190, 0x4b140}));
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    FakeClass(kTextureGlobal, 0x10bf70, 0x10a600);
    const uint32_t record = AllocData(1280);
    WriteWords(kCubeGlobal, {record});
    CallCdecl(0x10c260);
    EXPECT_EQ(ReadGuestU32(record + 40), ReadGuestU32(kTextureGlobal));
    // SetUp cleared kTextureGlobal, so the equality before this would also hold with two zeros. A
    // nonzero value shows that the link step really obtained the texture class.
    EXPECT_NE(ReadGuestU32(kTextureGlobal), 0u);
    EXPECT_EQ(ReadGuestU32(record + 1184), ReadGuestU32(kRootGlobal));
    EXPECT_EQ(ReadGuestU32(record + 36), ReadGuestU32(kMetaclassGlobal));
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::pair<uint32_t, uint32_t>{0x10bf70, 0x230498}), calls.end());
    // With an allocator that has nothing to give, registration reports one assertion and returns 0
    // without going on to construct the class.
    InstallEmptyAllocator();
    asserts.clear();
    EXPECT_EQ(CallCdecl(0x10c1a0, {0x02300ACE}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x253ccc, 1545}));
}

// ---- the array routines ----

TEST_F(RenderInfoTest, ArrayRoutines) {
    std::vector<std::vector<uint32_t>> removes;
    Fake(kRemove, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             removes.push_back({c->ecx, a[0], a[1], a[2]});
             // Lowers the count by the number of elements removed, so the array looks empty to the
             // caller when it moves on to free the storage.
             WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
             return 0u;
         }));
    // The free through the allocator's slot 2, with the return address each layout gives.
    std::vector<uint32_t> free_returns;
    // Follows the pointer at 0x2961a0 to the allocator object and from there to its vtable. Slot 2
    // is the word at +8.
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(allocator_vtable + 8, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      heap_blocks.erase(a[0]);
                      allocator_calls.push_back({2, a[0], 0, 0, 0});
                      // On entry the top of the stack holds the return address, which tells which
                      // of the two routines made the call. Both lie 0x86 bytes after their entry,
                      // for example 0x10a506 - 0x10a480.
                      free_returns.push_back(ReadGuestU32(c->esp));
                      return c->eax;
                  })));
    struct Row {
        uint32_t entry, size, free_return;
    } rows[] = {{0x10a480, 4, 0x10a506}, {0x10a970, 152, 0x10a9f6}};
    for (const Row& row : rows) {
        removes.clear();
        allocator_calls.clear();
        free_returns.clear();
        const uint32_t data = AllocData(16);
        heap_blocks[data] = 16;
        const uint32_t a = MakeArray(data, 3, 7);
        CallThiscall(row.entry, a);
        EXPECT_EQ(removes, (std::vector<std::vector<uint32_t>>{{a, 0, 3, row.size}}));
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].slot, 2);
        EXPECT_EQ(allocator_calls[0].block, data);
        EXPECT_EQ(free_returns, (std::vector<uint32_t>{row.free_return}));
        EXPECT_EQ(Array(a), (std::vector<uint32_t>{0, 0, 0}));
        // A negative count is reported on line 502 and the removal goes on.
        asserts.clear();
        // The count is -2 as a signed number. It is reported once, and the array has no storage,
        // so only the removal follows.
        const uint32_t b = MakeArray(0, 0xFFFFFFFE, 0);
        CallThiscall(row.entry, b);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    }
    // Emptied with slack: count 0, max = the slack, storage of 152-byte records.
    reallocs.clear();
    const uint32_t a = MakeArray(AllocData(16), 5, 9);
    CallThiscall(0x10a460, a, {0x11});
    EXPECT_EQ(ReadWords(a + 4, 2), (std::vector<uint32_t>{0, 0x11}));
    ASSERT_EQ(reallocs.size(), 1u);
    EXPECT_EQ(reallocs[0].size, 152u);
    EXPECT_EQ(reallocs[0].max, 0x11u);
}

// ---- the colour search and the maximum colour ----

uint32_t NearestByFullScan(const std::vector<uint32_t>& palette, uint32_t colour, int first) {
    int best = first;
    long best_dist = 0x7FFFFFFF;
    for (int i = first; i < 256; ++i) {
        const auto ch = [](uint32_t w, int k) { return static_cast<long>((w >> (8 * k)) & 0xFF); };
        const long g = ch(palette[i], 1) - ch(colour, 1), r = ch(palette[i], 2) - ch(colour, 2),
                   b = ch(palette[i], 0) - ch(colour, 0);
        const long d = 8 * g * g + 4 * r * r + b * b;
        if (d < best_dist) best = i, best_dist = d;
    }
    return static_cast<uint32_t>(best);
}

TEST_F(RenderInfoTest, NearestColourAgreesWithAFullScan) {
    std::mt19937 rng(2140);
    const uint32_t palette = AllocData(52), entries = AllocData(4 * 256);
    WriteWords(palette + 40, {entries, 0x100, 0x100});
    for (int n = 0; n < 2000; ++n) {
        std::vector<uint32_t> colours(256);
        // Few distinct levels per channel, so that ties happen.
        const uint32_t levels = n % 2 ? 4 : 256;
        for (uint32_t& c : colours) {
            c = 0;
            // With four levels the step is 255 / 3 = 85, so each channel is 0, 85, 170 or 255 and
            // equal distances are common. With 256 levels the step is 1 and each channel takes any
            // byte.
            for (int k = 0; k < 4; ++k) c |= ((rng() % levels) * (255 / (levels - 1))) << (8 * k);
            WriteWords(entries + 4 * (&c - colours.data()), {c});
        }
        const uint32_t colour = rng();
        const int first = static_cast<int>(rng() % 256);
        const uint32_t got = CallThiscall(0x10a1d0, palette, {colour, static_cast<uint32_t>(first)});
        EXPECT_EQ(got & 0xFF, NearestByFullScan(colours, colour, first)) << n;
    }
    // Ties: the earlier entry; an exact match still scans on but is never replaced.
    for (uint32_t i = 0; i < 256; ++i) WriteWords(entries + 4 * i, {0xFF000000u | i});
    WriteWords(entries + 4 * 40, {0x00102030});
    WriteWords(entries + 4 * 41, {0xFF102030});
    // Entries 40 and 41 differ only in their top byte, and the colour asked for has yet another
    // one. All three count as equal, so the earlier entry must win.
    EXPECT_EQ(CallThiscall(0x10a1d0, palette, {0x77102030, 0}) & 0xFF, 40u);
    WriteWords(entries + 4 * 40, {0x00102031});
    WriteWords(entries + 4 * 41, {0x0010202F});
    // Blue is one above in entry 40 and one below in entry 41, so both have distance 1. The other
    // entries lack the red and green and are at least 8 * 32 * 32 + 4 * 16 * 16 = 9216 away.
    EXPECT_EQ(CallThiscall(0x10a1d0, palette, {0x00102030, 0}) & 0xFF, 40u);
    // First 255 weighs entry 255 alone; 300 returns 44 without reading the table.
    EXPECT_EQ(CallThiscall(0x10a1d0, palette, {0x00102030, 255}) & 0xFF, 255u);
    WriteWords(palette + 40, {0xFFFFFFF0});
    // A start past the table returns its low byte, 300 - 256 = 44. The table pointer was made
    // unusable just before, so reading an entry would not go unnoticed.
    EXPECT_EQ(CallThiscall(0x10a1d0, palette, {0x00102030, 300}) & 0xFF, 44u);
    // A negative first index searches from entry 0.
    WriteWords(palette + 40, {entries});
    EXPECT_EQ(CallThiscall(0x10a1d0, palette, {0x00102030, 0xFFFFFFFB}) & 0xFF, 40u);
    // ... and never before it: exact matches in the five words ahead of the table are not seen.
    const uint32_t wide = AllocData(4 * 261);
    for (uint32_t i = 0; i < 5; ++i) WriteWords(wide + 4 * i, {0x00102030});
    std::memcpy(GuestPtr(wide + 20), GuestPtr(entries), 4 * 256);
    WriteWords(palette + 40, {wide + 20});
    // The start is -5, and the five matching words sit exactly at indices -5 to -1. Beginning
    // there would return one of them; the search has to start at 0 and find entry 40.
    EXPECT_EQ(CallThiscall(0x10a1d0, palette, {0x00102030, 0xFFFFFFFB}), 40u);
}

TEST_F(RenderInfoTest, MaximumColourOfSevenBitPixels) {
    const uint32_t r = AllocData(152), cache = AllocData(4), level = AllocData(48);
    const auto set = [&](uint32_t format, uint32_t pitch, uint32_t w, uint32_t h, uint32_t pixels) {
        WriteWords(r + 32, {cache, format});
        // The second word, between pitch and width, is a large number that the routine must not
        // take for a size. Pitch is counted in pixels, as the pixel loop further down indexes by y
        // * pitch + x.
        WriteWords(r + 48, {pitch, 0x99999999, w, h});
        WriteWords(r + 96, {level});
        WriteWords(level, {pixels});
    };
    uint32_t one = AllocData(4);
    WriteWords(one, {0x00102030});
    set(1, 1, 1, 1, one);
    WriteWords(cache, {0xFFFFFFFF});
    CallThiscall(0x10a2a0, r);
    // Each channel's maximum is doubled, and bytes 0 and 2 change places: 0x30, 0x20, 0x10 become
    // 0x60, 0x40, 0x20, with 0x60 in byte 2. The top byte is set to 0xFF whatever the pixels hold.
    EXPECT_EQ(ReadGuestU32(cache), 0xFF604020u);  // bytes 0x20, 0x40, 0x60, 0xFF
    // No rows: (2, 2, 2, 0xFF). Another format or a cached word: nothing changes.
    set(1, 1, 1, 0, one);
    // All bits set means that nothing has been computed yet. Any other word counts as a finished
    // result, even 0xFFFFFFFE, so the cache has to be reset before each call that should compute.
    WriteWords(cache, {0xFFFFFFFF});
    CallThiscall(0x10a2a0, r);
    EXPECT_EQ(ReadGuestU32(cache), 0xFF020202u);
    set(2, 1, 1, 1, one);
    WriteWords(cache, {0xFFFFFFFF});
    CallThiscall(0x10a2a0, r);
    EXPECT_EQ(ReadGuestU32(cache), 0xFFFFFFFFu);
    set(1, 1, 1, 1, one);
    WriteWords(cache, {0xFFFFFFFE});
    CallThiscall(0x10a2a0, r);
    EXPECT_EQ(ReadGuestU32(cache), 0xFFFFFFFEu);
    // Random 7-bit images with row padding holding larger values that must not count.
    std::mt19937 rng(2141);
    for (int n = 0; n < 300; ++n) {
        const uint32_t w = 1 + rng() % 9, h = 1 + rng() % 9, pitch = w + rng() % 3;
        const uint32_t pixels = AllocData(4 * pitch * h);
        // The maxima start from 1 and not 0, which is why an image without rows gives 2 in each
        // colour channel after doubling.
        uint32_t lane[4] = {1, 1, 1, 1};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < pitch; ++x) {
                const uint32_t v = rng() & 0x7F7F7F7F & (n % 3 ? 0xFFFFFFFF : 0x1F1F1F1F);
                // Pixels between width and pitch get 0x7F in each byte, the largest 7-bit value.
                // If one were counted, its channel would come out as 0xFE.
                WriteWords(pixels + 4 * (y * pitch + x), {x < w ? v : 0x7F7F7F7Fu});
                if (x < w)
                    for (int k = 0; k < 4; ++k) lane[k] = std::max(lane[k], (v >> (8 * k)) & 0xFF);
            }
        set(1, pitch, w, h, pixels);
        WriteWords(cache, {0xFFFFFFFF});
        CallThiscall(0x10a2a0, r);
        // A 7-bit maximum doubles to at most 0xFE, so no channel runs into its neighbour. The
        // fourth lane is gathered but left out, since the result's top byte is fixed.
        EXPECT_EQ(ReadGuestU32(cache), 0xFF000000u | (2 * lane[0]) << 16 | (2 * lane[1]) << 8 | 2 * lane[2]) << n;
    }
}

// ---- block encoding ----

struct CompressTest : RenderInfoTest {
    void SetUp() override {
        RenderInfoTest::SetUp();
        Fake(kPathName, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Returns a value made from the low 16 bits of the object's address, so a logged
                 // name can be traced back to the texture it was requested for.
                 EXPECT_EQ(a, (std::vector<uint32_t>{0, 0}));
                 return 0x0A7E0000u | (c->ecx & 0xFFFF);
             }));
        Fake(kLogf, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logged.push_back(a);
                 return 0u;
             }));
        Fake(kLazyDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 return 0u;
             }));
        Fake(kRemove, Stdcall(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
                 return 0u;
             }));
        // Gives the new level a byte array of the requested size at +36. The encoder's destination
        // argument is later compared with this address.
        Fake(kConstructSized, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructed.push_back({c->ecx, a[0], a[1], a[2]});
                 const uint32_t bytes = AllocData(a[2] + 16);
                 WriteWords(c->ecx + 36, {bytes, a[2], a[2]});
                 return c->ecx;
             }));
        Fake(kEncodedSize, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 size_args.push_back({ReadWords(a[0], 27), a[1]});
                 return encoded_size;
             }));
        Fake(kEncode, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Everything is copied during the call, since the routine frees its pixel buffer
                 // afterwards. The descriptions are 27 words, the 108 bytes named in their first
                 // word; words 2 and 3 are height and width, and word 9 points to the pixels.
                 Encode e;
                 e.args = a;
                 e.source = ReadWords(a[0], 27);
                 e.destination = ReadWords(a[2], 27);
                 const uint32_t w = e.source[3], h = e.source[2];
                 e.pixels = ReadWords(e.source[9], w * h);
                 e.weights = ReadWords(a[5], 3);
                 encodes.push_back(e);
                 return 0u;
             }));
        WriteWords(kLogDevice, {0x1067DE71});
    }
    // A texture of the format with level 0's bytes, the encoded level array holding one
    // old level.
    uint32_t Source(uint32_t format, uint32_t w, uint32_t h) {
        const uint32_t t = Texture(1, w, h);
        WriteWords(t + 40, {0x51515100 | format});
        // The two low bytes are the log2 sizes passed to the level constructor, 2 and 3. They do
        // not follow w and h, so the constructor's arguments show that they come from here and are
        // not worked out from the level.
        WriteWords(t + 48, {0xAB000000u | (h == 0 ? 0 : 0x0300) | 0x02});
        WriteWords(t + 144, {0x0F00FF07});
        const uint32_t bytes = AllocData(4 * w * h + 16);
        // Gives neighbouring pixels different values in all four bytes; the first is 0x11223344. A
        // swapped channel or a shifted pixel would then be visible.
        for (uint32_t i = 0; i < w * h; ++i) WriteWords(bytes + 4 * i, {0x01020304u * (i + 1) + 0x10203040u});
        WriteWords(ReadGuestU32(t + 176) + 36, {bytes});
        WriteWords(t + 188, {Levels(1, 2, 2), 1, 1});
        WriteWords(t + 200, {0x7DCDCD05});  // beside the array's max: a positive word that must not count as it
        return t;
    }
    struct Encode {
        std::vector<uint32_t> args, source, destination, pixels, weights;
    };
    std::vector<Encode> encodes;
    std::vector<std::pair<std::vector<uint32_t>, uint32_t>> size_args;
    std::vector<std::vector<uint32_t>> logged, constructed;
    std::vector<uint32_t> destroyed;
    uint32_t encoded_size = 0x58;
};

TEST_F(CompressTest, EncodesLevelZeroIntoTheSingleBlockLevel) {
    const uint32_t t = Source(5, 8, 4);
    const uint32_t old_levels = ReadGuestU32(t + 188);
    EXPECT_EQ(CallThiscall(kCompress, t, {3, 1}), 1u);
    // Level 0 made present first.
    EXPECT_EQ(presented, (std::vector<uint32_t>{ReadGuestU32(t + 176) + 16}));
    // The source description and the weights.
    ASSERT_EQ(encodes.size(), 1u);
    const Encode& e = encodes[0];
    const std::vector<uint32_t>& s = e.source;
    // A level of 8 x 4 gives height 4, width 8 and a pitch of 8 * 4 = 32 bytes, with height ahead
    // of width.
    EXPECT_EQ(std::vector<uint32_t>(s.begin(), s.begin() + 5), (std::vector<uint32_t>{108, 0x180E, 4, 8, 32}));
    EXPECT_EQ(s[19], 0x40u);
    EXPECT_EQ(std::vector<uint32_t>(s.begin() + 21, s.begin() + 25),
              (std::vector<uint32_t>{32, 0x00FF0000, 0x0000FF00, 0x000000FF}));
    EXPECT_EQ(e.destination[0], 108u);
    EXPECT_EQ(size_args.size(), 1u);
    EXPECT_EQ(size_args[0].second, 0u);
    EXPECT_EQ(size_args[0].first[2], 4u);
    EXPECT_EQ(size_args[0].first[3], 8u);
    const double scale = kWeightScaleValue;
    // The products are formed in double and narrowed to float once, and the comparison is on the
    // bit pattern, so the order of rounding matters.
    EXPECT_EQ(e.weights, (std::vector<uint32_t>{guest::F32Word(static_cast<float>(309.0 * scale)),
                                                 guest::F32Word(static_cast<float>(609.0 * scale)),
                                                 guest::F32Word(static_cast<float>(82.0 * scale))}));
    // The pixels as level 0's words.
    EXPECT_EQ(e.pixels, ReadWords(ReadGuestU32(ReadGuestU32(t + 176) + 36), 32));
    // The old encoded level destroyed, one new level of log2 sizes 2 and 3 and the size.
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{old_levels + 16}));
    EXPECT_EQ(ReadWords(t + 192, 1)[0], 1u);
    const uint32_t level = ReadGuestU32(t + 188);
    EXPECT_EQ(constructed, (std::vector<std::vector<uint32_t>>{{level, 2, 3, 0x58}}));
    EXPECT_EQ(e.args[1], 0u);
    EXPECT_EQ(e.args[3], ReadGuestU32(level + 36));
    EXPECT_EQ(e.args[4], 0u);
    // Bit 0x20 is new. It is the same flag that the fill requires before it describes a texture by
    // its block levels.
    EXPECT_EQ(ReadGuestU32(t + 144), 0x0F00FF27u);
    // The pixel buffer released.
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, s[9]);
    EXPECT_TRUE(logged.empty());
    // A second call replaces the level.
    destroyed.clear();
    EXPECT_EQ(CallThiscall(kCompress, t, {3, 1}), 1u);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{level + 16}));
    EXPECT_EQ(ReadGuestU32(t + 192), 1u);
}

TEST_F(CompressTest, NoLevelConstructedWhereTheAppendGaveNoStorage) {
    const uint32_t t = Source(5, 4, 4);
    // The reallocation of the encoded level array leaves it without storage.
    Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             const uint32_t max = ReadGuestU32(c->ecx + 8);
             // Storage is granted for 4-byte elements alone, which covers the pixel buffer, while
             // the 48-byte level array gets none. The encoder's source can still be read this way.
             const uint32_t data = max != 0 && a[0] == 4 ? AllocData(max * 4) : 0;
             if (data != 0) heap_blocks[data] = max * 4;
             WriteWords(c->ecx, {data});
             return 0u;
         }));
    EXPECT_EQ(CallThiscall(kCompress, t, {3, 1}), 1u);
    EXPECT_TRUE(constructed.empty());
    // The append has already raised count and max although the data pointer is 0. The constructor
    // must not run on that null element, yet the encoder is still called once.
    EXPECT_EQ(ReadWords(t + 188, 3), (std::vector<uint32_t>{0, 1, 33}));
    ASSERT_EQ(encodes.size(), 1u);
}

TEST_F(CompressTest, PixelsByFormat) {
    // Format 0: through the palette.
    const uint32_t t = Source(0, 4, 4);
    const uint32_t palette = AllocData(52), entries = AllocData(1024);
    for (uint32_t i = 0; i < 256; ++i) WriteWords(entries + 4 * i, {0xC0100000u + 0x10001 * i});
    WriteWords(palette + 40, {entries});
    WriteWords(t + 44, {palette});
    const uint32_t bytes = ReadGuestU32(ReadGuestU32(t + 176) + 36);
    for (uint32_t i = 0; i < 16; ++i) {
        // Sixteen different indices, from 240 down to 135, one byte per pixel. The first must come
        // out as entry 240, that is 0xC0100000 + 0x10001 * 240 = 0xC10000F0, with all four bytes
        // passed through.
        const uint8_t index = static_cast<uint8_t>(0xF0 - 7 * i);
        WriteBytes(bytes + i, &index, 1);
    }
    EXPECT_EQ(CallThiscall(kCompress, t, {3, 1}), 1u);
    ASSERT_EQ(encodes.size(), 1u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(encodes[0].pixels[i], 0xC0100000u + 0x10001 * (0xF0 - 7 * i));
    // Format 3: logged with the path name, encoded from zeros.
    const uint32_t u = Source(3, 4, 2);
    EXPECT_EQ(CallThiscall(kCompress, u, {3, 1}), 1u);
    EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{{0x1067DE71, 0x253f20, 0x0A7E0000u | (u & 0xFFFF)}}));
    ASSERT_EQ(encodes.size(), 2u);
    // The pixels of level 0 are not used for this format: the eight words of the 4 x 2 image are
    // 0. The call still succeeds and sets bit 0x20, unlike format 6 below, which returns 0 before
    // any encoding.
    EXPECT_EQ(encodes[1].pixels, std::vector<uint32_t>(8, 0));
    EXPECT_EQ(ReadGuestU32(u + 144), 0x0F00FF27u);
    // Format 6: logged, nothing changed, 0.
    logged.clear();
    const uint32_t v = Source(6, 4, 4);
    const std::vector<uint32_t> before = ReadWords(v + 188, 3);
    // Remembered so that the failing path can be shown to free its pixel buffer too; returning
    // early without that would leave the count unchanged.
    const size_t frees = allocator_calls.size();
    EXPECT_EQ(CallThiscall(kCompress, v, {3, 1}), 0u);
    EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{{0x1067DE71, 0x253f80, 0x0A7E0000u | (v & 0xFFFF)}}));
    EXPECT_EQ(encodes.size(), 2u);
    EXPECT_EQ(ReadWords(v + 188, 3), before);
    EXPECT_EQ(ReadGuestU32(v + 144), 0x0F00FF07u);
    EXPECT_GT(allocator_calls.size(), frees);
    EXPECT_EQ(allocator_calls.back().slot, 2);  // the pixel buffer released
}

TEST_F(RenderInfoTest, GuardedRoutinesNameThemselves) {
    const uint32_t t = Texture(2, 8, 8);
    const uint32_t r = Record();
    WriteWords(t + 144, {0x0F00FF07});
    Fake(kAssign, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kAssign);
             return c->ecx;
         }));
    // Raises only when guard_pass_at holds the number given here, so a test chooses the place by
    // setting that variable. It reads 0 again after the pass.
    const uint32_t raising = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuardsAt(c, 31);
        return 0u;
    }));
    WriteWords(texture_vtable + 4 * 31, {raising});
    uint32_t full_name = 0;
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             full_name = c->ecx;
             return 0x0F0110A3u;
         }));
    // The nested guard names itself, then the whole routine with the texture's full name.
    guard_pass_at = 31;
    history.clear();
    FillInfo(t, r, 8.0, 0);
    EXPECT_EQ(guard_pass_at, 0u);
    ExpectLines(history, {{0x229994, 0x253fd0}, {0x22a69c, 0x0F0110A3}});
    EXPECT_EQ(full_name, t);
    // An empty array is what makes the fill call the assignment at all. That call sits in a guard
    // of its own, so its name is expected ahead of the two lines of the surrounding routine.
    WriteWords(t + 176, {ReadGuestU32(t + 176), 0, 2});
    guard_pass_at = kAssign;
    history.clear();
    FillInfo(t, r, 8.0, 0);
    ExpectLines(history, {{0x229994, 0x253ff0}, {0x229994, 0x253fd0}, {0x22a69c, 0x0F0110A3}});
}

TEST_F(CubeTest, GuardedRoutinesNameThemselves) {
    const uint32_t raising = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuardsAt(c, 23);
        return 0u;
    }));
    WriteWords(face_vtable + 4 * 23, {raising});
    // The cube's own part passes the exception from its time slot, outside the faces.
    WriteWords(texture_vtable + 4 * 31, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuardsAt(c, 31);
                   return 0u;
               }))});
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x0F0110A3u; }));
    ExpectGuardedRoutinesNameThemselves({{"forward", 0x253d5c, 23, [&] { CallThiscall(0x10a380, cube, {0}); }}});
    guard_pass_text = false;
    guard_pass_at = 31;
    history.clear();
    CallThiscall(kCubeInfo, cube, {Record(), 0, 0x40000000, 0, 0});
    // The names run from the inside out: first the fill with the texture's full name, then the
    // cube's routine that called it.
    ExpectLines(history, {{0x229994, 0x253fd0}, {0x22a69c, 0x0F0110A3}, {0x229994, 0x254040}});
}

TEST_F(CompressTest, GuardedRoutineNamesItself) {
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x0F0110A3u; }));
    Fake(kLogf, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kLogf);
             return 0u;
         }));
    Fake(kEncode, Cdecl(6, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kEncode);
             return 0u;
         }));
    // Format 3 is the one that logs and then still encodes, so a single texture reaches both
    // raising places. The log call has a nested guard and gives one more line than the encoder
    // call.
    const uint32_t t = Source(3, 4, 4);
    guard_pass_at = kLogf;
    history.clear();
    CallThiscall(kCompress, t, {3, 1});
    EXPECT_EQ(guard_pass_at, 0u);
    ExpectLines(history, {{0x229994, 0x253f08}, {0x229994, 0x253ee0}, {0x22a69c, 0x0F0110A3}});
    guard_pass_at = kEncode;
    history.clear();
    CallThiscall(kCompress, t, {3, 1});
    ExpectLines(history, {{0x229994, 0x253ee0}, {0x22a69c, 0x0F0110A3}});
}

}  // namespace TW_TEST_FILE_ID
