// The state-change native: moves the running object into a named state (through its
// slot 13) when that is a change, then to a label (slot 14, label 100 when none is given),
// warning on the frame about a missing state or label. Objects with the trace flag write
// a line about each real request, and its outcome when it failed, to the log device.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x238f0, find_field_by_name_text);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x239c0, wide_string_append);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);

namespace guest {
namespace {
constexpr uint32_t kAlwaysChangeName = 0x38103c;
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kTraceEvent = 795;
constexpr uint32_t kObjectStateFrame = 12, kObjectFlags = 28, kObjectName = 32, kObjectClass = 36;
constexpr uint32_t kTraceFlag = 0x8000000;
constexpr uint32_t kStateFrameState = 24, kStateName = 32, kPropertyOffset = 72;
constexpr uint32_t kChangeStateSlot = 13, kJumpToLabelSlot = 14;
constexpr uint32_t kDefaultLabel = 100, kFlaggedStateRequest = 675;
// Trace texts.
constexpr uint32_t kTraceHeadFormat = 0x22fb20, kTraceGotoState = 0x22fb10, kTraceGotoStateAgain = 0x22fb00;
constexpr uint32_t kTraceLabel = 0x22fafc, kTraceFrom = 0x22faec, kTraceCommentOpen = 0x22fae4;
constexpr uint32_t kTraceCommentClose = 0x22fae0, kTraceTo = 0x22fad4, kTraceLineFormat = 0x229994;
constexpr uint32_t kTraceOutcomeFormat = 0x22fa98, kTraceNotFound = 0x22faa4, kTraceChangedAgain = 0x22fabc;
constexpr uint32_t kTracePropertyName = 0x22f9f4, kTraceObjectFormat = 0x22f9d8, kTraceNoObject = 0x22f9e8;
constexpr uint32_t kLabelMissingFormat = 0x22fa50, kStateMissingFormat = 0x22fa08;
constexpr uint32_t kWideStringDestroy = 0x12000;

}  // namespace
}  // namespace guest

// Private form: ebx = the string to extend, esi = the object, one stack argument (a name
// index) that the caller removes; keeps ebx, esi, edi, ebp. Appends the name's text; the
// name kept at 0x38103c is shown instead as the object that the property named by the
// text at 0x22f9f4 refers to.
GUEST_FUNCTION(0x25f90, state_trace_append_name) {
    Push(ctx, ctx->edi);
    ctx->esp -= 12;   // the formatted text
    ctx->edi = Stack(ctx, 0x14);   // the name
    if (ctx->edi == Read32(kAlwaysChangeName)) {
        CallCdecl(ctx, 0x25fb8, find_field_by_name_text, Read32(ctx->esi + kObjectClass), kTracePropertyName);
        if (ctx->eax != 0) {
            const uint32_t target = Read32(ctx->esi + Read32(ctx->eax + kPropertyOffset));
            CallCdecl(ctx, 0x26000, wide_string_printf, ctx->esp, kTraceObjectFormat,
                      target != 0 ? NameText(Read32(target + kObjectName)) : kTraceNoObject);
            CallThiscall(ctx, 0x26011, wide_string_append_text, ctx->ebx, CountedText(ctx->esp));
            DestroyTemporary(ctx, ctx->esp, 0x26030, 0x26039);
            goto done;
        }
    }
    CallThiscall(ctx, 0x2605e, wide_string_append_text, ctx->ebx, NameText(ctx->edi));
done:
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    return Ret(ctx);
}

// (frame, result): state name (preset: the current state's), label, trace code, comment
// string, end-of-parameters byte. Locals, from esp after the prologue: state, +4 label,
// +8 trace code, +0xc the comment, +0x18 the trace line; ebx = the trace line, esi = the
// object, edi = the frame, ebp = the current state's name. Its own unwind actions have no
// address here: the two strings are held by host unwind actions (below the locals) from
// their clearing to their release.
GUEST_FUNCTION(0x26080, script_native_change_state) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 0x24;
    const uint32_t locals = ctx->esp;
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x38);
    {
        const uint32_t frame = Read32(ctx->esi + kObjectStateFrame);
        const uint32_t state = frame != 0 ? Read32(frame + kStateFrameState) : 0;
        ctx->ebp = frame != 0 && state != Read32(ctx->esi + kObjectClass) ? Read32(state + kStateName) : 0;
    }
    Write32(locals, ctx->ebp);
    for (uint32_t i = 4; i < 0x24; i += 4) Write32(locals + i, 0);
    // The comment and the trace line are released if an exception passes: the line first.
    HostUnwindActionEnter(ctx, kWideStringDestroy, locals + 0xC);
    HostUnwindActionEnter(ctx, kWideStringDestroy, locals + 0x18);
    ScriptFrameStep(ctx, ctx->edi, locals, Read32(ctx->edi + 8), 0x26110);
    ScriptFrameStep(ctx, ctx->edi, locals + 4, Read32(ctx->edi + 8), 0x26124);
    ScriptFrameStep(ctx, ctx->edi, locals + 8, Read32(ctx->edi + 8), 0x26138);
    ScriptFrameStep(ctx, ctx->edi, locals + 0xC, Read32(ctx->edi + 8), 0x2614c);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    ctx->ebx = locals + 0x18;
    {
        const uint32_t requested = Read32(locals), label = Read32(locals + 4), code = Read32(locals + 8);
        const bool real_change = requested == Read32(kAlwaysChangeName) || requested != ctx->ebp;
        const bool trace = (Read32(ctx->esi + kObjectFlags) & kTraceFlag) != 0 && real_change;
        auto append_text = [&](uint32_t text, uint32_t ret) {
            CallThiscall(ctx, ret, wide_string_append_text, ctx->ebx, text);
        };
        auto append_name = [&](uint32_t name, uint32_t ret) {
            Push(ctx, name);
            Call(ctx, ret, state_trace_append_name);
            ctx->esp += 4;
        };
        if (trace) {
            CallCdecl(ctx, 0x26197, wide_string_printf, ctx->ebx, kTraceHeadFormat,
                      NameText(Read32(ctx->esi + kObjectName)));
            if (code == 1 || code == 2) {
                append_text(code == 1 ? kTraceGotoState : kTraceGotoStateAgain, 0x261c0);
                append_name(requested, 0x261ca);
                if (label != 0) {
                    append_text(kTraceLabel, 0x261de);
                    append_text(NameText(label), 0x261f2);
                }
                append_text(kTraceFrom, 0x26203);
                append_name(ctx->ebp, 0x2620b);
                if (S32(Read32(locals + 0x10) - 1) >= 1) {   // the comment has a character
                    append_text(kTraceCommentOpen, 0x26227);
                    CallThiscall(ctx, 0x26236, wide_string_append, ctx->ebx, locals + 0xC);
                    append_text(kTraceCommentClose, 0x26244);
                }
            } else {
                append_name(ctx->ebp, 0x2625b);
                append_text(kTraceTo, 0x26269);
                append_name(requested, 0x26273);
                if (label != 0) {
                    append_text(kTraceLabel, 0x26287);
                    append_text(NameText(label), 0x2629b);
                }
            }
            CallCdecl(ctx, 0x262c2, output_device_logf_event, Read32(kLogDevice), kTraceEvent, kTraceLineFormat,
                      CountedText(ctx->ebx));
        }
        ctx->eax = 1;
        if (real_change) CallThiscall(ctx, 0x262e8, VirtualTarget(ctx->esi, kChangeStateSlot), ctx->esi, requested);
        const uint32_t outcome = ctx->eax;
        if (trace && (outcome == 0 || outcome == 2)) {
            CallCdecl(ctx, 0x2633a, output_device_logf_event, Read32(kLogDevice), kTraceEvent, kTraceOutcomeFormat,
                      outcome == 0 ? kTraceNotFound : kTraceChangedAgain, CountedText(ctx->ebx));
        }
        if (outcome == 1) {
            CallThiscall(ctx, 0x26360, VirtualTarget(ctx->esi, kJumpToLabelSlot), ctx->esi,
                         label != 0 ? label : kDefaultLabel);
            if (ctx->eax == 0 && label != 0) {
                CallCdecl(ctx, 0x26398, output_device_logf, ctx->edi, kLabelMissingFormat, NameText(requested),
                          NameText(label));
            }
        }
        if (outcome == 0 && requested != 0 && requested != kFlaggedStateRequest) {
            CallCdecl(ctx, 0x263d5, output_device_logf, ctx->edi, kStateMissingFormat, NameText(requested),
                      NameText(label));
        }
    }
    HostUnwindActionLeave(ctx);
    DestroyTemporary(ctx, ctx->ebx, 0x263f0, 0x263f7);
    HostUnwindActionLeave(ctx);
    DestroyTemporary(ctx, locals + 0xC, 0x26410, 0x26417);
    ctx->esp += 0x24;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
// Decodes inside the native; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x260eb, script_native_change_state_260eb);
GUEST_UNTRANSLATED_ENTRY(0x2615d, script_native_change_state_2615d);
GUEST_UNTRANSLATED_ENTRY(0x26162, script_native_change_state_26162);
GUEST_UNTRANSLATED_ENTRY(0x26187, script_native_change_state_26187);
GUEST_UNTRANSLATED_ENTRY(0x262f1, script_native_change_state_262f1);
GUEST_UNTRANSLATED_ENTRY(0x262fa, script_native_change_state_262fa);
GUEST_UNTRANSLATED_ENTRY(0x2639f, script_native_change_state_2639f);
