// Vertex texts: the frame, vertex program translation and the fixed-function
// stage, each compiled by shaderc.
#include "shader_gen_test_support.h"

namespace TW_TEST_FILE_ID {

// Lines of a text, for exact comparisons of a run of lines.
std::vector<std::string> Lines(const std::string& text) {
    // getline drops the newline, so a blank line becomes an empty string and a final newline adds
    // no extra element. Expected lists therefore hold bare lines, with "" for a blank one.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// True when the expected lines appear consecutively somewhere in the text.
bool HasLineRun(const std::string& text, const std::vector<std::string>& expected) {
    std::vector<std::string> lines = Lines(text);
    // The bound adds to i instead of subtracting from lines.size(): both are unsigned, so a
    // subtraction would wrap when the text has fewer lines than the expected run. As written, such
    // a text gives no iterations and false.
    for (size_t i = 0; i + expected.size() <= lines.size(); i++) {
        bool all = true;
        for (size_t j = 0; j < expected.size() && all; j++) all = lines[i + j] == expected[j];
        if (all) return true;
    }
    return false;
}

// ---- Frame, varyings and the key --------------------------------------------------------

TEST(VertexFrame, UniformBlockTextAndStd140OffsetsMatchTheLayoutConstants) {
    // The exact length is pinned, so any edit to the block text, even one that leaves the offsets
    // alone, needs this number changed too.
    EXPECT_EQ(std::strlen(kUniformBlockGlsl), 486u);
    // Ask the compiler for the std140 offsets of every member and compare them
    // with the constants draw assembly fills the block by.
    std::string text = std::string("#version 450\n") + kUniformBlockGlsl +
                       "layout(location = 0) out vec4 o;\nvoid main() { o = u.c[0] + u.lights[71]; }\n";
    // CompileError hands back only an error string. This test needs the SPIR-V itself, so it runs
    // its own compiler and keeps the result alive until the words have been read.
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
    shaderc_compilation_result_t result = shaderc_compile_into_spv(compiler, text.data(), text.size(),
                                                                   shaderc_fragment_shader, "u", "main", options);
    ASSERT_EQ(shaderc_result_get_compilation_status(result), shaderc_compilation_status_success);
    // SPIR-V is a stream of 32-bit words while the result length is in bytes, hence the division
    // by 4.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(result));
    size_t count = shaderc_result_get_length(result) / 4;
    // The filler marks a member for which no offset was found. Expected values are multiples of
    // 16, so a missing member can never compare equal by accident.
    std::vector<uint32_t> offsets(20, 0xFFFFFFFF);
    // The module header takes five words, so instructions start at index 5. The first word of each
    // one holds its length in words in the high half and the opcode in the low half; adding the
    // length steps to the next instruction.
    for (size_t at = 5; at < count;) {
        uint32_t opcode = words[at] & 0xFFFF, length = words[at] >> 16;
        // OpMemberDecorate <struct> <member> Offset <bytes>; only block U has members.
        if (opcode == 72 && words[at + 3] == 35 && words[at + 2] < offsets.size()) offsets[words[at + 2]] = words[at + 4];
        at += length;
    }
    shaderc_result_release(result);
    shaderc_compile_options_release(options);
    shaderc_compiler_release(compiler);
    // The list must follow the declaration order of the block, because its index is the SPIR-V
    // member index. The constants count vec4 slots, so a constant of 12 has to match a byte offset
    // of 192.
    const uint32_t expected[20] = {kUniformC,           kUniformInlineAttr,   kUniformSurface,   kUniformFactor0,
                                   kUniformFactor1,     kUniformFogColor,     kUniformMisc,      kUniformTexScale,
                                   kUniformBumpMat,     kUniformComposite,    kUniformTexMatrix, kUniformModelView,
                                   kUniformInvModelView, kUniformTexgenPlane, kUniformSceneAmbient,
                                   kUniformMaterialEmission, kUniformEyePosition, kUniformFogParams, kUniformEyeVec,
                                   kUniformLights};
    for (int i = 0; i < 20; i++) EXPECT_EQ(offsets[i], expected[i] * 16) << "member " << i;
}

// Bit i of the mask makes attribute i a vertex input; a clear bit makes it read the inline value
// from the uniform block. Bit 16 + i then turns the input into a packed uint that goes through
// unpackCmp. So 0x00040005, bits 0, 2 and 18, gives a vec4 v0, a packed v2 and an inline v1.
TEST(VertexFrame, AttributeMaskSelectsInputsAndPackedNormals) {
    struct Case {
        uint32_t mask;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {0, {"    vec4 v0 = u.inlineAttr[0];", "    vec4 v15 = u.inlineAttr[15];"}, {" in vec4 inV", " in uint inV"}},
        // Bit 16 + i without bit i changes nothing.
        {0x00040000, {"    vec4 v2 = u.inlineAttr[2];"}, {"inV2"}},
        {0x00040005,
         {"layout(location = 0) in vec4 inV0;", "layout(location = 2) in uint inV2;", "    vec4 v0 = inV0;",
          "    vec4 v2 = unpackCmp(inV2);", "    vec4 v1 = u.inlineAttr[1];"},
         {"inV1"}},
        {0xFFFFFFFF, {"layout(location = 15) in uint inV15;", "    vec4 v15 = unpackCmp(inV15);"}, {"u.inlineAttr["}},
    };
    for (const Case& c : cases) {
        KelvinState& state = FreshState();
        const std::string& text = BuildVertexShaderText(state, c.mask);
        // The appended newline makes each expected text reach the end of its line, so a longer
        // expression that merely begins the same way does not pass. The absent parts are matched
        // loosely on purpose of catching the name anywhere.
        for (const std::string& line : c.present) EXPECT_TRUE(Contains(text, line + "\n")) << c.mask << ": " << line;
        for (const std::string& part : c.absent) EXPECT_FALSE(Contains(text, part)) << c.mask << ": " << part;
        EXPECT_COMPILES_VS(text);
    }
}

// Locations 0 to 3 carry vD0, vD1, vB0 and vB1: for i = 2 the name is built as "B" plus 2 % 2,
// which is vB0. The final count of four rules out a flat qualifier on the fog and texture
// varyings.
TEST(VertexFrame, FlatShadingMakesOnlyTheColourVaryingsFlatOnBothSides) {
    KelvinState& state = FreshState();
    SetMethod(state, 0x37C, 0x1D00);
    TextureStageDesc stages[4] = {};
    // The array keeps addresses of the returned strings, so the vertex text must stay valid while
    // the fragment text is built.
    const std::pair<const std::string*, std::string> sides[2] = {{&BuildVertexShaderText(state, 1), "out"},
                                                                 {&BuildFragmentShaderText(state, stages, 0), "in"}};
    for (const auto& [text, dir] : sides) {
        for (int i = 0; i < 4; i++) {
            std::string line = "layout(location = " + std::to_string(i) + ") flat " + dir + " vec4 v" +
                               (i < 2 ? "D" : "B") + std::to_string(i % 2) + ";\n";
            EXPECT_TRUE(Contains(*text, line)) << line;
        }
        EXPECT_TRUE(Contains(*text, "layout(location = 4) " + dir + " vec4 vFog;\n"));
        EXPECT_TRUE(Contains(*text, "layout(location = 8) " + dir + " vec4 vT3;\n"));
        EXPECT_EQ(CountOf(*text, ") flat "), 4u);
    }
}

// The position is snapped down to sixteenths: x = 10.30 gives floor(164.8) / 16 = 10.25. It is
// then scaled to the range -1 to 1 by the surface size and multiplied by w, because the
// perspective divide that follows the vertex stage takes w out again.
TEST(VertexFrame, EpilogueSnapsAndRestoresW) {
    KelvinState& state = FreshState();
    const std::string& text = BuildVertexShaderText(state, 1);
    EXPECT_TRUE(HasLineRun(text, {"    vec2 snapped = floor(oPos.xy * 16.0) / 16.0;",
                                  "    vec2 ndc = snapped / u.surface.xy * 2.0 - 1.0;",
                                  "    gl_Position = vec4(ndc * w, oPos.z * u.surface.z * w, w);",
                                  "    vD0 = clamp(oD0, 0.0, 1.0); vD1 = clamp(oD1, 0.0, 1.0);",
                                  "    vB0 = clamp(oB0, 0.0, 1.0); vB1 = clamp(oB1, 0.0, 1.0);",
                                  "    vFog = oFog;", "    vT0 = oT0; vT1 = oT1; vT2 = oT2; vT3 = oT3;", "}"}));
    // The replacement has to come before the clamp: sign(0.0) is 0, so a zero w would stay zero
    // through the second line. A tiny w keeps its sign, so -1e-30 becomes -5.42101e-20.
    EXPECT_TRUE(Contains(text, "    if (isinf(w) || isnan(w) || w == 0.0 || abs(w) >= VP_HUGE) w = 1.0;\n"
                               "    w = sign(w) * clamp(abs(w), 5.42101e-20, 1.84467e+19);\n"));
    EXPECT_EQ(text.substr(0, 14), "#version 450\n\n");
}

FRESH_PROCESS_TEST(VertexFrame, DebugNanLineGoesBeforeTheClosingBrace) {
    // The variable is read once per process, so it has to be set before the first text is built.
    setenv("TW_DEBUG_NAN", "1", 1);
    KelvinState& state = FreshState();
    const std::string& text = BuildVertexShaderText(state, 0);
    // The tail is compared with the very end of the text, which proves that the debug line is the
    // last statement. It has to follow the clamped assignment of vD0, or that assignment would
    // overwrite the marker colour.
    const char* tail = "    vT0 = oT0; vT1 = oT1; vT2 = oT2; vT3 = oT3;\n"
                       "    if (any(isnan(oD0))) vD0 = vec4(1.0, 0.0, 1.0, 1.0);\n}\n";
    EXPECT_EQ(text.substr(text.size() - std::strlen(tail)), tail);
}

// The address of the returned string stands for the cache entry: an equal pointer means a hit, a
// different one a separate entry. This works only while entries stay at their address as others
// are added, which the repeated returns to first also check.
TEST(VertexCache, KeyFollowsTrackedWordsProgramStartAndMask) {
    KelvinState& state = FreshState();
    UseVertexProgram(state, 0);
    VpInstruction mov = MovFromInput();
    mov.out_mask = 15;
    LoadProgram(state, 0, {mov});
    // The first call tracks new words and stores under the grown list's key;
    // the second finds that entry.
    const std::string* first = &BuildVertexShaderText(state, 1);
    const std::string* again = &BuildVertexShaderText(state, 1);
    EXPECT_EQ(first, again);

    // A word nothing has read, and a program word after the final instruction: same text.
    SetMethod(state, 0x1D8C, 1234);
    // Raising the upload counter makes the program hash be worked out again. Without it, an
    // unchanged pointer could come from the old hash and would not show that words after the final
    // instruction are left out.
    state.program[5][1] = 0xDEADBEEF;
    state.program_uploads++;
    EXPECT_EQ(&BuildVertexShaderText(state, 1), first);

    // A tracked word, a program word, the start slot, the mask: each a new key.
    SetMethod(state, 0x37C, 0x1D00);
    EXPECT_NE(&BuildVertexShaderText(state, 1), first);
    // Restoring the word must find the old entry again. That shows the flat variant was stored
    // beside it, not over it, and that building it did not lengthen the tracked list.
    SetMethod(state, 0x37C, 0);
    EXPECT_EQ(&BuildVertexShaderText(state, 1), first);
    // The MAC opcode starts at bit 21 and MOV is 1, so flipping that bit gives opcode 0. Flipping
    // it again below restores the same program words and with them the same key.
    state.program[0][1] ^= 1u << 21;  // MOV becomes no operation
    state.program_uploads++;
    EXPECT_NE(&BuildVertexShaderText(state, 1), first);
    state.program[0][1] ^= 1u << 21;
    state.program_uploads++;
    EXPECT_EQ(&BuildVertexShaderText(state, 1), first);
    EXPECT_NE(&BuildVertexShaderText(state, 3), first);
    SetMethod(state, 0x1EA0, 1);
    EXPECT_NE(&BuildVertexShaderText(state, 1), first);
}

// This needs its own process: if an earlier test had already built a text with lighting on, the
// list would hold those words from the start and no growth would be seen.
FRESH_PROCESS_TEST(VertexCache, GrownTrackedListStoresTheSameStateAgain) {
    KelvinState& state = FreshState();
    const std::string* ff = &BuildVertexShaderText(state, 1);  // fixed function, no lighting
    EXPECT_EQ(&BuildVertexShaderText(state, 1), ff);
    // Lighting on reads words never read before; back to the first state, the
    // longer list gives a new key and the same text is stored again.
    SetMethod(state, 0x314, 1);
    BuildVertexShaderText(state, 1);
    SetMethod(state, 0x314, 0);
    const std::string* again = &BuildVertexShaderText(state, 1);
    // The pointers differ while the contents match: the same state has been generated twice and
    // stored under two keys. The last check shows that the list has settled and later calls hit
    // the newer entry.
    EXPECT_NE(again, ff);
    EXPECT_EQ(*again, *ff);
    EXPECT_EQ(&BuildVertexShaderText(state, 1), again);
}

FRESH_PROCESS_TEST(ShaderWarnings, EachTextIsLoggedOnce) {
    testing::internal::CaptureStderr();
    WarnShaderOnce("spot lights approximated");
    WarnShaderOnce("spot lights approximated");
    WarnShaderOnce("bump map luminance ignored");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[shader] spot lights approximated\n[shader] bump map luminance ignored\n");
}

// ---- Vertex program translation --------------------------------------------------------

TEST(VertexProgram, WorkedInstructionGivesTheExactLines) {
    // The words are written raw, so this case does not depend on VpInstruction::Encode. Word 1
    // holds MAC opcode 1 and swizzle 0x1B, word 2 operand A's source 2 (input), and word 3
    // temporary 7, output mask 15, output kind 1 and the final flag. The MAC write mask is 0, so
    // R[7] is not written and only oPos receives the result.
    KelvinState& state = FreshState();
    UseVertexProgram(state, 0);
    state.program[0][1] = 0x0020001B;
    state.program[0][2] = 0x08000000;
    state.program[0][3] = 0x0070F801;
    state.program_uploads++;
    const std::string& text = BuildVertexShaderText(state, 1);
    // The run starts at the declarations and goes on past the closing brace to the fog distance,
    // so an extra line before or after the instruction breaks the match.
    EXPECT_TRUE(HasLineRun(text, {"    vec4 oT0 = vec4(0.0, 0.0, 0.0, 1.0), oT1 = oT0, oT2 = oT0, oT3 = oT0;",
                                  "    vec4 oUnk1, oUnk2, oUnk13, oUnk14, oUnk15;",
                                  "    // 000: 0020001B 08000000 0070F801", "    {",
                                  "        vec4 mac = v0.xyzw;", "    oPos.xyzw = (mac).xyzw;", "    }",
                                  "    float fogDist = oFog.x;", ""}))
        << text;
}

// Every MAC and ILU opcode, each operand source, negation, swizzles and masks.
TEST(VertexProgram, EveryOpcodeAndOperandFormCompiles) {
    struct Case {
        const char* name;
        VpInstruction inst;
        std::vector<std::string> expected;  // text fragments
    };
    // Each operand gets a distinct look, so a swapped one shows in the text. A is temporary 3
    // unchanged, B is input v5 negated with swizzle 0x00 (xxxx), and C is constant 96 with swizzle
    // 0xE4, read in pairs from the top as 3, 2, 1, 0, hence wzyx. In write masks bit 3 is x, so
    // ilu_mask 8 writes x alone.
    auto make = [](uint32_t mac, uint32_t ilu) {
        VpInstruction i;
        i.mac = mac;
        i.ilu = ilu;
        i.a = {1, 3, 0, 0x1B};
        i.b = {2, 0, 1, 0x00};
        i.c = {3, 0, 0, 0xE4};
        i.input = 5;
        i.constant = 96;
        i.mac_mask = 15;
        i.temporary = 4;
        i.ilu_mask = 8;
        i.final = 1;
        return i;
    };
    std::vector<Case> cases;
    // The index is the MAC opcode, and entry 0 is null because no operation declares no mac
    // variable. Entry 3 adds A and C and leaves B unread. Entries 14 and 15 yield zero but still
    // write their destination.
    const char* mac_lines[16] = {
        nullptr,
        "vec4 mac = R[3].xyzw;",
        "vec4 mac = R[3].xyzw * (-v5.xxxx);",
        "vec4 mac = R[3].xyzw + u.c[96].wzyx;",
        "vec4 mac = R[3].xyzw * (-v5.xxxx) + u.c[96].wzyx;",
        "vec4 mac = vec4(dot(R[3].xyzw.xyz, (-v5.xxxx).xyz));",
        "vec4 mac = vec4(dot(R[3].xyzw.xyz, (-v5.xxxx).xyz) + (-v5.xxxx).w);",
        "vec4 mac = vec4(dot(R[3].xyzw, (-v5.xxxx)));",
        "vec4 mac = vec4(1.0, R[3].xyzw.y * (-v5.xxxx).y, R[3].xyzw.z, (-v5.xxxx).w);",
        "vec4 mac = min(R[3].xyzw, (-v5.xxxx));",
        "vec4 mac = max(R[3].xyzw, (-v5.xxxx));",
        "vec4 mac = vec4(lessThan(R[3].xyzw, (-v5.xxxx)));",
        "vec4 mac = vec4(greaterThanEqual(R[3].xyzw, (-v5.xxxx)));",
        "vec4 mac = R[3].xyzw;",
        "vec4 mac = vec4(0.0);",
        "vec4 mac = vec4(0.0);",
    };
    for (uint32_t mac = 0; mac < 16; mac++) {
        Case c{"mac", make(mac, 0), {}};
        if (mac_lines[mac]) c.expected.push_back(mac_lines[mac]);
        // Opcode 13 sets the address register and skips the temporary, even though make() gives it
        // a full write mask. The small bias absorbs rounding just below an integer: 2.9995 becomes
        // 3.0005 and floors to 3, where a plain floor would give 2.
        if (mac == 13) c.expected.push_back("        A0 = int(floor(mac.x + 0.001));\n");
        else if (mac) c.expected.push_back("    R[4].xyzw = (mac).xyzw;\n");
        cases.push_back(c);
    }
    // ILU operations read operand C only. The scalar ones take the first component after the
    // swizzle, so with wzyx they work on the constant's w.
    const char* ilu_lines[8] = {nullptr,
                                "vec4 ilu = u.c[96].wzyx;",
                                "vec4 ilu = vec4(rcp(u.c[96].wzyx.x));",
                                "vec4 ilu = vec4(rcc(u.c[96].wzyx.x));",
                                "vec4 ilu = vec4(rsq(u.c[96].wzyx.x));",
                                "vec4 ilu = vexp(u.c[96].wzyx.x);",
                                "vec4 ilu = vlog(u.c[96].wzyx.x);",
                                "vec4 ilu = vlit(u.c[96].wzyx);"};
    // The loop starts at 1 because entry 0 is null, and a std::string must not be built from a
    // null pointer.
    for (uint32_t ilu = 1; ilu < 8; ilu++) {
        // Alone it writes the temporary destination; paired with a MAC op it writes R1.
        cases.push_back({"ilu", make(0, ilu), {ilu_lines[ilu], "    R[4].x = (ilu).x;\n"}});
        cases.push_back({"paired", make(7, ilu), {ilu_lines[ilu], "    R[4].xyzw = (mac).xyzw;\n", "    R[1].x = (ilu).x;\n"}});
    }
    {
        // Source 0 still goes through swizzle and negation: 0xFF selects w four times. Temporary
        // number 12 names oPos, and mask 12 is binary 1100, so only x and y are written.
        VpInstruction i = make(1, 0);
        i.a = {0, 0, 1, 0xFF};
        i.temporary = 12;
        i.mac_mask = 12;
        cases.push_back({"zero source, oPos temporary, xy mask", i, {"vec4 mac = (-vec4(0.0).wwww);", "    oPos.xy = (mac).xy;\n"}});
    }
    {
        // Temporary 12 can be read as well as written, and again stands for oPos. Mask 13 is
        // binary 1101, which leaves out z.
        VpInstruction i = make(1, 0);
        i.a = {1, 12, 0, 0x1B};
        i.mac_mask = 13;
        cases.push_back({"oPos source, mask xyw", i, {"vec4 mac = oPos.xyzw;", "    R[4].xyw = (mac).xyw;\n"}});
    }
    {
        // An instruction has one constant index, so A and B read the same slot, and the relative
        // flag moves constants but not the input. The clamp keeps the index inside the array: an
        // A0 of 100 gives 196 and reads slot 191, an A0 of -100 reads slot 0.
        VpInstruction i = make(4, 0);
        i.a = {3, 0, 0, 0x1B};
        i.b = {3, 0, 0, 0x1B};
        i.c = {2, 0, 0, 0x1B};
        i.relative = 1;
        cases.push_back({"relative MAD", i,
                         {"vec4 mac = u.c[clamp(A0 + 96, 0, 191)].xyzw * u.c[clamp(A0 + 96, 0, 191)].xyzw + v5.xyzw;"}});
    }
    // All sixteen output addresses are tried, including those that end in the oUnk variables. Even
    // addresses take the MAC result and odd ones the ILU result; no text is expected, the case
    // only has to compile.
    for (uint32_t address = 0; address < 16; address++) {
        VpInstruction i = make(1, 2);
        i.out_mask = 15;
        i.out_address = address;
        i.out_source = address & 1;
        cases.push_back({"output register", i, {}});
    }
    for (uint32_t address : {0u, 96u, 191u}) {  // constant writes: the program works on a copy
        // Output kind 0 turns the output write into a constant write. Slots 0 and 191 are the ends
        // of the array, and 96 is the slot that this same instruction also reads.
        VpInstruction i = make(4, 0);
        i.out_mask = 15;
        i.out_kind = 0;
        i.out_address = address;
        cases.push_back({"constant write", i, {"    vec4 C[192] = u.c;\n", "vec4 mac = R[3].xyzw * (-v5.xxxx) + C[96].wzyx;",
                                                "    C[" + std::to_string(address) + "].xyzw = (mac).xyzw;\n"}});
    }
    // One instruction applies the mask to the MAC, ILU and output writes together. Multiplying by
    // 17 repeats the mask in both halves of the swizzle byte, so 5 gives 0x55 (yyyy) and 6 gives
    // 0x66 (yzyz).
    for (uint32_t mask = 1; mask < 16; mask++) {
        VpInstruction i = make(2, 4);
        i.mac_mask = mask;
        i.ilu_mask = mask;
        i.out_mask = mask;
        i.a.swizzle = mask * 17;
        cases.push_back({"masks", i, {}});
    }
    for (const Case& c : cases) {
        KelvinState& state = FreshState();
        UseVertexProgram(state, 0);
        LoadProgram(state, 0, {c.inst});
        const std::string& text = BuildVertexShaderText(state, 0x3F);
        for (const std::string& part : c.expected) EXPECT_TRUE(Contains(text, part)) << c.name << ": " << part;
        EXPECT_COMPILES_VS(text) << c.name;
    }
}

TEST(VertexProgram, EmptyInstructionsArlAndOutputSources) {
    // The program sits at slot 10 to show that the comments in the text carry absolute slot
    // numbers and not positions counted from the start.
    KelvinState& state = FreshState();
    UseVertexProgram(state, 10);
    VpInstruction nop;  // no operation at all: comment and braces only
    VpInstruction arl;
    arl.mac = 13;
    arl.a = {2, 0, 0, 0};
    arl.mac_mask = 15;
    arl.temporary = 3;
    VpInstruction rel;  // relative read after ARL; output from an absent ILU result
    rel.mac = 1;
    rel.a = {3, 0, 0, 0x1B};
    rel.constant = 4;
    rel.relative = 1;
    rel.mac_mask = 15;
    rel.temporary = 2;
    rel.out_mask = 15;
    rel.out_address = 3;
    rel.out_source = 1;
    rel.final = 1;
    LoadProgram(state, 10, {nop, arl, rel});
    const std::string& text = BuildVertexShaderText(state, 1);
    // The empty instruction is not all zeros: Encode still writes the default swizzle 0x1B into
    // three operand fields and output kind 1 as bit 11, which gives the words shown.
    EXPECT_TRUE(HasLineRun(text, {"    // 010: 0000001B 0036006C 00000800", "    {", "    }",
                                  "    // 011: 01A00000 0836006C 0F300800", "    {", "        vec4 mac = v0.xxxx;",
                                  "        A0 = int(floor(mac.x + 0.001));", "    }"}))
        << text;
    EXPECT_TRUE(Contains(text, "        vec4 mac = u.c[clamp(A0 + 4, 0, 191)].xyzw;\n    R[2].xyzw = (mac).xyzw;\n    }\n"));
    // The last instruction asks for the ILU result as its output but has no ILU operation, so the
    // write to oD0 is left out; otherwise the text would name an undeclared variable.
    EXPECT_FALSE(Contains(text, "oD0.xyzw"));
    // ARL has a full mask and temporary 3, yet must write only A0.
    EXPECT_FALSE(Contains(text, "R[3]"));
    // The prefix matches slots 010 to 019, so three hits mean that translation stopped at the
    // final flag in slot 012.
    EXPECT_EQ(CountOf(text, "    // 01"), 3u);
}

TEST(VertexProgram, ConstantWritesUseOneLocalCopy) {
    // Slot 0 reads the constant before slot 1 writes it, yet it must already read from the copy.
    // The generator therefore has to know of the write before it emits the first instruction.
    KelvinState& state = FreshState();
    UseVertexProgram(state, 0);
    VpInstruction read;
    read.mac = 1;
    read.a = {3, 0, 0, 0x1B};
    read.constant = 7;
    read.mac_mask = 15;
    VpInstruction write = read;
    write.out_mask = 15;
    write.out_kind = 0;
    write.out_address = 7;
    VpInstruction last = read;
    last.final = 1;
    LoadProgram(state, 0, {read, write, last});
    const std::string& text = BuildVertexShaderText(state, 1);
    EXPECT_EQ(CountOf(text, "    vec4 C[192] = u.c;\n"), 1u);
    // The copy is declared ahead of all instruction blocks. Each instruction has its own braces,
    // so a copy declared inside one would be out of scope in the next.
    EXPECT_LT(text.find("vec4 C[192]"), text.find("// 000"));
    EXPECT_EQ(CountOf(text, "vec4 mac = C[7].xyzw;"), 3u);
    EXPECT_TRUE(Contains(text, "    C[7].xyzw = (mac).xyzw;\n"));
    EXPECT_FALSE(Contains(text, "u.c[7]"));
}

TEST(VertexProgram, ProgramLengthAndStartSlot) {
    {  // No final flag: every slot from the start through 135.
        // The cleared program has no final flag anywhere. Slots 100 to 135 make 135 - 100 + 1 = 36
        // instructions, and the prefix with a leading 1 matches just these three-digit numbers.
        KelvinState& state = FreshState();
        UseVertexProgram(state, 100);
        const std::string& text = BuildVertexShaderText(state, 1);
        EXPECT_EQ(CountOf(text, "    // 1"), 36u);
        EXPECT_TRUE(Contains(text, "    // 135: "));
    }
    {  // Start above 135: empty body.
        // Slot 0 holds a final instruction, so a start slot that wrapped round to 0 would show up
        // as an extra comment and block. The hash for an empty range is pinned to an exact value.
        KelvinState& state = FreshState();
        UseVertexProgram(state, 136);
        state.program[0][3] = 0xF801;
        state.program_uploads++;
        const std::string& text = BuildVertexShaderText(state, 1);
        EXPECT_TRUE(Contains(text, "    vec4 oUnk1, oUnk2, oUnk13, oUnk14, oUnk15;\n    float fogDist = oFog.x;\n"));
        EXPECT_EQ(HashVertexProgram(state), 0x14650FB0739D0383ull);
    }
}

// Registers that do not exist in the shader (temporaries 13-15, direct constants
// 192-255) read zero and are not written, with one warning each.
FRESH_PROCESS_TEST(VertexProgram, OutOfRangeRegistersCompileAndWarn) {
    struct Case {
        const char* name;
        VpInstruction inst;
        std::string warning;
    };
    std::vector<Case> cases;
    for (uint32_t reg = 13; reg < 16; reg++) {
        // All three operands of the MAD name the same missing register, so each operand position
        // takes the out-of-range path.
        VpInstruction src;
        src.mac = 4;
        src.a = {1, reg, 0, 0x1B};
        src.b = {1, reg, 0, 0x1B};
        src.c.source = 1;
        // Operand C's register is split over two words: 13 is binary 1101, so its upper bits (3)
        // go into word 2 and its lower bits (1) into word 3.
        src.c.reg = reg;
        src.mac_mask = 15;
        src.final = 1;
        std::string temp = "[shader] vertex program temporary " + std::to_string(reg) + " out of range, ";
        cases.push_back({"temporary source", src, temp + "read as zero\n"});
        VpInstruction dst = MovFromInput();
        dst.mac_mask = 15;
        dst.temporary = reg;
        cases.push_back({"MAC destination", dst, temp + "write dropped\n"});
        // With no MAC operation the ILU result goes to the temporary destination and not to R1, so
        // the bad register number is reached through the ILU write as well.
        dst.mac = 0;
        dst.ilu = 1;
        dst.ilu_mask = 15;
        cases.push_back({"ILU destination", dst, temp + "write dropped\n"});
    }
    for (uint32_t constant : {192u, 200u, 255u}) {
        // MOV reads the constant through A and the ILU operation reads it through C, so both paths
        // meet the same out-of-range index.
        VpInstruction src;
        src.mac = 1;
        src.ilu = 2;
        src.a = {3, 0, 0, 0x1B};
        src.c.source = 3;
        src.constant = constant;
        src.mac_mask = 15;
        src.final = 1;
        std::string name = "[shader] vertex program constant " + std::to_string(constant) + " out of range, ";
        cases.push_back({"constant source", src, name + "read as zero\n"});
        VpInstruction dst = MovFromInput();
        dst.out_mask = 15;
        dst.out_kind = 0;
        dst.out_address = constant;
        cases.push_back({"constant destination", dst, name + "write dropped\n"});
    }
    // One capture spans all cases, and the log is searched afterwards. Several cases share a
    // warning text, and since each text is logged once per process, a capture per case would find
    // nothing for the repeats.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        KelvinState& state = FreshState();
        UseVertexProgram(state, 0);
        LoadProgram(state, 0, {c.inst});
        const std::string& text = BuildVertexShaderText(state, 1);
        // The dot after the bracket limits the search to reads and writes with a swizzle or mask.
        // Without it, the declaration of the local copy, C[192], would match too.
        for (const char* missing : {"R[13]", "R[14]", "R[15]", "c[192].", "c[200].", "c[255].", "C[192].", "C[200].", "C[255]."})
            EXPECT_FALSE(Contains(text, missing)) << c.name << ": " << missing;
        EXPECT_COMPILES_VS(text) << c.name;
    }
    std::string log = testing::internal::GetCapturedStderr();
    for (const Case& c : cases) EXPECT_TRUE(Contains(log, c.warning)) << c.warning << "\n" << log;
    // An operand that the opcode does not read is not reported.
    KelvinState& state = FreshState();
    UseVertexProgram(state, 0);
    VpInstruction mov = MovFromInput();
    mov.b = {1, 14, 0, 0x1B};
    mov.mac_mask = 15;
    LoadProgram(state, 0, {mov});
    testing::internal::CaptureStderr();
    BuildVertexShaderText(state, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- Fixed-function vertex stage ------------------------------------------------------

TEST(FixedFunction, LightingOffCopiesTheColours) {
    KelvinState& state = FreshState();
    SetMethod(state, 0x298, 0x55);  // colour-material sources are ignored without lighting
    // All eight lights are switched on here, but the lighting enable at 0x314 stays 0, so no light
    // block may appear.
    SetMethod(state, 0x3BC, 0xFFFF);
    const std::string& text = BuildVertexShaderText(state, 0x1F);
    // Each matrix row is one dot product. oPos keeps the original w beside the divided xyz,
    // because the epilogue multiplies by w again.
    EXPECT_TRUE(HasLineRun(text, {"    vec4 tPos, cPos;",
                                  "    tPos = vec4(dot(v0, u.modelView[0]), dot(v0, u.modelView[1]), dot(v0, u.modelView[2]), dot(v0, u.modelView[3]));",
                                  "    cPos = vec4(dot(v0, u.composite[0]), dot(v0, u.composite[1]), dot(v0, u.composite[2]), dot(v0, u.composite[3]));",
                                  "    oPos = vec4(cPos.xyz / cPos.w, cPos.w);", "    vec3 eyeP = tPos.xyz / tPos.w;"}));
    EXPECT_TRUE(HasLineRun(text, {"    oD0 = v3; oD1 = v4; oB0 = v7; oB1 = v8;", "    vec3 Rf = reflect(normalize(eyeP), N);",
                                  "    { vec4 t = v9;", "      oT0 = t;", "    }"}));
    EXPECT_TRUE(Contains(text, "    float fogDist = v4.a;\n\n    float w = oPos.w;\n"));  // fog off: no fog line
    EXPECT_FALSE(Contains(text, "// light"));
}

TEST(FixedFunction, LightingStatesCompile) {
    struct Case {
        // sources holds two bits per material term, from the lowest: emissive, ambient, diffuse,
        // specular; 0 is the material, 1 is v3, 2 is v4. So 0x96 reads as 2, 1, 1, 2. modes holds
        // two bits per light: 0 off, 1 infinite, 2 local, 3 spot. So 2u << 10 makes light 5 local,
        // and each 0xE4 byte gives off, infinite, local, spot.
        uint32_t sources, modes, specular;
        std::vector<std::string> expected;
    };
    // A light takes nine vec4 in u.lights, so light 5 starts at 45 and light 7 at 63. The indexes
    // below follow from that: light 5 has its three colours at 45 to 47, position and range at 48
    // and attenuation at 49; the spot terms of light 7 are at 70 and 71.
    const Case cases[] = {
        {0, 0, 0,
         {"    oD0 = vec4(u.sceneAmbient.rgb, u.materialEmission.a);\n    vec3 lAmb",
          "    oD0.rgb += lAmb;\n    oD0.rgb += lDif;\n    oD1 = vec4(0.0, 0.0, 0.0, v4.a);\n    oB0 = oD0; oB1 = oD1;\n"}},
        {0x9, 0x1, 1,  // emissive v3, ambient v4, infinite light 0, specular from the material
         {"    oD0 = vec4(v4.rgb * u.materialEmission.rgb, u.materialEmission.a);\n    oD0.rgb += v3.rgb;\n",
          "    { // light 0 (infinite)\n        vec3 L = u.lights[5].xyz, H = u.lights[6].xyz; float att = 1.0;\n",
          "    oD1.rgb += lSpec;\n"}},
        {0x96, 2u << 10, 1,  // emissive v4, ambient v3, diffuse v3, specular v4; light 5 local
         {"    oD0 = vec4(v3.rgb * u.materialEmission.rgb, v3.a);\n", "    { // light 5 (local)\n",
          "        vec3 L = u.lights[48].xyz - eyeP; float d = length(L); L /= d;\n",
          "        vec3 a = u.lights[49].xyz; float att",
          "        if (d > u.lights[48].w) att = 0.0;\n",
          "        lAmb += u.lights[45].rgb * att; lDif += u.lights[46].rgb * nl * att; lSpec += u.lights[47].rgb * pf * att;\n",
          "    oD0.rgb += v3.rgb * lDif;\n", "    oD1.rgb += v4.rgb * lSpec;\n"}},
        {0x20, 3u << 14, 0,  // diffuse v4; spot light 7
         {"    oD0 = vec4(u.sceneAmbient.rgb, v4.a);\n", "    { // light 7 (spot)\n",
          "        float ca = dot(-L, u.lights[71].xyz) + u.lights[71].w;\n",
          "        vec3 f = u.lights[70].xyz; att *= clamp(f.x + f.y * ca + f.z * ca * ca, 0.0, 1.0);\n"}},
        {0xFF, 0xFFFF, 1, {"    { // light 7 (spot)\n"}},
        {0xAA, 0xE4E4, 1, {"    { // light 1 (infinite)\n", "    { // light 2 (local)\n", "    { // light 3 (spot)\n"}},
    };
    for (const Case& c : cases) {
        KelvinState& state = FreshState();
        SetMethod(state, 0x314, 1);
        SetMethod(state, 0x298, c.sources);
        SetMethod(state, 0x3BC, c.modes);
        SetMethod(state, 0x3B8, c.specular);
        const std::string& text = BuildVertexShaderText(state, 0x1F);
        for (const std::string& part : c.expected) EXPECT_TRUE(Contains(text, part)) << c.sources << ": " << part;
        // The check works in both directions: the specular sum must be added when 0x3B8 is set and
        // must be missing when it is 0. The lines inside the light blocks end in att, so they do
        // not match this pattern.
        EXPECT_EQ(Contains(text, "lSpec;\n"), c.specular != 0);
        EXPECT_COMPILES_VS(text);
    }
}

FRESH_PROCESS_TEST(FixedFunction, TexgenModesMatricesAndTheUnsupportedReport) {
    KelvinState& state = FreshState();
    // Unit 2 eye-linear on S and T, the example of the generator's rules.
    SetMethod(state, 0x3C0 + 32, 0x2400);
    // The mode word of a component is at 0x3C0 + 16 * unit + 4 * component, so offsets 32 and 36
    // are S and T of unit 2. The planes are numbered the same way, 4 * unit + component, which
    // gives 8 and 9.
    SetMethod(state, 0x3C0 + 36, 0x2400);
    const std::string& text = BuildVertexShaderText(state, 1);
    EXPECT_TRUE(HasLineRun(text, {"    { vec4 t = v11;", "      t.x = dot(tPos, u.texgenPlane[8]);",
                                  "      t.y = dot(tPos, u.texgenPlane[9]);", "      oT2 = t;", "    }"}));
    EXPECT_COMPILES_VS(text);

    // Every mode on every component of every unit, with and without the matrix;
    // sphere map on R/Q and normal/reflection map on Q emit nothing.
    const uint32_t modes[] = {0, 0x2400, 0x2401, 0x2402, 0x8511, 0x8512, 0x2403, 0x1234};
    testing::internal::CaptureStderr();
    for (int rotation = 0; rotation < 8; rotation++) {
        KelvinState& s = FreshState();
        for (int unit = 0; unit < 4; unit++) {
            // The remainder by 6 picks only from the first six modes, the supported ones, so the
            // capture around the loop must stay empty.
            for (int c = 0; c < 4; c++) SetMethod(s, 0x3C0 + 16 * unit + 4 * c, modes[(rotation + unit + c) % 6]);
            SetMethod(s, 0x420 + 4 * unit, (rotation + unit) & 1);
        }
        const std::string& t = BuildVertexShaderText(s, 0x1FFF);
        EXPECT_FALSE(Contains(t, "t.z = Rf.z / m") || Contains(t, "t.w = Rf.w") || Contains(t, "t.w = N.w"));
        EXPECT_COMPILES_VS(t);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    KelvinState& s = FreshState();
    // Unit 0 gets a different mode on each component: sphere map, reflection map, normal map and
    // object linear. Object linear takes the untransformed v0, where eye linear takes tPos. For Rf
    // = (0, 0, 1) the sphere map has m = 2 * sqrt(4) = 4, so t.x is 0.5, the centre of the map.
    SetMethod(s, 0x3C0, 0x2402);
    SetMethod(s, 0x3C4, 0x8512);
    SetMethod(s, 0x3C8, 0x8511);
    SetMethod(s, 0x3CC, 0x2401);
    SetMethod(s, 0x424, 1);
    const std::string& t = BuildVertexShaderText(s, 1);
    EXPECT_TRUE(HasLineRun(t, {"    { vec4 t = v9;",
                               "      { float m = 2.0 * sqrt(Rf.x * Rf.x + Rf.y * Rf.y + (Rf.z + 1.0) * (Rf.z + 1.0));",
                               "        t.x = Rf.x / m + 0.5; }", "      t.y = Rf.y;", "      t.z = N.z;",
                               "      t.w = dot(v0, u.texgenPlane[3]);", "      oT0 = t;", "    }"}));
    EXPECT_TRUE(Contains(t, "    oT1 = vec4(dot(t, u.texMatrix[4]), dot(t, u.texMatrix[5]), dot(t, u.texMatrix[6]), dot(t, u.texMatrix[7]));\n"));

    // Two different unsupported modes: only the first is ever reported.
    testing::internal::CaptureStderr();
    // Unlike WarnShaderOnce, which remembers each text, this report comes once for the whole
    // process: neither 0x1234 in the same build nor 0x9999 in the next one adds a line.
    SetMethod(s, 0x3D0, 0x2403);
    SetMethod(s, 0x3D4, 0x1234);
    EXPECT_COMPILES_VS(BuildVertexShaderText(s, 1));
    SetMethod(s, 0x3D0, 0x9999);
    BuildVertexShaderText(s, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[shader] texgen mode 2403 not supported\n");
}

TEST(FixedFunction, FogDistanceAndFogModes) {
    // The index is the value of method 0x2A0: the alpha of v4, the radial distance, the signed
    // depth, the absolute depth or the x of v5.
    const char* distances[] = {"    float fogDist = v4.a;\n", "    float fogDist = length(eyeP);\n",
                               "    float fogDist = eyeP.z;\n", "    float fogDist = abs(eyeP.z);\n",
                               "    float fogDist = v5.x;\n"};
    // A worked value: with fogParams.x = 1.5, fogParams.y = -0.0625 and a distance of 2, the
    // exponent is -2, so the factor is 1.5 + 0.25 - 1.5 = 0.25.
    const char* exp_line = "    oFog = vec4(u.fogParams.x + exp2(fogDist * u.fogParams.y * 16.0) - 1.5);\n";
    const char* exp2_line =
        "    oFog = vec4(u.fogParams.x + exp2(-fogDist * fogDist * u.fogParams.y * u.fogParams.y * 32.0) - 1.5);\n";
    const char* linear_line = "    oFog = vec4(u.fogParams.x + fogDist * u.fogParams.y - 1.0);\n";
    struct Mode {
        uint32_t mode;
        const char* line;
    };
    const Mode modes[] = {{0x800, exp_line}, {0x802, exp_line}, {0x801, exp2_line}, {0x803, exp2_line},
                          {0x804, linear_line}, {0x2601, linear_line}};
    for (uint32_t source = 0; source < 5; source++) {
        for (const Mode& m : modes) {
            KelvinState& state = FreshState();
            SetMethod(state, 0x2A0, source);
            SetMethod(state, 0x2A4, 1);
            SetMethod(state, 0x29C, m.mode);
            const std::string& text = BuildVertexShaderText(state, 0x3F);
            // Joining the two strings also checks that the fog line directly follows the distance
            // it uses.
            EXPECT_TRUE(Contains(text, std::string(distances[source]) + m.line)) << source << " " << m.mode;
            EXPECT_COMPILES_VS(text);
        }
    }
    // With a vertex program the distance is the program's fog output.
    KelvinState& state = FreshState();
    // Start slot 136 gives an empty program, so the fog output keeps its initial value and only
    // the source of the distance is under test.
    UseVertexProgram(state, 136);
    SetMethod(state, 0x2A4, 1);
    SetMethod(state, 0x29C, 0x801);
    const std::string& text = BuildVertexShaderText(state, 1);
    EXPECT_TRUE(Contains(text, std::string("    float fogDist = oFog.x;\n") + exp2_line));
    EXPECT_COMPILES_VS(text);
}

FRESH_PROCESS_TEST(FixedFunction, SkinningIsReported) {
    KelvinState& state = FreshState();
    SetMethod(state, 0x328, 1);
    // The message is written while the text is generated, so the capture has to begin before the
    // build call.
    testing::internal::CaptureStderr();
    const std::string& text = BuildVertexShaderText(state, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[shader] fixed-function skinning not supported\n");
    EXPECT_TRUE(Contains(text, "    vec4 tPos, cPos;\n"));  // transformed unskinned
}

}  // namespace TW_TEST_FILE_ID
