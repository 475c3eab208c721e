// The Object492 mesh drawer's mesh road against a model of its steps on seeded random meshes:
// the triangle pass at full and at reduced detail (face normals into the corners, culling by
// the side planes and by facing, two-sided materials, the mirror sign), the depth keys and
// their sort (against std::sort), the wedge cache and the texture morph, the vertex pass
// (unit normal, plane term, push, lighting, projection) and the submission (materials,
// texture records, coordinates, corner order); the texture objects' preparation and release
// and the default texture; the tables that do not keep to what the pass relies on.
#include <algorithm>
#include <limits>

#include "object492_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace object492_fixture;
using drawing_fixture::Vertex;

class MeshRoadTest : public Object492Fixture {
protected:
    void SetUp() override {
        Object492Fixture::SetUp();
        WriteGuestU32(self + 84, 2);
        textures = {MakeTexture(64, 32, 0, 0.75f, 1.25f), MakeTexture(128, 16, 0, 0.3125f, 0.5625f),
                    MakeTexture(256, 8, 0, 1.0625f, 0.1875f)};
    }

    // A random mesh: N vertices (some outside the side planes), W wedges over them with their
    // texture bytes, T triangles over distinct wedges, three materials (plain on texture 0,
    // two-sided on texture 1, the default texture's flag on texture 2).
    MeshSpec RandomMesh(std::mt19937& rng, uint32_t count, uint32_t wedge_count, uint32_t triangle_count) {
        MeshSpec s;
        std::uniform_real_distribution<float> depth(30.0f, 400.0f);
        for (uint32_t i = 0; i < count; ++i) {
            std::array<float, 3> p = Inside(rng, depth(rng));
            if (rng() % 7 == 0) p[0] = -p[2] * 1.5f;   // outside the left plane
            s.positions.push_back(p);
        }
        s.vertex_collapse.assign(count, 0);
        for (uint32_t w = 0; w < wedge_count; ++w) {
            const uint32_t u = rng() & 0xFF, v = rng() & 0xFF;
            s.wedges.push_back(Wedge(w % count, u, v));
        }
        s.wedge_collapse.assign(wedge_count, 0);
        for (uint32_t t = 0; t < triangle_count; ++t) {
            uint16_t a = rng() % wedge_count, b = rng() % wedge_count, c = rng() % wedge_count;
            while (b % count == a % count) b = rng() % wedge_count;
            while (c % count == a % count || c % count == b % count) c = rng() % wedge_count;
            s.triangles.push_back({a, b, c, static_cast<uint16_t>(rng() % 3)});
            s.levels.push_back(0);
        }
        s.materials = {{0x00000200, 0}, {0x00000100, 1}, {0x00000010, 2}};
        s.texture_count = 3;
        return s;
    }

    // ---- the model ----
    struct Pass {
        std::vector<uint32_t> collected;                  // triangle indices, list order
        std::vector<std::array<uint32_t, 3>> corners;     // kept indices of each collected triangle
        std::vector<int32_t> keys;
        std::vector<std::array<float, 3>> sums;           // normal groups after the pass
        std::vector<uint32_t> cache;                      // the wedge cache after the pass
    };
    uint32_t Flags() const { return flags_argument | 0x4000; }
    // The pass over kept positions p (n of them); `reduced` walks the collapse tables.
    Pass ModelPass(const MeshSpec& s, const std::vector<std::array<float, 3>>& p, uint32_t n, bool reduced,
                   float mirror, bool sort, bool far, const std::vector<float>& amounts = {}, int32_t first = 0,
                   bool morph = false) {
        Pass r;
        r.sums.assign(n, {0, 0, 0});
        r.cache.assign(s.wedges.size(), 0);
        uint32_t current = 0xFFFFFFFF, mflags = 0;
        for (uint32_t i = 0; i < s.triangles.size(); ++i) {
            const auto& t = s.triangles[i];
            if (reduced && s.levels[i] > n) continue;
            if (t[3] != current) current = t[3], mflags = s.materials[t[3]][0] | Flags();
            std::array<uint32_t, 3> c{};
            for (uint32_t k = 0; k < 3; ++k) {
                uint32_t w = t[k], e = s.wedges[w];
                if (reduced && r.cache[w] != 0) {
                    e = r.cache[w];
                } else if (reduced) {
                    uint32_t x = w;
                    while ((e & 0xFFFF) >= n) x = s.wedge_collapse[x], e = s.wedges[x];
                    const uint32_t vi = e & 0xFFFF;
                    if (morph && static_cast<int32_t>(vi) > first && amounts[vi] != 0.0f) {
                        const uint32_t y = s.wedge_collapse[x], next = s.wedges[y];
                        const uint32_t u = (e >> 16) & 0xFF, vv = e >> 24, nu = (next >> 16) & 0xFF, nv = next >> 24;
                        if (y != x && (u != nu || vv != nv)) {
                            const uint32_t mu = static_cast<uint32_t>(std::nearbyint(F32(
                                                    u + (static_cast<int>(nu) - static_cast<int>(u)) *
                                                            static_cast<double>(amounts[vi])))) & 0xFF;
                            const uint32_t mv = static_cast<uint32_t>(std::nearbyint(F32(
                                                    vv + (static_cast<int>(nv) - static_cast<int>(vv)) *
                                                             static_cast<double>(amounts[vi])))) & 0xFF;
                            e = (e & 0xFFFF) | mu << 16 | mv << 24;
                        }
                    }
                }
                r.cache[w] = e;
                c[k] = e & 0xFFFF;
            }
            const std::array<float, 3> u = FaceNormal(p[c[0]], p[c[1]], p[c[2]]);
            for (uint32_t vi : c)
                for (uint32_t k = 0; k < 3; ++k) r.sums[vi][k] = F32(static_cast<double>(r.sums[vi][k]) + u[k]);
            if ((OutcodeOf(p[c[0]]) & OutcodeOf(p[c[1]]) & OutcodeOf(p[c[2]])) != 0) continue;
            if ((mflags & 0x100) == 0) {
                const auto& a = p[c[0]];
                const double side = (static_cast<double>(u[0]) * a[0] + static_cast<double>(u[2]) * a[2] +
                                     static_cast<double>(u[1]) * a[1]) * mirror;
                if (!(side < kZero)) continue;
            }
            r.collected.push_back(i);
            r.corners.push_back(c);
            double key;
            if (far) {
                key = static_cast<double>(p[c[0]][2]) + p[c[1]][2] + p[c[2]][2];
            } else {
                key = 1;
                for (uint32_t vi : c) {
                    const double dx = 0.0 - p[vi][0], dy = -8.0 - p[vi][1], dz = 0.0 - p[vi][2];
                    key *= dx * dx + dy * dy + dz * dz;
                }
            }
            const double rk = std::nearbyint(F32(key));
            r.keys.push_back(rk >= -2147483648.0 && rk < 2147483648.0 ? static_cast<int32_t>(rk) : INT32_MIN);
        }
        if (sort) {
            std::vector<size_t> order(r.collected.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return static_cast<int32_t>(static_cast<uint32_t>(r.keys[b]) - static_cast<uint32_t>(r.keys[a])) < 0;
            });
            Pass sorted = r;
            for (size_t i = 0; i < order.size(); ++i) {
                sorted.collected[i] = r.collected[order[i]];
                sorted.corners[i] = r.corners[order[i]];
                sorted.keys[i] = r.keys[order[i]];
            }
            return sorted;
        }
        return r;
    }
    // The triangles drawn, as the kept indices of their corners.
    std::vector<std::array<uint32_t, 3>> DrawnCorners() const {
        std::vector<std::array<uint32_t, 3>> out;
        for (const TessellateCall& t : tessellations) {
            std::array<uint32_t, 3> c;
            for (uint32_t k = 0; k < 3; ++k) c[k] = (t.corners[k] - Kept(0)) / 120;
            out.push_back(c);
        }
        return out;
    }
    // Each drawn corner as the vertex pass leaves it: unit normal, plane term, lit colours,
    // projection; its texture coordinates from the wedge cache's bytes and the scales.
    void ExpectDrawnAsModelled(const MeshSpec& s, const std::vector<std::array<float, 3>>& p, const Pass& pass,
                               float mirror, float push_amount, bool push) {
        ASSERT_EQ(tessellations.size(), pass.collected.size());
        std::map<uint32_t, size_t> light_of;
        for (size_t j = 0; j < light_calls.size(); ++j) light_of[(light_calls[j].vertex - Kept(0)) / 120] = j;
        std::vector<bool> used(p.size(), false);
        for (const auto& c : pass.corners)
            for (uint32_t vi : c) used[vi] = true;
        EXPECT_EQ(light_calls.size(), static_cast<size_t>(std::count(used.begin(), used.end(), true)));
        ASSERT_EQ(second_light_calls.size(), light_calls.size());
        for (size_t q = 0; q < tessellations.size(); ++q) {
            const TessellateCall& t = tessellations[q];
            const auto& tri = s.triangles[pass.collected[q]];
            const auto& material = s.materials[tri[3]];
            const uint32_t mflags = Flags() | lighting_flags | material[0];
            EXPECT_EQ(t.flags, mflags) << q;
            EXPECT_EQ(t.view, view);
            EXPECT_EQ(t.tag, kTag);
            EXPECT_EQ(t.depth, 0u);
            EXPECT_EQ(t.alternate, 0u);
            EXPECT_EQ(t.return_address, 0x1531c2u);
            EXPECT_EQ(t.state, 2u);
            const uint32_t j = material[1];
            const bool own = (mflags & 0x10) == 0 && mesh_textures[j] != 0;
            const uint32_t info = own ? kTextureInfos + 152 * j : kDefaultInfo;
            EXPECT_EQ(t.info, info) << q;
            const uint32_t texture = own ? mesh_textures[j] : ReadGuestU32(actor + 764);
            const float us = F32(static_cast<int32_t>(ReadGuestU32(texture + 52)) *
                                 static_cast<double>(FromBits(ReadGuestU32(texture + 160))) * kByteScale);
            const float vs = F32(static_cast<int32_t>(ReadGuestU32(texture + 56)) *
                                 static_cast<double>(FromBits(ReadGuestU32(texture + 164))) * kByteScale);
            EXPECT_EQ(t.u_scale, us) << q;
            EXPECT_EQ(t.v_scale, vs) << q;
            std::array<uint32_t, 3> order = pass.corners[q];
            if (mirror == -1.0f) std::swap(order[0], order[2]);
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t vi = order[k];
                EXPECT_EQ(t.corners[k], Kept(vi)) << q << " " << k;
                const Vertex& got = t.vertices[k];
                const std::array<float, 3> unit = UnitByTable(pass.sums[vi]);
                std::array<float, 3> at = p[vi];
                if (push)
                    for (uint32_t c = 0; c < 3; ++c) at[c] = F32(at[c] + static_cast<double>(unit[c]) * push_amount);
                for (uint32_t c = 0; c < 3; ++c) {
                    EXPECT_EQ(got.w[13 + c], Bits(unit[c])) << q << " " << k;
                    EXPECT_EQ(got.w[c], Bits(at[c])) << q << " " << k;
                }
                // The plane term before the push.
                EXPECT_EQ(got.F(64), F32(static_cast<double>(p[vi][2]) * unit[2] +
                                         static_cast<double>(p[vi][1]) * unit[1] +
                                         static_cast<double>(p[vi][0]) * unit[0]));
                EXPECT_EQ(got.Outcode(), OutcodeOf(at));
                const size_t l = light_of.at(vi);
                const std::array<float, 4> lit = Lit(light_calls[l].state, light_calls[l].flags);
                const std::array<float, 4> lit2 = SecondLit(second_light_calls[l].state, second_light_calls[l].flags);
                for (uint32_t c = 0; c < 4; ++c) {
                    EXPECT_EQ(got.F(68 + 4 * c), lit[c]);
                    EXPECT_EQ(got.F(84 + 4 * c), lit2[c]);
                }
                EXPECT_EQ(light_calls[l].flags, Flags() | lighting_flags);
                if (got.Outcode() == 0) {
                    const Projected pr = ProjectionOf(at);
                    EXPECT_EQ(got.F(28), pr.factor);
                    EXPECT_EQ(got.F(16), pr.x);
                    EXPECT_EQ(got.F(20), pr.y);
                    EXPECT_EQ(got.w[6], pr.row);
                } else {
                    EXPECT_EQ(got.w[7], 0x41000000u + ((m.extra + vi) << 8) + 7) << "not projected";
                }
                const uint32_t e = pass.cache[tri[(mirror == -1.0f) ? 2 - k : k]];
                EXPECT_EQ(got.F(104), F32(((e >> 16) & 0xFF) * static_cast<double>(us))) << q << " " << k;
                EXPECT_EQ(got.F(108), F32((e >> 24) * static_cast<double>(vs))) << q << " " << k;
            }
        }
    }
    std::vector<std::array<float, 3>> KeptPositions(const MeshSpec& s) const {
        return {s.positions.begin() + s.extra, s.positions.end()};
    }
    std::vector<uint32_t> textures;
};

// Full detail, unsorted: the list keeps the triangle order; every corner as the model has it.
TEST_F(MeshRoadTest, TheFullDetailPassAndTheSubmissionFollowTheModel) {
    std::mt19937 rng(0x152b4c);
    for (int run = 0; run < 40; ++run) {
        const float mirror = run % 2 ? -1.0f : 1.0f;
        const bool push = run % 3 == 0;
        const uint32_t vertices = 24 + rng() % 20, triangles = 30 + rng() % 60;
        MeshSpec s = RandomMesh(rng, vertices, 50, triangles);
        WriteMesh(s);
        mesh_textures = {textures[0], run % 4 == 1 ? 0u : textures[1], textures[2]};
        WriteGuestU32(actor + 764, textures[run % 3]);
        WriteFloat(view + 32, mirror);
        WriteGuestU8(actor + 901, push ? static_cast<uint8_t>(3 + run) : 128);
        WriteGuestU32(render + 80, 0);
        flags_argument = run % 5 == 0 ? 0x100 : 0x21;
        RunAndCompare();
        const std::vector<std::array<float, 3>> p = KeptPositions(s);
        const Pass pass = ModelPass(s, p, s.N(), false, mirror, false, true);
        EXPECT_EQ(DrawnCorners().size(), pass.corners.size()) << run;
        const float amount = F32((3 + run) * static_cast<double>(kPushScale) - kPushOffset);
        ExpectDrawnAsModelled(s, p, pass, mirror, amount, push);
        if (HasFailure()) return;
    }
}

// The lighting's set-up (view, its three words, the location and 0.0), its flags in every
// later call, the end of the mesh; the texture records prepared and released.
TEST_F(MeshRoadTest, TheLightingAndTheTextureRecords) {
    std::mt19937 rng(0x152e19);
    MeshSpec s = RandomMesh(rng, 20, 30, 40);
    WriteMesh(s);
    const uint32_t stand_in = MakeTexture(32, 32, 0);
    WriteGuestU32(textures[0] + 156, stand_in);
    mesh_textures = {textures[0], 0, textures[2]};
    WriteGuestU32(actor + 764, textures[1]);
    RunAndCompare();
    ASSERT_EQ(prepare_calls.size(), 1u);
    EXPECT_EQ(prepare_calls[0].return_address, 0x152e19u);
    EXPECT_EQ(prepare_calls[0].args,
              (std::vector<uint32_t>{view, kLighting3, kLighting7, kLighting8, ReadGuestU32(actor + 620),
                                     ReadGuestU32(actor + 624), ReadGuestU32(actor + 628), 0}));
    ASSERT_EQ(end_calls.size(), 1u);
    EXPECT_EQ(end_calls[0].args, std::vector<uint32_t>{0});
    EXPECT_EQ(end_calls[0].return_address, 0x1531deu);
    // Slot 128 per index; slot 124 and 88 for the two objects (the first replaced by its
    // stand-in), 88 for the default; the globals hold what each index gave.
    ASSERT_EQ(texture_slot_calls.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(texture_slot_calls[i].self, mesh);
        EXPECT_EQ(texture_slot_calls[i].args, (std::vector<uint32_t>{i, actor}));
        EXPECT_EQ(texture_slot_calls[i].return_address, 0x152cf0u);
    }
    EXPECT_EQ(ReadWords(kTextureObjects, 3), (std::vector<uint32_t>{stand_in, 0, textures[2]}));
    ASSERT_EQ(update_calls.size(), 2u);
    EXPECT_EQ(update_calls[0].self, textures[0]);
    EXPECT_EQ(update_calls[1].self, textures[2]);
    for (const Call& c : update_calls) {
        EXPECT_EQ(c.args, (std::vector<uint32_t>{0xA200A200, 0xA204A204}));
        EXPECT_EQ(c.return_address, 0x152d20u);
    }
    ASSERT_EQ(info_calls.size(), 3u);
    const uint32_t expect_self[3] = {stand_in, textures[2], textures[1]},
                   expect_info[3] = {kTextureInfos, kTextureInfos + 2 * 152, kDefaultInfo},
                   expect_return[3] = {0x152d5f, 0x152d5f, 0x152dd2};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(info_calls[i].self, expect_self[i]) << i;
        EXPECT_EQ(info_calls[i].args,
                  (std::vector<uint32_t>{expect_info[i], 0xA200A200, 0xA204A204, 0xFFFFFFFF, render})) << i;
        EXPECT_EQ(info_calls[i].return_address, expect_return[i]) << i;
    }
    ASSERT_EQ(info_release_calls.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(info_release_calls[i].self, expect_self[i]) << i;
        EXPECT_EQ(info_release_calls[i].args, std::vector<uint32_t>{expect_info[i]}) << i;
        EXPECT_EQ(info_release_calls[i].return_address, i < 2 ? 0x15320cu : 0x15321cu) << i;
    }
    ExpectReturnsInside(light_calls);
    for (const auto& l : light_calls) EXPECT_EQ(l.return_address, 0x152f61u);
    for (const auto& l : second_light_calls) EXPECT_EQ(l.return_address, 0x152f8fu);
}

// The default texture: the actor's, else its +540 object's +1228 (when there is one), else
// its +504 object's, else the last texture prepared. Without any nothing is drawn or lit, the
// statistics line is not printed and both arrays are destroyed.
TEST_F(MeshRoadTest, TheDefaultTextureAndTheActorWithoutAny) {
    std::mt19937 rng(0x152dd2);
    MeshSpec s = RandomMesh(rng, 20, 30, 40);
    WriteMesh(s);
    const uint32_t holder_a = AllocData(1300), holder_b = AllocData(1300);
    WriteGuestU32(self + 300, 1);
    WriteGuestU32(actor + 132, 3);
    animation_record = AllocData(16);
    WriteGuestU32(animation_record + 12, 10);
    struct Row {
        uint32_t own, a, a_texture, b_texture;
        std::vector<uint32_t> objects;
        uint32_t want;
    } rows[] = {
        {textures[1], holder_a, textures[2], textures[0], {textures[0]}, textures[1]},
        {0, holder_a, textures[2], textures[0], {textures[0]}, textures[2]},
        {0, 0, textures[2], textures[0], {textures[1]}, textures[0]},
        {0, holder_a, 0, textures[0], {textures[1]}, textures[0]},
        {0, holder_a, 0, 0, {textures[1], textures[2], 0}, textures[2]},
        {0, holder_a, 0, 0, {0, 0, 0}, 0},
    };
    for (const Row& r : rows) {
        WriteGuestU32(actor + 764, r.own);
        WriteGuestU32(actor + 540, r.a);
        WriteGuestU32(actor + 504, holder_b);
        WriteGuestU32(holder_a + 1228, r.a_texture);
        WriteGuestU32(holder_b + 1228, r.b_texture);
        mesh_textures = r.objects;
        const size_t blocks = heap_blocks.size();
        RunAndCompare();
        EXPECT_EQ(heap_blocks.size(), blocks) << "the arrays' storage is freed";
        if (r.want == 0) {
            EXPECT_TRUE(tessellations.empty());
            EXPECT_TRUE(prepare_calls.empty());
            EXPECT_TRUE(end_calls.empty());
            EXPECT_TRUE(light_calls.empty());
            EXPECT_TRUE(printed.empty());
            EXPECT_TRUE(info_release_calls.empty());
            continue;
        }
        ASSERT_FALSE(info_calls.empty());
        EXPECT_EQ(info_calls.back().self, r.want);
        EXPECT_EQ(info_calls.back().args[0], kDefaultInfo);
        EXPECT_EQ(info_release_calls.back().self, r.want);
        EXPECT_EQ(printed.size(), 1u);
    }
}

// Sorted far: the deepest triangles first by the sum of the corners' depths; near (the viewer
// owns the actor): by the product of the corners' squared distances from (0, -8, 0). Keys are
// made unique; a key beyond the i32 range is 0x80000000 and sorts before small keys.
TEST_F(MeshRoadTest, SortedTrianglesComeInTheOrderOfTheirKeys) {
    std::mt19937 rng(0x152c9a);
    WriteGuestU32(render + 80, 1);
    for (bool far : {true, false}) {
        for (int run = 0; run < 6; ++run) {
            MeshSpec s;
            // Each triangle its own three vertices, its depth band its own.
            const uint32_t count = 40;
            std::vector<uint32_t> bands(count);
            for (uint32_t i = 0; i < count; ++i) bands[i] = i;
            std::shuffle(bands.begin(), bands.end(), rng);
            for (uint32_t t = 0; t < count; ++t) {
                const float z = far ? 20.0f + 7.0f * bands[t] : 3.0f + 0.35f * bands[t];
                const float y = far ? 0.0f : -1.0f;
                s.positions.push_back({-0.2f * z, y - 0.1f * z, z});
                s.positions.push_back({0.2f * z, y - 0.1f * z, z + 0.01f});
                s.positions.push_back({0.0f, y + 0.2f * z, z + 0.02f});
                for (uint32_t k = 0; k < 3; ++k) s.wedges.push_back(Wedge(3 * t + k, 0x10 + t, 0x80 - t));
                // Corners so that the face is towards the view.
                s.triangles.push_back({static_cast<uint16_t>(3 * t), static_cast<uint16_t>(3 * t + 2),
                                       static_cast<uint16_t>(3 * t + 1), static_cast<uint16_t>(t % 2)});
                s.levels.push_back(0);
            }
            if (far && run == 0) {   // one triangle whose depth sum is beyond the i32 range
                for (uint32_t k = 0; k < 3; ++k) s.positions[3 * 7 + k] = {0.0f, 0.0f, 1.0e9f};
                s.positions[3 * 7][0] = -1e8f, s.positions[3 * 7 + 1][0] = 1e8f, s.positions[3 * 7 + 2][1] = 1e8f;
            }
            s.vertex_collapse.assign(s.positions.size(), 0);
            s.wedge_collapse.assign(s.wedges.size(), 0);
            s.materials = {{0x100, 0}, {0x100, 0}};
            s.texture_count = 1;
            WriteMesh(s);
            mesh_textures = {textures[0]};
            WriteGuestU32(actor + 460, far ? 0xABCDEF : viewer);
            RunAndCompare();
            const Pass pass = ModelPass(s, KeptPositions(s), s.N(), false, 1.0f, true, far);
            ASSERT_EQ(pass.collected.size(), count) << far;
            std::set<int32_t> unique(pass.keys.begin(), pass.keys.end());
            ASSERT_EQ(unique.size(), pass.keys.size()) << "the keys must differ";
            if (far && run == 0) EXPECT_EQ(pass.keys[0], INT32_MIN) << "the wrapped key first";
            EXPECT_EQ(DrawnCorners(), pass.corners) << far << " " << run;
        }
    }
    // Unsorted: the triangle order.
    WriteGuestU32(render + 80, 0);
    RunAndCompare();
    const Pass pass = ModelPass(m, KeptPositions(m), m.N(), false, 1.0f, false, true);
    EXPECT_EQ(DrawnCorners(), pass.corners);
}

// Reduced detail: the triangles that exist at n (level <= n), their wedges walked down the
// collapse table to a kept vertex, the texture bytes morphed towards the next wedge for a
// morphed vertex, the cache reused; the model's corners and coordinates.
TEST_F(MeshRoadTest, TheReducedPassResolvesCollapsedWedges) {
    std::mt19937 rng(0x1527da);
    int skipped = 0, morphed_corners = 0;
    for (int run = 0; run < 30; ++run) {
        MeshSpec s = RandomMesh(rng, 48, 80, 90);
        // Vertex i collapses into one below it; each wedge into one of a lower vertex.
        for (uint32_t w = 0; w < s.wedges.size(); ++w) {
            const uint32_t v = s.wedges[w] & 0xFFFF;
            uint32_t to = w;
            for (uint32_t tries = 0; tries < 200 && (s.wedges[to] & 0xFFFF) >= v; ++tries) to = rng() % s.wedges.size();
            s.wedge_collapse[w] = static_cast<uint16_t>((s.wedges[to] & 0xFFFF) < v ? to : w % 48 < 1 ? w : 0);
            if (v == 0) s.wedge_collapse[w] = static_cast<uint16_t>(w);
        }
        for (uint32_t i = 1; i < 48; ++i) s.vertex_collapse[i] = static_cast<uint16_t>(rng() % i);
        for (uint32_t t = 0; t < s.triangles.size(); ++t) s.levels[t] = static_cast<uint16_t>(rng() % 48);
        s.wedges[0] = Wedge(0, 0, 0);   // an entry of 0 is resolved again at each use
        s.distance_lod = 1;
        s.divisor_bits = Bits(0.0123f);
        s.minimum = 10 + rng() % 30;
        s.morph_share = run % 2 ? 0.35f : 0.0f;
        WriteGuestU32(self + 84, run % 2 ? 1 : 2);
        WriteMesh(s);
        mesh_textures = {textures[0], textures[1], textures[2]};
        WriteFloat(actor + 628, 2000.0f);   // far: the minimum decides
        WriteFloat(view + 32, 1.0f);
        const Detail d = ModelDetail(s);
        RunAndCompare();
        ASSERT_TRUE(d.reduced);
        const uint32_t n = d.n;
        ASSERT_EQ(fills[0].n_at_call, n);
        // The kept positions after the morph, and the morph amounts, as the array holds them
        // before the vertex pass (light_calls' states hold the pushed ones; +901 is 128).
        std::vector<std::array<float, 3>> p;
        std::vector<float> amounts;
        for (uint32_t i = 0; i < n; ++i) {
            const Vertex got = ReadVertex(Kept(i));
            p.push_back({got.F(0), got.F(4), got.F(8)});
        }
        const double r = std::nearbyint((static_cast<double>(kUnit) - s.morph_share) * d.target);
        const int32_t first = static_cast<int32_t>(r);
        const bool morph = s.morph_share != 0.0f && first < static_cast<int32_t>(n);
        const double g = kUnit / (static_cast<double>(d.target) * s.morph_share);
        for (uint32_t i = 0; i < n; ++i) {
            float a = FromBits(0x41000000u + (i << 8) + 26);
            if (morph && static_cast<int32_t>(i) > first) {
                double t = (static_cast<int32_t>(i) - first) * g;
                a = s.vertex_collapse[i] == 0 ? kZero : F32(t > kUnit ? kUnit : t);
            }
            amounts.push_back(a);
        }
        const Pass pass = ModelPass(s, p, n, true, 1.0f, false, true, amounts, first, morph);
        ASSERT_EQ(DrawnCorners(), pass.corners) << run;
        for (size_t q = 0; q < tessellations.size(); ++q) {
            const auto& tri = s.triangles[pass.collected[q]];
            for (uint32_t k = 0; k < 3; ++k) {
                // Corners that resolve to one vertex: it keeps the last one's coordinates.
                uint32_t last = k;
                for (uint32_t j = k + 1; j < 3; ++j)
                    if (pass.corners[q][j] == pass.corners[q][k]) last = j;
                const uint32_t e = pass.cache[tri[last]];
                EXPECT_EQ(tessellations[q].vertices[k].F(104),
                          F32(((e >> 16) & 0xFF) * static_cast<double>(tessellations[q].u_scale)))
                    << run << " " << q << " " << k;
                EXPECT_EQ(tessellations[q].vertices[k].F(108),
                          F32((e >> 24) * static_cast<double>(tessellations[q].v_scale)))
                    << run << " " << q << " " << k;
                morphed_corners += (e & 0xFFFF0000) != (s.wedges[tri[k]] & 0xFFFF0000);
            }
        }
        for (uint32_t t = 0; t < s.triangles.size(); ++t) skipped += s.levels[t] > n;
    }
    EXPECT_GT(skipped, 100);
    EXPECT_GT(morphed_corners, 30);
}

// A level equal to n is drawn, one above it is not; at full detail the level table is not read.
TEST_F(MeshRoadTest, TheLevelBoundAndTheFullDetailPass) {
    MeshSpec s;
    for (uint32_t i = 0; i < 6; ++i) s.positions.push_back({-10.0f + 4.0f * i, 2.0f * (i % 2), 80.0f + i});
    s.vertex_collapse.assign(6, 0);
    s.wedges = {Wedge(0, 1, 1), Wedge(1, 2, 2), Wedge(2, 3, 3), Wedge(3, 4, 4), Wedge(4, 5, 5), Wedge(5, 6, 6)};
    s.wedge_collapse = {0, 0, 0, 1, 0, 4};
    s.triangles = {{0, 1, 2, 0}, {1, 2, 3, 0}, {2, 3, 5, 0}};
    s.materials = {{0x100, 0}};
    s.texture_count = 1;
    s.distance_lod = 1;
    s.divisor_bits = Bits(0.0123f);
    s.minimum = 3;
    WriteGuestU32(self + 84, 0);
    WriteFloat(self + 88, 0.5f);   // target max(0.5 x 6, 3): n = 3
    mesh_textures = {textures[0]};
    s.levels = {3, 4, 2};
    WriteMesh(s);
    RunAndCompare();
    ASSERT_EQ(fills[0].n_at_call, 3u);
    // Wedge 3 walks to vertex 1, wedge 5 through wedge 4 to vertex 0.
    EXPECT_EQ(DrawnCorners(), (std::vector<std::array<uint32_t, 3>>{{0, 1, 2}, {2, 1, 0}}));
    // Full detail (+364 off): every triangle, whatever the levels say.
    s.distance_lod = 0;
    s.levels = {0xFFFF, 0xFFFF, 0xFFFF};
    WriteMesh(s);
    RunAndCompare();
    EXPECT_EQ(tessellations.size(), 3u);
}

// Every kept vertex outside one side plane: no triangle is visited (no normal is summed).
TEST_F(MeshRoadTest, NothingIsVisitedWhenEveryVertexIsOutsideOnePlane) {
    std::mt19937 rng(17);
    MeshSpec s = RandomMesh(rng, 12, 20, 20);
    for (auto& p : s.positions) p[0] = -2.0f * p[2] - 1.0f;   // all left of the view
    WriteMesh(s);
    mesh_textures = {textures[0], textures[1], textures[2]};
    RunAndCompare();
    EXPECT_TRUE(tessellations.empty());
    EXPECT_TRUE(prepare_calls.empty());
    for (uint32_t i = 0; i < s.N(); ++i)
        for (uint32_t k = 13; k <= 17; ++k) EXPECT_EQ(ReadVertex(Kept(i)).w[k], 0u) << i;
    // One vertex inside: the triangles are visited (their normals summed) though none is drawn.
    s.positions[0] = {0.0f, 0.0f, 50.0f};
    WriteMesh(s);
    RunAndCompare();
    bool summed = false;
    for (uint32_t i = 0; i < s.N(); ++i) summed |= ReadVertex(Kept(i)).w[13] != 0;
    EXPECT_TRUE(summed);
}

// One-sided triangles in both windings: the one that faces the view is drawn; with a NaN
// corner neither is (a NaN facing value is not below the zero); two-sided, all four are.
TEST_F(MeshRoadTest, ANaNFacingValueIsNotCollected) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeshSpec s;
    s.positions = {{-4, -3, 50}, {5, -2, 52}, {1, 4, 51}, {-6, 2, 60}, {3, 3, 61}, {0, nan, 62}};
    s.vertex_collapse.assign(6, 0);
    for (uint32_t w = 0; w < 6; ++w) s.wedges.push_back(Wedge(w, 3 * w, 5 * w));
    s.wedge_collapse.assign(6, 0);
    s.triangles = {{0, 1, 2, 0}, {0, 2, 1, 0}, {3, 4, 5, 0}, {3, 5, 4, 0}};
    s.levels.assign(4, 0);
    mesh_textures = {textures[0]};
    s.texture_count = 1;
    for (uint32_t sided : {0u, 0x100u}) {
        s.materials = {{sided, 0}};
        WriteMesh(s);
        RunAndCompare();
        const std::vector<std::array<uint32_t, 3>> drawn = DrawnCorners();
        if (sided == 0) {
            ASSERT_EQ(drawn.size(), 1u);
            EXPECT_EQ(drawn[0][0], 0u);
        } else {
            EXPECT_EQ(drawn.size(), 4u);
        }
    }
}

// A wedge index past the wedges, a vertex index past the n written, a collapse walk that never
// reaches a kept vertex, a material whose texture index is not one of the mesh's: that
// triangle is not drawn, the others are.
TEST_F(MeshRoadTest, TrianglesOutsideTheirArraysAreNotDrawn) {
    MeshSpec s;
    for (uint32_t i = 0; i < 8; ++i) s.positions.push_back({-12.0f + 3.0f * i, 3.0f * (i % 3) - 3.0f, 90.0f + i});
    s.vertex_collapse.assign(8, 0);
    for (uint32_t w = 0; w < 8; ++w) s.wedges.push_back(Wedge(w, w, 2 * w));
    s.wedges.push_back(Wedge(40, 1, 1));   // wedge 8: a vertex the mesh never wrote
    s.wedge_collapse = {0, 0, 1, 2, 3, 4, 5, 7, 8};
    s.triangles = {{0, 1, 2, 0}, {1, 2, 30, 0}, {2, 3, 8, 0}, {3, 4, 5, 1}, {4, 5, 6, 0}};
    s.levels.assign(5, 0);
    s.materials = {{0x100, 0}, {0x100, 3}};
    s.texture_count = 1;
    WriteMesh(s);
    mesh_textures = {textures[0]};
    Run();   // the description reads past the arrays there: no model speaks for it
    EXPECT_EQ(DrawnCorners(), (std::vector<std::array<uint32_t, 3>>{{0, 1, 2}, {4, 5, 6}}));
    // At reduced detail the walk from wedge 7 (vertex 7 >= n) loops 7 -> 7: not drawn either.
    s.distance_lod = 1;
    s.divisor_bits = Bits(0.0123f);
    s.minimum = 7;
    s.triangles = {{0, 1, 2, 0}, {5, 6, 7, 0}, {4, 5, 6, 0}};
    s.levels = {0, 0, 0};
    WriteGuestU32(self + 84, 0);
    WriteFloat(self + 88, 0.25f);
    WriteMesh(s);
    Run();   // the description reads past the arrays there: no model speaks for it
    ASSERT_EQ(fills[0].n_at_call, 7u);
    EXPECT_EQ(DrawnCorners(), (std::vector<std::array<uint32_t, 3>>{{0, 1, 2}, {4, 5, 6}}));
}

// A vertex shared by triangles of two materials gets each one's coordinates before its draw.
TEST_F(MeshRoadTest, ASharedVertexTakesTheCoordinatesOfEachTriangle) {
    MeshSpec s;
    for (uint32_t i = 0; i < 4; ++i) s.positions.push_back({-6.0f + 5.0f * i, 4.0f * (i % 2), 70.0f});
    s.vertex_collapse.assign(4, 0);
    s.wedges = {Wedge(0, 0, 255), Wedge(1, 255, 0), Wedge(2, 17, 34), Wedge(1, 200, 100), Wedge(3, 9, 250)};
    s.wedge_collapse.assign(5, 0);
    s.triangles = {{0, 1, 2, 0}, {3, 2, 4, 1}};
    s.levels.assign(2, 0);
    s.materials = {{0x100, 0}, {0x100, 1}};
    s.texture_count = 2;
    WriteMesh(s);
    mesh_textures = {textures[0], textures[1]};
    RunAndCompare();
    ASSERT_EQ(tessellations.size(), 2u);
    const auto u_of = [](const TessellateCall& t, uint32_t k) { return t.vertices[k].F(104); };
    const auto v_of = [](const TessellateCall& t, uint32_t k) { return t.vertices[k].F(108); };
    EXPECT_EQ(u_of(tessellations[0], 0), 0.0f);
    EXPECT_EQ(v_of(tessellations[0], 0), F32(255 * static_cast<double>(tessellations[0].v_scale)));
    EXPECT_EQ(u_of(tessellations[0], 1), F32(255 * static_cast<double>(tessellations[0].u_scale)));
    EXPECT_EQ(u_of(tessellations[1], 0), F32(200 * static_cast<double>(tessellations[1].u_scale)));
    EXPECT_EQ(v_of(tessellations[1], 0), F32(100 * static_cast<double>(tessellations[1].v_scale)));
    EXPECT_EQ(tessellations[0].corners[1], tessellations[1].corners[0]);
    EXPECT_NE(tessellations[0].u_scale, tessellations[1].u_scale);
}

TEST_F(MeshRoadTest, MoreThanSixteenTexturesStopTheProgram) {
    std::mt19937 rng(19);
    MeshSpec s = RandomMesh(rng, 12, 20, 20);
    s.texture_count = 17;
    WriteMesh(s);
    EXPECT_DEATH(Run(), "cannot go on: more than 16 textures");
}

// The count is compared unsigned: a negative one is more than 16 too. The assertion is
// reported (line 688, its texts, from its call site) before the program stops; 16 passes.
TEST_F(MeshRoadTest, ANegativeTextureCountIsMoreThanSixteen) {
    std::mt19937 rng(23);
    MeshSpec s = RandomMesh(rng, 12, 20, 20);
    for (uint32_t count : {0xFFFFFFFFu, 0x80000000u}) {
        s.texture_count = count;
        WriteMesh(s);
        EXPECT_DEATH(
            {
                Fake(kAssertFail, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                         std::fprintf(stderr, "assertion from 0x%x: 0x%x 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[1],
                                      a[2]);
                         return 0u;
                     }));
                RunAndCompare();
            },
            "assertion from 0x152cca: 0x25c4c8 0x25c508 688\n.*cannot go on: more than 16 textures");
    }
    s.texture_count = 16;
    WriteMesh(s);
    mesh_textures = textures;
    RunAndCompare();
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(texture_slot_calls.size(), 16u);
}

// The call sites of the two arrays' storage (the wedge cache's, the visible list's growth in
// each pass), of their destruction and of the sort: the return addresses the allocator, the
// comparator and the destructors' frames see.
TEST_F(MeshRoadTest, TheArraysAndTheSortAreReachedFromTheirCallSites) {
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    const uint32_t realloc_slot = ReadGuestU32(vtable + 4), free_slot = ReadGuestU32(vtable + 8);
    std::vector<std::array<uint32_t, 2>> reallocs;   // dyn_array_realloc's return and element size
    std::vector<uint32_t> frees;                     // the destructor's return
    WriteGuestU32(vtable + 4, FakeAt([&, realloc_slot](GuestContext* c) {
                      // dyn_array_realloc's frame; the destructors' removals reach it from elsewhere
                      const uint32_t from = ReadGuestU32(c->ebp + 4);
                      if (from > 0x150f30 && from < 0x153570) reallocs.push_back({from, ReadGuestU32(c->ebp + 8)});
                      LookupGuestFunction(realloc_slot)(c);
                  }));
    WriteGuestU32(vtable + 8, FakeAt([&, free_slot](GuestContext* c) {
                      frees.push_back(ReadGuestU32(ReadGuestU32(c->fs_base) + 12));
                      LookupGuestFunction(free_slot)(c);
                  }));
    std::vector<std::vector<uint32_t>> sorts;   // mem_sort's return and arguments, at each comparison
    Fake(0x14f320, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             sorts.push_back(ReadWords(c->esp + 12, 5));
             return ReadGuestU32(a[1] + 4) - ReadGuestU32(a[0] + 4);
         }));
    std::mt19937 rng(0x1523d9);
    MeshSpec s = RandomMesh(rng, 30, 40, 80);
    WriteMesh(s);
    mesh_textures = textures;
    WriteGuestU32(render + 80, 1);
    Run();   // the test fakes the arrays and the sort the model would run
    ASSERT_GE(tessellations.size(), 40u) << "the list grows more than once";
    ASSERT_GE(reallocs.size(), 3u);
    EXPECT_EQ(reallocs[0], (std::array<uint32_t, 2>{0x1523d9, 4}));
    for (size_t i = 1; i < reallocs.size(); ++i) EXPECT_EQ(reallocs[i], (std::array<uint32_t, 2>{0x152b4c, 8})) << i;
    EXPECT_EQ(frees, (std::vector<uint32_t>{0x1534f0, 0x1534fc}));
    ASSERT_FALSE(sorts.empty());
    for (const auto& w : sorts) {
        EXPECT_EQ(w[0], 0x152c9au);
        EXPECT_EQ(w[2], static_cast<uint32_t>(tessellations.size()));
        EXPECT_EQ(w[3], 8u);
        EXPECT_EQ(w[4], 0x14f320u);
    }
    // The reduced pass grows the list from its own site.
    s.distance_lod = 1;
    s.divisor_bits = Bits(0.0123f);
    s.minimum = 25;
    WriteMesh(s);
    WriteFloat(actor + 628, 2000.0f);
    reallocs.clear();
    Run();   // the test fakes the arrays and the sort the model would run
    ASSERT_TRUE(ModelDetail(s).reduced);
    ASSERT_FALSE(tessellations.empty());
    ASSERT_GE(reallocs.size(), 2u);
    EXPECT_EQ(reallocs[0][0], 0x1523d9u);
    for (size_t i = 1; i < reallocs.size(); ++i) EXPECT_EQ(reallocs[i], (std::array<uint32_t, 2>{0x1527da, 8})) << i;
}

}  // namespace TW_TEST_FILE_ID
