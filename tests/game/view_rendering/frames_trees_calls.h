// The calls a test's fakes saw, compared with the calls a model of the view frames, passes,
// tree drawing or mesh units gives (ModelledRun::calls): the callee, the object the call is
// made on and the words handed over, but for the words the model leaves open (the address
// of a local of the routine's frame, say); and the writes of a callee's model put into guest
// memory, for a fake that stands for a float routine of another unit and follows its model.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "frames_trees_model_support.h"
#include "runtime/guest_memory.h"

namespace frames_trees_tests {

struct SeenCall {
    std::string callee;
    uint32_t self = 0;
    std::vector<uint32_t> args;
};

// Each seen call in order against each modelled one, the modelled open words taking any value.
inline ::testing::AssertionResult CallsAsModelled(const std::vector<SeenCall>& seen,
                                                  const std::vector<models::frames_trees::ModelledCallee>& want) {
    std::ostringstream out;
    out << std::hex;
    bool same = seen.size() == want.size();
    if (!same) out << "the routine made " << seen.size() << " calls, the model " << want.size() << "\n";
    for (size_t i = 0; i < seen.size() || i < want.size(); ++i) {
        if (i >= seen.size()) {
            out << "call " << i << ": missing, the model's " << want[i].callee << "\n";
            continue;
        }
        if (i >= want.size()) {
            out << "call " << i << ": " << seen[i].callee << " beyond the model's calls\n";
            continue;
        }
        const auto& s = seen[i];
        const auto& w = want[i];
        bool args_same = s.args.size() == w.args.size();
        for (size_t k = 0; args_same && k < s.args.size(); ++k) {
            bool open = false;
            for (size_t o : w.open_args) open = open || o == k;
            args_same = open || s.args[k] == w.args[k];
        }
        if (s.callee == w.callee && s.self == w.self && args_same) continue;
        same = false;
        out << "call " << i << ": " << s.callee << " on 0x" << s.self << " (";
        for (uint32_t a : s.args) out << " 0x" << a;
        out << " ), the model's " << w.callee << " on 0x" << w.self << " (";
        for (size_t k = 0; k < w.args.size(); ++k) {
            bool open = false;
            for (size_t o : w.open_args) open = open || o == k;
            out << (open ? " open" : " 0x");
            if (!open) out << w.args[k];
        }
        out << " )\n";
    }
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out.str();
}

// The modelled calls of the given callees, in order: those a test's fakes see, where the
// others go to translations linked into the program.
inline std::vector<models::frames_trees::ModelledCallee> OnlyCalls(
    const std::vector<models::frames_trees::ModelledCallee>& calls, const std::vector<std::string>& callees) {
    std::vector<models::frames_trees::ModelledCallee> out;
    for (const auto& c : calls)
        for (const auto& name : callees)
            if (c.callee == name) out.push_back(c);
    return out;
}

// What a model of a callee writes, written into guest memory (the bytes it leaves open untouched).
inline void ApplyModelledWrites(const ModelledWrites& writes) {
    for (const auto& [address, byte] : writes.bytes)
        if (byte) WriteGuestU8(address, *byte);
}

}  // namespace frames_trees_tests
