// The projected-texture polygon against a model of its steps 1-8 (f32 where the routine
// stores, vector sums and differences at x87 precision) on random quads and block polygons, over
// fakes of the normalisation, the rotation, the crossing, the overlapping copy, the vertex
// projection and the square root; then the described edge cases one by one: the quad inside
// unchanged, a vertex on a plane, a crossing on the last edge, a polygon clipped away, the
// surface actor's class, the screen clamps and row, the brightness bounds, the work guard
// bits, and the counts the 48-entry arrays cannot hold.
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBuild = 0x15e7c0;
constexpr uint32_t kMemCopy = 0x13580, kSqrt = 0x134a0, kRotate = 0x1c4a0, kSafeNormal = 0x57c50,
                   kLinePlane = 0x93b60, kProject = 0x1584f0, kRegister2044 = 0xb6a50, kLink2044 = 0xb68b0;
constexpr uint32_t kNormalOffset = 0x246a64, kZero = 0x22a038, kUnit = 0x22f1d4, kBaseWeight = 0x23f7b8,
                   kBrightnessWeight = 0x22f334, kRowBias = 0x297a4c, kIdentity = 0x2c51a8, kClassGlobal = 0x448ba4,
                   kGuardWord = 0x4776c0;
constexpr uint32_t kOutPointers = 0x475a40, kRecords = 0x475bc0, kPolygon = 0x477480;

float F(double v) { return static_cast<float>(v); }
// FIST under round-to-nearest: NaN and values out of range give 0x80000000.
uint32_t Fist(double v) {
    const double r = std::nearbyint(v);
    return r >= -2147483648.0 && r < 2147483648.0 ? uint32_t(int32_t(r)) : 0x80000000u;
}
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }

struct V {
    double x = 0, y = 0, z = 0;
};
V R(V a) { return {F(a.x), F(a.y), F(a.z)}; }
// Sums and differences are stored nowhere by the description: x87 precision.
V Sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Add(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double Dot(V a, V b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
struct Frame {
    V o, x, y, z;
};
V IntoFrame(const Frame& f, V p) {
    const V d = Sub(p, f.o);
    return R({Dot(d, f.x), Dot(d, f.y), Dot(d, f.z)});
}
// The crossing's fake: A + (B - A) t, t = (w - n.A) / (n.(B - A)), in double.
V LinePlane(V a, V b, V n, double w) {
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const double t = (w - (n.x * a.x + n.y * a.y + n.z * a.z)) / (n.x * dx + n.y * dy + n.z * dz);
    return R({a.x + dx * t, a.y + dy * t, a.z + dz * t});
}
// The normalisation's fake: scaled by the unit over its length when that is not tiny.
V SafeNormal(V v, double unit) {
    const double l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    if (l2 < 1e-8) return v;
    const double s = unit / std::sqrt(l2);
    return R({v.x * s, v.y * s, v.z * s});
}
// The rotation's fake: the frame it is given replaced by one made from the Rotator.
Frame Turned(int32_t pitch, int32_t yaw, int32_t roll) {
    const double a = yaw * (2 * M_PI / 65536);
    return Frame{R({pitch * 1e-3, roll * -2e-3, 0.375}), R({std::cos(a), std::sin(a), 0.0625}),
                 R({-std::sin(a), std::cos(a), -0.125}), R({0.03125, 0.015625, 1.0})};
}
// The projection's fake: the view-space point, an outcode from it, the scale, and screen
// values only for outcode 0.
struct Projected {
    V view;
    uint8_t outcode;
    float scale;
};
Projected Project(V p, float perspective) {
    Projected r;
    r.view = R({p.x * 1.25 - 3.0, p.y * 0.75 + 1.0, p.z * 0.5 + 40.0});
    r.outcode = static_cast<uint8_t>((r.view.x < -4 ? 0x04 : 0) | (r.view.y > 5 ? 0x10 : 0));
    r.scale = F(perspective / r.view.z);
    return r;
}

class SurfacePolygonTest : public EngineFixture {
protected:
    // Image constants, each its own value.
    float offset = 0.0625f, zero = -0.0009765625f, unit = 1.09375f, base_weight = 0.0038910506f,
          brightness_weight = 0.4375f, row_bias = 0.49951172f;
    uint32_t frame = 0, projection = 0, model = 0, surface = 0, block = 0, owner = 0, actor = 0;
    uint32_t vectors = 0, points = 0, records = 0, out = 0, count = 0;
    struct Call {
        uint32_t return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Call> copies, projections, sqrts, rotations, crossings, registrations;
    uint32_t class_record = 0x00C1A550;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kNormalOffset, offset);
        WriteFloat(kZero, zero);
        WriteFloat(kUnit, unit);
        WriteFloat(kBaseWeight, base_weight);
        WriteFloat(kBrightnessWeight, brightness_weight);
        WriteFloat(kRowBias, row_bias);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.25f * (i + 3));
        WriteWords(kClassGlobal, {class_record});
        frame = AllocData(364), projection = AllocData(80), model = AllocData(160), surface = AllocData(64),
        block = AllocData(16 + 4 * 64), owner = AllocData(1024), actor = AllocData(700), vectors = AllocData(12 * 4),
        points = AllocData(12 * 4), records = AllocData(16 * 64), out = AllocData(4), count = AllocData(4);
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(surface + 8, {2, 1});  // base point 2, normal 1
        WriteWords(projection + 48, {owner});
        Fake(kMemCopy, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 copies.push_back({ReadGuestU32(c->esp), a});
                 std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
        Fake(kSqrt, [this](GuestContext* c) {
            const uint32_t arg = ReadGuestU32(c->esp + 4);
            sqrts.push_back({ReadGuestU32(c->esp), {arg}});
            guest::FpuPush(c, std::sqrt(double(AsFloat(arg))));
            c->esp += 4;
        });
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Write(c->ecx, SafeNormal(Read(c->ecx), unit));
                 return 1u;
             }));
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotations.push_back({ReadGuestU32(c->esp), ReadWords(a[0], 3)});
                 EXPECT_EQ(ReadWords(c->ecx, 12), ReadWords(kIdentity, 12));
                 const std::vector<uint32_t> r = ReadWords(a[0], 3);
                 const Frame f = Turned(int32_t(r[0]), int32_t(r[1]), int32_t(r[2]));
                 Write(c->ecx, f.o), Write(c->ecx + 12, f.x), Write(c->ecx + 24, f.y), Write(c->ecx + 36, f.z);
                 return c->ecx;
             }));
        Fake(kLinePlane, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 crossings.push_back({ReadGuestU32(c->esp), a});
                 Write(a[0], LinePlane(Read(a[1]), Read(a[2]), Read(a[3]), AsFloat(ReadGuestU32(a[3] + 12))));
                 return a[0];
             }));
        Fake(kProject, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 projections.push_back({ReadGuestU32(c->esp), a});
                 EXPECT_EQ(ReadGuestU32(c->ebp - 8), 0x1a5320u);
                 EXPECT_EQ(ReadGuestU32(kpcr), c->ebp - 12);
                 EXPECT_LE(ReadGuestU32(c->ebp - 16) + 12, c->ebp - 176);
                 const Projected p = Project(Read(a[2]), AsFloat(ReadGuestU32(a[1] + 220)));
                 Write(a[0], p.view);
                 WriteGuestU8(a[0] + 12, p.outcode);
                 WriteGuestU32(a[0] + 28, Bits(p.scale));
                 if (p.outcode == 0) WriteWords(a[0] + 16, {0x5C000010, 0x5C000014, 0x5C000018});
                 return uint32_t{p.outcode};
             }));
        // The registration is cdecl with the class's package text (the caller removes it).
        Fake(kRegister2044, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 registrations.push_back({ReadGuestU32(c->esp), a});
                 return class_record;
             }));
        Fake(kLink2044, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(kClassGlobal)}});
                 return 0u;
             }));
    }
    V Read(uint32_t a) {
        return {AsFloat(ReadGuestU32(a)), AsFloat(ReadGuestU32(a + 4)), AsFloat(ReadGuestU32(a + 8))};
    }
    void Write(uint32_t a, V v) { WriteWords(a, {Bits(F(v.x)), Bits(F(v.y)), Bits(F(v.z))}); }

public:
    // ---- the inputs ----
    struct Input {
        V corners[4], base, normal, origin;
        Frame into_world;
        std::vector<V> block;  // view-space points of the block's vertex records
        uint32_t actor_class = 0;  // 0: no surface actor
        int32_t actor_rotation[3] = {}, stored_rotation[3] = {};
        uint8_t base_brightness = 0;
        float brightness = 0, texture_scale = 1, perspective = 1, centre_x = 0, centre_y = 0;
        int32_t width = 640, height = 480;
    };

protected:
    void Put(const Input& in) {
        for (int i = 0; i < 4; ++i) Write(projection + 12 * i, in.corners[i]);
        WriteWords(projection + 64, {uint32_t(in.stored_rotation[0]), uint32_t(in.stored_rotation[1]),
                                     uint32_t(in.stored_rotation[2])});
        Write(points + 24, in.base);
        Write(vectors + 12, in.normal);
        Write(frame + 52, in.origin);
        Write(frame + 100, in.into_world.o), Write(frame + 112, in.into_world.x), Write(frame + 124, in.into_world.y),
            Write(frame + 136, in.into_world.z);
        WriteWords(frame + 168, {uint32_t(in.width), uint32_t(in.height)});
        WriteWords(frame + 192, {Bits(in.centre_x), Bits(in.centre_y)});
        WriteWords(frame + 220, {Bits(in.perspective)});
        WriteWords(surface + 36, {in.actor_class ? actor : 0});
        WriteWords(actor + 36, {in.actor_class});
        WriteWords(actor + 632, {uint32_t(in.actor_rotation[0]), uint32_t(in.actor_rotation[1]),
                                 uint32_t(in.actor_rotation[2])});
        WriteGuestU8(owner + 900, in.base_brightness);
        WriteWords(owner + 852, {Bits(in.brightness)});
        WriteWords(owner + 824, {Bits(in.texture_scale)});
        WriteWords(block + 12, {uint32_t(in.block.size())});
        for (size_t k = 0; k < in.block.size() && k < 64; ++k) {
            WriteWords(block + 16 + 4 * uint32_t(k), {records + 16 * uint32_t(k)});
            Write(records + 16 * uint32_t(k), in.block[k]);
            WriteWords(records + 16 * uint32_t(k) + 12, {0x0BAD0000u + uint32_t(k)});
        }
    }
    // The class chain of an actor of class `k`: k, then k + 40 on.
    uint32_t ClassChain(std::vector<uint32_t> chain) {
        for (size_t i = 0; i < chain.size(); ++i)
            WriteWords(chain[i] + 40, {i + 1 < chain.size() ? chain[i + 1] : 0});
        return chain[0];
    }

    // ---- the model ----
    struct Out {
        uint32_t result = 0, count = 0;
        bool refused = false, rotated = false;
        std::vector<V> polygon;
        std::vector<std::vector<uint32_t>> records;  // words +0 .. +108 of each record
    };
    Out Model(const Input& in, bool is_2044) {
        Out o;
        const V unit_normal = SafeNormal(R(in.normal), unit);
        const V n = R({unit_normal.x * offset, unit_normal.y * offset, unit_normal.z * offset});
        V c[4] = {in.corners[0], in.corners[1], in.corners[2], in.corners[3]};
        for (V& v : c) v = R(v);
        if (in.actor_class && is_2044) {
            o.rotated = true;
            const Frame f = Turned(in.actor_rotation[0] - in.stored_rotation[0],
                                   in.actor_rotation[1] - in.stored_rotation[1],
                                   in.actor_rotation[2] - in.stored_rotation[2]);
            for (V& v : c) v = IntoFrame(f, v);
        }
        std::vector<V> poly;
        for (const V& v : c) poly.push_back(R(Add(Add(R(in.base), v), n)));
        const size_t nb = in.block.size();
        if (nb > 48) {
            o.refused = true;
            return o;
        }
        std::vector<V> world;
        for (const V& p : in.block) world.push_back(IntoFrame(in.into_world, R(p)));
        const V origin = R(in.origin);
        for (size_t j = 0; j < nb; ++j) {
            const V qj = world[j], qe = world[j == 0 ? nb - 1 : j - 1];
            const V a = Sub(qe, qj), b = Sub(origin, qj);
            const V m = R({a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
            const double d = F(Dot(m, qj));
            std::vector<float> dist;
            for (const V& v : poly) dist.push_back(F(Dot(m, v) - d));
            for (size_t k = 0; k < poly.size();) {
                const size_t next = k + 1 == poly.size() ? 0 : k + 1;
                if ((dist[k] > zero && dist[next] < zero) || (dist[k] < zero && dist[next] > zero)) {
                    if (poly.size() >= 48) {
                        o.refused = true;
                        return o;
                    }
                    poly.insert(poly.begin() + k + 1, LinePlane(poly[k], poly[next], m, d));
                    dist.insert(dist.begin() + k + 1, 0.0f);
                    k += 2;
                } else {
                    k += 1;
                }
            }
            for (size_t k = 0; k < poly.size();) {
                if (dist[k] < zero) {
                    poly.erase(poly.begin() + k);
                    dist.erase(dist.begin() + k);
                } else {
                    k += 1;
                }
            }
            if (poly.empty()) return o;
        }
        const double t = in.base_brightness * double(base_weight) + double(brightness_weight) * in.brightness;
        const float bright = F(t < zero ? 0.0 : t < unit ? t : 1.0);
        for (size_t h = 0; h < poly.size(); ++h) {
            const Projected p = Project(poly[h], in.perspective);
            std::vector<uint32_t> w(28, 0);
            w[0] = Bits(F(p.view.x)), w[1] = Bits(F(p.view.y)), w[2] = Bits(F(p.view.z)), w[3] = p.outcode;
            w[7] = Bits(p.scale);
            if (p.outcode == 0) {
                w[4] = 0x5C000010, w[5] = 0x5C000014, w[6] = 0x5C000018;
            } else {
                const float scale = F(in.perspective / double(F(p.view.z)));
                w[7] = Bits(scale);
                const float x = F(F(p.view.x) * double(scale) + in.centre_x);
                const float y = F(F(p.view.y) * double(scale) + in.centre_y);
                w[6] = Fist(double(y) - row_bias);
                const double right = in.width - 1.0, bottom = in.height - 1.0;
                auto clamp = [&](double v, double high) { return v < zero ? double(zero) : !(v < high) ? high : v; };
                w[4] = Bits(F(clamp(x, right)));
                w[5] = Bits(F(clamp(y, bottom)));
            }
            const V wv = Sub(Sub(poly[h], R(in.base)), c[0]);
            auto unit_along = [&](V corner) {
                const V e = Sub(corner, c[0]);
                const double s = unit / std::sqrt(double(F(Dot(e, e))));
                return V{e.x * s, e.y * s, e.z * s};
            };
            w[26] = Bits(F(Dot(wv, unit_along(c[1])) / in.texture_scale));
            w[27] = Bits(F(Dot(wv, unit_along(c[3])) / in.texture_scale));
            w[17] = w[18] = w[19] = Bits(bright);
            w[25] = Bits(1.0f);
            o.records.push_back(w);
        }
        o.polygon = poly;
        o.count = o.result = static_cast<uint32_t>(poly.size());
        return o;
    }
    // Runs the routine and compares with the model; the record words +32 .. +64 and the
    // screen words of outcode-0 records are the projection's or untouched.
    uint32_t Run(const Input& in) {
        Put(in);
        copies.clear(), projections.clear(), sqrts.clear(), rotations.clear(), crossings.clear();
        WriteWords(out, {0x0DDBA11});
        WriteWords(count, {0xC0C0C0C0});
        return CallThiscall(kBuild, 0x0E4DE4E4, {frame, projection, model, surface, block, out, count});
    }
    void Expect(const Input& in, const Out& want, uint32_t eax, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(eax, want.result);
        ASSERT_EQ(ReadGuestU32(count), want.count);
        EXPECT_EQ(rotations.size(), want.rotated ? 1u : 0u);
        if (want.result == 0) {
            EXPECT_EQ(ReadGuestU32(out), 0x0DDBA11u) << "the output address is untouched";
            EXPECT_TRUE(projections.empty());
            return;
        }
        EXPECT_EQ(ReadGuestU32(out), kOutPointers);
        ASSERT_EQ(projections.size(), want.count);
        for (uint32_t h = 0; h < want.count; ++h) {
            const uint32_t record = kRecords + 120 * h;
            EXPECT_EQ(ReadGuestU32(kOutPointers + 4 * h), record);
            EXPECT_EQ(projections[h].args, (std::vector<uint32_t>{record, frame, kPolygon + 12 * h}));
            EXPECT_EQ(projections[h].return_address, 0x15edcbu);
            const V p = Read(kPolygon + 12 * h);
            EXPECT_EQ(std::vector<uint32_t>({Bits(F(p.x)), Bits(F(p.y)), Bits(F(p.z))}),
                      std::vector<uint32_t>({Bits(F(want.polygon[h].x)), Bits(F(want.polygon[h].y)),
                                             Bits(F(want.polygon[h].z))}))
                << "vertex " << h;
            std::vector<uint32_t> got = ReadWords(record, 28);
            got[3] &= 0xFF;
            std::vector<uint32_t> expect = want.records[h];
            for (int w = 8; w < 17; ++w) expect[w] = got[w];  // not written here
            EXPECT_EQ(got, expect) << "record " << h;
        }
        EXPECT_EQ(sqrts.size(), 2 * want.count);
        for (size_t i = 0; i < sqrts.size(); ++i) EXPECT_EQ(sqrts[i].return_address, i % 2 ? 0x15f0b6u : 0x15efa4u);
        (void)in;
    }
};

// A square quad of side 2a around the origin in z = 0, the view point above it, and a
// convex block polygon around (cx, cy) in z = 0 (its view-space points through an arbitrary
// frame): the winding decides which side of each edge is kept.
SurfacePolygonTest::Input Scene(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    SurfacePolygonTest::Input in;
    const double a = 4 + 2 * u(rng);
    in.corners[0] = {-a + u(rng) * 0.5, -a, u(rng) * 0.1};
    in.corners[1] = {a, -a + u(rng) * 0.5, u(rng) * 0.1};
    in.corners[2] = {a, a, u(rng) * 0.1};
    in.corners[3] = {-a, a + u(rng) * 0.5, u(rng) * 0.1};
    in.base = {u(rng) * 0.5, u(rng) * 0.5, u(rng) * 0.1};
    in.normal = {u(rng) * 0.1, u(rng) * 0.1, 1};
    in.origin = {u(rng) * 3, u(rng) * 3, 40 + 10 * u(rng)};
    // view space -> world: a turn about z and an origin.
    const double t = u(rng) * M_PI;
    in.into_world = Frame{R({u(rng), u(rng), u(rng) * 0.1}), R({std::cos(t), std::sin(t), 0}),
                          R({-std::sin(t), std::cos(t), 0}), R({0, 0, 1})};
    const int n = 3 + int(rng() % 6);
    const double cx = u(rng) * 6, cy = u(rng) * 6, r = 3 + 5 * (u(rng) + 1);
    const double turn = u(rng), sense = (rng() % 5) ? 1 : -1;
    for (int k = 0; k < n; ++k) {
        const double ang = turn + sense * 2 * M_PI * k / n;
        const V world{cx + r * std::cos(ang), cy + r * std::sin(ang), u(rng) * 0.05};
        // The view-space point whose image through into_world is `world`: p = o + the
        // transposed axes applied to world (the model recomputes the world points from p).
        const Frame& f = in.into_world;
        in.block.push_back({f.o.x + f.x.x * world.x + f.y.x * world.y + f.z.x * world.z,
                            f.o.y + f.x.y * world.x + f.y.y * world.y + f.z.y * world.z,
                            f.o.z + f.x.z * world.x + f.y.z * world.y + f.z.z * world.z});
    }
    in.base_brightness = static_cast<uint8_t>(rng() % 256);
    in.brightness = F(u(rng) * 2);
    in.texture_scale = F(0.5 + (u(rng) + 1));
    in.perspective = F(300 + 100 * u(rng));
    in.centre_x = F(320 + u(rng)), in.centre_y = F(240 + u(rng));
    in.width = 600 + int(rng() % 80), in.height = 400 + int(rng() % 80);
    return in;
}

// Random scenes against the model, with and without an Actor2044 surface actor; each kind
// of outcome reached (kept whole, cut, clipped away).
TEST_F(SurfacePolygonTest, RandomScenesAgreeWithTheModel) {
    std::mt19937 rng(0x15E7C0);
    const uint32_t derived = AllocData(64), other = AllocData(64);
    ClassChain({derived, class_record});
    ClassChain({other, AllocData(64)});
    int kept = 0, cut = 0, gone = 0;
    for (int round = 0; round < 1500; ++round) {
        Input in = Scene(rng);
        const int kind = int(rng() % 3);
        in.actor_class = kind == 0 ? 0 : kind == 1 ? derived : other;
        for (int i = 0; i < 3; ++i)
            in.actor_rotation[i] = int32_t(rng() % 20000) - 10000, in.stored_rotation[i] = int32_t(rng() % 20000);
        const Out want = Model(in, kind == 1);
        const uint32_t eax = Run(in);
        Expect(in, want, eax, "random");
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
        gone += want.result == 0, kept += want.result == 4 && crossings.empty(), cut += !crossings.empty();
    }
    EXPECT_GT(kept, 50);
    EXPECT_GT(cut, 200);
    EXPECT_GT(gone, 50);
}

// A block around the whole quad keeps the four vertices as placed (no crossing, no move);
// one edge through the quad adds its two crossings and drops the corner behind it, the
// moves going through mem_copy (the removal's even when nothing follows); a quad wholly
// behind one edge gives 0, the count 0 and the output address untouched.
TEST_F(SurfacePolygonTest, WholeQuadOneCutAndClippedAway) {
    std::mt19937 rng(1);
    Input in = Scene(rng);
    for (int i = 0; i < 4; ++i) in.corners[i] = {i == 1 || i == 2 ? 4.0 : -4.0, i >= 2 ? 4.0 : -4.0, 0};
    in.base = {0, 0, 0}, in.normal = {0, 0, 1}, in.origin = {0, 0, 50};
    in.into_world = Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    in.block = {{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}};
    Out want = Model(in, false);
    ASSERT_EQ(want.result, 4u);
    EXPECT_EQ(Run(in), 4u);
    Expect(in, want, 4, "whole");
    EXPECT_TRUE(crossings.empty());
    EXPECT_TRUE(copies.empty());

    // A triangle whose first edge, on y = x + 7, cuts corner 3 (-4, 4) off.
    in.block = {{-30, -23, 0}, {20, -23, 0}, {20, 27, 0}};
    want = Model(in, false);
    ASSERT_EQ(want.result, 5u);
    Expect(in, want, Run(in), "cut");
    EXPECT_EQ(crossings.size(), 2u);
    EXPECT_EQ(crossings[0].return_address, 0x15eb6bu);
    std::vector<uint32_t> copy_returns;
    for (const Call& c : copies) copy_returns.push_back(c.return_address);
    // The crossing after corner 2 goes in before corner 3 (moved up one); the one on the
    // last edge (corner 3 to corner 0) is appended at the end, nothing moved; corner 3, now
    // fifth of six, is removed with the last one moved down.
    EXPECT_EQ(copy_returns, (std::vector<uint32_t>{0x15ebb0, 0x15ebd2, 0x15ec76, 0x15ec9a}));
    EXPECT_EQ(copies[0].args, (std::vector<uint32_t>{0x475b00 + 16, 0x475b00 + 12, 4}));
    EXPECT_EQ(copies[1].args, (std::vector<uint32_t>{0x477480 + 48, 0x477480 + 36, 12}));
    EXPECT_EQ(copies[2].args, (std::vector<uint32_t>{0x475b00 + 16, 0x475b00 + 20, 4}));
    EXPECT_EQ(copies[3].args, (std::vector<uint32_t>{0x477480 + 48, 0x477480 + 60, 12}));

    in.block = {{-20, -20, 0}, {20, -20, 0}, {20, -10, 0}, {-20, -10, 0}};  // the quad beyond one edge
    want = Model(in, false);
    ASSERT_EQ(want.result, 0u);
    Expect(in, want, Run(in), "clipped away");
}

// A quad vertex exactly on an edge plane (distance = the zero constant) stays and causes no
// crossing; one step further off it is cut.
TEST_F(SurfacePolygonTest, AVertexOnAPlaneStays) {
    std::mt19937 rng(2);
    Input in = Scene(rng);
    in.into_world = Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    in.base = {0, 0, 0}, in.normal = {0, 0, 0};  // N stays 0: the polygon is the corners
    // The view point 1/64 above the block's first edge, (-32, 0) to (32, 0): its plane has
    // m = (0, 1, 0) and d = 0, so a vertex's distance is exactly its y. The other edges lie
    // far out.
    in.origin = {0, 0, 0.015625};
    in.block = {{-32, 0, 0}, {32, 0, 0}, {32, 64, 0}, {-32, 64, 0}};
    for (float y0 : {zero, std::nextafter(zero, -1.0f)}) {
        in.corners[0] = {-3, y0, 0}, in.corners[1] = {3, 2, 0}, in.corners[2] = {3, 5, 0}, in.corners[3] = {-3, 5, 0};
        const Out want = Model(in, false);
        Expect(in, want, Run(in), y0 == zero ? "on the plane" : "just off it");
        EXPECT_EQ(crossings.size(), y0 == zero ? 0u : 2u);
        EXPECT_EQ(want.count, y0 == zero ? 4u : 5u);
    }
}

// The surface actor's class: the corners turned (the actor's rotation less the stored one)
// only when its chain holds the Actor2044 class; a null class global is registered and
// linked first (the link seeing the stored record).
TEST_F(SurfacePolygonTest, OnlyAnActor2044TurnsTheCorners) {
    std::mt19937 rng(3);
    Input in = Scene(rng);
    in.actor_rotation[0] = 100, in.actor_rotation[1] = 9000, in.actor_rotation[2] = -7;
    in.stored_rotation[0] = 40, in.stored_rotation[1] = -1000, in.stored_rotation[2] = 5;
    const uint32_t middle = AllocData(64), derived = AllocData(64), unrelated = AllocData(64);
    ClassChain({derived, middle, class_record});
    ClassChain({unrelated, AllocData(64)});
    in.actor_class = derived;
    Out want = Model(in, true);
    Expect(in, want, Run(in), "derived");
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(rotations[0].args, (std::vector<uint32_t>{60, 10000, uint32_t(-12)}));
    EXPECT_EQ(rotations[0].return_address, 0x15e96fu);
    EXPECT_TRUE(registrations.empty());
    in.actor_class = unrelated;
    want = Model(in, false);
    Expect(in, want, Run(in), "not an Actor2044");
    in.actor_class = 0;
    want = Model(in, false);
    Expect(in, want, Run(in), "no actor");

    WriteWords(kClassGlobal, {0});
    in.actor_class = derived;
    want = Model(in, true);
    Expect(in, want, Run(in), "registered first");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].return_address, 0x15e8f2u);
    EXPECT_EQ(registrations[0].args, (std::vector<uint32_t>{0x230498}));
    EXPECT_EQ(registrations[1].return_address, 0x15e8feu);
    EXPECT_EQ(registrations[1].args, (std::vector<uint32_t>{class_record}));
}

// Off-screen vertices: x and y held to [zero constant, size - 1] (below gives the constant,
// not below the bound or unordered gives the bound), the row from the unclamped y; the
// brightness 0.0 below the zero constant, t below the unit, else (also unordered) 1.0. The
// work arrays' guard bits are set, the word's other bits kept.
TEST_F(SurfacePolygonTest, ScreenClampsBrightnessAndGuardBits) {
    WriteWords(kGuardWord, {0x80000010});
    std::mt19937 rng(4);
    Input in = Scene(rng);
    for (int i = 0; i < 4; ++i) in.corners[i] = {i == 1 || i == 2 ? 4.0 : -4.0, i >= 2 ? 4.0 : -4.0, 0};
    in.block = {};  // nothing clipped
    struct Row {
        float centre_x, centre_y, brightness;
        uint8_t base;
    } rows[] = {
        {-1e6f, -1e6f, -10.0f, 0},      // below zero: the zero constant; brightness 0.0
        {1e6f, 1e6f, 0.0f, 255},        // above the size: size - 1
        {std::nanf(""), 320.0f, std::nanf(""), 7},
        {319.5f, 239.5f, 4.0f, 0},      // t over the unit: 1.0
        {319.5f, 239.5f, 0.25f, 3},
    };
    for (const Row& r : rows) {
        in.centre_x = r.centre_x, in.centre_y = r.centre_y, in.brightness = r.brightness, in.base_brightness = r.base;
        const Out want = Model(in, false);
        Expect(in, want, Run(in), "row");
    }
    EXPECT_EQ(ReadGuestU32(kGuardWord), 0x80000017u);
    // The unit bound exactly (0.4375 x 2.5 = 1.09375): t = unit gives 1.0, one step below t.
    for (float b : {2.5f, std::nextafter(2.5f, 0.0f)}) {
        in.base_brightness = 0, in.brightness = b;
        const Out want = Model(in, false);
        Expect(in, want, Run(in), "bound");
    }
}

// No input is tested: a corner 1 equal to corner 0 gives an edge of length 0 (its unit
// vector and u undefined), an owner's texture scale of 0 infinite coordinates; the polygon,
// its count and the other record words are as usual.
TEST_F(SurfacePolygonTest, DegenerateQuadEdgeAndZeroScaleGiveNonFiniteCoordinates) {
    std::mt19937 rng(6);
    Input in = Scene(rng);
    in.block = {};
    in.corners[1] = in.corners[0];
    Out want = Model(in, false);
    ASSERT_EQ(want.result, 4u);
    Expect(in, want, Run(in), "corner 1 on corner 0");
    for (uint32_t h = 0; h < 4; ++h) {
        EXPECT_TRUE(std::isnan(AsFloat(ReadGuestU32(kRecords + 120 * h + 104)))) << h;
        EXPECT_TRUE(std::isfinite(AsFloat(ReadGuestU32(kRecords + 120 * h + 108)))) << h;
    }
    in = Scene(rng);
    in.block = {};
    in.texture_scale = 0;
    want = Model(in, false);
    Expect(in, want, Run(in), "texture scale 0");
    for (uint32_t h = 0; h < 4; ++h) EXPECT_TRUE(std::isinf(AsFloat(ReadGuestU32(kRecords + 120 * h + 104)))) << h;
}

// The counts the 48-entry arrays cannot hold: a block of 49 or 60 vertices, and a crossing
// that would be the polygon's 49th vertex, are refused (eax and the count 0, the output
// address untouched, nothing written past the arrays); 48 fit.
TEST_F(SurfacePolygonTest, CountsTheArraysCannotHoldAreRefused) {
    std::mt19937 rng(5);
    Input in = Scene(rng);
    in.origin = {0, 0, 50}, in.into_world = Frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    in.base = {0, 0, 0}, in.normal = {0, 0, 1};
    for (int i = 0; i < 4; ++i) in.corners[i] = {i == 1 || i == 2 ? 4.0 : -4.0, i >= 2 ? 4.0 : -4.0, 0};
    // The guard word lies right after the last array: the faithful path would overwrite it.
    WriteWords(kGuardWord, {0x5A5A5A58});
    auto regular = [](int n, double r) {
        std::vector<V> b;
        for (int k = 0; k < n; ++k) b.push_back({r * std::cos(2 * M_PI * k / n), r * std::sin(2 * M_PI * k / n), 0});
        return b;
    };
    for (int n : {48, 49, 60}) {
        in.block = regular(n, 40);
        const Out want = Model(in, false);
        EXPECT_EQ(want.refused, n > 48);
        Expect(in, want, Run(in), "block size");
        EXPECT_EQ(ReadGuestU32(kGuardWord), 0x5A5A5A5Fu);
    }
    // A 48-gon just inside the quad's corners cuts each corner: the crossings grow the
    // polygon past 48 before the removals.
    in.block = regular(48, 3.9);
    const Out want = Model(in, false);
    ASSERT_TRUE(want.refused);
    EXPECT_EQ(Run(in), 0u);
    EXPECT_EQ(ReadGuestU32(count), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x0DDBA11u);
    EXPECT_TRUE(projections.empty());
    EXPECT_EQ(ReadGuestU32(kGuardWord), 0x5A5A5A5Fu);
    auto inside_an_array = [](uint32_t to, uint32_t bytes) {
        return (to >= 0x475b00 && to + bytes <= 0x475b00 + 4 * 48) || (to >= 0x477480 && to + bytes <= 0x477480 + 12 * 48);
    };
    ASSERT_FALSE(copies.empty());
    for (const Call& c : copies) EXPECT_TRUE(inside_an_array(c.args[0], c.args[2])) << c.args[0] << " " << c.args[2];
}

}  // namespace TW_TEST_FILE_ID
