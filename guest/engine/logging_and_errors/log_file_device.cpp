// The output device that writes the game's log to a file: opened on the first line, each
// line 8-bit with its event's name in front, every line also handed to the log hook.
// While an error is being handled the routine runs itself again inside a try block, so
// that a fault while logging cannot escape.
//
// LogFileDevice: +0 vtable, +4 file writer (0 while closed), +8 file name (1,024 wide
// characters), +2056 opened before (later opens append), +2060 open failed.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x30880, parse_value_text);
GUEST_EXTERN(0x4b190, platform_info_query);
GUEST_EXTERN(0x4b240, platform_base_name_get);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x13700, static_wide_text_compose);

namespace guest {
namespace {
constexpr uint32_t kDeviceOff = 0x2bc4dc;
constexpr uint32_t kErrorInProgress = 0x2c5138, kReentered = 0x4790a4;
constexpr uint32_t kNamesReady = 0x381020, kNameEntries = 0x381030;
constexpr uint32_t kLogHook = 0x2c2f08, kFileManager = 0x2961a4, kThirdDevice = 0x296198;
constexpr uint32_t kNameKey = 0x260b1c, kWholeNameKey = 0x260b0c, kDefaultExtension = 0x260b00,
                   kOpenedFormat = 0x260adc, kLineFormat = 0x260aac, kEarlyName = 0x260ac0, kLineEnd = 0x233f28;
constexpr uint32_t kWriter = 4, kName = 8, kOpenedBefore = 2056, kOpenFailed = 2060;
constexpr uint32_t kNameChars = 1024, kLineChars = 1024;
constexpr uint32_t kSuppressed = 0x1000, kHookOnlyEvent = 788, kPlainEvent = 760;
constexpr uint32_t kCatchFunclet = 0x172e49, kCatchContinuation = 0x172e4f;
// Below the scope row: the wide line, then its 8-bit form.
constexpr uint32_t kLocals = 2 * kLineChars + kLineChars;

uint32_t NameEntry(uint32_t event) { return Read32(Read32(kNameEntries) + 4 * event); }

// Chooses the file name: the platform text, then the command line's name key, or its
// whole-name key, or the program's name and the default extension.
void ChooseName(GuestContext* ctx, uint32_t self) {
    const uint32_t name = self + kName;
    Call(ctx, 0x172ec5, platform_info_query);
    CallCdecl(ctx, 0x172ed1, wcs_copy, name, ctx->eax);
    CallCdecl(ctx, 0x172edb, wcs_length, name);
    const uint32_t used = ctx->eax < kNameChars ? ctx->eax : kNameChars;
    Call(ctx, 0x172ee8, command_line_text);
    CallCdecl(ctx, 0x172efe, parse_value_text, ctx->eax, kNameKey, name + 2 * used, kNameChars - used);
    if (ctx->eax != 0) return;
    Call(ctx, 0x172f08, command_line_text);
    CallCdecl(ctx, 0x172f1c, parse_value_text, ctx->eax, kWholeNameKey, name, kNameChars);
    if (ctx->eax != 0) return;
    Call(ctx, 0x172f26, platform_base_name_get);
    CallCdecl(ctx, 0x172f32, wcs_append, name, ctx->eax);
    CallCdecl(ctx, 0x172f3f, wcs_append, name, kDefaultExtension);
}

}  // namespace
}  // namespace guest

// this-call (text, event name index), ret 8. The try block's catch (funclet 0x172e49,
// continuation 0x172e4f) is the frame's scope row: the image's exception data for it is
// not known here.
GUEST_TRY_FUNCTION(0x172dd0, log_file_serialize) {
    const uint32_t self = ctx->ecx;
    SehFrameEnterWithRow(ctx, kCatchFunclet, kCatchContinuation, kLocals);
    const uint32_t text = Read32(ctx->ebp + 8), event = Read32(ctx->ebp + 12);
    const uint32_t line = ctx->ebp - 0x24 - 2 * kLineChars, bytes = line - kLineChars;
    ctx->esi = self;
    if (Read8(kDeviceOff) != 0) goto leave;
    if (Read32(kErrorInProgress) != 0 && Read32(kReentered) == 0) {
        Write32(kReentered, 1);
        SetTryState(ctx, 0);
        CallThiscall(ctx, 0x172e3d, VirtualTarget(self, 0), self, text, event);
        SetTryState(ctx, -1);
        Write32(kReentered, 0);
        goto leave;
    }
    if (Read32(kNamesReady) != 0 && (Read32(NameEntry(event) + 4) & kSuppressed)) goto leave;
    if (Read32(self + kWriter) == 0 && Read32(self + kOpenFailed) == 0) {
        if (Read16(self + kName) == 0) ChooseName(ctx, self);
        const uint32_t manager = Read32(kFileManager);
        const uint32_t flags = Read32(self + kOpenedBefore) != 0 ? 0x38 : 0x28;
        CallThiscall(ctx, 0x172f64, VirtualTarget(manager, 1), manager, self + kName, flags, Read32(kThirdDevice));
        if (ctx->eax == 0) {
            Write32(self + kOpenFailed, 1);
        } else {
            Write32(self + kWriter, ctx->eax);
            Write32(self + kOpenedBefore, 1);
            Call(ctx, 0x172f84, static_wide_text_compose);
            CallCdecl(ctx, 0x172f97, output_device_logf_event, self, kPlainEvent, kOpenedFormat, ctx->eax);
        }
    }
    if (Read32(self + kWriter) != 0 && event != kHookOnlyEvent) {
        const uint32_t name = Read32(kNamesReady) != 0 ? NameEntry(event) + 12 : kEarlyName;
        CallCdecl(ctx, 0x172fc2, wcs_format_1024, line, kLineFormat, name, text, kLineEnd);
        uint32_t n = 0;
        for (uint32_t c; (c = Read16(line + 2 * n)) != 0 && n < kLineChars; ++n) Write8(bytes + n, c > 0xFF ? 0x7F : c);
        const uint32_t writer = Read32(self + kWriter);
        CallThiscall(ctx, 0x172ff0, VirtualTarget(writer, 1), writer, bytes, n);
    }
    if (const uint32_t hook = Read32(kLogHook); hook != 0)
        CallThiscall(ctx, 0x17300c, VirtualTarget(hook, 0), hook, text, event);
leave:
    SehFrameLeave(ctx);
    return Ret(ctx, 8);
}
// The catch funclet: answers the continuation.
GUEST_ENTRY(0x172e49, log_file_serialize_172e49) {
    ctx->eax = kCatchContinuation;
    return Ret(ctx);
}
// The catch continuation: clears the re-entry flag and returns from the routine.
GUEST_ENTRY(0x172e4f, log_file_serialize_172e4f) {
    Write32(kReentered, 0);
    SehFrameLeave(ctx);
    return Ret(ctx, 8);
}
