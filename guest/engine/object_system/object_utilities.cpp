// Small services of the object system and the archives: inserting array elements, the
// outer-chain test, the state-frame and early object-header constructors, the archive
// that only counts memory, and the archive base's destructor.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13580, mem_copy);
GUEST_EXTERN(0x30330, dyn_array_realloc);

namespace guest {
namespace {
constexpr uint32_t kScriptFrameVtable = 0x22f434, kStateFrameVtable = 0x233084;
constexpr uint32_t kRootObjectVtable = 0x233088;
constexpr uint32_t kCountingArchiveVtable = 0x2330e0, kArchiveBaseVtable = 0x2295c0;
constexpr uint32_t kArchiveBaseDestruct = 0x35e40;
constexpr uint32_t kObjectsInitialised = 0x385050, kPendingObjects = 0x385064;
constexpr uint32_t kOuter = 24, kClass = 36;

// dyn_array_insert from step 1: esi = the array, edi = its old count, ebx = the element
// size, below the three saved registers the return address and (index, n, size).
void InsertFromStep1(GuestContext* ctx) {
    uint32_t index = Stack(ctx, 0x10), n = Stack(ctx, 0x14);
    ctx->eax = ctx->edi + n;
    Write32(ctx->esi + 4, ctx->eax);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, ctx->eax + static_cast<uint32_t>(S32(3 * ctx->eax) / 8) + 32);
        CallThiscall(ctx, 0x35c8a, dyn_array_realloc, ctx->esi, ctx->ebx);
    }
    uint32_t data = Read32(ctx->esi);
    CallCdecl(ctx, 0x35cb2, mem_copy, data + (index + n) * ctx->ebx, data + index * ctx->ebx,
              (ctx->edi - index) * ctx->ebx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}
}  // namespace
}  // namespace guest

// this-call (index, n, element size), ret 12: n uninitialised elements at index, the later
// ones moved up.
GUEST_FUNCTION(0x35c50, dyn_array_insert) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 4);
    ctx->ebx = Stack(ctx, 0x18);
    InsertFromStep1(ctx);
    return Ret(ctx, 12);
}

GUEST_ENTRY(0x35c5c, dyn_array_insert_35c5c) {
    InsertFromStep1(ctx);
    return Ret(ctx, 12);
}

// this-call (outer), ret 4: 1 when outer lies on the object's outer chain, or is 0.
// The guest walks for ever around a chain that loops without meeting outer; here the
// loop is found (the walk's tortoise jumps to it at every power of two) and ends the walk
// as the chain's end would.
GUEST_FUNCTION(0x35cc0, object_is_in) {
    uint32_t outer = Arg(ctx, 0);
    uint32_t tortoise = ctx->ecx, steps = 0, limit = 1;
    for (ctx->eax = Read32(ctx->ecx + kOuter); ctx->eax != 0; ctx->eax = Read32(ctx->eax + kOuter)) {
        if (ctx->eax == outer) {
            ctx->eax = 1;
            return Ret(ctx, 4);
        }
        if (ctx->eax == tortoise) break;
        if (++steps == limit) {
            tortoise = ctx->eax;
            steps = 0;
            limit *= 2;
        }
        YieldCheck(ctx);
    }
    ctx->eax = outer == 0 ? 1 : 0;
    return Ret(ctx, 4);
}

// this-call (object), ret 4 -> eax = the frame: the object's script state, every probe on.
GUEST_FUNCTION(0x35cf0, state_frame_construct) {
    uint32_t object = Arg(ctx, 0);
    ctx->eax = ctx->ecx;
    Write32(ctx->eax, kScriptFrameVtable);
    Write32(ctx->eax + 4, object != 0 ? Read32(object + kClass) : 0);
    Write32(ctx->eax + 8, object);
    Write32(ctx->eax + 12, 0);
    Write32(ctx->eax + 16, 0);
    Write32(ctx->eax + 20, 0);
    Write32(ctx->eax, kStateFrameVtable);
    Write32(ctx->eax + 24, Read32(object + kClass));  // an object is required here
    Write32(ctx->eax + 36, 0);
    Write32(ctx->eax + 28, 0xFFFFFFFF);
    Write32(ctx->eax + 32, 0xFFFFFFFF);
    return Ret(ctx, 4);
}

// Inside an instruction of the constructor: what its bytes decode to before they run into
// the stores is not known here, and the game never enters it.
GUEST_UNTRANSLATED_ENTRY(0x35d04, state_frame_construct_35d04);

// this-call (unused, name, outer, flags), ret 16 -> eax = the object: the header of an
// object made before the object system runs, which then waits on the pending list.
GUEST_FUNCTION(0x35d40, object_base_construct_static) {
    ctx->eax = ctx->ecx;
    Write32(ctx->eax + 4, 0xFFFFFFFF);
    Write32(ctx->eax + 20, 0xFFFFFFFF);
    Write32(ctx->eax + 28, Arg(ctx, 3) | 0x4000000);
    Write32(ctx->eax, kRootObjectVtable);
    Write32(ctx->eax + 8, 0);
    Write32(ctx->eax + 12, 0);
    Write32(ctx->eax + 16, 0);
    Write32(ctx->eax + kOuter, Arg(ctx, 2));
    Write32(ctx->eax + 32, Arg(ctx, 1));
    if (Read32(kObjectsInitialised) == 0) {
        Write32(ctx->eax + 20, Read32(kPendingObjects));
        Write32(kPendingObjects, ctx->eax);
    }
    return Ret(ctx, 16);
}

// this-call (object), ret 4 -> eax = the archive: a 56-byte archive that moves nothing
// and sums the sizes reported to its count-bytes slot, run over the object's serialise.
// An exception that passes the serialise destroys the archive as an archive base; the
// frame's unwind step has no address here, so a host unwind action does it.
GUEST_FUNCTION(0x35da0, archive_count_mem_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t fields[] = {kCountingArchiveVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0};
    for (uint32_t i = 0; i < 14; ++i) Write32(ctx->esi + 4 * i, fields[i]);
    ctx->ecx = Stack(ctx, 8);  // the object
    HostUnwindActionEnter(ctx, kArchiveBaseDestruct, ctx->esi);
    ctx->eax = Read32(ctx->ecx);
    CallThiscall(ctx, 0x35e0f, Read32(ctx->eax + 40), ctx->ecx, ctx->esi);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (bytes in use, bytes reserved), ret 8: the counting archive's slot 5.
GUEST_FUNCTION(0x35e20, archive_count_mem_count_bytes) {
    Write32(ctx->ecx + 48, Read32(ctx->ecx + 48) + Arg(ctx, 0));
    Write32(ctx->ecx + 52, Read32(ctx->ecx + 52) + Arg(ctx, 1));
    return Ret(ctx, 8);
}

// this-call: the archive base's vtable back in place.
GUEST_FUNCTION(0x35e40, archive_base_destruct) {
    Write32(ctx->ecx, kArchiveBaseVtable);
    return Ret(ctx);
}
