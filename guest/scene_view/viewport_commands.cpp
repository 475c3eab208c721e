// The viewport's source file, command group: the byte size of an image's level chain,
// the command file and the view-mode test, the texture list's sort, format names and
// array routines, and the console-command handler with its status report, view trace,
// screenshots and texture statistics.
// Calls push return addresses chosen inside the calling routine's range.
#include "platform/log.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x12cc0, object_create_from_file);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x3a5b0, object_add_to_root);
GUEST_EXTERN(0x3a660, object_remove_from_root);
GUEST_EXTERN(0x31250, parse_line);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kWarningDevice = 0x2c2efc;
constexpr uint32_t kEmptyText = 0x2298a8, kCorePackage = 0x229908;
constexpr ClassRef kObject240bClass{0x448fc8, 0x10c1a0, 0x10c260, 0, 0x230498};
constexpr ClassRef kTextObjectClass{0x3850c0, 0x3c2f0, 0x3c3b0};

// Viewport fields.
constexpr uint32_t kCommandTable = 44, kViewedActor = 48;

// The command file.
constexpr uint32_t kCommandFileName = 0x24584c, kCommandFileFormat = 0x245878, kNoCommandFileKey = 0x236034;
constexpr uint32_t kFileMissingEvent = 768, kLineChars = 256;
constexpr uint32_t kTextData = 52, kTextCount = 56;
// A command file that runs itself would recurse on the host stack without end: runs nest
// at most this deep. The count follows the runs' scopes, also when an exception unwinds one.
constexpr int kMaxCommandFileDepth = 16;
int command_file_depth = 0;
struct CommandFileRun {
    CommandFileRun() { ++command_file_depth; }
    ~CommandFileRun() { --command_file_depth; }
    CommandFileRun(const CommandFileRun&) = delete;
    CommandFileRun& operator=(const CommandFileRun&) = delete;
};

// Levelled image fields and the size tables.
constexpr uint32_t kImageFormat = 40, kImageFlags = 144, kFirstChain = 176, kSecondChain = 188,
                   kSecondFormat = 200, kObject240bImage = 204;
constexpr uint32_t kFactorsT1 = 0x297abc, kFactorsT2 = 0x297ae8, kObject240bFactor = 0x2455a4,
                   kLargeImageFormat = 0x2454e8;
constexpr uint32_t kLargeImageBytes = 10000000;

// One level's bytes: the texel count as a 32-bit integer, scaled in double precision and
// truncated toward zero.
uint32_t LevelBytes(int32_t w, int32_t h, float factor) {
    return SseTruncToInt32(static_cast<double>(S32(static_cast<uint32_t>(w) * static_cast<uint32_t>(h))) *
                           static_cast<double>(factor));
}
}  // namespace
}  // namespace guest

// cdecl (image or object240_b, first level): eax = the bytes of the level chain from that
// level on.
GUEST_FUNCTION(0x82a70, image_levels_byte_size) {
    uint32_t image = Arg(ctx, 0);
    int32_t first = S32(Arg(ctx, 1));
    ClassGetInline(ctx, kObject240bClass, 0x82a8c, 0x82a97);
    const bool single = ClassChainHolds(ctx, Read32(image + 36), ctx->eax);
    if (single) image = Read32(image + kObject240bImage);

    const uint32_t flags = Read32(image + kImageFlags);
    const uint8_t second_format = Read8(image + kSecondFormat);
    const bool use_second = (flags & 0x20) != 0 && Read32(image + kSecondChain + 4) != 0 &&
                            (second_format == 3 || second_format == 7 || second_format == 8);
    float factor = (flags & 0x100) ? ReadF32(kFactorsT1 + 4 * Read8(image + kImageFormat))
                   : use_second   ? ReadF32(kFactorsT2 + 4 * second_format)
                                  : ReadF32(kFactorsT2 + 4 * Read8(image + kImageFormat));
    const uint32_t chain = image + (use_second ? kSecondChain : kFirstChain);
    const int32_t count = S32(Read32(chain + 4));
    // An empty chain has no level to measure: its size is 0 (the game would read the
    // record before the chain's data).
    if (count <= 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    if (first > count - 1) first = count - 1;
    int32_t n;
    if (flags & 0x80) {
        first = 0;
        n = 1;
    } else {
        n = static_cast<int32_t>(static_cast<uint32_t>(count) - static_cast<uint32_t>(first));
    }
    const uint32_t level = Read32(chain) + 48 * static_cast<uint32_t>(first);
    const int32_t w0 = S32(Read32(level + 4)), h0 = S32(Read32(level + 8));
    int32_t w = w0, h = h0;
    if (single) {
        n = 1;
        factor = ReadF32(kObject240bFactor);
    }
    uint32_t total = LevelBytes(w, h, factor);
    w >>= 1;  // arithmetic shifts of signed values
    h >>= 1;
    --n;
    while (w > 0 && h > 0 && n > 0) {
        total += LevelBytes(w, h, factor);
        w >>= 1;
        h >>= 1;
        --n;
        YieldCheck(ctx);
    }
    if (S32(total) > S32(kLargeImageBytes)) {
        CallThiscall(ctx, 0x82c35, object_path_name, image, 0u, 0u);
        const uint32_t path = ctx->eax;
        PushArgs(ctx, static_cast<uint32_t>(first), static_cast<uint32_t>(w0), static_cast<uint32_t>(h0));
        ctx->esp -= 8;  // the factor, as a double
        WriteF64(ctx->esp, static_cast<double>(factor));
        CallCdecl(ctx, 0x82c6e, output_device_logf, Read32(kErrorDevice), kLargeImageFormat, path,
                  static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(n));
        ctx->esp += 20;
    }
    ctx->eax = total;
    return Ret(ctx);
}

// this-call on the viewport (file name, out), ret 8: runs each line of a text file as a
// console command of this viewport.
GUEST_FUNCTION(0x84310, viewport_run_command_file) {
    if (command_file_depth >= kMaxCommandFileDepth) {
        LogLine("command file nested more than %d runs deep: not run", kMaxCommandFileDepth);
        return Ret(ctx, 8);
    }
    CommandFileRun run;
    const uint32_t file_name = Arg(ctx, 0), out = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 2 * kLineChars + 4;  // the line buffer, then the text position
    const uint32_t line = ctx->esp, position = ctx->esp + 2 * kLineChars;
    HostGuardEnter(ctx, kCommandFileName);
    CallCdecl(ctx, 0x84334, object_transient_package_get);
    const uint32_t outer = ctx->eax;
    ClassGetInline(ctx, kTextObjectClass, 0x84346, 0x84351);
    CallCdecl(ctx, 0x8437a, object_create_from_file, ctx->eax, outer, 0u, 0u, file_name, 0u, 0u, 0u,
              Read32(kWarningDevice));
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x8439b, localize_in_section_a, kNoCommandFileKey, kCorePackage, 0u);
        CallCdecl(ctx, 0x843ae, output_device_logf_event, out, kFileMissingEvent, ctx->eax, file_name);
    } else {
        CallThiscall(ctx, 0x843c2, object_add_to_root, ctx->edi);
        CallCdecl(ctx, 0x843d6, output_device_logf, Read32(kLogDevice), kCommandFileFormat, file_name);
        Write32(position, Read32(ctx->edi + kTextCount) != 0 ? Read32(ctx->edi + kTextData) : kEmptyText);
        for (;;) {
            CallCdecl(ctx, 0x84401, parse_line, position, line, kLineChars, 0u);
            if (ctx->eax == 0) break;
            const uint32_t commands = ctx->esi + kCommandTable;
            CallThiscall(ctx, 0x84418, VirtualTarget(commands, 0), commands, line, out);
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x84428, object_remove_from_root, ctx->edi);
        CallThiscall(ctx, 0x84433, VirtualTarget(ctx->edi, 12 / 4), ctx->edi, 1u);
    }
    HostGuardLeave(ctx);
    ctx->esp += 2 * kLineChars + 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// Its guard's funclets: nothing reaches them, the host guard serves the routine.
GUEST_UNTRANSLATED_ENTRY(0x84464, viewport_run_command_file_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x84478, viewport_run_command_file_unwind_funclet);

// this-call on the viewport: eax = 1 when its viewed actor's view is of mode 1, 13, 14 or
// 15, or the model of the actor's level has no data at +92.
GUEST_FUNCTION(0x84160, viewport_view_mode_test) {
    const uint32_t actor = Read32(ctx->ecx + kViewedActor);
    if (actor == 0) {
        ctx->eax = 0;
    } else if (Read32(Read32(Read32(actor + 508) + 140) + 92) == 0) {
        ctx->eax = 1;
    } else {
        const uint32_t mode = Read32(actor + 2524);
        ctx->eax = (mode == 1 || (mode >= 13 && mode <= 15)) ? 1 : 0;
    }
    return Ret(ctx);
}
