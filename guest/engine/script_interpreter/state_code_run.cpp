// The state-code run of an actor and the text of its position in the state code.
// The run's guard keeps its locals below ebp: the saved esp at ebp-0x10, the caught text at
// ebp-0x18 and the throw slot at ebp-0x14, the actor at ebp-0x1c and the remembered state
// at ebp-0x20 (for its name funclet), and under them the statements' 1,024-byte scratch
// for their values (a statement's value is at most that, as in the interpreter's own
// statement loop), from ebp-0x420; its stack argument at ebp+8 is the latent-action poll's
// result. The slots and the calls' return addresses are chosen inside each routine.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x36930, cast_to_class_object1160);
GUEST_EXTERN(0x138d0, wcs_format_1024);

namespace guest {
namespace {
constexpr uint32_t kStateFrame = 12, kFlags392 = 392, kRoleByte = 453, kLevel = 508;
constexpr uint32_t kFrameNode = 4, kCodePointer = 12, kCurrentState = 24, kLatentAction = 36;
constexpr uint32_t kStateCode = 72, kStateFlags = 128, kLabelTable = 132;
constexpr uint32_t kLevelScriptCycles = 4456;
constexpr uint32_t kCycleNesting = 0x2c5154, kCycleTotal = 0x2c2ee4, kTimingSwitch = 0x2c5180;
constexpr uint32_t kNameTable = 0x381030, kPositionFormat = 0x251de0;
constexpr uint32_t kRunName = 0x251e64, kRunStatesFormat = 0x251e10;
constexpr uint32_t kScratchBytes = 0x400, kRunLocals = 20 + kScratchBytes;
constexpr int32_t kActorSlot = -0x1c, kStateSlot = -0x20, kScratchSlot = -0x420;
constexpr uint32_t kMostChanges = 5;  // the fifth change of state stops the run

uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
uint32_t Slot(GuestContext* ctx, int32_t slot) { return ctx->ebp + static_cast<uint32_t>(slot); }
}  // namespace
}  // namespace guest

// cdecl (object) -> eax = a temporary wide text: the name of the nearest label at or before
// the code pointer of the object's state, the distance from it and the latent-action word;
// empty when the frame's node is not a state or the code pointer is 0.
GUEST_FUNCTION(0xefff0, state_code_position_text) {
    const uint32_t object = Arg(ctx, 0);
    Call(ctx, 0xefffb, temp_wide_buffer_next);
    const uint32_t buffer = ctx->eax;
    Write16(buffer, 0);
    const uint32_t frame = Read32(object + kStateFrame);
    CallCdecl(ctx, 0xf0018, cast_to_class_object1160, Read32(frame + kFrameNode));
    const uint32_t state = ctx->eax, latent = Read32(frame + kLatentAction), code = Read32(frame + kCodePointer);
    if (state != 0 && code != 0) {
        const uint32_t start = Read32(state + kStateCode), offset = code - start;
        uint32_t best = 0x7FFFFFFF, label = 0;
        for (uint32_t entry = start + Read16(state + kLabelTable); Read32(entry) != 0; entry += 8) {
            const int32_t d = S32(offset - Read32(entry + 4));
            if (d >= 0 && d < S32(best)) {
                best = static_cast<uint32_t>(d);
                label = Read32(entry);
            }
            YieldCheck(ctx);
        }
        const uint32_t name_text = Read32(Read32(kNameTable) + 4 * label) + 12;
        CallCdecl(ctx, 0xf0078, wcs_format_1024, buffer, kPositionFormat, name_text, best, latent);
    }
    ctx->eax = buffer;
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xf0000, state_code_position_text_f0000);
GUEST_UNTRANSLATED_ENTRY(0xf0001, state_code_position_text_f0001);
GUEST_UNTRANSLATED_ENTRY(0xf000f, state_code_position_text_f000f);
GUEST_UNTRANSLATED_ENTRY(0xf001d, state_code_position_text_f001d);
GUEST_UNTRANSLATED_ENTRY(0xf002d, state_code_position_text_f002d);
GUEST_UNTRANSLATED_ENTRY(0xf0078, state_code_position_text_f0078);

// this-call (poll result), ret 4: the pending latent action polled, then the state's
// statements one after another until the code stops, a latent action starts, +392 bit 0
// is set or the state has changed five times; timed in the script cycle counters.
GUEST_FUNCTION(0xf0090, object_run_state_code) {
    GuardFrameEnter(ctx, 0x1a2f10, kRunLocals);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi;
    Write32(Slot(ctx, kActorSlot), actor);
    SetTryState(ctx, 0);
    const auto leave = [ctx] {
        SetTryState(ctx, -1);
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    };
    uint32_t frame = Read32(actor + kStateFrame);
    if (frame == 0) return leave();
    if (Read8(actor + kRoleByte) <= 3 && (Read8(Read32(frame + kCurrentState) + kStateFlags) & 0x4) == 0)
        return leave();
    CallThiscall(ctx, 0xf00e3, VirtualTarget(actor, 12), actor);
    if (ctx->eax != 0) return leave();
    Write32(Slot(ctx, kStateSlot), Read32(frame + kCurrentState));
    if (Read32(kCycleNesting) == 0) {
        Write32(kCycleNesting, 1);
        Write32(kCycleTotal, Read32(kCycleTotal) - CycleReading(ctx));
        const uint32_t counter = Read32(actor + kLevel) + kLevelScriptCycles;
        Write32(counter, Read32(counter) - CycleReading(ctx));
    } else {
        Write32(kCycleNesting, Read32(kCycleNesting) + 1);
    }
    if (const uint32_t latent = Read32(frame + kLatentAction); latent != 0) {
        PushArgs(ctx, frame, ctx->ebp + 8);
        ctx->ecx = actor;
        Call(ctx, 0xf0148, Read32(kScriptNativeTable + 4 * latent));
    }
    // The scratch starts as an empty value, as the interpreter's does.
    for (uint32_t i = 0; i < 12; i += 4) Write32(Slot(ctx, kScratchSlot) + i, 0);
    for (uint32_t changes = 0; (Read8(actor + kFlags392) & 1) == 0;) {
        frame = Read32(actor + kStateFrame);
        if (Read32(frame + kCodePointer) == 0 || Read32(frame + kLatentAction) != 0) break;
        ScriptFrameStep(ctx, frame, Slot(ctx, kScratchSlot), actor, 0xf0183);
        if (const uint32_t state = Read32(frame + kCurrentState); state != Read32(Slot(ctx, kStateSlot))) {
            Write32(Slot(ctx, kStateSlot), state);
            if (++changes == kMostChanges) break;
        }
        YieldCheck(ctx);
    }
    Write32(kCycleNesting, Read32(kCycleNesting) - 1);
    if (Read32(kCycleNesting) == 0) {
        const uint32_t counter = Read32(actor + kLevel) + kLevelScriptCycles;
        Write32(counter, Read32(counter) + CycleReading(ctx) - 34);
        Write32(kCycleTotal, Read32(kCycleTotal) + CycleReading(ctx) - 34);
    }
    return leave();
}
GUEST_RETHROW_FUNCLET(0xf01e3, object_run_state_code_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The state form: the routine's name, then the actor's, the remembered state's and the
// current state's full names with the actor's position text; then the rethrow.
GUEST_FUNCTION(0xf01f7, object_run_state_code_unwind_funclet) {
    PushArgs(ctx, kGuardNameFormat, kRunName);
    Call(ctx, 0xf0206, error_history_append_unwind);
    ctx->esp += 8;
    CallCdecl(ctx, 0xf0211, state_code_position_text, Read32(Slot(ctx, kActorSlot)));
    Push(ctx, ctx->eax);
    const uint32_t actor = Read32(Slot(ctx, kActorSlot));
    CallThiscall(ctx, 0xf0224, object_full_name, Read32(Read32(actor + kStateFrame) + kCurrentState), 0u);
    Push(ctx, ctx->eax);
    CallThiscall(ctx, 0xf0230, object_full_name, Read32(Slot(ctx, kStateSlot)), 0u);
    Push(ctx, ctx->eax);
    CallThiscall(ctx, 0xf023c, object_full_name, actor, 0u);
    PushArgs(ctx, kRunStatesFormat, ctx->eax);
    Call(ctx, 0xf0247, error_history_append_unwind);
    ctx->esp += 20;  // the format and its four values
    PushArgs(ctx, 0u, 0u);
    Call(ctx, 0xf0252, guest_cxx_throw);
    Unreachable(ctx, 0xf0252);
}
