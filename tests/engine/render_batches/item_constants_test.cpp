// Draw-item vertex shader constants against the formulas evaluated here: host fakes of
// the graphics helper's inverse, point transform and normalisation (in double, stored as
// f32) stand in for the library, and every upload is recorded with its data.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>

#include "render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Each case lays out a draw item in guest memory, calls one guest entry by its address and
// compares what it uploads, by register, order and exact bits. SetUp builds the shared item and
// world matrix and installs hooks that append to uploads, so a case that makes a second call
// clears that list first. TransformCoord and Normalize serve both as the bodies of the fakes and
// as the source of expected values, which is what makes bit-exact comparison of transformed lights
// possible.
constexpr uint32_t kDefaults = 0x121f90, kWorld = 0x121f80, kBones = 0x121c30, kScalar = 0x122030,
                   kLighting = 0x122060;
constexpr uint32_t kConstant = 0x1b4540, kTransformCoord = 0x1c0f45, kNormalize = 0x1c0ec9,
                   kMatrixConstruct = 0x11b910;
constexpr float kColourFactor = 0.0037f;  // distinctive: not 1/255

// Comparing bit patterns instead of floats makes the checks exact: 0 and -0 differ, and no
// tolerance hides a different rounding.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Treats v as a row vector with w = 1, so elements 12 to 14 of the matrix are the translation.
// Sums stay in double and are rounded once on return. The divide is skipped when w is exactly 1.
std::array<float, 3> TransformCoord(const std::array<float, 3>& v, const Matrix& m) {
    double r[4];
    for (int i = 0; i < 4; ++i) r[i] = v[0] * double(m[i]) + v[1] * double(m[4 + i]) + v[2] * double(m[8 + i]) + m[12 + i];
    if (r[3] != 1.0)
        for (int i = 0; i < 3; ++i) r[i] /= r[3];
    return {float(r[0]), float(r[1]), float(r[2])};
}

// The length is not tested for zero: a zero vector gives 0/0, NaN in each component, so cases pass
// nonzero directions.
std::array<float, 3> Normalize(const std::array<float, 3>& v) {
    const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    return {float(v[0] / l), float(v[1] / l), float(v[2] / l)};
}

class ConstantsTest : public RenderDeviceTest {
protected:
    // The register is signed because the entries upload to negative numbers such as -76 as well as
    // to 0 and up.
    struct Upload {
        int32_t reg;
        std::vector<uint32_t> words;
    };

    void SetUp() override {
        RenderDeviceTest::SetUp();
        // The factor is planted in guest memory, and R() to A() use the same value. A byte of 200
        // becomes about 0.74 here but about 0.784 with 1/255, so a hard-coded scale would show.
        WriteFloat(0x246a80, kColourFactor);
        // The arguments are register, data pointer and a count of four-word registers. The words
        // are copied during the call, so later writes to that guest memory cannot change the
        // record; a count of 4 records 16 words.
        hooks[kConstant] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            uploads.push_back({static_cast<int32_t>(a[0]), ReadWords(a[1], 4 * a[2])});
            return 0u;
        };
        // The matrix is read while the call is running, since the pointer passed is to a copy that
        // need not outlive it.
        hooks[0x1aefd0] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            transform_copy = ReadWords(a[1], 16);
            return 0u;
        };
        FakeMatrixInverse();
        // Arguments are destination, vector and matrix. Both inputs are read in full before the
        // first write, so the destination may be the same memory as the vector.
        Fake(kTransformCoord, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Matrix m;
                 for (int i = 0; i < 16; ++i) m[i] = ReadGuest<float>(a[2] + 4 * i);
                 auto r = TransformCoord(Vec(a[1]), m);
                 for (int i = 0; i < 3; ++i) WriteGuest<float>(a[0] + 4 * i, r[i]);
                 return a[0];
             }));
        Fake(kNormalize, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 auto r = Normalize(Vec(a[1]));
                 for (int i = 0; i < 3; ++i) WriteGuest<float>(a[0] + 4 * i, r[i]);
                 return a[0];
             }));
        // this-call (sixteen floats by value): copies them; eax = this.
        Fake(kMatrixConstruct, Stdcall(16, [](GuestContext* g, const std::vector<uint32_t>& a) {
                 for (int i = 0; i < 16; ++i) WriteGuest<uint32_t>(g->ecx + 4 * i, a[i]);
                 return g->ecx;
             }));
        // A rotation about a skew axis, scaled, translated.
        const double angle = 0.7, s = 1.75;
        // The axis has unit length (0.2304 + 0.36 + 0.4096 = 1), which the rotation formula below
        // needs; the scale s is applied separately.
        const double ax[3] = {0.48, 0.6, 0.64};
        const double cs = std::cos(angle), sn = std::sin(angle);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Axis-angle rotation, one element at a time. For i != j, k is the remaining axis:
                // i = 0, j = 1 gives k = 2 and the term -ax[2] * sn. On the diagonal k can be 3 or
                // -1, outside ax, so the sine term must stay behind the test.
                double r = ax[i] * ax[j] * (1 - cs) + (i == j ? cs : 0);
                const int k = 3 - i - j;
                if (i != j) r += ((j == (i + 1) % 3) ? -1 : 1) * ax[k] * sn;
                world[4 * i + j] = float(s * r);
            }
        // Elements 3, 7 and 11 keep their zeros from the member initialiser, so the matrix is
        // affine.
        world[12] = 3.25f, world[13] = -1.5f, world[14] = 8.125f, world[15] = 1.0f;
        item = AllocData(240);
        matrix = AllocData(64);
        for (int i = 0; i < 16; ++i) WriteFloat(matrix + 4 * i, world[i]);
        WriteWords(item + 8, {matrix});
        // No light until a case adds one: count 0, the four records of kind 0.
        WriteWords(item + 36, {0});
        for (uint32_t k = 0; k < 4; ++k) WriteWords(item + 40 + 28 * k + 12, {0});
        WriteWords(item + 232, {0xC8327A19});  // b 0x19, g 0x7A, r 0x32, a 0xC8
        WriteFloat(item + 152, 0.8125f), WriteFloat(item + 156, 1.375f), WriteFloat(item + 160, 0.4375f);
        Invert(world, inverse);
    }

    std::array<float, 3> Vec(uint32_t a) { return {ReadGuest<float>(a), ReadGuest<float>(a + 4), ReadGuest<float>(a + 8)}; }

    // A record is 28 bytes: vector at 0, kind at 12, colour at 16. Four of them from item + 40 end
    // at 152, where the ambient floats start. The count at item + 36 is not touched; a case sets
    // it itself.
    void Light(int k, uint32_t kind, std::array<float, 3> v, std::array<float, 3> colour) {
        const uint32_t r = item + 40 + 28 * k;
        for (int i = 0; i < 3; ++i) WriteFloat(r + 4 * i, v[i]), WriteFloat(r + 16 + 4 * i, colour[i]);
        WriteWords(r + 12, {kind});
    }

    float R() const { return float(0x32) * kColourFactor; }
    float G() const { return float(0x7A) * kColourFactor; }
    float B() const { return float(0x19) * kColourFactor; }
    float A() const { return float(0xC8) * kColourFactor; }
    // Only red, green and blue are scaled by f; alpha is the item's alpha times the colour factor,
    // whatever the light.
    std::vector<uint32_t> Colour(std::array<float, 3> f) const {
        return {Bits(f[0] * R()), Bits(f[1] * G()), Bits(f[2] * B()), Bits(A())};
    }
    static std::vector<uint32_t> Zero() { return {0, 0, 0, 0}; }

    // The upload of one register, at most once; empty when none.
    std::vector<uint32_t> Uploaded(int32_t reg, size_t words = 4) {
        std::vector<uint32_t> found;
        int n = 0;
        for (const auto& u : uploads)
            if (u.reg == reg) found = u.words, ++n;
        // A register written twice fails here, so the light cases, which rewrite -88 or -86, index
        // uploads by position instead.
        EXPECT_LE(n, 1) << "register " << reg;
        if (found.size() > words) found.resize(words);
        return found;
    }
    std::vector<int32_t> Registers() const {
        std::vector<int32_t> r;
        for (const auto& u : uploads) r.push_back(u.reg);
        return r;
    }
    // Leaves out the fourth word; callers cut the recorded upload to three words as well, so its
    // fourth component is not checked.
    static std::vector<uint32_t> Three(std::array<float, 3> v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }

    std::vector<Upload> uploads;
    std::vector<uint32_t> transform_copy;
    Matrix world{}, inverse{};
    uint32_t item = 0, matrix = 0;
};

TEST_F(ConstantsTest, DefaultsWorldAndScalar) {
    CallStdcall(kDefaults);
    EXPECT_EQ(Registers(), (std::vector<int32_t>{-76, -77, -78}));
    EXPECT_EQ(Uploaded(-76), Zero());
    EXPECT_EQ(Uploaded(-77), std::vector<uint32_t>(4, Bits(1.0f)));
    EXPECT_EQ(Uploaded(-78), std::vector<uint32_t>(4, Bits(768.0f)));

    uploads.clear();
    CallStdcall(kWorld, {item});
    EXPECT_EQ(CallsOf("d3d_set_transform").at(0).args.at(0), 6u);
    EXPECT_NE(CallsOf("d3d_set_transform").at(0).args.at(1), matrix) << "a copy goes to the library";
    EXPECT_EQ(transform_copy, ReadWords(matrix, 16));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].reg, -68);
    // The upload is the transpose of the item's matrix: word 3 (r = 0, c = 3) must be world[12],
    // the x translation 3.25.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(uploads[0].words[4 * r + c], Bits(world[4 * c + r]));
    EXPECT_EQ(ReadWords(kStackTop - 4, 1)[0], matrix) << "the entry replaces its argument with the matrix";

    uploads.clear();
    WriteFloat(item + 32, -6.5f);
    CallStdcall(kScalar, {item});
    EXPECT_EQ(Registers(), (std::vector<int32_t>{-79}));
    EXPECT_EQ(Uploaded(-79), std::vector<uint32_t>(4, Bits(-6.5f)));
}

TEST_F(ConstantsTest, BonesMultiplyTheItemAndBucketMatricesOfEachBoneNumber) {
    const uint32_t a = AllocData(64 * 4), b = AllocData(64 * 4), bucket = AllocData(128), group = AllocData(176);
    std::mt19937 rng(21118);
    std::uniform_real_distribution<float> d(-4, 4);
    for (int i = 0; i < 64; ++i) WriteFloat(a + 4 * i, d(rng)), WriteFloat(b + 4 * i, d(rng));
    WriteWords(item + 4, {a});
    WriteWords(item + 12, {bucket});
    WriteWords(bucket + 108, {b});
    WriteWords(group + 28, {0x00010302});  // two bones: 3, then 1 (a third byte not counted)
    CallThiscall(kBones, 0xBAD0, {group, item});
    // Each bone takes three registers, so the second one starts at 3.
    ASSERT_EQ(Registers(), (std::vector<int32_t>{0, 3}));
    const uint32_t bones[2] = {3, 1};
    for (int i = 0; i < 2; ++i) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                // Row r of the item's matrix times column c of the bucket's, summed in f32 in the
                // order of k. The comparison is on bits, so a different order or a wider
                // accumulator here could break it.
                float s = 0;
                for (int k = 0; k < 4; ++k)
                    s += ReadGuest<float>(a + 64 * bones[i] + 16 * r + 4 * k) * ReadGuest<float>(b + 64 * bones[i] + 16 * k + 4 * c);
                EXPECT_EQ(uploads[i].words[4 * r + c], Bits(s)) << i << " " << r << " " << c;
            }
    }
    uploads.clear();
    // With a low byte of 0 the bone numbers that follow are ignored and nothing is uploaded.
    WriteWords(group + 28, {0x00010300});
    CallThiscall(kBones, 0xBAD0, {group, item});
    EXPECT_TRUE(uploads.empty());
}

TEST_F(ConstantsTest, WithoutLightsOnlyTheAmbientAndZeroedColours) {
    CallStdcall(kLighting, {item});
    EXPECT_EQ(Registers(), (std::vector<int32_t>{-85, -86, -88, -89, -90}));
    EXPECT_EQ(Uploaded(-85), Colour({0.8125f, 1.375f, 0.4375f}));
    for (int32_t r : {-86, -88, -89, -90}) EXPECT_EQ(Uploaded(r), Zero()) << r;
}

// All four records are looked at for point lights, whatever the count; three are uploaded.
TEST_F(ConstantsTest, FourPointLightsUploadThree) {
    WriteWords(item + 36, {1});
    const std::array<float, 3> positions[4] = {{1, 2, 3}, {-4, 0.5f, 2.5f}, {7, -3, 1}, {9, 9, 9}};
    for (int k = 0; k < 4; ++k) Light(k, 2, positions[k], {0.25f * (k + 1), 0.5f, 1.5f - 0.25f * k});
    CallStdcall(kLighting, {item});
    // The ambient and the four zeroed colours come first, then -69, then a position and colour
    // pair per light. The later writes to -88, -89 and -90 replace the zeros.
    EXPECT_EQ(Registers(), (std::vector<int32_t>{-85, -86, -88, -89, -90, -69, -81, -88, -82, -89, -83, -90}));
    EXPECT_EQ(uploads[5].words, (std::vector<uint32_t>{Bits(1.0f), 0, 0, 0}));
    for (int j = 0; j < 3; ++j) {
        // Five base uploads and -69 fill indices 0 to 5, so light j has its position at 6 + 2j and
        // its colour at 7 + 2j.
        std::vector<uint32_t> p = uploads[6 + 2 * j].words;
        p.resize(3);
        EXPECT_EQ(p, Three(TransformCoord(positions[j], inverse))) << j;
        EXPECT_EQ(uploads[7 + 2 * j].words, Colour({0.25f * (j + 1), 0.5f, 1.5f - 0.25f * j})) << j;
    }
}

TEST_F(ConstantsTest, TheLastDirectionalLightWinsAndMinus87IsNeverWritten) {
    WriteWords(item + 36, {3});
    Light(0, 1, {0.5f, -1, 2}, {1.25f, 0.75f, 0.5f});
    Light(1, 2, {3, 4, 5}, {0.5f, 0.5f, 0.5f});
    Light(2, 1, {-2, 0.25f, 1}, {0.375f, 1.125f, 0.875f});
    Light(3, 1, {9, 9, 9}, {2, 2, 2});  // beyond the count
    CallStdcall(kLighting, {item});
    // The point light in record 1 is uploaded before the directional one in record 0, so order
    // follows kind first. Both directional lights write -80 and -86; the pair from record 2 lands
    // at indices 10 and 11 and stays in effect.
    EXPECT_EQ(Registers(), (std::vector<int32_t>{-85, -86, -88, -89, -90, -69, -81, -88, -80, -86, -80, -86}));
    // A direction must not be moved by the translation, so it is cleared from the inverse. The
    // vector is also negated: (-2, 0.25, 1) goes in as (2, -0.25, -1).
    Matrix rotation = inverse;
    rotation[12] = rotation[13] = rotation[14] = 0;
    const auto expected = Normalize(TransformCoord({2, -0.25f, -1}, rotation));
    std::vector<uint32_t> d = uploads[10].words;
    d.resize(3);
    EXPECT_EQ(d, Three(expected));
    EXPECT_EQ(uploads[11].words, Colour({0.375f, 1.125f, 0.875f}));
    const std::vector<int32_t> registers = Registers();
    EXPECT_EQ(std::count(registers.begin(), registers.end(), -87), 0);
}

}  // namespace TW_TEST_FILE_ID
