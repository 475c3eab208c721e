// The frame of every generated vertex text, the uniform block and varyings both
// generators share, the tracked-register key scheme and the text helpers.
#include <algorithm>
#include <bitset>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <vector>

#include "render/shader_gen/shader_gen_internal.h"

// Assembles the complete vertex text and caches it under a 64-bit key that also covers the Kelvin
// words read while generating. BuildVertexShaderText seeds the key with the program hash and the
// attribute mask, folds in the tracked words and, on a miss, lets BuildVertexPrologue append
// declarations, helpers, body, fog and epilogue in that order. A generator that branches on a
// Kelvin word has to read it through ReadShaderRegister, or two states that need different texts
// could share one. Caches, tracked list and memo sit in one ShaderTextState, used without locks.
const char kUniformBlockGlsl[] =
    "\n"
    "layout(std140, set = 0, binding = 0) uniform U {\n"
    "    vec4 c[192];\n"
    "    vec4 inlineAttr[16];\n"
    "    vec4 surface;\n"
    "    vec4 factor0[8];\n"
    "    vec4 factor1[8];\n"
    "    vec4 fogColor;\n"
    "    vec4 misc;\n"
    "    vec4 texScale[4];\n"
    "    vec4 bumpMat[4];\n"
    "    vec4 composite[4];\n"
    "    vec4 texMatrix[16];\n"
    "    vec4 modelView[4];\n"
    "    vec4 invModelView[4];\n"
    "    vec4 texgenPlane[16];\n"
    "    vec4 sceneAmbient;\n"
    "    vec4 materialEmission;\n"
    "    vec4 eyePosition;\n"
    "    vec4 fogParams;\n"
    "    vec4 eyeVec;\n"
    "    vec4 lights[72];\n"
    "} u;\n";

namespace {
constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

// Created on first use and never destroyed: the GPU thread may still hold a
// text while the process exits.
struct ShaderTextState {
    std::bitset<2048> tracked_set;
    // Kept in order of first read because the hash depends on the order. The list is not shortened
    // here, so a key also covers words first read for earlier states.
    std::vector<uint16_t> tracked_list;
    // Callers keep references to these strings. An unordered_map leaves its elements in place when
    // it rehashes, but erasing an entry would leave such references dangling.
    std::unordered_map<uint64_t, std::string> vertex_texts;
    std::set<std::string, std::less<>> warned;
    uint32_t memo_counter = 0xFFFFFFFF;
    uint32_t memo_start = 0xFFFFFFFF;
    uint64_t memo_hash = 0;
};

ShaderTextState& TextState() {
    static ShaderTextState* state = new ShaderTextState;
    return *state;
}

// Static initialisation: everything exists, empty, before main.
[[maybe_unused]] const bool init_shader_text_caches = (TextState(), true);

bool DebugNanEnabled() {
    static const bool enabled = std::getenv("TW_DEBUG_NAN") != nullptr;
    return enabled;
}

// Has to come after the declarations, because it ends by opening main. Worked values: vexp(2.5)
// gives (4, 0.5, 5.657, 1) and vlog(10) gives (3, 1.25, 3.322, 1). unpackCmp shifts each field up
// and back to extend its sign, so a low field of 0x3FF becomes 1.0 and 0x7FF becomes -1/1023.
const char kHelperGlsl[] =
    "\n"
    "// Reciprocals saturate: unused light slots divide by zero and multiply the\n"
    "// result by a zero colour, which has to stay 0 instead of turning into NaN.\n"
    "const float VP_HUGE = 1.84467e+19;\n"
    "float rcp(float x) { return x == 0.0 ? VP_HUGE : clamp(1.0 / x, -VP_HUGE, VP_HUGE); }\n"
    "float rsq(float x) { return x == 0.0 ? VP_HUGE : min(inversesqrt(abs(x)), VP_HUGE); }\n"
    "float rcc(float x) {\n"
    "    float r = 1.0 / x;\n"
    "    float m = clamp(abs(r), 5.42101e-20, 1.84467e+19);\n"
    "    return r < 0.0 ? -m : m;\n"
    "}\n"
    "vec4 vexp(float x) { float f = floor(x); return vec4(exp2(f), x - f, exp2(x), 1.0); }\n"
    "vec4 vlog(float x) {\n"
    "    float a = abs(x);\n"
    "    if (a == 0.0) return vec4(-1.0e30, 1.0, -1.0e30, 1.0);\n"
    "    float e = floor(log2(a));\n"
    "    return vec4(e, a / exp2(e), log2(a), 1.0);\n"
    "}\n"
    "vec4 vlit(vec4 s) {\n"
    "    float d = max(s.x, 0.0), sp = 0.0;\n"
    "    if (s.x > 0.0) sp = pow(max(s.y, 0.0), clamp(s.w, -128.0, 128.0));\n"
    "    return vec4(1.0, d, sp, 1.0);\n"
    "}\n"
    "vec4 unpackCmp(uint p) {\n"
    "    int x = int(p << 21) >> 21, y = int(p << 10) >> 21, z = int(p) >> 22;\n"
    "    return vec4(float(x) / 1023.0, float(y) / 1023.0, float(z) / 511.0, 1.0);\n"
    "}\n"
    "void main() {\n";

// Supplies defaults for outputs a program leaves unwritten: colours and texture coordinates are
// (0, 0, 0, 1), and an oFog of 1 gives a fogDist of 1.
const char kRegisterBlockGlsl[] =
    "    vec4 R[12];\n"
    "    for (int i = 0; i < 12; i++) R[i] = vec4(0.0);\n"
    "    int A0 = 0;\n"
    "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0), oD0 = vec4(0.0, 0.0, 0.0, 1.0), oD1 = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    vec4 oB0 = vec4(0.0, 0.0, 0.0, 1.0), oB1 = vec4(0.0, 0.0, 0.0, 1.0), oFog = vec4(1.0), oPts = vec4(1.0);\n"
    "    vec4 oT0 = vec4(0.0, 0.0, 0.0, 1.0), oT1 = oT0, oT2 = oT0, oT3 = oT0;\n"
    "    vec4 oUnk1, oUnk2, oUnk13, oUnk14, oUnk15;\n";

const char kEpilogueGlsl[] =
    "\n"
    "    float w = oPos.w;\n"
    "    if (isinf(w) || isnan(w) || w == 0.0 || abs(w) >= VP_HUGE) w = 1.0;\n"
    "    w = sign(w) * clamp(abs(w), 5.42101e-20, 1.84467e+19);\n"
    "    // The NV2A truncates positions to 1/16 pixel, and the game's Direct3D adds\n"
    "    // 0.53125 to screen positions: a full-surface quad starts at 0.53125, which\n"
    "    // truncates to 0.5 and so covers pixel 0 (centre 0.5) under the top-left\n"
    "    // rule. Unsnapped or rounded positions leave the first row and column\n"
    "    // unwritten (a flat border on the water ripple maps).\n"
    "    vec2 snapped = floor(oPos.xy * 16.0) / 16.0;\n"
    "    vec2 ndc = snapped / u.surface.xy * 2.0 - 1.0;\n"
    "    gl_Position = vec4(ndc * w, oPos.z * u.surface.z * w, w);\n"
    "    vD0 = clamp(oD0, 0.0, 1.0); vD1 = clamp(oD1, 0.0, 1.0);\n"
    "    vB0 = clamp(oB0, 0.0, 1.0); vB1 = clamp(oB1, 0.0, 1.0);\n"
    "    vFog = oFog;\n"
    "    vT0 = oT0; vT1 = oT1; vT2 = oT2; vT3 = oT3;\n"
    "}\n";
}  // namespace

uint32_t ReadShaderRegister(const KelvinState& state, uint32_t method) {
    uint32_t word = (method / 4) & 2047;
    ShaderTextState& s = TextState();
    if (!s.tracked_set[word]) {
        s.tracked_set[word] = true;
        s.tracked_list.push_back(static_cast<uint16_t>(word));
    }
    return state.methods[word];
}

// The multiplier is odd, so for a given v different h values stay different after the step.
uint64_t HashCombine(uint64_t h, uint64_t v) { return (h ^ v) * kHashPrime; }

uint64_t HashShaderRegisters(const KelvinState& state, uint64_t seed) {
    const ShaderTextState& s = TextState();
    uint64_t h = seed;
    for (uint16_t word : s.tracked_list) h = HashCombine(h, state.methods[word]);
    return HashCombine(h, s.tracked_list.size());
}

void WarnShaderOnce(std::string_view message) {
    auto& warned = TextState().warned;
    if (warned.find(message) != warned.end()) return;
    warned.emplace(message);
    LogLine("[shader] %.*s", static_cast<int>(message.size()), message.data());
}

void AppendGlsl(std::string& text, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole output would have had: for 600, the buffer holds 511
    // characters and a terminator, so 511 are appended.
    text.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// With 0x1D00 in method 0x37C the four colours are not interpolated across the primitive; fog and
// texture coordinates still are. Reading the word here puts it in the key.
void DeclareVaryings(std::string& text, const KelvinState& state, const char* direction) {
    const char* flat = ReadShaderRegister(state, 0x37C) == 0x1D00 ? "flat " : "";
    AppendGlsl(text, "layout(location = 0) %s%s vec4 vD0;\n", flat, direction);
    AppendGlsl(text, "layout(location = 1) %s%s vec4 vD1;\n", flat, direction);
    AppendGlsl(text, "layout(location = 2) %s%s vec4 vB0;\n", flat, direction);
    AppendGlsl(text, "layout(location = 3) %s%s vec4 vB1;\n", flat, direction);
    AppendGlsl(text, "layout(location = 4) %s vec4 vFog;\n", direction);
    for (int i = 0; i < 4; i++) AppendGlsl(text, "layout(location = %d) %s vec4 vT%d;\n", 5 + i, direction, i);
}

// Relies on program_uploads changing with each write to the program memory. The start slot is read
// directly and so is not tracked here; TranslateVertexProgram tracks it.
uint64_t HashVertexProgram(const KelvinState& state) {
    ShaderTextState& s = TextState();
    uint32_t start = state.methods[0x1EA0 / 4];
    uint32_t counter = state.program_uploads;
    if (counter == s.memo_counter && start == s.memo_start) return s.memo_hash;
    s.memo_counter = counter;
    s.memo_start = start;
    uint64_t h = kHashBasis;
    for (uint32_t slot = start; slot < kProgramSlots; slot++) {
        for (int w = 0; w < 4; w++) h = HashCombine(h, state.program[slot][w]);
        // The translator stops at the same bit, so an upload behind the last instruction forces a
        // rehash but gives the same value, and the cached text still matches.
        if (state.program[slot][3] & 1) break;
    }
    s.memo_hash = h;
    return h;
}

void BuildVertexPrologue(std::string& text, const KelvinState& state, uint32_t attribute_mask) {
    text = "#version 450\n";
    text += kUniformBlockGlsl;
    for (int i = 0; i < 16; i++) {
        if (!(attribute_mask & (1u << i))) continue;
        // A mask of 0x00080009 declares inV0 as vec4 and inV3 as uint, since bit 19 marks
        // attribute 3 as packed.
        const char* type = attribute_mask & (1u << (16 + i)) ? "uint" : "vec4";
        AppendGlsl(text, "layout(location = %d) in %s inV%d;\n", i, type, i);
    }
    DeclareVaryings(text, state, "out");
    text += kHelperGlsl;
    // All sixteen v locals are declared whatever the mask, so a body can name any of them.
    for (int i = 0; i < 16; i++) {
        if (!(attribute_mask & (1u << i)))
            AppendGlsl(text, "    vec4 v%d = u.inlineAttr[%d];\n", i, i);
        else if (attribute_mask & (1u << (16 + i)))
            AppendGlsl(text, "    vec4 v%d = unpackCmp(inV%d);\n", i, i);
        else
            AppendGlsl(text, "    vec4 v%d = inV%d;\n", i, i);
    }
    text += kRegisterBlockGlsl;
    if ((ReadShaderRegister(state, 0x1E94) & 3) == 2) {
        TranslateVertexProgram(text, state);
        text += "    float fogDist = oFog.x;\n";
    } else {
        BuildFixedFunctionVertex(text, state);
    }
    BuildVertexFog(text, state);
    text += kEpilogueGlsl;
    if (DebugNanEnabled()) {
        // The last brace closes main, so the inserted check runs after the normal vD0 assignment
        // and overrides it with magenta.
        size_t brace = text.rfind('}');
        text.insert(brace, "    if (any(isnan(oD0))) vD0 = vec4(1.0, 0.0, 1.0, 1.0);\n");
    }
}

const std::string& BuildVertexShaderText(const KelvinState& state, uint32_t attribute_mask) {
    ShaderTextState& s = TextState();
    uint32_t rotated = (attribute_mask << 16) | (attribute_mask >> 16);
    uint64_t seed = HashCombine(HashVertexProgram(state), rotated);
    uint64_t key = HashShaderRegisters(state, seed);
    auto found = s.vertex_texts.find(key);
    if (found != s.vertex_texts.end()) return found->second;
    std::string text;
    BuildVertexPrologue(text, state, attribute_mask);
    // Generation may have tracked further words: store under the key over the grown list.
    key = HashShaderRegisters(state, seed);
    // Under the first key the next call would miss, as it already hashes the longer list. When the
    // list grows, texts stored earlier remain in the map, but their states hash to new keys and
    // are generated again.
    return s.vertex_texts.emplace(key, std::move(text)).first->second;
}
