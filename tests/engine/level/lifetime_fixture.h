// A small level for the actor lifetime and zone tests: a level with its table, an actor
// array, a world actor, and recording fakes of the object system, the event thunks and
// the actors' event call. Events are recorded by the name global their index came from.
#pragma once
#include <map>
#include <string>

#include "support/engine_fakes.h"

namespace level_lifetime {

constexpr uint32_t kFindFunction = 0x37290, kMemberCast = 0x5bb00, kLogDevice = 0x296190, kErrorDevice = 0x296194,
                   kChangeRecorder = 0x2c2f04, kWideSwitch = 0x2c512c;

class LevelFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(kLogDevice, {0x01E01900});
        WriteWords(kErrorDevice, {0x01E01904});
        WriteWords(kWideSwitch, {0});
        WriteWords(kChangeRecorder, {0});
        // Every name global holds its own index, so an event names the global it was read from.
        for (uint32_t g = 0x44857c; g <= 0x448740; g += 4) WriteWords(g, {NameIndexOf(g)});
        actor_vt = AllocData(256);
        WriteWords(actor_vt + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       uint32_t global = (a[0] & 0xFFFF) == 0 ? 0 : GlobalOf(a[0]);
                       uint32_t param = a[1] == 0 ? 0 : ReadGuestU32(a[1]);
                       EXPECT_EQ(a[2], 0u);
                       Record(global, c->ecx, param);
                       if (on_event) on_event(c, global, c->ecx);
                       return 0u;
                   }))});
        Fake(kFindFunction, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_NE(c->ecx, 0u) << "an event sent to no object";
                 EXPECT_EQ(a[1], 0u);
                 return 0xF0000000u | a[0];
             }));
        level_vt = AllocData(256);
        // The level as its construction leaves it: zero in every field a test does not set.
        level = AllocZeroedData(320);
        WriteWords(level, {level_vt});
        actors = AllocData(4 * 64);
        WriteWords(level + 40, {actors, 0, 64, 0x0A0B0C52});
        world = Actor("world");
        Slot(world);
        Fake(kMemberCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, level);
                 return world;
             }));
    }
    static uint32_t NameIndexOf(uint32_t global) { return 0x3000 + (global & 0xFFF); }
    static uint32_t GlobalOf(uint32_t function) { return 0x448000 + ((function & 0xFFFF) - 0x3000); }

    // An actor as its construction leaves it: zero in every field a test does not set.
    uint32_t Actor(const std::string& label) {
        uint32_t a = AllocZeroedData(2200);
        WriteWords(a, {actor_vt});
        WriteWords(a + 508, {level});
        labels[a] = label;
        return a;
    }
    uint32_t Slot(uint32_t a) {
        uint32_t n = ReadGuestU32(level + 44);
        WriteWords(actors + 4 * n, {a});
        WriteWords(level + 44, {n + 1});
        return n;
    }
    std::string Label(uint32_t a) {
        auto it = labels.find(a);
        if (it != labels.end()) return it->second;
        char text[16];
        std::snprintf(text, sizeof text, "%x", a);
        return text;
    }
    // One line per event: "<name global> <receiver> <parameter>".
    void Record(uint32_t global, uint32_t receiver, uint32_t param) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", global);
        events.push_back(std::string(text) + " " + Label(receiver) + (param ? " " + Label(param) : ""));
        if (on_record) on_record(events.back());
    }
    // A thunk of one name global, with (param_words) stack words, recorded like an event.
    void FakeThunk(uint32_t address, uint32_t global, int param_words) {
        Fake(address, Stdcall(param_words, [this, global, param_words](GuestContext* c,
                                                                        const std::vector<uint32_t>& a) {
                 Record(global, c->ecx, param_words ? a[0] : 0);
                 thunk_returns.push_back(ReadGuestU32(c->esp));
                 if (on_event) on_event(c, global, c->ecx);
                 return 0u;
             }));
    }
    std::vector<uint32_t> ActorArray() { return ReadWords(actors, ReadGuestU32(level + 44)); }

    uint32_t level = 0, level_vt = 0, actors = 0, world = 0, actor_vt = 0;
    std::map<uint32_t, std::string> labels;
    std::vector<std::string> events;
    std::vector<uint32_t> thunk_returns;  // the return address of each thunk call
    std::function<void(GuestContext*, uint32_t, uint32_t)> on_event;
    std::function<void(const std::string&)> on_record;  // after each recorded line
};

}  // namespace level_lifetime
