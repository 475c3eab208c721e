// Travel to another level by relaunching the game: the client's configuration is saved, a
// last frame drawn, the travel text put into the launch data, a memory and package report
// logged, and the game image launched again.
// The routine's frame handler has no address here, so its guard is a host guard that adds
// its name when an exception passes, as its funclets below do.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x3f700, object_save_config);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x16fa90, loading_screen_construct);
GUEST_EXTERN(0x16fb50, loading_screen_destruct);
GUEST_EXTERN(0x16fbb0, loading_screen_set_name);
GUEST_EXTERN(0x170830, loading_screen_draw_once);
GUEST_EXTERN(0x16f200, fade_screen_construct);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x1721c0, loader_iterator_begin);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kAllocator = 0x2961a0, kScreenLevelName = 0x477e10,
                   kTitleRenderDevice = 0x449a10, kLowestFreeKb = 0x29b600, kStartFreeKb = 0x477d78,
                   kObjectTableData = 0x38511c, kObjectCount = 0x385120;
constexpr uint32_t kRoutineName = 0x262600;
constexpr uint32_t kTitleKey = 0x249ae8, kFadeTag = 0x2295b8, kLaunchFormat = 0x26290c, kImagePathFormat = 0x260628;
constexpr uint32_t kFreeFormat = 0x2628c0, kStartFormat = 0x262884, kLowestFormat = 0x26284c, kUsedFormat = 0x262814,
                   kAdjustedFormat = 0x2627dc, kOverFormat = 0x2627a4, kLowLine = 0x262720, kHighLine = 0x2626b0,
                   kRuleLine = 0x262668, kBlankLine = 0x262620, kNameFormat = 0x229994, kEmptyText = 0x2298a8;
// Engine fields; the render device's slots around the title frame.
constexpr uint32_t kEngineClient = 64, kEngineRenderDevice = 76, kBeginSlot = 116 / 4, kEndSlot = 412 / 4;
// A package loader's counted name.
constexpr uint32_t kLoaderNameData = 148, kLoaderNameCount = 152;
// Frame, from ebp down below the saved ebx, esi and edi: the loading screen, the launch data, the image path, the wide
// launch text, the memory-status record and the loader iterator; the host guard's registration lies below them.
constexpr uint32_t kScreenBytes = 4896, kLaunchBytes = 3072, kPathBytes = 256, kWideBytes = 2048;
constexpr uint32_t kSaved = 12, kScreen = kSaved + kScreenBytes, kLaunch = kScreen + kLaunchBytes, kPath = kLaunch + kPathBytes,
                   kWide = kPath + kWideBytes, kStatus = kWide + 32, kIterator = kStatus + 8;

void Log(GuestContext* ctx, uint32_t ret, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf, Read32(kLogDevice), format);
}
void Log(GuestContext* ctx, uint32_t ret, uint32_t format, uint32_t value) {
    CallCdecl(ctx, ret, output_device_logf, Read32(kLogDevice), format, value);
}
}  // namespace
}  // namespace guest

// cdecl (engine, wide travel text): returns only when the launch fails.
GUEST_FUNCTION(0x1780f0, game_relaunch_for_travel) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Read32(ctx->ebp + 8);   // engine
    ctx->edi = Read32(ctx->ebp + 12);  // travel text
    ctx->esp = ctx->ebp - kIterator;
    HostGuardEnter(ctx, kRoutineName);
    const uint32_t engine = ctx->esi, text = ctx->edi;
    const uint32_t screen = ctx->ebp - kScreen, launch = ctx->ebp - kLaunch, path = ctx->ebp - kPath,
                   wide = ctx->ebp - kWide, status = ctx->ebp - kStatus, iterator = ctx->ebp - kIterator;

    CallThiscall(ctx, 0x178127, object_save_config, Read32(engine + kEngineClient), 0x4000u, 0u);
    CallCdecl(ctx, 0x178136, wcs_find_substring, text, kTitleKey);
    if (ctx->eax != 0) {
        const uint32_t flag = Read16(ctx->eax + 22) != '0' ? 1 : 0;
        CallThiscall(ctx, 0x17815a, loading_screen_construct, screen);
        uint32_t device = Read32(engine + kEngineRenderDevice);
        CallThiscall(ctx, 0x17816e, VirtualTarget(device, kBeginSlot), device, 0u, 0u);
        CallThiscall(ctx, 0x17817d, loading_screen_set_name, screen, kScreenLevelName);
        CallThiscall(ctx, 0x178192, loading_screen_draw_once, screen, engine, Read32(kTitleRenderDevice), flag);
        device = Read32(engine + kEngineRenderDevice);
        CallThiscall(ctx, 0x1781a0, VirtualTarget(device, kEndSlot), device);
        CallThiscall(ctx, 0x1781ab, loading_screen_destruct, screen);
    } else {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, 0x1781c4, VirtualTarget(allocator, 0), allocator, 44u, kFadeTag);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x1781d3, fade_screen_construct, ctx->eax);
            const uint32_t fade = ctx->eax;  // not freed: the process is about to be replaced
            CallThiscall(ctx, 0x1781e2, VirtualTarget(fade, 0), fade, engine, 0u);
        }
    }

    if (Read16(text) != 0) {
        CallCdecl(ctx, 0x178201, wcs_format_1024, wide, kLaunchFormat, text);
        CallCdecl(ctx, 0x17820c, wide_to_ansi_temp, wide);
        // The temporary text holds at most 1,023 characters and its terminator.
        for (uint32_t i = 0; i < 1024; ++i) {
            const uint8_t c = Read8(ctx->eax + i);
            Write8(launch + i, c);
            if (c == 0) break;
        }
    } else {
        Write8(launch, 0);
    }
    CallCdecl(ctx, 0x17823e, crt_sprintf, path, kImagePathFormat);

    Write32(status, 32);
    CallStdcall(ctx, 0x178251, sys_memory_status, status);
    const uint32_t free_kb = Read32(status + 12) >> 10;
    Log(ctx, 0x178266, kFreeFormat, free_kb);
    if (S32(Read32(kLowestFreeKb)) >= 0 && S32(Read32(kLowestFreeKb)) > S32(free_kb)) Write32(kLowestFreeKb, free_kb);
    const uint32_t base = Read32(kStartFreeKb), low = Read32(kLowestFreeKb), used = base - low;
    const uint32_t adjusted = used + (Read32(status + 8) > 70000 ? 65535u : 0u);
    Log(ctx, 0x1782a1, kStartFormat, base);
    Log(ctx, 0x1782b3, kLowestFormat, low);
    Log(ctx, 0x1782c4, kUsedFormat, used);
    Log(ctx, 0x1782d5, kAdjustedFormat, adjusted);
    const uint32_t over = adjusted - base;
    if (S32(over) > 0)
        Log(ctx, 0x1782ee, kOverFormat, over);
    else
        Log(ctx, 0x17830b, S32(low) < 65535 ? kLowLine : kHighLine);
    Log(ctx, 0x17831c, kRuleLine);
    Log(ctx, 0x17832d, kBlankLine);
    Log(ctx, 0x17833e, kRuleLine);

    CallThiscall(ctx, 0x17834a, loader_iterator_begin, iterator);
    while (S32(Read32(iterator + 4)) < S32(Read32(kObjectCount))) {
        const uint32_t loader = Read32(Read32(kObjectTableData) + 4 * Read32(iterator + 4));
        const uint32_t name = Read32(loader + kLoaderNameCount) != 0 ? Read32(loader + kLoaderNameData) : kEmptyText;
        Log(ctx, 0x178388, kNameFormat, name);
        CallThiscall(ctx, 0x178392, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
    Log(ctx, 0x1783b5, kRuleLine);

    CallStdcall(ctx, 0x1783c6, sys_open_drive_path, path, launch);
    HostGuardLeave(ctx);
    ctx->esp = ctx->ebp - kSaved;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x178441, game_relaunch_for_travel_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x178455, game_relaunch_for_travel_unwind_funclet, 0x262600);
