/*
 * Turns the Kelvin register state and the vertices collected in g_kelvin into one DrawRecord and
 * hands it to RecordDraw. DrawKelvinPrimitives runs the steps in order: gather vertices, rewrite
 * the index list, resolve textures, fill the uniforms, translate fixed-function state to Vulkan
 * values, build both shader texts, then record. The order matters because the uniforms and the
 * fragment shader depend on the resolved texture stages. The record points into buffers that the
 * next draw overwrites, and those buffers are file-wide without a lock, so draws must not overlap.
 */
#include "render/draw_assembly.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "gpu/pgraph.h"
#include "platform/log.h"
#include "render/draw_recording.h"
#include "render/shader_cache.h"
#include "render/shader_gen/shader_gen.h"
#include "render/texture_images.h"
#include "runtime/frame_counter.h"
#include "runtime/guest_memory.h"

namespace {
// Reused by every draw so that a draw of known state allocates nothing.
std::vector<uint8_t> gathered;
std::vector<uint8_t> scratch;
// Maps a guest vertex index to its place in gathered_indices; filled only for widely scattered
// index lists.
std::unordered_map<uint32_t, uint32_t> compact_numbers;
// The guest vertex numbers to fetch, in the order their vertices are laid out in gathered.
std::vector<uint32_t> gathered_indices;
// It survives from draw to draw, so a field that a draw does not set again still holds the
// previous draw's value.
DrawRecord draw_record;

// Takes the register's byte offset and turns it into a word index; the mask keeps the index within
// 0 to 2047.
uint32_t Method(uint32_t method) { return g_kelvin.methods[(method & 0x1FFC) / 4]; }

// Registers hold raw words; the bits are copied, not converted, so 0x3F800000 reads as 1.0.
float MethodFloat(uint32_t method) {
    float f;
    uint32_t word = Method(method);
    std::memcpy(&f, &word, 4);
    return f;
}

float* Uniform(uint32_t vec4_index) { return g_kelvin.uniforms[vec4_index]; }

// Rows lie 16 bytes apart in the registers: with first_method 0x680, row 2 column 1 comes from
// 0x6A4.
void CopyRows(uint32_t vec4_index, uint32_t first_method, uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < 4; ++c) Uniform(vec4_index + r)[c] = MethodFloat(first_method + 16 * r + 4 * c);
}

void CopyFloats(float* out, uint32_t first_method, uint32_t count) {
    for (uint32_t c = 0; c < count; ++c) out[c] = MethodFloat(first_method + 4 * c);
}

// The debugging switches, read once on first use.
struct DrawDebugSettings {
    bool trace = false;
    uint32_t trace_frame = 0;
    bool debug_vs = false;
    std::string debug_vs_text;
    // Counts down with each dump, so it limits the dumps of the whole run, not of one frame.
    int debug_vs_count = 3;
    bool only_vs = false, only_fs = false;
    std::string only_vs_text, only_fs_text;
    bool skip_tex = false;
    // Both ends are inside the range.
    uint32_t skip_first = 0, skip_last = 0;

    DrawDebugSettings() {
        if (const char* v = std::getenv("TW_TRACE_DRAWS")) {
            trace = true;
            trace_frame = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        }
        if (const char* v = std::getenv("TW_DEBUG_VS")) {
            debug_vs = true;
            debug_vs_text = v;
            // Read only when TW_DEBUG_VS is set; text that is not a number gives 0, which turns
            // the dumps off.
            if (const char* n = std::getenv("TW_DEBUG_VS_COUNT")) debug_vs_count = std::atoi(n);
        }
        if (const char* v = std::getenv("TW_ONLY_VS")) only_vs = true, only_vs_text = v;
        if (const char* v = std::getenv("TW_ONLY_FS")) only_fs = true, only_fs_text = v;
        if (const char* v = std::getenv("TW_SKIP_TEX")) skip_tex = ParseSkipTexRange(v, &skip_first, &skip_last);
    }
};

// Returned as a mutable reference because the dump counter is decremented in place.
DrawDebugSettings& DebugSettings() {
    static DrawDebugSettings settings;
    return settings;
}

void TraceDraw(const DrawRecord& r, uint32_t primitive, uint32_t attribute_mask, const SurfaceInfo& s) {
    const TextureStageDesc* t = r.textures;
    LogLine("[draw] rt %08X %ux%u fmt %d tex0 %08X %ux%u pitch %u lin %u lv %u tex1 %08X tex2 %08X tex3 %08X",
            s.color_address, s.width, s.height, static_cast<int>(s.color_format_class), t[0].address, t[0].width,
            t[0].height, t[0].pitch, t[0].linear, t[0].levels, t[1].address, t[2].address, t[3].address);
    // The index count is the one after BuildIndexList, so a single quad shows as 6.
    LogLine("[draw] vs %04u fs %04u cull %u/%X/%X z %u/%u blend %u/%X/%X cmask %X prim %u n %zu mode %s light %u "
            "mask %X skin %u texgen %08X attrs %04X tex %X fmt %02X/%02X shader %08X comb %u",
            GetShaderIndex(r.vertex_shader, kVertexShader), GetShaderIndex(r.fragment_shader, kFragmentShader),
            Method(0x308), Method(0x39C), Method(0x3A0), Method(0x30C), Method(0x35C), Method(0x304), Method(0x344),
            Method(0x348), Method(0x358), primitive, r.indices.size(), (Method(0x1E94) & 3) == 2 ? "prog" : "ff",
            Method(0x314), Method(0x3BC), Method(0x328), Method(0x3C0), attribute_mask & 0xFFFF, r.texture_mask,
            t[0].format, t[1].format, Method(0x1E70), Method(0x1E60) & 0xFF);
}

// Prints the first vertex's attributes, the constants the shader names, the sampled textures and a
// few registers. The type and size shown come from the array registers, even for an immediate
// draw, whose data is always four floats per attribute.
void DebugVertexShader(const DrawRecord& r, uint32_t primitive) {
    uint32_t stride = r.vertex_stride;
    LogLine("[dbgvs] frame %u prim %u verts %u stride %u", GetFrameNumber(), primitive,
            r.vertex_data_size / (stride ? stride : 1), stride);
    for (uint32_t i = 0; i < 16; ++i) {
        if (!r.attributes[i].format) continue;
        VertexArrayFormat f = ReadVertexArrayFormat(i);
        uint8_t bytes[16] = {};
        uint32_t offset = r.attributes[i].offset;
        // Offsets are relative to the first vertex. The copy stops at the end of the data and the
        // remaining bytes stay zero; it may run on into the next attribute.
        if (offset < r.vertex_data_size) std::memcpy(bytes, r.vertex_data + offset, std::min(16u, r.vertex_data_size - offset));
        uint32_t w[4];
        std::memcpy(w, bytes, 16);
        LogLine("  v%u type %u size %u: %02X %02X %02X %02X  %08X %08X %08X %08X", i, f.type, f.size, bytes[0],
                bytes[1], bytes[2], bytes[3], w[0], w[1], w[2], w[3]);
    }
    // The set removes repeats and sorts. Only literal indices are found: "u.c[12]" adds 12, while
    // an index computed in the shader is passed over.
    std::set<uint32_t> constants;
    for (const char* p = std::strstr(r.vertex_shader, "u.c["); p; p = std::strstr(p + 1, "u.c["))
        if (p[4] >= '0' && p[4] <= '9') constants.insert(static_cast<uint32_t>(std::strtoul(p + 4, nullptr, 10)));
    for (uint32_t n : constants)
        if (n <= 191) {
            const float* c = g_kelvin.constants[n];
            LogLine("  c[%u] = %g %g %g %g", n, c[0], c[1], c[2], c[3]);
        }
    for (uint32_t i = 0; i < 4; ++i) {
        if (!(r.texture_mask & (1u << i))) continue;
        const TextureStageDesc& t = r.textures[i];
        LogLine("  tex%u %08X fmt %02X %ux%u cube %u levels %u filter %08X", i, t.address, t.format, t.width,
                t.height, t.cube, t.levels, t.filter);
    }
    LogLine("  surface clip %08X %08X window clip %08X %08X", Method(0x200), Method(0x204), Method(0x2C0),
            Method(0x2E0));
    LogLine("  texture shader %08X other input %08X dot rgb mapping %08X", Method(0x1E70), Method(0x1E78),
            Method(0x1E74));
}

// Debugging aids; false when the draw is dropped.
bool DebugAidsKeepDraw(const DrawRecord& r, uint32_t primitive, uint32_t attribute_mask, const SurfaceInfo& s) {
    // Logging comes before the filters, so a draw that is about to be dropped can still be traced
    // or dumped.
    DrawDebugSettings& d = DebugSettings();
    if (d.trace && GetFrameNumber() == d.trace_frame) TraceDraw(r, primitive, attribute_mask, s);
    // Dumps start after frame 2000 and go to shaders whose text contains the wanted string, until
    // the counter reaches 0.
    if (d.debug_vs && GetFrameNumber() > 2000 && d.debug_vs_count > 0 &&
        std::strstr(r.vertex_shader, d.debug_vs_text.c_str())) {
        --d.debug_vs_count;
        DebugVertexShader(r, primitive);
    }
    if (d.only_vs && !std::strstr(r.vertex_shader, d.only_vs_text.c_str())) return false;
    if (d.only_fs && !std::strstr(r.fragment_shader, d.only_fs_text.c_str())) return false;
    if (d.skip_tex && r.textures[0].address >= d.skip_first && r.textures[0].address <= d.skip_last) return false;
    return true;
}

// Copies one attribute's bytes from guest memory through the physical view.
void CopyFromGuest(uint8_t* out, uint32_t address, uint32_t bytes) {
    // The span is copied out at once, so nothing relies on scratch keeping its contents until the
    // next call.
    std::memcpy(out, ReadPhysicalSpan(address, bytes, scratch), bytes);
}
}  // namespace

// The type is in bits 0-3, the size in bits 4-7 and the stride above them: 0x1C32 is type 2, size
// 3, stride 28, which is three floats in a 28-byte vertex.
VertexArrayFormat ReadVertexArrayFormat(uint32_t attribute) {
    uint32_t word = Method(0x1760 + 4 * attribute);
    return {word & 0xF, (word >> 4) & 0xF, word >> 8};
}

// Zero means the attribute is not fetched, either because its size is 0 or its type is unknown.
// Type 6 is one packed word whatever its size says.
uint32_t VertexAttributeBytes(uint32_t type, uint32_t size) {
    if (size == 0) return 0;
    switch (type) {
        case 0:
        case 4: return size;
        case 1:
        case 5: return 2 * size;
        case 2: return 4 * size;
        case 6: return 4;
        default: return 0;
    }
}

uint32_t VertexAttributeFormat(uint32_t type, uint32_t size) {
    // Also guards the table lookup: a size of 0 would wrap n around, and types past 6 would run
    // off the table.
    if (VertexAttributeBytes(type, size) == 0) return VK_FORMAT_UNDEFINED;
    uint32_t n = std::min(size, 4u) - 1;  // sizes past 4 read as four components
    // Three-component 8-bit and 16-bit attributes use four-component formats. The extra component
    // is covered because GatherVertexAttributes pads each attribute to 4 bytes: three shorts take
    // 6 bytes but occupy 8.
    static const uint32_t kFormats[7][4] = {
        {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
        {VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SNORM},
        {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
        {},
        {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_R16_SSCALED, VK_FORMAT_R16G16_SSCALED, VK_FORMAT_R16G16B16A16_SSCALED,
         VK_FORMAT_R16G16B16A16_SSCALED},
        {VK_FORMAT_R32_UINT, VK_FORMAT_R32_UINT, VK_FORMAT_R32_UINT, VK_FORMAT_R32_UINT},
    };
    return kFormats[type][n];
}

// Packs the vertices of any array mode into one interleaved buffer and numbers them from 0 in
// record.indices. In attribute_mask, bit i marks attribute i as present and bit 16 + i marks it as
// packed type 6. The vertex list that was used is emptied. Returns false when there is nothing to
// draw.
bool GatherVertexAttributes(uint32_t array_mode, DrawRecord& record, uint32_t* attribute_mask) {
    KelvinState& k = g_kelvin;
    record.indices.clear();
    for (auto& a : record.attributes) a = VertexAttributeSlot{};
    record.vertex_stride = 0;
    *attribute_mask = 0;

    if (array_mode == kArrayModeImmediate) {
        constexpr uint32_t kStride = kFloatsPerImmediateVertex * 4;
        // Immediate vertices carry all 16 attributes as four floats each, so attribute 3 sits at
        // byte 48.
        for (uint32_t i = 0; i < 16; ++i) record.attributes[i] = {VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i};
        record.vertex_stride = kStride;
        size_t bytes = k.immediate.size() * sizeof(float);
        gathered.resize(bytes);
        if (bytes) std::memcpy(gathered.data(), k.immediate.data(), bytes);
        // The division rounds down, so an unfinished last vertex gets no index.
        for (uint32_t i = 0; i < bytes / kStride; ++i) record.indices.push_back(i);
        k.immediate.clear();
        *attribute_mask = 0xFFFF;
    } else {
        uint32_t sizes[16] = {};
        uint32_t unrounded_total = 0;
        for (uint32_t i = 0; i < 16; ++i) {
            VertexArrayFormat f = ReadVertexArrayFormat(i);
            uint32_t bytes = VertexAttributeBytes(f.type, f.size);
            if (!bytes) continue;
            sizes[i] = bytes;
            record.attributes[i] = {VertexAttributeFormat(f.type, f.size), record.vertex_stride};
            // Each attribute starts on a 4-byte boundary: 12 bytes followed by 3 give offsets 0
            // and 12 and a stride of 16, while unrounded_total becomes 15.
            record.vertex_stride += (bytes + 3) & ~3u;
            unrounded_total += bytes;
            *attribute_mask |= 1u << i;
            if (f.type == 6) *attribute_mask |= 1u << (16 + i);
        }
        const uint32_t stride = record.vertex_stride;
        if (array_mode == kArrayModeInline) {
            size_t inline_bytes = k.inline_words.size() * 4;
            // Inline data is read without the padding, so the vertex count comes from the
            // unrounded size: 160 bytes at 15 per vertex make 10 vertices and the last 10 bytes
            // are ignored. With no enabled attribute the count is 0, which avoids dividing by
            // zero.
            uint32_t count = unrounded_total ? static_cast<uint32_t>(inline_bytes / unrounded_total) : 0;
            gathered.assign(size_t{count} * stride, 0);
            const uint8_t* in = reinterpret_cast<const uint8_t*>(k.inline_words.data());
            for (uint32_t v = 0; v < count; ++v)
                for (uint32_t i = 0; i < 16; ++i) {
                    if (!sizes[i]) continue;
                    // Spreads the tightly packed input over the padded layout; the input pointer
                    // moves by the true size, the output by the rounded offsets.
                    std::memcpy(gathered.data() + size_t{v} * stride + record.attributes[i].offset, in, sizes[i]);
                    in += sizes[i];
                }
            for (uint32_t v = 0; v < count; ++v) record.indices.push_back(v);
            k.inline_words.clear();
        } else if (array_mode == kArrayModeElements) {
            if (k.elements.empty()) {
                gathered.clear();
            } else {
                auto [lo, hi] = std::minmax_element(k.elements.begin(), k.elements.end());
                uint32_t min = *lo, max = *hi;
                gathered_indices.clear();
                // Chooses between fetching the whole index range and only the vertices used. Three
                // elements {0, 5000, 0} span 5001, above the limit of 1036, so just two vertices
                // are fetched and the indices become {0, 1, 0}. The sum is done in 64 bits because
                // a full 32-bit range plus one would wrap to 0.
                if (uint64_t{max} - min + 1 > 4 * uint64_t{k.elements.size()} + 1024) {
                    compact_numbers.clear();
                    for (uint32_t e : k.elements) {
                        auto [it, inserted] =
                            compact_numbers.emplace(e, static_cast<uint32_t>(gathered_indices.size()));
                        // A repeated index finds its earlier number and is not fetched again.
                        if (inserted) gathered_indices.push_back(e);
                        record.indices.push_back(it->second);
                    }
                } else {
                    // Elements {10, 12, 11} fetch 10 to 12 and become {0, 2, 1}. The counter is 64
                    // bits wide so that the loop also ends when max is 0xFFFFFFFF.
                    for (uint64_t v = min; v <= max; ++v) gathered_indices.push_back(static_cast<uint32_t>(v));
                    for (uint32_t e : k.elements) record.indices.push_back(e - min);
                }
                gathered.assign(gathered_indices.size() * stride, 0);
                for (uint32_t i = 0; i < 16; ++i) {
                    if (!sizes[i]) continue;
                    // Bit 31 selects which DMA register the array is resolved through; the other
                    // 31 bits are the offset.
                    uint32_t offset_word = Method(0x1720 + 4 * i);
                    uint32_t base = ResolveDmaAddress((offset_word & 0x80000000u) ? 0x1A0 : 0x19C,
                                                      offset_word & 0x7FFFFFFF);
                    uint32_t array_stride = ReadVertexArrayFormat(i).stride;
                    uint8_t* out = gathered.data() + record.attributes[i].offset;
                    // Fills one attribute for all vertices before moving to the next, stepping by
                    // the packed stride on the output side. An array stride of 0 gives every
                    // vertex the same value.
                    for (uint32_t index : gathered_indices) {
                        CopyFromGuest(out, base + index * array_stride, sizes[i]);
                        out += stride;
                    }
                }
            }
            k.elements.clear();
        } else {
            gathered.clear();
        }
    }
    // Taken only after the last resize, since growing the buffer can move it. The pointer holds
    // until the next draw gathers.
    record.vertex_data = gathered.data();
    record.vertex_data_size = static_cast<uint32_t>(gathered.size());
    return !record.indices.empty();
}

// Rewrites the primitives that TopologyFromPrimitive replaces with another topology, so both must
// agree. A line loop gets its first index again at the end: {0, 1, 2} becomes {0, 1, 2, 0}.
void BuildIndexList(uint32_t primitive, std::vector<uint32_t>& indices) {
    if (primitive == 3) {
        if (!indices.empty()) indices.push_back(indices.front());
    } else if (primitive == 8) {
        // Each quad becomes two triangles sharing the diagonal from its first to its third corner:
        // 0 1 2 3 becomes 0 1 2, 0 2 3. One to three left-over indices are dropped.
        size_t quads = indices.size() / 4;
        indices.resize(quads * 6);
        // From the back, so that no quad is overwritten before it is read.
        for (size_t q = quads; q-- > 0;) {
            // All four corners are read first because for quad 0 the output covers its own input.
            // Quad 1 is read from places 4-7 and written to 6-11, clear of quad 0.
            uint32_t a = indices[4 * q], b = indices[4 * q + 1], c = indices[4 * q + 2], d = indices[4 * q + 3];
            uint32_t* out = &indices[6 * q];
            out[0] = a, out[1] = b, out[2] = c, out[3] = a, out[4] = c, out[5] = d;
        }
    }
}

// Loops (3) can be strips because BuildIndexList closes them, and quads (8) reach the default as
// triangles. Quad strips (9) and polygons (10) keep their index order as a triangle strip and a
// fan.
uint32_t TopologyFromPrimitive(uint32_t primitive) {
    switch (primitive) {
        case 1: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case 2: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case 3:
        case 4: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        case 6:
        case 9: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        case 7:
        case 10: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
        default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}

// A stage counts as sampled when its enable bit is set and its five-bit program in 0x1E70 is one
// that reads a texture; stage 2's program is in bits 10-14.
uint32_t SampledTextureMask() {
    uint32_t mask = 0;
    for (uint32_t stage = 0; stage < 4; ++stage) {
        uint32_t program = (Method(0x1E70) >> (5 * stage)) & 0x1F;
        if ((Method(0x1B0C + 0x40 * stage) & (1u << 30)) && program != 0 && program != 4 && program != 5 &&
            program != 0x11)
            mask |= 1u << stage;
    }
    return mask;
}

// GetTextureStage depends on this to decide where the size comes from, so a format missing here
// would be read with power-of-two dimensions.
bool IsLinearTextureFormat(uint32_t format) {
    switch (format) {
        case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x16: case 0x17: case 0x18: case 0x1B:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20: case 0x35: case 0x37: case 0x3D: case 0x3E:
        case 0x3F: case 0x40: case 0x41:
            return true;
        default:
            return false;
    }
}

// Decodes one stage's 0x40-byte register block. A format word of 0x07840C2A means format 0x0C,
// 256x128, 4 levels, no cube, with the address resolved through 0x188.
void GetTextureStage(uint32_t stage, TextureStageDesc& out) {
    uint32_t block = 0x1B00 + 0x40 * stage;
    uint32_t format = Method(block + 0x04);
    out = TextureStageDesc{};
    out.address = ResolveDmaAddress((format & 3) == 2 ? 0x188 : 0x184, Method(block));
    out.format = (format >> 8) & 0xFF;
    out.cube = (format >> 2) & 1;
    // A level count of 0 is treated as 1, so there is always a base level.
    out.levels = std::max((format >> 16) & 0xF, 1u);
    out.width = 1u << ((format >> 20) & 0xF);
    out.height = 1u << ((format >> 24) & 0xF);
    out.depth = 1u << ((format >> 28) & 0xF);
    out.linear = IsLinearTextureFormat(out.format);
    if (out.linear) {
        // Linear textures need not be powers of two; their size replaces the one above, width in
        // the high half: 0x028001E0 is 640x480.
        uint32_t rect = Method(block + 0x1C);
        out.width = rect >> 16;
        out.height = rect & 0xFFFF;
        out.levels = 1;
    }
    out.pitch = Method(block + 0x10) >> 16;
    uint32_t palette = Method(block + 0x20);
    // The low six bits are not part of the address: bits 0-1 select the DMA register and bits 2-3
    // the length, giving 256, 128, 64 or 32 entries.
    if (out.format == 0x0B) out.palette_address = ResolveDmaAddress((palette & 3) == 2 ? 0x188 : 0x184, palette & ~0x3Fu);
    out.palette_entries = 256u >> ((palette >> 2) & 3);
    out.address_mode = Method(block + 0x08);
    out.filter = Method(block + 0x14);
    out.control0 = Method(block + 0x0C);
    out.border_color = Method(block + 0x24);
}

// Input is ARGB from the top byte down, output is RGBA: 0x80FF0000 gives 1, 0, 0 and about 0.502.
void UnpackColor(uint32_t packed, float out[4]) {
    out[0] = ((packed >> 16) & 0xFF) / 255.0f;
    out[1] = ((packed >> 8) & 0xFF) / 255.0f;
    out[2] = (packed & 0xFF) / 255.0f;
    out[3] = (packed >> 24) / 255.0f;
}

// Recovers a specular exponent by finding x in a descending table of 32 values in guest memory.
// Three table steps double the exponent, so x equal to t[3] gives 2 and x halfway from t[3] to
// t[4] gives 2^(3.5/3), about 2.24. The last input and result are kept because the value often
// repeats between draws; a table change under the same input goes unnoticed.
float SpecularPowerFromParam(float x) {
    static bool have_previous = false;
    static float previous_input = 0, previous_result = 1;
    if (have_previous && x == previous_input) return previous_result;
    float result = 1.0f;
    // Values near zero or above skip the table and give 1. Written as a negation so that NaN goes
    // on to the search, matches no interval and also ends as 1.
    if (!(x > -0.000001f)) {
        float t[32];
        std::memcpy(t, GuestPtr(kD3dSpecularTable), sizeof t);
        if (x <= t[31]) {
            // Equal to 2^(31/3), the value the curve reaches at the table's end.
            result = 1290.1588f;
        } else {
            for (int k = 0; k < 31; ++k)
                if (t[k] >= x && x > t[k + 1]) {
                    result = std::pow(2.0f, (k + (t[k] - x) / (t[k] - t[k + 1])) / 3.0f);
                    break;
                }
        }
    }
    have_previous = true;
    previous_input = x;
    previous_result = result;
    return result;
}

// Needs texture_mask and textures in the record to be final, since the coordinate scales come from
// them. Writes into g_kelvin.uniforms, replacing the previous draw's values.
void FillUniformBlock(const DrawRecord& record, const SurfaceInfo& surface) {
    KelvinState& k = g_kelvin;
    std::memcpy(Uniform(kUniformC), k.constants, sizeof k.constants);
    std::memcpy(Uniform(kUniformInlineAttr), k.attributes, sizeof k.attributes);
    float* s = Uniform(kUniformSurface);
    // A surface without a size falls back to 640x480.
    s[0] = static_cast<float>(surface.width ? surface.width : 640);
    s[1] = static_cast<float>(surface.height ? surface.height : 480);
    // One step of a 16-bit depth value for format 1, otherwise one step of a 24-bit value.
    s[2] = surface.zeta_format == 1 ? 1.0f / 65535.0f : 1.0f / 16777215.0f;
    for (uint32_t i = 0; i < 8; ++i) {
        UnpackColor(Method(0xA60 + 4 * i), Uniform(kUniformFactor0 + i));
        UnpackColor(Method(0xA80 + 4 * i), Uniform(kUniformFactor1 + i));
    }
    uint32_t fog = Method(0x2A8);
    // The fog color has its first component in the lowest byte, the opposite order to UnpackColor,
    // so that helper cannot be used.
    for (uint32_t c = 0; c < 4; ++c) Uniform(kUniformFogColor)[c] = ((fog >> (8 * c)) & 0xFF) / 255.0f;
    Uniform(kUniformMisc)[0] = static_cast<float>(Method(0x340) & 0xFF);
    Uniform(kUniformMisc)[1] = SpecularPowerFromParam(MethodFloat(0x9E0));
    for (uint32_t i = 0; i < 4; ++i) {
        float* scale = Uniform(kUniformTexScale + i);
        const TextureStageDesc& t = record.textures[i];
        // Only a sampled linear texture is scaled, a 640-wide one by 1/640; the rest, and any zero
        // dimension, keep 1.
        bool scaled = (record.texture_mask & (1u << i)) && t.linear;
        scale[0] = scaled && t.width ? 1.0f / t.width : 1.0f;
        scale[1] = scaled && t.height ? 1.0f / t.height : 1.0f;
        CopyFloats(Uniform(kUniformBumpMat + i), 0x1B28 + 0x40 * i, 4);
    }
    CopyRows(kUniformComposite, 0x680, 4);
    CopyRows(kUniformModelView, 0x480, 4);
    CopyRows(kUniformInvModelView, 0x580, 4);
    // Sixteen rows are four 4x4 matrices, one after another.
    CopyRows(kUniformTexMatrix, 0x6C0, 16);
    CopyRows(kUniformTexgenPlane, 0x840, 16);
    // Copies of three floats leave the fourth float of that vec4 as it was.
    CopyFloats(Uniform(kUniformSceneAmbient), 0xA10, 3);
    CopyFloats(Uniform(kUniformMaterialEmission), 0x3A8, 4);
    CopyFloats(Uniform(kUniformEyePosition), 0xA50, 4);
    CopyFloats(Uniform(kUniformFogParams), 0x9C0, 3);
    CopyFloats(Uniform(kUniformEyeVec), 0x181C, 3);
    for (uint32_t l = 0; l < 8; ++l) {
        // Light blocks are 0x80 bytes apart, so light 2 starts at 0x1100. The kLight constants
        // count vec4s, hence the factor 4 on a float pointer.
        uint32_t m = 0x1000 + 0x80 * l;
        float* light = Uniform(kUniformLights + kLightVec4Count * l);
        CopyFloats(light + 4 * kLightAmbient, m + 0x00, 3);
        CopyFloats(light + 4 * kLightDiffuse, m + 0x0C, 3);
        CopyFloats(light + 4 * kLightSpecular, m + 0x18, 3);
        CopyFloats(light + 4 * kLightPosition, m + 0x5C, 3);
        // Uses the fourth float that the three-float position copy leaves free.
        light[4 * kLightPosition + 3] = MethodFloat(m + 0x24);
        CopyFloats(light + 4 * kLightAttenuation, m + 0x68, 3);
        CopyFloats(light + 4 * kLightDirection, m + 0x34, 3);
        CopyFloats(light + 4 * kLightHalfVector, m + 0x28, 3);
        CopyFloats(light + 4 * kLightSpotFalloff, m + 0x40, 3);
        CopyFloats(light + 4 * kLightSpotDirection, m + 0x4C, 4);
    }
}

// The inputs are OpenGL enum values, as in the two functions below. Value 1 and anything unknown
// become ONE.
uint32_t BlendFactorToVk(uint32_t value) {
    switch (value) {
        case 0: return VK_BLEND_FACTOR_ZERO;
        case 0x300: return VK_BLEND_FACTOR_SRC_COLOR;
        case 0x301: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case 0x302: return VK_BLEND_FACTOR_SRC_ALPHA;
        case 0x303: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case 0x304: return VK_BLEND_FACTOR_DST_ALPHA;
        case 0x305: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case 0x306: return VK_BLEND_FACTOR_DST_COLOR;
        case 0x307: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case 0x308: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        case 0x8001: return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case 0x8002: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
        case 0x8003: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
        case 0x8004: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
        default: return VK_BLEND_FACTOR_ONE;
    }
}

uint32_t BlendOpToVk(uint32_t value) {
    switch (value) {
        case 0x8007: return VK_BLEND_OP_MIN;
        case 0x8008: return VK_BLEND_OP_MAX;
        case 0x800A: return VK_BLEND_OP_SUBTRACT;
        case 0x800B: return VK_BLEND_OP_REVERSE_SUBTRACT;
        default: return VK_BLEND_OP_ADD;
    }
}

uint32_t StencilOpToVk(uint32_t value) {
    switch (value) {
        case 0: return VK_STENCIL_OP_ZERO;
        case 0x150A: return VK_STENCIL_OP_INVERT;
        case 0x1E01: return VK_STENCIL_OP_REPLACE;
        case 0x1E02: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case 0x1E03: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case 0x8507: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case 0x8508: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
        default: return VK_STENCIL_OP_KEEP;
    }
}

// Starts from a default state so that nothing from an earlier draw remains in the reused record.
void BuildPipelineState(PipelineState& p, uint32_t primitive) {
    p = PipelineState{};
    p.topology = TopologyFromPrimitive(primitive);
    p.blend_enable = Method(0x304) != 0;
    p.blend_src_factor = static_cast<uint8_t>(BlendFactorToVk(Method(0x344)));
    p.blend_dst_factor = static_cast<uint8_t>(BlendFactorToVk(Method(0x348)));
    p.blend_op = static_cast<uint8_t>(BlendOpToVk(Method(0x350)));
    uint32_t mask = Method(0x358);
    // Each channel has its own byte in the register, of which the lowest bit counts: 0x00010101
    // writes color but not alpha.
    p.color_write_mask = static_cast<uint8_t>(((mask >> 16) & 1 ? VK_COLOR_COMPONENT_R_BIT : 0) |
                                              ((mask >> 8) & 1 ? VK_COLOR_COMPONENT_G_BIT : 0) |
                                              (mask & 1 ? VK_COLOR_COMPONENT_B_BIT : 0) |
                                              ((mask >> 24) & 1 ? VK_COLOR_COMPONENT_A_BIT : 0));
    p.depth_test_enable = Method(0x30C) != 0;
    // Vulkan writes no depth while the depth test is off, so the flag is cleared then too.
    p.depth_write_enable = Method(0x30C) != 0 && Method(0x35C) != 0;
    // The low three bits of OpenGL's compare values follow Vulkan's order: 0x203 becomes 3, less
    // or equal. The stencil compare below works the same way.
    p.depth_compare_op = static_cast<uint8_t>(Method(0x354) & 7);
    p.stencil_test_enable = Method(0x32C) != 0;
    p.stencil_fail_op = static_cast<uint8_t>(StencilOpToVk(Method(0x370)));
    p.stencil_depth_fail_op = static_cast<uint8_t>(StencilOpToVk(Method(0x374)));
    p.stencil_pass_op = static_cast<uint8_t>(StencilOpToVk(Method(0x378)));
    p.stencil_compare_op = static_cast<uint8_t>(Method(0x364) & 7);
    p.stencil_reference = static_cast<uint8_t>(Method(0x368));
    p.stencil_compare_mask = static_cast<uint8_t>(Method(0x36C));
    p.stencil_write_mask = static_cast<uint8_t>(Method(0x360));
    if (Method(0x308) == 0)
        p.cull_mode = VK_CULL_MODE_NONE;
    else
        p.cull_mode = Method(0x39C) == 0x404 ? VK_CULL_MODE_FRONT_BIT
                      : Method(0x39C) == 0x405 ? VK_CULL_MODE_BACK_BIT
                                               : VK_CULL_MODE_FRONT_AND_BACK;
    p.front_face = Method(0x3A0) == 0x900 ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    uint32_t polygon = Method(0x38C);
    p.polygon_mode = polygon == 0x1B00 ? VK_POLYGON_MODE_POINT : polygon == 0x1B01 ? VK_POLYGON_MODE_LINE
                                                                                   : VK_POLYGON_MODE_FILL;
}

// Expects two hexadecimal numbers such as "1A0000-1AFFFF". Both are parsed into locals first, so
// the outputs stay untouched on failure.
bool ParseSkipTexRange(const char* text, uint32_t* first, uint32_t* last) {
    unsigned int a, b;
    if (!text || std::sscanf(text, "%x-%x", &a, &b) != 2) return false;
    *first = a;
    *last = b;
    return true;
}

void DrawKelvinPrimitives() {
    KelvinState& k = g_kelvin;
    uint32_t primitive = k.primitive, array_mode = k.array_mode;
    // Cleared before the early returns, so each path out of this function leaves no primitive
    // open.
    k.primitive = 0;
    k.array_mode = kArrayModeNone;
    if (array_mode == kArrayModeNone || !k.gpu_ready.load(std::memory_order_relaxed)) return;

    DrawRecord& r = draw_record;
    uint32_t attribute_mask = 0;
    if (!GatherVertexAttributes(array_mode, r, &attribute_mask)) return;
    BuildIndexList(primitive, r.indices);

    r.texture_mask = SampledTextureMask();
    // Unused stages are reset because the record is reused and would otherwise keep an earlier
    // draw's textures.
    for (uint32_t stage = 0; stage < 4; ++stage) {
        if (r.texture_mask & (1u << stage))
            GetTextureStage(stage, r.textures[stage]);
        else
            r.textures[stage] = TextureStageDesc{};
    }

    SurfaceInfo surface;
    GetSurfaceInfo(surface);
    FillUniformBlock(r, surface);
    // A pointer into g_kelvin, not a copy; the next FillUniformBlock overwrites what it points to.
    r.uniform_data = k.uniforms;
    r.uniform_size = kUniformBlockBytes;

    BuildPipelineState(r.pipeline, primitive);
    r.blend_color = Method(0x34C);
    if (Method(0x338) != 0) {
        r.polygon_offset[0] = MethodFloat(0x384);
        r.polygon_offset[1] = MethodFloat(0x388);
    } else {
        // Zeroed explicitly, or the offset of an earlier draw would carry over.
        r.polygon_offset[0] = r.polygon_offset[1] = 0.0f;
    }

    // The mask goes in with its upper half too, which tells the generator which attributes are
    // packed words.
    r.vertex_shader = BuildVertexShaderText(k, attribute_mask).c_str();
    r.fragment_shader = BuildFragmentShaderText(k, r.textures, r.texture_mask).c_str();

    // A draw dropped here has already used up its vertices but leaves the render target alone.
    if (!DebugAidsKeepDraw(r, primitive, attribute_mask, surface)) return;
    UpdateRenderTarget();
    RecordDraw(r);
}
