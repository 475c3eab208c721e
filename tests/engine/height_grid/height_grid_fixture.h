// The height-grid geometry tests' fixture: the geometry fixture with image constants of full
// mantissas (each its own value), fakes of the further routines the grid code calls (each
// computing what its description says, in double rounded to f32 where it stores, and
// recording its return address), a height-grid actor with its arrays, textures and layer
// slots, and the models: the cell's segment test and the walk as the descriptions state
// them, over the same fakes' formulas.
#pragma once
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "engine/meshes/geometry_fixture.h"

namespace height_grid_test {
using namespace geometry_test;

inline int32_t S32(uint32_t v) { return static_cast<int32_t>(v); }

// Actor fields.
constexpr uint32_t kFlags = 392, kOwner = 460, kLevelActor = 504, kLocation = 620, kHeightTexture = 1080,
                   kScale = 1084, kSlots = 1096, kSections = 2120, kVertices = 2132, kWidth = 2144, kHeight = 2148,
                   kNormals = 2160, kGridToWorld = 2172, kWorldToGrid = 2220, kLegacy = 2292, kActorBytes = 2944;
// Routines of the unit and the fakes' addresses.
constexpr uint32_t kCellCheck = 0x102fa0, kCellEdgeDistances = 0x10345e, kCellThirdPlane = 0x103884,
                   kLineCheck = 0x103b70, kHeightAt = 0x1046f0, kDominantLayer = 0x104910, kSectionCheck = 0x104d00,
                   kSectionBox = 0x104dc0, kUpdateRegion = 0x104ed0, kUpdateRegionMaxStore = 0x104f53,
                   kViewFrames = 0x102cf0, kVertexNormal = 0x102e70, kPitchRow = 0x102630, kSectionVertex = 0x102600;
constexpr uint32_t kPlaneOfThree = 0xfc550, kLengthSquared = 0x1bfb0, kLength = 0x1bf80, kClamp = 0x21e60,
                   kFramePoint = 0x1c280, kFrameDirectionAssign = 0x1c3b0, kInverse = 0x2e250;
constexpr uint32_t kCellName = 0x253608, kLineName = 0x253648, kSectionName = 0x253678, kRegionName = 0x2536ac;

// The grid code's image values beyond the geometry fixture's.
struct GridConstants {
    float facing = -0.00123457f;        // 0x245724
    float probe_bias = 0.4987612f;      // 0x297a4c
    float alpha_weight = 0.00391731f;   // 0x246a80
    float average_factor = 0.2497623f;  // 0x247544
    float k1 = -1.0012345f;             // 0x23120c
    float k2 = -0.99876543f;            // 0x253604
    float k3 = 0.00390123f;             // 0x23f7b8
    float k4 = 32767.123f;              // 0x253600
};

// A 48-byte frame: origin and three axes.
struct Frame {
    V3 origin{}, a1{}, a2{}, a3{};
};
inline V3 FramePoint(const Frame& f, const V3& p) {
    const double d[3] = {double{p[0]} - f.origin[0], double{p[1]} - f.origin[1], double{p[2]} - f.origin[2]};
    auto along = [&](const V3& a) { return R((a[0] * d[0] + a[1] * d[1]) + a[2] * d[2]); };
    return {along(f.a1), along(f.a2), along(f.a3)};
}
inline V3 FrameDirection(const Frame& f, const V3& v) {
    auto along = [&](const V3& a) { return R((double{a[0]} * v[0] + double{a[1]} * v[1]) + double{a[2]} * v[2]); };
    return {along(f.a1), along(f.a2), along(f.a3)};
}
// The inverse as coords_inverse gives it: the axes' cofactors times the unit over the
// determinant, the origin the negated origin taken through the frame's axes as a direction.
inline Frame FrameInverse(const Frame& f, const ImageConstants& k) {
    const V3 &x = f.a1, &y = f.a2, &z = f.a3;
    const double det = double{x[0]} * (double{y[1]} * z[2] - double{y[2]} * z[1]) -
                       double{x[1]} * (double{y[0]} * z[2] - double{y[2]} * z[0]) +
                       double{x[2]} * (double{y[0]} * z[1] - double{y[1]} * z[0]);
    const double s = k.unit / det;
    Frame out;
    out.a1 = {R((double{y[1]} * z[2] - double{y[2]} * z[1]) * s), R((double{x[2]} * z[1] - double{x[1]} * z[2]) * s),
              R((double{x[1]} * y[2] - double{x[2]} * y[1]) * s)};
    out.a2 = {R((double{y[2]} * z[0] - double{y[0]} * z[2]) * s), R((double{x[0]} * z[2] - double{x[2]} * z[0]) * s),
              R((double{x[2]} * y[0] - double{x[0]} * y[2]) * s)};
    out.a3 = {R((double{y[0]} * z[1] - double{y[1]} * z[0]) * s), R((double{x[1]} * z[0] - double{x[0]} * z[1]) * s),
              R((double{x[0]} * y[1] - double{x[1]} * y[0]) * s)};
    const V3 o = FrameDirection(f, f.origin);
    out.origin = {-o[0], -o[1], -o[2]};
    return out;
}
// plane_from_three_points: the unit normal of (B - A) x (C - A), w = normal . A.
inline V4 PlaneOfThree(const V3& a, const V3& b, const V3& c, const ImageConstants& k) {
    const V3 n = LengthNormalize(CrossOf(Sub(b, a), Sub(c, a)), k);
    return {n[0], n[1], n[2], R(Dot(n, a))};
}
inline V4 PlaneThrough(const V3& p, const V3& n) { return {n[0], n[1], n[2], R(Dot(n, p))}; }
inline double LengthOf(const V3& v) { return std::sqrt(double{R(SquaredLength(v))}); }
// float_clamp: lo when v < lo, v when v < hi, else hi (so a NaN gives hi).
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v < hi ? v : hi); }

// A CheckResult.
struct Result {
    uint32_t next = 0, actor = 0;
    V3 location{}, normal{};
    uint32_t primitive = 0;
    float time = 0;
    uint32_t item = 0;
    bool operator==(const Result& o) const {
        return next == o.next && actor == o.actor && SameBits(location, o.location) && SameBits(normal, o.normal) &&
               primitive == o.primitive && Bits(time) == Bits(o.time) && item == o.item;
    }
};
inline std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << std::hex << "{actor " << r.actor << " loc " << r.location[0] << "," << r.location[1] << ","
              << r.location[2] << " n " << r.normal[0] << "," << r.normal[1] << "," << r.normal[2] << " time " << r.time
              << " item " << r.item << "}";
}

// The grid as the cell test sees it: W and the world-space vertices.
struct Grid {
    uint32_t w = 0;
    std::vector<V3> vertices;
    uint32_t self = 0;
    std::optional<Frame> owner;  // the frame the owner's slot 40 gives
};

// The cell's segment test as its description states it.
inline bool ModelCell(const Grid& g, uint32_t x, uint32_t y, Result& r, const V3& end, const V3& start,
                      const V3& extent, const ImageConstants& k, const GridConstants& gk) {
    const uint32_t n = static_cast<uint32_t>(g.vertices.size());
    const uint32_t i0 = x + y * g.w, i3 = x + 1 + (y + 1) * g.w;
    auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
    if (s(i3) < 0 || s(i3) >= s(n) || s(i0) < 0 || s(i0) >= s(n)) return false;
    std::array<V3, 4> c;
    const uint32_t index[4] = {i0, i0 + 1, i0 + g.w, i0 + g.w + 1};
    for (int j = 0; j < 4; ++j) {
        c[j] = g.vertices[index[j]];
        c[j][2] = R(double{c[j][2]} + extent[2]);
    }
    double top = c[2][2], bottom = c[2][2];
    for (int j : {3, 1, 0}) {
        if (c[j][2] > top) top = c[j][2];
        if (c[j][2] < bottom) bottom = c[j][2];
    }
    if (top < std::min(start[2], end[2])) return false;
    if (bottom > std::max(start[2], end[2])) return false;
    const V3 d = Sub(end, start);
    bool hit = false;
    const int tri[2][3] = {{0, 1, 3}, {0, 3, 2}};
    for (const auto& t : tri) {
        const V3 p[3] = {c[t[0]], c[t[1]], c[t[2]]};
        const V4 plane = PlaneOfThree(p[0], p[1], p[2], k);
        const V3 nn = Xyz(plane);
        if (!(Dot(nn, d) < gk.facing)) continue;
        const V3 i = LinePlaneIntersection(end, start, PlaneThrough(c[0], nn));
        if (r.actor != 0 && SquaredLength(Sub(r.location, start)) <= SquaredLength(Sub(i, start))) continue;
        const double time_on = Dot(Sub(i, start), d) / Dot(d, d);
        if (time_on < k.sign || time_on > k.unit) continue;
        bool inside = true;
        for (int e = 0; e < 3; ++e) {
            const V3 m = CrossOf(Sub(p[(e + 1) % 3], p[e]), nn);
            const V4 edge = PlaneThrough(p[e], m);
            if (Dot(m, i) - edge[3] > extent[0]) inside = false;
        }
        if (!inside) continue;
        const float time = Clamp(R(time_on - k.back_off / LengthOf(d)), 0.0f, 1.0f);
        if (time == k.unit) continue;
        r.normal = nn;
        r.time = time;
        r.location = {R(start[0] + double{d[0]} * time), R(start[1] + double{d[1]} * time), R(start[2] + double{d[2]} * time)};
        r.actor = g.self;
        if (g.owner) r.normal = FrameDirection(*g.owner, r.normal);
        r.item = x << 16 | (y & 0xFFFF);
        hit = true;
    }
    return hit;
}

class HeightGridFixture : public GeometryFixture {
protected:
    GridConstants gk;
    // Image data of the constant words and the texts: each address its own value.
    void SetUp() override {
        k.sign = 1.2345678e-4f;
        k.unit = 0.99987651f;
        k.back_off = 0.0271238f;
        k.margin = 0.7364921f;
        k.normalize_floor = 3.0521310734e-05;
        k.reverse = gk.k1;
        k.no_hit_yet = 0.61234567891234;
        GeometryFixture::SetUp();
        WriteFloat(0x245724, gk.facing);
        WriteFloat(0x297a4c, gk.probe_bias);
        WriteFloat(0x246a80, gk.alpha_weight);
        WriteFloat(0x247544, gk.average_factor);
        WriteFloat(0x253604, gk.k2);
        WriteFloat(0x23f7b8, gk.k3);
        WriteFloat(0x253600, gk.k4);
        InstallGridFakes();
    }

    // ---- the further fakes ----
    std::function<void(GuestContext*, uint32_t)> on_plane;  // (context, first point address) per plane of three
    std::optional<uint32_t> owner_frame;                    // what the owner's slot 40 returns
    std::vector<std::vector<uint32_t>> owner_calls;         // (owner, buffer)
    FakeFunction St0Fake(uint32_t callee, int n, std::function<double(GuestContext*, const std::vector<uint32_t>&)> f) {
        return Recorded(callee, [n, f](GuestContext* c) {
            std::vector<uint32_t> a;
            for (int i = 0; i < n; ++i) a.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            guest::FpuPush(c, f(c, a));
            c->esp += 4;
        });
    }
    Frame GetFrame(uint32_t a) { return {GetV3(a), GetV3(a + 12), GetV3(a + 24), GetV3(a + 36)}; }
    void SetFrame(uint32_t a, const Frame& f) {
        SetV3(a, f.origin);
        SetV3(a + 12, f.a1);
        SetV3(a + 24, f.a2);
        SetV3(a + 36, f.a3);
    }
    void InstallGridFakes() {
        using A = std::vector<uint32_t>;
        FakeMany({
            {kPlaneOfThree, Thiscall(kPlaneOfThree, 9, [this](GuestContext* c, const A& a) {
                 const V3 p0{F(a[0]), F(a[1]), F(a[2])}, p1{F(a[3]), F(a[4]), F(a[5])}, p2{F(a[6]), F(a[7]), F(a[8])};
                 if (on_plane) on_plane(c, c->esp + 4);
                 PassHostGuardsAt(c, kPlaneOfThree);
                 SetV4(c->ecx, PlaneOfThree(p0, p1, p2, k));
                 return c->ecx;
             })},
            {kLengthSquared, Recorded(kLengthSquared, [this](GuestContext* c) {
                 guest::FpuPush(c, SquaredLength(GetV3(c->ecx)));
                 c->esp += 4;
             })},
            {kLength, Recorded(kLength, [this](GuestContext* c) {
                 guest::FpuPush(c, LengthOf(GetV3(c->ecx)));
                 c->esp += 4;
             })},
            {kClamp, St0Fake(kClamp, 3, [](GuestContext*, const A& a) { return double{Clamp(F(a[0]), F(a[1]), F(a[2]))}; })},
            {kFramePoint, CdeclCall(kFramePoint, 3, [this](GuestContext* c, const A& a) {
                 PassHostGuardsAt(c, kFramePoint);
                 SetV3(a[2], FramePoint(GetFrame(a[0]), GetV3(a[1])));
                 return 0u;
             })},
            {kFrameDirectionAssign, Thiscall(kFrameDirectionAssign, 2, [this](GuestContext* c, const A& a) {
                 SetV3(a[0], FrameDirection(GetFrame(a[1]), GetV3(c->ecx)));
                 return a[0];
             })},
            {kInverse, Thiscall(kInverse, 1, [this](GuestContext* c, const A& a) {
                 SetFrame(a[0], FrameInverse(GetFrame(c->ecx), k));
                 return a[0];
             })},
        });
    }

    // ---- the actor ----
    uint32_t actor = 0, owner = 0;
    uint32_t NewActor(uint32_t w, uint32_t h) {
        actor = AllocData(kActorBytes);
        WriteWords(actor + kWidth, {w, h});
        // As the actor's constructor leaves it: no owner, no height texture, its 32 layer
        // slots and its arrays empty.
        WriteWords(actor + kOwner, {0});
        WriteWords(actor + kHeightTexture, {0});
        std::memset(GuestPtr(actor + kSlots), 0, 32 * 32);
        for (uint32_t a : {kSections, kVertices, kNormals, kLegacy}) WriteWords(actor + a, {0, 0, 0});
        return actor;
    }
    // The vertex array with these vertices (max one more than the count).
    void SetVertices(const std::vector<V3>& vertices, bool in_scratch = false) {
        const uint32_t n = static_cast<uint32_t>(vertices.size());
        const uint32_t data = in_scratch ? Scratch(12 * (n + 1)) : AllocData(12 * (n + 1));
        for (uint32_t i = 0; i < n; ++i) SetV3(data + 12 * i, vertices[i]);
        WriteWords(actor + kVertices, {data, n, n + 1});
    }
    Grid GridOf() {
        Grid g{ReadGuestU32(actor + kWidth), {}, actor, {}};
        const uint32_t data = ReadGuestU32(actor + kVertices), n = ReadGuestU32(actor + kVertices + 4);
        for (uint32_t i = 0; i < n; ++i) g.vertices.push_back(GetV3(data + 12 * i));
        if (owner_frame && ReadGuestU32(actor + kOwner) != 0) g.owner = GetFrame(*owner_frame);
        return g;
    }
    // An owner whose slot 40 records its buffer and returns the frame at `frame`.
    void SetOwner(uint32_t frame) {
        owner = AllocData(48);
        const uint32_t vtable = AllocData(4 * 48);
        WriteWords(owner, {vtable});
        WriteWords(vtable + 4 * 40, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       owner_calls.push_back({c->ecx, a[0], ReadGuestU32(c->esp)});
                       return *owner_frame;
                   }))});
        owner_frame = frame;
        WriteWords(actor + kOwner, {owner});
    }

    // A texture record: format byte (garbage in the three bytes after it), width, height and a
    // first level whose deferred part's slot 0 records the part; the texel bytes at `bytes`.
    std::vector<uint32_t> present_calls;  // the deferred parts made present, in order
    uint32_t NewTexture(uint8_t format, uint32_t width, uint32_t height, uint32_t bytes, uint32_t palette = 0,
                        bool in_scratch = false) {
        auto room = [&](uint32_t n) { return in_scratch ? Scratch(n) : AllocData(n); };
        const uint32_t t = room(204), level = room(48), vtable = room(16);
        WriteWords(t + 40, {0xC3B2A100u | format, palette, 0x0B0B0B0B, width, height});
        WriteWords(t + 176, {level, 1, 1});
        WriteWords(level + 16, {vtable});
        WriteWords(level + 36, {bytes, width * height, width * height});
        WriteWords(vtable, {present_fake});
        return t;
    }
    uint32_t present_fake = 0;
    void InstallPresentFake() {
        present_fake = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            present_calls.push_back(c->ecx);
            return 0u;
        }));
    }
    static uint32_t Part(uint32_t texture) { return ReadGuestU32(texture + 176) + 16; }

    // dyn_array_realloc: fresh storage of max x size bytes in an area of its own, filled with
    // garbage before the old bytes are copied in (the new bytes are not cleared); 0 bytes
    // release it. With `fail_storage` it leaves no storage.
    static constexpr uint32_t kReallocArea = 0x03000000, kReallocEnd = 0x03D00000, kRealloc = 0x30330;
    uint32_t realloc_cursor = kReallocArea;
    bool fail_storage = false;
    std::map<uint32_t, uint32_t> block_sizes;
    std::vector<std::pair<uint32_t, uint32_t>> reallocs;  // (array, element size)
    void InstallReallocFake() {
        Fake(kRealloc, Thiscall(kRealloc, 1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, bytes = ReadGuestU32(array + 8) * a[0], old = ReadGuestU32(array);
                 reallocs.push_back({array, a[0]});
                 uint32_t fresh = 0;
                 if (bytes != 0 && !fail_storage) {
                     fresh = realloc_cursor;
                     realloc_cursor += (bytes + 15) & ~15u;
                     EXPECT_LE(realloc_cursor, kReallocEnd);
                     std::memset(GuestPtr(fresh), 0xA5, bytes);
                     if (old != 0) std::memcpy(GuestPtr(fresh), GuestPtr(old), std::min(bytes, block_sizes[old]));
                     block_sizes[fresh] = bytes;
                 }
                 WriteGuestU32(array, fresh);
                 return 0u;
             }));
    }

    // ---- results ----
    Result GetResult(uint32_t a) {
        Result r;
        r.next = ReadGuestU32(a);
        r.actor = ReadGuestU32(a + 4);
        r.location = GetV3(a + 8);
        r.normal = GetV3(a + 20);
        r.primitive = ReadGuestU32(a + 32);
        r.time = F(ReadGuestU32(a + 36));
        r.item = ReadGuestU32(a + 40);
        return r;
    }
    void SetResult(uint32_t a, const Result& r) {
        WriteWords(a, {r.next, r.actor});
        SetV3(a + 8, r.location);
        SetV3(a + 20, r.normal);
        WriteWords(a + 32, {r.primitive, Bits(r.time), r.item});
    }
    static std::vector<uint32_t> Words(const V3& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }
    // The cell test's arguments (x, y, result, End, Start, Extent, the word not read).
    static std::vector<uint32_t> CellArgs(uint32_t x, uint32_t y, uint32_t result, const V3& end, const V3& start,
                                          const V3& extent) {
        std::vector<uint32_t> a{x, y, result};
        for (const V3* v : {&end, &start, &extent})
            for (float f : *v) a.push_back(Bits(f));
        a.push_back(0x5EEDF00D);
        return a;
    }
    // Garbage under the stack top, where the routines' frames will lie.
    void GarbleStack() {
        for (uint32_t a = kStackTop - 0x3000; a < kStackTop; a += 4) WriteGuestU32(a, 0xA5A5A5A5u ^ a);
    }
    // The arguments from the stack top down, then the return slot; esp points at it.
    void PushArgsAndReturnSlot(const std::vector<uint32_t>& args) {
        ctx.esp = kStackTop;
        for (size_t i = args.size(); i-- > 0;) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, args[i]);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kHostCallReturnMarker);
    }
    // The frame of a routine in the frame-pointer form under its host guard, as a secondary
    // entry inside it finds it: the arguments and the return slot, the saved ebp (ebp points
    // at it), `locals` bytes, the saved ebx, esi and edi (the sentinels) and the guard's record
    // naming `name`. Returns the guard chain's old head.
    uint32_t EnterGuardedFrame(const std::vector<uint32_t>& args, uint32_t locals, uint32_t name) {
        PushArgsAndReturnSlot(args);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        ctx.esp -= locals;
        for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        ctx.esp -= 20;
        const uint32_t chain = ReadGuestU32(kpcr);
        WriteWords(ctx.esp, {chain, 0x10fe8, name, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
        return chain;
    }
    uint32_t CallWith(uint32_t address, uint32_t self, const std::vector<uint32_t>& args) {
        return CallWithRegisters(address, self, args, kSentinelEsi, kSentinelEdi, false);
    }
    // The same with esi and edi given (a routine that takes them as arguments keeps them),
    // and the arguments left to the caller when `caller_pops`.
    uint32_t CallWithRegisters(uint32_t address, uint32_t self, const std::vector<uint32_t>& args, uint32_t esi,
                               uint32_t edi, bool caller_pops) {
        GarbleStack();
        PushArgsAndReturnSlot(args);
        ctx.ecx = self;
        ctx.ebx = kSentinelEbx;
        ctx.esi = esi;
        ctx.edi = edi;
        ctx.ebp = kSentinelEbp;
        const uint32_t chain = ReadGuestU32(kpcr), marker_at = ctx.esp;
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, caller_pops ? marker_at + 4 : kStackTop) << std::hex << address << ": esp not balanced";
        // The return slot and the arguments above it are kept (the frame lies below them).
        std::vector<uint32_t> above{kHostCallReturnMarker};
        above.insert(above.end(), args.begin(), args.end());
        EXPECT_EQ(ReadWords(marker_at, above.size()), above) << std::hex << address;
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, esi);
        EXPECT_EQ(ctx.edi, edi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        return ctx.eax;
    }
};
}  // namespace height_grid_test
