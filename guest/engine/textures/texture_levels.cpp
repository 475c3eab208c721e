// Textures: the abstract texture base (construct, time, class), the timed stepping of a
// texture and the file's destroy override, then the texture's levels.
#include "guest/engine/textures/texture.h"

GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x64170, object204_entry_destroy);
GUEST_EXTERN(0x7ffd0, lazy_byte_array_serialize);
GUEST_EXTERN(0xf6ee0, dyn_array_copy_construct_elem1);

namespace guest {
namespace {
constexpr uint32_t kObject84DVtable = 0x23f068;
constexpr uint32_t kObject84DName = 0x253cf6;
constexpr uint32_t kRootInternalConstruct = 0x119a0;
// The first rate that steps on every update, the rate clamps and the period numerator.
constexpr uint32_t kStepEveryUpdate = 0x22a038, kRateLow = 0x246a64, kRateHigh = 0x23e390, kPeriodNumerator = 0x22f1d4;
constexpr uint32_t kFullNameFormat = 0x22a69c;

constexpr ClassRow kObject84DRow{kObject84DClass, kRootClass, kRootClass, 84, 1, kObject84DName,
                                 kRootInternalConstruct, kNoStaticConstructor, 0, kTextureFile, 45};

// The archive's virtual methods: the byte transfer (address, length) and the report of the
// bytes held (count, max); its word +16 is not 0 while it reads.
constexpr uint32_t kArchiveSlotBytes = 1, kArchiveSlotReport = 5, kArchiveReading = 16;
// A level count of a package or saved game whose array would reach 2^31 bytes is refused.
constexpr uint64_t kLevelArrayLimit = 0x80000000ull;

// The common growth rule: max = count + 3·count/8 + 32.
uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// A rate below lo becomes lo; one not below hi (or unordered) becomes hi.
float ClampedRate(float rate, float lo, float hi) {
    if (rate < lo) return lo;
    if (!(rate < hi)) return hi;
    return rate;
}
}  // namespace
}  // namespace guest

// this-call: steps (slot 28) until the steps done (+161) reach the target (+160), both
// re-read as unsigned bytes on every pass.
GUEST_FUNCTION(0x109840, object204_step_to_count) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    while (Read8(ctx->esi + kTextureStepsDone) < Read8(ctx->esi + kTextureStepTarget)) {
        Write8(ctx->esi + kTextureStepsDone, static_cast<uint8_t>(Read8(ctx->esi + kTextureStepsDone) + 1));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x109866, VirtualTarget(ctx->ecx, kTextureSlotStep));
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: eax = the next texture of the chain walk (+152 of the cursor), 0 when the
// walk wraps back to this; the cursor (+156) then starts again at this.
GUEST_FUNCTION(0x109870, object204_cycle_next) {
    if (Read32(ctx->ecx + kTextureChainCursor) == 0) Write32(ctx->ecx + kTextureChainCursor, ctx->ecx);
    ctx->eax = Read32(Read32(ctx->ecx + kTextureChainCursor) + kTextureChainNext);
    Write32(ctx->ecx + kTextureChainCursor, ctx->eax);
    if (ctx->eax == 0) Write32(ctx->ecx + kTextureChainCursor, ctx->ecx);
    return Ret(ctx);
}

// this-call: the file's destroy override, the root object's destroy step under a guard.
GUEST_FUNCTION(0x1098a0, object_teardown_wrapper) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253c78);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1098d0, object_destroy_base);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// The guards of this part of the file run under the host guard: their frame handlers and
// catch slots are not known, and nothing reaches these funclets.
GUEST_UNTRANSLATED_ENTRY(0x1098de, object_teardown_wrapper_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1098f2, object_teardown_wrapper_unwind_funclet);

// this-call: st(0) = the time double at +76.
GUEST_FUNCTION(0x109910, object84_d_time_get) {
    FldF64(ctx, ctx->ecx + kTextureTime);
    return Ret(ctx);
}

// this-call: eax = this, the texture base: format, palette and sizes 0, the grey-green
// colour word, no maximum colour yet and the time of construction.
GUEST_FUNCTION(0x109950, object84_d_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253ca8);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x109985, object_base_construct);
    Write32(ctx->esi, kObject84DVtable);
    Write8(ctx->esi + kTextureFormat, 0);
    Write32(ctx->esi + kTexturePalette, 0);
    Write8(ctx->esi + kTextureLog2Width, 0);
    Write8(ctx->esi + kTextureLog2Height, 0);
    Write32(ctx->esi + kTextureWidth, 0);
    Write32(ctx->esi + kTextureHeight, 0);
    Write32(ctx->esi + kTextureColour, 0x00408040);
    Write32(ctx->esi + kTextureMaxColour, 0xFFFFFFFF);
    Call(ctx, 0x1099f6, time_seconds);
    FstpF64(ctx, ctx->esi + kTextureTime);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x109a2e, object84_d_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x109a42, object84_d_construct_unwind_funclet);

GUEST_FUNCTION(0x109a60, class_register_object84_d) { ClassRegisterInline(ctx, kObject84DRow); }
GUEST_FUNCTION(0x109b20, class_link_object84_d) { ClassLinkInline(ctx, kObject84DRow); }

// this-call (time double), ret 8: hands the time passed since +76 to the step routine
// (slot 27, one float) and keeps the new time; the same time does nothing.
GUEST_FUNCTION(0x109dc0, object204_set_time) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253d04);
    const uint32_t time_at = ctx->esp + 8 + kHostGuardBytes;
    const double time = ReadF64(time_at);
    const double old = ReadF64(ctx->esi + kTextureTime);
    if (!(time == old)) {
        if ((Read32(ctx->esi + kTextureFlags) & 4) != 0)
            Write32(ctx->esi + kTextureFlags, Read32(ctx->esi + kTextureFlags) | 0x10);
        Push(ctx, 0);
        WriteF32(ctx->esp, static_cast<float>(time - old));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x109e5c, VirtualTarget(ctx->ecx, kTextureSlotStepBy));
        Write64(ctx->esi + kTextureTime, Read64(ctx->esp + 8 + kHostGuardBytes));
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x109eba, object204_set_time_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x109ece, object204_set_time_unwind_funclet);

// this-call (elapsed time float), ret 4: one step (slot 28) whenever the accumulated
// time reaches the first rate's period, with the second rate's period as the most that
// is carried over. A first rate at the 0x22a038 value steps on every call.
GUEST_FUNCTION(0x109ef0, float_object_update_172) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253d28, kFullNameFormat, ctx->esi);
    const uint32_t dt_at = ctx->esp + 8 + kHostGuardBytes;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x109f1f, VirtualTarget(ctx->ecx, kTextureSlotBeforeUpdate));
    if (ReadF32(ctx->esi + kTextureFirstRate) == ReadF32(kStepEveryUpdate)) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x109f3b, VirtualTarget(ctx->ecx, kTextureSlotStep));
    } else {
        const float lo = ReadF32(kRateLow), hi = ReadF32(kRateHigh), k = ReadF32(kPeriodNumerator);
        const float first = ClampedRate(ReadF32(ctx->esi + kTextureFirstRate), lo, hi);
        const float second = ClampedRate(ReadF32(ctx->esi + kTextureSecondRate), lo, hi);
        // tree-check f32-rounding-unstored: t1 = K / the clamped first rate, stored as a float
        const float t1 = static_cast<float>(static_cast<double>(k) / first);
        // tree-check f32-rounding-unstored: t2 = K / the clamped second rate, stored as a float
        const float t2 = static_cast<float>(static_cast<double>(k) / second);
        // The sum is stored at +172 and compared as the x87 holds it, unrounded.
        const double acc = static_cast<double>(ReadF32(ctx->esi + kTextureAccumulator)) + ReadF32(dt_at);
        WriteF32(ctx->esi + kTextureAccumulator, static_cast<float>(acc));
        if (!(acc < t1)) {
            ctx->ecx = ctx->esi;
            if (acc < t2) {
                Call(ctx, 0x109ff8, VirtualTarget(ctx->ecx, kTextureSlotStep));
                WriteF32(ctx->esi + kTextureAccumulator, 0.0f);
            } else {
                Call(ctx, 0x10a012, VirtualTarget(ctx->ecx, kTextureSlotStep));
                // The difference is compared unrounded too; no input tells the two apart (a
                // difference that rounds to t2 stores t2 either way).
                const double left = static_cast<double>(ReadF32(ctx->esi + kTextureAccumulator)) - t2;
                WriteF32(ctx->esi + kTextureAccumulator, static_cast<float>(left));
                if (left > t2) WriteF32(ctx->esi + kTextureAccumulator, t2);
            }
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// Its name funclet also appends the texture's full name (0x22a69c): the host guard's
// second line does that.
GUEST_UNTRANSLATED_ENTRY(0x10a055, float_object_update_172_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10a069, float_object_update_172_unwind_funclet);

namespace guest {
namespace {
// Appends one element to the level array `array` (count + 1, growth by the common rule
// through dyn_array_realloc returning to `realloc_ret`): eax = the new element.
void AppendLevel(GuestContext* ctx, uint32_t array, uint32_t realloc_ret) {
    const uint32_t n = Read32(array + 4);
    Write32(array + 4, n + 1);
    if (S32(n + 1) > S32(Read32(array + 8))) {
        Write32(array + 8, GrownMax(n + 1));
        Push(ctx, kLevelBytes);
        ctx->ecx = array;
        Call(ctx, realloc_ret, dyn_array_realloc);
    }
    ctx->eax = Read32(array) + kLevelBytes * n;
}

// The level constructors' body in esi: +0 = 0, the sizes, the byte array of `bytes`
// bytes (allocated, not cleared), the deferred part's state words 0, then (at 0x10a89f)
// its vtable; eax = the level, the saved esi popped, 12 or 8 argument bytes popped.
void mip_level_construct_body(GuestContext* ctx, bool sized, bool from_vtable_store) {
    if (from_vtable_store) goto vtable_store;
    {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        const uint32_t u = Lo8(Stack(ctx, 8)), v = Lo8(Stack(ctx, 12));
        const uint32_t bytes = sized ? Stack(ctx, 16) : Shl<uint32_t>(1, u) * Shl<uint32_t>(1, v);
        Write32(ctx->esi + kLevelData, 0);
        Write32(ctx->esi + kLevelWidth, Shl<uint32_t>(1, u));
        Write32(ctx->esi + kLevelHeight, Shl<uint32_t>(1, v));
        Write8(ctx->esi + kLevelLog2Width, static_cast<uint8_t>(u));
        Write8(ctx->esi + kLevelLog2Height, static_cast<uint8_t>(v));
        Write32(ctx->esi + kLevelByteArray, 0);
        Write32(ctx->esi + kLevelByteArray + 4, bytes);
        Write32(ctx->esi + kLevelByteArray + 8, bytes);
        Push(ctx, 1);
        ctx->ecx = ctx->esi + kLevelByteArray;
        Call(ctx, sized ? 0x10a888u : 0x10a82du, dyn_array_realloc);
        for (uint32_t w = kLevelDeferredState; w < kLevelByteArray; w += 4) Write32(ctx->esi + w, 0);
    }
vtable_store:
    Write32(ctx->esi + kLevelDeferred, kLevelDeferredVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, sized ? 12 : 8);
}

// The default construction of the level in ecx: no byte storage, the deferred part's
// state 0 and its vtable; the words +0..+12 keep what the storage held.
void ConstructLevelDefault(GuestContext* ctx, uint32_t level, uint32_t realloc_ret) {
    Write32(level + kLevelByteArray, 0);
    Write32(level + kLevelByteArray + 4, 0);
    Write32(level + kLevelByteArray + 8, 0);
    Push(ctx, 1);
    ctx->ecx = level + kLevelByteArray;
    Call(ctx, realloc_ret, dyn_array_realloc);
    for (uint32_t w = kLevelDeferredState; w < kLevelByteArray; w += 4) Write32(level + w, 0);
    Write32(level + kLevelDeferred, kLevelDeferredVtable);
}
}  // namespace
}  // namespace guest

// cdecl (size, array), the size unread: eax = the new, uninitialised element. The
// reallocation's return address is chosen inside this routine's 64 bytes.
GUEST_FUNCTION(0x10a530, mip_level_array_append) {
    AppendLevel(ctx, Arg(ctx, 1), 0x10a560);
    return Ret(ctx);
}

// this-call (level): zeroes the level's bytes.
GUEST_FUNCTION(0x10a5c0, mip_level_clear) {
    const uint32_t data = Read32(ctx->ecx + kLevelByteArray), count = Read32(ctx->ecx + kLevelByteArray + 4);
    for (uint32_t i = 0; i < count; ++i) Write8(data + i, 0);
    return Ret(ctx);
}

// this-call (level): eax = the level, default-constructed.
GUEST_FUNCTION(0x10a7c0, mip_level_construct_default) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ConstructLevelDefault(ctx, ctx->esi, 0x10a7d9);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (log2 width, log2 height), ret 8: eax = the level, with 2^u · 2^v bytes.
GUEST_FUNCTION(0x10a7f0, mip_level_construct) { mip_level_construct_body(ctx, false, false); }
// this-call (log2 width, log2 height, byte count), ret 12: eax = the level.
GUEST_FUNCTION(0x10a850, mip_level_construct_sized) { mip_level_construct_body(ctx, true, false); }
// The vtable store of the sized constructor: the level in esi, its saved esi on the stack.
GUEST_ENTRY(0x10a89f, mip_level_construct_sized_10a89f) { mip_level_construct_body(ctx, true, true); }

// cdecl (archive, level): eax = the archive. The level's deferred bytes, then its width,
// height and log2 sizes.
GUEST_FUNCTION(0x10a8b0, mip_level_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);   // archive
    ctx->edi = Stack(ctx, 0x10);  // level
    HostGuardEnter(ctx, 0x253da0);
    CallCdecl(ctx, 0x10a8e0, lazy_byte_array_serialize, ctx->esi, ctx->edi + kLevelDeferred);
    uint32_t ret = 0x10a8ee;
    for (auto [offset, size] : {std::pair{kLevelWidth, 4u}, {kLevelHeight, 4u}, {kLevelLog2Width, 1u},
                                {kLevelLog2Height, 1u}}) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kArchiveSlotBytes), ctx->esi, ctx->edi + offset, size);
        ret += 0xe;
    }
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10a932, mip_level_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10a946, mip_level_serialize_unwind_funclet);

// this-call (slack), ret 4: destroys every level's deferred part (the count re-read on
// every pass), then count = 0, max = slack and the storage reallocated.
GUEST_FUNCTION(0x10ab10, mip_level_array_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ++ctx->edi) {
        ctx->ecx = Read32(ctx->esi) + kLevelBytes * ctx->edi;
        Call(ctx, 0x10ab33, object204_entry_destroy);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xC));
    Push(ctx, kLevelBytes);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x10ab4f, dyn_array_realloc);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (source level), ret 4: eax = the level, a copy of the source with its own bytes.
GUEST_FUNCTION(0x10ab60, mip_level_copy_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    for (uint32_t w = kLevelData; w <= kLevelLog2Width; w += 4) Write32(ctx->esi + w, Read32(ctx->edi + w));
    CallThiscall(ctx, 0x10ab8a, dyn_array_copy_construct_elem1, ctx->esi + kLevelByteArray, ctx->edi + kLevelByteArray);
    Write32(ctx->esi + kLevelDeferred, kLevelDeferredBaseVtable);
    for (uint32_t w = kLevelDeferredState; w < kLevelByteArray; w += 4) Write32(ctx->esi + w, Read32(ctx->edi + w));
    Write32(ctx->esi + kLevelDeferred, kLevelDeferredVtable);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (texture, archive) with the level array in edi, the texture unread: the count as
// a compact index, then every level; a reading archive empties the array to the count
// read and reads each level into a default-constructed element with the deferred-loading
// switch (0x2c5158) on, restoring it after each.
GUEST_FUNCTION(0x10ac60, mip_level_array_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->ebp);
    Push(ctx, 0);  // the count's local
    ctx->ebp = Stack(ctx, 0x18);  // archive
    HostGuardEnter(ctx, 0x253e38);
    const uint32_t count_local = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, 0x10ac91, VirtualTarget(ctx->ebp, kArchiveSlotReport), ctx->ebp,
                 Read32(ctx->edi + 4) * kLevelBytes, Read32(ctx->edi + 8) * kLevelBytes);
    if (Read32(ctx->ebp + kArchiveReading) == 0) {
        Write32(count_local, Read32(ctx->edi + 4));
        CallCdecl(ctx, 0x10acac, archive_compact_index, ctx->ebp, count_local);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(ctx->edi + 4)); ++ctx->esi) {
            CallCdecl(ctx, 0x10accc, mip_level_serialize, ctx->ebp, Read32(ctx->edi) + kLevelBytes * ctx->esi);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x10acf0, archive_compact_index, ctx->ebp, count_local);
        const uint32_t n = Read32(count_local);
        // A stored count that is negative or whose array would reach 2^31 bytes ends the
        // load here, before the array is sized by it: the guest would ask for count · 48
        // bytes, a product that wraps or cannot be had, and append the levels past them.
        if (S32(n) < 0 || uint64_t{n} * kLevelBytes >= kLevelArrayLimit)
            FailGuestState(ctx, 0x10ac60, "mip_level_array_serialize: stored level count out of range");
        CallThiscall(ctx, 0x10ad04, mip_level_array_empty, ctx->edi, n);
        for (ctx->esi = 0; S32(ctx->esi) < S32(n); ++ctx->esi) {
            ctx->ebx = Read32(kDeferredLoadingSwitch);
            Write32(kDeferredLoadingSwitch, 1);
            AppendLevel(ctx, ctx->edi, 0x10ad4b);
            if (ctx->eax != 0) ConstructLevelDefault(ctx, ctx->eax, 0x10ad68);
            CallCdecl(ctx, 0x10ad84, mip_level_serialize, ctx->ebp, Read32(ctx->edi) + kLevelBytes * ctx->esi);
            Write32(kDeferredLoadingSwitch, ctx->ebx);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->ebp = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10ad9f, mip_level_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10adb3, mip_level_array_serialize_unwind_funclet);

// this-call (source array), ret 4: eax = the destination, emptied to the source's count
// and filled with copies of its levels; an array assigned to itself is left alone.
GUEST_FUNCTION(0x10b5e0, mip_level_array_assign) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    if (ctx->esi != ctx->edi) {
        CallThiscall(ctx, 0x10b601, mip_level_array_empty, ctx->esi, Read32(ctx->edi + 4));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4)); ++ctx->ebx) {
            AppendLevel(ctx, ctx->esi, 0x10b63a);
            if (ctx->eax != 0)
                CallThiscall(ctx, 0x10b653, mip_level_copy_construct, ctx->eax,
                             Read32(ctx->edi) + kLevelBytes * ctx->ebx);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
