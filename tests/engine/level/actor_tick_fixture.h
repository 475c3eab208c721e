// The actor tick's fixture: a level with its model, zone records and viewpoint, actors of
// 3,600 bytes with a vtable of recording slots, the class records of the controlled
// chain (Actor2148 <- Actor2480 <- Actor3428 <- actor3428_a), and recording fakes of every
// routine the tick calls. The game image's constants each hold a value of their own with
// a full mantissa.
#pragma once
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "maintenance_fixture.h"
#include "support/runtime_ftol.h"

namespace actor_tick {
using level_maintenance::LoggedCall;

constexpr uint32_t kTick = 0xabed0, kChannelThunk = 0xab9c0, kMainThunk = 0xab9f0, kRootOffset = 0xaba10,
                   kCodeToGroup = 0xab7a0;
constexpr uint32_t kNew = 0x66fc0, kSqrt = 0x134a0, kRoundRuntime = 0x13540, kCast2148 = 0x53bf0,
                   kCast3428 = 0x53b90, kProbing = 0x35e50, kFindChecked = 0x37290, kFind = 0x37270,
                   kMainMoves = 0x69440, kChannelMoves = 0x69490, kChannelStart = 0x50b40, kQueuedStart = 0x51220,
                   kLogf = 0x2f910, kFinishStep = 0xd3920, kUpdateLinks = 0xd29d0, kHeightProbe = 0xd3310,
                   kSetMode = 0xd2a30, kChainUpdate = 0x6bee0, kFrameSolve = 0x7cf70, kBlendAdvance = 0x80700,
                   kCurrentKey = 0x7fc40, kTimedEvent = 0xc4aa0, kTimedUpdate = 0xc82e0;
constexpr uint32_t kActor2148Global = 0x448bb8, kActor2480Global = 0x448bbc, kActor3428Global = 0x448bc0,
                   kActor3428AGlobal = 0x447f84;
constexpr uint32_t kTimingSwitch = 0x2c5180, kDeferStack = 0x3855c0, kNameEntries = 0x381030,
                   kLogDevice = 0x296190, kFollowerDevice = 0x2c2efc;

// The image's constants.
// The f64 zero test's value is one an f32 field can hold, so a field can be "zero".
constexpr double kZoneSeen = 0.73519283765123, kZeroDouble = static_cast<double>(-3.14159274e-05f), kFadeScale = 3.1830988618379,
                 kChannelWrap = 1.0372519430181, kCountdownLimit = 0.0137319270018;
constexpr float kZero = 0.000123456789f, kLifeLimit = 0.0421337f, kGroundDepth = 37.518113f, kUnit = 0.99712345f,
                kStanding = 0.70710677f, kZoneScale = 1.3819661f, kRateNumerator = 2.7182817f, kFirstReload = 0.6180339f,
                kSecondReload = 1.4142135f, kCountdownCLimit = 0.0291733f, kClockSecond = 0.96875431f,
                kKeyOffset = 0.49987654f;

inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float Float(uint32_t w) { return std::bit_cast<float>(w); }
inline float R(double v) { return static_cast<float>(v); }

// The name globals of the events, each holding a name index of its own.
inline const std::map<uint32_t, uint32_t>& EventNames() {
    static const std::map<uint32_t, uint32_t> names = {
        {0x448708, 0x1301}, {0x448738, 0x1302}, {0x448684, 0x1303}, {0x448688, 0x1304}, {0x44870c, 0x1305},
        {0x4485f0, 0x1306}, {0x448664, 0x1307}, {0x448590, 0x1308}, {0x448730, 0x1309}, {0x448660, 0x130a},
        {0x4486fc, 0x130b}, {0x4485d0, 0x130c}, {0x448678, 0x130d}, {0x448734, 0x130e}};
    return names;
}
inline uint32_t EventName(uint32_t global) { return EventNames().at(global); }
// The function the checked lookup gives for a name: distinctive, never 0.
inline uint32_t FunctionOf(uint32_t name) { return 0xF0000000u | name; }

class ActorTickFixture : public level_maintenance::LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        guest::WriteF64(0x24d0f8, kZoneSeen);
        guest::WriteF64(0x2311d0, kZeroDouble);
        WriteFloat(0x22a038, kZero);
        WriteFloat(0x245724, kLifeLimit);
        guest::WriteF64(0x24cfe0, kFadeScale);
        WriteFloat(0x23fc60, kGroundDepth);
        WriteFloat(0x22f1d4, kUnit);
        WriteFloat(0x24cfe8, kStanding);
        WriteFloat(0x22f334, kZoneScale);
        guest::WriteF64(0x22f438, kChannelWrap);
        WriteFloat(0x23120c, kRateNumerator);
        WriteFloat(0x246a64, kFirstReload);
        WriteFloat(0x247548, kSecondReload);
        WriteFloat(0x2456ec, kCountdownCLimit);
        guest::WriteF64(0x237e68, kCountdownLimit);
        WriteFloat(0x24cf78, kClockSecond);
        WriteFloat(0x297a4c, kKeyOffset);
        for (const auto& [global, name] : EventNames()) WriteWords(global, {name});
        WriteWords(kTimingSwitch, {0});
        WriteWords(kDeferStack, {0x6200040, 0x6201000, 0, 0x6200000});
        log_device = AllocData(16);
        follower_device = AllocData(16);
        WriteWords(kLogDevice, {log_device});
        WriteWords(kFollowerDevice, {follower_device});
        // The name table: entry n's text at +12, "N<n>".
        name_entries = AllocData(4 * 0x2000);
        WriteWords(kNameEntries, {name_entries});

        // The controlled chain; actor3428_a below Actor3428.
        actor2148 = ClassRecord(root);
        actor2480 = ClassRecord(actor2148);
        actor3428 = ClassRecord(actor2480);
        actor3428_a = ClassRecord(actor3428);
        WriteWords(kActor2148Global, {actor2148});
        WriteWords(kActor2480Global, {actor2480});
        WriteWords(kActor3428Global, {actor3428});
        WriteWords(kActor3428AGlobal, {actor3428_a});

        // The viewpoint: the first viewport's location.
        const uint32_t engine = AllocData(128), client = AllocData(256);
        viewport = AllocData(300);
        WriteWords(level + 56, {engine});
        WriteWords(engine + 64, {client});
        WriteWords(client + 44, {AllocData(8), 1, 2});
        WriteWords(ReadGuestU32(client + 44), {viewport});
        View(1234.5678f, -987.65433f, 55.123457f);
        guest::WriteF64(level + 208, 1000.123456789);
        WriteWords(level + 260, {1});

        // The level's virtual slots.
        LogSlot(level_vt, 36, "place", 6);
        LogSlot(level_vt, 38, "destroy", 2);
        WriteWords(level_vt + 4 * 48, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({"line check", c->ecx, a});
                       log.back().args.push_back(ReadGuestU32(a[2]));
                       log.back().args.push_back(ReadGuestU32(a[2] + 4));
                       log.back().args.push_back(ReadGuestU32(a[2] + 8));
                       for (uint32_t i = 0; i < 11; ++i) log.back().args.push_back(ReadGuestU32(a[0] + 4 * i));
                       if (on_line_check) on_line_check(a[0]);
                       return 1u;
                   }))});
        // The actors' virtual slots.
        WriteWords(actor_vt + 4 * 4, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       std::vector<uint32_t> args = {a[0], a[2]};
                       for (uint32_t i = 0; a[1] != 0 && i < block_words; ++i) args.push_back(ReadGuestU32(a[1] + 4 * i));
                       log.push_back({"event", c->ecx, args});
                       if (on_event) on_event(c->ecx, a[0], a[1]);
                       return 0u;
                   }))});
        LogSlot(actor_vt, 5, "class hook", 1);
        LogSlot(actor_vt, 30, "animation hook", 0);
        LogSlot(actor_vt, 46, "movement", 1);
        WriteWords(actor_vt + 4 * 38, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({"sequence", c->ecx, a});
                       return sequence;
                   }))});
        // The linked object's feed.
        linked_vt = AllocData(4 * 32);
        LogSlot(linked_vt, 22, "feed", 1);

        Fake(kNew, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"new", 0, a});
                 return AllocData(8);
             }));
        Fake(kSqrt, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"sqrt", 0, a});
                 guest::FpuPush(c, std::sqrt(static_cast<double>(Float(a[0]))));
                 return 0u;
             }));
        // The runtime's rounding as its routine builds it: the ceiling, then the truncation.
        Fake(kRoundRuntime, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"round", 0, a});
                 const uint64_t r = RuntimeFtolResult(std::ceil(double(Float(a[0]))));
                 c->edx = static_cast<uint32_t>(r >> 32);
                 return static_cast<uint32_t>(r);
             }));
        Fake(kCast2148, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"cast 2148", 0, a});
                 return is_2148.count(a[0]) ? a[0] : 0u;
             }));
        Fake(kCast3428, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"cast 3428", 0, a});
                 return is_3428.count(a[0]) ? a[0] : 0u;
             }));
        Fake(kProbing, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"probing", c->ecx, a});
                 return probing.count(a[0]) ? 1u : 0u;
             }));
        Fake(kFindChecked, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"find", c->ecx, a});
                 return FunctionOf(a[0]);
             }));
        Fake(kFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"find notify", c->ecx, a});
                 return notify_functions.count(a[0]) ? notify_functions[a[0]] : 0u;
             }));
        // The animating tests as their routines define them (the channel's fall-back
        // routine taken as 0).
        Fake(kMainMoves, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 const uint32_t a = c->ecx;
                 if (!animate) return 0u;
                 const float value = Float(ReadGuestU32(a + (Float(ReadGuestU32(a + 72)) < 0 ? 192 : 100)));
                 return ReadGuestU32(a + 132) != 0 && value != Float(ReadGuestU32(0x22a038)) ? 1u : 0u;
             }));
        Fake(kChannelMoves, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t x = c->ecx, k = a[0];
                 if (!animate) return 0u;
                 const float value = Float(ReadGuestU32(x + (Float(ReadGuestU32(x + 76 + 4 * k)) < 0 ? 196 : 104) + 4 * k));
                 return double(value) != guest::ReadF64(0x2311d0) ? 1u : 0u;
             }));
        LogRoutine(kChannelStart, "channel start", 4);
        LogRoutine(kQueuedStart, "queued start", 8);
        Fake(kLogf, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"logf", 0, a});
                 return 0u;
             }));
        LogRoutine(kFinishStep, "finish step", 3);
        LogRoutine(kUpdateLinks, "update links", 3);
        Fake(kHeightProbe, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"height probe", c->ecx, {a[1], ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4),
                                                          ReadGuestU32(a[0] + 8)}});
                 return 0u;
             }));
        LogRoutine(kSetMode, "set mode", 2);
        LogRoutine(kChainUpdate, "chain update", 1);
        LogRoutine(kFrameSolve, "frame solve", 1);
        LogRoutine(kTimedEvent, "timed event", 0);
        LogRoutine(kTimedUpdate, "timed update", 0);
        Fake(kBlendAdvance, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"blend advance", c->ecx, a});
                 return 0xABCDEF00u | blend_result;
             }));
        Fake(kCurrentKey, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({"current key", c->ecx, {}});
                 return keys.empty() ? 0u : keys[key_calls++ % keys.size()];
             }));
    }

    // The zero constants as the image holds them now.
    static float Off() { return R(guest::ReadF64(0x2311d0)); }
    static float ZeroF32() { return guest::ReadF32(0x22a038); }
    void View(float x, float y, float z) { WriteWords(viewport + 248, {Bits(x), Bits(y), Bits(z)}); }

    // An actor of the level: 3,600 bytes, its class, its level; garbage in the bytes next
    // to the byte fields the tick reads. The rest is as its construction leaves it: zero in
    // every field a test does not set.
    uint32_t NewActor(uint32_t cls) {
        const uint32_t a = AllocZeroedData(3600);
        WriteWords(a, {actor_vt});
        WriteWords(a + 36, {cls});
        WriteWords(a + 508, {level});
        WriteWords(a + 452, {0xA5C3E100});  // mode 0, run level 0xE1 -> set by tests, garbage above
        WriteGuestU8(a + 453, 0);
        WriteGuestU8(a + 455, 0x9B);
        WriteWords(a + 392, {0});
        WriteWords(a + 504, {AllocData(1700)});
        WriteWords(a + 616, {AllocData(1300)});
        WriteWords(a + 540, {AllocData(1100)});
        // The fields that the zero constants test hold their "zero".
        WriteWords(a + 976, {Bits(Off()), Bits(Off())});
        WriteWords(a + 480, {Bits(ZeroF32())});
        return a;
    }
    // A controlled actor (the Actor2148 cast holds, bit 0 of +394 set).
    uint32_t Controlled(uint32_t cls) {
        const uint32_t a = NewActor(cls);
        is_2148.insert(a);
        WriteGuestU8(a + 394, 0xF1);
        return a;
    }
    uint32_t Name(uint32_t index, const std::u16string& text) {
        const uint32_t entry = AllocData(16 + 2 * (text.size() + 1));
        WriteWideText(entry + 12, text);
        WriteWords(name_entries + 4 * index, {entry});
        return entry + 12;
    }
    // A class record with a vtable whose slot 26 gives `size` and defaults of that size.
    uint32_t DefaultsClass(uint32_t super, uint32_t size, uint32_t defaults_size) {
        const uint32_t cls = ClassRecord(super), vt = AllocData(4 * 32);
        WriteWords(cls, {vt});
        WriteWords(vt + 4 * 26, {FakeAt(Stdcall(0, [size](GuestContext*, const std::vector<uint32_t>&) { return size; }))});
        WriteWords(cls + 1240, {AllocData(3600), defaults_size});
        return cls;
    }
    // Garbage where the tick's frame and its callees' frames will lie, so that a local the
    // tick fails to write shows instead of reading the zeros of an earlier call.
    void StackGarbage() {
        for (uint32_t at = kStackTop - 0x1000; at < kStackTop; at += 4) WriteGuestU32(at, 0xA5C3E1F7 ^ at);
    }
    uint32_t Tick(uint32_t actor, float delta, uint32_t kind) {
        log.clear();
        StackGarbage();
        return CallThiscall(kTick, actor, {Bits(delta), kind});
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> t;
        for (const LoggedCall& c : log) t.push_back(c.what);
        return t;
    }
    std::vector<LoggedCall> Logged(const std::string& what) const {
        std::vector<LoggedCall> t;
        for (const LoggedCall& c : log)
            if (c.what == what) t.push_back(c);
        return t;
    }
    // The events in order, as (receiver, name index); a function the lookup gave.
    std::vector<std::pair<uint32_t, uint32_t>> Events() const {
        std::vector<std::pair<uint32_t, uint32_t>> t;
        for (const LoggedCall& c : log)
            if (c.what == "event") t.push_back({c.self, c.args[0] & 0xFFFFFFF});
        return t;
    }
    float F(uint32_t address) { return Float(ReadGuestU32(address)); }
    void SetF(uint32_t address, float v) { WriteGuestU32(address, Bits(v)); }

    uint32_t viewport = 0, linked_vt = 0, actor2148 = 0, actor2480 = 0, log_device = 0, follower_device = 0,
             name_entries = 0, sequence = 0, blend_result = 0, key_calls = 0, block_words = 1;
    bool animate = false;
    std::set<uint32_t> is_2148, is_3428, probing;
    std::map<uint32_t, uint32_t> notify_functions;
    std::vector<uint32_t> keys;
    std::function<void(uint32_t)> on_line_check;
    std::function<void(uint32_t receiver, uint32_t function, uint32_t block)> on_event;
};

}  // namespace actor_tick
