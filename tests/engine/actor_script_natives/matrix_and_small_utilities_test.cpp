// The member-placing file's small routines: the 4x4 transforms bit for bit against the row
// sums evaluated here in double with one f32 store per component (what a numpy model in
// float64 with float32 stores gives) on seeded random inputs, the frame copy around a
// recording transform, the one-argument event, the owner walk (chains and cycles),
// object52_d's creation, the zero-filling insert over the real array insert, and the quartic
// against its formula.
#include <array>
#include <bit>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTransformedCopy = 0xebbb0, kTransformVec4 = 0xebbf0, kTransformPoint = 0xebcc0,
                   kEventSend = 0xebd20, kTopOwner = 0xebd50, kCreate52D = 0xebd70, kInsertZeroFilled = 0xebdc0,
                   kQuartic = 0xebe20;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }

using Vec4 = std::array<float, 4>;
using Matrix = std::array<float, 16>;

// out[i] = ((in0 M0i + in1 M1i) + in2 M2i) + in3 M3i in double, stored as f32.
Vec4 RowTimesMatrix(const Vec4& in, const Matrix& m) {
    Vec4 out;
    for (int i = 0; i < 4; ++i) {
        double sum = static_cast<double>(in[0]) * m[i];
        for (int j = 1; j < 4; ++j) sum += static_cast<double>(in[j]) * m[4 * j + i];
        out[i] = static_cast<float>(sum);
    }
    return out;
}

// A float with a full mantissa, of either sign, over a few binades.
float FullMantissa(std::mt19937& rng) {
    const uint32_t exponent = 120 + rng() % 16, mantissa = rng() & 0x7FFFFF;
    return Float((rng() & 0x80000000u) | exponent << 23 | mantissa | 1);
}

class SmallUtilitiesTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Distinctive image data, one value per address.
        WriteFloat(0x251b30, 0.0123456789f);
        WriteFloat(0x22f334, 0.3183098733f);
        WriteFloat(0x22f1d4, 1.0000001192f);
        WriteWords(0x44862c, {0x0000862C});
        WriteWords(0x296194, {0x00E44D00});
    }
    void WriteMatrix(uint32_t at, const Matrix& m) {
        for (uint32_t i = 0; i < 16; ++i) WriteFloat(at + 4 * i, m[i]);
    }
    std::vector<float> ReadFloats(uint32_t at, uint32_t n) {
        std::vector<float> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(Float(ReadGuestU32(at + 4 * i)));
        return v;
    }
};

// ---- the transforms ----

TEST_F(SmallUtilitiesTest, TransformsMatchTheRowSumsOnRandomInputs) {
    std::mt19937 rng(0x4D417472);
    const uint32_t matrix = AllocData(64), in = AllocData(16), out = AllocData(16);
    for (int n = 0; n < 3000; ++n) {
        Matrix m;
        Vec4 v;
        for (float& x : m) x = FullMantissa(rng);
        for (float& x : v) x = FullMantissa(rng);
        WriteMatrix(matrix, m);
        for (uint32_t i = 0; i < 4; ++i) WriteFloat(in + 4 * i, v[i]);
        WriteWords(out, {0xA1A1A1A1, 0xA2A2A2A2, 0xA3A3A3A3, 0xA4A4A4A4});
        WriteWords(kStackTop, {0xCA11E500, 0xCA11E501, 0xCA11E502, 0xCA11E503});  // the caller's frame
        const Vec4 want = RowTimesMatrix(v, m);
        ASSERT_EQ(CallThiscall(kTransformVec4, matrix, {out, in}), out);
        for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(ReadGuestU32(out + 4 * i), Bits(want[i])) << n << " " << i;
        ASSERT_EQ(ReadWords(kStackTop, 4), (std::vector<uint32_t>{0xCA11E500, 0xCA11E501, 0xCA11E502, 0xCA11E503}));
        // The point form: w = 1.0, the first three components raw.
        const Vec4 point_want = RowTimesMatrix({v[0], v[1], v[2], 1.0f}, m);
        WriteWords(out + 12, {0xA4A4A4A4});
        ASSERT_EQ(CallThiscall(kTransformPoint, matrix, {out, in}), out);
        for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(ReadGuestU32(out + 4 * i), Bits(point_want[i])) << n << " " << i;
        ASSERT_EQ(ReadGuestU32(out + 12), 0xA4A4A4A4u);  // the point form writes three words
        // In place: out equal to in gives the same.
        ASSERT_EQ(CallThiscall(kTransformVec4, matrix, {in, in}), in);
        for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(ReadGuestU32(in + 4 * i), Bits(want[i])) << n << " " << i;
    }
}

TEST_F(SmallUtilitiesTest, PointFormDoesNotDivideByW) {
    const uint32_t matrix = AllocData(64), point = AllocData(12);
    // A projective last column: w comes out 7.0, and the point stays undivided.
    WriteMatrix(matrix, {2, 0, 0, 1, 0, 3, 0, 1, 0, 0, 5, 1, 10, 20, 30, 4});
    WriteWords(point, {Bits(1), Bits(1), Bits(1)});
    CallThiscall(kTransformPoint, matrix, {point, point});
    EXPECT_EQ(ReadFloats(point, 3), (std::vector<float>{12, 23, 35}));
}

TEST_F(SmallUtilitiesTest, FrameCopyTransformsALocalCopyAndLeavesThisAlone) {
    const uint32_t self = AllocData(48), other = AllocData(48), out = AllocData(96);
    for (uint32_t i = 12; i < 24; ++i) WriteWords(out + 4 * i, {0x0B7E0000 + i});  // past the frame
    for (uint32_t i = 0; i < 12; ++i) WriteWords(self + 4 * i, {0x5E1F0000 + i});
    uint32_t seen_this = 0, seen_frame = 0, seen_return = 0;
    std::vector<uint32_t> copied;
    Fake(0x1c3f0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen_this = c->ecx;
             seen_frame = a[0];
             seen_return = ReadGuestU32(c->esp);
             copied = ReadWords(c->ecx, 12);
             for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(c->ecx + 4 * i, 0x7A000000 + i);
             return c->ecx;
         }));
    EXPECT_EQ(CallThiscall(kTransformedCopy, self, {out, other}), out);
    EXPECT_EQ(seen_frame, other);
    EXPECT_NE(seen_this, self);
    EXPECT_GT(seen_this, kStackTop - 0x100);  // a local of the routine
    EXPECT_GT(seen_return, kTransformedCopy);
    EXPECT_LT(seen_return, kTransformVec4);
    EXPECT_EQ(copied, ReadWords(self, 12));
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(ReadGuestU32(self + 4 * i), 0x5E1F0000 + i);
        EXPECT_EQ(ReadGuestU32(out + 4 * i), 0x7A000000 + i);
    }
    for (uint32_t i = 12; i < 24; ++i) EXPECT_EQ(ReadGuestU32(out + 4 * i), 0x0B7E0000 + i);  // 48 bytes written
}

// ---- the event, the owner walk and the creation ----

TEST_F(SmallUtilitiesTest, EventRunsTheNamedFunctionWithTheArgument) {
    const uint32_t object = AllocData(64), vtable = AllocData(64);
    WriteWords(object, {vtable});
    std::vector<uint32_t> found, event;
    Fake(0x37290, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             found = {c->ecx, a[0], a[1], ReadGuestU32(c->esp)};
             return 0xF0F0F0F0u;
         }));
    WriteWords(vtable + 16, {FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   event = {c->ecx, a[0], ReadGuestU32(a[1]), a[2], ReadGuestU32(c->esp)};
                   return 0u;
               }))});
    CallThiscall(kEventSend, object, {0x4A46E000});
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.begin() + 3), (std::vector<uint32_t>{object, 0x862C, 0}));
    ASSERT_EQ(event.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(event.begin(), event.begin() + 4),
              (std::vector<uint32_t>{object, 0xF0F0F0F0, 0x4A46E000, 0}));
    for (uint32_t r : {found[3], event[4]}) {
        EXPECT_GT(r, kEventSend);
        EXPECT_LT(r, kTopOwner);
    }
}

TEST_F(SmallUtilitiesTest, TopOwnerFollowsTheChainAndStopsInACycle) {
    const uint32_t a = AllocData(512), b = AllocData(512), c = AllocData(512);
    for (uint32_t actor : {a, b, c}) WriteGuestU32(actor + 460, 0);
    EXPECT_EQ(CallThiscall(kTopOwner, a), a);  // no owner
    WriteWords(a + 460, {b});
    WriteWords(b + 460, {c});
    EXPECT_EQ(CallThiscall(kTopOwner, a), c);
    EXPECT_EQ(CallThiscall(kTopOwner, b), c);
    // A two-actor cycle ends after 65,536 links, back at the start; a three-actor one at
    // the next actor (65,536 = 3 x 21,845 + 1).
    WriteWords(b + 460, {a});
    EXPECT_EQ(CallThiscall(kTopOwner, a), a);
    EXPECT_EQ(CallThiscall(kTopOwner, b), b);
    WriteWords(b + 460, {c});
    WriteWords(c + 460, {a});
    EXPECT_EQ(CallThiscall(kTopOwner, a), b);
}

TEST_F(SmallUtilitiesTest, Object52DCreationRegistersOnceAndAllocates) {
    const uint32_t record = AllocData(64);
    std::vector<std::vector<uint32_t>> registrations, links, allocations;
    Fake(0x7c0e0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             registrations.push_back(a);
             return record;
         }));
    Fake(0x68fd0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             links.push_back({ReadGuestU32(0x448038)});
             return 0u;
         }));
    Fake(0x3e480, Cdecl(7, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             allocations.push_back(a);
             allocations.back().push_back(ReadGuestU32(c->esp));
             return 0x0B1E52D0u;
         }));
    EXPECT_EQ(CallCdecl(kCreate52D, {0xC1A55000, 0x00707E70, 0x4E4D0001, 0x000F1A90}), 0x0B1E52D0u);
    EXPECT_EQ(registrations, (std::vector<std::vector<uint32_t>>{{0x230498}}));
    EXPECT_EQ(links, (std::vector<std::vector<uint32_t>>{{record}}));  // linked after the global is stored
    EXPECT_EQ(CallCdecl(kCreate52D, {0xC1A55001, 0x00707E71, 0x4E4D0002, 0x000F1A91}), 0x0B1E52D0u);
    EXPECT_EQ(registrations.size(), 1u);
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[0],
              (std::vector<uint32_t>{record, 0x00707E70, 0x4E4D0001, 0x000F1A90, 0, 0x00E44D00, 0, allocations[0][7]}));
    EXPECT_EQ(allocations[1][1], 0x00707E71u);
    EXPECT_GT(allocations[0][7], kCreate52D);
    EXPECT_LT(allocations[0][7], kInsertZeroFilled);
}

// ---- the insert ----

TEST_F(SmallUtilitiesTest, InsertZeroFillsTheOpenedElementsOnly) {
    struct Case {
        uint32_t count, size, index, max;
    };
    // Three elements of 3 bytes (two words and a byte zeroed), a word-sized case that
    // grows the storage, an odd size with no whole word, and an empty insert.
    for (const Case& k :
         {Case{3, 3, 2, 64}, Case{2, 8, 1, 5}, Case{1, 3, 0, 64}, Case{5, 1, 4, 64}, Case{0, 4, 1, 64}}) {
        SCOPED_TRACE(testing::Message() << k.count << " x " << k.size << " at " << k.index);
        const uint32_t array = AllocData(12), old_count = 5;
        const uint32_t data = AllocData(k.max * k.size + 16);
        for (uint32_t i = 0; i < old_count * k.size + 16; ++i) WriteGuestU8(data + i, static_cast<uint8_t>(0x30 + i));
        heap_blocks[data] = k.max * k.size + 16;
        WriteWords(array, {data, old_count, k.max});
        std::vector<uint8_t> before(old_count * k.size);
        for (uint32_t i = 0; i < before.size(); ++i) before[i] = ReadGuestU8(data + i);
        CallThiscall(kInsertZeroFilled, array, {k.index, k.count, k.size});
        EXPECT_EQ(ReadGuestU32(array + 4), old_count + k.count);
        const uint32_t now = ReadGuestU32(array);
        const uint32_t opened = k.index * k.size, gap = k.count * k.size;
        for (uint32_t i = 0; i < opened; ++i) ASSERT_EQ(ReadGuestU8(now + i), before[i]) << i;
        for (uint32_t i = 0; i < gap; ++i) ASSERT_EQ(ReadGuestU8(now + opened + i), 0u) << i;
        for (uint32_t i = opened; i < before.size(); ++i) ASSERT_EQ(ReadGuestU8(now + gap + i), before[i]) << i;
    }
}

// ---- the quartic ----

TEST_F(SmallUtilitiesTest, QuarticMatchesItsFormulaOnRandomInputs) {
    std::mt19937 rng(0x51A27100);
    for (int n = 0; n < 3000; ++n) {
        const float x = n == 0 ? 0.0f : FullMantissa(rng);
        CallCdecl(kQuartic, {Bits(x)});
        const double s = static_cast<double>(x) * x;
        const double want = ((s * s) * 0.0123456789f - 0.3183098733f * s) + 1.0000001192f;
        ASSERT_EQ(std::bit_cast<uint64_t>(guest::FpuPop(&ctx)), std::bit_cast<uint64_t>(want)) << x;
    }
}

}  // namespace TW_TEST_FILE_ID
