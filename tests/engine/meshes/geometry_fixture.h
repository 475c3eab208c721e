// The geometry tests' fixture: image constants with values of their own, fakes of the
// vector, matrix, box and logging routines of other subsystems that the geometry units call
// (each computing what its description says, in double rounded to f32 where it stores, and
// recording its return address), and models: the same formulas as host functions, and the
// geometry unit's own helpers as their descriptions state them, for the tests' references.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace geometry_test {
using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;
using M4 = std::array<float, 16>;  // four rows of four
// AddPoint treats a box with valid 0 as empty and ignores its zeroed corners. In guest memory, as
// GetBox and SetBox read and write it, min lies at +0, max at +12 and the valid byte at +24.
struct Box {
    V3 min{}, max{};
    uint8_t valid = 0;
};

inline float F(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
// Marks the points where a result is stored as f32. The models compute in double between such
// points, so moving an R, or dropping one, can change the last bits that the tests compare.
inline float R(double v) { return static_cast<float>(v); }
// A product of two floats is exact in double, so rounding can enter only through the two additions
// and a later R.
inline double Dot(const V3& a, const V3& b) { return double{a[0]} * b[0] + double{a[1]} * b[1] + double{a[2]} * b[2]; }
inline V3 Xyz(const V4& v) { return {v[0], v[1], v[2]}; }
inline V3 Sub(const V3& a, const V3& b) { return {R(double{a[0]} - b[0]), R(double{a[1]} - b[1]), R(double{a[2]} - b[2])}; }
// The x axis crossed with the y axis gives +z: p = (1,0,0) and q = (0,1,0) yield (0,0,1).
inline V3 CrossOf(const V3& p, const V3& q) {
    return {R(double{p[1]} * q[2] - double{p[2]} * q[1]), R(double{p[2]} * q[0] - double{p[0]} * q[2]),
            R(double{p[0]} * q[1] - double{p[1]} * q[0])};
}
// Stricter than ==: 0 and -0 differ here, while two NaNs of the same bits are equal. The kEquals
// fake compares values instead.
inline bool SameBits(const V3& a, const V3& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

// The image's constants, each with a value of its own (none is 0, 1 or another's value).
struct ImageConstants {
    // SignAbs and SegmentMeetsBox compare with this where plain code would compare with 0, so a
    // routine that uses a literal 0 instead gives other results for tiny values.
    float sign = 0.000244140625f;          // 0x22a038: the sign-test reference
    // Serves as the numerator when vectors are normalized, so their length comes out as
    // 1.0009765625 and not 1. It is also the upper limit of the segment parameter in
    // SegmentMeetsBox.
    float unit = 1.0009765625f;            // 0x22f1d4
    float tolerance = 0.0078125f;          // 0x2311c4: also the moving-in rate and the window slack
    float tolerance_b = 0.01171875f;       // 0x252e88
    float margin = 0.0390625f;             // 0x246a64
    // Compared with a squared length, so the shortest vector that still gets normalized has length
    // 1/64.
    double normalize_floor = 1.0 / 4096;   // 0x2311d8 (f64)
    float reverse = -1.03125f;             // 0x23120c
    float moving_out = -0.0009765625f;     // 0x252fe0
    float edge_back = 0.015625f;           // 0x448fac
    uint8_t always_triangle_normal = 0;    // 0x297f58
    float min_floor_clearance = -0.1875f;  // 0x297f5c
    float min_approach = 0.046875f;        // 0x297f60
    double band_top = 0.70703125;          // 0x245010 (f64)
    double band_bottom = -0.6015625;       // 0x252fe8 (f64)
    float back_off = 0.0234375f;           // 0x22f334
    double no_hit_yet = 0.96875;           // 0x22f438 (f64)
    double tie = 0.0146484375;             // 0x253050 (f64)
};

// The sign flips below k.sign, not below zero, so the result can be negative: -2 gives 2, but
// 0.0001 is under 0.000244140625 and gives -0.0001.
inline double SignAbs(double v, const ImageConstants& k) { return v >= k.sign ? v : -v; }

// ---- the other subsystems' routines, as their descriptions compute them ----
inline V4 TransformVec4(const M4& m, const V4& in) {
    V4 out;
    // The vector is a row multiplied from the left, so m[12] to m[14] hold the translation, scaled
    // by in[3]: 1 moves a point, 0 leaves a direction unmoved. The additions keep a fixed grouping
    // because it affects rounding.
    for (int j = 0; j < 4; ++j)
        out[j] = R(((double{in[0]} * m[j] + double{in[1]} * m[4 + j]) + double{in[2]} * m[8 + j]) +
                   double{in[3]} * m[12 + j]);
    return out;
}
// The fourth component of the result is dropped without a divide, so this suits matrices whose
// last column leaves w at 1.
inline V3 TransformPoint(const M4& m, const V3& p) { return Xyz(TransformVec4(m, {p[0], p[1], p[2], 1.0f})); }
inline double SquaredLength(const V3& v) { return (double{v[0]} * v[0] + double{v[1]} * v[1]) + double{v[2]} * v[2]; }
inline V3 Scaled(const V3& v, double s) { return {R(v[0] * s), R(v[1] * s), R(v[2] * s)}; }
// (3,4,0) has squared length 25 and is scaled by 1.0009765625 / 5, giving about (0.6006, 0.8008,
// 0). (0.01,0,0) has squared length 0.0001, under the floor, and gives the zero vector. A NaN
// length is not below the floor, so it passes on into the result.
inline V3 LengthNormalize(const V3& v, const ImageConstants& k) {
    const double s = SquaredLength(v);
    if (s < k.normalize_floor) return {0, 0, 0};
    return Scaled(v, k.unit / std::sqrt(s));
}
// Without the floor test a zero vector divides by zero, and 0 times infinity makes its components
// NaN.
inline V3 NormalUnchecked(const V3& v, const ImageConstants& k) { return Scaled(v, k.unit / std::sqrt(SquaredLength(v))); }
inline void AddPoint(Box& b, const V3& p) {
    // The first point becomes both corners. Without this case the zeroed corners would pull the
    // origin into the box.
    if (!b.valid) {
        b.min = b.max = p;
        b.valid = 1;
        return;
    }
    for (int c = 0; c < 3; ++c) {
        // The negated comparisons differ from plain < and > for NaN: a NaN coordinate fails <= and
        // >=, so it replaces both bounds.
        if (!(b.min[c] <= p[c])) b.min[c] = p[c];
        if (!(b.max[c] >= p[c])) b.max[c] = p[c];
    }
}
// The plane is the set of points with normal . p = plane[3]. For a = (0,0,4), b = (0,0,0) and
// plane (0,0,1,1), na is 4, nd is -4 and t is (1 - 4) / -4 = 0.75, which gives (0,0,1). t is not
// clamped, so the result may lie beyond a or b, and a line parallel to the plane divides by zero.
inline V3 LinePlaneIntersection(const V3& a, const V3& b, const V4& plane) {
    const double na = (double{plane[0]} * a[0] + double{plane[1]} * a[1]) + double{plane[2]} * a[2];
    const double nd = (double{plane[0]} * (double{b[0]} - a[0]) + double{plane[1]} * (double{b[1]} - a[1])) +
                      double{plane[2]} * (double{b[2]} - a[2]);
    const double t = (plane[3] - na) / nd;
    return {R(a[0] + (double{b[0]} - a[0]) * t), R(a[1] + (double{b[1]} - a[1]) * t), R(a[2] + (double{b[2]} - a[2]) * t)};
}
inline bool SafeNormal(V3& v, const ImageConstants& k) {
    const double s = SquaredLength(v);
    // Written as a negated >= so that a NaN length also returns false, unlike the test in
    // LengthNormalize. On failure v keeps its old value and is not zeroed.
    if (!(s >= k.normalize_floor)) return false;
    v = Scaled(v, k.unit / std::sqrt(s));
    return true;
}

// ---- the geometry unit's helpers, as their descriptions state them ----
inline bool PointInBox(const V3& p, const Box& b) {
    // Points on a face count as inside and a NaN coordinate counts as outside. The valid byte is
    // not consulted, so a default box contains the origin.
    for (int c = 0; c < 3; ++c)
        if (!(p[c] >= b.min[c]) || !(p[c] <= b.max[c])) return false;
    return true;
}
inline Box BoxThroughMatrix(const Box& b, const M4& m) {
    Box out;
    // A rotation can turn any corner into an extreme one, so all eight are transformed and
    // gathered. out starts invalid, so the first corner seeds it, and the result is valid whatever
    // b.valid says.
    for (float x : {b.min[0], b.max[0]})
        for (float y : {b.min[1], b.max[1]})
            for (float z : {b.min[2], b.max[2]}) AddPoint(out, Xyz(TransformVec4(m, {x, y, z, 1.0f})));
    return out;
}
inline V4 PlaneThroughMatrix(const V4& p, const M4& m, const ImageConstants& k) {
    // The normal goes through with w = 0 so that translation leaves it alone. The point normal *
    // p[3], which lies on the plane when the normal has unit length, goes through with w = 1.
    const V4 t1 = TransformVec4(m, {p[0], p[1], p[2], 0.0f});
    const V4 t2 = TransformVec4(m, {R(double{p[0]} * p[3]), R(double{p[1]} * p[3]), R(double{p[2]} * p[3]), 1.0f});
    const V3 u = LengthNormalize(Xyz(t1), k);
    // The new distance is the new normal dotted with the moved point. Plane (0,0,1,5) under a pure
    // translation of 2 along z gives the point (0,0,7), the normal (0,0,1.0009765625) and the
    // distance 7.0068359375. The y and z products are added before x to keep the rounding order.
    return {u[0], u[1], u[2], R((double{u[1]} * t2[1] + double{u[2]} * t2[2]) + double{u[0]} * t2[0])};
}
inline double ProjectedRadius(const V3& n, const V3& e, const ImageConstants& k) {
    const double a = SignAbs(double{n[0]} * e[0], k), b = SignAbs(double{n[1]} * e[1], k),
                 c = SignAbs(double{n[2]} * e[2], k);
    return (c + b) + a;
}
// Unlike ProjectedRadius, the signed products are added first and the magnitude taken once. With n
// = (0.6,-0.8,0) and e = (10,5,2) the distance grows by about |6 - 4| = 2, not 10.
inline V4 PlanePushedOut(const V4& p, const V3& e, const ImageConstants& k) {
    const double d = (double{p[1]} * e[1] + double{p[2]} * e[2]) + double{p[0]} * e[0];
    return {p[0], p[1], p[2], R(p[3] + SignAbs(d, k))};
}
// s is the start, d the full step to the end, and r is used as the reciprocal of d per axis, which
// the caller must supply to match. For the unit box from (0,0,0) to (1,1,1), s = (-1,0.5,0.5) and
// d = (4,0,0), x is entered at t = 1 * 0.25, y gives 0 and z gives k.sign. The largest, 0.25, puts
// the hit at (0,0.5,0.5), so the result is true.
inline bool SegmentMeetsBox(const Box& b, const V3& s, const V3& d, const V3& r, const ImageConstants& k) {
    bool inside = true;
    float tx = 0, ty = 0;
    double tz = 0;
    for (int i = 0; i < 3; ++i) {
        double t;
        if (s[i] < b.min[i]) {
            // The start lies below this slab, so a step that does not rise by more than k.sign
            // cannot enter it. The opposite side below mirrors this.
            if (d[i] <= k.sign) return false;
            t = (double{b.min[i]} - s[i]) * r[i];
            inside = false;
        } else if (!(s[i] > b.max[i])) {
            // The start is already between the two faces of this axis, so x and y put no lower
            // limit on t. On z, the last axis, inside tells whether the start was within all three
            // slabs, which is a hit without further work.
            if (i < 2) {
                t = 0;
            } else {
                if (inside) return true;
                t = k.sign;
            }
        } else {
            if (d[i] >= k.sign) return false;
            t = (double{b.max[i]} - s[i]) * r[i];
            inside = false;
        }
        // x and y are rounded to f32 while z stays in double, so the comparisons that follow mix
        // precisions on purpose of matching stored and unstored values.
        if (i == 0) tx = R(t);
        if (i == 1) ty = R(t);
        if (i == 2) tz = t;
    }
    // Picks the latest of the three entry times, since the segment is in the box only after
    // entering every slab. On a tie the value of the earlier axis is taken.
    double t = tz;
    if (!(ty < t)) t = ty;
    if (!(tx < t)) t = tx;
    // Entries beyond the end of the step, or earlier than k.sign, are no hit. The negated form
    // also rejects a NaN t.
    if (!(t >= k.sign) || !(t <= k.unit)) return false;
    const float tf = R(t);
    // Each product is rounded to f32 before the start is added and the sum is rounded again.
    // Joining the two steps would change the low bits.
    const V3 h{R(double{R(double{d[0]} * tf)} + s[0]), R(double{R(double{d[1]} * tf)} + s[1]),
               R(double{R(double{d[2]} * tf)} + s[2])};
    // Entering the last slab does not prove that the point is within the other two, so the hit is
    // checked against the box widened by k.margin. The bounds are strict: a point exactly on the
    // widened face misses.
    for (int i = 0; i < 3; ++i)
        if (!(b.min[i] - double{k.margin} < h[i] && h[i] < b.max[i] + double{k.margin})) return false;
    return true;
}

// A node of a collision tree: its children, box, plane, corners and section byte.
struct NodeSpec {
    // Written to the guest as plain words by Mesh. An empty list makes a leaf, as Leaf does, and
    // is stored with a null data pointer.
    std::vector<uint32_t> children;
    Box box;
    V4 plane;
    std::array<V3, 3> corners;
    // The default gives a node a recognizable section byte. Leaf leaves it in place, so a test
    // that looks up materials through the section must set it.
    uint8_t section = 0xEE;
};
// A leaf from three corners: its box and the plane the mesh builder gives it (the unit
// normal of (V1 - V2) x (V0 - V2), w = normal . V2).
inline NodeSpec Leaf(const V3& a, const V3& b, const V3& c) {
    NodeSpec s{{}, {}, {}, {a, b, c}};
    for (const V3& v : s.corners) AddPoint(s.box, v);
    // For a = (1,0,0), b = (0,1,0) and c at the origin, u is (0,1,0), w is (1,0,0) and the normal
    // is (0,0,-1), so the winding of the corners decides the side.
    const double u[3] = {double{b[0]} - c[0], double{b[1]} - c[1], double{b[2]} - c[2]};
    const double w[3] = {double{a[0]} - c[0], double{a[1]} - c[1], double{a[2]} - c[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // Divides by the true length, not through k.unit, so this normal is slightly shorter than
    // those the helpers above give. Corners on one line have length 0 and produce NaN.
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    s.plane = {R(n[0] / len), R(n[1] / len), R(n[2] / len), 0};
    // Uses the normal after rounding to f32, so the distance agrees with the plane as stored.
    s.plane[3] = R(Dot(Xyz(s.plane), c));
    return s;
}

// ---- the fixture ----
class GeometryFixture : public EngineFixture {
protected:
    // Guest addresses of the replaced routines. They are the keys under which the fakes are
    // installed and also the callee value in calls, by which tests pick out calls.
    static constexpr uint32_t kTransformVec4 = 0xebbf0, kTransformPoint = 0xebcc0, kLengthNormalize = 0x2e7e0,
                              kBoxAddPoint = 0x2ede0, kMatrixCopy = 0x2deb0, kMulScalar = 0x1be30, kAdd = 0x1bdd0,
                              kSqrt = 0x134a0, kCross = 0x1bd60, kNormalUnchecked = 0x1c010,
                              kMulScalarAssign = 0x1bf00, kPlaneFromPointNormal = 0x82970, kBoxReset = 0x60ec0,
                              kCtorIterator = 0x11120, kLogf = 0x2f910, kLog = 0x2f880, kPathName = 0x36b10,
                              kFloatAbs = 0x21e40, kEquals = 0x5ad70, kLinePlane = 0x93b60, kSafeNormal = 0x57c50;

    struct Call {
        uint32_t callee, return_address;
    };
    // The kLogf fake fills this from its three stack arguments. The kLog fake takes device from
    // ecx and has no argument, so that field is 0.
    struct LogLine {
        uint32_t device, text, argument;
    };

    // The fakes read this at the time of the call, but guest code reads the copy placed by
    // WriteConstants. A test that changes a field must call WriteConstants again or the two will
    // disagree.
    ImageConstants k;
    // Grows in call order through Recorded. The fixture does not clear it between calls, so a test
    // that makes several must do so where it wants to tell them apart.
    std::vector<Call> calls;
    std::vector<LogLine> logs;
    std::vector<std::vector<uint32_t>> iterator_calls, reset_words, path_name_calls;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteConstants();
        InstallGeometryFakes();
    }

    // The width must match the guest's: the f64 values go through WriteDouble, and the flag is a
    // single byte so that its neighbours are left alone.
    void WriteConstants() {
        WriteFloat(0x22a038, k.sign);
        WriteFloat(0x22f1d4, k.unit);
        WriteFloat(0x2311c4, k.tolerance);
        WriteFloat(0x252e88, k.tolerance_b);
        WriteFloat(0x246a64, k.margin);
        WriteDouble(0x2311d8, k.normalize_floor);
        WriteFloat(0x23120c, k.reverse);
        WriteFloat(0x252fe0, k.moving_out);
        WriteFloat(0x448fac, k.edge_back);
        WriteBytes(0x297f58, &k.always_triangle_normal, 1);
        WriteFloat(0x297f5c, k.min_floor_clearance);
        WriteFloat(0x297f60, k.min_approach);
        WriteDouble(0x245010, k.band_top);
        WriteDouble(0x252fe8, k.band_bottom);
        WriteFloat(0x22f334, k.back_off);
        WriteDouble(0x22f438, k.no_hit_yet);
        WriteDouble(0x253050, k.tie);
    }

    // ---- guest records ----
    V3 GetV3(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8))}; }
    V4 GetV4(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8)), F(ReadGuestU32(a + 12))}; }
    M4 GetM4(uint32_t a) {
        M4 m;
        for (uint32_t i = 0; i < 16; ++i) m[i] = F(ReadGuestU32(a + 4 * i));
        return m;
    }
    Box GetBox(uint32_t a) { return {GetV3(a), GetV3(a + 12), ReadGuestU8(a + 24)}; }
    void SetV3(uint32_t a, const V3& v) { WriteBytes(a, v.data(), 12); }
    void SetV4(uint32_t a, const V4& v) { WriteBytes(a, v.data(), 16); }
    // Writes 25 bytes. The three that pad the record to a whole word keep their content, so tests
    // can detect a routine that touches them.
    void SetBox(uint32_t a, const Box& b) {
        SetV3(a, b.min);
        SetV3(a + 12, b.max);
        WriteGuestU8(a + 24, b.valid);
    }
    uint32_t PutV3(const V3& v) {
        const uint32_t a = AllocData(16);
        SetV3(a, v);
        return a;
    }
    uint32_t PutV4(const V4& v) {
        const uint32_t a = AllocData(16);
        SetV4(a, v);
        return a;
    }
    uint32_t PutM4(const M4& m) {
        const uint32_t a = AllocData(64);
        WriteBytes(a, m.data(), 64);
        return a;
    }
    uint32_t PutBox(const Box& b) {
        const uint32_t a = AllocData(32);
        SetBox(a, b);
        return a;
    }
    // Depends only on the object's low 12 bits: 0x12345678 gives 0x00ABC678. Objects that agree in
    // those bits share a value, and no text is written at that address.
    static uint32_t PathText(uint32_t object) { return 0x00ABC000 + (object & 0xFFF); }

    // Records of the random loops come from a scratch area used again on each pass.
    uint32_t scratch = 0, scratch_used = 0;
    static constexpr uint32_t kScratchBytes = 0x10000;
    // Addresses handed out earlier are given out again after this, so a mesh built in one pass
    // must not be used in the next.
    void ResetScratch() { scratch_used = 0; }
    uint32_t Scratch(uint32_t size) {
        if (scratch == 0) scratch = AllocData(kScratchBytes);
        const uint32_t a = scratch + scratch_used;
        // Sizes are rounded up to 16 so that the next record stays aligned to the area's start: 20
        // bytes take 32.
        scratch_used += (size + 15) & ~15u;
        EXPECT_LE(scratch_used, kScratchBytes);
        // The area may hold records of an earlier pass, so the requested bytes are cleared before
        // use.
        std::memset(GuestPtr(a), 0, size);
        return a;
    }
    // A collision mesh: its node array (max one more than the count) and its sections'
    // materials (20-byte records, the material at +4).
    uint32_t Mesh(const std::vector<NodeSpec>& nodes, const std::vector<uint32_t>& materials = {}) {
        // A node takes 96 bytes. The extra one stays zeroed past the count, and gives room for the
        // maximum written into the array header of data, count and maximum at +172.
        const uint32_t mesh = Scratch(200), data = Scratch(96 * static_cast<uint32_t>(nodes.size() + 1));
        WriteWords(mesh + 172, {data, static_cast<uint32_t>(nodes.size()), static_cast<uint32_t>(nodes.size() + 1)});
        const uint32_t sections = Scratch(20 * static_cast<uint32_t>(materials.size() + 1));
        WriteWords(mesh + 92, {sections, static_cast<uint32_t>(materials.size()), static_cast<uint32_t>(materials.size())});
        for (size_t i = 0; i < materials.size(); ++i)
            WriteWords(sections + 20 * static_cast<uint32_t>(i), {0x5EC0000u + static_cast<uint32_t>(i), materials[i]});
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t node = data + 96 * static_cast<uint32_t>(i);
            const NodeSpec& s = nodes[i];
            // A childless node takes no scratch space and stores a null pointer with count 0.
            const uint32_t children = s.children.empty() ? 0 : Scratch(4 * static_cast<uint32_t>(s.children.size()));
            for (size_t c = 0; c < s.children.size(); ++c) WriteGuestU32(children + 4 * static_cast<uint32_t>(c), s.children[c]);
            WriteWords(node, {children, static_cast<uint32_t>(s.children.size()), static_cast<uint32_t>(s.children.size())});
            // Offsets inside the node: the box from +12 with its valid byte at +36, the plane at
            // +40, three corners of 12 bytes from +56 and the section byte at +92. A change here
            // must match the node layout that guest code reads.
            SetBox(node + 12, s.box);
            SetV4(node + 40, s.plane);
            for (uint32_t c = 0; c < 3; ++c) SetV3(node + 56 + 12 * c, s.corners[c]);
            WriteGuestU8(node + 92, s.section);
        }
        return mesh;
    }
    // Follows the data pointer at +172 without a range check: node 2 lies 192 bytes past it.
    static uint32_t Node(uint32_t mesh, uint32_t i) { return ReadGuestU32(mesh + 172) + 96 * i; }

    // ---- the fakes ----
    FakeFunction Recorded(uint32_t callee, FakeFunction f) {
        return [this, callee, f](GuestContext* c) {
            // The return address must be read before f runs, because f pops it and moves esp.
            calls.push_back({callee, ReadGuestU32(c->esp)});
            f(c);
        };
    }
    // n counts the stack arguments only. The object comes in ecx, which the body reads from the
    // context, and the callee removes the arguments as Stdcall does.
    FakeFunction Thiscall(uint32_t callee, int n, std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> body) {
        return Recorded(callee, Stdcall(n, body));
    }
    FakeFunction CdeclCall(uint32_t callee, int n, std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> body) {
        return Recorded(callee, Cdecl(n, body));
    }
    // The offset counts from esp at entry, where +0 is the return address and +4 the first
    // argument, so it must be used before esp is changed.
    float StackFloat(GuestContext* c, uint32_t offset) { return F(ReadGuestU32(c->esp + offset)); }

    void InstallGeometryFakes() {
        using A = std::vector<uint32_t>;
        // Where a routine returns a vector, a[0] is the address for the result and is also
        // returned. Inputs are read into host values before the write, so a result may overlap its
        // sources.
        FakeMany({
            {kTransformVec4, Thiscall(kTransformVec4, 2, [this](GuestContext* c, const A& a) {
                 SetV4(a[0], TransformVec4(GetM4(c->ecx), GetV4(a[1])));
                 return a[0];
             })},
            {kTransformPoint, Thiscall(kTransformPoint, 2, [this](GuestContext* c, const A& a) {
                 SetV3(a[0], TransformPoint(GetM4(c->ecx), GetV3(a[1])));
                 return a[0];
             })},
            {kLengthNormalize, Thiscall(kLengthNormalize, 1, [this](GuestContext* c, const A& a) {
                 SetV3(a[0], LengthNormalize(GetV3(c->ecx), k));
                 return a[0];
             })},
            {kBoxAddPoint, Thiscall(kBoxAddPoint, 1, [this](GuestContext* c, const A& a) {
                 Box b = GetBox(c->ecx);
                 AddPoint(b, GetV3(a[0]));
                 SetBox(c->ecx, b);
                 return c->ecx;
             })},
            {kMatrixCopy, Thiscall(kMatrixCopy, 1, [](GuestContext* c, const A& a) {
                 std::memmove(GuestPtr(c->ecx), GuestPtr(a[0]), 64);
                 return c->ecx;
             })},
            {kMulScalar, Thiscall(kMulScalar, 2, [this](GuestContext* c, const A& a) {
                 SetV3(a[0], Scaled(GetV3(c->ecx), F(a[1])));
                 return a[0];
             })},
            {kAdd, Thiscall(kAdd, 2, [this](GuestContext* c, const A& a) {
                 const V3 p = GetV3(c->ecx), q = GetV3(a[1]);
                 SetV3(a[0], {R(double{p[0]} + q[0]), R(double{p[1]} + q[1]), R(double{p[2]} + q[2])});
                 return a[0];
             })},
            {kSqrt, Recorded(kSqrt, [this](GuestContext* c) {
                 // The result is returned on the FPU stack, not in eax, so this fake handles the
                 // stack itself: adding 4 to esp drops the return address and leaves the argument
                 // to the caller.
                 guest::FpuPush(c, std::sqrt(double{StackFloat(c, 4)}));
                 c->esp += 4;
             })},
            {kCross, Thiscall(kCross, 2, [this](GuestContext* c, const A& a) {
                 SetV3(a[0], CrossOf(GetV3(c->ecx), GetV3(a[1])));
                 return a[0];
             })},
            {kNormalUnchecked, Thiscall(kNormalUnchecked, 1, [this](GuestContext* c, const A& a) {
                 SetV3(a[0], NormalUnchecked(GetV3(c->ecx), k));
                 return a[0];
             })},
            {kMulScalarAssign, Thiscall(kMulScalarAssign, 2, [this](GuestContext* c, const A& a) {
                 // Scales the vector in ecx in place first, then copies the scaled value to a[0].
                 // Both addresses end up with the same vector.
                 SetV3(c->ecx, Scaled(GetV3(c->ecx), F(a[1])));
                 SetV3(a[0], GetV3(c->ecx));
                 return a[0];
             })},
            {kPlaneFromPointNormal, Thiscall(kPlaneFromPointNormal, 4, [this](GuestContext* c, const A& a) {
                 // The point comes by value as three float words and the normal by address. Normal
                 // (0,0,1) and point (2,3,4) give the plane (0,0,1,4).
                 const V3 n = GetV3(a[3]), p{F(a[0]), F(a[1]), F(a[2])};
                 SetV4(c->ecx, {n[0], n[1], n[2], R(Dot(n, p))});
                 return c->ecx;
             })},
            {kBoxReset, Thiscall(kBoxReset, 1, [this](GuestContext* c, const A& a) {
                 // The argument is recorded but has no effect on the box, which becomes zeroed and
                 // invalid.
                 reset_words.push_back({c->ecx, a[0]});
                 SetBox(c->ecx, Box{});
                 return c->ecx;
             })},
            {kCtorIterator, Thiscall(kCtorIterator, 4, [this](GuestContext*, const A& a) {
                 // Nothing is constructed and no guest memory is written. The arguments are kept
                 // for the test, and the return value is the third one less 1, so 3 gives 2.
                 iterator_calls.push_back(a);
                 return a[2] - 1;
             })},
            {kLogf, CdeclCall(kLogf, 3, [this](GuestContext*, const A& a) {
                 logs.push_back({a[0], a[1], a[2]});
                 return 0u;
             })},
            {kLog, Thiscall(kLog, 1, [this](GuestContext* c, const A& a) {
                 logs.push_back({c->ecx, a[0], 0});
                 return 0u;
             })},
            {kPathName, Thiscall(kPathName, 2, [this](GuestContext* c, const A& a) {
                 path_name_calls.push_back({c->ecx, a[0], a[1]});
                 return PathText(c->ecx);
             })},
            {kFloatAbs, Recorded(kFloatAbs, [this](GuestContext* c) {
                 guest::FpuPush(c, SignAbs(StackFloat(c, 4), k));
                 c->esp += 4;
             })},
            {kEquals, Thiscall(kEquals, 1, [this](GuestContext* c, const A& a) {
                 // Compares by value: 0 equals -0, and a NaN component makes the vectors unequal.
                 const V3 p = GetV3(c->ecx), q = GetV3(a[0]);
                 return p[0] == q[0] && p[1] == q[1] && p[2] == q[2] ? 1u : 0u;
             })},
            {kLinePlane, CdeclCall(kLinePlane, 4, [this](GuestContext*, const A& a) {
                 SetV3(a[0], LinePlaneIntersection(GetV3(a[1]), GetV3(a[2]), GetV4(a[3])));
                 return a[0];
             })},
            {kSafeNormal, Thiscall(kSafeNormal, 0, [this](GuestContext* c, const A&) {
                 V3 v = GetV3(c->ecx);
                 const bool done = SafeNormal(v, k);
                 // Runs on failure too, where it writes back the same vector. The caller learns
                 // the outcome from the 1 or 0 returned.
                 SetV3(c->ecx, v);
                 return done ? 1u : 0u;
             })},
        });
    }

    // A this-call whose caller removes the stack arguments: checks esp, ebx, esi, edi, ebp.
    uint32_t CallThisCallerPops(uint32_t address, uint32_t self, std::initializer_list<uint32_t> args) {
        // The callee should pop just the return address, so esp must end below kStackTop by the
        // size of the arguments, for two of them 8 bytes.
        PrepareCall(args);
        ctx.ecx = self;
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 4 * static_cast<uint32_t>(args.size())) << "esp not balanced";
        ExpectKept();
        return ctx.eax;
    }
    // After PrepareCall: a routine's frame as its prologue builds it (the caller's ebp pushed,
    // ebp = esp, `locals` bytes, then the saved register words pushed in order); returns the
    // esp of the entry, where the return marker lies.
    uint32_t BuildFrame(uint32_t locals, std::initializer_list<uint32_t> saved) {
        // With 16 bytes of locals and two saved words, ebp ends at the entry esp less 4 and esp at
        // the entry esp less 28. The locals are not initialized, and the last word of saved lies
        // at esp.
        const uint32_t entry_esp = ctx.esp;
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        ctx.esp -= locals;
        for (uint32_t r : saved) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        return entry_esp;
    }
    // After a call made by the fixture: the return slot and the arguments above it untouched
    // (a routine's locals lie below them).
    void ExpectArgumentsKept(std::initializer_list<uint32_t> args) {
        // Rebuilds the words as PrepareCall leaves them: the return marker lowest, then the
        // arguments. With two arguments this compares the 12 bytes under kStackTop.
        std::vector<uint32_t> want{kHostCallReturnMarker};
        want.insert(want.end(), args.begin(), args.end());
        EXPECT_EQ(ReadWords(kStackTop - 4 * static_cast<uint32_t>(want.size()), want.size()), want);
    }
    // These four registers belong to the caller under the x86 calling conventions. eax, ecx and
    // edx may change freely and are not checked.
    void ExpectKept() {
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    }

    // Every call a routine made (of the callees given, or of all) returned into its own range
    // [entry, end).
    void ExpectReturnsInside(uint32_t entry, uint32_t end, std::initializer_list<uint32_t> callees = {}) {
        // Both bounds are strict, since a return address lies after the call that pushed it. With
        // no matching calls this passes, so a test that needs a call to happen must check calls as
        // well.
        for (const Call& call : calls)
            if (callees.size() == 0 || std::find(callees.begin(), callees.end(), call.callee) != callees.end())
                EXPECT_TRUE(call.return_address > entry && call.return_address < end)
                << std::hex << "call of " << call.callee << " returns to " << call.return_address;
    }
};
}  // namespace geometry_test
