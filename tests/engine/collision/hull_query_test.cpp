// The hull query: its two fill routines (the owner's frame or the identity frame, the head,
// the forms' own fields), the hull loader (reversed planes, sign codes, the box after the
// list, an empty list, the 64-plane stop, the owner's frame), the plane test and the clip
// step bit for bit against their formulas on seeded random boxes, paths and planes with
// their edge rows, the plane through a frame and the two-plane line with its parallel case.
#include <limits>

#include "bsp_tree_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace bsp_test;

// Entry addresses of the routines under test. Some tests also use them as bounds: a return address
// recorded by a faked callee must lie between one routine's start and the next one's, which shows
// which routine made the call.
constexpr uint32_t kTransform = 0x10c370, kLoad = 0x10c3e0, kIntersect = 0x10d040, kInit = 0x10d4d0,
                   kInitPoint = 0x10d580, kTestPlane = 0x10d5f0, kInitSegment = 0x10e580, kClip = 0x10e660;
using V3 = std::array<float, 3>;
using P4 = std::array<float, 4>;

class HullQueryTest : public BspFixture {
protected:
    void SetUp() override {
        BspFixture::SetUp();
        FakeVectorCallees();
    }
    // Each word of the 1456-byte object starts as 0x0BAD0000 plus its own offset, so a word the
    // routine leaves alone can be recognised and located. The word at 76, for example, reads
    // 0x0BAD004C until something writes it. The extra 64 bytes lie past the object and get no
    // pattern.
    uint32_t Query() {
        const uint32_t q = AllocData(1456 + 64);
        for (uint32_t o = 0; o < 1456; o += 4) WriteWords(q + o, {0x0BAD0000u + o});
        return q;
    }
    // Eleven words with a second pattern, 0x5E5E0000 plus the offset, so that leftovers here
    // cannot be mistaken for leftovers of a query.
    uint32_t Result() {
        const uint32_t r = AllocData(44);
        for (uint32_t o = 0; o < 44; o += 4) WriteWords(r + o, {0x5E5E0000u + o});
        return r;
    }
    uint32_t Plane(const P4& p) {
        const uint32_t at = AllocData(16);
        for (uint32_t i = 0; i < 4; ++i) WriteFloat(at + 4 * i, p[i]);
        return at;
    }
    void Floats(uint32_t at, std::initializer_list<float> v) {
        for (float f : v) WriteFloat(at, f), at += 4;
    }
    // Not a plain absolute value: the sign flips below k.t rather than below 0, so a value from 0
    // up to k.t comes out negated, and 0 becomes -0. The expected values need this to agree bit
    // for bit. A NaN fails the comparison and passes through unchanged.
    double SAbs(double v) const { return v < k.t ? -v : v; }
    // A braced list is evaluated left to right, so the three draws go to x, y and z in that order
    // and a seeded run repeats exactly.
    V3 RandomV3(float r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }
    // An owner whose slot 40 fills the buffer with `frame` and returns the buffer.
    uint32_t Owner(const std::array<float, 12>& frame, uint32_t* buffer_seen = nullptr, uint32_t* return_seen = nullptr) {
        // The frame is captured by value, but the two out pointers are kept as they are, so the
        // variables behind them must outlive every call made through this owner.
        const uint32_t owner = AllocData(16), vtable = AllocData(4 * 48);
        const uint32_t method = FakeAt(Stdcall(1, [this, frame, buffer_seen, return_seen](GuestContext* c, const std::vector<uint32_t>& a) {
            for (uint32_t i = 0; i < 12; ++i) WriteFloat(a[0] + 4 * i, frame[i]);
            if (buffer_seen) *buffer_seen = a[0];
            // On entry the word at esp is the address the caller resumes at, which tells a test
            // which routine called the slot.
            if (return_seen) *return_seen = ReadGuestU32(c->esp);
            return a[0];
        }));
        // Slot 40 of four-byte entries sits at byte 160.
        WriteWords(vtable + 160, {method});
        WriteWords(owner, {vtable});
        return owner;
    }
};

TEST_F(HullQueryTest, InitFormsFillTheirFields) {
    const uint32_t q = Query(), result = Result();
    // Owner 0: the identity frame.
    EXPECT_EQ(CallThiscall(kInit, q, {result, 0x0E0DE100, 0, W(1.25f), W(2.5f), W(0.75f), 0xF00DF00D}), q);
    EXPECT_EQ(ReadWords(q, 3), (std::vector<uint32_t>{result, 0x0E0DE100, 0}));
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadWords(q + 12 + 4 * i, 1)[0], W(k.identity[i]));
    EXPECT_EQ(ReadWords(q + 60, 4), (std::vector<uint32_t>{W(1.25f), W(2.5f), W(0.75f), 0xF00DF00D}));
    // The six box words at 92 to 115 start at zero, and the byte after them, at 116, marks the box
    // as not valid.
    EXPECT_EQ(ReadWords(q + 92, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadWords(q + 116, 1)[0] & 0xFF, 0u);
    EXPECT_EQ(ReadWords(q + 116, 1)[0] >> 8, (0x0BAD0000u + 116) >> 8);  // only the valid byte
    EXPECT_EQ(ReadWords(q + 76, 1)[0], 0x0BAD0000u + 76);                 // the count is the loader's

    // With an owner, its frame.
    const auto f = RandomFrame();
    uint32_t buffer = 0, ret = 0;
    const uint32_t owner = Owner(f, &buffer, &ret);
    const uint32_t p = Query();
    EXPECT_EQ(CallThiscall(kInitPoint, p, {result, 0x0E0DE100, owner, W(3.5f), W(-4.25f), W(5.125f), W(1.5f), W(0.5f),
                                           W(2.25f), 0x33}),
              p);
    EXPECT_EQ(ReadWords(p, 3), (std::vector<uint32_t>{result, 0x0E0DE100, owner}));
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadWords(p + 12 + 4 * i, 1)[0], W(f[i]));
    EXPECT_EQ(ReadWords(p + 60, 4), (std::vector<uint32_t>{W(1.5f), W(0.5f), W(2.25f), 0x33}));
    // The point form stores its centre at 1412 and then 0x47C35000, the bits of 100000.f, as the
    // starting best distance at 1424. The segment form uses the same offsets differently: its
    // start point begins at 1424.
    EXPECT_EQ(ReadWords(p + 1412, 4), (std::vector<uint32_t>{W(3.5f), W(-4.25f), W(5.125f), 0x47C35000}));
    // The owner's slot was called from between kInit and kInitPoint although the test called
    // kInitPoint, so the point form gets its shared fields by going through kInit.
    EXPECT_GT(ret, 0x10d4d0u);
    EXPECT_LT(ret, 0x10d580u);
    EXPECT_NE(buffer, 0u);

    // The segment form: E, S, E - S and its length through math_sqrt, the hit flag.
    const uint32_t s = Query();
    const V3 e = RandomV3(5), st = RandomV3(5);
    EXPECT_EQ(CallThiscall(kInitSegment, s, {result, 0x0E0DE100, 0, W(e[0]), W(e[1]), W(e[2]), W(st[0]), W(st[1]),
                                             W(st[2]), W(0.5f), W(0.25f), W(0.125f), 0x44}),
              s);
    EXPECT_EQ(ReadWords(s + 60, 4), (std::vector<uint32_t>{W(0.5f), W(0.25f), W(0.125f), 0x44}));
    float d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = e[i] - st[i];
        EXPECT_EQ(ReadWords(s + 1412 + 4 * i, 1)[0], W(e[i]));
        EXPECT_EQ(ReadWords(s + 1424 + 4 * i, 1)[0], W(st[i]));
        EXPECT_EQ(ReadWords(s + 1436 + 4 * i, 1)[0], W(d[i]));
    }
    // The squared length is narrowed to float before the root is taken, and the sum runs z, then y
    // plus x. Another order or a root of the wider value could change the last bit.
    const float squared = static_cast<float>(double{d[2]} * d[2] + (double{d[1]} * d[1] + double{d[0]} * d[0]));
    EXPECT_EQ(ReadWords(s + 1448, 2), (std::vector<uint32_t>{W(static_cast<float>(std::sqrt(double{squared}))), 0}));
    // The record is not cleared within this test, so a size of one also shows that the two earlier
    // forms took no root.
    ASSERT_EQ(sqrt_returns.size(), 1u);
    EXPECT_GT(sqrt_returns[0], 0x10e580u);
    EXPECT_LT(sqrt_returns[0], 0x10e660u);
}

TEST_F(HullQueryTest, LoaderTakesPlanesCodesAndBox) {
    std::vector<NodeSpec> nodes(5);
    nodes[0].plane = {1, 0, 0, 0.5f};
    nodes[1].plane = {-0.6f, 0.8f, 0, 1.25f};
    nodes[2].plane = {0, 0, 1, -0.75f};
    nodes[3].plane = {k.t, -k.t, 0.f, 2.f};  // components equal to T code as 0
    nodes[4].plane = {0.1f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 3.f};
    const uint32_t model = MakeModel(nodes);
    const uint32_t list = AllocData(4 * 100);
    // Hull at list index 3: entries 1, 2 reversed, 3, 4, 0x80000000 | 0 (bits above 30 drop).
    WriteWords(list, {0x11, 0x22, 0x33, 1, 0x40000002, 3, 4, 0x80000000, kNone, W(-1.5f), W(-2.5f), W(-3.5f), W(1.5f),
                      W(2.5f), W(3.5f), 0x77777777});
    // The base pointer is set three words before the list, so a loader that ignored the base or
    // scaled the node's index wrongly would land on another word.
    WriteWords(model + 276, {list - 12});
    const uint32_t node = AllocData(72);
    WriteWords(node + 48, {6});  // (list - 12) + 4 * 6 = list + 12
    const uint32_t q = Query();
    CallThiscall(kInit, q, {Result(), model, 0, 0, 0, 0, 0});
    WriteWords(q + 116, {0x5A5A5A01});  // the box's valid byte and what follows it stay
    CallThiscall(kLoad, q, {node});
    EXPECT_EQ(ReadWords(q + 116, 1)[0], 0x5A5A5A01u);
    // The query keeps the address of the hull's first entry at 1408, directly after the 64 planes
    // at 128 and the 64 codes at 1152.
    EXPECT_EQ(ReadWords(q + 1408, 1)[0], list + 12);
    ASSERT_EQ(ReadWords(q + 76, 1)[0], 5u);
    // Order follows the list, not the node array. Bit 30 in 0x40000002 negates all four values of
    // plane 2, so its zeros become -0 and its distance -0.75 becomes 0.75. The comparison is on
    // bits, so the sign of zero counts.
    const std::vector<P4> want{nodes[1].plane, {-0.f, -0.f, -1, 0.75f}, nodes[3].plane, nodes[4].plane, nodes[0].plane};
    // A component equal to T codes as 0, a zero one (below T) as negative.
    const std::vector<uint32_t> codes{1 | 8 | 16, 1 | 4 | 16, 4 | 16, 2 | 4, 2 | 4 | 16};
    // Each axis has two bits, x lowest: the lower one for a component below T, the upper one for a
    // component above it. The plane (-0.6, 0.8, 0) gives 1 for x, 8 for y and 16 for z. A NaN
    // fails both comparisons and adds nothing, hence 2 | 4 for the fourth entry.
    for (uint32_t t = 0; t < 5; ++t) {
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadWords(q + 128 + 16 * t + 4 * i, 1)[0], W(want[t][i])) << t;
        EXPECT_EQ(ReadWords(q + 1152 + 4 * t, 1)[0], codes[t]) << t;
    }
    EXPECT_EQ(ReadWords(q + 92, 6), (std::vector<uint32_t>{W(-1.5f), W(-2.5f), W(-3.5f), W(1.5f), W(2.5f), W(3.5f)}));

    // An empty list: no planes, the box from the next six words.
    WriteWords(node + 48, {11});
    CallThiscall(kLoad, q, {node});
    EXPECT_EQ(ReadWords(q + 76, 1)[0], 0u);
    EXPECT_EQ(ReadWords(q + 92, 6), (std::vector<uint32_t>{W(-1.5f), W(-2.5f), W(-3.5f), W(1.5f), W(2.5f), W(3.5f)}));

    // 70 entries without a terminator: 64 planes, the box from positions 65..70.
    const uint32_t long_list = AllocData(4 * 80);
    // The values i % 5 stay valid as node indices for the five nodes, and the marked words from 71
    // on would show up if the box were read too far along.
    for (uint32_t i = 0; i < 80; ++i) WriteWords(long_list + 4 * i, {i < 71 ? i % 5 : 0x12340000 + i});
    WriteWords(model + 276, {long_list});
    WriteWords(node + 48, {0});
    CallThiscall(kLoad, q, {node});
    // The stop at 64 treats the entry at position 64 like a terminator and steps over it. The box
    // then starts at 65, where i % 5 gives 0, 1, 2, 3, 4, 0.
    EXPECT_EQ(ReadWords(q + 76, 1)[0], 64u);
    EXPECT_EQ(ReadWords(q + 92, 6), (std::vector<uint32_t>{0, 1, 2, 3, 4, 0}));

    // With an owner each plane is seen through its frame (after that, reversed).
    const auto f = RandomFrame();
    const uint32_t owned = Query();
    CallThiscall(kInit, owned, {Result(), model, Owner(f), 0, 0, 0, 0});
    // The long list is still installed in the model, so the short one has to be put back before
    // loading again.
    WriteWords(model + 276, {list - 12});
    WriteWords(node + 48, {6});
    direction_returns.clear();
    CallThiscall(kLoad, owned, {node});
    ASSERT_EQ(ReadWords(owned + 76, 1)[0], 5u);
    // Entry 1 is the reversed one, so it shows the order of the two steps: the plane goes through
    // the frame first, and the result is negated afterwards.
    const auto seen = ThroughFrame(nodes[2].plane, f);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadWords(owned + 128 + 16 + 4 * i, 1)[0], W(static_cast<float>(-seen[i])));
    // Five planes at two direction calls each, the same two per plane that the transform test
    // counts.
    EXPECT_EQ(direction_returns.size(), 10u);
}

TEST_F(HullQueryTest, PlaneThroughFrameMatchesItsFormula) {
    for (int i = 0; i < 2000; ++i) {
        const auto f = RandomFrame();
        const P4 p = RandomPlane(5.f);
        const uint32_t frame = WriteFrame(f), source = Plane(p), result = AllocData(16);
        direction_returns.clear();
        EXPECT_EQ(CallThiscall(kTransform, source, {result, frame}), result);
        const auto want = ThroughFrame(p, f);
        for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(ReadWords(result + 4 * c, 1)[0], W(static_cast<float>(want[c])));
        ASSERT_EQ(direction_returns.size(), 2u);
        EXPECT_GT(direction_returns[0], kTransform);
        EXPECT_LT(direction_returns[1], kLoad);
        // In place too.
        CallThiscall(kTransform, source, {source, frame});
        // Source and result are the same memory here, so a routine that stored a component before
        // it had read everything it needs would fail.
        for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(ReadWords(source + 4 * c, 1)[0], W(static_cast<float>(want[c])));
    }
}

TEST_F(HullQueryTest, PlaneTestMatchesItsFormula) {
    const uint32_t result = Result(), q = Query();
    int contacts = 0, reached = 0;
    for (int i = 0; i < 4000; ++i) {
        const V3 e = {Uniform(0, 2), Uniform(0, 2), Uniform(0, 2)}, p = RandomV3(3);
        const P4 plane = RandomPlane(3);
        // One round in seven keeps the starting value 100000, where the best distance cannot
        // reject a contact. The others draw a best that often does.
        const float best = i % 7 == 0 ? 100000.f : Uniform(0, 3);
        CallThiscall(kInitPoint, q, {result, 0x0E0DE100, 0, W(p[0]), W(p[1]), W(p[2]), W(e[0]), W(e[1]), W(e[2]), 0});
        WriteFloat(q + 1424, best);
        // A contact in an earlier round has overwritten the pattern, so it is restored before each
        // call.
        for (uint32_t o = 0; o < 44; o += 4) WriteWords(result + o, {0x5E5E0000u + o});
        const uint32_t item = 0x1000 + i;
        const uint32_t got = CallThiscall(kTestPlane, q, {Plane(plane), item});
        // The push is the box's reach along the plane normal: each half extent times its normal
        // component, made positive and summed. Grouping and operand order follow the routine, here
        // and in the distance below.
        const double push = (SAbs(double{plane[2]} * e[2]) + SAbs(double{plane[1]} * e[1])) + SAbs(double{plane[0]} * e[0]);
        const double dist = ((double{p[0]} * plane[0]) + ((double{plane[2]} * p[2]) + (double{plane[1]} * p[1]))) - plane[3];
        // The return value depends only on the distance being below the push. A centre behind the
        // plane, with a negative distance, therefore returns 1 but records no contact.
        ASSERT_EQ(got, dist < push ? 1u : 0u);
        reached += got;
        // A contact needs more than the return of 1: the distance must also exceed T and beat the
        // best so far. All three comparisons are strict, which the edge rows below pin down.
        if (dist > k.t && dist < best && dist < push) {
            ++contacts;
            EXPECT_EQ(ReadWords(q + 1424, 1)[0], W(static_cast<float>(dist)));
            // The contact point is the centre moved along the normal by k.contact times the
            // overlap. It is computed in double and narrowed once per component.
            const double out = double{k.contact} * (push - dist);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(ReadWords(result + 8 + 4 * c, 1)[0], W(static_cast<float>(p[c] + plane[c] * out)));
                EXPECT_EQ(ReadWords(result + 20 + 4 * c, 1)[0], W(plane[c]));
            }
            EXPECT_EQ(ReadWords(result + 4, 1)[0], 0u);
            EXPECT_EQ(ReadWords(result + 32, 3), (std::vector<uint32_t>{0x0E0DE100, 0, item}));
            // The first word of the result is left alone even on a contact.
            EXPECT_EQ(ReadWords(result, 1)[0], 0x5E5E0000u);
        } else {
            EXPECT_EQ(ReadWords(q + 1424, 1)[0], W(best));
            for (uint32_t o = 0; o < 44; o += 4) EXPECT_EQ(ReadWords(result + o, 1)[0], 0x5E5E0000u + o);
        }
    }
    // These limits keep the loop from passing without exercising its branches. The upper one on
    // reached means that over 1000 rounds returned 0.
    EXPECT_GT(contacts, 400);
    EXPECT_GT(reached, 1000);
    EXPECT_LT(reached, 3000);

    // Edge rows on the plane x = 0 with a box of half width 1 along x: the distance equal to
    // the best leaves it; equal to the push returns 0; the owner goes into the result.
    struct Row {
        // With the normal along x, the y and z extents add only zeros, so the push is exactly 1
        // and the distance is x itself. That makes 0.99999994f, the largest float below 1, the
        // last value that still reaches.
        float x, best;
        uint32_t ret;
        bool contact;
    } rows[] = {{0.5f, 0.5f, 1, false}, {0.5f, 0.5000001f, 1, true}, {1.f, 100000.f, 0, false},
                {0.99999994f, 100000.f, 1, true}, {k.t, 100000.f, 1, false}, {-0.5f, 100000.f, 1, false}};
    const uint32_t owner = Owner(k.identity);
    for (const Row& r : rows) {
        CallThiscall(kInitPoint, q, {result, 0x0E0DE100, owner, W(r.x), 0, 0, W(1), W(0.5f), W(0.5f), 0});
        WriteFloat(q + 1424, r.best);
        // Cleared for each row, so a zero afterwards means no contact and the owner's address
        // means one.
        WriteWords(result + 4, {0});
        EXPECT_EQ(CallThiscall(kTestPlane, q, {Plane({1, 0, 0, 0}), 7}), r.ret) << r.x;
        EXPECT_EQ(ReadWords(result + 4, 1)[0], r.contact ? owner : 0u) << r.x;
    }
}

TEST_F(HullQueryTest, ClipStepMatchesItsFormula) {
    const uint32_t q = Query();
    int zero = 0, entered = 0, left = 0, parallel = 0;
    for (int i = 0; i < 4000; ++i) {
        const V3 e = {Uniform(0, 1), Uniform(0, 1), Uniform(0, 1)};
        const V3 end = RandomV3(3);
        // Some paths are parallel to the plane (end = start + a vector along it).
        P4 plane = RandomPlane(2);
        V3 start = RandomV3(3);
        // Giving both ends the same coordinate along the plane's axis makes their distances equal,
        // so the difference is exactly 0 and the parallel branch is certain to be taken.
        if (i % 5 == 0) {  // along an axis plane
            const int axis = i % 3;
            plane = {0, 0, 0, Uniform(-2, 2)};
            plane[axis] = i % 2 ? 1.f : -1.f;
            start[axis] = end[axis];
        }
        CallThiscall(kInitSegment, q, {Result(), 0x0E0DE100, 0, W(end[0]), W(end[1]), W(end[2]), W(start[0]), W(start[1]),
                                       W(start[2]), W(e[0]), W(e[1]), W(e[2]), 0});
        // The two ranges overlap, so some rounds start with the fractions already crossed and must
        // return 0 unless the step changes them.
        const float enter = Uniform(-1, 0.5f), exit = Uniform(0.2f, 2);
        WriteFloat(q + 120, enter);
        WriteFloat(q + 124, exit);
        Floats(q + 80, {7.f, 8.f, 9.f});
        const uint32_t got = CallThiscall(kClip, q, {Plane(plane), 0xBADBAD});
        const double r = (SAbs(double{e[2]} * plane[2]) + SAbs(double{e[1]} * plane[1])) + SAbs(double{e[0]} * plane[0]);
        auto dist = [&](const V3& v) {
            return ((double{plane[0]} * v[0]) + ((double{v[2]} * plane[2]) + (double{v[1]} * plane[1]))) - plane[3];
        };
        const double ds = dist(start), de = dist(end), denom = ds - de;
        double num = ds - r;
        // When the path heads toward the plane, the centre does not start behind it and the box
        // already touches it, the numerator is raised to T. Start 0.25 with reach 0.5 gives -0.25,
        // which becomes T. Start -0.25 gives -0.75, which is below -0.5 and stays.
        if (ds > de && !(num < -r) && num < k.t) num = k.t;
        // On a parallel path the divisor can be 0 and this becomes infinite or NaN. That does no
        // harm, because the parallel branch does not read it.
        const double f = num / denom;
        float want_enter = enter, want_exit = exit;
        V3 normal{7.f, 8.f, 9.f};
        // 2 stands for undecided and is never expected from the routine. It is replaced by 0 or 1
        // once the fractions are final.
        uint32_t want = 2;
        // Moving away from the plane can only lower the exit fraction, and moving toward it can
        // only raise the enter fraction. The normal is taken over only together with a new enter
        // fraction.
        if (denom < k.leaving) {
            if (f < exit) want_exit = static_cast<float>(f);
            ++left;
        } else if (denom > k.entering) {
            if (f > enter) want_enter = static_cast<float>(f), normal = {plane[0], plane[1], plane[2]};
            ++entered;
        } else {
            ++parallel;
            if (r < ds && r < de) want = 0;
        }
        if (want == 2) want = want_enter < want_exit ? 1 : 0;
        zero += want == 0;
        ASSERT_EQ(got, want) << i;
        EXPECT_EQ(ReadWords(q + 120, 2), (std::vector<uint32_t>{W(want_enter), W(want_exit)}));
        EXPECT_EQ(ReadWords(q + 80, 3), (std::vector<uint32_t>{W(normal[0]), W(normal[1]), W(normal[2])}));
    }
    EXPECT_GT(zero, 400);
    EXPECT_GT(entered, 1000);
    EXPECT_GT(left, 1000);
    EXPECT_GT(parallel, 400);

    // A box whose centre starts in front within reach and moves back enters at exactly T;
    // an equal enter fraction leaves the normal; a parallel path wholly in front returns 0
    // whatever the fractions.
    auto clip = [&](V3 start, V3 end, float enter, float exit, P4 plane) {
        CallThiscall(kInitSegment, q, {Result(), 0, 0, W(end[0]), W(end[1]), W(end[2]), W(start[0]), W(start[1]),
                                       W(start[2]), W(0.5f), W(0.5f), W(0.5f), 0});
        WriteFloat(q + 120, enter);
        WriteFloat(q + 124, exit);
        Floats(q + 80, {7.f, 8.f, 9.f});
        return CallThiscall(kClip, q, {Plane(plane), 0});
    };
    EXPECT_EQ(clip({0.25f, 0, 0}, {-2, 0, 0}, -1, 1, {1, 0, 0, 0}), 1u);
    // The distances are 0.25 and -2, so the divisor is 2.25 and the raised numerator T gives T /
    // 2.25.
    EXPECT_EQ(ReadWords(q + 120, 1)[0], W(static_cast<float>(k.t / 2.25)));
    EXPECT_EQ(ReadWords(q + 80, 1)[0], W(1.f));
    EXPECT_EQ(clip({-0.25f, 0, 0}, {-2, 0, 0}, -1, 1, {1, 0, 0, 0}), 1u);  // behind: keeps its negative numerator
    // Here the numerator is -0.25 - 0.5 = -0.75 and the divisor -0.25 + 2 = 1.75. The result still
    // exceeds the starting -1, so it is stored.
    EXPECT_EQ(ReadWords(q + 120, 1)[0], W(static_cast<float>(-0.75 / 1.75)));
    EXPECT_EQ(clip({0.25f, 0, 0}, {-2, 0, 0}, static_cast<float>(k.t / 2.25), 1, {1, 0, 0, 0}), 1u);
    EXPECT_EQ(ReadWords(q + 80, 1)[0], W(7.f));
    EXPECT_EQ(clip({3, 0, 0}, {3, 5, 0}, -1, 1, {1, 0, 0, 0}), 0u);
    // Parallel again, but 0.25 is within the reach of 0.5, so the path is not ruled out and the
    // fractions -1 and 1 decide.
    EXPECT_EQ(clip({0.25f, 0, 0}, {0.25f, 5, 0}, -1, 1, {1, 0, 0, 0}), 1u);
    EXPECT_EQ(clip({3, 0, 0}, {3, 5, 0}, 1, -1, {-1, 0, 0, 0}), 0u);  // fractions crossed
}

TEST_F(HullQueryTest, TwoPlaneLineMatchesItsFormula) {
    const uint32_t point = AllocData(12), dir = AllocData(12);
    for (int i = 0; i < 2000; ++i) {
        const P4 a = RandomPlane(3), b = RandomPlane(3);
        safe_normal_returns.clear();
        const uint32_t got = CallCdecl(kIntersect, {point, dir, Plane(a), Plane(b)});
        // The direction is the cross product of the two normals, a with b. Each component is
        // rounded to float first, and everything after works from the rounded values.
        const float dx = static_cast<float>(double{b[2]} * a[1] - double{b[1]} * a[2]);
        const float dy = static_cast<float>(double{b[0]} * a[2] - double{a[0]} * b[2]);
        const float dz = static_cast<float>(double{b[1]} * a[0] - double{b[0]} * a[1]);
        const double dd = double{dz} * dz + (double{dy} * dy + double{dx} * dx);
        ASSERT_EQ(got, dd < k.parallel ? 0u : 1u);
        if (!got) continue;
        const double s = k.unit / dd;
        // The point combines b x d, weighted by a's distance, with d x a, weighted by b's, over
        // the squared length of d. Both products are perpendicular to d, so this is the point of
        // the line nearest the origin.
        const float px = static_cast<float>((a[3] * (double{b[1]} * dz - double{b[2]} * dy) + b[3] * (double{dy} * a[2] - double{dz} * a[1])) * s);
        const float py = static_cast<float>((a[3] * (double{b[2]} * dx - double{b[0]} * dz) + b[3] * (double{dz} * a[0] - double{dx} * a[2])) * s);
        const float pz = static_cast<float>((a[3] * (double{b[0]} * dy - double{b[1]} * dx) + b[3] * (double{dx} * a[1] - double{dy} * a[0])) * s);
        EXPECT_EQ(ReadWords(point, 3), (std::vector<uint32_t>{W(px), W(py), W(pz)}));
        // The written direction has unit length, while the point above uses the direction before
        // scaling.
        const double scale = double{k.unit} / std::sqrt(double{dx} * dx + double{dy} * dy + double{dz} * dz);
        EXPECT_EQ(ReadWords(dir, 3), (std::vector<uint32_t>{W(static_cast<float>(dx * scale)), W(static_cast<float>(dy * scale)),
                                                            W(static_cast<float>(dz * scale))}));
        ASSERT_EQ(safe_normal_returns.size(), 1u);
        EXPECT_GT(safe_normal_returns[0], kIntersect);
        EXPECT_LT(safe_normal_returns[0], 0x10d218u);
        // The point lies on both planes.
        EXPECT_NEAR(px * a[0] + py * a[1] + pz * a[2], a[3], 2e-3);
        EXPECT_NEAR(px * b[0] + py * b[1] + pz * b[2], b[3], 2e-3);
    }
    // Parallel planes: zero outputs, 0.
    WriteWords(point, {1, 2, 3});
    // Nonzero words go in beforehand, so the zeros checked below must have been written by the
    // call. Opposite normals count as parallel too.
    WriteWords(dir, {4, 5, 6});
    EXPECT_EQ(CallCdecl(kIntersect, {point, dir, Plane({0, 0, 1, 2}), Plane({0, 0, -1, 5})}), 0u);
    EXPECT_EQ(ReadWords(point, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(ReadWords(dir, 3), std::vector<uint32_t>(3, 0));
    // Just above the limit: DD = 4 * limit.
    const float tilt = std::sqrt(k.parallel) * 2;
    // The normals (0, 0, 1) and (tilt, 0, 1) have the cross product (0, tilt, 0), so DD is tilt
    // squared, four times the limit.
    EXPECT_EQ(CallCdecl(kIntersect, {point, dir, Plane({0, 0, 1, 2}), Plane({tilt, 0, 1, 5})}), 1u);
    // The guard names the routine when an exception passes from the safe normal.
    Fake(0x57c50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x57c50);
             return 1u;
         }));
    // The planes x = 2 and y = 5 meet at right angles, which makes DD equal to 1, so the call gets
    // past the parallel exit and reaches the safe normal.
    ExpectGuardedRoutinesNameThemselves({{"two-plane line", 0x254210, 0x57c50, [&] {
                                              CallCdecl(kIntersect, {point, dir, Plane({1, 0, 0, 2}), Plane({0, 1, 0, 5})});
                                          }}});
}
}  // namespace TW_TEST_FILE_ID
