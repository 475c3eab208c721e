// The grid drawing's small routines against the models written from their descriptions
// (grid_draw_helpers_model.h), every case checking what the call left alone: the outcodes
// (the planes' edge rows, random points, points whose plane values cancel or lie one f32 step
// from the threshold, with and without side planes, and the entry at the eye-plane test); the
// triangle clip on random triangles among other elements (arrays checked whole, guard words
// after every block, growth only past the capacity, the entry at the outcode array's
// growth) and a triangle wholly outside; the marker's tile and line and the circle's
// segments, points and map-view branch over recording fakes. The fakes of the crossing, the
// rotation and the colour conversion follow their own descriptions' models.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "grid_draw_helpers_model.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kOutcode = 0x168b90, kOutcodeEye = 0x168c90, kClip = 0x1692b0, kClipGrowth = 0x1693ca,
                   kMarker = 0x169120, kCircle = 0x168d00, kCircleMapColour = 0x168d83;
constexpr uint32_t kZero = 0x22a038, kErrorDeviceGlobal = 0x296194, kClipFormat = 0x25e538;
constexpr uint32_t kRealloc = 0x30330, kRemove4 = 0x28c60, kRemove44 = 0xbd010, kLinePlane = 0x93b60,
                   kLogf = 0x2f910, kTile = 0x163610, kRotate = 0x1c4a0, kLineCheck = 0x103b70,
                   kColourToFloats = 0x88490;
constexpr uint32_t kColourScale = 0x246a80, kMarkerLift = 0x25e534, kCheckHigh = 0x252968, kCheckLow = 0x25e518,
                   kIdentity = 0x2c51a8, kRendererGlobal = 0x4753fc, kMarkerTexture = 0x39565c, kSineTable = 0x2c521c;

float F(double v) { return static_cast<float>(v); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }
using models::Vec3f;
struct Plane {
    float nx, ny, nz, d;
};

class GridHelpersTest : public EngineFixture {
protected:
    float k = 0;
    std::map<uint32_t, uint32_t> block_bytes;  // data block -> its size (a guard word follows)
    struct Seen {
        uint32_t self, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Seen> reallocs, logs;
    // The blocks the reallocations hand out, per array, in the order the model asked for them.
    std::map<uint32_t, std::deque<uint32_t>> planned_blocks;

    void SetUp() override {
        EngineFixture::SetUp();
        k = -0.01171875f;  // below 0: a point on a plane is one step inside the comparison
        WriteFloat(kZero, k);
        WriteWords(kErrorDeviceGlobal, {0x0E44D0C5});
        // The crossing, as its description's model gives it.
        Fake(kLinePlane, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const Plane p = ReadPlane(a[3]);
                 const float plane[4] = {p.nx, p.ny, p.nz, p.d};
                 Write3(a[0], models::ModelLinePlaneIntersection(Read3(a[1]), Read3(a[2]), plane));
                 return a[0];
             }));
        // A reallocation keeps the old block's bytes; its new block is the one the model was
        // given for this array (a fresh one when the model asked for none).
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 reallocs.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 const uint32_t old = ReadGuestU32(c->ecx), bytes = ReadGuestU32(c->ecx + 8) * a[0];
                 std::deque<uint32_t>& planned = planned_blocks[c->ecx];
                 uint32_t data = 0;
                 if (planned.empty()) {
                     data = Block(bytes);
                 } else {
                     data = planned.front();
                     planned.pop_front();
                     EXPECT_EQ(block_bytes[data], bytes);
                 }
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

    static Vec3f Read3(uint32_t a) { return {AsFloat(ReadGuestU32(a)), AsFloat(ReadGuestU32(a + 4)), AsFloat(ReadGuestU32(a + 8))}; }
    void Write3(uint32_t a, Vec3f v) { WriteWords(a, {Bits(v.x), Bits(v.y), Bits(v.z)}); }
    Plane ReadPlane(uint32_t a) {
        const Vec3f n = Read3(a);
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
        FillPattern(a, (bytes + 3) & ~3u);
        return a;
    }
    void Recycle() {
        arena_cursor = arena;
        block_bytes.clear();
        planned_blocks.clear();
    }
    // A plane with a word of room either side.
    uint32_t PutPlane(const Plane& p) {
        const uint32_t a = Take(24) + 4;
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
        auto plane = [&] {
            const float nx = u(rng), ny = u(rng), nz = u(rng), d = u(rng) * 8;
            return Plane{nx, ny, nz, d};
        };
        for (Plane& s : sides) s = plane();
        e = plane(), f = plane(), n = plane();
        Store();
    }
    void Store() {
        if (!frame) frame = AllocData(364 + 4);
        for (int i = 0; i < 4; ++i)
            WriteWords(frame + 300 + 16 * i, {Bits(sides[i].nx), Bits(sides[i].ny), Bits(sides[i].nz), Bits(sides[i].d)});
        eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
    }
    // The routine's outcode of the point, compared with the model's (eax and dl alike); the
    // routine writes nothing, so the frame's planes, the three planes, the threshold and the
    // argument block stay as they were.
    uint32_t Outcode(Vec3f p, uint32_t view, uint32_t entry = kOutcode) {
        const GuestSnapshot before = SnapshotGuest({{frame + 296, 72},
                                                    {eye - 4, 24},
                                                    {far - 4, 24},
                                                    {near - 4, 24},
                                                    {kZero - 4, 12}});
        const ModelledCall model = models::ModelPointPlaneOutcode(p.x, p.y, p.z, view, eye, far, near);
        const uint32_t code = CallWithRegisters(entry, {Bits(p.x), Bits(p.y), Bits(p.z)}, view, eye, far, near);
        EXPECT_EQ(code & 0xFF, *model.eax & 0xFF) << p.x << " " << p.y << " " << p.z;
        EXPECT_EQ(ctx.edx & 0xFF, code & 0xFF) << "dl";
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        return code & 0xFF;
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
        const float x = u(rng), y = u(rng), z = u(rng);
        const Vec3f p{x, y, z};
        const uint32_t with_sides = Outcode(p, frame), without = Outcode(p, 0);
        ASSERT_EQ(with_sides & 0x70, without) << round;
        const ModelledCall model = models::ModelPointPlaneOutcode(p.x, p.y, p.z, 0, eye, far, near);
        PrepareCall({Bits(p.x), Bits(p.y), Bits(p.z)});
        ctx.ecx = 0x0BADF00D, ctx.esi = eye, ctx.edi = far, ctx.ebx = near, ctx.edx = 0xCAFE0005, ctx.eax = 0x77777777;
        LookupGuestFunction(kOutcodeEye)(&ctx);
        ASSERT_EQ(ctx.eax, 0x05 | *model.eax) << round;
    }
}

// Points that tell the sum's order and the compare's side apart: the plane value's two large
// products cancel (a normal and a point from the generator's cancelling pairs, the small term
// then decides the side), or the point lies one or two f32 steps either side of the plane
// offset plus the threshold; every plane takes each role.
TEST_F(OutcodeFixture, SeparatingPointsAgreeWithTheModel) {
    SeparatingInputs in(0x168B90u);
    SCOPED_TRACE(in.seed);
    int tied = 0;
    for (int round = 0; round < 3000; ++round) {
        Recycle();
        const int role = in.Index(7);  // the side planes 0-3, the eye, the far, the near
        std::mt19937 planes(static_cast<uint32_t>(round));
        Planes(planes);
        Vec3f p{};
        Plane special{};
        if (in.Coin()) {
            const auto [a, b] = in.CancellingDot(3);
            p = {a[0], a[1], a[2]};
            special = {b[0], b[1], b[2], in.Between(-1.0f, 1.0f)};
        } else {
            const float d = in.Ordinary(-2, 6);
            const float z = in.NearF32(static_cast<float>(static_cast<double>(d) + k));
            const float x = in.Ordinary(), y = in.Ordinary();
            p = {x, y, z};
            special = {0.0f, 0.0f, 1.0f, d};
            tied += static_cast<double>(z) - d == k;
        }
        if (role < 4) sides[role] = special;
        else if (role == 4) e = special;
        else if (role == 5) f = special;
        else n = special;
        Store();
        Outcode(p, frame);
        Outcode(p, 0);
    }
    EXPECT_GT(tied, 100);
}

// ---- the triangle clip ----

using Record = std::array<uint32_t, 11>;  // a ClipVertex's words
struct Element {
    uint32_t outcode;
    Record vertex;
};
Vec3f PositionOf(const Record& r) { return {AsFloat(r[0]), AsFloat(r[1]), AsFloat(r[2])}; }
bool operator==(const Element& a, const Element& b) { return a.outcode == b.outcode && a.vertex == b.vertex; }

struct ClipFixture : GridHelpersTest {
    uint32_t outcodes = 0, vertices = 0;
    Plane e{}, f{}, n{};
    uint32_t eye = 0, far = 0, near = 0;

    void Arrays(const std::vector<Element>& els, uint32_t spare_outcodes, uint32_t spare_vertices) {
        const uint32_t count = static_cast<uint32_t>(els.size());
        outcodes = Take(20) + 4, vertices = Take(20) + 4;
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
    // The model's reallocations: a new block for the array of that size, which the fake then
    // hands out in the same order.
    std::function<uint32_t(uint32_t, uint32_t)> Reallocate() {
        return [this](uint32_t array, uint32_t bytes) {
            const uint32_t data = Block(bytes);
            planned_blocks[array].push_back(data);
            return data;
        };
    }
    // The clip of the triangle at t against the plane, with the model evaluated first; the
    // arrays' headers with room either side, their blocks with the guard words after them,
    // the plane and the three planes are the snapshot, so every other word stays.
    uint32_t Run(const Plane& plane, uint32_t mask, uint32_t t) {
        const uint32_t at = PutPlane(plane);
        std::vector<GuestRange> ranges = {{outcodes - 4, 20}, {vertices - 4, 20}, {at - 4, 24}, {eye - 4, 24},
                                          {far - 4, 24},      {near - 4, 24},     {kZero, 4}};
        for (const auto& [data, bytes] : block_bytes) ranges.push_back({data, bytes + 4});
        const GuestSnapshot before = SnapshotGuest(ranges);
        const ModelledCall model =
            models::ModelTriangleClipToPlane(at, mask, outcodes, vertices, t, eye, far, near, Reallocate());
        const uint32_t result = CallCdecl(kClip, {at, mask, outcodes, vertices, t, eye, far, near});
        EXPECT_EQ(result, *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        for (const auto& [array, planned] : planned_blocks) EXPECT_TRUE(planned.empty()) << "a reallocation not made";
        return result;
    }
    // An element at p: its outcode from the model (the three planes, no side planes) with
    // `side_bits` added, and the other words of its vertex.
    Element MakeElement(Vec3f p, uint32_t side_bits, const std::array<uint32_t, 8>& words) {
        models::ModelMemory m;
        Element el{models::ModelPointPlaneOutcodeByte(m, p, 0, eye, far, near) | side_bits, {}};
        el.vertex[0] = Bits(p.x), el.vertex[1] = Bits(p.y), el.vertex[2] = Bits(p.z);
        for (uint32_t w = 3; w < 11; ++w) el.vertex[w] = words[w - 3];
        return el;
    }
    // A random element: ordinary coordinates, or one or two f32 steps off a plane offset.
    Element RandomElement(SeparatingInputs& in) {
        float c[3];
        for (float& v : c) v = in.Between(-10, 10);
        if (in.Index(4) == 0) c[in.Index(3)] = in.NearF32(in.Coin() ? n.d : e.d);
        std::array<uint32_t, 8> words{};
        for (uint32_t& w : words) w = static_cast<uint32_t>(in.rng());
        return MakeElement({c[0], c[1], c[2]}, static_cast<uint32_t>(in.rng() & 0x0F), words);
    }
};

// Random triangles among other elements, against the near plane (mask 0x40) or the eye plane
// (0x10), some of their vertices one f32 step from a plane: the arrays whole against the
// model (the elements around untouched, every inserted vertex with the other 32 bytes of the
// one it precedes), the result, growth only past the capacity and by the rule, no write past
// any block, the log of a count other than 3 or 4; and each kind of case reached. A triangle
// wholly outside is the next test's.
TEST_F(ClipFixture, RandomTrianglesAgreeWithTheModel) {
    SeparatingInputs in(0x1692B0u);
    SCOPED_TRACE(in.seed);
    std::map<int, int> seen;  // outside vertices -> cases
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        Recycle();
        auto plane = [&](float offset) {
            const float nx = in.Between(-4, 4), ny = in.Between(-4, 4), nz = in.Between(-4, 4);
            return Plane{nx, ny, nz, in.Between(-4, 4) + offset};
        };
        e = plane(0), f = plane(30), n = plane(0);
        if (in.Coin()) e = {0, 0, 1, in.Between(-2, 2)}, n = {0, 0, 1, in.Between(-2, 2)};
        eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
        const bool against_near = in.Coin();
        const uint32_t mask = against_near ? 0x40 : 0x10;
        std::vector<Element> before, after;
        for (int i = in.Index(4); i > 0; --i) before.push_back(RandomElement(in));
        for (int i = in.Index(4); i > 0; --i) after.push_back(RandomElement(in));
        std::vector<Element> tri;
        for (int i = 0; i < 3; ++i) tri.push_back(RandomElement(in));
        int outside = 0;
        for (const Element& el : tri) outside += (el.outcode & mask) != 0;
        ++seen[outside];
        if (outside == 3) continue;
        std::vector<Element> all = before;
        all.insert(all.end(), tri.begin(), tri.end());
        all.insert(all.end(), after.begin(), after.end());
        const uint32_t spare_o = static_cast<uint32_t>(in.Index(4)), spare_v = static_cast<uint32_t>(in.Index(4));
        Arrays(all, spare_o, spare_v);
        reallocs.clear(), logs.clear();
        const uint32_t t = static_cast<uint32_t>(before.size());
        const uint32_t result = Run(against_near ? n : e, mask, t);
        ExpectGuardsKept();
        const uint32_t count = ReadGuestU32(outcodes + 4) - static_cast<uint32_t>(before.size() + after.size());
        if (result == 2 && count != 6) {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x0E44D0C5, kClipFormat, count - 2}));
            EXPECT_EQ(logs[0].return_address, 0x169530u);
        } else {
            EXPECT_TRUE(logs.empty());
        }
        for (const Seen& r : reallocs)
            EXPECT_TRUE(r.self == outcodes ? r.args[0] == 4 : r.self == vertices && r.args[0] == 44);
    }
    for (int o = 0; o <= 3; ++o) EXPECT_GT(seen[o], 20) << o << " vertices outside";
}

// Growth, counted exactly: a triangle with one vertex outside grows each array (outcodes
// first) once, when a count first passes its capacity, to n + 3n/8 + 32, with the return
// addresses of that step; with room for all seven elements, never.
TEST_F(ClipFixture, ArraysGrowOnlyPastTheirCapacity) {
    e = {0, 0, 1, 0}, f = {0, 0, 1, 1000}, n = {0, 0, 1, 5};
    eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
    auto element = [&](Vec3f p, uint32_t word) {
        std::array<uint32_t, 8> words{};
        for (uint32_t w = 0; w < 8; ++w) words[w] = word + w + 3;
        return MakeElement(p, 0, words);
    };
    // z = 8 is beyond the near plane (bit 0x40); the others before it.
    const std::vector<Element> all = {element({9, 9, 1}, 0xA000), element({0, 0, 8}, 0xB000),
                                      element({4, 0, 2}, 0xC000), element({1, 2, 3}, 0xD000)};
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
        EXPECT_EQ(ReadGuestU32(outcodes + 4), 7u);
        EXPECT_EQ(Contents()[0], all[0]);
        ExpectGuardsKept();
        std::vector<std::vector<uint32_t>> seen;
        for (const Seen& r : reallocs)
            seen.push_back({r.self == outcodes ? 4u : 44u, r.args[0], r.return_address, ReadGuestU32(r.self + 8)});
        EXPECT_EQ(seen, want_reallocs[spare]);
    }
}

// The wholly outside triangle (left to the implementer: the model gives no reading of it):
// its three elements removed (outcode, then vertex, at t each time), the count 0 logged on
// the error device, result 0, nothing split or written past the count; the next triangle's
// elements stay as they were.
TEST_F(ClipFixture, ATriangleWhollyOutsideIsLoggedAndNotSplit) {
    e = {0, 0, 1, 0}, f = {0, 0, 1, 1000}, n = {0, 0, 1, 5};
    eye = PutPlane(e), far = PutPlane(f), near = PutPlane(n);
    std::mt19937 rng(7);
    std::vector<Element> all;
    for (int i = 0; i < 6; ++i) {
        std::array<uint32_t, 8> words{};
        for (uint32_t& w : words) w = static_cast<uint32_t>(rng());
        all.push_back(MakeElement({1.0f * i, 2, i < 3 ? 9.0f + i : 1.0f}, 0, words));
    }
    Arrays(all, 0, 0);
    EXPECT_EQ(CallCdecl(kClip, {PutPlane(n), 0x40, outcodes, vertices, 0, eye, far, near}), 0u);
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
    const Vec3f ps[4] = {{7, 7, 7}, {1, 0, 8}, {4, 1, 2}, {1, 3, 3}};  // the triangle is 1..3, vertex 1 outside
    for (const Vec3f& p : ps) {
        std::array<uint32_t, 8> words{};
        for (uint32_t& w : words) w = static_cast<uint32_t>(rng());
        all.push_back(MakeElement(p, 0, words));
    }
    Arrays(all, 0, 0);
    EXPECT_EQ(Run(n, 0x40, 1), 2u);
    const std::vector<Element> whole = Contents();

    Arrays(all, 0, 0);
    reallocs.clear();
    const uint32_t plane = PutPlane(n);
    // Edge 0 is (t+2, t): vertex 3 to vertex 1, which crosses.
    const float plane_words[4] = {n.nx, n.ny, n.nz, n.d};
    const Vec3f x = models::ModelLinePlaneIntersection(ps[3], ps[1], plane_words);
    models::ModelMemory m;
    const uint32_t x_code = models::ModelPointPlaneOutcodeByte(m, x, 0, eye, far, near) & ~0x40u;
    PrepareCall({plane, 0x40, outcodes, vertices, 1, eye, far, near});
    guest::FramePointerEnter(&ctx, 36);
    const uint32_t b = ctx.ebp;
    Write3(b - 12, x);
    WriteWords(b - 36, {x_code, 1, 2, 3, 0, 3});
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
        // The identity frame: distinctive words (the rotation fake works on whatever it is).
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.5f + i);
        // The sine table of the rotation: 16,384 steps, every entry its own value.
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(kSineTable + 4 * i, F(std::sin(i * (2 * M_PI / 0x4000)) * 0.9990234375));
        WriteWords(kMarkerTexture, {0x7E470000});
        frame = AllocData(364 + 8) + 4, owner = AllocData(256 + 8) + 4, viewer = AllocData(2600 + 8) + 4;
        actor = AllocData(16);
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
        // The turn, as its description's model gives it, on the frame in guest memory.
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotations.push_back({c->ecx, ReadGuestU32(c->esp), ReadWords(a[0], 3)});
                 EXPECT_EQ(ReadWords(c->ecx, 12), ReadWords(kIdentity, 12));
                 models::ModelMemory m;
                 models::Frame48 f = models::ReadFrame48(m, c->ecx);
                 models::ModelCoords48RotateYawPitchRoll(f, static_cast<int32_t>(ReadGuestU32(a[0])),
                                                         static_cast<int32_t>(ReadGuestU32(a[0] + 4)),
                                                         static_cast<int32_t>(ReadGuestU32(a[0] + 8)));
                 const uint32_t at = c->ecx;
                 const Vec3f parts[4] = {f.o, f.x, f.y, f.z};
                 for (uint32_t v = 0; v < 4; ++v) Write3(at + 12 * v, parts[v]);
                 ExpectGuardFrame(c, handler, caught_slot);
                 return c->ecx;
             }));
        Fake(kLineCheck, Stdcall(10, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 checks.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 // The 44-byte CheckResult is a local of the circle's frame, below its registration.
                 EXPECT_TRUE(a[0] >= c->esp + 44 && a[0] + 44 <= c->ebp - 12) << std::hex << a[0];
                 const uint32_t i = static_cast<uint32_t>(checks.size() - 1);
                 const std::optional<Vec3f> hit = Hit(static_cast<int>(i), {AsFloat(a[1]), AsFloat(a[2]), AsFloat(a[3])});
                 if (hit) Write3(a[0] + 8, *hit);
                 return hit ? 1u : 0u;
             }));
        // The colour conversion, as its description's model gives it.
        Fake(kColourToFloats, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 conversions.push_back({c->ecx, ReadGuestU32(c->esp), a});
                 const std::array<float, 4> cf = models::ModelColorBytesToFloats(ReadGuestU32(c->ecx));
                 WriteWords(a[0], {Bits(cf[0]), Bits(cf[1]), Bits(cf[2]), Bits(cf[3])});
                 return a[0];
             }));
    }
    // What the line check of circle point i finds: a location of its own, or nothing.
    std::optional<Vec3f> Hit(int i, Vec3f start) const {
        if (!check_hits(static_cast<uint32_t>(i))) return std::nullopt;
        return Vec3f{AsFloat(Bits(start.x) ^ 0x00100000), AsFloat(Bits(start.y) ^ 0x00200000), F(-3.5 - (i + 1))};
    }
    void Mode(int32_t m) { WriteWords(viewer + 2524, {static_cast<uint32_t>(m)}); }
    static std::vector<uint32_t> Words(const std::array<float, 4>& c) {
        return {Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])};
    }
    static std::vector<uint32_t> Words(Vec3f v) { return {Bits(v.x), Bits(v.y), Bits(v.z)}; }
    // The records the overlay reads, each with its room, and the constants.
    std::vector<GuestRange> Records() const {
        return {{frame - 4, 372}, {owner - 4, 264}, {viewer - 4, 2608}, {kColourScale, 4}, {kMarkerLift, 4},
                {kCheckHigh, 4},  {kCheckLow, 4},   {kIdentity, 48},    {kMarkerTexture, 4}, {kRendererGlobal, 4}};
    }
};

// The marker against its model: the tile routine on the renderer object with (frame, marker
// texture, point, the colour floats, the viewer's +904, 1 outside the map views and 0 in
// them, 1.0), then the line from the point down by the lift with word 2, in the same colour;
// the points either side of an f32 step from the lift's subtraction too.
TEST_F(OverlayFixture, MarkerDrawsTheTileAndTheLine) {
    handler = 0x1a5580, caught_slot = 40;
    const uint32_t point = AllocData(12 + 8) + 4;
    SeparatingInputs in(0x169120u);
    const float zs[] = {3.0e-3f, SeparatingInputs::StepF32(lift, 1), -lift, in.SumNear(lift, true).first, 1.0e9f};
    const uint32_t colour = 0x9FFF0A33;
    for (float z : zs) {
        for (int32_t mode : {5, 12, 13, 14, 15, 16}) {
            SCOPED_TRACE(mode);
            Mode(mode);
            Write3(point, {12.5f, -7.25f, z});
            tiles.clear(), lines.clear(), tile_colours.clear();
            std::vector<GuestRange> ranges = Records();
            ranges.push_back({point - 4, 20});
            const GuestSnapshot before = SnapshotGuest(ranges);
            const models::PointMarkerDrawModel model = models::ModelPointMarkerDraw(point, frame, colour);
            CallWithRegisters(kMarker, {colour}, 0x0BAD0ECC, point, frame, 0x0BAD0EBB);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.call.writes));
            ASSERT_EQ(tiles.size(), 1u);
            EXPECT_EQ(tiles[0].self, model.tile.renderer);
            EXPECT_EQ(tiles[0].return_address, 0x1691c9u);
            const std::vector<uint32_t> a = tiles[0].args;
            EXPECT_EQ(std::vector<uint32_t>({a[0], a[1], a[2], a[4], a[5], a[6]}),
                      (std::vector<uint32_t>{model.tile.view_frame, model.tile.texture, model.tile.point,
                                             model.tile.radius, model.tile.projected_scale_flag, Bits(model.tile.scale)}));
            EXPECT_EQ(tile_colours[0], Words(model.tile.colour));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].self, render);
            EXPECT_EQ(lines[0].return_address, 0x16925bu);
            std::vector<uint32_t> want = {model.line.view_frame};
            for (uint32_t w : Words(model.line.colour)) want.push_back(w);
            want.push_back(model.line.word);
            for (uint32_t w : Words(model.line.start)) want.push_back(w);
            for (uint32_t w : Words(model.line.end)) want.push_back(w);
            EXPECT_EQ(lines[0].args, want);
        }
    }
}

// The circle against its model: the segment count n = r / 24 held to 8 .. 32; point i from
// the identity frame turned by yaw i * (65536 / n) (the rotation's own model): Q = centre +
// (float) r X, at 131072.0, checked between 131072.0 - c6 and 131072.0 - c7 with zero extent,
// the check's location taken when it hits and the start height kept when it misses; then n
// lines from point i to point i + 1 mod n in the colour floats with word 0.
TEST_F(OverlayFixture, CircleSegmentsAndPointsDroppedOntoTheSurface) {
    handler = 0x1a5570, caught_slot = 192;
    Mode(5);
    centre = AllocData(12 + 8) + 4;
    const uint32_t colour = 0x40A0FF11;
    struct Row {
        int32_t radius;
        uint32_t n;
    } rows[] = {{100, 8}, {191, 8}, {216, 9}, {500, 20}, {1000, 32}, {-5000, 8}, {16777217, 32}};
    check_hits = [](uint32_t i) { return (i % 3 == 1) ? 0u : 1u; };
    for (const Vec3f c : {Vec3f{1000.25f, -2000.5f, 77.0f}, Vec3f{-3.0e-5f, 1.0e7f, -0.0f}}) {
        Write3(centre, c);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.radius);
            lines.clear(), rotations.clear(), checks.clear();
            std::vector<GuestRange> ranges = Records();
            ranges.push_back({centre - 4, 20});
            ranges.push_back({actor, 16});
            ranges.push_back({kSineTable, 0x10000});
            const GuestSnapshot before = SnapshotGuest(ranges);
            const models::SurfaceCircleDrawModel model = models::ModelSurfaceCircleDraw(
                centre, frame, actor, r.radius, colour,
                [this](int i, Vec3f start, Vec3f) { return Hit(i, start); });
            ASSERT_EQ(static_cast<uint32_t>(model.segments), r.n);
            PrepareCall({frame, actor, static_cast<uint32_t>(r.radius), colour});
            ctx.ecx = centre;
            LookupGuestFunction(kCircle)(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop - 16);
            EXPECT_EQ(ctx.esi, kSentinelEsi);
            EXPECT_EQ(ctx.edi, kSentinelEdi);
            EXPECT_EQ(ctx.ebx, kSentinelEbx);
            EXPECT_EQ(ctx.ebp, kSentinelEbp);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.call.writes));
            ASSERT_EQ(rotations.size(), r.n);
            ASSERT_EQ(checks.size(), r.n);
            ASSERT_EQ(lines.size(), r.n);
            const uint32_t step = 65536 / r.n;
            for (uint32_t i = 0; i < r.n; ++i) {
                EXPECT_EQ(rotations[i].args, (std::vector<uint32_t>{0, i * step, 0}));
                EXPECT_EQ(rotations[i].return_address, 0x168e5bu);
                EXPECT_EQ(checks[i].self, actor);
                EXPECT_EQ(checks[i].return_address, 0x168f4du);
                std::vector<uint32_t> want = Words(model.checks[i].start);
                for (uint32_t w : Words(model.checks[i].end)) want.push_back(w);
                want.insert(want.end(), {0, 0, 0});
                EXPECT_EQ(std::vector<uint32_t>(checks[i].args.begin() + 1, checks[i].args.end()), want) << i;
                std::vector<uint32_t> line = {model.lines[i].view_frame};
                for (uint32_t w : Words(model.lines[i].colour)) line.push_back(w);
                line.push_back(Bits(model.lines[i].word));
                for (uint32_t w : Words(model.lines[i].start)) line.push_back(w);
                for (uint32_t w : Words(model.lines[i].end)) line.push_back(w);
                EXPECT_EQ(lines[i].args, line) << i;
                EXPECT_EQ(lines[i].return_address, 0x169090u);
            }
        }
    }
}

// In the map views the renderer's circle slot draws it, against the model: the colour
// converted by color_bytes_to_floats, 0, the centre, (float) r, 8, 0.0; no point, check or
// line. The entry at that branch's colour conversion (esi = the centre, the frame laid out
// by hand) does the same.
TEST_F(OverlayFixture, MapViewsUseTheRenderersCircle) {
    handler = 0x1a5570, caught_slot = 192;
    centre = AllocData(12 + 8) + 4;
    Write3(centre, {5.5f, 6.5f, 7.5f});
    const uint32_t colour = 0x11223344;
    auto expect_circle = [&](const models::SurfaceCircleDrawModel& model) {
        ASSERT_TRUE(model.map_circle.has_value());
        ASSERT_EQ(map_circles.size(), 1u);
        ASSERT_EQ(conversions.size(), 1u);
        EXPECT_EQ(conversions[0].return_address, 0x168d91u);
        EXPECT_EQ(ReadGuestU32(conversions[0].self), colour);
        EXPECT_EQ(map_circles[0].self, model.map_circle->renderer);
        EXPECT_EQ(map_circles[0].return_address, 0x168dd8u);
        std::vector<uint32_t> want = {model.map_circle->view_frame};
        for (uint32_t w : Words(model.map_circle->colour)) want.push_back(w);
        want.push_back(model.map_circle->word);
        for (uint32_t w : Words(model.map_circle->centre)) want.push_back(w);
        want.insert(want.end(), {Bits(model.map_circle->radius), model.map_circle->eight, Bits(model.map_circle->zero)});
        EXPECT_EQ(map_circles[0].args, want);
        EXPECT_TRUE(lines.empty() && checks.empty() && rotations.empty());
    };
    std::vector<GuestRange> ranges = Records();
    ranges.push_back({centre - 4, 20});
    for (int32_t mode : {13, 14, 15}) {
        for (int32_t radius : {33554435, 16777217, -7}) {
            SCOPED_TRACE(mode);
            Mode(mode);
            map_circles.clear(), conversions.clear();
            const GuestSnapshot before = SnapshotGuest(ranges);
            const models::SurfaceCircleDrawModel model = models::ModelSurfaceCircleDraw(centre, frame, actor, radius, colour, {});
            PrepareCall({frame, actor, static_cast<uint32_t>(radius), colour});
            ctx.ecx = centre;
            LookupGuestFunction(kCircle)(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop - 16);
            expect_circle(model);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.call.writes));
        }
    }
    // The entry is given the frame of a view outside the map views: it does not ask again.
    Mode(13);
    map_circles.clear(), conversions.clear();
    const models::SurfaceCircleDrawModel model = models::ModelSurfaceCircleDraw(centre, frame, actor, 700, colour, {});
    Mode(5);
    PrepareCall({frame, actor, 700, colour});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, 0x1a5570, 564);
    guest::SetTryState(&ctx, 0);
    ctx.esi = centre, ctx.ecx = 0x0BADC0C0, ctx.edi = 0x0BAD0ED1, ctx.ebx = 0x0BAD0EB1, ctx.eax = 0x0BAD0EA1;
    LookupGuestFunction(kCircleMapColour)(&ctx);
    expect_circle(model);
    EXPECT_EQ(ctx.esp, kStackTop - 16);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace TW_TEST_FILE_ID
