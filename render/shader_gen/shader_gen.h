// GLSL generation for the NV2A vertex and pixel stages: the vertex text (vertex
// program translation or fixed-function transform, lighting, texgen and fog) and
// the fragment text (texture shader stages, register combiners, alpha test), both
// cached in memory by a key over the Kelvin words the generators have read.
// GPU thread only; nothing here touches Vulkan.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gpu/draw_records.h"
#include "gpu/pgraph.h"

// Uniform block U (std140, set 0, binding 0): offsets of each member in vec4
// units from the start of the block, i.e. indices into KelvinState::uniforms.
constexpr uint32_t kUniformC = 0;                  // vec4[192] vertex-program constants
constexpr uint32_t kUniformInlineAttr = 192;       // vec4[16] current attribute values
constexpr uint32_t kUniformSurface = 208;          // width, height, depth scale
constexpr uint32_t kUniformFactor0 = 209;          // vec4[8] combiner factor 0 per stage
constexpr uint32_t kUniformFactor1 = 217;          // vec4[8] combiner factor 1 per stage
constexpr uint32_t kUniformFogColor = 225;         // fog colour
constexpr uint32_t kUniformMisc = 226;             // x alpha reference, y specular exponent
constexpr uint32_t kUniformTexScale = 227;         // vec4[4] xy coordinate scale per stage
constexpr uint32_t kUniformBumpMat = 231;          // vec4[4] 2x2 bump matrix per stage
constexpr uint32_t kUniformComposite = 235;        // vec4[4] composite matrix rows
constexpr uint32_t kUniformTexMatrix = 239;        // vec4[16] four rows per texture unit
constexpr uint32_t kUniformModelView = 255;        // vec4[4] model-view rows
constexpr uint32_t kUniformInvModelView = 259;     // vec4[4] inverse model-view rows
constexpr uint32_t kUniformTexgenPlane = 263;      // vec4[16] S, T, R, Q planes per unit
constexpr uint32_t kUniformSceneAmbient = 279;     // rgb
constexpr uint32_t kUniformMaterialEmission = 280; // rgb emission factor, a material alpha
constexpr uint32_t kUniformEyePosition = 281;      // eye position
constexpr uint32_t kUniformFogParams = 282;        // x bias, y scale
constexpr uint32_t kUniformEyeVec = 283;           // eye vector of the reflective texture modes
constexpr uint32_t kUniformLights = 284;           // vec4[72]: light i starts at 284 + 9i
constexpr uint32_t kUniformVec4Count = 356;
static_assert(kUniformVec4Count * 16 == kUniformBlockBytes, "uniform block is 356 vec4");

// Elements of one light record inside lights[] (element 9 * light + k).
constexpr uint32_t kLightVec4Count = 9;
constexpr uint32_t kLightAmbient = 0;       // rgb
constexpr uint32_t kLightDiffuse = 1;       // rgb
constexpr uint32_t kLightSpecular = 2;      // rgb
constexpr uint32_t kLightPosition = 3;      // xyz eye-space position, w range
constexpr uint32_t kLightAttenuation = 4;   // xyz constant, linear, quadratic
constexpr uint32_t kLightDirection = 5;     // xyz direction towards an infinite light
constexpr uint32_t kLightHalfVector = 6;    // xyz half vector of an infinite light
constexpr uint32_t kLightSpotFalloff = 7;   // xyz
constexpr uint32_t kLightSpotDirection = 8; // xyz direction, w added to the spot cosine

// The vertex text for the state in force and the draw's attribute mask (bit i:
// attribute i has a vertex input; bit 16 + i: that input is packed 11:11:10).
// The reference, and the text's address, stay valid for the life of the process.
const std::string& BuildVertexShaderText(const KelvinState& state, uint32_t attribute_mask);

// The fragment text for the state in force, the four stage descriptions and the
// texture mask (bit k: stage k samples a texture). Valid for the life of the process.
const std::string& BuildFragmentShaderText(const KelvinState& state, const TextureStageDesc stages[4],
                                           uint32_t texture_mask);

// The Kelvin shadow word of a method (byte offset below 0x2000, multiple of 4);
// records the word as tracked on its first read, so it becomes part of every key.
uint32_t ReadShaderRegister(const KelvinState& state, uint32_t method);

// The seed folded with every tracked word's current value, in order of first
// read, then with the number of tracked words.
uint64_t HashShaderRegisters(const KelvinState& state, uint64_t seed);

// (h XOR v) * 0x100000001B3 modulo 2^64; one step per value.
uint64_t HashCombine(uint64_t h, uint64_t v);

// Logs "[shader] <message>" the first time this text is passed in the process.
void WarnShaderOnce(std::string_view message);
