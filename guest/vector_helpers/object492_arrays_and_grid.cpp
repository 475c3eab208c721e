// The typed and lazily loaded arrays, the object204, object244, object360 and object492
// members, and the small routines at the module's tail: the collision extent of an actor,
// the collision-grid conversions and counters, and arrays placed on a memory stack.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kGridBaseVtable = 0x23f73c;
constexpr uint32_t kQueryTag = 0x447f3c;
constexpr uint32_t kGridStatistics[] = {0x447f40, 0x447f44, 0x447f4c, 0x447f50};
constexpr uint32_t kGridOffset = 0x231208;  // f32
constexpr uint32_t kGridScale = 0x23f7b8;   // f32
constexpr int32_t kLastGridCell = 16383;

constexpr uint32_t kActorVirtualCollisionOwner = 43;  // the object whose slot 27 gives the box
constexpr uint32_t kOwnerVirtualBoundingBox = 27;
constexpr uint32_t kGridVirtualQuery = 4;
}  // namespace
}  // namespace guest

// ---- collision extent and grid ----

// this-call on the actor (result), ret 4: (radius, radius, height). y and z are float
// stores, x a plain copy of the radius word.
GUEST_FUNCTION(0x67010, actor_get_collision_extent) {
    ctx->eax = Arg(ctx, 0);
    FldF32(ctx, ctx->ecx + 988);
    ctx->edx = Read32(ctx->ecx + 988);
    FldF32(ctx, ctx->ecx + 992);
    Fxch(ctx);
    FstpF32(ctx, ctx->eax + 4);
    Write32(ctx->eax, ctx->edx);
    FstpF32(ctx, ctx->eax + 8);
    return Ret(ctx, 4);
}

// this-call, ecx not read (x, y, z by value; &ix, &iy, &iz), ret 24: each component
// becomes (c + offset) * scale stored as a float, converted by the control word and
// clamped to 0..16383. eax = the z index.
GUEST_FUNCTION(0x67080, float_to_grid_index) {
    for (uint32_t i = 0; i < 3; ++i) {
        const double c = ReadF32(ctx->esp + 4 + 4 * i);
        const float t = static_cast<float>((c + ReadF32(kGridOffset)) * ReadF32(kGridScale));
        int32_t n = S32(FpuToInt32(ctx, t));
        if (n < 0) n = 0;
        if (n > kLastGridCell - 1) n = kLastGridCell;
        ctx->eax = static_cast<uint32_t>(n);
        Write32(Arg(ctx, 3 + i), ctx->eax);
    }
    return Ret(ctx, 24);
}

// this-call on the collision grid (actor, &x low, &x high, &y low, &y high, &z low,
// &z high), ret 28. Guard frame: [ebp+8] the actor, [ebp-0x34] the local box; esi = the
// grid for the two conversions. Entry 1 (0x6717f) is the slot-43 call, with the frame
// built, esi = the grid and ecx = the actor.
namespace guest {
static void actor_grid_cell_range_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto owner_call;
    GuardFrameEnter(ctx, 0x19cf90, 40);
    ctx->esi = ctx->ecx;
    ctx->ecx = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
owner_call:
    Call(ctx, 0x67187, VirtualTarget(ctx->ecx, kActorVirtualCollisionOwner));
    ctx->ecx = ctx->eax;
    PushArgs(ctx, ctx->ebp - 0x34, Read32(ctx->ebp + 8));
    Call(ctx, 0x67193, VirtualTarget(ctx->ecx, kOwnerVirtualBoundingBox));
    // The box's corners, low then high; its valid byte is not read.
    for (uint32_t corner = 0; corner < 2; ++corner) {
        const uint32_t box = ctx->ebp - 0x34 + 12 * corner;
        PushArgs(ctx, Read32(box), Read32(box + 4), Read32(box + 8), Read32(ctx->ebp + 0xC + 4 * corner),
                 Read32(ctx->ebp + 0x14 + 4 * corner), Read32(ctx->ebp + 0x1C + 4 * corner));
        ctx->ecx = ctx->esi;
        Call(ctx, corner == 0 ? 0x671b5 : 0x671d8, float_to_grid_index);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 28);
}
}  // namespace guest
GUEST_FUNCTION(0x67150, actor_grid_cell_range) { actor_grid_cell_range_body(ctx, 0); }
GUEST_ENTRY(0x6717f, actor_grid_cell_range_6717f) { actor_grid_cell_range_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x671f8, actor_grid_cell_range_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6720c, actor_grid_cell_range_unwind_funclet, 0x23f7bc);

// this-call (flags), ret 4: puts the base vtable back and frees this when bit 0 is set.
GUEST_FUNCTION(0x67050, collision_grid_base_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kGridBaseVtable);
    if (Stack(ctx, 8) & 1) {
        ctx->ecx = Read32(kAllocatorGlobal);
        Push(ctx, ctx->esi);
        Call(ctx, 0x6706c, VirtualTarget(ctx->ecx, 2));
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// No arguments: zeroes the four statistics counters; eax = 0.
GUEST_FUNCTION(0x66e80, collision_grid_stats_reset) {
    ctx->eax = 0;
    for (uint32_t counter : kGridStatistics) Write32(counter, ctx->eax);
    return Ret(ctx);
}

// cdecl (actor): the actor's query mark = query tag + 1, so the next query skips it.
GUEST_FUNCTION(0x66ea0, collision_tag_mark_next) {
    ctx->eax = Read32(kQueryTag) + 1;
    Write32(Arg(ctx, 0) + 596, ctx->eax);
    return Ret(ctx);
}

// this-call (a1, vector A, vector B, vector C, a11), ret 44, under a guard frame: slot 4
// of the same object with (a1, A, B, C, a11, 0, 1, 0); eax = its result.
GUEST_FUNCTION(0x66ec0, collision_grid_call_with_defaults) {
    GuardFrameEnter(ctx, 0x19cf80, 12);
    SetTryState(ctx, 0);
    PushArgs(ctx, 0u, 1u, 0u);
    for (uint32_t k = 0; k < 11; ++k) Push(ctx, Read32(ctx->ebp + 0x30 - 4 * k));
    // The pushes above are right to left: a11 first, a1 last.
    Call(ctx, 0x66f10, VirtualTarget(ctx->ecx, kGridVirtualQuery));
    GuardFrameLeave(ctx);
    return Ret(ctx, 44);
}
// Inside the prologue; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x66ecd, collision_grid_call_with_defaults_66ecd);
GUEST_RETHROW_FUNCLET(0x66f50, collision_grid_call_with_defaults_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x66f64, collision_grid_call_with_defaults_unwind_funclet, 0x23f770);

// ---- small helpers ----

// cdecl (a, b): swaps the three words; eax = a.
GUEST_FUNCTION(0x66f80, vector3_swap) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    uint32_t saved[3];
    for (uint32_t i = 0; i < 3; ++i) saved[i] = Read32(a + 4 * i);
    for (uint32_t i = 0; i < 3; ++i) Write32(a + 4 * i, Read32(b + 4 * i));
    for (uint32_t i = 0; i < 3; ++i) Write32(b + 4 * i, saved[i]);
    ctx->eax = a;
    return Ret(ctx);
}

// cdecl (element size s, memory stack, count n, alignment a): places s * n bytes at the
// stack's top aligned to a; when that passes the chunk's end (unsigned), a new chunk of
// at least s * n + a bytes is taken and the block placed again, unchecked.
GUEST_FUNCTION(0x66fc0, mem_stack_operator_new) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x10);                    // the stack
    ctx->edi = Stack(ctx, 0xC) * Stack(ctx, 0x14);  // b = s * n
    const uint32_t align = Stack(ctx, 0x18);
    ctx->eax = (Read32(ctx->esi) + align - 1) & (0u - align);
    Write32(ctx->esi, ctx->eax + ctx->edi);
    if (Read32(ctx->esi) > Read32(ctx->esi + 4)) {
        PushArgs(ctx, ctx->edi + align);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x66ff7, mem_stack_alloc_chunk);
        const uint32_t a = Stack(ctx, 0x18);
        ctx->eax = (Read32(ctx->esi) + a - 1) & (0u - a);
        Write32(ctx->esi, ctx->eax + ctx->edi);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
