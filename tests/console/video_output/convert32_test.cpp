// The 32-bit converters (X8R8G8B8 and A8R8G8B8) against a model written here from the
// formulas: random planes and random in-range tables, every pointer of the row state, the
// scratch words, the destination with guard bytes around it and the result; the formula
// tables' edge rows; the entries against recording row drivers; the entries inside loops.
#include "yuv_planes.h"

namespace {

using namespace yuv_test;

constexpr uint32_t kTerms = 0x491488;
constexpr uint32_t kLumaClampPtr = 0x48FC18, kClamp8 = 0x490038, kGrey32 = 0x48B3A8, kChroma32 = 0x4914B0;
constexpr uint32_t kLowWords = 0x490030;  // the two words below the clamp table

struct Routine {
    uint32_t address;
    bool run, grey, alpha, x2, v2;
};
// Both families' sixteen row and run routines.
const std::vector<Routine> kRoutines = {
    {0x21b3e0, 0, 0, 0, 0, 0}, {0x21b4c0, 1, 0, 0, 0, 0}, {0x21b300, 0, 1, 0, 0, 0}, {0x21b350, 1, 1, 0, 0, 0},
    {0x21ac60, 0, 0, 0, 1, 0}, {0x21ad40, 1, 0, 0, 1, 0}, {0x21a940, 0, 1, 0, 1, 0}, {0x21a990, 1, 1, 0, 1, 0},
    {0x21ae70, 0, 0, 0, 0, 1}, {0x21af50, 1, 0, 0, 0, 1}, {0x21aa20, 0, 1, 0, 0, 1}, {0x21aa80, 1, 1, 0, 0, 1},
    {0x21b090, 0, 0, 0, 1, 1}, {0x21b190, 1, 0, 0, 1, 1}, {0x21ab20, 0, 1, 0, 1, 1}, {0x21ab90, 1, 1, 0, 1, 1},
    {0x21c890, 0, 0, 1, 0, 0}, {0x21c980, 1, 0, 1, 0, 0}, {0x21c760, 0, 1, 1, 0, 0}, {0x21c7d0, 1, 1, 1, 0, 0},
    {0x21bfc0, 0, 0, 1, 1, 0}, {0x21c0c0, 1, 0, 1, 1, 0}, {0x21bbc0, 0, 1, 1, 1, 0}, {0x21bc30, 1, 1, 1, 1, 0},
    {0x21c230, 0, 0, 1, 0, 1}, {0x21c330, 1, 0, 1, 0, 1}, {0x21bcf0, 0, 1, 1, 0, 1}, {0x21bd60, 1, 1, 1, 0, 1},
    {0x21c4a0, 0, 0, 1, 1, 1}, {0x21c5c0, 1, 0, 1, 1, 1}, {0x21be30, 0, 1, 1, 1, 1}, {0x21bec0, 1, 1, 1, 1, 1},
};

struct Convert32Test : yuv_test::YuvPlanesFixture {
    int luma[256];                    // video_luma_table values behind the clamp pointers
    uint32_t clamp[768], grey[256];   // clamp table, grey pixels
    int32_t chroma[4][256];           // Cb->B, Cr->G, Cb->G, Cr->R

    void SetUp() override {
        GuestFixture::SetUp();
        WriteGuestU32(kLowWords, 0x5A17C3E1);
        WriteGuestU32(kLowWords + 4, 0x6B28D4F2);
    }
    void WriteTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            WriteGuestU32(kLumaClampPtr + 4 * i, 0x490438 + 4 * uint32_t(luma[i]));
            WriteGuestU32(kGrey32 + 4 * i, grey[i]);
            for (uint32_t t = 0; t < 4; ++t) WriteGuestU32(kChroma32 + 1024 * t + 4 * i, uint32_t(chroma[t][i]));
        }
        for (uint32_t i = 0; i < 768; ++i) WriteGuestU32(kClamp8 + 4 * i, clamp[i]);
    }
    // Random tables within the ranges the table builder gives.
    void RandomTables() {
        const int lo[4] = {-258, -103, -49, -204}, hi[4] = {256, 104, 50, 202};
        for (uint32_t i = 0; i < 256; ++i) {
            luma[i] = int(Rand(0, 254));
            grey[i] = Rand(0, 0xFFFFFF);
            for (int t = 0; t < 4; ++t) chroma[t][i] = int(Rand(0, uint32_t(hi[t] - lo[t]))) + lo[t];
        }
        for (uint32_t i = 0; i < 768; ++i) clamp[i] = Rand(0, 255);
        WriteTables();
    }
    // The builder's formulas.
    void FormulaTables() {
        const int mul[4] = {66101, -26639, -12837, 52299};
        for (int i = 0; i < 256; ++i) {
            luma[i] = i <= 16 ? 0 : i >= 235 ? 254 : int(int64_t(38154) * (i - 16) / 32768);
            const uint32_t g = i <= 16 ? 0 : i >= 235 ? 255 : uint32_t(255 * (i - 16) / 219);
            grey[i] = g * 0x010101;
            for (int t = 0; t < 4; ++t) chroma[t][i] = int(int64_t(mul[t]) * (i - 128) / 32768);
        }
        for (int i = 0; i < 768; ++i) clamp[i] = i < 256 ? 0 : i < 512 ? uint32_t(i - 256) : 255;
        WriteTables();
    }

    uint32_t Channel(uint32_t y, int32_t term) {
        const int index = 256 + luma[y] + term;
        return clamp[index < 0 ? 0 : index];  // below the table reads its first entry
    }
    // The model: the expected state, region and result of routine r on the current memory.
    struct Outcome {
        std::vector<uint32_t> state;
        std::vector<uint8_t> region;
        uint32_t eax;
    };
    Outcome Model(const Routine& r, uint32_t column, uint32_t count) {
        Outcome o{State(), Region(), column + count};
        auto& s = o.state;
        auto put = [&](uint32_t address, uint32_t v) {
            for (int k = 0; k < 4; ++k) o.region[address - kRegion + k] = uint8_t(v >> (8 * k));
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
                uint32_t px = r.grey ? grey[y]
                                     : Channel(y, int32_t(s[10])) << 16 | Channel(y, int32_t(s[8])) << 8 |
                                           Channel(y, int32_t(s[9]));
                if (r.alpha) px |= uint32_t(ReadGuestU8(s[6 + row]++)) << 24;
                const uint32_t d = s[row];
                put(d, px);
                if (r.x2) put(d + 4, px);
                if (r.v2) put(d + kPitch, px);
                if (r.x2 && r.v2) put(d + kPitch + 4, px);
                s[row] += r.x2 ? 8 : 4;
            }
            if (!r.grey && (c & 1)) ++s[4], ++s[5];
        }
        return o;
    }
    void Check(const Routine& r, uint32_t column, uint32_t count) {
        const Outcome want = Model(r, column, count);
        const uint32_t eax = r.run ? CallCdecl(r.address, {count, column}) : CallCdecl(r.address, {column, count});
        SCOPED_TRACE(testing::Message() << std::hex << r.address << " column " << column << " count " << count);
        if (r.run) {
            EXPECT_EQ(eax, want.eax);
        }
        ExpectOutcome(want.state, want.region, "");
    }
    // Writes one pixel's bytes (luma, alpha on both rows; chroma) and converts it.
    uint32_t OnePixel(uint32_t address, bool run, uint32_t y, uint32_t cb, uint32_t cr, uint32_t a) {
        FillPlanes();
        WriteGuestU8(kLuma0 + 3, uint8_t(y));
        WriteGuestU8(kCb + 7, uint8_t(cb));
        WriteGuestU8(kCr + 11, uint8_t(cr));
        WriteGuestU8(kAlpha0 + 13, uint8_t(a));
        run ? CallCdecl(address, {1, 0}) : CallCdecl(address, {0, 1});
        return ReadGuestU32(kDst0);
    }

};

TEST_F(Convert32Test, EveryRoutineMatchesTheModelOnRandomTables) {
    RandomTables();
    for (const Routine& r : kRoutines)
        for (uint32_t column : {6u, 13u})
            for (uint32_t count : {0u, 1u, 2u, 9u}) {
                if (r.run && count == 0) continue;
                FillPlanes();
                Check(r, column, count);
            }
}

TEST_F(Convert32Test, EveryRoutineMatchesTheModelOnTheBuildersTables) {
    FormulaTables();
    for (const Routine& r : kRoutines) {
        FillPlanes();
        Check(r, 3, 9);
    }
}

TEST_F(Convert32Test, EdgeRowsOfTheBuildersTables) {
    FormulaTables();
    struct Row {
        uint32_t address, y, cb, cr, a, pixel;
    };
    const Row rows[] = {
        {0x21b3e0, 16, 128, 128, 0, 0},          {0x21b3e0, 235, 128, 128, 0, 0xFEFEFE},
        {0x21b300, 235, 128, 128, 0, 0xFFFFFF},  {0x21b300, 16, 128, 128, 0, 0},
        {0x21c890, 255, 128, 128, 0, 0x00FEFEFE}, {0x21c890, 255, 128, 128, 255, 0xFFFEFEFE},
        {0x21c760, 235, 128, 128, 0xA7, 0xA7FFFFFF},
    };
    for (const Row& r : rows)
        EXPECT_EQ(OnePixel(r.address, false, r.y, r.cb, r.cr, r.a), r.pixel) << std::hex << r.address;
    // Cb 0: blue term -258; luma values 0, 0 and 1 reach below the table, whose two
    // lower neighbours are non-zero; blue stays 0.
    for (uint32_t y : {0u, 16u, 17u})
        for (uint32_t address : {0x21b3e0u, 0x21c980u})
            EXPECT_EQ(OnePixel(address, address == 0x21c980u, y, 0, 128, 0x33) & 0xFF, 0u) << y;
    // The foot of the clamp table, its first two words made distinct: with Cb 0, luma 18
    // (value 2) reads the first word, luma 19 (value 3) the second, luma 17 (value 1) the
    // first again.
    clamp[0] = 0x3A, clamp[1] = 0x4B;
    WriteTables();
    for (const auto& [y, blue] : {std::pair{18u, 0x3Au}, {19u, 0x4Bu}, {17u, 0x3Au}})
        for (uint32_t address : {0x21b3e0u, 0x21b4c0u})
            EXPECT_EQ(OnePixel(address, address == 0x21b4c0u, y, 0, 128, 0) & 0xFF, blue) << std::hex << address << " y " << y;
}

TEST_F(Convert32Test, EntriesHandTheDriversTheirArguments) {
    struct Seen {
        std::vector<uint32_t> args;
        uint32_t ecx, eax;
    } seen;
    for (uint32_t driver : {0x20cb30u, 0x20cf70u})
        Fake(driver, Cdecl(13, [&seen](GuestContext* c, const std::vector<uint32_t>& a) {
                 seen = {a, c->ecx, c->eax};
                 return 0x5E7A7u;
             }));
    std::vector<uint32_t> a(13);
    for (uint32_t i = 0; i < 13; ++i) a[i] = 0x1000 * (i + 1) + i;
    auto call = [&](uint32_t address, int n) {
        seen = {};
        ctx.ecx = 0xECEC;
        return n == 12
                   ? CallStdcall(address, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]})
                   : CallStdcall(address,
                                 {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]});
    };
    auto pick = [&](std::initializer_list<int> p) {
        std::vector<uint32_t> v;
        for (int i : p) v.push_back(i ? a[i - 1] : 0);
        return v;
    };
    struct Case {
        uint32_t address;
        int args;
        std::vector<uint32_t> want;
        bool ecx;
    };
    const Case cases[] = {
        {0x21b5e0, 12, pick({1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 0}), true},
        {0x21b630, 12, pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 0}), false},
        {0x21cad0, 13, pick({1, 2, 3, 4, 5, 6, 8, 9, 11, 13, 12}), true},
        {0x21cb20, 13, pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 12}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.address, c.args), 0x5E7A7u);
        std::vector<uint32_t> want = c.want;
        want.push_back(c.args == 12 ? 0x4A28C0 : 0x4A2978);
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
TEST_F(Convert32Test, EntriesInsideTheLoopsFinishThePixelAndTheRun) {
    RandomTables();
    struct Case {
        uint32_t entry;
        Routine routine;
        uint32_t column;
    };
    const Case cases[] = {
        {0x21af00, kRoutines[8], 4},    // v2 row, at the blue merge of row 0
        {0x21c409, kRoutines[25], 5},   // argb v2 run, at row 1's alpha join
        {0x21c644, kRoutines[29], 4},   // argb x2v2 run, at row 0's green lookup
        {0x21c741, kRoutines[29], 5},   // argb x2v2 run, at the chroma step after an odd column
        {0x21bce9, kRoutines[26], 5},   // the filler before the grey argb v2 row
    };
    for (const Case& c : cases) {
        const Routine& r = c.routine;
        FillPlanes();
        const uint32_t count = 3;
        const Outcome want = Model(r, c.column, count);
        // Convert the first pixel's part by hand up to the entry's place.
        const auto s = State();
        const uint32_t cb = ReadGuestU8(s[4]), cr = ReadGuestU8(s[5]);
        const uint32_t bt = uint32_t(chroma[0][cb]), gt = uint32_t(chroma[1][cr] + chroma[2][cb]),
                       rt = uint32_t(chroma[3][cr]);
        const uint32_t y0 = ReadGuestU8(s[2]), y1 = ReadGuestU8(s[3]), a0 = ReadGuestU8(s[6]);
        if (c.entry == 0x21bce9) {
            EXPECT_EQ(CallCdecl(c.entry, {c.column, count}), c.column + count);
        } else {
            PrepareCall(r.run ? std::initializer_list<uint32_t>{count, c.column}
                              : std::initializer_list<uint32_t>{c.column, count});
            for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
                ctx.esp -= 4;
                WriteGuestU32(ctx.esp, v);
            }
            WriteGuestU32(kTerms, gt);
            WriteGuestU32(kTerms + 4, bt);
            WriteGuestU32(kTerms + 8, rt);
            ctx.esi = c.column;
            ctx.edi = count;
            ctx.ebx = 0x0BADB0B0;
            const uint32_t p0 = 0x490438 + 4 * uint32_t(luma[y0]), p1 = 0x490438 + 4 * uint32_t(luma[y1]);
            const uint32_t px0 = a0 << 24 | Channel(y0, int32_t(rt)) << 16 | Channel(y0, int32_t(gt)) << 8 |
                                 Channel(y0, int32_t(bt));
            auto store0 = [&] {  // row 0 of the x2v2 routine
                for (uint32_t d : {kDst0, kDst0 + 4, kDst0 + kPitch, kDst0 + kPitch + 4}) WriteGuestU32(d, px0);
                WriteGuestU32(kState, kDst0 + 8);
            };
            switch (c.entry) {
            case 0x21af00:
                WriteGuestU32(kState + 8, s[2] + 1);
                ctx.eax = Channel(y0, int32_t(rt)) << 16 | Channel(y0, int32_t(gt)) << 8;
                ctx.ecx = Channel(y0, int32_t(bt));
                ctx.edx = 0xDEAD0001;
                break;
            case 0x21c409:
                WriteGuestU32(kState + 8, s[2] + 1);
                WriteGuestU32(kState + 24, s[6] + 1);
                WriteGuestU32(kDst0, px0);
                WriteGuestU32(kDst0 + kPitch, px0);
                WriteGuestU32(kState, kDst0 + 4);
                WriteGuestU32(kState + 12, s[3] + 1);
                ctx.ecx = Channel(y1, int32_t(rt));
                ctx.edx = p1;
                ctx.eax = 0xDEAD0002;
                break;
            case 0x21c644:  // before the alpha byte is read and joined
                WriteGuestU32(kState + 8, s[2] + 1);
                ctx.eax = Channel(y0, int32_t(rt)) << 16;
                ctx.edx = p0;
                ctx.ecx = 0xDEAD0003;
                break;
            case 0x21c741: {
                // The whole first pixel on both rows, then the step.
                store0();
                const uint32_t a1 = ReadGuestU8(s[7]);
                const uint32_t px1 = a1 << 24 | Channel(y1, int32_t(rt)) << 16 | Channel(y1, int32_t(gt)) << 8 |
                                     Channel(y1, int32_t(bt));
                for (uint32_t d : {kDst1, kDst1 + 4, kDst1 + kPitch, kDst1 + kPitch + 4}) WriteGuestU32(d, px1);
                WriteGuestU32(kState + 4, kDst1 + 8);
                for (int w : {2, 3, 6, 7}) WriteGuestU32(kState + 4 * w, s[w] + 1);
                ctx.ecx = s[4] + 1;
                ctx.edx = s[5] + 1;
                ctx.eax = 0xDEAD0004;
                break;
            }
            }
            const GuestFunction f = LookupGuestFunction(c.entry);
            ASSERT_NE(f, nullptr);
            f(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop - 8 + 0);
            EXPECT_EQ(ctx.esi, kSentinelEsi);
            EXPECT_EQ(ctx.edi, kSentinelEdi);
            EXPECT_EQ(ctx.ebx, kSentinelEbx);
            if (r.run) {
                EXPECT_EQ(ctx.eax, want.eax);
            }
        }
        ExpectOutcome(want.state, want.region, std::to_string(c.entry));
    }
}

// The group routine against the per-lane arithmetic evaluated here: random tables whose
// halves differ, per-lane constants, luma around the offset and sums past the clamp range.
TEST_F(Convert32Test, GroupRoutineMatchesTheLaneArithmetic) {
    constexpr uint32_t kTables16 = 0x4924B0;
    const uint16_t offset[4] = {16, 17, 15, 18}, gain[4] = {0x2542, 0x2543, 0x2541, 0x2544},
                   bias[4] = {0x7F00, 0x7F3C, 0x7F81, 0x7FE0};
    for (int i = 0; i < 4; ++i) {
        WriteGuestU16(0x2C2038 + 2 * i, offset[i]);
        WriteGuestU16(0x2C2040 + 2 * i, gain[i]);
        WriteGuestU16(0x2C2048 + 2 * i, bias[i]);
    }
    uint32_t t16[4][256];  // Cb->B, Cr->G, Cb->G, Cr->R
    for (auto& t : t16)
        for (uint32_t& e : t) {
            const uint32_t low = uint32_t(Rand(0, 0x3FF) - 0x200) & 0xFFFF;  // before the high half
            e = low | (uint32_t(Rand(0, 0x3FF) - 0x200) << 16);
        }
    // A few entries past the clamp range on both sides.
    t16[0][250] = 0x7F007F00;
    t16[3][3] = 0xFEB0FEB0;  // -336: a negative sum
    for (int t = 0; t < 4; ++t)
        for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(kTables16 + 1024 * t + 4 * i, t16[t][i]);
    auto lane = [](uint32_t entry, int i) { return int16_t(entry >> (16 * (i & 1))); };
    for (uint32_t n : {1u, 2u, 5u}) {
        FillPlanes();
        WriteGuestU8(kLuma0 + 3, 15);   // below the offset
        WriteGuestU8(kLuma0 + 4, 255);
        WriteGuestU8(kCb + 7, 250);
        WriteGuestU8(kCr + 12, 3);
        auto want = State();
        std::vector<uint8_t> region = Region();
        for (uint32_t row = 0; row < 2; ++row) {
            uint32_t cb = want[4], cr = want[5];
            for (uint32_t g = 0; g < n; ++g) {
                for (uint32_t i = 0; i < 4; ++i) {
                    const int y = ReadGuestU8(want[2 + row] + 4 * g + i);
                    const int scaled = uint16_t(std::max(y - offset[i], 0) << 2);
                    const int l = (int16_t(scaled) * int16_t(gain[i])) >> 16;
                    const uint32_t b = ReadGuestU8(cb + 2 * g + i / 2), r = ReadGuestU8(cr + 2 * g + i / 2);
                    auto channel = [&](int contribution) {
                        const int sum = int16_t(uint16_t(contribution + l));
                        const int sat = std::min(sum + bias[i], 32767);
                        return uint32_t(std::max(int(uint16_t(sat)) - bias[i], 0));  // unsigned
                    };
                    const uint32_t px = channel(lane(t16[3][r], i)) << 16 |
                                        channel(int16_t(uint16_t(lane(t16[2][b], i) + lane(t16[1][r], i)))) << 8 |
                                        channel(lane(t16[0][b], i));
                    for (int k = 0; k < 4; ++k)
                        region[want[row] + 16 * g + 4 * i - kRegion + k] = uint8_t(px >> (8 * k));
                }
            }
            want[row] += 16 * n;
            want[2 + row] += 4 * n;
        }
        want[4] += 2 * n;
        want[5] += 2 * n;
        ctx.eax = 0;
        CallStdcall(0x21b680, {n});
        ExpectOutcome(want, region, std::to_string(n));
    }
}

}  // namespace
