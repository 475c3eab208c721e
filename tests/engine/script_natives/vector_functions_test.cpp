// Vector functions and float interpolations against their formulas evaluated here in
// double with float stores where the guest stores (the normal as the frame routine
// computes it: the reciprocal of the root of a float argument, rounded for x and y).
#include <cmath>

#include "vector_natives_fixture.h"

namespace TW_TEST_FILE_ID {
constexpr uint32_t kLerp = 0x1f560, kSmoothLerp = 0x1f600, kSize = 0x20420, kNormal = 0x20480, kRandom = 0x20650,
                   kMirror = 0x20720, kRandomUnit = 0x1cb40;
constexpr float kSmoothK = 2.9871f;  // 0x22f338

class VectorFunctions : public NativeFixture {
protected:
    void SetUp() override {
        NativeFixture::SetUp();
        WriteFloat(0x22f338, kSmoothK);
    }
    static std::vector<float> RefNormal(const std::vector<float>& v) {
        double x = v[0], y = v[1], z = v[2];
        double s = z * z + (y * y + x * x);
        if (s < kZeroThreshold) return {0, 0, 0};
        double r = kOne / std::sqrt(double(Flt(s)));
        double rf = Flt(r);
        return {Flt(x * rf), Flt(y * rf), Flt(z * r)};
    }
    static std::vector<float> RefMirror(const std::vector<float>& v, const std::vector<float>& normal) {
        std::vector<float> n = RefNormal(normal);
        double d = Flt(double(n[0]) * v[0] + (double(n[2]) * v[2] + double(n[1]) * v[1]));
        return {Flt(v[0] - double(Flt(d * (double(n[0]) + n[0])))), Flt(v[1] - d * (double(n[1]) + n[1])),
                Flt(v[2] - d * (double(n[2]) + n[2]))};
    }
    float Run3(uint32_t entry, float alpha, float a, float b) {
        return F(RunNative(entry, {FloatOperand(alpha), FloatOperand(a), FloatOperand(b)}));
    }
};

TEST_F(VectorFunctions, Interpolations) {
    for (int i = 0; i < 2000; ++i) {
        double alpha = Uniform(-0.5f, 1.5f), a = Uniform(-1000, 1000), b = Uniform(-1000, 1000);
        ASSERT_EQ(Bits(Run3(kLerp, alpha, a, b)), Bits(Flt(a + alpha * (b - a)))) << i;
        double s = kSmoothK * (alpha * alpha) - (alpha * (alpha * alpha) + alpha * (alpha * alpha));
        ASSERT_EQ(Bits(Run3(kSmoothLerp, alpha, a, b)), Bits(Flt(a + (b - a) * s))) << i;
    }
    EXPECT_EQ(Run3(kLerp, 0, 3.25f, -7), 3.25f);
    EXPECT_EQ(Run3(kLerp, 1, 1e30f, 1e-30f), 0.0f);
    EXPECT_EQ(Run3(kSmoothLerp, 0, 3.25f, -7), 3.25f);
}

TEST_F(VectorFunctions, SizeAndNormal) {
    EXPECT_EQ(F(RunNative(kSize, {VectorOperand({3, 4, 0})})), 5.0f);
    EXPECT_EQ(F(RunNative(kSize, {VectorOperand({0, 0, 0})})), 0.0f);
    EXPECT_EQ(F(RunNative(kSize, {VectorOperand({3e30f, 0, 0})})), INFINITY);
    // y·y + z·z first: (1 + y·y) + z·z would round the other way, also after the root.
    EXPECT_EQ(F(RunNative(kSize, {VectorOperand({1, FromBits(0x397ffe9f), FromBits(0x39b50570)})})), 1.0000001f);
    float tiny = Flt(std::sqrt(kZeroThreshold) * 0.5);
    EXPECT_EQ(WordsAt(RunNative(kNormal, {VectorOperand({tiny, tiny, 0})})), (std::vector<uint32_t>{0, 0, 0}));
    for (int i = 0; i < 2000; ++i) {
        std::vector<float> v = i % 2 ? RandomVector() : CancellingValues(3);
        double x = v[0], y = v[1], z = v[2];
        ASSERT_EQ(Bits(F(RunNative(kSize, {VectorOperand(v)}))), Bits(Flt(std::sqrt(double(Flt(x * x + (y * y + z * z)))))))
            << i;
        ASSERT_EQ(WordsAt(RunNative(kNormal, {VectorOperand(v)})), FloatBits(RefNormal(v))) << i;
    }
}

TEST_F(VectorFunctions, MirrorAboutAPlaneNormal) {
    for (int i = 0; i < 2000; ++i) {
        std::vector<float> v = RandomVector(), n = i % 2 ? RandomVector(5) : CancellingValues(3);
        ASSERT_EQ(WordsAt(RunNative(kMirror, {VectorOperand(v), VectorOperand(n)})), FloatBits(RefMirror(v, n))) << i;
    }
    std::vector<float> v{1.5f, -2.25f, 7};
    EXPECT_EQ(WordsAt(RunNative(kMirror, {VectorOperand(v), VectorOperand({0, 0, 0})})), FloatBits(v));
}

TEST_F(VectorFunctions, RandomVectorIsTheRoutinesDirection) {
    for (int i = 0; i < 50; ++i) {
        uint32_t before = seed;
        std::vector<uint32_t> got = WordsAt(RunNative(kRandom, {}));
        uint32_t after = seed;
        seed = before;
        uint32_t want = AllocData(12);
        CallCdecl(kRandomUnit, {want});
        ASSERT_EQ(got, WordsAt(want)) << i;
        ASSERT_EQ(seed, after);
    }
}

// A step after which an entry joins the body returns at that entry: the smooth
// interpolation's first two steps (entries 0x1f642, 0x1f646) and the normal's step.
TEST_F(VectorFunctions, StepsReturnWhereTheEntriesAfterThemJoin) {
    operand_returns.clear();
    Run3(kSmoothLerp, 0.25f, 1, 2);
    ASSERT_EQ(operand_returns.size(), 3u);
    EXPECT_EQ(operand_returns[0], 0x1f642u);
    EXPECT_EQ(operand_returns[1], 0x1f646u);
    operand_returns.clear();
    RunNative(kNormal, {VectorOperand({1, 2, 3})});
    EXPECT_EQ(operand_returns, (std::vector<uint32_t>{0x2049c}));
}

TEST_F(VectorFunctions, EntryBeforeTheNormalRunsIt) {
    std::vector<float> v{3, -4, 12};
    uint32_t result = RunNative(0x2047c, {VectorOperand(v)});
    EXPECT_EQ(WordsAt(result), FloatBits(RefNormal(v)));
}

// Entries that join a body past its start finish the routine from there: after a step,
// at the step's handler call (frame and buffer pushed, edx the opcode, ecx the object),
// at a routine call with its arguments pushed, after one with its argument still pushed.
TEST_F(VectorFunctions, SecondaryEntriesFinishTheirBody) {
    float alpha = 0.375f, a = -2.5f, b = 9.75f;
    double al = alpha, s = double(kSmoothK) * (al * al) - (al * (al * al) + al * (al * al));
    std::vector<uint32_t> smooth{Bits(Flt(double(a) + (double(b) - a) * s))};
    std::vector<float> v{3, -4, 12}, n{0.25f, 2, -1};
    float sum = Flt(3.0 * 3 + (-4.0 * -4 + 12.0 * 12));
    std::vector<uint32_t> size{Bits(Flt(std::sqrt(double(sum))))};
    uint8_t size_operand = VectorOperand(v);
    struct Row {
        uint32_t entry, locals;
        std::vector<uint32_t> first;
        std::vector<uint8_t> slots;
        std::vector<uint32_t> want;
        std::vector<uint32_t> pushed = {};
        std::function<void(uint32_t)> setup = {};
    } rows[] = {
        {0x1f642, 12, {Bits(alpha)}, {FloatOperand(a), FloatOperand(b)}, smooth},
        {0x1f646, 12, {Bits(alpha), Bits(a)}, {FloatOperand(b)}, smooth},
        {0x20437, 12, {}, {}, size, {0, 0},
         [&](uint32_t buffers) {
             WriteGuestU32(ctx.esp, ctx.esi);
             WriteGuestU32(ctx.esp + 4, buffers);
             ctx.edx = size_operand;
             ctx.ecx = object;
         }},
        {0x20462, 12, {}, {}, size, {Bits(sum)}},
        {0x2049c, 24, FloatBits(v), {}, FloatBits(RefNormal(v))},
        {0x20765, 36, FloatBits(v), {}, FloatBits(RefMirror(v, n)), {0},
         [&](uint32_t buffers) {
             StoreWords(buffers + 12, FloatBits(n));
             WriteGuestU32(ctx.esp, buffers + 24);
             ctx.ecx = buffers + 12;
         }},
    };
    for (const Row& r : rows) {
        bool end_byte = r.entry != 0x20462 && r.entry != 0x20765;
        uint32_t result = RunNativeFrom(r.entry, r.locals, r.first, r.slots, end_byte, r.pushed, r.setup);
        EXPECT_EQ(WordsAt(result, static_cast<int>(r.want.size())), r.want) << std::hex << r.entry;
    }
    // After the random direction's call: its vector (in the buffer) is the result.
    uint32_t result = RunNativeFrom(0x2066b, 12, FloatBits(v), {}, false, {0},
                                    [&](uint32_t buffers) { WriteGuestU32(ctx.esp, buffers); });
    EXPECT_EQ(WordsAt(result), FloatBits(v));
}
}  // namespace TW_TEST_FILE_ID
