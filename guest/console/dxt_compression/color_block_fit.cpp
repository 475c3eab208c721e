// Texture compressor colour fit: drives the fit of one block's colours. Weights, the mean
// and the distinct colours first; one colour and two colours take short paths; otherwise
// two searches (from the principal axis and from the farthest pair) alternate cluster fit
// and re-ordering until an ordering repeats, the smaller error wins, a pair that left the
// colour cube is refitted inside it, and the pair goes to the final quantisation.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x186059, dxt_fit_single_color);
GUEST_EXTERN(0x186483, dxt_finish_color_endpoints);
GUEST_EXTERN(0x183c56, dxt_principal_axis);
GUEST_EXTERN(0x183fa4, dxt_farthest_pair_axis);
GUEST_EXTERN(0x184080, dxt_sort_by_projection);
GUEST_EXTERN(0x18418f, dxt_ordering_repeats);
GUEST_EXTERN(0x1841dd, dxt_cluster_fit);
GUEST_EXTERN(0x184685, dxt_cluster_fit_bounded);

namespace guest {
namespace {
// DxtColorFit
constexpr uint32_t kCount = 0, kColours = 8, kWeights = 392, kStepsAsked = 416, kStepsUsed = 420, kEndpoint0 = 424,
                   kIndices = 448;
// DxtColorFitWork
constexpr uint32_t kErrors = 0x480840;         // per candidate
constexpr uint32_t kPairs = 0x480850;          // per candidate, 48 bytes
constexpr uint32_t kAxis = 0x4808B0;
constexpr uint32_t kDistinctWeights = 0x4808C8;
constexpr uint32_t kDistinctSums = 0x480948;
constexpr uint32_t kDistinct = 0x480AC8;
constexpr uint32_t kBounds = 0x480C48;         // lower, then upper at +24
constexpr uint32_t kCentred = 0x480C78;
constexpr uint32_t kWeighted = 0x480DF8;
constexpr uint32_t kMean = 0x480F78;
constexpr uint32_t kInverseCount = 0x480F90;
constexpr uint32_t kChannelWeights = 0x480F98;
constexpr uint32_t kOne = 0x22F438, kWeightFloor = 0x2311D0, kSameTolerance = 0x2638C8;

// The frame: the ordering ring (16 rows of 16), the candidates' final orderings, the
// distinct colours' palette indices, the candidates' interval counts, the one-colour size,
// the search's ring position j, wrapped and repeat flags, the last candidate that ran a
// fit, the current candidate, U, the texel-to-distinct-colour map and the caller's ebx.
constexpr uint32_t kRing = 0, kFinal = 1024, kDistinctIndices = 1152, kIntervals = 1216, kSingleSize = 1224,
                   kRowAt = 1228, kWrapped = 1232, kRepeat = 1236, kLast = 1240, kCandidate = 1244, kDistinctCount = 1248,
                   kMap = 1252, kSavedEbx = 1316, kFrameBytes = 1320;

struct Search {
    GuestContext* ctx;
    uint32_t frame, count;  // count = U
    uint32_t Row(uint32_t j) const { return frame + kRing + 64 * j; }
    uint32_t row() const { return Read32(frame + kRowAt); }
    void set_row(uint32_t j) { Write32(frame + kRowAt, j); }
    bool wrapped() const { return Read32(frame + kWrapped) != 0; }
    void set_wrapped(bool w) { Write32(frame + kWrapped, w); }

    void Sort(uint32_t ret, uint32_t tie_rule) {
        ctx->eax = kAxis;
        ctx->edx = kDistinct;
        CallStdcall(ctx, ret, dxt_sort_by_projection, count, Row(row()), tie_rule);
    }
    bool Repeats(uint32_t ret, uint32_t other) {
        ctx->eax = Row(row());
        ctx->edx = count;
        CallStdcall(ctx, ret, dxt_ordering_repeats, Row(other));
        return ctx->eax != 0;
    }
    // The next ring row gets the ordering along the current axis; a repeat of an earlier
    // row is tried once more with the other tie rule (when `retry`). True: a repeat stands.
    bool Advance(bool retry, uint32_t sort_ret, uint32_t down_ret, uint32_t up_ret) {
        const uint32_t j = (row() + 1) % 16;
        set_row(j);
        if (j == 0) set_wrapped(true);
        for (uint32_t tie = 0;; ++tie) {
            Sort(sort_ret, tie);
            // With j = 0 the downward scan is empty and the flag keeps its last value.
            bool repeat = Read32(frame + kRepeat) != 0;
            for (uint32_t i = j; i-- > 0;)
                if ((repeat = Repeats(down_ret, i))) break;
            if (!repeat && wrapped())
                for (uint32_t i = j + 1; i < 16; ++i)
                    if ((repeat = Repeats(up_ret, i))) break;
            Write32(frame + kRepeat, repeat);
            if (!repeat || !retry || tie + 1 != 1) return repeat;
        }
    }
};

// The one-colour path: the table fit of texel 0's colour.
void FitSingleColor(GuestContext* ctx, uint32_t fit, uint32_t frame, uint32_t n) {
    const uint32_t size = frame + kSingleSize;
    Write32(size, Read32(fit + kStepsAsked));
    CallStdcall(ctx, 0x1867A4, dxt_fit_single_color, size, n, kWeighted, kChannelWeights, fit + kEndpoint0, fit + kIndices);
    FpuPop(ctx);
    Write32(fit + kStepsUsed, Read32(size));
}

void FinishEndpoints(GuestContext* ctx, uint32_t ret, uint32_t fit, uint32_t frame, uint32_t count, uint32_t pair) {
    const uint32_t asked = Read32(fit + kStepsAsked);
    ctx->ebx = fit + kStepsUsed;
    CallStdcall(ctx, ret, dxt_finish_color_endpoints, asked == 4 ? 1u : 0u, asked, count, kDistinct, kDistinctWeights,
                kChannelWeights, pair, fit + kEndpoint0, frame + kDistinctIndices);
    FpuPop(ctx);
}
}  // namespace
}  // namespace guest

namespace guest {
namespace {
// From the candidate searches (or, at the copy of a candidate's final ordering, from
// there) to the end: the choice, the cube refit, the final quantisation, the texel indices.
void SearchAndFinish(GuestContext* ctx, bool at_copy) {
    const uint32_t frame = ctx->esp;
    const uint32_t fit = Read32(frame + kFrameBytes + 4);
    const uint32_t n = Read32(fit + kCount) > 16 ? 16 : Read32(fit + kCount);
    const uint32_t count = Read32(frame + kDistinctCount);
    const uint32_t asked = Read32(fit + kStepsAsked);
    Search search{ctx, frame, count};
    if (count == 2) {
        Write32(fit + kStepsUsed, 2);
        FinishEndpoints(ctx, 0x18692E, fit, frame, 2, kDistinct);
    } else {
        for (uint32_t k = Read32(frame + kCandidate); k < 2; ++k) {
            Write32(frame + kCandidate, k);
            const uint32_t intervals = frame + kIntervals + 4 * k;
            for (int32_t attempts = 16; !at_copy;) {
                Write32(intervals, asked - 1);
                if (k == 1 && attempts == 16) {
                    ctx->ebx = kDistinct;
                    ctx->edx = kAxis;
                    CallStdcall(ctx, 0x186A0C, dxt_farthest_pair_axis, count);
                } else {
                    ctx->ecx = search.Row(search.row());
                    CallStdcall(ctx, 0x186A3E, dxt_cluster_fit, intervals, count, kDistinctSums, kDistinctWeights,
                                kPairs + 48 * k, kAxis);
                    WriteF64(kErrors + 8 * k, FpuPop(ctx));
                    Write32(frame + kLast, k);
                }
                const bool repeat = search.Advance(attempts != 0, 0x186A86, 0x186AB1, 0x186AD2);
                if (attempts-- == 0 || repeat) break;
                YieldCheck(ctx);
            }
            at_copy = false;
            for (uint32_t i = 0; i < count && i < 16; ++i)  // 0x186af2
                Write32(frame + kFinal + 64 * k + 4 * i, Read32(search.Row(search.row()) + 4 * i));
        }

        const int32_t last = S32(Read32(frame + kLast));
        const uint32_t chosen = (last == 1 && ReadF64(kErrors) < ReadF64(kErrors + 8)) || last != 1 ? 0 : 1;
        const uint32_t pair = kPairs + 48 * chosen;
        bool inside = true;
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t c = 0; c < 3; ++c) {
                const double v = ReadF64(pair + 24 * e + 8 * c);
                if (v < ReadF64(kBounds + 8 * c) || v > ReadF64(kBounds + 24 + 8 * c)) inside = false;
            }
        const uint32_t intervals = frame + kIntervals + 4 * chosen;
        if (!inside) {
            for (uint32_t i = 0; i < count && i < 16; ++i)
                Write32(search.Row(0) + 4 * i, Read32(frame + kFinal + 64 * chosen + 4 * i));
            search.set_row(0);
            search.set_wrapped(false);
            for (int32_t attempts = 8;;) {
                Write32(intervals, asked - 1);
                ctx->ecx = search.Row(search.row());
                CallStdcall(ctx, 0x186BD4, dxt_cluster_fit_bounded, intervals, count, kDistinctSums, kDistinctWeights,
                            kBounds, pair, kAxis);
                WriteF64(kErrors + 8 * chosen, FpuPop(ctx));
                const bool repeat = search.Advance(true, 0x186C0B, 0x186C3A, 0x186C5B);
                if (attempts-- == 0 || repeat) break;
                YieldCheck(ctx);
            }
        }

        // The un-centred pair goes into the other candidate's slot for the quantisation.
        const uint32_t start = kPairs + 48 * (1 - chosen);
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t c = 0; c < 3; ++c)
                WriteF64(start + 24 * e + 8 * c, ReadF64(pair + 24 * e + 8 * c) + ReadF64(kMean + 8 * c));
        Write32(fit + kStepsUsed, Read32(intervals) + 1);
        FinishEndpoints(ctx, 0x186D48, fit, frame, count, start);
    }
    for (uint32_t i = 0; i < n; ++i)
        Write32(fit + kIndices + 4 * i, Read32(frame + kDistinctIndices + 4 * (Read32(frame + kMap + 4 * i) & 15)));
    ctx->ebx = Read32(frame + kSavedEbx);
    ctx->esp += kFrameBytes;
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// stdcall (DxtColorFit), ret 4.
GUEST_FUNCTION(0x186629, dxt_fit_color_block) {
    const uint32_t fit = Arg(ctx, 0);
    if (fit == 0 || Read32(fit + kCount) == 0) return Ret(ctx, 4);
    // The record holds 16 texels (the game's caller counts 1 to 16): a count outside that
    // is kept to 0..16 for the loops, so nothing past the record is read or written.
    const uint32_t n = S32(Read32(fit + kCount)) < 0 ? 0 : (Read32(fit + kCount) > 16 ? 16 : Read32(fit + kCount));
    ctx->esp -= kFrameBytes;
    const uint32_t frame = ctx->esp;
    Write32(frame + kSavedEbx, ctx->ebx);
    auto finish = [&] {
        ctx->ebx = Read32(frame + kSavedEbx);
        ctx->esp += kFrameBytes;
        return Ret(ctx, 4);
    };

    const double inv = ReadF64(kOne) / S32(Read32(fit + kCount));
    WriteF64(kInverseCount, inv);
    double w[3];
    for (uint32_t c = 0; c < 3; ++c) {
        w[c] = ReadF64(fit + kWeights + 8 * c);
        if (w[c] < ReadF64(kWeightFloor)) w[c] = 0;
        WriteF64(kChannelWeights + 8 * c, w[c]);
    }
    bool same = true;
    for (uint32_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const double x = ReadF64(fit + kColours + 24 * i + 8 * c);
            if (!(__builtin_fabs(x - ReadF64(fit + kColours + 8 * c)) < ReadF64(kSameTolerance))) same = false;
            const double y = w[c] * x;
            WriteF64(kWeighted + 24 * i + 8 * c, y);
            sum = sum + y;
        }
        WriteF64(kMean + 8 * c, sum);
    }
    if (same) {
        FitSingleColor(ctx, fit, frame, n);
        return finish();
    }

    for (uint32_t c = 0; c < 3; ++c) {
        const double mean = inv * ReadF64(kMean + 8 * c);
        WriteF64(kMean + 8 * c, mean);
        for (uint32_t i = 0; i < n; ++i) WriteF64(kCentred + 24 * i + 8 * c, ReadF64(kWeighted + 24 * i + 8 * c) - mean);
        WriteF64(kBounds + 8 * c, -mean);
        WriteF64(kBounds + 24 + 8 * c, w[c] - mean);
    }

    // The distinct weighted colours, each with its weight and the sum of its centred texels.
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t j = 0;
        while (j < count && !(ReadF64(kDistinct + 24 * j) == ReadF64(kWeighted + 24 * i) &&
                              ReadF64(kDistinct + 24 * j + 8) == ReadF64(kWeighted + 24 * i + 8) &&
                              ReadF64(kDistinct + 24 * j + 16) == ReadF64(kWeighted + 24 * i + 16)))
            ++j;
        if (j < count) {
            for (uint32_t c = 0; c < 3; ++c)
                WriteF64(kDistinctSums + 24 * j + 8 * c,
                         ReadF64(kDistinctSums + 24 * j + 8 * c) + ReadF64(kCentred + 24 * i + 8 * c));
            WriteF64(kDistinctWeights + 8 * j, ReadF64(kDistinctWeights + 8 * j) + ReadF64(kOne));
        } else {
            for (uint32_t c = 0; c < 3; ++c) {
                WriteF64(kDistinct + 24 * j + 8 * c, ReadF64(kWeighted + 24 * i + 8 * c));
                WriteF64(kDistinctSums + 24 * j + 8 * c, ReadF64(kCentred + 24 * i + 8 * c));
            }
            WriteF64(kDistinctWeights + 8 * j, 1.0);
            ++count;
        }
        Write32(frame + kMap + 4 * i, j);
    }
    for (uint32_t j = 0; j < count; ++j) {
        WriteF64(kDistinctWeights + 8 * j, ReadF64(kDistinctWeights + 8 * j) * inv);
        for (uint32_t c = 0; c < 3; ++c)
            WriteF64(kDistinctSums + 24 * j + 8 * c, ReadF64(kDistinctSums + 24 * j + 8 * c) * inv);
    }

    if (count == 1) {
        // Only a zero channel weight makes one distinct colour of differing texels: it has
        // no direction to fit along, so it takes the one-colour path.
        FitSingleColor(ctx, fit, frame, n);
        return finish();
    }
    Write32(frame + kDistinctCount, count);
    Write32(frame + kCandidate, 0);
    Write32(frame + kRowAt, 0);
    Write32(frame + kWrapped, 0);
    Write32(frame + kRepeat, 0);
    Write32(frame + kLast, 0xFFFFFFFF);
    if (count != 2) {
        ctx->eax = kCentred;
        ctx->ecx = n;
        ctx->ebx = kAxis;
        Call(ctx, 0x18696B, dxt_principal_axis);
        Search{ctx, frame, count}.Sort(0x186986, 0);
    }
    SearchAndFinish(ctx, false);
}

// At the copy of candidate k's final ordering: esp at the frame (see above), then the
// return address and the record; the work areas and the frame hold the search so far.
GUEST_ENTRY(0x186af2, dxt_fit_color_block_186af2) { SearchAndFinish(ctx, true); }
