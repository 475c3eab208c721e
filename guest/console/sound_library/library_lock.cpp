// The sound library's shared primitives: its lock (taken only at interrupt level 0),
// reference counting of its objects, the circular-list unlink, the pitch logarithm, the
// lowest set bit, the floating-point section bracket and the do-nothing entry.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);

namespace guest {
namespace {
// The processor control region: the current interrupt level, and the word that asks for
// floating-point sections to save and restore the x87 state.
constexpr uint32_t kKpcrIrql = 0x24, kKpcrFloatSections = 88;
constexpr uint32_t kFloatNesting = 0x1ee104, kFloatSaveArea = 0x1ee774;
constexpr uint32_t kImportFloatSave = 0x229594, kImportFloatRestore = 0x229598;

// Reads the caller's pointer, clears it, then releases the old object through `slot`.
void ReleaseAndClear(GuestContext* ctx, uint32_t ret, uint32_t slot) {
    const uint32_t holder = Arg(ctx, 0), object = Read32(holder);
    Write32(holder, 0);
    if (object != 0) CallStdcall(ctx, ret, VirtualTarget(object, slot), object);
}
}  // namespace
}  // namespace guest

// stdcall (entry), ret 4 -> eax = entry: unlinks it and makes it point to itself.
GUEST_FUNCTION(0x1e2c60, list_unlink) {
    const uint32_t entry = Arg(ctx, 0), next = Read32(entry);
    if (next != entry) {
        const uint32_t previous = Read32(entry + 4);
        Write32(next + 4, previous);
        Write32(previous, next);
        Write32(entry + 4, entry);
        Write32(entry, entry);
    }
    ctx->eax = entry;
    return Ret(ctx, 4);
}

// stdcall (f32 x), ret 4 -> eax = 4096 x log2(x) in the current x87 conversion mode.
GUEST_FUNCTION(0x1e2c7f, dsound_log2_times_4096) {
    FpuPush(ctx, 4096.0);
    FldF32(ctx, ctx->esp + 4);
    Fyl2x(ctx);
    FistpI32(ctx, ctx->esp + 4);
    ctx->eax = Read32(ctx->esp + 4);
    return Ret(ctx, 4);
}

// ecx = value -> eax = the index of its lowest set bit; eax is kept when ecx is 0.
GUEST_FUNCTION(0x1e2c9d, dsound_lowest_set_bit) {
    if (ctx->ecx != 0) ctx->eax = static_cast<uint32_t>(__builtin_ctz(ctx->ecx));
    return Ret(ctx);
}

// (): the outermost of nested sections saves the x87 state, when the region asks for it.
GUEST_FUNCTION(0x1e2ca1, dsound_float_section_enter) {
    if (Read32(Fs(ctx, kKpcrFloatSections)) != 0) {
        const uint32_t before = Read32(kFloatNesting);
        Write32(kFloatNesting, before + 1);
        if (before == 0) CallStdcall(ctx, 0x1e2cc0, Read32(kImportFloatSave), kFloatSaveArea);
    }
    return Ret(ctx);
}

// (): the outermost section restores the x87 state it saved.
GUEST_FUNCTION(0x1e2cc6, dsound_float_section_leave) {
    if (Read32(Fs(ctx, kKpcrFloatSections)) != 0) {
        const uint32_t before = Read32(kFloatNesting);
        Write32(kFloatNesting, before - 1);
        if (before == 1) CallStdcall(ctx, 0x1e2cdf, Read32(kImportFloatRestore), kFloatSaveArea);
    }
    return Ret(ctx);
}

// stdcall (object), ret 4 -> eax = the new count.
GUEST_FUNCTION(0x1e2ce4, dsound_ref_add) {
    ctx->eax = DsoundRefAdd(Arg(ctx, 0));
    return Ret(ctx, 4);
}

// stdcall (object), ret 4 -> eax = the count left; at 0 the object deletes itself.
GUEST_FUNCTION(0x1e2cf1, dsound_ref_release) {
    const uint32_t object = Arg(ctx, 0);
    const uint32_t count = Read32(object + kRefCount);
    if (count == 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    Write32(object + kRefCount, count - 1);
    if (count - 1 != 0) {
        ctx->eax = count - 1;
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x1e2d0e, VirtualTarget(object, 0), object, 1u);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// () -> eax = 1 when the library lock was taken; at a raised interrupt level 0 and no lock.
GUEST_FUNCTION(0x1e2d65, dsound_api_lock) {
    if (Read8(Fs(ctx, kKpcrIrql)) != 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    CallStdcall(ctx, 0x1e2d7a, Read32(kImportLockAcquire), kDsoundLockRecord);
    ctx->eax = 1;
    return Ret(ctx);
}

// stdcall, five arguments, ret 20 -> eax = 0; no effect.
GUEST_FUNCTION(0x1e2de7, dsound_stub_ok_5args) {
    ctx->eax = 0;
    return Ret(ctx, 20);
}

// stdcall (address of an object pointer), ret 4: clears it, then releases (slot 2).
GUEST_FUNCTION(0x1e35d7, dsound_release_and_clear) {
    ReleaseAndClear(ctx, 0x1e35e9, 2);
    return Ret(ctx, 4);
}

// stdcall (address of a media-object pointer), ret 4: clears it, then releases (slot 1).
GUEST_FUNCTION(0x1e35ed, dsound_media_release_and_clear) {
    ReleaseAndClear(ctx, 0x1e35ff, 1);
    return Ret(ctx, 4);
}

// stdcall (object or 0), ret 4 -> eax = the object: adds a reference through slot 1.
GUEST_FUNCTION(0x1e3603, dsound_object_add_ref) {
    const uint32_t object = Arg(ctx, 0);
    if (object != 0) CallStdcall(ctx, 0x1e3612, VirtualTarget(object, 1), object);
    ctx->eax = object;
    return Ret(ctx, 4);
}

// this-call (flags), ret 4 -> eax = this: back to the bare base; bit 0 frees the memory
// through the flags argument's own stack slot.
GUEST_FUNCTION(0x1e3aab, dsound_ref_object_delete) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefTable, kDsoundRefBaseTable);
    if ((Arg(ctx, 0) & 1) != 0) {
        SetStack(ctx, 4, self);
        CallStdcall(ctx, 0x1e3ac0, dsound_pool_free_tracked, ctx->esp + 4);
    }
    ctx->eax = self;
    return Ret(ctx, 4);
}
