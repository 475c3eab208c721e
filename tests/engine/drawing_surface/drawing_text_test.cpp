// The drawing object's constructor, clipped tile and actor2480 cast. The clip is checked
// bit for bit against its steps evaluated here, with image constants read from guest memory.
#include <array>
#include <cmath>
#include <optional>
#include <functional>
#include <map>
#include <random>

#include "engine/client_and_viewports/scene_fixture.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

// Entry addresses are passed to CallThiscall or CallCdecl; the data addresses below are words and
// floats the tests write before a call, so each case sets the state the routine will read.
constexpr uint32_t kConstruct = 0x8b600, kDrawTile = 0x8b610, kCastActor2480 = 0x8b5a0;
constexpr uint32_t kZero = 0x22a038, kOne = 0x22f1d4, kKeepSource = 0x2c512c, kActor2480Global = 0x448bbc;
// Both routines are replaced by fakes in SetUp: the first hands back the replacement source, the
// second copies 16 bytes from its argument to the address in ecx.
constexpr uint32_t kRedirect = 0x884f0, kCopy16 = 0x1c070;

float F(uint32_t address) { return BitsFloat(ReadGuestU32(address)); }

// The field order is part of the contract: rows are brace-initialised by position, Draw passes the
// fields in this order, and Drawn reads them back from words 2 to 9 of a recorded call.
struct Tile {
    float x, y, w, h, u, v, sw, sh;
};

// The clip's steps 2 to 6, each result of the cuts rounded to f32; the sums X + width and
// Y + height are tested before a cut stores them.
std::optional<Tile> ModelClip(Tile t, float fw, float fh, float zero, float one) {
    // Written as a negated "greater than" so that a NaN size is rejected too; "less than or equal"
    // would let it through.
    if (!(t.w > zero) || !(t.h > zero)) return std::nullopt;
    // Held in double so that the tests below see bits an f32 sum would drop. The rounding happens
    // later, where a cut stores the sum as the new size.
    const double right = double(t.x) + t.w, bottom = double(t.y) + t.h;
    if (!(right > zero) || !(bottom > zero) || !(t.x < fw) || !(t.y < fh)) return std::nullopt;
    if (t.x < zero) {
        // The ratio needs the old width, so it comes before the width is replaced. For x -10 and
        // width 20 with zero at 0, r is -0.5.
        const float r = float(double(t.x) / t.w);
        // With the left edge moved to zero, the right edge itself becomes the width: -10 + 20
        // gives 10. The constant is not subtracted, which shows when a test sets it to something
        // other than 0.
        t.w = float(right), t.x = zero;
        // This reads the uncut sw, so it must precede the next line. With r -0.5, u 0 and sw 64, u
        // becomes 32 and sw then becomes 32.
        t.u = float(double(t.u) - double(r) * t.sw);
        t.sw = float(double(t.sw) + double(r) * t.sw);
    }
    if (t.y < zero) {
        const float r = float(double(t.y) / t.h);
        t.h = float(bottom), t.y = zero;
        t.v = float(double(t.v) - double(r) * t.sh);
        t.sh = float(double(t.sh) + double(r) * t.sh);
    }
    // Measured from x after the left cut, so a tile that sticks out on both sides is shortened
    // twice, and the second cut starts from the already reduced width and sw.
    const float ax = float(double(fw) - t.x);
    // The width is assigned last because the quotient needs the old one. For x 630, width 20 and
    // frame width 640, ax is 10 and sw goes from 64 to 64 * (1 + (10 - 20) / 20) = 32.
    if (t.w > ax) t.sw = float(double(t.sw) * (double(one) + (double(ax) - t.w) / t.w)), t.w = ax;
    const float ay = float(double(fh) - t.y);
    if (t.h > ay) t.sh = float(double(t.sh) * (double(one) + (double(ay) - t.h) / t.h)), t.h = ay;
    return t;
}

// Builds a drawing object wired to a viewport, a frame and a recording interface, plus two tile
// sources. The fakes append their arguments to vectors, so a test runs one routine and then
// inspects what reached its collaborators.
struct DrawingTest : SceneFixture {
    // Distinctive words that the routine should hand on unchanged; a swapped or lost argument
    // shows up as the wrong marker.
    static constexpr uint32_t kPairA = 0xAB200200, kPairB = 0xAB200204, kPassA = 0x7A550001, kPassB = 0x7A550002;
    void SetUp() override {
        SceneFixture::SetUp();
        WriteFloat(kZero, 0.0f);
        WriteFloat(kOne, 1.0f);
        // With this word at 0 the tile is drawn from the replacement source. Tests that want the
        // given source to draw write a non-zero value.
        WriteWords(kKeepSource, {0});
        frame = AllocData(364);
        viewport = AllocData(300);
        drawing = AllocData(132);
        // The surface's properties at their defaults, 0: spacing (+44, +48), origin (+52, +56),
        // pen (+68, +72), depth (+76), style (+80), line height (+84), the clip's integer
        // sizes (+96, +100). Cases write what they are about.
        for (uint32_t at : {44u, 48u, 52u, 56u, 68u, 72u, 76u, 80u, 84u, 96u, 100u}) WriteWords(drawing + at, {0});
        // The viewport goes to +120 and the frame to +124, the two links through which the routine
        // finds the interface, the pair and the clip bounds.
        WriteWords(drawing + 120, {viewport, frame});
        SetFrame(640.0f, 480.0f);
        // The drawing interface: slot 140 takes 21 words.
        painter = AllocData(16);
        const uint32_t pv = AllocData(4 * 64);
        WriteWords(painter, {pv});
        // Slot numbers are byte offsets into the table, so 140 is entry 35. The 21 words are
        // frame, record, eight tile floats, ten words passed through and the flags.
        WriteWords(pv + 140, {FakeAt(Stdcall(21, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, painter);
                       draws.push_back(a);
                       return 0u;
                   }))});
        WriteWords(viewport + 92, {painter});
        WriteWords(viewport + 200, {kPairA, kPairB});
        source = MakeSource(0x4000, 2);
        replacement = MakeSource(0x8000, 0);
        // Records ecx, the source asked about, before the two arguments, then answers with the
        // replacement whatever the source was.
        Fake(kRedirect, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 redirects.push_back({c->ecx, a[0], a[1]});
                 return replacement;
             }));
        Fake(kCopy16, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 16; i += 4) WriteGuestU32(c->ecx + i, ReadGuestU32(a[0] + i));
                 return c->ecx;
             }));
    }
    // These floats bound the tile clip. The text layout reads a separate integer height at +172,
    // so changing one does not move the other.
    void SetFrame(float w, float h) {
        WriteFloat(frame + 184, w);
        WriteFloat(frame + 188, h);
    }
    // A tile source whose description scales by (sx * dw / width, sy * dh / height).
    uint32_t MakeSource(uint32_t size, uint32_t flags140) {
        // The source's own size is (size, size / 2) at +52. Its table gets a slot that fills a
        // description record and a slot that releases it, both recorded with the source's address
        // first so tests can tell the two sources apart.
        const uint32_t s = AllocData(160), vt = AllocData(4 * 64);
        WriteWords(s, {vt});
        WriteWords(s + 52, {size, size / 2});
        WriteWords(s + 140, {flags140});
        // Writes the scales at +40 and +44 and the described size at +48 and +52 of the caller's
        // record. The members are read at call time, so a test can change them between draws.
        WriteWords(vt + 88, {FakeAt(Stdcall(5, [this, s](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, s);
                       fills.push_back({s, a[0], a[1], a[2], a[3], a[4]});
                       WriteFloat(a[0] + 40, scale_x);
                       WriteFloat(a[0] + 44, scale_y);
                       WriteWords(a[0] + 48, {described_w, described_h});
                       return 0u;
                   }))});
        // Records which source released which record; comparing this with the fill shows that the
        // pair belongs together.
        WriteWords(vt + 92, {FakeAt(Stdcall(1, [this, s](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, s);
                       releases.push_back({s, a[0]});
                       return 0u;
                   }))});
        return s;
    }
    // Pushes 20 words: the source, the tile as raw float bits, two markers, two groups of four
    // words and the flags. The interface receives 21, because the source gives way to the frame
    // and the record address.
    void Draw(uint32_t src, const Tile& t, uint32_t flags) {
        CallThiscall(kDrawTile, drawing,
                     {src, FloatBits(t.x), FloatBits(t.y), FloatBits(t.w), FloatBits(t.h), FloatBits(t.u), FloatBits(t.v),
                      FloatBits(t.sw), FloatBits(t.sh), kPassA, kPassB, 0xC0100001, 0xC0100002, 0xC0100003,
                      0xC0100004, 0xC0200001, 0xC0200002, 0xC0200003, 0xC0200004, flags});
    }
    // Words 0 and 1 are the frame and the record, so the tile starts at word 2. The checked at()
    // throws if no such draw was recorded.
    Tile Drawn(size_t i) {
        const auto& a = draws.at(i);
        return {BitsFloat(a[2]), BitsFloat(a[3]), BitsFloat(a[4]), BitsFloat(a[5]),
                BitsFloat(a[6]), BitsFloat(a[7]), BitsFloat(a[8]), BitsFloat(a[9])};
    }
    uint32_t frame = 0, viewport = 0, drawing = 0, painter = 0, source = 0, replacement = 0;
    float scale_x = 1.0f, scale_y = 1.0f;
    // Matches the first source's own size, so with scales of 1 that source leaves texture
    // coordinates unchanged, while the replacement, twice as large, halves them.
    uint32_t described_w = 0x4000, described_h = 0x2000;
    std::vector<std::vector<uint32_t>> draws, fills, releases, redirects;
};

void ExpectTile(const Tile& got, const Tile& want, const char* what) {
    const float g[] = {got.x, got.y, got.w, got.h, got.u, got.v, got.sw, got.sh};
    const float w[] = {want.x, want.y, want.w, want.h, want.u, want.v, want.sw, want.sh};
    // Bits are compared rather than values, so -0.0 differs from 0.0 and a result one rounding
    // step away fails.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(FloatBits(g[i]), FloatBits(w[i])) << what << " field " << i;
}

TEST_F(DrawingTest, ConstructorSetsTheVtableAndZeroReturnsAtOnce) {
    std::vector<uint32_t> based;
    // The base constructor is faked to record its object and return it, so the test can see that
    // it runs once for a real address and not for 0.
    Fake(0x36b00, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             based.push_back(c->ecx);
             return c->ecx;
         }));
    const uint32_t o = AllocData(132);
    EXPECT_EQ(CallCdecl(kConstruct, {o}), o);
    // The first word must be the class's own table address after the base constructor has run.
    EXPECT_EQ(ReadGuestU32(o), 0x246a88u);
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0u);
    EXPECT_EQ(based, (std::vector<uint32_t>{o}));  // nothing is constructed at 0
}

TEST_F(DrawingTest, ClipRowsAsDescribed) {
    // The given source draws here, and its described size equals its own size, so no scaling is
    // applied and the expected rows are plain clip results.
    WriteWords(kKeepSource, {1});
    struct Row {
        const char* what;
        Tile in;
        std::optional<Tile> out;
    };
    // In "top cut", y -5 over height 20 gives r -0.25: height becomes 15, v goes from 4 to 4 + 16
    // = 20 and sh from 64 to 48. The edge rows use x 640 and y 480 because the bounds are
    // exclusive.
    const Row rows[] = {
        {"zero width", {5, 5, 0, 10, 0, 0, 8, 8}, std::nullopt},
        {"negative height", {5, 5, 10, -1, 0, 0, 8, 8}, std::nullopt},
        {"wholly left", {-30, 5, 20, 10, 0, 0, 8, 8}, std::nullopt},
        {"wholly above", {5, -10, 20, 10, 0, 0, 8, 8}, std::nullopt},
        {"at the right edge", {640, 5, 20, 10, 0, 0, 8, 8}, std::nullopt},
        {"at the bottom edge", {5, 480, 20, 10, 0, 0, 8, 8}, std::nullopt},
        {"left cut", {-10, 5, 20, 10, 0, 0, 64, 8}, Tile{0, 5, 10, 10, 32, 0, 32, 8}},
        {"top cut", {5, -5, 20, 20, 0, 4, 8, 64}, Tile{5, 0, 20, 15, 0, 20, 8, 48}},
        {"half past the right", {630, 5, 20, 10, 3, 0, 64, 8}, Tile{630, 5, 10, 10, 3, 0, 32, 8}},
        {"half past the bottom", {5, 470, 20, 20, 0, 0, 8, 64}, Tile{5, 470, 20, 10, 0, 0, 8, 32}},
    };
    for (const Row& r : rows) {
        draws.clear();
        fills.clear();
        Draw(source, r.in, 0);
        // A rejected tile must not even ask its source for a description, so the clip is decided
        // before the fill.
        if (!r.out) {
            EXPECT_TRUE(draws.empty()) << r.what;
            EXPECT_TRUE(fills.empty()) << r.what;
            continue;
        }
        // An ASSERT, since Drawn(0) on the next line needs a recorded call.
        ASSERT_EQ(draws.size(), 1u) << r.what;
        ExpectTile(Drawn(0), *r.out, r.what);
    }
}

TEST_F(DrawingTest, TheSumsAreTestedBeforeTheCutsRoundThem) {
    // With the image's zero at 0.375, X + width (or Y + height) lies 2^-27 above it and rounds
    // onto it: the test on the unrounded sum lets the tile through, cut to the rounded sum.
    WriteWords(kKeepSource, {1});
    // One f32 step at 0.375 is 2^-25, or 4 * 2^-27. Adding -3 * 2^-27 leaves 0.375 + 2^-27, less
    // than half a step above the constant, so it rounds back to exactly 0.375.
    const float zero = 0.375f, below = std::ldexp(-3.0f, -27), above = std::nextafter(zero, 1.0f);
    WriteFloat(kZero, zero);
    const Tile rows[] = {{below, 5, above, 20, 1, 2, 64, 32}, {5, below, 20, above, 1, 2, 64, 32}};
    for (const Tile& t : rows) {
        draws.clear();
        Draw(source, t, 0);
        const auto want = ModelClip(t, 640.0f, 480.0f, zero, 1.0f);
        // Checks the setup itself: if the model rejected the tile, the case would no longer be
        // testing the rounding.
        ASSERT_TRUE(want);
        ASSERT_EQ(draws.size(), 1u);
        ExpectTile(Drawn(0), *want, "a sum just above zero");
    }
}

TEST_F(DrawingTest, RandomTilesMatchTheStepsAndScaling) {
    // Distinctive constants: the routine must read them from the image.
    const float zero = 0.375f, one = 1.0625f;
    WriteFloat(kZero, zero);
    WriteFloat(kOne, one);
    // A fixed seed repeats the engine's sequence on each run. The distributions' mapping to floats
    // is left to the standard library, so another library may produce other tiles for the same
    // index.
    std::mt19937 rng(157);
    // Frames are about 200 to 500 wide and 100 to 400 high, so these positions give left cuts,
    // right cuts and complete misses, and sizes down to -20 exercise the rejection of non-positive
    // sizes.
    std::uniform_real_distribution<float> pos(-200.0f, 900.0f), size(-20.0f, 400.0f), uv(0.0f, 300.0f);
    int drawn = 0;
    for (int i = 0; i < 400; ++i) {
        // Braced initialisers are evaluated left to right, so the fields take their random numbers
        // in a fixed order; a function call's arguments would not promise that.
        const Tile t{pos(rng), pos(rng), size(rng), size(rng), uv(rng), uv(rng), uv(rng), uv(rng)};
        const float fw = 200.0f + uv(rng), fh = 100.0f + uv(rng);
        SetFrame(fw, fh);
        scale_x = 0.5f + uv(rng) / 100.0f;
        scale_y = 0.25f + uv(rng) / 150.0f;
        // The offsets 16 and 8 keep the described sizes above zero, so the scale factors do not
        // collapse the texture coordinates to 0.
        described_w = 16 + static_cast<uint32_t>(uv(rng));
        described_h = 8 + static_cast<uint32_t>(uv(rng));
        draws.clear();
        Draw(source, t, 0);
        auto want = ModelClip(t, fw, fh, zero, one);
        // The model decides whether a draw is expected, so this also checks that rejected tiles
        // are not drawn. The index identifies the failing tile.
        ASSERT_EQ(draws.size(), want ? 1u : 0u) << i;
        if (!want) continue;
        ++drawn;
        // The replacement source draws: its own size is (0x8000, 0x4000).
        const double su = double(scale_x) * int32_t(described_w) / 0x8000, sv = double(scale_y) * int32_t(described_h) / 0x4000;
        // Scaling comes after the clip and starts from its rounded f32 values. The factor stays in
        // double and each product is rounded once: a scale of 1 with a described width of 0x4000
        // gives 0x4000 / 0x8000 = 0.5.
        want->u = float(want->u * su), want->sw = float(want->sw * su);
        want->v = float(want->v * sv), want->sh = float(want->sh * sv);
        ExpectTile(Drawn(0), *want, "random");
    }
    // Without this the loop could pass on rejected tiles alone, with no clipped coordinates
    // compared.
    EXPECT_GT(drawn, 50);
}

TEST_F(DrawingTest, TileReachesTheInterfaceWithItsWordsAndTheRecordGoesBack) {
    // The tile lies wholly inside the 640 by 480 frame, so the clip leaves it as it is and the
    // test is about the other words.
    Draw(source, {5, 6, 7, 8, 1, 2, 3, 4}, 0x10);
    ASSERT_EQ(draws.size(), 1u);
    const auto& a = draws[0];
    EXPECT_EQ(a[0], frame);
    // The flags stay 0x10 although the given source has bit 2 set at +140: the bit is taken from
    // the source that draws, and the replacement's word is 0.
    EXPECT_EQ(std::vector<uint32_t>(a.begin() + 10, a.end()),
              (std::vector<uint32_t>{kPassA, kPassB, 0xC0100001, 0xC0100002, 0xC0100003, 0xC0100004, 0xC0200001,
                                     0xC0200002, 0xC0200003, 0xC0200004, 0x10}));
    // The 0x2c512c word is 0: the replacement draws, asked with the viewport's pair.
    ASSERT_EQ(redirects.size(), 1u);
    EXPECT_EQ(redirects[0], (std::vector<uint32_t>{source, kPairA, kPairB}));
    ASSERT_EQ(fills.size(), 1u);
    // The record address must be the one the interface received, and the description is asked from
    // the replacement, not from the source passed in.
    EXPECT_EQ(fills[0], (std::vector<uint32_t>{replacement, a[1], kPairA, kPairB, 0xFFFFFFFF, painter}));
    // The same source and record again, once: a description that is filled must also be released.
    EXPECT_EQ(releases, (std::vector<std::vector<uint32_t>>{{replacement, a[1]}}));
}

TEST_F(DrawingTest, SourceFlagUnlessSuppressedAndTheKeepSwitch) {
    // An even value on purpose: the switch counts as on for a non-zero word, and a test of bit 0
    // alone would wrongly redirect.
    WriteWords(kKeepSource, {0x00C0FFEE});
    // Bit 2 of the source's +140 word is added to the flags unless they contain 0x20000. So 2 with
    // 0x10 gives 0x12, 2 with 0x20000 stays as it is, 0xFFFFFFFD has the bit clear and adds
    // nothing, and 3 adds just the 2.
    struct Row {
        uint32_t flags140, flags, want;
    } rows[] = {{2, 0x10, 0x12}, {2, 0x20000, 0x20000}, {6, 0x20001, 0x20001}, {0xFFFFFFFD, 1, 1}, {3, 0, 2}};
    for (const Row& r : rows) {
        WriteWords(source + 140, {r.flags140});
        draws.clear();
        Draw(source, {5, 6, 7, 8, 1, 2, 3, 4}, r.flags);
        ASSERT_EQ(draws.size(), 1u);
        // Word 20 is the last of the 21 and holds the flags.
        EXPECT_EQ(draws[0][20], r.want) << std::hex << r.flags140 << " " << r.flags;
    }
    EXPECT_TRUE(redirects.empty());  // the given source drew itself every time
    EXPECT_EQ(fills.size(), 5u);
    EXPECT_EQ(fills[0][0], source);
}

TEST_F(DrawingTest, NullSourceStopsAfterTheAssertion) {
    // Should the report return, the tile would be drawn from a texture at address 0, through
    // its virtual table read from there: the program stops right after the report.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     // A death test runs its statement in another process, so anything recorded in
                     // members would be lost here. Printing to stderr lets the expected pattern
                     // check the return address and the three arguments.
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[1], a[2]);
                     return 0u;
                 }));
            Draw(0, {-5, 6, 20, 8, 1, 2, 3, 4}, 0);
        },
        "assertion from 0x8b64b: 0x246fbc 0x246e44 40\n.*cannot go on: draw_tile_clipped: no texture to draw the tile "
        "from");
    EXPECT_TRUE(draws.empty());
}

TEST_F(DrawingTest, CastToActor2480FollowsTheClassChain) {
    const uint32_t actor_class = Record(0, 0);
    // The first object reaches actor_class at the third record of its chain, so a comparison with
    // the object's own class alone would miss it. The second chain ends without it.
    const uint32_t object = Object(Record(0, Record(0, actor_class))), other = Object(Record(0, Record(0, 0)));
    WriteWords(kActor2480Global, {actor_class});
    // A null object gives null and needs no class lookup to decide that.
    EXPECT_EQ(CallCdecl(kCastActor2480, {0}), 0u);
    EXPECT_EQ(CallCdecl(kCastActor2480, {object}), object);
    EXPECT_EQ(CallCdecl(kCastActor2480, {other}), 0u);
    // Not yet registered: registered with the game package's text and linked first.
    WriteWords(kActor2480Global, {0});
    FakeClass(kActor2480Global, 0xc9e50, 0xca870);
    // Cleared after the class fake is set up, so the first two entries belong to the cast that
    // follows.
    calls.clear();
    EXPECT_EQ(CallCdecl(kCastActor2480, {other}), 0u);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0xc9e50, 0x230498}));
    EXPECT_EQ(calls[1].first, 0xca870u);
    // Registration must leave the global filled.
    EXPECT_NE(ReadGuestU32(kActor2480Global), 0u);
}

// ---- word-wrapped text ----

constexpr uint32_t kLayout = 0x8c580, kMeasureF = 0x8c970, kDrawF = 0x8ca20;
// Addresses of wide strings in guest memory. Their contents are written by the fixture, and tests
// rewrite the current language to switch the font replacement on and off.
constexpr uint32_t kHomeLanguage = 0x23645c, kEmptyText = 0x2298a8, kCurrentLanguage = 0x2970f0;
// Opaque markers, not addresses to read: the glyph fake tells fonts apart by the value in edi and
// gives the fallback height 17, the last one height 0 and others height 12.
constexpr uint32_t kFont = 0xF0A70001, kFallback = 0xF0A70002, kSwapped = 0xF0A70003, kNoHeights = 0xF0A70005;

// The text is copied at call time, because the caller's buffer may be gone when the test looks.
// The address is kept too, so a test can tell which storage was passed.
struct DrawnLine {
    std::u16string text;
    std::vector<uint32_t> args;
    uint32_t text_address;
};

// Adds faked strings, glyph sizes and a recording line drawer. Glyphs are 10 wide and 12 high
// unless a test says otherwise, so with wrap width 35 three glyphs fit on a line and a fourth does
// not.
struct LayoutTest : DrawingTest {
    void SetUp() override {
        DrawingTest::SetUp();
        // The two names differ in case alone, so they count as the same language and fonts are not
        // replaced by default.
        WriteWideText(kHomeLanguage, u"INT");
        WriteWideText(kCurrentLanguage, u"int");
        WriteWideText(kEmptyText, u"");
        // The fallback font is at +108 and the two fonts that may be replaced by it are at +112
        // and +116.
        WriteWords(drawing + 108, {kFallback, kSwapped, 0xF0A70004});
        WriteWords(drawing + 88, {0x11223344});
        WriteFloat(drawing + 60, 35.9f);  // wrap width 35
        WriteFloat(drawing + 64, 100.0f);
        WriteWords(frame + 172, {480});
        FakeMany({
            {0x18e9bc, RuntimeFtol},
            {0x36820, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return kCurrentLanguage; })},
            {0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Returns non-zero when the texts differ, ignoring case, in the manner of a
                 // string comparison.
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* t : {&x, &y})
                     for (auto& ch : *t) ch = std::tolower(ch);
                 return uint32_t{x != y};
             })},
            {0x88490, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The four words written here reappear as arguments 5 to 8 of a drawn line, which
                 // shows that the value at +88 went through this conversion.
                 EXPECT_EQ(c->ecx, drawing + 88);
                 WriteWords(a[0], {0xC0110001, 0xC0110002, 0xC0110003, 0xC0110004});
                 return 0u;
             })},
            {0x88ec0, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The character and two output addresses come on the stack but the font comes in
                 // edi, so the register must hold the font that was finally chosen.
                 const char16_t ch = char16_t(a[0]);
                 const auto wide = glyph_width.find(ch);
                 WriteWords(a[1], {wide == glyph_width.end() ? 10u : wide->second});
                 WriteWords(a[2], {c->edi == kFallback ? 17u : c->edi == kNoHeights ? 0u : 12u});
                 return 0u;
             })},
            {0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 MakeString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             })},
            {0x26830, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Builds the leading a[1] characters as a new string in a[0]. An empty string has
                 // a null data word, which must not be read as text.
                 const uint32_t data = ReadGuestU32(c->ecx);
                 MakeString(a[0], (data ? ReadWideText(data) : std::u16string()).substr(0, a[1]));
                 return a[0];
             })},
            {0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Recorded so that tests can check that the layout's temporary strings are
                 // destroyed.
                 destroyed.push_back(c->ecx);
                 return 0u;
             })},
            {0x88b00, Cdecl(11, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The text address arrives in eax. The 11 stack words are flags, object, font, x,
                 // y, four converted words, a constant 1 and a last word that is 0 for the layout
                 // and a parameter for the at-pen native.
                 lines.push_back({ReadWideText(c->eax), a, c->eax});
                 return 0u;
             })},
            {0x135f0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // a[2] points at the argument list, whose first word is the format. The fake
                 // copies the format itself, cut to a[1] units, so a test's format is also the
                 // laid-out text.
                 formats.push_back(a);
                 std::u16string t = ReadWideText(ReadGuestU32(a[2]));
                 t.resize(std::min<size_t>(t.size(), a[1]));
                 WriteWideText(a[0], t);
                 return 0u;
             })},
        });
    }
    // A string is data, count and capacity, with the terminator counted: "ab" has count 3. An
    // empty one is three zeros, without storage.
    void MakeString(uint32_t s, const std::u16string& t) {
        if (t.empty()) return WriteWords(s, {0, 0, 0});
        const uint32_t data = AllocData(2 * uint32_t(t.size()) + 2);
        WriteWideText(data, t);
        WriteWords(s, {data, uint32_t(t.size()) + 1, uint32_t(t.size()) + 1});
    }
    void Pen(float x, float y) {
        WriteFloat(drawing + 68, x);
        WriteFloat(drawing + 72, y);
    }
    // Runs the layout; returns (total width, total height) from slots that start distinctive.
    std::pair<int32_t, int32_t> Layout(uint32_t style, std::u16string_view text, uint32_t font = kFont,
                                       uint32_t centre = 0) {
        const uint32_t totals = AllocData(8), t = AllocData(2 * uint32_t(text.size()) + 2);
        // Markers that no layout result would equal, so a test can tell totals set to 0 from
        // totals left alone.
        WriteWords(totals, {0x7E570001, 0x7E570002});
        WriteWideText(t, text);
        // Clears the drawn lines but not the record of destroyed strings, which a test checking
        // that record must clear itself.
        lines.clear();
        CallCdecl(kLayout, {drawing, style, totals, totals + 4, font, centre, t});
        return {int32_t(ReadGuestU32(totals)), int32_t(ReadGuestU32(totals + 4))};
    }
    // Widths that differ from the default 10, by character.
    std::map<char16_t, uint32_t> glyph_width;
    std::vector<DrawnLine> lines;
    std::vector<uint32_t> destroyed;
    std::vector<std::vector<uint32_t>> formats;
};

TEST_F(LayoutTest, LinesTotalsAndPen) {
    struct Row {
        const char* what;
        std::u16string text;
        float pen_x, pen_y;
        std::vector<std::u16string> drawn;
        std::pair<int32_t, int32_t> totals;
        std::vector<uint32_t> xs, ys;
    };
    // In the spaces row pen x 2.5 rounds to 2, so three glyphs end at 32, which is the total
    // width. The next line starts at x 0, and its y 1.5 + 12 = 13.5 rounds to 14. The stored pen
    // keeps the fraction and ends at 25.5.
    const Row rows[] = {
        {"two words", u"aa bb", 0, 5, {u"aa", u"bb"}, {20, 24}, {0, 0}, {5, 17}},
        {"a word cut", u"abcdef", 0, 0, {u"abc", u"def"}, {30, 24}, {0, 0}, {0, 12}},
        {"a line feed ends it", u"ab\ncd", 0, 0, {u"ab"}, {20, 12}, {0}, {0}},
        // Spaces before a break belong to the line; those left at the next line's start are skipped.
        {"spaces, pen x rounded", u"a   b", 2.5f, 1.5f, {u"a  ", u"b"}, {32, 24}, {2, 0}, {2, 14}},
        {"trailing spaces end it", u"ab  ", 0, 0, {u"ab "}, {30, 12}, {0}, {0}},
        {"words that all fit end at the text's end", u"a b", 0, 0, {u"a b"}, {30, 12}, {0}, {0}},
    };
    for (const Row& r : rows) {
        Pen(r.pen_x, r.pen_y);
        EXPECT_EQ(Layout(1, r.text), r.totals) << r.what;
        ASSERT_EQ(lines.size(), r.drawn.size()) << r.what;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, r.drawn[i]) << r.what;
            EXPECT_EQ(lines[i].args, (std::vector<uint32_t>{0x1000802, drawing, kFont, r.xs[i], r.ys[i], 0xC0110001,
                                                            0xC0110002, 0xC0110003, 0xC0110004, 1, 0}))
                << r.what << " line " << i;
        }
        // The raw word is compared, so x must be positive zero: after a layout that placed lines
        // the pen returns to the left edge wherever it started.
        EXPECT_EQ(ReadGuestU32(drawing + 68), 0u) << r.what;
        EXPECT_EQ(F(drawing + 72), r.pen_y + r.totals.second) << r.what;
        // Two temporary strings are made and destroyed for each drawn line.
        EXPECT_EQ(destroyed.size(), 2 * lines.size()) << r.what;
        destroyed.clear();
    }
}

TEST_F(LayoutTest, NothingFitsOrNothingToDo) {
    // One more than the wrap width of 35, so even an empty line cannot take this glyph. The layout
    // must stop there rather than try the same glyph again.
    glyph_width[u'W'] = 36;
    for (const auto& [what, text] : std::vector<std::pair<const char*, std::u16string>>{
             {"empty", u""}, {"first glyph too wide", u"Wa"}, {"line feed first", u"\nab"}}) {
        Pen(3.0f, 4.0f);
        // The totals are cleared to 0 even though nothing is placed, while the pen keeps its
        // position.
        EXPECT_EQ(Layout(1, text), (std::pair<int32_t, int32_t>{0, 0})) << what;
        EXPECT_TRUE(lines.empty()) << what;
        EXPECT_EQ(F(drawing + 68), 3.0f) << what;
        EXPECT_EQ(F(drawing + 72), 4.0f) << what;
    }
    // A negative clip width or height: the totals are not even cleared.
    for (uint32_t field : {60u, 64u}) {
        // One field at a time is negative and is then set back to a positive size, so the second
        // pass is decided by the height alone.
        WriteFloat(drawing + field, -1.0f);
        EXPECT_EQ(Layout(1, u"aa"), (std::pair<int32_t, int32_t>{0x7E570001, 0x7E570002}));
        EXPECT_TRUE(lines.empty());
        WriteFloat(drawing + field, 40.0f);
    }
}

TEST_F(LayoutTest, StylesFlagsAndVisibility) {
    // Style 1's flags are the base. Style 3 adds 4, style 4 adds 0x40 and style 5 adds 0x20000.
    // The last row, 0x105, has 5 in its low byte yet gets the base, so the whole word is compared.
    const std::pair<uint32_t, uint32_t> styles[] = {{1, 0x1000802}, {3, 0x1000806}, {4, 0x1000842},
                                                    {5, 0x1020802}, {2, 0x1000802}, {0x105, 0x1000802}};
    for (const auto& [style, flags] : styles) {
        Pen(0, 0);
        Layout(style, u"ab");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].args[0], flags) << style;
    }
    // Style 0 measures only, yet moves the pen.
    Pen(7.0f, 3.0f);  // the first line starts at x 7
    // "aa" runs from 7 to 27 and "bb" from 0 to 20, so the width is the furthest right edge, 27.
    // The pen y of 27 checked below is a separate sum, 3 + 24.
    EXPECT_EQ(Layout(0, u"aa bb"), (std::pair<int32_t, int32_t>{27, 24}));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(ReadGuestU32(drawing + 68), 0u);
    EXPECT_EQ(F(drawing + 72), 27.0f);
    // Lines off the frame (origin Y added; frame height 30) are counted, not drawn.
    WriteWords(frame + 172, {30});
    WriteFloat(drawing + 56, 6.0f);
    Pen(0, -18.0f);  // tops -12 (ends at 0: above), 0, 12, 24 drawn, 36 below
    // The height is 5 * 12 = 60: lines above and below the frame still count and still advance the
    // pen.
    EXPECT_EQ(Layout(1, u"aa bb cc dd ee"), (std::pair<int32_t, int32_t>{20, 60}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, u"bb");
    EXPECT_EQ(lines[2].text, u"dd");
    // The visibility test adds the origin but the y passed on does not: the second line is at pen
    // y -18 + 12 = -6, although its top in the frame is 0.
    EXPECT_EQ(lines[0].args[4], uint32_t(-6));
}

// The line's top (pen Y + origin Y) is compared unrounded: at 2^24 an f32 top would lose
// the origin's 1.0 and move across the frame's edge (or across 0 with the line height).
TEST_F(LayoutTest, LineTopIsComparedWithoutRoundingToF32) {
    struct Row {
        const char* what;
        float pen_y, origin_y, spacing_y;
        uint32_t frame_height;
        size_t drawn;
    } rows[] = {
        {"top 2^24 + 1 at a frame of that height: below", 16777216.0f, 1.0f, 0, 16777217, 0},
        {"one pixel taller frame: drawn", 16777216.0f, 1.0f, 0, 16777218, 1},
        {"top -(2^24 + 1), height 2^24 + 1: ends at 0, above", -16777216.0f, -1.0f, 16777205.0f, 480, 0},
        {"one pixel higher: drawn", -16777216.0f, 0.0f, 16777205.0f, 480, 1},
    };
    for (const Row& r : rows) {
        WriteWords(frame + 172, {r.frame_height});
        WriteFloat(drawing + 56, r.origin_y);
        WriteFloat(drawing + 48, r.spacing_y);
        Pen(0, r.pen_y);
        Layout(1, u"ab");
        EXPECT_EQ(lines.size(), r.drawn) << r.what;
    }
}

TEST_F(LayoutTest, CentringSpacingAndFonts) {
    // Slack 35 - 20 = 15 halves to 7; pen x 0.5 + 7 rounds to even: 8. An odd negative
    // slack never arises; a wider glyph row gives slack 35 - 30 = 5 -> 2, 0.5 + 2 -> 2.
    Pen(0.5f, 0);
    // The last argument asks for centring; other tests leave it at 0.
    Layout(1, u"aa", kFont, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args[3], 8u);
    Pen(0.5f, 0);
    Layout(1, u"abc", kFont, 1);
    EXPECT_EQ(lines[0].args[3], 2u);
    // Spacing: 10 + 0.5 rounds to 10, height round(2.5) = 2 + 12.
    WriteFloat(drawing + 44, 0.5f);
    WriteFloat(drawing + 48, 2.5f);
    Pen(0, 0);
    // 10.5 rounds to the even 10, so the three glyphs take 30, and one line is 2 + 12 = 14 high.
    EXPECT_EQ(Layout(0, u"abc"), (std::pair<int32_t, int32_t>{30, 14}));
    WriteFloat(drawing + 44, 1.5f);  // 11.5 -> 12 each: only two fit
    // Three glyphs would need 36 and the wrap width is 35, so "c" moves to a second line: width
    // 24, height 2 * 14 = 28.
    EXPECT_EQ(Layout(0, u"abc"), (std::pair<int32_t, int32_t>{24, 28}));
    // Spacing goes back to 0 so that the heights below are the fonts' own.
    WriteFloat(drawing + 44, 0);
    WriteFloat(drawing + 48, 0);
    // The two swappable fonts give way to the fallback (height 17) while the language
    // differs from the home language; the comparison ignores case.
    for (uint32_t font : {kSwapped, 0xF0A70004u}) {
        WriteWideText(kCurrentLanguage, u"deu");
        // The height reveals which font was measured: 17 comes from the fallback and 12 from the
        // font that was passed.
        EXPECT_EQ(Layout(0, u"a", font).second, 17);
        WriteWideText(kCurrentLanguage, u"iNt");
        EXPECT_EQ(Layout(0, u"a", font).second, 12);
    }
    WriteWideText(kCurrentLanguage, u"deu");
    // This font is neither of the two replaceable ones, so a foreign language leaves it alone.
    EXPECT_EQ(Layout(0, u"a", kFont).second, 12);
    // Glyphs without height: the line's height starts from 0, the pen Y stays.
    Pen(0, 5.0f);
    EXPECT_EQ(Layout(0, u"ab", kNoHeights), (std::pair<int32_t, int32_t>{20, 0}));
    EXPECT_EQ(F(drawing + 72), 5.0f);
    // No font: the assertion returns and the layout goes on.
    asserts.clear();
    Layout(0, u"a", 0);
    ASSERT_EQ(asserts.size(), 1u);
    // Two text addresses and a number: matching them pins down which assertion was reported, not
    // merely that there was one.
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x247028, 0x246e44, 386}));
}

// The layout's name piece: the routine's name, then the text as the caller passed it.
TEST_F(LayoutTest, NamePieceAddsTheNameAndTheText) {
    const uint32_t text = AllocData(16);
    WriteWideText(text, u"aa bb");
    PrepareCall({});
    // Lowers the stack and puts ebp inside the gap, so the piece has frame slots on both sides of
    // ebp that belong to this test.
    ctx.esp -= 0x80;
    const uint32_t ebp = ctx.esp + 0x60;
    // Arguments start at ebp + 8 and the text is the layout's seventh, so it is at 8 + 6 * 4 = 32.
    WriteGuestU32(ebp + 32, text);
    history.clear();
    const auto thrown = EnterUntilThrow(0x8c942, ebp, ctx.esp);
    // A throw with object 0 passes on the exception being handled instead of raising a new one.
    EXPECT_EQ(thrown.object, 0u);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x2471bcu);
    // The return address shows which call in the piece made this entry, so the two entries cannot
    // be mistaken for one call made twice.
    EXPECT_EQ(history[1].return_address, 0x8c95fu);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], text);
}

TEST_F(LayoutTest, WrappersFormatThenMeasureOrDraw) {
    const uint32_t format = AllocData(64), totals = AllocData(8);
    WriteWideText(format, u"aa bb");
    Pen(0, 0);
    // The variable arguments follow the format. The formatter receives a pointer to the list that
    // starts at the format, which is why 0xA1 is found one word after it.
    CallCdecl(kMeasureF, {drawing, kFont, totals, totals + 4, format, 0xA1, 0xA2});
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0][1], 4096u);
    EXPECT_EQ(ReadGuestU32(formats[0][2] + 4), 0xA1u);  // the arguments follow the format
    EXPECT_EQ(ReadWords(totals, 2), (std::vector<uint32_t>{20, 24}));
    // Measuring reports the totals and draws nothing, as style 0 does in the layout.
    EXPECT_TRUE(lines.empty());
    // Pen x is set again because the measurement above moved the pen.
    Pen(0.5f, 0);
    CallCdecl(kDrawF, {drawing, kFont, 1, format, 0xB1});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].args[0], 0x1000802u);
    EXPECT_EQ(lines[0].args[3], 8u);  // centred
    EXPECT_EQ(ReadGuestU32(formats[1][2] + 4), 0xB1u);
    // A text that fills the whole buffer is cut at 4,095 units.
    std::u16string long_text(5000, u'a');
    const uint32_t long_format = AllocData(2 * 5000 + 2);
    WriteWideText(long_format, long_text);
    // With glyphs of width 0 the wrap width cannot break the text, so the one drawn line shows the
    // length the buffer allowed.
    glyph_width[u'a'] = 0;
    Pen(0, 0);
    CallCdecl(kDrawF, {drawing, kFont, 0, long_format});
    // The lines are not cleared between the two direct calls, so this is the third record, after
    // the two from "aa bb".
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].text.size(), 4095u);
}

// ---- text natives ----

constexpr uint32_t kWrappedSize = 0x8b910, kAtPen = 0x8bab0, kTextSize = 0x8bcd0, kAdvance = 0x8cad0,
                   kAtWorldPoint = 0x8cc50;
// The first address is the table of script steps, indexed by code byte. An output parameter's step
// leaves the address of the target variable in the second. Calls to the third are recorded as log
// entries.
constexpr uint32_t kNativeTable = 0x2f5b80, kVariable = 0x2c2ee8, kLogf = 0x2f910;
// One step byte is written for each parameter, followed by the end byte that a native must also
// consume.
constexpr uint8_t kStepByte = 0x4c, kEndByte = 0x29;

// The script side: each parameter step takes the next scripted parameter.
struct NativeTest : LayoutTest {
    using Parameter = std::function<void(uint32_t local)>;
    void SetUp() override {
        LayoutTest::SetUp();
        script_object = AllocData(64);
        frame_record = AllocData(64);
        code = AllocData(64);
        result = AllocData(4);
        WriteWords(kNativeTable + 4 * kStepByte, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, script_object);
                       EXPECT_EQ(a[0], frame_record);
                       EXPECT_FALSE(parameters.empty());
                       // The EXPECT above reports a surplus step but does not stop, so this return
                       // keeps front() from being called on an empty vector.
                       if (parameters.empty()) return 0u;
                       // Copied out before the erase, which would otherwise destroy the function
                       // about to be called.
                       Parameter p = parameters.front();
                       parameters.erase(parameters.begin());
                       // Read before the step writes, so the vector holds the value the native had
                       // put into its local, its default.
                       defaults.push_back(ReadGuestU32(a[1]));
                       p(a[1]);
                       return 0u;
                   }))});
        Fake(kLogf, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logged.push_back(a);
                 return 0u;
             }));
        // The class's slot 108 is the measuring wrapper.
        const uint32_t vt = AllocData(4 * 64);
        // The wrapped-size native measures through the object's table, so the real wrapper is
        // placed there; a test can replace the slot to see the call itself.
        WriteWords(vt + 108, {kMeasureF});
        WriteWords(drawing, {vt});
        WriteWords(drawing + 40, {kFont});
        WriteWideText(0x229994, u"%s");  // the wrapper's formatter fake copies the format: see Text()
    }
    static Parameter Text(std::u16string t) {
        return [t](uint32_t s) { text_store(s, t); };
    }
    // Static because Text() has no fixture to refer to. The function is looked up when the step
    // runs, not when the parameter is built, and it holds a fixture pointer, so each test's SetUp
    // has to assign it again.
    static inline std::function<void(uint32_t, const std::u16string&)> text_store;
    Parameter Word(uint32_t v) {
        return [v](uint32_t local) { WriteGuestU32(local, v); };
    }
    // The local is left alone: the native picks up the variable's address from the global and
    // writes its result there.
    Parameter Out(uint32_t variable) {
        return [variable](uint32_t) { WriteGuestU32(kVariable, variable); };
    }
    uint32_t Run(uint32_t native, std::vector<Parameter> ps) {
        parameters = std::move(ps);
        // Sized from the member, because ps has been moved from by this point.
        std::vector<uint8_t> bytes(parameters.size(), kStepByte);
        bytes.push_back(kEndByte);
        WriteBytes(code, bytes.data(), bytes.size());
        // The code cursor is the word at +12, with the object just before it at +8.
        WriteWords(frame_record + 4, {0, script_object, code});
        // A marker, so a native that returns nothing is not mistaken for one that returns 0.
        WriteWords(result, {0x5E5E5E5E});
        defaults.clear();
        lines.clear();
        CallThiscall(native, drawing, {frame_record, result});
        // A native must read its parameters even when it then does nothing. The cursor check below
        // also requires the end byte to be consumed, or the script would continue in the wrong
        // place.
        EXPECT_TRUE(parameters.empty());
        EXPECT_EQ(ReadGuestU32(frame_record + 12), code + uint32_t(bytes.size()));
        return ReadGuestU32(result);
    }
    uint32_t script_object = 0, frame_record = 0, code = 0, result = 0;
    std::vector<Parameter> parameters;
    std::vector<uint32_t> defaults;
    std::vector<std::vector<uint32_t>> logged;
};

struct NativeTextTest : NativeTest {
    // Runs after the base SetUp because it replaces that fixture's formatter fake at the same
    // address.
    void SetUp() override {
        NativeTest::SetUp();
        text_store = [this](uint32_t s, const std::u16string& t) { MakeString(s, t); };
        // The measuring wrapper formats "%s" with the text: the formatter fake here puts the text.
        Fake(0x135f0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[2]), 0x229994u);
                 WriteWideText(a[0], ReadWideText(ReadGuestU32(a[2] + 4)));
                 return 0u;
             }));
    }
};

TEST_F(NativeTextTest, WrappedSizeMeasuresFromPenZeroAndRoundsThePenBack) {
    const uint32_t width_variable = AllocData(4), height_variable = AllocData(4);
    Pen(10.6f, 3.2f);
    Run(kWrappedSize, {Text(u"aa bb"), Out(width_variable), Out(height_variable)});
    // Measured from x 0: starting at the pen's 10.6 would have given 31.
    EXPECT_EQ(F(width_variable), 20.0f);
    EXPECT_EQ(F(height_variable), 24.0f);
    // The pen is saved for the measurement and comes back rounded to a whole number: 10.6 becomes
    // 11 and 3.2 becomes 3.
    EXPECT_EQ(F(drawing + 68), 11.0f);
    EXPECT_EQ(F(drawing + 72), 3.0f);
    EXPECT_TRUE(lines.empty());
    // The class's slot 108 is called with the pen at (0, 0) and (object, font, &w, &h, "%s", text).
    std::vector<uint32_t> measured;
    const uint32_t vt = ReadGuestU32(drawing);
    WriteWords(vt + 108, {FakeAt(Cdecl(6, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   // The pen is read inside the call, the one moment at which its temporary zeros
                   // are visible.
                   measured = {ReadGuestU32(drawing + 68), ReadGuestU32(drawing + 72), a[0], a[1], a[4]};
                   EXPECT_EQ(ReadWideText(a[5]), u"abc");
                   // A negative width checks that the integer is converted as signed; the next
                   // value is too wide for an f32 and checks the rounding of the conversion.
                   WriteWords(a[2], {uint32_t(-7)});
                   WriteWords(a[3], {0x01000001});
                   return 0u;
               }))});
    Pen(-2.5f, 6.5f);
    Run(kWrappedSize, {Text(u"abc"), Out(width_variable), Out(height_variable)});
    EXPECT_EQ(measured, (std::vector<uint32_t>{0, 0, drawing, kFont, 0x229994}));
    EXPECT_EQ(F(width_variable), -7.0f);
    EXPECT_EQ(F(height_variable), 16777216.0f);  // 2^24 + 1 as f32
    EXPECT_EQ(F(drawing + 68), -2.0f);            // ties to even
    EXPECT_EQ(F(drawing + 72), 6.0f);
    WriteWords(vt + 108, {kMeasureF});
    // No font: parameters read, pen and outputs untouched.
    WriteWords(drawing + 40, {0});
    WriteWords(width_variable, {0xAAAA0001});
    Pen(10.6f, 3.2f);
    // Run still checks that the three parameters were consumed, although without a font none of
    // them is used.
    Run(kWrappedSize, {Text(u"aa"), Out(width_variable), Word(0)});
    EXPECT_EQ(ReadGuestU32(width_variable), 0xAAAA0001u);
    EXPECT_EQ(F(drawing + 68), 10.6f);  // not even rounded
    EXPECT_TRUE(asserts.empty());
}

TEST_F(NativeTextTest, TextSizeSumsWidthsAndTakesTheTallest) {
    const uint32_t w = AllocData(4), h = AllocData(4);
    glyph_width[u'W'] = 23;
    Run(kTextSize, {Text(u"aWa"), Out(w), Out(h)});
    // 10 + 23 + 10 = 43, more than the wrap width of 35: this native does not wrap.
    EXPECT_EQ(F(w), 43.0f);
    EXPECT_EQ(F(h), 12.0f);
    WriteWords(drawing + 40, {kFallback});  // the fallback's glyphs are 17 high
    Run(kTextSize, {Text(u"ab"), Out(w), Out(h)});
    EXPECT_EQ(F(h), 17.0f);
    // A swappable font in another language is measured as it is: no replacement here.
    WriteWords(drawing + 40, {kSwapped});
    WriteWideText(kCurrentLanguage, u"deu");
    Run(kTextSize, {Text(u"ab"), Out(w), Out(h)});
    EXPECT_EQ(F(h), 12.0f);
    // The font word of the object must also stay, since the at-pen native does change it in the
    // same situation.
    EXPECT_EQ(ReadGuestU32(drawing + 40), kSwapped);
    Run(kTextSize, {Text(u""), Out(w), Out(h)});
    EXPECT_EQ(F(w), 0.0f);
    EXPECT_EQ(F(h), 0.0f);
    WriteWords(drawing + 40, {0});
    WriteWords(w, {0xAAAA0002});
    Run(kTextSize, {Text(u"a"), Out(w), Out(h)});
    EXPECT_EQ(ReadGuestU32(w), 0xAAAA0002u);
    // One entry for the whole test: the empty text above is a valid request and is not logged, the
    // missing font is.
    EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{{frame_record, 0x247090}}));
}

TEST_F(NativeTextTest, AnEmptiedTextParameterIsTheEmptyText) {
    // A string emptied with its storage kept (count 0): its old characters are not the text.
    const uint32_t stale = AllocData(16);
    WriteWideText(stale, u"aWa");
    // The data pointer is still valid and still leads to "aWa", so code that looks at the pointer
    // and not at the count would measure 43.
    const Parameter emptied = [this, stale](uint32_t s) { WriteWords(s, {stale, 0, 8}); };
    const uint32_t w = AllocData(4), h = AllocData(4);
    Run(kTextSize, {emptied, Out(w), Out(h)});
    EXPECT_EQ(F(w), 0.0f);
    EXPECT_EQ(F(h), 0.0f);
    // Empty text still produces a drawer call, with the shared empty text in place of the old
    // storage.
    Run(kAtPen, {emptied, Word(0)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text_address, kEmptyText);
    // A step that writes nothing leaves the string as the native cleared it: empty, over
    // a stack that held other words.
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0xEEEEEEEE);
    // The step writes nothing, so the native's own clearing decides. Without it the string's words
    // would be the 0xEEEEEEEE left on the stack, taken as a pointer and a count.
    Run(kAtPen, {[](uint32_t) {}, Word(0)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text_address, kEmptyText);
}

TEST_F(NativeTextTest, AtPenDrawsOneLineAndMaySwapTheFont) {
    Pen(4.5f, 7.6f);
    WriteWords(drawing + 80, {4});
    Run(kAtPen, {Text(u"hi"), Word(0xF1A6)});
    EXPECT_EQ(defaults, (std::vector<uint32_t>{0, 0}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, u"hi");
    // Style 4 gives 0x1000842, the pen 4.5 rounds to the even 4 and 7.6 to 8, and the second
    // parameter arrives as the last word. The stored pen keeps its fraction.
    EXPECT_EQ(lines[0].args, (std::vector<uint32_t>{0x1000842, drawing, kFont, 4, 8, 0xC0110001, 0xC0110002,
                                                    0xC0110003, 0xC0110004, 1, 0xF1A6}));
    EXPECT_EQ(F(drawing + 68), 4.5f);
    // A swappable font in another language: the object's own font becomes the fallback.
    WriteWords(drawing + 40, {kSwapped});
    WriteWideText(kCurrentLanguage, u"deu");
    Run(kAtPen, {Text(u""), Word(0)});
    // The replacement is written into the object and so outlasts this call, unlike in the layout,
    // where the font is an argument.
    EXPECT_EQ(ReadGuestU32(drawing + 40), kFallback);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args[2], kFallback);
    // A replacement that leaves no font: the assertion returns and the line is drawn.
    WriteWords(drawing + 40, {kSwapped});
    // The fallback itself is 0, so the font disappears during the replacement, after the check for
    // a missing font has passed. That path asserts and goes on.
    WriteWords(drawing + 108, {0});
    Run(kAtPen, {Text(u"x"), Word(0)});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x247028, 0x246e44, 1109}));
    EXPECT_EQ(lines.size(), 1u);
    // No font from the start takes the other path: a log entry and no line.
    WriteWords(drawing + 40, {0});
    Run(kAtPen, {Text(u"x"), Word(0)});
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{{frame_record, 0x247030}}));
}

TEST_F(NativeTextTest, AdvanceMovesThePen) {
    // Style 0 with a new line: only the new-line step.
    WriteWords(drawing + 80, {0});
    Pen(5.0f, 10.0f);
    WriteFloat(drawing + 84, 6.5f);
    Run(kAdvance, {Text(u"aa"), Word(1)});
    // The new-line flag defaults to 1, so a script that leaves it out moves to the next line.
    EXPECT_EQ(defaults[1], 1u);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(F(drawing + 68), 0.0f);
    // Pen y grows by the stored line height, 10 + 6.5, and the stored height is then reset for the
    // next line. The text is not measured in this style.
    EXPECT_EQ(F(drawing + 72), 16.5f);
    EXPECT_EQ(ReadGuestU32(drawing + 84), 0u);
    // One line, drawn centred by +92 bit 0, then a new line: pen Y moves twice.
    WriteWords(drawing + 80, {1});
    // Bit 0 is set among other bits, so it must be picked out by itself.
    WriteWords(drawing + 92, {0xFFFFFFF1});
    Pen(0.0f, 10.0f);
    Run(kAdvance, {Text(u"aa"), Word(1)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args[3], 7u);  // centred: (35 - 20) / 2
    // 10 + 12 from the layout + 12 from the new-line step, which adds the height the line had just
    // stored, gives 34.
    EXPECT_EQ(F(drawing + 72), 34.0f);
    EXPECT_EQ(F(drawing + 68), 0.0f);
    // Without the new line the pen X moves by the width and +84 keeps the tallest.
    WriteFloat(drawing + 84, 30.0f);
    Pen(0.0f, 0.0f);
    Run(kAdvance, {Text(u"aa"), Word(0)});
    EXPECT_EQ(F(drawing + 68), 20.0f);
    // The stored height is a maximum: 30 stays over a 12 high text, while the 3 set below is
    // raised to 12.
    EXPECT_EQ(F(drawing + 84), 30.0f);
    WriteFloat(drawing + 84, 3.0f);
    Pen(0.0f, 0.0f);
    Run(kAdvance, {Text(u"aa"), Word(0)});
    EXPECT_EQ(F(drawing + 84), 12.0f);
}

TEST_F(NativeTextTest, AtWorldPointProjectsOrNot) {
    const uint32_t renderer = AllocData(16), rvt = AllocData(4 * 64);
    WriteWords(renderer, {rvt});
    WriteWords(drawing + 128, {renderer});
    uint32_t projects = 0;
    std::vector<uint32_t> point;
    // The arguments are the frame, the point's address, addresses for x and y, and 0. The fake
    // fills x and y even when it reports failure, so a native that ignored the answer would be
    // caught moving the pen.
    WriteWords(rvt + 128, {FakeAt(Stdcall(5, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, renderer);
                   EXPECT_EQ(a[0], frame);
                   EXPECT_EQ(a[4], 0u);
                   point = ReadWords(a[1], 3);
                   WriteFloat(a[2], 4.0f);  // the wrap width counts from x 0
                   WriteFloat(a[3], 50.0f);
                   return projects;
               }))});
    // The low bits are set so that a point passed through any arithmetic would no longer match.
    auto point_param = [this](uint32_t local) { WriteWords(local, {0x3F800001, 0x40000002, 0x40400003}); };
    WriteWords(drawing + 80, {1});
    Pen(1.0f, 2.0f);
    EXPECT_EQ(Run(kAtWorldPoint, {Text(u"aa"), point_param, Word(1)}), 0u);
    EXPECT_EQ(defaults[2], 1u);  // the new-line flag's default
    EXPECT_EQ(point, (std::vector<uint32_t>{0x3F800001, 0x40000002, 0x40400003}));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(F(drawing + 68), 1.0f);
    EXPECT_EQ(F(drawing + 72), 2.0f);
    // Not 1, so the test sees that the renderer's answer is returned whole and not reduced to a
    // yes or no.
    projects = 0x70;
    WriteFloat(drawing + 84, 0);
    EXPECT_EQ(Run(kAtWorldPoint, {Text(u"aa"), point_param, Word(1)}), 0x70u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args[3], 4u);
    EXPECT_EQ(lines[0].args[4], 50u);
    // The pen goes back to the projected x and not to 0, and y moves by one line height, 50 + 12 =
    // 62.
    EXPECT_EQ(F(drawing + 68), 4.0f);
    EXPECT_EQ(F(drawing + 72), 62.0f);
    EXPECT_EQ(ReadGuestU32(drawing + 84), 0u);
    // Style 0: nothing drawn, the pen stays.
    WriteWords(drawing + 80, {0});
    Pen(1.0f, 2.0f);
    // The result still reports the projection although nothing is drawn.
    EXPECT_EQ(Run(kAtWorldPoint, {Text(u"aa"), point_param, Word(1)}), 0x70u);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(F(drawing + 68), 1.0f);
    WriteWords(drawing + 40, {0});
    Run(kAtWorldPoint, {Text(u"aa"), point_param, Word(1)});
    EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{{frame_record, 0x2472c8}}));
}

// The native's unwind funclet adds its name and the script location, then throws again
// from its own last bytes (the text-size native follows at 0x8ce10).
TEST_F(NativeTextTest, AtWorldPointUnwindFuncletRethrowsFromItsEnd) {
    constexpr uint32_t kUnwind = 0x8cdc4, kNext = 0x8ce10, kGuardFrame = 0x03E00100;
    const uint32_t record = AllocData(16), node = AllocData(128);
    // The record holds the node at +4, the object at +8 and the code cursor at +12. The node's
    // code starts at 0x00C0DE00, so the script location is the difference, 0x40.
    WriteWords(record + 4, {node, 0x0B1EC700, 0x00C0DE40});
    WriteWords(node + 72, {0x00C0DE00});
    // ebp + 8 is the native's first argument, the frame record, through which the funclet finds
    // the location.
    WriteGuestU32(kGuardFrame + 8, record);
    // The name of an object is faked as its address with some bits flipped, so a test can compute
    // which object was named.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x5A000000u; }));
    Fake(kHistoryAppend, Recorder(4, &history));
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(kUnwind, kGuardFrame, kGuardFrame - 0x60);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x247298u);
    EXPECT_EQ(history[1].args[3], 0x40u);
    EXPECT_EQ(t.object, 0u);
    // The throw must return to an address after the second history call but no later than the next
    // routine's start, which places it in the funclet's own last bytes.
    EXPECT_GT(t.return_address, history[1].return_address);
    EXPECT_LE(t.return_address, kNext);
}

// Every name piece of the file adds its own routine's name text; those of the script
// natives then add the script location too.
TEST_F(NativeTextTest, EachNamePieceAddsItsOwnName) {
    constexpr uint32_t kGuardFrame = 0x03E00100;
    const uint32_t record = AllocData(16), node = AllocData(128), text = AllocData(8);
    WriteWords(record + 4, {node, 0x0B1EC700, 0x00C0DE40});
    WriteWords(node + 72, {0x00C0DE00});
    WriteGuestU32(kGuardFrame + 8, record);
    // One guard frame serves all the pieces: script natives read the record at ebp + 8, and the
    // layout's piece reads its text here.
    WriteGuestU32(kGuardFrame + 32, text);
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x5A000000u; }));
    Fake(kHistoryAppend, Recorder(4, &history));
    const struct {
        uint32_t entry, name;
        bool location;
    } pieces[] = {{0x8b8e8, 0x246f98, false}, {0x8c942, 0x2471bc, false}, {0x8c9fd, 0x2471e8, false},
                  {0x8cab3, 0x247218, false}, {0x8ba91, 0x246fc4, false}, {0x8bc7d, 0x246fec, true},
                  {0x8be81, 0x247064, true},  {0x8cc05, 0x247248, true},  {0x8cdc4, 0x247298, true},
                  {0x8c470, 0x2470b4, true}};
    // The pieces run one after another in the same frame, with the history cleared each time so
    // that the entry counts belong to one piece.
    for (const auto& p : pieces) {
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(p.entry, kGuardFrame, kGuardFrame - 0x60);
        EXPECT_EQ(t.object, 0u) << std::hex << p.entry;
        ASSERT_GE(history.size(), 1u) << std::hex << p.entry;
        EXPECT_EQ(history[0].args[0], 0x229994u) << std::hex << p.entry;
        EXPECT_EQ(history[0].args[1], p.name) << std::hex << p.entry;
        if (p.location) {
            ASSERT_EQ(history.size(), 2u) << std::hex << p.entry;
            // The format, the object's name, the node's name and the offset 0x40 of the code
            // cursor.
            EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, 0x0B1EC700 ^ 0x5A000000u, node ^ 0x5A000000u,
                                                              0x40}))
                << std::hex << p.entry;
        } else {
            // Only the layout's piece adds a second line: the text it was laying out.
            EXPECT_EQ(history.size(), p.entry == 0x8c942 ? 2u : 1u) << std::hex << p.entry;
        }
    }
}

// ---- the actor view native ----

constexpr uint32_t kActorView = 0x8bed0, kActorViewFinish = 0x8c3ff;

// Calls from the renderer, the interface and the faked routines go into one list, so their order
// relative to one another can be checked. Each entry is identified by a routine address or by an
// object tag plus a slot offset.
struct ActorViewTest : NativeTest {
    struct Op {
        uint32_t what;
        std::vector<uint32_t> args;
    };
    void SetUp() override {
        NativeTest::SetUp();
        WriteFloat(0x22f338, 1.75f);   // k1: radius factor
        WriteFloat(0x240324, 0.625f);  // k2: height factor
        WriteFloat(0x22f760, 0.01f);
        for (uint32_t i = 0; i < 12; ++i) WriteWords(0x2c51a8 + 4 * i, {0x1D000000 + i});
        view_actor = AllocData(2600);
        // The native changes this float and the mode word at +2524 for the duration of the view.
        // They start with values that differ from what it writes, so both the change and the
        // restoration show.
        WriteFloat(view_actor + 1400, 75.0f);
        WriteWords(view_actor + 2524, {3});
        WriteWords(viewport + 48, {view_actor});
        WriteWords(frame, {viewport});
        // The pairs are byte offset and number of stack words. The count matters because the
        // callee removes its arguments, so a wrong one would leave the stack pointer off.
        renderer = Recording(0x5E000000, {{104, 8}, {124, 4}, {112, 0}});
        WriteWords(drawing + 128, {renderer});
        WriteWords(viewport + 92, {Recording(0xD0000000, {{252, 0}, {340, 2}, {284, 1}, {180, 1}, {296, 0}, {256, 0}})});
        new_frame = AllocData(364);
        actor = AllocData(2400);
        WriteWords(actor + 772, {0, 0x77, 0x99});  // +780 set: something to render
        WriteFloat(actor + 988, 8.0f);
        WriteFloat(actor + 992, 40.0f);
        WriteFloat(actor + 620, 100.0f);
        WriteFloat(actor + 624, 200.0f);
        WriteFloat(actor + 628, 300.0f);
        WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
        WriteWords(actor + 756, {0x7});
        WriteWords(actor + 916, {0xFFFF});
        WriteWords(actor + 40, {0xF});
        // A class outside actor2480, and actor2480's record; neither has a parent.
        const uint32_t other_class = AllocData(64), actor2480_class = AllocData(64);
        // The word at +40 links a class to its parent. With 0 here the actor's class is not
        // related to actor2480, so the cast fails until a test sets the link.
        WriteWords(other_class + 40, {0});
        WriteWords(actor2480_class + 40, {0});
        WriteWords(actor + 36, {other_class});
        WriteWords(0x448bbc, {actor2480_class});
        FakeMany({
            {0x6a0c0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 for (uint32_t i = 0; i < 3; ++i)
                     if (!(std::fabs(F(c->ecx + 4 * i)) < F(0x22f760))) return 0u;
                 return 1u;
             })},
            {0x7caf0, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The point and rotation are written even when the answer is 0, so a native that
                 // used them without checking would place its camera around (1, 2, 3).
                 ops.push_back({0x7caf0, a});
                 WriteWords(a[1], {FloatBits(1.0f), FloatBits(2.0f), FloatBits(3.0f)});
                 WriteWords(a[2], {0x4444, 0x5555, 0x6666});
                 return frame_found;
             })},
            {0x1c7b0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Returns a marker in the first word of the result, which the turning fake then
                 // requires: this ties the two calls together.
                 ops.push_back({0x1c7b0, {c->ecx, ReadGuestU32(a[1]), ReadGuestU32(a[1] + 4), ReadGuestU32(a[1] + 8)}});
                 WriteWords(a[0], {0xF4A4E000});
                 return a[0];
             })},
            {0x1c3b0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Turned: (y, x, z) doubled, so the test sees the turn.
                 EXPECT_EQ(ReadGuestU32(a[1]), 0xF4A4E000u);
                 // The three components are read before any is written, so the result may be
                 // stored over the input.
                 const float x = F(c->ecx), y = F(c->ecx + 4), z = F(c->ecx + 8);
                 ops.push_back({0x1c3b0, {FloatBits(x), FloatBits(y), FloatBits(z)}});
                 WriteWords(a[0], {FloatBits(2 * y), FloatBits(2 * x), FloatBits(2 * z)});
                 return a[0];  // the turned vector's address, as the routine returns it
             })},
            // a += b, a copy of a into the result; (result, b), pops 8.
            {0x1be80, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 12; i += 4) {
                     WriteGuestU32(c->ecx + i, FloatBits(F(c->ecx + i) + F(a[1] + i)));
                     WriteGuestU32(a[0] + i, ReadGuestU32(c->ecx + i));
                 }
                 return a[0];
             })},
            {0x2e1b0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Records the direction and returns a fixed rotation, which the tests then look
                 // for in the arguments of the new frame.
                 ops.push_back({0x2e1b0, ReadWords(c->ecx, 3)});
                 WriteWords(a[0], {0x0A0B0001, 0x0A0B0002, 0});
                 return a[0];
             })},
            {0x83b70, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Takes the field of view as it is at the moment of the call, which shows whether
                 // it had been restored before the frame was recomputed.
                 ops.push_back({0x83b70, {c->ecx, ReadGuestU32(view_actor + 1400)}});
                 return 0u;
             })},
            {0x2f8b0, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logged.push_back(a);
                 return 0u;
             })},
            {0x36b10, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) { return 0x9A7E0000u; })},
        });
    }
    // An object whose slots (byte offset, words) record and, for slot 104, give the new frame.
    uint32_t Recording(uint32_t tag, std::vector<std::pair<uint32_t, int>> slots) {
        // 128 entries cover offsets up to 508; the interface uses slot 340, beyond a table of 64.
        const uint32_t o = AllocData(16), vt = AllocData(4 * 128);
        WriteWords(o, {vt});
        for (auto [offset, words] : slots)
            WriteWords(vt + offset, {FakeAt(Stdcall(words, [this, tag, offset = offset](GuestContext* c, const std::vector<uint32_t>& a) {
                           ops.push_back({tag + offset, a});
                           // A snapshot at the render call, since the native restores these five
                           // words before it returns and a later read would not show them changed.
                           if (tag + offset == 0x5E000000 + 124)
                               during_render = {ReadGuestU32(actor + 756), ReadGuestU32(actor + 916),
                                                ReadGuestU32(actor + 40), ReadGuestU32(view_actor + 2524),
                                                ReadGuestU32(view_actor + 1400)};
                           return offset == 104 ? new_frame : 0u;
                       }))});
        return o;
    }
    Parameter Vector(uint32_t a, uint32_t b, uint32_t c) {
        return [this, a, b, c](uint32_t local) { WriteWords(local, {a, b, c}); };
    }
    void RunView(uint32_t actor_param, std::array<uint32_t, 3> camera, std::array<uint32_t, 3> rotation, uint32_t clear) {
        ops.clear();
        // The order is the actor, x, y, width, height, camera position, rotation, field of view
        // and the clear flag.
        Run(kActorView, {Word(actor_param), Word(11), Word(22), Word(33), Word(44),
                         Vector(camera[0], camera[1], camera[2]), Vector(rotation[0], rotation[1], rotation[2]),
                         Word(60), Word(clear)});
    }
    // Gives the first matching call, or null. The pointer leads into ops, which the next RunView
    // clears, so look it up again after each run.
    const Op* Find(uint32_t what) {
        for (auto& o : ops)
            if (o.what == what) return &o;
        return nullptr;
    }
    uint32_t view_actor = 0, renderer = 0, new_frame = 0, actor = 0, frame_found = 0;
    std::vector<Op> ops;
    std::vector<uint32_t> during_render;
};

TEST_F(ActorViewTest, GivenCameraIsUsedAndEverythingIsPutBack) {
    RunView(actor, {FloatBits(5.0f), 0, 0}, {0, 0, 0}, 1);
    // The entries for the two vectors are compared with themselves, so they assert nothing about
    // those locals. The field of view defaults to 90 and the clear flag to 1.
    EXPECT_EQ(defaults, (std::vector<uint32_t>{0, 0, 0, 0, 0, defaults[5], defaults[6], 90, 1}));
    // A camera x of 5 is enough to count as given, so the actor is not asked for a default view
    // point.
    EXPECT_EQ(Find(0x7caf0), nullptr);
    const Op* make = Find(0x5E000000 + 104);
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(make->args.begin(), make->args.begin() + 7),
              (std::vector<uint32_t>{viewport, FloatBits(5.0f), 0, 0, 0, 0, 0}));
    // The frame stores the size before the position, the reverse of the parameter order.
    EXPECT_EQ(ReadWords(new_frame + 168, 4), (std::vector<uint32_t>{33, 44, 11, 22}));
    // The order of the drawing calls, with the clear.
    std::vector<uint32_t> order;
    // Keeps the calls with an object tag; faked routines have small addresses and fall below both
    // limits.
    for (auto& o : ops)
        if (o.what >= 0xD0000000 || o.what >= 0x5E000000) order.push_back(o.what);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x5E000000 + 104, 0xD0000000 + 252, 0xD0000000 + 340, 0xD0000000 + 284,
                                            0xD0000000 + 180, 0x5E000000 + 124, 0xD0000000 + 296, 0xD0000000 + 256,
                                            0x5E000000 + 112}));
    const Op* identity = Find(0xD0000000 + 340);
    EXPECT_EQ(identity->args[0], frame);
    EXPECT_EQ(ReadWords(identity->args[1], 12), ReadWords(0x2c51a8, 12));
    EXPECT_EQ(Find(0x5E000000 + 124)->args, (std::vector<uint32_t>{new_frame, actor, 1, 1}));
    // For the render +756 is 2, bit 0x200 is cleared at +916 and bit 2 at +40, the mode is 6 and
    // the field of view is the parameter's 60.
    EXPECT_EQ(during_render, (std::vector<uint32_t>{2, 0xFDFF, 0xD, 6, FloatBits(60.0f)}));
    EXPECT_EQ(ReadGuestU32(actor + 756), 7u);
    EXPECT_EQ(ReadGuestU32(actor + 916), 0xFFFFu);
    EXPECT_EQ(ReadGuestU32(actor + 40), 0xFu);
    EXPECT_EQ(ReadGuestU32(view_actor + 2524), 3u);
    EXPECT_EQ(F(view_actor + 1400), 75.0f);
    ASSERT_FALSE(ops.empty());
    // The frame and the view actor are shared with the rest of the scene, so the frame is
    // recomputed after 75 has been put back.
    EXPECT_EQ(ops.back().args, (std::vector<uint32_t>{frame, FloatBits(75.0f)}));  // own frame recomputed last
    // Bits that were clear stay clear; clear flag 0 skips slot 180.
    WriteWords(actor + 916, {0x1});
    WriteWords(actor + 40, {0x0});
    RunView(actor, {FloatBits(5.0f), 0, 0}, {0, 0, 0}, 0);
    EXPECT_EQ(Find(0xD0000000 + 180), nullptr);
    // The old bits are restored, not simply set: an actor without them must not gain them.
    EXPECT_EQ(ReadGuestU32(actor + 916), 0x1u);
    EXPECT_EQ(ReadGuestU32(actor + 40), 0u);
}

// Only the low 16 bits of each rotation component count: with a zero position the camera
// is placed by default exactly when all three are zero there.
TEST_F(ActorViewTest, RotationCountsAsZeroByItsLow16Bits) {
    // 0x10000 and 0xFFFF0000 have zero low halves and count as zero, while 0x8000 does not. The
    // placed rows put such a value in each component in turn, as do the rows with one non-zero low
    // half.
    const struct {
        std::array<uint32_t, 3> rotation;
        bool placed;
    } rows[] = {{{0x10000, 0, 0}, true},  {{0, 0x10000, 0}, true},      {{0, 0, 0xFFFF0000}, true},
                {{1, 0, 0}, false},       {{0, 0x8000, 0x10000}, false}, {{0x20000, 0, 0xFFFF}, false},
                {{0x8000, 0, 0}, false},  {{0, 1, 0}, false},           {{0, 0, 0x8000}, false}};
    for (const auto& r : rows) {
        RunView(actor, {0, 0, 0}, r.rotation, 1);
        EXPECT_EQ(Find(0x7caf0) != nullptr, r.placed) << std::hex << r.rotation[0] << " " << r.rotation[1] << " "
                                                      << r.rotation[2];
        const Op* make = Find(0x5E000000 + 104);
        ASSERT_NE(make, nullptr);
        // A rotation that is used goes to the frame unmasked: 0x20000 arrives as 0x20000, high
        // bits included.
        if (!r.placed)
            EXPECT_EQ(std::vector<uint32_t>(make->args.begin() + 4, make->args.begin() + 7),
                      std::vector<uint32_t>(r.rotation.begin(), r.rotation.end()));
    }
}

TEST_F(ActorViewTest, DefaultCameraFromTheActor) {
    // Rotation 65536 has zero low bits: the default camera. No frame 6: the target is the
    // actor's location raised by k2 * height, turned by the actor's rotation.
    RunView(actor, {0, 0, 0}, {65536, 0x20000, 0}, 1);
    ASSERT_NE(Find(0x7caf0), nullptr);
    EXPECT_EQ(Find(0x7caf0)->args[0], 6u);
    EXPECT_EQ(Find(0x1c7b0)->args, (std::vector<uint32_t>{0x2c51a8, 0x1111, 0x2222, 0x3333}));
    // The offset lies along x with length 1.75 * 8 = 14, the radius times its factor.
    EXPECT_EQ(Find(0x1c3b0)->args, (std::vector<uint32_t>{FloatBits(float(8.0 * 1.75f)), 0, 0}));
    const float tz = float(300.0 + double(0.625f) * 40.0f);
    // camera = target + (0, 28, 0); the rotator gets target - camera.
    const Op* make = Find(0x5E000000 + 104);
    // The turning fake swaps x and y and doubles, so (14, 0, 0) becomes (0, 28, 0) and the camera
    // is at y 200 + 28 = 228. The height is 300 + 0.625 * 40 = 325.
    EXPECT_EQ(std::vector<uint32_t>(make->args.begin() + 1, make->args.begin() + 7),
              (std::vector<uint32_t>{FloatBits(100.0f), FloatBits(228.0f), FloatBits(tz), 0x0A0B0001, 0x0A0B0002, 0}));
    EXPECT_EQ(Find(0x2e1b0)->args, (std::vector<uint32_t>{0, FloatBits(-28.0f), 0}));
    // Frame 6 found: the target is its point; the turn uses its pitch, the actor's yaw, roll 0.
    frame_found = 1;
    RunView(actor, {0, 0, 0}, {0, 0, 0}, 1);
    // The pitch 0x4444 comes from the found frame and the yaw 0x2222 from the actor. The frame's
    // own yaw and roll, 0x5555 and 0x6666, must not appear.
    EXPECT_EQ(Find(0x1c7b0)->args, (std::vector<uint32_t>{0x2c51a8, 0x4444, 0x2222, 0}));
    make = Find(0x5E000000 + 104);
    EXPECT_EQ(make->args[1], FloatBits(1.0f));
    // The found point's y of 2 plus the turned offset of 28.
    EXPECT_EQ(make->args[2], FloatBits(30.0f));
    // An actor2480 uses its own offset vector.
    const uint32_t actor_class = ReadGuestU32(0x448bbc);
    // Links the actor's class to actor2480, so the cast now succeeds and the vector at +2160
    // replaces the one computed from the radius.
    WriteWords(ReadGuestU32(actor + 36) + 40, {actor_class});
    WriteWords(actor + 2160, {FloatBits(0.5f), FloatBits(1.5f), FloatBits(2.5f)});
    RunView(actor, {0, 0, 0}, {0, 0, 0}, 1);
    EXPECT_EQ(Find(0x1c3b0)->args, (std::vector<uint32_t>{FloatBits(0.5f), FloatBits(1.5f), FloatBits(2.5f)}));
}

// Entered at the restore of the view actor's mode word, with the frame, ebx (the view actor)
// and esi (the object) as the native leaves them: the rest runs and the native returns.
TEST_F(ActorViewTest, FinishingEntryRestoresAndReturns) {
    ops.clear();
    PrepareCall({0xF4A30001, 0xF4A30002});
    // The native removes its return address, 4 bytes, and its two arguments, 8 bytes. The word at
    // fs:0 heads the exception handler chain and must be the same again afterwards.
    const uint32_t return_esp = ctx.esp + 4 + 8, chain = ReadGuestU32(ctx.fs_base);
    // The registers a callee must preserve, taken before the test loads ebx and esi for the entry
    // in the middle of the routine.
    const uint32_t ebx = ctx.ebx, esi = ctx.esi, edi = ctx.edi, ebp = ctx.ebp;
    // Sets up the guard frame that the native's own beginning would have made, so that the normal
    // exit has something to unlink and restore from.
    guest::GuardFrameEnter(&ctx, 0x19f410, 0x150 - 0xC);
    WriteGuestU32(ctx.ebp - 0x144, 0x51);              // the saved mode word
    WriteGuestU32(ctx.ebp - 0x50, FloatBits(47.5f));   // the saved field of view
    // Differs from the saved 0x51, so the restoration is visible.
    WriteWords(view_actor + 2524, {6});
    ctx.ebx = view_actor;
    ctx.esi = drawing;
    LookupGuestFunction(kActorViewFinish)(&ctx);
    EXPECT_EQ(ReadGuestU32(view_actor + 2524), 0x51u);
    EXPECT_EQ(F(view_actor + 1400), 47.5f);
    std::vector<uint32_t> order;
    for (auto& o : ops) order.push_back(o.what);
    // The last three steps in their order: the interface's slot 256, the renderer's slot 112, then
    // the recomputation of the frame.
    EXPECT_EQ(order, (std::vector<uint32_t>{0xD0000000 + 256, 0x5E000000 + 112, 0x83b70}));
    EXPECT_EQ(ops.back().args, (std::vector<uint32_t>{frame, FloatBits(47.5f)}));
    EXPECT_EQ(ctx.esp, return_esp);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}), (std::vector<uint32_t>{ebx, esi, edi, ebp}));
}

// The actor view's rethrow funclet is 29 bytes (its name funclet follows at 0x8c470): both
// its slots lie more than 128 bytes below ebp and its throw returns at its end.
TEST_F(ActorViewTest, RethrowFuncletUsesItsFarSlots) {
    const uint32_t ebp = kStackTop - 0x200;
    // a word of its own in every frame slot, so that a neighbouring slot shows
    for (uint32_t off = 4; off <= 0x150; off += 4) WriteGuestU32(ebp - off, 0x7E480000 + off);
    GuestThrowReachedHost t = EnterUntilThrow(0x8c453, ebp, ebp - 0x180);
    // The offset 0x84 is 132, past the -128 that a one-byte displacement reaches, so these slots
    // need the longer instruction form.
    EXPECT_EQ(t.object, ebp - 0x84);
    // The value comes from ebp - 0x88 and is copied to ebp - 0x84, whose address is thrown. Each
    // slot was filled with its own offset, so the word itself tells where it was read.
    EXPECT_EQ(ReadGuestU32(ebp - 0x84), 0x7E480088u);  // the caught value, from its own slot
    EXPECT_EQ(t.throw_info, 0x26950cu);
    // 0x8c453 plus 29 bytes is 0x8c470: the throw is the funclet's last instruction.
    EXPECT_EQ(t.return_address, 0x8c470u);
}

TEST_F(ActorViewTest, NothingToRenderIsLogged) {
    RunView(0, {0, 0, 0}, {0, 0, 0}, 1);
    // The word at +780 becomes 0: the actor exists but has nothing to render, which is logged with
    // a different text from the missing actor.
    WriteWords(actor + 772, {0, 0x77, 0});
    RunView(actor, {0, 0, 0}, {0, 0, 0}, 1);
    // The first entry's last word is compared with itself and so left open. The second must be the
    // faked name of the actor.
    EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{{ReadGuestU32(0x296190), 796, 0x247148, logged[0][3]},
                                                          {ReadGuestU32(0x296190), 796, 0x2470f0, 0x9A7E0000}}));
    EXPECT_TRUE(ops.empty());
    // The native gave up before changing the view actor.
    EXPECT_EQ(F(view_actor + 1400), 75.0f);
}

}  // namespace TW_TEST_FILE_ID
