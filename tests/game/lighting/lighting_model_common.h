// What the lighting models share: the x87's conversions as the descriptions give them, a
// view of guest memory that sees the model's own earlier stores, and the tables that the
// lighting routines read (sine table, table square root, attenuation table).
//
// A model follows its routine's description: every operation in the description's order, in
// double where the x87 keeps the value, rounded to f32 exactly where the description stores
// an f32, and read back from that f32 only where the description says the guest reads the
// stored value. Nothing here is taken from the translated units.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_effects.h"

namespace models {

// The guest's x87 control word for the models' integer stores (bits 10-11 select the
// rounding). The descriptions run under the default word, round to nearest even; a test
// that changes the guest's control word sets this too.
inline uint16_t fpu_control_word = 0x37F;

// The x87 integer store to 32 bits (FIST/FISTP) under the control word above: NaN and
// values outside the 32-bit range give 0x80000000.
inline uint32_t RoundToInt32(double v) {
    double r;
    switch ((fpu_control_word >> 10) & 3) {
        case 0: r = std::nearbyint(v); break;  // the host rounds to nearest even
        case 1: r = std::floor(v); break;
        case 2: r = std::ceil(v); break;
        default: r = std::trunc(v); break;
    }
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}

// `guest_float_to_int64` (guest 0x18e9bc): toward zero to 64 bits; NaN and values outside
// the 64-bit range give the x87's 0x8000000000000000.
inline uint64_t TruncToInt64(double v) {
    const double r = std::trunc(v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return 0x8000000000000000ull;
    return static_cast<uint64_t>(static_cast<int64_t>(r));
}
// Its low 32 bits, which is what every description here uses of it.
inline uint32_t TruncToInt32Low(double v) { return static_cast<uint32_t>(TruncToInt64(v)); }

inline int32_t AsI32(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t FloatBits(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}
inline float BitsFloat(uint32_t w) {
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}
// An f32 rounding where a description stores one.
inline float F32(double v) { return static_cast<float>(v); }

// Guest memory as the routine sees it while it runs: the model's own stores so far (its
// ModelledWrites) over the memory as it stood before the call. A model writes through this
// and reads back what a description says the guest reads after its store. Bytes the model
// marks unknown read as they stood before.
struct ModelMemory {
    ModelledCall call;

    uint8_t U8(uint32_t a) const {
        const auto it = call.writes.bytes.find(a);
        if (it != call.writes.bytes.end() && it->second) return *it->second;
        return ReadGuestU8(a);
    }
    uint16_t U16(uint32_t a) const { return static_cast<uint16_t>(U8(a) | U8(a + 1) << 8); }
    uint32_t U32(uint32_t a) const {
        return static_cast<uint32_t>(U8(a)) | static_cast<uint32_t>(U8(a + 1)) << 8 |
               static_cast<uint32_t>(U8(a + 2)) << 16 | static_cast<uint32_t>(U8(a + 3)) << 24;
    }
    int32_t I32(uint32_t a) const { return AsI32(U32(a)); }
    float F32(uint32_t a) const { return BitsFloat(U32(a)); }
    // An f32 loaded on the x87 stack (a signalling NaN comes out quieted, as the host's own
    // widening does).
    double D32(uint32_t a) const { return static_cast<double>(F32(a)); }
    double F64(uint32_t a) const {
        const uint64_t w = static_cast<uint64_t>(U32(a)) | static_cast<uint64_t>(U32(a + 4)) << 32;
        double v;
        std::memcpy(&v, &w, 8);
        return v;
    }

    void W8(uint32_t a, uint8_t v) { call.writes.U8(a, v); }
    void W16(uint32_t a, uint16_t v) { call.writes.U16(a, v); }
    void W32(uint32_t a, uint32_t v) { call.writes.U32(a, v); }
    void WF32(uint32_t a, float v) { call.writes.F32(a, v); }
    void WF64(uint32_t a, double v) { call.writes.F64(a, v); }
    void Unknown(uint32_t a, uint32_t size) { call.writes.Unknown({a, size}); }
    // A word copied as 32 bits (a move, not an x87 load and store).
    void Copy32(uint32_t to, uint32_t from) { W32(to, U32(from)); }
    void CopyBytes(uint32_t to, uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) W8(to + i, U8(from + i));
    }
    void Fill(uint32_t to, uint8_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) W8(to + i, value);
    }
};

// A `CoordsFrame`'s twelve f32: origin, X, Y and Z axes.
using Frame48 = std::array<float, 12>;
// An actor's rotator: three i32 angles as raw words.
using Rotator = std::array<uint32_t, 3>;
using Vector3 = std::array<float, 3>;

inline Frame48 ReadFrame48(const ModelMemory& m, uint32_t a) {
    Frame48 f{};
    for (uint32_t i = 0; i < 12; ++i) f[i] = m.F32(a + 4 * i);
    return f;
}
inline void WriteFrame48(ModelMemory& m, uint32_t a, const Frame48& f) {
    for (uint32_t i = 0; i < 12; ++i) m.WF32(a + 4 * i, f[i]);
}
inline Vector3 ReadVector3(const ModelMemory& m, uint32_t a) { return {m.F32(a), m.F32(a + 4), m.F32(a + 8)}; }
inline void WriteVector3(ModelMemory& m, uint32_t a, const Vector3& v) {
    for (uint32_t i = 0; i < 3; ++i) m.WF32(a + 4 * i, v[i]);
}

// The guest runtime's quicksort shape that the sorts here share (a range stack of 32 pairs,
// a selection pass for ranges of at most 8 elements, a partition around the middle element
// moved to the front, the larger part waiting on the stack), over host copies of the
// elements; element indices stand for the addresses, their differences keeping the signs of
// the byte differences the descriptions compare. `take(p, m)`: the selection pass's m
// becomes p. `left_on(lo, i)` and `right_on(lo, i)`: the partition's two scans go on past
// element i (lo holds the pivot).
template <class Take, class LeftOn, class RightOn>
void RuntimeQuickSort(std::vector<uint32_t>& e, Take&& take, LeftOn&& left_on, RightOn&& right_on) {
    const int64_t n = static_cast<int64_t>(e.size());
    if (n < 2) return;
    auto swap = [&](int64_t x, int64_t y) { std::swap(e[static_cast<size_t>(x)], e[static_cast<size_t>(y)]); };
    int64_t lo_stack[32] = {}, hi_stack[32] = {};
    int position = 0;
    lo_stack[0] = 0;
    hi_stack[0] = n - 1;
    for (;;) {
        int64_t lo = lo_stack[position], hi = hi_stack[position];
        for (;;) {
            const int64_t size = hi - lo + 1;
            if (size <= 8) {
                while (hi > lo) {
                    int64_t mx = lo;
                    for (int64_t p = lo + 1; p <= hi; ++p)
                        if (take(p, mx)) mx = p;
                    swap(mx, hi);
                    --hi;
                }
                break;
            }
            swap(lo + size / 2, lo);
            int64_t loguy = lo, higuy = hi + 1;
            for (;;) {
                do ++loguy;
                while (loguy <= hi && left_on(lo, loguy));
                do --higuy;
                while (higuy > lo && right_on(lo, higuy));
                if (higuy < loguy) break;
                swap(loguy, higuy);
            }
            swap(lo, higuy);
            if ((higuy - 1 - lo) >= (hi - loguy)) {
                if (lo + 1 < higuy) {
                    lo_stack[position] = lo;
                    hi_stack[position] = higuy - 1;
                    ++position;
                }
                if (loguy < hi) {
                    lo = loguy;
                    continue;
                }
            } else {
                if (loguy < hi) {
                    lo_stack[position] = loguy;
                    hi_stack[position] = hi;
                    ++position;
                }
                if (lo + 1 < higuy) {
                    hi = higuy - 1;
                    continue;
                }
            }
            break;
        }
        --position;
        if (position < 0) break;
    }
}

// ---- Tables of the game's data that the lighting routines read ----

// The sine table (guest 0x2c521c, 16,384 f32, one turn in 65,536 units of a 32-bit angle):
// sin = entry (a >> 2) & 0x3fff, cos = entry ((a + 0x4000) >> 2) & 0x3fff, logical shifts.
inline double SineOf(const ModelMemory& m, uint32_t angle) { return m.D32(0x2c521c + 4 * ((angle >> 2) & 0x3fff)); }
inline double CosineOf(const ModelMemory& m, uint32_t angle) {
    return m.D32(0x2c521c + 4 * (((angle + 0x4000u) >> 2) & 0x3fff));
}

// The table square root of an f32 (`sqrt_by_table`'s method, also carried in line): the
// result's bits are ((bits >> 1) & 0x3f800000) + entry ((bits >> 13) & 0x7ff) of the u32
// table at guest 0x45da48, as a 32-bit addition. The sign bit is ignored.
inline float TableSqrt(const ModelMemory& m, float x) {
    const uint32_t b = FloatBits(x);
    return BitsFloat(((b >> 1) & 0x3f800000u) + m.U32(0x45da48 + 4 * ((b >> 13) & 0x7ff)));
}

// The table reciprocal square root (`rsqrt_by_table`'s method, also carried in line by
// `light_fill_cone`): mantissa entry (bits >> 13) & 0x3ff of the f32 table at 0x45ca48 times
// exponent entry bits >> 23 of the f32 table at 0x45b248, rounded to f32.
inline float TableRsqrt(const ModelMemory& m, float x) {
    const uint32_t b = FloatBits(x);
    return F32(m.D32(0x45ca48 + 4 * ((b >> 13) & 0x3ff)) * m.D32(0x45b248 + 4 * (b >> 23)));
}

// The attenuation table (guest 0x451df8, 4,096 f32).
inline double Attenuation(const ModelMemory& m, uint32_t i) { return m.D32(0x451df8 + 4 * i); }

// The running time: the f32 at +1496 of the object whose address is the word at 0x459e10.
inline double RunningTime(const ModelMemory& m) { return m.D32(m.U32(0x459e10) + 1496); }

// Integers the x87 loads exactly (FILD of an i32, or a byte zero-extended first).
inline double IntD(int32_t v) { return static_cast<double>(v); }

}  // namespace models
