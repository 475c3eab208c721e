// Translation of an NV2A vertex program into straight-line GLSL: one block per
// instruction with its MAC (vector) and ILU (scalar) operation and their writes.
#include <cstdio>

#include "render/shader_gen/shader_gen_internal.h"

namespace {
// Turns the program in KelvinState into GLSL statements inside the main that the prologue has
// opened. TranslateVertexProgram scans the program once for constant writes, then walks it again
// from the start slot to the end bit and emits one braced block per instruction. FormatVpOperand
// turns the operand fields into expressions; the block computes the locals mac and ilu from them
// and then copies these to temporaries, outputs or constants. The text relies on names the
// prologue declares: v0-v15, R, A0, the o registers and the helper functions.
constexpr uint32_t kTemporaryCount = 12;  // R[0]-R[11]; temporary 12 is oPos
constexpr uint32_t kOposTemporary = 12;

// Indexed by the low four bits of the output address, so address 9 is oT0.
const char* const kOutputRegisters[16] = {"oPos", "oUnk1", "oUnk2", "oD0",  "oD1",  "oFog",   "oPts",   "oB0",
                                          "oB1",  "oT0",   "oT1",   "oT2",  "oT3",  "oUnk13", "oUnk14", "oUnk15"};

using Instruction = uint32_t[4];

// Position counts from the least significant bit and width has to stay below 32. For example, word
// 1 = 0x00400000 has the value 2 in its 4-bit field at 21, the multiply opcode.
uint32_t VpField(const Instruction& inst, int word, int position, int width) {
    return (inst[word] >> position) & ((1u << width) - 1);
}

// The highest mask bit is x and the lowest is w, so mask 10 (binary 1010) gives "xz".
const char* WriteMaskLetters(uint32_t mask) {
    static const char* const kLetters[16] = {"",   "w",   "z",   "zw",  "y",   "yw",  "yz",   "yzw",
                                             "x",  "xw",  "xz",  "xzw", "xy",  "xyw", "xyz",  "xyzw"};
    return kLetters[mask & 15];
}

// Source and destination get the same letters, so each component stays in its place: mask 6 writes
// R[2].yz = (mac).yz. The mask must not be zero, since an empty swizzle is not valid GLSL; the
// callers check this first.
void AppendMaskedWrite(std::string& text, const std::string& destination, uint32_t mask, const char* source) {
    const char* letters = WriteMaskLetters(mask);
    AppendGlsl(text, "    %s.%s = (%s).%s;\n", destination.c_str(), letters, source, letters);
}

// An operand's text; out_of_range is set when it names a register that the
// shader does not have (temporaries 13-15, direct constants 192-255), whose
// text then reads the zero vector.
struct Operand {
    std::string text;
    std::string out_of_range;  // warning text, empty when fine
};

// The swizzle for x sits in the highest two bits of its field, so 0x1B reads as xyzw. Operand C's
// register number is split over two words: low bits 3 in word 2 and top bits 0 in word 3 make 12,
// which is oPos.
Operand FormatVpOperand(const Instruction& inst, int operand, bool relative, const char* constants) {
    uint32_t source, reg, negate, swizzle[4];
    if (operand == 0) {
        source = VpField(inst, 2, 26, 2);
        reg = VpField(inst, 2, 28, 4);
        negate = VpField(inst, 1, 8, 1);
        for (int i = 0; i < 4; i++) swizzle[i] = VpField(inst, 1, 6 - 2 * i, 2);
    } else if (operand == 1) {
        source = VpField(inst, 2, 11, 2);
        reg = VpField(inst, 2, 13, 4);
        negate = VpField(inst, 2, 25, 1);
        for (int i = 0; i < 4; i++) swizzle[i] = VpField(inst, 2, 23 - 2 * i, 2);
    } else {
        source = VpField(inst, 3, 28, 2);
        reg = (VpField(inst, 2, 0, 2) << 2) | VpField(inst, 3, 30, 2);
        negate = VpField(inst, 2, 10, 1);
        for (int i = 0; i < 4; i++) swizzle[i] = VpField(inst, 2, 8 - 2 * i, 2);
    }
    Operand result;
    char base[64];
    // The three operands share this constant index and also the attribute index, so an instruction
    // can name one constant slot and one attribute, each with different swizzles.
    uint32_t constant = VpField(inst, 1, 13, 8);
    char warning[96];
    if (source == 3) {
        if (relative) {
            // The final index is known only when the shader runs, so it is clamped in the GLSL
            // instead of checked here: A0 = -5 with constant 3 reads slot 0, while constant 200
            // with A0 = -20 reads slot 180.
            std::snprintf(base, sizeof base, "%s[clamp(A0 + %u, 0, 191)]", constants, constant);
        } else if (constant < kConstantSlots) {
            std::snprintf(base, sizeof base, "%s[%u]", constants, constant);
        } else {
            std::snprintf(base, sizeof base, "vec4(0.0)");
            std::snprintf(warning, sizeof warning, "vertex program constant %u out of range, read as zero", constant);
            result.out_of_range = warning;
        }
    } else if (source == 2) {
        std::snprintf(base, sizeof base, "v%u", VpField(inst, 1, 9, 4));
    } else if (source == 1) {
        if (reg == kOposTemporary) {
            std::snprintf(base, sizeof base, "oPos");
        } else if (reg < kTemporaryCount) {
            std::snprintf(base, sizeof base, "R[%u]", reg);
        } else {
            std::snprintf(base, sizeof base, "vec4(0.0)");
            std::snprintf(warning, sizeof warning, "vertex program temporary %u out of range, read as zero", reg);
            result.out_of_range = warning;
        }
    } else {
        std::snprintf(base, sizeof base, "vec4(0.0)");
    }
    result.text = base;
    result.text += '.';
    for (int i = 0; i < 4; i++) result.text += "xyzw"[swizzle[i]];
    if (negate) result.text = "(-" + result.text + ")";
    return result;
}

// The destination text of a temporary write, or empty (with a warning) for a
// temporary the shader does not have.
std::string TemporaryDestination(uint32_t reg) {
    if (reg == kOposTemporary) return "oPos";
    if (reg < kTemporaryCount) return "R[" + std::to_string(reg) + "]";
    char warning[96];
    std::snprintf(warning, sizeof warning, "vertex program temporary %u out of range, write dropped", reg);
    WarnShaderOnce(warning);
    return {};
}

// Which operands (A, B, C) each MAC opcode reads.
constexpr uint8_t kMacOperands[16] = {0, 1, 3, 5, 7, 3, 3, 3, 3, 3, 3, 3, 3, 1, 0, 0};
}  // namespace

void TranslateVertexProgram(std::string& text, const KelvinState& state) {
    uint32_t start = ReadShaderRegister(state, 0x1EA0);
    // Nothing is emitted for such a start slot, and the outputs keep the defaults from the
    // register block.
    if (start >= kProgramSlots) return;
    const char* constants = "u.c";
    bool writes_constants = false;
    for (uint32_t slot = start; slot < kProgramSlots; slot++) {
        const Instruction& inst = state.program[slot];
        if (VpField(inst, 3, 11, 1) == 0 && VpField(inst, 3, 12, 4) != 0) writes_constants = true;
        if (VpField(inst, 3, 0, 1)) break;
    }
    if (writes_constants) {
        // Uniforms cannot be written, so a program that stores constants works on a local copy. It
        // has to be declared before the first block, and all constant reads then use C so that
        // later instructions see the stored values.
        text += "    vec4 C[192] = u.c;\n";
        constants = "C";
    }
    for (uint32_t slot = start; slot < kProgramSlots; slot++) {
        const Instruction& inst = state.program[slot];
        uint32_t ilu_op = VpField(inst, 1, 25, 3);
        uint32_t mac_op = VpField(inst, 1, 21, 4);
        bool relative = VpField(inst, 3, 1, 1) != 0;
        Operand operands[3];
        for (int i = 0; i < 3; i++) operands[i] = FormatVpOperand(inst, i, relative, constants);
        // Bits 0, 1 and 2 stand for A, B and C. An add (opcode 3) has 5, so B is ignored; any
        // scalar operation adds C. An unread field may hold any register number and must not cause
        // a warning.
        uint32_t used = (mac_op ? kMacOperands[mac_op] : 0) | (ilu_op ? 4 : 0);
        for (int i = 0; i < 3; i++)
            if ((used & (1u << i)) && !operands[i].out_of_range.empty()) WarnShaderOnce(operands[i].out_of_range);
        const char* a = operands[0].text.c_str();
        const char* b = operands[1].text.c_str();
        const char* c = operands[2].text.c_str();

        AppendGlsl(text, "    // %03u: %08X %08X %08X\n", slot, inst[1], inst[2], inst[3]);
        // The braces let every instruction declare its own mac and ilu. Both are computed before
        // any write of the block, so a paired instruction reads the register values from before
        // it.
        text += "    {\n";
        switch (mac_op) {
            case 0: break;
            case 1: AppendGlsl(text, "        vec4 mac = %s;\n", a); break;
            case 2: AppendGlsl(text, "        vec4 mac = %s * %s;\n", a, b); break;
            case 3: AppendGlsl(text, "        vec4 mac = %s + %s;\n", a, c); break;
            case 4: AppendGlsl(text, "        vec4 mac = %s * %s + %s;\n", a, b, c); break;
            case 5: AppendGlsl(text, "        vec4 mac = vec4(dot(%s.xyz, %s.xyz));\n", a, b); break;
            case 6: AppendGlsl(text, "        vec4 mac = vec4(dot(%s.xyz, %s.xyz) + %s.w);\n", a, b, b); break;
            case 7: AppendGlsl(text, "        vec4 mac = vec4(dot(%s, %s));\n", a, b); break;
            case 8: AppendGlsl(text, "        vec4 mac = vec4(1.0, %s.y * %s.y, %s.z, %s.w);\n", a, b, a, b); break;
            case 9: AppendGlsl(text, "        vec4 mac = min(%s, %s);\n", a, b); break;
            case 10: AppendGlsl(text, "        vec4 mac = max(%s, %s);\n", a, b); break;
            case 11: AppendGlsl(text, "        vec4 mac = vec4(lessThan(%s, %s));\n", a, b); break;
            case 12: AppendGlsl(text, "        vec4 mac = vec4(greaterThanEqual(%s, %s));\n", a, b); break;
            case 13: AppendGlsl(text, "        vec4 mac = %s;\n", a); break;
            // Opcodes 14 and 15 produce zero, and their masked writes still take place.
            default: text += "        vec4 mac = vec4(0.0);\n"; break;
        }
        switch (ilu_op) {
            case 0: break;
            case 1: AppendGlsl(text, "        vec4 ilu = %s;\n", c); break;
            case 2: AppendGlsl(text, "        vec4 ilu = vec4(rcp(%s.x));\n", c); break;
            case 3: AppendGlsl(text, "        vec4 ilu = vec4(rcc(%s.x));\n", c); break;
            case 4: AppendGlsl(text, "        vec4 ilu = vec4(rsq(%s.x));\n", c); break;
            case 5: AppendGlsl(text, "        vec4 ilu = vexp(%s.x);\n", c); break;
            case 6: AppendGlsl(text, "        vec4 ilu = vlog(%s.x);\n", c); break;
            default: AppendGlsl(text, "        vec4 ilu = vlit(%s);\n", c); break;
        }

        uint32_t mac_mask = VpField(inst, 3, 24, 4);
        uint32_t temporary = VpField(inst, 3, 20, 4);
        uint32_t ilu_mask = VpField(inst, 3, 16, 4);
        if (mac_op == 13) {
            // The small bias absorbs rounding error: 2.9995 gives index 3 instead of 2. The
            // temporary mask is ignored for this opcode.
            text += "        A0 = int(floor(mac.x + 0.001));\n";
        } else if (mac_op != 0 && mac_mask != 0) {
            std::string destination = TemporaryDestination(temporary);
            if (!destination.empty()) AppendMaskedWrite(text, destination, mac_mask, "mac");
        }
        // This follows the MAC write, so if both target R1 the scalar result wins in the
        // components they share.
        if (ilu_op != 0 && ilu_mask != 0) {
            // A paired instruction always sends its scalar result to R1.
            std::string destination = TemporaryDestination(mac_op != 0 ? 1 : temporary);
            if (!destination.empty()) AppendMaskedWrite(text, destination, ilu_mask, "ilu");
        }
        uint32_t out_mask = VpField(inst, 3, 12, 4);
        if (out_mask != 0) {
            bool from_ilu = VpField(inst, 3, 2, 1) != 0;
            uint32_t address = VpField(inst, 3, 3, 8);
            // A block declares mac or ilu only when that opcode is nonzero; naming an undeclared
            // one would stop the shader from compiling.
            if ((from_ilu ? ilu_op : mac_op) != 0) {
                const char* source = from_ilu ? "ilu" : "mac";
                if (VpField(inst, 3, 11, 1)) {
                    AppendMaskedWrite(text, kOutputRegisters[address & 15], out_mask, source);
                } else if (address < kConstantSlots) {
                    // C is declared whenever this line is reached, because the first scan tested
                    // the same selector bit and mask.
                    AppendMaskedWrite(text, "C[" + std::to_string(address) + "]", out_mask, source);
                } else {
                    char warning[96];
                    std::snprintf(warning, sizeof warning, "vertex program constant %u out of range, write dropped",
                                  address);
                    WarnShaderOnce(warning);
                }
            }
        }
        text += "    }\n";
        // Tested after the block is emitted, so the instruction carrying the end bit still runs.
        if (VpField(inst, 3, 0, 1)) break;
    }
}
