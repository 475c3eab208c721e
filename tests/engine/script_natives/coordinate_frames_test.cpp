// Coordinate-frame natives against the reference frames of the maths fixture (the
// identity frame of the image turned through its sine table, filled by the constants
// initialiser), and the inverse against the frame routine itself on random axes.
#include <algorithm>

#include "vector_natives_fixture.h"

namespace TW_TEST_FILE_ID {
constexpr uint32_t kTransformUnrotated = 0x1fd60, kTransformRotated = 0x1fe10, kAxesInvert = 0x204d0,
                   kAxesUnrotated = 0x20e90, kAxesRotated = 0x20fd0, kAxesToRotator = 0x21110,
                   kCoordsInverse = 0x2e250;

using CoordinateFrames = NativeFixture;

Frame Axis(const Frame& f, int a) { return {f[3 + 3 * a], f[4 + 3 * a], f[5 + 3 * a]}; }

TEST_F(CoordinateFrames, TransformByARotatorsFrame) {
    for (int i = 0; i < 300; ++i) {
        std::vector<uint32_t> r = RandomRotator();
        Frame v = RandomVector();
        Frame unrotated = RefTransformDirection(RefUnrotate(IdentityFrame(), r), v.data());
        Frame rotated = RefTransformDirection(RefRotate(IdentityFrame(), r), v.data());
        ASSERT_EQ(WordsAt(RunNative(kTransformUnrotated, {VectorOperand(v), Operand(r)})), FloatBits(unrotated)) << i;
        ASSERT_EQ(WordsAt(RunNative(kTransformRotated, {VectorOperand(v), Operand(r)})), FloatBits(rotated)) << i;
    }
}

TEST_F(CoordinateFrames, AxesOfARotatorGoIntoTheVariables) {
    for (int i = 0; i < 200; ++i) {
        std::vector<uint32_t> r = i == 0 ? std::vector<uint32_t>{0, 0, 0} : RandomRotator();
        for (uint32_t entry : {kAxesUnrotated, kAxesRotated}) {
            Frame f = entry == kAxesUnrotated ? RefUnrotate(IdentityFrame(), r) : RefRotate(IdentityFrame(), r);
            if (i == 0) f = IdentityFrame();
            uint32_t x = Variable({1, 1, 1}), y = Variable({2, 2, 2}), z = Variable({3, 3, 3});
            uint32_t result = RunNative(entry, {Operand(r, 0xBAD), Operand({}, x), Operand({}, y), Operand({}, z)});
            ASSERT_EQ(WordsAt(x), FloatBits(Axis(f, 0))) << i;
            ASSERT_EQ(WordsAt(y), FloatBits(Axis(f, 1))) << i;
            ASSERT_EQ(WordsAt(z), FloatBits(Axis(f, 2))) << i;
            ASSERT_EQ(WordsAt(result), (std::vector<uint32_t>{0xCDCDCDCD, 0xCDCDCDCD, 0xCDCDCDCD}));
        }
    }
    // X and Y naming one variable: the y axis, stored later, stays. An operand that is no
    // variable receives nothing.
    std::vector<uint32_t> r = RandomRotator();
    Frame f = RefUnrotate(IdentityFrame(), r);
    uint32_t xy = Variable({1, 1, 1}), z = Variable({3, 3, 3});
    RunNative(kAxesUnrotated, {Operand(r), Operand({}, xy), Operand({}, xy), Operand({}, z)});
    EXPECT_EQ(WordsAt(xy), FloatBits(Axis(f, 1)));
    EXPECT_EQ(WordsAt(z), FloatBits(Axis(f, 2)));
    uint32_t y = Variable({2, 2, 2});
    RunNative(kAxesUnrotated, {Operand(r), Operand({}), Operand({}, y), Operand({}, 0)});
    EXPECT_EQ(WordsAt(y), FloatBits(Axis(f, 1)));
}

TEST_F(CoordinateFrames, RotatorFromAxes) {
    for (int i = 0; i < 300; ++i) {
        Frame f = RandomFrame();
        for (int c = 0; c < 3; ++c) f[c] = 0;
        uint32_t result = RunNative(kAxesToRotator, {VectorOperand(Axis(f, 0)), VectorOperand(Axis(f, 1)),
                                                     VectorOperand(Axis(f, 2))});
        ASSERT_EQ(WordsAt(result), RefCoordsToRotator(f)) << i;
    }
}

TEST_F(CoordinateFrames, InvertReplacesTheAxesByThoseOfTheInverse) {
    // Orthonormal axes: the transposed axes (times the image's unit, the numerator of the
    // determinant's reciprocal).
    uint32_t x = Variable(FloatBits({0, 0, -1})), y = Variable(FloatBits({1, 0, 0})), z = Variable(FloatBits({0, -1, 0}));
    RunNative(kAxesInvert, {Operand({}, x), Operand({}, y), Operand({}, z)});
    EXPECT_EQ(WordsAt(x), FloatBits({0, kOne, 0}));
    EXPECT_EQ(WordsAt(y), FloatBits({0, 0, -kOne}));
    EXPECT_EQ(WordsAt(z), FloatBits({-kOne, 0, 0}));
    for (int i = 0; i < 200; ++i) {
        Frame f = RandomFrame();
        for (int c = 0; c < 3; ++c) f[c] = 0;
        uint32_t frame = MakeFrame(f), inverse = AllocData(48);
        CallThiscall(kCoordsInverse, frame, {inverse});
        x = Variable(FloatBits(Axis(f, 0)));
        y = Variable(FloatBits(Axis(f, 1)));
        z = Variable(FloatBits(Axis(f, 2)));
        // The variables are stepped with stale values; their contents count, not the operands'.
        RunNative(kAxesInvert, {Operand({7, 7, 7}, x), Operand({8, 8, 8}, y), Operand({9, 9, 9}, z)});
        ASSERT_EQ(WordsAt(x), WordsAt(inverse + 12)) << i;
        ASSERT_EQ(WordsAt(y), WordsAt(inverse + 24)) << i;
        ASSERT_EQ(WordsAt(z), WordsAt(inverse + 36)) << i;
    }
}

// An out operand that names no variable (its step leaves the variable global as it was)
// writes only the native's local: the global is cleared before each out operand's step,
// so neither the rotator's variable nor the previous out operand's receives its axis.
TEST_F(CoordinateFrames, AnOutOperandThatNamesNoVariableWritesOnlyItsLocal) {
    const std::vector<uint32_t> r = RandomRotator();
    const std::vector<uint32_t> marker = {0x5EA1ED01, 0x5EA1ED02, 0x5EA1ED03};
    const std::vector<std::vector<uint32_t>> inverted = {FloatBits({0, 0, -1}), FloatBits({1, 0, 0}), FloatBits({0, -1, 0})};
    const std::vector<std::vector<uint32_t>> transposed = {FloatBits({0, kOne, 0}), FloatBits({0, 0, -kOne}),
                                                           FloatBits({-kOne, 0, 0})};
    for (uint32_t entry : {kAxesUnrotated, kAxesRotated, kAxesInvert}) {
        for (int none = 0; none < 3; ++none) {
            const uint32_t stale = Variable(marker);
            WriteGuestU32(kVariable, stale);
            std::vector<uint32_t> targets(3);
            std::vector<uint8_t> slots;
            if (entry != kAxesInvert) slots.push_back(Operand(r, stale));
            for (int a = 0; a < 3; ++a) {
                const std::vector<uint32_t> input = entry == kAxesInvert ? inverted[a] : marker;
                targets[a] = a == none ? 0 : Variable(input);
                slots.push_back(Operand(input, a == none ? kKeepsVariable : targets[a]));
            }
            RunNative(entry, slots);
            Frame f = entry == kAxesUnrotated ? RefUnrotate(IdentityFrame(), r) : RefRotate(IdentityFrame(), r);
            for (int a = 0; a < 3; ++a) {
                if (a == none) continue;
                EXPECT_EQ(WordsAt(targets[a]), entry == kAxesInvert ? transposed[a] : FloatBits(Axis(f, a)))
                    << std::hex << entry << " axis " << a << " none " << none;
            }
            EXPECT_EQ(WordsAt(stale), marker) << std::hex << entry << " none " << none;
        }
    }
}

// Entries that join a body past its start finish the routine from there: at the frame
// copy before the turn, after the first operand, before the first step, after the second
// operand, and at the routine call (its argument pushed, ecx the frame).
TEST_F(CoordinateFrames, SecondaryEntriesFinishTheirBody) {
    std::vector<uint32_t> r = RandomRotator();
    Frame v = RandomVector();
    std::vector<uint32_t> vr = FloatBits(v);
    vr.insert(vr.end(), r.begin(), r.end());
    constexpr uint32_t kTransformLocals = 132;
    const std::vector<uint32_t> unrotated = WordsAt(RunNativeFrom(0x1fdaf, kTransformLocals, vr, {}, false));
    EXPECT_EQ(unrotated, FloatBits(RefTransformDirection(RefUnrotate(IdentityFrame(), r), v.data())));
    const std::vector<uint32_t> rotated = WordsAt(RunNativeFrom(0x1fe66, kTransformLocals, vr, {}, false));
    EXPECT_EQ(rotated, FloatBits(RefTransformDirection(RefRotate(IdentityFrame(), r), v.data())));

    // The rotator's axes: from before the first step, and after the x axis's step.
    Frame f = RefUnrotate(IdentityFrame(), r);
    constexpr uint32_t kAxesLocals = 144;
    uint32_t x = Variable({1, 1, 1}), y = Variable({2, 2, 2}), z = Variable({3, 3, 3});
    RunNativeFrom(0x20e9a, kAxesLocals, {}, {Operand(r), Operand({}, x), Operand({}, y), Operand({}, z)});
    EXPECT_EQ(WordsAt(x), FloatBits(Axis(f, 0)));
    EXPECT_EQ(WordsAt(z), FloatBits(Axis(f, 2)));
    x = Variable({1, 1, 1});
    WriteGuestU32(kVariable, x);
    RunNativeFrom(0x20edd, kAxesLocals, r, {Operand({}, y), Operand({}, z)});
    EXPECT_EQ(WordsAt(x), FloatBits(Axis(f, 0)));
    EXPECT_EQ(WordsAt(y), FloatBits(Axis(f, 1)));

    // Inversion after its first operand: x's target read from the variable global.
    x = Variable(FloatBits({0, 0, -1}));
    y = Variable(FloatBits({1, 0, 0}));
    z = Variable(FloatBits({0, -1, 0}));
    WriteGuestU32(kVariable, x);
    RunNativeFrom(0x20510, 132, {}, {Operand({}, y), Operand({}, z)});
    EXPECT_EQ(WordsAt(x), FloatBits({0, kOne, 0}));
    EXPECT_EQ(WordsAt(z), FloatBits({-kOne, 0, 0}));

    // The rotator from axes at its routine call.
    Frame g = RandomFrame();
    for (int c = 0; c < 3; ++c) g[c] = 0;
    std::vector<uint32_t> locals(24, 0);
    std::vector<uint32_t> frame_words = FloatBits(g);
    std::copy(frame_words.begin(), frame_words.end(), locals.begin() + 9);
    uint32_t result = RunNativeFrom(0x211ba, 96, locals, {}, false, {0}, [&](uint32_t buffers) {
        WriteGuestU32(ctx.esp, buffers + 84);
        ctx.ecx = buffers + 36;
    });
    EXPECT_EQ(WordsAt(result), RefCoordsToRotator(g));
}
}  // namespace TW_TEST_FILE_ID
