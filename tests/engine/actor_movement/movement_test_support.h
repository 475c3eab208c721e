// What the movement tests share: f32 vectors as their fakes and models compute them, the
// answers scripted for the level's operations per call site, the look-ups of a call log
// by call site (the guest return address), and the recording fakes that fill such a log.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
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

// Recording fakes over a test fixture `Base`: each call of a fake joins `log` as the
// fixture's record of it, and the hook of its call site (`at`, by return address) runs
// inside the call, just before it returns.
template <class Base, class Call>
class RecordingFakes : public Base, public CallLog<Call> {
protected:
    using Body = std::function<uint32_t(GuestContext*, Call&)>;

    // What a fixture keeps of a call as it enters; the fixtures that snapshot more of the
    // state override it.
    virtual Call Record(GuestContext* c, uint32_t callee, std::vector<uint32_t> args) {
        return Call{callee, ReadGuestU32(c->esp), c->ecx, std::move(args)};
    }
    // The call logged as it enters.
    Call& Log(GuestContext* c, uint32_t callee, std::vector<uint32_t> args) {
        this->log.push_back(Record(c, callee, std::move(args)));
        return this->log.back();
    }
    // The end of a call: the hook of its call site, then the return, popping the `count`
    // argument words unless the caller removes them.
    void Finish(GuestContext* c, const Call& k, uint32_t count, bool pops = true) {
        if (auto hook = at.find(k.ret); hook != at.end()) hook->second(c);
        c->esp += 4 + (pops ? 4 * count : 0);
    }
    // The end of a call whose record joins the log only now, after the fake's work on it.
    void FinishLogging(GuestContext* c, const Call& k, uint32_t count, bool pops = true) {
        this->log.push_back(k);
        Finish(c, k, count, pops);
    }
    // A fake at `address` taking `count` argument words (a cdecl one leaves them to the
    // caller) that logs its call, answers in eax with `body` (0 without one) and finishes.
    // Logged as it enters, unless `logs_at_return`: as it returns, after the body.
    void Logged(uint32_t address, uint32_t count, bool cdecl = false, Body body = {}) {
        this->Fake(address, [this, address, count, cdecl, body](GuestContext* c) {
            if (logs_at_return) {
                Call k = Record(c, address, this->ReadWords(c->esp + 4, count));
                c->eax = body ? body(c, k) : 0u;
                FinishLogging(c, k, count, !cdecl);
                return;
            }
            Log(c, address, this->ReadWords(c->esp + 4, count));
            const size_t index = this->log.size() - 1;   // the body may log calls of its own
            c->eax = body ? body(c, this->log[index]) : 0u;
            Finish(c, this->log[index], count, !cdecl);
        });
    }

    std::map<uint32_t, std::function<void(GuestContext*)>> at;   // run inside the call returning there
    bool logs_at_return = false;
};

}  // namespace movement_test
