// State labels and probe masks: moving an object's state frame to a label of its current
// state or of a parent state, the opcode that asks an object to do so, and the natives
// that switch probe events (name indices 300..363) on and off in the state frame.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x2f910, output_device_logf);

namespace guest {
namespace {
constexpr uint32_t kObjectStateFrame = 12, kObjectClass = 36;
// StateFrame words.
constexpr uint32_t kStateFrameNode = 4, kStateFrameCode = 12, kStateFrameState = 24;
constexpr uint32_t kStateFrameProbeLow = 28, kStateFrameProbeHigh = 32, kStateFrameCleared = 36;
// State node words.
constexpr uint32_t kStateParent = 40, kStateCode = 72, kStateProbes = 112, kStateProbeAllow = 120;
constexpr uint32_t kStateLabelTable = 132, kNoLabelTable = 0xFFFF;
constexpr uint32_t kLabelMissingFormat = 0x22f710, kBadProbeFormat = 0x22f768;
constexpr uint32_t kJumpToLabelSlot = 14;
constexpr int32_t kFirstProbe = 300, kLastProbe = 363;
constexpr uint32_t kEndOfParametersSize = 1;

// Evaluates a name operand on the frame's object into the handler's zeroed local at [esp].
void StepNameIntoLocal(GuestContext* ctx, uint32_t frame, uint32_t return_address) {
    SetStack(ctx, 0, 0);
    ScriptFrameStep(ctx, frame, ctx->esp, Read32(frame + 8), return_address);
}

// The probe natives: (frame, result), one name and the end-of-parameters byte. `enable`
// sets the name's bit where the class or the state declares it and the state allows it;
// disable clears the plain bit. Names outside 300..363, or no state frame, only warn.
void ProbeNative(GuestContext* ctx, bool enable, const uint32_t (&returns)[2]) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    Push(ctx, 0);
    StepNameIntoLocal(ctx, ctx->edi, returns[0]);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + kEndOfParametersSize);
    const int32_t name = S32(Stack(ctx, 0));
    const uint32_t frame = Read32(ctx->esi + kObjectStateFrame);
    if (name > kFirstProbe - 1 && name < kLastProbe + 1 && frame != 0) {
        // tree-check signed-arithmetic-overflow: name lies in the probe names 300 .. 363 here
        // tree-check shift-count: name lies in the probe names 300 .. 363 here, a bit of 0 .. 63
        const uint64_t bit = uint64_t{1} << (name - kFirstProbe);
        uint32_t low = static_cast<uint32_t>(bit), high = static_cast<uint32_t>(bit >> 32);
        if (enable) {
            // Read unchecked, as the guest does: a state frame always holds a state (the
            // class record itself when the object is in no state).
            const uint32_t klass = Read32(ctx->esi + kObjectClass), state = Read32(frame + kStateFrameState);
            low &= (Read32(klass + kStateProbes) | Read32(state + kStateProbes)) & Read32(state + kStateProbeAllow);
            high &= (Read32(klass + kStateProbes + 4) | Read32(state + kStateProbes + 4)) &
                    Read32(state + kStateProbeAllow + 4);
            Write32(frame + kStateFrameProbeLow, Read32(frame + kStateFrameProbeLow) | low);
            Write32(frame + kStateFrameProbeHigh, Read32(frame + kStateFrameProbeHigh) | high);
        } else {
            Write32(frame + kStateFrameProbeLow, Read32(frame + kStateFrameProbeLow) & ~low);
            Write32(frame + kStateFrameProbeHigh, Read32(frame + kStateFrameProbeHigh) & ~high);
        }
    } else {
        CallCdecl(ctx, returns[1], output_device_logf, ctx->edi, kBadProbeFormat, NameText(static_cast<uint32_t>(name)));
    }
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call on an object (label), ret 4: moves its state frame to the first entry of that
// label in the current state's table or a parent's; 1 when found, else 0 (code cleared).
GUEST_FUNCTION(0x22330, object_state_jump_to_label) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Read32(ctx->ecx + kObjectStateFrame);
    ctx->eax = 0;
    if (ctx->esi == 0) goto done;
    Write32(ctx->esi + kStateFrameCleared, 0);
    ctx->edi = Stack(ctx, 0xC);   // the label
    if (ctx->edi != 0) {
        for (ctx->ecx = Read32(ctx->esi + kStateFrameState); ctx->ecx != 0; ctx->ecx = Read32(ctx->ecx + kStateParent)) {
            const uint32_t table = Read16(ctx->ecx + kStateLabelTable);
            if (table != kNoLabelTable) {
                for (ctx->edx = Read32(ctx->ecx + kStateCode) + table; Read32(ctx->edx) != 0; ctx->edx += 8) {
                    if (Read32(ctx->edx) == ctx->edi) {
                        Write32(ctx->esi + kStateFrameNode, ctx->ecx);
                        Write32(ctx->esi + kStateFrameCode, Read32(ctx->ecx + kStateCode) + Read32(ctx->edx + 4));
                        ctx->eax = 1;
                        goto done;
                    }
                    YieldCheck(ctx);
                }
            }
            YieldCheck(ctx);
        }
    }
    Write32(ctx->esi + kStateFrameCode, 0);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// (frame, result): one name; the object's label jump (slot 14) with it, warning on the
// frame when the label is missing.
GUEST_FUNCTION(0x229a0, script_op_jump_to_label) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->esi = Stack(ctx, 0xC);
    Push(ctx, 0);
    StepNameIntoLocal(ctx, ctx->esi, 0x229cb);
    CallThiscall(ctx, 0x229d8, VirtualTarget(ctx->edi, kJumpToLabelSlot), ctx->edi, Stack(ctx, 0));
    if (ctx->eax == 0) CallCdecl(ctx, 0x229f6, output_device_logf, ctx->esi, kLabelMissingFormat, NameText(Stack(ctx, 0)));
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// Decodes inside the handler's first instructions; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x229b2, script_op_jump_to_label_229b2);
GUEST_UNTRANSLATED_ENTRY(0x229b4, script_op_jump_to_label_229b4);

GUEST_FUNCTION(0x233b0, script_native_enable_probe) { guest::ProbeNative(ctx, true, {0x233db, 0x2345d}); }
// Decodes inside the native; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x233c7, script_native_enable_probe_233c7);
GUEST_UNTRANSLATED_ENTRY(0x2346c, script_native_enable_probe_2346c);
GUEST_UNTRANSLATED_ENTRY(0x2346f, script_native_enable_probe_2346f);

GUEST_FUNCTION(0x23480, script_native_disable_probe) { guest::ProbeNative(ctx, false, {0x234ab, 0x234e5}); }
GUEST_UNTRANSLATED_ENTRY(0x234f7, script_native_disable_probe_234f7);
GUEST_UNTRANSLATED_ENTRY(0x2350b, script_native_disable_probe_2350b);
