// Models of the actor draw records, their splitting at BSP nodes, the light items and the
// actor collections, written from the routines' descriptions alone: each operation in the
// order the description gives, in double where the x87 keeps a value, rounded to f32 where
// the description stores one.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "actor_grid_model_helpers.h"
#include "box_diagonal_point_model.h"
#include "float_abs_model.h"
#include "float_max_model.h"
#include "light_leaf_entry_init_model.h"
#include "math_round_to_int_runtime_model.h"
#include "math_sqrt_model.h"
#include "node_items_model.h"
#include "plane_point_distance_model.h"
#include "vector3_length_model.h"
#include "vector3_length_squared_model.h"
#include "vector3_sub_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {

// A 28-byte box: minimum corner, maximum corner, valid byte.
struct ModelBox {
    Vec3f min, max;
    uint8_t valid = 0;
};
inline ModelBox ReadModelBox(const ModelMemory& m, uint32_t a) { return {ReadVec3f(m, a), ReadVec3f(m, a + 12), m.U8(a + 24)}; }

// ---------------------------------------------------------------------------------------
// actor_draw_record_prepare (guest 0x163d10)

// What the callees of the preparation answer. The renderer is the word at guest 0x4753fc.
struct ActorDrawRecordPrepareInputs {
    // Renderer slot 128 (view_project_point's shape): (ViewFrame, point, address of x, of y, of
    // scale), called with the record's +252, +256, +260. It answers its result and the three
    // f32 it leaves there; the fake writes the three in every call, also when it answers 0.
    struct Projection {
        uint32_t result = 0;
        float x = 0, y = 0, scale = 0;
    };
    std::function<Projection(uint32_t view_frame, uint32_t point)> project_point;
    // Renderer slot 136 (view_box_visible's shape): (ViewFrame, box, 0, address of a local
    // rectangle of four f32). It answers its result and the rectangle it wrote.
    struct BoxOnScreen {
        uint32_t result = 0;
        std::array<float, 4> rect{};
    };
    std::function<BoxOnScreen(uint32_t view_frame, const ModelBox& box)> box_to_screen;
    // Slot 100 of the model object (+772 or +780) or of the mesh (+776): (address of a local
    // 28-byte box, the actor, 0); it answers the box it returns (the model path copies the 28
    // bytes at the returned address; the mesh path uses the local).
    std::function<ModelBox(uint32_t object, uint32_t actor)> object_box;
    // class_register_actor_base (guest 0x71940, argument 0x230498) followed by
    // class_link_actor_base (guest 0x69c80), run when the class global 0x447f68 is 0: answers
    // the new class record.
    std::function<uint32_t()> register_actor_base;
};

inline bool ModelViewerModeIs13To15(const ModelMemory& m, uint32_t view_frame) {
    const int32_t mode = m.S32(m.U32(m.U32(view_frame) + 48) + 2524);
    return mode == 13 || mode == 14 || mode == 15;
}

// The depth of the actor along the view's depth axis: v = vector3_sub(location, view
// origin); depth = (v.z·axis.z + v.y·axis.y) + v.x·axis.x − the actor's +904, in double.
inline double ModelActorDepth(const ModelMemory& m, uint32_t view_frame, uint32_t actor) {
    const Vec3f v = ModelVector3Sub(ReadVec3f(m, actor + 620), ReadVec3f(m, view_frame + 52));
    const Vec3f axis = ReadVec3f(m, view_frame + 88);
    return ((static_cast<double>(v.z) * axis.z + static_cast<double>(v.y) * axis.y) + static_cast<double>(v.x) * axis.x) -
           m.Fld(actor + 904);
}

inline uint32_t ApplyActorDrawRecordPrepare(ModelMemory& m, uint32_t record, uint32_t view_frame,
                                            const ActorDrawRecordPrepareInputs& in) {
    const uint32_t actor = m.U32(record + 232);
    const uint32_t viewer = m.U32(m.U32(view_frame) + 48);
    const uint32_t f = m.U32(viewer + 2520);
    const uint8_t kind = m.U8(actor + 756), style = m.U8(actor + 757);
    m.PutU32(record + 264, (style == 3 || style == 6 || style == 7 || kind == 9) ? 1u : 0u);
    const bool as_sprite = (f & 0x20) != 0;
    enum { kSprite, kModel, kMesh, kBox, kNone } path = kNone;
    if (kind == 1 || kind == 8 || kind == 9 || as_sprite) path = kSprite;
    else if (kind == 2 || kind == 10) path = kModel;
    else if (kind == 11) path = kMesh;
    else if (kind == 13) path = m.U32(kSwitchWord) != 0 ? kSprite : kBox;
    if (path == kNone) return 0;

    const int32_t width = m.S32(view_frame + 168), height = m.S32(view_frame + 172);
    // The near cut of the sprite and model paths. Open reading: "(+904 × the float constant at
    // guest 0x2590c4) is greater than the depth" compares with the depth as the x87 holds it,
    // not with the f32 just stored at +8.
    auto near_cut_fails = [&](double depth) {
        if ((m.U8(actor + 760) & 1) == 0) return false;
        if (!(m.Fld(actor + 904) * m.Fld(0x2590c4) > depth)) return false;
        return !ModelViewerModeIs13To15(m, view_frame);
    };
    // Rectangle of the model, mesh and box paths: truncated conversions of the f32 rectangle.
    auto store_rect = [&](const std::array<float, 4>& rect) {
        m.PutU32(record + 236, Ftol64Low(rect[0]));
        m.PutU32(record + 244, Ftol64Low(rect[2]));
        m.PutU32(record + 240, Ftol64Low(rect[1]));
        m.PutU32(record + 248, Ftol64Low(rect[3]));
        return m.S32(record + 240) < m.S32(record + 248);
    };
    auto box_screen = [&](const ModelBox& box) {
        if (!in.box_to_screen) throw std::logic_error("actor_draw_record_prepare: give the model box_to_screen");
        return in.box_to_screen(view_frame, box);
    };
    // |c − box minimum| with c = box_diagonal_point(box). Open reading: "vector3_length(c − box
    // minimum corner)" takes the difference as an f32 vector (vector3_sub into a local).
    auto centre_distance = [&](const ModelBox& box) {
        const Vec3f c = ModelBoxDiagonalPoint(box.min, box.max);
        return ModelVector3Length(ModelVector3Sub(c, box.min));
    };

    if (path == kSprite) {
        uint32_t t = m.U32(actor + 764);
        if (as_sprite && t == 0) {
            const uint32_t cls = ClassOnDemand(m, 0x447f68, in.register_actor_base, "register_actor_base");
            t = m.U32(m.U32(cls + 1240) + 764);
        }
        if (t == 0) return 0;
        const double depth = ModelActorDepth(m, view_frame, actor);
        m.PutF32(record + 8, depth);
        if (near_cut_fails(depth)) return 0;
        m.PutU32(record + 12, m.U32(record + 8));
        if (!in.project_point) throw std::logic_error("actor_draw_record_prepare: give the model project_point");
        const auto p = in.project_point(view_frame, actor + 620);
        m.PutF32Bits(record + 252, p.x);
        m.PutF32Bits(record + 256, p.y);
        m.PutF32Bits(record + 260, p.scale);
        if (p.result == 0) return 0;
        if (m.U32(kSwitchWord) != 0 && as_sprite && ModelViewerModeIs13To15(m, view_frame))
            m.PutF32(record + 260, ModelFloatMax(m.F32(record + 260), 0.3125f));
        const double c = m.Fld(0x22f334);
        // Open reading: the description names the rectangle's four integers without saying
        // where they are kept; the model stores them in the record's rectangle (+236 left, +240
        // top, +244 right, +248 bottom), as the other paths do, once each is final.
        auto span = [&](double centre, double half, int32_t limit, int32_t& lo, int32_t& hi) {
            lo = AsS32(ModelMathRoundToIntRuntime(static_cast<float>(centre - half)));
            hi = AsS32(ModelMathRoundToIntRuntime(static_cast<float>(centre + half)));
            if (lo > hi) std::swap(lo, hi);
            if (lo < 0) {
                lo = 0;
                if (hi < 0) hi = 0;
            }
            if (hi > limit) {
                hi = limit;
                if (lo > limit) lo = limit;
            }
        };
        const double scale = m.Fld(record + 260), size = m.Fld(actor + 824);
        const double hw = ((static_cast<double>(m.S32(t + 52)) * scale) * size) * c;
        int32_t left, right;
        span(m.Fld(record + 252), hw, width, left, right);
        m.PutU32(record + 236, static_cast<uint32_t>(left));
        m.PutU32(record + 244, static_cast<uint32_t>(right));
        if (right <= 0 || left >= width - 1) return 0;
        const double hh = ((static_cast<double>(m.S32(t + 56)) * scale) * size) * c;
        int32_t top, bottom;
        span(m.Fld(record + 256), hh, height, top, bottom);
        m.PutU32(record + 240, static_cast<uint32_t>(top));
        m.PutU32(record + 248, static_cast<uint32_t>(bottom));
        return (bottom > 0 && top < height && top < bottom) ? 1u : 0u;
    }
    if (path == kModel) {
        uint32_t model = m.U32(actor + 772);
        if (model == 0) model = m.U32(actor + 780);
        if (model == 0) return 0;
        const double depth = ModelActorDepth(m, view_frame, actor);
        m.PutF32(record + 8, depth);
        if (near_cut_fails(depth)) return 0;
        m.PutU32(record + 12, m.U32(record + 8));
        if (!in.object_box) throw std::logic_error("actor_draw_record_prepare: give the model object_box");
        const ModelBox box = in.object_box(model, actor);
        const auto screen = box_screen(box);
        if (screen.result == 0) return 0;
        return store_rect(screen.rect) ? 1u : 0u;
    }
    if (path == kMesh) {
        const uint32_t mesh = m.U32(actor + 776);
        if (mesh == 0) return 0;
        // Open reading: "float_max(0, depth)" pushes the f32 0.0 and the depth as an f32.
        m.PutF32(record + 8, ModelFloatMax(0.0f, static_cast<float>(ModelActorDepth(m, view_frame, actor))));
        if (!in.object_box) throw std::logic_error("actor_draw_record_prepare: give the model object_box");
        const ModelBox box = in.object_box(mesh, actor);
        const auto screen = box_screen(box);
        if (screen.result == 0) return 0;
        m.PutF32(record + 12, m.Fld(record + 8) - centre_distance(box));
        if (!store_rect(screen.rect)) return 0;
        const uint32_t sections = m.U32(mesh + 92);
        const int32_t count = m.S32(mesh + 96);
        for (int32_t k = 0; k < count; ++k) {
            const uint32_t section = sections + 20 * static_cast<uint32_t>(k);
            const uint32_t texture = m.U32(section + 4);
            if (((texture != 0 ? m.U32(texture + 140) : 0u) | m.U32(section + 8)) & 0x20047) m.PutU32(record + 264, 1);
        }
        return 1;
    }
    // The box path.
    m.PutF32(record + 8, ModelFloatMax(0.0f, static_cast<float>(ModelActorDepth(m, view_frame, actor))));
    const ModelBox box = ReadModelBox(m, actor + 1920);
    const auto screen = box_screen(box);
    if (screen.result == 0) return 0;
    m.PutF32(record + 12, ModelFloatMax(0.0f, static_cast<float>(m.Fld(record + 8) - centre_distance(box))));
    return store_rect(screen.rect) ? 1u : 0u;
}

// actor_draw_record_prepare: this-call (record; ViewFrame); eax = 1 when the rectangle is
// usable, else 0.
inline ModelledCall ModelActorDrawRecordPrepare(uint32_t record, uint32_t view_frame,
                                                const ActorDrawRecordPrepareInputs& in) {
    ModelMemory m;
    m.out.eax = ApplyActorDrawRecordPrepare(m, record, view_frame, in);
    return m.out;
}

// ---------------------------------------------------------------------------------------
// actor_draw_record_queue (guest 0x166320), actor_draw_group_queue (guest 0x166740),
// actor_draw_child_init (guest 0x1652e0)

// The corner computation shared by the queue and the child: s = ViewFrame +232 × r+8; for the
// corners (left, top), (right, top), (right, bottom), (left, bottom) the point ((X − F+200)·s,
// (Y − F+204)·s, r+8), an f32 local handed by address to vector3_transform_point_by_coords48
// with the frame at ViewFrame +100; entry k (+24 + 52k) gets the world point at +0..+8 and the
// f32 X, Y at +16, +20.
inline void ApplyActorDrawCorners(ModelMemory& m, uint32_t record, uint32_t view_frame) {
    // Open reading: "s = F+232 × r+8" is not stored; the model keeps it in double.
    const double s = m.Fld(view_frame + 232) * m.Fld(record + 8);
    const Frame48 frame = ReadFrame48(m, view_frame + 100);
    const int32_t left = m.S32(record + 236), top = m.S32(record + 240), right = m.S32(record + 244),
                  bottom = m.S32(record + 248);
    const int32_t corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    for (int k = 0; k < 4; ++k) {
        const double x = corners[k][0], y = corners[k][1];
        const Vec3f point{static_cast<float>((x - m.Fld(view_frame + 200)) * s),
                          static_cast<float>((y - m.Fld(view_frame + 204)) * s), m.F32(record + 8)};
        const uint32_t entry = record + 24 + 52 * static_cast<uint32_t>(k);
        PutVec3f(m, entry, ModelVector3TransformPointByCoords48(frame, point));
        m.PutF32(entry + 16, x);
        m.PutF32(entry + 20, y);
    }
}

// The three rectangle checks: a failed one stops the routine in guest_assert_fail, which the
// model does not follow.
inline void CheckActorDrawRectangle(const ModelMemory& m, uint32_t record, uint32_t view_frame) {
    const int32_t top = m.S32(record + 240), bottom = m.S32(record + 248);
    if (!(top >= 0) || !(bottom <= m.S32(view_frame + 172)) || !(top < bottom))
        throw std::logic_error("the record's rectangle fails an assertion: the routine does not return");
}

// The row block: +0 top, +4 bottom, one pair (r+236, r+244) per row.
inline uint32_t ApplyActorDrawRowBlock(ModelMemory& m, uint32_t record) {
    const int32_t top = m.S32(record + 240), bottom = m.S32(record + 248);
    const uint32_t size = 8 * static_cast<uint32_t>(bottom - top) + 8;
    const uint32_t block = m.Push(kSecondMemoryStack, size, 8, size + 8);
    m.PutU32(block, static_cast<uint32_t>(top));
    m.PutU32(block + 4, static_cast<uint32_t>(bottom));
    for (int32_t y = top; y < bottom; ++y) {
        const uint32_t pair = block + 8 + 8 * static_cast<uint32_t>(y - top);
        m.PutU32(pair, m.U32(record + 236));
        m.PutU32(pair + 4, m.U32(record + 244));
    }
    return block;
}

inline uint32_t ApplyActorDrawRecordQueue(ModelMemory& m, uint32_t record, uint32_t view_frame, uint32_t node,
                                          uint32_t actor, const ActorDrawRecordPrepareInputs& in) {
    m.PutU32(record, 0x25e274);
    const uint32_t e = ModelNodeEntry(m, node);
    ApplyNodeEntryRegistration(m, e);
    m.PutU32(record, 0x25e2bc);
    m.PutU32(record + 16, 0);
    m.PutU32(record + 20, 0);
    m.PutU32(record + 232, actor);
    m.PutU32(record + 268, 0);
    m.PutU32(record + 272, 0);
    m.PutU32(record + 276, 0);
    m.PutU32(record + 4, m.U32(e));
    m.PutU32(e, record);
    if (ApplyActorDrawRecordPrepare(m, record, view_frame, in) == 0) return record;
    const uint32_t zone = m.U32(actor + 540);
    if (zone != 0 && (m.U32(zone + 1200) & 0x1000) != 0 && !(m.Fld(record + 12) < m.Fld(zone + 1272))) return record;
    if (m.U8(WorldActor(m, m.U32(view_frame + 4)) + 1800) & 1) {
        const uint32_t head = view_frame + 164;
        uint32_t link = head;
        if (m.U32(record + 264) != 0) {
            const double depth = m.Fld(record + 8);
            for (uint32_t at = m.U32(link); at != 0; at = m.U32(link)) {
                const double other = m.Fld(at + 8);
                if (!(other > depth)) break;  // +8 ≤ r+8, or unordered
                link = at + 20;
            }
        }
        m.PutU32(record + 20, m.U32(link));
        m.PutU32(link, record);
        return record;
    }
    ApplyActorDrawCorners(m, record, view_frame);
    CheckActorDrawRectangle(m, record, view_frame);
    const uint32_t block = ApplyActorDrawRowBlock(m, record);
    const uint32_t item = m.Push(kSecondMemoryStack, 24, 8, 32);
    if (item != 0) ApplyNodeItemInit(m, item, node, record, block);
    return record;
}

// actor_draw_record_queue: this-call (record; ViewFrame, node index, actor); eax = the record.
inline ModelledCall ModelActorDrawRecordQueue(uint32_t record, uint32_t view_frame, uint32_t node, uint32_t actor,
                                              const ActorDrawRecordPrepareInputs& in,
                                              const std::function<ModelMemory::Chunk(uint32_t, uint32_t)>& alloc_chunk = {}) {
    ModelMemory m;
    m.alloc_chunk = alloc_chunk;
    m.out.eax = ApplyActorDrawRecordQueue(m, record, view_frame, node, actor, in);
    return m.out;
}

// actor_draw_group_queue: this-call (group; ViewFrame, node index, actor); eax = the group.
inline ModelledCall ModelActorDrawGroupQueue(uint32_t group, uint32_t view_frame, uint32_t node, uint32_t actor,
                                             const ActorDrawRecordPrepareInputs& in,
                                             const std::function<ModelMemory::Chunk(uint32_t, uint32_t)>& alloc_chunk = {}) {
    ModelMemory m;
    m.alloc_chunk = alloc_chunk;
    ApplyActorDrawRecordQueue(m, group, view_frame, node, actor, in);
    m.PutU32(group, 0x25e428);
    m.PutU32(group + 280, 0);
    m.PutU32(group + 284, 0);
    m.PutU32(group + 288, 0);
    m.out.eax = group;
    return m.out;
}

inline uint32_t ApplyActorDrawChildInit(ModelMemory& m, uint32_t record, uint32_t view_frame, uint32_t actor,
                                        const ActorDrawRecordPrepareInputs& in) {
    m.PutU32(record + 16, 0);
    m.PutU32(record + 232, actor);
    m.PutU32(record + 268, 0);
    m.PutU32(record + 272, 0);
    m.PutU32(record, 0x25e378);
    if (ApplyActorDrawRecordPrepare(m, record, view_frame, in) == 0) return record;
    ApplyActorDrawCorners(m, record, view_frame);
    CheckActorDrawRectangle(m, record, view_frame);
    ApplyActorDrawRowBlock(m, record);
    return record;
}

// actor_draw_child_init: this-call (record; ViewFrame, word not read, actor); eax = the record.
inline ModelledCall ModelActorDrawChildInit(uint32_t record, uint32_t view_frame, uint32_t actor,
                                            const ActorDrawRecordPrepareInputs& in,
                                            const std::function<ModelMemory::Chunk(uint32_t, uint32_t)>& alloc_chunk = {}) {
    ModelMemory m;
    m.alloc_chunk = alloc_chunk;
    m.out.eax = ApplyActorDrawChildInit(m, record, view_frame, actor, in);
    return m.out;
}

// ---------------------------------------------------------------------------------------
// actor_item_split_by_node (guest 0x164600)

inline uint32_t ModelBspNode(const ModelMemory& m, uint32_t view_frame, uint32_t node) {
    return m.U32(m.U32(m.U32(view_frame + 4) + 140) + 88) + 72 * node;
}
inline bool ModelIsCutNode(const ModelMemory& m, uint32_t node_record) {
    return m.U8(node_record + 58) != 0 && (m.U8(node_record + 59) & 0x21) == 0;
}

// actor_item_split_by_node: this-call (item; word not read, ViewFrame, node index n, outside
// flag); no result.
inline ModelledCall ModelActorItemSplitByNode(uint32_t item, uint32_t view_frame, uint32_t n, uint32_t outside,
                                              const std::function<ModelMemory::Chunk(uint32_t, uint32_t)>& alloc_chunk = {}) {
    ModelMemory m;
    m.alloc_chunk = alloc_chunk;
    const uint32_t b = m.U32(item + 16), record = m.U32(item + 20);
    const uint32_t node = ModelBspNode(m, view_frame, n);
    const double nx = m.Fld(node), ny = m.Fld(node + 4), nz = m.Fld(node + 8), dist = m.Fld(node + 12);
    double d[4];
    double sx[4], sy[4];
    int front = 0, back = 0;
    const double front_limit = m.F64(0x23e300), back_limit = m.F64(0x25e350);
    for (int k = 0; k < 4; ++k) {
        const uint32_t corner = record + 24 + 52 * static_cast<uint32_t>(k);
        d[k] = ((m.Fld(corner + 8) * nz + m.Fld(corner + 4) * ny) + m.Fld(corner) * nx) - dist;
        sx[k] = m.Fld(corner + 16);
        sy[k] = m.Fld(corner + 20);
        front += d[k] > front_limit;
        back += d[k] < back_limit;
    }
    uint32_t piece_front = b, piece_back = b;
    if (front != 0 && back != 0) {
        // Crossing points: only their screen x and y, kept in f32 fields of local records.
        struct Crossing {
            float x, y;
        };
        std::vector<Crossing> crossings;
        const double cross_limit = m.F64(0x2311d0);
        const int edges[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
        for (const auto& e : edges) {
            const int a = e[0], c = e[1];
            if (!(d[a] * d[c] < cross_limit)) continue;
            const double t = d[a] / (d[a] - d[c]);
            crossings.push_back({static_cast<float>(sx[a] + (sx[c] - sx[a]) * t), static_cast<float>(sy[a] + (sy[c] - sy[a]) * t)});
        }
        if (crossings.size() >= 2) {
            const int32_t btop = m.S32(b), bbottom = m.S32(b + 4);
            const uint32_t size = 8 * static_cast<uint32_t>(bbottom - btop) + 8;
            const uint32_t p1 = m.Push(kSecondMemoryStack, size, 8, size + 8);
            const uint32_t p2 = m.Push(kSecondMemoryStack, size, 8, size + 8);
            Crossing u = crossings[0], w = crossings[1];
            if (u.y > w.y) std::swap(u, w);
            const double k = m.Fld(0x297a4c);
            int32_t row0 = AsS32(X87StoreInt32(u.y - k)), row1 = AsS32(X87StoreInt32(w.y - k));
            row0 = std::max(row0, btop);
            row1 = std::min(row1, bbottom);
            if (row0 <= row1) {
                const double tol = m.Fld(kTolerance), split_limit = m.F64(0x2311d0);
                auto behind_f32 = [&](int c) { return d[c] < tol; };
                auto behind_f64 = [&](int c) { return d[c] < split_limit; };
                const uint32_t top_block = behind_f32(0) ? p2 : p1;
                const uint32_t bottom_block = behind_f32(2) ? p2 : p1;
                uint32_t left_block, right_block;
                if (w.x < u.x) {
                    left_block = behind_f64(0) ? p2 : p1;
                    right_block = left_block == p2 ? p1 : p2;
                } else {
                    left_block = behind_f64(1) ? p1 : p2;
                    right_block = left_block == p1 ? p2 : p1;
                }
                // Open reading: "the block of the top rows then gets top = B.top and copies of
                // B's pairs for those rows": every block keeps its own layout, the pair of row y
                // at +8 + 8 × (y − the block's top), so a block that takes the top rows holds
                // them first and its split rows after them.
                auto block_top = [&](uint32_t blk) { return (blk == top_block && row0 > btop) ? btop : row0; };
                auto pair_at = [&](uint32_t blk, int32_t y) {
                    return blk + 8 + 8 * static_cast<uint32_t>(y - block_top(blk));
                };
                auto b_pair = [&](int32_t y) { return b + 8 + 8 * static_cast<uint32_t>(y - btop); };
                for (uint32_t blk : {left_block, right_block}) {
                    m.PutU32(blk, static_cast<uint32_t>(row0));
                    m.PutU32(blk + 4, static_cast<uint32_t>(row1));
                }
                if (row0 > btop) {
                    m.PutU32(top_block, static_cast<uint32_t>(btop));
                    for (int32_t y = btop; y < row0; ++y) {
                        m.PutU32(pair_at(top_block, y), m.U32(b_pair(y)));
                        m.PutU32(pair_at(top_block, y) + 4, m.U32(b_pair(y) + 4));
                    }
                }
                if (row1 < bbottom) {
                    m.PutU32(bottom_block + 4, static_cast<uint32_t>(bbottom));
                    for (int32_t y = row1; y < bbottom; ++y) {
                        m.PutU32(pair_at(bottom_block, y), m.U32(b_pair(y)));
                        m.PutU32(pair_at(bottom_block, y) + 4, m.U32(b_pair(y) + 4));
                    }
                }
                if (row1 != row0) {
                    const double sc = m.Fld(0x24fdc4), half = m.Fld(0x22f1d4);
                    const double step_exact = sc * (static_cast<double>(w.x) - u.x) / (static_cast<double>(w.y) - u.y);
                    const uint32_t step = X87StoreInt32(step_exact);
                    uint32_t acc = X87StoreInt32(sc * u.x + step_exact * ((static_cast<double>(row0) + half) - u.y));
                    for (int32_t y = row0; y < row1; ++y) {
                        const int32_t x = static_cast<int16_t>(acc >> 16);
                        const int32_t left = m.S32(b_pair(y)), right = m.S32(b_pair(y) + 4);
                        m.PutU32(pair_at(left_block, y), static_cast<uint32_t>(left));
                        m.PutU32(pair_at(left_block, y) + 4, static_cast<uint32_t>(x < right ? x : right));
                        m.PutU32(pair_at(right_block, y), static_cast<uint32_t>(x > left ? x : left));
                        m.PutU32(pair_at(right_block, y) + 4, static_cast<uint32_t>(right));
                        acc += step;
                    }
                }
                piece_front = m.S32(p1 + 4) > m.S32(p1) ? p1 : 0;
                piece_back = m.S32(p2 + 4) > m.S32(p2) ? p2 : 0;
            }
        }
    }
    const bool cut = ModelIsCutNode(m, node);
    if (front != 0 && piece_front != 0) {
        const int32_t child = m.S32(node + 40);
        if (child != -1) {
            const uint32_t it = m.Push(kSecondMemoryStack, 24, 8, 32);
            if (it != 0) ApplyNodeItemInit(m, it, static_cast<uint32_t>(child), record, piece_front);
        } else if (outside != 0 || cut) {
            const uint32_t it = m.Push(kSecondMemoryStack, 24, 8, 32);
            if (it != 0) ApplyNodeItemInsertSorted(m, it, n, record, piece_front, 0);
        }
    }
    if (back != 0 && piece_back != 0) {
        const int32_t child = m.S32(node + 36);
        if (child != -1) {
            const uint32_t it = m.Push(kSecondMemoryStack, 24, 8, 32);
            if (it != 0) ApplyNodeItemInit(m, it, static_cast<uint32_t>(child), record, piece_back);
        } else if (outside != 0 && !cut) {
            const uint32_t it = m.Push(kSecondMemoryStack, 24, 8, 32);
            if (it != 0) ApplyNodeItemInsertSorted(m, it, n, record, piece_back, 1);
        }
    }
    return m.out;
}

// ---------------------------------------------------------------------------------------
// bsp_surface_record40_get (guest 0x1637a0; no float arithmetic), used by the light filter.
inline uint32_t ModelBspSurfaceRecord40Get(const ModelMemory& m, uint32_t model, int32_t s) {
    if (s == -1) return 0;
    const int32_t e = m.S32(m.U32(model + 152) + 64 * static_cast<uint32_t>(s) + 24);
    if (e == -1 || m.U32(model + 244) == 0) return 0;
    return m.U32(model + 240) + 40 * static_cast<uint32_t>(e);
}

// light_item_filter_down (guest 0x164e80): this-call (LightItem; ViewOwner, ViewFrame, node
// index n, word not read); no result. `light_radius` stands for the light actor's slot 112
// (the radius r it leaves in st(0)).
inline ModelledCall ModelLightItemFilterDown(uint32_t light_item, uint32_t view_owner, uint32_t view_frame, uint32_t n,
                                             double light_radius,
                                             const std::function<ModelMemory::Chunk(uint32_t, uint32_t)>& alloc_chunk = {}) {
    ModelMemory m;
    m.alloc_chunk = alloc_chunk;
    const uint32_t actor = m.U32(light_item + 16);
    const uint32_t model = m.U32(m.U32(m.U32(view_owner + 48) + 508) + 140);
    const uint32_t node = m.U32(model + 88) + 72 * n;
    const Vec3f a = ReadVec3f(m, actor + 620);
    const double d = ((static_cast<double>(a.z) * m.Fld(node + 8) + static_cast<double>(a.y) * m.Fld(node + 4)) +
                      static_cast<double>(a.x) * m.Fld(node)) -
                     m.Fld(node + 12);
    const double r = light_radius;
    const double steps = static_cast<double>(static_cast<int32_t>(m.U8(actor + 1010)) + 1);
    const bool tests = m.U32(light_item + 20) != 0;
    const uint32_t front_inside = (tests && d > steps * m.Fld(0x25db40)) ? 1u : 0u;
    const uint32_t back_inside = (tests && d < steps * m.Fld(0x238d9c)) ? 1u : 0u;
    // A leaf entry for leaf `leaf` with the inside flag, as in step 3a.
    auto leaf_entry = [&](int32_t leaf, uint32_t inside) {
        const uint32_t listed = m.U32(0x475398);
        const uint32_t table = m.U32(0x4753f4);
        const uint32_t head = table + 4 * static_cast<uint32_t>(leaf);
        if (m.U32(head) == 0) {
            m.PutU32(0x472390 + 4 * listed, static_cast<uint32_t>(leaf));
            m.PutU32(0x475398, listed + 1);
        }
        const uint32_t entry = m.Push(kGlobalMemoryStack, 24, 8, 24 + 8);
        uint32_t new_head = 0;
        if (entry != 0) {
            const uint32_t old_head = m.U32(head);
            new_head = ApplyLightLeafEntryInit(m, entry, view_frame + 52, actor, old_head, inside);
        }
        m.PutU32(head, new_head);
    };
    // Steps a and b of one side: the side's leaf entry (leaf at node +leaf_field) and the
    // LightItem for its child (node +child_field), on the second memory stack (refill 36).
    auto side = [&](uint32_t leaf_field, uint32_t child_field, uint32_t inside) {
        uint32_t w = m.U32(light_item + 24);
        const int32_t leaf = m.S32(node + leaf_field);
        if (w == 0 && leaf != -1 && m.U32(0x475398) < 1024) {
            leaf_entry(leaf, inside);
            w = 1;
        }
        const int32_t child = m.S32(node + child_field);
        if (child != -1) {
            const uint32_t it = m.Push(kSecondMemoryStack, 28, 8, 36);
            if (it != 0) ApplyLightItemInit(m, it, static_cast<uint32_t>(child), actor, inside, w);
        }
    };
    if (d > -r) {
        side(64, 40, front_inside);
        if (d < r) {
            for (int32_t k = static_cast<int32_t>(n); k != -1;) {
                const uint32_t chain = m.U32(model + 88) + 72 * static_cast<uint32_t>(k);
                const int32_t s = m.S32(chain + 28);
                const bool lights_bit20 = (m.U8(actor + 1012) & 1) != 0;
                if (ModelBspSurfaceRecord40Get(m, model, s) != 0 && m.U32(0x47539c) < 2048 &&
                    ((m.U32(m.U32(model + 152) + 64 * static_cast<uint32_t>(s) + 4) & 0x100000) != 0) == lights_bit20) {
                    const uint32_t head = m.U32(0x4753f0) + 4 * static_cast<uint32_t>(s);
                    bool present = false;
                    for (uint32_t e = m.U32(head); e != 0; e = m.U32(e + 4))
                        if (m.U32(e) == actor) present = true;
                    if (!present) {
                        if (m.U32(head) == 0) {
                            const uint32_t listed = m.U32(0x47539c);
                            m.PutU32(0x473390 + 4 * listed, static_cast<uint32_t>(s));
                            m.PutU32(0x47539c, listed + 1);
                        }
                        const uint32_t e = m.Push(kGlobalMemoryStack, 8, 8, 16);
                        if (e != 0) {
                            m.PutU32(e, actor);
                            m.PutU32(e + 4, m.U32(head));
                        }
                        m.PutU32(head, e);
                    }
                }
                k = m.S32(chain + 44);
            }
        }
    }
    if (d < r) side(60, 36, back_inside);
    return m.out;
}

// ---------------------------------------------------------------------------------------
// view_actor_entry_init (guest 0x1637e0) and view_frame_collect_actors (guest 0x163930)

// Class records on demand for the collection: class_get_actor1484_b (guest 0xa1d00;
// registers through class_register_actor1484_b and links through class_link_actor1484_b while
// the global 0x447f8c is 0) and actor1124_c (class_register_actor1124_c with 0x230498, then
// class_link_actor1124_c, while the global 0x448014 is 0). Each answers the new class record.
struct ViewActorClassInputs {
    std::function<uint32_t()> register_actor1484_b;
    std::function<uint32_t()> register_actor1124_c;
};

inline bool ModelStyleFlag(uint8_t style) { return style == 3 || style == 4 || style == 5 || style == 7 || style == 8; }

inline uint32_t ApplyViewActorEntryInit(ModelMemory& m, uint32_t entry, uint32_t view_frame, uint32_t actor, uint32_t index,
                                        const ViewActorClassInputs& classes) {
    m.PutU32(entry, actor);
    m.PutU32(entry + 4, index);
    m.PutU8(entry + 12, m.U8(actor + 756));
    const uint32_t level = m.U32(view_frame + 4);
    if (m.U32(m.U32(level + 40) + 4 * index) != actor)
        throw std::logic_error("view_actor_entry_init: element i is not the actor (an assertion that does not return)");
    m.PutU32(entry + 16, m.U32(actor + 492));
    const bool style = ModelStyleFlag(m.U8(actor + 757));
    m.PutU8(entry + 20, style ? 1 : 0);
    m.PutU32(entry + 8, m.U32(actor + 856));
    if (m.U32(actor + 392) & 0x2000000) m.PutF32(entry + 8, m.Fld(entry + 8) * m.Fld(WorldActor(m, level) + 1676));
    uint32_t head;
    const uint32_t zone = m.U32(actor + 540);
    if (zone != 0 &&
        ClassIsA(m, zone, ClassOnDemand(m, 0x447f8c, classes.register_actor1484_b, "register_actor1484_b")))
        head = 0x4776d8;
    else if (style)
        head = 0x4776dc;
    else if (m.U32(actor + 392) & 0x800000)
        head = 0x4776e4;
    else
        head = 0x4776e0;
    m.PutU32(entry + 24, m.U32(head));
    m.PutU32(head, entry);
    return entry;
}

// view_actor_entry_init: this-call (entry; ViewFrame, actor, index); eax = the entry.
inline ModelledCall ModelViewActorEntryInit(uint32_t entry, uint32_t view_frame, uint32_t actor, uint32_t index,
                                            const ViewActorClassInputs& classes = {}) {
    ModelMemory m;
    m.out.eax = ApplyViewActorEntryInit(m, entry, view_frame, actor, index, classes);
    return m.out;
}

struct ViewFrameCollectActorsInputs {
    ViewActorClassInputs classes;
    // The actor's slot 176, given the address of a 28-byte local buffer: answers the 28 bytes
    // at the address it returns (copied to the actor's +864).
    std::function<ModelBox(uint32_t actor)> actor_box;
    // The renderer's slot 136 with (ViewFrame, the actor's box +864, 0, a local rectangle):
    // answers its result (0 drops the actor).
    std::function<uint32_t(uint32_t view_frame, uint32_t actor)> box_on_screen;
};

// view_frame_collect_actors: this-call (renderer; ViewFrame, word not read); no result.
inline ModelledCall ModelViewFrameCollectActors(uint32_t view_frame, const ViewFrameCollectActorsInputs& in,
                                                const std::function<ModelMemory::Chunk(uint32_t, uint32_t)>& alloc_chunk = {}) {
    ModelMemory m;
    m.alloc_chunk = alloc_chunk;
    for (uint32_t head : {0x4776d4u, 0x4776d8u, 0x4776dcu, 0x4776e0u, 0x4776e4u}) m.PutU32(head, 0);
    const uint32_t level = m.U32(view_frame + 4);
    const uint32_t model = m.U32(level + 140);
    const uint32_t viewer = m.U32(m.U32(view_frame) + 48);
    if (m.S32(model + 92) == 0 || (m.U32(viewer + 2520) & 0x8) == 0) return m.out;
    const uint32_t world = WorldActor(m, level);
    const Vec3f origin = ReadVec3f(m, view_frame + 52);
    for (int32_t i = m.S32(level + 44) - 1; i >= 0; --i) {
        const uint32_t o = m.U32(m.U32(level + 40) + 4 * static_cast<uint32_t>(i));
        if (o == 0) continue;
        const bool no_tests = (m.U8(o + 396) & 1) != 0;
        const bool eligible = (m.U8(o + 40) & 2) == 0 && m.U8(o + 756) != 0 &&
                              ((m.U8(o + 448) & 1) == 0 || m.U32(o + 460) == 0) && m.S32(o + 392) >= 0 &&
                              (m.U32(view_frame + 28) != 0 || (m.U8(viewer + 1092) & 1) != 0 || o != m.U32(viewer + 2548));
        bool make_entry;
        if (!eligible) {
            make_entry = no_tests;
        } else {
            const uint32_t zone = m.U32(o + 540);
            const bool skip_culling =
                zone != 0 &&
                ClassIsA(m, zone, ClassOnDemand(m, 0x447f8c, in.classes.register_actor1484_b, "register_actor1484_b"));
            if (!skip_culling) {
                // Open reading: "Scale s = 1.0" is the value 1.0 itself (no guest constant named).
                const double s = (m.U32(o + 392) & 0x2000000) ? m.Fld(world + 1676) : 1.0;
                bool dropped = false;
                if (!no_tests) {
                    const double r = m.Fld(o + 856);
                    if (r > m.F64(0x2311d0)) {
                        const double d = ModelVector3LengthSquared(ModelVector3Sub(ReadVec3f(m, o + 620), origin));
                        m.PutF32(o + 492, d);
                        // Open reading: the compare takes d as the x87 holds it, not the f32 just
                        // stored at +492.
                        if (d > ((r * r) * s) * s) dropped = true;  // an unordered compare stays
                    }
                    if (!dropped) {
                        // Open reading: "the ViewFrame's zone index (+24)" is read as the whole
                        // i32 word (the Part calls +24 an i32 here).
                        const uint32_t z = m.U32(model + 332 + 24 * m.U32(view_frame + 24));
                        if (z != 0 && (m.U32(z + 1200) & 0x1000) != 0) {
                            const double limit = m.Fld(z + 1272);
                            // Open reading: "dropped unless +492 ≤ (Z+1272)²" names no unordered
                            // case; a NaN fails the ≤ and drops the actor.
                            if (!(m.Fld(o + 492) <= limit * limit)) dropped = true;
                        }
                    }
                }
                if (dropped) continue;
                if ((m.U8(o + 40) & 1) == 0 || m.U8(o + 888) == 0) {
                    const uint8_t derive = m.U8(o + 896);
                    if (!in.actor_box) throw std::logic_error("view_frame_collect_actors: give the model actor_box");
                    const ModelBox box = in.actor_box(o);
                    PutVec3f(m, o + 864, box.min);
                    PutVec3f(m, o + 876, box.max);
                    m.PutU8(o + 888, box.valid);
                    // The copy's three bytes after the valid byte: the fake's buffer holds them.
                    m.Unknown(o + 889, 3);
                    if ((derive & 1) != 0 && m.F32(o + 856) == m.F32(kTolerance)) {
                        const Vec3f size = ModelVector3Sub(ReadVec3f(m, o + 876), ReadVec3f(m, o + 864));
                        m.PutF32(o + 856, ((static_cast<double>(size.z) + size.y) + size.x) * m.Fld(world + 1672));
                    }
                }
                if (!no_tests) {
                    if (!in.box_on_screen) throw std::logic_error("view_frame_collect_actors: give the model box_on_screen");
                    if (in.box_on_screen(view_frame, o) == 0) continue;
                }
            }
            make_entry = (m.U32(o + 1072) == 0 && m.U32(o + 1076) == 0) || no_tests;
        }
        if (make_entry) {
            if (no_tests) {
                const double dx = m.Fld(o + 620) - origin.x, dy = m.Fld(o + 624) - origin.y, dz = m.Fld(o + 628) - origin.z;
                m.PutF32(o + 492, (dx * dx + dy * dy) + dz * dz);
            }
            const uint32_t rec = m.Push(kSecondMemoryStack, 28, 8, 36);
            if (rec != 0) ApplyViewActorEntryInit(m, rec, view_frame, o, static_cast<uint32_t>(i), in.classes);
        }
        if ((m.U8(o + 40) & 1) == 0 &&
            ClassIsA(m, o, ClassOnDemand(m, 0x448014, in.classes.register_actor1124_c, "register_actor1124_c"))) {
            const uint32_t link = m.Push(kSecondMemoryStack, 8, 8, 16);
            if (link != 0) {
                m.PutU32(link, o);
                m.PutU32(link + 4, m.U32(0x4776d4));
                m.PutU32(0x4776d4, link);
            }
        }
    }
    return m.out;
}

// ---------------------------------------------------------------------------------------
// view_frame_actor_pass (guest 0x166780): the float tests of its per-actor steps. The rest of
// the routine (its gates, the owned-object upkeep and the queued records of steps 10-14) has
// no float arithmetic beyond what the record models above give.

// Step 7, the cylinder test of actor D against the view origin: true when D passes.
// v = vector3_sub(D's location, the view origin); when +856 differs from the double at
// 0x2311d0, math_sqrt(f32(v.x² + v.y²)) must be less than +856; when +860 differs from it,
// float_abs(v.z) must be less than +860. A NaN fails.
inline bool ModelViewFrameActorPassCylinder(uint32_t view_frame, uint32_t actor) {
    ModelMemory m;
    const double none = m.F64(0x2311d0);
    const Vec3f v = ModelVector3Sub(ReadVec3f(m, actor + 620), ReadVec3f(m, view_frame + 52));
    // Open reading: "v.x² + v.y²" sums the x term first; the sum is the f32 argument of
    // math_sqrt.
    if (m.Fld(actor + 856) != none) {
        const double horizontal =
            ModelMathSqrt(static_cast<float>(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y));
        if (!(horizontal < m.Fld(actor + 856))) return false;
    }
    if (m.Fld(actor + 860) != none)
        if (!(ModelFloatAbs(v.z) < m.Fld(actor + 860))) return false;
    return true;
}

// Step 15 a-c, the light stage's float tests of actor D: whether D gets a light item and the
// inside flag it gets. `r1` is what D's slot 112 leaves in st(0).
struct ActorPassLight {
    bool queued = false;
    uint32_t inside = 0;
};
inline ActorPassLight ModelViewFrameActorPassLight(uint32_t view_frame, uint32_t actor, double r1) {
    ModelMemory m;
    ActorPassLight out;
    const double steps = static_cast<double>(static_cast<int32_t>(m.U8(actor + 1010)) + 1);
    // float_max takes both values as pushed f32 arguments.
    const double big_r = ModelFloatMax(static_cast<float>(r1), static_cast<float>(steps * m.Fld(0x238d9c)));
    const Vec3f location = ReadVec3f(m, actor + 620);
    for (uint32_t j = 0; j < 4; ++j)
        if (ModelPlanePointDistance(m, view_frame + 300 + 16 * j, location) < -big_r) return out;  // NaN passes
    out.queued = true;
    // Left to the implementer: a zone object of 0 here; the model gives the inside flag 0.
    const uint32_t zone = m.U32(actor + 540);
    if (zone != 0 && (m.U8(zone + 1200) & 2) != 0 && m.U8(actor + 1010) != 0 && m.U8(actor + 1009) != 0) {
        out.inside = 1;
        const double inner = steps * m.Fld(0x25db40);
        for (uint32_t j = 0; j < 4 && out.inside == 1; ++j)
            if (ModelPlanePointDistance(m, view_frame + 300 + 16 * j, location) < inner) out.inside = 0;
    }
    return out;
}

// Step 15 d with its tests: when the light stage queues D, a 28-byte LightItem reserved on the
// second memory stack (array_slot_reserve: 28, count 1, alignment 8) and light_item_init(item;
// node 0, D, inside flag, 0). `r1` is what D's slot 112 leaves in st(0).
inline ModelledCall ModelViewFrameActorPassLightStage(uint32_t view_frame, uint32_t actor, double r1,
                                                      const std::function<ModelMemory::Chunk(uint32_t, uint32_t)>& alloc_chunk = {}) {
    ModelMemory m;
    m.alloc_chunk = alloc_chunk;
    const ActorPassLight light = ModelViewFrameActorPassLight(view_frame, actor, r1);
    if (light.queued) {
        const uint32_t item = m.Push(kSecondMemoryStack, 28, 8, 28 + 8);
        if (item != 0) ApplyLightItemInit(m, item, 0, actor, light.inside, 0);
    }
    return m.out;
}

}  // namespace models
