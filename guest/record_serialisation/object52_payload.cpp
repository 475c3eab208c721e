// The module of object52_c's payload: the registrations of object52_c and object72_c and
// the links of object52_c, object140 and object3224, each a row of the class form, with
// the entries that begin inside them.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
// AssertLine further down passes this same address as the literal 0x23eaec, so a change here has
// to be made there as well.
constexpr uint32_t kModuleFile = 0x23eaec;
constexpr uint32_t kGamePackage = 0x230498;
constexpr uint32_t kRegistrationHandler = 0x19c7fb;

// object84_c has no row here; it serves as the parent that object140's row names, which is why
// object140's link registers it.
constexpr ClassRef kObject84C{0x448c20, 0xe4280, 0xe2d70, 0, kGamePackage};
constexpr ClassRef kObject52C{0x417f10, 0x5f900, 0x5f9b0, 0, kGamePackage};
constexpr ClassRef kObject72C{0x417f0c, 0x5f850, 0x612d0, 0, kGamePackage};
constexpr ClassRef kObject140{0x417f14, 0x61c30, 0x5fac0, 0, kGamePackage};
constexpr ClassRef kObject3224{0x417f18, 0x61cf0, 0x5fbd0, 0, kGamePackage};

// The size 52 agrees with the serialiser below: the last field it touches is the reference at +48,
// and 48 + 4 = 52.
constexpr ClassRow kObject52CRow{kObject52C, kRootClass, kRootClass, 52,      0,  0x23eb3a, 0x5f790,
                                 kNoStaticConstructor, kRegistrationHandler, kModuleFile, 20};
// The parent is object52_c, so the first 52 bytes belong to that class and the teardown below
// finds this class's own fields from +52 on.
constexpr ClassRow kObject72CRow{kObject72C, kObject52C, kRootClass, 72,      0,  0x23eb1a, 0x5f7c0,
                                 kNoStaticConstructor, kRegistrationHandler, kModuleFile, 19};
// The registrations of object140 and object3224 live with the classes' other members;
// their rows here serve the links.
constexpr ClassRow kObject140Row{kObject140, kObject84C, kRootClass, 140, 0, 0x23edf2, 0x61c10,
                                 kNoStaticConstructor, 0, kModuleFile, 21};
constexpr ClassRow kObject3224Row{kObject3224, kRootClass, kRootClass, 3224, 0x8008, 0x23ee02, 0x61c20,
                                  kNoStaticConstructor, 0, kModuleFile, 22};

// object140's link gives no return addresses of its own: every call pushes the link's entry.
constexpr uint32_t kLink140 = 0x5fac0;
constexpr ClassLinkReturns kObject140LinkReturns{kLink140, kLink140, kLink140, kLink140, kLink140, kLink140,
                                                 kLink140, kLink140, kLink140, kLink140, kLink140};
}  // namespace
}  // namespace guest

// Both registrations run the same inline routine, and the row alone tells them apart. The two
// entries below must therefore pass the same row as object52_c's registration.
GUEST_FUNCTION(0x5f850, class_register_object72_c) { ClassRegisterInline(ctx, kObject72CRow); }
GUEST_FUNCTION(0x5f900, class_register_object52_c) { ClassRegisterInline(ctx, kObject52CRow); }
// The push of the previous exception-chain head while the frame is opened.
GUEST_ENTRY(0x5f90d, class_register_object52_c_5f90d) {
    ClassRegisterInline(ctx, kObject52CRow, ClassRegisterFrom::kChainHeadPush);
}
// A decode inside the push of the assertion's expression text; it rejoins at the
// assertion call and the return.
GUEST_ENTRY(0x5f991, class_register_object52_c_5f991) {
    ClassRegisterInline(ctx, kObject52CRow, ClassRegisterFrom::kAssertion);
}
GUEST_FUNCTION(0x5f9b0, class_link_object52_c) { ClassLinkInline(ctx, kObject52CRow); }
GUEST_FUNCTION(0x5fac0, class_link_object140) { ClassLinkInline(ctx, kObject140Row, kObject140LinkReturns); }
// A decode inside the push of the package-name text before object84_c's second
// registration; it rejoins at that call.
GUEST_ENTRY(0x5faf4, class_link_object140_5faf4) {
    ClassLinkInline(ctx, kObject140Row, kObject140LinkReturns, ClassLinkFrom::kParent2Register);
}
// A decode inside the call of the root class's registration, byte arithmetic not given.
GUEST_UNTRANSLATED_ENTRY(0x5fb31, class_link_object140_5fb31);
GUEST_FUNCTION(0x5fbd0, class_link_object3224) { ClassLinkInline(ctx, kObject3224Row); }

// ---------------------------------------------------------------------------
// object52_c's serialiser: the root part, then the payload set field by field (every
// record and array created while loading), its byte count, and the two references.
#include <initializer_list>

#include "guest/object_system/object_table.h"
#include "guest/record_serialisation/payload_records.h"
#include "runtime/dispatch.h"

// The allocation routines answer in eax. The serialiser calls them through NewRecord and NewArray,
// which end the load on a null answer, apart from the mesh source, whose null is accepted and
// skips the payload.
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

// Reject reports this address as the failing routine, whichever helper noticed the trouble.
constexpr uint32_t kSerialize = 0x5fd60;
constexpr uint32_t kAssert399Text = 0x23ec14, kAssert547Text = 0x23ebc0;
// The archive's raw-bytes, byte-count and object-reference slots.
constexpr uint32_t kArchiveBytes = 1, kArchiveByteCount = 5, kArchiveObjectRef = 6, kArchiveDetach = 15;

// Chosen return addresses, one per stretch of the body (the layout is not given).
constexpr uint32_t kAtHead = 0x5fdb0, kAtItem = 0x5fe00, kAtNode = 0x5ff00, kAtChild = 0x60100, kAtA = 0x60400,
                   kAtLists = 0x60600, kAtB = 0x60700, kAtE = 0x60a00, kAtTables = 0x60c00, kAtTail = 0x60cd0;

// The frame: [ebp-0x14] this, [ebp-0x18]/[ebp-0x1c] the funclets' text slots, then the
// kind word and the loop state, so that every entry inside the body finds it; esi = the
// archive, edi = the payload set, ebx = the element being transferred.
constexpr uint32_t kSerializeLocals = 0x40;
// Nested loops need different slots. kInner serves the innermost list loops, kSubIndex the
// sub-records, kIndex the children and later the elements, kOuter the rows, while kNodeIndex and
// kItemIndex must survive all of these. The deepest slot is kInner at ebp-0x44, and one added
// below it must still fit within kSerializeLocals.
constexpr int32_t kThisSlot = -0x14, kKindWord = -0x20, kItemIndex = -0x24, kItemSlot = -0x28, kNodeIndex = -0x2c,
                  kIndex = -0x30, kOuter = -0x34, kNodeSlot = -0x38, kChildSlot = -0x3c, kSubIndex = -0x40,
                  kInner = -0x44;

// The negative slot is added modulo 2^32: -0x14 becomes 0xFFFFFFEC, and the sum is ebp - 20.
uint32_t Local(const GuestContext* ctx, int32_t slot) { return Read32(ctx->ebp + static_cast<uint32_t>(slot)); }
int32_t LocalI(const GuestContext* ctx, int32_t slot) { return static_cast<int32_t>(Local(ctx, slot)); }
void SetLocal(const GuestContext* ctx, int32_t slot, uint32_t v) { Write32(ctx->ebp + static_cast<uint32_t>(slot), v); }
// The counter is written back before the yield check, so the frame already names the next element
// when the check runs.
void StepLocal(GuestContext* ctx, int32_t slot) {
    SetLocal(ctx, slot, Local(ctx, slot) + 1);
    YieldCheck(ctx);
}
uint32_t Item(const GuestContext* ctx) { return Local(ctx, kItemSlot); }
// Counts are compared as signed numbers, so a stored 0xFFFFFFFF reads as -1 and a loop over it
// makes no turn.
int32_t ItemI(const GuestContext* ctx, uint32_t offset) { return static_cast<int32_t>(Read32(Item(ctx) + offset)); }
// Word +16 of the archive tells the direction. Nearly all transfers are the same call either way;
// this test adds what only loading needs, such as creating records and arrays before they are
// filled.
bool Loading(const GuestContext* ctx) { return Read32(ctx->esi + 16) != 0; }
// The comparison is strict and signed: a limit of 22 first holds for version 23, and a limit of 20
// for version 21.
bool VersionAbove(const GuestContext* ctx, int32_t v) { return static_cast<int32_t>(Read32(ctx->esi + 12)) > v; }
// The version is tested first because the extension word is transferred only from version 23 on;
// for older data its content must not decide whether nine-word elements follow.
bool Extended(const GuestContext* ctx) { return VersionAbove(ctx, 22) && Read32(Item(ctx) + PayloadItem::kExtension) != 0; }
bool KindWithLists(uint32_t kind) { return kind == 2 || kind == 3; }

// Stored counts beyond a record's room, or records the load cannot create, end the load:
// nothing is written past a record or through address 0.
[[noreturn]] void Reject(GuestContext* ctx, const char* what) {
    FailGuestState(ctx, kSerialize, what);
}
// Returns the address it checked, so the test can stand inside an address expression right before
// the offset is added.
uint32_t NonNull(GuestContext* ctx, uint32_t address, const char* what) {
    if (address == 0) Reject(ctx, what);
    return address;
}

// The archive's raw transfer with its two arguments already pushed.
void TransferPushed(GuestContext* ctx, uint32_t at) {
    // The archive is both the this pointer and the owner of the virtual table. The length is
    // pushed before the address, so the address is the first argument; U16Array's entry-push start
    // depends on that order.
    ctx->ecx = ctx->esi;
    Call(ctx, at, VirtualTarget(ctx->esi, kArchiveBytes));
}
void Transfer(GuestContext* ctx, uint32_t at, uint32_t address, uint32_t bytes) {
    PushArgs(ctx, address, bytes);
    TransferPushed(ctx, at);
}
// Words [from, to) of the element at `element`, 4 bytes each.
void TransferWords(GuestContext* ctx, uint32_t at, uint32_t element, uint32_t from, uint32_t to) {
    // Each word is its own four-byte call to the archive, and `to` is not included: the range 0 to
    // 5 moves +0, +4, +8, +12 and +16. A range can thus be split, as 0 to 8 and 8 to 9, without
    // changing what the archive sees.
    for (uint32_t w = from; w < to; ++w) Transfer(ctx, at, element + 4 * w, 4);
}

// The constructing routine takes no arguments. Callers store the returned address into its owner,
// and the later steps find the record again through that link.
uint32_t NewRecord(GuestContext* ctx, uint32_t at, GuestFunction construct) {
    Call(ctx, at, construct);
    return NonNull(ctx, ctx->eax, "object52_c_serialize: a payload record could not be created");
}
// An allocation routine with its count; a positive count must give memory and an array
// below 2^31 bytes.
uint32_t NewArray(GuestContext* ctx, uint32_t at, GuestFunction allocate, int32_t count, uint32_t element_size,
                  uint32_t header = 0) {
    // The product is taken in 64 bits because it could wrap in 32. A count of 214,748,365 with
    // 20-byte elements makes 4,294,967,300, which would wrap to 4 and pass; here it exceeds 2^31
    // and ends the load. For that element size the largest count accepted is 107,374,182.
    if (count > 0 && uint64_t(count) * element_size + header >= (uint64_t{1} << 31))
        Reject(ctx, "object52_c_serialize: a stored count is too large");
    // A count of zero still reaches the allocator, and its answer is handed back without a null
    // test. The loops over such a count make no turn, so they do not follow the pointer.
    CallCdecl(ctx, at, allocate, static_cast<uint32_t>(count));
    if (count > 0) NonNull(ctx, ctx->eax, "object52_c_serialize: a payload array could not be created");
    return ctx->eax;
}

// A u16 array (u16 count at `base`, pointer at base+4); from its start, from the call that
// transfers the count (both arguments pushed), or from the push of an entry's address
// (ebx = the entry, the length 2 pushed, [ebp-0x44] its index).
enum class U16From { kStart, kCountCall, kEntryPush };
void U16Array(GuestContext* ctx, uint32_t at, uint32_t base, U16From from = U16From::kStart) {
    // Both later starts find part of the work done. The count call has its arguments on the stack,
    // and the entry push lands inside the loop, so it relies on ebx and kInner and skips the count
    // and the allocation.
    if (from == U16From::kCountCall) goto count_call;
    if (from == U16From::kEntryPush) goto entry_push;
    PushArgs(ctx, base, 2u);
count_call:
    TransferPushed(ctx, at);
    // An empty array ends here, before any allocation, and its pointer field keeps the value it
    // had.
    if (Read16(base) == 0) return;
    // The count is 16 bits wide, so the largest request is 65535 * 2 = 131070 bytes and the size
    // limit in NewArray cannot be reached.
    if (Loading(ctx)) Write32(base + 4, NewArray(ctx, at, alloc_array_u16, Read16(base), 2));
    SetLocal(ctx, kInner, 0);
    // Count and pointer are read from the record on each turn rather than held in C++ variables,
    // so a start at the entry push can carry on with the remaining turns.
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
    // The test must stand before the loop, which writes into the node while loading. A length of
    // 32 ends at 29 + 31 = +60 and passes; 33 would reach +61 and ends the load.
    if (Read8(node + PayloadNode::kByteCount) > 32) Reject(ctx, "object52_c_serialize: a node byte list is too long");
    SetLocal(ctx, kInner, 0);
    while (LocalI(ctx, kInner) < Read8(node + PayloadNode::kByteCount)) {
        Transfer(ctx, at, node + PayloadNode::kBytes + Local(ctx, kInner), 1);
        StepLocal(ctx, kInner);
    }
}

// The address is worked out from the frame at each use, so the loop can be entered at several
// points with nothing but kNodeSlot and kSubIndex set.
uint32_t ChainSub(const GuestContext* ctx) {
    return Local(ctx, kNodeSlot) + PayloadNode::kSubRecords + NodeSubRecord::kSize * Local(ctx, kSubIndex);
}
uint32_t ChildSub(const GuestContext* ctx) {
    return Local(ctx, kChildSlot) + PayloadNode::kSubRecords + NodeSubRecord::kSize * Local(ctx, kSubIndex);
}

// A chain node ([ebp-0x38]) with its children, from its start or from an entry inside it.
enum class NodeFrom { kStart, kSubStart, kSubTest, kSubEntryPush, kChildCountCall, kChildSubWord28, kChildSubCount };
void ChainNode(GuestContext* ctx, NodeFrom from) {
    // A start inside the node skips the steps before its label and takes the node, child and index
    // values already in the frame. From there the node runs to its normal end.
    switch (from) {
        case NodeFrom::kStart: break;
        case NodeFrom::kSubStart: goto sub_start;
        case NodeFrom::kSubTest: goto sub_test;
        case NodeFrom::kSubEntryPush: goto sub_entry_push;
        case NodeFrom::kChildCountCall: goto child_count_call;
        case NodeFrom::kChildSubWord28: goto child_sub_word28;
        case NodeFrom::kChildSubCount: goto child_sub_count;
    }
    // The order of this list is the order in the archive: child count, +72's neighbour +68, +72,
    // then +0. Changing it would make stored data load into the wrong fields. The child count must
    // also be in place before the child loop reads it.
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
        // The normal path never runs this block; only the jump to its label enters it. It finishes
        // the array at +4 from the middle and then falls into the array at +12, just where the
        // normal path continues.
        if (false) {
        sub_entry_push:
            U16Array(ctx, kAtNode, ChainSub(ctx) + 4, U16From::kEntryPush);
        }
        U16Array(ctx, kAtNode, ChainSub(ctx) + 12);
        StepLocal(ctx, kSubIndex);
    }
    // Children: +68 and +0, three arrays, the byte list, and three arrays per sub-record.
    SetLocal(ctx, kChildSlot, Local(ctx, kNodeSlot));
    // The child slot starts out holding the chain node itself, since the first child hangs from
    // the node's own kChild link.
    SetLocal(ctx, kIndex, 0);
    while (LocalI(ctx, kIndex) < static_cast<int32_t>(Read32(Local(ctx, kNodeSlot) + PayloadNode::kChildCount))) {
        // Children form a chain through kChild, not an array. With a child count of 2, the node
        // links to the first child and that child to the second. The new record must be linked
        // before the next line moves the slot on to it.
        if (Loading(ctx)) Write32(Local(ctx, kChildSlot) + PayloadNode::kChild, NewRecord(ctx, kAtChild, alloc_construct_object176));
        SetLocal(ctx, kChildSlot, NonNull(ctx, Read32(Local(ctx, kChildSlot) + PayloadNode::kChild),
                                          "object52_c_serialize: a child node is missing"));
        // Only +68 and +0 of a child's single words are transferred. Its child count is not, and
        // the loop limit is read from the chain node, so children are one chain deep and not a
        // tree.
        Transfer(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kWord68, 4);
        Transfer(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kWord0, 4);
        U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[0]);
        if (false) {
        // This start is inside the first array of a child, with the count's two arguments pushed.
        // The `if (false)` keeps the normal path from transferring that array twice.
        child_count_call:
            U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[0], U16From::kCountCall);
        }
        U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[1]);
        U16Array(ctx, kAtChild, Local(ctx, kChildSlot) + PayloadNode::kArrays[2]);
        ByteList(ctx, kAtChild, Local(ctx, kChildSlot));
        SetLocal(ctx, kSubIndex, 0);
        while (LocalI(ctx, kSubIndex) < 2) {
        // A jump to this label lands in the middle of two loops, so kSubIndex, kIndex, kChildSlot
        // and kNodeSlot must all be valid in the frame.
        child_sub_word28:
            Transfer(ctx, kAtChild, ChildSub(ctx) + NodeSubRecord::kWord28, 4);
            Transfer(ctx, kAtChild, ChildSub(ctx) + NodeSubRecord::kWord0, 4);
        child_sub_count:
            // Unlike a chain node's sub-records, a child's go through the whole kArrays list, so
            // chain nodes and children cannot share one sub-record loop.
            for (uint32_t offset : NodeSubRecord::kArrays) U16Array(ctx, kAtChild, ChildSub(ctx) + offset);
            StepLocal(ctx, kSubIndex);
        }
        StepLocal(ctx, kIndex);
    }
}

// A table entry at ebx: four words, then four byte-and-word pairs; or from the push of the
// address of its word +12 (the length 4 pushed).
void TableEntry(GuestContext* ctx, bool from_word12) {
    // Words +0, +4 and +8 are already done on this start and the length is on the stack, so one
    // push and one call complete the four words.
    if (from_word12) {
        Push(ctx, ctx->ebx + 12);
        TransferPushed(ctx, kAtTables);
    } else {
        TransferWords(ctx, kAtTables, ctx->ebx, 0, 4);
    }
    // The bytes lie together at +16 to +19 and the words from +20 to +35, but they are transferred
    // in pairs: +16 with +20, +17 with +24, +18 with +28, +19 with +32. An entry therefore covers
    // 36 bytes.
    for (uint32_t b = 0; b < 4; ++b) {
        Transfer(ctx, kAtTables, ctx->ebx + 16 + b, 1);
        Transfer(ctx, kAtTables, ctx->ebx + 20 + 4 * b, 4);
    }
}

void AssertLine(GuestContext* ctx, uint32_t at, uint32_t text, uint32_t line) {
    // The assertion routine may return, so a caller that cannot go on after a failed check has to
    // stop by itself.
    CallCdecl(ctx, at, guest_assert_fail, text, 0x23eaecu, line);
}

// The u32 list of element k of the array at T+lists: created while loading with the
// item's node count, then its entries.
void NodeCountList(GuestContext* ctx, uint32_t at, uint32_t lists) {
    // kIndex is the element k, set by the caller's loop. With 5 elements and 3 nodes, five
    // separate lists of three u32 are made, 12 bytes each, and slot k is at 4 * k in the pointer
    // table.
    const uint32_t slot = NonNull(ctx, Read32(Item(ctx) + lists), "object52_c_serialize: an element list is missing") +
                          4 * Local(ctx, kIndex);
    if (Loading(ctx)) Write32(slot, NewArray(ctx, at, alloc_array_u32, ItemI(ctx, PayloadItem::kNodeCount), 4));
    SetLocal(ctx, kInner, 0);
    while (LocalI(ctx, kInner) < ItemI(ctx, PayloadItem::kNodeCount)) {
        // The list pointer is tested at each entry because on saving nothing was created here, and
        // a list may be absent. With no nodes the loop makes no turn and an absent list is
        // accepted.
        Transfer(ctx, at, NonNull(ctx, Read32(slot), "object52_c_serialize: an element list is missing") + 4 * Local(ctx, kInner), 4);
        StepLocal(ctx, kInner);
    }
}

// The C (or D) arrays of B three-word elements at T+grids.
void GridTransfer(GuestContext* ctx, uint32_t grids, uint32_t count) {
    // The caller must have checked that the pointer table itself is not null. The table holds one
    // row pointer per C (or D) and each row holds one element per B: counts of 2 and 4 give two
    // rows of 4 * 12 = 48 bytes.
    SetLocal(ctx, kOuter, 0);
    while (LocalI(ctx, kOuter) < ItemI(ctx, count)) {
        SetLocal(ctx, kIndex, 0);
        while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountB)) {
            // The row is looked up inside the inner loop, so with a B count of zero no row pointer
            // is read or required.
            const uint32_t row = NonNull(ctx, Read32(Read32(Item(ctx) + grids) + 4 * Local(ctx, kOuter)),
                                         "object52_c_serialize: an element array is missing");
            TransferWords(ctx, kAtB, row + 12 * Local(ctx, kIndex), 0, 3);
            StepLocal(ctx, kIndex);
        }
        StepLocal(ctx, kOuter);
    }
}
void GridCreate(GuestContext* ctx, uint32_t grids, uint32_t count) {
    // The pointer table is stored in the item before its rows are made, because the loop reaches
    // it through the item. Each row is then created and entered in turn, so no slot is left unset
    // when GridTransfer follows.
    Write32(Item(ctx) + grids, NewArray(ctx, kAtB, alloc_array_u32, ItemI(ctx, count), 4));
    SetLocal(ctx, kOuter, 0);
    while (LocalI(ctx, kOuter) < ItemI(ctx, count)) {
        const uint32_t row = NewArray(ctx, kAtB, alloc_array_12_a, ItemI(ctx, PayloadItem::kCountB), 12);
        Write32(Read32(Item(ctx) + grids) + 4 * Local(ctx, kOuter), row);
        StepLocal(ctx, kOuter);
    }
}

// The six values from kFromSubStart to kFromChildSubCount must stay in the order of NodeFrom from
// kSubStart on, because the body converts them by arithmetic. kFromChildCount is 6 and
// kFromSubStart is 3, so 6 - 3 + 1 = 4, which is kChildCountCall.
enum SerializeFrom {
    kFromEntry, kFromItemLoop, kFromNodeLoop, kFromSubStart, kFromSubTest, kFromSubEntryPush, kFromChildCount,
    kFromChildSubWord28, kFromChildSubCount, kFromThreeA, kFromNineTest, kFromNineLast, kFromCountB, kFromAlloc76,
    kFromFiveB, kFromWordB, kFromNineBLast, kFromElementE, kFromWord12
};

// Saves and loads with one sequence of transfers, so the order of the statements is the stored
// format. Counts always precede the arrays they size, and while loading an array is created
// between its count and its elements.
void Object52SerializeBody(GuestContext* ctx, SerializeFrom from) {
    // A start other than the entry opens no frame: ebp, esi, edi, the frame slots and, for the
    // element starts, ebx must already be set. The gotos cross no initialised C++ variable, which
    // is why some declarations sit in blocks of their own.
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
    // The object is saved before the try state is set, since the unwind funclet reads it from this
    // slot to name the object, and ecx does not survive the calls that follow.
    SetLocal(ctx, kThisSlot, ctx->ecx);
    ctx->esi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, kAtHead, object_serialize_base, Local(ctx, kThisSlot), ctx->esi);
    if (Loading(ctx)) {
        // A null set ends the payload part as a missing one does.
        Call(ctx, kAtHead, alloc_construct_mesh_source);
        Write32(Local(ctx, kThisSlot) + 40, ctx->eax);
    }
    // On saving this is the set the object already owns; on loading it is the one just created.
    ctx->edi = Read32(Local(ctx, kThisSlot) + 40);
    // Without a set the kind, the items and the byte count are all left out, but the two
    // references are still transferred.
    if (ctx->edi == 0) goto references;
    // The kind passes through a frame word instead of the set's own field. Saving therefore leaves
    // the field alone, and only loading copies the word back. Everything later reads the kind from
    // the set, so the copy must come before the items.
    SetLocal(ctx, kKindWord, Read32(ctx->edi + PayloadSet::kKind));
    Transfer(ctx, kAtHead, ctx->ebp + static_cast<uint32_t>(kKindWord), 4);
    if (Loading(ctx)) Write32(ctx->edi + PayloadSet::kKind, Local(ctx, kKindWord));
    Transfer(ctx, kAtHead, ctx->edi + PayloadSet::kItemCount, 4);
    if (static_cast<int32_t>(Read32(ctx->edi + PayloadSet::kItemCount)) > static_cast<int32_t>(PayloadSet::kMaxItems))
        Reject(ctx, "object52_c_serialize: more than nine items");
item_loop:
    SetLocal(ctx, kItemIndex, 0);
    while (LocalI(ctx, kItemIndex) < static_cast<int32_t>(Read32(ctx->edi + PayloadSet::kItemCount))) {
        // A start at the item loop or the node loop passes over the earlier test of the item
        // count, so the index is tested again here before a slot is formed. Being unsigned, the
        // test also refuses a negative index.
        if (Local(ctx, kItemIndex) >= PayloadSet::kMaxItems) Reject(ctx, "object52_c_serialize: more than nine items");
        {
            const uint32_t slot = ctx->edi + PayloadSet::kItems + 4 * Local(ctx, kItemIndex);
            if (Loading(ctx)) Write32(slot, NewRecord(ctx, kAtItem, alloc_construct_object14164));
            SetLocal(ctx, kItemSlot, NonNull(ctx, Read32(slot), "object52_c_serialize: an item is missing"));
        }
        // The extension word comes before the node count and exists only from version 23 on.
        // Extended reads it later in this item, so it cannot be moved behind the element arrays.
        if (VersionAbove(ctx, 22)) Transfer(ctx, kAtItem, Item(ctx) + PayloadItem::kExtension, 4);
        Transfer(ctx, kAtItem, Item(ctx) + PayloadItem::kNodeCount, 4);
        // The first node is created even when the node count is zero; the node loop then makes no
        // turn and the node stays as constructed.
        if (Loading(ctx)) Write32(Item(ctx) + PayloadItem::kFirstNode, NewRecord(ctx, kAtItem, alloc_construct_object176));
        for (uint32_t offset : {PayloadItem::kWord92, PayloadItem::kWord96, PayloadItem::kWord8})
            Transfer(ctx, kAtItem, Item(ctx) + offset, 4);

        SetLocal(ctx, kNodeSlot, Read32(Item(ctx) + PayloadItem::kFirstNode));
        SetLocal(ctx, kNodeIndex, 0);
    node_loop:
        while (LocalI(ctx, kNodeIndex) < ItemI(ctx, PayloadItem::kNodeCount)) {
            // Node 0 is the first node made above, and each later one is reached through the
            // previous node's kNext. A count of 3 thus creates two more records here, each linked
            // before the slot advances to it.
            if (LocalI(ctx, kNodeIndex) > 0) {
                if (Loading(ctx))
                    Write32(Local(ctx, kNodeSlot) + PayloadNode::kNext, NewRecord(ctx, kAtNode, alloc_construct_object176));
                SetLocal(ctx, kNodeSlot, Read32(Local(ctx, kNodeSlot) + PayloadNode::kNext));
            }
            // On saving, a chain shorter than the stored node count ends here instead of being
            // read through address 0.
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
        // With a count of zero nothing is created and the item's pointers keep what its
        // constructor gave them.
        if (Loading(ctx) && ItemI(ctx, PayloadItem::kCountA) > 0) {
            Write32(Item(ctx) + PayloadItem::kFiveA, NewArray(ctx, kAtA, alloc_array_20, ItemI(ctx, PayloadItem::kCountA), 20));
            Write32(Item(ctx) + PayloadItem::kThreeA, NewArray(ctx, kAtA, alloc_array_12_b, ItemI(ctx, PayloadItem::kCountA), 12));
            if (Extended(ctx))
                Write32(Item(ctx) + PayloadItem::kNineA, NewArray(ctx, kAtA, alloc_array_36, ItemI(ctx, PayloadItem::kCountA), 36));
        }
        if (Read32(Item(ctx) + PayloadItem::kFiveA) != 0 && Read32(Item(ctx) + PayloadItem::kThreeA) != 0) {
            SetLocal(ctx, kIndex, 0);
            while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountA)) {
                // Elements are interleaved, not stored array by array: five words of element 0,
                // its three words, its nine if extended, then element 1. That makes 32 bytes per
                // element, or 68 for an extended item.
                TransferWords(ctx, kAtA, Read32(Item(ctx) + PayloadItem::kFiveA) + 20 * Local(ctx, kIndex), 0, 5);
                ctx->ebx = Read32(Item(ctx) + PayloadItem::kThreeA) + 12 * Local(ctx, kIndex);
            three_a:
                TransferWords(ctx, kAtA, ctx->ebx, 0, 3);
            // This start needs only kIndex, because ebx is set anew before the nine words are
            // moved.
            nine_test:
                if (Extended(ctx)) {
                    if (Read32(Item(ctx) + PayloadItem::kNineA) == 0) {
                        AssertLine(ctx, kAtA, kAssert399Text, 399);
                        // The assertion may return, and going on would move nine words through
                        // address 0, so the load or save ends here.
                        Reject(ctx, "object52_c_serialize: an extended item has no nine-word array");
                    }
                    ctx->ebx = Read32(Item(ctx) + PayloadItem::kNineA) + 36 * Local(ctx, kIndex);
                    // The nine words are split after the eighth so that a start at the last word
                    // can join with ebx already pointing at the element.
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
                Write32(Item(ctx) + PayloadItem::kWordsA, NewArray(ctx, kAtLists, alloc_array_u32, ItemI(ctx, PayloadItem::kCountA), 4));
                Write32(Item(ctx) + PayloadItem::kListsA, NewArray(ctx, kAtLists, alloc_array_u32, ItemI(ctx, PayloadItem::kCountA), 4));
            }
            SetLocal(ctx, kIndex, 0);
            while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountA)) {
                Transfer(ctx, kAtLists,
                         NonNull(ctx, Read32(Item(ctx) + PayloadItem::kWordsA), "object52_c_serialize: an element array is missing") +
                             4 * Local(ctx, kIndex), 4);
                // On saving, an item without list pointers still transfers its word per element
                // and leaves the lists out. On loading the pointer table must exist, and
                // NodeCountList ends the load if it does not.
                if (Loading(ctx) || Read32(Item(ctx) + PayloadItem::kListsA) != 0) NodeCountList(ctx, kAtLists, PayloadItem::kListsA);
                StepLocal(ctx, kIndex);
            }
        }

        // Kind 3: count B with its lists, and the C and D arrays of B elements.
        if (Read32(ctx->edi + PayloadSet::kKind) == 3) {
            Transfer(ctx, kAtB, Item(ctx) + PayloadItem::kCountB, 4);
        count_b_test:
            // The count is already in the item here, so a start at this label repeats no transfer
            // and goes straight to creating the arrays.
            if (Loading(ctx) && ItemI(ctx, PayloadItem::kCountB) > 0) {
                Write32(Item(ctx) + PayloadItem::kFiveB, NewArray(ctx, kAtB, alloc_array_20, ItemI(ctx, PayloadItem::kCountB), 20));
                Write32(Item(ctx) + PayloadItem::kThreeB, NewArray(ctx, kAtB, alloc_array_12_b, ItemI(ctx, PayloadItem::kCountB), 12));
            alloc_76:
                // A start here assumes that the five-word and three-word arrays of B are already
                // stored in the item, and it creates only the rest.
                Write32(Item(ctx) + PayloadItem::kWordsB, NewArray(ctx, kAtB, alloc_array_u32, ItemI(ctx, PayloadItem::kCountB), 4));
                Write32(Item(ctx) + PayloadItem::kListsB, NewArray(ctx, kAtB, alloc_array_u32, ItemI(ctx, PayloadItem::kCountB), 4));
                if (Extended(ctx))
                    Write32(Item(ctx) + PayloadItem::kNineB, NewArray(ctx, kAtB, alloc_array_36, ItemI(ctx, PayloadItem::kCountB), 36));
            }
            // As for A, both arrays must be present before an element is moved, and the elements
            // are interleaved in the same way, with the word and the node-count list between the
            // three words and the nine.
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
                    // Here a missing nine-word array is simply passed over, whereas the loop over
                    // A treats it as an error.
                    if (Extended(ctx) && Read32(Item(ctx) + PayloadItem::kNineB) != 0) {
                        ctx->ebx = Read32(Item(ctx) + PayloadItem::kNineB) + 36 * Local(ctx, kIndex);
                        TransferWords(ctx, kAtB, ctx->ebx, 0, 8);
                    nine_b_last:
                        TransferWords(ctx, kAtB, ctx->ebx, 8, 9);
                    }
                    StepLocal(ctx, kIndex);
                }
            }
            // Counts C and D are transferred even when B is zero, so they always occupy their
            // place in the data of a kind 3 set.
            Transfer(ctx, kAtB, Item(ctx) + PayloadItem::kCountC, 4);
            Transfer(ctx, kAtB, Item(ctx) + PayloadItem::kCountD, 4);
            // Rows are sized by B, so without B elements neither pointer table is made, whatever C
            // and D say.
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
            // If the assertion returns, the E arrays are still created and transferred for the
            // other kinds.
            if (!KindWithLists(Read32(ctx->edi + PayloadSet::kKind))) AssertLine(ctx, kAtE, kAssert547Text, 547);
            if (Loading(ctx)) {
                Write32(Item(ctx) + PayloadItem::kThreeE, NewArray(ctx, kAtE, alloc_array_12_b, ItemI(ctx, PayloadItem::kCountE), 12));
                // The 4 header bytes count only towards the size limit; matrices are addressed
                // from the returned pointer itself at 64 * index. The largest count that passes is
                // 33,554,431.
                Write32(Item(ctx) + PayloadItem::kMatricesE,
                        NewArray(ctx, kAtE, alloc_counted_array_64, ItemI(ctx, PayloadItem::kCountE), 64, 4));
            }
            // Both tests apply to saving too: a positive E count requires both arrays, where A and
            // B skip elements whose arrays are missing.
            NonNull(ctx, Read32(Item(ctx) + PayloadItem::kThreeE), "object52_c_serialize: an element array is missing");
            NonNull(ctx, Read32(Item(ctx) + PayloadItem::kMatricesE), "object52_c_serialize: an element array is missing");
            SetLocal(ctx, kIndex, 0);
            while (LocalI(ctx, kIndex) < ItemI(ctx, PayloadItem::kCountE)) {
                // E is not interleaved: all three-word elements come first, and a second loop then
                // moves the matrices, 16 words of 4 bytes each.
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
            // The tables lie inside the item and have fixed sizes, so neither a count nor an
            // allocation is involved. Data of version 20 or lower has no bytes for them.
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
                    // The second table is stored flat with three entries per row: row 2, column 1
                    // is entry 3 * 2 + 1 = 7.
                    ctx->ebx = Item(ctx) + PayloadItem::kSecondTable +
                               payload::PayloadTableEntry::kSize * (3 * Local(ctx, kOuter) + Local(ctx, kIndex));
                    TableEntry(ctx, false);
                    if (false) {
                    // The word start completes the entry at ebx and then steps the same index as
                    // the normal path; the block keeps a normal turn from moving part of the entry
                    // again.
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
    // The size is taken after the item loop, when the set is complete, and on loading as well as
    // saving. The archive's byte-count slot receives the one figure for both of its arguments.
    CallCdecl(ctx, kAtTail, mesh_source_memory_size, ctx->edi);
    CallThiscall(ctx, kAtTail, VirtualTarget(ctx->esi, kArchiveByteCount), ctx->esi, ctx->eax, ctx->eax);

references:
    // The archive gets the address of each reference field, not its value, so one call serves both
    // directions.
    CallThiscall(ctx, kAtTail, VirtualTarget(ctx->esi, kArchiveObjectRef), ctx->esi, Local(ctx, kThisSlot) + 44);
    CallThiscall(ctx, kAtTail, VirtualTarget(ctx->esi, kArchiveObjectRef), ctx->esi, Local(ctx, kThisSlot) + 48);
    // This must follow the transfer of +48, which gives the field its loaded value. The null test
    // comes before the flags word at +144 is reached, and saving leaves the referenced object
    // unchanged.
    if (Read32(Local(ctx, kThisSlot) + 48) != 0 && Loading(ctx)) {
        const uint32_t referenced = Read32(Local(ctx, kThisSlot) + 48);
        Write32(referenced + 144, Read32(referenced + 144) | 0x40);
    }
    GuardFrameLeave(ctx);
    // The pop of 4 bytes removes the single archive argument, whichever start was used.
    Ret(ctx, 4);
}

// object72_c's teardown: object52_c's, then the loader detached from its archive. The two
// return addresses are chosen after each call in the routine's own range.
void Object72TeardownBody(GuestContext* ctx, bool at_call) {
    // The start at the call finds the frame open and the object saved in it, so opening it again
    // would stack a second frame.
    if (!at_call) {
        GuardFrameEnter(ctx, 0x19c810, 0x10);
        SetLocal(ctx, kThisSlot, ctx->ecx);
        SetTryState(ctx, 0);
    }
    // No argument is loaded: the call relies on ecx still holding the object.
    Call(ctx, 0x5fd0e, object52_c_teardown);
    {
        // The object is read back from the frame because ecx need not survive the call above. An
        // object with no archive at +56 skips the detach.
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
// This and the starts below carry on inside a running serialisation and leave through the same
// frame close and return as the entry. Each value must match the label at which its address falls.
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
    // The slot -0x14 is kThisSlot, from which the funclet takes the object whose full name it
    // adds; moving that slot means changing this number too.
    guest::objects::GuardUnwindWithFullName(ctx, 0x60cf3, 0x23eb90, -0x14, guest::error_history_append_unwind,
                                            guest::object_full_name, guest::guest_cxx_throw);
}
