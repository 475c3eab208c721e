// The viewport's view frame: line drawing, the frame's set-up and projection, the render
// bracket and value stack, construction and teardown, and the drawing surface's class.
// Every computing routine is checked bit for bit against its formula evaluated here at
// the same rounding points, with image constants of distinctive values.
#include <cmath>
#include <optional>

#include "scene_fixture.h"

namespace TW_TEST_FILE_ID {

// Several entries are not routine starts. kLine3dRect, kProjectionAfterTan, kSetViewEpilogue and
// kBeginSwitch expect a stack frame that is already built, so their tests lay one out by hand.
// kDestructEarly lies two bytes before kDestruct and is called like it.
constexpr uint32_t kLine2d = 0x83000, kLine3d = 0x83360, kLine3dRect = 0x83540, kLineList = 0x83740,
                   kProjection = 0x83b70, kProjectionAfterTan = 0x83c4d, kSetView = 0x84660, kSetViewEpilogue = 0x848db,
                   kBegin = 0x841a0, kBeginSwitch = 0x84208, kPush = 0x84920, kPop = 0x849f0, kEnd = 0x85500,
                   kConstruct = 0x85050, kDestroy = 0x85300, kDestruct = 0x85280, kDestructEarly = 0x8527e,
                   kDelete = 0x85250, kCast = 0x844d0, kRegister132 = 0x8c4c0, kLink132 = 0x88380;
// Two addresses serve more than one routine: kOne is the lines' ONE and the projection's K2, kZero
// the clip's lower bound and the projection's K6. A test that sets one for a line changes the
// projection too. kDot and kK4 are written as doubles, the others as 4-byte floats.
constexpr uint32_t kZero = 0x22a038, kOne = 0x22f1d4, kEps = 0x2456ec, kLen2 = 0x245724, kZoom = 0x245728,
                   kZb = 0x22f440, kDot = 0x245730, kK1 = 0x22f334, kK3 = 0x245820, kK4 = 0x245818, kK5 = 0x23e19c;
constexpr uint32_t kIdentityFrame = 0x2c51ec, kSurfaceGlobal = 0x4483b4, kObject4016Global = 0x448b74;

// Reads the guest word and reinterprets its bits, so no numeric conversion gets between the image
// and the fakes' arithmetic.
float F(uint32_t address) { return BitsFloat(ReadGuestU32(address)); }

// One virtual call seen by a recorder: the slot's byte offset in the vtable, the object in ecx,
// and the stack arguments in order, first argument first.
struct RecordedOp {
    uint32_t offset, self;
    std::vector<uint32_t> words;
};

// Base for the tests below. Calls into other objects go to recorder objects whose slots append to
// one shared list, so a test can check the order of calls across several objects as well as their
// arguments.
struct ViewFrameTest : SceneFixture {
    // The stack routines' dyn_array_remove_4 and the teardown's remove-by-value, as fakes
    // that do what their descriptions say.
    static constexpr uint32_t kRemove4 = 0x28c60, kRemoveItem4 = 0x2ac50;
    static constexpr uint32_t kPassAtSlot = 0xD0000;  // a recorder's slot at byte offset n passes at kPassAtSlot + n

    void SetUp() override {
        SceneFixture::SetUp();
        drawer = MakeRecorder();
        // The coordinate-frame helpers by their descriptions: a point into a frame's axes,
        // a direction into them, and a frame from four vectors.
        Fake(0x1c280, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 // The sums are formed in double and rounded to float once, when stored. All three
                 // results are held in r before the first write, so the output may be the same
                 // block as the input point.
                 double d[3], r[3];
                 for (int i = 0; i < 3; ++i) d[i] = double(F(a[1] + 4 * i)) - F(a[0] + 4 * i);
                 for (int i = 0; i < 3; ++i)
                     r[i] = d[0] * F(a[0] + 12 + 12 * i) + d[1] * F(a[0] + 16 + 12 * i) + d[2] * F(a[0] + 20 + 12 * i);
                 for (int i = 0; i < 3; ++i) WriteGuestU32(a[2] + 4 * i, FloatBits(float(r[i])));
                 return 0u;
             }));
        // Unlike the point helper above, this one subtracts no origin: a direction depends only on
        // the three axes at +12, +24 and +36.
        Fake(0x1c300, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 double r[3];
                 for (int i = 0; i < 3; ++i)
                     r[i] = double(F(a[1])) * F(a[0] + 12 + 12 * i) + double(F(a[1] + 4)) * F(a[0] + 16 + 12 * i) +
                            double(F(a[1] + 8)) * F(a[0] + 20 + 12 * i);
                 for (int i = 0; i < 3; ++i) WriteGuestU32(a[2] + 4 * i, FloatBits(float(r[i])));
                 return 0u;
             }));
        // Doubles as a passing point for the guard tests: the "set view" row names this address,
        // because building a frame is a call made from inside that routine. The four vectors land
        // at +0, +12, +24 and +36.
        Fake(0x1c0a0, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PassHostGuardsAt(c, 0x1c0a0);
                 for (uint32_t v = 0; v < 4; ++v)
                     for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(c->ecx + 12 * v + 4 * i, ReadGuestU32(a[v] + 4 * i));
                 return c->ecx;
             }));
        // a[0] is the index and a[1] the number of elements. With four elements, removing one at
        // index 1 moves elements 2 and 3 to 1 and 2 and leaves a count of 3. Max and storage stay
        // as they were.
        Fake(kRemove4, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, data = ReadGuestU32(array), count = ReadGuestU32(array + 4);
                 for (uint32_t i = a[0]; i + a[1] < count; ++i)
                     WriteGuestU32(data + 4 * i, ReadGuestU32(data + 4 * (i + a[1])));
                 WriteGuestU32(array + 4, count - a[1]);
                 return 0u;
             }));
        // Takes a pointer to the value, read once before the compaction starts, and drops each
        // match. Removing A from {A, B, A} leaves {B} with count 1 and returns 2.
        Fake(kRemoveItem4, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, data = ReadGuestU32(array), value = ReadGuestU32(a[0]);
                 uint32_t count = ReadGuestU32(array + 4), kept = 0;
                 for (uint32_t i = 0; i < count; ++i)
                     if (ReadGuestU32(data + 4 * i) != value) WriteGuestU32(data + 4 * kept++, ReadGuestU32(data + 4 * i));
                 WriteGuestU32(array + 4, kept);
                 return count - kept;
             }));
    }
    // An object whose every virtual slot records (byte offset, this, its arguments) and pops
    // as many words as the operation takes.
    uint32_t MakeRecorder(int own_end_words = 1) {
        // Each recorder gets a vtable of its own, so a test may overwrite one slot, or lend the
        // vtable to a viewport, without changing the other recorders.
        const uint32_t object = NewObject(64), vtable = AllocData(4 * 64);
        WriteWords(object, {vtable});
        for (uint32_t slot = 0; slot < 64; ++slot) {
            int words = 1;
            // The slots pop their own arguments, so these counts must match what the guest pushes;
            // a wrong one would leave the guest's stack pointer off after the call. Offset 120
            // takes 16 words: the viewport and the fifteen words of the begin call.
            switch (slot * 4) {
                case 112: case 224: case 12: case 88: case 96: words = 1; break;
                // Offset 124 takes one word on a drawer but none on a viewport, so a recorder that
                // stands in for a viewport's vtable is made with 0 here.
                case 124: words = own_end_words; break;
                case 120: words = 16; break;
                case 148: case 152: case 156: words = 12; break;
                // The rectangle has one word fewer than a line: frame, four attributes, flags,
                // four corner coordinates and a final 1.0, with no depths.
                case 160: words = 11; break;
                case 184: case 188: words = 2; break;
                case 136: words = 0; break;
            }
            WriteWords(vtable + 4 * slot,
                       {FakeAt(Stdcall(words, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                           // The call is logged before the guard hook runs, so it is on the list
                           // whatever the hook then does.
                           drawer_calls.push_back({slot * 4, c->ecx, a});
                           PassHostGuardsAt(c, kPassAtSlot + slot * 4);
                           // Offset 136 is a query; its answer decides whether the teardown goes
                           // on to call offset 96. The other slots return 0.
                           return slot * 4 == 136 ? served : 0u;
                       }))});
        }
        return object;
    }
    // Picks by offset alone and keeps the order of the calls. Calls on different recorders are
    // mixed, so check self where the object matters.
    std::vector<RecordedOp> Calls(uint32_t offset) {
        std::vector<RecordedOp> r;
        for (auto& c : drawer_calls)
            if (c.offset == offset) r.push_back(c);
        return r;
    }
    // served is what offset 136 answers; it stays 0, meaning no viewport, until a test sets it.
    uint32_t drawer = 0, served = 0;
    std::vector<RecordedOp> drawer_calls;
};

// ---- line drawing ----

struct Point {
    float x, y, z;
};
struct LineConstants {
    float zero, one, eps;
};
// Comparing bits instead of floats tells 0.0 from -0.0 and lets an infinity or a NaN be compared
// for exact equality.
uint32_t B(float f) { return FloatBits(f); }

// The screen clip, step by step as described.
std::optional<std::pair<Point, Point>> ModelClip(Point a, Point b, float W, float H, LineConstants k) {
    // Everything is widened to double here and rounded back to float only where a value is stored.
    // Moving a rounding step would change the last bit on some segments, and the tests compare
    // bits.
    const double w = W, h = H, zero = k.zero, one = k.one, eps = k.eps;
    // From here a is the left end, so one test per side is enough. Whole points are swapped, which
    // keeps each depth with its own end; the clip itself does not interpolate z.
    if (a.x > b.x) std::swap(a, b);
    // Ends lying exactly on a bound get past this test: b.x equal to zero, or a.x equal to w, is
    // still handled by the steps below.
    if (b.x < zero || a.x > w) return std::nullopt;
    if (a.x < zero) {
        // The x distance stays in double, while the y distance further down is rounded to float
        // first. The difference is part of what the test pins down.
        double dx = double(b.x) - a.x;
        if (std::fabs(dx) < eps) return std::nullopt;
        // From (-50, 0) to (50, 100) with zero = 0, dx is 100 and y becomes 100 * 50 / 100 + 0 =
        // 50, so the new end is (0, 50). y has to be computed before a.x is overwritten.
        a.y = float((double(b.y) - a.y) * -double(a.x) / dx + a.y);
        a.x = 0;
    }
    // Written as a negated less-than so that b.x equal to w is clipped too: the last column is w -
    // one. From (600, 0) to (700, 100) at width 640, y becomes 100 * (639 - 700) / 100 + 100 = 39,
    // giving (639, 39). The start point used is the one the left clip may have moved.
    if (!(b.x < w)) {
        double dx = double(b.x) - a.x;
        if (std::fabs(dx) < eps) return std::nullopt;
        b.y = float((double(b.y) - a.y) * ((w - one) - b.x) / dx + b.y);
        b.x = float(w - one);
    }
    // Second ordering, now top first, so the ends may come out with x descending. The comparison
    // is strict: with equal y the x order stands.
    if (a.y > b.y) std::swap(a, b);
    if (b.y < zero || a.y > h) return std::nullopt;
    if (a.y < zero) {
        float dy = float(double(b.y) - a.y);
        // The absolute value is taken by comparing with the image's zero, not with 0. If that
        // constant is 0.375, a dy of 0.25 turns into -0.25, which is below eps, and the segment is
        // dropped.
        double ady = dy >= zero ? dy : -double(dy);
        if (ady < eps) return std::nullopt;
        a.x = float((double(b.x) - a.x) * -double(a.y) / dy + a.x);
        a.y = 0;
    }
    // The bottom edge mirrors the right one: y equal to h is clipped as well, to h - one, and x is
    // computed before b.y changes.
    if (!(b.y < h)) {
        float dy = float(double(b.y) - a.y);
        double ady = dy >= zero ? dy : -double(dy);
        if (ady < eps) return std::nullopt;
        b.x = float((double(b.x) - a.x) * ((h - one) - b.y) / dy + b.x);
        b.y = float(h - one);
    }
    // Works on the bit pattern. A set sign bit gives 0, which also turns -0.0 into 0.0. For the
    // rest, unsigned order of the bits equals numeric order: 640.25 is 0x44201000, above
    // 0x44200000 for 640, so it becomes 640.
    auto clamp = [](float& v, float limit) {
        uint32_t bits = B(v);
        if (int32_t(bits) < 0) v = 0;
        else if (bits > B(limit)) v = limit;
    };
    clamp(a.x, W);
    clamp(b.x, W);
    clamp(a.y, H);
    clamp(b.y, H);
    return std::make_pair(a, b);
}

// Sets up the chain the line routines follow: the frame points to its viewport, and the viewport
// to the actor at +48 and the drawer at +92.
struct LineTest : ViewFrameTest {
    // Four distinct words, so that an argument passed on in the wrong place or dropped shows up in
    // the comparison.
    static constexpr uint32_t kAttributes[4] = {0xA77A0001, 0xA77A0002, 0xA77A0003, 0xA77A0004};
    static constexpr uint32_t kFlags = 0xF1A65EED;
    void SetUp() override {
        ViewFrameTest::SetUp();
        // The threshold is 1/512, which a float holds exactly, so the model and the image start
        // from the same number.
        SetConstants({0.0f, 1.0f, 0.001953125f});
        // 364 bytes is the end of the last field the projection writes, at +360.
        frame = AllocData(364);
        viewport = NewObject(296);
        actor = NewObject(2528);
        WriteWords(frame, {viewport});
        WriteWords(viewport + 48, {actor});
        WriteWords(viewport + 92, {drawer});
        SetSize(640, 480);
    }
    // Stores the constants in k for the model and in the guest's image for the routine. Setting
    // just one side would make the two disagree.
    void SetConstants(LineConstants c) {
        k = c;
        WriteFloat(kZero, c.zero);
        WriteFloat(kOne, c.one);
        WriteFloat(kEps, c.eps);
    }
    void SetSize(float w, float h) {
        WriteFloat(frame + 184, w);
        WriteFloat(frame + 188, h);
    }
    // Runs a line routine; returns the one call it made at `offset`, if any.
    std::optional<std::vector<uint32_t>> Draw(uint32_t routine, uint32_t offset, Point a, Point b) {
        // The list is cleared first, so what is on it afterwards comes from this one call, and an
        // empty list means the routine drew nothing.
        drawer_calls.clear();
        CallThiscall(routine, drawer, {frame, kAttributes[0], kAttributes[1], kAttributes[2], kAttributes[3], kFlags,
                                       B(a.x), B(a.y), B(a.z), B(b.x), B(b.y), B(b.z)});
        if (drawer_calls.empty()) return std::nullopt;
        EXPECT_EQ(drawer_calls.size(), 1u);
        EXPECT_EQ(drawer_calls[0].offset, offset);
        EXPECT_EQ(drawer_calls[0].self, drawer);
        return drawer_calls[0].words;
    }
    static std::vector<uint32_t> Expected(uint32_t frame, Point a, Point b) {
        return {frame, kAttributes[0], kAttributes[1], kAttributes[2], kAttributes[3], kFlags,
                B(a.x), B(a.y), B(a.z), B(b.x), B(b.y), B(b.z)};
    }
    LineConstants k{};
    uint32_t frame = 0, viewport = 0, actor = 0;
    std::vector<uint32_t> args;
};

TEST_F(LineTest, ScreenClipMatchesTheStepsOnRandomSegments) {
    std::mt19937 rng(151);
    // The range runs past a 640 by 480 screen on each side, so ends fall to the left, right, above
    // and below it as well as inside.
    std::uniform_real_distribution<float> coord(-300.0f, 1000.0f), z(-5.0f, 5.0f);
    // The second set is deliberately unusual: a routine that used a built-in 0, 1 or threshold in
    // place of the image's constant would differ from the model.
    for (LineConstants c : {LineConstants{0.0f, 1.0f, 0.001953125f}, LineConstants{0.375f, 1.0625f, 3.5f}}) {
        SetConstants(c);
        int drawn = 0;
        for (int i = 0; i < 3000; ++i) {
            Point a{coord(rng), coord(rng), z(rng)}, b{coord(rng), coord(rng), z(rng)};
            // For even i the line is exactly vertical, for odd i dx is about 1. That is above the
            // first set's threshold and below the second set's 3.5, so a side clip is computed in
            // one case and refused in the other.
            if (i % 7 == 0) b.x = a.x + (i % 2 ? 1.0f : 0.0f);  // steep, near the threshold
            if (i % 11 == 0) b.y = a.y;
            auto want = ModelClip(a, b, 640, 480, c);
            auto got = Draw(kLine2d, 156, a, b);
            // Must stop the test on a mismatch, because the comparison below dereferences both
            // optionals.
            ASSERT_EQ(got.has_value(), want.has_value()) << a.x << "," << a.y << " " << b.x << "," << b.y;
            if (want) {
                ++drawn;
                ASSERT_EQ(*got, Expected(frame, want->first, want->second))
                    << a.x << "," << a.y << " " << b.x << "," << b.y;
            }
        }
        // Guards against a run that agrees merely because nearly all segments were rejected: out
        // of 3000, more than 500 have to be compared coordinate by coordinate.
        EXPECT_GT(drawn, 500);
    }
}

TEST_F(LineTest, ScreenClipEdgeRows) {
    struct Row {
        Point a, b;
        std::optional<std::pair<Point, Point>> want;
    };
    // The z values 7 and 8, or 1 and 2, mark the ends, so a swap is visible in the expected pair.
    // Rows given right to left or bottom to top come out reordered with their depths.
    const Row rows[] = {
        {{-10, 5, 7}, {10, 5, 8}, {{{0, 5, 7}, {10, 5, 8}}}},
        {{600, 5, 7}, {700, 5, 8}, {{{600, 5, 7}, {639, 5, 8}}}},
        {{700, 5, 8}, {600, 5, 7}, {{{600, 5, 7}, {639, 5, 8}}}},             // ordered by x first
        {{10, 400, 1}, {20, 100, 2}, {{{20, 100, 2}, {10, 400, 1}}}},         // bottom to top comes top first
        {{30, 50, 1}, {10, 50, 2}, {{{10, 50, 2}, {30, 50, 1}}}},             // equal y keeps the x order
        {{-50, 5, 1}, {-1, 9, 2}, std::nullopt},                              // wholly left
        {{-0.001f, 5, 1}, {0.0f, 90, 2}, std::nullopt},                       // |dx| below EPS
        {{639.9995f, 5, 1}, {640.0f, 90, 2}, std::nullopt},                   // the same at the right edge
        {{5, -0.001f, 1}, {90, 0.0f, 2}, std::nullopt},                       // |dy| below EPS, top
        {{5, 479.9995f, 1}, {90, 480.0f, 2}, std::nullopt},                   // and bottom
        {{5, -20, 1}, {5, 30, 2}, {{{5, 0, 1}, {5, 30, 2}}}},                // vertical: only y is clipped
        {{700, 5, 1}, {800, 9, 2}, std::nullopt},                             // wholly right
    };
    for (const Row& r : rows) {
        auto got = Draw(kLine2d, 156, r.a, r.b);
        ASSERT_EQ(got.has_value(), r.want.has_value()) << r.a.x << " " << r.a.y;
        if (r.want) {
            EXPECT_EQ(*got, Expected(frame, r.want->first, r.want->second)) << r.a.x << " " << r.a.y;
            // The model is held to the same hand-written row, which ties the random test's
            // reference to values that do not come from the model.
            auto model = ModelClip(r.a, r.b, 640, 480, k);
            EXPECT_EQ(*got, Expected(frame, model->first, model->second));
        }
    }
}

TEST_F(LineTest, BitPatternClampCatchesWhatTheClipLeaves) {
    // An image ONE below zero puts the clipped ends past W and H; the clamp brings them back
    // to the limit of their own axis. A negative zero passes the clip and the clamp makes it 0.
    SetConstants({0.0f, -0.25f, 0.001953125f});
    // -0.0 < 0.0 is false, so the clip sees nothing to do and the sign bit survives as far as the
    // clamp.
    const float negative_zero = -0.0f;
    struct Row {
        Point a, b, want_a, want_b;
    };
    // With ONE at -0.25 the right clip aims at 640 + 0.25 = 640.25 and the bottom clip at 480.25.
    // Each lies past its limit, so only the clamp can produce 640 and 480.
    const Row rows[] = {
        {{600, 5, 7}, {700, 5, 8}, {600, 5, 7}, {640, 5, 8}},                  // x: 640.25 -> W
        {{5, 400, 7}, {5, 500, 8}, {5, 400, 7}, {5, 480, 8}},                  // y: 480.25 -> H
        {{negative_zero, 5, 7}, {10, 6, 8}, {0, 5, 7}, {10, 6, 8}},
        {{5, negative_zero, 7}, {10, 6, 8}, {5, 0, 7}, {10, 6, 8}},
    };
    for (const Row& r : rows) {
        auto got = Draw(kLine2d, 156, r.a, r.b);
        ASSERT_TRUE(got.has_value()) << r.a.x << " " << r.a.y;
        EXPECT_EQ(*got, Expected(frame, r.want_a, r.want_b)) << r.a.x << " " << r.a.y;
        auto model = ModelClip(r.a, r.b, 640, 480, k);
        EXPECT_EQ(*got, Expected(frame, model->first, model->second));
    }
}

// The 3D line, as described, with the test's view frame: origin o and the axes chosen
// as a permutation, so the transform is exact: view = (p.y − o.y, p.z − o.z, p.x − o.x).
struct Line3dConstants {
    // dot is a double because the image holds that threshold in eight bytes; the others are
    // floats.
    float one, len2, zb, zoom;
    double dot;
};
struct Line3dTest : LineTest {
    // Exact binary fractions, none of them zero, so a missing origin subtraction changes the
    // result.
    static constexpr float kOrigin[3] = {3.25f, -7.5f, 11.0f};
    void SetUp() override {
        LineTest::SetUp();
        // Twelve words: the origin, then the axes (0,1,0), (0,0,1) and (1,0,0). View x is
        // therefore world y, view y is world z, and depth is world x.
        WriteWords(frame + 52, {B(kOrigin[0]), B(kOrigin[1]), B(kOrigin[2]), 0, B(1), 0, 0, 0, B(1), B(1), 0, 0});
        // These four values also stand as literals in Model: the centre at +200 and +204, the
        // orthographic divisor at +208 and the perspective scale at +220. Change them in both
        // places.
        WriteFloat(frame + 200, 321.5f);
        WriteFloat(frame + 204, 237.25f);
        WriteFloat(frame + 208, 2.75f);
        WriteFloat(frame + 220, 301.125f);
        SetConstants3d({1.0f, 0.0625f, 0.8125f, 5.5f, 1.75});
    }
    // Writes kOne directly and leaves the two-dimensional constants in k alone, so ModelClip is
    // not to be used with k after this call.
    void SetConstants3d(Line3dConstants c) {
        k3 = c;
        WriteFloat(kOne, c.one);
        WriteFloat(kLen2, c.len2);
        WriteFloat(kZb, c.zb);
        WriteFloat(kZoom, c.zoom);
        WriteDouble(kDot, c.dot);
    }
    // Each difference is rounded to float, as the faked frame helper does when it stores its
    // result.
    static Point View(Point p) {
        return {float(double(p.y) - kOrigin[1]), float(double(p.z) - kOrigin[2]), float(double(p.x) - kOrigin[0])};
    }
    // nullopt: nothing drawn; otherwise (offset, A, B) or, for the rectangle, (160, x0 y0, x1 y1).
    std::optional<std::pair<uint32_t, std::pair<Point, Point>>> Model(Point wa, Point wb, uint32_t mode, float extent) {
        Point a = View(wa), b = View(wb);
        const double cx = 321.5, cy = 237.25, one = k3.one;
        // Modes 13, 14 and 15 are orthographic; any other value takes the perspective path with
        // its depth clip.
        if (mode < 13 || mode > 15) {
            // The deltas are rounded to float first, then multiplied and added in double. They are
            // reused by the clip below, so they always belong to the unclipped ends.
            double dz = float(double(b.z) - a.z), dy = float(double(b.y) - a.y), dx = float(double(b.x) - a.x);
            if (dx * dx + (dz * dz + dy * dy) < k3.len2) return std::nullopt;
            // End A at or behind depth ONE. The line is dropped if B is nearer than ZB, otherwise
            // A slides along it. With ONE = 1, a.z = 0, b.z = 4 and dx = 8, t is 1 * 1/4 and x
            // moves by 2. The depth is then set to a literal 1.0, not to ONE.
            if (a.z <= one) {
                if (b.z < k3.zb) return std::nullopt;
                double t = (one - a.z) * (one / dz);
                a.x = float(a.x + dx * t), a.y = float(a.y + dy * t), a.z = 1.0f;
            } else if (b.z < k3.zb) {
                // B is moved only when it is nearer than ZB, so with ZB at 0.8125 a depth of 0.9
                // stays as it is although it is below ONE. With a.z = 4, b.z = 0 and dx = 8, t is
                // -1/4 and B moves back by 2.
                double t = (one - b.z) * (one / dz);
                b.x = float(b.x + dx * t), b.y = float(b.y + dy * t), b.z = 1.0f;
            }
            for (Point* p : {&a, &b}) {
                // z becomes the reciprocal depth and is what the drawer receives. It is rounded
                // before use: depth 2 gives 0.5, a scale of 150.5625, and x = 1 lands at 321.5 +
                // 150.5625 = 472.0625.
                p->z = float(one / p->z);
                double s = double(p->z) * 301.125f;
                p->x = float(cx + p->x * s);
                p->y = float(cy + p->y * s);
            }
            return std::make_pair(152u, std::make_pair(a, b));
        }
        for (Point* p : {&a, &b}) {
            // The scale itself is rounded to float before it is applied, and it applies to z as
            // well, since there is no division by depth here.
            double s = float(one / 2.75f);
            p->x = float(cx + p->x * s), p->y = float(cy + p->y * s), p->z = float(p->z * s);
        }
        // On screen the line is close to a point. It is replaced by a rectangle around A, ONE to
        // each side, if the actor's extent is below ZOOM; at or above ZOOM nothing is drawn.
        if (std::fabs(double(b.x) - a.x) + std::fabs(double(a.y) - b.y) < k3.dot) {
            if (!(extent < k3.zoom)) return std::nullopt;
            return std::make_pair(160u, std::make_pair(Point{float(a.x - one), float(a.y - one), 0},
                                                       Point{float(a.x + one), float(a.y + one), 0}));
        }
        return std::make_pair(152u, std::make_pair(a, b));
    }
    // Puts the mode and extent into the actor, where the routine looks for them, then compares its
    // call with the model: no call, a line at offset 152, or a rectangle at offset 160.
    void Check(Point a, Point b, uint32_t mode, float extent) {
        WriteWords(actor + 2524, {mode});
        WriteFloat(actor + 1396, extent);
        auto want = Model(a, b, mode, extent);
        drawer_calls.clear();
        CallThiscall(kLine3d, drawer, {frame, kAttributes[0], kAttributes[1], kAttributes[2], kAttributes[3], kFlags,
                                       B(a.x), B(a.y), B(a.z), B(b.x), B(b.y), B(b.z)});
        ASSERT_EQ(drawer_calls.size(), want ? 1u : 0u) << mode << " " << a.x << " " << b.x;
        if (!want) return;
        ASSERT_EQ(drawer_calls[0].offset, want->first);
        const auto& [p, q] = want->second;
        if (want->first == 152) {
            ASSERT_EQ(drawer_calls[0].words, Expected(frame, p, q)) << mode << " " << a.x << " " << b.x;
        } else {
            // The rectangle call does not pass the caller's flags on: that word is 0. The depths
            // are left out and the last word is the literal 1.0.
            EXPECT_EQ(drawer_calls[0].words, (std::vector<uint32_t>{frame, kAttributes[0], kAttributes[1], kAttributes[2],
                                                                  kAttributes[3], 0, B(p.x), B(p.y), B(q.x), B(q.y),
                                                                  B(1.0f)}));
        }
    }
    Line3dConstants k3{};
};

TEST_F(Line3dTest, PerspectiveAndOrthographicMatchTheSteps) {
    std::mt19937 rng(1151);
    std::uniform_real_distribution<float> d(-20.0f, 20.0f);
    // In the second set ONE is not 1, which separates uses of the constant from literal ones, and
    // the large 40.5 sends many more orthographic lines to the rectangle branch.
    for (Line3dConstants c : {Line3dConstants{1.0f, 0.0625f, 0.8125f, 5.5f, 1.75},
                              Line3dConstants{1.125f, 2.5f, 1.375f, 9.25f, 40.5}}) {
        SetConstants3d(c);
        for (int i = 0; i < 2000; ++i) {
            Point a{d(rng), d(rng), d(rng)}, b{d(rng), d(rng), d(rng)};
            // The squared length is about 0.0006, below both LEN2 values, so perspective modes
            // drop it; in orthographic modes it is short enough for the rectangle test.
            if (i % 9 == 0) b = {a.x + 0.01f, a.y - 0.02f, a.z + 0.01f};  // short
            // Covers 13 to 15 in turn, and the neighbours 12 and 16 just outside, where a range
            // check that is off by one would show.
            const uint32_t mode = (i % 4 == 0) ? 13 + (i / 4) % 3 : (i % 4 == 1 ? 12 : 16 + i % 5);
            // The extents 2 and 11 lie on opposite sides of both ZOOM values, 5.5 and 9.25.
            Check(a, b, mode, i % 3 ? 2.0f : 11.0f);
        }
    }
}

TEST_F(Line3dTest, DepthClipCasesAndTheRectangle) {
    // View z is world x − 3.25: A behind, B in front; A in front, B behind; both behind.
    Check({3.5f, 0, 11}, {20, 4, 13}, 0, 0);
    Check({20, 4, 13}, {3.5f, 0, 11}, 0, 0);
    // The depths here are 0.25 and 0.5: A needs the clip and B is nearer than 0.8125, so nothing
    // is drawn although the line is long enough.
    Check({3.5f, 0, 11}, {3.75f, 9, 11}, 0, 0);
    // The A end clipped: its z lands on the literal 1.0 before the projection (1 / 1.0).
    WriteWords(actor + 2524, {0});
    drawer_calls.clear();
    CallThiscall(kLine3d, drawer, {frame, 1, 2, 3, 4, 5, B(3.5f), B(-7.5f), B(11), B(20.25f), B(-7.5f), B(11)});
    ASSERT_EQ(drawer_calls.size(), 1u);
    // Word 8 is A's z: the frame, four attributes and the flags take words 0 to 5, then x, y and
    // z. A started at depth 0.25, so a value of 1 shows that the clip ran before the reciprocal.
    EXPECT_EQ(drawer_calls[0].words[8], B(1.0f));
    // Orthographic: almost a point, extent either side of ZOOM.
    for (uint32_t mode : {13u, 14u, 15u}) {
        // The ends differ in world x alone, which is depth, so they fall on one screen point. 5.4
        // is below the 5.5 limit and gives the rectangle; 5.5 is not and gives nothing; the third
        // pair is far apart and stays a line.
        Check({5, 1, 12}, {5.01f, 1, 12}, mode, 5.4f);
        Check({5, 1, 12}, {5.01f, 1, 12}, mode, 5.5f);
        Check({5, 1, 12}, {9, 30, 12}, mode, 5.4f);
    }
}

TEST_F(Line3dTest, RectangleEntryRepeatsTheCallAndReturns) {
    // Frame as the routine lays it out: ebp, saved esi and edi, the host guard; the five
    // rectangle words pushed; esi = the drawer, edi = the frame.
    PrepareCall({frame, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0, 0, 0, 0, 0, 0});
    const uint32_t ebp_before = ctx.ebp, esi_before = ctx.esi, edi_before = ctx.edi;
    // Kept to check the stack at the end: the routine has to remove its return address and its
    // twelve arguments, 4 + 48 bytes.
    const uint32_t top = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp_before);
    ctx.ebp = ctx.esp;
    ctx.esp -= 8;
    WriteGuestU32(ctx.ebp - 4, esi_before);
    WriteGuestU32(ctx.ebp - 8, edi_before);
    guest::HostGuardEnter(&ctx, 0x2456f0);
    // Pushed last argument first, so the routine finds 0xE1, 0xE2, 0xE3, 0xE4 and then 1.0 in
    // ascending order on the stack.
    for (uint32_t w : {B(1.0f), 0xE4u, 0xE3u, 0xE2u, 0xE1u}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.esi = drawer;
    ctx.edi = frame;
    // Junk in the registers this entry may not rely on. The drawer has to come from esi and the
    // frame from edi.
    ctx.eax = ctx.ecx = ctx.edx = 0x5EED5EED;
    drawer_calls.clear();
    LookupGuestFunction(kLine3dRect)(&ctx);
    ASSERT_EQ(drawer_calls.size(), 1u);
    EXPECT_EQ(drawer_calls[0].offset, 160u);
    // The attributes come from the outer call's stack frame, while the flag word is 0 and not the
    // 0xB4 that was passed in.
    EXPECT_EQ(drawer_calls[0].words,
              (std::vector<uint32_t>{frame, 0xB0, 0xB1, 0xB2, 0xB3, 0, 0xE1, 0xE2, 0xE3, 0xE4, B(1.0f)}));
    EXPECT_EQ(ctx.esp, top + 4 + 48);
    EXPECT_EQ(ctx.ebp, ebp_before);
    EXPECT_EQ(ctx.esi, esi_before);
    EXPECT_EQ(ctx.edi, edi_before);
}

TEST_F(LineTest, ListDrawsOneLinePerRecordInOrder) {
    const uint32_t pairs = AllocData(48);
    // Word w of record i is the base plus 6 * i + w, so a wrong stride of the 24-byte records or a
    // swapped coordinate is visible.
    for (uint32_t i = 0; i < 12; ++i) WriteWords(pairs + 4 * i, {0x9A000000 + i});
    // The count is signed: 0 and -3 both draw nothing, where an unsigned reading of -3 would run
    // far past the two records.
    for (int32_t count : {0, -3, 2}) {
        drawer_calls.clear();
        CallThiscall(kLineList, drawer, {frame, 1, 2, 3, 4, kFlags, pairs, uint32_t(count)});
        ASSERT_EQ(drawer_calls.size(), size_t(count > 0 ? count : 0));
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(drawer_calls[i].offset, 148u);
            std::vector<uint32_t> want{frame, 1, 2, 3, 4, kFlags};
            for (uint32_t w = 0; w < 6; ++w) want.push_back(0x9A000000 + 6 * i + w);
            EXPECT_EQ(drawer_calls[i].words, want);
        }
    }
}

// ---- projection and view set-up ----

struct ProjectionTest : LineTest {
    // K1 with a full mantissa: K1 × width differs from its rounding to f32, so the places
    // that take the double product and those that take the stored half width differ.
    static constexpr float kHalfScale = 0.4562187f;
    // The unusual constants keep the formulas apart: with K2 = 1 or K6 = 0, leaving out a factor
    // or a term would go unnoticed.
    void SetUp() override {
        LineTest::SetUp();
        WriteFloat(kK1, kHalfScale);
        WriteFloat(kOne, 1.0625f);  // K2
        WriteFloat(kK3, -1.25f);
        WriteDouble(kK4, 0.00921875);  // near pi / 360 but not it: the scale is read from the image
        WriteFloat(kK5, 2.125f);
        WriteFloat(kZero, 0.03125f);  // K6
        WriteFloat(actor + 1396, 812.5f);
        WriteFloat(actor + 1400, 85.0f);
        // An inverse frame with distinct, non-orthonormal rows, and an eye location.
        const float rows[9] = {0.75f, -0.5f, 0.25f, 0.125f, 0.875f, -0.375f, 0.5f, 0.0625f, 0.9375f};
        // The inverse frame starts at +100 with its origin; these are its three axes, from +112
        // on. The projection uses them to turn view directions into world directions.
        for (int i = 0; i < 9; ++i) WriteFloat(frame + 112 + 4 * i, rows[i]);
        WriteFloat(frame + 52, 100.5f);
        WriteFloat(frame + 56, -40.25f);
        WriteFloat(frame + 60, 7.75f);
        // The size is stored here as integers; the projection converts it to the floats at +184
        // and +188.
        WriteWords(frame + 168, {640, 480});
    }
    // Every derived field, from the description's formulas.
    std::vector<uint32_t> Model() {
        auto f32 = [&](uint32_t off) { return double(BitsFloat(ReadGuestU32(frame + off))); };
        // The constants are read back from the image and not repeated as literals, so the model
        // follows whatever a test has written there.
        const double k1 = BitsFloat(ReadGuestU32(kK1)), k2 = BitsFloat(ReadGuestU32(kOne)),
                     k3 = BitsFloat(ReadGuestU32(kK3)), k5 = BitsFloat(ReadGuestU32(kK5)),
                     k6 = BitsFloat(ReadGuestU32(kZero));
        double k4;
        std::memcpy(&k4, GuestPtr(kK4), 8);
        std::vector<float> r(45);  // +184 .. +363
        auto at = [&](uint32_t off) -> float& { return r[(off - 184) / 4]; };
        at(184) = float(int32_t(ReadGuestU32(frame + 168)));
        at(188) = float(int32_t(ReadGuestU32(frame + 172)));
        // The half sizes are stored as floats. Later lines use either this rounded value or the
        // product k1 * at(184) in full precision, and the choice in each formula matters for the
        // last bit.
        at(200) = float(k1 * at(184));
        at(204) = float(k1 * at(188));
        at(192) = float(k1 * (k3 + at(184)));
        at(196) = float(k1 * (k3 + at(188)));
        // The angle is rounded to float before the tangent is taken. A field of view of 85 gives
        // 85 * 0.00921875, about 0.784.
        const float angle = float(k4 * BitsFloat(ReadGuestU32(actor + 1400)));
        const double t = std::tan(double(angle));
        at(212) = float(k1 - k1 * at(184));
        at(216) = float(k1 - k1 * at(188));
        // Uses the unrounded half width: 0.4562187 * 640 is about 292, and divided by a tangent of
        // about 0.996 it gives a view distance near 293.
        at(220) = float((k1 * at(184)) / t);
        // Reciprocals of +212, +216 and +220 go to +224, +228 and +232. A width of 0 makes +220
        // zero, and the last reciprocal infinite.
        for (int i = 0; i < 3; ++i) at(224 + 4 * i) = float(k2 / at(212 + 4 * i));
        at(208) = float(BitsFloat(ReadGuestU32(actor + 1396)) / (k5 * at(184)));
        const double rz = at(232);
        at(236) = float(-rz * -double(at(200)));
        at(244) = float(rz * (double(at(184)) - at(200)));
        at(240) = float(-rz * -double(at(204)));
        at(248) = float(rz * (double(at(188)) - at(204)));
        const double sign[2] = {-1.0, 1.0};
        // Takes a view direction to the world by one dot product per row of the inverse frame. The
        // inputs arrive in double, so the scaled components are not rounded before this point.
        auto world = [&](double ux, double uy, double uz, float* w) {
            for (int row = 0; row < 3; ++row)
                w[row] = float(ux * f32(112 + 12 * row) + uy * f32(116 + 12 * row) + uz * f32(120 + 12 * row));
        };
        const double pz = at(220);
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                double vx = float(at(200) * sign[i]), vy = float(at(204) * sign[j]);
                // The squared length passes through float before the root, which is why the cast
                // sits inside the sqrt.
                double n = std::sqrt(double(float(pz * pz + (vy * vy + vx * vx))));
                double s = k2 / n;
                // The x sign steps by 24 bytes and the y sign by 12, so the corner rays are laid
                // out as (-,-), (-,+), (+,-), (+,+).
                world(vx * s, vy * s, pz * s, &at(252 + 24 * i + 12 * j));
            }
            // h = 0 makes the two planes for the y edges at +300, h = 1 the two for the x edges at
            // +332, each with a normal and a distance. Were K2 = 1 and K6 = 0, the normal (b, 0,
            // a) would be perpendicular to the ray (-sign * half width, y, pz), as a * pz = 1 and
            // the x term is -1.
            for (int h = 0; h < 2; ++h) {
                double a = k2 / pz, b = sign[i] / double(at(h ? 200 : 204));
                double n = std::sqrt(double(float(a * a + b * b)));
                double s = k2 / n;
                float w[3];
                if (h)
                    world(b * s, k6 * s, a * s, w);
                else
                    world(k6 * s, b * s, a * s, w);
                // The distance is the normal dotted with the frame's origin at +52. The two cases
                // add their terms in different orders, which can change the rounding, so they are
                // not to be merged.
                double d = h ? (f32(56) * w[1] + f32(60) * w[2]) + f32(52) * w[0]
                             : (f32(60) * w[2] + f32(56) * w[1]) + f32(52) * w[0];
                float* p = &at((h ? 332 : 300) + 16 * i);
                p[0] = w[0], p[1] = w[1], p[2] = w[2], p[3] = float(d);
            }
        }
        std::vector<uint32_t> bits;
        for (float v : r) bits.push_back(B(v));
        return bits;
    }
};

TEST_F(ProjectionTest, DerivedFieldsMatchTheFormulas) {
    std::mt19937 rng(2151);
    std::uniform_int_distribution<uint32_t> size(1, 4000);
    // The upper limit of 170 keeps the angle at about 1.567, below a right angle, so the tangent
    // stays positive.
    std::uniform_real_distribution<float> fov(1.0f, 170.0f), extent(1.0f, 5000.0f);
    for (int i = 0; i < 500; ++i) {
        WriteWords(frame + 168, {size(rng), size(rng)});
        WriteFloat(actor + 1400, fov(rng));
        WriteFloat(actor + 1396, extent(rng));
        drawer_calls.clear();
        CallThiscall(kProjection, frame);
        // Compares the whole derived block in one go, so a field written wrongly or left stale
        // anywhere from +184 to +363 fails.
        ASSERT_EQ(ReadWords(frame + 184, 45), Model()) << i;
        ASSERT_EQ(drawer_calls.size(), 1u);
        EXPECT_EQ(drawer_calls[0].offset, 224u);
        EXPECT_EQ(drawer_calls[0].words, std::vector<uint32_t>{frame});
    }
}

TEST_F(ProjectionTest, FieldOfViewTouchesOnlyTheDepthTermsAndTwoCallsAgree) {
    CallThiscall(kProjection, frame);
    const auto before = ReadWords(frame + 184, 45);
    // A second run on unchanged input must give the same words: the fields are derived from the
    // inputs and do not build on their earlier values.
    CallThiscall(kProjection, frame);
    EXPECT_EQ(ReadWords(frame + 184, 45), before);
    WriteFloat(actor + 1400, 60.0f);
    drawer_calls.clear();
    CallThiscall(kProjection, frame);
    const auto after = ReadWords(frame + 184, 45);
    EXPECT_EQ(after, Model());
    for (uint32_t off = 184; off < 364; off += 4) {
        // The view distance at +220, its reciprocal at +232 and what is built from them, from +236
        // on, follow the field of view. The sizes, centres and the orthographic scale at +208 do
        // not.
        const bool depth = off == 220 || off == 232 || off >= 236;
        EXPECT_EQ(after[(off - 184) / 4] != before[(off - 184) / 4], depth) << off;
    }
    // Corner ray signs, seen through an identity inverse frame: (−,−), (−,+), (+,−), (+,+).
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) WriteFloat(frame + 112 + 4 * i, identity[i]);
    CallThiscall(kProjection, frame);
    EXPECT_EQ(ReadWords(frame + 184, 45), Model());
    const float sx[4] = {-1, -1, 1, 1}, sy[4] = {-1, 1, -1, 1};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(std::signbit(BitsFloat(ReadGuestU32(frame + 252 + 12 * r))), sx[r] < 0) << r;
        EXPECT_EQ(std::signbit(BitsFloat(ReadGuestU32(frame + 256 + 12 * r))), sy[r] < 0) << r;
    }
    // Positive edge terms for positive sizes; zero width completes with infinities.
    EXPECT_GT(BitsFloat(ReadGuestU32(frame + 236)), 0.0f);
    // Zero width is let through and not refused: the view distance becomes 0 and its reciprocal
    // infinite.
    WriteWords(frame + 168, {0, 480});
    CallThiscall(kProjection, frame);
    EXPECT_TRUE(std::isinf(BitsFloat(ReadGuestU32(frame + 232))));
}

TEST_F(ProjectionTest, EntryAfterTheTangentFinishesTheProjection) {
    CallThiscall(kProjection, frame);
    const auto want = ReadWords(frame + 184, 45);
    // Everything from +208 up is overwritten, so the entry has to produce those fields itself. The
    // fields at +184 to +204 are left from the full run, as they are already stored by the time
    // the tangent is known.
    for (uint32_t off = 208; off < 364; off += 4) WriteWords(frame + off, {0xDEADBEEF});
    PrepareCall({});
    const uint32_t top = ctx.esp, ebp_before = ctx.ebp, esi_before = ctx.esi;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp_before);
    ctx.ebp = ctx.esp;
    ctx.esp -= 12;
    // Three words below ebp: the saved esi, then -1.0 and 1.0, the same two signs the model uses
    // for the corners and edges.
    WriteWords(ctx.ebp - 12, {esi_before, 0xBF800000, 0x3F800000});
    guest::HostGuardEnter(&ctx, 0x2457dc);
    const float angle = float(ReadGuest<double>(kK4) * BitsFloat(ReadGuestU32(actor + 1400)));
    // The order of the pushes matters: the tangent goes first, so the half width ends up on top of
    // the FPU stack with the tangent beneath it.
    guest::FpuPush(&ctx, std::tan(double(angle)));
    // Pushed as the full double product, not the float stored at +200; the rounded value could
    // change the last bit of +220.
    guest::FpuPush(&ctx, double(kHalfScale) * 640.0);
    ctx.esi = frame;
    ctx.ecx = ctx.eax = 0x5EED5EED;
    LookupGuestFunction(kProjectionAfterTan)(&ctx);
    EXPECT_EQ(ReadWords(frame + 184, 45), want);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.esi, esi_before);
    EXPECT_EQ(ctx.ebp, ebp_before);
}

struct SetViewTest : ProjectionTest {
    void SetUp() override {
        ProjectionTest::SetUp();
        const float identity[12] = {0.5f, -1.5f, 2.5f, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        // The origin of this base frame is not zero, so a view that adds the location to it can be
        // told from one that uses the location alone.
        for (int i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, identity[i]);
        location = AllocData(16);
        rotator = AllocData(12);
        // The word after the location is not part of it: a fourth addition would show.
        WriteWords(location, {B(10.5f), B(-20.25f), B(30.125f), B(0.375f)});
        // The turn by a rotator (its sine table is image data the fixture lacks): the
        // source frame with the rotator's pitch word as the first axis's x.
        Fake(0x1cb00, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Logs the source frame and the rotator of each turn, so a test can also show
                 // that a mode makes no turn at all.
                 turns.push_back({c->ecx, a[1]});
                 for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(a[0] + 4 * i, ReadGuestU32(c->ecx + 4 * i));
                 // The pitch is converted as a number, not as bits: 0x4000 becomes 16384.0 in the
                 // first axis's x.
                 WriteGuestU32(a[0] + 12, B(float(ReadGuestU32(a[1]))));
                 return a[0];
             }));
    }
    std::vector<std::pair<uint32_t, uint32_t>> turns;
    std::vector<uint32_t> Run(std::initializer_list<uint32_t> rot) {
        WriteWords(rotator, rot);
        // Stale words where the routine's locals go: a base frame it does not fill shows.
        for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, B(-3.0f) + at % 64);
        drawer_calls.clear();
        CallThiscall(kSetView, frame, {location, rotator});
        // The set-up must end in one run of the projection, which announces itself through the
        // drawer's offset 224.
        EXPECT_EQ(Calls(224).size(), 1u);
        // The 24 words are the view frame and its inverse: a[0] to a[2] the origin, a[3] to a[11]
        // the axes, a[12] to a[14] the inverse's origin and a[15] to a[23] its axes.
        return ReadWords(frame + 52, 96 / 4);
    }
    uint32_t location = 0, rotator = 0;
};

TEST_F(SetViewTest, FixedAxesInOrthographicModesAndTheRotatorOtherwise) {
    struct Row {
        uint32_t mode;
        std::vector<float> axes;
    };
    const Row rows[] = {{13, {1, 0, 0, 0, 1, 0, 0, 0, 1}}, {14, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
                        {15, {0, 1, 0, 0, 0, -1, 1, 0, 0}}};
    for (const Row& r : rows) {
        WriteWords(actor + 2524, {r.mode});
        const auto a = Run({0, 0, 0});
        // A quite different rotator gives the same frame, so these modes ignore the rotation.
        EXPECT_EQ(Run({0x1234, 0x4000, 0x2000}), a) << r.mode;
        EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.begin() + 3),
                  (std::vector<uint32_t>{B(10.5f), B(-20.25f), B(30.125f)}));
        for (int i = 0; i < 9; ++i) EXPECT_EQ(a[3 + i], B(r.axes[i])) << r.mode << " " << i;
        // The inverse of an orthonormal frame: its axes are the transposed ones.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(BitsFloat(a[12 + 3 + 3 * i + j]), r.axes[3 * j + i]);
        // Checked after the axes because Model reads the inverse frame and origin from the guest,
        // as this call has just left them.
        EXPECT_EQ(ReadWords(frame + 184, 45), Model());
    }
    WriteWords(actor + 2524, {2});
    const auto plain = Run({0, 0, 0});
    // In perspective modes the base frame's origin is added to the location, 0.5 + 10.5 for x,
    // whereas the fixed modes above give the bare location.
    EXPECT_EQ(std::vector<uint32_t>(plain.begin(), plain.begin() + 3),
              (std::vector<uint32_t>{B(float(0.5 + 10.5)), B(float(-1.5 - 20.25)), B(float(2.5 + 30.125))}));
    EXPECT_NE(Run({0x4000, 0, 0}), plain);
    // Two entries for the two runs in mode 2 and none for the six runs in modes 13 to 15.
    EXPECT_EQ(turns, (std::vector<std::pair<uint32_t, uint32_t>>{{kIdentityFrame, rotator}, {kIdentityFrame, rotator}}));
    EXPECT_EQ(ReadWords(frame + 64, 3), (std::vector<uint32_t>{B(16384.0f), 0, 0}));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(SetViewTest, NoViewedActorAssertsAndGoesOn) {
    WriteWords(viewport + 48, {0});
    WriteWords(actor + 2524, {13});
    Fake(0x31720, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                  ReadGuestU32(c->esp + 12)}});
        // Put back during the report, so the routine can go on. It also shows that the actor is
        // fetched again afterwards and not kept from before the check.
        WriteGuestU32(viewport + 48, actor);  // the report's handler brings one back
        c->esp += 4;
    });
    const auto a = Run({0, 0, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2458d0, 0x245450, 432}));
    EXPECT_EQ(a[3], B(1.0f));  // mode 13's axes: the actor is read after the assertion
}

TEST_F(SetViewTest, EpilogueEntryLeavesTheGuardAndReturns) {
    PrepareCall({location, rotator});
    const uint32_t top = ctx.esp, ebp_before = ctx.ebp, esi_before = ctx.esi, edi_before = ctx.edi;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp_before);
    ctx.ebp = ctx.esp;
    // 0xc0 bytes of locals, then two saved registers, with edi at the lowest address and esi above
    // it.
    ctx.esp -= 0xc0 + 8;
    WriteWords(ctx.esp, {edi_before, esi_before});
    // The head of the guard chain before entering; finding it unchanged afterwards proves that the
    // epilogue unlinked the guard.
    const uint32_t head = ReadGuestU32(guest::Fs(&ctx, 0));
    guest::HostGuardEnter(&ctx, 0x245890);
    ctx.esi = ctx.edi = 0x5EED5EED;
    LookupGuestFunction(kSetViewEpilogue)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4 + 8);
    EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), head);
    EXPECT_EQ(ctx.esi, esi_before);
    EXPECT_EQ(ctx.edi, edi_before);
    EXPECT_EQ(ctx.ebp, ebp_before);
}

// ---- the render bracket and the value stack ----

struct BracketTest : LineTest {
    static constexpr uint32_t kTimeSeconds = 0x27420, kRealloc = 0x30330;
    void SetUp() override {
        LineTest::SetUp();
        // The time is returned on the FPU stack, so the fake pushes it there and pops just the
        // return address.
        Fake(kTimeSeconds, [this](GuestContext* c) {
            guest::FpuPush(c, clock);
            c->esp += 4;
        });
        // An old frame time and a non-zero counter, so a test can tell a field that was kept from
        // one that was reset.
        WriteDouble(viewport + 104, 11.5);
        WriteWords(viewport + 132, {0x7000});
    }
    // Fifteen words. The first twelve are simply passed on; the last three are parameters because
    // the routine also stores or tests some of them.
    std::vector<uint32_t> BeginArgs(uint32_t w13, uint32_t w14, uint32_t w15) {
        std::vector<uint32_t> a;
        for (uint32_t i = 0; i < 12; ++i) a.push_back(0xABC00000 + i);
        a.insert(a.end(), {w13, w14, w15});
        return a;
    }
    void Begin(uint32_t w13, uint32_t w14, uint32_t w15) {
        auto a = BeginArgs(w13, w14, w15);
        EXPECT_EQ(CallThiscall(kBegin, viewport, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                                   a[11], a[12], a[13], a[14]}),
                  1u);
    }
    double clock = 1234.0625;
};

TEST_F(BracketTest, BeginStampsCountsKeepsTheSwitchesAndForwards) {
    // Modes 2 and 4 set the word at +152 to 0x10000 and the others clear it. The modes share one
    // viewport, so a value left over from the previous call would fail as well.
    for (auto [mode, word] : std::vector<std::pair<uint32_t, uint32_t>>{
             {2, 0x10000}, {4, 0x10000}, {0, 0}, {1, 0}, {3, 0}, {5, 0}, {6, 0}, {0xFFFFFFFE, 0}}) {
        WriteWords(actor + 2524, {mode});
        Begin(0x1313, 0, 0x1515);
        EXPECT_EQ(ReadGuestU32(viewport + 152), word) << mode;
    }
    drawer_calls.clear();
    clock = 99.75;
    Begin(0xC13, 0x20, 0xC15);
    Begin(0xD13, 0, 0xD15);
    // Eight calls in the loop and two here, each adding one to the counter.
    EXPECT_EQ(ReadGuestU32(viewport + 132), 0x7000u + 8 + 2);
    EXPECT_EQ(ReadGuestU32(viewport + 216), 0u);
    EXPECT_EQ(ReadGuestU32(viewport + 148), 0xD13u);
    double t;
    std::memcpy(&t, GuestPtr(viewport + 200), 8);
    EXPECT_EQ(t, 99.75);
    ASSERT_EQ(drawer_calls.size(), 2u);
    // The drawer gets the viewport followed by the fifteen words as they were given: 0x20 stays
    // 0x20, although the viewport's own copy is reduced to 0 or 1.
    auto want = BeginArgs(0xC13, 0x20, 0xC15);
    want.insert(want.begin(), viewport);
    EXPECT_EQ(drawer_calls[0].offset, 120u);
    EXPECT_EQ(drawer_calls[0].words, want);
    Begin(0, 7, 0);
    // Any non-zero fourteenth word is recorded as 1; here it was 7.
    EXPECT_EQ(ReadGuestU32(viewport + 216), 1u);
    EXPECT_TRUE(asserts.empty());
    // No FrameDrawer: the assertion, then on.
    WriteWords(viewport + 92, {0});
    Fake(0x31720, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                  ReadGuestU32(c->esp + 12)}});
        WriteGuestU32(viewport + 92, drawer);  // the report's handler brings one back
        c->esp += 4;
    });
    Begin(0, 0, 0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x245844, 0x245450, 614}));
    // A report that returns with the drawer still missing: the frame would be started through
    // address 0, so the program stops right after it.
    WriteWords(viewport + 92, {0});
    // The body runs in a child process, so the fake that leaves the drawer missing is not
    // installed for the rest of this test.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     // The caller's address and the arguments go to stderr because the death test
                     // matches that text; it shows that the assertion came before the stop.
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            Begin(0, 0, 0);
        },
        "assertion from 0x841e8: 0x245844 614\n.*cannot go on: viewport_begin_render: the viewport has no drawer");
}

TEST_F(BracketTest, SwitchEntryStartsAtTheRecordingStore) {
    auto a = BeginArgs(0xE13, 0xE14, 0xE15);
    PrepareCall({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14]});
    const uint32_t top = ctx.esp, esi_before = ctx.esi;
    // This routine has no ebp frame: the saved esi is the one word between the guard and the
    // return address.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, esi_before);
    guest::HostGuardEnter(&ctx, 0x245824);
    ctx.esi = viewport;
    ctx.ecx = ctx.eax = 0x5EED5EED;
    WriteWords(actor + 2524, {4});
    drawer_calls.clear();
    LookupGuestFunction(kBeginSwitch)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    // The return address and fifteen arguments, 4 + 60 bytes, are removed by the routine.
    EXPECT_EQ(ctx.esp, top + 4 + 60);
    EXPECT_EQ(ctx.esi, esi_before);
    EXPECT_EQ(ReadGuestU32(viewport + 216), 1u);
    EXPECT_EQ(ReadGuestU32(viewport + 148), 0xE13u);
    EXPECT_EQ(ReadGuestU32(viewport + 152), 0x10000u);
    EXPECT_EQ(ReadGuestU32(viewport + 132), 0x7001u);
    EXPECT_EQ(ReadWords(viewport + 200, 2), (std::vector<uint32_t>{0, 0}));  // no time taken
    ASSERT_EQ(drawer_calls.size(), 1u);
    a.insert(a.begin(), viewport);
    EXPECT_EQ(drawer_calls[0].words, a);
}

TEST_F(BracketTest, PushesArePoppedNewestFirstAtTheEnd) {
    uint32_t records[3];
    const uint32_t sizes[3] = {12, 0x51, 0x5252};
    for (int i = 0; i < 3; ++i) {
        records[i] = AllocData(12);
        // The second word starts as 0xFFFFFFFF, so the size that the push writes into the record
        // is visible.
        WriteWords(records[i], {0x22F00000u + i, 0xFFFFFFFF, 0x33});
        CallThiscall(kPush, viewport, {records[i], sizes[i]});
        EXPECT_EQ(ReadGuestU32(records[i] + 4), sizes[i]);
    }
    EXPECT_EQ(ReadGuestU32(viewport + 240), 3u);
    EXPECT_EQ(ReadGuestU32(viewport + 244), 33u);  // 1 + 0 + 32 on the first push
    ASSERT_EQ(Calls(184).size(), 3u);
    EXPECT_EQ(Calls(184)[0].words, (std::vector<uint32_t>{records[0], 12}));
    WriteDouble(viewport + 200, 77.125);
    // Remembered before the end call, which hands this block back; afterwards the field no longer
    // holds it.
    const uint32_t stack_data = ReadGuestU32(viewport + 236);
    drawer_calls.clear();
    allocator_calls.clear();
    CallThiscall(kEnd, viewport, {0});
    ASSERT_EQ(drawer_calls.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(drawer_calls[i].offset, 188u);
        // Last in, first out: 0x5252, 0x51, then 12. The end passes 1 as the second word of each
        // pop.
        EXPECT_EQ(drawer_calls[i].words, (std::vector<uint32_t>{sizes[2 - i], 1}));
    }
    EXPECT_EQ(drawer_calls[3].offset, 124u);
    EXPECT_EQ(drawer_calls[3].words, std::vector<uint32_t>{0});
    // Emptied: count and max 0, and the storage handed back as a reallocation to 0 bytes.
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 1);
    EXPECT_EQ(allocator_calls[0].block, stack_data);
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(ReadWords(viewport + 236, 3), (std::vector<uint32_t>{allocator_calls[0].result, 0, 0}));
    double t;
    std::memcpy(&t, GuestPtr(viewport + 104), 8);
    // An argument of 0 leaves the old time at +104; the call with 1 further down replaces it with
    // the time stamped at +200.
    EXPECT_EQ(t, 11.5);
    // An explicit pop forwards (size, F); end(1) keeps the frame's time.
    CallThiscall(kPush, viewport, {records[0], 12});
    drawer_calls.clear();
    CallThiscall(kPop, viewport, {0xF0F0});
    EXPECT_EQ(drawer_calls[0].words, (std::vector<uint32_t>{12, 0xF0F0}));
    EXPECT_EQ(ReadGuestU32(viewport + 240), 0u);
    const uint32_t data_before = ReadGuestU32(viewport + 236);
    drawer_calls.clear();
    CallThiscall(kEnd, viewport, {1});
    ASSERT_EQ(drawer_calls.size(), 1u);  // empty stack: no pop, the array untouched
    EXPECT_EQ(ReadGuestU32(viewport + 236), data_before);
    std::memcpy(&t, GuestPtr(viewport + 104), 8);
    EXPECT_EQ(t, 77.125);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(BracketTest, PushGrowsTheStackOnlyPastItsMax) {
    // (count, max) before the push -> max after it; a growth reallocates to max × 4 bytes.
    struct Row {
        uint32_t count, max, want_max;
        bool grows;
    };
    // With 33 in use out of 33, the new count 34 exceeds the max, which becomes 34 + 12 + 32 = 78,
    // or 312 bytes. The middle term equals three eighths of the new count, rounded down: 12 for 34
    // and 15 for 41. The first row just fills its last place and must not grow.
    const Row rows[] = {{32, 33, 33, false}, {33, 33, 34 + 12 + 32, true}, {40, 7, 41 + 15 + 32, true}};
    const uint32_t record = AllocData(12);
    for (const Row& r : rows) {
        // Rows that grow start from a null block, so the reallocation has no old contents to deal
        // with.
        const uint32_t data = r.grows ? 0 : AllocData(4 * r.max);
        WriteWords(viewport + 236, {data, r.count, r.max});
        allocator_calls.clear();
        CallThiscall(kPush, viewport, {record, 0x5150});
        EXPECT_EQ(ReadWords(viewport + 240, 2), (std::vector<uint32_t>{r.count + 1, r.want_max})) << r.count;
        if (r.grows) {
            ASSERT_EQ(allocator_calls.size(), 1u);
            EXPECT_EQ(allocator_calls[0].size, 4 * r.want_max);
        } else {
            EXPECT_TRUE(allocator_calls.empty());
        }
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(viewport + 236) + 4 * r.count), 0x5150u);
    }
}

TEST_F(BracketTest, AssertionsNameTheirLines) {
    // A pop on an empty stack asserts twice; the end without an actor once.
    const uint32_t data = AllocData(16);
    WriteWords(data, {0x0C0C0C0C, 0x0D0D0D0D, 0x0E0E0E0E, 0x3131});
    // The array starts one word into the block, so index -1 falls on a known word instead of
    // foreign memory.
    WriteWords(viewport + 236, {data + 4, 0, 8});
    drawer_calls.clear();
    CallThiscall(kPop, viewport, {1});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24592c, 0x245450, 1361}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x22fb30, 0x2298e0, 388}));
    // After both reports the pop carries on with count 0 and takes the word before the array.
    EXPECT_EQ(drawer_calls[0].words, (std::vector<uint32_t>{0x0C0C0C0C, 1}));  // data[-1], as the guest reads
    asserts.clear();
    // An empty stack keeps pops out of the way, so the one report checked here is about the
    // missing actor.
    WriteWords(viewport + 236, {0, 0, 0});
    WriteWords(viewport + 48, {0});
    CallThiscall(kEnd, viewport, {0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x240380, 0x245450, 637}));
    // The end without a FrameDrawer: its own line, then on with the one the report brings back.
    WriteWords(viewport + 48, {actor});
    WriteWords(viewport + 92, {0});
    Fake(0x31720, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                  ReadGuestU32(c->esp + 12)}});
        WriteGuestU32(viewport + 92, drawer);
        c->esp += 4;
    });
    asserts.clear();
    drawer_calls.clear();
    CallThiscall(kEnd, viewport, {0x3E});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x245844, 0x245450, 638}));
    ASSERT_EQ(drawer_calls.size(), 1u);
    EXPECT_EQ(drawer_calls[0].words, std::vector<uint32_t>{0x3E});
    // A report that returns with the drawer still missing stops the program.
    WriteWords(viewport + 92, {0});
    // Here the report leaves the drawer missing. The child process must print the assertion first
    // and then stop with the message naming the end routine.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            CallThiscall(kEnd, viewport, {0x3F});
        },
        "assertion from 0x85548: 0x245844 638\n.*cannot go on: viewport_end_render: the viewport has no drawer");
}

// ---- construction and teardown ----

struct ViewportLifeTest : ViewFrameTest {
    static constexpr uint32_t kObject84BConstruct = 0xe2980, kReleaseActor = 0xe29b0, kStaticLoad = 0x44190,
                              kObjectConstruct = 0x3e960, kTransient = 0x365f0, kTimeSeconds = 0x27420,
                              kRegister4016 = 0xa0d80, kLink4016 = 0x9f730, kConditionalDestroy = 0x36cb0,
                              kDestroyElem4 = 0x1a5b0, kWideDestroy = 0x12000, kObject84BDestruct = 0x829b0,
                              kFullName = 0x36be0, kLogf = 0x2f910;
    void SetUp() override {
        ViewFrameTest::SetUp();
        // Cleared class globals mean not yet registered. The surface's is filled in again below,
        // so construction meets one class that is ready and one it has to register.
        for (uint32_t g : {kSurfaceGlobal, kObject4016Global}) WriteWords(g, {0});
        FakeClass(kObject4016Global, kRegister4016, kLink4016);
        surface_class = Record(0, 0);
        WriteWords(kSurfaceGlobal, {surface_class});  // registered; object4016 is not yet
        client = NewObject(208);
        owner = NewObject(80);
        WriteWords(client + 40, {owner});
        // The client's viewport list as an array header: data, count and max, empty at the start.
        WriteWords(client + 44, {0, 0, 0});
        Fake(kObject84BConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({kObject84BConstruct, c->ecx});
                 // Stores a different vtable address from the one expected later, so a constructor
                 // that failed to put its own in place would be caught.
                 WriteWords(c->ecx, {0x245488});
                 return c->ecx;
             }));
        Fake(kTransient, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7A450000u; }));
        // Tells the two loads apart by the text argument: the surface's name yields the surface
        // class, any other the made-up helper class.
        Fake(kStaticLoad, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 loads.push_back(a);
                 return a[2] == 0x245a14 ? surface_class : 0xC1A54016u;
             }));
        Fake(kObjectConstruct, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 constructs.push_back(a);
                 if (a[0] != surface_class) return helper;
                 return surface;
             }));
        Fake(kTimeSeconds, [](GuestContext* c) {
            guest::FpuPush(c, 4321.25);
            c->esp += 4;
        });
        // These go to log, while virtual calls go to drawer_calls. Each list has its own order;
        // the order between the two is not recorded.
        for (uint32_t a : {kConditionalDestroy, kDestroyElem4, kWideDestroy, kObject84BDestruct, kReleaseActor})
            Fake(a, Stdcall(0, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                     log.push_back({a, c->ecx});
                     return 0u;
                 }));
        surface = MakeRecorder();
        // The object's class, at +36, is the surface class.
        WriteWords(surface + 36, {surface_class});
        helper = MakeRecorder();
        input = MakeRecorder();
        WriteText(0x245a14, "Surface");
        WriteText(0x2459e4, "Helper");
    }
    uint32_t NewViewport() {
        const uint32_t v = AllocData(296);
        // 74 words cover the 296 bytes, each with its own value, so a field that the constructor
        // leaves alone can be recognised by its number.
        for (uint32_t i = 0; i < 74; ++i) WriteWords(v + 4 * i, {0xCCCC0000 + i});
        // The client must be in place before the constructor runs, as that is where the viewport
        // adds itself to the list.
        WriteWords(v + 24, {client});
        EXPECT_EQ(CallThiscall(kConstruct, v), v);
        return v;
    }
    uint32_t client = 0, owner = 0, surface = 0, helper = 0, input = 0, surface_class = 0;
    std::vector<std::pair<uint32_t, uint32_t>> log;
    std::vector<std::vector<uint32_t>> loads, constructs;
};

TEST_F(ViewportLifeTest, ConstructionFillsTheViewportAndListsIt) {
    WriteWords(0x296194, {0xE2202020});
    const uint32_t first = NewViewport();
    EXPECT_EQ(ReadWords(first, 1)[0], 0x245a50u);
    EXPECT_EQ(ReadGuestU32(first + 40), 0x245a4cu);
    EXPECT_EQ(ReadGuestU32(first + 44), 0x245a48u);
    EXPECT_EQ(ReadWords(first + 236, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(first + 84), surface);
    EXPECT_EQ(ReadGuestU32(first + 88), helper);
    double t;
    std::memcpy(&t, GuestPtr(first + 104), 8);
    EXPECT_EQ(t, 4321.25);
    EXPECT_EQ(ReadWords(first + 156, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(first + 168, 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(ReadGuestU32(first + 176), 0xCCCC0000u + 44);  // untouched
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], (std::vector<uint32_t>{ReadGuestU32(kSurfaceGlobal), 0, 0x245a14, 0, 1, 0}));
    EXPECT_EQ(loads[1], (std::vector<uint32_t>{ReadGuestU32(kObject4016Global), 0, 0x2459e4, 0, 1, 0}));
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{surface_class, 0x7A450000, 0, 0, 0, 0xE2202020}));
    EXPECT_EQ(constructs[1], (std::vector<uint32_t>{0xC1A54016, 0x7A450000, 0, 0, 0, 0xE2202020}));
    ASSERT_EQ(Calls(88).size(), 1u);
    EXPECT_EQ(Calls(88)[0].words, std::vector<uint32_t>{first});
    // The second viewport lists after the first; both classes were registered once.
    const uint32_t second = NewViewport();
    EXPECT_EQ(ReadGuestU32(client + 44 + 4), 2u);
    EXPECT_EQ(ReadGuestU32(client + 44 + 8), 33u);
    EXPECT_EQ(ReadWords(ReadGuestU32(client + 44), 2), (std::vector<uint32_t>{first, second}));
    // The same record as for the first viewport: the class was not registered a second time.
    EXPECT_EQ(loads[2][0], loads[0][0]);
}

TEST_F(ViewportLifeTest, TeardownReleasesAndDeletesInOrder) {
    const uint32_t first = NewViewport(), second = NewViewport();
    const uint32_t server = MakeRecorder(), own = MakeRecorder(0);  // a viewport's own 124 takes none
    WriteWords(owner + 72, {server, drawer});
    // The server answers that it is serving this viewport, which is why offset 96 follows with 0.
    served = first;
    WriteWords(first + 52, {input});
    WriteWords(first + 92, {drawer});  // the owner's own FrameDrawer
    WriteWords(first + 176, {0});
    // Borrowing the recorder's vtable makes the viewport's own virtual calls appear in the list
    // with the viewport as self.
    WriteWords(first, {ReadGuestU32(own)});  // this viewport's virtuals record too
    drawer_calls.clear();
    log.clear();
    CallThiscall(kDestroy, first);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (auto& c : drawer_calls) seen.push_back({c.offset, c.self});
    // The server lets go first, then the viewport's own step, then helper, input and surface are
    // deleted through offset 12. The shared drawer is only told to release the viewport, at offset
    // 112, and is not deleted.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {136, server}, {96, server}, {124, first}, {12, helper}, {12, input}, {12, surface},
                        {112, drawer}}));
    EXPECT_EQ(drawer_calls[1].words, std::vector<uint32_t>{0});
    EXPECT_EQ(drawer_calls[6].words, std::vector<uint32_t>{first});
    EXPECT_EQ(drawer_calls[3].words, std::vector<uint32_t>{1});
    // The viewport has left the client's list and the other one has moved up to the front.
    EXPECT_EQ(ReadGuestU32(client + 44 + 4), 1u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(client + 44)), second);
    EXPECT_EQ(log, (std::vector<std::pair<uint32_t, uint32_t>>{{kReleaseActor, first}}));
    EXPECT_EQ(ReadGuestU32(first + 84), surface);  // fields keep their addresses
    // A FrameDrawer of its own is deleted; +176 set skips offset 124; a server serving
    // another viewport is left alone.
    const uint32_t its_own = MakeRecorder();
    WriteWords(second + 92, {its_own});
    WriteWords(second + 176, {1});
    WriteWords(second + 52, {0});
    WriteWords(second, {ReadGuestU32(own)});
    drawer_calls.clear();
    CallThiscall(kDestroy, second);
    seen.clear();
    for (auto& c : drawer_calls) seen.push_back({c.offset, c.self});
    // Three differences from the first teardown: served still names the first viewport, so no
    // offset 96; no input and no offset 124; and the drawer, not being the owner's, gets offset 12
    // after its release.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {136, server}, {12, helper}, {12, surface}, {112, its_own}, {12, its_own}}));
    EXPECT_EQ(ReadGuestU32(client + 44 + 4), 0u);
}

TEST_F(ViewportLifeTest, ClientListGrowsOnlyPastItsMax) {
    struct Row {
        uint32_t count, max, want_max;
        bool grows;
    };
    // The same growth rule as the value stack, applied to the client's list: 33 entries fit a max
    // of 33, and the 34th takes it to 78.
    const Row rows[] = {{32, 33, 33, false}, {33, 33, 34 + 12 + 32, true}, {40, 7, 41 + 15 + 32, true}};
    for (const Row& r : rows) {
        WriteWords(client + 44, {r.grows ? 0 : AllocData(4 * r.max), r.count, r.max});
        allocator_calls.clear();
        const uint32_t v = NewViewport();
        EXPECT_EQ(ReadWords(client + 48, 2), (std::vector<uint32_t>{r.count + 1, r.want_max})) << r.count;
        EXPECT_EQ(allocator_calls.size(), r.grows ? 1u : 0u);
        if (r.grows) {
            EXPECT_EQ(allocator_calls[0].size, 4 * r.want_max);
        }
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(client + 44) + 4 * r.count), v);
    }
}

TEST_F(ViewportLifeTest, ADrawerThatLetsGoOfTheViewportIsNotDeleted) {
    // The release (offset 112) clears the viewport's +92: the FrameDrawer is read again
    // after it and, now 0, not deleted.
    const uint32_t v = NewViewport(), its_own = MakeRecorder();
    const uint32_t vtable = ReadGuestU32(its_own);
    // Replaces one slot in this drawer's own vtable; it still logs its call, since the expected
    // sequence includes it.
    WriteGuestU32(vtable + 112, FakeAt(Stdcall(1, [this, v](GuestContext* c, const std::vector<uint32_t>& a) {
                      drawer_calls.push_back({112, c->ecx, a});
                      WriteGuestU32(v + 92, 0);
                      return 0u;
                  })));
    WriteWords(v + 92, {its_own});
    WriteWords(v + 176, {1});
    WriteWords(v + 52, {0});
    drawer_calls.clear();
    CallThiscall(kDestroy, v);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (auto& c : drawer_calls) seen.push_back({c.offset, c.self});
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{12, helper}, {12, surface}, {112, its_own}}));
}

TEST_F(ViewportLifeTest, DestructorsAndTheCast) {
    const uint32_t v = NewViewport();
    for (uint32_t entry : {kDestruct, kDestructEarly}) {
        log.clear();
        // Twelve words: the three vtable fields at +0, +40 and +44 get junk, the rest zero. The
        // destructor must restore all three before it calls on.
        WriteWords(v, {0x11111111, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22222222, 0x33333333});
        CallThiscall(entry, v);
        EXPECT_EQ(ReadWords(v, 1)[0], 0x245a50u);
        EXPECT_EQ(ReadGuestU32(v + 40), 0x245a4cu);
        EXPECT_EQ(ReadGuestU32(v + 44), 0x245a48u);
        // The order is fixed: the viewport's own clean-up, then its members at +236 and +184, and
        // the base class last.
        EXPECT_EQ(log, (std::vector<std::pair<uint32_t, uint32_t>>{{kConditionalDestroy, v},
                                                                   {kDestroyElem4, v + 236},
                                                                   {kWideDestroy, v + 184},
                                                                   {kObject84BDestruct, v}}));
    }
    // The deleting destructor frees 296 bytes only with bit 0 of its flags.
    std::vector<std::vector<uint32_t>> frees;
    Fake(0x11a40, Cdecl(2, [&frees](GuestContext*, const std::vector<uint32_t>& a) {
             frees.push_back(a);
             return 0u;
         }));
    // Each bit but bit 0 is set, so testing the flags for non-zero instead of testing that bit
    // would free the block.
    EXPECT_EQ(CallThiscall(kDelete, v, {0xFFFFFFFE}), v);
    EXPECT_TRUE(frees.empty());
    EXPECT_EQ(CallThiscall(kDelete, v, {1}), v);
    EXPECT_EQ(frees, (std::vector<std::vector<uint32_t>>{{v, 296}}));
}

TEST_F(ViewportLifeTest, CheckedCastPassesSubclassesAndReportsTheRest) {
    // The surface class registered already; its name through the name table.
    const uint32_t names = AllocData(16), entry = AllocData(32);
    WriteWords(0x381030, {names});
    WriteWords(names + 8, {entry});
    // The class's name is index 2, and the table holds 4-byte entries, so the lookup goes through
    // names + 8. The name's text starts 12 bytes into the entry.
    WriteWords(surface_class + 32, {2});
    WriteGuestU32(kSurfaceGlobal, surface_class);
    std::vector<std::vector<uint32_t>> reports;
    Fake(kLogf, Cdecl(4, [&reports](GuestContext*, const std::vector<uint32_t>& a) {
             reports.push_back(a);
             return 0u;
         }));
    // Marks the object's address instead of building a name, so the report shows which object was
    // asked.
    Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; }));
    WriteWords(0x296194, {0xE2202020});
    // The second argument is the parent class. The unrelated class has a parent too, so the cast
    // has to walk up to the end of that chain before it reports.
    const uint32_t derived = Record(0, surface_class), unrelated = Record(0, Record(0, 0));
    const uint32_t ok = Object(derived), other = Object(unrelated);
    EXPECT_EQ(CallCdecl(kCast, {ok}), ok);
    EXPECT_TRUE(reports.empty());
    // A failed cast reports and still returns the pointer. Null is reported as well, with a fixed
    // text in place of an object's name, because there is no object to ask.
    EXPECT_EQ(CallCdecl(kCast, {other}), other);
    EXPECT_EQ(CallCdecl(kCast, {0}), 0u);
    EXPECT_EQ(reports, (std::vector<std::vector<uint32_t>>{{0xE2202020, 0x22aa88, other ^ 0x0F000000, entry + 12},
                                                           {0xE2202020, 0x22aa88, 0x22aab8, entry + 12}}));
}

TEST_F(ViewportLifeTest, DrawingSurfaceClassRegistersAndLinksUnderTheRoot) {
    std::vector<std::vector<uint32_t>> records;
    Fake(0x18980, Stdcall(13, [&records](GuestContext* c, const std::vector<uint32_t>& a) {
             records.push_back(a);
             WriteGuestU32(c->ecx + 32, 0);  // the class's name, as the constructor gives it
             return c->ecx;
         }));
    const uint32_t package = 0x0230A4F8;
    EXPECT_NE(CallCdecl(kRegister132, {package}), 0u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<uint32_t>{0, 132, 8, 0, 0, 0, 0, 0x2471ae, package, 0x229914, 0x4084004,
                                                 0x8b600, 0x4b140}));
    // Without memory the registration returns 0 after one assertion, and the constructor is not
    // reached.
    InstallEmptyAllocator();
    EXPECT_EQ(CallCdecl(kRegister132, {package}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x246e44, 1494}));
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    // Stale values at +36 and +40, so the link step is seen to overwrite them.
    const uint32_t own = Record(0xDEAD0036, 0xDEAD0040);
    WriteGuestU32(kSurfaceGlobal, own);
    calls.clear();
    CallCdecl(kLink132);
    // Parent before metaclass: each class is registered and then linked, and both end up in the
    // record checked below.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x39c20, 0x229908},
                                                                 {0x37340, ReadGuestU32(kRootGlobal)},
                                                                 {0x18ee0, 0x229908},
                                                                 {0x194a0, ReadGuestU32(kMetaclassGlobal)}}));
    EXPECT_EQ(ReadGuestU32(own + 40), ReadGuestU32(kRootGlobal));
    EXPECT_EQ(ReadGuestU32(own + 1184), ReadGuestU32(kRootGlobal));
    EXPECT_EQ(ReadGuestU32(own + 36), ReadGuestU32(kMetaclassGlobal));
    // The cast registers and links the class on first use.
    InstallAllocator();
    // With the global back at 0 the cast has to register the class itself, which shows as a second
    // constructor call.
    WriteGuestU32(kSurfaceGlobal, 0);
    Fake(kLogf, Cdecl(4, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(kFullName, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x0F000000u; }));
    const uint32_t names = AllocData(4);
    WriteWords(0x381030, {names});
    CallCdecl(kCast, {Object(Record(0, 0))});
    EXPECT_EQ(records.size(), 2u);
    EXPECT_NE(ReadGuestU32(kSurfaceGlobal), 0u);
}

// ---- guards ----

struct ViewFrameGuardTest : ViewportLifeTest {};

TEST_F(ViewFrameGuardTest, EachGuardedRoutineAddsItsOwnName) {
    const uint32_t frame = AllocData(364), viewport = NewViewport(), actor = NewObject(2528), pairs = AllocData(24);
    WriteWords(frame, {viewport});
    WriteWords(viewport + 48, {actor});
    WriteWords(viewport + 92, {drawer});
    WriteWords(frame + 168, {64, 48});
    WriteFloat(frame + 184, 64.0f);
    WriteFloat(frame + 188, 48.0f);
    WriteFloat(frame + 208, 1.0f);
    WriteFloat(0x22f1d4, 1.0f);
    const uint32_t record = AllocData(12), location = AllocData(12);
    // Both ends lie inside the 64 by 48 area and at depths 9 and 20, so neither the screen clip
    // nor the depth clip drops the line before it reaches the drawer.
    auto line = [&](uint32_t routine) {
        // The view coordinates (the origin, then the axes), the centre and the projection's
        // scale, written for each line: the projection run between the lines rewrites them.
        WriteWords(frame + 52, {0, 0, 0, FloatBits(1.0f), 0, 0, 0, FloatBits(1.0f), 0, 0, 0, FloatBits(1.0f)});
        WriteFloat(frame + 200, 32.0f);
        WriteFloat(frame + 204, 24.0f);
        WriteFloat(frame + 220, 1.0f);
        CallThiscall(routine, drawer, {frame, 1, 2, 3, 4, 5, FloatBits(5), FloatBits(5), FloatBits(9),
                                       FloatBits(40), FloatBits(30), FloatBits(20)});
    };
    // Each row gives a label, the address of the routine's name, the inner call at which the guard
    // hook fires, and a call that gets there. The hook has to lie inside the routine, or its name
    // would not be added.
    ExpectGuardedRoutinesNameThemselves({
        {"2D line", 0x2456a8, kPassAtSlot + 156, [&] { line(kLine2d); }},
        {"3D line", 0x2456f0, kPassAtSlot + 152, [&] { line(kLine3d); }},
        {"line list", 0x245738, kPassAtSlot + 148,
         [&] { CallThiscall(kLineList, drawer, {frame, 1, 2, 3, 4, 5, pairs, 1}); }},
        {"projection", 0x2457dc, kPassAtSlot + 224, [&] { CallThiscall(kProjection, frame); }},
        {"set view", 0x245890, 0x1c0a0,
         [&] {
             WriteWords(actor + 2524, {14});
             CallThiscall(kSetView, frame, {location, location});
             // Back to a perspective mode, so a 3D line drawn after this does not take the
             // orthographic branch.
             WriteWords(actor + 2524, {0});
         }},
        {"begin", 0x245824, kPassAtSlot + 120,
         [&] { CallThiscall(kBegin, viewport, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }},
        {"push", 0x2458e0, kPassAtSlot + 184, [&] { CallThiscall(kPush, viewport, {record, 12}); }},
        {"pop", 0x245908, kPassAtSlot + 188, [&] { CallThiscall(kPop, viewport, {0}); }},
        {"end", 0x245b8c, kPassAtSlot + 124, [&] { CallThiscall(kEnd, viewport, {0}); }},
        {"construct", 0x2459b8, kPassAtSlot + 88, [&] { NewViewport(); }},
    });
}

TEST_F(ViewFrameGuardTest, TeardownStepsNameThemselvesInsideTheViewportsName) {
    Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; }));
    const uint32_t step_names[4] = {0x245b60, 0x245b44, 0x245b28, 0x245b0c};
    // Three of the steps use the same slot, offset 12, so the slot alone cannot tell which of them
    // was reached.
    const uint32_t pass_at[4] = {kPassAtSlot + 12, kPassAtSlot + 12, kPassAtSlot + 12, kPassAtSlot + 112};
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = NewViewport();
        WriteWords(v + 52, {input});
        WriteWords(v + 92, {drawer});
        WriteWords(v + 176, {1});
        // Clears the fields of the other three steps, at +88, +52, +84 or +92, so that the step
        // under test is the one that calls the slot.
        for (int j = 0; j < 4; ++j)
            if (j != i) WriteWords(v + (j == 0 ? 88 : j == 1 ? 52 : j == 2 ? 84 : 92), {0});
        WriteWords(owner + 72, {0, drawer});
        history.clear();
        guard_pass_at = pass_at[i];
        CallThiscall(kDestroy, v);
        // Back at 0, which shows that the hook was reached; otherwise the history check could fail
        // for an unrelated reason.
        EXPECT_EQ(guard_pass_at, 0u);
        // Innermost first: the step's name, the teardown's own name, and then the line with the
        // viewport's full name.
        ExpectLines(history, {{0x229994, step_names[i]}, {0x229994, 0x245ae4}, {0x22a69c, v ^ 0x0F000000}});
    }
    // The viewport's own offset-124 step.
    const uint32_t v = NewViewport(), own = MakeRecorder(0);
    // With this vtable the viewport's offset 124 is a recorder slot that takes no arguments and
    // can pass the guard; +176 at 0 lets the teardown call it.
    WriteWords(v, {ReadGuestU32(own)});
    WriteWords(v + 176, {0});
    WriteWords(v + 52, {0});
    WriteWords(v + 92, {0});
    history.clear();
    guard_pass_at = kPassAtSlot + 124;
    CallThiscall(kDestroy, v);
    ExpectLines(history, {{0x229994, 0x245b74}, {0x229994, 0x245ae4}, {0x22a69c, v ^ 0x0F000000}});
}

}  // namespace TW_TEST_FILE_ID
