// The drawing object: the teardown of the shared drawing memory, object48_b's destructor
// pair and small methods, object524's class link, the set-up of the drawing object and of
// the memory it shares with the view renderer, its frame timing and statistics line, and
// its text commands.
// Return addresses are chosen inside each routine, in the order of its steps, from the
// instruction layout the routine's steps suggest. The guarded routines keep the caught
// text at [ebp-0x18] and throw it again from [ebp-0x14], two words of their frame.
#include "guest/engine/object_system/object_destructors.h"
#include "guest/game/mesh_drawing/mesh_drawing.h"
#include "guest/game/view_rendering/view_render.h"
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x115f0, sample_window_enable_set);
GUEST_EXTERN(0x11610, sample_window_force_set);
GUEST_EXTERN(0x11630, sample_window_flag_set);
GUEST_EXTERN(0x11640, record44_reset);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11b350, render_device_set_option_392);
GUEST_EXTERN(0x11b370, render_device_set_option_396);
GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x2f420, mem_stack_construct);
GUEST_EXTERN(0x2f4d0, mem_stack_destroy);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x4a700, object_with_second_interface_destruct);
GUEST_EXTERN(0x4b390, fpu_precision_set);
GUEST_EXTERN(0x158a80, object48_b_destruct);
GUEST_EXTERN(0x159210, object524_stats_reset);
GUEST_EXTERN(0x159300, object524_stats_update_and_draw);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x18fb60, crt_allshl);

namespace guest {
namespace {
using namespace mesh_drawing;

// The allocator object (slots 0 allocate (size, tag), 2 free (block)), the configuration
// object (slot 5: (section, key, 0) -> a wide text), the memory cache, the log device.
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kConfigurationGlobal = 0x2c2f00, kMemoryCache = 0x3855d0,
                   kLogDeviceGlobal = 0x296190;
constexpr uint32_t kAllocateSlot = 0, kFreeSlot = 8 / 4, kConfigurationTextSlot = 20 / 4;
// The frame of the guarded routines: the saved esp at [ebp-0x10], the catch slots below it.
constexpr uint32_t kGuardLocals = 12;
}  // namespace
}  // namespace guest

// ---- teardown of the shared memory ----

namespace guest {
namespace {
constexpr uint32_t kTeardownName = 0x25c6f4, kTeardownFormat = 0x25c718, kTeardownEvent = 763;
}  // namespace
}  // namespace guest

// this-call, plain ret: the three memory stacks destroyed and the three blocks freed (the
// NodeItemLists table whatever its word holds, the two per-frame tables only when set), the
// lighting object released, the event logged, then the base routine on the object. The
// words keep their values. No frame handler is known for its guard: it runs under a host
// guard with its name text. esi = this.
GUEST_FUNCTION(0x158400, shared_stacks_teardown) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kTeardownName);
    CallThiscall(ctx, 0x158434, mem_stack_destroy, kSecondMemoryStack);
    CallThiscall(ctx, 0x15843e, mem_stack_destroy, kViewMemoryStack);
    auto free_block = [ctx](uint32_t ret, uint32_t block) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, ret, VirtualTarget(allocator, kFreeSlot), allocator, block);
    };
    free_block(0x15844f, Read32(kNodeItemLists));
    if (Read32(kFrameTableA) != 0) free_block(0x158464, Read32(kFrameTableA));
    if (Read32(kFrameTableB) != 0) free_block(0x158479, Read32(kFrameTableB));
    const uint32_t lighting = Read32(kVertexLightingObject);
    CallThiscall(ctx, 0x158484, VirtualTarget(lighting, kLightingReleaseSlot), lighting);
    CallThiscall(ctx, 0x15848e, mem_stack_destroy, kVertexMemoryStack);
    CallCdecl(ctx, 0x1584a3, output_device_logf_event, Read32(kLogDeviceGlobal), kTeardownEvent, kTeardownFormat);
    CallThiscall(ctx, 0x1584ad, object_destroy_base, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Nothing reaches them: the host guard stands in for the frame they belong to. The name
// funclet is the plain one with the routine's name; the text rethrow's slots are not known.
GUEST_UNTRANSLATED_ENTRY(0x1584c0, shared_stacks_teardown_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x1584d4, shared_stacks_teardown_unwind_funclet, kTeardownName);

// ---- object48_b ----

namespace guest {
namespace {
constexpr uint32_t kObject48BVtable = 0x25c758, kObject48BSecondVtable = 0x25c750, kObject48BBytes = 48;
constexpr uint32_t kObject48BField = 44;
}  // namespace
}  // namespace guest

// this-call, plain ret: the class's two vtables, the conditional destroy (its frame's
// unwind step, 0x1a5220, still runs the parent destructor when it throws), then the
// destructor of the 44-byte parent. this is kept in esi and in the frame's ecx slot; the
// try level at [esp+0x10].
GUEST_FUNCTION(0x158a80, object48_b_destruct) {
    ObjectDestroyBody(ctx,
                      {kObject48BVtable, 0x1a5228, 0x158ab9, 0x158ac8, object_with_second_interface_destruct,
                       kObject48BSecondVtable},
                      0, false);
}

// this-call (value), ret 4: +44 = value; eax = value.
GUEST_FUNCTION(0x158ae0, object48_b_set_field44) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->ecx + kObject48BField, ctx->eax);
    return Ret(ctx, 4);
}

// this-call, nine words, ret 36: nothing (eax as it was).
GUEST_FUNCTION(0x158af0, empty_method_9args) { return Ret(ctx, 36); }

// this-call (flags), ret 4: destroyed, and the 48 bytes freed when bit 0 is set; eax = this.
GUEST_FUNCTION(0x158b10, object48_b_delete) {
    ObjectDeleteBody(ctx, {0x158b18, 0x158b27, kObject48BBytes, object48_b_destruct});
}

// this-call (p), ret 4: o = *p; eax = o's slot 0 as a this-call on o with (p, this). ecx
// holds o and edx o's vtable at the call.
GUEST_FUNCTION(0x158b30, forward_to_pointee_slot0) {
    const uint32_t p = Arg(ctx, 0);
    Push(ctx, ctx->ecx);
    Push(ctx, p);
    ctx->ecx = Read32(p);
    ctx->edx = Read32(ctx->ecx);
    Call(ctx, 0x158b3c, Read32(ctx->edx));
    return Ret(ctx, 4);
}

// ---- object524's class link ----

// cdecl, no arguments: parent (object48_b, registered first when needed), within-class and
// class-of; once the object system is up and the class-of is the metaclass, the record's
// finishing virtual. The class's row is the view renderer's, with its registration.
GUEST_FUNCTION(0x158cd0, class_link_object524) { ClassLinkInline(ctx, view_render::kObject524Row); }

// ---- set-up ----

namespace guest {
namespace {
constexpr uint32_t kSetUpHandler = 0x1a5240, kSetUpName = 0x25c81c;
// Two per-frame list counts of the view renderer, per-frame words, the word whose bits 0
// and 1 are cleared and the one whose low three bytes are.
constexpr uint32_t kFrameListCountA = 0x47539c, kFrameListCountB = 0x475398, kFrameWords = 0x475408,
                   kFrameFlags = 0x475400, kFrameBytes = 0x475404;
constexpr uint32_t kNodeItemListsBytes = 0x100000, kNodeItemListsTag = 0x25cae8;
constexpr uint32_t kSecondStackChunk = 0x10000, kViewStackChunk = 0x8000, kVertexStackChunk = 0x4000;
// The configuration's section, the switch-on text, the closing line and the event of every line.
constexpr uint32_t kSettingsSection = 0x23173c, kSwitchOnText = 0x22f9a0, kSetUpDoneFormat = 0x25c838,
                   kSetUpEvent = 762;
// The set-up's f32 values, stored as they are: 1.0 and 20.0.
constexpr uint32_t kOneBits = 0x3F800000, kTwentyBits = 0x41A00000;

// The five switches read from the configuration, in order: key, switch global, the line
// when on and when off.
struct SwitchSetting {
    uint32_t key, global, on_format, off_format;
};
constexpr SwitchSetting kSwitchSettings[5] = {
    {0x25cacc, 0x4753cc, 0x25caa4, 0x25ca74}, {0x25ca58, 0x4753d0, 0x25ca2c, 0x25c9f8},
    {0x25c9d8, 0x4753dc, 0x25c9b4, 0x25c958}, {0x25c938, 0x4753d4, 0x25c910, 0x25c8e0},
    {0x25c8c4, 0x4753d8, 0x25c894, 0x25c864},
};
// Each setting's code runs 0x75 bytes from the first one's; its calls return at these
// offsets: the configuration, the length, the comparison, the line when on, when off.
constexpr uint32_t kFirstSettingAt = 0x158f23, kSettingStride = 0x75;
constexpr uint32_t kSettingTextAt = 0x17, kSettingLengthAt = 0x1f, kSettingCompareAt = 0x31, kSettingOnAt = 0x4d,
                   kSettingOffAt = 0x72;
}  // namespace
}  // namespace guest

// this-call (value), ret 4: the three memory stacks, the singleton, the mesh drawers' and the
// level of detail's settings, the 1 MB NodeItemLists table zeroed, the memory cache flushed, the
// lighting object set up, the five switches from the configuration (one only ever turned
// on), the closing line. esi = this; edi = each setting's text.
GUEST_FUNCTION(0x158de0, object524_init) {
    GuardFrameEnter(ctx, kSetUpHandler, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x158e19, mem_stack_construct, kSecondMemoryStack, kSecondStackChunk);
    CallThiscall(ctx, 0x158e28, mem_stack_construct, kViewMemoryStack, kViewStackChunk);
    Write32(ctx->esi + kObject524SetupValue, Read32(ctx->ebp + 8));
    Write32(kDrawingObjectGlobal, ctx->esi);
    Write32(kFrameListCountA, 0);
    Write32(kFrameListCountB, 0);
    Write32(ctx->esi + kObject524Factor72, kOneBits);
    Write32(ctx->esi + kObject524LodFactorA, kOneBits);
    Write32(ctx->esi + kObject524LodFactorB, kOneBits);
    Write32(ctx->esi + kObject524LodMode492, 1);
    Write32(ctx->esi + kObject524FixedFactor, kOneBits);
    for (uint32_t i = 0; i < 3; ++i) Write32(kFrameWords + 4 * i, 0);
    Write32(kFrameFlags, Read32(kFrameFlags) & ~3u);
    Write32(kFrameBytes, 0);   // the game writes the three low bytes; the high one may be 0
    Write32(ctx->esi + kObject524LodDenominator, 0);
    Write32(ctx->esi + kObject524LodGranted, 0);
    Write32(ctx->esi + kObject524LodNumerator, 0);
    Write32(ctx->esi + kObject524LodMaskedCount, 500);
    Write32(ctx->esi + kObject524LodUpper, 1500);
    Write32(ctx->esi + kObject524LodLower, 100);
    Write32(ctx->esi + kObject524LodMode, 3);
    Write32(ctx->esi + kObject524LodDivisor, kTwentyBits);
    Write32(ctx->esi + kObject524Word184, 0);
    Write32(ctx->esi + kObject524LodScale, kOneBits);
    Write32(ctx->esi + kObject524LodDepthFactor, kOneBits);
    Write32(ctx->esi + kObject524Word332, 0);

    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, 0x158ee4, VirtualTarget(allocator, kAllocateSlot), allocator, kNodeItemListsBytes,
                 kNodeItemListsTag);
    Write32(kNodeItemLists, ctx->eax);
    // The game goes on without testing the table and would fill it at address 0.
    if (ctx->eax == 0) FailGuestState(ctx, 0x158de0, "the node item lists could not be allocated");
    ctx->edi = ctx->eax;
    ctx->eax = 0;
    ctx->ecx = kNodeItemListsBytes / 4;
    GuestRepStos(ctx, 4);
    CallThiscall(ctx, 0x158f0a, mem_cache_flush, kMemoryCache, 0u, 0u, 0xFFFFFFFFu, 0u);
    CallThiscall(ctx, 0x158f19, mem_stack_construct, kVertexMemoryStack, kVertexStackChunk);
    const uint32_t lighting = Read32(kVertexLightingObject);
    CallThiscall(ctx, 0x158f23, VirtualTarget(lighting, kLightingSetUpSlot), lighting);

    for (uint32_t i = 0; i < 5; ++i) {
        const SwitchSetting& s = kSwitchSettings[i];
        const uint32_t at = kFirstSettingAt + kSettingStride * i;
        const uint32_t configuration = Read32(kConfigurationGlobal);
        CallThiscall(ctx, at + kSettingTextAt, VirtualTarget(configuration, kConfigurationTextSlot), configuration,
                     kSettingsSection, s.key, 0u);
        ctx->edi = ctx->eax;
        CallCdecl(ctx, at + kSettingLengthAt, wcs_length, ctx->edi);
        bool on = false;
        if (S32(ctx->eax) > 0) {
            CallCdecl(ctx, at + kSettingCompareAt, wcs_compare_nocase, ctx->edi, kSwitchOnText);
            on = ctx->eax == 0;
        }
        if (on) {
            CallCdecl(ctx, at + kSettingOnAt, output_device_logf_event, Read32(kLogDeviceGlobal), kSetUpEvent,
                      s.on_format);
            Write32(s.global, 1);
        } else {
            CallCdecl(ctx, at + kSettingOffAt, output_device_logf_event, Read32(kLogDeviceGlobal), kSetUpEvent,
                      s.off_format);
        }
    }
    CallCdecl(ctx, 0x159182, output_device_logf_event, Read32(kLogDeviceGlobal), kSetUpEvent, kSetUpDoneFormat);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x1591d2, object524_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1591e6, object524_init_unwind_funclet, kSetUpName);

// ---- frame timing and the statistics line ----

namespace guest {
namespace {
constexpr uint32_t kStatsHandler = 0x1a5250, kViewStatsHandler = 0x1a5260;
// The level record's eight statistics records, reached from the viewing actor's +508.
constexpr uint32_t kActorLevel = 508;
constexpr uint32_t kLevelStats[8] = {4668, 4712, 4756, 4800, 4844, 4888, 4932, 4976};
// The reset request (cleared through sample_window_flag_set), the factor of both printed
// times, the text line's lift above the region's bottom, the line's format.
constexpr uint32_t kResetRequest = 0x2f524c, kTimeFactor = 0x22a3ec, kLineLift = 0x23e1a4, kStatsFormat = 0x25cb38;
// The region while the line is drawn: origin 40.0, the view less 100 and 80 pixels; the
// text at x 24.0; every colour byte 255.
constexpr uint32_t kRegionOriginBits = 0x42200000, kTextXBits = 0x41C00000, kWhite = 0xFFFFFFFF;
constexpr uint32_t kRegionMarginX = 100, kRegionMarginY = 80;
// The update's frame: the time since the frame's start (f32) and the saved region, below
// the catch slots.
constexpr uint32_t kFrameSpan = 0x1c, kSavedRegion = 0x2c, kStatsLocals = kGuardLocals + 20;
// The canvas word the line hands on (the mesh drawer's line hands on +104), and the line's
// arguments: 48 bytes, removed by the caller.
constexpr uint32_t kStatsLineWord = 108;
constexpr uint32_t kStatsLineBytes = 48;
}  // namespace
}  // namespace guest

// this-call (view), ret 4: the four records of the object, then the eight of the viewing
// actor's level, each reached afresh from the view. esi = this, edi = the view.
GUEST_FUNCTION(0x159210, object524_stats_reset) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xC);
    ctx->esi = ctx->ecx;
    for (uint32_t i = 0; i < 4; ++i)
        CallThiscall(ctx, 0x15921d + 11 * i, record44_reset, ctx->esi + kObject524Stats + kStatRecordBytes * i);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t level = Read32(Read32(Read32(ctx->edi) + kViewportActor) + kActorLevel);
        CallThiscall(ctx, 0x159254 + 22 * i, record44_reset, level + kLevelStats[i]);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (view), ret 4: the times of the update and the frame time, the reset when it is
// asked for, and the statistics line when the display switch is on, drawn inside the
// region it sets and restores (its colour and text position keep their new values).
// esi = this, edi = the canvas.
GUEST_FUNCTION(0x159300, object524_stats_update_and_draw) {
    GuardFrameEnter(ctx, kStatsHandler, kStatsLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t view = Read32(ctx->ebp + 8);
    CallCdecl(ctx, 0x15932d, time_seconds);
    const double now = FpuPop(ctx);
    WriteF32(ctx->esi + kObject524FrameTime, static_cast<float>(now - ReadF64(ctx->esi + kObject524PreviousTime)));
    WriteF64(ctx->esi + kObject524CurrentTime, now);
    // tree-check f32-store-reloaded: "t2 = (now − this +100) converted to f32 (used in step 9)"
    WriteF32(ctx->ebp - kFrameSpan, static_cast<float>(now - ReadF64(ctx->esi + kObject524FrameStartTime)));
    if (Read8(kResetRequest) != 0) {
        CallThiscall(ctx, 0x15936b, object524_stats_reset, ctx->esi, view);
        CallCdecl(ctx, 0x159374, sample_window_flag_set, 0u);
    }

    ctx->edi = Read32(Read32(view + kViewViewport) + kViewportCanvas);
    const uint32_t canvas = ctx->edi, saved = ctx->ebp - kSavedRegion;
    Write32(canvas + kCanvasColour, kWhite);
    CopyWords(saved, canvas + kCanvasOriginX, 4);
    Write32(canvas + kCanvasOriginX, kRegionOriginBits);
    Write32(canvas + kCanvasOriginY, kRegionOriginBits);
    WriteF32(canvas + kCanvasExtentX, static_cast<float>(S32(Read32(view + kViewPixelWidth) - kRegionMarginX)));
    WriteF32(canvas + kCanvasExtentY, static_cast<float>(S32(Read32(view + kViewPixelHeight) - kRegionMarginY)));
    if (Read32(ctx->esi + kObject524FrameStatsSwitch) != 0) {
        Write32(canvas + kCanvasTextX, kTextXBits);
        // tree-check f32-store-reloaded: "C +64 = f32(view +172 − 80)", then "C +72 = C +64 − (f32 at 0x23e1a4)"
        WriteF32(canvas + kCanvasTextY, static_cast<float>(Float(canvas + kCanvasExtentY) - Float(kLineLift)));
        // tree-check f32-store-reloaded: "this +116 = (now − this +92) converted to f32", then "the double this +116 × (f32 at 0x22a3ec)"
        const double frame_time = Float(ctx->esi + kObject524FrameTime), factor = Float(kTimeFactor);
        Push(ctx, Read32(ctx->esi + kObject524DrawItemCount));
        Push(ctx, Read32(ctx->esi + kObject524SurfaceCount));
        ctx->esp -= 24;   // three doubles: the rate, the frame time and the time since the frame's start, scaled
        WriteF64(ctx->esp + 16, Float(ctx->ebp - kFrameSpan) * factor);
        WriteF64(ctx->esp + 8, frame_time * factor);
        WriteF64(ctx->esp, Float(kUnit) / frame_time);   // a zero frame time prints a non-finite rate
        PushArgs(ctx, canvas, Read32(canvas + kStatsLineWord), 1u, kStatsFormat);
        ctx->ecx = canvas;
        Call(ctx, 0x15945d, VirtualTarget(canvas, kCanvasPrintSlot));
        ctx->esp += kStatsLineBytes;
    }
    CopyWords(canvas + kCanvasOriginX, saved, 4);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x159492, object524_stats_update_and_draw_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1594a6, object524_stats_update_and_draw_unwind_funclet, 0x25cb10);

// this-call (view), ret 4: 64-bit x87 precision again, then the update while the viewing
// actor's show mode is 3 to 6. esi = this.
GUEST_FUNCTION(0x1594d0, object524_view_stats) {
    GuardFrameEnter(ctx, kViewStatsHandler, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x159501, fpu_precision_set, 0u);
    const uint32_t view = Read32(ctx->ebp + 8);
    const uint32_t mode = Read32(Read32(Read32(view + kViewViewport) + kViewportActor) + kViewerShowMode);
    if (mode - 3 < 3 || mode == 6) CallThiscall(ctx, 0x15952e, object524_stats_update_and_draw, ctx->esi, view);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x159541, object524_view_stats_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x159555, object524_view_stats_unwind_funclet, 0x25cbcc);

// ---- text commands ----

namespace guest {
namespace {
constexpr uint32_t kCommandsHandler = 0x1a5270;
// The command text's slot (parse_command_word moves it on) and the caller's device.
constexpr uint32_t kCommandSlot = 8, kCallerDevice = 12;
constexpr uint32_t kEmptyText = 0x2298a8, kIntFormat = 0x22f984, kDoubleFormat = 0x22f98c;
// K (f32), the lower bound of most float settings; D (f64), that of two; E (f64), the
// threshold of two global floats.
constexpr uint32_t kLowerBound = 0x22a038, kScaleBound = 0x23d610, kGlobalFloatBound = 0x2311d0;

// The 32 command words, tried in this order.
constexpr uint32_t kCommandWords[33] = {
    0,        0x25d924, 0x25d744, 0x25d6d8, 0x25d684, 0x25d62c, 0x25d5f0, 0x25d5a4, 0x25d590, 0x25d580, 0x25d570,
    0x25d270, 0x25d260, 0x25d208, 0x25d1a8, 0x25d15c, 0x25d140, 0x25d0e8, 0x25d0a4, 0x25d08c, 0x25d078, 0x25d008,
    0x25cf94, 0x25cf58, 0x25cf20, 0x25cee8, 0x25cea8, 0x25ce64, 0x25ce24, 0x25cdac, 0x25cd20, 0x25ccc4, 0x25cc38,
};
// Where each word's test returns; the calls of its command return after it, at the
// offsets its kind of command places them.
constexpr uint32_t kCommandAt[33] = {
    0,        0x1595b7, 0x1598ff, 0x1599ac, 0x159a39, 0x159ac6, 0x159b35, 0x159bc2, 0x159c0c, 0x159c67, 0x159cb5,
    0x159e23, 0x159e71, 0x159ee0, 0x159f4f, 0x159fdc, 0x15a069, 0x15a0f6, 0x15a183, 0x15a1a5, 0x15a1e3, 0x15a226,
    0x15a269, 0x15a2c7, 0x15a325, 0x15a36b, 0x15a3b1, 0x15a3f7, 0x15a457, 0x15a499, 0x15a4db, 0x15a549, 0x15a58b,
};
// A command's calls after its word: the empty test, the line of an empty argument, the
// conversion, the line of the value.
constexpr uint32_t kEmptyAt = 0x19, kShowEmptyAt = 0x2f, kIntAt = 0x40, kShowIntAt = 0x59;
constexpr uint32_t kShowEmptyFloatAt = 0x34, kFloatAt = 0x45, kTruncateAt = 0x68, kShowFloatAt = 0x77;
constexpr uint32_t kArgumentIntAt = 0x2b;   // the conversion of commands 7 to 11 after their empty test

// Group A: the words tried after command 1's, each once, in this order; the first 22 flip a
// switch, the last three set the statistics bytes. Each word's test returns 0x1c bytes after
// the one before.
constexpr uint32_t kGroupAWords[25] = {
    0x25cb08, 0x25d91c, 0x232844, 0x2300fc, 0x22b38c, 0x25d908, 0x25d8fc, 0x25d8f0, 0x25d8dc,
    0x25d8d0, 0x24fc90, 0x25d8c8, 0x25d8b8, 0x25d8a4, 0x25d898, 0x25d908, 0x25d880, 0x25d874,
    0x25d864, 0x25d84c, 0x25d840, 0x25d834, 0x25d824, 0x25d77c, 0x25d770,
};
constexpr uint32_t kGroupAFlips[22] = {212, 216, 220, 224, 228, 236, 248, 252, 256, 260, 268,
                                       280, 276, 284, 288, 288, 292, 300, 304, 308, 312, 316};
constexpr uint32_t kGroupAFirstAt = 0x19, kGroupAStride = 0x1c;
// The statistics bytes: the reset request, the force byte and the enable byte.
constexpr uint32_t kStatsForced = 0x2f524d, kStatsEnabled = 0x2f524e;
constexpr uint32_t kForcedText = 0x25d790, kEnabledFormat = 0x25d7f0, kResetText = 0x25d750;

// Group B: two optional switch words, then one of two words that flip the last switch.
constexpr uint32_t kGroupBFirst = 0x25d738, kGroupBSecond = 0x25d72c, kGroupBMarks = 0x25d720,
                   kGroupBOther = 0x25d6e4, kGroupBText = 0x25d6e8;

// Command 10's line: a suffix for a value in the range of command 11 and for one outside
// it, and the format of each mode 0 to 9 and of any other mode. The game picks the format
// through its jump table at 0x15a6d8, whose case bodies each log their own format; the
// table is not read here, since which format each mode logs is known and where its case
// body lies is not, so the mode picks its format directly.
constexpr uint32_t kModeInRange = 0x25d55c, kModeOutOfRange = 0x25d544, kOtherModeFormat = 0x25d28c;
constexpr uint32_t kModeFormats[10] = {0x25d514, 0x25d4d0, 0x25d488, 0x25d444, 0x25d404,
                                       0x25d3c0, 0x25d378, 0x25d330, 0x25d2e8, 0x25d2b4};
constexpr int32_t kModeCount = 12;

// The globals of commands 19 to 32.
constexpr uint32_t kSwitch4753cc = 0x4753cc, kGlobalFloat29b074 = 0x29b074, kGlobalFloat29b070 = 0x29b070,
                   kFloat4753c0 = 0x4753c0, kFloat4753c4 = 0x4753c4, kFloat29b078 = 0x29b078,
                   kTraceSwitch = 0x4753e0, kTraceIndex = 0x29b090, kSwitch4753e4 = 0x4753e4,
                   kSwitch4753e8 = 0x4753e8, kMaskLow = 0x29b088, kMaskHigh = 0x29b08c, kSwitch29b07c = 0x29b07c,
                   kTextBuffer = 0x29b098;
// The buffer runs to the next global at 0x29b498: 512 wide characters.
constexpr uint32_t kTextBufferChars = 512;

// A field of the object; ecx, and so esi, is its second interface at +40.
uint32_t Field(const GuestContext* ctx, uint32_t offset) { return ctx->esi + offset - kSecondInterfaceVtable; }
uint32_t CallerDevice(const GuestContext* ctx) { return Read32(ctx->ebp + kCallerDevice); }
uint32_t CommandText(const GuestContext* ctx) { return Read32(ctx->ebp + kCommandSlot); }

bool Word(GuestContext* ctx, uint32_t ret, uint32_t word) {
    CallCdecl(ctx, ret, parse_command_word, ctx->ebp + kCommandSlot, word);
    return ctx->eax != 0;
}
bool EmptyArgument(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_compare, CommandText(ctx), kEmptyText);
    return ctx->eax == 0;
}
uint32_t IntArgument(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_to_int, CommandText(ctx));
    return ctx->eax;
}
double FloatArgument(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_to_float, CommandText(ctx));
    return FpuPop(ctx);
}
void Show(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf, device, format);
}
void ShowValue(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t format, uint32_t value) {
    CallCdecl(ctx, ret, output_device_logf, device, format, value);
}
void ShowDouble(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t format, double value) {
    ctx->esp -= 8;
    WriteF64(ctx->esp, value);
    CallCdecl(ctx, ret, output_device_logf, device, format);
    ctx->esp += 8;
}
void Flip(uint32_t address) { Write32(address, Read32(address) ^ 1); }
// 1 when the word was 0, else 0; the new value.
uint32_t Toggle(uint32_t address) {
    Write32(address, Read32(address) == 0 ? 1 : 0);
    return Read32(address);
}

// An i32 setting: shown when the argument is empty, else set when not negative and shown.
void IntSetting(GuestContext* ctx, uint32_t at, uint32_t offset, uint32_t format) {
    const uint32_t field = Field(ctx, offset);
    if (EmptyArgument(ctx, at + kEmptyAt))
        return ShowValue(ctx, at + kShowEmptyAt, CallerDevice(ctx), kIntFormat, Read32(field));
    const uint32_t v = IntArgument(ctx, at + kIntAt);
    if (S32(v) >= 0) Write32(field, v);
    ShowValue(ctx, at + kShowIntAt, CallerDevice(ctx), format, Read32(field));
}

// The bounds of the float settings: greater than K, not less than K, not less than D. A
// value that is not a number passes none.
enum class Bound { kAboveK, kAtLeastK, kAtLeastD };
bool Passes(double v, Bound bound) {
    switch (bound) {
        case Bound::kAboveK: return v > Float(kLowerBound);
        case Bound::kAtLeastK: return v >= Float(kLowerBound);
        default: return v >= ReadF64(kScaleBound);
    }
}
// An f32 setting: shown when the argument is empty, else set when the value passes its
// bound and shown (command 16 shows it truncated toward zero, through the runtime's ftol).
void FloatSetting(GuestContext* ctx, uint32_t at, uint32_t offset, Bound bound, uint32_t format,
                  bool truncated = false) {
    const uint32_t field = Field(ctx, offset);
    if (EmptyArgument(ctx, at + kEmptyAt))
        return ShowDouble(ctx, at + kShowEmptyFloatAt, CallerDevice(ctx), kDoubleFormat, Float(field));
    const double v = FloatArgument(ctx, at + kFloatAt);
    if (Passes(v, bound)) WriteF32(field, static_cast<float>(v));
    if (truncated) {
        // tree-check f32-store-reloaded: "F = v converted to f32", then the line "shows the value converted to an integer by truncation: … truncated +188"
        const uint32_t shown = CallFtol(ctx, at + kTruncateAt, crt_ftol, Float(field));
        return ShowValue(ctx, at + kShowFloatAt, CallerDevice(ctx), format, shown);
    }
    // tree-check f32-store-reloaded: "F = v converted to f32; then `output_device_logf`(caller's device, T, F widened to double)"
    ShowDouble(ctx, at + kShowFloatAt, CallerDevice(ctx), format, Float(field));
}

// Command 1: each group A word once, in order; the result is 1 whatever matched.
void GroupA(GuestContext* ctx, uint32_t at) {
    for (uint32_t i = 0; i < 22; ++i)
        if (Word(ctx, at + kGroupAFirstAt + kGroupAStride * i, kGroupAWords[i])) Flip(Field(ctx, kGroupAFlips[i]));
    if (Word(ctx, at + 0x281, kGroupAWords[22])) {
        if (Read8(kStatsForced) != 0) {
            CallThiscall(ctx, at + 0x29c, output_device_log, CallerDevice(ctx), kForcedText);
        } else {
            CallCdecl(ctx, at + 0x2b0, sample_window_enable_set, Read8(kStatsEnabled) == 0 ? 1u : 0u);
            ShowValue(ctx, at + 0x2c5, CallerDevice(ctx), kEnabledFormat, uint32_t{Read8(kStatsEnabled)});
        }
    }
    if (Word(ctx, at + 0x2e0, kGroupAWords[23]))
        CallCdecl(ctx, at + 0x2f8, sample_window_force_set, Read8(kStatsForced) == 0 ? 1u : 0u);
    if (Word(ctx, at + 0x310, kGroupAWords[24])) {
        CallCdecl(ctx, at + 0x31e, sample_window_flag_set, 1u);
        CallThiscall(ctx, at + 0x32c, output_device_log, CallerDevice(ctx), kResetText);
    }
}

// Command 2: the two optional flips, then the last word's flip and the line; 0 without it.
uint32_t GroupB(GuestContext* ctx, uint32_t at) {
    if (Word(ctx, at + 0x19, kGroupBFirst)) Flip(Field(ctx, kObject524GroupB56));
    if (Word(ctx, at + 0x35, kGroupBSecond)) Flip(Field(ctx, kObject524BoneLines));
    if (Word(ctx, at + 0x51, kGroupBMarks)) {
        Flip(Field(ctx, kObject524VertexMarks));
    } else if (Word(ctx, at + 0x6d, kGroupBOther)) {
        Flip(Field(ctx, kObject524PerNodeAlways));
    } else {
        return 0;
    }
    CallThiscall(ctx, at + 0x8a, output_device_log, CallerDevice(ctx), kGroupBText);
    return 1;
}

// Command 10: the mode with a suffix that says whether command 11 would take it, then the
// mode's line.
void ModeLine(GuestContext* ctx, uint32_t at) {
    uint32_t suffix = kEmptyText;
    if (!EmptyArgument(ctx, at + kEmptyAt)) {
        const uint32_t v = IntArgument(ctx, at + kArgumentIntAt);
        suffix = S32(v) >= 0 && S32(v) < kModeCount ? kModeInRange : kModeOutOfRange;
        Write32(Field(ctx, kObject524LodMode), v);
    }
    const uint32_t mode = Read32(Field(ctx, kObject524LodMode));
    if (mode < 10) {
        CallCdecl(ctx, at + 0x60 + 0x18 * mode, output_device_logf, CallerDevice(ctx), kModeFormats[mode], suffix,
                  mode);
    } else {
        CallCdecl(ctx, at + 0x150, output_device_logf, CallerDevice(ctx), kOtherModeFormat, suffix, mode);
    }
}

// Commands 22 and 23: the value when above E or not a number, else 1.0, a plain value (the
// description names K, D and E as the constants these commands read, and no other).
void GlobalFloatAboveE(GuestContext* ctx, uint32_t at, uint32_t global, uint32_t format) {
    constexpr uint32_t kOneBits = 0x3f800000;
    const double v = FloatArgument(ctx, at + 0x12);
    if (v > ReadF64(kGlobalFloatBound) || v != v) {
        WriteF32(global, static_cast<float>(v));
    } else {
        Write32(global, kOneBits);
    }
    // tree-check f32-store-reloaded: "f32 at 0x29b074 = v converted to f32 …", then "log device: 0x25cf68 with the stored value as double"
    ShowDouble(ctx, at + 0x48, Read32(kLogDeviceGlobal), format, Float(global));
}
// Commands 24 to 26: the value as it is.
void GlobalFloat(GuestContext* ctx, uint32_t at, uint32_t global, uint32_t format) {
    const double v = FloatArgument(ctx, at + 0x12);
    WriteF32(global, static_cast<float>(v));
    // tree-check f32-store-reloaded: "f32 at 0x4753c0 = float(argument) converted to f32", then "log device: 0x25cef4 with the stored value as double"
    ShowDouble(ctx, at + 0x30, Read32(kLogDeviceGlobal), format, Float(global));
}

// The command's body; eax = the result.
uint32_t RunCommand(GuestContext* ctx, uint32_t command) {
    const uint32_t at = kCommandAt[command], log = Read32(kLogDeviceGlobal);
    switch (command) {
        case 1: GroupA(ctx, at); break;
        case 2: return GroupB(ctx, at);
        case 3: FloatSetting(ctx, at, kObject524Factor72, Bound::kAboveK, 0x25d690); break;
        case 4: FloatSetting(ctx, at, kObject524LodFactorA, Bound::kAboveK, 0x25d640); break;
        case 5: IntSetting(ctx, at, kObject524LodMode492, 0x25d5fc); break;
        case 6: FloatSetting(ctx, at, kObject524FixedFactor, Bound::kAtLeastK, 0x25d5b4); break;
        case 7:
            if (!EmptyArgument(ctx, at + kEmptyAt)) {
                const uint32_t v = IntArgument(ctx, at + kArgumentIntAt);
                CallCdecl(ctx, at + 0x34, render_device_set_option_392, v);
            }
            break;
        case 8:
            if (!EmptyArgument(ctx, at + kEmptyAt)) {
                const uint32_t v = IntArgument(ctx, at + kArgumentIntAt);
                if (S32(v) >= -1 && S32(v) <= 1) CallCdecl(ctx, at + 0x45, render_device_set_option_396, v);
            }
            break;
        case 9:
            if (!EmptyArgument(ctx, at + kEmptyAt)) {
                const uint32_t v = IntArgument(ctx, at + kArgumentIntAt);
                Write32(Field(ctx, kObject524Word332), v != 0 ? 1 : 0);
            }
            break;
        case 10: ModeLine(ctx, at); break;
        case 11:
            if (!EmptyArgument(ctx, at + kEmptyAt)) {
                const uint32_t v = IntArgument(ctx, at + kArgumentIntAt);
                if (S32(v) >= 0 && S32(v) < kModeCount) Write32(Field(ctx, kObject524LodMode), v);
            }
            break;
        case 12: IntSetting(ctx, at, kObject524LodUpper, 0x25d218); break;
        case 13: IntSetting(ctx, at, kObject524LodLower, 0x25d1c0); break;
        case 14: FloatSetting(ctx, at, kObject524LodScale, Bound::kAtLeastD, 0x25d180); break;
        case 15: FloatSetting(ctx, at, kObject524LodDepthFactor, Bound::kAtLeastD, 0x25d180); break;
        case 16: FloatSetting(ctx, at, kObject524LodDivisor, Bound::kAboveK, 0x25d108, true); break;
        case 17: {
            const uint32_t field = Field(ctx, kObject524Word184);
            if (EmptyArgument(ctx, at + kEmptyAt)) {
                ShowDouble(ctx, at + kShowEmptyFloatAt, CallerDevice(ctx), kDoubleFormat,
                           static_cast<double>(S32(Read32(field))));
                break;
            }
            const double v = FloatArgument(ctx, at + kFloatAt);
            if (v > Float(kLowerBound)) {
                const uint32_t truncated = CallFtol(ctx, at + 0x60, crt_ftol, v);
                Write32(field, truncated);
            }
            ShowValue(ctx, at + kShowFloatAt, CallerDevice(ctx), 0x25d0b4, Read32(field));
            break;
        }
        case 18: Flip(Field(ctx, kObject524NoSurfacePasses)); break;
        case 19: {
            const uint32_t v = Read32(Field(ctx, kObject524AllDrawn)) == 0 ? 1 : 0;
            Write32(Field(ctx, kObject524AllDrawn), v);
            Write32(kNoCoverageRejection, v);
            break;
        }
        case 20:
            Flip(Field(ctx, kObject524AllDrawn + 4));
            Show(ctx, at + 0x2a, log, Read32(Field(ctx, kObject524AllDrawn + 4)) != 0 ? 0x25d048 : 0x25d024);
            break;
        case 21:
            Flip(kSwitch4753cc);
            Show(ctx, at + 0x2a, log, Read32(kSwitch4753cc) != 0 ? 0x25cfd8 : 0x25cfa4);
            break;
        case 22: GlobalFloatAboveE(ctx, at, kGlobalFloat29b074, 0x25cf68); break;
        case 23: GlobalFloatAboveE(ctx, at, kGlobalFloat29b070, 0x25cf2c); break;
        case 24: GlobalFloat(ctx, at, kFloat4753c0, 0x25cef4); break;
        case 25: GlobalFloat(ctx, at, kFloat4753c4, 0x25cebc); break;
        case 26: GlobalFloat(ctx, at, kFloat29b078, 0x25ce74); break;
        case 27:
            Write32(kTraceSwitch, 1);
            if (!EmptyArgument(ctx, at + 0x23)) {
                const uint32_t v = IntArgument(ctx, at + 0x35);
                Write32(kTraceIndex, v);
                ShowValue(ctx, at + 0x4a, log, 0x25ce38, Read32(kTraceIndex));
            }
            break;
        case 28: Show(ctx, at + 0x2c, log, Toggle(kSwitch4753e4) == 1 ? 0x25cdf0 : 0x25cdbc); break;
        case 29: Show(ctx, at + 0x2c, log, Toggle(kSwitch4753e8) == 1 ? 0x25cd70 : 0x25cd34); break;
        case 30: {
            const uint32_t n = IntArgument(ctx, at + 0x12);
            ctx->eax = 1;
            ctx->edx = 0;
            ctx->ecx = n;
            Call(ctx, at + 0x24, crt_allshl);
            // tree-check registers-after-call: the runtime's 64-bit shift returns the value's high word in edx
            const uint32_t bit_low = ctx->eax, bit_high = ctx->edx;
            const bool set = ((Read32(kMaskLow) & bit_low) | (Read32(kMaskHigh) & bit_high)) != 0;
            ShowValue(ctx, at + 0x4c, log, set ? 0x25ccfc : 0x25ccd8, n);
            Write32(kMaskLow, Read32(kMaskLow) ^ bit_low);
            Write32(kMaskHigh, Read32(kMaskHigh) ^ bit_high);
            break;
        }
        case 31: Show(ctx, at + 0x2c, log, Toggle(kSwitch29b07c) == 1 ? 0x25cc50 : 0x25cc88); break;
        case 32:
            // The text is the player's: it is cut to the buffer (511 characters and the
            // terminator), where the game's copy has no bound.
            if (!EmptyArgument(ctx, at + kEmptyAt)) {
                CallCdecl(ctx, at + 0x2c, wcs_copy_n_terminated, kTextBuffer, CommandText(ctx), kTextBufferChars);
                ShowValue(ctx, at + 0x40, log, 0x25cc10, kTextBuffer);
            }
            break;
    }
    return 1;
}
}  // namespace
}  // namespace guest

// this-call on the object + 40 (command text, device), ret 8: the first of the 32 command
// words at the start of the text decides; eax = 1 when one matched (group B without its
// last word gives 0), else 0 with nothing written. esi = the object + 40.
GUEST_FUNCTION(0x159580, settings_exec_command) {
    GuardFrameEnter(ctx, kCommandsHandler, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    uint32_t result = 0;
    for (uint32_t command = 1; command <= 32; ++command) {
        if (Word(ctx, kCommandAt[command], kCommandWords[command])) {
            result = RunCommand(ctx, command);
            break;
        }
    }
    ctx->eax = result;
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x15a6a8, settings_exec_command_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15a6bc, settings_exec_command_unwind_funclet, 0x25cbf4);
