// The start-up mode from the launch text, and the relaunch with a message on the
// loading screen.
// The relaunch's frame handler has no address here: it runs under a host guard that adds
// its name when an exception passes, as its funclets below do.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x16fbf0, loading_screen_set_message);
GUEST_EXTERN(0x16fcd0, loading_screen_start);
GUEST_EXTERN(0x171620, screen_thread_wait_finished);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);

namespace guest {
namespace {
constexpr uint32_t kKeyMode4 = 0x260a60, kKeyMode0 = 0x260a50, kKeyPairA = 0x260a48, kKeyPairB = 0x24ac54,
                   kKeyDigit = 0x249ae8;
constexpr uint32_t kLoadingScreen = 0x477d90;
constexpr uint32_t kExecutablePathFormat = 0x260628, kRelaunchText = 0x260a9c;
constexpr uint32_t kLaunchBytes = 3072, kPathBytes = 256;
constexpr uint32_t kRelaunchName = 0x260a7c;

uint32_t Find(GuestContext* ctx, uint32_t ret, uint32_t text, uint32_t key) {
    CallCdecl(ctx, ret, wcs_find_substring, text, key);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// cdecl (wide launch text) -> start-up mode 0-4; the first rule that matches decides.
GUEST_FUNCTION(0x172c20, startup_mode_from_text) {
    const uint32_t text = Arg(ctx, 0);
    uint32_t mode;
    uint32_t match;
    if (Find(ctx, 0x172c31, text, kKeyMode4) != 0)
        mode = 4;
    else if (Read16(text) == 0)
        mode = 0;
    else if (Find(ctx, 0x172c55, text, kKeyMode0) != 0)
        mode = 0;
    else if (Find(ctx, 0x172c67, text, kKeyPairA) != 0 && Find(ctx, 0x172c79, text, kKeyPairB) != 0)
        mode = 0;
    else if ((match = Find(ctx, 0x172c8b, text, kKeyDigit)) != 0)
        mode = Read16(match + 22) == '0' ? 2 : 3;
    else
        mode = 1;
    ctx->eax = mode;
    return Ret(ctx);
}

// cdecl (engine, wide message): shows the message on the loading screen, waits until the
// screen has finished and relaunches the game; returns only when the launch fails.
GUEST_FUNCTION(0x172cc0, game_relaunch_with_message) {
    const uint32_t engine = Arg(ctx, 0), message = Arg(ctx, 1);
    HostGuardEnter(ctx, kRelaunchName);
    Push(ctx, ctx->esi);
    ctx->esi = engine;
    ctx->esp -= kLaunchBytes + kPathBytes;
    const uint32_t launch = ctx->esp, path = launch + kLaunchBytes;
    CallThiscall(ctx, 0x172ce6, loading_screen_set_message, kLoadingScreen, message);
    if (Read8(kLoadingScreen + 21) != 0) CallThiscall(ctx, 0x172cfd, loading_screen_start, kLoadingScreen, ctx->esi, 15u);
    CallThiscall(ctx, 0x172d07, screen_thread_wait_finished, kLoadingScreen);
    CallCdecl(ctx, 0x172d19, crt_sprintf, path, kExecutablePathFormat);
    for (uint32_t i = 0; i < 12; i += 4) Write32(launch + i, Read32(kRelaunchText + i));
    Write16(launch + 12, Read16(kRelaunchText + 12));
    const uint32_t device = Read32(ctx->esi + 76);
    CallThiscall(ctx, 0x172d4c, VirtualTarget(device, 412 / 4), device);
    CallStdcall(ctx, 0x172d5c, sys_open_drive_path, path, launch);
    ctx->esp += kLaunchBytes + kPathBytes;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x172d92, game_relaunch_with_message_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x172da6, game_relaunch_with_message_unwind_funclet, 0x260a7c);
