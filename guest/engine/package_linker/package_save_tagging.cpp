// The tagging archives that run before a package is saved: the export tagger marks and
// walks every object inside the package; the import tagger counts what an export
// references, marks objects of other packages with their outers, and counts names.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x35cc0, object_is_in);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kImportTag = 0x8, kExportTag = 0x10, kCounted = 0x4, kPassedOver = 0x4000;
constexpr uint32_t kValidityEvent = 767, kNameSaved = 0x10;
// Archive words: the package (export tagger), the name flags and the save loader (import tagger).
constexpr uint32_t kPackage = 48, kNameFlags = 48, kSaveLoader = 52;
// Save-loader arrays {data, count}: reference counts by table index, use counts by name index.
constexpr uint32_t kObjectCounts = 216, kNameCounts = 228;

void EnterGuard(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, 20);
    SetTryState(ctx, 0);
}
void LeaveGuard(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
}
// The tag's companions, each unless its blocking flag is set.
void CopyTagFlags(uint32_t object) {
    uint32_t flags = Read32(object + kFlags);
    if ((flags & 0x400000) == 0) flags |= 0x40000;
    if ((flags & 0x100000) == 0) flags |= 0x10000;
    if ((flags & 0x200000) == 0) flags |= 0x20000;
    Write32(object + kFlags, flags);
}
// Adds one to an element of a save-loader count array. The arrays are sized when the save
// starts; an index past the array is not counted, so nothing outside it is written.
void CountAt(uint32_t loader, uint32_t array, uint32_t index) {
    if (index >= Read32(loader + array + 4)) return;
    const uint32_t slot = Read32(loader + array) + 4 * index;
    Write32(slot, Read32(slot) + 1);
}
// Every exit answers the archive, as an archive's reference operation does: the export
// tagger goes on from its own slot 6's answer.
void Done(GuestContext* ctx) {
    ctx->eax = ctx->esi;
    LeaveGuard(ctx);
    Ret(ctx, 4);
}
uint32_t Slot12(GuestContext* ctx, uint32_t return_address, uint32_t object) {
    CallThiscall(ctx, return_address, VirtualTarget(object, 12), object);
    return ctx->eax;
}

// export_tag_archive_serialize_object: esi = the archive, edi = the reference. Entry 1
// (0x37932) is the log of step 2: frame complete, ebx = the object.
void export_tag_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto log_refused;
    EnterGuard(ctx, 0x19ac60);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->ebx = Read32(ctx->edi);
    if (ctx->ebx == 0) return Done(ctx);
    if (Slot12(ctx, 0x3791f, ctx->ebx) != 0) {
    log_refused:  // 0x37932
        CallCdecl(ctx, 0x3794a, output_device_logf_event, Read32(kLogDevice), kValidityEvent, 0x2338a0u,
                  NameText(Read32(ctx->ebx + kName)));
    }
    ctx->ebx = Read32(ctx->edi);
    if (ctx->ebx == 0 || Slot12(ctx, 0x3795e, ctx->ebx) != 0) return Done(ctx);
    CallThiscall(ctx, 0x37971, object_is_in, ctx->ebx, Read32(ctx->esi + kPackage));
    if (ctx->eax == 0 || (Read32(ctx->ebx + kFlags) & (kPassedOver | kExportTag)) != 0)
        return Done(ctx);
    Write32(ctx->ebx + kFlags, Read32(ctx->ebx + kFlags) | kExportTag);
    CopyTagFlags(ctx->ebx);
    {
        // Class and outer go through copies, so the object's own fields are never written.
        const uint32_t klass = ctx->ebp - 0x20, outer = ctx->ebp - 0x1c;
        Write32(klass, Read32(ctx->ebx + kClass));
        Write32(outer, Read32(ctx->ebx + kOuter));
        CallThiscall(ctx, 0x379c2, VirtualTarget(ctx->esi, 6), ctx->esi, klass);
        CallThiscall(ctx, 0x379cd, VirtualTarget(ctx->eax, 6), ctx->eax, outer);
    }
    CallThiscall(ctx, 0x379d8, VirtualTarget(ctx->ebx, 10), ctx->ebx, ctx->esi);
    Done(ctx);
}

// import_tag_archive_serialize_object: esi = the archive, edi = the reference. Entry 1
// (0x37a67) is the slot-12 call of step 2: frame complete, ebx = the object (not 0).
void import_tag_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto ask_slot12;
    EnterGuard(ctx, 0x19ac70);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->ebx = Read32(ctx->edi);
    if (ctx->ebx == 0) return Done(ctx);
ask_slot12:  // 0x37a67
    if (Slot12(ctx, 0x37a6f, ctx->ebx) != 0) return Done(ctx);
    {
        const uint32_t flags = Read32(ctx->ebx + kFlags);
        if ((flags & kPassedOver) != 0 && (flags & kCounted) == 0) return Done(ctx);
    }
    CountAt(Read32(ctx->esi + kSaveLoader), kObjectCounts, Read32(ctx->ebx + kIndex));
    if ((Read32(ctx->ebx + kFlags) & kExportTag) != 0) return Done(ctx);
    Write32(ctx->ebx + kFlags, Read32(ctx->ebx + kFlags) | kImportTag);
    CopyTagFlags(ctx->ebx);
    {
        const uint32_t outer = ctx->ebp - 0x1c;
        Write32(outer, Read32(ctx->ebx + kOuter));
        if (Read32(outer) != 0) CallThiscall(ctx, 0x37aec, VirtualTarget(ctx->esi, 6), ctx->esi, outer);
    }
    Done(ctx);
}
}  // namespace
}  // namespace guest

// this-call (address of an object reference), ret 4, eax = the archive: the export tagger's object operation.
GUEST_FUNCTION(0x378d0, export_tag_archive_serialize_object) { export_tag_body(ctx, 0); }
GUEST_ENTRY(0x37932, export_tag_archive_serialize_object_37932) { export_tag_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x379fb, export_tag_archive_serialize_object_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37a0f, export_tag_archive_serialize_object_unwind_funclet, 0x233868);

// this-call (address of an object reference), ret 4, eax = the archive: the import tagger's object operation.
GUEST_FUNCTION(0x37a30, import_tag_archive_serialize_object) { import_tag_body(ctx, 0); }
GUEST_ENTRY(0x37a67, import_tag_archive_serialize_object_37a67) { import_tag_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x37b0e, import_tag_archive_serialize_object_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37b22, import_tag_archive_serialize_object_unwind_funclet, 0x2338ec);

// this-call (address of a name index), ret 4, eax = the archive: the name is tagged with the export's name
// flags and counted.
GUEST_FUNCTION(0x37b40, import_tag_archive_serialize_name) {
    const uint32_t name = Read32(Stack(ctx, 4));
    const uint32_t entry = Read32(Read32(kNameArray) + 4 * name);
    Write32(entry + 4, Read32(entry + 4) | Read32(ctx->ecx + kNameFlags) | kNameSaved);
    CountAt(Read32(ctx->ecx + kSaveLoader), kNameCounts, name);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}
