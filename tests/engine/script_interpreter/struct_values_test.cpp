// Structure values: field lookup by name text, property-wise comparison, member access
// and the equality opcodes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script_fixture.h"

namespace {

constexpr uint32_t kFindField = 0x238f0, kIdentical = 0x23c80, kMember = 0x23f80, kEqual = 0x24150,
                   kNotEqual = 0x24240;
enum : uint8_t { kOpA = 0xA1, kOpB = 0xA2 };

class StructValuesTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        names = AllocData(4 * 64);
        WriteGuestU32(0x381030, names);
        // The iterator over {structure, field}: stops on the first field (all are
        // properties here), moving to the super structure (kept at the test's +40) at the end.
        Fake(0x154d0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            uint32_t it = c->ecx;
            while (ReadGuestU32(it) != 0 && ReadGuestU32(it + 4) == 0) {
                uint32_t super = ReadGuestU32(ReadGuestU32(it) + 40);
                WriteGuestU32(it, super);
                WriteGuestU32(it + 4, super ? ReadGuestU32(super + 56) : 0);
            }
            return 0u;
        }));
        Fake(0x23840, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            casts.push_back(a[0]);
            return a[0];
        }));
        vtable = AllocData(40 * 4);
        WriteGuestU32(vtable + 28 * 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            compares.push_back({c->ecx, a[0], a[1]});
            return a[1] != 0 && ReadGuestU32(a[0]) == ReadGuestU32(a[1]) ? 1u : 0u;
        })));
        WriteGuestU32(vtable + 37 * 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            copies.push_back({c->ecx, a[0], a[1], 0});
            WriteGuestU32(a[0], ReadGuestU32(a[1]));
            return 0u;
        })));
        WriteGuestU32(vtable + 38 * 4, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            destroys.push_back({c->ecx, a[0]});
            return 0u;
        })));
    }
    uint32_t Name(uint32_t index, std::u16string_view text) {
        uint32_t e = AllocData(12 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(e + 12, text);
        WriteGuestU32(names + 4 * index, e);
        return index;
    }
    uint32_t Struct(uint32_t super, uint32_t size) {
        uint32_t s = AllocData(112);
        WriteGuestU32(s + 40, super);
        WriteGuestU32(s + 56, 0);    // no children yet
        WriteGuestU32(s + 60, size);
        WriteGuestU32(s + 108, 0);   // nor a destroy chain
        return s;
    }
    // Appends a property to the structure's child list (and its destroy chain).
    uint32_t Prop(uint32_t owner, uint32_t name, uint32_t offset, int32_t dimension = 1, uint32_t size = 4) {
        uint32_t p = AllocData(100);
        WriteGuestU32(p, vtable);
        WriteGuestU32(p + 24, owner);
        WriteGuestU32(p + 32, name);
        WriteGuestU32(p + 52, static_cast<uint32_t>(dimension));
        WriteGuestU32(p + 56, size);
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 44, 0);   // the last child
        uint32_t at = owner + 56;
        while (ReadGuestU32(at) != 0) at = ReadGuestU32(at) + 44;
        WriteGuestU32(at, p);
        WriteGuestU32(p + 84, ReadGuestU32(owner + 108));
        WriteGuestU32(owner + 108, p);
        return p;
    }
    uint32_t Text(std::u16string_view t) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(t.size()) + 2);
        WriteWideText(a, t);
        return a;
    }
    struct Compare {
        uint32_t property, a, b;
    };
    std::vector<Compare> compares;
    std::vector<CopyCall> copies;
    std::vector<std::pair<uint32_t, uint32_t>> destroys;
    std::vector<uint32_t> casts;
    uint32_t names = 0, vtable = 0;
};

TEST_F(StructValuesTest, FindFieldIgnoresCaseOwnPropertiesFirst) {
    const uint32_t base = Struct(0, 16), derived = Struct(base, 16);
    const uint32_t base_speed = Prop(base, Name(3, u"SPEED"), 0), mass = Prop(base, Name(4, u"Mass"), 4);
    const uint32_t speed = Prop(derived, Name(5, u"Speed"), 8);
    EXPECT_EQ(CallCdecl(kFindField, {derived, Text(u"speed")}), speed);
    EXPECT_EQ(CallCdecl(kFindField, {base, Text(u"speed")}), base_speed);
    EXPECT_EQ(CallCdecl(kFindField, {derived, Text(u"mASS")}), mass);
    EXPECT_EQ(CallCdecl(kFindField, {derived, Text(u"Mas")}), 0u);
    EXPECT_EQ(CallCdecl(kFindField, {0, Text(u"Mass")}), 0u);
}

TEST_F(StructValuesTest, FieldsIdenticalVisitsEveryElement) {
    const uint32_t s = Struct(0, 32);
    const uint32_t p = Prop(s, 1, 4, 2, 8), none = Prop(s, 2, 0, 0), negative = Prop(s, 3, 0, -1), q = Prop(s, 4, 24);
    (void)none;
    (void)negative;
    const uint32_t a = AllocData(32), b = AllocData(32);
    for (uint32_t i = 0; i < 32; i += 4) {   // two equal values
        WriteGuestU32(a + i, 0x5A5A0000 + i);
        WriteGuestU32(b + i, 0x5A5A0000 + i);
    }
    EXPECT_EQ(CallThiscall(kIdentical, s, {a, b}), 1u);
    ASSERT_EQ(compares.size(), 3u);
    EXPECT_EQ(compares[0].property, p);
    EXPECT_EQ(compares[0].a, a + 4);
    EXPECT_EQ(compares[1].b, b + 12);
    EXPECT_EQ(compares[2].property, q);
    compares.clear();
    EXPECT_EQ(CallThiscall(kIdentical, s, {a, 0}), 0u);   // the property decides against 0
    ASSERT_EQ(compares.size(), 1u);
    EXPECT_EQ(compares[0].b, 0u);
    compares.clear();
    WriteGuestU32(b + 12, 9);
    EXPECT_EQ(CallThiscall(kIdentical, s, {a, b}), 0u);   // the first difference ends it
    EXPECT_EQ(compares.size(), 2u);
}

TEST_F(StructValuesTest, MemberAccessPublishesAndCopiesTheMember) {
    const uint32_t s = Struct(0, 12);   // a 16-byte buffer
    Prop(s, 1, 0);
    const uint32_t m = Prop(s, 2, 8);
    const uint32_t variable = AllocData(12);
    SetSlot(kOpA, FakeAt([&](GuestContext* c) {
        uint32_t result = ReadGuestU32(c->esp + 8);
        EXPECT_EQ(ReadGuestU32(result + 8), 0u);   // zeroed
        WriteWords(result, {0x11, 0x22, 0x33});
        WriteGuestU32(0x2c2ee8, variable);
        c->esp += 12;
    }));
    std::vector<uint8_t> code;
    AppendU32(code, m);
    code.push_back(kOpA);
    uint32_t f = MakeFrame(code, 0xF0F0, 0);
    uint32_t result = AllocData(4);
    CallThiscall(kMember, 0xC0C0, {f, result});
    EXPECT_EQ(casts, (std::vector<uint32_t>{s}));
    EXPECT_EQ(ReadGuestU32(result), 0x33u);
    EXPECT_EQ(ReadGuestU32(0x2c2ee0), m);
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), variable + 8);
    ASSERT_EQ(destroys.size(), 2u);
    EXPECT_EQ(destroys[0].first, m);
    EXPECT_EQ(destroys[1].second + 8, destroys[0].second);
    EXPECT_EQ(Code(f), CodeStart(f) + 5);

    // Result 0 and a sub-expression that is no variable: nothing written, address stays 0.
    SetSlot(kOpA, LeafWriting(0x77, 4));
    copies.clear();
    destroys.clear();
    WriteGuestU32(0x2c2ee8, 0x1234);
    CallThiscall(kMember, 0xC0C0, {MakeFrame(code, 0xF0F0, 0), 0});
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), 0u);
    EXPECT_EQ(ReadGuestU32(0x2c2ee0), m);
    EXPECT_EQ(destroys.size(), 2u);
}

TEST_F(StructValuesTest, EqualityAlwaysConsumesBothValues) {
    const uint32_t s = Struct(0, 4);
    Prop(s, 1, 0);
    struct {
        uint32_t handler, left, right, expected;
    } rows[] = {{kEqual, 5, 5, 1}, {kEqual, 5, 6, 0}, {kNotEqual, 5, 5, 0}, {kNotEqual, 5, 6, 1}};
    for (auto& r : rows) {
        SetSlot(kOpA, LeafWriting(r.left, 4));
        SetSlot(kOpB, LeafWriting(r.right, 4));
        std::vector<uint8_t> code;
        AppendU32(code, s);
        code.insert(code.end(), {kOpA, kOpB, 0x77});
        uint32_t f = MakeFrame(code, 0xF0F0, 0), result = AllocData(4);
        WriteGuestU32(result, 0xEEEEEEEE);
        destroys.clear();
        CallThiscall(r.handler, 0xC0C0, {f, result});
        EXPECT_EQ(ReadGuestU32(result), r.expected);
        EXPECT_EQ(Code(f), CodeStart(f) + 6);
        EXPECT_EQ(destroys.size(), 2u);
    }
    // The entry after the frame set-up.
    SetSlot(kOpA, LeafWriting(7, 4));
    SetSlot(kOpB, LeafWriting(8, 4));
    std::vector<uint8_t> code;
    AppendU32(code, s);
    code.insert(code.end(), {kOpA, kOpB});
    uint32_t f = MakeFrame(code, 0xF0F0, 0), result = AllocData(4);
    PrepareCall({f, result});
    const uint32_t after = ctx.esp + 12;
    PushWords({0xEBEBEBEBu});
    ctx.ebp = ctx.esp;
    Enter(0x24248);
    EXPECT_EQ(ReadGuestU32(result), 1u);
    EXPECT_EQ(ctx.esp, after);
    EXPECT_EQ(ctx.ebp, 0xEBEBEBEBu);
}

// Each value lives in its own zeroed buffer of the size rounded up to 8, and each one's
// properties are destroyed there, the first value's first; a structure of size 0 has no
// buffers, so its values are evaluated with no result.
TEST_F(StructValuesTest, EqualityValuesLiveInTheirOwnZeroedBuffers) {
    const std::vector<uint8_t> leftovers(0x4000, 0xEE);
    const uint32_t s = Struct(0, 12);
    const uint32_t p = Prop(s, 1, 8);
    SetSlot(kOpA, LeafWriting(3, 4));
    SetSlot(kOpB, LeafWriting(4, 4));
    std::vector<uint8_t> code;
    AppendU32(code, s);
    code.insert(code.end(), {kOpA, kOpB});
    uint32_t result = AllocData(4);
    WriteBytes(kStackTop - 0x4000, leftovers.data(), leftovers.size());
    CallThiscall(kNotEqual, 0xC0C0, {MakeFrame(code, 0xF0F0, 0), result});
    ASSERT_EQ(leaf_results.size(), 2u);
    const uint32_t first = leaf_results[0], second = leaf_results[1];
    EXPECT_EQ(first > second ? first - second : second - first, 16u);
    ASSERT_EQ(compares.size(), 1u);
    EXPECT_EQ(compares[0].a, first + 8);
    EXPECT_EQ(compares[0].b, second + 8);
    EXPECT_EQ(ReadGuestU32(result), 0u);   // the member at +8 is zero in both
    EXPECT_EQ(destroys, (std::vector<std::pair<uint32_t, uint32_t>>{{p, first + 8}, {p, second + 8}}));

    const uint32_t empty = Struct(0, 0);
    code.clear();
    AppendU32(code, empty);
    code.insert(code.end(), {kOpA, kOpB});
    leaf_results.clear();
    CallThiscall(kEqual, 0xC0C0, {MakeFrame(code, 0xF0F0, 0), result});
    EXPECT_EQ(leaf_results, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(result), 1u);
}

// Exceptions passing: the field look-up adds its name; the member access adds its three
// names innermost first, then the script location (object, node, code offset then).
TEST_F(StructValuesTest, ExceptionsPassingAddTheirNames) {
    Fake(kHistoryAppend, Recorder(5, &history));
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; }));
    const uint32_t s = Struct(0, 8);
    Prop(s, Name(3, u"Speed"), 0);
    Fake(0x154d0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);   // from the iterator's first step
             WriteWords(c->ecx, {0, 0});
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(kFindField, {s, Text(u"Mass")}), 0u);
    ExpectLines(history, {{0x229994, 0x22f8ac}});

    history.clear();
    const uint32_t m = Prop(s, 4, 4);
    SetSlot(kOpA, FakeAt([this](GuestContext* c) {
        PassHostGuards(c);
        c->esp += 12;
    }));
    std::vector<uint8_t> code;
    AppendU32(code, m);
    code.push_back(kOpA);
    const uint32_t f = MakeFrame(code, 0xF0F0, 0), node = AllocData(80);
    WriteGuestU32(f + 4, node);
    WriteGuestU32(node + 72, CodeStart(f) - 0x30);
    const uint32_t result = AllocData(4);
    WriteGuestU32(result, 0xCCCC);
    CallThiscall(kMember, 0xC0C0, {f, result});
    ExpectLines(history, {{0x229994, 0x22f950},
                          {0x229994, 0x22f91c},
                          {0x229994, 0x22f8e8},
                          {0x22f488, 0xF0F0 ^ 0x0F000000, node ^ 0x0F000000, 0x35}});
    EXPECT_EQ(ReadGuestU32(result), 0u);   // the member still copied from the zeroed value
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// The inner guard's 7-byte name funclet pushes its own name and runs on in the middle
// funclet's tail: the same append and rethrow, from inside the middle funclet.
TEST_F(StructValuesTest, TheInnerNameFuncletRunsTheMiddleOnesTail) {
    constexpr uint32_t kFrame = 0x03E00100;
    std::vector<std::pair<RecordedCall, GuestThrowReachedHost>> runs;
    for (uint32_t entry : {0x2409eu, 0x240b9u}) {
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, kFrame, kFrame - 0x40);
        ASSERT_EQ(history.size(), 1u);
        runs.push_back({history[0], t});
    }
    EXPECT_EQ(runs[0].first.args[0], 0x229994u);
    EXPECT_EQ(runs[0].first.args[1], 0x22f950u);
    EXPECT_EQ(runs[1].first.args[1], 0x22f91cu);
    for (const auto& [line, t] : runs) {
        EXPECT_EQ(line.return_address, runs[1].first.return_address);
        EXPECT_GT(line.return_address, 0x240b9u);
        EXPECT_LE(t.return_address, 0x240d4u);   // the outer guard's funclets follow
        EXPECT_EQ(t.return_address, runs[1].second.return_address);
        EXPECT_EQ(t.object, 0u);
    }
}

// The three rethrows throw the caught text on; each throw returns inside its own bytes:
// the 17-byte inner one, which jumps to a throw call elsewhere, at its own end.
TEST_F(StructValuesTest, TheRethrowsReturnInsideTheirOwnBytes) {
    constexpr uint32_t kFrame = 0x03E00100;
    for (auto [entry, throw_return] : {std::pair{0x2408du, 0x2409eu}, std::pair{0x240a5u, 0x240b9u},
                                       std::pair{0x240d4u, 0x240e8u}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry);
        WriteGuestU32(kFrame - 0x18, 0x7e7e0d00);
        const GuestThrowReachedHost t = EnterUntilThrow(entry, kFrame, kFrame - 0x40);
        EXPECT_EQ(t.object, kFrame - 0x14);
        EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x7e7e0d00u);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, throw_return);
    }
}

// The member access's closing sequence after its funclets: esp from ebp, ebp popped, and
// the return that removes the two arguments.
TEST_F(StructValuesTest, TheClosingSequenceOfTheMemberAccess) {
    PrepareCall({0xF1F1F1F1, 0xF2F2F2F2});
    const uint32_t after = ctx.esp + 4 + 8;
    PushWords({0xEBEB0000});
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x40;
    ctx.esi = 0x51515151;
    Enter(0x24147);
    EXPECT_EQ(ctx.ebp, 0xEBEB0000u);
    EXPECT_EQ(ctx.esp, after);
    EXPECT_EQ(ctx.esi, 0x51515151u);
}

}  // namespace
