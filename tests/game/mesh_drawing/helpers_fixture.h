// What the tests of the mesh drawing file's helpers share: the image's constants (a value
// of its own at each address), a scripted math_frand, a memory stack whose refills a fake
// records, and a recording stand-in for the script-function lookup.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace mesh_helpers_test {
namespace {
using guest::FpuPush;

// Routines under test.
constexpr uint32_t kRandomTables = 0x158230, kProjectPoint = 0x1584f0, kActorEntry = 0x158c70,
                   kMirror = 0x1588a0, kSort = 0x1586b0, kPushArray76 = 0x158660, kRowListCopy = 0x158b50,
                   kEvent = 0x158a50;
// Callees faked here.
constexpr uint32_t kFrand = 0x134f0, kAllocChunk = 0x2f5b0, kFindFunction = 0x37290;

// The image's constants.
constexpr double kClockScale = 13.031250000000002;  // 0x25c6e0
constexpr float kStepFactor = 0.0972347036f;        // 0x251b30
constexpr float kLow = 0.0731706619f;               // 0x22a038
constexpr float kHigh = 0.934170544f;               // 0x22f1d4
constexpr float kRowOffset = 0.471301794f;          // 0x29b498
// The outcode tables, {non-negative, negative} each, with other bytes of the image beside them.
constexpr uint8_t kLeftBit = 0x03, kTopBit = 0x0C, kRightBit = 0x30, kBottomBit = 0xC0;
constexpr uint32_t kEventNameGlobal = 0x4486d0, kEventName = 0x4E4486D0;
constexpr uint32_t kRandomTablesName = 0x25c6b0;
constexpr size_t kGuardPassDraw = 200;  // the draw from which an exception may pass the guards

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
float R(double v) { return static_cast<float>(v); }
float GetF(uint32_t a) { return Float(ReadGuestU32(a)); }
void SetF(uint32_t a, float v) { WriteGuestU32(a, Bits(v)); }

struct RefillCall {
    uint32_t stack, size, return_address;
    bool operator==(const RefillCall&) const = default;
};

struct HelpersTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteDouble(0x25c6e0, kClockScale);
        WriteFloat(0x251b30, kStepFactor);
        WriteFloat(0x22a038, kLow);
        WriteFloat(0x22f1d4, kHigh);
        WriteFloat(0x29b498, kRowOffset);
        WriteBytes(0x25c740, std::array<uint8_t, 14>{0, kBottomBit, 0x91, 0x92, 0, kRightBit, 0x93, 0x94, 0, kTopBit,
                                                     0x95, 0x96, 0, kLeftBit}.data(), 14);
        WriteWords(kEventNameGlobal, {kEventName});
        WriteText(0x229994, "%s");
        WriteText(kRandomTablesName, "random_tables_update");
        Fake(kFrand, [this](GuestContext* c) {
            frand_returns.push_back(ReadGuestU32(c->esp));
            if (frand_guards.empty()) frand_guards = HostRegistrations(c);
            if (frand_returns.size() == kGuardPassDraw) PassHostGuardsAt(c, kFrand);
            EXPECT_LT(next_draw, draws.size()) << "more draws than the script holds";
            FpuPush(c, next_draw < draws.size() ? draws[next_draw++] : 0.0);
            c->esp += 4;
        });
        // A new chunk's data begins 4 bytes past an 8-byte boundary, so that the push
        // after the refill must align again.
        Fake(kAllocChunk, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 refills.push_back({c->ecx, a[0], ReadGuestU32(c->esp)});
                 const uint32_t chunk = AllocData(a[0] + 64);
                 WriteGuestU32(chunk + 4, a[0] + 32);
                 WriteGuestU32(c->ecx, chunk + 12);
                 WriteGuestU32(c->ecx + 4, chunk + 12 + a[0] + 32);
                 WriteGuestU32(c->ecx + 12, chunk);
                 return chunk + 12;
             }));
        Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lookups.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 return found_function;
             }));
    }

    // A memory stack {top, end, chunk size, chunk}.
    uint32_t MakeStack(uint32_t top, uint32_t end) {
        const uint32_t s = AllocData(16);
        WriteWords(s, {top, end, 0x5C5C0010, 0xC4C40000});
        return s;
    }

    std::vector<double> draws;
    size_t next_draw = 0;
    std::vector<uint32_t> frand_returns, frand_guards;
    std::vector<RefillCall> refills;
    std::vector<std::vector<uint32_t>> lookups;
    uint32_t found_function = 0;
};
}  // namespace
}  // namespace mesh_helpers_test
