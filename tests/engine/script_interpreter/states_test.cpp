// State labels, probe masks and the object state change over state records in guest
// memory.
#include <gtest/gtest.h>

#include <map>

#include "script_fixture.h"

namespace {

constexpr uint32_t kJumpToLabel = 0x22330, kOpJumpToLabel = 0x229a0, kEnableProbe = 0x233b0,
                   kDisableProbe = 0x23480, kChangeState = 0x23d30;
constexpr uint32_t kLabelMissingFormat = 0x22F710, kBadProbeFormat = 0x22F768, kAlwaysChange = 0x38103c;
constexpr uint32_t kStateClassGlobal = 0x2f5a68;
enum : uint8_t { kOpName = 0xA1 };

class StatesTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        // Name table: entry i's text at +12.
        names = AllocData(4 * 1024);
        WriteGuestU32(0x381030, names);
        state_class = MakeClass(0);
        WriteGuestU32(kStateClassGlobal, state_class);
        node_vtable = AllocData(28 * 4);
        WriteGuestU32(node_vtable + 27 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
        vtable = AllocData(16 * 4);
        WriteGuestU32(vtable + 4 * 4, FakeAt([this](GuestContext* c) {
            events.push_back(ReadGuestU32(c->esp + 4));
            if (on_event) on_event(c->ecx);
            c->esp += 16;
        }));
        WriteGuestU32(vtable + 14 * 4, 0x22330);
        WriteGuestU32(0x2c5128, 1);
        Fake(0x37300, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            auto it = states.find(a[0]);
            return it == states.end() ? 0u : it->second;
        }));
        Fake(0x35e50, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            probed.push_back(a[0]);
            return probing ? 1u : 0u;
        }));
        klass = State(0, 0);
        WriteGuestU32(klass, node_vtable);
        WriteWords(klass + 112, {0x00F0000Fu, 0x0F00F000u});
        object = AllocData(64);
        WriteGuestU32(object, vtable);
        WriteGuestU32(object + 28, 0);  // no probe flags
        WriteGuestU32(object + 36, klass);
        frame = AllocData(40);
        WriteWords(frame, {0, 0, 0, 0x12340000u, 0, 0, klass, 0, 0, 0x3636u});
        WriteGuestU32(object + 12, frame);
    }
    uint32_t Name(uint32_t index, std::u16string_view text) {
        uint32_t e = AllocData(12 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(e + 12, text);
        WriteGuestU32(names + 4 * index, e);
        return e + 12;
    }
    // A state record (name, parent) of the state class, with its own bytecode block.
    uint32_t State(uint32_t name, uint32_t parent) {
        uint32_t s = AllocData(140);
        WriteGuestU32(s + 32, name);
        WriteGuestU32(s + 36, MakeClass(state_class));
        WriteGuestU32(s + 40, parent);
        // As loaded: no next field, no children, no probe masks, no state flags.
        WriteGuestU32(s + 44, 0);
        WriteGuestU32(s + 56, 0);
        WriteWords(s + 112, {0, 0});
        WriteGuestU32(s + 128, 0);
        WriteGuestU32(s + 72, AllocData(64));
        WriteGuestU16(s + 132, 0xFFFF);
        return s;
    }
    void Labels(uint32_t state, uint32_t offset, std::initializer_list<uint32_t> pairs) {
        WriteGuestU16(state + 132, offset);
        uint32_t at = ReadGuestU32(state + 72) + offset;
        for (uint32_t w : pairs) {
            WriteGuestU32(at, w);
            at += 4;
        }
        WriteGuestU32(at, 0);
    }
    // A frame running `object` whose next opcode is the name leaf writing `name`.
    uint32_t ScriptFrameFor(uint32_t name) {
        std::vector<uint8_t> code{kOpName, 0x16, 0x77};
        SetSlot(kOpName, LeafWriting(name, 4));
        return MakeFrame(code, object, 0);
    }
    uint32_t names = 0, state_class = 0, node_vtable = 0, vtable = 0, klass = 0, object = 0, frame = 0;
    std::map<uint32_t, uint32_t> states;
    std::vector<uint32_t> events, probed;
    std::function<void(uint32_t)> on_event;
    bool probing = true;
};

TEST_F(StatesTest, LabelJumpSearchesTheCurrentStateThenItsParents) {
    const uint32_t parent = State(50, 0), child = State(51, parent);
    Labels(parent, 6, {0x91, 0x20, 0x92, 0x24, 0x92, 0x28});
    WriteGuestU32(frame + 24, child);   // child has no table (0xFFFF)
    EXPECT_EQ(CallThiscall(kJumpToLabel, object, {0x92}), 1u);
    EXPECT_EQ(ReadGuestU32(frame + 4), parent);
    EXPECT_EQ(ReadGuestU32(frame + 12), ReadGuestU32(parent + 72) + 0x24);
    EXPECT_EQ(ReadGuestU32(frame + 36), 0u);

    Labels(child, 2, {0x92, 0x30});
    EXPECT_EQ(CallThiscall(kJumpToLabel, object, {0x92}), 1u);
    EXPECT_EQ(ReadGuestU32(frame + 4), child);
    EXPECT_EQ(ReadGuestU32(frame + 12), ReadGuestU32(child + 72) + 0x30);

    EXPECT_EQ(CallThiscall(kJumpToLabel, object, {0x93}), 0u);
    EXPECT_EQ(ReadGuestU32(frame + 12), 0u);
    WriteGuestU32(frame + 12, 0x5555);
    WriteGuestU32(ReadGuestU32(child + 72) + 2, 0);   // an entry named 0 ends the table...
    Labels(child, 2, {0, 0x30});
    EXPECT_EQ(CallThiscall(kJumpToLabel, object, {0}), 0u);   // ...and label 0 never searches
    EXPECT_EQ(ReadGuestU32(frame + 12), 0u);

    WriteGuestU32(object + 12, 0);
    EXPECT_EQ(CallThiscall(kJumpToLabel, object, {0x91}), 0u);
}

TEST_F(StatesTest, JumpToLabelOpcodeWarnsWhenTheLabelIsMissing) {
    const uint32_t text = Name(0x93, u"Missing");
    const uint32_t state = State(50, 0);
    Labels(state, 0, {0x91, 0x10});
    WriteGuestU32(frame + 24, state);
    uint32_t f = ScriptFrameFor(0x91);
    CallThiscall(kOpJumpToLabel, object, {f, 0});
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{object}));   // the name on the frame's object
    EXPECT_TRUE(log_lines.empty());
    EXPECT_EQ(ReadGuestU32(frame + 12), ReadGuestU32(state + 72) + 0x10);
    EXPECT_EQ(Code(f), CodeStart(f) + 1);   // one expression, no end byte
    f = ScriptFrameFor(0x93);
    Fake(kLogf, Recorder(3, &log_lines));
    CallThiscall(kOpJumpToLabel, object, {f, 0});
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{f, kLabelMissingFormat, text}));
}

TEST_F(StatesTest, ProbeBitsFollowTheNameAndTheMasks) {
    const uint32_t state = State(50, 0);
    WriteGuestU32(frame + 24, state);
    WriteWords(state + 112, {0x80000001u, 0x80000001u, 0xFFFFFFFFu, 0xFFFFFFFFu});
    Fake(kLogf, Recorder(3, &log_lines));
    struct {
        uint32_t name, low, high;
        bool logs;
    } rows[] = {{300, 1, 0, false}, {331, 0x80000000u, 0, false}, {332, 0, 1, false}, {363, 0, 0x80000000u, false},
                {299, 0, 0, true}, {364, 0, 0, true}};
    for (auto& r : rows) {
        WriteGuestU32(frame + 28, 0);
        WriteGuestU32(frame + 32, 0);
        log_lines.clear();
        const uint32_t text = Name(r.name, u"Probe");
        uint32_t f = ScriptFrameFor(r.name);
        CallThiscall(kEnableProbe, object, {f, 0});
        EXPECT_EQ(Code(f), CodeStart(f) + 2) << r.name;
        EXPECT_EQ(leaf_contexts.back(), object) << r.name;   // the name on the frame's object
        EXPECT_EQ(ReadGuestU32(frame + 28), r.low) << r.name;
        EXPECT_EQ(ReadGuestU32(frame + 32), r.high) << r.name;
        ASSERT_EQ(log_lines.size(), r.logs ? 1u : 0u) << r.name;
        if (r.logs) EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{f, kBadProbeFormat, text}));
        // Disable clears the plain bit.
        WriteGuestU32(frame + 28, 0xFFFFFFFFu);
        WriteGuestU32(frame + 32, 0xFFFFFFFFu);
        f = ScriptFrameFor(r.name);
        CallThiscall(kDisableProbe, object, {f, 0});
        EXPECT_EQ(ReadGuestU32(frame + 28), r.logs ? 0xFFFFFFFFu : ~r.low) << r.name;
        EXPECT_EQ(ReadGuestU32(frame + 32), r.logs ? 0xFFFFFFFFu : ~r.high) << r.name;
    }
    // Declared by the class (bit 2 of its low mask, 0x0F) but not allowed by the state:
    // stays off; declared by neither (bit 4): stays off; both allowed: on.
    WriteWords(state + 112, {0, 0, 0xFFFFFFFBu, 0xFFFFFFFFu});
    WriteGuestU32(frame + 28, 0);
    CallThiscall(kEnableProbe, object, {ScriptFrameFor(302), 0});
    CallThiscall(kEnableProbe, object, {ScriptFrameFor(304), 0});
    EXPECT_EQ(ReadGuestU32(frame + 28), 0u);
    CallThiscall(kEnableProbe, object, {ScriptFrameFor(301), 0});
    EXPECT_EQ(ReadGuestU32(frame + 28), 2u);
    // No state frame: only the warning.
    WriteGuestU32(object + 12, 0);
    log_lines.clear();
    CallThiscall(kEnableProbe, object, {ScriptFrameFor(301), 0});
    EXPECT_EQ(log_lines.size(), 1u);
}

TEST_F(StatesTest, ChangeStateInstallsTheStateAndSendsItsEvents) {
    const uint32_t walk = State(70, 0), run = State(71, 0);
    WriteWords(run + 112, {0x11110000u, 0x00002222u, 0xFF00FF00u, 0x0F0F0F0Fu});
    states = {{70, walk}, {71, run}};
    WriteGuestU32(frame + 24, walk);
    WriteGuestU32(frame + 12, 0x777);
    EXPECT_EQ(CallThiscall(kChangeState, object, {71}), 1u);
    EXPECT_EQ(ReadGuestU32(frame + 4), run);
    EXPECT_EQ(ReadGuestU32(frame + 24), run);
    EXPECT_EQ(ReadGuestU32(frame + 12), 0u);
    EXPECT_EQ(ReadGuestU32(frame + 36), 0u);
    EXPECT_EQ(ReadGuestU32(frame + 28), (0x00F0000Fu | 0x11110000u) & 0xFF00FF00u);
    EXPECT_EQ(ReadGuestU32(frame + 32), (0x0F00F000u | 0x00002222u) & 0x0F0F0F0Fu);
    EXPECT_EQ(probed, (std::vector<uint32_t>{317, 316}));
    EXPECT_EQ(events, (std::vector<uint32_t>{0xF0000000u | 317 << 1, 0xF0000000u | 316 << 1}));
    EXPECT_EQ(ReadGuestU32(object + 28) & 0x3000u, 0x1000u);

    // Re-entering the current state: 1, no events, the code pointer back to 0.
    events.clear();
    probed.clear();
    WriteGuestU32(frame + 12, 0x777);
    EXPECT_EQ(CallThiscall(kChangeState, object, {71}), 1u);
    EXPECT_TRUE(probed.empty());
    EXPECT_EQ(ReadGuestU32(frame + 12), 0u);
    // ...unless it is the name kept at 0x38103c: a full change.
    WriteGuestU32(kAlwaysChange, 71);
    EXPECT_EQ(CallThiscall(kChangeState, object, {71}), 1u);
    EXPECT_EQ(probed, (std::vector<uint32_t>{317, 316}));

    // Not probing: no events, still a change.
    probing = false;
    events.clear();
    EXPECT_EQ(CallThiscall(kChangeState, object, {70}), 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadGuestU32(frame + 24), walk);
}

TEST_F(StatesTest, ChangeStateToNoStateAndTheFlaggedRequest) {
    const uint32_t a = State(80, 0), b = State(81, 0), c = State(82, 0);
    WriteGuestU32(klass + 56, a);
    WriteGuestU32(a + 44, b);
    WriteGuestU32(b + 44, c);
    WriteGuestU32(c + 128, 0x2);
    WriteGuestU32(b + 128, 0x1FD);   // every flag but 0x2
    states = {{80, a}};
    // From no state: no leave event; 675 finds the first flagged state.
    EXPECT_EQ(CallThiscall(kChangeState, object, {675}), 1u);
    EXPECT_EQ(ReadGuestU32(frame + 24), c);
    EXPECT_EQ(probed, (std::vector<uint32_t>{316}));
    // A name of no state: the leave event goes to the named old state, then no state, 0.
    probed.clear();
    EXPECT_EQ(CallThiscall(kChangeState, object, {0x999}), 0u);
    EXPECT_EQ(ReadGuestU32(frame + 24), klass);
    EXPECT_EQ(probed, (std::vector<uint32_t>{317}));
    // 675 with no flagged state: no state, 0.
    WriteGuestU32(c + 128, 0);
    EXPECT_EQ(CallThiscall(kChangeState, object, {675}), 0u);
    EXPECT_EQ(ReadGuestU32(frame + 24), klass);
    // No state frame: 0, and nothing is written (not even the +36 word of a frame at 0).
    WriteGuestU32(object + 12, 0);
    WriteGuestU32(36, 0x24242424u);
    EXPECT_EQ(CallThiscall(kChangeState, object, {80}), 0u);
    EXPECT_EQ(ReadGuestU32(36), 0x24242424u);
}

TEST_F(StatesTest, AChangeInsideAnEventWins) {
    const uint32_t walk = State(70, 0), run = State(71, 0), fly = State(72, 0);
    states = {{70, walk}, {71, run}, {72, fly}};
    WriteGuestU32(frame + 24, walk);
    // The enter event of run changes to fly: the outer call answers 2, fly stays.
    on_event = [&](uint32_t o) {
        if (events.size() == 2) {
            on_event = nullptr;
            WriteGuestU32(frame + 24, fly);
            WriteGuestU32(o + 28, ReadGuestU32(o + 28) | 0x1000);
        }
    };
    EXPECT_EQ(CallThiscall(kChangeState, object, {71}), 2u);
    EXPECT_EQ(ReadGuestU32(frame + 24), fly);
    // The leave event changes the state: nothing installed, 2.
    events.clear();
    on_event = [&](uint32_t o) {
        EXPECT_EQ(ReadGuestU32(o + 28) & 0x2000u, 0x2000u);   // leaving
        WriteGuestU32(frame + 24, walk);
        WriteGuestU32(o + 28, ReadGuestU32(o + 28) | 0x1000);
    };
    EXPECT_EQ(CallThiscall(kChangeState, object, {71}), 2u);
    EXPECT_EQ(ReadGuestU32(frame + 24), walk);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(ReadGuestU32(object + 28) & 0x2000u, 0u);
}

// A change requested while a leave event runs (flag 0x2000 set) installs its state and
// sends the enter event, but no second leave event; the flag stays for the outer change.
TEST_F(StatesTest, AChangeDuringTheLeaveEventSendsNoSecondLeave) {
    const uint32_t walk = State(70, 0), run = State(71, 0);
    states = {{70, walk}, {71, run}};
    WriteGuestU32(frame + 24, walk);
    WriteGuestU32(object + 28, 0x2000);
    EXPECT_EQ(CallThiscall(kChangeState, object, {71}), 1u);
    EXPECT_EQ(ReadGuestU32(frame + 24), run);
    EXPECT_EQ(events, (std::vector<uint32_t>{0xF0000000u | 316 << 1}));
    EXPECT_EQ(ReadGuestU32(object + 28), 0x3000u);
}

TEST_F(StatesTest, ClosingEntriesAnswerZeroAndOne) {
    for (auto [entry, answer] : {std::pair{0x23d5fu, 0u}, std::pair{0x23f32u, 1u}}) {
        PrepareCall({0x44});
        const uint32_t after = ctx.esp + 8;
        PushWords({0x1111, 0x2222, 0xD1D1D1D1u, 0x5E5E5E5Eu, 0xEBEBEBEBu, 0xB0B0B0B0u});
        Enter(entry);
        EXPECT_EQ(ctx.eax, answer);
        EXPECT_EQ(ctx.esp, after);
        EXPECT_EQ(ctx.edi, 0xD1D1D1D1u);
        EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
        EXPECT_EQ(ctx.ebp, 0xEBEBEBEBu);
        EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
    }
}

// An exception passing the state change (here from the state look-up) adds its name.
TEST_F(StatesTest, AnExceptionPassingTheStateChangeAddsItsName) {
    Fake(kHistoryAppend, Recorder(4, &history));
    Fake(0x37300, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 0u;
         }));
    EXPECT_EQ(CallThiscall(kChangeState, object, {70}), 0u);
    ExpectLines(history, {{0x229994, 0x22f8c0}});
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace
