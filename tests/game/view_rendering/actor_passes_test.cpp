// The actor collection of the alternative path (the five lists, the gate, the distance and
// zone limits, the box with its derived radius, the screen test, the actor1124_c links) and
// the actor pass of the BSP path (records, groups and children of owned objects, the owned
// object's upkeep, the cylinder and owner rules, the light stage with its planes), over
// actors with recording slots and fakes of the class routines and the object routines.
// (view_frame_collect_actors, view_actor_entry_init, view_frame_actor_pass.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "actor_records_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace actor_records_test;

constexpr uint32_t kHeads[5] = {0x4776d4, 0x4776d8, 0x4776dc, 0x4776e0, 0x4776e4};

class PassesTest : public ActorRecordsFixture {
protected:
    void SetUp() override {
        ActorRecordsFixture::SetUp();
        class1484 = AllocData(64);
        class1124 = AllocData(64);
        class3428 = AllocData(64);
        WriteWords(0x447f8c, {class1484});
        WriteWords(0x448014, {class1124});
        WriteWords(0x448bc0, {class3428});
        // The classes are roots: no super class at +40.
        for (uint32_t c : {class1484, class1124, class3428}) WriteWords(c + 40, {0});
        Fake(kGet1484, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return class1484; }));
        Fake(kGet3428, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return class3428; }));
        // class_is_a as its description gives it: the class met walking the object's class and
        // each class's super; at the chain's end, 1 only for a class argument of 0.
        Fake(kClassIsA, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 const models::ModelMemory m;
                 return models::ClassIsA(m, c->ecx, a[0]) ? 1u : 0u;
             }));
        PrimeStacks();
        for (uint32_t h : kHeads) WriteGuestU32(h, 0x0BAD0000 + h);
        WriteWords(viewer + 2520, {0x8});
        box = AllocData(28);
        for (uint32_t k = 0; k < 7; ++k) SetF(box + 4 * k, 1.5f * static_cast<float>(k) - 2.0f);
        actor_vtable = AllocData(256);
        WriteGuestU32(actor_vtable + 176, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          box_calls.push_back(c->ecx);
                          return box;
                      })));
        WriteGuestU32(actor_vtable + 112, FakeAt([this](GuestContext* c) {
            c->top = (c->top - 1) & 7;
            c->st[c->top] = light_radius;
            c->esp += 4;
        }));
        for (int i = 0; i < 12; ++i) SetF(frame + 52 + 4 * i, 0.0f);
    }
    uint32_t Actor(uint8_t kind) {
        const uint32_t a = MakeActor(kind);
        WriteWords(a, {actor_vtable});
        return a;
    }
    std::vector<uint32_t> List(uint32_t head, uint32_t next) {
        std::vector<uint32_t> out;
        for (uint32_t e = ReadGuestU32(head); e != 0 && out.size() < 20; e = ReadGuestU32(e + next))
            out.push_back(ReadGuestU32(e));
        return out;
    }
    // The collection against its model, on the renderer `on` (whose box test answers
    // `on_screen`): the level's actors with their room and their zone objects, the list
    // heads, the view's zone record's actor, the box the actors' slot returns, the class
    // records and the world (the entries and links on the primed second stack).
    void Collect(uint32_t on, uint32_t on_screen, std::vector<GuestRange> more = {}) {
        for (uint32_t h : kHeads) more.push_back({h, 4});
        more.insert(more.end(), {{box, 28}, {class1484, 64}, {class1124, 64}, {class3428, 64}, {0x447f8c, 4},
                                 {0x448014, 4}});
        const uint32_t count = ReadGuestU32(level + 44);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = ReadGuestU32(actors + 4 * i);
            if (a == 0) continue;
            more.push_back({a - 4, 2608});
            if (const uint32_t zone = ReadGuestU32(a + 540); zone != 0) more.push_back({zone, 1300});
        }
        if (const uint32_t zone = ReadGuestU32(model + 332 + 24 * ReadGuestU32(frame + 24)); zone != 0)
            more.push_back({zone, 1300});
        const GuestSnapshot before = SnapshotWorld(more);
        models::ViewFrameCollectActorsInputs in;
        in.actor_box = [this](uint32_t) { return models::ReadModelBox(models::ModelMemory{}, box); };
        in.box_on_screen = [on_screen](uint32_t, uint32_t) { return on_screen; };
        const ModelledCall model = models::ModelViewFrameCollectActors(frame, in);
        CallThiscall(kCollect, on, {frame, 0});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
    uint32_t class1484 = 0, class1124 = 0, class3428 = 0, box = 0, actor_vtable = 0;
    double light_radius = 5.0;
    std::vector<uint32_t> box_calls;
};

// An empty model or a viewing actor without bit 3 leaves the five heads 0.
TEST_F(PassesTest, CollectionNeedsNodesAndBitThree) {
    const uint32_t a = Actor(1);
    SetActors({a});
    WriteWords(model + 92, {0});
    Collect(renderer, box_result);
    for (uint32_t h : kHeads) EXPECT_EQ(ReadGuestU32(h), 0u);
    WriteWords(model + 92, {8});
    WriteWords(viewer + 2520, {0xFFFFFFF7u});
    for (uint32_t h : kHeads) WriteGuestU32(h, 0x0BAD0000 + h);
    Collect(renderer, box_result);
    for (uint32_t h : kHeads) EXPECT_EQ(ReadGuestU32(h), 0u);
    EXPECT_TRUE(box_calls.empty());
}

// The lists by zone class, style and bit 23, in actor order; an actor1484_b zone skips every
// test; the distance limit kept at equality; a failed gate with +396 bit 0 still gets an
// entry with its squared distance recomputed; the links of actor1124_c actors.
TEST_F(PassesTest, CollectionListsAndTests) {
    const uint32_t zone = AllocData(1300);
    WriteWords(zone + 36, {class1484});
    const uint32_t plain = Actor(1), flagged = Actor(2), styled = Actor(3), zoned = Actor(4), far = Actor(5),
                   rim = Actor(6), gated = Actor(7), linked = Actor(8), hidden = Actor(9);
    WriteWords(flagged + 392, {0x800000});
    SetB(styled + 757, 4);
    WriteGuestU32(zoned + 540, zone);
    SetF(zoned + 856, 1.0f);  // would be tested
    SetF(far + 856, 2.0f);
    SetF(far + 620, 3.0f);
    SetF(rim + 856, 2.0f);
    SetF(rim + 620, 2.0f);  // d = r^2 exactly
    SetB(gated + 40, 0x02);
    SetB(gated + 396, 0x01);
    SetF(gated + 620, 3.0f), SetF(gated + 624, 4.0f);
    WriteWords(linked + 36, {class1124});
    SetB(hidden + 40, 0x02);
    WriteWords(hidden + 36, {class1124});
    SetActors({plain, flagged, styled, zoned, far, rim, gated, linked, hidden});
    WriteWords(world + 36, {class1124});  // element 0 is the world actor: it is walked too
    SetB(world + 756, 0);
    Collect(renderer, box_result);
    EXPECT_EQ(List(0x4776e0, 24), (std::vector<uint32_t>{plain, rim, gated, linked}));
    EXPECT_EQ(List(0x4776e4, 24), (std::vector<uint32_t>{flagged}));
    EXPECT_EQ(List(0x4776dc, 24), (std::vector<uint32_t>{styled}));
    EXPECT_EQ(List(0x4776d8, 24), (std::vector<uint32_t>{zoned}));
    EXPECT_EQ(List(0x4776d4, 4), (std::vector<uint32_t>{world, linked, hidden}));
    EXPECT_EQ(F(gated + 492), 25.0f);
    EXPECT_EQ(F(far + 492), 9.0f);
    // The zoned actor was neither measured nor boxed; the others took their box.
    EXPECT_EQ(std::count(box_calls.begin(), box_calls.end(), zoned), 0);
    EXPECT_EQ(ReadWords(plain + 864, 7), ReadWords(box, 7));
    // The entries: actor, index, radius, kind, distance, style.
    const uint32_t e = ReadGuestU32(0x4776dc);
    EXPECT_EQ(ReadWords(e, 2), (std::vector<uint32_t>{styled, 3}));
    EXPECT_EQ(B(e + 12), 3);
    EXPECT_EQ(B(e + 20), 1);
    // The screen test's arguments.
    ASSERT_FALSE(slot_calls.empty());
    EXPECT_EQ(slot_calls[0].slot, 136u);
    EXPECT_EQ(slot_calls[0].args[0], frame);
    EXPECT_EQ(slot_calls[0].args[2], 0u);
}

// The zone limit of the view's zone (equal passes), a failed screen test, and a radius at the
// f32 constant with bit 0 of +896: derived from the box after the radius test used the old one.
TEST_F(PassesTest, CollectionLimitsScreenAndDerivedRadius) {
    const uint32_t zone_actor = AllocData(1300);
    WriteWords(frame + 24, {3});
    WriteWords(model + 332 + 24 * 3, {zone_actor});
    WriteWords(zone_actor + 1200, {0x1000});
    SetF(zone_actor + 1272, 16.0f);
    const uint32_t at = Actor(1), beyond = Actor(1), derived = Actor(1);
    SetF(at + 856, 100.0f), SetF(at + 620, 16.0f);
    SetF(beyond + 856, 100.0f), SetF(beyond + 620, 16.0f), SetF(beyond + 624, 0.25f);
    SetF(derived + 856, kZeroF32);
    SetB(derived + 896, 1);
    SetF(world + 1672, 0.625f);
    SetActors({at, beyond, derived});
    Collect(renderer, box_result);
    EXPECT_EQ(List(0x4776e0, 24), (std::vector<uint32_t>{at, derived}));
    const float size[3] = {F(box + 12) - F(box), F(box + 16) - F(box + 4), F(box + 20) - F(box + 8)};
    EXPECT_EQ(F(derived + 856), static_cast<float>(((static_cast<double>(size[2]) + size[1]) + size[0]) * 0.625));
    // The old radius passed the distance test (0 within it); the entry has the new radius.
    EXPECT_EQ(F(ReadGuestU32(ReadGuestU32(0x4776e0) + 24) + 8), F(derived + 856));
    EXPECT_EQ(F(at + 492), 256.0f);
    box_result = 0;
    Collect(renderer, box_result);
    EXPECT_TRUE(List(0x4776e0, 24).empty());

    // The screen test is asked of the renderer the collection runs on (ecx), not of the
    // drawing object in the global: here another one, whose answer 0 drops both actors that
    // reach the test (the one beyond the zone limit never does).
    box_result = 1;
    const uint32_t other = AllocData(524), other_vtable = AllocData(256);
    WriteWords(other, {other_vtable});
    std::vector<SlotCall> other_calls;
    WriteGuestU32(other_vtable + 136, RecordingSlot(136, 4, 0, &other_calls));
    slot_calls.clear();
    Collect(other, 0);
    EXPECT_TRUE(List(0x4776e0, 24).empty());
    EXPECT_TRUE(slot_calls.empty());
    ASSERT_EQ(other_calls.size(), 2u);
    for (const SlotCall& call : other_calls) {
        EXPECT_EQ(call.self, other);
        EXPECT_EQ(call.return_address, 0x163b6eu);
        EXPECT_EQ(call.args[0], frame);
        EXPECT_EQ(call.args[2], 0u);
    }
    EXPECT_EQ(other_calls[0].args[1], derived + 864);
    EXPECT_EQ(other_calls[1].args[1], at + 864);
}

// The radius test takes the squared distance as computed (one 2^-24 above r^2 is out though
// its f32 in +492 equals r^2); the zone limit takes +492, where a value left from before
// that is unordered with the limit drops the actor.
TEST_F(PassesTest, CollectionDistanceEdges) {
    const uint32_t zone_actor = AllocData(1300);
    WriteWords(frame + 24, {5});
    WriteWords(model + 332 + 24 * 5, {zone_actor});
    SetF(zone_actor + 1272, 16.0f);
    struct Row {
        const char* what;
        float radius, y, left;
        uint32_t zone_flags;
        bool entered;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {"d 2^-24 above r^2", 3.0f, std::ldexp(1.0f, -12), 0.0f, 0, false},
        {"d equal to r^2", 3.0f, 0.0f, 0.0f, 0, true},
        {"an unordered distance left in +492, under the limit", 0.0f, 0.0f, nan, 0x1000, false},
        {"an unordered distance left in +492, no limit", 0.0f, 0.0f, nan, 0, true},
        {"a distance left in +492 within the limit", 0.0f, 0.0f, 255.5f, 0x1000, true},
    };
    for (const Row& row : rows) {
        WriteWords(zone_actor + 1200, {row.zone_flags});
        const uint32_t a = Actor(1);
        SetF(a + 856, row.radius);
        SetF(a + 620, 3.0f), SetF(a + 624, row.y);
        SetF(a + 492, row.left);
        SetActors({a});
        Collect(renderer, box_result);
        EXPECT_EQ(List(0x4776e0, 24), row.entered ? std::vector<uint32_t>{a} : std::vector<uint32_t>{}) << row.what;
        if (row.radius != 0.0f) EXPECT_EQ(F(a + 492), 9.0f) << row.what;
    }
}

// The gate (each of its conditions alone keeps an actor out of the entry lists), the radius
// scale of bit 25 (in the distance test and in the entry's radius), and the owned-object
// words of step 9: an actor with either of them gets its entry only under +396 bit 0.
TEST_F(PassesTest, CollectionGateScaleAndOwnedObjectWords) {
    SetF(world + 1676, 1.5f);
    WriteWords(viewer + 2548, {0x57A4D000});
    struct Row {
        const char* what;
        uint8_t flag40, kind, owned_excluded;
        uint32_t owner, render_flags, stand_in, frame_depth, item_class, item_source;
        uint8_t untested;
        bool entered;
    };
    const Row rows[] = {
        {"plain", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, true},
        {"+40 bit 1", 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, false},
        {"kind 0", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},
        {"+448 bit 0 with an owner", 0, 1, 1, 0x0A11, 0, 0, 0, 0, 0, 0, false},
        {"+448 bit 0 without an owner", 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, true},
        {"an owner without +448 bit 0", 0, 1, 0, 0x0A11, 0, 0, 0, 0, 0, 0, true},
        {"+392 negative", 0, 1, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, false},
        {"the stand-in at depth 0", 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, false},
        {"the stand-in at depth 2", 0, 1, 0, 0, 0, 1, 2, 0, 0, 0, true},
        {"an owned-object class", 0, 1, 0, 0, 0, 0, 0, 0x0C1A, 0, 0, false},
        {"an owned object", 0, 1, 0, 0, 0, 0, 0, 0, 0x0B1E, 0, false},
        {"an owned object, untested", 0, 1, 0, 0, 0, 0, 0, 0, 0x0B1E, 1, true},
    };
    for (const Row& row : rows) {
        const uint32_t a = Actor(row.kind);
        SetB(a + 40, row.flag40);
        SetB(a + 448, row.owned_excluded);
        WriteWords(a + 460, {row.owner});
        WriteWords(a + 392, {row.render_flags});
        if (row.stand_in) WriteWords(viewer + 2548, {a});
        WriteWords(frame + 28, {row.frame_depth});
        WriteWords(a + 1072, {row.item_class, row.item_source});
        SetB(a + 396, row.untested);
        SetActors({a});
        Collect(renderer, box_result);
        EXPECT_EQ(List(0x4776e0, 24), row.entered ? std::vector<uint32_t>{a} : std::vector<uint32_t>{}) << row.what;
    }
    // Bit 25: radius 2 at distance 3 is out unless scaled by 1.5 (9 against 9: in), and the
    // entry's radius is the scaled one.
    WriteWords(frame + 28, {0});
    const uint32_t a = Actor(1), b = Actor(1);
    for (const uint32_t x : {a, b}) SetF(x + 856, 2.0f), SetF(x + 620, 3.0f);
    WriteWords(b + 392, {0x2000000});
    SetActors({a, b});
    Collect(renderer, box_result);
    EXPECT_EQ(List(0x4776e0, 24), (std::vector<uint32_t>{b}));
    EXPECT_EQ(F(ReadGuestU32(0x4776e0) + 8), 3.0f);
}

// The entry on its own: the style flag of each style byte (3, 4, 5, 7 and 8), the copied
// distance and kind, the list it heads; an actor that is not element i of the level's list
// fails the assertion of line 43.
TEST_F(PassesTest, EntryStyleFlagsAndIndexAssertion) {
    const uint32_t a = Actor(7);
    SetActors({a});
    SetF(a + 492, 12.75f);
    SetF(a + 856, 3.25f);
    for (uint8_t style = 0; style < 10; ++style) {
        SetB(a + 757, style);
        for (uint32_t h : kHeads) WriteGuestU32(h, 0);
        const uint32_t e = AllocData(28 + 8) + 4;
        const GuestSnapshot before = SnapshotWorld({{e - 4, 36}, {a - 4, 2608}, {0x4776d4, 20}});
        const ModelledCall model = models::ModelViewActorEntryInit(e, frame, a, 1);
        EXPECT_EQ(CallThiscall(kEntryInit, e, {frame, a, 1}), e);
        EXPECT_EQ(e, *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        const bool flag = style == 3 || style == 4 || style == 5 || style == 7 || style == 8;
        EXPECT_EQ(B(e + 20), flag ? 1 : 0) << int(style);
        EXPECT_EQ(ReadGuestU32(flag ? 0x4776dc : 0x4776e0), e) << int(style);
        EXPECT_EQ(ReadWords(e, 3), (std::vector<uint32_t>{a, 1, W(3.25f)}));
        EXPECT_EQ(B(e + 12), 7);
        EXPECT_EQ(F(e + 16), 12.75f);
        EXPECT_EQ(ReadGuestU32(e + 24), 0u);
    }
    Fake(0x31720, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
        throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
    });
    EXPECT_THROW(CallThiscall(kEntryInit, AllocData(28), {frame, a, 0}), GuestThrowReachedHost);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25e2c4, kFileC, 43}));
    EXPECT_EQ(asserts[0].return_address, 0x163823u);
}

// ---- the actor pass ----

class ActorPassTest : public PassesTest {
protected:
    void SetUp() override {
        PassesTest::SetUp();
        WriteWords(render + 108, {1});
        // The view planes at +300: four planes x, y, -x, -y at distance -50 (inside within 50).
        const float planes[4][4] = {{1, 0, 0, -50}, {0, 1, 0, -50}, {-1, 0, 0, -50}, {0, -1, 0, -50}};
        for (uint32_t p = 0; p < 4; ++p)
            for (uint32_t k = 0; k < 4; ++k) SetF(frame + 300 + 16 * p + 4 * k, planes[p][k]);
        Fake(0x8fce0, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(0xa1e10, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 return ReadGuestU32(c->ecx + 460) == a[0] ? 1u : 0u;
             }));
        WriteWords(world + 392, {0x80000000u});  // the world actor is never shown
    }
    // An actor that passes the gates and the mode test (bit 1 of +40 set sends it to the light
    // stage, so the class test is used: the viewer is an actor3428_b whose slot 236 says yes);
    // `reuse` an actor made earlier, its fields set again.
    uint32_t Shown(uint8_t kind, uint32_t reuse = 0) {
        const uint32_t a = reuse != 0 ? ResetActor(reuse, kind) : Actor(kind);
        WriteWords(a, {actor_vtable});
        SetF(a + 856, static_cast<float>(kZeroF64));
        SetF(a + 860, static_cast<float>(kZeroF64));
        return a;
    }
    void ViewerShowsAll() {
        WriteWords(viewer + 36, {class3428});
        const uint32_t vt = AllocData(256);
        WriteWords(viewer, {vt});
        WriteGuestU32(vt + 236, FakeAt(Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x101u; })));
    }
    void Lit(uint32_t a) {
        SetB(a + 1000, 1), SetB(a + 1001, 2), SetB(a + 1002, 3), SetB(a + 1005, 4);
    }
    // A case of a loop over one reused actor: node 0's lists, the touched entries and the
    // second stack as the per-view pass leaves them, the actor shown afresh.
    uint32_t NextCase(uint32_t reused, uint32_t top_of_chunk) {
        WriteWords(Entry(0), {0, 0});
        WriteWords(renderer + 516, {0});
        WriteGuestU32(kSecondStack, top_of_chunk);
        return Shown(0, reused);
    }
    // Node 0's first list: {type, +16, +20, +24} per item.
    std::vector<std::vector<uint32_t>> Node0() {
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t i = ReadGuestU32(Entry(0)); i != 0 && out.size() < 40; i = ReadGuestU32(i + 4))
            out.push_back({ReadGuestU32(i), ReadGuestU32(i + 16), ReadGuestU32(i + 20), ReadGuestU32(i + 232)});
        return out;
    }
};

TEST_F(ActorPassTest, NothingWithoutFlagsOrNodes) {
    ViewerShowsAll();
    const uint32_t a = Shown(0);
    Lit(a);
    SetActors({a});
    WriteWords(viewer + 2520, {0xFFFEFFF7u});
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_TRUE(Node0().empty());
    WriteWords(viewer + 2520, {0x10000});
    WriteWords(model + 92, {0});
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_TRUE(Node0().empty());
    WriteWords(model + 92, {8});
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_TRUE(Node0().empty());  // bit 16 needs bits 0x800200 and a mesh
    WriteWords(a + 392, {0x200});
    WriteWords(a + 776, {AllocData(128)});
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_EQ(Node0().size(), 2u);  // the record, then its light item at the head
}

// The own actor gets only its light item; a shown actor its record then its light item; the
// light item's inside flag needs the zone's bit and both bytes, and every plane's distance
// at least the inside bound; a light exactly at -R from a plane passes.
TEST_F(ActorPassTest, RecordsAndLightItems) {
    ViewerShowsAll();
    const uint32_t own = Shown(0), shown = Shown(0);
    Lit(own), Lit(shown);
    SetActors({own, shown});
    CallThiscall(kActorPass, renderer, {frame, own});
    auto items = Node0();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0][0], kLightType);
    EXPECT_EQ(items[0][1], own);
    EXPECT_EQ(items[1][0], kLightType);
    EXPECT_EQ(items[1][1], shown);
    EXPECT_EQ(items[1][2], 0u);
    EXPECT_EQ(items[2][0], kQueuedType);
    EXPECT_EQ(items[2][3], shown);

    // R = max(radius, (steps + 1) * 23.5) = 47 with steps 1: at x = -97 the first plane's
    // distance is -47 = -R (passes), at -97.5 it fails.
    const uint32_t zone = AllocData(1300);
    SetB(zone + 1200, 0x02);
    for (float x : {-97.0f, -97.5f, 0.0f, 27.5f, 28.0f}) {
        WriteWords(Entry(0), {0, 0});
        const uint32_t a = Shown(0);
        Lit(a);
        SetB(a + 1010, 1), SetB(a + 1009, 1);
        WriteGuestU32(a + 540, zone);
        SetF(a + 620, x);
        SetActors({a});
        light_radius = 3.0;
        CallThiscall(kActorPass, renderer, {frame, a});
        items = Node0();
        if (x == -97.5f) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << x;
        // Inside: every plane distance at least 2 * 11.25 = 22.5: |x| <= 27.5.
        EXPECT_EQ(items[0][2], x >= -27.5f && x <= 27.5f ? 1u : 0u) << x;
    }
    // Without a zone object the inside flag is 0.
    WriteWords(Entry(0), {0, 0});
    const uint32_t a = Shown(0);
    Lit(a);
    SetB(a + 1010, 1), SetB(a + 1009, 1);
    SetActors({a});
    CallThiscall(kActorPass, renderer, {frame, a});
    ASSERT_EQ(Node0().size(), 1u);
    EXPECT_EQ(Node0()[0][2], 0u);
}

// The light stage's bytes: +1000, +1002 and +1005 non-zero and +1001 not 19; with bit 0 or
// bit 2 of +40, only an actor with bit 4 of +392 gets its light item.
TEST_F(ActorPassTest, LightStageBytes) {
    struct Row {
        uint32_t offset;
        uint8_t value;
        uint32_t render_flags;
        bool lit;
    };
    const Row rows[] = {{1000, 0, 0, false}, {1001, 19, 0, false}, {1001, 18, 0, true}, {1002, 0, 0, false},
                        {1005, 0, 0, false}, {40, 1, 0, false},    {40, 4, 0, false},   {40, 4, 0x10, true},
                        {40, 1, 0x10, true}, {40, 2, 0, true}};
    for (const Row& row : rows) {
        WriteWords(Entry(0), {0, 0});
        const uint32_t own = Shown(0);
        Lit(own);
        SetB(own + row.offset, row.value);
        WriteWords(own + 392, {row.render_flags});
        SetActors({own});
        CallThiscall(kActorPass, renderer, {frame, own});
        const auto items = Node0();
        ASSERT_EQ(items.size(), row.lit ? 1u : 0u) << row.offset << " " << int(row.value);
        if (row.lit) EXPECT_EQ(items[0][0], kLightType);
    }
}

// Which shown actors get their record: the render-interface word for bit 13, the viewer's
// stand-in in a view at depth 0, the mode test (under the switch word: +748 bit 0, then view
// flag bit 11 for the class test; without it: +40 bit 1, then the class test, which needs an
// actor3428_b viewer whose slot 236 answers non-zero in its low byte), the owner rules of
// bits 8 and 7 of +392, and the exempt actors of actor1172_b that go to the level's +240
// object instead.
TEST_F(ActorPassTest, GatesModeTestOwnerRulesAndExemptActors) {
    uint32_t shows = 0x101;
    const uint32_t viewer_vtable = AllocData(256);
    WriteWords(viewer, {viewer_vtable});
    WriteGuestU32(viewer_vtable + 236, FakeAt(Stdcall(1, [&shows](GuestContext*, const std::vector<uint32_t>&) {
                      return shows;
                  })));
    uint32_t exempt = 0;
    Fake(0x8fce0, Stdcall(0, [&exempt](GuestContext*, const std::vector<uint32_t>&) { return exempt; }));
    std::vector<SlotCall> level_calls;
    const uint32_t level_object = AllocData(16), level_vtable = AllocData(16);
    WriteWords(level_object, {level_vtable});
    WriteGuestU32(level_vtable + 4, RecordingSlot(4, 1, 0, &level_calls));
    WriteWords(level + 240, {level_object});
    struct Row {
        const char* what;
        uint32_t render_word, frame_depth, stand_in_is_d, switch_word, view_flags, viewer_class, viewer_bit;
        uint32_t shows, mark, flag40, render_flags, owned, exempt, mesh;
        bool recorded;
    };
    const uint32_t c3428 = class3428;
    const Row rows[] = {
        {"bit 13 without the render word", 0, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0x2000, 0, 0, 0, false},
        {"bit 13 with it", 7, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0x2000, 0, 0, 0, true},
        {"the stand-in at depth 0", 1, 0, 1, 0, 0x8, c3428, 0, 0x101, 0, 0, 0, 0, 0, 0, false},
        {"the stand-in at depth 1", 1, 1, 1, 0, 0x8, c3428, 0, 0x101, 0, 0, 0, 0, 0, 0, true},
        {"the stand-in with the viewer's bit", 1, 0, 1, 0, 0x8, c3428, 1, 0x101, 0, 0, 0, 0, 0, 0, true},
        {"switch: +748 bit 0", 1, 0, 0, 1, 0x8, c3428, 0, 0x101, 1, 0, 0, 0, 0, 0, false},
        {"switch: no class test without bit 11", 1, 0, 0, 1, 0x8, 0, 0, 0, 0, 2, 0, 0, 0, 0, true},
        {"switch: bit 11, a viewer of another class", 1, 0, 0, 1, 0x808, 0, 0, 0x101, 0, 0, 0, 0, 0, 0, false},
        {"switch: bit 11, the viewer shows it", 1, 0, 0, 1, 0x808, c3428, 0, 0x101, 0, 2, 0, 0, 0, 0, true},
        {"+40 bit 1 without the switch", 1, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 2, 0, 0, 0, 0, false},
        {"slot 236 with a zero low byte", 1, 0, 0, 0, 0x8, c3428, 0, 0x100, 0, 0, 0, 0, 0, 0, false},
        {"a viewer of another class", 1, 0, 0, 0, 0x8, 0, 0, 0x101, 0, 0, 0, 0, 0, 0, false},
        {"bit 8, not the viewer's", 1, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0x100, 0, 0, 0, false},
        {"bit 8, the viewer's", 1, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0x100, 1, 0, 0, true},
        {"bit 8, the viewer's, with its bit", 1, 0, 0, 0, 0x8, c3428, 1, 0x101, 0, 0, 0x100, 1, 0, 0, false},
        {"bit 7, the viewer's", 1, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0x80, 1, 0, 0, false},
        {"bit 7, the viewer's, with its bit", 1, 0, 0, 0, 0x8, c3428, 1, 0x101, 0, 0, 0x80, 1, 0, 0, true},
        {"bit 7, not the viewer's", 1, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0x80, 0, 0, 0, true},
        {"exempt without a mesh", 1, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0, 0, 1, 0, false},
        {"exempt with a mesh", 1, 0, 0, 0, 0x8, c3428, 0, 0x101, 0, 0, 0, 0, 1, 1, true},
    };
    for (const Row& row : rows) {
        WriteWords(Entry(0), {0, 0});
        level_calls.clear();
        const uint32_t d = Shown(0);
        WriteWords(render + 108, {row.render_word});
        WriteWords(frame + 28, {row.frame_depth});
        WriteWords(viewer + 2548, {row.stand_in_is_d ? d : 0x57A4D000u});
        WriteWords(kEditSwitch, {row.switch_word});
        WriteWords(viewer + 2520, {row.view_flags});
        WriteWords(viewer + 36, {row.viewer_class});
        SetB(viewer + 1092, static_cast<uint8_t>(row.viewer_bit));
        shows = row.shows;
        WriteWords(d + 748, {row.mark});
        SetB(d + 40, static_cast<uint8_t>(row.flag40));
        WriteWords(d + 392, {row.render_flags});
        WriteWords(d + 460, {row.owned ? viewer : 0u});
        exempt = row.exempt;
        WriteWords(d + 776, {row.mesh ? AllocData(128) : 0u});
        SetActors({d});
        CallThiscall(kActorPass, renderer, {frame, 0});
        EXPECT_EQ(Node0().size(), row.recorded ? 1u : 0u) << row.what;
        const bool to_level = row.exempt && !row.mesh;
        ASSERT_EQ(level_calls.size(), to_level ? 1u : 0u) << row.what;
        if (to_level) {
            EXPECT_EQ(level_calls[0].self, level_object);
            EXPECT_EQ(level_calls[0].args, (std::vector<uint32_t>{d}));
            EXPECT_EQ(level_calls[0].return_address, 0x166a52u);
        }
    }
}

// The collection and the pass run their actors in their guard frames (frame handlers
// 0x1a54f0 and 0x1a5520, try state 0), which are gone when they return.
TEST_F(ActorPassTest, CollectionAndPassRunInTheirGuardFrames) {
    ViewerShowsAll();
    std::vector<uint32_t> seen;
    auto frame_words = [&seen](GuestContext* c) {
        const uint32_t registration = ReadGuestU32(guest::Fs(c, 0));
        seen = {ReadGuestU32(registration + 4), ReadGuestU32(registration + 8)};
    };
    WriteGuestU32(ReadGuestU32(renderer) + 136, FakeAt(Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      frame_words(c);
                      return 1u;
                  })));
    Fake(0x8fce0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             frame_words(c);
             return 0u;
         }));
    const uint32_t a = Shown(1);
    SetActors({a});
    const uint32_t head = ReadGuestU32(guest::Fs(&ctx, 0));
    Collect(renderer, box_result);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x1a54f0, 0}));
    EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), head);
    seen.clear();
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x1a5520, 0}));
    EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), head);
}

// The cylinder: the view origin on the rim (distance equal to +856) or at the top (|dz| equal
// to +860) fails; the double constant leaves a direction unlimited.
TEST_F(ActorPassTest, CylinderRimFails) {
    ViewerShowsAll();
    struct Row {
        float x, z, radius, half;
        bool shown;
    };
    const float open = static_cast<float>(kZeroF64);
    const Row rows[] = {{3, 0, 3, open, false}, {3, 0, 3.0001f, open, true}, {0, -2, open, 2, false},
                        {0, -2, open, 2.0001f, true}, {500, 500, open, open, true}, {3, 2, 4, 2, false}};
    for (const Row& row : rows) {
        WriteWords(Entry(0), {0, 0});
        const uint32_t a = Shown(0);
        SetF(a + 620, row.x), SetF(a + 628, row.z);
        SetF(a + 856, row.radius), SetF(a + 860, row.half);
        SetActors({a});
        EXPECT_EQ(models::ModelViewFrameActorPassCylinder(frame, a), row.shown);
        CallThiscall(kActorPass, renderer, {frame, 0});
        EXPECT_EQ(Node0().size(), row.shown ? 1u : 0u) << row.x << " " << row.z;
    }
}

// The cylinder against its model: the view origin off the axis by x and y whose squares sum
// within half an f32 step of the radius's square (the sum is math_sqrt's f32 argument), or
// whose sum's order matters (one square near 2^53 beside a small one); heights one f32 step
// either side of the half height; NaN locations. A shown actor gets its record exactly when
// the model lets it through.
TEST_F(ActorPassTest, CylinderAgainstTheModel) {
    ViewerShowsAll();
    SeparatingInputs in(0x166950u);
    SCOPED_TRACE(in.seed);
    const float open = static_cast<float>(kZeroF64);
    int shown = 0, hidden = 0;
    const uint32_t reused = Actor(0);
    const uint32_t top_of_chunk = ReadGuestU32(kSecondStack);
    for (int n = 0; n < 600; ++n) {
        SCOPED_TRACE(n);
        const uint32_t a = NextCase(reused, top_of_chunk);
        float radius = in.Ordinary(-2, 6), half = open, x = 0, y = 0, z = 0;
        switch (n % 4) {
        case 0: {
            const float r2 = static_cast<float>(static_cast<double>(radius) * radius);
            const auto [xx, yy] = in.SumNear(r2, in.Coin());
            x = static_cast<float>(std::sqrt(std::fabs(xx))), y = static_cast<float>(std::sqrt(std::fabs(yy)));
            break;
        }
        case 1:
            x = in.Ordinary(-2, 8), y = in.Ordinary(-2, 8);
            radius = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
            radius = in.NearF32(radius);
            break;
        case 2:
            radius = open;
            half = in.Ordinary(-2, 6);
            z = in.NearF32(in.Coin() ? half : -half);
            break;
        default:
            x = in.Coin() ? std::nanf("") : in.Ordinary(), y = in.Ordinary(), z = in.Ordinary();
            half = in.Coin() ? open : in.Ordinary();
            break;
        }
        SetF(a + 620, x), SetF(a + 624, y), SetF(a + 628, z);
        SetF(a + 856, radius), SetF(a + 860, half);
        SetActors({a});
        const bool through = models::ModelViewFrameActorPassCylinder(frame, a);
        (through ? shown : hidden)++;
        CallThiscall(kActorPass, renderer, {frame, 0});
        EXPECT_EQ(Node0().size(), through ? 1u : 0u) << x << " " << y << " " << z;
    }
    EXPECT_GT(shown, 100);
    EXPECT_GT(hidden, 100);
}

// The light stage of the own actor (the stage is all the pass does for it) against its model,
// with what the pass leaves alone: R = float_max(r1, (steps + 1) x 23.5) of two pushed f32,
// each plane's distance against -R (a tie passes), the inside bound (steps + 1) x 11.25 (a
// tie keeps the flag); lights one or two f32 steps either side of -R and of the bound, radii
// either side of the steps' product.
TEST_F(ActorPassTest, LightStageAgainstTheModel) {
    SeparatingInputs in(0x166D40u);
    SCOPED_TRACE(in.seed);
    const uint32_t zone = AllocData(1300);
    SetB(zone + 1200, 0x02);
    int queued = 0, inside = 0;
    const uint32_t reused = Actor(0);
    const uint32_t top_of_chunk = ReadGuestU32(kSecondStack);
    for (int n = 0; n < 600; ++n) {
        SCOPED_TRACE(n);
        const uint32_t a = NextCase(reused, top_of_chunk);
        Lit(a);
        const uint8_t steps = static_cast<uint8_t>(in.Index(4));
        SetB(a + 1010, steps), SetB(a + 1009, static_cast<uint8_t>(in.Index(2)));
        WriteGuestU32(a + 540, in.Index(4) == 0 ? 0u : zone);
        const float product = static_cast<float>((steps + 1) * static_cast<double>(kLightStep));
        light_radius = in.Coin() ? static_cast<double>(in.NearF32(product)) : static_cast<double>(in.Ordinary(0, 8));
        const double reach = std::max(static_cast<double>(static_cast<float>(light_radius)), static_cast<double>(product));
        const double bound = (steps + 1) * static_cast<double>(kInsideStep);
        // The planes are x, y, -x, -y at -50: the distance to the first is x + 50.
        const float x = in.Coin() ? in.NearF32(static_cast<float>(-reach - 50.0)) : in.NearF32(static_cast<float>(bound - 50.0));
        const float y = in.Coin() ? in.Between(-20.0f, 20.0f) : in.NearF32(static_cast<float>(bound - 50.0));
        SetF(a + 620, x), SetF(a + 624, y), SetF(a + 628, in.Ordinary());
        SetActors({a});
        const GuestSnapshot before = SnapshotWorld({{a - 4, 2608}, {zone, 1300}});
        const models::ActorPassLight want = models::ModelViewFrameActorPassLight(frame, a, light_radius);
        const ModelledCall model = models::ModelViewFrameActorPassLightStage(frame, a, light_radius);
        CallThiscall(kActorPass, renderer, {frame, a});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        ASSERT_EQ(Node0().size(), want.queued ? 1u : 0u);
        if (want.queued) EXPECT_EQ(Node0()[0][2], want.inside);
        queued += want.queued;
        inside += want.inside;
    }
    EXPECT_GT(queued, 100);
    EXPECT_GT(inside, 30);
    EXPECT_LT(queued, 600);
}

// The owned object: made from the class at +1072 (its template from the class), its items
// each a record; under bit 8 of +916 a group with child records; kind 10 without items no
// group; destroyed when the class is 0.
TEST_F(ActorPassTest, OwnedObjectsAndTheirItems) {
    ViewerShowsAll();
    std::vector<SlotCall> calls;
    int items_left = 0;
    const uint32_t item_actor = Actor(0);
    const uint32_t source = AllocData(64), svt = AllocData(256);
    WriteWords(source, {svt});
    for (uint32_t slot : {88u, 92u, 96u, 100u, 108u})
        WriteGuestU32(svt + slot, FakeAt(Stdcall(slot == 88 ? 1 : 0, [slot, &calls, &items_left, item_actor](
                                                                         GuestContext* c, const std::vector<uint32_t>& a) {
                          calls.push_back({slot, c->ecx, ReadGuestU32(c->esp), a});
                          if (slot == 100) --items_left;
                          return slot == 108 ? item_actor : 0u;
                      })));
    WriteGuestU32(svt + 104, FakeAt(Stdcall(0, [&items_left, &calls](GuestContext* c, const std::vector<uint32_t>&) {
                      calls.push_back({104, c->ecx, ReadGuestU32(c->esp), {}});
                      return items_left > 0 ? 0xFFFFFF00u : 0x1u;
                  })));
    WriteGuestU32(svt + 12, FakeAt(Stdcall(1, [&calls](GuestContext* c, const std::vector<uint32_t>& a) {
                      calls.push_back({12, c->ecx, ReadGuestU32(c->esp), a});
                      return 0u;
                  })));
    const uint32_t cls = AllocData(64);
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x11e50, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x1240; }));
    Fake(0x3e960, Cdecl(6, [&constructs, source](GuestContext*, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return source;
         }));
    std::vector<uint32_t> destroyed;
    Fake(0x36cb0, Stdcall(0, [&destroyed](GuestContext* c, const std::vector<uint32_t>&) {
             destroyed.push_back(c->ecx);
             return 1u;
         }));
    Fake(0x38c50, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    WriteWords(0x296194, {0xE4404194});

    const uint32_t a = Shown(3);
    WriteWords(a + 1072, {cls});
    SetActors({a});
    items_left = 2;
    CallThiscall(kActorPass, renderer, {frame, 0});
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{cls, a, 0, 0, cls + 0x1240, 0xE4404194}));
    EXPECT_EQ(ReadGuestU32(a + 1076), source);
    auto items = Node0();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0][3], item_actor);
    EXPECT_EQ(items[1][3], item_actor);
    std::vector<uint32_t> order, returns;
    for (const SlotCall& c : calls) order.push_back(c.slot), returns.push_back(c.return_address);
    EXPECT_EQ(order, (std::vector<uint32_t>{88, 96, 104, 108, 100, 104, 108, 100, 104, 92}));
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x166b40, 0x166b50, 0x166bbe, 0x166bc8, 0x166c02, 0x166bbe, 0x166bc8,
                                              0x166c02, 0x166bbe, 0x166c0c}));
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{frame}));

    // Kind 10 with no items: no group; with bit 8 and another kind, the group with no children.
    calls.clear();
    WriteWords(Entry(0), {0, 0});
    SetB(a + 756, 10);
    items_left = 0;
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_TRUE(Node0().empty());
    WriteWords(a + 916, {0x100});
    SetB(a + 756, 3);
    CallThiscall(kActorPass, renderer, {frame, 0});
    items = Node0();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][0], kGroupType);
    EXPECT_EQ(ReadWords(ReadGuestU32(Entry(0)) + 280, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Bit 8 with two items: children in the group's array, linked nowhere.
    WriteWords(Entry(0), {0, 0});
    items_left = 2;
    // dyn_array_add_item_4 as its description gives it: the count up, the data grown past max
    // to n + 3n/8 + 32, the value at the old count.
    Fake(0x28c10, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             const uint32_t n = ReadGuestU32(c->ecx + 4);
             WriteGuestU32(c->ecx + 4, n + 1);
             if (n + 1 > ReadGuestU32(c->ecx + 8)) {
                 const uint32_t max = (n + 1) + 3 * (n + 1) / 8 + 32;
                 WriteGuestU32(c->ecx + 8, max);
                 const uint32_t old = ReadGuestU32(c->ecx);
                 const uint32_t data = ReallocData(old, 4 * max, 4 * n);
                 WriteGuestU32(c->ecx, data);
             }
             WriteGuestU32(ReadGuestU32(c->ecx) + 4 * n, ReadGuestU32(a[0]));
             return n;
         }));
    CallThiscall(kActorPass, renderer, {frame, 0});
    const uint32_t group = ReadGuestU32(Entry(0));
    EXPECT_EQ(Node0().size(), 1u);
    EXPECT_EQ(ReadGuestU32(group + 284), 2u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(ReadGuestU32(group + 280))), kChildType);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(ReadGuestU32(group + 280) + 4) + 232), item_actor);

    // Kind 9 (as 10) under bit 8: one group for the walk's items and no end-of-walk call; an
    // owned object no longer valid is made again first.
    WriteWords(Entry(0), {0, 0});
    SetB(a + 756, 9);
    items_left = 2;
    calls.clear();
    std::vector<uint32_t> checked;
    Fake(0x38c50, Stdcall(0, [&checked](GuestContext* c, const std::vector<uint32_t>&) {
             checked.push_back(c->ecx);
             return 0u;
         }));
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_EQ(checked, (std::vector<uint32_t>{source}));
    EXPECT_EQ(constructs.size(), 2u);
    items = Node0();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0][0], kGroupType);
    EXPECT_EQ(items[0][3], a);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(Entry(0)) + 284), 0u);  // no children made
    order.clear();
    for (const SlotCall& c : calls) order.push_back(c.slot);
    EXPECT_EQ(order, (std::vector<uint32_t>{88, 96, 104, 108, 100, 104, 108, 100, 104}));
    Fake(0x38c50, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    SetB(a + 756, 3);

    // A group reservation of 0: the walk still makes a child record for each item, but
    // appends none anywhere (there is no array to hold them); no end-of-walk call under bit 8.
    WriteWords(Entry(0), {0, 0});
    items_left = 2;
    calls.clear();
    int appends = 0;
    std::vector<uint32_t> children;
    Fake(0x28c10, Stdcall(1, [&appends](GuestContext*, const std::vector<uint32_t>&) {
             ++appends;
             return 0u;
         }));
    Fake(kSlotReserve, Cdecl(4, [this, &children](GuestContext*, const std::vector<uint32_t>& r) {
             if (r[0] == 292) return 0u;
             const uint32_t block = AllocData(r[0] * r[2] + 8);
             if (r[0] == 280) children.push_back(block);
             return block;
         }));
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_TRUE(Node0().empty());
    EXPECT_EQ(appends, 0);
    ASSERT_EQ(children.size(), 2u);
    for (const uint32_t child : children) {
        EXPECT_EQ(ReadGuestU32(child), kChildType);
        EXPECT_EQ(ReadGuestU32(child + 232), item_actor);
    }
    order.clear();
    for (const SlotCall& c : calls) order.push_back(c.slot);
    EXPECT_EQ(order, (std::vector<uint32_t>{88, 96, 104, 108, 100, 104, 108, 100, 104}));

    // The class cleared: the object destroyed, then its slot 12 with 1 while +1076 stays set.
    calls.clear();
    WriteWords(a + 1072, {0});
    CallThiscall(kActorPass, renderer, {frame, 0});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{source}));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].slot, 12u);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{1}));
    EXPECT_EQ(ReadGuestU32(a + 1076), 0u);
}
}  // namespace TW_TEST_FILE_ID
