// The outer-check archive's object operation: the object commands run an object's
// serialisation through it to list what the object refers to outside a set of packages.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x3a250, dyn_array_add_unique_4);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kOuter = 24;
// Archive words: reported, collect, output device, inspected package, allowed outers, recorded.
constexpr uint32_t kReported = 48, kCollect = 52, kDevice = 56, kPackage = 60, kAllowedOuters = 68, kRecorded = 72;
constexpr uint32_t kHeaderFormat = 0x234164, kLineFormat = 0x234150, kRoutineName = 0x234118;
constexpr uint32_t kSavedRegisters = 8;  // esi, edi

bool ArrayHolds(GuestContext* ctx, uint32_t array, uint32_t value) {
    const uint32_t data = Read32(array), count = Read32(array + 4);
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        if (Read32(data + 4 * i) == value) return true;
        YieldCheck(ctx);
    }
    return false;
}

void LogWithFullName(GuestContext* ctx, uint32_t format, uint32_t name_return, uint32_t log_return) {
    CallThiscall(ctx, name_return, object_full_name, ctx->edi, 0u);  // into a rotating buffer
    CallCdecl(ctx, log_return, output_device_logf, Read32(ctx->esi + kDevice), format, ctx->eax);
}

// esi = the archive, edi = the referenced object. The guard lies above the two saved
// registers; it is a host guard, as the image gives no handler for the routine's frame
// (its funclets are kept as entries). Entry 1 (0x3a1f4) is the line of a reported object:
// esi and edi as here.
void outer_check_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto report_line;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, kRoutineName);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(Stack(ctx, kHostGuardBytes + kSavedRegisters + 4));
    if (ctx->edi == 0 || Read32(ctx->edi + kOuter) == Read32(ctx->esi + kPackage)) goto done;
    if (Read32(ctx->esi + kCollect) != 0) {
        if (ArrayHolds(ctx, Read32(ctx->esi + kRecorded), ctx->edi)) goto done;
        CallThiscall(ctx, 0x3a17a, dyn_array_add_unique_4, Read32(ctx->esi + kRecorded),
                     Stack(ctx, kHostGuardBytes + kSavedRegisters + 4));
    }
    if (ArrayHolds(ctx, Read32(ctx->esi + kAllowedOuters), Read32(ctx->edi + kOuter))) goto done;
    if (Read32(ctx->esi + kReported) == 0) LogWithFullName(ctx, kHeaderFormat, 0x3a1c6, 0x3a1d8);
report_line:  // 0x3a1f4
    LogWithFullName(ctx, kLineFormat, 0x3a1fb, 0x3a209);
    Write32(ctx->esi + kReported, 1);
done:
    ctx->eax = ctx->esi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (address of an object reference), ret 4, eax = the archive: logs each referenced
// object outside the inspected package whose outer is not allowed, after one header line.
// The reference is never changed and the object is not walked into.
GUEST_FUNCTION(0x3a130, outer_check_archive_serialize_object) { guest::outer_check_body(ctx, 0); }
GUEST_ENTRY(0x3a1f4, outer_check_archive_serialize_object_3a1f4) { guest::outer_check_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x3a218, outer_check_archive_serialize_object_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a22c, outer_check_archive_serialize_object_unwind_funclet, 0x234118);
// The bytes before dyn_array_add_unique_4 run into it.
GUEST_ENTRY(0x3a243, outer_check_archive_serialize_object_3a243) { return TailCall(ctx, dyn_array_add_unique_4); }
