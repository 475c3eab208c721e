// The frame serialisers and the 12-byte array serialiser against the stored orders, and the
// quaternion routines against a model that keeps doubles and rounds to f32 at each store,
// on seeded random inputs, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// kSlerpTail lies between the start of kSlerp and kFromMatrix, so it enters the interpolation part
// way through; its test has to put on the FPU stack what the earlier steps would have left there.
constexpr uint32_t kNormalize = 0xf8500, kSlerp = 0xf8590, kSlerpTail = 0xf868b, kFromMatrix = 0xf86b0,
                   kFlip = 0xf8b10, kFrameSerialize = 0xf8450, kPartSerialize = 0xf87b0, kElem12 = 0xf8ee0;
// Distinctive image constants: none of them is the value the routine's comments suggest.
constexpr float kFloorValue = 0.0078125f, kOneValue = 1.0625f, kNearOneValue = 0.96875f;
// The one constant stored as a double, so it is planted with WriteDouble where the others use
// WriteFloat. It differs from kOneValue, so a routine that read one in place of the other would
// miss the model. All four values are exact in binary, so planting them rounds nothing.
constexpr double kLinearOneValue = 1.03125;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float F(uint32_t u) { return std::bit_cast<float>(u); }

// Components in the order x, y, z, w. Put copies the struct as 16 raw bytes, so it must stay four
// packed floats.
struct Quat {
    float c[4];
};

// Returns false and stores (0, 0, 0.1, 0) when the sum of squares is below the floor, which also
// keeps a zero input away from the division. Otherwise the length becomes about kOneValue, not 1:
// (0.5, 0.5, 0.5, 0.5) has sum 1 and factor 1.0625, so each component becomes 0.53125.
bool ModelNormalize(Quat& q) {
    double s = 0;
    for (float v : q.c) s += double{v} * v;
    if (s < kFloorValue) {
        q = {{0, 0, F(0x3DCCCCCD), 0}};
        return false;
    }
    // The sum is rounded to f32 only here, after the floor test, because the square root takes its
    // argument as a 32-bit stack word. The factor itself stays a double until each component is
    // stored.
    const double k = kOneValue / std::sqrt(double{static_cast<float>(s)});
    for (float& v : q.c) v = static_cast<float>(v * k);
    return true;
}

// The dot product is added in the order x, z, y, w, because another order can change the last
// bits. Its sign is used as it comes, so opposite inputs are not brought together here. Inputs
// from ModelNormalize have length about 1.0625, so the dot product can fall below -1; acos then
// gives a NaN, and the routine has to produce the same bits.
Quat ModelSlerp(const Quat& a, const Quat& b, float t) {
    const double d = double{b.c[0]} * a.c[0] + double{b.c[2]} * a.c[2] + double{b.c[1]} * a.c[1] + double{a.c[3]} * b.c[3];
    double s0, s1;
    if (d < kNearOneValue) {
        const float omega = static_cast<float>(std::acos(double{static_cast<float>(d)}));
        const float inv = static_cast<float>(kOneValue / std::sin(double{omega}));
        // The two weights round differently: s0 is stored as f32, while s1 stays a double until
        // the final sum. The angles passed to sin are rounded first, being f32 arguments.
        s0 = static_cast<float>(inv * std::sin(double{static_cast<float>(omega * (kOneValue - double{t}))}));
        s1 = inv * std::sin(double{static_cast<float>(omega * double{t})});
    } else {
        // The weights add up to kLinearOneValue, not 1: t = 0.25 gives 0.78125 and 0.25.
        s0 = static_cast<float>(kLinearOneValue - t);
        s1 = t;
    }
    Quat out;
    for (int i = 0; i < 4; ++i) out.c[i] = static_cast<float>(a.c[i] * s0 + b.c[i] * s1);
    return out;
}

// Compares |p + q|^2 with |p - q|^2 and asks for a flip only when the sum is strictly smaller. For
// p = (1, 0, 0, 0) and q = (0, 1, 0, 0) both are 2, so p keeps its sign.
bool ModelFlips(const Quat& p, const Quat& q) {
    double dm = 0, ds = 0;
    for (int i = 0; i < 4; ++i) {
        const double d = double{p.c[i]} - q.c[i];
        dm += d * d;
        // Only the x sum is squared at full precision; the y, z and w sums are rounded to f32
        // first. The differences above are never rounded. For nearly orthogonal inputs this
        // decides the result.
        const double s = i == 0 ? double{p.c[0]} + q.c[0] : double{static_cast<float>(double{p.c[i]} + q.c[i])};
        ds += s * s;
    }
    return ds < dm;
}

// Plants the image constants and replaces the three maths routines with the host's, so the guest
// code and the models get the same sqrt, sin and acos results and can be compared bit for bit.
struct FramesTest : EngineFixture {
    std::vector<std::pair<uint32_t, uint32_t>> transfers;  // (address, length) of each slot-1 call

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x2311c4, kFloorValue);
        WriteFloat(0x22f1d4, kOneValue);
        WriteFloat(0x22f440, kNearOneValue);
        WriteDouble(0x22f438, kLinearOneValue);
        // Each fake reads one f32 argument above the return address, leaves its result on the FPU
        // stack and pops only the return address, so the caller removes the argument.
        auto maths = [](double (*f)(double)) {
            return [f](GuestContext* g) {
                guest::FpuPush(g, f(double{F(ReadGuestU32(g->esp + 4))}));
                g->esp += 4;
            };
        };
        Fake(0x134a0, maths([](double x) { return std::sqrt(x); }));
        Fake(0x13430, maths([](double x) { return std::sin(x); }));
        Fake(0x13450, maths([](double x) { return std::acos(x); }));
    }
    uint32_t Put(const Quat& q) {
        const uint32_t at = AllocData(16);
        WriteBytes(at, q.c, 16);
        return at;
    }
    Quat Get(uint32_t at) {
        Quat q;
        for (int i = 0; i < 4; ++i) q.c[i] = F(ReadGuestU32(at + 4 * i));
        return q;
    }
    // Compares bits, not values, so 0 and -0 count as different. The number n only labels a
    // failure; the hand-made cases mostly pass negative ones.
    void ExpectQuat(uint32_t at, const Quat& want, int n) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU32(at + 4 * i), Bits(want.c[i])) << n << " component " << i;
    }
    float Random(std::mt19937& rng) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); }
    Quat RandomQuat(std::mt19937& rng) { return {{Random(rng), Random(rng), Random(rng), Random(rng)}}; }

    // An archive whose slot 1 records each transfer before moving the bytes.
    uint32_t RecordingArchive(bool loading) {
        const uint32_t archive = MakeArchive(loading, !loading);
        // Replaces the second entry of the table that the archive's first word points to.
        WriteWords(ReadGuestU32(archive) + 4,
                   {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       transfers.push_back({a[0], a[1]});
                       for (uint32_t i = 0; i < a[1]; ++i) {
                           // The direction comes from the word at +16 of the archive in ecx, where
                           // nonzero means loading. A load past the end of the stream throws
                           // through at() instead of reading stray bytes.
                           if (ReadGuestU32(c->ecx + 16))
                               WriteGuestU8(a[0] + i, archive_bytes.at(archive_read_position++));
                           else
                               archive_bytes.push_back(ReadGuestU8(a[0] + i));
                       }
                       return c->eax;
                   }))});
        return archive;
    }
    uint32_t Word(uint32_t at) { return ReadGuestU32(at); }
    // An array of n elements of `size` bytes, words taken from `words` then distinct fillers.
    void FillArray(uint32_t array, uint32_t size, uint32_t n, std::initializer_list<uint32_t> words) {
        const uint32_t data = AllocData(size * n);
        uint32_t i = 0;
        for (uint32_t w : words) WriteWords(data + 4 * i++, {w});
        for (; i < size * n / 4; ++i) WriteWords(data + 4 * i, {0xF0000000 + i});
        // The array header is data address, count and max; both numbers are n, so the array is
        // exactly full.
        WriteWords(array, {data, n, n});
    }
};

TEST_F(FramesTest, NormalizeMatchesTheModelAndFallsBackBelowTheFloor) {
    std::mt19937 rng(4321);
    for (int n = 0; n < 3000; ++n) {
        Quat q = RandomQuat(rng);
        // Raw components give a sum of squares of 4/3 on average; divided by 256 that is about
        // 0.0052, near the floor of 0.0078125, so both outcomes occur.
        if (n % 4 == 0)
            for (float& v : q.c) v /= 16;  // around the floor
        const uint32_t at = Put(q);
        Quat want = q;
        const bool normalised = ModelNormalize(want);
        ASSERT_EQ(CallThiscall(kNormalize, at), normalised ? 1u : 0u) << n;
        ExpectQuat(at, want, n);
    }
    const uint32_t zero = Put({{0, 0, 0, 0}});
    EXPECT_EQ(CallThiscall(kNormalize, zero), 0u);
    ExpectQuat(zero, {{0, 0, 0.1f, 0}}, -1);

    // The floor is compared with the sum before it is rounded: a sum just below the floor
    // that rounds up to it still takes the fallback.
    const Quat edge{{0.0625f, std::nextafter(0.0625f, 0.0f),
                     std::nextafter(static_cast<float>(std::sqrt(std::ldexp(1.0, -31))), 0.0f), 0}};
    // Two components of 1/16 would sum to exactly 2^-7, the floor. The second is one float step
    // lower, which loses about 2^-31, and the third's square puts back very slightly less than
    // that. The two assertions below confirm that the input really sits on this edge.
    const double s = double{edge.c[0]} * edge.c[0] + double{edge.c[1]} * edge.c[1] + double{edge.c[2]} * edge.c[2];
    ASSERT_LT(s, kFloorValue);
    ASSERT_EQ(static_cast<float>(s), kFloorValue);
    const uint32_t at = Put(edge);
    EXPECT_EQ(CallThiscall(kNormalize, at), 0u);
    ExpectQuat(at, {{0, 0, 0.1f, 0}}, -3);
}

TEST_F(FramesTest, SlerpMatchesTheModelAndMayWriteOverItsInput) {
    std::mt19937 rng(4322);
    for (int n = 0; n < 3000; ++n) {
        Quat a = RandomQuat(rng), b = RandomQuat(rng);
        ModelNormalize(a);
        ModelNormalize(b);
        // Only x differs, by at most 1/64, so the dot product stays near 1.0625 squared, about
        // 1.13, well above the threshold.
        if (n % 5 == 0) b = {{a.c[0] + Random(rng) / 64, a.c[1], a.c[2], a.c[3]}};  // nearly equal: linear
        const float t = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        const Quat want = ModelSlerp(a, b, t);
        const uint32_t pa = Put(a), pb = Put(b), out = Put({});
        ASSERT_EQ(CallCdecl(kSlerp, {out, pa, pb, Bits(t)}), out);
        ExpectQuat(out, want, n);
        // The output is now a itself, so the routine must not read a component of a after
        // overwriting it. This call comes second because it destroys a.
        ASSERT_EQ(CallCdecl(kSlerp, {pa, pa, pb, Bits(t)}), pa);
        ExpectQuat(pa, want, n);
    }
    // The threshold is compared with the dot product before it is rounded: one just below
    // it that rounds up to it still takes the spherical branch.
    const Quat a{{1, 0.25f, 1, 0.5f}}, b{{kNearOneValue, 0, -std::ldexp(1.0f, -40), 0}};
    ASSERT_EQ(static_cast<float>(double{kNearOneValue} - std::ldexp(1.0, -40)), kNearOneValue);
    const uint32_t out = Put({});
    CallCdecl(kSlerp, {out, Put(a), Put(b), Bits(0.375f)});
    ExpectQuat(out, ModelSlerp(a, b, 0.375f), -1);
    // Shows that the two branches really differ for this input: the linear one would give x =
    // 0.65625 + 0.36328125 = 1.01953125. Without this check, a match with the model would not tell
    // which branch ran.
    EXPECT_NE(Get(out).c[0], static_cast<float>(a.c[0] * static_cast<float>(kLinearOneValue - 0.375) + b.c[0] * 0.375));
}

TEST_F(FramesTest, SlerpTailStoresZAndWFromTheStack) {
    const uint32_t out = Put({{1, 2, 3, 4}});
    // w goes on first so that z is on top of the stack. The 1 and 2 already in the output must
    // survive, since the tail stores neither x nor y.
    guest::FpuPush(&ctx, 7.25);   // w
    guest::FpuPush(&ctx, -6.5);   // z
    EXPECT_EQ(CallCdecl(kSlerpTail, {out}), out);
    ExpectQuat(out, {{1, 2, -6.5f, 7.25f}}, 0);
}

TEST_F(FramesTest, FlipNegatesPWhenItsOppositeIsNearer) {
    std::mt19937 rng(4323);
    for (int n = 0; n < 3000; ++n) {
        const Quat p = RandomQuat(rng);
        Quat q = RandomQuat(rng);
        // Every other q nearly orthogonal to p: |p + q|^2 and |p - q|^2 then differ by about
        // a rounding, so each sum's rounding point decides.
        if (n % 2 && p.c[3] != 0)
            q.c[3] = static_cast<float>(-(double{p.c[0]} * q.c[0] + double{p.c[1]} * q.c[1] + double{p.c[2]} * q.c[2]) / p.c[3]);
        const uint32_t pp = Put(p), pq = Put(q);
        CallCdecl(kFlip, {pp, pq});
        Quat want = p;
        if (ModelFlips(p, q))
            for (float& v : want.c) v = -v;
        ExpectQuat(pp, want, n);
        ExpectQuat(pq, q, n);
    }
    // With q = -p the sum is zero and the squared difference is 3.5625, so p is negated; with q =
    // p the two swap and p stays.
    const Quat p{{0.25f, -0.5f, 0.125f, 0.75f}};
    const uint32_t opposite = Put(p), same = Put(p);
    CallCdecl(kFlip, {opposite, Put({{-0.25f, 0.5f, -0.125f, -0.75f}})});
    ExpectQuat(opposite, {{-0.25f, 0.5f, -0.125f, -0.75f}}, -1);
    CallCdecl(kFlip, {same, Put(p)});
    ExpectQuat(same, p, -2);
}

TEST_F(FramesTest, MatrixBecomesAFrameEvenInPlace) {
    uint32_t words[12];
    for (uint32_t i = 0; i < 12; ++i) words[i] = 0xA1000000 + i * 0x111;
    const uint32_t m = AllocData(48), out = AllocData(48);
    WriteBytes(m, words, 48);
    // The source is three rows of four words. The last word of each row forms the origin, and the
    // remaining three of each row follow as the axes. In place, word 3 lands on word 0 while the
    // old word 0 is still needed at position 3, so the source must be read before it is
    // overwritten.
    const std::vector<uint32_t> want{words[3], words[7], words[11], words[0], words[1], words[2],
                                     words[4], words[5], words[6],  words[8], words[9], words[10]};
    EXPECT_EQ(CallCdecl(kFromMatrix, {out, m}), out);
    EXPECT_EQ(ReadWords(out, 12), want);
    EXPECT_EQ(CallCdecl(kFromMatrix, {m, m}), m);
    EXPECT_EQ(ReadWords(m, 12), want);
}

TEST_F(FramesTest, FrameAndFramePartOrders) {
    const uint32_t frame = AllocData(48);
    for (uint32_t i = 0; i < 12; ++i) WriteWords(frame + 4 * i, {0xB0000000 + i});
    const uint32_t saver = RecordingArchive(false);
    EXPECT_EQ(CallCdecl(kFrameSerialize, {saver, frame}), saver);
    ASSERT_EQ(transfers.size(), 12u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(transfers[i], std::make_pair(frame + 4 * i, 4u));

    // The part: +32 twice, +36 never; loading leaves +36 alone and +32 holds the tenth value.
    const uint32_t part = AllocData(44);
    for (uint32_t i = 0; i < 11; ++i) WriteWords(part + 4 * i, {0xC0000000 + i});
    // The frame's twelve transfers are still recorded and would otherwise come before the part's.
    transfers.clear();
    archive_bytes.clear();
    EXPECT_EQ(CallCdecl(kPartSerialize, {saver, part}), saver);
    std::vector<uint32_t> offsets;
    for (auto [address, length] : transfers) {
        EXPECT_EQ(length, 4u);
        offsets.push_back(address - part);
    }
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 4, 8, 12, 16, 20, 24, 28, 32, 32, 40}));
    const uint32_t loader = RecordingArchive(true);
    const uint32_t target = AllocData(44);
    for (uint32_t i = 0; i < 11; ++i) WriteWords(target + 4 * i, {0xD0000000 + i});
    std::vector<uint32_t> stream(11);
    for (uint32_t i = 0; i < 11; ++i) stream[i] = 0xE0000000 + i;
    archive_bytes.assign(reinterpret_cast<uint8_t*>(stream.data()), reinterpret_cast<uint8_t*>(stream.data() + 11));
    archive_read_position = 0;
    CallCdecl(kPartSerialize, {loader, target});
    // The stream's ninth word, 0xE0000008, is missing here because the tenth overwrites it at +32.
    EXPECT_EQ(ReadWords(target, 11), (std::vector<uint32_t>{0xE0000000, 0xE0000001, 0xE0000002, 0xE0000003,
                                                             0xE0000004, 0xE0000005, 0xE0000006, 0xE0000007,
                                                             0xE0000009, 0xD0000009, 0xE000000A}));
}

TEST_F(FramesTest, TwelveByteArrayMovesTwoHalvesAndTwoWords) {
    // Moves one 4-byte word, the element count, straight to or from the stream without recording
    // it, so transfers holds only the element fields.
    Fake(0x37fc0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             PassHostGuardsAt(c, 0x37fc0);
             if (ReadGuestU32(a[0] + 16)) {
                 std::memcpy(GuestPtr(a[1]), archive_bytes.data() + archive_read_position, 4);
                 archive_read_position += 4;
             } else {
                 const uint8_t* b = static_cast<const uint8_t*>(GuestPtr(a[1]));
                 archive_bytes.insert(archive_bytes.end(), b, b + 4);
             }
             return a[0];
         }));
    // The array's reallocation: a fresh block of max elements, the old ones copied.
    Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             // The caller has already stored the new max at +8 when this runs; the stack argument
             // is the element size. Only the data address is rewritten, and a max of 0 leaves it
             // null.
             const uint32_t array = c->ecx, max = Word(array + 8), block = max ? AllocData(max * a[0]) : 0;
             const uint32_t keep = std::min(Word(array + 4), max) * a[0];
             if (keep) std::memcpy(GuestPtr(block), GuestPtr(Word(array)), keep);
             WriteWords(array, {block});
             return c->eax;
         }));
    const uint32_t saver = RecordingArchive(false), array = AllocData(12);
    archive_bytes.clear();
    CallCdecl(kElem12, {saver, MakeArray(0, 0, 0)});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0, 0, 0, 0}));  // an empty array: the count 0 only

    FillArray(array, 12, 2, {0x2222AAAA, 0x44443333, 0x55555555, 0x6666AAAA, 0x88887777, 0x99999999});
    archive_bytes.clear();
    transfers.clear();
    CallCdecl(kElem12, {saver, array});
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (uint32_t e = 0; e < 2; ++e)
        for (auto [offset, length] : {std::pair{0u, 2u}, {2u, 2u}, {4u, 4u}, {8u, 4u}})
            want.push_back({Word(array) + 12 * e + offset, length});
    EXPECT_EQ(transfers, want);
    const std::vector<uint8_t> saved = archive_bytes;

    // Read back into a fresh array: max = count = 2, the same words.
    const uint32_t loader = RecordingArchive(true), back = MakeArray(0, 0, 0);
    // The stream still holds the saved bytes, so only the read position goes back to the start.
    archive_read_position = 0;
    CallCdecl(kElem12, {loader, back});
    EXPECT_EQ(Word(back + 4), 2u);
    EXPECT_EQ(Word(back + 8), 2u);
    EXPECT_EQ(ReadWords(Word(back), 6), ReadWords(Word(array), 6));
    // The whole stream must be consumed: 4 bytes of count and two elements of 12, 28 in all.
    EXPECT_EQ(archive_read_position, saved.size());

    // An empty array is enough here, since saving one still reaches 0x37fc0, as the four zero
    // bytes above show.
    ExpectGuardedRoutinesNameThemselves({{"elem12", 0x252bd0, 0x37fc0, [this, saver] {
                                              archive_bytes.clear();
                                              CallCdecl(kElem12, {saver, MakeArray(0, 0, 0)});
                                          }}});
}

}  // namespace TW_TEST_FILE_ID
