// The BSP view pass's set-up and walk: the early return, the assertions, the zone of the
// view, the hand-over to a linked zone, the box tests and their stagger, the walk's order
// and sides, the leaf actors and node items, the far-side cull, the trace lines and the
// entry inside the walk.
#include "bsp_pass_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace bsp_pass_test;

using WalkTest = BspPassTest;

struct AssertionStop {};

TEST_F(WalkTest, AModelWithoutNodesLeavesEverythingAsItWas) {
    nodes = {};
    Build();
    WriteGuestU32(kTraceSwitch, 1);
    WriteGuestU32(kVertexGlobals, 0x7E570000);
    const std::vector<uint32_t> global = ReadWords(kGlobalStack, 4), second = ReadWords(kSecondStack, 4);
    Run();
    EXPECT_EQ(ReadGuestU32(kCounter), 0x3000u);
    EXPECT_EQ(ReadWords(kGlobalStack, 4), global);
    EXPECT_EQ(ReadWords(kSecondStack, 4), second);
    EXPECT_EQ(ReadGuestU32(renderer + 48), 0xBAD00048u);
    EXPECT_EQ(ReadGuestU32(kTraceSwitch), 1u);
    EXPECT_EQ(ReadGuestU32(kVertexGlobals), 0x7E570000u);
    EXPECT_TRUE(world_casts.empty() && builds.empty() && chunk_calls.empty());
    // The guard's registration, the saved esp and the saved registers lie below its deepest
    // slot (ebp-380).
    const uint32_t ebp = kStackTop - 4 - 8, saved = ReadGuestU32(ebp - 16);
    EXPECT_EQ(ReadGuestU32(ebp - 8), 0x1a5300u);
    EXPECT_EQ(ReadWords(saved, 3), (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
    EXPECT_LE(saved + 12, ebp - 380);
}

struct BoundCase {
    uint32_t node_count, word140, expression, line;
};
class BoundsTest : public BspPassTest, public testing::WithParamInterface<BoundCase> {};
TEST_P(BoundsTest, TheModelsBoundsAreAssertedAndTheAssertionsDoNotReturn) {
    const BoundCase& c = GetParam();
    std::vector<RecordedCall> calls;
    Fake(kAssertFail, [this, &calls](GuestContext* g) {
        calls.push_back({ReadGuestU32(g->esp), ReadWords(g->esp + 4, 3)});
        throw AssertionStop{};
    });
    nodes = {NodeSpec{}};
    Build();
    WriteGuestU32(model + 92, c.node_count);
    WriteGuestU32(model + 140, c.word140);
    bool stopped = false;
    try {
        Run();
    } catch (const AssertionStop&) {
        stopped = true;
    }
    EXPECT_EQ(stopped, c.line != 0);
    if (c.line != 0) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{c.expression, kFileText, c.line}));
    } else {
        EXPECT_TRUE(calls.empty());
    }
}
INSTANTIATE_TEST_SUITE_P(Bounds, BoundsTest,
                         testing::Values(BoundCase{0x20001, 256000, kNodeCountText, 3654},
                                         BoundCase{0x20000, 256001, kWord140Text, 3655},
                                         BoundCase{0x20000, 256000, 0, 0}));

// Zone 0: table 0 is the view's table (its rows shared), every surface uses it whatever its
// node's zone bytes, no zone mask is tested, the box test gets table 0, portals are passed
// over; the set-up stores the vertex globals and the time of zone 0.
TEST_F(WalkTest, ViewZoneZeroUsesTableZeroForEverySurface) {
    surfaces = {SurfaceSpec{}, SurfaceSpec{0x4000000}};
    nodes.resize(2);
    nodes[0].zones = 0;
    nodes[0].box = 3;
    nodes[0].front = 1;
    nodes[0].front_zone = 5;
    nodes[1].zones = 0;
    nodes[1].surface = 1;
    nodes[1].front_zone = 6;
    Run();
    ASSERT_EQ(box_tests.size(), 1u);
    const uint32_t table0 = kZoneTables;
    EXPECT_EQ(box_tests[0].args[2], table0);
    EXPECT_EQ(box_tests[0].args[1], ReadGuestU32(model + 264) + 3 * 28);
    EXPECT_EQ(ReadWords(table0 + 12, 5), ReadWords(view_table + 12, 5));
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{0}));
    const std::vector<uint32_t> items = Items(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ReadGuestU32(items[0] + 8), 5u);
    // The surface took its area out of table 0, and so out of the view's rows.
    const std::vector<Row> rows = Rows(view_table);
    EXPECT_EQ(rows[0], (Row{{0, 16}}));
    EXPECT_EQ(rows[1], (Row{{0, 2}, {12, 16}}));
    EXPECT_EQ(rows[6], (Row{{0, 16}}));
    EXPECT_EQ(ReadWords(kVertexGlobals, 8),
              (std::vector<uint32_t>{model + 204, 0x19219219, model + 136, 0x12012012, 0x10410410,
                                     ReadGuestU32(model + 152), ReadGuestU32(model + 88), frame}));
    EXPECT_EQ(F(ZoneRecord(0) + 4), kTime);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x3001u);
    EXPECT_EQ(ReadGuestU32(renderer + 48), 0u);
}

// The viewing actor as an Actor3428 (its class registered on demand): its slot 224 gives
// the view's zone from the zone word and the model, its slot 232 filters each surface.
TEST_F(WalkTest, AnActor3428ViewerGivesTheZoneAndFiltersTheSurfaces) {
    WriteGuestU32(viewer + 36, class3428);
    WriteGuestU32(kClass3428, 0);
    std::vector<Call> registrations;
    Fake(kRegister3428, Cdecl(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
        registrations.push_back({ReadGuestU32(g->esp), a});
        return class3428;
    }));
    Fake(kLink3428, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
        EXPECT_EQ(ReadGuestU32(kClass3428), class3428);
        return 0u;
    }));
    zone_query_answer = 0x7712;  // zone 0x12
    nodes.resize(2);
    nodes[0].zones = 1ull << 0x12;
    nodes[0].front_zone = 0x12;
    nodes[0].coplanar = 1;
    nodes[1].zones = 1ull << 0x12;
    nodes[1].front_zone = 0x21;
    nodes[1].back_zone = 0x12;
    nodes[1].d = -1.0f;
    Build();
    // The filter passes node 0's surface over (al 0, other bytes set) and takes node 1's.
    WriteGuestU32(viewer_vtable + 232, FakeAt(Stdcall(3, [this](GuestContext* g, const std::vector<uint32_t>& a) {
        surface_filters.push_back({ReadGuestU32(g->esp), a});
        return a[0] == Node(0) ? 0xFFFFFF00u : 1u;
    })));
    Run();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].args, (std::vector<uint32_t>{kPackageText}));
    ASSERT_EQ(zone_queries.size(), 1u);
    EXPECT_EQ(zone_queries[0].args, (std::vector<uint32_t>{0x5A5A5A00u, model}));
    ASSERT_EQ(surface_filters.size(), 2u);
    const uint32_t surface = ReadGuestU32(model + 152);
    EXPECT_EQ(surface_filters[0].args, (std::vector<uint32_t>{Node(0), 0x12, surface}));
    EXPECT_EQ(surface_filters[1].args, (std::vector<uint32_t>{Node(1), 0x12, surface}));
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(F(ZoneRecord(0x12) + 4), kTime);
}

// The zone record of the view's zone holding a linked actor1664 with both links: the whole
// view goes to the renderer's child-view slot through the other end, and nothing else runs.
TEST_F(WalkTest, ALinkedZoneActorTakesTheWholeView) {
    WriteGuestU32(frame + 24, 0x5A5A5A04);
    nodes = {NodeSpec{}};
    Build();
    const uint32_t actor = MakeActor(1600, class1664), other = MakeActor(1600, class1664);
    WriteGuestU32(ZoneRecord(4), actor);
    WriteGuestU32(actor + 1556, other);
    WriteGuestU32(actor + 1560, 0x1E7E1000);
    WriteGuestU32(other + 1504, 0x27);
    for (uint32_t k = 0; k < 12; ++k) {
        WriteFloat(actor + 1508 + 4 * k, 0.25f * static_cast<float>(k) - 1.5f);
        WriteFloat(other + 1508 + 4 * k, 3.0f - 0.375f * static_cast<float>(k));
    }
    Run();
    ASSERT_EQ(children.size(), 1u);
    const ChildCall& c = children[0];
    EXPECT_EQ(std::vector<uint32_t>(c.args.begin(), c.args.begin() + 7),
              (std::vector<uint32_t>{frame, view_table, level, 0xFFFFFFFFu, 0x27, kOne, frame + 36}));
    EXPECT_EQ(c.args[8], 0u);
    // F1 the inverse of the other end's frame, F2 the view's frame through the zone actor's,
    // F3 = F2 through F1.
    const models::Frame48 f1 = models::ModelCoords48TransformFrame(FrameAt(other + 1508));
    const models::Frame48 f2 = TransformedCopy(FrameAt(frame + 52), FrameAt(actor + 1508));
    EXPECT_EQ(c.coords, FrameWords(TransformedCopy(f2, f1)));
    EXPECT_TRUE(builds.empty() && box_tests.empty());
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(ReadGuestU32(frame + 152 + 4 * k), 0u);
    EXPECT_EQ(F(ZoneRecord(4) + 4), kTime);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x3001u);
}

// The hand-over needs an actor1664 in the view's zone record with both its links set;
// otherwise the pass runs as usual (the zone actor seen as a plain actor).
struct HandOverCase {
    const char* what;
    bool actor1664;
    uint32_t other, level_object;
    bool handed_over;
};
class HandOverTest : public BspPassTest, public testing::WithParamInterface<HandOverCase> {};
TEST_P(HandOverTest, OnlyAnActor1664WithBothLinksTakesTheView) {
    const HandOverCase& c = GetParam();
    WriteGuestU32(frame + 24, 0x5A5A5A04);
    nodes = {NodeSpec{}};
    nodes[0].front_zone = 4;
    Build();
    const uint32_t actor = MakeActor(1600, c.actor1664 ? MakeClass(class1664) : MakeClass(MakeClass()));
    const uint32_t other = MakeActor(1600, class1664);
    WriteGuestU32(ZoneRecord(4), actor);
    WriteGuestU32(actor + 1556, c.other != 0 ? other : 0);
    WriteGuestU32(actor + 1560, c.level_object);
    Run();
    EXPECT_EQ(children.size(), c.handed_over ? 1u : 0u);
    EXPECT_EQ(builds.size(), c.handed_over ? 0u : 1u);
    EXPECT_EQ(Items(1).size(), c.handed_over ? 0u : 1u);
    EXPECT_EQ(F(ZoneRecord(4) + 4), kTime);
}
INSTANTIATE_TEST_SUITE_P(Cases, HandOverTest,
                         testing::Values(HandOverCase{"both links", true, 1, 0x1E7E1000, true},
                                         HandOverCase{"no other end", true, 0, 0x1E7E1000, false},
                                         HandOverCase{"no level object", true, 1, 0, false},
                                         HandOverCase{"not an actor1664", false, 1, 0x1E7E1000, false}));

// No box, surface or owner flag 0x1000, the no-occlusion switch, or the level's exemption
// object answering for the surface: the node is not tested, so never culled.
struct OcclusionCase {
    const char* what;
    int32_t box;
    uint32_t surface_flags, owner_flags, no_occlusion, exemption_answer;
    bool tested;
};
class OcclusionTest : public BspPassTest, public testing::WithParamInterface<OcclusionCase> {};
TEST_P(OcclusionTest, NodesTheBoxTestDoesNotCull) {
    const OcclusionCase& c = GetParam();
    surfaces = {SurfaceSpec{}, SurfaceSpec{}, SurfaceSpec{c.surface_flags}};
    nodes = {NodeSpec{}};
    nodes[0].box = c.box;
    nodes[0].surface = 2;
    box_visible[2] = 0;
    WriteGuestU32(owner + 152, c.owner_flags);
    WriteGuestU32(kNoOcclusion, c.no_occlusion);
    std::vector<uint32_t> asked;
    const uint32_t exemption = AllocData(8), vtable = AllocData(16);
    WriteGuestU32(exemption, vtable);
    WriteGuestU32(vtable + 12, FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        asked.push_back(a[0]);
        return c.exemption_answer;
    })));
    WriteGuestU32(level + 240, exemption);
    Run();
    EXPECT_EQ(box_tests.size(), c.tested ? 1u : 0u);
    EXPECT_EQ(builds.empty(), c.tested);
    EXPECT_EQ(ReadGuestU8(Node(0) + 59), c.tested ? 0x10 : 0);
    // The exemption object is asked only once the other exemptions did not hold.
    const bool asks = c.box >= 0 && c.surface_flags == 0 && c.owner_flags == 0 && c.no_occlusion == 0;
    EXPECT_EQ(asked, asks ? (std::vector<uint32_t>{2}) : (std::vector<uint32_t>{}));
}
INSTANTIATE_TEST_SUITE_P(Cases, OcclusionTest,
                         testing::Values(OcclusionCase{"tested", 2, 0, 0, 0, 0, true},
                                         OcclusionCase{"no box", -1, 0, 0, 0, 0, false},
                                         OcclusionCase{"surface 0x1000", 2, 0x1000, 0, 0, 0, false},
                                         OcclusionCase{"owner 0x1000", 2, 0, 0x1000, 0, 0, false},
                                         OcclusionCase{"switch", 2, 0, 0, 1, 0, false},
                                         OcclusionCase{"exempt", 2, 0, 0, 0, 0x100, false}));

// A node hidden at its last test is tested every frame; a visible one when the frame
// counter XOR its index is 0 in the low four bits. The test clears the hidden bit first; a
// failed test sets it and passes the subtree over, a passed one leaves it clear.
struct StaggerCase {
    uint32_t counter;
    uint8_t flags1, flags2;
    bool tested1, tested2;
};
class StaggerTest : public BspPassTest, public testing::WithParamInterface<StaggerCase> {};
TEST_P(StaggerTest, HiddenNodesAreTestedEveryFrameVisibleOnesEverySixteenth) {
    const StaggerCase& c = GetParam();
    nodes.resize(4);
    nodes[0].front = 1;
    nodes[0].back = 2;
    nodes[1].box = 0;
    nodes[1].flags = c.flags1;
    nodes[2].box = 1;
    nodes[2].flags = c.flags2;
    nodes[2].d = -1.0f;
    nodes[2].front = 3;  // culled with node 2 when its test fails
    box_visible[1] = 0;
    for (uint32_t k = 0; k < 4; ++k) scan_boxes[k] = {static_cast<int32_t>(4 * k), 0, static_cast<int32_t>(4 * k + 4), 2};
    WriteGuestU32(kFrameCounter, c.counter);
    Run();
    std::vector<uint32_t> tested;
    for (const Call& b : box_tests) tested.push_back((b.args[1] - ReadGuestU32(model + 264)) / 28 + 1);
    std::vector<uint32_t> expected;
    if (c.tested1) expected.push_back(1);
    if (c.tested2) expected.push_back(2);
    EXPECT_EQ(tested, expected);
    EXPECT_EQ(ReadGuestU8(Node(1) + 59), c.tested1 ? c.flags1 & ~0x10 : c.flags1);
    EXPECT_EQ(ReadGuestU8(Node(2) + 59), c.tested2 ? c.flags2 | 0x10 : c.flags2);
    std::vector<uint32_t> built{1, 0};
    if (!c.tested2) built.insert(built.end(), {2, 3});
    EXPECT_EQ(BuiltNodes(), built);
}
INSTANTIATE_TEST_SUITE_P(Cases, StaggerTest,
                         testing::Values(StaggerCase{0x71, 0x00, 0x10, true, true},
                                         StaggerCase{0x75, 0x00, 0x10, false, true},
                                         StaggerCase{0x73, 0x40, 0x00, false, false},
                                         StaggerCase{0x62, 0x10, 0x00, true, true},
                                         StaggerCase{0x8F2, 0x10, 0x10, true, true}));

// With a zone in play the box's rectangle, converted under the rounding control, is tested
// against the open spans of each listed zone the node's mask reaches; no overlap hides the
// node.
struct RectCase {
    std::vector<float> rect;
    uint16_t control;
    uint64_t mask;
    bool drawn;
};
class RectangleTest : public BspPassTest, public testing::WithParamInterface<RectCase> {};
TEST_P(RectangleTest, TheRectangleIsTestedAgainstTheZonesTheNodeReaches) {
    const RectCase& c = GetParam();
    WriteGuestU32(frame + 24, 0x5A5A5A09);
    nodes = {NodeSpec{}};
    nodes[0].zones = c.mask;
    nodes[0].front_zone = 9;
    nodes[0].box = 0;
    box_rects[0] = c.rect;
    ctx.fpu_control = c.control;
    Run();
    ASSERT_EQ(box_tests.size(), 1u);
    EXPECT_EQ(box_tests[0].args[2], 0u);  // a zone in play: no table for the box test
    EXPECT_EQ(builds.size(), c.drawn ? 1u : 0u);
    EXPECT_EQ(ReadGuestU8(Node(0) + 59), c.drawn ? 0 : 0x10);
}
// The view's zone 9 is open in rows 0 .. 7, columns 0 .. 15 (a right edge of 16 reaches
// past it); 15.5 rounds to 16 to nearest and chops to 15.
INSTANTIATE_TEST_SUITE_P(Cases, RectangleTest,
                         testing::Values(RectCase{{2.5f, 1.0f, 9.0f, 5.0f}, 0x37F, 1ull << 9, true},
                                         RectCase{{16.25f, 1.0f, 20.0f, 5.0f}, 0x37F, 1ull << 9, false},
                                         RectCase{{15.5f, 1.0f, 20.0f, 5.0f}, 0x37F, 1ull << 9, false},
                                         RectCase{{15.5f, 1.0f, 20.0f, 5.0f}, 0xF7F, 1ull << 9, true},
                                         RectCase{{2.5f, 1.0f, 9.0f, 5.0f}, 0x37F, (1ull << 9) | (1ull << 40), true}));

// A zone opened by a portal joins the box test: a node whose rectangle lies where an opaque
// surface took zone 1's spans away, but where the portal left zone 2 open, is still entered
// (the zones are tried in list order until one overlaps).
TEST_F(WalkTest, TheBoxTestTriesEveryZoneInPlay) {
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    surfaces = {SurfaceSpec{0x4000002}, SurfaceSpec{}};
    const uint64_t z1 = 1ull << 1, z2 = 1ull << 2;
    nodes.resize(4);
    // The portal into zone 2 and, coplanar with it, an opaque surface of zone 1 over the same box.
    nodes[0] = {.zones = z1, .surface = 0, .back = 2, .coplanar = 3, .back_zone = 2, .front_zone = 1};
    nodes[3] = {.zones = z1, .surface = 1, .front_zone = 1};
    nodes[2] = {.d = -1.0f, .zones = z1 | z2, .surface = 1, .box = 0, .back_zone = 2, .flags = 0x10};
    scan_boxes = {{0, {4, 2, 10, 6}}, {3, {4, 2, 10, 6}}, {2, {4, 2, 8, 4}}};
    box_rects[0] = {4.0f, 2.0f, 8.0f, 5.0f};
    Run();
    ASSERT_EQ(box_tests.size(), 1u);
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{0, 3, 2}));
    EXPECT_EQ(ReadGuestU8(Node(2) + 59), 0);
}

// Zones 32 to 63 are the high word of the 64-bit masks: a node only in another high zone
// is not entered.
TEST_F(WalkTest, ZonesAboveThirtyOneUseTheMasksHighWords) {
    WriteGuestU32(frame + 24, 0x5A5A5A00 | 40);
    nodes.resize(3);
    nodes[0] = {.zones = (1ull << 40) | (1ull << 3), .back = 2, .front = 1, .front_zone = 40};
    nodes[1] = {.zones = (1ull << 41) | (1ull << 8), .front_zone = 40};
    nodes[2] = {.d = -1.0f, .zones = 1ull << 40, .back_zone = 40};
    scan_boxes = {{0, {0, 0, 4, 2}}, {1, {4, 0, 8, 2}}, {2, {8, 0, 12, 2}}};
    Run();
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(F(ZoneRecord(40) + 4), kTime);
}

// Front to back: the near subtree, the node's own surfaces, then the far subtree. A side
// value equal to the tolerance is on the negative side; a missing near child goes straight
// to the node's surfaces, a missing far child ends with a pop.
TEST_F(WalkTest, TheWalkGoesFrontToBack) {
    nodes.resize(6);
    nodes[0] = {.d = 2.0f, .back = 2, .front = 1};
    nodes[1] = {.d = kTolerance, .back = 3, .front = 4};
    nodes[2] = {.d = -1.5f, .back = -1, .front = 5};
    nodes[3].d = 0.5f;
    nodes[4].d = 4.0f;
    nodes[5].d = 8.0f;
    for (NodeSpec& n : nodes) n.cut = 0;
    Run();
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{3, 1, 4, 0, 2, 5}));
    EXPECT_EQ(ReadGuestU32(kTraceSwitch), 0u);
}

// The root's side and its far-side cull against the models on planes that tell orders and
// ties apart: a normal and a view origin whose dot product's large terms cancel, distances
// that put the side value one or two f32 steps either side of the tolerance (or on it), and
// side-plane normals whose product with the factor lies a step either side of the
// tolerance. The walk builds the near child, then (unless the root's far side is culled)
// the root and the far child, each child's surface unless its own far side is culled.
TEST_F(WalkTest, SidesAndFarCullAgainstTheModels) {
    SeparatingInputs in(0x15c890u);
    SCOPED_TRACE(in.seed);
    nodes.resize(3);
    nodes[0] = {.back = 1, .front = 2};
    for (NodeSpec& n : nodes) n.cut = 0;
    Build();
    int fronts = 0, backs = 0, culls = 0;
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        float normal[3] = {in.Ordinary(-2, 2), in.Ordinary(-2, 2), in.Ordinary(-2, 2)}, view[3] = {0, 0, 0};
        if (in.Coin()) {
            const auto [a, b] = in.CancellingDot(3);
            for (int k = 0; k < 3; ++k) view[k] = a[k], normal[k] = b[k];
        } else {
            for (float& v : view) v = in.Ordinary(-4, 10);
        }
        for (uint32_t k = 0; k < 3; ++k) WriteFloat(frame + 52 + 4 * k, view[k]);
        const double dot = (static_cast<double>(normal[0]) * view[0] + static_cast<double>(normal[1]) * view[1]) +
                           static_cast<double>(normal[2]) * view[2];
        const float distance = in.NearF32(static_cast<float>(dot - kTolerance));
        WriteWords(Node(0), {W(normal[0]), W(normal[1]), W(normal[2]), W(distance)});
        // The side planes' normals along the node's: k (N . n) around the tolerance, or far off.
        const models::BspSide side = models::ModelBspNodeSide(frame, Node(0));
        const double factor = side.s == 1 ? kFrontFactor : kBackFactor;
        const double nn = (static_cast<double>(normal[0]) * normal[0] + static_cast<double>(normal[1]) * normal[1]) +
                          static_cast<double>(normal[2]) * normal[2];
        for (uint32_t j = 0; j < 4; ++j) {
            const float scale = in.Index(3) == 0 ? in.Ordinary() : in.NearF32(static_cast<float>(kTolerance / (factor * nn)));
            for (uint32_t k = 0; k < 3; ++k) WriteFloat(frame + 252 + 12 * j + 4 * k, normal[k] * scale);
        }
        const bool culled = models::ModelBspFarSideCulled(frame, Node(0), side.s);
        // A node's surface is built unless its far side is culled or it is seen from behind
        // past the back factor (the surfaces have no flags).
        const auto built = [&](uint32_t k) {
            const models::BspSide of = models::ModelBspNodeSide(frame, Node(k));
            return !models::ModelBspFarSideCulled(frame, Node(k), of.s) && !models::ModelBspBackSideSkipped(of, 0);
        };
        const uint32_t near = side.s == 1 ? 2 : 1, far = 3 - near;
        std::vector<uint32_t> want;
        if (built(near)) want.push_back(near);
        if (!culled) {
            if (!models::ModelBspBackSideSkipped(side, 0)) want.push_back(0);
            if (built(far)) want.push_back(far);
        }
        builds.clear();
        for (uint32_t k = 0; k < 3; ++k) WriteGuestU8(Node(k) + 59, 0);
        Run();
        EXPECT_EQ(BuiltNodes(), want) << "side value " << side.d;
        (side.s == 1 ? fronts : backs)++;
        culls += culled;
    }
    EXPECT_GT(fronts, 50);
    EXPECT_GT(backs, 50);
    EXPECT_GT(culls, 15);
}

// The far child is entered with the outside flag the near side's step kept for it (the
// node's cut clears it on the negative side, here there is no cut): its first list is seen
// with it. A surface of zone 0 in a view of zone 1 finds zone 0's table made empty at the
// set-up and is passed over.
TEST_F(WalkTest, TheFarChildKeepsItsOutsideFlagAndZoneZeroStartsEmpty) {
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    nodes.resize(3);
    nodes[0] = {.d = 2.0f, .back = 1, .front = 2, .front_zone = 0, .cut = 0};
    nodes[1] = {.d = -1.0f, .back_zone = 1, .front_zone = 1};
    nodes[2] = {.d = 3.0f, .back_zone = 1, .front_zone = 1};
    Build();
    WriteGuestU32(model + 312, 1);  // the root outside
    const uint32_t near_item = AddNodeItem(2, false), far_item = AddNodeItem(1, false);
    Run();
    // The root's surface lies in zone 0 (its byte on the view's side): not built.
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{2, 1}));
    std::map<uint32_t, uint32_t> outside;
    for (const Call& c : seen) outside[c.args[0]] = c.args[4];
    EXPECT_EQ(outside[near_item], 1u);
    EXPECT_EQ(outside[far_item], 1u);
}

// The leaves on the near and the far side give their actors (while the render interface's
// +96 and +88 and the viewer's zone flag 0x2 are all set). A node's first list is seen with
// its outside flag; a side's list is handed its zone's table when the child on that side is
// outside (the cut sets it on the positive side and clears it on the negative one) or the
// renderer asks for every side.
struct LeafCase {
    uint32_t word96, word88;
    uint8_t zone_flags;
    uint32_t every_side, root_outside;
    uint8_t cut, node_flags;
    bool leaves, near_opened, far_opened;
};
class LeavesTest : public BspPassTest, public testing::WithParamInterface<LeafCase> {};
TEST_P(LeavesTest, LeavesAndNodeItemsOfBothSides) {
    const LeafCase& c = GetParam();
    WriteGuestU32(render + 96, c.word96);
    WriteGuestU32(render + 88, c.word88);
    WriteGuestU8(viewer_zone + 1200, c.zone_flags);
    WriteGuestU32(renderer + 52, c.every_side);
    nodes = {NodeSpec{}};
    nodes[0].front_leaf = 7;
    nodes[0].back_leaf = 9;
    // In zone 0 both sides use table 0 whatever the node's zone bytes.
    nodes[0].front_zone = 6;
    nodes[0].back_zone = 5;
    nodes[0].cut = c.cut;
    nodes[0].flags = c.node_flags;
    leaf_actors[7] = {0xAC700007};
    Build();
    WriteGuestU32(model + 312, c.root_outside);
    scan_boxes[0].rejected = true;  // the surface leaves the zone's table open
    const uint32_t first = AddNodeItem(0, false), second = AddNodeItem(0, true);
    Run();
    if (c.leaves) {
        ASSERT_EQ(collects.size(), 2u);
        EXPECT_EQ(collects[0].args, (std::vector<uint32_t>{frame, model, 7}));
        EXPECT_EQ(collects[1].args, (std::vector<uint32_t>{frame, model, 9}));
    } else {
        EXPECT_TRUE(collects.empty());
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{first, owner, frame, 0, c.root_outside}));
    // Side s = 1: the near list is the first one, the far list the second.
    const uint32_t visible = ReadGuestU32(renderer + 48);
    std::vector<std::vector<uint32_t>> expected;
    if (c.near_opened) expected.push_back({first, owner, frame, kZoneTables, 0, visible});
    if (c.far_opened) expected.push_back({second, owner, frame, kZoneTables, 0, visible});
    ASSERT_EQ(opened.size(), expected.size());
    for (size_t k = 0; k < opened.size(); ++k) EXPECT_EQ(opened[k].args, expected[k]) << k;
}
INSTANTIATE_TEST_SUITE_P(Cases, LeavesTest,
                         testing::Values(LeafCase{1, 1, 0x02, 0, 0, 4, 0x00, true, true, false},
                                         LeafCase{0, 1, 0x02, 0, 0, 4, 0x00, false, true, false},
                                         LeafCase{1, 0, 0x02, 0, 0, 4, 0x00, false, true, false},
                                         LeafCase{1, 1, 0xFD, 0, 0, 4, 0x00, false, true, false},
                                         LeafCase{1, 1, 0x02, 1, 0, 4, 0x00, true, true, true},
                                         LeafCase{1, 1, 0x02, 0, 1, 4, 0x00, true, true, false},
                                         LeafCase{1, 1, 0x02, 0, 0, 0, 0x00, true, false, false},
                                         LeafCase{1, 1, 0x02, 0, 0, 4, 0x20, true, false, false},
                                         LeafCase{1, 1, 0x02, 0, 1, 0, 0x01, true, true, true}));

// Far-side cull: with k the front factor on the positive side and the back factor on the
// negative one, when k (N . n) is above the tolerance for all four side-plane normals N of
// the view, the node's surfaces and its far subtree are passed over.
struct CullCase {
    float d, z[4];
    bool culled;
};
class FarCullTest : public BspPassTest, public testing::WithParamInterface<CullCase> {};
TEST_P(FarCullTest, NodesFacingAwayFromEverySidePlaneLoseTheirFarSide) {
    const CullCase& c = GetParam();
    for (uint32_t j = 0; j < 4; ++j) WriteWords(frame + 252 + 12 * j, {0, 0, W(c.z[j])});
    nodes.resize(3);
    nodes[0] = {.d = c.d, .back = 1, .front = 2};
    nodes[0].normal[0] = nodes[0].normal[1] = 0.0f;
    // The children face along x, which no side plane culls.
    for (uint32_t k : {1u, 2u}) nodes[k].normal[0] = 1.0f, nodes[k].normal[1] = nodes[k].normal[2] = 0.0f;
    Run();
    const uint32_t near = c.d > 0 ? 2 : 1, far = c.d > 0 ? 1 : 2;
    EXPECT_EQ(BuiltNodes(), c.culled ? (std::vector<uint32_t>{near}) : (std::vector<uint32_t>{near, 0, far}));
}
INSTANTIATE_TEST_SUITE_P(Cases, FarCullTest,
                         testing::Values(CullCase{2.0f, {1, 1, 1, 1}, true}, CullCase{2.0f, {1, 1, 0.02f, 1}, false},
                                         CullCase{2.0f, {-1, -1, -1, -1}, false},
                                         CullCase{-1.0f, {-1, -1, -1, -1}, true},
                                         CullCase{-1.0f, {-1, -1, -1, 0.02f}, false},
                                         CullCase{-1.0f, {1, 1, 1, 1}, false}));

// The trace lines follow the node at 0x29b090 while the switch is on, on the log device;
// the pass clears the switch at its end.
struct TraceCase {
    const char* what;
    uint64_t mask;
    uint32_t visible;
    std::vector<float> rect;
    uint32_t followed;
    std::vector<uint32_t> formats;
};
class TraceTest : public BspPassTest, public testing::WithParamInterface<TraceCase> {};
TEST_P(TraceTest, TraceLinesForTheFollowedNode) {
    const TraceCase& c = GetParam();
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    WriteGuestU32(kTraceSwitch, 0x5);
    WriteGuestU32(kTraceNode, c.followed);
    nodes = {NodeSpec{}};
    nodes[0].zones = c.mask;
    nodes[0].box = 0;
    nodes[0].back = 0x33;  // only named in the side line
    nodes[0].front_zone = 1;
    box_visible[0] = c.visible;
    box_rects[0] = c.rect;
    Run();
    EXPECT_EQ(TraceFormats(), c.formats);
    for (const Call& l : logs) EXPECT_EQ(l.args[0], 0x00D1CE00u);
    if (!logs.empty() && logs.back().args[1] == kTraceSide) {
        EXPECT_EQ(std::vector<uint32_t>(logs.back().args.begin() + 2, logs.back().args.end()),
                  (std::vector<uint32_t>{1, 0xFFFFFFFFu}));
    }
    EXPECT_EQ(ReadGuestU32(kTraceSwitch), 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceTest,
    testing::Values(TraceCase{"no zone", 1ull << 2, 1, {2, 1, 10, 5}, 0, {kTraceNoZone}},
                    TraceCase{"box failed", 1ull << 1, 0, {2, 1, 10, 5}, 0, {kTraceBoxTest, kTraceBoxFailed}},
                    TraceCase{"no overlap", 1ull << 1, 1, {20, 1, 30, 5}, 0, {kTraceBoxTest, kTraceNoOverlap}},
                    TraceCase{"side", 1ull << 1, 1, {2, 1, 10, 5}, 0, {kTraceBoxTest, kTraceSide}},
                    TraceCase{"another node", 1ull << 1, 0, {2, 1, 10, 5}, 7, {}}));

// The entry at 0x15cf1d: the failed box test's trace call with its format already pushed
// (no trace condition), then the node marked hidden and the walk popped: a root record
// ends the pass.
TEST_F(WalkTest, TheEntryAtTheFailedBoxTraceHidesTheNodeAndPops) {
    nodes.resize(2);
    nodes[1].flags = 0x08;
    Build();
    PrepareCall({frame});
    const uint32_t old_head = ReadGuestU32(kpcr);
    // The frame of a running pass: saved ebp, the registration, the locals, the saved
    // registers, then the format.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    const uint32_t ebp = ctx.esp;
    WriteWords(ebp - 12, {old_head, 0x1a5300, 0});
    WriteGuestU32(kpcr, ebp - 12);
    const uint32_t record = AllocData(24);
    WriteWords(record, {1, 0xFFFFFFFF, 0, 0, 1, 0});
    WriteGuestU32(ebp - kSlotRenderer, renderer);
    WriteGuestU32(ebp - kSlotModel, model);
    WriteGuestU32(ebp - kSlotRecord, record);
    WriteGuestU32(ebp - kSlotNode, 1);
    ctx.esp = ebp - kFrameBottom;
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    WriteGuestU32(ebp - 16, ctx.esp);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kTraceBoxFailed);
    ctx.ebp = ebp;
    ctx.esi = renderer;
    ctx.edi = frame;
    ctx.eax = ctx.ecx = ctx.edx = ctx.ebx = 0xEEEEEEEE;
    WriteGuestU32(kTraceSwitch, 1);
    WriteGuestU32(kTraceNode, 0x99);  // the entry writes the line whatever the condition
    LookupGuestFunction(kPassFailedBoxTrace)(&ctx);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(logs[0].args.begin(), logs[0].args.begin() + 2),
              (std::vector<uint32_t>{0x00D1CE00, kTraceBoxFailed}));
    EXPECT_EQ(ReadGuestU8(Node(1) + 59), 0x18);
    EXPECT_EQ(ReadGuestU8(Node(0) + 59), 0);
    EXPECT_EQ(ReadGuestU32(kTraceSwitch), 0u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), old_head);
    EXPECT_TRUE(builds.empty());
}

// cast_to_actor1484_b: the object when its class chain holds the class (registered and
// linked on first use), else 0; 0 gives 0; while the class global stays 0 any object.
TEST_F(WalkTest, TheActor1484Cast) {
    const uint32_t derived = MakeClass(class1484), other = MakeClass(MakeClass());
    const uint32_t a = MakeActor(64, derived), b = MakeActor(64, other);
    EXPECT_EQ(CallCdecl(kCast1484, {a}), a);
    EXPECT_EQ(CallCdecl(kCast1484, {b}), 0u);
    EXPECT_EQ(CallCdecl(kCast1484, {0}), 0u);
    WriteGuestU32(kClass1484, 0);
    int registered = 0;
    Fake(kRegister1484, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& args) {
        EXPECT_EQ(args[0], kPackageText);
        ++registered;
        return 0u;
    }));
    Fake(kLink1484, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    EXPECT_EQ(CallCdecl(kCast1484, {b}), b);
    EXPECT_EQ(registered, 1);
}

// With the switch word set, the first actor of the level's array that is an actor1484_b is
// looked for (the others one by one before it); it is the sky object then.
TEST_F(WalkTest, TheSwitchLooksForTheFirstActor1484) {
    const uint32_t plain = MakeActor(1300, MakeClass()), sky = MakeActor(1300, class1484),
                   later = MakeActor(1300, class1484);
    const uint32_t actors = AllocData(16);
    WriteWords(actors, {0, plain, sky, later});
    WriteWords(level + 40, {actors, 4});
    WriteGuestU32(kEditSwitch, 1);
    WriteGuestU8(sky + 548, 0x3C);
    surfaces = {SurfaceSpec{0x80}};
    nodes = {NodeSpec{}};
    Run();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].args[4], 0x3Cu);
}

}  // namespace TW_TEST_FILE_ID
