// The tile at a world point against a model of its steps on random points, views, sizes and
// modes (the depth and near test, the projection slot's arguments, the tile's position, size
// and depth, the projected or unit scale), the near limit's edge rows, a failed projection,
// and the two secondary entries entered with the frame laid out by hand.
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTile = 0x163610, kTileDepth = 0x16362a, kTileColourWord1 = 0x1636ee;
constexpr uint32_t kNearFactor = 0x2590c4, kUnitScale = 0x22f1d4, kHalf = 0x22f334;

float F(double v) { return static_cast<float>(v); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }

struct Seen {
    uint32_t self, return_address;
    std::vector<uint32_t> args;
};

class TileTest : public EngineFixture {
protected:
    float near_factor = 0.8125f, unit = 1.0009766f, half = 0.4995117f;
    uint32_t renderer = 0, frame = 0, owner = 0, viewer = 0, tiles = 0, texture = 0, point = 0, colour = 0;
    // What the projection slot answers: its result, x, y, and the radius word it leaves (0:
    // untouched).
    uint32_t project_result = 1;
    float project_x = 0, project_y = 0;
    uint32_t project_radius = 0;
    std::vector<Seen> projections, draws;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kNearFactor, near_factor);
        WriteFloat(kUnitScale, unit);
        WriteFloat(kHalf, half);
        renderer = AllocData(16), frame = AllocData(364), owner = AllocData(128), viewer = AllocData(2600),
        tiles = AllocData(16), texture = AllocData(64), point = AllocData(12), colour = AllocData(16);
        const uint32_t renderer_vtable = AllocData(256), tiles_vtable = AllocData(256);
        WriteWords(renderer, {renderer_vtable});
        WriteWords(tiles, {tiles_vtable});
        WriteWords(frame, {owner});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 84, {tiles});
        WriteWords(colour, {0xC0101010, 0xC0202020, 0xC0303030, 0xC0404040});
        WriteWords(renderer_vtable + 128, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       projections.push_back({c->ecx, ReadGuestU32(c->esp), a});
                       // The guard frame: its handler, the chain head, the caught text above the
                       // saved registers.
                       EXPECT_EQ(ReadGuestU32(c->ebp - 8), 0x1a54e0u);
                       EXPECT_EQ(ReadGuestU32(kpcr), c->ebp - 12);
                       EXPECT_LE(ReadGuestU32(c->ebp - 16) + 12, c->ebp - 36);
                       WriteGuestU32(a[2], Bits(project_x));
                       WriteGuestU32(a[3], Bits(project_y));
                       if (project_radius) WriteGuestU32(a[4], project_radius);
                       return project_result;
                   }))});
        WriteWords(tiles_vtable + 100, {FakeAt(Stdcall(16, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       draws.push_back({c->ecx, ReadGuestU32(c->esp), a});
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
    uint32_t Draw(float radius, uint32_t flag, float scale) {
        projections.clear(), draws.clear();
        return CallThiscall(kTile, renderer, {frame, texture, point, colour, Bits(radius), flag, Bits(scale)});
    }

    // The model: the depth (z difference first), the near test, then the tile. Only what
    // the tile interface is handed is rounded to f32: the depth is tested unrounded, and the
    // edges take w and h unrounded.
    struct Want {
        bool projected = false, drawn = false;
        double depth = 0;
        std::vector<uint32_t> tile;
    };
    Want Model(float radius, uint32_t flag, float scale, int32_t mode) {
        auto f = [](uint32_t a) { return double(AsFloat(ReadGuestU32(a))); };
        const double dz = f(point + 8) - f(frame + 60), dx = f(point) - f(frame + 52), dy = f(point + 4) - f(frame + 56);
        Want w;
        w.depth = ((dx * f(frame + 88) + dy * f(frame + 92)) + dz * f(frame + 96)) - radius;
        const bool map = mode >= 13 && mode <= 15;
        if (w.depth < double(radius) * near_factor && !map) return w;
        w.projected = true;
        if (!project_result) return w;
        w.drawn = true;
        const double fr = flag ? double(project_radius ? AsFloat(project_radius) : radius) : double(unit);
        const double s = fr * scale;
        const double tw = int32_t(ReadGuestU32(texture + 52)) * s, th = int32_t(ReadGuestU32(texture + 56)) * s;
        w.tile = {texture, Bits(F(project_x - tw * double(half))), Bits(F(project_y - th * double(half))), Bits(F(tw)),
                  Bits(F(th)), 0, Bits(F(w.depth)), 0xC0101010, 0xC0202020, 0xC0303030, 0xC0404040, 0, 0, 0, 0, 0};
        return w;
    }
    void ExpectAsModel(const Want& w, uint32_t eax, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(projections.size(), w.projected ? 1u : 0u);
        if (w.projected) {
            const Seen& p = projections[0];
            EXPECT_EQ(p.self, renderer);
            EXPECT_EQ(p.return_address, 0x163681u);
            // x and y are the frame's locals at ebp-20 and ebp-24, the radius word the argument.
            const uint32_t radius_word = kStackTop - 28 + 16;
            EXPECT_EQ(p.args, (std::vector<uint32_t>{frame, point, radius_word - 44, radius_word - 48, radius_word}));
        }
        ASSERT_EQ(draws.size(), w.drawn ? 1u : 0u);
        if (w.drawn) {
            EXPECT_EQ(draws[0].self, tiles);
            EXPECT_EQ(draws[0].return_address, 0x163731u);
            EXPECT_EQ(draws[0].args, w.tile);
        }
        if (w.projected && !w.drawn) EXPECT_EQ(eax, 0u);
    }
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
        const Want w = Model(radius, flag, scale, mode);
        const uint32_t eax = Draw(radius, flag, scale);
        ExpectAsModel(w, eax, "random");
        if (HasFailure()) break;
        skipped += !w.projected, drawn += w.drawn;
    }
    EXPECT_GT(skipped, 100);
    EXPECT_GT(drawn, 100);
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
        Draw(radius, 1, 2.0f);
        EXPECT_EQ(draws.size(), r.drawn ? 1u : 0u) << r.z << " mode " << r.mode;
    }
    // A depth a hair below the limit that rounds onto it as an f32: the test takes it
    // unrounded, so the point is skipped.
    View(0, 0, 0, 0.3f, 0, 0.7f);
    Point(0.500006437f, 0, 41.214283f);
    Mode(5);
    Draw(radius, 1, 2.0f);
    EXPECT_TRUE(draws.empty()) << "the depth rounds onto the limit";
    View(0, 0, 0, 0, 0, 1);
    Point(1, 2, 100);
    Mode(5);
    project_result = 0;
    EXPECT_EQ(Draw(radius, 1, 2.0f), 0u);
    EXPECT_EQ(projections.size(), 1u);
    EXPECT_TRUE(draws.empty());
    project_result = 1;
    Draw(radius, 0, 2.0f);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args[3], Bits(F(40 * (double(unit) * 2.0))));
    EXPECT_EQ(draws[0].args[4], Bits(F(24 * (double(unit) * 2.0))));
    Draw(radius, 1, 2.0f);
    EXPECT_EQ(draws[0].args[3], Bits(F(40 * 6.0)));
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
    const Want w = Model(8.0f, 1, 3.0f, 5);
    ASSERT_TRUE(w.drawn);
    const std::initializer_list<uint32_t> args = {frame, texture, point, colour, Bits(8.0f), 1, Bits(3.0f)};

    projections.clear(), draws.clear();
    PrepareCall(args);
    const uint32_t head = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, 0x1a54e0, 40);
    guest::SetTryState(&ctx, 0);
    ctx.esi = renderer, ctx.ecx = 0x0BADC0C0, ctx.eax = 0x0BADEAEA, ctx.edx = 0x0BADEDED;
    LookupGuestFunction(kTileDepth)(&ctx);
    ExpectAsModel(w, ctx.eax, "entry at step 1");
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);

    projections.clear(), draws.clear();
    PrepareCall(args);
    guest::GuardFrameEnter(&ctx, 0x1a54e0, 40);
    guest::SetTryState(&ctx, 0);
    const uint32_t b = ctx.ebp;
    // The tile's values: width, height, left, top at ebp-40 .. ebp-52; the depth at ebp-28.
    WriteGuestU32(b - 28, w.tile[6]);
    WriteGuestU32(b - 40, w.tile[3]);
    WriteGuestU32(b - 44, w.tile[4]);
    WriteGuestU32(b - 48, w.tile[1]);
    WriteGuestU32(b - 52, w.tile[2]);
    for (int i = 0; i < 5; ++i) guest::Push(&ctx, 0);
    ctx.esp -= 16;
    WriteGuestU32(ctx.esp, 0xC0101010);
    ctx.eax = colour, ctx.esi = renderer, ctx.ecx = 0x0BADC0C0;
    LookupGuestFunction(kTileColourWord1)(&ctx);
    EXPECT_TRUE(projections.empty());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args, w.tile);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace TW_TEST_FILE_ID
