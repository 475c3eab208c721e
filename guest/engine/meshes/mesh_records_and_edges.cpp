// The mesh builder's record serialisers (sections, corners, source triangles) and the
// operations on its triangle edge lists: add-or-merge of one edge, the edge array's copy
// constructor and its element remover.
// Return addresses are chosen inside each routine. The add-or-merge's frame handler and
// catch slots are not known here: it runs under a host guard that appends its name text,
// and its funclet entries stay untranslated (nothing reaches them). The copy constructor's
// guard frame has no funclet or clean-up of its own, so it runs without one.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6;
constexpr uint32_t kEdgeBytes = 16;
constexpr uint32_t kAddOrMergeName = 0x252e8c;
constexpr uint32_t kArrayFileText = 0x2298e0;
constexpr uint32_t kExprIndexNegative = 0x2298d4;    // line 501
constexpr uint32_t kExprIndexAboveCount = 0x2298c4;  // line 502
constexpr uint32_t kExprRangeAboveCount = 0x2298ac;  // line 503

// slot 1 with (address, length) on the archive in edi.
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, address, length);
}

// The triangle's rest from its slot-6 call: the address +108 pushed, ecx = the current
// archive (the call's this), eax = its vtable, esi = the record; esi and edi of the caller
// saved below.
void TriangleFromReference(GuestContext* ctx) {
    Call(ctx, 0xfc941, Read32(ctx->eax + 4 * kArchiveReference));
    ctx->edi = ctx->eax;  // the archive the reference call returned
    Transfer(ctx, 0xfc94d, ctx->esi + 112, 4);
    Transfer(ctx, 0xfc959, ctx->esi + 116, 4);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

// Copies 16 bytes of an edge.
void CopyEdge(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < kEdgeBytes; i += 4) Write32(to + i, Read32(from + i));
}

// The copy constructor from its start: ebx = this, esi = source; the caller's ebx, esi and
// edi saved.
void CopyEdgesBody(GuestContext* ctx) {
    Write32(ctx->ebx, 0);
    Write32(ctx->ebx + 4, Read32(ctx->esi + 4));
    Write32(ctx->ebx + 8, Read32(ctx->esi + 4));
    CallThiscall(ctx, 0xfd03a, dyn_array_realloc, ctx->ebx, kEdgeBytes);
    Write32(ctx->ebx + 4, 0);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        DynArrayAppendIndex(ctx, ctx->ebx, kEdgeBytes, 0xfd0a6, dyn_array_realloc);
        const uint32_t element = Read32(ctx->ebx) + kEdgeBytes * ctx->eax;
        if (element != 0) CopyEdge(element, Read32(ctx->esi) + kEdgeBytes * ctx->edi);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
}

// The exit: eax = this, the saved registers restored, ret 4.
void CopyEdgesExit(GuestContext* ctx) {
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}

// The whole copy constructor, ret 4 (the routine and its entry inside the set-up).
void CopyEdges(GuestContext* ctx) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    ctx->esi = Stack(ctx, 0x10);
    CopyEdgesBody(ctx);
    CopyEdgesExit(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// cdecl (archive, section), eax = the archive passed in; after the reference the rest goes
// to the archive the reference call returned.
GUEST_FUNCTION(0xfc7f0, mesh_section_serialize) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    const uint32_t archive = ctx->edi;
    Transfer(ctx, 0xfc802, ctx->esi, 4);
    CallThiscall(ctx, 0xfc80d, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, ctx->esi + 4);
    ctx->edi = ctx->eax;
    Transfer(ctx, 0xfc819, ctx->esi + 8, 4);
    Transfer(ctx, 0xfc825, ctx->esi + 12, 2);
    Transfer(ctx, 0xfc831, ctx->esi + 14, 2);
    Transfer(ctx, 0xfc83d, ctx->esi + 16, 2);
    Transfer(ctx, 0xfc849, ctx->esi + 18, 2);
    ctx->eax = archive;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (archive, corner), eax = the archive: position, normal, U and V as eight words.
GUEST_FUNCTION(0xfc860, mesh_corner_serialize) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    for (uint32_t i = 0; i < 8; ++i) Transfer(ctx, 0xfc872 + 0xc * i, ctx->esi + 4 * i, 4);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (archive, triangle), eax = the archive the material reference returned: the three
// corners, the face vector, the material through slot 6, then the flags and the last word.
GUEST_FUNCTION(0xfc8e0, mesh_triangle_serialize) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    CallCdecl(ctx, 0xfc8f5, mesh_corner_serialize, ctx->edi, ctx->esi);
    ctx->edi = ctx->eax;
    CallCdecl(ctx, 0xfc904, mesh_corner_serialize, ctx->edi, ctx->esi + 32);
    ctx->edi = ctx->eax;
    CallCdecl(ctx, 0xfc913, mesh_corner_serialize, ctx->edi, ctx->esi + 64);
    ctx->edi = ctx->eax;
    Transfer(ctx, 0xfc91f, ctx->esi + 96, 4);
    Transfer(ctx, 0xfc92b, ctx->esi + 100, 4);
    Transfer(ctx, 0xfc937, ctx->esi + 104, 4);
    Push(ctx, ctx->esi + 108);
    ctx->eax = Read32(ctx->edi);
    ctx->ecx = ctx->edi;
    TriangleFromReference(ctx);
    return Ret(ctx);
}

// At the material's slot-6 call, with the routine's registers and stack as they are there:
// the call takes its this from ecx, as the call instruction does.
GUEST_ENTRY(0xfc93e, mesh_triangle_serialize_fc93e) {
    guest::TriangleFromReference(ctx);
    return Ret(ctx);
}

// cdecl (edges, key), eax = the index: an edge stored in the opposite direction takes the
// key's triangle as its neighbour; otherwise the key is appended.
GUEST_FUNCTION(0xfcf00, triangle_edge_add_or_merge) {
    using namespace guest;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x10);
    ctx->edi = Stack(ctx, 0x14);
    HostGuardEnter(ctx, kAddOrMergeName);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
        const uint32_t edge = Read32(ctx->esi) + kEdgeBytes * ctx->ebx;
        if (Read32(edge) == Read32(ctx->edi + 4) && Read32(edge + 4) == Read32(ctx->edi)) {
            Write32(edge + 12, Read32(ctx->edi + 8));
            ctx->eax = ctx->ebx;
            goto done;
        }
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    DynArrayAppendIndex(ctx, ctx->esi, kEdgeBytes, 0xfcf9a, dyn_array_realloc);
    if (const uint32_t element = Read32(ctx->esi) + kEdgeBytes * ctx->eax; element != 0) CopyEdge(element, ctx->edi);
done:
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xfcfc8, triangle_edge_add_or_merge_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfcfdc, triangle_edge_add_or_merge_unwind_funclet);

// this-call (source), ret 4, eax = this: sized to the source's count, then each element
// appended and copied.
GUEST_FUNCTION(0xfd000, dyn_array_copy_elem16) { guest::CopyEdges(ctx); }

// Inside the copy constructor's set-up; it runs the rest of it from the entry's state
// (ecx = this, the source the first stack argument).
GUEST_ENTRY(0xfd00c, dyn_array_copy_elem16_fd00c) { guest::CopyEdges(ctx); }

// The copy constructor's exit: ebx = this, the saved registers on the stack (the guest's
// exit also restores the guard frame's head; the translation opens no frame, see above).
GUEST_ENTRY(0xfd0e8, dyn_array_copy_elem16_fd0e8) {
    guest::CopyEdgesExit(ctx);
    return Ret(ctx, 4);
}

// this-call (index, n), ret 8: the checks of lines 501 to 503, then the generic removal (the
// edges own no storage). Where a report returns, a run whose removal would move bytes
// outside the array fails the state instead; a run whose move is empty goes on.
GUEST_FUNCTION(0xfd110, dyn_array_remove_elem16) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    const uint32_t n = Stack(ctx, 0x10);
    bool reported = false;
    if (S32(ctx->edi) < 0) {
        CallCdecl(ctx, 0xfd12f, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501);
        reported = true;
    }
    if (S32(ctx->edi) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0xfd14b, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502);
        reported = true;
    }
    if (S32(ctx->edi + n) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0xfd16a, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503);
        reported = true;
    }
    if (reported && RemovalMoveWritesOutside(Read32(ctx->esi + 4), ctx->edi, n, kEdgeBytes))
        FailGuestState(ctx, 0xfd110, "dyn_array_remove_elem16: the run lies outside the array");
    CallThiscall(ctx, 0xfd179, dyn_array_remove, ctx->esi, ctx->edi, n, kEdgeBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
