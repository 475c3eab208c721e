// Running script functions: the body of a script function statement by statement (the
// handler of every script function), an event run from native code with its parameter
// block, and the pop of the call-trace stack. The nesting counter warns above 250 bodies;
// outermost events add their time-stamp cycles to the event cycle total.
#include "guest/engine/script_interpreter/script_records.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/script_interpreter/call_trace.h"

GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x121b0, wide_string_array_remove);
GUEST_EXTERN(0x11dc0, dyn_array_append_slot_elem12);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x13a40, timing_read_cycles);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
using namespace script;

constexpr uint32_t kCallDepth = 0x2f9b8c;        // script_call_depth
constexpr uint32_t kEventsEnabled = 0x2c5128;    // script_events_enabled
constexpr uint32_t kEventDepth = 0x2c5154;       // script_event_depth
constexpr uint32_t kEventCycles = 0x2c2ee4;      // script_event_cycles
constexpr uint32_t kTimingSwitch = 0x2c5180;
constexpr uint32_t kCycleCorrection = 34;        // every measurement is reduced by it
constexpr uint32_t kDepthFormat = 0x22f3d8;
constexpr int32_t kDepthWarning = 250;
// Set in an object's flags while a function flagged one-activation (the same bit of the
// function's flags) runs on it.
constexpr uint32_t kObjectInOneActivation = 0x20;
constexpr uint32_t kWarningEvent = 761;
constexpr uint32_t kScratchBytes = 0x400;

// The event's guard frame: [ebp-0x14] the object, [ebp-0x18] the locals area, the catch
// and throw slots at ebp-0x24 and ebp-0x20, the frame record from ebp-0x38 and the five
// trace strings from ebp-0x74 (also the popped text's temporary).
constexpr uint32_t kEventLocals = 0x68;
constexpr uint32_t kEventHandlerStub = 0x19a030;
constexpr int32_t kObjectSlot = -0x14, kLocalsSlot = -0x18, kFrameRecord = -0x38, kStrings = -0x74;

constexpr CallTraceReturns kEventTraceReturns{0x27160, 0x2716f, 0x2717e, 0x27193, 0x271a6, 0x271b5, 0x271f4,
                                              {0x27203, 0x2720e, 0x27219, 0x27224}, 0x27235, 0x27248, 0x27256};

uint32_t EbpSlot(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
}  // namespace
void wide_string_array_pop(GuestContext* ctx);   // below
}  // namespace guest

// Handler form on the object (frame, result), ret 8. Frame: [esp] edi, esi, ebx, then the
// 1,024-byte scratch for statement values at +0xc, the return at +0x40c, the frame at
// +0x410 and the result at +0x414. Entry 1 (0x21c7a) is the test of the hook's answer:
// eax = the answer, esi = the frame, edi = the object.
namespace guest {
static void script_process_function_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto hook_answer;
    ctx->esp -= kScratchBytes;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x410);
    ctx->edi = ctx->ecx;
    PushArgs(ctx, Read32(ctx->esi + kFrameNode), Read32(ctx->esi + kFrameLocals), 0);
    ctx->ecx = ctx->edi;
    Call(ctx, 0x21c7a, VirtualTarget(ctx->edi, kObjectSlotCallHook));
hook_answer:
    if (ctx->eax != 0) goto done;
    CallThiscall(ctx, 0x21c8a, object_is_probing, ctx->edi, Read32(Read32(ctx->esi + kFrameNode) + kObjectName));
    if (ctx->eax == 0) goto done;
    ctx->ebx = Read32(Read32(ctx->esi + kFrameNode) + kFunctionFlags) & kFunctionOneActivation;
    if (ctx->ebx != 0 && (Read32(ctx->edi + kObjectFlags) & kObjectInOneActivation) != 0) goto done;
    Write32(ctx->edi + kObjectFlags, Read32(ctx->edi + kObjectFlags) | ctx->ebx);
    Write32(ctx->esp + 0xC, 0);
    Write32(ctx->esp + 0x10, 0);
    Write32(ctx->esp + 0x14, 0);
    ctx->eax = Read32(kCallDepth) + 1;
    Write32(kCallDepth, ctx->eax);
    if (S32(ctx->eax) > kDepthWarning)
        CallCdecl(ctx, 0x21cf6, output_device_logf_event, ctx->esi, kWarningEvent, kDepthFormat,
                  static_cast<uint32_t>(kDepthWarning));
    while (Read8(Read32(ctx->esi + kFrameCode)) != kOpReturn) {
        ScriptFrameStep(ctx, ctx->esi, ctx->esp + 0xC, Read32(ctx->esi + kFrameObject), 0x21d1c);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kFrameCode, Read32(ctx->esi + kFrameCode) + 1);
    ScriptFrameStep(ctx, ctx->esi, Stack(ctx, 0x414), Read32(ctx->esi + kFrameObject), 0x21d3f);
    Write32(ctx->edi + kObjectFlags, Read32(ctx->edi + kObjectFlags) & ~ctx->ebx);
    Write32(kCallDepth, Read32(kCallDepth) - 1);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += kScratchBytes;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x21c50, script_process_function) { script_process_function_body(ctx, 0); }
GUEST_ENTRY(0x21c7a, script_process_function_21c7a) { script_process_function_body(ctx, 1); }
// A decode inside an instruction of the statement loop that joins the loop; what its first
// bytes do to the registers before it joins is not known, so reaching it stops the program.
GUEST_UNTRANSLATED_ENTRY(0x21d11, script_process_function_21d11);

// this-call (function, parameter block, unused), ret 12, under a guard frame. Entries:
// 1 (0x271ef) the second join of the trace text, with its arguments pushed and ecx the
// first join; 2 (0x272e7) the zero fill behind the parameters, with eax = 0, ecx the
// dword count, ebx the byte count and edi the first byte; 3 (0x27327) the byte step of
// the copy back, with ecx bytes from esi to edi. Everything after them is read from the
// guard frame.
namespace guest {
static void script_process_event_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto second_join;
        case 2: goto fill_remainder;
        case 3: goto copy_back_bytes;
        default: break;
    }
    GuardFrameEnter(ctx, kEventHandlerStub, kEventLocals);
    Write32(EbpSlot(ctx, kObjectSlot), ctx->ecx);
    SetTryState(ctx, 0);
    if (Read32(kEventsEnabled) == 0) goto leave;
    ctx->esi = Read32(ctx->ebp + 8);   // the function
    ctx->edi = ctx->ecx;               // the object
    CallThiscall(ctx, 0x27116, object_is_probing, ctx->edi, Read32(ctx->esi + kObjectName));
    if (ctx->eax == 0) goto leave;
    ctx->ecx = ctx->edi;
    Call(ctx, 0x27125, VirtualTarget(ctx->edi, kObjectSlotEventsSuspended));
    if (ctx->eax != 0) goto leave;
    if (Read16(ctx->esi + kFunctionNativeNumber) != 0) goto leave;
    if ((Read32(ctx->esi + kFunctionFlags) & kFunctionNative) != 0) {
        PushArgs(ctx, ctx->esi, Read32(ctx->ebp + 0xC), 0);
        ctx->ecx = ctx->edi;
        Call(ctx, 0x27143, VirtualTarget(ctx->edi, kObjectSlotCallHook));
        if (ctx->eax != 0) goto leave;
    }
    ctx->eax = Read32(kEventDepth);
    Write32(kEventDepth, ctx->eax + 1);
    if (ctx->eax == 0) {
        Call(ctx, 0x27155, timing_read_cycles);
        Write32(kEventCycles, Read32(kEventCycles) - ctx->eax);
    }
    if (Read32(kCallTraceEnabled) == 0) goto build_frame;
    CallTraceFirstHalf(ctx, ctx->edi, ctx->esi, EbpSlot(ctx, kStrings), kEventTraceReturns,
                       {object_full_name, wide_string_construct_text, wide_string_concat, wide_string_destroy,
                        wide_string_copy_construct});
second_join:
    Call(ctx, 0x271f4, wide_string_concat);
    CallTraceSecondHalf(ctx, EbpSlot(ctx, kStrings), kEventTraceReturns,
                        {object_full_name, wide_string_construct_text, wide_string_concat, wide_string_destroy,
                         wide_string_copy_construct},
                        [ctx] { CallCdecl(ctx, kEventTraceReturns.append, dyn_array_append_slot_elem12, kCallTraceStack); });

build_frame:
    // The locals: the size rounded up to 8 bytes on the stack, or none.
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->eax = Read32(ctx->esi + kStructDataSize);
    Write32(EbpSlot(ctx, kLocalsSlot), 0);
    if (ctx->eax != 0) {
        ctx->esp -= (ctx->eax + 7) & ~7u;
        Write32(EbpSlot(ctx, kLocalsSlot), ctx->esp);
    }
    ctx->edx = EbpSlot(ctx, kFrameRecord);
    Write32(ctx->edx + kFrameVtable, kScriptFrameVtable);
    Write32(ctx->edx + kFrameNode, ctx->esi);
    Write32(ctx->edx + kFrameObject, Read32(EbpSlot(ctx, kObjectSlot)));
    Write32(ctx->edx + kFrameCode, Read32(ctx->esi + kStructCode));
    Write32(ctx->edx + kFrameLocals, Read32(EbpSlot(ctx, kLocalsSlot)));
    // The parameters copied in, the rest zeroed. A function without locals has nothing
    // to copy or fill.
    ctx->edi = Read32(EbpSlot(ctx, kLocalsSlot));
    if (ctx->edi != 0) {
        ctx->ebx = Read32(ctx->esi + kStructDataSize) - Read16(ctx->esi + kFunctionParameterSize);
        ctx->ecx = Read16(ctx->esi + kFunctionParameterSize);
        ctx->esi = Read32(ctx->ebp + 0xC);
        Push(ctx, ctx->ebx);
        MoveDwordsThenBytes(ctx, &GuestContext::edx);
        ctx->ecx = Pop(ctx);
        if (S32(ctx->ecx) > 0) {
            ctx->ebx = ctx->ecx;
            ctx->ecx >>= 2;
            ctx->eax = 0;
fill_remainder:
            ctx->ebx &= 3;
            GuestRepStos(ctx, 4);
            ctx->ecx = ctx->ebx;
            GuestRepStos(ctx, 1);
        }
    }
    // The run: the function's handler on the object, the result at its return offset.
    ctx->esi = Read32(ctx->ebp + 8);
    PushArgs(ctx, EbpSlot(ctx, kFrameRecord),
             Read32(EbpSlot(ctx, kLocalsSlot)) + Read16(ctx->esi + kFunctionReturnOffset));
    ctx->ecx = Read32(EbpSlot(ctx, kObjectSlot));
    Call(ctx, 0x27300, Read32(ctx->esi + kFunctionHandler));
    // The parameters copied back, bit for bit.
    if (Read32(EbpSlot(ctx, kLocalsSlot)) != 0) {
        ctx->edx = Read32(ctx->ebp + 8);
        ctx->ecx = Read16(ctx->edx + kFunctionParameterSize);
        ctx->esi = Read32(EbpSlot(ctx, kLocalsSlot));
        ctx->edi = Read32(ctx->ebp + 0xC);
        ctx->edx = ctx->ecx;
        ctx->ecx >>= 2;
        GuestRepMovs(ctx, 4);
        ctx->ecx = ctx->edx & 3;
copy_back_bytes:
        GuestRepMovs(ctx, 1);
    }
    // The locals that own storage, the parameters excepted, destroyed.
    ctx->edx = Read32(ctx->ebp + 8);
    for (ctx->esi = Read32(ctx->edx + kStructDestroyChain); ctx->esi != 0;
         ctx->esi = Read32(ctx->esi + kPropertyDestroyNext)) {
        ctx->edx = Read32(ctx->ebp + 8);
        if (S32(Read32(ctx->esi + kPropertyOffset)) >= S32(Read16(ctx->edx + kFunctionParameterSize))) {
            CallThiscall(ctx, 0x27350, VirtualTarget(ctx->esi, kPropertySlotDestroyValue), ctx->esi,
                         Read32(EbpSlot(ctx, kLocalsSlot)) + Read32(ctx->esi + kPropertyOffset));
        }
        YieldCheck(ctx);
    }
    if (Read32(kCallTraceEnabled) != 0 && S32(Read32(kCallTraceStack + 4)) > 0) {
        CallThiscall(ctx, 0x27370, wide_string_array_pop, kCallTraceStack, EbpSlot(ctx, kStrings));
        ctx->ecx = EbpSlot(ctx, kStrings);
        Call(ctx, 0x2737b, wide_string_destroy);
    }
    ctx->eax = Read32(kEventDepth) - 1;
    Write32(kEventDepth, ctx->eax);
    if (ctx->eax == 0) {
        ctx->eax = Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
        Write32(kEventCycles, Read32(kEventCycles) + ctx->eax - kCycleCorrection);
    }
leave:
    SetTryState(ctx, -1);
    ctx->esp = Read32(ctx->ebp - 0x10);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace guest
GUEST_FUNCTION(0x270d0, script_process_event) { script_process_event_body(ctx, 0); }
GUEST_ENTRY(0x271ef, script_process_event_271ef) { script_process_event_body(ctx, 1); }
GUEST_ENTRY(0x272e7, script_process_event_272e7) { script_process_event_body(ctx, 2); }
GUEST_ENTRY(0x27327, script_process_event_27327) { script_process_event_body(ctx, 3); }
// Inside the trace text's build; nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0x271e7, script_process_event_271e7);

// One byte into the load of the locals size: inc esi; cmp al, 0x3b; ret.
GUEST_ENTRY(0x2726c, script_process_event_2726c) {
    ctx->esi += 1;
    FlagsSub<uint8_t>(ctx, Lo8(ctx->eax), 0x3b);
    return Ret(ctx);
}

// The guard's funclets: a thrown text passes unchanged; any other error adds the routine's
// name entry and the entry of object and function, then goes on outward.
GUEST_RETHROW_FUNCLET(0x273c3, script_process_event_rethrow_funclet, -0x24, -0x20, eax, ecx);
GUEST_FUNCTION(0x273d7, script_process_event_unwind_funclet) {
    GuardAppendName(ctx, 0x273d7, 0x22fb58, error_history_append_unwind);
    ctx->esp += 4;
    SetStack(ctx, 0, 0);   // the first argument word becomes the names' buffer argument
    ctx->ecx = Read32(ctx->ebp + 8);
    Call(ctx, 0x273f1, object_full_name);
    ctx->esi = ctx->eax;   // the function's full name
    Push(ctx, 0);
    ctx->ecx = Read32(ctx->ebp - 0x14);
    Call(ctx, 0x273ff, object_full_name);
    PushArgs(ctx, 0x22fb44, ctx->eax, ctx->esi);
    Call(ctx, 0x2740c, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x2741b, guest_cxx_throw);
}

// this-call on an array of strings (result), ret 4 -> eax = the result: the last string
// moved into the result. Frame: [esp] the temporary, then esi, edi, the return and the
// result at +0x18. Popping an empty array is an assertion failure; should the error device
// let it return, nothing is touched (the element at count - 1 would lie before the array).
GUEST_FUNCTION(0x26cc0, wide_string_array_pop) {
    Push(ctx, ctx->edi);
    Push(ctx, ctx->esi);
    ctx->esp -= 12;
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x18);
    if (S32(Read32(ctx->esi + 4)) <= 0) {
        CallCdecl(ctx, 0x26ce7, guest_assert_fail, 0x22fb30, 0x2298e0, 388);
    } else {
        ctx->eax = Read32(ctx->esi + 4) - 1;
        CallThiscall(ctx, 0x26cfd, wide_string_copy_construct, ctx->esp, Read32(ctx->esi) + 12 * ctx->eax);
        CallThiscall(ctx, 0x26d0e, wide_string_array_remove, ctx->esi, Read32(ctx->esi + 4) - 1, 1);
        CallThiscall(ctx, 0x26d19, wide_string_copy_construct, ctx->edi, ctx->esp);
        ctx->ecx = ctx->esp;
        Call(ctx, 0x26d22, wide_string_destroy);
    }
    ctx->eax = ctx->edi;
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    ctx->edi = Pop(ctx);
    return Ret(ctx, 4);
}
