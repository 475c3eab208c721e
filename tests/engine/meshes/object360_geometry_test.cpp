// The geometry class object360 placed for an actor: the bounds against their formulas on
// random boxes (and a point box at the pivot through honest stand-ins of the frame and box
// routines), the vertices through a host memory cache against the interpolation and tween
// formulas, and the scale, record search and cylinder-check wrapper.
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "support/engine_fakes.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBounds = 0xae660, kVertices = 0xae850, kSetScale = 0xae260, kFind = 0xae5d0,
                   kFindCountTest = 0xae5dd, kWrapper = 0xae460;
constexpr uint32_t kExpand = 0x57d00, kUnrotate = 0x1c7f0, kRotate = 0x1c4a0, kInverse = 0x51e70,
                   kBoxTransform = 0x60f10, kApplyScale = 0x51fa0, kTransformPoint = 0x1c280, kCacheGet = 0x62c90,
                   kCacheCreate = 0x14680, kCacheFlush = 0x14080, kLogf = 0x2f910, kCylinder = 0xe3320;
constexpr uint32_t kMemCache = 0x3855d0, kIdentity = 0x2c51a8;
constexpr uint32_t kFixedScale = 0x24d234, kZero = 0x22a038, kWhole = 0x22f1d4, kBias = 0x297a4c;
// Distinctive image values.
constexpr float kFixedScaleValue = 1.75f, kZeroValue = 0.0f, kWholeValue = 1.0009765625f, kBiasValue = 0.4990234375f;

float F(uint32_t a) { return guest::ReadF32(a); }
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct GeometryTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kFixedScale, kFixedScaleValue);
        WriteFloat(kZero, kZeroValue);
        WriteFloat(kWhole, kWholeValue);
        WriteFloat(kBias, kBiasValue);
        // The identity frame: origin 0, unit axes (distinct per address only through the test's use).
        const float identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (uint32_t k = 0; k < 12; ++k) WriteFloat(kIdentity + 4 * k, identity[k]);
        object = AllocData(368);
        actor = AllocData(1024);
        owner = AllocData(1024);
        object_vtable = AllocData(4 * 40);
        WriteWords(object, {object_vtable});
    }
    void Record(uint32_t routine, std::vector<uint32_t> words) { calls.push_back({routine, std::move(words)}); }
    uint32_t object = 0, actor = 0, owner = 0, object_vtable = 0;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> calls;
    std::vector<uint32_t> guard;
};

// ---- bounds ----

struct BoundsTest : GeometryTest {
    void SetUp() override {
        GeometryTest::SetUp();
        Fake(kExpand, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> box;
                 for (uint32_t k = 0; k < 7; ++k) box.push_back(ReadGuestU32(c->ecx + 4 * k));
                 box[6] &= 0xFF;
                 box.push_back(a[1]);
                 Record(kExpand, box);
                 const float m = std::bit_cast<float>(a[1]);
                 for (uint32_t k = 0; k < 3; ++k) {
                     WriteFloat(a[0] + 4 * k, F(c->ecx + 4 * k) - m);
                     WriteFloat(a[0] + 12 + 4 * k, F(c->ecx + 12 + 4 * k) + m);
                 }
                 WriteGuestU8(a[0] + 24, 1);
                 return a[0];
             }));
        // A turn stand-in: adds the rotation's first word to the frame's X.y, so the order
        // and the frames turned show.
        Fake(kUnrotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(kUnrotate, {c->ecx, a[0], ReadGuestU32(c->ecx + 16)});
                 WriteFloat(c->ecx + 16, F(c->ecx + 16) + float(int32_t(ReadGuestU32(a[0]))));
                 return c->ecx;
             }));
        // The inverse of a frame with identity axes: the origin negated.
        Fake(kInverse, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> frame{c->ecx, a[0]};
                 for (uint32_t k = 0; k < 12; ++k) frame.push_back(ReadGuestU32(c->ecx + 4 * k));
                 Record(kInverse, frame);
                 for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(a[0] + 4 * k, frame[2 + k]);
                 for (uint32_t k = 0; k < 3; ++k) WriteFloat(a[0] + 4 * k, -F(c->ecx + 4 * k));
                 return a[0];
             }));
        // Bounds of the box moved by the frame (identity axes assumed): c - origin.
        Fake(kBoxTransform, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(kBoxTransform, {c->ecx, a[0], a[1]});
                 for (uint32_t k = 0; k < 3; ++k) {
                     WriteFloat(a[0] + 4 * k, F(c->ecx + 4 * k) - F(a[1] + 4 * k));
                     WriteFloat(a[0] + 12 + 4 * k, F(c->ecx + 12 + 4 * k) - F(a[1] + 4 * k));
                 }
                 WriteGuestU8(a[0] + 24, 1);
                 return a[0];
             }));
    }
};

// The local box handed to the margin, on random boxes, pivots, scales and both scale
// choices; the frames turned by the object's, then the actor's rotation; the origin of
// the frame inverted; the result's address.
TEST_F(BoundsTest, TheScaledBoxAndTheFramesFollowTheFormulas) {
    std::mt19937 rng(3601);
    std::uniform_real_distribution<float> u(-500.0f, 500.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        calls.clear();
        float box[6], pivot[3], location[3], offset[3];
        for (float& v : box) v = u(rng);
        for (float& v : pivot) v = u(rng);
        for (float& v : location) v = u(rng);
        for (float& v : offset) v = u(rng);
        const float scale = u(rng) / 100.0f;
        const bool fixed = trial & 1;
        for (uint32_t k = 0; k < 6; ++k) WriteFloat(object + 40 + 4 * k, box[k]);
        for (uint32_t k = 0; k < 3; ++k) {
            WriteFloat(object + 308 + 4 * k, pivot[k]);
            WriteFloat(actor + 620 + 4 * k, location[k]);
            WriteFloat(actor + 840 + 4 * k, offset[k]);
        }
        WriteWords(object + 320, {7, 0, 0});
        WriteWords(actor + 632, {11, 0, 0});
        WriteFloat(actor + 824, scale);
        WriteGuestU8(actor + 916, fixed ? 0x10 : 0xEF);
        const uint32_t out = AllocData(28);
        ASSERT_EQ(CallThiscall(kBounds, object, {out, actor, 0xD0D0D0D0}), out);
        const float s = fixed ? kFixedScaleValue : scale;
        std::vector<uint32_t> expected_s;
        for (uint32_t k = 0; k < 6; ++k) expected_s.push_back(Bits((box[k] - pivot[k % 3]) * s));
        expected_s.push_back(1);
        expected_s.push_back(0x3F800000);
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[0], (std::pair{kExpand, expected_s})) << trial;
        // F turned by the object's rotation (X.y 0 -> 7), F2 a copy of it turned by the actor's.
        EXPECT_EQ(calls[1].first, kUnrotate);
        EXPECT_EQ(calls[1].second[1], object + 320);
        EXPECT_EQ(calls[1].second[2], Bits(0.0f));
        EXPECT_EQ(calls[2].first, kUnrotate);
        EXPECT_EQ(calls[2].second[1], actor + 632);
        EXPECT_EQ(calls[2].second[2], Bits(7.0f));
        EXPECT_NE(calls[2].second[0], calls[1].second[0]);
        // F2: origin = location + offset, X.y = 18; inverted into F's storage.
        ASSERT_EQ(calls[3].first, kInverse);
        EXPECT_EQ(calls[3].second[0], calls[2].second[0]);
        EXPECT_EQ(calls[3].second[1], calls[1].second[0]);
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(calls[3].second[2 + k], Bits(location[k] + offset[k]));
        EXPECT_EQ(calls[3].second[2 + 4], Bits(18.0f));
        EXPECT_EQ(calls[4].first, kBoxTransform);
        EXPECT_EQ(calls[4].second[1], out);
        EXPECT_EQ(calls[4].second[2], calls[1].second[0]);
    }
}

// A point box at the pivot, an unturned actor at L with no offset: L - 1 to L + 1; the
// fixed-scale bit makes the actor's own scale irrelevant.
TEST_F(BoundsTest, APointBoxAtThePivotGivesLocationPlusMinusOne) {
    WriteWords(object + 320, {0, 0, 0});
    WriteWords(actor + 632, {0, 0, 0});
    for (uint32_t k = 0; k < 3; ++k) {
        WriteFloat(object + 40 + 4 * k, 3.5f + k);
        WriteFloat(object + 52 + 4 * k, 3.5f + k);
        WriteFloat(object + 308 + 4 * k, 3.5f + k);
        WriteFloat(actor + 620 + 4 * k, 100.0f * (k + 1));
        WriteFloat(actor + 840 + 4 * k, 0.0f);
    }
    for (float scale : {1.0f, 1e30f}) {
        WriteFloat(actor + 824, scale);
        WriteGuestU8(actor + 916, scale == 1.0f ? 0 : 0x10);
        const uint32_t out = AllocData(28);
        CallThiscall(kBounds, object, {out, actor, 0});
        for (uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(F(out + 4 * k), 100.0f * (k + 1) - 1.0f);
            EXPECT_EQ(F(out + 12 + 4 * k), 100.0f * (k + 1) + 1.0f);
        }
        // Only the box's own six floats count: the scaled point is 0 whatever the scale.
        EXPECT_EQ(calls[calls.size() - 5].second[0], Bits(0.0f));
    }
}

// ---- vertices ----

struct VerticesTest : GeometryTest {
    static constexpr uint32_t kN = 4, kFrames = 6;
    void SetUp() override {
        GeometryTest::SetUp();
        // Containers: each load recorded.
        for (uint32_t c : {84u, 116u, 160u, 216u}) {
            const uint32_t vt = AllocData(4);
            WriteWords(vt, {FakeAt(Stdcall(0, [this](GuestContext* ctx, const std::vector<uint32_t>&) {
                            loads.push_back(ctx->ecx);
                            return 0u;
                        }))});
            WriteWords(object + c, {vt});
        }
        WriteWords(object_vtable + 116, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       looked_up.push_back(a[0]);
                       return a[0] == kSequenceName ? sequence : 0u;
                   }))});
        // A host memory cache: one item record per id, lock word at +16.
        Fake(kCacheGet, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kMemCache);
                 Record(kCacheGet, a);
                 auto it = items.find(a[0]);
                 if (it == items.end()) return 0u;
                 WriteGuestU32(a[2], it->second.first);
                 WriteGuestU32(it->second.first + 16, ReadGuestU32(it->second.first + 16) + 0x1000000);
                 return it->second.second;
             }));
        Fake(kCacheCreate, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Record(kCacheCreate, a);
                 const uint32_t record = AllocData(32), data = AllocData(a[3] + 8);
                 for (uint32_t k = 0; k < a[3]; k += 4) WriteGuestU32(data + k, 0xCAC00000 + k);
                 WriteGuestU32(record + 16, 0x1000000);
                 WriteGuestU32(a[2], record);
                 items[a[0]] = {record, data};
                 return data;
             }));
        Fake(kCacheFlush, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Record(kCacheFlush, a);
                 items.erase(a[0]);
                 return 0u;
             }));
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(kRotate, {c->ecx, a[0]});
                 return c->ecx;
             }));
        Fake(kApplyScale, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(kApplyScale, {c->ecx, ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4), ReadGuestU32(a[0] + 8),
                                      ReadGuestU32(a[0] + 12), ReadGuestU8(a[0] + 16)});
                 return c->ecx;
             }));
        Fake(kTransformPoint, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The frame, the point and the result are locals of the caller: above the
                 // call's three arguments and its return address, below the caller's return address.
                 for (uint32_t k = 0; k < 3; ++k) {
                     EXPECT_GE(a[k], c->esp + 16) << k;
                     EXPECT_LE(a[k] + 12, return_at) << k;
                 }
                 for (uint32_t axis = 0; axis < 3; ++axis) {
                     float sum = 0;
                     for (uint32_t k = 0; k < 3; ++k)
                         sum += (F(a[1] + 4 * k) - F(a[0] + 4 * k)) * F(a[0] + 12 + 12 * axis + 4 * k);
                     WriteFloat(a[2] + 4 * axis, sum);
                 }
                 return 0u;
             }));
        // Stored vertices: kFrames frames of kN, random.
        std::mt19937 rng(3602);
        std::uniform_real_distribution<float> u(-100.0f, 100.0f);
        stored = AllocData(12 * kN * kFrames);
        for (uint32_t k = 0; k < 3 * kN * kFrames; ++k) WriteFloat(stored + 4 * k, u(rng));
        WriteWords(object + 104, {stored, kN * kFrames, kN * kFrames});
        WriteWords(object + 272, {kN});
        for (uint32_t k = 0; k < 3; ++k) {
            WriteFloat(object + 296 + 4 * k, 1.5f + k);
            WriteFloat(object + 308 + 4 * k, 0.25f * (k + 1));
            WriteFloat(actor + 620 + 4 * k, 10.0f + k);
            WriteFloat(actor + 840 + 4 * k, 0.5f + k);
        }
        WriteWords(object + 320, {0x0B1E0001, 0x0B1E0002, 0x0B1E0003});
        WriteWords(actor + 632, {0x41A70001, 0x41A70002, 0x41A70003});  // as floats, about 20.9: a read past the location shows
        WriteWords(actor + 4, {0x123});
        WriteWords(actor + 40, {0});
        WriteWords(actor + 132, {kSequenceName});
        WriteWords(actor + 460, {0});
        WriteFloat(actor + 824, 2.5f);
        WriteGuestU8(actor + 916, 0);
        WriteGuestU8(object + 356, 0);
        sequence = AllocData(16);
        WriteWords(sequence, {0, 0, 1, 4});  // first frame 1, four frames
        frame = AllocData(48);
        const float f[12] = {3, -4, 5, 0.5f, 0.25f, 0.125f, -0.75f, 1, 0.5f, 2, -1, 0.375f};
        for (uint32_t k = 0; k < 12; ++k) WriteFloat(frame + 4 * k, f[k]);
        out = AllocData(16 * kN + 16);
    }
    static constexpr uint32_t kSequenceName = 0x5E9;
    void Run() {
        loads.clear();
        calls.clear();
        return_at = kStackTop - 4 * 16;  // the routine's return address, below its 15 arguments
        auto w = [this](uint32_t k) { return ReadGuestU32(frame + 4 * k); };
        CallThiscall(kVertices, object,
                     {out, 16, w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), w(8), w(9), w(10), w(11), actor});
    }
    uint32_t Data() { return items.at((0x123u << 8) + 29).second; }
    float Stored(int32_t frame_index, uint32_t i, uint32_t c) { return F(stored + 12 * (frame_index * kN + i) + 4 * c); }
    // The working frame: F's origin less location and offset; the stand-ins leave the axes.
    float W(uint32_t k, bool translate_only = false) {
        if (k >= 3) return F(frame + 4 * k);
        return translate_only ? F(frame + 4 * k) - F(actor + 620 + 4 * k)
                              : F(frame + 4 * k) - (F(actor + 620 + 4 * k) + F(actor + 840 + 4 * k));
    }
    // The interpolation path's output for vertex v against the Part's formula.
    float Out(const float v[3], uint32_t axis, bool translate_only = false) {
        float d[3];
        for (uint32_t c = 0; c < 3; ++c) d[c] = (v[c] - F(object + 308 + 4 * c)) - W(c, translate_only);
        return d[0] * W(3 + 3 * axis) + d[1] * W(4 + 3 * axis) + d[2] * W(5 + 3 * axis);
    }
    void ExpectInterpolated(int32_t f0, int32_t f1, float t, bool translate_only = false) {
        for (uint32_t i = 0; i < kN; ++i) {
            float v[3];
            for (uint32_t c = 0; c < 3; ++c) {
                const float a = Stored(f0, i, c), b = Stored(f1, i, c);
                v[c] = a + t * (b - a);
                EXPECT_EQ(Bits(F(Data() + 16 + 12 * i + 4 * c)), Bits(v[c])) << i << " " << c;
            }
            for (uint32_t axis = 0; axis < 3; ++axis)
                EXPECT_EQ(Bits(F(out + 16 * i + 4 * axis)), Bits(Out(v, axis, translate_only))) << i << " " << axis;
        }
    }
    // The position: frames and fraction for main frame f of a sequence of n frames. The
    // bias is subtracted at the FPU's precision, the difference converted as it is.
    void Position(float f, int32_t n, int32_t first, int32_t* f0, int32_t* f1, float* t,
                  float bias = kBiasValue, float zero = kZeroValue) {
        if (f < zero) f = zero;
        const float p = float(double(n) * f);  // n x f (f32), the count taken whole
        const int32_t k = int32_t(std::nearbyint(double(p) - double(bias)));
        *t = p - float(k);
        *f0 = first + k % n;
        *f1 = first + (k + 1) % n;
    }
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> items;
    std::vector<uint32_t> loads, looked_up;
    uint32_t stored = 0, sequence = 0, frame = 0, out = 0, return_at = 0;
};

// Random main frames: the position and fraction, the interpolated pose stored in the
// cache and the outputs, against the formula; the last frame wraps to the first.
TEST_F(VerticesTest, InterpolationFollowsTheFormula) {
    std::mt19937 rng(3603);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 500; ++trial) {
        const float f = trial == 0 ? 0.0f : trial == 1 ? 0.99f : u(rng);
        WriteFloat(actor + 72, f);
        Run();
        int32_t f0, f1;
        float t;
        Position(f, 4, 1, &f0, &f1, &t);
        if (trial == 1) EXPECT_EQ(f1, 1);  // the last frame interpolates toward the first
        ExpectInterpolated(f0, f1, t);
        if (HasFailure()) return;
    }
    EXPECT_EQ(loads, (std::vector<uint32_t>{object + 84, object + 116, object + 160, object + 216}));
    EXPECT_EQ(looked_up.back(), kSequenceName);
}

// The bias is subtracted from the position without a rounding to f32 before the
// conversion: with a bias just below one half, a position of 3.0 is step 3 at t = 0 (the
// stored frame itself), where a difference rounded to f32 (2.5) would round to step 2 at
// t = 1, which lands near that frame but not on its bits when the frame before it is far.
TEST_F(VerticesTest, TheBiasedPositionIsNotRoundedToF32) {
    const float bias = std::bit_cast<float>(0x3EFFFFFFu);  // 0.49999997
    WriteFloat(kBias, bias);
    for (uint32_t k = 0; k < 3 * kN; ++k) {
        WriteFloat(stored + 12 * 3 * kN + 4 * k, 100.0f + float(k));  // step 2 of the sequence
        WriteFloat(stored + 12 * 4 * kN + 4 * k, 1e-7f * float(k + 1));  // step 3
    }
    for (float f : {0.75f, 0.375f, 0.625f}) {
        SCOPED_TRACE(f);
        WriteFloat(actor + 72, f);
        Run();
        int32_t f0, f1;
        float t;
        Position(f, 4, 1, &f0, &f1, &t, bias);
        ExpectInterpolated(f0, f1, t);
    }
}

// The zero of the frame tests is the image's: with it below a negative main frame, a
// cached item interpolates at that frame (not raised to it) instead of tweening.
TEST_F(VerticesTest, TheZeroTestsReadTheImagesZero) {
    WriteFloat(actor + 72, 0.5f);
    Run();  // the item, made fresh
    const float zero = -0.0625f;
    WriteFloat(kZero, zero);
    WriteFloat(actor + 72, -0.03f);
    Run();
    int32_t f0, f1;
    float t;
    Position(-0.03f, 4, 1, &f0, &f1, &t, kBiasValue, zero);
    EXPECT_EQ(f0, 0);
    ExpectInterpolated(f0, f1, t);
    EXPECT_EQ(ReadGuestU32(Data() + 8), 0u);  // no tween began
}

// The owner: bit 0x40 (with an owner) takes the sequence, the fixed-scale bit and the tween
// frame from it, bit 0x80 the animation position; the scale itself is always the actor's.
TEST_F(VerticesTest, TheOwnersSequenceAndPosition) {
    WriteWords(owner + 132, {kSequenceName});
    WriteFloat(owner + 72, 0.3f);
    WriteFloat(owner + 824, 9.0f);
    WriteFloat(actor + 72, 0.7f);
    const struct {
        uint32_t flags;
        bool has_owner;
        uint32_t actor_name;
        uint8_t owner_bits;
        float frame, s;
    } rows[] = {{0x40, true, 0x0DD, 0x00, 0.3f, 2.5f},
                {0x40, true, 0x0DD, 0x10, 0.3f, 1.0f},
                {0x80, true, kSequenceName, 0x10, 0.3f, 2.5f},
                {0xC0, false, kSequenceName, 0x10, 0.7f, 2.5f},
                {0xFF3F, true, kSequenceName, 0x10, 0.7f, 2.5f}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        WriteWords(actor + 40, {r.flags});
        WriteWords(actor + 460, {r.has_owner ? owner : 0u});
        WriteWords(actor + 132, {r.actor_name});
        WriteGuestU8(owner + 916, r.owner_bits);
        looked_up.clear();
        Run();
        EXPECT_EQ(looked_up, (std::vector<uint32_t>{kSequenceName}));
        int32_t f0, f1;
        float t;
        Position(r.frame, 4, 1, &f0, &f1, &t);
        ExpectInterpolated(f0, f1, t);
        for (auto& c : calls)
            if (c.first == kApplyScale) EXPECT_EQ(c.second[1], Bits(1.5f * r.s));
    }
}

// The frame: translated and turned by the actor's, then the object's rotation and scaled
// by the object's scale times the actor's; with +356 only translated by the location.
TEST_F(VerticesTest, TheWorkingFrame) {
    WriteFloat(actor + 72, 0.0f);
    for (uint32_t fixed_bit : {0u, 0x10u}) {
        WriteGuestU8(actor + 916, fixed_bit);
        Run();
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> frame_calls;
        for (auto& c : calls)
            if (c.first == kRotate || c.first == kApplyScale) frame_calls.push_back(c);
        ASSERT_EQ(frame_calls.size(), 3u);
        const uint32_t w = frame_calls[0].second[0];
        const float s = fixed_bit ? 1.0f : 2.5f;
        EXPECT_EQ(frame_calls[0], (std::pair{kRotate, std::vector<uint32_t>{w, actor + 632}}));
        EXPECT_EQ(frame_calls[1], (std::pair{kRotate, std::vector<uint32_t>{w, object + 320}}));
        EXPECT_EQ(frame_calls[2], (std::pair{kApplyScale, std::vector<uint32_t>{w, Bits(1.5f * s), Bits(2.5f * s),
                                                                                Bits(3.5f * s), 0, 0}}));
    }
    WriteGuestU8(object + 356, 1);
    Run();
    for (auto& c : calls) EXPECT_TRUE(c.first != kRotate && c.first != kApplyScale);
    int32_t f0, f1;
    float t;
    Position(0.0f, 4, 1, &f0, &f1, &t);
    ExpectInterpolated(f0, f1, t, true);
}

// A negative frame on a fresh item interpolates at position 0; on the next call it tweens:
// a new sequence name shows the cached pose unchanged, the same name moves by alpha.
TEST_F(VerticesTest, TweeningFromTheCachedPose) {
    WriteFloat(actor + 72, -0.5f);
    Run();
    int32_t f0, f1;
    float t;
    Position(0.0f, 4, 1, &f0, &f1, &t);
    ExpectInterpolated(f0, f1, t);
    EXPECT_EQ(ReadGuestU32(Data() + 8), 0u);
    // The pose is the sequence's first frame; a new first frame gives the tween a way to go.
    WriteWords(sequence + 8, {3});
    // Second call: D +8 is 0, not the sequence's name: alpha 0, the pose unchanged.
    std::vector<uint32_t> pose;
    for (uint32_t k = 0; k < 3 * kN; ++k) pose.push_back(ReadGuestU32(Data() + 16 + 4 * k));
    WriteFloat(actor + 72, -0.25f);
    Run();
    EXPECT_EQ(ReadGuestU32(Data() + 8), kSequenceName);
    EXPECT_EQ(Bits(F(Data() + 4)), Bits(-0.25f));
    for (uint32_t k = 0; k < 3 * kN; ++k) EXPECT_EQ(ReadGuestU32(Data() + 16 + 4 * k), pose[k]);
    // Third call, same name: alpha = whole - frame / previous frame, toward the first frame.
    WriteFloat(actor + 72, -0.125f);
    Run();
    const float alpha = kWholeValue - -0.125f / -0.25f;
    for (uint32_t i = 0; i < kN; ++i) {
        float c[3], point[3];
        for (uint32_t k = 0; k < 3; ++k) {
            const float before = std::bit_cast<float>(pose[3 * i + k]);
            c[k] = before + alpha * (Stored(3, i, k) - before);
            point[k] = c[k] - F(object + 308 + 4 * k);
            EXPECT_EQ(Bits(F(Data() + 16 + 12 * i + 4 * k)), Bits(c[k]));
        }
        for (uint32_t axis = 0; axis < 3; ++axis) {
            float sum = 0;
            for (uint32_t k = 0; k < 3; ++k) sum += (point[k] - W(k)) * W(3 + 3 * axis + k);
            EXPECT_EQ(Bits(F(out + 16 * i + 4 * axis)), Bits(sum));
        }
    }
    EXPECT_EQ(ReadGuestU32(items.begin()->second.first + 16), 0u);  // locked by the get, unlocked again
    // A main frame of exactly 0 interpolates (at the sequence's first frame), never tweens:
    // the tween's frame value stays as it was.
    WriteFloat(actor + 72, 0.0f);
    Run();
    Position(0.0f, 4, 3, &f0, &f1, &t);
    ExpectInterpolated(f0, f1, t);
    EXPECT_EQ(Bits(F(Data() + 4)), Bits(-0.125f));
}

// A tween whose fraction falls outside 0..1 (the frame moving away from 0, a previous frame
// value of the other sign or 0) starts again at alpha 0 under the same sequence name: the
// cached pose is shown unchanged; a fraction inside moves it.
TEST_F(VerticesTest, ATweenFractionOutsideZeroToOneStartsAgain) {
    WriteFloat(actor + 72, 0.3f);
    Run();  // the item, made fresh and filled with a pose between frames 2 and 3
    WriteWords(sequence + 8, {3});  // the tween's target, frame 3, away from the pose
    const struct {
        float previous, frame;
        bool moves;
    } rows[] = {{-0.125f, -0.5f, false}, {0.5f, -0.25f, false}, {0.0f, -0.25f, false}, {-0.25f, -0.125f, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.previous);
        WriteFloat(Data() + 4, r.previous);
        WriteWords(Data() + 8, {kSequenceName});
        std::vector<uint32_t> pose;
        for (uint32_t k = 0; k < 3 * kN; ++k) pose.push_back(ReadGuestU32(Data() + 16 + 4 * k));
        for (uint32_t i = 0; i < kN; ++i) WriteWords(out + 16 * i + 12, {0x0DD0 + i});
        WriteFloat(actor + 72, r.frame);
        Run();
        for (uint32_t i = 0; i < kN; ++i) EXPECT_EQ(ReadGuestU32(out + 16 * i + 12), 0x0DD0 + i);  // three words each
        EXPECT_EQ(Bits(F(Data() + 4)), Bits(r.frame));
        EXPECT_EQ(ReadGuestU32(Data() + 8), kSequenceName);
        const float alpha = r.moves ? kWholeValue - r.frame / r.previous : 0.0f;
        for (uint32_t i = 0; i < kN; ++i) {
            for (uint32_t k = 0; k < 3; ++k) {
                const float before = std::bit_cast<float>(pose[3 * i + k]);
                const float c = r.moves ? before + alpha * (Stored(3, i, k) - before) : before;
                EXPECT_EQ(Bits(F(Data() + 16 + 12 * i + 4 * k)), Bits(c)) << i << " " << k;
            }
        }
    }
}

// The tween's fraction is taken as computed, not rounded to f32: a quotient just below the
// whole gives a fraction of a third of an f32 step less than its rounding would.
TEST_F(VerticesTest, TheTweenFractionIsNotRoundedToF32) {
    WriteFloat(actor + 72, 0.3f);
    Run();
    WriteWords(sequence + 8, {3});
    const float previous = -0.75f, frame = std::nextafter(-0.75f * kWholeValue, 0.0f);
    WriteFloat(Data() + 4, previous);
    WriteWords(Data() + 8, {kSequenceName});
    for (uint32_t k = 0; k < 3 * kN; ++k) WriteFloat(Data() + 16 + 4 * k, 0.0f);
    WriteFloat(actor + 72, frame);
    Run();
    const double alpha = double(kWholeValue) - double(frame) / double(previous);
    for (uint32_t i = 0; i < kN; ++i)
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(Bits(F(Data() + 16 + 12 * i + 4 * k)), Bits(float(alpha * Stored(3, i, k)))) << i << " " << k;
}

// A count past 2^24 is multiplied whole: rounded to f32 first, 16777219 would become
// 16777220 and move the key by one (a negative first frame brings it into the data).
TEST_F(VerticesTest, TheFrameCountIsMultipliedWhole) {
    WriteFloat(actor + 72, 0.75f);
    WriteWords(sequence + 8, {static_cast<uint32_t>(-12582913), 16777219});
    Run();
    int32_t f0, f1;
    float t;
    Position(0.75f, 16777219, -12582913, &f0, &f1, &t);
    ASSERT_EQ(f0, 1);
    ExpectInterpolated(f0, f1, t);
}

// An item filled by another object is unlocked and flushed, then made again; the key is
// the actor's index shifted by 8 plus 29. No item: made at once, nothing flushed.
TEST_F(VerticesTest, AForeignItemIsFlushed) {
    const auto order = [this] {
        std::vector<uint32_t> o;
        for (auto& c : calls)
            if (c.first == kCacheGet || c.first == kCacheFlush || c.first == kCacheCreate) o.push_back(c.first);
        return o;
    };
    WriteWords(actor + 4, {0x321});
    WriteFloat(actor + 72, 0.5f);
    Run();
    EXPECT_EQ(order(), (std::vector<uint32_t>{kCacheGet, kCacheCreate}));
    WriteWords(actor + 4, {0x123});
    const uint32_t key = (0x123u << 8) + 29;
    const uint32_t record = AllocData(32), data = AllocData(16 + 12 * kN);
    WriteWords(data, {0xF0E1});
    WriteWords(record + 16, {0x1000000});
    items[key] = {record, data};
    WriteFloat(actor + 72, -0.5f);  // a fresh item: the interpolation path
    Run();
    EXPECT_EQ(ReadGuestU32(record + 16), 0x1000000u);
    EXPECT_EQ(order(), (std::vector<uint32_t>{kCacheGet, kCacheFlush, kCacheCreate}));
    EXPECT_EQ(calls[1].second, (std::vector<uint32_t>{key, 0, 0xFFFFFFFF, 0}));
    EXPECT_EQ(calls[2].second[3], 12 * kN + 16);
    EXPECT_EQ(ReadGuestU32(Data()), object);
}

// A frame count of 0 reads the first frame; a sequence past the stored frames reads the
// last whole one; no sequence reads frame 0; with no whole frame stored, 0.0.
TEST_F(VerticesTest, CountZeroAndFramesPastTheStoredData) {
    WriteFloat(actor + 72, 0.7f);
    WriteWords(sequence + 8, {2, 0});
    Run();
    float t = kZeroValue;
    {
        const float p = 0.0f * 0.7f;
        t = p - float(int32_t(std::nearbyint(double(p) - double(kBiasValue))));
    }
    ExpectInterpolated(2, 2, t);
    WriteWords(sequence + 8, {kFrames + 3, 4});
    Run();
    int32_t f0, f1;
    Position(0.7f, 4, kFrames + 3, &f0, &f1, &t);
    ExpectInterpolated(kFrames - 1, kFrames - 1, t);
    WriteWords(actor + 132, {0x0DD});
    Run();
    ExpectInterpolated(0, 0, kZeroValue);
    // Fewer stored vertices than one frame holds: no whole frame, and every vertex reads
    // as 0.0 rather than anything outside the array.
    WriteWords(object + 108, {kN - 1});
    WriteWords(actor + 132, {kSequenceName});
    Run();
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < kN; ++i) {
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(ReadGuestU32(Data() + 16 + 12 * i + 4 * c), 0u) << i;
        for (uint32_t axis = 0; axis < 3; ++axis)
            EXPECT_EQ(Bits(F(out + 16 * i + 4 * axis)), Bits(Out(zero, axis))) << i << " " << axis;
    }
}

// ---- small operations ----

TEST_F(GeometryTest, SetScaleStoresTheThreeWords) {
    WriteWords(object + 292, {0x5CA1E000, 0, 0, 0, 0x5CA1E004});
    CallThiscall(kSetScale, object, {0x5CA1E001, 0x5CA1E002, 0x5CA1E003});
    EXPECT_EQ(ReadWords(object + 292, 5),
              (std::vector<uint32_t>{0x5CA1E000, 0x5CA1E001, 0x5CA1E002, 0x5CA1E003, 0x5CA1E004}));
}

struct FindTest : GeometryTest {
    void SetUp() override {
        GeometryTest::SetUp();
        Fake(kLogf, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back(a);
                 return 0u;
             }));
        WriteWords(0x296190, {0x106D0001});
        records = AllocData(36 * 4);
        const uint8_t keys[4] = {0x85, 0x12, 0x40, 0x12};
        for (uint32_t i = 0; i < 4; ++i) {
            WriteWords(records + 36 * i, {0x00010000u * (i + 1) + 0xA0 + i, 0x8000u + i});
            WriteGuestU8(records + 36 * i + 21, keys[i]);
        }
        WriteWords(object + 136, {records, 4, 4});
    }
    std::vector<uint32_t> Find(uint32_t key) {
        const uint32_t o = AllocData(12);
        WriteWords(o, {1, 2, 3});
        CallThiscall(kFind, object, {key, o});
        return {ReadGuestU32(o), ReadGuestU32(o + 4), ReadGuestU32(o + 8)};
    }
    std::vector<std::vector<uint32_t>> logs;
    uint32_t records = 0;
};

// The key's low byte against the signed key byte: 0x85 never matches, the lower of two
// records with key 0x12 wins, no match logs once and writes -1 three times.
TEST_F(FindTest, KeysAndMisses) {
    const uint32_t none = 0xFFFFFFFF;
    const struct {
        uint32_t key;
        std::vector<uint32_t> expected;
    } rows[] = {{0x12, {0xA1, 0x2, 0x8001}},
                {0x7712, {0xA1, 0x2, 0x8001}},
                {0x40, {0xA2, 0x3, 0x8002}},
                {0x85, {none, none, none}},
                {0xFFFFFF85, {none, none, none}},
                {0x13, {none, none, none}}};
    for (const auto& r : rows) {
        logs.clear();
        EXPECT_EQ(Find(r.key), r.expected) << std::hex << r.key;
        EXPECT_EQ(logs.size(), r.expected[0] == none ? 1u : 0u);
        if (!logs.empty()) EXPECT_EQ(logs[0], (std::vector<uint32_t>{0x106D0001, 0x24d1f0}));
    }
    WriteWords(object + 140, {0xFFFFFFFF});
    EXPECT_EQ(Find(0x12), (std::vector<uint32_t>{none, none, none}));
}

// The entry at the count test: ecx = this, esi and edi pushed, eax = the count to use.
TEST_F(FindTest, TheCountTestEntry) {
    const uint32_t o = AllocData(12);
    PrepareCall({0x12, o});
    const uint32_t expected_esp = ctx.esp + 12;
    for (uint32_t v : {kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ecx = object;
    ctx.eax = 1;  // only the first record is searched: no match
    ctx.esi = 0xE5E5E5E5;
    ctx.edi = 0xEDEDEDED;
    LookupGuestFunction(kFindCountTest)(&ctx);
    EXPECT_EQ(ctx.esp, expected_esp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(o), 0xFFFFFFFFu);
    ctx.eax = 2;
    PrepareCall({0x12, o});
    for (uint32_t v : {kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ecx = object;
    LookupGuestFunction(kFindCountTest)(&ctx);
    EXPECT_EQ(ReadGuestU32(o), 0xA1u);
}

// The extent reaches the cylinder test as +0 when all three compare equal to the image's
// zero, bit for bit otherwise; the other words and this pass unchanged, and eax returns.
TEST_F(GeometryTest, TheWrapperNormalisesAZeroExtent) {
    std::vector<uint32_t> seen;
    uint32_t seen_this = 0;
    Fake(kCylinder, Stdcall(12, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen = a;
             seen_this = c->ecx;
             const uint32_t head = ReadGuestU32(kpcr);
             guard = {ReadGuestU32(head + 8), ReadGuestU32(head + 12), ReadGuestU32(head + 16)};
             return 0x1u;
         }));
    const uint32_t nz = 0x80000000, image_zero = 0x3E000000;  // the image's zero, 0.125 here
    const struct {
        std::vector<uint32_t> extent, expected;
        bool distinct_zero = false;
    } rows[] = {{{0, nz, 0}, {0, 0, 0}},
                {{nz, nz, nz}, {0, 0, 0}},
                {{0, nz, 0x3F800000}, {0, nz, 0x3F800000}},
                {{0x00000001, nz, 0}, {0x00000001, nz, 0}},
                {{image_zero, image_zero, image_zero}, {0, 0, 0}, true}};
    for (const auto& r : rows) {
        WriteGuestU32(kZero, r.distinct_zero ? image_zero : 0u);
        std::vector<uint32_t> args{0xC4EC0001, actor, 1, 2, 3, 4, 5, 6};
        args.insert(args.end(), r.extent.begin(), r.extent.end());
        args.push_back(0x3D3D3D3D);
        EXPECT_EQ(CallThiscall(kWrapper, object, {args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                                                  args[7], args[8], args[9], args[10], args[11]}),
                  1u);
        std::vector<uint32_t> expected(args.begin(), args.begin() + 8);
        expected.insert(expected.end(), r.expected.begin(), r.expected.end());
        expected.push_back(0x3D3D3D3D);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(seen_this, object);
        EXPECT_EQ(guard, (std::vector<uint32_t>{0x24d1cc, 0x22a69c, object}));
    }
}

}  // namespace TW_TEST_FILE_ID
