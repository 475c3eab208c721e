// The natives file's owner, base and attachment natives, its named-entry forwarding, frame
// conversion and level sub-object natives, its colour arithmetic and its world line check,
// over recording fakes of everything they call and the guest runtime's own float-to-integer
// conversion.
#include <cmath>
#include <random>

#include "forwarding_natives_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs each native by its entry constant through RunNative with scripted parameters, then compares
// the calls that reached the recording fakes, the words left in guest memory and the result with
// expected values. A parameter is a list of words and, optionally, a variable address; an empty
// one stands for an omitted argument and so shows the native's default. The tests share the
// fixture's call log and step records, so a test that runs several cases clears the log between
// them or indexes into it. Each derived SetUp runs its base first, because it builds on the actor
// and level created there.
constexpr uint32_t kSetOwner = 0xed700, kSetBase = 0xed230, kObjectFloat = 0xed280, kIndexedFrame = 0xed740,
                   kAttach = 0xed870;
// These three update entries share one callee but differ in argument order, in the last argument,
// and in the flag handling around the call, so each has its own expectations below.
constexpr uint32_t kUpdateFlagged = 0xec8a0, kUpdate = 0xeca60, kUpdateExt = 0xecb80, kQuery = 0xeccc0,
                   kApply = 0xecd40, kApplyExt = 0xece30, kNamedText = 0xecf40;
constexpr uint32_t kByDerived = 0xee5e0, kByFrame = 0xee790, kSlot30 = 0xec3d0, kSlot31 = 0xed370;
constexpr uint32_t kColourScale = 0xf04c0, kFloatScale = 0xf0570, kColourAdd = 0xf0620, kColourSub = 0xf06a0;
constexpr uint32_t kWorldLineCheck = 0xf2880;

// Base for the tests in this file. It gives each test a fresh actor and level and fills the guest
// globals that the natives read directly, which no fake supplies.
class ForwardingNativesTest : public ForwardingNativesFixture {
protected:
    void SetUp() override {
        ForwardingNativesFixture::SetUp();
        step_return_span = 0xA0;
        actor = NewActor();
        level = NewLevel(actor);
        // Twelve different words, 0x1D000000 to 0x1D00000B, so a copy of the frame can be
        // recognised by content wherever a native puts it. The fakes treat them as opaque, so they
        // need not form a real frame.
        for (uint32_t i = 0; i < 12; ++i) WriteWords(0x2c51a8 + 4 * i, {0x1D000000u + i});  // the identity frame
        // The slot 30 test builds its factor with this same expression, so both round to the same
        // float and the products can be compared bit for bit. A change here has to be made there
        // too.
        WriteFloat(0x240334, 1.3710938f + 0.00001234f);                                     // the factor K
        // This value is exactly representable in single precision (175/1024), so the tests can
        // write the same literal and get the same bits as the guest constant.
        WriteFloat(0x22a038, -0.1708984375f);                                               // the reference constant
    }
    uint32_t actor = 0, level = 0;
};

// ---- owner, base, object float, indexed frame ----

TEST_F(ForwardingNativesTest, OwnerAndBaseGoThroughTheirSetters) {
    // The second argument of Recording is the number of stack words the callee takes: one for the
    // owner setter, two for the base setter, although the script gives each native a single value.
    Fake(0x6aa10, Recording("owner", 1));
    Fake(0x6aae0, Recording("base", 2));
    RunNative(kSetOwner, actor, {{{0x0A11CE}}});
    RunNative(kSetBase, actor, {{{0x0BA5E}}});
    ASSERT_EQ(Calls("owner").size(), 1u);
    EXPECT_EQ(Calls("owner")[0].self, actor);
    EXPECT_EQ(Calls("owner")[0].args, (std::vector<uint32_t>{0x0A11CE}));
    EXPECT_EQ(Calls("base")[0].self, actor);
    // The trailing 1 does not come from the script; the native adds it to the base setter's
    // arguments.
    EXPECT_EQ(Calls("base")[0].args, (std::vector<uint32_t>{0x0BA5E, 1}));
    EXPECT_EQ(steps[0].preset[0], 0u);
}

// Covers both branches: with an object the callee's st0 value becomes the result, without one the
// result is 0 and the callee is not reached.
TEST_F(ForwardingNativesTest, ObjectFloatIsTheObjectsCachedFloatOrZeroWithoutOne) {
    Fake(0x80510, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             calls.push_back({"float", c->ecx, 0, {}});
             // One third has no exact binary form, so its double and float values differ. The
             // expected bits therefore match only if the native rounds to single precision when it
             // stores the result.
             guest::FpuPush(c, 1.0 / 3.0);  // returned in st0, stored as single precision
             return 0u;
         }));
    const uint32_t object = AllocData(128);
    Run r = RunNative(kObjectFloat, actor, {{{object}}});
    EXPECT_EQ(Result(r), Bits(static_cast<float>(1.0 / 3.0)));
    ASSERT_EQ(Calls("float").size(), 1u);
    EXPECT_EQ(Calls("float")[0].self, object);
    // The omitted parameter leaves a null object. The call count below stays at 1 from the first
    // run, which shows that the native returned 0 without calling on null.
    r = RunNative(kObjectFloat, actor, {{}});
    EXPECT_EQ(Result(r), 0u);
    EXPECT_EQ(Calls("float").size(), 1u);
}

TEST_F(ForwardingNativesTest, IndexedFrameFillsNamedVariablesOrItsOwnLocals) {
    // The fake writes a differently tagged triple through each pointer, 0x1111.... through the
    // second argument and 0x2222.... through the third, so swapped out parameters would show in
    // the variables.
    Fake(0x7caf0, Recording("lookup", 3, [](GuestContext*, const std::vector<uint32_t>& a) {
             for (uint32_t i = 0; i < 3; ++i)
                 WriteGuestU32(a[1] + 4 * i, 0x11110000 + i), WriteGuestU32(a[2] + 4 * i, 0x22220000 + i);
             return 0x1DF0u;
         }));
    const uint32_t first = Variable(), second = Variable();
    // The first parameter is a plain index; the other two have no words but name a variable, so
    // the native should pass the variables' own addresses instead of copying results afterwards.
    Run r = RunNative(kIndexedFrame, actor, {{{7}}, {{}, first}, {{}, second}});
    EXPECT_EQ(Result(r), 0x1DF0u);
    EXPECT_EQ(Calls("lookup")[0].args, (std::vector<uint32_t>{7, first, second}));
    EXPECT_EQ(ReadWords(second, 3), (std::vector<uint32_t>{0x22220000, 0x22220001, 0x22220002}));
    // Expressions that are not variables: the lookup gets the native's own locals.
    calls.clear();
    const uint32_t stale = Variable();
    // Leaves an old variable address in the property global, as an earlier expression would. The
    // expressions that follow set no variable, so a native that did not reset the global before
    // each step would hand this stale address to the lookup.
    WriteWords(kProperty, {stale});
    RunNative(kIndexedFrame, actor, {{{8}}, {}, {}});
    const auto seen = Calls("lookup");
    ASSERT_EQ(seen.size(), 1u);
    // The steps record where each parameter's expression was told to write, so equality here
    // proves that the lookup got those same locals. The stale variable must keep its initial
    // 0x7A7A.... words.
    EXPECT_EQ(seen[0].args[1], steps[1].destination);
    EXPECT_EQ(seen[0].args[2], steps[2].destination);
    EXPECT_EQ(ReadWords(stale, 3), (std::vector<uint32_t>{0x7A7A0000, 0x7A7A0001, 0x7A7A0002}));
}

// ---- attachment ----

class AttachTest : public ForwardingNativesTest {
protected:
    // Builds a pair of actors for which attachment succeeds. The fakes for the frame operations
    // hand back fixed values, so what is tested is the order of the operations, their operands and
    // the choice that follows.
    void SetUp() override {
        ForwardingNativesTest::SetUp();
        other = NewActor();
        own_record = AllocData(64);
        other_record = AllocData(64);
        // The actor's record hangs off +784 and the other actor's off +788, each with its count at
        // +44. The counts differ, 3 and 5, so the number of candidates tried shows whose count the
        // loop uses.
        WriteWords(actor + 784, {own_record});
        WriteWords(other + 788, {other_record});
        WriteWords(own_record + 44, {3});
        WriteWords(other_record + 44, {5});
        // One common factor at +824 and three more from +828. They are inexact in binary, so a
        // product taken in another order or rounded at another point is likely to give different
        // bits.
        WriteFloat(other + 824, 1.7182818f);
        WriteFloat(other + 828, 0.3333333f), WriteFloat(other + 832, -2.7182817f), WriteFloat(other + 836, 5.1234567f);
        WriteFloat(other + 620, 100.12345f), WriteFloat(other + 624, -7.654321f), WriteFloat(other + 628, 33.333332f);
        WriteFloat(other + 840, 0.1f), WriteFloat(other + 844, 0.7f), WriteFloat(other + 848, -1.1f);
        // Small whole numbers keep the distance arithmetic exact, so the expected square sum can
        // be worked out by hand.
        WriteFloat(actor + 620, 3.0f), WriteFloat(actor + 624, 4.0f), WriteFloat(actor + 628, 12.0f);
        // Marker values in the two fields that attachment changes. A run that attaches must
        // replace both, and a run that stops early must leave both as they are.
        WriteWords(actor + 404, {0x404404});
        WriteBytes(actor + 409, "\x77", 1);
        FakeMany({
            {0x51f50, Recording("subtract", 2,
                                [](GuestContext*, const std::vector<uint32_t>& a) {
                                    // Fills the caller's output frame and returns its address,
                                    // which the native passes on as the object of the scale call.
                                    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(a[0] + 4 * i, 0x6000 + i);
                                    return a[0];
                                })},
            {0x520a0, Recording("scale", 2, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; })},
            {0x1c280, RecordingCdecl("transform", 3,
                                     [](GuestContext*, const std::vector<uint32_t>& a) {
                                         // The transformed origin is (1, 2, -3) for every
                                         // candidate. All candidates are thus equally far from the
                                         // actor, and the test can expect the first index, 0, to
                                         // be kept.
                                         WriteGuestU32(a[2], Bits(1.0f)), WriteGuestU32(a[2] + 4, Bits(2.0f)),
                                             WriteGuestU32(a[2] + 8, Bits(-3.0f));
                                         return 0u;
                                     })},
            {0x134a0, RecordingCdecl("sqrt", 1,
                                     [](GuestContext* c, const std::vector<uint32_t>& a) {
                                         // Returns the root in st0 at double precision. The
                                         // argument arrives as single precision bits, so the
                                         // recorded word is the already rounded square sum.
                                         guest::FpuPush(c, std::sqrt(static_cast<double>(Float(a[0]))));
                                         return 0u;
                                     })},
            {0xd2a30, Recording("mode", 2)},
        });
    }
    uint32_t other = 0, own_record = 0, other_record = 0;
};

// Follows one successful attachment from the two fields it changes back through the frame it
// builds and the distance it measures.
TEST_F(AttachTest, AttachesInModeFourteenToIndexZeroThroughTheFrameOfA) {
    RunNative(kAttach, actor, {{{other}}});
    ASSERT_EQ(Calls("mode").size(), 1u);
    // Mode 14 with candidate index 0: the three equal distances must not make a later candidate
    // replace the first.
    EXPECT_EQ(Calls("mode")[0].args, (std::vector<uint32_t>{14, 0}));
    EXPECT_EQ(ReadGuestU32(actor + 404), other);
    EXPECT_EQ(ReadGuestU8(actor + 409), 0u);
    // G from the identity frame less V2, F from G scaled by V1.
    const auto subtract = Calls("subtract"), scale = Calls("scale");
    ASSERT_EQ(subtract.size(), 1u);
    EXPECT_EQ(subtract[0].self, 0x2c51a8u);
    const float s = 1.7182818f;
    // The vector subtracted is the other actor's location plus its offset, component by component:
    // the words at +620 to +628 added to those at +840 to +848.
    EXPECT_EQ(ReadWords(subtract[0].args[1], 3),
              (std::vector<uint32_t>{Bits(100.12345f + 0.1f), Bits(-7.654321f + 0.7f), Bits(33.333332f + -1.1f)}));
    ASSERT_EQ(scale.size(), 1u);
    // The scale call works on the frame that the subtraction wrote, so the two operations are
    // chained and not both started from the identity frame.
    EXPECT_EQ(scale[0].self, subtract[0].args[0]);
    // Each factor is the common one times its own, and the first is negated as well. The negation
    // is applied to the product, which the bit comparison pins down together with the order of the
    // other two.
    EXPECT_EQ(ReadWords(scale[0].args[1], 3),
              (std::vector<uint32_t>{Bits(-(s * 0.3333333f)), Bits(s * -2.7182817f), Bits(s * 5.1234567f)}));
    // The record's shear rate and axis after the factors: none.
    EXPECT_EQ(ReadWords(scale[0].args[1] + 12, 2), (std::vector<uint32_t>{0, 0}));
    // One transform of the origin by F and one root per candidate of the actor's own record.
    const auto transform = Calls("transform"), sqrt = Calls("sqrt");
    // Three, the actor's own count, and not the other actor's five. The root count matches, so
    // each candidate is transformed and measured once.
    ASSERT_EQ(transform.size(), 3u);
    ASSERT_EQ(sqrt.size(), 3u);
    for (const Seen& t : transform) {
        EXPECT_EQ(t.args[0], scale[0].args[0]);
        EXPECT_EQ(ReadWords(t.args[1], 3), (std::vector<uint32_t>{0, 0, 0}));
    }
    // (3 - 1)^2 + (4 - 2)^2 + (12 + 3)^2, summed z, y, x.
    EXPECT_EQ(sqrt[0].args[0], Bits(static_cast<float>((225.0 + 4.0) + 4.0)));
}

// Breaks one condition at a time and checks that neither field changes. Each step restores what
// the previous one broke, so the order of the writes below matters.
TEST_F(AttachTest, NothingHappensWithoutCandidatesOrWithoutA) {
    // The frame is built only once A passes its tests (the actor's own count is tested by
    // the candidate loop alone).
    const auto unchanged = [&](const char* why, bool built = false) {
        EXPECT_TRUE(Calls("mode").empty()) << why;
        EXPECT_EQ(Calls("subtract").size(), built ? 1u : 0u) << why;
        calls.clear();
        EXPECT_EQ(ReadGuestU32(actor + 404), 0x404404u) << why;
        EXPECT_EQ(ReadGuestU8(actor + 409), 0x77u) << why;
    };
    // With a count of 0 the candidate loop has nothing to choose, but the frame has already been
    // built by then; this is the one case here that passes true.
    WriteWords(own_record + 44, {0});
    RunNative(kAttach, actor, {{{other}}});
    unchanged("own count 0", true);
    WriteWords(own_record + 44, {3});
    RunNative(kAttach, actor, {{}});
    unchanged("null A");
    WriteWords(other_record + 44, {0});
    RunNative(kAttach, actor, {{{other}}});
    unchanged("A's count 0");
    WriteWords(other_record + 44, {5}), WriteWords(other + 788, {0});
    RunNative(kAttach, actor, {{{other}}});
    unchanged("A without +788");
    // A missing +784 record stops the native before the frame is built, unlike a +784 record that
    // is present with a count of 0.
    WriteWords(other + 788, {other_record}), WriteWords(actor + 784, {0});
    RunNative(kAttach, actor, {{{other}}});
    unchanged("actor without +784");
}

// ---- named entries ----

TEST_F(ForwardingNativesTest, NamedNativesPassDefaultsAndTheirArgumentOrders) {
    const uint32_t one = Bits(1.0f), minus_one = Bits(-1.0f);
    Fake(0x51220, Recording("update", 8, [](GuestContext*, const std::vector<uint32_t>&) { return 0xABCDu; }));
    Fake(0x50dc0, Recording("apply", 8));
    Fake(0x51930, Recording("query", 2, [](GuestContext*, const std::vector<uint32_t>&) { return 0x9E77u; }));
    Fake(0x50b40, Recording("text", 4));
    struct Case {
        uint32_t entry;
        std::vector<Param> params;
        const char* callee;
        std::vector<uint32_t> args;
        uint32_t result;
    };
    // Each entry gets a row with nearly everything omitted, which shows the defaults, and a row
    // with a distinct number per parameter, which shows where each one goes. For kUpdateExt
    // parameters 1 to 7 arrive as 1, 2, 3, 5, 6, 7, 4: the fourth moves behind the others. Wide
    // values such as 0x1206 arriving as 6 show that just the low byte of that parameter is passed.
    // The final 0 or 1 tells the plain update and apply entries from their extended ones.
    const Case cases[] = {
        {kUpdate, {{{0x4E}}, {}, {}, {}, {}, {}}, "update", {0x4E, one, minus_one, 0, minus_one, 1, 0, 0}, 0xABCD},
        {kUpdate, {{{1}}, {{2}}, {{3}}, {{4}}, {{5}}, {{0x1206}}}, "update", {1, 2, 3, 4, 5, 6, 0, 0}, 0xABCD},
        {kUpdateExt,
         {{{0x4E}}, {}, {}, {}, {}, {}, {}},
         "update",
         {0x4E, one, minus_one, 0, minus_one, 1, 0, 1},
         0xABCD},
        {kUpdateExt, {{{1}}, {{2}}, {{3}}, {{4}}, {{5}}, {{6}}, {{0x307}}}, "update", {1, 2, 3, 5, 6, 7, 4, 1}, 0xABCD},
        {kQuery, {{{0x4E}}, {}}, "query", {0x4E, 0}, 0x9E77},
        {kQuery, {{{1}}, {{2}}}, "query", {1, 2}, 0x9E77},
        {kApply, {{{0x4E}}, {}, {}, {}, {}}, "apply", {0x4E, minus_one, 1, 0, one, minus_one, 0, 0}, 0xFEEDFACE},
        {kApply, {{{1}}, {{2}}, {{0x503}}, {{4}}, {{5}}}, "apply", {1, 2, 3, 0, 4, 5, 0, 0}, 0xFEEDFACE},
        {kApplyExt, {{{0x4E}}, {}, {}, {}, {}, {}}, "apply", {0x4E, minus_one, 1, 0, one, minus_one, 0, 1}, 0xFEEDFACE},
        {kApplyExt, {{{1}}, {{2}}, {{3}}, {{4}}, {{5}}, {{6}}}, "apply", {1, 2, 3, 0, 4, 5, 6, 1}, 0xFEEDFACE},
        {kNamedText, {{{0x4E}}, {}, {}}, "text", {0x4E, 0, 0, 1}, 0xFEEDFACE},
        {kNamedText, {{{1}}, {{2}}, {{0x603}}}, "text", {1, 2, 0, 3}, 0xFEEDFACE},
    };
    // The log is cleared per row because rows share callees. The single-call assertion also has to
    // hold before element 0 is read.
    for (const Case& c : cases) {
        calls.clear();
        const Run r = RunNative(c.entry, actor, c.params);
        const auto seen = Calls(c.callee);
        ASSERT_EQ(seen.size(), 1u) << std::hex << c.entry;
        EXPECT_EQ(seen[0].self, actor);
        EXPECT_EQ(seen[0].args, c.args) << std::hex << c.entry;
        // The update and query rows expect the callee's own return value. The apply and text rows
        // expect 0xFEEDFACE, which their fakes are not told to return.
        EXPECT_EQ(Result(r), c.result) << std::hex << c.entry;
    }
}

// Checks the order around the update call: bit 8 of the flags is down while the callee runs, and
// is set on the flags as the callee left them.
TEST_F(ForwardingNativesTest, FlaggedUpdateSetsBitEightAndTheCountByBitFour) {
    uint32_t flags_during = 0;
    Fake(0x51220, Recording("update", 8, [&](GuestContext*, const std::vector<uint32_t>&) {
             // Captures the flags as they stand inside the call, which the final memory state
             // could not show because bit 8 is set again afterwards.
             flags_during = ReadGuestU32(actor + 40);
             WriteGuestU32(actor + 40, flags_during | 0x20000);  // the callee's own change is kept
             WriteGuestU32(actor + 132, 0xBAD);                  // the count was taken before
             return 0xABCDu;
         }));
    struct Case {
        uint32_t flags, want_flags, want_during, want_248, want_244;
    };
    // In the first row 0x10 gains the callee's 0x20000 and then bit 8, 0x100, giving 0x20110,
    // while +244 goes from 0x8000 to 0x8001. In the third row 0x110 drops to 0x10 for the call and
    // ends at the same 0x20110.
    const Case cases[] = {
        {0x10, 0x20110, 0x10, 0x1320, 0x8001},   // bit 4: the count and bit 0 of +244
        {0x00, 0x20100, 0x00, 0, 0x8000},        // no bit 4: +248 = 0
        {0x110, 0x20110, 0x10, 0x5A5A, 0x8000},  // bit 8 set: cleared around the call, +244/+248 kept
    };
    for (const Case& c : cases) {
        // All four fields are rewritten per case, because the previous run changed the flags and
        // the fake overwrote the count at +132.
        WriteWords(actor + 40, {c.flags});
        WriteWords(actor + 132, {0x1320});
        WriteWords(actor + 244, {0x8000});
        WriteWords(actor + 248, {0x5A5A});
        const Run r = RunNative(kUpdateFlagged, actor, {{{0x4E}}, {}, {}, {}, {}, {}});
        EXPECT_EQ(Result(r), 1u);
        EXPECT_EQ(flags_during, c.want_during) << std::hex << c.flags;
        EXPECT_EQ(ReadGuestU32(actor + 40), c.want_flags) << std::hex << c.flags;
        EXPECT_EQ(ReadGuestU32(actor + 248), c.want_248) << std::hex << c.flags;
        EXPECT_EQ(ReadGuestU32(actor + 244), c.want_244) << std::hex << c.flags;
    }
    // The defaults are those of the plain update entry, with the same final 0.
    EXPECT_EQ(Calls("update")[0].args, (std::vector<uint32_t>{0x4E, Bits(1.0f), Bits(-1.0f), 0, Bits(-1.0f), 1, 0, 0}));
}

// ---- frame conversion ----

TEST_F(ForwardingNativesTest, ConversionsRunInOrderThroughTheirFrames) {
    // Holds the frame's contents at the moment of the unrotate call, since the log keeps just
    // addresses and the local may be reused later.
    std::vector<std::vector<uint32_t>> unrotated;
    FakeMany({
        {0x51e70, Recording("derive", 1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; })},
        {0x1c280, RecordingCdecl("point", 3,
                                 [](GuestContext*, const std::vector<uint32_t>& a) {
                                     // Adding 0x100 here and 0x200 in the direction fake marks
                                     // which conversion a word went through: 0x7A7A0000 becomes
                                     // 0x7A7A0100 as a point and 0x7A7A0200 as a direction.
                                     for (uint32_t i = 0; i < 3; ++i)
                                         WriteGuestU32(a[2] + 4 * i, ReadGuestU32(a[1] + 4 * i) + 0x100);
                                     return 0u;
                                 })},
        {0x1c300, RecordingCdecl("direction", 3,
                                 [](GuestContext*, const std::vector<uint32_t>& a) {
                                     for (uint32_t i = 0; i < 3; ++i)
                                         WriteGuestU32(a[2] + 4 * i, ReadGuestU32(a[1] + 4 * i) + 0x200);
                                     return 0u;
                                 })},
        {0x1c7f0, Recording("unrotate", 1,
                            [&](GuestContext* c, const std::vector<uint32_t>&) {
                                unrotated.push_back(ReadWords(c->ecx, 12));
                                // Returns its own object, as the transform fake does, so the
                                // native can chain the calls on one frame; the checks on self
                                // below rely on this.
                                return c->ecx;
                            })},
        {0x1c3f0, Recording("transform", 1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; })},
        {0x2ef90, Recording("rotator", 1,
                            [](GuestContext*, const std::vector<uint32_t>& a) {
                                WriteGuestU32(a[0], 0x0E01), WriteGuestU32(a[0] + 4, 0x0E02),
                                    WriteGuestU32(a[0] + 8, 0x0E03);
                                return a[0];
                            })},
    });
    const std::vector<uint32_t> identity = ReadWords(0x2c51a8, 12);
    for (uint32_t entry : {kByFrame, kByDerived}) {
        calls.clear();
        unrotated.clear();
        // Fresh variables for each entry, because the first run has already converted the earlier
        // ones in place.
        const uint32_t p = Variable(), d = Variable(), r = Variable();
        RunNative(entry, actor, {{{}, p}, {{}, d}, {{}, r}});
        EXPECT_EQ(ReadWords(p, 3), (std::vector<uint32_t>{0x7A7A0100, 0x7A7A0101, 0x7A7A0102}));
        EXPECT_EQ(ReadWords(d, 3), (std::vector<uint32_t>{0x7A7A0200, 0x7A7A0201, 0x7A7A0202}));
        EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0x0E01, 0x0E02, 0x0E03}));
        std::vector<std::string> order;
        for (const Seen& s : calls) order.push_back(s.what);
        const auto derived = Calls("derive");
        uint32_t frame = actor + 1508;
        if (entry == kByDerived) {
            // The derivation is repeated before the point, the direction and the rotator steps,
            // not done once and kept.
            EXPECT_EQ(order, (std::vector<std::string>{"derive", "point", "derive", "direction", "derive", "unrotate",
                                                       "transform", "rotator"}));
            for (const Seen& s : derived) EXPECT_EQ(s.self, actor + 1508);
            // The address that the first derivation wrote to. The direction and transform calls
            // are expected to use this same address, so the later derivations refill one local.
            frame = derived[0].args[0];
        } else {
            EXPECT_EQ(order, (std::vector<std::string>{"point", "direction", "unrotate", "transform", "rotator"}));
        }
        EXPECT_EQ(Calls("point")[0].args[0], frame);
        EXPECT_EQ(Calls("point")[0].args[1], p);
        EXPECT_EQ(Calls("direction")[0].args[0], frame);
        // The rotator: a copy of the identity frame turned back by R, then moved by F.
        ASSERT_EQ(unrotated.size(), 1u);
        // The unrotate call must start from the identity frame's twelve words, unaffected by the
        // point and direction conversions before it.
        EXPECT_EQ(unrotated[0], identity);
        EXPECT_EQ(Calls("unrotate")[0].args[0], r);
        EXPECT_EQ(Calls("transform")[0].args[0], frame);
        // Unrotate, transform and rotator extraction all run on one object, so the result of each
        // step is the input of the next.
        EXPECT_EQ(Calls("transform")[0].self, Calls("unrotate")[0].self);
        EXPECT_EQ(Calls("rotator")[0].self, Calls("unrotate")[0].self);
    }
    // Expressions that are not variables: the script sees no change.
    const uint32_t stale = Variable();
    WriteWords(kProperty, {stale});
    RunNative(kByFrame, actor, {{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}});
    EXPECT_EQ(ReadWords(stale, 3), (std::vector<uint32_t>{0x7A7A0000, 0x7A7A0001, 0x7A7A0002}));
    // The conversion still runs, but on the native's local: 1, 2, 3 become 0x101, 0x102, 0x103
    // there, while the variable left in the property global keeps its words.
    EXPECT_EQ(ReadWords(steps[0].destination, 3), (std::vector<uint32_t>{0x101, 0x102, 0x103}));
}

// ---- the level's sub-objects ----

class LevelSubObjectTest : public ForwardingNativesTest {
protected:
    void SetUp() override {
        ForwardingNativesTest::SetUp();
        actor3428 = ClassUnder(0);   // a root class
        object296 = ClassUnder(0);
        // The natives find their classes through these two globals, so the records made here are
        // what the class tests compare against.
        WriteWords(0x448bc0, {actor3428});
        WriteWords(0x4483ac, {object296});
        // The actor's class is a child of the required one, not the class itself, so the test
        // passes only if the native walks up the parent links.
        WriteWords(actor + 36, {ClassUnder(actor3428)});
        player = AllocData(64);
        WriteWords(actor + 2480, {player});
        engine = AllocData(128);
        // The targets are reached through two links: level + 56 leads to the engine, whose +72 and
        // +64 hold the objects for slots 30 and 31.
        WriteWords(level + 56, {engine});
        target30 = AllocData(16), target31 = AllocData(16);
        // Each target has its own table, so a call made on the wrong object would not land in the
        // expected recording fake.
        WriteWords(target30, {NewVtable()}), WriteWords(target31, {NewVtable()});
        WriteWords(engine + 72, {target30}), WriteWords(engine + 64, {target31});
        SetSlot(target30, 30, RecordingAt("slot 30", 11));
        SetSlot(target31, 31, RecordingAt("slot 31", 9));
        // Reads is_player at the time of the call, so a test can change the answer without
        // installing the fake again.
        Fake(0x11c60, Recording("is a", 1, [this](GuestContext*, const std::vector<uint32_t>&) { return is_player; }));
        other = NewActor();
    }
    // Seven parameters that flatten to the eleven words slot 30 takes: three single words, two
    // vectors of three and two more words. The middle word of the second vector is left to the
    // caller because it has a special value.
    std::vector<Param> Slot30Params(uint32_t p5y) {
        return {{{other}}, {{0x222}}, {{0x333}}, {{0x44, 0x45, 0x46}}, {{Bits(2.7182817f), p5y, Bits(-9.876543f)}},
                {{0x666}}, {{0x777}}};
    }
    uint32_t actor3428 = 0, object296 = 0, player = 0, engine = 0, target30 = 0, target31 = 0, other = 0;
    uint32_t is_player = 1;
};

TEST_F(LevelSubObjectTest, Slot30ScalesXAndZAndReplacesAnUnsetY) {
    const float k = 1.3710938f + 0.00001234f;
    // The seven leading words are the same for both values of Y. The X component is already
    // multiplied by the factor, and the first vector passes unscaled.
    const std::vector<uint32_t> head{other, 0x222, 0x333, 0x44, 0x45, 0x46, Bits(2.7182817f * k)};
    // The reference constant and its negation. The first means unset and becomes 1600; the second
    // is an ordinary number and must arrive unscaled, so neither the magnitude alone nor a sign
    // test is enough.
    for (uint32_t y : {Bits(-0.1708984375f), Bits(0.1708984375f)}) {
        calls.clear();
        RunNative(kSlot30, actor, Slot30Params(y));
        const auto seen = Calls("slot 30");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].self, target30);
        std::vector<uint32_t> want = head;
        want.insert(want.end(), {y == Bits(-0.1708984375f) ? Bits(1600.0f) : y, Bits(-9.876543f * k), 0x666, 0x777});
        EXPECT_EQ(seen[0].args, want);
        // The class question is put to the object at +2480, not to the actor, with the class
        // record from the second global.
        EXPECT_EQ(Calls("is a")[0].self, player);
        EXPECT_EQ(Calls("is a")[0].args, (std::vector<uint32_t>{object296}));
    }
    // The words left out pass their presets, 0.
    calls.clear();
    RunNative(kSlot30, actor, {{{other}}, {}, {}, {{0x44, 0x45, 0x46}}, {{0, Bits(4.5f), 0}}, {}, {}});
    const auto seen = Calls("slot 30");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{other, 0, 0, 0x44, 0x45, 0x46, 0, Bits(4.5f), 0, 0, 0}));
}

// Each entry of the table breaks one condition, and none of these runs may reach the target.
TEST_F(LevelSubObjectTest, Slot30EndsOnEachFailedCondition) {
    const std::vector<std::pair<const char*, std::function<void()>>> breaks = {
        {"another class", [&] { WriteWords(actor + 36, {ClassUnder(ClassUnder(0))}); }},
        {"no +2480", [&] { WriteWords(actor + 2480, {0}); }},
        {"+2480 not an object296_a", [&] { is_player = 0; }},
        {"no target", [&] { WriteWords(engine + 72, {0}); }},
        {"p1 skipped", [&] { WriteBytes(other + 392, "\x01", 1); }},
    };
    const uint32_t actor_class = ReadGuestU32(actor + 36);
    const auto restore = [&] {
        calls.clear();
        WriteWords(actor + 36, {actor_class});
        WriteWords(actor + 2480, {player});
        is_player = 1;
        WriteWords(engine + 72, {target30});
        // Sets all the other bits of the byte, so a native that tested the whole byte for zero
        // instead of bit 0 would wrongly skip p1.
        WriteBytes(other + 392, "\xFE", 1);  // every bit but bit 0
    };
    restore();
    RunNative(kSlot30, actor, Slot30Params(Bits(4.5f)));
    // Control run: the call happens when nothing is broken, so the empty logs below are caused by
    // the broken condition alone.
    EXPECT_EQ(Calls("slot 30").size(), 1u) << "all conditions hold";
    for (const auto& [why, apply] : breaks) {
        // Restoring first undoes the previous break and clears the log; applying the new break
        // after it leaves exactly one condition failing.
        restore();
        apply();
        RunNative(kSlot30, actor, Slot30Params(Bits(4.5f)));
        EXPECT_TRUE(Calls("slot 30").empty()) << why;
    }
    restore();
    RunNative(kSlot30, actor, {{}, {}, {}, {{1, 2, 3}}, {{4, 5, 6}}, {}, {}});
    EXPECT_TRUE(Calls("slot 30").empty()) << "no p1";
}

TEST_F(LevelSubObjectTest, Slot31PassesItsDefaultsAndBytesZeroExtended) {
    // The first parameter is passed as a byte: 0xABCD12 arrives as 0x12 with the upper bits zero.
    // The omitted ones show defaults that are not all 0: 0xFFFF, 1.0 and 0xFFFFFFFF.
    RunNative(kSlot31, actor, {{{0xABCD12}}, {}, {}, {}, {}, {}, {}, {}, {}});
    RunNative(kSlot31, actor, {{{1}}, {{2}}, {{0x7703}}, {{4}}, {{5}}, {{6}}, {{7}}, {{8}}, {{9}}});
    const auto seen = Calls("slot 31");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].self, target31);
    EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{0x12, 0, 0, 0, 0xFFFF, Bits(1.0f), 0, 0, 0xFFFFFFFF}));
    EXPECT_EQ(seen[1].args, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Without a target the native must return quietly, so the total stays at the two calls already
    // recorded.
    WriteWords(engine + 64, {0});
    RunNative(kSlot31, actor, {{{1}}, {}, {}, {}, {}, {}, {}, {}, {}});
    EXPECT_EQ(Calls("slot 31").size(), 2u);
}

// ---- colours ----

// The scaling: each of bytes 2, 1, 0 times the factor at double precision, truncated toward
// zero into 64 bits (0 out of range), its low 8 bits kept; byte 3 as it was.
uint32_t ScaleModel(uint32_t colour, float factor) {
    uint32_t out = colour & 0xFF000000;
    for (uint32_t b = 0; b < 3; ++b) {
        // A byte and a float are both exact as doubles, and their product of at most 32
        // significant bits is too, so truncation is the one step that loses anything.
        const double v = std::trunc(static_cast<double>((colour >> (8 * b)) & 0xFF) * static_cast<double>(factor));
        // The range is tested before the cast because converting an out-of-range double to int64_t
        // is undefined in C++. The lower bound is itself representable and allowed, the upper one
        // is not; a NaN fails both comparisons and gives 0.
        const uint64_t t = (v >= -9223372036854775808.0 && v < 9223372036854775808.0)
                               ? static_cast<uint64_t>(static_cast<int64_t>(v))
                               : 0;
        // Keeping the low 8 bits makes the value wrap and not clamp: 400 becomes 144, and -1
        // becomes 255.
        out |= static_cast<uint32_t>(t & 0xFF) << (8 * b);
    }
    return out;
}
uint32_t Colour(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    // The casts widen each byte before shifting. Without them a byte would be promoted to int, and
    // a b3 of 0x80 or more would shift into the sign bit.
    return b0 | static_cast<uint32_t>(b1) << 8 | static_cast<uint32_t>(b2) << 16 | static_cast<uint32_t>(b3) << 24;
}

TEST_F(ForwardingNativesTest, ColourScalingTruncatesAndWrapsInBothOrders) {
    struct Case {
        uint32_t colour;
        float factor;
        uint32_t want;
    };
    // Worked by hand: 200 * 2 = 400, which wraps to 144; 255 * 0.5 = 127.5, cut to 127; 2 * -1 =
    // -2, which wraps to 254; and 9 * 3e30 does not fit in 64 bits and gives 0. The fourth byte is
    // unchanged in every row.
    const Case cases[] = {
        {Colour(200, 100, 50, 7), 2.0f, Colour(144, 200, 100, 7)},
        {Colour(255, 3, 1, 0xEE), 0.5f, Colour(127, 1, 0, 0xEE)},
        {Colour(1, 0, 2, 0x42), -1.0f, Colour(255, 0, 254, 0x42)},
        {Colour(9, 8, 7, 6), 3e30f, Colour(0, 0, 0, 6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Result(RunNative(kColourScale, actor, {{{c.colour}}, {{Bits(c.factor)}}})), c.want);
        EXPECT_EQ(Result(RunNative(kFloatScale, actor, {{{Bits(c.factor)}}, {{c.colour}}})), c.want);
        // Checks the model against the same hand-worked rows, since the random part below trusts
        // it as the reference.
        EXPECT_EQ(ScaleModel(c.colour, c.factor), c.want);
    }
    std::mt19937 rng(204);
    std::uniform_real_distribution<float> factors(-300.0f, 300.0f);
    for (int i = 0; i < 1500; ++i) {
        const uint32_t colour = rng();
        // Every third factor reaches up to about 3e19 in size, beyond the 64-bit limit of about
        // 9.2e18, so both sides of the range test occur. The others stay within about 3.1, where
        // truncation and wrapping matter.
        const float factor = i % 3 == 0 ? factors(rng) * 1e17f : factors(rng) / 97.0f;
        // Alternating by 2 while the factor size goes by 3 gives both entries both sizes of
        // factor. The parameters are swapped to match the entry.
        const uint32_t entry = i % 2 == 0 ? kColourScale : kFloatScale;
        const std::vector<Param> params = entry == kColourScale ? std::vector<Param>{{{colour}}, {{Bits(factor)}}}
                                                                : std::vector<Param>{{{Bits(factor)}}, {{colour}}};
        ASSERT_EQ(Result(RunNative(entry, actor, params)), ScaleModel(colour, factor))
            << std::hex << colour << " " << factor;
    }
    // An omitted factor is 0.
    EXPECT_EQ(Result(RunNative(kColourScale, actor, {{{Colour(9, 8, 7, 6)}}, {}})), Colour(0, 0, 0, 6));
}

TEST_F(ForwardingNativesTest, ColourAddAndSubtractWrapEachByteAndKeepAsFourthByte) {
    // 250 + 10 = 260 wraps to 4 without carrying into the next byte, which is 10 + 10 = 20. The
    // fourth byte is the first colour's 9, not a sum.
    EXPECT_EQ(Result(RunNative(kColourAdd, actor, {{{Colour(250, 10, 0, 9)}}, {{Colour(10, 10, 0, 200)}}})),
              Colour(4, 20, 0, 9));
    // 5 - 10 wraps to 251 without borrowing from the next byte, which stays 0.
    EXPECT_EQ(Result(RunNative(kColourSub, actor, {{{Colour(5, 0, 0, 1)}}, {{Colour(10, 0, 0, 2)}}})),
              Colour(251, 0, 0, 1));
    std::mt19937 rng(2040);
    for (int i = 0; i < 500; ++i) {
        const uint32_t a = rng(), b = rng();
        uint32_t sum = a & 0xFF000000, difference = a & 0xFF000000;
        // Stops before bit 24, so the fourth byte keeps the value taken from a. The shifted words
        // still contain higher bytes, but a sum or difference carries upward only, so the mask
        // leaves the correct byte.
        for (uint32_t k = 0; k < 24; k += 8) {
            sum |= (((a >> k) + (b >> k)) & 0xFF) << k;
            difference |= (((a >> k) - (b >> k)) & 0xFF) << k;
        }
        ASSERT_EQ(Result(RunNative(kColourAdd, actor, {{{a}}, {{b}}})), sum);
        ASSERT_EQ(Result(RunNative(kColourSub, actor, {{{a}}, {{b}}})), difference);
    }
}

// ---- the world line check ----

TEST_F(ForwardingNativesTest, WorldLineCheckPassesTheWorldActorAndFlagsFour) {
    constexpr uint32_t kWorld = 0x3040506;
    std::vector<uint32_t> record_seen;
    uint32_t hit = 1;
    Fake(0x5bb00, Recording("world", 0, [](GuestContext*, const std::vector<uint32_t>&) { return kWorld; }));
    // Copies the record as the native prepared it before overwriting the six words from +8, which
    // the native should hand to the script as location and normal.
    SetSlot(level, 49, RecordingAt("check", 12, [&](GuestContext*, const std::vector<uint32_t>& a) {
                record_seen = ReadWords(a[0], 11);
                for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(a[0] + 8 + 4 * i, 0xC0DE0000 + i);
                // Read through a reference, so the second half of the test can turn the hit into a
                // miss without a new fake.
                return hit;
            }));
    // The actor's location serves as the line's start when the script omits it; the raw words
    // 0x620 to 0x628 make it easy to spot in the arguments.
    WriteWords(actor + 620, {0x620, 0x624, 0x628});
    WriteWords(actor + 996, {1});
    const uint32_t location = Variable(), normal = Variable();
    Run r = RunNative(kWorldLineCheck, actor, {{{}, location}, {{}, normal}, {{0xE1, 0xE2, 0xE3}}, {}, {}, {}});
    EXPECT_EQ(steps[4].preset[0], 1u);
    auto seen = Calls("check");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].self, level);
    EXPECT_EQ(Calls("world")[0].self, level);
    // The first argument is the address of the record in the native's own frame, so it is left out
    // and the record's contents are checked separately.
    EXPECT_EQ(std::vector<uint32_t>(seen[0].args.begin() + 1, seen[0].args.end()),
              (std::vector<uint32_t>{0xE1, 0xE2, 0xE3, 0x620, 0x624, 0x628, 0, 0, 0, kWorld, 4}));
    // All words of the record start at 0 except the last, at +40, which starts as 0xFFFFFFFF.
    EXPECT_EQ(record_seen, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}));
    // On a hit the result is the calling actor. It cannot come from the record, whose word at +4
    // was 0 and is not written by the fake.
    EXPECT_EQ(Result(r), actor);
    EXPECT_EQ(ReadWords(location, 3), (std::vector<uint32_t>{0xC0DE0000, 0xC0DE0001, 0xC0DE0002}));
    EXPECT_EQ(ReadWords(normal, 3), (std::vector<uint32_t>{0xC0DE0003, 0xC0DE0004, 0xC0DE0005}));
    // A miss: a null result and the script's vectors untouched; the fifth parameter changes nothing.
    calls.clear();
    // The fake still writes the record on a miss, so the unchanged variables below prove that the
    // native copies by the return value and not by the record's contents.
    hit = 0;
    const uint32_t location2 = Variable(), normal2 = Variable();
    r = RunNative(kWorldLineCheck, actor,
                  {{{}, location2}, {{}, normal2}, {{1, 2, 3}}, {{4, 5, 6}}, {{0x55}}, {{7, 8, 9}}});
    EXPECT_EQ(Result(r), 0u);
    EXPECT_EQ(ReadWords(location2, 3), (std::vector<uint32_t>{0x7A7A0000, 0x7A7A0001, 0x7A7A0002}));
    EXPECT_EQ(ReadWords(normal2, 3), (std::vector<uint32_t>{0x7A7A0000, 0x7A7A0001, 0x7A7A0002}));
    seen = Calls("check");
    EXPECT_EQ(std::vector<uint32_t>(seen[0].args.begin() + 1, seen[0].args.end()),
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, kWorld, 4}));
}

}  // namespace TW_TEST_FILE_ID
