// Inputs that tell rounding points and the orders of sums apart, for tests that compare a
// routine's float results bit for bit with a model of its description.
//
// Random inputs of ordinary size rarely separate a rounding moved by one operation or a sum
// added in another order: the results agree in all but a few cases in a million. These do:
//  - Cancelling products: pairs of vectors whose dot product has two large terms that cancel
//    exactly (components near +-2^53 beside ordinary ones), so that adding the small terms
//    before, between or after the large ones gives different doubles;
//  - values next to an f32 boundary: f32 values one and two units in the last place either
//    side of a threshold, and products and sums of f32 inputs whose exact double value lies
//    within half an f32 unit of a boundary (rounded to f32 it is the boundary; unrounded it
//    is not), so that an f32 rounding where the guest keeps the double decides a compare or
//    a truncation;
//  - exact ties at a compare (the threshold itself, and its neighbours).
// Every draw comes from one seeded engine; a test prints the seed with a failure (SCOPED_TRACE).
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

struct SeparatingInputs {
    explicit SeparatingInputs(uint32_t seed) : rng(seed), seed(seed) {}
    std::mt19937 rng;
    uint32_t seed;

    // A float of either sign with magnitude from 2^lo to 2^hi, its mantissa random.
    float Ordinary(int lo = -6, int hi = 8) {
        const int e = std::uniform_int_distribution<int>(lo, hi - 1)(rng);
        const double m = std::uniform_real_distribution<double>(1.0, 2.0)(rng);
        const float v = static_cast<float>(std::ldexp(m, e));
        return Coin() ? -v : v;
    }
    // A float from lo to hi.
    float Between(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    bool Coin() { return (rng() & 1u) != 0; }
    int Index(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // `v` moved by `ulps` units in the last place of an f32 (negative: towards -infinity).
    static float StepF32(float v, int ulps) {
        for (; ulps > 0; --ulps) v = std::nextafter(v, std::numeric_limits<float>::infinity());
        for (; ulps < 0; ++ulps) v = std::nextafter(v, -std::numeric_limits<float>::infinity());
        return v;
    }
    // The threshold and the f32 values one and two units either side of it: ties and the
    // values just past them, for each compare of a description.
    static std::array<float, 5> AroundF32(float threshold) {
        return {StepF32(threshold, -2), StepF32(threshold, -1), threshold, StepF32(threshold, 1),
                StepF32(threshold, 2)};
    }
    // One of AroundF32's five values.
    float NearF32(float threshold) { return AroundF32(threshold)[Index(5)]; }

    // Two f32 values whose product, exact in double, lies within half an f32 unit of
    // `boundary` without being it (below it when `below`): rounded to f32 the product is
    // `boundary` (or its neighbour), unrounded it is on the other side. `boundary` is a
    // normal f32 value other than 0.
    std::pair<float, float> ProductNear(float boundary, bool below) {
        for (;;) {
            const float a = Ordinary(-3, 4);
            float b = static_cast<float>(static_cast<double>(boundary) / a);
            for (int k = -3; k <= 3; ++k) {
                const float bk = StepF32(b, k);
                const double p = static_cast<double>(a) * bk;
                if (p == boundary || (p < boundary) != below) continue;
                if (std::fabs(p - boundary) < HalfUlp(boundary, below)) return {a, bk};
            }
        }
    }
    // The same for a sum: two f32 values whose exact sum lies within half an f32 unit of
    // `boundary` on the side `below` says, without being it.
    std::pair<float, float> SumNear(float boundary, bool below) {
        for (;;) {
            // A large part a few f32 units from the boundary and a small one that brings the
            // exact sum to a fraction of a unit from it (small values are fine-grained).
            const float a = StepF32(boundary, std::uniform_int_distribution<int>(-40, 40)(rng));
            const double nudge = HalfUlp(boundary, below) * std::uniform_real_distribution<double>(0.05, 0.9)(rng);
            const double want = below ? static_cast<double>(boundary) - nudge : static_cast<double>(boundary) + nudge;
            const float b = static_cast<float>(want - a);
            const double s = static_cast<double>(a) + b;
            if (s != boundary && (s < boundary) == below && std::fabs(s - boundary) < HalfUlp(boundary, below))
                return Coin() ? std::pair{a, b} : std::pair{b, a};
        }
    }
    // Half the gap from `v` to its f32 neighbour towards -infinity (`below`) or +infinity:
    // the gaps either side of a power of two differ.
    static double HalfUlp(float v, bool below) {
        const float next = std::nextafter(v, below ? -std::numeric_limits<float>::infinity()
                                                   : std::numeric_limits<float>::infinity());
        return std::fabs(static_cast<double>(next) - v) / 2;
    }

    // Two vectors of `n` components whose dot product has two large terms that cancel
    // exactly (+-P, P near 2^53 from a component near 2^53, whose f32 and double units are 2^30
    // and 2) at two random places, the other terms ordinary: the sum taken in another order
    // than the description's gives another double (a small term is rounded beside P, or kept
    // whole after it cancels).
    std::pair<std::vector<float>, std::vector<float>> CancellingDot(int n) {
        std::vector<float> a(n), b(n);
        for (int i = 0; i < n; ++i) {
            a[i] = Ordinary(-2, 3);
            b[i] = Ordinary(-2, 3);
        }
        if (n < 2) return {a, b};
        const int i = Index(n);
        int j = Index(n - 1);
        if (j >= i) ++j;
        const float big = StepF32(static_cast<float>(std::ldexp(1.0, 53)), Index(64));
        const float f = Ordinary(-1, 2);
        a[i] = Coin() ? big : -big;
        b[i] = f;
        a[j] = a[i];
        b[j] = -f;   // a[i] * b[i] + a[j] * b[j] == 0 exactly, each term near 2^53
        return {a, b};
    }
    // Three components near +-2^53 beside ordinary ones (one or two large), for vectors
    // that a routine multiplies with others the test chooses.
    std::array<float, 3> LargeBesideSmall() {
        std::array<float, 3> v{};
        const int large = Index(3);
        for (int i = 0; i < 3; ++i) {
            const bool big = i == large || (Coin() && Coin());
            if (!big) {
                v[i] = Ordinary(-4, 4);
                continue;
            }
            // The sign drawn before the step: as arguments of one call their order is the compiler's.
            const double sign = Coin() ? 1.0 : -1.0;
            v[i] = StepF32(static_cast<float>(std::ldexp(sign, 53)), Index(64));
        }
        return v;
    }

    // The bits of a float, for bit-exact comparisons.
    static uint32_t Bits(float v) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        return w;
    }
};
