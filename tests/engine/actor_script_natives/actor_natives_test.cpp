// The natives file's state-frame check and constant text, its latent waits and the poll of
// the wait for another actor, its field, collision and record natives and the level's move,
// line-check and creation natives, over recording fakes of everything they call.
#include <cmath>
#include <limits>

#include "record_natives_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest entry addresses of the routines under test. kCheckStateFrame and kWaitValue also serve as
// range limits for return addresses in the assertion and funclet tests, so a changed value moves
// those bounds too.
constexpr uint32_t kCheckStateFrame = 0xec1e0, kConstantText = 0xec340;
constexpr uint32_t kWaitValue = 0xec650, kWaitOwn = 0xec6a0, kWaitOther = 0xec710, kWaitChannel = 0xec790,
                   kPollOther = 0xec820;
constexpr uint32_t kLookupValue = 0xecfe0, kLookupFound = 0xed050, kSetField296 = 0xed0b0, kSetCollision = 0xed100,
                   kSetCollisionSize = 0xed1b0, kRecordVector = 0xede20, kNameCount = 0xede90,
                   kRecordValue = 0xedf10, kObjectField52 = 0xedfa0, kLevelSlot38 = 0xee520,
                   kSetField472 = 0xee550;
constexpr uint32_t kMoveOffset = 0xed500, kSlot36 = 0xed5c0, kMoveValue = 0xed630, kLineCheck = 0xedff0,
                   kLineIsClear = 0xee2b0, kCreateActor = 0xee360;

// The fakes installed in SetUp capture this fixture and read its fields when they are called, so a
// test can change an answer between two runs without installing a fake again. GoogleTest builds a
// new fixture for each test, so the fields start from their defaults every time.
class ActorNativesTest : public RecordNativesFixture {
protected:
    void SetUp() override {
        RecordNativesFixture::SetUp();
        FakeMany({
            {0x37160, Recording("init frame", 0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // A fresh frame on every call lets the state-frame test see that the word at +12
                 // was replaced. Its owner at +8 is the receiver itself unless frame_owner names
                 // another object.
                 const uint32_t frame = AllocData(40);
                 WriteWords(frame + 8, {frame_owner != 0 ? frame_owner : c->ecx});
                 // With new_frame_is_null the receiver gets 0 at +12, although a frame was
                 // allocated.
                 WriteWords(c->ecx + 12, {new_frame_is_null ? 0u : frame});
                 return 0u;
             })},
            {0x15770, Recording("assign text", 1)},
            {0x69440, Recording("fields test", 0,
                                [this](GuestContext* c, const std::vector<uint32_t>&) {
                                    // The current call is already recorded when this runs, so the
                                    // size minus 1 is its index: the first call reads
                                    // fields_test[0]. Clearing calls starts the script over, which
                                    // is why tests clear it before giving new results.
                                    const size_t k = Calls("fields test").size() - 1;
                                    // Past the scripted results the answer goes by object, and
                                    // at() throws for an object that has none, so an unplanned
                                    // extra call does not pass as a quiet 0.
                                    return k < fields_test.size() ? fields_test[k] : fields_test_default.at(c->ecx);
                                })},
            {0x69490, Recording("select", 1, [this](GuestContext*, const std::vector<uint32_t>&) { return select; })},
            {0x6a540, Recording("set collision", 3)},
            {0x6a620, Recording("set size", 2)},
            {0xaa350, Recording("line is clear", 6, [](GuestContext*, const std::vector<uint32_t>&) { return 0xC1E; })},
            {0x33280, Recording("find name", 2, [](GuestContext* c, const std::vector<uint32_t>&) {
                 // The found name goes to the receiver, and its address is the return value.
                 // RecordNameCountAndValue uses the same 0x4A11 as the name that matches.
                 WriteGuestU32(c->ecx, 0x4A11);
                 return c->ecx;
             })},
        });
        actor = NewActor();
        WriteWords(actor + 160, {0});   // no record until a test gives one
        level = NewLevel(actor);
    }
    std::vector<uint32_t> fields_test;                   // the test's results by call
    std::map<uint32_t, uint32_t> fields_test_default;    // after those, by object
    // select is the answer of the "select" fake. A frame_owner of 0 means the object being
    // initialized owns its new frame.
    uint32_t select = 0, frame_owner = 0, actor = 0, level = 0;
    bool new_frame_is_null = false;
};

// ---- the calling form ----

// Omitted optional switches take bits 0, 4 and 5 of +996, each read just before its own
// step; given ones pass as they are.
TEST_F(ActorNativesTest, CollisionSwitchesDefaultToTheCollisionWordAtEachStep) {
    // In params, {} is an omitted argument and {{7}} a given one; the longer form adds a
    // variable's address and a hook that runs with the step. want holds the three words passed on
    // to "set collision".
    struct Case {
        uint32_t word;
        std::vector<Param> params;
        std::vector<uint32_t> want;
    };
    // 0x31 has bits 0, 4 and 5 set and gives 1, 1, 1; 0xFFFFFFCE is its complement and gives
    // zeros. The given 7 arrives as 7, not reduced to 1. In the last row bit 4 of 1 is read as 0
    // before the hook writes 0x20, then bit 5 reads as 1; reading all three bits up front would
    // give 1, 0, 0.
    const Case cases[] = {
        {0x00000031, {{}, {}, {}}, {1, 1, 1}},
        {0xFFFFFFCE, {{}, {}, {}}, {0, 0, 0}},
        {0x00000011, {{}, {}, {}}, {1, 1, 0}},
        {0x00000020, {{}, {}, {}}, {0, 0, 1}},
        {0x00000031, {{{0}}, {{7}}, {}}, {0, 7, 1}},
        // The second step changes the word: the third default follows it.
        {0x00000001, {{}, {{}, 0, [this] { WriteWords(actor + 996, {0x20}); }}, {}}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        calls.clear();
        WriteWords(actor + 996, {c.word});
        RunNative(kSetCollision, actor, c.params);
        const auto set = Calls("set collision");
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].self, actor);
        EXPECT_EQ(set[0].args, c.want) << std::hex << c.word;
        ASSERT_EQ(steps.size(), 3u);
        // The preset is what the local holds before its step runs. It is the default even when an
        // argument is given: in the fifth row a preset of 1 is replaced by the given 0.
        EXPECT_EQ(steps[0].preset[0], c.word & 1);
        // The three switches lie in consecutive words, in argument order.
        EXPECT_EQ(steps[1].destination, steps[0].destination + 4);
        EXPECT_EQ(steps[2].destination, steps[1].destination + 4);
    }
}

TEST_F(ActorNativesTest, NativesWithoutParametersMoveTheCodeByOneByte) {
    // The 2 is the number of argument words the fake takes; they are checked below as the actor
    // and 0.
    SetSlot(level, 38, RecordingAt("level 38", 2, [](GuestContext*, const std::vector<uint32_t>&) { return 0x3838; }));
    const Run r = RunNative(kLevelSlot38, actor, {});   // the harness checks the one byte
    EXPECT_EQ(Result(r), 0x3838u);
    const auto seen = Calls("level 38");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].self, level);
    EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{actor, 0}));
    // These two run for the harness's check of the one-byte advance alone; their results are
    // tested further down.
    RunNative(kNameCount, actor, {});
    RunNative(kConstantText, actor, {});
}

// An out vector given a variable writes the variable; given anything else it leaves every
// variable alone, also the one a stale property address still names.
TEST_F(ActorNativesTest, OutVectorWritesOnlyANamedVariable) {
    // Both variables start with the pattern 0x7A7A0000, 0x7A7A0001, 0x7A7A0002, so an untouched
    // one can be told from one that was written, even with zeros.
    const uint32_t record = AllocData(128), named = Variable(), stale = Variable();
    WriteWords(record + 108, {Bits(1.5f), Bits(-2.25f), Bits(3.125f)});
    WriteWords(actor + 160, {record});
    RunNative(kRecordVector, actor, {{{1, 2, 3}, named}});
    EXPECT_EQ(ReadWords(named, 3), (std::vector<uint32_t>{Bits(1.5f), Bits(-2.25f), Bits(3.125f)}));
    // Plants the address of an unrelated variable as if an earlier step had left it there. The
    // next run's argument names no variable, so a native that trusted this address without
    // clearing it first would overwrite stale.
    WriteWords(kProperty, {stale});
    RunNative(kRecordVector, actor, {{{4, 5, 6}}});
    EXPECT_EQ(ReadWords(stale, 3), (std::vector<uint32_t>{0x7A7A0000, 0x7A7A0001, 0x7A7A0002}));
    // The vector still goes somewhere: into the local that received the argument's value 4, 5, 6.
    EXPECT_EQ(ReadWords(steps[0].destination, 3), (std::vector<uint32_t>{Bits(1.5f), Bits(-2.25f), Bits(3.125f)}));
    // Without a record nothing is written.
    WriteWords(actor + 160, {0});
    const uint32_t untouched = Variable();
    RunNative(kRecordVector, actor, {{{}, untouched}});
    EXPECT_EQ(ReadWords(untouched, 3), (std::vector<uint32_t>{0x7A7A0000, 0x7A7A0001, 0x7A7A0002}));
}

// ---- the state-frame check and the constant text ----

TEST_F(ActorNativesTest, StateFrameCheckRenewsTheFrameThenAssertsEachLinkInOrder) {
    // The links under test are the world actor at +504, the level at +508, and the first entry of
    // the array whose address the level keeps at +40; that entry has to be the world actor again.
    const uint32_t world = NewActor();
    // Restores every link, so that each case breaks just one of them and nothing carries over from
    // the case before.
    auto ready = [&] {
        WriteWords(actor + 504, {world});
        WriteWords(actor + 508, {level});
        WriteWords(ReadGuestU32(level + 40), {world});
        frame_owner = 0;
        new_frame_is_null = false;
    };
    // A line of 0 marks the case that must raise no assertion; expression is the address of the
    // asserted text.
    struct Case {
        const char* what;
        std::function<void()> breaks;
        uint32_t line, expression;
    };
    const Case cases[] = {
        {"linked", [] {}, 0, 0},
        {"no frame", [&] { new_frame_is_null = true; }, 204, 0x251bfc},
        {"frame of another", [&] { frame_owner = world; }, 205, 0x251bdc},
        {"no level", [&] { WriteWords(actor + 508, {0}); }, 206, 0x251bc8},
        {"no first actor", [&] { WriteWords(ReadGuestU32(level + 40), {0}); }, 207, 0x251bac},
        {"another first actor", [&] { WriteWords(ReadGuestU32(level + 40), {actor}); }, 208, 0x251b8c},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ready();
        c.breaks();
        calls.clear();
        asserts.clear();
        // A marker no new frame can match: even the null case, which stores 0, shows that +12 was
        // written.
        WriteWords(actor + 12, {0xABAB0000});
        CallThiscall(kCheckStateFrame, actor);
        ASSERT_EQ(Calls("init frame").size(), 1u);
        EXPECT_EQ(Calls("init frame")[0].self, actor);
        EXPECT_NE(ReadGuestU32(actor + 12), 0xABAB0000u);
        if (c.line == 0) {
            EXPECT_TRUE(asserts.empty());
            continue;
        }
        ASSERT_FALSE(asserts.empty());
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{c.expression, 0x251c0c, c.line}));
        // The return address must lie within the check's own code, which shows that the assertion
        // was raised there and not in a routine it calls.
        EXPECT_GT(asserts[0].return_address, kCheckStateFrame);
        EXPECT_LT(asserts[0].return_address, 0xec2f1u);
    }
    // A world actor of 0 in a level whose first entry is 0 fails only the last check.
    ready();
    WriteWords(actor + 504, {0});
    WriteWords(ReadGuestU32(level + 40), {0});
    asserts.clear();
    CallThiscall(kCheckStateFrame, actor);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args[2], 207u);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x251b80, 0x251c0c, 209}));
}

TEST_F(ActorNativesTest, ConstantTextAssignsTheImagesText) {
    const Run r = RunNative(kConstantText, actor, {});
    const auto assigned = Calls("assign text");
    ASSERT_EQ(assigned.size(), 1u);
    // The text is assigned straight into the caller's result slot, with no temporary between.
    EXPECT_EQ(assigned[0].self, r.result);
    EXPECT_EQ(assigned[0].args, std::vector<uint32_t>{0x2298a8});
}

// The guarded routines' catch slots (the caught text at ebp-0x18, the throw at ebp-0x14,
// the state-frame check's actor at ebp-0x1c) lie among their locals, above the three
// registers they save, so a caught text does not land on a saved register.
TEST_F(ActorNativesTest, GuardedRoutinesKeepTheirCatchSlotsAboveTheSavedRegisters) {
    // Filled in by the fakes while the guarded routine's frame is still live, and compared after
    // it has returned.
    uint32_t lowest_slot = 0, saved_registers_end = 0;
    // At a call with `args` stack words: [esp] the return, the arguments, then edi, esi, ebx.
    const auto frame_at = [&](uint32_t args, int32_t lowest) {
        // args and lowest are captured by copy because they are parameters of frame_at and gone by
        // the time the fake runs; the two results are captured by reference so that the test sees
        // them.
        return [&, args, lowest](GuestContext* c) {
            // The offset is negative; its cast to unsigned wraps, so the sum is still ebp minus
            // 0x18 or 0x1c.
            lowest_slot = c->ebp + static_cast<uint32_t>(lowest);
            // The first address above the saved registers: 4 bytes of return address, the
            // arguments, then three registers of 4 bytes. With one argument this is esp + 20, with
            // none esp + 16. A slot below this address would overlap a saved register.
            saved_registers_end = c->esp + 4 + 4 * args + 12;
            // A fake of this form pops its own return address and arguments, as the routine it
            // replaces would; otherwise the caller would go on with a shifted stack.
            c->esp += 4 + 4 * args;
        };
    };
    Fake(0x15770, frame_at(1, -0x18));
    RunNative(kConstantText, actor, {});
    EXPECT_GE(lowest_slot, saved_registers_end) << "constant text";
    Fake(0x37160, frame_at(0, -0x1c));
    CallThiscall(kCheckStateFrame, actor);
    EXPECT_GE(lowest_slot, saved_registers_end) << "state-frame check";
}

// The script-form name funclets of the guarded natives: both history entries and the
// rethrow return inside each funclet, before the routine that follows it.
TEST_F(ActorNativesTest, ScriptFormNameFuncletsRethrowFromInsideThemselves) {
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x00FA0E00u; }));
    // The funclets are entered directly, with no parent routine running, so the parent's frame is
    // built by hand: the script frame goes to ebp + 8, the place of a first stack argument.
    const uint32_t ebp = kStackTop - 0x40, frame = AllocData(16), node = AllocData(80);
    WriteWords(frame, {0, node, actor, 0x00C0DE40});
    WriteWords(node + 72, {0x00C0DE00});
    WriteWords(ebp + 8, {frame});
    // Each pair is a funclet's start and the start of the routine after it, which bounds the
    // addresses its calls may return to.
    for (const auto& [funclet, next] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0xec607, kWaitValue}, {0xed325, 0xed370}, {0xed821, 0xed870}, {0xeda6f, 0xedac0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << funclet);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(funclet, ebp, ebp - 0x30);
        ASSERT_EQ(history.size(), 2u);
        for (const RecordedCall& line : history) {
            EXPECT_GT(line.return_address, funclet);
            EXPECT_LT(line.return_address, next);
        }
        // The throw comes after both history entries. Its upper bound includes next, because a
        // call that ends the funclet pushes the address just behind it, which can be the first
        // byte of the following routine.
        EXPECT_GT(t.return_address, history[1].return_address);
        EXPECT_LE(t.return_address, next);
    }
}

// ---- latent waits ----

TEST_F(ActorNativesTest, ValueWaitStoresCode384AndTheValue) {
    // 0x3F400000 is 0.75 as a float and is stored bit for bit. The second run starts with this
    // value in +564, so the 0 read afterwards must have been written.
    RunNative(kWaitValue, actor, {{{0x3F400000}}});
    EXPECT_EQ(LatentWord(actor), 384u);
    EXPECT_EQ(ReadGuestU32(actor + 564), 0x3F400000u);
    RunNative(kWaitValue, actor, {{}});   // omitted: 0
    EXPECT_EQ(ReadGuestU32(actor + 564), 0u);
}

TEST_F(ActorNativesTest, OwnWaitFollowsTheMainChannelsTestAndEnd) {
    // Each ordered comparison with NaN is false, so this value shows which way the native's
    // comparison is written.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // tests holds the answers of the successive "fields test" calls, and tests_made is how many
    // the native may use. A code of 0x1111 or a wait value of 0xCAFE means the native left that
    // word alone.
    struct Case {
        const char* what;
        std::vector<uint32_t> tests;
        float value, end;
        uint32_t code, wait_value, tests_made;
    };
    // 0.25 is below 0.5 and the first test passes, so code 385 is set after one call. In the other
    // rows a second call decides: 0 gives code 384 with a wait value of 0, while 1 starts no wait.
    // NaN is not below 0.5, so it takes the same path as a channel at its end.
    const Case cases[] = {
        {"short of its end", {1}, 0.25f, 0.5f, 385, 0xCAFE, 1},
        {"at its end, settled", {1, 0}, 0.5f, 0.5f, 384, 0, 2},
        {"at its end, not settled", {1, 1}, 0.75f, 0.5f, 0x1111, 0xCAFE, 2},
        {"test fails", {0, 0}, 0.25f, 0.5f, 384, 0, 2},
        {"unordered", {1, 1}, nan, 0.5f, 0x1111, 0xCAFE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        fields_test = c.tests;
        // Markers for this row; the native must replace both words, one of them or neither.
        SetLatentWord(actor, 0x1111);
        WriteWords(actor + 564, {0xCAFE});
        WriteFloat(actor + 72, c.value);
        WriteFloat(actor + 304, c.end);
        RunNative(kWaitOwn, actor, {});
        EXPECT_EQ(LatentWord(actor), c.code);
        EXPECT_EQ(ReadGuestU32(actor + 564), c.wait_value);
        // The exact count matters: a wait that starts on the first test must not ask again.
        ASSERT_EQ(Calls("fields test").size(), c.tests_made);
        for (const Seen& s : Calls("fields test")) EXPECT_EQ(s.self, actor);
    }
    // A pending bit 4 clears bits 3 and 4; without it bit 3 stays.
    fields_test = {1, 1};
    // In 0xF8 bits 3 and 4 are both set and clearing them leaves 0xE0. In 0x0F bit 4 is clear, so
    // bit 3 survives; the patterns in the upper bytes show that no other bit changes.
    for (auto [before, after] : {std::pair{0xF0F0F0F8u, 0xF0F0F0E0u}, std::pair{0x0F0F0F0Fu, 0x0F0F0F0Fu}}) {
        calls.clear();
        WriteWords(actor + 40, {before});
        RunNative(kWaitOwn, actor, {});
        EXPECT_EQ(ReadGuestU32(actor + 40), after);
    }
}

TEST_F(ActorNativesTest, WaitForAnotherActorAndItsPoll) {
    const uint32_t other = NewActor();
    WriteWords(other + 132, {0x132132});
    WriteFloat(other + 72, 1.0f);
    WriteFloat(other + 304, 2.0f);
    // No actor: +568 = 0 and no wait; a later poll ends any wait.
    SetLatentWord(actor, 0x2222);
    // A nonzero marker, so that the 0 expected below can come only from the native.
    WriteWords(actor + 568, {0x5678});
    RunNative(kWaitOther, actor, {{}});
    EXPECT_EQ(ReadGuestU32(actor + 568), 0u);
    EXPECT_EQ(LatentWord(actor), 0x2222u);
    EXPECT_TRUE(Calls("fields test").empty());
    // With nobody at +568 the poll sets the latent word to 0, so a wait without a target ends and
    // does not hold the script forever.
    CallThiscall(kPollOther, actor, {0xF4A3E000, 0xBE500000});
    EXPECT_EQ(LatentWord(actor), 0u);
    // An actor whose channel is short of its end: code 571 and its count remembered.
    for (auto [test, value, code] : {std::tuple{1u, 1.0f, 571u}, std::tuple{0u, 1.0f, 0x2222u},
                                     std::tuple{1u, 2.0f, 0x2222u}}) {
        calls.clear();
        // One answer is all this native may use, unlike the wait on the actor's own channel: a
        // second call would find neither a scripted result nor a default and throw.
        fields_test = {test};
        SetLatentWord(actor, 0x2222);
        SetLatentWord(other, 0x3333);
        WriteFloat(other + 72, value);
        RunNative(kWaitOther, actor, {{{other}}});
        // The other actor and its count are stored even in the two rows where no wait starts; only
        // the latent word depends on the channel.
        EXPECT_EQ(ReadGuestU32(actor + 568), other);
        EXPECT_EQ(ReadGuestU32(actor + 572), 0x132132u);
        EXPECT_EQ(LatentWord(actor), code);
        // The wait belongs to the actor that runs the script, so the watched actor's own latent
        // word must stay as it was.
        EXPECT_EQ(LatentWord(other), 0x3333u);
        ASSERT_EQ(Calls("fields test").size(), 1u);
        EXPECT_EQ(Calls("fields test")[0].self, other);
    }
    // The poll: the count changed, bit 4 or bit 3 of the other's +40 end it.
    struct Case {
        uint32_t count, flags, code;
    };
    // 0xFFFFFFE7 has every bit except 3 and 4, and the wait goes on with 0x4444 unchanged. A count
    // one higher ends it even with no flag set, and 0x10 or 0x08 alone ends it while the count
    // still matches.
    for (const Case& c : {Case{0x132132, 0xFFFFFFE7, 0x4444}, Case{0x132133, 0, 0}, Case{0x132132, 0x10, 0},
                          Case{0x132132, 0x08, 0}}) {
        WriteWords(actor + 568, {other});
        WriteWords(actor + 572, {0x132132});
        WriteWords(other + 132, {c.count});
        WriteWords(other + 40, {c.flags});
        SetLatentWord(actor, 0x4444);
        CallThiscall(kPollOther, actor, {0xF4A3E000, 0xBE500000});
        EXPECT_EQ(LatentWord(actor), c.code) << std::hex << c.count << " " << c.flags;
    }
}

TEST_F(ActorNativesTest, ChannelWaitClearsTheChannelBytesAndRefusesChannelsPastSix) {
    // 0 and 5 are the two ends of the valid range. The three byte arrays at +45, +51 and +57
    // adjoin, so an index one too high would land in the next array.
    for (uint32_t channel : {0u, 5u}) {
        // pending fills the bytes at +57, selected is the "select" answer and value is compared
        // with an end of 0.75. Code 569 needs a nonzero selection and a value below the end;
        // whether the channel was pending makes no difference to the wait.
        for (auto [pending, selected, value, code] :
             {std::tuple{1u, 1u, 0.5f, 569u}, std::tuple{0u, 1u, 0.5f, 569u}, std::tuple{1u, 0u, 0.5f, 0x5555u},
              std::tuple{1u, 1u, 0.75f, 0x5555u}}) {
            calls.clear();
            select = selected;
            for (uint32_t i = 0; i < 6; ++i) {
                // Each array has its own fill byte, so a clear that hits the wrong array or the
                // wrong channel shows up below.
                WriteBytes(actor + 45 + i, "\x45", 1);
                WriteBytes(actor + 51 + i, "\x51", 1);
                WriteBytes(actor + 57 + i, pending ? "\x57" : "\x00", 1);
                WriteFloat(actor + 76 + 4 * i, value);
                WriteFloat(actor + 308 + 4 * i, 0.75f);
            }
            SetLatentWord(actor, 0x5555);
            RunNative(kWaitChannel, actor, {{{channel}}});
            // The +45 and +51 bytes are cleared only if the channel's +57 byte was set; the +57
            // byte itself ends as 0 in both cases.
            const uint8_t cleared = pending ? 0x00 : 0x45;
            for (uint32_t i = 0; i < 6; ++i) {
                const bool mine = i == channel;
                EXPECT_EQ(ReadGuestU8(actor + 45 + i), mine ? cleared : 0x45);
                EXPECT_EQ(ReadGuestU8(actor + 51 + i), mine && pending ? 0x00 : 0x51);
                EXPECT_EQ(ReadGuestU8(actor + 57 + i), mine ? 0x00 : pending ? 0x57 : 0x00);
            }
            // The channel number is stored even when no wait follows.
            EXPECT_EQ(ReadGuestU32(actor + 560), channel);
            EXPECT_EQ(LatentWord(actor), code);
            const auto s = Calls("select");
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].self, actor);
            EXPECT_EQ(s[0].args, std::vector<uint32_t>{channel});
        }
    }
    // Channel 6 and -1 would index past the six channels: nothing stored, no wait.
    for (uint32_t channel : {6u, 0xFFFFFFFFu}) {
        // As a signed number 0xFFFFFFFF is -1 and lies below 6, so a signed upper limit alone
        // would let it through.
        calls.clear();
        select = 1;
        WriteWords(actor + 560, {0x560});
        // Twenty words from +44 cover +44 to +123. That includes the bytes channel 6 would reach
        // (+51, +57, +63) and those of channel -1 (+44, +50, +56).
        const std::vector<uint32_t> bytes_before = ReadWords(actor + 44, 20);
        SetLatentWord(actor, 0x5555);
        RunNative(kWaitChannel, actor, {{{channel}}});
        EXPECT_EQ(ReadGuestU32(actor + 560), 0x560u);
        EXPECT_EQ(ReadWords(actor + 44, 20), bytes_before);
        EXPECT_EQ(LatentWord(actor), 0x5555u);
        EXPECT_TRUE(Calls("select").empty());
    }
}

// ---- fields, collision and the slot-38 lookups ----

TEST_F(ActorNativesTest, FieldAndSizeSetters) {
    RunNative(kSetField296, actor, {{{0x29600296}}});
    EXPECT_EQ(ReadGuestU32(actor + 296), 0x29600296u);
    // The sizes are passed on unchanged, even the negative one, and the result is 1.
    const Run r = RunNative(kSetCollisionSize, actor, {{{Bits(24.5f)}}, {{Bits(-1.0f)}}});
    EXPECT_EQ(Result(r), 1u);
    const auto size = Calls("set size");
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0].self, actor);
    EXPECT_EQ(size[0].args, (std::vector<uint32_t>{Bits(24.5f), Bits(-1.0f)}));
    RunNative(kSetCollisionSize, actor, {{}, {}});
    // The calls were not cleared, so index 1 is the second run, where both omitted sizes count as
    // 0.
    EXPECT_EQ(Calls("set size")[1].args, (std::vector<uint32_t>{0, 0}));

    struct Case {
        uint32_t flags, value, switch_word, want_flags;
    };
    // Only bit 0 of the switch word counts, and it goes to bit 5 of +392. A switch of 2 is nonzero
    // but has bit 0 clear, so 0xFFFFFFFF becomes 0xFFFFFFDF; 3 sets 0x20. In 0x12345678 bit 5 is
    // already set and the word stays.
    for (const Case& c : {Case{0xFFFFFFFF, 0x472, 2, 0xFFFFFFDF}, Case{0, 0x473, 3, 0x20}, Case{0x20, 0x474, 0, 0},
                          Case{0x12345678, 0x475, 0xFFFFFFFF, 0x12345678}}) {
        WriteWords(actor + 392, {c.flags});
        // +476 is not an argument of this native, yet it must be 0 after each run.
        WriteWords(actor + 476, {0x476476});
        RunNative(kSetField472, actor, {{{c.value}}, {{c.switch_word}}});
        EXPECT_EQ(ReadGuestU32(actor + 392), c.want_flags) << std::hex << c.flags << " " << c.switch_word;
        EXPECT_EQ(ReadGuestU32(actor + 472), c.value);
        EXPECT_EQ(ReadGuestU32(actor + 476), 0u);
    }
    const uint32_t object = AllocData(64);
    WriteWords(object + 52, {0x52525252});
    EXPECT_EQ(Result(RunNative(kObjectField52, actor, {{{object}}})), 0x52525252u);
    // 0xFEEDFACE is the filler the result slot holds before a run: without an object the native
    // leaves its result unwritten.
    EXPECT_EQ(Result(RunNative(kObjectField52, actor, {{}})), 0xFEEDFACEu);
}

TEST_F(ActorNativesTest, SlotLookupsNeedTheHolderAndTheValueNativeClearsFirst) {
    const uint32_t record = AllocData(16);
    WriteWords(record + 4, {0xA4A4A4A4});
    uint32_t found = 0;
    // found is captured by reference, so the loop below changes the fake's answer just by
    // assigning it.
    SetSlot(actor, 38, RecordingAt("actor 38", 2, [&](GuestContext*, const std::vector<uint32_t>&) { return found; }));
    // Without +784 nothing is looked up: the value native writes 0, the found native nothing.
    WriteWords(actor + 784, {0});
    // The filler would remain here if the value native did not clear its result before testing
    // +784. The found native on the next line does leave it in place.
    EXPECT_EQ(Result(RunNative(kLookupValue, actor, {{{0x4B}}})), 0u);
    EXPECT_EQ(Result(RunNative(kLookupFound, actor, {{{0x4B}}})), 0xFEEDFACEu);
    EXPECT_TRUE(Calls("actor 38").empty());
    // Any nonzero word will do for +784; here it is tested, while the lookup itself goes through
    // the actor's slot 38.
    WriteWords(actor + 784, {0x784});
    for (uint32_t f : {record, 0u}) {
        calls.clear();
        found = f;
        // The value is the word at +4 of the record found, and a lookup that finds none gives 0.
        EXPECT_EQ(Result(RunNative(kLookupValue, actor, {{{0x4B}}})), f ? 0xA4A4A4A4u : 0u);
        // Once the lookup is made, this native writes 0 as well as 1, in contrast to the case
        // without +784.
        EXPECT_EQ(Result(RunNative(kLookupFound, actor, {{{0x4C}}})), f ? 1u : 0u);
        const auto seen = Calls("actor 38");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].self, actor);
        EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{0x4B, 0}));
        EXPECT_EQ(seen[1].args, (std::vector<uint32_t>{0x4C, 0}));
    }
}

// The count is written as a single byte: a result of 1 turns the filler 0xFEEDFACE into
// 0xFEEDFA01, and the three upper bytes must stay.
TEST_F(ActorNativesTest, RecordNameCountAndValue) {
    // Without a record the count is 1.
    EXPECT_EQ(Result(RunNative(kNameCount, actor, {})), 0xFEEDFA01u);
    EXPECT_TRUE(Calls("find name").empty());
    // There is room for 300 pairs of 8 bytes; the largest case fills 255. The record keeps the
    // array's address at +60 and the number of pairs at +64.
    const uint32_t record = AllocData(128), pairs = AllocData(8 * 300);
    WriteWords(actor + 160, {record});
    WriteWords(record + 60, {pairs});
    struct Case {
        std::vector<uint32_t> names;
        uint32_t count;
        uint8_t want;
    };
    std::vector<uint32_t> many(255, 0x4A11);
    // The count starts at 1 and grows with each match: three matches give 4, and 0x0A11 does not
    // match, though its low byte does. A count of 0xFFFFFFFF is negative and visits no pair. With
    // 255 matches the sum is 256, which wraps to 0 in the byte.
    for (const Case& c : {Case{{0x4A11, 0x4A12, 0x4A11, 0x4A11, 0x0A11}, 5, 4}, Case{{0x4A11}, 0, 1},
                          Case{{0x4A11}, 0xFFFFFFFF, 1}, Case{many, 255, 0}}) {
        calls.clear();
        // The name is the second word of a pair; the first gets unrelated values that must not be
        // counted.
        for (uint32_t i = 0; i < c.names.size(); ++i) WriteWords(pairs + 8 * i, {0x7000 + i, c.names[i]});
        WriteWords(record + 64, {c.count});
        EXPECT_EQ(Result(RunNative(kNameCount, actor, {})), 0xFEEDFA00u | c.want);
        const auto finds = Calls("find name");
        // The name is looked up again for every pair visited, not once before the loop, and not at
        // all when there are no pairs.
        ASSERT_EQ(finds.size(), c.count == 0xFFFFFFFF ? 0u : size_t{c.count});
        for (const Seen& f : finds) EXPECT_EQ(f.args, (std::vector<uint32_t>{0x251dc0, 0}));
    }

    // A record at 0xFFFFFFD8 has its pairs' array at the null address: nothing is counted,
    // though its words (wrapping to 0x14 and 0x18) name a matching pair.
    WriteWords(0x14, {pairs, 1});
    WriteWords(pairs, {0x7000, 0x4A11});
    // The record word itself is nonzero, so the 1 expected next cannot come from the case without
    // a record. If the array were walked, the matching pair would make it 2.
    WriteWords(actor + 160, {0xFFFFFFD8});
    EXPECT_EQ(Result(RunNative(kNameCount, actor, {})), 0xFEEDFA01u);
    // Puts zeros back at the low addresses before the record is used again.
    WriteWords(0x14, {0, 0});
    WriteWords(actor + 160, {record});

    // The value: R+100 while +784 and +160 are set; its low four bits to the out byte.
    WriteWords(record + 100, {0x1234});
    const uint32_t out = Variable();
    struct ValueCase {
        uint32_t holder, record, want;
    };
    // The value needs both the holder and the record. 0x1234 passes 4 to the out byte, so the
    // variable reads 0x7A7A7A04; without either of them both are 0, and the variable's upper three
    // bytes stay in all rows.
    for (const ValueCase& c : {ValueCase{0x784, record, 0x1234}, ValueCase{0, record, 0}, ValueCase{0x784, 0, 0}}) {
        WriteWords(actor + 784, {c.holder});
        WriteWords(actor + 160, {c.record});
        WriteWords(out, {0x7A7A7A7A});
        const Run r = RunNative(kRecordValue, actor, {{{0x99}, out}});
        EXPECT_EQ(Result(r), c.want);
        EXPECT_EQ(ReadGuestU32(out), 0x7A7A7A00u | (c.want & 0x0F));
        // The byte's local is cleared before the step that evaluates the argument.
        EXPECT_EQ(steps[0].preset[0], 0u);
    }
}

// ---- the level's natives ----

// The record a native builds for the level, as the level sees it.
std::vector<uint32_t> BuiltRecord() {
    // Eleven words, all zero but the last two: word 9 is 1.0 as a float and word 10 has every bit
    // set. The line-check test shows the actor in word 1, the location in words 2 to 4 and the
    // normal in words 5 to 7.
    std::vector<uint32_t> r(11, 0);
    r[9] = 0x3F800000;
    r[10] = 0xFFFFFFFF;
    return r;
}

TEST_F(ActorNativesTest, LevelMoveAndSlot36PassTheirVectorsByValue) {
    WriteWords(actor + 632, {0x6320, 0x6360, 0x6400});
    std::vector<uint32_t> record_seen;
    SetSlot(level, 35, RecordingAt("level 35", 13, [&](GuestContext*, const std::vector<uint32_t>& a) {
                // The record is passed by address and copied while the call is live, since the
                // native's own storage need not outlast it.
                record_seen = ReadWords(a[7], 11);
                return 0x35353535u;
            }));
    SetSlot(level, 36, RecordingAt("level 36", 6, [](GuestContext*, const std::vector<uint32_t>&) { return 0x36u; }));
    const Run r = RunNative(kMoveOffset, actor, {{{Bits(1.0f), Bits(2.0f), Bits(3.0f)}}});
    EXPECT_EQ(Result(r), 0x35353535u);
    auto moves = Calls("level 35");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].self, level);
    // The first seven words are the actor, the offset and the three words from +632. Word 7, the
    // record's address, is left out because the test does not fix where the record lies; the next
    // check covers the five words after it.
    EXPECT_EQ(std::vector<uint32_t>(moves[0].args.begin(), moves[0].args.begin() + 7),
              (std::vector<uint32_t>{actor, Bits(1.0f), Bits(2.0f), Bits(3.0f), 0x6320, 0x6360, 0x6400}));
    EXPECT_EQ(std::vector<uint32_t>(moves[0].args.begin() + 8, moves[0].args.end()), std::vector<uint32_t>(5, 0));
    EXPECT_EQ(record_seen, BuiltRecord());

    // The counterpart of the offset move: the offset is zero and the argument takes the place of
    // the words from +632.
    EXPECT_EQ(Result(RunNative(kMoveValue, actor, {{{0xA1, 0xA2, 0xA3}}})), 0x35353535u);
    moves = Calls("level 35");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(moves[1].args.begin(), moves[1].args.begin() + 7),
              (std::vector<uint32_t>{actor, 0, 0, 0, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(record_seen, BuiltRecord());

    EXPECT_EQ(Result(RunNative(kSlot36, actor, {{{0xB1, 0xB2, 0xB3}}})), 0x36u);
    const auto s36 = Calls("level 36");
    ASSERT_EQ(s36.size(), 1u);
    // Slot 36 gets no record: just the actor, the vector and two zero words.
    EXPECT_EQ(s36[0].args, (std::vector<uint32_t>{actor, 0xB1, 0xB2, 0xB3, 0, 0}));
}

TEST_F(ActorNativesTest, LineCheckFlagsStartAndResult) {
    WriteWords(actor + 620, {Bits(10.0f), Bits(20.0f), Bits(30.0f)});
    std::vector<uint32_t> fill;   // what the level writes into the record (empty: leaves it as built)
    std::vector<uint32_t> record_seen, start_seen, end_seen;
    // Slot 48 takes the record, the end and the start by address and the extent by value. All
    // three are copied during the call, and the record before fill is written over it, so
    // record_seen shows it as the native built it.
    SetSlot(level, 48, RecordingAt("level 48", 9, [&](GuestContext*, const std::vector<uint32_t>& a) {
                record_seen = ReadWords(a[0], 11);
                end_seen = ReadWords(a[2], 3);
                start_seen = ReadWords(a[3], 3);
                for (uint32_t i = 0; i < fill.size(); ++i) WriteGuestU32(a[0] + 4 * i, fill[i]);
                return 1u;
            }));
    struct Case {
        uint32_t collision;
        Param colliding, extra;
        uint32_t flags;
    };
    // 0x37 is the flag word with colliding on and 0x06 with it off; extra adds 0x80 to either,
    // giving 0xB7 or 0x86. Omitted, colliding takes bit 0 of +996. Given, it is tested for
    // nonzero, and so is extra: 5 and 2 both count as on.
    const Case cases[] = {
        {0x01, {}, {}, 0x37}, {0xFFFFFFFE, {}, {}, 0x06}, {0, {{5}}, {}, 0x37},
        {1, {{0}}, {}, 0x06}, {0, {}, {{2}}, 0x86},   {1, {}, {{1}}, 0xB7},
    };
    for (const Case& c : cases) {
        calls.clear();
        WriteWords(actor + 996, {c.collision});
        const uint32_t location = Variable(), normal = Variable();
        // The arguments are the location and normal to fill, the end, the start, colliding, the
        // extent, extra and the choice of the tracer. Omitting the last keeps the check on the
        // level's slot 48.
        const Run r = RunNative(kLineCheck, actor,
                                {{{}, location}, {{}, normal}, {{Bits(-1.0f), Bits(-2.0f), Bits(-3.0f)}}, {},
                                 c.colliding, {}, c.extra, {}});
        const auto checks = Calls("level 48");
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].self, level);
        EXPECT_EQ(checks[0].args[1], actor);
        EXPECT_EQ(checks[0].args[4], c.flags) << std::hex << c.collision;
        EXPECT_EQ(std::vector<uint32_t>(checks[0].args.begin() + 5, checks[0].args.end()),
                  (std::vector<uint32_t>{0, 0, 0, 0}));   // no extent, then 0
        EXPECT_EQ(start_seen, (std::vector<uint32_t>{Bits(10.0f), Bits(20.0f), Bits(30.0f)}));
        EXPECT_EQ(end_seen, (std::vector<uint32_t>{Bits(-1.0f), Bits(-2.0f), Bits(-3.0f)}));
        EXPECT_EQ(record_seen, BuiltRecord());
        // Left as built: no actor and both vectors zero.
        EXPECT_EQ(Result(r), 0u);
        // The out variables are written even without a hit, so the caller finds zeros there and
        // not older values.
        EXPECT_EQ(ReadWords(location, 3), std::vector<uint32_t>(3, 0));
        EXPECT_EQ(ReadWords(normal, 3), std::vector<uint32_t>(3, 0));
        // The default is placed before the argument is evaluated, so the preset follows +996 even
        // in the rows that give a value.
        EXPECT_EQ(steps[4].preset[0], c.collision & 1);
    }
    // A hit: its actor, location and normal come back; a given start and extent pass on.
    fill = {0, 0xAC70, Bits(1.5f), Bits(2.5f), Bits(3.5f), Bits(0.0f), Bits(1.0f), Bits(-0.5f)};
    const uint32_t location = Variable(), normal = Variable();
    calls.clear();
    const Run r = RunNative(kLineCheck, actor,
                            {{{}, location}, {{}, normal}, {{1, 2, 3}}, {{4, 5, 6}}, {}, {{7, 8, 9}}, {}, {}});
    EXPECT_EQ(Result(r), 0xAC70u);
    EXPECT_EQ(ReadWords(location, 3), (std::vector<uint32_t>{Bits(1.5f), Bits(2.5f), Bits(3.5f)}));
    EXPECT_EQ(ReadWords(normal, 3), (std::vector<uint32_t>{Bits(0.0f), Bits(1.0f), Bits(-0.5f)}));
    EXPECT_EQ(start_seen, (std::vector<uint32_t>{4, 5, 6}));
    // One named copy, so that both iterators below come from the same vector.
    const std::vector<uint32_t> hit_args = Calls("level 48")[0].args;
    EXPECT_EQ(std::vector<uint32_t>(hit_args.begin() + 5, hit_args.end()), (std::vector<uint32_t>{7, 8, 9, 0}));
    // The steps: two out vectors, then the rest, each into its own local.
    ASSERT_EQ(steps.size(), 8u);
    // The start is preset with the actor's location although this run gives one, and the given
    // value then replaces it.
    EXPECT_EQ(steps[3].preset, (std::vector<uint32_t>{Bits(10.0f), Bits(20.0f), Bits(30.0f)}));
    EXPECT_EQ(steps[5].preset, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(steps[6].preset[0], 0u);
    EXPECT_EQ(steps[7].preset[0], 0u);
}

TEST_F(ActorNativesTest, LineCheckByTracerPassesVectorsByValueWithoutFlags) {
    const uint32_t tracer = AllocData(16);
    // The tracer gets a table of its own, so setting its slot 23 leaves the actor's and the
    // level's slots alone.
    WriteWords(tracer, {NewVtable()});
    WriteWords(actor + 620, {0x620, 0x624, 0x628});
    SetSlot(actor, 43, RecordingAt("actor 43", 0, [&](GuestContext*, const std::vector<uint32_t>&) { return tracer; }));
    // Fills words 1, 2 and 7 of the record: the actor, the first part of the location and the last
    // part of the normal. The other parts stay 0, so the variables below show which word goes
    // where.
    SetSlot(tracer, 23, RecordingAt("tracer 23", 12, [](GuestContext*, const std::vector<uint32_t>& a) {
                WriteGuestU32(a[0] + 4, 0x7AC3);
                WriteGuestU32(a[0] + 8, 0x88);
                WriteGuestU32(a[0] + 28, 0x1C);
                return 0u;
            }));
    const uint32_t location = Variable(), normal = Variable();
    // extra is on as well, but this path has no flag word, so it must leave no trace in the
    // tracer's arguments.
    const Run r = RunNative(kLineCheck, actor, {{{}, location}, {{}, normal}, {{1, 2, 3}}, {}, {}, {}, {{1}}, {{1}}});
    EXPECT_EQ(Result(r), 0x7AC3u);
    EXPECT_EQ(ReadWords(location, 3), (std::vector<uint32_t>{0x88, 0, 0}));
    EXPECT_EQ(ReadWords(normal, 3), (std::vector<uint32_t>{0, 0, 0x1C}));
    EXPECT_TRUE(Calls("level 48").empty() && !Calls("actor 43").empty());
    EXPECT_EQ(Calls("actor 43")[0].self, actor);
    const auto t = Calls("tracer 23");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].self, tracer);
    // After the record come the actor, the end, the start from +620, a zero extent and a final 0;
    // with the record that makes the twelve words.
    EXPECT_EQ(std::vector<uint32_t>(t[0].args.begin() + 1, t[0].args.end()),
              (std::vector<uint32_t>{actor, 1, 2, 3, 0x620, 0x624, 0x628, 0, 0, 0, 0}));
}

TEST_F(ActorNativesTest, LineIsClearStartsAtTheLocation) {
    WriteWords(actor + 620, {0x620, 0x624, 0x628});
    // The omitted start becomes the actor's location. The end is passed first and the start after
    // it, both by value.
    EXPECT_EQ(Result(RunNative(kLineIsClear, actor, {{{1, 2, 3}}, {}})), 0xC1Eu);
    EXPECT_EQ(Result(RunNative(kLineIsClear, actor, {{{1, 2, 3}}, {{4, 5, 6}}})), 0xC1Eu);
    const auto c = Calls("line is clear");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].self, level);
    EXPECT_EQ(c[0].args, (std::vector<uint32_t>{1, 2, 3, 0x620, 0x624, 0x628}));
    EXPECT_EQ(c[1].args, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ActorNativesTest, CreateActorTagsTheNewActorAndAttachesRouteActors) {
    WriteWords(actor + 620, {0x620, 0x624, 0x628});
    WriteWords(actor + 632, {0x632, 0x636, 0x640});
    WriteWords(actor + 524, {0x524524});
    // What the level's slot 40 returns. It stays 0 for the first two runs, so no new actor exists
    // that could be written to.
    uint32_t created = 0;
    SetSlot(level, 40, RecordingAt("level 40", 13, [&](GuestContext*, const std::vector<uint32_t>&) {
                return created;
            }));
    // A class of 0 creates nothing and asks nobody.
    EXPECT_EQ(Result(RunNative(kCreateActor, actor, {{}, {{2}}, {{3}}, {}, {}, {}})), 0u);
    EXPECT_TRUE(Calls("level 40").empty());
    // The level gives nothing: 0.
    EXPECT_EQ(Result(RunNative(kCreateActor, actor, {{{0xC1A5}}, {}, {}, {}, {}, {}})), 0u);
    auto made = Calls("level 40");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].self, level);
    // The class, 0, the second argument, the creator's +524, location, the words from +632, 0, the
    // sixth argument and 0. The third argument is not among them: it is stored in the new actor
    // afterwards.
    EXPECT_EQ(made[0].args, (std::vector<uint32_t>{0xC1A5, 0, 0, 0x524524, 0x620, 0x624, 0x628, 0x632, 0x636, 0x640, 0,
                                                   0, 0}));
    // The presets each step finds: 0 for the words, the actor's location and +632..+640.
    ASSERT_EQ(steps.size(), 6u);
    for (uint32_t k : {0u, 1u, 2u, 5u}) EXPECT_EQ(steps[k].preset[0], 0u) << k;
    EXPECT_EQ(steps[3].preset, (std::vector<uint32_t>{0x620, 0x624, 0x628}));
    EXPECT_EQ(steps[4].preset, (std::vector<uint32_t>{0x632, 0x636, 0x640}));
    // attached is the new actor's +404 before it is handed back, p2 the native's second argument,
    // and want what +404 must hold at the end.
    struct Case {
        uint8_t mode;
        uint32_t attached, p2, want;
    };
    const uint32_t n = AllocData(kActorBytes);
    // Mode 13 attaches the second argument and mode 14 the creating actor, but only where +404 is
    // still 0: the third row keeps its 0x404404. Modes 12 and 15, one on either side, attach
    // nothing.
    for (const Case& c : {Case{13, 0, 0x2222, 0x2222}, Case{14, 0, 0, actor}, Case{13, 0x404404, 0x2222, 0x404404},
                          Case{12, 0, 0x2222, 0}, Case{15, 0, 0x2222, 0}}) {
        calls.clear();
        created = n;
        WriteBytes(n + 452, &c.mode, 1);
        WriteWords(n + 404, {c.attached});
        WriteWords(n + 512, {0});
        const Run r = RunNative(kCreateActor, actor,
                                {{{0xC1A5}}, {{c.p2}}, {{0x7A6}}, {{1, 2, 3}}, {{4, 5, 6}}, {{0x66}}});
        EXPECT_EQ(Result(r), n);
        // The third argument is written to +512 in every mode, also where nothing is attached.
        EXPECT_EQ(ReadGuestU32(n + 512), 0x7A6u);
        // The cast makes a failure print the mode as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(ReadGuestU32(n + 404), c.want) << int(c.mode);
        EXPECT_EQ(Calls("level 40")[0].args,
                  (std::vector<uint32_t>{0xC1A5, 0, c.p2, 0x524524, 1, 2, 3, 4, 5, 6, 0, 0x66, 0}));
    }
}

}  // namespace TW_TEST_FILE_ID
