// The light fills: every member over seeded random scenes (TexelFrame, light, rectangle,
// visibility walk, flags, time and the light's bytes) against its formula evaluated here at the
// described rounding points, byte for byte in full and normal mode, with the calls of
// math_atan2, math_pow and the truncation counted (none for a texel that fails the visibility
// or attenuation test, none at all for an empty rectangle); the plain fill's statics and its
// forward differences against the quadratic they step, its flag and its range ends; the
// forwarding copy; each member's own edge cases; and both secondary entries entered by hand.
// The image's constants are distinctive, the f64 ones not representable as f32, so a constant
// compiled in, read at a neighbouring address or at the wrong width changes the bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "light_fills_model.h"
#include "lighting_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

using Vec3 = std::array<float, 3>;

class LightFillTest : public LightingFixture {
protected:
    // Routines.
    static constexpr uint32_t kPlain = 0x147bb0, kPlainForward = 0x148c60, kAzimuthPower = 0x147ff0,
                              kAzimuthWave = 0x148360, kAzimuthWaveAtAngle = 0x148510, kDistanceWave = 0x148660,
                              kDistanceWaveAtRowStart = 0x1486ba, kBandedWave = 0x148950, kTripleWave = 0x148cc0,
                              kAngleWaves = 0x149080, kCylinder = 0x149450, kPolarWave = 0x149650, kCone = 0x149960,
                              kLinearFalloff = 0x149cf0, kShell = 0x149f60, kFlat = 0x14a210;
    static constexpr uint32_t kAtan2 = 0x13490, kPow = 0x13420, kRotatorGet = 0x146f50,
                              kUnrotate = 0x1c7f0;
    // Globals and tables.
    static constexpr uint32_t kTexelFrame = 0x45fab0, kRowSkip = 0x45aa30, kStride = 0x45aa38, kTimeHolder = 0x459e10,
                              kSine = 0x2c521c, kIdentityFrame = 0x2c51a8, kSwitch = 0x2c512c;
    static constexpr uint32_t kRecord = 0x45fc70 + 3 * 180, kMap = 0x45fae0;
    // The shared constants and the members' own.
    static constexpr uint32_t kOffset = 0x297a4c, kFull = 0x23db40, kOne = 0x22f1d4, kWave = 0x22f334,
                              kUnits = 0x24fdc4, kUnits64 = 0x2311b8, kSineOffset = 0x24cfe8, kSineScale = 0x2557fc,
                              kTimeFactor = 0x25be48, kZero = 0x22a038;
    static constexpr uint32_t kConeWidthScale = 0x23f7b8, kQScale = 0x23e634, kShellInner = 0x23d29c,
                              kShellCentre = 0x24ed08, kShellSlope = 0x23d978;
    // The plain fill's statics.
    static constexpr uint32_t kGuard = 0x46b0dc, kP = 0x46b0d0, kPlainIncidence = 0x46b0cc, kK = 0x46b0c8,
                              kA = 0x46b0c4, kB = 0x46b0c0, kC = 0x46b0bc, kE = 0x46b0b8, kF = 0x46b0b4,
                              kG = 0x46b0ac, kTwoF = 0x46b0a4, kTwoG = 0x46b09c, kTwoE = 0x46b098,
                              kConversion = 0x46b08c;
    static constexpr uint32_t kFullBit = 0x200000, kBlockWords = 35;
    static constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

    // One light-map call: the TexelFrame (O, U, V), the light, the record's fields, the
    // rectangle, the light map's pitch, the visibility walk, the flags, the full-mode switch
    // of the plain fill, the running time and the light actor's bytes +1006 to +1008.
    struct Scene {
        std::array<float, 9> frame;
        Vec3 light;
        float scale, incidence, reciprocal_radius, time;
        int32_t x0, x1, y0, y1;
        uint32_t pitch, stride, row_skip, flags, full_switch;
        uint8_t period, phase, cone_width;
    };
    // What a row of the walk uses: the row's copies of the scale and the incidence factor.
    struct Row {
        float scale, incidence;
    };
    struct Expected {
        std::map<uint32_t, uint8_t> bytes;
        size_t atan2_calls = 0, pow_calls = 0, ftol_calls = 0;
        int lit = 0, wrapped = 0;
    };
    using TexelFn = std::function<uint8_t(const Vec3& d, uint32_t v, const Row& row, Expected& e)>;
    // A neighbour of the description (a value rounded to f32 where it is not stored, or kept
    // where it is), for the search of inputs that tell the two apart.
    enum class Variant { kAsDescribed, kPowerUnstored, kAxisTermStored, kAzimuthUnstored, kPolarUnstored, kPolarStored };
    Variant variant = Variant::kAsDescribed;

    std::mt19937 rng{0x147bb0};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    uint32_t vis = 0, out = 0, actor = 0, time_object = 0, turn_frame = 0, turn_rotator = 0, rotator_elsewhere = 0;
    static constexpr uint32_t kBufferBytes = 4096;

    void SetUp() override {
        LightingFixture::SetUp();
        vis = AllocData(kBufferBytes);
        out = AllocData(kBufferBytes);
        actor = AllocData(1100);
        time_object = AllocData(1600);
        turn_frame = AllocData(48);
        turn_rotator = AllocData(12);
        rotator_elsewhere = AllocData(12);
        WriteGuestU32(kTimeHolder, time_object);
        const std::pair<uint32_t, float> constants[] = {
            {kOffset, 0.4375f},         {kFull, 251.625f},          {kOne, 0.96875f},
            {kWave, 0.46875f},          {kUnits, 163.0625f},        {kSineOffset, 0.5078125f},
            {kSineScale, 0.4921875f},   {kTimeFactor, 3.375f},      {kZero, 0.0234375f},
            {0x23e1a0, 0.140625f},      {0x25be30, 0.0146484375f},  {0x25be4c, 1.3125f},
            {0x2455a4, 0.8203125f},     {0x245724, 0.0107421875f},  {0x2592d8, 1843.25f},
            {0x25b250, 2417.375f},      {0x23fc60, 0.6171875f},     {0x24bf8c, 1130.75f},
            {0x24f570, 2.21875f},       {kShellCentre, 0.53125f},   {0x246a64, 0.4453125f},
            {0x25be50, 0.63671875f},    {0x245000, 0.30859375f},    {kQScale, 0.000579833984375f},
            {kConeWidthScale, 0.00341796875f}, {0x2542b4, 1.09375f}, {kShellInner, 0.1796875f},
            {kShellSlope, 2.9375f},     {0x25be2c, 4093.25f},       {0x25be28, 12582912.0f},
        };
        for (const auto& [address, value] : constants) WriteFloat(address, value);
        WriteDouble(kUnits64, 64.03125000000172);
        WriteDouble(0x25be40, 0.00392156862745098);
        WriteDouble(0x23dfd0, 0.3125000000003);
        WriteDouble(0x2311e0, 0.0123);
        WriteDouble(0x25be38, 3.75000000001);
        for (uint32_t i = 0; i < 16384; ++i)
            WriteFloat(kSine + 4 * i, static_cast<float>(0.96875 * std::sin(i * (2 * M_PI / 16384)) + 0.0078125));
        for (uint32_t j = 0; j < 4096; ++j)
            WriteFloat(kAttenuationTable + 4 * j, static_cast<float>(1.0 - j / 5000.0 + 0.03 * std::sin(double(j))));
        for (uint32_t j = 0; j < 2048; ++j) WriteGuestU32(kSqrtTable + 4 * j, SqrtEntry(j));
        for (uint32_t j = 0; j < 1024; ++j)
            WriteFloat(kRsqrtMantissas + 4 * j, static_cast<float>(1.0 / std::sqrt(1.0 + j / 1024.0)));
        for (uint32_t e = 0; e < 512; ++e)
            WriteFloat(kRsqrtExponents + 4 * e,
                       static_cast<float>(1.0 / std::sqrt(std::fabs(double(FromBits(e << 23))))));
        const float identity[12] = {0.015625f, -0.03125f, 0.046875f, 0.6f, 0.64f, 0.48f,
                                    -0.8f,     0.48f,     0.36f,     0.0f, -0.6f, 0.8f};
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, identity[i]);
        InstallFakes();
    }

    // ---- stand-ins ----
    struct AngleCall {
        uint32_t return_address;
        float a, b;
    };
    std::vector<AngleCall> atan2_calls, pow_calls;
    std::vector<RecordedCall> rotator_calls;
    bool rotator_returns_elsewhere = false;
    // A cone axis a test chooses: the rotator is then 0 and the sine table exact at 0, so that
    // the turn gives the identity frame's X axis, which Install sets to it.
    const Vec3* fixed_axis = nullptr;
    static constexpr int32_t kRotator[3] = {0x2000, -0x1800, 0x0C00};
    int32_t rotator_words[3] = {kRotator[0], kRotator[1], kRotator[2]};
    Vec3 cone_axis{};
    void ClearCalls() {
        atan2_calls.clear();
        pow_calls.clear();
        ftol_returns.clear();
        rotator_calls.clear();
    }
    // The frame turn: the real coords48_unrotate_roll_pitch_yaw (linked into the program) on
    // a scratch copy of the frame.
    std::array<float, 12> Turned(const std::array<float, 12>& in, const int32_t* rotator) {
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(turn_frame + 4 * i, in[i]);
        for (uint32_t k = 0; k < 3; ++k) WriteGuestU32(turn_rotator + 4 * k, static_cast<uint32_t>(rotator[k]));
        CallThiscall(kUnrotate, turn_frame, {turn_rotator});
        std::array<float, 12> t{};
        for (uint32_t i = 0; i < 12; ++i) t[i] = F32At(turn_frame + 4 * i);
        return t;
    }
    // The cone's axis for the scene Install wrote: the X axis of the turned identity frame.
    // A chosen axis is the turn's result exactly (rotator 0, sine table exact at 0).
    Vec3 ConeAxis() const { return fixed_axis ? *fixed_axis : cone_axis; }
    void TurnTheConeAxis() {
        if (fixed_axis) {
            for (int32_t& w : rotator_words) w = 0;
            WriteFloat(kSine, 0.0f);
            WriteFloat(kSine + 4 * 0x1000, 1.0f);
            for (uint32_t c = 0; c < 3; ++c) WriteFloat(kIdentityFrame + 12 + 4 * c, (*fixed_axis)[c]);
        } else {
            for (uint32_t k = 0; k < 3; ++k) rotator_words[k] = kRotator[k];
        }
        std::array<float, 12> in{};
        for (uint32_t i = 0; i < 12; ++i) in[i] = F32At(kIdentityFrame + 4 * i);
        const std::array<float, 12> t = Turned(in, rotator_words);
        cone_axis = {t[3], t[4], t[5]};
    }
    void InstallFakes() {
        auto angle_fake = [](std::vector<AngleCall>* calls, double (*f)(double, double), uint32_t tag) {
            return [calls, f, tag](GuestContext* c) {
                const float a = ArgF32(c, 0), b = ArgF32(c, 1);
                calls->push_back({ReadGuestU32(c->esp), a, b});
                guest::FpuPush(c, f(double(a), double(b)));
                c->eax = tag;
                c->ecx = tag + 1;
                c->edx = tag + 2;
                c->esp += 4;
            };
        };
        FakeFtol();
        FakeMany({
            {kAtan2, angle_fake(&atan2_calls, [](double y, double x) { return std::atan2(y, x); }, 0xA7A20000)},
            {kPow, angle_fake(&pow_calls, [](double a, double b) { return std::pow(a, b); }, 0x90E00000)},
            {kRotatorGet, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotator_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 const uint32_t at = rotator_returns_elsewhere ? rotator_elsewhere : a[0];
                 for (uint32_t k = 0; k < 3; ++k) WriteGuestU32(at + 4 * k, static_cast<uint32_t>(rotator_words[k]));
                 c->edx = 0x7070EDD0;
                 return at;
             })},
        });
    }

    // ---- the conversions and tables as the description gives them ----
    static uint32_t Trunc(double v) { return static_cast<uint32_t>(RuntimeFtolResult(v)); }
    // Stored as f32, then the x87 integer store (round to nearest even).
    static uint32_t Round(double v) {
        const float f = static_cast<float>(v);
        if (!(f >= -2147483648.0f && f < 2147483648.0f)) return 0x80000000u;
        return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(f)));
    }
    static double K(uint32_t a) { return F32At(a); }
    static double K64(uint32_t a) {
        double d;
        const uint64_t bits = uint64_t{ReadGuestU32(a + 4)} << 32 | ReadGuestU32(a);
        std::memcpy(&d, &bits, 8);
        return d;
    }
    static double Sin(uint32_t a) { return F32At(kSine + 4 * ((a >> 2) & 0x3fff)); }
    static double Cos(uint32_t a) { return Sin(a + 0x4000); }
    static double Att(uint32_t i) { return F32At(kAttenuationTable + 4 * i); }
    static float Root(float x) {
        const uint32_t b = Bits(x);
        return FromBits(((b >> 1) & 0x3f800000u) + ReadGuestU32(kSqrtTable + 4 * ((b >> 13) & 0x7ff)));
    }
    static float Rsqrt(float x) {
        const uint32_t b = Bits(x);
        return static_cast<float>(double(F32At(kRsqrtMantissas + 4 * ((b >> 13) & 0x3ff))) *
                                  F32At(kRsqrtExponents + 4 * (b >> 23)));
    }
    static double Time(const Scene& s) { return s.time; }

    // The texel's byte: full mode truncates the scaled modulation; normal mode takes the x87
    // integer store of w - offset, the difference unstored (the cone's round() stores it).
    static uint8_t Final(const Scene& s, double m, uint32_t i, uint32_t v, const Row& row, bool attenuation_first,
                         Expected& e, bool difference_stored = false) {
        if (s.flags & kFullBit) {
            ++e.ftol_calls;
            return Trunc(K(kFull) * m) & 0xFF;
        }
        const double a = Att(i), f = row.incidence;
        const float w = static_cast<float>(attenuation_first ? f * ((a * v) * m) : f * (v * (m * a)));
        return Note(difference_stored ? Round(double(w) - K(kOffset)) : RoundUnstored(double(w) - K(kOffset)), e);
    }
    // The x87 integer store of a value kept at x87 precision (round to nearest even).
    static uint32_t RoundUnstored(double v) {
        if (!(v >= -2147483648.0 && v < 2147483648.0)) return 0x80000000u;
        const double r = std::nearbyint(v);
        return r < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
    }
    static uint8_t Note(uint32_t rounded, Expected& e) {
        if (static_cast<int32_t>(rounded) < 0 || static_cast<int32_t>(rounded) > 255) ++e.wrapped;
        return rounded & 0xFF;
    }
    // The stored squares, the sum d2 and the attenuation index.
    static double Sum3(const Vec3& d) {
        const double x = d[0], y = d[1], z = d[2];
        return x * x + (y * y + z * z);
    }

    // ---- the members' texel steps ----
    TexelFn AzimuthPower(const Scene& s) const {
        const double t = s.period != 0 ? K(kTimeFactor) * Time(s) / s.period : K(kZero);
        const float phase = static_cast<float>((K64(0x25be40) * s.phase + t) + K64(0x23dfd0));
        return [s, phase, variant = variant](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double x = d[0], y = d[1], z = d[2];
            const float sx = static_cast<float>(x * x), sy = static_cast<float>(y * y);
            const uint32_t i = Round(row.scale * (double(sx) + (double(sy) + z * z)));
            if (i > 4095) return 0;
            ++e.atan2_calls;
            const double az = std::atan2(x, y);
            ++e.pow_calls;
            const float q = static_cast<float>(phase + K(0x23e1a0) * az);
            const double p = std::pow(double(q), double(FromBits(0x41C90FDB)));
            if (p < K64(0x2311e0)) return 0;
            const float pf = static_cast<float>(p);
            if (pf > K64(0x25be38)) return 0;
            const uint32_t a = Round((K(kUnits) * (variant == Variant::kPowerUnstored ? p : pf)) * K64(kUnits64));
            const double m = K(kWave) * (K(kOne) + Cos(a));
            double h = K(0x25be30) * (double(sx) + sy);
            if (variant == Variant::kAxisTermStored) h = static_cast<float>(h);
            return Final(s, h < K(kOne) ? h * m : m, i, v, row, true, e);
        };
    }
    // The azimuth wave's texel from its angle term on (what the entry at 0x148510 runs).
    static uint8_t AzimuthWaveFromAngle(const Scene& s, double term, float sx, float sy, uint32_t i, uint32_t v,
                                        const Row& row, Expected& e) {
        const uint32_t a = Round(term * K64(kUnits64));
        const double m = K(kWave) * (K(kOne) + Cos(a));
        const double h = K(0x245724) * (double(sx) + sy);
        return Final(s, h < K(kOne) ? (K(kOne) - h) + h * m : m, i, v, row, true, e);
    }
    TexelFn AzimuthWave(const Scene& s) const {
        return [s](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double x = d[0], y = d[1], z = d[2];
            const float sx = static_cast<float>(x * x), sy = static_cast<float>(y * y);
            const uint32_t i = Round(row.scale * (double(sx) + (double(sy) + z * z)));
            if (i > 4095) return 0;
            ++e.atan2_calls;
            const double az = std::atan2(x, y);
            const double term = ((K(0x25be4c) * Time(s)) + (K(0x2455a4) * az)) * K(kUnits);
            return AzimuthWaveFromAngle(s, term, sx, sy, i, v, row, e);
        };
    }
    static double SineWave(uint32_t angle) { return K(kSineOffset) + K(kSineScale) * Sin(angle); }
    TexelFn DistanceWave(const Scene& s) const {
        return [s](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double d2 = Sum3(d);
            const uint32_t i = Round(row.scale * d2);
            if (i > 4095) return 0;
            const float root = Root(static_cast<float>(d2));
            const uint32_t r = Round(root - K(kTimeFactor) * Time(s));
            ++e.ftol_calls;
            const uint32_t angle = Trunc(K(0x2592d8) * static_cast<int32_t>(r));
            return Final(s, SineWave(angle), i, v, row, true, e);
        };
    }
    TexelFn BandedWave(const Scene& s) const {
        return [s](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double d2 = Sum3(d);
            const uint32_t i = Round(row.scale * d2);
            if (i > 4095) return 0;
            const int32_t q = static_cast<int32_t>(Round(Root(static_cast<float>(d2)))) >> 2;
            const uint32_t angle = Round(K(0x25b250) * (q - K(kTimeFactor) * Time(s)));
            return Final(s, SineWave(angle), i, v, row, true, e);
        };
    }
    TexelFn TripleWave(const Scene& s) const {
        return [s](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double d2 = Sum3(d);
            const uint32_t i = Round(row.scale * d2);
            if (i > 4095) return 0;
            const float root = Root(static_cast<float>(d2));
            ++e.ftol_calls;
            const int32_t n = static_cast<int32_t>(Trunc(root * K(0x23fc60)));
            const double k = K(0x24bf8c), tt = K(0x24f570) * Time(s);
            const int32_t twice = static_cast<int32_t>(2u * static_cast<uint32_t>(n));
            const double w1 = K(0x24ed08) + K(0x246a64) * Sin(Round(k * (twice - tt)));
            const double w2 = K(0x24ed08) + K(0x246a64) * Cos(Round(k * (n + tt)));
            const double w3 = K(0x24ed08) + K(0x246a64) * Sin(Round(k * ((n >> 1) - tt)));
            return Final(s, w3 * (w2 * w1), i, v, row, true, e);
        };
    }
    TexelFn AngleWaves(const Scene& s) const {
        return [s, variant = variant](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double x = d[0], y = d[1], z = d[2];
            const float sx = static_cast<float>(x * x), sy = static_cast<float>(y * y);
            const uint32_t i = Round(row.scale * ((z * z + sy) + sx));
            if (i > 4095) return 0;
            e.atan2_calls += 2;
            const double az_exact = K(0x25be50) * std::atan2(x, y);
            const float h2 = static_cast<float>(double(sx) + sy);
            const double el_exact = K(0x25be50) * std::atan2(double(Root(h2)), z);
            const double az = variant == Variant::kAzimuthUnstored ? az_exact : static_cast<float>(az_exact);
            const double el = variant == Variant::kPolarUnstored ? el_exact : static_cast<float>(el_exact);
            const double one = K(kOne), t = Time(s);
            const uint32_t p1 = Round((K(kUnits) * (az + K(0x245000) * t)) * K64(kUnits64));
            const float a = static_cast<float>(K(kWave) * (one + Cos(p1)));
            const uint32_t p2 = Round((K(kUnits) * (el + K(0x245000) * t)) * K64(kUnits64));
            const double b = K(kWave) * (one + Cos(p2));
            double wave = (a + b) - a * b;
            const double q = K(kQScale) * h2;
            if (q < one) wave *= q;
            return Final(s, one - wave, i, v, row, false, e);
        };
    }
    TexelFn PolarWave(const Scene& s) const {
        return [s, variant = variant](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double x = d[0], y = d[1], z = d[2];
            const float h2 = static_cast<float>(x * x + y * y);
            const uint32_t i = Round(row.scale * (h2 + z * z));
            if (i > 4095) return 0;
            ++e.atan2_calls;
            double el = K(0x25be50) * std::atan2(double(Root(h2)), z);
            if (variant == Variant::kPolarStored) el = static_cast<float>(el);
            const uint32_t p = Round((K(kUnits) * (K(0x245000) * Time(s) + el)) * K64(kUnits64));
            return Final(s, K(kWave) * (K(kOne) + Cos(p)), i, v, row, true, e);
        };
    }
    TexelFn Cone(const Scene& s) const {
        const double one = K(kOne), c = one - K(kConeWidthScale) * s.cone_width;
        const double inverse = one / (one - c);
        const float inv = static_cast<float>(inverse), off = static_cast<float>(inverse * c),
                    c2 = static_cast<float>(c * c);
        const Vec3 axis = ConeAxis();
        return [s, inv, off, c2, axis](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const double d2 = Sum3(d);
            const float d2f = static_cast<float>(d2);
            const uint32_t i = Round(row.scale * d2);
            if (i > 4095) return 0;
            const double dot = double(d[0]) * axis[0] + (double(d[1]) * axis[1] + double(d[2]) * axis[2]);
            if (!(dot > K(kZero))) return 0;
            const float dot_f = static_cast<float>(dot);
            if (!(double(c2) * d2f < double(dot_f) * dot_f)) return 0;
            const double w = inv * (double(dot_f) * Rsqrt(d2f)) - off;
            return Final(s, w * w, i, v, row, true, e, true);
        };
    }
    TexelFn Cylinder(const Scene& s) const {
        return [s](const Vec3& d, uint32_t v, const Row&, Expected& e) -> uint8_t {
            const double x = d[0], y = d[1], r = s.reciprocal_radius;
            const float p = static_cast<float>(v * (K(kOne) - ((x * x + y * y) * r) * r));
            const int32_t k = static_cast<int32_t>(Round(p - K(kOffset)));
            if (k < 0) ++e.wrapped;  // kept at 0, not wrapped
            return k <= 0 ? 0 : k & 0xFF;
        };
    }
    TexelFn LinearFalloff(const Scene& s) const {
        return [s](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const float d2 = static_cast<float>(Sum3(d));
            if (Round(row.scale * Sum3(d)) > 4095) return 0;
            const float p = static_cast<float>(v * (K(0x2542b4) - s.reciprocal_radius * double(Root(d2))));
            return Note(Round(p - K(kOffset)), e);
        };
    }
    TexelFn Shell(const Scene& s) const {
        return [s](const Vec3& d, uint32_t v, const Row& row, Expected& e) -> uint8_t {
            if (v == 0) return 0;
            const float d2 = static_cast<float>(Sum3(d));
            if (Round(row.scale * Sum3(d)) > 4095) return 0;
            const double u = s.reciprocal_radius * double(Root(d2));
            if (u >= K(kOne)) return 0;
            const float u_f = static_cast<float>(u);
            if (u_f <= K(kShellInner)) return 0;
            double w = u_f - K(kShellCentre);
            if (!(w >= K(kZero))) w = -w;
            const float p = static_cast<float>(v * (K(kOne) - K(kShellSlope) * w));
            return Note(Round(p - K(kOffset)), e);
        };
    }
    TexelFn Flat(const Scene& s) const {
        return [s](const Vec3&, uint32_t v, const Row&, Expected& e) -> uint8_t {
            if (s.flags & kFullBit) return 0xFF;
            ++e.ftol_calls;
            return Note(Trunc(v * double(s.incidence)), e);
        };
    }

    // A member, its texel step and what its scenes need beyond a random one to light a good
    // share of their texels (the azimuth power's window, the cone's width).
    struct Member {
        const char* name;
        uint32_t routine;
        TexelFn (LightFillTest::*texel)(const Scene&) const;
        bool positions;
        void (LightFillTest::*tune)(Scene&) = nullptr;
    };
    void InsideTheWindow(Scene& s) {
        s.phase = static_cast<uint8_t>(Int(90, 170));
        if (s.period != 0) s.time = Uniform(0, 0.3f) * s.period / 3.375f;
    }
    void WideCone(Scene& s) {
        if (Int(0, 2) != 0) s.cone_width = static_cast<uint8_t>(Int(150, 255));
    }
    static std::vector<Member> Members() {
        return {
            {"azimuth power", kAzimuthPower, &LightFillTest::AzimuthPower, true, &LightFillTest::InsideTheWindow},
            {"azimuth wave", kAzimuthWave, &LightFillTest::AzimuthWave, true},
            {"distance wave", kDistanceWave, &LightFillTest::DistanceWave, true},
            {"banded wave", kBandedWave, &LightFillTest::BandedWave, true},
            {"triple wave", kTripleWave, &LightFillTest::TripleWave, true},
            {"angle waves", kAngleWaves, &LightFillTest::AngleWaves, true},
            {"polar wave", kPolarWave, &LightFillTest::PolarWave, true},
            {"cone", kCone, &LightFillTest::Cone, true, &LightFillTest::WideCone},
            {"cylinder", kCylinder, &LightFillTest::Cylinder, true},
            {"linear fall-off", kLinearFalloff, &LightFillTest::LinearFalloff, true},
            {"shell", kShell, &LightFillTest::Shell, true},
            {"flat", kFlat, &LightFillTest::Flat, false},
        };
    }

    // ---- scenes ----
    Scene RandomScene() {
        Scene s{};
        for (uint32_t c = 0; c < 3; ++c) {
            s.light[c] = Uniform(-50, 50);
            s.frame[c] = s.light[c] + Uniform(-30, 30);
            s.frame[3 + c] = Uniform(-3, 3);
            s.frame[6 + c] = Uniform(-3, 3);
        }
        const int kind = Int(0, 19);
        s.scale = kind == 0 ? -Uniform(0.1f, 1) : kind == 1 ? 3e30f : kind == 2 ? kNan : Uniform(0.3f, 2.5f);
        // Now and then a large incidence factor, which brings the modulation's last bits into
        // the byte: a rounding point moved or an order of operations changed then shows.
        const int gain = Int(0, 5);
        s.incidence = gain == 0 ? Uniform(2e4f, 2e5f) : gain == 1 ? -Uniform(2e4f, 2e5f) : Uniform(-1.5f, 3.5f);
        s.reciprocal_radius = Uniform(1.0f / 40, 1.0f / 10);
        s.time = Int(0, 1) ? Uniform(0, 2) : Uniform(0, 300);
        s.x0 = Int(0, 5);
        s.x1 = s.x0 + Int(-1, 8);
        s.y0 = Int(0, 4);
        s.y1 = s.y0 + Int(-1, 6);
        s.pitch = static_cast<uint32_t>(std::max(s.x0, s.x1) + Int(0, 6));
        s.stride = static_cast<uint32_t>(Int(1, 3));
        s.row_skip = static_cast<uint32_t>(Int(0, 12));
        const uint32_t flags[] = {0, kFullBit, ~kFullBit, 0xFFFFFFFFu, 0x00100000u};
        s.flags = flags[Int(0, 4)];
        s.full_switch = static_cast<uint32_t>(Int(0, 1));
        s.period = Int(0, 4) == 0 ? 0 : static_cast<uint8_t>(Int(1, 255));
        s.phase = static_cast<uint8_t>(Int(0, 255));
        s.cone_width = static_cast<uint8_t>(Int(0, 255));
        return s;
    }
    // The scene into guest memory: the record's other words, the output (a pattern) and the
    // visibility bytes (about a third 0) are filled too.
    void Install(const Scene& s) {
        for (uint32_t i = 0; i < 9; ++i) WriteFloat(kTexelFrame + 4 * i, s.frame[i]);
        for (uint32_t c = 0; c < 3; ++c) WriteFloat(actor + 620 + 4 * c, s.light[c]);
        WriteGuestU8(actor + 1006, s.period);
        WriteGuestU8(actor + 1007, s.phase);
        WriteGuestU8(actor + 1008, s.cone_width);
        for (uint32_t o = 0; o < 180; o += 4) WriteGuestU32(kRecord + o, 0x5EC00000u + o);
        WriteGuestU32(kRecord, actor);
        WriteFloat(kRecord + 24, s.reciprocal_radius);
        WriteFloat(kRecord + 28, s.scale);
        WriteFloat(kRecord + 36, s.incidence);
        WriteWords(kRecord + 84, {static_cast<uint32_t>(s.x0), static_cast<uint32_t>(s.x1),
                                  static_cast<uint32_t>(s.y0), static_cast<uint32_t>(s.y1)});
        for (uint32_t o = 0; o < 152; o += 4) WriteGuestU32(kMap + o, 0x3A900000u + o);
        WriteGuestU32(kMap + 56, s.pitch);
        WriteGuestU32(kStride, s.stride);
        WriteGuestU32(kRowSkip, s.row_skip);
        WriteGuestU32(kSwitch, s.full_switch);
        WriteFloat(time_object + 1496, s.time);
        for (uint32_t i = 0; i < kBufferBytes; ++i) {
            WriteGuestU8(vis + i, Int(0, 2) == 0 ? 0 : static_cast<uint8_t>(Int(1, 255)));
            WriteGuestU8(out + i, Prefill(i));
        }
        TurnTheConeAxis();
    }
    static uint8_t Prefill(uint32_t i) { return static_cast<uint8_t>(0xA5 ^ (i * 7)); }

    // The row-start point of the first row.
    static Vec3 RowStart(const Scene& s) {
        const double x0 = s.x0, y0 = s.y0;
        Vec3 r;
        r[0] = static_cast<float>((double(s.frame[0]) + double(s.frame[6]) * y0) + double(s.frame[3]) * x0);
        for (uint32_t c = 1; c < 3; ++c) {
            const float a = static_cast<float>(s.frame[3 + c] * x0);
            const float b = static_cast<float>(s.frame[c] + double(static_cast<float>(s.frame[6 + c] * y0)));
            r[c] = static_cast<float>(double(a) + b);
        }
        return r;
    }
    uint32_t OutputStart(const Scene& s) const { return out + s.y0 * s.pitch + s.x0; }
    uint32_t VisibilityStart(const Scene& s) const { return vis + s.x0 + s.y0 * 8 * s.stride; }

    // The walk of the shared loop from the row-start point and the two pointers. `first`, when
    // given, is the first texel's byte (an entry inside the texel step), with D at `d_first`
    // and the first row's copies `first_row`.
    struct Start {
        Vec3 r;
        uint32_t out, vis;
        std::function<uint8_t(Expected&)> first;
        Vec3 d_first{};
        std::optional<Row> first_row;
    };
    static void Walk(const Scene& s, const Start& start, bool positions, const TexelFn& texel, Expected& e) {
        if (s.y0 >= s.y1) return;
        const uint32_t skip = s.pitch + s.x0 - s.x1;
        Vec3 r = start.r;
        uint32_t o = start.out, w = start.vis;
        for (int32_t y = s.y0; y < s.y1; ++y) {
            const bool first_row = y == s.y0 && start.first;
            const Row row = first_row && start.first_row ? *start.first_row : Row{s.scale, s.incidence};
            Vec3 d;
            for (uint32_t c = 0; c < 3; ++c) d[c] = static_cast<float>(double(r[c]) - s.light[c]);
            if (first_row) d = start.d_first;
            for (int32_t x = s.x0; x < s.x1; ++x) {
                const uint8_t b = first_row && x == s.x0 ? start.first(e) : texel(d, ReadGuestU8(w), row, e);
                e.bytes[o] = b;
                if (b != 0) ++e.lit;
                for (uint32_t c = 0; c < 3 && positions; ++c) d[c] = static_cast<float>(double(d[c]) + s.frame[3 + c]);
                ++o;
                ++w;
            }
            o += skip;  // past the row's texels, then the skip
            w += skip + s.row_skip;
            for (uint32_t c = 0; c < 3 && positions; ++c) r[c] = static_cast<float>(double(r[c]) + s.frame[6 + c]);
        }
    }
    Start FullStart(const Scene& s) const { return {RowStart(s), OutputStart(s), VisibilityStart(s), {}, {}, {}}; }

    // The output buffer against the expected bytes (and the pattern elsewhere).
    void ExpectOutput(const Expected& e) {
        for (uint32_t i = 0; i < kBufferBytes; ++i) {
            const auto it = e.bytes.find(out + i);
            const uint8_t want = it != e.bytes.end() ? it->second : Prefill(i);
            const uint8_t got = ReadGuestU8(out + i);
            if (got != want) {
                ADD_FAILURE() << "output byte " << i << ": " << int(got) << ", want " << int(want)
                              << (it == e.bytes.end() ? " (outside the rectangle)" : "");
                return;
            }
        }
    }

    // A member called as the light-map pass calls it: the five words and the rest of the
    // 140-byte block pushed, cdecl. Checks the stack, the saved registers and the x87 stack;
    // returns the block as the routine left it.
    std::vector<uint32_t> Run(uint32_t routine, uint32_t flags) {
        std::vector<uint32_t> block = {kMap, kRecord, vis, out, flags};
        for (uint32_t i = 5; i < kBlockWords; ++i) block.push_back(0xB10C0000u + i);
        return RunBlock(routine, block);
    }
    std::vector<uint32_t> RunBlock(uint32_t routine, const std::vector<uint32_t>& block) {
        GuestFunction f = LookupGuestFunction(routine);
        EXPECT_NE(f, nullptr);
        if (!f) return {};
        ctx.esp = kStackTop;
        for (size_t i = block.size(); i-- > 0;) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, block[i]);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kHostCallReturnMarker);
        entry_esp = ctx.esp;
        ctx.ebx = kSentinelEbx;
        ctx.esi = kSentinelEsi;
        ctx.edi = kSentinelEdi;
        ctx.ebp = kSentinelEbp;
        ctx.eax = 0xEAEAEAEA;
        ctx.ecx = 0xECECECEC;
        ctx.edx = 0xEDEDEDED;
        const uint32_t top = ctx.top;
        f(&ctx);
        ExpectReturned(entry_esp + 4, top);
        return ReadWords(entry_esp + 4, block.size());
    }
    void ExpectReturned(uint32_t esp, uint32_t top) {
        EXPECT_EQ(ctx.esp, esp) << "esp not balanced";
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.top, top) << "x87 stack not balanced";
    }
    uint32_t entry_esp = 0;

    // One texel at (0, 0) whose D is `d` (the light at a dyadic point, so that O - L is exact),
    // with visibility byte v.
    Scene OneTexelScene(const Vec3& d) {
        Scene s = RandomScene();
        s.light = {16.0f, -8.0f, 4.0f};
        for (uint32_t c = 0; c < 3; ++c) s.frame[c] = s.light[c] + d[c];
        s.x0 = s.y0 = 0;
        s.x1 = s.y1 = 1;
        s.scale = 0.5f;
        return s;
    }
    uint8_t OneTexel(uint32_t routine, const Scene& s, uint8_t v) {
        Install(s);
        WriteGuestU8(vis, v);
        ClearCalls();
        Run(routine, s.flags);
        return ReadGuestU8(out);
    }
};

// ---------------------------------------------------------------------------

TEST_F(LightFillTest, EveryMemberFollowsItsFormula) {
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        int lit = 0, wrapped = 0, texels = 0;
        for (int n = 0; n < 160; ++n) {
            SCOPED_TRACE(n);
            Scene s = RandomScene();
            if (m.tune) (this->*m.tune)(s);
            rotator_returns_elsewhere = n % 3 == 1;
            Install(s);
            Expected e;
            Walk(s, FullStart(s), m.positions, (this->*m.texel)(s), e);
            ClearCalls();
            Run(m.routine, s.flags);
            ExpectOutput(e);
            EXPECT_EQ(atan2_calls.size(), e.atan2_calls);
            EXPECT_EQ(pow_calls.size(), e.pow_calls);
            EXPECT_EQ(ftol_returns.size(), e.ftol_calls);
            EXPECT_EQ(rotator_calls.size(), m.routine == kCone ? 1u : 0u);
            lit += e.lit;
            wrapped += e.wrapped;
            texels += static_cast<int>(e.bytes.size());
        }
        // The scenes reach the formula's every part: lit texels and results past a byte.
        EXPECT_GT(lit, 100);
        EXPECT_GT(wrapped, 0);
        EXPECT_GT(texels, 1000);
    }
}

// The rotator comes from the address its fetch returns (the turn of the identity frame's copy
// by it is the real routine's, whose axis the member tests check in the bytes). The fetch
// comes first, also for an empty rectangle, which writes nothing.
TEST_F(LightFillTest, TheConeTurnsTheFrameBeforeLookingAtTheRectangle) {
    for (const bool elsewhere : {false, true}) {
        Scene s = RandomScene();
        s.y1 = s.y0;
        rotator_returns_elsewhere = elsewhere;
        Install(s);
        ClearCalls();
        Run(kCone, kFullBit);
        ExpectOutput({});
        ASSERT_EQ(rotator_calls.size(), 1u);
        EXPECT_TRUE(ftol_returns.empty());
        EXPECT_EQ(rotator_calls[0].args[0], actor);
        EXPECT_LT(rotator_calls[0].args[1], entry_esp);  // in the routine's own frame
    }
}

TEST_F(LightFillTest, TheAzimuthMembersEdgeCases) {
    const double one = K(kOne), wave = K(kWave);
    // Byte +1006 of 0: the phase takes the constant, whatever the time. The light in the
    // middle of the rectangle, so that its texels take every azimuth.
    {
        Scene s = RandomScene();
        s.frame = {s.light[0] - 2.75f, s.light[1] - 2.5f, s.light[2] - 1.0f, 1, 0, 0, 0, 1, 0};
        s.x0 = s.y0 = 0;
        s.x1 = s.y1 = 6;
        s.pitch = 8;
        s.period = 0;
        s.phase = 100;
        s.scale = 0.5f;
        s.flags = kFullBit;
        s.time = 0.2f;
        Install(s);
        Run(kAzimuthPower, s.flags);
        const std::vector<uint32_t> before = ReadWords(out, 64);
        int lit = 0;  // the rectangle's bytes, not the pattern around them
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 6; ++x) lit += ReadGuestU8(out + 8 * y + x) != 0;
        EXPECT_GT(lit, 0);
        WriteFloat(time_object + 1496, 97.25f);
        Run(kAzimuthPower, s.flags);
        EXPECT_EQ(ReadWords(out, 64), before);
        s.period = 3;  // with a speed the time enters
        Install(s);
        Run(kAzimuthPower, s.flags);
        const std::vector<uint32_t> moving = ReadWords(out, 64);
        WriteFloat(time_object + 1496, 0.3f);
        Run(kAzimuthPower, s.flags);
        EXPECT_NE(ReadWords(out, 64), moving);
    }
    // A negative base: the power is a NaN, passes both window tests, rounds to 0x80000000
    // and reads cosine entry 0x1000.
    {
        Scene s = OneTexelScene({-1.0f, -2.0f, 0.5f});
        s.period = 0;
        s.phase = 0;
        s.flags = kFullBit;
        WriteFloat(kSine + 4 * 0x1000, 0.8125f);
        const double h = K(0x25be30) * (1.0 + 4.0);
        ASSERT_LT(h, one);
        const uint32_t want = Trunc(K(kFull) * (h * (wave * (one + 0.8125)))) & 0xFF;
        EXPECT_EQ(OneTexel(kAzimuthPower, s, 77), want);
        ASSERT_EQ(pow_calls.size(), 1u);
        EXPECT_LT(pow_calls[0].a, 0.0f);
        EXPECT_EQ(Bits(pow_calls[0].b), 0x41C90FDBu);
    }
    // Straight below the light: h = 0, so M = 0 for the power member (its power inside the
    // window) and M = the constant for the wave member.
    {
        Scene s = OneTexelScene({0.0f, 0.0f, -3.0f});
        s.period = 0;
        s.phase = 145;
        s.flags = kFullBit;
        EXPECT_EQ(OneTexel(kAzimuthPower, s, 90), 0);
        ASSERT_EQ(pow_calls.size(), 1u);
        const uint32_t want = Trunc(K(kFull) * one) & 0xFF;
        EXPECT_EQ(OneTexel(kAzimuthWave, s, 90), want);
        ASSERT_EQ(atan2_calls.size(), 1u);
        EXPECT_EQ(atan2_calls[0].a, 0.0f);
        EXPECT_EQ(atan2_calls[0].b, 0.0f);
    }
}

// A NaN or out-of-range angle rounds to 0x80000000, which reads sine entry 0.
TEST_F(LightFillTest, TheBandedWavesNanAngleReadsEntryZero) {
    Scene s = OneTexelScene({3.0f, 4.0f, 0.0f});
    s.time = kNan;
    s.flags = kFullBit;
    WriteFloat(kSine, 0.6953125f);
    const uint32_t want = Trunc(K(kFull) * (K(kSineOffset) + K(kSineScale) * 0.6953125)) & 0xFF;
    EXPECT_EQ(OneTexel(kBandedWave, s, 5), want);
}

// q exactly at the constant keeps the combined wave unscaled (scaled, the byte would differ).
TEST_F(LightFillTest, TheAngleWavesKeepTheirValueWhereQReachesTheConstant) {
    WriteFloat(kQScale, 31.0f / 4096);  // q = 31/4096 x 128 = the constant 31/32
    Scene s = OneTexelScene({8.0f, 8.0f, -5.0f});
    s.flags = 0;
    s.incidence = 1.25f;
    ASSERT_EQ(K(kQScale) * 128.0, K(kOne));
    Expected e;
    const uint8_t want = AngleWaves(s)({8.0f, 8.0f, -5.0f}, 200, {s.scale, s.incidence}, e);
    WriteFloat(kQScale, std::nextafter(31.0f / 4096, 0.0f));  // just below: scaled
    const uint8_t scaled = AngleWaves(s)({8.0f, 8.0f, -5.0f}, 200, {s.scale, s.incidence}, e);
    ASSERT_NE(want, scaled);
    EXPECT_EQ(OneTexel(kAngleWaves, s, 200), scaled);
    WriteFloat(kQScale, 31.0f / 4096);
    EXPECT_EQ(OneTexel(kAngleWaves, s, 200), want);
}

// A texel whose dot product is exactly the constant, or which lies on the rim, gets 0; just
// inside it is lit.
TEST_F(LightFillTest, TheConesBoundariesGiveZero) {
    const float k0 = F32At(kZero);
    Vec3 axis = {1.0f, 0.0f, 0.0f};
    fixed_axis = &axis;
    const struct {
        const char* what;
        Vec3 d, axis;
        bool lit;
    } rows[] = {
        {"dot at the constant", {k0, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, false},
        {"dot just above it", {k0 + 0x1p-19f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, true},
        {"on the rim", {1.0f, 0.0f, 0.0f}, {0.75f, 0.3f, -0.2f}, false},
        {"just inside", {1.0f, 0.3125f, 0.0f}, {0.75f, 0.3f, -0.2f}, true},
    };
    WriteFloat(kConeWidthScale, 0.03125f);  // c = 31/32 - 7/32 = 0.75, c² = 0.5625
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        axis = r.axis;
        Scene s = OneTexelScene(r.d);
        s.cone_width = 7;
        s.flags = kFullBit;
        Expected e;
        const uint8_t want = Cone(s)(r.d, 9, {s.scale, s.incidence}, e);
        EXPECT_EQ(OneTexel(kCone, s, 9), want);
        EXPECT_EQ(want != 0, r.lit);
    }
}

// A narrow cone: its terms come from the inverse as computed, before its f32 store (with a
// large incidence factor the difference reaches the bytes), over texels on both sides of its rim.
TEST_F(LightFillTest, ANarrowConeTakesItsOffsetFromTheUnstoredInverse) {
    const Vec3 axis = {1.0f, 0.0f, 0.0f};
    fixed_axis = &axis;
    for (const uint8_t width : {1, 2, 3, 5}) {
        SCOPED_TRACE(int(width));
        Scene s = RandomScene();
        s.frame = {s.light[0] + 10.0f, s.light[1] - 0.05f, s.light[2] - 0.05f, 0, 0.0123f, 0.0021f, 0, -0.0017f, 0.0131f};
        if (width >= 3) {  // texels from the axis to past the rim
            s.frame[4] = 0.4f + 0.01f * width;
            s.frame[8] = 0.3f;
        }
        s.x0 = s.y0 = 0;
        s.x1 = s.y1 = 8;
        s.pitch = 8;
        s.scale = 0.25f;
        s.incidence = 4093.5f;
        s.flags = 0;
        s.cone_width = width;
        Install(s);
        Expected e;
        Walk(s, FullStart(s), true, Cone(s), e);
        Run(kCone, s.flags);
        ExpectOutput(e);
        EXPECT_GT(e.lit, 25);
    }
}

// Each value is rounded to f32 where the description stores it and kept where it does not:
// for each such point a texel at which the neighbouring choice gives another byte, found here
// (a large incidence factor brings the last bits into the byte), then run.
TEST_F(LightFillTest, EachValueIsRoundedWhereItIsStored) {
    const struct {
        const char* what;
        uint32_t routine;
        std::function<TexelFn(const Scene&)> texel;
        Variant neighbour;
    } rows[] = {
        {"the azimuth power's angle from the stored power", kAzimuthPower,
         [this](const Scene& s) { return AzimuthPower(s); }, Variant::kPowerUnstored},
        {"the azimuth power's axis term not stored", kAzimuthPower, [this](const Scene& s) { return AzimuthPower(s); },
         Variant::kAxisTermStored},
        {"the angle waves' stored azimuth", kAngleWaves, [this](const Scene& s) { return AngleWaves(s); },
         Variant::kAzimuthUnstored},
        {"the angle waves' stored polar angle", kAngleWaves, [this](const Scene& s) { return AngleWaves(s); },
         Variant::kPolarUnstored},
        {"the polar wave's angle not stored", kPolarWave, [this](const Scene& s) { return PolarWave(s); },
         Variant::kPolarStored},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Scene s = OneTexelScene({0, 0, 0});
        s.flags = 0;
        s.incidence = 98765.5f;
        s.time = 0.75f;
        s.period = 0;
        s.phase = 145;  // the azimuth power's phase near 0.9, its power inside the window for part of the turn
        Expected e;
        Vec3 d{};
        uint32_t want = 0;
        bool found = false;
        for (int trial = 0; trial < 300000 && !found; ++trial) {
            // Multiples of 2^-19 and 2^-18: exact beside the light's location, with bits to round.
            d = {Int(-8388608, 8388608) / 524288.0f, Int(-8388608, 8388608) / 524288.0f,
                 Int(-7864320, 7864320) / 262144.0f};
            variant = Variant::kAsDescribed;
            want = r.texel(s)(d, 1, {s.scale, s.incidence}, e);
            variant = r.neighbour;
            found = want != r.texel(s)(d, 1, {s.scale, s.incidence}, e);
        }
        variant = Variant::kAsDescribed;
        ASSERT_TRUE(found);
        for (uint32_t c = 0; c < 3; ++c) s.frame[c] = s.light[c] + d[c];
        EXPECT_EQ(OneTexel(r.routine, s, 1), want);
    }
}

// The shell's two radii give 0; a distance from the centre exactly the constant is not negated.
TEST_F(LightFillTest, TheShellsRadiiAndCentre) {
    ASSERT_EQ(Root(4.0f), 2.0f);  // D = (2, 0, 0): the table root of 4 is 2
    const double one = K(kOne), inner = K(kShellInner), centre = K(kShellCentre), zero = K(kZero);
    const float at_centre = static_cast<float>(centre + zero);
    const struct {
        float r;
        int want;  // -1: the unnegated value below
    } rows[] = {
        {static_cast<float>(one / 2), 0},
        {static_cast<float>(inner / 2), 0},
        {at_centre / 2, -1},
    };
    for (const auto& row : rows) {
        Scene s = OneTexelScene({2.0f, 0.0f, 0.0f});
        s.reciprocal_radius = row.r;
        const uint32_t kept = Round(static_cast<float>(40 * (one - K(kShellSlope) * zero)) - K(kOffset)) & 0xFF;
        const uint32_t negated = Round(static_cast<float>(40 * (one + K(kShellSlope) * zero)) - K(kOffset)) & 0xFF;
        ASSERT_NE(kept, negated);
        EXPECT_EQ(OneTexel(kShell, s, 40), row.want == -1 ? kept : static_cast<uint32_t>(row.want)) << row.r;
    }
}

// The attenuation index's last value is lit and reads entry 4095; the next one gives 0 in
// both modes, before any call. D has quarter-unit components, so that every member's order
// of sums gives the same exact d2, and the scale puts d2 on either side of the bound.
TEST_F(LightFillTest, TheLastAttenuationIndexIsLitAndTheNextGivesZero) {
    WriteFloat(kAttenuationTable + 4 * 4095, 0.90625f);
    for (const Member& m : Members()) {
        if (m.routine == kCylinder || m.routine == kFlat) continue;  // no index test
        SCOPED_TRACE(m.name);
        Scene s{};
        Vec3 d{};
        uint8_t want = 0;
        for (int trial = 0; trial < 20000 && want == 0; ++trial) {
            d = {Int(-32, 32) / 4.0f, Int(-32, 32) / 4.0f, Int(-32, 32) / 4.0f};
            s = OneTexelScene(d);
            if (m.tune) (this->*m.tune)(s);
            s.flags = 0;
            s.incidence = Uniform(1.5f, 3.0f);
            s.scale = static_cast<float>(4095 / Sum3(d));
            Expected e;
            want = (this->*m.texel)(s)(d, 200, {s.scale, s.incidence}, e);
        }
        ASSERT_NE(want, 0);
        ASSERT_EQ(Round(s.scale * Sum3(d)), 4095u);
        EXPECT_EQ(OneTexel(m.routine, s, 200), want);
        s.scale = static_cast<float>(4096 / Sum3(d));
        ASSERT_EQ(Round(s.scale * Sum3(d)), 4096u);
        for (const uint32_t flags : {0u, kFullBit}) {
            s.flags = flags;
            EXPECT_EQ(OneTexel(m.routine, s, 200), 0) << flags;
            EXPECT_TRUE(atan2_calls.empty() && pow_calls.empty() && ftol_returns.empty()) << flags;
        }
    }
}

// With an offset below 0 the visibility test shows in normal mode as well: a byte of 0 gives
// 0 in every member that tests it (computed on, its product of 0 would round to 3), while the
// cylinder, which has no such test, computes the texel like any other.
TEST_F(LightFillTest, AVisibilityByteOfZeroInNormalMode) {
    WriteFloat(kOffset, -2.75f);
    for (const Member& m : Members()) {
        SCOPED_TRACE(m.name);
        Scene s = OneTexelScene({1.5f, -2.25f, 0.75f});
        s.flags = 0;
        EXPECT_EQ(OneTexel(m.routine, s, 0), m.routine == kCylinder ? 3 : 0);
        EXPECT_TRUE(atan2_calls.empty());
    }
}

// ---- the secondary entries ----

class LightFillEntryTest : public LightFillTest {
protected:
    // The effect members' frame as the unit lays it out (ebp-relative locals, the argument
    // slots' scratch above ebp).
    static constexpr uint32_t kLocals = 64, kRowPoint = 12, kD = 24, kScaleCopy = 28, kIncidenceCopy = 32,
                              kColumn = 36, kIndex = 40, kSquareX = 48, kSquareY = 52, kRowTerm = 60;
    // The call as far as the routine's prologue: the five words, the return marker, ebp
    // pushed, the locals, ebx, esi and edi saved.
    void OpenFrame(const Scene& s) {
        PrepareCall({kMap, kRecord, vis, out, s.flags});
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= kLocals;
        guest::Push(&ctx, ctx.ebx);
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        WriteGuestU32(ctx.ebp + 16, s.flags & kFullBit);
        WriteGuestU32(ctx.ebp + 20, s.pitch + s.x0 - s.x1);
        ctx.ebx = kRecord;
        ctx.eax = 0xEAEAEAEA;
        ctx.ecx = 0xECECECEC;
        ctx.edx = 0xEDEDEDED;
    }
    void Enter(uint32_t entry) {
        GuestFunction f = LookupGuestFunction(entry);
        ASSERT_NE(f, nullptr);
        f(&ctx);
    }
    Scene EntryScene(uint32_t flags) {
        Scene s = RandomScene();
        s.scale = 1.0f;
        s.x1 = s.x0 + 4;
        s.y1 = s.y0 + 3;
        s.flags = flags;
        return s;
    }
};

// 0x1486ba: R.x and U.y·x0 in the frame, st(0) the value to multiply by V.y, the pointers in
// esi and edi; the rest of the set-up and the whole loop follow from them (here values the
// routine itself would not have had, so that recomputing any of them shows).
TEST_F(LightFillEntryTest, TheDistanceWaveEntersAtTheRowStartProduct) {
    for (const uint32_t flags : {0u, kFullBit}) {
        const Scene s = EntryScene(flags);
        Install(s);
        OpenFrame(s);
        const Vec3 r0 = RowStart(s);
        const float rx = r0[0] + 0.75f, row_term = 2.375f;
        const double st0 = s.y0 + 1.25;
        WriteFloat(ctx.ebp - kRowPoint, rx);
        WriteFloat(ctx.ebp - kRowTerm, row_term);
        const uint32_t top = ctx.top;
        guest::FpuPush(&ctx, st0);
        ctx.esi = VisibilityStart(s) + 7;
        ctx.edi = OutputStart(s) + 5;
        Start start{{rx,
                     static_cast<float>(double(row_term) +
                                        static_cast<float>(s.frame[1] + double(static_cast<float>(s.frame[7] * st0)))),
                     r0[2]},
                    ctx.edi,
                    ctx.esi,
                    {},
                    {},
                    {}};
        Expected e;
        Walk(s, start, true, DistanceWave(s), e);
        ClearCalls();
        Enter(kDistanceWaveAtRowStart);
        ExpectReturned(kStackTop - 20, top);
        ExpectOutput(e);
        EXPECT_EQ(ftol_returns.size(), e.ftol_calls);
    }
}

// 0x148510: the texel's visibility byte, index and squares in the frame, st(0) the angle term
// before its product by the f64 factor; the row goes on with the frame's D and the row's
// copies, the next rows with the record's.
TEST_F(LightFillEntryTest, TheAzimuthWaveEntersAtTheAngleProduct) {
    for (const uint32_t flags : {0u, kFullBit}) {
        const Scene s = EntryScene(flags);
        Install(s);
        OpenFrame(s);
        const Vec3 r0 = RowStart(s), d = {r0[0] - s.light[0] + 1.5f, r0[1] - s.light[1] - 0.5f, r0[2] - s.light[2]};
        const Row first_row{0.8125f, 2.625f};
        const uint32_t v = 201, index = 1234;
        const float sx = 3.0f, sy = 5.5f;
        const double term = 9876.5;
        for (uint32_t c = 0; c < 3; ++c) {
            WriteFloat(ctx.ebp - kRowPoint + 4 * c, r0[c]);
            WriteFloat(ctx.ebp - kD + 4 * c, d[c]);
        }
        WriteFloat(ctx.ebp - kScaleCopy, first_row.scale);
        WriteFloat(ctx.ebp - kIncidenceCopy, first_row.incidence);
        WriteGuestU32(ctx.ebp - kColumn, static_cast<uint32_t>(s.x0));
        WriteGuestU32(ctx.ebp - kIndex, index);
        WriteFloat(ctx.ebp - kSquareX, sx);
        WriteFloat(ctx.ebp - kSquareY, sy);
        WriteGuestU32(ctx.ebp + 8, v);
        WriteGuestU32(ctx.ebp + 12, static_cast<uint32_t>(s.y0));
        const uint32_t top = ctx.top;
        guest::FpuPush(&ctx, term);
        ctx.esi = VisibilityStart(s);
        ctx.edi = OutputStart(s);
        Start start{r0, ctx.edi, ctx.esi, {}, d, first_row};
        start.first = [&](Expected& e) { return AzimuthWaveFromAngle(s, term, sx, sy, index, v, first_row, e); };
        Expected e;
        Walk(s, start, true, AzimuthWave(s), e);
        ClearCalls();
        Enter(kAzimuthWaveAtAngle);
        ExpectReturned(kStackTop - 20, top);
        ExpectOutput(e);
        EXPECT_EQ(atan2_calls.size(), e.atan2_calls);
        EXPECT_EQ(ftol_returns.size(), e.ftol_calls);
    }
}

// ---- the plain fill ----

class PlainFillTest : public LightFillTest {
protected:
    struct Statics {
        Vec3 p;
        float k;
        uint32_t a, b, c, e, f, g;
    };
    static double Dot(const double* a, const double* b) { return a[0] * b[0] + (a[2] * b[2] + a[1] * b[1]); }
    static Statics Coefficients(const Scene& s) {
        const double x0 = s.x0, y0 = s.y0;
        Statics st{};
        st.p[0] = static_cast<float>(((double(s.frame[0]) - s.light[0]) + double(s.frame[3]) * x0) +
                                     double(s.frame[6]) * y0);
        for (uint32_t c = 1; c < 3; ++c) {
            const float row = static_cast<float>(s.frame[6 + c] * y0), column = static_cast<float>(s.frame[3 + c] * x0),
                        origin = static_cast<float>(double(s.frame[c]) - s.light[c]);
            st.p[c] = static_cast<float>(double(row) + static_cast<float>(double(column) + origin));
        }
        st.k = static_cast<float>(K(0x25be2c) * s.scale);
        const double p[3] = {st.p[0], st.p[1], st.p[2]};
        const double u[3] = {s.frame[3], s.frame[4], s.frame[5]}, v[3] = {s.frame[6], s.frame[7], s.frame[8]};
        st.a = Round(st.k * (p[0] * p[0] + (p[1] * p[1] + p[2] * p[2])));
        st.b = Round(st.k * Dot(u, p));
        st.c = Round(st.k * Dot(v, p));
        st.e = Round(st.k * Dot(u, u));
        st.f = Round(st.k * Dot(v, v));
        st.g = Round(st.k * Dot(v, u));
        return st;
    }
    // The value at (x0 + i, y0 + j) in closed form, wrapping: A + i(2B + E) + E i(i - 1) +
    // j(2C + F) + F j(j - 1) + 2G i j.
    static uint32_t Value(const Statics& st, uint32_t i, uint32_t j) {
        return st.a + i * (2 * st.b + st.e) + st.e * i * (i - 1) + j * (2 * st.c + st.f) + st.f * j * (j - 1) +
               2 * st.g * i * j;
    }
    Expected Reference(const Scene& s) {
        Expected e;
        const Statics st = Coefficients(s);
        uint32_t o = OutputStart(s), w = VisibilityStart(s);
        for (int32_t y = s.y0; y < s.y1; ++y) {
            for (int32_t x = s.x0; x < s.x1; ++x, ++o, ++w) {
                const uint32_t f = Value(st, x - s.x0, y - s.y0), v = ReadGuestU8(w);
                uint8_t b;
                if ((s.flags & kFullBit) != 0 && s.full_switch == 0)
                    b = 255;
                else if (v == 0 || f > 0xFFFFFF)
                    b = 0;
                else
                    b = Bits(static_cast<float>(K(0x25be28) + double(s.incidence) * (Att(f >> 12) * v))) & 0xFF;
                e.bytes[o] = b;
            }
            o += s.pitch + s.x0 - s.x1;
            w += s.pitch + s.x0 - s.x1 + s.row_skip;
        }
        return e;
    }
};

// The statics as the set-up computes them, and every texel from the quadratic they step,
// over random frames (negative, huge and NaN scales among them: coefficients of 0x80000000
// take part in the wrapping sums), with and without the flag and its switch.
TEST_F(PlainFillTest, TheStaticsAndTheBytesFollowTheQuadratic) {
    int compared = 0;
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        Scene s = RandomScene();
        if (n % 50 == 7) s.incidence = FromBits(0xFF800123u);  // a signalling NaN: copied as its bits
        Install(s);
        for (uint32_t a = 0x46b08c; a <= 0x46b0d8; a += 4) WriteGuestU32(a, 0xC0DE0000u + a);
        WriteGuestU8(kGuard, n % 2 == 0 ? 0x40 : 0x41);
        Run(kPlain, s.flags);
        const Statics st = Coefficients(s);
        EXPECT_EQ(ReadGuestU8(kGuard), 0x41);
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(Bits(F32At(kP + 4 * c)), Bits(st.p[c])) << c;
        EXPECT_EQ(ReadGuestU32(kPlainIncidence), Bits(s.incidence));
        EXPECT_EQ(Bits(F32At(kK)), Bits(st.k));
        EXPECT_EQ(ReadGuestU32(kA), st.a);
        EXPECT_EQ(ReadGuestU32(kB), st.b);
        EXPECT_EQ(ReadGuestU32(kC), st.c);
        EXPECT_EQ(ReadGuestU32(kE), st.e);
        EXPECT_EQ(ReadGuestU32(kF), st.f);
        EXPECT_EQ(ReadGuestU32(kG), st.g);
        EXPECT_EQ(ReadGuestU32(kTwoF), 2 * st.f);
        EXPECT_EQ(ReadGuestU32(kTwoG), 2 * st.g);
        EXPECT_EQ(ReadGuestU32(kTwoE), 2 * st.e);
        ExpectOutput(Reference(s));
        // Where nothing overflows, the stepped value is k |P + iU + jV|² directly, up to the
        // coefficients' rounding.
        for (uint32_t i = 0; i < 6 && s.scale > 0 && s.scale < 10; ++i) {
            const uint32_t j = i % 4;
            double q[3], bound = 0;
            for (uint32_t c = 0; c < 3; ++c) {
                q[c] = double(st.p[c]) + double(i) * s.frame[3 + c] + double(j) * s.frame[6 + c];
                bound += std::fabs(st.p[c]) + i * std::fabs(s.frame[3 + c]) + j * std::fabs(s.frame[6 + c]);
            }
            const double direct = double(st.k) * (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            if (direct >= 2e9) continue;
            ++compared;
            // Each coefficient is off by up to half a unit, times its term's factor.
            const double terms = 1.0 + 2 * i + 2 * j + i * i + j * j + 2 * i * j;
            EXPECT_NEAR(static_cast<int32_t>(Value(st, i, j)), direct, 2 + 0.5 * terms + 1e-6 * double(st.k) * bound * bound);
        }
    }
    EXPECT_GT(compared, 500);
}

TEST_F(PlainFillTest, TheFlagWithTheSwitchClearGivesFullTexels) {
    Scene s = RandomScene();
    s.x0 = s.y0 = 1;
    s.x1 = s.y1 = 5;
    s.scale = 1e30f;  // every value out of range
    s.flags = kFullBit;
    s.full_switch = 0;
    Install(s);
    Run(kPlain, s.flags);
    Expected e = Reference(s);
    ExpectOutput(e);
    for (const auto& [address, b] : e.bytes) EXPECT_EQ(b, 255);
    EXPECT_EQ(ReadGuestU32(kConversion), 0x4B0000FFu);
}

// f = 0xFFFFFF at (0, 0) reads attenuation entry 4095; f = 0x1000000 at (0, 1) writes 0. The
// light at the origin, P = (64, p, 0) with p found so that A = 0xFFFFFF, U = 0 and V along z
// with F = 1.
TEST_F(PlainFillTest, TheLastValueReadsTheLastEntry) {
    Scene s = OneTexelScene({0.0f, 0.0f, 0.0f});
    s.light = {0.0f, 0.0f, 0.0f};
    s.y1 = 2;
    s.flags = 0;
    s.incidence = 1.375f;
    s.scale = 1.0f;
    const double k = static_cast<float>(K(0x25be2c));
    auto value = [k](float p) { return static_cast<float>(k * (64.0 * 64.0 + double(p) * p)); };
    float p = static_cast<float>(std::sqrt((16777215.0 - k * 4096) / k));
    for (int step = 0; value(p) != 16777215.0f && step < 4096; ++step)
        p = std::nextafter(p, value(p) < 16777215.0f ? 1e9f : 0.0f);
    ASSERT_EQ(value(p), 16777215.0f);
    s.frame = {64.0f, p, 0, 0, 0, 0, 0, 0, static_cast<float>(1 / std::sqrt(k))};
    WriteFloat(kAttenuationTable + 4 * 4095, 0.71875f);
    Install(s);
    WriteGuestU8(vis, 150);
    WriteGuestU8(vis + s.pitch + s.row_skip, 150);
    Run(kPlain, s.flags);
    ASSERT_EQ(ReadGuestU32(kA), 0xFFFFFFu);
    ASSERT_EQ(ReadGuestU32(kF), 1u);
    EXPECT_EQ(ReadGuestU8(out), Bits(static_cast<float>(K(0x25be28) + 1.375 * (0.71875 * 150))) & 0xFF);
    EXPECT_EQ(ReadGuestU8(out + s.pitch), 0);
}

// The forwarding copy pushes the whole block, so the caller's block is kept while the plain
// fill uses the copy's first four words as its scratch: the last visibility byte, the row
// counter at y1, the masked flag and the skip.
TEST_F(PlainFillTest, TheForwardingCopyPassesTheWholeBlock) {
    Scene s = RandomScene();
    s.x0 = 2;
    s.x1 = 7;
    s.y0 = 1;
    s.y1 = 4;
    s.pitch = 9;
    s.scale = 0.75f;
    s.flags = 0xFFFFFFFFu;
    s.full_switch = 1;
    Install(s);
    std::vector<uint32_t> block = {kMap, kRecord, vis, out, s.flags};
    for (uint32_t i = 5; i < kBlockWords; ++i) block.push_back(0xF0A00000u + 0x111 * i);
    EXPECT_EQ(RunBlock(kPlainForward, block), block);
    ExpectOutput(Reference(s));
    const std::vector<uint32_t> copy = ReadWords(entry_esp - 8 - 4 * kBlockWords, kBlockWords);
    const uint32_t last_texel = VisibilityStart(s) + 2 * (s.pitch + s.row_skip) + (s.x1 - 1 - s.x0);
    EXPECT_EQ(copy[0], ReadGuestU8(last_texel));
    EXPECT_EQ(copy[1], 4u);
    EXPECT_EQ(copy[2], kFullBit);
    EXPECT_EQ(copy[3], s.pitch + s.x0 - s.x1);
    for (uint32_t i = 4; i < kBlockWords; ++i) EXPECT_EQ(copy[i], block[i]) << i;
}

// Every member against its model written from the descriptions alone, on the formula test's
// random scenes and on scenes that separate the byte's rounding points: a large incidence
// factor and an offset with a full mantissa, so that the last bits of w, and whether w -
// offset is stored, decide the byte. Bit for bit, and every word of the buffers, the record,
// the light map, the TexelFrame, the statics, the light actor and the argument block that the
// model does not write must keep its value.
TEST_F(LightFillTest, EveryMemberMatchesItsModel) {
    SeparatingInputs inputs(0x147ff0);
    SCOPED_TRACE(inputs.seed);
    std::vector<Member> members = Members();
    members.push_back({"plain", kPlain, nullptr, true});
    members.push_back({"plain forward", kPlainForward, nullptr, true});
    models::FillCallees callees;
    callees.math_pow = [](float x, float y) { return std::pow(double(x), double(y)); };
    callees.cone.rotator = [this](uint32_t) {
        return models::Rotator{static_cast<uint32_t>(rotator_words[0]), static_cast<uint32_t>(rotator_words[1]),
                               static_cast<uint32_t>(rotator_words[2])};
    };
    callees.cone.unrotate = [this](const models::Frame48& frame, const models::Rotator& rotator) {
        const int32_t r[3] = {static_cast<int32_t>(rotator[0]), static_cast<int32_t>(rotator[1]),
                              static_cast<int32_t>(rotator[2])};
        return Turned(frame, r);
    };
    const uint32_t block = kStackTop - 4 * (kBlockWords + 1);  // the return marker, then the 35 words
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        int differing = 0;
        for (int n = 0; n < 200 && differing < 6; ++n) {
            SCOPED_TRACE(n);
            Scene s = RandomScene();
            if (m.tune) (this->*m.tune)(s);
            const bool separating = n % 2 == 1;
            if (separating) {
                const float sign = inputs.Coin() ? 1.0f : -1.0f;
                s.incidence = sign * inputs.Between(2e4f, 2e5f);
            }
            const bool at_index_boundary = n % 4 == 3;
            if (at_index_boundary) {
                // One texel along x whose scaled squared distance lies next to a half (the
                // last index, 4095.5, or another): d2 = dx² exact in double, not in f32, and
                // the scale a few units in the last place around b / d2.
                const float dx = static_cast<float>(2048 + inputs.Index(6144)) / 256.0f;
                const uint32_t flags = s.flags;
                s = OneTexelScene({dx, 0.0f, 0.0f});
                s.flags = flags;
                const double d2 = double(dx) * dx;
                const double b = inputs.Coin() ? 4095.5 : inputs.Index(4095) + 0.5;
                s.scale = SeparatingInputs::StepF32(static_cast<float>(b / d2), inputs.Index(7) - 3);
            }
            rotator_returns_elsewhere = n % 3 == 1;
            Install(s);
            if (at_index_boundary) WriteGuestU8(vis, 200);
            WriteFloat(kOffset, separating ? inputs.Between(0.3f, 0.6f) : 0.4375f);
            const models::LightFillArgs args{kMap, kRecord, vis, out, s.flags, block + 4};
            models::ModelMemory model;
            ASSERT_TRUE(models::LightFillByAddressInto(model, m.routine, args, callees));
            // The block as Run lays it out, so that the snapshot holds it.
            WriteGuestU32(block, kHostCallReturnMarker);
            WriteWords(block + 4, {kMap, kRecord, vis, out, s.flags});
            for (uint32_t i = 5; i < kBlockWords; ++i) WriteGuestU32(block + 4 + 4 * i, 0xB10C0000u + i);
            const GuestSnapshot before = SnapshotGuest({{out, kBufferBytes},
                                                        {vis, kBufferBytes},
                                                        {kRecord - 4, 180 + 8},
                                                        {kMap, 152},
                                                        {kTexelFrame - 4, 36 + 8},
                                                        {kRowSkip, 16},
                                                        {0x46b084, 0x5c},
                                                        {actor, 1100},
                                                        {time_object + 1492, 12},
                                                        {kIdentityFrame, 48},
                                                        {block, 4 * (kBlockWords + 1)}});
            Run(m.routine, s.flags);
            const ::testing::AssertionResult same = ChangedOnlyAsModelled(before, model.call.writes);
            EXPECT_TRUE(same);
            if (!same) ++differing;
        }
    }
}

}  // namespace TW_TEST_FILE_ID
