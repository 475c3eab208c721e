// Casts and rotator functions. Conversions through frames are compared with the frame
// routines called directly on the same inputs and with the fixture's reference frames;
// the random rotator with the runtime's generator model of the fixture.
#include "vector_natives_fixture.h"

namespace TW_TEST_FILE_ID {
constexpr uint32_t kVectorToBool = 0x1f730, kVectorToRotator = 0x1f7d0, kRotatorToBool = 0x1f840,
                   kRotatorToVector = 0x1f8c0, kRandom = 0x20690, kNormalize = 0x21210,
                   kComposeScaledAssign = 0x21290, kComposeAssign = 0x21330, kComposeScaled = 0x213d0,
                   kCompose = 0x21450, kVectorToRotatorRoutine = 0x2e1b0, kComposeRoutine = 0x2f120,
                   kComposeScaledRoutine = 0x2f1c0;

using RotatorFunctions = NativeFixture;

TEST_F(RotatorFunctions, CastsToBool) {
    struct Row {
        std::vector<float> v;
        uint32_t want;
    } vectors[] = {
        {{kNearlyZero, kNearlyZero, kNearlyZero}, 0},
        {{0, 0, 0}, 1},  // the image's zero constant is not 0 here
        {{kNearlyZero, kNearlyZero, NAN}, 1},
        {{kNearlyZero, -kNearlyZero, kNearlyZero}, 1},
        {{kNearlyZero, kNearlyZero, 2}, 1},
        {{-3, kNearlyZero, kNearlyZero}, 1},
    };
    for (const Row& r : vectors) EXPECT_EQ(ReadGuestU32(RunNative(kVectorToBool, {VectorOperand(r.v)}, false)), r.want);
    struct RotatorRow {
        std::vector<uint32_t> r;
        uint32_t want;
    } rotators[] = {
        {{65536, 0xFFFE0000u, 0}, 0}, {{1, 0, 0}, 1}, {{0, 0x8000, 0}, 1}, {{0x10000, 0x20000, 0xFFFF}, 1}, {{0, 0, 0}, 0},
    };
    for (const RotatorRow& r : rotators) EXPECT_EQ(ReadGuestU32(RunNative(kRotatorToBool, {Operand(r.r)}, false)), r.want);
}

TEST_F(RotatorFunctions, CastsBetweenVectorsAndRotators) {
    for (int i = 0; i < 300; ++i) {
        std::vector<float> v = RandomVector();
        uint32_t a = Floats({v[0], v[1], v[2]}), r = AllocData(12);
        CallThiscall(kVectorToRotatorRoutine, a, {r});
        const std::vector<uint32_t> rotator = WordsAt(RunNative(kVectorToRotator, {VectorOperand(v)}, false));
        ASSERT_EQ(rotator, WordsAt(r)) << i;
        std::vector<uint32_t> rot = i == 0 ? std::vector<uint32_t>{0, 0, 0} : RandomRotator();
        Frame f = RefUnrotate(IdentityFrame(), rot);
        const std::vector<uint32_t> vector = WordsAt(RunNative(kRotatorToVector, {Operand(rot)}, false));
        ASSERT_EQ(vector, FloatBits({f[3], f[4], f[5]})) << i;
    }
    // The zero rotator gives the x axis of the image's identity frame.
    const std::vector<uint32_t> x_axis = WordsAt(RunNative(kRotatorToVector, {Operand({0, 0, 0})}, false));
    EXPECT_EQ(x_axis, WordsAt(kIdentityFrame + 12));
}

TEST_F(RotatorFunctions, CastsAndTheRandomRotatorClearTheirOperandBuffers) {
    // Each native runs twice on the same stack: first over an operand that fills its buffer,
    // then over one that stores nothing, which must find the buffer cleared.
    uint32_t zero = Floats({0, 0, 0}), zero_rotator = AllocData(12);
    CallThiscall(kVectorToRotatorRoutine, zero, {zero_rotator});
    struct Row {
        uint32_t entry;
        uint8_t filling;
        std::vector<uint32_t> want;
    } rows[] = {
        {kVectorToBool, VectorOperand({kNearlyZero, kNearlyZero, kNearlyZero}), {1}},
        {kRotatorToBool, Operand({1, 2, 3}), {0}},
        {kVectorToRotator, VectorOperand({5, -7, 9}), WordsAt(zero_rotator)},
        {kRotatorToVector, Operand({0x4000, 0x2000, 0x1000}), WordsAt(kIdentityFrame + 12)},
    };
    for (const Row& r : rows) {  // casts: no end byte
        RunNative(r.entry, {r.filling}, false);
        uint32_t result = RunNative(r.entry, {Operand({})}, false);
        EXPECT_EQ(WordsAt(result, static_cast<int>(r.want.size())), r.want) << std::hex << r.entry;
    }
    // The random rotator's bool: set by the first run, cleared for the second (no roll).
    RunNative(kRandom, {Operand({1})});
    int calls = rand_calls;
    EXPECT_EQ(WordsAt(RunNative(kRandom, {Operand({})}))[2], 0u);
    EXPECT_EQ(rand_calls - calls, 2);
}

TEST_F(RotatorFunctions, RandomRotatorDrawsYawPitchRoll) {
    for (uint32_t with_roll : {1u, 0u}) {
        uint32_t model = seed;
        auto next = [&] {
            model = model * 214013u + 2531011u;
            return ((model >> 16) & 0x7FFF) * 2;
        };
        int calls = rand_calls;
        std::vector<uint32_t> got = WordsAt(RunNative(kRandom, {Operand({with_roll})}));
        uint32_t yaw = next(), pitch = next(), roll = with_roll ? next() : 0;
        EXPECT_EQ(got, (std::vector<uint32_t>{pitch, yaw, roll}));
        EXPECT_EQ(rand_calls - calls, with_roll ? 3 : 2);
    }
}

TEST_F(RotatorFunctions, NormalizeKeepsTheLowSixteenBitsSigned) {
    EXPECT_EQ(WordsAt(RunNative(kNormalize, {Operand({32768, static_cast<uint32_t>(-32769), 65537})})),
              (std::vector<uint32_t>{static_cast<uint32_t>(-32768), 32767, 1}));
    EXPECT_EQ(WordsAt(RunNative(kNormalize, {Operand({0x7FFF, 0x1234FFFF, 0x80000000u})})),
              (std::vector<uint32_t>{0x7FFF, 0xFFFFFFFFu, 0}));
}

TEST_F(RotatorFunctions, CompositionAndItsAssignments) {
    for (int i = 0; i < 100; ++i) {
        std::vector<uint32_t> a = RandomRotator(), b = RandomRotator();
        for (uint32_t routine : {kComposeRoutine, kComposeScaledRoutine}) {
            uint32_t ra = Words({a[0], a[1], a[2]}), rb = Words({b[0], b[1], b[2]}), want = AllocData(12);
            CallThiscall(routine, ra, {want, rb});
            uint32_t plain = routine == kComposeRoutine ? kCompose : kComposeScaled;
            uint32_t assign = routine == kComposeRoutine ? kComposeAssign : kComposeScaledAssign;
            const std::vector<uint32_t> composed = WordsAt(RunNative(plain, {Operand(a), Operand(b)}));
            ASSERT_EQ(composed, WordsAt(want)) << i;
            // The variable's value after the second operand is the one composed.
            uint32_t variable = Variable({1, 2, 3});
            uint8_t second = Operand(b, 0, [&] { StoreWords(variable, a); });
            const std::vector<uint32_t> assigned = WordsAt(RunNative(assign, {Operand({1, 2, 3}, variable), second}));
            ASSERT_EQ(assigned, WordsAt(want)) << i;
            ASSERT_EQ(WordsAt(variable), WordsAt(want)) << i;
            // No variable: the composed value only reaches the result.
            const std::vector<uint32_t> unassigned = WordsAt(RunNative(assign, {Operand(a), Operand(b)}));
            ASSERT_EQ(unassigned, WordsAt(want)) << i;
        }
    }
}

// A first step after which an entry joins the body returns at that entry.
TEST_F(RotatorFunctions, FirstStepReturnsWhereTheEntryAfterItJoins) {
    operand_returns.clear();
    RunNative(kComposeScaledAssign, {Operand({1, 2, 3}, Variable({1, 2, 3})), Operand({4, 5, 6})});
    ASSERT_EQ(operand_returns.size(), 2u);
    EXPECT_EQ(operand_returns[0], 0x212d6u);
}

// Entries that join a body past its start finish the routine from there: at a step's
// handler call (frame and buffer pushed, edx the opcode, ecx the object), at the result
// store (eax the bool), at the frame copy and after the turn, after the first step,
// before it, and at the composing call (its arguments pushed, ecx the target).
TEST_F(RotatorFunctions, SecondaryEntriesFinishTheirBody) {
    std::vector<uint32_t> a = RandomRotator(), b = RandomRotator();
    uint32_t ra = Words({a[0], a[1], a[2]}), rb = Words({b[0], b[1], b[2]}), composed = AllocData(12);
    CallThiscall(kComposeScaledRoutine, ra, {composed, rb});
    std::vector<uint32_t> want = WordsAt(composed);
    Frame turned = RefUnrotate(IdentityFrame(), a);
    std::vector<uint32_t> axis = FloatBits({turned[3], turned[4], turned[5]});
    uint32_t variable = Variable({0, 0, 0});
    uint8_t vector_operand = VectorOperand({0, 0, 2});
    EntryRow rows[] = {
        {0x1f73e, 12, {}, {}, {1}, false, {0, 0},
         [&](uint32_t buffers) {
             WriteGuestU32(ctx.esp, ctx.esi);
             WriteGuestU32(ctx.esp + 4, buffers);
             ctx.edx = vector_operand;
             ctx.ecx = object;
         }},
        {0x1f890, 12, {}, {}, {1}, false, {}, [&](uint32_t) { ctx.eax = 1; }},
        {0x1f901, 60, a, {}, axis, false},
        {0x1f91e, 60, {0, 0, 0, 0, 0, 0, axis[0], axis[1], axis[2]}, {}, axis, false},
        {0x212d6, 36, {}, {Operand(b)}, want, true, {}, {}, variable},
        {0x212de, 36, {}, {Operand(b)}, want, true, {}, {}, variable},
        {0x213d8, 36, {}, {Operand(a), Operand(b)}, want},
        {0x21404, 36, {a[0], a[1], a[2], b[0], b[1], b[2]}, {}, want, false, {0, 0},
         [&](uint32_t buffers) {
             WriteGuestU32(ctx.esp, buffers + 24);
             WriteGuestU32(ctx.esp + 4, buffers + 12);
             ctx.ecx = buffers;
         }},
    };
    for (const EntryRow& r : rows) {
        if (r.variable_global) StoreWords(r.variable_global, a);
        CheckEntry(r);
    }
}
}  // namespace TW_TEST_FILE_ID
