// Models of the float arithmetic of the geometry build's driver unit, written from the
// descriptions alone:
//  - bsp_node_build_vertices, whole: its stores (the vertex array's count, max and vertices,
//    the light map's atlas fields, the polygon record, the block copy into the atlas page,
//    the timer) and its result;
//  - bsp_model_build_buffers: its float pieces only (the build clock, the stage timers, the
//    zone boxes and the statistics lines' values). The rest of the driver sorts, groups and
//    emits words and integers. Its secondary entries run the same body from inside it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "box_add_point_model.h"
#include "game/level_view_drawing/model_view.h"

namespace models {

// ---------------------------------------------------------------------------------------
// build_clock_now: with the timing flag word at 0x2c5180 set, the 64-bit cycle counter, each
// half taken as an unsigned value (a half negative as an i32 gets the f64 at 0x22fdb8 added),
// (high x (f64 at 0x22fdb8) + low) x (f32 at 0x296428); otherwise tick_seconds.
struct ClockReading {
    uint64_t cycles = 0;      // the cycle counter read (when the flag is set)
    double tick_seconds = 0;  // tick_seconds (guest 0x4b100) (when it is not)
};
inline double ModelBuildClockNow(const ModelView& m, const ClockReading& c) {
    if (m.Word(0x2c5180) == 0) return c.tick_seconds;
    const double step = m.Double(0x22fdb8);
    auto half = [&](uint32_t w) {
        double d = static_cast<int32_t>(w);
        if (static_cast<int32_t>(w) < 0) d += step;
        return d;
    };
    const double high = half(static_cast<uint32_t>(c.cycles >> 32)), low = half(static_cast<uint32_t>(c.cycles));
    return (high * step + low) * m.Load(0x296428);
}

// A timed stage: the f64 timer at `timer` gets the start reading subtracted when the stage
// begins and the end reading added when it ends (two f64 stores).
inline void ModelTimedStage(ModelView& m, uint32_t timer, double start, double end) {
    m.StoreF64(timer, m.Double(timer) - start);
    m.StoreF64(timer, m.Double(timer) + end);
}

// texel_block_expand_copy (guest 0x143040, the magnified dword block copy), as its description
// gives it: every source value doubled in 32-bit arithmetic, each written 2^sx times across and
// each row 2^sy times down, rows `pitch` texels apart from destination + 4 x (y x pitch + x).
inline void ModelTexelBlockExpandCopy(ModelView& m, uint32_t destination, int32_t pitch, uint32_t source, int32_t x,
                                      int32_t y, int32_t width, int32_t height) {
    if (height <= 0) return;
    if (width <= 0) throw std::invalid_argument("a block of no width (left to the implementer)");
    auto shift_for = [](int32_t size) {
        uint32_t s = 0;
        if (size < 8) do
                ++s;
            while (static_cast<int32_t>(ShiftLeft(static_cast<uint32_t>(size), s)) < 8);
        return s;
    };
    const uint32_t sx = shift_for(width), sy = shift_for(height);
    const uint32_t start = destination + 4 * static_cast<uint32_t>(WrapAdd(WrapMul(pitch, y), x));
    uint32_t row = start;
    for (int32_t r = 0; r < height; ++r) {
        for (uint32_t down = 0; down < (1u << sy); ++down) {
            for (int32_t c = 0; c < width; ++c) {
                const uint32_t v = 2 * m.Word(source + 4 * static_cast<uint32_t>(WrapAdd(WrapMul(r, width), c)));
                for (uint32_t across = 0; across < (1u << sx); ++across)
                    m.StoreWord(row + 4 * ((static_cast<uint32_t>(c) << sx) + across), v);
            }
            row += 4 * static_cast<uint32_t>(pitch);
        }
    }
}

// ---------------------------------------------------------------------------------------
// bsp_node_build_vertices (guest 0x143570): stack (A1, A2, model, vertex-group object G,
// NodeZoneRef address, atlas cursor); eax = the vertex array's count on entry.
struct SecondStackWords {
    uint32_t top = 0, end = 0, chunk = 0;  // 0x44dbf0, 0x44dbf4, 0x44dbfc as a callee leaves them
};
struct NodeVertexInputs {
    double start_time = 0;   // time_seconds (guest 0x27420) at the start
    ClockReading end_clock;  // the closing clock reading
    // dyn_array_realloc (guest 0x30330) on G's vertex array when it grows: the data word it
    // leaves (unset: the word as it stands).
    std::optional<uint32_t> vertex_data_after_realloc;
    // checked_member_cast (guest 0x5bb00) on A2, when the surface has no material: the object
    // whose +1652 is the texture.
    uint32_t world_actor = 0;
    // The texture's slot 22 fills the local TextureInfo I: the fields the routine then reads.
    float u_scale = 1, v_scale = 1;  // I +40, +44
    uint32_t texel_block = 0;        // I +96, the texel-block record {data, width, height}
    // The device object's slot 4: the light map's TextureInfo address it leaves in L (0: none).
    uint32_t light_info = 0;
    // The NodePolygonRecord's first allocation (the word at 0x44dbe0 is 0):
    // mem_stack_push_aligned (second stack, 144, 8) gives `polygon_record` and leaves the
    // stack's words as `after_push`; mem_stack_alloc_chunk (second stack, 60) leaves them as
    // `alloc_chunk` answers.
    uint32_t polygon_record = 0;
    SecondStackWords after_push;
    std::function<SecondStackWords(uint32_t request)> alloc_chunk;
};
// The fields the routine writes into its local TextureInfo I after slot 22 (what slot 23
// then receives, besides what slot 22 filled).
struct TextureInfoFill {
    float u_pan = 0, v_pan = 0;     // +20, +24: f32 of the negated s16 pans
    uint32_t word28 = 0;            // +28
    float atlas[4] = {0, 0, 1, 1};  // +72, +76, +80, +84
};
struct NodeVertexModel {
    ModelledCall call;
    TextureInfoFill texture_info;
    bool light_query = false;  // the device's slot 4 was called
};
inline NodeVertexModel ModelBspNodeBuildVertices(uint32_t model, uint32_t group, uint32_t ref, uint32_t cursor,
                                                 const NodeVertexInputs& in) {
    NodeVertexModel out;
    ModelView m;
    const uint32_t timer = 0x44db90;
    m.StoreF64(timer, m.Double(timer) - in.start_time);
    const uint32_t rec = m.Word(ref);
    const uint32_t pool = m.Word(model + 192);
    const uint32_t node = m.Word(model + 88) + 72 * m.Word(rec);
    // Count: the first run, then every run the chain links while the link is above 0.
    int32_t n = m.Byte(node + 68);
    for (int32_t r = m.Int(node + 32); m.Int(pool + 8 * static_cast<uint32_t>(r) + 12) > 0;) {
        const uint32_t entry = pool + 8 * static_cast<uint32_t>(r);
        n = WrapAdd(n, m.Int(entry + 20));
        r = m.Int(entry + 12);
    }
    const int32_t first = m.Int(group + 64);
    const int32_t count = WrapAdd(first, n);
    m.StoreInt(group + 64, count);
    if (count > m.Int(group + 68)) {
        m.StoreInt(group + 68, GrownMax(count));
        if (in.vertex_data_after_realloc) m.StoreWord(group + 60, *in.vertex_data_after_realloc);
    }
    const uint32_t surface = m.Word(model + 152) + 64 * m.Word(rec + 4);
    const uint32_t flags = m.Word(surface + 4);
    const bool flagged = (flags & 0x200000) != 0;
    // Texture info: the fields slot 22 leaves are inputs; the pans and atlas fields follow.
    TextureInfoFill& ti = out.texture_info;
    ti.u_pan = static_cast<float>(-static_cast<int32_t>(static_cast<int16_t>(m.Half(surface + 32))));
    ti.v_pan = static_cast<float>(-static_cast<int32_t>(static_cast<int16_t>(m.Half(surface + 34))));
    // Texture frame F: origin = base point s+8, X = vector s+16, Y = vector s+20.
    const Vec3 origin = LoadVec3(m, m.Word(model + 136) + 12 * m.Word(surface + 8));
    const Vec3 xa = LoadVec3(m, m.Word(model + 120) + 12 * m.Word(surface + 16));
    const Vec3 ya = LoadVec3(m, m.Word(model + 120) + 12 * m.Word(surface + 20));
    if (flagged) {
        uint32_t record = m.Word(0x44dbe0);
        if (record == 0) {
            record = in.polygon_record;
            m.StoreWord(0x44dbf0, in.after_push.top);
            m.StoreWord(0x44dbf4, in.after_push.end);
            m.StoreWord(0x44dbfc, in.after_push.chunk);
            m.StoreWord(0x44dbe0, record);
            for (uint32_t k = 0; k < 32; ++k) {
                uint32_t base = (m.Word(0x44dbf0) + 7) & ~7u;
                if (base + 52 > m.Word(0x44dbf4)) {
                    const SecondStackWords c = in.alloc_chunk(60);
                    m.StoreWord(0x44dbf4, c.end);
                    m.StoreWord(0x44dbfc, c.chunk);
                    base = (c.top + 7) & ~7u;
                }
                m.StoreWord(0x44dbf0, base + 52);
                m.StoreWord(record + 16 + 4 * k, base);
            }
        }
        const int32_t corners = m.Byte(node + 68);
        if (corners > 32) throw std::invalid_argument("more than 32 polygon vertices (left to the implementer)");
        m.StoreWord(record, 0);
        m.StoreWord(record + 4, m.Word(rec));
        m.StoreInt(record + 12, corners);
        for (int32_t i = 0; i < corners; ++i) {
            const uint32_t vertex = m.Word(record + 16 + 4 * static_cast<uint32_t>(i));
            m.StoreWord(vertex + 32, 0);
            m.StoreWord(vertex + 36, m.Word(pool + 8 * static_cast<uint32_t>(WrapAdd(m.Int(node + 32), i))));
        }
    }
    // The light-map query.
    uint32_t light = 0;
    if (m.Int(cursor + 4) != -1 && (flagged || m.Int(surface + 24) != -1) && m.Int(model + 244) != 0) {
        out.light_query = true;
        const uint32_t saved_top = m.Word(0x44dbf0);
        light = in.light_info;
        if (light != 0) {
            auto shift_for = [&](int32_t size) {
                uint32_t s = 0;
                while (static_cast<int32_t>(ShiftLeft(static_cast<uint32_t>(size), s)) < 8)
                    if (++s >= 32) throw std::invalid_argument("a light map of no size (left to the implementer)");
                return s;
            };
            const uint32_t sx = shift_for(m.Int(light + 48)), sy = shift_for(m.Int(light + 52));
            const uint32_t page = m.Word(model + 1868) + 20 * m.Word(cursor + 4);
            const uint32_t slot = m.Word(model + 1880) + 20 * m.Word(surface + 24);
            const double pw = WrapSub(m.Int(page), 1), ph = WrapSub(m.Int(page + 4), 1);
            m.StoreF32(light + 72, m.Int(slot) / pw);
            m.StoreF32(light + 76, m.Int(slot + 4) / ph);
            m.StoreF32(light + 80, static_cast<int32_t>(ShiftLeft(m.Word(light + 48), sx)) / pw);
            m.StoreF32(light + 84, static_cast<int32_t>(ShiftLeft(m.Word(light + 52), sy)) / ph);
            ModelTexelBlockExpandCopy(m, m.Word(page + 16), m.Int(page), m.Word(m.Word(light + 96)), m.Int(slot),
                                      m.Int(slot + 4), m.Int(light + 48), m.Int(light + 52));
        }
        m.StoreWord(0x44dbf0, saved_top);
    }
    // Frame dots, each summed z, y, x and stored as f32.
    const float ou = static_cast<float>((static_cast<double>(origin.z) * xa.z + static_cast<double>(origin.y) * xa.y) +
                                        static_cast<double>(origin.x) * xa.x);
    const float ov = static_cast<float>((static_cast<double>(origin.z) * ya.z + static_cast<double>(origin.y) * ya.y) +
                                        static_cast<double>(origin.x) * ya.x);
    // Coordinate scales (the texel-block sizes as unsigned values).
    // Open reading: LU', LV', TU' and TV' are not stored as f32 by the description: double.
    // texture_info_max_color (guest 0x10a2a0) then runs on L and on I; its stores (the cached
    // colour word) are the callee's and the model lists none.
    const double unit = m.Load(0x22f1d4);
    double lu = 0, lv = 0;
    if (light != 0) {
        const uint32_t block = m.Word(light + 96);
        lu = unit / (UnsignedAsFloat(m, m.Word(block + 4)) * m.Load(light + 40));
        lv = unit / (UnsignedAsFloat(m, m.Word(block + 8)) * m.Load(light + 44));
    }
    const double tu = unit / (UnsignedAsFloat(m, m.Word(in.texel_block + 4)) * static_cast<double>(in.u_scale));
    const double tv = unit / (UnsignedAsFloat(m, m.Word(in.texel_block + 8)) * static_cast<double>(in.v_scale));
    // Emission.
    const uint32_t data = m.Word(group + 60);
    const uint32_t points = m.Word(model + 204);
    const double half = m.Load(0x22f334);
    int32_t k = first, r = m.Int(node + 32), run = m.Byte(node + 68);
    while (r != -1) {
        for (int32_t j = 0; j < run; ++j) {
            const uint32_t q = points + 12 * m.Word(pool + 8 * static_cast<uint32_t>(WrapAdd(r, j)));
            const uint32_t v = data + 44 * static_cast<uint32_t>(WrapAdd(k, j));
            m.StoreWord(v + 24, flagged ? 0xFFAAAAAAu : 0xFFFFFFFFu);
            m.MoveWords(v, q, 3);
            const Vec3 p = LoadVec3(m, q);
            const double du = ((static_cast<double>(p.x) * xa.x + static_cast<double>(p.y) * xa.y) +
                               static_cast<double>(p.z) * xa.z) -
                              ou;
            const double dv = ((static_cast<double>(p.x) * ya.x + static_cast<double>(p.y) * ya.y) +
                               static_cast<double>(p.z) * ya.z) -
                              ov;
            m.StoreF32(v + 28, (du - ti.u_pan) * tu);
            m.StoreF32(v + 32, (dv - ti.v_pan) * tv);
            if (light != 0) {
                // Open reading: "the light-map formula uses du rounded to f32, the texture
                // formula the unrounded du": the model rounds du alone; dv enters both
                // formulas unrounded.
                const double du_f32 = static_cast<float>(du);
                m.StoreF32(v + 36,
                           ((((du_f32 - m.Load(light + 20)) + m.Load(light + 40) * half) * m.Load(light + 80)) * lu) +
                               m.Load(light + 72));
                m.StoreF32(v + 40,
                           ((((dv - m.Load(light + 24)) + m.Load(light + 44) * half) * m.Load(light + 84)) * lv) +
                               m.Load(light + 76));
            }
        }
        k = WrapAdd(k, run);
        const uint32_t entry = pool + 8 * static_cast<uint32_t>(r);
        const int32_t link = m.Int(entry + 12);
        if (link != 0) {
            run = m.Int(entry + 20);
            r = link;
        } else {
            r = -1;
        }
    }
    m.StoreF64(timer, m.Double(timer) + ModelBuildClockNow(m, in.end_clock));
    m.call.eax = static_cast<uint32_t>(first);
    out.call = m.call;
    return out;
}

// ---------------------------------------------------------------------------------------
// bsp_model_build_buffers (guest 0x144820): the float pieces.

// A zone's box after its emission: set to minimum (262144.0, 262144.0, 262144.0) and maximum
// (−262144.0, −262144.0, −262144.0) with its valid byte left as it is, then box_add_point with
// every polygon vertex in emission order. The stores: the six floats and, when the valid byte
// was 0 and a point came, the byte 1.
// Open reading: "Set ZR's box to minimum (262144.0, ...)": the description names no image
// address for these values; the model writes the f32 values themselves.
inline BoxF32 ModelZoneBoxAfterEmission(ModelView& m, uint32_t zone_box, const std::vector<Vec3>& points) {
    BoxF32 b{{262144.0f, 262144.0f, 262144.0f}, {-262144.0f, -262144.0f, -262144.0f}, m.Byte(zone_box + 24)};
    StoreVec3(m, zone_box, b.min);
    StoreVec3(m, zone_box + 12, b.max);
    for (const Vec3& p : points) {
        const uint8_t was = b.valid;
        ModelBoxAddPoint(b, p);
        StoreVec3(m, zone_box, b.min);
        StoreVec3(m, zone_box + 12, b.max);
        if (was == 0) m.StoreByte(zone_box + 24, 1);
    }
    return b;
}

// The statistics lines of step 16, each an output_device_logf call with its format text and
// its values: eleven lines with one f64 timer each, then 0x25b3b8 with texel_bytes and
// texel_bytes / 4 (signed, toward zero). `m` holds the timers as they stand after step 15.
struct StatisticsLine {
    uint32_t format = 0;
    double seconds = 0;
    int32_t texel_bytes = 0, texels = 0;  // the last line only
};
inline std::vector<StatisticsLine> ModelBuildStatisticsLines(const ModelView& m) {
    const std::array<std::pair<uint32_t, uint32_t>, 11> timers = {{{0x25b630, 0x44db80},
                                                                   {0x25b608, 0x44db88},
                                                                   {0x25b5d4, 0x44db90},
                                                                   {0x25b5a0, 0x44dba8},
                                                                   {0x25b568, 0x44dba0},
                                                                   {0x25b530, 0x44db98},
                                                                   {0x25b4f8, 0x44dbb0},
                                                                   {0x25b4b8, 0x44dbc8},
                                                                   {0x25b47c, 0x44dbd0},
                                                                   {0x25b448, 0x44dbb8},
                                                                   {0x25b424, 0x44dbc0}}};
    std::vector<StatisticsLine> lines;
    for (const auto& [format, timer] : timers) lines.push_back({format, m.Double(timer), 0, 0});
    const int32_t bytes = m.Int(0x44db78);
    lines.push_back({0x25b3b8, 0, bytes, bytes / 4});
    return lines;
}

}  // namespace models
