// The jump opcodes with the runaway counter, and the switch opcode, over bytecode in a
// node of guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script_fixture.h"

namespace {

constexpr uint32_t kJump = 0x22860, kJumpIfNot = 0x228d0, kSwitch = 0x268f0;
constexpr uint32_t kRunawayFormat = 0x22F630, kNodeChangedFormat = 0x22F6A0, kSwitchWord = 0x22F688;
constexpr uint32_t kCommandLine = 0x2fa610;
enum : uint8_t { kOpLeaf = 0xA1, kOpLeaf2 = 0xA2, kOpString = 0xA3, kOpMoveNode = 0xA4 };

class JumpsTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        WriteWideText(kSwitchWord, u"quietloops");
        WriteWideText(kCommandLine, u"-level x");
        WriteWideText(0x2298a8, u"");
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x5A000000u; }));
    }
    // A node whose bytecode is `code`; the frame's code pointer at `at`.
    uint32_t Frame(const std::vector<uint8_t>& code, uint32_t at = 0) {
        node = AllocData(80);
        start = AllocData(static_cast<uint32_t>(code.size()) + 16);
        WriteBytes(start, code.data(), code.size());
        WriteGuestU32(node + 72, start);
        object = MakeObject();
        uint32_t f = AllocData(20);
        WriteWords(f, {0xFA0E0000u, node, object, start + at, 0});
        return f;
    }
    // A leaf that writes the next value of `values` (width 4) and counts its runs.
    void LeafValues(uint8_t op, std::vector<uint32_t> values) {
        SetSlot(op, FakeAt([this, values, n = size_t(0)](GuestContext* c) mutable {
            uint32_t result = ReadGuestU32(c->esp + 8);
            leaf_contexts.push_back(c->ecx);
            leaf_returns.push_back(ReadGuestU32(c->esp));
            if (result) WriteGuestU32(result, values[n++ % values.size()]);
            c->esp += 12;
        }));
    }
    uint32_t node = 0, start = 0, object = 0;
};

TEST_F(JumpsTest, JumpGoesToTheOffsetFromTheNodeStartAndCounts) {
    for (uint32_t offset : {0u, 5u, 0xFFFFu}) {
        std::vector<uint8_t> code{0x11, 0x22};
        AppendU16(code, offset);
        uint32_t f = Frame(code, 2);
        WriteGuestU32(kRunawayCounter, 41);
        CallThiscall(kJump, 0xC0C0, {f, 0});
        EXPECT_EQ(Code(f), start + offset);
        EXPECT_EQ(ReadGuestU32(kRunawayCounter), 42u);
    }
    EXPECT_TRUE(log_events.empty());
}

TEST_F(JumpsTest, RunawayLimitWarnsOncePastTenMillionUnlessSilenced) {
    std::vector<uint8_t> code{0};
    AppendU16(code, 0);
    struct {
        const char16_t* command_line;
        uint32_t before, after;
        size_t warnings;
    } rows[] = {{u"-level x", 9999999, 10000000, 0}, {u"-level x", 10000000, 0, 1},
                {u"x /QuietLoops", 10000000, 0, 0}, {u"-QUIETLOOPS", 10000000, 0, 0},
                {u"quietloops", 10000000, 0, 1}, {u"-level x", 0x7FFFFFFF, 0x80000000u, 0}};
    for (uint32_t handler : {kJump, kJumpIfNot}) {
        LeafValues(kOpLeaf, {1});
        for (auto& r : rows) {
            std::vector<uint8_t> c = code;
            c.push_back(kOpLeaf);
            WriteWideText(kCommandLine, r.command_line);
            uint32_t f = Frame(c, 1);
            log_events.clear();
            WriteGuestU32(kRunawayCounter, r.before);
            CallThiscall(handler, 0xC0C0, {f, 0});
            EXPECT_EQ(ReadGuestU32(kRunawayCounter), r.after) << r.before;
            ASSERT_EQ(log_events.size(), r.warnings);
            if (r.warnings) {
                EXPECT_EQ(log_events[0].args, (std::vector<uint32_t>{f, 761, kRunawayFormat, 10000000}));
            }
        }
    }
}

TEST_F(JumpsTest, ConditionalJumpTakesOnlyAZeroCondition) {
    struct {
        uint32_t condition, offset;
        bool jumps;
    } rows[] = {{0, 0, true}, {0, 0xFFFF, true}, {0x80000000u, 3, false}, {1, 3, false}, {0xFFFFFFFFu, 3, false}};
    for (auto& r : rows) {
        LeafValues(kOpLeaf, {r.condition});
        std::vector<uint8_t> code{0x33};
        AppendU16(code, r.offset);
        code.push_back(kOpLeaf);
        uint32_t f = Frame(code, 1);
        CallThiscall(kJumpIfNot, 0xC0C0, {f, 0});
        EXPECT_EQ(Code(f), r.jumps ? start + r.offset : start + 4) << r.condition;
        EXPECT_EQ(leaf_contexts.back(), object);    // the frame's object, not this
        EXPECT_EQ(leaf_returns.back(), 0x22938u);
    }
    EXPECT_TRUE(log_lines.empty());
}

// The condition is evaluated into the frame argument's own slot, zeroed first: an operand
// that writes nothing leaves 0 there, and the jump is taken.
TEST_F(JumpsTest, AConditionThatWritesNothingJumps) {
    SetSlot(kOpMoveNode, FakeAt([](GuestContext* c) { c->esp += 12; }));
    std::vector<uint8_t> code{0x33};
    AppendU16(code, 2);
    code.push_back(kOpMoveNode);
    uint32_t f = Frame(code, 1);
    CallThiscall(kJumpIfNot, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + 2);
}

TEST_F(JumpsTest, NodeChangeDuringTheConditionDropsTheJump) {
    uint32_t other = AllocData(80);
    WriteGuestU32(other + 72, 0x4000);
    SetSlot(kOpMoveNode, FakeAt([&](GuestContext* c) {
        WriteGuestU32(ReadGuestU32(c->esp + 4) + 4, other);
        c->esp += 12;
    }));
    std::vector<uint8_t> code{0x33};
    AppendU16(code, 0);
    code.push_back(kOpMoveNode);
    uint32_t f = Frame(code, 1);
    Fake(kLogf, Recorder(4, &log_lines));
    CallThiscall(kJumpIfNot, 0xC0C0, {f, 0});   // condition stays 0
    EXPECT_EQ(Code(f), start + 4);
    ASSERT_EQ(log_lines.size(), 1u);
    // The old node's full name, then the new node's.
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{f, kNodeChangedFormat, node ^ 0x5A000000u, other ^ 0x5A000000u}));
}

TEST_F(JumpsTest, NodeCheckEntryUsesItsRegisters) {
    uint32_t f = Frame({0x33, 0, 0, 0}, 4);
    PrepareCall({0, 0});   // the frame slot already holds the condition, 0
    const uint32_t after = ctx.esp + 4 + 8;
    PushWords({0x1D1D1D1Du, 0x1E1E1E1Eu, 0x1B1B1B1Bu});
    ctx.edi = f;
    ctx.esi = node;
    ctx.ebx = 2;
    ctx.eax = ctx.ecx = ctx.edx = 0xDEAD;
    Enter(0x2293a);
    EXPECT_EQ(Code(f), start + 2);
    EXPECT_EQ(ctx.esp, after);
    EXPECT_EQ(ctx.edi, 0x1D1D1D1Du);
    EXPECT_EQ(ctx.esi, 0x1E1E1E1Eu);
    EXPECT_EQ(ctx.ebx, 0x1B1B1B1Bu);
}

class SwitchTest : public JumpsTest {
protected:
    // Case record: token, next offset, then the case value opcode (unless last).
    static void Case(std::vector<uint8_t>& code, uint32_t next, int value_op) {
        code.push_back(0x0C);
        AppendU16(code, next);
        if (value_op >= 0) code.push_back(static_cast<uint8_t>(value_op));
    }
    // A string leaf: assigns the next text into the result string (a fresh copy).
    void StringValues(std::vector<std::u16string> texts) {
        std::vector<uint32_t> blocks;
        for (auto& t : texts) {
            blocks.push_back(HeapBlock(2 * static_cast<uint32_t>(t.size()) + 2));
            WriteWideText(blocks.back(), t);
        }
        SetSlot(kOpString, FakeAt([this, texts, blocks, n = size_t(0)](GuestContext* c) mutable {
            uint32_t result = ReadGuestU32(c->esp + 8);
            const std::u16string& t = texts[n % texts.size()];
            uint32_t data = blocks[n++ % texts.size()];
            WriteWords(result, {data, static_cast<uint32_t>(t.size()) + 1, static_cast<uint32_t>(t.size()) + 1});
            string_results.push_back(result);
            c->esp += 12;
        }));
    }
    std::vector<uint32_t> string_results;
};

TEST_F(SwitchTest, DefaultFirstEvaluatesOnlyTheSwitchValue) {
    LeafValues(kOpLeaf, {7});
    std::vector<uint8_t> code{4, kOpLeaf};
    Case(code, 0xFFFF, -1);
    uint32_t f = Frame(code);
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + 5);
    EXPECT_EQ(leaf_contexts.size(), 1u);
}

TEST_F(SwitchTest, FourByteValueMatchesTheSecondCase) {
    // switch 0x12345678: case 0x12345600 (body 0xB1) at 2; case 0x12345678 (body 0xB2); default.
    LeafValues(kOpLeaf, {0x12345678u, 0x12345600u, 0x12345678u});
    std::vector<uint8_t> code{4, kOpLeaf};
    const size_t second = code.size() + 4 + 1;   // after case 1's record and its body byte
    Case(code, static_cast<uint32_t>(second), kOpLeaf);
    code.push_back(0xB1);
    const size_t third = second + 4 + 1;
    Case(code, static_cast<uint32_t>(third), kOpLeaf);
    code.push_back(0xB2);
    Case(code, 0xFFFF, -1);
    code.push_back(0xB3);
    uint32_t f = Frame(code);
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + third - 1);   // on body 0xB2
    EXPECT_EQ(leaf_contexts.size(), 3u);
    EXPECT_EQ(leaf_returns[1], 0x26a1au);
    for (uint32_t c : leaf_contexts) EXPECT_EQ(c, object);   // every value on the frame's object

    // No case matches: the code pointer ends right after the default's 0xFFFF.
    LeafValues(kOpLeaf, {9, 1, 2});
    f = Frame(code);
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + third + 3);
}

TEST_F(SwitchTest, ByteSizedValueComparesOneByte) {
    // The switch value's higher bytes differ from the case's; one byte is compared.
    LeafValues(kOpLeaf, {0xAAAAAA05u, 0xBBBBBB05u});
    std::vector<uint8_t> code{1, kOpLeaf};
    Case(code, 7, kOpLeaf);
    code.push_back(0xB1);
    Case(code, 0xFFFF, -1);
    uint32_t f = Frame(code);
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + 6);
    LeafValues(kOpLeaf, {0xAAAAAA05u, 0xAAAAAA06u});
    f = Frame(code);
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + 10);
}

TEST_F(SwitchTest, StringCasesMatchWithoutRegardToCaseAndAreReleased) {
    StringValues({u"Attack", u"idle", u"ATTACK"});
    std::vector<uint8_t> code{0, kOpString};
    const size_t second = code.size() + 4 + 1;
    Case(code, static_cast<uint32_t>(second), kOpString);
    code.push_back(0xB1);
    Case(code, 0xFFFF, -1);   // the default
    uint32_t f = Frame(code);
    // The only case ("idle") does not match: both strings are still released.
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + second + 3);
    ASSERT_EQ(string_results.size(), 2u);
    for (uint32_t s : string_results) {
        EXPECT_EQ(ReadGuestU32(s), 0u);
        EXPECT_EQ(ReadGuestU32(s + 4), 0u);
        EXPECT_EQ(ReadGuestU32(s + 8), 0u);
    }
    StringValues({u"Attack", u"ATTACK"});
    string_results.clear();
    f = Frame(code);
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + second - 1);
    ASSERT_EQ(string_results.size(), 2u);
    EXPECT_EQ(ReadGuestU32(string_results[1] + 4), 0u);   // released on a match too
}

TEST_F(SwitchTest, StringReleasesReturnInsideTheHandler) {
    // Both releases are this-calls on a buffer at the handler's esp (V at [esp], C above
    // it), so each pushes its return address right below V; the release's free through the
    // allocator reads it there. Both lie inside the handler, which ends at the alignment
    // entry 0x26a95 in front of the next routine, V's release first.
    StringValues({u"walk", u"run"});
    std::vector<uint8_t> code{0, kOpString};
    Case(code, 7, kOpString);
    code.push_back(0xB1);
    Case(code, 0xFFFF, -1);
    uint32_t f = Frame(code);
    std::vector<std::pair<uint32_t, uint32_t>> frees;  // (block, return address of the release)
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    WriteGuestU32(ReadGuestU32(allocator) + 4, FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      frees.push_back({a[0], ReadGuestU32(string_results.at(0) - 4)});
                      return 0u;
                  })));
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    ASSERT_EQ(string_results.size(), 2u);
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(string_results[1], string_results[0] + 0x400);
    for (const auto& r : frees) {
        EXPECT_GT(r.second, kSwitch);
        EXPECT_LE(r.second, 0x26a95u);
    }
    EXPECT_LT(frees[0].second, frees[1].second);
}

TEST_F(SwitchTest, CaseLoopEntryUsesItsRegistersAndBuffers) {
    // At the loop head: ebx = size, esi = frame, edi = the next-case offset read, the code
    // pointer on the case value, the switch value already in V at [esp].
    struct {
        uint32_t case_value, code_after;
    } rows[] = {{0x00770077u, 1}, {0x00770078u, 5}};
    for (const auto& r : rows) {
        LeafValues(kOpLeaf, {r.case_value});
        leaf_returns.clear();
        uint32_t f = Frame({kOpLeaf, 0xB1, 0x0C, 0xFF, 0xFF, 0xB3});
        PrepareCall({f, 0});
        const uint32_t after = ctx.esp + 4 + 8;
        PushWords({0x1D1D1D1Du, 0x1E1E1E1Eu, 0x1B1B1B1Bu});
        ctx.esp -= 0x800;
        WriteGuestU32(ctx.esp, 0x00770077u);
        ctx.ebx = 4;
        ctx.esi = f;
        ctx.edi = 2;
        Enter(0x26a04);
        EXPECT_EQ(Code(f), start + r.code_after) << r.case_value;
        ASSERT_EQ(leaf_returns.size(), 1u);
        EXPECT_EQ(leaf_returns[0], 0x26a1au);
        EXPECT_EQ(ctx.esp, after);
        EXPECT_EQ(ctx.edi, 0x1D1D1D1Du);
        EXPECT_EQ(ctx.esi, 0x1E1E1E1Eu);
        EXPECT_EQ(ctx.ebx, 0x1B1B1B1Bu);
    }
}

TEST_F(SwitchTest, StringBuffersStartEmptyAndAnEmptyStringIsTheEmptyText) {
    // Old words on the stack where the buffers go: each value's first 12 bytes read
    // {0, 0, 0} when its expression starts, and the rest is left as it was. Values that leave their string empty compare
    // as the empty text, so an empty case matches an empty switch value.
    std::vector<std::vector<uint32_t>> seen;
    SetSlot(kOpString, FakeAt([&](GuestContext* c) {
        uint32_t result = ReadGuestU32(c->esp + 8);
        seen.push_back({ReadGuestU32(result), ReadGuestU32(result + 4), ReadGuestU32(result + 8), ReadGuestU32(result + 12)});
        c->esp += 12;
    }));
    std::vector<uint8_t> code{0, kOpString};
    Case(code, 7, kOpString);
    code.push_back(0xB1);
    Case(code, 0xFFFF, -1);
    uint32_t f = Frame(code);
    CallThiscall(kSwitch, 0xC0C0, {f, 0});
    EXPECT_EQ(Code(f), start + 6);   // on the case body
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& w : seen) {
        EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 3), (std::vector<uint32_t>{0, 0, 0}));
        // The fourth word still holds the fill the call form left on the stack.
        EXPECT_EQ(w[3] & ~0x003F3F3Eu, 0x7D808081u) << std::hex << w[3];
    }
}

}  // namespace
