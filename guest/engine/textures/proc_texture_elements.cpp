// Element-drawn procedural texture: the per-redraw element update (44-way switch), the
// per-frame tick with its buffer routine and probe sampling, and the placement of elements
// by painting (strokes, two-point lines, erasing, marking the painted texels).
#include "guest/engine/textures/procedural_texture.h"

GUEST_EXTERN(0x112290, proc_texture_random);
GUEST_EXTERN(0x1122d0, proc_texture_drift_point);
GUEST_EXTERN(0x112440, proc_texture_drift_element);
GUEST_EXTERN(0x1125c0, proc_texture_drift_angle);
GUEST_EXTERN(0x112740, proc_texture_rise_element);
GUEST_EXTERN(0x114d20, proc_texture_draw_jagged_line);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x115010, proc_texture_update_elements);
GUEST_EXTERN(0x1164c0, proc_texture_sample_probes);
GUEST_EXTERN(0x1140c0, proc_texture_add_element);
GUEST_EXTERN(0x114930, proc_texture_finish_open_element);
GUEST_EXTERN(0x114980, proc_texture_erase_elements);
GUEST_EXTERN(0x114a00, proc_texture_add_element_line);
GUEST_EXTERN(0x114b80, proc_texture_paint);

namespace guest {
namespace {
// Fields of the element-drawn texture.
constexpr uint32_t kTexUSize = 52, kTexVSize = 56, kTexRedrawCounter = 220, kTexRunningValue = 224,
                   kTexPhase = 225, kTexPlacementType = 228, kTexBufferSelect = 232, kTexPhaseStep = 240,
                   kTexSymmetry = 244, kTexLimit = 248, kTexCount = 252, kTexElements = 256, kTexBufferTable = 272,
                   kTexProbeFlag = 1300, kTexStrokeX = 1301, kTexStrokeY = 1302;
constexpr uint32_t kSineBytes = 0x4494a0, kBrightSineBytes = 0x449168, kSignedSineBytes = 0x449058;
constexpr uint32_t kElementJumpTable = 0x116404, kPlacementJumpTable = 0x1148c0;
constexpr uint32_t kEngineWideObject = 0x448fb8, kProcessorFeatures = 0x2c5170;
// What the stroke routine remembers of its previous call, and the pending two-point start.
constexpr uint32_t kLastX = 0x4495f0, kLastY = 0x4495ec, kLastPaint = 0x4495e4, kLastErase = 0x4495e8,
                   kPendingX = 0x4495e0, kPendingY = 0x4495dc;

uint8_t Field8(uint32_t texture, uint32_t offset) { return Read8(texture + offset); }
uint32_t Count(uint32_t texture) { return Read32(texture + kTexCount); }
uint32_t ElementAt(uint32_t texture, uint32_t i) { return Read32(texture + kTexElements) + 8 * i; }
bool BelowLimit(uint32_t texture) { return S32(Count(texture)) < S32(Read32(texture + kTexLimit)); }

// The element's pixel store: buffer + (y << row shift) + x, unchecked as in the guest (the
// placing routines keep coordinates inside the image).
void PutPixel(uint32_t texture, uint32_t x, uint32_t y, uint8_t v) {
    Write8(ProcTexturePixels(texture) + Shl<uint32_t>(y, Read8(texture + kTexRowShift) & 31) + x, v);
}

// Count - 1 stored, then the former last element copied over the given one.
void RemoveElement(uint32_t texture, uint32_t element) {
    const uint32_t count = Count(texture) - 1;
    Write32(texture + kTexCount, count);
    CopyWords(element, ElementAt(texture, count), 2);
}

// Element [count], with count + 1 stored first; its type byte written.
uint32_t AppendElement(uint32_t texture, uint8_t type) {
    const uint32_t n = Count(texture);
    Write32(texture + kTexCount, n + 1);
    const uint32_t child = ElementAt(texture, n);
    Write8(child, type);
    return child;
}

// The calls of one handler return in turn to 5, 10, 15, ... bytes after its target (chosen:
// no handler's call sites are given; each lies before the next handler).
struct CallSite {
    uint32_t base;
    uint32_t n = 0;
    uint32_t Next() { return base + 5 * ++n; }
};

uint8_t Draw(GuestContext* ctx, CallSite& site) {
    Call(ctx, site.Next(), proc_texture_random);
    return static_cast<uint8_t>(ctx->eax);
}

// The guarded routines' frame: the guard registered with its frame handler, try level 0,
// esi = this.
void EnterGuarded(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, 12);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
}

// The extent byte of a jagged line: bit 0 is the sign.
uint8_t LineExtent(uint32_t d) { return static_cast<uint8_t>(S32(d) > 0 ? d & ~1u : (0u - d) | 1); }
}  // namespace

// ---- the element update ----

namespace {
// A child's scattered position: a draw per axis, up to 31 texels on from the parent's.
void Scatter(GuestContext* ctx, CallSite& site, uint32_t texture, uint32_t element, uint32_t child) {
    uint8_t r = Draw(ctx, site);
    Write8(child + 2, static_cast<uint8_t>(((r & 0x1F) + Read8(element + 2)) & Field8(texture, kTexUMask)));
    r = Draw(ctx, site);
    Write8(child + 3, static_cast<uint8_t>(((r & 0x1F) + Read8(element + 3)) & Field8(texture, kTexVMask)));
}
// A child's spread position: a draw per axis scaled by the parent's e6.
void Spread(GuestContext* ctx, CallSite& site, uint32_t texture, uint32_t element, uint32_t child) {
    const uint32_t spread = Read8(element + 6);
    uint8_t r = Draw(ctx, site);
    Write8(child + 2, static_cast<uint8_t>((Read8(element + 2) + ((r * spread) >> 8)) & Field8(texture, kTexUMask)));
    r = Draw(ctx, site);
    Write8(child + 3, static_cast<uint8_t>((Read8(element + 3) + ((r * spread) >> 8)) & Field8(texture, kTexVMask)));
}
// The emitters' jitter: each axis moves by -7 .. 8 when a draw's low nibble is 15.
void Jitter(GuestContext* ctx, CallSite& site, uint32_t texture, uint32_t element) {
    if ((Draw(ctx, site) & 0xF) == 0xF) {
        const uint8_t r = Draw(ctx, site);
        Write8(element + 2, static_cast<uint8_t>((Read8(element + 2) + (r & 0xF) - 7) & Field8(texture, kTexUMask)));
    }
    if ((Draw(ctx, site) & 0xF) == 0xF) {
        const uint8_t r = Draw(ctx, site);
        Write8(element + 3, static_cast<uint8_t>((Read8(element + 3) + (r & 0xF) - 7) & Field8(texture, kTexVMask)));
    }
}
// The walkers' walk: four draws, each axis by the difference of two 3-bit values.
void Walk(GuestContext* ctx, CallSite& site, uint32_t texture, uint32_t element) {
    uint8_t r1 = Draw(ctx, site), r2 = Draw(ctx, site);
    Write8(element + 2, static_cast<uint8_t>((Read8(element + 2) + (r1 & 7) - (r2 & 7)) & Field8(texture, kTexUMask)));
    r1 = Draw(ctx, site);
    r2 = Draw(ctx, site);
    Write8(element + 3, static_cast<uint8_t>((Read8(element + 3) + (r1 & 7) - (r2 & 7)) & Field8(texture, kTexVMask)));
}
// The line elements' re-arm: with a draw at or above e7, e6 becomes (draw + 1) & 5.
void Rearm(GuestContext* ctx, CallSite& site, uint32_t element) {
    const uint8_t r = Draw(ctx, site);
    if (r >= Read8(element + 7)) Write8(element + 6, static_cast<uint8_t>((Draw(ctx, site) + 1) & 5));
}
void JaggedLine(GuestContext* ctx, CallSite& site, uint32_t texture, uint32_t element, uint8_t ex, uint8_t ey,
                uint8_t start_colour, uint8_t end_colour) {
    const uint32_t place = Read8(element + 2) | (uint32_t{Read8(element + 3)} << 8) | (uint32_t{ex} << 16) |
                           (uint32_t{ey} << 24);
    CallThiscall(ctx, site.Next(), proc_texture_draw_jagged_line, texture, place, uint32_t{start_colour},
                 uint32_t{end_colour});
}
void DriftElement(GuestContext* ctx, CallSite& site, uint32_t texture, uint32_t element) {
    CallThiscall(ctx, site.Next(), proc_texture_drift_element, texture, element);
}
// The fading particles: the new value or counter stored, then removal or a pixel.
bool Fades(uint32_t texture, uint32_t element, uint32_t offset, uint32_t value, bool remove) {
    Write8(element + offset, static_cast<uint8_t>(value));
    if (remove) {
        RemoveElement(texture, element);
        return true;
    }
    return false;
}

// The handler at the target; from_limit_test: entered after the limit test of 0x115dea.
void RunElementHandler(GuestContext* ctx, uint32_t target, bool from_limit_test) {
    const uint32_t texture = ctx->esi, element = ctx->ebx;
    CallSite site{target};
    auto e = [element](uint32_t k) -> uint32_t { return Read8(element + k); };
    auto set = [element](uint32_t k, uint32_t v) { Write8(element + k, static_cast<uint8_t>(v)); };
    auto put = [](uint32_t child, uint32_t k, uint32_t v) { Write8(child + k, static_cast<uint8_t>(v)); };
    const uint32_t u_mask = Read32(texture + kTexUMask), v_mask = Read32(texture + kTexVMask);
    auto sine = [](uint32_t i) -> uint32_t { return Read8(kSineBytes + (i & 0xFF)); };
    auto bright = [](uint32_t i) -> uint32_t { return Read8(kBrightSineBytes + (i & 0xFF)); };
    // The oscillators' value: e1 plus the quarter-turn sine, at most 255.
    auto lit = [&]() -> uint8_t {
        const uint32_t v = e(1) + sine(e(4) + 64);
        return static_cast<uint8_t>(v > 255 ? 255 : v);
    };
    switch (target) {
    case 0x11506c: {
        const uint8_t r = Draw(ctx, site);
        PutPixel(texture, e(2), e(3), r);
        break;
    }
    case 0x115090: {
        const uint32_t r1 = Draw(ctx, site), r2 = Draw(ctx, site);
        const uint32_t x = e(2) + ((r1 * e(4)) >> 8), y = e(3) + ((r2 * e(5)) >> 8);
        PutPixel(texture, x & u_mask, y & v_mask, static_cast<uint8_t>(e(1)));
        break;
    }
    case 0x1150eb:
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(e(1)));
        set(1, e(1) + e(7));
        break;
    case 0x115119: {
        if (e(1) > e(6)) PutPixel(texture, e(2), e(3), static_cast<uint8_t>(e(1)));
        const uint32_t sum = e(1) + e(7);
        set(1, sum);
        if (sum > 255) set(1, Draw(ctx, site));
        break;
    }
    case 0x11515e:
    case 0x115174: {
        const uint8_t v = lit();
        const uint32_t x = ((e(2) + ((e(5) * sine(e(4))) >> 8)) & 0xFF) & u_mask;
        if (target == 0x11515e || ((e(4) + 64) & 0xFF) <= 127) PutPixel(texture, x, e(3), v);
        set(4, e(4) + e(7));
        break;
    }
    case 0x1151e3: {
        const uint8_t v = lit();
        const uint32_t y = ((e(3) + ((e(5) * sine(e(4))) >> 8)) & 0xFF) & v_mask;
        PutPixel(texture, e(2), y, v);
        set(4, e(4) + e(7));
        break;
    }
    case 0x11524b: {
        const uint32_t x = ((e(2) + ((e(1) * sine(e(4))) >> 8)) & 0xFF) & u_mask;
        const uint32_t y = ((e(3) + ((e(1) * sine(e(5))) >> 8)) & 0xFF) & v_mask;
        PutPixel(texture, x, y, static_cast<uint8_t>(bright(e(4) + 64)));
        set(4, e(4) + e(6));
        set(5, e(5) + e(7));
        break;
    }
    case 0x1152c9: {
        const uint32_t x = ((e(2) + ((e(1) * sine(e(4))) >> 8)) & 0xFF) & u_mask;
        PutPixel(texture, x, e(3), static_cast<uint8_t>(bright(e(4) + 64)));
        set(4, e(4) + e(6));
        break;
    }
    case 0x115323: {
        const uint32_t y = ((e(3) + ((e(1) * sine(e(5))) >> 8)) & 0xFF) & v_mask;
        PutPixel(texture, e(2), y, static_cast<uint8_t>(bright(e(5) + 64)));
        set(5, e(5) + e(7));
        break;
    }
    case 0x11537d:
        if (BelowLimit(texture) && Draw(ctx, site) < 128) {
            const uint32_t c = AppendElement(texture, 32);
            for (uint32_t k = 1; k <= 3; ++k) put(c, k, e(k));
            put(c, 4, Draw(ctx, site));
            put(c, 5, Draw(ctx, site));
            put(c, 6, e(6));
            put(c, 7, e(7));
        }
        break;
    case 0x115422:
        if (BelowLimit(texture) && Draw(ctx, site) < 128) {
            const uint32_t c = AppendElement(texture, 33);
            for (uint32_t k = 1; k <= 3; ++k) put(c, k, e(k));
            put(c, 4, (Draw(ctx, site) & 0x7F) - 63);
            put(c, 5, 0x81);
            put(c, 7, 2);
        }
        break;
    case 0x1154b7:
    case 0x11554c:
    case 0x1155e3:
        if (BelowLimit(texture) && Draw(ctx, site) < 64) {
            const uint32_t c = AppendElement(texture, 34);
            for (uint32_t k = 1; k <= 3; ++k) put(c, k, e(k));
            const uint32_t r = Draw(ctx, site);
            put(c, 4, target == 0x1154b7 ? (r & 0x7F) - 63 : target == 0x11554c ? (r & 0x3F) + 63 : (r & 0x3F) | 0x80);
            put(c, 5, target == 0x1154b7 ? 0 : 227);
            put(c, 6, target == 0x1154b7 ? 50 : e(6));
        }
        break;
    case 0x11567a:
    case 0x1156b4:
        if (BelowLimit(texture) && Draw(ctx, site) < 64) {
            const uint32_t c = AppendElement(texture, target == 0x11567a ? 33 : 42);
            for (uint32_t k = 1; k <= 5; ++k) put(c, k, e(k));
            put(c, 7, e(7));
        }
        break;
    case 0x11573f:
        if (BelowLimit(texture) && Draw(ctx, site) < 128) {
            const uint32_t c = AppendElement(texture, 35);
            Spread(ctx, site, texture, element, c);
            put(c, 4, Draw(ctx, site) - 127);
            put(c, 5, 0x81);
            put(c, 6, 0xFF);
        }
        break;
    case 0x1157ff:
    case 0x1158d8:
        if (BelowLimit(texture)) {
            const uint32_t c = AppendElement(texture, target == 0x1157ff ? 35 : 36);
            Scatter(ctx, site, texture, element, c);
            const uint32_t r = Draw(ctx, site);
            put(c, 4, target == 0x1157ff ? r - 127 : (r & 0x1F) - 15);
            put(c, 5, 0x81);
            put(c, 6, target == 0x1157ff ? 0xFF : 0);
        }
        Jitter(ctx, site, texture, element);
        break;
    case 0x1159b7:
    case 0x115ab9:
        if (Draw(ctx, site) < 20 && BelowLimit(texture)) {
            const uint32_t c = AppendElement(texture, target == 0x1159b7 ? 38 : 43);
            put(c, 1, e(1));
            Scatter(ctx, site, texture, element, c);
            put(c, 4, Draw(ctx, site));
            if (target == 0x1159b7) put(c, 5, Draw(ctx, site));
            put(c, 6, e(6));
            if (target == 0x115ab9) put(c, 7, Draw(ctx, site));
        }
        Jitter(ctx, site, texture, element);
        break;
    case 0x115bbb:
    case 0x115c4b:
        if (BelowLimit(texture)) {
            const uint32_t c = AppendElement(texture, 37);
            if (target == 0x115bbb) {
                Scatter(ctx, site, texture, element, c);
            } else {
                Spread(ctx, site, texture, element, c);
            }
            put(c, 4, e(4));
            put(c, 5, e(5));
            put(c, 6, e(7));
        }
        if (target == 0x115bbb) Walk(ctx, site, texture, element);
        break;
    case 0x115cf1:
        if (BelowLimit(texture)) {
            const uint32_t c = AppendElement(texture, 39);
            Scatter(ctx, site, texture, element, c);
            put(c, 5, e(4));
            put(c, 4, 0);
            put(c, 6, e(5));
            put(c, 7, e(7));
            put(c, 1, e(1));
            set(4, e(4) + e(6));
        }
        Walk(ctx, site, texture, element);
        break;
    case 0x115dea:
        if (from_limit_test || BelowLimit(texture)) {
            const uint32_t c = AppendElement(texture, 39);
            put(c, 2, e(2));
            put(c, 3, e(3));
            put(c, 5, e(4));
            put(c, 4, 0);
            put(c, 6, e(5));
            put(c, 7, e(7));
            put(c, 1, e(1));
        }
        set(4, e(4) + e(6));
        break;
    case 0x115e6e:
        if (BelowLimit(texture)) {
            const uint32_t c = AppendElement(texture, 40);
            put(c, 2, e(2));
            put(c, 3, e(3));
            put(c, 1, e(1));
            for (uint32_t k = 4; k <= 6; ++k) put(c, k, e(k));
            put(c, 7, 2);
        }
        set(4, e(4) + e(7));
        break;
    case 0x115ef2:
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(e(5)));
        break;
    case 0x115f15:
    case 0x115f6a:
        if (e(1) == 0) break;
        if (e(6) == 0) {
            Rearm(ctx, site, element);
            break;
        }
        set(6, e(6) - 1);
        JaggedLine(ctx, site, texture, element, static_cast<uint8_t>(e(4)), static_cast<uint8_t>(e(5)),
                   static_cast<uint8_t>(e(1)), static_cast<uint8_t>(target == 0x115f15 ? e(1) : e(1) >> 3));
        break;
    case 0x115fdf: {
        const uint32_t r = Draw(ctx, site);
        if (r < e(7)) break;
        const uint32_t angle = Draw(ctx, site);
        const uint32_t radius = e(6), half = radius >> 1;
        const uint32_t dx = ((radius * sine(angle)) >> 8) - half, dy = ((radius * sine(angle + 64)) >> 8) - half;
        JaggedLine(ctx, site, texture, element, LineExtent(dx), LineExtent(dy), static_cast<uint8_t>(e(1)),
                   static_cast<uint8_t>(e(1) >> 2));
        break;
    }
    case 0x116082: {
        const uint32_t v = (e(1) - 5) & 0xFF;
        if (Fades(texture, element, 1, v, v >= 251)) break;
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(v));
        DriftElement(ctx, site, texture, element);
        break;
    }
    case 0x116094: {
        const uint32_t v = (e(1) - e(7)) & 0xFF;
        if (Fades(texture, element, 1, v, e(7) >= v)) break;
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(v));
        DriftElement(ctx, site, texture, element);
        break;
    }
    case 0x1160cf: {
        const uint32_t v = (e(1) - e(6)) & 0xFF;
        if (Fades(texture, element, 1, v, v >= 250)) break;
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(v));
        DriftElement(ctx, site, texture, element);
        break;
    }
    case 0x1160e1: {
        const uint32_t was = e(6);
        if (Fades(texture, element, 6, was - 1, was == 1)) break;
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(e(1)));
        DriftElement(ctx, site, texture, element);
        if (static_cast<int8_t>(e(5)) < 122) set(5, e(5) + 3);
        break;
    }
    case 0x116125: {
        const uint32_t v = (e(1) - e(7)) & 0xFF;
        if (Fades(texture, element, 1, v, v < 51)) break;
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(v));
        DriftElement(ctx, site, texture, element);
        if ((Read32(texture + kTexRedrawCounter) & 1) != 0 && static_cast<int8_t>(e(5)) < 124) set(5, e(5) + 3);
        break;
    }
    case 0x11617f:
    case 0x1161ba:
    case 0x1161f5: {
        const uint32_t v = (target == 0x11617f ? e(6) - 3 : e(6) + 4) & 0xFF;
        const bool gone = target == 0x11617f ? v < 191 : target == 0x1161ba ? v > 249 : v >= 250;
        if (Fades(texture, element, 6, v, gone)) break;
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(v));
        if (target == 0x1161f5) {
            DriftElement(ctx, site, texture, element);
        } else {
            CallThiscall(ctx, site.Next(), proc_texture_rise_element, texture, element);
        }
        break;
    }
    case 0x116230:
    case 0x11626d:
    case 0x1162e9:
    case 0x11635d: {
        const uint32_t was = e(6);
        if (Fades(texture, element, 6, was - 1, was == 0)) break;
        PutPixel(texture, e(2), e(3), static_cast<uint8_t>(e(1)));
        if (target == 0x116230) {
            DriftElement(ctx, site, texture, element);
        } else if (target == 0x11626d) {
            set(4, e(4) + 7);
            uint32_t t = e(4) & 0x7F;
            if (t >= 64) t = 127 - t;
            CallThiscall(ctx, site.Next(), proc_texture_drift_angle, texture, element, (t + e(7)) & 0xFF);
        } else if (target == 0x1162e9) {
            const uint32_t dx = Sx8(Read8(kSignedSineBytes + ((e(5) + 64) & 0xFF)));
            const uint32_t dy = Sx8(Read8(kSignedSineBytes + e(5)));
            Write16(element + 4, static_cast<uint16_t>(Read16(element + 4) + e(7) * 16));
            CallThiscall(ctx, site.Next(), proc_texture_drift_point, texture, element, dx, dy);
        } else {
            const uint32_t dx = Sx8(static_cast<uint8_t>(sine(e(4) + 64) + 128));
            set(4, e(4) + e(7));
            CallThiscall(ctx, site.Next(), proc_texture_drift_point, texture, element, dx, Sx8(Read8(element + 5)));
        }
        break;
    }
    case 0x1163e2:
        break;
    default:
        FailJumpTable(ctx, 0x115053, target);  // the switch's jump: chosen, before the first handler
    }
}

// esi = the texture, ebx = the element, [esp] = i, then saved edi, esi, ebp, ebx and the
// return address. Entry 1 runs the handler of 0x115dea past its limit test, entry 2 the
// handler at 0x115fdf, each then the rest of the loop.
void update_elements_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        Push(ctx, ctx->ebx);
        Push(ctx, ctx->ebp);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esi = ctx->ecx;
        Write8(ctx->esi + kTexPhase, static_cast<uint8_t>(Read8(ctx->esi + kTexPhase) + Read8(ctx->esi + kTexPhaseStep)));
        Write32(ctx->esi + kTexRedrawCounter, Read32(ctx->esi + kTexRedrawCounter) + 1);
        Push(ctx, 0);
        if (S32(Count(ctx->esi)) <= 0) goto done;
    } else {
        RunElementHandler(ctx, entry == 1 ? 0x115dea : 0x115fdf, entry == 1);
        goto next;
    }
    for (;;) {
        ctx->ebx = ElementAt(ctx->esi, Stack(ctx, 0));
        if (const uint32_t type = Read8(ctx->ebx); type <= 43)
            RunElementHandler(ctx, JumpTableTarget(kElementJumpTable, type), false);
    next:
        SetStack(ctx, 0, Stack(ctx, 0) + 1);
        if (S32(Stack(ctx, 0)) >= S32(Count(ctx->esi))) break;
        YieldCheck(ctx);
    }
done:
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 0);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: one redraw of the element list; children appended in the pass run
// in it, a removed element's slot takes the former last element.
GUEST_FUNCTION(0x115010, proc_texture_update_elements) { update_elements_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x11529f, proc_texture_update_elements_11529f);
GUEST_ENTRY(0x115df8, proc_texture_update_elements_115df8) { update_elements_body(ctx, 1); }
GUEST_ENTRY(0x115fdf, proc_texture_update_elements_115fdf) { update_elements_body(ctx, 2); }

// ---- the tick ----

// this-call, plain ret, saves ebx, esi, edi: each probe element (type 22) records the
// pixel under it in e5 and paints its e4 there when that pixel is 37 or below; a pass that
// finds no probe clears the probe flag.
GUEST_FUNCTION(0x1164c0, proc_texture_sample_probes) {
    if (Read8(ctx->ecx + kTexProbeFlag) == 0) return Ret(ctx, 0);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = 0;                                      // found
    for (ctx->edi = 0; S32(ctx->edi) < S32(Count(ctx->esi)); ++ctx->edi) {
        const uint32_t element = ElementAt(ctx->esi, ctx->edi);
        if (Read8(element) == 22) {
            const uint32_t offset =
                Shl<uint32_t>(Read8(element + 3), Read8(ctx->esi + kTexRowShift) & 31) + Read8(element + 2);
            const uint8_t v = Read8(ProcTexturePixels(ctx->esi) + offset);
            ctx->ebx = 1;
            Write8(element + 5, v);
            if (v <= 37) Write8(ProcTexturePixels(ctx->esi) + offset, Read8(ElementAt(ctx->esi, ctx->edi) + 4));
        }
        YieldCheck(ctx);
    }
    if (ctx->ebx == 0) Write8(ctx->esi + kTexProbeFlag, 0);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 0);
}

// this-call, plain ret: the per-frame redraw of a texture of at least 8 x 8 while the
// engine-wide object lets updates through. Nothing describes the buffer routines: their
// dispatch entries (texture_buffer_routines.cpp) skip them and the buffer stays as the
// element update drew it. The returns after the element update and the probe pass are
// chosen; the buffer routines' are the game's.
GUEST_FUNCTION(0x116dd0, proc_texture_tick) {
    EnterGuarded(ctx, 0x1a41f0);
    const uint32_t engine_object = Read32(kEngineWideObject);
    if (engine_object != 0 && Read32(engine_object + 84) == 0 && S32(Read32(ctx->esi + kTexUSize)) >= 8 &&
        S32(Read32(ctx->esi + kTexVSize)) >= 8) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x116e3a, proc_texture_update_elements);
        const bool second = (Read8(ctx->esi + kTexBufferSelect) & 1) != 0;
        uint32_t routine = 0, return_address = 0;
        if (Read32(kProcessorFeatures) != 0) {
            routine = second ? 0x17ce60 : 0x17ce94;
            return_address = second ? 0x116e63 : 0x116e83;
        } else {
            routine = second ? 0x17cdf0 : 0x17ce24;
            return_address = second ? 0x116ea7 : 0x116ec7;
        }
        CallCdecl(ctx, return_address, routine, ProcTexturePixels(ctx->esi), ctx->esi + kTexBufferTable,
                  Read32(ctx->esi + kTexUSize), Read32(ctx->esi + kTexVSize));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x116ed1, proc_texture_sample_probes);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 0);
}
// The five guards' catch and throw slots are chosen (-0x18, -0x14, in the 12 bytes of
// locals): none is given.
GUEST_RETHROW_FUNCLET(0x116ee2, proc_texture_tick_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x116ef6, proc_texture_tick_unwind_funclet, 0x254cf8);

// ---- placement by painting ----

namespace guest {
namespace {
// The two-point line's extent byte: bit 0 is the sign (0 counts as positive here).
uint32_t PlacedExtent(uint32_t d) { return S32(d) >= 0 ? d & ~1u : (0u - d) | 1; }

// The oscillator kind: mirrored at the stroke's mirror line when the symmetry mode and the
// stroke's start are set, then 1 .. 3 phase-shifted copies when all of them fit.
void PlaceOscillator(uint32_t texture, uint32_t element, uint32_t x, uint32_t y, uint8_t phase) {
    uint8_t speed = static_cast<uint8_t>(Field8(texture, 242) - 128);
    const uint32_t mirror = 2 * uint32_t{Field8(texture, kTexStrokeX)} + Field8(texture, 237);
    uint8_t amplitude = Field8(texture, 237);
    const uint8_t mode = Field8(texture, kTexSymmetry);
    if (mode != 0 && Field8(texture, kTexStrokeX) != 0) {
        const uint32_t d = mirror - 2 * x;
        if (S32(d) >= 0) {
            amplitude = static_cast<uint8_t>(d);
        } else {
            amplitude = static_cast<uint8_t>(0u - d);
            Write8(element + 2, static_cast<uint8_t>(mirror - x));
            speed = static_cast<uint8_t>(0u - speed);
        }
    }
    Write8(element + 4, phase);
    Write8(element + 5, amplitude);
    Write8(element + 7, speed);
    uint32_t copies = 0, step = 0;
    const uint32_t count = Count(texture);
    const int32_t limit = S32(Read32(texture + kTexLimit));
    if (mode == 2 && S32(count) < limit) copies = 1, step = 128;
    if (mode == 3 && S32(count + 2) <= limit) copies = 2, step = 85;
    if (mode == 4 && S32(count + 3) <= limit) copies = 3, step = 64;
    for (uint32_t j = 1; j <= copies; ++j) {
        const uint32_t copy = AppendElement(texture, Field8(texture, kTexPlacementType));
        Write8(copy + 2, Read8(element + 2));
        Write8(copy + 3, static_cast<uint8_t>(y));
        Write8(copy + 1, Field8(texture, 236));
        Write8(copy + 4, static_cast<uint8_t>(Read8(element + 4) + j * step));
        Write8(copy + 5, amplitude);
        Write8(copy + 7, speed);
    }
}

// The two-point kind: completes the newest open line of the same type from the pending
// start, or opens one here.
void PlaceTwoPoint(GuestContext* ctx, uint32_t texture, uint32_t element, uint32_t n, uint32_t x, uint32_t y) {
    for (uint32_t i = n; S32(i) > 0;) {
        --i;
        const uint32_t line = ElementAt(texture, i);
        if (Read8(line) == Read8(element) && Read8(line + 7) == 0) {
            Write32(texture + kTexCount, Count(texture) - 1);
            Write8(line + 2, static_cast<uint8_t>(Read32(kPendingX)));
            Write8(line + 3, static_cast<uint8_t>(Read32(kPendingY)));
            Write8(line + 1, Field8(texture, 236) | 3);
            const uint32_t ex = PlacedExtent(x - Read8(line + 2)), ey = PlacedExtent(y - Read8(line + 3));
            Write8(line + 4, static_cast<uint8_t>(ex));
            Write8(line + 5, static_cast<uint8_t>(ey));
            if (ex == 0 && ey == 0) Write8(line + 1, 0);
            return;
        }
        YieldCheck(ctx);
    }
    Write8(element + 7, 0);
    Write8(element + 1, 0);
    Write32(kPendingX, x);
    Write32(kPendingY, y);
}
}  // namespace
}  // namespace guest

// this-call (x, y), ret 8: one element of the placement type at the texel, its parameters
// from the texture's placement bytes; refused outside the texture or with the list full.
// The return of the one draw is chosen.
GUEST_FUNCTION(0x1140c0, proc_texture_add_element) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t texture = ctx->esi, x = Stack(ctx, 0x14), y = Stack(ctx, 0x18);
    if (S32(x) >= 0 && S32(y) >= 0 && S32(x) < S32(Read32(texture + kTexUSize)) &&
        S32(y) < S32(Read32(texture + kTexVSize)) && BelowLimit(texture)) {
        const uint32_t n = Count(texture);
        ctx->edi = AppendElement(texture, Field8(texture, kTexPlacementType));
        const uint32_t element = ctx->edi;
        Write8(element + 2, static_cast<uint8_t>(x));
        Write8(element + 3, static_cast<uint8_t>(y));
        Write8(element + 1, Field8(texture, 236));
        auto p = [texture](uint32_t offset) -> uint32_t { return Field8(texture, offset); };
        auto set = [element](uint32_t k, uint32_t v) { Write8(element + k, static_cast<uint8_t>(v)); };
        const uint8_t phase = static_cast<uint8_t>(Field8(texture, kTexRedrawCounter) * p(240) + p(241));
        const uint32_t type = p(kTexPlacementType);
        if (type >= 1 && type <= 28) {
            switch (const uint32_t target = JumpTableTarget(kPlacementJumpTable, type - 1)) {
            case 0x11416a:
                set(4, p(237));
                set(5, p(238));
                break;
            case 0x114194:
                set(1, p(kTexRunningValue) + p(kTexPhase));
                Write8(texture + kTexRunningValue, static_cast<uint8_t>(p(kTexRunningValue) + p(241)));
                set(7, p(240));
                break;
            case 0x1141da:
                Call(ctx, 0x1141e1, proc_texture_random);
                set(1, ctx->eax);
                set(7, p(240));
                set(6, 255 - p(236));
                break;
            case 0x114219:
                set(4, p(236));
                Write8(texture + kTexProbeFlag, 1);
                break;
            case 0x11423a:
                set(6, p(239));
                break;
            case 0x114254:
            case 0x11426e:
                set(6, p(237));
                break;
            case 0x114288:
                set(4, p(242) - 128);
                set(5, 127 - p(243));
                ctx->eax = 255;
                ctx->edx = 0;
                Div32(ctx, 0x1142bf, p(237) + 1);
                set(7, ctx->eax);
                break;
            case 0x1142d1:
                PlaceOscillator(texture, element, x, y, phase);
                break;
            case 0x114589:
                set(4, phase);
                set(5, p(237));
                set(7, p(242) - 128);
                break;
            case 0x1145d4:
                set(1, p(237));
                set(4, p(241));
                set(5, p(240));
                set(6, p(242) - 128);
                set(7, p(243) - 128);
                if (Read8(element + 6) == 0) set(0, 30);
                if (Read8(element + 7) == 0) set(0, 29);
                break;
            case 0x11465e:
                set(6, p(237) < 8 ? 8 : p(237));
                set(7, 96);
                break;
            case 0x1146a9:
                set(4, 128);
                set(5, p(237));
                set(6, 128);
                set(7, 255 - p(239));
                break;
            case 0x1146ed:
                set(4, p(241));
                set(5, p(237));
                set(6, p(240));
                set(7, 255 - p(239));
                break;
            case 0x11473c:
                set(4, p(241));
                set(5, 128);
                set(6, 128);
                set(7, p(240));
                break;
            case 0x11477c:
            case 0x11478c:
                if (target == 0x11477c) set(6, p(239));
                set(4, p(242) - 128);
                set(5, 127 - p(243));
                set(7, 255 - p(237));
                break;
            case 0x1147d2:
                PlaceTwoPoint(ctx, texture, element, n, x, y);
                break;
            case 0x1148b5:
                break;
            default:
                FailJumpTable(ctx, 0x114163, target);
            }
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (x, y: not read), ret 8: the newest open line element (type 23 or 24, e7 = 0)
// gets its speed, at least 1.
GUEST_FUNCTION(0x114930, proc_texture_finish_open_element) {
    const uint32_t texture = ctx->ecx;
    for (uint32_t i = Count(texture); S32(i) > 0;) {
        --i;
        const uint32_t element = ElementAt(texture, i);
        const uint8_t type = Read8(element);
        if ((type == 23 || type == 24) && Read8(element + 7) == 0) {
            const uint8_t speed = Field8(texture, kTexPhaseStep);
            Write8(element + 7, speed == 0 ? 1 : speed);
            break;
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 8);
}

// this-call (x, y, radius), ret 12: removes the elements within the radius (city-block
// distance); the element moved into a freed slot is not tested again.
GUEST_FUNCTION(0x114980, proc_texture_erase_elements) {
    const uint32_t texture = ctx->ecx, x = Arg(ctx, 0), y = Arg(ctx, 1), radius = Arg(ctx, 2);
    if (S32(Count(texture)) > 0) {
        for (uint32_t i = 0; S32(i) < S32(Count(texture)); ++i) {
            const uint32_t element = ElementAt(texture, i);
            const uint32_t ax = x - Read8(element + 2), ay = y - Read8(element + 3);
            const uint32_t d = (S32(ax) < 0 ? 0u - ax : ax) + (S32(ay) < 0 ? 0u - ay : ay);
            if (S32(d) <= S32(radius)) RemoveElement(texture, element);
            YieldCheck(ctx);
        }
    }
    return Ret(ctx, 12);
}

// this-call (x0, y0, x1, y1, unused), ret 20: elements along the line, its first point
// included and its last left out.
GUEST_FUNCTION(0x114a00, proc_texture_add_element_line) {
    EnterGuarded(ctx, 0x1a41c0);
    const uint32_t x0 = Read32(ctx->ebp + 8), y0 = Read32(ctx->ebp + 12);
    uint32_t dx = Read32(ctx->ebp + 16) - x0, dy = Read32(ctx->ebp + 20) - y0;
    if (dx != 0 || dy != 0) {
        const uint32_t sx = S32(dx) > 0 ? 1 : S32(dx) < 0 ? 0xFFFFFFFF : 0;
        const uint32_t sy = S32(dy) > 0 ? 1 : S32(dy) < 0 ? 0xFFFFFFFF : 0;
        if (S32(dx) < 0) dx = 0u - dx;
        if (S32(dy) < 0) dy = 0u - dy;
        uint32_t cx = x0, cy = y0;
        // One element per step of the major axis; the minor one follows the error term. A
        // length of 0x7FFFFFFF (a position from an out-of-range float) would wrap the step
        // count and place for ever in the guest: the count stops at the length here.
        // The returns after the placements are chosen.
        auto steps = [&](uint32_t& major, uint32_t major_step, uint32_t major_length, uint32_t& minor,
                         uint32_t minor_step, uint32_t minor_length, uint32_t add_return) {
            uint32_t e = 2 * minor_length - major_length;
            for (uint32_t i = 1; S32(i) <= S32(major_length) && i != 0x80000000u; ++i) {
                CallThiscall(ctx, add_return, proc_texture_add_element, ctx->esi, cx, cy);
                if (S32(e) >= 0) {
                    minor += minor_step;
                    e += 2 * minor_length - 2 * major_length;
                } else {
                    e += 2 * minor_length;
                }
                major += major_step;
                YieldCheck(ctx);
            }
        };
        if (S32(dx) >= S32(dy)) {
            steps(cx, sx, dx, cy, sy, dy, 0x114a9b);
        } else {
            steps(cy, sy, dy, cx, sx, dx, 0x114b03);
        }
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 20);
}
GUEST_RETHROW_FUNCLET(0x114b43, proc_texture_add_element_line_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x114b57, proc_texture_add_element_line_unwind_funclet, 0x254c60);

// this-call (x, y, flags), ret 12: the stroke logic over the previous call's position and
// flags (bit 0 paints, bit 1 erases), remembered for all textures alike. The returns of
// its calls are chosen.
GUEST_FUNCTION(0x114b80, proc_texture_paint) {
    EnterGuarded(ctx, 0x1a41d0);
    const uint32_t x = Read32(ctx->ebp + 8), y = Read32(ctx->ebp + 12), flags = Read32(ctx->ebp + 16);
    const uint32_t paint = flags & 1, erase = flags & 2;
    const bool moved = x != Read32(kLastX) || y != Read32(kLastY);
    const bool paint_changed = paint != Read32(kLastPaint), erase_changed = erase != Read32(kLastErase);
    if (paint_changed && paint == 0) {
        Write8(ctx->esi + kTexStrokeX, 0);
        Write8(ctx->esi + kTexStrokeY, 0);
        CallThiscall(ctx, 0x114bdd, proc_texture_finish_open_element, ctx->esi, x, y);
    } else if (paint_changed) {
        Write8(ctx->esi + kTexStrokeX, static_cast<uint8_t>(x));
        Write8(ctx->esi + kTexStrokeY, static_cast<uint8_t>(y));
        CallThiscall(ctx, 0x114c00, proc_texture_add_element, ctx->esi, x, y);
    } else if (paint == 0) {
        if (moved) CallThiscall(ctx, 0x114c17, proc_texture_finish_open_element, ctx->esi, x, y);
    } else if (!moved) {
        CallThiscall(ctx, 0x114c2e, proc_texture_finish_open_element, ctx->esi, x, y);
    } else if (Field8(ctx->esi, kTexPlacementType) >= 4) {
        CallThiscall(ctx, 0x114c45, proc_texture_add_element, ctx->esi, x, y);
    } else {
        CallThiscall(ctx, 0x114c6b, proc_texture_add_element_line, ctx->esi, Read32(kLastX), Read32(kLastY), x, y,
                     1u);
    }
    if (erase != 0 && (moved || erase_changed))
        CallThiscall(ctx, 0x114c8f, proc_texture_erase_elements, ctx->esi, x, y, 12u);
    Write32(kLastErase, erase);
    Write32(kLastPaint, paint);
    Write32(kLastX, x);
    Write32(kLastY, y);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x114ceb, proc_texture_paint_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x114cff, proc_texture_paint_unwind_funclet, 0x254c98);

namespace guest {
namespace {
// The float position rounded as the x87 store-integer does (y first), then painted there.
// The two float paints' returns are chosen.
void PaintRounded(GuestContext* ctx, uint32_t paint_return, uint32_t& ix, uint32_t& iy) {
    const uint32_t flags = Read32(ctx->ebp + 8);
    iy = FpuToInt32(ctx, ReadF32(ctx->ebp + 16));
    ix = FpuToInt32(ctx, ReadF32(ctx->ebp + 12));
    CallThiscall(ctx, paint_return, proc_texture_paint, ctx->esi, ix, iy, flags);
}
}  // namespace
}  // namespace guest

// this-call (flags, x, y: f32), ret 12: paints at the rounded position and marks the texel
// under the truncated one. The mark is written only where that texel lies inside the
// texture: the position comes from the player's pointer.
GUEST_FUNCTION(0x117060, proc_texture_paint_at) {
    EnterGuarded(ctx, 0x1a4210);
    uint32_t ix = 0, iy = 0;
    PaintRounded(ctx, 0x1170a0, ix, iy);
    FldF32(ctx, ctx->ebp + 16);
    Call(ctx, 0x1170aa, crt_ftol);
    ctx->edi = ctx->eax;                              // ty
    FldF32(ctx, ctx->ebp + 12);
    Call(ctx, 0x1170b4, crt_ftol);
    const uint32_t tx = ctx->eax, ty = ctx->edi;
    const uint32_t width = Read32(ctx->esi + kTexUSize), height = Read32(ctx->esi + kTexVSize);
    if (S32(tx) >= 0 && S32(tx) < S32(width) && S32(ty) >= 0 && S32(ty) < S32(height))
        Write8(ProcTexturePixels(ctx->esi) + tx + ty * width, 255);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x1170e6, proc_texture_paint_at_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1170fa, proc_texture_paint_at_unwind_funclet, 0x254d70);

// this-call (flags, x, y: f32), ret 12: paints at the rounded position and marks it and
// the texels left and right of it, wrapping through the masks.
GUEST_FUNCTION(0x116f20, proc_texture_paint_at_wide) {
    EnterGuarded(ctx, 0x1a4200);
    uint32_t ix = 0, iy = 0;
    PaintRounded(ctx, 0x116f60, ix, iy);
    const uint32_t row = Shl<uint32_t>(iy & Read32(ctx->esi + kTexVMask), Read8(ctx->esi + kTexRowShift));
    for (const uint32_t c : {0u, 1u, 0xFFFFFFFFu})
        Write8(ProcTexturePixels(ctx->esi) + row + ((ix + c) & Read32(ctx->esi + kTexUMask)), 255);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x11702b, proc_texture_paint_at_wide_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x11703f, proc_texture_paint_at_wide_unwind_funclet, 0x254d38);
