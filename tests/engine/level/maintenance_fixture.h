// A level for the maintenance, viewport and clear-segment tests: the level with its vtable
// and actor array, a world actor, a model with its 64 zone records, the class records the
// routines test against (each global holding a record of its own, a subclass below each),
// and a log of the calls the fakes and the virtual slots receive.
#pragma once
#include <string>

#include "support/engine_fakes.h"

namespace level_maintenance {

constexpr uint32_t kMemberCast = 0x5bb00, kFindFunction = 0x37290;
constexpr uint32_t kActor2944Global = 0x448fb4, kActor3428Global = 0x448bc0, kActor3428AGlobal = 0x447f84,
                   kViewportBaseGlobal = 0x4483ac;

struct LoggedCall {
    std::string what;
    uint32_t self = 0;
    std::vector<uint32_t> args;
    bool operator==(const LoggedCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const LoggedCall& c) {
    out << c.what << " " << std::hex << c.self << " (";
    for (uint32_t a : c.args) out << a << " ";
    return out << ")";
}

class LevelFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        level_vt = AllocData(4 * 64);
        // The level as its construction leaves it: zero in every field a test does not set
        // (no collision hash, empty lists, counters at 0).
        level = AllocZeroedData(5020);
        WriteWords(level, {level_vt});
        actors = AllocData(4 * 64);
        WriteWords(level + 40, {actors, 0, 64});
        model = AllocData(332 + 64 * 24);
        WriteWords(level + 140, {model});
        for (uint32_t z = 0; z < 64; ++z) WriteGuestU32(model + 332 + 24 * z, 0);  // no zones until a test gives some
        actor_vt = AllocData(4 * 64);
        // Classes: each global a record of its own; actor3428_a derives from Actor3428.
        root = ClassRecord(0);
        actor2944 = ClassRecord(root);
        actor2944_sub = ClassRecord(actor2944);
        actor3428 = ClassRecord(root);
        actor3428_a = ClassRecord(actor3428);
        viewport_base = ClassRecord(root);
        viewport300 = ClassRecord(viewport_base);
        other_class = ClassRecord(root);
        WriteWords(kActor2944Global, {actor2944});
        WriteWords(kActor3428Global, {actor3428});
        WriteWords(kActor3428AGlobal, {actor3428_a});
        WriteWords(kViewportBaseGlobal, {viewport_base});
        world = Actor(other_class);
        Slot(world);
        Fake(kMemberCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, level);
                 return world;
             }));
    }
    uint32_t ClassRecord(uint32_t super) {
        const uint32_t r = AllocData(64);
        WriteWords(r + 40, {super});
        return r;
    }
    // An actor as its construction leaves it: the class's defaults, which are zero in every
    // field a test does not set.
    uint32_t Actor(uint32_t cls) {
        const uint32_t a = AllocZeroedData(3000);
        WriteWords(a, {actor_vt});
        WriteWords(a + 36, {cls});
        return a;
    }
    uint32_t Slot(uint32_t actor) {
        const uint32_t n = ReadGuestU32(level + 44);
        WriteWords(actors + 4 * n, {actor});
        WriteWords(level + 44, {n + 1});
        return n;
    }
    // A this-call slot of a vtable that logs (what, this, its arguments).
    void LogSlot(uint32_t vtable, uint32_t slot, const std::string& what, int args, uint32_t result = 0) {
        WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(args, [this, what, result](GuestContext* c,
                                                                                const std::vector<uint32_t>& a) {
                       log.push_back({what, c->ecx, a});
                       if (on_call) on_call(what, c, a);
                       return result;
                   }))});
    }
    // A this-call routine that logs (what, this, its arguments).
    void LogRoutine(uint32_t address, const std::string& what, int args, uint32_t result = 0) {
        Fake(address, Stdcall(args, [this, what, result](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({what, c->ecx, a});
                 if (on_call) on_call(what, c, a);
                 return result;
             }));
    }
    // A block of the fake heap, as the allocator would have given it.
    uint32_t AllocHeap(uint32_t size) {
        const uint32_t block = AllocData(size == 0 ? 4 : size);
        heap_blocks[block] = size;
        return block;
    }
    std::vector<uint32_t> ActorArray() { return ReadWords(actors, ReadGuestU32(level + 44)); }

    uint32_t level = 0, level_vt = 0, actors = 0, model = 0, world = 0, actor_vt = 0;
    uint32_t root = 0, actor2944 = 0, actor2944_sub = 0, actor3428 = 0, actor3428_a = 0, viewport_base = 0,
             viewport300 = 0, other_class = 0;
    std::vector<LoggedCall> log;
    std::function<void(const std::string&, GuestContext*, const std::vector<uint32_t>&)> on_call;
};

}  // namespace level_maintenance
