// The record natives' fixture with what the forwarding, iterator and broadcast natives'
// tests add: recording cdecl fakes and class chains.
#pragma once
#include "record_natives_fixture.h"

class ForwardingNativesFixture : public RecordNativesFixture {
protected:
    // A cdecl fake of `argc` arguments that records itself and returns `result(args)`.
    FakeFunction RecordingCdecl(const std::string& what, int argc,
                                std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> result = {}) {
        return Cdecl(argc, [this, what, result](GuestContext* c, const std::vector<uint32_t>& a) {
            calls.push_back({what, c->ecx, ReadGuestU32(c->esp), a});
            return result ? result(c, a) : 0u;
        });
    }
    // A class record whose parent is `parent`.
    uint32_t ClassUnder(uint32_t parent) {
        const uint32_t cls = AllocData(64);
        WriteWords(cls + 40, {parent});
        return cls;
    }
};
