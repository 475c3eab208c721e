// Calls of script functions from running bytecode: a native with a native number runs on
// the caller's frame; a native-flagged function may be taken over by the object; otherwise
// the arguments are evaluated from the caller's bytecode straight into the callee's
// locals, the body runs, out parameters are copied back from the last to the first, and
// the callee's locals are destroyed.
#include "guest/engine/script_interpreter/script_records.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/script_interpreter/call_trace.h"

GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x26cc0, wide_string_array_pop);
GUEST_EXTERN(0x21c50, script_process_function);

namespace guest {
namespace {
using namespace script;

constexpr uint32_t kVariableAddress = 0x2c2ee8;   // script_variable_address

// Frame: [ebp+8] the caller's frame, [ebp+0xc] the result, [ebp+0x10] the function;
// [ebp-4] handled, [ebp-8] the out-pair count, [ebp-0xc] the locals, the callee frame
// from ebp-0x20, the out pairs (16 fit) from ebp-0xa0, the 1,024-byte scratch from
// ebp-0x4a0 and the five trace strings from ebp-0x4dc; then ebx, esi, edi.
constexpr uint32_t kCallLocals = 0x4dc;
constexpr int32_t kHandled = -4, kOutCount = -8, kLocals = -0xC, kCalleeFrame = -0x20, kOutPairs = -0xA0;
constexpr int32_t kScratch = -0x4A0, kStrings = -0x4DC;
constexpr uint32_t kOutPairCapacity = 16;

constexpr CallTraceReturns kCallTraceReturns{0x26da0, 0x26dad, 0x26dbc, 0x26dd1, 0x26de4, 0x26df3, 0x26e02,
                                             {0x26e11, 0x26e1c, 0x26e27, 0x26e32}, 0x26e5e, 0x26e72, 0x26e7d};
constexpr CallTraceCallees kCallTraceCallees{object_full_name, wide_string_construct_text, wide_string_concat,
                                             wide_string_destroy, wide_string_copy_construct};

uint32_t EbpSlot(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }

// One more element of the trace stack, grown by the growth rule: eax = its address.
void AppendTraceSlot(GuestContext* ctx) {
    ctx->eax = Read32(kCallTraceStack + 4);
    ctx->edx = ctx->eax + 1;
    Write32(kCallTraceStack + 4, ctx->edx);
    if (S32(ctx->edx) > S32(Read32(kCallTraceStack + 8))) {
        Push(ctx, ctx->eax);
        Write32(kCallTraceStack + 8, DynArrayGrownMax(ctx->edx));
        CallThiscall(ctx, kCallTraceReturns.append, dyn_array_realloc, kCallTraceStack, 12);
        ctx->eax = Pop(ctx);
    }
    ctx->eax = Read32(kCallTraceStack) + 12 * ctx->eax;
}

// The native's handler on the object with the caller's frame and result.
void RunNative(GuestContext* ctx, uint32_t return_address) {
    ctx->esi = Read32(ctx->ebp + 0x10);
    PushArgs(ctx, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC));
    ctx->ecx = ctx->edi;
    Call(ctx, return_address, Read32(ctx->esi + kFunctionHandler));
}
}  // namespace
}  // namespace guest

// this-call on the target object (caller frame, result, function), ret 12. edi keeps the
// object throughout. Entries: 1 (0x26ee5) the test of the native flag, esi = the
// function; 2 (0x26f75) the callee frame's locals word and the loop's start, esi = the
// function; 3 (0x26f9a) the top of the argument loop, esi = the next parameter; 4
// (0x27068) one step of the destruction loop, esi = the property to destroy; 5 (0x27070)
// the trace pop and the return. The rest is read from the frame.
namespace guest {
static void script_call_function_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto native_flag_test;
        case 2: goto frame_locals_word;
        case 3: goto argument_loop;
        case 4: goto destroy_step;
        case 5: goto trace_pop;
        default: break;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kCallLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    if (Read32(kCallTraceEnabled) != 0) {
        CallTraceFirstHalf(ctx, ctx->edi, Read32(ctx->ebp + 0x10), EbpSlot(ctx, kStrings), kCallTraceReturns,
                           kCallTraceCallees);
        Call(ctx, kCallTraceReturns.second_join, wide_string_concat);
        CallTraceSecondHalf(ctx, EbpSlot(ctx, kStrings), kCallTraceReturns, kCallTraceCallees,
                            [ctx] { AppendTraceSlot(ctx); });
    }
    Write32(EbpSlot(ctx, kHandled), 0);
    ctx->esi = Read32(ctx->ebp + 0x10);
    if (Read16(ctx->esi + kFunctionNativeNumber) != 0) {
        RunNative(ctx, 0x26eb9);
        goto trace_pop;
    }
native_flag_test:
    if ((Read32(ctx->esi + kFunctionFlags) & kFunctionNative) != 0) {
        PushArgs(ctx, ctx->esi, EbpSlot(ctx, kScratch), Read32(ctx->ebp + 8));
        ctx->ecx = ctx->edi;
        Call(ctx, 0x26f06, VirtualTarget(ctx->edi, kObjectSlotCallHook));
        if (ctx->eax == 0) {
            RunNative(ctx, 0x26f1f);
            goto trace_pop;
        }
        Write32(EbpSlot(ctx, kHandled), 1);
    }
    // The locals, zeroed: the size rounded up to 8 bytes on the stack, or none.
    ctx->esi = Read32(ctx->ebp + 0x10);
    ctx->ecx = Read32(ctx->esi + kStructDataSize);
    Write32(EbpSlot(ctx, kLocals), 0);
    if (ctx->ecx != 0) {
        ctx->esp -= (ctx->ecx + 7) & ~7u;
        Write32(EbpSlot(ctx, kLocals), ctx->esp);
        Push(ctx, ctx->edi);
        ctx->edi = Read32(EbpSlot(ctx, kLocals));
        ctx->eax = 0;
        ctx->edx = ctx->ecx;
        ctx->ecx >>= 2;
        GuestRepStos(ctx, 4);
        ctx->ecx = ctx->edx & 3;
        GuestRepStos(ctx, 1);
        ctx->edi = Pop(ctx);
    }
    ctx->edx = EbpSlot(ctx, kCalleeFrame);
    Write32(ctx->edx + kFrameVtable, kScriptFrameVtable);
    Write32(ctx->edx + kFrameNode, ctx->esi);
    Write32(ctx->edx + kFrameObject, ctx->edi);
    Write32(ctx->edx + kFrameCode, Read32(ctx->esi + kStructCode));
frame_locals_word:
    Write32(EbpSlot(ctx, kCalleeFrame) + kFrameLocals, Read32(EbpSlot(ctx, kLocals)));
    Write32(EbpSlot(ctx, kOutCount), 0);
    ctx->esi = Read32(ctx->esi + kStructChildren);
    // Each argument straight into its parameter's slot, evaluated in the caller's frame;
    // a variable bound to an out parameter is remembered.
argument_loop:
    ctx->ebx = Read32(ctx->ebp + 8);
    if (Read8(Read32(ctx->ebx + kFrameCode)) == kOpEndOfParameters) goto arguments_done;
    Write32(kVariableAddress, 0);
    ScriptFrameStep(ctx, ctx->ebx, Read32(EbpSlot(ctx, kLocals)) + Read32(ctx->esi + kPropertyOffset),
                    Read32(ctx->ebx + kFrameObject), 0x26fc1);
    if ((Read32(ctx->esi + kPropertyFlags) & kPropertyOut) != 0 && Read32(kVariableAddress) != 0) {
        ctx->eax = Read32(EbpSlot(ctx, kOutCount));
        // The list holds 16 pairs; the guest would write a 17th over the callee frame, the
        // locals word and the count itself.
        if (ctx->eax >= kOutPairCapacity)
            FailGuestState(ctx, 0x26d80, "more than 16 out arguments bound to variables");
        ctx->edx = EbpSlot(ctx, kOutPairs) + 8 * ctx->eax;
        Write32(ctx->edx, ctx->esi);
        Write32(ctx->edx + 4, Read32(kVariableAddress));
        Write32(EbpSlot(ctx, kOutCount), ctx->eax + 1);
    }
    ctx->esi = Read32(ctx->esi + kFieldNext);
    YieldCheck(ctx);
    goto argument_loop;
arguments_done:
    Write32(ctx->ebx + kFrameCode, Read32(ctx->ebx + kFrameCode) + 1);
    if (Read32(EbpSlot(ctx, kHandled)) == 0)
        CallThiscall(ctx, 0x27005, script_process_function, ctx->edi, EbpSlot(ctx, kCalleeFrame),
                     Read32(ctx->ebp + 0xC));
    // Out parameters back into the caller's variables, the last first.
    for (ctx->ebx = Read32(EbpSlot(ctx, kOutCount)); ctx->ebx != 0;) {
        ctx->ebx -= 1;
        ctx->edx = EbpSlot(ctx, kOutPairs) + 8 * ctx->ebx;
        ctx->esi = Read32(ctx->edx);
        CallThiscall(ctx, 0x27032, VirtualTarget(ctx->esi, kPropertySlotCopyValue), ctx->esi, Read32(ctx->edx + 4),
                     Read32(EbpSlot(ctx, kLocals)) + Read32(ctx->esi + kPropertyOffset));
        YieldCheck(ctx);
    }
    // Every local that owns storage destroyed, parameters included.
    ctx->esi = Read32(Read32(ctx->ebp + 0x10) + kStructDestroyChain);
    while (ctx->esi != 0) {
destroy_step:
        CallThiscall(ctx, 0x2706e, VirtualTarget(ctx->esi, kPropertySlotDestroyValue), ctx->esi,
                     Read32(EbpSlot(ctx, kLocals)) + Read32(ctx->esi + kPropertyOffset));
        ctx->esi = Read32(ctx->esi + kPropertyDestroyNext);
        YieldCheck(ctx);
    }
trace_pop:
    if (Read32(kCallTraceEnabled) != 0 && S32(Read32(kCallTraceStack + 4)) > 0) {
        ctx->esi = EbpSlot(ctx, kStrings);
        CallThiscall(ctx, 0x27090, wide_string_array_pop, kCallTraceStack, ctx->esi);
        Write32(ctx->esi + 4, 0);
        Write32(ctx->esi + 8, 0);
        CallThiscall(ctx, 0x270a4, dyn_array_realloc, ctx->esi, 2);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x270ad, dyn_array_destroy_elem2);
    }
    ctx->esp = ctx->ebp - kCallLocals - 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 12);
}
}  // namespace guest
GUEST_FUNCTION(0x26d80, script_call_function) { script_call_function_body(ctx, 0); }
GUEST_ENTRY(0x26ee5, script_call_function_26ee5) { script_call_function_body(ctx, 1); }
GUEST_ENTRY(0x26f75, script_call_function_26f75) { script_call_function_body(ctx, 2); }
GUEST_ENTRY(0x26f9a, script_call_function_26f9a) { script_call_function_body(ctx, 3); }
GUEST_ENTRY(0x27068, script_call_function_27068) { script_call_function_body(ctx, 4); }
GUEST_ENTRY(0x27070, script_call_function_27070) { script_call_function_body(ctx, 5); }
// Decodes that begin inside instructions (the trace text's build, the destruction loop);
// nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0x26db2, script_call_function_26db2);
GUEST_UNTRANSLATED_ENTRY(0x27050, script_call_function_27050);
