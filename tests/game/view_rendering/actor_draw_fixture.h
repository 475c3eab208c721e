// The world of the actor drawing tests: a ViewFrame with its owner (viewing actor, scene
// switches, tile and render interfaces, texture words, value stack), the renderer with its
// projection slot, and recording fakes of everything the routines call: the model, mesh and
// emitter drawers, the attachment lookup and placement, the map-view and class tests, the
// life fraction and the record preparation (each as its description's model gives it), the
// mesh-link step, the function lookup, the log and the value stack's element removal;
// recording textures, item sources and event objects. The value-stack push and pop are the
// tree's own (the render interface's slots 184 and 188 record what they pass); the colour
// scale and the truncating conversion are the tree's too. Every image constant has its own
// distinctive value.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actor_draw_in_view_model.h"
#include "actor_draw_records_model.h"
#include "support/engine_fakes.h"

namespace actor_draw_test {

// The routines under test.
constexpr uint32_t kPolyFlags = 0x163570, kPolyFlagsAtFlagWord = 0x1635bc, kDrawInView = 0x1655e0,
                   kDrawInViewEnd = 0x166220, kDrawOne = 0x166220, kDrawOneEnd = 0x166320;
// The callees faked here.
constexpr uint32_t kModelDraw = 0x154500, kEmitterDraw = 0x155d20, kMeshDraw = 0x167de0, kSolve = 0x7cf70,
                   kLookup = 0x536b0, kMapViewTest = 0x82a30, kLifeFraction = 0x14ae80, kGet1172 = 0x69bb0,
                   kClassIsA = 0x11c60, kLink752 = 0x69ac0, kFindFunction = 0x37290, kLogf = 0x2f910,
                   kRecordPrepare = 0x163d10, kRemove4 = 0x28c60;
// The image's data and its distinctive values.
constexpr uint32_t kThresholdAt = 0x22a038, kReferenceAt = 0x22f438, kBiasAt = 0x297a4c, kHalfAt = 0x22f334,
                   kValueTextAt = 0x25e258, kEventNameAt = 0x44872c, kDeviceAt = 0x2c2efc, kFormatAt = 0x24cf80,
                   kSwitchAt = 0x2c512c, kRecordType = 0x25e2bc, kLeafTableAt = 0x4753f4, kLifeCeilingAt = 0x22f1d4,
                   kNearCutAt = 0x2590c4, kRendererAt = 0x4753fc;
constexpr uint32_t kDrawStub = 0x1a5500, kDrawOneStub = 0x1a5510;
constexpr float kThreshold = 0.0390625f, kBias = 0.4921875f, kHalf = 0.4375f, kLifeCeiling = 1.0625f,
                kNearCut = 1.71875f;
constexpr double kReference = 0.8671875;
constexpr uint32_t kEventName = 0x0000A7C3, kDevice = 0x00DE7C00, kClass1172 = 0x0C1A1172;
constexpr uint32_t kTextureWordA = 0x7E0000A1, kTextureWordB = 0x7E0000B2;

inline float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
inline uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }
inline void SetF(uint32_t a, float f) { WriteGuestU32(a, W(f)); }
inline void SetB(uint32_t a, uint8_t v) { WriteGuestU8(a, v); }

// One recorded call: its name, this (ecx), return address, stack arguments, the caller's try
// state and frame handler ([ebp-4], [ebp-8]) and anything the fake read at the time.
struct Event {
    std::string what;
    uint32_t self = 0, ret = 0;
    std::vector<uint32_t> args;
    uint32_t state = 0, handler = 0;
    std::vector<uint32_t> seen;
};
}  // namespace actor_draw_test

class ActorDrawFixture : public EngineFixture {
protected:
    using Event = actor_draw_test::Event;

    void SetUp() override {
        EngineFixture::SetUp();
        using namespace actor_draw_test;
        // The stack as a routine finds it: words of earlier calls, never zeros by chance.
        std::memset(GuestPtr(kStackTop - kStackSize), 0xCD, kStackSize);
        WriteFloat(kThresholdAt, kThreshold);
        WriteDouble(kReferenceAt, kReference);
        WriteFloat(kBiasAt, kBias);
        WriteFloat(kHalfAt, kHalf);
        WriteText(kValueTextAt, "Actors");
        WriteWords(kEventNameAt, {kEventName});
        WriteWords(kDeviceAt, {kDevice});
        WriteText(kFormatAt, "attachment index %d");
        WriteWords(kSwitchAt, {0});
        WriteWords(kLeafTableAt, {0});
        WriteFloat(kLifeCeilingAt, kLifeCeiling);
        WriteFloat(kNearCutAt, kNearCut);
        MakeView();
        InstallFakes();
    }

    // ---- recording ----
    Event Take(GuestContext* c, const std::string& what, int argc) {
        Event e{what, c->ecx, ReadGuestU32(c->esp), ReadWords(c->esp + 4, static_cast<size_t>(argc)),
                ReadGuestU32(c->ebp - 4), ReadGuestU32(c->ebp - 8), {}};
        return e;
    }
    // A this-call fake at a fresh address that records itself as `what` and answers eax.
    uint32_t SlotFake(const std::string& what, int argc) {
        return FakeAt([this, what, argc](GuestContext* c) {
            Event e = Take(c, what, argc);
            c->eax = Answer(c, e);
            log.push_back(e);
            if (on_call) on_call(e);
            c->esp += 4 + 4 * static_cast<uint32_t>(argc);
        });
    }
    // An object whose vtable has recording slots {byte offset, argument count}, each named
    // `name`.offset. Objects of one name share one vtable.
    uint32_t MakeObject(const std::string& name, const std::map<uint32_t, int>& slots, uint32_t bytes = 256) {
        const uint32_t object = AllocData(bytes);
        auto it = vtables.find(name);
        if (it == vtables.end()) {
            const uint32_t vtable = AllocData(512);
            for (const auto& [slot, argc] : slots)
                WriteGuestU32(vtable + slot, SlotFake(name + "." + std::to_string(slot), argc));
            it = vtables.emplace(name, vtable).first;
        }
        WriteWords(object, {it->second});
        return object;
    }
    // What a recorded slot answers, and its side effects.
    uint32_t Answer(GuestContext* c, Event& e) {
        const std::string& w = e.what;
        if (w == "renderer.128") {
            actor_draw_test::SetF(e.args[2], 11.5f);
            actor_draw_test::SetF(e.args[3], 12.5f);
            actor_draw_test::SetF(e.args[4], projection_scale[e.args[1] - 620]);
            return 1;
        }
        if (w == "tiles.100") {
            // The watched frame's chain words while it is drawn.
            if (watched != 0) e.seen = {ReadGuestU32(watched + 152), ReadGuestU32(watched + 156)};
            return 0;
        }
        if (w.rfind("tex", 0) == 0) {
            e.seen = {ReadGuestU32(c->ecx + 152), ReadGuestU32(c->ecx + 156)};
            if (current_after_update.count(c->ecx)) WriteGuestU32(c->ecx + 156, current_after_update[c->ecx]);
            return 0;
        }
        if (w.rfind("items", 0) == 0) {
            Items& it = items[c->ecx];
            if (w == "items.88") it.cursor = -1;
            if (w == "items.96") it.cursor = 0;
            if (w == "items.100") {
                e.seen = {ReadGuestU32(c->ecx + 44)};
                ++it.cursor;
            }
            if (w == "items.104") return it.cursor >= static_cast<int>(it.list.size()) ? 0xABCDEF01u : 0xABCDEF00u;
            if (w == "items.108") return it.list[static_cast<size_t>(it.cursor)];
            return 0;
        }
        if (w == "event.16") {
            e.seen = {ReadGuestU32(e.args[1])};
            return 0;
        }
        if (w == "render.184") {
            e.seen = ReadWords(e.args[0], 2);
            return 0;
        }
        return 0;
    }

    void MakeView() {
        renderer = MakeObject("renderer", {{128, 5}}, 524);
        WriteWords(actor_draw_test::kRendererAt, {renderer});
        frame = AllocData(364 + 8) + 4;
        owner = AllocData(256 + 8) + 4;
        viewer = AllocData(2600 + 8) + 4;
        switches = AllocData(128 + 8) + 4;
        render = MakeObject("render", {{184, 2}, {188, 2}, {284, 1}, {328, 1}, {332, 5}, {336, 2}});
        tiles = MakeObject("tiles", {{100, 16}});
        value_data = AllocData(64);
        WriteWords(frame, {owner});
        WriteWords(owner + 24, {switches});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 84, {tiles});
        WriteWords(owner + 92, {render});
        WriteWords(owner + 200, {actor_draw_test::kTextureWordA, actor_draw_test::kTextureWordB});
        WriteWords(owner + 216, {0x00010001});
        WriteWords(owner + 236, {value_data, 0, 16});
        WriteWords(viewer + 2520, {0, 0});
        WriteWords(switches + 72, {0});
        // The view's place and screen, for the record preparation: origin, axes, 640 x 480.
        for (uint32_t i = 0; i < 12; ++i) actor_draw_test::SetF(frame + 52 + 4 * i, 0.25f * static_cast<float>(i) - 1.0f);
        WriteWords(frame + 168, {640, 480});
    }

    void InstallFakes() {
        using namespace actor_draw_test;
        auto record = [this](const std::string& what, int argc, bool pops, std::function<uint32_t(GuestContext*, Event&)> f) {
            return [this, what, argc, pops, f](GuestContext* c) {
                Event e = Take(c, what, argc);
                c->eax = f ? f(c, e) : 0;
                log.push_back(e);
                if (on_call) on_call(e);
                c->esp += 4 + (pops ? 4 * static_cast<uint32_t>(argc) : 0);
            };
        };
        FakeMany({
            {kModelDraw, record("model", 10, true, nullptr)},
            {kMeshDraw, record("mesh", 9, true, nullptr)},
            {kEmitterDraw, record("emitter", 2, true, nullptr)},
            {kSolve, record("solve", 1, true,
                            [](GuestContext* c, Event& e) {
                                e.seen = {ReadGuestU32(c->ecx + 1288)};
                                WriteGuestU32(c->ecx + 1288, ReadGuestU32(c->ecx + 1288) | 0x0F00);
                                return 0x50150150u;
                            })},
            {kLookup, record("lookup", 2, false,
                             [this](GuestContext*, Event& e) {
                                 e.seen = {ReadGuestU32(e.args[1])};
                                 if (lookup_flag.count(e.args[0])) WriteGuestU32(e.args[1], lookup_flag[e.args[0]]);
                                 return 0x10C0C0C0u;
                             })},
            {kMapViewTest, record("map_view", 0, true, [this](GuestContext*, Event&) { return map_view; })},
            {kGet1172, record("class_1172", 0, true, [](GuestContext*, Event&) { return kClass1172; })},
            {kClassIsA, record("class_is_a", 1, true, [this](GuestContext*, Event&) { return of_class; })},
            {kLink752, record("link752", 0, true,
                              [](GuestContext* c, Event&) {
                                  const uint32_t linked = ReadGuestU32(c->ecx + 752);
                                  return linked != 0 ? linked : c->ecx;
                              })},
            {kFindFunction, record("find_function", 2, true, [this](GuestContext*, Event&) { return found_function; })},
            {kLogf, record("logf", 3, false, nullptr)},
            // The record preparation, as its description's model gives it, with the renderer's
            // projection slot answering as the recording renderer does.
            {kRecordPrepare, record("prepare", 1, true,
                                    [this](GuestContext* c, Event& e) {
                                        e.seen = ReadWords(c->ecx, 70);
                                        models::ActorDrawRecordPrepareInputs in;
                                        in.project_point = [this](uint32_t, uint32_t point) {
                                            return models::ActorDrawRecordPrepareInputs::Projection{
                                                1, 11.5f, 12.5f, projection_scale[point - 620]};
                                        };
                                        const ModelledCall model = models::ModelActorDrawRecordPrepare(c->ecx, e.args[0], in);
                                        Apply(model.writes);
                                        return *model.eax;
                                    })},
            {kRemove4, record("remove4", 2, true,
                              [](GuestContext* c, Event& e) {
                                  WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - e.args[1]);
                                  return 0;
                              })},
            // The life fraction, as its description's model gives it: st(0), plain ret.
            {kLifeFraction,
             [this](GuestContext* c) {
                 log.push_back(Take(c, "life", 0));
                 const models::ModelMemory m;
                 const double f = models::ModelObjectFloatUpdate480(m, c->ecx);
                 c->top = (c->top - 1) & 7;
                 c->st[c->top] = f;
                 c->esp += 4;
             }},
        });
    }

    // A model's writes put into guest memory (a fake that follows its routine's model).
    static void Apply(const ModelledWrites& writes) {
        for (const auto& [address, byte] : writes.bytes)
            if (byte) WriteGuestU8(address, *byte);
    }

    // ---- the world's records ----
    // An actor of the given kind, its +540 word distinctive and no leaf (+544 = -1), a word of
    // room either side; an actor reused by a loop is reset the same way. Its class has a
    // default object whose +480 is 1.0, so that the actor's life fraction is the ceiling less
    // its own +480 (SetLife).
    uint32_t MakeActor(uint8_t kind) { return ResetActor(AllocData(kActorBytes + 8) + 4, kind); }
    uint32_t ResetActor(uint32_t a, uint8_t kind) {
        std::memset(GuestPtr(a), 0, kActorBytes);
        actor_draw_test::SetB(a + 756, kind);
        WriteWords(a + 540, {0x540A0000 | (a & 0xFFFF)});
        WriteWords(a + 544, {0xFFFFFFFF});
        if (actor_class == 0) {
            actor_class = AllocData(1248);
            const uint32_t dflt = AllocData(484);
            WriteWords(actor_class + 1240, {dflt, 0x0C1A5501});
            actor_draw_test::SetF(dflt + 480, 1.0f);
        }
        WriteWords(a + 36, {actor_class});
        return a;
    }
    // The actor's +480 for a life fraction of about f (the ceiling less +480, held to the
    // threshold and the ceiling).
    static void SetLife(uint32_t actor, double f) {
        actor_draw_test::SetF(actor + 480, static_cast<float>(actor_draw_test::kLifeCeiling - f));
    }
    static constexpr uint32_t kActorBytes = 1800;
    // A texture with its size and draw flags; slot 124 records its update (named tex.124).
    uint32_t MakeTexture(int32_t width, int32_t height, uint32_t draw_flags = 0) {
        return SetTexture(MakeObject("tex", {{124, 2}}, 200), width, height, draw_flags);
    }
    uint32_t SetTexture(uint32_t t, int32_t width, int32_t height, uint32_t draw_flags) {
        WriteWords(t + 52, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
        WriteWords(t + 140, {draw_flags, 0, 0, 0});
        return t;
    }
    // An ActorDrawRecord with sentinel words, the actor at +232, a word of room either side.
    uint32_t MakeRecord(uint32_t actor) { return ResetRecord(AllocData(280 + 8) + 4, actor); }
    uint32_t ResetRecord(uint32_t r, uint32_t actor) {
        for (uint32_t o = 0; o < 280; o += 4) WriteGuestU32(r + o, 0x5E000000 + o);
        WriteGuestU32(r + 232, actor);
        return r;
    }
    struct Items {
        std::vector<uint32_t> list;
        int cursor = -1;
    };
    uint32_t MakeItemSource(const std::vector<uint32_t>& list) {
        const uint32_t p = MakeObject("items", {{88, 1}, {92, 0}, {96, 0}, {100, 0}, {104, 0}, {108, 0}});
        WriteWords(p + 40, {0x40404040});
        WriteWords(p + 44, {0x44444444});
        items[p] = {list, -1};
        return p;
    }

    // The draw flag word of an actor in this view, by its model.
    uint32_t FlagsOf(uint32_t actor) { return *models::ModelActorPolyFlags(actor, frame).eax; }

    uint32_t Draw(uint32_t record, uint32_t last = 0x4C4C4C4C) {
        return CallThiscall(actor_draw_test::kDrawInView, renderer, {frame, record, last});
    }
    // The recorded calls without the value stack's notices.
    std::vector<Event> Drawing() const {
        std::vector<Event> out;
        for (const Event& e : log)
            if (e.what != "render.184" && e.what != "render.188" && e.what != "remove4") out.push_back(e);
        return out;
    }
    std::vector<std::string> Names(const std::vector<Event>& events) const {
        std::vector<std::string> out;
        for (const Event& e : events) out.push_back(e.what);
        return out;
    }
    const Event* Find(const std::string& what) const {
        for (const Event& e : log)
            if (e.what == what) return &e;
        return nullptr;
    }
    // Every call of the routine under test returns inside it.
    void ExpectReturnsInside(uint32_t lo, uint32_t hi) const {
        for (const Event& e : log) {
            if (e.what == "render.184" || e.what == "render.188" || e.what == "remove4") continue;
            EXPECT_TRUE(e.ret > lo && e.ret < hi) << e.what << " returns to " << std::hex << e.ret;
        }
    }

    uint32_t renderer = 0, frame = 0, owner = 0, viewer = 0, switches = 0, render = 0, tiles = 0, value_data = 0;
    std::vector<Event> log;
    std::map<std::string, uint32_t> vtables;
    std::map<uint32_t, uint32_t> current_after_update, lookup_flag;
    std::map<uint32_t, float> projection_scale;
    std::map<uint32_t, Items> items;
    uint32_t actor_class = 0;
    uint32_t watched = 0;
    std::function<void(const Event&)> on_call;
    uint32_t map_view = 0, of_class = 0, found_function = 0;
};
