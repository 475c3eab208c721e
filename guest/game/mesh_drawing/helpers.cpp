// The drawing helpers of the mesh drawing file that the view renderer calls: the random
// value tables, the projection of a point into a view and of an actor's location into a
// frame, a coordinate frame mirrored through a plane, the sort of a record-pointer array
// by key and flag, the memory-stack array of 76-byte records and the copy of a row-list
// table, and one script event with a single word.
// The random tables' guard has no frame handler or slots in the image: it is a host guard
// with the routine's name text, so nothing reaches its two handlers; the name one is built
// in the plain form, the text rethrow (whose slots are not known) is not. Return addresses of
// the calls are chosen inside each routine. Floating-point values stay on the x87 stack
// (double here) until the guest stores them.
#include "guest/game/mesh_drawing/mesh_drawing.h"

GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace mesh_drawing;

float Round32(double v) { return static_cast<float>(v); }
}  // namespace
}  // namespace guest

// ---- random value tables ----

namespace guest {
namespace {
constexpr uint32_t kStepTable = 0x46bc98, kSmoothTable = 0x46c098, kFreshTable = 0x46c498, kLastStep = 0x46c898;
// The clamp's bounds are the drawing's zero and unit.
constexpr uint32_t kClockScale = 0x25c6e0, kStepFactor = 0x251b30, kLowBound = kZero, kHighBound = kUnit;
constexpr uint32_t kRandomTablesName = 0x25c6b0;

uint32_t Entry(uint32_t table, uint32_t index) { return table + 4 * (index & 0xFF); }
// A new step towards the entry's fresh value: (fresh - smooth) × K, from the f32 values the
// two tables hold (after a reset's draw, the smooth value as stored, not the draw itself).
void RenewStep(uint32_t index) {
    WriteF32(Entry(kStepTable, index),
             Round32((Float(Entry(kFreshTable, index)) - Float(Entry(kSmoothTable, index))) * Float(kStepFactor)));
}
}  // namespace
}  // namespace guest

// stdcall (f32 clock), ret 4: the fresh table redrawn, the smooth table moved on by the
// clock steps since the last call (or reset after a jump), clamped, and the step kept.
GUEST_FUNCTION(0x158230, random_tables_update) {
    HostGuardEnter(ctx, kRandomTablesName);
    const uint32_t clock_slot = ctx->esp + kHostGuardBytes + 4;
    FldF32(ctx, clock_slot);
    St(ctx, 0) = St(ctx, 0) * ReadF64(kClockScale);
    Call(ctx, 0x15826e, crt_ftol);
    const uint32_t now = ctx->eax;
    for (uint32_t i = 0; i < 256; ++i) {
        Call(ctx, 0x158281, math_frand);
        FstpF32(ctx, Entry(kFreshTable, i));
        YieldCheck(ctx);
    }
    const uint32_t last = Read32(kLastStep);
    // Incremental while now - last is 0 to 15 in its low 28 bits.
    if (last != 0 && Shl<uint32_t>(now - last, 4) < 256) {
        const uint32_t first = Shl<uint32_t>(last, 4) & 0xFF, end = Shl<uint32_t>(now, 4) & 0xFF;
        // The groups of the steps passed get new targets and do not move on this call.
        for (uint32_t j = first; j != end; j = (j + 1) & 0xFF) {
            RenewStep(j);
            YieldCheck(ctx);
        }
        // The others move by the number of steps, which the argument slot holds.
        Write32(clock_slot, (now - last) & 0xFF);
        uint32_t j = end;
        do {
            FildI32(ctx, clock_slot);
            const double moved = Float(Entry(kSmoothTable, j)) + Float(Entry(kStepTable, j)) * FpuPop(ctx);
            WriteF32(Entry(kSmoothTable, j), Round32(moved));
            j = (j + 1) & 0xFF;
            YieldCheck(ctx);
        } while (j != first);
    } else {
        for (uint32_t i = 0; i < 256; ++i) {
            Call(ctx, 0x15832c, math_frand);
            FstpF32(ctx, Entry(kSmoothTable, i));
            RenewStep(i);
            YieldCheck(ctx);
        }
    }
    // Below LO becomes LO; not below HI (a NaN included) becomes HI.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t entry = Entry(kSmoothTable, i);
        if (Float(entry) < Float(kLowBound)) {
            Write32(entry, Read32(kLowBound));
        } else if (!(Float(entry) < Float(kHighBound))) {
            Write32(entry, Read32(kHighBound));
        }
        YieldCheck(ctx);
    }
    Write32(kLastStep, now);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x158395, random_tables_update_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x1583a9, random_tables_update_unwind_funclet, kRandomTablesName);

// ---- projection into a view ----

namespace guest {
namespace {
// The axes of the view's CoordsFrame.
constexpr uint32_t kViewAxisX = kViewCoords + 12, kViewAxisY = kViewCoords + 24, kViewAxisZ = kViewCoords + 36;
// The last point's four clip values and the outcode tables, two bytes each (non-negative,
// negative).
constexpr uint32_t kClipLeft = 0x47542c, kClipTop = 0x475428, kClipRight = 0x475420, kClipBottom = 0x475424;
constexpr uint32_t kOutcodeLeft = 0x25c74c, kOutcodeTop = 0x25c748, kOutcodeRight = 0x25c744,
                   kOutcodeBottom = 0x25c740;
constexpr uint32_t kRowOffset = 0x29b498;
// ProjectedPoint fields.
constexpr uint32_t kOutcode = 12, kScreenX = 16, kScreenY = 20, kScreenRow = 24, kDepthFactor = 28;

uint8_t OutcodeBit(uint32_t table, uint32_t clip_value) { return Read8(table + (Read32(clip_value) >> 31)); }
}  // namespace
}  // namespace guest

// cdecl (out, view, point): al = the outcode. The view-space position, the clip values
// and the depth factor are always written, the screen values only for a point inside.
// eax is the outcode, zero-extended.
GUEST_FUNCTION(0x1584f0, view_project_point) {
    const uint32_t out = Arg(ctx, 0), view = Arg(ctx, 1), point = Arg(ctx, 2);
    const uint32_t origin = view + kViewCoords;
    const double dx = Float(point) - Float(origin), dy = Float(point + 4) - Float(origin + 4),
                 dz = Float(point + 8) - Float(origin + 8);
    const uint32_t axes[3] = {view + kViewAxisX, view + kViewAxisY, view + kViewAxisZ};
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t a = axes[k];
        WriteF32(out + 4 * k, Round32((dx * Float(a) + dy * Float(a + 4)) + dz * Float(a + 8)));
    }
    // tree-check f32-store-reloaded: "With x, y, z the three f32 just stored: L = x + z × (+236); T = y + z × (+240)"
    const double x = Float(out), y = Float(out + 4), z = Float(out + 8);
    WriteF32(kClipLeft, Round32(x + z * Float(view + kViewLeftSlope)));
    WriteF32(kClipTop, Round32(y + z * Float(view + kViewTopSlope)));
    WriteF32(kClipRight, Round32(z * Float(view + kViewRightSlope) - x));
    WriteF32(kClipBottom, Round32(z * Float(view + kViewBottomSlope) - y));
    WriteF32(out + kDepthFactor, Round32(Float(view + kViewProjection) / z));
    const uint8_t outcode = OutcodeBit(kOutcodeLeft, kClipLeft) | OutcodeBit(kOutcodeTop, kClipTop) |
                            OutcodeBit(kOutcodeRight, kClipRight) | OutcodeBit(kOutcodeBottom, kClipBottom);
    Write8(out + kOutcode, outcode);
    if (outcode == 0) {
        // tree-check f32-store-reloaded: "with w the f32 at out +28 and x, y the stored f32 view-space values"
        const double w = Float(out + kDepthFactor);
        WriteF32(out + kScreenX, Round32(Float(view + kViewCentreX) + x * w));
        const double sy = Float(view + kViewCentreY) + y * w;
        WriteF32(out + kScreenY, Round32(sy));
        // The row from the unrounded screen y, by the control word's rounding.
        Write32(out + kScreenRow, x87_round_to_int32(ctx, sy - Float(kRowOffset)));
    }
    ctx->eax = outcode;
    return Ret(ctx);
}

// this-call on a 24-byte entry (frame, actor, first, second), ret 16: eax = the entry =
// {the actor's location in the frame, the actor, first, second}.
GUEST_FUNCTION(0x158c70, view_actor_entry_construct) {
    constexpr uint32_t kActorLocation = 620;
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t location = ctx->esp + 4;
    const uint32_t frame = Stack(ctx, 0x14), actor = Stack(ctx, 0x18);
    CallCdecl(ctx, 0x158c8c, vector3_transform_point_by_coords48, frame, actor + kActorLocation, location);
    CopyWords(ctx->esi, location, 3);
    Write32(ctx->esi + 12, Stack(ctx, 0x18));
    Write32(ctx->esi + 20, Stack(ctx, 0x20));
    Write32(ctx->esi + 16, Stack(ctx, 0x1C));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 16);
}

// ---- a frame mirrored through a plane ----

namespace guest {
namespace {
// One axis reflected as a direction into the local frame: k = 2 (A · n) with the dot
// product summed in the given order, x = A.x - n.x k at x87 precision, y and z with their
// products stored as f32 first.
void MirrorVector(uint32_t from, uint32_t to, uint32_t normal, double dot) {
    const double k = 2.0 * dot;
    WriteF32(to, Round32(Float(from) - Float(normal) * k));
    // tree-check f32-rounding-unstored: n.y x k is first stored as f32 and then subtracted
    WriteF32(to + 4, Round32(Float(from + 4) - Round32(Float(normal + 4) * k)));
    // tree-check f32-rounding-unstored: n.z x k is first stored as f32 and then subtracted
    WriteF32(to + 8, Round32(Float(from + 8) - Round32(Float(normal + 8) * k)));
}
double Product(uint32_t a, uint32_t n, uint32_t i) { return Float(a + 4 * i) * Float(n + 4 * i); }
}  // namespace
}  // namespace guest

// this-call on a 48-byte frame (out, plane), ret 8: eax = out = the frame mirrored
// through the plane (axes as directions, the origin as a point). The result is built in a
// local frame first, so out may be the frame or the plane.
GUEST_FUNCTION(0x1588a0, coords48_mirror_by_plane) {
    constexpr uint32_t kOrigin = 0, kAxisX = 12, kAxisY = 24, kAxisZ = 36, kDistance = 12;
    ctx->esp -= 48;
    const uint32_t frame = ctx->ecx, local = ctx->esp, out = Stack(ctx, 0x34), n = Stack(ctx, 0x38);
    const uint32_t z = frame + kAxisZ, y = frame + kAxisY, x = frame + kAxisX, o = frame + kOrigin;
    MirrorVector(z, local + kAxisZ, n, (Product(z, n, 1) + Product(z, n, 0)) + Product(z, n, 2));
    MirrorVector(y, local + kAxisY, n, (Product(y, n, 2) + Product(y, n, 0)) + Product(y, n, 1));
    MirrorVector(x, local + kAxisX, n, (Product(x, n, 1) + Product(x, n, 2)) + Product(x, n, 0));
    MirrorVector(o, local + kOrigin, n,
                 ((Product(o, n, 0) + Product(o, n, 1)) + Product(o, n, 2)) - Float(n + kDistance));
    CopyWords(out, local, 12);
    ctx->eax = out;
    ctx->esp += 48;
    return Ret(ctx, 8);
}
// Begins inside one of the routine's x87 stores; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x1588da, coords48_mirror_by_plane_1588da);

// ---- sort of a record-pointer array by key and flag ----

namespace guest {
namespace {
constexpr uint32_t kSortKey = 12, kSortFlags = 16, kSortFlagBit = 0x200000, kSortRanges = 32;

// The compare: the sign of the wrapping key difference; equal keys put a record without
// the flag first (-1 when the first lacks it, whatever the second holds).
int CompareRecords(uint32_t a, uint32_t b) {
    const uint32_t ka = Read32(a + kSortKey), kb = Read32(b + kSortKey);
    if (ka != kb) return S32(ka - kb) < 0 ? -1 : 1;
    if ((Read32(a + kSortFlags) & kSortFlagBit) == 0) return -1;
    return (Read32(b + kSortFlags) & kSortFlagBit) != 0 ? 0 : 1;
}
int CompareAt(uint32_t a, uint32_t b) { return CompareRecords(Read32(a), Read32(b)); }
}  // namespace
}  // namespace guest

// cdecl (data, count): sorts the pointers in place, ascending by the records' key and then
// the flag, by the quicksort over a stack of 32 ranges in the frame that the world
// lighting's sorts use (the longer part deferred, so 32 suffice).
GUEST_FUNCTION(0x1586b0, pointer_array_sort_by_key12) {
    lighting::RangeQuickSort(ctx, 4, kSortRanges, CompareAt);
    return Ret(ctx);
}

// ---- memory-stack arrays and row-list copies ----

// cdecl (stack, count, alignment): eax = an aligned block of count 76-byte records.
GUEST_FUNCTION(0x158660, mem_stack_push_array76) {
    const uint32_t stack = Arg(ctx, 0), count = Arg(ctx, 1), align = Arg(ctx, 2);
    lighting::MemStackPush(ctx, stack, count * 76, align, 0x158690);
    return Ret(ctx);
}

// this-call on a row-list table (source, stack), ret 8: eax = this = a deep copy of the
// source on the stack: the row-head array first, then a mark of the stack, then each
// row's 12-byte nodes in their order.
GUEST_FUNCTION(0x158b50, row_list_table_copy) {
    constexpr uint32_t kFirstRow = 0, kEndRow = 4, kRowHeads = 12, kHolder = 16, kMark = 20;
    constexpr uint32_t kNodeNext = 8;
    const uint32_t table = ctx->ecx, source = Arg(ctx, 0), stack = Arg(ctx, 1);
    CopyWords(table, source, 3);  // first row, end row and the word after them
    const uint32_t rows = Read32(source + kEndRow) - Read32(source + kFirstRow);
    lighting::MemStackPush(ctx, stack, 4 * rows, 8, 0x158b8e);
    Write32(table + kRowHeads, ctx->eax);
    Write32(table + kHolder, stack);
    Write32(table + kMark, stack);
    Write32(table + kMark + 4, Read32(stack + lighting::kStackTop));
    Write32(table + kMark + 8, Read32(stack + lighting::kStackTopChunk));
    for (uint32_t i = 0; S32(i) < S32(Read32(table + kEndRow) - Read32(table + kFirstRow)); ++i) {
        uint32_t node = Read32(Read32(source + kRowHeads) + 4 * i);
        uint32_t link = Read32(table + kRowHeads) + 4 * i;
        while (node != 0) {
            lighting::MemStackPush(ctx, stack, 12, 4, 0x158c0c);
            const uint32_t copy = ctx->eax;
            if (copy != 0) CopyWords(copy, node, 2);
            Write32(link, copy);
            link = copy + kNodeNext;
            node = Read32(node + kNodeNext);
            YieldCheck(ctx);
        }
        Write32(link, 0);
        YieldCheck(ctx);
    }
    ctx->eax = table;
    return Ret(ctx, 8);
}

// ---- script event ----

// this-call (value), ret 4: the event named at 0x4486d0 with the argument's own stack slot
// as its one-word block; the function found is passed on even when it is 0. eax = the
// event call's.
GUEST_FUNCTION(0x158a50, actor_event_4486d0_call) {
    constexpr uint32_t kEventName = 0x4486d0, kEventSlot = 4;
    const uint32_t name = Read32(kEventName), value = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t block = ctx->esp + 8;  // the argument's slot
    Write32(block, value);
    CallThiscall(ctx, 0x158a6a, object_find_function_checked, ctx->esi, name, 0u);
    CallThiscall(ctx, 0x158a7a, VirtualTarget(ctx->esi, kEventSlot), ctx->esi, ctx->eax, block, 0u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
