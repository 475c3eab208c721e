// Stand-in shader texts for this branch until the shader generators join it:
// a vertex-program draw passes v0 (window position), v3 (diffuse) and v9 (texture
// coordinate 0) through; a fixed-function draw transforms v0 by the composite
// matrix and lights the vertex with light 0 (scene ambient plus diffuse times
// N.L); the fragment text multiplies the texture of stage 0 (when sampled) or the
// first combiner factor with the diffuse colour. Weak, so the real generators
// replace them; this file goes when they are merged.
#include <string>
#include <unordered_map>

#include "render/shader_gen/shader_gen.h"

namespace {
const char* kUniformBlock = R"(
layout(std140, set = 0, binding = 0) uniform U {
    vec4 c[192];
    vec4 inlineAttr[16];
    vec4 surface;
    vec4 factor0[8];
    vec4 factor1[8];
    vec4 fogColor;
    vec4 misc;
    vec4 texScale[4];
    vec4 bumpMat[4];
    vec4 composite[4];
    vec4 texMatrix[16];
    vec4 modelView[4];
    vec4 invModelView[4];
    vec4 texgenPlane[16];
    vec4 sceneAmbient;
    vec4 materialEmission;
    vec4 eyePosition;
    vec4 fogParams;
    vec4 eyeVec;
    vec4 lights[72];
} u;
)";

std::unordered_map<uint64_t, std::string> vertex_texts, fragment_texts;
}  // namespace

__attribute__((weak)) const std::string& BuildVertexShaderText(const KelvinState& state, uint32_t attribute_mask) {
    bool program = (state.methods[0x1E94 / 4] & 3) == 2;
    uint64_t key = (uint64_t{attribute_mask} << 1) | program;
    auto hit = vertex_texts.find(key);
    if (hit != vertex_texts.end()) return hit->second;
    std::string t = "#version 450\n";
    t += kUniformBlock;
    for (int i = 0; i < 16; ++i)
        if (attribute_mask & (1u << i))
            t += "layout(location = " + std::to_string(i) + ") in " +
                 ((attribute_mask & (1u << (16 + i))) ? "uint" : "vec4") + " inV" + std::to_string(i) + ";\n";
    t += "layout(location = 0) out vec4 vD0;\nlayout(location = 5) out vec4 vT0;\n";
    t += "void main() {\n";
    for (int i = 0; i < 16; ++i) {
        std::string n = std::to_string(i);
        t += "    vec4 v" + n + " = " +
             ((attribute_mask & (1u << i)) && !(attribute_mask & (1u << (16 + i))) ? "inV" + n
                                                                                     : "u.inlineAttr[" + n + "]") +
             ";\n";
    }
    if (program) {
        t += "    vec4 oPos = v0;\n    vD0 = v3;\n    vT0 = v9;\n";
    } else {
        t += "    vec4 oPos = vec4(dot(u.composite[0], v0), dot(u.composite[1], v0), dot(u.composite[2], v0), "
             "dot(u.composite[3], v0));\n"
             "    float nl = max(dot(normalize(v2.xyz), u.lights[5].xyz), 0.0);\n"
             "    vD0 = vec4(u.sceneAmbient.rgb + u.lights[1].rgb * nl, 1.0);\n"
             "    vT0 = v9;\n";
    }
    t += "    vec3 w = oPos.xyz / oPos.w;\n"
         "    gl_Position = vec4(w.x / u.surface.x * 2.0 - 1.0, w.y / u.surface.y * 2.0 - 1.0, w.z * u.surface.z, "
         "1.0);\n}\n";
    return vertex_texts.emplace(key, std::move(t)).first->second;
}

__attribute__((weak)) const std::string& BuildFragmentShaderText(const KelvinState& state,
                                                                 const TextureStageDesc stages[4],
                                                                 uint32_t texture_mask) {
    uint64_t key = texture_mask & 1;
    auto hit = fragment_texts.find(key);
    if (hit != fragment_texts.end()) return hit->second;
    std::string t = "#version 450\n";
    t += kUniformBlock;
    t += "layout(set = 0, binding = 1) uniform sampler2D tex0;\n"
         "layout(location = 0) in vec4 vD0;\nlayout(location = 5) in vec4 vT0;\n"
         "layout(location = 0) out vec4 color;\n"
         "void main() {\n";
    t += (texture_mask & 1) ? "    color = texture(tex0, vT0.xy * u.texScale[0].xy) * vD0;\n"
                            : "    color = vD0 * u.factor0[0];\n";
    t += "}\n";
    return fragment_texts.emplace(key, std::move(t)).first->second;
}
