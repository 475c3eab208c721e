// The model's checks and boxes over recording stand-ins of the walks, the box routines and
// the frame transforms: the point check's leaf walk against its formula on random trees
// (through the identity frame and an owner's), its box variant and the owner assertion; the
// segment check's line variant (time from the location, back-off, clamps, location, the
// owner's normal) and swept variant (clear at 2.0, the cap, the upper bound); the empty
// tree; the two box methods (owner 0, the exact flag, no list, no vertices); the guards.
#include <limits>

#include "bsp_tree_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace bsp_test;

// The four routines under test, called through CallThiscall with the model as the object and the
// result buffer as the first argument.
constexpr uint32_t kPointCheck = 0x10e350, kSegmentCheck = 0x10f550, kBoxForOwner = 0x10d250,
                   kBoxForOwnerExact = 0x10d2f0;
// Callees that SetUp replaces with fakes. The same value keys a call's entry in the calls list, so
// CallsOf(kBoxWalk) finds what the fake at that address recorded.
constexpr uint32_t kInitPoint = 0x10d580, kBoxWalk = 0x10d7a0, kInitSegment = 0x10e580, kSweptWalk = 0x10e820,
                   kHitWalk = 0x10c820, kTransformPlane = 0x10c370, kAssignDirection = 0x1c3b0, kBoxReset = 0x60ec0,
                   kBoxToFrame = 0x60f10, kBoxAdd = 0x2ede0;
using V3 = std::array<float, 3>;

class ModelChecksTest : public BspFixture {
protected:
    // Word 0 of a record is the return address. For a callee with an object, word 1 is ecx and the
    // arguments start at word 2; for the cdecl hit walk there is no object and they start at word
    // 1. The tests index and slice by this layout.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> calls;  // (callee, ret + args)
    // The box walk and the hit walk share this answer. For the hit walk 0 means blocked and makes
    // its fake write a location, so a test that switches between them must set it again.
    uint32_t walk_answer = 1, owner_written = 0;
    bool rewrite_owner = false;
    V3 hit_location{};
    // Used by the swept walk's fake only while swept_hit is true; otherwise the fake leaves both
    // the query's hit flag and the result's time alone.
    float swept_time = 0.5f;
    bool swept_hit = true;

    void SetUp() override {
        BspFixture::SetUp();
        FakeVectorCallees();
        // The fakes capture this lambda by value because they run long after SetUp has returned.
        // The record is made before the host guards are passed, so it already exists whatever the
        // guard step does.
        auto rec = [this](uint32_t callee, GuestContext* c, const std::vector<uint32_t>& a, bool self) {
            std::vector<uint32_t> w{ReadGuestU32(c->esp)};
            if (self) w.push_back(c->ecx);
            w.insert(w.end(), a.begin(), a.end());
            calls.push_back({callee, w});
            PassHostGuardsAt(c, callee);
        };
        // The plane through the frame by its formula (the unit's own callee).
        Fake(kTransformPlane, Stdcall(2, [this, rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The plane is the object in ecx, hence the true. At entry esp points at the
                 // return address with two arguments above it, so the caller's own frame cannot
                 // start below esp + 12, which is what the two expectations test.
                 rec(kTransformPlane, c, a, true);
                 // The plane and the frame copy both lie in the check's own frame.
                 EXPECT_GE(a[0], c->esp + 12);
                 EXPECT_GE(a[1], c->esp + 12);
                 // Plane and frame are read out in full before the first write, so the fake gives
                 // the same plane even when the output buffer overlaps an input.
                 std::array<float, 4> p;
                 std::array<float, 12> f;
                 for (uint32_t i = 0; i < 4; ++i) p[i] = static_cast<float>(RF(c->ecx + 4 * i));
                 for (uint32_t i = 0; i < 12; ++i) f[i] = static_cast<float>(RF(a[1] + 4 * i));
                 const auto r = ThroughFrame(p, f);
                 for (uint32_t i = 0; i < 4; ++i) WriteFloat(a[0] + 4 * i, static_cast<float>(r[i]));
                 return a[0];
             }));
        Fake(kInitPoint, Stdcall(10, [rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kInitPoint, c, a, true);
                 return c->ecx;
             }));
        Fake(kBoxWalk, Stdcall(3, [this, rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kBoxWalk, c, a, true);
                 // Offset 4 of the result is the owner word. Changing it in the middle of the walk
                 // is how a test provokes the owner assertion that follows.
                 if (rewrite_owner) WriteWords(result_address + 4, {owner_written});
                 return walk_answer;
             }));
        Fake(kHitWalk, Cdecl(13, [this, rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kHitWalk, c, a, false);
                 // A blocked walk leaves its hit location at offset 8 of the result, where the
                 // segment check picks it up to work out the time. The normal at offset 20 is not
                 // written here; tests put it there beforehand.
                 if (walk_answer == 0)
                     for (uint32_t i = 0; i < 3; ++i) WriteFloat(a[0] + 8 + 4 * i, hit_location[i]);
                 return walk_answer;
             }));
        Fake(kInitSegment, Stdcall(13, [this, rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kInitSegment, c, a, true);
                 const uint32_t q = c->ecx;
                 // Arguments 3 to 5 are the path's end and 6 to 8 its start. The query keeps the
                 // length at 1448, a cleared hit flag at 1452 and the result's address in word 0;
                 // the swept walk's fake and the check rely on these after the call.
                 const double dx = F(a[3]) - F(a[6]), dy = F(a[4]) - F(a[7]), dz = F(a[5]) - F(a[8]);
                 WriteFloat(q + 1448, static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz)));
                 WriteWords(q + 1452, {0});
                 WriteWords(q, {a[0]});
                 return q;
             }));
        Fake(kSweptWalk, Stdcall(4, [this, rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kSweptWalk, c, a, true);
                 // A hit is reported in two places: the flag inside the query and the time at
                 // offset 36 of the result, reached through the query's first word. That word is
                 // there only because the query was initialised first.
                 if (swept_hit) {
                     WriteWords(c->ecx + 1452, {1});
                     WriteFloat(ReadWords(c->ecx, 1)[0] + 36, swept_time);
                 }
                 return 0u;
             }));
        Fake(kAssignDirection, Stdcall(2, [this, rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kAssignDirection, c, a, true);
                 // The direction is read before anything is written, so turning a vector in place
                 // works. The frame holds its origin in the first 12 bytes and then three rows, so
                 // row 1 starts at byte 24. The origin plays no part, as a direction has no
                 // position.
                 const double x = RF(c->ecx), y = RF(c->ecx + 4), z = RF(c->ecx + 8);
                 float out[3];
                 for (uint32_t i = 0; i < 3; ++i)
                     out[i] = static_cast<float>((RF(a[1] + 12 + 12 * i) * x + RF(a[1] + 16 + 12 * i) * y) + RF(a[1] + 20 + 12 * i) * z);
                 for (uint32_t i = 0; i < 3; ++i) WriteFloat(a[0] + 4 * i, out[i]);
                 return a[0];
             }));
        Fake(kBoxReset, Stdcall(1, [rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kBoxReset, c, a, true);
                 for (uint32_t i = 0; i < 24; i += 4) WriteGuestU32(c->ecx + i, 0);
                 WriteGuestU8(c->ecx + 24, 0);
                 return c->ecx;
             }));
        Fake(kBoxAdd, Stdcall(1, [this, rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kBoxAdd, c, a, true);
                 const uint32_t b = c->ecx;
                 // The validity byte is sampled once, before the loop, so the first point sets
                 // both bounds on all axes. Adding x = 4 and then x = 1 gives 4..4 and then 1..4;
                 // without the flag the zeros left by the reset would count as a point.
                 const bool valid = ReadGuestU8(b + 24) != 0;
                 for (uint32_t i = 0; i < 3; ++i) {
                     const float v = static_cast<float>(RF(a[0] + 4 * i));
                     if (!valid || v < RF(b + 4 * i)) WriteFloat(b + 4 * i, v);
                     if (!valid || v > RF(b + 12 + 4 * i)) WriteFloat(b + 12 + 4 * i, v);
                 }
                 WriteGuestU8(b + 24, 1);
                 return b;
             }));
        Fake(kBoxToFrame, Stdcall(2, [rec](GuestContext* c, const std::vector<uint32_t>& a) {
                 rec(kBoxToFrame, c, a, true);
                 // Marker words instead of a real box: a test can tell from them that all seven
                 // words, the flag word included, reached the result unchanged.
                 for (uint32_t i = 0; i < 7; ++i) WriteGuestU32(a[0] + 4 * i, 0xB0C50000 + i);
                 return a[0];
             }));
        // The report is recorded and then returns, so the code after a failed assertion still runs
        // and its return value can be tested.
        Fake(kAssertFail, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 asserts.push_back({ReadGuestU32(c->esp), a});
                 PassHostGuardsAt(c, kAssertFail);
                 return 0u;
             }));
    }
    // Address of the one result buffer, 0 until Result() is first called. The box walk's fake
    // writes through it, so Result() has to run before a check with rewrite_owner set.
    uint32_t result_address = 0;
    // Allocates once and refills on later calls, so a result address taken earlier stays valid but
    // loses its contents. Each of the 11 words holds 0x5E5E0000 plus its own offset; an untouched
    // time at offset 36 therefore reads 0x5E5E0024.
    uint32_t Result() {
        if (result_address == 0) result_address = AllocData(44);
        for (uint32_t o = 0; o < 44; o += 4) WriteWords(result_address + o, {0x5E5E0000u + o});
        return result_address;
    }
    // Builds an object whose table has the frame method at byte 160, which is slot 40 of 48. The
    // frame is captured by value, so it stays fixed for the owner's life.
    uint32_t Owner(const std::array<float, 12>& frame) {
        const uint32_t owner = AllocData(16), vtable = AllocData(4 * 48);
        const uint32_t method = FakeAt(Stdcall(1, [this, frame](GuestContext* c, const std::vector<uint32_t>& a) {
            RecordOwnerFrameCall(c, a[0]);
            for (uint32_t i = 0; i < 12; ++i) WriteFloat(a[0] + 4 * i, frame[i]);
            return a[0];
        }));
        WriteWords(vtable + 160, {method});
        WriteWords(owner, {vtable});
        return owner;
    }
    // The owner's frame method: the call recorded; the buffer it fills lies in the caller's
    // own frame, above the call's return address and argument.
    void RecordOwnerFrameCall(GuestContext* c, uint32_t buffer) {
        calls.push_back({0x40, {ReadGuestU32(c->esp), c->ecx, buffer}});
        // Here only the return address and one argument lie between esp and the caller's frame,
        // hence 8 and not 12.
        EXPECT_GE(buffer, c->esp + 8);
    }
    std::vector<std::vector<uint32_t>> CallsOf(uint32_t callee) {
        std::vector<std::vector<uint32_t>> r;
        for (auto& c : calls)
            if (c.first == callee) r.push_back(c.second);
        return r;
    }
    // Floats travel as their bit patterns in ordinary argument words, so the expected lists can
    // compare them bit for bit.
    uint32_t PointCheck(uint32_t model, uint32_t result, uint32_t owner, V3 p, V3 e, uint32_t mask) {
        return CallThiscall(kPointCheck, model, {result, owner, W(p[0]), W(p[1]), W(p[2]), W(e[0]), W(e[1]), W(e[2]), mask});
    }
    // The end point comes before the start, the order in which the check hands them on to the
    // walks.
    uint32_t SegmentCheck(uint32_t model, uint32_t result, uint32_t owner, V3 end, V3 s, V3 e, uint32_t mask) {
        return CallThiscall(kSegmentCheck, model, {result, owner, W(end[0]), W(end[1]), W(end[2]), W(s[0]), W(s[1]), W(s[2]),
                                                   W(e[0]), W(e[1]), W(e[2]), mask});
    }
    // The extent that still counts as none: T in each component. One float step above T in a
    // single component is already enough to select the box variant.
    V3 Zero() const { return {k.t, k.t, k.t}; }
    V3 RandomV3(float r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }
    // The second test is written as a negation so that NaN, which fails both comparisons, ends at
    // the upper bound. With t >= k.unit instead, NaN would be returned as it is.
    double Clamp(double t) const {
        if (t < k.t) return k.t;
        if (!(t < k.unit)) return k.unit;
        return t;
    }
};

TEST_F(ModelChecksTest, PointCheckFollowsThePointToALeaf) {
    for (int tree = 0; tree < 40; ++tree) {
        const auto nodes = RandomTree(1 + rng() % 25, 2.f);
        // The two root words alternate, one with its set bit above the low byte. Owners come with
        // each third tree, so both roots meet both kinds of frame: tree 0 is owned with 0x100 and
        // tree 3 is owned with 1.
        const uint32_t root = tree % 2 ? 1u : 0x100u;
        const uint32_t model = MakeModel(nodes, root);
        const bool owned = tree % 3 == 0;
        const auto f = owned ? RandomFrame() : k.identity;
        const uint32_t owner = owned ? Owner(f) : 0;
        for (int i = 0; i < 50; ++i) {
            const V3 p = RandomV3(3);
            const uint32_t result = Result();
            // The leaf as described.
            uint32_t r = root, index = 0, side = 0;
            // The state starts as the whole root word and becomes 0 or 1 after the first node. It
            // is updated before the child is examined, so the leaf's own side still counts in the
            // returned value.
            for (;;) {
                const auto pl = ThroughFrame(nodes[index].plane, f);
                // The terms are grouped as x + (z + y). Another grouping can round differently and
                // put a point close to the plane on the other side.
                const double d = ((pl[0] * p[0]) + ((pl[2] * p[2]) + (pl[1] * p[1]))) - pl[3];
                side = d > k.t ? 1 : 0;
                r = StateForSide(r, side, Switching(nodes[index], 0)) != 0 ? 1 : 0;
                const uint32_t child = side ? nodes[index].front : nodes[index].back;
                if (child == kNone) break;
                index = child;
            }
            ASSERT_EQ(PointCheck(model, result, owner, p, Zero(), 0xFF), r);
            // Word 0 keeps its fill, showing that the check does not write it. The last word names
            // the leaf as twice the node index plus the side: the front of node 3 gives 7, its
            // back 6.
            EXPECT_EQ(ReadWords(result, 11), (std::vector<uint32_t>{0x5E5E0000, owner, W(p[0]), W(p[1]), W(p[2]), 0, 0, 0,
                                                                    model, 0, 2 * index + side}));
        }
    }
    // Extents of exactly T never led to the box walk in any of the trees above.
    EXPECT_TRUE(CallsOf(kBoxWalk).empty());
    // A point on a plane (d = T) goes to the back.
    std::vector<NodeSpec> wall(1);
    wall[0].plane = {1, 0, 0, 0};
    const uint32_t model = MakeModel(wall);
    // Exact zeros and ones keep the wall at x = 0, so the distance equals the point's x and can be
    // placed exactly on T.
    const std::array<float, 12> plain{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const uint32_t owner = Owner(plain), result = Result();
    EXPECT_EQ(PointCheck(model, result, owner, {k.t, 0, 0}, Zero(), 0), 0u);
    EXPECT_EQ(ReadWords(result + 40, 1)[0], 0u);
    // The next float above T is the smallest distance that counts as front; the leaf word becomes
    // 2 * 0 + 1.
    EXPECT_EQ(PointCheck(model, result, owner, {std::nextafter(k.t, 1.f), 0, 0}, Zero(), 0), 1u);
    EXPECT_EQ(ReadWords(result + 40, 1)[0], 1u);
}

TEST_F(ModelChecksTest, PointCheckOnALoopingTreeEndsAtItsLastNode) {
    // Node 0 leads to node 1 on both sides and node 1 back to node 0: the walk stops at the
    // second node, the last the tree has, and names its side there.
    std::vector<NodeSpec> loop(2);
    loop[0].plane = {1, 0, 0, 0};
    loop[0].front = loop[0].back = 1;
    loop[1].plane = {0, 1, 0, 0};
    loop[1].front = loop[1].back = 0;
    const uint32_t model = MakeModel(loop, 1);
    // Both points pass node 0 alike and differ in y, the axis of node 1's plane. The first ends in
    // front there with leaf word 3, the second behind with leaf word 2.
    for (const V3& p : {V3{0.5f, 2.f, 0}, V3{0.5f, -2.f, 0}}) {
        const uint32_t result = Result();
        const auto pl = ThroughFrame(loop[1].plane, k.identity);
        const double d = ((pl[0] * p[0]) + ((pl[2] * p[2]) + (pl[1] * p[1]))) - pl[3];
        const uint32_t side = d > k.t ? 1 : 0;
        EXPECT_EQ(PointCheck(model, result, 0, p, Zero(), 0), side);
        EXPECT_EQ(ReadWords(result + 40, 1)[0], 2 + side);
    }
}

TEST_F(ModelChecksTest, PointCheckBoxVariantAndEmptyTree) {
    const uint32_t model = MakeModel({NodeSpec{}}, 0xABCD0001), result = Result();
    // Empty tree: the result prepared, the whole root word.
    const uint32_t empty = MakeModel({}, 0xABCD0002);
    // The extent of 1 would select the box walk in a tree with nodes, yet nothing is called here.
    // The owner is not a real object, so asking it for a frame would fail; it is merely stored.
    // The leaf word keeps its fill because no leaf was reached.
    EXPECT_EQ(PointCheck(empty, result, 0x0E0DE100, {1, 2, 3}, {1, 1, 1}, 0), 0xABCD0002u);
    EXPECT_EQ(ReadWords(result, 11), (std::vector<uint32_t>{0x5E5E0000, 0x0E0DE100, W(1), W(2), W(3), 0, 0, 0, empty, 0,
                                                            0x5E5E0028}));
    EXPECT_TRUE(calls.empty());
    // One component of the extent off T selects the box walk with the whole root word.
    for (int c = 0; c < 3; ++c) {
        calls.clear();
        V3 e = Zero();
        e[c] = std::nextafter(k.t, 1.f);
        walk_answer = 0x77;
        WriteWords(result + 4, {0});
        EXPECT_EQ(PointCheck(model, Result(), 0, {1, 2, 3}, e, 0x5A), 0x77u);
        const auto init = CallsOf(kInitPoint), walk = CallsOf(kBoxWalk);
        ASSERT_EQ(init.size(), 1u);
        ASSERT_EQ(walk.size(), 1u);
        // The slice drops the return address and the query's address, which is a stack address the
        // test cannot know in advance. The result address can be compared because Result() reuses
        // its buffer.
        EXPECT_EQ(std::vector<uint32_t>(init[0].begin() + 2, init[0].end()),
                  (std::vector<uint32_t>{result, model, 0, W(1), W(2), W(3), W(e[0]), W(e[1]), W(e[2]), 0x5A}));
        EXPECT_EQ(walk[0][1], init[0][1]);  // the same query
        EXPECT_EQ(std::vector<uint32_t>(walk[0].begin() + 2, walk[0].end()), (std::vector<uint32_t>{0, 0, 0xABCD0001}));
    }
    EXPECT_TRUE(asserts.empty());
    // The walk changing the result's actor asserts; the check goes on when the report returns.
    rewrite_owner = true;
    owner_written = 0x0BADBEEF;
    // The check is given owner 0 and the fake writes another value over it, so the comparison
    // after the walk fails once. The walk's 0x77, left from the loop above, is still returned.
    EXPECT_EQ(PointCheck(model, Result(), 0, {1, 2, 3}, {1, 1, 1}, 0), 0x77u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2542e0, kFileText, 322}));
}

TEST_F(ModelChecksTest, SegmentCheckLineVariant) {
    const uint32_t model = MakeModel({NodeSpec{}}, 0x31);
    // One owner whose frame changes per case.
    std::array<float, 12> f{};
    const uint32_t moving_owner = AllocData(16), vtable = AllocData(4 * 48);
    WriteWords(vtable + 160, {FakeAt(Stdcall(1, [this, &f](GuestContext* c, const std::vector<uint32_t>& a) {
                   RecordOwnerFrameCall(c, a[0]);
                   for (uint32_t i = 0; i < 12; ++i) WriteFloat(a[0] + 4 * i, f[i]);
                   return a[0];
               }))});
    WriteWords(moving_owner, {vtable});
    for (int i = 0; i < 2000; ++i) {
        const bool owned = i % 2 == 1;
        f = RandomFrame();
        const uint32_t owner = owned ? moving_owner : 0;
        const V3 s = RandomV3(3), e = RandomV3(3);
        // The range reaches past both ends of the path, so the projected time falls below 0 and
        // above 1 in some cases and both clamps are exercised.
        const double t = Uniform(-0.1f, 1.1f);
        // The offset in x takes the hit off the line, which separates a time found by projection
        // from one found by comparing distances or a single axis.
        hit_location = {static_cast<float>(s[0] + (e[0] - s[0]) * t + Uniform(-0.1f, 0.1f)),
                        static_cast<float>(s[1] + (e[1] - s[1]) * t), static_cast<float>(s[2] + (e[2] - s[2]) * t)};
        walk_answer = 0;
        calls.clear();
        const uint32_t result = Result();
        // Stands in for the normal a blocked walk would leave, as the fake writes only the
        // location. Three different components make a swapped row or column visible.
        WriteFloat(result + 20, 0.6f);
        WriteFloat(result + 24, -0.8f);
        WriteFloat(result + 28, 0.125f);
        // Seeded with a nonzero value so that the 0 read afterwards proves the word was written
        // during the call.
        WriteWords(kEmptySeen, {7});
        ASSERT_EQ(SegmentCheck(model, result, owner, e, s, Zero(), 0x5A), 0u);
        EXPECT_EQ(ReadWords(kEmptySeen, 1)[0], 0u);
        const auto walk = CallsOf(kHitWalk);
        ASSERT_EQ(walk.size(), 1u);
        // The frame's address cannot be predicted, so it is taken from the record itself; the test
        // of it is the one below, that it is null exactly when there is no owner.
        const uint32_t frame = walk[0][3];
        EXPECT_EQ(std::vector<uint32_t>(walk[0].begin() + 1, walk[0].end()),
                  (std::vector<uint32_t>{result, model, frame, 0, 0, W(e[0]), W(e[1]), W(e[2]), W(s[0]), W(s[1]), W(s[2]),
                                         0x31, 0x5A}));
        EXPECT_EQ(frame != 0, owned);
        const double d[3] = {R(double{e[0]} - s[0]), R(double{e[1]} - s[1]), R(double{e[2]} - s[2])};
        const double sq = d[2] * d[2] + (d[1] * d[1] + d[0] * d[0]);
        // The hit is projected onto the path: (hit - start) dot d over d squared. With start x =
        // 1, end x = 4 and a hit at x = 2.5, this is 3 * 1.5 / 9 = 0.5.
        const float fraction = static_cast<float>(
            (d[2] * (double{hit_location[2]} - s[2]) + ((d[1] * (double{hit_location[1]} - s[1])) + (d[0] * (double{hit_location[0]} - s[0])))) / sq);
        // The back-off is a distance, so dividing it by the path's length turns it into a share of
        // the time. The length comes from the squared length rounded to float, while the division
        // above uses the unrounded value; mixing them up can change the last bit.
        const float time = static_cast<float>(Clamp(fraction - k.back_off / std::sqrt(double{static_cast<float>(sq)})));
        EXPECT_EQ(ReadWords(result + 36, 1)[0], W(time));
        EXPECT_EQ(ReadWords(result + 4, 1)[0], owner);
        // The location is computed again from the clamped time, so the walk's own hit location,
        // with its sideways offset, does not survive in the result.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ReadWords(result + 8 + 4 * c, 1)[0], W(static_cast<float>(s[c] + d[c] * time)));
        if (owned) {
            for (int c = 0; c < 3; ++c) {
                // Each component is one row of the frame times the normal, summed in the order the
                // direction fake uses, so the rounded floats agree exactly.
                const float want = static_cast<float>((double{f[3 + 3 * c]} * 0.6f + double{f[4 + 3 * c]} * -0.8f) + double{f[5 + 3 * c]} * 0.125f);
                EXPECT_EQ(ReadWords(result + 20 + 4 * c, 1)[0], W(want));
            }
            // An owned, blocked check asks the owner for its frame twice; calls is cleared per
            // case, so the count belongs to this check alone.
            EXPECT_EQ(CallsOf(0x40).size(), 2u);
        } else {
            EXPECT_EQ(ReadWords(result + 20, 3), (std::vector<uint32_t>{W(0.6f), W(-0.8f), W(0.125f)}));
        }
    }
    // A hit at the start clamps to T with the location S; no hit returns the walk's state
    // with the result untouched; the empty tree returns its root word untouched.
    const uint32_t result = Result();
    hit_location = {1, 2, 3};
    // The hit lies on the start, so the projection is 0 and taking off the back-off makes it
    // negative; the clamp raises it to T.
    EXPECT_EQ(SegmentCheck(model, result, 0, {4, 2, 3}, {1, 2, 3}, Zero(), 0), 0u);
    EXPECT_EQ(ReadWords(result + 36, 1)[0], W(k.t));
    EXPECT_EQ(ReadWords(result + 8, 3), (std::vector<uint32_t>{W(static_cast<float>(1 + 3.0 * k.t)), W(2), W(3)}));
    walk_answer = 0x9;
    const uint32_t clear = Result();
    EXPECT_EQ(SegmentCheck(model, clear, 0, {4, 2, 3}, {1, 2, 3}, Zero(), 0), 0x9u);
    EXPECT_EQ(ReadWords(clear + 36, 1)[0], 0x5E5E0024u);
    // The buffer is deliberately not refilled: the check before left it untouched, so its fill
    // still serves to show that this one writes nothing either.
    EXPECT_EQ(SegmentCheck(MakeModel({}, 0xABCD0003), clear, 0, {4, 2, 3}, {1, 2, 3}, Zero(), 0), 0xABCD0003u);
    EXPECT_EQ(ReadWords(clear, 11)[9], 0x5E5E0024u);
    // A zero-length blocked path: the NaN time goes to the upper bound.
    walk_answer = 0;
    // Start and end coincide, so the projection is 0 / 0. Subtracting the back-off keeps it NaN,
    // and the clamp's negated comparison turns that into the upper bound.
    EXPECT_EQ(SegmentCheck(model, Result(), 0, {1, 2, 3}, {1, 2, 3}, Zero(), 0), 0u);
    EXPECT_EQ(ReadWords(result_address + 36, 1)[0], W(k.unit));
}

TEST_F(ModelChecksTest, SegmentCheckSweptVariant) {
    const uint32_t model = MakeModel({NodeSpec{}}, 0x31);
    // Clear: 1 and the time stays 2.0.
    swept_hit = false;
    uint32_t result = Result();
    EXPECT_EQ(SegmentCheck(model, result, 0x0E0DE100, {4, 2, 3}, {1, 2, 3}, {0.5f, 0.5f, 0.5f}, 0x5A), 1u);
    // The bits of 2.0, a time beyond any point of the path. The swept walk's fake wrote nothing,
    // so the check itself put it there.
    EXPECT_EQ(ReadWords(result + 36, 1)[0], 0x40000000u);
    const auto init = CallsOf(kInitSegment), walk = CallsOf(kSweptWalk);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(init[0].begin() + 2, init[0].end()),
              (std::vector<uint32_t>{result, model, 0x0E0DE100, W(4), W(2), W(3), W(1), W(2), W(3), W(0.5f), W(0.5f), W(0.5f), 0x5A}));
    ASSERT_EQ(walk.size(), 1u);
    EXPECT_EQ(walk[0][1], init[0][1]);
    EXPECT_EQ(std::vector<uint32_t>(walk[0].begin() + 2, walk[0].end()), (std::vector<uint32_t>{0, 0, 0, 0x31}));
    // Hits: the back-off over the path's length, capped, the clamp, the location, and 1 only
    // when the time reaches the upper bound.
    swept_hit = true;
    // The path lengths are 3, 0.5 and 0.25. The back-off takes twelve times the share of the
    // shortest path that it takes of the longest, which is where the cap matters; the times 0.01
    // and 1.2 press on the lower and upper clamp.
    struct Row {
        V3 end;
        float time;
    } rows[] = {{{4, 2, 3}, 0.5f}, {{1.5f, 2, 3}, 0.5f}, {{1.25f, 2, 3}, 0.9f}, {{4, 2, 3}, 0.01f}, {{4, 2, 3}, 1.2f}};
    for (const Row& row : rows) {
        swept_time = row.time;
        result = Result();
        // End and start differ only in x, so the length is the absolute x difference.
        const double len = std::sqrt(double{static_cast<float>(row.end[0] - 1.f)} * (row.end[0] - 1.f));
        double q = k.back_off / double{static_cast<float>(len)};
        // The cap limits how much time the back-off may take away, so a very short path is not
        // pulled back by more than the margin. It applies to the swept variant only; the line
        // variant subtracts the full share.
        if (!(q < k.margin)) q = k.margin;
        const float time = static_cast<float>(Clamp(row.time - q));
        const uint32_t got = SegmentCheck(model, result, 0, row.end, {1, 2, 3}, {0.5f, 0.5f, 0.5f}, 0);
        EXPECT_EQ(got, time == k.unit ? 1u : 0u) << row.time;
        EXPECT_EQ(ReadWords(result + 36, 1)[0], W(time)) << row.time;
        EXPECT_EQ(ReadWords(result + 8, 3), (std::vector<uint32_t>{W(static_cast<float>(1 + (row.end[0] - 1.0) * time)), W(2), W(3)}));
    }
}

TEST_F(ModelChecksTest, ModelBoxes) {
    const uint32_t model = MakeModel({NodeSpec{}});
    // Three minima, three maxima and the flag word. The upper bytes of the flag word are filled
    // too, so comparing seven words shows that the copy takes the whole word and not just the flag
    // byte.
    WriteWords(model + 40, {W(-1), W(-2), W(-3), W(4), W(5), W(6), 0xAB000001});
    WriteWords(model + 84, {0});
    const uint32_t result = AllocData(28);
    // Owner 0: the stored box in both, whatever the flag.
    for (uint32_t flag : {0u, 1u}) {
        WriteWords(result, {0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(CallThiscall(kBoxForOwnerExact, model, {result, 0, flag}), result);
        EXPECT_EQ(ReadWords(result, 7), ReadWords(model + 40, 7));
    }
    EXPECT_EQ(CallThiscall(kBoxForOwner, model, {result, 0}), result);
    EXPECT_EQ(ReadWords(result, 7), ReadWords(model + 40, 7));
    EXPECT_TRUE(calls.empty());
    // With an owner: the stored box through its frame, built in a local and copied.
    const auto f = RandomFrame();
    const uint32_t owner = Owner(f);
    // The transform's output address must differ from the result here, while the markers still
    // have to arrive in it: the box goes through a local first. The exact method below passes the
    // result's address directly.
    EXPECT_EQ(CallThiscall(kBoxForOwner, model, {result, owner}), result);
    auto tf = CallsOf(kBoxToFrame);
    ASSERT_EQ(tf.size(), 1u);
    EXPECT_EQ(tf[0][1], model + 40);
    EXPECT_NE(tf[0][2], result);
    // The frame given to the transform is the very buffer the owner's method filled.
    EXPECT_EQ(tf[0][3], CallsOf(0x40)[0][2]);
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(ReadWords(result + 4 * i, 1)[0], 0xB0C50000u + i);
    // Exact flag 0, or no polygon list: the same, straight into the result.
    for (uint32_t flag : {0u, 1u}) {
        calls.clear();
        CallThiscall(kBoxForOwnerExact, model, {result, owner, flag});
        tf = CallsOf(kBoxToFrame);
        ASSERT_EQ(tf.size(), 1u);
        EXPECT_EQ(tf[0][2], result);
    }
    // Exact with polygons: every vertex through the frame into a box.
    const uint32_t list = AllocData(64), polygons = AllocData(912 * 3);
    WriteWords(list + 40, {polygons, 3});
    WriteWords(polygons + 832, {2});
    // An empty polygon between two filled ones: the loop has to step over it and still reach the
    // third, giving 2 + 0 + 3 = 5 added points.
    WriteWords(polygons + 912 + 832, {0});
    WriteWords(polygons + 2 * 912 + 832, {3});
    std::vector<V3> vertices;
    for (uint32_t p : {0u, 2u})
        for (uint32_t v = 0; v < (p ? 3u : 2u); ++v) {
            const V3 x = RandomV3(4);
            vertices.push_back(x);
            for (uint32_t c = 0; c < 3; ++c) WriteFloat(polygons + 912 * p + 48 + 12 * v + 4 * c, x[c]);
        }
    WriteWords(model + 84, {list});
    calls.clear();
    // The flag is 7 to show that a nonzero value other than 1 also selects the exact box.
    CallThiscall(kBoxForOwnerExact, model, {result, owner, 7});
    const auto adds = CallsOf(kBoxAdd);
    ASSERT_EQ(adds.size(), 5u);
    std::array<float, 3> lo{}, hi{};
    for (size_t i = 0; i < vertices.size(); ++i) {
        const V3& x = vertices[i];
        // The frame's origin is subtracted first and the rows are applied to the difference. The
        // expected bounds are taken from the values after rounding to float, as the box compares
        // floats.
        const double d[3] = {double{x[0]} - f[0], double{x[1]} - f[1], double{x[2]} - f[2]};
        for (int a = 0; a < 3; ++a) {
            const float v = static_cast<float>((d[0] * f[3 + 3 * a] + d[1] * f[4 + 3 * a]) + d[2] * f[5 + 3 * a]);
            if (i == 0 || v < lo[a]) lo[a] = v;
            if (i == 0 || v > hi[a]) hi[a] = v;
        }
    }
    EXPECT_EQ(ReadWords(result, 6), (std::vector<uint32_t>{W(lo[0]), W(lo[1]), W(lo[2]), W(hi[0]), W(hi[1]), W(hi[2])}));
    // Only the low byte is the flag; the reset and the add write that single byte, so the other
    // three hold whatever was there.
    EXPECT_EQ(ReadWords(result + 24, 1)[0] & 0xFF, 1u);
    // No vertices: the empty box.
    WriteWords(list + 40, {polygons + 912, 1});
    // The list now starts at the empty polygon and has length 1, so no point is added and the box
    // stays as the reset left it, with a clear flag.
    CallThiscall(kBoxForOwnerExact, model, {result, owner, 1});
    EXPECT_EQ(ReadWords(result, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadWords(result + 24, 1)[0] & 0xFF, 0u);
}

TEST_F(ModelChecksTest, GuardsNameTheirRoutines) {
    const uint32_t model = MakeModel({NodeSpec{}}, 1);
    const uint32_t owner = Owner(k.identity), box = AllocData(28);
    // With 0 the hit walk reports a block, so the segment check runs through its hit handling as
    // well.
    walk_answer = 0;
    // The arguments of each row steer its routine to the callee named there, where the fake passes
    // the host guards: extents of 1 lead to the box walk, extents of T to the hit walk, and exact
    // flag 0 to the box transform.
    ExpectGuardedRoutinesNameThemselves({
        {"point check", 0x2542b8, kBoxWalk, [&] { PointCheck(model, Result(), 0, {1, 2, 3}, {1, 1, 1}, 0); }},
        {"segment check", 0x2542f4, kHitWalk, [&] { SegmentCheck(model, Result(), 0, {4, 2, 3}, {1, 2, 3}, Zero(), 0); }},
        {"box", 0x254238, kBoxToFrame, [&] { CallThiscall(kBoxForOwner, model, {box, owner}); }},
        {"exact box", 0x254278, kBoxToFrame, [&] { CallThiscall(kBoxForOwnerExact, model, {box, owner, 0}); }},
    });
}
}  // namespace TW_TEST_FILE_ID
