// What the movement tests share: f32 vectors as their fakes and models compute them, the
// answers scripted for the level's operations per call site, and the look-ups of a call log
// by call site (the guest return address).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <vector>

#include "float_words.h"
#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"

namespace movement_test {

inline float R(double v) { return static_cast<float>(v); }   // an f32 store

// Compared word by word: a NaN equals itself, -0 differs from 0.
struct V3 {
    float x, y, z;
    bool operator==(const V3& o) const { return W(x) == W(o.x) && W(y) == W(o.y) && W(z) == W(o.z); }
};
inline std::ostream& operator<<(std::ostream& os, const V3& v) {
    return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
inline double Dot(V3 a, V3 b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
// The normalisation's fake: v over its length, (0, 0, 0) for a zero vector.
inline V3 Unit(V3 v) {
    const double l = std::sqrt(Dot(v, v));
    if (l == 0) return {0, 0, 0};
    return {R(v.x / l), R(v.y / l), R(v.z / l)};
}
inline V3 Vec(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8))}; }
inline void WriteVec(uint32_t a, V3 v) {
    WriteGuestU32(a, W(v.x));
    WriteGuestU32(a + 4, W(v.y));
    WriteGuestU32(a + 8, W(v.z));
}

// The fake of vector3_divide_scalar (this = v; result, s): k = unit / s rounded to f32 and
// stored over s, the result v x k; eax = the result.
inline uint32_t DivideScalar(GuestContext* c, const std::vector<uint32_t>& a, float unit) {
    const float k = R(double(unit) / F(a[1]));
    WriteGuestU32(c->esp + 8, W(k));
    const V3 v = Vec(c->ecx);
    WriteVec(a[0], {R(double(v.x) * k), R(double(v.y) * k), R(double(v.z) * k)});
    return a[0];
}

// What a level operation reports: the hit time, the normal and the actor hit.
struct Hit {
    float time;
    V3 normal;
    uint32_t actor;
};
// The answers scripted per call site: the front of its queue, the last one sticking;
// `otherwise` where none is scripted.
struct HitScript {
    std::map<uint32_t, std::deque<Hit>> hits;
    Hit Answer(uint32_t ret, Hit otherwise) {
        auto it = hits.find(ret);
        if (it == hits.end() || it->second.empty()) return otherwise;
        Hit h = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return h;
    }
    void Script(uint32_t ret, std::vector<Hit> answers) { hits[ret] = std::deque<Hit>(answers.begin(), answers.end()); }
};

// A log of recorded calls (each with its return address `ret`), looked up by call site.
template <class Call>
struct CallLog {
    std::vector<Call> log;
    std::vector<uint32_t> Rets() const {
        std::vector<uint32_t> r;
        for (const Call& k : log) r.push_back(k.ret);
        return r;
    }
    // The nth call returning to `ret`.
    const Call& Site(uint32_t ret, size_t nth = 0) const {
        for (const Call& k : log)
            if (k.ret == ret && nth-- == 0) return k;
        ADD_FAILURE() << "no call returning to " << std::hex << ret;
        static Call none{};
        return none;
    }
    size_t Count(uint32_t ret) const {
        size_t n = 0;
        for (const Call& k : log) n += k.ret == ret;
        return n;
    }
};

}  // namespace movement_test
