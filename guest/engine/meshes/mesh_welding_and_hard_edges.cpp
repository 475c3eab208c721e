// The mesh builder's vertex welding and hard edges: the construction of an indexed
// triangle from a source triangle, each corner welded into the vertex container's array by
// position, normal and texture coordinates (reversed and with negated normals when
// flipping), with the secondary entries inside it; and the hard-edge list of an indexed
// triangle list (open edges and creases), returned by value.
// Both run under their own guard frames, whose handlers reach the catch funclets here; the
// catch and throw slots are not known, so the rethrow funclets' are chosen ([ebp-0x18] and
// [ebp-0x14], below each frame's registration and above its locals), as are the frames'
// locals and, where no step names them, the registers. The hard-edge list's unwind steps
// have no image address: host unwind actions destroy its local edge array and, once it is
// built, the result while an exception passes. Return addresses are chosen inside each
// routine.
#include "guest/engine/maths/frame_words.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0xfce00, VectorNearlyEqual_b);
GUEST_EXTERN(0xfce80, VectorNearlyEqual);
GUEST_EXTERN(0xfcf00, triangle_edge_add_or_merge);
GUEST_EXTERN(0xfd000, dyn_array_copy_elem16);
GUEST_EXTERN(0xfd110, dyn_array_remove_elem16);
GUEST_EXTERN(0xffa90, dyn_array_destroy_elem16_ffa90);

namespace guest {
namespace {
// f32 constants of the image: the numerator of the texture tolerances and the sign-test
// reference (a difference below it, or unordered with it, is negated).
constexpr uint32_t kUnitConstant = 0x22f1d4, kSignReference = 0x22a038;
// The source triangle: three 32-byte corners (position, normal, U, V), face vector,
// material, flags. The material's texture sizes; a triangle without one takes 256.
constexpr uint32_t kCornerBytes = 32, kCornerNormal = 12, kCornerU = 24, kCornerV = 28;
constexpr uint32_t kSourceFace = 96, kSourceMaterial = 108, kSourceFlags = 112;
constexpr uint32_t kMaterialUSize = 60, kMaterialVSize = 64, kNoMaterialSize = 256;
// The indexed triangle: three vertex indices, face vector, material, flags (never 0x100).
constexpr uint32_t kIndexedFace = 12, kIndexedMaterial = 24, kIndexedFlags = 28, kFlagNotCopied = 0x100;
// The welded vertex: position, normal, colour bytes, U, V, second U and V; 44 bytes.
constexpr uint32_t kVertexNormal = 12, kVertexColour = 24, kVertexU = 28, kVertexV = 32, kVertexU2 = 36,
                   kVertexV2 = 40, kVertexBytes = 44, kVertexWords = 11;
constexpr uint8_t kVertexColourBytes[4] = {0x00, 0x00, 0x00, 0xFF};
constexpr uint32_t kContainerVertices = 60;  // a DynArray of the vertices
constexpr uint32_t kNoVertex = 0xFFFFFFFF;

// The weld's frame: the arguments at ebp+8 (source triangle), +12 (container), +16 (flip
// flag); the guard's registration at ebp-0xc, its saved esp at ebp-0x10, the rethrow
// funclet's slots at ebp-0x14 and ebp-0x18; then the found index, the corner number k, this,
// the U and V tolerances (f32) and the candidate vertex.
constexpr uint32_t kWeldHandler = 0x1a3730;
constexpr uint32_t kArgSource = 8, kArgContainer = 12, kArgFlip = 16;
constexpr uint32_t kFound = 0x1c, kCornerNumber = 0x20, kThis = 0x24, kUTolerance = 0x28, kVTolerance = 0x2c,
                   kCandidate = 0x58;
constexpr uint32_t kWeldLocals = kCandidate - 0xc;
constexpr uint32_t kLeaByteAddend = 0x49;  // what the entries inside the dividend's lea add to al

uint32_t Candidate(const GuestContext* ctx) { return ctx->ebp - kCandidate; }

// The x87 status after comparing st(0) with the f32 at `address` (C0 below, C3 equal, all
// three unordered), popped when `pop`.
void CompareSt0With(GuestContext* ctx, uint32_t address, bool pop) {
    FpuCompare(ctx, St(ctx, 0), ReadF32(address));
    if (pop) FpuPop(ctx);
}
// st(0) = the element's coordinate at `offset` less the candidate's, at full precision,
// compared with the sign reference.
void TextureDifference(GuestContext* ctx, uint32_t offset) {
    FldF32(ctx, ctx->ebx + offset);
    St(ctx, 0) -= ReadF32(Candidate(ctx) + offset);
    CompareSt0With(ctx, kSignReference, false);
}
// Neither below, equal nor unordered: the magnitude is above the tolerance.
bool AboveTolerance(const GuestContext* ctx) { return (Hi8(ctx->eax) & 0x41) == 0; }

// The candidate vertex of the corner at ebx: its normal negated (each component stored as
// f32) when flipping; colour 0, 0, 0, 255; the second U and V 0.
void BuildCandidate(GuestContext* ctx) {
    const uint32_t candidate = Candidate(ctx), corner = ctx->ebx;
    CopyWords(candidate, corner, 3);
    if (Read32(ctx->ebp + kArgFlip) != 0) {
        for (uint32_t i = 0; i < 12; i += 4) {
            const double component = ReadF32(corner + kCornerNormal + i);
            WriteF32(candidate + kVertexNormal + i, static_cast<float>(-component));
        }
    } else {
        CopyWords(candidate + kVertexNormal, corner + kCornerNormal, 3);
    }
    for (uint32_t i = 0; i < 4; ++i) Write8(candidate + kVertexColour + i, kVertexColourBytes[i]);
    Write32(candidate + kVertexU, Read32(corner + kCornerU));
    Write32(candidate + kVertexV, Read32(corner + kCornerV));
    Write32(candidate + kVertexU2, 0);
    Write32(candidate + kVertexV2, 0);
}

// The tolerance of one texture size: the unit constant divided as a float by the size,
// stored as f32.
void StoreTolerance(GuestContext* ctx, uint32_t local, uint32_t size) {
    WriteF32(ctx->ebp - local, static_cast<float>(static_cast<double>(ReadF32(kUnitConstant)) / S32(size)));
}

enum WeldEntry {
    kWeldFromStart,
    kAtUStatus,          // 0xfffff: fnstsw of the U comparison
    kAtUDecision,        // 0x100001: ax = that status
    kAtVStatus,          // 0x100010: st(0) = dV, the status of its sign test
    kAtVNegation,        // 0x100014: st(0) = dV, ZF = not below the sign reference
    kAtGrowthBranch,     // 0x100042: the flags of new count - max
    kInsideBranchOffset, // 0x100043: ecx = the new count
    kAtCapacity,         // 0x100044: ecx = the new count
    kInsideDividend,     // 0x100045: eax = the dividend, ecx = the new count
    kInsideCountDec,     // 0x100046: eax = the dividend, ecx = the new count
    kAtSignExtend,       // 0x100047: eax = the dividend, ecx = the new count
    kAtRemainderMask,    // 0x100048: edx = the dividend's sign
    kAtRemainderAdd,     // 0x10004b: edx = the rounding remainder
    kAtDivide,           // 0x10004d: eax = the rounded dividend
    kAtLastAddition,     // 0x100050: eax = the quotient
    kAtSizePush,         // 0x100054: eax = the capacity
    kAtArrayThis,        // 0x100056: the element size pushed
    kAtMaxStore,         // 0x100058: ecx = the array
    kAtFoundLoad,        // 0x1000c8: edx = k, unflipped
    kInsideFoundBranch,  // 0x1000c9: ZF as held
    kAtThisLoad,         // 0x1000cb: esi = the found index, edx = k
    kAtUnflippedSlot,    // 0x1000ce: esi = the found index, ecx = this, edx = k
    kAtIndexStore,       // 0x1000d0: esi = the index, ecx = this, eax = the slot
    kInsideXor,          // 0x1000d1: al as held
    kAtLoopStep,         // 0x1000d3: ecx = this
    kAtNextCorner,       // 0x1000d6: ecx = this, esi = the source
    kAtExit,             // 0x1000dc: ecx = this; edi, esi, ebx saved
    kAtExitResult,       // 0x1000dd: ecx = this; esi, ebx saved
    kAtExitChainHead,    // 0x1000df: eax = this; esi, ebx saved
};

// this-call (source, container, flip), ret 12: eax = this. In the search esi = the vertex
// array, edi = the element index, ebx = the element; in the steps that store the index esi
// holds it. Values that live across a corner are in the frame.
void IndexedTriangleConstructBody(GuestContext* ctx, WeldEntry entry) {
    switch (entry) {
        case kWeldFromStart: break;
        case kAtUStatus: goto u_status;
        case kAtUDecision: goto u_decision;
        case kAtVStatus: goto v_status;
        case kAtVNegation: goto v_negation;
        case kAtGrowthBranch: goto growth_branch;
        case kInsideBranchOffset: goto inside_branch_offset;
        case kAtCapacity: goto capacity;
        case kInsideDividend: goto inside_dividend;
        case kInsideCountDec: goto inside_count_dec;
        case kAtSignExtend: goto sign_extend;
        case kAtRemainderMask: goto remainder_mask;
        case kAtRemainderAdd: goto remainder_add;
        case kAtDivide: goto divide;
        case kAtLastAddition: goto last_addition;
        case kAtSizePush: goto size_push;
        case kAtArrayThis: goto array_this;
        case kAtMaxStore: goto max_store;
        case kAtFoundLoad: goto found_load;
        case kInsideFoundBranch: goto inside_found_branch;
        case kAtThisLoad: goto this_load;
        case kAtUnflippedSlot: goto unflipped_slot;
        case kAtIndexStore: goto index_store;
        case kInsideXor: goto inside_xor;
        case kAtLoopStep: goto loop_step;
        case kAtNextCorner: goto next_corner;
        case kAtExit: goto epilogue;
        case kAtExitResult: goto exit_result;
        case kAtExitChainHead: goto exit_chain_head;
    }
    GuardFrameEnter(ctx, kWeldHandler, kWeldLocals);
    SetTryState(ctx, 0);
    Write32(ctx->ebp - kThis, ctx->ecx);
    // The face vector, the material and the flags without 0x100.
    ctx->esi = Read32(ctx->ebp + kArgSource);
    ctx->ebx = ctx->ecx;
    CopyWords(ctx->ebx + kIndexedFace, ctx->esi + kSourceFace, 3);
    Write32(ctx->ebx + kIndexedMaterial, Read32(ctx->esi + kSourceMaterial));
    Write32(ctx->ebx + kIndexedFlags, Read32(ctx->esi + kSourceFlags) & ~kFlagNotCopied);
    // The texture tolerances.
    ctx->eax = Read32(ctx->esi + kSourceMaterial);
    if (ctx->eax == 0) {
        StoreTolerance(ctx, kUTolerance, kNoMaterialSize);
        StoreTolerance(ctx, kVTolerance, kNoMaterialSize);
    } else {
        StoreTolerance(ctx, kUTolerance, Read32(ctx->eax + kMaterialUSize));
        StoreTolerance(ctx, kVTolerance, Read32(ctx->eax + kMaterialVSize));
    }
    Write32(ctx->ebp - kCornerNumber, 0);
corner:
    // esi = the source triangle.
    ctx->ebx = ctx->esi + kCornerBytes * Read32(ctx->ebp - kCornerNumber);
    BuildCandidate(ctx);
    Write32(ctx->ebp - kFound, kNoVertex);
    ctx->esi = Read32(ctx->ebp + kArgContainer) + kContainerVertices;
    // The first element whose position, normal and U and V match wins; the count is read
    // again on every step.
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ctx->edi += 1) {
        ctx->ebx = Read32(ctx->esi) + kVertexBytes * ctx->edi;
        CallCdecl(ctx, 0xfffaa, VectorNearlyEqual_b, ctx->ebx, Candidate(ctx));
        if (ctx->eax == 0) goto next_element;
        CallCdecl(ctx, 0xfffc1, VectorNearlyEqual, ctx->ebx + kVertexNormal, Candidate(ctx) + kVertexNormal);
        if (ctx->eax == 0) goto next_element;
        TextureDifference(ctx, kVertexU);
        SetLo16(ctx->eax, Fnstsw(ctx));
        FlagsLogic<uint8_t>(ctx, Hi8(ctx->eax) & 0x01);
        if (!CondE(ctx)) St(ctx, 0) = -St(ctx, 0);
        CompareSt0With(ctx, ctx->ebp - kUTolerance, true);
    u_status:
        SetLo16(ctx->eax, Fnstsw(ctx));
    u_decision:
        if (AboveTolerance(ctx)) goto next_element;
        TextureDifference(ctx, kVertexV);
    v_status:
        SetLo16(ctx->eax, Fnstsw(ctx));
        FlagsLogic<uint8_t>(ctx, Hi8(ctx->eax) & 0x01);
    v_negation:
        if (!CondE(ctx)) St(ctx, 0) = -St(ctx, 0);
        CompareSt0With(ctx, ctx->ebp - kVTolerance, true);
        SetLo16(ctx->eax, Fnstsw(ctx));
        if (AboveTolerance(ctx)) goto next_element;
        Write32(ctx->ebp - kFound, ctx->edi);
        goto searched;
    next_element:
        YieldCheck(ctx);
    }
searched:
    if (Read32(ctx->ebp - kFound) != kNoVertex) goto store_index;
    // Appended: the new index is the count; the growth rule when the count passes max.
    ctx->edx = Read32(ctx->esi + 4);
    Write32(ctx->ebp - kFound, ctx->edx);
    ctx->ecx = ctx->edx + 1;
    Write32(ctx->esi + 4, ctx->ecx);
    FlagsSub<uint32_t>(ctx, ctx->ecx, Read32(ctx->esi + 8));
growth_branch:
    if (CondLE(ctx)) goto copy_candidate;
capacity:
    ctx->eax = 3 * ctx->ecx;
    goto sign_extend;
inside_branch_offset:
    // Decoded from the branch's offset byte: 3 x count with 0x49 added to its low byte.
    ctx->eax = 3 * ctx->ecx;
inside_dividend:
    SetLo8(ctx->eax, Lo8(ctx->eax) + kLeaByteAddend);
    goto sign_extend;
inside_count_dec:
    ctx->ecx -= 1;
sign_extend:
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
remainder_mask:
    ctx->edx &= 7;
remainder_add:
    ctx->eax += ctx->edx;
divide:
    ctx->eax = Sar<uint32_t>(ctx->eax, 3);
last_addition:
    ctx->eax = ctx->eax + ctx->ecx + 32;
size_push:
    Push(ctx, kVertexBytes);
array_this:
    ctx->ecx = ctx->esi;
max_store:
    Write32(ctx->esi + 8, ctx->eax);
    Call(ctx, 0x100060, dyn_array_realloc);
copy_candidate:
    // A string move of the 44 bytes into the new element. Storage the allocator could not
    // provide would put the element at the bottom of guest memory.
    if (Read32(ctx->esi) == 0) FailGuestState(ctx, 0xffe80, "the vertex array has no storage after growing");
    ctx->edi = Read32(ctx->esi) + kVertexBytes * Read32(ctx->ebp - kFound);
    CopyWords(ctx->edi, Candidate(ctx), kVertexWords);
store_index:
    // Slot k, or 2 - k when flipping.
    ctx->edx = Read32(ctx->ebp - kCornerNumber);
    if (Read32(ctx->ebp + kArgFlip) == 0) goto found_load;
    ctx->esi = Read32(ctx->ebp - kFound);
    ctx->ecx = Read32(ctx->ebp - kThis);
    ctx->eax = 2 - ctx->edx;
    goto index_store;
found_load:
    ctx->esi = Read32(ctx->ebp - kFound);
    goto this_load;
inside_found_branch:
    // Taken, the branch lands inside the unwind funclet's first instructions.
    if (!CondE(ctx)) FailGuestState(ctx, 0x1000c9, "the branch into the weld's unwind funclet has no translation");
this_load:
    ctx->ecx = Read32(ctx->ebp - kThis);
unflipped_slot:
    ctx->eax = ctx->edx;
index_store:
    Write32(ctx->ecx + 4 * ctx->eax, ctx->esi);
    goto loop_step;
inside_xor:
    SetLo8(ctx->eax, FlagsLogic<uint8_t>(ctx, Lo8(ctx->eax) ^ 0x81));
loop_step:
    ctx->esi = Read32(ctx->ebp + kArgSource);
next_corner:
    ctx->edx = Read32(ctx->ebp - kCornerNumber) + 1;
    Write32(ctx->ebp - kCornerNumber, ctx->edx);
    if (S32(ctx->edx) < 3) {
        YieldCheck(ctx);
        goto corner;
    }
epilogue:
    // The guard frame's epilogue in the guest's order.
    ctx->edi = Pop(ctx);
exit_result:
    ctx->eax = ctx->ecx;
exit_chain_head:
    ctx->ecx = Read32(ctx->ebp - 0xc);
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

using namespace guest;

GUEST_FUNCTION(0xffe80, indexed_triangle_construct) { IndexedTriangleConstructBody(ctx, kWeldFromStart); }
// The U comparison's status read, and the decision on it.
GUEST_ENTRY(0xfffff, indexed_triangle_construct_fffff) { IndexedTriangleConstructBody(ctx, kAtUStatus); }
GUEST_ENTRY(0x100001, indexed_triangle_construct_100001) { IndexedTriangleConstructBody(ctx, kAtUDecision); }
// The V sign test's status read, and the negation decision on it.
GUEST_ENTRY(0x100010, indexed_triangle_construct_100010) { IndexedTriangleConstructBody(ctx, kAtVStatus); }
GUEST_ENTRY(0x100014, indexed_triangle_construct_100014) { IndexedTriangleConstructBody(ctx, kAtVNegation); }
// An 8-bit addition whose operand register is not named.
GUEST_UNTRANSLATED_ENTRY(0x100041, indexed_triangle_construct_100041);
// The growth branch on the flags held at entry.
GUEST_ENTRY(0x100042, indexed_triangle_construct_100042) { IndexedTriangleConstructBody(ctx, kAtGrowthBranch); }
// Inside the branch: the capacity from 3 x count with 0x49 added to its low byte.
GUEST_ENTRY(0x100043, indexed_triangle_construct_100043) { IndexedTriangleConstructBody(ctx, kInsideBranchOffset); }
GUEST_ENTRY(0x100044, indexed_triangle_construct_100044) { IndexedTriangleConstructBody(ctx, kAtCapacity); }
// Inside the dividend's lea: 0x49 added to the dividend's low byte.
GUEST_ENTRY(0x100045, indexed_triangle_construct_100045) { IndexedTriangleConstructBody(ctx, kInsideDividend); }
// Inside the dividend's lea: the count decremented, so the capacity is one less.
GUEST_ENTRY(0x100046, indexed_triangle_construct_100046) { IndexedTriangleConstructBody(ctx, kInsideCountDec); }
GUEST_ENTRY(0x100047, indexed_triangle_construct_100047) { IndexedTriangleConstructBody(ctx, kAtSignExtend); }
GUEST_ENTRY(0x100048, indexed_triangle_construct_100048) { IndexedTriangleConstructBody(ctx, kAtRemainderMask); }
// A count-register loop branch whose both paths write a byte of guest memory not named.
GUEST_UNTRANSLATED_ENTRY(0x100049, indexed_triangle_construct_100049);
GUEST_ENTRY(0x10004b, indexed_triangle_construct_10004b) { IndexedTriangleConstructBody(ctx, kAtRemainderAdd); }
// Inside the remainder's addition: a return that pops 0xF8C1 argument bytes.
GUEST_ENTRY(0x10004c, indexed_triangle_construct_10004c) { return Ret(ctx, 0xF8C1); }
GUEST_ENTRY(0x10004d, indexed_triangle_construct_10004d) { IndexedTriangleConstructBody(ctx, kAtDivide); }
GUEST_ENTRY(0x100050, indexed_triangle_construct_100050) { IndexedTriangleConstructBody(ctx, kAtLastAddition); }
// Byte operations on guest memory whose operands are not named.
GUEST_UNTRANSLATED_ENTRY(0x100051, indexed_triangle_construct_100051);
GUEST_UNTRANSLATED_ENTRY(0x100052, indexed_triangle_construct_100052);
GUEST_UNTRANSLATED_ENTRY(0x100053, indexed_triangle_construct_100053);
GUEST_ENTRY(0x100054, indexed_triangle_construct_100054) { IndexedTriangleConstructBody(ctx, kAtSizePush); }
GUEST_ENTRY(0x100056, indexed_triangle_construct_100056) { IndexedTriangleConstructBody(ctx, kAtArrayThis); }
GUEST_ENTRY(0x100058, indexed_triangle_construct_100058) { IndexedTriangleConstructBody(ctx, kAtMaxStore); }
// Register and memory operations not named, then an indirect jump.
GUEST_UNTRANSLATED_ENTRY(0x100059, indexed_triangle_construct_100059);
GUEST_UNTRANSLATED_ENTRY(0x10005a, indexed_triangle_construct_10005a);

// The weld's catch funclets, reached through its frame handler: the caught text from
// [ebp-0x18] thrown again from [ebp-0x14] (slots chosen), and the name entry's rethrow.
GUEST_RETHROW_FUNCLET(0x100099, indexed_triangle_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1000ad, indexed_triangle_construct_unwind_funclet, 0x2530b0);
// A byte added into guest memory at an address not named.
GUEST_UNTRANSLATED_ENTRY(0x1000c0, indexed_triangle_construct_1000c0);
// The name funclet's second push of 0, and its throw call.
GUEST_ENTRY(0x1000c1, indexed_triangle_construct_1000c1) {
    Push(ctx, 0);
    Call(ctx, 0x1000c8, guest_cxx_throw);
    Unreachable(ctx, 0x1000c8);
}
GUEST_ENTRY(0x1000c3, indexed_triangle_construct_1000c3) {
    Call(ctx, 0x1000c8, guest_cxx_throw);
    Unreachable(ctx, 0x1000c8);
}
// A byte ORed into guest memory at an address not named.
GUEST_UNTRANSLATED_ENTRY(0x1000c6, indexed_triangle_construct_1000c6);

// The index store of the unflipped path, with edx = k.
GUEST_ENTRY(0x1000c8, indexed_triangle_construct_1000c8) { IndexedTriangleConstructBody(ctx, kAtFoundLoad); }
// A branch on the zero flag held at entry: clear, into the unwind funclet's bytes.
GUEST_ENTRY(0x1000c9, indexed_triangle_construct_1000c9) { IndexedTriangleConstructBody(ctx, kInsideFoundBranch); }
GUEST_ENTRY(0x1000cb, indexed_triangle_construct_1000cb) { IndexedTriangleConstructBody(ctx, kAtThisLoad); }
GUEST_ENTRY(0x1000ce, indexed_triangle_construct_1000ce) { IndexedTriangleConstructBody(ctx, kAtUnflippedSlot); }
// Inside the slot's move: a return that pops 0x3489 argument bytes.
GUEST_ENTRY(0x1000cf, indexed_triangle_construct_1000cf) { return Ret(ctx, 0x3489); }
GUEST_ENTRY(0x1000d0, indexed_triangle_construct_1000d0) { IndexedTriangleConstructBody(ctx, kAtIndexStore); }
// Inside the index store: al XOR 0x81, then the corner loop's step.
GUEST_ENTRY(0x1000d1, indexed_triangle_construct_1000d1) { IndexedTriangleConstructBody(ctx, kInsideXor); }
// An OR of a constant into a guest dword at an address not named.
GUEST_UNTRANSLATED_ENTRY(0x1000d2, indexed_triangle_construct_1000d2);
GUEST_ENTRY(0x1000d3, indexed_triangle_construct_1000d3) { IndexedTriangleConstructBody(ctx, kAtLoopStep); }
// A zero-flag branch whose taken side runs as 0x1000de.
GUEST_UNTRANSLATED_ENTRY(0x1000d4, indexed_triangle_construct_1000d4);
GUEST_ENTRY(0x1000d6, indexed_triangle_construct_1000d6) { IndexedTriangleConstructBody(ctx, kAtNextCorner); }
// An indirect call through a guest dword not named.
GUEST_UNTRANSLATED_ENTRY(0x1000db, indexed_triangle_construct_1000db);
GUEST_ENTRY(0x1000dc, indexed_triangle_construct_1000dc) { IndexedTriangleConstructBody(ctx, kAtExit); }
GUEST_ENTRY(0x1000dd, indexed_triangle_construct_1000dd) { IndexedTriangleConstructBody(ctx, kAtExitResult); }
// A rotation of a guest dword at an address not named.
GUEST_UNTRANSLATED_ENTRY(0x1000de, indexed_triangle_construct_1000de);
GUEST_ENTRY(0x1000df, indexed_triangle_construct_1000df) { IndexedTriangleConstructBody(ctx, kAtExitChainHead); }

// ---- the hard-edge list ----

namespace guest {
namespace {
constexpr uint32_t kHardEdgesHandler = 0x1a375f;
// The frame: the arguments at ebp+8 (result) and ebp+12 (source triangles); below the
// guard's registration and the rethrow funclet's slots the local edge array and the edge
// being added.
constexpr uint32_t kArgResult = 8, kArgTriangles = 12;
constexpr uint32_t kLocalEdges = 0x24, kEdge = 0x34, kHardEdgesLocals = kEdge - 0xc;
constexpr uint32_t kTriangleBytes = 32, kEdgeBytes = 16, kEdgeTriangle = 8, kEdgeNeighbour = 12;
constexpr uint32_t kNoNeighbour = 0xFFFFFFFF;
constexpr uint32_t kDestroyEdges = 0xffa90;  // dyn_array_destroy_elem16_ffa90, as an unwind step
}  // namespace
}  // namespace guest

// cdecl (result, triangles): eax = the result, made from the local list of every edge
// (each triangle's in slot order, one used in the opposite direction by another triangle
// taking it as its neighbour) less the shared edges whose triangles' face vectors are
// nearly equal. esi = the triangles, edi = the triangle or edge index, ebx = the slot.
GUEST_FUNCTION(0x100100, triangle_list_hard_edges) {
    GuardFrameEnter(ctx, kHardEdgesHandler, kHardEdgesLocals);
    const uint32_t edges = ctx->ebp - kLocalEdges, edge = ctx->ebp - kEdge;
    Write32(edges, 0);
    Write32(edges + 4, 0);
    Write32(edges + 8, 0);
    SetTryState(ctx, 0);
    HostUnwindActionEnter(ctx, kDestroyEdges, edges);
    ctx->esi = Read32(ctx->ebp + kArgTriangles);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ctx->edi += 1) {
        const uint32_t triangle = Read32(ctx->esi) + kTriangleBytes * ctx->edi;
        for (ctx->ebx = 0; ctx->ebx < 3; ctx->ebx += 1) {
            Write32(edge, Read32(triangle + 4 * ctx->ebx));
            Write32(edge + 4, Read32(triangle + 4 * ((ctx->ebx + 1) % 3)));
            Write32(edge + kEdgeTriangle, ctx->edi);
            Write32(edge + kEdgeNeighbour, kNoNeighbour);
            CallCdecl(ctx, 0x100172, triangle_edge_add_or_merge, edges, edge);
        }
        YieldCheck(ctx);
    }
    // A removed edge's successor moves into its index, which is examined again.
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(edges + 4));) {
        const uint32_t e = Read32(edges) + kEdgeBytes * ctx->edi;
        if (Read32(e + kEdgeNeighbour) != kNoNeighbour) {
            const uint32_t triangles = Read32(ctx->esi);
            CallCdecl(ctx, 0x1001b6, VectorNearlyEqual, triangles + kTriangleBytes * Read32(e + kEdgeTriangle) + 12,
                      triangles + kTriangleBytes * Read32(e + kEdgeNeighbour) + 12);
            if (ctx->eax != 0) {
                CallThiscall(ctx, 0x1001c6, dyn_array_remove_elem16, edges, ctx->edi, 1u);
                YieldCheck(ctx);
                continue;
            }
        }
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    // The result built is marked constructed: from here its unwind step destroys it in the
    // local list's place.
    ctx->esi = Read32(ctx->ebp + kArgResult);
    CallThiscall(ctx, 0x1001e4, dyn_array_copy_elem16, ctx->esi, edges);
    HostUnwindActionLeave(ctx);
    HostUnwindActionEnter(ctx, kDestroyEdges, ctx->esi);
    CallThiscall(ctx, 0x1001f6, dyn_array_destroy_elem16_ffa90, edges);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x100214, triangle_list_hard_edges_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x100228, triangle_list_hard_edges_unwind_funclet, 0x253120);
