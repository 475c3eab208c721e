// Steps that the three mesh drawers' descriptions give alike (Object492, Object2004 and the
// plain actor mesh), for their models.
#pragma once
#include <array>
#include <cstdint>

#include "model_memory.h"

namespace models {

// An array pushed on the global memory stack (0x2c2eec): count x element bytes, aligned to 8,
// the refill asked for the size + 8.
inline uint32_t PushDrawerArray(ModelMemory& m, int32_t count, uint32_t element, const ChunkRefill& refill) {
    const uint32_t bytes = static_cast<uint32_t>(count) * element;
    return PushOnStack(m, 0x2c2eec, bytes, 8, bytes + 8, refill);
}

// The colour of the wire lines: (0.2, 0.8, 0.1, 0.0) when actor +748 has bit 0x08, else
// (0.6, 0.4, 0.1, 0.0), pushed as four f32.
inline std::array<float, 4> WireColour(const ModelMemory& m, uint32_t actor) {
    if (m.U8(actor + 748) & 0x08) return {0.2f, 0.8f, 0.1f, 0.0f};
    return {0.6f, 0.4f, 0.1f, 0.0f};
}

// mesh_sprite_colour (0x46bbd8, 0x46bbdc, 0x46bbe0) of the Object492 and plain-mesh roads:
// b = actor +900 (byte) x (f32 at 0x23f7b8) + actor +852 x (f32 at 0x22f334); below the zero at
// 0x22a038 it becomes the zero, at or above the unit at 0x22f1d4 (or a NaN) the unit; the
// colour is (b, b, b), or, when the global mask at 0x2c512c is not 0 and the flags have
// 0x02000000, (c, c + (f32 at 0x2520a0), c) with c = b x (f32 at 0x2501a0).
// Open reading: b and c are not said to be stored: they stay in double until the colour's
// three f32 are stored.
inline void WriteSpriteColour(ModelMemory& m, uint32_t actor, uint32_t flags) {
    double b = m.U8(actor + 900) * m.D32(0x23f7b8) + m.D32(actor + 852) * m.D32(0x22f334);
    if (b < m.D32(0x22a038)) {
        b = m.D32(0x22a038);
    } else if (!(b < m.D32(0x22f1d4))) {
        b = m.D32(0x22f1d4);
    }
    if (m.U32(0x2c512c) != 0 && (flags & 0x02000000)) {
        const double c = b * m.D32(0x2501a0);
        m.WF32(0x46bbd8, F32(c));
        m.WF32(0x46bbdc, F32(c + m.D32(0x2520a0)));
        m.WF32(0x46bbe0, F32(c));
    } else {
        m.WF32(0x46bbd8, F32(b));
        m.WF32(0x46bbdc, F32(b));
        m.WF32(0x46bbe0, F32(b));
    }
}

// The lighting object's slots 36 and 40 with (a buffer, the vertex, flags): the four words at
// each returned address go to the vertex's +68..+80 and +84..+96.
inline void LightVertex(ModelMemory& m, const VirtualCall& virtual_call, uint32_t vertex, uint32_t flags) {
    const uint32_t first = virtual_call(m, m.U32(0x29b060), 36, {m.FrameRecord(16), vertex, flags});
    m.CopyWords(vertex + 68, first, 4);
    const uint32_t second = virtual_call(m, m.U32(0x29b060), 40, {m.FrameRecord(16), vertex, flags});
    m.CopyWords(vertex + 84, second, 4);
}

// Corner slots 0 and 2 exchanged when the view's +32 is exactly -1.0 (0xBF800000).
inline void SwapCornersWhenMirrored(ModelMemory& m, uint32_t view, uint32_t corners) {
    if (m.U32(view + 32) != 0xBF800000u) return;
    const uint32_t c0 = m.U32(corners), c2 = m.U32(corners + 8);
    m.WPointer(corners, c2);
    m.WPointer(corners + 8, c0);
}

// The textures of the Object492 and plain-mesh roads: for each index, the mesh's slot 128
// with (index, actor) into mesh_texture_objects; a non-zero one gets slot 124 with the two
// viewport words, is replaced by its +156 when that is not 0 (stored again), and fills its
// mesh_texture_infos record through slot 88 with (record, the two words, -1, the render
// interface). Returns the last texture.
inline uint32_t PrepareMeshTextures(ModelMemory& m, const VirtualCall& virtual_call, uint32_t mesh, uint32_t actor,
                                    uint32_t count, uint32_t w200, uint32_t w204, uint32_t render) {
    uint32_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t tex = virtual_call(m, mesh, 128, {i, actor});
        m.W32(0x46b178 + 4 * i, tex);
        if (tex == 0) continue;
        virtual_call(m, tex, 124, {w200, w204});
        if (m.U32(tex + 156) != 0) {
            tex = m.U32(tex + 156);
            m.W32(0x46b178 + 4 * i, tex);
        }
        virtual_call(m, tex, 88, {0x46b1c0 + 152 * i, w200, w204, 0xFFFFFFFFu, render});
        last = tex;
    }
    return last;
}

// The default texture: actor +764; else (actor +540) +1228 when +540 is not 0; else
// (actor +504) +1228 (when +504 is not 0, where the description tests it); else the last.
inline uint32_t DefaultTexture(const ModelMemory& m, uint32_t actor, uint32_t last, bool tests_504) {
    uint32_t d = m.U32(actor + 764);
    if (d == 0 && m.U32(actor + 540) != 0) d = m.U32(m.U32(actor + 540) + 1228);
    if (d == 0 && (!tests_504 || m.U32(actor + 504) != 0)) d = m.U32(m.U32(actor + 504) + 1228);
    return d != 0 ? d : last;
}

// The end of a mesh: slot 92 of every non-zero mesh_texture_objects entry below the count
// with its record, then of the default texture with mesh_default_texture_info.
inline void ReleaseMeshTextures(ModelMemory& m, const VirtualCall& virtual_call, uint32_t count, uint32_t d) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t o = m.U32(0x46b178 + 4 * i);
        if (o != 0) virtual_call(m, o, 92, {0x46b1c0 + 152 * i});
    }
    virtual_call(m, d, 92, {0x46bb40});
}

}  // namespace models
