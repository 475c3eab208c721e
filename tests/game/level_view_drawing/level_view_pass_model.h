// Models of the float arithmetic of the level view passes, written from their descriptions
// alone.
//  - model_visible_traverse: the whole walk, since its float tests (the side of the viewer
//    against each node, the side-plane rejection, the back-side surface skip) decide which
//    calls it makes and which records it leaves: the model gives its stores (model cache,
//    node flags, traversal records, memory-stack top) and its item calls, box tests and
//    surface draws in order.
//  - view_frame_draw_level: its float pieces only (the zone distance limit, the frame of a
//    linked view, the viewer inside a zone box, the keying of a gathered actor node, the
//    arguments of the box-corner test). The rest of that routine hands on words, calls and
//    integers.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "coords48_unrotate_roll_pitch_yaw_model.h"
#include "model_view.h"

namespace models {

// ---------------------------------------------------------------------------------------
// model_visible_traverse (guest 0x13e400): this-call on the drawing object T, stack (F).

// dist(H) = H.x*L.x + (H.z*L.z + H.y*L.y) - H.w with L the view origin (F +52).
inline double ModelNodeViewDistance(const ModelView& m, uint32_t frame, uint32_t node) {
    const double lx = m.Load(frame + 52), ly = m.Load(frame + 56), lz = m.Load(frame + 60);
    return (m.Load(node) * lx + (m.Load(node + 8) * lz + m.Load(node + 4) * ly)) - m.Load(node + 12);
}
// front(H): dist(H) greater than the f32 at 0x22a038 (unordered: back).
inline bool ModelNodeFront(const ModelView& m, uint32_t frame, uint32_t node) {
    return ModelNodeViewDistance(m, frame, node) > m.Load(0x22a038);
}
// Mode 1 step 2: true when (H.normal . N_k) x s is greater than K for all four side-plane
// normals N_k (F +252, +264, +276, +288), s the f32 at 0x22f1d4 on the front, 0x23120c behind.
// Open reading: "(H.normal . N_k)" gives no order; the model adds the x, y and z products
// in that order.
inline bool ModelNodeBeyondSidePlanes(const ModelView& m, uint32_t frame, uint32_t node, bool front) {
    const double s = m.Load(front ? 0x22f1d4 : 0x23120c), k = m.Load(0x22a038);
    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t n = frame + 252 + 12 * j;
        const double dot =
            (m.Load(node) * m.Load(n) + m.Load(node + 4) * m.Load(n + 4)) + m.Load(node + 8) * m.Load(n + 8);
        if (!(dot * s > k)) return false;
    }
    return true;
}

// The top, end and top chunk that mem_stack_alloc_chunk (guest 0x2f5b0) leaves in a
// MemStack; the model writes them as the callee's fake leaves them.
struct StackChunk {
    uint32_t top = 0, end = 0, chunk = 0;
};
struct TraverseInputs {
    // class_register_actor3428_b (guest 0xc9f10), when the class global 0x448bc0 is 0: the
    // class record it returns (the routine stores it in the global).
    uint32_t registered_actor3428 = 0;
    // the view actor's slot 56 (u32 F+24, M) when it is an Actor3428: the zone number.
    std::function<uint32_t(uint32_t frame_zone, uint32_t model)> view_actor_zone = [](uint32_t, uint32_t) {
        return 0u;
    };
    // T's slot 34 (F, box, 0, local): non-zero = visible.
    std::function<uint32_t(uint32_t box)> box_visible = [](uint32_t) { return 1u; };
    // the Level +240 object's slot 3 (surface index): non-zero waives the box test.
    std::function<uint32_t(int32_t surface)> box_test_waived = [](int32_t) { return 0u; };
    // mem_stack_alloc_chunk (guest 0x2f5b0) on the global stack (0x2c2eec) with 32.
    std::function<StackChunk(uint32_t request)> alloc_chunk;
};
struct TraverseItemCall {
    uint32_t item = 0, node = 0, flag = 0;  // the item's slot 0 (V, F, node number, flag)
};
struct TraverseBoxTest {
    uint32_t node = 0, box = 0;  // T slot 34 (F, box, 0, local)
};
struct TraverseSurfaceDraw {
    uint32_t node = 0;  // the node's address
    uint8_t side_value = 0;
    uint32_t surface = 0;  // view actor slot 58 (node, side value, surface)
};
struct TraverseModel {
    ModelledCall call;
    std::vector<TraverseItemCall> items;
    std::vector<TraverseBoxTest> box_tests;
    std::vector<TraverseSurfaceDraw> draws;
};

inline TraverseModel ModelModelVisibleTraverse(uint32_t frame, const TraverseInputs& in) {
    TraverseModel r;
    ModelView m;
    const uint32_t viewport = m.Word(frame), level = m.Word(frame + 4);
    const uint32_t model = m.Word(level + 140);
    if (m.Word(model + 92) == 0) return r;
    const uint32_t viewer = m.Word(viewport + 48);
    uint32_t cls = m.Word(0x448bc0);
    if (cls == 0) {
        cls = in.registered_actor3428;
        m.StoreWord(0x448bc0, cls);
    }
    const bool is_3428 = ClassChainReaches(m, viewer, cls);
    const uint8_t zone_byte =
        is_3428 ? static_cast<uint8_t>(in.view_actor_zone(m.Word(frame + 24), model)) : m.Byte(frame + 24);
    m.StoreWord(0x47238c, frame);
    m.StoreWord(0x472388, m.Word(model + 88));
    m.StoreWord(0x472384, m.Word(model + 152));
    m.StoreWord(0x472380, m.Word(model + 104));
    m.StoreWord(0x47237c, m.Word(model + 120));
    m.StoreWord(0x472378, model + 136);
    m.StoreWord(0x472374, m.Word(model + 192));
    m.StoreWord(0x472370, model + 204);

    const uint32_t stack = 0x2c2eec;
    auto push = [&]() {
        uint32_t base = (m.Word(stack) + 7) & ~7u;
        if (base + 24 > m.Word(stack + 4)) {
            const StackChunk c = in.alloc_chunk(32);
            m.StoreWord(stack + 4, c.end);
            m.StoreWord(stack + 12, c.chunk);
            base = (c.top + 7) & ~7u;
        }
        m.StoreWord(stack, base + 24);
        return base;
    };
    const uint32_t table = m.Word(0x4753a0);
    auto node_at = [&](int32_t n) { return m.Word(model + 88) + 72 * static_cast<uint32_t>(n); };
    auto surface_of = [&](uint32_t node) { return m.Word(model + 152) + 64 * m.Word(node + 28); };
    auto pass_through = [&](uint32_t node) -> uint32_t {
        return (m.Byte(node + 58) != 0 && (m.Byte(node + 59) & 0x21) == 0) ? 1u : 0u;
    };

    uint32_t record = push();
    m.StoreWord(record + 20, 0);
    int32_t n = 0;
    uint32_t flag = m.Word(model + 312), mode = 0;
    for (;;) {
        bool pop = false;
        const uint32_t h = node_at(n);
        const uint32_t n_word = static_cast<uint32_t>(n);
        if (mode == 0) {
            const uint32_t items = m.Word(table + 8 * n_word);
            if (items == 0) pop = true;
            const uint32_t u = pop ? 0 : m.Word(viewport + 152) | m.Word(surface_of(h) + 4);
            if (!pop && (u & 0x1000) == 0 && m.Int(h + 52) != -1) {
                const bool waived = m.Word(level + 240) != 0 && in.box_test_waived(m.Int(h + 28)) != 0;
                if (!waived && ((m.Byte(h + 59) & 0x10) || ((n_word ^ m.Word(0x4753f8)) & 15) == 0)) {
                    m.StoreByte(h + 59, m.Byte(h + 59) & ~0x10);
                    // Open reading: "M+264 + 28 x H+52": +264 is the model's array of 28-byte
                    // boxes; the model indexes the data it points to.
                    const uint32_t box = m.Word(model + 264) + 28 * m.Word(h + 52);
                    r.box_tests.push_back({h, box});
                    if (in.box_visible(box) == 0) {
                        m.StoreByte(h + 59, m.Byte(h + 59) | 0x10);
                        pop = true;
                    }
                }
            }
            if (!pop) {
                for (uint32_t item = items; item != 0; item = m.Word(item + 4)) r.items.push_back({item, n_word, flag});
                const bool g = ModelNodeFront(m, frame, h);
                const uint32_t p = pass_through(h);
                const int32_t far = m.Int(h + (g ? 36 : 40)), near = m.Int(h + (g ? 40 : 36));
                // Open reading: "flag AND NOT P(H)", "flag OR P(H)": P is 1 or 0 and the
                // operations are taken bit by bit on the flag word.
                m.StoreInt(record + 4, far);
                m.StoreWord(record + 8, g ? (flag & ~p) : (flag | p));
                if (near == -1) {
                    mode = 1;
                } else {
                    m.StoreInt(record, n);
                    m.StoreWord(record + 12, flag);
                    m.StoreWord(record + 16, 1);
                    const uint32_t older = record;
                    record = push();
                    m.StoreWord(record + 20, older);
                    flag = g ? (flag | p) : (flag & ~p);
                    n = near;
                }
            }
        } else if (mode == 1) {
            const bool g = ModelNodeFront(m, frame, h);
            if (m.Word(table + 8 * n_word + (g ? 0 : 4)) == 0 || ModelNodeBeyondSidePlanes(m, frame, h, g)) {
                pop = true;
            } else {
                for (int32_t c = n; c != -1; c = m.Int(node_at(c) + 44)) {
                    const uint32_t node = node_at(c);
                    const double dist = ModelNodeViewDistance(m, frame, node);
                    const bool side = dist > m.Load(0x22a038);
                    const uint32_t surface = surface_of(node);
                    const uint32_t u = m.Word(viewport + 152) | m.Word(surface + 4);
                    if (!side && dist < m.Load(0x23120c) && (u & 0x4000100) == 0) continue;
                    if ((u & 0x4000000) && zone_byte == 0) continue;
                    if (!is_3428) continue;
                    r.draws.push_back({node, m.Byte(node + 56 + (side ? 1 : 0)), surface});
                }
                const int32_t far = m.Int(record + 4);
                if (far != -1) {
                    n = far;
                    flag = m.Word(record + 8);
                    mode = 0;
                } else {
                    pop = true;
                }
            }
        } else {
            pop = true;
        }
        if (!pop) continue;
        record = m.Word(record + 20);
        if (record == 0) break;
        n = m.Int(record);
        flag = m.Word(record + 12);
        mode = m.Word(record + 16);
    }
    r.call = m.call;
    return r;
}

// ---------------------------------------------------------------------------------------
// view_frame_draw_level (guest 0x1421e0): the float pieces.

// Step 4, for the view zone object Z0: L (the f32 at Z0+1272 when flag 0x2000 of +1200 is
// set, else 0), the limit (L when L <= the f32 at 0x245728, else that constant; the constant
// when the flag is clear) and the squared limit.
// Open reading: "The squared limit (limit x limit) serves step 18": the description stores
// neither the limit nor its square as an f32, so the model keeps both in double.
struct ZoneDistanceLimit {
    bool enabled = false;
    float zone_distance = 0;  // L, as handed to box_corner_within_distance
    double limit = 0;
    double squared_limit = 0;
};
inline ZoneDistanceLimit ModelZoneDistanceLimit(uint32_t zone_object) {
    ModelView m;
    ZoneDistanceLimit r;
    const double fallback = m.Load(0x245728);
    r.enabled = (m.Word(zone_object + 1200) & 0x2000) != 0;
    if (r.enabled) {
        r.zone_distance = m.Float(zone_object + 1272);
        r.limit = static_cast<double>(r.zone_distance) <= fallback ? static_cast<double>(r.zone_distance) : fallback;
    } else {
        r.limit = fallback;
    }
    r.squared_limit = r.limit * r.limit;
    return r;
}

// Steps 9b, 9d and 9e: the frame's coordinate frame (F +52..+99) while the linked view of the
// linked actor T is drawn: each origin component set to f32(itself − itself), the frame
// unrotated by T's rotator (+632, pitch, yaw, roll) with coords48_unrotate_roll_pitch_yaw,
// then each origin component f32(origin + T's location (+620, +624, +628)). The routine
// stores these twelve floats at F +52 (and copies its saved frame back after the view).
inline Frame48 ModelLinkedViewFrame(uint32_t frame, uint32_t linked) {
    ModelView m;
    Frame48 f = LoadFrame48(m, frame + 52);
    for (int k = 0; k < 3; ++k) f[k] = static_cast<float>(static_cast<double>(f[k]) - f[k]);
    f = ModelCoords48UnrotateRollPitchYaw(m, f, {m.Int(linked + 632), m.Int(linked + 636), m.Int(linked + 640)});
    for (int k = 0; k < 3; ++k) f[k] = static_cast<float>(static_cast<double>(f[k]) + m.Load(linked + 620 + 4 * k));
    return f;
}

// Step 15: the view origin (F +52, +56, +60) inside the box (minimum at +0, maximum at +12)
// on all three axes, minimum <= coordinate <= maximum, ordered.
inline bool ModelViewOriginInsideBox(uint32_t frame, uint32_t box) {
    ModelView m;
    for (uint32_t k = 0; k < 3; ++k) {
        const double o = m.Load(frame + 52 + 4 * k);
        if (!(m.Load(box + 4 * k) <= o && o <= m.Load(box + 12 + 4 * k))) return false;
    }
    return true;
}

// Step 15: the five dwords of the box_corner_within_distance call: the origin's three words,
// L and the box.
inline std::array<uint32_t, 5> ModelBoxCornerCallArguments(uint32_t frame, const ZoneDistanceLimit& limit,
                                                           uint32_t box) {
    ModelView m;
    uint32_t l;
    std::memcpy(&l, &limit.zone_distance, 4);
    return {m.Word(frame + 52), m.Word(frame + 56), m.Word(frame + 60), l, box};
}

// Step 18: whether a gathered ActorListNode goes into the sort table: r is the squared limit,
// or, when the radius (+8) is greater than the f32 at 0x22a038, the smaller of radius x radius
// and the squared limit (an unordered choice takes the radius square); the node is taken when
// its squared distance (+16) is below r and its draw kind (+12) is 1, 2, 8, 11 or 13. It then
// gives key = the word at +16, value = -(node +4).
struct ActorNodeKey {
    bool taken = false;
    uint32_t key = 0;
    int32_t value = 0;
};
inline ActorNodeKey ModelActorNodeKey(uint32_t node, double squared_limit) {
    ModelView m;
    ActorNodeKey r;
    double bound = squared_limit;
    const double radius = m.Load(node + 8);
    if (radius > m.Load(0x22a038)) {
        const double square = radius * radius;
        bound = square > squared_limit ? squared_limit : square;
    }
    const uint8_t kind = m.Byte(node + 12);
    const bool drawable = kind == 1 || kind == 2 || kind == 8 || kind == 11 || kind == 13;
    r.taken = m.Load(node + 16) < bound && drawable;
    if (r.taken) {
        r.key = m.Word(node + 16);
        r.value = WrapSub(0, m.Int(node + 4));
    }
    return r;
}

}  // namespace models
