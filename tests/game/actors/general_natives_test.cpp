// The general natives of actor2556's file, run through a script frame whose parameter
// handlers write given words (and name variables for out parameters): the random direction
// in a cone over the host's trigonometry and scripted random draws (compared bit for bit
// with its steps, and entered once at its cosine call), the iterator over the level's
// actors of a name with loop-body bytecode, the object flag, the name flag toggle, and the
// state, label and latent report; then the names and script positions that the host guards
// of the guarded natives and waits add to an exception passing them.
#include <deque>

#include "elements_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace elements;

constexpr uint32_t kCone = 0x1371a0, kConeCosine = 0x13722a, kForEach = 0x1369c0, kSetFlag = 0x136bd0,
                   kToggle = 0x136cb0, kStateLabel = 0x1373e0;
constexpr uint32_t kFrand = 0x134f0, kRotate = 0x1c4a0, kDirection = 0x1c300, kCastState = 0x36930;
constexpr double kAngleScale = 0.017578125, kLow = 0.0625, kHigh = 1.375, kOne = 0.96875, kTurn = 6.25;
constexpr uint32_t kIdentity = 0x2c51a8;
constexpr float kRotatedAxes[9] = {0.5f, 0.25f, 0.125f, -1.0f, 2.0f, 0.75f, 3.0f, -0.5f, 1.0f};
constexpr uint8_t kBodyOp = 0x58;
constexpr uint16_t kSkip = 0x0123;

// The cone's direction for the clamped angle a, as described: the angles go to the maths
// routines as f32 arguments; c and sin theta, stored nowhere, stay unrounded.
Vec ConeDirection(double a, double draw1, double draw2) {
    const double c = std::cos(double(float(a)));
    const float theta = float(std::acos(double(float(kOne - draw1 * (kOne - c)))));
    const float phi = float(draw2 * kTurn);
    const double sin_theta = std::sin(double(theta));
    return {float(std::cos(double(theta))), float(sin_theta * std::sin(double(phi))),
            float(sin_theta * std::cos(double(phi)))};
}
double Clamped(float angle) {
    const double a = angle * kAngleScale;
    return a < kLow ? kLow : !(a < kHigh) ? kHigh : a;
}
Vec Rotated(const Vec& v) {
    Vec r{};
    for (int i = 0; i < 3; ++i)
        r[i] = float((double(kRotatedAxes[3 * i]) * v[0] + double(kRotatedAxes[3 * i + 1]) * v[1]) +
                     double(kRotatedAxes[3 * i + 2]) * v[2]);
    return r;
}

struct GeneralNativesTest : ElementsFixture {
    void SetUp() override {
        ElementsFixture::SetUp();
        WriteDouble(0x245818, kAngleScale);
        WriteDouble(0x2311d0, kLow);
        WriteDouble(0x259688, kHigh);
        WriteDouble(0x22f438, kOne);
        WriteDouble(0x23dfd0, kTurn);
        for (uint32_t k = 0; k < 12; ++k) WriteWords(kIdentity + 4 * k, {0x1D000000 + k});
        Fake(kFrand, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 guest::FpuPush(c, draws.front());
                 draws.pop_front();
                 return c->eax;
             }));
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotations.push_back({ReadWords(c->ecx, 12), ReadWords(a[0], 3)});
                 for (uint32_t k = 0; k < 9; ++k) WriteGuestU32(c->ecx + 12 + 4 * k, Bits(kRotatedAxes[k]));
                 return c->ecx;
             }));
        Fake(kDirection, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const Vec v = ReadVec(a[1]);
                 Vec r{};
                 for (uint32_t i = 0; i < 3; ++i) {
                     const Vec axis = ReadVec(a[0] + 12 + 12 * i);
                     r[i] = float((double(axis[0]) * v[0] + double(axis[1]) * v[1]) + double(axis[2]) * v[2]);
                 }
                 WriteVec(a[2], r);
                 return 0u;
             }));
        actor = NewActor();
    }
    Vec Cone(const Rot& r, std::vector<uint32_t> angle) {
        RunNative(kCone, actor, {{{uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2])}}, {angle}}, {}, true);
        return ReadVec(native_result);
    }

    uint32_t actor = 0;
    std::deque<double> draws;
    std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> rotations;
};

// ---- the random direction ----

TEST_F(GeneralNativesTest, ConeDirectionMatchesItsStepsOnRandomDraws) {
    std::mt19937 rng(115);
    std::uniform_real_distribution<float> angle(-20.0f, 100.0f), draw(0.0f, 1.0f);
    for (int n = 0; n < 600; ++n) {
        const float a = angle(rng);
        const double d1 = draw(rng), d2 = draw(rng);
        draws = {d1, d2};
        maths.clear();
        const Vec got = Cone({0, 0, 0}, {Bits(a)});
        ASSERT_EQ(got, ConeDirection(Clamped(a), d1, d2)) << n;
        EXPECT_TRUE(draws.empty());
    }
    EXPECT_TRUE(rotations.empty());
    // The cosine first, on the clamped angle as f32; then the arc cosine, the sines and cosines.
    ASSERT_EQ(maths.size(), 6u);
    EXPECT_EQ(maths[0].address, 0x13440u);
    EXPECT_EQ(maths[0].return_address, kConeCosine + 5);
    EXPECT_EQ(maths[1].address, 0x13450u);
}

// An angle of 0, or one below the bound, gives the narrowest cone; one past the upper bound
// the widest; the parameter left out is 0.
TEST_F(GeneralNativesTest, ConeAngleIsHeldToItsBounds) {
    struct Row {
        const char* what;
        std::vector<uint32_t> angle;
        double clamped;
    };
    const Row rows[] = {{"0", {Bits(0.0f)}, kLow},          {"below", {Bits(3.5f)}, kLow},
                        {"left out", {}, kLow},             {"inside", {Bits(40.0f)}, 40.0f * kAngleScale},
                        {"near the top", {Bits(78.0f)}, 78.0f * kAngleScale}, {"above", {Bits(500.0f)}, kHigh},
                        {"negative", {Bits(-90.0f)}, kLow}};
    for (const Row& r : rows) {
        draws = {0.375, 0.8125};
        maths.clear();
        EXPECT_EQ(Cone({0, 0, 0}, r.angle), ConeDirection(r.clamped, 0.375, 0.8125)) << r.what;
        EXPECT_EQ(Float(maths[0].argument), float(r.clamped)) << r.what;
    }
}

// A rotator other than (0, 0, 0) turns the direction by the identity frame rotated by it.
TEST_F(GeneralNativesTest, ANonZeroRotatorTurnsTheDirection) {
    for (const Rot& r : {Rot{0, 0, 1}, Rot{0, 0x4000, 0}, Rot{-5, 0, 0}}) {
        draws = {0.25, 0.5};
        rotations.clear();
        const Vec got = Cone(r, {Bits(30.0f)});
        ASSERT_EQ(rotations.size(), 1u);
        EXPECT_EQ(rotations[0].first, ReadWords(kIdentity, 12));
        EXPECT_EQ(rotations[0].second, (std::vector<uint32_t>{uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2])}));
        EXPECT_EQ(got, Rotated(ConeDirection(30.0f * kAngleScale, 0.25, 0.5)));
    }
}

// The second entry at the cosine call: esi the native's frame (R at +0), edi the result,
// [esp] the angle, then the caller's edi and esi, the host guard above the frame.
TEST_F(GeneralNativesTest, ConeEntryAtTheCosineCall) {
    const uint32_t frame = AllocData(32), result = AllocData(16);
    PrepareCall({frame, result});
    const uint32_t chain = ReadGuestU32(kpcr);
    ctx.esp -= 20;
    WriteWords(ctx.esp, {chain, 0x10fe8, 0x259650, 0x22f488, frame});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 92;
    const uint32_t locals = ctx.esp;
    WriteWords(locals, {0, 0, 0, 0x5A5A5A5A});
    for (const uint32_t w : {kSentinelEsi, kSentinelEdi, Bits(0.75f)}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.esi = locals;
    ctx.edi = result;
    ctx.ebx = kSentinelEbx;
    draws = {0.625, 0.125};
    LookupGuestFunction(kConeCosine)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    EXPECT_EQ(ReadVec(result), ConeDirection(0.75, 0.625, 0.125));
}

// ---- the iterator ----

struct ForEachNamedTest : GeneralNativesTest {
    void SetUp() override {
        GeneralNativesTest::SetUp();
        // Class chains through +40: sub's ends in actor2480's, other's apart from it.
        k2480 = AllocData(64);
        WriteWords(k2480 + 40, {0});
        WriteWords(0x448bbc, {k2480});
        sub = AllocData(64);
        WriteWords(sub + 40, {k2480});
        other = AllocData(64);
        WriteWords(other + 40, {0});
        holder = AllocData(2000);
        WriteWords(actor + 504, {holder});
        WriteWords(kNativeTable + 4 * kBodyOp, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>&) {
                       yields.push_back(ReadGuestU32(out));
                       if (int(yields.size()) == leave_after) {
                           const uint8_t leave = 0x30;
                           WriteBytes(ReadGuestU32(frame + 12), &leave, 1);
                       }
                       return 0u;
                   }))});
    }
    // The level's list in this order: {class, +392 flags, +1308 name}.
    std::vector<uint32_t> SetList(const std::vector<std::array<uint32_t, 3>>& actors) {
        std::vector<uint32_t> made;
        for (const auto& a : actors) {
            const uint32_t x = AllocData(1600);
            WriteWords(x + 36, {a[0]});
            WriteWords(x + 392, {a[1]});
            WriteWords(x + 1308, {a[2]});
            made.push_back(x);
        }
        for (size_t i = 0; i < made.size(); ++i) WriteWords(made[i] + 1524, {i + 1 < made.size() ? made[i + 1] : 0u});
        WriteWords(holder + 1732, {made.empty() ? 0u : made[0]});
        return made;
    }
    // Runs the loop {out, name, end, skip, body, 0x31}; checks where the code pointer ends.
    void RunLoop(uint32_t name, int leave = -1) {
        out = AllocData(16);
        WriteWords(out, {0x7A7A7A7A});
        yields.clear();
        leave_after = leave;
        RunNative(kForEach, actor, {{{}, out}, {{name}}}, {kSkip & 0xFF, kSkip >> 8, kBodyOp, 0x31, 0xEE});
        EXPECT_EQ(presets, (std::vector<uint32_t>{0, 0}));
        const uint32_t code = native_bytecode + 0x30;
        const bool left = leave >= 0 && int(yields.size()) >= leave;
        EXPECT_EQ(ReadGuestU32(frame + 12), left ? code + 3 + 3 + 1 : native_bytecode + kSkip + 1);
        if (!left) EXPECT_EQ(ReadGuestU32(out), 0u);
    }
    uint32_t k2480 = 0, sub = 0, other = 0, holder = 0, out = 0;
    int leave_after = -1;
    std::vector<uint32_t> yields;
};

TEST_F(ForEachNamedTest, YieldsEachActorOfTheNameInTheClassChain) {
    const std::vector<uint32_t> a = SetList({{{sub, 0, 0x77}},
                                             {{sub, 0x8000, 0x77}},
                                             {{other, 0, 0x77}},
                                             {{k2480, 0x7FFF, 0x77}},
                                             {{sub, 0, 0x78}},
                                             {{sub, 0xFFFF7FFF, 0x77}}});
    RunLoop(0x77);
    EXPECT_EQ(yields, (std::vector<uint32_t>{a[0], a[3], a[5]}));
    // Left with 0x30 after the second: the out variable keeps it.
    RunLoop(0x77, 2);
    EXPECT_EQ(yields, (std::vector<uint32_t>{a[0], a[3]}));
    EXPECT_EQ(ReadGuestU32(out), a[3]);
}

TEST_F(ForEachNamedTest, NoMatchJumpsPastTheLoop) {
    SetList({{{sub, 0x8000, 0x77}}, {{other, 0, 0x77}}, {{sub, 0, 0x76}}});
    RunLoop(0x77);
    EXPECT_TRUE(yields.empty());
    SetList({});
    RunLoop(0x77);
    EXPECT_TRUE(yields.empty());
}

// The actor2480 class is registered and linked on first use, by the first candidate.
TEST_F(ForEachNamedTest, RegistersTheClassOnDemand) {
    std::vector<std::vector<uint32_t>> made;
    Fake(0xc9e50, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             made.push_back({0xc9e50, a[0]});
             return k2480;
         }));
    Fake(0xca870, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             made.push_back({0xca870, ReadGuestU32(0x448bbc)});
             return 0u;
         }));
    WriteWords(0x448bbc, {0});
    const std::vector<uint32_t> a = SetList({{{other, 0, 0x76}}, {{sub, 0, 0x77}}, {{sub, 0, 0x77}}});
    RunLoop(0x77);
    EXPECT_EQ(made, (std::vector<std::vector<uint32_t>>{{0xc9e50, 0x230498}, {0xca870, k2480}}));
    EXPECT_EQ(yields, (std::vector<uint32_t>{a[1], a[2]}));
}

// ---- the flags ----

TEST_F(GeneralNativesTest, ObjectFlagIsSetAndCleared) {
    WriteWords(actor + 28, {0x40000001});
    RunNative(kSetFlag, actor, {{{0x100}}});
    EXPECT_EQ(ReadGuestU32(actor + 28), 0x48000001u);
    RunNative(kSetFlag, actor, {{{0x100}}});
    EXPECT_EQ(ReadGuestU32(actor + 28), 0x48000001u);
    RunNative(kSetFlag, actor, {{}});  // left out: 0
    EXPECT_EQ(ReadGuestU32(actor + 28), 0x40000001u);
}

TEST_F(GeneralNativesTest, NameFlagToggledTwiceIsRestored) {
    const uint32_t names = AllocData(4 * 16), entry = AllocData(32), zero_entry = AllocData(32);
    WriteWords(kNameArray, {names, 16, 16});
    WriteWords(names + 4 * 9, {entry});
    WriteWords(names, {zero_entry});
    WriteWords(entry + 4, {0x04000021});
    WriteWords(zero_entry + 4, {0x00220004});
    RunNative(kToggle, actor, {{{9}}}, {}, true);
    EXPECT_EQ(ReadGuestU32(native_result), 1u);
    EXPECT_EQ(ReadGuestU32(entry + 4), 0x04001021u);
    RunNative(kToggle, actor, {{{9}}}, {}, true);
    EXPECT_EQ(ReadGuestU32(native_result), 0u);
    EXPECT_EQ(ReadGuestU32(entry + 4), 0x04000021u);
    // Left out: name 0.
    RunNative(kToggle, actor, {{}}, {}, true);
    EXPECT_EQ(ReadGuestU32(zero_entry + 4), 0x00221004u);
}

// ---- the state, label and latent report ----

struct StateLabelTest : GeneralNativesTest {
    void SetUp() override {
        GeneralNativesTest::SetUp();
        state = AllocData(64);
        WriteWords(actor + 12, {state});
        WriteWords(state + 36, {0x2A7});
        node = AllocData(160);
        WriteWords(state + 4, {node});
        const uint32_t outer_object = AllocData(64);
        WriteWords(outer_object + 32, {0x0C7E});
        WriteWords(node + 24, {outer_object});
        bytecode = AllocData(0x200);
        WriteWords(node + 72, {bytecode});
        const uint16_t labels = 0x60;
        WriteBytes(node + 132, &labels, 2);
        WriteWords(bytecode + labels, {0x51, 0x10, 0x52, 0x40, 0x53, 0x25, 0x54, 0x40, 0, 0x5});
        Fake(kCastState, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 casts.push_back(a[0]);
                 return a[0] == node && is_state ? node : 0u;
             }));
    }
    // The three outputs (outer's name, label, latent word) after a run at code offset `at`.
    std::vector<uint32_t> Run(uint32_t at) {
        WriteWords(state + 12, {at == ~0u ? 0u : bytecode + at});
        const uint32_t v = Variable3();
        RunNative(kStateLabel, actor, {{{0xAAAA0001}, v}, {{0xAAAA0002}, v + 4}, {{0xAAAA0003}, v + 8}});
        return ReadWords(v, 3);
    }
    uint32_t Variable3() {
        const uint32_t v = AllocData(16);
        WriteWords(v, {0x7A000000, 0x7A000001, 0x7A000002});
        return v;
    }
    uint32_t state = 0, node = 0, bytecode = 0;
    bool is_state = true;
    std::vector<uint32_t> casts;
};

TEST_F(StateLabelTest, ReportsTheNearestLabelAtOrBeforeTheCode) {
    struct Row {
        const char* what;
        uint32_t at, label;
    };
    // Label 0x54 shares 0x52's offset further down the table: the first one stays.
    const Row rows[] = {{"on a label", 0x40, 0x52},
                        {"just after one", 0x41, 0x52},
                        {"between", 0x3F, 0x53},
                        {"at the first", 0x10, 0x51},
                        {"before every label: the variable as it was", 0x0F, 0x7A000001},
                        {"far after", 0x1000, 0x52}};
    for (const Row& r : rows) {
        casts.clear();
        EXPECT_EQ(Run(r.at), (std::vector<uint32_t>{0x0C7E, r.label, 0x2A7})) << r.what;
        EXPECT_EQ(casts, (std::vector<uint32_t>{node})) << r.what;
    }
}

// The three out parameters step into three words of the native's own frame, in order, their
// steps returning inside the routine one after another; with no variable named the outputs
// stay there.
TEST_F(StateLabelTest, OutParametersStepIntoTheNativesFrame) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // destination, return address
    for (uint32_t k = 0; k < 3; ++k)
        WriteWords(kNativeTable + 4 * (kFirstOpcode + k), {FakeAt(Stdcall(2, [&seen](GuestContext* c, const std::vector<uint32_t>& a) {
                       seen.push_back({a[1], ReadGuestU32(c->esp)});
                       return 0u;
                   }))});
    WriteWords(state + 12, {bytecode + 0x40});
    const uint32_t code = AllocData(8);
    const uint8_t bytes[4] = {kFirstOpcode, kFirstOpcode + 1, kFirstOpcode + 2, kEndByte};
    WriteBytes(code, bytes, 4);
    const uint32_t frame_words = AllocData(32), result = AllocData(16);
    WriteWords(frame_words, {0, AllocData(128), actor, code});
    CallThiscall(kStateLabel, actor, {frame_words, result});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].first, seen[0].first + 4);
    EXPECT_EQ(seen[2].first, seen[0].first + 8);
    EXPECT_LT(seen[0].first, kStackTop - 12);
    EXPECT_GT(seen[0].first, kStackTop - 0x100);
    // The outputs in the frame: the outer's name, the label, the latent word.
    EXPECT_EQ(ReadWords(seen[0].first, 3), (std::vector<uint32_t>{0x0C7E, 0x52, 0x2A7}));
    EXPECT_GT(seen[0].second, kStateLabel);
    EXPECT_LT(seen[0].second, seen[1].second);
    EXPECT_LT(seen[1].second, seen[2].second);
    EXPECT_LT(seen[2].second, 0x137518u);
}

// Not in a state: only the latent word. No code position: the outer's name and the word.
TEST_F(StateLabelTest, StopsWithoutAStateOrACodePosition) {
    is_state = false;
    EXPECT_EQ(Run(0x40), (std::vector<uint32_t>{0x7A000000, 0x7A000001, 0x2A7}));
    is_state = true;
    EXPECT_EQ(Run(~0u), (std::vector<uint32_t>{0x0C7E, 0x7A000001, 0x2A7}));
}

// ---- the guards ----

// Each guarded native with an exception passing from its first parameter's step: the name
// line, then its script position; a thrown text passes with no line; the guard is gone
// afterwards.
TEST_F(GeneralNativesTest, GuardedNativesNameThemselvesAndTheirPosition) {
    struct Row {
        const char* what;
        uint32_t entry, name_text;
    };
    const Row rows[] = {{"exec wait checked", 0x1326e0, 0x258cd8}, {"exec wait", 0x132840, 0x258e08},
                        {"for each named", kForEach, 0x2593b4},    {"object flag", kSetFlag, 0x2593f0},
                        {"name flag", kToggle, 0x259438},          {"cone", kCone, 0x259650},
                        {"state label", kStateLabel, 0x259690}};
    WriteWords(actor + 12, {AllocData(64)});
    const uint32_t holder = AllocData(2000);
    WriteWords(holder + 1732, {0});  // the level's actor list empty
    WriteWords(actor + 504, {holder});
    Fake(kCastState, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t names = AllocData(16), entry = AllocData(32);
    WriteWords(kNameArray, {names, 1, 1});
    WriteWords(names, {entry});
    const uint32_t chain = ReadGuestU32(kpcr);
    for (bool text : {false, true}) {
        guard_pass_text = text;
        for (const Row& r : rows) {
            history.clear();
            guard_pass_at = 0x100;
            draws = {0.5, 0.5};
            RunNative(r.entry, actor, {{{0}}, {{0}}, {{0}}}, {0, 0, 0x31}, true);
            EXPECT_EQ(guard_pass_at, 0u) << r.what;
            EXPECT_EQ(ReadGuestU32(kpcr), chain) << r.what;
            if (text) {
                EXPECT_TRUE(history.empty()) << r.what;
                continue;
            }
            ExpectLines(history, {{0x229994, r.name_text}, {0x22f488, FullName(actor), FullName(native_node), 0x31}});
            if (::testing::Test::HasFailure()) ADD_FAILURE() << r.what;
        }
    }
}

}  // namespace TW_TEST_FILE_ID
