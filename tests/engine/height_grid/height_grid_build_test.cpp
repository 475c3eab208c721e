// The height grid's building: the two frames bit for bit against their formulas on seeded
// random locations and scales (with and without a height texture, odd and negative sizes),
// the vertex normal at corners, edges and inside, the two index helpers, and the region
// rebuild from 8-bit, 16-bit and other textures against its description evaluated here
// (vertices, the cells' normals, the arrays' growth and its zero-filled elements, partial
// rectangles, the layer notification, the entry at the max store, no storage) and its guard.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "height_grid_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace height_grid_test;

class HeightGridBuildTest : public HeightGridFixture {
protected:
    std::mt19937 rng{20240217};
    float U(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void SetUp() override {
        HeightGridFixture::SetUp();
        InstallPresentFake();
        InstallReallocFake();
        NewActor(0, 0);
    }

    // ---- frames ----
    Frame ViewFrame(const V3& l, const V3& s, uint32_t w, uint32_t h, bool textured) {
        Frame f;
        f.origin = {R(-(double{l[0]} / s[0])), R(l[1] * (double{gk.k1} / s[1])), R(gk.k2 * (double{l[2]} / s[2]))};
        f.a1 = {s[0], 0, 0};
        f.a2 = {0, s[1], 0};
        f.a3 = {0, 0, R(double{gk.k3} * s[2])};
        if (textured) {
            f.origin[0] = R(f.origin[0] + double{static_cast<float>(S32(w) / 2)});
            f.origin[1] = R(f.origin[1] + double{static_cast<float>(S32(h) / 2)});
            f.origin[2] = R(f.origin[2] + double{gk.k4});
        }
        return f;
    }
    static bool SameFrame(const Frame& a, const Frame& b) {
        return SameBits(a.origin, b.origin) && SameBits(a.a1, b.a1) && SameBits(a.a2, b.a2) && SameBits(a.a3, b.a3);
    }

    // ---- the rebuild ----
    struct Texels {
        uint8_t format;
        uint32_t width, rows;
        std::vector<uint8_t> bytes;
        uint32_t Sample(uint32_t x, uint32_t y) const {
            const uint32_t t = y * width + x;
            if (format == 0) return bytes[t] * 256u;
            if (format == 10) return bytes[2 * t] | bytes[2 * t + 1] << 8;
            return 0;
        }
    };
    uint32_t height_texture = 0;
    Texels RandomTexels(uint8_t format, uint32_t width, uint32_t rows) {
        Texels t{format, width, rows, {}};
        for (uint32_t i = 0; i < width * rows * 2; ++i) t.bytes.push_back(static_cast<uint8_t>(I(0, 255)));
        const uint32_t bytes = AllocData(static_cast<uint32_t>(t.bytes.size()));
        WriteBytes(bytes, t.bytes.data(), t.bytes.size());
        height_texture = NewTexture(format, width, rows, bytes);
        WriteWords(actor + kHeightTexture, {height_texture});
        return t;
    }
    Frame grid_to_world{{-63.7512f, 41.2371f, 32767.321f},
                        {1.9876543f, 0.0123457f, -0.0031234f},
                        {-0.0234567f, 2.0123457f, 0.0012987f},
                        {0.0001234f, -0.0002345f, 0.0039061f}};
    // The model's arrays, as the rebuild leaves them.
    std::vector<V3> vertices;
    std::vector<std::array<V3, 2>> normals;
    void ModelRegion(const Texels& t, uint32_t w, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; S32(y) < S32(y1); ++y)
            for (uint32_t x = x0; S32(x) < S32(x1); ++x) {
                vertices[y * w + x] = FramePoint(grid_to_world, {static_cast<float>(S32(x)), static_cast<float>(S32(y)),
                                                                 static_cast<float>(t.Sample(x, y))});
                if (S32(x) > 0 && S32(y) > 0) {
                    const V3 a = vertices[(y - 1) * w + x - 1], b = vertices[(y - 1) * w + x], d = vertices[y * w + x],
                             c = vertices[y * w + x - 1];
                    normals[(y - 1) * w + x - 1] = {LengthNormalize(Xyz(PlaneOfThree(a, b, d, k)), k),
                                                    LengthNormalize(Xyz(PlaneOfThree(a, d, c, k)), k)};
                }
            }
    }
    void ExpectArraysLikeModel() {
        const uint32_t v = ReadGuestU32(actor + kVertices), n = ReadGuestU32(actor + kNormals);
        ASSERT_EQ(ReadGuestU32(actor + kVertices + 4), vertices.size());
        ASSERT_EQ(ReadGuestU32(actor + kNormals + 4), normals.size());
        for (uint32_t i = 0; i < vertices.size(); ++i) EXPECT_TRUE(SameBits(GetV3(v + 12 * i), vertices[i])) << "vertex " << i;
        for (uint32_t i = 0; i < normals.size(); ++i) {
            EXPECT_TRUE(SameBits(GetV3(n + 24 * i), normals[i][0])) << "first normal " << i;
            EXPECT_TRUE(SameBits(GetV3(n + 24 * i + 12), normals[i][1])) << "second normal " << i;
        }
    }
    uint32_t Region(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        return CallWith(kUpdateRegion, actor, {0xBADC0DE0, x0, y0, x1, y1});
    }
    uint32_t Calls(uint32_t callee) {
        uint32_t n = 0;
        for (const Call& c : calls) n += c.callee == callee;
        return n;
    }
};

// ---- frames, normals, indices ----

TEST_F(HeightGridBuildTest, ViewFramesOnRandomActors) {
    for (int pass = 0; pass < 1000; ++pass) {
        const uint32_t w = static_cast<uint32_t>(I(-9, 300)), h = static_cast<uint32_t>(I(-9, 300));
        const V3 l{U(-9000, 9000), U(-9000, 9000), U(-9000, 9000)};
        V3 s{U(0.5f, 300), U(0.5f, 300), U(0.5f, 300)};
        for (float& c : s)
            if (I(0, 3) == 0) c = -c;
        const bool textured = pass % 2 == 0;
        WriteWords(actor + kWidth, {w, h});
        WriteWords(actor + kHeightTexture, {textured ? 0x7E7E7E00u : 0u});
        SetV3(actor + kLocation, l);
        SetV3(actor + kScale, s);
        calls.clear();
        CallWith(kViewFrames, actor, {});
        const Frame want = ViewFrame(l, s, w, h, textured);
        EXPECT_TRUE(SameFrame(GetFrame(actor + kGridToWorld), want)) << pass;
        EXPECT_TRUE(SameFrame(GetFrame(actor + kWorldToGrid), FrameInverse(want, k))) << pass;
        ExpectReturnsInside(0x102cf0, 0x102e70);
        if (HasFailure()) return;
    }
    // The half grid moves by integer halves: W = 5 by 2, H = -5 by -2.
    WriteWords(actor + kWidth, {5, 0xFFFFFFFB});
    WriteWords(actor + kHeightTexture, {1});
    SetV3(actor + kLocation, {0, 0, 0});
    SetV3(actor + kScale, {1, 1, 1});
    CallWith(kViewFrames, actor, {});
    EXPECT_EQ(GetV3(actor + kGridToWorld)[0], 2.0f);
    EXPECT_EQ(GetV3(actor + kGridToWorld)[1], -2.0f);
}

TEST_F(HeightGridBuildTest, VertexNormals) {
    constexpr uint32_t w = 5, h = 4;
    NewActor(w, h);
    const uint32_t pairs = AllocData(24 * w * h);
    std::vector<std::array<V3, 2>> p(w * h);
    for (uint32_t i = 0; i < w * h; ++i) {
        p[i] = {V3{U(-1, 1), U(-1, 1), U(-1, 1)}, V3{U(-1, 1), U(-1, 1), U(-1, 1)}};
        SetV3(pairs + 24 * i, p[i][0]);
        SetV3(pairs + 24 * i + 12, p[i][1]);
    }
    // Vertex (1, 0)'s two cells cancel.
    p[1] = {V3{-p[0][0][0], -p[0][0][1], -p[0][0][2]}, V3{-p[0][1][0], -p[0][1][1], -p[0][1][2]}};
    SetV3(pairs + 24, p[1][0]);
    SetV3(pairs + 36, p[1][1]);
    WriteWords(actor + kNormals, {pairs, w * h, w * h});
    auto pair_sum = [&](uint32_t x, uint32_t y) {
        const auto& q = p[y * w + x];
        return V3{R(double{q[0][0]} + q[1][0]), R(double{q[0][1]} + q[1][1]), R(double{q[0][2]} + q[1][2])};
    };
    auto add = [](V3& s, const V3& q) {
        for (int c = 0; c < 3; ++c) s[c] = R(double{s[c]} + q[c]);
    };
    const uint32_t out = AllocData(16);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            V3 sum = pair_sum(x, y);
            if (x > 0) add(sum, pair_sum(x - 1, y));
            if (y > 0) {
                add(sum, pair_sum(x, y - 1));
                if (x > 0) add(sum, pair_sum(x - 1, y - 1));
            }
            WriteWords(out, {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE});
            EXPECT_EQ(CallWith(kVertexNormal, actor, {out, x, y}), out);
            EXPECT_TRUE(SameBits(GetV3(out), LengthNormalize(sum, k))) << x << "," << y;
        }
    CallWith(kVertexNormal, actor, {out, 1, 0});
    EXPECT_TRUE(SameBits(GetV3(out), V3{0, 0, 0}));
    ExpectReturnsInside(0x102e70, 0x102fa0);
}

TEST_F(HeightGridBuildTest, VertexIndices) {
    struct Row {
        uint32_t w, x, y, want;
    };
    for (const Row& r : {Row{17, 3, 5, 88}, Row{17, 0xFFFFFFFF, 1, 16}, Row{0x10001, 7, 0x10000, 0x10007},
                         Row{0xFFFFFFFF, 4, 2, 2}}) {
        WriteWords(actor + kWidth, {r.w});
        EXPECT_EQ(CallWith(kPitchRow, actor, {r.x, r.y}), r.want);
        // A section whose first column and row add to the two.
        const uint32_t section = AllocData(252);
        WriteWords(section + 120, {actor});
        WriteWords(section + 228, {0x30, 0x20});
        EXPECT_EQ(CallWith(kSectionVertex, section, {r.x - 0x30, r.y - 0x20}), r.want);
    }
}

// ---- the rebuild ----

// The whole grid from 8-bit, 16-bit and other textures (the texture's own row stride): every
// vertex, and the normals of every cell but the last column and row, which stay as the
// growth zero-filled them; storage that held garbage and was already large enough (the
// vertices' beyond W x H, the normals' exactly W x H) grows without reallocating.
TEST_F(HeightGridBuildTest, WholeGridByFormat) {
    constexpr uint32_t w = 5, h = 4;
    for (uint8_t format : {uint8_t{0}, uint8_t{10}, uint8_t{3}}) {
        SCOPED_TRACE(format);
        NewActor(w, h);
        SetFrame(actor + kGridToWorld, grid_to_world);
        const Texels t = RandomTexels(format, w + 2, h);
        // The vertices had room for 100 (garbage), three in use; the normals room for W x H,
        // seven in use.
        const uint32_t room = AllocData(12 * 100), normal_room = AllocData(24 * w * h);
        std::memset(GuestPtr(room), 0x5A, 12 * 100);
        std::memset(GuestPtr(normal_room), 0x5B, 24 * w * h);
        WriteWords(actor + kVertices, {room, 3, 100});
        WriteWords(actor + kNormals, {normal_room, 7, w * h});
        calls.clear();
        reallocs.clear();
        present_calls.clear();
        vertices.assign(w * h, V3{});
        normals.assign(w * h, {});
        const float kept = F(0x5B5B5B5B);  // the seven old pairs keep their bytes, the rest are zero-filled
        for (uint32_t i = 0; i < 7; ++i) normals[i] = {V3{kept, kept, kept}, V3{kept, kept, kept}};
        ModelRegion(t, w, 0, 0, w, h);
        Region(0, 0, w, h);
        ExpectArraysLikeModel();
        EXPECT_EQ(ReadWords(actor + kVertices, 3), (std::vector<uint32_t>{room, w * h, 100}));
        EXPECT_EQ(ReadWords(actor + kNormals, 3), (std::vector<uint32_t>{normal_room, w * h, w * h}));
        EXPECT_TRUE(reallocs.empty());
        EXPECT_EQ(Calls(kPlaneOfThree), 2 * (w - 1) * (h - 1));
        EXPECT_TRUE(present_calls.empty());  // the height texture is read as it is
        ExpectReturnsInside(0x104ed0, 0x10529d);
    }
}

// An empty rectangle still grows both arrays to W x H (128 x 128: max 22,560) and runs the
// notification; a rectangle away from 0 recomputes the cells just below its first column
// and row from the stored vertices, and the cells at its far column and row keep theirs.
TEST_F(HeightGridBuildTest, GrowthAndPartialRectangles) {
    NewActor(128, 128);
    SetFrame(actor + kGridToWorld, grid_to_world);
    RandomTexels(10, 128, 128);
    const uint32_t map = NewTexture(5, 4, 4, AllocData(64));
    WriteWords(actor + kSlots, {0x1A7E0000, map});
    for (auto [x0, y0, x1, y1] : {std::array<uint32_t, 4>{0, 0, 0, 0}, {5, 5, 5, 9}, {7, 3, 2, 9}}) {
        WriteWords(actor + kVertices, {0, 0, 0});
        WriteWords(actor + kNormals, {0, 0, 0});
        calls.clear();
        present_calls.clear();
        Region(x0, y0, x1, y1);
        EXPECT_EQ(ReadWords(actor + kVertices + 4, 2), (std::vector<uint32_t>{16384, 22560}));
        EXPECT_EQ(ReadWords(actor + kNormals + 4, 2), (std::vector<uint32_t>{16384, 22560}));
        EXPECT_EQ(block_sizes[ReadGuestU32(actor + kVertices)], 22560u * 12);
        EXPECT_EQ(block_sizes[ReadGuestU32(actor + kNormals)], 22560u * 24);
        EXPECT_EQ(Calls(kPlaneOfThree), 0u);
        EXPECT_EQ(present_calls, std::vector<uint32_t>{Part(map)});
        // Zero-filled, not the storage's garbage.
        for (uint32_t i : {0u, 8191u, 16383u}) {
            EXPECT_EQ(ReadWords(ReadGuestU32(actor + kVertices) + 12 * i, 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(ReadWords(ReadGuestU32(actor + kNormals) + 24 * i, 6), (std::vector<uint32_t>(6, 0)));
        }
        realloc_cursor = kReallocArea;
        block_sizes.clear();
    }

    constexpr uint32_t w = 5, h = 4;
    NewActor(w, h);
    SetFrame(actor + kGridToWorld, grid_to_world);
    vertices.assign(w * h, V3{});
    normals.assign(w * h, {});
    const Texels first = RandomTexels(10, w, h);
    ModelRegion(first, w, 0, 0, w, h);
    Region(0, 0, w, h);
    const Texels second = RandomTexels(0, w, h);
    ModelRegion(second, w, 2, 1, 4, 3);
    calls.clear();
    Region(2, 1, 4, 3);
    ExpectArraysLikeModel();
    EXPECT_EQ(Calls(kPlaneOfThree), 2u * 4);  // (2..3) x (1..2): all four have x > 0 and y > 0
}

// The notification stops at the first slot without a texture or an alpha map, even with
// later slots filled; without a height texture nothing happens.
TEST_F(HeightGridBuildTest, LayerNotificationAndNoTexture) {
    NewActor(3, 3);
    SetFrame(actor + kGridToWorld, grid_to_world);
    RandomTexels(0, 3, 3);
    uint32_t maps[4];
    for (uint32_t& m : maps) m = NewTexture(5, 2, 2, AllocData(16));
    WriteWords(actor + kSlots, {0x1A7E0000, maps[0]});
    WriteWords(actor + kSlots + 32, {0x1A7E0001, maps[1]});
    WriteWords(actor + kSlots + 64, {0, maps[2]});
    WriteWords(actor + kSlots + 96, {0x1A7E0003, maps[3]});
    present_calls.clear();
    Region(0, 0, 3, 3);
    EXPECT_EQ(present_calls, (std::vector<uint32_t>{Part(maps[0]), Part(maps[1])}));
    WriteWords(actor + kSlots + 64, {0x1A7E0002, 0});
    present_calls.clear();
    Region(0, 0, 3, 3);
    EXPECT_EQ(present_calls, (std::vector<uint32_t>{Part(maps[0]), Part(maps[1])}));

    WriteWords(actor + kHeightTexture, {0});
    WriteWords(actor + kVertices, {0, 0, 0});
    WriteWords(actor + kNormals, {0, 0, 0});
    calls.clear();
    present_calls.clear();
    Region(0, 0, 3, 3);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(present_calls.empty());
    EXPECT_EQ(ReadWords(actor + kVertices, 3), (std::vector<uint32_t>(3, 0)));
    EXPECT_EQ(ReadWords(actor + kNormals, 3), (std::vector<uint32_t>(3, 0)));
}

// The entry at the store of the vertex array's new max: eax the max, ecx the array, its
// count already W x H and its old count in the frame; the rest of the routine runs.
TEST_F(HeightGridBuildTest, EntryAtTheVertexMaxStore) {
    constexpr uint32_t w = 4, h = 3;
    NewActor(w, h);
    SetFrame(actor + kGridToWorld, grid_to_world);
    const Texels t = RandomTexels(10, w, h);
    WriteWords(actor + kSlots, {0x1A7E0000, height_texture});
    const uint32_t old = AllocData(48);
    for (uint32_t i = 0; i < 4; ++i) SetV3(old + 12 * i, {1.5f * i, 2.5f, 3.5f});
    block_sizes[old] = 48;
    WriteWords(actor + kVertices, {old, w * h, 4});
    GarbleStack();
    const std::vector<uint32_t> args{0xBADC0DE0, 1, 1, w, h};
    const uint32_t chain = EnterGuardedFrame(args, 20, kRegionName);
    WriteGuestU32(ctx.ebp - 4, 4);  // the old count
    ctx.esi = actor;
    ctx.ecx = actor + kVertices;
    ctx.eax = 77;
    ctx.ebx = ctx.edi = ctx.edx = 0xCCCCCCCC;
    calls.clear();
    reallocs.clear();
    present_calls.clear();
    LookupGuestFunction(kUpdateRegionMaxStore)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    ExpectKept();
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    ASSERT_EQ(reallocs.size(), 2u);
    EXPECT_EQ(reallocs[0], std::make_pair(actor + kVertices, 12u));
    EXPECT_EQ(calls[0].return_address, 0x104f5du);
    EXPECT_EQ(ReadWords(actor + kVertices + 4, 2), (std::vector<uint32_t>{w * h, 77}));
    EXPECT_EQ(block_sizes[ReadGuestU32(actor + kVertices)], 77u * 12);
    // The four old vertices kept (row 0 and vertex (0, 1) are outside the rectangle), the rest
    // zero-filled, then the rectangle (1..3) x (1..2) rebuilt.
    vertices.assign(w * h, V3{});
    for (uint32_t i = 0; i < 4; ++i) vertices[i] = {1.5f * i, 2.5f, 3.5f};
    normals.assign(w * h, {});
    ModelRegion(t, w, 1, 1, w, h);
    ExpectArraysLikeModel();
    EXPECT_EQ(present_calls, std::vector<uint32_t>{Part(height_texture)});
}

// Growth that leaves no storage stops the program, where the guest would write its new
// elements at the bottom of guest memory.
TEST_F(HeightGridBuildTest, GrowthWithoutStorageStops) {
    NewActor(4, 4);
    RandomTexels(0, 4, 4);
    fail_storage = true;
    EXPECT_DEATH(Region(0, 0, 4, 4), "00104ED0 cannot go on: grown grid array has no storage");
}

TEST_F(HeightGridBuildTest, RegionGuardNamesItself) {
    NewActor(3, 3);
    SetFrame(actor + kGridToWorld, grid_to_world);
    RandomTexels(0, 3, 3);
    ExpectGuardedRoutinesNameThemselves({{"region", kRegionName, kPlaneOfThree, [&] { Region(0, 0, 3, 3); }}});
}

}  // namespace TW_TEST_FILE_ID
