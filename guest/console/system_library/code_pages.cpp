// Narrow <-> wide text conversion (guest 0x17cf67-0x17d0ad). Every code page is the
// kernel's one conversion, except 65000 and 65001, which are refused. Counts are the
// source length plus one (room for a terminator) in 16 bits, as the kernel's counted
// strings hold them: 65,535 characters count 0, and a longer text is counted, and handed
// to the kernel, by its length modulo 65,536 (what the kernel makes of that is its own).
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x18ee21, crt_wcslen);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotStatusToError = 1, kSlotAnsiToUnicode = 2, kSlotUnicodeToAnsi = 3;
constexpr uint32_t kInvalidParameter = 87, kInsufficientBuffer = 122;

bool RefusedCodePage(uint32_t code_page) { return code_page == 65000 || code_page == 65001; }

void WriteCountedString(uint32_t record, uint32_t length, uint32_t maximum, uint32_t text) {
    Write16(record, static_cast<uint16_t>(length));
    Write16(record + 2, static_cast<uint16_t>(maximum));
    Write32(record + 4, text);
}

// The frame's two counted strings (source at esp, destination at esp + 8) go to the
// kernel's converter; eax = count, or 0 with the error as the last error.
void Convert(GuestContext* ctx, uint32_t entry, uint32_t slot, uint32_t count) {
    const uint32_t source = ctx->esp, destination = ctx->esp + 8;
    CallStdcall(ctx, entry + 0x70, KernelSlot(slot), destination, source, 0u);
    if (S32(ctx->eax) >= 0) {
        ctx->eax = count;
        return;
    }
    CallStdcall(ctx, entry + 0x7a, KernelSlot(kSlotStatusToError), ctx->eax);
    CallStdcall(ctx, entry + 0x82, last_error_set, ctx->eax);
    ctx->eax = 0;
}

void Fail(GuestContext* ctx, uint32_t ret, uint32_t error) {
    CallStdcall(ctx, ret, last_error_set, error);
    ctx->eax = 0;
}

uint32_t NarrowLength(uint32_t text) {
    uint32_t n = 0;
    while (Read8(text + n) != 0) ++n;
    return n;
}

}  // namespace
}  // namespace guest

// stdcall (code page, flags, source, source bytes or -1, output, capacity in wide
// characters) -> count, or 0 with the last error. Capacity 0 asks for the count only.
GUEST_FUNCTION(0x17cf67, sys_multibyte_to_wide) {
    const uint32_t code_page = Arg(ctx, 0), source = Arg(ctx, 2), output = Arg(ctx, 4), capacity = Arg(ctx, 5);
    if (RefusedCodePage(code_page)) {
        Fail(ctx, 0x17cffa, kInvalidParameter);
        return Ret(ctx, 24);
    }
    const uint32_t length = Arg(ctx, 3) == 0xFFFFFFFFu ? NarrowLength(source) : Arg(ctx, 3);
    const uint32_t count = (length + 1) & 0xFFFF;
    if (capacity == 0) {
        ctx->eax = count;
        return Ret(ctx, 24);
    }
    if (S32(capacity) < S32(count)) {
        Fail(ctx, 0x17cffa, kInsufficientBuffer);
        return Ret(ctx, 24);
    }
    ctx->esp -= 16;
    WriteCountedString(ctx->esp, length, count, source);
    WriteCountedString(ctx->esp + 8, 2 * length, 2 * capacity, output);
    Convert(ctx, 0x17cf67, kSlotAnsiToUnicode, count);
    ctx->esp += 16;
    return Ret(ctx, 24);
}

// stdcall (code page, flags, source, source wide characters or -1, output, capacity in
// bytes, default character (must be 0), used-default flag address or 0) -> count or 0.
GUEST_FUNCTION(0x17d005, sys_wide_to_multibyte) {
    const uint32_t code_page = Arg(ctx, 0), source = Arg(ctx, 2), output = Arg(ctx, 4), capacity = Arg(ctx, 5),
                   default_character = Arg(ctx, 6), used_default = Arg(ctx, 7);
    if (RefusedCodePage(code_page) || default_character != 0) {
        Fail(ctx, 0x17d0a6, kInvalidParameter);
        return Ret(ctx, 32);
    }
    if (used_default != 0) Write32(used_default, 0);
    uint32_t length = Arg(ctx, 3);
    if (length == 0xFFFFFFFFu) {
        CallCdecl(ctx, 0x17d03f, crt_wcslen, source);
        length = ctx->eax;
    }
    const uint32_t count = (length + 1) & 0xFFFF;
    if (capacity == 0) {
        ctx->eax = count;
        return Ret(ctx, 32);
    }
    if (S32(capacity) < S32(count)) {
        Fail(ctx, 0x17d0a6, kInsufficientBuffer);
        return Ret(ctx, 32);
    }
    ctx->esp -= 16;
    WriteCountedString(ctx->esp, 2 * length, 2 * count, source);
    WriteCountedString(ctx->esp + 8, 0, capacity, output);
    Convert(ctx, 0x17d005, kSlotUnicodeToAnsi, count);
    ctx->esp += 16;
    return Ret(ctx, 32);
}
