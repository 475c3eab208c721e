// Texture compressor colour fit: directions and orderings of the block's colours. The
// principal axis by trace-normalised repeated squaring of the covariance, the axis of the
// farthest pair, the ordering along an axis and the test for an ordering seen before.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kSquared = 0x47CD10;      // the last squaring's matrix (upper triangle)
constexpr uint32_t kScale = 0x47CD58;
constexpr uint32_t kTrace = 0x47CD60;
constexpr uint32_t kCovariance = 0x47CD68;   // M (upper triangle)
constexpr uint32_t kPairLength = 0x47CDB0;   // reciprocal length of the farthest pair
constexpr uint32_t kPairDistance = 0x47CDB8;
constexpr uint32_t kProjections = 0x47CDC0;
constexpr uint32_t kTraceNumerator = 0x2638A0;
constexpr uint32_t kOne = 0x22F438;

uint32_t Element(uint32_t matrix, uint32_t i, uint32_t j) { return matrix + 24 * i + 8 * j; }
}  // namespace
}  // namespace guest

// eax = centred colours, ecx = n, ebx = OUT axis; no stack arguments.
GUEST_FUNCTION(0x183c56, dxt_principal_axis) {
    const uint32_t colours = ctx->eax, n = ctx->ecx, axis = ctx->ebx;
    double m[3][3] = {};
    // A block has 16 colours at most; a larger count (never passed) is read as 16.
    for (uint32_t i = 0; S32(i) < S32(n) && i < 16; ++i) {
        const double x = ReadF64(colours + 24 * i), y = ReadF64(colours + 24 * i + 8), z = ReadF64(colours + 24 * i + 16);
        m[0][0] += x * x;
        m[0][1] += y * x;
        m[0][2] += z * x;
        m[1][1] += y * y;
        m[1][2] += z * y;
        m[2][2] += z * z;
    }
    auto store = [&](uint32_t at) {
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = i; j < 3; ++j) WriteF64(Element(at, i, j), m[i][j]);
    };
    store(kCovariance);
    for (int pass = 0; pass < 3; ++pass) {
        const double trace = (m[1][1] + m[0][0]) + m[2][2];
        WriteF64(kTrace, trace);
        const double s = ReadF64(kTraceNumerator) / trace;
        WriteF64(kScale, s);
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = i; j < 3; ++j) m[i][j] *= s;
        store(kCovariance);
        for (int squaring = 0; squaring < 4; ++squaring) {
            double q[3][3] = {};
            q[0][0] = (m[0][0] * m[0][0] + m[0][2] * m[0][2]) + m[0][1] * m[0][1];
            q[0][1] = m[0][2] * m[1][2] + (m[1][1] + m[0][0]) * m[0][1];
            q[0][2] = m[0][1] * m[1][2] + (m[2][2] + m[0][0]) * m[0][2];
            q[1][1] = (m[1][1] * m[1][1] + m[1][2] * m[1][2]) + m[0][1] * m[0][1];
            q[1][2] = m[0][1] * m[0][2] + (m[2][2] + m[1][1]) * m[1][2];
            q[2][2] = (m[2][2] * m[2][2] + m[1][2] * m[1][2]) + m[0][2] * m[0][2];
            for (uint32_t i = 0; i < 3; ++i)
                for (uint32_t j = i; j < 3; ++j) m[i][j] = q[i][j];
            store(kSquared);
        }
    }
    uint32_t d = m[0][0] > m[1][1] ? 0 : 1;
    if (!(m[d][d] > m[2][2])) d = 2;
    const double r = ReadF64(kOne) / __builtin_sqrt(m[d][d]);
    WriteF64(kScale, r);
    for (uint32_t j = 0; j < 3; ++j) WriteF64(axis + 8 * j, (j < d ? m[j][d] : m[d][j]) * r);
    return Ret(ctx);
}

// ebx = colours, edx = OUT axis, stdcall (U), ret 4.
GUEST_FUNCTION(0x183fa4, dxt_farthest_pair_axis) {
    const uint32_t colours = ctx->ebx, axis = ctx->edx;
    const int32_t count = S32(Arg(ctx, 0));
    double best = 0.0;
    uint32_t first = 0, second = 0;  // no pair (all colours equal): colour 0 against itself
    // At most the block's 16 colours, as above.
    for (int32_t i = 0; i < count && i < 16; ++i)
        for (int32_t j = i; j < count && j < 16; ++j) {
            double d[3];
            for (uint32_t c = 0; c < 3; ++c) d[c] = ReadF64(colours + 24 * j + 8 * c) - ReadF64(colours + 24 * i + 8 * c);
            const double distance = (d[2] * d[2] + d[1] * d[1]) + d[0] * d[0];
            WriteF64(kPairDistance, distance);
            if (distance > best) {
                best = distance;
                first = i;
                second = j;
            }
        }
    const double r = ReadF64(kOne) / __builtin_sqrt(best);
    WriteF64(kPairLength, r);
    for (uint32_t c = 0; c < 3; ++c)
        WriteF64(axis + 8 * c, (ReadF64(colours + 24 * first + 8 * c) - ReadF64(colours + 24 * second + 8 * c)) * r);
    return Ret(ctx, 4);
}

// eax = axis, edx = colours, stdcall (U, OUT ordering, tie rule), ret 12: from the smallest
// projection to the largest; equal projections lowest colour first with rule 0, else highest.
GUEST_FUNCTION(0x184080, dxt_sort_by_projection) {
    const uint32_t axis = ctx->eax, colours = ctx->edx;
    const int32_t count = S32(Arg(ctx, 0));
    const uint32_t ordering = Arg(ctx, 1);
    const bool later_on_ties = Arg(ctx, 2) != 0;
    const int32_t u = count < 16 ? count : 16;  // the available list has 16 entries
    const double a0 = ReadF64(axis), a1 = ReadF64(axis + 8), a2 = ReadF64(axis + 16);
    for (int32_t i = 0; i < u; ++i) {
        // tree-check signed-arithmetic-overflow: i is below u, which is at most 16
        const uint32_t c = colours + 24 * i;
        // tree-check signed-arithmetic-overflow: i is below u, which is at most 16
        WriteF64(kProjections + 8 * i, (ReadF64(c) * a0 + ReadF64(c + 16) * a2) + ReadF64(c + 8) * a1);
    }
    bool available[16];
    for (bool& a : available) a = true;
    for (int32_t k = 0; k < u; ++k) {
        int32_t best = -1;
        for (int32_t v = 0; v < u; ++v) {
            if (!available[v]) continue;
            if (best < 0) {
                best = v;
                continue;
            }
            // tree-check signed-arithmetic-overflow: best and v are below u, which is at most 16
            const double pv = ReadF64(kProjections + 8 * v), pb = ReadF64(kProjections + 8 * best);
            if (later_on_ties ? pv <= pb : pv < pb) best = v;
        }
        // tree-check signed-arithmetic-overflow: k is below u, which is at most 16
        Write32(ordering + 4 * k, static_cast<uint32_t>(best));
        available[best] = false;
    }
    return Ret(ctx, 12);
}

// eax = ordering A, edx = n, stdcall (ordering B), ret 4: eax = 1 when B is A or A reversed.
GUEST_FUNCTION(0x18418f, dxt_ordering_repeats) {
    const uint32_t a = ctx->eax, b = Arg(ctx, 0);
    const int32_t n = S32(ctx->edx);
    uint32_t result = 0;
    if (n == 0) {
        result = 1;
    } else if (n > 0) {
        // The offsets wrap as the guest's addresses do: n is the caller's word.
        const uint32_t count = static_cast<uint32_t>(n);
        uint32_t i = 0;
        while (i < count && Read32(b + 4 * i) == Read32(a + 4 * i)) ++i;
        if (i == count) {
            result = 1;
        } else {
            uint32_t j = 0;
            while (j < count && Read32(b + 4 * j) == Read32(a + 4 * (count - 1 - j))) ++j;
            result = j == count ? 1 : 0;
        }
    }
    ctx->eax = result;
    return Ret(ctx, 4);
}
