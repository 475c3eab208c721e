// Lighting: the small routines around the passes. The fixed event line; the saved mark of
// the global memory stack and its two releases, which also release the pinned memory-cache
// items; three value-zeroing callbacks; and the helpers that the float-heavy drawing code
// calls: typed array pushes on a memory stack, the pair-key comparator and two key sorts,
// point projection and clip outcodes, the 104-byte record copy and reflection coordinates.
// Floats combine at x87 precision (double here) and round to f32 where the guest stores
// them. Frame layouts that no guard fixes and the return addresses of the calls are chosen
// here, inside each routine.
#include "guest/game/lighting/world_lighting.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);  // through MemStackPush
GUEST_EXTERN(0x1c010, vector3_normal_unchecked);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);

namespace guest {
namespace {
using namespace lighting;

constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kFixedLineEvent = 763, kFixedLineFormat = 0x25bcf8;

// The mark goes back: the chunks gained since it are released (when the top chunk changed),
// then the top is restored, the marked stack read again from the mark.
void ReleaseToMark(GuestContext* ctx, uint32_t release_return) {
    ctx->eax = Read32(kMarkStack);
    ctx->ecx = Read32(kMarkChunk);
    if (Read32(ctx->eax + kStackTopChunk) != ctx->ecx)
        CallThiscall(ctx, release_return, mem_stack_release_to, ctx->eax, ctx->ecx);
    ctx->eax = Read32(kMarkStack);
    Write32(ctx->eax + kStackTop, Read32(kMarkTop));
}
}  // namespace
}  // namespace guest

// No arguments, plain ret: one fixed line on the log device under event name 763 (dropped
// there when that name is suppressed).
GUEST_FUNCTION(0x146b10, event_log_fixed_line) {
    GuardFrameEnter(ctx, 0x1a50b0, 12);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x146b4d, output_device_logf_event, Read32(kLogDevice), kFixedLineEvent,
              kFixedLineFormat);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// One stack word that is not read, ret 4: back to the saved mark, and every listed item
// loses one lock, last slot first, without a test.
GUEST_FUNCTION(0x146e00, saved_mark_pop_and_cache_unlock) {
    GuardFrameEnter(ctx, 0x1a50c0, 12);
    SetTryState(ctx, 0);
    ReleaseToMark(ctx, 0x146e40);
    while (Read32(kPinnedCursor) > kPinnedItems) {
        Write32(kPinnedCursor, Read32(kPinnedCursor) - 4);
        ctx->eax = Read32(Read32(kPinnedCursor));
        Write32(ctx->eax + kCacheItemLock, Read32(ctx->eax + kCacheItemLock) + (0u - kCacheLockStep));
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// No arguments, plain ret: the global memory stack's top and top chunk into the saved mark;
// eax = the stack.
GUEST_FUNCTION(0x14a6e0, saved_mark_take) {
    ctx->eax = kGlobalMemStack;
    Write32(kMarkStack, ctx->eax);
    Write32(kMarkTop, Read32(ctx->eax + kStackTop));
    Write32(kMarkChunk, Read32(ctx->eax + kStackTopChunk));
    return Ret(ctx);
}

// No arguments, plain ret: back to the saved mark, and the list emptied last slot first; an
// item loses one lock only while its lock word, signed, is at least one lock.
GUEST_FUNCTION(0x14a710, saved_mark_pop_and_unpin_locked) {
    GuardFrameEnter(ctx, 0x1a50f0, 12);
    SetTryState(ctx, 0);
    ReleaseToMark(ctx, 0x14a750);
    while (Read32(kPinnedCursor) > kPinnedItems) {
        Write32(kPinnedCursor, Read32(kPinnedCursor) - 4);
        ctx->eax = Read32(Read32(kPinnedCursor));
        ctx->ecx = Read32(ctx->eax + kCacheItemLock);
        if (S32(ctx->ecx) >= S32(kCacheLockStep)) Write32(ctx->eax + kCacheItemLock, ctx->ecx - kCacheLockStep);
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr uint32_t kActorTimeHolder = 504, kActorBlinkPeriod = 1006, kActorBlinkPhase = 1007;
constexpr uint32_t kRunningTime = 1496;
constexpr uint32_t kBlinkRate = 0x25bd34;
constexpr uint32_t kToggle = 0x46b080, kLastTime = 0x46b084;

uint32_t RunningTimeAt(uint32_t actor) { return Read32(actor + kActorTimeHolder) + kRunningTime; }
}  // namespace
}  // namespace guest

// The three callbacks: cdecl (actor, address of a 32-bit value), plain ret.

// The value becomes 0; eax = its address.
GUEST_FUNCTION(0x146d40, value_zero_always) {
    ctx->eax = Arg(ctx, 1);
    Write32(ctx->eax, 0);
    return Ret(ctx);
}

// k = the integer (x87 rounding) of f32((t K / (n + 1)) + 256 m), with the running time t,
// the blink period byte n and the phase byte m; an odd k zeroes the value. ecx = k.
GUEST_FUNCTION(0x146d50, value_zero_on_blink) {
    ctx->eax = Arg(ctx, 0);
    const double n = static_cast<double>(Read8(ctx->eax + kActorBlinkPeriod) + 1u);
    const double m = static_cast<double>(Read8(ctx->eax + kActorBlinkPhase) << 8);
    const double t = ReadF32(RunningTimeAt(ctx->eax));
    // tree-check f32-rounding-unstored: x is then rounded to f32 before its integer conversion
    const float x = static_cast<float>(t * ReadF32(kBlinkRate) / n + m);
    ctx->ecx = FpuToInt32(ctx, x);
    if (ctx->ecx & 1) Write32(Arg(ctx, 1), 0);
    return Ret(ctx);
}

// Each change of the running time (a NaN never equals) flips the shared toggle and keeps the
// time; eax = the toggle, and a toggle of 1 zeroes the value. "store t into 0x46b084" leaves
// open whether the word is copied or the value the compare loaded is stored from the x87
// (which would quiet a signalling NaN): the word is copied, the one reading under which the
// kept time is the time itself, bit for bit, whatever its value.
GUEST_FUNCTION(0x146db0, value_zero_every_other_change) {
    const uint32_t time = RunningTimeAt(Arg(ctx, 0));
    if (!(ReadF32(kLastTime) == ReadF32(time))) {
        Write32(kLastTime, Read32(time));
        Write32(kToggle, Read32(kToggle) ^ 1);
    }
    ctx->eax = Read32(kToggle);
    if (ctx->eax != 0) Write32(Arg(ctx, 1), 0);
    return Ret(ctx);
}

namespace guest {
namespace {
// cdecl (stack, count, alignment): eax = count elements of `element` bytes on the stack.
void ArrayPush(GuestContext* ctx, uint32_t element, uint32_t chunk_return) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    MemStackPush(ctx, ctx->esi, Stack(ctx, 0xC) * element, Stack(ctx, 0x10), chunk_return);
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x14f330, mem_stack_push_array_120) {
    ArrayPush(ctx, 120, 0x14f361);
    return Ret(ctx);
}
GUEST_FUNCTION(0x14f380, mem_stack_push_array_4) {
    ArrayPush(ctx, 4, 0x14f3b1);
    return Ret(ctx);
}
GUEST_FUNCTION(0x14f3d0, mem_stack_push_array_8) {
    ArrayPush(ctx, 8, 0x14f401);
    return Ret(ctx);
}
GUEST_FUNCTION(0x14f420, mem_stack_push_array_12) {
    ArrayPush(ctx, 12, 0x14f451);
    return Ret(ctx);
}

// cdecl (a, b), pair addresses: eax = b's key (+4) - a's key, wrapping.
GUEST_FUNCTION(0x14f320, pair_key_compare_desc) {
    ctx->eax = Arg(ctx, 1);
    ctx->ecx = Arg(ctx, 0);
    ctx->eax = Read32(ctx->eax + 4) - Read32(ctx->ecx + 4);
    return Ret(ctx);
}

namespace guest {
namespace {
// The two sorts' orders, largest key first: b's key minus a's. Record addresses keyed by
// the record's f32 at +8, the difference converted to an integer under the control word's
// rounding (so keys that round to a difference of 0 are equal); 8-byte pairs keyed by their
// i32 at +4, the wrapping difference.
constexpr uint32_t kSortRanges = 32;

int32_t RecordF32Order(const GuestContext* ctx, uint32_t a, uint32_t b) {
    return S32(FpuToInt32(ctx, static_cast<double>(ReadF32(Read32(b) + 8)) - ReadF32(Read32(a) + 8)));
}
int32_t PairKeyOrder(uint32_t a, uint32_t b) { return S32(Read32(b + 4) - Read32(a + 4)); }
}  // namespace
}  // namespace guest

// cdecl (array of record addresses, count): sorted by the records' f32 at +8, largest first;
// keys whose difference rounds to 0 compare equal.
GUEST_FUNCTION(0x14f940, pointer_array_sort_by_f32_8) {
    lighting::RangeQuickSort(ctx, 4, kSortRanges,
                             [ctx](uint32_t a, uint32_t b) { return RecordF32Order(ctx, a, b); });
    return Ret(ctx);
}

// cdecl (array of 8-byte pairs, count): sorted by the i32 at +4, largest first.
GUEST_FUNCTION(0x14fae0, pair_array_sort_by_key) {
    lighting::RangeQuickSort(ctx, 8, kSortRanges, PairKeyOrder);
    return Ret(ctx);
}

namespace guest {
namespace {
// TransformedPoint and ViewFrame fields.
constexpr uint32_t kPointOutcode = 12, kScreenX = 16, kScreenY = 20, kRow = 24, kProjectionScale = 28;
constexpr uint32_t kPointNormal = 52, kReflectionU = 104, kReflectionV = 108;
constexpr uint32_t kViewCentreX = 192, kViewCentreY = 196, kViewProjection = 220;
constexpr uint32_t kSideLeft = 236, kSideTop = 240, kSideRight = 244, kSideBottom = 248;
constexpr uint32_t kRowBias = 0x297a4c;
// The last point's side distances, and the outcode byte pair of each (by its sign bit).
constexpr uint32_t kDistanceRightEdge = 0x46b0e0, kDistanceBottomEdge = 0x46b0e4, kDistanceTopEdge = 0x46b0e8,
                   kDistanceLeftEdge = 0x46b0ec;
constexpr uint32_t kOutcodeOfRightEdge = 0x25c2d4, kOutcodeOfBottomEdge = 0x25c2d0, kOutcodeOfTopEdge = 0x25c2d8,
                   kOutcodeOfLeftEdge = 0x25c2dc;
// Reflection coordinates: (one + T) times the view's scale, times the texture scale.
constexpr uint32_t kSceneFrame = 100, kReflectionOne = 0x22f1d4, kReflectionScale = 0x24f358;
constexpr uint32_t kReflectionScaleU = 0x46b1bc, kReflectionScaleV = 0x46b1b8;

uint8_t OutcodeOf(uint32_t table, uint32_t distance) { return Read8(table + (Read32(distance) >> 31)); }
}  // namespace
}  // namespace guest

// this-call (point; view frame), ret 4: rz = projection / z into +28 (no test for z = 0),
// the screen position from rz at x87 precision, and the row from the stored screen y;
// eax = the row.
GUEST_FUNCTION(0x14f470, float_transform_helper_14f470) {
    const uint32_t point = ctx->ecx, view = Arg(ctx, 0);
    const double rz = static_cast<double>(ReadF32(view + kViewProjection)) / ReadF32(point + 8);
    WriteF32(point + kProjectionScale, static_cast<float>(rz));
    WriteF32(point + kScreenX, static_cast<float>(ReadF32(view + kViewCentreX) + ReadF32(point) * rz));
    WriteF32(point + kScreenY, static_cast<float>(ReadF32(view + kViewCentreY) + ReadF32(point + 4) * rz));
    // tree-check f32-store-reloaded: "row = (stored screen y − f32 at 0x297a4c)"
    ctx->eax = FpuToInt32(ctx, static_cast<double>(ReadF32(point + kScreenY)) - ReadF32(kRowBias));
    Write32(point + kRow, ctx->eax);
    return Ret(ctx, 4);
}

// this-call (point; view frame), ret 4: the four side distances into their globals (f32), and
// the outcode from their sign bits (-0 counts as negative) into +12; eax = the outcode.
GUEST_FUNCTION(0x14f4e0, point_clip_outcode) {
    const uint32_t point = ctx->ecx, view = Arg(ctx, 0);
    const double x = ReadF32(point), y = ReadF32(point + 4), z = ReadF32(point + 8);
    WriteF32(kDistanceLeftEdge, static_cast<float>(x + z * ReadF32(view + kSideLeft)));
    WriteF32(kDistanceTopEdge, static_cast<float>(y + z * ReadF32(view + kSideTop)));
    WriteF32(kDistanceBottomEdge, static_cast<float>(z * ReadF32(view + kSideBottom) - y));
    WriteF32(kDistanceRightEdge, static_cast<float>(z * ReadF32(view + kSideRight) - x));
    ctx->eax = OutcodeOf(kOutcodeOfLeftEdge, kDistanceLeftEdge) | OutcodeOf(kOutcodeOfTopEdge, kDistanceTopEdge) |
               OutcodeOf(kOutcodeOfRightEdge, kDistanceRightEdge) | OutcodeOf(kOutcodeOfBottomEdge, kDistanceBottomEdge);
    Write8(point + kPointOutcode, ctx->eax);
    return Ret(ctx, 4);
}

// this-call (destination; source), ret 4: bytes 0-51 as a block, the 16-byte groups at +52,
// +68 and +84, then the word at +100; eax = the destination.
GUEST_FUNCTION(0x14f5a0, record104_copy) {
    const uint32_t source = Arg(ctx, 0);
    ctx->eax = ctx->ecx;
    CopyWords(ctx->eax, source, 13);
    for (uint32_t o = 52; o < 100; o += 16) CopyWords(ctx->eax + o, source + o, 4);
    Write32(ctx->eax + 100, Read32(source + 100));
    return Ret(ctx, 4);
}

// esi = point, one stack word (the scene record) that the caller pops: the position's
// direction N reflected about the normal W (R = N - 2 (W.N) W, the first two products
// rounded to f32), turned by the scene's frame (+100), gives the reflection coordinates.
// The three vectors lie in the routine's frame: N at [esp], R at [esp+12], T at [esp+24].
GUEST_FUNCTION(0x14f890, point_reflection_uv) {
    ctx->esp -= 36;
    const uint32_t n = ctx->esp, r = ctx->esp + 12, turned = ctx->esp + 24;
    CallThiscall(ctx, 0x14f8a3, vector3_normal_unchecked, ctx->esi, n);
    const uint32_t w = ctx->esi + kPointNormal;
    const double dot = (static_cast<double>(ReadF32(w)) * ReadF32(n) + static_cast<double>(ReadF32(w + 4)) * ReadF32(n + 4)) +
                       static_cast<double>(ReadF32(w + 8)) * ReadF32(n + 8);
    const double t = dot + dot;
    // tree-check f32-rounding-unstored: the products t x W.x and t x W.y are rounded to f32 first
    const double tx = static_cast<float>(t * ReadF32(w)), ty = static_cast<float>(t * ReadF32(w + 4));
    WriteF32(r, static_cast<float>(ReadF32(n) - tx));
    WriteF32(r + 4, static_cast<float>(ReadF32(n + 4) - ty));
    WriteF32(r + 8, static_cast<float>(ReadF32(n + 8) - t * ReadF32(w + 8)));
    CallCdecl(ctx, 0x14f8f0, vector3_transform_direction_by_coords48, Stack(ctx, 40) + kSceneFrame, r, turned);
    const double one = ReadF32(kReflectionOne), scale = ReadF32(kReflectionScale);
    WriteF32(ctx->esi + kReflectionU,
             static_cast<float>(scale * (ReadF32(kReflectionScaleU) * (one + ReadF32(turned)))));
    WriteF32(ctx->esi + kReflectionV,
             static_cast<float>(scale * (ReadF32(kReflectionScaleV) * (one + ReadF32(turned + 4)))));
    ctx->esp += 36;
    return Ret(ctx);
}
