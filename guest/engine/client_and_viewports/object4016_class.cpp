// The viewport input class object4016 (ViewportInput): registration and link, construction,
// destruction and serialisation, and the lookup of the input-flagged byte and float fields
// of an actor by name, with the field iterators, casts and the cached field list they use.
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x4a700, object_with_second_interface_destruct);
GUEST_EXTERN(0x62c90, mem_cache_get);

namespace guest {
// Routines of this unit that others before them call.
void cast_to_byte_field(GuestContext* ctx);
void cast_to_float_field(GuestContext* ctx);
void struct_input_field_list(GuestContext* ctx);
void input_destruct(GuestContext* ctx);
namespace {
constexpr ClassRef kViewportInputClass{0x448b74, 0xa0d80, 0x9f730, 0, 0x230498};
constexpr ClassRef kObject44A{0x3850d4, 0x3aa10, 0x3c600};
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
constexpr ClassRef kObject64C{0x3850c4, 0x3d6f0, 0x36710};
constexpr ClassRef kByteFieldClass{0x385168, 0x48d70, 0x47290};
constexpr ClassRef kFloatFieldClass{0x385174, 0x48fb0, 0x47700};
constexpr uint32_t kSourceFile = 0x24b65c;
// The class reads its configuration from a text of its own, not the default one.
constexpr ClassRow kViewportInputRow{kViewportInputClass, kObject44A, kRootClass, 4016, 0xc, 0x24b9fa, 0xa0cb0,
                                     kNoStaticConstructor, 0, kSourceFile, 44, 0x232698};

// Record layout.
constexpr uint32_t kVtable = 0x24b930, kInterfaceVtable = 0x24b92c, kBaseInterfaceVtable = 0x237ad4;
constexpr uint32_t kInterface = 40, kAliases = 44, kBindings = 684, kViewport = 3744, kKeyEnum = 3748;
constexpr uint32_t kAliasBytes = 16, kAliasCount = 40, kBindingBytes = 12, kBindingCount = 255;
constexpr uint32_t kKeepStorage = 0x13b430, kAliasDestroy = 0x8daf0, kBindingDestroy = 0x1af90;
constexpr uint32_t kKeyEnumName = 0x24b918;

// Field objects and the memory cache.
constexpr uint32_t kFieldName = 32, kFieldClass = 36, kFieldNext = 44, kFirstField = 56, kFieldFlags = 60,
                   kFieldOffset = 72, kInputFlag = 4, kSuperStructureSlot = 108 / 4;
constexpr uint32_t kMemCache = 0x3855d0, kCacheLock = 0x1000000, kItemLockWord = 16, kListSubIndex = 31;

void FieldIteratorStep(GuestContext* ctx, const ClassRef& field_class, uint32_t return_address) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    while (Read32(ctx->esi) != 0) {
        while (const uint32_t field = Read32(ctx->esi + 4)) {
            ClassGetInline(ctx, field_class, return_address);
            if (ClassChainHolds(ctx, Read32(field + kFieldClass), ctx->eax)) goto done;
            Write32(ctx->esi + 4, Read32(field + kFieldNext));
            YieldCheck(ctx);
        }
        CallThiscall(ctx, return_address + 0x40, VirtualTarget(Read32(ctx->esi), kSuperStructureSlot),
                     Read32(ctx->esi));
        Write32(ctx->esi, ctx->eax);
        if (ctx->eax != 0) Write32(ctx->esi + 4, Read32(ctx->eax + kFirstField));
        YieldCheck(ctx);
    }
done:
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// One pass of the generic field iterator at esp (already started) over the structure's
// fields: each input-flagged field is counted and, with `out` set, stored from out on.
uint32_t InputFieldPass(GuestContext* ctx, uint32_t structure, uint32_t out, uint32_t return_address) {
    Write32(ctx->esp, structure);
    Write32(ctx->esp + 4, Read32(structure + kFirstField));
    CallThiscall(ctx, return_address, field_iterator_next, ctx->esp);
    uint32_t count = 0;
    while (const uint32_t field = Read32(ctx->esp + 4)) {
        if (Read32(field + kFieldFlags) & kInputFlag) {
            if (out != 0) Write32(out + 4 * count, field);
            ++count;
        }
        Write32(ctx->esp + 4, Read32(field + kFieldNext));
        CallThiscall(ctx, return_address + 0x10, field_iterator_next, ctx->esp);
        YieldCheck(ctx);
    }
    return count;
}

// The lookup of one field kind by name (this-call on the input object, (object, name
// text), ret 8): eax = the field's address in the object, or 0.
struct FieldLookup {
    uint32_t entry, name_text, assert_line;
    GuestFunction cast;
};
void FindInputField(GuestContext* ctx, const FieldLookup& l) {
    // Frame: ebx, esi, edi pushed, the name word, the host guard.
    constexpr uint32_t kName = kHostGuardBytes, kObjectArg = kName + 4 + 12 + 4;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 4;
    HostGuardEnter(ctx, l.name_text);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, kObjectArg);
    if (Read32(ctx->esi + kViewport) == 0)
        CallCdecl(ctx, l.entry + 0x2a, guest_assert_fail, 0x24b650u, kSourceFile, l.assert_line);
    if (ctx->edi == 0) CallCdecl(ctx, l.entry + 0x42, guest_assert_fail, 0x240380u, kSourceFile, l.assert_line + 1);
    CallThiscall(ctx, l.entry + 0x55, name_find_or_add, ctx->esp + kName, Stack(ctx, kObjectArg + 4), 0u);
    ctx->eax = 0;
    if (Read32(ctx->esp + kName) != 0) {
        // The object's argument word receives the cache item.
        CallCdecl(ctx, l.entry + 0x6e, struct_input_field_list, Read32(ctx->edi + kFieldClass), ctx->esp + kObjectArg);
        ctx->ebx = ctx->eax;
        uint32_t match = 0;
        for (uint32_t i = 0, n = Read32(ctx->ebx); i < n; ++i) {
            const uint32_t field = Read32(ctx->ebx + 4 + 4 * i);
            if (Read32(field + kFieldName) == Read32(ctx->esp + kName)) {
                CallCdecl(ctx, l.entry + 0x8f, l.cast, field);
                if (ctx->eax != 0) {
                    match = field;
                    break;
                }
            }
            YieldCheck(ctx);
        }
        const uint32_t item = Stack(ctx, kObjectArg);
        Write32(item + kItemLockWord, Read32(item + kItemLockWord) - kCacheLock);
        ctx->eax = match != 0 ? ctx->edi + Read32(match + kFieldOffset) : 0;
    }
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// ---- the class ----

GUEST_FUNCTION(0xa0d80, class_register_object4016) { ClassRegisterInline(ctx, kViewportInputRow); }
GUEST_FUNCTION(0x9f730, class_link_object4016) { ClassLinkInline(ctx, kViewportInputRow); }
// The link's last step again, entered with the stack as at the link's entry: the class-of
// word against the metaclass (registered on demand) and then the finishing virtual.
GUEST_ENTRY(0x9f827, class_link_object4016_9f827) {
    ClassGetInline(ctx, kMetaclass, ReturnAfterEntry(0x9f827, 5));
    ctx->ecx = Read32(kViewportInputClass.global);
    if (ctx->eax != Read32(ctx->ecx + 36)) return Ret(ctx);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}

// cdecl (storage or 0), plain ret: the constructor on the storage, under a guard. The
// constructor's own entry is not known here, so its body runs in line and its calls return
// inside this routine's bytes.
GUEST_FUNCTION(0xa0cb0, input_internal_construct) {
    if (Stack(ctx, 4) == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 12);
    HostGuardEnter(ctx, 0x24b8f8);
    CallThiscall(ctx, 0xa0cb1, object_base_construct, ctx->esi);
    Write32(ctx->esi + kInterface, kBaseInterfaceVtable);
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kInterface, kInterfaceVtable);
    CallStdcall(ctx, 0xa0cb2, crt_eh_vector_constructor_iterator, ctx->esi + kAliases, kAliasBytes, kAliasCount,
                kKeepStorage, kAliasDestroy);
    CallStdcall(ctx, 0xa0cb3, crt_eh_vector_constructor_iterator, ctx->esi + kBindings, kBindingBytes, kBindingCount,
                kKeepStorage, kBindingDestroy);
    ClassGetInline(ctx, kActorBase, 0xa0cb4);
    ctx->edi = ctx->eax;
    ClassGetInline(ctx, kObject64C, 0xa0cb5);
    CallCdecl(ctx, 0xa0cb6, object_find_checked, ctx->eax, ctx->edi, kKeyEnumName, 0u);
    Write32(ctx->esi + kKeyEnum, ctx->eax);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// this-call (flags), ret 4: eax = the object; bit 0 frees its 4,016 bytes.
GUEST_FUNCTION(0xa0cc0, input_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xa0cc8, input_destruct, ctx->esi);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0xa0cd8, mem_free_guarded, ctx->esi, 4016u);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// this-call, no arguments: the bindings, then the aliases, then the parent's destructor.
GUEST_FUNCTION(0xa0cf0, input_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kInterface, kInterfaceVtable);
    CallThiscall(ctx, 0xa0d0a, object_conditional_destroy, ctx->esi);
    CallStdcall(ctx, 0xa0d27, crt_vector_destructor_iterator, ctx->esi + kBindings, kBindingBytes, kBindingCount,
                kBindingDestroy);
    CallStdcall(ctx, 0xa0d3d, crt_vector_destructor_iterator, ctx->esi + kAliases, kAliasBytes, kAliasCount,
                kAliasDestroy);
    CallThiscall(ctx, 0xa0d6e, object_with_second_interface_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
// The destructor's return again.
GUEST_ENTRY(0xa0d74, input_destruct_a0d74) { return Ret(ctx); }

// this-call (archive), ret 4: the base serialisation and the key enumeration reference.
GUEST_FUNCTION(0x9f840, input_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 12);
    HostGuardEnter(ctx, 0x24b5fc);
    CallThiscall(ctx, 0x9f85c, object_serialize_base, ctx->esi, ctx->edi);
    CallThiscall(ctx, 0x9f86a, VirtualTarget(ctx->edi, 24 / 4), ctx->edi, ctx->esi + kKeyEnum);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
// Nothing reaches the guards' pairs: the host guard stands for the routines' frame handlers.
GUEST_UNTRANSLATED_ENTRY(0x9f894, input_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9f8a8, input_serialize_unwind_funclet);
// The constructor's pair: its body runs in line in input_internal_construct, under the host
// guard of the same name text.
GUEST_UNTRANSLATED_ENTRY(0xa0a38, input_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa0a4c, input_construct_unwind_funclet);

// ---- input fields ----

// this-call on a field iterator {structure, field}, plain ret: on to the next field of
// the kind, from the current one on, through the super structures; both 0 at the end.
GUEST_FUNCTION(0x9f8d0, field_iterator_next_byte) { FieldIteratorStep(ctx, kByteFieldClass, 0x9f8e0); }
GUEST_FUNCTION(0x9f950, field_iterator_next_float) { FieldIteratorStep(ctx, kFloatFieldClass, 0x9f960); }

// cdecl (object), plain ret: eax = the object when it is a field of the kind, else 0.
GUEST_FUNCTION(0x9f9d0, cast_to_byte_field) { ClassCast(ctx, kByteFieldClass, 0x9f9f0, 0x9f9f0); }
GUEST_FUNCTION(0x9fa30, cast_to_float_field) { ClassCast(ctx, kFloatFieldClass, 0x9fa50, 0x9fa50); }

// cdecl (structure, address of the item word), plain ret: eax = the structure's list of
// input-flagged fields {count, fields...} from the memory cache, built there when it is
// missing; the item is written to the word, locked.
GUEST_FUNCTION(0x9fa90, struct_input_field_list) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;  // the generic field iterator
    ctx->esi = Stack(ctx, 24);
    ctx->edi = Stack(ctx, 28);
    const uint64_t id = uint64_t{ctx->esi != 0 ? Read32(ctx->esi + 4) : 0u} * 256 + kListSubIndex;
    const uint32_t id_low = static_cast<uint32_t>(id), id_high = static_cast<uint32_t>(id >> 32);
    CallThiscall(ctx, 0x9fac9, mem_cache_get, kMemCache, id_low, id_high, ctx->edi, 8u);
    if (ctx->eax == 0) {
        const uint32_t count = InputFieldPass(ctx, ctx->esi, 0, 0x9faf0);
        CallThiscall(ctx, 0x9fb3e, mem_cache_create_item, kMemCache, id_low, id_high, ctx->edi, 4 + 4 * count, 8u,
                     0u);
        ctx->ebx = ctx->eax;
        Write32(ctx->ebx, count);
        InputFieldPass(ctx, ctx->esi, ctx->ebx + 4, 0x9fb60);
        ctx->eax = ctx->ebx;
    }
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}

GUEST_FUNCTION(0x9fbb0, input_find_byte_field) {
    FindInputField(ctx, {0x9fbb0, 0x24b620, 151, cast_to_byte_field});
}
// The byte lookup's return again.
GUEST_ENTRY(0x9fc7f, input_find_byte_field_9fc7f) { return Ret(ctx, 8); }
GUEST_FUNCTION(0x9fcd0, input_find_float_field) {
    FindInputField(ctx, {0x9fcd0, 0x24b684, 177, cast_to_float_field});
}
GUEST_UNTRANSLATED_ENTRY(0x9fc9f, input_find_byte_field_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9fcb3, input_find_byte_field_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9fdbf, input_find_float_field_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9fdd3, input_find_float_field_unwind_funclet);
