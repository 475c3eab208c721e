// The drawing surface: the colour and border-clip helpers against their formulas evaluated
// here, and the draw methods over recording fakes of the surface's own draw-tile virtual,
// the texture and the FrameDrawer, with image constants of distinctive values.
#include <bit>
#include <cmath>
#include <optional>
#include <random>

#include "engine/client_and_viewports/scene_fixture.h"

namespace guest {
// Takes the addresses of x and y in ecx and edx and writes the moved point back through them.
// Centre and size follow as four stack words, which the routine also uses as storage of its own.
void point_clip_to_rect_from_centre(GuestContext* ctx);
// Takes the destination width in ecx and fourteen words on the stack, flags first; the clip test
// below lists their order.
void draw_tile_clipped_to_frame(GuestContext* ctx);
}

namespace TW_TEST_FILE_ID {

// The second glyph-size address is four bytes into the first routine. Entered there, the width's
// address is expected in eax already, so the two entries need different register set-up.
constexpr uint32_t kDrawString = 0x88b00, kGlyphSize = 0x88ec0, kGlyphSizeLoaded = 0x88ec4;
constexpr uint32_t kColour = 0x88490, kSelect = 0x884f0, kDelete = 0x88540, kDestruct = 0x88570,
                   kPattern = 0x885c0, kStretched = 0x886d0, kQuad = 0x887c0, kBeginFrame = 0x88f50;
// Addresses of constants in the guest image. Tests overwrite them with unusual values, so a
// routine that used a built-in 0, 1 or 0.5 instead of reading the image would give a different
// result.
constexpr uint32_t kScale = 0x246a80, kVtable = 0x246a88, kZero = 0x22a038, kOne = 0x22f1d4, kHalf = 0x22f334,
                   kSwitch = 0x2c512c, kEventName = 0x246b04;

// Floats are mostly compared as bit patterns through this pair, so that -0.0 and 0.0 count as
// different and a last-bit rounding difference shows.
float F(uint32_t bits) { return BitsFloat(bits); }
uint32_t B(float f) { return FloatBits(f); }

// One call that reached a fake vtable slot. The offset is in bytes (slot times 4), self is ecx,
// and words holds the stack arguments in order.
struct Recorded {
    uint32_t offset, self;
    std::vector<uint32_t> words;
    // Copied during the call because the caller may reuse its arrays for the next draw, as the
    // sector's loop does with fixed places in its frame. Entries 0 to 7 are the points and 8 to 15
    // the uvs.
    std::vector<uint32_t> pairs;   // a quad draw's four points and four uvs, as they were at the call
    uint32_t try_state = 0, handler = 0;   // the caller's guard frame at the call: [ebp-4], [ebp-8]
};

// The guard frame of the routine that made a call: its try state and frame handler.
std::pair<uint32_t, uint32_t> GuardAt(GuestContext* c) {
    // A caller without a frame of its own leaves some other value in ebp. Anything outside the top
    // 0x100000 bytes of the stack gives a pair of ~0 instead of a read from an arbitrary address,
    // and that pair matches none of the expected guards.
    if (c->ebp > GuestFixture::kStackTop || c->ebp < GuestFixture::kStackTop - 0x100000) return {~0u, ~0u};
    return {ReadGuestU32(c->ebp - 4), ReadGuestU32(c->ebp - 8)};
}

// Builds the object chain the draw methods walk: the viewport at surface+120 and the drawer at
// viewport+92. Surface, drawer and textures have recording vtables with a log for each kind of
// object, so a test reads what was called, on which object and in which order.
struct SurfaceTest : SceneFixture {
    void SetUp() override {
        SceneFixture::SetUp();
        // The scale is 1/256 times (1 + 1/1024), which a float holds exactly. It is close to a
        // plain 1/256 yet gives different bits when multiplied.
        WriteFloat(kScale, 0.00390625f * 1.0009765625f);
        WriteFloat(kZero, 0.0f);   // the clip's constants are set per test where they matter
        WriteFloat(kOne, 1.0f);
        WriteFloat(kHalf, 0.5f);
        WriteWords(kSwitch, {0});
        surface = AllocData(132);
        WriteWords(surface, {MakeVtable(surface_calls)});
        viewport = AllocData(296);
        drawer = AllocData(16);
        WriteWords(drawer, {MakeVtable(drawer_calls)});
        WriteWords(viewport + 92, {drawer});
        // These two words are expected again as the two arguments of the texture's select call and
        // as the second and third arguments of its prepare call.
        WriteWords(viewport + 200, {0x7100C0DE, 0x7200C0DE});
        WriteWords(surface + 120, {viewport});
    }
    // A vtable whose every slot records (byte offset, this, arguments), popping as many
    // words as the operation at that offset takes.
    uint32_t MakeVtable(std::vector<Recorded>& log) {
        const uint32_t vtable = AllocData(4 * 64);
        for (uint32_t slot = 0; slot < 64; ++slot) {
            // Words the callee removes from the stack. The offsets in this switch do not clash
            // between surface, drawer and texture, so one table serves all three. Slots not
            // listed, such as the texture's release at 92, pop one word; a wrong count would leave
            // esp unbalanced in the routine under test.
            int words = 1;
            switch (slot * 4) {
                case 16: words = 3; break;
                case 96: words = 20; break;
                case 120: words = 14; break;
                case 144: words = 15; break;
                case 140: words = 21; break;
                case 88: words = 5; break;
                case 124: words = 2; break;
            }
            // The lambda keeps a reference to the log and the fixture's this pointer, so a vtable
            // may be called only while the fixture lives.
            WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(words, [&log, slot, this](GuestContext* c,
                                                                                const std::vector<uint32_t>& a) {
                           const auto [state, handler] = GuardAt(c);
                           log.push_back({slot * 4, c->ecx, a, {}, state, handler});
                           if (slot * 4 == 120)
                               for (uint32_t at : {a[1], a[2]})
                                   for (uint32_t i = 0; i < 8; ++i) log.back().pairs.push_back(ReadGuestU32(at + 4 * i));
                           // The hook runs after the call is logged and before the routine goes
                           // on, so it can fill the record whose address is the first argument, as
                           // a real prepare would for the draw that follows.
                           if (slot * 4 == 88 && prepare) prepare(c, a);
                           return 0u;
                       }))});
        }
        return vtable;
    }
    // Sets the fields the tests rely on: width and height at +52 and +56, flags at +140, and at
    // +156 the texture to use instead, or 0 for none. Textures share one log, so the order of
    // calls across several of them is kept.
    uint32_t MakeTexture(int32_t w, int32_t h, uint32_t flags = 0, uint32_t redirect = 0) {
        const uint32_t t = AllocData(160);
        WriteWords(t, {MakeVtable(texture_calls)});
        WriteWords(t + 52, {uint32_t(w), uint32_t(h)});
        WriteWords(t + 140, {flags});
        WriteWords(t + 156, {redirect});
        return t;
    }
    // A this-call on the surface with more arguments than a list literal holds comfortably;
    // the callee removes them all.
    void CallStdcallLike(uint32_t address, const std::vector<uint32_t>& args) {
        // The argument area ends exactly at kStackTop. With 16 arguments esp becomes top-68, the
        // marker goes there and the arguments fill top-64 to top-4. The last one overwrites the
        // place the marker came from, so the marker must be copied before the loop.
        PrepareCall({});
        ctx.esp = kStackTop - 4 * static_cast<uint32_t>(args.size()) - 4;
        WriteGuestU32(ctx.esp, ReadGuestU32(kStackTop - 4));   // the return marker
        for (size_t i = 0; i < args.size(); ++i) WriteGuestU32(ctx.esp + 4 + 4 * uint32_t(i), args[i]);
        ctx.ecx = surface;
        // The word at kpcr heads the guest's chain of exception frames. A guarded routine links
        // itself in and must put this value back before it returns, which is checked at the end.
        const uint32_t head = ReadGuestU32(kpcr);
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << "esp not balanced";
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    std::vector<Recorded> surface_calls, drawer_calls, texture_calls;
    // Optional behaviour for slot 88, the texture's prepare. While it is empty, that slot just
    // records and returns 0.
    std::function<void(GuestContext*, const std::vector<uint32_t>&)> prepare;
    uint32_t surface = 0, viewport = 0, drawer = 0;
};

// ---- colour ----

TEST_F(SurfaceTest, ColourBytesAreRedGreenBlueAlphaTimesTheScale) {
    const uint32_t in = AllocData(4), out = AllocData(16);
    std::mt19937 rng(1401);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t word = i == 0 ? 0x40302010u : rng();
        float scale = 0.0078125f * 1.25f;
        if (i != 0) {
            // The two random draws stand in separate statements because C++ does not fix the order
            // in which function arguments are evaluated; in one call the sequence of test values
            // could differ between compilers.
            const float mantissa = float(rng() % 100000) + 1;  // before the exponent
            scale = std::ldexp(mantissa, -int(rng() % 30));
        }
        WriteFloat(kScale, scale);
        WriteWords(in, {word});
        ASSERT_EQ(CallThiscall(kColour, in, {out}), out);
        // Order of the four output floats. For 0x40302010 the bytes are 0x30, 0x20, 0x10 and then
        // 0x40: the top byte of the word comes out last.
        const uint32_t bytes[4] = {(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF, word >> 24};
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(ReadGuestU32(out + 4 * k), FloatBits(float(double(bytes[k]) * scale))) << i << " " << k;
    }
}

// ---- border clip ----

struct ClipK {
    // The range test on a quotient q is zero <= q <= one, and half places the near edges. They are
    // parameters so that the random test can move them away from 0, 1 and 0.5 and see the routine
    // follow.
    float half, zero, one;
};
// The clip's steps as described, in double with f32 where a value is kept.
std::pair<float, float> ModelClip(float x, float y, float cx, float cy, float w, float h, ClipK k) {
    // The near edges are rounded to float first and the far edges are built from the rounded
    // values, not from the centre. With half = 0.4375, cx = 0 and w = 16 the edges are -7 and 9,
    // so the far edge is not a mirror of the near one.
    const float xmin = float(cx - double(w) * k.half), ymin = float(cy - double(h) * k.half);
    const float xmax = float(double(xmin) + w), ymax = float(double(ymin) + h);
    if (x >= xmin && y >= ymin && x <= xmax && y <= ymax) return {x, y};
    // The two centre-line cases come before the divisions, whose divisors x - cx and y - cy would
    // be zero on the way in. When both hold, y decides and the point goes to an x edge.
    if (y == cy) return {x < cx ? xmin : xmax, y};
    if (x == cx) return {x, y < cy ? ymin : ymax};
    // Each step works on the point the step before left. For (4, 4) in a 4 by 2 box around 0, the
    // left edge gives q = -0.5 and is skipped, the right edge gives 0.5 and moves the point to (2,
    // 2), and the bottom edge gives 0.5 again and ends at (1, 1).
    double q = (double(xmin) - cx) / (double(x) - cx);
    // The lower bound is tested on the double quotient and the upper bound on its float rounding,
    // so a quotient a hair above one that rounds to one still counts as in range. The scaling of
    // the other coordinate uses the rounded value too.
    if (q >= k.zero && float(q) <= k.one) { x = xmin; y = float(cy + double(float(q)) * (double(y) - cy)); }
    // The divisor can have become zero here. With zero width the step before sets x to cx, and
    // this quotient is 0/0; a NaN fails both comparisons, so the point stays. The y quotients are
    // then -1/0 and 1/0 in the 4th-to-last sense of the same row, and neither infinity is in
    // range.
    q = (double(xmax) - cx) / (double(x) - cx);
    if (q >= k.zero && float(q) <= k.one) { x = xmax; y = float(cy + double(float(q)) * (double(y) - cy)); }
    q = (double(ymin) - cy) / (double(y) - cy);
    if (q >= k.zero && float(q) <= k.one) { y = ymin; x = float(cx + double(float(q)) * (double(x) - cx)); }
    q = (double(ymax) - cy) / (double(y) - cy);
    if (q >= k.zero && float(q) <= k.one) { y = ymax; x = float(cx + double(float(q)) * (double(x) - cx)); }
    return {x, y};
}

struct ClipTest : SurfaceTest {
    std::pair<float, float> Clip(float x, float y, float cx, float cy, float w, float h) {
        const uint32_t px = AllocData(4), py = AllocData(4);
        WriteFloat(px, x);
        WriteFloat(py, y);
        // The register arguments are set by hand because the call helper is given the four stack
        // words only.
        ctx.ecx = px;
        ctx.edx = py;
        CallCdecl(guest::point_clip_to_rect_from_centre, {FloatBits(cx), FloatBits(cy), FloatBits(w), FloatBits(h)});
        // The w and h slots now hold the far edges.
        far_x = ReadGuestU32(kStackTop - 16 + 8);
        return {F(ReadGuestU32(px)), F(ReadGuestU32(py))};
    }
    // Bits found in the routine's w argument slot after the call. Four words end at kStackTop, so
    // they start at kStackTop - 16 and w, the third, is at +8.
    uint32_t far_x = 0;
};

TEST_F(ClipTest, DescribedCases) {
    struct Row {
        float x, y, cx, cy, w, h, ex, ey;
    } rows[] = {
        {10, 0, 0, 0, 4, 2, 2, 0},      // y on the centre line: straight to the edge
        {4, 4, 0, 0, 4, 2, 1, 1},       // steps 2 and 4 both apply
        {2, 1, 0, 0, 4, 2, 2, 1},       // on the corner: inside
        {-1, 0.5f, 0, 0, 4, 2, -1, 0.5f},  // inside
        {0, -7, 0, 0, 4, 2, 0, -1},     // x on the centre line
        {5, 3, 0, 0, 0, 2, 0, 0},       // zero width: t = 0 at the left edge still moves the point
    };
    for (const auto& r : rows) {
        auto [x, y] = Clip(r.x, r.y, r.cx, r.cy, r.w, r.h);
        EXPECT_EQ(x, r.ex) << r.x << "," << r.y;
        EXPECT_EQ(y, r.ey) << r.x << "," << r.y;
    }
}

TEST_F(ClipTest, RandomPointsMatchTheStepsBitForBit) {
    // Distinctive constants: the far edges and the range test move with them.
    const ClipK k{0.4375f, -0.0625f, 1.125f};
    // With zero at -0.0625 and one at 1.125, points a little on the far side of the centre or just
    // short of an edge are moved as well, which the usual 0 and 1 would leave alone.
    WriteFloat(kHalf, k.half);
    WriteFloat(kZero, k.zero);
    WriteFloat(kOne, k.one);
    std::mt19937 rng(1402);
    std::uniform_real_distribution<float> pos(-50, 50), size(-10, 40);
    // Sizes reach down to -10, so boxes with swapped edges are covered. Every 7th point is put on
    // the horizontal centre line and every 11th on the vertical one, cases random floats would
    // hardly hit.
    for (int i = 0; i < 4000; ++i) {
        const float cx = pos(rng), cy = pos(rng), w = size(rng), h = size(rng);
        float x = pos(rng), y = pos(rng);
        if (i % 7 == 0) y = cy;
        if (i % 11 == 0) x = cx;
        const auto expect = ModelClip(x, y, cx, cy, w, h, k);
        const auto got = Clip(x, y, cx, cy, w, h);
        ASSERT_EQ(FloatBits(got.first), FloatBits(expect.first)) << i;
        ASSERT_EQ(FloatBits(got.second), FloatBits(expect.second)) << i;
        // The slot is expected to hold the far edge on every path, for points inside the box as
        // well.
        ASSERT_EQ(far_x, FloatBits(float(double(float(cx - double(w) * k.half)) + w))) << i;
    }
}

TEST_F(ClipTest, NegativeWidthCountsNothingInside) {
    // xmin = 0.5 > xmax = -0.5: a point near the centre is not inside; on the centre line
    // it goes to xmax, and elsewhere the edge steps run.
    auto [x, y] = Clip(0.25f, 0, 0, 0, -1, 2);
    EXPECT_EQ(x, -0.5f);
    EXPECT_EQ(y, 0.0f);
    // The edges are 0.5 and -0.5 here. For (1, 0.5) the first step has q = 0.5 and gives (0.5,
    // 0.25); the next quotient is -1 and the y quotients are -4 and 4, so nothing else moves the
    // point.
    const auto e = ModelClip(1, 0.5f, 0, 0, -1, 2, {0.5f, 0, 1});
    const auto g = Clip(1, 0.5f, 0, 0, -1, 2);
    EXPECT_EQ(g, e);
    EXPECT_EQ(g, std::make_pair(0.5f, 0.25f));
}

// ---- texture selection and the draw methods ----

TEST_F(SurfaceTest, SelectionRedirectsWhenTheTextureNamesAnother) {
    // Both textures get the call at offset 124 with the two words passed in, and only then does
    // the word at +156 decide the result: 0 returns the texture itself, otherwise the texture it
    // points to.
    const uint32_t other = MakeTexture(1, 1), plain = MakeTexture(2, 2), redirected = MakeTexture(3, 3, 0, other);
    EXPECT_EQ(CallThiscall(kSelect, plain, {0xA1, 0xB2}), plain);
    EXPECT_EQ(CallThiscall(kSelect, redirected, {0xA3, 0xB4}), other);
    ASSERT_EQ(texture_calls.size(), 2u);
    EXPECT_EQ(texture_calls[1].offset, 124u);
    EXPECT_EQ(texture_calls[1].self, redirected);
    EXPECT_EQ(texture_calls[1].words, (std::vector<uint32_t>{0xA3, 0xB4}));
}

std::vector<uint32_t> Tail() {   // extra, depth, colour, colour2, flags
    return {0xE0000001, 0xE0000002, 0xC1, 0xC2, 0xC3, 0xC4, 0xD1, 0xD2, 0xD3, 0xD4, 0xF1A65};
}

TEST_F(SurfaceTest, StretchedDrawPassesTheWholeTexture) {
    const uint32_t texture = MakeTexture(256, 128);
    // Negative zero has only its sign bit set, so a zero the routine made itself would show up as
    // different bits.
    WriteFloat(kZero, -0.0f);   // the zero u and v come from the image
    std::vector<uint32_t> args{texture, FloatBits(3.5f), FloatBits(-7), FloatBits(33), FloatBits(44)};
    for (uint32_t w : Tail()) args.push_back(w);
    CallStdcallLike(kStretched, args);
    ASSERT_EQ(surface_calls.size(), 1u);
    const auto& w = surface_calls[0].words;
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 9),
              (std::vector<uint32_t>{texture, FloatBits(3.5f), FloatBits(-7), FloatBits(33), FloatBits(44),
                                     FloatBits(-0.0f), FloatBits(-0.0f), FloatBits(256), FloatBits(128)}));
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 9, w.end()), Tail());
    // A try state of 0 and this handler mean that the routine had its guard entered when it made
    // the draw call, so an error inside the draw would reach that guard.
    EXPECT_EQ(std::make_pair(surface_calls[0].try_state, surface_calls[0].handler), std::make_pair(0u, 0x19f290u));
}

TEST_F(SurfaceTest, PatternDrawScalesFromTheAnchor) {
    const uint32_t texture = MakeTexture(96, 40);
    std::mt19937 rng(1411);
    std::uniform_real_distribution<float> d(-300, 300);
    for (int i = 0; i < 500; ++i) {
        const float x = d(rng), y = d(rng), xl = d(rng), yl = d(rng), s = d(rng) / 64;
        // The first round puts the anchor on the tile's corner, so the scaled distance is 0 and u
        // and v are just the texture's size, 96 and 40. Later rounds add scale times distance to
        // that.
        const float x0 = i == 0 ? x : d(rng), y0 = i == 0 ? y : d(rng);
        std::vector<uint32_t> args{texture, FloatBits(x), FloatBits(y), FloatBits(xl), FloatBits(yl),
                                   FloatBits(s), FloatBits(x0), FloatBits(y0)};
        for (uint32_t w : Tail()) args.push_back(w);
        surface_calls.clear();
        CallStdcallLike(kPattern, args);
        ASSERT_EQ(surface_calls.size(), 1u);
        const auto& w = surface_calls[0].words;
        ASSERT_EQ(w[5], FloatBits(float(double(s) * (double(x) - x0) + 96))) << i;
        ASSERT_EQ(w[6], FloatBits(float(double(s) * (double(y) - y0) + 40))) << i;
        ASSERT_EQ(w[7], FloatBits(float(double(s) * xl)));
        ASSERT_EQ(w[8], FloatBits(float(double(s) * yl)));
        ASSERT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 5),
                  (std::vector<uint32_t>{texture, args[1], args[2], args[3], args[4]}));
        ASSERT_EQ(std::vector<uint32_t>(w.begin() + 9, w.end()), Tail());
        if (i == 0) EXPECT_EQ(w[5], FloatBits(96));
        if (i == 0)
            EXPECT_EQ(std::make_pair(surface_calls[0].try_state, surface_calls[0].handler), std::make_pair(0u, 0x19f280u));
    }
}

struct QuadTest : SurfaceTest {
    void SetUp() override {
        SurfaceTest::SetUp();
        // The draw passes this word on as the drawer's first argument, so any recognisable value
        // will do and no frame object is needed.
        WriteWords(surface + 124, {0xF4A3E124});
        // Fills the prepared record: two float factors at +40 and +44 and the integer size 300 by
        // 90 at +48 and +52. The draw must use these, not the texture's own size alone, when it
        // scales the uvs.
        prepare = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteFloat(a[0] + 40, 0.8125f);
            WriteFloat(a[0] + 44, 1.1875f);
            WriteWords(a[0] + 48, {300, 90});
        };
        points = AllocData(32);
        uvs = AllocData(32);
        // Runs from -0.8 to 1.3 in steps of 0.3, so both signs and values beyond one are scaled.
        for (int i = 0; i < 8; ++i) WriteFloat(uvs + 4 * i, 0.3f * float(i + 1) - 1.1f);
    }
    std::vector<uint32_t> Draw(uint32_t texture, uint32_t flags) {
        std::vector<uint32_t> args{texture, points, uvs};
        auto tail = Tail();
        tail.back() = flags;
        for (uint32_t w : tail) args.push_back(w);
        CallStdcallLike(kQuad, args);
        return args;
    }
    uint32_t points = 0, uvs = 0;
};

TEST_F(QuadTest, UvsScaledToThePreparedSizeAndTheFlagsBit) {
    const uint32_t texture = MakeTexture(256, 64, 0x7FFFF0F2);
    for (uint32_t flags : {0x00000100u, 0x00020100u}) {
        drawer_calls.clear();
        texture_calls.clear();
        Draw(texture, flags);
        ASSERT_EQ(drawer_calls.size(), 1u);
        const auto& w = drawer_calls[0].words;
        ASSERT_EQ(texture_calls.size(), 3u);   // select, prepare, release
        EXPECT_EQ(texture_calls[0].offset, 124u);
        EXPECT_EQ(texture_calls[0].words, (std::vector<uint32_t>{0x7100C0DE, 0x7200C0DE}));
        EXPECT_EQ(texture_calls[1].offset, 88u);
        // The record's address is chosen by the routine. Prepare, the drawer and release must all
        // be given the same one, or release would act on a record that was not prepared.
        const uint32_t record = texture_calls[1].words[0];
        EXPECT_EQ(texture_calls[1].words, (std::vector<uint32_t>{record, 0x7100C0DE, 0x7200C0DE, 0xFFFFFFFF, drawer}));
        EXPECT_EQ(texture_calls[2].offset, 92u);
        EXPECT_EQ(texture_calls[2].words, (std::vector<uint32_t>{record}));
        EXPECT_EQ(drawer_calls[0].offset, 144u);
        EXPECT_EQ(drawer_calls[0].self, drawer);
        EXPECT_EQ(std::make_pair(drawer_calls[0].try_state, drawer_calls[0].handler), std::make_pair(0u, 0x19f2a0u));
        EXPECT_EQ(w[0], 0xF4A3E124u);
        EXPECT_EQ(w[1], record);
        EXPECT_EQ(w[2], points);
        // Of the texture's flag bits only the one of value 2 may reach the draw, and only when
        // 0x20000 is not asked for: 0x100 becomes 0x102, while 0x20100 stays. The other bits set
        // in this texture's flags would show if they leaked through.
        EXPECT_EQ(w.back(), flags & 0x20000 ? flags : flags | 2);
        // Factor times prepared size over texture size: 243.75 / 256 = 0.9521484375 for u and
        // 106.875 / 64 = 1.669921875 for v.
        const double sx = 0.8125 * 300 / 256, sy = 1.1875 * 90 / 64;
        // The scaled uvs are read through the pointer after the call has returned, so no guest
        // code may run in between. The caller's own array serves as the input here and must
        // therefore have been left unscaled.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ReadGuestU32(w[3] + 8 * i), FloatBits(float(sx * F(ReadGuestU32(uvs + 8 * i)))));
            EXPECT_EQ(ReadGuestU32(w[3] + 8 * i + 4), FloatBits(float(sy * F(ReadGuestU32(uvs + 8 * i + 4)))));
        }
        auto tail = Tail();
        EXPECT_EQ(std::vector<uint32_t>(w.begin() + 4, w.end() - 1), std::vector<uint32_t>(tail.begin(), tail.end() - 1));
    }
}

TEST_F(QuadTest, RedirectUnlessTheSwitchIsSet) {
    const uint32_t other = MakeTexture(128, 32, 0), texture = MakeTexture(256, 64, 2, other);
    Draw(texture, 0x100);
    EXPECT_EQ(texture_calls[0].self, texture);   // select on the texture, the rest on its redirect
    EXPECT_EQ(texture_calls[1].self, other);
    EXPECT_EQ(texture_calls[2].self, other);
    EXPECT_EQ(drawer_calls[0].words.back(), 0x100u);   // the redirect's flags
    // The divisor is 128, the width of the redirect, and not 256: size and flags both come from
    // the texture that is finally drawn.
    EXPECT_EQ(ReadGuestU32(drawer_calls[0].words[3]), FloatBits(float(0.8125 * 300 / 128 * F(ReadGuestU32(uvs)))));
    texture_calls.clear();
    drawer_calls.clear();
    // Any nonzero switch drops the select call. The texture then draws as itself although it names
    // another, and its own flag of value 2 turns 0x100 into 0x102.
    WriteWords(kSwitch, {0x2C512C});
    Draw(texture, 0x100);
    ASSERT_EQ(texture_calls.size(), 2u);   // no select
    EXPECT_EQ(texture_calls[0].self, texture);
    EXPECT_EQ(texture_calls[0].offset, 88u);
    EXPECT_EQ(drawer_calls[0].words.back(), 0x102u);
}

TEST_F(SurfaceTest, BeginFrameRunsTheEventBeforeTakingTheFrame) {
    const uint32_t old_frame = AllocData(176), frame = AllocData(176);
    WriteWords(surface + 124, {old_frame});
    WriteWords(frame + 168, {uint32_t(-641), 17000001});   // the height is not a float exactly
    uint32_t seen_frame = 0;
    // Stands for the lookup of the event by name. The value it returns must come back as the first
    // argument of the call at offset 16.
    Fake(0x37290, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, surface);
             EXPECT_EQ(a[0], NameOf(kEventName));
             EXPECT_EQ(a[1], 0u);
             return 0xF0C7104Eu;
         }));
    // Replaces one slot of the surface's recording vtable, reached through the surface's first
    // word, so that the fake can look at the surface while the event runs.
    WriteWords(ReadGuestU32(surface) + 16, {FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   // Read during the event: the surface must still hold the previous frame, as the
                   // new one is stored only after the event returns.
                   seen_frame = ReadGuestU32(c->ecx + 124);
                   EXPECT_EQ(GuardAt(c), std::make_pair(0u, 0x19f2b0u));   // the guard's try state and handler
                   EXPECT_EQ(a, (std::vector<uint32_t>{0xF0C7104E, 0, 0}));
                   return 0u;
               }))});
    CallThiscall(kBeginFrame, surface, {frame});
    EXPECT_EQ(seen_frame, old_frame);
    EXPECT_EQ(ReadGuestU32(surface + 124), frame);
    EXPECT_EQ(ReadGuestU32(surface + 60), FloatBits(-641.0f));
    EXPECT_EQ(ReadGuestU32(surface + 64), FloatBits(float(17000001)));
    EXPECT_EQ(ReadGuestU32(surface + 96), uint32_t(-641));
    // The integer size is converted back from the float. 17000001 lies above 2^24, where floats
    // are 2 apart, and becomes 17000000, so copying the frame's integer directly would fail here.
    EXPECT_EQ(ReadGuestU32(surface + 100), uint32_t(int32_t(float(17000001))));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].second, kEventName);
}

TEST_F(SurfaceTest, DeleteFreesOnlyWithBitZero) {
    RecordFreedSizes();
    // The vtable pointer is cleared so that the first fake can prove the destructor stores its own
    // before it calls on.
    WriteWords(surface, {0});
    std::vector<uint32_t> order;
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(ReadGuestU32(c->ecx), kVtable);
             order.push_back(0x36cb0);
             return 1u;
         }));
    Fake(0x39020, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             order.push_back(0x39020);
             return 0u;
         }));
    EXPECT_EQ(CallThiscall(kDelete, surface, {2}), surface);
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(order, (std::vector<uint32_t>{0x36cb0, 0x39020}));
    const uint32_t block = AllocData(132);
    // Registers the block's size, so that the free is recorded with 132 bytes. Argument 2 above
    // frees nothing and 3 does, which leaves bit zero as the deciding one.
    heap_blocks[block] = 132;
    EXPECT_EQ(CallThiscall(kDelete, block, {3}), block);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0], std::make_pair(block, 132u));
}

// ---- frame-clipped tiles ----

struct Tile {
    // Destination position and size, then source position and size, in whole pixels.
    int32_t x, y, xl, yl, u, v, ul, vl;
};
// The clip's steps as described: 32-bit products that wrap, quotients toward zero.
std::optional<Tile> ModelTile(Tile t, int32_t fw, int32_t fh) {
    // The arithmetic goes through unsigned because signed overflow is undefined in C++, while the
    // guest's 32-bit products and sums simply wrap.
    auto mul = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); };
    auto add = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); };
    // These tests also protect the divisions. The width is at least 1 when it first divides, and
    // since x + xl is at least 1, the width left after the left cut is at least 1 as well; the
    // same holds for the height.
    if (add(t.x, t.xl) < 1 || add(t.y, t.yl) < 1 || t.x >= fw || t.y >= fh || t.xl < 1 || t.yl < 1)
        return std::nullopt;
    // Cuts the hidden part off the left. For x = -4, xl = 10, ul = 10 and u = 0 the quotient is
    // -40 / 10 = -4, so the source starts at 4 and is 6 wide, and the tile starts at 0 with width
    // 6.
    if (t.x < 0) {
        const int32_t d = mul(t.x, t.ul) / t.xl;
        t.ul = add(t.ul, d), t.u = int32_t(uint32_t(t.u) - uint32_t(d)), t.xl = add(t.x, t.xl), t.x = 0;
    }
    if (t.y < 0) {
        const int32_t d = mul(t.y, t.vl) / t.yl;
        t.vl = add(t.vl, d), t.v = int32_t(uint32_t(t.v) - uint32_t(d)), t.yl = add(t.y, t.yl), t.y = 0;
    }
    // The overhang is negative, so the source shrinks. With x = 630, xl = 20, ul = 20 and a frame
    // 640 wide it is -10, and the source becomes 20 + (-200 / 20) = 10. The destination width is
    // left as it is, because the draw uses the source size for both.
    if (add(t.x, t.xl) > fw) t.ul = add(t.ul, mul(t.ul, int32_t(uint32_t(fw) - uint32_t(t.x) - uint32_t(t.xl))) / t.xl);
    if (add(t.y, t.yl) > fh) t.vl = add(t.vl, mul(t.vl, int32_t(uint32_t(fh) - uint32_t(t.y) - uint32_t(t.yl))) / t.yl);
    return t;
}

struct TextTest : SurfaceTest {
    static constexpr int32_t kPerPage = 100;
    void SetUp() override {
        SurfaceTest::SetUp();
        frame = AllocData(176);
        WriteWords(frame, {viewport});
        // The frame is much larger than the clip area, so text tests see the clip of the text
        // routine and not that of the frame.
        WriteWords(frame + 168, {4000, 3000});
        WriteWords(surface + 124, {frame});
        WriteFloat(surface + 44, 1.5f);     // spacing: halves show the rounding mode
        WriteFloat(surface + 52, 100.25f);  // origin
        WriteFloat(surface + 56, 200.75f);
        WriteFloat(surface + 76, 0.3125f);  // depth
        WriteFloat(surface + 60, 300.0f);   // clip size
        WriteFloat(surface + 64, 200.0f);
        WriteFloat(kZero, -0.0f);   // the tile draw's zero word and zero colour are its own, not the image's
        prepare = [](GuestContext* c, const std::vector<uint32_t>& a) { WriteGuestU32(a[0], c->ecx); };
        font = AllocData(52);
        pages = AllocData(16 * 6);
        // The font holds the characters per page, the address of the page table and the number of
        // pages. Character c is looked up on page c / 100 at index c % 100, and 600 and above lies
        // beyond the table.
        WriteWords(font + 40, {uint32_t(kPerPage), pages, 6});
        // Pages 0, 1, 4 and 5 have textures and glyphs; page 2 has a texture and no glyphs;
        // page 3 has glyphs and no texture.
        for (uint32_t p = 0; p < 6; ++p) {
            const uint32_t glyphs = AllocData(16 * kPerPage);
            for (uint32_t i = 0; i < uint32_t(kPerPage); ++i) {
                const uint32_t c = p * kPerPage + i;
                WriteWords(glyphs + 16 * i, {1000 + c, 2000 + c, Width(c), 9 + c % 3});
            }
            textures[p] = p == 3 ? 0 : MakeTexture(64 + p, 32 + p);
            WriteWords(pages + 16 * p, {textures[p], glyphs, p == 2 ? 0u : uint32_t(kPerPage), 0xBAD});
        }
        colour = {0xC01, 0xC02, 0xC03, 0xC04};
    }
    // Depends on the character so that widths tell glyphs apart: 'a' is 11, 'b' 5, 'c' 6, '_' 9
    // and '&' 8.
    static uint32_t Width(uint32_t c) { return 5 + c % 7; }
    // Spacing is added before rounding, and halves go to the even number: width 11 gives 12.5 and
    // moves the pen by 12, width 6 gives 7.5 and moves it by 8. Truncating or rounding half up
    // would get one of them wrong.
    static int32_t Advance(int32_t width) { return int32_t(std::nearbyint(double(width) + 1.5)); }
    // The text's address travels in eax and everything else on the stack. The result is the total
    // pen advance. Drawn tiles pile up in the drawer's log, so a test that draws twice has to
    // clear it in between.
    uint32_t Draw(std::u16string text, int32_t x, int32_t y, uint32_t flags = 0x100, uint32_t clip = 0,
                  uint32_t markers = 1) {
        const uint32_t t = AllocData(uint32_t(2 * text.size() + 2));
        for (size_t i = 0; i <= text.size(); ++i) WriteGuestU16(t + 2 * uint32_t(i), i < text.size() ? text[i] : 0);
        ctx.eax = t;
        return CallCdecl(kDrawString, {flags, surface, font, uint32_t(x), uint32_t(y), colour[0], colour[1], colour[2],
                                       colour[3], clip, markers});
    }
    struct Drawn {
        int32_t x, y;
        float ul, vl, u, v;
    };
    // Turns the log into glyph tiles and checks on the way the words that are the same for each
    // tile. Glyph u is 1000 plus the character code, so a tile's u tells which character was
    // drawn.
    std::vector<Drawn> Tiles() {
        std::vector<Drawn> r;
        for (const auto& c : drawer_calls) {
            EXPECT_EQ(c.offset, 140u);
            EXPECT_EQ(c.words.size(), 21u);
            EXPECT_EQ(c.words[0], frame);
            EXPECT_EQ(c.words[8], c.words[4]);   // destination size = source size
            EXPECT_EQ(c.words[9], c.words[5]);
            EXPECT_EQ(c.words[10], 0u);
            // Plain zero although the image's zero constant is set to -0.0, which shows that this
            // word does not come from there.
            EXPECT_EQ(c.words[11], FloatBits(0.3125f));
            EXPECT_EQ(std::vector<uint32_t>(c.words.begin() + 12, c.words.begin() + 16), colour);
            EXPECT_EQ(std::vector<uint32_t>(c.words.begin() + 16, c.words.begin() + 20), std::vector<uint32_t>(4, 0));
            r.push_back({int32_t(F(c.words[2])), int32_t(F(c.words[3])), F(c.words[4]), F(c.words[5]), F(c.words[6]),
                         F(c.words[7])});
        }
        return r;
    }
    uint32_t frame = 0, font = 0, pages = 0, textures[6] = {};
    std::vector<uint32_t> colour;
};

TEST_F(TextTest, TileClipMatchesTheStepsOnRandomTiles) {
    const uint32_t record = 0x7EC0DD;
    WriteWords(frame + 168, {640, 480});
    std::mt19937 rng(1421);
    auto pick = [&](int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); };
    for (int i = 0; i < 3000; ++i) {
        Tile t{pick(-700, 700), pick(-500, 500), pick(-5, 900), pick(-5, 700), pick(-99999, 99999), pick(-99999, 99999),
               pick(-100000, 100000), pick(-100000, 100000)};
        if (i == 0) t = {-4, 5, 10, 7, 0, 3, 10, 7};
        // A source width near 2^31 times the overhang no longer fits 32 bits, so the wrapped
        // product is what gets divided.
        if (i % 50 == 1) t.ul = int32_t(0x7FFF0000 + rng() % 0x10000);   // the product wraps
        drawer_calls.clear();
        // Every ninth tile has flags bit zero set, which must suppress the draw whatever its
        // position.
        const uint32_t flags = i % 9 == 0 ? 0x101u : 0x100u;
        ctx.ecx = uint32_t(t.xl);
        CallCdecl(guest::draw_tile_clipped_to_frame,
                  {flags, surface, record, uint32_t(t.x), uint32_t(t.y), uint32_t(t.yl), uint32_t(t.u), uint32_t(t.v),
                   uint32_t(t.ul), uint32_t(t.vl), colour[0], colour[1], colour[2], colour[3]});
        const auto e = flags & 1 ? std::nullopt : ModelTile(t, 640, 480);
        ASSERT_EQ(drawer_calls.size(), e ? 1u : 0u) << i;
        if (!e) continue;
        const auto& w = drawer_calls[0].words;
        ASSERT_EQ(drawer_calls[0].self, drawer);
        ASSERT_EQ(w[1], record);
        const int32_t want[] = {e->x, e->y, e->ul, e->vl, e->u, e->v, e->ul, e->vl};
        for (int k = 0; k < 8; ++k) ASSERT_EQ(w[2 + k], FloatBits(float(want[k]))) << i << " " << k;
        ASSERT_EQ(w[20], flags);
        if (i == 0) {
            EXPECT_EQ(F(w[2]), 0.0f);   // x
            EXPECT_EQ(F(w[6]), 4.0f);   // u
            EXPECT_EQ(F(w[4]), 6.0f);   // source width
        }
    }
}

TEST_F(TextTest, MarkerDrawsTheNextCharacterAndUnderlinesIt) {
    const int32_t wa = Width('a'), wb = Width('b'), wc = Width('c'), wu = Width('_');
    const uint32_t advance = Draw(u"a&bc", 10, 20);
    const auto t = Tiles();
    ASSERT_EQ(t.size(), 4u);
    // Numbers for this text: 'a' advances 12, so 'b' is at 22. The underscore is drawn at 22 too,
    // cut to 5 columns, the width of 'b'. 'c' follows at 28, as the underline does not move the
    // pen, and the total is 12 + 6 + 8 = 26.
    const int32_t xb = 10 + Advance(wa);
    const struct { int32_t x; int32_t ul; float u; } want[] = {
        {10, wa, 1000 + 'a'}, {xb, wb, 1000 + 'b'}, {xb, std::min(wu, wb), 1000 + '_'},
        {xb + Advance(wb), wc, 1000 + 'c'}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i].x, int32_t(std::nearbyint(100.25 + want[i].x))) << i;
        EXPECT_EQ(t[i].y, int32_t(std::nearbyint(200.75 + 20))) << i;
        EXPECT_EQ(t[i].ul, float(want[i].ul)) << i;
        EXPECT_EQ(t[i].u, want[i].u) << i;
    }
    EXPECT_EQ(advance, uint32_t(Advance(wa) + Advance(wb) + Advance(wc)));
}

TEST_F(TextTest, MarkerTextCases) {
    // &&x: '&' drawn, then x as the marked character, then its underline.
    EXPECT_EQ(Draw(u"&&x", 0, 0), uint32_t(Advance(Width('&')) + Advance(Width('x'))));
    // The '&' advances 10 and the 'x' 8, 18 in all; the underline is cut from 9 columns to the 6
    // of 'x'.
    auto t = Tiles();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].u, float(1000 + '&'));
    EXPECT_EQ(t[1].u, float(1000 + 'x'));
    EXPECT_EQ(t[2].u, float(1000 + '_'));
    EXPECT_EQ(t[2].ul, float(std::min(Width('_'), Width('x'))));
    // The underline of a character wider than '_' keeps the underscore's width, and the pen
    // moves by the marked character's.
    drawer_calls.clear();
    // Guards the premise of the case: if the width formula changed so that 'h' were not the wider
    // one, the check on the underline's width would prove nothing.
    ASSERT_GT(Width('h'), Width('_'));
    EXPECT_EQ(Draw(u"&hz", 0, 0), uint32_t(Advance(Width('h')) + Advance(Width('z'))));
    t = Tiles();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].u, float(1000 + '_'));
    EXPECT_EQ(t[1].ul, float(Width('_')));
    // Markers off: '&' is a character like any other.
    drawer_calls.clear();
    EXPECT_EQ(Draw(u"a&b", 0, 0, 0x100, 0, 0), uint32_t(Advance(Width('a')) + Advance(Width('&')) + Advance(Width('b'))));
    t = Tiles();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].u, float(1000 + '&'));
    // A lone '&' at the end stops the text.
    drawer_calls.clear();
    EXPECT_EQ(Draw(u"ab&", 0, 0), uint32_t(Advance(Width('a')) + Advance(Width('b'))));
    EXPECT_EQ(Tiles().size(), 2u);
}

TEST_F(TextTest, FallbackGlyphAndMissingOnes) {
    // 171 and 187 always, a character of a page without texture (page 3) or beyond the
    // pages (700) take glyph 130; page 2's characters have a texture but no glyphs: skipped.
    const int32_t w130 = Width(130);
    // The codes are 171, 187, 310 and 700. The first two have glyphs of their own on page 1 and
    // are still replaced. Glyph 130 is 9 wide and advances 10, so the text measures 40.
    EXPECT_EQ(Draw(u"\u00ab\u00bb\u0136\u02bc", 0, 0), uint32_t(4 * Advance(w130)));
    const auto t = Tiles();
    ASSERT_EQ(t.size(), 4u);
    for (const auto& d : t) EXPECT_EQ(d.u, float(1000 + 130));
    drawer_calls.clear();
    // The skipped character neither draws nor moves the pen, so the result is the advance of 'a'
    // alone.
    EXPECT_EQ(Draw(u"\u00d2a", 0, 0), uint32_t(Advance(Width('a'))));   // 210: page 2, no glyphs
    ASSERT_EQ(Tiles().size(), 1u);
    // With 50 glyphs on page 1, character 150 (index 50) has none and 149 has one.
    WriteWords(pages + 16 + 8, {50});
    drawer_calls.clear();
    EXPECT_EQ(Draw(u"\u0096\u0095", 0, 0), uint32_t(Advance(Width(149))));
    ASSERT_EQ(Tiles().size(), 1u);
}

TEST_F(TextTest, FlagsBitZeroDrawsNothingButAdvancesTheSame) {
    const uint32_t a = Draw(u"a&bc", 3, 4);
    drawer_calls.clear();
    EXPECT_EQ(Draw(u"a&bc", 3, 4, 0x101), a);
    EXPECT_TRUE(drawer_calls.empty());
}

TEST_F(TextTest, LeftClippedGlyphStartsAtZero) {
    const int32_t wa = Width('a'), wb = Width('b'), ha = 9 + 'a' % 3;   // 'a' is 11 wide
    const uint32_t advance = Draw(u"ab", -3, 5, 0x100, 1);
    const auto t = Tiles();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].x, int32_t(std::nearbyint(100.25)));
    EXPECT_EQ(t[0].u, float(1000 + 'a' + 3));
    EXPECT_EQ(t[0].ul, float(wa - 3));
    // The pen moves on from the unclipped -3 by the advance of the visible width. With 8 of 11
    // columns left that is 9.5 rounded to 10, so 'b' starts at 7, not at the 9 the full width
    // would give.
    EXPECT_EQ(t[1].x, int32_t(std::nearbyint(100.25 + (-3 + Advance(wa - 3)))));
    EXPECT_EQ(advance, uint32_t(Advance(wa - 3) + Advance(wb)));
    // Top: a glyph above the clip area starts at 0 with its v moved down by the hidden rows.
    drawer_calls.clear();
    Draw(u"a", 7, -2, 0x100, 1);
    const auto top = Tiles();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].y, int32_t(std::nearbyint(200.75)));
    EXPECT_EQ(top[0].v, float(2000 + 'a' + 2));
    EXPECT_EQ(top[0].vl, float(ha - 2));
    EXPECT_EQ(top[0].u, float(1000 + 'a'));
    EXPECT_EQ(top[0].ul, float(wa));
    // Right and bottom: the glyph is cut to the clip size, rounded by the control word.
    WriteFloat(surface + 60, 12.5f);
    WriteFloat(surface + 64, 6.5f);
    drawer_calls.clear();
    Draw(u"a", 4, 1, 0x100, 1);
    const auto r = Tiles();
    ASSERT_EQ(r.size(), 1u);
    // Cuts to 12.5 - 4 = 8.5, rounded to 8, and to 6.5 - 1 = 5.5, rounded to 6: one half goes down
    // and the other up, as rounding to even demands.
    EXPECT_EQ(r[0].ul, float(int32_t(std::nearbyint(12.5 - 4))));
    EXPECT_EQ(r[0].vl, float(int32_t(std::nearbyint(6.5 - 1))));
    // One column or one row left inside is drawn: gx + width = 1, gy + height = 1.
    for (auto [x, y] : {std::pair{1 - wa, 1}, std::pair{1, 1 - ha}}) {
        // Glyph 'a' is 11 by 10, so the two positions are x = -10 and y = -9, the last ones at
        // which a single column or row still lies inside.
        drawer_calls.clear();
        Draw(u"a", x, y, 0x100, 1);
        const auto edge = Tiles();
        ASSERT_EQ(edge.size(), 1u) << x << "," << y;
        EXPECT_EQ(x < 0 ? edge[0].ul : edge[0].vl, 1.0f);
    }
    // Wholly outside: nothing drawn, the pen still moves.
    drawer_calls.clear();
    // x = 13 is past the clip width of 12.5. A glyph fully outside advances by its full width, 12,
    // unlike one cut at the left, which advances by what is visible.
    EXPECT_EQ(Draw(u"a", 13, 1, 0x100, 1), uint32_t(Advance(wa)));
    EXPECT_TRUE(drawer_calls.empty());
}

TEST_F(TextTest, PagesFourAndFiveShareASlotAndEachSlotIsReleasedOnce) {
    Draw(u"\u0190\u01f4\u0190a\u01f4", 0, 0);   // 400 (page 4), 500 (page 5), 400, 'a', 500
    std::vector<std::pair<uint32_t, uint32_t>> prepared, released;   // (texture, slot)
    for (const auto& c : texture_calls) {
        if (c.offset == 88) {
            prepared.push_back({c.self, c.words[0]});
            EXPECT_EQ(c.words[1], 0x7100C0DEu);
            EXPECT_EQ(c.words[2], 0x7200C0DEu);
            EXPECT_EQ(c.words[3], 0u);
            EXPECT_EQ(c.words[4], drawer);
        }
        if (c.offset == 92) released.push_back({c.self, c.words[0]});
    }
    ASSERT_EQ(prepared.size(), 5u);
    const uint32_t slot4 = prepared[0].second, slot0 = prepared[3].second;
    // A prepared record takes 152 bytes and page 4's lies 608 bytes after page 0's. Page 5 uses
    // page 4's record, so going from one of these pages to the other means preparing the texture
    // again.
    EXPECT_EQ(slot0 + 4 * 152, slot4);
    const std::vector<std::pair<uint32_t, uint32_t>> want_prepared{
        {textures[4], slot4}, {textures[5], slot4}, {textures[4], slot4}, {textures[0], slot0}, {textures[5], slot4}};
    EXPECT_EQ(prepared, want_prepared);
    const std::vector<std::pair<uint32_t, uint32_t>> want_released{
        {textures[4], slot4}, {textures[5], slot4}, {textures[4], slot4}, {textures[0], slot0}, {textures[5], slot4}};
    // Five prepares are matched by five releases with the same textures and records in the same
    // order. How the releases fall between the prepares is not checked here.
    EXPECT_EQ(released, want_released);
}

// Fonts are game data: a page size of 0 is the guest's integer divide fault, as there.
TEST_F(TextTest, PageSizeZeroIsTheGuestsDivideFault) {
    // The page of a character is its code divided by this word, so the first character already
    // divides by zero.
    WriteWords(font + 40, {0});
    EXPECT_DEATH(Draw(u"a", 0, 0), "division by zero");
}

TEST_F(TextTest, GlyphSize) {
    const uint32_t w = AllocData(4), h = AllocData(4);
    // The font comes in edi, which the call leaves as it is.
    auto size = [&](uint32_t c, uint32_t address, uint32_t width_address, uint32_t eax) {
        // The arguments are the character, where to put the width and where to put the height.
        // They stay on the stack after the return, which is why esp is expected 12 bytes below the
        // top.
        PrepareCall({c, width_address, h});
        ctx.edi = font;
        ctx.eax = eax;
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 12);
        EXPECT_EQ(ctx.edi, font);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
    };
    struct Row {
        uint32_t c, width, height;
    } rows[] = {{'a', Width('a'), 9 + 'a' % 3},
                {210, Width(130), 9 + 130 % 3},   // page 2 has no glyphs
                {171, Width(130), 9 + 130 % 3},
                {187, Width(130), 9 + 130 % 3},
                {350, Width(350), 9 + 350 % 3},   // page 3: no texture, but glyphs
                {700, Width(130), 9 + 130 % 3},   // beyond the pages
                {0x10000 + 'b', Width('b'), 9 + 'b' % 3}};   // a 16-bit character in its slot
    // Measuring and drawing treat odd pages differently. A character on page 2, which has no
    // glyphs, is measured as glyph 130 but skipped when drawn, and one on page 3, which has no
    // texture, is measured by its own glyph but drawn as glyph 130.
    for (const auto& r : rows) {
        WriteWords(w, {0xAAAA}), WriteWords(h, {0xBBBB});
        size(r.c, kGlyphSize, w, 0xEEEE0000);
        EXPECT_EQ(ReadGuestU32(w), r.width) << r.c;
        EXPECT_EQ(ReadGuestU32(h), r.height) << r.c;
    }
    // Page 1 with 50 glyphs: character 150 (index 50) has none, and no fallback either.
    WriteWords(pages + 16 + 8, {50});
    size(150, kGlyphSize, w, 0);
    EXPECT_EQ(ReadGuestU32(w), 0u);
    EXPECT_EQ(ReadGuestU32(h), 0u);
    size(149, kGlyphSize, w, 0);
    EXPECT_EQ(ReadGuestU32(w), Width(149));
    // Glyph 130's page without glyphs: 0 x 0.
    WriteWords(pages + 16 + 8, {0});
    // Character 150 now falls back to glyph 130, but that is on the same empty page, so the size
    // is zero and there is no second fallback.
    size(150, kGlyphSize, w, 0);
    EXPECT_EQ(ReadGuestU32(w), 0u);
    EXPECT_EQ(ReadGuestU32(h), 0u);
    // From the second instruction: the width's address comes from eax, not the stack.
    const uint32_t other = AllocData(4);
    // The stack slot for the width holds an unusable address, so the call succeeds only if eax is
    // used.
    size('c', kGlyphSizeLoaded, 0xDEAD0000, other);
    EXPECT_EQ(ReadGuestU32(other), Width('c'));
    EXPECT_EQ(ReadGuestU32(h), 9 + 'c' % 3);
}

// ---- script natives ----

struct NativeTest : SurfaceTest {
    static constexpr uint32_t kTable = 0x2f5b80, kDrawTileNative = 0x89040, kDrawQuadNative = 0x89290,
                              kSectorNative = 0x894f0;
    void SetUp() override {
        SurfaceTest::SetUp();
        script_object = AllocData(64);
        node = AllocData(80);
        code = AllocData(64);
        // Places the start of the node's code 7 bytes before the test's bytes, so a code offset
        // counted from the wrong base is off by 7.
        WriteWords(node + 72, {code - 7});
        frame = AllocData(16);
        WriteWords(frame, {0, node, script_object, code});
        // The script code is a run of bytes 0x40, 0x41 and so on. Each native reads one byte for
        // each parameter, so the byte itself says which parameter is being fetched.
        for (uint32_t b = 0; b < 64; ++b) WriteGuestU8(code + b, uint8_t(0x40 + b));
        // Handler of byte 0x40 + i: the i-th parameter's value, from `values`.
        for (uint32_t b = 0x40; b < 0x80; ++b)
            WriteWords(kTable + 4 * b, {FakeAt(Stdcall(2, [this, b](GuestContext* c, const std::vector<uint32_t>& a) {
                           EXPECT_EQ(c->ecx, script_object);
                           EXPECT_EQ(a[0], frame);
                           // The code pointer must have moved past the byte before its handler is
                           // called, because a real handler would go on reading from there.
                           EXPECT_EQ(ReadGuestU32(frame + 12), code + (b - 0x40) + 1);   // past its byte
                           // The bounds check of at() makes a native that reads more parameters
                           // than the test supplied fail with an exception instead of using stray
                           // memory.
                           const auto& v = values.at(b - 0x40);
                           // A one-word parameter must find its slot zeroed beforehand. Vertices
                           // of four words are not held to this.
                           if (v.size() == 1) EXPECT_EQ(ReadGuestU32(a[1]), 0u) << "slot not cleared";
                           for (size_t i = 0; i < v.size(); ++i) WriteGuestU32(a[1] + 4 * uint32_t(i), v[i]);
                           slots.push_back(a[1]);
                           return 0u;
                       }))});
        Fake(0x2f910, Recorder(2, &logged));
        // Surface fields, each distinctive.
        WriteFloat(surface + 44, 2.25f);
        WriteFloat(surface + 52, 10.0f);
        WriteFloat(surface + 56, 20.0f);
        // The pen is at +68 and +72 and the origin at +52 and +56, the line height at +84 and the
        // style byte at +80. No two of the floats set here are equal, so a mixed-up field gives a
        // wrong result.
        WriteFloat(surface + 68, 33.5f);
        WriteFloat(surface + 72, 44.75f);
        WriteFloat(surface + 76, 0.6875f);
        WriteFloat(surface + 84, 5.0f);
        WriteWords(surface + 88, {0x80402010});
        WriteWords(surface + 92, {2});
        WriteFloat(kZero, -0.0f);
        WriteFloat(kScale, 0.0078125f * 1.0625f);
    }
    void Run(uint32_t native) {
        slots.clear();
        const uint32_t result = AllocData(4);
        CallThiscall(native, surface, {frame, result});
    }
    // The colour word 0x80402010 as red, green, blue and alpha. The scale has few significant
    // bits, so these float products are exact and need no separate rounding.
    std::vector<uint32_t> Colour() {
        const float k = F(ReadGuestU32(kScale));
        return {FloatBits(0x40 * k), FloatBits(0x20 * k), FloatBits(0x10 * k), FloatBits(0x80 * k)};
    }
    void SetStyle(uint8_t style) { WriteGuestU8(surface + 80, style); }
    std::vector<std::vector<uint32_t>> values;
    std::vector<uint32_t> slots;
    std::vector<RecordedCall> logged;
    uint32_t script_object = 0, node = 0, code = 0, frame = 0;
};

TEST_F(NativeTest, DrawTileAtThePenThenMovesIt) {
    const uint32_t texture = MakeTexture(8, 8);
    values = {{texture}, {B(12.5f)}, {B(9.0f)}, {B(1.5f)}, {B(2.5f)}, {B(3.5f)}, {B(4.5f)}};
    // Style picks the draw flags. Style 1 gives 0x900 here because the word at surface+92 has the
    // bit of value 2, and 0x100 without it. Style 0 draws nothing, yet the pen and the line height
    // still change.
    struct Row {
        uint8_t style;
        uint32_t flags;
    } rows[] = {{3, 0x104}, {4, 0x140}, {5, 0x20100}, {1, 0x900}, {0, 0}};
    for (const auto& r : rows) {
        SetStyle(r.style);
        // A run leaves the code pointer behind the end token, so it has to be set back before the
        // next one, along with the pen and line height it changed.
        WriteGuestU32(frame + 12, code);
        WriteFloat(surface + 68, 33.5f);
        WriteFloat(surface + 84, 5.0f);
        surface_calls.clear();
        Run(kDrawTileNative);
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 8);   // seven parameters and the end token
        EXPECT_EQ(F(ReadGuestU32(surface + 68)), float(double(2.25f) + 33.5 + 12.5));
        EXPECT_EQ(F(ReadGuestU32(surface + 84)), 9.0f);
        if (r.style == 0) {
            EXPECT_TRUE(surface_calls.empty());
            continue;
        }
        ASSERT_EQ(surface_calls.size(), 1u);
        const auto& w = surface_calls[0].words;
        // The tile goes to origin plus pen: 10 + 33.5 = 43.5 and 20 + 44.75 = 64.75. The pen then
        // moves by the width 12.5 and the spacing 2.25 to 48.25.
        std::vector<uint32_t> want{texture, B(43.5f), B(64.75f), B(12.5f), B(9.0f), B(1.5f), B(2.5f), B(3.5f),
                                   B(4.5f), B(-0.0f), B(0.6875f)};
        for (uint32_t c : Colour()) want.push_back(c);
        for (int i = 0; i < 4; ++i) want.push_back(B(-0.0f));
        want.push_back(r.flags);
        EXPECT_EQ(w, want) << int(r.style);
        EXPECT_EQ(std::make_pair(surface_calls[0].try_state, surface_calls[0].handler), std::make_pair(0u, 0x19f2c0u));
    }
    // Style 1 without the flags word's bit: 0x100; a lower line height is not taken.
    SetStyle(1);
    // Every bit set except the one of value 2, so no other bit can be what produces the 0x900.
    WriteGuestU32(surface + 92, 0xFFFFFFFD);
    WriteFloat(surface + 84, 9.5f);
    // The line height only grows: a tile 9 high leaves 9.5 alone, while the 5 of the earlier rows
    // rose to 9.
    WriteGuestU32(frame + 12, code);
    surface_calls.clear();
    Run(kDrawTileNative);
    EXPECT_EQ(surface_calls.at(0).words.back(), 0x100u);
    EXPECT_EQ(F(ReadGuestU32(surface + 84)), 9.5f);
}

TEST_F(NativeTest, MissingTextureWarnsOnceAndLeavesThePen) {
    values = {{0}, {B(12.5f)}, {B(9.0f)}, {B(1)}, {B(2)}, {B(3)}, {B(4)}, {0}, {0}};
    // A style that does draw, so that the absence of a draw call is due to the missing texture.
    SetStyle(4);
    Run(kDrawTileNative);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].args, (std::vector<uint32_t>{frame, 0x246bdc}));
    EXPECT_EQ(F(ReadGuestU32(surface + 68)), 33.5f);
    EXPECT_EQ(F(ReadGuestU32(surface + 84)), 5.0f);
    EXPECT_TRUE(surface_calls.empty());
    logged.clear();
    WriteGuestU32(frame + 12, code);
    values = {{0}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    Run(kDrawQuadNative);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].args, (std::vector<uint32_t>{frame, 0x246c48}));
    EXPECT_TRUE(surface_calls.empty());
}

TEST_F(NativeTest, DrawQuadMovesTheVerticesByTheOrigin) {
    const uint32_t texture = MakeTexture(8, 8);
    SetStyle(3);
    values = {{texture}, {B(0), B(0), B(0.125f), B(0.25f)}, {B(1.5f), B(-2), B(0.375f), B(0.5f)},
              {B(100.25f), B(3), B(0.625f), B(0.75f)}, {B(-7), B(4.5f), B(0.875f), B(1.0f)}};
    Run(kDrawQuadNative);
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 6);
    ASSERT_EQ(surface_calls.size(), 1u);
    const auto& w = surface_calls[0].words;
    ASSERT_EQ(w.size(), 14u);
    EXPECT_EQ(w[0], texture);
    EXPECT_EQ(std::make_pair(surface_calls[0].try_state, surface_calls[0].handler), std::make_pair(0u, 0x19f2d0u));
    for (uint32_t i = 0; i < 4; ++i) {
        // Vertices are moved by the origin and not by the pen: x = 100.25 becomes 110.25. A vertex
        // is x, y, u, v, and the last two are passed on unchanged.
        const auto& v = values[1 + i];
        EXPECT_EQ(ReadGuestU32(w[1] + 8 * i), B(float(double(F(v[0])) + 10.0))) << i;
        EXPECT_EQ(ReadGuestU32(w[1] + 8 * i + 4), B(float(double(F(v[1])) + 20.0))) << i;
        EXPECT_EQ(ReadGuestU32(w[2] + 8 * i), v[2]);
        EXPECT_EQ(ReadGuestU32(w[2] + 8 * i + 4), v[3]);
    }
    EXPECT_EQ(ReadGuestU32(w[1]), B(10.0f));
    EXPECT_EQ(ReadGuestU32(w[1] + 4), B(20.0f));
    std::vector<uint32_t> tail{B(-0.0f), B(0.6875f)};
    for (uint32_t c : Colour()) tail.push_back(c);
    for (int i = 0; i < 4; ++i) tail.push_back(B(-0.0f));
    tail.push_back(0x104);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 3, w.end()), tail);
    EXPECT_EQ(F(ReadGuestU32(surface + 68)), 33.5f);
    // Style 0: nothing drawn.
    SetStyle(0);
    surface_calls.clear();
    WriteGuestU32(frame + 12, code);
    Run(kDrawQuadNative);
    EXPECT_TRUE(surface_calls.empty());
}

// Each guard's funclets (the methods' and the natives'): the rethrow throws the caught value again from its throw slot;
// the name funclet appends the routine's name, and a native's the script location after it.
TEST_F(NativeTest, GuardFunclets) {
    // Returns a value derived from ecx, so the logged arguments show that the script object and
    // the node were each asked for their names, in that order.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x100; }));
    Fake(kHistoryAppend, Recorder(4, &history));
    WriteGuestU32(frame + 12, code + 5);
    struct Guard {
        // Entry addresses of the two funclets and of the name they add. The rethrow's return
        // address equals the start of the name funclet because its code follows directly after the
        // throw call.
        uint32_t rethrow, unwind, name;
        int32_t catch_slot;
        uint32_t throw_return;
        size_t lines;
    } guards[] = {{0x88698, 0x886ac, 0x246b10, -0x18, 0x886ac, 1}, {0x88786, 0x8879a, 0x246b3c, -0x18, 0x8879a, 1},
                  {0x88937, 0x8894b, 0x246b60, -0x18, 0x8894b, 1}, {0x8900b, 0x8901f, 0x246b90, -0x18, 0x8901f, 1},
                  {0x8922b, 0x8923f, 0x246bb0, -0x18, 0x8923f, 2}, {0x89485, 0x8949c, 0x246c10, -0x9c, 0x8949c, 2}};
    for (const Guard& g : guards) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        const uint32_t ebp = kStackTop - 0x200;
        WriteGuestU32(ebp + 8, frame);
        // A different value for each guard, so that a value left over from the round before cannot
        // satisfy the check.
        WriteGuestU32(ebp + uint32_t(g.catch_slot), 0x7E470000 + g.rethrow);
        // The throw slot starts at zero and must hold the caught value afterwards, which proves
        // the funclet copied it there before throwing its address.
        WriteGuestU32(ebp - 0x14, 0);
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x100);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, g.throw_return);
        history.clear();
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x100);
        // A throw without an object is how the C++ runtime passes on the exception being handled,
        // so the name funclet continues the same error once it has added its line.
        EXPECT_EQ(t.object, 0u);
        ASSERT_EQ(history.size(), g.lines);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
        // object, node and the code offset: code + 5 - (code - 7).
        if (g.lines == 2) EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, script_object + 0x100, node + 0x100, 12}));
    }
}

// ---- the sector native ----

struct SectorK {
    // Angles are in degrees. The two doubles multiply to pi / 180, but they are separate constants
    // in the image, so a test can change how the factor is split and see that both are read.
    float offset = 30.0f, turn = 360.0f, octant = 45.0f, half = 0.5f;
    double d1 = 3.14159265358979323846 / 180 / 4, d2 = 4.0;
};
struct Quad {
    float corner[8], uv[8];
};
// The sector's steps as described, at their rounding points.
std::vector<Quad> ModelSector(float penx, float peny, float xl, float yl, float ul, float vl, float start, float end,
                              SectorK k) {
    // Brings both angles into 0 to one full turn, both ends included. -700 becomes -730 and after
    // three turns 350; 1000 becomes 970 and then 250. Exactly 360 is not reduced. A NaN fails both
    // loop tests and passes through unchanged.
    for (float* a : {&start, &end}) {
        *a = float(double(*a) - k.offset);
        while (*a < 0) *a = float(double(*a) + k.turn);
        while (*a > k.turn) *a = float(double(*a) - k.turn);
    }
    std::vector<Quad> quads;
    const double rad = k.d1 * k.d2;
    const float sr = float(start * rad), er = float(end * rad);
    // Twice the larger side, 40 for a 20 by 20 tile. That is beyond the farthest corner, so a ray
    // of this length ends outside the tile and can be cut back to its edge.
    const float reach = float(double(xl) + xl < double(yl) + yl ? double(yl) + yl : double(xl) + xl);
    const float hx = float(double(xl) * k.half), hy = float(double(yl) * k.half);
    // Mirrors the x86 conversion, which yields 0x80000000 for a NaN. The remainder by 360 is then
    // -128 and the octant -2.
    auto trunc = [](float a) { return std::isnan(a) ? INT32_MIN : int32_t(a); };
    // The index uses whole degrees and a fixed 45, while the boundary angles use the octant
    // constant from the image. An end angle of 360 falls into octant 0.
    const int32_t e = (trunc(end) % 360) / 45;
    int32_t o = (trunc(start) % 360) / 45;
    // Written so that a NaN fails the second comparison and becomes the upper limit.
    auto clamp = [](float v, double lo, double hi) { return v < lo ? float(lo) : !(v < hi) ? float(hi) : v; };
    auto ray = [&](float a) {
        const float x = float(penx + double(reach) * std::cos(double(a)));
        const float y = float(peny + double(reach) * std::sin(double(a)));
        const float kx = k.half;
        (void)kx;
        return ModelClip(x, y, penx, peny, xl, yl, {k.half, -0.0f, 1.0f});
    };
    bool finished = false;
    // Nine passes at most. Eight lead through the octants once and the ninth returns to the first,
    // which is needed when start and end are equal. The bound also ends the loop when the end
    // octant is never met.
    for (int pass = 0; !finished && pass <= 8; ++pass) {
        // The points on the octant's two boundary rays are clamped in x and y separately, not cut
        // along the ray. At 45 degrees both coordinates exceed the half sizes, so the point lands
        // on the tile's corner even when the tile is not square.
        const float b0 = float(o * double(k.octant) * rad), b1 = float((double(o) + 1) * k.octant * rad);
        const std::pair<float, float> p0{clamp(float(penx + double(reach) * std::cos(double(b0))), double(penx) - hx, double(penx) + hx),
                                         clamp(float(peny + double(reach) * std::sin(double(b0))), double(peny) - hy, double(peny) + hy)};
        const std::pair<float, float> p1{clamp(float(penx + double(reach) * std::cos(double(b1))), double(penx) - hx, double(penx) + hx),
                                         clamp(float(peny + double(reach) * std::sin(double(b1))), double(peny) - hy, double(peny) + hy)};
        std::pair<float, float> t1, t2;
        // The first piece starts on the start ray instead of a boundary. It is also the last only
        // if the end lies later in the same octant; otherwise the walk goes on round, so 100 to
        // 100 gives nine pieces and 70 to 20 gives eight.
        if (pass == 0) {
            t1 = ray(sr);
            if (o == e && end > start) t2 = ray(er), finished = true;
            else t2 = p1;
        } else {
            t1 = p0;
            if (o == e) t2 = ray(er), finished = true;
            else t2 = p1;
        }
        Quad q;
        // The centre is used as first and last point, which makes a four-point draw cover a
        // triangle.
        const std::pair<float, float> t[4] = {{penx, peny}, t1, t2, {penx, peny}};
        // Here the pen is the tile's centre. For xl = 20 and ul = 64.5 the left edge gets u =
        // -64.5, the centre -32.25 and the right edge 0.
        const double su = double(ul) / xl, sv = double(vl) / yl;
        for (int i = 0; i < 4; ++i) {
            q.corner[2 * i] = t[i].first, q.corner[2 * i + 1] = t[i].second;
            q.uv[2 * i] = float((double(t[i].first) - penx - hx) * su);
            q.uv[2 * i + 1] = float((double(t[i].second) - peny - hy) * sv);
        }
        quads.push_back(q);
        o = (o + 1) % 8;
    }
    return quads;
}

struct SectorTest : NativeTest {
    void SetUp() override {
        NativeTest::SetUp();
        WriteConstants();
        texture = MakeTexture(8, 8);
        // The other two natives draw nothing with style 0. The sector still draws, with flags
        // 0x900, so the style must not be what decides here.
        SetStyle(0);
    }
    void WriteConstants() {
        WriteFloat(0x246cd4, k.offset);
        WriteFloat(0x246cd0, k.turn);
        WriteFloat(0x246cc0, k.octant);
        WriteFloat(kHalf, k.half);
        // A double is stored as two guest words, the low one first.
        for (auto [at, v] : {std::pair{0x23dfd0u, k.d1}, std::pair{0x246cc8u, k.d2}}) {
            const uint64_t bits = std::bit_cast<uint64_t>(v);
            WriteWords(at, {uint32_t(bits), uint32_t(bits >> 32)});
        }
    }
    std::vector<Quad> Sector(float xl, float yl, float start, float end) {
        values = {{texture}, {B(xl)}, {B(yl)}, {B(0.125f)}, {B(0.375f)}, {B(64.5f)}, {B(48.25f)}, {B(start)}, {B(end)}};
        WriteGuestU32(frame + 12, code);
        surface_calls.clear();
        Run(kSectorNative);
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 10);
        EXPECT_EQ(F(ReadGuestU32(surface + 68)), 33.5f);   // the pen stays
        EXPECT_EQ(F(ReadGuestU32(surface + 72)), 44.75f);
        std::vector<Quad> quads;
        for (const auto& c : surface_calls) {
            EXPECT_EQ(c.offset, 120u);
            if (c.offset != 120) continue;
            Quad q;
            // Uses the copies made at the time of each call; the pointers themselves would show
            // only what the last pass left.
            for (int i = 0; i < 8; ++i) q.corner[i] = F(c.pairs[i]), q.uv[i] = F(c.pairs[8 + i]);
            std::vector<uint32_t> tail{B(-0.0f), B(0.6875f)};
            for (uint32_t w : Colour()) tail.push_back(w);
            for (int i = 0; i < 4; ++i) tail.push_back(B(-0.0f));
            tail.push_back(0x900);
            EXPECT_EQ(c.words[0], texture);
            EXPECT_EQ(std::vector<uint32_t>(c.words.begin() + 3, c.words.end()), tail);
            quads.push_back(q);
        }
        return quads;
    }
    // A count of 0 leaves the number of pieces to the model. The model has no whole-tile case, so
    // the angles given here must not amount to a full turn.
    void ExpectModel(float xl, float yl, float start, float end, size_t count) {
        SCOPED_TRACE(testing::Message() << xl << "x" << yl << " " << start << ".." << end);
        const auto got = Sector(xl, yl, start, end);
        const auto want = ModelSector(33.5f, 44.75f, xl, yl, 64.5f, 48.25f, start, end, k);
        ASSERT_EQ(got.size(), want.size());
        if (count) EXPECT_EQ(got.size(), count);
        for (size_t q = 0; q < got.size(); ++q)
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(B(got[q].corner[i]), B(want[q].corner[i])) << q << " " << i;
                EXPECT_EQ(B(got[q].uv[i]), B(want[q].uv[i])) << q << " " << i;
            }
    }
    SectorK k;
    uint32_t texture = 0;
};

TEST_F(SectorTest, FullTurnDrawsTheWholeTile) {
    // Less the offset of 30 the angles are 0 and 360, a full turn. One tile centred on the pen
    // replaces the pieces, with its corner at 23.5, 38.75, and here the u and v parameters are
    // passed on.
    values = {{texture}, {B(20)}, {B(12)}, {B(0.125f)}, {B(0.375f)}, {B(64.5f)}, {B(48.25f)}, {B(30)}, {B(390)}};
    Run(kSectorNative);
    ASSERT_EQ(surface_calls.size(), 1u);
    std::vector<uint32_t> want{texture, B(33.5f - 10), B(44.75f - 6), B(20), B(12), B(0.125f), B(0.375f), B(64.5f),
                               B(48.25f), B(-0.0f), B(0.6875f)};
    for (uint32_t w : Colour()) want.push_back(w);
    for (int i = 0; i < 4; ++i) want.push_back(B(-0.0f));
    want.push_back(0x900);
    EXPECT_EQ(surface_calls[0].offset, 96u);
    EXPECT_EQ(surface_calls[0].words, want);
    EXPECT_EQ(std::make_pair(surface_calls[0].try_state, surface_calls[0].handler), std::make_pair(0u, 0x19f2e0u));
    EXPECT_EQ(F(ReadGuestU32(surface + 68)), 33.5f);
}

TEST_F(SectorTest, OctantPiecesMatchTheStepsAndTheirCounts) {
    ExpectModel(20, 20, 30, 120, 3);     // 0..90: three triangles
    ExpectModel(20, 20, 130, 130, 9);    // 100..100: once around
    ExpectModel(40, 10, 30, 120, 3);     // a wide tile
    ExpectModel(40, 10, 100, 50, 0);     // 70..20: from octant 1 around to octant 0
    ExpectModel(16, 30, -700, 1000, 0);  // normalised from below and above
    ExpectModel(20, 20, 75, 80, 1);      // 45..50 within one octant
    const auto q = Sector(20, 20, 30, 120);
    // The first piece runs from the ray at 0 (the right edge's midpoint) to the corner.
    EXPECT_EQ(q[0].corner[2], 43.5f);
    EXPECT_EQ(q[0].corner[3], 44.75f);
    EXPECT_EQ(q[0].corner[4], 43.5f);
    EXPECT_EQ(q[0].corner[5], 54.75f);
    EXPECT_NEAR(q[2].corner[2], q[2].corner[4], 1e-3);   // the last piece's two points on the ray at 90
}

TEST_F(SectorTest, ImageConstantsAreRead) {
    // Another octant size, angle offset, full turn, half and radian factors: the pieces
    // follow them (the last angles are brought into range by the full turn).
    k.octant = 44.0f, k.offset = -17.5f, k.half = 0.4375f, k.d1 = 0.0078125, k.d2 = 3.14159265358979323846 / 180 * 128;
    // The constants must be written again after a change to k, since the set-up has already stored
    // the default ones.
    k.turn = 363.5f;
    WriteConstants();
    // With the offset at -17.5 the angles are 0 and 90, which are octants 0 to 2 and so three
    // pieces.
    ExpectModel(20, 14, -17.5f, 72.5f, 3);
    ExpectModel(30, 18, 20, 300, 0);
    ExpectModel(16, 30, -700, 1000, 0);
}

TEST_F(SectorTest, NanAnglesStopAfterNinePasses) {
    // A NaN start begins at octant -2 and reaches the end octant 0 on the third pass. A NaN end
    // asks for octant -2, which the walk from octant 0 never meets, so just the pass limit stops
    // it.
    ExpectModel(20, 20, std::nanf(""), 50, 0);
    ExpectModel(20, 20, 50, std::nanf(""), 0);
    EXPECT_LE(Sector(20, 20, std::nanf(""), std::nanf("")).size(), 9u);
}

TEST_F(SectorTest, MissingTextureDrawsNothingAndWarnsNot) {
    values = {{0}, {B(20)}, {B(12)}, {B(1)}, {B(2)}, {B(3)}, {B(4)}, {B(30)}, {B(120)}};
    Run(kSectorNative);
    EXPECT_TRUE(surface_calls.empty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(SectorTest, GuardNamesOnlyTheRoutine) {
    const uint32_t ebp = kStackTop - 0x200;
    WriteGuestU32(ebp + 8, frame);
    WriteGuestU32(ebp - 0xf0, 0x7E47C0DE);
    GuestThrowReachedHost t = EnterUntilThrow(0x89ce5, ebp, ebp - 0x100);
    // This routine keeps the caught value at ebp-0xf0 and its throw slot at ebp-0xf4, unlike the
    // guards above, which throw from ebp-0x14. Its name funclet adds one line and no script
    // location.
    EXPECT_EQ(t.object, ebp - 0xf4);
    EXPECT_EQ(ReadGuestU32(ebp - 0xf4), 0x7E47C0DEu);
    EXPECT_EQ(t.return_address, 0x89d02u);
    history.clear();
    t = EnterUntilThrow(0x89d02, ebp, ebp - 0x100);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[1], 0x246c88u);
}

// The three inner entries, each entered with the native's guard frame laid out by hand:
// its parameters and working values in the frame, esi = the surface.
struct SectorEntryTest : SectorTest {
    uint32_t ebp = 0;
    void Lay() {
        // Imitates the native's entry: two arguments and a return marker, then the caller's ebp
        // pushed. The frame argument is therefore at ebp+8.
        PrepareCall({frame, AllocData(4)});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ebp = ctx.esp;
        // What the native's exit restores: the exception chain head and the three saved registers.
        // Without these the checks after the call would fail even if the drawing were right.
        WriteGuestU32(ebp - 0xc, ReadGuestU32(kpcr));
        WriteGuestU32(ebp - 0xf8, kSentinelEbx);
        WriteGuestU32(ebp - 0xfc, kSentinelEsi);
        WriteGuestU32(ebp - 0x100, kSentinelEdi);
        // The nine parameters in script order from ebp-0x38 on. The angles are stored as already
        // brought into range, since the entries lie after that step.
        const uint32_t params[] = {texture, B(20), B(12), B(0.125f), B(0.375f), B(64.5f), B(48.25f), B(0), B(90)};
        for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(ebp - 0x38 + 4 * i, params[i]);
        WriteGuestU32(ebp - 0x84, 0xF1A6);         // the draw flags as computed before
        WriteGuestU32(ebp - 0x48, B(-123.5f));     // colour float 0 as converted before
        for (uint32_t i = 1; i < 4; ++i) WriteGuestU32(ebp - 0x48 + 4 * i, 0xDEAD);
        // The reach is twice the larger side and the half sizes are 10 and 6, in keeping with the
        // 20 by 12 tile above.
        WriteFloat(ebp - 0x5c, 40), WriteFloat(ebp - 0x60, 10), WriteFloat(ebp - 0x64, 6);   // reach, hx, hy
    }
    void Enter(uint32_t entry) {
        ctx.ebp = ebp;
        ctx.esp = ebp - 0x100;
        ctx.esi = surface;
        // Rubbish in the remaining registers: an entry may rely only on the frame, esp and esi.
        ctx.ebx = ctx.edi = ctx.eax = ctx.ecx = ctx.edx = 0x0BADBAD0;
        surface_calls.clear();
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
    }
    // One last pass left: the loop ends after the entry's draw.
    void LastPass(int32_t octant, int32_t last_octant) {
        // Loop state in the frame: the current octant, the end octant, the pass count and the
        // finished mark. A count of 8 allows the pass under way and no further one, so exactly one
        // draw is expected.
        WriteGuestU32(ebp - 0x78, uint32_t(octant));
        WriteGuestU32(ebp - 0x6c, uint32_t(last_octant));
        WriteGuestU32(ebp - 0x70, 8);
        WriteGuestU32(ebp - 0x74, 0);
    }
};

TEST_F(SectorEntryTest, WholeTileAfterTheFirstColourFloat) {
    Lay();
    // This entry lies after the first colour conversion. The float already in the frame must be
    // kept, while the other three, filled with a marker, must be computed.
    Enter(0x89754);
    ASSERT_EQ(surface_calls.size(), 1u);
    const auto& w = surface_calls[0].words;
    EXPECT_EQ(w[0], texture);
    EXPECT_EQ(w[1], B(33.5f - 10));
    EXPECT_EQ(w[2], B(44.75f - 6));
    const auto colour = Colour();
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 11, w.begin() + 15),
              (std::vector<uint32_t>{B(-123.5f), colour[1], colour[2], colour[3]}));
    EXPECT_EQ(w.back(), 0xF1A6u);
}

TEST_F(SectorEntryTest, OctantDrawFromItsArguments) {
    Lay();
    LastPass(5, 2);
    // Sixteen words in a row: the uvs at ebp-0xcc and the corners at ebp-0xac. The draw takes the
    // corners first, so its first pointer must be to the second half.
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(ebp - 0xcc + 4 * i, 0x3F000000 + i);   // uvs, then corners
    for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(ebp - 0x48 + 4 * i, 0xC0100000 + i);
    Enter(0x89c51);
    ASSERT_EQ(surface_calls.size(), 1u);
    const auto& c = surface_calls[0];
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(c.pairs[i], 0x3F000008 + i);
        EXPECT_EQ(c.pairs[8 + i], 0x3F000000 + i);
    }
    EXPECT_EQ(std::vector<uint32_t>(c.words.begin() + 5, c.words.begin() + 9),
              (std::vector<uint32_t>{0xC0100000, 0xC0100001, 0xC0100002, 0xC0100003}));
    EXPECT_EQ(c.words.back(), 0xF1A6u);
    EXPECT_EQ(ReadGuestU32(ebp - 0x78), 6u);   // the next octant
}

// The next octant is (octant + 1) mod 8 with a signed remainder; the increment of a frame
// word at the top of the range wraps as the guest's does.
TEST_F(SectorEntryTest, NextOctantIsTheSignedRemainder) {
    // A remainder takes the sign of the dividend: -8 + 1 = -7 stays -7, which is 0xFFFFFFF9.
    // 0x7FFFFFFF + 1 wraps to the lowest integer, whose remainder by 8 is 0.
    const struct {
        uint32_t octant, next;
    } rows[] = {{5, 6}, {7, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFF8, 0xFFFFFFF9}, {0x7FFFFFFF, 0}, {0x7FFFFFFE, 7}};
    for (const auto& r : rows) {
        // The frame is laid out anew for each row, because a run returns through it and removes it
        // from the stack.
        Lay();
        LastPass(int32_t(r.octant), 2);
        Enter(0x89c51);
        EXPECT_EQ(surface_calls.size(), 1u);
        EXPECT_EQ(ReadGuestU32(ebp - 0x78), r.next) << std::hex << r.octant;
        EXPECT_EQ(ReadGuestU32(ebp - 0x70), 9u);   // the pass count
    }
}

TEST_F(SectorEntryTest, ClampOfTheUpperBoundaryPointsY) {
    Lay();
    LastPass(3, 6);   // a later pass short of the end octant: P0 to P1
    WriteFloat(ebp - 0xd4, 25.5f), WriteFloat(ebp - 0xd0, 38.75f);   // P0
    // The entry clamps y to the pen plus the half height, 44.75 + 6 = 50.75, so 97 must come out
    // as that. The x is already at its lower limit, 33.5 - 10.
    WriteFloat(ebp - 0xdc, 23.5f), WriteFloat(ebp - 0xd8, 97.0f);    // P1, its y not yet clamped
    Enter(0x899c7);
    ASSERT_EQ(surface_calls.size(), 1u);
    const auto& p = surface_calls[0].pairs;
    EXPECT_EQ(std::vector<uint32_t>(p.begin(), p.begin() + 8),
              (std::vector<uint32_t>{B(33.5f), B(44.75f), B(25.5f), B(38.75f), B(23.5f), B(50.75f), B(33.5f), B(44.75f)}));
    const double su = 64.5 / 20, sv = 48.25 / 12;
    // The first is the u of P0, -18 times 3.225 = -58.05, and the next the v of P1, which is 0
    // because its clamped y lies on the tile's lower edge.
    EXPECT_EQ(p[10], B(float((25.5 - 33.5 - 10) * su)));
    EXPECT_EQ(p[13], B(float((50.75 - 44.75 - 6) * sv)));
}

}  // namespace TW_TEST_FILE_ID
