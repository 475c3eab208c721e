// Surface compressor's colour block fit: weights and weighted colours, the one-colour
// and two-colour cases, then two candidate searches (principal axis, farthest pair) that
// alternate a cluster fit with re-ordering until an ordering repeats, the better
// candidate refitted inside the colour cube when it left it, and the final quantisation.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18ae10, surface_dxt_fit_single_color);
GUEST_EXTERN(0x18b380, surface_dxt_finish_color_endpoints);
GUEST_EXTERN(0x189450, surface_dxt_principal_axis);
GUEST_EXTERN(0x1898a0, surface_dxt_farthest_pair_axis);
GUEST_EXTERN(0x1899c0, surface_dxt_sort_by_projection);
GUEST_EXTERN(0x189b30, surface_dxt_ordering_repeats);
GUEST_EXTERN(0x189b90, surface_dxt_cluster_fit);
GUEST_EXTERN(0x18a290, surface_dxt_cluster_fit_bounded);

namespace guest {
namespace {
constexpr uint32_t kErrors = 0x485880;       // error of candidate 0, 1
constexpr uint32_t kPairs = 0x4853D0;        // endpoint pair of candidate k at +48k
constexpr uint32_t kAxis = 0x485818;
constexpr uint32_t kWeights = 0x485738;      // weight of distinct colour j
constexpr uint32_t kSums = 0x4819D0;         // centred sum of distinct colour j
constexpr uint32_t kDistinct = 0x481388;     // distinct weighted colour j
constexpr uint32_t kLower = 0x481518, kUpper = 0x481530;
constexpr uint32_t kCentred = 0x485430;
constexpr uint32_t kWeighted = 0x481848;
constexpr uint32_t kMean = 0x4838B0;         // channel sums, then the mean
constexpr uint32_t kInverse = 0x481508;
constexpr uint32_t kChannelWeights = 0x485918;
constexpr uint32_t kFarthestScale = 0x481570;  // the farthest-pair routine's 1 / length
constexpr uint32_t kOne = 0x263B58, kFloor = 0x263B60, kTolerance = 0x263B68, kCountStep = 0x263B70;

// Frame after push ebp; mov ebp, esp; sub esp, 0x510: the ordering ring (16 rows of 16
// i32) at ebp - 0x400, the texel-to-distinct map at ebp - 0x440, the final ordering of
// candidate k at ebp - 0x4C0 + 64k, intervals[k] at ebp - 0x4C8 + 4k, the distinct-index
// list at ebp - 0x508, the one-colour palette size at ebp - 0x50C.
constexpr uint32_t kFrame = 0x510;
uint32_t RingRow(GuestContext* ctx, uint32_t j) { return ctx->ebp - 0x400 + 64 * j; }
uint32_t MapAt(GuestContext* ctx) { return ctx->ebp - 0x440; }
uint32_t FinalOrdering(GuestContext* ctx, uint32_t k) { return ctx->ebp - 0x4C0 + 64 * k; }
uint32_t Intervals(GuestContext* ctx, uint32_t k) { return ctx->ebp - 0x4C8 + 4 * k; }
uint32_t DistinctIndex(GuestContext* ctx) { return ctx->ebp - 0x508; }
uint32_t SingleSize(GuestContext* ctx) { return ctx->ebp - 0x50C; }

bool Unordered(double a, double b) { return __builtin_isnan(a) || __builtin_isnan(b); }

// Re-orders into ring row j and tests it against the earlier rows, with one retry under
// tie rule 1; `retry_needs_attempts` gives the candidate search's extra condition.
bool ReorderAndTest(GuestContext* ctx, uint32_t count, uint32_t j, bool wrapped, uint32_t attempts,
                    bool retry_needs_attempts, bool& repeat, uint32_t ret_sort, uint32_t ret_down, uint32_t ret_up) {
    uint32_t tie = 0;
    for (;;) {
        CallCdecl(ctx, ret_sort, surface_dxt_sort_by_projection, count, kDistinct, kAxis, RingRow(ctx, j), tie);
        for (uint32_t i = j; i-- > 0;) {
            CallCdecl(ctx, ret_down, surface_dxt_ordering_repeats, count, RingRow(ctx, i), RingRow(ctx, j));
            repeat = ctx->eax != 0;
            if (repeat) break;
        }
        if (!repeat && wrapped) {
            for (uint32_t i = j + 1; i < 16; ++i) {
                CallCdecl(ctx, ret_up, surface_dxt_ordering_repeats, count, RingRow(ctx, i), RingRow(ctx, j));
                repeat = ctx->eax != 0;
                if (repeat) break;
            }
        }
        if (repeat && (!retry_needs_attempts || attempts != 0)) {
            ++tie;
            if (tie == 1) continue;
        }
        return repeat;
    }
}

void CopyOrdering(uint32_t to, uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Write32(to + 4 * i, Read32(from + 4 * i));
}

void Epilogue(GuestContext* ctx) {
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (DxtColorFit*): fills the record's palette size used, endpoint levels and the
// palette index of every listed colour.
GUEST_FUNCTION(0x188af0, surface_dxt_fit_color_block) {
    const uint32_t fit = Arg(ctx, 0);
    if (fit == 0) return Ret(ctx);
    // The record lists at most 16 colours; a negative count lists none.
    int32_t listed = S32(Read32(fit));
    if (listed <= 0) return Ret(ctx);
    const uint32_t n = listed > 16 ? 16 : static_cast<uint32_t>(listed);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kFrame;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t asked_at = fit + 416, used_at = fit + 420, levels = fit + 424, indices = fit + 448;
    const double inv = ReadF64(kOne) / static_cast<double>(S32(Read32(fit)));
    WriteF64(kInverse, inv);
    double w[3];
    for (uint32_t c = 0; c < 3; ++c) {
        w[c] = ReadF64(fit + 392 + 8 * c);
        if (!(w[c] >= ReadF64(kFloor))) w[c] = ReadF64(kFloor);   // below the floor, or NaN
        WriteF64(kChannelWeights + 8 * c, w[c]);
    }
    bool same = true;
    for (uint32_t c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            const double x = ReadF64(fit + 8 + 24 * i + 8 * c);
            if (__builtin_fabs(x - ReadF64(fit + 8 + 8 * c)) >= ReadF64(kTolerance)) same = false;
            const double y = w[c] * x;
            WriteF64(kWeighted + 24 * i + 8 * c, y);
            sum = sum + y;
        }
        WriteF64(kMean + 8 * c, sum);
    }
    uint32_t count = 0;
    if (same) goto one_colour;
    for (uint32_t c = 0; c < 3; ++c) {
        const double m = inv * ReadF64(kMean + 8 * c);
        WriteF64(kMean + 8 * c, m);
        for (uint32_t i = 0; i < n; ++i) WriteF64(kCentred + 24 * i + 8 * c, ReadF64(kWeighted + 24 * i + 8 * c) - m);
        WriteF64(kLower + 8 * c, -m);
        WriteF64(kUpper + 8 * c, w[c] - m);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t y = kWeighted + 24 * i, centred = kCentred + 24 * i;
        uint32_t j = 0;
        for (; j < count; ++j) {
            bool match = true;
            for (uint32_t c = 0; c < 3 && match; ++c) {
                const double a = ReadF64(kDistinct + 24 * j + 8 * c), b = ReadF64(y + 8 * c);
                match = a == b || Unordered(a, b);
            }
            if (match) break;
        }
        if (j < count) {
            for (uint32_t c = 0; c < 3; ++c)
                WriteF64(kSums + 24 * j + 8 * c, ReadF64(kSums + 24 * j + 8 * c) + ReadF64(centred + 8 * c));
            WriteF64(kWeights + 8 * j, ReadF64(kWeights + 8 * j) - ReadF64(kCountStep));
        } else {
            for (uint32_t c = 0; c < 3; ++c) {
                WriteF64(kDistinct + 24 * j + 8 * c, ReadF64(y + 8 * c));
                WriteF64(kSums + 24 * j + 8 * c, ReadF64(centred + 8 * c));
            }
            WriteF64(kWeights + 8 * j, 1.0);
            ++count;
        }
        Write32(MapAt(ctx) + 4 * i, j);
    }
    for (uint32_t j = 0; j < count; ++j) {
        WriteF64(kWeights + 8 * j, ReadF64(kWeights + 8 * j) * inv);
        for (uint32_t c = 0; c < 3; ++c) WriteF64(kSums + 24 * j + 8 * c, ReadF64(kSums + 24 * j + 8 * c) * inv);
    }
    // One distinct colour (reachable through floored weights) is fitted as one colour.
    if (count == 1) goto one_colour;
    if (count == 2) {
        Write32(used_at, 2);
        CallCdecl(ctx, 0x188D9B, surface_dxt_finish_color_endpoints, used_at, Read32(asked_at), 2, kDistinct, kWeights,
                  kChannelWeights, kDistinct, levels, DistinctIndex(ctx));
        FpuPop(ctx);
        goto texel_indices;
    }
    {
        CallCdecl(ctx, 0x188DC0, surface_dxt_principal_axis, n, kCentred, kAxis);
        CallCdecl(ctx, 0x188DE0, surface_dxt_sort_by_projection, count, kDistinct, kAxis, RingRow(ctx, 0), 0);
        uint32_t j = 0, last = 0;
        bool wrapped = false, repeat = false;
        for (uint32_t k = 0; k < 2; ++k) {
            uint32_t attempts = 16;
            for (;;) {
                Write32(Intervals(ctx, k), Read32(asked_at) - 1);
                if (k == 1 && attempts == 16) {
                    CallCdecl(ctx, 0x188E4D, surface_dxt_farthest_pair_axis, count, kDistinct, kAxis);
                    // No two distinct colours apart (NaN channels): the guest's axis then
                    // comes from a pair it never chose, so the block is fitted as one colour.
                    const double scale = ReadF64(kFarthestScale);
                    if (__builtin_isnan(scale) || __builtin_isinf(scale)) goto one_colour;
                } else {
                    CallCdecl(ctx, 0x188E85, surface_dxt_cluster_fit, Intervals(ctx, k), count, kSums, kWeights,
                              RingRow(ctx, j), kPairs + 48 * k, kAxis);
                    FstpF64(ctx, kErrors + 8 * k);
                    last = k;
                }
                j = (j + 1) & 15;
                if (j == 0) wrapped = true;
                const bool stands = ReorderAndTest(ctx, count, j, wrapped, attempts, true, repeat, 0x188EC1, 0x188F0B,
                                                   0x188F4E);
                const uint32_t old = attempts--;
                YieldCheck(ctx);
                if (old == 0 || stands) break;
            }
            CopyOrdering(FinalOrdering(ctx, k), RingRow(ctx, j), count);
        }
        uint32_t c = 0;
        if (last == 1) {
            const double e0 = ReadF64(kErrors), e1 = ReadF64(kErrors + 8);
            c = e0 < e1 || Unordered(e0, e1) ? 0 : 1;
        }
        const uint32_t pair = kPairs + 48 * c;
        bool outside = false;
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t ch = 0; ch < 3; ++ch) {
                const double v = ReadF64(pair + 24 * e + 8 * ch);
                if (!(v >= ReadF64(kLower + 8 * ch)) || v > ReadF64(kUpper + 8 * ch)) outside = true;
            }
        if (outside) {
            CopyOrdering(RingRow(ctx, 0), FinalOrdering(ctx, c), count);
            j = 0;
            wrapped = false;
            uint32_t attempts = 8;
            for (;;) {
                Write32(Intervals(ctx, c), Read32(asked_at) - 1);
                CallCdecl(ctx, 0x18902E, surface_dxt_cluster_fit_bounded, Intervals(ctx, c), count, kSums, kWeights,
                          RingRow(ctx, j), kLower, pair, kAxis);
                FstpF64(ctx, kErrors + 8 * c);
                j = (j + 1) & 15;
                if (j == 0) wrapped = true;
                const bool stands = ReorderAndTest(ctx, count, j, wrapped, attempts, false, repeat, 0x18906A, 0x1890B4,
                                                   0x1890F7);
                const uint32_t old = attempts--;
                YieldCheck(ctx);
                if (old == 0 || stands) break;
            }
        }
        const uint32_t other = kPairs + 48 * (1 - c);
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t ch = 0; ch < 3; ++ch)
                WriteF64(other + 24 * e + 8 * ch, ReadF64(pair + 24 * e + 8 * ch) + ReadF64(kMean + 8 * ch));
        Write32(used_at, Read32(Intervals(ctx, c)) + 1);
        CallCdecl(ctx, 0x1891D9, surface_dxt_finish_color_endpoints, used_at, Read32(asked_at), count, kDistinct,
                  kWeights, kChannelWeights, other, levels, DistinctIndex(ctx));
        FpuPop(ctx);
    }
texel_indices:
    for (uint32_t i = 0; i < n; ++i)
        Write32(indices + 4 * i, Read32(DistinctIndex(ctx) + 4 * Read32(MapAt(ctx) + 4 * i)));
    return Epilogue(ctx);
one_colour:
    Write32(SingleSize(ctx), Read32(asked_at));
    CallCdecl(ctx, 0x188C6A, surface_dxt_fit_single_color, SingleSize(ctx), n, kWeighted, kChannelWeights, levels,
              indices);
    FpuPop(ctx);
    Write32(used_at, Read32(SingleSize(ctx)));
    return Epilogue(ctx);
}
