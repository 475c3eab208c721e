// The candidate searches and the bounded refit of the colour block fits (both compressors
// walk them alike) written out as the calls they make, for a given answer of the repeat
// test: the trace a block fit driven by fakes must produce, call for call.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace dxt_ring {
// The repeat test's answer for (earlier row, new row, tie rule of the new row's ordering).
using Oracle = std::function<bool(int earlier, int row, int tie)>;

struct Trace {
    std::vector<std::string> calls;  // "sort j t", "repeat i j", "fit k j", "farthest", "bounded c j"
    int last = -1;                   // the last candidate that ran a cluster fit
    int final_row[2] = {-1, -1};     // the ring row each candidate ends on
};

struct Ring {
    int j = 0;
    bool wrapped = false;
    bool repeat = false;  // the flag of the last repeat test
};

// Ring position j + 1, the new ordering and its repeat test: down from j - 1, then up
// from j + 1 once the ring has wrapped; one retry under tie rule 1 when allowed.
// True: a repeat stands.
inline bool Advance(Trace& t, Ring& r, const Oracle& oracle, bool retry_allowed) {
    r.j = (r.j + 1) % 16;
    if (r.j == 0) r.wrapped = true;
    for (int tie = 0;;) {
        t.calls.push_back("sort " + std::to_string(r.j) + " " + std::to_string(tie));
        bool found = r.repeat;  // with j = 0 the downward scan is empty: the flag stays
        for (int i = r.j - 1; i >= 0; --i) {
            t.calls.push_back("repeat " + std::to_string(i) + " " + std::to_string(r.j));
            if ((found = oracle(i, r.j, tie))) break;
        }
        if (!found && r.wrapped)
            for (int i = r.j + 1; i < 16; ++i) {
                t.calls.push_back("repeat " + std::to_string(i) + " " + std::to_string(r.j));
                if ((found = oracle(i, r.j, tie))) break;
            }
        r.repeat = found;
        if (found && retry_allowed && ++tie == 1) continue;
        return found;
    }
}

// The whole search from the first ordering; `choose` gives the candidate kept from the
// last candidate that ran a fit, `refit` whether its pair left the cube.
inline Trace Search(const Oracle& oracle, const std::function<int(int last)>& choose, bool refit, int* chosen) {
    Trace t;
    Ring r;
    t.calls.push_back("sort 0 0");
    for (int k = 0; k < 2; ++k) {
        for (int attempts = 16;;) {
            if (k == 1 && attempts == 16) {
                t.calls.push_back("farthest");
            } else {
                t.calls.push_back("fit " + std::to_string(k) + " " + std::to_string(r.j));
                t.last = k;
            }
            const bool stands = Advance(t, r, oracle, attempts != 0);
            const int old = attempts--;
            if (old == 0 || stands) break;
        }
        t.final_row[k] = r.j;
    }
    const int c = choose(t.last);
    *chosen = c;
    if (refit) {
        r.j = 0;
        r.wrapped = false;
        for (int attempts = 8;;) {
            t.calls.push_back("bounded " + std::to_string(c) + " " + std::to_string(r.j));
            const bool stands = Advance(t, r, oracle, true);
            const int old = attempts--;
            if (old == 0 || stands) break;
        }
    }
    return t;
}
}  // namespace dxt_ring
