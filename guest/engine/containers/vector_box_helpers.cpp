// Vector and box helpers, and the compiled copies of the growable-array operations that
// code all over the game calls: the checked range removals and the destructors by
// element size, and the append of one 2-byte slot.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x30330, dyn_array_realloc);

namespace guest {
namespace {
constexpr uint32_t kMinSquaredLength = 0x2311d8;  // f64
constexpr uint32_t kUnitNumerator = 0x22f1d4;     // f32
constexpr uint32_t kDiagonalFraction = 0x22f334;  // f32

inline double F(uint32_t a) { return ReadF32(a); }
}  // namespace
}  // namespace guest

// ---- vectors and boxes ----

// this-call on the vector, plain ret: eax = 1 when it was long enough to normalise, 0 when
// it is left as it was (a NaN squared length counts as too short).
GUEST_FUNCTION(0x57c50, vector3_safe_normal) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t v = ctx->esi;
    const double s = (F(v) * F(v) + F(v + 4) * F(v + 4)) + F(v + 8) * F(v + 8);
    if (!(s >= ReadF64(kMinSquaredLength))) {
        ctx->eax = 0;
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    }
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(s));
    Call(ctx, 0x57c81, math_sqrt);
    ctx->esp += 4;
    const double k = F(kUnitNumerator) / FpuPop(ctx);
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(v + c, static_cast<float>(F(v + c) * k));
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (min, max), ret 8: plain word copies, valid = 1; eax = this.
GUEST_FUNCTION(0x57cc0, box_construct_min_max) {
    const uint32_t lo = Arg(ctx, 0), hi = Arg(ctx, 1);
    for (uint32_t c = 0; c < 12; c += 4) {
        Write32(ctx->ecx + c, Read32(lo + c));
        Write32(ctx->ecx + 12 + c, Read32(hi + c));
    }
    Write8(ctx->ecx + 24, 1);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 8);
}

// this-call on the source (result, margin w), ret 8: all six floats are computed before
// any is stored, so the result may be the source. The valid byte is always 1.
GUEST_FUNCTION(0x57d00, box_expanded_by) {
    const uint32_t b = ctx->ecx, r = Arg(ctx, 0);
    const double w = ReadF32(ctx->esp + 8);
    float hi[3], lo[3];
    for (uint32_t i = 0; i < 3; ++i) hi[i] = static_cast<float>(F(b + 12 + 4 * i) + w);
    for (uint32_t i = 0; i < 3; ++i) lo[i] = static_cast<float>(F(b + 4 * i) - w);
    for (uint32_t i = 0; i < 3; ++i) WriteF32(r + 4 * i, lo[i]);
    for (uint32_t i = 0; i < 3; ++i) WriteF32(r + 12 + 4 * i, hi[i]);
    Write8(r + 24, 1);
    ctx->eax = r;
    return Ret(ctx, 8);
}
// Starts on the last byte of an instruction; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x57d20, box_expanded_by_57d20);

// this-call (result), ret 4: min + unit(d) * (length(d) * fraction) with d = max - min;
// the x and y products are rounded to floats, the z product is not. Locals: [esp+4] d,
// [esp+0x10] the squared length, [esp+0x14] the length.
GUEST_FUNCTION(0x57d80, box_get_centre) {
    ctx->esp -= 0x18;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t d = ctx->esp + 4;
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(d + c, static_cast<float>(F(ctx->esi + 12 + c) - F(ctx->esi + c)));
    WriteF32(ctx->esp + 0x10, static_cast<float>((F(d + 8) * F(d + 8) + F(d + 4) * F(d + 4)) + F(d) * F(d)));
    Push(ctx, Read32(ctx->esp + 0x10));
    Call(ctx, 0x57dc7, math_sqrt);
    FstpF32(ctx, ctx->esp + 0x18);
    ctx->esp += 4;
    ctx->ecx = d;
    Call(ctx, 0x57dd7, vector3_safe_normal);
    const double f = F(ctx->esp + 0x14) * F(kDiagonalFraction);
    // tree-check f32-rounding-unstored: the products d.x·f and d.y·f are rounded to f32 locals
    const float px = static_cast<float>(F(d) * f), py = static_cast<float>(F(d + 4) * f);
    const double pz = F(d + 8) * f;
    ctx->eax = Read32(ctx->esp + 0x20);  // the result pointer
    WriteF32(ctx->eax, static_cast<float>(F(ctx->esi) + px));
    WriteF32(ctx->eax + 4, static_cast<float>(F(ctx->esi + 4) + py));
    WriteF32(ctx->eax + 8, static_cast<float>(F(ctx->esi + 8) + pz));
    ctx->esi = Pop(ctx);
    ctx->esp += 0x18;
    return Ret(ctx, 4);
}

// ---- checked range removals ----

namespace guest {
namespace {
constexpr CheckedRemoveSite kRemoveElem96{96, 0x58bc1, 0x58bdd, 0x58c02, 0x58c10};
constexpr CheckedRemoveSite kRemoveElem12B{12, 0x58c41, 0x58c5d, 0x58c82, 0x58c90};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x58ba0, dyn_array_remove_checked_elem96) { CheckedRemoveBody(ctx, kRemoveElem96, kRemoveFromStart); }
GUEST_FUNCTION(0x58c20, dyn_array_remove_checked_elem12_b) { CheckedRemoveBody(ctx, kRemoveElem12B, kRemoveFromStart); }
// Inside the push of the 502 report's file text.
GUEST_ENTRY(0x58c50, dyn_array_remove_checked_elem12_b_58c50) {
    CheckedRemoveBody(ctx, kRemoveElem12B, kRemoveInside502);
}

// ---- destructors by element size ----

namespace guest {
namespace {
constexpr uint32_t kHandler = 0x19c368;        // the first group's frame handler
constexpr uint32_t kSecondHandler = 0x19ce18;  // the second group's
// The return addresses follow the shape's layout: the 502 report +0x41, the 503 report
// +0x5d, the removal +0x6c, the free +0x86 (+0x8a in the second group, whose zeroing
// stores begin four bytes later).
constexpr DestructorSite Site(uint32_t entry, uint32_t size, uint32_t handler, uint32_t free_offset) {
    return {size, handler, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + free_offset};
}
constexpr DestructorSite kDestroy8 = Site(0x58ca0, 8, kHandler, 0x86);
constexpr DestructorSite kDestroy20 = Site(0x58d50, 20, kHandler, 0x86);
constexpr DestructorSite kDestroy96 = Site(0x58e00, 96, kHandler, 0x86);
constexpr DestructorSite kDestroy16 = Site(0x58eb0, 16, kHandler, 0x86);
constexpr DestructorSite kDestroy12B = Site(0x58f60, 12, kHandler, 0x86);
constexpr DestructorSite kDestroy4D = Site(0x59010, 4, kHandler, 0x86);
constexpr DestructorSite kDestroy28 = Site(0x65690, 28, kSecondHandler, 0x8a);
constexpr DestructorSite kDestroy8B = Site(0x65740, 8, kSecondHandler, 0x8a);
constexpr DestructorSite kDestroy16C = Site(0x657f0, 16, kSecondHandler, 0x8a);
constexpr DestructorSite kDestroy4E = Site(0x658a0, 4, kSecondHandler, 0x8a);
constexpr DestructorSite kDestroy12C = Site(0x65950, 12, kSecondHandler, 0x8a);
constexpr DestructorSite kDestroy36 = Site(0x65a00, 36, kSecondHandler, 0x8a);
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x58ca0, dyn_array_destroy_elem8_58ca0) { DynArrayDestructorBody(ctx, kDestroy8, kFromStart); }
GUEST_FUNCTION(0x58d50, dyn_array_destroy_elem20_58d50) { DynArrayDestructorBody(ctx, kDestroy20, kFromStart); }
// Inside the push of the 502 report's expression text.
GUEST_ENTRY(0x58d8a, dyn_array_destroy_elem20_58d8a) {
    DynArrayDestructorBody(ctx, kDestroy20, kInside502ExpressionPush);
}
GUEST_FUNCTION(0x58e00, dyn_array_destroy_elem96) { DynArrayDestructorBody(ctx, kDestroy96, kFromStart); }
GUEST_FUNCTION(0x58eb0, dyn_array_destroy_elem16_58eb0) { DynArrayDestructorBody(ctx, kDestroy16, kFromStart); }
GUEST_FUNCTION(0x58f60, dyn_array_destroy_elem12_b_58f60) { DynArrayDestructorBody(ctx, kDestroy12B, kFromStart); }
GUEST_FUNCTION(0x59010, dyn_array_destroy_elem4_d_59010) { DynArrayDestructorBody(ctx, kDestroy4D, kFromStart); }
// Inside the fs:[0] restore (or eax, 0), then the frame dropped and the return.
GUEST_ENTRY(0x590b2, dyn_array_destroy_elem4_d_590b2) { DynArrayDestructorBody(ctx, kDestroy4D, kEpilogueDropFrame); }

GUEST_FUNCTION(0x65690, dyn_array_destroy_elem28_65690) { DynArrayDestructorBody(ctx, kDestroy28, kFromStart); }
GUEST_FUNCTION(0x65740, dyn_array_destroy_elem8_b_65740) { DynArrayDestructorBody(ctx, kDestroy8B, kFromStart); }
GUEST_ENTRY(0x657c8, dyn_array_destroy_elem8_b_657c8) { DynArrayDestructorBody(ctx, kDestroy8B, kAtZeroing); }
GUEST_FUNCTION(0x657f0, dyn_array_destroy_elem16_c) { DynArrayDestructorBody(ctx, kDestroy16C, kFromStart); }
GUEST_ENTRY(0x65800, dyn_array_destroy_elem16_c_65800) { DynArrayDestructorBody(ctx, kDestroy16C, kInsideFrameLink); }
GUEST_ENTRY(0x6587f, dyn_array_destroy_elem16_c_6587f) { DynArrayDestructorBody(ctx, kDestroy16C, kEpilogueChainHead); }
GUEST_FUNCTION(0x658a0, dyn_array_destroy_elem4_e_658a0) { DynArrayDestructorBody(ctx, kDestroy4E, kFromStart); }
GUEST_FUNCTION(0x65950, dyn_array_destroy_elem12_c) { DynArrayDestructorBody(ctx, kDestroy12C, kFromStart); }
GUEST_FUNCTION(0x65a00, dyn_array_destroy_elem36_65a00) { DynArrayDestructorBody(ctx, kDestroy36, kFromStart); }
GUEST_ENTRY(0x65a90, dyn_array_destroy_elem36_65a90) { DynArrayDestructorBody(ctx, kDestroy36, kAtZeroMax); }

// ---- slot append ----

// cdecl (element size, not read; the array), plain ret: eax = the new uninitialised
// 2-byte slot, read after any reallocation.
GUEST_FUNCTION(0x644c0, dyn_array_append_slot_elem2) { DynArrayAppendSlot(ctx, 2, 0x644f2, dyn_array_realloc); }
