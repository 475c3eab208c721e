// What the tests of the particle emitter drawing share: the image's constants, texts and
// identity frame (distinctive values, one per address); a view with its viewport, a recording
// render interface and textures; one emitter (Actor1976) with particles, curves, a sub-image
// table, trail and path points, its vertex, index and quad buffers (filled with sentinels)
// and its virtuals 220 and 236; recording fakes of the vector helpers, the clamp, the log, the
// texture selection and the cycle counter; and a model of the particle loop's steps, written
// from their descriptions, that gives the buffers the loop must leave.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "float_clamp_model.h"
#include "model_memory.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "triangle_stage_model.h"
#include "vector3_add_assign_model.h"
#include "vector3_cross_model.h"
#include "vector3_length_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_mul_scalar_assign_model.h"
#include "vector3_safe_normal_model.h"
#include "vector3_transform_direction_by_coords48_out_model.h"

namespace particles_fixture {
namespace {
// Routines under test.
constexpr uint32_t kQuadRoutine = 0x155790, kDrawRoutine = 0x155d20;
// Callees faked here (crt_ftol is the real one).
constexpr uint32_t kCross = 0x1bd60, kAddAssign = 0x1be80, kMulScalar = 0x1bf00, kLength = 0x1bf80,
                   kTransformDirection = 0x1c3b0, kRotatedCopy = 0x1c7b0, kClamp = 0x21e60, kLengthNormalize = 0x2e7e0,
                   kLogf = 0x2f910, kSafeNormal = 0x57c50, kTextureSelect = 0x884f0, kCounterStop = 0xa9900,
                   kRotate = 0x155650;

// The image's constants.
constexpr float kUnit = 1.00123417f;            // 0x22f1d4
constexpr float kZero = 0.00731706619f;         // 0x22a038
constexpr float kColourScale = 253.6171875f;    // 0x23db40
constexpr float kImageOffset = 0.4921875f;      // 0x297a4c
constexpr float kSpinAgeOffset = 0.0371094f;    // 0x23d978
constexpr double kPathRounding = 0.498779296875;   // 0x2311c8
constexpr double kQuadSpinScale = 65529.75;        // 0x25bef8
constexpr uint32_t kIdentityFrame = 0x2c51a8, kQuadBlendTable = 0x155d08, kLogDevice = 0x296190,
                   kPathFormat = 0x25c640, kNameEntries = 0x381030, kStatsFlag = 0x2c5180, kQuadName = 0x25c5f0,
                   kDrawName = 0x25c610, kGuardFormat = 0x229994, kThrowInfo = 0x26950c;
constexpr uint32_t kQuadCases[5] = {0x155c5a, 0x155c63, 0x155c6f, 0x155c7b, 0x155c89};
constexpr uint32_t kPointU = 0x3dcccccd;
// The squared length below which the fake normalisations leave a vector (or give zero).
constexpr double kShortSquared = 1e-6;

// Sizes of the emitter's stores.
constexpr uint32_t kMaxParticles = 24, kVertexStorageBytes = 0x6000, kIndexStorageBytes = 0x3000,
                   kTrailEntries = 512, kMaxKeys = 12;

using V3 = std::array<float, 3>;
inline float F32(double v) { return static_cast<float>(v); }
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float FromBits(uint32_t b) { return std::bit_cast<float>(b); }
inline float RF(uint32_t a) { return FromBits(ReadGuestU32(a)); }
inline uint32_t RU(uint32_t a) { return ReadGuestU32(a); }
inline uint32_t RB(uint32_t a) { return ReadGuestU8(a); }
inline int32_t S(uint32_t v) { return static_cast<int32_t>(v); }
inline V3 Load3(uint32_t a) { return {RF(a), RF(a + 4), RF(a + 8)}; }
inline void Store3(uint32_t a, const V3& v) {
    for (uint32_t k = 0; k < 3; ++k) WriteGuestU32(a + 4 * k, Bits(v[k]));
}
inline V3 Minus(const V3& a, const V3& b) {
    return {F32(double(a[0]) - b[0]), F32(double(a[1]) - b[1]), F32(double(a[2]) - b[2])};
}
inline V3 Plus(const V3& a, const V3& b) {
    return {F32(double(a[0]) + b[0]), F32(double(a[1]) + b[1]), F32(double(a[2]) + b[2])};
}
inline V3 Times(const V3& a, double f) { return {F32(a[0] * f), F32(a[1] * f), F32(a[2] * f)}; }

// ---- the fakes' formulas, which the models use too ----
inline V3 CrossOf(const V3& a, const V3& b) {
    return {F32(double(a[1]) * b[2] - double(a[2]) * b[1]), F32(double(a[2]) * b[0] - double(a[0]) * b[2]),
            F32(double(a[0]) * b[1] - double(a[1]) * b[0])};
}
inline double SquaredLength(const V3& v) { return (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2]; }
// A vector helper's model run on a host vector (in a frame record of the model's memory).
inline V3 FromModel(const models::ModelMemory& m, uint32_t a) { return {m.F32(a), m.F32(a + 4), m.F32(a + 8)}; }
inline uint32_t IntoModel(models::ModelMemory& m, const V3& v) {
    const uint32_t a = m.FrameRecord(12);
    for (uint32_t k = 0; k < 3; ++k) m.WF32(a + 4 * k, v[k]);
    return a;
}
// vector3_safe_normal, as its model: unchanged (false) below the threshold at 0x2311d8.
inline bool SafeNormal(V3& v) {
    models::ModelMemory m;
    const uint32_t a = IntoModel(m, v);
    const bool done = models::Vector3SafeNormal(m, a) != 0;
    v = FromModel(m, a);
    return done;
}
// vector3_length_normalize, as its model: zero below the threshold.
inline V3 NormalOrZero(const V3& v) {
    models::ModelMemory m;
    const uint32_t a = IntoModel(m, v), r = m.FrameRecord(12);
    models::Vector3LengthNormalize(m, a, r);
    return FromModel(m, r);
}
// vector3_length, as its model.
inline double LengthOf(const V3& v) {
    models::ModelMemory m;
    return models::Vector3Length(m, IntoModel(m, v));
}
// The turn about an axis by the sine table (65,536 units a turn), as its model gives it.
inline V3 TurnOf(const V3& v, uint32_t angle, const V3& a) {
    models::ModelMemory m;
    const uint32_t pv = m.FrameRecord(12), pa = m.FrameRecord(12);
    for (uint32_t k = 0; k < 3; ++k) {
        m.WF32(pv + 4 * k, v[k]);
        m.WF32(pa + 4 * k, a[k]);
    }
    const std::array<float, 3> r = models::RotateAboutAxis(m, pv, angle, pa);
    return {r[0], r[1], r[2]};
}
// The emitter's virtual 236: particle `index`'s position moved along a fixed drift by the age.
constexpr std::array<double, 3> kDrift = {0.25, -0.5, 0.125};
inline V3 PositionAtAge(uint32_t actor, float age, uint32_t index) {
    const V3 p = Load3(RU(actor + 1844) + 96 * index);
    return {F32(p[0] + age * kDrift[0]), F32(p[1] + age * kDrift[1]), F32(p[2] + age * kDrift[2])};
}
// coords48_rotated_copy: each word of the frame moved by the rotator's angles.
inline float TurnedFrameWord(float word, uint32_t k, uint32_t rotator) {
    return F32(word * 0.75 + S(RU(rotator + 4 * (k % 3))) * 1.0e-4);
}
// The real truncation's byte: the 64-bit truncation toward zero (out of range the integer
// indefinite), its low 8 bits.
inline uint32_t TruncByte(double v) {
    const double t = std::trunc(v);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)) & 0xFF);
}
inline int32_t TruncInt(double v) {
    const double t = std::trunc(v);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
}
// The rounding of the guest's x87 conversions at the fixture's control word (nearest).
inline int32_t RoundInt(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(r);
}
// float_clamp of an f32 value.
inline double Clamp(float v, float lo, float hi) { return models::FloatClamp(v, lo, hi); }
inline uint32_t Byte(uint32_t c, uint32_t n) { return (c >> (8 * n)) & 0xFF; }
inline uint32_t WithByte(uint32_t c, uint32_t n, uint32_t b) { return (c & ~(0xFFu << (8 * n))) | (b & 0xFF) << (8 * n); }
// Signed division, INT_MIN / -1 giving INT_MIN.
inline std::pair<int32_t, int32_t> DivideSigned(int32_t a, int32_t b) {
    if (b == -1) return {static_cast<int32_t>(0u - static_cast<uint32_t>(a)), 0};
    return {a / b, a % b};
}

// One call a fake saw: which, this, its return address, its arguments and any words it read.
struct Seen {
    std::string what;
    uint32_t self, ret;
    std::vector<uint32_t> args, words;
};

// What the model gives for one draw.
struct Expected {
    std::vector<uint32_t> vertices;   // the vertex storage's words
    std::vector<uint16_t> indices;    // the index storage
    std::vector<V3> drawn;            // each particle's +80 .. +88
    std::vector<std::pair<uint32_t, uint32_t>> warnings;   // (name text, placed)
    bool undrawable = false;
};

class ParticlesFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x22f1d4, kUnit);
        WriteFloat(0x22a038, kZero);
        WriteFloat(0x23db40, kColourScale);
        WriteFloat(0x297a4c, kImageOffset);
        WriteFloat(0x23d978, kSpinAgeOffset);
        WriteDouble(0x2311c8, kPathRounding);
        WriteDouble(0x25bef8, kQuadSpinScale);
        WriteDouble(0x2311d8, kShortSquared);
        for (uint32_t i = 0; i < 16384; ++i)   // the sine table, scaled so that no entry is an exact sine
            WriteFloat(0x2c521c + 4 * i, F32(std::sin(2 * M_PI * i / 16384.0) * 0.999634));
        for (uint32_t k = 0; k < 12; ++k) WriteFloat(kIdentityFrame + 4 * k, F32(0.9 + 0.0173 * k - (k % 4 == 0)));
        WriteWords(kQuadBlendTable, {kQuadCases[0], kQuadCases[1], kQuadCases[2], kQuadCases[3], kQuadCases[4]});
        WriteText(kQuadName, "emitter_draw_quad");
        WriteText(kDrawName, "particle_emitter_draw");
        WriteText(kGuardFormat, "%s");
        WriteWideText(kPathFormat, u"%s: too few particles for the path (%d)");
        WriteWords(kLogDevice, {0x01E0D0C0});
        WriteWords(kStatsFlag, {0});
        name_entries = AllocData(64);
        WriteWords(kNameEntries, {name_entries, 16, 16});
        name_entry = AllocData(64);
        WriteWords(name_entries + 4 * 9, {name_entry});
        WriteWideText(name_entry + 12, u"Sparks");
        stamps = {0x0000000712345678ull, 0x00000007123A9ABCull, 0x0000000712400000ull, 0x0000000712500000ull};
        next_stamp = 0;
        GuestTimestampOverride = [] { return Stamps()[NextStamp()++ % Stamps().size()]; };
        MakeView();
        MakeRender();
        MakeTextures();
        MakeEmitter();
        InstallFakes();
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        EngineFixture::TearDown();
    }
    static std::vector<uint64_t>& Stamps() {
        static std::vector<uint64_t> s;
        return s;
    }
    static size_t& NextStamp() {
        static size_t n = 0;
        return n;
    }
    std::vector<uint64_t>& stamps = Stamps();
    size_t& next_stamp = NextStamp();

    // ---- the view ----
    void MakeView() {
        view = AllocData(256);
        viewport = AllocData(256);
        WriteWords(view, {viewport});
        SetViewFrame({3.5f, -2.25f, 7.75f}, {0.8f, 0.6f, 0.05f}, {-0.58f, 0.79f, 0.11f}, {0.07f, -0.13f, 0.98f});
        WriteWords(viewport + 200, {0x0C0FFEE1, 0x0C0FFEE2});
    }
    // The view's origin and its X, Y and Z axes (not of unit length, so that the default
    // axes' normalisation shows).
    void SetViewFrame(const V3& origin, const V3& x, const V3& y, const V3& z) {
        Store3(view + 52, origin);
        Store3(view + 64, x);
        Store3(view + 76, y);
        Store3(view + 88, z);
    }

    // ---- the render interface and the textures ----
    void MakeRender() {
        render = AllocData(16);
        const uint32_t vtable = AllocData(400);
        WriteWords(render, {vtable});
        WriteWords(viewport + 92, {render});
        const auto slot = [this, vtable](uint32_t offset, int args, const char* what) {
            WriteWords(vtable + offset, {FakeAt(Stdcall(args, [this, what](GuestContext* c, const std::vector<uint32_t>& a) {
                           Seen s{what, c->ecx, ReadGuestU32(c->esp), a, {}};
                           if (std::string(what) == "frame") s.words = ReadWords(a[1], 12);
                           if (std::string(what) == "stream") s.words = ReadWords(a[0], 2);
                           if (std::string(what) == "draw") s.words = ReadWords(a[1], 4);
                           seen.push_back(s);
                           if (render_hook) render_hook(c, what);
                           return 0x0BAD0000u;
                       }))});
        };
        slot(340, 2, "frame");
        slot(372, 1, "bind vertices");
        slot(376, 1, "stream");
        slot(380, 1, "bind indices");
        slot(392, 10, "draw");
    }
    // A texture object with slots 124, 88 and 92; `stand_in` its +156.
    uint32_t MakeTexture(const char* name, uint32_t stand_in) {
        const uint32_t t = AllocData(160), vtable = AllocData(128);
        WriteWords(t, {vtable});
        WriteWords(t + 156, {stand_in});
        const auto slot = [this, vtable](uint32_t offset, int args, std::string what) {
            WriteWords(vtable + offset, {FakeAt(Stdcall(args, [this, what](GuestContext* c, const std::vector<uint32_t>& a) {
                           seen.push_back({what, c->ecx, ReadGuestU32(c->esp), a, {}});
                           if (what.find("fill") != std::string::npos) WriteGuestU32(a[0], 0x1F0F0000 | (c->ecx & 0xFFFF));
                           return 0x0BAD0001u;
                       }))});
        };
        slot(124, 2, std::string(name) + " update");
        slot(88, 5, std::string(name) + " fill");
        slot(92, 1, std::string(name) + " release");
        return t;
    }
    void MakeTextures() {
        stand_in = MakeTexture("stand-in", 0);
        quad_texture = MakeTexture("quad texture", 0);
        particle_texture = MakeTexture("particle texture", 0);
    }

    // ---- the emitter ----
    void MakeEmitter() {
        actor = AllocData(2048);
        actor_vtable = AllocData(256);
        WriteWords(actor, {actor_vtable});
        // The emitter's settings, counts and flags that the drawing reads, at their zero
        // defaults (each test sets those it draws with), and the actor's +448 flags clear; the
        // words between them keep the fill pattern.
        WriteWords(actor + 448, {0});
        for (uint32_t field : {1080u, 1088u, 1092u, 1096u, 1100u, 1104u, 1108u, 1112u, 1116u, 1120u, 1140u, 1144u, 1148u,
                               1152u, 1156u, 1344u, 1348u, 1452u, 1464u, 1468u, 1472u, 1480u, 1484u, 1488u, 1512u, 1516u,
                               1536u, 1540u, 1616u, 1628u, 1632u, 1688u, 1692u, 1748u, 1752u, 1756u, 1796u, 1800u, 1804u,
                               1808u, 1812u, 1820u, 1836u, 1844u, 1856u, 1892u, 1896u, 1900u, 1904u, 1912u, 1948u})
            WriteWords(actor + field, {0});
        for (uint32_t vector : {1128u, 1400u, 1564u}) WriteWords(actor + vector, {0, 0, 0});
        for (uint32_t colour : {1496u, 1520u}) WriteWords(actor + colour, {0, 0, 0, 0});
        WriteWords(actor + 32, {9});
        level = AllocData(5024);
        WriteWords(actor + 508, {level});
        WriteWords(level + 4468, {0x40000000});
        clock_record = AllocData(1504);
        WriteWords(actor + 504, {clock_record});
        particles = AllocData(96 * kMaxParticles);
        WriteWords(actor + 1844, {particles});
        trail = AllocData(16 * kTrailEntries);
        WriteWords(actor + 1856, {trail});
        size_keys = AllocData(8 * kMaxKeys);
        colour_keys = AllocData(8 * kMaxKeys);
        image_table = AllocData(4 * kMaxKeys);
        WriteWords(actor + 1468, {size_keys});
        WriteWords(actor + 1484, {colour_keys});
        WriteWords(actor + 1152, {image_table});
        vertex_storage = AllocData(kVertexStorageBytes);
        index_storage = AllocData(kIndexStorageBytes);
        vertex_buffer = AllocData(64);
        index_buffer = AllocData(64);
        WriteWords(vertex_buffer + 40, {0x00010007});
        WriteWords(vertex_buffer + 60, {vertex_storage});
        WriteWords(index_buffer + 40, {0x00020009});
        WriteWords(index_buffer + 44, {index_storage});
        WriteWords(actor + 1900, {vertex_buffer});
        WriteWords(actor + 1904, {index_buffer});
        quad_storage = AllocData(44 * 4 + 16);
        quad_vertices = AllocData(64);
        quad_indices = AllocData(64);
        WriteWords(quad_vertices + 40, {0x00030011});
        WriteWords(quad_vertices + 60, {quad_storage});
        WriteWords(quad_indices + 40, {0x00040013});
        WriteWords(actor + 1892, {quad_vertices});
        WriteWords(actor + 1896, {quad_indices});
        WriteWords(actor + 1096, {particle_texture});
        Store3(actor + 620, {12.5f, -7.25f, 3.125f});
        WriteWords(actor + 632, {0x1234, 0xFFFFE000, 0x00004321});
        WriteByte(1836, 1);
        // The bytes beside the byte and 16-bit fields whose whole value counts (style, blend
        // mode, the quad's blend selector, trail pieces, vertices per particle): a wider read
        // than the field's shows.
        for (uint32_t field : {1080u, 1092u, 1144u, 1692u})
            for (uint32_t k = 1; k < 4; ++k) WriteByte(field + k, 0x50 + 0x1B * k + (field & 0xF));
        WriteGuestU16(actor + 1802, 0x9C3B);
        FillSentinels();
    }
    void WriteByte(uint32_t offset, uint32_t value) { WriteGuestU8(actor + offset, static_cast<uint8_t>(value)); }
    void WriteWord(uint32_t offset, uint32_t value) { WriteGuestU32(actor + offset, value); }
    void WriteF(uint32_t offset, float value) { WriteGuestU32(actor + offset, Bits(value)); }
    void FillSentinels() {
        for (uint32_t k = 0; k < kVertexStorageBytes; k += 4) WriteGuestU32(vertex_storage + k, 0xA5A50000u + k / 4);
        for (uint32_t k = 0; k < kIndexStorageBytes; k += 2) WriteGuestU16(index_storage + k, 0xC300 + k / 2);
        for (uint32_t k = 0; k < 44 * 4 + 16; k += 4) WriteGuestU32(quad_storage + k, 0xB7B70000u + k / 4);
    }
    uint32_t Particle(uint32_t i) const { return particles + 96 * i; }
    // The counts of a draw style: vertices, indices and primitives per particle; trail sheets.
    void SetCounts(uint32_t count, uint32_t vertices, uint32_t indices, uint32_t primitives, uint32_t sheets = 0) {
        WriteWord(1912, count);
        WriteGuestU16(actor + 1800, static_cast<uint16_t>(vertices));
        WriteWord(1804, indices);
        WriteWord(1808, primitives);
        WriteWord(1812, sheets);
    }

    // ---- the fakes ----
    void InstallFakes() {
        const auto record = [this](const char* what, GuestContext* c, const std::vector<uint32_t>& a,
                                   std::vector<uint32_t> words = {}) {
            seen.push_back({what, c->ecx, ReadGuestU32(c->esp), a, std::move(words)});
        };
        FakeMany({
            {kSafeNormal, Stdcall(0, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 V3 v = Load3(c->ecx);
                 record("normal", c, a, {Bits(v[0]), Bits(v[1]), Bits(v[2])});
                 models::ModelMemory m;
                 const uint32_t done = models::Vector3SafeNormal(m, c->ecx);
                 models::ApplyModelled(m.writes);
                 c->ecx = 0x0ECC0001;   // what a caller must not take as its own
                 return done;
             })},
            {kCross, Stdcall(2, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 const V3 x = Load3(c->ecx), y = Load3(a[1]);
                 record("cross", c, a, {Bits(x[0]), Bits(x[1]), Bits(x[2]), Bits(y[0]), Bits(y[1]), Bits(y[2])});
                 models::ModelMemory m;
                 const uint32_t result = models::Vector3Cross(m, c->ecx, a[0], a[1]);
                 models::ApplyModelled(m.writes);
                 return result;
             })},
            {kRotate, Stdcall(3, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 const V3 v = Load3(c->ecx), axis = Load3(a[2]);
                 record("turn", c, a, {Bits(v[0]), Bits(v[1]), Bits(v[2]), Bits(axis[0]), Bits(axis[1]), Bits(axis[2])});
                 models::ApplyModelled(models::ModelVector3RotateAboutAxis(c->ecx, a[0], a[1], a[2]).writes);
                 return a[0];
             })},
            {kLength, [this](GuestContext* c) {
                 const V3 v = Load3(c->ecx);
                 seen.push_back({"length", c->ecx, ReadGuestU32(c->esp), {}, {Bits(v[0]), Bits(v[1]), Bits(v[2])}});
                 guest::FpuPush(c, models::Vector3Length(models::ModelMemory{}, c->ecx));
                 c->esp += 4;
             }},
            {kLengthNormalize, Stdcall(1, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 const V3 v = Load3(c->ecx);
                 record("unit", c, a);
                 (void)v;
                 models::ModelMemory m;
                 const uint32_t result = models::Vector3LengthNormalize(m, c->ecx, a[0]);
                 models::ApplyModelled(m.writes);
                 return result;
             })},
            {kAddAssign, Stdcall(2, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record("add", c, a);
                 models::ModelMemory m;
                 const uint32_t result = models::Vector3AddAssign(m, c->ecx, a[0], a[1]);
                 models::ApplyModelled(m.writes);
                 return result;
             })},
            {kMulScalar, Stdcall(2, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record("scale", c, a);
                 models::ModelMemory m;
                 const uint32_t result = models::Vector3MulScalarAssign(m, c->ecx, a[0], FromBits(a[1]));
                 models::ApplyModelled(m.writes);
                 return result;
             })},
            {kClamp, [this](GuestContext* c) {
                 const std::vector<uint32_t> a = ReadWords(c->esp + 4, 3);
                 seen.push_back({"clamp", c->ecx, ReadGuestU32(c->esp), a, {}});
                 guest::FpuPush(c, models::FloatClamp(FromBits(a[0]), FromBits(a[1]), FromBits(a[2])));
                 c->esp += 4;
             }},
            {kLogf, [this](GuestContext* c) {
                 const std::vector<uint32_t> a = ReadWords(c->esp + 4, 4);
                 seen.push_back({"log", c->ecx, ReadGuestU32(c->esp), a, {}});
                 c->esp += 4;
             }},
            {kRotatedCopy, Stdcall(2, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record("turned frame", c, a);
                 for (uint32_t k = 0; k < 12; ++k)
                     WriteGuestU32(a[0] + 4 * k, Bits(TurnedFrameWord(RF(c->ecx + 4 * k), k, a[1])));
                 return a[0];
             })},
            {kTransformDirection, Stdcall(2, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record("direction", c, a);
                 models::ModelMemory m;
                 const uint32_t result = models::Vector3TransformDirectionByCoords48Out(m, c->ecx, a[0], a[1]);
                 models::ApplyModelled(m.writes);
                 return result;
             })},
            {kTextureSelect, Stdcall(2, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record("select", c, a);
                 const uint32_t redirect = ReadGuestU32(c->ecx + 156);
                 return redirect != 0 ? redirect : c->ecx;
             })},
            {kCounterStop, Stdcall(0, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                 record("counter stop", c, a);
                 const uint32_t counter = ReadGuestU32(c->ecx);
                 const uint32_t reading =
                     ReadGuestU32(kStatsFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(c)) : 0;
                 WriteGuestU32(counter, ReadGuestU32(counter) + reading - 34);
                 return c->eax;
             })},
        });
        WriteWords(actor_vtable + 220, {FakeAt(Stdcall(1, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                       record("draws itself", c, a);
                       return 0u;
                   }))});
        WriteWords(actor_vtable + 236, {FakeAt(Stdcall(3, [record](GuestContext* c, const std::vector<uint32_t>& a) {
                       record("position at age", c, a);
                       Store3(a[0], PositionAtAge(c->ecx, FromBits(a[1]), a[2]));
                       return 0x0BAD0002u;
                   }))});
    }
    // The calls seen of one kind, in order.
    std::vector<Seen> Calls(const std::string& what) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.what == what) out.push_back(s);
        return out;
    }
    std::vector<std::string> Order() const {
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(s.what);
        return out;
    }

    // ---- running the loop ----
    // The stack below the call's own words filled with junk, so that a local the routines
    // leave unwritten (a list's last words, the stream record's second) shows.
    void FillStack() {
        for (uint32_t at = kStackTop - 0x3000; at < kStackTop - 0x40; at += 4) WriteGuestU32(at, 0x5EED0000u | (at & 0xFFFF));
    }
    void RunDraw() {
        seen.clear();
        FillStack();
        CallThiscall(kDrawRoutine, 0x7E570000, {view, actor});
    }
    std::vector<uint32_t> VertexWords() const {
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < kVertexStorageBytes; k += 4) out.push_back(RU(vertex_storage + k));
        return out;
    }
    std::vector<uint16_t> IndexWords() const {
        std::vector<uint16_t> out;
        for (uint32_t k = 0; k < kIndexStorageBytes; k += 2) out.push_back(ReadGuestU16(index_storage + k));
        return out;
    }
    // Runs the model, then the routine, and compares the buffers word by word, the drawn sizes
    // and the path warnings.
    Expected RunAndCompare() {
        const Expected want = Model();
        RunDraw();
        const std::vector<uint32_t> got = VertexWords();
        for (size_t k = 0; k < got.size(); ++k) {
            if (got[k] != want.vertices[k]) {
                ADD_FAILURE() << "vertex word " << k << " (vertex " << k / 8 << " +" << 4 * (k % 8) << "): got "
                              << std::hex << got[k] << " (" << FromBits(got[k]) << ") want " << want.vertices[k]
                              << " (" << FromBits(want.vertices[k]) << ")";
                break;
            }
        }
        EXPECT_EQ(IndexWords(), want.indices);
        for (uint32_t i = 0; i < want.drawn.size(); ++i) EXPECT_EQ(Load3(Particle(i) + 80), want.drawn[i]) << i;
        std::vector<std::pair<uint32_t, uint32_t>> warnings;
        for (const Seen& s : Calls("log")) {
            EXPECT_EQ(s.args[0], 0x01E0D0C0u);
            EXPECT_EQ(s.args[1], kPathFormat);
            warnings.push_back({s.args[2], s.args[3]});
        }
        EXPECT_EQ(warnings, want.warnings);
        return want;
    }

    // ---- the model of the loop's steps ----
    struct Look {
        float s;
        uint32_t colour;
        std::array<float, 4> r1, r2;   // ua, ub, va, vb
    };
    struct Axes {
        V3 u, v, n, p;
    };
    struct ModelState {
        Expected out;
        uint32_t vc = 0, ic = 0;   // word and index cursors
        V3 u0, v0, n0, eye;
        int32_t segment = -1, placed = 0, steps = 0;
        bool done = false;
        V3 start{}, step{}, direction{0, 0, 0}, last{0, 0, 0};
    };

    static int32_t FirstKey(uint32_t keys, int32_t count, float t) {
        for (int32_t k = 0; k < count; ++k)
            if (RF(keys + 8 * k) >= t) return k;
        return -1;
    }
    static void Rect(int32_t f, int32_t down, double du, double dv, std::array<float, 4>& r) {
        const auto [q, rem] = DivideSigned(f, down);
        r[2] = F32(double(rem) * dv);
        r[3] = F32(double(r[2]) + dv);
        r[0] = F32(double(q) * du);
        r[1] = F32(double(r[0]) + du);
    }
    Look ModelLook(uint32_t p, ModelState& st) const {
        const uint32_t a = actor;
        Look o{kUnit, 0xFFFFFFFF, {kZero, kUnit, kZero, kUnit}, {kZero, kUnit, kZero, kUnit}};
        const float age = RF(p + 48), life = RF(a + 1452);
        const bool timeless = life == kZero;
        const float t = timeless ? kZero : F32(double(age) / life);
        const uint32_t size_flags = RU(a + 1464);
        if (size_flags & 1) {
            if (size_flags & 2) {
                o.s = F32(double(kUnit) / (double(kUnit) + age));
            } else if (!timeless) {
                const uint32_t keys = RU(a + 1468);
                const int32_t n = S(RU(a + 1472)), k = FirstKey(keys, n, t);
                if (k >= 0) {
                    const float pt = k ? RF(keys + 8 * (k - 1)) : kZero, pv = k ? RF(keys + 8 * (k - 1) + 4) : kUnit;
                    const float kt = RF(keys + 8 * k), kv = RF(keys + 8 * k + 4);
                    // r is stored nowhere: at x87 precision
                    const double r = kt == kZero ? kUnit : (double(t) - pt) / (double(kt) - pt);
                    o.s = F32((double(kv) - pv) * r + pv);
                } else if (n > 0) {
                    o.s = RF(keys + 8 * (n - 1) + 4);
                }
            }
        }
        if ((RB(a + 1480) & 1) && !timeless) {
            const uint32_t keys = RU(a + 1484);
            const int32_t n = S(RU(a + 1488)), k = FirstKey(keys, n, t);
            if (k >= 0) {
                const float pt = k ? RF(keys + 8 * (k - 1)) : kZero, kt = RF(keys + 8 * k);
                const uint32_t pc = k ? RU(keys + 8 * (k - 1) + 4) : 0xFFFFFFFF, kc = RU(keys + 8 * k + 4);
                const double r = kt == kZero ? kUnit : (double(t) - pt) / (double(kt) - pt);
                for (uint32_t b : {2u, 1u, 0u}) {
                    const int32_t diff = static_cast<int32_t>(Byte(kc, b)) - static_cast<int32_t>(Byte(pc, b));
                    o.colour = WithByte(o.colour, b, TruncByte(Byte(pc, b) + diff * double(r)));
                }
                o.colour = WithByte(o.colour, 3, 255);
            } else if (n > 0) {
                o.colour = RU(keys + 8 * (n - 1) + 4);
            }
        }
        const float t1 = RF(a + 1512), t2 = RF(a + 1536);
        const bool out_on = RU(a + 1516) & 1, in_on = RB(a + 1540) & 1;
        // The fade's r and f, the sub-images' du and dv and the blend weight w are stored
        // nowhere: at x87 precision.
        uint32_t fade = 0;
        double r = 0;
        if (out_on && age > t1 && life != t1) {
            fade = a + 1496, r = (double(age) - t1) / (double(life) - t1);
        } else if (in_on && age < t2 && t2 != kZero) {
            if (out_on && age > t1) {
                fade = a + 1496, r = (double(age) - t1) / (double(life) - t1);
            } else {
                fade = a + 1520, r = (double(t2) - age) / t2;
            }
        }
        const bool grey = RB(a + 1092) == 2;
        if (fade) {
            const double f = r * kColourScale;
            const float fr = RF(fade), fg = RF(fade + 4), fb = RF(fade + 8), fa = RF(fade + 12);
            if (grey) {
                o.colour = 0x7F7F7F | TruncByte(double(kColourScale) - double(fa) * f) << 24;
            } else {
                const auto faded = [&](uint32_t b, float c) {
                    o.colour = WithByte(o.colour, b, TruncByte(Clamp(F32(Byte(o.colour, b) - double(c) * f), kZero, 255.0f)));
                };
                faded(3, fa), faded(0, fb), faded(1, fg), faded(2, fr);
            }
        }
        const int32_t across = S(RU(a + 1100)), down = S(RU(a + 1104));
        if (across != 0 && down != 0 && !timeless) {
            const uint32_t images = static_cast<uint32_t>(across) * static_cast<uint32_t>(down);
            const double du = double(kUnit) / across, dv = double(kUnit) / down;
            const bool timed = RB(a + 1148) & 1;
            const uint32_t table = RU(a + 1152);
            const int32_t entries = S(RU(a + 1156));
            int32_t f;
            if (timed) {
                int32_t j = 0;
                while (j < entries && !(t <= RF(table + 4 * j))) ++j;
                j = j < entries ? j : entries;
                if (images == 0) {
                    st.out.undrawable = true;
                    return o;
                }
                f = DivideSigned(j, S(images)).second;
            } else {
                f = RoundInt(double(t) * S(images) - kImageOffset);
            }
            Rect(f, down, du, dv, o.r1);
            if (RB(a + 1108) & 1) {
                const uint32_t g = static_cast<uint32_t>(f) + 1;
                if (g == images) {
                    o.r2 = {kUnit, kUnit, kUnit, kUnit};
                } else {
                    Rect(S(g), down, du, dv, o.r2);
                }
                double w;
                if (timed) {
                    const float t0 = g == 1 ? kZero : RF(table + 4 * (g - 2)), tt = RF(table + 4 * (g - 1));
                    w = (double(t) - t0) / (double(tt) - t0);
                } else {
                    const float x = F32(double(t) * S(images));   // "as f32"
                    w = double(x) - RoundInt(double(x) - kImageOffset);
                }
                if (grey) {
                    o.colour = 0x7F7F7F | TruncByte(w * kColourScale) << 24;
                } else {
                    o.colour = WithByte(o.colour, 3, TruncByte(Byte(o.colour, 3) * w));
                }
            }
        }
        return o;
    }

    Axes ModelAxes(uint32_t p, float s, const ModelState& st) const {
        const uint32_t a = actor, modes = RU(a + 1088), spin = RU(a + 1344);
        Axes x{};
        x.n = st.n0;
        const V3 pos = Load3(p), motion = Minus(pos, Load3(p + 12)), toward = Minus(pos, st.eye);
        if (modes & 0x2) {
            x.u = motion, x.v = CrossOf(motion, toward);
            SafeNormal(x.v), SafeNormal(x.u);
            if (spin & 0x2) x.n = CrossOf(x.u, x.v);
        } else if (modes & 0x4) {
            x.v = motion, x.u = CrossOf(motion, toward);
            SafeNormal(x.v), SafeNormal(x.u);
            if (spin & 0x2) x.n = CrossOf(x.u, x.v);
        } else if (modes & 0x8) {
            x.n = motion, x.u = CrossOf(motion, toward);
            SafeNormal(x.n), SafeNormal(x.u);
            x.v = CrossOf(x.n, x.u);
        } else if (modes & 0x10) {
            x.u = {kUnit, kZero, kZero}, x.v = {kZero, kUnit, kZero}, x.n = {kZero, kZero, kUnit};
        } else {
            x.u = st.u0, x.v = st.v0;
        }
        // su, sv and the timed angle a are stored nowhere: at x87 precision.
        x.u = Times(x.u, double(s) * RF(p + 40));
        x.v = Times(x.v, double(s) * RF(p + 36));
        const float rate = RF(p + 64);
        bool turning = true;
        double turn = 0;
        if (spin & 0x2) {
            turn = (double(kSpinAgeOffset) + RF(p + 48)) * rate;
        } else if (spin & 0x4) {
            turn = rate;
        } else {
            turning = false;
        }
        if (turning) {
            const uint32_t angle = rate < kZero ? 0xFFFF - (static_cast<uint32_t>(RoundInt(-double(turn))) & 0xFFFF)
                                                : static_cast<uint32_t>(RoundInt(turn)) & 0xFFFF;
            x.u = TurnOf(x.u, angle, x.n);
            x.v = TurnOf(x.v, angle, x.n);
        }
        x.p = pos;
        if (RU(a + 448) & 0x1000) {
            const V3 from = Load3(a + 1400), to = Load3(a + 1564);
            const float place = RF(p + 44);
            for (int k = 0; k < 3; ++k) x.p[k] = F32((double(x.p[k]) + from[k]) + (double(to[k]) - from[k]) * place);
        } else if (modes & 0x20) {
            x.p = Plus(x.p, Load3(a + 620));
        }
        return x;
    }

    // Writes one vertex's words at the model's cursor.
    static void Put(ModelState& st, const V3& pos, uint32_t colour, std::vector<std::pair<uint32_t, uint32_t>> more) {
        for (int k = 0; k < 3; ++k) st.out.vertices[st.vc + k] = Bits(pos[k]);
        st.out.vertices[st.vc + 3] = colour;
        for (const auto& [offset, word] : more) st.out.vertices[st.vc + offset / 4] = word;
        st.vc += 8;
    }
    static void PutIndex(ModelState& st, uint32_t index) { st.out.indices[st.ic++] = static_cast<uint16_t>(index); }
    static void PutQuad(ModelState& st, const V3& c, const Axes& x, uint32_t colour, const std::array<float, 4>& r1,
                        const std::array<float, 4>* r2) {
        for (int k = 0; k < 4; ++k) {
            const double su = k < 2 ? -1 : 1, sv = (k & 1) ? 1 : -1;
            const V3 pos = {F32((double(c[0]) + su * x.u[0]) + sv * x.v[0]), F32((double(c[1]) + su * x.u[1]) + sv * x.v[1]),
                            F32((double(c[2]) + su * x.u[2]) + sv * x.v[2])};
            const int ui = (k & 1) ? 1 : 0, vi = k < 2 ? 3 : 2;
            std::vector<std::pair<uint32_t, uint32_t>> more = {{16, Bits(r1[ui])}, {20, Bits(r1[vi])}};
            if (r2 != nullptr) more.push_back({24, Bits((*r2)[ui])}), more.push_back({28, Bits((*r2)[vi])});
            Put(st, pos, colour, more);
        }
    }
    static void PutQuadIndices(ModelState& st, uint32_t b) {
        for (uint32_t k : {0u, 1u, 2u, 2u, 1u, 3u}) PutIndex(st, b + k);
    }
    static uint32_t M16(uint32_t a, uint32_t b) { return ((a & 0xFFFF) * (b & 0xFFFF)) & 0xFFFF; }

    void ModelGeometry(uint32_t i, uint32_t p, Look& look, Axes& x, ModelState& st) const {
        const uint32_t a = actor;
        switch (RB(a + 1080)) {
            case 0: {
                const float offset = RF(a + 1748);
                if (offset != kZero)
                    for (int k = 0; k < 3; ++k) x.p[k] = F32(x.p[k] + double(x.n[k]) * offset);
                PutQuad(st, x.p, x, look.colour, look.r1, &look.r2);
                PutQuadIndices(st, 4 * i);
                break;
            }
            case 1:
                Put(st, Load3(p + 12), look.colour, {{16, Bits(kZero)}, {20, Bits(kZero)}});
                Put(st, Load3(p), look.colour, {{16, Bits(kUnit)}, {20, Bits(kZero)}});
                PutIndex(st, 2 * i), PutIndex(st, 2 * i + 1);
                break;
            case 2: ModelTrail(i, p, look, st); break;
            case 4: ModelGhosts(i, p, look, x, st); break;
            case 5: ModelPath(i, p, look, x, st); break;
            case 6:
                for (int k = 0; k < 3; ++k) st.out.vertices[st.vc + k] = Bits(x.p[k]);
                st.out.vertices[st.vc + 3] = look.colour;
                st.out.vertices[st.vc + 4] = kPointU;
                st.vc += 8;
                PutIndex(st, i);
                break;
            default: break;
        }
    }
    void ModelTrail(uint32_t i, uint32_t p, const Look& look, ModelState& st) const {
        const uint32_t a = actor;
        const double h = (double(look.s) - kUnit) * RF(p + 44);   // stored nowhere
        const V3 o = (RU(a + 1088) & 0x20) ? Load3(a + 620) : V3{kZero, kZero, kZero};
        const uint32_t points = RU(a + 1688), first = RU(a + 1856) + 16 * (points * i), pieces = RB(a + 1692);
        const double width = double(RF(p + 36)) * RF(p + 40) * look.s;
        for (int32_t m = 0; m < S(RU(a + 1812)); ++m) {
            V3 q;
            for (int k = 0; k < 3; ++k) q[k] = F32(2.0 * RF(first + 4 * k) - RF(first + 16 + 4 * k));
            for (int32_t j = 0; j < S(points); ++j) {
                const uint32_t point = first + 16 * j;
                const V3 t = Load3(point), d = Minus(t, q);
                V3 r;
                for (int k = 0; k < 3; ++k) r[k] = F32((double(q[k]) + o[k]) - st.eye[k]);
                V3 side = CrossOf(d, r);
                SafeNormal(side);
                if (m != 0) {
                    if (pieces == 0) {
                        st.out.undrawable = true;
                    } else {
                        V3 dn = d;
                        SafeNormal(dn);
                        side = TurnOf(side, (0x8000 / pieces) * static_cast<uint32_t>(m), dn);
                    }
                }
                side = Times(side, width);
                const float u = F32(double(RF(a + 1628)) * RF(point + 12));
                for (double k : {1.0, -1.0}) {
                    const V3 pos = {F32((double(t[0]) + o[0]) + k * side[0]), F32((double(t[1]) + o[1]) + k * side[1]),
                                    F32(((double(t[2]) + o[2]) + k * side[2]) + h)};
                    Put(st, pos, look.colour, {{16, Bits(u)}, {20, k > 0 ? Bits(kZero) : RU(a + 1632)}});
                }
                q = t;
            }
            for (int32_t j = 0; j < S(points) - 1; ++j) {
                const uint32_t b = 2 * (M16(points, m) + j) + M16(RU(a + 1800), i);
                for (uint32_t k : {0u, 1u, 2u, 1u, 3u, 2u}) PutIndex(st, b + k);
            }
        }
    }
    void ModelGhosts(uint32_t i, uint32_t p, const Look& look, const Axes& x, ModelState& st) const {
        const uint32_t a = actor;
        const int32_t ghosts = S(RU(a + 1752));
        for (int32_t k = 0; k < ghosts; ++k) {
            // a and w are stored nowhere: a is rounded where it is pushed.
            double age = double(RF(p + 48)) - double(RF(a + 1748)) * k;
            if (age < kZero) age = kZero;
            V3 g = PositionAtAge(a, F32(age), i);
            if (RU(a + 1088) & 0x20) g = Plus(g, Load3(a + 620));
            double w = kUnit;
            if (ghosts != 1) {
                const double floor = S(RU(a + 1756));
                w = (double(kUnit) - floor) * (double(kUnit) - double(k) / (ghosts - 1)) + floor;
            }
            uint32_t colour = look.colour;
            for (uint32_t b = 0; b < 3; ++b) colour = WithByte(colour, b, TruncByte(Byte(colour, b) * w));
            PutQuad(st, g, x, colour, look.r1, nullptr);
            PutQuadIndices(st, 4 * k + M16(RU(a + 1800), i));
        }
    }
    void ModelPath(uint32_t i, uint32_t p, Look& look, Axes& x, ModelState& st) const {
        const uint32_t a = actor, count = RU(a + 1616), points = RU(a + 1856);
        V3 c;
        bool at_last = false;
        if (i != 0 && S(i) < st.placed && !st.done) {
            for (int k = 0; k < 3; ++k) c[k] = F32(st.start[k] + double(st.step[k]) * st.steps);
            st.last = c;
        } else if (!st.done && st.segment + 1 <= S(count - 2)) {
            ++st.segment;
            const uint32_t from = points + 16 * st.segment;
            st.start = Load3(from);
            const V3 d = Minus(Load3(from + 16), st.start);
            const double length = LengthOf(d);
            st.placed = TruncInt((length / RF(a + 1796) + st.placed) + kPathRounding);
            if (st.placed > S(RU(a + 1912))) st.out.warnings.push_back({name_entry + 12, static_cast<uint32_t>(st.placed)});
            st.direction = NormalOrZero(d);
            st.step = Times(st.direction, RF(a + 1796));
            st.steps = 0;
            c = st.last = st.start;
        } else {
            if (!st.done) {
                ++st.segment;
                look.colour = 0;
                st.done = true;
            }
            at_last = true;
        }
        if (at_last) c = st.last;
        if (RU(a + 1088) & 0x20) c = Plus(c, Load3(a + 620));
        const uint32_t modes = RU(a + 1088);
        if (modes & 0x6) {
            const V3 r = Minus(c, st.eye);
            if (modes & 0x2) {
                x.u = st.direction, x.v = CrossOf(st.direction, r);
            } else {
                x.v = st.direction, x.u = CrossOf(st.direction, r);
            }
            SafeNormal(x.v), SafeNormal(x.u);
            x.u = Times(x.u, F32(double(RF(p + 40)) * look.s));
            x.v = Times(x.v, F32(double(RF(p + 36)) * look.s));
        }
        ++st.steps;
        PutQuad(st, c, x, look.colour, look.r1, nullptr);
        PutQuadIndices(st, 4 * i);
    }

    // The buffers, drawn sizes and warnings the loop leaves, from the emitter as it is now.
    Expected Model() const {
        ModelState st;
        st.out.vertices = VertexWords();
        st.out.indices = IndexWords();
        V3 minus_y = Load3(view + 76);
        for (float& c : minus_y) c = -c;
        st.u0 = minus_y, st.v0 = Load3(view + 64), st.n0 = Load3(view + 88), st.eye = Load3(view + 52);
        SafeNormal(st.u0), SafeNormal(st.v0), SafeNormal(st.n0);
        for (uint32_t i = 0; S(i) < S(RU(actor + 1912)); ++i) {
            const uint32_t p = Particle(i);
            Look look = ModelLook(p, st);
            Axes x = ModelAxes(p, look.s, st);
            st.out.drawn.push_back({F32(double(look.s) * RF(p + 36)), F32(double(look.s) * RF(p + 40)),
                                    F32(double(look.s) * RF(p + 44))});
            ModelGeometry(i, p, look, x, st);
        }
        return st.out;
    }

    // A random particle at index i: position near the emitter, a previous position, sizes,
    // age and spin.
    void RandomParticle(std::mt19937& rng, uint32_t i, float max_age) {
        std::uniform_real_distribution<float> pos(-20, 20), size(0.2f, 3.5f), age(0, max_age), spin(-900, 900);
        const uint32_t p = Particle(i);
        const V3 at = {pos(rng), pos(rng), pos(rng)};
        Store3(p, at);
        Store3(p + 12, {F32(at[0] - pos(rng) * 0.1), F32(at[1] + pos(rng) * 0.1), F32(at[2] - pos(rng) * 0.05)});
        for (uint32_t k : {36u, 40u, 44u}) WriteGuestU32(p + k, Bits(size(rng)));
        WriteGuestU32(p + 48, Bits(age(rng)));
        WriteGuestU32(p + 64, Bits(spin(rng)));
        Store3(p + 80, {-1, -2, -3});
    }

    uint32_t view = 0, viewport = 0, render = 0, stand_in = 0, quad_texture = 0, particle_texture = 0;
    uint32_t actor = 0, actor_vtable = 0, level = 0, clock_record = 0, particles = 0, trail = 0, size_keys = 0,
             colour_keys = 0, image_table = 0, vertex_storage = 0, index_storage = 0, vertex_buffer = 0,
             index_buffer = 0, quad_storage = 0, quad_vertices = 0, quad_indices = 0;
    uint32_t name_entries = 0, name_entry = 0;
    std::vector<Seen> seen;
    std::function<void(GuestContext*, const char*)> render_hook;
};
}  // namespace
}  // namespace particles_fixture
