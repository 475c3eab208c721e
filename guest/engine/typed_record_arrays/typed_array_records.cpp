// The record classes of the record bases' source file: object56_d and the fourteen 72-byte
// typed-array classes object72_e to object72_r (class boilerplate and internal
// constructors), the releases of their element arrays, and the member routines of the ten
// classes whose code is here: serialise, array serialiser with its element serialiser and
// slot append, destructor, deleting destructor and byte-size query; object56_d's serialise.
//
// Every object72 holds behind its object60 part (+44 element size, +48 word, +52 type code,
// +56 byte) a growable array at +60 of elements that are runs of 32-bit words; the routines
// of one kind differ only in the element size and their addresses, so each kind is one body
// over a table of rows.
//
// The class registrations link the file's frame handler 0x1a2afb, as object44_d's and
// object60's do. The twelve internal constructors of 16 bytes each stand in front of the
// registrations; the constructor they run has no address of its own here, so its steps run
// in the routine. Guarded routines open the engine's guard frame with their own handler: the
// caught text at [ebp-0x18], its rethrown copy at [ebp-0x14] below the saved esp, and an
// array serialiser's stored count below them at [ebp-0x1c]; esi holds the object (the array
// in an array serialiser), edi the archive, ebx the element index. The destructors use the
// frame without a frame pointer (ecx, esi and edi saved, the try state at [esp+0x14]).
// Return addresses are chosen inside each routine, after any secondary entry ahead of the
// call.
//
// A stored count comes from package and save files: a negative count, or one whose elements
// reach 2^31 bytes, ends the load naming the routine; a loaded element is never written
// through an array the allocator left without storage.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/serialisation/record_array_serialiser.h"
#include "guest/engine/typed_record_arrays/object72_record.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x115a0, dyn_array_empty);
GUEST_EXTERN(0x118e0, dyn_array_count_bytes);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x149f0, archive_serialize);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x646b0, archive_serialize_dyn_array_b);
GUEST_EXTERN(0x665b0, dyn_array_append_slot_elem36);
GUEST_EXTERN(0x668e0, dyn_array_append_slot_elem8);
GUEST_EXTERN(0x6dab0, dyn_array_destroy_elem24_6dab0);
GUEST_EXTERN(0x94730, object60_destroy);
GUEST_EXTERN(0xb2190, dyn_array12_serialize);
GUEST_EXTERN(0xbf180, actor1976_subobject_construct);
GUEST_EXTERN(0xbfa90, sized_container_construct_44x4);
GUEST_EXTERN(0xc0140, dyn_array_new_elem32);
GUEST_EXTERN(0xe59a0, object44_serialize);
// This file's own routines that come before their definitions.
GUEST_EXTERN(0xe5ee0, dyn_array_destroy_elem8);
GUEST_EXTERN(0xe5f90, dyn_array_destroy_elem36);
GUEST_EXTERN(0xe6040, dyn_array_destroy_elem32);
GUEST_EXTERN(0xe60f0, dyn_array_destroy_elem24);
GUEST_EXTERN(0xe61a0, dyn_array_destroy_elem28);
GUEST_EXTERN(0xe6250, dyn_array_destroy_elem40);
GUEST_EXTERN(0xe7370, object72_e_delete);
GUEST_EXTERN(0xe7390, object72_e_destroy);
GUEST_EXTERN(0xe74f0, dyn_array8_serialize);
GUEST_EXTERN(0xe7620, object72_g_destroy);
GUEST_EXTERN(0xe7770, dyn_array40_serialize_h);
GUEST_EXTERN(0xe7860, archive_serialize_words10_a);
GUEST_EXTERN(0xe7910, object72_h_destroy);
GUEST_EXTERN(0xe7a60, dyn_array28_serialize_k);
GUEST_EXTERN(0xe7b50, archive_serialize_words7);
GUEST_EXTERN(0xe7be0, object72_k_destroy);
GUEST_EXTERN(0xe7d30, dyn_array24_serialize_l);
GUEST_EXTERN(0xe7e20, dyn_array_append_slot_elem24);
GUEST_EXTERN(0xe7e80, object72_l_destroy);
GUEST_EXTERN(0xe7fe0, dyn_array36_serialize);
GUEST_EXTERN(0xe80d0, archive_serialize_words9);
GUEST_EXTERN(0xe8180, object72_n_destroy);
GUEST_EXTERN(0xe82e0, dyn_array32_serialize_e82e0);
GUEST_EXTERN(0xe83d0, archive_serialize_words8);
GUEST_EXTERN(0xe8470, object72_p_destroy);
GUEST_EXTERN(0xe85d0, dyn_array24_serialize_q);
GUEST_EXTERN(0xe86c0, archive_serialize_words6);
GUEST_EXTERN(0xe8740, object72_q_destroy);
GUEST_EXTERN(0xe88a0, dyn_array28_serialize_r);
GUEST_EXTERN(0xe8990, dyn_array28_add);
GUEST_EXTERN(0xe89f0, object72_r_destroy);
GUEST_EXTERN(0xe8b50, dyn_array40_serialize_j);
GUEST_EXTERN(0xe8c40, archive_serialize_words10_b);
GUEST_EXTERN(0xe8cd0, dyn_array_append_slot_elem40);
GUEST_EXTERN(0xe8d30, object72_j_destroy);

namespace guest {
namespace {
// ---- layout ----
constexpr uint32_t kElementSize = kObject72ElementSize, kWord48 = kObject72Word48, kTypeCode = kObject72TypeCode,
                   kArray = kObject72Array;
constexpr uint32_t kObject56DArray = 44;
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveTransferSlot = 1;
constexpr int32_t kFirstVersionWithElements = 75;  // archives from it on hold +44, +48 and +52

// The engine guard frame of the serialisers (see the head of the file).
constexpr int32_t kCatchSlot = -0x18, kThrowSlot = -0x14, kStoredCount = -0x1c;
constexpr uint32_t kGuardLocals = 12;

// ---- classes ----
constexpr uint32_t kGamePackageText = 0x230498;
constexpr uint32_t kSourceFile = 0x250c70, kRegistrationHandler = 0x1a2afb;
constexpr ClassRef kObject44DClass{0x448c30, 0xe5a30, 0xe5af0, 0, kGamePackageText};
constexpr ClassRef kObject60Class{0x448c34, 0xe5c00, 0xe5cc0, 0, kGamePackageText};

constexpr ClassRow Object72Row(uint32_t global, uint32_t registration, uint32_t link, uint32_t name_text,
                               uint32_t internal_constructor, uint32_t line) {
    return {{global, registration, link, 0, kGamePackageText},
            kObject60Class,
            kRootClass,
            72,
            0,
            name_text,
            internal_constructor,
            kNoStaticConstructor,
            kRegistrationHandler,
            kSourceFile,
            line};
}
constexpr ClassRow kObject56DRow{{0x448c4c, 0xe8da0, 0xe5dd0, 0, kGamePackageText},
                                 kObject44DClass,
                                 kRootClass,
                                 56,
                                 0,
                                 0x25145e,
                                 0xe8d90,
                                 kNoStaticConstructor,
                                 kRegistrationHandler,
                                 kSourceFile,
                                 18};
constexpr ClassRow kObject72ERow = Object72Row(0x448c38, 0xe8f30, 0xe6300, 0x25147a, 0xe8e60, 13);
constexpr ClassRow kObject72FRow = Object72Row(0x448c3c, 0xe8fe0, 0xe6410, 0x2514a2, 0xe8e70, 14);
constexpr ClassRow kObject72GRow = Object72Row(0x448c40, 0xe9090, 0xe6520, 0x2514ca, 0xe8e80, 15);
constexpr ClassRow kObject72HRow = Object72Row(0x448c44, 0xe9140, 0xe6630, 0x2514ea, 0xe8e90, 16);
constexpr ClassRow kObject72IRow = Object72Row(0x448c48, 0xe91f0, 0xe6740, 0x25151a, 0xe8e50, 17);
constexpr ClassRow kObject72JRow = Object72Row(0x448c50, 0xe92a0, 0xe6850, 0x251536, 0xe8f20, 19);
constexpr ClassRow kObject72KRow = Object72Row(0x448c54, 0xe9350, 0xe6960, 0x251556, 0xe8ea0, 20);
constexpr ClassRow kObject72LRow = Object72Row(0x448c58, 0xe9400, 0xe6a70, 0x25157e, 0xe8eb0, 21);
constexpr ClassRow kObject72MRow = Object72Row(0x448c5c, 0xe94b0, 0xe6b80, 0x2515b2, 0xe8ec0, 22);
constexpr ClassRow kObject72NRow = Object72Row(0x448c60, 0xe9560, 0xe6c90, 0x2515e6, 0xe8ed0, 23);
constexpr ClassRow kObject72ORow = Object72Row(0x448c64, 0xe9610, 0xe6da0, 0x251622, 0xe8ee0, 24);
constexpr ClassRow kObject72PRow = Object72Row(0x448c68, 0xe96c0, 0xe6eb0, 0x25164e, 0xe8ef0, 25);
constexpr ClassRow kObject72QRow = Object72Row(0x448c6c, 0xe9770, 0xe6fc0, 0x251682, 0xe8f00, 26);
constexpr ClassRow kObject72RRow = Object72Row(0x448c70, 0xe9820, 0xe70d0, 0x2516b6, 0xe8f10, 27);

// ---- construction ----
// What a class's constructor writes behind the object base: its element size, type code
// and vtable.
struct Object72Kind {
    uint32_t element_size, type_code, vtable;
};
constexpr Object72Kind kObject72E{12, 1, 0x250d18}, kObject72F{4, 2, 0x249b40}, kObject72G{8, 3, 0x250db8},
                       kObject72H{40, 5, 0x250e68}, kObject72J{40, 6, 0x2513b0}, kObject72K{28, 7, 0x250f28},
                       kObject72L{24, 8, 0x250fe0}, kObject72M{32, 14, 0x24e888}, kObject72N{36, 9, 0x2510a0},
                       kObject72O{20, 10, 0x249bf0}, kObject72P{32, 11, 0x251168}, kObject72Q{24, 13, 0x251228},
                       kObject72R{28, 12, 0x2512e8};

// cdecl (block or 0), plain ret: the block made an object of the kind, eax = the block; a
// null block returns at once with eax as it was. The constructor's steps run with the block
// in ecx.
void Object72InternalConstruct(GuestContext* ctx, uint32_t entry, const Object72Kind& k) {
    const uint32_t block = Arg(ctx, 0);
    if (block == 0) return Ret(ctx);
    ctx->ecx = block;
    Object72Construct(ctx, entry + 0xd, k.vtable, k.element_size, k.type_code);
}

// ---- array releases ----
// The array header's destructor layout: the 502 report returns at +0x41, 503 at +0x5d, the
// removal at +0x6c and the free at +0x86; all six share the file's handler 0x1a2b18.
constexpr DestructorSite ReleaseSite(uint32_t entry, uint32_t element_size) {
    return {element_size, 0x1a2b18, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}

// ---- serialisers ----
// archive slot 1 with (address, 4) on the archive in edi.
void TransferWord(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransferSlot), ctx->edi, address, 4u);
}
void SerializeWord(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, archive_serialize, ctx->edi, address, 4u);
}

// A class's serialise routine: this-call (archive), ret 4. The object44 part; from archive
// version 75 on the element size (slot 1 itself), +48 and the type code (through
// archive_serialize); then the class's array serialiser on +60. The byte +56 never moves.
struct Object72Serializer {
    uint32_t entry, handler;
    GuestFunction array_serializer;
};
void Object72SerializeBody(GuestContext* ctx, const Object72Serializer& s) {
    const uint32_t at = s.entry;
    GuardFrameEnter(ctx, s.handler, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, at + 0x35, object44_serialize, ctx->esi, ctx->edi);
    if (S32(Read32(ctx->edi + kArchiveVersion)) >= kFirstVersionWithElements) {
        TransferWord(ctx, at + 0x4a, ctx->esi + kElementSize);
        SerializeWord(ctx, at + 0x58, ctx->esi + kWord48);
        SerializeWord(ctx, at + 0x66, ctx->esi + kTypeCode);
    }
    CallCdecl(ctx, at + 0x72, s.array_serializer, ctx->edi, ctx->esi + kArray);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// Return addresses of an array serialiser's calls, as offsets from its entry. The loading
// loop's head lies at +0x6d (an entry of dyn_array28_serialize_r), between the emptying and
// the slot append.
struct ArrayReturns {
    uint32_t count_bytes, load_count, empty, append, load_element, save_count, save_element;
};
constexpr ArrayReturns kArrayReturns{0x37, 0x49, 0x5b, 0x78, 0x86, 0x9c, 0xb2};
// dyn_array8_serialize carries its element's two words in line (0xdd bytes before its
// funclets): the words 0xe apart.
constexpr ArrayReturns kArray8Returns{0x37, 0x49, 0x5b, 0x78, 0x86, 0xa4, 0xbc};
constexpr uint32_t kInlineWordStep = 0xe;

// An array serialiser: cdecl (archive, array), eax = the archive. The byte accounting
// through dyn_array_count_bytes; loading: the compact count into [ebp-0x1c], the array
// emptied to exactly that room, then per element a new slot from the append routine and the
// element serialiser on it; writing or counting: the compact count from the array's count
// word itself, then each element (count and data read again on every pass).
struct ArraySerializerRow {
    uint32_t entry, handler, element_size;
    const char* name;
    GuestFunction append;
    GuestFunction element;  // cdecl (archive, element); null: the two words in line
    const ArrayReturns& returns;
};
void SerializeElement(GuestContext* ctx, const ArraySerializerRow& r, uint32_t element, uint32_t ret) {
    if (r.element != nullptr) {
        CallCdecl(ctx, ret, r.element, ctx->edi, element);
    } else {
        SerializeWord(ctx, ret, element);
        SerializeWord(ctx, ret + kInlineWordStep, element + 4);
    }
}
// `from_load_loop`: the head of the loading loop, the frame built, esi = the array, edi =
// the archive, ebx = the index, the stored count at [ebp-0x1c].
void ArraySerializeBody(GuestContext* ctx, const ArraySerializerRow& r, bool from_load_loop) {
    const uint32_t at = r.entry;
    if (from_load_loop) goto load_loop;
    GuardFrameEnter(ctx, r.handler, kGuardLocals + 4);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    CallThiscall(ctx, at + r.returns.count_bytes, dyn_array_count_bytes, ctx->esi, ctx->edi, r.element_size);
    if (Read32(ctx->edi + kArchiveLoading) != 0) {
        CallCdecl(ctx, at + r.returns.load_count, archive_compact_index, ctx->edi, ctx->ebp + kStoredCount);
        CheckStoredArrayCount(ctx, at, r.name, S32(Read32(ctx->ebp + kStoredCount)), r.element_size);
        CallThiscall(ctx, at + r.returns.empty, dyn_array_empty, ctx->esi, r.element_size,
                     Read32(ctx->ebp + kStoredCount));
        ctx->ebx = 0;
    load_loop:
        while (S32(ctx->ebx) < S32(Read32(ctx->ebp + kStoredCount))) {
            CallCdecl(ctx, at + r.returns.append, r.append, r.element_size, ctx->esi);
            if (Read32(ctx->esi) == 0) FailGuestState(ctx, at, "loaded array has no storage");
            SerializeElement(ctx, r, ctx->eax, at + r.returns.load_element);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, at + r.returns.save_count, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4)); ctx->ebx += 1) {
            SerializeElement(ctx, r, Read32(ctx->esi) + ctx->ebx * r.element_size, at + r.returns.save_element);
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// An element serialiser of `words` words: cdecl (archive, element), eax = the archive; each
// word through archive_serialize in ascending order. edi = the archive, esi = the element.
void ElementWordsBody(GuestContext* ctx, uint32_t entry, uint32_t words) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    for (uint32_t k = 0; k < words; ++k) SerializeWord(ctx, entry + 0x14 + 0xd * k, ctx->esi + 4 * k);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// A class's destructor: this-call, plain ret. The vtable, the conditional destroy under try
// state 1, the array's release on +60 under 0, then object60's destructor under -1.
// `from_array_step`: the frame complete, esi = the object.
struct Object72Destructor {
    uint32_t entry, vtable, handler;
    GuestFunction array_release;
};
void Object72DestroyBody(GuestContext* ctx, const Object72Destructor& d, bool from_array_step) {
    constexpr uint32_t kTryState = 0x14;
    if (from_array_step) goto array_step;
    GuardFrameEnterNoFp(ctx, d.handler);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, d.vtable);
    SetStack(ctx, kTryState, 1);
    CallThiscall(ctx, d.entry + 0x2d, object_conditional_destroy, ctx->esi);
array_step:
    SetStack(ctx, kTryState, 0);
    CallThiscall(ctx, d.entry + 0x40, d.array_release, ctx->esi + kArray);
    SetStack(ctx, kTryState, 0xFFFFFFFFu);
    CallThiscall(ctx, d.entry + 0x4e, object60_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
// this-call (flags), ret 4: the destructor, then the 72 bytes freed when bit 0 is set; eax =
// the object.
void Object72Delete(GuestContext* ctx, uint32_t entry, GuestFunction destructor) {
    ObjectDeleteBody(ctx, {entry + 8, entry + 0x17, 72, destructor});
}

// this-call: eax = the array's count times the element size (32-bit, wrapping).
void ArrayBytes(GuestContext* ctx, uint32_t element_size) {
    ctx->eax = Read32(ctx->ecx + kArray + 4) * element_size;
    Ret(ctx);
}

constexpr Object72Serializer kObject72ESerialize{0xe72c0, 0x1a2b40, dyn_array12_serialize},
                             kObject72GSerialize{0xe7440, 0x1a2b70, dyn_array8_serialize},
                             kObject72HSerialize{0xe76c0, 0x1a2bb0, dyn_array40_serialize_h},
                             kObject72KSerialize{0xe79b0, 0x1a2bd0, dyn_array28_serialize_k},
                             kObject72LSerialize{0xe7c80, 0x1a2bf0, dyn_array24_serialize_l},
                             kObject72NSerialize{0xe7f30, 0x1a2c30, dyn_array36_serialize},
                             kObject72PSerialize{0xe8230, 0x1a2c70, dyn_array32_serialize_e82e0},
                             kObject72QSerialize{0xe8520, 0x1a2cb0, dyn_array24_serialize_q},
                             kObject72RSerialize{0xe87f0, 0x1a2cf0, dyn_array28_serialize_r},
                             kObject72JSerialize{0xe8aa0, 0x1a2d30, dyn_array40_serialize_j};

constexpr ArraySerializerRow kArray8{0xe74f0, 0x1a2b80, 8, "dyn_array8_serialize", dyn_array_append_slot_elem8,
                                     nullptr, kArray8Returns};
constexpr ArraySerializerRow kArray40H{0xe7770, 0x1a2bc0, 40, "dyn_array40_serialize_h", dyn_array_append_slot_elem40,
                                       archive_serialize_words10_a, kArrayReturns};
constexpr ArraySerializerRow kArray28K{0xe7a60, 0x1a2be0, 28, "dyn_array28_serialize_k", dyn_array28_add,
                                       archive_serialize_words7, kArrayReturns};
constexpr ArraySerializerRow kArray24L{0xe7d30, 0x1a2c00, 24, "dyn_array24_serialize_l", dyn_array_append_slot_elem24,
                                       archive_serialize_words6, kArrayReturns};
constexpr ArraySerializerRow kArray36{0xe7fe0, 0x1a2c40, 36, "dyn_array36_serialize", dyn_array_append_slot_elem36,
                                      archive_serialize_words9, kArrayReturns};
constexpr ArraySerializerRow kArray32{0xe82e0, 0x1a2c80, 32, "dyn_array32_serialize_e82e0", dyn_array_new_elem32,
                                      archive_serialize_words8, kArrayReturns};
constexpr ArraySerializerRow kArray24Q{0xe85d0, 0x1a2cc0, 24, "dyn_array24_serialize_q", dyn_array_append_slot_elem24,
                                       archive_serialize_words6, kArrayReturns};
constexpr ArraySerializerRow kArray28R{0xe88a0, 0x1a2d00, 28, "dyn_array28_serialize_r", dyn_array28_add,
                                       archive_serialize_words7, kArrayReturns};
constexpr ArraySerializerRow kArray40J{0xe8b50, 0x1a2d40, 40, "dyn_array40_serialize_j", dyn_array_append_slot_elem40,
                                       archive_serialize_words10_b, kArrayReturns};

constexpr Object72Destructor kObject72EDestroy{0xe7390, 0x250d18, 0x1a2b63, dyn_array_destroy_elem12_b_58f60},
                             kObject72GDestroy{0xe7620, 0x250db8, 0x1a2ba3, dyn_array_destroy_elem8},
                             kObject72HDestroy{0xe7910, 0x250e68, 0x1a2d63, dyn_array_destroy_elem40},
                             kObject72KDestroy{0xe7be0, 0x250f28, 0x1a2d23, dyn_array_destroy_elem28},
                             kObject72LDestroy{0xe7e80, 0x250fe0, 0x1a2c23, dyn_array_destroy_elem24_6dab0},
                             kObject72NDestroy{0xe8180, 0x2510a0, 0x1a2c63, dyn_array_destroy_elem36},
                             kObject72PDestroy{0xe8470, 0x251168, 0x1a2ca3, dyn_array_destroy_elem32},
                             kObject72QDestroy{0xe8740, 0x251228, 0x1a2ce3, dyn_array_destroy_elem24},
                             kObject72RDestroy{0xe89f0, 0x2512e8, 0x1a2d23, dyn_array_destroy_elem28},
                             kObject72JDestroy{0xe8d30, 0x2513b0, 0x1a2d63, dyn_array_destroy_elem40};
}  // namespace
}  // namespace guest

// ---- object56_d's link and the array releases ----

GUEST_FUNCTION(0xe5dd0, class_link_object56_d) { ClassLinkInline(ctx, kObject56DRow); }

// this-call on a DynArray, each: the checks of lines 502 and 503, everything removed, the
// storage freed, the record zeroed.
GUEST_FUNCTION(0xe5ee0, dyn_array_destroy_elem8) { DynArrayDestructorBody(ctx, ReleaseSite(0xe5ee0, 8), kFromStart); }
GUEST_FUNCTION(0xe5f90, dyn_array_destroy_elem36) { DynArrayDestructorBody(ctx, ReleaseSite(0xe5f90, 36), kFromStart); }
// Inside the routine, and at data bytes behind it: no more than their places is known.
GUEST_UNTRANSLATED_ENTRY(0xe5fc7, dyn_array_destroy_elem36_e5fc7);
GUEST_UNTRANSLATED_ENTRY(0xe6022, dyn_array_destroy_elem36_e6022);
GUEST_FUNCTION(0xe6040, dyn_array_destroy_elem32) { DynArrayDestructorBody(ctx, ReleaseSite(0xe6040, 32), kFromStart); }
GUEST_FUNCTION(0xe60f0, dyn_array_destroy_elem24) { DynArrayDestructorBody(ctx, ReleaseSite(0xe60f0, 24), kFromStart); }
GUEST_FUNCTION(0xe61a0, dyn_array_destroy_elem28) { DynArrayDestructorBody(ctx, ReleaseSite(0xe61a0, 28), kFromStart); }
GUEST_FUNCTION(0xe6250, dyn_array_destroy_elem40) { DynArrayDestructorBody(ctx, ReleaseSite(0xe6250, 40), kFromStart); }

// ---- the object72 links: object60 registered and linked first when its global is 0 ----

GUEST_FUNCTION(0xe6300, class_link_object72_e) { ClassLinkInline(ctx, kObject72ERow); }
GUEST_FUNCTION(0xe6410, class_link_object72_f) { ClassLinkInline(ctx, kObject72FRow); }
GUEST_FUNCTION(0xe6520, class_link_object72_g) { ClassLinkInline(ctx, kObject72GRow); }
GUEST_FUNCTION(0xe6630, class_link_object72_h) { ClassLinkInline(ctx, kObject72HRow); }
GUEST_FUNCTION(0xe6740, class_link_object72_i) { ClassLinkInline(ctx, kObject72IRow); }
GUEST_FUNCTION(0xe6850, class_link_object72_j) { ClassLinkInline(ctx, kObject72JRow); }
GUEST_FUNCTION(0xe6960, class_link_object72_k) { ClassLinkInline(ctx, kObject72KRow); }
GUEST_FUNCTION(0xe6a70, class_link_object72_l) { ClassLinkInline(ctx, kObject72LRow); }
// A jump two bytes in front of the link into it, where in it not known: no more than its
// place is known.
GUEST_UNTRANSLATED_ENTRY(0xe6a6e, class_link_object72_l_e6a6e);
GUEST_FUNCTION(0xe6b80, class_link_object72_m) { ClassLinkInline(ctx, kObject72MRow); }
GUEST_FUNCTION(0xe6c90, class_link_object72_n) { ClassLinkInline(ctx, kObject72NRow); }
GUEST_FUNCTION(0xe6da0, class_link_object72_o) { ClassLinkInline(ctx, kObject72ORow); }
GUEST_FUNCTION(0xe6eb0, class_link_object72_p) { ClassLinkInline(ctx, kObject72PRow); }
GUEST_FUNCTION(0xe6fc0, class_link_object72_q) { ClassLinkInline(ctx, kObject72QRow); }
GUEST_FUNCTION(0xe70d0, class_link_object72_r) { ClassLinkInline(ctx, kObject72RRow); }

// ---- object56_d ----

// this-call (archive), ret 4: the object44 part, then the array of two-word elements at +44.
GUEST_FUNCTION(0xe71e0, object56_d_serialize) {
    GuardFrameEnter(ctx, 0x1a2b30, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0xe7215, object44_serialize, ctx->esi, ctx->edi);
    CallCdecl(ctx, 0xe721f, archive_serialize_dyn_array_b, ctx->edi, ctx->esi + kObject56DArray);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xe7233, object56_d_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7247, object56_d_serialize_unwind_funclet, 0x250ce8);

// ---- object72_e (12-byte elements) ----

GUEST_FUNCTION(0xe72b0, object72_array_bytes_12) { ArrayBytes(ctx, 12); }
GUEST_FUNCTION(0xe72c0, object72_e_serialize) { Object72SerializeBody(ctx, kObject72ESerialize); }
GUEST_RETHROW_FUNCLET(0xe7340, object72_e_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7354, object72_e_serialize_unwind_funclet, 0x250d78);
// Inside the name funclet: no more than its place is known.
GUEST_UNTRANSLATED_ENTRY(0xe7365, object72_e_serialize_unwind_funclet_e7365);
// The bytes in front of the deleting destructor run into it.
GUEST_ENTRY(0xe736c, object72_e_delete_e736c) { return TailCall(ctx, object72_e_delete); }
GUEST_FUNCTION(0xe7370, object72_e_delete) { Object72Delete(ctx, 0xe7370, object72_e_destroy); }
GUEST_FUNCTION(0xe7390, object72_e_destroy) { Object72DestroyBody(ctx, kObject72EDestroy, false); }

// ---- object72_g (8-byte elements) ----

GUEST_FUNCTION(0xe7430, object72_array_bytes_8) { ArrayBytes(ctx, 8); }
GUEST_FUNCTION(0xe7440, object72_g_serialize) { Object72SerializeBody(ctx, kObject72GSerialize); }
GUEST_RETHROW_FUNCLET(0xe74c0, object72_g_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe74d4, object72_g_serialize_unwind_funclet, 0x250e18);
GUEST_FUNCTION(0xe74f0, dyn_array8_serialize) { ArraySerializeBody(ctx, kArray8, false); }
GUEST_RETHROW_FUNCLET(0xe75cd, dyn_array8_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe75e1, dyn_array8_serialize_unwind_funclet, 0x250e50);
GUEST_FUNCTION(0xe7600, object72_g_delete) { Object72Delete(ctx, 0xe7600, object72_g_destroy); }
GUEST_FUNCTION(0xe7620, object72_g_destroy) { Object72DestroyBody(ctx, kObject72GDestroy, false); }

// ---- object72_h (40-byte elements) ----

GUEST_FUNCTION(0xe76c0, object72_h_serialize) { Object72SerializeBody(ctx, kObject72HSerialize); }
GUEST_RETHROW_FUNCLET(0xe7740, object72_h_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7754, object72_h_serialize_unwind_funclet, 0x250ec8);
GUEST_FUNCTION(0xe7770, dyn_array40_serialize_h) { ArraySerializeBody(ctx, kArray40H, false); }
GUEST_RETHROW_FUNCLET(0xe782e, dyn_array40_serialize_h_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7842, dyn_array40_serialize_h_unwind_funclet, 0x250f10);
// cdecl (archive, element), each: eax = the archive; the ten words in order. object72_h's
// and object72_j's copies behave alike.
GUEST_FUNCTION(0xe7860, archive_serialize_words10_a) { ElementWordsBody(ctx, 0xe7860, 10); }
GUEST_FUNCTION(0xe78f0, object72_h_delete) { Object72Delete(ctx, 0xe78f0, object72_h_destroy); }
GUEST_FUNCTION(0xe7910, object72_h_destroy) { Object72DestroyBody(ctx, kObject72HDestroy, false); }

// ---- object72_k (28-byte elements) ----

GUEST_FUNCTION(0xe79b0, object72_k_serialize) { Object72SerializeBody(ctx, kObject72KSerialize); }
GUEST_RETHROW_FUNCLET(0xe7a30, object72_k_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7a44, object72_k_serialize_unwind_funclet, 0x250f88);
GUEST_FUNCTION(0xe7a60, dyn_array28_serialize_k) { ArraySerializeBody(ctx, kArray28K, false); }
GUEST_RETHROW_FUNCLET(0xe7b1f, dyn_array28_serialize_k_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7b33, dyn_array28_serialize_k_unwind_funclet, 0x250fc8);
GUEST_FUNCTION(0xe7b50, archive_serialize_words7) { ElementWordsBody(ctx, 0xe7b50, 7); }
GUEST_FUNCTION(0xe7bc0, object72_k_delete) { Object72Delete(ctx, 0xe7bc0, object72_k_destroy); }
GUEST_FUNCTION(0xe7be0, object72_k_destroy) { Object72DestroyBody(ctx, kObject72KDestroy, false); }
// The destructor's last two steps: the array's release and object60's destructor, the frame
// complete, esi = the object.
GUEST_ENTRY(0xe7c16, object72_k_destroy_e7c16) { Object72DestroyBody(ctx, kObject72KDestroy, true); }

// ---- object72_l (24-byte elements) ----

// this-call: eax = this, an empty object72_l (+40 not written).
GUEST_FUNCTION(0xe7c40, sized_container_construct_24x8) {
    Object72Construct(ctx, 0xe7c48, kObject72L.vtable, kObject72L.element_size, kObject72L.type_code);
}
GUEST_FUNCTION(0xe7c80, object72_l_serialize) { Object72SerializeBody(ctx, kObject72LSerialize); }
GUEST_RETHROW_FUNCLET(0xe7d00, object72_l_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7d14, object72_l_serialize_unwind_funclet, 0x251040);
GUEST_FUNCTION(0xe7d30, dyn_array24_serialize_l) { ArraySerializeBody(ctx, kArray24L, false); }
GUEST_RETHROW_FUNCLET(0xe7dee, dyn_array24_serialize_l_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7e02, dyn_array24_serialize_l_unwind_funclet, 0x25108c);
// cdecl (element size, not read; array), each: eax = the new uninitialised slot, the array
// grown by count + 3 * count / 8 + 32 when the new count passes max.
GUEST_FUNCTION(0xe7e20, dyn_array_append_slot_elem24) { DynArrayAppendSlot(ctx, 24, 0xe7e4a, dyn_array_realloc); }
GUEST_FUNCTION(0xe7e60, object72_l_delete) { Object72Delete(ctx, 0xe7e60, object72_l_destroy); }
GUEST_FUNCTION(0xe7e80, object72_l_destroy) { Object72DestroyBody(ctx, kObject72LDestroy, false); }

// ---- object72_n (36-byte elements) ----

GUEST_FUNCTION(0xe7f20, object72_array_bytes_36) { ArrayBytes(ctx, 36); }
GUEST_FUNCTION(0xe7f30, object72_n_serialize) { Object72SerializeBody(ctx, kObject72NSerialize); }
GUEST_RETHROW_FUNCLET(0xe7fb0, object72_n_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe7fc4, object72_n_serialize_unwind_funclet, 0x251100);
GUEST_FUNCTION(0xe7fe0, dyn_array36_serialize) { ArraySerializeBody(ctx, kArray36, false); }
// Inside the routine: no more than its place is known.
GUEST_UNTRANSLATED_ENTRY(0xe8000, dyn_array36_serialize_e8000);
GUEST_RETHROW_FUNCLET(0xe809e, dyn_array36_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe80b2, dyn_array36_serialize_unwind_funclet, 0x251154);
GUEST_FUNCTION(0xe80d0, archive_serialize_words9) { ElementWordsBody(ctx, 0xe80d0, 9); }
GUEST_FUNCTION(0xe8160, object72_n_delete) { Object72Delete(ctx, 0xe8160, object72_n_destroy); }
GUEST_FUNCTION(0xe8180, object72_n_destroy) { Object72DestroyBody(ctx, kObject72NDestroy, false); }

// ---- object72_p (32-byte elements) ----

GUEST_FUNCTION(0xe8220, object72_array_bytes_32) { ArrayBytes(ctx, 32); }
GUEST_FUNCTION(0xe8230, object72_p_serialize) { Object72SerializeBody(ctx, kObject72PSerialize); }
GUEST_RETHROW_FUNCLET(0xe82b0, object72_p_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe82c4, object72_p_serialize_unwind_funclet, 0x2511c8);
GUEST_FUNCTION(0xe82e0, dyn_array32_serialize_e82e0) { ArraySerializeBody(ctx, kArray32, false); }
GUEST_RETHROW_FUNCLET(0xe839f, dyn_array32_serialize_e82e0_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe83b3, dyn_array32_serialize_e82e0_unwind_funclet, 0x251210);
GUEST_FUNCTION(0xe83d0, archive_serialize_words8) { ElementWordsBody(ctx, 0xe83d0, 8); }
GUEST_FUNCTION(0xe8450, object72_p_delete) { Object72Delete(ctx, 0xe8450, object72_p_destroy); }
GUEST_FUNCTION(0xe8470, object72_p_destroy) { Object72DestroyBody(ctx, kObject72PDestroy, false); }

// ---- object72_q (24-byte elements) ----

GUEST_FUNCTION(0xe8510, object72_array_bytes_24) { ArrayBytes(ctx, 24); }
GUEST_FUNCTION(0xe8520, object72_q_serialize) { Object72SerializeBody(ctx, kObject72QSerialize); }
GUEST_RETHROW_FUNCLET(0xe85a0, object72_q_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe85b4, object72_q_serialize_unwind_funclet, 0x251288);
GUEST_FUNCTION(0xe85d0, dyn_array24_serialize_q) { ArraySerializeBody(ctx, kArray24Q, false); }
GUEST_RETHROW_FUNCLET(0xe868e, dyn_array24_serialize_q_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe86a2, dyn_array24_serialize_q_unwind_funclet, 0x2512d4);
GUEST_FUNCTION(0xe86c0, archive_serialize_words6) { ElementWordsBody(ctx, 0xe86c0, 6); }
GUEST_FUNCTION(0xe8720, object72_q_delete) { Object72Delete(ctx, 0xe8720, object72_q_destroy); }
GUEST_FUNCTION(0xe8740, object72_q_destroy) { Object72DestroyBody(ctx, kObject72QDestroy, false); }

// ---- object72_r (28-byte elements) ----

GUEST_FUNCTION(0xe87e0, object72_array_bytes_28) { ArrayBytes(ctx, 28); }
GUEST_FUNCTION(0xe87f0, object72_r_serialize) { Object72SerializeBody(ctx, kObject72RSerialize); }
GUEST_RETHROW_FUNCLET(0xe8870, object72_r_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe8884, object72_r_serialize_unwind_funclet, 0x251348);
GUEST_FUNCTION(0xe88a0, dyn_array28_serialize_r) { ArraySerializeBody(ctx, kArray28R, false); }
// The head of the loading loop: the frame built, esi = the array, edi = the archive, ebx =
// the index, the stored count at [ebp-0x1c].
GUEST_ENTRY(0xe890d, dyn_array28_serialize_r_e890d) { ArraySerializeBody(ctx, kArray28R, true); }
GUEST_RETHROW_FUNCLET(0xe895f, dyn_array28_serialize_r_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe8973, dyn_array28_serialize_r_unwind_funclet, 0x25139c);
GUEST_FUNCTION(0xe8990, dyn_array28_add) { DynArrayAppendSlot(ctx, 28, 0xe89ba, dyn_array_realloc); }
GUEST_FUNCTION(0xe89d0, object72_r_delete) { Object72Delete(ctx, 0xe89d0, object72_r_destroy); }
GUEST_FUNCTION(0xe89f0, object72_r_destroy) { Object72DestroyBody(ctx, kObject72RDestroy, false); }

// ---- object72_j (40-byte elements) ----

GUEST_FUNCTION(0xe8a90, object72_array_bytes_40) { ArrayBytes(ctx, 40); }
GUEST_FUNCTION(0xe8aa0, object72_j_serialize) { Object72SerializeBody(ctx, kObject72JSerialize); }
GUEST_RETHROW_FUNCLET(0xe8b20, object72_j_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe8b34, object72_j_serialize_unwind_funclet, 0x251410);
GUEST_FUNCTION(0xe8b50, dyn_array40_serialize_j) { ArraySerializeBody(ctx, kArray40J, false); }
GUEST_RETHROW_FUNCLET(0xe8c0e, dyn_array40_serialize_j_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe8c22, dyn_array40_serialize_j_unwind_funclet, 0x251448);
GUEST_FUNCTION(0xe8c40, archive_serialize_words10_b) { ElementWordsBody(ctx, 0xe8c40, 10); }
GUEST_FUNCTION(0xe8cd0, dyn_array_append_slot_elem40) { DynArrayAppendSlot(ctx, 40, 0xe8cfa, dyn_array_realloc); }
GUEST_FUNCTION(0xe8d10, object72_j_delete) { Object72Delete(ctx, 0xe8d10, object72_j_destroy); }
GUEST_FUNCTION(0xe8d30, object72_j_destroy) { Object72DestroyBody(ctx, kObject72JDestroy, false); }

// ---- internal constructors and registrations ----

// cdecl (block or 0), each: eax = the block made an object of the class; a null block
// returns at once with eax as it was. object56_d, object72_i and object72_l run their
// class's constructor (the block in ecx).
GUEST_FUNCTION(0xe8d90, object56_d_internal_construct) { ClassInternalConstruct(ctx, actor1976_subobject_construct); }
// cdecl (package-name text): eax = the new class record, or 0 after the class's assertion.
GUEST_FUNCTION(0xe8da0, class_register_object56_d) { ClassRegisterInline(ctx, kObject56DRow); }

GUEST_FUNCTION(0xe8e50, object72_i_internal_construct) { ClassInternalConstruct(ctx, sized_container_construct_44x4); }
GUEST_FUNCTION(0xe8e60, object72_e_internal_construct) { Object72InternalConstruct(ctx, 0xe8e60, kObject72E); }
GUEST_FUNCTION(0xe8e70, object72_f_internal_construct) { Object72InternalConstruct(ctx, 0xe8e70, kObject72F); }
GUEST_FUNCTION(0xe8e80, object72_g_internal_construct) { Object72InternalConstruct(ctx, 0xe8e80, kObject72G); }
GUEST_FUNCTION(0xe8e90, object72_h_internal_construct) { Object72InternalConstruct(ctx, 0xe8e90, kObject72H); }
GUEST_FUNCTION(0xe8ea0, object72_k_internal_construct) { Object72InternalConstruct(ctx, 0xe8ea0, kObject72K); }
GUEST_FUNCTION(0xe8eb0, object72_l_internal_construct) { ClassInternalConstruct(ctx, sized_container_construct_24x8); }
GUEST_FUNCTION(0xe8ec0, object72_m_internal_construct) { Object72InternalConstruct(ctx, 0xe8ec0, kObject72M); }
GUEST_FUNCTION(0xe8ed0, object72_n_internal_construct) { Object72InternalConstruct(ctx, 0xe8ed0, kObject72N); }
GUEST_FUNCTION(0xe8ee0, object72_o_internal_construct) { Object72InternalConstruct(ctx, 0xe8ee0, kObject72O); }
GUEST_FUNCTION(0xe8ef0, object72_p_internal_construct) { Object72InternalConstruct(ctx, 0xe8ef0, kObject72P); }
GUEST_FUNCTION(0xe8f00, object72_q_internal_construct) { Object72InternalConstruct(ctx, 0xe8f00, kObject72Q); }
GUEST_FUNCTION(0xe8f10, object72_r_internal_construct) { Object72InternalConstruct(ctx, 0xe8f10, kObject72R); }
GUEST_FUNCTION(0xe8f20, object72_j_internal_construct) { Object72InternalConstruct(ctx, 0xe8f20, kObject72J); }

GUEST_FUNCTION(0xe8f30, class_register_object72_e) { ClassRegisterInline(ctx, kObject72ERow); }
// Inside the registration: no more than its place is known.
GUEST_UNTRANSLATED_ENTRY(0xe8f47, class_register_object72_e_e8f47);
GUEST_FUNCTION(0xe8fe0, class_register_object72_f) { ClassRegisterInline(ctx, kObject72FRow); }
GUEST_FUNCTION(0xe9090, class_register_object72_g) { ClassRegisterInline(ctx, kObject72GRow); }
GUEST_FUNCTION(0xe9140, class_register_object72_h) { ClassRegisterInline(ctx, kObject72HRow); }
GUEST_FUNCTION(0xe91f0, class_register_object72_i) { ClassRegisterInline(ctx, kObject72IRow); }
GUEST_FUNCTION(0xe92a0, class_register_object72_j) { ClassRegisterInline(ctx, kObject72JRow); }
GUEST_FUNCTION(0xe9350, class_register_object72_k) { ClassRegisterInline(ctx, kObject72KRow); }
GUEST_FUNCTION(0xe9400, class_register_object72_l) { ClassRegisterInline(ctx, kObject72LRow); }
GUEST_FUNCTION(0xe94b0, class_register_object72_m) { ClassRegisterInline(ctx, kObject72MRow); }
GUEST_FUNCTION(0xe9560, class_register_object72_n) { ClassRegisterInline(ctx, kObject72NRow); }
GUEST_FUNCTION(0xe9610, class_register_object72_o) { ClassRegisterInline(ctx, kObject72ORow); }
GUEST_FUNCTION(0xe96c0, class_register_object72_p) { ClassRegisterInline(ctx, kObject72PRow); }
GUEST_FUNCTION(0xe9770, class_register_object72_q) { ClassRegisterInline(ctx, kObject72QRow); }
GUEST_FUNCTION(0xe9820, class_register_object72_r) { ClassRegisterInline(ctx, kObject72RRow); }
