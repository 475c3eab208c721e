// Model of the float arithmetic of the actor mesh drawing (dispatch, plain-mesh set-up and
// wireframe, vertex sprites, triangle pass, lighting and drawing), written from the
// routine's description alone.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "float_transform_helper_14f470_model.h"
#include "global_rect46b0e0_apply_model.h"
#include "mesh_drawer_steps_model.h"
#include "model_memory.h"
#include "object_float_update_480_model.h"
#include "triangle_stage_model.h"
#include "vec_float_helper_146f00_model.h"
#include "vector3_dist_squared_model.h"

namespace models {

// class_is_a (its description gives no address): 1 when the object's class (+36) or one of
// its parents (the chain through +40) is the class.
inline bool ClassIsA(const ModelMemory& m, uint32_t object, uint32_t cls) {
    for (uint32_t c = m.U32(object + 36); c != 0; c = m.U32(c + 40))
        if (c == cls) return true;
    return false;
}

struct ActorMeshDrawArgs {
    uint32_t self;                    // the Object524 (renderer)
    // The ten stack arguments: view, actor, base actor, draw tag, argument 5, frame, the two
    // light arguments, flags, argument 10.
    std::array<uint32_t, 10> args;
    // [esp+4] at entry, where the ten arguments lie: the model reads the flags from their slot
    // (+32), in which the routine sets bits.
    uint32_t argument_slots;
};

struct ActorMeshDrawCallees {
    // Every virtual call: the renderer's slot 172, the mesh's slots 124 and 128, the textures'
    // slots 124, 88 and 92, the lighting object's slots 8, 36, 40 and 32, the RenderInterface's
    // slot 164 and the CanvasObject's slot 100.
    VirtualCall virtual_call;
    // class_register_object2004 (0x230498 pushed): the class record it returns.
    std::function<uint32_t(ModelMemory&)> class_register_object2004;
    // class_link_object2004: what it writes.
    std::function<void(ModelMemory&)> class_link_object2004;
    // class_get_object492: the class record it returns.
    std::function<uint32_t(ModelMemory&)> class_get_object492;
    // object2004_mesh_draw (0x153570) and object492_mesh_draw (0x150f30) with the renderer and
    // arguments 1 to 9: their models, or what the test's fakes of them record. (Their own
    // argument slots lie in this routine's frame: a callback that runs the Object492 model
    // gives it slots from ModelMemory::FrameRecord, holding the nine words.)
    std::function<void(ModelMemory&, uint32_t self, const std::array<uint32_t, 10>& args)> object2004_mesh_draw;
    std::function<void(ModelMemory&, uint32_t self, const std::array<uint32_t, 10>& args)> object492_mesh_draw;
    // dyn_array_realloc on mesh_wire_points (0x46bbe4) with element size 12.
    std::function<void(ModelMemory&, uint32_t array, uint32_t element_size)> dyn_array_realloc;
    // pointer_array_sort_by_float8 on the sprite list: the order it leaves.
    std::function<void(ModelMemory&, uint32_t list, int32_t count)> sort_by_float8;
    // entry8_array_sort_by_key4 on the triangle list: the order it leaves.
    std::function<void(ModelMemory&, uint32_t list, int32_t count)> sort_by_key4;
    // math_round_to_int_runtime (its description gives no address): cdecl (f32 value); eax
    // (the guest runtime's routine at 0x18e8ee on the value, truncated).
    std::function<uint32_t(ModelMemory&, float value)> round_to_int_runtime;
    ChunkRefill refill;               // mem_stack_alloc_chunk
    ChunkRelease release;             // mem_stack_release_to
    TessellateCall tessellate;        // triangle_tessellate_draw (0x150660)
};

enum class ActorMeshPath { kNothing, kRenderer, kObject2004, kObject492, kWireframe, kSprites, kTriangles, kAssertion };

inline ActorMeshPath ActorMeshDraw(ModelMemory& m, const ActorMeshDrawArgs& a, const ActorMeshDrawCallees& c) {
    constexpr uint32_t kStack = 0x2c2eec;
    const uint32_t view = a.args[0], actor = a.args[1], tag = a.args[3], frame = a.args[5];
    const uint32_t flags_slot = a.argument_slots + 32;
    if (m.U32(actor + 772) == 0 && m.U32(actor + 780) == 0) return ActorMeshPath::kNothing;
    const uint32_t viewport = m.U32(view), ri = m.U32(viewport + 92);
    if (m.U32(ri + 44) != 0) {
        if (m.U32(actor + 780) != 0) {
            c.virtual_call(m, a.self, 172, std::vector<uint32_t>(a.args.begin(), a.args.end()));
            return ActorMeshPath::kRenderer;
        }
        return ActorMeshPath::kNothing;
    }
    const uint32_t mesh = m.U32(actor + 772);
    if (mesh == 0) return ActorMeshPath::kNothing;
    if (m.U32(0x448bac) == 0) {
        m.W32(0x448bac, c.class_register_object2004(m));
        c.class_link_object2004(m);
    }
    if (ClassIsA(m, mesh, m.U32(0x448bac))) {
        c.object2004_mesh_draw(m, a.self, a.args);
        return ActorMeshPath::kObject2004;
    }
    if (ClassIsA(m, mesh, c.class_get_object492(m))) {
        c.object492_mesh_draw(m, a.self, a.args);
        return ActorMeshPath::kObject492;
    }
    const uint32_t mark_top = m.U32(kStack), mark_chunk = m.U32(kStack + 12);
    const auto release = [&] { ReleaseMark(m, kStack, mark_top, mark_chunk, c.release); };
    const bool owner_differs = m.U32(actor + 460) != m.U32(viewport + 48);
    if (m.U32(m.U32(m.U32(a.self + 44) + 64) + 64) == 0) m.W32(flags_slot, m.U32(flags_slot) | 0x4000);
    const int32_t count = m.S32(mesh + 272);
    // Open reading: mem_stack_push_array120's refill asks for the size plus the alignment (the
    // size mem_stack_alloc_chunk is given is "size wanted, alignment included").
    const uint32_t records = PushDrawerArray(m, count, 120, c.refill);
    const int32_t mode = m.S32(m.U32(viewport + 48) + 2524);
    const bool wire = (mode >= 13 && mode <= 15) || mode == 1;
    std::vector<uint32_t> fill{records, 120};
    for (uint32_t i = 0; i < 12; ++i) fill.push_back(m.U32((wire ? 0x2c51a8 : frame) + 4 * i));
    fill.push_back(actor);
    c.virtual_call(m, mesh, 124, fill);
    const auto vertex = [&](uint32_t index) { return records + 120 * index; };
    uint8_t acc = 0x3c;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = vertex(i);
        m.W32(v + 68, 0xBF800000u);
        acc &= GlobalRect46b0e0Apply(m, v, view);
    }
    const uint32_t triangles = m.U32(mesh + 136);
    const int32_t triangle_count = m.S32(mesh + 140);

    if (wire) {
        int32_t n = static_cast<int32_t>(6u * static_cast<uint32_t>(triangle_count));
        if (n >= 1000) n = 1000;
        if (m.S32(0x46bbe8) < n) {
            m.W32(0x46bbe8, static_cast<uint32_t>(n));
            if (n > m.S32(0x46bbec)) {
                m.W32(0x46bbec, static_cast<uint32_t>(n + 3 * n / 8 + 32));
                c.dyn_array_realloc(m, 0x46bbe4, 12);
            }
        }
        const std::array<float, 4> colour = WireColour(m, actor);
        uint32_t pending = 0;
        m.W32(0x46b170, 0);
        const auto draw = [&] {
            c.virtual_call(m, ri, 164,
                           {view, Bits(colour[0]), Bits(colour[1]), Bits(colour[2]), Bits(colour[3]), 2,
                            m.U32(0x46bbe4), pending});
        };
        for (int32_t i = 0; i < triangle_count; ++i) {
            const uint32_t t = triangles + 36 * static_cast<uint32_t>(i);
            static constexpr int kEdges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
            for (const auto& e : kEdges) {
                const uint32_t from = vertex(m.U16(t + 2 * e[0])), to = vertex(m.U16(t + 2 * e[1]));
                if (pending == 500) {
                    draw();
                    pending = 0;
                }
                const uint32_t at = m.U32(0x46bbe4) + 24 * pending;
                m.CopyWords(at, from, 3);
                m.CopyWords(at + 12, to, 3);
                ++pending;
                m.W32(0x46b170, pending);
            }
        }
        if (pending > 0) draw();
        release();
        return ActorMeshPath::kWireframe;
    }

    WriteSpriteColour(m, actor, m.U32(flags_slot));
    const uint32_t w200 = m.U32(viewport + 200), w204 = m.U32(viewport + 204);

    if (m.U32(actor + 916) & 0x10) {
        const uint32_t tex = m.U32(actor + 764);
        if (tex == 0) {
            release();
            return ActorMeshPath::kSprites;
        }
        c.virtual_call(m, tex, 124, {w200, w204});   // vcall124_then_field156_or_self
        const uint32_t first_frame = m.U32(tex + 156) != 0 ? m.U32(tex + 156) : tex;
        const uint32_t list = PushDrawerArray(m, count, 4, c.refill);
        int32_t listed = 0;
        // The colour: plane_from_vector of mesh_sprite_colour (its three words and 0) into a
        // local, scaled by vec_float_helper_146f00 when actor +852 differs from the double at
        // 0x22f438.
        const uint32_t colour = m.FrameRecord(16), scaled = m.FrameRecord(16);
        m.CopyWords(colour, 0x46bbd8, 3);
        m.W32(colour + 12, 0);
        uint32_t shown = colour;
        const double limit = m.F64(0x22f438);
        if (m.D32(actor + 852) != limit) {
            shown = VecFloatHelper146f00(m, colour, scaled, m.F32(actor + 852));
            // Open reading: "becomes 1.0": the unit, the f32 at 0x22f1d4.
            for (uint32_t k = 0; k < 3; ++k)
                if (m.D32(shown + 4 * k) > limit) m.WF32(shown + 4 * k, m.F32(0x22f1d4));
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t r = vertex(i);
            if (m.U8(r + 12) == 0 && m.D32(r + 8) > limit) {
                FloatTransformHelper14f470(m, r, view);
                m.W32(list + 4 * listed, r);
                ++listed;
            }
        }
        if (m.U32(ri + 80) != 0) c.sort_by_float8(m, list, listed);
        const uint32_t canvas = m.U32(viewport + 84);
        for (int32_t q = 0; q < listed; ++q) {
            const uint32_t r = m.U32(list + 4 * q);
            uint32_t f = first_frame;
            bool saved = false;
            uint32_t saved152 = 0, saved156 = 0;
            if (m.U32(actor + 916) & 0x20) {
                const int32_t index = AsI32(r - records) / 52;
                const uint32_t k = c.round_to_int_runtime(m, F32(index * m.D32(0x2557f8))) & 7;
                f = m.U32(actor + 944 + 4 * k);
                if (f == 0) continue;
                uint32_t ring = 1;
                for (uint32_t p = m.U32(f + 152); p != 0 && p != f; p = m.U32(p + 152)) ++ring;
                const std::optional<double> progress = ObjectFloatUpdate480(m, actor);
                if (!progress) return ActorMeshPath::kAssertion;  // guest_assert_fail, line 498
                const int32_t steps = AsI32(X87ToInt32(ring * *progress - m.D32(0x297a4c)));
                if (steps >= 0) {
                    const int32_t advance = steps < AsI32(ring - 1) ? steps : AsI32(ring - 1);
                    for (int32_t s = 0; s < advance; ++s) f = m.U32(f + 152);
                }
                saved152 = m.U32(f + 152);
                saved156 = m.U32(f + 156);
                m.W32(f + 152, 0);
                m.W32(f + 156, 0);
                saved = true;
            }
            if (f != 0) {
                const double z = m.D32(r + 28), scale = m.D32(actor + 824), cw = m.D32(0x22f334);
                const double w = m.S32(f + 52) * z * scale;
                const double h = m.S32(f + 56) * z * scale;
                const uint32_t sprite_flags = m.U32(f + 140) | m.U32(flags_slot) | 0x100;
                c.virtual_call(m, canvas, 100,
                               {f, Bits(F32(m.D32(r + 16) - cw * w)), Bits(F32(m.D32(r + 20) - cw * w)), Bits(F32(w)),
                                Bits(F32(h)), tag, m.U32(r + 8), m.U32(shown), m.U32(shown + 4), m.U32(shown + 8),
                                m.U32(shown + 12), 0, 0, 0, 0, sprite_flags});
            }
            if (saved) {
                m.W32(f + 152, saved152);
                m.W32(f + 156, saved156);
            }
        }
        release();
        return ActorMeshPath::kSprites;
    }
    if (acc != 0) {
        release();
        return ActorMeshPath::kTriangles;
    }

    // The triangle pass.
    const uint32_t list = PushDrawerArray(m, triangle_count, 8, c.refill);
    const uint32_t normals = PushDrawerArray(m, triangle_count, 12, c.refill);
    int32_t listed = 0;
    const double zero = m.F64(0x2311d0);
    const uint32_t key_point = m.FrameRecord(12);
    m.WF32(key_point + 0, 0.0f);
    m.WF32(key_point + 4, -8.0f);
    m.WF32(key_point + 8, 0.0f);
    for (int32_t i = 0; i < triangle_count; ++i) {
        const uint32_t t = triangles + 36 * static_cast<uint32_t>(i);
        const uint32_t pa = vertex(m.U16(t)), pb = vertex(m.U16(t + 2)), pc = vertex(m.U16(t + 4));
        const double ax = m.D32(pa), ay = m.D32(pa + 4), az = m.D32(pa + 8);
        const double bx = m.D32(pb), by = m.D32(pb + 4), bz = m.D32(pb + 8);
        const double cx = m.D32(pc), cy = m.D32(pc + 4), cz = m.D32(pc + 8);
        const double nx = (ay - by) * (cz - az) - (az - bz) * (cy - ay);
        const double ny = (az - bz) * (cx - ax) - (ax - bx) * (cz - az);
        const double nz = (ax - bx) * (cy - ay) - (ay - by) * (cx - ax);
        // Open reading: "s = n · n + (constant)": summed x, y, z from the left, then the
        // constant; s rounded to f32 for its bits; r and the face normal's components in double
        // until they are stored in the face-normal array.
        const double r = TableRsqrt(m, F32(((nx * nx + ny * ny) + nz * nz) + m.D32(0x2456ec)));
        const uint32_t fn = normals + 12 * static_cast<uint32_t>(i);
        m.WF32(fn + 0, F32(nx * r));
        m.WF32(fn + 4, F32(ny * r));
        m.WF32(fn + 8, F32(nz * r));
        if ((m.U8(pa + 12) & m.U8(pb + 12) & m.U8(pc + 12)) && (m.U8(t + 21) & 0x80)) continue;
        const uint32_t dflags = m.U32(flags_slot) | m.U32(t + 12);
        if ((dflags & 0x4101) == 0x4000) {
            // Open reading: the dot product of the stored face normal with A's position summed
            // x, y, z from the left.
            const double d = ((m.D32(fn) * ax + m.D32(fn + 4) * ay) + m.D32(fn + 8) * az) * m.D32(view + 32);
            if (!(d < zero)) continue;
        }
        uint32_t key;
        if (owner_differs) {
            key = X87ToInt32((az + bz) + cz);
        } else {
            key = X87ToInt32((Vector3DistSquared(m, pc, key_point) * Vector3DistSquared(m, pb, key_point)) *
                             Vector3DistSquared(m, pa, key_point));
        }
        m.W32(list + 8 * static_cast<uint32_t>(listed), t);
        m.W32(list + 8 * static_cast<uint32_t>(listed) + 4, key);
        ++listed;
    }
    if (listed == 0) {
        release();
        return ActorMeshPath::kTriangles;
    }
    const uint32_t pushb = m.U8(actor + 901);
    const bool push = pushb != 128;
    // Open reading: the push distance is not said to be stored: it stays in double.
    const double distance = pushb * m.D32(0x251b30) - m.D32(0x23fc60);
    if (m.U32(ri + 80) != 0) c.sort_by_key4(m, list, listed);
    const uint32_t textures = m.U32(mesh + 252);
    if (textures > 16) return ActorMeshPath::kAssertion;  // guest_assert_fail, line 723
    const uint32_t last = PrepareMeshTextures(m, c.virtual_call, mesh, actor, textures, w200, w204, ri);
    const uint32_t d = DefaultTexture(m, actor, last, true);
    if (d == 0) {
        release();
        return ActorMeshPath::kTriangles;
    }
    c.virtual_call(m, d, 88, {0x46bb40, w200, w204, 0xFFFFFFFFu, ri});
    const uint32_t lit_flags = c.virtual_call(m, m.U32(0x29b060), 8,
                                              {view, actor, a.args[6], a.args[7], m.U32(actor + 620),
                                               m.U32(actor + 624), m.U32(actor + 628), 0});
    m.W32(flags_slot, m.U32(flags_slot) | lit_flags);
    const uint32_t adjacency = m.U32(mesh + 180), adjacent = m.U32(mesh + 236);
    for (int32_t e = 0; e < listed; ++e) {
        const uint32_t t = m.U32(list + 8 * static_cast<uint32_t>(e));
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t index = m.U16(t + 2 * k), rv = vertex(index);
            if (m.U32(rv + 68) != 0xBF800000u) continue;
            // Open reading: +180 and +236 hold the arrays' addresses; the sum of the face
            // normals, its squared length and u stay in double (only the table's argument is
            // rounded, for its bits); u . position is summed x, y, z from the left.
            const int32_t around = m.S32(adjacency + 8 * index), first = m.S32(adjacency + 8 * index + 4);
            double sx = 0, sy = 0, sz = 0;
            for (int32_t j = 0; j < around; ++j) {
                const uint32_t fn = normals + 12 * m.U32(adjacent + 4 * static_cast<uint32_t>(first + j));
                sx += m.D32(fn);
                sy += m.D32(fn + 4);
                sz += m.D32(fn + 8);
            }
            const double r = TableRsqrt(m, F32((sx * sx + sy * sy) + sz * sz));
            const double ux = sx * r, uy = sy * r, uz = sz * r;
            m.WF32(rv + 52, F32(ux));
            m.WF32(rv + 56, F32(uy));
            m.WF32(rv + 60, F32(uz));
            m.WF32(rv + 64, F32((ux * m.D32(rv) + uy * m.D32(rv + 4)) + uz * m.D32(rv + 8)));
            if (push) {
                m.WF32(rv + 0, F32(m.D32(rv + 0) + ux * distance));
                m.WF32(rv + 4, F32(m.D32(rv + 4) + uy * distance));
                m.WF32(rv + 8, F32(m.D32(rv + 8) + uz * distance));
                GlobalRect46b0e0Apply(m, rv, view);
            }
            LightVertex(m, c.virtual_call, rv, m.U32(flags_slot));
            if (m.U8(rv + 12) == 0) FloatTransformHelper14f470(m, rv, view);
        }
    }
    const uint32_t corners = m.FrameRecord(24);
    for (int32_t e = 0; e < listed; ++e) {
        const uint32_t t = m.U32(list + 8 * static_cast<uint32_t>(e));
        if (m.U32(t + 12) & 1) continue;
        const uint32_t fl = m.U32(t + 12) | m.U32(flags_slot);
        const uint32_t s = m.U32(t + 16);
        if (m.U32(0x46b178 + 4 * s) == 0) return ActorMeshPath::kAssertion;  // guest_assert_fail, line 820
        const uint32_t info = (fl & 0x10) ? 0x46bb40u : 0x46b1c0 + 152 * s;
        m.WF32(0x46b1bc, F32(m.S32(info + 48) * m.D32(info + 40) * m.D32(0x23f7b8)));
        m.WF32(0x46b1b8, F32(m.S32(info + 52) * m.D32(info + 44) * m.D32(0x23f7b8)));
        const bool scale = m.U8(actor + 757) == 5 && m.D32(actor + 852) != m.F64(0x22f438);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t rv = vertex(m.U16(t + 2 * k));
            m.WPointer(corners + 4 * k, rv);
            m.WF32(rv + 104, F32(m.U8(t + 6 + 2 * k) * m.D32(0x46b1bc)));
            m.WF32(rv + 108, F32(m.U8(t + 7 + 2 * k) * m.D32(0x46b1b8)));
            m.WF32(rv + 100, scale ? F32(m.D32(t + 24 + 4 * k) * m.D32(actor + 852)) : m.F32(t + 24 + 4 * k));
        }
        SwapCornersWhenMirrored(m, view, corners);
        c.tessellate(m, TessellateArgs{view, info, tag, corners, fl, 0, 0});
    }
    c.virtual_call(m, m.U32(0x29b060), 32, {m.U32(mesh + 340)});
    ReleaseMeshTextures(m, c.virtual_call, textures, d);
    release();
    return ActorMeshPath::kTriangles;
}

// this-call (Object524; the ten arguments above), ret 40; no result.
inline ModelledCall ModelActorMeshDraw(const ActorMeshDrawArgs& args, const ActorMeshDrawCallees& callees) {
    ModelMemory m;
    ActorMeshDraw(m, args, callees);
    return Finish(m);
}

}  // namespace models
