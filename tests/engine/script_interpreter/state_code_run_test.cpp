// The state-code run over statement handlers that change state, stop the code, start a
// latent action or mark the actor, and the position text over a label table and a
// recording format routine.
#include "engine/actor_script_natives/record_natives_fixture.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRun = 0xf0090, kPositionText = 0xefff0;
constexpr uint32_t kNesting = 0x2c5154, kTotal = 0x2c2ee4, kTimingSwitch = 0x2c5180;
constexpr uint8_t kChange = 0x70, kStop = 0x71, kStartLatent = 0x72, kMark = 0x73, kPlain = 0x74;
constexpr uint32_t kPollIndex = 0x155;

class StateCodeRunTest : public RecordNativesFixture {
protected:
    void SetUp() override {
        RecordNativesFixture::SetUp();
        actor = NewActor();
        level = NewLevel(actor);
        frame = ReadGuestU32(actor + 12);
        WriteWords(frame + 36, {0});   // no latent action
        WriteWords(actor + 392, {0});  // nor a mark
        for (auto& s : states) {
            s = AllocData(160);
            WriteBytes(s + 128, "\x04", 1);
        }
        WriteWords(frame + 24, {states[0]});
        code = AllocData(64);
        WriteWords(frame + 12, {code});
        SetSlot(actor, 12,
                RecordingAt("busy", 0, [this](GuestContext*, const std::vector<uint32_t>&) { return busy; }));
        WriteWords(kNesting, {0});
        WriteWords(kTotal, {0x70000000});
        WriteWords(level + 4456, {0x44560000});
        WriteWords(kTimingSwitch, {0});
        for (uint8_t op : {kChange, kStop, kStartLatent, kMark, kPlain})
            WriteWords(kNativeTable + 4 * op, {FakeAt([this, op](GuestContext* c) { Statement(c, op); })});
        WriteWords(kNativeTable + 4 * kPollIndex, {FakeAt([this](GuestContext* c) {
                       polls.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
                       if (poll_clears) WriteGuestU32(frame + 36, 0);
                       c->esp += 12;
                   })});
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        RecordNativesFixture::TearDown();
    }
    void Statement(GuestContext* c, uint8_t op) {
        EXPECT_EQ(c->ecx, actor);
        EXPECT_EQ(ReadGuestU32(c->esp + 4), frame);
        // The scratch result lies in the routine's own frame, and a statement may write it.
        const uint32_t result = ReadGuestU32(c->esp + 8);
        EXPECT_LT(result + value_bytes, kStackTop - 8);
        EXPECT_GT(result, kStackTop - 0x800);
        scratch_seen.push_back(ReadWords(result, 3));
        for (uint32_t i = 0; i < value_bytes; i += 4) WriteGuestU32(result + i, 0x5C5C5C5C);
        executed.push_back(op);
        switch (op) {
            case kChange:
                WriteWords(frame + 24, {states[executed.size() % 2 + 1]});
                break;
            case kStop:
                WriteWords(frame + 12, {0});
                break;
            case kStartLatent:
                WriteWords(frame + 36, {kPollIndex});
                break;
            case kMark:
                WriteWords(actor + 392, {0x3});
                break;
            default:
                break;
        }
        c->esp += 12;
    }
    void Code(const std::vector<uint8_t>& ops) { WriteBytes(code, ops.data(), ops.size()); }
    struct Poll {
        uint32_t self, frame, result;
    };
    uint32_t actor = 0, level = 0, frame = 0, code = 0, busy = 0;
    uint32_t value_bytes = 4;  // how much of the scratch a statement's value fills
    std::vector<std::vector<uint32_t>> scratch_seen;
    uint32_t states[3] = {};
    bool poll_clears = true;
    std::vector<uint8_t> executed;
    std::vector<Poll> polls;
};

TEST_F(StateCodeRunTest, StatementsRunUntilTheCodeStopsOrALatentActionOrAMark) {
    Code({kPlain, kPlain, kStop, kPlain});
    CallThiscall(kRun, actor, {0xA26});
    EXPECT_EQ(executed, (std::vector<uint8_t>{kPlain, kPlain, kStop}));
    executed.clear();
    WriteWords(frame + 12, {code});
    Code({kPlain, kStartLatent, kPlain});
    CallThiscall(kRun, actor, {0xA26});
    EXPECT_EQ(executed, (std::vector<uint8_t>{kPlain, kStartLatent}));
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    executed.clear();
    WriteWords(frame + 12, {code}), WriteWords(frame + 36, {0});
    Code({kPlain, kMark, kPlain});
    CallThiscall(kRun, actor, {0xA26});
    EXPECT_EQ(executed, (std::vector<uint8_t>{kPlain, kMark}));
}

TEST_F(StateCodeRunTest, StatementValuesOfUpTo1024BytesLeaveTheRunsOwnWordsAlone) {
    // A call statement whose value nobody uses writes it into the scratch: up to 1,024 bytes.
    value_bytes = 1024;
    Code({kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kStop});
    CallThiscall(kRun, actor, {0});  // checks esp, ebp, the saved registers and fs:[0]
    EXPECT_EQ(executed.size(), 7u);  // the remembered state is intact: no change counted
    ASSERT_FALSE(scratch_seen.empty());
    EXPECT_EQ(scratch_seen[0], (std::vector<uint32_t>{0, 0, 0}));  // it starts as an empty value
}

TEST_F(StateCodeRunTest, APendingLatentActionIsPolledFirst) {
    Code({kPlain, kStop});
    WriteWords(frame + 36, {kPollIndex});
    poll_clears = false;
    CallThiscall(kRun, actor, {0xA26});
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].self, actor);
    EXPECT_EQ(polls[0].frame, frame);
    EXPECT_EQ(polls[0].result, kStackTop - 4);  // the routine's own stack argument
    EXPECT_TRUE(executed.empty());              // still pending: no statement
    poll_clears = true;
    CallThiscall(kRun, actor, {0xA26});
    EXPECT_EQ(polls.size(), 2u);
    EXPECT_EQ(executed, (std::vector<uint8_t>{kPlain, kStop}));
}

TEST_F(StateCodeRunTest, TheStateIsRememberedBeforeThePoll) {
    // A poll that changes the state and ends the action: the first statement after it
    // already counts that change, so three more changes stop the run.
    WriteWords(frame + 36, {kPollIndex});
    WriteWords(kNativeTable + 4 * kPollIndex, {FakeAt([this](GuestContext* c) {
                   WriteWords(frame + 24, {states[2]});
                   WriteWords(frame + 36, {0});
                   c->esp += 12;
               })});
    Code({kPlain, kChange, kChange, kChange, kChange, kPlain, kStop});
    CallThiscall(kRun, actor, {0});
    // States: s2 after the poll, then s2 (even count), s1, s2, s1 ... (executed.size() % 2 + 1).
    EXPECT_EQ(executed, (std::vector<uint8_t>{kPlain, kChange, kChange, kChange, kChange}));
}

TEST_F(StateCodeRunTest, TheFifthChangeOfStateStops) {
    Code({kChange, kChange, kChange, kChange, kPlain, kStop});
    CallThiscall(kRun, actor, {0});
    EXPECT_EQ(executed, (std::vector<uint8_t>{kChange, kChange, kChange, kChange, kPlain, kStop}));
    executed.clear();
    WriteWords(frame + 12, {code});
    Code({kChange, kChange, kChange, kChange, kChange, kPlain});
    CallThiscall(kRun, actor, {0});
    EXPECT_EQ(executed, (std::vector<uint8_t>{kChange, kChange, kChange, kChange, kChange}));
    // The state at the start is the first remembered one: a statement that keeps it is no
    // change, so four changes after it run on.
    executed.clear();
    WriteWords(frame + 12, {code});
    WriteWords(frame + 24, {states[0]});
    Code({kPlain, kChange, kChange, kChange, kChange, kPlain, kStop});
    CallThiscall(kRun, actor, {0});
    EXPECT_EQ(executed.size(), 7u);
    // A statement that leaves the state as it was is no change.
    executed.clear();
    WriteWords(frame + 12, {code});
    Code({kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, kStop});
    CallThiscall(kRun, actor, {0});
    EXPECT_EQ(executed.size(), 7u);
}

TEST_F(StateCodeRunTest, NothingRunsWithoutAFrameOrARunnableState) {
    Code({kPlain, kStop});
    struct Case {
        const char* what;
        std::function<void()> set;
        bool runs;
    };
    const Case cases[] = {
        {"no frame", [&] { WriteWords(actor + 12, {0}); }, false},
        {"a state without bit 0x4, role 3",
         [&] { WriteBytes(states[0] + 128, "\xFB", 1), WriteBytes(actor + 453, "\x03", 1); }, false},
        {"the same with role 4", [&] { WriteBytes(states[0] + 128, "\xFB", 1), WriteBytes(actor + 453, "\x04", 1); },
         true},
        // The role byte is compared unsigned: 0x80 is above 3.
        {"the same with role 0x80", [&] { WriteBytes(states[0] + 128, "\xFB", 1), WriteBytes(actor + 453, "\x80", 1); },
         true},
        {"busy", [&] { busy = 1; }, false},
        {"marked", [&] { WriteWords(actor + 392, {1}); }, false},
    };
    for (const Case& c : cases) {
        WriteWords(actor + 12, {frame}), WriteWords(frame + 12, {code}), WriteWords(actor + 392, {0});
        WriteBytes(states[0] + 128, "\x04", 1), WriteBytes(actor + 453, "\x00", 1);
        busy = 0;
        executed.clear();
        c.set();
        CallThiscall(kRun, actor, {0});
        EXPECT_EQ(!executed.empty(), c.runs) << c.what;
    }
    // Without a frame nothing else is asked or timed either (even for a role above 3).
    calls.clear();
    WriteWords(actor + 12, {0});
    WriteBytes(actor + 453, "\x04", 1);
    const uint32_t total = ReadGuestU32(kTotal);
    CallThiscall(kRun, actor, {0});
    EXPECT_TRUE(Calls("busy").empty());
    EXPECT_EQ(ReadGuestU32(kTotal), total);
}

TEST_F(StateCodeRunTest, OnlyTheOutermostRunIsTimed) {
    Code({kStop});
    // What a statement (a nested timed entry, say) sees of the counters while the run goes on.
    std::vector<uint32_t> seen;
    WriteWords(kNativeTable + 4 * kStop, {FakeAt([&](GuestContext* c) {
                   seen = {ReadGuestU32(kNesting), ReadGuestU32(kTotal), ReadGuestU32(level + 4456)};
                   Statement(c, kStop);
               })});
    CallThiscall(kRun, actor, {0});
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0x70000000, 0x44560000}));  // timing off: the readings are 0
    EXPECT_EQ(ReadGuestU32(kTotal), 0x70000000u - 34);  // timing off: every reading is 0
    EXPECT_EQ(ReadGuestU32(level + 4456), 0x44560000u - 34);
    EXPECT_EQ(ReadGuestU32(kNesting), 0u);
    // Timing on: total -= t0, level -= t1, then level += t2 - 34, total += t3 - 34.
    static const uint64_t stamps[] = {0x1111, 0x2222, 0x5555, 0x9999};
    static int next = 0;
    next = 0;
    GuestTimestampOverride = [] { return stamps[next++]; };
    WriteWords(kTimingSwitch, {1});
    WriteWords(frame + 12, {code});
    CallThiscall(kRun, actor, {0});
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0x70000000u - 34 - 0x1111, 0x44560000u - 34 - 0x2222}));
    EXPECT_EQ(ReadGuestU32(kTotal), 0x70000000u - 34 - 0x1111 + 0x9999 - 34);
    EXPECT_EQ(ReadGuestU32(level + 4456), 0x44560000u - 34 - 0x2222 + 0x5555 - 34);
    // Nested: the totals stay.
    WriteWords(kNesting, {2});
    WriteWords(frame + 12, {code});
    const uint32_t total = ReadGuestU32(kTotal), cycles = ReadGuestU32(level + 4456);
    CallThiscall(kRun, actor, {0});
    EXPECT_EQ(ReadGuestU32(kNesting), 2u);
    EXPECT_EQ(ReadGuestU32(kTotal), total);
    EXPECT_EQ(ReadGuestU32(level + 4456), cycles);
}

// ---- the position text ----

class PositionTextTest : public StateCodeRunTest {
protected:
    void SetUp() override {
        StateCodeRunTest::SetUp();
        buffer = AllocData(2048);
        WriteWords(buffer, {0x00410041});
        Fake(0x30540, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return buffer; }));
        Fake(0x36930, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 cast_of = a[0];
                 return is_state ? a[0] : 0u;
             }));
        Fake(0x138d0, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 format_args = ReadWords(c->esp + 4, 5);
                 return 0u;
             }));
        // The state is the frame's node; its labels at +0x40 of its bytecode.
        node = AllocData(160);
        bytecode = AllocData(0x100);
        WriteWords(node + 72, {bytecode});
        WriteBytes(node + 132, "\x40\x00", 2);
        WriteWords(bytecode + 0x40, {0x31, 0x20, 0x32, 0x08, 0x33, 0x20, 0x34, 0x30, 0});
        WriteWords(frame + 4, {node});
        WriteWords(frame + 36, {0x36A});
        names = AllocData(0x40 * 4);
        WriteWords(0x381030, {names});
        for (uint32_t n = 0; n < 0x40; ++n) WriteWords(names + 4 * n, {0x4E000000 + 16 * n});
    }
    uint32_t buffer = 0, node = 0, bytecode = 0, names = 0, cast_of = 0;
    bool is_state = true;
    std::vector<uint32_t> format_args;
};

TEST_F(PositionTextTest, NearestLabelAtOrBeforeTheCodePointer) {
    struct Case {
        uint32_t offset, name, distance;
    };
    const Case cases[] = {
        {0x20, 0x31, 0},  // at a label: the first of two equal ones
        {0x2F, 0x31, 0x0F}, {0x30, 0x34, 0}, {0x0C, 0x32, 4}, {0x07, 0, 0x7FFFFFFF},  // before every label
    };
    for (const Case& c : cases) {
        WriteWords(frame + 12, {bytecode + c.offset});
        format_args.clear();
        EXPECT_EQ(CallCdecl(kPositionText, {actor}), buffer);
        EXPECT_EQ(cast_of, node);
        EXPECT_EQ(format_args,
                  (std::vector<uint32_t>{buffer, 0x251de0, 0x4E000000 + 16 * c.name + 12, c.distance, 0x36A}))
            << std::hex << c.offset;
        EXPECT_EQ(ReadGuestU16(buffer), 0u);
    }
    // Not a state, or no code pointer: the empty text and no format.
    format_args.clear();
    WriteWords(frame + 12, {0});
    EXPECT_EQ(CallCdecl(kPositionText, {actor}), buffer);
    is_state = false;
    WriteWords(frame + 12, {bytecode + 0x20});
    EXPECT_EQ(CallCdecl(kPositionText, {actor}), buffer);
    EXPECT_TRUE(format_args.empty());
}


// ---- the run's catch-all, entered by hand ----

TEST_F(StateCodeRunTest, TheCatchAllRethrowsFromItsOwnStackWords) {
    // The run's frame: the actor at ebp-0x1c, the remembered state at ebp-0x20.
    const uint32_t ebp = kStackTop - 0x200;
    WriteWords(frame + 24, {states[2]});
    std::vector<std::vector<uint32_t>> appended;
    Fake(0x302a0, [&](GuestContext* c) {
        appended.push_back(ReadWords(c->esp + 4, 5));
        c->esp += 4;
    });
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0xF0000000 | c->ecx; }));
    const uint32_t text = AllocData(16);
    Fake(0x30540, Cdecl(0, [text](GuestContext*, const std::vector<uint32_t>&) { return text; }));
    Fake(0x36930, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    uint32_t throw_esp = 0;
    std::vector<uint32_t> throw_words;
    Fake(0x18de1e, [&](GuestContext* c) {
        throw_esp = c->esp;
        throw_words = ReadWords(c->esp, 3);
        throw GuestThrowReachedHost{};
    });
    PrepareCall({});
    WriteWords(ebp - 0x20, {states[1], actor});   // once the call's stack is set up
    const uint32_t entry_esp = ctx.esp, marker = ReadGuestU32(entry_esp);
    ctx.ebp = ebp;
    EXPECT_THROW(LookupGuestFunction(0xf01f7)(&ctx), GuestThrowReachedHost);
    ASSERT_EQ(appended.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(appended[0].begin(), appended[0].begin() + 2),
              (std::vector<uint32_t>{0x229994, 0x251e64}));
    EXPECT_EQ(appended[1], (std::vector<uint32_t>{0x251e10, 0xF0000000 | actor, 0xF0000000 | states[1],
                                                  0xF0000000 | states[2], text}));
    // Its pushes balance: the rethrow's (0, 0) lie below the word it was entered with.
    EXPECT_EQ(throw_words, (std::vector<uint32_t>{0xf0252, 0, 0}));
    EXPECT_EQ(throw_esp, entry_esp - 12);
    EXPECT_EQ(ReadGuestU32(entry_esp), marker);
}

}  // namespace TW_TEST_FILE_ID
