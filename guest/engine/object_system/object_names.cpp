// Objects as text and their script members by name: the dotted path and the full name
// that name an object in log lines, the probe-mask test of the current script state, and
// the lookups of members, functions and state nodes in the member hashes of the current
// state node and of the class.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x19ba0, object_cast_object132_base);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x36930, cast_to_class_object1160);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kSeparator = 0x2303fc, kStartupWord = 0x2c5128;
// Every name buffer holds 1,024 characters with the terminator (a rotating buffer's size).
constexpr uint32_t kBufferChars = 1024;
// Deeper outer chains cannot fit a buffer (every level adds a separator).
constexpr uint32_t kMaxChain = kBufferChars;

uint32_t TextLength(GuestContext* ctx, uint32_t text) {
    uint32_t n = 0;
    while (n < kBufferChars * 4 && Read16(text + 2 * n) != 0) {
        ++n;
        if ((n & 0xFF) == 0) YieldCheck(ctx);
    }
    return n;
}

// Appends `text` to the name in `buffer` as wcs_append does when it fits; otherwise
// copies what fits and ends the buffer there.
void AppendBounded(GuestContext* ctx, uint32_t buffer, uint32_t text, uint32_t ret) {
    const uint32_t used = TextLength(ctx, buffer), add = TextLength(ctx, text);
    if (used + add < kBufferChars) {
        CallCdecl(ctx, ret, wcs_append, buffer, text);
        return;
    }
    uint32_t room = used < kBufferChars - 1 ? kBufferChars - 1 - used : 0;
    for (uint32_t i = 0; i < room; ++i) Write16(buffer + 2 * (used + i), Read16(text + 2 * i));
    Write16(buffer + 2 * (used + room), 0);
}

// Does the outer chain from `object` reach `stop` or the top within kMaxChain steps?
bool ChainEnds(uint32_t object, uint32_t stop) {
    for (uint32_t i = 0; i < kMaxChain; ++i) {
        if (object == stop || object == 0) return true;
        object = Read32(object + kOuter);
    }
    return false;
}

// The characters the path of `object` below `stop` takes.
uint32_t PathLength(GuestContext* ctx, uint32_t object, uint32_t stop) {
    if (object == stop) return TextLength(ctx, kNoneText);
    uint32_t n = 0;
    for (uint32_t i = 0; i < kMaxChain && object != stop && object != 0; ++i) {
        n += TextLength(ctx, NameText(Read32(object + kName)));
        if (i != 0) n += TextLength(ctx, kSeparator);
        object = Read32(object + kOuter);
    }
    return n;
}

// The first member named `name` in the bucket of a member hash, or 0.
uint32_t MemberInBucket(GuestContext* ctx, uint32_t owner, uint32_t name) {
    for (uint32_t m = Read32(owner + 136 + 4 * (name & 0xFF)); m != 0; m = Read32(m + 48)) {
        if (Read32(m + kName) == name) return m;
        YieldCheck(ctx);
    }
    return 0;
}
}  // namespace
}  // namespace guest

// this-call (name index), ret 4: 0 only for a probe name (300..363) whose bit of the
// state frame's 64-bit probe mask is clear.
GUEST_FUNCTION(0x35e50, object_is_probing) {
    const int32_t name = S32(Arg(ctx, 0));
    const uint32_t frame = Read32(ctx->ecx + kStateFrame);
    if (name < 300 || name >= 364 || frame == 0) {
        ctx->eax = 1;
        return Ret(ctx, 4);
    }
    // tree-check signed-arithmetic-overflow: name lies in 300 .. 363 here
    const uint32_t bit = static_cast<uint32_t>(name - 300);
    const uint32_t word = Read32(frame + (bit < 32 ? 28 : 32));
    ctx->eax = (word >> (bit & 31)) & 1;
    return Ret(ctx, 4);
}

// this-call (name index, class-only flag), ret 8: the current state node's member of that
// name, else the class's; 0 when neither has one.
GUEST_FUNCTION(0x35ea0, object_find_member) {
    const uint32_t name = Arg(ctx, 0), frame = Read32(ctx->ecx + kStateFrame);
    ctx->eax = 0;
    if (Arg(ctx, 1) == 0 && frame != 0 && Read32(frame + 24) != 0) ctx->eax = MemberInBucket(ctx, Read32(frame + 24), name);
    if (ctx->eax == 0) ctx->eax = MemberInBucket(ctx, Read32(ctx->ecx + kClass), name);
    return Ret(ctx, 8);
}

// this-call (stop outer, buffer or 0), ret 8: eax = the buffer holding the names of the
// outers below the stop outer and the object's, joined by the separator; the none-text
// for the stop outer itself. Writes stop at the buffer's 1,024th character, and an outer
// chain that ends (or runs too deep) before the stop outer counts as the top.
GUEST_FUNCTION(0x36b10, object_path_name) {
    GuardFrameEnter(ctx, 0x19aba0, 16);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 0xC);
    if (ctx->edi == 0) {
        Call(ctx, 0x36b3a, temp_wide_buffer_next);
        ctx->edi = ctx->eax;
    }
    ctx->ebx = Read32(ctx->ebp + 8);
    if (ctx->esi == ctx->ebx) {
        CallCdecl(ctx, 0x36b4f, wcs_format_1024, ctx->edi, kNoneText);
    } else {
        Write16(ctx->edi, 0);
        const uint32_t outer = Read32(ctx->esi + kOuter);
        if (outer != ctx->ebx && outer != 0 && ChainEnds(outer, ctx->ebx)) {
            CallThiscall(ctx, 0x36b71, object_path_name, outer, ctx->ebx, ctx->edi);
            AppendBounded(ctx, ctx->edi, kSeparator, 0x36b7f);
        }
        AppendBounded(ctx, ctx->edi, NameText(Read32(ctx->esi + kName)), 0x36b95);
    }
    ctx->eax = ctx->edi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x36bab, object_path_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x36bbf, object_path_name_unwind_funclet, 0x233414);

// this-call (buffer or 0), ret 4; the object may be 0: eax = the buffer holding the
// class's name (format 0x23346c) followed by the path name. A path that would not fit
// after the class's name is made in a rotating buffer and cut to what fits.
GUEST_FUNCTION(0x36be0, object_full_name) {
    GuardFrameEnter(ctx, 0x19abb0, 16);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == 0) {
        Call(ctx, 0x36c06, temp_wide_buffer_next);
        ctx->edi = ctx->eax;
    }
    if (ctx->esi == 0) {
        CallCdecl(ctx, 0x36c1b, wcs_copy, ctx->edi, kNoneText);
    } else {
        CallCdecl(ctx, 0x36c38, wcs_format_1024, ctx->edi, 0x23346cu, NameText(Read32(Read32(ctx->esi + kClass) + kName)));
        CallCdecl(ctx, 0x36c44, wcs_length, ctx->edi);
        const uint32_t used = ctx->eax;
        if (used + PathLength(ctx, ctx->esi, 0) < kBufferChars) {
            CallThiscall(ctx, 0x36c57, object_path_name, ctx->esi, 0u, ctx->edi + 2 * used);
        } else {
            Write16(ctx->edi + 2 * (used < kBufferChars ? used : kBufferChars - 1), 0);
            CallThiscall(ctx, 0x36c5e, object_path_name, ctx->esi, 0u, 0u);
            AppendBounded(ctx, ctx->edi, ctx->eax, 0x36c62);
        }
    }
    ctx->eax = ctx->edi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x36c78, object_full_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x36c8c, object_full_name_unwind_funclet, 0x233440);

// this-call (name index, class-only flag), ret 8: the first member of that name when it
// is a function, else 0.
GUEST_FUNCTION(0x37270, object_find_function) {
    CallThiscall(ctx, 0x3727f, object_find_member, ctx->ecx, Arg(ctx, 0), Arg(ctx, 1));
    CallCdecl(ctx, 0x37285, object_cast_object132_base, ctx->eax);
    return Ret(ctx, 8);
}

// The same, reporting a miss on the error device; nothing at all before the game's
// start-up word is set.
GUEST_FUNCTION(0x37290, object_find_function_checked) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = 0;
    if (Read32(kStartupWord) != 0) {
        CallThiscall(ctx, 0x372b0, object_find_function, ctx->esi, Stack(ctx, 8), Stack(ctx, 0xC));
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x372c4, object_full_name, ctx->esi, 0u);
            // Chosen return: the call follows the push of the format, inside which the
            // entry 0x372e1 lies.
            CallCdecl(ctx, 0x372e8, output_device_logf, Read32(kErrorDevice), 0x233660u, NameText(Stack(ctx, 8)),
                      ctx->eax);
            ctx->eax = 0;
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// Starts inside the push of the message's format.
GUEST_UNTRANSLATED_ENTRY(0x372e1, object_find_function_checked_372e1);

// this-call (name index), ret 4: the class's member of that name when it is a state node.
GUEST_FUNCTION(0x37300, object_find_state_node) {
    ctx->eax = MemberInBucket(ctx, Read32(ctx->ecx + kClass), Arg(ctx, 0));
    CallCdecl(ctx, 0x37321, cast_to_class_object1160, ctx->eax);
    return Ret(ctx, 4);
}
