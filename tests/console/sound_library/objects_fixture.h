// The library's device, voice, buffer and stream objects over the live part's fixture:
// fakes of the internal voice routines record their calls (name, this, arguments) and
// return what a test sets for them.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "dsound_fixture.h"

class DsoundObjectsFixture : public DsoundFixture {
protected:
    static constexpr uint32_t kFailedFlag = 0x1ee0dc, kLockSlot = 0x2294c8, kUnlockSlot = 0x2294c4;
    struct Seen {
        std::string name;
        uint32_t self;
        std::vector<uint32_t> args;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    std::map<std::string, uint32_t> results;  // what each fake returns (default 0)

    void SetUp() override {
        DsoundFixture::SetUp();
        WriteGuestU32(kFailedFlag, 0);
    }

    // Installs a recording fake of an internal routine (this-call or stdcall).
    void Record(uint32_t address, const std::string& name, int arg_count) {
        Fake(address, Stdcall(arg_count, [this, name](GuestContext* c, const std::vector<uint32_t>& a) {
                 seen.push_back({name, c->ecx, a});
                 return results.count(name) != 0 ? results[name] : 0u;
             }));
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Seen& s : seen) names.push_back(s.name);
        return names;
    }
    // Lock and release calls are balanced.
    void ExpectLockBalanced() {
        EXPECT_EQ(CallsTo(kLockSlot).size(), CallsTo(kUnlockSlot).size());
    }
};
