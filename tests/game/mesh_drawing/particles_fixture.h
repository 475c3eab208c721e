// What the tests of the particle emitter drawing share: the image's constants, texts and
// identity frame (distinctive values, one per address); a view with its viewport, a recording
// render interface and textures; one emitter (Actor1976) with particles, curves, a sub-image
// table, trail and path points, its vertex, index and quad buffers (filled with sentinels)
// and its virtuals 220 and 236; recording fakes of the vector helpers, the clamp and the turn
// (which run those routines' models), the log, the texture selection and the cycle counter;
// and the comparison of a draw with the blind model of the routine's description.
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
#include "particles_model.h"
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
constexpr uint32_t kPrimitiveTable = 0x158200, kBlendTable = 0x15821c, kPrimitiveEntries = 0x157f00,
                   kBlendEntries = 0x157f40;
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
        // The particle routine's two tables (the primitive type of each style, the blend of each
        // mode): their entries are the game's, their case bodies not given; each entry here
        // names its own style or mode.
        for (uint32_t k = 0; k < 7; ++k) WriteWords(kPrimitiveTable + 4 * k, {kPrimitiveEntries + k});
        for (uint32_t k = 0; k < 5; ++k) WriteWords(kBlendTable + 4 * k, {kBlendEntries + k});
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
    // The callees as the blind model sees them, each writing what the test's fake writes.
    models::ParticleDrawCallees Callees(std::vector<Seen>* model_logs, std::vector<std::vector<uint32_t>>* model_draws) {
        models::ParticleDrawCallees c;
        const auto texture_fill = [](models::ModelMemory& m, uint32_t object, uint32_t slot,
                                     const std::vector<uint32_t>& args) -> uint32_t {
            if (slot == 88) m.W32(args[0], 0x1F0F0000 | (object & 0xFFFF));
            return 0;
        };
        c.virtual_call = [this, texture_fill, model_draws](models::ModelMemory& m, uint32_t object, uint32_t slot,
                                                           const std::vector<uint32_t>& args) -> uint32_t {
            if (object == actor && slot == 236) {   // the position at an age, from the model's memory
                const uint32_t p = m.U32(actor + 1844) + 96 * args[2];
                const float age = FromBits(args[1]);
                for (uint32_t k = 0; k < 3; ++k) m.WF32(args[0] + 4 * k, F32(m.F32(p + 4 * k) + age * kDrift[k]));
                return 0x0BAD0002u;
            }
            if (object == render) {
                if (slot == 392) model_draws->push_back(args);
                return 0;
            }
            return texture_fill(m, object, slot, args);
        };
        c.timestamp = [next = NextStamp()](models::ModelMemory&) mutable {
            return static_cast<uint32_t>(Stamps()[next++ % Stamps().size()]);
        };
        c.draw_quad = [this, texture_fill](models::ModelMemory& m, uint32_t e, uint32_t v) {
            models::EmitterQuadCallees q;
            q.virtual_call = texture_fill;
            q.coords48_rotated_copy = [](models::ModelMemory& mm, uint32_t source, uint32_t result, uint32_t rotator) {
                for (uint32_t k = 0; k < 12; ++k)
                    mm.WF32(result + 4 * k, TurnedFrameWord(mm.F32(source + 4 * k), k, rotator));
            };
            models::EmitterDrawQuad(m, e, v, m.FrameRecord(4), q);
        };
        // The unit's reading of the tables' case bodies (the description does not give them): a
        // line list for the line style, a point list for the point style, a triangle list
        // otherwise; the blends of modes 0 to 4 in the order of the quad's case bodies.
        c.primitive_type_of = [](uint32_t entry) -> std::optional<uint32_t> {
            const uint32_t style = entry - kPrimitiveEntries;
            if (style > 6) return std::nullopt;
            return style == 1 ? 3u : style == 6 ? 4u : 0u;
        };
        c.blend_of = [](uint32_t entry) -> std::optional<std::array<uint32_t, 3>> {
            static constexpr std::array<uint32_t, 3> kBlends[5] = {{1, 0, 0}, {4, 5, 0}, {1, 5, 0}, {8, 2, 8}, {1, 3, 0}};
            const uint32_t mode = entry - kBlendEntries;
            if (mode > 4) return std::nullopt;
            return kBlends[mode];
        };
        c.logf = [model_logs](models::ModelMemory&, uint32_t device, uint32_t format, const std::vector<uint32_t>& values) {
            std::vector<uint32_t> args{device, format};
            args.insert(args.end(), values.begin(), values.end());
            model_logs->push_back({"log", 0, 0, args, {}});
        };
        return c;
    }
    // Runs the blind model, then the routine: every word of the emitter, its particles, trail,
    // keys, tables, buffers and storage, the counter and the view; the draws and the path
    // warnings. A draw the description leaves to the implementer (a zero divisor) is not
    // compared beyond it.
    Expected RunAndCompare() {
        std::vector<Seen> model_logs;
        std::vector<std::vector<uint32_t>> model_draws;
        const GuestSnapshot before = SnapshotGuest(
            {{actor, 2048}, {particles, 96 * kMaxParticles}, {trail, 16 * kTrailEntries}, {size_keys, 8 * kMaxKeys},
             {colour_keys, 8 * kMaxKeys}, {image_table, 4 * kMaxKeys}, {vertex_storage, kVertexStorageBytes},
             {index_storage, kIndexStorageBytes}, {vertex_buffer, 64}, {index_buffer, 64}, {quad_storage, 44 * 4 + 16},
             {quad_vertices, 64}, {quad_indices, 64}, {level + 4464, 12}, {view, 256}, {viewport, 256}});
        // A sub-image count whose product wraps to 0 in table mode divides by zero in the
        // guest: the description leaves it to the implementer (the routine does not draw).
        const uint32_t across = RU(actor + 1100), down = RU(actor + 1104);
        const bool wraps = across != 0 && down != 0 && across * down == 0 && (RB(actor + 1148) & 1) != 0 &&
                           RF(actor + 1452) != kZero;
        models::ModelMemory mm;
        const models::ParticleStop stop =
            models::ParticleEmitterDraw(mm, view, actor, Callees(&model_logs, &model_draws));
        const ModelledCall want = models::Finish(mm);
        RunDraw();
        Expected out;
        out.undrawable = stop == models::ParticleStop::kUndefinedDivision || wraps;
        EXPECT_NE(stop, models::ParticleStop::kJumpTable);
        for (const Seen& l : model_logs) out.warnings.push_back({l.args.at(2), l.args.at(3)});
        if (out.undrawable) return out;
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        std::vector<std::vector<uint32_t>> draws;
        for (const Seen& s : Calls("draw")) draws.push_back(s.args);
        for (auto* list : {&draws, &model_draws})
            for (auto& d : *list) d[1] = 0;   // the texture list lies in the frame
        EXPECT_EQ(draws, model_draws);
        std::vector<std::vector<uint32_t>> logs, want_logs;
        for (const Seen& s : Calls("log")) logs.push_back(s.args);
        for (const Seen& s : model_logs) want_logs.push_back(s.args);
        EXPECT_EQ(logs, want_logs);
        return out;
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
