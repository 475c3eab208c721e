// Register combiners as GLSL: up to eight general stages, each with a colour and
// an alpha portion, then the final combiner, leaving the pixel in outc.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/shader_gen/shader_gen_internal.h"

namespace {
// Translates the combiner registers into GLSL that works on variables the fragment body has
// declared, such as r0, v0 and t0. BuildCombinerText walks the general stages and has
// BuildCombinerStageText write a colour and then an alpha block for each, so results pass from
// stage to stage in those variables. It then emits the final combiner, whose own variables specR0
// and ef exist only from that point on. Register names come from one table, which both the general
// and the final inputs use.
constexpr uint32_t kEfRegister = 15;

// The table's unreadable or zero registers are vec4 literals, which can be read but not assigned
// to.
bool IsConstantName(const char* name) { return std::strncmp(name, "vec4", 4) == 0; }
}  // namespace

const char* CombinerRegisterName(uint32_t code, bool final_input) {
    static const char* const kNames[16] = {"vec4(0.0)", "C0", "C1", "fog", "v0", "v1", "vec4(0.0)", "vec4(0.0)",
                                           "t0",        "t1", "t2", "t3",  "r0", "r1", "specR0",    "ef"};
    code &= 15;
    // Codes 14 and 15 name variables declared after the last general stage, so a general stage
    // that used them would not compile.
    if (code >= 14 && !final_input) return "vec4(0.0)";
    return kNames[code];
}

const char* CombinerOutputMapping(uint32_t mapping) {
    // These are printf formats that BuildCombinerStageText fills in, so each entry must hold
    // exactly one %s. Format 3 turns 0.75 into 0.5; 5 and 7 leave the value as it is, like 0.
    static const char* const kFormats[8] = {"(%s)",         "(%s - 0.5)", "(%s * 2.0)", "((%s - 0.5) * 2.0)",
                                            "(%s * 4.0)",   "(%s)",       "(%s * 0.5)", "(%s)"};
    return kFormats[mapping & 7];
}

// The byte holds the register in bits 0 to 3, the alpha select in bit 4 and the input mapping in
// bits 5 to 7. For colour, 0xC8 yields t0.rgb unchanged, and 0x28 yields one minus the clamped
// t0.rgb. An alpha portion without the select bit reads blue.
std::string CombinerInputText(uint32_t input_byte, bool alpha) {
    const char* name = CombinerRegisterName(input_byte & 15, false);
    bool select_alpha = (input_byte & 0x10) != 0;
    std::string x;
    if (alpha)
        x = std::string(name) + (select_alpha ? ".a" : ".b");
    else
        x = select_alpha ? "vec3(" + std::string(name) + ".a)" : std::string(name) + ".rgb";
    const char* zero = alpha ? "0.0" : "vec3(0.0)";
    const char* one = alpha ? "1.0" : "vec3(1.0)";
    char buffer[256];
    const char* v = x.c_str();
    // Mappings 0 to 5 cut negative values off before scaling or inverting; 6 and 7 keep the sign.
    switch ((input_byte >> 5) & 7) {
        case 0: std::snprintf(buffer, sizeof buffer, "max(%s, %s)", v, zero); break;
        case 1: std::snprintf(buffer, sizeof buffer, "(%s - clamp(%s, %s, %s))", one, v, zero, one); break;
        case 2: std::snprintf(buffer, sizeof buffer, "(2.0 * max(%s, %s) - 1.0)", v, zero); break;
        case 3: std::snprintf(buffer, sizeof buffer, "(-2.0 * max(%s, %s) + 1.0)", v, zero); break;
        case 4: std::snprintf(buffer, sizeof buffer, "(max(%s, %s) - 0.5)", v, zero); break;
        case 5: std::snprintf(buffer, sizeof buffer, "(-max(%s, %s) + 0.5)", v, zero); break;
        case 6: std::snprintf(buffer, sizeof buffer, "%s", v); break;
        default: std::snprintf(buffer, sizeof buffer, "(-%s)", v); break;
    }
    return buffer;
}

// Final inputs know just the inversion in bit 5, and are clamped to 0..1 either way. With alpha
// set, bit 4 is not looked at and .a is read.
std::string FinalCombinerInputText(uint32_t input_byte, bool alpha) {
    std::string name = CombinerRegisterName(input_byte & 15, true);
    std::string value;
    if (alpha)
        value = name + ".a";
    else
        value = (input_byte & 0x10) ? "vec3(" + name + ".a)" : name + ".rgb";
    if (input_byte & 0x20) return (alpha ? "(1.0 - clamp(" : "(vec3(1.0) - clamp(") + value + ", 0.0, 1.0))";
    return "clamp(" + value + ", 0.0, 1.0)";
}

void BuildCombinerStageText(std::string& text, uint32_t input_word, uint32_t output_word, bool alpha,
                            bool mux_msb) {
    const char* type = alpha ? "float" : "vec3";
    // The four inputs sit in the word from the high byte down.
    std::string a = CombinerInputText(input_word >> 24 & 0xFF, alpha);
    std::string b = CombinerInputText(input_word >> 16 & 0xFF, alpha);
    std::string c = CombinerInputText(input_word >> 8 & 0xFF, alpha);
    std::string d = CombinerInputText(input_word & 0xFF, alpha);
    // The dot-product flags count for the colour portion only; an alpha portion multiplies
    // whatever they say.
    std::string ab = !alpha && (output_word & (1u << 13)) ? "vec3(dot(" + a + ", " + b + "))" : a + " * " + b;
    std::string cd = !alpha && (output_word & (1u << 12)) ? "vec3(dot(" + c + ", " + d + "))" : c + " * " + d;
    AppendGlsl(text, "        %s ab = %s;\n", type, ab.c_str());
    AppendGlsl(text, "        %s cd = %s;\n", type, cd.c_str());
    // Bit 14 replaces the sum by a choice on r0.a, made either at 0.5 or by the lowest bit of its
    // 8-bit value. With r0.a = 1.0 that value is 255, which is odd, so cd is taken.
    if (output_word & (1u << 14))
        AppendGlsl(text, "        %s sum = %s ? cd : ab;\n", type,
                   mux_msb ? "r0.a >= 0.5" : "(int(r0.a * 255.0 + 0.5) & 1) != 0");
    else
        AppendGlsl(text, "        %s sum = ab + cd;\n", type);

    const char* suffix = alpha ? ".a" : ".rgb";
    const char* mapping = CombinerOutputMapping(output_word >> 15 & 7);
    struct Destination {
        uint32_t code;
        const char* source;
        uint32_t blue_to_alpha_bit;
    };
    // Written in the order ab, cd, sum, so if two of them share a register the later one wins. An
    // output word of 0xC00 sends just the sum, to r0. The sum has no blue-to-alpha flag, which the
    // 0 stands for.
    const Destination destinations[3] = {
        {output_word >> 4 & 15, "ab", 19}, {output_word & 15, "cd", 18}, {output_word >> 8 & 15, "sum", 0}};
    for (const Destination& dest : destinations) {
        if (dest.code == 0) continue;
        const char* name = CombinerRegisterName(dest.code, false);
        if (IsConstantName(name)) continue;  // zero and the final-only registers are never written
        char mapped[128];
        std::snprintf(mapped, sizeof mapped, mapping, dest.source);
        AppendGlsl(text, "        %s%s = clamp(%s, -1.0, 1.0);\n", name, suffix, mapped);
        // Follows the clamped write, so alpha receives the mapped and clamped blue.
        if (!alpha && dest.blue_to_alpha_bit && (output_word & (1u << dest.blue_to_alpha_bit)))
            AppendGlsl(text, "        %s.a = %s.b;\n", name, name);
    }
}

void BuildCombinerText(std::string& text, const KelvinState& state) {
    uint32_t control = ReadShaderRegister(state, 0x1E60);
    // The cap keeps the register offsets and factor indices below within eight stages. A count of
    // 0 goes straight to the final combiner with the registers as they were initialized.
    uint32_t stages = std::min<uint32_t>(control & 0xFF, 8);
    bool mux_msb = (control & (1u << 8)) != 0;
    for (uint32_t i = 0; i < stages; i++) {
        // Bits 12 and 16 decide separately whether C0 and C1 change per stage or stay on slot 0.
        AppendGlsl(text, "    // stage %u\n    C0 = u.factor0[%u]; C1 = u.factor1[%u];\n", i,
                   (control & (1u << 12)) ? i : 0, (control & (1u << 16)) ? i : 0);
        // Each portion gets its own braces because both declare ab, cd and sum.
        text += "    {\n";
        BuildCombinerStageText(text, ReadShaderRegister(state, 0xAC0 + 4 * i), ReadShaderRegister(state, 0x1E40 + 4 * i),
                               false, mux_msb);
        text += "    }\n    {\n";
        BuildCombinerStageText(text, ReadShaderRegister(state, 0x260 + 4 * i), ReadShaderRegister(state, 0xAA0 + 4 * i),
                               true, mux_msb);
        text += "    }\n";
    }

    uint32_t word0 = ReadShaderRegister(state, 0x288);
    uint32_t word1 = ReadShaderRegister(state, 0x28C);
    // The final combiner uses slot 0 even when the stages had factors of their own.
    text += "    C0 = u.factor0[0]; C1 = u.factor1[0];\n";
    if (word1 & 0x80)
        text += "    vec4 specR0 = vec4(clamp(r0.rgb + v1.rgb, 0.0, 1.0), 0.0);\n";
    else
        text += "    vec4 specR0 = vec4(r0.rgb + v1.rgb, 0.0);\n";
    // E and F make ef itself: an input naming ef there would read the variable
    // being declared, so it reads zero instead.
    uint32_t e = word1 >> 24 & 0xFF, f = word1 >> 16 & 0xFF;
    // Clearing the low four bits swaps the register for zero but keeps the inversion bit: 0x2F
    // becomes 0x20, which then reads as 1.0.
    for (uint32_t* input : {&e, &f}) {
        if ((*input & 15) == kEfRegister) {
            WarnShaderOnce("final combiner E or F reads E*F, read as zero");
            *input &= ~15u;
        }
    }
    AppendGlsl(text, "    vec4 ef = vec4(%s * %s, 0.0);\n", FinalCombinerInputText(e, false).c_str(),
               FinalCombinerInputText(f, false).c_str());
    // A is held in a variable because the blend uses it twice.
    AppendGlsl(text, "    vec3 A = %s;\n", FinalCombinerInputText(word0 >> 24 & 0xFF, false).c_str());
    // Blends the second and third inputs by A and adds the fourth: A = 0.25 over 1 and 0, plus
    // 0.5, gives 0.75. Alpha comes from its own input in the second word.
    AppendGlsl(text, "    vec4 outc = vec4(clamp(A * %s + (vec3(1.0) - A) * %s + %s, 0.0, 1.0), %s);\n",
               FinalCombinerInputText(word0 >> 16 & 0xFF, false).c_str(),
               FinalCombinerInputText(word0 >> 8 & 0xFF, false).c_str(),
               FinalCombinerInputText(word0 & 0xFF, false).c_str(),
               FinalCombinerInputText(word1 >> 8 & 0xFF, true).c_str());
}
