// The skeletal mesh's classes: object716 (bones, weighted influences and an attachment
// frame over object492) and the animation object object120 (sequences as array-set groups
// named by keyed records), with their construction, destruction, serialisers, lookups and
// registration; and the links of object236 and actor1172_d that lie beside them.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text (and the object's full name) when an exception
// passes, the destructors under host unwind actions for the members still to go, and the
// funclet entries stay untranslated (nothing reaches them). Return addresses are chosen
// inside each routine.
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x64930, archive_serialize_dyn_array_c);
GUEST_EXTERN(0x65ab0, object492_serialize);
GUEST_EXTERN(0x669c0, dyn_array_destroy_elem32_669c0);
GUEST_EXTERN(0x66bf0, object492_construct);
GUEST_EXTERN(0x66ce0, object492_destroy);
GUEST_EXTERN(0xaf4b0, dyn_array_serialize_4_b);
GUEST_EXTERN(0xafcb0, dyn_array_name_pair_entry_serialize);
GUEST_EXTERN(0xb2190, dyn_array12_serialize);
GUEST_EXTERN(0xf8450, virtual_sequence_serialize);
GUEST_EXTERN(0xf8ee0, dyn_array_serialize_elem12_u16);
GUEST_EXTERN(0xf9080, dyn_array_serialize_elem8);
GUEST_EXTERN(0xf9210, dyn_array_serialize_elem4_u16);
GUEST_EXTERN(0xf9370, dyn_array_serialize_elem12_named);
GUEST_EXTERN(0xf95b0, dyn_array_serialize_elem16);
GUEST_EXTERN(0xf9750, dyn_array_destroy_elem64);
GUEST_EXTERN(0xf9800, dyn_array_destroy_elem8_f9800);
GUEST_EXTERN(0xf98b0, dyn_array_destroy_elem4_d_f98b0);
GUEST_EXTERN(0xf9960, dyn_array_destroy_elem12_b_f9960);
GUEST_EXTERN(0xf9a10, dyn_array_destroy_elem44_f9a10);
GUEST_EXTERN(0xf9ac0, dyn_array_destroy_elem32_b);
GUEST_EXTERN(0xf9b70, dyn_array_destroy_elem168);
GUEST_EXTERN(0xfb4c0, dyn_array_serialize_elem64);
GUEST_EXTERN(0xfb940, dyn_array_serialize_elem40);
GUEST_EXTERN(0xfbfd0, dyn_array_serialize_elem88);
GUEST_EXTERN(0xfc140, dyn_array_destroy_elem88);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr uint32_t kSourceFileText = 0x252c74;
constexpr uint32_t kFullNameFormat = 0x22a69c;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kFrameWords = 12;
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6;
constexpr uint32_t kArchiveModeWord = 20;

constexpr ClassRef kObject492{0x417f34, 0x66dc0, 0x64500, 0xf8780, kGamePackage};
constexpr ClassRef kObject716{0x448fa0, 0xfbf10, 0xf8960, 0, kGamePackage};
constexpr ClassRef kObject120{0x448f9c, 0xfc4a0, 0xf8850, 0, kGamePackage};
constexpr ClassRef kObject236{0x448fa4, 0x102100, 0xfcad0, 0, kGamePackage};
constexpr ClassRef kActor1172B{0x448554, 0x8fc20, 0x8fab0, 0, kGamePackage};
constexpr ClassRef kActor1172D{0x448fa8, 0x1013f0, 0xfcbe0, 0, kGamePackage};

// The registrations' frame handler is not known here (row frame handler 0).
constexpr ClassRow kObject716Row{kObject716, kObject492, kRootClass, 716, 0, 0x252da6, 0xfbe60,
                                 kNoStaticConstructor, 0, kSourceFileText, 96};
constexpr ClassRow kObject120Row{kObject120, kRootClass, kRootClass, 120, 0, 0x252e72, 0xfc3d0,
                                 kNoStaticConstructor, 0, kSourceFileText, 48};
// The registrations of these two live with the mesh object; the rows here serve the links.
constexpr ClassRow kObject236Row{kObject236, kRootClass, kRootClass, 236, 0, 0, 0, kNoStaticConstructor, 0, 0, 0};
constexpr ClassRow kActor1172DRow{kActor1172D, kActor1172B, kRootClass, 1172, 0, 0, 0, kNoStaticConstructor, 0, 0, 0};

void Transfer(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveTransfer), archive, address, length);
}
void ZeroWords(uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; a += 4) Write32(a, 0);
}

// A member array and the routine that destroys it.
struct MemberArray {
    uint32_t offset, destroy_address;
    GuestFunction destroy;
};
}  // namespace
}  // namespace guest

// ---- object716 ----

namespace guest {
namespace {
constexpr uint32_t kObject716Vtable = 0x252d08, kObject716Bytes = 716;
constexpr uint32_t kObject716Frame = 568;
// The members in the order the destructor destroys them. The 12-byte arrays of three
// floats go through the engine's destructor at 0x58f60 (the one this module calls), not the
// object492 family's copy at 0x65950.
constexpr MemberArray kObject716Members[] = {
    {648, 0x11f40, dyn_array_destroy_elem1},          {636, 0x1a5b0, dyn_array_destroy_elem4_b},
    {624, 0x58f60, dyn_array_destroy_elem12_b_58f60}, {552, 0x58f60, dyn_array_destroy_elem12_b_58f60},
    {540, 0xf98b0, dyn_array_destroy_elem4_d_f98b0},  {528, 0xf9800, dyn_array_destroy_elem8_f9800},
    {516, 0xf9750, dyn_array_destroy_elem64},         {504, 0x58f60, dyn_array_destroy_elem12_b_58f60},
    {492, 0xf9960, dyn_array_destroy_elem12_b_f9960},
};

// ecx = the memory: the object492 part, the vtable, the nine arrays empty and the identity
// frame at +568; the words +564 and +616..+620 and +660..+715 keep what the storage held.
void Object716ConstructBody(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0);
    CallThiscall(ctx, 0xfbe64, object492_construct, ctx->esi);
    Write32(ctx->esi, kObject716Vtable);
    ZeroWords(ctx->esi + 492, ctx->esi + 564);
    ZeroWords(ctx->esi + 624, ctx->esi + 660);
    CopyWords(ctx->esi + kObject716Frame, kIdentityFrame, kFrameWords);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the object492 part (the +136 array emptied first when the
// archive's mode word is set), the six stored arrays, then +616, +620, +564 and the frame,
// all on the archive passed in.
GUEST_FUNCTION(0xfb720, object716_serialize) {
    using namespace guest;
    constexpr uint32_t at = 0xfb720;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    HostGuardEnter(ctx, 0x252cbc, kFullNameFormat, ctx->esi);
    if (Read32(ctx->edi + kArchiveModeWord) != 0) {
        Write32(ctx->esi + 136 + 4, 0);
        Write32(ctx->esi + 136 + 8, 0);
        CallThiscall(ctx, at + 0x30, dyn_array_realloc, ctx->esi + 136, 36u);
    }
    CallThiscall(ctx, at + 0x3c, object492_serialize, ctx->esi, ctx->edi);
    CallCdecl(ctx, at + 0x48, dyn_array_serialize_elem12_u16, ctx->edi, ctx->esi + 492);
    CallCdecl(ctx, at + 0x54, dyn_array12_serialize, ctx->edi, ctx->esi + 504);
    CallCdecl(ctx, at + 0x60, dyn_array_serialize_elem64, ctx->edi, ctx->esi + 516);
    CallCdecl(ctx, at + 0x6c, dyn_array_serialize_elem8, ctx->edi, ctx->esi + 528);
    CallCdecl(ctx, at + 0x78, dyn_array_serialize_elem4_u16, ctx->edi, ctx->esi + 540);
    CallCdecl(ctx, at + 0x84, dyn_array12_serialize, ctx->edi, ctx->esi + 552);
    Transfer(ctx, at + 0x94, ctx->edi, ctx->esi + 616, 4);
    CallThiscall(ctx, at + 0xa2, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, ctx->esi + 620);
    Transfer(ctx, at + 0xb2, ctx->edi, ctx->esi + 564, 4);
    CallCdecl(ctx, at + 0xbe, virtual_sequence_serialize, ctx->edi, ctx->esi + kObject716Frame);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xfb82e, object716_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfb842, object716_serialize_unwind_funclet);

// this-call. The members go in the reverse of their order, then the object492 part; while an
// exception passes, the ones still to go are destroyed by their unwind actions.
GUEST_FUNCTION(0xfbd30, object716_destruct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0);
    HostUnwindActionEnter(ctx, 0x66ce0, ctx->esi);
    for (size_t i = std::size(kObject716Members); i-- > 0;)
        HostUnwindActionEnter(ctx, kObject716Members[i].destroy_address, ctx->esi + kObject716Members[i].offset);
    Write32(ctx->esi, kObject716Vtable);
    CallThiscall(ctx, 0xfbd50, object_conditional_destroy, ctx->esi);
    uint32_t ret = 0xfbd5c;
    for (const MemberArray& m : kObject716Members) {
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, ret, m.destroy, ctx->esi + m.offset);
        ret += 0xc;
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, ret, object492_destroy, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this; the 716 bytes freed when bit 0 is set.
GUEST_FUNCTION(0xfbd00, object716_delete) {
    guest::ObjectDeleteBody(ctx, {0xfbd08, 0xfbd17, guest::kObject716Bytes, object716_destruct});
}

// cdecl (memory): constructs an object716 there when it is not 0.
GUEST_FUNCTION(0xfbe60, object716_internal_construct) {
    guest::ClassInternalConstruct(ctx, guest::Object716ConstructBody);
}

GUEST_FUNCTION(0xfbf10, class_register_object716) { guest::ClassRegisterInline(ctx, guest::kObject716Row); }

// ---- object120 ----

namespace guest {
namespace {
constexpr uint32_t kObject120Vtable = 0x252dd8, kObject120Bytes = 120;
constexpr uint32_t kNamePairs = 40, kGroups = 52, kKeyed = 64;
constexpr uint32_t kKeyedBytes = 32, kGroupBytes = 88;
constexpr uint32_t kOne = 0x3f800000;  // 1.0, the constructor's immediate

// The lookups' scan: the index of the first keyed record whose key is the name, or -1.
int32_t FindKeyed(uint32_t object, uint32_t name) {
    const int32_t count = S32(Read32(object + kKeyed + 4));
    for (int32_t i = 0; i < count; ++i)
        if (Read32(Read32(object + kKeyed) + kKeyedBytes * static_cast<uint32_t>(i)) == name) return i;
    return -1;
}

// ecx = the memory: the root part, the vtable, the six arrays empty and 1.0 at +116; +88
// keeps what the storage held.
void Object120ConstructBody(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0);
    CallThiscall(ctx, 0xfc3d4, object_base_construct, ctx->esi);
    Write32(ctx->esi, kObject120Vtable);
    ZeroWords(ctx->esi + 40, ctx->esi + 88);
    ZeroWords(ctx->esi + 92, ctx->esi + 116);
    Write32(ctx->esi + 116, kOne);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

uint32_t Count(uint32_t array) { return Read32(array + 4); }
}  // namespace
}  // namespace guest

// cdecl (archive, group): the six words on the archive passed in, then each array on the
// archive the call before returned (the byte transfer returns none: the embedded set's word
// and its first array go to the same one); eax = the archive of the last call.
GUEST_FUNCTION(0xfbb60, array_set_group_serialize) {
    using namespace guest;
    constexpr uint32_t at = 0xfbb60;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);  // archive
    ctx->esi = Stack(ctx, 0x10); // group
    for (uint32_t w = 0; w < 6; ++w) Transfer(ctx, at + 0x14 + 0xc * w, ctx->edi, ctx->esi + 4 * w, 4);
    CallCdecl(ctx, at + 0x64, archive_serialize_dyn_array_c, ctx->edi, ctx->esi + 24);
    CallCdecl(ctx, at + 0x70, dyn_array_serialize_elem40, ctx->eax, ctx->esi + 36);
    ctx->edi = ctx->eax;
    Transfer(ctx, at + 0x7c, ctx->edi, ctx->esi + 48, 4);
    CallCdecl(ctx, at + 0x88, dyn_array_serialize_elem16, ctx->edi, ctx->esi + 52);
    CallCdecl(ctx, at + 0x94, dyn_array12_serialize, ctx->eax, ctx->esi + 64);
    CallCdecl(ctx, at + 0xa0, dyn_array_serialize_4_b, ctx->eax, ctx->esi + 76);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (name), ret 4: eax = the first keyed record (+64) with that key, or 0.
GUEST_FUNCTION(0xfc230, object120_find_keyed_record) {
    using namespace guest;
    const int32_t i = FindKeyed(ctx->ecx, Stack(ctx, 4));
    ctx->eax = i < 0 ? 0 : Read32(ctx->ecx + kKeyed) + kKeyedBytes * static_cast<uint32_t>(i);
    return Ret(ctx, 4);
}

// this-call (name), ret 4: eax = the group (+52) at the index of the first keyed record with
// that key, or 0. The index is not compared with the group count: the two arrays are
// stored together and of one length in the game's data.
GUEST_FUNCTION(0xfc270, object120_find_group) {
    using namespace guest;
    const int32_t i = FindKeyed(ctx->ecx, Stack(ctx, 4));
    ctx->eax = i < 0 ? 0 : Read32(ctx->ecx + kGroups) + kGroupBytes * static_cast<uint32_t>(i);
    return Ret(ctx, 4);
}

// this-call: eax = the bytes held in the groups' item arrays: per set of +36 its word and
// its items, per embedded set its items only.
GUEST_FUNCTION(0xfc2b0, object120_payload_bytes) {
    using namespace guest;
    uint32_t total = 0;
    const uint32_t groups = Read32(ctx->ecx + kGroups);
    for (int32_t g = 0; g < S32(Count(ctx->ecx + kGroups)); ++g) {
        const uint32_t group = groups + kGroupBytes * static_cast<uint32_t>(g);
        for (int32_t s = 0; s < S32(Count(group + 36)); ++s) {
            const uint32_t set = Read32(group + 36) + 40 * static_cast<uint32_t>(s);
            total += 4 + 16 * Count(set + 4) + 12 * Count(set + 16) + 4 * Count(set + 28);
        }
        total += 16 * Count(group + 52) + 12 * Count(group + 64) + 4 * Count(group + 76);  // the embedded set
    }
    ctx->eax = total;
    return Ret(ctx);
}

// this-call (archive), ret 4: the root part, the name pairs, the groups and the keyed
// records, all on the archive passed in.
GUEST_FUNCTION(0xfc310, object120_serialize) {
    using namespace guest;
    constexpr uint32_t at = 0xfc310;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    HostGuardEnter(ctx, 0x252e44, kFullNameFormat, ctx->esi);
    CallThiscall(ctx, at + 0x2c, object_serialize_base, ctx->esi, ctx->edi);
    CallCdecl(ctx, at + 0x38, dyn_array_serialize_elem12_named, ctx->edi, ctx->esi + kNamePairs);
    CallCdecl(ctx, at + 0x44, dyn_array_serialize_elem88, ctx->edi, ctx->esi + kGroups);
    CallCdecl(ctx, at + 0x50, dyn_array_name_pair_entry_serialize, ctx->edi, ctx->esi + kKeyed);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xfc380, object120_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfc394, object120_serialize_unwind_funclet);

// cdecl (memory): constructs an object120 there when it is not 0.
GUEST_FUNCTION(0xfc3d0, object120_internal_construct) {
    guest::ClassInternalConstruct(ctx, guest::Object120ConstructBody);
}

// this-call: +104, +92 and +76 destroyed, then the keyed records (+64), the groups (+52), the
// name pairs (+40) and the root part; while an exception passes, the ones still to go are
// destroyed by their unwind actions.
GUEST_FUNCTION(0xfc400, object120_destruct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0);
    HostUnwindActionEnter(ctx, 0x39020, ctx->esi);
    HostUnwindActionEnter(ctx, 0xf9960, ctx->esi + kNamePairs);
    HostUnwindActionEnter(ctx, 0xfc140, ctx->esi + kGroups);
    HostUnwindActionEnter(ctx, 0x669c0, ctx->esi + kKeyed);
    HostUnwindActionEnter(ctx, 0xf9a10, ctx->esi + 76);
    HostUnwindActionEnter(ctx, 0xf9ac0, ctx->esi + 92);
    HostUnwindActionEnter(ctx, 0xf9b70, ctx->esi + 104);
    Write32(ctx->esi, kObject120Vtable);
    CallThiscall(ctx, 0xfc420, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfc42c, dyn_array_destroy_elem168, ctx->esi + 104);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfc438, dyn_array_destroy_elem32_b, ctx->esi + 92);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfc444, dyn_array_destroy_elem44_f9a10, ctx->esi + 76);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfc450, dyn_array_destroy_elem32_669c0, ctx->esi + kKeyed);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfc45c, dyn_array_destroy_elem88, ctx->esi + kGroups);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfc468, dyn_array_destroy_elem12_b_f9960, ctx->esi + kNamePairs);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfc474, object_base_destruct, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this; the 120 bytes freed when bit 0 is set.
GUEST_FUNCTION(0xfc3e0, object120_delete) {
    guest::ObjectDeleteBody(ctx, {0xfc3e8, 0xfc3f7, guest::kObject120Bytes, object120_destruct});
}

GUEST_FUNCTION(0xfc4a0, class_register_object120) { guest::ClassRegisterInline(ctx, guest::kObject120Row); }

// ---- the links of object236 and actor1172_d ----

GUEST_FUNCTION(0xfcad0, class_link_object236) { guest::ClassLinkInline(ctx, guest::kObject236Row); }

GUEST_FUNCTION(0xfcbe0, class_link_actor1172_d) { guest::ClassLinkInline(ctx, guest::kActor1172DRow); }
