// Models of the float arithmetic of the light atlas, written from the descriptions alone:
// light_atlas_pack (the start height from area / H against the image's bound, the failure
// statistic) and light_atlas_page_build (the rectangles' area handed on as an f32), each
// whole with its stores and result. The rectangle sort is here as the order the packer
// meets the rectangles in; it and the array destructors have no float arithmetic.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "game/level_view_drawing/model_view.h"

namespace models {

// LightRect (12 bytes): width, height, light-map index.
struct LightRect {
    int32_t width = 0, height = 0, map = 0;
};
inline std::vector<LightRect> LoadLightRects(const ModelView& m, uint32_t array, int32_t count) {
    std::vector<LightRect> r;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t e = array + 12 * static_cast<uint32_t>(k);
        r.push_back({m.Int(e), m.Int(e + 4), m.Int(e + 8)});
    }
    return r;
}

// light_rects_sort_by_height (guest 0x143310) on host rectangles, as its description gives it.
inline void ModelLightRectsSortByHeight(std::vector<LightRect>& r) {
    const int32_t n = static_cast<int32_t>(r.size());
    if (n < 2) return;
    std::vector<std::pair<int32_t, int32_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        int32_t lo = stack.back().first, hi = stack.back().second;
        stack.pop_back();
        for (;;) {
            const int32_t size = hi - lo + 1;
            if (size <= 8) {
                while (hi > lo) {
                    int32_t low = lo;
                    for (int32_t p = lo + 1; p <= hi; ++p)
                        if (r[p].height < r[low].height) low = p;
                    std::swap(r[low], r[hi]);
                    --hi;
                }
                break;
            }
            std::swap(r[lo + size / 2], r[lo]);
            int32_t i = lo, j = hi + 1;
            for (;;) {
                do ++i;
                while (i <= hi && r[i].height >= r[lo].height);
                do --j;
                while (j > lo && r[j].height <= r[lo].height);
                if (j < i) break;
                std::swap(r[i], r[j]);
            }
            std::swap(r[lo], r[j]);
            const int32_t a = j - lo - 1, b = hi - i;
            if (a >= b) {
                if (lo + 1 < j) stack.push_back({lo, j - 1});
                if (!(i < hi)) break;
                lo = i;
            } else {
                if (i < hi) stack.push_back({i, hi});
                if (!(lo + 1 < j)) break;
                hi = j - 1;
            }
        }
    }
}

// round_up_power_of_two (guest 0x127ee0): the smallest power of two not below the value for
// 1 to 65,536, 0 for 0 and for values above 65,536.
// Open reading: a negative value is not covered by the description; the model gives 0.
inline int32_t RoundUpPowerOfTwo(int32_t v) {
    if (v <= 0 || v > 65536) return 0;
    int32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

struct AtlasPackInputs {
    uint32_t cycles_low = 0;  // the low word of the cycle counter read on failure (timing flag set)
};
struct AtlasPackResult {
    bool packed = false;
    int32_t width = 0, height = 0;  // rounded up to powers of two
};

// light_atlas_pack's steps on rectangles already read; writes the LightMapSlots and, on
// failure, the statistics accumulator at 0x44db88.
// h0 is the height of the array's first element (read also when the count is 0).
inline AtlasPackResult PackLightRects(ModelView& m, uint32_t model, const std::vector<LightRect>& rects, int32_t h0,
                                      float area, const AtlasPackInputs& in) {
    AtlasPackResult result;
    uint32_t s = 0;
    int32_t h = h0;
    const double bound = m.Load(0x25b250);
    for (int guard = 0; static_cast<double>(area) / h >= bound; ++guard) {
        if (guard > 64) throw std::invalid_argument("the start height never reaches the bound");
        ++s;
        h = static_cast<int32_t>(ShiftLeft(static_cast<uint32_t>(h0), s));
    }
    int32_t last_h = h;
    bool placed = false;
    std::vector<int32_t> level;
    uint32_t t = 0;
    for (;;) {
        if (placed) break;
        if (last_h > 2048) {
            const uint32_t v = m.Word(0x2c5180) != 0 ? in.cycles_low - 34 : static_cast<uint32_t>(-34);
            // Open reading: "add v (as an unsigned 32-bit value, in double precision)": the
            // compiler's unsigned conversion, with the image's correction at 0x2353f8.
            m.StoreF64(0x44db88, m.Double(0x44db88) + UnsignedAsFloat(m, v));
            return result;
        }
        h = static_cast<int32_t>(ShiftLeft(static_cast<uint32_t>(h0), s));
        last_h = h;
        if (h < 0 || h > (1 << 20)) throw std::invalid_argument("a page height the model does not follow");
        t = s;
        level.assign(static_cast<size_t>(h), 0);
        bool restart = false;
        for (const LightRect& r : rects) {
            while (r.height < ShiftRightSigned(h, t)) {
                if ((static_cast<int64_t>(1) << (t + 1)) > h) throw std::invalid_argument("bands past the level array");
                for (int64_t j = (static_cast<int64_t>(1) << t) - 1; j >= 0; --j) {
                    level[2 * j + 1] = level[j];
                    level[2 * j] = level[j];
                }
                ++t;
            }
            int32_t best = 32000, band = -1;
            for (int32_t j = 0; j < (1 << t); ++j)
                if (level[j] < best) {
                    best = level[j];
                    band = j;
                }
            if (band < 0) throw std::invalid_argument("no band below 32,000 (the description's log line and band -1)");
            const uint32_t slot = m.Word(model + 1880) + 20 * static_cast<uint32_t>(r.map);
            m.StoreInt(slot, level[band]);
            m.StoreInt(slot + 4, WrapMul(ShiftRightSigned(h, t), band));
            m.StoreInt(slot + 8, r.width);
            m.StoreInt(slot + 12, r.height);
            level[band] = WrapAdd(level[band], r.width);
            if (level[band] >= 2048) {
                ++s;
                restart = true;
                break;
            }
        }
        if (!restart) placed = true;
    }
    int32_t width = 0;
    for (int32_t j = 0; j < (1 << t); ++j) width = std::max(width, level[j]);
    result.packed = true;
    result.width = RoundUpPowerOfTwo(width);
    result.height = RoundUpPowerOfTwo(static_cast<int32_t>(ShiftLeft(static_cast<uint32_t>(h0), s)));
    return result;
}

// light_atlas_pack (guest 0x143ee0): cdecl (model, LightRect array, count, out width address,
// out height address, f32 area); eax = 1 when every rectangle was placed, else 0.
inline ModelledCall ModelLightAtlasPack(uint32_t model, uint32_t rects, int32_t count, uint32_t out_width,
                                        uint32_t out_height, float area, const AtlasPackInputs& in = {}) {
    ModelView m;
    const AtlasPackResult r = PackLightRects(m, model, LoadLightRects(m, rects, count), m.Int(rects + 4), area, in);
    if (r.packed) {
        m.StoreInt(out_width, r.width);
        m.StoreInt(out_height, r.height);
    }
    m.call.eax = r.packed ? 1u : 0u;
    return m.call;
}

// light_atlas_page_build (guest 0x144390): cdecl (model, NodeZoneRef array, atlas cursor,
// index list).
struct PageBuildInputs {
    // dyn_array_add_zeroed (guest 0x1bc60) on the model's page array (+1868): the data word it
    // leaves (unset: the word as it stands); its count becomes the old count + 1.
    std::optional<uint32_t> pages_data_after_add;
    // dyn_array_realloc (guest 0x30330) on the shared texel buffer (0x44dbe4) when it grows:
    // the data word it leaves (unset: the word as it stands).
    std::optional<uint32_t> texels_data_after_realloc;
    AtlasPackInputs pack;
};
struct PageBuildModel {
    ModelledCall call;
    std::vector<LightRect> rects;  // as light_atlas_pack receives them (sorted)
    std::optional<float> area;     // the f32 area argument of light_atlas_pack
    bool packed = false;
};
// ceil_log2 (guest 0x2f780): the smallest n with 2^n at least the value taken as unsigned.
inline uint32_t CeilLog2(uint32_t v) {
    uint32_t n = 0;
    while (n < 32 && (static_cast<uint64_t>(1) << n) < v) ++n;
    return n;
}
inline PageBuildModel ModelLightAtlasPageBuild(uint32_t model, uint32_t refs, uint32_t cursor, uint32_t list,
                                               const PageBuildInputs& in = {}) {
    PageBuildModel out;
    ModelView m;
    if (m.Int(model + 244) == 0) {
        m.StoreInt(cursor + 4, -1);
        out.call = m.call;
        return out;
    }
    int32_t area = 0;
    const int32_t entries = m.Int(list + 4);
    for (int32_t i = 0; i < entries; ++i) {
        const uint32_t record = m.Word(refs + 8 * m.Word(m.Word(list) + 4 * static_cast<uint32_t>(i)));
        const uint32_t node = m.Word(model + 88) + 72 * m.Word(record);
        const uint32_t surface = m.Word(model + 152) + 64 * m.Word(node + 28);
        const int32_t map = m.Int(surface + 24);
        if (map == -1) continue;
        const uint32_t d = m.Word(model + 240) + 40 * static_cast<uint32_t>(map);
        uint32_t cw = CeilLog2(m.Word(d + 28)) & 0xFF, ch = CeilLog2(m.Word(d + 32)) & 0xFF;
        if (cw < 3) cw = 3;
        if (ch < 3) ch = 3;
        const int32_t w = static_cast<int32_t>(ShiftLeft(1, cw)), h = static_cast<int32_t>(ShiftLeft(1, ch));
        out.rects.push_back({w, h, map});
        area = WrapAdd(area, WrapMul(w, h));
    }
    if (out.rects.empty()) {
        out.call = m.call;
        return out;
    }
    ModelLightRectsSortByHeight(out.rects);
    out.area = static_cast<float>(area);
    // The rectangles' array is a local DynArray whose storage comes from
    // dyn_array_add_zeroed; the model keeps the rectangles itself and lists no stores there.
    const AtlasPackResult packed = PackLightRects(m, model, out.rects, out.rects.front().height, *out.area, in.pack);
    out.packed = packed.packed;
    if (!packed.packed) {
        out.call = m.call;
        return out;
    }
    const int32_t w = packed.width, h = packed.height;
    const int32_t texels = WrapMul(w, h);
    m.StoreInt(0x44db7c, WrapAdd(m.Int(0x44db7c), WrapMul(4, WrapSub(texels, area))));
    const int32_t p = m.Int(model + 1872);
    m.StoreInt(model + 1872, WrapAdd(p, 1));
    if (in.pages_data_after_add) m.StoreWord(model + 1868, *in.pages_data_after_add);
    m.StoreInt(cursor + 4, p);
    const uint32_t page = m.Word(model + 1868) + 20 * static_cast<uint32_t>(p);
    m.StoreInt(page, w);
    m.StoreInt(page + 4, h);
    m.StoreInt(0x44db78, WrapAdd(m.Int(0x44db78), WrapMul(4, texels)));
    if (m.Int(0x44dbe8) < texels) {
        m.StoreInt(0x44dbe8, texels);
        if (texels > m.Int(0x44dbec)) {
            m.StoreInt(0x44dbec, GrownMax(texels));
            if (in.texels_data_after_realloc) m.StoreWord(0x44dbe4, *in.texels_data_after_realloc);
        }
    }
    const uint32_t data = m.Word(0x44dbe4);
    m.StoreWord(page + 16, data);
    if (data == 0) throw std::invalid_argument("the shared texel buffer has no storage (the guest writes through 0)");
    for (int32_t k = 0; k < texels; ++k) m.StoreWord(data + 4 * static_cast<uint32_t>(k), 0xFF7F7F7Fu);
    const uint32_t low = ((((page << 8) + static_cast<uint32_t>(WrapAdd(p, 1))) << 8) + 0xA0u);
    m.StoreWord(page + 8, low);
    m.StoreWord(page + 12, m.Word(model + 4));
    out.call = m.call;
    return out;
}

}  // namespace models
