// The state-change native: when it changes state, the label jump, its warnings and the
// trace line of traced objects.
#include <gtest/gtest.h>

#include <string>

#include "script_fixture.h"

namespace {

// kNative is the guest entry being called. The other two are guest globals: one holds a name index
// that counts as a change even for the current state, the other the device that trace lines go to.
constexpr uint32_t kNative = 0x26080, kAlwaysChange = 0x38103c, kLogDevice = 0x296190;
enum : uint8_t { kOpName = 0xA1, kOpLabel = 0xA2, kOpCode = 0xA3, kOpComment = 0xA4, kOpOmitted = 0xA5 };
// These are indices into the name table built in SetUp. kDefaultLabel is the one the native jumps
// to when the label argument is 0.
enum : uint32_t { kIdle = 20, kWalk = 21, kRun = 22, kLabel = 30, kNoLabel = 31, kHero = 40, kTarget = 41, kDefaultLabel = 100 };

std::u16string ReadWide(uint32_t a) {
    std::u16string s;
    // Stops at the first zero word, which is not included, so a block that starts with zero gives
    // an empty string.
    for (uint16_t c; (c = ReadGuestU16(a)) != 0; a += 2) s.push_back(static_cast<char16_t>(c));
    return s;
}

// Builds just enough guest memory for the native: a name table, an object with its class, state
// frame and current state, and a vtable whose two used slots are faked. The native is thus
// observed through the calls it makes and the text it logs.
class ChangeStateNativeTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        // Room for 700 entries, as the highest index used is 675.
        names = AllocData(4 * 700);
        WriteGuestU32(0x381030, names);
        for (auto [i, t] : std::initializer_list<std::pair<uint32_t, const char16_t*>>{
                 {0, u"None"}, {kIdle, u"Idle"}, {kWalk, u"Walk"}, {kRun, u"Run"}, {kLabel, u"Begin"},
                 {kNoLabel, u"Nowhere"}, {kHero, u"Hero"}, {kTarget, u"Enemy"}, {675, u"Auto"}, {kDefaultLabel, u"Begin0"}}) {
            // The text begins 12 bytes into a name entry, which is also why the warning checks
            // expect the entry address plus 12.
            uint32_t e = AllocData(12 + 64);
            WriteWideText(e + 12, t);
            WriteGuestU32(names + 4 * i, e);
        }
        // The words and formats the native reads from fixed guest addresses. Trace lines are
        // pieced together from them, so the spacing in the expected lines comes from here: "
        // again" has no space at its end, which yields "[Hero] againRun".
        const std::pair<uint32_t, const char16_t*> texts[] = {
            {0x22fb20, u"[%s]"}, {0x22fb10, u" goto "}, {0x22fb00, u" again"}, {0x22fafc, u":"},
            {0x22faec, u" from "}, {0x22fae4, u" ("}, {0x22fae0, u")"}, {0x22fad4, u" to "},
            {0x22f9f4, u"Enemy"}, {0x22f9d8, u"<%s>"}, {0x22f9e8, u"nobody"}, {0x2298a8, u""}};
        for (auto& [a, t] : texts) WriteWideText(a, t);
        WriteGuestU32(kLogDevice, 0x10600000);
        // 0x999 is none of the names used here, so no state counts as always-changing unless a
        // test sets it.
        WriteGuestU32(kAlwaysChange, 0x999);
        // wide_string_printf (result, format, one text): "%s" replaced, into a pooled heap block.
        Fake(0x31d70, [this](GuestContext* c) {
            uint32_t result = ReadGuestU32(c->esp + 4);
            std::u16string f = ReadWide(ReadGuestU32(c->esp + 8)), arg = ReadWide(ReadGuestU32(c->esp + 12));
            // The format must contain "%s". Without it find returns npos and replace throws.
            f.replace(f.find(u"%s"), 2, arg);
            // at() throws if a single run formats more strings than Pool has prepared.
            uint32_t block = pool.at(pool_next++);
            WriteWideText(block, f);
            // A string is three words: data, count and capacity. The count includes the
            // terminator, so "[Hero]" is stored with 7.
            WriteWords(result, {block, uint32_t(f.size() + 1), uint32_t(f.size() + 1)});
            c->eax = result;
            c->esp += 4;
        });
        Fake(kLogfEvent, [this](GuestContext* c) {
            traces.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                              ReadWide(ReadGuestU32(c->esp + 16))});
            // Only this format has a second text argument. The bar is added here to keep the two
            // apart in the checks.
            if (ReadGuestU32(c->esp + 12) == 0x22fa98) traces.back().text += u"|" + ReadWide(ReadGuestU32(c->esp + 20));
            c->esp += 4;
        });
        Fake(kLogf, Recorder(4, &log_lines));
        vtable = AllocData(16 * 4);
        // Slot 13 is the state change. Its return value steers the native: 1 lets the label jump
        // follow, while 0 and 2 suppress it.
        WriteGuestU32(vtable + 13 * 4, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            changes.push_back(a[0]);
            return change_result;
        })));
        // Slot 14 is the label jump. Returning 0 for kNoLabel makes the native report a missing
        // label.
        WriteGuestU32(vtable + 14 * 4, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            jumps.push_back(a[0]);
            return a[0] == kNoLabel ? 0u : 1u;
        })));
        klass = AllocData(64);
        walk = AllocData(64);
        WriteGuestU32(walk + 32, kWalk);
        state_frame = AllocData(40);
        WriteGuestU32(state_frame + 24, walk);
        object = AllocData(64);
        // The state frame sits at offset 12, and the current state at offset 24 of that frame. A
        // state's name is at offset 32, the same place as an object's.
        WriteWords(object, {vtable, 0, 0, state_frame});
        WriteGuestU32(object + 28, 0);  // no trace flag
        WriteGuestU32(object + 32, kHero);
        WriteGuestU32(object + 36, klass);
    }
    void Pool() {
        // Refilled before each run, so the strings of one run do not reuse blocks that an earlier
        // run was given.
        pool.clear();
        pool_next = 0;
        for (int i = 0; i < 8; ++i) pool.push_back(HeapBlock(256));
    }
    // Runs the native with the given arguments; a negative name leaves the preset.
    void Run(int64_t name, uint32_t label, uint32_t code, std::u16string_view comment = u"") {
        Pool();
        const uint32_t comment_block = HeapBlock(64);
        WriteWideText(comment_block, comment);
        SetSlot(kOpName, LeafWriting(static_cast<uint32_t>(name), 4));
        // This leaf writes zero bytes, so the name argument keeps whatever the native put there
        // beforehand.
        SetSlot(kOpOmitted, LeafWriting(0, 0));
        SetSlot(kOpLabel, LeafWriting(label, 4));
        SetSlot(kOpCode, LeafWriting(code, 4));
        // An empty comment has count 0 and not 1; otherwise the terminator is counted, so "Hi"
        // gives 3.
        const uint32_t count = comment.empty() ? 0 : uint32_t(comment.size() + 1);
        SetSlot(kOpComment, FakeAt([this, comment_block, count](GuestContext* c) {
            WriteWords(ReadGuestU32(c->esp + 8), {comment_block, count, count});
            c->esp += 12;
        }));
        // The four arguments are followed by 0x16, which the native must consume, and by 0x77,
        // which it must not. That is why the code pointer ends at offset 5.
        frame = MakeFrame({name < 0 ? kOpOmitted : kOpName, kOpLabel, kOpCode, kOpComment, 0x16, 0x77}, object, 0);
        CallThiscall(kNative, object, {frame, 0});
        EXPECT_EQ(Code(frame), CodeStart(frame) + 5);
    }
    struct Trace {
        uint32_t device, event, format;
        std::u16string text;
    };
    std::vector<Trace> traces;
    // changes and jumps are not cleared between runs, so tests that call Run repeatedly look at
    // back() or at the running size.
    std::vector<uint32_t> changes, jumps, pool;
    size_t pool_next = 0;
    uint32_t change_result = 1, names = 0, vtable = 0, klass = 0, walk = 0, state_frame = 0, object = 0, frame = 0;
};

TEST_F(ChangeStateNativeTest, OnlyARealChangeCallsTheObjectThenTheLabelJumpRuns) {
    Run(-1, 0, 0);   // the current state by default: no change, label 100
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(jumps, (std::vector<uint32_t>{kDefaultLabel}));
    // Naming the current state counts as no change, but the jump still takes place, now with the
    // label given.
    Run(kWalk, kLabel, 0);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(jumps.back(), kLabel);
    Run(kRun, 0, 0);
    EXPECT_EQ(changes, (std::vector<uint32_t>{kRun}));
    WriteGuestU32(kAlwaysChange, kWalk);   // the current state, but the always-change name
    Run(kWalk, 0, 0);
    EXPECT_EQ(changes.back(), kWalk);
    // In no state (or no state frame): C is 0, whatever name word the class record has.
    WriteGuestU32(kAlwaysChange, 0x999);
    // The class itself in the state slot means that the object is in no state. The name planted in
    // the class must not be mistaken for the current state, so asking for kWalk is a change.
    WriteGuestU32(state_frame + 24, klass);
    WriteGuestU32(klass + 32, kWalk);
    changes.clear();
    Run(kWalk, 0, 0);
    EXPECT_EQ(changes.size(), 1u);
    // With no state frame there is no current state to compare with, and the change is requested
    // as well.
    WriteGuestU32(object + 12, 0);
    Run(kIdle, 0, 0);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_TRUE(log_lines.empty());
    EXPECT_TRUE(traces.empty());   // no trace flag
}

TEST_F(ChangeStateNativeTest, WarningsForAMissingStateOrLabel) {
    // Here the change works and the jump fails. The warning names both the state and the label.
    Run(kRun, kNoLabel, 0);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{frame, 0x22fa50, ReadGuestU32(names + 4 * kRun) + 12,
                                                         ReadGuestU32(names + 4 * kNoLabel) + 12}));
    log_lines.clear();
    change_result = 0;
    Run(kRun, kLabel, 0);
    // The single entry comes from the first run.
    EXPECT_EQ(jumps.size(), 1u);   // no jump after a failed change
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{frame, 0x22fa08, ReadGuestU32(names + 4 * kRun) + 12,
                                                         ReadGuestU32(names + 4 * kLabel) + 12}));
    log_lines.clear();
    // Index 675 and index 0 are exempt: the change fails for both, but no warning is logged.
    Run(675, kLabel, 0);
    Run(0, 0, 0);
    EXPECT_TRUE(log_lines.empty());
    // Outcome 2 is neither success nor failure: there is no jump to the missing label, and so no
    // warning about it.
    change_result = 2;
    Run(kRun, kNoLabel, 0);
    EXPECT_EQ(jumps.size(), 1u);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(ChangeStateNativeTest, TraceLinesOfATracedObject) {
    // This bit at offset 28 turns the trace lines on.
    WriteGuestU32(object + 28, 0x8000000);
    // The code picks the wording: 2 gives "again", 1 gives "goto", and the other values tried,
    // including 0xFFFFFFFF, give the plain "from to" form, where the comment is dropped. A
    // non-zero label is appended after a colon.
    struct {
        uint32_t name, label, code;
        std::u16string_view comment;
        const char16_t* line;
    } rows[] = {{kRun, 0, 2, u"", u"[Hero] againRun from Walk"},
                {kRun, kLabel, 1, u"x", u"[Hero] goto Run:Begin from Walk (x)"},
                {kRun, kLabel, 0, u"ignored", u"[Hero]Walk to Run:Begin"},
                {kRun, 0, 3, u"", u"[Hero]Walk to Run"},
                {kRun, 0, 0xFFFFFFFFu, u"", u"[Hero]Walk to Run"}};
    for (auto& r : rows) {
        traces.clear();
        Run(r.name, r.label, r.code, r.comment);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].device, 0x10600000u);
        EXPECT_EQ(traces[0].event, 795u);
        EXPECT_EQ(traces[0].format, 0x229994u);
        EXPECT_EQ(traces[0].text, std::u16string(r.line));
    }
    // No real change: no trace line.
    traces.clear();
    Run(kWalk, 0, 2);
    EXPECT_TRUE(traces.empty());
    // Outcomes 0 and 2 add a second line with their word and the first line.
    WriteWideText(0x22fa98, u"%s%s");
    WriteWideText(0x22faa4, u"not found");
    WriteWideText(0x22fabc, u"changed2");
    // The second line follows the ordinary one, which is still logged although the change did not
    // plainly succeed.
    for (auto [result, word] : {std::pair{0u, u"not found"}, std::pair{2u, u"changed2"}}) {
        change_result = result;
        traces.clear();
        Run(kRun, 0, 0);
        ASSERT_EQ(traces.size(), 2u);
        EXPECT_EQ(traces[1].format, 0x22fa98u);
        EXPECT_EQ(traces[1].text, std::u16string(word) + u"|[Hero]Walk to Run");
    }
}

TEST_F(ChangeStateNativeTest, TheAlwaysChangeNameIsTracedAsTheObjectItRefersTo) {
    WriteGuestU32(object + 28, 0x8000000);
    WriteGuestU32(kAlwaysChange, kTarget);
    // find_field_by_name_text(class, "Enemy"): a property at offset 48 of the object.
    const uint32_t property = AllocData(80);
    // Offset 72 of a property holds the variable's offset, so the native reads the object
    // reference from object + 48.
    WriteGuestU32(property + 72, 48);
    std::vector<uint32_t> lookups_seen;
    Fake(0x238f0, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        lookups_seen = a;
        return property;
    }));
    const uint32_t enemy = AllocData(64);
    // The trace shows the referred object's own name, so "Idle" appears in angle brackets instead
    // of "Enemy".
    WriteGuestU32(enemy + 32, kIdle);
    WriteGuestU32(object + 48, enemy);
    Run(kTarget, 0, 0);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].text, u"[Hero]Walk to <Idle>");
    EXPECT_EQ(lookups_seen, (std::vector<uint32_t>{klass, 0x22f9f4}));
    // The property exists but refers to no object, which gives the fixed word "nobody" in the same
    // brackets.
    WriteGuestU32(object + 48, 0);
    traces.clear();
    Run(kTarget, 0, 0);
    EXPECT_EQ(traces[0].text, u"[Hero]Walk to <nobody>");
    // If the class has no such property, the native falls back to the plain state name without
    // brackets.
    Fake(0x238f0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    traces.clear();
    Run(kTarget, 0, 0);
    EXPECT_EQ(traces[0].text, u"[Hero]Walk to Enemy");
}

// An exception passing the native from the state change releases the trace line, then the
// comment (the unwind actions run as the exception glue's search runs them); a native that
// returns leaves the chain as it found it.
TEST_F(ChangeStateNativeTest, AnExceptionPassingReleasesTheTraceLineThenTheComment) {
    WriteGuestU32(object + 28, 0x8000000);
    std::vector<std::pair<uint32_t, uint32_t>> released;   // (string, its data then)
    // Takes the place of the string release. The data pointer is read at the time of the call,
    // because the text has to be checked as it was when the string was released.
    Fake(0x12000, [&](GuestContext* c) {
        released.push_back({c->ecx, ReadGuestU32(c->ecx)});
        c->esp += 4;
    });
    // Replaces the state change from SetUp, so the walk runs while the native is still active and
    // both of its strings exist.
    WriteGuestU32(vtable + 13 * 4, FakeAt([this](GuestContext* c) {
        const uint32_t record = AllocData(32);
        // Laid out like an EXCEPTION_RECORD: code, flags, nested record, address, a parameter
        // count of 3 and the three parameters.
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
        // The chain starts at the first word of the fs segment. Each registration holds the next
        // one and then its handler, and 0xFFFFFFFF ends the list.
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            if (ReadGuestU32(reg + 4) != 0x10fe0) continue;
            const uint32_t esp = c->esp;
            // Room for a return address and the handler's four arguments. esp is put back
            // afterwards, whatever the handler has popped.
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(0x10fe0)(c);
            c->esp = esp;
        }
        // After the walk the fake returns like a normal successful change, removing the return
        // address and its one argument, and the native runs on to its ordinary end.
        c->eax = 1;
        c->esp += 8;
    }));
    Run(kRun, 0, 2, u"Hi");
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(ReadWide(released[0].second), u"[Hero] againRun from Walk (Hi)");
    // The comment's three-word string lies directly below the trace line's, 12 bytes lower, so the
    // pair was released in the reverse of its order in memory.
    EXPECT_EQ(released[1].first, released[0].first - 0xC);
    EXPECT_EQ(ReadWide(released[1].second), u"Hi");
    // The head of the chain is back at the end marker, so the native has removed its own
    // registration.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace
