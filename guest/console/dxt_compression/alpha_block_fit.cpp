// Texture compressor alpha fit: the DXT5 alpha half of one block. Up to five palette modes
// (8 levels, or 6 levels with the fixed values 0 and 255 explicit or not) are fitted; the
// modes that break the caller's exactness rules drop out and the least error wins.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x186d9c, dxt_fit_alpha_endpoints);

namespace guest {
namespace {
constexpr uint32_t kZero = 0x2311D0, kOne = 0x22F438;
constexpr uint32_t kModeErrors = 0x4810D0;
constexpr uint32_t kModeLists = 0x4810F8;  // 16 doubles per mode
struct AlphaMode {
    uint32_t palette_size;
    bool zero_explicit, one_explicit;
};
constexpr AlphaMode kModes[5] = {{8, false, false}, {6, false, false}, {6, true, false}, {6, false, true}, {6, true, true}};
// The frame while the modes are fitted: per mode {list count, enabled, endpoint 0,
// endpoint 1, 16 indices}, then the zero rule and the one rule.
constexpr uint32_t kModeBytes = 16 + 64;
constexpr uint32_t kModeCount = 0, kModeEnabled = 4, kModeEndpoints = 8, kModeIndices = 16;
constexpr uint32_t kZeroRule = 5 * kModeBytes, kOneRule = kZeroRule + 4, kFrameBytes = kOneRule + 4;

// Steps 4 to 6 from the head of the mode loop; pops the frame and returns.
void FitModesFromLoopHead(GuestContext* ctx) {
    const uint32_t frame = ctx->esp;
    const uint32_t fit = Read32(frame + kFrameBytes + 4);
    const uint32_t n = Read32(fit) < 16 ? Read32(fit) : 16;
    const double zero = ReadF64(kZero), one = ReadF64(kOne);
    const bool zero_rule = Read32(frame + kZeroRule) != 0, one_rule = Read32(frame + kOneRule) != 0;
    for (uint32_t m = 0; m < 5; ++m) {
        const uint32_t mode = frame + kModeBytes * m;
        if (Read32(mode + kModeEnabled) == 0) continue;
        const uint32_t count = Read32(mode + kModeCount) < 16 ? Read32(mode + kModeCount) : 16;
        const uint32_t endpoints = mode + kModeEndpoints, indices = mode + kModeIndices;
        // An empty list leaves the pair unset: it stays 0 and 255.
        Write32(endpoints, 0);
        Write32(endpoints + 4, 255);
        // Return address chosen after the loop head.
        CallStdcall(ctx, 0x18771C, dxt_fit_alpha_endpoints, kModes[m].palette_size, count, kModeLists + 128 * m,
                    endpoints, indices);
        WriteF64(kModeErrors + 8 * m, FpuPop(ctx));
        const uint32_t e0 = Read32(endpoints), e1 = Read32(endpoints + 4);
        bool keep = true;
        if (zero_rule && !kModes[m].zero_explicit) keep = e0 == 0 || e1 == 0;
        if (one_rule && !kModes[m].one_explicit) keep = keep && (e0 == 255 || e1 == 255);
        if (keep && Read32(fit + 76) != 0) {
            for (uint32_t j = 0; j < count; ++j) {
                const uint32_t index = Read32(indices + 4 * j);
                if (ReadF64(kModeLists + 128 * m + 8 * j) == zero || index > 1 || Read32(endpoints + 4 * index) != 0)
                    continue;
                if (zero_rule && !kModes[m].zero_explicit)
                    keep = false;
                else
                    Write32(e0 == 0 ? endpoints : endpoints + 4, 1);
                break;
            }
        }
        Write32(mode + kModeEnabled, keep ? 1 : 0);
        YieldCheck(ctx);
    }

    int32_t best = -1;
    for (int32_t m = 0; m < 5; ++m)
        if (Read32(frame + kModeBytes * m + kModeEnabled) != 0 &&
            (best < 0 || ReadF64(kModeErrors + 8 * m) < ReadF64(kModeErrors + 8 * best)))
            best = m;
    if (best < 0) best = 0;  // cannot happen: some mode always stays enabled
    const uint32_t chosen = frame + kModeBytes * static_cast<uint32_t>(best);
    Write32(fit + 80, kModes[best].palette_size);
    Write32(fit + 84, Read32(chosen + kModeEndpoints));
    Write32(fit + 88, Read32(chosen + kModeEndpoints + 4));
    uint32_t next = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double a = ReadF32(fit + 4 + 4 * i);
        uint32_t index;
        if (a == zero && kModes[best].zero_explicit)
            index = 6;
        else if (a == one && kModes[best].one_explicit)
            index = 7;
        else
            index = Read32(chosen + kModeIndices + 4 * next++);
        Write32(fit + 92 + 4 * i, index);
    }
    ctx->esp += kFrameBytes;
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// stdcall (DxtAlphaFit), ret 4.
GUEST_FUNCTION(0x1875ad, dxt_fit_alpha_block) {
    const uint32_t fit = Arg(ctx, 0);
    // A block has 16 texels at most; a larger count (never passed) is fitted as 16 so the
    // lists stay inside their work areas.
    const uint32_t n = Read32(fit) < 16 ? Read32(fit) : 16;
    const double zero = ReadF64(kZero), one = ReadF64(kOne);
    uint32_t count[5] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const double a = ReadF32(fit + 4 + 4 * i);
        auto append = [&](uint32_t m) { WriteF64(kModeLists + 128 * m + 8 * count[m]++, a); };
        append(0);
        append(1);
        if (!(a == zero)) append(2);
        if (!(a == one)) append(3);
        if (!(a == zero) && !(a == one)) append(4);
    }
    ctx->esp -= kFrameBytes;
    const uint32_t frame = ctx->esp;
    Write32(frame + kZeroRule, Read32(fit + 68) != 0 && count[2] != count[0]);
    Write32(frame + kOneRule, Read32(fit + 72) != 0 && count[3] != count[0]);
    for (uint32_t m = 0; m < 5; ++m) {
        Write32(frame + kModeBytes * m + kModeCount, count[m]);
        Write32(frame + kModeBytes * m + kModeEnabled, m < 2 || count[m] != count[1]);
    }
    FitModesFromLoopHead(ctx);
}

// The head of the mode loop: esp at the frame (see above), then the return address and
// the record; the mode lists are in their work areas.
GUEST_ENTRY(0x1876fd, dxt_fit_alpha_block_1876fd) { FitModesFromLoopHead(ctx); }
