// The tile at a world point against the model of its description (tile_at_point_model.h) on
// random points, views, sizes and modes and on inputs that separate the depth's order of
// sums and the near test's tie (the depth and near test, the projection slot's arguments,
// the tile's position, size and depth, the projected or unit scale, and the memory the call
// leaves alone), the near limit's edge rows, a failed projection, and the two secondary
// entries entered with the frame laid out by hand.
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "frames_trees_calls.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"
#include "tile_at_point_model.h"

namespace TW_TEST_FILE_ID {

using frames_trees_tests::CallsAsModelled;
using frames_trees_tests::SeenCall;
using models::frames_trees::ModelledCallee;
using models::frames_trees::ModelledRun;
using models::frames_trees::TileProjection;

constexpr uint32_t kTile = 0x163610, kTileDepth = 0x16362a, kTileColourWord1 = 0x1636ee;
constexpr uint32_t kNearFactor = 0x2590c4, kUnitScale = 0x22f1d4, kHalf = 0x22f334;

float F(double v) { return static_cast<float>(v); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class TileTest : public EngineFixture {
protected:
    float near_factor = 0.8125f, unit = 1.0009766f, half = 0.4995117f;
    uint32_t renderer = 0, frame = 0, owner = 0, viewer = 0, tiles = 0, texture = 0, point = 0, colour = 0;
    // What the projection slot answers: its result, x, y, and the radius word it leaves (0:
    // untouched).
    uint32_t project_result = 1;
    float project_x = 0, project_y = 0;
    uint32_t project_radius = 0;
    std::vector<SeenCall> calls;
    std::vector<uint32_t> return_addresses;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kNearFactor, near_factor);
        WriteFloat(kUnitScale, unit);
        WriteFloat(kHalf, half);
        // Each record with a word of room either side, for the check of what the call leaves alone.
        renderer = AllocData(16 + 8) + 4, frame = AllocData(364 + 8) + 4, owner = AllocData(128 + 8) + 4,
        viewer = AllocData(2600 + 8) + 4, tiles = AllocData(16 + 8) + 4, texture = AllocData(64 + 8) + 4,
        point = AllocData(12 + 8) + 4, colour = AllocData(16 + 8) + 4;
        const uint32_t renderer_vtable = AllocData(256), tiles_vtable = AllocData(256);
        WriteWords(renderer, {renderer_vtable});
        WriteWords(tiles, {tiles_vtable});
        WriteWords(frame, {owner});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 84, {tiles});
        WriteWords(colour, {0xC0101010, 0xC0202020, 0xC0303030, 0xC0404040});
        WriteWords(renderer_vtable + 128, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({"renderer slot 128", c->ecx, a});
                       return_addresses.push_back(ReadGuestU32(c->esp));
                       // The guard frame: its handler, the chain head, the caught text above the
                       // saved registers.
                       EXPECT_EQ(ReadGuestU32(c->ebp - 8), 0x1a54e0u);
                       EXPECT_EQ(ReadGuestU32(kpcr), c->ebp - 12);
                       EXPECT_LE(ReadGuestU32(c->ebp - 16) + 12, c->ebp - 36);
                       // x and y are the frame's locals at ebp-20 and ebp-24.
                       EXPECT_EQ(a[2], c->ebp - 20);
                       EXPECT_EQ(a[3], c->ebp - 24);
                       WriteGuestU32(a[2], Bits(project_x));
                       WriteGuestU32(a[3], Bits(project_y));
                       if (project_radius) WriteGuestU32(a[4], project_radius);
                       return project_result;
                   }))});
        WriteWords(tiles_vtable + 100, {FakeAt(Stdcall(16, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({"tile interface slot 100", c->ecx, a});
                       return_addresses.push_back(ReadGuestU32(c->esp));
                       return 0x7117u;
                   }))});
    }
    void View(float ox, float oy, float oz, float ax, float ay, float az) {
        WriteWords(frame + 52, {Bits(ox), Bits(oy), Bits(oz)});
        WriteWords(frame + 88, {Bits(ax), Bits(ay), Bits(az)});
    }
    void Mode(int32_t m) { WriteWords(viewer + 2524, {static_cast<uint32_t>(m)}); }
    void Point(float x, float y, float z) { WriteWords(point, {Bits(x), Bits(y), Bits(z)}); }
    void Texture(int32_t w, int32_t h) {
        WriteWords(texture + 52, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
    }
    // The stack word of the call's return address; the radius argument lies 20 bytes above it.
    static constexpr uint32_t kEntryEsp = kStackTop - 28 - 4;

    // The model of the call, with the projection slot answering as the fake does.
    ModelledRun Model(float radius, uint32_t flag, float scale) {
        return models::frames_trees::ModelViewDrawTileAtPoint(
            renderer, frame, texture, point, colour, Bits(radius), flag, Bits(scale), kEntryEsp,
            [this](const ModelledCallee&) {
                TileProjection p;
                p.eax = project_result, p.x = project_x, p.y = project_y;
                if (project_radius) p.radius_word = project_radius;
                return p;
            });
    }
    GuestSnapshot Snapshot() {
        return SnapshotGuest({{renderer - 4, 16 + 8},
                              {frame - 4, 364 + 8},
                              {owner - 4, 128 + 8},
                              {viewer + 2520, 12},
                              {tiles - 4, 16 + 8},
                              {texture - 4, 64 + 8},
                              {point - 4, 12 + 8},
                              {colour - 4, 16 + 8},
                              {kNearFactor, 4},
                              {kUnitScale, 4},
                              {kHalf, 4}});
    }
    // The call against the model: the calls made, eax where the model gives it, the words
    // written (the radius argument among them) and nothing else.
    void DrawAsModelled(float radius, uint32_t flag, float scale, const char* what) {
        SCOPED_TRACE(what);
        const ModelledRun want = Model(radius, flag, scale);
        const GuestSnapshot before = Snapshot();
        calls.clear(), return_addresses.clear();
        const uint32_t eax =
            CallThiscall(kTile, renderer, {frame, texture, point, colour, Bits(radius), flag, Bits(scale)});
        EXPECT_TRUE(CallsAsModelled(calls, want.calls));
        if (want.eax) EXPECT_EQ(eax, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        const std::vector<uint32_t> returns{0x163681u, 0x163731u};
        EXPECT_EQ(return_addresses, std::vector<uint32_t>(returns.begin(), returns.begin() + calls.size()));
    }
    bool Drawn() const { return calls.size() == 2; }
};

// Random points, views, radii, scales, texture sizes and modes against the model, with the
// projected scale and without it, the projection answering with or without a new radius.
TEST_F(TileTest, RandomTilesAgreeWithTheModel) {
    std::mt19937 rng(0x163610);
    std::uniform_real_distribution<float> u(-50, 50), pos(0.01f, 8);
    const int32_t modes[] = {1, 5, 12, 13, 14, 15, 16};
    int skipped = 0, drawn = 0;
    for (int round = 0; round < 2000; ++round) {
        // Drawn in order: the arguments of one call have none.
        const float v[6] = {u(rng), u(rng), u(rng), u(rng) / 50, u(rng) / 50, u(rng) / 50};
        View(v[0], v[1], v[2], v[3], v[4], v[5]);
        const float p[3] = {u(rng), u(rng), u(rng)};
        Point(p[0], p[1], p[2]);
        const int32_t width = int32_t(rng() % 512) - 8, height = int32_t(rng() % 512);
        Texture(width, height);
        const int32_t mode = modes[rng() % 7];
        Mode(mode);
        project_x = u(rng) * 10, project_y = u(rng) * 10;
        project_radius = (rng() & 1) ? Bits(pos(rng)) : 0;
        project_result = (rng() % 8) ? 1 : 0;
        const float radius = pos(rng) * 4, scale = pos(rng);
        const uint32_t flag = (rng() & 1) ? 0x100u << (rng() % 20) : 0;
        DrawAsModelled(radius, flag, scale, "random");
        if (HasFailure()) break;
        skipped += calls.empty(), drawn += Drawn();
    }
    EXPECT_GT(skipped, 100);
    EXPECT_GT(drawn, 100);
}

// Inputs that tell the depth's order and rounding apart: points and depth axes whose dot
// product has two large terms that cancel (the depth handed to the tile shows the order of
// the sum), and depths one and two f32 units either side of the near limit (in the map views
// too, which draw either way).
TEST_F(TileTest, SeparatingDepthsAgreeWithTheModel) {
    SeparatingInputs in(0x16362a);
    SCOPED_TRACE(in.seed);
    Texture(40, 24);
    project_x = 320.25f, project_y = 240.75f, project_radius = 0;
    for (int round = 0; round < 300; ++round) {
        const auto [a, b] = in.CancellingDot(3);
        View(0, 0, 0, b[0], b[1], b[2]);
        Point(a[0], a[1], a[2]);
        Mode(in.Coin() ? 5 : 14);
        const float radius = in.Between(0.5f, 4);
        const uint32_t flag = in.Coin() ? 1 : 0;
        const float scale = in.Between(0.5f, 2);
        DrawAsModelled(radius, flag, scale, "cancelling");
        if (HasFailure()) return;
    }
    // Depth = z - radius on an unrotated view at the origin; the limit radius * near factor.
    View(0, 0, 0, 0, 0, 1);
    const float radius = 16.0f;
    for (float depth : SeparatingInputs::AroundF32(radius * near_factor)) {
        for (int32_t mode : {1, 15}) {
            Point(0.5f, 0.25f, depth + radius);
            Mode(mode);
            DrawAsModelled(radius, 1, 2.0f, "around the near limit");
        }
    }
}

// The near limit: a depth one step below radius * near factor is skipped outside the map
// views and drawn in them; equal to it, or unordered, it is drawn everywhere. A failed
// projection draws nothing and returns 0. With the flag 0 the size is width * unit * scale.
TEST_F(TileTest, NearLimitFailedProjectionAndUnitScale) {
    View(0, 0, 0, 0, 0, 1);
    Texture(40, 24);
    const float radius = 16.0f, limit = radius * near_factor;  // 13.0, exact
    project_x = 320, project_y = 240, project_radius = Bits(3.0f);
    struct Row {
        float z;
        int32_t mode;
        bool drawn;
    } rows[] = {
        {radius + limit, 5, true},
        {std::nextafter(radius + limit, 0.0f), 5, false},
        {std::nextafter(radius + limit, 0.0f), 1, false},
        {std::nextafter(radius + limit, 0.0f), 13, true},
        {std::nextafter(radius + limit, 0.0f), 14, true},
        {std::nextafter(radius + limit, 0.0f), 15, true},
        {-500, 16, false},
        {-500, 12, false},
        {std::nanf(""), 5, true},
    };
    for (const Row& r : rows) {
        Point(0.5f, 0.25f, r.z);
        Mode(r.mode);
        DrawAsModelled(radius, 1, 2.0f, "near limit row");
        EXPECT_EQ(Drawn(), r.drawn) << r.z << " mode " << r.mode;
    }
    // A depth a hair below the limit that rounds onto it as an f32: the test takes it
    // unrounded, so the point is skipped.
    View(0, 0, 0, 0.3f, 0, 0.7f);
    Point(0.500006437f, 0, 41.214283f);
    Mode(5);
    DrawAsModelled(radius, 1, 2.0f, "the depth rounds onto the limit");
    EXPECT_TRUE(calls.empty());
    View(0, 0, 0, 0, 0, 1);
    Point(1, 2, 100);
    Mode(5);
    project_result = 0;
    DrawAsModelled(radius, 1, 2.0f, "a failed projection");
    EXPECT_EQ(calls.size(), 1u);
    project_result = 1;
    DrawAsModelled(radius, 0, 2.0f, "the unit scale");
    ASSERT_TRUE(Drawn());
    EXPECT_EQ(calls[1].args[3], Bits(F(40 * (double(unit) * 2.0))));
    EXPECT_EQ(calls[1].args[4], Bits(F(24 * (double(unit) * 2.0))));
    DrawAsModelled(radius, 1, 2.0f, "the projected scale");
    EXPECT_EQ(calls[1].args[3], Bits(F(40 * 6.0)));
}

// The entry at step 1 (esi = the renderer, the guard frame complete) and the entry in the
// colour copy from its second word (eax = the colour, esp = the copy's place with word 0
// written, the tile's values in the frame) give the whole routine's tile.
TEST_F(TileTest, SecondaryEntriesJoinStepOneAndTheColourCopy) {
    View(1, 2, 3, 0.25f, 0.5f, 0.75f);
    Point(11, 12, 130);
    Texture(64, 32);
    Mode(5);
    project_x = 100, project_y = 50, project_radius = Bits(0.5f);
    const ModelledRun want = Model(8.0f, 1, 3.0f);
    ASSERT_EQ(want.calls.size(), 2u);
    const std::vector<uint32_t>& tile = want.calls[1].args;
    const std::initializer_list<uint32_t> args = {frame, texture, point, colour, Bits(8.0f), 1, Bits(3.0f)};

    calls.clear(), return_addresses.clear();
    PrepareCall(args);
    const uint32_t head = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, 0x1a54e0, 40);
    guest::SetTryState(&ctx, 0);
    ctx.esi = renderer, ctx.ecx = 0x0BADC0C0, ctx.eax = 0x0BADEAEA, ctx.edx = 0x0BADEDED;
    LookupGuestFunction(kTileDepth)(&ctx);
    EXPECT_TRUE(CallsAsModelled(calls, want.calls));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);

    calls.clear(), return_addresses.clear();
    PrepareCall(args);
    guest::GuardFrameEnter(&ctx, 0x1a54e0, 40);
    guest::SetTryState(&ctx, 0);
    const uint32_t b = ctx.ebp;
    // The tile's values: width, height, left, top at ebp-40 .. ebp-52; the depth at ebp-28.
    WriteGuestU32(b - 28, tile[6]);
    WriteGuestU32(b - 40, tile[3]);
    WriteGuestU32(b - 44, tile[4]);
    WriteGuestU32(b - 48, tile[1]);
    WriteGuestU32(b - 52, tile[2]);
    for (int i = 0; i < 5; ++i) guest::Push(&ctx, 0);
    ctx.esp -= 16;
    WriteGuestU32(ctx.esp, 0xC0101010);
    ctx.eax = colour, ctx.esi = renderer, ctx.ecx = 0x0BADC0C0;
    LookupGuestFunction(kTileColourWord1)(&ctx);
    EXPECT_TRUE(CallsAsModelled(calls, {want.calls[1]}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace TW_TEST_FILE_ID
