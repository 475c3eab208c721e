// Models of the grid renderer's helpers written from their descriptions alone: the plane
// outcode of a point, the clipping of one triangle of the clip arrays at a plane, the editing
// marker and the editing circle.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "actor_grid_model_helpers.h"
#include "color_bytes_to_floats_model.h"
#include "coords48_rotate_yaw_pitch_roll_model.h"
#include "line_plane_intersection_model.h"

namespace models {

// The signed value of a point against a 16-byte plane {nx, ny, nz, d}: the grid records'
// definition, (P.y·ny + P.z·nz) + P.x·nx, then minus d, in double.
inline double ModelGridPlaneValue(const ModelMemory& m, uint32_t plane, Vec3f p) {
    return ((p.y * m.Fld(plane + 4) + p.z * m.Fld(plane + 8)) + p.x * m.Fld(plane)) - m.Fld(plane + 12);
}

// The same for a plane given by its four f32 values (a plane the caller keeps in its frame).
inline double ModelGridPlaneValue(const std::array<float, 4>& plane, Vec3f p) {
    return ((static_cast<double>(p.y) * plane[1] + static_cast<double>(p.z) * plane[2]) + static_cast<double>(p.x) * plane[0]) -
           plane[3];
}

// point_plane_outcode with the three planes of esi, edi and ebx given by value (the grid
// renderer keeps them in its frame).
inline uint8_t ModelPointPlaneOutcodeOfPlanes(const ModelMemory& m, Vec3f p, uint32_t ecx, const std::array<float, 4>& esi,
                                              const std::array<float, 4>& edi, const std::array<float, 4>& ebx) {
    const double k = m.Fld(kTolerance);
    uint8_t code = 0;
    if (ecx != 0)
        for (uint32_t j = 0; j < 4; ++j)
            if (ModelGridPlaneValue(m, ecx + 300 + 16 * j, p) <= k) code |= static_cast<uint8_t>(1u << j);
    if (ModelGridPlaneValue(esi, p) <= k) code |= 0x10;
    if (ModelGridPlaneValue(edi, p) > k) code |= 0x20;
    if (ModelGridPlaneValue(ebx, p) > k) code |= 0x40;
    return code;
}

// point_plane_outcode (guest 0x168b90) as a byte: the four side planes of the ViewFrame in
// ecx (+300, +316, +332, +348; bits 0x01-0x08, s ≤ K) when ecx is not 0, then the planes at
// esi (0x10, s ≤ K), edi (0x20, s > K) and ebx (0x40, s > K); K the f32 at guest 0x22a038.
// A NaN value sets no bit (both compares fail).
inline uint8_t ModelPointPlaneOutcodeByte(const ModelMemory& m, Vec3f p, uint32_t ecx, uint32_t esi, uint32_t edi,
                                          uint32_t ebx) {
    const double k = m.Fld(kTolerance);
    uint8_t code = 0;
    if (ecx != 0)
        for (uint32_t j = 0; j < 4; ++j)
            if (ModelGridPlaneValue(m, ecx + 300 + 16 * j, p) <= k) code |= static_cast<uint8_t>(1u << j);
    if (ModelGridPlaneValue(m, esi, p) <= k) code |= 0x10;
    if (ModelGridPlaneValue(m, edi, p) > k) code |= 0x20;
    if (ModelGridPlaneValue(m, ebx, p) > k) code |= 0x40;
    return code;
}

// point_plane_outcode (guest 0x168b90): cdecl, the point as three f32 by value; register
// arguments ecx (a ViewFrame or 0), esi, edi, ebx (plane addresses). It writes no memory.
// Open reading: "result in AL (the same byte in DL)" gives no upper bits of eax; the model
// gives the byte zero-extended, and a test compares only the low byte of eax (and of edx).
inline ModelledCall ModelPointPlaneOutcode(float x, float y, float z, uint32_t ecx, uint32_t esi, uint32_t edi,
                                           uint32_t ebx) {
    ModelMemory m;
    m.out.eax = ModelPointPlaneOutcodeByte(m, {x, y, z}, ecx, esi, edi, ebx);
    return m.out;
}

// A DynArray {+0 data, +4 count, +8 max} of `size`-byte elements simulated byte by byte from
// guest memory, with the growth rule of the clip arrays: when a count n would exceed max,
// max = n + 3n/8 + 32 and dyn_array_realloc reallocates the data.
struct ModelDynArray {
    uint32_t header = 0, size = 0, data = 0;
    int32_t count = 0, max = 0;
    std::vector<std::optional<uint8_t>> bytes;  // max × size bytes of the data block
    std::vector<std::pair<uint32_t, uint32_t>> given_back;  // blocks the reallocation left

    ModelDynArray(const ModelMemory& m, uint32_t array, uint32_t element_size)
        : header(array), size(element_size), data(m.U32(array)), count(m.S32(array + 4)), max(m.S32(array + 8)) {
        bytes.resize(static_cast<size_t>(max) * size);
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = m.U8(data + static_cast<uint32_t>(k));
    }
    // `reallocate` stands for dyn_array_realloc (guest 0x30330) through the allocator's
    // reallocate slot: given (the DynArray's address, new size in bytes) it answers the new data
    // address. The model takes the reallocation to keep the old block's max × size bytes at the
    // start of the new one; the new block's other bytes are what guest memory held there, and
    // an old block left behind may hold anything afterwards.
    void Grow(const ModelMemory& m, int32_t n, const std::function<uint32_t(uint32_t, uint32_t)>& reallocate) {
        if (n <= max) return;
        const int32_t grown = n + (3 * n) / 8 + 32;
        if (!reallocate) throw std::logic_error("the clip arrays grow: give the model reallocate");
        const uint32_t block = reallocate(header, static_cast<uint32_t>(grown) * size);
        std::vector<std::optional<uint8_t>> next(static_cast<size_t>(grown) * size);
        for (size_t k = 0; k < next.size(); ++k)
            next[k] = k < bytes.size() ? bytes[k] : std::optional<uint8_t>(m.U8(block + static_cast<uint32_t>(k)));
        if (data != 0 && block != data) given_back.push_back({data, static_cast<uint32_t>(bytes.size())});
        bytes = std::move(next);
        data = block;
        max = grown;
    }
    std::vector<std::optional<uint8_t>> Element(int32_t k) const {
        return {bytes.begin() + static_cast<ptrdiff_t>(k) * size, bytes.begin() + static_cast<ptrdiff_t>(k + 1) * size};
    }
    void SetElement(int32_t k, const std::vector<std::optional<uint8_t>>& e) {
        std::copy(e.begin(), e.end(), bytes.begin() + static_cast<ptrdiff_t>(k) * size);
    }
    // Elements [from, count) move up by `by` places; the count grows by `by` first.
    void OpenGap(const ModelMemory& m, int32_t from, int32_t by,
                 const std::function<uint32_t(uint32_t, uint32_t)>& reallocate) {
        Grow(m, count + by, reallocate);
        count += by;
        for (int32_t k = count - 1; k >= from + by; --k) SetElement(k, Element(k - by));
    }
    // Element k is removed, the tail moving down; the last place keeps its old bytes.
    void Remove(int32_t k) {
        for (int32_t j = k; j + 1 < count; ++j) SetElement(j, Element(j + 1));
        --count;
    }
    uint8_t LowByte(int32_t k) const {
        const auto& b = bytes[static_cast<size_t>(k) * size];
        if (!b) throw std::logic_error("a clip-array byte the model left unknown was read");
        return *b;
    }
    Vec3f Position(int32_t k) const {
        uint32_t w[3];
        for (int c = 0; c < 3; ++c) {
            w[c] = 0;
            for (int b = 0; b < 4; ++b) w[c] |= static_cast<uint32_t>(*bytes[static_cast<size_t>(k) * size + 4 * c + b]) << 8 * b;
        }
        return {AsF32(w[0]), AsF32(w[1]), AsF32(w[2])};
    }
    void Write(ModelMemory& m) const {
        for (const auto& [block, length] : given_back) m.Unknown(block, length);
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (bytes[k]) m.PutU8(data + static_cast<uint32_t>(k), *bytes[k]);
            else m.Unknown(data + static_cast<uint32_t>(k), 1);
        }
        m.PutU32(header, data);
        m.PutU32(header + 4, static_cast<uint32_t>(count));
        m.PutU32(header + 8, static_cast<uint32_t>(max));
    }
};

// triangle_clip_to_plane (guest 0x1692b0): cdecl (plane, mask m, outcode array, vertex array,
// index t, the three plane addresses handed on as esi, edi, ebx); eax = the number of
// triangles now starting at t. `reallocate` (see ModelDynArray::Grow) is needed only where an
// array grows past its max.
inline ModelledCall ModelTriangleClipToPlane(uint32_t plane, uint32_t mask, uint32_t outcode_array,
                                             uint32_t vertex_array, uint32_t t, uint32_t esi, uint32_t edi,
                                             uint32_t ebx,
                                             const std::function<uint32_t(uint32_t, uint32_t)>& reallocate = {}) {
    ModelMemory m;
    ModelDynArray codes(m, outcode_array, 4), verts(m, vertex_array, 44);
    const float p[4] = {m.F32(plane), m.F32(plane + 4), m.F32(plane + 8), m.F32(plane + 12)};
    const int32_t first = static_cast<int32_t>(t);
    // The three vertices as they were on entry, and where each stands now.
    uint8_t code[3];
    Vec3f pos[3];
    std::vector<std::optional<uint8_t>> vertex[3];
    int32_t at[3];
    for (int k = 0; k < 3; ++k) {
        at[k] = first + k;
        code[k] = codes.LowByte(at[k]);
        pos[k] = verts.Position(at[k]);
        vertex[k] = verts.Element(at[k]);
    }
    int32_t c = 3;
    const int edges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
    for (const auto& e : edges) {
        const int prev = e[0], cur = e[1];
        if (((code[prev] ^ code[cur]) & mask) == 0) continue;
        const Vec3f x = ModelLinePlaneIntersection(pos[prev], pos[cur], p);
        const int32_t place = at[cur];
        // The new element: a copy of the current vertex with the crossing as its position, and
        // the crossing's outcode (no side planes) without bit m. Open reading: the outcode word
        // keeps "the outcode in the low byte"; its other three bytes are not given (the
        // outcode routine's result is AL), so the model leaves them unknown.
        std::vector<std::optional<uint8_t>> v = vertex[cur];
        const uint32_t w[3] = {F32Bits(x.x), F32Bits(x.y), F32Bits(x.z)};
        for (int q = 0; q < 12; ++q) v[q] = static_cast<uint8_t>(w[q / 4] >> 8 * (q % 4));
        const uint8_t new_code =
            static_cast<uint8_t>(ModelPointPlaneOutcodeByte(m, x, 0, esi, edi, ebx) & ~mask);
        codes.OpenGap(m, place, 1, reallocate);
        codes.SetElement(place, {new_code, std::nullopt, std::nullopt, std::nullopt});
        verts.OpenGap(m, place, 1, reallocate);
        verts.SetElement(place, v);
        for (int k = 0; k < 3; ++k)
            if (at[k] >= place) ++at[k];
        ++c;
    }
    for (int32_t k = first; k < first + c;) {
        if (codes.LowByte(k) & mask) {
            codes.Remove(k);
            verts.Remove(k);
            --c;
        } else {
            ++k;
        }
    }
    uint32_t result = 1;
    if (c != 3) {
        // Left to the implementer: callers never pass a triangle with all three vertices
        // outside; the model does not say what that does.
        if (c < 3) throw std::logic_error("triangle_clip_to_plane: every vertex outside the plane");
        // c ≠ 4 also logs one line on the error device (no memory the model lists).
        codes.OpenGap(m, first + 3, 2, reallocate);
        verts.OpenGap(m, first + 3, 2, reallocate);
        codes.SetElement(first + 3, codes.Element(first));
        codes.SetElement(first + 4, codes.Element(first + 2));
        verts.SetElement(first + 3, verts.Element(first));
        verts.SetElement(first + 4, verts.Element(first + 2));
        result = 2;
    }
    codes.Write(m);
    verts.Write(m);
    m.out.eax = result;
    return m.out;
}

// The overlay's colour dword as the four f32 the drawing takes: (byte 2, byte 1, byte 0,
// byte 3), each times the f32 at guest 0x246a80, each rounded to f32.
inline std::array<float, 4> ModelOverlayColourFloats(uint32_t colour) { return ModelColorBytesToFloats(colour); }

// What point_marker_draw (guest 0x169120) hands on: register arguments esi = the point,
// edi = the ViewFrame; stack: the colour dword. It writes no memory the model lists (its
// colour floats live in its own frame).
struct PointMarkerDrawModel {
    ModelledCall call;
    // view_draw_tile_at_point (guest 0x163610): this = the renderer (word at 0x4753fc);
    // ViewFrame, marker texture (word at 0x39565c), the point's address, the address of the
    // four colour floats (their values below), the viewing actor's f32 +904 as the radius
    // (its word), the flag 1 unless the view mode is 13-15, then the f32 scale 1.0.
    struct Tile {
        uint32_t renderer, view_frame, texture, point;
        std::array<float, 4> colour;
        uint32_t radius, projected_scale_flag;
        float scale;
    } tile;
    // Render interface slot 148: (ViewFrame, colour as four f32, the word 2, start, end).
    struct Line {
        uint32_t view_frame;
        std::array<float, 4> colour;
        uint32_t word;
        Vec3f start, end;
    } line;
};

inline bool ModelViewModeIsMap(const ModelMemory& m, uint32_t view_frame) {
    const int32_t mode = m.S32(m.U32(m.U32(view_frame) + 48) + 2524);
    return mode == 13 || mode == 14 || mode == 15;
}

inline PointMarkerDrawModel ModelPointMarkerDraw(uint32_t point, uint32_t view_frame, uint32_t colour) {
    ModelMemory m;
    PointMarkerDrawModel r{};
    const std::array<float, 4> cf = ModelOverlayColourFloats(colour);
    const uint32_t viewer = m.U32(m.U32(view_frame) + 48);
    r.tile = {m.U32(kRendererWord), view_frame, m.U32(0x39565c), point, cf, m.U32(viewer + 904),
              ModelViewModeIsMap(m, view_frame) ? 0u : 1u, 1.0f};
    const Vec3f p = ReadVec3f(m, point);
    // Open reading: "P − (0, 0, c3)": x and y pass as they are (x − 0 is x for every float),
    // z is f32(P.z − c3).
    r.line = {view_frame, cf, 2, p, {p.x, p.y, static_cast<float>(static_cast<double>(p.z) - m.Fld(0x25e534))}};
    r.call = m.out;
    return r;
}

// What surface_circle_draw (guest 0x168d00) does: ecx = the centre; stack (ViewFrame, grid
// actor, radius, colour dword). It writes no memory the model lists (its points, frame and
// check result live in its own frame).
struct SurfaceCircleDrawModel {
    ModelledCall call;
    int32_t segments = 0;
    // Map views (modes 13-15): the renderer's slot 160 with (ViewFrame, the colour as four f32
    // from color_bytes_to_floats, 0, the centre as three f32, f32(radius), 8, f32 0.0).
    struct MapCircle {
        uint32_t renderer, view_frame;
        std::array<float, 4> colour;
        uint32_t word;
        Vec3f centre;
        float radius;
        uint32_t eight;
        float zero;
    };
    std::optional<MapCircle> map_circle;
    // Other views: the line check of each circle point (float_heavy_routine_103b70 with
    // this = the grid actor, a CheckResult, start, end, zero extent), then the n lines.
    struct Check {
        Vec3f start, end;
    };
    std::vector<Check> checks;
    std::vector<Vec3f> points;
    struct Line {
        uint32_t view_frame;
        std::array<float, 4> colour;
        float word;
        Vec3f start, end;
    };
    std::vector<Line> lines;
};

// `line_check` stands for float_heavy_routine_103b70 (guest 0x103b70): given the start and
// end points of check i, it answers the CheckResult's location (+8, +12, +16) when the routine
// returns non-zero, or nothing when it returns 0.
inline SurfaceCircleDrawModel ModelSurfaceCircleDraw(
    uint32_t centre, uint32_t view_frame, uint32_t grid_actor, int32_t radius, uint32_t colour,
    const std::function<std::optional<Vec3f>(int i, Vec3f start, Vec3f end)>& line_check) {
    (void)grid_actor;
    ModelMemory m;
    SurfaceCircleDrawModel r;
    int32_t n = radius / 24;
    if (n > 32) n = 32;
    if (n < 8) n = 8;
    r.segments = n;
    const Vec3f cn = ReadVec3f(m, centre);
    const std::array<float, 4> cf = ModelOverlayColourFloats(colour);
    if (ModelViewModeIsMap(m, view_frame)) {
        r.map_circle = SurfaceCircleDrawModel::MapCircle{
            m.U32(kRendererWord), view_frame, cf, 0, cn, static_cast<float>(radius), 8, 0.0f};
        r.call = m.out;
        return r;
    }
    const int32_t step = 65536 / n;
    // Open reading: "((float) r, 0, 0) turned by the frame's axes (r·X + 0·Y + 0·Z)": the
    // radius is the f32 (float) r; each component is ((r·X.c + 0·Y.c) + 0·Z.c) in double and
    // Q.c = Cn.c + that, rounded to f32 where the point is stored (and pushed).
    const double rf = static_cast<float>(radius);
    const double h = 131072.0;
    for (int32_t i = 0; i < n; ++i) {
        Frame48 f = ReadFrame48(m, 0x2c51a8);
        ModelCoords48RotateYawPitchRoll(f, 0, i * step, 0);
        auto turned = [&](float xc, float yc, float zc) { return (rf * xc + 0.0 * yc) + 0.0 * zc; };
        const float qx = static_cast<float>(cn.x + turned(f.x.x, f.y.x, f.z.x));
        const float qy = static_cast<float>(cn.y + turned(f.x.y, f.y.y, f.z.y));
        const Vec3f start{qx, qy, static_cast<float>(h - m.Fld(0x252968))};
        const Vec3f end{qx, qy, static_cast<float>(h - m.Fld(0x25e518))};
        r.checks.push_back({start, end});
        const std::optional<Vec3f> hit = line_check ? line_check(i, start, end) : std::nullopt;
        r.points.push_back(hit ? *hit : Vec3f{qx, qy, static_cast<float>(h)});
    }
    for (int32_t i = 0; i < n; ++i)
        r.lines.push_back({view_frame, cf, 0.0f, r.points[static_cast<size_t>(i)],
                           r.points[static_cast<size_t>((i + 1) % n)]});
    r.call = m.out;
    return r;
}

}  // namespace models
