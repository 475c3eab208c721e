// The sound library's internals over the live part's fixture: the interrupt-level kernel
// functions (fastcall, level in cl) keep the level byte of the processor control region
// and record every change, and the processor's register window is backed by plain memory.
#pragma once
#include <cstring>
#include <utility>
#include <vector>

#include "console/sound_library/dsound_fixture.h"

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
            WriteGuestU32(slot, FakeAt(Stdcall(0, [this, kind = kind](GuestContext* c, const std::vector<uint32_t>&) {
                              const uint32_t before = Irql();
                              irql_calls.push_back({kind, c->ecx & 0xFF});
                              SetIrql(c->ecx & 0xFF);
                              return 0xABCD0000u | before;  // only al is the result
                          })));
    }
    // A stand-in for the effect-image key generator (its seed and feedback are unknown): a
    // 64-bit state at the library's global, one step per call, seeded by a non-zero seed;
    // the derived key is the state after 81 steps from a fixed seed.
    static constexpr uint32_t kGeneratorState = 0x1ee808;
    int generator_steps = 0;
    static uint64_t FakeStep(uint64_t s) {
        const uint64_t bit = (s >> 63 ^ s >> 1 ^ s >> 4 ^ s >> 30) & 1;
        return s >> 1 | bit << 63;
    }
    static uint64_t FakeDerived() {
        uint64_t s = 0xFEEDFACE5EED1234ull;
        for (int i = 0; i < 81; ++i) s = FakeStep(s);
        return s;
    }
    void InstallFakeGenerator() {
        WriteGuest<uint64_t>(kGeneratorState, 0x0123456789ABCDEFull);
        Fake(0x1ea2cb, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint64_t s = (a[0] | a[1]) == 0 ? ReadGuest<uint64_t>(kGeneratorState) : (uint64_t{a[1]} << 32 | a[0]);
                 s = FakeStep(s);
                 ++generator_steps;
                 WriteGuest<uint64_t>(kGeneratorState, s);
                 for (uint32_t i = 0; i < a[2]; ++i) WriteGuestU8(a[3] + i, ReadGuestU8(kGeneratorState + i));
                 return 0u;
             }));
        Fake(0x1ea344, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(kGeneratorState, FakeDerived());
                 WriteGuest<uint64_t>(a[0], FakeDerived());
                 return 0u;
             }));
    }
    // The descrambling formula over the stand-in generator: m = K x D, c = byte - m,
    // out = stream byte ^ D ^ c, the stream starting one step after the reseeding with D.
    static std::vector<uint8_t> ReferenceDescramble(const uint8_t key[8], const std::vector<uint8_t>& data) {
        const uint64_t d = FakeDerived();
        uint64_t s = FakeStep(d);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < data.size(); ++i) {
            const uint8_t di = static_cast<uint8_t>(d >> 8 * (i % 8));
            const uint8_t c = static_cast<uint8_t>(data[i] - static_cast<uint8_t>(key[i % 8] * di));
            s = FakeStep(s);
            out.push_back(static_cast<uint8_t>(s) ^ di ^ c);
        }
        return out;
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
