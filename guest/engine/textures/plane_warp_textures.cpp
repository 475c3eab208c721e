// Plane, displacement and warp textures: the plane textures' element pass, plane
// conversion and source displacement, their element placement and erasing, cell writes,
// clearing, release and source preparation; the warp texture's pan animation, redraw,
// source checks, per-frame entries and dragging.
#include "guest/engine/textures/procedural_texture.h"

GUEST_EXTERN(0x112290, proc_texture_random);
GUEST_EXTERN(0x109910, object84_d_time_get);
GUEST_EXTERN(0x109ef0, float_object_update_172);
GUEST_EXTERN(0x10a710, object204_clear_mips);
GUEST_EXTERN(0x1098a0, object_teardown_wrapper);
GUEST_EXTERN(0x10b6c0, object204_fill_render_info);
GUEST_EXTERN(0x10bad0, object204_post_load);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
// Game code that nothing describes (it turns the two planes into the texels); its entry skips it.
GUEST_EXTERN(0x17ced0, plane_texture_conversion_routine);
GUEST_EXTERN(0x112b80, plane_texture_update_elements);
GUEST_EXTERN(0x116550, plane_texture_render_planes);
GUEST_EXTERN(0x1165a0, plane_texture_displace_source);
GUEST_EXTERN(0x113440, plane_texture_add_element);
GUEST_EXTERN(0x1169b0, plane_texture_erase_elements);
GUEST_EXTERN(0x117230, plane_texture_paint);
GUEST_EXTERN(0x113a90, plane_texture_release);
GUEST_EXTERN(0x113b20, plane_texture_clear);
GUEST_EXTERN(0x112810, warp_texture_update_offsets);
GUEST_EXTERN(0x117b70, warp_texture_redraw);
GUEST_EXTERN(0x1166a0, warp_texture_draw_moving_map);
GUEST_EXTERN(0x116830, warp_texture_draw_moving_image);

namespace guest {
namespace {
constexpr uint32_t kEngineWideObject = 0x448fb8, kSuspendWord = 84;
constexpr uint32_t kSineBytes = 0x4494a0;
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kFreeSlot = 2;
constexpr uint32_t kPrepareSlot = 22, kPrepareFinishSlot = 23;
constexpr uint32_t kScratchBytes = 152;

// Texture fields of the family.
constexpr uint32_t kUSize = 52, kVSize = 56, kPalette = 44, kVBits = 49;
constexpr uint32_t kFrameCounter = 220, kPlacementCounter = 224;
// Plane textures.
constexpr uint32_t kElementCount = 240, kElements = 244, kPlaneBuffer = 2292, kPlaneTableA = 2296,
                   kPlaneTableB = 3324, kRenderCounter = 4860, kSourceTexture = 4868, kSourceImage = 4876;
constexpr uint32_t kPlacementType = 228, kPlacementRate = 230, kPlacementPhase = 231, kPlacementLength = 235,
                   kPlacementValue = 236;
// Warp textures.
constexpr uint32_t kOffsetMap = 228, kImage = 232, kMotionMode = 236, kFrameTimeFlag = 237, kUSpeed = 238,
                   kVSpeed = 239, kWaveFrequency = 240, kWaveAmplitude = 241, kOptions = 244, kPhase = 248,
                   kUPan = 252, kVPan = 256, kUOffset = 260, kVOffset = 264, kLastU = 272, kLastV = 276,
                   kSeenMap = 280, kSeenImage = 284, kStaticCopy = 288, kRedrawRequest = 292;

// The per-frame gate of the family: the engine-wide object exists and is not suspended.
bool EngineRunning() {
    const uint32_t object = Read32(kEngineWideObject);
    return object != 0 && Read32(object + kSuspendWord) == 0;
}
bool SmallerThan8(uint32_t texture) { return S32(Read32(texture + kUSize)) < 8 || S32(Read32(texture + kVSize)) < 8; }

// Slot 22 of a source with (scratch, time, 0, 0), then slot 23 with (scratch); a source of
// 0 or the texture itself is skipped.
void PrepareSource(GuestContext* ctx, uint32_t source, uint32_t self, uint32_t scratch, uint32_t time_low,
                   uint32_t time_high, uint32_t prepare_return, uint32_t finish_return) {
    if (source == 0 || source == self) return;
    CallThiscall(ctx, prepare_return, VirtualTarget(source, kPrepareSlot), source, scratch, time_low, time_high, 0u,
                 0u);
    CallThiscall(ctx, finish_return, VirtualTarget(source, kPrepareFinishSlot), source, scratch);
}
}  // namespace
}  // namespace guest

// ---- plane textures: the frame update ----

namespace guest {
namespace {
// The pass's view of the planes: plane 0 and plane 1 start half a row apart; the handlers'
// masks are half the texture's.
struct Planes {
    uint32_t p0, p1, shift;
    uint8_t hu, hv;
    void Both(uint32_t k, uint8_t v) const {
        Write8(p0 + k, v);
        Write8(p1 + k, v);
    }
    uint32_t Pos(uint32_t a, uint32_t b) const { return (a & hu) + Shl<uint32_t>(b & hv, shift); }
};
uint8_t SineByte(uint32_t index) { return Read8(kSineBytes + (index & 0xFF)); }

// e1 += step, the new e1's sine byte.
uint8_t AdvanceSine(uint32_t element, uint32_t step_offset) {
    const uint8_t e1 = static_cast<uint8_t>(Read8(element + 1) + Read8(element + step_offset));
    Write8(element + 1, e1);
    return SineByte(e1);
}

enum class LineShape { kRow, kColumn, kFalling, kRising };
// (e7 >> 1) + 1 bytes from (x, y): along the row (row unmasked), down the column (column
// unmasked) or along a diagonal (masked).
void DrawLine(const Planes& planes, LineShape shape, uint32_t element, uint32_t x, uint32_t y, uint8_t v) {
    const uint32_t n = (Read8(element + 7) >> 1) + 1;
    for (uint32_t k = 0; k < n; ++k) {
        switch (shape) {
            case LineShape::kRow: planes.Both(((x + k) & planes.hu) + Shl<uint32_t>(y, planes.shift), v); break;
            case LineShape::kColumn: planes.Both(x + Shl<uint32_t>((y + k) & planes.hv, planes.shift), v); break;
            case LineShape::kFalling: planes.Both(planes.Pos(x - k, y + k), v); break;
            case LineShape::kRising: planes.Both(planes.Pos(x + k, y + k), v); break;
        }
    }
}

// The circling point: the 16-bit phase (e5:e4) moves by the increment (e7:e6) forward or
// back; the offsets are the sine bytes at the phase's high byte and a quarter turn on.
void DrawCircle(const Planes& planes, uint32_t element, uint32_t x, uint32_t y, bool forward, uint32_t radius_shift) {
    const uint32_t w = Read8(element + 4) | (Read8(element + 5) << 8);
    const uint32_t d = Read8(element + 6) | (Read8(element + 7) << 8);
    const uint32_t moved = (forward ? w + d : w - d) & 0xFFFF;
    Write8(element + 4, static_cast<uint8_t>(moved));
    Write8(element + 5, static_cast<uint8_t>(moved >> 8));
    const uint32_t a = moved >> 8;
    const uint32_t column = (x + Shr<uint32_t>(SineByte(a), radius_shift)) & planes.hu;
    const uint32_t row = Shl<uint32_t>((y + Shr<uint32_t>(SineByte(a + 64), radius_shift)) & planes.hv, planes.shift);
    planes.Both(column + row, Read8(element + 1));
}

// e4 += e7; true when that carried past 255 or left e4 at 0.
bool PulseFires(uint32_t element) {
    const uint32_t sum = Read8(element + 4) + Read8(element + 7);
    Write8(element + 4, static_cast<uint8_t>(sum));
    return sum > 0xFF || (sum & 0xFF) == 0;
}
void DrawPulse(const Planes& planes, uint32_t idx, uint32_t element) {
    const uint8_t e1 = Read8(element + 1);
    Write8(planes.p0 + idx, e1);
    Write8(planes.p1 + idx, e1 ^ 0xFF);
}
}  // namespace
}  // namespace guest

// this-call, plain ret; ebx, esi, edi, ebp restored: one pass of every element through the
// type switch, writing both planes; the frame counter moves even without elements.
GUEST_FUNCTION(0x112b80, plane_texture_update_elements) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t texture = ctx->esi;
    Write32(texture + kFrameCounter, Read32(texture + kFrameCounter) + 1);
    const uint32_t buffer = Read32(texture + kPlaneBuffer);
    const Planes planes{buffer, buffer + static_cast<uint32_t>(S32(Read32(texture + kUSize)) / 2),
                        Read8(texture + kTexRowShift),
                        static_cast<uint8_t>(Sar<uint32_t>(Read32(texture + kTexUMask), 1)),
                        static_cast<uint8_t>(Sar<uint32_t>(Read32(texture + kTexVMask), 1))};
    if (S32(Read32(texture + kElementCount)) > 0) {
        uint32_t i = 0;
        do {
            const uint32_t element = texture + kElements + 8 * i;
            const uint32_t x = Read8(element + 2), y = Read8(element + 3);
            const uint32_t idx = x + Shl<uint32_t>(y, planes.shift);
            const uint32_t type = Read8(element);
            if (type > 65) goto next;
            switch (uint32_t t = JumpTableTarget(0x113394, Read8(0x1133f0 + type))) {
                case 0x112c29: planes.Both(idx, Read8(element + 7)); break;
                case 0x112c36: planes.Both(idx, AdvanceSine(element, 7)); break;
                case 0x112c54: {
                    const uint8_t v = AdvanceSine(element, 7);
                    planes.Both(idx, v < 128 ? 128 : v);
                    break;
                }
                case 0x112c78: planes.Both(idx, static_cast<uint8_t>((AdvanceSine(element, 7) >> 1) + 64)); break;
                case 0x112c9a: {  // the walker: a step of -3 .. 3 on each axis, drawn where it stood
                    Call(ctx, 0x112ca1, proc_texture_random);
                    const uint32_t r1 = ctx->eax;
                    Call(ctx, 0x112cab, proc_texture_random);
                    Write8(element + 2, static_cast<uint8_t>((x + (r1 & 3) - (ctx->eax & 3)) & planes.hu));
                    Call(ctx, 0x112cbd, proc_texture_random);
                    const uint32_t r3 = ctx->eax;
                    Call(ctx, 0x112cc7, proc_texture_random);
                    Write8(element + 3, static_cast<uint8_t>((y + (r3 & 3) - (ctx->eax & 3)) & planes.hv));
                    Write8(planes.p0 + idx, 185);
                    Write8(planes.p1 + idx, 71);
                    break;
                }
                case 0x112cef:  // noise: a fresh byte in each plane
                    Call(ctx, 0x112cf4, proc_texture_random);
                    Write8(planes.p0 + idx, static_cast<uint8_t>(ctx->eax));
                    Call(ctx, 0x112cfe, proc_texture_random);
                    Write8(planes.p1 + idx, static_cast<uint8_t>(ctx->eax));
                    break;
                case 0x112d08: DrawCircle(planes, element, x, y, true, 4); break;
                case 0x112d7c: DrawCircle(planes, element, x, y, false, 4); break;
                case 0x112df1: DrawCircle(planes, element, x, y, true, 3); break;
                case 0x112e5a: DrawCircle(planes, element, x, y, false, 3); break;
                case 0x112ed1: DrawLine(planes, LineShape::kRow, element, x, y, Read8(element + 1)); break;
                case 0x112f26: DrawLine(planes, LineShape::kColumn, element, x, y, Read8(element + 1)); break;
                case 0x112f7c: DrawLine(planes, LineShape::kFalling, element, x, y, Read8(element + 1)); break;
                case 0x112fea: DrawLine(planes, LineShape::kRising, element, x, y, Read8(element + 1)); break;
                case 0x113045: DrawLine(planes, LineShape::kRow, element, x, y, AdvanceSine(element, 6)); break;
                case 0x1130ba: DrawLine(planes, LineShape::kColumn, element, x, y, AdvanceSine(element, 6)); break;
                case 0x11312a: DrawLine(planes, LineShape::kFalling, element, x, y, AdvanceSine(element, 6)); break;
                case 0x1131aa: DrawLine(planes, LineShape::kRising, element, x, y, AdvanceSine(element, 6)); break;
                case 0x113215: {  // an (e7 >> 1) square, row by row
                    const uint32_t n = Read8(element + 7) >> 1;
                    for (uint32_t j = 0; j < n; ++j)
                        for (uint32_t c = 0; c < n; ++c)
                            planes.Both(((x + c) & planes.hu) + Shl<uint32_t>((y + j) & planes.hv, planes.shift),
                                        Read8(element + 1));
                    break;
                }
                case 0x1132b1: {  // the sparkle: one frame in 16, somewhere in the e7 box
                    Call(ctx, 0x1132b6, proc_texture_random);
                    if ((ctx->eax & 15) != 0) break;
                    Call(ctx, 0x1132c6, proc_texture_random);
                    const uint32_t e7 = Read8(element + 7);
                    const uint32_t row =
                        Shl<uint32_t>((y + (((ctx->eax & 0xFF) * e7) >> 8)) & planes.hv, planes.shift);
                    Call(ctx, 0x1132e5, proc_texture_random);
                    const uint32_t column = (x + (((ctx->eax & 0xFF) * e7) >> 8)) & planes.hu;
                    DrawPulse(planes, column + row, element);
                    break;
                }
                case 0x113323:
                    if (PulseFires(element)) DrawPulse(planes, idx, element);
                    break;
                case 0x113343:  // the pulse that restarts at a random count
                    if (PulseFires(element)) {
                        Call(ctx, 0x113356, proc_texture_random);
                        Write8(element + 4, static_cast<uint8_t>(ctx->eax));
                        DrawPulse(planes, idx, element);
                    }
                    break;
                case 0x11336d: break;
                default: FailJumpTable(ctx, 0x112c22, t);
            }
        next:
            i += 1;
            if (S32(i) >= S32(Read32(texture + kElementCount))) break;
            YieldCheck(ctx);
        } while (true);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 0);
}

// this-call, plain ret: hands the planes and the two tables to the game's conversion
// routine, which writes the texels of mip 0.
GUEST_FUNCTION(0x116550, plane_texture_render_planes) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t texture = ctx->esi;
    const uint8_t counter = static_cast<uint8_t>(Read8(texture + kRenderCounter) + 1);
    Write8(texture + kRenderCounter, counter);
    CallCdecl(ctx, 0x11658e, 0x17ced0u, ProcTexturePixels(texture), Read32(texture + kPlaneBuffer),
              texture + kPlaneTableA, texture + kPlaneTableB, Read32(texture + kUSize), Read32(texture + kVSize),
              static_cast<uint32_t>(counter));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}

// this-call, plain ret; ebx, esi, edi, ebp restored: each texel of mip 0 becomes the
// source texel its own value to the right. The column counts in 8 bits (a row wider than
// 256 texels is walked over its first 256 again), as the game's loop does.
GUEST_FUNCTION(0x1165a0, plane_texture_displace_source) {
    const uint32_t texture = ctx->ecx;
    const uint32_t source = Read32(texture + kSourceTexture);
    if (source == 0) return Ret(ctx, 0);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t d = ProcTexturePixels(texture);
    const uint32_t s = Read32(texture + kSourceImage) != 0 ? Read32(texture + kSourceImage) : ProcTexturePixels(source);
    const uint32_t width = Read32(texture + kUSize), mask = width - 1;
    const uint32_t shift = Read8(texture + kTexRowShift);
    for (uint32_t r = 0; S32(r) < S32(Read32(texture + kVSize)); ++r) {
        const uint32_t d_row = d + Shl<uint32_t>(r, shift), s_row = s + Shl<uint32_t>(r, shift);
        for (uint32_t x = 0; S32(x) < S32(width); x += 2) {
            // Both offsets of the pair are read before either texel is written.
            const uint32_t c0 = x & 0xFF, c1 = (x + 1) & 0xFF;
            const uint32_t o0 = Read8(d_row + c0), o1 = Read8(d_row + c1);
            Write8(d_row + c0, Read8(s_row + (((c0 + o0) & 0xFF) & mask)));
            Write8(d_row + c1, Read8(s_row + (((c1 + o1) & 0xFF) & mask)));
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 0);
}

namespace guest {
namespace {
// The per-frame methods' frame: the saved esp and the catch slots below it ([ebp-0x14],
// [ebp-0x18]) and, for the displacement texture, the 160-byte scratch area below them.
constexpr uint32_t kTickLocals = 12, kScratchLocals = 12 + 160;
constexpr int32_t kTickScratch = -0x18 - 160;
}  // namespace
}  // namespace guest

// this-call, plain ret: the plane texture's per-frame method.
GUEST_FUNCTION(0x117570, plane_texture_tick) {
    GuardFrameEnter(ctx, 0x1a4250, kTickLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (EngineRunning() && !SmallerThan8(ctx->esi)) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x1175b1, plane_texture_update_elements);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x1175b8, plane_texture_render_planes);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 0);
}
// The catch slots are chosen in the 8 bytes below the frame's saved esp (no frame layout
// is given).
GUEST_RETHROW_FUNCLET(0x1175da, plane_texture_tick_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1175ee, plane_texture_tick_unwind_funclet, 0x254e34);

// this-call, plain ret: the displacement texture's per-frame method; its source is
// prepared at this texture's time stamp first.
GUEST_FUNCTION(0x1177f0, displacement_texture_tick) {
    GuardFrameEnter(ctx, 0x1a4270, kScratchLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t source = Read32(ctx->esi + kSourceTexture);
    if (EngineRunning() && source != 0 && !SmallerThan8(ctx->esi)) {
        if (source != ctx->esi) {
            ctx->ecx = ctx->esi;
            Call(ctx, 0x117836, object84_d_time_get);
            ctx->esp -= 8;
            FstpF64(ctx, ctx->esp);
            const uint32_t time_low = Pop(ctx), time_high = Pop(ctx);
            PrepareSource(ctx, Read32(ctx->esi + kSourceTexture), ctx->esi, ctx->ebp + kTickScratch, time_low,
                          time_high, 0x117853, 0x117860);
        }
        ctx->ecx = ctx->esi;
        Call(ctx, 0x117869, plane_texture_update_elements);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x117870, plane_texture_render_planes);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x117877, plane_texture_displace_source);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 0);
}
GUEST_RETHROW_FUNCLET(0x1178a7, displacement_texture_tick_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1178bb, displacement_texture_tick_unwind_funclet, 0x254ec8);

// ---- plane textures: placing and erasing elements ----

// this-call (x, y), ret 8; esi, edi, ebx restored: one new element at the texel, built
// from the placement parameters through the placement switch.
GUEST_FUNCTION(0x113440, plane_texture_add_element) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t texture = ctx->esi, x = Stack(ctx, 0x10), y = Stack(ctx, 0x14);
    if (S32(x) >= S32(Read32(texture + kUSize)) || S32(y) >= S32(Read32(texture + kVSize)) || S32(x) < 0 ||
        S32(y) < 0)
        goto done;
    {
        const uint32_t n = Read32(texture + kElementCount);
        if (S32(n) >= 256) goto done;
        Write32(texture + kElementCount, n + 1);
        const uint32_t element = texture + kElements + 8 * n;
        Write8(element + 3, static_cast<uint8_t>(Sar<uint32_t>(y, 1)));
        Write8(element + 2, static_cast<uint8_t>(Sar<uint32_t>(x, 1)));
        const uint32_t type = Read8(texture + kPlacementType);
        Write8(element, static_cast<uint8_t>(type));
        Write8(texture + kPlacementCounter, static_cast<uint8_t>(Read8(texture + kPlacementCounter) + 1));
        if (type < 1 || type > 19) goto done;
        const uint32_t frame = Read32(texture + kFrameCounter);
        const uint32_t a = Read8(texture + kPlacementRate), b = Read8(texture + kPlacementPhase);
        const uint8_t phase = static_cast<uint8_t>((frame & 0xFF) * a + b);
        uint32_t reverse_type = 0;
        switch (uint32_t t = JumpTableTarget(0x1136c4, Read8(0x1136ec + type - 1))) {
            case 0x1134d9:
                Write8(element + 1, phase);
                Write8(element + 4, 0);
                Write8(element + 5, 0);
                Write8(element + 6, 0);
                Write8(element + 7, static_cast<uint8_t>(a));
                break;
            case 0x113519:
                Write8(element + 1, phase);
                Write8(element + 7, static_cast<uint8_t>(a));
                break;
            case 0x113544:
            case 0x11359b:
                Write8(element + 1, Read8(texture + kPlacementValue));
                Write8(element + 7, Read8(texture + kPlacementLength));
                break;
            case 0x113563:
                Write8(element + 1, phase);
                Write8(element + 6, static_cast<uint8_t>(a));
                Write8(element + 7, Read8(texture + kPlacementLength));
                break;
            case 0x1135ba: reverse_type = 64; goto rotation;
            case 0x113631: reverse_type = 65; goto rotation;
            case 0x11365b:
                Write8(element + 1, Read8(texture + kPlacementValue));
                Write8(element + 4, phase);
                Write8(element + 7, static_cast<uint8_t>(a >> 2));
                break;
            case 0x113696:
                Write8(element + 1, Read8(texture + kPlacementValue));
                Call(ctx, 0x1136a4, proc_texture_random);
                Write8(element + 4, static_cast<uint8_t>(ctx->eax));
                Write8(element + 7, static_cast<uint8_t>(a >> 2));
                break;
            case 0x1136bf: break;
            default: FailJumpTable(ctx, 0x1134d2, t);
        }
        goto done;
    rotation: {
        // The circle's 16-bit increment: one turn in 128 - v frames; the phase's high byte
        // starts where a point placed at frame 0 with phase b * 256 would be now.
        Write8(element + 1, Read8(texture + kPlacementValue));
        Write8(element + 4, 0);
        uint32_t v = a;
        if (v >= 128) {
            Write8(element, static_cast<uint8_t>(reverse_type));
            v = 255 - v;
        }
        ctx->eax = 65535;
        ctx->edx = 0;
        Div32(ctx, 0x1135e4, 128 - v);
        const uint32_t q = ctx->eax;
        Write8(element + 7, static_cast<uint8_t>(q >> 8));
        Write8(element + 6, static_cast<uint8_t>(q));
        Write8(element + 5, static_cast<uint8_t>(Shr<uint32_t>(frame * q + b * 256, 8)));
    }
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (x, y, radius), ret 12; ebx, ebp, esi, edi restored: removes the elements
// within the radius (city-block, in texels); the last element fills the freed slot and is
// not tested again in this call.
GUEST_FUNCTION(0x1169b0, plane_texture_erase_elements) {
    const uint32_t texture = ctx->ecx, x = Arg(ctx, 0), y = Arg(ctx, 1), radius = Arg(ctx, 2);
    if (S32(Read32(texture + kElementCount)) <= 0) return Ret(ctx, 12);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    for (uint32_t i = 0; S32(i) < S32(Read32(texture + kElementCount)); ++i) {
        const uint32_t element = texture + kElements + 8 * i;
        const uint32_t dx = x - 2 * Read8(element + 2), dy = y - 2 * Read8(element + 3);
        const uint32_t d = (S32(dx) < 0 ? 0 - dx : dx) + (S32(dy) < 0 ? 0 - dy : dy);
        if (S32(d) <= S32(radius)) {
            const uint32_t count = Read32(texture + kElementCount) - 1;
            Write32(texture + kElementCount, count);
            CopyWords(element, texture + kElements + 8 * count, 2);
        }
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}

namespace guest {
namespace {
// What the last paint call saw, shared by every plane texture.
constexpr uint32_t kLastPaintX = 0x4495fc, kLastPaintY = 0x4495f8, kLastPaintPressed = 0x4495f4;
constexpr uint32_t kEraseRadius = 12;
// The paint methods' frame: the catch slots at [ebp-0x18] and [ebp-0x14], the converted
// position of paint_at at [ebp-0x1c] (x) and [ebp-0x20] (y).
constexpr uint32_t kPaintLocals = 20;
constexpr int32_t kPaintX = -0x1c, kPaintY = -0x20;

void paint_at_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto paint;
    GuardFrameEnter(ctx, 0x1a4230, kPaintLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    FldF32(ctx, ctx->ebp + 16);
    FistpI32(ctx, ctx->ebp + kPaintY);
    FldF32(ctx, ctx->ebp + 12);
    FistpI32(ctx, ctx->ebp + kPaintX);
paint:  // 0x11735d: esi = the texture, the converted position in the frame
    CallThiscall(ctx, 0x11736d, plane_texture_paint, ctx->esi, Read32(ctx->ebp + kPaintX),
                 Read32(ctx->ebp + kPaintY), Read32(ctx->ebp + 8));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call (x, y, flags), ret 12: bit 0 places, once per press or move; bit 1 erases.
GUEST_FUNCTION(0x117230, plane_texture_paint) {
    GuardFrameEnter(ctx, 0x1a4220, kTickLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    {
        const uint32_t x = Read32(ctx->ebp + 8), y = Read32(ctx->ebp + 12), flags = Read32(ctx->ebp + 16);
        const bool moved = x != Read32(kLastPaintX) || y != Read32(kLastPaintY);
        const uint32_t pressed = flags & 1;
        const bool pressed_changed = pressed != Read32(kLastPaintPressed);
        const uint32_t type = Read8(ctx->esi + kPlacementType);
        const bool allowed = !((type >= 8 && type <= 15) || type == 17);
        if (pressed != 0 && allowed && (pressed_changed || moved))
            CallThiscall(ctx, 0x1172a6, plane_texture_add_element, ctx->esi, x, y);
        if ((flags & 2) != 0) CallThiscall(ctx, 0x1172bb, plane_texture_erase_elements, ctx->esi, x, y, kEraseRadius);
        Write32(kLastPaintX, x);
        Write32(kLastPaintY, y);
        Write32(kLastPaintPressed, pressed);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x1172ec, plane_texture_paint_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x117300, plane_texture_paint_unwind_funclet, 0x254d98);

// this-call (flags, x, y: f32), ret 12: the position rounded under the control word (y
// first), then plane_texture_paint.
GUEST_FUNCTION(0x117320, plane_texture_paint_at) { paint_at_body(ctx, 0); }
GUEST_ENTRY(0x11735d, plane_texture_paint_at_11735d) { paint_at_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x11737e, plane_texture_paint_at_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x117392, plane_texture_paint_at_unwind_funclet, 0x254dcc);

// this-call (flags, x, y: f32), ret 12: the position truncated (x first); places and
// erases without the change test.
GUEST_FUNCTION(0x1173b0, plane_texture_paint_direct) {
    GuardFrameEnter(ctx, 0x1a4240, kTickLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    FldF32(ctx, ctx->ebp + 12);
    Call(ctx, 0x1173e0, crt_ftol);
    ctx->edi = ctx->eax;
    FldF32(ctx, ctx->ebp + 16);
    Call(ctx, 0x1173eb, crt_ftol);
    ctx->ebx = ctx->eax;
    if ((Read32(ctx->ebp + 8) & 1) != 0) CallThiscall(ctx, 0x1173fb, plane_texture_add_element, ctx->esi, ctx->edi, ctx->ebx);
    if ((Read32(ctx->ebp + 8) & 2) != 0)
        CallThiscall(ctx, 0x11740f, plane_texture_erase_elements, ctx->esi, ctx->edi, ctx->ebx, kEraseRadius);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x117421, plane_texture_paint_direct_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x117435, plane_texture_paint_direct_unwind_funclet, 0x254e08);

// ---- plane textures: cells, clearing, release and source preparation ----

// this-call (x, y, value: f32), ret 12; ebx, esi, edi saved: the truncated value into the
// cell of plane 0 and the cell a row length further on.
GUEST_FUNCTION(0x113a50, plane_texture_set_cells) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    FldF32(ctx, ctx->esp + 0x18);
    Call(ctx, 0x113a5e, crt_ftol);
    const uint32_t texture = ctx->esi;
    const uint32_t offset = Shl<uint32_t>(Stack(ctx, 0x14), Read8(texture + kTexRowShift)) + Stack(ctx, 0x10);
    const uint32_t buffer = Read32(texture + kPlaneBuffer);
    Write8(buffer + offset, static_cast<uint8_t>(ctx->eax));
    Write8(buffer + offset + Read32(texture + kUSize), static_cast<uint8_t>(ctx->eax));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}

namespace guest {
namespace {
// The plane textures' own part of a clear: bit value 2 puts the planes at rest (128), bit
// value 1 empties the element list. Before the post-load has allocated the planes (+2292
// still 0) the fill is skipped.
void ClearPlanes(GuestContext* ctx, uint32_t texture, uint32_t flags) {
    if ((flags & 2) != 0) {
        for (uint32_t i = 0; S32(i) < S32(Read32(texture + kVSize) * Read32(texture + kUSize)) / 2; ++i) {
            const uint32_t buffer = Read32(texture + kPlaneBuffer);
            if (buffer == 0) break;
            Write8(buffer + i, 128);
            YieldCheck(ctx);
        }
    }
    if ((flags & 1) != 0) Write32(texture + kElementCount, 0);
}

// The subclasses' clear: the plane texture's, then its own part once more.
void ClearTwiceBody(GuestContext* ctx, uint32_t name_text, uint32_t clear_return) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    const uint32_t flags = Stack(ctx, kHostGuardBytes + 8);
    CallThiscall(ctx, clear_return, plane_texture_clear, ctx->esi, flags);
    ClearPlanes(ctx, ctx->esi, flags);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
}

// Returns a block the texture owns to the allocator object.
void FreeOwned(GuestContext* ctx, uint32_t block, uint32_t free_return) {
    if (block == 0) return;
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, free_return, VirtualTarget(allocator, kFreeSlot), allocator, block);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: frees the planes, then the texture base's release. The guarded
// routines from here on have no known frame handler: their guards are host guards with
// their name records, and their funclets are never reached.
GUEST_FUNCTION(0x113a90, plane_texture_release) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254b00);
    FreeOwned(ctx, Read32(ctx->esi + kPlaneBuffer), 0x113ac0);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x113acb, object_teardown_wrapper);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x113ae8, plane_texture_release_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x113afc, plane_texture_release_unwind_funclet);

// this-call (flags), ret 4: the texture base's clear, then the planes' part.
GUEST_FUNCTION(0x113b20, plane_texture_clear) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254b30);
    const uint32_t flags = Stack(ctx, kHostGuardBytes + 8);
    CallThiscall(ctx, 0x113b4e, object204_clear_mips, ctx->esi, flags);
    ClearPlanes(ctx, ctx->esi, flags);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x113b9f, plane_texture_clear_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x113bb3, plane_texture_clear_unwind_funclet);

GUEST_FUNCTION(0x113c90, plane_texture_clear_a) {
    ClearTwiceBody(ctx, 0x254b78, 0x113cb9);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x113d0f, plane_texture_clear_a_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x113d23, plane_texture_clear_a_unwind_funclet);
GUEST_FUNCTION(0x113d40, plane_texture_clear_b) {
    ClearTwiceBody(ctx, 0x254ba0, 0x113d69);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x113dbf, plane_texture_clear_b_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x113dd3, plane_texture_clear_b_unwind_funclet);

// this-call, plain ret: frees the upscaled source, then the plane texture's release.
GUEST_FUNCTION(0x113df0, displacement_texture_release) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254bc8);
    FreeOwned(ctx, Read32(ctx->esi + kSourceImage), 0x113e1a);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x113e25, plane_texture_release);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x113e48, displacement_texture_release_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x113e5c, displacement_texture_release_unwind_funclet);

namespace guest {
namespace {
// The prepare overrides: this-call (record, f64 time, a, b), ret 20. The sources are
// prepared at the same time into the routine's own scratch, then the texture base's
// prepare runs with a replaced by 0.
struct PrepareSourceReturns {
    uint32_t source_offset, prepare_return, finish_return;
};
void PrepareOverride(GuestContext* ctx, std::initializer_list<PrepareSourceReturns> sources, uint32_t base_return) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kScratchBytes;
    constexpr uint32_t kArgs = kScratchBytes + 8;  // the record's offset
    for (const PrepareSourceReturns& s : sources)
        PrepareSource(ctx, Read32(ctx->esi + s.source_offset), ctx->esi, ctx->esp, Stack(ctx, kArgs + 4),
                      Stack(ctx, kArgs + 8), s.prepare_return, s.finish_return);
    CallThiscall(ctx, base_return, object204_fill_render_info, ctx->esi, Stack(ctx, kArgs), Stack(ctx, kArgs + 4),
                 Stack(ctx, kArgs + 8), 0u, Stack(ctx, kArgs + 16));
    ctx->esp += kScratchBytes;
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x119330, displacement_texture_prepare) {
    PrepareOverride(ctx, {{kSourceTexture, 0x11936a, 0x119375}}, 0x119390);
    return Ret(ctx, 20);
}

// ---- warp textures: animation and redraw ----

namespace guest {
namespace {
constexpr uint32_t kPhaseRate = 0x251760, kWaveFactor = 0x254a58, kSecondWaveFactor = 0x254a54,
                   kSingleAxisFactor = 0x22f334;
constexpr uint32_t kUpdateLocals = 8;  // [esp] the rounded wave, [esp+4] the stored sine

// One wave term in st0, rounded to f32: sin or cos((n * phase) * factor) * a, times the
// single-axis factor where given; n and a are read afresh.
void WaveTerm(GuestContext* ctx, GuestFunction wave, uint32_t factor, bool single_axis, uint32_t wave_return) {
    const uint32_t texture = ctx->esi;
    const double n = static_cast<double>(Read8(texture + kWaveFrequency) + 1);
    FpuPush(ctx, n * ReadF32(texture + kPhase) * ReadF32(factor));
    ctx->esp -= 4;
    FstpF32(ctx, ctx->esp);
    Call(ctx, wave_return, wave);
    ctx->esp += 4;
    FstpF32(ctx, ctx->esp + 4);
    double term = ReadF32(ctx->esp + 4) * static_cast<double>(Read8(texture + kWaveAmplitude) + 1);
    if (single_axis) term = term * ReadF32(kSingleAxisFactor);
    WriteF32(ctx->esp + 4, static_cast<float>(term));
    FldF32(ctx, ctx->esp + 4);
}
// The offset = the pan position + R(st0), stored as f32.
void StoreOffset(GuestContext* ctx, uint32_t pan, uint32_t offset) {
    FistpI32(ctx, ctx->esp);
    FildI32(ctx, ctx->esp);
    St(ctx, 0) = St(ctx, 0) + ReadF32(ctx->esi + pan);
    FstpF32(ctx, ctx->esi + offset);
}

void update_offsets_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_v;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254a18);
    ctx->esp -= kUpdateLocals;
    {
        const uint32_t texture = ctx->esi;
        const float dt = ReadF32(ctx->esp + kUpdateLocals + kHostGuardBytes + 8);
        WriteF32(texture + kPhase, static_cast<float>(static_cast<double>(dt) * ReadF32(kPhaseRate) +
                                                      ReadF32(texture + kPhase)));
        const double su = static_cast<int8_t>(Read8(texture + kUSpeed) ^ 0x80);
        WriteF32(texture + kUPan, static_cast<float>(ReadF32(texture + kUPan) - su * dt * 2));
        const double sv = static_cast<int8_t>(Read8(texture + kVSpeed) ^ 0x80);
        WriteF32(texture + kVPan, static_cast<float>(ReadF32(texture + kVPan) + sv * dt * 2));
        const uint32_t mode = Read8(texture + kMotionMode);
        if (mode > 4) goto leave;
        switch (uint32_t t = JumpTableTarget(0x112b60, mode)) {
            case 0x1128b4:
                Write32(texture + kUOffset, Read32(texture + kUPan));
                Write32(texture + kVOffset, Read32(texture + kVPan));
                goto leave;
            case 0x1128e2:
                WaveTerm(ctx, math_sin, kWaveFactor, false, 0x112917);
                StoreOffset(ctx, kUPan, kUOffset);
                WaveTerm(ctx, math_cos, kWaveFactor, false, 0x112960);
                goto store_v;
            case 0x112988:
                WaveTerm(ctx, math_sin, kWaveFactor, false, 0x1129bd);
                StoreOffset(ctx, kUPan, kUOffset);
                WaveTerm(ctx, math_cos, kSecondWaveFactor, false, 0x112a06);
                goto store_v;
            case 0x112a2e:
                WaveTerm(ctx, math_sin, kWaveFactor, true, 0x112a63);
                StoreOffset(ctx, kUPan, kUOffset);
                Write32(texture + kVOffset, Read32(texture + kVPan));
                goto leave;
            case 0x112aae:
                Write32(texture + kUOffset, Read32(texture + kUPan));
                WaveTerm(ctx, math_cos, kWaveFactor, true, 0x112ae3);
                goto store_v;
            default: FailJumpTable(ctx, 0x1128ad, t);
        }
    }
store_v:  // 0x112b06: st0 = the rounded V term, esi = the texture
    StoreOffset(ctx, kVPan, kVOffset);
leave:
    ctx->esp += kUpdateLocals;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (dt: f32), ret 4: phase and pan advance by dt; the motion mode's switch forms
// the offsets used for drawing (modes above 4 keep the last ones).
GUEST_FUNCTION(0x112810, warp_texture_update_offsets) { update_offsets_body(ctx, 0); }
GUEST_ENTRY(0x112b06, warp_texture_update_offsets_112b06) { update_offsets_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x112b2e, warp_texture_update_offsets_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x112b42, warp_texture_update_offsets_unwind_funclet);

namespace guest {
namespace {
// The two draws: D row[x] from the image, displaced to the right by the offset map; one of
// the two is read at the rounded offsets (masked). Two pixels per step.
void DrawWarp(GuestContext* ctx, bool map_moves) {
    const uint32_t texture = ctx->ecx;
    if (Read32(texture + kStaticCopy) != 0) return;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t u_mask = Read32(texture + kTexUMask), v_mask = Read32(texture + kTexVMask);
    const uint32_t u = FpuToInt32(ctx, ReadF32(texture + kUOffset)) & u_mask;
    const uint32_t v = FpuToInt32(ctx, ReadF32(texture + kVOffset)) & v_mask;
    const uint32_t shift = Read8(texture + kTexRowShift);
    const uint32_t d = ProcTexturePixels(texture), m = ProcTexturePixels(Read32(texture + kOffsetMap)),
                   image = ProcTexturePixels(Read32(texture + kImage));
    for (uint32_t y = 0; S32(y) < S32(Read32(texture + kVSize)); ++y) {
        const uint32_t moved_row = Shl<uint32_t>((y + v) & v_mask, shift), row = Shl<uint32_t>(y, shift);
        const uint32_t d_row = d + row, m_row = m + (map_moves ? moved_row : row),
                       i_row = image + (map_moves ? row : moved_row);
        if (S32(Read32(texture + kUSize)) < 1) continue;
        uint32_t x = 0;
        do {
            for (uint32_t c = x; c < x + 2; ++c) {
                const uint32_t column = map_moves ? (Read8(m_row + ((u + c) & u_mask)) + c) & u_mask
                                                  : (Read8(m_row + c) + c + u) & u_mask;
                Write8(d_row + c, Read8(i_row + column));
            }
            x += 2;
            if (S32(x) >= S32(Read32(texture + kUSize))) break;
            YieldCheck(ctx);
        } while (true);
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: the offset map read at the moving position.
GUEST_FUNCTION(0x1166a0, warp_texture_draw_moving_map) {
    DrawWarp(ctx, true);
    return Ret(ctx, 0);
}
// this-call, plain ret: the image read at the moving position.
GUEST_FUNCTION(0x116830, warp_texture_draw_moving_image) {
    DrawWarp(ctx, false);
    return Ret(ctx, 0);
}

// this-call (dt: f32), ret 4: with both sources set, advances the pan and draws when the
// rounded offsets moved or a redraw is asked for.
GUEST_FUNCTION(0x117b70, warp_texture_redraw) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254f30);
    const uint32_t texture = ctx->esi;
    if (Read32(texture + kOffsetMap) != 0 && Read32(texture + kImage) != 0) {
        CallThiscall(ctx, 0x117bad, warp_texture_update_offsets, texture, Stack(ctx, kHostGuardBytes + 8));
        if (FpuToInt32(ctx, ReadF32(texture + kUOffset)) != Read32(texture + kLastU) ||
            FpuToInt32(ctx, ReadF32(texture + kVOffset)) != Read32(texture + kLastV) ||
            Read32(texture + kRedrawRequest) != 0) {
            Write32(texture + kLastU, FpuToInt32(ctx, ReadF32(texture + kUOffset)));
            Write32(texture + kLastV, FpuToInt32(ctx, ReadF32(texture + kVOffset)));
            ctx->ecx = texture;
            if ((Read32(texture + kOptions) & 1) != 0) {
                Call(ctx, 0x117c3d, warp_texture_draw_moving_map);
            } else {
                Call(ctx, 0x117c46, warp_texture_draw_moving_image);
            }
            Write32(texture + kRedrawRequest, 0);
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x117c78, warp_texture_redraw_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x117c8c, warp_texture_redraw_unwind_funclet);

// ---- warp textures: sources, scheduling and dragging ----

// this-call, plain ret: the texture base's post-load, then the sources checked: a map of
// another size is dropped, an image larger than the texture too; an image that is smaller,
// or has no map of its size beside it, is copied (upscaled) into the pixels and the drawing
// stops (+288).
GUEST_FUNCTION(0x117950, object296_b_post_load) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254f04);
    ctx->esp -= kScratchBytes;
    const uint32_t texture = ctx->esi;
    ctx->ecx = texture;
    Call(ctx, 0x117981, object204_post_load);
    Write32(texture + kTexUMask, Read32(texture + kUSize) - 1);
    Write32(texture + kTexVMask, Read32(texture + kVSize) - 1);
    if (const uint32_t image = Read32(texture + kImage); image != 0) {
        PrepareSource(ctx, image, texture, ctx->esp, 0, 0, 0x1179c8, 0x1179d3);
        if (SmallerThan8(texture)) {
            Write32(texture + kImage, 0);
            Write32(texture + kOffsetMap, 0);
        } else {
            const uint32_t width = Read32(texture + kUSize), height = Read32(texture + kVSize);
            const bool image_differs = Read32(image + kUSize) != width || Read32(image + kVSize) != height;
            bool map_missing = true;
            if (const uint32_t map = Read32(texture + kOffsetMap); map != 0) {
                if (Read32(map + kUSize) == width && Read32(map + kVSize) == height) {
                    map_missing = false;
                } else {
                    Write32(texture + kOffsetMap, 0);
                }
            }
            if (!image_differs && !map_missing) {
                Write32(texture + kStaticCopy, 0);
            } else {
                const int8_t du = static_cast<int8_t>(Read8(texture + kTexRowShift) - Read8(image + kTexRowShift));
                const int8_t dv = static_cast<int8_t>(Read8(texture + kVBits) - Read8(image + kVBits));
                if (du < 0 || dv < 0) {
                    Write32(texture + kImage, 0);
                } else {
                    const uint32_t pixels = ProcTexturePixels(texture), source = ProcTexturePixels(image);
                    const uint32_t image_shift = Read8(image + kTexRowShift);
                    Write32(texture + kStaticCopy, pixels);
                    for (uint32_t y = 0; S32(y) < S32(Read32(texture + kVSize)); ++y) {
                        for (uint32_t x = 0; S32(x) < S32(Read32(texture + kUSize)); ++x) {
                            const uint32_t from = Shl<uint32_t>(Sar<uint32_t>(y, static_cast<uint8_t>(dv)), image_shift) +
                                                  Sar<uint32_t>(x, static_cast<uint8_t>(du));
                            Write8(pixels + y * Read32(texture + kUSize) + x, Read8(source + from));
                            YieldCheck(ctx);
                        }
                        YieldCheck(ctx);
                    }
                }
            }
        }
    }
    const uint32_t image = Read32(texture + kImage);
    if (image != 0 && image != Read32(texture + kSeenImage)) {
        Write32(texture + kPalette, Read32(image + kPalette));
        Write32(texture + kRedrawRequest, 1);
    }
    Write32(texture + kSeenImage, image);
    if (Read32(texture + kOffsetMap) != Read32(texture + kSeenMap)) Write32(texture + kRedrawRequest, 1);
    Write32(texture + kSeenMap, Read32(texture + kOffsetMap));
    ctx->esp += kScratchBytes;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x117b3b, object296_b_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x117b4f, object296_b_post_load_unwind_funclet);

namespace guest {
namespace {
constexpr uint32_t kFixedStep = 0x3C088889;  // 1/120 s, pushed as an immediate
}  // namespace
}  // namespace guest

// this-call, plain ret: one fixed step; the sources are prepared at this texture's time stamp.
GUEST_FUNCTION(0x118990, warp_texture_step) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x2550d0);
    ctx->esp -= kScratchBytes + 8;  // the scratch, then the time stamp at [esp+152]
    if (EngineRunning()) {
        const uint32_t texture = ctx->esi;
        ctx->ecx = texture;
        Call(ctx, 0x1189d1, object84_d_time_get);
        FstpF64(ctx, ctx->esp + kScratchBytes);
        const uint32_t time_low = Stack(ctx, kScratchBytes), time_high = Stack(ctx, kScratchBytes + 4);
        PrepareSource(ctx, Read32(texture + kImage), texture, ctx->esp, time_low, time_high, 0x118a05, 0x118a10);
        PrepareSource(ctx, Read32(texture + kOffsetMap), texture, ctx->esp, time_low, time_high, 0x118a35,
                      0x118a40);
        CallThiscall(ctx, 0x118a55, warp_texture_redraw, texture, kFixedStep);
    }
    ctx->esp += kScratchBytes + 8;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x118a78, warp_texture_step_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x118a8c, warp_texture_step_unwind_funclet);

// this-call (dt: f32), ret 4: with the frame-time flag the sources are prepared (time 0)
// and the texture redrawn with dt; without it the texture base's scheduler runs.
GUEST_FUNCTION(0x118ab0, warp_texture_tick) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x25510c);
    ctx->esp -= kScratchBytes;
    if (EngineRunning()) {
        const uint32_t texture = ctx->esi, dt = Stack(ctx, kScratchBytes + kHostGuardBytes + 8);
        if (Read8(texture + kFrameTimeFlag) == 0) {
            CallThiscall(ctx, 0x118af5, float_object_update_172, texture, dt);
        } else {
            PrepareSource(ctx, Read32(texture + kImage), texture, ctx->esp, 0, 0, 0x118b2a, 0x118b35);
            PrepareSource(ctx, Read32(texture + kOffsetMap), texture, ctx->esp, 0, 0, 0x118b5a, 0x118b65);
            CallThiscall(ctx, 0x118b7a, warp_texture_redraw, texture, dt);
        }
    }
    ctx->esp += kScratchBytes;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x118b9b, warp_texture_tick_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x118baf, warp_texture_tick_unwind_funclet);

// this-call (record, f64 time, a, b), ret 20: the offset map, then the image, then the
// texture itself.
GUEST_FUNCTION(0x119490, warp_texture_prepare) {
    PrepareOverride(ctx, {{kOffsetMap, 0x1194c8, 0x1194d3}, {kImage, 0x1194f8, 0x119503}}, 0x119520);
    return Ret(ctx, 20);
}

namespace guest {
namespace {
constexpr uint32_t kLastDragX = 0x4495d4, kLastDragY = 0x4495d0;
}  // namespace
}  // namespace guest

// this-call (buttons, x, y: f32), ret 12: with button bit 0 the pan follows the pointer
// (the wave term dropped); the position is remembered always.
GUEST_FUNCTION(0x113f00, warp_texture_drag) {
    const uint32_t texture = ctx->ecx;
    const float x = ReadF32(ctx->esp + 8), y = ReadF32(ctx->esp + 12);
    if ((Arg(ctx, 0) & 1) != 0) {
        WriteF32(texture + kUPan, static_cast<float>(ReadF32(texture + kUPan) +
                                                     (static_cast<double>(ReadF32(kLastDragX)) - x)));
        WriteF32(texture + kVPan, static_cast<float>(ReadF32(texture + kVPan) +
                                                     (static_cast<double>(ReadF32(kLastDragY)) - y)));
        Write32(texture + kUOffset, Read32(texture + kUPan));
        Write32(texture + kVOffset, Read32(texture + kVPan));
    }
    WriteF32(kLastDragX, x);
    WriteF32(kLastDragY, y);
    return Ret(ctx, 12);
}
