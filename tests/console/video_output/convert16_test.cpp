// The 16-bit converters (plain, 4-bit alpha, 1-bit alpha) against a model written here from
// the formulas: random planes and random tables (packing entries with high bits set, so only
// their low 16 bits may count), every pointer of the row state, the scratch words, the
// destination with guard bytes around it and the result; the builder's tables for the 5-6-5,
// 5-5-5 and 4-4-4 layouts and their edge rows; the entries against recording row drivers; the
// entries inside loops.
#include <random>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kState = 0x491468, kTerms = 0x491488;
constexpr uint32_t kLumaTable = 0x491048, kChroma32 = 0x4914B0, kGrey16 = 0x490C48, kAlpha4 = 0x48CFC8;
constexpr uint32_t kPack[3] = {0x486310, 0x48BBA8, 0x48AB90};  // red, green, blue
constexpr uint32_t kBelowBlue = 0x48A788;                        // two routine slots below the blue table
constexpr uint32_t kLuma0 = 0x01800000, kLuma1 = 0x01801000, kCb = 0x01802000, kCr = 0x01803000,
                   kAlpha0 = 0x01804000, kAlpha1 = 0x01805000;
constexpr uint32_t kRegion = 0x01900000, kRegionBytes = 0x10000, kDst0 = 0x01900100, kDst1 = 0x01908100,
                   kPitch = 0x2000;

enum Alpha { kNone, kFour, kOne };
struct Routine {
    uint32_t address;
    bool run, grey;
    Alpha alpha;
    bool x2, v2;
};
// The three families' row and run routines.
const std::vector<Routine> kRoutines = {
    {0x21dba0, 0, 1, kNone, 0, 0}, {0x21dbf0, 1, 1, kNone, 0, 0}, {0x21d240, 0, 1, kNone, 1, 0},
    {0x21d290, 1, 1, kNone, 1, 0}, {0x21d140, 0, 1, kNone, 0, 1}, {0x21d1a0, 1, 1, kNone, 0, 1},
    {0x21d320, 0, 1, kNone, 1, 1}, {0x21d390, 1, 1, kNone, 1, 1}, {0x21dc70, 0, 0, kNone, 0, 0},
    {0x21dd50, 1, 0, kNone, 0, 0}, {0x21d6c0, 0, 0, kNone, 1, 0}, {0x21d7b0, 1, 0, kNone, 1, 0},
    {0x21d470, 0, 0, kNone, 0, 1}, {0x21d560, 1, 0, kNone, 0, 1}, {0x21d900, 0, 0, kNone, 1, 1},
    {0x21da10, 1, 0, kNone, 1, 1},
    {0x21f090, 0, 1, kFour, 0, 0}, {0x21f0f0, 1, 1, kFour, 0, 0}, {0x21e5b0, 0, 1, kFour, 1, 0},
    {0x21e620, 1, 1, kFour, 1, 0}, {0x21e460, 0, 1, kFour, 0, 1}, {0x21e4d0, 1, 1, kFour, 0, 1},
    {0x21e6f0, 0, 1, kFour, 1, 1}, {0x21e780, 1, 1, kFour, 1, 1}, {0x21f1b0, 0, 0, kFour, 0, 0},
    {0x21f2b0, 1, 0, kFour, 0, 0}, {0x21eb30, 0, 0, kFour, 1, 0}, {0x21ec30, 1, 0, kFour, 1, 0},
    {0x21e890, 0, 0, kFour, 0, 1}, {0x21e9a0, 1, 0, kFour, 0, 1}, {0x21edb0, 0, 0, kFour, 1, 1},
    {0x21eed0, 1, 0, kFour, 1, 1},
    {0x2203f0, 0, 1, kOne, 0, 0},  {0x21fb50, 0, 1, kOne, 1, 0},  {0x21fa00, 0, 1, kOne, 0, 1},
    {0x21fa70, 1, 1, kOne, 0, 1},  {0x21fbc0, 0, 1, kOne, 1, 1},  {0x21fc50, 1, 1, kOne, 1, 1},
    {0x220450, 0, 0, kOne, 0, 0},  {0x220000, 0, 0, kOne, 1, 0},  {0x21fd60, 0, 0, kOne, 0, 1},
    {0x21fe70, 1, 0, kOne, 0, 1},  {0x220100, 0, 0, kOne, 1, 1},  {0x220230, 1, 0, kOne, 1, 1},
};
const Routine& Find(uint32_t address) {
    for (const Routine& r : kRoutines)
        if (r.address == address) return r;
    throw std::logic_error("no such routine");
}

struct Layout {  // width and position of red, green, blue
    int w[3], p[3];
};
constexpr Layout k565{{5, 6, 5}, {11, 5, 0}}, k555{{5, 5, 5}, {10, 5, 0}}, k444{{4, 4, 4}, {8, 4, 0}};

struct Convert16Test : GuestFixture {
    std::mt19937 rng{1016};
    int32_t luma[256], chroma[4][256];  // luma terms; Cb->B, Cr->G, Cb->G, Cr->R
    uint32_t pack[3][768], grey[256], alpha4[256];

    uint32_t Rand(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

    void SetUp() override {
        GuestFixture::SetUp();
        WriteGuestU32(kBelowBlue, 0x0021C0DE);
        WriteGuestU32(kBelowBlue + 4, 0x0021F00D);
    }
    void WriteTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            WriteGuestU32(kLumaTable + 4 * i, uint32_t(luma[i]));
            WriteGuestU32(kGrey16 + 4 * i, grey[i]);
            WriteGuestU32(kAlpha4 + 4 * i, alpha4[i]);
            for (uint32_t t = 0; t < 4; ++t) WriteGuestU32(kChroma32 + 1024 * t + 4 * i, uint32_t(chroma[t][i]));
        }
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < 768; ++i) WriteGuestU32(kPack[c] - 1024 + 4 * i, pack[c][i]);
    }
    // Random tables within the ranges the table builder gives.
    void RandomTables() {
        const int lo[4] = {-258, -103, -49, -204}, hi[4] = {256, 104, 50, 202};
        for (uint32_t i = 0; i < 256; ++i) {
            luma[i] = int32_t(Rand(0, 254));
            grey[i] = Rand(0, 0xFFFFFFFF);
            alpha4[i] = Rand(0, 0xFFFFFFFF);
            for (int t = 0; t < 4; ++t) chroma[t][i] = int32_t(Rand(0, uint32_t(hi[t] - lo[t]))) + lo[t];
        }
        for (auto& t : pack)
            for (uint32_t& e : t) e = Rand(0, 0xFFFFFFFF);
        WriteTables();
    }
    // The builder's formulas for a layout.
    static uint32_t Field(const Layout& l, int c, int s) {
        if (s < 0) return 0;
        if (s > 255) return ((1u << l.w[c]) - 1) << l.p[c];
        return uint32_t(s >> (8 - l.w[c])) << l.p[c];
    }
    void FormulaTables(const Layout& l) {
        const int mul[4] = {66101, -26639, -12837, 52299};
        for (int i = 0; i < 256; ++i) {
            luma[i] = i <= 16 ? 0 : i >= 235 ? 254 : int32_t(int64_t(38154) * (i - 16) / 32768);
            const int g = i <= 16 ? 0 : i >= 235 ? 255 : 255 * (i - 16) / 219;
            grey[i] = Field(l, 0, g) | Field(l, 1, g) | Field(l, 2, g);
            alpha4[i] = uint32_t(i & 0xF0) << 8;
            for (int t = 0; t < 4; ++t) chroma[t][i] = int32_t(int64_t(mul[t]) * (i - 128) / 32768);
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 768; ++i) pack[c][i] = Field(l, c, i - 256);
        WriteTables();
    }

    void FillPlanes() {
        for (uint32_t a : {kLuma0, kLuma1, kCb, kCr, kAlpha0, kAlpha1})
            for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(a + i, uint8_t(Rand(0, 255)));
        for (uint32_t i = 0; i < kRegionBytes; i += 4) WriteGuestU32(kRegion + i, 0xA5C3A5C3 ^ i);
        const uint32_t state[18] = {kDst0, kDst1, kLuma0 + 3, kLuma1 + 5, kCb + 7, kCr + 11, kAlpha0 + 13,
                                    kAlpha1 + 17, 0x7E7E0001, 0x7E7E0002, 0x7E7E0003, 0xC1, 0xC2, 0xC3, 0xC4,
                                    0xC5, 0xC6, kPitch};
        for (uint32_t i = 0; i < 18; ++i) WriteGuestU32(kState + 4 * i, state[i]);
    }

    std::vector<uint32_t> State() { return ReadWords(kState, 18); }
    std::vector<uint8_t> Region() {
        std::vector<uint8_t> r(kRegionBytes);
        for (uint32_t i = 0; i < kRegionBytes; ++i) r[i] = ReadGuestU8(kRegion + i);
        return r;
    }

    // A packing lookup; a blue sum below the table packs as its lowest entry.
    uint32_t Packed(int c, int32_t sum) { return pack[c][std::max(sum, -256) + 256]; }
    uint32_t Colour(uint32_t y, const std::vector<uint32_t>& s) {
        const int32_t l = luma[y];
        return Packed(0, l + int32_t(s[10])) | Packed(1, l + int32_t(s[8])) | Packed(2, l + int32_t(s[9]));
    }
    uint32_t AlphaOf(Alpha kind, uint32_t a) { return kind == kFour ? alpha4[a] : kind == kOne ? (a & 0x80) << 8 : 0; }

    struct Outcome {
        std::vector<uint32_t> state;
        std::vector<uint8_t> region;
        uint32_t eax;
    };
    // The expected state, region and result of routine r on the current memory.
    Outcome Model(const Routine& r, uint32_t column, uint32_t count) {
        Outcome o{State(), Region(), column + count};
        auto& s = o.state;
        auto put = [&](uint32_t address, uint32_t v) {
            o.region[address - kRegion] = uint8_t(v);
            o.region[address - kRegion + 1] = uint8_t(v >> 8);
        };
        for (uint32_t k = 0, c = column; k < count; ++k, ++c) {
            const uint32_t cb = ReadGuestU8(s[4]), cr = ReadGuestU8(s[5]);
            if (!r.grey) {
                s[9] = uint32_t(chroma[0][cb]);
                s[8] = uint32_t(chroma[1][cr] + chroma[2][cb]);
                s[10] = uint32_t(chroma[3][cr]);
            }
            for (uint32_t row = 0; row < (r.run ? 2u : 1u); ++row) {
                const uint32_t y = ReadGuestU8(s[2 + row]++);
                uint32_t px = r.grey ? grey[y] : Colour(y, s);
                if (r.alpha != kNone) px |= AlphaOf(r.alpha, ReadGuestU8(s[6 + row]++));
                const uint32_t d = s[row];
                put(d, px);
                if (r.x2) put(d + 2, px);
                if (r.v2) put(d + kPitch, px);
                if (r.x2 && r.v2) put(d + kPitch + 2, px);
                s[row] += r.x2 ? 4 : 2;
            }
            if (!r.grey && (c & 1)) ++s[4], ++s[5];
        }
        return o;
    }
    uint32_t Call(const Routine& r, uint32_t column, uint32_t count) {
        return r.run ? CallCdecl(r.address, {count, column}) : CallCdecl(r.address, {column, count});
    }
    void Check(const Routine& r, uint32_t column, uint32_t count) {
        const Outcome want = Model(r, column, count);
        const uint32_t eax = Call(r, column, count);
        SCOPED_TRACE(testing::Message() << std::hex << r.address << " column " << column << " count " << count);
        if (r.run) {
            EXPECT_EQ(eax, want.eax);
        }
        EXPECT_EQ(State(), want.state);
        EXPECT_TRUE(Region() == want.region) << "destination differs";
    }
    // Writes one pixel's bytes (luma, alpha and chroma) and converts it; the pixel of row 0.
    uint32_t OnePixel(uint32_t address, uint32_t y, uint32_t cb, uint32_t cr, uint32_t a) {
        FillPlanes();
        WriteGuestU8(kLuma0 + 3, uint8_t(y));
        WriteGuestU8(kCb + 7, uint8_t(cb));
        WriteGuestU8(kCr + 11, uint8_t(cr));
        WriteGuestU8(kAlpha0 + 13, uint8_t(a));
        Call(Find(address), 0, 1);
        return ReadGuestU16(kDst0);
    }
};

TEST_F(Convert16Test, EveryRoutineMatchesTheModelOnRandomTables) {
    RandomTables();
    for (const Routine& r : kRoutines)
        for (uint32_t column : {6u, 13u})
            for (uint32_t count : {0u, 1u, 2u, 9u}) {
                if (r.run && count == 0) continue;
                FillPlanes();
                Check(r, column, count);
            }
}

// A run split in two calls, the column carried on, ends as one call does.
TEST_F(Convert16Test, ARunSplitInTwoCallsEndsAsOneCall) {
    RandomTables();
    for (const Routine& r : kRoutines) {
        if (!r.run) continue;
        FillPlanes();
        const Outcome want = Model(r, 5, 9);
        const uint32_t next = CallCdecl(r.address, {4, 5});
        EXPECT_EQ(CallCdecl(r.address, {5, next}), 14u) << std::hex << r.address;
        EXPECT_EQ(State(), want.state) << std::hex << r.address;
        EXPECT_TRUE(Region() == want.region) << std::hex << r.address;
    }
}

TEST_F(Convert16Test, EveryLayoutOfTheBuildersTables) {
    for (const Layout* l : {&k565, &k555, &k444}) {
        FormulaTables(*l);
        for (const Routine& r : kRoutines) {
            FillPlanes();
            Check(r, 3, 9);
        }
    }
    struct Row {
        const Layout* layout;
        uint32_t address, y, cb, cr, a, pixel;
    };
    const Row rows[] = {
        // Grey white and black; colour at luma 235 (term 254) without chroma.
        {&k565, 0x21dba0, 235, 0, 0, 0, 0xFFFF},
        {&k555, 0x21dba0, 235, 0, 0, 0, 0x7FFF},
        {&k444, 0x21dba0, 235, 0, 0, 0, 0x0FFF},
        {&k565, 0x21dba0, 16, 0, 0, 0, 0},
        {&k565, 0x21dc70, 235, 128, 128, 0, 31u << 11 | 63u << 5 | 31},
        {&k444, 0x21dc70, 255, 128, 128, 0, 0x0FFF},
        {&k565, 0x21dc70, 16, 128, 128, 0, 0},
        // Cr 255 (red term 202): red saturates over mid grey.
        {&k565, 0x21dc70, 126, 128, 255, 0, 31u << 11 | Field(k565, 1, 128 + (-26639 * 127) / 32768) |
                                                 Field(k565, 2, 128)},
        // 4-bit alpha: the low four bits of the alpha byte never count.
        {&k444, 0x21f1b0, 16, 128, 128, 0x0F, 0},
        {&k444, 0x21f1b0, 16, 128, 128, 0xF0, 0xF000},
        {&k444, 0x21f090, 16, 128, 128, 0xFF, 0xF000},
        {&k444, 0x21f090, 235, 128, 128, 0x9A, 0x9FFF},
        // 1-bit alpha: bit 7 only.
        {&k555, 0x220450, 16, 128, 128, 0x7F, 0},
        {&k555, 0x220450, 16, 128, 128, 0x80, 0x8000},
        {&k555, 0x2203f0, 235, 128, 128, 0xFF, 0xFFFF},
        {&k555, 0x2203f0, 235, 128, 128, 0x7F, 0x7FFF},
    };
    for (const Row& r : rows) {
        FormulaTables(*r.layout);
        EXPECT_EQ(OnePixel(r.address, r.y, r.cb, r.cr, r.a), r.pixel) << std::hex << r.address << " y " << r.y;
    }
}

// Cb 0 gives a blue term of -258: with luma terms 0 (luma 0 and 16) and 1 (luma 17) the sum
// falls below the blue table, whose two lower neighbours hold routine addresses; blue packs 0.
// A blue term of 2^31 - 1 from a table the builder did not fill wraps with luma 255's term
// below the table too, as the guest's addition does.
TEST_F(Convert16Test, BlueBelowThePackingTablePacksAsZero) {
    FormulaTables(k565);
    chroma[0][255] = INT32_MAX;
    WriteTables();
    struct Row {
        uint32_t y, cb;
        int32_t term;
    } rows[] = {{0, 0, -258}, {16, 0, -258}, {17, 0, -258}, {255, 255, INT32_MAX}};
    for (const Row& r : rows)
        for (uint32_t address : {0x21dc70u, 0x21dd50u, 0x21f1b0u, 0x220450u}) {
            const uint32_t pixel = OnePixel(address, r.y, r.cb, 128, 0);
            EXPECT_EQ(pixel & 0x1F, 0u) << std::hex << address << " y " << r.y;
            EXPECT_EQ(int32_t(ReadGuestU32(kTerms + 4)), r.term);
        }
}

// The foot of the blue table, its first two entries made distinct: with Cb 0 (term -258),
// luma 18 (term 2) gives the sum -256 and reads the first entry, luma 19 (term 3) the second,
// luma 17 (term 1) falls below the table and packs as the first.
TEST_F(Convert16Test, BlueSumsAtTheFootOfThePackingTable) {
    FormulaTables(k565);
    pack[2][0] = 0x11, pack[2][1] = 0x16;
    WriteTables();
    for (const auto& [y, blue] : {std::pair{18u, 0x11u}, {19u, 0x16u}, {17u, 0x11u}})
        for (uint32_t address : {0x21dc70u, 0x21dd50u})
            EXPECT_EQ(OnePixel(address, y, 0, 128, 0) & 0x1F, blue) << std::hex << address << " y " << y;
}

TEST_F(Convert16Test, EntriesHandTheDriversTheirArguments) {
    struct Seen {
        std::vector<uint32_t> args;
        uint32_t ecx, eax;
    } seen;
    for (uint32_t driver : {0x20cb30u, 0x20cf70u})
        Fake(driver, Cdecl(13, [&seen](GuestContext* c, const std::vector<uint32_t>& a) {
                 seen = {a, c->ecx, c->eax};
                 return 0x5E716u;
             }));
    std::vector<uint32_t> a(13);
    for (uint32_t i = 0; i < 13; ++i) a[i] = 0x1000 * (i + 1) + i;
    auto pick = [&](std::initializer_list<int> p) {
        std::vector<uint32_t> v;
        for (int i : p) v.push_back(i ? a[i - 1] : 0);
        return v;
    };
    struct Case {
        uint32_t address;
        int args;
        std::vector<uint32_t> want;
        uint32_t table;
        bool ecx;
    };
    const Case cases[] = {
        {0x21de90, 12, pick({1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 0}), 0x4A2A30, true},
        {0x21dee0, 12, pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 0}), 0x4A2A30, false},
        {0x21f420, 13, pick({1, 2, 3, 4, 5, 6, 8, 9, 11, 13, 12}), 0x4A2AE8, true},
        {0x21f470, 13, pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 12}), 0x4A2AE8, false},
        {0x220550, 13, pick({1, 2, 3, 4, 5, 6, 8, 9, 11, 13, 12}), 0x4A2BA0, true},
        {0x2205a0, 13, pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 12}), 0x4A2BA0, false},
    };
    for (const Case& c : cases) {
        seen = {};
        ctx.ecx = 0xECEC;
        // CallStdcall checks that the entry removes its 48 or 52 argument bytes.
        const uint32_t eax =
            c.args == 12
                ? CallStdcall(c.address, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]})
                : CallStdcall(c.address,
                              {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]});
        EXPECT_EQ(eax, 0x5E716u);
        std::vector<uint32_t> want = c.want;
        want.push_back(c.table);
        seen.args.resize(want.size());
        EXPECT_EQ(seen.args, want) << std::hex << c.address;
        EXPECT_EQ(seen.eax, a[9]);
        if (c.ecx) {
            EXPECT_EQ(seen.ecx, a[6]);
        }
    }
}

// The entries inside the loops, entered with the registers their comments name, end as a
// call of their routine from the start does.
TEST_F(Convert16Test, EntriesInsideTheLoopsFinishThePixelAndTheCall) {
    RandomTables();
    struct Case {
        uint32_t entry, routine, column;
    };
    const Case cases[] = {
        {0x21d81b, 0x21d7b0, 5},  // rgb16 x2 run, at the store of the advanced luma_row0
        {0x21e479, 0x21e460, 4},  // grey argb4444 v2 row, alpha byte loaded
        {0x21e552, 0x21e4d0, 4},  // grey argb4444 v2 run, at row 1's store
        {0x21ee00, 0x21edb0, 5},  // argb4444 x2v2 row, at the store of g_term
        {0x220020, 0x220000, 3},  // argb1555 x2 row, loop head
        {0x220400, 0x2203f0, 3},  // grey argb1555 row, loop head
        {0x21e779, 0x21e780, 7},  // the filler before the grey argb4444 x2v2 run
    };
    for (const Case& c : cases) {
        const Routine& r = Find(c.routine);
        FillPlanes();
        const uint32_t count = 3;
        const Outcome want = Model(r, c.column, count);
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        if (c.entry == 0x21e779) {
            EXPECT_EQ(CallCdecl(c.entry, {count, c.column}), c.column + count);
        } else {
            const auto s = State();
            const uint32_t cb = ReadGuestU8(s[4]), cr = ReadGuestU8(s[5]);
            const uint32_t y0 = ReadGuestU8(s[2]), y1 = ReadGuestU8(s[3]), a0 = ReadGuestU8(s[6]),
                           a1 = ReadGuestU8(s[7]);
            PrepareCall(r.run ? std::initializer_list<uint32_t>{count, c.column}
                              : std::initializer_list<uint32_t>{c.column, count});
            for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
                ctx.esp -= 4;
                WriteGuestU32(ctx.esp, v);
            }
            ctx.esi = c.column;
            ctx.edi = count;
            ctx.ebx = ctx.eax = ctx.ecx = ctx.edx = 0xDEAD0000;
            switch (c.entry) {
            case 0x21d81b:
                WriteGuestU32(kTerms, uint32_t(chroma[1][cr] + chroma[2][cb]));
                WriteGuestU32(kTerms + 4, uint32_t(chroma[0][cb]));
                WriteGuestU32(kTerms + 8, uint32_t(chroma[3][cr]));
                ctx.eax = s[2] + 1;
                ctx.edx = y0;
                break;
            case 0x21e479:
                WriteGuestU32(kState + 24, s[6] + 1);
                ctx.ecx = a0;
                break;
            case 0x21e552: {
                // Row 0's pixel stored, row 1's pixel formed.
                const uint32_t px0 = grey[y0] | alpha4[a0];
                WriteGuestU16(kDst0, uint16_t(px0));
                WriteGuestU16(kDst0 + kPitch, uint16_t(px0));
                WriteGuestU32(kState, kDst0 + 2);
                for (int w : {2, 3, 6, 7}) WriteGuestU32(kState + 4 * w, s[w] + 1);
                ctx.eax = grey[y1] | alpha4[a1];
                break;
            }
            case 0x21ee00:
                WriteGuestU32(kTerms + 4, uint32_t(chroma[0][cb]));
                ctx.eax = uint32_t(chroma[1][cr] + chroma[2][cb]);
                ctx.ecx = cr;
                break;
            }
            const GuestFunction f = LookupGuestFunction(c.entry);
            ASSERT_NE(f, nullptr);
            f(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop - 4 * (r.run ? 2u : 2u));
            EXPECT_EQ(ctx.esi, kSentinelEsi);
            EXPECT_EQ(ctx.edi, kSentinelEdi);
            EXPECT_EQ(ctx.ebx, kSentinelEbx);
            if (r.run) {
                EXPECT_EQ(ctx.eax, want.eax);
            }
        }
        EXPECT_EQ(State(), want.state);
        EXPECT_TRUE(Region() == want.region);
    }
}

}  // namespace
