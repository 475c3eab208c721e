// The engine file, viewport drawing: one viewport's frame drawn with its view event, the
// pre- and post-draw events, and the two event routines it uses.
#include <bit>

#include "guest/engine/object_system/object_table.h"
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36aa0, wide_string_equals_text);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x948c0, object_event_name77_call);

namespace guest {
namespace {
constexpr uint32_t kRunningWord = 0x2c5144, kTimingSwitch = 0x2c5180;
constexpr uint32_t kViewEventName = 0x448680, kPreDrawEventName = 0x4486c4, kPostDrawEventName = 0x4486a4;
constexpr uint32_t kColourScale = 0x22f334, kLowerBound = 0x22a038, kUpperBound = 0x22f1d4;
constexpr uint32_t kEngineFile = 0x2495c4, kDrawViewportName = 0x249730;
constexpr uint32_t kCountedCallCycles = 34;

// A script event by name: the function found on the receiver, then its slot 16.
void SendEvent(GuestContext* ctx, uint32_t receiver, uint32_t name_word, uint32_t block, uint32_t find_return,
               uint32_t call_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, receiver, Read32(name_word), 0u);
    CallThiscall(ctx, call_return, VirtualTarget(receiver, 16 / 4), receiver, ctx->eax, block, 0u);
}

// The frame of engine_draw_viewport: ebp-based locals, then ebx, esi (the engine), edi (the
// viewport) and the host guard; ebx holds the frame from the rendering interface.
constexpr uint32_t kLocals = 0x60;
constexpr int32_t kViewer = -0x4, kLocation = -0x10, kRotation = -0x1C, kSavedByte = -0x20, kNoModel = -0x24,
                  kBlock = -0x28, kModelResult = -0x5C;
uint32_t At(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
uint32_t Viewport(GuestContext* ctx) { return Read32(ctx->ebp + 8); }

uint32_t Cycles(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

uint32_t ClampedBits(float v) {
    if (v < ReadF32(kLowerBound)) return std::bit_cast<uint32_t>(0.0f);
    if (!(v < ReadF32(kUpperBound))) return std::bit_cast<uint32_t>(1.0f);
    return std::bit_cast<uint32_t>(v);
}

// Steps 21 and 22: the world actor's byte back, the drawing interface's word cleared.
void DrawViewportEnd(GuestContext* ctx) {
    const uint32_t viewport = ctx->edi;
    Write8(Read32(Read32(At(ctx, kViewer)) + 504) + 1664, Read8(At(ctx, kSavedByte)));
    const uint32_t drawer = Read32(viewport + 92);
    if (Read32(drawer + 116) != 0 && (Read8(viewport + 56) & 4) == 0) {
        Write32(drawer + 116, 0);
        if ((Read8(Read32(Read32(At(ctx, kViewer)) + 504) + 1668) & 1) == 0) {
            const uint32_t renderer = Read32(ctx->esi + 68);
            CallThiscall(ctx, 0x95ec2, VirtualTarget(renderer, 152 / 4), renderer, viewport);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 16);
}

// From the rendering interface's slot 96 on (esi the engine, edi the viewport, ebx the frame).
void DrawViewportFromFrame(GuestContext* ctx) {
    const uint32_t viewport = ctx->edi, frame = ctx->ebx;
    uint32_t renderer = Read32(ctx->esi + 68);
    CallThiscall(ctx, 0x95d66, VirtualTarget(renderer, 96 / 4), renderer, frame);
    Write32(Read32(viewport + 84) + 128, Read32(ctx->esi + 68));
    const uint32_t companion = Read32(viewport + 52);
    if (companion != 0) CallThiscall(ctx, 0x95d80, VirtualTarget(companion, 92 / 4), companion, frame);
    const uint32_t context = Read32(viewport + 84);
    CallThiscall(ctx, 0x95d8e, VirtualTarget(context, 92 / 4), context, frame);
    Write32(At(ctx, kBlock), Read32(viewport + 84));
    SendEvent(ctx, Read32(viewport + 48), kPreDrawEventName, At(ctx, kBlock), 0x95da6, 0x95db4);
    if (S32(Read32(frame + 168)) > 0 && S32(Read32(frame + 172)) > 0) {
        bool render = true;
        if (companion != 0) {
            CallThiscall(ctx, 0x95dd0, VirtualTarget(companion, 100 / 4), companion);
            render = ctx->eax != 0;
        }
        if (render) {
            renderer = Read32(ctx->esi + 68);
            CallThiscall(ctx, 0x95de2, VirtualTarget(renderer, 116 / 4), renderer, frame);
        }
    }
    const uint32_t drawer = Read32(viewport + 92);
    CallThiscall(ctx, 0x95df0, VirtualTarget(drawer, 216 / 4), drawer);
    Write32(At(ctx, kBlock), Read32(viewport + 84));
    SendEvent(ctx, Read32(viewport + 48), kPostDrawEventName, At(ctx, kBlock), 0x95e08, 0x95e16);
    if (companion != 0) {
        CallThiscall(ctx, 0x95e26, VirtualTarget(companion, 96 / 4), companion, frame);
        CallThiscall(ctx, 0x95e34, object_event_name77_call, companion, Read32(viewport + 84));
    }
    const uint32_t optional = Read32(ctx->esi + 72);
    if (optional != 0) CallThiscall(ctx, 0x95e48, VirtualTarget(optional, 144 / 4), optional, frame);
    Write32(Read32(viewport + 84) + 128, 0);
    renderer = Read32(ctx->esi + 68);
    CallThiscall(ctx, 0x95e5c, VirtualTarget(renderer, 100 / 4), renderer, frame);
    const uint32_t client = Read32(ctx->esi + 64);
    const uint32_t last = Read32(Read32(client + 44) + 4 * (Read32(client + 48) - 1));
    CallThiscall(ctx, 0x95e7a, VirtualTarget(viewport, 108 / 4), viewport, viewport == last ? Read32(ctx->ebp + 12) : 0u);
    renderer = Read32(ctx->esi + 68);
    CallThiscall(ctx, 0x95e86, VirtualTarget(renderer, 112 / 4), renderer);
    DrawViewportEnd(ctx);
}
}  // namespace
}  // namespace guest

using namespace guest;

// this-call on the view actor (&actor word, &location, &rotation), ret 12: the view event;
// its three in-out parameters come back.
GUEST_FUNCTION(0x95440, actor_event_name68_call) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 28;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t block = ctx->ebp - 28;
    const uint32_t actor = Read32(ctx->ebp + 8), location = Read32(ctx->ebp + 12), rotation = Read32(ctx->ebp + 16);
    Write32(block, Read32(actor));
    for (uint32_t i = 0; i < 12; i += 4) Write32(block + 4 + i, Read32(location + i));
    for (uint32_t i = 0; i < 12; i += 4) Write32(block + 16 + i, Read32(rotation + i));
    SendEvent(ctx, ctx->esi, kViewEventName, block, 0x9549a, 0x954aa);
    Write32(Read32(ctx->ebp + 8), Read32(block));
    for (uint32_t i = 0; i < 12; i += 4) Write32(Read32(ctx->ebp + 12) + i, Read32(block + 4 + i));
    for (uint32_t i = 0; i < 12; i += 4) Write32(Read32(ctx->ebp + 16) + i, Read32(block + 16 + i));
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (word), ret 4: the post-draw event with the word as its parameter block.
GUEST_FUNCTION(0x948c0, object_event_name77_call) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SendEvent(ctx, ctx->esi, kPostDrawEventName, ctx->esp + 8, 0x948d6, 0x948e4);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the engine (viewport, word for the last viewport, two words for the
// viewport's frame start), ret 16: draws the viewport's view once.
GUEST_FUNCTION(0x95900, engine_draw_viewport) {
    if (Read32(kRunningWord) == 0) return Ret(ctx, 16);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Viewport(ctx);
    HostGuardEnter(ctx, kDrawViewportName);
    const uint32_t viewport = ctx->edi;
    const uint32_t actor = Read32(viewport + 48);
    Write32(At(ctx, kViewer), actor);
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(At(ctx, kLocation) + i, Read32(actor + 620 + i));
        Write32(At(ctx, kRotation) + i, Read32(actor + 632 + i));
    }
    CallThiscall(ctx, 0x9596c, actor_event_name68_call, actor, At(ctx, kViewer), At(ctx, kLocation),
                 At(ctx, kRotation));
    if (Read32(At(ctx, kViewer)) == 0) {
        CallCdecl(ctx, 0x95986, guest_assert_fail, 0x24975cu, kEngineFile, 2114u);
        // The report may return (its error device decides); going on would write the saved
        // byte through a world actor read from address 504, so the program stops here.
        FailGuestState(ctx, 0x95900, "engine_draw_viewport: the view event left no viewing actor");
    }
    {
        const uint32_t world = Read32(Read32(At(ctx, kViewer)) + 504);
        Write32(At(ctx, kSavedByte), Read8(world + 1664));
        if (Read32(Read32(viewport + 92) + 116) != 0 && (Read8(viewport + 56) & 4) == 0) Write8(world + 1664, 4);
    }
    Write32(At(ctx, kNoModel), 0);
    {
        const uint32_t model = Read32(Read32(ctx->esi + 104) + 140);
        const uint32_t l = At(ctx, kLocation);
        CallThiscall(ctx, 0x959f0, VirtualTarget(model, 88 / 4), model, At(ctx, kModelResult), 0u, Read32(l),
                     Read32(l + 4), Read32(l + 8), 0u, 0u, 0u, 0u);
        if (ctx->eax == 0) Write32(At(ctx, kNoModel), 1);
    }
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(viewport + 248 + i, Read32(At(ctx, kLocation) + i));
        Write32(viewport + 260 + i, Read32(At(ctx, kRotation) + i));
    }
    if (Read32(ctx->esi + 68) == 0) {
        CallCdecl(ctx, 0x95a3a, guest_assert_fail, 0x249754u, kEngineFile, 2154u);
        // The interface is read again below: should the report return without one, the view
        // frame would be asked of an interface at address 0, through a virtual table read there.
        if (Read32(ctx->esi + 68) == 0)
            FailGuestState(ctx, 0x95900, "engine_draw_viewport: the engine has no rendering interface");
    }

    // The view colours, each component clamped into 0..1. They come from the viewport's
    // actor as it was before the view event (read once, at the start).
    float d[3] = {0.5f, 0.5f, 0.5f}, p[3] = {0.0f, 0.0f, 0.0f};
    if (Read32(Read32(ctx->esi + 64) + 68) != 0) {
        for (uint32_t i = 0; i < 3; ++i) {
            d[i] = static_cast<float>(double(ReadF32(actor + 2552 + 4 * i)) * double(ReadF32(kColourScale)));
            p[i] = ReadF32(actor + 2564 + 4 * i);
        }
    }
    uint32_t dc[3], pc[3];
    for (uint32_t i = 0; i < 3; ++i) dc[i] = ClampedBits(d[i]);
    for (uint32_t i = 0; i < 3; ++i) pc[i] = ClampedBits(p[i]);
    CallThiscall(ctx, 0x95c40, VirtualTarget(viewport, 100 / 4), viewport, dc[0], dc[1], dc[2], 0u, pc[0], pc[1], pc[2],
                 0u, 0u, 0u, 0u, 0u, Read32(At(ctx, kNoModel)), Read32(ctx->ebp + 16), Read32(ctx->ebp + 20));
    if (ctx->eax == 0) return DrawViewportEnd(ctx);

    {
        const uint32_t renderer = Read32(ctx->esi + 68), l = At(ctx, kLocation), r = At(ctx, kRotation);
        CallThiscall(ctx, 0x95c90, VirtualTarget(renderer, 104 / 4), renderer, viewport, Read32(l), Read32(l + 4),
                     Read32(l + 8), Read32(r), Read32(r + 4), Read32(r + 8), 0u);
        ctx->ebx = ctx->eax;
    }
    const uint32_t optional = Read32(ctx->esi + 72);
    if (optional != 0) {
        const uint32_t counter = Read32(ctx->esi + 104) + 4384;
        Write32(counter, Read32(counter) - Cycles(ctx));
        const uint32_t viewer = Read32(At(ctx, kViewer));
        CallThiscall(ctx, 0x95d20, VirtualTarget(optional, 100 / 4), optional, Read32(viewer + 540),
                     Read32(viewer + 544), Read32(viewer + 548), ctx->ebx + 52);
        const uint32_t counter_after = Read32(ctx->esi + 104) + 4384;
        Write32(counter_after, Read32(counter_after) + Cycles(ctx) - kCountedCallCycles);
    }
    DrawViewportFromFrame(ctx);
}
// Entered with the routine's frame as it stands at the slot-96 call: ebp its frame, ebx, esi
// and edi saved and the host guard on top of the stack; esi the engine, edi the viewport,
// ebx the frame (the registers the routine itself keeps there).
GUEST_ENTRY(0x95d5d, engine_draw_viewport_95d5d) { DrawViewportFromFrame(ctx); }
// Nothing reaches the guard pieces: the routine's guard is the host's.
GUEST_UNTRANSLATED_ENTRY(0x95f00, engine_draw_viewport_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x95f14, engine_draw_viewport_unwind_funclet);

// ---- viewport, text and level services ----
//
// Each guarded service's guard is the host's, as the drawing's: nothing reaches the guard
// pieces, which stay untranslated.

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kEmptyText = 0x2298a8, kZero = 0x22a038;
constexpr uint32_t kLogEvent = 760;
constexpr uint32_t kTextEndEventName = 0x4486e8, kCompanionEvent = 833;
constexpr ClassRef kObject296A{0x4483ac, 0x838e0, 0x839a0, 0, 0x230498};

uint32_t Client(GuestContext* ctx) { return Read32(ctx->esi + 64); }
// The first viewport of the engine's client, 0 without a client or a viewport.
uint32_t FirstViewport(GuestContext* ctx) {
    const uint32_t client = Client(ctx);
    if (client == 0 || S32(Read32(client + 48)) < 1) return 0;
    return Read32(Read32(client + 44));
}
void PushEsi(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
}
void PopEsi(GuestContext* ctx, uint32_t pop) {
    ctx->esi = Pop(ctx);
    Ret(ctx, pop);
}
}  // namespace
}  // namespace guest

// this-call on the engine: the engine's slot 128 on the first viewport, its view actor's
// colours fixed for the call.
GUEST_FUNCTION(0x94a90, engine_call_with_fixed_view_colours) {
    PushEsi(ctx);
    HostGuardEnter(ctx, 0x249378);
    // Without a client or a viewport there is nothing to draw.
    const uint32_t viewport = FirstViewport(ctx);
    if (viewport != 0) {
        const uint32_t actor = Read32(viewport + 48);
        uint32_t saved[6];
        for (uint32_t i = 0; i < 6; ++i) saved[i] = Read32(actor + 2552 + 4 * i);
        const float fixed[6] = {0.2f, 0.2f, 0.2f, 0.0f, 0.1f, 0.25f};
        for (uint32_t i = 0; i < 6; ++i) WriteF32(actor + 2552 + 4 * i, fixed[i]);
        CallThiscall(ctx, 0x94b3c, VirtualTarget(ctx->esi, 128 / 4), ctx->esi, viewport, 1u, 0u, 0u);
        for (uint32_t i = 0; i < 6; ++i) Write32(actor + 2552 + 4 * i, saved[i]);
    }
    HostGuardLeave(ctx);
    PopEsi(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x94b8a, engine_call_with_fixed_view_colours_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x94b9e, engine_call_with_fixed_view_colours_unwind_funclet);

// this-call (text 1, text 2, duration), ret 12: two lines on the first view actor until
// its world's time plus the duration.
GUEST_FUNCTION(0x94e10, engine_set_actor_text_lines) {
    PushEsi(ctx);
    HostGuardEnter(ctx, 0x249410);
    const uint32_t args = ctx->esp + kHostGuardBytes + 8;
    const uint32_t viewport = FirstViewport(ctx);
    if (viewport != 0) {
        const uint32_t actor = Read32(viewport + 48);
        const float duration = ReadF32(args + 8);
        if (duration == ReadF32(0x23120c)) SendEvent(ctx, actor, kTextEndEventName, 0, 0x94e6a, 0x94e78);
        CallThiscall(ctx, 0x94e8a, wide_string_assign_text, actor + 3116, Read32(args));
        for (uint32_t i = 0; i < 3; ++i) Write8(actor + 3212 + i, 0xFF);
        CallThiscall(ctx, 0x94ea6, wide_string_assign_text, actor + 3128, Read32(args + 4));
        for (uint32_t i = 0; i < 3; ++i) Write8(actor + 3216 + i, 0xFF);
        WriteF32(actor + 3244, static_cast<float>(double(duration) + ReadF32(Read32(actor + 504) + 1496)));
    }
    HostGuardLeave(ctx);
    PopEsi(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x94eee, engine_set_actor_text_lines_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x94f02, engine_set_actor_text_lines_unwind_funclet);

// this-call on the engine: event 833 to the first viewport's companion object.
GUEST_FUNCTION(0x94fd0, engine_first_viewport_event_833) {
    PushEsi(ctx);
    HostGuardEnter(ctx, 0x249474);
    const uint32_t viewport = FirstViewport(ctx);
    const uint32_t companion = viewport != 0 ? Read32(viewport + 52) : 0;
    if (companion != 0) {
        CallThiscall(ctx, 0x9501e, object_find_function_checked, companion, kCompanionEvent, 0u);
        CallThiscall(ctx, 0x9502c, VirtualTarget(companion, 16 / 4), companion, ctx->eax, 0u, 0u);
    }
    HostGuardLeave(ctx);
    PopEsi(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x95041, engine_first_viewport_event_833_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x95055, engine_first_viewport_event_833_unwind_funclet);

// cdecl (object): the object; one outside object296_a is logged.
GUEST_FUNCTION(0x95330, cast_to_object296_a_logged) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    ClassGetInline(ctx, kObject296A, 0x95350, 0x9535a);
    const uint32_t wanted = ctx->eax;
    // The walk's back edge is a yield point, as every loop's.
    const bool found = ctx->esi != 0 && ClassChainHolds(ctx, Read32(ctx->esi + 36), wanted);
    if (!found) {
        uint32_t text = 0x22aab8;
        if (ctx->esi != 0) {
            CallThiscall(ctx, 0x95390, object_full_name, ctx->esi, 0u);
            text = ctx->eax;
        }
        CallCdecl(ctx, 0x953b0, output_device_logf, Read32(kErrorDevice), 0x22aa88u, text,
                  objects::NameText(Read32(wanted + 32)));
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// (viewport, text, word A, word B), ret 16: the viewport's queued text and its two words.
GUEST_FUNCTION(0x95f30, engine_set_viewport_text) {
    Push(ctx, ctx->esi);
    HostGuardEnter(ctx, 0x249768);
    const uint32_t args = ctx->esp + kHostGuardBytes + 8;
    if (Read32(args) == 0) {
        CallCdecl(ctx, 0x95f5c, guest_assert_fail, 0x2497a4u, kEngineFile, 2304u);
        // Should the report return, the text and the two words would be written through
        // address 0, so the program stops here.
        FailGuestState(ctx, 0x95f30, "engine_set_viewport_text: no viewport");
    }
    CallCdecl(ctx, 0x95f68, cast_to_object296_a_logged, Read32(args));
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0x95f7a, wide_string_assign_text, ctx->esi + 184, Read32(args + 4));
    Write32(ctx->esi + 180, Read32(args + 12));
    Write32(ctx->esi + 196, Read32(args + 8));
    HostGuardLeave(ctx);
    PopEsi(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x95fb5, engine_set_viewport_text_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x95fc9, engine_set_viewport_text_unwind_funclet);

// this-call on the engine -> st(0): the level's world float +1488 (zero without a level).
GUEST_FUNCTION(0x95ff0, engine_world_float_1488) {
    PushEsi(ctx);
    HostGuardEnter(ctx, 0x2497ac);
    const uint32_t level = Read32(ctx->esi + 104);
    if (level == 0) {
        FldF32(ctx, kZero);
    } else {
        CallThiscall(ctx, 0x96040, checked_member_cast, level);
        FldF32(ctx, ctx->eax + 1488);
    }
    HostGuardLeave(ctx);
    PopEsi(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x96071, engine_world_float_1488_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x96085, engine_world_float_1488_unwind_funclet);

// this-call on the engine -> st(0): the world float +1492; a zero one gives the default.
GUEST_FUNCTION(0x960c0, engine_world_float_1492) {
    PushEsi(ctx);
    const uint32_t level = Read32(ctx->esi + 104);
    if (level == 0) {
        FldF32(ctx, kZero);
    } else {
        CallThiscall(ctx, 0x960e0, checked_member_cast, level);
        if (ReadF32(ctx->eax + 1492) == ReadF32(kZero)) {
            FldF32(ctx, 0x23e19c);
        } else {
            CallThiscall(ctx, 0x96100, checked_member_cast, Read32(ctx->esi + 104));
            FldF32(ctx, ctx->eax + 1492);
        }
    }
    PopEsi(ctx, 0);
}

namespace guest {
namespace {
// (viewport, flags byte, two words) with this the engine, ret 16.
void Slot140Request(GuestContext* ctx) {
    PushEsi(ctx);
    HostGuardEnter(ctx, 0x2497f4);
    const uint32_t args = ctx->esp + kHostGuardBytes + 8;
    const uint32_t viewport = Read32(args), flags = Read8(args + 4);
    const uint32_t client = Client(ctx);
    bool done = false;
    if ((flags & 8) != 0 && client != 0 && Read32(client + 48) == 1 && Read32(ctx->esi + 104) != 0) {
        const uint32_t first = Read32(Read32(client + 44));
        CallThiscall(ctx, 0x96272, VirtualTarget(first, 96 / 4), first);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x96280, checked_member_cast, Read32(ctx->esi + 104));
            CallThiscall(ctx, 0x96290, wide_string_equals_text, ctx->eax + 1600, kEmptyText);
            if (ctx->eax == 1 && Read32(client + 204) == 0 && (Read8(Read32(viewport + 48) + 2706) & 0x20) == 0 &&
                (Read8(viewport + 56) & 2) == 0) {
                CallThiscall(ctx, 0x962c0, VirtualTarget(viewport, 140 / 4), viewport, 1u, 1u, 1u);
                done = true;
            }
        }
    }
    if (!done && (flags & 0x10) != 0 && Read32(client + 60) == 0)
        CallThiscall(ctx, 0x962e0, VirtualTarget(viewport, 140 / 4), viewport, 0u, 0u, 0u);
    HostGuardLeave(ctx);
    PopEsi(ctx, 16);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x96220, engine_viewport_slot140_request) { Slot140Request(ctx); }
GUEST_ENTRY(0x9621d, engine_viewport_slot140_request_9621d) { return TailCall(ctx, engine_viewport_slot140_request); }
GUEST_UNTRANSLATED_ENTRY(0x962f8, engine_viewport_slot140_request_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9630c, engine_viewport_slot140_request_unwind_funclet);

// cdecl (client, level, URL, flags): each viewport set up in the level; failures logged
// with the level's reason.
GUEST_FUNCTION(0x956c0, log_object_list_texts) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    const uint32_t client = Read32(ctx->ebp + 8), level = Read32(ctx->ebp + 12);
    HostGuardLineEnter(ctx, 0x2495ec, 0x22a69c, {kLineStringTextAt, level + 88});  // the level's text
    const uint32_t reason = ctx->ebp - 12;
    for (uint32_t i = 0; S32(i) < S32(Read32(client + 48)); ++i) {
        const uint32_t viewport = Read32(Read32(client + 44) + 4 * i);
        Write32(reason, 0);
        Write32(reason + 4, 0);
        Write32(reason + 8, 0);
        CallCdecl(ctx, 0x9571c, output_device_logf_event, Read32(kLogDevice), kLogEvent, 0x249620u,
                  objects::NameText(Read32(viewport + 32)));
        CallThiscall(ctx, 0x9573a, VirtualTarget(level, 172 / 4), level, viewport, 2u, Read32(ctx->ebp + 16), reason,
                     Read32(ctx->ebp + 20));
        if (ctx->eax == 0) {
            const uint32_t text = Read32(reason + 4) != 0 ? Read32(reason) : kEmptyText;
            CallCdecl(ctx, 0x95762, output_device_logf, Read32(kErrorDevice), kGuardNameFormat, text);
        }
        CallThiscall(ctx, 0x95770, wide_string_destroy, reason);
        YieldCheck(ctx);
    }
    HostGuardLineLeave(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x9579d, log_object_list_texts_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x957b1, log_object_list_texts_unwind_funclet);

// this-call on the engine: on one particular level, its two named actors are marked.
GUEST_FUNCTION(0x95800, level_mark_named_actors) {
    PushEsi(ctx);
    const uint32_t level = Read32(ctx->esi + 104);
    CallThiscall(ctx, 0x95814, object_full_name, level, 0u);
    CallCdecl(ctx, 0x95822, wcs_compare_nocase, ctx->eax, 0x249700u);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x95836, output_device_logf, Read32(kLogDevice), 0x2496d8u);
        CallThiscall(ctx, 0x95840, checked_member_cast, level);
        for (uint32_t a = Read32(ctx->eax + 1728); a != 0; a = Read32(a + 1356)) {
            const uint32_t name = objects::NameText(Read32(a + 32));
            CallCdecl(ctx, 0x95866, wcs_compare_nocase, name, 0x2496b8u);
            bool marked = ctx->eax == 0;
            if (!marked) {
                CallCdecl(ctx, 0x95876, wcs_compare_nocase, name, 0x249698u);
                marked = ctx->eax == 0;
            }
            if (marked) {
                CallCdecl(ctx, 0x95890, output_device_logf_event, Read32(kLogDevice), kLogEvent, 0x249680u, name);
                Write32(a + 1384, Read32(a + 1384) | 0x80);
            }
            YieldCheck(ctx);
        }
    }
    CallThiscall(ctx, 0x958c0, object_full_name, Read32(ctx->esi + 104), 0u);
    CallCdecl(ctx, 0x958d0, output_device_logf, Read32(kLogDevice), 0x249668u, ctx->eax);
    PopEsi(ctx, 0);
}
