// The level view drawing hub (view_frame_draw_level) over a small model of three zones: a
// recording render device and drawing object, fakes of the drawing leaves, the gatherer,
// the zone actors' renderer, the frame's projection and turn and the memory stack's
// release, with the engine's own class test, dword array find and append, array storage
// and host guard handler. One scene's calls are checked against a log written from the
// routine's steps; the zone states, the zone values, the linked views, the view zone's
// list walk, the actor keying and the memory stack each have their own rows. Image
// constants have distinctive values, one per address.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "level_view_pass_model.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

constexpr uint32_t kHub = 0x1421e0, kHubEnd = 0x143040;
constexpr uint32_t kCollect = 0x163930, kGridRender = 0x169690, kZoneDiffers = 0x13d6c0, kBoxCorner = 0x13d740,
                   kActorTable = 0x13ea20, kUpdateQueries = 0x13f270, kGlows = 0x13f550, kDestroyArray = 0x13fd50,
                   kElementDraw = 0x13fe00, kProjectionPass = 0x1409f0, kUnrotate = 0x1c7f0, kComputeProjection = 0x83b70,
                   kRelease = 0x2f560, kLogf = 0x2f910;
constexpr uint32_t kClass3428 = 0x448bc0, kClass1484 = 0x447f8c;
constexpr uint32_t kZoneStates = 0x44d1d0, kApplied = 0x44d2f0, kSortCount = 0x449b08, kSortKeys = 0x449b10,
                   kSortValues = 0x44b668;
constexpr uint32_t kLinkedList = 0x4776d8, kBlendedList = 0x4776dc, kPlainList = 0x4776e0, kFlaggedList = 0x4776e4;
constexpr uint32_t kLinkedSwitch = 0x29b07c, kZoneMask = 0x29b088, kValuesSwitch = 0x2c512c, kIdentity = 0x2c51a8;
constexpr uint32_t kSecondStack = 0x44dbf0;
constexpr uint32_t kErrorDevice = 0x00E4404E;

constexpr float kDefaultLimit = 1234.5f;  // 0x245728
constexpr float kTolerance = 0.71875f;    // 0x22a038

// One call the hub made: the device's slot ("D42"), the drawing object's ("T31"), or a
// faked routine by name; its stack arguments and return address.
struct Call {
    std::string who;
    std::vector<uint32_t> args;
    uint32_t ret = 0;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
    o << c.who << "(";
    for (uint32_t a : c.args) o << std::hex << "0x" << a << " ";
    return o << ")";
}

class HubTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x245728, kDefaultLimit);
        WriteFloat(0x22a038, kTolerance);
        for (uint32_t i = 0; i < 12; ++i) WriteWords(kIdentity + 4 * i, {0x1DE00000 + i});
        WriteWords(0x296194, {kErrorDevice});
        WriteWords(kLinkedSwitch, {0});
        WriteWords(kZoneMask, {0xFFFFFFFF, 0xFFFFFFFF});
        WriteWords(kValuesSwitch, {0});
        for (uint32_t k = 0; k < 72; ++k) WriteWords(kZoneStates + 4 * k, {0});
        WriteWords(kApplied, {0xF0, 0x0A11, 0x0A12, 0x0A13, 0x0A14});
        WriteWords(kSortCount, {0});
        WriteWords(kSecondStack, {0x0DE00010});
        WriteWords(kSecondStack + 12, {0x0DE00000});
        // The sine table the frame turns read: 0x4000 steps per turn.
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(0x2c521c + 4 * i, static_cast<float>(std::sin(i * (6.283185307179586 / 0x4000))));

        // Class records: a chain ends at a parent word (+40) of 0.
        class3428 = AllocData(64);
        WriteWords(class3428 + 40, {0});
        derived3428 = AllocData(64);
        WriteWords(derived3428 + 40, {class3428});
        class1484 = AllocData(64);
        WriteWords(class1484 + 40, {0});
        derived1484 = AllocData(64);
        WriteWords(derived1484 + 40, {class1484});
        other_class = AllocData(64);
        WriteWords(other_class + 40, {0});
        WriteWords(kClass3428, {class3428});
        WriteWords(kClass1484, {class1484});

        device = MakeRecorder("D", {{42, 1}, {43, 3}, {44, 0}, {45, 1}, {63, 0}, {64, 0}, {71, 1}, {74, 0},
                                    {75, 1}, {76, 0}, {77, 0}, {78, 1}, {79, 1}, {81, 3}, {85, 2}});
        WriteWords(device + 80, {0});  // the zone values not kept off
        self = MakeRecorder("T", {{31, 4}, {34, 4}});
        viewer = MakeRecorder("V", {{56, 2}}, 2600);
        WriteWords(viewer + 36, {derived3428});
        WriteWords(viewer + 2520, {8});
        zone_object = MakeZoneActor(other_class, 0);
        WriteWords(viewer + 540, {zone_object});

        viewport = AllocData(256);
        WriteWords(viewport + 48, {viewer});
        WriteWords(viewport + 92, {device});
        WriteWords(viewport + 168, {1, 1});
        level = AllocData(256);
        model = AllocData(2048);
        WriteWords(level + 140, {model});
        frame = AllocData(512);
        WriteWords(frame, {viewport, level});
        WriteWords(frame + 24, {0x1E});
        SetOrigin(100.5f, -20.25f, 7.75f);
        for (uint32_t i = 3; i < 12; ++i) WriteFloat(frame + 52 + 4 * i, 0.125f * float(i) - 0.5f);
        WriteWords(model + 92, {1});
        SetZones(4);

        FakeMany({
            {kCollect, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("collect", c, a, self);
                 for (uint32_t head = 0x4776d4; head <= kFlaggedList; head += 4) WriteWords(head, {0});
                 for (auto [head, node] : lists) WriteWords(head, {node});
                 if (collect_moves_stack) {
                     WriteWords(kSecondStack, {0x0DF00044});
                     WriteWords(kSecondStack + 12, {0x0DF00000});
                 }
                 PassHostGuardsAt(c, kCollect);
                 return 0u;
             })},
            {kGridRender, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("grid", c, a, 0, {ReadGuestU32(frame + 24)});
                 return 0u;
             })},
            {kZoneDiffers, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, zone_object);
                 Record("differs", c, a);
                 return differs;
             })},
            {kBoxCorner, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("corner", c, a);
                 return within.count(a[4]) ? within[a[4]] : 1u;
             })},
            {kActorTable, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> table{ReadGuestU32(kSortCount)};
                 for (uint32_t i = 0; i < table[0] && i < 8; ++i) {
                     table.push_back(ReadGuestU32(kSortKeys + 4 * i));
                     table.push_back(ReadGuestU32(kSortValues + 4 * i));
                 }
                 Record("table", c, a, self, table);
                 return 0u;
             })},
            {kUpdateQueries, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("queries", c, a, self);
                 return 0u;
             })},
            {kGlows, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("glows", c, a, self);
                 PassHostGuardsAt(c, kGlows);
                 return 0u;
             })},
            {kDestroyArray, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> held;
                 for (uint32_t i = 0; i < ReadGuestU32(c->ecx + 4); ++i) held.push_back(ReadGuestU32(ReadGuestU32(c->ecx) + 4 * i));
                 Record("destroy", c, a, 0, held);
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             })},
            {kElementDraw, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("element", c, a, self);
                 return 0u;
             })},
            {kProjectionPass, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("projection", c, a, self);
                 return 0u;
             })},
            {kUnrotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("unrotate", c, a, frame + 52);
                 // The turn as coords48_unrotate_roll_pitch_yaw's description gives it (its
                 // model), over the sine table here.
                 const models::ModelView m;
                 const models::Frame48 turned = models::ModelCoords48UnrotateRollPitchYaw(
                     m, models::LoadFrame48(m, c->ecx),
                     {static_cast<int32_t>(ReadGuestU32(a[0])), static_cast<int32_t>(ReadGuestU32(a[0] + 4)),
                      static_cast<int32_t>(ReadGuestU32(a[0] + 8))});
                 for (uint32_t i = 0; i < 12; ++i) WriteFloat(c->ecx + 4 * i, turned[i]);
                 PassHostGuardsAt(c, kUnrotate);
                 return 0u;
             })},
            {kComputeProjection, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("compute", c, a, frame, ReadWords(frame + 52, 4));
                 return 0u;
             })},
            {kRelease, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record("release", c, a, kSecondStack);
                 return 0u;
             })},
            {kLogf, [this](GuestContext* c) {
                 Record("logf", c, {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
                 c->esp += 4;
             }},
            {kAssertFail, [this](GuestContext* c) {
                 Record("assert", c, {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
                 c->esp += 4;
             }},
        });
    }

    void Record(const char* who, GuestContext* c, const std::vector<uint32_t>& args, uint32_t this_is = 0,
                const std::vector<uint32_t>& extra = {}) {
        if (this_is != 0) EXPECT_EQ(c->ecx, this_is) << who;
        Call call{who, args, ReadGuestU32(c->esp)};
        call.args.insert(call.args.end(), extra.begin(), extra.end());
        calls.push_back(call);
    }

    // An object whose vtable slots record their calls under `prefix` + slot. The device's
    // query result (79) and the drawing object's box test (34) answer from the test's maps;
    // the box test fills its rectangle record.
    uint32_t MakeRecorder(const std::string& prefix, std::vector<std::pair<uint32_t, int>> slots, uint32_t size = 128) {
        const uint32_t object = AllocData(size), vtable = AllocData(4 * 96);
        WriteWords(object, {vtable});
        for (const auto& [slot_number, argc] : slots) {
            const uint32_t slot = slot_number;
            const std::string who = prefix + std::to_string(slot);
            WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(argc, [this, who, object, slot](GuestContext* c,
                                                                                 const std::vector<uint32_t>& a) {
                           Record(who.c_str(), c, a, object);
                           if (who == "D85") calls.back().args.push_back(ReadGuestU32(a[1]));
                           PassHostGuardsAt(c, 0x1000 * (who[0] == 'D' ? 1 : 2) + slot);
                           if (who == "D79") return query_results.count(a[0]) ? query_results[a[0]] : 1u;
                           if (who == "T34") {
                               for (uint32_t w = 0; w < 20; w += 4) WriteWords(a[3] + w, {0xB0C5B0C5});
                               return box_results.count(a[1]) ? box_results[a[1]] : 1u;
                           }
                           if (who == "V56") return view_zone_number;
                           return 0u;
                       }))});
        }
        return object;
    }
    uint32_t MakeZoneActor(uint32_t cls, uint32_t flags) {
        const uint32_t actor = AllocData(1408);
        WriteWords(actor + 36, {cls});
        WriteWords(actor + 1188, {0});  // no linked actor
        WriteWords(actor + 1200, {flags});
        WriteWords(actor + 1264, {0x0B0B1264, Bits(2.5f), Bits(700.25f), Bits(-3.75f)});
        return actor;
    }
    void SetOrigin(float x, float y, float z) { WriteWords(frame + 52, {Bits(x), Bits(y), Bits(z)}); }

    // `count` zones with zone-table and surface-list entries; each zone's box lies away from
    // the origin and its elements are solid (0x8), blended (0x40), one never drawn in the
    // zone passes (0x81) and one that is solid in the passes but blended in a linked view (0x2).
    void SetZones(uint32_t count) {
        WriteWords(model + 328, {count});
        WriteWords(model + 1944, {count});
        // One empty record before the first: a zone number of -1 reads it as its list.
        lists_data = AllocData(52 * (count + 1)) + 52;
        WriteWords(lists_data - 52, {0, 0});
        WriteWords(model + 1940, {lists_data});
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t list = ZoneListAt(k), elements = AllocData(32 * 4);
            WriteWords(list, {elements, 4});
            const uint32_t flags[4] = {0x8, 0x40, 0x81, 0x2};
            for (uint32_t e = 0; e < 4; ++e) WriteWords(elements + 32 * e + 16, {flags[e]});
            const float lo = 200.0f + 10.0f * k;
            WriteWords(list + 24, {Bits(lo), Bits(lo), Bits(lo), Bits(lo + 5), Bits(lo + 5), Bits(lo + 5)});
        }
        for (uint32_t j = 0; j < count && 332 + 24 * j + 4 <= 1940; ++j) WriteWords(model + 332 + 24 * j, {0});
    }
    uint32_t ZoneListAt(uint32_t k) const { return lists_data + 52 * k; }
    uint32_t BoxOf(uint32_t k) const { return ZoneListAt(k) + 24; }
    uint32_t ElementOf(uint32_t k, uint32_t e) const { return ReadGuestU32(ZoneListAt(k)) + 32 * e; }
    void SetZoneActor(uint32_t j, uint32_t actor) { WriteWords(model + 332 + 24 * j, {actor}); }
    uint32_t State(uint32_t k) { return ReadGuestU32(kZoneStates + 4 * k); }

    // An ActorListNode of a new actor; returns the node.
    uint32_t MakeNode(uint32_t index, float radius, uint32_t kind, float distance, uint32_t blended, uint32_t next,
                      uint32_t actor = 0) {
        const uint32_t node = AllocData(28);
        if (actor == 0) {
            // A plain actor: no flags, no zone object, zone byte 0xFF, style 0 (solid).
            actor = AllocData(760);
            WriteWords(actor + 392, {0, 0});
            WriteWords(actor + 540, {0});
            WriteBytes(actor + 548, "\xFF", 1);
            WriteBytes(actor + 757, "\x00", 1);
        }
        WriteWords(node, {actor, index, Bits(radius), kind, Bits(distance), blended, next});
        return node;
    }

    void Run() { CallThiscall(kHub, self, {frame}); }
    std::vector<Call> Only(const std::string& who) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.who == who) out.push_back(c);
        return out;
    }
    // The (element, zone) pairs drawn, in order.
    std::vector<std::pair<uint32_t, uint32_t>> Elements() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Call& c : Only("element")) out.push_back({c.args[1], c.args[2]});
        return out;
    }

    uint32_t device = 0, self = 0, viewer = 0, zone_object = 0, viewport = 0, level = 0, model = 0, frame = 0;
    uint32_t class3428 = 0, derived3428 = 0, class1484 = 0, derived1484 = 0, other_class = 0, lists_data = 0;
    uint32_t differs = 0, view_zone_number = 1;
    bool collect_moves_stack = false;
    std::map<uint32_t, uint32_t> lists, query_results, box_results, within;
    std::vector<Call> calls;
};

constexpr uint32_t kAny = 0xA11A11A1;  // a local's address, checked apart

// One scene through every step: three zones with the view in zone 1; zone 1's actor is
// drawn by subsystem 50 and linked to actor T, which is zone 2's actor; zone 3's actor is an
// actor1484_b. The log is written from the routine's steps.
TEST_F(HubTest, OneSceneAgainstTheStepsLog) {
    differs = 1;
    WriteWords(zone_object + 1200, {0x3000});
    WriteWords(kLinkedSwitch, {1});
    const uint32_t t = MakeZoneActor(other_class, 0x800);
    WriteWords(t + 620, {Bits(11.5f), Bits(-4.25f), Bits(3.0f)});
    const uint32_t a1 = MakeZoneActor(other_class, 0x800), a3 = MakeZoneActor(derived1484, 0x800);
    WriteWords(a1 + 1188, {t});
    SetZoneActor(1, a1);
    SetZoneActor(2, t);
    SetZoneActor(3, a3);
    // Linked-zone actors of T: style 3 (blended, pass 1) and style 1 (pass 0).
    const uint32_t la = MakeNode(21, 1, 1, 1, 1, 0), lb = MakeNode(22, 1, 1, 1, 0, la);
    const uint32_t la_actor = ReadGuestU32(la), lb_actor = ReadGuestU32(lb);
    WriteWords(la_actor + 540, {t});
    WriteWords(lb_actor + 540, {t});
    WriteBytes(la_actor + 757, "\x03", 1);
    WriteBytes(lb_actor + 757, "\x01", 1);
    WriteWords(la_actor + 396, {0x3});
    WriteWords(lb_actor + 396, {0x3});
    // The plain list: a view-zone actor at its head, then an actor keyed in pass 0.
    const uint32_t p2 = MakeNode(32, 0.5f, 1, 40.0f, 0, 0), p1 = MakeNode(31, 0.5f, 1, 30.0f, 0, p2);
    const uint32_t p1_actor = ReadGuestU32(p1);
    WriteWords(p1_actor + 392, {0x200});
    WriteBytes(p1_actor + 548, "\x01", 1);
    WriteBytes(p1_actor + 757, "\x01", 1);
    const uint32_t fl = MakeNode(41, 0.5f, 2, 10.0f, 0, 0);
    const uint32_t bl2 = MakeNode(52, 0.5f, 13, 60.0f, 0, 0), bl1 = MakeNode(51, 0.5f, 13, 50.0f, 1, bl2);
    lists = {{kLinkedList, lb}, {kPlainList, p1}, {kFlaggedList, fl}, {kBlendedList, bl1}};
    collect_moves_stack = true;
    query_results[2] = 0xFFFFFFFF;  // not known yet: drawn, still pending
    box_results[BoxOf(3)] = 0;      // not reached: zone 3's actor fails the class test first
    WriteWords(t + 632, {0x1234, 0xFFFF9E00, 0x4C40});  // T's rotator
    const models::Frame48 linked_frame = models::ModelLinkedViewFrame(frame, t);
    Run();

    const std::vector<uint32_t> origin = ReadWords(frame + 52, 3), t_origin = ReadWords(t + 620, 3);
    const uint32_t values[3] = {0x0B0B1264, Bits(2.5f), Bits(700.25f)};
    const auto el = [&](uint32_t k, uint32_t e) { return std::vector<uint32_t>{frame, ElementOf(k, e), k}; };
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> want = {
        {"V56", {0x1E, model}},
        {"differs", {}},
        {"D43", {values[0], values[1], values[2]}},
        {"D42", {frame}},
        {"D63", {}},
        {"D45", {frame}},
        {"D85", {frame, kAny, 0x1DE00000}},
        {"collect", {frame, 0}},
        // The linked view of T for zone 2.
        {"unrotate", {t + 632}},
        {"compute", {t_origin[0], t_origin[1], t_origin[2], Bits(linked_frame[3])}},
        {"D71", {frame}},
        {"grid", {frame, 2}},
        {"element", el(2, 0)},
        {"T31", {frame, lb_actor, 1, 0}},
        {"D74", {}},
        {"D45", {frame}},
        {"element", el(2, 1)},
        {"element", el(2, 2)},
        {"element", el(2, 3)},
        {"T31", {frame, la_actor, 1, 0}},
        {"compute", {origin[0], origin[1], origin[2], Bits(0.125f * 3 - 0.5f)}},
        {"destroy", {t}},
        // The view zone.
        {"D45", {frame}},
        {"D71", {frame}},
        {"D85", {frame, kAny, 0x1DE00000}},
        {"element", el(1, 0)},
        {"element", el(1, 3)},
        {"T31", {frame, p1_actor, 0, 0}},
        // The zone values again, the zone actors of zones 1 and 2.
        {"D43", {values[0], values[1], values[2]}},
        {"grid", {frame, 1}},
        {"grid", {frame, 2}},
        // The queries: zone 1 is the view's; zone 2 queried; zone 3 fails, its box tested once.
        {"D75", {0}},
        {"T34", {frame, BoxOf(2), 0, kAny}},
        {"corner", {origin[0], origin[1], origin[2], values[2], BoxOf(2)}},
        {"D77", {}},
        {"D81", {frame, BoxOf(2), 0xFFFF0000}},
        {"D78", {2}},
        {"T34", {frame, BoxOf(3), 0, kAny}},
        {"D76", {}},
        {"D85", {frame, kAny, 0x1DE00000}},
        // Pass 0.
        {"element", el(1, 0)},
        {"element", el(1, 3)},
        {"D79", {2}},
        {"element", el(2, 0)},
        {"element", el(2, 3)},
        {"table", {frame, 0, 1, Bits(10.0f), 0u - 41}},
        {"queries", {frame, 0u - 2}},
        {"table", {frame, 0, 1, Bits(40.0f), 0u - 32}},
        // Pass 1.
        {"D74", {}},
        {"D85", {frame, kIdentity, 0x1DE00000}},
        {"element", el(1, 1)},
        {"element", el(1, 1)},
        {"element", el(2, 1)},
        {"logf", {kErrorDevice, 0x25b030}},
        {"projection", {frame}},
        {"table", {frame, 1, 1, Bits(50.0f), 0u - 51}},
        {"D64", {}},
        {"glows", {frame, 0u - 2}},
        {"release", {0x0DE00000}},
    };
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(calls[i].who, want[i].first) << i;
        ASSERT_EQ(calls[i].args.size(), want[i].second.size()) << i << " " << calls[i];
        for (size_t a = 0; a < want[i].second.size(); ++a)
            if (want[i].second[a] != kAny) EXPECT_EQ(calls[i].args[a], want[i].second[a]) << i << " " << calls[i];
        EXPECT_GT(calls[i].ret, kHub) << i;
        EXPECT_LT(calls[i].ret, kHubEnd) << i;
    }
    // The first copy of the identity frame, then the second, which the queries' end passes again.
    const std::vector<Call> frames = Only("D85");
    EXPECT_NE(frames[0].args[1], frames[1].args[1]);
    EXPECT_EQ(frames[1].args[1], frames[2].args[1]);
    // The box tests' result block is the same local both times, and the zone states.
    const std::vector<Call> tests = Only("T34");
    EXPECT_EQ(tests[0].args[3], tests[1].args[3]);
    EXPECT_EQ(State(1), 2u);
    EXPECT_EQ(State(2), 1u);
    EXPECT_EQ(State(3), 4u);
    // The view zone's actor is out of the plain list; the drawn linked actors' bit 0 cleared.
    EXPECT_EQ(ReadGuestU32(kPlainList), p2);
    EXPECT_EQ(ReadGuestU32(la_actor + 396), 0x2u);
    EXPECT_EQ(ReadGuestU32(lb_actor + 396), 0x2u);
    EXPECT_EQ(ReadGuestU32(kSecondStack), 0x0DE00010u);
    EXPECT_EQ(ReadGuestU32(frame + 24), 0x1Eu);
    EXPECT_EQ(ReadWords(frame + 64, 1)[0], Bits(0.125f * 3 - 0.5f));
}

// The zone values go to the device only when the compare reports a difference, and the cache
// then takes them: bit 0 mirrors flag 0x1000, bit 1 flag 0x2000, the other bits stay. Slot 44
// stands for them when the zone has none or a switch keeps them off; the second application
// (step 12) needs only the flag and the switches.
TEST_F(HubTest, ZoneValuesOnlyWhenTheCompareDiffers) {
    struct Row {
        uint32_t differs, flags, global_switch, device_switch;
        const char* first;  // the call before slot 63, or "" for none
        uint32_t cache_flags;
        bool again;
    };
    // The cache's flag word starts with both bits set.
    for (const Row& r : {Row{0, 0x1000, 0, 0, "", 0xF3, true}, Row{1, 0x3000, 0, 0, "D43", 0xF3, true},
                         Row{1, 0x1000, 0, 0, "D43", 0xF1, true}, Row{1, 0x1000, 1, 0, "D44", 0xF1, false},
                         Row{1, 0x1000, 0, 1, "D44", 0xF1, false}, Row{1, 0x2000, 0, 0, "D44", 0xF2, false},
                         Row{1, 0x0, 0, 0, "D44", 0xF0, false}}) {
        WriteWords(kApplied, {0xF3, 0x0A11, 0x0A12, 0x0A13, 0x0A14});
        differs = r.differs;
        WriteWords(zone_object + 1200, {r.flags});
        WriteWords(kValuesSwitch, {r.global_switch});
        WriteWords(device + 80, {r.device_switch});
        calls.clear();
        Run();
        std::vector<std::string> before;
        for (const Call& c : calls) {
            if (c.who == "D63") break;
            if (c.who == "D43" || c.who == "D44") before.push_back(c.who);
        }
        EXPECT_EQ(before, r.first[0] ? std::vector<std::string>{r.first} : std::vector<std::string>{}) << r.flags;
        if (r.first == std::string("D43"))
            EXPECT_EQ(Only("D43")[0].args, (std::vector<uint32_t>{0x0B0B1264, Bits(2.5f), Bits(700.25f)}));
        const std::vector<uint32_t> cached = r.differs ? std::vector<uint32_t>{r.cache_flags, 0x0B0B1264, Bits(2.5f), Bits(700.25f), Bits(-3.75f)}
                                                       : std::vector<uint32_t>{0xF3, 0x0A11, 0x0A12, 0x0A13, 0x0A14};
        EXPECT_EQ(ReadWords(kApplied, 5), cached) << r.flags;
        EXPECT_EQ(Only("D43").size(), (r.first == std::string("D43") ? 1u : 0u) + (r.again ? 1u : 0u)) << r.flags;
    }
}

// Zone states through the queries of two frames: the view zone visible; a clear mask bit,
// an actor1484_b, a failed box test or a failed distance test not drawn (the box tested a
// second time when the mask bit is set); a query result of 0 not drawn, a negative one drawn
// and kept pending (no second query), a positive one visible; the viewer inside a box seen
// without a query.
TEST_F(HubTest, ZoneStatesAndQueries) {
    SetZones(10);
    WriteWords(zone_object + 1200, {0x2000});
    WriteWords(kZoneMask, {0xFFFFFFFB, 0xFFFFFFFF});  // bit 2 clear
    SetZoneActor(3, MakeZoneActor(derived1484, 0));
    box_results[BoxOf(4)] = 0;
    within[BoxOf(5)] = 0;
    query_results = {{6, 0}, {7, 0xFFFFFFFF}, {8, 3}};
    SetOrigin(291.0f, 295.0f, 290.0f);  // on two faces of zone 9's box [290, 295]: inside
    EXPECT_TRUE(models::ModelViewOriginInsideBox(frame, BoxOf(9)));
    WriteWords(kZoneStates + 4 * 7, {4});  // kept from an earlier frame
    const auto boxes_tested = [&] {
        std::map<uint32_t, int> out;
        for (const Call& c : Only("T34")) out[c.args[1]]++;
        return out;
    };
    const auto drawn_zones = [&] {
        std::set<uint32_t> out;
        for (auto [element, zone] : Elements()) out.insert(zone);
        return out;
    };
    Run();
    EXPECT_EQ((std::vector<uint32_t>{State(1), State(2), State(3), State(4), State(5), State(6), State(7), State(8),
                                     State(9)}),
              (std::vector<uint32_t>{2, 4, 4, 4, 4, 4, 1, 2, 3}));
    EXPECT_EQ(boxes_tested(), (std::map<uint32_t, int>{{BoxOf(3), 1}, {BoxOf(4), 2}, {BoxOf(5), 2}, {BoxOf(6), 1},
                                                       {BoxOf(7), 1}, {BoxOf(8), 1}, {BoxOf(9), 1}}));
    std::vector<uint32_t> queried, read;
    for (const Call& c : Only("D78")) queried.push_back(c.args[0]);
    for (const Call& c : Only("D79")) read.push_back(c.args[0]);
    EXPECT_EQ(queried, (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(read, (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(drawn_zones(), (std::set<uint32_t>{1, 7, 8, 9}));
    // The next frame: the pending zone is read again without a new query; zone 6 is queried
    // again.
    calls.clear();
    query_results[7] = 2;
    Run();
    queried.clear();
    read.clear();
    for (const Call& c : Only("D78")) queried.push_back(c.args[0]);
    for (const Call& c : Only("D79")) read.push_back(c.args[0]);
    EXPECT_EQ(queried, (std::vector<uint32_t>{6, 8}));
    EXPECT_EQ(read, (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(State(7), 2u);
    // Just outside a face, zone 9 is queried.
    SetOrigin(291.0f, std::nextafter(295.0f, 296.0f), 290.0f);
    EXPECT_FALSE(models::ModelViewOriginInsideBox(frame, BoxOf(9)));
    calls.clear();
    Run();
    EXPECT_EQ(Only("D78").back().args[0], 9u);
    EXPECT_EQ(State(9), 2u);  // its query answered 1 in pass 0
    // Without zone surfaces no query runs and only the view zone's blended elements of pass 1
    // are drawn (that step has no switch of its own); a state left pending is still read.
    WriteWords(viewport + 172, {0});
    WriteWords(kZoneStates + 4 * 8, {1});
    calls.clear();
    Run();
    EXPECT_TRUE(Only("D75").empty());
    EXPECT_TRUE(Only("T34").empty());
    EXPECT_EQ(Elements(), (std::vector<std::pair<uint32_t, uint32_t>>{{ElementOf(1, 1), 1}}));
    EXPECT_EQ(Only("D79").size(), 1u);
}

// With more than 64 zone lists: the assertion, and nothing is written past the table's last
// entry (0x44d2cc); zones from 64 on are neither queried nor drawn.
TEST_F(HubTest, SeventyZonesWriteNothingPastTheStateTable) {
    SetZones(70);
    WriteWords(model + 328, {4});
    for (uint32_t a = 0x44d2d0; a < 0x44d2f0; a += 4) WriteWords(a, {0x5E000000 + a});
    query_results[63] = 5;
    Run();
    const std::vector<Call> asserts = Only("assert");
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25b078, 0x25ad10, 1822}));
    for (uint32_t a = 0x44d2d0; a < 0x44d2f0; a += 4) EXPECT_EQ(ReadGuestU32(a), 0x5E000000 + a) << std::hex << a;
    // Sixty-four lists, the table's size, are no fault.
    SetZones(64);
    WriteWords(model + 328, {4});
    calls.clear();
    Run();
    EXPECT_TRUE(Only("assert").empty());
    SetZones(70);
    WriteWords(model + 328, {4});
    calls.clear();
    Run();
    EXPECT_EQ(State(63), 2u);
    uint32_t highest = 0;
    for (const Call& c : Only("D78")) highest = std::max(highest, c.args[0]);
    EXPECT_EQ(highest, 63u);
    for (auto [element, zone] : Elements()) EXPECT_LT(zone, 64u);
    for (const Call& c : Only("T34")) EXPECT_LT(c.args[1], BoxOf(64));
}

// N = 0 (the view outside every zone, and a model without nodes): the assertion, no linked
// view, zone 0's list as the view zone's surfaces, the zone loops from 1, no class test of
// the zone actors, and 0 for the queries' and glows' selector.
TEST_F(HubTest, TheViewOutsideEveryZone) {
    view_zone_number = 0;
    WriteWords(model + 92, {0});
    WriteWords(kLinkedSwitch, {1});
    const uint32_t t = MakeZoneActor(other_class, 0x800), linked = MakeZoneActor(other_class, 0);
    WriteWords(linked + 1188, {t});
    SetZoneActor(1, linked);
    SetZoneActor(2, t);
    SetZoneActor(3, MakeZoneActor(derived1484, 0));
    WriteWords(kZoneStates, {0x55});
    Run();
    const std::vector<Call> asserts = Only("assert");
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25b0f8, 0x25ad10, 1537}));
    EXPECT_GT(asserts[0].ret, kHub);
    EXPECT_LT(asserts[0].ret, 0x142650u);
    EXPECT_TRUE(Only("unrotate").empty());
    EXPECT_TRUE(Only("destroy").empty());
    const std::vector<std::pair<uint32_t, uint32_t>> elements = Elements();
    ASSERT_GE(elements.size(), 2u);
    EXPECT_EQ(elements[0], (std::pair{ElementOf(0, 0), 0u}));
    EXPECT_EQ(elements[1], (std::pair{ElementOf(0, 3), 0u}));
    EXPECT_EQ(ReadGuestU32(kZoneStates), 0x55u);
    std::vector<uint32_t> queried;
    for (const Call& c : Only("D78")) queried.push_back(c.args[0]);
    EXPECT_EQ(queried, (std::vector<uint32_t>{1, 2, 3}));  // zone 3's actor1484_b is not asked about
    EXPECT_EQ(Only("queries")[0].args[1], 0u);
    EXPECT_EQ(Only("glows")[0].args[1], 0u);
}

// Linked views: each distinct linked actor once, its view drawn for every zone-table index
// that holds it (the last one named to the queries and glows), the frame put back; none when
// the switch is off, the zone number is not above 0 or the view zone is an actor1484_b.
TEST_F(HubTest, LinkedViewsOncePerLinkedActor) {
    SetZones(8);
    WriteWords(kLinkedSwitch, {1});
    const uint32_t t = MakeZoneActor(other_class, 0x800), t2 = MakeZoneActor(other_class, 0);
    for (uint32_t j : {1u, 2u}) {
        const uint32_t a = MakeZoneActor(other_class, 0);
        WriteWords(a + 1188, {t});
        SetZoneActor(j, a);
    }
    SetZoneActor(3, t);
    SetZoneActor(4, t);
    const uint32_t a5 = MakeZoneActor(other_class, 0);
    WriteWords(a5 + 1188, {t2});
    SetZoneActor(5, a5);
    SetZoneActor(6, t2);
    // Actors of linked zones: drawn in the pass of their style (above 8 counts as solid), for
    // their own linked actor only.
    std::vector<uint32_t> actors;
    uint32_t head = 0;
    for (auto [style, owner] : {std::pair{3u, t}, {9u, t}, {8u, t2}, {1u, a5}}) {
        head = MakeNode(60 + style, 1, 1, 1, 0, head);
        const uint32_t actor = ReadGuestU32(head);
        WriteWords(actor + 540, {owner});
        WriteBytes(actor + 757, &style, 1);
        WriteWords(actor + 396, {0x7});
        actors.push_back(actor);
    }
    lists[kLinkedList] = head;
    const std::vector<uint32_t> coords = ReadWords(frame + 52, 12);
    Run();
    std::vector<uint32_t> turned, zones_viewed;
    for (const Call& c : Only("unrotate")) turned.push_back(c.args[0]);
    EXPECT_EQ(turned, (std::vector<uint32_t>{t + 632, t + 632, t2 + 632}));
    for (const Call& c : Only("grid")) zones_viewed.push_back(c.args[1]);
    EXPECT_EQ(std::vector<uint32_t>(zones_viewed.begin(), zones_viewed.begin() + 2), (std::vector<uint32_t>{3, 4}));
    const std::vector<Call> destroyed = Only("destroy");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].args, (std::vector<uint32_t>{t, t2}));
    EXPECT_EQ(Only("queries")[0].args[1], 0u - 6);
    EXPECT_EQ(Only("glows")[0].args[1], 0u - 6);
    EXPECT_EQ(ReadWords(frame + 52, 12), coords);
    EXPECT_EQ(ReadGuestU32(frame + 24), 0x1Eu);
    // The actors: style 9 in pass 0, style 3 in pass 1, each once per view of its actor; the
    // one of another owner not at all.
    std::vector<std::pair<uint32_t, uint32_t>> drawn;
    for (const Call& c : Only("T31"))
        if (c.args[2] == 1) drawn.push_back({c.args[1], c.args[3]});
    EXPECT_EQ(drawn, (std::vector<std::pair<uint32_t, uint32_t>>{{actors[1], 0}, {actors[0], 0}, {actors[1], 0},
                                                                  {actors[0], 0}, {actors[2], 0}}));
    EXPECT_EQ(ReadGuestU32(actors[0] + 396), 0x6u);
    EXPECT_EQ(ReadGuestU32(actors[3] + 396), 0x7u);
    // The zone's elements in a linked view: solid 0x8 in pass 0; 0x40, 0x81 and 0x2 in pass 1.
    std::vector<uint32_t> zone3;
    for (auto [element, zone] : Elements())
        if (zone == 3) zone3.push_back(element);
    EXPECT_EQ(std::vector<uint32_t>(zone3.begin(), zone3.begin() + 4),
              (std::vector<uint32_t>{ElementOf(3, 0), ElementOf(3, 1), ElementOf(3, 2), ElementOf(3, 3)}));

    for (int row = 0; row < 3; ++row) {
        WriteWords(kLinkedSwitch, {row == 0 ? 0u : 1u});
        view_zone_number = row == 1 ? 0xFFFFFFFF : 1;
        WriteWords(zone_object + 36, {row == 2 ? derived1484 : other_class});
        calls.clear();
        Run();
        EXPECT_TRUE(Only("unrotate").empty()) << row;
        EXPECT_EQ(Only("glows")[0].args[1], 0u) << row;
    }
}

// Zone actors: the view zone's own is drawn even when it is an actor1484_b; none reaches
// the zone actors' renderer while the viewport's +168 is 0, though the frame's zone number
// goes back as before; without bit 3 of the view actor's list flags a linked view draws no
// actors of its linked zone.
TEST_F(HubTest, ZoneActorsAndTheLinkedZonesActors) {
    WriteWords(kLinkedSwitch, {1});
    const uint32_t t = MakeZoneActor(other_class, 0x800), linking = MakeZoneActor(other_class, 0);
    WriteWords(linking + 1188, {t});
    SetZoneActor(1, MakeZoneActor(derived1484, 0x800));  // zone N = 1
    SetZoneActor(2, t);
    SetZoneActor(3, linking);
    const uint32_t node = MakeNode(23, 1, 1, 1, 0, 0), actor = ReadGuestU32(node);
    WriteWords(actor + 540, {t});
    WriteBytes(actor + 757, "\x01", 1);
    for (auto [zone_actors, list_flags, grids, linked_draws] :
         {std::tuple{1u, 8u, std::vector<uint32_t>{2, 1, 2}, 1u}, {0u, 8u, std::vector<uint32_t>{}, 1u},
          {1u, 0x37u, std::vector<uint32_t>{2, 1, 2}, 0u}}) {
        WriteWords(viewport + 168, {zone_actors});
        WriteWords(viewer + 2520, {list_flags});
        lists = {{kLinkedList, node}};
        calls.clear();
        Run();
        std::vector<uint32_t> zones;
        for (const Call& c : Only("grid")) zones.push_back(c.args[1]);
        EXPECT_EQ(zones, grids) << zone_actors << " " << list_flags;
        uint32_t drawn = 0;
        for (const Call& c : Only("T31")) drawn += c.args[1] == actor && c.args[2] == 1 ? 1 : 0;
        EXPECT_EQ(drawn, linked_draws) << zone_actors << " " << list_flags;
        EXPECT_EQ(ReadGuestU32(frame + 24), 0x1Eu);
        EXPECT_EQ(Only("unrotate").size(), 1u);
    }
}

// A view zone without a surface list record (the model's lists at 0, N = 0): neither its
// elements nor its actors in the plain list are drawn, in the view zone's step or in pass 1,
// though the words at guest address 0 would give it an element list.
TEST_F(HubTest, AViewZoneWithoutAListRecordDrawsNothingOfIt) {
    view_zone_number = 0;
    WriteWords(model + 1940, {0, 1});
    const uint32_t elements = AllocData(64);
    WriteWords(elements + 16, {0x8});
    WriteWords(elements + 32 + 16, {0x40});
    const std::vector<uint32_t> low = ReadWords(0, 2);
    WriteWords(0, {elements, 2});
    const uint32_t node = MakeNode(24, 1, 0, 1, 0, 0), actor = ReadGuestU32(node);
    WriteWords(actor + 392, {0x200});
    WriteBytes(actor + 757, "\x01", 1);
    lists = {{kPlainList, node}};
    Run();
    WriteWords(0, {low[0], low[1]});
    EXPECT_TRUE(Only("element").empty());
    EXPECT_TRUE(Only("T31").empty());
    EXPECT_EQ(ReadGuestU32(kPlainList), node);
    EXPECT_EQ(Only("D74").size(), 1u);  // pass 1 ran
}

// In a linked view the actors of the linked zone are drawn in the pass of their style byte:
// 3, 4, 5, 7 and 8 blended, after the device's slot 74; every other value (above 8 too)
// solid, before it.
TEST_F(HubTest, LinkedZoneActorsGoToThePassOfTheirStyle) {
    WriteWords(kLinkedSwitch, {1});
    const uint32_t t = MakeZoneActor(other_class, 0), linking = MakeZoneActor(other_class, 0);
    WriteWords(linking + 1188, {t});
    SetZoneActor(2, t);
    SetZoneActor(3, linking);
    std::map<uint32_t, uint8_t> style_of;
    uint32_t head = 0;
    for (uint8_t style : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF}) {
        head = MakeNode(80 + style, 1, 1, 1, 0, head);
        const uint32_t actor = ReadGuestU32(head);
        WriteWords(actor + 540, {t});
        WriteBytes(actor + 757, &style, 1);
        style_of[actor] = style;
    }
    lists = {{kLinkedList, head}};
    Run();
    std::vector<uint32_t> solid, blended;
    bool second_pass = false;
    int computed = 0;
    for (const Call& c : calls) {
        if (c.who == "D74") second_pass = true;
        if (c.who == "compute" && ++computed == 2) break;  // the linked view ends
        if (c.who == "T31") (second_pass ? blended : solid).push_back(style_of.at(c.args[1]));
    }
    EXPECT_EQ(solid, (std::vector<uint32_t>{0xFF, 9, 6, 2, 1, 0}));
    EXPECT_EQ(blended, (std::vector<uint32_t>{8, 7, 5, 4, 3}));
}

// The view zone's actors in the plain list: the walk examines the node after the current one
// and moves on through the current one's link, so the node after one taken out is passed
// over; the head is examined last.
TEST_F(HubTest, TheViewZoneListWalk) {
    const auto view_zone_node = [&](uint32_t next, bool match) {
        const uint32_t node = MakeNode(70, 1, 0, 1, 0, next), actor = ReadGuestU32(node);
        WriteWords(actor + 392, {match ? 0x200u : 0x100u});
        WriteBytes(actor + 548, "\x01", 1);
        WriteBytes(actor + 757, "\x01", 1);
        return node;
    };
    const uint32_t f = view_zone_node(0, true), e = view_zone_node(f, true), d = view_zone_node(e, true),
                   c = view_zone_node(d, true), b = view_zone_node(c, false), a = view_zone_node(b, true);
    // Zone byte and style must match too: nodes of zone 2 or of style 2 after the head are
    // left alone.
    WriteBytes(ReadGuestU32(e) + 548, "\x02", 1);
    WriteBytes(ReadGuestU32(f) + 757, "\x02", 1);
    lists[kPlainList] = a;
    Run();
    std::vector<uint32_t> drawn;
    for (const Call& call : Only("T31")) drawn.push_back(call.args[1]);
    EXPECT_EQ(drawn, (std::vector<uint32_t>{ReadGuestU32(c), ReadGuestU32(a)}));
    EXPECT_EQ(ReadGuestU32(kPlainList), b);
    EXPECT_EQ(ReadGuestU32(b + 24), d);
    EXPECT_EQ(ReadGuestU32(d + 24), e);
    EXPECT_EQ(ReadGuestU32(e + 24), f);
    // A node without an actor after the head is not examined further, though the fields it
    // would read at guest address 0 would match.
    calls.clear();
    const uint32_t empty = MakeNode(0, 1, 0, 1, 0, 0), head = view_zone_node(empty, false);
    WriteWords(empty, {0});
    lists[kPlainList] = head;
    const std::vector<uint32_t> low = ReadWords(392, 92);
    WriteWords(392, {0x200});
    WriteBytes(548, "\x01", 1);
    WriteBytes(757, "\x01", 1);
    Run();
    for (uint32_t i = 0; i < 92; ++i) WriteWords(392 + 4 * i, {low[i]});
    EXPECT_TRUE(Only("T31").empty());
}

// Keying: the pass's blend only (the others reported on the error device), within the
// squared limit, or the radius's square when smaller and the radius above the tolerance,
// and of the kinds 1, 2, 8, 11 and 13; the key the squared distance's word, the value the
// index negated.
TEST_F(HubTest, ActorsKeyedByDistanceLimitRadiusAndKind) {
    struct Row {
        uint32_t zone_flags;
        float zone_distance, limit;
    };
    // 700.3's square is no f32 (as f32 it rounds down): the description stores the squared
    // limit nowhere, so a distance just below the square is inside it.
    // Flag bits beside 0x2000 (0x4, 0x800) do not turn the zone distance on.
    for (const Row& r : {Row{0x804, 700.25f, kDefaultLimit}, Row{0x2000, 700.25f, 700.25f},
                         Row{0x2000, 700.3f, 700.3f}, Row{0x2000, 2000.0f, kDefaultLimit}}) {
        WriteWords(zone_object + 1200, {r.zone_flags});
        WriteFloat(zone_object + 1272, r.zone_distance);
        const double square = static_cast<double>(r.limit) * r.limit;
        float sq = static_cast<float>(square);  // the first distance not below the square
        if (sq < square) sq = std::nextafter(sq, std::numeric_limits<float>::infinity());
        const float below = std::nextafter(sq, 0.0f);
        struct NodeRow {
            float radius, distance;
            uint32_t kind;
            bool keyed;
        };
        const NodeRow rows[] = {{0.5f, below, 1, true},       {0.5f, sq, 1, false},
                                {kTolerance, below, 2, true}, {10.0f, 99.5f, 8, true},
                                {10.0f, 100.0f, 8, false},    {3000.0f, below, 11, true},
                                {3000.0f, sq, 11, false},     {0.5f, 1.0f, 13, true},
                                {0.5f, 1.0f, 0, false},       {0.5f, 1.0f, 3, false},
                                {0.5f, 1.0f, 12, false}};
        uint32_t next = MakeNode(99, 0.5f, 1, 1.0f, 1, 0);  // blended: reported, not keyed
        std::vector<uint32_t> nodes(std::size(rows));
        for (size_t i = std::size(rows); i-- > 0;)
            next = nodes[i] = MakeNode(100 + static_cast<uint32_t>(i), rows[i].radius, rows[i].kind, rows[i].distance, 0, next);
        lists = {{kFlaggedList, next}};
        WriteWords(kSortCount, {0x3A5});  // left by an earlier frame: the pass starts from 0
        // The keys as the description's model gives them, with its squared limit.
        const models::ZoneDistanceLimit limit = models::ModelZoneDistanceLimit(zone_object);
        std::vector<uint32_t> want;
        for (size_t i = 0; i < std::size(rows); ++i) {
            const models::ActorNodeKey key = models::ModelActorNodeKey(nodes[i], limit.squared_limit);
            EXPECT_EQ(key.taken, rows[i].keyed) << i;
            if (key.taken) want.insert(want.end(), {key.key, static_cast<uint32_t>(key.value)});
        }
        calls.clear();
        Run();
        const std::vector<Call> tables = Only("table");
        ASSERT_EQ(tables.size(), 3u);
        want.insert(want.begin(), static_cast<uint32_t>(want.size() / 2));
        want.resize(std::min<size_t>(want.size(), 17));
        EXPECT_EQ(std::vector<uint32_t>(tables[0].args.begin() + 2, tables[0].args.end()), want) << r.limit;
        EXPECT_EQ(Only("logf").size(), 1u);
        EXPECT_EQ(Only("D42").size(), (r.zone_flags & 0x2000) != 0 ? 1u : 0u);
    }
}

// Keying on its ties, against the model: zone distances and node radii around each other,
// squared distances one and two f32 units either side of the squared limit and of the
// radius's square (neither stored: a square rounded to f32 would move the bound), and the
// box-corner test's five dwords (the origin's words, L and the box).
TEST_F(HubTest, KeyingTiesAgainstTheModel) {
    SeparatingInputs gen(0x1421e0);
    for (int round = 0; round < 150; ++round) {
        const float l = std::fabs(gen.Ordinary(2, 11));
        WriteWords(zone_object + 1200, {gen.Coin() ? 0x2000u : 0u});
        WriteFloat(zone_object + 1272, gen.Coin() ? l : gen.NearF32(kDefaultLimit));
        const models::ZoneDistanceLimit limit = models::ModelZoneDistanceLimit(zone_object);
        const float limit_square = static_cast<float>(limit.squared_limit);
        uint32_t next = 0;
        std::vector<uint32_t> nodes;
        for (int i = 0; i < 8; ++i) {
            const float radius = gen.Coin() ? static_cast<float>(limit.limit) : gen.NearF32(static_cast<float>(limit.limit));
            const float square = static_cast<float>(static_cast<double>(radius) * radius);
            const float distance = gen.NearF32(gen.Coin() ? limit_square : square);
            next = MakeNode(200 + static_cast<uint32_t>(i), gen.Coin() ? radius : gen.NearF32(kTolerance), 1, distance, 0, next);
            nodes.insert(nodes.begin(), next);
        }
        lists = {{kFlaggedList, next}};
        std::vector<uint32_t> want;
        for (uint32_t node : nodes) {
            const models::ActorNodeKey key = models::ModelActorNodeKey(node, limit.squared_limit);
            if (key.taken) want.insert(want.end(), {key.key, static_cast<uint32_t>(key.value)});
        }
        want.insert(want.begin(), static_cast<uint32_t>(want.size() / 2));
        calls.clear();
        Run();
        const std::vector<Call> tables = Only("table");
        ASSERT_EQ(tables.size(), 3u);
        EXPECT_EQ(std::vector<uint32_t>(tables[0].args.begin() + 2, tables[0].args.end()), want) << "round " << round;
        for (const Call& corner : Only("corner")) {
            const std::array<uint32_t, 5> args = models::ModelBoxCornerCallArguments(frame, limit, corner.args[4]);
            EXPECT_EQ(corner.args, std::vector<uint32_t>(args.begin(), args.end()));
        }
        if (HasFailure()) FAIL() << "seed " << gen.seed << " round " << round;
    }
}

// A full table is drawn at 1,750 entries and gathering goes on from 0; the pass flag goes
// with it.
TEST_F(HubTest, AFullSortTableIsDrawnAndGatheringGoesOn) {
    const uint32_t actor = AllocData(760);
    for (auto [list, blended] : {std::pair{kFlaggedList, 0u}, {kBlendedList, 1u}}) {
        uint32_t next = 0;
        for (uint32_t i = 1752; i-- > 0;) next = MakeNode(i, 0.5f, 1, 2.0f + float(i), blended, next, actor);
        lists[list] = next;
    }
    Run();
    const std::vector<Call> tables = Only("table");
    ASSERT_EQ(tables.size(), 5u);
    // Pass 0: the full table, the rest of the flagged list, the empty plain list; pass 1: the
    // full table, the rest.
    const uint32_t counts[5] = {1750, 2, 0, 1750, 2}, passes[5] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tables[i].args[1], passes[i]) << i;
        EXPECT_EQ(tables[i].args[2], counts[i]) << i;
    }
    EXPECT_EQ(tables[0].args[3], Bits(2.0f));
    EXPECT_EQ(tables[0].args[4], 0u);  // actor index 0, negated
    EXPECT_EQ(tables[1].args[3], Bits(2.0f + 1750));
    EXPECT_EQ(tables[1].args[4], 0u - 1750);
    EXPECT_EQ(ReadGuestU32(kSortKeys + 4 * 1749), Bits(2.0f + 1749));
    EXPECT_EQ(ReadGuestU32(kSortCount), 0u);
}

// The second stack back at its mark: released to the saved chunk when the gatherer took
// another, its top restored either way. Without bit 3 no actor is keyed, yet each pass draws
// the table.
TEST_F(HubTest, TheSecondStackReturnsToItsMark) {
    collect_moves_stack = true;
    Run();
    ASSERT_EQ(Only("release").size(), 1u);
    EXPECT_EQ(Only("release")[0].args, (std::vector<uint32_t>{0x0DE00000}));
    EXPECT_EQ(ReadGuestU32(kSecondStack), 0x0DE00010u);
    collect_moves_stack = false;
    FakeMany({{kCollect, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>&) {
                   WriteWords(kSecondStack, {0x0DE00090});
                   return 0u;
               })}});
    WriteWords(viewer + 2520, {0});
    lists.clear();
    calls.clear();
    Run();
    EXPECT_TRUE(Only("release").empty());
    EXPECT_EQ(ReadGuestU32(kSecondStack), 0x0DE00010u);
    EXPECT_TRUE(Only("queries").empty());
    EXPECT_EQ(Only("table").size(), 2u);
}

// Each guard block names itself when an exception passes it. The frame has no unwind step
// for the linked views' array: an exception passing from inside them (the search running
// every unwind registration it meets) only names the block, and the array is destroyed
// once, by the routine's own exit after the loop.
TEST_F(HubTest, GuardBlocksNameThemselves) {
    WriteWords(zone_object + 1200, {0x1000});
    const uint32_t head = MakeNode(1, 1, 0, 1, 0, 0), actor = ReadGuestU32(head);
    WriteWords(actor + 392, {0x200});
    WriteBytes(actor + 548, "\x01", 1);
    WriteBytes(actor + 757, "\x01", 1);
    lists[kPlainList] = head;
    ExpectGuardedRoutinesNameThemselves({
        {"set-up and linked views", 0x25b0e0, kCollect, [this] { Run(); }},
        {"view zone", 0x25b0c0, 0x2000 + 31, [this] { Run(); }},
        {"zone values again", 0x25b0b0, 0x1000 + 43, [this] { Run(); }},
        {"zones and passes", 0x25b000, kGlows, [this] { Run(); }},
    });

    WriteWords(kLinkedSwitch, {1});
    const uint32_t t = MakeZoneActor(other_class, 0), a = MakeZoneActor(other_class, 0);
    WriteWords(a + 1188, {t});
    SetZoneActor(1, a);
    SetZoneActor(2, t);
    FakeMany({{kUnrotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuards(c, false, true);
                   return 0u;
               })}});
    calls.clear();
    history.clear();
    Run();
    const std::vector<Call> destroyed = Only("destroy");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].args, (std::vector<uint32_t>{t}));
    EXPECT_EQ(destroyed[0].ret, 0x142646u);
    ExpectLines(history, {{0x229994, 0x25b0e0}});
}

// The blocks' name continuations, entered as the runtime enters them in the hub's frame:
// each appends its block's name (the plain form) and rethrows the exception in flight.
TEST_F(HubTest, NameContinuationsAppendTheirBlocksNameAndRethrow) {
    constexpr uint32_t kFrame = kStackTop - 0x400;
    for (auto [entry, name] : {std::pair{0x142664u, 0x25b0e0u}, {0x142991u, 0x25b0c0u}, {0x1429e5u, 0x25b0b0u},
                               {0x14301fu, 0x25b000u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        for (uint32_t off = 4; off <= 0x100; off += 4) WriteGuestU32(kFrame - off, 0x5100D000 + off);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, kFrame, kFrame - 0x200);
        ExpectLines(history, {{0x229994, name}});
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].return_address, entry + 0xf);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
        EXPECT_EQ(t.return_address, entry + 0x1b);
    }
}

}  // namespace TW_TEST_FILE_ID
