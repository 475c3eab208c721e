// Fragment texts: texture shader stages, register combiners and the alpha test,
// each compiled by shaderc.
#include "shader_gen_test_support.h"

namespace TW_TEST_FILE_ID {

struct Stages {
    TextureStageDesc desc[4] = {};
};

// Returns the generator's own string, not a copy, and FragmentCache compares its address. Bit k of
// `mask` marks stage k as sampled; with the default of 0 none is.
const std::string& Fragment(const KelvinState& state, const Stages& stages = {}, uint32_t mask = 0) {
    return BuildFragmentShaderText(state, stages.desc, mask);
}

// `log` is replaced by what this one call wrote to stderr, and the text is returned as a copy.
// Warnings are logged once per process, so the cases that compare a log exactly run in a fresh
// one.
std::string CapturedFragment(const KelvinState& state, std::string* log, const Stages& stages = {},
                             uint32_t mask = 0) {
    testing::internal::CaptureStderr();
    std::string text = Fragment(state, stages, mask);
    *log = testing::internal::GetCapturedStderr();
    return text;
}

// ---- Whole texts ---------------------------------------------------------------------

TEST(FragmentText, DefaultStateGivesTheExactText) {
    KelvinState& state = FreshState();
    // The text is pinned whole, with parts that an idle state does not need: a 2D and a cube
    // sampler are declared for each of the four stages, at bindings 1 to 4 and 5 to 8, although
    // none is sampled.
    std::string expected = std::string("#version 450\n") + kUniformBlockGlsl +
        "layout(location = 0) in vec4 vD0;\n"
        "layout(location = 1) in vec4 vD1;\n"
        "layout(location = 2) in vec4 vB0;\n"
        "layout(location = 3) in vec4 vB1;\n"
        "layout(location = 4) in vec4 vFog;\n"
        "layout(location = 5) in vec4 vT0;\n"
        "layout(location = 6) in vec4 vT1;\n"
        "layout(location = 7) in vec4 vT2;\n"
        "layout(location = 8) in vec4 vT3;\n"
        "layout(set = 0, binding = 1) uniform sampler2D tex0;\n"
        "layout(set = 0, binding = 5) uniform samplerCube cube0;\n"
        "layout(set = 0, binding = 2) uniform sampler2D tex1;\n"
        "layout(set = 0, binding = 6) uniform samplerCube cube1;\n"
        "layout(set = 0, binding = 3) uniform sampler2D tex2;\n"
        "layout(set = 0, binding = 7) uniform samplerCube cube2;\n"
        "layout(set = 0, binding = 4) uniform sampler2D tex3;\n"
        "layout(set = 0, binding = 8) uniform samplerCube cube3;\n"
        "layout(location = 0) out vec4 fragColor;\n"
        "float sgn8(float x) { return fract(x + 0.5) * 2.0 - 1.0; }\n"
        "void main() {\n"
        "    vec4 t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);\n"
        "    vec4 vT[4] = vec4[4](vT0, vT1, vT2, vT3);\n"
        "    float dot0 = 0.0, dot1 = 0.0, dot2 = 0.0, dot3 = 0.0;\n"
        "    vec4 v0 = vD0, v1 = vD1;\n"
        "    vec4 fog = vec4(u.fogColor.rgb, clamp(vFog.x, 0.0, 1.0));\n"
        "    vec4 r0 = vec4(0.0, 0.0, 0.0, t0.a), r1 = vec4(0.0);\n"
        "    vec4 C0, C1;\n"
        "    C0 = u.factor0[0]; C1 = u.factor1[0];\n"
        "    vec4 specR0 = vec4(r0.rgb + v1.rgb, 0.0);\n"
        "    vec4 ef = vec4(clamp(vec4(0.0).rgb, 0.0, 1.0) * clamp(vec4(0.0).rgb, 0.0, 1.0), 0.0);\n"
        "    vec3 A = clamp(vec4(0.0).rgb, 0.0, 1.0);\n"
        "    vec4 outc = vec4(clamp(A * clamp(vec4(0.0).rgb, 0.0, 1.0) + (vec3(1.0) - A) * clamp(vec4(0.0).rgb, 0.0, "
        "1.0) + clamp(vec4(0.0).rgb, 0.0, 1.0), 0.0, 1.0), clamp(vec4(0.0).a, 0.0, 1.0));\n"
        "    fragColor = outc;\n"
        "}\n";
    const std::string& text = Fragment(state);
    EXPECT_EQ(text, expected);
}

TEST(FragmentText, OneCombinerStageGivesTheExactLines) {
    KelvinState& state = FreshState();
    SetMethod(state, 0x1E60, 1);
    // Bytes from the top are A, B, C and D. 0xC4 holds mapping 6 in bits 5-7 and register 4 in
    // bits 0-3; 0x08 holds mapping 0 and register 8. C and D are left at 0, the register that
    // reads as zero.
    SetMethod(state, 0xAC0, 0xC4080000);  // A = v0 unmapped, B = t0 clamped-positive
    // Bits 4-7 name the A*B register, 0-3 that of C*D and 8-11 that of the sum. Here they are 12,
    // 0 and 0, and register 0 drops the result, so just one assignment follows.
    SetMethod(state, 0x1E40, 0xC0);       // A*B to r0
    const std::string& text = Fragment(state);
    EXPECT_TRUE(Contains(text,
                         "    vec4 C0, C1;\n"
                         "    // stage 0\n"
                         "    C0 = u.factor0[0]; C1 = u.factor1[0];\n"
                         "    {\n"
                         "        vec3 ab = v0.rgb * max(t0.rgb, vec3(0.0));\n"
                         "        vec3 cd = max(vec4(0.0).rgb, vec3(0.0)) * max(vec4(0.0).rgb, vec3(0.0));\n"
                         "        vec3 sum = ab + cd;\n"
                         "        r0.rgb = clamp((ab), -1.0, 1.0);\n"
                         "    }\n"
                         "    {\n"
                         "        float ab = max(vec4(0.0).b, 0.0) * max(vec4(0.0).b, 0.0);\n"
                         "        float cd = max(vec4(0.0).b, 0.0) * max(vec4(0.0).b, 0.0);\n"
                         "        float sum = ab + cd;\n"
                         "    }\n"
                         "    C0 = u.factor0[0]; C1 = u.factor1[0];\n"))
        << text;
}

// ---- Register combiners -------------------------------------------------------------------

TEST(Combiners, InputMappingsAndSelects) {
    struct Case {
        uint32_t byte;
        bool alpha;
        const char* text;
    };
    // Bits 5-7 are the mapping, bit 4 takes alpha and bits 0-3 are the register. 0xFD is mapping
    // 7, alpha, register 13: the negated r1.a, spread over a vec3. In the alpha portion a clear
    // bit 4 means blue, so 0x23 reads fog.b and 0x33 reads fog.a.
    const Case cases[] = {
        {0x0C, false, "max(r0.rgb, vec3(0.0))"},
        {0x2C, false, "(vec3(1.0) - clamp(r0.rgb, vec3(0.0), vec3(1.0)))"},
        {0x4C, false, "(2.0 * max(r0.rgb, vec3(0.0)) - 1.0)"},
        {0x6C, false, "(-2.0 * max(r0.rgb, vec3(0.0)) + 1.0)"},
        {0x8C, false, "(max(r0.rgb, vec3(0.0)) - 0.5)"},
        {0xAC, false, "(-max(r0.rgb, vec3(0.0)) + 0.5)"},
        {0xCC, false, "r0.rgb"},
        {0xEC, false, "(-r0.rgb)"},
        {0xFD, false, "(-vec3(r1.a))"},
        {0x23, true, "(1.0 - clamp(fog.b, 0.0, 1.0))"},
        {0x33, true, "(1.0 - clamp(fog.a, 0.0, 1.0))"},
        {0x4E, true, "(2.0 * max(vec4(0.0).b, 0.0) - 1.0)"},  // code 14 is zero outside the final combiner
        {0xCF, false, "vec4(0.0).rgb"},
        {0xC7, true, "vec4(0.0).b"},
    };
    for (const Case& c : cases) EXPECT_EQ(CombinerInputText(c.byte, c.alpha), c.text) << c.byte;
    // In the final combiner, codes 14 and 15 become specR0 and ef, and bit 5 inverts: 0x3F is one
    // minus the clamped ef.a.
    EXPECT_EQ(FinalCombinerInputText(0x0E, false), "clamp(specR0.rgb, 0.0, 1.0)");
    EXPECT_EQ(FinalCombinerInputText(0x3F, false), "(vec3(1.0) - clamp(vec3(ef.a), 0.0, 1.0))");
    EXPECT_EQ(FinalCombinerInputText(0x04, true), "clamp(v0.a, 0.0, 1.0)");  // alpha even with bit 4 clear
    EXPECT_EQ(FinalCombinerInputText(0xC4, true), "clamp(v0.a, 0.0, 1.0)");  // bits 6-7 ignored

    // Every input byte in every position of both portions, eight stages a shader.
    for (uint32_t first = 0; first < 256; first += 32) {
        KelvinState& state = FreshState();
        SetMethod(state, 0x1E60, 8);
        for (uint32_t i = 0; i < 8; i++) {
            // Stage i takes the four values from first + 4 * i, so a shader covers 32 of them and
            // the eight rounds cover all 256. With first 32 and i 1 the word is 0x24252627.
            uint32_t b = first + 4 * i;
            uint32_t word = b << 24 | (b + 1) << 16 | (b + 2) << 8 | (b + 3);
            SetMethod(state, 0xAC0 + 4 * i, word);
            SetMethod(state, 0x260 + 4 * i, word);
            // The sum goes to r1 and A*B to r0, and in the alpha word the other way round; i is
            // the register of C*D, so codes 0 to 7 are tried as destinations too.
            SetMethod(state, 0x1E40 + 4 * i, 0xDC0 | i);
            SetMethod(state, 0xAA0 + 4 * i, 0xCD0 | i);
        }
        SetMethod(state, 0x288, first << 24 | (first + 1) << 16 | (first + 2) << 8 | (first + 3));
        SetMethod(state, 0x28C, (first + 4) << 24 | (first + 5) << 16 | (first + 6) << 8 | 0x80);
        EXPECT_COMPILES_FS(Fragment(state)) << first;
    }
}

TEST(Combiners, OutputOperationsAndRegisters) {
    // Every destination register for each of A*B, C*D and the sum, every output
    // mapping, the dot products, the mux and the blue-to-alpha copies.
    for (uint32_t reg = 0; reg < 16; reg++) {
        KelvinState& state = FreshState();
        // The low bits are the stage count; 0x1000 and 0x10000 give factor 0 and factor 1 a value
        // per stage.
        SetMethod(state, 0x1E60, 8 | 0x11000);
        for (uint32_t i = 0; i < 8; i++) {
            // Registers sit in the low twelve bits, dot products in 12-13, the mux in 14, the
            // mapping in 15-17 and blue-to-alpha in 18-19. With reg 12 and i 5, A*B goes to r0,
            // C*D to r1 and the sum to code 14, with mapping 5, one dot product, the mux and one
            // alpha copy.
            uint32_t output = reg << 4 | ((reg + 1) & 15) | ((reg + 2) & 15) << 8 | i << 15 | (i & 3) << 12 |
                              (i & 4) << 12 | (i & 1) << 18 | (i & 2) << 18;
            SetMethod(state, 0xAC0 + 4 * i, 0xCCC4C8C9);
            SetMethod(state, 0x1E40 + 4 * i, output);
            SetMethod(state, 0x260 + 4 * i, 0x1C142434);
            SetMethod(state, 0xAA0 + 4 * i, output);
        }
        const std::string& text = Fragment(state);
        EXPECT_COMPILES_FS(text) << reg;
        // Zero, specR0 and ef can be read but are no destinations, so a write to them must leave
        // no line. The declarations of specR0 and ef do not match these strings.
        for (const char* never : {"vec4(0.0).rgb =", "vec4(0.0).a =", "specR0.rgb =", "ef.a ="})
            EXPECT_FALSE(Contains(text, never)) << reg << ": " << never;
    }

    KelvinState& state = FreshState();
    SetMethod(state, 0x1E60, 12 | 0x1000);  // more than eight stages count as eight; per-stage factor 0
    for (uint32_t i = 0; i < 8; i++) SetMethod(state, 0x1E40 + 4 * i, (i << 15) | 0xD);
    // Replaces the word of stage 1, which is why the mapping loop below skips it; mapping 1 stays
    // set and shows up as the - 0.5.
    SetMethod(state, 0x1E40 + 4 * 1, 1 << 15 | 0x4000 | 0x3000 | 0xC0000 | 0xCD);  // mux, dots, blue-to-alpha
    SetMethod(state, 0xAA0 + 4 * 1, 0x4000 | 0xDC);
    const std::string& text = Fragment(state);
    EXPECT_EQ(CountOf(text, "    // stage "), 8u);
    // Stage 7 reads its own factor 0 but factor 1 of stage 0, because 0x10000 is not set.
    EXPECT_TRUE(Contains(text, "    // stage 7\n    C0 = u.factor0[7]; C1 = u.factor1[0];\n"));
    const char* mapped[8] = {"(cd)", "(cd - 0.5)", "(cd * 2.0)", "((cd - 0.5) * 2.0)", "(cd * 4.0)", "(cd)",
                             "(cd * 0.5)", "(cd)"};
    for (uint32_t m = 0; m < 8; m++)
        if (m != 1) {
            EXPECT_TRUE(Contains(text, std::string("        r1.rgb = clamp(") + mapped[m] + ", -1.0, 1.0);\n")) << m;
        }
    EXPECT_TRUE(Contains(text, "        vec3 ab = vec3(dot(max(vec4(0.0).rgb, vec3(0.0)), max(vec4(0.0).rgb, vec3(0.0))));\n"));
    // The mux looks at the lowest bit of r0's alpha as a byte: 1.0 gives 255, which is odd, so the
    // sum is cd. An alpha copy comes straight after the write of the colour whose blue it takes.
    EXPECT_TRUE(Contains(text, "        vec3 sum = (int(r0.a * 255.0 + 0.5) & 1) != 0 ? cd : ab;\n"
                               "        r0.rgb = clamp((ab - 0.5), -1.0, 1.0);\n"
                               "        r0.a = r0.b;\n"
                               "        r1.rgb = clamp((cd - 0.5), -1.0, 1.0);\n"
                               "        r1.a = r1.b;\n"));
    EXPECT_TRUE(Contains(text, "        float sum = (int(r0.a * 255.0 + 0.5) & 1) != 0 ? cd : ab;\n"));
    EXPECT_COMPILES_FS(text);

    // The stage words from above stay in force, so stage 1 still has its mux. 0x100 now makes it
    // test r0.a >= 0.5, and 0x10000 without 0x1000 turns the factors round: factor 0 is shared,
    // factor 1 is per stage.
    SetMethod(state, 0x1E60, 2 | 0x100 | 0x10000);
    const std::string& msb = Fragment(state);
    EXPECT_TRUE(Contains(msb, "        vec3 sum = r0.a >= 0.5 ? cd : ab;\n"));
    EXPECT_TRUE(Contains(msb, "    // stage 1\n    C0 = u.factor0[0]; C1 = u.factor1[1];\n"));
    EXPECT_COMPILES_FS(msb);
}

FRESH_PROCESS_TEST(Combiners, FinalCombinerSpecularClampAndSelfReference) {
    KelvinState& state = FreshState();
    SetMethod(state, 0x288, 0x0E0F0C04);  // A specR0, B ef, C r0, D v0
    SetMethod(state, 0x28C, 0x0E0D1480);  // E specR0, F r1, G alpha of v0; clamp the sum
    const std::string& text = Fragment(state);
    // The order of the lines matters: ef may read specR0, and the final sum may read both. 0x80
    // adds the clamp on specR0, which the default text lacks.
    EXPECT_TRUE(Contains(text, "    vec4 specR0 = vec4(clamp(r0.rgb + v1.rgb, 0.0, 1.0), 0.0);\n"
                               "    vec4 ef = vec4(clamp(specR0.rgb, 0.0, 1.0) * clamp(r1.rgb, 0.0, 1.0), 0.0);\n"
                               "    vec3 A = clamp(specR0.rgb, 0.0, 1.0);\n"
                               "    vec4 outc = vec4(clamp(A * clamp(ef.rgb, 0.0, 1.0) + (vec3(1.0) - A) * "
                               "clamp(r0.rgb, 0.0, 1.0) + clamp(v0.rgb, 0.0, 1.0), 0.0, 1.0), clamp(v0.a, 0.0, 1.0));\n"));
    EXPECT_COMPILES_FS(text);

    // E or F naming ef would read the value being made: they read zero.
    std::string all_logs;
    // Register 15 as E, as F with the alpha and invert bits, and as both. The other inputs stay
    // zero, so a clamp around ef in the text could come just from E or F.
    for (uint32_t word1 : {0x0F040000u, 0x043F0000u, 0x3F2F0000u}) {
        KelvinState& s = FreshState();
        SetMethod(s, 0x28C, word1);
        std::string log;
        std::string t = CapturedFragment(s, &log);
        all_logs += log;
        EXPECT_FALSE(Contains(t, "vec4 ef = vec4(clamp(ef") || Contains(t, "clamp(vec3(ef.a)") ||
                     Contains(t, "* clamp(ef.rgb"));
        EXPECT_COMPILES_FS(t) << word1;
    }
    // Three shaders hit the case, yet the joined log holds one line.
    EXPECT_EQ(all_logs, "[shader] final combiner E or F reads E*F, read as zero\n");
}

// ---- Texture shader stages -------------------------------------------------------------------

// Every mode at every stage, with the stage sampled and unsampled, signed
// components and alpha kill, and the other-stage inputs that stages 2 and 3 may
// name (including the values 4-15 that name no stage).
FRESH_PROCESS_TEST(TextureStages, EveryModeAtEveryStageCompiles) {
    for (uint32_t mode = 0; mode < 32; mode++) {
        for (int k = 0; k < 4; k++) {
            for (uint32_t variant = 0; variant < 2; variant++) {
                KelvinState& state = FreshState();
                SetMethod(state, 0x1E70, mode << (5 * k));
                SetMethod(state, 0x1E74, variant ? 0x111 : 0);
                // Bits 16-19 name the stage that stage 2 reads and bits 20-23 the one that stage 3
                // reads. 0x21 is the plain chain of 1 and 2; 0xF1 gives stage 3 the input 15,
                // which is no stage.
                SetMethod(state, 0x1E78, variant ? 0x00F10000u : 0x00210000u);
                SetMethod(state, 0x1E60, 1);
                SetMethod(state, 0xAC0, 0x08090A0B);
                SetMethod(state, 0x1E40, 0xC0);
                Stages stages;
                stages.desc[k].filter = variant ? 0xF0000000u : 0x50000000u;
                stages.desc[k].control0 = 4;
                stages.desc[0].filter |= 0x10000000;
                std::string log;
                // Stage k is sampled in both variants, alone in the first and with the others in
                // the second.
                std::string text = CapturedFragment(state, &log, stages, variant ? 0xF : 1u << k);
                EXPECT_COMPILES_FS(text) << "mode " << mode << " stage " << k << " variant " << variant;
                // Some modes use dot products of their neighbours: 9 needs one earlier stage, 11
                // one earlier and one later, and 12, 14 and 18 two earlier ones. Mode 11 thus fits
                // at stages 1 and 2 alone.
                bool misplaced = (mode == 9 && k < 1) || (mode == 11 && (k < 1 || k > 2)) ||
                                 ((mode == 12 || mode == 14 || mode == 18) && k < 2);
                if (variant == 0) {  // each distinct warning is logged once per process
                    EXPECT_EQ(Contains(log, "lacks its other stages"), misplaced) << mode << " " << k << ": " << log;
                }
            }
        }
    }
}

TEST(TextureStages, ModeLines) {
    struct Case {
        uint32_t program, dot_mapping, other_input, mask, filter1;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    // `program` packs one five-bit mode per stage, stage 0 lowest: 1 | 17 << 5 | 11 << 10 | 17 <<
    // 15 is a plain texture, a dot product, the cube lookup by three dot products, and the last
    // dot product. Stage 2 needs that third value before stage 3's line is reached, so the
    // expected lookup has stage 3's dot product written out in place, with stage 3's own
    // coordinates vT3.
    const Case cases[] = {
        // All modes 0: no stage lines; r0's alpha is stage 0's (zero) alpha.
        {0, 0, 0, 0, 0, {"    float dot0 = 0.0, dot1 = 0.0, dot2 = 0.0, dot3 = 0.0;\n    vec4 v0 = vD0, v1 = vD1;\n"}, {}},
        {1 | 3 << 5 | 4 << 10 | 5 << 15, 0, 0, 0x3, 0,
         {"    t0 = texture(tex0, (vT0.xy / vT0.w) * u.texScale[0].xy);\n", "    t1 = texture(cube1, vT1.xyz);\n",
          "    t2 = clamp(vT2, 0.0, 1.0);\n", "    if (any(lessThan(vT3, vec4(0.0)))) discard;\n"},
         {}},
        // Mode 17 at stage 1 writes only its dot value.
        {17 << 5, 0, 0, 0, 0, {"    float dot0 = 0.0, dot1 = 0.0, dot2 = 0.0, dot3 = 0.0;\n    dot1 = dot(vT1.xyz, t0.rgb);\n    vec4 v0"}, {"    t1 = "}},
        // Stage 2 takes stage 1 as its input: plain with a zero dot mapping, signed otherwise.
        {17 << 10, 0, 0x10000, 0, 0, {"    dot2 = dot(vT2.xyz, t1.rgb);\n"}, {}},
        {17 << 10, 0x20, 0x10000, 0, 0, {"    dot2 = dot(vT2.xyz, (t1.rgb * 2.0 - 1.0));\n"}, {}},
        {17 | 9 << 5, 0, 0, 0, 0,
         {"    dot0 = dot(vT0.xyz, (t0.rgb * 2.0 - 1.0));\n", "    dot1 = dot(vT1.xyz, t0.rgb);\n"
                                                             "    t1 = texture(tex1, (vec2(dot0, dot1)) * u.texScale[1].xy);\n"},
         {}},
        {1 | 17 << 5 | 11 << 10 | 17 << 15, 0x111, 0, 0, 0,
         {"    t2 = texture(cube2, vec3(dot1, dot2, dot(vT3.xyz, (t0.rgb * 2.0 - 1.0))));\n"}, {}},
        {1 | 17 << 5 | 17 << 10 | 12 << 15, 0x111, 0x200000, 0, 0,
         {"    dot3 = dot(vT3.xyz, (t2.rgb * 2.0 - 1.0));\n"
          "    { vec3 n = vec3(dot1, dot2, dot3);\n"
          "      vec3 e = vec3(vT1.w, vT2.w, vT3.w);\n"
          "      t3 = texture(cube3, 2.0 * n * dot(n, e) / dot(n, n) - e); }\n"},
         {}},
        {1 | 17 << 5 | 17 << 10 | 18 << 15, 0x111, 0, 0, 0, {"      vec3 e = u.eyeVec.xyz;\n"}, {}},
        {1 | 17 << 5 | 17 << 10 | 14 << 15, 0x111, 0, 0, 0, {"    t3 = texture(cube3, vec3(dot1, dot2, dot3));\n"}, {}},
        {1 | 15 << 5 | 16 << 10, 0, 0, 0, 0,
         {"    t1 = texture(tex1, (t0.ar) * u.texScale[1].xy);\n", "    t2 = texture(tex2, (t0.gb) * u.texScale[2].xy);\n"},
         {}},
        // Bump mapping: the offset is used as stored when the input stage is signed.
        {1 | 6 << 5, 0, 0, 0, 0,
         {"    { vec2 d = (t0.bg * 2.0 - 1.0); vec2 uv = vT1.xy / vT1.w + vec2(dot(d, u.bumpMat[1].xz), dot(d, u.bumpMat[1].yw));\n"
          "      t1 = texture(tex1, uv * u.texScale[1].xy); }\n"},
         {}},
        {1 | 6 << 5, 0, 0, 0x3, 0x30000000, {"    { vec2 d = t0.bg; vec2", "    t1.a = sgn8(t1.a);\n    t1.r = sgn8(t1.r);\n    vec4 v0"}, {"t1.g = sgn8"}},
    };
    for (const Case& c : cases) {
        KelvinState& state = FreshState();
        SetMethod(state, 0x1E70, c.program);
        SetMethod(state, 0x1E74, c.dot_mapping);
        SetMethod(state, 0x1E78, c.other_input);
        Stages stages;
        // Stage 0 is marked as signed in every case, but that counts only where the mask samples
        // it. The two bump cases show it: with mask 0 the offset is t0.bg * 2.0 - 1.0, with mask
        // 0x3 it is t0.bg as stored.
        stages.desc[0].filter = 0x10000000;
        stages.desc[1].filter = c.filter1;
        const std::string& text = Fragment(state, stages, c.mask);
        for (const std::string& part : c.expected) EXPECT_TRUE(Contains(text, part)) << c.program << ": " << part << "\n" << text;
        for (const std::string& part : c.absent) EXPECT_FALSE(Contains(text, part)) << c.program << ": " << part;
        EXPECT_COMPILES_FS(text);
    }
}

FRESH_PROCESS_TEST(TextureStages, SignedComponentsAlphaKillAndWarnings) {
    KelvinState& state = FreshState();
    // Modes 2, 7 and 8 at stages 1 to 3 each log one line, in stage order, and the exact log below
    // relies on that.
    SetMethod(state, 0x1E70, 1 | 2 << 5 | 7 << 10 | 8 << 15);
    Stages stages;
    stages.desc[0].filter = 0xF0000000;
    stages.desc[0].control0 = 4;
    stages.desc[3].filter = 0xF0000000;  // stage 3 is not sampled: no lines
    stages.desc[3].control0 = 4;
    std::string log;
    std::string text = CapturedFragment(state, &log, stages, 0x7);
    // Signed conversion comes before the kill test, so the kill compares the converted alpha. sgn8
    // maps 0.0 to 0.0, 0.25 to 0.5 and 0.75 to -0.5.
    EXPECT_TRUE(Contains(text, "    t0 = texture(tex0, (vT0.xy / vT0.w) * u.texScale[0].xy);\n"
                               "    t0.a = sgn8(t0.a);\n    t0.r = sgn8(t0.r);\n    t0.g = sgn8(t0.g);\n"
                               "    t0.b = sgn8(t0.b);\n    if (t0.a == 0.0) discard;\n"));
    EXPECT_FALSE(Contains(text, "t3.a = sgn8") || Contains(text, "t3.a == 0.0"));
    EXPECT_EQ(log,
              "[shader] volume textures sampled as 2D\n"
              "[shader] bump map luminance ignored\n"
              "[shader] texture shader mode 8 not supported\n");
    EXPECT_COMPILES_FS(text);

    // A stage input that names no stage reads zero, once reported.
    SetMethod(state, 0x1E70, 1 | 1 << 5 | 15 << 10 | 6 << 15);
    // Stage 2 is given input 5 and stage 3 input 9.
    SetMethod(state, 0x1E78, 0x00950000);
    text = CapturedFragment(state, &log, stages, 0xF);
    EXPECT_TRUE(Contains(text, "    t2 = texture(tex2, (vec4(0.0).ar) * u.texScale[2].xy);\n"));
    EXPECT_TRUE(Contains(text, "    { vec2 d = (vec4(0.0).bg * 2.0 - 1.0);"));
    EXPECT_EQ(log, "[shader] texture stage 2 reads stage 5, read as zero\n"
                   "[shader] texture stage 3 reads stage 9, read as zero\n");
    EXPECT_COMPILES_FS(text);
}

// ---- Alpha test, two-sided colours, the key -----------------------------------------------

TEST(FragmentText, AlphaTestAndTwoSidedColours) {
    const char* ops[8] = {nullptr, "<", "==", "<=", ">", "!=", ">=", nullptr};
    for (uint32_t f = 0; f < 16; f++) {
        KelvinState& state = FreshState();
        SetMethod(state, 0x300, 1);
        // The functions are numbered as in OpenGL, 0x200 for never to 0x207 for always. f runs to
        // 15, and the f & 7 below expects bit 3 to be ignored.
        SetMethod(state, 0x33C, 0x200 | f);
        SetMethod(state, 0x17C4, f & 1);
        const std::string& text = Fragment(state);
        uint32_t fn = f & 7;
        // Alpha is compared as a byte: 0.5 gives int(127.5 + 0.5) = 128. The comparison is
        // negated, since the fragment is dropped when it fails.
        if (fn == 0)
            EXPECT_TRUE(Contains(text, "    discard;\n    fragColor = outc;\n"));
        else if (fn == 7)
            EXPECT_FALSE(Contains(text, "discard"));
        else
            EXPECT_TRUE(Contains(text, std::string("    if (!(int(outc.a * 255.0 + 0.5) ") + ops[fn] +
                                           " int(u.misc.x))) discard;\n    fragColor = outc;\n"));
        EXPECT_EQ(Contains(text, "    vec4 v0 = vD0, v1 = vD1;\n    if (!gl_FrontFacing) { v0 = vB0; v1 = vB1; }\n"),
                  (f & 1) != 0);
        EXPECT_COMPILES_FS(text);
    }
    KelvinState& state = FreshState();
    // Function 0x200 would drop every fragment, so the absence of a discard shows that the enable
    // word decides.
    SetMethod(state, 0x33C, 0x200);  // test disabled
    EXPECT_FALSE(Contains(Fragment(state), "discard"));
}

TEST(FragmentCache, KeyFollowsTrackedWordsAndSampledStages) {
    KelvinState& state = FreshState();
    SetMethod(state, 0x1E70, 1);
    Stages stages;
    Fragment(state, stages, 1);
    // The address tells a cached text from a new one. It is compared after further texts have been
    // built, so cached strings must stay where they are.
    const std::string* first = &Fragment(state, stages, 1);
    SetMethod(state, 0x1D90, 0xFF00FF);  // never read by a generator
    EXPECT_EQ(&Fragment(state, stages, 1), first);
    stages.desc[2].filter = 0xF0000000;  // not sampled
    EXPECT_EQ(&Fragment(state, stages, 1), first);
    stages.desc[0].filter = 0x10000000;  // sampled stage's signed alpha
    EXPECT_NE(&Fragment(state, stages, 1), first);
    stages.desc[0].filter = 0;
    stages.desc[0].control0 = 4;
    EXPECT_NE(&Fragment(state, stages, 1), first);
    stages.desc[0].control0 = 0;
    // The first state again gives the first string: the entries made in between have not replaced
    // it.
    EXPECT_EQ(&Fragment(state, stages, 1), first);
    SetMethod(state, 0x1E70, 3);
    EXPECT_NE(&Fragment(state, stages, 1), first);
}

}  // namespace TW_TEST_FILE_ID
