// Graphics library: what the display scans out and through which colour lookup. The
// display start moves back by one line or half a line for the field being shown in the
// interlaced modes; a gamma ramp is 256 red, then 256 green, then 256 blue bytes.
#include "guest/console/gpu_hardware/gpu_record.h"
#include "runtime/instructions.h"

namespace guest {
namespace {
constexpr uint32_t kBlockPitch = 0x004, kBlockMode = 0x008, kBlockVideoFlags = 0x1E8, kBlockModePending = 0x1EC,
                   kBlockGammaRamps = 0x210;
constexpr uint32_t kDisplayStart = 0x600800, kPaletteIndex = 0x6813C8, kPaletteData = 0x6813C9;
constexpr uint32_t kFieldPort = 0x80C0;
constexpr uint32_t kModeFields = 0xC0000000, kModeInvertedField = 0x40000000, kModeLineField = 0x80000000;
constexpr uint32_t kVideoLineOffset = 0x200000, kVideoHalfLineOffset = 0x1000000;
}  // namespace
}  // namespace guest

// ecx = display block, (address), ret 4.
GUEST_FUNCTION(0x1b5360, d3d_set_display_start) {
    const uint32_t block = ctx->ecx, address = Arg(ctx, 0);
    uint32_t field = (GuestPortIn(ctx, kFieldPort, 1) >> 5) & 1;
    const uint32_t mode = Read32(block + kBlockMode) & kModeFields;
    if (mode == kModeInvertedField) field = 1 - field;
    if (Read32(block + kBlockModePending) != 0) return Ret(ctx, 4);
    const uint32_t video = Read32(block + kBlockVideoFlags), pitch = Read32(block + kBlockPitch);
    uint32_t start = address;
    if (mode == kModeLineField) {
        if ((video & kVideoLineOffset) != 0 && field == 0) start = address - pitch;
    } else if ((video & kVideoHalfLineOffset) != 0 && field == 1) {
        start = address - (pitch >> 1);
    }
    SetGpuReg(block, kDisplayStart, start);
    return Ret(ctx, 4);
}

// ecx = display block, (ramp address), ret 4: the palette index advances by itself.
GUEST_FUNCTION(0x1b53e4, d3d_load_gamma_ramp) {
    const uint32_t block = ctx->ecx, ramp = Arg(ctx, 0);
    SetGpuReg8(block, kPaletteIndex, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        SetGpuReg8(block, kPaletteData, WindowRead(ramp + i, 1));
        SetGpuReg8(block, kPaletteData, WindowRead(ramp + 256 + i, 1));
        SetGpuReg8(block, kPaletteData, WindowRead(ramp + 512 + i, 1));
    }
    return Ret(ctx, 4);
}

// ecx = display block, (ramp index), ret 4.
GUEST_FUNCTION(0x1b8263, d3d_gamma_ramp_identity) {
    const uint32_t ramp = ctx->ecx + kBlockGammaRamps + 768 * Arg(ctx, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        Write8(ramp + i, i);
        Write8(ramp + 256 + i, i);
        Write8(ramp + 512 + i, i);
    }
    return Ret(ctx, 4);
}
