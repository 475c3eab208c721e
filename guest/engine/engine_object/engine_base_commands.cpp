// The engine base class's input routines, its stand-alone loop and its command handler.
#include <initializer_list>

#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11960, class_get_object40);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x120f0, object_iterator_begin);
GUEST_EXTERN(0x12250, wide_string_array_empty);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x14320, mem_cache_dump_command);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x40d20, object_exec_command);
GUEST_EXTERN(0x4ff60, class_get_actor1976);
GUEST_EXTERN(0x90160, class_get_object60);
GUEST_EXTERN(0x90190, class_get_object72_i);
GUEST_EXTERN(0x901c0, class_get_object72_f);
GUEST_EXTERN(0x901f0, class_get_object72_h);
GUEST_EXTERN(0x90220, class_get_object56_d);
GUEST_EXTERN(0x90250, class_get_object1968);
GUEST_EXTERN(0x90280, class_get_object236);
GUEST_EXTERN(0x90f30, cast_to_object60);
GUEST_EXTERN(0x90f90, cast_to_object72_i);
GUEST_EXTERN(0x90ff0, cast_to_object56_d);
GUEST_EXTERN(0x91050, cast_to_object236);
GUEST_EXTERN(0x910b0, cast_to_object1968);
GUEST_EXTERN(0x91110, cast_to_actor1976);
GUEST_EXTERN(0x924a0, url_destroy);
GUEST_EXTERN(0x110020, url_to_text);
GUEST_EXTERN(0x110650, url_parse);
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
// edi = the key, ebx = the companion as the mapping and the key event see it.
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
        // The companion word is read again here: slot 96 may have replaced or removed it.
        const uint32_t companion = Read32(ctx->esi + kCompanion);
        const uint32_t device = companion != 0 ? companion + 40 : Read32(kLogDevice);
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
// frame count. Of the three guard blocks, which one covers what is not told by the pieces'
// names alone: they are taken as the routine (0x24890c), its loop (0x24893c) and each frame
// (0x248954), innermost first in the pieces' address order.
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
            // tree-check f32-rounding-unstored: the description's f32 local MaxRate
            const float max_rate = static_cast<float>(FpuPop(ctx));
            if (max_rate > ReadF32(0x22a038)) {
                Call(ctx, 0x922d1, time_seconds);
                const double now = FpuPop(ctx);
                // W is compared as computed and rounded only as the pushed argument.
                const double wait = static_cast<double>(ReadF32(0x22f1d4)) / static_cast<double>(max_rate) -
                                    (now - new_time);
                PushF32(ctx, wait > ReadF32(0x22a038) ? static_cast<float>(wait) : 0.0f);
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

namespace guest {
namespace {
constexpr uint32_t kCoreCommandObject = 0x2c2f10, kPlatformCommandObject = 0x2c2f0c, kMemCache = 0x3855d0;
constexpr uint32_t kTraceFlag = 0x3850b0, kTraceNames = 0x385134, kTraceNameCount = 0x385138;
constexpr uint32_t kObjectCount = 0x385120, kObjectData = 0x38511c, kEmptyText = 0x2298a8;
constexpr uint32_t kSlotClientCommand = 27, kSlotSetAndReport = 29, kSlotObjectSize = 23;
// Frame: ebx, esi, edi, ebp pushed, then the URL (68 bytes), its text (12) and the
// iterator (8), then the host guard.
constexpr uint32_t kUrl = kHostGuardBytes, kUrlText = kUrl + 68, kIterator = kUrlText + 12;
constexpr uint32_t kCommandArg = kIterator + 8 + 16 + 4, kDeviceArg = kCommandArg + 4;

uint32_t WideText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyText : Read32(string); }

// The URL of the rest of the command, field by field.
void DumpUrl(GuestContext* ctx, uint32_t rest, uint32_t device) {
    const uint32_t url = ctx->esp + kUrl, text = ctx->esp + kUrlText;
    CallThiscall(ctx, 0x92690, url_parse, url, 0u, rest, 0u);
    if (Read32(url + 64) == 0) {
        CallCdecl(ctx, 0x926a3, output_device_logf, device, 0x248e2cu);
    } else {
        CallCdecl(ctx, 0x926c5, output_device_logf, device, 0x248f40u, WideText(url));
        CallCdecl(ctx, 0x926e5, output_device_logf, device, 0x248f1cu, WideText(url + 12));
        CallCdecl(ctx, 0x926f6, output_device_logf, device, 0x248ef8u, Read32(url + 24));
        CallCdecl(ctx, 0x92716, output_device_logf, device, 0x248ed4u, WideText(url + 28));
        CallCdecl(ctx, 0x92727, output_device_logf, device, 0x248eb0u, Read32(url + 44));
        for (ctx->ebp = 0; S32(ctx->ebp) < S32(Read32(url + 44)); ++ctx->ebp) {
            CallCdecl(ctx, 0x9274f, output_device_logf, device, 0x248e88u, ctx->ebp,
                      WideText(Read32(url + 40) + 12 * ctx->ebp));
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0x92777, output_device_logf, device, 0x248e64u, WideText(url + 52));
        // The text routine takes the result and a force flag, 0 as its other callers pass.
        CallThiscall(ctx, 0x92786, url_to_text, url, text, 0u);
        CallCdecl(ctx, 0x92798, output_device_logf, device, 0x248e3cu, uint32_t{Read16(WideText(text))});
        CallThiscall(ctx, 0x927a2, wide_string_destroy, text);
    }
    CallThiscall(ctx, 0x927ab, url_destroy, url);
}

// The trace listing: the header, each traced name, the closing text, to both devices.
void ListTrace(GuestContext* ctx, uint32_t device) {
    CallCdecl(ctx, 0x9290d, output_device_logf_event, Read32(kLogDevice), 760u, 0x248d54u);
    CallCdecl(ctx, 0x92919, output_device_logf, device, 0x248d54u);
    for (ctx->ebp = 0; S32(ctx->ebp) < S32(Read32(kTraceNameCount)); ++ctx->ebp) {
        const uint32_t name = WideText(Read32(kTraceNames) + 12 * ctx->ebp);
        CallCdecl(ctx, 0x9295a, output_device_logf_event, Read32(kLogDevice), 760u, 0x235788u, name);
        CallCdecl(ctx, 0x9296c, output_device_logf, device, 0x235788u, WideText(Read32(kTraceNames) + 12 * ctx->ebp));
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x92995, output_device_logf_event, Read32(kLogDevice), 760u, 0x248d44u);
    CallCdecl(ctx, 0x929a1, output_device_logf, device, 0x248d44u);
}

// Whether the object's class chain holds the class of the getter.
bool IsA(GuestContext* ctx, uint32_t object, GuestFunction getter, uint32_t getter_return) {
    Call(ctx, getter_return, getter);
    CallThiscall(ctx, getter_return + 9, class_is_a, object, ctx->eax);
    return ctx->eax != 0;
}
uint32_t Size92(GuestContext* ctx, uint32_t object, uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(object, kSlotObjectSize), object);
    return ctx->eax;
}

// The object statistics over every object40: thirteen wrapping counters, then K / N.
void ObjectStatistics(GuestContext* ctx, uint32_t device) {
    enum { kTotal, kC72i, kC72h, kC72f, kA56, kV96, kV120, kW, kK96, kP1, kP2, kN, kK, kCount };
    static constexpr uint32_t kFormats[kCount] = {0x248cf4, 0x248cb0, 0x248c70, 0x248c3c, 0x248c00,
                                                  0x248bb0, 0x248b68, 0x248b34, 0x248b00, 0x248ab8,
                                                  0x248a78, 0x248a50, 0x248a24};
    uint32_t n[kCount] = {};
    const uint32_t iterator = ctx->esp + kIterator;
    Call(ctx, 0x929c3, class_get_object40);
    CallThiscall(ctx, 0x929d0, object_iterator_begin, iterator, ctx->eax);
    while (S32(Read32(iterator + 4)) < S32(Read32(kObjectCount))) {
        ctx->esi = Read32(Read32(kObjectData) + 4 * Read32(iterator + 4));
        if (IsA(ctx, ctx->esi, class_get_object60, 0x92a01)) {
            CallCdecl(ctx, 0x92a1a, cast_to_object60, ctx->esi);
            ctx->edi = ctx->eax;
            n[kTotal] += Size92(ctx, ctx->edi, 0x92a23);
            if (IsA(ctx, ctx->esi, class_get_object72_i, 0x92a31)) {
                CallCdecl(ctx, 0x92a4a, cast_to_object72_i, ctx->esi);
                if (Read32(ctx->eax + 64) != 0) n[kC72i] += Size92(ctx, ctx->edi, 0x92a5d);
                else n[kTotal] -= Size92(ctx, ctx->edi, 0x92a6d);
            } else if (IsA(ctx, ctx->esi, class_get_object72_h, 0x92a7d)) {
                n[kC72h] += Size92(ctx, ctx->edi, 0x92a94);
            } else if (IsA(ctx, ctx->esi, class_get_object72_f, 0x92aa2)) {
                n[kC72f] += Size92(ctx, ctx->edi, 0x92ab9);
            }
        }
        if (IsA(ctx, ctx->esi, class_get_object56_d, 0x92ac7)) {
            CallCdecl(ctx, 0x92ae0, cast_to_object56_d, ctx->esi);
            n[kA56] += 2 * Read32(ctx->eax + 48);
        }
        if (IsA(ctx, ctx->esi, class_get_object236, 0x92af2)) {
            CallCdecl(ctx, 0x92b0b, cast_to_object236, ctx->esi);
            n[kV96] += 96 * Read32(ctx->eax + 176);
            n[kV120] += 120 * Read32(ctx->eax + 188);
        }
        if (IsA(ctx, ctx->esi, class_get_object1968, 0x92b2e)) {
            CallCdecl(ctx, 0x92b47, cast_to_object1968, ctx->esi);
            n[kW] += Read32(ctx->eax + 256);
        }
        if (IsA(ctx, ctx->esi, class_get_actor1976, 0x92b55) && (Read8(ctx->esi + 392) & 1) == 0) {
            n[kN] += 1;
            CallCdecl(ctx, 0x92b77, cast_to_actor1976, ctx->esi);
            const uint32_t k = Read32(ctx->eax + 1848);
            n[kK] += k;
            n[kK96] += 96 * k;
            if ((Read8(ctx->eax + 1820) & 2) != 0) {
                if (const uint32_t p = Read32(ctx->eax + 1892); p != 0) n[kP1] += 44 * Read32(p + 64);
                if (const uint32_t q = Read32(ctx->eax + 1900); q != 0) n[kP2] += 44 * Read32(q + 64);
            }
        }
        CallThiscall(ctx, 0x92bd4, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
    for (int i = 0; i < kCount; ++i)
        CallCdecl(ctx, 0x92bf0 + 0xc * static_cast<uint32_t>(i), output_device_logf, device, kFormats[i], n[i]);
    // K / N in floating point: with no actor counted, 0 / 0 gives a NaN as the guest's does.
    uint64_t ratio;
    const double r = static_cast<double>(S32(n[kK])) / static_cast<double>(S32(n[kN]));
    __builtin_memcpy(&ratio, &r, 8);
    CallCdecl(ctx, 0x92cb2, output_device_logf, device, 0x2489f0u, static_cast<uint32_t>(ratio),
              static_cast<uint32_t>(ratio >> 32));
}
}  // namespace

// this-call on the engine's command interface (T, D), ret 8: the handler chain, then the
// five keywords; eax = 1 when the command was taken. Entry 1 (0x9281b) is the report to
// D in the trace switch's sub-word case: the frame as the routine's; that case's message
// is its own text, so the entry reports it whatever edi holds (edi = the message here).
static void engine_base_command_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        ctx->edi = 0x248dd0;
        goto report_to_device;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 88;
    HostGuardEnter(ctx, 0x2489d4);
    ctx->ebx = ctx->ecx - 40;  // the engine
    ctx->esi = Read32(kCoreCommandObject);
    if (ctx->esi != 0) {
        const uint32_t face = ctx->esi + 40;
        CallThiscall(ctx, 0x92566, VirtualTarget(face, 0), face, Stack(ctx, kCommandArg), Stack(ctx, kDeviceArg));
        if (ctx->eax != 0) goto taken;
    }
    CallCdecl(ctx, 0x9257e, object_exec_command, Stack(ctx, kCommandArg), Stack(ctx, kDeviceArg));
    if (ctx->eax != 0) goto taken;
    CallThiscall(ctx, 0x92595, mem_cache_dump_command, kMemCache, Stack(ctx, kCommandArg), Stack(ctx, kDeviceArg));
    if (ctx->eax != 0) goto taken;
    ctx->esi = Read32(kPlatformCommandObject);
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0x925b6, VirtualTarget(ctx->esi, 0), ctx->esi, Stack(ctx, kCommandArg),
                     Stack(ctx, kDeviceArg));
        if (ctx->eax != 0) goto taken;
    }
    ctx->esi = Read32(ctx->ebx + 64);
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0x925d6, VirtualTarget(ctx->esi, kSlotClientCommand), ctx->esi, Stack(ctx, kCommandArg),
                     Stack(ctx, kDeviceArg));
        if (ctx->eax != 0) goto taken;
    }
    for (uint32_t member : {68u, 72u}) {
        ctx->esi = Read32(ctx->ebx + member);
        if (ctx->esi == 0) continue;
        const uint32_t face = ctx->esi + 40;
        CallThiscall(ctx, member == 68 ? 0x925f9 : 0x9261c, VirtualTarget(face, 0), face, Stack(ctx, kCommandArg),
                     Stack(ctx, kDeviceArg));
        if (ctx->eax != 0) goto taken;
    }
    ctx->ebp = ctx->esp + kCommandArg;  // T, moved past each matched keyword
    CallCdecl(ctx, 0x92637, parse_command_word, ctx->ebp, 0x248fa4u);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x92649, VirtualTarget(ctx->ebx, kSlotSetAndReport), ctx->ebx, 1u);
        CallThiscall(ctx, 0x92658, output_device_log, Stack(ctx, kDeviceArg), 0x248f78u);
        goto taken;
    }
    CallCdecl(ctx, 0x92667, parse_command_word, ctx->ebp, 0x248f64u);
    if (ctx->eax != 0) {
        DumpUrl(ctx, Stack(ctx, kCommandArg), Stack(ctx, kDeviceArg));
        goto taken;
    }
    CallCdecl(ctx, 0x927c0, parse_command_word, ctx->ebp, 0x248e20u);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x927d3, parse_command_word, ctx->ebp, 0x248e18u);
        if (ctx->eax != 0) {
            Write32(kTraceFlag, 0);
            ctx->edi = 0x248dd0;
        } else {
            Write32(kTraceFlag, 1);
            ctx->edi = 0x248d88;
        }
        CallThiscall(ctx, 0x927fe, wide_string_array_empty, kTraceNames, 0u);
        CallCdecl(ctx, 0x9280f, output_device_logf_event, Read32(kLogDevice), 760u, ctx->edi);
        goto report_to_device;
    }
    CallCdecl(ctx, 0x92840, parse_command_word, ctx->ebp, 0x248d74u);
    if (ctx->eax != 0) {
        ListTrace(ctx, Stack(ctx, kDeviceArg));
        goto taken;
    }
    CallCdecl(ctx, 0x92853, parse_command_word, ctx->ebp, 0x248d34u);
    if (ctx->eax != 0) {
        ObjectStatistics(ctx, Stack(ctx, kDeviceArg));
        goto taken;
    }
    ctx->eax = 0;
    goto leave;
report_to_device:  // 0x9281b
    CallCdecl(ctx, 0x92829, output_device_logf_event, Stack(ctx, kDeviceArg), 760u, ctx->edi);
taken:
    ctx->eax = 1;
leave:
    HostGuardLeave(ctx);
    ctx->esp += 88;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0x92520, engine_base_command) { engine_base_command_body(ctx, 0); }
GUEST_ENTRY(0x9281b, engine_base_command_9281b) { engine_base_command_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x92c75, engine_base_command_92c75);  // inside an instruction of the statistics output
GUEST_UNTRANSLATED_ENTRY(0x92cc5, engine_base_command_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x92cd9, engine_base_command_unwind_funclet);
