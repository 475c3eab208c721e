// The sound library's internals over the live part's fixture: the interrupt-level kernel
// functions (fastcall, level in cl) keep the level byte of the processor control region
// and record every change, and the processor's register window is backed by plain memory.
#pragma once
#include <cstring>
#include <utility>
#include <vector>

#include "dsound_fixture.h"

class DsoundInternalsFixture : public DsoundFixture {
protected:
    static constexpr uint32_t kRaiseSlot = 0x229544, kLowerSlot = 0x22946c;
    static constexpr uint32_t kWindow = 0xFE800000, kWindowSize = 0x60000;

    std::vector<std::pair<char, uint32_t>> irql_calls;  // ('R' raise / 'L' lower, level in cl)

    void SetUp() override {
        DsoundFixture::SetUp();
        CommitGuestRange(kWindow, kWindowSize);
        std::memset(GuestPtr(kWindow), 0, kWindowSize);
        SetIrql(0);
        for (auto [slot, kind] : {std::pair{kRaiseSlot, 'R'}, std::pair{kLowerSlot, 'L'}})
            WriteGuestU32(slot, FakeAt(Stdcall(0, [this, kind](GuestContext* c, const std::vector<uint32_t>&) {
                              const uint32_t before = Irql();
                              irql_calls.push_back({kind, c->ecx & 0xFF});
                              SetIrql(c->ecx & 0xFF);
                              return 0xABCD0000u | before;  // only al is the result
                          })));
    }
    uint32_t Irql() { return ReadGuestU8(kpcr + 0x24); }
    void SetIrql(uint32_t level) { WriteGuestU8(kpcr + 0x24, static_cast<uint8_t>(level)); }
    void WriteFloats(uint32_t address, std::initializer_list<float> values) {
        for (float v : values) WriteFloat(address, v), address += 4;
    }
    float ReadFloat(uint32_t address) {
        float v;
        std::memcpy(&v, GuestPtr(address), 4);
        return v;
    }
};
