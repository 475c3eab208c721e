// The residue bit-plane decoder against the decoding steps modelled here on random streams
// (every plane count, limits 0, small and unbounded, readers with 0 to 31 unread bits),
// the worked block, eight planes, a split whose appended groups are walked at once,
// insertions walked next plane newest first, and the kind table read from the image.
#include <array>
#include <random>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kDecode = 0x21a120, kKindTable = 0x21a608;
constexpr uint32_t kKindCode[4] = {0x21a2ad, 0x21a2bc, 0x21a2ef, 0x21a55e};

struct Reader {
    uint32_t address, carried, buffer, count;
};

// The decode as the steps give it; `kinds` is the code path of each kind as the table
// in the image names it.
struct Model {
    const std::vector<uint32_t>& words;
    uint32_t base;
    Reader r;
    uint32_t limit;
    std::array<uint32_t, 4> kinds;
    std::array<uint8_t, 64> out{};
    std::vector<uint8_t> significant;
    std::vector<uint8_t> pending{0x10, 0x60, 0xB0, 0x02};
    uint32_t updates = 0;
    int8_t magnitude = 0;
    bool ended = false;

    uint32_t Word() {
        const uint32_t w = words.at((r.address - base) / 4);
        r.address += 4;
        return w;
    }
    uint32_t Bit() {
        if (r.count == 0) {
            const uint32_t w = Word();
            r.buffer = w >> 1;
            r.count = 31;
            return w & 1;
        }
        const uint32_t b = r.buffer & 1;
        r.buffer >>= 1;
        --r.count;
        return b;
    }
    void Record() { ended = updates++ == limit; }
    void Significant(uint32_t j) {
        significant.push_back(static_cast<uint8_t>(j));
        const int m = magnitude;
        out[j] = static_cast<uint8_t>(Bit() ? -m : m);
        Record();
    }
    void Single(uint32_t j) {
        if (Bit() == 0) return Significant(j);
        pending.insert(pending.begin(), static_cast<uint8_t>(((j & 63) << 2) | 3));
    }
    void Run() {
        uint32_t v;
        if (r.count >= 3) {
            v = r.buffer & 7, r.buffer >>= 3, r.count -= 3;
        } else {
            const uint32_t w = Word();
            v = ((w << r.count) | r.buffer) & 7;
            r.buffer = w >> (3 - r.count);
            r.count += 29;
        }
        int planes = static_cast<int>(v) + 1;
        magnitude = static_cast<int8_t>(static_cast<uint8_t>(1u << (planes - 1)));
        for (; planes > 0 && !ended; --planes) {
            for (size_t i = 0; i < significant.size() && !ended; ++i) {
                if (!Bit()) continue;
                const int8_t value = static_cast<int8_t>(out[significant[i]]);
                const int m = value < 0 ? -magnitude : magnitude;
                out[significant[i]] = static_cast<uint8_t>(value + m);
                Record();
            }
            // Walk from the entry that was first when the plane began: remember how many
            // insertions came before it.
            size_t pos = 0, shift = 0;
            while (!ended && pos + shift < pending.size()) {
                const size_t at = pos + shift;
                const uint8_t e = pending[at];
                if (e == 0 || !Bit()) {
                    ++pos;
                    continue;
                }
                const uint32_t f = e >> 2;
                const size_t before = pending.size();
                switch (kinds[e & 3]) {
                case 0x21a2ad:
                    pending[at] = static_cast<uint8_t>((e & 0xFC) + 0x11);
                    for (uint32_t j = f; j < f + 4 && !ended; ++j) Single(j);
                    break;
                case 0x21a2bc:
                    pending[at] = static_cast<uint8_t>((e & 0xFC) | 2);
                    for (uint8_t g : {0x12, 0x22, 0x32}) pending.push_back(static_cast<uint8_t>((e & 0xFC) + g));
                    break;
                case 0x21a2ef:
                    pending[at] = 0;
                    ++pos;
                    for (uint32_t j = f; j < f + 4 && !ended; ++j) Single(j);
                    break;
                case 0x21a55e:
                    Significant(f);
                    pending[at] = 0;
                    ++pos;
                    break;
                }
                // Insertions at the front move the walk's place along with its entry.
                if (kinds[e & 3] != 0x21a2bc) shift += pending.size() - before;
            }
            magnitude = static_cast<int8_t>(magnitude >> 1);
        }
    }
};

struct ResiduePlanesTest : GuestFixture {
    std::mt19937 rng{0x26202};
    uint32_t words_at = 0, reader = 0, out = 0;

    void SetUp() override {
        GuestFixture::SetUp();
        WriteWords(kKindTable, {kKindCode[0], kKindCode[1], kKindCode[2], kKindCode[3]});
        words_at = AllocData(4 * 256);
        reader = AllocData(16);
        out = AllocData(64);
    }

    // Runs the decoder and the model on the same stream; compares bytes, reader and registers.
    void Compare(const std::vector<uint32_t>& words, Reader start, uint32_t limit, const std::string& what,
                 std::array<uint32_t, 4> kinds = {kKindCode[0], kKindCode[1], kKindCode[2], kKindCode[3]}) {
        WriteBytes(words_at, words.data(), 4 * words.size());
        WriteWords(reader, {start.address, start.carried, start.buffer, start.count});
        for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(out + i, 0x5C);
        Model m{words, words_at, start, limit, kinds, {}, {}};
        m.Run();
        ctx.ecx = 0xCCCC0001, ctx.edx = 0xCCCC0002;
        CallCdecl(kDecode, {out, reader, limit});
        for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(ReadGuestU8(out + i), m.out[i]) << what << " value " << i;
        const auto r = ReadWords(reader, 4);
        ASSERT_EQ(r[0], m.r.address) << what;
        ASSERT_EQ(r[1], start.carried) << what;
        ASSERT_EQ(r[2], m.r.buffer) << what;
        ASSERT_EQ(r[3], m.r.count) << what;
        ASSERT_EQ(ctx.eax, reader);
        ASSERT_EQ(ctx.ecx, start.carried);
        ASSERT_EQ(ctx.edx, m.r.buffer);
    }
};

// Bits written least significant first into words.
struct BitWriter {
    std::vector<uint32_t> words = std::vector<uint32_t>(8, 0);
    uint32_t n = 0;
    BitWriter& operator()(std::initializer_list<int> bits) {
        for (int b : bits) words[n / 32] |= static_cast<uint32_t>(b & 1) << (n % 32), ++n;
        return *this;
    }
};

TEST_F(ResiduePlanesTest, WorkedBlock) {
    const std::vector<uint32_t> words = {0x1640, 0x9E3779B9};
    for (uint32_t limit : {0u, 1u, 77u}) {
        WriteBytes(words_at, words.data(), 8);
        WriteWords(reader, {words_at, 0xC0FFEE04, 0, 0});
        for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(out + i, 0x33);
        CallCdecl(kDecode, {out, reader, limit});
        for (uint32_t i = 0; i < 64; ++i) {
            const uint8_t want = i == 0 ? 0x01 : (i == 3 && limit > 0) ? 0xFF : 0;
            EXPECT_EQ(ReadGuestU8(out + i), want) << "limit " << limit << " value " << i;
        }
        const uint32_t buffer = limit == 0 ? 0xB : 0, count = limit == 0 ? 23 : 19;
        EXPECT_EQ(ReadWords(reader, 4), (std::vector<uint32_t>{words_at + 4, 0xC0FFEE04, buffer, count}));
        Compare(words, {words_at, 0xC0FFEE04, 0, 0}, limit, "worked block");
    }
}

TEST_F(ResiduePlanesTest, RandomStreamsFollowTheSteps) {
    for (int n = 0; n < 3000; ++n) {
        std::vector<uint32_t> words(200);
        for (uint32_t& w : words) w = rng();
        if (n % 3 == 0)  // sparser streams: more zero bits, fewer insertions
            for (uint32_t& w : words) {
                w &= rng();  // one draw at a time
                w &= rng();
            }
        const uint32_t count = rng() % 32;
        const uint32_t buffer = count == 0 ? 0 : rng() & ((count == 32 ? 0 : (1u << count)) - 1);
        const uint32_t limits[3] = {0, static_cast<uint32_t>(rng() % 40), 0xFFFFFFFF};
        Compare(words, {words_at, static_cast<uint32_t>(rng()), buffer, count}, limits[n % 3], "stream " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
}

TEST_F(ResiduePlanesTest, EightPlanesWidenTheMagnitude0x80WithItsSign) {
    for (int sign : {0, 1}) {
        BitWriter b;
        b({1, 1, 1, 0, 0, 0, 1, 0, sign});  // eight planes; kind-2 group at 0; value 0 significant
        WriteBytes(words_at, b.words.data(), 32);
        WriteWords(reader, {words_at, 0, 0, 0});
        CallCdecl(kDecode, {out, reader, 0});
        EXPECT_EQ(ReadGuestU8(out), 0x80) << sign;
        Compare(b.words, {words_at, 0, 0, 0}, 0xFFFFFFFF, "eight planes");
    }
}

TEST_F(ResiduePlanesTest, AppendedGroupsAreWalkedInTheSamePlane) {
    BitWriter b;
    b({0, 0, 0})                   // one plane, magnitude 1
        ({0, 0, 1})                // the twenty at 44 turns significant
        ({1, 1, 1, 1})             // 44-47 stay pending alone
        ({1})                      // the sixteen at 48 split: 52, 56, 60 appended
        ({0, 0})                   // the group at 48 again, then the one at 0
        ({1, 0, 0, 0, 0, 0, 0, 0, 0})  // appended 52: values 52-55 become 1
        ({0})                      // appended 56
        ({1, 0, 1, 0, 1, 0, 1, 0, 1});  // appended 60: values 60-63 become -1
    WriteBytes(words_at, b.words.data(), 32);
    WriteWords(reader, {words_at, 0, 0, 0});
    CallCdecl(kDecode, {out, reader, 0xFFFFFFFF});
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(ReadGuestU8(out + i), i >= 52 && i < 56 ? 1 : i >= 60 ? 0xFF : 0) << i;
    EXPECT_EQ(ReadGuestU32(reader + 12), 32 - b.n);
    Compare(b.words, {words_at, 0, 0, 0}, 0xFFFFFFFF, "appended");
}

TEST_F(ResiduePlanesTest, InsertedEntriesAreWalkedNextPlaneNewestFirst) {
    BitWriter b;
    b({1, 0, 0})                 // two planes, magnitudes 2 then 1
        ({0, 0, 0, 1})           // the group at 0
        ({1, 1, 0, 0, 1})        // 0 and 1 pending alone, 2 = +2, 3 pending alone
        ({1})                    // plane 2: refine 2 to 3
        ({1, 1})                 // newest first: 3 = -1
        ({1, 0})                 // then 1 = +1
        ({0, 0, 0, 0});          // then 0, and the three groups
    WriteBytes(words_at, b.words.data(), 32);
    for (uint32_t limit : {0xFFFFFFFFu, 2u}) {
        WriteWords(reader, {words_at, 0, 0, 0});
        CallCdecl(kDecode, {out, reader, limit});
        EXPECT_EQ(ReadGuestU8(out + 2), 3);
        EXPECT_EQ(ReadGuestU8(out + 3), 0xFF);
        EXPECT_EQ(ReadGuestU8(out + 1), limit == 2 ? 0 : 1);
        EXPECT_EQ(ReadGuestU8(out + 0), 0);
        Compare(b.words, {words_at, 0, 0, 0}, limit, "inserted");
    }
}

TEST_F(ResiduePlanesTest, KindPathsComeFromTheImageTable) {
    // Kind 0 takes the split path: the walk follows the table, not the kind.
    WriteWords(kKindTable, {kKindCode[1], kKindCode[0], kKindCode[2], kKindCode[3]});
    for (int n = 0; n < 200; ++n) {
        std::vector<uint32_t> words(200);
        for (uint32_t& w : words) {
            w = rng();  // one draw at a time
            w &= rng();
        }
        Compare(words, {words_at, 7, 0, 0}, 0xFFFFFFFF, "swapped " + std::to_string(n),
                {kKindCode[1], kKindCode[0], kKindCode[2], kKindCode[3]});
        if (HasFatalFailure()) return;
    }
    WriteWords(kKindTable, {kKindCode[0], 0x21a2be, kKindCode[2], kKindCode[3]});
    BitWriter b;
    b({0, 0, 0, 1, 1, 1, 1, 1, 1});  // the twenty at 4, then its sixteen
    WriteBytes(words_at, b.words.data(), 32);
    WriteWords(reader, {words_at, 0, 0, 0});
    EXPECT_DEATH(CallCdecl(kDecode, {out, reader, 0xFFFFFFFF}), "");
}

TEST_F(ResiduePlanesTest, StrayDecodes) {
    PrepareCall({0x1234});
    LookupGuestFunction(0x21a329)(&ctx);  // returns at once
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    for (uint32_t address : {0x21a400u, 0x21a500u}) {
        PrepareCall({});
        EXPECT_DEATH(LookupGuestFunction(address)(&ctx), "") << std::hex << address;
    }
}

}  // namespace
