// Pieces shared by the vertex and fragment generators; not for use outside
// render/shader_gen/ (and its tests).
#pragma once
#include <cstdint>
#include <string>

#include "platform/log.h"
#include "render/shader_gen/shader_gen.h"

// The uniform block declaration, identical at the top of every generated text.
extern const char kUniformBlockGlsl[];

// printf-style append through a 512-byte buffer (longer output is cut at 511).
void AppendGlsl(std::string& text, const char* format, ...) TW_PRINTF(2, 3);

// The nine varying declarations; direction is "out" (vertex) or "in" (fragment).
void DeclareVaryings(std::string& text, const KelvinState& state, const char* direction);

// Hash of the active part of the transform program, memoised on the program
// write counter and the start slot.
uint64_t HashVertexProgram(const KelvinState& state);

// One complete vertex text (a cache miss of BuildVertexShaderText).
void BuildVertexPrologue(std::string& text, const KelvinState& state, uint32_t attribute_mask);

// Vertex program body (transform execution mode 2).
void TranslateVertexProgram(std::string& text, const KelvinState& state);
// Fixed-function body; ends with the fogDist line.
void BuildFixedFunctionVertex(std::string& text, const KelvinState& state);
// The fog-factor line, or nothing when fog is off.
void BuildVertexFog(std::string& text, const KelvinState& state);

// One complete fragment text (a cache miss of BuildFragmentShaderText).
void BuildFragmentShaderBody(std::string& text, const KelvinState& state, const TextureStageDesc stages[4],
                             uint32_t texture_mask);

// Register combiners.
const char* CombinerRegisterName(uint32_t code, bool final_input);
const char* CombinerOutputMapping(uint32_t mapping);
std::string CombinerInputText(uint32_t input_byte, bool alpha);
std::string FinalCombinerInputText(uint32_t input_byte, bool alpha);
void BuildCombinerStageText(std::string& text, uint32_t input_word, uint32_t output_word, bool alpha,
                            bool mux_msb);
// The general stages and the final combiner, leaving the pixel in outc.
void BuildCombinerText(std::string& text, const KelvinState& state);
