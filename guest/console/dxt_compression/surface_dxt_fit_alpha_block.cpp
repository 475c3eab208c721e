// Surface compressor's interpolated alpha block fit: five candidates (8 values, or 6 values
// with the two fixed codes standing for the values set aside) fitted one by one, the
// smallest error kept subject to the preferences for end points 0 and 255.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18d1a0, surface_dxt_fit_alpha_endpoints);

namespace guest {
namespace {
constexpr uint32_t kLists = 0x4834A8;    // candidate c's list at +128c, 16 doubles
constexpr uint32_t kErrors = 0x4815D0;   // candidate c's error at +8c
constexpr uint32_t kValueZero = 0x263B60, kValueOne = 0x263B58;   // what codes 6 and 7 stand for

struct Candidate {
    int32_t mode;
    bool sets_aside_zero, sets_aside_one;
};
constexpr Candidate kCandidates[5] = {{8, false, false}, {6, false, false}, {6, true, false}, {6, false, true},
                                      {6, true, true}};

// Frame after push ebp; mov ebp, esp; sub esp, 0x190: candidate c's two end points at
// ebp - 0x190 + 80c and its 16 codes right after them.
constexpr uint32_t kFrame = 0x190;
uint32_t EndPoints(GuestContext* ctx, uint32_t c) { return ctx->ebp - kFrame + 80 * c; }
uint32_t Codes(GuestContext* ctx, uint32_t c) { return EndPoints(ctx, c) + 8; }

// Equal, or unordered against it.
bool Matches(double v, double special) { return !(v < special) && !(v > special); }
}  // namespace
}  // namespace guest

// cdecl (SurfaceDxtAlphaFit*): writes the record's mode, end points and codes.
GUEST_FUNCTION(0x18ce50, surface_dxt_fit_alpha_block) {
    const uint32_t fit = Arg(ctx, 0);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kFrame;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    // The lists hold 16 values; the compressor never passes more.
    int32_t n = S32(Read32(fit));
    if (n > 16) n = 16;
    const double zero = ReadF64(kValueZero), one = ReadF64(kValueOne);
    uint32_t count[5] = {0, 0, 0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        const double v = ReadF32(fit + 4 + 4 * static_cast<uint32_t>(i));
        for (uint32_t c = 0; c < 5; ++c) {
            if (kCandidates[c].sets_aside_zero && Matches(v, zero)) continue;
            if (kCandidates[c].sets_aside_one && Matches(v, one)) continue;
            WriteF64(kLists + 128 * c + 8 * count[c]++, v);
        }
    }
    // A list holds every value when its count equals n; a negative n (never passed) lists
    // none, so the candidates that set values aside are fitted too, with no values.
    const uint32_t all = static_cast<uint32_t>(n);
    const bool need_zero = Read32(fit + 68) != 0 && count[2] != all;
    const bool need_one = Read32(fit + 72) != 0 && count[3] != all;
    // A candidate fitted with no values gets no end points; it passes on 0 and 0.
    for (uint32_t w = 0; w < kFrame; w += 4) Write32(ctx->ebp - kFrame + w, 0);
    int best = -1;
    for (uint32_t c = 0; c < 5; ++c) {
        if (c >= 2 && count[c] == all) continue;
        CallCdecl(ctx, 0x18CF8A, surface_dxt_fit_alpha_endpoints, static_cast<uint32_t>(kCandidates[c].mode),
                  count[c], kLists + 128 * c, EndPoints(ctx, c), Codes(ctx, c));
        FstpF64(ctx, kErrors + 8 * c);
        const int32_t e0 = S32(Read32(EndPoints(ctx, c))), e1 = S32(Read32(EndPoints(ctx, c) + 4));
        bool valid = true;
        if (need_zero && !kCandidates[c].sets_aside_zero && e0 != 0 && e1 != 0) valid = false;
        if (need_one && !kCandidates[c].sets_aside_one && e0 != 255 && e1 != 255) valid = false;
        if (!valid) continue;
        if (best < 0 || !(ReadF64(kErrors + 8 * c) >= ReadF64(kErrors + 8 * static_cast<uint32_t>(best))))
            best = static_cast<int>(c);
        YieldCheck(ctx);
    }
    // There is always a valid candidate (see the preferences); candidate 0 stands in otherwise.
    const uint32_t b = best < 0 ? 0 : static_cast<uint32_t>(best);
    Write32(fit + 76, static_cast<uint32_t>(kCandidates[b].mode));
    Write32(fit + 80, Read32(EndPoints(ctx, b)));
    Write32(fit + 84, Read32(EndPoints(ctx, b) + 4));
    uint32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double v = ReadF32(fit + 4 + 4 * static_cast<uint32_t>(i));
        uint32_t code;
        if (kCandidates[b].sets_aside_zero && Matches(v, zero)) code = 6;
        else if (kCandidates[b].sets_aside_one && Matches(v, one)) code = 7;
        else code = Read32(Codes(ctx, b) + 4 * m++);
        Write32(fit + 88 + 4 * static_cast<uint32_t>(i), code);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
