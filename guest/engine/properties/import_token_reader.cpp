// The token reader of the property imports: a quoted string with escapes, a word, or a
// single other character, cut out of a wide text into the caller's buffer.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x44350, hex_digit_value);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kWarningDevice = 0x2c2efc;
constexpr uint32_t kLoadEvent = 767;
constexpr uint32_t kQuotedTooLong = 0x2362d0, kUnterminated = 0x236294, kWordTooLong = 0x236250;
constexpr uint32_t kReaderName = 0x23623c;

bool IsLetterOrDigit(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

uint32_t HexDigit(GuestContext* ctx, uint32_t c) {
    ctx->eax = c;
    Call(ctx, 0x44400, hex_digit_value);
    return ctx->eax;
}

// eax = the error line's result, 0.
void Refuse(GuestContext* ctx, uint32_t ret, uint32_t device_global, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(device_global), kLoadEvent, format);
    ctx->eax = 0;
}

// The reader's body with the guard open; eax = the position after the token or 0.
void ReadToken(GuestContext* ctx, uint32_t text, uint32_t buffer, uint32_t size, uint32_t dots) {
    uint32_t count = 0;
    const uint32_t first = Read16(text);
    if (first == '"') {
        uint32_t at = text + 2;
        for (;;) {
            const uint32_t c = Read16(at);
            if (c == 0 || c == 0x0A || c == 0x0D || c == '"') break;
            if (S32(count) >= S32(size - 1)) break;
            if (c == '\\') {
                const uint32_t x = Read16(at + 2);
                if (x == '\\') {
                    Write16(buffer + 2 * count++, '\\');
                    at += 4;
                } else {
                    // An escape cut short by the end of the text is refused as unterminated.
                    if (x == 0) return Refuse(ctx, 0x44430, kWarningDevice, kUnterminated);
                    const uint32_t y = Read16(at + 4);
                    if (y == 0) return Refuse(ctx, 0x44430, kWarningDevice, kUnterminated);
                    const uint32_t high = HexDigit(ctx, x);
                    const uint32_t low = HexDigit(ctx, y);
                    Write16(buffer + 2 * count++, high * 16 + low);
                    at += 6;
                }
            } else {
                Write16(buffer + 2 * count++, c);
                at += 2;
            }
            YieldCheck(ctx);
        }
        if (count == size - 1) return Refuse(ctx, 0x44420, kLogDevice, kQuotedTooLong);
        if (Read16(at) != '"') return Refuse(ctx, 0x44430, kWarningDevice, kUnterminated);
        Write16(buffer + 2 * count, 0);
        ctx->eax = at + 2;
        return;
    }
    if (IsLetterOrDigit(first)) {
        uint32_t at = text;
        for (;;) {
            const uint32_t c = Read16(at);
            const bool belongs = IsLetterOrDigit(c) || c == '-' || c == '_' || (dots != 0 && c == '.');
            if (!belongs || S32(count) >= S32(size - 1)) break;
            Write16(buffer + 2 * count++, c);
            at += 2;
            YieldCheck(ctx);
        }
        if (count == size - 1) return Refuse(ctx, 0x44440, kLogDevice, kWordTooLong);
        Write16(buffer + 2 * count, 0);
        ctx->eax = at;
        return;
    }
    Write16(buffer, first);
    Write16(buffer + 2, 0);
    ctx->eax = text;
}
}  // namespace
}  // namespace guest

// eax: the character in its low 16 bits -> eax = its hexadecimal value, 0 for a non-digit.
GUEST_FUNCTION(0x44350, hex_digit_value) {
    const uint32_t c = Lo16(ctx->eax);
    if (c >= '0' && c <= '9') ctx->eax = c - '0';
    else if (c >= 'A' && c <= 'F') ctx->eax = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') ctx->eax = c - 'a' + 10;
    else ctx->eax = 0;
    return Ret(ctx);
}
// The flags from al, then the routine (which reads none).
GUEST_ENTRY(0x4434e, hex_digit_value_4434e) {
    FlagsLogic<uint8_t>(ctx, static_cast<uint8_t>(ctx->eax));
    return TailCall(ctx, hex_digit_value);
}

// cdecl (text, buffer, size, dots allowed) -> eax = the position after the token, or 0
// after an error line.
GUEST_FUNCTION(0x44390, text_read_import_token) {
    HostGuardEnter(ctx, kReaderName);
    ReadToken(ctx, Stack(ctx, 4 + kHostGuardBytes), Stack(ctx, 8 + kHostGuardBytes), Stack(ctx, 12 + kHostGuardBytes),
              Stack(ctx, 16 + kHostGuardBytes));
    HostGuardLeave(ctx);
    return Ret(ctx);
}
// Decoded from inside the error path; its register state is not known.
GUEST_UNTRANSLATED_ENTRY(0x44444, text_read_import_token_44444);
GUEST_RETHROW_FUNCLET(0x44557, text_read_import_token_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4456b, text_read_import_token_unwind_funclet, 0x23623c);
