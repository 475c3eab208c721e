// Lighting: the light fills. Each fill routine writes one light's byte per texel of its
// rectangle of a surface's light map, the light-map pass calling it through the routine
// address in the light's record: the plain fill (attenuation only, the squared distance
// stepped by integer forward differences in statics) and its forwarding copy, and the effect
// members over one shared texel loop, each with its own modulation (azimuth spokes, distance
// rings, angle waves, a cone, a cylinder, a shell, a linear fall-off and the flat fill).
// Floats combine at x87 precision (double here) and round to f32 where the guest stores
// them; a rounding to an integer is the x87 integer store of the stored f32 (0x80000000 for
// a NaN or a value out of range), a truncation the guest runtime's crt_ftol. The statics of
// the plain fill and the shared globals make the family non-reentrant: it runs on the game
// thread, one light-map pass at a time, as the game's did. The effect members' frame layout
// and registers, and the return addresses of their calls, are chosen here, each inside its
// routine.
#include "guest/game/lighting/light_record.h"

GUEST_EXTERN(0x13490, math_atan2);
GUEST_EXTERN(0x13420, math_pow);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x146f50, actor_rotator_by_class_get);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);

namespace guest {
namespace {
using namespace lighting;

double F32(uint32_t a) { return ReadF32(a); }
double F64(uint32_t a) { return ReadF64(a); }

// The flags argument's bit that selects the full mode; the largest attenuation index.
constexpr uint32_t kFullMode = 0x200000, kIndexLimit = 4095;

// The constants that several members share: the offset subtracted before the final rounding,
// the full mode's scale, the constant one, the wave's scale, the two factors that turn an
// angle value into sine-table units (the second an f64), the sine wave's offset and scale and
// the time factor.
constexpr uint32_t kNormalOffset = 0x297a4c, kFullScale = 0x23db40, kOne = 0x22f1d4, kWaveScale = 0x22f334;
constexpr uint32_t kAngleUnits = 0x24fdc4, kAngleUnits64 = 0x2311b8;
constexpr uint32_t kSineOffset = 0x24cfe8, kSineScale = 0x2557fc, kTimeFactor = 0x25be48;
constexpr uint32_t kZero = 0x22a038;  // the lower bound (the near-zero constant) of several tests

// The running time of the animated members.
double RunningTime() { return F32(Read32(kFillTimeObject) + kRunningTime); }
// The sine table's sine and cosine of an angle in units of 65,536 per turn (logical shifts).
double Sine(uint32_t angle) { return F32(kSineTable + 4 * ((angle >> 2) & kSineMask)); }
double Cosine(uint32_t angle) { return Sine(angle + 0x4000); }

// ---- the effect members' frame ----
// A member opens a frame-pointer frame (ebp, then its locals, then ebx, esi and edi saved).
// ebx = the LightRecord, esi = the visibility pointer, edi = the output pointer for the whole
// loop. After the set-up the first four argument slots hold what the plain fill keeps in
// them: the visibility byte for its integer-to-float load, the row counter, the masked flag
// (the members that read the flags; in the others the third slot keeps its argument) and
// the output skip; the column counter is a local.
constexpr uint32_t kArgMap = 8, kArgRecord = 12, kArgVisibility = 16, kArgOutput = 20, kArgFlags = 24;
constexpr uint32_t kSlotVisibilityByte = 8, kSlotRow = 12, kSlotFlag = 16, kSlotSkip = 20;
// Locals at ebp - n: the row-start point R and the light-to-texel vector D (three f32 each, x
// first), the row's copies of the squared-distance scale and the incidence factor, the
// column, the attenuation index, the stored squared distance, the stored squares D.x² and
// D.y², the rounding temporary and the row-start point's term U·x0.
constexpr uint32_t kRowPoint = 12, kRowX = 12, kRowY = 8, kRowZ = 4, kOffset = 24, kDx = 24, kDy = 20, kDz = 16;
constexpr uint32_t kScale = 28, kIncidence = 32, kColumn = 36, kIndex = 40;
constexpr uint32_t kDistance2 = 44, kSquareX = 48, kSquareY = 52, kTemp = 56, kRowTerm = 60;
constexpr uint32_t kLoopLocals = 64;

uint32_t Local(const GuestContext* ctx, uint32_t n) { return ctx->ebp - n; }
double LocalF(const GuestContext* ctx, uint32_t n) { return F32(ctx->ebp - n); }
void StoreLocal(const GuestContext* ctx, uint32_t n, double v) { WriteF32(ctx->ebp - n, static_cast<float>(v)); }

// The rounding of a value: stored as f32 in the temporary, then the x87 integer store of it.
uint32_t Round(GuestContext* ctx, double v) {
    // tree-check f32-store-reloaded: "Where a step rounds a stored value, the value is first stored as f32 and the rounding reads that f32"
    StoreLocal(ctx, kTemp, v);
    return FpuToInt32(ctx, LocalF(ctx, kTemp));
}

// The visibility test: the texel's byte, kept in the first argument slot; false when it is 0.
bool Visible(GuestContext* ctx) {
    const uint32_t v = Read8(ctx->esi);
    Write32(ctx->ebp + kSlotVisibilityByte, v);
    return v != 0;
}
double VisibilityByte(const GuestContext* ctx) { return S32(Read32(ctx->ebp + kSlotVisibilityByte)); }
// The attenuation test: the index of the scaled squared distance (kept for the byte); false above 4095
// as an unsigned number (negative values and 0x80000000 included).
bool IndexInRange(GuestContext* ctx, double d2) {
    const uint32_t i = Round(ctx, LocalF(ctx, kScale) * d2);
    Write32(Local(ctx, kIndex), i);
    return i <= kIndexLimit;
}
double Attenuation(const GuestContext* ctx) { return F32(kAttenuationTable + 4 * Read32(Local(ctx, kIndex))); }
// D.x² and D.y², each stored as f32.
void StoreSquares(const GuestContext* ctx) {
    const double dx = LocalF(ctx, kDx), dy = LocalF(ctx, kDy);
    StoreLocal(ctx, kSquareX, dx * dx);
    StoreLocal(ctx, kSquareY, dy * dy);
}
// D.x² + (D.y² + D.z²) in double, an f32 copy stored.
double SquaredDistance(const GuestContext* ctx) {
    const double dx = LocalF(ctx, kDx), dy = LocalF(ctx, kDy), dz = LocalF(ctx, kDz);
    const double d2 = dx * dx + (dy * dy + dz * dz);
    StoreLocal(ctx, kDistance2, d2);
    return d2;
}
// math_atan2(y, x) of two f32 words: cdecl, the result on the x87 stack.
double Atan2(GuestContext* ctx, uint32_t y_word, uint32_t x_word, uint32_t return_address) {
    CallCdecl(ctx, return_address, math_atan2, y_word, x_word);
    return FpuPop(ctx);
}

// The texel's byte: full mode, the low byte of the truncation of the scaled modulation; normal mode,
// w = the incidence factor times the attenuation entry, the visibility byte and M in the
// member's order, stored as f32, and the low byte of the x87 integer store of w - offset: the
// subtraction is taken on the stored w and the difference itself is not stored. The cone's
// description rounds the difference by its round(x), which stores x as f32 first
// (`Difference::kStored`), as the static members do (OffsetRound).
enum class Product { kAttenuationFirst, kModulationFirst };
enum class Difference { kUnstored, kStored };
uint32_t FinalByte(GuestContext* ctx, double m, Product order, uint32_t ftol_return,
                   Difference difference = Difference::kUnstored) {
    if (Read32(ctx->ebp + kSlotFlag) != 0) {
        FpuPush(ctx, F32(kFullScale) * m);
        Call(ctx, ftol_return, crt_ftol);
        return ctx->eax & 0xFF;
    }
    const double v = VisibilityByte(ctx), a = Attenuation(ctx), incidence = LocalF(ctx, kIncidence);
    // tree-check f32-store-reloaded: "w = the product ..., stored as f32; output = low byte of the rounding of (w − 0x297a4c), the subtraction done on the stored f32"
    StoreLocal(ctx, kTemp, order == Product::kAttenuationFirst ? incidence * ((a * v) * m) : incidence * (v * (m * a)));
    const double rounded = LocalF(ctx, kTemp) - F32(kNormalOffset);
    return (difference == Difference::kStored ? Round(ctx, rounded) : FpuToInt32(ctx, rounded)) & 0xFF;
}

// Where a member's body is entered: at its start, at the product by V.y of the row-start
// point (light_fill_distance_wave's second entry), or at the angle's product by the f64
// factor inside the texel step (light_fill_azimuth_wave's).
enum Entry { kFromStart, kAtRowStartY, kAtTexelAngle };

// The shared texel loop. A member gives its frame size (kLocals), whether it walks positions
// (kPositions: the flat fill does not), whether it has a full mode (kFlags), its set-up before
// the rectangle is looked at and its texel step, which returns the output byte (`resume`
// true only for the texel at which kAtTexelAngle enters).
//
// At 0x1486ba (kAtRowStartY) the frame is open, ebx, esi and edi hold the record and the two
// pointers, the skip and the masked flag are in their slots, R.x and the term U.y·x0 (f32) at
// kRowTerm are stored and st(0) = y0: the entry multiplies it by V.y. At kAtTexelAngle the
// loop's state is in the frame and registers as at any texel (the visibility byte in its
// slot, the index and the squares in their locals) and st(0) holds the member's partial angle.
template <class Member>
void LightFillBody(GuestContext* ctx, Entry entry) {
    bool resume = entry == kAtTexelAngle;
    if (entry == kAtRowStartY) goto row_start_y;
    if (entry == kAtTexelAngle) goto texel;
    FramePointerEnter(ctx, Member::kLocals);
    Member::SetUp(ctx);
    // The pointers and the skip; the masked flag.
    ctx->ebx = Read32(ctx->ebp + kArgRecord);
    ctx->eax = Read32(Read32(ctx->ebp + kArgMap) + kMapWidth);  // the pitch
    ctx->ecx = Read32(ctx->ebx + kRecordX0);
    ctx->edx = Read32(ctx->ebx + kRecordY0);
    ctx->edi = Read32(ctx->ebp + kArgOutput) + ctx->edx * ctx->eax + ctx->ecx;
    ctx->esi = Read32(ctx->ebp + kArgVisibility) + ctx->ecx + ctx->edx * 8 * Read32(kVisibilityStride);
    Write32(ctx->ebp + kSlotSkip, ctx->eax + ctx->ecx - Read32(ctx->ebx + kRecordX1));
    if (Member::kFlags) Write32(ctx->ebp + kSlotFlag, Read32(ctx->ebp + kArgFlags) & kFullMode);
    if (!Member::kPositions) goto rows;
    // The row-start point R: R.x in one double expression, R.y and R.z from the stored terms.
    {
        const double x0 = S32(ctx->ecx), y0 = S32(ctx->edx);
        // tree-check f32-store-reloaded: "R.x = (O.x + V.x·y0) + U.x·x0, one double expression, then stored", and step 4 "D = R − L, three f32"
        StoreLocal(ctx, kRowX, (F32(kTexelOrigin) + F32(kTexelRowStep) * y0) + F32(kTexelColumnStep) * x0);
        // tree-check f32-store-reloaded: "R.y = a + b, where a = U.y·x0 rounded to f32"
        StoreLocal(ctx, kRowTerm, F32(kTexelColumnStep + 4) * x0);
        FpuPush(ctx, y0);
    }
row_start_y:
    // tree-check f32-store-reloaded: the row-start point takes "b = O.y + (V.y·y0 rounded to f32)", the product stored as f32 first
    StoreLocal(ctx, kTemp, FpuPop(ctx) * F32(kTexelRowStep + 4));
    // tree-check f32-rounding-unstored: R.y = a + b with b = O.y + (V.y y0 rounded to f32), rounded to f32
    // tree-check f32-store-reloaded: "the sum is stored as f32", and step 4 "D = R − L, three f32"
    StoreLocal(ctx, kRowY, LocalF(ctx, kRowTerm) + static_cast<float>(F32(kTexelOrigin + 4) + LocalF(ctx, kTemp)));
    {
        const double x0 = S32(Read32(ctx->ebx + kRecordX0)), y0 = S32(Read32(ctx->ebx + kRecordY0));
        // tree-check f32-rounding-unstored: R.z likewise: a = U.z x0 rounded to f32
        const float a = static_cast<float>(F32(kTexelColumnStep + 8) * x0);
        // tree-check f32-rounding-unstored: R.z likewise: b = O.z + (V.z y0 rounded to f32), rounded to f32
        const float b = static_cast<float>(F32(kTexelOrigin + 8) + static_cast<float>(F32(kTexelRowStep + 8) * y0));
        // tree-check f32-store-reloaded: "R.z likewise with the z components", stored as f32; step 6 "R.x += V.x, R.y += V.y, R.z += V.z (stored as f32)"
        StoreLocal(ctx, kRowZ, static_cast<double>(a) + b);
    }
rows:
    // An empty rectangle ends here.
    if (S32(Read32(ctx->ebx + kRecordY0)) >= S32(Read32(ctx->ebx + kRecordY1))) goto leave;
    Write32(ctx->ebp + kSlotRow, Read32(ctx->ebx + kRecordY0));
    for (;;) {
        // A row: D = R - L and the row's copies of the scale and the incidence factor.
        if (Member::kPositions) {
            const uint32_t location = Read32(ctx->ebx + kRecordActor) + kActorLocation;
            for (uint32_t c = 0; c < 12; c += 4)
                // tree-check f32-store-reloaded: "D = R − L, three f32", and step 5e "D.x += U.x, D.y += U.y, D.z += U.z (each stored as f32)"
                StoreLocal(ctx, kOffset - c, LocalF(ctx, kRowPoint - c) - F32(location + c));
            Write32(Local(ctx, kScale), Read32(ctx->ebx + kRecordDistanceScale));
            Write32(Local(ctx, kIncidence), Read32(ctx->ebx + kRecordIncidence));
        }
        if (S32(Read32(ctx->ebx + kRecordX0)) < S32(Read32(ctx->ebx + kRecordX1))) {
            Write32(Local(ctx, kColumn), Read32(ctx->ebx + kRecordX0));
            for (;;) {
                // A texel: its byte, then D steps by U.
            texel:
                Write8(ctx->edi, Member::Texel(ctx, resume));
                resume = false;
                if (Member::kPositions)
                    for (uint32_t c = 0; c < 12; c += 4)
                        StoreLocal(ctx, kOffset - c, LocalF(ctx, kOffset - c) + F32(kTexelColumnStep + c));
                ctx->edi += 1;
                ctx->esi += 1;
                Write32(Local(ctx, kColumn), Read32(Local(ctx, kColumn)) + 1);
                if (!(S32(Read32(Local(ctx, kColumn))) < S32(Read32(ctx->ebx + kRecordX1)))) break;
                YieldCheck(ctx);
            }
        }
        // The row's end, also for a row without texels: R steps by V, the pointers by the skip.
        if (Member::kPositions)
            for (uint32_t c = 0; c < 12; c += 4)
                StoreLocal(ctx, kRowPoint - c, LocalF(ctx, kRowPoint - c) + F32(kTexelRowStep + c));
        Write32(ctx->ebp + kSlotRow, Read32(ctx->ebp + kSlotRow) + 1);
        ctx->edi += Read32(ctx->ebp + kSlotSkip);
        ctx->esi += Read32(ctx->ebp + kSlotSkip) + Read32(kVisibilityRowSkip);
        if (!(S32(Read32(ctx->ebp + kSlotRow)) < S32(Read32(ctx->ebx + kRecordY1)))) break;
        YieldCheck(ctx);
    }
leave:
    FramePointerLeave(ctx);
    return Ret(ctx);
}

struct NoSetUp {
    static void SetUp(GuestContext*) {}
};

// ---- light_fill_azimuth_power ----
// The phase (f32) at ebp-68, once per call: the f64 step per unit of the light's byte +1007
// times that byte plus the time term, then the f64 base added; the time term is the time
// factor times the running time over the byte +1006, or the near-zero constant when that
// byte is 0 (no speed: the phase stands still).
constexpr uint32_t kPhase = 68;
struct AzimuthPower {
    static constexpr uint32_t kLocals = 68;
    static constexpr bool kPositions = true, kFlags = true;
    static void SetUp(GuestContext* ctx) {
        const uint32_t actor = Read32(Read32(ctx->ebp + kArgRecord) + kRecordActor);
        const uint32_t b6 = Read8(actor + kLightPeriod), b7 = Read8(actor + kLightPhase);
        const double t = b6 != 0 ? F32(kTimeFactor) * RunningTime() / b6 : F32(kZero);
        StoreLocal(ctx, kPhase, (F64(0x25be40) * b7 + t) + F64(0x23dfd0));
    }
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        // tree-check f32-store-reloaded: "D.x² and D.y² are each stored as f32; d2 = (D.x² as f32) + ((D.y² as f32) + D.z·D.z)"
        StoreSquares(ctx);
        const double dz = LocalF(ctx, kDz);
        if (!IndexInRange(ctx, LocalF(ctx, kSquareX) + (LocalF(ctx, kSquareY) + dz * dz))) return 0;
        const double az = Atan2(ctx, Read32(Local(ctx, kDx)), Read32(Local(ctx, kDy)), 0x148142);
        // The power 25.132742 is an immediate of the code (the f32 0x41C90FDB).
        CallCdecl(ctx, 0x14816a, math_pow, F32Word(LocalF(ctx, kPhase) + F32(0x23e1a0) * az), 0x41C90FDBu);
        const double p = FpuPop(ctx);
        // The window; a NaN power passes both tests and rounds to 0x80000000.
        if (p < F64(0x2311e0)) return 0;
        // tree-check f32-store-reloaded: "P is stored as f32; if that f32 is greater than the f64 at 0x25be38, output 0"
        StoreLocal(ctx, kTemp, p);
        const double pf = LocalF(ctx, kTemp);
        if (pf > F64(0x25be38)) return 0;
        const uint32_t angle = Round(ctx, (F32(kAngleUnits) * pf) * F64(kAngleUnits64));
        const double m = F32(kWaveScale) * (F32(kOne) + Cosine(angle));
        const double h = F32(0x25be30) * (LocalF(ctx, kSquareX) + LocalF(ctx, kSquareY));
        return FinalByte(ctx, h < F32(kOne) ? h * m : m, Product::kAttenuationFirst, 0x148262);
    }
};

// ---- light_fill_azimuth_wave ----
struct AzimuthWave : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = true;
    static uint32_t Texel(GuestContext* ctx, bool at_angle) {
        if (at_angle) goto angle;
        {
            if (!Visible(ctx)) return 0;
            // tree-check f32-store-reloaded: "D.x² and D.y² are each stored as f32; d2 = (D.x² as f32) + ((D.y² as f32) + D.z·D.z)"
            StoreSquares(ctx);
            const double dz = LocalF(ctx, kDz);
            if (!IndexInRange(ctx, LocalF(ctx, kSquareX) + (LocalF(ctx, kSquareY) + dz * dz))) return 0;
            const double az = Atan2(ctx, Read32(Local(ctx, kDx)), Read32(Local(ctx, kDy)), 0x1484d6);
            FpuPush(ctx, ((F32(0x25be4c) * RunningTime()) + (F32(0x2455a4) * az)) * F32(kAngleUnits));
        }
    angle:  // 0x148510
        const uint32_t a = Round(ctx, FpuPop(ctx) * F64(kAngleUnits64));
        const double m = F32(kWaveScale) * (F32(kOne) + Cosine(a));
        const double h = F32(0x245724) * (LocalF(ctx, kSquareX) + LocalF(ctx, kSquareY));
        // Near the axis the pattern blends towards the constant: (one - h) first, then h m added.
        return FinalByte(ctx, h < F32(kOne) ? (F32(kOne) - h) + h * m : m, Product::kAttenuationFirst, 0x1485b8);
    }
};

// ---- light_fill_distance_wave, light_fill_banded_wave ----
// The distance s is the table square root of the stored squared distance.
double WaveOfAngle(uint32_t angle) { return F32(kSineOffset) + F32(kSineScale) * Sine(angle); }
struct DistanceWave : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = true;
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        if (!IndexInRange(ctx, SquaredDistance(ctx))) return 0;
        const double s = SqrtByTable(ReadF32(Local(ctx, kDistance2)));
        const uint32_t r = Round(ctx, s - F32(kTimeFactor) * RunningTime());
        FpuPush(ctx, F32(0x2592d8) * S32(r));
        Call(ctx, 0x1487f0, crt_ftol);
        return FinalByte(ctx, WaveOfAngle(ctx->eax), Product::kAttenuationFirst, 0x148868);
    }
};
struct BandedWave : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = true;
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        if (!IndexInRange(ctx, SquaredDistance(ctx))) return 0;
        const double s = SqrtByTable(ReadF32(Local(ctx, kDistance2)));
        const uint32_t q = Sar(FpuToInt32(ctx, s), 2);
        const uint32_t angle = Round(ctx, F32(0x25b250) * (S32(q) - F32(kTimeFactor) * RunningTime()));
        return FinalByte(ctx, WaveOfAngle(angle), Product::kAttenuationFirst, 0x148b5c);
    }
};

// ---- light_fill_triple_wave ----
struct TripleWave : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = true;
    static double Wave(double sine) { return F32(0x24ed08) + F32(0x246a64) * sine; }
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        if (!IndexInRange(ctx, SquaredDistance(ctx))) return 0;
        const float s = SqrtByTable(ReadF32(Local(ctx, kDistance2)));
        FpuPush(ctx, s * F32(0x23fc60));
        Call(ctx, 0x148e1a, crt_ftol);
        const uint32_t n = ctx->eax;  // the quantised distance
        const double scale = F32(0x24bf8c), t = RunningTime();
        const double w1 = Wave(Sine(Round(ctx, scale * (S32(n + n) - F32(0x24f570) * t))));
        const double w2 = Wave(Cosine(Round(ctx, scale * (S32(n) + F32(0x24f570) * t))));
        const double w3 = Wave(Sine(Round(ctx, scale * (S32(Sar(n, 1)) - F32(0x24f570) * t))));
        return FinalByte(ctx, w3 * (w2 * w1), Product::kAttenuationFirst, 0x148f9c);
    }
};

// ---- light_fill_angle_waves, light_fill_polar_wave ----
constexpr uint32_t kAngleScale = 0x25be50, kAngleTime = 0x245000;
// The scaled polar angle of the texel (math_atan2(h, D.z), h the table root of h2).
double PolarAngle(GuestContext* ctx, float h2, uint32_t return_address) {
    const float h = SqrtByTable(h2);
    const double angle = Atan2(ctx, F32Word(h), Read32(Local(ctx, kDz)), return_address);
    return F32(kAngleScale) * angle;
}
// The rounded angle of a scaled angle value advanced by the time.
uint32_t TimedAngle(GuestContext* ctx, double angle_term) {
    return Round(ctx, (F32(kAngleUnits) * angle_term) * F64(kAngleUnits64));
}
struct AngleWaves : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = true;
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        // tree-check f32-store-reloaded: "sDx = Dx² and sDy = Dy² are each stored as f32 first", d2 = "(Dz² + sDy) + sDx"
        StoreSquares(ctx);
        const double sx = LocalF(ctx, kSquareX), sy = LocalF(ctx, kSquareY), dz = LocalF(ctx, kDz);
        if (!IndexInRange(ctx, (dz * dz + sy) + sx)) return 0;
        const double azimuth = Atan2(ctx, Read32(Local(ctx, kDx)), Read32(Local(ctx, kDy)), 0x149200);
        // tree-check f32-rounding-unstored: az, a quantity named in a step of the description, stored as f32 when it is formed
        const float az = static_cast<float>(F32(kAngleScale) * azimuth);
        // tree-check f32-rounding-unstored: h2, a quantity named in a step of the description, stored as f32 when it is formed
        const float h2 = static_cast<float>(sx + sy);
        // tree-check f32-rounding-unstored: el, a quantity named in a step of the description, stored as f32 when it is formed
        const float el = static_cast<float>(PolarAngle(ctx, h2, 0x14924a));
        const double t = RunningTime(), one = F32(kOne);
        const uint32_t p1 = TimedAngle(ctx, az + F32(kAngleTime) * t);
        // tree-check f32-rounding-unstored: a, a quantity named in a step of the description, stored as f32 when it is formed
        const float a = static_cast<float>(F32(kWaveScale) * (one + Cosine(p1)));
        const uint32_t p2 = TimedAngle(ctx, el + F32(kAngleTime) * t);
        const double b = F32(kWaveScale) * (one + Cosine(p2));
        double s = (a + b) - a * b;
        const double q = F32(0x23e634) * h2;
        if (q < one) s = s * q;
        return FinalByte(ctx, one - s, Product::kModulationFirst, 0x149394);
    }
};
struct PolarWave : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = true;
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        const double dx = LocalF(ctx, kDx), dy = LocalF(ctx, kDy), dz = LocalF(ctx, kDz);
        // tree-check f32-rounding-unstored: h2 = Dx^2 + Dy^2 is stored as f32 first, as the description gives it
        const float h2 = static_cast<float>(dx * dx + dy * dy);
        if (!IndexInRange(ctx, h2 + dz * dz)) return 0;
        const double el = PolarAngle(ctx, h2, 0x1497c6);
        const uint32_t p = TimedAngle(ctx, F32(kAngleTime) * RunningTime() + el);
        return FinalByte(ctx, F32(kWaveScale) * (F32(kOne) + Cosine(p)), Product::kAttenuationFirst, 0x149888);
    }
};

// ---- light_fill_cone ----
// The cone's terms (f32) at ebp-68 to ebp-76, the rotator buffer at ebp-88, the frame copy
// turned in place at ebp-136 and the copy of the turned frame, whose X axis is the cone's, at
// ebp-184.
constexpr uint32_t kConeInverse = 68, kConeOffset = 72, kConeCosine2 = 76;
constexpr uint32_t kRotator = 88, kTurnedInPlace = 136, kTurnedFrame = 184;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kLightConeWidth = 1008, kConeWidthScale = 0x23f7b8;
struct Cone {
    static constexpr uint32_t kLocals = 184;
    static constexpr bool kPositions = true, kFlags = true;
    static void SetUp(GuestContext* ctx) {
        const uint32_t actor = Read32(Read32(ctx->ebp + kArgRecord) + kRecordActor);
        CallThiscall(ctx, 0x149980, actor_rotator_by_class_get, actor, Local(ctx, kRotator));
        CopyWords(Local(ctx, kTurnedInPlace), kIdentityFrame, kFrameWords);
        CallThiscall(ctx, 0x1499b1, coords48_unrotate_roll_pitch_yaw, Local(ctx, kTurnedInPlace), ctx->eax);
        CopyWords(Local(ctx, kTurnedFrame), ctx->eax, kFrameWords);
        const double one = F32(kOne);
        const double c = one - F32(kConeWidthScale) * Read8(actor + kLightConeWidth);
        const double inverse = one / (one - c);
        StoreLocal(ctx, kConeInverse, inverse);
        StoreLocal(ctx, kConeOffset, inverse * c);
        StoreLocal(ctx, kConeCosine2, c * c);
    }
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        // tree-check f32-store-reloaded: "d2 = Dx² + (Dy² + Dz²), an f32 copy stored", and step 5 "(... d2 is the f32 copy ...)"
        if (!IndexInRange(ctx, SquaredDistance(ctx))) return 0;
        const uint32_t axis = Local(ctx, kTurnedFrame) + kFrameX;
        const double dot =
            LocalF(ctx, kDx) * F32(axis) + (LocalF(ctx, kDy) * F32(axis + 4) + LocalF(ctx, kDz) * F32(axis + 8));
        if (!(dot > F32(kZero))) return 0;  // unordered gives 0
        // tree-check f32-rounding-unstored: dot is the stored f32 in the cone test
        const double dot_f = static_cast<float>(dot), d2 = LocalF(ctx, kDistance2);
        if (!(LocalF(ctx, kConeCosine2) * d2 < dot_f * dot_f)) return 0;  // on the rim or unordered: 0
        // tree-check f32-rounding-unstored: r, a quantity named in a step of the description, stored as f32 when it is formed
        const double r = static_cast<float>(RsqrtByTable(Read32(Local(ctx, kDistance2))));
        const double s = LocalF(ctx, kConeInverse) * (dot_f * r) - LocalF(ctx, kConeOffset);
        return FinalByte(ctx, s * s, Product::kAttenuationFirst, 0x149c2a, Difference::kStored);
    }
};

// ---- light_fill_cylinder, light_fill_linear_falloff, light_fill_shell ----
// No full mode and no attenuation table; r is the reciprocal radius.
double ReciprocalRadius(const GuestContext* ctx) { return F32(ctx->ebx + kRecordReciprocalRadius); }
// The low byte of the rounding of p - offset, p stored as f32.
uint32_t OffsetRound(GuestContext* ctx, double p) {
    // tree-check f32-store-reloaded: "k = round(p − f[0x297a4c]), the subtraction done on the stored f32 p"
    StoreLocal(ctx, kTemp, p);
    return Round(ctx, LocalF(ctx, kTemp) - F32(kNormalOffset));
}
struct Cylinder : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = false;
    static uint32_t Texel(GuestContext* ctx, bool) {
        // Every texel is computed, those with a visibility byte of 0 too.
        Write32(ctx->ebp + kSlotVisibilityByte, Read8(ctx->esi));
        const double dx = LocalF(ctx, kDx), dy = LocalF(ctx, kDy), r = ReciprocalRadius(ctx);
        const uint32_t k = OffsetRound(ctx, VisibilityByte(ctx) * (F32(kOne) - ((dx * dx + dy * dy) * r) * r));
        return S32(k) <= 0 ? 0 : k & 0xFF;
    }
};
struct LinearFalloff : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = false;
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        if (!IndexInRange(ctx, SquaredDistance(ctx))) return 0;
        const double dist = SqrtByTable(ReadF32(Local(ctx, kDistance2)));
        return OffsetRound(ctx, VisibilityByte(ctx) * (F32(0x2542b4) - ReciprocalRadius(ctx) * dist)) & 0xFF;
    }
};
struct Shell : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = true, kFlags = false;
    static uint32_t Texel(GuestContext* ctx, bool) {
        if (!Visible(ctx)) return 0;
        if (!IndexInRange(ctx, SquaredDistance(ctx))) return 0;
        const double u = ReciprocalRadius(ctx) * SqrtByTable(ReadF32(Local(ctx, kDistance2)));
        if (u >= F32(kOne)) return 0;  // outside; a NaN goes on
        // tree-check f32-rounding-unstored: the stored f32 u is compared
        const double u_f = static_cast<float>(u);
        if (u_f <= F32(0x23d29c)) return 0;  // inside; a NaN goes on
        double e = u_f - F32(0x24ed08);
        if (!(e >= F32(kZero))) e = -e;  // below the constant or unordered
        return OffsetRound(ctx, VisibilityByte(ctx) * (F32(kOne) - F32(0x23d978) * e)) & 0xFF;
    }
};

// ---- light_fill_flat ----
// No visibility test and no positions: 0xFF in full mode, else the truncation of v f.
struct Flat : NoSetUp {
    static constexpr uint32_t kLocals = kLoopLocals;
    static constexpr bool kPositions = false, kFlags = true;
    static uint32_t Texel(GuestContext* ctx, bool) {
        Write32(ctx->ebp + kSlotVisibilityByte, Read8(ctx->esi));
        if (Read32(ctx->ebp + kSlotFlag) != 0) return 0xFF;
        FpuPush(ctx, VisibilityByte(ctx) * F32(ctx->ebx + kRecordIncidence));
        Call(ctx, 0x14a2b0, crt_ftol);
        return ctx->eax & 0xFF;
    }
};
}  // namespace
}  // namespace guest

// The effect members: cdecl (LightMapRecord, LightRecord, visibility bytes, output bytes,
// flags) read from the light-map pass's 140-byte block, plain ret; the argument slots are
// overwritten. Nothing is returned.
GUEST_FUNCTION(0x147ff0, light_fill_azimuth_power) { LightFillBody<AzimuthPower>(ctx, kFromStart); }
GUEST_FUNCTION(0x148360, light_fill_azimuth_wave) { LightFillBody<AzimuthWave>(ctx, kFromStart); }
// Inside the texel step, at the product of the angle by the f64 factor; st(0) = the angle
// term times the first factor, the loop's frame and registers as the routine keeps them.
GUEST_ENTRY(0x148510, light_fill_azimuth_wave_148510) { LightFillBody<AzimuthWave>(ctx, kAtTexelAngle); }
GUEST_FUNCTION(0x148660, light_fill_distance_wave) { LightFillBody<DistanceWave>(ctx, kFromStart); }
// Inside the set-up, at the product V.y·y0 of the row-start point; st(0) = y0.
GUEST_ENTRY(0x1486ba, light_fill_distance_wave_1486ba) { LightFillBody<DistanceWave>(ctx, kAtRowStartY); }
GUEST_FUNCTION(0x148950, light_fill_banded_wave) { LightFillBody<BandedWave>(ctx, kFromStart); }
GUEST_FUNCTION(0x148cc0, light_fill_triple_wave) { LightFillBody<TripleWave>(ctx, kFromStart); }
GUEST_FUNCTION(0x149080, light_fill_angle_waves) { LightFillBody<AngleWaves>(ctx, kFromStart); }
// Inside instructions of the routine: each decodes one to three instructions that are not
// the routine's own, of a form not known, then runs into the body; no code enters them.
GUEST_UNTRANSLATED_ENTRY(0x1490fa, light_fill_angle_waves_1490fa);
GUEST_UNTRANSLATED_ENTRY(0x149410, light_fill_angle_waves_149410);
GUEST_FUNCTION(0x149450, light_fill_cylinder) { LightFillBody<Cylinder>(ctx, kFromStart); }
GUEST_FUNCTION(0x149650, light_fill_polar_wave) { LightFillBody<PolarWave>(ctx, kFromStart); }
// The rotator is fetched and the frame turned before the rectangle is looked at.
GUEST_FUNCTION(0x149960, light_fill_cone) { LightFillBody<Cone>(ctx, kFromStart); }
GUEST_FUNCTION(0x149cf0, light_fill_linear_falloff) { LightFillBody<LinearFalloff>(ctx, kFromStart); }
GUEST_FUNCTION(0x149f60, light_fill_shell) { LightFillBody<Shell>(ctx, kFromStart); }
GUEST_FUNCTION(0x14a210, light_fill_flat) { LightFillBody<Flat>(ctx, kFromStart); }

// ---- light_fill_plain ----

namespace guest {
namespace {
// The plain fill's statics: the guard byte, P, the incidence factor and k, the six rounded
// coefficients, the row's value, row step and column step with their changes per row, the
// column step's change per texel, the current value and column step and the conversion
// temporary.
constexpr uint32_t kPlainGuard = 0x46b0dc, kPlainP = 0x46b0d0, kPlainIncidence = 0x46b0cc, kPlainK = 0x46b0c8;
constexpr uint32_t kCoefA = 0x46b0c4, kCoefB = 0x46b0c0, kCoefC = 0x46b0bc, kCoefE = 0x46b0b8, kCoefF = 0x46b0b4,
                   kCoefG = 0x46b0ac;
constexpr uint32_t kRowValue = 0x46b0b0, kRowStep = 0x46b0a8, kRowStepChange = 0x46b0a4, kRowColumnStep = 0x46b0a0,
                   kColumnStepRowChange = 0x46b09c, kColumnStepChange = 0x46b098;
constexpr uint32_t kValue = 0x46b094, kColumnStep = 0x46b090, kConversion = 0x46b08c;
// The image's scale of k and the constant whose sum's lowest bits are the byte; the switch
// that, with the full mode, makes every texel 255 (the conversion temporary 8388863.0).
constexpr uint32_t kPlainKScale = 0x25be2c, kPlainByteBase = 0x25be28, kFullWhenClear = 0x2c512c;
constexpr uint32_t kFullTexelWord = 0x4B0000FF, kFullTexel = 255;
constexpr uint32_t kLastValue = 0xFFFFFF, kValueShift = 12;

// The rounded coefficient k (a . b), the dot product summed as x + (z + y).
uint32_t Coefficient(GuestContext* ctx, double k, const double (&a)[3], const double (&b)[3]) {
    // tree-check f32-rounding-unstored: each coefficient is stored as f32 and then rounded to a 32-bit integer
    return FpuToInt32(ctx, static_cast<float>(k * (a[0] * b[0] + (a[2] * b[2] + a[1] * b[1]))));
}
}  // namespace
}  // namespace guest

// cdecl (LightMapRecord, LightRecord, visibility bytes, output bytes, flags), plain ret; the
// first four argument slots become the visibility byte, the row counter, the masked flag
// and the skip. ebx, esi, edi and ebp are saved: esi = the visibility pointer, edi = the
// output pointer, ebp = the record.
GUEST_FUNCTION(0x147bb0, light_fill_plain) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t args = ctx->esp + 20;  // the first argument slot
    if ((Read8(kPlainGuard) & 1) == 0) Write8(kPlainGuard, Read8(kPlainGuard) | 1);
    ctx->ebp = Read32(args + 4);
    const uint32_t x0 = Read32(ctx->ebp + kRecordX0), x1 = Read32(ctx->ebp + kRecordX1);
    const uint32_t y0 = Read32(ctx->ebp + kRecordY0), y1 = Read32(ctx->ebp + kRecordY1);
    const uint32_t location = Read32(ctx->ebp + kRecordActor) + kActorLocation;
    const double fx = S32(x0), fy = S32(y0);
    // P, the vector from the light to texel (x0, y0).
    WriteF32(kPlainP, static_cast<float>(((F32(kTexelOrigin) - F32(location)) + F32(kTexelColumnStep) * fx) +
                                         F32(kTexelRowStep) * fy));
    for (uint32_t c = 4; c < 12; c += 4) {
        const float column = static_cast<float>(F32(kTexelColumnStep + c) * fx);
        const float origin = static_cast<float>(F32(kTexelOrigin + c) - F32(location + c));
        const float row = static_cast<float>(F32(kTexelRowStep + c) * fy);
        WriteF32(kPlainP + c, static_cast<float>(row + static_cast<float>(column + origin)));
    }
    Write32(kPlainIncidence, Read32(ctx->ebp + kRecordIncidence));
    WriteF32(kPlainK, static_cast<float>(F32(kPlainKScale) * F32(ctx->ebp + kRecordDistanceScale)));
    // The coefficients of k |P + x U + y V|² and the forward differences.
    {
        double p[3], u[3], v[3];
        for (uint32_t c = 0; c < 3; ++c) {
            // tree-check f32-store-reloaded: "Store P into 0x46b0d0..0x46b0d8", then step 4 "each as a double expression over the f32 values"
            p[c] = F32(kPlainP + 4 * c);
            u[c] = F32(kTexelColumnStep + 4 * c);
            v[c] = F32(kTexelRowStep + 4 * c);
        }
        // tree-check f32-store-reloaded: "k = ... stored as f32 into 0x46b0c8", then step 4 "each as a double expression over the f32 values"
        const double k = F32(kPlainK);
        // tree-check f32-rounding-unstored: each coefficient is stored as f32 and then rounded to a 32-bit integer
        Write32(kCoefA, FpuToInt32(ctx, static_cast<float>(k * (p[0] * p[0] + (p[1] * p[1] + p[2] * p[2])))));
        Write32(kCoefB, Coefficient(ctx, k, u, p));
        Write32(kCoefC, Coefficient(ctx, k, v, p));
        Write32(kCoefE, Coefficient(ctx, k, u, u));
        Write32(kCoefF, Coefficient(ctx, k, v, v));
        Write32(kCoefG, Coefficient(ctx, k, v, u));
    }
    Write32(kRowValue, Read32(kCoefA));
    Write32(kRowStep, 2 * Read32(kCoefC) + Read32(kCoefF));
    Write32(kRowStepChange, 2 * Read32(kCoefF));
    Write32(kRowColumnStep, 2 * Read32(kCoefB) + Read32(kCoefE));
    Write32(kColumnStepRowChange, 2 * Read32(kCoefG));
    Write32(kColumnStepChange, 2 * Read32(kCoefE));
    // The pointers and the skip.
    const uint32_t pitch = Read32(Read32(args) + kMapWidth);
    ctx->edi = Read32(args + 12) + y0 * pitch + x0;
    ctx->esi = Read32(args + 8) + x0 + y0 * 8 * Read32(kVisibilityStride);
    Write32(args + 12, pitch + x0 - x1);
    if (S32(y0) < S32(y1)) {
        Write32(args + 4, y0);
        for (;;) {
            Write32(kValue, Read32(kRowValue));
            Write32(kColumnStep, Read32(kRowColumnStep));
            if (S32(x0) < S32(x1)) {
                Write32(args + 8, Read32(args + 16) & kFullMode);
                uint32_t step = Read32(kColumnStep);
                for (ctx->ebx = x0;;) {
                    if (Read32(args + 8) != 0 && Read32(kFullWhenClear) == 0) {
                        Write32(kConversion, kFullTexelWord);
                        Write8(ctx->edi, kFullTexel);
                    } else {
                        const uint32_t v = Read8(ctx->esi), f = Read32(kValue);
                        Write32(args, v);
                        if (v == 0 || f > kLastValue) {
                            Write8(ctx->edi, 0);
                        } else {
                            const double a = F32(kAttenuationTable + 4 * (f >> kValueShift));
                            WriteF32(kConversion, static_cast<float>(F32(kPlainByteBase) +
                                                                     F32(kPlainIncidence) * (a * S32(Read32(args)))));
                            Write8(ctx->edi, Read8(kConversion));  // the lowest byte of the f32's bits
                        }
                    }
                    Write32(kValue, Read32(kValue) + step);
                    step += Read32(kColumnStepChange);
                    ctx->edi += 1;
                    ctx->esi += 1;
                    ctx->ebx += 1;
                    if (!(S32(ctx->ebx) < S32(x1))) break;
                    YieldCheck(ctx);
                }
                Write32(kColumnStep, step);
            }
            // The row end: the row's value, then its column step and its step, each from the
            // old values.
            Write32(kRowValue, Read32(kRowValue) + Read32(kRowStep));
            Write32(kRowColumnStep, Read32(kRowColumnStep) + Read32(kColumnStepRowChange));
            Write32(kRowStep, Read32(kRowStep) + Read32(kRowStepChange));
            ctx->edi += Read32(args + 12);
            ctx->esi += Read32(args + 12) + Read32(kVisibilityRowSkip);
            Write32(args + 4, Read32(args + 4) + 1);
            if (!(S32(Read32(args + 4)) < S32(y1))) break;
            YieldCheck(ctx);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// The same arguments, plain ret: esi and edi saved, a copy of the whole 140-byte block pushed
// (the five words, the 108-byte block and the last three words, as REP MOVSD copies them),
// light_fill_plain called on the copy, the copy popped. The caller's block is kept.
GUEST_FUNCTION(0x148c60, light_fill_plain_forward) {
    constexpr uint32_t kBlockBytes = 140;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kBlockBytes;
    ctx->esi = ctx->esp + kBlockBytes + 12;  // past the two saved registers and the return address
    ctx->edi = ctx->esp;
    ctx->ecx = kBlockBytes / 4;
    GuestRepMovs(ctx, 4);
    Call(ctx, 0x148c7d, light_fill_plain);
    ctx->esp += kBlockBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
