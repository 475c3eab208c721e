// Grid-section vertex lighting: the section's colours filled with its zone's ambient colour
// and lit by the lights of its mask entries (saturating per channel), the colour one light
// adds at a point with a normal, and the six-sector conversion of a hue, saturation and
// value triple into three colour floats.
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores (a local, a float argument, an output float). Values that live
// across a call are f32 locals (the brightness, the colour's three components, the
// distance); the ones used between calls stay on the x87 stack in double. Vector
// differences are f32 temporaries. Truncations call the runtime's conversion, which keeps the
// low word of the 64-bit integer toward zero. Return addresses are chosen inside each routine.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x102740, light_color_at_point);
GUEST_EXTERN(0x109c30, float_switch_convert);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kVertexStream = 84, kColourStream = 88, kMasks = 108, kOwner = 120;
constexpr uint32_t kStreamData = 60, kStreamCount = 64, kStreamRevision = 40;
constexpr uint32_t kMaskEntryBytes = 16, kMaskBits = 4, kVertexBytes = 40, kVertexNormal = 12;
constexpr uint32_t kActorZone = 540, kZoneAmbient = 1216;
constexpr uint32_t kLightFlags = 392, kLightScaleObject = 504, kScaleObjectFactor = 1644, kLightLocation = 620,
                   kLightRotation = 632, kLightKind = 1001, kLightBrightness = 1002, kLightHue = 1003,
                   kLightSaturation = 1004;
constexpr uint32_t kRadiusSlot = 28;
constexpr uint8_t kForcesRecompute = 0x10, kDirectionalKind = 19;
constexpr uint32_t kByteScale = 0x246a80, kHueScale = 0x2455a4, kSectorScale = 0x23f7b8, kOne = 0x22f1d4,
                   kSideThreshold = 0x22a038, kFacingScale = 0x23db40, kFalloffBias = 0x22f438,
                   kFalloffOffset = 0x23ed98, kFalloffFloor = 0x2311d0, kSectorTable = 0x109da8;
constexpr uint32_t kWhite = 0x3F800000;  // 1.0f, an immediate of the code

double F32At(uint32_t address) { return ReadF32(address); }
void StoreF32(uint32_t address, double v) { WriteF32(address, static_cast<float>(v)); }
// A colour byte: above 255 (signed) becomes 255; the low byte is kept.
uint8_t ChannelByte(GuestContext* ctx, uint32_t ret, double v) {
    const uint32_t c = CallFtol(ctx, ret, crt_ftol, v);
    return static_cast<uint8_t>(S32(c) > 255 ? 255 : c);
}
uint8_t Saturated(uint32_t a, uint32_t b) { return static_cast<uint8_t>(a + b > 255 ? 255 : a + b); }
}  // namespace
}  // namespace guest

using namespace guest;

// this-call (force), ret 4. A force of 0 relights only when some mask entry's light has
// flag 0x10. Frame: the colour local under the four saved registers; ebx = the section,
// esi = the colour local, edi = the light (light_color_at_point's register arguments). A
// missing stream (its allocation failed) leaves nothing to fill or light.
GUEST_FUNCTION(0x1029e0, float_array_process) {
    ctx->esp -= 4;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    const uint32_t section = ctx->ebx, colour = ctx->esp + 16, force = Stack(ctx, 0x18);
    const uint32_t masks = Read32(section + kMasks);
    bool relight = force != 0;
    for (uint32_t k = 0; !relight && S32(k) < S32(Read32(section + kMasks + 4)); ++k) {
        const uint32_t light = Read32(masks + kMaskEntryBytes * k);
        if (light != 0 && (Read8(light + kLightFlags) & kForcesRecompute) != 0) relight = true;
        YieldCheck(ctx);
    }
    const uint32_t colours = Read32(section + kColourStream), vertices = Read32(section + kVertexStream);
    if (relight && colours != 0) {
        const uint32_t ambient = Read32(Read32(Read32(section + kOwner) + kActorZone) + kZoneAmbient);
        for (uint32_t j = 0; S32(j) < S32(Read32(colours + kStreamCount)); ++j) {
            Write32(Read32(colours + kStreamData) + 4 * j, ambient);
            YieldCheck(ctx);
        }
        for (ctx->ebp = 0; S32(ctx->ebp) < S32(Read32(section + kMasks + 4)); ++ctx->ebp) {
            const uint32_t entry = Read32(section + kMasks) + kMaskEntryBytes * ctx->ebp;
            uint32_t byte = 0;
            uint8_t mask = 1;
            for (uint32_t j = 0; S32(j) < S32(Read32(colours + kStreamCount)); ++j) {
                if (vertices != 0 && (Read8(Read32(entry + kMaskBits) + byte) & mask) != 0) {
                    const uint32_t v = Read32(vertices + kStreamData) + kVertexBytes * j;
                    ctx->esi = colour;
                    ctx->edi = Read32(entry);
                    ctx->esp -= 24;
                    CopyWords(ctx->esp, v, 3);
                    CopyWords(ctx->esp + 12, v + kVertexNormal, 3);
                    Call(ctx, 0x102b1f, light_color_at_point);
                    ctx->esp += 24;
                    const uint32_t to = Read32(colours + kStreamData) + 4 * j;
                    Write8(to + 2, Saturated(Read8(to + 2), Read8(colour + 2)));
                    Write8(to + 1, Saturated(Read8(to + 1), Read8(colour + 1)));
                    Write8(to, Saturated(Read8(to), Read8(colour)));
                }
                mask = static_cast<uint8_t>(mask << 1);
                if (mask == 0) {
                    ++byte;
                    mask = 1;
                }
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        Write32(colours + kStreamRevision, Read32(colours + kStreamRevision) + 1);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 4);
}

// cdecl (point, normal: three floats each by value), esi = the colour to fill, edi = the
// light; eax = the colour. Locals: the converted colour (four floats), the direction, the
// colour's three components, the brightness and the distance.
GUEST_FUNCTION(0x102740, light_color_at_point) {
    constexpr uint32_t kHsv = 0, kDirection = 16, kRed = 28, kGreen = 32, kBlue = 36, kBrightness = 40,
                       kDistance = 44, kLocals = 48;
    ctx->esp -= kLocals;
    const uint32_t locals = ctx->esp, point = ctx->esp + kLocals + 4, normal = point + 12;
    const uint32_t light = ctx->edi, out = ctx->esi;
    StoreF32(locals + kBrightness, F32At(kByteScale) * Read8(light + kLightBrightness));
    CallCdecl(ctx, 0x102779, float_switch_convert, locals + kHsv, uint32_t{Read8(light + kLightHue)},
              uint32_t{Read8(light + kLightSaturation)}, 255u);
    const double k = F32At(Read32(light + kLightScaleObject) + kScaleObjectFactor), b = F32At(locals + kBrightness);
    StoreF32(locals + kRed, k * (F32At(locals + kHsv) * b));
    StoreF32(locals + kGreen, k * (F32At(locals + kHsv + 4) * b));
    StoreF32(locals + kBlue, k * (F32At(locals + kHsv + 8) * b));
    double f;
    auto dot = [&](uint32_t a, uint32_t c) { return (F32At(a) * F32At(c) + F32At(a + 4) * F32At(c + 4)) + F32At(a + 8) * F32At(c + 8); };
    if (Read8(light + kLightKind) == kDirectionalKind) {
        CallThiscall(ctx, 0x1027d6, coords48_from_rotator, light + kLightRotation, locals + kDirection);
        double s = dot(locals + kDirection, normal);
        if (s < F32At(kSideThreshold)) s = -s;
        f = F32At(kFacingScale) * s;
    } else {
        // The difference to the light as an f32 temporary (in the direction local).
        const uint32_t d = locals + kDirection;
        for (uint32_t c = 0; c < 12; c += 4) StoreF32(d + c, F32At(light + kLightLocation + c) - F32At(point + c));
        CallCdecl(ctx, 0x102842, math_sqrt, F32Word(dot(d, d)));
        StoreF32(locals + kDistance, FpuPop(ctx));
        const double dist = F32At(locals + kDistance), d1 = ReadF64(kFalloffBias);
        const double a = dot(normal, d) / dist;
        // tree-check f32-rounding-unstored: q = (a + D1) x (a + D1) - D2, stored as a float
        const double q = static_cast<float>((a + d1) * (a + d1) - ReadF64(kFalloffOffset));
        CallThiscall(ctx, 0x10288a, VirtualTarget(light, kRadiusSlot), light);
        double r = FpuPop(ctx);
        if (!(r > F32At(kOne))) r = F32At(kOne);
        const double floor = ReadF64(kFalloffFloor);
        f = q < floor ? F32At(kSideThreshold) : F32At(kFacingScale) * (q * (d1 - dist * (d1 / r)));
        if (!(f > floor)) {
            Write32(out, 0);
            ctx->eax = out;
            ctx->esp += kLocals;
            return Ret(ctx);
        }
    }
    const uint8_t blue = ChannelByte(ctx, 0x102932, F32At(locals + kBlue) * f);
    const uint8_t green = ChannelByte(ctx, 0x102955, F32At(locals + kGreen) * f);
    const uint8_t red = ChannelByte(ctx, 0x102978, F32At(locals + kRed) * f);
    Write8(out, blue);
    Write8(out + 1, green);
    Write8(out + 2, red);
    Write8(out + 3, 255);
    ctx->eax = out;
    ctx->esp += kLocals;
    return Ret(ctx);
}

// cdecl (out, hue, saturation, value): the low byte of each word; eax = out. The hue's
// sector picks the row through the jump table; a sector above 5 (taken unsigned, so also a
// negative one) gives white.
GUEST_FUNCTION(0x109c30, float_switch_convert) {
    const uint32_t out = Arg(ctx, 0);
    const uint32_t hue = Arg(ctx, 1) & 0xFF, saturation = Arg(ctx, 2) & 0xFF, value = Arg(ctx, 3) & 0xFF;
    const double h = (static_cast<double>(hue) * F32At(kHueScale)) * F32At(kSectorScale);
    const uint32_t sector = CallFtol(ctx, 0x109c5b, crt_ftol, h);
    const double fr = h - S32(sector);
    const double sat = F32At(kByteScale) * (255 - saturation), val = F32At(kByteScale) * value, one = F32At(kOne);
    const double p = (one - sat) * val, q = (one - fr * sat) * val, t = (one - sat * (one - fr)) * val;
    auto put = [&](double r, double g, double b) {
        StoreF32(out, r);
        StoreF32(out + 4, g);
        StoreF32(out + 8, b);
    };
    if (sector > 5) {
        Write32(out, kWhite);
        Write32(out + 4, kWhite);
        Write32(out + 8, kWhite);
    } else {
        switch (uint32_t target = JumpTableTarget(kSectorTable, sector)) {
            case 0x109ce2: put(val, t, p); break;
            case 0x109cfb: put(q, val, p); break;
            case 0x109d11: put(p, val, t); break;
            case 0x109d27: put(p, q, val); break;
            case 0x109d3d: put(t, p, val); break;
            case 0x109d53: put(val, p, q); break;
            default: FailJumpTable(ctx, 0x109cdb, target);
        }
    }
    Write32(out + 12, 0);
    ctx->eax = out;
    return Ret(ctx);
}
