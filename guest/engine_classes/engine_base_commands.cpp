// The engine base class's input routines, its stand-alone loop and its command handler.
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3cce0, object_set_language);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x4b040, sleep_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x902e0, object_event_821_call);
GUEST_EXTERN(0x90340, class_link_object104_g);
GUEST_EXTERN(0x91170, class_register_object104_g);
GUEST_EXTERN(0x92010, object_construct_as_object104_g);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kNameEntries = 0x381030;
constexpr uint32_t kYesLetter = 0x448568, kNoLetter = 0x44856c;
constexpr uint32_t kMappingClassNames[] = {0x247e7c, 0x247e5c};
constexpr uint32_t kSlotEventCall = 4;
// Viewport fields and the input object's slots 96 (key, action, value) and 100 (device, ...).
constexpr uint32_t kViewActor = 48, kCompanion = 52, kInputObject = 88;
constexpr uint32_t kSlotInputKey = 24, kSlotInputKeyDevice = 25;

// Whether M's class or one of its super classes is named by one of the two texts.
bool ClassChainNamesMapping(GuestContext* ctx, uint32_t object) {
    for (uint32_t c = Read32(object + 36); c != 0; c = Read32(c + 40)) {
        const uint32_t text = Read32(Read32(kNameEntries) + 4 * Read32(c + 32)) + 12;
        for (uint32_t name : kMappingClassNames) {
            CallCdecl(ctx, name == 0x247e7c ? 0x90d2a : 0x90d3c, wcs_compare_nocase, text, name);
            if (ctx->eax == 0) return true;
        }
        YieldCheck(ctx);
    }
    return false;
}
}  // namespace
}  // namespace guest

// (viewport, character), ret 8: the companion's event of fixed name 820 with the block
// {byte character, result 0}; eax = 1 when the result word is non-zero.
GUEST_FUNCTION(0x90be0, engine_input_char) {
    const uint32_t viewport = Arg(ctx, 0), character = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    ctx->esp -= 8;
    const uint32_t block = ctx->esp;
    HostGuardEnter(ctx, 0x247e18);
    ctx->esi = Read32(viewport + kCompanion);
    ctx->eax = 0;
    if (ctx->esi != 0) {
        Write8(block, static_cast<uint8_t>(character));
        Write32(block + 4, 0);
        CallThiscall(ctx, 0x90c1b, object_find_function_checked, ctx->esi, 820u, 0u);
        CallThiscall(ctx, 0x90c2c, VirtualTarget(ctx->esi, kSlotEventCall), ctx->esi, ctx->eax, block, 0u);
        ctx->eax = Read32(block + 4) != 0 ? 1 : 0;
    }
    HostGuardLeave(ctx);
    ctx->esp += 8;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// The input routines' and the loop's guard pieces: their frame handlers and the pieces'
// catch and throw slots are not known, so the routines keep the guard behaviour through
// the host guard and nothing reaches the pieces below.
GUEST_UNTRANSLATED_ENTRY(0x90c5e, engine_input_char_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x90c72, engine_input_char_unwind_funclet);

// (viewport, i32 key, i32 action, value), ret 16: the yes/no mapping, then the companion's
// key event, then the input object; eax = 1 when the event was taken. esi = the viewport,
// edi = the key, ebx = the companion.
GUEST_FUNCTION(0x90cb0, engine_input_key) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x247e34);
    const uint32_t action = Stack(ctx, 0x18 + kHostGuardBytes), value = Stack(ctx, 0x1c + kHostGuardBytes);
    ctx->esi = Stack(ctx, 0x10 + kHostGuardBytes);
    ctx->edi = Stack(ctx, 0x14 + kHostGuardBytes);
    ctx->ebx = Read32(ctx->esi + kCompanion);
    if (ctx->ebx != 0) {
        uint32_t m = Read32(ctx->esi + kViewActor);
        if (m != 0) m = Read32(m + 2576);
        if (m != 0) m = Read32(m + 1108);
        if (m != 0 && ClassChainNamesMapping(ctx, m)) {
            uint16_t c = static_cast<uint16_t>(ctx->edi);
            if (c >= 0x61 && c <= 0x7a) c = static_cast<uint16_t>(c - 0x20);
            if (c == Read16(kYesLetter)) ctx->edi = 89;
            else if (c == Read16(kNoLetter)) ctx->edi = 78;
        }
        CallThiscall(ctx, 0x90d8e, object_event_821_call, ctx->ebx, ctx->edi, action, value);
        if (ctx->eax != 0) {
            const int32_t key = S32(ctx->edi);
            const uint32_t input = Read32(ctx->esi + kInputObject);
            if (action == 3)
                CallThiscall(ctx, 0x90db4, VirtualTarget(input, kSlotInputKey), input, ctx->edi, action, value);
            if ((key >= 200 && key <= 215) || (key >= 240 && key <= 243)) {
                const uint32_t again = Read32(ctx->esi + kInputObject);
                CallThiscall(ctx, 0x90dde, VirtualTarget(again, kSlotInputKey), again, ctx->edi, action, value);
            }
            ctx->eax = 1;
            goto done;
        }
    }
    {
        const uint32_t input = Read32(ctx->esi + kInputObject);
        CallThiscall(ctx, 0x90e02, VirtualTarget(input, kSlotInputKey), input, ctx->edi, action, value);
        if (ctx->eax == 0) goto done;
        const uint32_t device = ctx->ebx != 0 ? ctx->ebx + 40 : Read32(kLogDevice);
        const uint32_t again = Read32(ctx->esi + kInputObject);
        CallThiscall(ctx, 0x90e2e, VirtualTarget(again, kSlotInputKeyDevice), again, device, ctx->edi, action, value);
        ctx->eax = ctx->eax != 0 ? 1 : 0;
    }
done:
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x90cfd, engine_input_key_90cfd);  // inside an instruction of the mapping
GUEST_UNTRANSLATED_ENTRY(0x90e67, engine_input_key_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x90e7b, engine_input_key_unwind_funclet);

namespace guest {
namespace {
constexpr uint32_t kConfigObject = 0x2c2f00, kRunningWord = 0x2c5144, kExitRequest = 0x2c514c,
                   kCounterTiming = 0x2c5180;
constexpr ClassRef kObject104G{0x448558, 0x91170, 0x90340, 0, 0x230498};
constexpr uint32_t kSlotConfigText = 4, kSlotTick = 22, kSlotInit = 26, kSlotMaxFrameRate = 38;
constexpr uint32_t kFramesPerSecond = 100;

// Pushes an f32 argument.
void PushF32(GuestContext* ctx, float v) {
    Push(ctx, 0);
    WriteF32(ctx->esp, v);
}
// The time-stamp counter in seconds: each half converted signed and, when negative, made
// unsigned by the constant, then hi x C + lo times the seconds per cycle.
double CounterSeconds(GuestContext* ctx) {
    const uint64_t counter = ReadGuestTimestamp(ctx);
    const double c = ReadF64(0x22fdb8);
    const uint32_t hi = static_cast<uint32_t>(counter >> 32), lo = static_cast<uint32_t>(counter);
    double h = static_cast<double>(S32(hi)), l = static_cast<double>(S32(lo));
    if (S32(hi) < 0) h += c;
    if (S32(lo) < 0) l += c;
    return (h * c + l) * static_cast<double>(ReadF32(0x296428));
}
}  // namespace
}  // namespace guest

// (a word it does not read), ret 4: sets the language, creates the engine of the class
// path text and starts it, then ticks it once per frame under the frame-rate cap until the
// running word is cleared or an exit is requested; eax = 0. esi = the engine, edi = the
// frame count. The three guard blocks are the routine, its loop and each frame.
GUEST_FUNCTION(0x92140, engine_standalone_loop) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 512;
    const uint32_t buffer = ctx->esp;
    HostGuardEnter(ctx, 0x24890c);
    const uint32_t config = Read32(kConfigObject);
    CallThiscall(ctx, 0x92171, VirtualTarget(config, kSlotConfigText), config, 0x23173cu, 0x231758u, buffer, 256u, 0u);
    if (ctx->eax != 0) CallCdecl(ctx, 0x92180, object_set_language, buffer);
    ClassGetInline(ctx, kObject104G, 0x92193, 0x921a0);
    CallCdecl(ctx, 0x921b7, class_static_load, ctx->eax, 0u, 0x248974u, 0u, 0x41u, 0u);
    CallCdecl(ctx, 0x921c6, object_construct_as_object104_g, ctx->eax, 0xFFFFFFFFu, 0u, 0u);
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0x921d1, VirtualTarget(ctx->esi, kSlotInit), ctx->esi, 1u);
    HostGuardEnter(ctx, 0x24893c);
    Write32(kRunningWord, 1);
    Call(ctx, 0x921e6, time_seconds);
    {
        double old_time = FpuPop(ctx), last_fps_time = old_time;
        ctx->edi = 0;
        while (Read32(kRunningWord) != 0 && Read32(kExitRequest) == 0) {
            HostGuardEnter(ctx, 0x248954);
            double new_time;
            if (Read32(kCounterTiming) == 0) {
                Call(ctx, 0x92219, tick_seconds);
                new_time = FpuPop(ctx);
            } else {
                new_time = CounterSeconds(ctx);
            }
            PushF32(ctx, static_cast<float>(new_time - old_time));
            ctx->ecx = ctx->esi;
            Call(ctx, 0x92270, VirtualTarget(ctx->esi, kSlotTick));
            old_time = new_time;
            ctx->edi += 1;
            if (new_time - last_fps_time > ReadF64(0x22f438)) {
                WriteF32(ctx->esi + kFramesPerSecond,
                         static_cast<float>(static_cast<double>(S32(ctx->edi)) / (new_time - last_fps_time)));
                ctx->edi = 0;
                last_fps_time = new_time;
            }
            ctx->ecx = ctx->esi;
            Call(ctx, 0x922b8, VirtualTarget(ctx->esi, kSlotMaxFrameRate));
            const float max_rate = static_cast<float>(FpuPop(ctx));
            if (max_rate > ReadF32(0x22a038)) {
                Call(ctx, 0x922d1, time_seconds);
                const double now = FpuPop(ctx);
                const float wait = static_cast<float>(static_cast<double>(ReadF32(0x22f1d4)) /
                                                          static_cast<double>(max_rate) - (now - new_time));
                PushF32(ctx, wait > ReadF32(0x22a038) ? wait : 0.0f);
                Call(ctx, 0x92305, sleep_seconds);
                ctx->esp += 4;
            }
            HostGuardLeave(ctx);
            YieldCheck(ctx);
        }
    }
    Write32(kRunningWord, 0);
    HostGuardLeave(ctx);
    HostGuardLeave(ctx);
    ctx->eax = 0;
    ctx->esp += 512;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x9234f, engine_standalone_loop_rethrow_funclet_9234f);
GUEST_UNTRANSLATED_ENTRY(0x92360, engine_standalone_loop_unwind_funclet_92360);
GUEST_UNTRANSLATED_ENTRY(0x92367, engine_standalone_loop_rethrow_funclet_92367);
GUEST_UNTRANSLATED_ENTRY(0x92370, engine_standalone_loop_92370);  // inside an instruction of a piece
GUEST_UNTRANSLATED_ENTRY(0x92378, engine_standalone_loop_unwind_funclet_92378);
GUEST_UNTRANSLATED_ENTRY(0x9239a, engine_standalone_loop_rethrow_funclet_9239a);
GUEST_UNTRANSLATED_ENTRY(0x923ae, engine_standalone_loop_unwind_funclet_923ae);
