// Small operations of single core classes: the reference finder's object operation, the
// text object's log operation, object64_c's serialisation, the package value parser, the
// internal constructors of the linker classes and the reporting cast to object1260.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x14dc0, field_serialize);
GUEST_EXTERN(0x16650, dyn_array_serialize_4);
GUEST_EXTERN(0x2bbc0, object_construct_230850);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30a90, parse_object_value);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x38790, object_map_find_38790);
GUEST_EXTERN(0x3d5a0, object_map_set_3d5a0);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr ClassRef kObject52B{0x3850dc, 0x3ca00, 0x3cac0};
constexpr ClassRef kObject1260{0x3850cc, 0x3f3e0, 0x40110};
constexpr uint32_t kCastFailedFormat = 0x22aa88, kNullObjectText = 0x22aab8;
// ReferenceFinderArchive words: the map being filled, the current depth and referencer.
constexpr uint32_t kFinderMap = 48, kFinderDepth = 52, kFinderReferencer = 56;
constexpr uint32_t kFinderVisit = 0x10, kSerializeSlot = 10;
// The guarded operations keep the object they name at [ebp-0x1c].
constexpr int32_t kNamedSlot = -0x1c;

// esi = the archive, edi = the reference's address; the value pair {depth, referencer}
// at [esp+8] under the saved edi and esi. Entry 1 (0x3d555) is the call of the map's set
// with its two arguments pushed and ecx = the map.
void finder_serialize_object_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto set_call;
    ctx->esp -= 8;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x14);
    if (Read32(ctx->edi) == 0) goto done;
    CallThiscall(ctx, 0x3d540, object_map_find_38790, Read32(ctx->esi + kFinderMap), ctx->edi);
    if (ctx->eax != 0 && S32(Read32(ctx->esi + kFinderDepth)) >= S32(Read32(ctx->eax))) goto walk;
    SetStack(ctx, 8, Read32(ctx->esi + kFinderDepth));
    SetStack(ctx, 0xC, Read32(ctx->esi + kFinderReferencer));
    Push(ctx, ctx->esp + 8);
    Push(ctx, ctx->edi);
    ctx->ecx = Read32(ctx->esi + kFinderMap);
set_call:  // 0x3d555
    Call(ctx, 0x3d55a, object_map_set_3d5a0);
walk:
    ctx->eax = Read32(ctx->edi);
    if (ctx->eax != 0 && (Read32(ctx->eax + kFlags) & kFinderVisit) != 0) {
        Write32(ctx->eax + kFlags, Read32(ctx->eax + kFlags) & ~kFinderVisit);
        Push(ctx, ctx->ebx);
        ctx->ebx = Read32(ctx->esi + kFinderReferencer);
        Write32(ctx->esi + kFinderDepth, Read32(ctx->esi + kFinderDepth) + 1);
        Write32(ctx->esi + kFinderReferencer, ctx->eax);
        CallThiscall(ctx, 0x3d58a, VirtualTarget(ctx->eax, kSerializeSlot), ctx->eax, ctx->esi);
        Write32(ctx->esi + kFinderDepth, Read32(ctx->esi + kFinderDepth) - 1);
        Write32(ctx->esi + kFinderReferencer, ctx->ebx);
        ctx->ebx = Pop(ctx);
    }
done:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 8;
    Ret(ctx, 4);
}

}  // namespace
}  // namespace guest

// Slot 6 of the reference finder's archive, this-call (address of an object reference),
// ret 4, eax = the archive: the object's entry takes the current depth and referencer
// unless it holds a smaller depth; an object still carrying the visit mark loses it and
// is walked into one level deeper.
GUEST_FUNCTION(0x3d520, finder_archive_serialize_object) { guest::finder_serialize_object_body(ctx, 0); }
GUEST_ENTRY(0x3d555, finder_archive_serialize_object_3d555) { guest::finder_serialize_object_body(ctx, 1); }

// The log operation of object64_a's output-device part (ecx = the part, 40 bytes into the
// object), this-call (text, event name index), ret 8: the text is appended to the object's
// own text. The event name is not read.
GUEST_FUNCTION(0x3a8d0, text_object_log) {
    GuardEnterNaming(ctx, 0x19ae20, ctx->ecx - 40);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x3a8fc, wide_string_append_text, ctx->esi + 12, Read32(ctx->ebp + 8));
    GuardLeaveNaming(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x3a91a, text_object_log_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x3a92e, text_object_log_unwind_funclet) {
    GuardUnwindWithFullName(ctx, 0x3a92e, 0x2343b0, guest::kNamedSlot, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}

// The bytes after object64_a's constructor: two byte additions at eax, then the end of
// a frame of 16 bytes and a return popping 4.
GUEST_ENTRY(0x3a8c0, object64_a_construct_3a8c0) {
    for (int i = 0; i < 2; ++i) Write8(ctx->eax, static_cast<uint8_t>(Read8(ctx->eax) + Lo8(ctx->eax)));
    ctx->esp += 16;
    return Ret(ctx, 4);
}

// this-call (archive), ret 4: the fields, then the name-index array at +52.
GUEST_FUNCTION(0x3a970, object64_c_serialize) {
    GuardEnterNaming(ctx, 0x19ae30, ctx->ecx);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x3a99a, field_serialize, ctx->esi, ctx->edi);
    CallCdecl(ctx, 0x3a9a6, dyn_array_serialize_4, ctx->edi, ctx->esi + 52);
    GuardLeaveNaming(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x3a9c6, object64_c_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x3a9da, object64_c_serialize_unwind_funclet) {
    GuardUnwindWithFullName(ctx, 0x3a9da, 0x2343e0, guest::kNamedSlot, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}

// cdecl (stream, key, address of the result object, outer): parse_object_value with the
// package class; eax = 1 when a package (or the none text) was read.
GUEST_FUNCTION(0x3dbf0, parse_package_value) {
    ClassGetInline(ctx, guest::kObject52B, 0x3dc03, 0x3dc10);
    CallCdecl(ctx, 0x3dc2c, parse_object_value, Arg(ctx, 0), Arg(ctx, 1), ctx->eax, Arg(ctx, 2), Arg(ctx, 3));
    return Ret(ctx);
}

// Internal constructors, cdecl (memory or 0): nothing for 0, else the object.
GUEST_FUNCTION(0x3dc40, object164_internal_construct) { ClassInternalConstruct(ctx, object_construct_230850); }

namespace guest {
namespace {
// The object164 part, then the embedded archive at +164 as the Archive base constructor
// leaves it, then the two vtables and the class's own words from `own` to `own_end`.
void LinkerConstruct(GuestContext* ctx, uint32_t construct_return, uint32_t vtable, uint32_t archive_vtable,
                     uint32_t own, uint32_t own_end) {
    if (Arg(ctx, 0) == 0) return;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    CallThiscall(ctx, construct_return, object_construct_230850, ctx->esi);
    for (uint32_t at = 180; at <= 192; at += 4) Write32(ctx->esi + at, 0);
    Write32(ctx->esi + 208, 0);
    Write32(ctx->esi + 164, 0x2295c0);
    Write32(ctx->esi + 168, 83);
    Write32(ctx->esi + 172, 400);
    Write32(ctx->esi + 176, 25);
    for (uint32_t at = 196; at <= 204; at += 4) Write32(ctx->esi + at, 1);
    Write32(ctx->esi, vtable);
    Write32(ctx->esi + 164, archive_vtable);
    for (uint32_t at = own; at < own_end; at += 4) Write32(ctx->esi + at, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x3dc50, object1260_internal_construct) {
    guest::LinkerConstruct(ctx, 0x3dc5b, 0x230c90, 0x230c40, 1244, 1256);
    return Ret(ctx);
}
GUEST_FUNCTION(0x3dc60, object240_a_internal_construct) {
    guest::LinkerConstruct(ctx, 0x3dc6b, 0x230e40, 0x230df0, 216, 240);
    return Ret(ctx);
}

// cdecl (object or 0): eax = the object, unchanged; one that is not an object1260 (or 0)
// is reported on the error device with the class's name.
GUEST_FUNCTION(0x40c70, cast_checked_object1260) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        ClassGetInline(ctx, guest::kObject1260, 0x40c8a, 0x40c97);
        if (ClassChainHolds(ctx, Read32(ctx->esi + kClass), ctx->eax)) {
            ctx->eax = ctx->esi;
            ctx->esi = Pop(ctx);
            return Ret(ctx);
        }
        CallThiscall(ctx, 0x40cd0, object_full_name, ctx->esi, 0u);  // into a rotating buffer
    } else {
        ctx->eax = guest::kNullObjectText;
    }
    Push(ctx, ctx->eax);
    ClassGetInline(ctx, guest::kObject1260, 0x40ce4, 0x40cf1);
    ctx->ecx = Pop(ctx);
    CallCdecl(ctx, 0x40d0c, output_device_logf, Read32(kErrorDevice), guest::kCastFailedFormat, ctx->ecx,
              NameText(Read32(ctx->eax + kName)));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
