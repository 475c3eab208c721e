// The fragment text: texture shader stages, register combiners (see
// register_combiners.cpp) and the alpha test, cached by a key over the sampled
// stages' signed/alpha-kill bits and the tracked Kelvin words.
#include <cstdio>
#include <unordered_map>

#include "render/shader_gen/shader_gen_internal.h"

namespace {
// Builds the whole GLSL fragment shader for a Kelvin state and keeps each text in a process-wide
// map. BuildFragmentShaderText hashes the state and the stage bits that shape the text, and on a
// miss has BuildFragmentShaderBody write it. The body runs the four texture stages in order
// through AppendTextureStage, hands the resulting t0 to t3 to BuildCombinerText, then tests the
// alpha of the outc that it leaves. Stage order matters, because a stage can read the colours and
// dot products of stages before it.
constexpr uint64_t kFragmentKeySeed = 0x51ED27;

// Created before main and never destroyed: texts live as long as the process.
std::unordered_map<uint64_t, std::string>& FragmentTextCache() {
    static auto* cache = new std::unordered_map<uint64_t, std::string>;
    return *cache;
}
// Forces the map into being during static initialization, before any shader text is asked for from
// main.
[[maybe_unused]] const bool init_fragment_cache = (FragmentTextCache(), true);

// Names the values of other stages that a dot mode combines. A mode placed at
// a stage without the earlier (or later) stages it needs would name variables
// that do not exist; those read 0.0 instead.
struct StageRefs {
    // Set by any out-of-range reference and checked once after the mode switch, so a stage with
    // several absent neighbours gives one warning.
    bool missing = false;
    std::string Dot(int stage) {
        if (stage >= 0 && stage <= 3) return "dot" + std::to_string(stage);
        missing = true;
        return "0.0";
    }
    std::string EyeW(int stage) {
        if (stage >= 0 && stage <= 3) return "vT" + std::to_string(stage) + ".w";
        missing = true;
        return "0.0";
    }
    // Spells out the dot product of a later stage in place, because that stage's own dot variable
    // is still 0.0 while the stages are emitted in order.
    std::string DotWithCoord(int stage, const std::string& input) {
        if (stage >= 0 && stage <= 3) return "dot(vT" + std::to_string(stage) + ".xyz, " + input + ")";
        missing = true;
        return "0.0";
    }
};

void AppendLookup2D(std::string& text, int k, const std::string& coordinate) {
    // The parentheses make texScale apply to the whole coordinate expression, not just its last
    // term.
    AppendGlsl(text, "    t%d = texture(tex%d, (%s) * u.texScale[%d].xy);\n", k, k, coordinate.c_str(), k);
}

void AppendProjective2D(std::string& text, int k) {
    char coordinate[32];
    std::snprintf(coordinate, sizeof coordinate, "vT%d.xy / vT%d.w", k, k);
    AppendLookup2D(text, k, coordinate);
}

void AppendDotLine(std::string& text, int k, const std::string& input) {
    AppendGlsl(text, "    dot%d = dot(vT%d.xyz, %s);\n", k, k, input.c_str());
}

// Takes the normal from three successive dot products and reflects the eye vector about it.
// Dividing by dot(n, n) means n need not have unit length: n = (0, 0, 2) and e = (0, 0, 1) give
// (0, 0, 1). The eye is either one uniform or the w components of the three stages' coordinates.
void AppendReflectSpecular(std::string& text, int k, const std::string& input, bool constant_eye, StageRefs& refs) {
    AppendDotLine(text, k, input);
    AppendGlsl(text, "    { vec3 n = vec3(%s, %s, %s);\n", refs.Dot(k - 2).c_str(), refs.Dot(k - 1).c_str(),
               refs.Dot(k).c_str());
    if (constant_eye)
        text += "      vec3 e = u.eyeVec.xyz;\n";
    else
        AppendGlsl(text, "      vec3 e = vec3(%s, %s, %s);\n", refs.EyeW(k - 2).c_str(), refs.EyeW(k - 1).c_str(),
                   refs.EyeW(k).c_str());
    AppendGlsl(text, "      t%d = texture(cube%d, 2.0 * n * dot(n, e) / dot(n, n) - e); }\n", k, k);
}

void AppendTextureStage(std::string& text, const KelvinState& state, int k, const TextureStageDesc stages[4],
                        uint32_t texture_mask) {
    // Five bits per stage, so stage 2 uses bits 10 to 14. Mode 0 returns at once, leaving t at the
    // zero it was declared with and skipping the sign and alpha-kill steps too.
    uint32_t mode = (ReadShaderRegister(state, 0x1E70) >> (5 * k)) & 0x1F;
    if (mode == 0) return;

    // Stage 1 can only read stage 0; stages 2 and 3 choose theirs through a 4-bit field, which can
    // hold up to 15.
    uint32_t a = 0;
    if (k == 2) a = (ReadShaderRegister(state, 0x1E78) >> 16) & 0xF;
    if (k == 3) a = (ReadShaderRegister(state, 0x1E78) >> 20) & 0xF;
    bool signed_form = k == 0 || ((ReadShaderRegister(state, 0x1E74) >> (4 * (k - 1))) & 0xF) != 0;
    std::string source = a > 3 ? "vec4(0.0)" : "t" + std::to_string(a);
    // The input field has room for stages that do not exist; only modes that
    // read the input report it.
    bool reads_input = mode >= 6 && mode != 8 && mode != 10 && mode != 13 && mode <= 18;
    if (a > 3 && reads_input) {
        char warning[80];
        std::snprintf(warning, sizeof warning, "texture stage %d reads stage %u, read as zero", k, a);
        WarnShaderOnce(warning);
    }
    std::string input = signed_form ? "(" + source + ".rgb * 2.0 - 1.0)" : source + ".rgb";
    // Any of the top four filter bits means that the source stage has already put channels through
    // sgn8, so the bump modes must not expand its values a second time. The a < 4 test comes first
    // because it guards both the shift and the array index.
    bool input_signed = a < 4 && (texture_mask & (1u << a)) && stages[a].filter >= 0x10000000;

    StageRefs refs;
    switch (mode) {
        case 2:
            WarnShaderOnce("volume textures sampled as 2D");
            AppendProjective2D(text, k);
            break;
        case 3: AppendGlsl(text, "    t%d = texture(cube%d, vT%d.xyz);\n", k, k, k); break;
        case 4: AppendGlsl(text, "    t%d = clamp(vT%d, 0.0, 1.0);\n", k, k); break;
        // The coordinate itself becomes the colour; no texture is read.
        case 5: AppendGlsl(text, "    if (any(lessThan(vT%d, vec4(0.0)))) discard;\n", k); break;
        case 7:
            WarnShaderOnce("bump map luminance ignored");
            [[fallthrough]];
        // The offset is d times a 2x2 matrix stored in one vec4. With bumpMat = (1, 0, 0, 1) the
        // offset is d itself.
        case 6: {
            std::string d = input_signed ? source + ".bg" : "(" + source + ".bg * 2.0 - 1.0)";
            AppendGlsl(text,
                       "    { vec2 d = %s; vec2 uv = vT%d.xy / vT%d.w + vec2(dot(d, u.bumpMat[%d].xz), "
                       "dot(d, u.bumpMat[%d].yw));\n",
                       d.c_str(), k, k, k, k);
            AppendGlsl(text, "      t%d = texture(tex%d, uv * u.texScale[%d].xy); }\n", k, k, k);
            break;
        }
        case 9:
            AppendDotLine(text, k, input);
            AppendLookup2D(text, k, "vec2(" + refs.Dot(k - 1) + ", " + refs.Dot(k) + ")");
            break;
        // The middle one of three dot-product stages: it needs the row before it and the row after
        // it, and so builds the latter with DotWithCoord.
        case 11:
            AppendDotLine(text, k, input);
            AppendGlsl(text, "    t%d = texture(cube%d, vec3(%s, %s, %s));\n", k, k, refs.Dot(k - 1).c_str(),
                       refs.Dot(k).c_str(), refs.DotWithCoord(k + 1, input).c_str());
            break;
        case 12: AppendReflectSpecular(text, k, input, false, refs); break;
        // Unlike mode 11 this is the last of the three rows, so all of them are already in dot
        // variables.
        case 14:
            AppendDotLine(text, k, input);
            AppendGlsl(text, "    t%d = texture(cube%d, vec3(%s, %s, %s));\n", k, k, refs.Dot(k - 2).c_str(),
                       refs.Dot(k - 1).c_str(), refs.Dot(k).c_str());
            break;
        case 15: AppendLookup2D(text, k, source + ".ar"); break;
        case 16: AppendLookup2D(text, k, source + ".gb"); break;
        // Only stores the dot product for a later stage; t stays zero.
        case 17: AppendDotLine(text, k, input); break;
        case 18: AppendReflectSpecular(text, k, input, true, refs); break;
        case 1: AppendProjective2D(text, k); break;
        default: {
            char warning[48];
            std::snprintf(warning, sizeof warning, "texture shader mode %u not supported", mode);
            WarnShaderOnce(warning);
            AppendProjective2D(text, k);
            break;
        }
    }
    if (refs.missing) {
        char warning[96];
        std::snprintf(warning, sizeof warning, "texture shader mode %u at stage %d lacks its other stages, read as zero",
                      mode, k);
        WarnShaderOnce(warning);
    }

    // The sign conversion comes after sampling and before the alpha kill, so the kill tests the
    // converted alpha. Filter bits 28 to 31 select a, r, g and b in turn.
    if (texture_mask & (1u << k)) {
        const TextureStageDesc& stage = stages[k];
        static const char kChannels[4] = {'a', 'r', 'g', 'b'};
        for (int bit = 0; bit < 4; bit++)
            if (stage.filter & (1u << (28 + bit)))
                AppendGlsl(text, "    t%d.%c = sgn8(t%d.%c);\n", k, kChannels[bit], k, kChannels[bit]);
        if (stage.control0 & 4) AppendGlsl(text, "    if (t%d.a == 0.0) discard;\n", k);
    }
}
}  // namespace

void BuildFragmentShaderBody(std::string& text, const KelvinState& state, const TextureStageDesc stages[4],
                             uint32_t texture_mask) {
    // Assigns instead of appending, so whatever text held before is lost.
    text = "#version 450\n";
    text += kUniformBlockGlsl;
    DeclareVaryings(text, state, "in");
    for (int k = 0; k < 4; k++) {
        AppendGlsl(text, "layout(set = 0, binding = %d) uniform sampler2D tex%d;\n", k + 1, k);
        AppendGlsl(text, "layout(set = 0, binding = %d) uniform samplerCube cube%d;\n", k + 5, k);
    }
    text += "layout(location = 0) out vec4 fragColor;\n";
    // Reads an unsigned channel as a two's-complement byte: 64/255 becomes about 0.5, and 192/255
    // about -0.49.
    text += "float sgn8(float x) { return fract(x + 0.5) * 2.0 - 1.0; }\n";
    text += "void main() {\n";
    // Zeroed before the stages run, as a stage may name a t or dot variable that no stage has
    // written.
    text += "    vec4 t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);\n";
    text += "    vec4 vT[4] = vec4[4](vT0, vT1, vT2, vT3);\n";
    text += "    float dot0 = 0.0, dot1 = 0.0, dot2 = 0.0, dot3 = 0.0;\n";
    for (int k = 0; k < 4; k++) AppendTextureStage(text, state, k, stages, texture_mask);

    text += "    vec4 v0 = vD0, v1 = vD1;\n";
    if (ReadShaderRegister(state, 0x17C4) != 0) text += "    if (!gl_FrontFacing) { v0 = vB0; v1 = vB1; }\n";
    text += "    vec4 fog = vec4(u.fogColor.rgb, clamp(vFog.x, 0.0, 1.0));\n";
    // r0 starts with the alpha of texture 0, so this line has to come after the texture stages.
    text += "    vec4 r0 = vec4(0.0, 0.0, 0.0, t0.a), r1 = vec4(0.0);\n";
    text += "    vec4 C0, C1;\n";
    BuildCombinerText(text, state);

    // Compares alpha as a whole number from 0 to 255: 0.5 becomes int(128.0) = 128. Function 0
    // rejects each pixel, and 7 adds no text, so each one passes. The first table entry is null
    // but is not reached, since 0 is handled separately.
    if (ReadShaderRegister(state, 0x300) != 0) {
        static const char* const kCompare[7] = {nullptr, "<", "==", "<=", ">", "!=", ">="};
        uint32_t f = ReadShaderRegister(state, 0x33C) & 7;
        if (f == 0)
            text += "    discard;\n";
        else if (f < 7)
            AppendGlsl(text, "    if (!(int(outc.a * 255.0 + 0.5) %s int(u.misc.x))) discard;\n", kCompare[f]);
    }
    text += "    fragColor = outc;\n}\n";
}

const std::string& BuildFragmentShaderText(const KelvinState& state, const TextureStageDesc stages[4],
                                           uint32_t texture_mask) {
    uint64_t h = kFragmentKeySeed;
    for (int k = 0; k < 4; k++) {
        uint64_t w = 0;
        // Packs just the descriptor bits that the body reads: filter 0x30000000 with control0 bit
        // 2 set gives 0x311. An unsampled stage adds 0, so leftovers in its descriptor do not
        // split the cache. A new use of a descriptor field in the body must be added here, or
        // states that differ in it would share one text.
        if (texture_mask & (1u << k))
            w = ((stages[k].filter >> 28) << 8) | ((stages[k].control0 & 4) ? 0x10 : 0) | 1;
        h = HashCombine(h, w);
    }
    auto& cache = FragmentTextCache();
    uint64_t key = HashShaderRegisters(state, h);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    std::string text;
    BuildFragmentShaderBody(text, state, stages, texture_mask);
    // The key is taken again once the body has read its registers, and the text is stored under
    // this one rather than the key used for the lookup. If an entry is already there, emplace
    // keeps it and its text is returned. References into the map stay valid as it grows.
    key = HashShaderRegisters(state, h);
    return cache.emplace(key, std::move(text)).first->second;
}
