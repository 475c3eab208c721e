// Models of the float routines of mesh_in_view.cpp written from their descriptions alone:
// the texture coordinate scales, the mesh's local frame, drawing one section (plain and
// sorted far to near) and drawing an actor's mesh in a view with its light cache and baking.
#pragma once
#include <algorithm>
#include <optional>

#include "frames_trees_coords48_unrotate_roll_pitch_yaw_model.h"
#include "frame_from_axis_switch_model.h"
#include "frames_trees_vector3_transform_point_by_coords48_model.h"

namespace models::frames_trees {

// ---- texture_prep_coord_scales (guest 0x166e70) ----

// eax = the TexturePrepRecord; stack (U result address, V result address), removed by the
// caller. su = K / (U scale x base width), sv = K / (V scale x base height), K the f32 at
// 0x22f1d4, the base sizes (record +96, then +4 and +8) converted as unsigned.
inline std::array<float, 2> TexturePrepCoordScales(float u_scale, float v_scale, uint32_t base_width,
                                                   uint32_t base_height) {
    const double k = ReadGuest<float>(0x22f1d4);
    return {static_cast<float>(k / (static_cast<double>(u_scale) * vr::UnsignedAsDouble(base_width))),
            static_cast<float>(k / (static_cast<double>(v_scale) * vr::UnsignedAsDouble(base_height)))};
}
inline ModelledRun ModelTexturePrepCoordScales(uint32_t record, uint32_t u_out, uint32_t v_out) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const uint32_t base = m.U32(record + 96);
    const auto s = TexturePrepCoordScales(m.F32(record + 40), m.F32(record + 44), m.U32(base + 4), m.U32(base + 8));
    m.PutF32(u_out, s[0]);
    m.PutF32(v_out, s[1]);
    return run;
}

// ---- actor_mesh_local_frame (guest 0x166f30) ----

// The frame that takes world points into the mesh's space for the actor (held by the caller).
// `scale_shear_factor` stands for that routine, which frame_from_axis_switch calls.
inline Frame48 ActorMeshLocalFrame(const ModelMemory& m, uint32_t actor, std::vector<ModelledCallee>& calls,
                                   const std::function<double(uint32_t)>& scale_shear_factor) {
    // The routine's locals (the scale record and the frames) live in a host-side memory at
    // addresses 0 .. 67; everything else reads through to guest memory.
    ModelledWrites scratch;
    ModelMemory local{scratch};
    constexpr uint32_t kFrame = 0, kRecord = 48;
    const double scale = m.F32(actor + 824);
    for (uint32_t c = 0; c < 3; ++c) local.PutF32(kRecord + 4 * c, static_cast<float>(scale * m.F32(actor + 828 + 4 * c)));
    local.PutF32(kRecord + 12, 0.0f);
    local.PutU8(kRecord + 16, 0);
    Frame48 f = m.Frame(0x2c51a8);
    for (uint32_t c = 0; c < 3; ++c) f[c] = static_cast<float>(static_cast<double>(f[c]) - m.F32(actor + 840 + 4 * c));
    local.PutFrame(kFrame, f);
    calls.push_back({"frame_from_axis_switch 0x6e090", 0, {0}, {0}});
    ModelFrameFromAxisSwitch(local, calls, kFrame, kRecord, scale_shear_factor);
    calls.push_back({"coords48_unrotate_roll_pitch_yaw 0x1c7f0", 0, {actor + 632}});
    Frame48 r = Coords48UnrotateRollPitchYaw(
        m, local.Frame(kFrame), {m.U32(actor + 632), m.U32(actor + 636), m.U32(actor + 640)});
    for (uint32_t c = 0; c < 3; ++c) r[c] = static_cast<float>(static_cast<double>(r[c]) + m.F32(actor + 620 + 4 * c));
    return r;
}

// this-call (MeshObject, not read; out frame, actor), ret 8; eax = the out address.
inline ModelledRun ModelActorMeshLocalFrame(uint32_t out, uint32_t actor,
                                            const std::function<double(uint32_t)>& scale_shear_factor = {}) {
    ModelledRun run;
    ModelMemory m{run.writes};
    m.PutFrame(out, ActorMeshLocalFrame(m, actor, run.calls, scale_shear_factor));
    run.eax = out;
    return run;
}

// ---- mesh_section_draw (guest 0x1672f0) and mesh_section_draw_sorted (guest 0x1677a0) ----

// What the texture's slot 88 leaves in the first-stage TexturePrepRecord (a local of the
// routine) that texture_prep_coord_scales reads: U and V scale (+40, +44) and the base width
// and height (+96, then +4 and +8).
struct PrepRecordValues {
    float u_scale = 1, v_scale = 1;
    uint32_t base_width = 1, base_height = 1;
};

struct MeshSectionRun : ModelledRun {
    // The Matrix4 handed to render slot 344 with the pan (16 f32 words), when one is built.
    std::optional<std::array<uint32_t, 16>> texture_matrix;
    bool second_stage_in_table = false;  // word 1 of the stage table is the second-stage record
};

namespace vr {
// The panning matrix of mesh_section_draw's step 4 (first case): identity rows through
// matrix4_from_rows, then row 2 column 0 = su x pu and column 1 = sv x pv.
inline std::array<uint32_t, 16> PanMatrix(const ModelMemory& m, std::vector<ModelledCallee>& calls, uint32_t frame,
                                          uint32_t section_flags, uint32_t actor, const PrepRecordValues& prep) {
    std::array<uint32_t, 16> matrix{};
    // Open reading: the identity rows and the speeds of an actor without +540 are the
    // numbers the description gives (1.0 and 0.0), not image constants.
    for (int k = 0; k < 4; ++k) matrix[5 * k] = 0x3F800000u;
    calls.push_back({"matrix4_from_rows 0x2de20", 0, std::vector<uint32_t>(matrix.begin(), matrix.end()), {}});
    const uint32_t pan = m.U32(actor + 540);
    auto speed = [&](uint32_t off) { return pan != 0 ? static_cast<double>(m.F32(pan + off)) : 1.0; };
    auto pan_value = [&](uint32_t bit, uint32_t off) {
        if ((section_flags & bit) == 0) return 0.0;
        calls.push_back({"checked_member_cast 0x5bb00", m.U32(frame + 4), {}});
        const double time = m.F32(m.U32(m.U32(m.U32(frame + 4) + 40)) + 1496);
        // Open reading: pu and pv name no f32 locals: they enter su x pu unrounded.
        const uint32_t i = GuestFtol((speed(off) * time) * ReadGuest<float>(0x25ad90));
        return static_cast<double>(i & 0x3FFFF) * ReadGuest<float>(0x23f7b8);
    };
    const double pu = pan_value(0x200, 1232), pv = pan_value(0x400, 1236);
    calls.push_back({"texture_prep_coord_scales 0x166e70", 0, {0, 0}, {0, 1}});
    const auto s = TexturePrepCoordScales(prep.u_scale, prep.v_scale, prep.base_width, prep.base_height);
    matrix[8] = F32Bits(s[0] * pu);
    matrix[9] = F32Bits(s[1] * pv);
    return matrix;
}
// The texture a section draws with (step 1): its current frame after the update, or the
// world actor's default texture when the section has none.
inline uint32_t SectionTexture(const ModelMemory& m, std::vector<ModelledCallee>& calls, uint32_t frame,
                               uint32_t section) {
    const uint32_t owner = m.U32(frame);
    uint32_t t = m.U32(section + 4);
    if (t != 0) {
        calls.push_back({"texture slot 124", t, {m.U32(owner + 200), m.U32(owner + 204)}});
        if (m.U32(t + 156) != 0) t = m.U32(t + 156);
    }
    if (t == 0) {
        calls.push_back({"checked_member_cast 0x5bb00", m.U32(frame + 4), {}});
        t = m.U32(m.U32(m.U32(m.U32(frame + 4) + 40)) + 1652);
    }
    return t;
}
inline ModelledCallee Prepare(const ModelMemory& m, uint32_t frame, uint32_t texture) {
    const uint32_t owner = m.U32(frame);
    return {"texture slot 88", texture, {0, m.U32(owner + 200), m.U32(owner + 204), 0xFFFFFFFFu, m.U32(owner + 92)}, {0}};
}
inline std::vector<uint32_t> FourWords(const ModelMemory& m, uint32_t a) {
    return {m.U32(a), m.U32(a + 4), m.U32(a + 8), m.U32(a + 12)};
}
const std::vector<uint32_t> kWhite = {0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u};
}  // namespace vr

// EBX = the section; stack (renderer, ViewFrame, colour C address, flag word F, light vector
// x, y, z, actor), removed by the caller.
inline MeshSectionRun ModelMeshSectionDraw(uint32_t section, uint32_t frame, uint32_t colour, uint32_t flags,
                                           uint32_t actor, const PrepRecordValues& prep = {}) {
    MeshSectionRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    const uint32_t ri = m.U32(m.U32(frame) + 92), sflags = m.U32(section + 8);
    const uint32_t t = vr::SectionTexture(m, calls, frame, section);
    const bool switch_on = m.U32(0x2c512c) != 0;
    const uint32_t t96 = m.U32(t + 96), t88 = m.U32(t + 88);
    run.second_stage_in_table = !(switch_on || (t96 == 0 && t88 == 0));
    calls.push_back(vr::Prepare(m, frame, t));
    if (t96 == 0 && t88 == 0) {
        if (sflags & 0x600) {
            run.texture_matrix = vr::PanMatrix(m, calls, frame, sflags, actor, prep);
            calls.push_back({"render interface slot 344", ri, {0, 0, 0, 0xFFFFFFFFu}, {1}});
        }
    } else {
        calls.push_back(vr::Prepare(m, frame, t96 == 0 ? t88 : t96));
    }
    if (sflags & 0x400000) calls.push_back({"render interface slot 348", ri, vr::kWhite});
    const uint32_t d = (t96 != 0 && !switch_on) ? (sflags | flags | 0x10) : t88 != 0 ? (sflags | flags | 0x2000) : (sflags | flags);
    calls.push_back({"render interface slot 392",
                     ri,
                     {m.U32(section) != 0 ? 1u : 0u, 0, d, m.U16(section + 16), m.U16(section + 18), m.U16(section + 12),
                      m.U16(section + 14), 11, 11, 17},
                     {1}});
    if (sflags & 0x400000) calls.push_back({"render interface slot 348", ri, vr::FourWords(m, colour)});
    calls.push_back({"texture slot 92", t, {0}, {0}});
    if (t96 == 0) {
        if (t88 != 0)
            calls.push_back({"texture slot 92", t88, {0}, {0}});
        else if (sflags & 0x600)
            calls.push_back({"render interface slot 344", ri, {0, 0, 0, 0xFFFFFFFFu}});
    } else {
        calls.push_back({"texture slot 92", t96, {0}, {0}});
        calls.push_back({"render interface slot 344", ri, {1, 0, 0, 0xFFFFFFFFu}});
    }
    return run;
}

struct SortedSectionInputs {
    PrepRecordValues prep;
    uint32_t block = 0;  // what the allocator's allocate slot returns for the triangle records
    // The shared index object's first use: object_allocate's answer, and the class record
    // class_register_object56_d returns when the class global 0x448c4c is 0.
    uint32_t allocated_index_object = 0;
    uint32_t registered_object56_d_class = 0;
    // dyn_array_realloc on the index object's array: the data address it leaves at +44 for a
    // new max (the model moves the elements there, as the reallocation keeps them).
    std::function<uint32_t(uint32_t array, uint32_t new_max)> realloc_data;
    // records12_sort_by_key_desc: the order it leaves the records in (indices of the records
    // before the sort); empty: the keys in falling order (by the sign of their wrapping
    // difference), equal keys in their first order, which the description does not promise:
    // a test with equal keys gives the order its sort leaves.
    std::function<std::vector<uint32_t>(const std::vector<int32_t>& keys)> sorted_order;
    uint16_t control_word = 0x37F;
};

// Stack (renderer, ViewFrame, viewpoint x, y, z, MeshObject, section, colour C address, flag
// word F, light vector x, y, z, actor), removed by the caller.
inline MeshSectionRun ModelMeshSectionDrawSorted(uint32_t frame, const Vec3& viewpoint, uint32_t mesh, uint32_t section,
                                                 uint32_t colour, uint32_t flags, uint32_t actor,
                                                 const SortedSectionInputs& in) {
    MeshSectionRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    const uint32_t ri = m.U32(m.U32(frame) + 92), sflags = m.U32(section + 8);
    const uint32_t t = vr::SectionTexture(m, calls, frame, section);
    const uint32_t t96 = m.U32(t + 96);
    run.second_stage_in_table = t96 != 0;
    calls.push_back(vr::Prepare(m, frame, t));
    if (t96 == 0) {
        if (sflags & 0x2600) {
            run.texture_matrix = vr::PanMatrix(m, calls, frame, sflags, actor, in.prep);
            calls.push_back({"render interface slot 344", ri, {0, 0, 0, 0xFFFFFFFFu}, {1}});
        }
    } else {
        calls.push_back(vr::Prepare(m, frame, t96));
    }
    if (sflags & 0x400000) calls.push_back({"render interface slot 348", ri, vr::kWhite});
    const uint32_t n = m.U16(section + 14);
    const uint32_t allocator = m.U32(0x2961a0);
    calls.push_back({"allocator slot 0", allocator, {12 * n, 0x2295b8}});
    const uint32_t block = in.block;
    const uint32_t indices = m.U32(m.U32(mesh + 88) + 44) + 2 * m.U16(section + 12);
    const uint32_t vertices = m.U32(m.U32(mesh + 84) + 60);
    auto distance = [&](uint32_t vertex) {
        // Open reading: "the squared distance from the viewpoint to the position": the
        // differences (position - viewpoint) squared and added x, y, z in that order.
        const uint32_t p = vertices + 44 * vertex;
        const double dx = static_cast<double>(m.F32(p)) - viewpoint[0];
        const double dy = static_cast<double>(m.F32(p + 4)) - viewpoint[1];
        const double dz = static_cast<double>(m.F32(p + 8)) - viewpoint[2];
        return (dx * dx + dy * dy) + dz * dz;
    };
    std::vector<std::array<uint16_t, 3>> tri(n);
    std::vector<int32_t> keys(n);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < 3; ++k) tri[i][k] = m.U16(indices + 6 * i + 2 * k);
        const double d0 = distance(tri[i][0]), d1 = distance(tri[i][1]), d2 = distance(tri[i][2]);
        double least = d1 > d2 ? d2 : d1;
        // Judged (model fault): "then d0 when d0 is not greater than m, else m": not greater
        // includes an unordered pair, so a NaN d0 is taken (d0 <= m would keep m).
        least = !(d0 > least) ? d0 : least;
        keys[i] = vr::S32(vr::X87ToInt32(least, in.control_word));
        for (uint32_t k = 0; k < 3; ++k) m.PutU16(block + 12 * i + 2 * k, tri[i][k]);
        m.PutU32(block + 12 * i + 8, static_cast<uint32_t>(keys[i]));
    }
    calls.push_back({"records12_sort_by_key_desc 0x167090", 0, {block, n}});
    std::vector<uint32_t> order;
    if (in.sorted_order) {
        order = in.sorted_order(keys);
    } else {
        order.resize(n);
        for (uint32_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return vr::S32(static_cast<uint32_t>(keys[a]) - static_cast<uint32_t>(keys[b])) > 0;
        });
    }
    // The sort moves whole records: the block holds them in the new order.
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < 3; ++k) m.PutU16(block + 12 * i + 2 * k, tri[order[i]][k]);
        m.PutU16(block + 12 * i + 6, ReadGuestU16(block + 12 * order[i] + 6));
        m.PutU32(block + 12 * i + 8, static_cast<uint32_t>(keys[order[i]]));
    }
    if (m.U32(0x4776e8) == 0) {
        if (m.U32(0x448c4c) == 0) {
            calls.push_back({"class_register_object56_d 0xe8da0", 0, {0x230498}});
            m.PutU32(0x448c4c, in.registered_object56_d_class);
            calls.push_back({"class_link_object56_d 0xe5dd0", 0, {}});
        }
        calls.push_back({"object_allocate 0x3e480", 0, {m.U32(0x448c4c), mesh, 0, 0, 0, m.U32(0x296194), 0}});
        const uint32_t x = in.allocated_index_object;
        if (x != 0) {
            calls.push_back({"object_base_construct 0x36b00", x, {}});
            m.PutU32(x, 0x24e728);
            m.PutU32(x + 44, 0);
            m.PutU32(x + 48, 0);
            m.PutU32(x + 52, 0);
        }
        m.PutU32(0x4776e8, x);
    }
    const uint32_t x = m.U32(0x4776e8);
    const uint32_t old_count = m.U32(x + 48), count = old_count + 3 * n;
    m.PutU32(x + 48, count);
    if (vr::S32(count) > vr::S32(m.U32(x + 52))) {
        m.PutU32(x + 52, count);
        calls.push_back({"dyn_array_realloc 0x30330", x + 44, {2}});
        const uint32_t old = m.U32(x + 44), fresh = in.realloc_data(x + 44, count);
        m.PutU32(x + 44, fresh);
        if (fresh != old) m.Move(fresh, old, 2 * old_count);
    }
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < 3; ++k) m.PutU16(m.U32(x + 44) + 2 * (3 * i + k), tri[order[i]][k]);
    calls.push_back({"allocator slot 8", allocator, {block}});
    calls.push_back({"render interface slot 380", ri, {x}});
    const uint32_t d = sflags | flags | (t96 != 0 ? 0x10u : 0u);
    calls.push_back({"render interface slot 392", ri, {0, 0, d, 0, 0, 0, n, 11, 11, 17}, {1}});
    m.PutU32(x + 48, 0);
    m.PutU32(x + 52, 0);
    calls.push_back({"dyn_array_realloc 0x30330", x + 44, {2}});
    m.PutU32(x + 44, in.realloc_data(x + 44, 0));
    calls.push_back({"render interface slot 380", ri, {m.U32(mesh + 88)}});
    if (sflags & 0x400000) calls.push_back({"render interface slot 348", ri, vr::FourWords(m, colour)});
    calls.push_back({"texture slot 92", t, {0}, {0}});
    if (t96 != 0) {
        calls.push_back({"texture slot 92", t96, {0}, {0}});
        calls.push_back({"render interface slot 344", ri, {1, 0, 0, 0xFFFFFFFFu}});
    } else if (sflags & 0x600) {
        calls.push_back({"render interface slot 344", ri, {0, 0, 0, 0xFFFFFFFFu}});
    }
    return run;
}

// ---- actor_mesh_draw_in_view (guest 0x167de0) ----

struct ActorMeshDrawInputs {
    uint32_t entry_esp = 0;  // esp at entry (the return address): the flag word F is at entry_esp + 36
    Frame48 placement{};     // what mesh_placement_frame (guest 0xfc970) writes into P
    std::function<double(uint32_t)> scale_shear_factor;  // for actor_mesh_local_frame's frame_from_axis_switch
    uint32_t mode_1_or_13_to_15 = 0;                     // view_owner_mode_1_or_13_to_15's answer
    std::array<uint32_t, 7> listed_box{};                // what vector_list_build writes into the box (28 bytes)
    std::array<uint32_t, 4> sphere{};                    // what sphere_from_points writes (centre x, y, z, radius)
    uint32_t sphere_test_flags = 0;                      // LightingService slot 8's answer
    // LightingService slot 44: the count it returns, the colour C it writes and the records it
    // writes into the gathered list (13 words each).
    uint32_t gathered_count = 0;
    std::array<uint32_t, 4> gathered_colour{};
    std::vector<std::array<uint32_t, 13>> gathered;
    // dyn_array_realloc (guest 0x30330): the data address it leaves for an array (the actor's
    // light array, element size 52, or the local colour array C, element size 4) at a new
    // max; the model moves the elements there, as the reallocation keeps them.
    std::function<uint32_t(uint32_t array, uint32_t element_size, uint32_t new_max)> realloc_data;
    // LightingService slot 52: the address of the 4-byte colour it returns for a vertex.
    std::function<uint32_t(const ModelledCallee&)> vertex_light;
    CalleeEffectsFn effects;  // the render interface's and the lighting service's other slots
};

struct ActorMeshDrawRun : ModelledRun {
    std::array<uint32_t, 4> actor_colour{};  // the colour of the record handed to render slot 352 (index -1)
};

// this-call (renderer; ViewFrame, actor, actor word, three words not read, two words for
// LightingService slot 8, flag word F), ret 36.
inline ActorMeshDrawRun ModelActorMeshDrawInView(uint32_t renderer, uint32_t frame, uint32_t actor, uint32_t arg3,
                                                 uint32_t arg7, uint32_t arg8, uint32_t f_word,
                                                 const ActorMeshDrawInputs& in) {
    ActorMeshDrawRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    auto call = [&](ModelledCallee c) { vr::Call(m, calls, in.effects, std::move(c)); };
    const uint32_t owner = m.U32(frame), ri = m.U32(owner + 92), mesh = m.U32(actor + 776);
    const uint32_t lighting = m.U32(0x29b060), f_slot = in.entry_esp + 36;
    uint32_t f = f_word;
    const Frame48& p = in.placement;
    calls.push_back({"mesh_placement_frame 0xfc970", mesh, {0, actor}, {0}});
    calls.push_back({"actor_mesh_local_frame 0x166f30", mesh, {0, actor}, {0}});
    const Frame48 q = ActorMeshLocalFrame(m, actor, calls, in.scale_shear_factor);
    call({"render interface slot 340", ri, {frame, 0}, {1}});
    call({"render interface slot 372", ri, {m.U32(mesh + 84)}});
    calls.push_back({"view_owner_mode_1_or_13_to_15 0x84160", owner, {}});
    if (in.mode_1_or_13_to_15 != 0 && m.U32(mesh + 116) != 0) {
        call({"render interface slot 380", ri, {m.U32(mesh + 116)}});
        call({"render interface slot 356", ri, {1}});
        call({"render interface slot 348", ri, {0, 0x3F800000u, 0x3F800000u, 0x3F800000u}});
        const uint32_t vc = m.U32(m.U32(mesh + 84) + 64), c = m.U32(m.U32(mesh + 116) + 48);
        call({"render interface slot 392",
              ri,
              {3, 0, f | 0x40000000u, 0, vc - 1, 0, static_cast<uint32_t>(vr::S32(c) / 2), 11, 11, 17}});
        call({"render interface slot 356", ri, {0}});
        call({"render interface slot 340", ri, {frame, 0x2c51a8}});
        return run;
    }
    // Open reading: the squared distance of step 5 is the differences (viewpoint - location)
    // squared and added x, y, z in that order, unrounded.
    double dist2 = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        const double d = static_cast<double>(m.F32(frame + 52 + 4 * c)) - m.F32(actor + 620 + 4 * c);
        dist2 = c == 0 ? d * d : dist2 + d * d;
    }
    const bool near_view = dist2 < ReadGuest<float>(0x25e4cc);
    const bool rebuild = ((m.U32(actor + 392) & 0x200) == 0 && (m.U8(actor + 40) & 1) == 0) || m.U32(actor + 932) == 0;
    bool relight_needed = false, sphere_tested = false, cache_valid = true;
    // Open reading: "a scale value s = 1.0" is the number the description gives.
    const double s = 1.0;
    auto realloc_array = [&](uint32_t array, uint32_t element_size, uint32_t new_max, uint32_t keep_elements) {
        calls.push_back({"dyn_array_realloc 0x30330", array, {element_size}});
        const uint32_t old = m.U32(array), fresh = in.realloc_data(array, element_size, new_max);
        m.PutU32(array, fresh);
        if (fresh != old && fresh != 0 && keep_elements != 0) m.Move(fresh, old, element_size * keep_elements);
    };
    if (rebuild) {
        m.PutU32(actor + 932, 0);
        m.PutU32(actor + 936, 0);
        realloc_array(actor + 928, 52, 0, 0);
        std::array<uint32_t, 24> saved{};
        for (uint32_t k = 0; k < 24; ++k) saved[k] = m.U32(frame + 52 + 4 * k);
        for (uint32_t k = 0; k < 24; ++k) m.PutU32(frame + 52 + 4 * k, m.U32(0x2c51a8 + 4 * (k % 12)));
        if ((m.U8(actor + 40) & 1) == 0) calls.push_back({"vector_list_build 0x60f10", mesh + 40, {0, 0}, {0, 1}});
        calls.push_back({"sphere_from_points 0x2f2d0", 0, {0, 2}, {0, 1}});
        if (m.U32(mesh + 168) == 0 && (m.U32(actor + 916) & 0x400) != 0) {
            f |= 0x400000;
        } else {
            call({"lighting slot 8", lighting, {frame, arg3, arg7, arg8, in.sphere[0], in.sphere[1], in.sphere[2], in.sphere[3]}});
            f |= in.sphere_test_flags;
            sphere_tested = true;
        }
        f &= ~0x02000000u;
        for (uint32_t k = 0; k < 24; ++k) m.PutU32(frame + 52 + 4 * k, saved[k]);
    }
    std::array<uint32_t, 4> colour{};
    uint32_t n = 0;
    const bool special = m.U32(0x2c512c) != 0 && (m.U8(actor + 748) & 8) != 0;
    if (special) {
        const double t = s * ReadGuest<float>(0x2501a0);
        // Open reading: 0.4 is the number the description gives, as an f32.
        colour = {vr::F32Bits(t), vr::F32Bits(t + ReadGuest<float>(0x2520a0)), vr::F32Bits(t), vr::Bits(0.4f)};
    } else if (f & 0x400000) {
        const bool lit_mode = vr::S32(m.U32(m.U32(owner + 48) + 2524)) == 5;
        colour = lit_mode ? std::array<uint32_t, 4>{0x3F800000u, 0, 0, 0x3F800000u}
                          : std::array<uint32_t, 4>{vr::F32Bits(s), vr::F32Bits(s), vr::F32Bits(s), 0x3F800000u};
    } else {
        call({"lighting slot 44", lighting, {0, 8, 0, rebuild ? 1u : 0u, m.U32(actor + 932), arg3, frame}, {0, 2}});
        n = in.gathered_count;
        colour = in.gathered_colour;
    }
    call({"render interface slot 348", ri, {colour[0], colour[1], colour[2], colour[3]}});
    const double byte_scale = ReadGuest<double>(0x25c0f0);
    const uint32_t colour_bytes[4] = {910, 909, 908, 911};
    for (int k = 0; k < 4; ++k) run.actor_colour[k] = vr::F32Bits(m.U8(actor + colour_bytes[k]) * byte_scale);
    call({"render interface slot 352", ri, {0xFFFFFFFFu, 0}, {1}});

    const uint32_t slots = m.U32(mesh + 104), slot_count = m.U32(mesh + 108);
    std::array<int, 8> matched;
    matched.fill(-1);
    if (rebuild) {
        for (uint32_t k = 0; k < 3 && cache_valid; ++k) cache_valid = m.F32(mesh + 120 + 4 * k) == p[k];
        for (uint32_t axis = 1; axis < 4 && cache_valid; ++axis) {
            calls.push_back({"float_pair_compare 0x51c40", mesh + 120 + 12 * axis, {0}, {0}});
            for (uint32_t k = 0; k < 3 && cache_valid; ++k)
                cache_valid = m.F32(mesh + 120 + 12 * axis + 4 * k) == p[3 * axis + k];
        }
        std::array<bool, 8> used{};
        for (uint32_t sl = 0; vr::S32(sl) < vr::S32(slot_count) && sl < 8; ++sl) {
            const uint32_t slot = slots + 20 * sl;
            for (uint32_t g = 0; g < n; ++g)
                if (cache_valid && m.U32(slot) == in.gathered[g][0] && in.gathered[g][12] == 0) {
                    matched[sl] = static_cast<int>(g);
                    used[g] = true;
                    break;
                }
            const uint32_t baked = m.U32(slot + 16);
            if ((matched[sl] < 0 && baked != 0) || (matched[sl] >= 0 && (baked == 0 || in.gathered[matched[sl]][11] != 0)))
                relight_needed = true;
        }
        for (uint32_t g = 0; g < n; ++g) {
            if (used[g]) continue;
            const uint32_t index = m.U32(actor + 932), count = index + 1;
            m.PutU32(actor + 932, count);
            if (vr::S32(count) > vr::S32(m.U32(actor + 936))) {
                const uint32_t max = count + static_cast<uint32_t>(vr::S32(3 * count) / 8) + 32;
                m.PutU32(actor + 936, max);
                realloc_array(actor + 928, 52, max, index);
            }
            for (uint32_t w = 0; w < 13; ++w) m.PutU32(m.U32(actor + 928) + 52 * index + 4 * w, in.gathered[g][w]);
        }
        if (m.U32(actor + 932) != m.U32(actor + 936)) {
            m.PutU32(actor + 936, m.U32(actor + 932));
            realloc_array(actor + 928, 52, m.U32(actor + 932), m.U32(actor + 932));
        }
    }
    uint32_t lights = n;
    if (!special) {
        lights = m.U32(actor + 932);
        for (uint32_t k = 0; k < lights; ++k) call({"render interface slot 352", ri, {k, m.U32(actor + 928) + 52 * k}});
    }
    if (relight_needed || m.U32(mesh + 168) != 0) {
        const uint32_t vobj = m.U32(mesh + 84), vcount = m.U32(vobj + 64), vdata = m.U32(vobj + 60);
        // The local colour array C {data, count, max} lives in the routine's frame (the
        // reallocation stand-in is given the array address 0 for it); its data comes from the
        // reallocation and is cleared with mem_set.
        uint32_t c_data = 0;
        if (vr::S32(vcount) > 0) {
            calls.push_back({"dyn_array_realloc 0x30330", 0, {4}, {}});
            c_data = in.realloc_data(0, 4, vcount + static_cast<uint32_t>(vr::S32(3 * vcount) / 8) + 32);
        }
        for (uint32_t v = 0; v < vcount; ++v) m.PutU32(c_data + 4 * v, 0);
        const double k = static_cast<double>(ReadGuest<float>(0x22f1d4)) / m.F32(actor + 824);
        for (uint32_t sl = 0; vr::S32(sl) < vr::S32(slot_count) && sl <= 7; ++sl) {
            const uint32_t slot = slots + 20 * sl;
            if (cache_valid && matched[sl] >= 0) {
                const uint32_t mask = m.U32(slot + 4);
                for (uint32_t v = 0; v < vcount; ++v) {
                    if (((m.U8(mask + v / 8) >> (v % 8)) & 1) == 0) continue;
                    const uint32_t mv = vdata + 44 * v;
                    float nq[3], qq[3];
                    // Open reading: "N = (normal . X axis of P, ...) x k": each dot product (x,
                    // y, z in order) times k; N and Q are the f32 arguments of slot 52.
                    for (int a = 0; a < 3; ++a) {
                        const uint32_t ax = 3 + 3 * a;
                        nq[a] = static_cast<float>(((static_cast<double>(m.F32(mv + 12)) * p[ax] +
                                                     static_cast<double>(m.F32(mv + 16)) * p[ax + 1]) +
                                                    static_cast<double>(m.F32(mv + 20)) * p[ax + 2]) *
                                                   k);
                    }
                    const Vec3 pos = TransformPointByCoords48(p, m.V3(mv));
                    for (int a = 0; a < 3; ++a) qq[a] = pos[a];
                    ModelledCallee light{"lighting slot 52",
                                         lighting,
                                         {0, vr::Bits(qq[0]), vr::Bits(qq[1]), vr::Bits(qq[2]), vr::Bits(nq[0]),
                                          vr::Bits(nq[1]), vr::Bits(nq[2]), 0},
                                         {0, 7}};  // the scratch cell; the light index (left to the implementer)
                    calls.push_back(light);
                    const uint32_t lit = in.vertex_light(light);
                    uint32_t word = m.U32(c_data + 4 * v);
                    for (uint32_t b = 0; b < 3; ++b) {
                        const uint32_t sum = ((word >> (8 * b)) & 0xFF) + m.U8(lit + b);
                        word = (word & ~(0xFFu << (8 * b))) | (std::min<uint32_t>(255, sum) << (8 * b));
                    }
                    m.PutU32(c_data + 4 * v, word);
                }
                m.PutU32(slot + 16, 1);
            } else {
                m.PutU32(slot + 16, 0);
            }
        }
        for (uint32_t v = 0; v < vcount; ++v) m.PutU32(vdata + 44 * v + 24, m.U32(c_data + 4 * v));
        if (vcount != 0) m.PutU32(vobj + 40, m.U32(vobj + 40) + 1);
        m.PutU32(mesh + 168, 0);
        calls.push_back({"dyn_array_destroy_elem4_c 0x966f0", 0, {}});
    }
    Vec3 light_vector{1.0f, 0.0f, 0.0f};
    if (lights != 0) {
        const uint32_t light_actor = m.U32(m.U32(actor + 928));
        for (uint32_t c = 0; c < 3; ++c)
            light_vector[c] = static_cast<float>(static_cast<double>(m.F32(actor + 620 + 4 * c)) - m.F32(light_actor + 620 + 4 * c));
    }
    if (sphere_tested) call({"lighting slot 32", lighting, {0}});
    const bool lit = (m.U32(actor + 916) & 0x400) == 0;
    if (lit) call({"render interface slot 356", ri, {1}});
    call({"render interface slot 384", ri, {m.U32(mesh + 88)}});
    const uint32_t sections = m.U32(mesh + 92), section_count = m.U32(mesh + 96);
    auto plain = [&](uint32_t section) {
        calls.push_back({"mesh_section_draw 0x1672f0 (ebx = section " + std::to_string(section) + ")",
                         0,
                         {renderer, frame, 0, f, vr::Bits(light_vector[0]), vr::Bits(light_vector[1]),
                          vr::Bits(light_vector[2]), actor},
                         {2}});
    };
    for (uint32_t i = 0; vr::S32(i) < vr::S32(section_count); ++i)
        if ((m.U32(sections + 20 * i + 8) & 0x20045) == 0) plain(sections + 20 * i);
    // Open reading: "W = (viewpoint - origin of Q) dotted with the X, Y and Z axes of Q": each
    // dot product added x, y, z in that order; W is one of the f32 working values.
    const Vec3 w = TransformPointByCoords48(q, m.V3(frame + 52));
    for (uint32_t i = 0; vr::S32(i) < vr::S32(section_count); ++i) {
        const uint32_t section = sections + 20 * i;
        if ((m.U32(section + 8) & 0x20045) == 0) continue;
        if (!near_view || m.U32(section) != 0)
            plain(section);
        else
            calls.push_back({"mesh_section_draw_sorted 0x1677a0",
                             0,
                             {renderer, frame, vr::Bits(w[0]), vr::Bits(w[1]), vr::Bits(w[2]), mesh, section, 0, f,
                              vr::Bits(light_vector[0]), vr::Bits(light_vector[1]), vr::Bits(light_vector[2]), actor},
                             {7}});
    }
    for (uint32_t i = 0; i < lights; ++i) call({"render interface slot 352", ri, {i, 0}});
    call({"render interface slot 348", ri, {0, 0, 0, 0}});
    if (lit) call({"render interface slot 356", ri, {0}});
    call({"render interface slot 340", ri, {frame, 0x2c51a8}});
    if (in.entry_esp != 0) m.PutU32(f_slot, f);
    return run;
}

}  // namespace models::frames_trees
