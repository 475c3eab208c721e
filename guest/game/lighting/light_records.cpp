// Lighting: the light records. A light actor's colour and brightness through its effect
// routine (pulses, palette cycling); the adding of a light to the pass's list and the
// preparing of its record (radius terms, colour, placement, and for a light map the
// incidence factor, the TexelFrame, the texel rectangle and the cached palettes); the colour
// that one light casts on a point; and the shading of a point by the whole list. Floats
// combine at x87 precision (double here) and round to f32 where the guest stores them. The
// frame layouts that no guard fixes, the registers that the routines keep and the return
// addresses of their calls are chosen here, each inside its routine.
#include "guest/game/lighting/light_record.h"

GUEST_EXTERN(0x109c30, float_switch_convert);
GUEST_EXTERN(0x1c010, vector3_normal_unchecked);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x18fb90, crt_allmul);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);  // the rotator's forward direction
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x2e250, coords_inverse);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x51c40, float_pair_compare);     // three floats not equal
GUEST_EXTERN(0x146eb0, float4_not_equal);
GUEST_EXTERN(0x147020, actor_is_actor1088_kind19);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x14ae80, object_float480_one_minus_ratio);

namespace guest {
namespace {
using namespace lighting;

double F32(uint32_t a) { return ReadF32(a); }

// The bounds that most steps clamp to (lower and upper), and the unit of the reciprocals.
constexpr uint32_t kLowBound = 0x22a038, kHighBound = 0x22f1d4;
}  // namespace
}  // namespace guest

// ---- light colour and the effects ----

namespace guest {
namespace {
constexpr uint32_t kEffectTable = 0x25bca8, kEffectCount = 10, kEffectOne = 1;
constexpr uint32_t kColourHandler = 0x1a50e0;
// light_actor_colour_get's frame: the guard's slots down to ebp-0x18, then the colour that
// float_switch_convert fills at ebp-0x28.
constexpr uint32_t kColourLocals = 0x1c, kBaseColour = 0x28;
constexpr uint32_t kFullValue = 255;

// The effects' constants: time factors, the pulses' scale and offset pairs, the palette
// index scales and offset, and the weights of the palette brightness.
constexpr uint32_t kPulseRate = 0x25bd34, kPaletteRate = 0x25be48;
constexpr uint32_t kRoundedPulseScale = 0x25be54, kRoundedPulseOffset = 0x2520a0;
constexpr uint32_t kTruncatedPulseScale = 0x24fe24, kTruncatedPulseOffset = 0x24ed08;
constexpr uint32_t kTimePaletteScale = 0x23e8a4, kRatioPaletteScale = 0x23db40, kIndexOffset = 0x297a4c;
constexpr uint32_t kGreenWeight = 0x22f338, kPaletteBrightness = 0x25be58;
constexpr uint32_t kByteTable = 0x46c498, kByteTableThreshold = 0x22f334;
constexpr uint32_t kPaletteHolder = 44, kPaletteColours = 40;
constexpr uint32_t kLastPaletteStep = 255;

// object_float480_one_minus_ratio: the object's class (+36), the class's default object
// (+1240, whose count +1244 must not be 0), the value at +480.
constexpr uint32_t kObjectClass = 36, kClassDefaults = 1240, kClassDefaultsCount = 1244, kRatioValue = 480;
constexpr uint32_t kRatioAssertExpression = 0x24be04, kRatioAssertFile = 0x229c20, kRatioAssertLine = 498;

double RunningTime(uint32_t actor) { return F32(Read32(actor + kActorTimeObject) + kRunningTime); }
// The animation period byte; 0 counts as 1.
double Period(uint32_t actor) {
    const uint32_t n = Read8(actor + kLightPeriod);
    return n == 0 ? 1.0 : static_cast<double>(n);
}
// The pulse's phase: t K / d plus 256 times the phase byte.
double PulsePhase(uint32_t actor) {
    return RunningTime(actor) * F32(kPulseRate) / Period(actor) + static_cast<double>(Read8(actor + kLightPhase) << 8);
}
// The brightness times (sine of the phase k, scaled and offset).
void PulseBrightness(uint32_t brightness, uint32_t k, uint32_t scale, uint32_t offset) {
    const double s = F32(kSineTable + 4 * ((k >> 2) & kSineMask));
    WriteF32(brightness, static_cast<float>((s * F32(scale) + F32(offset)) * F32(brightness)));
}

bool HasPalette(uint32_t actor) {
    const uint32_t holder = Read32(actor + kActorPalette);
    return holder != 0 && Read32(holder + kPaletteHolder) != 0;
}
// Palette entry `index` (not bounded: the palette has no length here) as (r, g, b) f32 in
// the routine's 12-byte temporary at [esp], made unit length by `normalise` into the colour;
// the brightness weighted by the entry's bytes.
template <class F>
void PaletteColour(GuestContext* ctx, uint32_t actor, uint32_t brightness, uint32_t colour, uint32_t index,
                   F normalise, uint32_t normalise_return) {
    const uint32_t palette = Read32(Read32(Read32(actor + kActorPalette) + kPaletteHolder) + kPaletteColours);
    const uint32_t entry = Read32(palette + 4 * index);
    const double r = (entry >> 16) & 0xFF, g = (entry >> 8) & 0xFF, b = entry & 0xFF;
    WriteF32(ctx->esp, static_cast<float>(r));
    WriteF32(ctx->esp + 4, static_cast<float>(g));
    WriteF32(ctx->esp + 8, static_cast<float>(b));
    CallThiscall(ctx, normalise_return, normalise, ctx->esp, colour);
    WriteF32(brightness, static_cast<float>(F32(kPaletteBrightness) *
                                            (F32(brightness) * ((F32(kGreenWeight) * g + (r + r)) + b))));
}
}  // namespace
}  // namespace guest

// stdcall (mode, light actor, brightness address, colour address: four f32), ret 16: the base
// colour from the hue and saturation at full value, then the actor's effect (mode 0 takes
// effect 1; an effect of 10 or more runs none), then the brightness clamped to
// [K0, K1], a NaN to K1. esi = the actor, edi = the effect.
GUEST_FUNCTION(0x14a5d0, light_actor_colour_get) {
    GuardFrameEnter(ctx, kColourHandler, kColourLocals);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 12);
    ctx->edi = Read8(ctx->esi + kLightEffect);
    if (Read32(ctx->ebp + 8) == 0) ctx->edi = kEffectOne;
    CallCdecl(ctx, 0x14a61b, float_switch_convert, ctx->ebp - kBaseColour, Read8(ctx->esi + kLightHue),
              Read8(ctx->esi + kLightSaturation), kFullValue);
    CopyWords(Read32(ctx->ebp + 20), ctx->ebp - kBaseColour, 4);
    if (ctx->edi < kEffectCount)
        CallCdecl(ctx, 0x14a64c, Read32(kEffectTable + 4 * ctx->edi), ctx->esi, Read32(ctx->ebp + 16),
                  Read32(ctx->ebp + 20));
    const uint32_t brightness = Read32(ctx->ebp + 16);
    const double b = F32(brightness);
    if (b < F32(kLowBound))
        Write32(brightness, Read32(kLowBound));
    else if (!(b < F32(kHighBound)))
        Write32(brightness, Read32(kHighBound));
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}

// The effects: cdecl (light actor, brightness address, colour address), plain ret.

// k = the x87 integer of f32(t K / d + 256 m); the brightness times (sine(k) S + O).
GUEST_FUNCTION(0x14a380, value_pulse_sine_rounded) {
    const uint32_t actor = Arg(ctx, 0);
    // tree-check f32-rounding-unstored: x is rounded to f32 and then to an integer k
    ctx->eax = FpuToInt32(ctx, static_cast<float>(PulsePhase(actor)));
    PulseBrightness(Arg(ctx, 1), ctx->eax, kRoundedPulseScale, kRoundedPulseOffset);
    return Ret(ctx);
}

// The same with the phase truncated as it is (not rounded to f32 first) and its own pair.
GUEST_FUNCTION(0x14a440, value_pulse_sine_truncated) {
    FpuPush(ctx, PulsePhase(Arg(ctx, 0)));
    Call(ctx, 0x14a47d, crt_ftol);
    PulseBrightness(Arg(ctx, 1), ctx->eax, kTruncatedPulseScale, kTruncatedPulseOffset);
    return Ret(ctx);
}
// Three stray byte operations on eax, ecx and ebx, of a form not known, then the body of the
// next routine: no code enters it.
GUEST_UNTRANSLATED_ENTRY(0x14a4a7, value_colour_from_palette_by_time_14a4a7);

// cdecl (index byte, value address): the value times the byte table's entry, or 0 when the
// entry is below the threshold (a NaN entry multiplies).
GUEST_FUNCTION(0x14a400, value_scale_by_byte_table) {
    const uint32_t value = Arg(ctx, 1);
    const double f = F32(kByteTable + 4 * (Arg(ctx, 0) & 0xFF));
    if (f < F32(kByteTableThreshold))
        Write32(value, 0);
    else
        WriteF32(value, static_cast<float>(f * F32(value)));
    return Ret(ctx);
}

// The palette entry of the phase f32(P (m + t K / d)), its low byte (255 becomes 0): the
// colour its unit vector with no zero test, the brightness weighted. No palette: nothing.
GUEST_FUNCTION(0x14a4b0, value_colour_from_palette_by_time) {
    const uint32_t actor = Arg(ctx, 0), brightness = Arg(ctx, 1), colour = Arg(ctx, 2);
    if (!HasPalette(actor)) return Ret(ctx);
    ctx->esp -= 12;
    const double phase = F32(kTimePaletteScale) * (static_cast<double>(Read8(actor + kLightPhase)) +
                                                   RunningTime(actor) * F32(kPaletteRate) / Period(actor));
    // tree-check f32-rounding-unstored: x is rounded to f32 and then to an integer
    ctx->ecx = FpuToInt32(ctx, static_cast<float>(phase)) & 0xFF;
    if (ctx->ecx == kLastPaletteStep) ctx->ecx = 0;
    PaletteColour(ctx, actor, brightness, colour, ctx->ecx, vector3_normal_unchecked, 0x14a57a);
    ctx->esp += 12;
    return Ret(ctx);
}

// The same with the entry the x87 integer of f32(S v) - offset, v the actor's clamped ratio,
// unmasked, and the colour's unit vector (0 below the threshold).
GUEST_FUNCTION(0x14aef0, value_colour_from_palette_by_ratio) {
    const uint32_t actor = Arg(ctx, 0), brightness = Arg(ctx, 1), colour = Arg(ctx, 2);
    if (!HasPalette(actor)) return Ret(ctx);
    ctx->esp -= 12;
    ctx->ecx = actor;
    Call(ctx, 0x14af1d, object_float480_one_minus_ratio);
    // tree-check f32-rounding-unstored: x = f32 at 0x23db40 x v, rounded to f32
    const float x = static_cast<float>(F32(kRatioPaletteScale) * FpuPop(ctx));
    ctx->ecx = FpuToInt32(ctx, static_cast<double>(x) - F32(kIndexOffset));
    PaletteColour(ctx, actor, brightness, colour, ctx->ecx, vector3_length_normalize, 0x14afa6);
    ctx->esp += 12;
    return Ret(ctx);
}

// this-call on an object, plain ret: st(0) = K1 - its +480 / the class default's +480,
// clamped to [K0, K1] (a NaN gives K1). A class without defaults is reported; should the
// report return, the default object is read as it stands.
GUEST_FUNCTION(0x14ae80, object_float480_one_minus_ratio) {
    const uint32_t object = ctx->ecx;
    ctx->eax = Read32(object + kObjectClass);
    if (Read32(ctx->eax + kClassDefaultsCount) == 0) {
        CallCdecl(ctx, 0x14aea7, guest_assert_fail, kRatioAssertExpression, kRatioAssertFile, kRatioAssertLine);
        ctx->eax = Read32(object + kObjectClass);
    }
    ctx->edx = Read32(ctx->eax + kClassDefaults);
    const double v = F32(kHighBound) - F32(object + kRatioValue) / F32(ctx->edx + kRatioValue);
    FpuPush(ctx, v < F32(kLowBound) ? F32(kLowBound) : v < F32(kHighBound) ? v : F32(kHighBound));
    return Ret(ctx);
}
// Inside an instruction before the assertion call: a stray byte operation on the memory at
// edx, of a form not known, then the assertion call and the rest; no code enters it.
GUEST_UNTRANSLATED_ENTRY(0x14ae97, object_float480_one_minus_ratio_14ae97);

// ---- adding and preparing records ----

namespace guest {
namespace {
constexpr uint32_t kReceiverLitDynamically = 0x200;  // the receiver's +392
constexpr uint32_t kLightDynamicOnly = 0x10, kLightRebuildPalettes = 0x8;  // the light's +392
constexpr uint32_t kStaticLight = 0x1, kBakedWhenStatic = 0x4;  // the light's +40
constexpr uint32_t kUncountedType = 15;
constexpr uint32_t kViewerLightEffects = 0x800;

uint32_t LightTypeEntry(uint32_t actor) {
    uint32_t type = Read8(actor + kLightType);
    if (type >= kLightTypeCount) type = 0;
    return kLightTypes + kLightTypeBytes * type;
}
// The pass's view counts as static when it has a view record whose static holder is marked.
bool ViewIsStatic() {
    const uint32_t view = Read32(Read32(kPassScene) + kSceneView);
    return view != 0 && Read32(Read32(view + kViewStaticHolder) + kStaticMark) != 0;
}

// The kind of the light's record, or kNoRecord. A light that a static view may bake takes
// kind 0 under a static view and 1 otherwise; a light that only lights dynamically takes
// no part under a static view and kind 2 otherwise; a static light of effect 1 whose type
// entry has no second and third word is always baked.
constexpr uint32_t kNoRecord = 0xFFFFFFFFu;
uint32_t LightKind(uint32_t receiver, uint32_t light) {
    if (receiver != 0 && (Read32(receiver + kActorFlags392) & kReceiverLitDynamically) != 0) return kKindAlwaysDynamic;
    if (Read8(light + kLightType) == kUncountedType) return kKindUncounted;
    const uint32_t flags = Read32(light + kActorFlags40);
    bool bakeable;
    if ((Read32(light + kActorFlags392) & kLightDynamicOnly) != 0) {
        bakeable = false;
    } else if ((flags & kStaticLight) != 0) {
        const uint32_t entry = LightTypeEntry(light);
        if (Read8(light + kLightEffect) == kEffectOne && Read32(entry + 4) == 0 && Read32(entry + 8) == 0)
            return kKindStatic;
        bakeable = true;
    } else {
        bakeable = (flags & kBakedWhenStatic) != 0;
    }
    if (bakeable) return ViewIsStatic() ? kKindStatic : kKindDynamic;
    return ViewIsStatic() ? kNoRecord : kKindAlwaysDynamic;
}
}  // namespace
}  // namespace guest

// stdcall (receiver or 0, light actor), ret 8: eax = 1 when a record for the light was
// appended, 0 when the list is full, the light is off or is the receiver, or the light
// takes no part under a static view. ecx = the cursor; ecx as passed is not read.
GUEST_FUNCTION(0x14a7e0, light_record_add) {
    const uint32_t receiver = Arg(ctx, 0), light = Arg(ctx, 1);
    ctx->eax = 0;
    ctx->ecx = Read32(kLightCursor);
    if (ctx->ecx >= kLightRecordsEnd || Read8(light + kLightEffect) == 0 || Read8(light + kLightBrightness) == 0 ||
        light == receiver)
        return Ret(ctx, 8);
    const uint32_t kind = LightKind(receiver, light);
    if (kind == kNoRecord) return Ret(ctx, 8);
    if (kind == kKindStatic) Write32(kKind0Count, Read32(kKind0Count) + 1);
    if (kind == kKindDynamic) Write32(kKind1Count, Read32(kKind1Count) + 1);
    if (kind == kKindAlwaysDynamic) Write32(kKind2Count, Read32(kKind2Count) + 1);
    Write32(ctx->ecx + kRecordActor, light);
    Write32(ctx->ecx + kRecordKind, kind);
    Write32(ctx->ecx + kRecordSecondSet, 0);
    Write32(ctx->ecx + kRecordVisibility, 0);
    if ((Read32(light + kActorFlags392) & kLightRebuildPalettes) != 0) Write32(kRebuildLightAdded, 1);
    Write32(kLightCursor, ctx->ecx + kLightRecordBytes);
    ctx->eax = 1;
    return Ret(ctx, 8);
}

namespace guest {
namespace {
constexpr uint32_t kPrepareHandler = 0x1a5100;
constexpr uint32_t kSlotRadius = 28, kSlotColour = 37;
constexpr uint32_t kColourObject = 0x4753fc, kColourSwitch = 0x2c512c;
constexpr uint32_t kDistanceScale = 0x25bf3c, kByteToUnit = 0x246a80;
constexpr uint32_t kDefaultDistance = 0x43480000;  // 200.0, an immediate of the code
constexpr uint32_t kDirectionalBlend = 0x22f438;        // f64
constexpr uint32_t kRadiusSpread = 0x24bdd8, kSecondRadiusStep = 0x238d9c, kSecondBrightnessScale = 0x24f564;
constexpr uint32_t kMemCache = 0x3855d0, kCacheAlignment = 8;
constexpr uint32_t kPaletteStepScale = 0x24fdc4, kStepOffset = 0x297a4c;
constexpr uint32_t kPaletteEntries = 256, kRampLimit = 127;
// The light map's fields as the rectangle reads them: those of the light-map record that
// the passes pass.
constexpr uint32_t kMapRecord = 0x45fae0;

// light_record_prepare's frame: the guard's slots, the caught text at ebp-0x3c and its copy
// at ebp-0x4c; the light's height over the surface, the second radius value and the
// distance of a directional light at ebp-0x14 to ebp-0x1c; the inverse of F at ebp-0x7c, its
// transpose at ebp-0xac and the forward direction at ebp-0xb8. esi = the light actor, edi =
// the record, ebx = the light-map record.
constexpr uint32_t kPrepareLocals = 0xac;
constexpr uint32_t kHeight = 0x14, kSecondRadiusValue = 0x18, kDistance = 0x1c;
constexpr uint32_t kInverseFrame = 0x7c, kTransposedFrame = 0xac, kForward = 0xb8;

// One palette of the record: its id tag, the colour values it is built from and their
// count, the item's size, the comparison that tells a stale palette, where each value's
// byte goes in an entry (and the fixed bits), and the return addresses of its calls.
struct PaletteRow {
    uint32_t id_tag, colour, values, bytes, field;
    GuestFunction differs;
    uint32_t byte_of[4], fixed;
    uint32_t multiply_return, get_return, compare_return, create_return;
};
constexpr PaletteRow kFirstPalette{23, kRecordColour, 3, 1036, kRecordPalette, float_pair_compare,
                                   {2, 1, 0, 0}, 0xFF000000u, 0x14b4b3, 0x14b4e5, 0x14b4fd, 0x14b535};
constexpr PaletteRow kSecondPalette{32, kRecordSecondColour, 4, 1040, kRecordSecondPalette, float4_not_equal,
                                    {0, 1, 2, 3}, 0, 0x14b90f, 0x14b941, 0x14b959, 0x14b991};

// The ramp byte of an accumulator: its upper half as a signed 16-bit value, at most 127 (a
// negative one keeps its low byte).
uint32_t RampByte(uint32_t accumulator) {
    const int32_t h = static_cast<int16_t>(accumulator >> 16);
    return h <= static_cast<int32_t>(kRampLimit) ? static_cast<uint32_t>(h) & 0xFF : kRampLimit;
}

// The palette found by the light's id in the memory cache (the lookup pinning it in the next
// slot), or made there; rebuilt from the record's colour unless it was found, was built
// from the same colour and the light asks for no rebuild.
void PreparePalette(GuestContext* ctx, const PaletteRow& row) {
    const uint32_t record = ctx->edi, light = ctx->esi;
    CallStdcall(ctx, row.multiply_return, crt_allmul, Read32(light + kActorIndex), 0u, kPaletteEntries, 0u);
    const uint32_t id_low = ctx->eax + row.id_tag;
    const uint32_t id_high = ctx->edx + (id_low < row.id_tag ? 1u : 0u);
    const uint32_t slot = Read32(kPinnedCursor);
    Write32(kPinnedCursor, slot + 4);
    CallThiscall(ctx, row.get_return, mem_cache_get, kMemCache, id_low, id_high, slot, kCacheAlignment);
    uint32_t palette = ctx->eax;
    bool current = false;
    if (palette != 0) {
        CallThiscall(ctx, row.compare_return, row.differs, palette, record + row.colour);
        current = ctx->eax == 0 && (Read32(light + kActorFlags392) & kLightRebuildPalettes) == 0;
    }
    if (!current) {
        if (palette == 0) {
            CallThiscall(ctx, row.create_return, mem_cache_create_item, kMemCache, id_low, id_high, slot, row.bytes,
                         kCacheAlignment, 0u);
            palette = ctx->eax;
        }
        CopyWords(palette, record + row.colour, row.values);
        uint32_t step[4] = {}, accumulator[4] = {};
        for (uint32_t k = 0; k < row.values; ++k) {
            // tree-check f32-rounding-unstored: the step's product is rounded to f32 before the offset is taken off
            const float scaled = static_cast<float>(F32(record + row.colour + 4 * k) * F32(kPaletteStepScale));
            step[k] = FpuToInt32(ctx, static_cast<double>(scaled) - F32(kStepOffset));
        }
        const uint32_t entries = palette + 4 * row.values;
        for (uint32_t i = 0; i < kPaletteEntries; ++i) {
            uint32_t word = row.fixed;
            for (uint32_t k = 0; k < row.values; ++k) {
                word |= Shl<uint32_t>(RampByte(accumulator[k]), 8 * row.byte_of[k]);
                accumulator[k] += step[k];
            }
            Write32(entries + 4 * i, word);
            YieldCheck(ctx);
        }
    }
    Write32(record + row.field, palette + 4 * row.values);
}

// The radius terms, the brightness and the light type.
void PrepareRadius(GuestContext* ctx) {
    const uint32_t record = ctx->edi, light = ctx->esi;
    CallThiscall(ctx, 0x14b00c, VirtualTarget(light, kSlotRadius), light);
    FstpF32(ctx, record + kRecordRadius);
    // tree-check f32-store-reloaded: "R+20 = s. t = R+20", and "a later step that reads it reads the rounded value"
    double t = F32(record + kRecordRadius);
    if (t <= F32(kHighBound)) t = F32(kHighBound);  // a NaN stays
    WriteF32(record + kRecordReciprocalRadius, static_cast<float>(F32(kHighBound) / t));
    // tree-check f32-store-reloaded: "R+28 = (R+24 × R+24) × f32 at 0x25bf3c"; "a later step that reads it reads the rounded value"
    const double r = F32(record + kRecordReciprocalRadius);
    WriteF32(record + kRecordDistanceScale, static_cast<float>(r * r * F32(kDistanceScale)));
    WriteF32(record + kRecordBrightness,
             static_cast<float>(static_cast<double>(Read8(light + kLightBrightness)) * F32(kByteToUnit)));
    CopyWords(record + kRecordLightType, LightTypeEntry(light), 3);
}

// The colour through the colour object's routine, then scaled by the brightness and the
// time object's colour scale. The light's own effect runs (mode 1) unless the switch is on
// and the viewer's flag 0x800 is clear; a scene without a view record, which the
// light-map passes may give, counts as a view that is not static, as light_record_add takes
// it, so its light's effect runs.
void PrepareColour(GuestContext* ctx) {
    const uint32_t record = ctx->edi, light = ctx->esi;
    uint32_t mode = 1;
    if (Read32(kColourSwitch) != 0) {
        const uint32_t view = Read32(Read32(ctx->ebp + 12) + kSceneView);
        if (view != 0) mode = (Read32(Read32(view + kViewViewer) + kViewerFlags) & kViewerLightEffects) != 0 ? 1 : 0;
    }
    ctx->ecx = Read32(kColourObject);
    CallThiscall(ctx, 0x14b0f4, VirtualTarget(ctx->ecx, kSlotColour), ctx->ecx, mode, light,
                 record + kRecordBrightness, record + kRecordColour);
    const double m = F32(record + kRecordBrightness) * F32(Read32(light + kActorTimeObject) + kColourScale);
    for (uint32_t o = 0; o < 16; o += 4)
        WriteF32(record + kRecordColour + o, static_cast<float>(F32(record + kRecordColour + o) * m));
}

// A directional light's directions and its position at -distance along the view direction
// (a distance of K0 means 200.0); any other light's position in the view frame.
void PreparePlacement(GuestContext* ctx) {
    const uint32_t record = ctx->edi, light = ctx->esi, scene = Read32(ctx->ebp + 12);
    Call(ctx, 0x14b14a, actor_is_actor1088_kind19);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x14b16e, coords48_from_rotator, light + kActorRotation, ctx->ebp - kForward);
        Write32(record + kRecordDirectional, 1);
        CopyWords(record + kRecordWorldDirection, ctx->ebp - kForward, 3);
        CallCdecl(ctx, 0x14b1a3, vector3_transform_direction_by_coords48, scene + kSceneFrame, ctx->ebp - kForward,
                  record + kRecordViewDirection);
        Write32(ctx->ebp - kDistance, Read32(light + kLightDistance));
        if (F32(ctx->ebp - kDistance) == F32(kLowBound)) Write32(ctx->ebp - kDistance, kDefaultDistance);
        const double x = F32(ctx->ebp - kDistance);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(record + kRecordPosition + c, static_cast<float>(-x * F32(record + kRecordViewDirection + c)));
    } else {
        Write32(record + kRecordDirectional, 0);
        for (uint32_t c = 0; c < 12; c += 4) {
            Write32(record + kRecordViewDirection + c, 0);
            Write32(record + kRecordWorldDirection + c, 0);
        }
        CallCdecl(ctx, 0x14b26a, vector3_transform_point_by_coords48, scene + kSceneFrame, light + kActorLocation,
                  record + kRecordPosition);
    }
}

// The TexelFrame from G (computed here from F and kept) and F with the light map's grid
// offsets and texel size: O = F.O + a20 G.X + a24 G.Y (x and y rounding each product and the
// first sum, z only the second product), U = a40 G.X, V = a44 G.Y.
void PrepareFrameData(GuestContext* ctx) {
    Write32(kFrameDataReady, 1);
    CallThiscall(ctx, 0x14b2c5, coords_inverse, kLightMapFrame, ctx->ebp - kInverseFrame);
    CallThiscall(ctx, 0x14b2d6, coords48_transform_frame, ctx->ebp - kInverseFrame, ctx->ebp - kTransposedFrame);
    CopyWords(kLightMapDerivedFrame, ctx->ebp - kTransposedFrame, kFrameWords);
    const uint32_t map = ctx->ebx, g = kLightMapDerivedFrame, f = kLightMapFrame;
    const double a20 = F32(map + kMapOffsetX), a24 = F32(map + kMapOffsetY);
    const double a40 = F32(map + kMapTexelX), a44 = F32(map + kMapTexelY);
    for (uint32_t c = 0; c < 8; c += 4) {
        // tree-check f32-rounding-unstored: h = G.X.x x a20 is rounded to f32 first
        const float along_x = static_cast<float>(F32(g + kFrameX + c) * a20);
        // tree-check f32-rounding-unstored: g = G.Y.x x a24 is rounded to f32 first
        const float along_y = static_cast<float>(F32(g + kFrameY + c) * a24);
        // tree-check f32-rounding-unstored: the sum F.O.x + h is rounded to f32 before g is added
        const float sum = static_cast<float>(F32(f + kFrameOrigin + c) + along_x);
        WriteF32(kTexelOrigin + c, static_cast<float>(static_cast<double>(along_y) + sum));
    }
    // tree-check f32-rounding-unstored: O.z takes g = G.Y.z x a24 rounded to f32
    const float along_y = static_cast<float>(F32(g + kFrameY + 8) * a24);
    WriteF32(kTexelOrigin + 8, static_cast<float>((F32(g + kFrameX + 8) * a20 + F32(f + kFrameOrigin + 8)) + along_y));
    for (uint32_t c = 0; c < 12; c += 4) {
        WriteF32(kTexelColumnStep + c, static_cast<float>(F32(g + kFrameX + c) * a40));
        WriteF32(kTexelRowStep + c, static_cast<float>(F32(g + kFrameY + c) * a44));
    }
}

// The light's height over the surface plane: (L - F.O) along F's Z, unrounded.
double LightHeight(uint32_t light) {
    const uint32_t f = kLightMapFrame, z = kLightMapFrame + kFrameZ;
    const double dx = F32(light + kActorLocation) - F32(f), dy = F32(light + kActorLocation + 4) - F32(f + 4),
                 dz = F32(light + kActorLocation + 8) - F32(f + 8);
    return (dx * F32(z) + dy * F32(z + 4)) + dz * F32(z + 8);
}

// The incidence factor: |height| times the reciprocal radius, or for a directional light
// (D - P) + P (-t . Z) with its plane factor P and world direction t.
void PrepareIncidence(GuestContext* ctx, double height) {
    const uint32_t record = ctx->edi, light = ctx->esi, z = kLightMapFrame + kFrameZ;
    if (Read32(record + kRecordDirectional) == 0) {
        double h = F32(record + kRecordReciprocalRadius) * height;
        if (h < F32(kLowBound)) h = -h;
        WriteF32(record + kRecordIncidence, static_cast<float>(h));
        return;
    }
    const double p = F32(light + kLightPlaneFactor);
    const uint32_t t = record + kRecordWorldDirection;
    const double q = ((-F32(t)) * F32(z) + (-F32(t + 4)) * F32(z + 4)) + (-F32(t + 8)) * F32(z + 8);
    WriteF32(record + kRecordIncidence, static_cast<float>((ReadF64(kDirectionalBlend) - p) + q * p));
}

// The table length of an axis of F: the square root of (y^2 + (z^2 + x^2)) rounded to f32.
float AxisLength(uint32_t axis) {
    const double x = F32(axis), y = F32(axis + 4), z = F32(axis + 8);
    return SqrtByTable(static_cast<float>(y * y + (z * z + x * x)));
}

// The texel rectangle that the light reaches: a disc of radius r = sqrt(K s^2 - e^2) (0 when
// the light is too far from the plane) around the light's point on the plane, in texels of
// the light map, clamped to the map.
void PrepareRectangle(GuestContext* ctx, double height) {
    const uint32_t record = ctx->edi, light = ctx->esi, f = kLightMapFrame;
    // tree-check f32-store-reloaded: "The height e of step b, rounded to f32", then "q = (f32 at 0x24bdd8 × (s × s)) − e × e"
    WriteF32(ctx->ebp - kHeight, static_cast<float>(height));
    CallThiscall(ctx, 0x14b68c, VirtualTarget(light, kSlotRadius), light);
    // tree-check f32-store-reloaded: "s = A's virtual slot 28 again, rounded to f32", then "q = (f32 at 0x24bdd8 × (s × s)) − e × e"
    FstpF32(ctx, ctx->ebp - kSecondRadiusValue);
    const double s = F32(ctx->ebp - kSecondRadiusValue), e = F32(ctx->ebp - kHeight);
    const double q = F32(kRadiusSpread) * (s * s) - e * e;
    const double r = SqrtByTable(q < F32(kLowBound) ? 0.0f : static_cast<float>(q));
    float d[3];
    for (uint32_t c = 0; c < 3; ++c) {
        // tree-check f32-rounding-unstored: P = L - e F.Z, each component rounded to f32
        const float on_plane = static_cast<float>(F32(light + kActorLocation + 4 * c) - e * F32(f + kFrameZ + 4 * c));
        // tree-check f32-rounding-unstored: D = P - F.O, each component rounded to f32
        d[c] = static_cast<float>(static_cast<double>(on_plane) - F32(f + kFrameOrigin + 4 * c));
    }
    const uint32_t x = f + kFrameX, y = f + kFrameY;
    // tree-check f32-rounding-unstored: u is rounded to f32
    const double u = static_cast<float>((d[2] * F32(x + 8) + (F32(x + 4) * d[1] + F32(x) * d[0])) -
                                        F32(kMapRecord + kMapOffsetX));
    // tree-check f32-rounding-unstored: v is rounded to f32
    const double v = static_cast<float>((d[2] * F32(y + 8) + (F32(y + 4) * d[1] + F32(y) * d[0])) -
                                        F32(kMapRecord + kMapOffsetY));
    // tree-check f32-rounding-unstored: rx and ry, each rounded to f32
    const double rx = static_cast<float>(r * AxisLength(x)), ry = static_cast<float>(r * AxisLength(y));
    const double texel_x = F32(kMapRecord + kMapTexelX), texel_y = F32(kMapRecord + kMapTexelY);
    const uint32_t width = Read32(kMapRecord + kMapWidth), rows = Read32(kMapRecord + kMapHeight);
    // tree-check f32-rounding-unstored: each quotient rounded to f32 before it is rounded to an integer
    uint32_t t = FpuToInt32(ctx, static_cast<float>((u - rx) / texel_x));
    Write32(record + kRecordX0, S32(t) < 0 ? 0 : t);
    // tree-check f32-rounding-unstored: each quotient rounded to f32 before it is rounded to an integer
    t = FpuToInt32(ctx, static_cast<float>((v - ry) / texel_y));
    Write32(record + kRecordY0, S32(t) < 0 ? 0 : t);
    // tree-check f32-rounding-unstored: each quotient rounded to f32 before it is rounded to an integer
    t = FpuToInt32(ctx, static_cast<float>((u + rx) / texel_x));
    Write32(record + kRecordX1, S32(t) > S32(width) ? width : t);
    // tree-check f32-rounding-unstored: each quotient rounded to f32 before it is rounded to an integer
    t = FpuToInt32(ctx, static_cast<float>((v + ry) / texel_y));
    Write32(record + kRecordY1, S32(t) > S32(rows) ? rows : t);
}

// The second colour (the first three values and the fourth from its byte), its palette and
// the radius terms of the second set.
void PrepareSecondSet(GuestContext* ctx) {
    const uint32_t record = ctx->edi, light = ctx->esi;
    CopyWords(record + kRecordSecondColour, record + kRecordColour, 3);
    WriteF32(record + kRecordSecondColour + 12,
             static_cast<float>(static_cast<double>(Read8(light + kLightSecondFourth)) * F32(kByteToUnit)));
    PreparePalette(ctx, kSecondPalette);
    WriteF32(record + kRecordSecondRadius,
             static_cast<float>(static_cast<double>(Read8(light + kLightSecondRadius) + 1) * F32(kSecondRadiusStep)));
    // tree-check f32-store-reloaded: "R+104 = R+100 × R+100; R+116 = K1 / R+100"; "Each result is rounded to f32 ... before the next step reads it"
    const double radius = F32(record + kRecordSecondRadius);
    WriteF32(record + kRecordSecondRadiusSquared, static_cast<float>(radius * radius));
    WriteF32(record + kRecordSecondReciprocal, static_cast<float>(F32(kHighBound) / radius));
    // tree-check f32-store-reloaded: "R+120 = R+116 × R+116"; "Each result is rounded to f32 ... before the next step reads it"
    const double reciprocal = F32(record + kRecordSecondReciprocal);
    WriteF32(record + kRecordSecondReciprocalSquared, static_cast<float>(reciprocal * reciprocal));
    const double px = F32(record + kRecordPosition), py = F32(record + kRecordPosition + 4),
                 pz = F32(record + kRecordPosition + 8);
    WriteF32(record + kRecordPositionSquared, static_cast<float>((py * py + px * px) + pz * pz));
    WriteF32(record + kRecordSecondBrightness,
             static_cast<float>(F32(kSecondBrightnessScale) *
                                (F32(record + kRecordBrightness) * static_cast<double>(Read8(light + kLightSecondScale)))));
    // tree-check f32-store-reloaded: "R+124 = 1 when R+112 < R+104"; "Each result is rounded to f32 ... before the next step reads it"
    const bool inside = F32(record + kRecordPositionSquared) < F32(record + kRecordSecondRadiusSquared);
    Write32(record + kRecordInsideSecondRadius, inside ? 1 : 0);
}
}  // namespace
}  // namespace guest

// this-call (record; light-map record or 0, scene record), ret 8: the record of its light
// actor for this pass (an empty record is left alone). With a light map also the frame data
// of the surface (once per surface), the incidence factor, the first palette and the texel
// rectangle; with the second-set request the second colour, palette and radius terms.
GUEST_FUNCTION(0x14afd0, light_record_prepare) {
    GuardFrameEnter(ctx, kPrepareHandler, kPrepareLocals);
    SetTryState(ctx, 0);
    ctx->edi = ctx->ecx;
    ctx->esi = Read32(ctx->edi + kRecordActor);
    if (ctx->esi != 0) {
        ctx->ebx = Read32(ctx->ebp + 8);
        PrepareRadius(ctx);
        PrepareColour(ctx);
        PreparePlacement(ctx);
        if (ctx->ebx != 0) {
            if (Read32(kFrameDataReady) == 0) PrepareFrameData(ctx);
            // The height over the plane serves the incidence factor of a point light and the
            // rectangle of every light: a directional light's rectangle takes it too, computed
            // from its location as for any other light.
            const double height = LightHeight(ctx->esi);
            PrepareIncidence(ctx, height);
            PreparePalette(ctx, kFirstPalette);
            PrepareRectangle(ctx, height);
        }
        if (Read32(ctx->edi + kRecordSecondSet) != 0) PrepareSecondSet(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}

// ---- the colour of one light at a point ----

namespace guest {
namespace {
constexpr uint32_t kAngleOffset = 0x22f438, kAngleFloor = 0x23ed98, kColourFloor = 0x2311d0;  // f64
constexpr uint32_t kPointScale = 0x23db40;
constexpr uint32_t kByteLimit = 255, kOpaque = 0xFF;

// The angle term Q = (c + D1)^2 - D2 of a light at `position` for the point and the normal at
// `point` (six f32 stack arguments), c the cosine between the normal and the direction to the
// light over the table distance; the distance goes to `distance`.
double AngleTerm(uint32_t position, uint32_t point, float* distance) {
    // tree-check f32-rounding-unstored: D = R.position - P (or the actor's location - P), each component rounded to f32
    const float dx = static_cast<float>(F32(position) - F32(point));
    // tree-check f32-rounding-unstored: D = R.position - P (or the actor's location - P), each component rounded to f32
    const float dy = static_cast<float>(F32(position + 4) - F32(point + 4));
    // tree-check f32-rounding-unstored: D = R.position - P (or the actor's location - P), each component rounded to f32
    const float dz = static_cast<float>(F32(position + 8) - F32(point + 8));
    const double x = dx, y = dy, z = dz;
    *distance = SqrtByTable(static_cast<float>(x * x + (y * y + z * z)));
    const double c = (x * F32(point + 12) + (y * F32(point + 16) + z * F32(point + 20))) / *distance;
    const double shifted = c + ReadF64(kAngleOffset);
    return shifted * shifted - ReadF64(kAngleFloor);
}

// Four zero bytes unless b is above D0 (a NaN is not); otherwise each of the first three
// colour values times b, truncated, at most 255 (signed: a negative one keeps its low byte),
// then the opaque byte.
void PackColour(GuestContext* ctx, uint32_t out, double b, uint32_t colour, const uint32_t (&returns)[3]) {
    if (!(b > ReadF64(kColourFloor))) {
        Write32(out, 0);
        return;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        FpuPush(ctx, b * F32(colour + 4 * k));
        Call(ctx, returns[k], crt_ftol);
        Write8(out + k, S32(ctx->eax) > S32(kByteLimit) ? kByteLimit : ctx->eax);
    }
    Write8(out + 3, kOpaque);
}
constexpr uint32_t kRecordPointReturns[3] = {0x14aa52, 0x14aa6c, 0x14aa86};
constexpr uint32_t kActorPointReturns[3] = {0x14ac3a, 0x14ac54, 0x14ac6e};
}  // namespace
}  // namespace guest

// stdcall (out, point x, y, z, normal x, y, z, record index), ret 32: the packed colour that
// the list's record casts on the point, b = K0 when the angle term is below D0, else
// ((D1 - reciprocal radius x distance) Q) K; eax = out. The index is not checked: another
// index reads the guest memory it addresses.
GUEST_FUNCTION(0x14a940, light_record_colour_at_point) {
    const uint32_t out = Arg(ctx, 0);
    const uint32_t record = kLightRecords + kLightRecordBytes * Arg(ctx, 7);
    float distance;
    const double q = AngleTerm(record + kRecordPosition, ctx->esp + 8, &distance);
    const double b = q < ReadF64(kColourFloor)
                         ? F32(kLowBound)
                         : ((ReadF64(kAngleOffset) - F32(record + kRecordReciprocalRadius) * distance) * q) *
                               F32(kPointScale);
    PackColour(ctx, out, b, record + kRecordColour, kRecordPointReturns);
    ctx->eax = out;
    return Ret(ctx, 32);
}

// stdcall (out, point x, y, z, normal x, y, z, light actor), ret 32: the same for a light
// actor, b = 0 below D0, else ((D1 - distance x fall-off byte) Q) K, the colour from its hue,
// saturation and brightness (float_switch_convert into a 16-byte temporary at [esp]).
GUEST_FUNCTION(0x14aad0, light_actor_colour_at_point) {
    const uint32_t out = Arg(ctx, 0), light = Arg(ctx, 7);
    float distance;
    const double q = AngleTerm(light + kActorLocation, ctx->esp + 8, &distance);
    const double b = q < ReadF64(kColourFloor)
                         ? 0.0
                         : ((ReadF64(kAngleOffset) - distance * static_cast<double>(Read8(light + kLightFalloff))) * q) *
                               F32(kPointScale);
    ctx->esp -= 16;
    CallCdecl(ctx, 0x14ac08, float_switch_convert, ctx->esp, Read8(light + kLightHue), Read8(light + kLightSaturation),
              Read8(light + kLightBrightness));
    PackColour(ctx, out, b, ctx->esp, kActorPointReturns);
    ctx->esp += 16;
    ctx->eax = out;
    return Ret(ctx, 32);
}

// ---- shading a point by the light list ----

namespace guest {
namespace {
constexpr uint32_t kFlatHalfLight = 0x400000, kRemapFlag = 0x02000000;
constexpr uint32_t kHalf = 0x3f000000, kOne = 0x3f800000;  // immediates of the code
constexpr uint32_t kFalloffOrigin = 0x22f438;             // f64
constexpr uint32_t kBrightnessScale = 0x25be24, kRemapScale = 0x22f334;
constexpr uint32_t kSampleNormal = 52;

// The frame: esi and ebx saved at [esp] and [esp+4], the four accumulated f32 at [esp+8], the
// table distance of the current record at [esp+0x18]; the arguments from [esp+0x20]. ebx =
// the record, esi = the sample.
constexpr uint32_t kShadeLocals = 0x14;
constexpr uint32_t kSum = 8, kRecordDistance = 0x18, kOutArg = 0x20, kSampleArg = 0x24, kFlagsArg = 0x28;

// Entries: 0 the routine; 1 (0x147600) before the source loop, adding al to the byte at
// [eax] first; 2 (0x1476a6) at the cosine's lower clamp with the cosine in st(0), ebx = the
// record and its distance stored; 3 (0x147865) inside the remap after its tests, taking al
// & 8 first, then remapping all four sums and storing them. Every entry runs on the frame
// above.
void ShadePointBody(GuestContext* ctx, int entry) {
    double c = 0, s = 0, d = 0;
    float dx = 0, dy = 0, dz = 0;
    uint32_t sum = 0, point = 0, normal = 0;
    if (entry == 1) {
        Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
        goto sources;
    }
    if (entry == 2) {
        c = FpuPop(ctx);
        goto cosine_clamp;
    }
    if (entry == 3) {
        SetLo8(ctx->eax, Lo8(ctx->eax) & 8);
        goto remap;
    }
    ctx->esp -= kShadeLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, kSampleArg);
    for (uint32_t o = 0; o < 16; o += 4) Write32(ctx->esp + kSum + o, 0);
    if ((Stack(ctx, kFlagsArg) & kFlatHalfLight) != 0) {
        for (uint32_t o = 0; o < 12; o += 4) Write32(ctx->esp + kSum + o, kHalf);
        goto shade;
    }
sources:
    ctx->ebx = kLightRecords;
    if (Read32(kLightCursor) > ctx->ebx) {
        do {
            if (Read32(ctx->ebx + kRecordKind) == kKindUncounted || Read32(ctx->ebx + kRecordActor) == 0) goto next;
            point = ctx->esi;
            // tree-check f32-rounding-unstored: D = R.position - P, each component rounded to f32
            dx = static_cast<float>(F32(ctx->ebx + kRecordPosition) - F32(point));
            // tree-check f32-rounding-unstored: D = R.position - P, each component rounded to f32
            dy = static_cast<float>(F32(ctx->ebx + kRecordPosition + 4) - F32(point + 4));
            // tree-check f32-rounding-unstored: D = R.position - P, each component rounded to f32
            dz = static_cast<float>(F32(ctx->ebx + kRecordPosition + 8) - F32(point + 8));
            // tree-check f32-store-reloaded: "d = the square root of d2 by the table method of `sqrt_by_table` (...), an f32"
            WriteF32(ctx->esp + kRecordDistance,
                     SqrtByTable(static_cast<float>((static_cast<double>(dy) * dy + static_cast<double>(dz) * dz) +
                                                    static_cast<double>(dx) * dx)));
            normal = point + kSampleNormal;
            c = ((static_cast<double>(dy) * F32(normal + 4) + static_cast<double>(dz) * F32(normal + 8)) +
                 static_cast<double>(dx) * F32(normal)) /
                F32(ctx->esp + kRecordDistance);
        cosine_clamp:
            if (c < F32(kLowBound)) c = F32(kLowBound);  // a NaN passes
            if (Read32(ctx->ebx + kRecordDirectional) == 0) {
                d = F32(ctx->esp + kRecordDistance);
                c = c * (ReadF64(kFalloffOrigin) - d * F32(ctx->ebx + kRecordReciprocalRadius));
            }
            if (c > F32(kLowBound)) {
                sum = ctx->esp + kSum;
                for (uint32_t o = 0; o < 12; o += 4) {
                    // tree-check f32-rounding-unstored: acc.red = f32(acc.red + f32(c R+140)), the product rounded too
                    const float term = static_cast<float>(c * F32(ctx->ebx + kRecordColour + o));
                    WriteF32(sum + o, static_cast<float>(F32(sum + o) + term));
                }
                WriteF32(sum + 12, static_cast<float>(F32(sum + 12) + c * F32(ctx->ebx + kRecordColour + 12)));
            }
        next:
            ctx->ebx += kLightRecordBytes;
            YieldCheck(ctx);
        } while (ctx->ebx < Read32(kLightCursor));
    }
shade:
    s = F32(kShadeBrightness) * F32(kBrightnessScale);
    sum = ctx->esp + kSum;
    for (uint32_t o = 0; o < 12; o += 4) {
        const double v = F32(sum + o) * s + F32(kAmbientColour + o);
        if (!(v <= F32(kHighBound)))
            Write32(sum + o, kOne);
        else
            WriteF32(sum + o, static_cast<float>(v));
    }
    if ((Stack(ctx, kFlagsArg) & kRemapFlag) != 0 && Read32(kColourSwitch) != 0) {
    remap:
        sum = ctx->esp + kSum;
        for (uint32_t o = 0; o < 12; o += 4)
            WriteF32(sum + o, static_cast<float>(F32(sum + o) * F32(kRemapScale) + F32(kRemapScale)));
        WriteF32(sum + 12, static_cast<float>(F32(sum + 12) * F32(kRemapScale)));
    }
    ctx->eax = Stack(ctx, kOutArg);
    CopyWords(ctx->eax, ctx->esp + kSum, 4);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += kShadeLocals;
    return Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// stdcall (out: four f32, sample, flags), ret 12: the point's light from the list (diffuse
// terms with the fall-off of point lights; flag 0x400000: a flat half light instead), times
// the brightness, plus the ambient colour, each channel clamped to 1.0; flag 0x02000000 with
// the switch on remaps the four values; eax = out. ebx and esi kept.
GUEST_FUNCTION(0x1475c0, light_list_shade_point) { ShadePointBody(ctx, 0); }
GUEST_ENTRY(0x147600, light_list_shade_point_147600) { ShadePointBody(ctx, 1); }
GUEST_ENTRY(0x1476a6, light_list_shade_point_1476a6) { ShadePointBody(ctx, 2); }
GUEST_ENTRY(0x147865, light_list_shade_point_147865) { ShadePointBody(ctx, 3); }
