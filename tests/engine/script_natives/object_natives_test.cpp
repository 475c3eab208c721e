// Object construction, configuration and state natives, and the class and object
// operations, over script frames whose operands are leaf handlers.
#include <gtest/gtest.h>

#include "engine/script_interpreter/script_fixture.h"
#include "runtime/kit/kit.h"

namespace {

// Runs guest natives by address over small script frames and checks what each one writes, how far
// it moves the frame's code pointer and which routines it calls. Operand opcodes are bound to leaf
// handlers in the guest native table, the native runs through Run, and fakes standing in for the
// engine routines record their arguments in constructs, saves or lists local to a test. These
// lists and the logs grow across runs, so a test clears them or counts on from the earlier total.
// Later tests enter natives in mid-body on a hand-built stack, or raise exceptions below them to
// check the guards.
constexpr uint32_t kConstruct = 0x21840, kRandomRange = 0x21940, kSaveConfig = 0x219b0, kResetConfig = 0x21a40,
                   kStateHasName = 0x21ad0, kCurrentState = 0x21b40, kClassNamed = 0x21b90, kClassCast = 0x22aa0,
                   kDerives = 0x23320, kSaveClassConfig = 0x23520, kEnumName = 0x235e0, kCallByName = 0x236d0;
constexpr uint32_t kMetaclassGlobal = 0x2f5a6c, kNameTable = 0x381030;
// Where a native skips this byte, the code pointer checks count it: two operands and the end byte
// move the pointer by 3.
constexpr uint8_t kEnd = 0x16;

class ObjectNativesTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        // Name lookups go through a table of 64 pointers to 16-byte records, so a name index used
        // in a test must stay below 64. Warnings are expected to point 12 bytes into a record.
        names = AllocData(4 * 64);
        WriteGuestU32(kNameTable, names);
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t e = AllocData(16);
            WriteGuestU32(names + 4 * i, e);
        }
        // The six arguments are kept whole and the return value is a fixed marker, which lets a
        // test see that the native hands back exactly what this routine returned.
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 constructs.push_back(a);
                 return 0x0b1e0000u;
             }));
        Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7a45e000u; }));
        // The object arrives in ecx rather than on the stack, so it is stored in front of the two
        // stack arguments.
        Fake(0x3f700, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 saves.push_back({c->ecx, a[0], a[1]});
                 return 0u;
             }));
        // The routine's own address is stored as a tag, because this fake shares the list with the
        // save above and a test can then check both calls and their order at once.
        Fake(0x3e030, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 saves.push_back({0x3e030, a[0]});
                 return 0u;
             }));
    }
    // The opcode `op` evaluates to `value` (32 bits).
    uint8_t Operand(uint8_t op, uint32_t value) {
        // The binding lasts until the opcode is bound again, so operands of one frame need
        // different opcodes, and a frame must run before one of its opcodes gets a new value.
        WriteGuestU32(kNativeTable + 4 * op, LeafWriting(value, 4));
        return op;
    }
    uint32_t Run(uint32_t handler, uint32_t self, uint32_t frame) {
        // The result word starts with a filler pattern, so a native that writes no result makes
        // this return 0xCCCCCCCC.
        result = AllocData(16);
        WriteGuestU32(result, 0xCCCCCCCC);
        CallThiscall(handler, self, {frame, result});
        return ReadGuestU32(result);
    }
    uint32_t names = 0, result = 0;
    std::vector<std::vector<uint32_t>> constructs, saves;
};

TEST_F(ObjectNativesTest, ConstructObjectFlagsAndOuter) {
    uint32_t o = MakeObject();
    // The word at +4 is the object-table index; any value but 0xFFFFFFFF lets the object itself
    // serve as the default outer.
    WriteGuestU32(o + 4, 7);
    struct Row { uint32_t flags, accepted; bool warns; };
    // The accepted bits are flags & 0x704005, and a warning comes when a bit outside that mask was
    // set. 0x8 leaves 0 and warns, while 0x704005 passes whole and stays silent.
    for (Row r : {Row{0x704005, 0x704005, false}, Row{0x8, 0, true}, Row{0xFFFFFFFF, 0x704005, true}}) {
        constructs.clear();
        log_lines.clear();
        uint32_t f = MakeFrame({Operand(0xA1, 0x0e100), Operand(0xA2, 0x5e), Operand(0xA3, r.flags), Operand(0xA4, 0xc1a5)},
                               o, 0);
        EXPECT_EQ(Run(kConstruct, o, f), 0x0b1e0000u);
        EXPECT_EQ(Code(f), CodeStart(f) + 4);   // no end byte skipped
        ASSERT_EQ(constructs.size(), 1u);
        // The operands come as outer, name, flags, class, but the class goes first in the call; a
        // 0 and the frame follow the masked flags.
        EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0xc1a5, 0x0e100, 0x5e, r.accepted, 0, f}));
        ASSERT_EQ(log_lines.size(), r.warns ? 1u : 0u);
        if (r.warns) {
            EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{f, 0x22f33c}));
        }
    }
    // An outer expression giving 0 places it in the transient package; so does an operand
    // that writes nothing while the object has no object-table index.
    constructs.clear();
    // Opcodes 0xA2 to 0xA4 still have the handlers bound in the last row above, so just the outer
    // changes here.
    uint32_t f = MakeFrame({Operand(0xA1, 0), 0xA2, 0xA3, 0xA4}, o, 0);
    Run(kConstruct, o, f);
    EXPECT_EQ(constructs.at(0)[1], 0x7a45e000u);
    // This handler pops its return address and two arguments, 12 bytes, without touching the
    // buffer, so the native's own default outer shows through.
    WriteGuestU32(kNativeTable + 4 * 0xA5, FakeAt([](GuestContext* c) { c->esp += 12; }));
    WriteGuestU32(o + 4, 0xFFFFFFFF);
    constructs.clear();
    Run(kConstruct, o, MakeFrame({0xA5, 0xA2, 0xA3, 0xA4}, o, 0));
    EXPECT_EQ(constructs.at(0)[1], 0x7a45e000u);
    // With a valid index the untouched default is the object itself, not the transient package.
    WriteGuestU32(o + 4, 3);
    constructs.clear();
    Run(kConstruct, o, MakeFrame({0xA5, 0xA2, 0xA3, 0xA4}, o, 0));
    EXPECT_EQ(constructs.at(0)[1], o);
}

TEST_F(ObjectNativesTest, RandomRangeAndConfiguration) {
    std::vector<std::pair<float, float>> draws;
    // The result goes back on the FPU stack and just the return address is popped, as the caller
    // removes the two floats.
    Fake(0x13510, [&](GuestContext* c) {
        float a = guest::ReadF32(c->esp + 4), b = guest::ReadF32(c->esp + 8);
        draws.push_back({a, b});
        guest::FpuPush(c, double(a) + (double(b) - a) * 0.375);
        c->esp += 4;
    });
    uint32_t o = MakeObject();
    // The first bound is above the second, which shows that the native passes them in operand
    // order without sorting. The fake then gives 1.25 - 8.75 * 0.375 = -2.03125.
    float a = 1.25f, b = -7.5f;
    uint32_t ab, bb;
    std::memcpy(&ab, &a, 4);
    std::memcpy(&bb, &b, 4);
    uint32_t f = MakeFrame({Operand(0xA1, ab), Operand(0xA2, bb), kEnd}, o, 0);
    uint32_t bits = Run(kRandomRange, o, f);
    float got;
    std::memcpy(&got, &bits, 4);
    EXPECT_EQ(got, static_cast<float>(1.25 + (-7.5 - 1.25) * 0.375));
    EXPECT_EQ(draws, (std::vector<std::pair<float, float>>{{a, b}}));
    EXPECT_EQ(Code(f), CodeStart(f) + 3);

    uint32_t k = MakeClass(0);
    // The reset acts on the class at +36 while the save acts on the object, so the two recorded
    // calls must carry different first values.
    WriteGuestU32(o + 36, k);
    f = MakeFrame({kEnd}, o, 0);
    EXPECT_EQ(Run(kSaveConfig, o, f), 0xCCCCCCCCu);
    EXPECT_EQ(Code(f), CodeStart(f) + 1);
    f = MakeFrame({kEnd}, o, 0);
    Run(kResetConfig, o, f);
    EXPECT_EQ(Code(f), CodeStart(f) + 1);
    EXPECT_EQ(saves, (std::vector<std::vector<uint32_t>>{{o, 0x4000, 0}, {0x3e030, k}}));
}

TEST_F(ObjectNativesTest, StateAndClassNames) {
    uint32_t o = MakeObject();
    // Each record links to the one given to MakeClass, so the chain runs leaf, mid, root, with the
    // names 13, 12, 11 at +32.
    uint32_t root = MakeClass(0), mid = MakeClass(root), leaf = MakeClass(mid);
    WriteGuestU32(root + 32, 11);
    WriteGuestU32(mid + 32, 12);
    WriteGuestU32(leaf + 32, 13);
    WriteGuestU32(o + 36, leaf);
    WriteGuestU32(o + 12, 0);
    // No state frame: 0 without the name mattering; the current state name 0.
    EXPECT_EQ(Run(kStateHasName, o, MakeFrame({Operand(0xA1, 0), kEnd}, o, 0)), 0u);
    EXPECT_EQ(Run(kCurrentState, o, MakeFrame({kEnd}, o, 0)), 0u);
    // The object points to its state frame at +12, and that frame to its current node at +24;
    // either link may be 0 and then gives the name 0.
    uint32_t sf = AllocData(40);
    WriteGuestU32(sf + 24, 0);
    WriteGuestU32(o + 12, sf);
    EXPECT_EQ(Run(kCurrentState, o, MakeFrame({kEnd}, o, 0)), 0u);   // a frame without a node
    WriteGuestU32(sf + 24, mid);
    EXPECT_EQ(Run(kCurrentState, o, MakeFrame({kEnd}, o, 0)), 12u);
    struct Row { uint32_t name, in_state, in_class; };
    // The state search starts at mid and the class search at leaf. Name 13 is therefore found in
    // the class chain alone, 11 and 12 in both, and 14 in neither.
    for (Row r : {Row{11, 1, 1}, Row{12, 1, 1}, Row{13, 0, 1}, Row{14, 0, 0}}) {
        uint32_t f = MakeFrame({Operand(0xA1, r.name), kEnd}, o, 0);
        EXPECT_EQ(Run(kStateHasName, o, f), r.in_state) << r.name;
        EXPECT_EQ(Code(f), CodeStart(f) + 2);
        EXPECT_EQ(Run(kClassNamed, o, MakeFrame({Operand(0xA1, r.name), kEnd}, o, 0)), r.in_class) << r.name;
    }
}

TEST_F(ObjectNativesTest, ClassCastAndDerivation) {
    uint32_t meta = MakeClass(0);
    WriteGuestU32(kMetaclassGlobal, meta);
    uint32_t base = MakeClass(0), t = MakeClass(base), sub = MakeClass(t), other = MakeClass(base);
    for (uint32_t c : {base, t, sub, other}) WriteGuestU32(c + 36, meta);
    // A test that followed the word at +40 without first checking that the operand is a class
    // could accept this object.
    uint32_t ordinary = MakeObject(64, sub);   // an object whose class derives from T
    WriteGuestU32(ordinary + 40, t);            // and whose word at +40 happens to be T
    uint32_t o = MakeObject();
    auto cast = [&](uint32_t target, uint32_t value) {
        // The four zero bytes reserve room for the target class, which is stored in the code
        // itself ahead of the operand. With the one-byte operand the native must advance by 5.
        uint32_t f = MakeFrame({0, 0, 0, 0, Operand(0xA1, value)}, o, 0);
        WriteGuestU32(CodeStart(f), target);
        uint32_t r = Run(kClassCast, o, f);
        EXPECT_EQ(Code(f), CodeStart(f) + 5);
        return r;
    };
    EXPECT_EQ(cast(t, t), t);
    EXPECT_EQ(cast(t, sub), sub);
    {   // the decode just before the handler runs into it
        uint32_t f = MakeFrame({0, 0, 0, 0, Operand(0xA1, sub)}, o, 0);
        WriteGuestU32(CodeStart(f), t);
        EXPECT_EQ(Run(0x22a94, o, f), sub);
        EXPECT_EQ(Code(f), CodeStart(f) + 5);
    }
    EXPECT_EQ(cast(t, base), 0u);
    EXPECT_EQ(cast(t, other), 0u);
    EXPECT_EQ(cast(t, ordinary), 0u);
    EXPECT_EQ(cast(t, 0), 0u);
    EXPECT_EQ(cast(0, sub), 0u);   // a target of 0 lies in no chain
    // With the metaclass word still 0, the metaclass is registered with the package text,
    // stored and linked before the test; a None operand needs none.
    WriteGuestU32(kMetaclassGlobal, 0);
    std::vector<uint32_t> registered;
    int linked = 0;
    Fake(0x18ee0, [&](GuestContext* c) {
        registered.push_back(ReadGuestU32(c->esp + 4));
        c->eax = meta;
        c->esp += 4;
    });
    // Checked inside the fake, because after the run it would be too late to tell whether the
    // global was stored before or after linking.
    Fake(0x194a0, [&](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(kMetaclassGlobal), meta);
        ++linked;
        c->esp += 4;
    });
    EXPECT_EQ(cast(t, 0), 0u);
    EXPECT_TRUE(registered.empty());
    // This cast registers the metaclass once and leaves it in the global, so the cast further down
    // runs without registering again.
    EXPECT_EQ(cast(t, sub), sub);
    EXPECT_EQ(registered, (std::vector<uint32_t>{0x229908}));
    EXPECT_EQ(linked, 1);
    // A class record of a class derived from the metaclass still counts as a class.
    uint32_t meta_sub = MakeClass(meta), odd = MakeClass(t);
    WriteGuestU32(odd + 36, meta_sub);
    EXPECT_EQ(cast(t, odd), odd);

    struct Row { uint32_t a, b, expected; };
    // A class derives from itself, and a child from its parent but not the reverse. A 0 on either
    // side gives 0, even when both are 0, and siblings such as other and t do not match.
    for (Row r : {Row{t, t, 1}, Row{sub, base, 1}, Row{base, sub, 0}, Row{t, 0, 0}, Row{0, t, 0}, Row{0, 0, 0},
                  Row{other, t, 0}}) {
        uint32_t f = MakeFrame({Operand(0xA1, r.a), Operand(0xA2, r.b), kEnd}, o, 0);
        EXPECT_EQ(Run(kDerives, o, f), r.expected);
        EXPECT_EQ(Code(f), CodeStart(f) + 3);
    }
}

TEST_F(ObjectNativesTest, SaveClassConfigAndEnumName) {
    uint32_t vt = AllocData(30 * 4);
    // The native gets the expected size from virtual slot 26 and compares it with the word at
    // +1244 of the class; the pointer at +1240 is what it saves.
    WriteGuestU32(vt + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2a0u; })));
    uint32_t k = AllocData(1280);
    WriteGuestU32(k, vt);
    WriteWords(k + 1240, {0xdef0, 0x2a0, 0x2a0});
    uint32_t o = MakeObject(64, k);
    Run(kSaveClassConfig, o, MakeFrame({kEnd}, o, 0));
    EXPECT_EQ(saves, (std::vector<std::vector<uint32_t>>{{0xdef0, 0x4000, 0}}));
    EXPECT_TRUE(asserts.empty());
    // 0x29c no longer equals the 0x2a0 from the virtual call, which is enough to trigger the
    // assertion.
    WriteGuestU32(k + 1244, 0x29c);
    Run(kSaveClassConfig, o, MakeFrame({kEnd}, o, 0));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
    EXPECT_EQ(saves.size(), 2u);   // the assertion returns and the save goes on

    uint32_t list = AllocData(64), data = AllocData(16);
    WriteWords(data, {0x501, 0x502, 0x503});
    // The entries' address is at +52 and their count at +56, so valid indices here are 0 to 2.
    WriteWords(list + 52, {data, 3});
    int casts = 0;
    Fake(0x21ee0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             ++casts;
             return a[0] == list ? list : 0u;
         }));
    struct Row { uint32_t e, index, expected; int casts; };
    // The cast runs once for the range check and again to read the entry. Index 3, index
    // 0xFFFFFFFF and an operand that fails the cast stop after the first and give 0.
    for (Row r : {Row{list, 0, 0x501, 2}, Row{list, 2, 0x503, 2}, Row{list, 3, 0, 1}, Row{list, 0xFFFFFFFF, 0, 1},
                  Row{o, 0, 0, 1}, Row{0, 1, 0, 1}}) {
        casts = 0;
        uint32_t f = MakeFrame({Operand(0xA1, r.e), Operand(0xA2, r.index), kEnd}, o, 0);
        EXPECT_EQ(Run(kEnumName, o, f), r.expected) << r.index;
        EXPECT_EQ(casts, r.casts);
        EXPECT_EQ(Code(f), CodeStart(f) + 3);
    }
}

TEST_F(ObjectNativesTest, CallFunctionByName) {
    std::vector<std::vector<uint32_t>> finds, events;
    // Just name 21 resolves, to a marker that the virtual call must then receive as its first
    // argument.
    Fake(0x37270, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             finds.push_back({c->ecx, a[0], a[1]});
             return a[0] == 21 ? 0xf0f0u : 0u;
         }));
    uint32_t vt = AllocData(8 * 4);
    WriteGuestU32(vt + 4 * 4, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      events.push_back({c->ecx, a[0], a[1], a[2]});
                      return 0x5e5eu;
                  })));
    uint32_t target = AllocData(64), o = MakeObject();
    WriteGuestU32(target, vt);
    // The target's own name index, which the warning for a missing function looks up.
    WriteGuestU32(target + 32, 33);
    uint32_t f = MakeFrame({Operand(0xA1, target), Operand(0xA2, 21), kEnd}, o, 0);
    EXPECT_EQ(Run(kCallByName, o, f), 0xCCCCCCCCu);
    EXPECT_EQ(finds, (std::vector<std::vector<uint32_t>>{{target, 21, 0}}));
    EXPECT_EQ(events, (std::vector<std::vector<uint32_t>>{{target, 0xf0f0, 0, 0}}));
    EXPECT_TRUE(log_lines.empty());
    EXPECT_EQ(Code(f), CodeStart(f) + 3);
    // Missing: the warning names the function and the object; nothing is called.
    std::vector<RecordedCall> warnings;
    // Records four arguments, since the warning carries two name texts after the frame and the
    // format.
    Fake(0x2f910, Recorder(4, &warnings));
    const uint32_t missing = MakeFrame({Operand(0xA1, target), Operand(0xA2, 22), kEnd}, o, 0);
    Run(kCallByName, o, missing);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].args[0], missing);   // warned on the frame
    EXPECT_EQ(warnings[0].args[1], 0x22f850u);
    EXPECT_EQ(warnings[0].args[2], ReadGuestU32(names + 4 * 22) + 12);
    EXPECT_EQ(warnings[0].args[3], ReadGuestU32(names + 4 * 33) + 12);
    // None: no look-up, the warning with name 0's text.
    finds.clear();
    Run(kCallByName, o, MakeFrame({Operand(0xA1, 0), Operand(0xA2, 21), kEnd}, o, 0));
    EXPECT_TRUE(finds.empty());
    // The one event is still that of the first successful call.
    EXPECT_EQ(events.size(), 1u);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].args[3], ReadGuestU32(names) + 12);
}

}  // namespace

namespace {

TEST_F(ObjectNativesTest, SecondaryEntries) {
    uint32_t o = MakeObject();
    // The flag warning of the constructor: operands in place, esi the frame, edi the object.
    uint32_t f = MakeFrame({kEnd}, o, 0);
    uint32_t r = AllocData(8);
    PrepareCall({f, r});
    // The stack is laid out as the body would have left it: saved registers first, then the four
    // operand values below them in the order outer, name, flags, class.
    ctx.esp -= 8;
    WriteWords(ctx.esp, {0xD1D1D1D1, 0x51515151});   // saved edi, esi
    ctx.esp -= 16;
    // In 0x4008 the bit 0x4000 is accepted and 0x8 is not, so the warning path runs and the
    // constructor gets 0x4000.
    WriteWords(ctx.esp, {0x0e100, 0x5e, 0x4008, 0xc1a5});
    ctx.esi = f;
    ctx.edi = o;
    LookupGuestFunction(0x218eb)(&ctx);
    EXPECT_EQ(ctx.esi, 0x51515151u);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{f, 0x22f33c}));
    EXPECT_EQ(constructs.at(0), (std::vector<uint32_t>{0xc1a5, 0x0e100, 0x5e, 0x4000, 0, f}));
    EXPECT_EQ(ReadGuestU32(r), 0x0b1e0000u);

    // The derivation test's tail that writes 1: the frame built with its two buffers.
    r = AllocData(8);
    PrepareCall({f, r});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5e5e5e5e);   // saved esi
    // Room for the two operand buffers, which the tail must release before it restores esi.
    ctx.esp -= 8;
    ctx.esi = f;
    LookupGuestFunction(0x23397)(&ctx);
    EXPECT_EQ(ReadGuestU32(r), 1u);
    EXPECT_EQ(ctx.esi, 0x5e5e5e5eu);

    // The random draw at its call: the two floats pushed over the two buffers.
    Fake(0x13510, [](GuestContext* c) {
        guest::FpuPush(c, double(guest::ReadF32(c->esp + 4)) * 2 + guest::ReadF32(c->esp + 8));
        c->esp += 4;
    });
    r = AllocData(8);
    PrepareCall({f, r});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5e5e5e5e);
    ctx.esp -= 8;
    ctx.esp -= 8;
    guest::WriteF32(ctx.esp, 1.5f);
    guest::WriteF32(ctx.esp + 4, 0.25f);
    LookupGuestFunction(0x21999)(&ctx);
    EXPECT_EQ(guest::ReadF32(r), 3.25f);
    EXPECT_EQ(ctx.esi, 0x5e5e5e5eu);
}

// An exception passing a guarded native adds its name; calling by name adds its script
// location after it (object, node, code offset then).
TEST_F(ObjectNativesTest, ExceptionsPassingTheGuardedNatives) {
    Fake(kHistoryAppend, Recorder(5, &history));
    // Turns the object in ecx into a distinct value, so the history shows which object was asked
    // for its name.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; }));
    // The exception is raised while the second operand is evaluated; the handler then pops its 12
    // bytes like any other leaf.
    WriteGuestU32(kNativeTable + 4 * 0xA9, FakeAt([this](GuestContext* c) {
                      PassHostGuards(c);
                      c->esp += 12;
                  }));
    Fake(0x21ee0, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t o = MakeObject(), node = AllocData(80);
    {   // saving the class configuration: an exception from the save
        const uint32_t vt = AllocData(30 * 4), k = AllocData(1280), self = MakeObject(64, k);
        WriteGuestU32(vt + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 8u; })));
        WriteGuestU32(k, vt);
        WriteWords(k + 1240, {0xdef0, 8, 8});
        // Takes the place of the recording save from SetUp and pops the return address and both
        // arguments itself.
        Fake(0x3f700, [this](GuestContext* c) {
            PassHostGuards(c);
            c->esp += 12;
        });
        Run(kSaveClassConfig, self, MakeFrame({kEnd}, self, 0));
        ExpectLines(history, {{0x229994, 0x22f7b4}});
        // The head of the exception list must be back at its end marker, which shows that the
        // native unlinked its guard.
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
    struct Row { uint32_t native, name; bool located; };
    for (Row r : {Row{kEnumName, 0x22f7f0, false}, Row{kCallByName, 0x22f81c, true}}) {
        history.clear();
        const uint32_t f = MakeFrame({Operand(0xA1, 0), 0xA9, kEnd}, o, 0);
        WriteGuestU32(f + 4, node);
        // The node's code is made to start 0x20 bytes before the frame's. Two opcodes have been
        // read when the exception comes, so the reported offset is 0x20 + 2 = 0x22.
        WriteGuestU32(node + 72, CodeStart(f) - 0x20);
        Run(r.native, o, f);
        if (r.located) {
            ExpectLines(history, {{0x229994, r.name}, {0x22f488, o ^ 0x0F000000, node ^ 0x0F000000, 0x22}});
        } else {
            ExpectLines(history, {{0x229994, r.name}});
        }
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
}

}  // namespace

// The configuration natives guard their calls: an error thrown below them adds their names.
TEST_F(ObjectNativesTest, ExceptionsPassingTheConfigurationNatives) {
    Fake(kHistoryAppend, Recorder(5, &history));
    Fake(0x3f700, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 0u;
         }));
    Fake(0x3e030, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 0u;
         }));
    const uint32_t o = MakeObject();
    // The reset native reads the class at +36, so the object needs one before either native runs.
    WriteGuestU32(o + 36, MakeClass(0));
    for (auto [native, name] : {std::pair{kSaveConfig, 0x22f374u}, std::pair{kResetConfig, 0x22f3a4u}}) {
        SCOPED_TRACE(native);
        history.clear();
        Run(native, o, MakeFrame({kEnd}, o, 0));
        ExpectLines(history, {{0x229994, name}});
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
}
