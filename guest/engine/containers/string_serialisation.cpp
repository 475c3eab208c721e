// Counted wide strings through archives, in 8-bit form when every character allows it,
// and built from a format.
#include "guest/engine/logging_and_errors/line_format.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x135f0, wcs_format_va_n);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kLoadingFlag = 16, kErrorWord = 44;
constexpr uint32_t kSlotSerialize = 1, kSlotCountBytes = 5, kSlotPosition = 10, kSlotTotalSize = 11;
// Frame words of wide_string_serialize below its guard record.
constexpr uint32_t kStoredCount = 0x1C, kByte = 0x20;
// The most characters a stored count may announce when the archive cannot tell how
// much it still holds: their storage must stay within a 32-bit byte count.
constexpr uint32_t kMaxUnknownCount = 0x3FFFFFFF;

uint32_t Local(const GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }

// The archive's (esi) slot 1 (data, length): reads or writes the bytes.
void ArchiveBytes(GuestContext* ctx, uint32_t return_address, uint32_t data, uint32_t length) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kSlotSerialize), ctx->esi, data, length);
}

// The string (edi) as count = max = n with its storage resized.
void ResizeExactly(GuestContext* ctx, uint32_t return_address, uint32_t n) {
    Write32(ctx->edi + 4, n);
    Write32(ctx->edi + 8, n);
    CallThiscall(ctx, return_address, dyn_array_realloc, ctx->edi, 2u);
}

// A stored count is player data in saved games: it may not announce more bytes than the
// archive still holds (when it can tell) nor more than guest storage can address.
bool StoredCountFits(GuestContext* ctx, uint32_t count, uint32_t unit) {
    if (count == 0) return true;
    if (count > kMaxUnknownCount) return false;
    CallThiscall(ctx, 0x31b8c, VirtualTarget(ctx->esi, kSlotTotalSize), ctx->esi);
    int32_t size = S32(ctx->eax);
    CallThiscall(ctx, 0x31b96, VirtualTarget(ctx->esi, kSlotPosition), ctx->esi);
    int32_t position = S32(ctx->eax);
    if (position < 0 || size < position) return true;  // the archive does not know
    // tree-check signed-arithmetic-overflow: position is not negative and size is not below it, so the difference lies in 0 .. 2^31 - 1
    return uint64_t{count} * unit <= static_cast<uint32_t>(size - position);
}

void Load(GuestContext* ctx) {
    int32_t stored = S32(Read32(Local(ctx, kStoredCount)));
    uint32_t count = stored < 0 ? 0u - static_cast<uint32_t>(stored) : static_cast<uint32_t>(stored);
    uint32_t unit = stored < 0 ? 2 : 1;
    if (!StoredCountFits(ctx, count, unit)) {
        Write32(ctx->esi + kErrorWord, 1);
        ResizeExactly(ctx, 0x31b5e, 0);
        return;
    }
    ResizeExactly(ctx, 0x31ae9, count);
    for (ctx->ebx = 0; ctx->ebx < count; ++ctx->ebx) {
        uint32_t character = Read32(ctx->edi) + 2 * ctx->ebx;
        if (unit == 2) {
            ArchiveBytes(ctx, 0x31afa, character, 2);
        } else {
            ArchiveBytes(ctx, 0x31b0d, Local(ctx, kByte), 1);
            Write16(Read32(ctx->edi) + 2 * ctx->ebx, Read8(Local(ctx, kByte)));
        }
        YieldCheck(ctx);
    }
    // A stored text must end in its terminator; one that does not gets it in its last place.
    if (count != 0) Write16(Read32(ctx->edi) + 2 * (count - 1), 0);
    if (Read32(ctx->edi + 4) == 1) ResizeExactly(ctx, 0x31b5e, 0);
}

void Save(GuestContext* ctx) {
    bool wide = S32(Read32(Local(ctx, kStoredCount))) < 0;
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4)); ++ctx->ebx) {
        uint32_t character = Read32(ctx->edi) + 2 * ctx->ebx;
        if (wide) {
            ArchiveBytes(ctx, 0x31b19, character, 2);
        } else {
            uint32_t c = Read16(character);
            Write8(Local(ctx, kByte), c < 0x100 ? c : 0x7F);
            ArchiveBytes(ctx, 0x31b31, Local(ctx, kByte), 1);
        }
        YieldCheck(ctx);
    }
}

// From the count-bytes call on: esi = the archive, edi = the string, the guard frame set.
void SerializeFromCountBytes(GuestContext* ctx) {
    uint32_t count = Read32(ctx->edi + 4);
    CallThiscall(ctx, 0x31aa8, VirtualTarget(ctx->esi, kSlotCountBytes), ctx->esi, 2 * count, 2 * Read32(ctx->edi + 8));
    // The 8-bit form unless a character before the first 0 is above 0xFF.
    uint32_t p = count != 0 ? Read32(ctx->edi) : kEmptyText;
    uint32_t stored = count;
    for (uint32_t c; (c = Read16(p)) != 0; p += 2) {
        if (c > 0xFF) {
            stored = 0u - stored;
            break;
        }
        YieldCheck(ctx);
    }
    Write32(Local(ctx, kStoredCount), stored);
    CallCdecl(ctx, 0x31ad6, archive_compact_index, ctx->esi, Local(ctx, kStoredCount));
    if (Read32(ctx->esi + kLoadingFlag) != 0)
        Load(ctx);
    else
        Save(ctx);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (archive, string) -> eax = the archive: the compact count N (negative for the
// 16-bit form), then the characters one by one, the terminator included.
GUEST_FUNCTION(0x31a60, wide_string_serialize) {
    GuardFrameEnter(ctx, 0x19a990, 20);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xC);
    SetTryState(ctx, 0);
    SerializeFromCountBytes(ctx);
    return Ret(ctx);
}

GUEST_ENTRY(0x31a97, wide_string_serialize_31a97) {
    SerializeFromCountBytes(ctx);
    return Ret(ctx);
}

// Inside instructions (of the 8-bit saving loop, of the emptying of a one-character
// string); their decode is not known here and the game's code enters neither.
GUEST_UNTRANSLATED_ENTRY(0x31b20, wide_string_serialize_31b20);
GUEST_UNTRANSLATED_ENTRY(0x31b52, wide_string_serialize_31b52);

GUEST_RETHROW_FUNCLET(0x31bc8, wide_string_serialize_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x31bdc, wide_string_serialize_unwind_funclet, 0x231630);

// cdecl (room for the result, format, ...) -> eax = the result, a new string of at most
// 4,095 characters.
GUEST_FUNCTION(0x31d70, wide_string_printf) {
    constexpr uint32_t kFrame = 2 * kLineUnits + 4;
    ctx->eax = kFrame;
    Call(ctx, 0x31d7a, crt_chkstk);
    uint32_t buffer = ctx->esp;
    FormatLine(ctx, 0x31d97, buffer, ctx->esp + kFrame + 8);
    ctx->ecx = Stack(ctx, kFrame + 4);
    CallThiscall(ctx, 0x31dab, wide_string_construct_text, ctx->ecx, buffer);
    ctx->eax = Stack(ctx, kFrame + 4);
    ctx->esp += kFrame;
    return Ret(ctx);
}
