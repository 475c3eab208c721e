// Field comparisons, accessors and constant stubs; the float tests, the frame transform
// and the float-valued queries, each against its formula on seeded random inputs; the
// attached-frame point over recording fakes of the frame maths.
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kF0 = 0x22a038, kE = 0x22f760, kD = 0x2311d0, kQA = 0x23fc60, kQB = 0x23e1a0, kQC = 0x23d978;

struct SmallRoutinesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kF0, f0);
        WriteDouble(kE, e);
        WriteDouble(kD, d);
        WriteFloat(kQA, 1.375f);
        WriteFloat(kQB, -2.625f);
        WriteFloat(kQC, 7.8125f);
    }
    // Runs a routine that leaves its result on the x87 stack and pops it.
    double FloatResult(uint32_t entry, uint32_t self, std::initializer_list<uint32_t> args) {
        const uint32_t top = ctx.top;
        CallThiscall(entry, self, args);
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        const double r = ctx.st[ctx.top & 7];
        ctx.top = top;
        return r;
    }
    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
    float f0 = 0.03125f;
    double e = 0.0009765625 * 3;
    double d = -12.5;
    std::mt19937 rng{136};
};

TEST_F(SmallRoutinesTest, ComparisonsOfWordTriplesAndOfASlotResult) {
    const uint32_t a = AllocData(12), b = AllocData(12);
    const float neg0 = -0.0f, pos0 = 0.0f;
    const struct {
        std::vector<uint32_t> a, b;
        uint32_t differs;
    } cases[] = {{{1, 2, 3}, {1, 2, 3}, 0}, {{1, 2, 3}, {1, 2, 4}, 1}, {{1, 2, 3}, {1, 9, 3}, 1},
                 {{7, 2, 3}, {1, 2, 3}, 1}, {{Bits(neg0), 0, 0}, {Bits(pos0), 0, 0}, 1}};
    for (const auto& c : cases) {
        WriteWords(a, {c.a[0], c.a[1], c.a[2]});
        WriteWords(b, {c.b[0], c.b[1], c.b[2]});
        EXPECT_EQ(CallCdecl(0x690e0, {a, b}), c.differs);
    }
    // Slot 22 on the value: its result 0 compares 0 with saved.
    uint32_t slot_result = 0;
    std::vector<std::pair<uint32_t, uint32_t>> slot_calls;
    const uint32_t object = AllocData(16), vtable = AllocData(128);
    WriteWords(object, {vtable});
    WriteWords(vtable + 88, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   slot_calls.push_back({c->ecx, a[0]});
                   return slot_result;
               }))});
    const struct {
        uint32_t result, value, saved, want;
    } slot_cases[] = {{0, 0x55, 0, 0}, {0, 0x55, 0x55, 1}, {1, 0x55, 0x55, 0}, {0x100, 0x55, 0, 1}, {1, 0x55, 0x56, 1}};
    for (const auto& c : slot_cases) {
        slot_result = c.result;
        slot_calls.clear();
        EXPECT_EQ(CallCdecl(0x69110, {c.value, c.saved, object}), c.want);
        EXPECT_EQ(slot_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{object, c.value}}));
    }
}

TEST_F(SmallRoutinesTest, RotatorWrapCopyAgainstItsFormula) {
    const uint32_t rotation = AllocData(12), result = AllocData(12);
    auto check = [&](int32_t x, int32_t y, int32_t z) {
        const int32_t in[3] = {x, y, z};
        WriteWords(rotation, {uint32_t(x), uint32_t(y), uint32_t(z)});
        WriteWords(result, {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE});
        EXPECT_EQ(CallThiscall(0x69150, rotation, {result}), result);
        for (int k = 0; k < 3; ++k) {
            const uint32_t low = uint32_t(in[k]) & 0xFFFF;
            const uint32_t wrapped = in[k] > 32767 ? uint32_t(in[k]) - 65536 : uint32_t(in[k]);
            EXPECT_EQ(ReadGuestU32(result + 4 * k), low) << in[k];
            EXPECT_EQ(ReadGuestU32(rotation + 4 * k), wrapped) << in[k];
        }
    };
    check(32768, 40000, -1);
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{32768, 40000, 65535}));
    EXPECT_EQ(ReadWords(rotation, 3), (std::vector<uint32_t>{uint32_t(-32768), uint32_t(-25536), uint32_t(-1)}));
    check(100000, 32767, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(ReadGuestU32(rotation), 34464u);
    for (int i = 0; i < 2000; ++i) {
        const int32_t a = int32_t(rng()), b = int32_t(rng() % 200000) - 100000, c = int32_t(rng());  // in order
        check(a, b, c);
    }
}

TEST_F(SmallRoutinesTest, AccessorsAndStubs) {
    const uint32_t actor = AllocData(1200), other = AllocData(64);
    for (uint32_t bits = 0; bits < 256; bits += 1) {
        const uint8_t byte = uint8_t(bits);
        WriteBytes(actor + 1068, &byte, 1);
        EXPECT_EQ(CallThiscall(0x691c0, actor), (bits & 3) != 0 ? 1u : 0u);
    }
    for (uint32_t mine : {0u, 2u, 0xFFFFFFFDu, 0xFFFFFFFFu})
        for (uint32_t theirs : {0u, 2u, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
            WriteWords(actor + 40, {mine});
            WriteWords(other + 40, {theirs});
            EXPECT_EQ(CallThiscall(0x691e0, actor, {other}), ((mine ^ theirs) & 2) == 0 ? 1u : 0u);
        }
    // The fill byte before the routine runs on into it.
    WriteWords(actor + 40, {2});
    WriteWords(other + 40, {0});
    EXPECT_EQ(CallThiscall(0x691df, actor, {other}), 0u);
    for (uint32_t i = 0; i < 8; ++i) WriteWords(actor + 944 + 4 * i, {0x9440000 + i});
    WriteWords(actor + 976, {0xBADBAD});
    for (uint32_t i : {0u, 3u, 7u}) EXPECT_EQ(CallThiscall(0x69200, actor, {i}), 0x9440000 + i);
    for (uint32_t i : {8u, 0x80000000u, 0xFFFFFFFFu}) EXPECT_EQ(CallThiscall(0x69200, actor, {i}), 0u);
    WriteWords(actor + 752, {0});
    EXPECT_EQ(CallThiscall(0x69ac0, actor), actor);
    WriteWords(actor + 752, {0x7520752});
    EXPECT_EQ(CallThiscall(0x69ac0, actor), 0x7520752u);
    EXPECT_EQ(CallThiscall(0x69220, actor), 0u);
    EXPECT_EQ(CallThiscall(0x69230, actor, {1}), 0u);
    EXPECT_EQ(CallThiscall(0x69240, actor, {0}), 1u);
    EXPECT_EQ(CallThiscall(0x69250, actor, {0, 0, 0}), 1u);
}

TEST_F(SmallRoutinesTest, RelatedObjectByItsFiveBranches) {
    const uint32_t actor = AllocData(1200), level = AllocData(64), inner = AllocData(64);
    WriteWords(actor + 508, {level});
    WriteWords(level + 56, {inner});
    WriteWords(inner + 60, {0x60606060});
    const struct {
        uint32_t w776, w996, w820, w772, w780, want;
    } cases[] = {
        {0x776, 0x80, 0x820, 0x772, 0x780, 0x60606060}, {0x776, 0xFF7F, 0x820, 0x772, 0x780, 0x776},
        {0, 0x80, 0x820, 0x772, 0x780, 0x820},           {0, 0x80, 0, 0x772, 0x780, 0x772},
        {0, 0x80, 0, 0, 0x780, 0x780},                   {0, 0, 0, 0, 0, 0x60606060},
    };
    for (const auto& c : cases) {
        WriteWords(actor + 772, {c.w772, c.w776, c.w780});
        WriteWords(actor + 820, {c.w820});
        WriteWords(actor + 996, {c.w996});
        EXPECT_EQ(CallThiscall(0x6a7f0, actor), c.want) << std::hex << c.want;
    }
}

float RandomFloat(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return std::bit_cast<float>(uint32_t(rng()));
        case 1: return std::numeric_limits<float>::quiet_NaN();
        case 2: return (rng() & 1) ? 0.0f : -0.0f;
        default: {
            const float mantissa = float(int32_t(rng() % 2000001) - 1000000) / 1000000.0f;  // before the exponent
            return std::ldexp(mantissa, int(rng() % 16) - 12);
        }
    }
}

TEST_F(SmallRoutinesTest, NearlyZeroVectorAgainstItsFormula) {
    const uint32_t v = AllocData(12);
    auto reference = [&](const float (&c)[3]) {
        for (float x : c) {
            double m = x;
            if (!(x >= f0)) m = -m;
            if (!(m < e)) return 0u;
        }
        return 1u;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[][3] = {{0, 0, 0}, {0, 0, nan}, {nan, 0, 0}, {float(e), 0, 0}, {0, float(-e), 0},
                              {f0, 0, 0}, {0.0029f, -0.0029f, 0.0029f}, {-0.0f, 0, 0}};
    for (const auto& c : edges) {
        WriteWords(v, {Bits(c[0]), Bits(c[1]), Bits(c[2])});
        EXPECT_EQ(CallThiscall(0x6a0c0, v), reference(c)) << c[0] << " " << c[1] << " " << c[2];
    }
    for (int i = 0; i < 3000; ++i) {
        float c[3];
        for (float& x : c) x = (rng() & 3) ? float(int32_t(rng() % 4001) - 2000) / 1000000.0f : RandomFloat(rng);
        WriteWords(v, {Bits(c[0]), Bits(c[1]), Bits(c[2])});
        ASSERT_EQ(CallThiscall(0x6a0c0, v), reference(c)) << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST_F(SmallRoutinesTest, TransformVectorAgainstItsFormula) {
    const uint32_t v = AllocData(12), frame = AllocData(48), result = AllocData(12);
    auto run = [&](const float (&in)[3], const float (&f)[12]) {
        for (int k = 0; k < 3; ++k) WriteFloat(v + 4 * k, in[k]);
        for (int k = 0; k < 12; ++k) WriteFloat(frame + 4 * k, f[k]);
        EXPECT_EQ(CallThiscall(0x694e0, v, {result, frame}), result);
        const double x = in[0], y = in[1], z = in[2];
        auto dot = [&](int axis) { return (y * f[axis + 1] + z * f[axis + 2]) + x * f[axis]; };
        const float want[3] = {float(dot(3) + f[0]), float(dot(6) + f[1]), float(double(float(dot(9))) + f[2])};
        for (int k = 0; k < 3; ++k) EXPECT_EQ(ReadGuestU32(result + 4 * k), Bits(want[k])) << k;
    };
    // Identity axes: the origin plus v.
    run({1.5f, -2.25f, 3.0f}, {10, 20, 30, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{Bits(11.5f), Bits(17.75f), Bits(33.0f)}));
    // Cancelling y and z terms: only the given association keeps the x term, on each axis.
    const float big = 1024.0f, tiny = 1.0f / (1 << 20);
    run({tiny, 1 << 20, 1 << 20}, {0, 0, 0, tiny, big, -big, tiny, big, -big, tiny, big, -big});
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>(3, Bits(tiny * tiny))));
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    for (int i = 0; i < 3000; ++i) {
        float in[3], f[12];
        for (float& x : in) x = u(rng);
        for (float& x : f) {
            x = u(rng);  // before its scale: the operands of * have no order
            x *= (rng() & 1) ? 1e-3f : 1.0f;
        }
        run(in, f);
        if (HasFailure()) break;
    }
}

TEST_F(SmallRoutinesTest, FloatFieldTestsAndTheSlotReset) {
    const uint32_t record = AllocData(256);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // float_fields_nonzero_test: +132 = 0 gives 0 whatever the floats hold.
    WriteFloat(record + 72, 5.0f);
    WriteFloat(record + 100, 5.0f);
    WriteFloat(record + 192, 5.0f);
    WriteWords(record + 132, {0});
    EXPECT_EQ(CallThiscall(0x69440, record), 0u);
    WriteWords(record + 132, {0x1320000});
    for (int i = 0; i < 2000; ++i) {
        const float s = (rng() & 3) == 0 ? f0 : RandomFloat(rng), a = (rng() & 1) ? f0 : RandomFloat(rng),
                    b = (rng() & 1) ? f0 : RandomFloat(rng);
        WriteFloat(record + 72, s);
        WriteFloat(record + 100, a);
        WriteFloat(record + 192, b);
        const float y = !(s >= f0) ? b : a;
        ASSERT_EQ(CallThiscall(0x69440, record), y == f0 ? 0u : 1u) << s << " " << a << " " << b;
    }
    WriteFloat(record + 72, nan);
    WriteFloat(record + 192, nan);
    EXPECT_EQ(CallThiscall(0x69440, record), 1u);
    // float_select_by_index: a reset only when the selected value equals D.
    std::vector<RecordedCall> resets;
    Fake(0x50980, [&](GuestContext* c) {
        resets.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(c->esp + 4)}});
        c->eax = 0xFEFEFEFE;
        c->esp += 8;
    });
    for (int i = 0; i < 2000; ++i) {
        const uint32_t index = rng() % 8;
        const float s = (rng() & 3) == 0 ? f0 : RandomFloat(rng);
        const float a = (rng() & 1) ? float(d) : RandomFloat(rng), b = (rng() & 1) ? float(d) : RandomFloat(rng);
        WriteFloat(record + 76 + 4 * index, s);
        WriteFloat(record + 104 + 4 * index, a);
        WriteFloat(record + 196 + 4 * index, b);
        resets.clear();
        const float y = !(s >= f0) ? b : a;
        const bool reset = double(y) == d;
        ASSERT_EQ(CallThiscall(0x69490, record, {index}), reset ? 0u : 1u);
        ASSERT_EQ(resets.size(), reset ? 1u : 0u);
        if (reset) {
            EXPECT_EQ(resets[0].args, (std::vector<uint32_t>{record, index}));
            EXPECT_EQ(resets[0].return_address, 0x694cfu);
        }
    }
}

TEST_F(SmallRoutinesTest, FloatValuedQueries) {
    const uint32_t actor = AllocData(1400), owner = AllocData(1400), a = AllocData(16);
    const double qa = 1.375, qb = -2.625, qc = 7.8125;
    EXPECT_EQ(FloatResult(0x69140, actor, {1, 2, 3}), qa);
    // The mode query: a movement mode gives QA; else the field test chooses.
    // The mode is a byte: the bytes beside it are not zero.
    WriteWords(actor + 448, {0x5A5A5A5A, 0x5A5A5A03, 0x5A5A5A5A});
    EXPECT_EQ(FloatResult(0x6a240, actor, {1, 2, 3}), qa);
    WriteWords(actor + 452, {0x5A5A5A00});
    WriteWords(actor + 132, {0});
    EXPECT_EQ(FloatResult(0x6a240, actor, {1, 2, 3}), qb);
    WriteWords(actor + 132, {1});
    WriteFloat(actor + 72, 1.0f);
    WriteFloat(actor + 100, 4.0f);
    EXPECT_EQ(FloatResult(0x6a240, actor, {1, 2, 3}), qa);
    // The owner link factor, over the class test of the owner.
    uint32_t is_a = 0;
    std::vector<RecordedCall> class_tests;
    Fake(0x11c60, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& args) {
        class_tests.push_back({ReadGuestU32(c->esp), {c->ecx, args[0], ReadGuestU32(ReadGuestU32(kpcr) + 4),
                                                 ReadGuestU32(ReadGuestU32(kpcr) + 8)}});
        return is_a;
    }));
    // First use registers actor2148_b and links it, inside the guard; the class test runs in
    // the guard's state 0.
    std::vector<RecordedCall> class_steps;
    const uint32_t cls = AllocData(64);
    WriteWords(0x448bb8, {0});
    Fake(0xc9d90, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& args) {
             class_steps.push_back({ReadGuestU32(c->esp), {args[0], ReadGuestU32(ReadGuestU32(kpcr) + 4)}});
             return cls;
         }));
    Fake(0xc2870, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             class_steps.push_back({ReadGuestU32(c->esp), {ReadGuestU32(0x448bb8)}});
             return 0u;
         }));
    WriteWords(actor + 40, {2});
    WriteWords(actor + 460, {owner});
    WriteWords(owner + 1312, {actor});
    is_a = 1;
    EXPECT_EQ(FloatResult(0x6a130, actor, {a, 0x22, 0x33}), qc);
    ASSERT_EQ(class_steps.size(), 2u);
    EXPECT_EQ(class_steps[0].args, (std::vector<uint32_t>{0x230498, 0x19d120}));
    EXPECT_EQ(class_steps[0].return_address, 0x6a17bu);
    EXPECT_EQ(class_steps[1].args, std::vector<uint32_t>{cls});
    EXPECT_EQ(class_steps[1].return_address, 0x6a188u);
    ASSERT_EQ(class_tests.size(), 1u);
    EXPECT_EQ(class_tests[0].args, (std::vector<uint32_t>{owner, cls, 0x19d120, 0}));
    class_steps.clear();
    const struct {
        const char* name;
        uint32_t flags40, owner, is_a, back, a, tested;
        double want;
    } cases[] = {
        {"bit 1 clear", 0xFFFFFFFD, owner, 1, actor, owner, 0, qa},
        {"no owner", 2, 0, 1, actor, owner, 0, qa},
        {"owner of another class", 2, owner, 0, actor, owner, 1, qa},
        {"owner names this, owner is A", 2, owner, 1, actor, owner, 1, qa},
        {"owner names this, owner is not A", 2, owner, 1, actor, a, 1, qc},
        {"owner names another", 2, owner, 1, a, owner, 1, qb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWords(actor + 40, {c.flags40});
        WriteWords(actor + 460, {c.owner});
        WriteWords(owner + 1312, {c.back});
        is_a = c.is_a;
        class_tests.clear();
        EXPECT_EQ(FloatResult(0x6a130, actor, {c.a, 0x22, 0x33}), c.want);
        EXPECT_TRUE(class_steps.empty());
        ASSERT_EQ(class_tests.size(), c.tested);
        if (c.tested) {
            EXPECT_EQ(class_tests[0].args, (std::vector<uint32_t>{owner, cls, 0x19d120, 0}));
            EXPECT_EQ(class_tests[0].return_address, 0x6a197u);
        }
    }
}

// The attached-frame point over fakes of the frame maths that record what they are given.
TEST_F(SmallRoutinesTest, AttachedFramePoint) {
    constexpr uint32_t kEntry = 0x695f0, kIdentity = 0x2c51a8;
    struct Step {
        uint32_t return_address, self, result, operand;
        std::vector<uint32_t> operand_words;
    };
    std::vector<Step> steps;
    auto frame_step = [&](size_t words, uint32_t mark) {
        return [&, words, mark](GuestContext* c) {
            const uint32_t result = ReadGuestU32(c->esp + 4), operand = ReadGuestU32(c->esp + 8);
            steps.push_back({ReadGuestU32(c->esp), c->ecx, result, operand, ReadWords(operand, words)});
            for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(result + 4 * k, mark + k);
            c->eax = result;
            c->esp += 12;
        };
    };
    FakeMany({{0x51f50, frame_step(3, 0xF1000000)},
              {0x1c7b0, frame_step(3, 0xF2000000)},
              {0x520a0, frame_step(5, 0xF3000000)},
              {0x1c370, [&](GuestContext* c) {
                   const uint32_t result = ReadGuestU32(c->esp + 4), operand = ReadGuestU32(c->esp + 8);
                   steps.push_back({ReadGuestU32(c->esp), c->ecx, result, operand, ReadWords(c->ecx, 3)});
                   EXPECT_EQ(ReadWords(operand, 12)[0], 0xF3000000u);
                   WriteWords(result, {0xAAA1, 0xAAA2, 0xAAA3});
                   c->eax = result;
                   c->esp += 12;
               }}});
    const uint32_t actor = AllocData(1200), frame_set = AllocData(64), holder = AllocData(64),
                   frames = AllocData(48 * 4), out = AllocData(12);
    for (uint32_t i = 0; i < 4 * 12; ++i) WriteGuestU32(frames + 4 * i, 0xFA000000 + i);
    auto place = [&](float s, float sx, float sy, float sz) {
        WriteFloat(actor + 824, s);
        WriteFloat(actor + 828, sx);
        WriteFloat(actor + 832, sy);
        WriteFloat(actor + 836, sz);
    };
    // Missing pieces: 0, the vector kept, nothing called.
    WriteWords(out, {0x0123, 0x4567, 0x89AB});
    const struct {
        uint32_t set, holder, array, count, index;
    } refusals[] = {{0, holder, frames, 4, 0},
                    {frame_set, 0, frames, 4, 0},
                    {frame_set, holder, 0, 4, 0},
                    {frame_set, holder, frames, 4, 4},
                    {frame_set, holder, frames, 0, 0}};
    for (const auto& r : refusals) {
        WriteWords(actor + 784, {r.set, r.holder});
        WriteWords(holder + 44, {r.array});
        WriteWords(frame_set + 44, {r.count});
        EXPECT_EQ(CallThiscall(kEntry, actor, {r.index, out}), 0u);
        EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{0x0123, 0x4567, 0x89AB}));
        EXPECT_TRUE(steps.empty());
    }
    WriteWords(actor + 784, {frame_set, holder});
    WriteWords(holder + 44, {frames});
    WriteWords(frame_set + 44, {4});
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int round = 0; round < 200; ++round) {
        if (round == 0) place(1, 1, 1, 1);
        else {
            const float a = u(rng), b = u(rng), c = u(rng), d = u(rng);  // in order
            place(a, b, c, d);
        }
        float location[3], offset[3];
        for (int k = 0; k < 3; ++k) {
            location[k] = u(rng) * 100;
            offset[k] = u(rng);
            WriteFloat(actor + 620 + 4 * k, location[k]);
            WriteFloat(actor + 840 + 4 * k, offset[k]);
        }
        const uint32_t index = rng() % 4;
        steps.clear();
        ASSERT_EQ(CallThiscall(kEntry, actor, {index, out}), 1u);
        ASSERT_EQ(steps.size(), 4u);
        // The pivot from the identity frame, the rotation, then the scale record.
        EXPECT_EQ(steps[0].return_address, 0x6966cu);
        EXPECT_EQ(steps[0].self, kIdentity);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(steps[0].operand_words[k], Bits(location[k] + offset[k]));
        EXPECT_EQ(steps[1].return_address, 0x69683u);
        EXPECT_EQ(steps[1].self, steps[0].result);
        EXPECT_EQ(steps[1].operand, actor + 632);
        EXPECT_EQ(steps[2].return_address, 0x6969au);
        EXPECT_EQ(steps[2].self, steps[1].result);
        const float s = std::bit_cast<float>(ReadGuestU32(actor + 824));
        const float sx = std::bit_cast<float>(ReadGuestU32(actor + 828)),
                    sy = std::bit_cast<float>(ReadGuestU32(actor + 832)),
                    sz = std::bit_cast<float>(ReadGuestU32(actor + 836));
        EXPECT_EQ(steps[2].operand_words,
                  (std::vector<uint32_t>{Bits(-(sx * s)), Bits(sy * s), Bits(sz * s), 0, steps[2].operand_words[4]}));
        EXPECT_EQ(steps[2].operand_words[4] & 0xFF, 0u);
        if (round == 0) {
            EXPECT_EQ(steps[2].operand_words[0], Bits(-1.0f));
        }
        // The point is frame i's origin, transformed into the caller's vector.
        EXPECT_EQ(steps[3].return_address, 0x6970fu);
        EXPECT_EQ(steps[3].self, out);
        EXPECT_EQ(steps[3].operand, steps[2].result);
        EXPECT_EQ(steps[3].operand_words,
                  (std::vector<uint32_t>{0xFA000000 + 12 * index, 0xFA000001 + 12 * index, 0xFA000002 + 12 * index}));
        EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{0xAAA1, 0xAAA2, 0xAAA3}));
        if (HasFailure()) break;
    }
}

}  // namespace TW_TEST_FILE_ID
