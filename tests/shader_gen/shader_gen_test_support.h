// Shared pieces of the shader generator tests: a Kelvin state to fill, an
// encoder for vertex-program instructions, and compiling through shaderc.
#pragma once
#include <gtest/gtest.h>
#include <shaderc/shaderc.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "render/shader_gen/shader_gen_internal.h"
#include "support/fresh_process.h"

// The generators log each warning, track each register word and read
// TW_DEBUG_NAN once per process: the cases that check those are FRESH_PROCESS_TEST.

// One Kelvin state for the whole test process, cleared per test. The program
// write counter moves on every clear, so the program hash is never stale.
inline KelvinState& FreshState() {
    static KelvinState* state = new KelvinState;
    std::memset(state->methods, 0, sizeof state->methods);
    std::memset(state->program, 0, sizeof state->program);
    state->program_uploads++;
    return *state;
}

inline void SetMethod(KelvinState& state, uint32_t method, uint32_t value) { state.methods[method / 4] = value; }

// Selects vertex-program execution starting at slot start.
inline void UseVertexProgram(KelvinState& state, uint32_t start = 0) {
    SetMethod(state, 0x1E94, 2);
    SetMethod(state, 0x1EA0, start);
    state.program_uploads++;
}

struct VpOperand {
    uint32_t source = 0;  // 0 zero, 1 temporary, 2 input, 3 constant
    uint32_t reg = 0;
    uint32_t negate = 0;
    uint32_t swizzle = 0x1B;  // x y z w: two bits per result component, x highest
};

// The fields of one instruction, encoded at the positions the NV2A uses.
struct VpInstruction {
    uint32_t mac = 0, ilu = 0;
    uint32_t constant = 0, input = 0;
    VpOperand a, b, c;
    uint32_t mac_mask = 0, temporary = 0, ilu_mask = 0;
    uint32_t out_mask = 0, out_kind = 1, out_address = 0, out_source = 0;
    uint32_t relative = 0, final = 0;

    void Encode(uint32_t words[4]) const {
        words[0] = 0;
        words[1] = ilu << 25 | mac << 21 | constant << 13 | input << 9 | a.negate << 8 | a.swizzle;
        words[2] = a.reg << 28 | a.source << 26 | b.negate << 25 | b.swizzle << 17 | b.reg << 13 | b.source << 11 |
                   c.negate << 10 | c.swizzle << 2 | c.reg >> 2;
        words[3] = (c.reg & 3) << 30 | c.source << 28 | mac_mask << 24 | temporary << 20 | ilu_mask << 16 |
                   out_mask << 12 | out_kind << 11 | out_address << 3 | out_source << 2 | relative << 1 | final;
    }
};

// A final MOV of input v0, to which a test adds its destinations.
inline VpInstruction MovFromInput() {
    VpInstruction i;
    i.mac = 1;
    i.a.source = 2;
    i.final = 1;
    return i;
}

inline void LoadProgram(KelvinState& state, uint32_t start, const std::vector<VpInstruction>& program) {
    for (size_t i = 0; i < program.size(); i++) program[i].Encode(state.program[start + i]);
    state.program_uploads++;
}

// Empty when the text compiles; else the compiler's message and the numbered text.
inline std::string CompileError(const std::string& text, bool fragment) {
    static shaderc_compiler_t compiler = shaderc_compiler_initialize();
    static shaderc_compile_options_t options = [] {
        shaderc_compile_options_t o = shaderc_compile_options_initialize();
        shaderc_compile_options_set_target_env(o, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
        shaderc_compile_options_set_optimization_level(o, shaderc_optimization_level_zero);
        return o;
    }();
    shaderc_compilation_result_t result =
        shaderc_compile_into_spv(compiler, text.data(), text.size(),
                                 fragment ? shaderc_fragment_shader : shaderc_vertex_shader, "generated", "main", options);
    std::string error;
    if (shaderc_result_get_compilation_status(result) != shaderc_compilation_status_success) {
        std::ostringstream out;
        out << shaderc_result_get_error_message(result);
        std::istringstream lines(text);
        std::string line;
        for (int n = 1; std::getline(lines, line); n++) out << n << ": " << line << "\n";
        error = out.str();
    }
    shaderc_result_release(result);
    return error;
}

#define EXPECT_COMPILES_VS(text) EXPECT_EQ(CompileError(text, false), "")
#define EXPECT_COMPILES_FS(text) EXPECT_EQ(CompileError(text, true), "")

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}
