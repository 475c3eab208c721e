// A model of view_draw_tile_at_point (guest 0x163610) written from its description alone.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

// What the renderer's slot 128 (point projection; this = the renderer object) gives back:
// eax, the x and y it stores, and the word it leaves in the radius argument slot (the
// routine hands it the slot's address; the slot keeps its value unless `radius_word` is set).
struct TileProjection {
    uint32_t eax = 1;
    float x = 0, y = 0;
    std::optional<uint32_t> radius_word;
};

// this-call (renderer; ViewFrame, texture, point, colour, f32 radius, flag, f32 scale), ret 28.
// `entry_esp` is esp at entry (the return address): the radius argument lives at entry_esp + 20.
// `project` stands for the renderer's slot 128 (view_frame_project_point's shape), given the
// call the routine makes.
inline ModelledRun ModelViewDrawTileAtPoint(uint32_t renderer, uint32_t frame, uint32_t texture, uint32_t point,
                                            uint32_t colour, uint32_t radius_bits, uint32_t flag, uint32_t scale_bits,
                                            uint32_t entry_esp,
                                            const std::function<TileProjection(const ModelledCallee&)>& project) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const uint32_t owner = m.U32(frame);
    const double radius = vr::FromBits(radius_bits);
    // Open reading: "depth = (point - view origin) . depth axis - radius": the description
    // gives the dot product without an order; the model adds the x, y and z products in that
    // order (the secondary entry 0x16362a joins "at the subtraction of the origin's z", which
    // the description leaves unplaced within the sum). It names no f32 local for depth: the
    // compare takes it unrounded and it is rounded where it is pushed.
    const double dx = static_cast<double>(m.F32(point)) - m.F32(frame + 52);
    const double dy = static_cast<double>(m.F32(point + 4)) - m.F32(frame + 56);
    const double dz = static_cast<double>(m.F32(point + 8)) - m.F32(frame + 60);
    const double depth = ((dx * m.F32(frame + 88) + dy * m.F32(frame + 92)) + dz * m.F32(frame + 96)) - radius;
    const int32_t mode = vr::S32(m.U32(m.U32(owner + 48) + 2524));
    const bool map_view = mode == 13 || mode == 14 || mode == 15;
    if (depth < radius * ReadGuest<float>(0x2590c4) && !map_view) return run;

    const uint32_t radius_slot = entry_esp + 20;
    ModelledCallee projection{"renderer slot 128", renderer, {frame, point, 0, 0, radius_slot}, {2, 3}};  // &x, &y: locals
    run.calls.push_back(projection);
    const TileProjection answer = project(projection);
    if (answer.radius_word) m.PutU32(radius_slot, *answer.radius_word);
    if (answer.eax == 0) {
        run.eax = 0;
        return run;
    }
    // The radius word after the call: what the projection left in the argument slot.
    const double radius_after = answer.radius_word ? vr::FromBits(*answer.radius_word) : radius;
    const double f = flag != 0 ? radius_after : static_cast<double>(ReadGuest<float>(0x22f1d4));
    const double s = f * vr::FromBits(scale_bits);
    // Open reading: "w = width x s, h = height x s" names no f32 local: w and h enter x - w x c
    // unrounded and are rounded where they are pushed.
    const double w = static_cast<double>(vr::S32(m.U32(texture + 52))) * s;
    const double h = static_cast<double>(vr::S32(m.U32(texture + 56))) * s;
    const double c = ReadGuest<float>(0x22f334);
    run.calls.push_back({"tile interface slot 100",
                         m.U32(owner + 84),
                         {texture, vr::F32Bits(answer.x - w * c), vr::F32Bits(answer.y - h * c), vr::F32Bits(w),
                          vr::F32Bits(h), vr::F32Bits(0.0), vr::F32Bits(depth), m.U32(colour), m.U32(colour + 4),
                          m.U32(colour + 8), m.U32(colour + 12), 0, 0, 0, 0, 0}});
    return run;
}

}  // namespace models::frames_trees
