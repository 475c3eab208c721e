// Float colour packing, size reciprocals and the world actor's timer queue: its heap, the
// two script natives that add and clear timers, the per-frame firing and the saving.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "guest/engine/script_interpreter/script_location.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x2f700, stack_alloc_aligned8);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37270, object_find_function);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x69570, object_serialize_guarded);
GUEST_EXTERN(0xabed0, actor_tick);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kColourScale = 0x23e8a4;          // f32 K1
constexpr uint32_t kColourOffset = 0x297a4c;         // f32 K2
constexpr uint32_t kReciprocalNumerator = 0x22f438;  // f64 D

// One component: the scaled value is stored to a float local and loaded again, the
// offset is taken off unrounded, and the integer store rounds by the control word.
uint8_t ColourByte(const GuestContext* ctx, uint32_t component) {
    // tree-check f32-rounding-unstored: each float times the constant, rounded to single precision
    const float p = static_cast<float>(static_cast<double>(ReadF32(component)) * ReadF32(kColourScale));
    const int32_t n = S32(FpuToInt32(ctx, static_cast<double>(p) - ReadF32(kColourOffset)));
    if (n < 0) return 0;
    if (n >= 255) return 255;
    return static_cast<uint8_t>(n);
}
}  // namespace
}  // namespace guest

// this-call on the packed colour (float colour r, g, b, a), ret 4: bytes blue, green,
// red, alpha in that order; eax = this.
GUEST_FUNCTION(0x5d5b0, float_color_to_bytes) {
    const uint32_t source = Arg(ctx, 0);
    Write8(ctx->ecx, ColourByte(ctx, source + 8));
    Write8(ctx->ecx + 1, ColourByte(ctx, source + 4));
    Write8(ctx->ecx + 2, ColourByte(ctx, source));
    Write8(ctx->ecx + 3, ColourByte(ctx, source + 12));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}

// (object, &a, &b, &ra, &rb), ret 20: a = object+48, b = object+52, then ra = D / a and
// rb = D / b read back through the pointers (a zero dimension gives an infinity or NaN).
GUEST_FUNCTION(0x5d570, get_size_and_reciprocals) {
    const uint32_t object = Arg(ctx, 0), a = Arg(ctx, 1), b = Arg(ctx, 2);
    Write32(a, Read32(object + 48));
    Write32(b, Read32(object + 52));
    const double d = ReadF64(kReciprocalNumerator);
    WriteF32(Arg(ctx, 3), static_cast<float>(d / S32(Read32(a))));
    WriteF32(Arg(ctx, 4), static_cast<float>(d / S32(Read32(b))));
    return Ret(ctx, 20);
}


// ---- the timer heap ----
//
// A 1-based binary min-heap of 16-byte records {object, name index, f32 fire time, f32
// repeat interval} in a growable array; element 0 is a zero-filled placeholder that no
// heap routine reads. Element accesses check the index against 0 only (line 1908 of the
// array header); fire times compare as the x87 does, a NaN on either side being not less.

namespace guest {
namespace {
constexpr uint32_t kArrayHeaderText = 0x2298e0;
constexpr uint32_t kExprIndexNotNegative = 0x23e650;  // line 1908
constexpr uint32_t kExprIndexBelowCount = 0x23e658;   // line 1937
constexpr uint32_t kExprHeapNotEmpty = 0x23e780;      // line 1817
constexpr uint32_t kTimerSize = 16;
constexpr uint32_t kTimerObject = 0, kTimerName = 4, kTimerTime = 8, kTimerInterval = 12;

uint32_t Timer(uint32_t heap, uint32_t i) { return Read32(heap) + kTimerSize * i; }
float TimerTime(uint32_t heap, uint32_t i) { return ReadF32(Timer(heap, i) + kTimerTime); }
void CopyTimer(uint32_t to, uint32_t from) {
    for (uint32_t w = 0; w < kTimerSize; w += 4) Write32(to + w, Read32(from + w));
}
// The template's index check: an index below 0 reports line 1908 and goes on.
void CheckTimerIndex(GuestContext* ctx, uint32_t i, uint32_t return_address) {
    if (S32(i) < 0) CallCdecl(ctx, return_address, guest_assert_fail, kExprIndexNotNegative, kArrayHeaderText, 1908u);
}
}  // namespace
}  // namespace guest

// this-call (i), ret 4: moves the record at i toward the root while it is earlier than its
// parent. esi = the heap, edi = i; 0x5c9f7 is the exit (pop edi, esi; ret 4).
namespace guest {
static void timer_heap_sift_up_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto exit;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    while (S32(ctx->edi) > 1) {
        const uint32_t parent = static_cast<uint32_t>(S32(ctx->edi) / 2);
        CheckTimerIndex(ctx, parent, 0x5c96b);
        CheckTimerIndex(ctx, ctx->edi, 0x5c985);
        if (!(TimerTime(ctx->esi, ctx->edi) < TimerTime(ctx->esi, parent))) break;
        CheckTimerIndex(ctx, parent, 0x5c9a9);
        CheckTimerIndex(ctx, ctx->edi, 0x5c9c3);
        CallCdecl(ctx, 0x5c9e6, stack_alloc_aligned8, Timer(ctx->esi, ctx->edi), Timer(ctx->esi, parent), kTimerSize);
        ctx->edi = parent;
        YieldCheck(ctx);
    }
exit:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x5c930, timer_heap_sift_up) { timer_heap_sift_up_body(ctx, 0); }
GUEST_ENTRY(0x5c9f7, timer_heap_sift_up_5c9f7) { timer_heap_sift_up_body(ctx, 1); }
// Starts inside an instruction of the swap step; nothing says what its bytes do.
GUEST_UNTRANSLATED_ENTRY(0x5c9d8, timer_heap_sift_up_5c9d8);

// this-call (i), ret 4: moves the record at i away from the root while a child is earlier;
// of two children the right one only when it is strictly earlier. The count is read
// again each round. esi = the heap, edi = i.
GUEST_FUNCTION(0x5ca90, timer_heap_sift_down) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    while (S32(2 * ctx->edi) < S32(Read32(ctx->esi + 4))) {
        uint32_t child = 2 * ctx->edi;
        if (S32(child + 1) < S32(Read32(ctx->esi + 4))) {
            CheckTimerIndex(ctx, child, 0x5cae3);
            CheckTimerIndex(ctx, child + 1, 0x5cafd);
            if (TimerTime(ctx->esi, child + 1) < TimerTime(ctx->esi, child)) child += 1;
        }
        CheckTimerIndex(ctx, ctx->edi, 0x5cb2f);
        CheckTimerIndex(ctx, child, 0x5cb49);
        if (!(TimerTime(ctx->esi, child) < TimerTime(ctx->esi, ctx->edi))) break;
        CheckTimerIndex(ctx, ctx->edi, 0x5cb6c);
        CheckTimerIndex(ctx, child, 0x5cb86);
        CallCdecl(ctx, 0x5cbaa, stack_alloc_aligned8, Timer(ctx->esi, child), Timer(ctx->esi, ctx->edi), kTimerSize);
        ctx->edi = child;
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (record), ret 4: the first push adds the zeroed placeholder; the record is
// copied behind the last element and rises.
GUEST_FUNCTION(0x5ca00, timer_heap_push) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + 4) == 0) CallThiscall(ctx, 0x5ca1b, dyn_array_add_zeroed, ctx->esi, kTimerSize, 1u, 0u);
    DynArrayAppendIndex(ctx, ctx->esi, kTimerSize, 0x5ca41, dyn_array_realloc);
    Push(ctx, ctx->eax);   // the new index
    CheckTimerIndex(ctx, Stack(ctx, 0), 0x5ca5c);
    CopyTimer(Timer(ctx->esi, Stack(ctx, 0)), Stack(ctx, 0xC));
    ctx->ecx = ctx->esi;   // the index pushed above is the argument
    Call(ctx, 0x5ca87, timer_heap_sift_up);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (i), ret 4: i at or past the count reports line 1937 and goes on. The last
// record moves into i, then rises or sinks; removing the last record moves nothing.
GUEST_FUNCTION(0x5cbd0, timer_heap_remove_at) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    if (!(S32(ctx->edi) < S32(Read32(ctx->esi + 4))))
        CallCdecl(ctx, 0x5cbee, guest_assert_fail, kExprIndexBelowCount, kArrayHeaderText, 1937u);
    const uint32_t last = Read32(ctx->esi + 4) - 1;
    CheckTimerIndex(ctx, last, 0x5cc0d);
    Write32(ctx->esi + 4, last);
    if (S32(ctx->edi) < S32(last)) {
        CheckTimerIndex(ctx, ctx->edi, 0x5cc3d);
        CopyTimer(Timer(ctx->esi, ctx->edi), Timer(ctx->esi, last));
        CallThiscall(ctx, 0x5cc69, timer_heap_sift_up, ctx->esi, ctx->edi);
        CallThiscall(ctx, 0x5cc72, timer_heap_sift_down, ctx->esi, ctx->edi);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (record), ret 4: a heap without live records reports line 1817 and goes on;
// the record overwrites the root, which sinks.
GUEST_FUNCTION(0x5cfd0, timer_heap_replace_top) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (S32(Read32(ctx->esi + 4)) <= 1)
        CallCdecl(ctx, 0x5cfe8, guest_assert_fail, kExprHeapNotEmpty, kArrayHeaderText, 1817u);
    CopyTimer(Timer(ctx->esi, 1), Stack(ctx, 8));
    CallThiscall(ctx, 0x5d014, timer_heap_sift_down, ctx->esi, 1u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (size, not read; heap): appends one element left as the storage holds it; eax =
// its address. 0x5cc99 decodes inside the growth step's division.
GUEST_FUNCTION(0x5cc80, timer_array_add_one) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 0xC);
    DynArrayAppendIndex(ctx, ctx->esi, kTimerSize, 0x5ccb4, dyn_array_realloc);
    Push(ctx, ctx->eax);
    CheckTimerIndex(ctx, Stack(ctx, 0), 0x5cccd);
    ctx->eax = Timer(ctx->esi, Pop(ctx));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x5cc99, timer_array_add_one_5cc99);

// ---- the world actor's timers ----

namespace guest {
namespace {
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0, 0x230498};
constexpr uint32_t kActor1848Size = 1848;
constexpr uint32_t kClassInstanceSizeSlot = 26;
constexpr uint32_t kObjectEventSlot = 4, kObjectReleaseSlot = 12;
constexpr uint32_t kArchiveBytes = 1, kArchiveCounts = 5, kArchiveObject = 6, kArchiveName = 7;
// actor1848 fields.
constexpr uint32_t kClock = 504;          // the object whose f32 at +1496 is now
constexpr uint32_t kClockNow = 1496;
constexpr uint32_t kFlags = 1616;         // bit 0x04 suspends the firing
constexpr uint32_t kSuspendTimers = 0x04;
constexpr uint32_t kTimers = 1808;        // the heap
constexpr uint32_t kLastFired = 1820;     // f32
constexpr uint32_t kVersionWithTimers = 16;
// Image data.
constexpr uint32_t kShortestDelay = 0x22a038;   // f32
constexpr uint32_t kWarningDevice = 0x2c2efc;
constexpr uint32_t kShortDelayFormat = 0x23e6e0;
constexpr uint32_t kNoFunctionFormat = 0x23e7e8;
constexpr uint32_t kTimersFileText = 0x23e754;
constexpr uint32_t kExprInstanceSize = 0x23e720;   // line 163
constexpr uint32_t kExprFiredInOrder = 0x23e83c;   // line 90
constexpr uint32_t kReleaseName = 0x23e668, kSetTimerName = 0x23e6a0, kSerializeArrayName = 0x23e788,
                   kSerializeName = 0x23e798, kTickName = 0x23e7c4, kClearTimerName = 0x23e860;

float Now(uint32_t actor) { return ReadF32(Read32(actor + kClock) + kClockNow); }

// One timer field after another through the archive each transfer returns: the object
// reference, the name index, then time and interval as 4 raw bytes each.
void SerializeTimer(GuestContext* ctx, uint32_t archive, uint32_t timer, const uint32_t (&returns)[4]) {
    CallThiscall(ctx, returns[0], VirtualTarget(archive, kArchiveObject), archive, timer + kTimerObject);
    CallThiscall(ctx, returns[1], VirtualTarget(ctx->eax, kArchiveName), ctx->eax, timer + kTimerName);
    Push(ctx, ctx->eax);   // the archive of the raw transfers
    CallThiscall(ctx, returns[2], VirtualTarget(Stack(ctx, 0), kArchiveBytes), Stack(ctx, 0), timer + kTimerTime, 4u);
    CallThiscall(ctx, returns[3], VirtualTarget(Stack(ctx, 0), kArchiveBytes), Stack(ctx, 0), timer + kTimerInterval,
                 4u);
    ctx->esp += 4;
}
}  // namespace
}  // namespace guest

// this-call on actor1848 (frame, result), ret 8: delay, object, name index, repeat flag.
// A delay below the shortest (not a NaN) is logged and becomes 1.0; a repeating timer's
// interval is the delay. Guard frame: [ebp-0x24] delay, [ebp-0x20] object, [ebp-0x1c]
// name, [ebp-0x28] repeat flag, [ebp-0x38] the record; esi = this, edi = the frame.
GUEST_FUNCTION(0x5cdf0, actor1848_native_set_timer) {
    GuardFrameEnter(ctx, 0x19c650, 0x2c);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    constexpr struct { int32_t local; uint32_t ret; } kParameters[] = {
        {-0x24, 0x5ce2a}, {-0x20, 0x5ce44}, {-0x1c, 0x5ce5e}, {-0x28, 0x5ce78}};
    for (const auto& p : kParameters) {
        const uint32_t local = ctx->ebp + static_cast<uint32_t>(p.local);
        Write32(local, 0);
        ScriptFrameStep(ctx, ctx->edi, local, Read32(ctx->edi + 8), p.ret);
    }
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);   // the end-of-parameters token
    ClassGetInline(ctx, kActor1848, 0x5ce9c, 0x5cea9);
    CallThiscall(ctx, 0x5ceb4, VirtualTarget(ctx->eax, kClassInstanceSizeSlot), ctx->eax);
    if (ctx->eax != kActor1848Size)
        CallCdecl(ctx, 0x5cecb, guest_assert_fail, kExprInstanceSize, kTimersFileText, 163u);
    const uint32_t delay = ctx->ebp - 0x24, record = ctx->ebp - 0x38;
    if (ReadF32(delay) < ReadF32(kShortestDelay)) {
        ctx->esp -= 8;   // the delay as a double argument
        WriteF64(ctx->esp, ReadF32(delay));
        PushArgs(ctx, Read32(kWarningDevice), kShortDelayFormat);
        Call(ctx, 0x5ceee, output_device_logf);
        ctx->esp += 16;
        WriteF32(delay, 1.0f);   // an immediate of the code, not image data
    }
    Write32(record + kTimerObject, Read32(ctx->ebp - 0x20));
    Write32(record + kTimerName, Read32(ctx->ebp - 0x1c));
    WriteF32(record + kTimerTime, static_cast<float>(static_cast<double>(Now(ctx->esi)) + ReadF32(delay)));
    Write32(record + kTimerInterval, Read32(ctx->ebp - 0x28) != 0 ? Read32(delay) : 0u);
    CallThiscall(ctx, 0x5cf40, timer_heap_push, ctx->esi + kTimers, record);
    Write32(Read32(ctx->ebp + 0xC), 0);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x5cf66, actor1848_native_set_timer_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x5cf7a, actor1848_native_set_timer_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, kSetTimerName, {0x5cf89, 0x5cf98, 0x5cfa4, 0x5cfb8, 0x5cfc5}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// this-call on actor1848 (frame, result), ret 8: object, then name index. Removes every
// timer of that object and name (the index is examined again after a removal); result =
// 1 when one was removed. Guard frame: [ebp-0x20] object, [ebp-0x1c] name; esi = this,
// edi = the index, ebx = found.
GUEST_FUNCTION(0x5d410, actor1848_native_clear_timer) {
    GuardFrameEnter(ctx, 0x19c690, 0x14);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t frame = Read32(ctx->ebp + 8);
    Write32(ctx->ebp - 0x20, 0);
    ScriptFrameStep(ctx, frame, ctx->ebp - 0x20, Read32(frame + 8), 0x5d44a);
    Write32(ctx->ebp - 0x1c, 0);
    ScriptFrameStep(ctx, frame, ctx->ebp - 0x1c, Read32(frame + 8), 0x5d466);
    Write32(frame + 12, Read32(frame + 12) + 1);
    ctx->ebx = 0;
    const uint32_t heap = ctx->esi + kTimers;
    for (ctx->edi = 1; S32(ctx->edi) < S32(Read32(heap + 4)); ++ctx->edi) {
        CheckTimerIndex(ctx, ctx->edi, 0x5d48f);
        if (Read32(Timer(heap, ctx->edi) + kTimerObject) == Read32(ctx->ebp - 0x20)) {
            CheckTimerIndex(ctx, ctx->edi, 0x5d4ab);
            if (Read32(Timer(heap, ctx->edi) + kTimerName) == Read32(ctx->ebp - 0x1c)) {
                CallThiscall(ctx, 0x5d4c2, timer_heap_remove_at, heap, ctx->edi);
                ctx->ebx = 1;
                --ctx->edi;
            }
        }
        YieldCheck(ctx);
    }
    Write32(Read32(ctx->ebp + 0xC), ctx->ebx);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x5d50d, actor1848_native_clear_timer_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x5d521, actor1848_native_clear_timer_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, kClearTimerName, {0x5d530, 0x5d53f, 0x5d54b, 0x5d55f, 0x5d56c}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
// Decodes inside the funclet's last bytes; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x5d569, actor1848_native_clear_timer_unwind_funclet_5d569);

// this-call on actor1848 (two words passed on to actor_tick), ret 8: eax = actor_tick's
// result. Unless that is 0 or the timers are suspended, every timer whose time lies
// before now fires in time order: the queue is brought up to date first (a one-shot or
// object-less timer leaves it, a repeating one moves on by its interval), then the
// object's event call runs the named function, or the missing function is logged.
// Guard frame: [ebp-0x28] the local record; esi = this, edi = the heap, ebx = the result.
GUEST_FUNCTION(0x5d230, actor1848_tick) {
    GuardFrameEnter(ctx, 0x19c680, 0x1c);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x5d25e, actor_tick, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC));
    ctx->ebx = ctx->eax;
    if (ctx->ebx != 0 && (Read8(ctx->esi + kFlags) & kSuspendTimers) == 0) {
        ctx->edi = ctx->esi + kTimers;
        const uint32_t timer = ctx->ebp - 0x28;
        while (S32(Read32(ctx->edi + 4)) > 1 && TimerTime(ctx->edi, 1) < Now(ctx->esi)) {
            CopyTimer(timer, Timer(ctx->edi, 1));
            if (!(ReadF32(ctx->esi + kLastFired) <= ReadF32(timer + kTimerTime)))
                CallCdecl(ctx, 0x5d2c4, guest_assert_fail, kExprFiredInOrder, kTimersFileText, 90u);
            Write32(ctx->esi + kLastFired, Read32(timer + kTimerTime));
            if (Read32(timer + kTimerObject) == 0) {
                CallThiscall(ctx, 0x5d2e3, timer_heap_remove_at, ctx->edi, 1u);
                YieldCheck(ctx);
                continue;
            }
            if (!(ReadF32(timer + kTimerInterval) > ReadF32(kShortestDelay))) {
                CallThiscall(ctx, 0x5d306, timer_heap_remove_at, ctx->edi, 1u);
            } else {
                WriteF32(timer + kTimerTime, static_cast<float>(static_cast<double>(ReadF32(timer + kTimerTime)) +
                                                                ReadF32(timer + kTimerInterval)));
                CallThiscall(ctx, 0x5d32b, timer_heap_replace_top, ctx->edi, timer);
            }
            const uint32_t object = Read32(timer + kTimerObject);
            CallThiscall(ctx, 0x5d33f, object_find_function, object, Read32(timer + kTimerName), 0u);
            if (ctx->eax != 0) {
                CallThiscall(ctx, 0x5d35b, VirtualTarget(object, kObjectEventSlot), object, ctx->eax, 0u, 0u);
            } else {
                CallCdecl(ctx, 0x5d39a, output_device_logf, Read32(kWarningDevice), kNoFunctionFormat,
                          NameText(Read32(timer + kTimerName)), NameText(Read32(object + 32)));
            }
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x5d3d2, actor1848_tick_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5d3e6, actor1848_tick_unwind_funclet, guest::kTickName);

// this-call on actor1848, plain ret: every timer whose object answers nonzero on its slot
// 12 loses its object; the record stays queued. esi = this, edi = the index.
GUEST_FUNCTION(0x5cce0, actor1848_timers_release_objects) {
    GuardFrameEnter(ctx, 0x19c640, 0x8);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t heap = ctx->esi + kTimers;
    for (ctx->edi = 1; S32(ctx->edi) < S32(Read32(heap + 4)); ++ctx->edi) {
        CheckTimerIndex(ctx, ctx->edi, 0x5cd2a);
        const uint32_t object = Read32(Timer(heap, ctx->edi) + kTimerObject);
        if (object != 0) {
            CheckTimerIndex(ctx, ctx->edi, 0x5cd4a);
            CallThiscall(ctx, 0x5cd58, VirtualTarget(object, kObjectReleaseSlot), object);
            if (ctx->eax != 0) Write32(Timer(heap, ctx->edi) + kTimerObject, 0);
        }
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x5cda3, actor1848_timers_release_objects_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5cdb7, actor1848_timers_release_objects_unwind_funclet, guest::kReleaseName);

// cdecl (archive, timer array) -> eax = the archive. The stored form: the compact-index
// count, then every element in array order, the placeholder included. Loading empties the
// array and appends the loaded count of elements in their saved order (a negative count
// loads none). Guard frame: [ebp-0x1c] the loaded count; esi = the array, edi = the index.
// 0x5d025 enters after push ebp; mov ebp, esp; push -1.
namespace guest {
static void timer_array_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        Push(ctx, ctx->ebp);
        ctx->ebp = ctx->esp;
        Push(ctx, 0xFFFFFFFFu);
    }
    Push(ctx, 0x19c660);
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    GuardFrameLocals(ctx, 0x10);
    ctx->esi = Read32(ctx->ebp + 0xC);
    SetTryState(ctx, 0);
    const uint32_t archive = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x5d05e, VirtualTarget(archive, kArchiveCounts), archive, Read32(ctx->esi + 4) * kTimerSize,
                 Read32(ctx->esi + 8) * kTimerSize);
    if (Read32(archive + 16) != 0) {
        const uint32_t count = ctx->ebp - 0x1c;
        Write32(count, 0);
        CallCdecl(ctx, 0x5d07d, archive_compact_index, archive, count);
        Write32(ctx->esi + 4, 0);
        Write32(ctx->esi + 8, 0);
        CallThiscall(ctx, 0x5d094, dyn_array_realloc, ctx->esi, kTimerSize);
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(count)); ++ctx->edi) {
            CallCdecl(ctx, 0x5d0a8, timer_array_add_one, kTimerSize, ctx->esi);
            SerializeTimer(ctx, archive, ctx->eax, {0x5d0b7, 0x5d0c4, 0x5d0d4, 0x5d0e4});
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x5d100, archive_compact_index, archive, ctx->esi + 4);
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ++ctx->edi) {
            CheckTimerIndex(ctx, ctx->edi, 0x5d11a);
            SerializeTimer(ctx, archive, Timer(ctx->esi, ctx->edi), {0x5d12b, 0x5d138, 0x5d148, 0x5d158});
            YieldCheck(ctx);
        }
    }
    ctx->eax = archive;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x5d020, timer_array_serialize) { timer_array_serialize_body(ctx, 0); }
GUEST_ENTRY(0x5d025, timer_array_serialize_5d025) { timer_array_serialize_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x5d165, timer_array_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5d179, timer_array_serialize_unwind_funclet, guest::kSerializeArrayName);

// this-call on actor1848 (archive), ret 4: the parent classes, then the timer queue from
// archive version 16 on.
GUEST_FUNCTION(0x5d1a0, actor1848_serialize) {
    GuardFrameEnter(ctx, 0x19c670, 0x8);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x5d1cb, object_serialize_guarded, ctx->esi, Read32(ctx->ebp + 8));
    ctx->eax = Read32(ctx->ebp + 8);
    if (S32(Read32(ctx->eax + 12)) >= S32(kVersionWithTimers))
        CallCdecl(ctx, 0x5d1e6, timer_array_serialize, ctx->eax, ctx->esi + kTimers);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x5d1fc, actor1848_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5d210, actor1848_serialize_unwind_funclet, guest::kSerializeName);
