// The interpreter's utility routines: clamps, float helpers, counted-string compare and
// search, the size-64 cast and the state-node iterator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/script_interpreter/script_fixture.h"
#include "runtime/kit/kit.h"

namespace {

// Guest address of the float that the routine at 0x21e40 compares its argument with. The tests
// read results against the planted 0.25, so 0.125 counts as below it and comes back negated.
constexpr uint32_t kZeroConstant = 0x22a038;

class UtilitiesTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        WriteFloat(kZeroConstant, 0.25f);   // not 0: a compiled-in zero shows
        WriteWideText(0x2298a8, u"");
    }
    // Passes one to three floats as raw 32-bit words, so NaN payloads and the sign of zero reach
    // the guest unchanged, and pops the result from the x87 stack as a double without rounding it
    // to a float.
    double Float(uint32_t entry, std::initializer_list<float> args) {
        std::vector<uint32_t> words;
        for (float f : args) {
            uint32_t w;
            std::memcpy(&w, &f, 4);
            words.push_back(w);
        }
        uint32_t a[3] = {};
        for (size_t i = 0; i < words.size(); ++i) a[i] = words[i];
        // A push lowers top by one modulo 8: a depth of 0 before the call must read 7 after it.
        // The check runs before the pop, which would change top again.
        const int depth = ctx.top;
        if (words.size() == 1) CallCdecl(entry, {a[0]});
        if (words.size() == 2) CallCdecl(entry, {a[0], a[1]});
        if (words.size() == 3) CallCdecl(entry, {a[0], a[1], a[2]});
        EXPECT_EQ((depth - 1) & 7, ctx.top & 7) << "one value pushed";
        return guest::FpuPop(&ctx);
    }
    // Builds a counted string of three words: the data address, then the count twice. The count
    // includes the terminator, so "abc" is stored as {data, 4, 4}.
    uint32_t String(std::u16string_view text) {
        uint32_t s = AllocData(12);
        WriteWords(s, {0, 0, 0});   // the empty string: no storage
        if (text.empty()) return s;
        uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        WriteWords(s, {data, static_cast<uint32_t>(text.size()) + 1, static_cast<uint32_t>(text.size()) + 1});
        return s;
    }
    // Returns the address of the bare characters with no count words, the form in which the find
    // routine takes its pattern.
    uint32_t Text(std::u16string_view text) {
        uint32_t t = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(t, text);
        return t;
    }
};

// Two NaNs match whatever their bits. Everything else is compared by bits, because == would accept
// -0.0 for 0.0.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 8) == 0; }

TEST_F(UtilitiesTest, NumericRoutinesFollowTheirComparisons) {
    // The rows with low above high fix the order of the tests, low first: with bounds 2 and -7,
    // the value -3 is below 2 and gives 2, while 3 passes that test, exceeds -7 and gives -7.
    struct {
        int32_t value, low, high, expected;
    } ints[] = {{5, 1, 5, 5}, {7, 1, 5, 5}, {0, 1, 5, 1}, {4, 1, 5, 4}, {-3, 2, -7, 2}, {3, 2, -7, -7},
                {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN}, {-1, 0, 10, 0}};
    for (auto& r : ints) {
        EXPECT_EQ(static_cast<int32_t>(CallCdecl(0x21e20, {uint32_t(r.value), uint32_t(r.low), uint32_t(r.high)})),
                  r.expected)
            << r.value << " " << r.low << " " << r.high;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN makes every less-than false. As the value it fails both tests and the high bound 2.5
    // is returned; as the low bound it is passed over and 0.5 stays, being below 2.5; as the high
    // bound it is itself the result.
    EXPECT_EQ(Float(0x21e60, {nan, 1.5f, 2.5f}), 2.5);
    EXPECT_EQ(Float(0x21e60, {0.5f, nan, 2.5f}), 0.5);
    EXPECT_TRUE(std::isnan(Float(0x21e60, {1.5f, 1.0f, nan})));
    // Both two-operand routines return the second operand when either one is NaN, so swapping the
    // arguments changes the result. Equal operands give the first.
    EXPECT_EQ(Float(0x21ea0, {nan, 3.0f}), 3.0);
    EXPECT_EQ(Float(0x21ec0, {nan, 3.0f}), 3.0);
    EXPECT_TRUE(std::isnan(Float(0x21ea0, {3.0f, nan})));
    EXPECT_TRUE(std::isnan(Float(0x21ec0, {3.0f, nan})));
    // Equal operands tell the comparisons apart only by the sign of zero.
    EXPECT_TRUE(std::signbit(Float(0x21ea0, {-0.0f, 0.0f})));
    EXPECT_FALSE(std::signbit(Float(0x21ea0, {0.0f, -0.0f})));
    EXPECT_TRUE(std::signbit(Float(0x21ec0, {-0.0f, 0.0f})));
    EXPECT_FALSE(std::signbit(Float(0x21ec0, {0.0f, -0.0f})));
    EXPECT_FALSE(std::signbit(Float(0x21e60, {-0.0f, -1.0f, 0.0f})));  // not below max: max
    EXPECT_TRUE(std::signbit(Float(0x21e60, {0.0f, -1.0f, -0.0f})));
    EXPECT_EQ(Float(0x21e40, {0.125f}), -0.125);   // below the constant 0.25
    EXPECT_EQ(Float(0x21e40, {0.25f}), 0.25);
    EXPECT_TRUE(std::isnan(Float(0x21e40, {nan})));

    // Against the formulas on random singles, NaN and equal pairs among them.
    std::mt19937 rng(39);
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    // One draw in 16 is NaN and one in 16 is 0.25. Equal pairs come from two draws of 0.25, about
    // 8 in 2000 rounds, since two uniform draws hardly ever coincide.
    auto pick = [&] {
        uint32_t k = rng() % 16;
        return k == 0 ? nan : k == 1 ? 0.25f : d(rng);
    };
    for (int i = 0; i < 2000; ++i) {
        const float a = pick(), b = pick(), c = pick();
        const double x = a, lo = b, hi = c;
        ASSERT_TRUE(Same(Float(0x21e60, {a, b, c}), x < lo ? lo : x < hi ? x : hi));
        ASSERT_TRUE(Same(Float(0x21ea0, {a, b}), (x < lo || x == lo) ? x : lo));
        // The isnan terms are needed because the C++ comparison is false for a NaN, which would
        // select x where the routine returns its second operand.
        ASSERT_TRUE(Same(Float(0x21ec0, {a, b}), (x < lo || std::isnan(x) || std::isnan(lo)) ? lo : x));
        ASSERT_TRUE(Same(Float(0x21e90, {a}), x * x));
        ASSERT_TRUE(Same(Float(0x21e40, {a}), (x < 0.25 || std::isnan(x)) ? -x : x));
    }
}

TEST_F(UtilitiesTest, WideStringFindAndCompare) {
    // Indexes run from 0 to 9, with XY at 3 and 7. A nonzero from_end asks for the last match, and
    // an empty pattern then gives 9, the last character's index, not the length 10.
    const uint32_t s = String(u"abcXYabXYz");
    struct {
        std::u16string_view pattern;
        uint32_t from_end;
        int32_t expected;
    } rows[] = {{u"XY", 0, 3}, {u"XY", 1, 7}, {u"", 0, 0}, {u"", 1, 9}, {u"xy", 0, -1}, {u"xy", 1, -1},
                {u"z", 1, 9}, {u"zq", 1, -1}, {u"abc", 1, 0}, {u"a", 1, 5}};
    for (auto& r : rows) {
        EXPECT_EQ(static_cast<int32_t>(CallThiscall(0x21f90, s, {Text(r.pattern), r.from_end})), r.expected)
            << std::string(r.pattern.begin(), r.pattern.end()) << " " << r.from_end;
    }
    // Two forms of empty text: no storage with count 0, and storage holding just the terminator
    // with count 1. Searching either from the end gives -1, as there is no last character.
    const uint32_t empty = String(u""), only_terminator = AllocData(12), data = Text(u"");
    WriteWords(only_terminator, {data, 1, 1});
    EXPECT_EQ(static_cast<int32_t>(CallThiscall(0x21f90, empty, {Text(u""), 1})), -1);
    EXPECT_EQ(static_cast<int32_t>(CallThiscall(0x21f90, only_terminator, {Text(u""), 1})), -1);
    EXPECT_EQ(static_cast<int32_t>(CallThiscall(0x21f90, empty, {Text(u""), 0})), 0);
    EXPECT_EQ(static_cast<int32_t>(CallThiscall(0x21f88, s, {Text(u"cY"), 0})), -1);
    EXPECT_EQ(static_cast<int32_t>(CallThiscall(0x21f88, s, {Text(u"cX"), 0})), 2);

    // A string emptied with its storage kept (count 0, old characters still there) is the
    // empty text too.
    const uint32_t emptied = String(u"abc");
    // Offset 4 is the first count word. The data address stays, so a search that trusted the
    // characters would find the "a" at index 0.
    WriteGuestU32(emptied + 4, 0);
    EXPECT_EQ(static_cast<int32_t>(CallThiscall(0x21f90, emptied, {Text(u"a"), 0})), -1);
    EXPECT_EQ(CallThiscall(0x21f40, emptied, {empty}), 1u);
    EXPECT_EQ(CallThiscall(0x21f40, empty, {only_terminator}), 1u);
    // The comparison ignores case, unlike the find above, where "xy" does not match "XY".
    EXPECT_EQ(CallThiscall(0x21f40, s, {String(u"ABCxyABxyZ")}), 1u);
    EXPECT_EQ(CallThiscall(0x21f40, s, {String(u"ABCxyABxy")}), 0u);
    EXPECT_EQ(CallThiscall(0x21f40, s, {empty}), 0u);
}

TEST_F(UtilitiesTest, CastToTheSize64ClassRegistersItOnce) {
    const uint32_t klass = MakeClass(0), derived = MakeClass(klass), other = MakeClass(0);
    std::vector<RecordedCall> registrations, links;
    // Stands in for the registration: it records the return address and the one argument, and
    // returns the class in eax. Only the return address is popped, which leaves the argument for
    // the caller to remove.
    Fake(0x3d6f0, [&](GuestContext* c) {
        registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
        c->eax = klass;
        c->esp += 4;
    });
    Fake(0x36710, Recorder(0, &links));
    // A null object gives 0 before the class is needed, so nothing is registered and the class
    // word stays 0.
    EXPECT_EQ(CallCdecl(0x21ee0, {0}), 0u);
    EXPECT_TRUE(registrations.empty());
    EXPECT_EQ(ReadGuestU32(0x3850c4), 0u);
    // The first object passes because its class derives from the registered one; the second has an
    // unrelated class and gives 0. Two casts with one registration show that the stored class is
    // reused.
    const uint32_t a = MakeObject(64, derived), b = MakeObject(64, other);
    EXPECT_EQ(CallCdecl(0x21ee0, {a}), a);
    EXPECT_EQ(CallCdecl(0x21ee0, {b}), 0u);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].args[0], 0x229908u);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(ReadGuestU32(0x3850c4), klass);
}

TEST_F(UtilitiesTest, StateIteratorStopsOnlyAtStateNodes) {
    const uint32_t state_class = MakeClass(0), derived_state = MakeClass(state_class), plain = MakeClass(0);
    // A class already stored here keeps the walk from registering one; the next test starts from 0
    // instead.
    WriteGuestU32(0x2f5a68, state_class);
    // Node A: fields plain, plain; slot 27 gives node B: fields plain, state. B's slot 27 gives 0.
    auto field = [&](uint32_t klass, uint32_t next) {
        uint32_t f = AllocData(60);
        WriteGuestU32(f + 36, klass);
        WriteGuestU32(f + 44, next);
        return f;
    };
    const uint32_t state = field(derived_state, 0), b_first = field(plain, state);
    const uint32_t a_first = field(plain, field(plain, 0));
    // Slot 27 is the last of 28 words, at byte offset 108.
    const uint32_t vtable_a = AllocData(28 * 4), vtable_b = AllocData(28 * 4);
    const uint32_t node_a = AllocData(60), node_b = AllocData(60);
    WriteGuestU32(node_a, vtable_a);
    WriteGuestU32(node_b, vtable_b);
    WriteGuestU32(node_a + 56, a_first);
    WriteGuestU32(node_b + 56, b_first);
    WriteGuestU32(vtable_a + 27 * 4, FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) { return node_b; })));
    WriteGuestU32(vtable_b + 27 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    const uint32_t it = AllocData(8);
    // The iterator is a pair of node and field. From a_first the walk passes both plain fields,
    // asks slot 27 for node B, loads its first field from +56 and stops at the second, whose class
    // derives from the state class.
    WriteWords(it, {node_a, a_first});
    CallThiscall(0x21da0, it);
    EXPECT_EQ(ReadGuestU32(it), node_b);
    EXPECT_EQ(ReadGuestU32(it + 4), state);
    CallThiscall(0x21da0, it);   // does not step past a state node
    EXPECT_EQ(ReadGuestU32(it + 4), state);
    // At the end no first field is read through the zero node (a word planted at 56 shows it).
    WriteGuestU32(it + 4, 0);
    // The word at address 56 is saved and put back around the call, since it belongs to guest
    // memory that the test did not allocate.
    const uint32_t low = ReadGuestU32(56);
    WriteGuestU32(56, 0x5EED0056);
    CallThiscall(0x21da0, it);
    WriteGuestU32(56, low);
    EXPECT_EQ(ReadGuestU32(it), 0u);
    EXPECT_EQ(ReadGuestU32(it + 4), 0u);
}

// The state-node class is registered with the package text, stored and linked on first
// use, and the walk then stops at a field of that class.
TEST_F(UtilitiesTest, StateIteratorRegistersTheStateNodeClassOnFirstUse) {
    const uint32_t state_class = MakeClass(0);
    // A zero class word forces the registration path.
    WriteGuestU32(0x2f5a68, 0);
    std::vector<RecordedCall> registrations, links;
    Fake(0x18e20, [&](GuestContext* c) {
        registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
        c->eax = state_class;
        c->esp += 4;
    });
    Fake(0x15010, [&](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(0x2f5a68), state_class);   // stored before the link
        links.push_back({ReadGuestU32(c->esp), {}});
        c->esp += 4;
    });
    const uint32_t field = AllocData(60), node = AllocData(60), it = AllocData(8);
    WriteGuestU32(field + 36, state_class);
    // The iterator already stands on a field of the state class, so both words must survive the
    // call. The second call finds the class stored and does not register again.
    WriteWords(it, {node, field});
    CallThiscall(0x21da0, it);
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{node, field}));
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].args[0], 0x229908u);
    EXPECT_EQ(links.size(), 1u);
    CallThiscall(0x21da0, it);
    EXPECT_EQ(registrations.size(), 1u);
}

}  // namespace
