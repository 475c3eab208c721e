// What the movement steps and the path-node routines need beyond the natives' fixture
// (its recording fakes and vtables of dead slots): objects whose bytes are told apart,
// class chains, recording fakes of the script-event lookup and call, the rotator and
// vector helpers faked with their formulas, and a stack garbled before each call so that
// a local the routine must write and does not shows.
#pragma once
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "record_natives_fixture.h"

class MovementFixture : public RecordNativesFixture {
protected:
    static constexpr uint32_t kFindFunction = 0x37290;

    // The guest FPU's default conversion: round to nearest even, 0x80000000 out of range.
    static uint32_t RoundToInt(double v) {
        const double r = std::nearbyint(v);
        return r >= -2147483648.0 && r < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
    }

    // A cdecl fake of `argc` arguments that records itself.
    FakeFunction RecordingCdecl(const std::string& what, int argc,
                                std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> result = {}) {
        return Cdecl(argc, [this, what, result](GuestContext* c, const std::vector<uint32_t>& a) {
            calls.push_back({what, c->ecx, ReadGuestU32(c->esp), a});
            return result ? result(c, a) : 0u;
        });
    }

    // An object of `size` bytes whose every byte is told apart, with a vtable of its own.
    uint32_t NewObject(uint32_t size) {
        const uint32_t o = AllocData(size);
        for (uint32_t i = 4; i < size; ++i) WriteGuestU8(o + i, static_cast<uint8_t>(0xA5 ^ (i * 13)));
        WriteWords(o, {NewVtable()});
        return o;
    }
    // A class record whose chain (+40) runs to `parent`.
    uint32_t NewClass(uint32_t parent) {
        const uint32_t c = AllocData(1280);
        WriteWords(c + 40, {parent});
        return c;
    }
    void SetClass(uint32_t object, uint32_t cls) { WriteWords(object + 36, {cls}); }

    // The script-event lookup gives 0xF0000000 | the name index; each object's event slot
    // (4) records the function, the block's first word and the third argument.
    void FakeScriptEvents() {
        Fake(kFindFunction,
             Recording("find", 2, [](GuestContext*, const std::vector<uint32_t>& a) { return 0xF0000000u | a[0]; }));
    }
    // (One fake serves every object; `during_event` runs inside it.)
    void RecordEvents(uint32_t object) {
        if (event_fake == 0)
            event_fake = FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                calls.push_back({"event", c->ecx, ReadGuestU32(c->esp), {a[0], ReadGuestU32(a[1]), a[2]}});
                if (during_event) during_event(c);
                return 0u;
            }));
        SetSlot(object, 4, event_fake);
    }
    std::function<void(GuestContext*)> during_event;
    uint32_t event_fake = 0;

    // rotator_mul_scalar (this-call (result, s), ret 8), rotator_scale (cdecl (result, s,
    // rotator)), rotator_add (this-call (result, other), ret 8) and vector3_scalar_mul
    // (cdecl (result, s, vector)) with their formulas.
    // The rotator products round each scaled angle to f32 before the conversion, as the
    // real routines do.
    void FakeRotatorsAndVectors() {
        Fake(0x1c170, Recording("rotator mul", 2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 12; i += 4)
                     WriteGuestU32(
                         a[0] + i,
                         RoundToInt(static_cast<float>(static_cast<double>(static_cast<int32_t>(ReadGuestU32(c->ecx + i))) *
                                                       Float(a[1]))));
                 return a[0];
             }));
        Fake(0x2ddc0, RecordingCdecl("rotator scale", 3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 12; i += 4)
                     WriteGuestU32(
                         a[0] + i,
                         RoundToInt(static_cast<float>(static_cast<double>(static_cast<int32_t>(ReadGuestU32(a[2] + i))) *
                                                       Float(a[1]))));
                 return a[0];
             }));
        Fake(0x1c110, Recording("rotator add", 2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 12; i += 4)
                     WriteGuestU32(a[0] + i, ReadGuestU32(c->ecx + i) + ReadGuestU32(a[1] + i));
                 return a[0];
             }));
        Fake(0x1bda0, RecordingCdecl("vector mul", 3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 float v[3];
                 for (uint32_t i = 0; i < 3; ++i) v[i] = Float(ReadGuestU32(a[2] + 4 * i)) * Float(a[1]);
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, Bits(v[i]));
                 return a[0];
             }));
    }

    // Stale words where the routine's locals will lie.
    void GarbleStack() {
        for (uint32_t a = kStackTop - 0x2000; a < kStackTop - 0x20; a += 4) WriteGuestU32(a, 0x5A1E0000 | (a & 0xFFFF));
    }
};
