/*
 * Runs the guest's light, material and falloff curve routines and compares device memory with
 * values worked out on the host. Setup clears the device block and replaces the allocator pair
 * with recording fakes, so growth of the light array shows in allocs and frees. The light tests
 * fill a 104-byte description, call the guest, then follow the array pointer, the capacity and the
 * list head held in the device. Growth moves the array, so an address taken from Record is good
 * only until the next call that grows it. PowerCurve redoes the curve's arithmetic for both the
 * curve test and the spot light test.
 */
#include <bit>
#include <cmath>
#include <vector>

#include "d3d_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetLight = 0x1AFE90, kLightEnable = 0x1B0070, kSetMaterial = 0x1AF0E0, kPowerCurve = 0x1B55F0;
constexpr uint32_t kLocalAlloc = 0x182B8F, kLocalFree = 0x182BAC, kDirtyFlags = 0x1BD430;
// The tables hold 32 floats each and lie back to back: 0x1BC7A8 + 4 * 32 = 0x1BC828. An index of
// 32 into the lower one would read the upper one's first entry.
constexpr uint32_t kTa = 0x1BC828, kTb = 0x1BC7A8, kK = 0x1BC7A0, kS = 0x1BC7A4;
constexpr uint32_t kE = 0x22F1D4, kH = 0x22F334, kG = 0x22F338, kZ = 0x22A038, kConeK = 0x263690;
// A record is the 26-word copy of the light, flags at 0x68, derived values from 0x6C to 0x88, and
// at 0x8C the address of the next enabled record, 0 at the tail.
constexpr uint32_t kRecord = 144;

class D3dLightTest : public D3dFixture {
protected:
    std::vector<std::pair<uint32_t, uint32_t>> allocs;  // (flags, size)
    std::vector<uint32_t> frees;
    uint32_t next_block = 0x02400000;
    // When set, the fake allocator still records the request but returns 0.
    bool fail_alloc = false;
    uint32_t light = 0;

    void SetUp() override {
        D3dFixture::SetUp();
        const std::vector<uint8_t> zeros(0x2C60);
        WriteBytes(kDevice, zeros.data(), zeros.size());  // guest memory outlives a test
        WriteWords(kDirtyFlags, {0});
        FakeMany({{kLocalAlloc, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       allocs.emplace_back(a[0], a[1]);
                       if (fail_alloc) return 0u;
                       uint32_t b = next_block;
                       // Blocks are rounded up to 4096 bytes and not handed out twice, so an old
                       // and a new array never overlap: 32 records are 4608 bytes and advance the
                       // address by 8192.
                       next_block += (a[1] + 0xFFF) & ~0xFFFu;
                       for (uint32_t i = 0; i < a[1]; i += 4) WriteWords(b + i, {0xCDCDCDCD});  // undefined contents
                       return b;
                   })},
                  {kLocalFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       frees.push_back(a[0]);
                       return 0u;
                   })}});
        WriteFloat(kE, 1.0625f);  // the image's 1.0, made distinctive
        // h and g are also the inverse square root's second-step constants, p1 and p2 its first's.
        WriteFloat(kH, 0.5f);
        WriteFloat(kG, 3.0f);
        WriteFloat(0x2BEAAC, 0.5f);
        WriteFloat(0x2BEAB0, 1.5f);
        WriteFloat(kS, 1.75f);
        WriteFloat(kK, 0.625f);
        WriteFloat(kZ, 0.0f);
        WriteFloat(kConeK, 0.875f);
        // Entries differ from one another and the tables differ in sign, so a wrong index or a
        // swapped table changes the result.
        for (uint32_t i = 0; i < 32; ++i) {
            WriteFloat(kTb + 4 * i, 0.01f * i + 0.003f);
            WriteFloat(kTa + 4 * i, -0.02f * i - 0.007f);
        }
        light = AllocData(104);
    }
    void WriteLight(uint32_t type, float dx, float dy, float dz, float falloff = 0, float inner = 0, float outer = 0) {
        // Each word holds 0x100 plus its own offset, so a word copied to the wrong place shows up.
        // The fields the guest computes with are then written over the filler.
        for (uint32_t i = 0; i < 104; i += 4) WriteWords(light + i, {0x100 + i});  // distinctive filler
        WriteWords(light, {type});
        WriteFloat(light + 0x40, dx);
        WriteFloat(light + 0x44, dy);
        WriteFloat(light + 0x48, dz);
        WriteFloat(light + 0x50, falloff);
        WriteFloat(light + 0x60, inner);
        WriteFloat(light + 0x64, outer);
    }
    uint32_t Word(uint32_t a) { return ReadWords(a, 1)[0]; }
    float F(uint32_t a) { return std::bit_cast<float>(Word(a)); }
    uint32_t Array() { return Word(kDevice + 0x508); }
    uint32_t Record(uint32_t i) { return Array() + kRecord * i; }
    std::vector<uint32_t> EnabledList() {
        std::vector<uint32_t> out;
        // The cap of 64 ends the walk if a bad link makes the list circular, so the test fails
        // instead of hanging.
        for (uint32_t r = Word(kDevice + 0x510); r != 0 && out.size() < 64; r = Word(r + 0x8C))
            out.push_back((r - Array()) / kRecord);
        return out;
    }
};

TEST_F(D3dLightTest, FirstLightAllocatesSixteenZeroedRecordsAndLinksNothing) {
    WriteLight(1, 0, 0, 1);
    EXPECT_EQ(CallStdcall(kSetLight, {0, light}), 0u);
    // Sixteen records of 144 bytes make 2304, requested with flags 0.
    EXPECT_EQ(allocs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2304}}));
    EXPECT_EQ(Word(kDevice + 0x50C), 16u);
    EXPECT_EQ(ReadWords(Record(0), 26), ReadWords(light, 26));
    EXPECT_EQ(Word(Record(0) + 0x68), 3u);
    EXPECT_EQ(ReadWords(Record(0) + 0x6C, 9), std::vector<uint32_t>(9, 0)) << "a type-1 light gets no derived values";
    // The fake fills new blocks with 0xCD bytes, so these zeros can only come from the guest
    // clearing the block.
    EXPECT_EQ(ReadWords(Record(1), 36 * 15), std::vector<uint32_t>(36 * 15, 0));
    EXPECT_EQ(Word(kDevice + 0x510), 0u);
    EXPECT_EQ(Word(kDirtyFlags) & 0x1000, 0x1000u);
}

TEST_F(D3dLightTest, GrowthRelinksTheEnabledListIntoTheNewBlock) {
    WriteLight(3, 0, 0, 1);
    for (uint32_t i : {0u, 1u, 2u, 3u}) CallStdcall(kSetLight, {i, light});
    // Each enabled light goes in at the head, so enabling 1, 3, 2 leaves the list as 2, 3, 1.
    for (uint32_t i : {1u, 3u, 2u}) CallStdcall(kLightEnable, {i, 1});
    uint32_t old = Array();
    EXPECT_EQ(EnabledList(), (std::vector<uint32_t>{2, 3, 1}));
    std::vector<uint32_t> record3 = ReadWords(Record(3), 26);

    // Index 17 needs 18 records, and the capacity goes up to the next multiple of 16, which is 32.
    CallStdcall(kSetLight, {17, light});
    EXPECT_EQ(allocs.back(), (std::pair<uint32_t, uint32_t>{0, 32 * kRecord}));
    EXPECT_NE(Array(), old);
    EXPECT_EQ(frees, (std::vector<uint32_t>{0, old})) << "the empty array first, then the old block";
    EXPECT_EQ(Word(kDevice + 0x50C), 32u);
    EXPECT_EQ(EnabledList(), (std::vector<uint32_t>{2, 3, 1})) << "links point into the new block";
    EXPECT_EQ(Word(Record(1) + 0x8C), 0u);
    EXPECT_EQ(ReadWords(Record(3), 26), record3);
    EXPECT_EQ(ReadWords(Record(16), 36), std::vector<uint32_t>(36, 0));

    // Enable again moves to the head; disabling a light not in the list only sets bit 2.
    CallStdcall(kLightEnable, {1, 1});
    EXPECT_EQ(EnabledList(), (std::vector<uint32_t>{1, 2, 3}));
    CallStdcall(kLightEnable, {3, 0});
    EXPECT_EQ(EnabledList(), (std::vector<uint32_t>{1, 2}));
    std::vector<uint32_t> before = ReadWords(Array(), 36 * 32);
    WriteWords(kDirtyFlags, {0});
    CallStdcall(kLightEnable, {0, 0});
    // A set light has flags 3, and LightEnable adds 4 even when disabling, so the tests tell
    // enabled lights by the list and not by this bit.
    EXPECT_EQ(Word(Record(0) + 0x68), 7u);
    // Putting the old flags back lets the whole array be compared with the snapshot, which proves
    // that no other word changed.
    WriteWords(Record(0) + 0x68, {before[0x68 / 4]});
    EXPECT_EQ(ReadWords(Array(), 36 * 32), before);
    EXPECT_EQ(Word(kDirtyFlags), 0x1000u);
    // Setting an enabled light again keeps its flags' enable bit.
    CallStdcall(kSetLight, {1, light});
    EXPECT_EQ(Word(Record(1) + 0x68), 7u);
}

TEST_F(D3dLightTest, EnablingBeyondTheArrayCreatesADefaultLightAtTheHead) {
    WriteLight(1, 0, 0, 1);
    CallStdcall(kSetLight, {2, light});
    CallStdcall(kLightEnable, {2, 1});
    EXPECT_EQ(CallStdcall(kLightEnable, {40, 1}), 0u);
    // Index 40 needs 41 records, and 48 is the next multiple of 16; doubling from 16 would have
    // given 64.
    EXPECT_EQ(Word(kDevice + 0x50C), 48u);
    EXPECT_EQ(EnabledList(), (std::vector<uint32_t>{40, 2}));
    std::vector<uint32_t> expected(26, 0);
    expected[0] = 3;
    expected[1] = expected[2] = expected[3] = 0x3F800000;
    expected[0x48 / 4] = 0x3F800000;
    EXPECT_EQ(ReadWords(Record(40), 26), expected);
    EXPECT_EQ(Word(Record(40) + 0x68), 7u);
    // The derived direction is the negated one. Negating 0.0 sets the sign bit, hence 0x80000000,
    // and comparing words keeps that apart from plain 0.
    EXPECT_EQ(ReadWords(Record(40) + 0x6C, 3), (std::vector<uint32_t>{0x80000000, 0x80000000, 0xBF800000}));
    EXPECT_EQ(Word(Record(40) + 0x78), 0u) << "a type-3 light gets no falloff";
}

TEST_F(D3dLightTest, AllocationFailureLeavesEverythingAsItWas) {
    WriteLight(1, 0, 0, 1);
    CallStdcall(kSetLight, {0, light});
    CallStdcall(kLightEnable, {0, 1});
    uint32_t array = Array();
    // Failure starts only once sixteen records exist, so indexes 16 and 20 both have to grow the
    // array and fail in doing so.
    fail_alloc = true;
    EXPECT_EQ(CallStdcall(kSetLight, {16, light}), 0x8007000Eu);
    EXPECT_EQ(CallStdcall(kLightEnable, {20, 1}), 0x8007000Eu);
    EXPECT_EQ(Array(), array);
    EXPECT_EQ(Word(kDevice + 0x50C), 16u);
    EXPECT_EQ(EnabledList(), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(frees.size() == 1 && frees[0] == 0) << "only the first growth freed (the empty array)";
}

// The power curve as the library states it, with ln as ln 2 * log2 and the truncation.
void PowerCurve(float x, float* a, float* b, double (*exp_fn)(double)) {
    // These repeat what setup writes to kE and kZ, and have to change together with it.
    const double e = 1.0625, z = 0.0;
    if (!(x < e)) {
        // t is rounded only as the conversion's argument; the fraction takes it unrounded.
        const double t = 3.0f * (1.75f * (0.69314718055994531 * std::log2(double{x})));
        // For x = 2, t is about 3.639, so n = 3 and f = 0.639. The weights f and e - f add up to
        // 1.0625, not 1. The table ends at 31, so n + 1 must not pass that.
        int n = static_cast<int>(std::trunc(static_cast<float>(t)));
        double f = t - n;
        // The entries are computed in f32 as in setup and widened afterwards, so they match the
        // stored ones exactly.
        auto ta = [](int i) { return double{-0.02f * i - 0.007f}; };
        auto tb = [](int i) { return double{0.01f * i + 0.003f}; };
        *a = static_cast<float>(ta(n + 1) * f + ta(n) * (e - f));
        *b = static_cast<float>(tb(n + 1) * f + tb(n) * (e - f));
        return;
    }
    // For x = 0.5 the exponent is -1.25, u about 0.2865 and b about 0.6745. exp_fn is called
    // nowhere else, so a caller whose x is at least e may pass nullptr.
    double u = x == z ? z : exp_fn(static_cast<float>(-0.625f / double{x}));
    *a = static_cast<float>(-u);
    *b = static_cast<float>(e - x * (e - u));
}

TEST_F(D3dLightTest, PowerCurveFromTheTablesOrTheExponential) {
    uint32_t out = AllocData(8);
    // From e up: the tables. At 2.93761086 the fraction of the unrounded t gives other a and b
    // than that of t rounded to f32.
    for (float x : {1.0625f, 1.0f, 2.0f, 7.5f, 30.0f, 0x1.7803a2p+1f, 0.5f, 0.01f, 0.0f}) {
        CallStdcall(kPowerCurve, {std::bit_cast<uint32_t>(x), out, out + 4});
        float a, b;
        PowerCurve(x, &a, &b, [](double v) { return std::exp(v); });
        // Table results must match to the bit; below e a small tolerance covers differences
        // between the guest's exponential and std::exp.
        if (x >= 1.0625f) {
            EXPECT_EQ(F(out), a) << x;
            EXPECT_EQ(F(out + 4), b) << x;
        } else {
            EXPECT_NEAR(F(out), a, 1e-7) << x;
            EXPECT_NEAR(F(out + 4), b, 1e-7) << x;
        }
    }
    // A falloff equal to the image's zero takes u = z itself.
    WriteFloat(kZ, 0.25f);
    // PowerCurve keeps z at 0, so the expected values are written out here. The exponential would
    // have given exp(-2.5), about 0.082, in place of 0.25.
    CallStdcall(kPowerCurve, {std::bit_cast<uint32_t>(0.25f), out, out + 4});
    EXPECT_EQ(F(out), -0.25f);
    EXPECT_EQ(F(out + 4), static_cast<float>(1.0625 - 0.25 * (1.0625 - 0.25)));
}

TEST_F(D3dLightTest, SpotLightPrecomputesFalloffAndCone) {
    struct Case {
        float inner, outer;
    } cases[] = {{0.5f, 1.2f}, {0.9f, 0.9f}, {2e-4f, 4e-4f}};  // the last two cosines round to one f32
    for (const Case& c : cases) {
        WriteLight(2, 3.0f, 0.0f, -4.0f, 2.0f, c.inner, c.outer);
        ASSERT_EQ(CallStdcall(kSetLight, {5, light}), 0u);
        uint32_t r = Record(5);
        // The direction (3, 0, -4) has length 5, so its negated unit vector is (-0.6, -0, 0.8).
        // The tolerance allows for an approximate inverse square root.
        EXPECT_NEAR(F(r + 0x6C), -0.6, 1e-4);
        EXPECT_EQ(Word(r + 0x70), 0x80000000u);
        EXPECT_NEAR(F(r + 0x74), 0.8, 1e-4);
        float a, b;
        PowerCurve(2.0f, &a, &b, nullptr);
        EXPECT_EQ(F(r + 0x78), a);
        EXPECT_EQ(F(r + 0x7C), b);
        EXPECT_EQ(F(r + 0x80), static_cast<float>((1.0625 + a) - b));
        // The cosines are kept on the x87, unrounded.
        const double ci = std::cos(double{static_cast<float>(0.5f * c.inner)});
        const double co = std::cos(double{static_cast<float>(0.5f * c.outer)});
        // If the inner cosine is not the greater one, 0.875 of it stands in for the outer, which
        // keeps the difference above zero: 0.9 and 0.9 give about 0.9004 - 0.7879. In the last
        // case the comparison must see the unrounded cosines, which differ by about 1.5e-8.
        double outer = ci > co ? co : 0.875 * ci;
        // The scale is the library's own reciprocal of the f32 difference; the offset uses it.
        CallStdcall(0x1B5740, {std::bit_cast<uint32_t>(static_cast<float>(ci - outer))});
        // The result comes back on the x87 stack, and popping it leaves the stack level for the
        // next case.
        const float q = static_cast<float>(guest::FpuPop(&ctx));
        EXPECT_NEAR(q, 1.0 / (ci - outer), 3e-4 / (ci - outer)) << c.inner;
        EXPECT_EQ(F(r + 0x84), q) << c.inner;
        EXPECT_EQ(F(r + 0x88), static_cast<float>(-outer * q)) << c.inner;
        EXPECT_TRUE(std::isfinite(F(r + 0x84)));
    }
}

TEST_F(D3dLightTest, MaterialIsCopiedAndMarksLighting) {
    uint32_t m = AllocData(68);
    for (uint32_t i = 0; i < 68; i += 4) WriteWords(m + i, {0xA000 + i});
    CallStdcall(kSetMaterial, {m});
    EXPECT_EQ(ReadWords(kDevice + 0xB70, 17), ReadWords(m, 17));
    // The 68 copied bytes end at 0xB70 + 0x44 = 0xBB4, so this word would show a copy that runs
    // too far.
    EXPECT_EQ(Word(kDevice + 0xBB4), 0u);
    EXPECT_EQ(Word(kDirtyFlags), 0x1000u);
}

}  // namespace TW_TEST_FILE_ID
