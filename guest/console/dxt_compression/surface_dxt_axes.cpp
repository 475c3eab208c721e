// Surface compressor's colour fit: directions and orderings (principal axis, farthest
// pair, projection sort, ordering repeat test). All cdecl, doubles as the x87 computes
// them, intermediate values in static work areas of the image.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kScatter = 0x485930;        // S, upper triangle, (i, j) at +24i + 8j
constexpr uint32_t kSquare = 0x481578;         // T = S * S of the last squaring step
constexpr uint32_t kTrace = 0x4857D0;
constexpr uint32_t kAxisScale = 0x4838A8;      // reciprocal of the final norm
constexpr uint32_t kFarthestBest = 0x481570;   // greatest squared distance, then 1 / length
constexpr uint32_t kFarthestDist = 0x485890;
constexpr uint32_t kProjections = 0x4817C8;    // 16 doubles
constexpr uint32_t kOne = 0x263B58;            // numerator of the final normalisations
constexpr uint32_t kTraceNumerator = 0x263B78;

// The upper triangle of a symmetric 3 x 3 matrix: 00 01 02 11 12 22.
struct Sym {
    double m00, m01, m02, m11, m12, m22;
};

void StoreSym(uint32_t at, const Sym& m) {
    WriteF64(at, m.m00);
    WriteF64(at + 8, m.m01);
    WriteF64(at + 16, m.m02);
    WriteF64(at + 32, m.m11);
    WriteF64(at + 40, m.m12);
    WriteF64(at + 64, m.m22);
}
double SymAt(const Sym& m, int i, int j) {  // i <= j
    const double row0[3] = {m.m00, m.m01, m.m02};
    if (i == 0) return row0[j];
    if (i == 1) return j == 1 ? m.m11 : m.m12;
    return m.m22;
}
}  // namespace
}  // namespace guest

// cdecl (n, centred colours, OUT axis): the dominant direction of the colours, by eight
// squarings per pass of the trace-normalised scatter matrix, three passes.
GUEST_FUNCTION(0x189450, surface_dxt_principal_axis) {
    const int32_t n = S32(Arg(ctx, 0));
    const uint32_t colours = Arg(ctx, 1), axis = Arg(ctx, 2);
    Sym s{0, 0, 0, 0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = colours + 24 * static_cast<uint32_t>(i);
        const double x = ReadF64(c), y = ReadF64(c + 8), z = ReadF64(c + 16);
        s.m00 = s.m00 + x * x;
        s.m01 = s.m01 + x * y;
        s.m02 = s.m02 + z * x;
        s.m11 = s.m11 + y * y;
        s.m12 = s.m12 + z * y;
        s.m22 = s.m22 + z * z;
        YieldCheck(ctx);
    }
    StoreSym(kScatter, s);
    Sym t{};
    for (int pass = 0; pass < 3; ++pass) {
        const double trace = (s.m00 + s.m11) + s.m22;
        WriteF64(kTrace, trace);
        const double k = ReadF64(kTraceNumerator) / trace;
        s = {s.m00 * k, s.m01 * k, s.m02 * k, s.m11 * k, s.m12 * k, s.m22 * k};
        for (int step = 0; step < 4; ++step) {
            t.m00 = (s.m02 * s.m02 + s.m00 * s.m00) + s.m01 * s.m01;
            t.m01 = s.m02 * s.m12 + (s.m11 + s.m00) * s.m01;
            t.m02 = s.m01 * s.m12 + s.m02 * (s.m22 + s.m00);
            t.m11 = (s.m11 * s.m11 + s.m12 * s.m12) + s.m01 * s.m01;
            t.m12 = s.m02 * s.m01 + s.m12 * (s.m11 + s.m22);
            t.m22 = (s.m22 * s.m22 + s.m12 * s.m12) + s.m02 * s.m02;
            s.m00 = (t.m00 * t.m00 + t.m02 * t.m02) + t.m01 * t.m01;
            s.m01 = t.m02 * t.m12 + t.m01 * (t.m11 + t.m00);
            s.m02 = t.m02 * (t.m22 + t.m00) + t.m12 * t.m01;
            s.m11 = t.m01 * t.m01 + (t.m12 * t.m12 + t.m11 * t.m11);
            s.m12 = t.m02 * t.m01 + (t.m22 + t.m11) * t.m12;
            s.m22 = (t.m22 * t.m22 + t.m12 * t.m12) + t.m02 * t.m02;
        }
        YieldCheck(ctx);
    }
    StoreSym(kSquare, t);
    StoreSym(kScatter, s);
    int d = s.m00 > s.m11 ? 0 : 1;
    if (!(SymAt(s, d, d) > s.m22)) d = 2;    // ties and unordered go to the later channel
    const double r = ReadF64(kOne) / __builtin_sqrt(SymAt(s, d, d));
    WriteF64(kAxisScale, r);
    for (int j = 0; j < 3; ++j) WriteF64(axis + 8 * j, (j < d ? SymAt(t, j, d) : SymAt(t, d, j)) * r);
    return Ret(ctx);
}

// cdecl (n, colours, OUT axis): the unit direction from the later to the earlier colour of
// the first pair at the greatest distance. With no pair at a positive distance (all
// colours equal or NaN) the pair stays (0, 0): a zero difference times the infinite
// reciprocal of the zero length gives a NaN axis, guest memory only, and the colour fit
// never takes that axis further.
GUEST_FUNCTION(0x1898a0, surface_dxt_farthest_pair_axis) {
    const int32_t n = S32(Arg(ctx, 0));
    const uint32_t colours = Arg(ctx, 1), axis = Arg(ctx, 2);
    double best = 0.0;
    WriteF64(kFarthestBest, best);
    uint32_t first = colours, second = colours;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t ci = colours + 24 * static_cast<uint32_t>(i);
        for (int32_t j = i; j < n; ++j) {
            const uint32_t cj = colours + 24 * static_cast<uint32_t>(j);
            const double d0 = ReadF64(ci) - ReadF64(cj), d1 = ReadF64(ci + 8) - ReadF64(cj + 8),
                         d2 = ReadF64(ci + 16) - ReadF64(cj + 16);
            const double dist = (d0 * d0 + d1 * d1) + d2 * d2;
            WriteF64(kFarthestDist, dist);
            if (dist > best) {
                best = dist;
                WriteF64(kFarthestBest, best);
                first = ci;
                second = cj;
            }
        }
        YieldCheck(ctx);
    }
    const double r = ReadF64(kOne) / __builtin_sqrt(best);
    WriteF64(kFarthestBest, r);
    for (uint32_t c = 0; c < 24; c += 8) WriteF64(axis + c, (ReadF64(first + c) - ReadF64(second + c)) * r);
    return Ret(ctx);
}

namespace guest {
namespace {
// Frame of the projection sort after its prologue (push ebp; mov ebp, esp; sub esp, 0x40;
// push ebx, esi, edi): the 16 availability flags (i32) at ebp - 0x40, the arguments at
// ebp + 8. In the selection loops edi = the ordering position k, ebx = the best colour so
// far, esi = the next colour to scan. Each position runs one of two scan loops, chosen by
// the tie rule; 0x189a60 is the head of the one for a rule other than 0, so a scan entered
// there lets equal projections take the best's place whatever rule the frame holds.
constexpr uint32_t kSortFlags = 0x40;

void sort_by_projection_body(GuestContext* ctx, int entry) {
    int32_t n = 0;
    bool in_tie_loop = false;
    if (entry == 1) {
        in_tie_loop = true;
        goto scan_loop;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kSortFlags;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    {
        n = S32(Read32(ctx->ebp + 8));
        const uint32_t colours = Read32(ctx->ebp + 12), axis = Read32(ctx->ebp + 16);
        const double a0 = ReadF64(axis), a1 = ReadF64(axis + 8), a2 = ReadF64(axis + 16);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t c = colours + 24 * static_cast<uint32_t>(i);
            WriteF64(kProjections + 8 * static_cast<uint32_t>(i),
                     (ReadF64(c) * a0 + ReadF64(c + 16) * a2) + a1 * ReadF64(c + 8));
        }
        for (uint32_t f = 0; f < 16; ++f) Write32(ctx->ebp - kSortFlags + 4 * f, 1);
        // The flag list holds 16 colours; more are never passed and would run past it.
        if (n > 16) n = 16;
        ctx->edi = 0;
    }
next_position:
    n = S32(Read32(ctx->ebp + 8));
    if (n > 16) n = 16;
    if (S32(ctx->edi) >= n) goto done;
    ctx->ebx = 0;
    while (Read32(ctx->ebp - kSortFlags + 4 * ctx->ebx) == 0) ++ctx->ebx;
    ctx->esi = ctx->ebx + 1;
    in_tie_loop = Read32(ctx->ebp + 24) != 0;
scan_loop:  // 0x189a60, the scan loop of a tie rule other than 0
    n = S32(Read32(ctx->ebp + 8));
    if (n > 16) n = 16;
    while (S32(ctx->esi) < n && ctx->esi < 16) {
        if (Read32(ctx->ebp - kSortFlags + 4 * ctx->esi) != 0) {
            const double pv = ReadF64(kProjections + 8 * ctx->esi), pb = ReadF64(kProjections + 8 * ctx->ebx);
            const bool moves = in_tie_loop ? !(pv > pb) : !(pv >= pb);
            if (moves) ctx->ebx = ctx->esi;
        }
        ++ctx->esi;
    }
    Write32(Read32(ctx->ebp + 20) + 4 * ctx->edi, ctx->ebx);
    if (ctx->ebx < 16) Write32(ctx->ebp - kSortFlags + 4 * ctx->ebx, 0);
    ++ctx->edi;
    YieldCheck(ctx);
    goto next_position;
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (n, colours, axis, OUT ordering, tie rule): the colours from the smallest
// projection on the axis to the largest; an unordered projection takes the place of the
// best so far, and a tie rule other than 0 also lets equal projections take it.
GUEST_FUNCTION(0x1899c0, surface_dxt_sort_by_projection) { sort_by_projection_body(ctx, 0); }
// The head of the scan loop of a tie rule other than 0, frame and registers as the body's
// comment says.
GUEST_ENTRY(0x189a60, surface_dxt_sort_by_projection_189a60) { sort_by_projection_body(ctx, 1); }

// cdecl (n, ordering A, ordering B) -> eax = 1 when B equals A or A reversed (n <= 0: 1).
GUEST_FUNCTION(0x189b30, surface_dxt_ordering_repeats) {
    const int32_t n = S32(Arg(ctx, 0));
    const uint32_t a = Arg(ctx, 1), b = Arg(ctx, 2);
    int32_t i = 0;
    while (i < n && Read32(b + 4 * static_cast<uint32_t>(i)) == Read32(a + 4 * static_cast<uint32_t>(i))) ++i;
    if (i >= n) {
        ctx->eax = 1;
        return Ret(ctx);
    }
    i = 0;
    // tree-check signed-arithmetic-overflow: 0 <= i < n here, so n - 1 - i lies in 0..n-1
    while (i < n && Read32(b + 4 * static_cast<uint32_t>(i)) == Read32(a + 4 * static_cast<uint32_t>(n - 1 - i))) ++i;
    ctx->eax = i >= n ? 1 : 0;
    return Ret(ctx);
}
