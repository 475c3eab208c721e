// Register combiners: the input routine against its formula on random arguments, and the
// flush against a model of the case table written from the routine's description, on
// random stage states, plus the edge cases with their words written out.
#include <random>

#include "low_fixture.h"

namespace TW_TEST_FILE_ID {

// Writes texture stage states into guest memory, runs the guest combiner flush and compares every
// emitted word with a second implementation in C++. SetUp loads the two jump tables that the guest
// code reads, and the model switches on the same target addresses. Flush starts a fresh buffer,
// stores the stages and state words, calls the routine and returns what was written. Field
// computes one input byte in place and Model assembles the program from such bytes. They share
// specular_used, which Field only sets, so it has to be cleared before each prediction and read
// after it.
constexpr uint32_t kInput = 0x1BBC20, kCombiners = 0x1BBCC0;
constexpr uint32_t kSelectors = 0x1BBCA4, kOperations = 0x1BC1E0;
// Selector targets by index: texture, current, factor, specular, temporary, diffuse; the rest unknown.
const uint32_t kSelectorTargets[16] = {0x1bbc2d, 0x1bbc69, 0x1bbc47, 0x1bbc4e, 0x1bbc62, 0x1bbc73, 0x1bbc99, 0x1bbc99,
                                       0x1bbc99, 0x1bbc99, 0x1bbc99, 0x1bbc99, 0x1bbc99, 0x1bbc99, 0x1bbc99, 0x1bbc99};
// Operation targets by operation 0-26.
const uint32_t kOperationTargets[27] = {0x1bbd00, 0x1bbd6e, 0x1bbdb8, 0x1bbdbf, 0x1bbe04, 0x1bbdf9, 0x1bbdd4,
                                        0x1bbe31, 0x1bbe29, 0x1bbe1e, 0x1bbe4c, 0x1bbe67, 0x1bbe93, 0x1bbe93,
                                        0x1bbe93, 0x1bbe93, 0x1bbec4, 0x1bbee9, 0x1bbf25, 0x1bbf58, 0x1bbf51,
                                        0x1bbf84, 0x1bbfc2, 0x1bbfdd, 0x1bc022, 0x1bc04b, 0x1bbd00};
constexpr uint32_t kDisable = 1, kSelect1 = 2, kModulate = 4, kDot = 23;
constexpr uint32_t kTexture = 0, kCurrent = 1, kFactor = 2, kSpecular = 3, kDiffuse = 5;

class CombinersTest : public LowFixture {
protected:
    bool specular_used = false;
    // Serves only as a non-zero pointer in the four slots at device + 0xBF8; the model asks
    // whether a slot is zero, not what it points to.
    uint32_t texture = 0;
    void SetUp() override {
        LowFixture::SetUp();
        for (uint32_t i = 0; i < 16; ++i) Word(kSelectors + 4 * i, kSelectorTargets[i]);
        for (uint32_t i = 0; i < 27; ++i) Word(kOperations + 4 * i, kOperationTargets[i]);
        texture = AllocData(32);
        // Zero here means no pixel shader; with any handle set, the flush would return without
        // writing and the comparisons would have nothing to check.
        Word(kDevice + 0x4E8, 0);
        // No point sprites, no specular and no device flags, as the image starts: an
        // earlier test of the process may have left them set.
        Word(0x1BD7E8, 0);
        Word(0x1BD7AC, 0);
        Word(kDevice + 8, 0);
    }
    // The input field as described: register by selector, then the mapping and channel bits.
    uint32_t Field(uint32_t argument, uint32_t flags, uint32_t control) {
        uint32_t r = 0;
        switch (kSelectorTargets[argument & 0xF]) {
            // An unbound texture yields all ones, which survive the later ORs and the shift, so
            // the top byte of the combined input word is 0xFF. A valid field never exceeds 0x7F,
            // so Model can recognise the case from the finished word.
            case 0x1bbc2d: r = ReadGuestU32(kDevice + 0xBF8 + 4 * (flags & 3)) ? 8 + (flags & 3) : 0xFFFFFFFF; break;
            case 0x1bbc47: r = 1; break;
            case 0x1bbc4e: r = 5, specular_used = true; break;
            case 0x1bbc62: r = 13; break;
            // Flag 0x10 marks the first combiner slot, where no earlier result exists yet, so the
            // current colour reads the diffuse register 4 instead of 12.
            case 0x1bbc69: r = (flags & 0x10) ? 4 : 12; break;
            case 0x1bbc73: r = 4; break;
        }
        // The alpha channel bit is set if flags, control or argument carries 0x20. The complement
        // is an exclusive or, so a complemented argument under a complementing control cancels
        // out.
        uint32_t field = r | (control & 0x40) | (((flags | control | argument) >> 1) & 0x10) |
                         (((control ^ argument) & 0x10) << 1);
        // Control bits 16-17 pick the byte: 3 shifts by 24 for A, 2 by 16 for B, 1 by 8 for C and
        // 0 leaves the field in D.
        return field << ((control >> 13) & 0x18);
    }
    struct Stage {
        uint32_t colour_op, c0, c1, c2, alpha_op, a0, a1, a2, result;
    };
    void SetStage(uint32_t s, const Stage& st) {
        // The qualification is needed because the struct Stage above hides the fixture's function
        // of that name.
        WriteWords(LowFixture::Stage(s, 48), {st.colour_op, st.c0, st.c1, st.c2, st.alpha_op, st.a0, st.a1, st.a2,
                                               st.result});
    }
    // The whole program as the description builds it.
    std::vector<uint32_t> Model(const Stage (&stages)[4], bool sprite, uint32_t saved_flags, bool specular_state) {
        specular_used = false;
        // Four groups of nine words, each a header and eight slots: colour inputs from index 1,
        // colour outputs from 10, alpha inputs from 19, alpha outputs from 28. Slots past the last
        // stage stay zero and are still sent.
        uint32_t image[36] = {0x200AC0, 0, 0, 0, 0, 0, 0, 0, 0, 0x201E40, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x200260, 0, 0, 0, 0, 0, 0, 0, 0, 0x200AA0, 0, 0, 0, 0, 0, 0, 0, 0};
        // s is the texture stage read and k the slot written. With point sprites they differ:
        // stage 3 goes into slot 0.
        uint32_t s = sprite ? 3 : 0, k = 0;
        for (;;) {
            const Stage& st = stages[s];
            const uint32_t o = st.result == 5 ? 0xD00 : 0xC00;
            bool ends = false;
            for (int alpha = 0; alpha < 2; ++alpha) {
                // The first-slot flag follows k, not s, so stage 3 counts as first when sprites
                // are on. 0xE8 marks the alpha half and includes the 0x20 that makes Field choose
                // the alpha channel.
                const uint32_t f = s | (k == 0 ? 0x10 : 0) | (alpha ? 0xE8 : 0);
                const uint32_t op = alpha ? st.alpha_op : st.colour_op;
                const uint32_t a0 = alpha ? st.a0 : st.c0, a1 = alpha ? st.a1 : st.c1, a2 = alpha ? st.a2 : st.c2;
                auto in = [&](uint32_t x, uint32_t c) { return Field(x, f, c); };
                uint32_t i = 0, w = o;
                bool skip = false;
                // Switching on the target lets operations that share a routine share a case.
                // Operations 0 and 26 have no case and must not be passed in.
                switch (kOperationTargets[op]) {
                    case 0x1bbd6e:
                        if ((f & 0x10) && !alpha) {
                            image[1 + k] = 0x04200000, image[10 + k] = o, image[19 + k] = 0x14200000, image[28 + k] = o;
                            ends = true;
                        } else if (f & 0x10) {
                            i = 0x14200000;
                        } else {
                            // Only an alpha operation gets here: a later stage whose colour
                            // operation is disabled has already ended the loop below. Both of its
                            // words become zero.
                            w = 0;
                        }
                        break;
                    case 0x1bbdb8: i = in(a1, 0x30000) | 0x200000; break;
                    case 0x1bbfc2: i = in(1, 0x30000) | 0x200000; break;
                    case 0x1bbdbf: i = 0x2000 | in(a2, 0); break;
                    case 0x1bbe04: i = in(a1, 0x30000) | in(a2, 0x20000); break;
                    case 0x1bbdf9: i = in(a1, 0x30000) | in(a2, 0x20000), w |= 0x10000; break;
                    case 0x1bbdd4: i = in(a1, 0x30000) | in(a2, 0x20000), w |= 0x20000; break;
                    case 0x1bbe31: i = in(a1, 0x30000) | 0x200000 | 0x2000 | in(a2, 0); break;
                    case 0x1bbe29: i = in(a1, 0x30000) | 0x200000 | 0x2000 | in(a2, 0), w |= 0x8000; break;
                    case 0x1bbe1e: i = in(a1, 0x30000) | 0x200000 | 0x2000 | in(a2, 0), w |= 0x18000; break;
                    case 0x1bbe4c: i = in(a1, 0x30000) | 0x200000 | 0x4000 | in(a2, 0); break;
                    case 0x1bbe67: i = in(a1, 0x30000) | 0x200000 | in(a1, 0x10010) | in(a2, 0); break;
                    case 0x1bbe93:
                        // Operations 12 to 15 take the blend weight from the alpha of source op -
                        // 12: texture, current, factor or specular. For operation 12 with stage 0
                        // bound, B is 0x18 and C, the complement, is 0x38. Operation 15 therefore
                        // counts as a use of the specular colour even when no argument names it.
                        i = in(a1, 0x30000) | in(op - 12, 0x20020) | in(op - 12, 0x10030) | in(a2, 0);
                        break;
                    case 0x1bbec4: i = in(a1, 0x30000) | 0x200000 | in(2, 0x10030) | in(a2, 0); break;
                    case 0x1bbee9: i = in(a1, 0x30000) | ((f & 0x10) ? in(2, 0x20000) : 0x200000); break;
                    case 0x1bbf25: i = in(a1, 0x30000) | 0x200000 | in(a1, 0x10020) | in(a2, 0); break;
                    case 0x1bbf58: i = in(a1, 0x30000) | 0x200000 | in(a1, 0x10030) | in(a2, 0); break;
                    case 0x1bbf51: i = in(a1, 0x30000) | in(a2, 0x20000) | in(a1, 0x10020) | 0x20; break;
                    case 0x1bbf84: i = in(a1, 0x30010) | in(a2, 0x20000) | in(a1, 0x10020) | 0x20; break;
                    // The destination moves down four bits, so 0xC00 becomes 0xC0 and the output
                    // word 0x820C0.
                    case 0x1bbfdd: i = in(a1, 0x30040) | in(a2, 0x20040), w = (o >> 4) | 0x82000, skip = true; break;
                    case 0x1bc022: i = in(a0, 0x30000) | 0x200000 | in(a1, 0x10000) | in(a2, 0); break;
                    case 0x1bc04b: i = in(a0, 0x30000) | in(a1, 0x20000) | in(a0, 0x10010) | in(a2, 0); break;
                }
                if (ends) break;
                // An input with an unbound texture is replaced as a whole by the current colour
                // times one. The exclusive ors turn 0x0C into 0x04 in the first slot and add 0x10
                // for alpha, giving 0x14 or 0x1C; the output word is kept.
                if (i >= 0xFF000000) i = 0x0C200000 ^ ((f & 0x10) ? 0x08000000 : 0) ^ (alpha ? 0x10000000 : 0);
                image[(alpha ? 19 : 1) + k] = i, image[(alpha ? 28 : 10) + k] = w;
                if (skip) {
                    image[19 + k] = image[28 + k] = 0;
                    // The alpha operation is not evaluated at all, so a specular argument there
                    // does not count as a use.
                    break;
                }
            }
            ++k;
            // A stage counts only if each stage before it was active; stage 2 is not looked at
            // once stage 1 is disabled. The s == 3 test comes first and so keeps stages[4] from
            // being read.
            if (ends || s == 3 || stages[s + 1].colour_op == 1) break;
            ++s;
        }
        std::vector<uint32_t> words{0x41E60, k};
        words.insert(words.end(), image, image + 36);
        const bool now = specular_used, before = (saved_flags & 0x40) != 0;
        // The two extra words appear only on a change of use, and not while the specular render
        // state is on. A program is thus 38 or 40 words long.
        if (now != before && !specular_state) words.insert(words.end(), {0x403B8, now ? 1u : 0u});
        return words;
    }
    std::vector<uint32_t> Flush(const Stage (&stages)[4], bool sprite, uint32_t flags, bool specular_state) {
        Restart();
        for (uint32_t s = 0; s < 4; ++s) SetStage(s, stages[s]);
        Word(0x1BD7E8, sprite ? 0x51 : 0);
        Word(0x1BD7AC, specular_state ? 0x7 : 0);
        Word(kDevice + 8, flags);
        CallStdcall(kCombiners, {kDevice});
        return Written();
    }
};

TEST_F(CombinersTest, InputFieldFollowsTheFormulaAndKeepsEsiAndEdi) {
    // Two bound and two empty slots let the stage bits of the flags reach both the register and
    // the all-ones result.
    WriteWords(kDevice + 0xBF8, {texture, 0, texture, 0});
    std::mt19937 rng(0x19104);
    for (int n = 0; n < 3000; ++n) {
        // Each field drawn in its own declaration: the operands of | have no order.
        const uint32_t source = rng() % 6, modifiers = rng() & 0x30, junk = rng() & 0xFFFFFFC0u & -(n % 5 == 0);
        const uint32_t argument = source | modifiers | junk;
        const uint32_t flags = static_cast<uint32_t>(rng()) & 0xFF;
        const uint32_t control_bits = static_cast<uint32_t>(rng()) & 0x30070;
        // The extra high bit takes no part in the formula, so the routine has to ignore it.
        const uint32_t control = control_bits | (rng() % 7 == 0 ? 0x10000000u : 0);
        Word(kDevice + 8, 0x1234);
        specular_used = false;
        const uint32_t expected = Field(argument, flags, control);
        PrepareCall({});
        // The routine takes its operands in registers, not on the stack, so the stack pointer
        // check below expects only the return address to be popped.
        ctx.edi = argument, ctx.edx = flags, ctx.ecx = control, ctx.esi = 0x5E5E5E5E;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kInput)(&ctx);
        ASSERT_EQ(ctx.eax, expected) << std::hex << argument << ' ' << flags << ' ' << control;
        ASSERT_EQ(ctx.ecx, (control >> 13) & 0x78);
        ASSERT_EQ(ctx.edx, control & 0x40);
        ASSERT_EQ(ctx.esi, 0x5E5E5E5Eu);
        ASSERT_EQ(ctx.edi, argument);
        ASSERT_EQ(ctx.esp, esp + 4);
        // 0x1234 has bit 0x40 clear, so a specular argument shows up as 0x1274; any other argument
        // must leave the word alone.
        ASSERT_EQ(ReadGuestU32(kDevice + 8), specular_used ? 0x1274u : 0x1234u);
    }
    PrepareCall({});
    ctx.edi = 9;
    EXPECT_DEATH(LookupGuestFunction(kInput)(&ctx), "jump table at 001BBC26 went to unknown target 001BBC99");
}

TEST_F(CombinersTest, RandomStagesMatchTheModel) {
    std::mt19937 rng(0x1B104);
    for (int n = 0; n < 1500; ++n) {
        WriteWords(kDevice + 0xBF8, {rng() % 2 ? texture : 0, rng() % 2 ? texture : 0, rng() % 2 ? texture : 0,
                                     rng() % 2 ? texture : 0});
        Stage stages[4];
        for (Stage& st : stages) {
            auto arg = [&] {
                const uint32_t source = rng() % 6;  // before the modifiers
                return static_cast<uint32_t>(source | (rng() & 0x30));
            };
            // About one draw in eight is a disable; the others cover 2 to 25. Operations 0 and 26
            // are left out because their target is unknown and the run would die.
            auto op = [&] { return static_cast<uint32_t>(rng() % 8 == 0 ? 1 : 2 + rng() % 24); };
            st = {op(), arg(), arg(), arg(), op(), arg(), arg(), arg(), rng() % 3 == 0 ? 5u : 4u};
        }
        const bool sprite = rng() % 4 == 0, specular_state = rng() % 3 == 0;
        const uint32_t flags = static_cast<uint32_t>(rng()) & 0x1C4;
        const std::vector<uint32_t> expected = Model(stages, sprite, flags, specular_state);
        ASSERT_EQ(Flush(stages, sprite, flags, specular_state), expected) << n;
        // The use bit is replaced after each flush, even when the render state suppressed the
        // method; the other flag bits stay.
        ASSERT_EQ(ReadGuestU32(kDevice + 8), (flags & ~0x40u) | (specular_used ? 0x40 : 0));
    }
}

TEST_F(CombinersTest, EdgeCasesWithTheirWords) {
    WriteWords(kDevice + 0xBF8, {texture, 0, 0, texture});
    const Stage modulate{kModulate, 0, kTexture, kDiffuse, kSelect1, 0, kTexture, 0, 4};
    const Stage off{kDisable, 0, 0, 0, kDisable, 0, 0, 0, 0};
    // Point sprites: one stage, texture stage 3.
    std::vector<uint32_t> w = Flush({off, off, off, modulate}, true, 0, false);
    // Word 0 is the method header and word 1 the stage count. The group headers follow from word
    // 2, so slot 0 has its colour input in w[3], colour output in w[12], alpha input in w[21] and
    // alpha output in w[30].
    ASSERT_EQ(w.size(), 38u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[3], 0x0B000000u | 0x10000 * 4);   // A = texture 3, B = diffuse
    EXPECT_EQ(w[2 + 18 + 1], 0x1B200000u);        // alpha: texture 3's alpha times one
    // Stage 1 disabled: one stage, the rest zero; an unbound texture as A.
    w = Flush({modulate, off, modulate, off}, false, 0, false);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[3], 0x08040000u);
    for (uint32_t k = 1; k < 8; ++k) EXPECT_EQ(w[3 + k] | w[12 + k] | w[21 + k] | w[30 + k], 0u);
    const Stage unbound{kModulate, 0, kTexture, kDiffuse, kSelect1, 0, kTexture, 0, 5};
    w = Flush({modulate, unbound, off, off}, false, 0, false);
    EXPECT_EQ(w[1], 2u);
    EXPECT_EQ(w[4], 0x0C200000u);   // stage 1's texture is unbound: R0 times one
    EXPECT_EQ(w[13], 0xD00u);       // result to R1
    EXPECT_EQ(w[22], 0x1C200000u);
    // Only stage 0's slot is cleared; the same stage now sits in the first slot, where the
    // replacement is diffuse rather than R0.
    WriteWords(kDevice + 0xBF8, {0});
    w = Flush({unbound, off, off, off}, false, 0, false);
    EXPECT_EQ(w[3], 0x04200000u);   // at the first stage: diffuse times one
    EXPECT_EQ(w[21], 0x14200000u);
    WriteWords(kDevice + 0xBF8, {texture});
    // The first stage disabled: diffuse through, whatever its alpha operation.
    w = Flush({{kDisable, 0, 0, 0, kModulate, 0, kTexture, kDiffuse, 0}, modulate, off, off}, false, 0, false);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ((std::vector<uint32_t>{w[3], w[12], w[21], w[30]}),
              (std::vector<uint32_t>{0x04200000, 0xC00, 0x14200000, 0xC00}));
    // The dot product leaves the stage's alpha words zero.
    w = Flush({{kDot, 0, kTexture, kDiffuse, kModulate, 0, kTexture, kDiffuse, 0}, off, off, off}, false, 0, false);
    EXPECT_EQ(w[12], 0x82000u | 0xC0);
    EXPECT_EQ(w[21], 0u);
    EXPECT_EQ(w[30], 0u);
    // The specular colour: its method when its use changed and the render state is off.
    const Stage specular{kSelect1, 0, kSpecular, 0, kSelect1, 0, kFactor, 0, 0};
    EXPECT_EQ(Flush({specular, off, off, off}, false, 0x8, false).size(), 40u);
    EXPECT_EQ(Written()[38], 0x403B8u);
    EXPECT_EQ(Written()[39], 1u);
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x48u);
    // Bit 0x40 was already set, so the use did not change and the method is left out. The next
    // case changes the use, but the render state is on.
    EXPECT_EQ(Flush({specular, off, off, off}, false, 0x48, false).size(), 38u);
    EXPECT_EQ(Flush({modulate, off, off, off}, false, 0x48, true).size(), 38u);
    w = Flush({modulate, off, off, off}, false, 0x48, false);
    EXPECT_EQ((std::vector<uint32_t>(w.end() - 2, w.end())), (std::vector<uint32_t>{0x403B8, 0}));
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x8u);
}

TEST_F(CombinersTest, AtTheLimitTheProgramGoesWhereTheServiceGrantsRoom) {
    const uint32_t full = start + 0x200;
    // With the write pointer at the limit the flush has to ask the service for room first. It must
    // then use the pointer the service left: a copy kept from before the call would overwrite the
    // word at full.
    SetPointers(full, full);
    const uint32_t at_full = ReadGuestU32(full);
    on_service = [this] { SetPointers(start, start + 4); };  // room below a limit not tested again
    const Stage off{kDisable, 0, 0, 0, kDisable, 0, 0, 0, 0};
    SetStage(0, off);
    CallStdcall(kCombiners, {kDevice});
    EXPECT_EQ(service_sizes.size(), 1u);
    const std::vector<uint32_t> w = Written();
    ASSERT_EQ(w.size(), 38u);
    EXPECT_EQ((std::vector<uint32_t>{w[0], w[1], w[2], w[3]}), (std::vector<uint32_t>{0x41E60, 1, 0x200AC0, 0x04200000}));
    EXPECT_EQ(ReadGuestU32(full), at_full);  // nothing written at the full pointer
}

TEST_F(CombinersTest, PixelShaderWritesNothingAndUnknownOperationFails) {
    Word(kDevice + 0x4E8, 0x3C);
    // Bit 0x40 is set on purpose: the early return must not treat the specular colour as unused
    // and clear it.
    Word(kDevice + 8, 0x47);
    CallStdcall(kCombiners, {kDevice});
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x47u);
    Word(kDevice + 0x4E8, 0);
    SetStage(0, {26, 0, 0, 0, 2, 0, 0, 0, 0});
    EXPECT_DEATH(CallStdcall(kCombiners, {kDevice}), "jump table at 001BBD61 went to unknown target 001BBD00");
}

}  // namespace TW_TEST_FILE_ID
