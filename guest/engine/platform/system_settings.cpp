// The system settings object: its base's destructor pair (an object with a second
// interface table at +40), the static constructor that declares the six native
// properties and the element properties of its two lists, and the console commands
// about memory, configuration, exiting and fault provoking.
//
// The guarded routines' frame handlers are not known here: they run under a host guard
// that names them as their catch routines do, and the catch routines are here for the
// frame handler that finds them. Calls push return addresses chosen inside each
// routine's range, in the order of its calls and around its secondary entries.
//
// The two fault commands end in the fault the console would take, raised as a guest
// exception: the store of 123 to address 0 as an access violation (the guest's page 0 is
// mapped here, so the store itself would not fault), and the endless recursion as a stack
// overflow one page above the thread's stack limit (each level uses 24 bytes of guest
// stack and one host frame; the host thread's 64 MiB stack holds far more levels than a
// guest stack allows).
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x445b0, flag52_object_construct);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x17eee7, raise_exception);
GUEST_EXTERN(0x4a810, request_exit);
GUEST_EXTERN(0x4a8a0, recurse_forever);

namespace guest {
namespace {
constexpr uint32_t kBaseVtable = 0x237a78, kBaseSecondVtable = 0x237a70, kSecondInterface = 40, kBaseSize = 44;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kConfiguration = 0x2c2f00;
constexpr uint32_t kExitRequest = 0x2c514c, kLowestFreeKb = 0x29b600;

// ---- the native properties ----
constexpr ClassRef kIntegerProperty{0x38516c, 0x48e30, 0x47440};
constexpr ClassRef kNameProperty{0x385180, 0x491f0, 0x47e40};
constexpr ClassRef kStringProperty{0x385184, 0x492d0, 0x48230};
constexpr ClassRef kDynArrayProperty{0x38518c, 0x49450, 0x48670};
constexpr uint32_t kCategory = 0x237bdc, kPropertyFlags = 0x4000, kElementProperty = 92, kClassField = 36;
constexpr uint32_t kObjectFlags = 4;
struct PropertyRow {
    uint32_t name_text;
    const ClassRef* type;
    uint32_t offset;  // 0: the element property of the row before
    uint32_t vtable, start;
};
// Each row's calls return at start + 0x0c, 0x18, 0x1e, 0x30 and 0x44. Rows 3, 5 and 7
// begin at the routine's secondary entries.
constexpr PropertyRow kProperties[8] = {
    {0x237bec, &kIntegerProperty, 44, 0x236c38, 0x4a938},
    {0x237bc8, &kStringProperty, 48, 0x229a78, 0x4a998},
    {0x237bb4, &kStringProperty, 60, 0x229a78, 0x4a9ee},
    {0x237ba0, &kStringProperty, 72, 0x229a78, 0x4aa44},
    {0x237b94, &kDynArrayProperty, 84, 0x229b20, 0x4aa9a},
    {0x229bc4, &kStringProperty, 0, 0x229a78, 0x4ab04},
    {0x237b80, &kDynArrayProperty, 96, 0x229b20, 0x4ac2a},
    {0x237b64, &kNameProperty, 0, 0x236ed8, 0x4ac96},
};

// this = the class's default object. Frame: ebx, esi, edi, the host guard, then the
// name-index local at [esp]; esi = the class (the owner), ebx = the property of the row
// before (0 when it was not made). Entries 1 to 3 begin at rows 3, 5 and 7 with that frame.
void system_settings_static_construct_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kFirstRow[4] = {0, 3, 5, 7};
    if (entry == 0) {
        Push(ctx, ctx->ebx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        HostGuardEnter(ctx, 0x237b2c);
        Push(ctx, ctx->ecx);
        ctx->esi = Read32(ctx->ecx + kClassField);
        ctx->ebx = 0;
    }
    // The row index is kept on the host side, so that the table is never read past its end.
    for (uint32_t row = kFirstRow[entry]; row < 8; ++row) {
        const PropertyRow& r = kProperties[row];
        const bool element = r.offset == 0;
        // An element property goes into the array property made just before: none without it.
        if (element && ctx->ebx == 0) continue;
        CallThiscall(ctx, r.start + 0x0c, name_find_or_add, ctx->esp, r.name_text, 1u);
        ClassGetInline(ctx, *r.type, r.start + 0x18, r.start + 0x1e);
        CallCdecl(ctx, r.start + 0x30, object_allocate, ctx->eax, element ? ctx->ebx : ctx->esi, Stack(ctx, 0),
                  kObjectFlags, 0u, Read32(kErrorDevice), 0u);
        ctx->edi = ctx->eax;
        if (ctx->edi != 0) {
            if (element)
                CallThiscall(ctx, r.start + 0x44, flag52_object_construct, ctx->edi);
            else
                CallThiscall(ctx, r.start + 0x44, name_holder_construct, ctx->edi, 0u, r.offset, kCategory,
                             kPropertyFlags);
            Write32(ctx->edi, r.vtable);
        }
        if (element) Write32(ctx->ebx + kElementProperty, ctx->edi);
        ctx->ebx = ctx->edi;
    }
    ctx->esp += 4;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// ---- the console commands ----
constexpr uint32_t kMemoryWord = 0x237dd4, kConfigWord = 0x237d3c, kExitWord = 0x237d30, kQuitWord = 0x237d24,
                   kIgnoredWord = 0x237d10, kDebugWord = 0x237d04, kDebugError = 0x237cf8, kDebugCrash = 0x237cb0,
                   kDebugRecurse = 0x237c58, kDebugIgnored = 0x237c34;
constexpr uint32_t kMemoryFormat = 0x237d94, kLowestFormat = 0x237d54, kExitText = 0x237c0c, kErrorText = 0x237cb8,
                   kNameFormat = 0x229994, kCrashText = 0x237c68, kRecurseFormat = 0x237c44;
constexpr uint32_t kConfigurationListSlot = 17;
constexpr uint32_t kStatusAccessViolation = 0xC0000005, kStatusStackOverflow = 0xC00000FD;
// Frame: the 32-byte memory-status record (its first two words also the fault's
// parameters), then esi and edi; the command text argument at [esp+0x2c], Out at [esp+0x30].
constexpr uint32_t kRecordBytes = 32, kCommand = 0x2c, kOut = 0x30;

bool CommandWord(GuestContext* ctx, uint32_t word, uint32_t ret) {
    CallCdecl(ctx, ret, parse_command_word, ctx->esp + kCommand, word);
    return ctx->eax != 0;
}

// The store of 123 to guest 0: the console's access violation (a write of address 0),
// raised as a guest exception. A handler that continues it lets the command end.
void RaiseAccessViolation(GuestContext* ctx) {
    const uint32_t parameters = ctx->esp + 8;
    Write32(parameters, 1);  // a write
    Write32(parameters + 4, 0);
    CallStdcall(ctx, 0x4ae95, raise_exception, kStatusAccessViolation, 0u, 2u, parameters);
}

// Entry 1 (0x4ae79): the crash command's tail after its log line, with the frame complete.
void system_settings_exec_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto crash;
    ctx->esp -= kRecordBytes;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, kOut);
    ctx->esi = 1;
    if (CommandWord(ctx, kMemoryWord, 0x4ad3f)) {
        const uint32_t record = ctx->esp + 8;
        Write32(record, kRecordBytes);
        CallStdcall(ctx, 0x4ad5a, sys_memory_status, record);
        CallCdecl(ctx, 0x4ad70, output_device_logf, ctx->edi, kMemoryFormat, Read32(record + 12) >> 10);
        CallCdecl(ctx, 0x4ad84, output_device_logf, ctx->edi, kLowestFormat, Read32(kLowestFreeKb));
    } else if (CommandWord(ctx, kConfigWord, 0x4ad95)) {
        const uint32_t configuration = Read32(kConfiguration);
        CallThiscall(ctx, 0x4ada8, VirtualTarget(configuration, kConfigurationListSlot), configuration, ctx->edi);
    } else if (CommandWord(ctx, kExitWord, 0x4adb9) || CommandWord(ctx, kQuitWord, 0x4adc8)) {
        CallThiscall(ctx, 0x4add5, output_device_log, ctx->edi, kExitText);
        CallCdecl(ctx, 0x4addd, request_exit, 0u);
    } else if (CommandWord(ctx, kIgnoredWord, 0x4adee)) {
    } else if (CommandWord(ctx, kDebugWord, 0x4adfd)) {
        if (CommandWord(ctx, kDebugError, 0x4ae0c)) {
            CallCdecl(ctx, 0x4ae29, output_device_logf, Read32(kErrorDevice), kNameFormat, kErrorText);
        } else if (CommandWord(ctx, kDebugCrash, 0x4ae3a)) {
            CallThiscall(ctx, 0x4ae79, output_device_log, ctx->edi, kCrashText);
        crash:
            ctx->esi = 1;
            RaiseAccessViolation(ctx);
        } else if (CommandWord(ctx, kDebugRecurse, 0x4aea6)) {
            CallCdecl(ctx, 0x4aeb8, output_device_logf, ctx->edi, kRecurseFormat);
            Call(ctx, 0x4aebd, recurse_forever);
            Unreachable(ctx, 0x4aebd);
        } else if (!CommandWord(ctx, kDebugIgnored, 0x4aecc)) {
            ctx->esi = 0;
        }
    } else {
        ctx->esi = 0;
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += kRecordBytes;
    return Ret(ctx, 8);
}

// Entry 1 (0x4a8b0): the call of itself, with the guard open. Before each level the
// stack is checked: one page above the thread's stack limit (KPCR +8) the console's
// guard page would be touched, so the stack overflow is raised there.
constexpr uint32_t kStackLimit = 8, kGuardPage = 0x1000;
void recurse_forever_body(GuestContext* ctx, int entry) {
    if (entry == 0) HostGuardEnter(ctx, 0x237b1c);
    if (ctx->esp - 4 < Read32(Fs(ctx, kStackLimit)) + kGuardPage) {
        CallStdcall(ctx, 0x4a8d2, raise_exception, kStatusStackOverflow, 0u, 0u, 0u);
        Unreachable(ctx, 0x4a8d2);
    }
    Call(ctx, 0x4a8bc, recurse_forever);
    Unreachable(ctx, 0x4a8bc);
}
}  // namespace
}  // namespace guest

// ---- the base's destructor pair ----

// this-call: the class's own tables, the conditional destroy (the root destructor runs
// also when an exception leaves it), then the root destructor.
GUEST_FUNCTION(0x4a700, object_with_second_interface_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kBaseVtable);
    Write32(ctx->esi + kSecondInterface, kBaseSecondVtable);
    HostUnwindActionEnter(ctx, 0x39020, ctx->esi);
    CallThiscall(ctx, 0x4a737, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x4a74a, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> this; bit 0 frees the 44 bytes.
GUEST_FUNCTION(0x4a760, object_with_second_interface_delete) {
    ObjectDeleteBody(ctx, DeletingRow{0x4a765, 0x4a776, kBaseSize, object_with_second_interface_destruct});
}

// ---- the class ----

// this-call on the class's default object: the native properties, once.
GUEST_FUNCTION(0x4a910, system_settings_static_construct) { system_settings_static_construct_body(ctx, 0); }
GUEST_ENTRY(0x4aa44, system_settings_static_construct_4aa44) { system_settings_static_construct_body(ctx, 1); }
GUEST_ENTRY(0x4ab04, system_settings_static_construct_4ab04) { system_settings_static_construct_body(ctx, 2); }
GUEST_ENTRY(0x4ac96, system_settings_static_construct_4ac96) { system_settings_static_construct_body(ctx, 3); }
GUEST_RETHROW_FUNCLET(0x4ace9, system_settings_static_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4acfd, system_settings_static_construct_unwind_funclet, 0x237b2c);

// this-call (command text, Out), ret 8 -> 1 when the command was one of the class's.
GUEST_FUNCTION(0x4ad20, system_settings_exec) { system_settings_exec_body(ctx, 0); }
GUEST_ENTRY(0x4ae79, system_settings_exec_4ae79) { system_settings_exec_body(ctx, 1); }

// cdecl (force): logged; without force the engine's main loop is asked to end.
GUEST_FUNCTION(0x4a810, request_exit) {
    HostGuardEnter(ctx, 0x237ad8);
    const uint32_t force = Stack(ctx, kHostGuardBytes + 4);
    CallCdecl(ctx, 0x4a84b, output_device_logf, Read32(kLogDevice), 0x237af4u, force);
    if (force == 0) Write32(kExitRequest, 1);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x4a86e, request_exit_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4a882, request_exit_unwind_funclet, 0x237ad8);

// (): calls itself until the stack overflows; never returns.
GUEST_FUNCTION(0x4a8a0, recurse_forever) { recurse_forever_body(ctx, 0); }
GUEST_ENTRY(0x4a8b0, recurse_forever_4a8b0) { recurse_forever_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x4a8de, recurse_forever_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4a8f2, recurse_forever_unwind_funclet, 0x237b1c);
