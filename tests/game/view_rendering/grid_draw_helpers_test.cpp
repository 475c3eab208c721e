// The grid drawing's small routines: the outcodes against a model of the plane values (the
// planes' edge rows and random points, with and without side planes, and the entry at the
// eye-plane test); the triangle clip against a Sutherland-Hodgman model of the two arrays on
// random triangles (arrays checked whole, guard words after every block, growth only past
// the capacity, the entry at the outcode array's growth); the marker's tile and line and the
// circle's segments, points and map-view branch over recording fakes.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kOutcode = 0x168b90, kOutcodeEye = 0x168c90, kClip = 0x1692b0, kClipGrowth = 0x1693ca,
                   kMarker = 0x169120, kCircle = 0x168d00, kCircleMapColour = 0x168d83;
constexpr uint32_t kZero = 0x22a038, kErrorDeviceGlobal = 0x296194, kClipFormat = 0x25e538;
constexpr uint32_t kRealloc = 0x30330, kRemove4 = 0x28c60, kRemove44 = 0xbd010, kLinePlane = 0x93b60,
                   kLogf = 0x2f910, kTile = 0x163610, kRotate = 0x1c4a0, kLineCheck = 0x103b70,
                   kColourToFloats = 0x88490;
constexpr uint32_t kColourScale = 0x246a80, kMarkerLift = 0x25e534, kCheckHigh = 0x252968, kCheckLow = 0x25e518,
                   kIdentity = 0x2c51a8, kRendererGlobal = 0x4753fc, kMarkerTexture = 0x39565c;

float F(double v) { return static_cast<float>(v); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }
struct V3 {
    float x, y, z;
};
struct Plane {
    float nx, ny, nz, d;
};

// The plane value as the routine is described: (y ny + z nz) + x nx, then minus d.
double Value(const Plane& p, V3 v) {
    return (static_cast<double>(v.y) * p.ny + static_cast<double>(v.z) * p.nz) + static_cast<double>(v.x) * p.nx - p.d;
}
uint32_t ModelOutcode(V3 v, const Plane* sides, const Plane& eye, const Plane& far, const Plane& near, float k) {
    uint32_t code = 0;
    if (sides)
        for (int i = 0; i < 4; ++i)
            if (Value(sides[i], v) <= k) code |= 1u << i;
    if (Value(eye, v) <= k) code |= 0x10;
    if (Value(far, v) > k) code |= 0x20;
    if (Value(near, v) > k) code |= 0x40;
    return code;
}
// What the crossing's fake computes: A + (B - A) t, t = (w - n.A) / (n.(B - A)), in double.
V3 LinePlane(V3 a, V3 b, const Plane& p) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
    const double t = (p.d - (double(p.nx) * a.x + double(p.ny) * a.y + double(p.nz) * a.z)) /
                     (p.nx * dx + p.ny * dy + p.nz * dz);
    return {F(a.x + dx * t), F(a.y + dy * t), F(a.z + dz * t)};
}

class GridHelpersTest : public EngineFixture {
protected:
    float k = 0;
    std::map<uint32_t, uint32_t> block_bytes;  // data block -> its size (a guard word follows)
    struct Seen {
        uint32_t self, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Seen> reallocs, logs;

    void SetUp() override {
        EngineFixture::SetUp();
        k = -0.01171875f;  // below 0: a point on a plane is one step inside the comparison
        WriteFloat(kZero, k);
        WriteWords(kErrorDeviceGlobal, {0x0E44D0C5});
        Fake(kLinePlane, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Write3(a[0], LinePlane(Read3(a[1]), Read3(a[2]), ReadPlane(a[3])));
                 return a[0];
             }));
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 reallocs.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 const uint32_t old = ReadGuestU32(c->ecx), bytes = ReadGuestU32(c->ecx + 8) * a[0];
                 const uint32_t data = Block(bytes);
                 std::memcpy(GuestPtr(data), GuestPtr(old), std::min(bytes, block_bytes[old]));
                 WriteWords(c->ecx, {data});
                 return 0x0BADBAD0u;
             }));
        // The removals (index, count), as their description: bounds asserted, the tail down.
        auto remove = [this](uint32_t size) {
            return Stdcall(2, [this, size](GuestContext* c, const std::vector<uint32_t>& a) {
                const uint32_t array = c->ecx, n = ReadGuestU32(array + 4);
                EXPECT_TRUE(int32_t(a[0]) >= 0 && int32_t(a[1]) >= 0 && a[0] + a[1] <= n);
                const uint32_t data = ReadGuestU32(array);
                std::memmove(GuestPtr(data + size * a[0]), GuestPtr(data + size * (a[0] + a[1])),
                             size * (n - a[0] - a[1]));
                WriteGuestU32(array + 4, n - a[1]);
                removals.push_back({size, a[0]});
                return 0x0BADBAD1u;
            });
        };
        Fake(kRemove4, remove(4));
        Fake(kRemove44, remove(44));
        Fake(kLogf, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logs.push_back({0, ReadGuestU32(c->esp), a});
                 return 0u;
             }));
    }
    std::vector<std::pair<uint32_t, uint32_t>> removals;

    V3 Read3(uint32_t a) { return {AsFloat(ReadGuestU32(a)), AsFloat(ReadGuestU32(a + 4)), AsFloat(ReadGuestU32(a + 8))}; }
    void Write3(uint32_t a, V3 v) { WriteWords(a, {Bits(v.x), Bits(v.y), Bits(v.z)}); }
    Plane ReadPlane(uint32_t a) {
        const V3 n = Read3(a);
        return {n.x, n.y, n.z, AsFloat(ReadGuestU32(a + 12))};
    }
    // Room that the random runs take again each round (the fixture's data area is small).
    uint32_t arena = 0, arena_cursor = 0;
    static constexpr uint32_t kArenaBytes = 0x40000;
    uint32_t Take(uint32_t bytes) {
        if (!arena) arena = arena_cursor = AllocData(kArenaBytes);
        const uint32_t a = arena_cursor;
        arena_cursor += (bytes + 15) & ~15u;
        EXPECT_LE(arena_cursor, arena + kArenaBytes);
        std::memset(GuestPtr(a), 0, bytes);
        return a;
    }
    void Recycle() {
        arena_cursor = arena;
        block_bytes.clear();
    }
    uint32_t PutPlane(const Plane& p) {
        const uint32_t a = Take(16);
        WriteWords(a, {Bits(p.nx), Bits(p.ny), Bits(p.nz), Bits(p.d)});
        return a;
    }
    static constexpr uint32_t kGuard = 0x6A6A0000;
    uint32_t Block(uint32_t bytes) {
        const uint32_t data = Take(bytes + 4);
        WriteWords(data + bytes, {kGuard ^ data});
        block_bytes[data] = bytes;
        return data;
    }
    void ExpectGuardsKept() {
        for (const auto& [data, bytes] : block_bytes) EXPECT_EQ(ReadGuestU32(data + bytes), kGuard ^ data) << data;
    }

    // A cdecl call with register arguments; checks the stack and the registers kept.
    uint32_t CallWithRegisters(uint32_t address, std::initializer_list<uint32_t> args, uint32_t ecx, uint32_t esi,
                               uint32_t edi, uint32_t ebx) {
        PrepareCall(args);
        ctx.ecx = ecx, ctx.esi = esi, ctx.edi = edi, ctx.ebx = ebx;
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 4 * static_cast<uint32_t>(args.size()));
        EXPECT_EQ(ctx.esi, esi);
        EXPECT_EQ(ctx.edi, edi);
        EXPECT_EQ(ctx.ebx, ebx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        return ctx.eax;
    }
    // Inside a fake called from a guarded routine: its registration (handler at ebp-8, the
    // chain head at fs:[0]) and its caught-text slot above the saved registers.
    void ExpectGuardFrame(GuestContext* c, uint32_t handler, uint32_t caught_slot) {
        EXPECT_EQ(ReadGuestU32(c->ebp - 8), handler);
        EXPECT_EQ(ReadGuestU32(kpcr), c->ebp - 12);
        EXPECT_LE(ReadGuestU32(c->ebp - 16) + 12, c->ebp - caught_slot);
    }
};

// ---- outcodes ----

struct OutcodeFixture : GridHelpersTest {
    uint32_t frame = 0, eye = 0, far = 0, near = 0;
    Plane sides[4], e{}, f{}, n{};
    void Planes(std::mt19937& rng) {
        std::uniform_real_distribution<float> u(-4, 4);
        auto plane = [&] { return Plane{u(rng), u(rng), u(rng), u(rng) * 8}; };
        for (Plane& s : sides) s = plane();
        e = plane(), f = plane(), n = plane();
        Store();
    }
    void Store() {
        if (!frame) frame = AllocData(364);
        for (int i = 0; i < 4; ++i)
            WriteWords(frame + 300 + 16 * i, {Bits(sides[i].nx), Bits(sides[i].ny), Bits(sides[i].nz), Bits(sides[i].d)});
        eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
    }
    uint32_t Outcode(V3 p, uint32_t view, uint32_t entry = kOutcode) {
        const uint32_t code = CallWithRegisters(entry, {Bits(p.x), Bits(p.y), Bits(p.z)}, view, eye, far, near);
        EXPECT_EQ(ctx.edx & 0xFF, code & 0xFF) << "dl";
        return code;
    }
};

// Each plane with the point exactly on it (value = the threshold): the side and eye planes
// give their bit, the far and near planes do not; one step further each flips. A NaN
// coordinate gives no bit; without a frame the side bits stay clear.
TEST_F(OutcodeFixture, PointsOnEachPlaneNanAndNoFrame) {
    // Axis planes z = d (value = z - d), so that a point's value is exact.
    auto axis = [](float d) { return Plane{0, 0, 1, d}; };
    for (int i = 0; i < 4; ++i) sides[i] = axis(1.0f + i);
    e = axis(10), f = axis(20), n = axis(30);
    Store();
    struct Row {
        float z;
        uint32_t want;
    } rows[] = {
        {1.0f + k, 0x0F | 0x10},            // on side plane 0: all side planes and the eye
        {std::nextafter(1.0f + k, 9.0f), 0x0E | 0x10},
        {4.0f + k, 0x08 | 0x10},            // on side plane 3
        {std::nextafter(4.0f + k, 9.0f), 0x10},
        {10.0f + k, 0x10},                  // on the eye plane
        {std::nextafter(10.0f + k, 99.0f), 0},
        {20.0f + k, 0},                     // on the far plane: clear
        {std::nextafter(20.0f + k, 99.0f), 0x20},
        {30.0f + k, 0x20},                  // on the near plane: clear
        {std::nextafter(30.0f + k, 99.0f), 0x60},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Outcode({0.5f, -0.25f, r.z}, frame), r.want) << r.z;
        EXPECT_EQ(Outcode({0.5f, -0.25f, r.z}, 0), r.want & 0x70) << r.z;
    }
    EXPECT_EQ(Outcode({0.5f, std::nanf(""), 1.0f}, frame), 0u);
    EXPECT_EQ(Outcode({0.5f, 2.0f, std::numeric_limits<float>::infinity()}, frame), 0x60u);
}

// Random planes and points against the model, with and without side planes; the entry at the
// eye-plane test adds the last three bits to dl as it finds it.
TEST_F(OutcodeFixture, RandomPointsAgreeWithTheModelAndTheEyePlaneEntry) {
    std::mt19937 rng(0x0C0DE168);
    std::uniform_real_distribution<float> u(-12, 12);
    for (int round = 0; round < 3000; ++round) {
        if (round % 50 == 0) {
            Recycle();
            Planes(rng);
        }
        const V3 p{u(rng), u(rng), u(rng)};
        ASSERT_EQ(Outcode(p, frame), ModelOutcode(p, sides, e, f, n, k)) << round;
        ASSERT_EQ(Outcode(p, 0), ModelOutcode(p, nullptr, e, f, n, k)) << round;
        PrepareCall({Bits(p.x), Bits(p.y), Bits(p.z)});
        ctx.ecx = 0x0BADF00D, ctx.esi = eye, ctx.edi = far, ctx.ebx = near, ctx.edx = 0xCAFE0005, ctx.eax = 0x77777777;
        LookupGuestFunction(kOutcodeEye)(&ctx);
        ASSERT_EQ(ctx.eax, 0x05 | ModelOutcode(p, nullptr, e, f, n, k)) << round;
    }
}

// ---- the triangle clip ----

using Record = std::array<uint32_t, 11>;  // a ClipVertex's words
struct Element {
    uint32_t outcode;
    Record vertex;
};
V3 PositionOf(const Record& r) { return {AsFloat(r[0]), AsFloat(r[1]), AsFloat(r[2])}; }

// The clip as its description gives it: crossings inserted before the current vertex (a
// copy of it at the crossing, the outcode without the mask), the outside ones removed, then
// a quadrilateral split into (q0 q1 q2) (q0 q2 q3); any other count than 3 or 4 logged, and
// fewer than 4 not split (result 0).
struct ClipModel {
    std::vector<Element> polygon;
    uint32_t result = 0;
    int32_t logged = -1;
};
ClipModel Clip(const Element tri[3], const Plane& plane, uint32_t mask, const Plane& e, const Plane& f,
               const Plane& n, float k) {
    ClipModel m;
    for (int i = 0; i < 3; ++i) {
        const Element& prev = tri[(i + 2) % 3];
        const Element& cur = tri[i];
        if ((prev.outcode ^ cur.outcode) & mask) {
            Element x = cur;
            const V3 p = LinePlane(PositionOf(prev.vertex), PositionOf(cur.vertex), plane);
            x.vertex[0] = Bits(p.x), x.vertex[1] = Bits(p.y), x.vertex[2] = Bits(p.z);
            x.outcode = ModelOutcode(p, nullptr, e, f, n, k) & ~mask & 0xFF;
            m.polygon.push_back(x);
        }
        m.polygon.push_back(cur);
    }
    std::erase_if(m.polygon, [mask](const Element& el) { return (el.outcode & mask) != 0; });
    const size_t c = m.polygon.size();
    if (c == 3) {
        m.result = 1;
        return m;
    }
    if (c != 4) m.logged = static_cast<int32_t>(c);
    if (c < 4) return m;
    const std::vector<Element> q = m.polygon;
    m.polygon = {q[0], q[1], q[2], q[0], q[2], q[3]};
    m.result = 2;
    return m;
}

struct ClipFixture : GridHelpersTest {
    uint32_t outcodes = 0, vertices = 0;
    Plane e{}, f{}, n{};
    uint32_t eye = 0, far = 0, near = 0;

    void Arrays(const std::vector<Element>& els, uint32_t spare_outcodes, uint32_t spare_vertices) {
        const uint32_t count = static_cast<uint32_t>(els.size());
        outcodes = Take(12), vertices = Take(12);
        const uint32_t od = Block(4 * (count + spare_outcodes)), vd = Block(44 * (count + spare_vertices));
        WriteWords(outcodes, {od, count, count + spare_outcodes});
        WriteWords(vertices, {vd, count, count + spare_vertices});
        for (uint32_t i = 0; i < count; ++i) {
            WriteGuestU32(od + 4 * i, els[i].outcode);
            for (uint32_t w = 0; w < 11; ++w) WriteGuestU32(vd + 44 * i + 4 * w, els[i].vertex[w]);
        }
    }
    std::vector<Element> Contents() {
        std::vector<Element> out;
        const uint32_t count = ReadGuestU32(outcodes + 4);
        EXPECT_EQ(ReadGuestU32(vertices + 4), count);
        EXPECT_LE(int32_t(count), int32_t(ReadGuestU32(outcodes + 8)));
        EXPECT_LE(int32_t(count), int32_t(ReadGuestU32(vertices + 8)));
        for (uint32_t i = 0; i < count; ++i) {
            Element el{ReadGuestU32(ReadGuestU32(outcodes) + 4 * i), {}};
            for (uint32_t w = 0; w < 11; ++w) el.vertex[w] = ReadGuestU32(ReadGuestU32(vertices) + 44 * i + 4 * w);
            out.push_back(el);
        }
        return out;
    }
    uint32_t Run(const Plane& plane, uint32_t mask, uint32_t t) {
        return CallCdecl(kClip, {PutPlane(plane), mask, outcodes, vertices, t, eye, far, near});
    }
    // A random element: its position, its outcode from the model (with random side bits) and
    // distinctive other words.
    Element RandomElement(std::mt19937& rng) {
        std::uniform_real_distribution<float> u(-10, 10);
        const V3 p{u(rng), u(rng), u(rng)};
        Element el{ModelOutcode(p, nullptr, e, f, n, k) | static_cast<uint32_t>(rng() & 0x0F), {}};
        el.vertex[0] = Bits(p.x), el.vertex[1] = Bits(p.y), el.vertex[2] = Bits(p.z);
        for (uint32_t w = 3; w < 11; ++w) el.vertex[w] = static_cast<uint32_t>(rng());
        return el;
    }
};

bool operator==(const Element& a, const Element& b) { return a.outcode == b.outcode && a.vertex == b.vertex; }

// Random triangles among other elements, against the near plane (mask 0x40) or the eye plane
// (0x10): the arrays whole (the elements around untouched, every inserted vertex with the
// other 32 bytes of the one it precedes), the result, the log of a triangle wholly outside,
// growth only past the capacity (and by the rule), no write past any block; and each kind
// of case reached.
TEST_F(ClipFixture, RandomTrianglesAgreeWithTheModel) {
    std::mt19937 rng(0x1692B0);
    std::uniform_real_distribution<float> u(-4, 4);
    std::map<int, int> seen;  // outside vertices -> cases
    for (int round = 0; round < 2000; ++round) {
        Recycle();
        e = {u(rng), u(rng), u(rng), u(rng)}, f = {u(rng), u(rng), u(rng), u(rng) + 30},
        n = {u(rng), u(rng), u(rng), u(rng)};
        eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
        const bool against_near = rng() & 1;
        const Plane plane = against_near ? n : e;
        const uint32_t mask = against_near ? 0x40 : 0x10;
        std::vector<Element> before, after;
        for (int i = rng() % 4; i > 0; --i) before.push_back(RandomElement(rng));
        for (int i = rng() % 4; i > 0; --i) after.push_back(RandomElement(rng));
        const Element tri[3] = {RandomElement(rng), RandomElement(rng), RandomElement(rng)};
        std::vector<Element> all = before;
        all.insert(all.end(), tri, tri + 3);
        all.insert(all.end(), after.begin(), after.end());
        const uint32_t spare_o = rng() % 4, spare_v = rng() % 4;
        Arrays(all, spare_o, spare_v);
        reallocs.clear(), logs.clear();

        const ClipModel want = Clip(tri, plane, mask, e, f, n, k);
        const uint32_t t = static_cast<uint32_t>(before.size());
        ASSERT_EQ(Run(plane, mask, t), want.result) << round;
        std::vector<Element> expect = before;
        expect.insert(expect.end(), want.polygon.begin(), want.polygon.end());
        expect.insert(expect.end(), after.begin(), after.end());
        ASSERT_EQ(Contents(), expect) << round;
        ExpectGuardsKept();
        if (want.logged >= 0) {
            ASSERT_EQ(logs.size(), 1u) << round << " logged " << want.logged;
            EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x0E44D0C5, kClipFormat, uint32_t(want.logged)}));
        } else {
            EXPECT_TRUE(logs.empty());
        }
        for (const Seen& r : reallocs)
            EXPECT_TRUE(r.self == outcodes ? r.args[0] == 4 : r.self == vertices && r.args[0] == 44);
        int outside = 0;
        for (const Element& el : tri) outside += (el.outcode & mask) != 0;
        ++seen[outside];
    }
    for (int o = 0; o <= 3; ++o) EXPECT_GT(seen[o], 20) << o << " vertices outside";
}

// Growth, counted exactly: a triangle with one vertex outside grows each array (outcodes
// first) once, when a count first passes its capacity, to n + 3n/8 + 32, with the return
// addresses of that step; with room for all seven elements, never.
TEST_F(ClipFixture, ArraysGrowOnlyPastTheirCapacity) {
    e = {0, 0, 1, 0}, f = {0, 0, 1, 1000}, n = {0, 0, 1, 5};
    eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
    auto element = [&](V3 p, uint32_t word) {
        Element el{ModelOutcode(p, nullptr, e, f, n, k), {}};
        el.vertex[0] = Bits(p.x), el.vertex[1] = Bits(p.y), el.vertex[2] = Bits(p.z);
        for (uint32_t w = 3; w < 11; ++w) el.vertex[w] = word + w;
        return el;
    };
    // z = 8 is beyond the near plane (bit 0x40); the others before it.
    const std::vector<Element> all = {element({9, 9, 1}, 0xA000), element({0, 0, 8}, 0xB000),
                                      element({4, 0, 2}, 0xC000), element({1, 2, 3}, 0xD000)};
    const Element tri[3] = {all[1], all[2], all[3]};
    const ClipModel want = Clip(tri, n, 0x40, e, f, n, k);
    ASSERT_EQ(want.result, 2u);
    // Two insertions bring the 4 elements to 5 and 6, the removal to 5, the split to 7: with
    // max 4 + spare, the growth comes at the first insertion, the second, the split or never.
    const std::vector<std::vector<uint32_t>> want_reallocs[4] = {
        {{4, 4, 0x1693da, 38}, {44, 44, 0x16944b, 38}},
        {{4, 4, 0x1693da, 40}, {44, 44, 0x16944b, 40}},
        {{4, 4, 0x169576, 41}, {44, 44, 0x1695d8, 41}},
        {}};
    for (uint32_t spare = 0; spare < 4; ++spare) {
        SCOPED_TRACE(spare);
        Arrays(all, spare, spare);
        reallocs.clear();
        EXPECT_EQ(Run(n, 0x40, 1), 2u);
        std::vector<Element> expect = {all[0]};
        expect.insert(expect.end(), want.polygon.begin(), want.polygon.end());
        EXPECT_EQ(Contents(), expect);
        ExpectGuardsKept();
        std::vector<std::vector<uint32_t>> seen;
        for (const Seen& r : reallocs)
            seen.push_back({r.self == outcodes ? 4u : 44u, r.args[0], r.return_address, ReadGuestU32(r.self + 8)});
        EXPECT_EQ(seen, want_reallocs[spare]);
    }
}

// The wholly outside triangle: its three elements removed (outcode, then vertex, at t each
// time), the count 0 logged on the error device, result 0, nothing split or written past the
// count; the next triangle's elements stay as they were.
TEST_F(ClipFixture, ATriangleWhollyOutsideIsLoggedAndNotSplit) {
    e = {0, 0, 1, 0}, f = {0, 0, 1, 1000}, n = {0, 0, 1, 5};
    eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
    std::mt19937 rng(7);
    std::vector<Element> all;
    for (int i = 0; i < 6; ++i) {
        Element el = RandomElement(rng);
        const V3 p{1.0f * i, 2, i < 3 ? 9.0f + i : 1.0f};
        el.vertex[0] = Bits(p.x), el.vertex[1] = Bits(p.y), el.vertex[2] = Bits(p.z);
        el.outcode = ModelOutcode(p, nullptr, e, f, n, k);
        all.push_back(el);
    }
    Arrays(all, 0, 0);
    EXPECT_EQ(Run(n, 0x40, 0), 0u);
    EXPECT_EQ(Contents(), std::vector<Element>(all.begin() + 3, all.end()));
    EXPECT_EQ(removals, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0}, {44, 0}, {4, 0}, {44, 0}, {4, 0}, {44, 0}}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x0E44D0C5, kClipFormat, 0}));
    EXPECT_EQ(logs[0].return_address, 0x169530u);
    EXPECT_TRUE(reallocs.empty());
    ExpectGuardsKept();
}

// The entry at the outcode array's growth, with the frame of the walk's first crossing laid
// out by hand (X, c = 3, edge 0, the places t, t+1, t+2, the new outcode; the outcode count
// already raised past max): the same arrays and result as the whole routine.
TEST_F(ClipFixture, TheOutcodeGrowthEntryContinuesTheInsertion) {
    e = {0, 0, 1, 0}, f = {0, 0, 1, 1000}, n = {0, 0, 1, 5};
    eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
    std::mt19937 rng(11);
    std::vector<Element> all;
    const V3 ps[4] = {{7, 7, 7}, {1, 0, 8}, {4, 1, 2}, {1, 3, 3}};  // the triangle is 1..3, vertex 1 outside
    for (const V3& p : ps) {
        Element el = RandomElement(rng);
        el.vertex[0] = Bits(p.x), el.vertex[1] = Bits(p.y), el.vertex[2] = Bits(p.z);
        el.outcode = ModelOutcode(p, nullptr, e, f, n, k);
        all.push_back(el);
    }
    Arrays(all, 0, 0);
    const uint32_t plane = PutPlane(n);
    EXPECT_EQ(CallCdecl(kClip, {plane, 0x40, outcodes, vertices, 1, eye, far, near}), 2u);
    const std::vector<Element> whole = Contents();

    Arrays(all, 0, 0);
    reallocs.clear();
    // Edge 0 is (t+2, t): vertex 3 to vertex 1, which crosses.
    const V3 x = LinePlane(ps[3], ps[1], n);
    PrepareCall({plane, 0x40, outcodes, vertices, 1, eye, far, near});
    guest::FramePointerEnter(&ctx, 36);
    const uint32_t b = ctx.ebp;
    Write3(b - 12, x);
    WriteWords(b - 36, {ModelOutcode(x, nullptr, e, f, n, k) & ~0x40u, 1, 2, 3, 0, 3});
    WriteGuestU32(outcodes + 4, 5);
    ctx.ecx = outcodes, ctx.eax = 5, ctx.edx = 0x0BADD00D;
    ctx.esi = eye, ctx.edi = far, ctx.ebx = near;
    LookupGuestFunction(kClipGrowth)(&ctx);
    EXPECT_EQ(ctx.eax, 2u);
    EXPECT_EQ(ctx.esp, kStackTop - 32);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(Contents(), whole);
    ASSERT_FALSE(reallocs.empty());
    EXPECT_EQ(reallocs[0].self, outcodes);
    EXPECT_EQ(ReadGuestU32(outcodes + 8) >= 37u, true);
    ExpectGuardsKept();
}

// ---- the marker and the circle ----

struct OverlayFixture : GridHelpersTest {
    uint32_t frame = 0, owner = 0, viewer = 0, render = 0, renderer = 0, actor = 0, centre = 0;
    std::vector<Seen> tiles, lines, rotations, checks, map_circles, conversions;
    std::vector<std::vector<uint32_t>> tile_colours;
    float scale = 0.0041666669f, lift = 37.5f, high = 1536.25f, low = 65536.5f;
    uint32_t caught_slot = 0, handler = 0;
    std::function<uint32_t(uint32_t)> check_hits = [](uint32_t) { return 1u; };

    void SetUp() override {
        GridHelpersTest::SetUp();
        WriteFloat(kColourScale, scale);
        WriteFloat(kMarkerLift, lift);
        WriteFloat(kCheckHigh, high);
        WriteFloat(kCheckLow, low);
        // The identity frame: distinctive words that the rotation fake checks it was given.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.5f + i);
        WriteWords(kMarkerTexture, {0x7E470000});
        frame = AllocData(364), owner = AllocData(256), viewer = AllocData(2600), actor = AllocData(16);
        WriteWords(frame, {owner});
        WriteWords(owner + 48, {viewer});
        WriteWords(viewer + 904, {Bits(6.75f)});
        const uint32_t render_vtable = AllocData(512), renderer_vtable = AllocData(512);
        render = AllocData(16), renderer = AllocData(16);
        WriteWords(render, {render_vtable});
        WriteWords(owner + 92, {render});
        WriteWords(renderer, {renderer_vtable});
        WriteWords(kRendererGlobal, {renderer});
        WriteWords(render_vtable + 148, {FakeAt(Stdcall(12, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       lines.push_back({c->ecx, ReadGuestU32(c->esp), a});
                       ExpectGuardFrame(c, handler, caught_slot);
                       return 0u;
                   }))});
        WriteWords(renderer_vtable + 160, {FakeAt(Stdcall(12, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       map_circles.push_back({c->ecx, ReadGuestU32(c->esp), a});
                       return 0u;
                   }))});
        Fake(kTile, Stdcall(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 tiles.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 tile_colours.push_back(ReadWords(a[3], 4));
                 ExpectGuardFrame(c, handler, caught_slot);
                 return 0u;
             }));
        // The turn: the identity frame's X axis replaced by (cos, sin, 0.25) of the yaw.
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotations.push_back({c->ecx, ReadGuestU32(c->esp), ReadWords(a[0], 3)});
                 EXPECT_EQ(ReadWords(c->ecx, 12), ReadWords(kIdentity, 12));
                 const V3 x = Axis(ReadGuestU32(a[0] + 4));
                 Write3(c->ecx + 12, x);
                 ExpectGuardFrame(c, handler, caught_slot);
                 return c->ecx;
             }));
        Fake(kLineCheck, Stdcall(10, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 checks.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 const uint32_t hit = check_hits(static_cast<uint32_t>(checks.size() - 1));
                 if (hit) WriteWords(a[0] + 8, {a[1] ^ 0x00100000, a[2] ^ 0x00200000, Bits(-3.5f - checks.size())});
                 return hit;
             }));
        Fake(kColourToFloats, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 conversions.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 WriteWords(a[0], {0xC0100001, 0xC0100002, 0xC0100003, ReadGuestU32(c->ecx)});
                 return a[0];
             }));
    }
    static V3 Axis(uint32_t yaw) {
        const double a = yaw * (2 * M_PI / 65536);
        return {F(std::cos(a)), F(std::sin(a)), 0.25f};
    }
    void Mode(int32_t m) { WriteWords(viewer + 2524, {static_cast<uint32_t>(m)}); }
    std::vector<uint32_t> ColourWords(uint32_t colour) {
        const uint32_t bytes[4] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, colour >> 24};
        std::vector<uint32_t> out;
        for (uint32_t b : bytes) out.push_back(Bits(F(b * double(scale))));
        return out;
    }
};

// The marker: the tile routine on the renderer object with (frame, marker texture, point,
// the colour floats, the viewer's +904, 1 outside the map views and 0 in them, 1.0), then
// the line from the point down by the lift with word 2, in the same colour.
TEST_F(OverlayFixture, MarkerDrawsTheTileAndTheLine) {
    handler = 0x1a5580, caught_slot = 40;
    const uint32_t point = AllocData(12);
    Write3(point, {12.5f, -7.25f, 3.0e-3f});
    const uint32_t colour = 0x9FFF0A33;
    for (int32_t mode : {5, 12, 13, 14, 15, 16}) {
        SCOPED_TRACE(mode);
        Mode(mode);
        tiles.clear(), lines.clear(), tile_colours.clear();
        CallWithRegisters(kMarker, {colour}, 0x0BAD0ECC, point, frame, 0x0BAD0EBB);
        ASSERT_EQ(tiles.size(), 1u);
        const bool map = mode >= 13 && mode <= 15;
        EXPECT_EQ(tiles[0].self, renderer);
        EXPECT_EQ(tiles[0].return_address, 0x1691c9u);
        const std::vector<uint32_t> a = tiles[0].args;
        EXPECT_EQ(std::vector<uint32_t>({a[0], a[1], a[2], a[4], a[5], a[6]}),
                  (std::vector<uint32_t>{frame, 0x7E470000, point, Bits(6.75f), map ? 0u : 1u, Bits(1.0f)}));
        EXPECT_EQ(tile_colours[0], ColourWords(colour));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].self, render);
        EXPECT_EQ(lines[0].return_address, 0x16925bu);
        std::vector<uint32_t> want = {frame};
        for (uint32_t w : ColourWords(colour)) want.push_back(w);
        want.insert(want.end(), {2u, Bits(12.5f), Bits(-7.25f), Bits(3.0e-3f), Bits(12.5f), Bits(-7.25f),
                                 Bits(F(3.0e-3f - double(lift)))});
        EXPECT_EQ(lines[0].args, want);
    }
}

// The circle's segment count n = r / 24 held to 8 .. 32; point i from the identity frame
// turned by yaw i * (65536 / n): Q = centre + (float) r X, at 131072.0, checked between
// 131072.0 - c6 and 131072.0 - c7 with zero extent, the check's location taken when it hits
// and the start height kept when it misses; then n lines from point i to point i + 1 mod n
// in the colour floats with word 0.
TEST_F(OverlayFixture, CircleSegmentsAndPointsDroppedOntoTheSurface) {
    handler = 0x1a5570, caught_slot = 192;
    Mode(5);
    centre = AllocData(12);
    Write3(centre, {1000.25f, -2000.5f, 77.0f});
    const uint32_t colour = 0x40A0FF11;
    struct Row {
        int32_t radius;
        uint32_t n;
    } rows[] = {{100, 8}, {191, 8}, {216, 9}, {500, 20}, {1000, 32}, {-5000, 8}, {16777217, 32}};
    check_hits = [](uint32_t i) { return (i % 3 == 1) ? 0u : 1u; };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.radius);
        lines.clear(), rotations.clear(), checks.clear();
        PrepareCall({frame, actor, static_cast<uint32_t>(r.radius), colour});
        ctx.ecx = centre;
        LookupGuestFunction(kCircle)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 16);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        ASSERT_EQ(rotations.size(), r.n);
        ASSERT_EQ(checks.size(), r.n);
        ASSERT_EQ(lines.size(), r.n);
        const uint32_t step = 65536 / r.n;
        std::vector<V3> points;
        for (uint32_t i = 0; i < r.n; ++i) {
            EXPECT_EQ(rotations[i].args, (std::vector<uint32_t>{0, i * step, 0}));
            EXPECT_EQ(rotations[i].return_address, 0x168e5bu);
            const V3 x = Axis(i * step);
            const double rf = F(double(r.radius));
            const V3 c = Read3(centre);
            // Y and Z stay the identity frame's (0.5 + 6.. and 0.5 + 9..), weighted 0; the
            // turned offset is stored nowhere, only Q is.
            const V3 q{F(c.x + ((rf * x.x + 0.0 * 6.5) + 0.0 * 9.5)), F(c.y + ((rf * x.y + 0.0 * 7.5) + 0.0 * 10.5)),
                       F(c.z + ((rf * x.z + 0.0 * 8.5) + 0.0 * 11.5))};
            EXPECT_EQ(checks[i].self, actor);
            EXPECT_EQ(checks[i].return_address, 0x168f4du);
            EXPECT_EQ(std::vector<uint32_t>(checks[i].args.begin() + 1, checks[i].args.end()),
                      (std::vector<uint32_t>{Bits(q.x), Bits(q.y), Bits(F(131072.0 - high)), Bits(q.x), Bits(q.y),
                                             Bits(F(131072.0 - low)), 0, 0, 0}));
            if (i % 3 == 1)
                points.push_back({q.x, q.y, 131072.0f});
            else
                points.push_back({AsFloat(Bits(q.x) ^ 0x00100000), AsFloat(Bits(q.y) ^ 0x00200000), F(-3.5 - (i + 1))});
        }
        for (uint32_t i = 0; i < r.n; ++i) {
            const V3 from = points[i], to = points[(i + 1) % r.n];
            std::vector<uint32_t> want = {frame};
            for (uint32_t w : ColourWords(colour)) want.push_back(w);
            want.insert(want.end(), {0u, Bits(from.x), Bits(from.y), Bits(from.z), Bits(to.x), Bits(to.y), Bits(to.z)});
            EXPECT_EQ(lines[i].args, want) << i;
            EXPECT_EQ(lines[i].return_address, 0x169090u);
        }
    }
}

// In the map views the renderer's circle slot draws it: the colour converted by
// color_bytes_to_floats, 0, the centre, (float) r, 8, 0.0; no point, check or line. The
// entry at that branch's colour conversion (esi = the centre, the frame laid out by hand)
// does the same.
TEST_F(OverlayFixture, MapViewsUseTheRenderersCircle) {
    handler = 0x1a5570, caught_slot = 192;
    centre = AllocData(12);
    Write3(centre, {5.5f, 6.5f, 7.5f});
    const uint32_t colour = 0x11223344;
    auto expect_circle = [&](uint32_t radius) {
        ASSERT_EQ(map_circles.size(), 1u);
        ASSERT_EQ(conversions.size(), 1u);
        EXPECT_EQ(conversions[0].return_address, 0x168d91u);
        EXPECT_EQ(ReadGuestU32(conversions[0].self), colour);
        EXPECT_EQ(map_circles[0].self, renderer);
        EXPECT_EQ(map_circles[0].return_address, 0x168dd8u);
        EXPECT_EQ(map_circles[0].args,
                  (std::vector<uint32_t>{frame, 0xC0100001, 0xC0100002, 0xC0100003, colour, 0, Bits(5.5f), Bits(6.5f),
                                         Bits(7.5f), Bits(F(double(int32_t(radius)))), 8, 0}));
        EXPECT_TRUE(lines.empty() && checks.empty() && rotations.empty());
    };
    for (int32_t mode : {13, 14, 15}) {
        SCOPED_TRACE(mode);
        Mode(mode);
        map_circles.clear(), conversions.clear();
        PrepareCall({frame, actor, 33554435, colour});
        ctx.ecx = centre;
        LookupGuestFunction(kCircle)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 16);
        expect_circle(33554435);
    }
    Mode(5);
    map_circles.clear(), conversions.clear();
    PrepareCall({frame, actor, 700, colour});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, 0x1a5570, 564);
    guest::SetTryState(&ctx, 0);
    ctx.esi = centre, ctx.ecx = 0x0BADC0C0, ctx.edi = 0x0BAD0ED1, ctx.ebx = 0x0BAD0EB1, ctx.eax = 0x0BAD0EA1;
    LookupGuestFunction(kCircleMapColour)(&ctx);
    expect_circle(700);
    EXPECT_EQ(ctx.esp, kStackTop - 16);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace TW_TEST_FILE_ID
