// The process initialiser that the main thread runs first (the six-hour timer, the
// process heap, the title's drives and the rating check; a failing step ends the game
// through the launcher), the timer and its DPC, and the readers of the console's
// non-volatile settings (guest 0x17ffe4-0x180094, 0x1805f8-0x18068f, 0x183102-0x183211).
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x181725, heap_create);
GUEST_EXTERN(0x18309d, sys_exit_to_launcher);
GUEST_EXTERN(0x182bca, sys_probe_volume);
GUEST_EXTERN(0x183048, sys_mount_title_drives);
GUEST_EXTERN(0x17ea7a, sys_mount_utility_drive);
GUEST_EXTERN(0x187e42, sys_jump_kslot77);
GUEST_EXTERN(0x17ffe4, sys_query_setting);
GUEST_EXTERN(0x18006f, sys_get_setting_10);
GUEST_EXTERN(0x180625, sys_six_hour_timer_init);
GUEST_EXTERN(0x1805f8, sys_six_hour_timer_arm);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotErrorFromStatus = 1, kSlotInitTimer = 46, kSlotSetTimer = 48, kSlotInitDpc = 53,
                   kSlotCreateLink = 63, kSlotConsoleVariant = 78, kSlotTimerAction = 88;
constexpr uint32_t kCertificateField = 0x10118, kInitFlags = 0x10124, kHeapReserve = 0x10134,
                   kHeapCommit = 0x10138;
constexpr uint32_t kProcessHeap = 0x493850, kTimerDpc = 0x493860, kTimer = 0x493880, kTimerAction = 0x4938a8,
                   kTimerSettingFailed = 0x4938ac;
constexpr uint32_t kLinkName = 0x2be51c, kLinkTarget = 0x2be524, kProbedVolume = 0x2be52c;
constexpr uint32_t kTimerDpcRoutine = 0x180613;
constexpr uint32_t kLinkExists = 0xC0000035, kDiskFull = 0xC000007F;
constexpr uint32_t kHeapParamsBytes = 48;
constexpr uint32_t kFlagUtilityDrive = 1, kFlagFormatUtilityDrive = 2, kFlagNoHardDisk = 8;

void Exit(GuestContext* ctx, uint32_t ret, uint32_t kind, uint32_t reason, uint32_t detail) {
    CallStdcall(ctx, ret, sys_exit_to_launcher, kind, reason, detail);
}
bool LinkFailed(uint32_t status) { return Failed(status) && status != kLinkExists; }

// A 4-byte setting read straight through the kernel (0 when it cannot be read) into eax,
// in an ebp frame {type, value}; entry 1 is only the frame's release.
void ReadSetting(GuestContext* ctx, int entry, uint32_t index, uint32_t ret) {
    if (entry == 1) goto release;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 8;
    CallStdcall(ctx, ret, sys_jump_kslot77, index, ctx->ebp - 8, ctx->ebp - 4, 4u, 0u);
    ctx->eax = Failed(ctx->eax) ? 0 : Read32(ctx->ebp - 4);
release:  // eax = the result
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}

// sys_query_setting in an ebp frame; entry 1 is the frame's release and return.
void QuerySettingBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto release;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    CallStdcall(ctx, 0x17fff7, sys_jump_kslot77, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12), Read32(ctx->ebp + 16),
                Read32(ctx->ebp + 20), Read32(ctx->ebp + 24));
    Kernel(ctx, 0x17fffe, kSlotErrorFromStatus, ctx->eax);
release:  // eax = the result
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 20);
}
}  // namespace
}  // namespace guest

// stdcall (index, type, value, length, result length) -> the status as an error code.
GUEST_FUNCTION(0x17ffe4, sys_query_setting) { QuerySettingBody(ctx, 0); }
GUEST_ENTRY(0x180000, sys_query_setting_180000) { QuerySettingBody(ctx, 1); }

GUEST_FUNCTION(0x180006, sys_get_setting_7) {
    ReadSetting(ctx, 0, 7, 0x180018);
    return Ret(ctx);
}
GUEST_ENTRY(0x18001f, sys_get_setting_7_18001f) {
    // tree-check return-address: the zero is the kernel call, which this entry never makes: it is only the frame's release
    ReadSetting(ctx, 1, 7, 0);
    return Ret(ctx);
}

// Setting 9, adjusted by the console variant that the kernel variable of slot 78 holds.
GUEST_FUNCTION(0x18002b, sys_get_setting_9) {
    ReadSetting(ctx, 0, 9, 0x180044);
    const uint32_t value = ctx->eax;
    const uint32_t variant = Read32(KernelSlot(kSlotConsoleVariant));
    ctx->eax = variant == 3 ? 1 : variant == 6 ? (value & 0xFFFF) : value;
    return Ret(ctx);
}

GUEST_FUNCTION(0x18006f, sys_get_setting_10) {
    ReadSetting(ctx, 0, 10, 0x180081);
    return Ret(ctx);
}

// Arms the timer six hours (a relative 100-ns time) from now.
GUEST_FUNCTION(0x1805f8, sys_six_hour_timer_arm) {
    Kernel(ctx, 0x18060c, kSlotSetTimer, kTimer, 0xB5659000u, 0xFFFFFFCDu, kTimerDpc);
    return Ret(ctx);
}

// stdcall (DPC, context, two system words): runs on the kernel's DPC context.
GUEST_FUNCTION(0x180613, sys_six_hour_timer_dpc) {
    if (Read32(kTimerAction) != 0) Kernel(ctx, 0x18061f, kSlotTimerAction);
    return Ret(ctx, 16);
}

GUEST_FUNCTION(0x180625, sys_six_hour_timer_init) {
    Kernel(ctx, 0x180634, kSlotInitDpc, kTimerDpc, kTimerDpcRoutine, 0u);
    Kernel(ctx, 0x18063d, kSlotInitTimer, kTimer, 0u);
    Write32(kTimerAction, 0);
    Write32(kTimerSettingFailed, 0);
    ctx->esp -= 12;
    const uint32_t type = ctx->esp, value = type + 4, length = type + 8;
    CallStdcall(ctx, 0x180660, sys_query_setting, 17u, type, value, 4u, length);
    if (ctx->eax != 0)
        Write32(kTimerSettingFailed, 1);
    else
        Write32(kTimerAction, Read32(value) & 1);
    ctx->esp += 12;
    Call(ctx, 0x180680, sys_six_hour_timer_arm);
    return Ret(ctx);
}

GUEST_FUNCTION(0x183102, sys_process_init) {
    Call(ctx, 0x183108, sys_six_hour_timer_init);
    ctx->esp -= kHeapParamsBytes;
    const uint32_t params = ctx->esp;
    for (uint32_t i = 0; i < kHeapParamsBytes; i += 4) Write32(params + i, 0);
    Write32(params, kHeapParamsBytes);
    CallStdcall(ctx, 0x18313a, heap_create, 2u, 0u, Read32(kHeapReserve), Read32(kHeapCommit), 0u, params);
    ctx->esp += kHeapParamsBytes;
    Write32(kProcessHeap, ctx->eax);
    if (ctx->eax == 0) {
        Exit(ctx, 0x18314d, 1, 1, 0);
        return Ret(ctx);
    }
    const uint32_t flags = Read32(kInitFlags);
    const uint32_t certificate = Read32(kCertificateField);
    if (flags & kFlagNoHardDisk) {
        if (LinkFailed(Kernel(ctx, 0x183165, kSlotCreateLink, kLinkName, kLinkTarget))) {
            Exit(ctx, 0x183177, 1, 1, 0);
            return Ret(ctx);
        }
    } else {
        CallStdcall(ctx, 0x18318a, sys_probe_volume, kProbedVolume);
        if (Failed(ctx->eax)) {
            Exit(ctx, 0x183198, 1, 2, 0);
            return Ret(ctx);
        }
        if (LinkFailed(Kernel(ctx, 0x1831a8, kSlotCreateLink, kLinkName, kLinkTarget))) {
            Exit(ctx, 0x1831b6, 1, 1, 0);
            return Ret(ctx);
        }
        CallStdcall(ctx, 0x1831c6, sys_mount_title_drives, Read32(certificate + 8), certificate + 12);
        const uint32_t status = ctx->eax;
        if (Failed(status)) {
            if (status == kDiskFull)
                Exit(ctx, 0x1831d9, 2, 84, 16);
            else
                Exit(ctx, 0x1831e3, 1, 2, 0);
            return Ret(ctx);
        }
        if (flags & kFlagUtilityDrive) {
            CallStdcall(ctx, 0x1831f1, sys_mount_utility_drive, flags & kFlagFormatUtilityDrive);
            if (ctx->eax == 0) Exit(ctx, 0x1831fb, 1, 2, 0);
        }
    }
    const uint32_t rating = Read32(certificate + 0xA4);
    Call(ctx, 0x183203, sys_get_setting_10);
    if (rating < ctx->eax) Exit(ctx, 0x18320f, 1, 4, rating);
    return Ret(ctx);
}
