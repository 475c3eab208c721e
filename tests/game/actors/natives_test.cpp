// The flat-vector natives and the probe native, run through a script frame whose parameter
// handlers write the parameters' words, over a recording normalisation (this-call on the
// vector, the result pointer; the engine routine's steps: the squared length in double
// against the f64 at 0x2311d8, the f32 at 0x22f1d4 over the root of that length rounded to
// f32, x and y times that reciprocal rounded to f32, z times it unrounded, f32 stores). The angle
// results are compared bit for bit with the native's formula evaluated here on seeded random
// points: the differences stored as f32, b' before a', the sums in double stored as f32.
#include <bit>
#include <cmath>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kNativeTable = 0x2f5b80, kNormalize = 0x2e7e0, kIsProbing = 0x35e50;
constexpr uint32_t kFlatNormal = 0x135960, kFlatCosine = 0x1359c0, kFlatSine = 0x135ac0, kProbing = 0x135bb0;
constexpr double kThreshold = 1.0e-6;
constexpr float kUnit = 1.0625f;

using Vec = std::array<float, 3>;
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }

Vec NormalizeModel(const Vec& v) {
    const double x = v[0], y = v[1], z = v[2];
    const double s = z * z + (y * y + x * x);
    if (s < kThreshold) return {0, 0, 0};
    const double r = kUnit / std::sqrt(static_cast<double>(static_cast<float>(s)));
    const double rf = static_cast<float>(r);
    return {static_cast<float>(x * rf), static_cast<float>(y * rf), static_cast<float>(z * r)};
}
// a = P2 - P1 and b = P3 - P1 in the plane, each difference stored as f32.
Vec FlatDifference(const Vec& to, const Vec& from) {
    return {static_cast<float>(static_cast<double>(to[0]) - from[0]),
            static_cast<float>(static_cast<double>(to[1]) - from[1]), 0.0f};
}
float CosineModel(const Vec& p1, const Vec& p2, const Vec& p3) {
    const Vec b = NormalizeModel(FlatDifference(p3, p1)), a = NormalizeModel(FlatDifference(p2, p1));
    return static_cast<float>(static_cast<double>(b[2]) * a[2] + static_cast<double>(b[1]) * a[1] +
                              static_cast<double>(b[0]) * a[0]);
}
float SineModel(const Vec& p1, const Vec& p2, const Vec& p3) {
    const Vec b = NormalizeModel(FlatDifference(p3, p1)), a = NormalizeModel(FlatDifference(p2, p1));
    return static_cast<float>(static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1]);
}

struct NativesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteDouble(0x2311d8, kThreshold);
        WriteFloat(0x22f1d4, kUnit);
        Fake(kNormalize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Vec v{};
                 for (int i = 0; i < 3; ++i) v[i] = Float(ReadGuestU32(c->ecx + 4 * i));
                 normalized.push_back(v);
                 normalize_returns.push_back(ReadGuestU32(c->esp));
                 const Vec out = NormalizeModel(v);
                 for (int i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, Bits(out[i]));
                 return a[0];
             }));
        Fake(kIsProbing, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 probes.push_back({c->ecx, a[0]});
                 probe_returns.push_back(ReadGuestU32(c->esp));
                 return a[0] == 0x131 ? 1u : 0u;
             }));
    }
    // Runs a native on the object 0x0B1EC7A0 with one parameter byte per entry of `params`
    // (each handler writes its words into the native's local; an empty entry writes
    // nothing) and the end byte; the stack below holds garbage. The result's three words.
    std::vector<uint32_t> Run(uint32_t entry, const std::vector<std::vector<uint32_t>>& params) {
        step_returns.clear();
        const uint32_t frame = AllocData(16), code = AllocData(16), result = AllocData(16);
        WriteWords(frame, {0, 0, kObject, code});
        WriteWords(result, {0xFEED0000, 0xFEED0004, 0xFEED0008});
        current = params;
        for (uint32_t i = 0; i < params.size(); ++i) {
            const uint8_t op = static_cast<uint8_t>(0x40 + i);
            WriteBytes(code + i, &op, 1);
            WriteWords(kNativeTable + 4 * op, {Handler(i)});
        }
        normalized.clear();
        normalize_returns.clear();
        probes.clear();
        probe_returns.clear();
        CallThiscall(entry, kObject, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), code + params.size() + 1);
        // The native keeps its locals in its own frame: below them only its calls' argument
        // words and return address (12 bytes) are written.
        const uint32_t locals = kStackTop - 12 - LocalBytes(entry);
        // (The call fills the fresh frames with the fixture's pattern: a word still of its
        // form was not written.)
        uint32_t lowest_written = 0;
        for (uint32_t a = kStackTop - 0x1000; a < locals - 12 && lowest_written == 0; a += 4)
            if ((ReadGuestU32(a) & ~0x003F3F3Eu) != 0x7D808081u) lowest_written = a;
        EXPECT_EQ(lowest_written, 0u) << "written below the frame of " << std::hex << entry;
        // Its calls (the parameters' steps, then the normalisations or the probe) return at
        // entry + 0x10 + 6k.
        std::vector<uint32_t> returns = step_returns;
        returns.insert(returns.end(), normalize_returns.begin(), normalize_returns.end());
        for (const auto& p : probe_returns) returns.push_back(p);
        for (uint32_t k = 0; k < returns.size(); ++k) EXPECT_EQ(returns[k], entry + 0x10 + 6 * k) << k;
        return ReadWords(result, 3);
    }
    uint32_t Handler(uint32_t i) {
        while (handlers.size() <= i) {
            const uint32_t k = static_cast<uint32_t>(handlers.size());
            handlers.push_back(FakeAt(Stdcall(2, [this, k](GuestContext* c, const std::vector<uint32_t>& a) {
                EXPECT_EQ(c->ecx, kObject);
                step_returns.push_back(ReadGuestU32(c->esp));
                for (uint32_t w = 0; w < current[k].size(); ++w) WriteGuestU32(a[1] + 4 * w, current[k][w]);
                return 0u;
            })));
        }
        return handlers[i];
    }
    static uint32_t LocalBytes(uint32_t entry) {
        return entry == kFlatNormal ? 24 : entry == kProbing ? 4 : 84;
    }
    static std::vector<uint32_t> Words(const Vec& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }

    static constexpr uint32_t kObject = 0x0B1EC7A0;
    std::vector<std::vector<uint32_t>> current;
    std::vector<uint32_t> handlers, normalize_returns, step_returns, probe_returns;
    std::vector<Vec> normalized;
    std::vector<std::pair<uint32_t, uint32_t>> probes;
};

TEST_F(NativesTest, FlatNormalClearsTheHeightBeforeNormalising) {
    for (const Vec& v : {Vec{3, 4, 7}, Vec{-0.375f, 12.5f, -2}, Vec{0, 0, 5}, Vec{0.0005f, 0, 9}}) {
        const std::vector<uint32_t> got = Run(kFlatNormal, {Words(v)});
        ASSERT_EQ(normalized.size(), 1u);
        EXPECT_EQ(normalized[0], (Vec{v[0], v[1], 0}));
        EXPECT_EQ(got, Words(NormalizeModel({v[0], v[1], 0})));
        EXPECT_GT(normalize_returns[0], kFlatNormal);
        EXPECT_LT(normalize_returns[0], kFlatCosine);
    }
    // A vertical vector gives the zero vector.
    EXPECT_EQ(Run(kFlatNormal, {Words({0, 0, -3})}), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(NativesTest, AngleNativesMatchTheirFormulaBitForBit) {
    std::mt19937 rng(250);
    std::uniform_real_distribution<float> coord(-300.0f, 300.0f);
    for (int n = 0; n < 1500; ++n) {
        Vec p[3];
        for (Vec& q : p)
            for (float& x : q) x = coord(rng);
        if (n % 7 == 0) p[1] = {p[0][0] + coord(rng) * 1e-3f, p[0][1], p[2][2]};  // nearly coincident
        const std::vector<std::vector<uint32_t>> params{Words(p[0]), Words(p[1]), Words(p[2])};
        const uint32_t cosine = Run(kFlatCosine, params)[0];
        ASSERT_EQ(normalized.size(), 2u);
        // b = P3 - P1 is normalised first, heights cleared.
        EXPECT_EQ(normalized[0], FlatDifference(p[2], p[0]));
        EXPECT_EQ(normalized[1], FlatDifference(p[1], p[0]));
        ASSERT_EQ(cosine, Bits(CosineModel(p[0], p[1], p[2]))) << n;
        ASSERT_EQ(Run(kFlatSine, params)[0], Bits(SineModel(p[0], p[1], p[2]))) << n;
        EXPECT_EQ(normalized[0], FlatDifference(p[2], p[0]));
    }
}

// Coincident points give 0 from both; the same direction the largest cosine and a zero
// sine, the opposite direction its negative; heights change nothing.
TEST_F(NativesTest, AngleNativesEdgeRows) {
    const float unit2 = kUnit * kUnit;
    struct Row {
        Vec p1, p2, p3;
        float cosine, sine;
    };
    const Row rows[] = {
        {{1, 2, 3}, {1, 2, 50}, {7, -4, 0}, 0.0f, 0.0f},
        {{1, 2, 3}, {8, 9, 0}, {1, 2, -9}, 0.0f, 0.0f},
        {{1, 2, 3}, {3, 2, 0}, {11, 2, 400}, unit2, 0.0f},
        {{1, 2, 3}, {3, 2, 0}, {-5, 2, -1}, -unit2, 0.0f},
        {{0, 0, 0}, {0, 2, 0}, {-2, 0, 0}, 0.0f, unit2},
    };
    for (const Row& r : rows) {
        const std::vector<std::vector<uint32_t>> params{Words(r.p1), Words(r.p2), Words(r.p3)};
        EXPECT_EQ(Float(Run(kFlatCosine, params)[0]), r.cosine);
        EXPECT_EQ(Float(Run(kFlatSine, params)[0]), r.sine);
        const Vec low{r.p1[0], r.p1[1], -1000};
        EXPECT_EQ(Run(kFlatCosine, {Words(low), Words(r.p2), Words(r.p3)})[0], Bits(r.cosine));
    }
}

// The probe: the name local cleared before its parameter (a parameter that writes nothing
// asks for name 0), the answer stored as it comes.
TEST_F(NativesTest, IsProbingAsksTheObjectsState) {
    EXPECT_EQ(Run(kProbing, {{0x131}})[0], 1u);
    EXPECT_EQ(probes, (std::vector<std::pair<uint32_t, uint32_t>>{{kObject, 0x131}}));
    EXPECT_EQ(Run(kProbing, {{0x132}})[0], 0u);
    EXPECT_EQ(Run(kProbing, {{}})[0], 0u);
    EXPECT_EQ(probes, (std::vector<std::pair<uint32_t, uint32_t>>{{kObject, 0}}));
}

}  // namespace TW_TEST_FILE_ID
