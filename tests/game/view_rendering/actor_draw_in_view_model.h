// Models of the float arithmetic of actor_draw_in_view (guest 0x1655e0), written from its
// description alone: the sprite path (frame choice, colour, size and place of the tile) and
// the size of an item sprite. The draw flag word (actor_poly_flags, no float arithmetic) is
// here because the sprite's flags include it. The rest of the routine (the value-stack
// notices, the model, item-model, mesh and kind-13 paths) hands on words without float
// arithmetic of its own.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "actor_grid_model_helpers.h"
#include "object_float_update_480_model.h"
#include "vec_float_helper_146f00_model.h"

namespace models {

// actor_poly_flags (guest 0x163570): the actor in eax, one stack argument (the ViewFrame);
// eax = the draw flag word.
inline uint32_t ModelActorPolyFlagsWord(const ModelMemory& m, uint32_t actor, uint32_t view_frame) {
    const uint8_t style = m.U8(actor + 757);
    const uint32_t w = m.U32(actor + 916);
    uint32_t flags;
    if (style == 2) flags = 0x2;
    else if (style == 3) flags = 0x4;
    else if (style == 5) flags = 0x20000;
    else {
        const uint32_t owner = m.U32(actor + 460);
        const bool bit2 = (m.U8(actor + 916) & 4) != 0 || (owner != 0 && (m.U8(owner + 916) & 4) != 0);
        flags = bit2 ? 0x4 : (style == 4 ? 0x40 : 0);
    }
    if (w & 0x8) flags |= 0x800;
    if (w & 0x40) flags |= 0x10;
    if ((w & 0x80) == 0) flags |= 0x4000;
    if (w & 1) {
        flags |= 0x400000;
    } else {
        const uint32_t owner = m.U32(view_frame);
        if (m.S32(m.U32(owner + 48) + 2524) != 5 || m.U32(m.U32(owner + 24) + 72) != 0) flags |= 0x400000;
    }
    return flags;
}
inline ModelledCall ModelActorPolyFlags(uint32_t actor, uint32_t view_frame) {
    ModelMemory m;
    m.out.eax = ModelActorPolyFlagsWord(m, actor, view_frame);
    return m.out;
}

// The sprite path of actor_draw_in_view (S1-S9) for the record's actor (record +232):
// the frame words it changes (and restores), and the tile it draws.
struct ActorSpriteModel {
    ModelledCall call;  // the detached frame's +152 and +156, restored at the end
    uint32_t frame = 0;  // D, the frame chosen
    bool detached = false;
    // Tile interface (ViewOwner +84) slot 100: (texture, x, y, W, H, record +16, record +8,
    // the colour as four f32 by value, sixteen zero bytes, the flag word).
    struct Tile {
        uint32_t texture;
        float x, y, w, h;
        uint32_t word, depth;
        std::array<float, 4> colour;
        uint32_t flags;
    } tile{};
};

struct ActorSpriteInputs {
    // D's update slot (offset 124) runs with the frame's +156 at 0 when D is detached: this
    // answers the +156 it leaves (the texture then drawn when not 0). Without it the slot
    // leaves +156 as it found it.
    std::function<uint32_t(uint32_t frame)> current_frame_after_update;
    // The actor's draw flag word F (actor_poly_flags of the actor); without it the model
    // computes it from the actor's fields.
    std::function<uint32_t()> poly_flags;
    // The rounding field of the x87 control word (bits 10-11) the call runs under: step 3
    // rounds "with the current rounding mode".
    int rounding = 0;
};

// Frames of a sprite texture: 1 plus the steps along +152 from T until the chain returns to T
// or ends at 0.
inline int32_t ModelSpriteFrameCount(const ModelMemory& m, uint32_t t) {
    int32_t n = 1;
    for (uint32_t p = m.U32(t + 152); p != 0 && p != t; p = m.U32(p + 152)) ++n;
    return n;
}

inline ActorSpriteModel ModelActorDrawInViewSprite(uint32_t view_frame, uint32_t record, const ActorSpriteInputs& in = {}) {
    ModelMemory m;
    ActorSpriteModel r;
    const uint32_t actor = m.U32(record + 232);
    const uint32_t owner = m.U32(view_frame);
    const uint32_t t = m.U32(actor + 764);
    // S1: the base colour, then alpha 1.0 (single-precision values the routine writes itself).
    const uint32_t linked = m.U32(actor + 752) != 0 ? m.U32(actor + 752) : actor;  // actor_link752_or_self
    std::array<float, 4> c = (m.U32(kSwitchWord) != 0 && (m.U8(linked + 748) & 8) != 0)
                                 ? std::array<float, 4>{0.5f, 0.9f, 0.5f, 1.0f}
                                 : std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
    // S2: the brightness.
    const float g = m.F32(actor + 852);
    const double reference = m.F64(0x22f438);
    if (static_cast<double>(g) != reference) {
        c = ModelVecFloatHelper146f00(c, g);
        for (int i = 0; i < 3; ++i)
            if (static_cast<double>(c[i]) > reference) c[i] = 1.0f;
        c[3] = static_cast<double>(g) > reference ? 1.0f : g;
    }
    // S3/S4: the frame.
    const uint8_t kind = m.U8(actor + 756);
    uint32_t d = t;
    auto advance = [&](int32_t steps) {
        for (int32_t k = 0; k < steps; ++k) d = m.U32(d + 152);
    };
    const bool animated = m.Fld(actor + 300) > m.Fld(kTolerance);
    if (kind == 8) {
        const int32_t n = ModelSpriteFrameCount(m, t);
        const double f = ModelObjectFloatUpdate480(m, actor);
        const int32_t i = AsS32(X87StoreInt32(static_cast<double>(n) * f - m.Fld(0x297a4c), in.rounding));
        if (i >= 0) advance(i < n - 1 ? i : n - 1);
        r.detached = true;
    } else if (animated) {
        const int32_t n = ModelSpriteFrameCount(m, t);
        const int32_t time = AsS32(Ftol64Low(m.Fld(m.U32(actor + 504) + 1496) * m.Fld(actor + 300)));
        const int32_t rest = time % n;
        if (rest > 0) advance(rest);
        r.detached = true;
    }
    r.frame = d;
    // S5/S6: detach, update, and the texture drawn.
    const uint32_t next = m.U32(d + 152), current = m.U32(d + 156);
    uint32_t after = current;
    if (r.detached) {
        m.PutU32(d + 152, 0);
        m.PutU32(d + 156, 0);
        after = 0;
    }
    if (in.current_frame_after_update) after = in.current_frame_after_update(d);
    const uint32_t drawn = after != 0 ? after : d;
    // S7/S8: size, flags and place. Open reading: W and H ("integers converted to float")
    // stay in double for x and y; they are rounded to f32 only as pushed arguments.
    const double scale = m.Fld(record + 260), size = m.Fld(actor + 824);
    const double w = (static_cast<double>(m.S32(d + 52)) * scale) * size;
    const double h = (static_cast<double>(m.S32(d + 56)) * scale) * size;
    const double half = m.Fld(0x22f334);
    const uint32_t poly = in.poly_flags ? in.poly_flags() : ModelActorPolyFlagsWord(m, actor, view_frame);
    r.tile = {drawn,
              static_cast<float>(m.Fld(record + 252) - w * half),
              static_cast<float>(m.Fld(record + 256) - h * half),
              static_cast<float>(w),
              static_cast<float>(h),
              m.U32(record + 16),
              m.U32(record + 8),
              c,
              poly | m.U32(d + 140) | 0x100};
    (void)owner;
    // S9: restore what S5 took.
    if (r.detached) {
        m.PutU32(d + 152, next);
        m.PutU32(d + 156, current);
    }
    r.call = m.out;
    return r;
}

// Item sprites (B4): the size handed to render interface slot 332 for item X, with `w` the
// scale that the renderer's slot 128 left: max(width, height) of X's texture (+764; the width
// on a tie) × X +824 × w, pushed as an f32.
inline float ModelActorDrawInViewItemSpriteSize(uint32_t item, float w) {
    ModelMemory m;
    const uint32_t texture = m.U32(item + 764);
    const int32_t width = m.S32(texture + 52), height = m.S32(texture + 56);
    const int32_t larger = height > width ? height : width;
    return static_cast<float>((static_cast<double>(larger) * m.Fld(item + 824)) * w);
}

}  // namespace models
