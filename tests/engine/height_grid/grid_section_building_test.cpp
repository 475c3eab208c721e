// The height-grid actor's sections: cutting the grid into sections (256 x 256, 129 x 64,
// smaller than 16, no texture, twice, a failed allocation), the refresh with edges of 0, the
// set-up's order, the shape object, the section's post-load step, and the light masks (the
// bits against the description's tests on seeded random vertices and lights, no lights, no
// colours, the radius and the facing threshold exactly, kind 19, a section that is not the
// first, nine vertices, the first section driving the others with progress).
#include <gtest/gtest.h>

#include <cmath>

#include "height_grid_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace height_grid_test;

// The routines under test, entered through CallWith. kRefresh and kBuild are not among the fakes,
// so the set-up test runs them for real.
constexpr uint32_t kPostLoad = 0x108440, kMasks = 0x1085a0, kShape = 0x108a50, kRefresh = 0x108b60,
                   kBuild = 0x109390, kSetup = 0x109590;
// The routines that those call. SetUp puts a recording fake at every one of these addresses, so no
// test here depends on what the real ones do.
constexpr uint32_t kPostLoadBase = 0x38e70, kAllocate = 0x3e480, kBaseConstruct = 0x36b00, kFlagUpdate = 0x69330,
                   kZoneLists = 0xaaa70, kBaseShape = 0x6a7f0, kRegion = 0x104ed0, kRect = 0x108290,
                   kRebuild = 0x106050, kConstruct = 0x108df0, kEmptyMasks = 0x108350, kRemoveMask = 0x1083a0,
                   kLighting = 0x1029e0, kRegister252 = 0x1092d0, kLink252 = 0x102be0;
// Guest globals that the routines read; SetUp fills all but kStatusGlobal, which the mask fixture
// sets. kGlobal252 starts at 0 and must, since the first build registers the class only then.
constexpr uint32_t kGlobal252 = 0x448fb0, kGlobal72H = 0x448c44, kGlobal72F = 0x448c3c, kStatusGlobal = 0x2c2efc,
                   kErrorGlobal = 0x296194, kFacingFloor = 0x2311d0;
constexpr uint32_t kPostLoadName = 0x2538dc, kMasksName = 0x253910, kRefreshName = 0x253a6c, kBuildName = 0x253c00,
                   kSetupName = 0x253c38, kProgressText = 0x253944;

// Runs one routine at a time with its callees faked. The fakes log into steps, so a test can check
// the order of calls, their receivers, their arguments and the code they return to.
class SectionBuildingTest : public HeightGridFixture {
protected:
    // One call to a fake. ret is the word at esp on entry, the return address, which tells whose
    // code made the call. self is ecx, a receiver only for the member functions; for the cdecl
    // callees it is whatever the register held. Equality leaves ret out.
    struct Step {
        uint32_t callee, ret, self;
        std::vector<uint32_t> args;
        bool operator==(const Step& o) const { return callee == o.callee && self == o.self && args == o.args; }
    };
    std::vector<Step> steps;
    std::mt19937 rng{1085};
    float U(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // The zero-based number of the kAllocate call that returns 0; -1 matches none, as the count
    // starts at 0. The count runs on through a whole test and is not reset when steps is cleared.
    int fail_allocation_at = -1, allocation_count = 0;
    uint32_t base_shape = 0x5A4E0001;

    // Wraps f in a fake that logs first. A member function goes through the Stdcall form, which
    // takes n stack words with the receiver in ecx; with cdecl set the caller drops the words. A
    // null f returns 0.
    FakeFunction Step_(uint32_t callee, int n, bool cdecl, std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> f) {
        auto body = [this, callee, f](GuestContext* c, const std::vector<uint32_t>& a) {
            // Logged before f runs, so esp and ecx are still as the caller left them and a step is
            // on record even when f changes guest memory.
            steps.push_back({callee, ReadGuestU32(c->esp), c->ecx, a});
            PassHostGuardsAt(c, callee);
            return f ? f(c, a) : 0u;
        };
        return cdecl ? Cdecl(n, body) : Stdcall(n, body);
    }
    void SetUp() override {
        HeightGridFixture::SetUp();
        InstallReallocFake();
        // A marker for the error device. It comes back as the sixth argument of kAllocate, which
        // shows that the routine read the global and not a constant.
        WriteWords(kErrorGlobal, {0x0E0E0194});
        WriteWords(kFacingFloor - 4, {0x7F7F7F7F});
        // The facing threshold is a double with more digits than an f32 holds. ModelReaches
        // repeats the literal, so the two must change together.
        WriteDouble(kFacingFloor, 0.0012345678912);
        WriteWords(kGlobal252, {0});
        // These two class globals are already set, so post-load registers nothing and passes them
        // on as kAllocate's first argument, which tells the vertex stream's allocation from the
        // colour stream's.
        WriteWords(kGlobal72H, {0x0C1A7248});
        WriteWords(kGlobal72F, {0x0C1A7246});
        using A = std::vector<uint32_t>;
        FakeMany({
            {kAllocate, Step_(kAllocate, 7, true, [this](GuestContext*, const A&) {
                 if (allocation_count++ == fail_allocation_at) return 0u;
                 // The same 252 bytes whichever class is asked for, filled with 0x3C. A field that
                 // the construction leaves alone then keeps the fill:
                 // PostLoadMakesStreamsAndRebuilds finds 0x3C3C3C00 where only the low byte was
                 // stored.
                 const uint32_t o = AllocData(252);
                 for (uint32_t w = 0; w < 252; w += 4) WriteGuestU32(o + w, 0x3C3C3C3C);
                 return o;
             })},
            {kBaseConstruct, Step_(kBaseConstruct, 0, false, nullptr)},
            {kPostLoadBase, Step_(kPostLoadBase, 0, false, nullptr)},
            {kFlagUpdate, Step_(kFlagUpdate, 0, false, nullptr)},
            {kZoneLists, Step_(kZoneLists, 0, false, nullptr)},
            {kBaseShape, Step_(kBaseShape, 0, false, [this](GuestContext*, const A&) { return base_shape; })},
            {kViewFrames, Step_(kViewFrames, 0, false, nullptr)},
            {kRegion, Step_(kRegion, 5, false, nullptr)},
            {kRect, Step_(kRect, 4, false, nullptr)},
            {kRebuild, Step_(kRebuild, 0, false, nullptr)},
            {kConstruct, Step_(kConstruct, 5, false, [](GuestContext* c, const A&) { return c->ecx; })},
            {kRegister252, Step_(kRegister252, 1, true, [](GuestContext*, const A&) { return 0x0C1A0252u; })},
            {kLink252, Step_(kLink252, 0, false, nullptr)},
            {kLighting, Step_(kLighting, 1, false, nullptr)},
            {kEmptyMasks, Step_(kEmptyMasks, 1, false, [this](GuestContext* c, const A& a) {
                 // The record is (data, count, max). Count becomes 0 and max the argument; the
                 // data pointer stays as it was.
                 WriteWords(c->ecx + 4, {0, a[0]});
                 return 0u;
             })},
            {kRemoveMask, Step_(kRemoveMask, 2, false, [this](GuestContext* c, const A& a) {
                 // An entry is 16 bytes: the light, then its byte array's (data, count, max). That
                 // record is saved before the shift overwrites it. With n = 3 and index 1, b runs
                 // from 16 to 28 and copies entry 2 over entry 1. The shift is one entry long,
                 // which fits the removals of one that the tests expect.
                 const uint32_t data = ReadGuestU32(c->ecx), n = ReadGuestU32(c->ecx + 4);
                 removed_byte_arrays.push_back(ReadWords(data + 16 * a[0] + 4, 3));
                 for (uint32_t b = 16 * a[0]; b + 16 < 16 * n; b += 4) WriteGuestU32(data + b, ReadGuestU32(data + b + 16));
                 WriteGuestU32(c->ecx + 4, n - a[1]);
                 return 0u;
             })},
        });
    }
    std::vector<std::vector<uint32_t>> removed_byte_arrays;  // each removed entry's (data, count, max)
    // Keeps the order of the calls, so index i is the i-th call to that callee.
    std::vector<Step> StepsOf(uint32_t callee) {
        std::vector<Step> out;
        for (const Step& s : steps)
            if (s.callee == callee) out.push_back(s);
        return out;
    }
    // Both bounds are exclusive. A return address between them means that the routine itself made
    // the call, not something it called. A tail call would not pass, because it leaves the outer
    // caller's return address on the stack.
    void ExpectStepsInside(uint32_t entry, uint32_t end) {
        for (const Step& s : steps)
            EXPECT_TRUE(s.ret > entry && s.ret < end) << std::hex << s.callee << " returns to " << s.ret;
    }
    uint32_t texture = 0;
    // A texture reduced to what the build reads: its width and height at +52 and +56, and the
    // actor's pointer to it.
    void SetTexture(uint32_t w, uint32_t h) {
        texture = AllocData(204);
        WriteWords(texture + 52, {w, h});
        WriteWords(actor + kHeightTexture, {texture});
    }
    std::vector<uint32_t> Sections() {
        return ReadWords(ReadGuestU32(actor + kSections), ReadGuestU32(actor + kSections + 4));
    }
};

// Each row: the texture's size, the section columns and rows, and one section's construction.
TEST_F(SectionBuildingTest, SectionsFollowTheHeightTexture) {
    // Columns and rows are the size divided by 16, rounded down: 300 gives 18, 47 gives 2 and 15
    // gives 0. One side of 0 leaves no sections at all, though the other count is still stored.
    struct Row {
        uint32_t w, h, columns, rows;
    } rows[] = {{256, 256, 16, 16}, {129, 64, 8, 4}, {15, 300, 0, 18}, {300, 15, 18, 0}, {33, 47, 2, 2}};
    size_t registrations = 0;  // the class global is kept from the first row on
    for (const Row& r : rows) {
        NewActor(0x77, 0x78);
        // The actor starts with a list of one entry. No row of the table comes to exactly one
        // section, so the build has to replace it; a list whose count already fits is left alone,
        // as the next test shows.
        WriteWords(actor + kSections, {AllocData(8), 1, 1});
        SetTexture(r.w, r.h);
        steps.clear();
        CallWith(kBuild, actor, {});
        EXPECT_EQ(ReadWords(actor + kWidth, 1), std::vector<uint32_t>{r.w});
        EXPECT_EQ(ReadWords(actor + 2148, 1), std::vector<uint32_t>{r.h});
        EXPECT_EQ(ReadWords(actor + 2152, 2), (std::vector<uint32_t>{r.columns, r.rows}));
        const auto sections = Sections();
        // For a product of 0 the loop below does not run, so its division by r.columns never meets
        // 0.
        ASSERT_EQ(sections.size(), r.columns * r.rows) << r.w;
        const auto constructs = StepsOf(kConstruct);
        ASSERT_EQ(constructs.size(), sections.size());
        // Sections are made row by row, x fastest, with origins 16 apart. An inner section spans
        // 16 and so ends on the next one's origin; the last in a row or column spans 15. At 256
        // the last one starts at 240 and ends at 255, the last index of the grid.
        for (uint32_t i = 0; i < sections.size(); ++i) {
            const uint32_t x = i % r.columns, y = i / r.columns;
            EXPECT_EQ(constructs[i].self, sections[i]);
            EXPECT_EQ(constructs[i].args, (std::vector<uint32_t>{actor, 16 * x, 16 * y, x + 1 < r.columns ? 16u : 15u,
                                                                 y + 1 < r.rows ? 16u : 15u}));
        }
        // The same rule with the numbers written out, so it does not lean on the loop's formula:
        // of 8 columns the last starts at 7 * 16 = 112 and is 15 wide, but with 4 rows it is not
        // in the last row and stays 16 high.
        if (r.w == 129) EXPECT_EQ(constructs[7].args, (std::vector<uint32_t>{actor, 112, 0, 15, 16}));
        for (const Step& s : StepsOf(kAllocate))
            EXPECT_EQ(s.args, (std::vector<uint32_t>{0x0C1A0252, actor, 0, 0, 0, 0x0E0E0194, 0}));
        // Summed over the rows because the global outlives each actor: the first row registers and
        // links the class, the later ones find the global set.
        registrations += StepsOf(kRegister252).size();
        if (!StepsOf(kRegister252).empty()) {
            EXPECT_EQ(StepsOf(kRegister252)[0].args, std::vector<uint32_t>{0x230498});
            EXPECT_EQ(StepsOf(kLink252).size(), 1u);
        }
        ExpectStepsInside(kBuild, 0x109548);
    }
    EXPECT_EQ(ReadGuestU32(kGlobal252), 0x0C1A0252u);
    EXPECT_EQ(registrations, 1u);
}

// 48 x 32 gives 3 x 2 sections, and allocation 4 is the one at column 1 of row 1. A failure leaves
// a null in its place, skips that construction and does not stop the ones after it.
TEST_F(SectionBuildingTest, SectionsAreMadeOnceAndAFailedOneStaysNull) {
    NewActor(0, 0);
    SetTexture(48, 32);
    fail_allocation_at = 4;
    CallWith(kBuild, actor, {});
    auto first = Sections();
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[4], 0u);
    EXPECT_EQ(StepsOf(kConstruct).size(), 5u);
    steps.clear();
    CallWith(kBuild, actor, {});
    // The second build does nothing even though one entry is null: the count of 6 fits the
    // texture, and that settles it. The failed section is not tried again.
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(Sections(), first);
    // Without a texture every size becomes 0 and the list is emptied.
    WriteWords(actor + kHeightTexture, {0});
    CallWith(kBuild, actor, {});
    EXPECT_EQ(ReadWords(actor + kWidth, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(actor + kSections + 4, 2), (std::vector<uint32_t>{0, 0}));
    // The storage went through a realloc on the list's own record, so the max of 0 is not just a
    // cleared field.
    EXPECT_EQ(reallocs.back(), std::make_pair(actor + kSections, 4u));
}

// Edges of 0 stand for the actor's own counts, here 0x41 and 0x23, while 7 and 9 go through
// unchanged. The first argument reaches kRegion only; kRect gets the four coordinates.
TEST_F(SectionBuildingTest, RefreshTakesEdgesOfZeroAsTheFullCounts) {
    NewActor(0x41, 0x23);
    CallWith(kRefresh, actor, {0xA0A0A0A0, 3, 4, 0, 0});
    const auto region = StepsOf(kRegion), rect = StepsOf(kRect);
    ASSERT_EQ(region.size(), 1u);
    ASSERT_EQ(rect.size(), 1u);
    EXPECT_EQ(region[0].args, (std::vector<uint32_t>{0xA0A0A0A0, 3, 4, 0x41, 0x23}));
    EXPECT_EQ(rect[0].args, (std::vector<uint32_t>{3, 4, 0x41, 0x23}));
    EXPECT_EQ(region[0].self, actor);
    steps.clear();
    CallWith(kRefresh, actor, {1, 2, 5, 7, 9});
    EXPECT_EQ(StepsOf(kRect)[0].args, (std::vector<uint32_t>{2, 5, 7, 9}));
    ExpectStepsInside(kRefresh, 0x108bdd);
}

TEST_F(SectionBuildingTest, SetUpRunsItsStepsInOrder) {
    NewActor(0, 0);
    // The level is read from +508 of the level actor and must turn up as the receiver of
    // kZoneLists.
    const uint32_t level_actor = AllocData(520), level = 0x1E7E1000;
    WriteWords(level_actor + 508, {level});
    WriteWords(actor + kLevelActor, {level_actor});
    SetTexture(32, 16);
    CallWith(kSetup, actor, {});
    // The build's own callees are left out, since how often they run depends on the texture's
    // size.
    std::vector<uint32_t> order;
    for (const Step& s : steps)
        if (s.callee != kAllocate && s.callee != kConstruct && s.callee != kRegister252 && s.callee != kLink252)
            order.push_back(s.callee);
    EXPECT_EQ(order, (std::vector<uint32_t>{kFlagUpdate, kZoneLists, kViewFrames, kRegion, kRect}));
    EXPECT_EQ(StepsOf(kZoneLists)[0].self, level);
    EXPECT_EQ(StepsOf(kViewFrames)[0].self, actor);
    // The actor was made with counts of 0, so 32 and 16 can only come from the texture. The build
    // has to store them before the refresh turns its zero edges into full counts; in the other
    // order the region would be empty.
    EXPECT_EQ(StepsOf(kRegion)[0].args, (std::vector<uint32_t>{0, 0, 0, 32, 16}));
    EXPECT_EQ(Sections().size(), 2u);
    // Only these three are checked against the set-up's own range.
    for (const Step& s : steps)
        if (s.callee == kFlagUpdate || s.callee == kZoneLists || s.callee == kViewFrames)
            EXPECT_TRUE(s.ret > kSetup && s.ret < 0x109600) << std::hex << s.callee;
}

// With no sections the call goes on to the base with the actor as receiver, and the base's result
// comes back. Once the list has entries, its first one is returned as it stands.
TEST_F(SectionBuildingTest, ShapeObjectIsTheFirstSectionOrTheBases) {
    NewActor(0, 0);
    EXPECT_EQ(CallWith(kShape, actor, {}), base_shape);
    ASSERT_EQ(StepsOf(kBaseShape).size(), 1u);
    EXPECT_EQ(StepsOf(kBaseShape)[0].self, actor);
    EXPECT_EQ(StepsOf(kBaseShape)[0].ret, kHostCallReturnMarker);  // a tail call
    const uint32_t list = AllocData(8);
    WriteWords(list, {0x5EC70001, 0x5EC70002});
    WriteWords(actor + kSections, {list, 2, 2});
    EXPECT_EQ(CallWith(kShape, actor, {}), 0x5EC70001u);
}

// A new vertex stream every time; a colour stream only when none is referenced; then the
// rebuild.
TEST_F(SectionBuildingTest, PostLoadMakesStreamsAndRebuilds) {
    // The vertex stream at +84 starts as a marker and the colour stream at +88 as null, so the
    // first call has to replace the one and create the other.
    const uint32_t section = AllocData(252);
    WriteWords(section + 84, {0x01D57EA1, 0});
    CallWith(kPostLoad, section, {});
    const uint32_t v = ReadGuestU32(section + 84), c = ReadGuestU32(section + 88);
    EXPECT_EQ(ReadWords(v, 1), std::vector<uint32_t>{0x250e68});
    // The first word, 40, is the size of a vertex as MakeSection lays it out. The last two are the
    // data pointer and count at +60 and +64, both 0: the stream is made empty.
    EXPECT_EQ(ReadWords(v + 44, 6), (std::vector<uint32_t>{40, 0, 5, 0x3C3C3C00, 0, 0}));
    EXPECT_EQ(ReadWords(c, 1), std::vector<uint32_t>{0x249b40});
    EXPECT_EQ(ReadWords(c + 44, 6), (std::vector<uint32_t>{4, 0, 2, 0x3C3C3C00, 0, 0}));
    std::vector<uint32_t> order;
    for (const Step& s : steps) order.push_back(s.callee);
    // The rebuild comes last, when both streams are already in the section.
    EXPECT_EQ(order, (std::vector<uint32_t>{kPostLoadBase, kAllocate, kBaseConstruct, kAllocate, kBaseConstruct, kRebuild}));
    EXPECT_EQ(StepsOf(kAllocate)[0].args, (std::vector<uint32_t>{0x0C1A7248, section, 0, 0, 0, 0x0E0E0194, 0}));
    EXPECT_EQ(StepsOf(kAllocate)[1].args[0], 0x0C1A7246u);
    EXPECT_EQ(StepsOf(kRebuild)[0].self, section);
    ExpectStepsInside(kPostLoad, 0x108570);
    steps.clear();
    CallWith(kPostLoad, section, {});
    // On the second run the colour stream is kept, so there is one allocation, for a new vertex
    // stream.
    EXPECT_EQ(StepsOf(kAllocate).size(), 1u);
    EXPECT_NE(ReadGuestU32(section + 84), v);
    EXPECT_EQ(ReadGuestU32(section + 88), c);
}

TEST_F(SectionBuildingTest, GuardsNameThemselves) {
    NewActor(4, 4);
    SetTexture(16, 16);
    const uint32_t section = AllocData(252), level_actor = AllocData(520);
    WriteWords(level_actor + 508, {0x1E7E1000});  // the set-up reads the level actor's level
    WriteWords(actor + kLevelActor, {level_actor});
    ExpectGuardedRoutinesNameThemselves({
        {"post-load", kPostLoadName, kRebuild, [&] { CallWith(kPostLoad, section, {}); }},
        {"refresh", kRefreshName, kRect, [&] { CallWith(kRefresh, actor, {0, 0, 0, 0, 0}); }},
        {"build", kBuildName, kConstruct, [&] {
             // The 16 x 16 texture gives one section. A count of 5 does not fit, so the build
             // makes its section again and reaches kConstruct; with a fitting count it would
             // return before that.
             WriteWords(actor + kSections + 4, {5});
             CallWith(kBuild, actor, {});
         }},
        {"set-up", kSetupName, kViewFrames, [&] { CallWith(kSetup, actor, {}); }},
    });
}

// ---- light masks ----
class VertexMaskTest : public SectionBuildingTest {
protected:
    // The host's copy of a light, used by ModelReaches. address is its guest object, which
    // AddLight fills with the same location and kind; the radius is not stored there but comes
    // from the radius call.
    struct Light {
        V3 location{};
        float radius = 0;
        uint8_t kind = 0;
        uint32_t address = 0;
    };
    std::vector<Light> lights;
    // Stands in for the light set's own test of a point against light i. It accepts all points
    // unless a test replaces it.
    std::function<bool(const V3&, uint32_t)> accepts = [](const V3&, uint32_t) { return true; };
    std::vector<std::vector<uint32_t>> accept_calls, radius_calls, progress, other_calls;
    uint32_t light_set = 0, owner_actor = 0, radius_fake = 0;
    std::vector<uint32_t> sections;

    void SetUp() override {
        SectionBuildingTest::SetUp();
        light_set = AllocData(16);
        const uint32_t vt = AllocData(16);
        WriteWords(light_set, {vt});
        using A = std::vector<uint32_t>;
        // Slots 1 to 3 of the light set: the number of lights, the light at an index, and the test
        // of a point (x, y, z, light index, one more word). The receiver is logged last.
        WriteWords(vt + 4, {FakeAt(Stdcall(0, [this](GuestContext*, const A&) { return uint32_t(lights.size()); })),
                            FakeAt(Stdcall(1, [this](GuestContext*, const A& a) { return lights.at(a[0]).address; })),
                            FakeAt(Stdcall(5, [this](GuestContext* c, const A& a) {
                                accept_calls.push_back({a[0], a[1], a[2], a[3], a[4], c->ecx});
                                // Acceptance is 0x100, a non-zero word whose low byte is 0. A
                                // routine that looked only at the low byte would take it for a
                                // refusal.
                                return accepts({F(a[0]), F(a[1]), F(a[2])}, a[3]) ? 0x100u : 0u;
                            }))});
        // Returns the radius on the FPU stack, as a function returning a float does. The light is
        // found by ecx, so a call with a receiver that is no known light pushes nothing.
        radius_fake = FakeAt(Stdcall(0, [this](GuestContext* c, const A&) {
            radius_calls.push_back({c->ecx});
            for (const Light& l : lights)
                if (l.address == c->ecx) guest::FpuPush(c, l.radius);
            return 0u;
        }));
        // The status device, with its progress function in slot 4. The call is cdecl with the
        // device itself as the first word, then k, the count and the text.
        const uint32_t device = AllocData(8), dvt = AllocData(32);
        WriteWords(device, {dvt});
        WriteWords(dvt + 16, {FakeAt(Cdecl(4, [this](GuestContext*, const A& a) {
                       progress.push_back(a);
                       return 0u;
                   }))});
        WriteWords(kStatusGlobal, {device});
        owner_actor = AllocData(2944);
    }
    uint32_t AddLight(const V3& at, float radius, uint8_t kind = 7) {
        Light l{at, radius, kind, AllocData(1008)};
        const uint32_t vt = AllocData(4 * 32);
        WriteWords(l.address, {vt});
        WriteWords(vt + 4 * 28, {radius_fake});
        SetV3(l.address + 620, at);
        // The kind is the byte at +1001, between non-zero neighbours: kind 19 makes the word
        // 0xB2C313A1. Reading the wrong byte or the whole word would not give 19.
        WriteWords(l.address + 1000, {0xA1u | uint32_t{kind} << 8 | 0xB2C30000u});
        lights.push_back(l);
        return l.address;
    }
    // A section of the owner with n vertices (position, normal).
    uint32_t MakeSection(const std::vector<std::pair<V3, V3>>& vertices) {
        // Vertices are 40 bytes apart, position at 0 and normal at 12. The spare 40 bytes keep the
        // block from being empty when n is 0.
        const uint32_t s = AllocData(252), vs = AllocData(72), cs = AllocData(72);
        const uint32_t n = static_cast<uint32_t>(vertices.size()), vdata = AllocData(40 * n + 40);
        for (uint32_t j = 0; j < n; ++j) {
            SetV3(vdata + 40 * j, vertices[j].first);
            SetV3(vdata + 40 * j + 12, vertices[j].second);
        }
        WriteWords(vs + 60, {vdata, n, n});
        // The masks take the number of bits from the colour count, so it has to match n here. The
        // colour data is just a marker, as kLighting, which would use it, is faked.
        WriteWords(cs + 60, {0xC0105000, n, n});
        WriteWords(s + 84, {vs, cs});
        WriteWords(s + 108, {0, 0, 0});
        WriteWords(s + 120, {owner_actor});
        const uint32_t vt = AllocData(4 * 32);
        WriteWords(s, {vt});
        // Slot 28 is what the first section calls on the others. Here it only logs, so a section
        // gets entries only when kMasks is called on it directly.
        WriteWords(vt + 4 * 28, {FakeAt(Stdcall(2, [this, s](GuestContext*, const std::vector<uint32_t>& a) {
                       other_calls.push_back({s, a[0], a[1]});
                       return 0u;
                   }))});
        sections.push_back(s);
        // The owner's list is written anew for each section made, in order of making. The first
        // one made in a test is therefore the first section, and later ones are not.
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(sections.size()));
        for (size_t i = 0; i < sections.size(); ++i) WriteGuestU32(list + 4 * static_cast<uint32_t>(i), sections[i]);
        const uint32_t count = static_cast<uint32_t>(sections.size());
        WriteWords(owner_actor + kSections, {list, count, count});
        return s;
    }
    // The tested point is the vertex moved by its whole normal. Each sum is taken in double and
    // rounded once by R.
    static V3 Moved(const std::pair<V3, V3>& v) {
        return {R(double{v.first[0]} + v.second[0]), R(double{v.first[1]} + v.second[1]), R(double{v.first[2]} + v.second[2])};
    }
    // The expected answer for one light and vertex. Kind 19 skips radius and facing but still has
    // to pass the light set's test. Both comparisons are strict and written negated, so a NaN does
    // not reach either.
    bool ModelReaches(const Light& l, const std::pair<V3, V3>& v, uint32_t i) {
        const V3 p = Moved(v);
        if (l.kind != 19) {
            double d[3], q = 0;  // the differences in double
            for (int c = 0; c < 3; ++c) {
                d[c] = double{l.location[c]} - p[c];
                q += d[c] * d[c];
            }
            const double r2 = double{l.radius} * l.radius;
            if (!(q < r2)) return false;
            // The products are added x and y first, then z. Another order could round differently
            // and flip a vertex that lies near the threshold.
            if (!((v.second[0] * d[0] + v.second[1] * d[1]) + v.second[2] * d[2] > 0.0012345678912)) return false;
        }
        return accepts(p, i);
    }
    // The entries' (light, bytes) after the call.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Entries(uint32_t s) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        const uint32_t data = ReadGuestU32(s + 108);
        for (uint32_t k2 = 0; k2 < ReadGuestU32(s + 112); ++k2) {
            const uint32_t e = data + 16 * k2, b = ReadGuestU32(e + 4);
            std::vector<uint8_t> bytes;
            for (uint32_t i = 0; i < ReadGuestU32(e + 8); ++i) bytes.push_back(ReadGuestU8(b + i));
            out.push_back({ReadGuestU32(e), bytes});
        }
        return out;
    }
};

// Seeded random vertices and lights (some of kind 19, a light set that refuses some points)
// against the description's tests; the slot-3 call's arguments; the entries that no bit
// reached dropped, the others in the light set's order; the colours lit last.
TEST_F(VertexMaskTest, BitsFollowRadiusFacingAndTheLightSet) {
    // Refuses a point when the remainder is 0.6 or less. The light's index is part of the sum, so
    // passing the wrong index would change the bits.
    accepts = [](const V3& p, uint32_t i) { return std::fmod(std::fabs(p[0] * 7.0f + i), 3.0f) > 0.6f; };
    std::vector<std::pair<V3, V3>> v;
    // 203 vertices need 26 bytes, the last with 3 bits in use, which covers the rounding up of the
    // byte count.
    for (int j = 0; j < 203; ++j) v.push_back({{U(-40, 40), U(-40, 40), U(-5, 5)}, {U(-1, 1), U(-1, 1), U(-1, 1)}});
    for (int i = 0; i < 12; ++i) {
        const V3 at{U(-60, 60), U(-60, 60), U(-20, 20)};  // before the radius
        // Light 3 has a radius too small to reach any of these points and is there to be dropped.
        // Lights 2 and 7 are of kind 19.
        AddLight(at, i == 3 ? 0.001f : U(5, 50), i % 5 == 2 ? 19 : 7);
    }
    const uint32_t s = MakeSection(v);
    CallWith(kMasks, s, {light_set, 0x9A55});
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> want;
    for (uint32_t i = 0; i < lights.size(); ++i) {
        std::vector<uint8_t> bytes((v.size() + 7) / 8);
        for (uint32_t j = 0; j < v.size(); ++j)
            if (ModelReaches(lights[i], v[j], i)) bytes[j / 8] |= uint8_t(1u << (j % 8));
        if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; })) want.push_back({lights[i].address, bytes});
    }
    // Makes sure that the seed gives both dropped and kept entries; without them the comparison
    // below would prove little.
    EXPECT_LT(want.size(), lights.size());
    EXPECT_GT(want.size(), 3u);
    EXPECT_EQ(Entries(s), want);
    // A dropped entry's byte array is emptied and its storage released before the removal.
    EXPECT_EQ(removed_byte_arrays, std::vector<std::vector<uint32_t>>(lights.size() - want.size(), {0, 0, 0}));
    // The radius is asked for once per light and vertex, also for kind 19, which does not use it.
    EXPECT_EQ(radius_calls.size(), v.size() * lights.size());
    for (const auto& a : accept_calls) EXPECT_EQ(a[4], 0u);
    EXPECT_EQ(accept_calls[0][5], light_set);
    const auto lit = StepsOf(kLighting);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0].self, s);
    EXPECT_EQ(lit[0].args, std::vector<uint32_t>{1});
    EXPECT_EQ(steps.back().callee, kLighting);
    EXPECT_EQ(StepsOf(kEmptyMasks)[0].args, std::vector<uint32_t>{0});
    EXPECT_TRUE(progress.empty());  // the only section
    ExpectStepsInside(kMasks, 0x10890a);
}

// On the radius (distance squared equal to R2) and at the facing threshold: no bit; one
// step inside either: a bit. Kind 19 reaches a point outside and behind. Nine vertices give
// two bytes, vertex 8 at bit 0 of byte 1.
TEST_F(VertexMaskTest, BoundsAreStrictAndKind19ReachesEverywhere) {
    // Vertices 1 to 7 keep a zero normal, so their facing value is 0 and only kind 19 reaches
    // them.
    std::vector<std::pair<V3, V3>> v(9, {{0, 0, 0}, {0, 0, 0}});
    v[0] = {{-3.0f, -4.0f, 0.0f}, {0.25f, 0.5f, 0.0f}};   // d = (3, 4, 0), facing 2.75
    v[8] = {{-3.0f, -4.0f, 0.0f}, {0.25f, 0.5f, 0.0f}};
    // The squared distance is 9 + 16 = 25 and so is the squared radius, both exact in binary. 25 <
    // 25 fails and the entry is dropped.
    const uint32_t on_radius = AddLight({0.25f, 0.5f, 0.0f}, 5.0f);
    const uint32_t inside = AddLight({0.25f, 0.5f, 0.0f}, std::nextafter(5.0f, 6.0f));
    const uint32_t far_behind = AddLight({900.0f, 900.0f, 900.0f}, 1.0f, 19);
    const uint32_t s = MakeSection(v);
    CallWith(kMasks, s, {light_set, 0});
    // Vertices 1..7 sit at the light's place plus nothing: d = (0.25, 0.5, 0) - 0, facing 0.
    auto e = Entries(s);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], (std::pair<uint32_t, std::vector<uint8_t>>{inside, {0x01, 0x01}}));
    EXPECT_EQ(e[1], (std::pair<uint32_t, std::vector<uint8_t>>{far_behind, {0xFF, 0x01}}));
    (void)on_radius;
    // The facing value equal to the threshold: no bit; the threshold one step lower: a bit.
    WriteDouble(kFacingFloor, 2.75);
    // A second run on the same section starts from an emptied list, so the entries of the first
    // run do not pile up.
    CallWith(kMasks, s, {light_set, 0});
    e = Entries(s);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, far_behind);
    // One step below 2.75 the facing value is greater again, and the light just outside the radius
    // limit gets its two bits back.
    WriteDouble(kFacingFloor, std::nextafter(2.75, 0.0));
    CallWith(kMasks, s, {light_set, 0});
    EXPECT_EQ(Entries(s).size(), 2u);
}

// The light-to-point differences stay in double. The vertex (-5, 0, 0) moved by its normal
// (1, 0, 0) is P = (-4, 0, 0); the light sits a little past 0 on x, so d.x = 4 + 2.6 or
// 4 + 3.4 steps of 2^-21, which rounded to f32 would be 4 + 3 steps, the radius (radius
// row, where d.x is inside) or the facing floor (facing row, where d.x is past it).
TEST_F(VertexMaskTest, DifferencesAreNotRoundedToF32) {
    const float step = 1.0f / 2097152.0f, limit = 4.0f + 3 * step;
    struct Row {
        const char* what;
        float light_x, radius;
        double facing_floor;
    };
    for (const Row& r : {Row{"radius", 2.6f * step, limit, 0.0012345678912}, Row{"facing", 3.4f * step, 8.0f, limit}}) {
        SCOPED_TRACE(r.what);
        WriteDouble(kFacingFloor, r.facing_floor);
        const uint32_t light = AddLight({r.light_x, 0.0f, 0.0f}, r.radius);
        const uint32_t s = MakeSection({{{-5.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}});
        CallWith(kMasks, s, {light_set, 0});
        EXPECT_EQ(Entries(s), (std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{{light, {0x01}}}));
        // Leaves the next row with one light. The section made before stays in the owner's list,
        // so the second row's section is not the first one.
        lights.clear();
    }
}

TEST_F(VertexMaskTest, NoLightsOrNoColoursLeaveNoEntries) {
    const uint32_t s = MakeSection({{{1, 2, 3}, {0, 0, 1}}});
    CallWith(kMasks, s, {light_set, 0});
    EXPECT_TRUE(Entries(s).empty());
    // The colours are lit even when there is no light, since an unlit section still needs them
    // set.
    EXPECT_EQ(StepsOf(kLighting).size(), 1u);
    // Colour count 0: every entry gets zero bytes and is dropped.
    AddLight({0, 0, 0}, 10, 19);
    AddLight({0, 0, 0}, 10, 19);
    WriteGuestU32(ReadGuestU32(s + 88) + 64, 0);
    steps.clear();
    CallWith(kMasks, s, {light_set, 0});
    EXPECT_TRUE(Entries(s).empty());
    const auto removed = StepsOf(kRemoveMask);
    ASSERT_EQ(removed.size(), 2u);
    // The index is 0 both times: after the first removal the second entry has moved down into its
    // place.
    for (const Step& r : removed) EXPECT_EQ(r.args, (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(radius_calls.empty());
    // A missing vertex stream (its allocation failed) leaves no vertex to test: the same.
    WriteGuestU32(ReadGuestU32(s + 88) + 64, 1);
    WriteGuestU32(s + 84, 0);
    steps.clear();
    CallWith(kMasks, s, {light_set, 0});
    EXPECT_TRUE(Entries(s).empty());
    EXPECT_EQ(StepsOf(kRemoveMask).size(), 2u);
    EXPECT_TRUE(radius_calls.empty());
    EXPECT_TRUE(accept_calls.empty());
    EXPECT_EQ(StepsOf(kLighting).size(), 1u);
}

// The first section runs slot 28 of every other with the same words, with progress (k, count);
// another section alone does not.
TEST_F(VertexMaskTest, FirstSectionDrivesTheOthers) {
    AddLight({0, 0, 0}, 10, 19);
    const uint32_t a = MakeSection({{{1, 2, 3}, {0, 0, 1}}}), b = MakeSection({{{1, 2, 3}, {0, 0, 1}}}),
                   c = MakeSection({{{1, 2, 3}, {0, 0, 1}}});
    CallWith(kMasks, a, {light_set, 0x9A55});
    EXPECT_EQ(other_calls, (std::vector<std::vector<uint32_t>>{{b, light_set, 0x9A55}, {c, light_set, 0x9A55}}));
    const uint32_t device = ReadGuestU32(kStatusGlobal);
    // k starts at 1 and the count is 3, the first section included, so the two calls read 1 of 3
    // and 2 of 3.
    EXPECT_EQ(progress, (std::vector<std::vector<uint32_t>>{{device, 1, 3, kProgressText}, {device, 2, 3, kProgressText}}));
    other_calls.clear();
    progress.clear();
    CallWith(kMasks, b, {light_set, 0x9A55});
    EXPECT_TRUE(other_calls.empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(Entries(b).size(), 1u);
    // The one byte of the one vertex grew the entry's empty byte array by the growth rule.
    const uint32_t bytes = ReadGuestU32(b + 108) + 4;
    EXPECT_NE(ReadGuestU32(bytes), 0u);
    // Count 1 and max 33: the growth gives 1 + 3 * 1 / 8 + 32, where the middle term rounds down
    // to 0.
    EXPECT_EQ(ReadWords(bytes + 4, 2), (std::vector<uint32_t>{1, 33}));
    ExpectGuardedRoutinesNameThemselves({{"masks", kMasksName, kLighting, [&] { CallWith(kMasks, b, {light_set, 0}); }}});
}

}  // namespace TW_TEST_FILE_ID
