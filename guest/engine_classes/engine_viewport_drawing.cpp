// The engine file, viewport drawing: one viewport's frame drawn with its view event, the
// pre- and post-draw events, and the two event routines it uses.
#include <bit>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

// Runs routines on guest registers and guest memory, so state passes between them in esi, edi, ebx
// and the ebp frame rather than in C++ arguments. engine_draw_viewport builds that frame, lets a
// script event alter the viewer, location and rotation, prepares the viewport and gets a frame
// object into ebx. DrawViewportFromFrame then draws from those registers, and DrawViewportEnd
// undoes the temporary changes and pops the stack. A refused viewport skips the drawing but still
// goes through DrawViewportEnd, which must run exactly once per frame built.
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x37290, object_find_function_checked);

namespace guest {
namespace {
// These are guest addresses, not values; the words behind them are read anew at each use.
constexpr uint32_t kRunningWord = 0x2c5144, kTimingSwitch = 0x2c5180;
constexpr uint32_t kViewEventName = 0x448680, kPreDrawEventName = 0x4486c4, kPostDrawEventName = 0x4486a4;
constexpr uint32_t kColourScale = 0x22f334, kLowerBound = 0x22a038, kUpperBound = 0x22f1d4;
constexpr uint32_t kEngineFile = 0x2495c4, kDrawViewportName = 0x249730;
constexpr uint32_t kCountedCallCycles = 34;

// A script event by name: the function found on the receiver, then its slot 16.
void SendEvent(GuestContext* ctx, uint32_t receiver, uint32_t name_word, uint32_t block, uint32_t find_return,
               uint32_t call_return) {
    // The lookup leaves the function in eax, which the next call passes on at once, so nothing
    // that changes eax may come between them. The block is passed by address, so a handler can
    // write results into it.
    CallCdecl(ctx, find_return, object_find_function_checked, receiver, Read32(name_word), 0u);
    CallThiscall(ctx, call_return, VirtualTarget(receiver, 16 / 4), receiver, ctx->eax, block, 0u);
}

// The frame of engine_draw_viewport: ebp-based locals, then ebx, esi (the engine), edi (the
// viewport) and the host guard; ebx holds the frame from the rendering interface.
constexpr uint32_t kLocals = 0x60;
// Location and rotation take three words each: -0x10 to -0x5 and -0x1C to -0x11. The model result
// starts at -0x5C and has 52 bytes before it would run into kBlock at -0x28.
constexpr int32_t kViewer = -0x4, kLocation = -0x10, kRotation = -0x1C, kSavedByte = -0x20, kNoModel = -0x24,
                  kBlock = -0x28, kModelResult = -0x5C;
// The cast wraps a negative offset modulo 2^32, so -4 becomes 0xFFFFFFFC and the sum is ebp - 4.
uint32_t At(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
uint32_t Viewport(GuestContext* ctx) { return Read32(ctx->ebp + 8); }

// Gives 0 while the timing switch is zero; otherwise the low 32 bits of the timestamp, enough for
// differences taken modulo 2^32.
uint32_t Cycles(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

// Returns the float's bit pattern because guest calls take their arguments as words. The second
// test is negated so that a NaN, which fails both comparisons, becomes 1.0; a value equal to the
// upper bound does too.
uint32_t ClampedBits(float v) {
    if (v < ReadF32(kLowerBound)) return std::bit_cast<uint32_t>(0.0f);
    if (!(v < ReadF32(kUpperBound))) return std::bit_cast<uint32_t>(1.0f);
    return std::bit_cast<uint32_t>(v);
}

// Steps 21 and 22: the world actor's byte back, the drawing interface's word cleared.
void DrawViewportEnd(GuestContext* ctx) {
    const uint32_t viewport = ctx->edi;
    // Goes through the viewer local, not the viewport's actor, because the view event may have
    // replaced the viewer and it was that viewer's world whose byte was saved.
    Write8(Read32(Read32(At(ctx, kViewer)) + 504) + 1664, Read8(At(ctx, kSavedByte)));
    const uint32_t drawer = Read32(viewport + 92);
    if (Read32(drawer + 116) != 0 && (Read8(viewport + 56) & 4) == 0) {
        Write32(drawer + 116, 0);
        if ((Read8(Read32(Read32(At(ctx, kViewer)) + 504) + 1668) & 1) == 0) {
            const uint32_t renderer = Read32(ctx->esi + 68);
            CallThiscall(ctx, 0x95ec2, VirtualTarget(renderer, 152 / 4), renderer, viewport);
        }
    }
    // The guard was entered after the three pushes, so it has to be left before edi, esi and ebx
    // are popped in reverse order.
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
    // The context holds the renderer at +128 only for the drawing; it is cleared again once the
    // post-draw work is done.
    Write32(Read32(viewport + 84) + 128, Read32(ctx->esi + 68));
    const uint32_t companion = Read32(viewport + 52);
    if (companion != 0) CallThiscall(ctx, 0x95d80, VirtualTarget(companion, 92 / 4), companion, frame);
    const uint32_t context = Read32(viewport + 84);
    CallThiscall(ctx, 0x95d8e, VirtualTarget(context, 92 / 4), context, frame);
    Write32(At(ctx, kBlock), Read32(viewport + 84));
    SendEvent(ctx, Read32(viewport + 48), kPreDrawEventName, At(ctx, kBlock), 0x95da6, 0x95db4);
    // Both words are compared as signed, so zero or negative skips rendering, while the post-draw
    // event and the closing calls still run.
    if (S32(Read32(frame + 168)) > 0 && S32(Read32(frame + 172)) > 0) {
        bool render = true;
        if (companion != 0) {
            // A companion can veto the rendering by returning 0; without one, rendering goes
            // ahead.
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
    // The block is filled again because the pre-draw handler was given its address and may have
    // changed it.
    Write32(At(ctx, kBlock), Read32(viewport + 84));
    SendEvent(ctx, Read32(viewport + 48), kPostDrawEventName, At(ctx, kBlock), 0x95e08, 0x95e16);
    if (companion != 0) {
        CallThiscall(ctx, 0x95e26, VirtualTarget(companion, 96 / 4), companion, frame);
        // 0x948c0 is object_event_name77_call, so the companion receives the post-draw event as
        // well.
        CallThiscall(ctx, 0x95e34, 0x948c0u, companion, Read32(viewport + 84));
    }
    const uint32_t optional = Read32(ctx->esi + 72);
    if (optional != 0) CallThiscall(ctx, 0x95e48, VirtualTarget(optional, 144 / 4), optional, frame);
    Write32(Read32(viewport + 84) + 128, 0);
    renderer = Read32(ctx->esi + 68);
    CallThiscall(ctx, 0x95e5c, VirtualTarget(renderer, 100 / 4), renderer, frame);
    const uint32_t client = Read32(ctx->esi + 64);
    // Picks the last entry of the client's viewport array: with a count of 2, the word at offset
    // 4. Only that viewport is passed the caller's second argument; the others get 0.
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
    // Seven words: the actor at +0, the location at +4 to +15 and the rotation at +16 to +27. The
    // copy back below relies on the same layout.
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
    // After the push, esp holds the saved esi, esp + 4 the return address and esp + 8 the
    // argument, so the caller's argument slot itself serves as the event's block.
    SendEvent(ctx, ctx->esi, kPostDrawEventName, ctx->esp + 8, 0x948d6, 0x948e4);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the engine (viewport, word for the last viewport, two words for the
// viewport's frame start), ret 16: draws the viewport's view once.
GUEST_FUNCTION(0x95900, engine_draw_viewport) {
    // Leaves before any frame exists, so only the return address and the four arguments come off
    // the stack.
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
    // Passes the addresses of the locals, so a handler can redirect the view. The local `actor`
    // stays the viewport's own and still supplies the colours below.
    CallThiscall(ctx, 0x9596c, actor_event_name68_call, actor, At(ctx, kViewer), At(ctx, kLocation),
                 At(ctx, kRotation));
    if (Read32(At(ctx, kViewer)) == 0) CallCdecl(ctx, 0x95986, guest_assert_fail, 0x24975cu, kEngineFile, 2114u);
    {
        const uint32_t world = Read32(Read32(At(ctx, kViewer)) + 504);
        // Must be saved before the next line overwrites it with 4; DrawViewportEnd puts it back.
        Write32(At(ctx, kSavedByte), Read8(world + 1664));
        if (Read32(Read32(viewport + 92) + 116) != 0 && (Read8(viewport + 56) & 4) == 0) Write8(world + 1664, 4);
    }
    Write32(At(ctx, kNoModel), 0);
    {
        const uint32_t model = Read32(Read32(ctx->esi + 104) + 140);
        const uint32_t l = At(ctx, kLocation);
        CallThiscall(ctx, 0x959f0, VirtualTarget(model, 88 / 4), model, At(ctx, kModelResult), 0u, Read32(l),
                     Read32(l + 4), Read32(l + 8), 0u, 0u, 0u, 0u);
        // A zero result sets the flag that is handed to the viewport's slot 25 call below.
        if (ctx->eax == 0) Write32(At(ctx, kNoModel), 1);
    }
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(viewport + 248 + i, Read32(At(ctx, kLocation) + i));
        Write32(viewport + 260 + i, Read32(At(ctx, kRotation) + i));
    }
    if (Read32(ctx->esi + 68) == 0) CallCdecl(ctx, 0x95a3a, guest_assert_fail, 0x249754u, kEngineFile, 2154u);

    // The view colours, each component clamped into 0..1.
    float d[3] = {0.5f, 0.5f, 0.5f}, p[3] = {0.0f, 0.0f, 0.0f};
    // Without this client word the defaults stand: 0.5 for the first colour and 0 for the second.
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
        // DrawViewportFromFrame takes the frame from ebx, so it has to be there before that call.
        ctx->ebx = ctx->eax;
    }
    const uint32_t optional = Read32(ctx->esi + 72);
    if (optional != 0) {
        const uint32_t counter = Read32(ctx->esi + 104) + 4384;
        // Subtracting the start and later adding the end accumulates the elapsed cycles, less 34
        // per call. A counter of 1000 with readings 5000 and 5200 ends at 1166; the passage below
        // zero in between wraps harmlessly in unsigned arithmetic.
        Write32(counter, Read32(counter) - Cycles(ctx));
        const uint32_t viewer = Read32(At(ctx, kViewer));
        CallThiscall(ctx, 0x95d20, VirtualTarget(optional, 100 / 4), optional, Read32(viewer + 540),
                     Read32(viewer + 544), Read32(viewer + 548), ctx->ebx + 52);
        const uint32_t counter_after = Read32(ctx->esi + 104) + 4384;
        Write32(counter_after, Read32(counter_after) + Cycles(ctx) - kCountedCallCycles);
    }
    DrawViewportFromFrame(ctx);
}
// Enters partway through the routine, so esi, edi, ebx, the ebp frame and the host guard must
// already be as engine_draw_viewport leaves them.
GUEST_ENTRY(0x95d5d, engine_draw_viewport_95d5d) { DrawViewportFromFrame(ctx); }
// Nothing reaches the guard pieces: the routine's guard is the host's.
GUEST_UNTRANSLATED_ENTRY(0x95f00, engine_draw_viewport_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x95f14, engine_draw_viewport_unwind_funclet);
