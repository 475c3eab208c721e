// The BSP view pass's surfaces: which are built and turned round, the zone each uses (and
// zone numbers past the tables), a model's three draw lists, polygon blocks, child views and
// counts against lists written out from the steps, the items merged in span mode, portals
// linked and unlinked, openings from deep views, the pass ending when the last zone is
// covered, and the edge normals against their model.
#include "bsp_pass_fixture.h"

#include <random>

namespace TW_TEST_FILE_ID {
using namespace bsp_pass_test;

using SurfaceTest = BspPassTest;

struct OrientationCase {
    const char* what;
    uint32_t sign;
    float d;
    uint32_t flags, zone, skip20;
    bool built, reversed;
};
class OrientationTest : public BspPassTest, public testing::WithParamInterface<OrientationCase> {};

// A mirrored view turns every polygon round, except a two-sided or portal surface seen from
// behind, which is turned round in a view that is not mirrored; surfaces seen from behind
// further than the back factor are passed over unless two-sided or portals, flag 0x20 ones
// while the switch is set, and portals in zone 0.
TEST_P(OrientationTest, WhichSurfacesAreBuiltAndTurnedRound) {
    const OrientationCase& c = GetParam();
    WriteGuestU32(frame + 24, 0x5A5A5A00 | c.zone);
    WriteGuestU32(frame + 32, c.sign);
    WriteGuestU32(kSkip20, c.skip20);
    surfaces = {SurfaceSpec{c.flags}};
    nodes = {NodeSpec{}};
    nodes[0].d = c.d;
    nodes[0].zones = 1ull << c.zone;
    nodes[0].back_zone = nodes[0].front_zone = static_cast<uint8_t>(c.zone);
    std::vector<uint32_t> v;
    for (uint32_t k = 0; k < 5; ++k) v.push_back(AllocData(52));
    polygons[0] = v;
    Run();
    ASSERT_EQ(builds.size(), c.built ? 1u : 0u);
    if (!c.built) return;
    EXPECT_EQ(builds[0].args[2], c.flags);
    ASSERT_EQ(scans.size(), 1u);
    std::vector<uint32_t> expected = v;
    if (c.reversed) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(std::vector<uint32_t>(scans[0].begin() + 3, scans[0].end()), expected);
    EXPECT_EQ(std::vector<uint32_t>(scans[0].begin(), scans[0].begin() + 3),
              (std::vector<uint32_t>{static_cast<uint32_t>(kRows), 5, 0}));
}
INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationTest,
    testing::Values(OrientationCase{"front", kOne, 2.0f, 0, 0, 0, true, false},
                    OrientationCase{"front, mirrored", kMirrored, 2.0f, 0, 0, 0, true, true},
                    OrientationCase{"back", kOne, -1.0f, 0, 0, 0, true, false},
                    OrientationCase{"back, mirrored", kMirrored, -1.0f, 0, 0, 0, true, true},
                    OrientationCase{"two-sided back", kOne, -1.0f, 0x100, 0, 0, true, true},
                    OrientationCase{"two-sided back, mirrored", kMirrored, -1.0f, 0x100, 0, 0, true, false},
                    OrientationCase{"two-sided front", kOne, 2.0f, 0x100, 0, 0, true, false},
                    OrientationCase{"portal back", kOne, -1.0f, 0x4000000, 1, 0, true, true},
                    OrientationCase{"at the tolerance", kOne, kTolerance, 0x100, 0, 0, true, true},
                    OrientationCase{"beyond the back factor", kOne, -2.0f, 0, 0, 0, false, false},
                    OrientationCase{"at the back factor", kOne, kBackFactor, 0, 0, 0, true, false},
                    OrientationCase{"two-sided beyond it", kOne, -2.0f, 0x100, 0, 0, true, true},
                    OrientationCase{"portal beyond it", kOne, -2.0f, 0x4000000, 1, 0, true, true},
                    OrientationCase{"flag 0x20, switch on", kOne, 2.0f, 0x20, 0, 1, false, false},
                    OrientationCase{"flag 0x20, switch off", kOne, 2.0f, 0x20, 0, 0, true, false},
                    OrientationCase{"portal in zone 0", kOne, 2.0f, 0x4000000, 0, 0, false, false}));

struct ZoneCase {
    const char* what;
    uint32_t view_zone;
    uint8_t side_zone, far_zone;
    uint32_t flags;
    bool built, drawn, opened;
};
class SurfaceZoneTest : public BspPassTest, public testing::WithParamInterface<ZoneCase> {};

// The zone of a surface is its node's byte on the view's side (masked to 0 in zone 0), or
// the view's own with flag 0x10; a zone without spans passes the surface over. Zone numbers
// come from the level data, below 64: one past the 64 tables selects none and nothing is
// written or drawn for it (a portal to it opens nothing).
TEST_P(SurfaceZoneTest, TheZoneASurfaceUses) {
    const ZoneCase& c = GetParam();
    WriteGuestU32(frame + 24, 0x5A5A5A00 | c.view_zone);
    surfaces = {SurfaceSpec{c.flags}};
    nodes.resize(2);
    nodes[0].front_zone = c.side_zone;
    nodes[0].back_zone = c.far_zone;
    nodes[0].zones = ~0ull;
    nodes[0].coplanar = 1;
    nodes[1].front_zone = static_cast<uint8_t>(c.view_zone);
    nodes[1].surface = 0;
    surfaces.push_back(SurfaceSpec{});
    nodes[1].surface = 1;
    scan_boxes[1] = {0, 6, 16, 8};
    Build();
    const uint32_t item = AddNodeItem(0, false);
    const std::vector<uint32_t> zone_words = ReadWords(model + 332 + 24 * 64, 0x100 / 4);
    Run();
    EXPECT_EQ(builds.size() == 2, c.built);
    EXPECT_EQ(Items(1).size() + Items(2).size(), c.drawn ? 2u : 1u);
    // Node 1 in the view's zone is drawn whatever happened to node 0.
    ASSERT_FALSE(Items(1).empty());
    EXPECT_EQ(ReadGuestU32(Items(1)[0]), 1u);
    // Past the 64 zone records nothing is written.
    EXPECT_EQ(ReadWords(model + 332 + 24 * 64, 0x100 / 4), zone_words);
    // The near side's items get the zone's table when it has spans.
    const uint8_t near_zone = c.view_zone != 0 ? c.side_zone : 0;
    if (c.opened) {
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].args[0], item);
        EXPECT_EQ(opened[0].args[3], kZoneTables + 32 * near_zone);
    } else {
        EXPECT_TRUE(opened.empty());
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceZoneTest,
    testing::Values(ZoneCase{"the view's zone", 3, 3, 0, 0, true, true, true},
                    ZoneCase{"a closed zone", 3, 4, 0, 0, false, false, false},
                    ZoneCase{"a closed zone, flag 0x10", 3, 4, 0, 0x10, true, true, false},
                    ZoneCase{"zone 0 masks every byte", 0, 9, 0, 0, true, true, true},
                    ZoneCase{"zone 70", 3, 70, 0, 0, false, false, false},
                    ZoneCase{"zone 70 in view zone 0", 0, 70, 0, 0, false, false, true},
                    ZoneCase{"a portal to zone 70", 3, 3, 70, 0x4000002, true, false, true}));

// A view zone of 70: no record or table is touched and the walk ends at its root.
TEST_F(SurfaceTest, AViewZonePastTheTablesDrawsNothing) {
    WriteGuestU32(frame + 24, 0x5A5A5A00 | 70);
    nodes = {NodeSpec{}};
    Build();
    const std::vector<uint32_t> model_words = ReadWords(model + 332, (2048 - 332) / 4);
    WriteGuestU32(kTraceSwitch, 1);
    Run();
    EXPECT_TRUE(builds.empty());
    EXPECT_EQ(ReadWords(model + 332, (2048 - 332) / 4), model_words);
    EXPECT_EQ(ReadGuestU32(kTraceSwitch), 0u);
}

// The model of the pass: the view in zone 1; the root's plain surface 0 (with a material)
// and its coplanar node 3 with the same surface and zone; a mirror in front of it; a portal
// behind it into zone 2, where a sky surface and a plain one lie. The draw lists, polygon
// blocks, child views, counts and zone tables below are written out from the steps.
TEST_F(SurfaceTest, TheModelsDrawListsBlocksChildViewsAndCounts) {
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    WriteGuestU32(owner + 152, 0x40000);
    const uint32_t m0 = AllocData(160), second = AllocData(8), m4 = AllocData(160);
    WriteGuestU32(m0 + 4, 0x123);
    WriteGuestU32(m0 + 44, second);
    WriteGuestU32(m0 + 140, 0x200);
    WriteGuestU32(second + 4, 0x5);
    WriteGuestU32(m4 + 4, 0x77);
    WriteGuestU32(m4 + 44, 0);
    WriteGuestU32(m4 + 140, 0);
    surfaces = {SurfaceSpec{0, m0}, SurfaceSpec{0x8000000}, SurfaceSpec{0x4000002}, SurfaceSpec{0x80},
                SurfaceSpec{0, m4}};
    const uint64_t z1 = 1ull << 1, z2 = 1ull << 2;
    nodes.resize(6);
    nodes[0] = {.zones = z1 | z2, .surface = 0, .back = 2, .front = 1, .coplanar = 3, .front_zone = 1};
    nodes[1] = {.zones = z1, .surface = 1, .front_zone = 1, .front_leaf = 11};
    nodes[2] = {.zones = z1 | z2, .surface = 2, .back = 4, .back_zone = 2, .front_zone = 1};
    nodes[3] = {.d = 3.0f, .zones = z1 | z2, .surface = 0, .front_zone = 1};
    nodes[4] = {.zones = z2, .surface = 3, .coplanar = 5, .front_zone = 2};
    nodes[5] = {.zones = z2, .surface = 4, .front_zone = 2};
    scan_boxes = {{1, {0, 0, 4, 2}}, {0, {4, 0, 8, 2}}, {3, {4, 2, 8, 4}},
                  {2, {8, 0, 16, 4}}, {4, {8, 0, 12, 2}}, {5, {12, 0, 16, 4}}};
    const uint32_t a1 = 0xAC710001, a2 = 0xAC710002;
    leaf_actors[11] = {a1, a2};
    sphere_accepts = {a1};
    Build();
    const uint32_t zone2 = MakeActor(1300, MakeClass()), sky = AllocData(700);
    WriteGuestU32(zone2 + 4, 0x22);
    WriteGuestU32(zone2 + 1188, sky);
    WriteGuestU32(ZoneRecord(2), zone2);
    WriteGuestU8(sky + 548, 0x3D);
    WriteWords(sky + 620, {W(10.5f), W(-20.25f), W(3.0f), 0x100, 0xFFFFFE00, 0x40});
    std::vector<float> view(12);
    for (uint32_t k = 0; k < 12; ++k) view[k] = F(frame + 52 + 4 * k);
    // The mirror's frame from the real reflection, of a copy of the view's frame.
    const uint32_t copy = AllocData(48), mirrored = AllocData(48);
    for (uint32_t k = 0; k < 12; ++k) WriteFloat(copy + 4 * k, view[k]);
    CallThiscall(kMirror, copy, {mirrored, Node(1)});
    const std::vector<uint32_t> mirrored_frame = ReadWords(mirrored, 12);
    Run();

    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{1, 0, 3, 2, 4, 5}));
    const std::vector<uint32_t> list0 = Items(0), list1 = Items(1), list2 = Items(2);
    ASSERT_EQ(list0.size(), 1u);
    ASSERT_EQ(list1.size(), 2u);
    ASSERT_EQ(list2.size(), 1u);
    struct Expected {
        uint32_t item, node, surface, zone, key, flags, zone_actor;
    };
    const Expected expected[] = {
        {list0[0], 1, 1, 1, 0xA8000000, 0x88040001, world},
        {list1[0], 5, 4, 2, 0x88000077, 0x40000, zone2},
        {list1[1], 0, 0, 1, 0xA8005123, 0x40200, world},
        {list2[0], 2, 2, 1, 0xA8000000, 0x4040002, world},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.node);
        EXPECT_EQ(ReadWords(e.item, 5), (std::vector<uint32_t>{e.node, e.surface, e.zone, e.key, e.flags}));
        EXPECT_EQ(ReadGuestU32(e.item + 52), e.zone_actor);
        EXPECT_EQ(ReadGuestU32(e.item + 60), 0u);
        // The actor accepted by the sphere test, once.
        const uint32_t entry = ReadGuestU32(e.item + 64);
        ASSERT_NE(entry, 0u);
        EXPECT_EQ(ReadWords(entry, 2), (std::vector<uint32_t>{a1, 0}));
    }
    // The polygon blocks: the node, its vertex count and the vertex list the scan saw; the
    // root's item has node 3's block in front of its own.
    const auto block_of = [&](uint32_t block, uint32_t node, size_t scan) {
        SCOPED_TRACE(node);
        ASSERT_NE(block, 0u);
        EXPECT_EQ(ReadGuestU32(block + 4), node);
        EXPECT_EQ(ReadGuestU32(block + 12), 4u);
        EXPECT_EQ(ReadWords(block + 16, 4), std::vector<uint32_t>(scans[scan].begin() + 3, scans[scan].end()));
    };
    block_of(ReadGuestU32(list0[0] + 68), 1, 0);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(list0[0] + 68)), 0u);
    const uint32_t root_blocks = ReadGuestU32(list1[1] + 68);
    block_of(root_blocks, 3, 2);
    block_of(ReadGuestU32(root_blocks), 0, 1);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(root_blocks)), 0u);
    block_of(ReadGuestU32(list2[0] + 68), 2, 3);
    block_of(ReadGuestU32(list1[0] + 68), 5, 5);
    // Counts: five surfaces taken into items (the sky opened a view instead), four items.
    EXPECT_EQ(ReadGuestU32(renderer + 120), 1005u);
    EXPECT_EQ(ReadGuestU32(renderer + 124), 2004u);
    // The spheres: both records for every new item (the later first), then only the one not
    // yet on the root's item for node 3; each with the four edge normals.
    std::vector<uint32_t> sphere_actors;
    for (const Call& s : spheres) {
        sphere_actors.push_back(ReadGuestU32(s.args[0] + 12));
        EXPECT_EQ(s.args[1], 4u);
        EXPECT_EQ(s.args[2], kNormals);
    }
    EXPECT_EQ(sphere_actors, (std::vector<uint32_t>{a2, a1, a2, a1, a2, a2, a1, a2, a1}));

    ASSERT_EQ(children.size(), 2u);
    // The mirror: its moved area, zone 1, the sign turned, the plane of the node seen from
    // the view's axes turned to face it, the reflected frame and the scan's box.
    const ChildCall& mirror = children[0];
    EXPECT_EQ(std::vector<uint32_t>(mirror.args.begin() + 2, mirror.args.begin() + 6),
              (std::vector<uint32_t>{level, 0, 1, kMirrored}));
    EXPECT_EQ(mirror.area_first, 0);
    EXPECT_EQ(mirror.area, (std::vector<Row>{{{0, 4}}, {{0, 4}}}));
    {
        const std::array<float, 4> plane = models::ModelBspMirrorClipPlane(frame, Node(1));
        EXPECT_EQ(mirror.plane, (std::vector<uint32_t>{W(plane[0]), W(plane[1]), W(plane[2]), W(plane[3])}));
    }
    EXPECT_EQ(mirror.coords, mirrored_frame);
    EXPECT_EQ(mirror.rect, (std::vector<float>{0, 0, 4, 2}));
    // The sky: its area, the sky object's zone byte, the view's sign and clip plane, the view
    // frame with its origin at zero, unrotated by the sky's rotator and moved to its place.
    const ChildCall& s = children[1];
    EXPECT_EQ(std::vector<uint32_t>(s.args.begin() + 2, s.args.begin() + 7),
              (std::vector<uint32_t>{level, 0, 0x3D, kOne, frame + 36}));
    EXPECT_EQ(s.area_first, 0);
    EXPECT_EQ(s.area, (std::vector<Row>{{{8, 12}}, {{8, 12}}}));
    EXPECT_EQ(s.coords, FrameWords(models::ModelBspSkyFrame(frame, sky)));
    EXPECT_EQ(s.rect, (std::vector<float>{8, 0, 12, 2}));
    // The view's zone keeps what the opaque surfaces left (its rows are the view's); zone 2
    // was opened with the portal's area, less the sky's and the plain surface's.
    EXPECT_EQ(Rows(view_table), (std::vector<Row>{{{8, 16}}, {{8, 16}}, {{0, 4}, {8, 16}}, {{0, 4}, {8, 16}},
                                                  {{0, 16}}, {{0, 16}}, {{0, 16}}, {{0, 16}}}));
    EXPECT_EQ(Rows(kZoneTables + 32 * 2), (std::vector<Row>{{}, {}, {{8, 12}}, {{8, 12}}}));
    EXPECT_EQ(F(ZoneRecord(1) + 4), kTime);
    EXPECT_EQ(F(ZoneRecord(2) + 4), kTime);
    EXPECT_EQ(ReadGuestU8(kNormalsInit), 0xA7);
    for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(ReadGuestU8(Node(n) + 59), 0) << n;
}

// With the render interface's span mode the items keep their areas: a second polygon of the
// same surface and zone actor joins the first item's area (its table built on the global
// stack and given back), and the actors seen are added once.
TEST_F(SurfaceTest, SpanModeMergesTheAreasOfOneSurfaceAndZone) {
    WriteGuestU32(render + 80, 1);
    nodes.resize(3);
    nodes[0] = {.front = 2, .coplanar = 1, .front_zone = 4};
    nodes[1] = {.d = 6.0f, .front_zone = 4};
    nodes[2] = {.surface = 1, .front_leaf = 3};
    surfaces.resize(2);
    scan_boxes = {{2, {0, 6, 16, 8}}, {0, {2, 1, 6, 3}}, {1, {6, 1, 10, 3}}};
    const uint32_t a1 = 0xAC720001, a2 = 0xAC720002;
    leaf_actors[3] = {a1, a2};
    sphere_accepts = {a1};
    Run();
    const std::vector<uint32_t> items = Items(1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(ReadGuestU32(items[0]), 0u);
    EXPECT_EQ(ReadGuestU32(items[0] + 20 + 16), kSecondStack);
    EXPECT_EQ(Rows(items[0] + 20), (std::vector<Row>{{{2, 10}}, {{2, 10}}}));
    EXPECT_EQ(ReadWords(ReadGuestU32(items[0] + 64), 2), (std::vector<uint32_t>{a1, 0}));
    EXPECT_EQ(ReadGuestU32(renderer + 120), 1003u);
    EXPECT_EQ(ReadGuestU32(renderer + 124), 2002u);
    std::vector<uint32_t> sphere_actors;
    for (const Call& s : spheres) sphere_actors.push_back(ReadGuestU32(s.args[0] + 12));
    EXPECT_EQ(sphere_actors, (std::vector<uint32_t>{a2, a1, a2, a1, a2}));
    EXPECT_EQ(slot_reserves.size(), 2u);
    for (const Call& r : slot_reserves) EXPECT_EQ(r.args, (std::vector<uint32_t>{8, kSecondStack, 1, 8}));
}

struct PortalCase {
    const char* what;
    float d;
    bool links_set, script_links, script_half;
    uint32_t depth, flags, span_mode;
    bool child, item;
};
class PortalTest : public BspPassTest, public testing::WithParamInterface<PortalCase> {};

// A zone portal whose far zone's actor is a linked actor1664 (its script run first while a
// link is 0) opens a child view through the other end and is drawn in list 0; links that
// stay 0, or a view three deep, open the zone in the same walk instead.
TEST_P(PortalTest, ZonePortals) {
    const PortalCase& c = GetParam();
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    WriteGuestU32(frame + 28, c.depth);
    WriteGuestU32(render + 80, c.span_mode);
    surfaces = {SurfaceSpec{}, SurfaceSpec{}, SurfaceSpec{c.flags}};
    nodes.resize(2);
    // The view's side of the portal in zone 1, the far side in zone 2.
    const bool front = c.d > 0;
    nodes[0] = {.d = c.d, .zones = 1ull << 1, .surface = 2, .back = front ? 1 : -1, .front = front ? -1 : 1,
                .back_zone = static_cast<uint8_t>(front ? 2 : 1), .front_zone = static_cast<uint8_t>(front ? 1 : 2)};
    nodes[1] = {.zones = 1ull << 2, .front_zone = 2};
    scan_boxes = {{0, {4, 2, 10, 6}}, {1, {0, 0, 16, 8}}};
    Build();
    const uint32_t vtable = AllocData(32), portal = MakeActor(1600, class1664), other = MakeActor(1600, class1664);
    WriteGuestU32(portal, vtable);
    WriteGuestU32(ZoneRecord(2), portal);
    WriteGuestU32(other + 1504, 0x33);
    // The links as the portal actor holds them: both set, or both 0 until its script runs.
    WriteWords(portal + 1556, {c.links_set ? other : 0u, c.links_set ? 0x1E7E1000u : 0u});
    WriteGuestU32(vtable + 16, FakeAt(Stdcall(3, [&](GuestContext* g, const std::vector<uint32_t>& a) {
        script_runs.push_back({ReadGuestU32(g->esp), {g->ecx, a[0], a[1], a[2]}});
        if (c.script_links) WriteWords(portal + 1556, {other, 0x1E7E1000});
        if (c.script_half) WriteGuestU32(portal + 1556, other);
        return 0u;
    })));
    for (uint32_t k = 0; k < 12; ++k) {
        WriteFloat(portal + 1508 + 4 * k, 0.5f * static_cast<float>(k) + 0.25f);
        WriteFloat(other + 1508 + 4 * k, -1.0f - 0.125f * static_cast<float>(k));
    }
    Run();
    if (c.links_set) {
        EXPECT_TRUE(script_runs.empty());
    } else {
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].args, (std::vector<uint32_t>{portal, 0x5C817, 0}));
        ASSERT_EQ(script_runs.size(), 1u);
        EXPECT_EQ(script_runs[0].args, (std::vector<uint32_t>{portal, 0xF0F0F0F0, 0, 0}));
    }
    ASSERT_EQ(children.size(), c.child ? 1u : 0u);
    if (c.child) {
        const ChildCall& k = children[0];
        EXPECT_EQ(std::vector<uint32_t>(k.args.begin() + 2, k.args.begin() + 6),
                  (std::vector<uint32_t>{0x1E7E1000, 2, 0x33, kOne}));
        EXPECT_EQ(k.args[8], 0u);
        EXPECT_EQ(k.area, (std::vector<Row>{{{4, 10}}, {{4, 10}}, {{4, 10}}, {{4, 10}}}));
        // Seen from the negative side the node's plane as it is, from the positive side
        // negated, through the view's frame.
        const std::array<float, 4> plane =
            PlaneThroughFrame(models::ModelBspPortalPlane(Node(0), front ? 1 : 0), FrameAt(frame + 52));
        EXPECT_EQ(k.plane, (std::vector<uint32_t>{W(plane[0]), W(plane[1]), W(plane[2]), W(plane[3])}));
        const models::Frame48 through = TransformedCopy(FrameAt(frame + 52), FrameAt(portal + 1508));
        EXPECT_EQ(k.coords,
                  FrameWords(TransformedCopy(through, models::ModelCoords48TransformFrame(FrameAt(other + 1508)))));
    }
    // The zone behind is opened in this walk only without a child view.
    EXPECT_EQ(BuiltNodes(), c.child ? (std::vector<uint32_t>{0}) : (std::vector<uint32_t>{0, 1}));
    if (!c.child) {
        EXPECT_EQ(F(ZoneRecord(2) + 4), kTime);
    }
    const std::vector<uint32_t> portal_items = Items(c.child ? 0 : 2);
    if (c.item) {
        ASSERT_FALSE(portal_items.empty());
        EXPECT_EQ(ReadGuestU32(portal_items.back()), 0u);
        EXPECT_EQ(ReadGuestU32(portal_items.back() + 16), c.flags | (c.child ? 0x80000000u : 0u));
    } else {
        EXPECT_TRUE(Items(0).empty() && Items(2).empty());
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, PortalTest,
    testing::Values(PortalCase{"linked", -1.0f, true, false, false, 0, 0x4000002, 0, true, true},
                    PortalCase{"linked, seen from the front", 2.0f, true, false, false, 0, 0x4000002, 0, true, true},
                    PortalCase{"linked by its script", -1.0f, false, true, false, 0, 0x4000002, 0, true, true},
                    PortalCase{"half linked by its script", -1.0f, false, false, true, 0, 0x4000002, 0, false, true},
                    PortalCase{"three deep", -1.0f, true, false, false, 3, 0x4000002, 0, false, true},
                    PortalCase{"linked, flag 0x1, span mode", -1.0f, true, false, false, 0, 0x4000003, 1, true, false},
                    PortalCase{"linked, flag 0x1", -1.0f, true, false, false, 0, 0x4000003, 0, true, true},
                    PortalCase{"unlinked, flag 0x1", -1.0f, false, false, false, 0, 0x4000003, 0, false, false}));

struct SpecialCase {
    const char* what;
    uint32_t flags, mirrors, view_mode, depth, every_side;
    uint8_t far_zone;
    bool sky_object;
    uint32_t child;  // 0: no child view, else the sign word it gets
    bool rect;       // the child gets the scan's box
    int list;        // -1: no item
    uint32_t item_flags;
    bool zone_opened;
};
class SpecialCaseTest : public BspPassTest, public testing::WithParamInterface<SpecialCase> {};

// The special cases in order, each falling through to the next when it does not apply: a
// mirror the render interface cannot show (flag 0x4, +100 0) is drawn in list 1 without its
// view; a mirror with draw-mode bits opens its view and is drawn in list 0 as it is; a zone
// portal in the zone-colour view mode without draw-mode bits, one without them in any mode,
// or one whose far zone is 0 is drawn like a plain surface; with draw-mode bits it opens its
// zone. A sky surface without a sky object is drawn as a plain one. While the renderer's +52
// is set child views get no rectangle.
TEST_P(SpecialCaseTest, SpecialSurfacesFallThroughInOrder) {
    const SpecialCase& c = GetParam();
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    WriteGuestU32(frame + 28, c.depth);
    WriteGuestU32(render + 100, c.mirrors);
    WriteGuestU32(viewer + 2524, c.view_mode);
    WriteGuestU32(renderer + 52, c.every_side);
    const uint32_t sky = AllocData(700);
    WriteGuestU8(sky + 548, 0x3E);
    WriteGuestU32(world + 1188, c.sky_object ? sky : 0);
    surfaces = {SurfaceSpec{c.flags}};
    nodes = {NodeSpec{}};
    nodes[0].zones = 1ull << 1;
    nodes[0].front_zone = 1;
    nodes[0].back_zone = c.far_zone;
    Build();
    WriteGuestU32(ZoneRecord(2) + 4, 0x7E57);
    Run();
    ASSERT_EQ(children.size(), c.child == 0 ? 0u : 1u);
    if (c.child != 0) {
        EXPECT_EQ(children[0].args[5], c.child);
        EXPECT_EQ(children[0].rect, c.rect ? (std::vector<float>{2, 1, 12, 6}) : (std::vector<float>{}));
    }
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint32_t> items = Items(static_cast<uint32_t>(k));
        ASSERT_EQ(items.size(), k == c.list ? 1u : 0u);
        if (k == c.list) EXPECT_EQ(ReadGuestU32(items[0] + 16), c.item_flags);
    }
    EXPECT_EQ(ReadGuestU32(ZoneRecord(2) + 4), c.zone_opened ? W(kTime) : 0x7E57u);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialCaseTest,
    testing::Values(
        SpecialCase{"mirror not shown", 0x8000004, 0, 5, 0, 0, 0, true, 0, false, 1, 0x88000000, false},
        SpecialCase{"mirror with flag 0x4 shown", 0x8000004, 1, 5, 0, 0, 0, true, kMirrored, true, 0,
                    0x88000004, false},
        SpecialCase{"mirror with a draw-mode bit", 0x8000002, 0, 5, 0, 0, 0, true, kMirrored, true, 0,
                    0x88000002, false},
        SpecialCase{"mirror, every side", 0x8000002, 0, 5, 0, 1, 0, true, kMirrored, false, 0, 0x88000002,
                    false},
        SpecialCase{"mirror not shown, three deep", 0x8000004, 0, 5, 3, 0, 0, true, 0, false, 2, 0x8000004, false},
        SpecialCase{"sky without a sky object", 0x80, 0, 5, 0, 0, 0, false, 0, false, 1, 0x80, false},
        SpecialCase{"sky, every side", 0x80, 0, 5, 0, 1, 0, true, kOne, false, -1, 0, false},
        SpecialCase{"portal in zone colours", 0x4000000, 0, 2, 0, 0, 2, true, 0, false, 1, 0x4000000, false},
        SpecialCase{"portal with a draw-mode bit in zone colours", 0x4000002, 0, 2, 0, 0, 2, true, 0, false, 2, 0x4000002,
                    true},
        SpecialCase{"portal without draw-mode bits", 0x4000000, 0, 5, 0, 0, 2, true, 0, false, 1, 0x4000000, false},
        SpecialCase{"portal to zone 0", 0x4000002, 0, 5, 0, 0, 0, true, 0, false, 2, 0x4000002, false},
        SpecialCase{"portal to zone 0 with flag 0x1", 0x4000003, 0, 5, 0, 0, 0, true, 0, false, -1, 0, false}));

// Neither n', the node's normal along the view's axes, nor o', the view origin along them,
// is stored on the way to the mirror's clip plane: only the plane is (-n', n'.o' - d), so
// n'.o' takes both unrounded. Each origin or set of axes is one whose n' or o' rounded to f32
// would move the plane's d by a bit.
struct MirrorPlaneCase {
    std::array<float, 3> origin;
    std::array<float, 9> axes;
};
class MirrorPlaneTest : public BspPassTest, public testing::WithParamInterface<MirrorPlaneCase> {};
TEST_P(MirrorPlaneTest, TheClipPlaneTakesTheNormalAndOriginAlongTheAxesUnrounded) {
    std::copy(GetParam().origin.begin(), GetParam().origin.end(), origin);
    for (uint32_t k = 0; k < 3; ++k) WriteFloat(frame + 52 + 4 * k, origin[k]);
    for (uint32_t k = 0; k < 9; ++k) WriteFloat(frame + 64 + 4 * k, GetParam().axes[k]);
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    surfaces = {SurfaceSpec{0x8000002}};
    nodes = {NodeSpec{}};
    nodes[0].zones = 1ull << 1;
    nodes[0].front_zone = 1;
    Run();
    ASSERT_EQ(children.size(), 1u);
    const uint32_t node = Node(0);
    double n[3], o[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t axis = frame + 64 + 12 * k;
        n[k] = (static_cast<double>(F(node)) * F(axis) + static_cast<double>(F(node + 4)) * F(axis + 4)) +
               static_cast<double>(F(node + 8)) * F(axis + 8);
        o[k] = (static_cast<double>(origin[0]) * F(axis) + static_cast<double>(origin[1]) * F(axis + 4)) +
               static_cast<double>(origin[2]) * F(axis + 8);
    }
    EXPECT_EQ(children[0].plane,
              (std::vector<uint32_t>{W(static_cast<float>(-n[0])), W(static_cast<float>(-n[1])),
                                     W(static_cast<float>(-n[2])),
                                     W(static_cast<float>(((n[0] * o[0] + n[1] * o[1]) + n[2] * o[2]) - F(node + 12)))}));
}
constexpr std::array<float, 9> kFixtureAxes{0.75f, 0.5f, -0.25f, -0.5f, 0.875f, 0.125f, 0.25f, 0.0625f, 1.125f};
INSTANTIATE_TEST_SUITE_P(
    Cases, MirrorPlaneTest,
    testing::Values(MirrorPlaneCase{{2.11621666f, -1.66399932f, 0.915624619f}, kFixtureAxes},
                    MirrorPlaneCase{{2.81703544f, -0.902278066f, 0.331571043f}, kFixtureAxes},
                    MirrorPlaneCase{{2.5f, -1.25f, 0.75f},
                                    {0.52299118f, -0.635563195f, 0.516951799f, 1.22878051f, 0.582094669f,
                                     -0.85984391f, -0.462081194f, -0.14362812f, 1.28858447f}},
                    MirrorPlaneCase{{2.5f, -1.25f, 0.75f},
                                    {0.805942535f, 1.37374115f, -0.558015943f, -0.961269319f, 0.217875957f,
                                     -1.07185268f, -0.671852827f, -1.24947572f, -0.141471267f}}));

struct DeepCase {
    uint32_t depth, view_flags, span_mode;
    bool children, items;
};
class OpeningTest : public BspPassTest, public testing::WithParamInterface<DeepCase> {};

// No child view is opened from a view three deep or for a viewer without view flag 0x800:
// sky and mirror surfaces are drawn as plain ones. Otherwise a mirror in span mode opens its
// view and makes no item, and a sky never makes one.
TEST_P(OpeningTest, SkyAndMirrorOpenViewsOnlyWhereTheyMay) {
    const DeepCase& c = GetParam();
    WriteGuestU32(frame + 28, c.depth);
    WriteGuestU32(viewer + 2520, c.view_flags);
    WriteGuestU32(render + 80, c.span_mode);
    const uint32_t sky = AllocData(700);
    WriteGuestU32(world + 1188, sky);
    surfaces = {SurfaceSpec{0x80}, SurfaceSpec{0x8000000}};
    nodes.resize(2);
    nodes[0] = {.surface = 0, .front = 1};
    nodes[1] = {.surface = 1};
    scan_boxes = {{0, {0, 0, 8, 4}}, {1, {8, 0, 16, 4}}};
    Run();
    EXPECT_EQ(children.size(), c.children ? 2u : 0u);
    const std::vector<uint32_t> items = Items(1);
    if (c.items) {
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(ReadWords(items[0], 1), (std::vector<uint32_t>{0}));
        EXPECT_EQ(ReadGuestU32(items[0] + 16), 0x80u);
        EXPECT_EQ(ReadGuestU32(items[1] + 16), 0x8000000u);
    } else {
        EXPECT_TRUE(items.empty() && Items(0).empty());
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, OpeningTest,
                         testing::Values(DeepCase{3, 0x800, 0, false, true}, DeepCase{0, 0x000, 0, false, true},
                                         DeepCase{2, 0x800, 1, true, false}));

// An opaque surface that takes the last open span of the last zone ends the pass at once:
// its node's far side (leaf and subtree) is not reached.
TEST_F(SurfaceTest, CoveringTheLastSpanEndsThePass) {
    nodes.resize(2);
    nodes[0] = {.back = 1, .back_leaf = 5, .front_leaf = 6};
    scan_boxes[0] = {0, 0, 16, 8};
    WriteGuestU32(kTraceSwitch, 1);
    WriteGuestU32(kTraceNode, 0x77);
    Run();
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{0}));
    ASSERT_EQ(collects.size(), 1u);
    EXPECT_EQ(collects[0].args[2], 6u);
    EXPECT_EQ(Items(1).size(), 1u);
    EXPECT_EQ(ReadGuestU32(kTraceSwitch), 0u);
    for (const Row& r : Rows(view_table)) EXPECT_TRUE(r.empty());
}

// A zone whose table loses its last span leaves the walk: its bit goes from the zone mask
// (a node only in it is not entered) while the other zone goes on.
TEST_F(SurfaceTest, ACoveredZoneLeavesTheWalkAndTheOthersGoOn) {
    WriteGuestU32(frame + 24, 0x5A5A5A01);
    surfaces = {SurfaceSpec{0x4000002}, SurfaceSpec{}};
    const uint64_t z1 = 1ull << 1, z2 = 1ull << 2;
    nodes.resize(4);
    nodes[0] = {.zones = z1, .surface = 0, .back = 1, .back_zone = 2, .front_zone = 1};
    nodes[1] = {.zones = z2, .surface = 1, .back = 2, .front_zone = 2};
    nodes[2] = {.zones = z1, .surface = 1, .front = 3, .front_zone = 1};
    nodes[3] = {.zones = z2, .surface = 1, .front_zone = 2};
    scan_boxes = {{0, {4, 2, 10, 6}}, {1, {4, 2, 10, 6}}, {2, {0, 0, 16, 2}}};
    Build();
    AddNodeItem(3, false);
    Run();
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(seen.empty());
    // Zone 2's table widened from no rows to the portal's (from row 0), all taken.
    EXPECT_EQ(Rows(kZoneTables + 32 * 2), (std::vector<Row>(6)));
}

// A surface whose fill moves nothing is drawn all the same while the renderer's +324 or
// +328 is set; otherwise its node is marked not drawn, and the next pass hands the zone's
// table to the row scan for an early rejection.
TEST_F(SurfaceTest, SurfacesThatCoverNothing) {
    struct Case {
        uint32_t word324, word328;
        uint8_t flags;
        bool drawn;
    };
    for (const Case& c : {Case{0, 0, 0x00, false}, Case{1, 0, 0x00, true}, Case{0, 1, 0x08, true},
                          Case{0, 0, 0x08, false}}) {
        SCOPED_TRACE(testing::Message() << c.word324 << c.word328 << int{c.flags});
        WriteGuestU32(renderer + 324, c.word324);
        WriteGuestU32(renderer + 328, c.word328);
        nodes = {NodeSpec{}};
        Build();
        WriteGuestU8(Node(0) + 59, c.flags);
        // Nothing open where the polygon lies.
        scan_boxes[0] = {20, 1, 30, 3};
        scans.clear();
        const uint32_t before = ReadGuestU32(renderer + 124);
        Run();
        ASSERT_EQ(scans.size(), 1u);
        EXPECT_EQ(scans[0][2], c.flags & 0x08 ? kZoneTables : 0u);
        EXPECT_EQ(ReadGuestU32(renderer + 124), before + (c.drawn ? 1 : 0));
        EXPECT_EQ(ReadGuestU8(Node(0) + 59), c.drawn ? 0 : 0x08);
    }
}

// The edge normals on random polygons against their model: one per edge whose earlier
// vertex's word is not -1 (the last vertex the earlier one of the first edge), the later
// vertex's position crossed
// with the earlier one's, scaled by the table square root of its squared length (each as
// the guest stores it), written from the table's start; the sphere tests get their count.
TEST_F(SurfaceTest, EdgeNormalsFollowTheirFormula) {
    surfaces = {SurfaceSpec{0x2}};  // list 2: the area stays open for the next pass
    nodes = {NodeSpec{}};
    nodes[0].front_leaf = 1;
    leaf_actors[1] = {0xAC730001};
    std::mt19937 random(276);
    std::uniform_real_distribution<float> coordinate(-40.0f, 40.0f);
    for (int pass = 0; pass < 300; ++pass) {
        const uint32_t n = 3 + random() % 14;
        std::vector<std::array<float, 3>> p(n);
        std::vector<int32_t> words(n);
        for (uint32_t k = 0; k < n; ++k) {
            for (float& x : p[k]) x = coordinate(random);
            words[k] = random() % 4 == 0 ? -1 : static_cast<int32_t>(random() % 9);
        }
        polygons[0] = MakeVertices(p, words);
        std::memset(GuestPtr(kNormals), 0x5C, 32 * 12);
        spheres.clear();
        const models::BspEdgeNormals model = models::ModelBspEdgeNormals(polygons[0]);
        Run();
        const uint32_t count = static_cast<uint32_t>(model.count);
        std::vector<uint32_t> expected;
        for (uint32_t a = kNormals; a < kNormals + 12 * count; a += 4) {
            uint32_t w = 0;
            for (uint32_t b = 0; b < 4; ++b) w |= static_cast<uint32_t>(*model.call.writes.bytes.at(a + b)) << (8 * b);
            expected.push_back(w);
        }
        ASSERT_EQ(ReadWords(kNormals, 3 * count), expected) << pass;
        for (uint32_t w : ReadWords(kNormals + 12 * count, 3 * (32 - count))) ASSERT_EQ(w, 0x5C5C5C5Cu) << pass;
        ASSERT_EQ(spheres.size(), 1u);
        EXPECT_EQ(spheres[0].args[1], count);
    }
}

// The table holds 32 normals: a polygon with more edges that have normals (polygon building
// hands on up to 48 vertices) gets the first 32, and nothing past the table is written (the
// byte after it is the table's one-time flag, whose bit 0 the pass sets).
TEST_F(SurfaceTest, NoMoreThanThirtyTwoEdgeNormals) {
    struct Case {
        uint32_t n;
        int32_t skipped;  // the vertex whose word is -1, or -1 for none
        uint32_t count;
    };
    for (const Case& c : {Case{32, -1, 32}, Case{33, 7, 32}, Case{33, -1, 32}, Case{40, -1, 32}, Case{48, -1, 32}}) {
        SCOPED_TRACE(c.n);
        std::vector<std::array<float, 3>> p(c.n);
        std::vector<int32_t> words(c.n, 2);
        for (uint32_t k = 0; k < c.n; ++k) p[k] = {static_cast<float>(k) + 1.5f, 2.0f - static_cast<float>(k), 3.0f};
        if (c.skipped >= 0) words[static_cast<size_t>(c.skipped)] = -1;
        surfaces = {SurfaceSpec{0x2}};
        nodes = {NodeSpec{}};
        nodes[0].front_leaf = 1;
        leaf_actors[1] = {0xAC740001};
        polygons[0] = MakeVertices(p, words);
        std::memset(GuestPtr(kNormals), 0x5C, 32 * 12);
        std::memset(GuestPtr(kNormalsInit), 0x5A, 64);
        spheres.clear();
        Run();
        std::vector<uint8_t> after(64);
        std::memcpy(after.data(), GuestPtr(kNormalsInit), 64);
        std::vector<uint8_t> expected(64, 0x5A);
        expected[0] = 0x5B;
        EXPECT_EQ(after, expected);
        for (uint32_t w : ReadWords(kNormals, 3 * c.count)) EXPECT_NE(w, 0x5C5C5C5Cu);
        ASSERT_EQ(spheres.size(), 1u);
        EXPECT_EQ(spheres[0].args[1], c.count);
    }
}

}  // namespace TW_TEST_FILE_ID
