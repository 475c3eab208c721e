// Small steps that the file manager, its archives and the file-record wrapper share:
// the 8-bit copy of a wide path on the guest stack, the allocator object's slots and
// the printf-style log line. A unit that includes this names the routines below with
// GUEST_EXTERN itself too, so that the dispatch build sees its calls.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x13660, wcs_compare_nocase);

namespace guest {

constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194, kThirdDeviceGlobal = 0x296198;
constexpr uint32_t kEmptyWideText = 0x2298a8;

// An 8-bit copy of a wide text in room reserved on the guest stack (rounded up to 8
// bytes through the stack probe); text 0 when the conversion needs no bytes. The
// caller gives the room back with ReleaseNarrow once the system library is done.
struct NarrowCopy {
    uint32_t text, bytes;
};
// Return addresses: ret, ret + 4 and ret + 8 for the size query, the probe and the copy.
inline NarrowCopy NarrowOnStack(GuestContext* ctx, uint32_t ret, uint32_t wide) {
    CallCdecl(ctx, ret, wide_text_to_narrow_b, wide);
    const uint32_t size = ctx->eax;
    if (size == 0) return {0, 0};
    const uint32_t bytes = (size + 7) & ~7u;
    ctx->eax = bytes;
    Call(ctx, ret + 4, crt_chkstk);
    const uint32_t text = ctx->esp;
    CallCdecl(ctx, ret + 8, wide_text_to_narrow_a, text, wide, size);
    return {text, bytes};
}
inline void ReleaseNarrow(GuestContext* ctx, NarrowCopy copy) { ctx->esp += copy.bytes; }

// A system-library routine whose first argument is the 8-bit copy of a wide path;
// ret .. ret + 8 for the copy, ret + 0x10 for the routine.
template <class... A>
inline uint32_t OnNarrowPath(GuestContext* ctx, uint32_t ret, GuestFunction routine, uint32_t wide, A... more) {
    NarrowCopy narrow = NarrowOnStack(ctx, ret, wide);
    CallStdcall(ctx, ret + 0x10, routine, narrow.text, static_cast<uint32_t>(more)...);
    ReleaseNarrow(ctx, narrow);
    return ctx->eax;
}

// The text of a counted wide string, or the empty text for an empty one.
inline uint32_t StringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyWideText; }

inline bool EqualsNoCase(GuestContext* ctx, uint32_t ret, uint32_t a, uint32_t b) {
    CallCdecl(ctx, ret, wcs_compare_nocase, a, b);
    return ctx->eax == 0;
}

// The allocator object's slot 0 (size, tag) and slot 2 (block).
inline uint32_t AllocateBlock(GuestContext* ctx, uint32_t ret, uint32_t size, uint32_t tag) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, ret, VirtualTarget(allocator, 0), allocator, size, tag);
    return ctx->eax;
}
inline void FreeBlock(GuestContext* ctx, uint32_t ret, uint32_t block) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, ret, VirtualTarget(allocator, 2), allocator, block);
}

// A deleting destructor: this-call (flags), ret 4 -> this; the destructor (called at
// `ret`), then bit 0 of the flags frees the object (at ret + 0x16).
inline void DeleteObject(GuestContext* ctx, uint32_t ret, GuestFunction destruct) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->ecx = self;
    Call(ctx, ret, destruct);
    if (flags & 1) FreeBlock(ctx, ret + 0x16, self);
    ctx->eax = self;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

template <class... A>
inline void LogLine(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t format, A... args) {
    CallCdecl(ctx, ret, output_device_logf, device, format, static_cast<uint32_t>(args)...);
}

// Virtual calls by the slot's byte offset, this-call.
template <class... A>
inline uint32_t CallSlot(GuestContext* ctx, uint32_t ret, uint32_t object, uint32_t offset, A... args) {
    CallThiscall(ctx, ret, VirtualTarget(object, offset / 4), object, static_cast<uint32_t>(args)...);
    return ctx->eax;
}

// memmove of n guest bytes; a range that wraps at 4 GB goes byte by byte, so that
// no copy leaves the guest space.
inline void MoveGuestBytes(uint32_t dst, uint32_t src, uint32_t n) {
    if (dst + n >= dst && src + n >= src) {
        std::memmove(GuestPtr(dst), GuestPtr(src), n);
    } else if (dst > src && dst - src < n) {
        for (uint32_t i = n; i-- > 0;) Write8(dst + i, Read8(src + i));
    } else {
        for (uint32_t i = 0; i < n; ++i) Write8(dst + i, Read8(src + i));
    }
}

// Length of a wide text, counted no further than `limit` characters.
inline uint32_t WideLength(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && Read16(text + 2 * n) != 0) ++n;
    return n;
}

}  // namespace guest
