// An actor's zone and volume updates: the base routine and the 2,148-byte class's.
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "lifetime_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace level_lifetime;

// Calls two guest routines that refresh an actor's zone and volume records, and checks the stored
// words, the points searched and the events sent. SetUp fakes the zone search, the test for being
// a volume and the containment test. A test scripts these through zone_at, priority and contains,
// calls Update, then reads searched, events and the actor's memory. The base routine works from
// the actor's location, and the class routine adds a lower and an upper point. Scripts, slots and
// records carry over between calls in one test, so the order of its blocks matters.
constexpr uint32_t kBase = 0xa6df0, kClass = 0xa7300, kSameHeight = 0x22a038;

struct Point {
    float x, y, z;
};

class ZoneTest : public LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        uint32_t model = AllocData(16);
        WriteWords(level + 140, {model});
        // The zone search writes its record to the address in argument 0 and returns that address.
        // The record is the zone, the leaf and a third word whose low byte is the zone number. The
        // point is pushed before zone_at runs, so searched.size() inside a script already counts
        // the current search.
        Fake(0x10cec0, Stdcall(5, [this, model](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, model);
                 EXPECT_EQ(a[1], world);
                 Point p{std::bit_cast<float>(a[2]), std::bit_cast<float>(a[3]), std::bit_cast<float>(a[4])};
                 searched.push_back(p);
                 std::vector<uint32_t> r = zone_at ? zone_at(p) : std::vector<uint32_t>{world, 0xFFFFFFFF, 0};
                 WriteWords(a[0], {r[0], r[1], r[2]});
                 return a[0];
             }));
        // Gives the object back if Volume made it and 0 otherwise, so a plain actor in a touch
        // slot is passed over.
        Fake(0x952d0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return priority.count(a[0]) ? a[0] : 0u;
             }));
        // Without a contains script no volume holds any point, and the default volume stands.
        Fake(0xd2810, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Point p{std::bit_cast<float>(a[0]), std::bit_cast<float>(a[1]), std::bit_cast<float>(a[2])};
                 return contains && contains(c->ecx, p) ? 1u : 0u;
             }));
        FakeThunk(0xa1ca0, 0x448584, 1);
        FakeThunk(0xa1c50, 0x448740, 1);
        FakeThunk(0xa1cd0, 0x44857c, 1);
        FakeThunk(0xa1d60, 0x448600, 1);
        FakeThunk(0xa1d30, 0x44861c, 1);
        actor = Actor("actor");
        WriteWords(actor + 504, {world});
        WriteWords(actor + 540, {world, 0xFFFFFFFF, 0});
        WriteWords(actor + 620, {0x41100000, 0x41200000, 0x41300000});
        zone1 = Actor("Z1"), zone2 = Actor("Z2");
        def = Volume("D", 5);
        WriteWords(world + 616, {def});
        WriteWords(actor + 616, {def});
        // This differs from the height of 12.5 written below, so the class routine searches three
        // points unless a test makes the two equal.
        WriteFloat(kSameHeight, 37.25f);
        WriteFloat(actor + 992, 12.5f);
    }
    // The map entry is what makes the fake at 0x952d0 accept the object as a volume; the word at +
    // 1240 carries its priority.
    uint32_t Volume(const std::string& label, int32_t p) {
        uint32_t v = Actor(label);
        WriteWords(v + 1240, {static_cast<uint32_t>(p)});
        priority[v] = p;
        return v;
    }
    // Writes just the slots it is given, from + 576 up. A shorter list would leave older entries
    // behind it, so pass zeros to clear them.
    void Touch(std::initializer_list<uint32_t> slots) {
        uint32_t i = 0;
        for (uint32_t s : slots) WriteWords(actor + 576 + 4 * i++, {s});
    }
    // quiet holds back the events. reset makes the world actor the old zone before the new one is
    // looked up.
    void Update(uint32_t routine, uint32_t quiet, uint32_t reset) { CallThiscall(routine, actor, {quiet, reset}); }
    uint32_t actor = 0, zone1 = 0, zone2 = 0, def = 0;
    std::map<uint32_t, int32_t> priority;
    std::vector<Point> searched;
    std::function<std::vector<uint32_t>(Point)> zone_at;
    std::function<bool(uint32_t, Point)> contains;
};

TEST_F(ZoneTest, DestroyedActorIsUntouched) {
    WriteWords(actor + 392, {1});
    WriteWords(actor + 540, {zone1, 7, 0x1234});
    for (uint32_t routine : {kBase, kClass}) {
        // reset is 1 here, which would replace the record of a live actor, so the unchanged words
        // show that the exit comes before the reset.
        Update(routine, 0, 1);
        EXPECT_TRUE(searched.empty());
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(ReadWords(actor + 540, 3), (std::vector<uint32_t>{zone1, 7, 0x1234})) << "not reset either";
    }
}

TEST_F(ZoneTest, ZoneChangeSendsThreeEventsAroundTheRecordsReplacement) {
    WriteWords(actor + 540, {zone1, 7, 0x1234});
    zone_at = [this](Point) { return std::vector<uint32_t>{zone2, 9, 0xABCDEF03}; };
    std::vector<uint32_t> zone_during;
    // Samples the record as each event arrives. The first two still see the old zone and the third
    // sees the new one, so the record is replaced between the second and the third.
    on_event = [&](GuestContext*, uint32_t, uint32_t) { zone_during.push_back(ReadGuestU32(actor + 540)); };
    Update(kBase, 0, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"448584 world actor", "448740 actor Z2", "44857c Z2 actor"}))
        << "the reset makes the world actor the old zone";
    EXPECT_EQ(zone_during, (std::vector<uint32_t>{world, world, zone2}));
    EXPECT_EQ(ReadWords(actor + 540, 3), (std::vector<uint32_t>{zone2, 9, 0xABCDEF03}));
    // The same zone again: leaf and third word copied, no event.
    events.clear();
    zone_at = [this](Point) { return std::vector<uint32_t>{zone2, 11, 0x55}; };
    Update(kBase, 0, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadWords(actor + 540, 3), (std::vector<uint32_t>{zone2, 11, 0x55}));
}

TEST_F(ZoneTest, CornerSearchTakesTheFirstCornerInAZone) {
    // The corner search is seen with this byte at 11. Tests that do not set it get one search per
    // point, even from records whose zone number is 0.
    WriteGuestU8(actor + 756, 11);
    uint32_t getter_object = AllocData(16), pvt = AllocData(128);
    WriteWords(getter_object, {pvt});
    WriteWords(pvt + 100, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[1], actor);
                   EXPECT_EQ(a[2], 0u);
                   for (int i = 0; i < 6; ++i) WriteFloat(a[0] + 4 * i, 1.0f + i);  // C1 (1,2,3), C2 (4,5,6)
                   return 0u;
               }))});
    WriteWords(actor_vt + 172, {FakeAt(Stdcall(0, [getter_object](GuestContext*, const std::vector<uint32_t>&) {
                   return getter_object;
               }))});
    // Entry 0 is the location itself; the eight corners follow in the order they must be searched.
    std::vector<std::vector<float>> want{{9, 10, 11}, {1, 2, 3}, {4, 5, 6}, {1, 2, 6}, {4, 2, 6},
                                         {1, 5, 6},   {4, 5, 3}, {1, 5, 3}, {4, 2, 3}};
    WriteFloat(actor + 620, 9), WriteFloat(actor + 624, 10), WriteFloat(actor + 628, 11);
    // A location in a zone (its zone number byte non-zero) needs no corner: one search, the
    // box is not asked for. The byte alone counts: a record whose next byte is set but whose
    // zone number is 0 searches all eight corners.
    std::vector<uint32_t> direct = ReadWords(actor + 540, 3);
    for (uint32_t third : {0x00000001u, 0x00000100u}) {
        searched.clear();
        zone_at = [this, third](Point) { return std::vector<uint32_t>{zone2, 4, third}; };
        Update(kBase, 1, 0);
        EXPECT_EQ(searched.size(), third == 1 ? 1u : 9u) << std::hex << third;
        EXPECT_EQ(ReadWords(actor + 540, 3), (std::vector<uint32_t>{zone2, 4, third}));
    }
    WriteWords(actor + 540, {direct[0], direct[1], direct[2]});
    searched.clear();
    zone_at = [this](Point p) {
        // Only (4, 2, 6) lies in a zone. It is the fourth corner and so the fifth search, and the
        // leaf carries the search count, so a stored leaf of 5 proves which result was kept.
        bool hit = p.x == 4 && p.y == 2 && p.z == 6;
        return std::vector<uint32_t>{hit ? zone1 : world, static_cast<uint32_t>(searched.size()), hit ? 3u : 0u};
    };
    Update(kBase, 1, 0);
    ASSERT_EQ(searched.size(), 5u);
    for (size_t i = 0; i < searched.size(); ++i)
        EXPECT_EQ((std::vector<float>{searched[i].x, searched[i].y, searched[i].z}), want[i]) << i;
    EXPECT_EQ(ReadWords(actor + 540, 3), (std::vector<uint32_t>{zone1, 5, 3}));
    // No corner in a zone: all eight searched, the last result stands.
    searched.clear();
    zone_at = [this](Point) { return std::vector<uint32_t>{zone2, static_cast<uint32_t>(searched.size()), 0}; };
    Update(kBase, 1, 0);
    ASSERT_EQ(searched.size(), 9u);
    EXPECT_EQ((std::vector<float>{searched[8].x, searched[8].y, searched[8].z}), want[8]);
    EXPECT_EQ(ReadWords(actor + 540, 2), (std::vector<uint32_t>{zone2, 9}));
}

TEST_F(ZoneTest, VolumeChoiceKeepsTheLowerSlotOnEqualPrioritiesAndSendsThreeEvents) {
    uint32_t low = Volume("low", 4), v1 = Volume("V1", 6), v2 = Volume("V2", 6), outside = Volume("out", 9);
    uint32_t same = Volume("same", 5);
    // zone1 is no volume, low's 4 is under the default's 5, and V1 and V2 tie at 6. Only a
    // strictly higher priority replaces the current choice, so V1 in the lower slot stays.
    Touch({zone1, low, v1, v2});
    contains = [outside](uint32_t v, Point) { return v != outside; };
    std::vector<uint32_t> volume_during;
    on_event = [&](GuestContext*, uint32_t, uint32_t) { volume_during.push_back(ReadGuestU32(actor + 616)); };
    Update(kBase, 0, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"448588 D actor", "448674 actor V1", "448580 V1 actor"}));
    EXPECT_EQ(volume_during, (std::vector<uint32_t>{def, def, v1}));
    EXPECT_EQ(ReadGuestU32(actor + 616), v1);
    // A volume of the default's priority never replaces it; one not containing the point neither.
    events.clear();
    // The actor comes from V1 and falls back to the default: same merely equals its 5, and the 9
    // of outside does not count because the point is not in it.
    Touch({same, outside, 0, 0});
    Update(kBase, 0, 0);
    EXPECT_EQ(ReadGuestU32(actor + 616), def);
    // Quiet: chosen but not applied.
    events.clear();
    Touch({v2, 0, 0, 0});
    // V2 would win with 6 over 5, yet a quiet base call leaves + 616 alone. The zone record is
    // different: the corner test's quiet calls do store it.
    Update(kBase, 1, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadGuestU32(actor + 616), def);
    // No volume tracking for an actor whose +616 is 0.
    WriteWords(actor + 616, {0});
    // V2 is still touched and still holds the point, so the 0 does not stay for want of a
    // candidate.
    Update(kBase, 0, 0);
    EXPECT_EQ(ReadGuestU32(actor + 616), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(ZoneTest, VolumeChoiceStartsFromTheActorsOwnWorldActor) {
    // Element 0 of the level names another default volume: both routines start from the
    // world actor at +504, so nothing changes here.
    uint32_t other = Actor("other"), other_default = Volume("OD", 1);
    // A routine that started from this actor would move the actor to OD and send events.
    WriteWords(other + 616, {other_default});
    Fake(kMemberCast, Stdcall(0, [other](GuestContext*, const std::vector<uint32_t>&) { return other; }));
    WriteWords(actor + 1160, {def, def});
    // The class routine's lower and upper zone records, three words each. They already hold what
    // the default search returns, so this routine too finds nothing to change.
    WriteWords(actor + 1136, {world, 0xFFFFFFFF, 0, world, 0xFFFFFFFF, 0});
    for (uint32_t routine : {kBase, kClass}) {
        SCOPED_TRACE(::testing::Message() << std::hex << routine);
        events.clear();
        Update(routine, 0, 0);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(ReadGuestU32(actor + 616), def);
        EXPECT_EQ(ReadWords(actor + 1160, 2), (std::vector<uint32_t>{def, def}));
    }
}

// ---------------------------------------------------------------------------

TEST_F(ZoneTest, ClassRoutineSearchesLowerAndUpperPointsRoundedAsFloats) {
    std::mt19937 rng(1166);
    std::uniform_real_distribution<float> d(-3000.0f, 3000.0f);
    for (int i = 0; i < 500; ++i) {
        float z = d(rng), h = d(rng) / 7.0f, up = d(rng) / 3.0f;
        WriteFloat(actor + 628, z);
        WriteFloat(actor + 992, h);
        WriteFloat(actor + 1372, up);
        searched.clear();
        Update(kClass, 1, 0);
        ASSERT_EQ(searched.size(), 3u);
        // The searches come in the order body, lower, upper, and quiet does not skip them. Each
        // height is computed in double and rounded once to float, hence the comparison of bits.
        EXPECT_EQ(std::bit_cast<uint32_t>(searched[1].z),
                  std::bit_cast<uint32_t>(static_cast<float>(static_cast<double>(z) - h)));
        EXPECT_EQ(std::bit_cast<uint32_t>(searched[2].z),
                  std::bit_cast<uint32_t>(static_cast<float>(static_cast<double>(z) + up)));
        EXPECT_EQ(searched[1].x, searched[0].x);
        EXPECT_EQ(searched[2].y, searched[0].y);
    }
}

TEST_F(ZoneTest, ClassRoutineCopiesTheBodyRecordOnlyForAnEqualHeight) {
    // One search (the body's) when the height equals the constant; any other height, a
    // not-a-number one included, searches the lower and upper points too.
    struct Row {
        float height;
        // The nearest floats on either side of 37.25 must already give three searches, so the
        // comparison is exact and has no tolerance.
        size_t searches;
    } rows[] = {{37.25f, 1}, {std::nextafter(37.25f, 0.0f), 3}, {std::nextafter(37.25f, 99.0f), 3},
                {std::numeric_limits<float>::quiet_NaN(), 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        WriteFloat(actor + 992, row.height);
        searched.clear();
        Update(kClass, 1, 0);
        EXPECT_EQ(searched.size(), row.searches);
    }
}

TEST_F(ZoneTest, ClassRoutineEventOrderAndExtraRecords) {
    uint32_t lower_zone = Actor("LZ"), upper_zone = Actor("UZ");
    uint32_t body_v = Volume("BV", 7), upper_v = Volume("UV", 8), lower_v = Volume("LV", 9);
    // With z at 100, a height of 12.5 from SetUp and 50 above, the lower point is at 87.5 and the
    // upper at 150. The scripts can then tell the three points apart by z alone.
    WriteFloat(actor + 628, 100.0f);
    WriteFloat(actor + 1372, 50.0f);
    zone_at = [&](Point p) {
        uint32_t z = p.z < 100 ? lower_zone : p.z > 100 ? upper_zone : zone1;
        return std::vector<uint32_t>{z, static_cast<uint32_t>(p.z), 0x01020300};
    };
    contains = [&](uint32_t v, Point p) {
        // Each volume holds one point only, so LV cannot win at the body's point although its 9 is
        // the highest priority.
        return (v == body_v && p.z == 100) || (v == upper_v && p.z > 100) || (v == lower_v && p.z < 100);
    };
    Touch({body_v, upper_v, lower_v, 0});
    std::vector<uint32_t> lower_during;
    on_event = [&](GuestContext*, uint32_t, uint32_t) { lower_during.push_back(ReadGuestU32(actor + 1136)); };
    Update(kClass, 0, 1);
    // Zones go first, in the order body, lower, upper. The volumes follow with the body's three
    // events, then the upper one, then the lower one.
    EXPECT_EQ(events, (std::vector<std::string>{"448584 world actor", "448740 actor Z1", "44857c Z1 actor",
                                                "448600 actor LZ", "44861c actor UZ", "44866c D actor",
                                                "448674 actor BV", "448668 BV actor", "448618 actor UV",
                                                "4485fc actor LV"}));
    EXPECT_EQ(lower_during[3], world) << "the lower event sees the old record";
    // Leaf 87 is the lower point's 87.5 cut to an integer by the script, which ties this record to
    // that search.
    EXPECT_EQ(ReadWords(actor + 1136, 3), (std::vector<uint32_t>{lower_zone, 87, 0x01020300}));
    EXPECT_EQ(ReadWords(actor + 1148, 3), (std::vector<uint32_t>{upper_zone, 150, 0x01020300}));
    // In memory the lower volume comes before the upper one, the reverse of the order of their
    // events.
    EXPECT_EQ(ReadWords(actor + 1160, 2), (std::vector<uint32_t>{lower_v, upper_v}));
    EXPECT_EQ(ReadGuestU32(actor + 616), body_v);

    // Height equal to the constant: both extra records copy the body's, no zone events;
    // an old body volume of 0 loses only its own event.
    events.clear();
    WriteFloat(actor + 992, 37.25f);
    // In the base routine a 0 here stops volume tracking; the class routine still chooses and
    // stores a body volume.
    WriteWords(actor + 616, {0});
    WriteWords(actor + 1136, {0, 0, 0, 0, 0, 0, 0, 0});
    // The lower point is now 100 - 37.25 = 62.75. Equal heights spare only the extra zone
    // searches: volumes are still chosen for each point, so the UV and LV events are sent.
    Update(kClass, 0, 0);
    EXPECT_EQ(ReadWords(actor + 1136, 3), ReadWords(actor + 540, 3));
    EXPECT_EQ(ReadWords(actor + 1148, 3), ReadWords(actor + 540, 3));
    EXPECT_EQ(events, (std::vector<std::string>{"448674 actor BV", "448668 BV actor", "448618 actor UV",
                                                "4485fc actor LV"}));

    // Quiet: all brought up to date, nothing sent.
    events.clear();
    // With no volume touched, all three points fall back to the default volume, while the height
    // of 12.5 restored below brings back the separate lower and upper zones.
    Touch({0, 0, 0, 0});
    WriteFloat(actor + 992, 12.5f);
    Update(kClass, 1, 1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadWords(actor + 1160, 2), (std::vector<uint32_t>{def, def}));
    EXPECT_EQ(ReadGuestU32(actor + 616), def);
    EXPECT_EQ(ReadGuestU32(actor + 1136), lower_zone);
}

}  // namespace TW_TEST_FILE_ID
