// The MMX group converters against the lane arithmetic evaluated here (saturating add and
// subtract, high half of a signed product, word shifts): random tables whose halves
// differ, per-lane constants, every output packing, both chroma phases, doubled width and
// grey; every pointer of the row state and the destination with guard bytes; split calls;
// the entries inside the routines.
#include <algorithm>
#include <cstdio>

#include "yuv_planes.h"

namespace {

using namespace yuv_test;

// Four tables of 256 dwords start here, 1024 bytes apart. Each entry packs two signed 16-bit
// halves, one for each of the two pixels that share a chroma sample.
constexpr uint32_t kTables16 = 0x4924B0;

struct Group {
    uint32_t address;
    char pack;  // R rgb32, A argb32, S shift-driven 16-bit, 4 argb4444, 1 argb1555, g grey16, G grey32
    // odd starts the row on the second half of a chroma sample; x2 writes each pixel twice.
    bool odd, x2;
};
// The entry-point test picks rows of this table by index, so a reordering must update its cases
// too.
const Group kGroups[] = {
    {0x21b680, 'R', 0, 0}, {0x21cb70, 'A', 0, 0}, {0x21df30, 'S', 0, 0}, {0x21e180, 'S', 1, 0},
    {0x21f4c0, '4', 0, 0}, {0x21f720, '4', 1, 0}, {0x2205f0, '1', 0, 0}, {0x220850, '1', 1, 0},
    {0x220c80, 'S', 0, 1}, {0x220ee0, 'S', 1, 1}, {0x2215a0, 'R', 0, 1}, {0x221820, 'R', 1, 1},
    {0x2211e0, 'g', 0, 0}, {0x220b40, 'g', 0, 1}, {0x221b40, 'G', 0, 0}, {0x2213e0, 'G', 0, 1},
};
bool Grey(const Group& g) { return g.pack == 'g' || g.pack == 'G'; }
bool Alpha(const Group& g) { return g.pack == 'A' || g.pack == '4' || g.pack == '1'; }
uint32_t PixelBytes(const Group& g) { return g.pack == 'R' || g.pack == 'A' || g.pack == 'G' ? 4 : 2; }

struct GroupsTest : yuv_test::YuvPlanesFixture {
    // The lanes differ so that a swapped lane shows up in the output. The bias sets the ceiling:
    // 32767 - 0x7F00 is 255, but lane 2 with 0x7F2A stops at 213.
    uint16_t offset[4] = {16, 19, 13, 22}, gain[4] = {0x2542, 0x2549, 0x253B, 0x2551},
             bias[4] = {0x7F00, 0x7F13, 0x7F2A, 0x7F09};
    // The same scheme with a ceiling of 31 in lane 0 (32767 - 0x7FE0). The multiplier then copies
    // the value to several bit positions: 31 * 0x0841 = 0xFFDF.
    uint16_t grey_gain[4] = {0x2542, 0x2561, 0x2533, 0x2570}, grey_bias[4] = {0x7FE0, 0x7FE3, 0x7FE1, 0x7FE6},
             grey_mul[4] = {0x0841, 0x0843, 0x0845, 0x0847};
    uint16_t mul32[4] = {0x0101, 0x0001, 0x0103, 0x0002}, mul32x2[4] = {0x0107, 0x0004, 0x0109, 0x0005};
    uint64_t shifts[6] = {0, 5, 11, 3, 2, 3};  // left b, g, r; right b, g, r
    uint32_t t16[4][256];

    void SetUp() override {
        GuestFixture::SetUp();
        for (auto& t : t16)
            for (uint32_t& e : t) {
                const uint32_t low = (Rand(0, 0x3FF) - 0x200) & 0xFFFF;  // before the high half
                e = low | (Rand(0, 0x3FF) - 0x200) << 16;
            }
        // FillPlanes plants the chroma bytes 250 and 3 that select this entry and the next.
        t16[0][250] = 0x7F007F00;  // past the clamp range
        // 0xFEB0 is -336, more than the brightest luma can lift back above zero, so red clamps to
        // 0.
        t16[3][3] = 0xFEB0FEB0;    // a negative sum
        for (int t = 0; t < 4; ++t)
            for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(kTables16 + 1024 * t + 4 * i, t16[t][i]);
        WriteConstants();
    }
    void WriteConstants() {
        auto lanes = [](uint32_t address, const uint16_t* v) {
            for (int i = 0; i < 4; ++i) WriteGuestU16(address + 2 * i, v[i]);
        };
        lanes(0x2C2038, offset);
        lanes(0x2C2040, gain);
        lanes(0x2C2048, bias);
        lanes(0x2C2058, grey_gain);
        lanes(0x2C2060, grey_bias);
        lanes(0x2C2050, grey_mul);
        lanes(0x2C2020, mul32);
        lanes(0x2C2010, mul32x2);
        for (int i = 0; i < 6; ++i) {
            // Each count goes out as two dwords, because the shift tests use counts whose high
            // dword is not zero.
            WriteGuestU32(0x486B20 + 8 * i, uint32_t(shifts[i]));
            WriteGuestU32(0x486B24 + 8 * i, uint32_t(shifts[i] >> 32));
        }
    }
    void FillPlanes() {
        YuvPlanesFixture::FillPlanes();
        WriteGuestU8(kLuma0 + 3, uint8_t(offset[0] - 1));  // below the offset
        WriteGuestU8(kLuma0 + 4, 255);
        WriteGuestU8(kCb + 7, 250);
        WriteGuestU8(kCr + 12, 3);
    }

    // Clamps by saturation at both ends. With b = 0x7F00, c = 300 gives 32812, held at 32767, and
    // the subtraction leaves 255; c = -5 gives 32507, and the subtraction stops at 0.
    static uint32_t Clamp(int c, uint16_t b) {
        const int sum = int16_t(uint16_t(c));
        const int sat = std::clamp(sum + int(int16_t(b)), -32768, 32767);
        return uint32_t(std::max(int(uint16_t(sat)) - int(b), 0));  // unsigned saturating
    }
    // Any count above 15 clears the result, judged on all 64 bits. For v = 0xFF, right 3 and left
    // 11 give 31 << 11 = 0xF800.
    static uint32_t Shift(uint32_t v, uint64_t right, uint64_t left) {
        const uint32_t r = right > 15 ? 0 : v >> right;
        return left > 15 ? 0 : uint16_t(r << left);
    }
    // Luma below the offset counts as 0. For y = 235 in lane 0: 219 << 2 = 876, times 0x2542, high
    // half 127.
    int ColourLuma(uint32_t y, int j) {
        const uint16_t scaled = uint16_t(std::max(int(y) - offset[j], 0) << 2);
        return (int16_t(scaled) * int16_t(gain[j])) >> 16;
    }

    // One row of the routine: pixels into region, pointers in state (chroma from cb, cr).
    void ModelRow(const Group& g, uint32_t row, uint32_t count, std::vector<uint32_t>& s, std::vector<uint8_t>& region,
                  uint32_t& cb, uint32_t& cr) {
        uint32_t d = s[row];
        // count is in groups of four source pixels, and doubling widens only the output.
        const uint32_t end = d + count * 4 * PixelBytes(g) * (g.x2 ? 2 : 1);
        auto put = [&](uint32_t v) {
            for (int copy = 0; copy < (g.x2 ? 2 : 1); ++copy) {
                for (uint32_t k = 0; k < PixelBytes(g); ++k) region[d - kRegion + k] = uint8_t(v >> (8 * k));
                d += PixelBytes(g);
            }
        };
        // The end is tested after a step, so at least one step runs. A grey step makes eight
        // pixels, two groups, which is why an odd grey count overshoots.
        do {
            if (Grey(g)) {
                for (uint32_t j = 0; j < 8; ++j) {
                    const uint32_t y = ReadGuestU8(s[2 + row]++), lane = j % 4;
                    if (g.pack == 'g') {
                        // Unlike ColourLuma there is no shift by 2 here, so y = 235 in lane 0
                        // gives 31 instead of 127.
                        const int l =
                            (int16_t(uint16_t(std::max(int(y) - offset[lane], 0))) * int16_t(grey_gain[lane])) >> 16;
                        put(uint16_t(Clamp(l, grey_bias[lane]) * grey_mul[lane]));
                    } else {
                        const uint32_t v = Clamp(ColourLuma(y, int(lane)), bias[lane]);
                        // Even pixels use multipliers 0 and 1, odd pixels 2 and 3. For v = 0x7F,
                        // the pair 0x0101 and 0x0001 gives 0x007F7F7F.
                        const uint16_t* m = (g.x2 ? mul32x2 : mul32) + 2 * (j & 1);
                        put(uint16_t(v * m[0]) | uint32_t(uint16_t(v * m[1])) << 16);
                    }
                }
                // Jumps to the d < end test and skips the chroma and alpha steps, since grey has
                // moved its luma pointer already.
                continue;
            }
            for (uint32_t j = 0; j < 4; ++j) {
                const uint32_t y = ReadGuestU8(s[2 + row] + j);
                const int l = ColourLuma(y, int(j));
                // For j = 0..3 the even phase reads samples 0, 0, 1, 1 with halves 0, 1, 0, 1. The
                // odd phase reads samples 0, 1, 1, 2 with halves 1, 0, 1, 0, so it looks one
                // sample past the two that the group consumes.
                const uint32_t k = g.odd ? (j + 1) / 2 : j / 2, half = g.odd ? (j + 1) & 1 : j & 1;
                auto lane = [&](int t, uint32_t plane) {
                    return int(int16_t(t16[t][ReadGuestU8(plane + k)] >> (16 * half)));
                };
                // Green is the sum of a cb and a cr entry, wrapped to 16 bits before luma is
                // added; blue and red need one table each.
                const uint32_t b = Clamp(lane(0, cb) + l, bias[j]),
                               gr = Clamp(int16_t(lane(2, cb) + lane(1, cr)) + l, bias[j]),
                               r = Clamp(lane(3, cr) + l, bias[j]);
                const uint32_t a = Alpha(g) ? ReadGuestU8(s[6 + row] + j) : 0;
                switch (g.pack) {
                case 'R': put(r << 16 | gr << 8 | b); break;
                case 'A': put(a << 24 | r << 16 | gr << 8 | b); break;
                case 'S':
                    put(Shift(b, shifts[3], shifts[0]) | Shift(gr, shifts[4], shifts[1]) |
                        Shift(r, shifts[5], shifts[2]));
                    break;
                case '4': put(b >> 4 | (gr >> 4) << 4 | (r >> 4) << 8 | (a >> 4) << 12); break;
                // Only the top bit of alpha survives: 0x80 sets bit 15, 0x7F leaves it clear.
                case '1': put(b >> 3 | (gr >> 3) << 5 | (r >> 3) << 10 | (a & 0x80) << 8); break;
                }
            }
            s[2 + row] += 4;
            if (Alpha(g)) s[6 + row] += 4;
            cb += 2;
            cr += 2;
        } while (d < end);
        // A grey row stores where it really stopped, which for an odd count lies past end.
        s[row] = Grey(g) ? d : end;
    }
    struct Outcome {
        std::vector<uint32_t> state;
        std::vector<uint8_t> region;
    };
    // Reads planes and pointers from guest memory, so it must run after FillPlanes and before the
    // call under test, which moves the pointers.
    Outcome Model(const Group& g, uint32_t count) {
        Outcome o{State(), Region()};
        uint32_t cb = o.state[4], cr = o.state[5];
        ModelRow(g, 0, count, o.state, o.region, cb, cr);
        // Both rows share one chroma row. The state fields still hold its start, because ModelRow
        // moved only the local copies; they are updated once, after row 1.
        cb = o.state[4], cr = o.state[5];
        ModelRow(g, 1, count, o.state, o.region, cb, cr);
        if (!Grey(g)) o.state[4] = cb, o.state[5] = cr;
        return o;
    }
    void Expect(const Outcome& want, const std::string& what) { ExpectOutcome(want.state, want.region, what); }
};

TEST_F(GroupsTest, EveryRoutineMatchesTheLaneArithmetic) {
    // A grey count of 3 runs a step past the end, as the routines do.
    for (const Group& g : kGroups)
        for (uint32_t count : Grey(g) ? std::vector<uint32_t>{2, 3, 4} : std::vector<uint32_t>{1, 2, 5}) {
            FillPlanes();
            const Outcome want = Model(g, count);
            CallStdcall(g.address, {count});
            Expect(want, testing::PrintToString(std::make_tuple(std::to_string(g.address), count)));
        }
}

TEST_F(GroupsTest, SixteenBitLayoutsFromTheShiftCounts) {
    // The fourth layout clears blue with a left count of 16 and red with 0x100000000, whose low
    // dword alone would read as no shift.
    const uint64_t layouts[][6] = {
        {0, 5, 10, 3, 3, 3}, {0, 4, 8, 4, 4, 4}, {0, 0, 0, 8, 8, 8}, {16, 5, 0x100000000, 3, 2, 3},
        {0, 5, 15, 3, 2, 7}};  // the last count that still shifts
    for (const auto& layout : layouts) {
        std::copy(layout, layout + 6, shifts);
        // The model reads the shifts array and the routine reads guest memory, so both must change
        // together.
        WriteConstants();
        for (uint32_t address : {0x21df30u, 0x220ee0u}) {
            FillPlanes();
            const Group& g = *std::find_if(std::begin(kGroups), std::end(kGroups),
                                           [&](const Group& x) { return x.address == address; });
            const Outcome want = Model(g, 3);
            CallStdcall(address, {3});
            Expect(want, std::to_string(layout[0]) + " " + std::to_string(layout[1]));
        }
    }
}

TEST_F(GroupsTest, TwoCallsOfNGroupsAreOneOfTwoN) {
    for (const Group& g : kGroups) {
        // Grey needs an even n: two calls of 3 would convert 4 groups each, 8 in all, where one
        // call of 6 converts 6.
        const uint32_t n = Grey(g) ? 2 : 3;
        FillPlanes();
        const Outcome want = Model(g, 2 * n);
        CallStdcall(g.address, {n});
        CallStdcall(g.address, {n});
        Expect(want, std::to_string(g.address));
    }
}

// The entries inside the routines, entered with the registers their comments name.
TEST_F(GroupsTest, EntriesInsideTheRoutinesFinishTheCall) {
    struct Case {
        uint32_t entry;
        Group g;
        char at;  // 'l' row-1 luma load, 'h' row-1 loop head, 's' row-0 set-up
    };
    const Case cases[] = {{0x21e061, kGroups[2], 'l'}, {0x220745, kGroups[6], 'h'}, {0x220c00, kGroups[13], 'h'},
                          {0x221200, kGroups[12], 's'}};
    for (const Case& c : cases) {
        const uint32_t count = Grey(c.g) ? 2 : 3;
        FillPlanes();
        const Outcome want = Model(c.g, count);
        PrepareCall({count});
        // Stands in for the pushes at the routine's start, ebx first and edi last, so that its
        // exit code pops the sentinels checked below.
        for (uint32_t v : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        // Junk in every register makes an entry fail if it depends on one that is not set on
        // purpose below.
        ctx.eax = 0xDEAD0000;
        ctx.ecx = 0xDEAD0001;
        ctx.edx = 0xDEAD0002;
        ctx.ebx = 0xDEAD0003;
        ctx.ebp = 0xDEAD0004;
        ctx.esi = 0xDEAD0005;
        ctx.edi = 0xDEAD0006;
        if (c.at != 's') {
            // Row 0 as the routine leaves it.
            std::vector<uint32_t> s = State();
            std::vector<uint8_t> region = Region();
            // ModelRow advances these copies, so s[4] and s[5] still give the chroma start that
            // row 1 needs.
            uint32_t cb = s[4], cr = s[5];
            ModelRow(c.g, 0, count, s, region, cb, cr);
            for (uint32_t i = 0; i < kRegionBytes; ++i) WriteGuestU8(kRegion + i, region[i]);
            for (uint32_t i = 0; i < 18; ++i) WriteGuestU32(kState + 4 * i, s[i]);
            ctx.edi = s[1];
            ctx.ecx = s[4];
            ctx.edx = s[5];
            if (c.at == 'l') {  // read into registers already: the fields are not read again
                // These decoys must also be overwritten by the end, since the expected state holds
                // the advanced pointers.
                WriteGuestU32(kState + 4, 0x01A00000);
                WriteGuestU32(kState + 16, kCb + 0x40);
                WriteGuestU32(kState + 20, kCr + 0x40);
            }
            if (c.at == 'h') {
                // The loop compares against the row end in ebp, computed as in ModelRow.
                ctx.ebp = s[1] + count * 4 * PixelBytes(c.g) * (c.g.x2 ? 2 : 1);
                if (!Grey(c.g)) WriteGuestU32(kState + 4, ctx.ebp);
                ctx.esi = s[3];
                ctx.ebx = s[7];
                // The loop runs on the registers alone: fields it would read when set up
                // again point elsewhere (the end of a colour row is already stored).
                WriteGuestU32(kState + 12, kLuma1 + 0x40);
                if (Grey(c.g)) {
                    WriteGuestU32(kState + 4, 0x01A00000);
                } else {
                    WriteGuestU32(kState + 16, kCb + 0x40);
                    WriteGuestU32(kState + 20, kCr + 0x40);
                }
                if (Alpha(c.g)) WriteGuestU32(kState + 28, kAlpha1 + 0x40);
            }
        }
        LookupGuestFunction(c.entry)(&ctx);
        // Return address, argument and the four saved registers must all be off the stack.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        Expect(want, std::to_string(c.entry));
    }
}

TEST_F(GroupsTest, DataRecordsOfThePeripheralStackStopTheProgram) {
    for (uint32_t address : {0x221cb4u, 0x221cc0u, 0x221cccu, 0x221cd8u}) {
        PrepareCall({});
        char expected[80];
        // The address prints as eight upper-case hex digits, 0x221cb4 as 00221CB4, and
        // EXPECT_DEATH looks for the text in the dying process's error output.
        std::snprintf(expected, sizeof expected, "reached code at %08X that analysis marked unreachable", address);
        EXPECT_DEATH(LookupGuestFunction(address)(&ctx), expected) << std::hex << address;
    }
}

}  // namespace
