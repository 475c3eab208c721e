// The grid renderer's layer texture frame against its model (grid_surface_render_model.h:
// the turn by the truncated rotation, the actor's derived frame applied, the axes scaled, the
// origin moved by the offsets in the actor's frame, the mapping axis) on random layers, bit
// for bit; and the near-distance detail pass on random grids, its cells cut as the pass
// gives them (the two triangles of each cell, those wholly beyond one plane dropped, the rest
// clipped against the near plane and each part against the eye plane as the triangle clip
// cuts) with every value from the models (the planes, the outcodes, the crossings, the
// detail coordinates and the alpha from the near-plane value), with its edge rows: the
// sector wholly beyond the near plane, cells wholly dropped, a vertex on the near plane,
// distances past the cap, the coordinates at the corners, a near-plane value whose products
// cancel, the conditions of the pass and a missing stream object.
#include <map>
#include <random>

#include "grid_surface_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace grid_surface_test;

// ---- the layer frame ----

class LayerFrameTest : public GridSurfaceFixture {
protected:
    uint32_t grid = 0, layer = 0;
    void SetUp() override {
        GridSurfaceFixture::SetUp();
        grid = Grid();
        const uint32_t texture = Texture(), alpha = Texture();
        Layer(grid, 0, texture, alpha);
        layer = grid + 1096;
        Sector(grid, 0);
        AddActor(grid);
    }
};

// Random layers and actor frames against the model; the turn's rotator is (0, yaw, 0) on the
// identity frame's copy, the derived frame comes from the actor's +2220 and is applied to T,
// and the matrix (with slot 344's stage 0, flag 1) is made from T.
TEST_F(LayerFrameTest, RandomLayersAgreeWithTheModel) {
    std::mt19937 rng(0x169690);
    std::uniform_real_distribution<float> u(-40, 40), scale(0.125f, 24.0f), turn(-70000, 70000);
    std::map<uint32_t, int> axes;
    for (int round = 0; round < 2000; ++round) {
        float a[12], b[12];
        for (float& v : a) v = u(rng);
        for (float& v : b) v = u(rng);
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(grid + 2172 + 4 * i, Bits(a[i])), WriteGuestU32(grid + 2220 + 4 * i, Bits(b[i]));
        // Each sign drawn before its scale: the operands of * have no order.
        auto signed_scale = [&] { const float sign = rng() & 1 ? 1 : -1; return sign * scale(rng); };
        const float us = signed_scale(), vs = signed_scale();
        const float uo = u(rng), vo = u(rng), rotation = turn(rng);
        const uint8_t axis = static_cast<uint8_t>(rng() % 5 == 4 ? 7 : rng() % 3);
        WriteWords(layer + 8, {Bits(us), Bits(vs), Bits(uo), Bits(vo), 0xA5A5A500u | axis, Bits(rotation)});
        const models::GridLayerFrame want = models::ModelGridLayerFrame(grid, 0);
        Render();
        ASSERT_EQ(unrotates.size(), 1u);
        const uint32_t yaw = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(double(rotation))));
        EXPECT_EQ(unrotates[0].args, (std::vector<uint32_t>{unrotates[0].args[0], 0, yaw, 0}));
        EXPECT_EQ(unrotates[0].return_address, 0x169e00u);
        ASSERT_EQ(derives.size(), 1u);
        EXPECT_EQ(derives[0].self, grid + 2220);
        ASSERT_EQ(transforms.size(), 1u);
        EXPECT_EQ(transforms[0].args, derives[0].args);
        ASSERT_EQ(matrices.size(), 1u);
        EXPECT_EQ(matrices[0].self, transforms[0].self);
        const auto stage = Calls(344);
        ASSERT_EQ(stage.size(), 4u);
        EXPECT_EQ(stage[1].args, (std::vector<uint32_t>{0, matrices[0].args[0], 1, 0xFFFFFFFF}));
        std::vector<uint32_t> matrix;
        for (float m : want.matrix) matrix.push_back(Bits(m));
        ASSERT_EQ(stage[1].seen, matrix) << round << " axis " << int(axis);
        ++axes[axis];
    }
    for (uint32_t axis : {0u, 1u, 2u, 7u}) EXPECT_GT(axes[axis], 100) << axis;
}

// ---- the near pass ----

struct Vertex {
    V3 p;
    uint32_t code;
};
using Tri = std::array<Vertex, 3>;
// A record as the stream's snapshot holds it: position, colour, u, v.
using Rec = std::array<uint32_t, 6>;

class NearPassTest : public GridSurfaceFixture {
protected:
    uint32_t grid = 0, sector = 0, detail = 0, stream = 0, vertices = 0;
    int32_t width = 1, height = 1, pitch = 3;
    models::GridViewPlanes planes{};

    void SetUp() override {
        GridSurfaceFixture::SetUp();
        RenderWords(1, 1);
        grid = Grid();
        detail = Texture();
        const uint32_t texture = Texture(detail), alpha = Texture();
        Layer(grid, 0, texture, alpha);
        stream = ReadGuestU32(grid + 2268);
        vertices = AllocData(12 * 64);
        WriteWords(grid + 2132, {vertices});
        AddActor(grid);
        Scales(1.5f, -2.75f);
    }
    void Scales(float us, float vs) { WriteWords(grid + 1096 + 8, {Bits(us), Bits(vs)}); }
    // A sector of w x h cells at column 1, row 1 of a grid of pitch w + 2.
    void Cells(int32_t w, int32_t h) {
        width = w, height = h, pitch = w + 2;
        WriteWords(grid + 2144, {static_cast<uint32_t>(pitch)});
        if (sector == 0) {
            sector = Sector(grid, 0, w, h, 1, 1);
        } else {
            WriteWords(sector + 220, {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1, 1});
        }
    }
    void Put(int32_t column, int32_t row, V3 p) {
        WriteWords(vertices + 12 * static_cast<uint32_t>(row * pitch + column), {Bits(p.x), Bits(p.y), Bits(p.z)});
    }
    V3 At(int32_t column, int32_t row) const { return Position(vertices + 12 * static_cast<uint32_t>(row * pitch + column)); }
    // The corners at these distances along the view direction from its origin.
    void Corners(const float along[8], V3 origin, V3 dir) {
        for (uint32_t c = 0; c < 8; ++c) {
            const float side = c & 1 ? 5.0f : -5.0f;
            WriteWords(sector + 124 + 12 * c, {Bits(F(origin.x + dir.x * double(along[c]) + side)),
                                               Bits(F(origin.y + dir.y * double(along[c]))),
                                               Bits(F(origin.z + dir.z * double(along[c])))});
        }
    }

    // ---- the expected records ----
    // The planes, outcodes, crossings and per-vertex values from the models; the cutting of
    // the cells into triangles as the pass gives it.
    static double Dot(V3 a, V3 b) { return (double(a.x) * b.x + double(a.y) * b.y) + double(a.z) * b.z; }
    static models::Vec3f M(V3 v) { return {v.x, v.y, v.z}; }
    void Planes(V3, V3) { planes = models::ModelGridViewPlanes(frame); }
    uint32_t Outcode(V3 v) const {
        const models::ModelMemory m;
        return models::ModelPointPlaneOutcodeOfPlanes(m, M(v), frame, planes.eye, planes.far, planes.near);
    }
    // One Sutherland-Hodgman step as the triangle clip cuts: crossings before the current
    // vertex, the outside ones removed, a quadrilateral as (q0 q1 q2) (q0 q2 q3).
    std::vector<Tri> Clip(const Tri& tri, const std::array<float, 4>& plane, uint32_t mask) const {
        std::vector<Vertex> poly;
        for (int i = 0; i < 3; ++i) {
            const Vertex &prev = tri[(i + 2) % 3], &cur = tri[i];
            if ((prev.code ^ cur.code) & mask) {
                const models::Vec3f x = models::ModelLinePlaneIntersection(M(prev.p), M(cur.p), plane.data());
                const V3 p{x.x, x.y, x.z};
                poly.push_back({p, Outcode(p) & ~mask});
            }
            poly.push_back(cur);
        }
        std::erase_if(poly, [mask](const Vertex& v) { return (v.code & mask) != 0; });
        if (poly.size() == 3) return {{poly[0], poly[1], poly[2]}};
        if (poly.size() == 4) return {{poly[0], poly[1], poly[2]}, {poly[0], poly[2], poly[3]}};
        return {};
    }
    Rec Shaded(V3 p, V3 a, V3 b, V3 d, int32_t su, int32_t sv) const {
        const models::GridNearVertex v = models::ModelGridNearPassVertex(M(p), M(a), M(b), M(d), su, sv, planes.near);
        return {Bits(p.x), Bits(p.y), Bits(p.z), v.colour, Bits(v.u), Bits(v.v)};
    }
    struct Kinds {
        int dropped = 0, near_one = 0, near_two = 0, eye_cut = 0;
    };
    std::vector<Rec> Model(Kinds* kinds = nullptr) const {
        const models::GridLayerFrame scales = models::ModelGridLayerFrame(grid, 0);
        const int32_t su = scales.su, sv = scales.sv;
        std::vector<Rec> out;
        for (int32_t r = height - 1; r >= 0; --r) {
            for (int32_t col = width - 1; col >= 0; --col) {
                const V3 a = At(1 + col, 1 + r), b = At(2 + col, 1 + r), c = At(1 + col, 2 + r), d = At(2 + col, 2 + r);
                const Vertex va{a, Outcode(a)}, vb{b, Outcode(b)}, vc{c, Outcode(c)}, vd{d, Outcode(d)};
                for (const Tri& tri : {Tri{va, vc, vd}, Tri{va, vd, vb}}) {
                    if (tri[0].code & tri[1].code & tri[2].code & 0x5F) {
                        if (kinds) ++kinds->dropped;
                        continue;
                    }
                    const int beyond = ((tri[0].code >> 6) & 1) + ((tri[1].code >> 6) & 1) + ((tri[2].code >> 6) & 1);
                    if (kinds) kinds->near_one += beyond == 1, kinds->near_two += beyond == 2;
                    for (const Tri& part : Clip(tri, planes.near, 0x40)) {
                        if (kinds && ((part[0].code | part[1].code | part[2].code) & 0x10)) ++kinds->eye_cut;
                        for (const Tri& piece : Clip(part, planes.eye, 0x10))
                            for (const Vertex& v : piece) out.push_back(Shaded(v.p, a, b, d, su, sv));
                    }
                }
            }
        }
        return out;
    }
    // The stream's records as slot 372 saw them.
    std::vector<Rec> Drawn() const {
        const auto binds = Calls(372);
        if (binds.size() != 1) return {};
        std::vector<Rec> out(binds[0].seen[0]);
        for (size_t k = 0; k < out.size(); ++k)
            for (size_t w = 0; w < 6; ++w) out[k][w] = binds[0].seen[1 + 6 * k + w];
        return out;
    }
    // Slot 396 and the detail texture's preparation and release around the stream's bind.
    void ExpectDrawCalls(uint32_t records) {
        const auto prepare = Calls(88, detail), release = Calls(92, detail), list = Calls(396), bind = Calls(372);
        ASSERT_EQ(prepare.size(), 1u);
        ASSERT_EQ(release.size(), 1u);
        ASSERT_EQ(list.size(), 1u);
        ASSERT_EQ(bind.size(), 1u);
        const uint32_t record = prepare[0].args[0];
        EXPECT_EQ(prepare[0].args, (std::vector<uint32_t>{record, 0x0DD1C200, 0x0DD1C204, 0xFFFFFFFF, render}));
        EXPECT_EQ(prepare[0].return_address, 0x16a700u);
        EXPECT_EQ(bind[0].args, (std::vector<uint32_t>{stream}));
        EXPECT_EQ(bind[0].return_address, 0x16a710u);
        EXPECT_EQ(list[0].args, (std::vector<uint32_t>{0, record, 0x2000, 0, records / 3}));
        EXPECT_EQ(list[0].return_address, 0x16a730u);
        EXPECT_EQ(release[0].args, (std::vector<uint32_t>{record}));
        EXPECT_EQ(release[0].return_address, 0x16a740u);
        // In the order prepare, bind, list, release.
        std::vector<uint32_t> order;
        for (const SlotCall& c : calls)
            if ((c.object == detail && (c.slot == 88 || c.slot == 92)) || c.slot == 372 || c.slot == 396)
                order.push_back(c.slot);
        EXPECT_EQ(order, (std::vector<uint32_t>{88, 372, 396, 92}));
    }
    // The pass's own array calls: the stream emptied (max 0, its storage given back), the
    // counter up, the outcode array destroyed.
    void ExpectPassRan(uint32_t rebuilds) {
        EXPECT_EQ(ReadGuestU32(stream + 40), rebuilds);
        ASSERT_FALSE(reallocs.empty());
        EXPECT_EQ(reallocs[0].self, stream + 60);
        EXPECT_EQ(reallocs[0].args, (std::vector<uint32_t>{44}));
        EXPECT_EQ(reallocs[0].return_address, 0x16a0c0u);
        ASSERT_EQ(destroys.size(), 1u);
        EXPECT_EQ(destroys[0].return_address, 0x16a760u);
    }
};

// Random views and grids of up to 3 x 3 cells whose vertices lie from behind the eye to well
// beyond the near plane: the stream's records (positions, colours, u, v) bit for bit as the
// model cuts and shades them, and the draw calls with a third of the count; every kind of
// cell reached.
TEST_F(NearPassTest, RandomGridsAgreeWithTheModel) {
    std::mt19937 rng(0x25e584);
    std::uniform_real_distribution<float> u(-1, 1), lateral(-300, 300), along(-120, 900), scale(-9, 9);
    Kinds kinds;
    int drawn_views = 0;
    for (int round = 0; round < 400; ++round) {
        ResetBlocks();
        V3 dir{u(rng), u(rng), u(rng)};
        const double len = std::sqrt(Dot(dir, dir));
        if (len < 0.1) continue;
        dir = {F(dir.x / len), F(dir.y / len), F(dir.z / len)};
        const V3 origin{lateral(rng), lateral(rng), lateral(rng)};
        View(origin, dir);
        Planes(origin, dir);
        // Drawn in order: the arguments of one call have none.
        const int32_t columns = 1 + static_cast<int32_t>(rng() % 3), rows = 1 + static_cast<int32_t>(rng() % 3);
        Cells(columns, rows);
        const float us = scale(rng), vs = scale(rng);
        Scales(us, vs);
        for (int32_t r = 0; r < height + 3; ++r)
            for (int32_t c = 0; c < pitch; ++c) {
                const double t = along(rng);
                Put(c, r, {F(origin.x + dir.x * t + lateral(rng) * 0.2), F(origin.y + dir.y * t + lateral(rng) * 0.2),
                           F(origin.z + dir.z * t + lateral(rng) * 0.2)});
            }
        const float box[8] = {10, 300, 20, 250, 30, 200, 40, 150};
        Corners(box, origin, dir);
        const uint32_t rebuilds = ReadGuestU32(stream + 40);
        const std::vector<Rec> want = Model(&kinds);
        Render();
        ExpectPassRan(rebuilds + 1);
        if (want.empty()) {
            EXPECT_TRUE(Calls(372).empty() && Calls(396).empty() && Calls(88, detail).empty()) << round;
        } else {
            ++drawn_views;
            ASSERT_EQ(Drawn(), want) << round;
            ExpectDrawCalls(static_cast<uint32_t>(want.size()));
        }
        EXPECT_EQ(ReadGuestU32(stream + 64), static_cast<uint32_t>(want.size()));
        if (HasFailure()) break;
    }
    EXPECT_GT(drawn_views, 200);
    EXPECT_GT(kinds.dropped, 100);
    EXPECT_GT(kinds.near_one, 100);
    EXPECT_GT(kinds.near_two, 100);
    EXPECT_GT(kinds.eye_cut, 100);
}

// One cell before the near plane, looking along +z from the origin (near plane z = k): the
// records are A C D, A D B unclipped; A has u = v = 0, B (Su = 1) u = 4, D (Sv = 1) v = 4; B
// on the near plane has alpha 0; A and C, 380 or more before it, the capped alpha
// (int)(96900 c); D its own.
TEST_F(NearPassTest, OneCellsCoordinatesAndAlphas) {
    Cells(1, 1);
    Scales(1.75f, 1.25f);
    View({0, 0, 0}, {0, 0, 1});
    Planes({0, 0, 0}, {0, 0, 1});
    const V3 a{0, 0, 30}, b{10, 0, near_k}, c{0, 10, F(near_k - 380.0)}, d{10, 10, 100};
    Put(1, 1, a), Put(2, 1, b), Put(1, 2, c), Put(2, 2, d);
    const float box[8] = {10, 300, 20, 250, 30, 200, 40, 150};
    Corners(box, {0, 0, 0}, {0, 0, 1});
    Render();
    const std::vector<Rec> got = Drawn();
    ASSERT_EQ(got.size(), 6u);
    const std::vector<Rec> want = Model();
    EXPECT_EQ(got, want);
    const uint32_t cap = static_cast<uint32_t>(std::trunc(96900.0 * alpha_c)) & 0xFF;
    const auto alpha = [&](size_t k) { return got[k][3] >> 24; };
    const auto position = [&](size_t k) { return V3{AsFloat(got[k][0]), AsFloat(got[k][1]), AsFloat(got[k][2])}; };
    EXPECT_EQ(position(0).z, a.z);
    EXPECT_EQ(position(1).z, c.z);
    EXPECT_EQ(position(5).z, b.z);
    EXPECT_EQ(got[0][4], Bits(0.0f));
    EXPECT_EQ(got[0][5], Bits(0.0f));
    EXPECT_EQ(got[5][4], Bits(4.0f));
    EXPECT_EQ(got[2][5], Bits(4.0f));
    EXPECT_EQ(alpha(0), cap);
    EXPECT_EQ(alpha(1), cap);
    EXPECT_EQ(alpha(5), 0u);
    EXPECT_EQ(alpha(2), static_cast<uint32_t>(std::trunc(321 * 255 * double(alpha_c))) & 0xFF);
    for (const Rec& r : got) EXPECT_EQ(r[3] & 0xFFFFFF, 0x7F7F7Fu);
    ExpectDrawCalls(6);
    // The four corners' outcodes and the two rows' vertex indices.
    ASSERT_EQ(vertex_indices.size(), 2u);
    EXPECT_EQ(vertex_indices[0].args, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(vertex_indices[0].return_address, 0x16a100u);
    EXPECT_EQ(vertex_indices[1].args, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(vertex_indices[1].return_address, 0x16a118u);
}

// The near-plane value of a vertex is the grid planes' signed value, (P.y ny + P.z nz) +
// P.x nx, then minus d: with the view direction (1, 2^26, 2^26), the near plane through the
// origin and the vertices at y = -2^27, z = 2^27, the two large products cancel first and the
// x term is kept whole (-101.3 at A: distance 101), where a sum begun with x rounds it against
// 2^53 first (102).
TEST_F(NearPassTest, TheNearPlaneValueSumsAsThePlanesDo) {
    Cells(1, 1);
    const float big = 0x1p26f;
    const V3 dir{1.0f, big, big};
    // A = -k B: the near plane A + k B passes through the origin (its d is 0).
    const V3 origin{F(-double(near_k)), F(-double(near_k) * big), F(-double(near_k) * big)};
    View(origin, dir);
    Planes(origin, dir);
    EXPECT_EQ(planes.near[3], 0.0f);
    const float y = -0x1p27f, z = 0x1p27f;
    Put(1, 1, {-101.3f, y, z}), Put(2, 1, {-91.3f, y, z}), Put(1, 2, {-121.3f, y, z}), Put(2, 2, {-111.3f, y, z});
    Box(sector, {-130, y, z}, {-80, y, z});
    Render();
    const std::vector<Rec> got = Drawn();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got, Model());
    EXPECT_EQ(got[0][3] >> 24, static_cast<uint32_t>(std::trunc(101 * 255 * double(alpha_c))) & 0xFF);
}

// With a long view direction the near-plane values run past 2^31: the truncated distance is
// negative as a signed word, so the cap leaves it, and the scaled value (an integer) is
// converted as a signed one (A at z = 100 gets alpha 6 where an unsigned conversion would
// give 202).
TEST_F(NearPassTest, AlphaOfALongDistanceIsConvertedSigned) {
    Cells(1, 1);
    View({0, 0, 0}, {0, 0, 4096});
    Planes({0, 0, 0}, {0, 0, 4096});
    Put(1, 1, {0, 0, 100}), Put(2, 1, {10, 0, 150}), Put(1, 2, {0, 10, 200}), Put(2, 2, {10, 10, 250});
    const float box[8] = {10, 300, 20, 250, 30, 200, 40, 150};
    Corners(box, {0, 0, 0}, {0, 0, 1});
    Render();
    const std::vector<Rec> got = Drawn();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got, Model());
    EXPECT_EQ(got[0][3] >> 24, 6u);
}

// The far plane's bit drops no triangle: with the zone's far distance below the near one, a
// cell wholly beyond the far plane and before the near plane is drawn whole.
TEST_F(NearPassTest, TheFarPlaneDropsNoTriangle) {
    Cells(1, 1);
    WriteFloat(zone_actor + 1276, 20.5f);
    View({0, 0, 0}, {0, 0, 1});
    Planes({0, 0, 0}, {0, 0, 1});
    Put(1, 1, {0, 0, 30}), Put(2, 1, {10, 0, 40}), Put(1, 2, {0, 10, 50}), Put(2, 2, {10, 10, 60});
    const float box[8] = {10, 300, 20, 250, 30, 200, 40, 150};
    Corners(box, {0, 0, 0}, {0, 0, 1});
    Render();
    ASSERT_EQ(Drawn().size(), 6u);
    EXPECT_EQ(Drawn(), Model());
}

// A sector whose eight box corners all lie beyond the near plane adds nothing, leaves the
// stream and its counter alone and makes no call of the pass; one whose cells lie wholly
// behind the eye empties the stream and destroys its outcode array but draws nothing.
TEST_F(NearPassTest, NothingBeyondTheNearPlaneAndCellsWhollyDropped) {
    Cells(2, 1);
    View({0, 0, 0}, {0, 0, 1});
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < pitch; ++c) Put(c, r, {float(10 * c), float(10 * r), -20.0f - float(c)});
    const float beyond[8] = {500, 600, 700, 800, 900, 1000, 1100, 1200};
    Corners(beyond, {0, 0, 0}, {0, 0, 1});
    WriteWords(stream + 40, {0x6A6A});
    Render();
    EXPECT_EQ(Calls(376).size(), 1u) << "drawn as usual";
    EXPECT_TRUE(reallocs.empty() && destroys.empty() && vertex_indices.empty());
    EXPECT_TRUE(Calls(372).empty() && Calls(396).empty() && Calls(88, detail).empty());
    EXPECT_EQ(ReadGuestU32(stream + 40), 0x6A6Au);

    const float straddling[8] = {10, 300, 20, 500, 30, 200, 40, 150};
    Corners(straddling, {0, 0, 0}, {0, 0, 1});
    Render();
    ExpectPassRan(0x6A6B);
    EXPECT_EQ(vertex_indices.size(), 2u);
    EXPECT_TRUE(Calls(372).empty() && Calls(396).empty() && Calls(88, detail).empty() && Calls(92, detail).empty());
    EXPECT_EQ(ReadGuestU32(stream + 64), 0u);
}

// The pass's first test reads the corner bytes as they stand: in pass 1 both sectors see
// those of sector 0, the one classified last in pass 0. With sector 0's box beyond the near
// plane the other sector's pass runs in pass 0 only; with the other's box beyond it, that
// sector's pass runs in pass 1 all the same.
TEST_F(NearPassTest, LaterPassesReadTheCornersOfTheSectorClassifiedLast) {
    Cells(1, 1);
    View({0, 0, 0}, {0, 0, 1});
    Put(1, 1, {0, 0, 30}), Put(2, 1, {10, 0, 40}), Put(1, 2, {0, 10, 50}), Put(2, 2, {10, 10, 60});
    Layer(grid, 1, ReadGuestU32(grid + 1096), ReadGuestU32(grid + 1100));
    const uint32_t first = Sector(grid, 1, 1, 1, 1, 1);  // index 1: classified and drawn first
    const V3 before_lo{-10, -10, 5}, before_hi{10, 10, 50}, beyond_lo{-10, -10, 500}, beyond_hi{10, 10, 600};
    struct Row {
        const char* what;
        bool first_beyond;
        size_t binds;
    } rows[] = {{"sector 0 beyond", false, 1}, {"sector 1 beyond", true, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Box(first, r.first_beyond ? beyond_lo : before_lo, r.first_beyond ? beyond_hi : before_hi);
        Box(sector, r.first_beyond ? before_lo : beyond_lo, r.first_beyond ? before_hi : beyond_hi);
        Render();
        EXPECT_EQ(Calls(376).size(), 3u) << "both drawn in pass 0, sector 1 in pass 1";
        EXPECT_EQ(Calls(372).size(), r.binds);
        for (const SlotCall& bind : Calls(372)) EXPECT_EQ(bind.seen[0], 6u);
    }
}

// The pass runs only with the render interface's +44 and +128 set, outside the map views and
// with a detail texture; a grid actor whose stream object could not be made skips it (guest
// memory at the address the missing object's array would take stays as it was) and the
// next turn tries the allocation again.
TEST_F(NearPassTest, TheConditionsOfThePassAndAMissingStream) {
    Cells(1, 1);
    View({0, 0, 0}, {0, 0, 1});
    Put(1, 1, {0, 0, 30}), Put(2, 1, {10, 0, 40}), Put(1, 2, {0, 10, 50}), Put(2, 2, {10, 10, 60});
    const float box[8] = {10, 300, 20, 250, 30, 200, 40, 150};
    Corners(box, {0, 0, 0}, {0, 0, 1});
    const uint32_t texture = ReadGuestU32(grid + 1096);
    struct Row {
        const char* what;
        uint32_t alternate, near_pass, detail_texture;
        int32_t mode;
        bool runs;
    } rows[] = {
        {"all on", 1, 1, detail, 1, true},          {"+44 off", 0, 1, detail, 1, false},
        {"+128 off", 1, 0, detail, 1, false},       {"map view z", 1, 1, detail, 13, false},
        {"map view x", 1, 1, detail, 15, false},     {"no detail texture", 1, 1, 0, 1, false},
        {"mode 12", 1, 1, detail, 12, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RenderWords(r.alternate, r.near_pass);
        WriteWords(texture + 88, {r.detail_texture});
        Mode(r.mode);
        Render();
        EXPECT_EQ(Calls(372).size(), r.runs ? 1u : 0u);
        EXPECT_EQ(destroys.size(), r.runs ? 1u : 0u);
        EXPECT_EQ(Calls(392).size(), 1u);
    }
    WriteWords(texture + 88, {detail});
    RenderWords(1, 1);
    Mode(1);
    WriteWords(grid + 2268, {0});
    allocation_fails = true;
    WriteWords(32, {0x10101010, 0x20202020, 0x30303030, 0x40404040, 0x50505050, 0x60606060, 0x70707070, 0x80808080,
                    0x90909090, 0xA0A0A0A0, 0xB0B0B0B0});
    const std::vector<uint32_t> low = ReadWords(32, 11);
    for (int turn = 0; turn < 2; ++turn) {
        Render();
        EXPECT_EQ(allocations.size(), 1u);
        EXPECT_EQ(ReadGuestU32(grid + 2268), 0u);
        EXPECT_TRUE(constructs.empty());
        EXPECT_TRUE(Calls(372).empty() && Calls(396).empty() && reallocs.empty() && destroys.empty());
        EXPECT_EQ(Calls(392).size(), 1u) << "the layer is drawn as usual";
        EXPECT_EQ(ReadWords(32, 11), low);
    }
}

}  // namespace TW_TEST_FILE_ID
