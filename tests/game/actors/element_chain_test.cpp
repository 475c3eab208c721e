// object664's chain: the one-time set-up (generated names formatted by the engine's own
// wide-text routines and looked up in a fake name table, rest points, spacing, lengths), its
// second entry at the spacing loop, the orientation of the 21 elements (over host libm), and
// the placement along a ring of path nodes over fakes of the curve routines whose answers
// depend on all four control records and the chord table. Values are compared bit for bit
// with the steps evaluated here (f32 stores, double in between).
#include <map>
#include <string>

#include "elements_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace elements;

constexpr uint32_t kSetup = 0x1338e0, kSetupSpacing = 0x133b40, kOrient = 0x133d10, kFollow = 0x134110,
                   kUpdate = 0x1349b0;
constexpr uint32_t kNameFind = 0x33280, kLogf = 0x2f910, kDispatch = 0x61db0, kCtorIterator = 0x11120,
                   kChords = 0xd08c0, kPointAt = 0xd06f0;
constexpr uint32_t kLogDevice = 0x296190, kLogDeviceObject = 0x10C0DE00;
constexpr uint32_t kMissingFormat = 0x259168, kNoSlotFormat = 0x2591e0;
constexpr float kAngleScale = 0.9375f;     // [0x2591d8]
constexpr double kAngleUnits = 10430.25;   // [[0x231200]]
constexpr double kPlaceThreshold = 0.375;  // [[0x23e300]]
constexpr uint32_t kFirstIndex = 4;        // layout +96
const std::vector<uint8_t> kLayoutSlots = {2, 7, 4, 0xff, 1, 0, 6};

// The generated names the layout carries, by descriptor: "Link05" at descriptor 2 (and again
// at 5, which the search never reaches), "Link12" at 4, "Link20" at 1, "Link01" at 3 (whose
// slot is 0xff), "Link13" at 6.
const std::map<std::u16string, uint32_t> kCarried = {
    {u"Link05", 0x42}, {u"Link12", 0x44}, {u"Link20", 0x41}, {u"Link01", 0x43}, {u"Link13", 0x46}};
const std::map<uint32_t, uint32_t> kFoundAt = {{5, 2}, {12, 4}, {20, 1}, {1, 3}, {13, 6}};

std::u16string GeneratedName(uint32_t i) {
    return u"Link" + std::u16string(i < 10 ? u"0" : u"") +
           std::u16string(1, char16_t(i < 10 ? u'0' + i : u'0' + i / 10)) +
           (i < 10 ? u"" : std::u16string(1, char16_t(u'0' + i % 10)));
}

// The slope whose angle is the pitch: D.z over the spacing, rounded where it is pushed.
float Slope(const Vec& first, const Vec& second, float spacing) {
    return float((double(first[2]) - second[2]) / spacing);
}
// The orientation of one element, as described: D, the yaw and the pitch are stored
// nowhere, so they stay double up to the truncations; D.x, D.y and the slope are rounded
// where they are pushed.
Rot Oriented(const Vec& first, const Vec& second, float spacing, int32_t roll) {
    const double dx = double(first[0]) - second[0], dy = double(first[1]) - second[1];
    const double yaw = kAngleScale * std::atan2(double(float(dy)), double(float(dx))) * kAngleUnits;
    const double pitch = kAngleScale * std::atan(double(Slope(first, second, spacing))) * kAngleUnits;
    return {Truncated(pitch), Truncated(yaw), roll};
}

struct ChainTest : ElementsFixture {
    void SetUp() override {
        ElementsFixture::SetUp();
        WriteFloat(0x2591d8, kAngleScale);
        WriteDouble(0x231200, kAngleUnits);
        WriteDouble(0x23e300, kPlaceThreshold);
        WriteWideText(0x2591cc, u"Link");
        WriteWideText(0x2365c8, u"0");
        WriteWideText(0x24a720, u"%d");
        WriteWords(kLogDevice, {kLogDeviceObject});
        Fake(kNameFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const std::u16string text = ReadWideText(a[0]);
                 looked_up.push_back(text);
                 EXPECT_EQ(a[1], 0u);
                 const auto it = kCarried.find(text);
                 WriteGuestU32(c->ecx, it != kCarried.end() ? it->second : 0x3FF);
                 return c->ecx;
             }));
        Fake(kLogf, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back({a[0], a[1], ReadWideText(a[2])});
                 return 0u;
             }));
        names = AllocData(4 * 0x50);
        WriteWords(kNameArray, {names, 0x50, 0x50});
        for (uint32_t n = 0x40; n < 0x48; ++n) {
            const uint32_t entry = AllocData(48);
            WriteWideText(entry + 12, u"desc" + std::u16string(1, char16_t(u'A' + n - 0x40)));
            WriteWords(names + 4 * n, {entry});
        }
        outer = NewOuter();
        // No source of the extra length (+772 holder, +780 object, +784 enabled).
        WriteWords(outer + 772, {0, 0, 0, 0});
        layout = NewLayout(kLayoutSlots);
        WriteWords(Descriptor(layout, 5) + 12, {0x42});
        WriteWords(layout + 96, {kFirstIndex});
        self = AllocData(672);
        WriteWords(self + 24, {outer});
    }
    struct Log {
        uint32_t device, format;
        std::u16string text;
        bool operator==(const Log&) const = default;
    };

    uint32_t names = 0, outer = 0, layout = 0, self = 0;
    std::vector<std::u16string> looked_up;
    std::vector<Log> logs;
};

// ---- the set-up ----

struct SetupModel {
    std::vector<uint32_t> index;  // +64..
    std::vector<Vec> points;      // +148..
    std::vector<float> spacing;   // +400..+480
    float total;
    std::vector<float> sums;
};
SetupModel ExpectedSetup(uint32_t outer, bool table, float extra) {
    SetupModel m;
    const Vec p0 = table ? ReadVec(ElementsFixture::Frame(outer, kFirstIndex)) : Vec{0, 0, 0};
    m.index.push_back(kFirstIndex);
    m.points.push_back(p0);
    for (uint32_t i = 1; i < 21; ++i) {
        const auto it = kFoundAt.find(i);
        m.index.push_back(it != kFoundAt.end() ? it->second : 255);
        Vec p = p0;
        if (it != kFoundAt.end() && table) p[0] = ReadVec(ElementsFixture::Frame(outer, it->second))[0];
        m.points.push_back(p);
    }
    for (uint32_t k = 0; k < 20; ++k) {
        double d = double(m.points[k + 1][0]) - m.points[k][0];
        if (d < kZero) d = -d;
        m.spacing.push_back(float(d));
    }
    m.spacing.push_back(extra);
    const double dx = double(m.points[20][0]) - m.points[0][0], dy = double(m.points[20][1]) - m.points[0][1],
                 dz = double(m.points[20][2]) - m.points[0][2];
    m.total = float(0.0 + (std::sqrt(double(float((dx * dx + dy * dy) + dz * dz))) + extra));
    double s = kZero;
    for (uint32_t k = 0; k < 21; ++k) {
        m.sums.push_back(float(s));
        s += m.spacing[k];
    }
    return m;
}
void ExpectSetup(uint32_t self, const SetupModel& m) {
    for (uint32_t i = 0; i < 21; ++i) {
        EXPECT_EQ(ReadGuestU32(self + 64 + 4 * i), m.index[i]) << i;
        EXPECT_EQ(ReadVec(self + 148 + 12 * i), m.points[i]) << i;
        EXPECT_EQ(ReadGuestU32(self + 400 + 4 * i), Bits(m.spacing[i])) << i;
        EXPECT_EQ(ReadGuestU32(self + 484 + 4 * i), Bits(m.sums[i])) << i;
        EXPECT_EQ(ReadGuestU32(self + 568 + 4 * i), Bits(-m.sums[i])) << i;
    }
    EXPECT_EQ(ReadGuestU32(self + 652), Bits(m.total));
    EXPECT_EQ(ReadGuestU32(self + 660), 0xbf800000u);
}

TEST_F(ChainTest, SetupFindsTheGeneratedNamesAndDerivesTheSpacing) {
    WriteWords(self + 652, {0x7F7F7F7F});
    CallThiscall(kSetup, self, {layout, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    std::vector<std::u16string> names_wanted;
    for (uint32_t i = 1; i < 21; ++i) names_wanted.push_back(GeneratedName(i));
    EXPECT_EQ(looked_up, names_wanted);
    EXPECT_EQ(looked_up[8], u"Link09");
    EXPECT_EQ(looked_up[9], u"Link10");
    // Every name not carried, and Link01 whose descriptor has no slot, is logged.
    std::vector<Log> want_logs;
    for (uint32_t i = 1; i < 21; ++i)
        if (!kFoundAt.contains(i) || i == 1) want_logs.push_back({kLogDeviceObject, kMissingFormat, GeneratedName(i)});
    EXPECT_EQ(logs, want_logs);
    ExpectSetup(self, ExpectedSetup(outer, true, 0.0f));
}

// Without an element table every rest point is the origin, every spacing 0, every sum the
// zero constant; the names are still looked up.
TEST_F(ChainTest, SetupWithoutAnElementTable) {
    // What +44 of guest address 0 would lead to: frames whose words are not 0.
    const uint32_t stray = AllocData(48 * 8);
    for (uint32_t k = 0; k < 96; ++k) WriteGuestU32(stray + 4 * k, Bits(100.0f + float(k)));
    WriteWords(44, {stray});
    WriteWords(outer + 788, {0});
    CallThiscall(kSetup, self, {layout, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(looked_up.size(), 20u);
    const SetupModel m = ExpectedSetup(outer, false, 0.0f);
    ExpectSetup(self, m);
    EXPECT_EQ(m.sums[20], kZero);
}

// No descriptors: index 255 for every follower, each logged, and its rest point is point 0
// (no descriptor or frame record 255 is read: both lie past their arrays).
TEST_F(ChainTest, SetupWithNoDescriptors) {
    WriteWords(layout + 44, {0});
    CallThiscall(kSetup, self, {layout, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(logs.size(), 20u);
    for (uint32_t i = 1; i < 21; ++i) {
        EXPECT_EQ(ReadGuestU32(self + 64 + 4 * i), 255u);
        EXPECT_EQ(ReadVec(self + 148 + 12 * i), ReadVec(Frame(outer, kFirstIndex)));
    }
}

// The extra length: the dispatched object's record when +780 and +784 are set, else the
// holder's when +772 and +784 are, else 0; record number = element 20's index (1 here).
TEST_F(ChainTest, SetupExtraLengthFromEitherSource) {
    const uint32_t dispatched = AllocData(128), dispatched_records = AllocData(48), holder = AllocData(2000),
                   holder_records = AllocData(48);
    WriteWords(dispatched + 104, {dispatched_records});
    WriteVec(dispatched_records + 12, {3.0f, 4.0f, 12.0f});
    WriteWords(holder + 1992, {holder_records});
    WriteVec(holder_records + 12, {-1.5f, 2.0f, 6.0f});
    const uint32_t x = AllocData(16);
    std::vector<uint32_t> dispatched_on;
    Fake(kDispatch, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             dispatched_on.push_back(c->ecx);
             return dispatched;
         }));
    struct Row {
        const char* what;
        uint32_t object, holder_object, enabled;
        float extra;
    };
    const Row rows[] = {
        {"dispatched", x, holder, 1, 13.0f},
        {"holder", 0, holder, 0x100, 6.5f},
        {"not enabled", x, holder, 0, 0.0f},
        {"none", 0, 0, 1, 0.0f},
    };
    for (const Row& r : rows) {
        dispatched_on.clear();
        WriteWords(outer + 772, {r.holder_object, 0, r.object, r.enabled});
        WriteWords(self + 480, {0x5EA15EA1});
        CallThiscall(kSetup, self, {layout, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        EXPECT_EQ(dispatched_on, r.extra == 13.0f ? std::vector<uint32_t>{x} : std::vector<uint32_t>{}) << r.what;
        ExpectSetup(self, ExpectedSetup(outer, true, r.extra));
    }
}

// The second entry at the spacing loop's head: esi the object, ebx k; the frame of the
// set-up below the caller's ebx, esi and edi. Spacings before k stay; the rest is derived.
TEST_F(ChainTest, SpacingEntryGoesOnFromItsK) {
    const SetupModel full = ExpectedSetup(outer, true, 0.0f);
    for (uint32_t i = 0; i < 21; ++i) WriteVec(self + 148 + 12 * i, full.points[i]);
    WriteWords(self + 144, {1});
    for (uint32_t k = 0; k < 21; ++k) WriteWords(self + 400 + 4 * k, {0xAB000000 + k});
    WriteWords(self + 652, {Bits(0.25f)});
    PrepareCall({layout, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (const uint32_t saved : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, saved);
    }
    ctx.esp -= 52;
    ctx.esi = self;
    ctx.ebx = 7;
    ctx.edi = 0xD0D0D0D0;
    LookupGuestFunction(kSetupSpacing)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(ReadGuestU32(self + 400 + 4 * k), 0xAB000000 + k);
    for (uint32_t k = 7; k < 20; ++k) EXPECT_EQ(ReadGuestU32(self + 400 + 4 * k), Bits(full.spacing[k])) << k;
    EXPECT_EQ(ReadGuestU32(self + 480), 0u);
    EXPECT_EQ(ReadGuestU32(self + 660), 0xbf800000u);
    const double dx = double(full.points[20][0]) - full.points[0][0];
    const double dz = double(full.points[20][2]) - full.points[0][2];
    EXPECT_EQ(ReadGuestU32(self + 652), Bits(float(0.25 + std::sqrt(double(float(dx * dx + dz * dz))))));
    EXPECT_TRUE(looked_up.empty());
}

// ---- the orientation ----

struct OrientTest : ChainTest {
    void SetUp() override {
        ChainTest::SetUp();
        pairs = AllocData(24 * 21);
        values = AllocData(8 * 21);
    }
    // Element i uses descriptor index `indices[i]`.
    void Run(const std::vector<uint32_t>& indices) {
        for (uint32_t i = 0; i < 21; ++i) WriteWords(self + 64 + 4 * i, {indices[i]});
        logs.clear();
        CallThiscall(kOrient, self, {outer, layout, pairs, values});
    }
    uint32_t pairs = 0, values = 0;
};

TEST_F(OrientTest, EachElementPointsFromItsSecondPointToItsFirst) {
    std::mt19937 rng(104);
    std::uniform_real_distribution<float> coord(-80.0f, 80.0f), spacing(0.5f, 40.0f);
    // Elements over the descriptors with a slot (0, 1, 2, 4, 5, 6), each slot once per pass.
    const std::vector<uint32_t> indices = {0, 1, 2, 4, 6, 0, 1, 2, 4, 6, 0, 1, 2, 4, 6, 0, 1, 2, 4, 6, 2};
    for (int n = 0; n < 40; ++n) {
        std::vector<Rot> want(kSlots);
        for (uint32_t s = 0; s < kSlots; ++s) want[s] = ReadRot(Record(outer, s));
        for (uint32_t i = 0; i < 21; ++i) {
            const Vec first{coord(rng), coord(rng), coord(rng)}, second{coord(rng), coord(rng), coord(rng)};
            WriteVec(pairs + 24 * i, first);
            WriteVec(pairs + 24 * i + 12, second);
            WriteWords(values + 8 * i, {Bits(coord(rng)), Bits(kZero + std::abs(coord(rng)))});
            const float sp = spacing(rng);
            WriteWords(self + 400 + 4 * i, {Bits(sp)});
            const uint32_t slot = kLayoutSlots[indices[i]];
            want[slot] = Oriented(first, second, sp, want[slot][2]);
        }
        Run(indices);
        for (uint32_t s = 0; s < kSlots; ++s) ASSERT_EQ(ReadRot(Record(outer, s)), want[s]) << n << " " << s;
        EXPECT_TRUE(logs.empty());
    }
}

// Inputs where a rounding the description does not make shows: a yaw and a pitch just off a
// whole number, which an f32 store before the truncation would round onto it, and a D.z
// whose f32 would give another slope.
TEST_F(OrientTest, AnglesAreTruncatedUnrounded) {
    struct Row {
        const char* what;
        Vec first, second;
        float spacing;
    };
    const Row rows[] = {
        {"yaw -14651.99983", {-0x1.676814p+5f, -0x1.7ebc4p+2f, 0x1.420326p+15f},
         {-0x1.88696cp+5f, 0x1.975398p+5f, 0x1.09826p-5f}, 0x1.b47eap+4f},
        {"yaw 29314.99998", {-0x1.c4eaep+5f, 0x1.4717b8p+5f, 0x1.f8f2a2p+15f},
         {0x1.eb978p+5f, 0x1.7cf418p+4f, -0x1.8f6d68p-5f}, 0x1.5ebb3ep+4f},
        {"pitch -12101.99954", {0x1.05688p+4f, 0x1.84adp-1f, -0x1.3d29d2p+6f},
         {-0x1.939d8ap+5f, 0x1.71988p+3f, -0x1.0ac78p+2f}, 0x1.9ff4dap+4f},
        {"D.z inexact", {-0x1.a13664p+5f, 0x1.f0898p+2f, 0x1.d4409p+11f},
         {0x1.05d798p+6f, 0x1.18153p+6f, -0x1.2e626p-6f}, 0x1.23a86cp+4f},
    };
    for (const Row& r : rows) {
        WriteVec(pairs, r.first);
        WriteVec(pairs + 12, r.second);
        WriteWords(values, {0, Bits(1.0f)});
        WriteWords(self + 400, {Bits(r.spacing)});
        const int32_t roll = ReadRot(Record(outer, 2))[2];
        maths.clear();
        Run(std::vector<uint32_t>{0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                  255, 255, 255, 255});
        EXPECT_EQ(ReadRot(Record(outer, 2)), Oriented(r.first, r.second, r.spacing, roll)) << r.what;
        ASSERT_EQ(maths.size(), 2u) << r.what;
        EXPECT_EQ(maths[1].address, 0x13480u) << r.what;
        EXPECT_EQ(maths[1].argument, Bits(Slope(r.first, r.second, r.spacing))) << r.what;
    }
}

// A second value below the zero constant zeroes the record (the zero constant itself does
// not); a descriptor without a slot is logged with its name; an index past the descriptors
// (255 for a name not found) is passed over without a word.
TEST_F(OrientTest, ZeroRecordsLoggedSlotsAndMissingDescriptors) {
    for (uint32_t i = 0; i < 21; ++i) {
        WriteVec(pairs + 24 * i, {5.0f, 6.0f, 7.0f});
        WriteVec(pairs + 24 * i + 12, {1.0f, 1.0f, 1.0f});
        WriteWords(values + 8 * i, {0, Bits(kZero)});
        WriteWords(self + 400 + 4 * i, {Bits(2.0f)});
    }
    WriteWords(values + 8 * 1 + 4, {Bits(std::nextafter(kZero, 0.0f))});
    const std::vector<Rot> before = {ReadRot(Record(outer, 2)), ReadRot(Record(outer, 7)), ReadRot(Record(outer, 4))};
    // Element 0 on slot 2 (computed), 1 on slot 7 (zeroed), 2 on descriptor 3 (no slot),
    // 3 past the count, the rest on 255.
    std::vector<uint32_t> indices(21, 255);
    indices[0] = 0;
    indices[1] = 1;
    indices[2] = 3;
    indices[3] = 7;
    Run(indices);
    EXPECT_EQ(ReadRot(Record(outer, 2)), Oriented({5, 6, 7}, {1, 1, 1}, 2.0f, before[0][2]));
    EXPECT_EQ(ReadRot(Record(outer, 7)), (Rot{0, 0, 0}));
    EXPECT_EQ(ReadRot(Record(outer, 4)), before[2]);
    EXPECT_EQ(logs, (std::vector<Log>{{kLogDeviceObject, kNoSlotFormat, u"descD"}}));
}

// An outer without an element table: the orientation and the placement write no record
// (the image's code would take the record array from +48 of guest address 0).
TEST_F(OrientTest, NoElementTableNoRecords) {
    const uint32_t stray = AllocData(12 * 8);
    for (uint32_t k = 0; k < 24; ++k) WriteGuestU32(stray + 4 * k, 0x57A70000 + k);
    WriteWords(44, {stray, stray});
    WriteWords(outer + 788, {0});
    for (uint32_t i = 0; i < 21; ++i) {
        WriteVec(pairs + 24 * i, {5.0f, 6.0f, 7.0f});
        WriteWords(values + 8 * i, {0, Bits(i % 2 == 0 ? 1.0f : -1.0f)});
        WriteWords(self + 400 + 4 * i, {Bits(2.0f)});
    }
    Run(std::vector<uint32_t>(21, 0));
    for (uint32_t k = 0; k < 24; ++k) EXPECT_EQ(ReadGuestU32(stray + 4 * k), 0x57A70000 + k) << k;
    EXPECT_EQ(maths.size(), 2u * 11u);  // the angles are still taken
}

// ---- the placement along the path ----

struct NodeSpec {
    Vec pos;
    int32_t value;
    bool value_on;
    float start, end;
    int loop_previous = -1;  // the node's +1400 (-1: none)
};

struct PathTest : ChainTest {
    void SetUp() override {
        ChainTest::SetUp();
        Fake(kCtorIterator, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 constructions.push_back(a);
                 return 0u;
             }));
        Fake(kChords, Cdecl(29, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t records = c->esp + 8;
                 chord_calls.push_back({ReadVec(records), ReadVec(records + 28), ReadVec(records + 56), ReadVec(records + 84)});
                 const float first = ChordOf(ReadVec(records), ReadVec(records + 84));
                 WriteGuestU32(a[0], Bits(first));
                 for (uint32_t k = 1; k < 32; ++k) WriteGuestU32(a[0] + 4 * k, Bits(float(k)));
                 return 0u;
             }));
        Fake(kPointAt, Cdecl(31, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t records = c->esp + 12;
                 const float t = Float(a[1]);
                 const Vec p = PointOf(t, ReadVec(records), ReadVec(records + 28), ReadVec(records + 56),
                                       Float(ReadGuestU32(a[30])));
                 WriteVec(a[0], p);
                 point_calls.push_back(t);
                 return a[0];
             }));
        WriteVec(outer + 620, {10.0f, -20.0f, 5.0f});
        for (uint32_t i = 0; i < 21; ++i) {
            WriteWords(self + 64 + 4 * i, {i % 7 == 3 ? 0u : i % 7});  // descriptors with a slot
            WriteWords(self + 400 + 4 * i, {Bits(7.25f + 0.5f * float(i))});
        }
        for (uint32_t j = 0; j < 20; ++j) WriteWords(self + 488 + 4 * j, {Bits(23.5f * float(j + 1))});
    }
    // The curve fakes: the first chord from P0 and P3, the point from P0, P1, P2, t and it.
    static float ChordOf(const Vec& p0, const Vec& p3) { return float(double(p3[0]) * 0.25 + p0[1]); }
    static Vec PointOf(float t, const Vec& p0, const Vec& p1, const Vec& p2, float chord) {
        return {float(double(p1[0]) + t), float(double(p2[1]) - t * 0.5), float(double(p0[2]) + chord)};
    }
    void MakeRing(const std::vector<NodeSpec>& specs) {
        ring = specs;
        nodes.clear();
        for (size_t i = 0; i < specs.size(); ++i) nodes.push_back(AllocData(1460));
        const size_t n = specs.size();
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a = nodes[i];
            WriteWords(a + 1392, {nodes[(i + 1) % n], nodes[(i + n - 1) % n],
                                  specs[i].loop_previous >= 0 ? nodes[specs[i].loop_previous] : 0u});
            WriteVec(a + 1424, specs[i].pos);
            WriteWords(a + 1436, {uint32_t(specs[i].value), specs[i].value_on ? 0x100u : 0u, 0x4B1D0000,
                                  Bits(specs[i].start), Bits(specs[i].end)});
        }
        WriteWords(outer + 1960, {nodes[0], 0});
    }
    void SetPath(float v, int bound, bool looped, float last = -1.0f) {
        WriteWords(outer + 1956, {Bits(v)});
        WriteWords(outer + 1964, {nodes[bound]});
        const uint8_t flag = looped ? 0x40 : 0;
        WriteBytes(outer + 1968, &flag, 1);
        WriteWords(self + 660, {Bits(last)});
        bound_index = bound;
        loop = looped;
    }
    void Follow() {
        point_calls.clear();
        chord_calls.clear();
        constructions.clear();
        CallThiscall(kFollow, self, {layout, 0xA1A1A1A1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                     18, 19, 20, 21, 22, 23, 24});
    }

    // The placement, as described: the records it leaves, the points' distances in call
    // order and the control positions of each chord table built.
    struct Placed {
        std::vector<Rot> records;
        std::vector<float> points;
        std::vector<std::array<Vec, 4>> chords;
    };
    Placed Expected() {
        Placed out;
        for (uint32_t s = 0; s < kSlots; ++s) out.records.push_back(ReadRot(Record(outer, s)));
        const size_t n = ring.size();
        const Vec o = ReadVec(outer + 620);
        const auto rel = [&](int k) {
            const Vec p = ring[k].pos;
            return Vec{float(double(p[0]) - o[0]), float(double(p[1]) - o[1]), float(double(p[2]) - o[2])};
        };
        const float v = Float(ReadGuestU32(outer + 1956));
        const int before = int(n) - 1;
        const double path_end = ring[before].end, path_start = ring[bound_index].start;
        int cached = -1;
        Vec recs[4]{};
        float chord = 0;
        std::vector<Vec> first(21), second(21);
        std::vector<float> u(21), w(21);
        const auto current = [&](int k) {
            if (k == cached) return;
            const int lp = ring[k].loop_previous;
            const int p0 = loop && lp >= 0 ? lp : int((k + n - 1) % n);
            recs[0] = rel(p0);
            recs[1] = rel(k);
            recs[2] = rel(int((k + 1) % n));
            recs[3] = rel(int((k + 2) % n));
            chord = ChordOf(recs[0], recs[3]);
            out.chords.push_back({recs[0], recs[1], recs[2], recs[3]});
            cached = k;
        };
        for (uint32_t i = 0; i < 21; ++i) {
            // s1 starts from the stored distance; s1, s2 and t1 are stored nowhere after that.
            double s1 = i == 0 ? v : float(double(v) - Float(ReadGuestU32(self + 484 + 4 * i)));
            double s2 = s1 - Float(ReadGuestU32(self + 400 + 4 * i));
            for (double* s : {&s1, &s2}) {
                if (loop) {
                    if (*s < path_start) *s += path_end - path_start;
                } else if (*s < kZero) {
                    *s += path_end;
                }
            }
            const uint32_t index = ReadGuestU32(self + 64 + 4 * i);
            const uint8_t slot = index < kLayoutSlots.size() ? kLayoutSlots[index] : 0xff;
            int k = 0;
            bool passed = false;
            for (uint32_t visited = 0; visited < 65536; ++visited) {
                const NodeSpec& node = ring[k];
                if (node.start <= s1 && s1 < node.end) {
                    const double t1 = s1 - node.start;
                    current(k);
                    first[i] = PointOf(float(t1), recs[0], recs[1], recs[2], chord);
                    out.points.push_back(float(t1));
                    u[i] = float(t1 / (double(node.end) - node.start));
                    if (node.value_on && slot != 0xff) {
                        const int32_t to = ring[(k + 1) % n].value;
                        out.records[slot][2] = Truncated(node.value + u[i] * double(int32_t(uint32_t(to) - uint32_t(node.value))));
                    }
                }
                if (node.start <= s2 && s2 <= node.end) {
                    w[i] = float(s2 - node.start);
                    current(k);
                    second[i] = PointOf(w[i], recs[0], recs[1], recs[2], chord);
                    out.points.push_back(w[i]);
                }
                const int left = k;
                k = int((k + 1) % n);
                if (left == bound_index) passed = true;
                if (passed && ring[k].loop_previous == before) break;
            }
        }
        for (uint32_t i = 0; i < 21; ++i) {
            const uint32_t index = ReadGuestU32(self + 64 + 4 * i);
            if (index >= kLayoutSlots.size() || kLayoutSlots[index] == 0xff) continue;
            Rot& r = out.records[kLayoutSlots[index]];
            r = w[i] < kZero ? Rot{0, 0, 0} : Oriented(first[i], second[i], Float(ReadGuestU32(self + 400 + 4 * i)), r[2]);
        }
        for (uint32_t i = 0; i < 21; ++i) {
            const uint32_t index = ReadGuestU32(self + 64 + 4 * i);
            if (index >= kLayoutSlots.size() || kLayoutSlots[index] == 0xff) continue;
            for (int32_t& c : out.records[kLayoutSlots[index]]) c = Wrap16(c);
        }
        return out;
    }
    void ExpectPlaced(const Placed& want, const char* what) {
        EXPECT_EQ(point_calls, want.points) << what;
        EXPECT_EQ(chord_calls, want.chords) << what;
        for (uint32_t s = 0; s < kSlots; ++s) EXPECT_EQ(ReadRot(Record(outer, s)), want.records[s]) << what << " " << s;
        EXPECT_EQ(constructions, (std::vector<std::vector<uint32_t>>{{constructions.empty() ? 0 : constructions[0][0], 28, 4, 0xd0460}})) << what;
        EXPECT_EQ(ReadGuestU32(self + 660), ReadGuestU32(outer + 1956)) << what;
    }
    // The five-node ring of segments 100 long from 0, values on at nodes 1 and 3.
    static std::vector<NodeSpec> FiveNodes() {
        return {{{100, 0, 0}, 0, false, 0, 100, 4},
                {{150, 80, 10}, 0x2000, true, 100, 200},
                {{200, 140, -30}, -0x6000, false, 200, 300},
                {{330, 60, 25}, 0x7000, true, 300, 400},
                {{400, -50, 0}, 0x18000, false, 400, 500}};
    }

    std::vector<NodeSpec> ring;
    std::vector<uint32_t> nodes;
    int bound_index = 0;
    bool loop = false;
    std::vector<std::vector<uint32_t>> constructions;
    std::vector<std::array<Vec, 4>> chord_calls;  // the positions of P0..P3
    std::vector<float> point_calls;
};

TEST_F(PathTest, ElementsFollowTheRingByDistance) {
    MakeRing(FiveNodes());
    for (const float v : {250.0f, 430.25f, 99.875f, 5.0f}) {
        SetPath(v, 4, false);
        for (uint32_t s = 0; s < kSlots; ++s) WriteRot(Record(outer, s), {int32_t(0x1234 * s), 7, int32_t(0x10000 + s)});
        const Placed want = Expected();
        Follow();
        ExpectPlaced(want, "unlooped");
        // Element j's distance: v less its distance behind the head.
        for (uint32_t j = 1; j < 21; ++j)
            EXPECT_EQ(ReadGuestU32(self + 568 + 4 * j), Bits(float(double(v) - 23.5f * float(j))));
    }
}

// A looped path: distances before the bound node's start gain one loop (Lend - Lstart); the
// segment before a node with an alternative predecessor starts from that one.
TEST_F(PathTest, LoopedPathsWrapByTheLoopLength) {
    std::vector<NodeSpec> specs = FiveNodes();
    specs.push_back({{480, 20, 0}, 5, true, 500, 600});
    specs[0].loop_previous = 5;
    specs[2].loop_previous = 4;
    MakeRing(specs);
    for (const float v : {250.0f, 130.5f, 560.0f}) {
        SetPath(v, 1, true);
        const Placed want = Expected();
        Follow();
        ExpectPlaced(want, "looped");
    }
    // The same ring unlooped: the alternative predecessors are not used and negative
    // distances gain the path's end.
    SetPath(130.5f, 1, false);
    const Placed want = Expected();
    Follow();
    ExpectPlaced(want, "unlooped");
}

// A distance exactly at a segment's end: the first point comes from the next segment only;
// the second point matches both (t = 100, then t = 0) and the later one stays, and its
// value below the zero constant gives a zero rotation.
TEST_F(PathTest, DistancesAtASegmentsEnd) {
    MakeRing(FiveNodes());
    WriteWords(self + 400, {Bits(100.0f)});
    for (uint32_t i = 1; i < 21; ++i) WriteWords(self + 64 + 4 * i, {255});  // element 0 alone has a slot
    SetPath(200.0f, 4, false);
    const Placed want = Expected();
    Follow();
    ExpectPlaced(want, "at the end");
    ASSERT_GE(point_calls.size(), 3u);
    EXPECT_EQ(std::vector<float>(point_calls.begin(), point_calls.begin() + 3), (std::vector<float>{100.0f, 0.0f, 0.0f}));
    EXPECT_EQ(ReadRot(Record(outer, kLayoutSlots[0])), (Rot{0, 0, Wrap16(want.records[kLayoutSlots[0]][2])}));
}

// Distances that f32 does not hold: s2 = s1 less the spacing, the wraps and t1 keep the
// x87's width up to the pushes and the value stores.
TEST_F(PathTest, DistancesAreRoundedOnlyWhereStoredOrPushed) {
    std::vector<NodeSpec> specs = FiveNodes();
    specs[0].loop_previous = 4;
    MakeRing(specs);
    for (uint32_t i = 0; i < 21; ++i) WriteWords(self + 400 + 4 * i, {Bits(7.3f + 0.37f * float(i))});
    for (uint32_t j = 0; j < 20; ++j) WriteWords(self + 488 + 4 * j, {Bits(23.7f * float(j + 1))});
    // Every element lands on the path (a looped distance more than one loop before Lstart
    // would stay unplaced).
    const std::pair<bool, float> rows[] = {{false, 250.1f}, {false, 3.3f}, {false, 431.7f}, {true, 250.1f}, {true, 431.7f}};
    for (const auto& [looped, v] : rows) {
        SetPath(v, looped ? 1 : 4, looped);
        const Placed want = Expected();
        Follow();
        ExpectPlaced(want, (std::string(looped ? "looped " : "unlooped ") + std::to_string(v)).c_str());
    }
}

// Two elements in one segment share one chord table.
TEST_F(PathTest, ElementsInOneSegmentShareTheChords) {
    MakeRing(FiveNodes());
    for (uint32_t j = 0; j < 20; ++j) WriteWords(self + 488 + 4 * j, {Bits(0.5f * float(j + 1))});
    for (uint32_t i = 0; i < 21; ++i) WriteWords(self + 400 + 4 * i, {Bits(0.25f)});
    SetPath(250.0f, 4, false);
    Follow();
    EXPECT_EQ(point_calls.size(), 42u);
    EXPECT_EQ(chord_calls.size(), 1u);
}

// No placement: no first node, a ring of three nodes or fewer, or a change of v of K or
// less (either way); +660 keeps its value. A change just past K, or one that does not
// compare, places.
TEST_F(PathTest, NothingIsPlacedOnAShortRingOrASmallChange) {
    std::vector<NodeSpec> four = FiveNodes();
    four.pop_back();
    four[0].loop_previous = 3;
    struct Row {
        const char* what;
        size_t ring_size;
        bool first;
        float v, last;
        bool placed;
    };
    const float nan = std::nanf("");
    const Row rows[] = {
        {"no first node", 4, false, 250.0f, 10.0f, false},
        {"one node", 1, true, 250.0f, 10.0f, false},
        {"two nodes", 2, true, 250.0f, 10.0f, false},
        {"three nodes", 3, true, 250.0f, 10.0f, false},
        {"four nodes", 4, true, 250.0f, 10.0f, true},
        {"a change of K", 4, true, 250.375f, 250.0f, false},
        {"a change of -K", 4, true, 250.0f, 250.375f, false},
        {"a change past K", 4, true, 250.375f, std::nextafter(250.0f, 0.0f), true},
        {"past -K", 4, true, std::nextafter(250.0f, 0.0f), 250.375f, true},
        {"no last distance", 4, true, 250.0f, nan, true},
    };
    for (const Row& r : rows) {
        std::vector<NodeSpec> specs(four.begin(), four.begin() + r.ring_size);
        specs[0].loop_previous = int(r.ring_size) - 1;
        MakeRing(specs);
        SetPath(r.v, int(r.ring_size) - 1, false, r.last);
        if (!r.first) WriteWords(outer + 1960, {0});
        Follow();
        EXPECT_EQ(constructions.empty(), !r.placed) << r.what;
        EXPECT_EQ(point_calls.empty(), !r.placed) << r.what;
        EXPECT_EQ(ReadGuestU32(self + 660), r.placed ? Bits(r.v) : Bits(r.last)) << r.what;
    }
}

// A ring where no node after the bound node has the first node's predecessor as its +1400:
// the walk stops after 65,536 nodes, each element found once per round of four.
TEST_F(PathTest, AWalkThatNeverClosesStopsAtItsBound) {
    std::vector<NodeSpec> four = FiveNodes();
    four.pop_back();
    four[0].loop_previous = -1;  // it named the fifth node, which is gone
    four[3].end = 400;
    MakeRing(four);
    for (uint32_t j = 0; j < 20; ++j) WriteWords(self + 488 + 4 * j, {Bits(0.5f * float(j + 1))});
    for (uint32_t i = 0; i < 21; ++i) WriteWords(self + 400 + 4 * i, {Bits(0.25f)});
    SetPath(250.0f, 3, false);
    Follow();
    EXPECT_EQ(point_calls.size(), 21u * 2u * (65536u / 4u));
    EXPECT_EQ(chord_calls.size(), 1u);
}

// The bound node is walked even when its own +1400 is the first node's predecessor: the
// walk can end only at a node after the one it left at the bound.
TEST_F(PathTest, TheBoundNodeItselfIsWalked) {
    std::vector<NodeSpec> specs = FiveNodes();
    specs[2].loop_previous = 4;
    MakeRing(specs);
    SetPath(250.0f, 2, false);
    const Placed want = Expected();
    Follow();
    ExpectPlaced(want, "bound");
    EXPECT_EQ(point_calls.front(), 50.0f);  // element 0 in the bound node's segment
}

// An element without a slot gets no roll and no wrap; its record is not touched.
TEST_F(PathTest, AnElementWithoutASlotLeavesItsRecord) {
    MakeRing(FiveNodes());
    for (uint32_t i = 0; i < 21; ++i) WriteWords(self + 64 + 4 * i, {i == 0 ? 0u : (i == 1 ? 3u : 255u)});
    SetPath(150.0f, 4, false);
    for (uint32_t s = 0; s < kSlots; ++s) WriteRot(Record(outer, s), {0x18000, 0x7fff, int32_t(0x20000 + s)});
    const Placed want = Expected();
    Follow();
    ExpectPlaced(want, "slots");
    for (uint32_t s = 0; s < kSlots; ++s)
        if (s != kLayoutSlots[0]) EXPECT_EQ(ReadRot(Record(outer, s)), (Rot{0x18000, 0x7fff, int32_t(0x20000 + s)})) << s;
}

// Without an element table the placement still runs but writes no record.
TEST_F(PathTest, NoElementTableNoRecords) {
    MakeRing(FiveNodes());
    const uint32_t stray = AllocData(12 * 8);
    for (uint32_t k = 0; k < 24; ++k) WriteGuestU32(stray + 4 * k, 0x57A70000 + k);
    WriteWords(44, {stray, stray});
    WriteWords(outer + 788, {0});
    SetPath(250.0f, 4, false);
    Follow();
    EXPECT_EQ(point_calls.size(), 42u);
    for (uint32_t k = 0; k < 24; ++k) EXPECT_EQ(ReadGuestU32(stray + 4 * k), 0x57A70000 + k) << k;
}

// The update: the set-up once (bit 0 of +656, the other bits kept), then the placement;
// eax = 1.
TEST_F(PathTest, UpdateSetsUpOnceThenPlaces) {
    MakeRing(FiveNodes());
    WriteWords(self + 656, {0xCAFE0000});
    SetPath(250.0f, 4, false);
    const uint32_t f3 = AllocData(48), f4 = AllocData(48);
    EXPECT_EQ(CallThiscall(kUpdate, self, {0xA1A1A1A1, layout, f3, f4}), 1u);
    EXPECT_EQ(looked_up.size(), 20u);
    EXPECT_EQ(ReadGuestU32(self + 656), 0xCAFE0001u);
    EXPECT_FALSE(point_calls.empty());
    WriteWords(outer + 1956, {Bits(300.0f)});
    point_calls.clear();
    EXPECT_EQ(CallThiscall(kUpdate, self, {0xA1A1A1A1, layout, f3, f4}), 1u);
    EXPECT_EQ(looked_up.size(), 20u);
    EXPECT_FALSE(point_calls.empty());
    EXPECT_EQ(ReadGuestU32(self + 660), Bits(300.0f));
}

}  // namespace TW_TEST_FILE_ID
