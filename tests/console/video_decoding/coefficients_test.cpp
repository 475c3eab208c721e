// Coefficient blocks read by bit planes against a model of the pending list driven by
// the same random bits, the case tables read from the image, and the residue add.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"
#include "plane_stream.h"

namespace {

constexpr uint32_t kRead = 0x219800, kResidueAdd = 0x21a620, kResidueDecode = 0x21a120;
constexpr uint32_t kModeCases = 0x21a100, kLastCases = 0x21a110;
constexpr int kScan[64] = {0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15, 20, 21, 28, 29, 22, 23,
                           30, 31, 16, 17, 24, 25, 32, 33, 40, 41, 34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59,
                           18, 19, 26, 27, 36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

// A bit source over a vector of bits, least significant first; counts what it hands out.
struct BitSource {
    std::vector<int> bits;
    size_t at = 0;
    uint32_t Read(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v |= uint32_t(bits.at(at++)) << i;
        return v;
    }
};

// The case addresses of the planes b >= 1 and of the last plane, in mode order.
using CaseTables = std::array<std::array<uint32_t, 4>, 2>;
constexpr CaseTables kNaturalCases = {{{0x219942, 0x219951, 0x219983, 0x219c6b}, {0x219d84, 0x219d93, 0x219dc2, 0x219f82}}};

// The algorithm as written, over a plain list; an entry runs the code its table's slot names.
std::array<int16_t, 64> Model(BitSource& s, const CaseTables& cases = kNaturalCases) {
    std::array<int16_t, 64> L{};
    std::vector<int> list = {16, 96, 176, 7, 11, 15};
    size_t start = 0, front = 0;
    auto value = [&](uint32_t b) -> int16_t {
        if (b == 0) return s.Read(1) ? -1 : 1;
        int v = int(s.Read(b)) + (1 << b);
        return int16_t(s.Read(1) ? -v : v);
    };
    const uint32_t n = s.Read(4);
    for (uint32_t b = n; b-- > 0;) {
        for (size_t pos = start; pos < list.size();) {
            const int e = list[pos];
            if (e == 0 || s.Read(1) == 0) { ++pos; continue; }
            const int i = e >> 2;
            auto resolve = [&]() {
                for (int j = i; j < i + 4; ++j) {
                    if (s.Read(1)) {
                        // In front (indexes move by one), while the 64 entries of room last:
                        // only a table that sends an entry round again runs out of it.
                        if (front < 64) list.insert(list.begin(), 4 * j + 3), ++pos, ++front;
                    } else {
                        L[j] = value(b);
                    }
                }
            };
            const auto& natural = kNaturalCases[b == 0];
            const int code = int(std::find(natural.begin(), natural.end(), cases[b == 0][e & 3]) - natural.begin());
            switch (code) {
            case 0: list[pos] = ((i + 4) * 4 + 1) & 0xFF; resolve(); break;
            case 1:
                list[pos] = i * 4 + 2;
                for (int g : {4, 8, 12}) list.push_back((i + g) * 4 + 2);
                break;
            case 2: list[pos] = 0; ++pos; resolve(); break;
            case 3: L[i] = value(b); list[pos] = 0; ++pos; break;
            }
        }
        start = 0;
    }
    return L;
}

struct CoefficientsTest : GuestFixture {
    std::mt19937 rng{0x2198};
    uint32_t reader = 0, stream = 0, block = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        SetCases(kNaturalCases);
        reader = AllocData(16);
        block = AllocData(128);
        stream = AllocData(4096);
    }
    // Lays the bits out as words behind a reader that already holds `held` bits of them.
    void Place(const std::vector<int>& bits, uint32_t held) {
        video_test::PlacePlaneBits(bits, held, reader, stream, 4096, 0x5EED0001);
    }
    uint32_t Consumed(uint32_t held) { return video_test::ConsumedPlaneBits(reader, stream, held); }
    void SetCases(const CaseTables& cases) {
        for (uint32_t m = 0; m < 4; ++m) {
            WriteGuestU32(kModeCases + 4 * m, cases[0][m]);
            WriteGuestU32(kLastCases + 4 * m, cases[1][m]);
        }
    }
    // Random streams of `planes` planes against the model with the given case tables.
    void ExpectModel(int streams, const CaseTables& cases, uint32_t planes_from) {
        for (int n = 0; n < streams; ++n) {
            std::vector<int> bits(3000);
            const int density = 1 + n % 4;  // more ones, more work in the list
            for (int& b : bits) b = int(rng() % 5) < density;
            const uint32_t planes = planes_from + n % (16 - planes_from);
            for (int i = 0; i < 4; ++i) bits[i] = (planes >> i) & 1;
            const uint32_t held = rng() % 32;
            Place(bits, held);
            std::vector<uint8_t> fill(128, 0xC3);
            WriteBytes(block, fill.data(), 128);
            WriteGuestU16(block, 0x7A5B);  // the caller's DC
            CallCdecl(kRead, {block, reader});
            BitSource s{bits};
            const auto L = Model(s, cases);
            ASSERT_EQ(Consumed(held), s.at) << "stream " << n;
            EXPECT_EQ(ReadGuestU16(block), 0x7A5Bu);
            for (int p = 1; p < 64; ++p)
                ASSERT_EQ(int16_t(ReadGuestU16(block + 2 * kScan[p])), L[p]) << n << " " << p;
            EXPECT_EQ(ReadWords(reader, 2)[1], 0x5EED0001u);
        }
    }
};

TEST_F(CoefficientsTest, RandomStreamsMatchTheListModel) { ExpectModel(1500, kNaturalCases, 0); }

// Each plane's table is read for the case: the first two slots exchanged in one table, the
// other left as it is (a mode-0 entry split at once; a mode-1 entry left for the last plane
// resolving four positions and stepping on).
TEST_F(CoefficientsTest, EachPlaneFollowsItsOwnCaseTable) {
    CaseTables swapped_planes = kNaturalCases, swapped_last = kNaturalCases;
    std::swap(swapped_planes[0][0], swapped_planes[0][1]);
    std::swap(swapped_last[1][0], swapped_last[1][1]);
    for (const CaseTables& cases : {swapped_planes, swapped_last}) {
        SetCases(cases);
        ExpectModel(400, cases, 2);
    }
}

TEST_F(CoefficientsTest, EdgeStreams) {
    // n = 0: four bits, nothing else, every AC zero.
    Place({0, 0, 0, 0, 1, 1, 1}, 0);
    std::vector<uint8_t> fill(128, 0xC3);
    WriteBytes(block, fill.data(), 128);
    CallCdecl(kRead, {block, reader});
    EXPECT_EQ(Consumed(0), 4u);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(ReadGuestU16(block + 2 * k), 0u);
    // One plane (b = 0): entry 16 (mode 0) hit, its four positions all values of one bit
    // each, then seen again as mode 1 and missed; the rest missed.
    std::vector<int> bits = {1, 0, 0, 0, /*16 hit*/ 1, /*4*/ 0, 1, /*5*/ 0, 0, /*6*/ 0, 1, /*7*/ 0, 0,
                             /*as mode 1*/ 0, /*96*/ 0, /*176*/ 0, /*7*/ 1, 0, /*11*/ 0, /*15*/ 0};
    Place(bits, 0);
    CallCdecl(kRead, {block, reader});
    EXPECT_EQ(Consumed(0), bits.size());
    EXPECT_EQ(int16_t(ReadGuestU16(block + 2 * 2)), -1);  // position 4 is natural 2
    EXPECT_EQ(int16_t(ReadGuestU16(block + 2 * 3)), 1);
    EXPECT_EQ(int16_t(ReadGuestU16(block + 2 * 10)), -1);
    EXPECT_EQ(int16_t(ReadGuestU16(block + 2 * 11)), 1);
    EXPECT_EQ(int16_t(ReadGuestU16(block + 2 * 1)), 1);    // position 1, entry 7 hit
    EXPECT_EQ(ReadGuestU16(block + 2 * 8), 0u);            // position 2, entry 11 missed
}

TEST_F(CoefficientsTest, AnUnknownCaseIsFatal) {
    WriteWords(kModeCases, {0x219942, 0x219951, 0x219983, 0x21AAAA});
    Place({0, 1, 0, 0, /*16*/ 0, /*96*/ 0, /*176*/ 0, /*7*/ 1}, 0);
    EXPECT_EXIT(CallCdecl(kRead, {block, reader}), testing::ExitedWithCode(1),
                "jump table at 0021993B went to unknown target 0021AAAA");
    // The last plane goes through its own table.
    WriteWords(kLastCases, {0x219d84, 0x219d93, 0x219dc2, 0x21BBBB});
    Place({1, 0, 0, 0, /*16*/ 0, /*96*/ 0, /*176*/ 0, /*7*/ 1}, 0);
    EXPECT_EXIT(CallCdecl(kRead, {block, reader}), testing::ExitedWithCode(1),
                "jump table at 00219D7D went to unknown target 0021BBBB");
}

// The two entries inside a value's b-bit read of a group position, entered with the frame
// of the routine: plane b = 2, position 5 resolved from the entry, the list otherwise empty,
// a value the frame already holds at position 1.
TEST_F(CoefficientsTest, EntriesInsideAValueReadFinishTheDecode) {
    struct Case {
        uint32_t entry, group_end;
        uint32_t eax, ecx, ebx, ebp;    // what the routine holds at the entry
        uint16_t value;                 // position 5 (natural 3)
        uint32_t next, buffer, count;   // the reader afterwards
    };
    const uint32_t words = AllocData(16);
    const Case cases[] = {
        // Short buffer: value bits 2 (one old bit, one from the word), the word in ebx with
        // the sign bit 1 above them, old count 1 in ebp, ecx = 32 just loaded.
        {0x219a00, 6, 2, 32, 0x5A5A5A5B, 1, uint16_t(-6), words + 4, 0x16969696, 30},
        // Full buffer: value bits 1, ebx still unshifted; then position 6 is pending alone,
        // looked at (bit 0) in the planes b = 1 and b = 0.
        {0x219c00, 7, 1, 0xDEAD0001, 0xF00D, 20, uint16_t(-5), words, 0x3C0, 14},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> fill(128, 0xC3);
        WriteBytes(block, fill.data(), 128);
        WriteWords(reader, {0x11111111, 0x5EED0001, 0x22222222, 0x33333333});
        PrepareCall({block, reader});
        for (uint32_t v : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        ctx.esp -= 288;
        const uint32_t frame = ctx.esp;
        for (uint32_t k = 0; k < 288; k += 4) WriteGuestU32(frame + k, 0);
        WriteGuestU16(frame + 2 * 1, 0x1234);                    // position 1, decoded before
        WriteWords(frame + 264, {frame + 192, frame + 192, 2, 5, c.group_end});
        ctx.eax = c.eax;
        ctx.ecx = c.ecx;
        ctx.edx = 2;
        ctx.ebx = c.ebx;
        ctx.ebp = c.ebp;
        ctx.esi = words + 4 * (c.entry == 0x219a00);
        ctx.edi = frame + 192;
        LookupGuestFunction(c.entry)(&ctx);
        const std::string what = std::to_string(c.entry);
        EXPECT_EQ(ctx.esp, kStackTop - 8) << what;
        EXPECT_EQ(ctx.ebx, kSentinelEbx) << what;
        EXPECT_EQ(ctx.ebp, kSentinelEbp) << what;
        EXPECT_EQ(ctx.esi, kSentinelEsi) << what;
        EXPECT_EQ(ctx.edi, kSentinelEdi) << what;
        EXPECT_EQ(ReadWords(reader, 4), (std::vector<uint32_t>{c.next, 0x5EED0001, c.buffer, c.count})) << what;
        EXPECT_EQ(ReadGuestU16(block), 0xC3C3u) << what;          // the DC stays
        for (int p = 1; p < 64; ++p) {
            const uint16_t want = p == 1 ? 0x1234 : p == 5 ? c.value : 0;
            EXPECT_EQ(ReadGuestU16(block + 2 * kScan[p]), want) << what << " position " << p;
        }
    }
}

TEST_F(CoefficientsTest, ResidueAddWrapsInScanOrder) {
    uint32_t seen_reader = 0, seen_count = 0, seen_ret = 0;
    Fake(kResidueDecode, [&](GuestContext* c) {
        const uint32_t r = guest::Stack(c, 4);
        seen_ret = guest::Stack(c, 0);
        seen_reader = guest::Stack(c, 8);
        seen_count = guest::Stack(c, 12);
        for (uint32_t p = 0; p < 64; ++p) WriteGuestU8(r + p, uint8_t(p == 0 ? 10 : p == 1 ? 0xFB : 3 * p + 1));
        guest::Ret(c, 0);
    });
    const uint32_t pred = AllocData(64), dest = AllocData(8 * 40 + 32);
    std::vector<uint8_t> p(64), guard(8 * 40 + 32, 0x5A);
    for (int k = 0; k < 64; ++k) p[k] = uint8_t(7 * k + 11);
    p[0] = 250, p[1] = 3;
    WriteBytes(pred, p.data(), 64);
    WriteBytes(dest, guard.data(), guard.size());
    CallStdcall(kResidueAdd, {dest + 16, 40, 0x00ABCDE0, 0x55, pred});
    EXPECT_EQ(seen_reader, 0x00ABCDE0u);
    EXPECT_EQ(seen_count, 0x55u);
    EXPECT_EQ(seen_ret, 0x21a636u);
    for (int pos = 0; pos < 64; ++pos) {
        const int k = kScan[pos];
        const uint8_t r = uint8_t(pos == 0 ? 10 : pos == 1 ? 0xFB : 3 * pos + 1);
        EXPECT_EQ(ReadGuestU8(dest + 16 + (k >> 3) * 40 + (k & 7)), uint8_t(p[k] + r)) << pos;
    }
    EXPECT_EQ(ReadGuestU8(dest + 16), 4u);      // 250 + 10
    EXPECT_EQ(ReadGuestU8(dest + 16 + 1), 254u);  // 3 - 5
    for (uint32_t i = 0; i < 8 * 40 + 32; ++i) {
        const uint32_t off = i - 16;
        if (!(i >= 16 && off / 40 < 8 && off % 40 < 8)) {
            ASSERT_EQ(ReadGuestU8(dest + i), 0x5A) << i;
        }
    }
}

}  // namespace
