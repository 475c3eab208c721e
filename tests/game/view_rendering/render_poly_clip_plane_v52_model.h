// render_poly_clip_plane_v52 (guest 0x15a700; polygon_clip_by_distances where other
// descriptions name it), from its description: input list in ebx; cdecl (output list, n).
// Walks the edges (prev = n - 1, then cur = 0 .. n - 1): an inside prev (sign bit of its
// distance clear, distances the f32 table at guest 0x4722b0) goes to the output; an edge whose
// two sign bits differ gets a new 52-byte vertex pushed on the second memory stack (0x44dbf0;
// (top + 7) & ~7, 52 bytes, refill request 60) with f = d[prev] / (d[prev] - d[cur]) and each
// coordinate prev.c + (cur.c - prev.c)*f stored as f32, +36 copied from prev, +32 = 1, then
// float_transform_helper_14f470 with the ViewFrame held at 0x47238c. eax = the output count.
#pragma once
#include "float_transform_helper_14f470_model.h"

namespace models::frames_trees {

inline uint32_t ModelRenderPolyClipPlaneV52(ModelMemory& m, std::vector<ModelledCallee>& calls, uint32_t input,
                                            uint32_t output, uint32_t n, const AllocChunkFn& alloc_chunk,
                                            uint16_t control_word = 0x37F) {
    uint32_t count = 0;
    if (vr::S32(n) <= 0) return 0;
    uint32_t prev = n - 1;
    for (uint32_t cur = 0; cur < n; ++cur) {
        const uint32_t pv = m.U32(input + 4 * prev), cv = m.U32(input + 4 * cur);
        const float dp = m.F32(0x4722b0 + 4 * prev), dc = m.F32(0x4722b0 + 4 * cur);
        if (!vr::SignBit(dp)) m.PutU32(output + 4 * count++, pv);
        if (vr::SignBit(dp) != vr::SignBit(dc)) {
            const uint32_t p = ModelStackPush(m, calls, 0x44dbf0, 52, 8, 60, alloc_chunk);
            m.PutU32(output + 4 * count++, p);
            const double f = static_cast<double>(dp) / (static_cast<double>(dp) - dc);
            for (uint32_t k = 0; k < 12; k += 4) {
                const double a = m.F32(pv + k), b = m.F32(cv + k);
                m.PutF32(p + k, static_cast<float>(a + (b - a) * f));
            }
            m.PutU32(p + 36, m.U32(pv + 36));
            m.PutU32(p + 32, 1);
            calls.push_back({"float_transform_helper_14f470 0x14f470", p, {m.U32(0x47238c)}});
            ModelFloatTransformHelper14f470(m, p, m.U32(0x47238c), control_word);
        }
        prev = cur;
    }
    return count;
}

}  // namespace models::frames_trees
