// The module of object52_c's payload: the registrations of object52_c and object72_c and
// the links of object52_c, object140 and object3224, each a row of the class form, with
// the entries that begin inside them; further down, the payload's serialiser, the box
// routines and the classes object84_c, object140 and object3224.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr uint32_t kModuleFile = 0x23eaec;
constexpr uint32_t kGamePackage = 0x230498;
constexpr uint32_t kRegistrationHandler = 0x19c7fb;

constexpr ClassRef kObject84C{0x448c20, 0xe4280, 0xe2d70, 0, kGamePackage};
constexpr ClassRef kObject52C{0x417f10, 0x5f900, 0x5f9b0, 0, kGamePackage};
constexpr ClassRef kObject72C{0x417f0c, 0x5f850, 0x612d0, 0, kGamePackage};
constexpr ClassRef kObject140{0x417f14, 0x61c30, 0x5fac0, 0, kGamePackage};
constexpr ClassRef kObject3224{0x417f18, 0x61cf0, 0x5fbd0, 0, kGamePackage};

constexpr ClassRow kObject52CRow{kObject52C, kRootClass, kRootClass, 52,      0,  0x23eb3a, 0x5f790,
                                 kNoStaticConstructor, kRegistrationHandler, kModuleFile, 20};
constexpr ClassRow kObject72CRow{kObject72C, kObject52C, kRootClass, 72,      0,  0x23eb1a, 0x5f7c0,
                                 kNoStaticConstructor, kRegistrationHandler, kModuleFile, 19};
constexpr ClassRow kObject140Row{kObject140, kObject84C, kRootClass, 140, 0, 0x23edf2, 0x61c10,
                                 kNoStaticConstructor, kRegistrationHandler, kModuleFile, 21};
constexpr ClassRow kObject3224Row{kObject3224, kRootClass, kRootClass, 3224, 0x8008, 0x23ee02, 0x61c20,
                                  kNoStaticConstructor, kRegistrationHandler, kModuleFile, 22};

// object140's link gives no return addresses of its own: every call pushes the link's entry
// (after a secondary entry, the kit's return after that entry).
constexpr uint32_t kLink140 = 0x5fac0;
constexpr ClassLinkReturns kObject140LinkReturns{kLink140, kLink140, kLink140, kLink140, kLink140, kLink140,
                                                 kLink140, kLink140, kLink140, kLink140, kLink140};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x5f850, class_register_object72_c) { ClassRegisterInline(ctx, kObject72CRow); }
GUEST_FUNCTION(0x5f900, class_register_object52_c) { ClassRegisterInline(ctx, kObject52CRow); }
// The push of the previous exception-chain head while the frame is opened.
GUEST_ENTRY(0x5f90d, class_register_object52_c_5f90d) {
    ClassRegisterInline(ctx, kObject52CRow, ClassRegisterFrom::kChainHeadPush, 0x5f90d);
}
// A decode inside the push of the assertion's expression text; it rejoins at the
// assertion call and the return.
GUEST_ENTRY(0x5f991, class_register_object52_c_5f991) {
    ClassRegisterInline(ctx, kObject52CRow, ClassRegisterFrom::kAssertion, 0x5f991);
}
GUEST_FUNCTION(0x5f9b0, class_link_object52_c) { ClassLinkInline(ctx, kObject52CRow); }
GUEST_FUNCTION(0x5fac0, class_link_object140) { ClassLinkInline(ctx, kObject140Row, kObject140LinkReturns); }
// A decode inside the push of the package-name text before object84_c's second
// registration; it rejoins at that call.
GUEST_ENTRY(0x5faf4, class_link_object140_5faf4) {
    ClassLinkInline(ctx, kObject140Row, kObject140LinkReturns, ClassLinkFrom::kParent2Register, 0x5faf4);
}
// A decode inside the call of the root class's registration, byte arithmetic not given.
GUEST_UNTRANSLATED_ENTRY(0x5fb31, class_link_object140_5fb31);
GUEST_FUNCTION(0x5fbd0, class_link_object3224) { ClassLinkInline(ctx, kObject3224Row); }

// ---------------------------------------------------------------------------
// object52_c's serialiser: the root part, then the payload set field by field (every
// record and array created while loading), its byte count, and the two references.
#include <initializer_list>

#include "guest/engine/object_system/object_table.h"
#include "guest/engine/meshes/payload_records.h"
#include "runtime/dispatch.h"

GUEST_EXTERN(0x11b390, alloc_construct_object14164);
GUEST_EXTERN(0x11b3f0, alloc_array_u16);
GUEST_EXTERN(0x11b410, alloc_counted_array_64);
GUEST_EXTERN(0x11b490, alloc_array_20);
GUEST_EXTERN(0x11b4b0, alloc_array_12_a);
GUEST_EXTERN(0x11b540, alloc_array_12_b);
GUEST_EXTERN(0x11b5c0, alloc_array_u32);
GUEST_EXTERN(0x11b600, alloc_construct_object176);
GUEST_EXTERN(0x11b660, alloc_construct_mesh_source);
GUEST_EXTERN(0x11b6c0, mesh_source_memory_size);
GUEST_EXTERN(0x11b7f0, alloc_array_36);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x5f3e0, object52_c_teardown);

namespace guest {
namespace {
using payload::NodeSubRecord;
using payload::PayloadItem;
using payload::PayloadNode;
using payload::PayloadSet;

constexpr uint32_t kSerialize = 0x5fd60;
constexpr uint32_t kAssert399Text = 0x23ec14, kAssert547Text = 0x23ebc0;
// The archive's raw-bytes, byte-count and object-reference slots.
// tree-check slot kArchiveBytes: archive slot 1, this-call (data address, length in bytes), ret 8, no result
// tree-check slot kArchiveByteCount: archive slot 5, this-call (bytes in use, bytes allocated), ret 8, no result
// tree-check slot kArchiveObjectRef: archive slot 6, this-call (address of an object-reference word), ret 4, eax = the
// archive
constexpr uint32_t kArchiveBytes = 1, kArchiveByteCount = 5, kArchiveObjectRef = 6, kArchiveDetach = 15;

// Chosen return addresses, one per stretch of the body (the layout is not given), each
// after the last secondary entry inside its stretch.
constexpr uint32_t kAtHead = 0x5fdb0, kAtItem = 0x5fe00, kAtNode = 0x600a0, kAtChild = 0x602c0, kAtA = 0x605a0,
                   kAtLists = 0x60600, kAtB = 0x608a0, kAtE = 0x60aa0, kAtTables = 0x60c40, kAtTail = 0x60cd0;

// The frame: [ebp-0x14] this, [ebp-0x18]/[ebp-0x1c] the funclets' text slots, then the
// kind word and the loop state, so that every entry inside the body finds it; esi = the
// archive, edi = the payload set, ebx = the element being transferred.
constexpr uint32_t kSerializeLocals = 0x40;
constexpr int32_t kThisSlot = -0x14, kKindWord = -0x20, kItemIndex = -0x24, kItemSlot = -0x28, kNodeIndex = -0x2c,
                  kIndex = -0x30, kOuter = -0x34, kNodeSlot = -0x38, kChildSlot = -0x3c, kSubIndex = -0x40,
                  kInner = -0x44;

uint32_t Local(const GuestContext* ctx, int32_t slot) { return Read32(ctx->ebp + static_cast<uint32_t>(slot)); }
int32_t LocalI(const GuestContext* ctx, int32_t slot) { return static_cast<int32_t>(Local(ctx, slot)); }
void SetLocal(const GuestContext* ctx, int32_t slot, uint32_t v) { Write32(ctx->ebp + static_cast<uint32_t>(slot), v); }
void StepLocal(GuestContext* ctx, int32_t slot) {
    SetLocal(ctx, slot, Local(ctx, slot) + 1);
    YieldCheck(ctx);
}
uint32_t Item(const GuestContext* ctx) { return Local(ctx, kItemSlot); }
int32_t ItemI(const GuestContext* ctx, uint32_t offset) { return static_cast<int32_t>(Read32(Item(ctx) + offset)); }
bool Loading(const GuestContext* ctx) { return Read32(ctx->esi + 16) != 0; }
bool VersionAbove(const GuestContext* ctx, int32_t v) { return static_cast<int32_t>(Read32(ctx->esi + 12)) > v; }
bool Extended(const GuestContext* ctx) { return VersionAbove(ctx, 22) && Read32(Item(ctx) + PayloadItem::kExtension) != 0; }
bool KindWithLists(uint32_t kind) { return kind == 2 || kind == 3; }

// Stored counts beyond a record's room, or records the load cannot create, end the load:
// nothing is written past a record or through address 0.
[[noreturn]] void Reject(GuestContext* ctx, const char* what) {
    FailGuestState(ctx, kSerialize, what);
}
uint32_t NonNull(GuestContext* ctx, uint32_t address, const char* what) {
    if (address == 0) Reject(ctx, what);
    return address;
}

// The archive's raw transfer with its two arguments already pushed.
void TransferPushed(GuestContext* ctx, uint32_t at) {
    ctx->ecx = ctx->esi;
    Call(ctx, at, VirtualTarget(ctx->esi, kArchiveBytes));
}
void Transfer(GuestContext* ctx, uint32_t at, uint32_t address, uint32_t bytes) {
    PushArgs(ctx, address, bytes);
    TransferPushed(ctx, at);
}
// Words [from, to) of the element at `element`, 4 bytes each.
void TransferWords(GuestContext* ctx, uint32_t at, uint32_t element, uint32_t from, uint32_t to) {
    for (uint32_t w = from; w < to; ++w) Transfer(ctx, at, element + 4 * w, 4);
}

uint32_t NewRecord(GuestContext* ctx, uint32_t at, GuestFunction construct) {
    Call(ctx, at, construct);
    return NonNull(ctx, ctx->eax, "object52_c_serialize: a payload record could not be created");
}
// An allocation routine with its count; a positive count must give memory and an array
// below 2^31 bytes.
uint32_t NewArray(GuestContext* ctx, uint32_t at, GuestFunction allocate, int32_t count, uint32_t element_size,
                  uint32_t header = 0) {
    if (count > 0 && uint64_t(count) * element_size + header >= (uint64_t{1} << 31))
        Reject(ctx, "object52_c_serialize: a stored count is too large");
    CallCdecl(ctx, at, allocate, static_cast<uint32_t>(count));
    if (count > 0) NonNull(ctx, ctx->eax, "object52_c_serialize: a payload array could not be created");
    return ctx->eax;
}
// An array of the current item: allocated for the count in `count_field`, then stored at
// `field` of the item, whose slot is read after the allocation.
void NewItemArray(GuestContext* ctx, uint32_t field, uint32_t at, GuestFunction allocate, uint32_t count_field,
                  uint32_t element_size, uint32_t header = 0) {
    const uint32_t array = NewArray(ctx, at, allocate, ItemI(ctx, count_field), element_size, header);
    Write32(Item(ctx) + field, array);
}

// A u16 array (u16 count at `base`, pointer at base+4); from its start, from the call that
// transfers the count (both arguments pushed), or from the push of an entry's address
// (ebx = the entry, the length 2 pushed, [ebp-0x44] its index).
enum class U16From { kStart, kCountCall, kEntryPush };
void U16Array(GuestContext* ctx, uint32_t at, uint32_t base, U16From from = U16From::kStart) {
    if (from == U16From::kCountCall) goto count_call;
    if (from == U16From::kEntryPush) goto entry_push;
    PushArgs(ctx, base, 2u);
count_call:
    TransferPushed(ctx, at);
    if (Read16(base) == 0) return;
    if (Loading(ctx)) Write32(base + 4, NewArray(ctx, at, alloc_array_u16, Read16(base), 2));
    SetLocal(ctx, kInner, 0);
    while (LocalI(ctx, kInner) < static_cast<int32_t>(Read16(base))) {
        ctx->ebx = NonNull(ctx, Read32(base + 4), "object52_c_serialize: a u16 array is missing") + 2 * Local(ctx, kInner);
        Push(ctx, 2u);
    entry_push:
        Push(ctx, ctx->ebx);
        TransferPushed(ctx, at);
        StepLocal(ctx, kInner);
    }
}

// The byte list: its length, then that many bytes; the list holds 32 (+29..+60), and the
// bytes after it are not part of it.
void ByteList(GuestContext* ctx, uint32_t at, uint32_t node) {
    Transfer(ctx, at, node + PayloadNode::kByteCount, 1);
    if (Read8(node + PayloadNode::kByteCount) > 32) Reject(ctx, "object52_c_serialize: a node byte list is too long");
    SetLocal(ctx, kInner, 0);
    while (LocalI(ctx, kInner) < Read8(node + PayloadNode::kByteCount)) {
        Transfer(ctx, at, node + PayloadNode::kBytes + Local(ctx, kInner), 1);
        StepLocal(ctx, kInner);
    }
}

uint32_t ChainSub(const GuestContext* ctx) {
    return Local(ctx, kNodeSlot) + PayloadNode::kSubRecords + NodeSubRecord::kSize * Local(ctx, kSubIndex);
}
uint32_t ChildSub(const GuestContext* ctx) {
    return Local(ctx, kChildSlot) + PayloadNode::kSubRecords + NodeSubRecord::kSize * Local(ctx, kSubIndex);
}

// A chain node ([ebp-0x38]) with its children, from its start or from an entry inside it.
enum class NodeFrom { kStart, kSubStart, kSubTest, kSubEntryPush, kChildCountCall, kChildSubWord28, kChildSubCount };
void ChainNode(GuestContext* ctx, NodeFrom from) {
    switch (from) {
        case NodeFrom::kStart: break;
        case NodeFrom::kSubStart: goto sub_start;
        case NodeFrom::kSubTest: goto sub_test;
        case NodeFrom::kSubEntryPush: goto sub_entry_push;
        case NodeFrom::kChildCountCall: goto child_count_call;
        case NodeFrom::kChildSubWord28: goto child_sub_word28;
        case NodeFrom::kChildSubCount: goto child_sub_count;
    }
    for (uint32_t offset : {PayloadNode::kChildCount, PayloadNode::kWord68, PayloadNode::kWord72, PayloadNode::kWord0})
        Transfer(ctx, kAtNode, Local(ctx, kNodeSlot) + offset, 4);
    for (uint32_t offset : PayloadNode::kArrays) U16Array(ctx, kAtNode, Local(ctx, kNodeSlot) + offset);
    ByteList(ctx, kAtNode, Local(ctx, kNodeSlot));
sub_start:
    SetLocal(ctx, kSubIndex, 0);
sub_test:
    // A chain node's sub-records carry two arrays: their +20/+24 array stays.
    while (LocalI(ctx, kSubIndex) < 2) {
        Transfer(ctx, kAtNode, ChainSub(ctx) + NodeSubRecord::kWord28, 4);
        Transfer(ctx, kAtNode, ChainSub(ctx) + NodeSubRecord::kWord0, 4);
        U16Array(ctx, kAtNode, ChainSub(ctx) + 4);
        if (false) {
        sub_entry_push:
            U16Array(ctx, kAtNode, ChainSub(ctx) + 4, U16From::kEntryPush);
        }
        U16Array(ctx, kAtNode, ChainSub(ctx) + 12);
        StepLocal(ctx, kSubIndex);
    }
    // Children: +68 and +0, three arrays, the byte list, and three arrays per sub-record.
    SetLocal(ctx, kChildSlot, Local(ctx, kNodeSlot));
    SetLocal(ctx, kIndex, 0);
    while (LocalI(ctx, kIndex) < static_cast<int32_t>(Read32(Local(ctx, kNodeSlot) + PayloadNode::kChildCount))) {
        if (Loading(ctx)) {
            const uint32_t child = NewRecord(ctx, kAtChild, alloc_construct_object176);
            Write32(Local(ctx, kChildSlot) + PayloadNode::kChild, child);
        }
        SetLocal(ctx, kChildSlot, NonNull(ctx, Read32(Local(ctx, kChildSlot) + PayloadNode::kChild),
                                          "object52_c_serialize: a child node is missing"));
        Transfer(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kWord68, 4);
        Transfer(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kWord0, 4);
        U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[0]);
        if (false) {
        child_count_call:
            U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[0], U16From::kCountCall);
        }
        U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[1]);
        U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[2]);
        ByteList(ctx, kAtChild, Local(ctx, kChildSlot));
        SetLocal(ctx, kSubIndex, 0);
        while (LocalI(ctx, kSubIndex) < 2) {
        child_sub_word28:
            Transfer(ctx, kAtChild, ChildSub(ctx) + NodeSubRecord::kWord28, 4);
            Transfer(ctx, kAtChild, ChildSub(ctx) + NodeSubRecord::kWord0, 4);
        child_sub_count:
            for (uint32_t offset : NodeSubRecord::kArrays) U16Array(ctx, kAtChild, ChildSub(ctx) + offset);
            StepLocal(ctx, kSubIndex);
        }
        StepLocal(ctx, kIndex);
    }
}

// A table entry at ebx: four words, then four byte-and-word pairs; or from the push of the
// address of its word +12 (the length 4 pushed).
void TableEntry(GuestContext* ctx, bool from_word12) {
    if (from_word12) {
        Push(ctx, ctx->ebx + 12);
        TransferPushed(ctx, kAtTables);
    } else {
        TransferWords(ctx, kAtTables, ctx->ebx, 0, 4);
    }
    for (uint32_t b = 0; b < 4; ++b) {
        Transfer(ctx, kAtTables, ctx->ebx + 16 + b, 1);
        Transfer(ctx, kAtTables, ctx->ebx + 20 + 4 * b, 4);
    }
}

void AssertLine(GuestContext* ctx, uint32_t at, uint32_t text, uint32_t line) {
    CallCdecl(ctx, at, guest_assert_fail, text, 0x23eaecu, line);
}

// The u32 list of element k of the array at T+lists: created while loading with the
// item's node count, then its entries.
void NodeCountList(GuestContext* ctx, uint32_t at, uint32_t lists) {
    const uint32_t slot = NonNull(ctx, Read32(Item(ctx) + lists), "object52_c_serialize: an element list is missing") +
                          4 * Local(ctx, kIndex);
    if (Loading(ctx)) Write32(slot, NewArray(ctx, at, alloc_array_u32, ItemI(ctx, PayloadItem::kNodeCount), 4));
    SetLocal(ctx, kInner, 0);
    while (LocalI(ctx, kInner) < ItemI(ctx, PayloadItem::kNodeCount)) {
        Transfer(ctx, at, NonNull(ctx, Read32(slot), "object52_c_serialize: an element list is missing") + 4 * Local(ctx, kInner), 4);
        StepLocal(ctx, kInner);
    }
}

// The C (or D) arrays of B three-word elements at T+grids.
void GridTransfer(GuestContext* ctx, uint32_t grids, uint32_t count) {
    SetLocal(ctx, kOuter, 0);
    while (LocalI(ctx, kOuter) < ItemI(ctx, count)) {
        SetLocal(ctx, kIndex, 0);
        while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountB)) {
            const uint32_t row = NonNull(ctx, Read32(Read32(Item(ctx) + grids) + 4 * Local(ctx, kOuter)),
                                         "object52_c_serialize: an element array is missing");
            TransferWords(ctx, kAtB, row + 12 * Local(ctx, kIndex), 0, 3);
            StepLocal(ctx, kIndex);
        }
        StepLocal(ctx, kOuter);
    }
}
void GridCreate(GuestContext* ctx, uint32_t grids, uint32_t count) {
    NewItemArray(ctx, grids, kAtB, alloc_array_u32, count, 4);
    SetLocal(ctx, kOuter, 0);
    while (LocalI(ctx, kOuter) < ItemI(ctx, count)) {
        const uint32_t row = NewArray(ctx, kAtB, alloc_array_12_a, ItemI(ctx, PayloadItem::kCountB), 12);
        Write32(Read32(Item(ctx) + grids) + 4 * Local(ctx, kOuter), row);
        StepLocal(ctx, kOuter);
    }
}

enum SerializeFrom {
    kFromEntry, kFromItemLoop, kFromNodeLoop, kFromSubStart, kFromSubTest, kFromSubEntryPush, kFromChildCount,
    kFromChildSubWord28, kFromChildSubCount, kFromThreeA, kFromNineTest, kFromNineLast, kFromCountB, kFromAlloc76,
    kFromFiveB, kFromWordB, kFromNineBLast, kFromElementE, kFromWord12
};

void Object52SerializeBody(GuestContext* ctx, SerializeFrom from) {
    switch (from) {
        case kFromEntry: break;
        case kFromItemLoop: goto item_loop;
        case kFromNodeLoop: goto node_loop;
        case kFromSubStart: case kFromSubTest: case kFromSubEntryPush: case kFromChildCount:
        case kFromChildSubWord28: case kFromChildSubCount: goto node_inside;
        case kFromThreeA: goto three_a;
        case kFromNineTest: goto nine_test;
        case kFromNineLast: goto nine_last;
        case kFromCountB: goto count_b_test;
        case kFromAlloc76: goto alloc_76;
        case kFromFiveB: goto five_b;
        case kFromWordB: goto word_b;
        case kFromNineBLast: goto nine_b_last;
        case kFromElementE: goto element_e;
        case kFromWord12: goto word12;
    }
    GuardFrameEnter(ctx, 0x19c820, kSerializeLocals);
    SetLocal(ctx, kThisSlot, ctx->ecx);
    ctx->esi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, kAtHead, object_serialize_base, Local(ctx, kThisSlot), ctx->esi);
    if (Loading(ctx)) {
        // A null set ends the payload part as a missing one does.
        Call(ctx, kAtHead, alloc_construct_mesh_source);
        Write32(Local(ctx, kThisSlot) + 40, ctx->eax);
    }
    ctx->edi = Read32(Local(ctx, kThisSlot) + 40);
    if (ctx->edi == 0) goto references;
    SetLocal(ctx, kKindWord, Read32(ctx->edi + PayloadSet::kKind));
    Transfer(ctx, kAtHead, ctx->ebp + static_cast<uint32_t>(kKindWord), 4);
    if (Loading(ctx)) Write32(ctx->edi + PayloadSet::kKind, Local(ctx, kKindWord));
    Transfer(ctx, kAtHead, ctx->edi + PayloadSet::kItemCount, 4);
    if (static_cast<int32_t>(Read32(ctx->edi + PayloadSet::kItemCount)) > static_cast<int32_t>(PayloadSet::kMaxItems))
        Reject(ctx, "object52_c_serialize: more than nine items");
item_loop:
    SetLocal(ctx, kItemIndex, 0);
    while (LocalI(ctx, kItemIndex) < static_cast<int32_t>(Read32(ctx->edi + PayloadSet::kItemCount))) {
        if (Local(ctx, kItemIndex) >= PayloadSet::kMaxItems) Reject(ctx, "object52_c_serialize: more than nine items");
        {
            const uint32_t slot = ctx->edi + PayloadSet::kItems + 4 * Local(ctx, kItemIndex);
            if (Loading(ctx)) Write32(slot, NewRecord(ctx, kAtItem, alloc_construct_object14164));
            SetLocal(ctx, kItemSlot, NonNull(ctx, Read32(slot), "object52_c_serialize: an item is missing"));
        }
        if (VersionAbove(ctx, 22)) Transfer(ctx, kAtItem, Item(ctx) + PayloadItem::kExtension, 4);
        Transfer(ctx, kAtItem, Item(ctx) + PayloadItem::kNodeCount, 4);
        if (Loading(ctx)) {
            const uint32_t node = NewRecord(ctx, kAtItem, alloc_construct_object176);
            Write32(Item(ctx) + PayloadItem::kFirstNode, node);
        }
        for (uint32_t offset : {PayloadItem::kWord92, PayloadItem::kWord96, PayloadItem::kWord8})
            Transfer(ctx, kAtItem, Item(ctx) + offset, 4);

        SetLocal(ctx, kNodeSlot, Read32(Item(ctx) + PayloadItem::kFirstNode));
        SetLocal(ctx, kNodeIndex, 0);
    node_loop:
        while (LocalI(ctx, kNodeIndex) < ItemI(ctx, PayloadItem::kNodeCount)) {
            if (LocalI(ctx, kNodeIndex) > 0) {
                if (Loading(ctx)) {
                    const uint32_t next = NewRecord(ctx, kAtNode, alloc_construct_object176);
                    Write32(Local(ctx, kNodeSlot) + PayloadNode::kNext, next);
                }
                SetLocal(ctx, kNodeSlot, Read32(Local(ctx, kNodeSlot) + PayloadNode::kNext));
            }
            NonNull(ctx, Local(ctx, kNodeSlot), "object52_c_serialize: a chain node is missing");
            ChainNode(ctx, NodeFrom::kStart);
            if (false) {
            node_inside:
                ChainNode(ctx, static_cast<NodeFrom>(from - kFromSubStart + 1));
            }
            StepLocal(ctx, kNodeIndex);
        }

        // Count A: five-, three- and (extended) nine-word elements.
        Transfer(ctx, kAtA, Item(ctx) + PayloadItem::kCountA, 4);
        if (Loading(ctx) && ItemI(ctx, PayloadItem::kCountA) > 0) {
            NewItemArray(ctx, PayloadItem::kFiveA, kAtA, alloc_array_20, PayloadItem::kCountA, 20);
            NewItemArray(ctx, PayloadItem::kThreeA, kAtA, alloc_array_12_b, PayloadItem::kCountA, 12);
            if (Extended(ctx))
                NewItemArray(ctx, PayloadItem::kNineA, kAtA, alloc_array_36, PayloadItem::kCountA, 36);
        }
        if (Read32(Item(ctx) + PayloadItem::kFiveA) != 0 && Read32(Item(ctx) + PayloadItem::kThreeA) != 0) {
            SetLocal(ctx, kIndex, 0);
            while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountA)) {
                TransferWords(ctx, kAtA, Read32(Item(ctx) + PayloadItem::kFiveA) + 20 * Local(ctx, kIndex), 0, 5);
                ctx->ebx = Read32(Item(ctx) + PayloadItem::kThreeA) + 12 * Local(ctx, kIndex);
            three_a:
                TransferWords(ctx, kAtA, ctx->ebx, 0, 3);
            nine_test:
                if (Extended(ctx)) {
                    if (Read32(Item(ctx) + PayloadItem::kNineA) == 0) {
                        AssertLine(ctx, kAtA, kAssert399Text, 399);
                        Reject(ctx, "object52_c_serialize: an extended item has no nine-word array");
                    }
                    ctx->ebx = Read32(Item(ctx) + PayloadItem::kNineA) + 36 * Local(ctx, kIndex);
                    TransferWords(ctx, kAtA, ctx->ebx, 0, 8);
                nine_last:
                    TransferWords(ctx, kAtA, ctx->ebx, 8, 9);
                }
                StepLocal(ctx, kIndex);
            }
        }

        // Kinds 2 and 3: a u32 and a node-count list per element of A.
        if (KindWithLists(Read32(ctx->edi + PayloadSet::kKind))) {
            if (Loading(ctx) && ItemI(ctx, PayloadItem::kCountA) > 0) {
                NewItemArray(ctx, PayloadItem::kWordsA, kAtLists, alloc_array_u32, PayloadItem::kCountA, 4);
                NewItemArray(ctx, PayloadItem::kListsA, kAtLists, alloc_array_u32, PayloadItem::kCountA, 4);
            }
            SetLocal(ctx, kIndex, 0);
            while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountA)) {
                Transfer(ctx, kAtLists,
                         NonNull(ctx, Read32(Item(ctx) + PayloadItem::kWordsA), "object52_c_serialize: an element array is missing") +
                             4 * Local(ctx, kIndex), 4);
                if (Loading(ctx) || Read32(Item(ctx) + PayloadItem::kListsA) != 0) NodeCountList(ctx, kAtLists, PayloadItem::kListsA);
                StepLocal(ctx, kIndex);
            }
        }

        // Kind 3: count B with its lists, and the C and D arrays of B elements.
        if (Read32(ctx->edi + PayloadSet::kKind) == 3) {
            Transfer(ctx, kAtB, Item(ctx) + PayloadItem::kCountB, 4);
        count_b_test:
            if (Loading(ctx) && ItemI(ctx, PayloadItem::kCountB) > 0) {
                NewItemArray(ctx, PayloadItem::kFiveB, kAtB, alloc_array_20, PayloadItem::kCountB, 20);
                NewItemArray(ctx, PayloadItem::kThreeB, kAtB, alloc_array_12_b, PayloadItem::kCountB, 12);
            alloc_76:
                NewItemArray(ctx, PayloadItem::kWordsB, kAtB, alloc_array_u32, PayloadItem::kCountB, 4);
                NewItemArray(ctx, PayloadItem::kListsB, kAtB, alloc_array_u32, PayloadItem::kCountB, 4);
                if (Extended(ctx))
                    NewItemArray(ctx, PayloadItem::kNineB, kAtB, alloc_array_36, PayloadItem::kCountB, 36);
            }
            if (ItemI(ctx, PayloadItem::kCountB) > 0 && Read32(Item(ctx) + PayloadItem::kFiveB) != 0 &&
                Read32(Item(ctx) + PayloadItem::kThreeB) != 0) {
                SetLocal(ctx, kIndex, 0);
                while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountB)) {
                    ctx->ebx = Read32(Item(ctx) + PayloadItem::kFiveB) + 20 * Local(ctx, kIndex);
                five_b:
                    TransferWords(ctx, kAtB, ctx->ebx, 0, 5);
                    TransferWords(ctx, kAtB, Read32(Item(ctx) + PayloadItem::kThreeB) + 12 * Local(ctx, kIndex), 0, 3);
                word_b:
                    Transfer(ctx, kAtB,
                             NonNull(ctx, Read32(Item(ctx) + PayloadItem::kWordsB), "object52_c_serialize: an element array is missing") +
                                 4 * Local(ctx, kIndex), 4);
                    NodeCountList(ctx, kAtB, PayloadItem::kListsB);
                    if (Extended(ctx) && Read32(Item(ctx) + PayloadItem::kNineB) != 0) {
                        ctx->ebx = Read32(Item(ctx) + PayloadItem::kNineB) + 36 * Local(ctx, kIndex);
                        TransferWords(ctx, kAtB, ctx->ebx, 0, 8);
                    nine_b_last:
                        TransferWords(ctx, kAtB, ctx->ebx, 8, 9);
                    }
                    StepLocal(ctx, kIndex);
                }
            }
            Transfer(ctx, kAtB, Item(ctx) + PayloadItem::kCountC, 4);
            Transfer(ctx, kAtB, Item(ctx) + PayloadItem::kCountD, 4);
            if (Loading(ctx) && ItemI(ctx, PayloadItem::kCountB) > 0) {
                GridCreate(ctx, PayloadItem::kGridsC, PayloadItem::kCountC);
                GridCreate(ctx, PayloadItem::kGridsD, PayloadItem::kCountD);
            }
            // The test of +88 is taken as nested in the test of +84: without C arrays no D
            // array is transferred either.
            if (Read32(Item(ctx) + PayloadItem::kGridsC) != 0) {
                GridTransfer(ctx, PayloadItem::kGridsC, PayloadItem::kCountC);
                if (Read32(Item(ctx) + PayloadItem::kGridsD) != 0) GridTransfer(ctx, PayloadItem::kGridsD, PayloadItem::kCountD);
            }
        }

        // Count E: three-word elements and counted matrices, for kinds 2 and 3.
        Transfer(ctx, kAtE, Item(ctx) + PayloadItem::kCountE, 4);
        Transfer(ctx, kAtE, Item(ctx) + PayloadItem::kWord24, 4);
        if (ItemI(ctx, PayloadItem::kCountE) > 0) {
            if (!KindWithLists(Read32(ctx->edi + PayloadSet::kKind))) AssertLine(ctx, kAtE, kAssert547Text, 547);
            if (Loading(ctx)) {
                NewItemArray(ctx, PayloadItem::kThreeE, kAtE, alloc_array_12_b, PayloadItem::kCountE, 12);
                NewItemArray(ctx, PayloadItem::kMatricesE, kAtE, alloc_counted_array_64, PayloadItem::kCountE, 64, 4);
            }
            NonNull(ctx, Read32(Item(ctx) + PayloadItem::kThreeE), "object52_c_serialize: an element array is missing");
            NonNull(ctx, Read32(Item(ctx) + PayloadItem::kMatricesE), "object52_c_serialize: an element array is missing");
            SetLocal(ctx, kIndex, 0);
            while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountE)) {
                ctx->ebx = Read32(Item(ctx) + PayloadItem::kThreeE) + 12 * Local(ctx, kIndex);
            element_e:
                TransferWords(ctx, kAtE, ctx->ebx, 0, 3);
                StepLocal(ctx, kIndex);
            }
            SetLocal(ctx, kIndex, 0);
            while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountE)) {
                TransferWords(ctx, kAtE, Read32(Item(ctx) + PayloadItem::kMatricesE) + 64 * Local(ctx, kIndex), 0, 16);
                StepLocal(ctx, kIndex);
            }
        }

        // The two inline tables.
        if (VersionAbove(ctx, 20)) {
            SetLocal(ctx, kIndex, 0);
            while (Local(ctx, kIndex) < PayloadItem::kFirstTableEntries) {
                ctx->ebx = Item(ctx) + PayloadItem::kFirstTable + payload::PayloadTableEntry::kSize * Local(ctx, kIndex);
                TableEntry(ctx, false);
                StepLocal(ctx, kIndex);
            }
            SetLocal(ctx, kOuter, 0);
            while (Local(ctx, kOuter) < PayloadItem::kSecondTableRows) {
                SetLocal(ctx, kIndex, 0);
                while (Local(ctx, kIndex) < 3) {
                    ctx->ebx = Item(ctx) + PayloadItem::kSecondTable +
                               payload::PayloadTableEntry::kSize * (3 * Local(ctx, kOuter) + Local(ctx, kIndex));
                    TableEntry(ctx, false);
                    if (false) {
                    word12:
                        TableEntry(ctx, true);
                    }
                    StepLocal(ctx, kIndex);
                }
                StepLocal(ctx, kOuter);
            }
        }
        StepLocal(ctx, kItemIndex);
    }
    CallCdecl(ctx, kAtTail, mesh_source_memory_size, ctx->edi);
    CallThiscall(ctx, kAtTail, VirtualTarget(ctx->esi, kArchiveByteCount), ctx->esi, ctx->eax, ctx->eax);

references:
    CallThiscall(ctx, kAtTail, VirtualTarget(ctx->esi, kArchiveObjectRef), ctx->esi, Local(ctx, kThisSlot) + 44);
    CallThiscall(ctx, kAtTail, VirtualTarget(ctx->esi, kArchiveObjectRef), ctx->esi, Local(ctx, kThisSlot) + 48);
    if (Read32(Local(ctx, kThisSlot) + 48) != 0 && Loading(ctx)) {
        const uint32_t referenced = Read32(Local(ctx, kThisSlot) + 48);
        Write32(referenced + 144, Read32(referenced + 144) | 0x40);
    }
    GuardFrameLeave(ctx);
    Ret(ctx, 4);
}

// object72_c's teardown: object52_c's, then the loader detached from its archive. The two
// return addresses are chosen after each call in the routine's own range.
void Object72TeardownBody(GuestContext* ctx, bool at_call) {
    if (!at_call) {
        GuardFrameEnter(ctx, 0x19c810, 0x10);
        SetLocal(ctx, kThisSlot, ctx->ecx);
        SetTryState(ctx, 0);
    }
    Call(ctx, 0x5fd0e, object52_c_teardown);
    {
        const uint32_t self = Local(ctx, kThisSlot), archive = Read32(self + 56);
        if (archive != 0) CallThiscall(ctx, 0x5fd20, VirtualTarget(archive, kArchiveDetach), archive, self + 52);
    }
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x5fce0, object72_c_teardown) { Object72TeardownBody(ctx, false); }
// A decode inside the instruction before the call of object52_c's routine; ecx = this.
GUEST_ENTRY(0x5fd04, object72_c_teardown_5fd04) { Object72TeardownBody(ctx, true); }
GUEST_RETHROW_FUNCLET(0x5fd30, object72_c_teardown_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5fd44, object72_c_teardown_unwind_funclet, 0x23eb50);

GUEST_FUNCTION(0x5fd60, object52_c_serialize) { Object52SerializeBody(ctx, kFromEntry); }
GUEST_ENTRY(0x5fddb, object52_c_serialize_5fddb) { Object52SerializeBody(ctx, kFromItemLoop); }
GUEST_ENTRY(0x5fe6d, object52_c_serialize_5fe6d) { Object52SerializeBody(ctx, kFromNodeLoop); }
GUEST_ENTRY(0x60000, object52_c_serialize_60000) { Object52SerializeBody(ctx, kFromSubStart); }
GUEST_ENTRY(0x60005, object52_c_serialize_60005) { Object52SerializeBody(ctx, kFromSubTest); }
GUEST_ENTRY(0x60085, object52_c_serialize_60085) { Object52SerializeBody(ctx, kFromSubEntryPush); }
GUEST_ENTRY(0x60150, object52_c_serialize_60150) { Object52SerializeBody(ctx, kFromChildCount); }
GUEST_ENTRY(0x60290, object52_c_serialize_60290) { Object52SerializeBody(ctx, kFromChildSubWord28); }
GUEST_ENTRY(0x602b1, object52_c_serialize_602b1) { Object52SerializeBody(ctx, kFromChildSubCount); }
GUEST_ENTRY(0x60490, object52_c_serialize_60490) { Object52SerializeBody(ctx, kFromThreeA); }
GUEST_ENTRY(0x604d2, object52_c_serialize_604d2) { Object52SerializeBody(ctx, kFromNineTest); }
GUEST_ENTRY(0x60590, object52_c_serialize_60590) { Object52SerializeBody(ctx, kFromNineLast); }
GUEST_ENTRY(0x60671, object52_c_serialize_60671) { Object52SerializeBody(ctx, kFromCountB); }
GUEST_ENTRY(0x60690, object52_c_serialize_60690) { Object52SerializeBody(ctx, kFromAlloc76); }
GUEST_ENTRY(0x606fb, object52_c_serialize_606fb) { Object52SerializeBody(ctx, kFromFiveB); }
GUEST_ENTRY(0x60790, object52_c_serialize_60790) { Object52SerializeBody(ctx, kFromWordB); }
GUEST_ENTRY(0x60890, object52_c_serialize_60890) { Object52SerializeBody(ctx, kFromNineBLast); }
GUEST_ENTRY(0x60a90, object52_c_serialize_60a90) { Object52SerializeBody(ctx, kFromElementE); }
GUEST_ENTRY(0x60c29, object52_c_serialize_60c29) { Object52SerializeBody(ctx, kFromWord12); }
GUEST_RETHROW_FUNCLET(0x60cdf, object52_c_serialize_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_FUNCTION(0x60cf3, object52_c_serialize_unwind_funclet) {
    guest::objects::GuardUnwindWithFullName(ctx, 0x60cf3, 0x23eb90, -0x14, guest::error_history_append_unwind,
                                            guest::object_full_name, guest::guest_cxx_throw);
}

// ---------------------------------------------------------------------------
// The box routines: the empty box, and the box of a box's corners in a frame's local
// axes. The classes object84_c, object140 and object3224: constructors, destructor pairs
// and registrations, and object72_c's link.
#include "guest/engine/object_system/object_destructors.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x5f6c0, object84_c_destroy);
GUEST_EXTERN(0x610a0, object84_c_construct);
GUEST_EXTERN(0x61170, object140_destroy);
GUEST_EXTERN(0x61250, object3224_destroy);

namespace guest {
namespace {
constexpr uint32_t kObject84CVtable = 0x23ea78, kObject140Vtable = 0x23ec58, kObject3224Vtable = 0x23ecd0;
constexpr uint32_t kElementConstructor = 0x13b430;  // leaves each element as it is

// box_to_frame_local's frame: 80 bytes of locals under the saved ebx, ebp, esi and edi;
// the local result box at [esp+0x10], the corner in local axes at [esp+0x2c]; the
// arguments (result, frame) at [esp+0x64] and [esp+0x68].
constexpr uint32_t kBoxLocals = 0x50, kLocalBox = 0x10, kLocalPoint = 0x2c, kResultArg = 0x64, kFrameArg = 0x68;
constexpr uint32_t kBoxAddReturn = 0x61065;

// Entry 1 (0x60f2f): the prologue done and esi = the source box; it lies inside the local
// box's set-up and is taken to run the whole set-up, the frame's load into edi included.
// Entry 2 (0x61090): the epilogue from the restore of ebp.
void box_to_frame_local_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto local_box;
    if (entry == 2) goto restore_ebp;
    ctx->esp -= kBoxLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
local_box:
    ctx->edi = Stack(ctx, kFrameArg);
    for (uint32_t offset = 0; offset < 24; offset += 4) Write32(ctx->esp + kLocalBox + offset, 0);
    Write8(ctx->esp + kLocalBox + 24, 0);
    // x from the minimum, then the maximum (ebx), y likewise (ebp), z innermost.
    for (ctx->ebx = 0; ctx->ebx < 2; ++ctx->ebx) {
        for (ctx->ebp = 0; ctx->ebp < 2; ++ctx->ebp) {
            for (uint32_t z = 0; z < 2; ++z) {
                const uint32_t f = ctx->edi;
                const double dx = static_cast<double>(ReadF32(ctx->esi + 12 * ctx->ebx)) - ReadF32(f);
                const double dy = static_cast<double>(ReadF32(ctx->esi + 12 * ctx->ebp + 4)) - ReadF32(f + 4);
                const double dz = static_cast<double>(ReadF32(ctx->esi + 12 * z + 8)) - ReadF32(f + 8);
                for (uint32_t axis = 0; axis < 3; ++axis) {
                    const uint32_t a = f + 12 + 12 * axis;
                    const double q = (dx * ReadF32(a) + dy * ReadF32(a + 4)) + dz * ReadF32(a + 8);
                    WriteF32(ctx->esp + kLocalPoint + 4 * axis, static_cast<float>(q));
                }
                CallThiscall(ctx, kBoxAddReturn, box_add_point, ctx->esp + kLocalBox, ctx->esp + kLocalPoint);
                YieldCheck(ctx);
            }
        }
    }
    // The corners are all read: the result may be the source itself.
    ctx->eax = Stack(ctx, kResultArg);
    for (uint32_t offset = 0; offset < 28; offset += 4) Write32(ctx->eax + offset, Read32(ctx->esp + kLocalBox + offset));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
restore_ebp:
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += kBoxLocals;
    Ret(ctx, 8);
}

// ---- object140 and object3224 ----

// object140's fields: the element index, the mesh object, the 16-bit array.
constexpr uint32_t kElementIndex = 84, kMeshObject = 88, kShortArray = 128;
// Object3224's fields.
constexpr uint32_t kOwnerField = 40, kFrameArray = 44, kElementArray = 48, kSlotBlock = 100, kSlotBlockCount = 255,
                   kArrayA = 3164, kArrayB = 3176, kArrayC = 3188, kSourceWord = 3208, kSourceIndex = 3212,
                   kKeepWord = 3220;
// The count source's element count; the source's counts of arrays A, B and C and its word.
constexpr uint32_t kCountSourceCount = 132, kSourceCountA = 416, kSourceCountB = 468, kSourceCountC = 384,
                   kSourceWordAt = 476;

void EmptyArray(uint32_t array) {
    Write32(array, 0);
    Write32(array + 4, 0);
    Write32(array + 8, 0);
}
// The root header of esi's object, then the vtable: what the internal constructor
// and both guarded constructors begin with (each then empties the three arrays).
void Object3224Header(GuestContext* ctx, uint32_t construct_return) {
    CallThiscall(ctx, construct_return, object_base_construct, ctx->esi);
    Write32(ctx->esi, kObject3224Vtable);
}

// The guarded constructors' frame: this at [ebp-0x14], the funclets' text slots at
// [ebp-0x18] and [ebp-0x1c]. Try levels: 0 the guard's body, 1 once the header is built,
// 2, 3 and 4 as arrays A, B and C are set, 5 while constructor A constructs the elements.
constexpr uint32_t kGuardLocals3224 = 0x10;
constexpr int32_t kThis3224 = -0x14;

struct ElementArrayReturns {
    uint32_t allocate, construct;
};
// The element array of a count source (edi; 0 for none) at +48 of this (esi): n x 12 bytes,
// constructed (constructor A) or not (B), every element cleared. A failed allocation leaves
// +48 at 0 and no element is written through it.
void ElementArray(GuestContext* ctx, bool construct, const ElementArrayReturns& r) {
    const uint32_t n = ctx->edi != 0 ? Read32(ctx->edi + kCountSourceCount) : 0;
    if (n == 0) {
        Write32(ctx->esi + kElementArray, 0);
        return;
    }
    ctx->ecx = Read32(kAllocatorObjectGlobal);
    CallThiscall(ctx, r.allocate, VirtualTarget(ctx->ecx, 0), ctx->ecx, 12 * n, kClassAllocTag);
    // The block is kept across the construction: the iterator returns what the last
    // element's constructor left in eax, not the block.
    const uint32_t block = ctx->eax;
    if (construct && block != 0) {
        SetTryState(ctx, 5);
        CallStdcall(ctx, r.construct, guest_vector_ctor_iterator, block, 12u, n, kElementConstructor);
        SetTryState(ctx, 4);
    }
    Write32(ctx->esi + kElementArray, block);
    // The count is read again on every pass and compared unsigned, as a u32.
    for (uint32_t k = 0; k < Read32(ctx->edi + kCountSourceCount); ++k) {
        if (block == 0) break;  // nothing is written through a null block
        for (uint32_t w = 0; w < 12; w += 4) Write32(block + 12 * k + w, 0);
        YieldCheck(ctx);
    }
}

// Array growth by n: count += n; above max (signed), max = count + 3 * count / 8 + 32
// (signed, truncating) and the storage reallocated with element size 4.
void GrowArray(GuestContext* ctx, uint32_t array, uint32_t n, uint32_t realloc_return) {
    const uint32_t count = Read32(array + 4) + n;
    Write32(array + 4, count);
    if (S32(count) <= S32(Read32(array + 8))) return;
    Write32(array + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, array, 4u);
}

// Constructor B's return addresses, chosen in its body: the header, the three
// reallocations (C's after 0x61abc), the allocation.
constexpr uint32_t kBHeaderReturn = 0x619f7, kBReallocA = 0x61a4a, kBReallocB = 0x61a8f, kBReallocC = 0x61ad4,
                   kBAllocate = 0x61b3a;

// Entry 1 (0x61abc): array C's new maximum in eax, esi = this, edi = the source, the frame
// complete at try level 4.
void object3224_construct_b_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_max_c;
    GuardFrameEnter(ctx, 0x19c942, kGuardLocals3224);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp + static_cast<uint32_t>(kThis3224), ctx->esi);
    SetTryState(ctx, 0);
    Object3224Header(ctx, kBHeaderReturn);
    SetTryState(ctx, 1);
    EmptyArray(ctx->esi + kArrayA);
    SetTryState(ctx, 2);
    EmptyArray(ctx->esi + kArrayB);
    SetTryState(ctx, 3);
    EmptyArray(ctx->esi + kArrayC);
    SetTryState(ctx, 4);
    ctx->edi = Read32(ctx->ebp + 8);
    GrowArray(ctx, ctx->esi + kArrayA, Read32(ctx->edi + kSourceCountA), kBReallocA);
    GrowArray(ctx, ctx->esi + kArrayB, Read32(ctx->edi + kSourceCountB), kBReallocB);
    {
        const uint32_t c = ctx->esi + kArrayC;
        const uint32_t count = Read32(c + 4) + Read32(ctx->edi + kSourceCountC);
        Write32(c + 4, count);
        if (S32(count) <= S32(Read32(c + 8))) goto source_words;
        ctx->eax = count + static_cast<uint32_t>(S32(3 * count) / 8) + 32;
    }
store_max_c:
    Write32(ctx->esi + kArrayC + 8, ctx->eax);
    CallThiscall(ctx, kBReallocC, dyn_array_realloc, ctx->esi + kArrayC, 4u);
source_words:
    Write32(ctx->esi + kSourceWord, Read32(ctx->edi + kSourceWordAt));
    Write32(ctx->esi + kSourceIndex, 0xFFFFFFFFu);
    for (uint32_t k = 0; S32(k) < S32(Read32(ctx->esi + kArrayA + 4)); ++k) {
        Write32(Read32(ctx->esi + kArrayA) + 4 * k, 0);
        YieldCheck(ctx);
    }
    for (uint32_t k = 0; S32(k) < S32(Read32(ctx->esi + kArrayC + 4)); ++k) {
        Write32(Read32(ctx->esi + kArrayC) + 4 * k, 0xFFFFFFFFu);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kFrameArray, 0);
    {
        const uint32_t source = ctx->edi;
        ctx->edi = Read32(ctx->ebp + 12);
        ElementArray(ctx, false, {kBAllocate, kBAllocate});
        ctx->edi = source;
    }
    Write32(ctx->esi + kKeepWord, ctx->edi);
    Write32(ctx->esi + kOwnerField, 0);
    SetTryState(ctx, -1);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}

// this-call: object84_c's part, the vtable, the element index -1, no mesh object, the
// 16-bit array empty; eax = this. Reached only from the internal constructor's jump,
// whose entry its call pushes.
void object140_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x61c10, object84_c_construct);
    Write32(ctx->esi, kObject140Vtable);
    EmptyArray(ctx->esi + kShortArray);
    Write32(ctx->esi + kMeshObject, 0);
    Write32(ctx->esi + kElementIndex, 0xFFFFFFFFu);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
// this-call: the root header, the vtable, the three arrays empty; eax = this. Reached
// likewise from its internal constructor.
void object3224_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Object3224Header(ctx, 0x61c20);
    EmptyArray(ctx->esi + kArrayA);
    EmptyArray(ctx->esi + kArrayB);
    EmptyArray(ctx->esi + kArrayC);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// The destructors' unwind frame without a frame pointer: this in the saved-ecx slot and in
// esi, the try level at [esp+0x10].
void DestructorFrameEnter(GuestContext* ctx, uint32_t handler, uint32_t vtable) {
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, handler);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 4, ctx->esi);
    Write32(ctx->esi, vtable);
}
void DestructorFrameLeave(GuestContext* ctx) {
    ctx->ecx = Stack(ctx, 8);
    GuardFrameLeaveNoFpTail(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (a word, not read), ret 4: the six floats and the valid byte 0; eax = this.
GUEST_FUNCTION(0x60ec0, box_reset) {
    for (uint32_t offset : {12u, 16u, 20u, 0u, 4u, 8u}) Write32(ctx->ecx + offset, 0);
    Write8(ctx->ecx + 24, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}

// this-call (result box, frame), ret 8: the smallest box holding the source's eight corners,
// each taken relative to the frame's origin and projected on its axes; eax = the result.
GUEST_FUNCTION(0x60f10, box_to_frame_local) { box_to_frame_local_body(ctx, 0); }
GUEST_ENTRY(0x60f2f, box_to_frame_local_60f2f) { box_to_frame_local_body(ctx, 1); }
GUEST_ENTRY(0x61090, box_to_frame_local_61090) { box_to_frame_local_body(ctx, 2); }

// this-call: eax = this, with the root header, the vtable, an empty box and four words 0.
GUEST_FUNCTION(0x610a0, object84_c_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x610a8, object_base_construct);
    Write32(ctx->esi, kObject84CVtable);
    for (uint32_t offset = 40; offset < 64; offset += 4) Write32(ctx->esi + offset, 0);
    Write8(ctx->esi + 64, 0);
    for (uint32_t offset : {68u, 72u, 76u, 80u}) Write32(ctx->esi + offset, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x61140, object140_delete) { ObjectDeleteBody(ctx, {0x61148, 0x6115a, 140, object140_destroy}); }
// this-call: the vtable; the conditional destroy at try level 1, the 16-bit array at 0,
// then object84_c's destructor.
GUEST_FUNCTION(0x61170, object140_destroy) {
    DestructorFrameEnter(ctx, 0x19c856, kObject140Vtable);
    SetStack(ctx, 0x10, 1);
    CallThiscall(ctx, 0x611a0, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x10, 0);
    CallThiscall(ctx, 0x611b0, wide_string_destroy, ctx->esi + kShortArray);
    SetStack(ctx, 0x10, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x611bf, object84_c_destroy, ctx->esi);
    DestructorFrameLeave(ctx);
}
// Inside the instruction that links the frame; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6117c, object140_destroy_6117c);

GUEST_FUNCTION(0x61220, object3224_delete) { ObjectDeleteBody(ctx, {0x61228, 0x6123a, 3224, object3224_destroy}); }
// this-call: the vtable; the conditional destroy at try level 3, arrays C, B and A at 2,
// 1 and 0, then the root destructor.
GUEST_FUNCTION(0x61250, object3224_destroy) {
    DestructorFrameEnter(ctx, 0x19c892, kObject3224Vtable);
    SetStack(ctx, 0x10, 3);
    CallThiscall(ctx, 0x61280, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x10, 2);
    CallThiscall(ctx, 0x61290, dyn_array_destroy_elem4_b, ctx->esi + kArrayC);
    SetStack(ctx, 0x10, 1);
    CallThiscall(ctx, 0x612a0, dyn_array_destroy_elem4_b, ctx->esi + kArrayB);
    SetStack(ctx, 0x10, 0);
    CallThiscall(ctx, 0x612b0, dyn_array_destroy_elem4_b, ctx->esi + kArrayA);
    SetStack(ctx, 0x10, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x612bf, object_base_destruct, ctx->esi);
    DestructorFrameLeave(ctx);
}

// cdecl (): parent object52_c.
GUEST_FUNCTION(0x612d0, class_link_object72_c) { ClassLinkInline(ctx, kObject72CRow); }

// this-call (owner, count source), ret 8: eax = this, bound to the owner, its 255 slots
// and its element array cleared.
GUEST_FUNCTION(0x61830, object3224_construct_a) {
    GuardFrameEnter(ctx, 0x19c8fd, kGuardLocals3224);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp + static_cast<uint32_t>(kThis3224), ctx->esi);
    SetTryState(ctx, 0);
    Object3224Header(ctx, 0x61857);
    SetTryState(ctx, 1);
    EmptyArray(ctx->esi + kArrayA);
    SetTryState(ctx, 2);
    EmptyArray(ctx->esi + kArrayB);
    SetTryState(ctx, 3);
    EmptyArray(ctx->esi + kArrayC);
    SetTryState(ctx, 4);
    Write32(ctx->esi + kFrameArray, 0);
    ctx->edi = Read32(ctx->ebp + 12);
    ElementArray(ctx, true, {0x618a6, 0x618c1});
    for (uint32_t k = 0; k < kSlotBlockCount; ++k) {
        for (uint32_t w = 0; w < 12; w += 4) Write32(ctx->esi + kSlotBlock + 12 * k + w, 0);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kOwnerField, Read32(ctx->ebp + 8));
    Write32(ctx->esi + kKeepWord, 0);
    SetTryState(ctx, -1);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x61923, object3224_construct_a_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_FUNCTION(0x61937, object3224_construct_a_unwind_funclet) {
    guest::objects::GuardUnwindWithFullName(ctx, 0x61937, 0x23eda0, guest::kThis3224, guest::error_history_append_unwind,
                                            guest::object_full_name, guest::guest_cxx_throw);
}

// this-call (source, count source), ret 8: eax = this, kept by the source, its arrays A and
// C sized from the source and filled with 0 and -1, B sized only.
GUEST_FUNCTION(0x619d0, object3224_construct_b) { object3224_construct_b_body(ctx, 0); }
GUEST_ENTRY(0x61abc, object3224_construct_b_61abc) { object3224_construct_b_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x61b9a, object3224_construct_b_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_FUNCTION(0x61bae, object3224_construct_b_unwind_funclet) {
    guest::objects::GuardUnwindWithFullName(ctx, 0x61bae, 0x23edc8, guest::kThis3224, guest::error_history_append_unwind,
                                            guest::object_full_name, guest::guest_cxx_throw);
}

// cdecl (memory or 0): eax = the new object.
GUEST_FUNCTION(0x61c10, object140_internal_construct) { ClassInternalConstruct(ctx, object140_construct); }
GUEST_FUNCTION(0x61c20, object3224_internal_construct) { ClassInternalConstruct(ctx, object3224_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x61c30, class_register_object140) { ClassRegisterInline(ctx, kObject140Row); }
GUEST_FUNCTION(0x61cf0, class_register_object3224) { ClassRegisterInline(ctx, kObject3224Row); }
