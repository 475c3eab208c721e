// The fixed-function vertex stage: transform, eye-space normal, lighting with up
// to eight lights and colour-material sources, texture-coordinate generation and
// texture matrices, the fog distance, and the fog factor for both kinds of body.
#include <cstdio>

#include "render/shader_gen/shader_gen_internal.h"

namespace {
// Writes the GLSL lines of the fixed-function vertex stage into text, choosing them from Kelvin
// register words. BuildFixedFunctionVertex drives it: it emits the positions tPos, cPos and eyeP
// and the normal N, then colours, texture coordinates and fogDist, in an order that matters
// because later lines use names declared by earlier ones. AppendLighting and AppendTexgenComponent
// fill in their parts of that text. BuildVertexFog turns fogDist into oFog, so its text has to
// follow a body that declares fogDist.
void AppendMatrixTransform(std::string& text, const char* destination, const char* vector, const char* rows,
                           int first_row) {
    AppendGlsl(text, "    %s = vec4(dot(%s, %s[%d]), dot(%s, %s[%d]), dot(%s, %s[%d]), dot(%s, %s[%d]));\n",
               destination, vector, rows, first_row, vector, rows, first_row + 1, vector, rows, first_row + 2,
               vector, rows, first_row + 3);
}

// The input register that a colour-material source names, or nullptr for the
// material's own term.
const char* ColorMaterialSource(uint32_t source) {
    // Field values 0 and 3 both end in nullptr, so callers test the pointer and not the number.
    if (source == 1) return "v3";
    if (source == 2) return "v4";
    return nullptr;
}

void AppendLighting(std::string& text, const KelvinState& state) {
    // Four 2-bit fields, lowest first: emissive, ambient, diffuse, specular. With 0x11 the
    // emissive and diffuse sources are v3 and the other two are the material's own terms. The
    // alpha of oD0 follows the diffuse field.
    uint32_t sources = ReadShaderRegister(state, 0x298);
    const char* emissive = ColorMaterialSource(sources & 3);
    const char* ambient = ColorMaterialSource((sources >> 2) & 3);
    const char* diffuse = ColorMaterialSource((sources >> 4) & 3);
    const char* specular = ColorMaterialSource((sources >> 6) & 3);
    const char* alpha = (sources >> 4 & 3) == 1 ? "v3.a" : (sources >> 4 & 3) == 2 ? "v4.a" : "u.materialEmission.a";
    if (ambient)
        AppendGlsl(text, "    oD0 = vec4(%s.rgb * u.materialEmission.rgb, %s);\n", ambient, alpha);
    else
        AppendGlsl(text, "    oD0 = vec4(u.sceneAmbient.rgb, %s);\n", alpha);
    if (emissive) AppendGlsl(text, "    oD0.rgb += %s.rgb;\n", emissive);
    text += "    vec3 lAmb = vec3(0.0), lDif = vec3(0.0), lSpec = vec3(0.0);\n";

    uint32_t modes = ReadShaderRegister(state, 0x3BC);
    for (int i = 0; i < 8; i++) {
        uint32_t mode = (modes >> (2 * i)) & 3;
        if (mode == 0) continue;
        // Each light owns nine vec4 slots, so light 2 starts at 18 and light 7 ends at 71. Slots 0
        // to 2 hold the ambient, diffuse and specular colours, 3 the position with the range in w,
        // 4 the attenuation terms, 5 and 6 the direction and half vector of an infinite light, 7
        // and 8 the spot falloff and axis.
        int b = 9 * i;
        if (mode == 3) WarnShaderOnce("spot lights approximated");
        AppendGlsl(text, "    { // light %d (%s)\n", i, mode == 1 ? "infinite" : mode == 2 ? "local" : "spot");
        if (mode == 1) {
            AppendGlsl(text, "        vec3 L = u.lights[%d].xyz, H = u.lights[%d].xyz; float att = 1.0;\n", b + 5,
                       b + 6);
        } else {
            AppendGlsl(text, "        vec3 L = u.lights[%d].xyz - eyeP; float d = length(L); L /= d;\n", b + 3);
            AppendGlsl(text,
                       "        vec3 a = u.lights[%d].xyz; float att = 1.0 / max(a.x + a.y * d + a.z * d * d, 1e-6);\n",
                       b + 4);
            AppendGlsl(text, "        if (d > u.lights[%d].w) att = 0.0;\n", b + 3);
            text += "        vec3 H = normalize(L + u.eyePosition.xyz / max(u.eyePosition.w, 1e-6));\n";
        }
        if (mode == 3) {
            // L points from the surface to the light, hence -L against the spot axis. The falloff
            // is a quadratic in ca clamped to 0..1, multiplied into the distance attenuation
            // already in att.
            AppendGlsl(text, "        float ca = dot(-L, u.lights[%d].xyz) + u.lights[%d].w;\n", b + 8, b + 8);
            AppendGlsl(text,
                       "        vec3 f = u.lights[%d].xyz; att *= clamp(f.x + f.y * ca + f.z * ca * ca, 0.0, 1.0);\n",
                       b + 7);
        }
        text += "        float nl = max(dot(N, L), 0.0), nh = max(dot(N, H), 0.0);\n";
        // Without the nl test a surface turned away from the light could still show a highlight,
        // since nh may be positive while nl is 0.
        text += "        float pf = nl > 0.0 ? pow(nh, u.misc.y) : 0.0;\n";
        AppendGlsl(text,
                   "        lAmb += u.lights[%d].rgb * att; lDif += u.lights[%d].rgb * nl * att; "
                   "lSpec += u.lights[%d].rgb * pf * att;\n",
                   b, b + 1, b + 2);
        text += "    }\n";
    }
    text += "    oD0.rgb += lAmb;\n";
    if (diffuse)
        AppendGlsl(text, "    oD0.rgb += %s.rgb * lDif;\n", diffuse);
    else
        text += "    oD0.rgb += lDif;\n";
    text += "    oD1 = vec4(0.0, 0.0, 0.0, v4.a);\n";
    if (ReadShaderRegister(state, 0x3B8) != 0) {
        if (specular)
            AppendGlsl(text, "    oD1.rgb += %s.rgb * lSpec;\n", specular);
        else
            text += "    oD1.rgb += lSpec;\n";
    }
    // The back colours are copies of the front ones; no second pass with a flipped normal is made.
    text += "    oB0 = oD0; oB1 = oD1;\n";
}

void AppendTexgenComponent(std::string& text, uint32_t mode, int component, int plane) {
    // Shared by all units and modes: the first unsupported mode is logged, and later ones, even
    // different ones, pass silently.
    static bool reported_unsupported = false;
    char letter = "xyzw"[component];
    switch (mode) {
        // Writing nothing leaves the component that t was loaded with from the vertex input.
        // Unsupported modes, and components beyond those a mode generates, end the same way.
        case 0: break;
        case 0x2400: AppendGlsl(text, "      t.%c = dot(tPos, u.texgenPlane[%d]);\n", letter, plane); break;
        case 0x2401: AppendGlsl(text, "      t.%c = dot(v0, u.texgenPlane[%d]);\n", letter, plane); break;
        case 0x2402:
            if (component < 2) {
                // For Rf = (0, 0, 1), m is 2 * sqrt(4) = 4 and both coordinates come out as 0.5,
                // the centre of the map. The inner braces let m be declared again for the second
                // component.
                text += "      { float m = 2.0 * sqrt(Rf.x * Rf.x + Rf.y * Rf.y + (Rf.z + 1.0) * (Rf.z + 1.0));\n";
                AppendGlsl(text, "        t.%c = Rf.%c / m + 0.5; }\n", letter, letter);
            }
            break;
        case 0x8511:
            if (component < 3) AppendGlsl(text, "      t.%c = N.%c;\n", letter, letter);
            break;
        case 0x8512:
            if (component < 3) AppendGlsl(text, "      t.%c = Rf.%c;\n", letter, letter);
            break;
        default:
            if (!reported_unsupported) {
                reported_unsupported = true;
                LogLine("[shader] texgen mode %04X not supported", mode);
            }
            break;
    }
}
}  // namespace

void BuildFixedFunctionVertex(std::string& text, const KelvinState& state) {
    if (ReadShaderRegister(state, 0x328) != 0) WarnShaderOnce("fixed-function skinning not supported");

    text += "    vec4 tPos, cPos;\n";
    AppendMatrixTransform(text, "tPos", "v0", "u.modelView", 0);
    AppendMatrixTransform(text, "cPos", "v0", "u.composite", 0);
    text += "    oPos = vec4(cPos.xyz / cPos.w, cPos.w);\n";
    text += "    vec3 eyeP = tPos.xyz / tPos.w;\n";
    // The w of 0 keeps the fourth element of each matrix row, the translation, out of the normal.
    text += "    vec3 N = normalize(vec3(dot(vec4(v2.xyz, 0.0), u.invModelView[0]), dot(vec4(v2.xyz, 0.0), "
            "u.invModelView[1]), dot(vec4(v2.xyz, 0.0), u.invModelView[2])));\n";

    if (ReadShaderRegister(state, 0x314) != 0)
        AppendLighting(text, state);
    else
        text += "    oD0 = v3; oD1 = v4; oB0 = v7; oB1 = v8;\n";

    text += "    vec3 Rf = reflect(normalize(eyeP), N);\n";
    for (int unit = 0; unit < 4; unit++) {
        AppendGlsl(text, "    { vec4 t = v%d;\n", 9 + unit);
        // Registers and planes both run four to a unit: unit 2, component 1 reads register 0x3E4
        // and uses plane 9.
        for (int c = 0; c < 4; c++)
            AppendTexgenComponent(text, ReadShaderRegister(state, 0x3C0 + 16 * unit + 4 * c), c, 4 * unit + c);
        if (ReadShaderRegister(state, 0x420 + 4 * unit) != 0) {
            char destination[8];
            std::snprintf(destination, sizeof destination, "oT%d", unit);
            AppendMatrixTransform(text, destination, "t", "u.texMatrix", 4 * unit);
        } else {
            AppendGlsl(text, "      oT%d = t;\n", unit);
        }
        text += "    }\n";
    }

    // Every case, the default included, declares fogDist, which BuildVertexFog's text depends on.
    switch (ReadShaderRegister(state, 0x2A0)) {
        case 0: text += "    float fogDist = v4.a;\n"; break;
        case 1: text += "    float fogDist = length(eyeP);\n"; break;
        case 2: text += "    float fogDist = eyeP.z;\n"; break;
        case 3: text += "    float fogDist = abs(eyeP.z);\n"; break;
        default: text += "    float fogDist = v5.x;\n"; break;
    }
}

void BuildVertexFog(std::string& text, const KelvinState& state) {
    // With fog off this adds no write to oFog.
    if (ReadShaderRegister(state, 0x2A4) == 0) return;
    switch (ReadShaderRegister(state, 0x29C)) {
        case 0x800:
        // At distance 0 the power is 1, so fogParams.x = 1.5 gives a factor of 1. The result is
        // not clamped here; the fragment text clamps the fog value to 0..1.
        case 0x802: text += "    oFog = vec4(u.fogParams.x + exp2(fogDist * u.fogParams.y * 16.0) - 1.5);\n"; break;
        case 0x801:
        case 0x803:
            text += "    oFog = vec4(u.fogParams.x + exp2(-fogDist * fogDist * u.fogParams.y * u.fogParams.y * 32.0) "
                    "- 1.5);\n";
            break;
        // Linear fog: with x = 2 and y = -0.01, a distance of 50 gives 2 - 0.5 - 1 = 0.5.
        default: text += "    oFog = vec4(u.fogParams.x + fogDist * u.fogParams.y - 1.0);\n"; break;
    }
}
