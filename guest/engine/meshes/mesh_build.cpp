// The mesh object's build: the vertex, index and edge buffer objects made from the source
// triangles (two-sided ones copied flipped after all front faces), sections turned into
// strips unless their flags keep a list, the mesh box and the triangle nodes sorted into a
// tree of boxes split in octants; the per-item vertex masks with the arrays of their
// entries, and the tree's node-range remover and destructor.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, with host unwind
// actions that release its local arrays, and its funclet entries stay untranslated
// (nothing reaches them). Return addresses are chosen inside each routine.
#include "guest/engine/maths/frame_words.h"
#include "guest/engine/containers/record_array_removal.h"
#include "guest/engine/meshes/mesh_object.h"

GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0x5f120, tri_strip_build);
GUEST_EXTERN(0x966e0, forward_to_dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x97790, elem96_array_empty);
GUEST_EXTERN(0xbf1c0, dyn_array_assign_elem2);
GUEST_EXTERN(0xfc550, plane_from_three_points);
GUEST_EXTERN(0xfc970, actor_coords_frame_build);
GUEST_EXTERN(0xff740, collision_tree_node_assign);
GUEST_EXTERN(0xffa90, dyn_array_destroy_elem16_ffa90);
GUEST_EXTERN(0xffb40, dyn_array_destroy_elem32_ffb40);
GUEST_EXTERN(0xffe80, indexed_triangle_construct);
GUEST_EXTERN(0x100100, triangle_list_hard_edges);
GUEST_EXTERN(0x104cf0, entry_byte_array_destroy);
GUEST_EXTERN(0x100250, vertex_mask_array_empty);
GUEST_EXTERN(0x100350, vertex_mask_array_remove);
GUEST_EXTERN(0x1003f0, tree_node_array_remove);
GUEST_EXTERN(0x100970, tree_node_subdivide);
GUEST_EXTERN(0x100f10, object236_build_node_tree);
GUEST_EXTERN(0x101380, tree_node_array_destroy);

using namespace guest::mesh;

// ---- the arrays of mask entries and tree nodes ----

namespace guest {
namespace {
// The removers' return addresses follow the shared body's instruction layout.
constexpr RecordRemovalSite kMaskRemoval = RecordRemovalSiteAt(0x100350, kMaskEntryBytes, entry_byte_array_destroy);
constexpr RecordRemovalSite kNodeRemoval =
    RecordRemovalSiteAt(0x1003f0, kNodeBytes, forward_to_dyn_array_destroy_elem4_b);
}  // namespace
}  // namespace guest

// this-call (slack), ret 4: each entry's bit array destroyed, count 0, max = slack.
GUEST_FUNCTION(0x100250, vertex_mask_array_empty) { EmptyRecords(ctx, 0x100250, kMaskEntryBytes, entry_byte_array_destroy); }

// this-call (index, n), ret 8: the checks of lines 501 to 503, each entry's bit array
// destroyed, the removal.
GUEST_FUNCTION(0x100350, vertex_mask_array_remove) { RecordArrayRemoveBody(ctx, kMaskRemoval, kRemovalFromStart); }

// this-call (index, n), ret 8: the same with each node's child list destroyed.
GUEST_FUNCTION(0x1003f0, tree_node_array_remove) { RecordArrayRemoveBody(ctx, kNodeRemoval, kRemovalFromStart); }

// this-call on the array member each: everything removed, the storage freed, the record
// zeroed.
GUEST_FUNCTION(0x101310, vertex_mask_array_destroy) { DestroyRecords(ctx, 0x101310, vertex_mask_array_remove); }
GUEST_FUNCTION(0x101380, tree_node_array_destroy) { DestroyRecords(ctx, 0x101380, tree_node_array_remove); }

// ---- the vertex masks ----

namespace guest {
namespace {
constexpr uint32_t kMasksName = 0x25320c, kMasksStatusText = 0x253238;
constexpr uint32_t kSignReference = 0x22a038, kFacingThreshold = 0x2311d0;
constexpr uint32_t kActorGate = 916, kActorGateBit = 0x400;
constexpr uint32_t kItemLocation = 620, kItemRotation = 632, kItemType = 1001, kDirectionalType = 19;
constexpr uint32_t kItemRadiusSlot = 28;
constexpr uint32_t kListCountSlot = 1, kListItemSlot = 2, kListLineTestSlot = 3;
// The frame: the arguments at ebp+8 (list) and ebp+12 (actor); the actor's frame F, the
// turned identity frame G, the placed vertex P and direction D, the item count, the bit's
// byte index and mask, the item index.
constexpr uint32_t kArgList = 8, kArgActor = 12;
constexpr uint32_t kFrameF = 0x30, kFrameG = 0x60, kPoint = 0x6c, kDirection = 0x78, kItems = 0x7c, kByte = 0x80,
                   kMask = 0x84, kMasksLocals = 0x84;
constexpr uint32_t kFrameX = 12;  // the x axis; y and z follow 12 bytes apart

double F(uint32_t address) { return ReadF32(address); }
uint32_t Local(const GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }

// v placed in the frame at `frame`: a point (less the origin) or a direction, each
// component (a . axis) summed as (x + y) + z at full precision and stored as f32.
void PlaceInFrame(uint32_t out, uint32_t frame, uint32_t v, bool point) {
    double d[3];
    for (uint32_t i = 0; i < 3; ++i) d[i] = F(v + 4 * i) - (point ? F(frame + 4 * i) : 0.0);
    for (uint32_t axis = 0; axis < 3; ++axis) {
        const uint32_t a = frame + kFrameX + 12 * axis;
        WriteF32(out + 4 * axis, static_cast<float>(d[0] * F(a) + d[1] * F(a + 4) + d[2] * F(a + 8)));
    }
}

// Whether item `a` takes the vertex at P facing D, before the line test: for a
// directional item, its turned x axis facing away from D (at or below the sign reference)
// goes straight to the line test; otherwise P must lie strictly within the radius and D
// face the item.
bool ItemTakesVertex(GuestContext* ctx, uint32_t a, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(a, kItemRadiusSlot), a);
    const double r = FpuPop(ctx);
    // tree-check f32-rounding-unstored: r2 = r x r, stored as a 32-bit float
    const double r2 = static_cast<float>(r * r);
    const uint32_t point = Local(ctx, kPoint), direction = Local(ctx, kDirection);
    if (Read8(a + kItemType) == kDirectionalType) {
        const uint32_t g = Local(ctx, kFrameG);
        CopyWords(g, kIdentityFrame, 12);
        CallThiscall(ctx, ret + 4, coords48_unrotate_roll_pitch_yaw, g, a + kItemRotation);
        const double facing = F(g + kFrameX) * F(direction) + F(g + kFrameX + 4) * F(direction + 4) +
                              F(g + kFrameX + 8) * F(direction + 8);
        if (facing <= F(kSignReference)) return true;
    }
    double d[3];
    for (uint32_t i = 0; i < 3; ++i) d[i] = F(a + kItemLocation + 4 * i) - F(point + 4 * i);
    if (!(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < r2)) return false;
    const double toward = F(direction) * d[0] + F(direction + 4) * d[1] + F(direction + 8) * d[2];
    return toward > ReadF64(kFacingThreshold);
}

bool AllBitsClear(uint32_t entry) {
    const uint32_t bits = Read32(entry + kMaskBits), count = Read32(entry + kMaskBits + 4);
    for (uint32_t i = 0; S32(i) < S32(count); ++i)
        if (Read8(bits + i) != 0) return false;
    return true;
}
}  // namespace
}  // namespace guest

// this-call (list, actor), ret 8. esi = the mesh, edi = the vertex index, ebx = the item index.
GUEST_FUNCTION(0x100490, object236_build_vertex_masks) {
    constexpr uint32_t at = 0x100490;
    FramePointerEnter(ctx, kMasksLocals);
    HostGuardEnter(ctx, kMasksName);
    ctx->esi = ctx->ecx;
    const uint32_t masks = ctx->esi + kMeshMasks;
    CallThiscall(ctx, at + 0x22, vertex_mask_array_empty, masks, 0u);
    const uint32_t actor = Read32(ctx->ebp + kArgActor), list = Read32(ctx->ebp + kArgList);
    if ((Read32(actor + kActorGate) & kActorGateBit) != 0) {
        const uint32_t f = Local(ctx, kFrameF);
        CallThiscall(ctx, at + 0x46, actor_coords_frame_build, ctx->esi, f, actor);
        CopyWords(ctx->esi + kMeshFrame, f, 12);
        CallThiscall(ctx, at + 0x5c, VirtualTarget(list, kListCountSlot), list);
        Write32(Local(ctx, kItems), ctx->eax);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(Local(ctx, kItems)));) {
            DynArrayAppendIndex(ctx, masks, kMaskEntryBytes, at + 0x90, dyn_array_realloc);
            ctx->edi = ctx->eax;
            CallThiscall(ctx, at + 0xa0, VirtualTarget(list, kListItemSlot), list, ctx->ebx);
            const uint32_t entry = Element(masks, kMaskEntryBytes, ctx->edi);
            Write32(entry, ctx->eax);
            ZeroArray(entry + kMaskBits);
            Write32(entry + kMaskWord, 0);
            const uint32_t vertices = Read32(Read32(ctx->esi + kMeshVertexBuffer) + kVertexArray + 4);
            CallThiscall(ctx, at + 0xd8, dyn_array_add_zeroed, entry + kMaskBits, 1u,
                         static_cast<uint32_t>(S32(vertices + 7) / 8), 0u);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        Write32(Local(ctx, kByte), 0);
        Write32(Local(ctx, kMask), 1);
        for (ctx->edi = 0;; ctx->edi += 1) {
            const uint32_t buffer = Read32(ctx->esi + kMeshVertexBuffer);
            const uint32_t count = Read32(buffer + kVertexArray + 4);
            if (S32(ctx->edi) >= S32(count)) break;
            const uint32_t vertex = Element(buffer + kVertexArray, kVertexBytes, ctx->edi);
            PlaceInFrame(Local(ctx, kPoint), f, vertex, true);
            PlaceInFrame(Local(ctx, kDirection), f, vertex + kVertexNormal, false);
            ReportStatus(ctx, at + 0x1c0, ctx->edi, count, kMasksStatusText);
            for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(Local(ctx, kItems)));) {
                const uint32_t item = Read32(Element(masks, kMaskEntryBytes, ctx->ebx));
                if (ItemTakesVertex(ctx, item, at + 0x200)) {
                    const uint32_t p = Local(ctx, kPoint);
                    CallThiscall(ctx, at + 0x380, VirtualTarget(list, kListLineTestSlot), list, Read32(p),
                                 Read32(p + 4), Read32(p + 8), ctx->ebx, 0u);
                    if (ctx->eax != 0) {
                        const uint32_t bits = Read32(Element(masks, kMaskEntryBytes, ctx->ebx) + kMaskBits);
                        const uint32_t byte = bits + Read32(Local(ctx, kByte));
                        Write8(byte, Read8(byte) | Lo8(Read32(Local(ctx, kMask))));
                    }
                }
                ctx->ebx += 1;
                YieldCheck(ctx);
            }
            const uint8_t next = static_cast<uint8_t>(Read32(Local(ctx, kMask)) << 1);
            Write32(Local(ctx, kMask), next);
            if (next == 0) {
                Write32(Local(ctx, kByte), Read32(Local(ctx, kByte)) + 1);
                Write32(Local(ctx, kMask), 1);
            }
            YieldCheck(ctx);
        }
        // An entry whose bits are all clear is removed; the one moved into its place is
        // looked at next.
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(masks + 4));) {
            const uint32_t entry = Element(masks, kMaskEntryBytes, ctx->ebx);
            if (AllBitsClear(entry)) {
                Write32(entry + kMaskBits + 4, 0);
                Write32(entry + kMaskBits + 8, 0);
                CallThiscall(ctx, at + 0x440, dyn_array_realloc, entry + kMaskBits, 1u);
                CallThiscall(ctx, at + 0x44c, vertex_mask_array_remove, masks, ctx->ebx, 1u);
            } else {
                ctx->ebx += 1;
            }
            YieldCheck(ctx);
        }
    }
    Write32(ctx->esi + kMeshMasksBuilt, 1);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x100936, object236_build_vertex_masks_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10094a, object236_build_vertex_masks_unwind_funclet);

// ---- the tree of boxes ----

namespace guest {
namespace {
constexpr uint32_t kSubdivideName = 0x253270, kNodeTreeName = 0x2532c8;
constexpr uint32_t kSplitThreshold = 0x22f1d4, kHalf = 0x2311c8;
constexpr int32_t kLargestLeaf = 49, kDeepestSplit = 15;
// The frame: the arguments at ebp+8 (source nodes), +12 (node index), +16 (depth); the
// local box B, the collected source indices I, the centre, the octant counters i, j, k and
// the new node's index.
constexpr uint32_t kArgSourceNodes = 8, kArgNode = 12, kArgDepth = 16;
constexpr uint32_t kLocalBox = 0x1c, kCollected = 0x28, kCentre = 0x34, kOctantI = 0x38, kOctantJ = 0x3c,
                   kOctantK = 0x40, kNewNode = 0x44, kSubdivideLocals = 0x44;
// The collected indices' destructor, as the unwind step of the list.
constexpr uint32_t kDestroyCollected = 0x1a5b0;

uint32_t Node(uint32_t mesh, uint32_t index) { return Element(mesh + kMeshNodes, kNodeBytes, index); }
void ClearBox(uint32_t box) {
    for (uint32_t i = 0; i < 24; i += 4) Write32(box + i, 0);
    Write8(box + 24, 0);
}
// Appends a zeroed node to the mesh's tree (esi); eax = its index.
void AppendZeroNode(GuestContext* ctx, uint32_t ret) {
    DynArrayAppendIndex(ctx, ctx->esi + kMeshNodes, kNodeBytes, ret, dyn_array_realloc);
    ZeroBytes(Node(ctx->esi, ctx->eax), kNodeBytes);
}
// Node n's box widened by node m's box's two corners.
void WidenByNode(GuestContext* ctx, uint32_t n, uint32_t m, uint32_t ret) {
    CallThiscall(ctx, ret, box_add_point, Node(ctx->esi, n) + kNodeBox, Node(ctx->esi, m) + kNodeBox);
    CallThiscall(ctx, ret + 4, box_add_point, Node(ctx->esi, n) + kNodeBox, Node(ctx->esi, m) + kNodeBoxMax);
}
void AppendChild(GuestContext* ctx, uint32_t n, uint32_t m, uint32_t ret) {
    DynArrayAppendIndex(ctx, Node(ctx->esi, n), 4, ret, dyn_array_realloc);
    Write32(Read32(Node(ctx->esi, n)) + 4 * ctx->eax, m);
}

enum SubdivideEntry { kSubdivideFromStart, kAtCollectionHead, kAtZMinimumStatus };

// this-call (source nodes, node index, depth), ret 12. In the collection edi = the source
// index, ebx = the source node; esi = the mesh throughout.
void SubdivideBody(GuestContext* ctx, SubdivideEntry entry) {
    constexpr uint32_t at = 0x100970;
    uint32_t box = ctx->ebp - kLocalBox, collected = ctx->ebp - kCollected;
    switch (entry) {
        case kSubdivideFromStart: break;
        case kAtCollectionHead: goto collection_head;
        case kAtZMinimumStatus: goto z_minimum_status;
    }
    FramePointerEnter(ctx, kSubdivideLocals);
    HostGuardEnter(ctx, kSubdivideName);
    ctx->esi = ctx->ecx;
    box = ctx->ebp - kLocalBox;
    collected = ctx->ebp - kCollected;
    CopyWords(box, Node(ctx->esi, Read32(ctx->ebp + kArgNode)) + kNodeBox, 7);
    ZeroArray(collected);
    HostUnwindActionEnter(ctx, kDestroyCollected, collected);
    ctx->edi = 0;
collection_head:
    // 0x1009d0: edi = the source index. A corner 0 inside the box on every axis (bounds
    // inclusive, a NaN fails) is collected; z is tested last.
    while (S32(ctx->edi) < S32(Read32(Read32(ctx->ebp + kArgSourceNodes) + 4))) {
        ctx->ebx = Element(Read32(ctx->ebp + kArgSourceNodes), kNodeBytes, ctx->edi);
        {
            const uint32_t corner = ctx->ebx + kNodeCorners;
            bool inside = true;
            for (uint32_t axis = 0; axis < 2 && inside; ++axis)
                inside = F(corner + 4 * axis) >= F(box + 4 * axis) && F(corner + 4 * axis) <= F(box + 12 + 4 * axis);
            if (!inside) goto next_source;
            // The z minimum: C0 is set when the corner lies below it or either is NaN.
            FpuCompare(ctx, F(corner + 8), F(box + 8));
            SetLo16(ctx->eax, Fnstsw(ctx));
        }
    z_minimum_status:
        // 0x100a20: ax = the status of the z-minimum comparison, ebx = the source node.
        if ((Hi8(ctx->eax) & 0x01) != 0) goto next_source;
        if (!(F(ctx->ebx + kNodeCorners + 8) <= F(box + 20))) goto next_source;
        DynArrayAppendIndex(ctx, collected, 4, at + 0xd4, dyn_array_realloc);
        Write32(Read32(collected) + 4 * ctx->eax, ctx->edi);
    next_source:
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    {
        const uint32_t n = Read32(ctx->ebp + kArgNode);
        const int32_t depth = S32(Read32(ctx->ebp + kArgDepth));
        ClearBox(Node(ctx->esi, n) + kNodeBox);
        bool split = false;
        if (S32(Read32(collected + 4)) > kLargestLeaf && depth <= kDeepestSplit) {
            double dx = F(box + 12) - F(box), dy = F(box + 16) - F(box + 4), dz = F(box + 20) - F(box + 8);
            CallCdecl(ctx, at + 0x160, math_sqrt, F32Word(dx * dx + dy * dy + dz * dz));
            split = !(FpuPop(ctx) < F(kSplitThreshold));
        }
        if (split) {
            // Eight octants, x slowest and z fastest; an octant that ends with no child is
            // removed again (it is the last node then).
            const uint32_t centre = ctx->ebp - kCentre;
            for (uint32_t axis = 0; axis < 3; ++axis)
                WriteF32(centre + 4 * axis,
                         static_cast<float>((F(box + 4 * axis) + F(box + 12 + 4 * axis)) * ReadF64(kHalf)));
            for (Write32(ctx->ebp - kOctantI, 0); Read32(ctx->ebp - kOctantI) < 2;
                 Write32(ctx->ebp - kOctantI, Read32(ctx->ebp - kOctantI) + 1)) {
                for (Write32(ctx->ebp - kOctantJ, 0); Read32(ctx->ebp - kOctantJ) < 2;
                     Write32(ctx->ebp - kOctantJ, Read32(ctx->ebp - kOctantJ) + 1)) {
                    for (Write32(ctx->ebp - kOctantK, 0); Read32(ctx->ebp - kOctantK) < 2;
                         Write32(ctx->ebp - kOctantK, Read32(ctx->ebp - kOctantK) + 1)) {
                        AppendZeroNode(ctx, at + 0x260);
                        const uint32_t m = ctx->eax;
                        Write32(ctx->ebp - kNewNode, m);
                        const uint32_t child = Node(ctx->esi, m) + kNodeBox;
                        const uint32_t half[3] = {Read32(ctx->ebp - kOctantI), Read32(ctx->ebp - kOctantJ),
                                                  Read32(ctx->ebp - kOctantK)};
                        for (uint32_t axis = 0; axis < 3; ++axis) {
                            const uint32_t c = Read32(centre + 4 * axis);
                            Write32(child + 4 * axis, half[axis] == 0 ? Read32(box + 4 * axis) : c);
                            Write32(child + 12 + 4 * axis, half[axis] == 0 ? c : Read32(box + 12 + 4 * axis));
                        }
                        CallThiscall(ctx, at + 0x300, tree_node_subdivide, ctx->esi,
                                     Read32(ctx->ebp + kArgSourceNodes), m, static_cast<uint32_t>(depth) + 1);
                        const uint32_t kept = Read32(ctx->ebp - kNewNode);
                        if (S32(Read32(Node(ctx->esi, kept) + kNodeChildCount)) > 0) {
                            WidenByNode(ctx, Read32(ctx->ebp + kArgNode), kept, at + 0x340);
                            AppendChild(ctx, Read32(ctx->ebp + kArgNode), kept, at + 0x370);
                        } else {
                            CallThiscall(ctx, at + 0x390, tree_node_array_remove, ctx->esi + kMeshNodes, kept, 1u);
                        }
                        YieldCheck(ctx);
                    }
                }
            }
        } else {
            // A leaf: a copy of each collected source node as a child.
            for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(collected + 4));) {
                AppendZeroNode(ctx, at + 0x400);
                ctx->ebx = ctx->eax;
                const uint32_t source = Read32(Read32(collected) + 4 * ctx->edi);
                CallThiscall(ctx, at + 0x430, collision_tree_node_assign, Node(ctx->esi, ctx->ebx),
                             Element(Read32(ctx->ebp + kArgSourceNodes), kNodeBytes, source));
                AppendChild(ctx, Read32(ctx->ebp + kArgNode), ctx->ebx, at + 0x460);
                WidenByNode(ctx, Read32(ctx->ebp + kArgNode), ctx->ebx, at + 0x480);
                ctx->edi += 1;
                YieldCheck(ctx);
            }
        }
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, at + 0x4c0, dyn_array_destroy_elem4_b, collected);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x100970, tree_node_subdivide) { SubdivideBody(ctx, kSubdivideFromStart); }
// The head of the collection loop, the frame built, edi = the source index.
GUEST_ENTRY(0x1009d0, tree_node_subdivide_1009d0) { SubdivideBody(ctx, kAtCollectionHead); }
// In the collection after the z-minimum comparison: ax = its status, ebx = the source
// node, edi = its index.
GUEST_ENTRY(0x100a20, tree_node_subdivide_100a20) { SubdivideBody(ctx, kAtZMinimumStatus); }
GUEST_UNTRANSLATED_ENTRY(0x100edc, tree_node_subdivide_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x100ef0, tree_node_subdivide_unwind_funclet);

// this-call (source nodes), ret 4: the root (node 0 of the empty tree) gets the mesh box
// grown by 1.0 and is subdivided from depth 0.
GUEST_FUNCTION(0x100f10, object236_build_node_tree) {
    constexpr uint32_t at = 0x100f10;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kNodeTreeName);
    const uint32_t source = Stack(ctx, kHostGuardBytes + 8);
    DynArrayAppendIndex(ctx, ctx->esi + kMeshNodes, kNodeBytes, at + 0x40, dyn_array_realloc);
    const uint32_t root = Node(ctx->esi, ctx->eax);
    ZeroArray(root);
    // The margin 1.0 is an immediate of the code.
    CallThiscall(ctx, at + 0x70, box_expanded_by, ctx->esi + kMeshBox, root + kNodeBox, kOneWord);
    CallThiscall(ctx, at + 0x90, tree_node_subdivide, ctx->esi, source, 0u, 0u);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x100fdc, object236_build_node_tree_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x100ff0, object236_build_node_tree_unwind_funclet);

// ---- the build ----

namespace guest {
namespace {
constexpr uint32_t kBuildName = 0x253434;
constexpr uint32_t kTrianglesText = 0x25355c, kSectionsText = 0x253530, kStripsText = 0x2534f8,
                   kNodesText = 0x2534b8, kTreeText = 0x253460, kSectionCursorText = 0x25349c;
constexpr uint32_t kKeepsList = 0x20047;
// The build's IndexedTriangle (32 bytes: vertex indices, face, key, flags) and TriangleEdge
// (16 bytes: vertices a and b, the two triangles).
constexpr uint32_t kIndexedTriangleBytes = 32, kIndexedTriangleKey = 24, kIndexedTriangleFlags = 28;
constexpr uint32_t kEdgeBytes = 16;
constexpr uint32_t kErrorDeviceGlobal = 0x296194, kAllocatorGlobal = 0x2961a0, kFreeSlot = 2;
constexpr ClassRef kVertexBufferClass{0x448c48, 0xe91f0, 0xe6740, 0, 0x230498};
constexpr ClassRef kIndexBufferClass{0x448c4c, 0xe8da0, 0xe5dd0, 0, 0x230498};
constexpr uint32_t kVertexBufferVtable = 0x24e7d8, kIndexBufferVtable = 0x24e728;
// The frame: the local triangles T, indices L, edges E and nodes N, the strip's length and
// array, the two-sided mark and the current section (-1: none).
constexpr uint32_t kTriangles = 0x10, kIndices = 0x20, kEdges = 0x30, kNodes = 0x40, kStripLength = 0x44,
                   kStripArray = 0x48, kTwoSidedSeen = 0x4c, kCurrentSection = 0x50, kBuildLocals = 0x50;
constexpr uint32_t kNoSection = 0xFFFFFFFF;

// A buffer object of the class outered to the mesh (esi); 0 when none was made. ret .. ret+12.
// The guest goes on with a missing object and writes through 0; here it stays 0 and takes no
// writes: without a vertex buffer the triangles stay zero and the box takes no vertex,
// without an index buffer nothing is gathered, without an edge buffer no edge is kept.
uint32_t MakeBufferObject(GuestContext* ctx, const ClassRef& cls, uint32_t ret) {
    ClassGetInline(ctx, cls, ret, ret + 4);
    CallCdecl(ctx, ret + 8, object_allocate, ctx->eax, ctx->esi, 0u, 0u, 0u, Read32(kErrorDeviceGlobal), 0u);
    const uint32_t object = ctx->eax;
    if (object != 0) CallThiscall(ctx, ret + 12, object_base_construct, object);
    return object;
}
void MakeIndexBuffer(GuestContext* ctx, uint32_t slot, uint32_t ret) {
    const uint32_t buffer = MakeBufferObject(ctx, kIndexBufferClass, ret);
    if (buffer != 0) {
        Write32(buffer, kIndexBufferVtable);
        ZeroArray(buffer + kIndexArray);
    }
    Write32(ctx->esi + slot, buffer);
}
// A missing buffer object takes no writes: its revision stays.
void Revise(uint32_t buffer) {
    if (buffer != 0) Write32(buffer + kBufferRevision, Read32(buffer + kBufferRevision) + 1);
}
void AppendIndex(GuestContext* ctx, uint32_t buffer, uint32_t index, uint32_t ret) {
    DynArrayAppendIndex(ctx, buffer + kIndexArray, 2, ret, dyn_array_realloc);
    Write16(Read32(buffer + kIndexArray) + 2 * ctx->eax, Lo16(index));
}
// One IndexedTriangle of T from source triangle `source` (welded into the vertex buffer,
// flipped when asked); without a vertex buffer it stays zero.
void AddIndexedTriangle(GuestContext* ctx, uint32_t source, uint32_t flip, uint32_t ret) {
    const uint32_t triangles = ctx->ebp - kTriangles;
    DynArrayAppendIndex(ctx, triangles, kIndexedTriangleBytes, ret, dyn_array_realloc);
    const uint32_t element = Element(triangles, kIndexedTriangleBytes, ctx->eax);
    const uint32_t buffer = Read32(ctx->esi + kMeshVertexBuffer);
    if (buffer == 0) {
        ZeroBytes(element, kIndexedTriangleBytes);
        return;
    }
    CallThiscall(ctx, ret + 4, indexed_triangle_construct, element, source, buffer, flip);
}

enum BuildEntry { kBuildFromStart, kAtMeshBox };

// this-call, ret. esi = the mesh, edi = the loop index, ebx = the current element.
void BuildBody(GuestContext* ctx, BuildEntry entry) {
    constexpr uint32_t at = 0x101650;
    if (entry == kAtMeshBox) goto mesh_box;
    FramePointerEnter(ctx, kBuildLocals);
    HostGuardEnter(ctx, kBuildName);
    ctx->esi = ctx->ecx;
    // 1. The sections, masks and nodes emptied; T empty.
    Write32(ctx->esi + kMeshSections + 4, 0);
    Write32(ctx->esi + kMeshSections + 8, 0);
    CallThiscall(ctx, at + 0x20, dyn_array_realloc, ctx->esi + kMeshSections, kSectionBytes);
    CallThiscall(ctx, at + 0x2c, vertex_mask_array_empty, ctx->esi + kMeshMasks, 0u);
    CallThiscall(ctx, at + 0x38, elem96_array_empty, ctx->esi + kMeshNodes, 0u);
    ZeroArray(ctx->ebp - kTriangles);
    HostUnwindActionEnter(ctx, 0xffb40, ctx->ebp - kTriangles);
    // 2. The vertex buffer.
    {
        const uint32_t buffer = MakeBufferObject(ctx, kVertexBufferClass, at + 0x50);
        if (buffer != 0) {
            Write32(buffer + 44, kVertexBytes);
            Write32(buffer + 48, 0);
            Write32(buffer + 52, 4);
            Write8(buffer + 56, 0);
            Write32(buffer, kVertexBufferVtable);
            ZeroArray(buffer + kVertexArray);
        }
        Write32(ctx->esi + kMeshVertexBuffer, buffer);
    }
    // 3. Every source triangle as it is; 4. the two-sided ones again, flipped.
    Write32(ctx->ebp - kTwoSidedSeen, 0);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kMeshSources + 4));) {
        ReportStatus(ctx, at + 0xa0, ctx->edi, Read32(ctx->esi + kMeshSources + 4), kTrianglesText);
        ctx->ebx = Element(ctx->esi + kMeshSources, kSourceBytes, ctx->edi);
        AddIndexedTriangle(ctx, ctx->ebx, 0, at + 0xc0);
        if ((Read32(Element(ctx->esi + kMeshSources, kSourceBytes, ctx->edi) + kSourceFlags) & kTwoSided) != 0)
            Write32(ctx->ebp - kTwoSidedSeen, 1);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    if (Read32(ctx->ebp - kTwoSidedSeen) != 0) {
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kMeshSources + 4));) {
            ctx->ebx = Element(ctx->esi + kMeshSources, kSourceBytes, ctx->edi);
            if ((Read32(ctx->ebx + kSourceFlags) & kTwoSided) != 0) AddIndexedTriangle(ctx, ctx->ebx, 1, at + 0x100);
            ctx->edi += 1;
            YieldCheck(ctx);
        }
    }
    // 5. The vertex buffer revised; 6. the index buffer.
    Revise(Read32(ctx->esi + kMeshVertexBuffer));
    MakeIndexBuffer(ctx, kMeshIndexBuffer, at + 0x140);
    // 7. Sections: runs of equal key and flags, their corners as list indices.
    Write32(ctx->ebp - kCurrentSection, kNoSection);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->ebp - kTriangles + 4));) {
        ReportStatus(ctx, at + 0x180, ctx->edi, Read32(ctx->ebp - kTriangles + 4), kSectionsText);
        ctx->ebx = Element(ctx->ebp - kTriangles, kIndexedTriangleBytes, ctx->edi);
        const uint32_t buffer = Read32(ctx->esi + kMeshIndexBuffer);
        uint32_t current = Read32(ctx->ebp - kCurrentSection);
        if (current == kNoSection ||
            Read32(ctx->ebx + kIndexedTriangleKey) !=
                Read32(Element(ctx->esi + kMeshSections, kSectionBytes, current) + kSectionKey) ||
            Read32(ctx->ebx + kIndexedTriangleFlags) !=
                Read32(Element(ctx->esi + kMeshSections, kSectionBytes, current) + kSectionFlags)) {
            DynArrayAppendIndex(ctx, ctx->esi + kMeshSections, kSectionBytes, at + 0x1c0, dyn_array_realloc);
            current = ctx->eax;
            Write32(ctx->ebp - kCurrentSection, current);
            const uint32_t s = Element(ctx->esi + kMeshSections, kSectionBytes, current);
            Write32(s + kSectionKey, Read32(ctx->ebx + kIndexedTriangleKey));
            Write32(s + kSectionFlags, Read32(ctx->ebx + kIndexedTriangleFlags));
            Write16(s + kSectionFirst, buffer != 0 ? Lo16(Read32(buffer + kIndexArray + 4)) : 0);
            Write16(s + kSectionLowest, Lo16(Read32(ctx->ebx)));
            Write16(s + kSectionHighest, Lo16(Read32(ctx->ebx)));
            Write16(s + kSectionTriangles, 0);
        }
        for (uint32_t k = 0; k < 3; ++k) {
            const uint16_t index = Lo16(Read32(ctx->ebx + 4 * k));
            if (buffer != 0) AppendIndex(ctx, buffer, index, at + 0x200 + 4 * k);
            const uint32_t s = Element(ctx->esi + kMeshSections, kSectionBytes, current);
            if (index < Read16(s + kSectionLowest)) Write16(s + kSectionLowest, index);
            if (index > Read16(s + kSectionHighest)) Write16(s + kSectionHighest, index);
        }
        const uint32_t s = Element(ctx->esi + kMeshSections, kSectionBytes, current);
        Write16(s + kSectionTriangles, Read16(s + kSectionTriangles) + 1);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    // 8. Each section's indices into L, as a list or as one strip; L becomes the index
    // buffer's array. Without an index buffer every section stays a list of its own.
    ZeroArray(ctx->ebp - kIndices);
    HostUnwindActionEnter(ctx, 0x11e90, ctx->ebp - kIndices);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kMeshSections + 4));) {
        ReportStatus(ctx, at + 0x280, ctx->edi, Read32(ctx->esi + kMeshSections + 4), kStripsText);
        const uint32_t buffer = Read32(ctx->esi + kMeshIndexBuffer);
        const uint32_t indices = ctx->ebp - kIndices;
        ctx->ebx = Element(ctx->esi + kMeshSections, kSectionBytes, ctx->edi);
        const uint32_t triangles = Read16(ctx->ebx + kSectionTriangles), first = Read16(ctx->ebx + kSectionFirst);
        if (buffer == 0) {
            Write32(ctx->ebx + kSectionStrip, 0);
        } else if ((Read32(ctx->ebx + kSectionFlags) & kKeepsList) != 0) {
            Write32(ctx->ebx + kSectionStrip, 0);
            Write16(ctx->ebx + kSectionFirst, Lo16(Read32(indices + 4)));
            DynArrayGrowIndex(ctx, indices, 3 * triangles, 2, at + 0x2c0, dyn_array_realloc);
            for (uint32_t i = 0; i < 3 * triangles; ++i)
                Write16(Read32(indices) + 2 * (ctx->eax + i), Read16(Read32(buffer + kIndexArray) + 2 * (first + i)));
        } else {
            CallCdecl(ctx, at + 0x300, tri_strip_build, triangles, Read32(buffer + kIndexArray) + 2 * first,
                      ctx->ebp - kStripLength, ctx->ebp - kStripArray);
            ctx->ebx = Element(ctx->esi + kMeshSections, kSectionBytes, ctx->edi);
            const uint32_t length = Read32(ctx->ebp - kStripLength), strip = Read32(ctx->ebp - kStripArray);
            Write32(ctx->ebx + kSectionStrip, 1);
            Write16(ctx->ebx + kSectionTriangles, Lo16(length - 2));
            Write16(ctx->ebx + kSectionFirst, Lo16(Read32(indices + 4)));
            DynArrayGrowIndex(ctx, indices, length, 2, at + 0x340, dyn_array_realloc);
            for (uint32_t i = 0; S32(i) < S32(length); ++i)
                Write16(Read32(indices) + 2 * (ctx->eax + i), Read16(strip + 2 * i));
            const uint32_t allocator = Read32(kAllocatorGlobal);
            CallThiscall(ctx, at + 0x380, VirtualTarget(allocator, kFreeSlot), allocator, strip);
        }
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    if (const uint32_t buffer = Read32(ctx->esi + kMeshIndexBuffer); buffer != 0) {
        CallThiscall(ctx, at + 0x3c0, dyn_array_assign_elem2, buffer + kIndexArray, ctx->ebp - kIndices);
        Revise(buffer);
    }
    // 9. The outline edges as vertex pairs in a second index buffer.
    ZeroArray(ctx->ebp - kEdges);
    HostUnwindActionEnter(ctx, 0xffa90, ctx->ebp - kEdges);
    CallCdecl(ctx, at + 0x400, triangle_list_hard_edges, ctx->ebp - kEdges, ctx->ebp - kTriangles);
    MakeIndexBuffer(ctx, kMeshEdgeBuffer, at + 0x420);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->ebp - kEdges + 4));) {
        const uint32_t buffer = Read32(ctx->esi + kMeshEdgeBuffer);
        if (buffer != 0) {
            AppendIndex(ctx, buffer, Read32(Element(ctx->ebp - kEdges, kEdgeBytes, ctx->edi)), at + 0x460);
            AppendIndex(ctx, buffer, Read32(Element(ctx->ebp - kEdges, kEdgeBytes, ctx->edi) + 4), at + 0x480);
        }
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    Revise(Read32(ctx->esi + kMeshEdgeBuffer));
    // 10. The mesh box cleared.
    for (uint32_t i = 0; i < 24; i += 4) Write32(ctx->esi + kMeshBox + i, 0);
    Write8(ctx->esi + kMeshBoxValid, 0);
mesh_box:
    // 11. (0x101d3f) The mesh box over every vertex; the frame built, esi = the mesh, the
    // unwind actions of T, L and E open.
    for (ctx->edi = 0;; ctx->edi += 1) {
        const uint32_t buffer = Read32(ctx->esi + kMeshVertexBuffer);
        if (buffer == 0 || S32(ctx->edi) >= S32(Read32(buffer + kVertexArray + 4))) break;
        CallThiscall(ctx, 0x101d80, box_add_point, ctx->esi + kMeshBox,
                     Element(buffer + kVertexArray, kVertexBytes, ctx->edi));
        YieldCheck(ctx);
    }
    // 12. A node per source triangle: its box, plane, corners and section.
    ZeroArray(ctx->ebp - kNodes);
    HostUnwindActionEnter(ctx, 0x101380, ctx->ebp - kNodes);
    ctx->ebx = 0;  // the section cursor
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kMeshSources + 4));) {
        const uint32_t nodes = ctx->ebp - kNodes;
        DynArrayAppendIndex(ctx, nodes, kNodeBytes, 0x101dc0, dyn_array_realloc);
        const uint32_t index = ctx->eax;
        ZeroBytes(Element(nodes, kNodeBytes, index), kNodeBytes);
        ReportStatus(ctx, 0x101de0, ctx->edi, Read32(ctx->esi + kMeshSources + 4), kNodesText);
        const uint32_t source = Element(ctx->esi + kMeshSources, kSourceBytes, ctx->edi);
        for (uint32_t c = 0; c < 3; ++c)
            CallThiscall(ctx, 0x101e00 + 4 * c, box_add_point, Element(nodes, kNodeBytes, index) + kNodeBox,
                         source + kCornerBytes * c);
        {
            const uint32_t a = source + 2 * kCornerBytes, b = source + kCornerBytes, c = source;
            CallThiscall(ctx, 0x101e20, plane_from_three_points, Element(nodes, kNodeBytes, index) + kNodePlane,
                         Read32(a), Read32(a + 4), Read32(a + 8), Read32(b), Read32(b + 4), Read32(b + 8), Read32(c),
                         Read32(c + 4), Read32(c + 8));
        }
        const uint32_t node = Element(nodes, kNodeBytes, index);
        for (uint32_t c = 0; c < 3; ++c) CopyWords(node + kNodeCorners + 12 * c, source + kCornerBytes * c, 3);
        // One step on when the triangle's key or flags (0x100 aside) leave the section.
        const uint32_t section = Element(ctx->esi + kMeshSections, kSectionBytes, ctx->ebx);
        if (Read32(source + kSourceKey) != Read32(section + kSectionKey) ||
            (Read32(source + kSourceFlags) & ~kTwoSided) != Read32(section + kSectionFlags))
            ctx->ebx += 1;
        if (S32(ctx->ebx) >= S32(Read32(ctx->esi + kMeshSections + 4)))
            CallCdecl(ctx, 0x101e80, guest_assert_fail, kSectionCursorText, kMeshFileText, 1491u);
        Write8(Element(nodes, kNodeBytes, index) + kNodeSection, Lo8(ctx->ebx));
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    // 13. The tree from the nodes; the build's version.
    ReportStatus(ctx, 0x101ec0, 0, 1, kTreeText);
    CallThiscall(ctx, 0x101ed0, object236_build_node_tree, ctx->esi, ctx->ebp - kNodes);
    Write32(ctx->esi + kMeshVersion, kBuiltVersion);
    // 14. The locals released, the last made first.
    HostUnwindActionLeave(ctx);
    {
        const uint32_t nodes = ctx->ebp - kNodes;
        CallThiscall(ctx, 0x101f00, tree_node_array_remove, nodes, 0u, Read32(nodes + 4));
        if (Read32(nodes) != 0) {
            const uint32_t allocator = Read32(kAllocatorGlobal);
            CallThiscall(ctx, 0x101f20, VirtualTarget(allocator, kFreeSlot), allocator, Read32(nodes));
        }
        ZeroArray(nodes);
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x101f40, dyn_array_destroy_elem16_ffa90, ctx->ebp - kEdges);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x101f50, dyn_array_destroy_elem2, ctx->ebp - kIndices);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x101f60, dyn_array_destroy_elem32_ffb40, ctx->ebp - kTriangles);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x101650, object236_build) { BuildBody(ctx, kBuildFromStart); }
// The mesh box's computation (step 11 on), in the build's frame as laid out above.
GUEST_ENTRY(0x101d3f, object236_build_101d3f) { BuildBody(ctx, kAtMeshBox); }
GUEST_UNTRANSLATED_ENTRY(0x101fe1, object236_build_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x101ff5, object236_build_unwind_funclet);
