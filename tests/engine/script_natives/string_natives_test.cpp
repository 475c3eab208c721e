// The string natives over a script frame: argument expressions are opcodes whose handlers
// hand over a counted wide string from the fixture's heap (or an int), the natives run on
// the translated string routines, and the caller's result string is taken at its
// assignment. Ordinal and case-blind comparisons are checked against the C library.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "scalar_fixture.h"

namespace {

// Drives the string natives with script code bytes whose handlers supply heap strings, ints or
// nothing, then checks the returned word, the text seen at the faked assignment, the code advance
// and the number of heap blocks. Callees such as the log, lookup, loading and formatting routines
// are replaced with recorders, so those tests check the arguments passed and not their effects.
// Live blocks must be counted before the argument strings are made, because the natives are
// expected to free them. References are literals or results of the C library's wide-character
// functions.
constexpr uint32_t kConcat = 0x24d70, kConcatSeparated = 0x24ea0, kLess = 0x25010, kGreater = 0x25130,
                   kLessEqual = 0x25250, kGreaterEqual = 0x25370, kEqual = 0x25490, kNotEqual = 0x255b0,
                   kEqualNocase = 0x256d0, kLength = 0x257f0, kFind = 0x258a0, kRight = 0x259b0,
                   kUpper = 0x25ab0, kCharCode = 0x25b90, kMid = 0x26aa0, kLeft = 0x26bc0;
// These two are called directly on a string record in ecx, without a script frame, unlike the
// natives above.
constexpr uint32_t kLeftRoutine = 0x26830, kMidRoutine = 0x26880;
constexpr uint32_t kEmptyText = 0x2298a8, kSeparator = 0x229fe4, kAssign = 0x948f0;

// Copies unit by unit, so a surrogate pair would stay two separate characters. The texts compared
// here contain none.
std::wstring Widen(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
// Used for trace labels only; a character outside ASCII shows as '?', so different texts can share
// a label.
std::string Narrow(std::u16string_view s) {
    std::string r;
    for (char16_t c : s) r += c < 0x80 ? static_cast<char>(c) : '?';
    return r;
}

// A string argument travels in three steps: Str places the text in a heap block and notes it in
// pending_, the opcode's handler hands block and counts to the native, and the native must release
// the block. The kAssign handler copies the produced text into assigned, since the temporary it
// reads from is gone once the native returns.
struct StringNativesTest : ScalarFixture {
    void SetUp() override {
        ScalarFixture::SetUp();
        WriteWideText(kEmptyText, u"");
        WriteWideText(kSeparator, u"<+>");   // the image's separator, distinctive
        // The handlers are installed once and look up pending_[op] when they run, so Str can give
        // an opcode a new text without installing it again.
        for (uint8_t& op : string_ops_) {
            op = next_bump_slot();
            SetSlot(op, FakeAt([this, op](GuestContext* c) {
                uint32_t result = ReadGuestU32(c->esp + 8);
                const Pending& p = pending_[op];
                // A string record is three words: data, count and capacity. Handing over the block
                // itself, not a copy, makes the native its owner.
                WriteWords(result, {p.block, p.count, p.count});
                // Pops the return address and the two arguments, frame and result, as the handler
                // is expected to clean its own stack.
                c->esp += 12;
            }));
        }
        nothing_ = next_bump_slot();
        SetSlot(nothing_, FakeAt([](GuestContext* c) { c->esp += 12; }));
        // wide_string_assign (other), ret 4: the text the caller's result receives.
        Fake(kAssign, [this](GuestContext* c) {
            // The source record is the stack argument and the destination is in ecx. The
            // destination is returned in eax but never written, so tests read the outcome from
            // assigned and not from the result buffer.
            uint32_t other = ReadGuestU32(c->esp + 4);
            assigned.push_back(Text(other));
            assigned_counts.push_back(ReadGuestU32(other + 4));
            c->eax = c->ecx;
            c->esp += 8;
        });
    }
    // An argument expression handing over a fresh heap string (count 0 when empty).
    uint8_t Str(std::u16string_view s) {
        // The four opcodes are used in rotation. A fifth call to Str before the first string has
        // been consumed would replace that string's pending text, so one native call can take at
        // most four strings.
        uint8_t op = string_ops_[next_string_++ % std::size(string_ops_)];
        Pending p{0, 0};
        if (!s.empty()) {
            // The count includes the terminator: "ab" has count 3 and takes 6 bytes. An empty text
            // keeps count 0 and has no block at all.
            p.count = static_cast<uint32_t>(s.size()) + 1;
            p.block = HeapBlock(2 * p.count);
            WriteWideText(p.block, s);
        }
        pending_[op] = p;
        return op;
    }
    // Uses the stored count rather than searching for a terminator, so embedded zeros would be
    // kept. Counts 0 and 1 both read as empty, and with count 0 the data pointer is not touched.
    std::u16string Text(uint32_t string) {
        uint32_t count = ReadGuestU32(string + 4), data = ReadGuestU32(string);
        std::u16string t;
        for (uint32_t i = 0; count != 0 && i + 1 < count; ++i) t.push_back(static_cast<char16_t>(ReadGuestU16(data + 2 * i)));
        return t;
    }
    // Runs a native and checks the code pointer and that every temporary was released.
    uint32_t RunChecked(uint32_t entry, std::vector<uint8_t> code, size_t live_before) {
        // Taken before the vector is moved into Run. The extra one is the end byte that Run
        // appends and the native must step over.
        size_t expected_consumed = code.size() + 1;
        Outcome o = Run(entry, std::move(code));
        EXPECT_EQ(o.consumed, expected_consumed);
        EXPECT_EQ(heap_blocks.size(), live_before) << "a temporary was not released";
        return o.result;
    }
    // A native with a string result: the text assigned to the caller's result.
    std::u16string RunString(uint32_t entry, std::u16string_view a, std::vector<uint8_t> ints = {}) {
        // Counted before Str allocates. The native frees that block, so the count must come back
        // to this value; counting afterwards would expect the argument to survive.
        size_t live = heap_blocks.size();
        std::vector<uint8_t> code{Str(a)};
        code.insert(code.end(), ints.begin(), ints.end());
        assigned.clear();
        RunChecked(entry, code, live);
        EXPECT_EQ(assigned.size(), 1u);
        // When nothing was assigned the placeholder makes the caller's comparison fail, and back()
        // is not called on an empty vector.
        return assigned.empty() ? u"?" : assigned.back();
    }
    uint32_t RunTwo(uint32_t entry, std::u16string_view a, std::u16string_view b) {
        size_t live = heap_blocks.size();
        // Separate initialisers run from left to right, so a is made before b. The sum of blocks
        // is already in live at this point.
        uint8_t oa = Str(a), ob = Str(b);
        return RunChecked(entry, {oa, ob}, live);
    }

    struct Pending {
        uint32_t block, count;
    };
    uint8_t string_ops_[4] = {};
    // Indexed directly by opcode; 256 entries cover every value of a byte.
    Pending pending_[256] = {};
    uint32_t next_string_ = 0;
    uint8_t nothing_ = 0;   // an argument expression that writes nothing
    std::vector<std::u16string> assigned;
    // Filled together with assigned, but RunString clears only assigned. A test that reads the
    // counts has to clear this vector itself.
    std::vector<uint32_t> assigned_counts;
};

// Each pair of texts is tried in both orders, and each text against itself. The character 0xFF41
// shows that characters compare as unsigned: read as a signed 16-bit value it would sort before
// 'a', but it must sort after it.
TEST_F(StringNativesTest, ComparisonsAreOrdinalAndMatchTheCLibrary) {
    const std::u16string_view texts[] = {u"", u"a", u"Z", u"ab", u"abc", u"ABC", u"abd", u"\xFF41", u"aBc"};
    for (auto a : texts) {
        for (auto b : texts) {
            SCOPED_TRACE(Narrow(a) + " vs " + Narrow(b));
            // Only the sign of the library's result is used, because its magnitude is not
            // specified.
            const int cmp = std::wcscmp(Widen(a).c_str(), Widen(b).c_str());
            const int nocase = wcscasecmp(Widen(a).c_str(), Widen(b).c_str());
            EXPECT_EQ(RunTwo(kLess, a, b), cmp < 0 ? 1u : 0u);
            EXPECT_EQ(RunTwo(kGreater, a, b), cmp > 0 ? 1u : 0u);
            EXPECT_EQ(RunTwo(kLessEqual, a, b), cmp <= 0 ? 1u : 0u);
            EXPECT_EQ(RunTwo(kGreaterEqual, a, b), cmp >= 0 ? 1u : 0u);
            EXPECT_EQ(RunTwo(kEqual, a, b), cmp == 0 ? 1u : 0u);
            EXPECT_EQ(RunTwo(kNotEqual, a, b), cmp != 0 ? 1u : 0u);
            EXPECT_EQ(RunTwo(kEqualNocase, a, b), nocase == 0 ? 1u : 0u);
        }
    }
    EXPECT_EQ(RunTwo(kLess, u"Z", u"a"), 1u);   // upper case sorts first
}

TEST_F(StringNativesTest, ConcatenationWithAndWithoutTheSeparator) {
    struct Case { std::u16string_view a, b, plain, separated; };
    // The separated column shows that the separator is inserted even when one or both sides are
    // empty: two empty strings still give "<+>".
    const Case cases[] = {
        {u"", u"", u"", u"<+>"}, {u"ab", u"", u"ab", u"ab<+>"}, {u"", u"cd", u"cd", u"<+>cd"},
        {u"ab", u"cd", u"abcd", u"ab<+>cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.a) + "+" + Narrow(c.b));
        assigned.clear();
        assigned_counts.clear();
        RunTwo(kConcat, c.a, c.b);
        RunTwo(kConcatSeparated, c.a, c.b);
        ASSERT_EQ(assigned.size(), 2u);
        EXPECT_EQ(assigned[0], c.plain);
        EXPECT_EQ(assigned[1], c.separated);
        // Joining two empty strings must give count 0, the form without storage, and not count 1
        // for a lone terminator. "ab" and "cd" give count 5.
        EXPECT_EQ(assigned_counts[0], c.plain.empty() ? 0u : c.plain.size() + 1);
    }
}

TEST_F(StringNativesTest, LengthFindAndCharacterCode) {
    // The count of live blocks is taken before the operand's text is made: the order in
    // which a call's arguments are evaluated is the compiler's.
    for (auto [text, length] : {std::pair<std::u16string_view, uint32_t>{u"", 0}, {u"hello", 5}}) {
        const size_t live = heap_blocks.size();
        const uint8_t s = Str(text);
        EXPECT_EQ(RunChecked(kLength, {s}, live), length);
    }
    struct FindCase { std::u16string_view a, b; int32_t expected; };
    // An empty needle is found at 0, even in an empty text. "lx" starts to match at both l's of
    // "hello" but never completes, so it gives -1. "bab" in "xabab" starts at 2.
    for (const FindCase& c : {FindCase{u"hello", u"l", 2}, {u"hello", u"", 0}, {u"hello", u"lx", -1},
                              {u"", u"", 0}, {u"", u"a", -1}, {u"abab", u"ab", 0}, {u"xabab", u"bab", 2}}) {
        SCOPED_TRACE(Narrow(c.a) + "/" + Narrow(c.b));
        EXPECT_EQ(static_cast<int32_t>(RunTwo(kFind, c.a, c.b)), c.expected);
    }
    struct CodeCase { std::u16string_view a; int32_t i; uint32_t expected; };
    // 0xFFFE must come back zero-extended. Indexes 3 and -1 lie just outside "Abc" and give 0;
    // 0x10000 also gives 0, where an index cut to 16 bits would return 'A'. The first literal is
    // split so that the c is not taken as another digit of the hex escape.
    for (const CodeCase& c : {CodeCase{u"A\xFFFE" u"c", 1, 0xFFFE}, {u"Abc", 0, 'A'}, {u"Abc", 2, 'c'},
                              {u"Abc", 3, 0}, {u"Abc", -1, 0}, {u"", 0, 0}, {u"Abc", 0x10000, 0}}) {
        SCOPED_TRACE(c.i);
        size_t live = heap_blocks.size();
        uint8_t s = Str(c.a);
        EXPECT_EQ(RunChecked(kCharCode, {s, Value(static_cast<uint32_t>(c.i))}, live), c.expected);
    }
    size_t live = heap_blocks.size();
    uint8_t s = Str(u"Qx");
    EXPECT_EQ(RunChecked(kCharCode, {s, nothing_}, live), static_cast<uint32_t>('Q'));   // preset index 0
}

TEST_F(StringNativesTest, LeftMidRightAndUpperNatives) {
    for (auto [n, expected] : {std::pair<int32_t, std::u16string_view>{3, u"hel"}, {9, u"hello"}, {0, u""},
                               {-2, u""}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(RunString(kLeft, u"hello", {Value(static_cast<uint32_t>(n))}), expected);
        // The reference clamps n to the length of 5: 3 gives substr(2), "llo", and 9 gives
        // substr(0), the whole text. Zero and negative counts are handled apart, since substr
        // would be given a start past the end for -2.
        EXPECT_EQ(RunString(kRight, u"hello", {Value(static_cast<uint32_t>(n))}),
                  n <= 0 ? u"" : std::u16string(u"hello").substr(5 - std::min(n, 5)));
    }
    EXPECT_EQ(RunString(kLeft, u"hello", {nothing_}), u"");   // preset 0
    struct MidCase { int32_t start, count; std::u16string_view expected; };
    // A count that runs past the end is cut there, and a start at the end or at -1 gives an empty
    // text. Negative counts are not all alike: -1 gives nothing, while -5 acts like a huge
    // unsigned count and gives the rest, "ello".
    for (const MidCase& c : {MidCase{1, 3, u"ell"}, {3, 10, u"lo"}, {5, 1, u""}, {2, -1, u""}, {-1, 3, u""},
                             {1, -5, u"ello"}}) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.count));
        EXPECT_EQ(RunString(kMid, u"hello", {Value(static_cast<uint32_t>(c.start)), Value(static_cast<uint32_t>(c.count))}),
                  c.expected);
    }
    // The count starts at 65,535: a long text is cut there when no count is given.
    std::u16string longer(70000, u'k');
    // Marks the character at index 1. Finding it first in the result shows that the copy began at
    // start 1 and not at 0.
    longer[1] = u'x';
    // From index 1 there are 69,999 characters left, so the length of 65,535 can only come from
    // the preset count.
    std::u16string got = RunString(kMid, longer, {Value(1), nothing_});
    EXPECT_EQ(got.size(), 65535u);
    EXPECT_EQ(got[0], u'x');
    // The backquote and the brace are the neighbours of 'a' and 'z' in ASCII, so they catch a
    // range that is off by one. The character 0xE4 stays as it is: only ASCII letters are raised.
    EXPECT_EQ(RunString(kUpper, u"az{`AZ\xE4"), u"AZ{`AZ\xE4");
    EXPECT_EQ(RunString(kUpper, u""), u"");
}

TEST_F(StringNativesTest, PlainSubstringRoutinesConstructTheirResult) {
    uint32_t source = AllocData(12);
    // Twelve bytes hold the five characters of "hello" and the terminator, matching the count and
    // capacity of 6 in the record.
    uint32_t block = HeapBlock(12);
    WriteWideText(block, u"hello");
    WriteWords(source, {block, 6, 6});
    struct Case { uint32_t routine; std::vector<uint32_t> args; std::u16string_view expected; };
    // Arguments are raw words: 0xFFFFFFFE as a left count is -2 and gives an empty text, while 7
    // is cut to the length of 5. For mid, the count 0xFFFFFFFB from start 4 gives the one
    // remaining character, "o".
    const Case cases[] = {
        {kLeftRoutine, {2}, u"he"}, {kLeftRoutine, {0xFFFFFFFE}, u""}, {kLeftRoutine, {7}, u"hello"},
        {kMidRoutine, {1, 3}, u"ell"}, {kMidRoutine, {0xFFFFFFFF, 3}, u""}, {kMidRoutine, {4, 0xFFFFFFFB}, u"o"},
        {kMidRoutine, {5, 1}, u""},
    };
    for (const Case& c : cases) {
        uint32_t result = AllocData(12);
        WriteWords(result, {0xDDDDDDDD, 0xDDDDDDDD, 0xDDDDDDDD});   // raw storage
        // The result record is the first stack argument and the source is in ecx; the routine must
        // return the result's address.
        uint32_t got = c.args.size() == 1 ? CallThiscall(c.routine, source, {result, c.args[0]})
                                          : CallThiscall(c.routine, source, {result, c.args[0], c.args[1]});
        EXPECT_EQ(got, result);
        EXPECT_EQ(Text(result), c.expected);
        uint32_t count = c.expected.empty() ? 0 : static_cast<uint32_t>(c.expected.size()) + 1;
        EXPECT_EQ(ReadGuestU32(result + 4), count);
        // Count and capacity must agree, so the constructed text has no spare room: "he" gives 3
        // and 3, an empty text 0 and 0.
        EXPECT_EQ(ReadGuestU32(result + 8), count);
    }
    uint32_t empty = AllocData(12), result = AllocData(12);
    WriteWords(empty, {0, 0, 0});   // the empty string: no storage
    EXPECT_EQ(CallThiscall(kMidRoutine, empty, {result, 0, 4}), result);
    EXPECT_EQ(ReadGuestU32(result + 4), 0u);
}

// The construction each substring routine calls returns inside that routine (left runs
// from 0x26830 to mid at 0x26880, mid to script_op_switch at 0x268f0): the return address
// stays below the routine's saved esi and the two arguments of the call.
TEST_F(StringNativesTest, SubstringRoutinesConstructFromInsideThemselves) {
    uint32_t source = AllocData(12), result = AllocData(12);
    WriteWords(source, {0, 0, 0});   // the empty string
    struct Row { uint32_t routine, end; std::initializer_list<uint32_t> args; };
    for (const Row& r : {Row{kLeftRoutine, kMidRoutine, {result, 1}}, Row{kMidRoutine, 0x268f0, {result, 0, 1}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.routine);
        PrepareCall(r.args);
        // Noted before the call, because the words pushed by the routine are later read at fixed
        // distances below it. The routine is called through ctx for this reason, so that the stack
        // pointer at entry is known.
        const uint32_t entry_esp = ctx.esp;
        ctx.ecx = source;
        LookupGuestFunction(r.routine)(&ctx);
        EXPECT_EQ(ctx.eax, result);
        // Below the entry stack pointer lie the saved esi at -4, the two arguments at -8 and -12,
        // and the return address at -16. The stack is popped by now, but the word is still in
        // memory.
        const uint32_t pushed = ReadGuestU32(entry_esp - 16);
        // The upper bound is the start of the next routine, so the address must lie strictly
        // inside the routine under test.
        EXPECT_GT(pushed, r.routine);
        EXPECT_LT(pushed, r.end);
    }
}

TEST_F(StringNativesTest, LogLinesAndLocalisedText) {
    constexpr uint32_t kLocalize = 0x25e10, kLogEvent = 0x25c80, kWarn = 0x25d60;
    constexpr uint32_t kLogDevice = 0x296190, kFormat = 0x229994, kLocalizeText = 0x31350, kAssignText = 0x15770;
    WriteGuestU32(kLogDevice, 0x10D0E000);
    WriteWideText(kFormat, u"[%s]");
    Fake(kLogf, Recorder(3, &log_lines));   // (device, format, message)
    std::vector<std::u16string> messages;
    auto message_of = [this](uint32_t text) { return ReadWideText(text); };
    // Event 770 when the script names none, the name it gives otherwise; the suppression of
    // a name is the log device's, and the message is released either way.
    for (auto [event, op] : {std::pair<uint32_t, int>{770, -1}, {0x4321, 0x4321}}) {
        log_events.clear();
        size_t live = heap_blocks.size();
        uint8_t m = Str(u"hello log");
        // A negative op selects the expression that writes nothing, which leaves the native's
        // preset event in place.
        RunChecked(kLogEvent, {m, op < 0 ? nothing_ : Value(static_cast<uint32_t>(op))}, live);
        ASSERT_EQ(log_events.size(), 1u);
        EXPECT_EQ(log_events[0].args[0], 0x10D0E000u);   // the log device the global holds
        EXPECT_EQ(log_events[0].args[1], event);
        EXPECT_EQ(log_events[0].args[2], kFormat);
        EXPECT_EQ(ReadWideText(log_events[0].args[3]), u"hello log");
    }
    // Warn: the frame is the device (its first words are the fixture's frame words); an
    // empty message is the empty text, not a null.
    size_t live = heap_blocks.size();
    for (std::u16string_view message : {u"beware", u""}) {
        log_lines.clear();
        RunChecked(kWarn, {Str(message)}, live);
        ASSERT_EQ(log_lines.size(), 1u);
        EXPECT_EQ(ReadWords(log_lines[0].args[0], 2), (std::vector<uint32_t>{0xFA0E0000u, 0x0DE00000u}));
        EXPECT_EQ(log_lines[0].args[1], kFormat);
        // Compares the address and not just the text: an empty string has no storage, so the
        // native must pass the shared empty text instead.
        if (message.empty()) EXPECT_EQ(log_lines[0].args[2], kEmptyText);
        EXPECT_EQ(ReadWideText(log_lines[0].args[2]), message);
    }
    std::vector<uint32_t> texts;
    // Five arguments are read, and the first three as text at once, while the native's temporaries
    // still exist. Only the return address is popped, since the caller removes the arguments.
    Fake(kLocalizeText, [&](GuestContext* c) {
        for (int i = 0; i < 5; ++i) texts.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
        for (int i = 0; i < 3; ++i) messages.push_back(message_of(texts[i]));
        c->eax = 0x229994;   // any text: the one handed back is what is assigned
        c->esp += 4;
    });
    std::vector<std::pair<uint32_t, std::u16string>> assigned_texts;
    // This assignment takes a plain text pointer, not a string record as kAssign does. It pops its
    // one argument, hence 8 bytes with the return address.
    Fake(kAssignText, [&](GuestContext* c) {
        assigned_texts.push_back({ReadGuestU32(c->esp + 4), ReadWideText(ReadGuestU32(c->esp + 4))});
        c->eax = c->ecx;
        c->esp += 8;
    });
    // The strings are made one after the other, and their opcodes then appear in the code in the
    // same order. The live count from before the warnings still holds, because each warning
    // released its message.
    uint8_t a = Str(u"Menu"), b = Str(u""), cpk = Str(u"Game");
    RunChecked(kLocalize, {a, b, cpk}, live);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], 0x2298a8u);   // the empty text for the empty key
    EXPECT_EQ(texts[3], 0u);
    EXPECT_EQ(texts[4], 0u);
    EXPECT_EQ(messages, (std::vector<std::u16string>{u"Menu", u"", u"Game"}));
    ASSERT_EQ(assigned_texts.size(), 1u);
    // The address must be the one the faked routine returned, which shows that its result is
    // passed on directly.
    EXPECT_EQ(assigned_texts[0].first, 0x229994u);
}

TEST_F(StringNativesTest, ObjectByNameIsLookedUpOrLoaded) {
    constexpr uint32_t kLoadByName = 0x266d0, kFind = 0x3b760, kStaticLoad = 0x43e40;
    std::vector<std::vector<uint32_t>> finds, loads;
    std::vector<std::u16string> names;
    uint32_t found = 0;
    // The name at offset 12 is recorded as text in names, because its address changes from call to
    // call. The other arguments are compared as words.
    Fake(kFind, [&](GuestContext* c) {
        finds.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 16)});
        names.push_back(ReadWideText(ReadGuestU32(c->esp + 12)));
        c->eax = found;
        c->esp += 4;
    });
    Fake(kStaticLoad, [&](GuestContext* c) {
        loads.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 16),
                         ReadGuestU32(c->esp + 20), ReadGuestU32(c->esp + 24)});
        names.push_back(ReadWideText(ReadGuestU32(c->esp + 12)));
        c->eax = 0x0B7E0000;
        c->esp += 4;
    });
    struct Case { int quick, lookup; uint32_t in_memory, expected, flags; };
    // A non-zero quick argument turns the load flags from 2 into 0x2002. A non-zero lookup returns
    // what the search finds, even 0, without falling back to loading. In the last row the object
    // is in memory, but an unwritten lookup argument counts as 0, so it is loaded anyway. The
    // flags of the lookup rows are not compared.
    const Case cases[] = {{0, 0, 0, 0x0B7E0000, 2}, {7, 0, 0, 0x0B7E0000, 0x2002}, {-1, 0, 0, 0x0B7E0000, 2},
                          {0, 1, 0x0C0FFEE0, 0x0C0FFEE0, 0}, {3, 1, 0, 0, 0}, {0, -1, 0x0C0FFEE0, 0x0B7E0000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quick << " " << c.lookup);
        finds.clear();
        loads.clear();
        names.clear();
        found = c.in_memory;
        size_t live = heap_blocks.size();
        uint8_t n = Str(u"Level.Door");
        std::vector<uint8_t> code{n, Value(0xC1A55000)};
        code.push_back(c.quick < 0 ? nothing_ : Value(static_cast<uint32_t>(c.quick)));
        code.push_back(c.lookup < 0 ? nothing_ : Value(static_cast<uint32_t>(c.lookup)));
        EXPECT_EQ(RunChecked(kLoadByName, code, live), c.expected);
        // One name means that exactly one of the two routines was called, and called once.
        ASSERT_EQ(names, std::vector<std::u16string>{u"Level.Door"});
        if (c.lookup > 0) {
            EXPECT_TRUE(loads.empty());
            EXPECT_EQ(finds, (std::vector<std::vector<uint32_t>>{{0xC1A55000, 0, 0}}));
        } else {
            EXPECT_TRUE(finds.empty());
            EXPECT_EQ(loads, (std::vector<std::vector<uint32_t>>{{0xC1A55000, 0, 0, c.flags, 0}}));
        }
    }
}

TEST_F(StringNativesTest, PropertyTextByName) {
    constexpr uint32_t kRead = 0x26470, kWrite = 0x26590, kFindField = 0x238f0, kAssignText = 0x15770;
    constexpr uint32_t kClassRecord = 0x0C1A0000;
    // Properties: flags at +28 and +60, value offset at +72; slot 34 imports, 35 exports.
    std::vector<std::vector<uint32_t>> imports;
    std::vector<std::u16string> imported;
    std::u16string export_text;
    // The table has 36 slots, but just 34 and 35 are filled, as these are the two calls the
    // natives are expected to make on a property.
    uint32_t vtable = AllocData(36 * 4);
    WriteGuestU32(vtable + 34 * 4, FakeAt([&](GuestContext* c) {
        imports.push_back({c->ecx, ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
        imported.push_back(ReadWideText(ReadGuestU32(c->esp + 4)));
        c->esp += 16;
    }));
    std::vector<std::vector<uint32_t>> exports;
    // Takes five arguments, the second being the text buffer. The handler pops them with the
    // return address, 24 bytes in all.
    WriteGuestU32(vtable + 35 * 4, FakeAt([&](GuestContext* c) {
        std::vector<uint32_t> a;
        for (int i = 1; i <= 5; ++i) a.push_back(ReadGuestU32(c->esp + 4 * i));
        bool cleared = true;   // all 1,024 characters of the buffer arrive cleared
        for (uint32_t i = 0; i < 1024; ++i) cleared = cleared && ReadGuestU16(a[1] + 2 * i) == 0;
        a.push_back(cleared ? 1 : 0);
        // The buffer lies on the guest stack, above the export's own frame.
        EXPECT_GT(a[1], c->esp);
        // The whole buffer of 1,024 two-byte characters must end at or below the top of the stack.
        EXPECT_LE(a[1] + 2048, kStackTop);
        exports.push_back(a);
        WriteWideText(a[1], export_text);
        c->esp += 24;
    }));
    auto property = [&](uint32_t object_flags, uint32_t property_flags) {
        uint32_t p = AllocData(80);
        WriteWords(p, {vtable});
        WriteGuestU32(p + 28, object_flags);
        WriteGuestU32(p + 60, property_flags);
        WriteGuestU32(p + 72, 0x30);
        return p;
    };
    // Health can be read and written. Locked has the same bit 0x4 but two more bits, and is read
    // but not written. Hidden lacks 0x4 and is refused both ways. The two extra bits of Locked are
    // set together, so this test does not tell which one blocks the write.
    const std::pair<std::u16string, uint32_t> fields[] = {
        {u"Health", property(0x4, 0)}, {u"Locked", property(0x4 | 0x1, 0x2)}, {u"Hidden", property(0x1, 0)}};
    std::vector<uint32_t> searched_classes;
    // Finds a field without regard to case and returns 0 for an unknown name. The class argument
    // is recorded, so that the search can be shown to start from the running object's class.
    Fake(kFindField, [&](GuestContext* c) {
        searched_classes.push_back(ReadGuestU32(c->esp + 4));
        std::wstring name = Widen(ReadWideText(ReadGuestU32(c->esp + 8)));
        c->eax = 0;
        for (auto& [n, p] : fields)
            if (wcscasecmp(Widen(n).c_str(), name.c_str()) == 0) c->eax = p;
        c->esp += 4;
    });
    std::vector<std::pair<uint32_t, std::u16string>> results;
    Fake(kAssignText, [&](GuestContext* c) {
        results.push_back({c->ecx, ReadWideText(ReadGuestU32(c->esp + 4))});
        c->eax = c->ecx;
        c->esp += 8;
    });
    // The running object: `this` of the native, its class at +36.
    const uint32_t object = AllocData(0x40);
    WriteGuestU32(object + 36, kClassRecord);
    // Replaces Run here because the native reads the class through its own object, while Run
    // passes a fixed word as the object. It also provides a 12-byte result record.
    auto run = [&](uint32_t entry, std::vector<uint8_t> code, size_t live) {
        code.push_back(kEndByte);
        uint32_t at = AllocData(16), frame = AllocData(20), result = AllocData(12);
        WriteBytes(at, code.data(), code.size());
        WriteWords(frame, {0xFA0E0000u, 0x0DE00000u, MakeObject(), at, 0});
        WriteGuestU32(result, kUnwritten);
        // The argument strings were allocated before this point. Clearing the record leaves just
        // the calls made by the native itself.
        allocator_calls.clear();
        CallThiscall(entry, object, {frame, result});
        // Slot 0 is the allocating one, so the native must work from its stack buffer without a
        // heap copy. Releasing the argument through another slot is still allowed.
        for (const AllocatorCall& a : allocator_calls) EXPECT_NE(a.slot, 0) << "allocated " << a.size << " bytes";
        EXPECT_EQ(Code(frame) - at, code.size());
        EXPECT_EQ(heap_blocks.size(), live) << "a temporary was not released";
        return ReadGuestU32(result);
    };

    struct ReadCase { std::u16string_view name; std::u16string exported, expected; bool exports; };
    // The longest text the buffer holds: 1,023 characters and the cleared last one.
    std::u16string longest(1023, u'v');
    // A different last character reveals a text that lost its end or was cut one short.
    longest[1022] = u'w';
    const ReadCase reads[] = {{u"hEALTH", u"100", u"100", true}, {u"Locked", u"True", u"True", true},
                              {u"Missing", u"x", u"", false},   {u"Hidden", u"x", u"", false},
                              {u"health", longest, longest, true}};
    for (const ReadCase& r : reads) {
        SCOPED_TRACE(Narrow(r.name));
        exports.clear();
        results.clear();
        export_text = r.exported;
        size_t live = heap_blocks.size();
        run(kRead, {Str(r.name)}, live);
        // A missing or hidden field still assigns once, with an empty text, so the caller's result
        // does not keep an old value.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].second, r.expected);
        EXPECT_EQ(searched_classes.back(), kClassRecord);
        ASSERT_EQ(exports.size(), r.exports ? 1u : 0u);
        if (r.exports) {
            EXPECT_EQ(exports[0][0], 0u);
            // The export receives the object itself twice, whereas the import below receives the
            // address of the value, object + 0x30.
            EXPECT_EQ(exports[0][2], object);
            EXPECT_EQ(exports[0][3], object);
            EXPECT_EQ(exports[0][4], 1u);
            EXPECT_EQ(exports[0][5], 1u);
        }
    }
    struct WriteCase { std::u16string_view name, value; bool imports; };
    // An empty value is still imported for a writable field. The refused names must reach no
    // import, but both argument strings have to be released all the same.
    for (const WriteCase& w : {WriteCase{u"HEALTH", u"55", true}, {u"health", u"", true}, {u"Locked", u"1", false},
                               {u"Hidden", u"1", false}, {u"Nothing", u"1", false}}) {
        SCOPED_TRACE(Narrow(w.name));
        imports.clear();
        imported.clear();
        size_t live = heap_blocks.size();
        uint8_t n = Str(w.name), v = Str(w.value);
        EXPECT_EQ(run(kWrite, {n, v}, live), kUnwritten);   // no result
        ASSERT_EQ(imports.size(), w.imports ? 1u : 0u);
        if (w.imports) {
            EXPECT_EQ(imports[0], (std::vector<uint32_t>{fields[0].second, object + 0x30, 1}));
            EXPECT_EQ(imported[0], w.value);
        }
    }
}

// A string argument whose expression writes nothing stays the cleared {0, 0, 0}: it reads
// as the empty text, and its release frees nothing.
TEST_F(StringNativesTest, AStringArgumentThatNothingWritesIsTheEmptyString) {
    // Arguments: -1 writes nothing, 0 hands over "kb", 1 hands over an empty string.
    struct Case { uint32_t entry; std::vector<int> strings; uint32_t expected; };
    // An unwritten argument must act like a real empty string: it equals one, sorts before "kb",
    // and is found at 0 as a needle. Searching for "kb" in it gives -1.
    const Case cases[] = {{kLength, {-1}, 0},           {kEqualNocase, {-1, 1}, 1}, {kEqualNocase, {0, -1}, 0},
                          {kNotEqual, {-1, -1}, 0},     {kFind, {0, -1}, 0},        {kFind, {-1, 0}, 0xFFFFFFFF},
                          {kLess, {-1, 0}, 1},          {kCharCode, {-1}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        size_t live = heap_blocks.size();
        std::vector<uint8_t> code;
        for (int k : c.strings) code.push_back(k < 0 ? nothing_ : Str(k == 0 ? u"kb" : u""));
        // The character-code native takes an index as well; without it the end byte would be read
        // as the second argument.
        if (c.entry == kCharCode) code.push_back(Value(0));
        EXPECT_EQ(RunChecked(c.entry, code, live), c.expected);
    }
    EXPECT_EQ(RunString(kUpper, u"x", {}), u"X");   // a written argument still works after them
    size_t live = heap_blocks.size();
    assigned.clear();
    RunChecked(kMid, {nothing_, nothing_, nothing_}, live);
    EXPECT_EQ(assigned, std::vector<std::u16string>{u""});
}

// Every argument expression runs on the frame's context object, into a string record
// cleared to {0, 0, 0} or an int slot holding its preset, whatever the stack held before.
TEST_F(StringNativesTest, ArgumentExpressionsRunOnTheContextIntoClearedOrPresetBuffers) {
    // Holds what an argument handler saw: the object in ecx, the object stored in the frame, and
    // three words of the buffer it was given.
    struct Seen { uint32_t context, frame_context; std::vector<uint32_t> words; };
    std::vector<Seen> seen;
    const uint8_t peek = next_bump_slot();
    SetSlot(peek, FakeAt([&](GuestContext* c) {
        const uint32_t frame = ReadGuestU32(c->esp + 4), result = ReadGuestU32(c->esp + 8);
        // Reads three words for each argument, though an int slot is just one. For the ints the
        // remaining words are other stack contents and are not compared.
        seen.push_back({c->ecx, ReadGuestU32(frame + 8), ReadWords(result, 3)});
        c->esp += 12;
    }));
    const std::vector<uint8_t> leftovers(0x4000, 0xEE);
    // Fills the 16 KB below the stack top with 0xEE before the call. A buffer the native failed to
    // clear or preset would then show 0xEEEEEEEE instead of a zero that happened to be there.
    WriteBytes(kStackTop - 0x4000, leftovers.data(), leftovers.size());
    size_t live = heap_blocks.size();
    RunChecked(kMid, {peek, peek, peek}, live);   // string, start (preset 0), count (preset 65,535)
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& k : seen) EXPECT_EQ(k.context, k.frame_context);
    EXPECT_EQ(seen[0].words, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(seen[1].words[0], 0u);
    EXPECT_EQ(seen[2].words[0], 65535u);
}

TEST_F(StringNativesTest, ConversionsToAndFromStrings) {
    constexpr uint32_t kByteTo = 0x24330, kIntTo = 0x243e0, kFloatTo = 0x24490, kVectorTo = 0x24b60,
                       kRotatorTo = 0x24c20, kToByte = 0x24540, kToInt = 0x245f0, kToBool = 0x246a0,
                       kToFloat = 0x247f0, kToName = 0x248a0, kToVector = 0x24950, kToRotator = 0x24a60,
                       kDiscard = 0x24ce0;
    constexpr uint32_t kPrintf = 0x31d70, kNameFind = 0x33280;
    WriteWideText(0x22f9a0, u"Aye");
    WriteWideText(0x2962a8, u"Yes");
    WriteWideText(0x22f994, u"Nay");
    WriteWideText(0x296328, u"No");
    WriteWideText(0x22f9ac, u"~");   // the component separator
    // wide_string_printf (result, format, ...): records the format and the argument words.
    std::vector<std::vector<uint32_t>> prints;
    // Records the format and the five words after it, and leaves the result string empty. No heap
    // block is made, so the live count stays unchanged by the printing.
    Fake(kPrintf, [&](GuestContext* c) {
        std::vector<uint32_t> a;
        for (int i = 2; i <= 7; ++i) a.push_back(ReadGuestU32(c->esp + 4 * i));
        WriteWords(ReadGuestU32(c->esp + 4), {0, 0, 0});
        prints.push_back(a);
        c->esp += 4;
    });
    // name_find_or_add (text, mode) on the holder: a name table of two names.
    std::vector<uint32_t> modes;
    // The holder is in ecx and receives the index; an unknown name gives 0. The two arguments are
    // popped with the return address, 12 bytes.
    Fake(kNameFind, [&](GuestContext* c) {
        std::wstring t = Widen(ReadWideText(ReadGuestU32(c->esp + 4)));
        modes.push_back(ReadGuestU32(c->esp + 8));
        WriteGuestU32(c->ecx, wcscasecmp(t.c_str(), L"Walk") == 0 ? 7u : wcscasecmp(t.c_str(), L"Run") == 0 ? 9u : 0u);
        c->eax = c->ecx;
        c->esp += 12;
    });
    // A conversion has one operand and no end byte, so exactly one byte may be consumed. The 0xAB
    // after it would expose a native that skips an end byte as the others do.
    auto run_cast = [&](uint32_t entry, std::vector<uint8_t> code, size_t live) {
        code.push_back(0xAB);
        Outcome o = Run(entry, code, false);
        EXPECT_EQ(o.consumed, 1u);
        EXPECT_EQ(heap_blocks.size(), live);
        return o.result;
    };
    auto printed = [&](uint32_t entry, uint8_t op) {
        prints.clear();
        assigned.clear();
        run_cast(entry, {op}, heap_blocks.size());
        EXPECT_EQ(assigned.size(), 1u);
        return prints.size() == 1 ? prints[0] : std::vector<uint32_t>{};
    };
    EXPECT_EQ(printed(kByteTo, Value(0xFFFFFF2C))[0], 0x22f984u);
    EXPECT_EQ(printed(kByteTo, Value(0xFFFFFF2C))[1], 0x2Cu);   // the byte zero-extended
    // The int is passed on whole, here -300, unlike the byte above, of which only the low 8 bits
    // remain.
    EXPECT_EQ(printed(kIntTo, Value(0xFFFFFED4))[1], 0xFFFFFED4u);
    std::vector<uint32_t> f = printed(kFloatTo, ValueF(1.5f));
    double d = 1.5;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // The float is passed as a double in two words, low word first. The last three recorded words
    // are not arguments, so they are compared with themselves.
    EXPECT_EQ(f, (std::vector<uint32_t>{0x22f98c, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), f[3], f[4], f[5]}));
    // Vector and rotator operands: 12 bytes written by their expression.
    uint8_t vec = next_bump_slot(), rot = next_bump_slot();
    SetSlot(vec, FakeAt([this](GuestContext* c) {
        uint32_t r = ReadGuestU32(c->esp + 8);
        WriteFloat(r, 0.25f); WriteFloat(r + 4, -2.0f); WriteFloat(r + 8, 3.0f);
        c->esp += 12;
    }));
    SetSlot(rot, FakeAt([this](GuestContext* c) {
        WriteWords(ReadGuestU32(c->esp + 8), {0xFFFFFFFF, 0x12345, 0x7FFF});
        c->esp += 12;
    }));
    std::vector<uint32_t> v = printed(kVectorTo, vec);
    EXPECT_EQ(v[0], 0x22f9b0u);
    // Each component takes two words after the format, so the high words of x and y are at 2 and
    // 4. The high word of z lies beyond the six recorded words.
    EXPECT_EQ(v[2], 0x3FD00000u);   // 0.25 as a double, high word
    EXPECT_EQ(v[4], 0xC0000000u);
    std::vector<uint32_t> r = printed(kRotatorTo, rot);
    // Drops the two words after the three angles, which are not arguments.
    r.resize(4);
    EXPECT_EQ(r, (std::vector<uint32_t>{0x22f9c4, 0xFFFF, 0x2345, 0x7FFF}));   // each angle AND 0xFFFF

    // From a string: the C library's parses of the same texts are the reference.
    for (std::u16string_view t : {u"", u"300", u"-17", u"42abc", u"x9", u"2147483647", u"-1"}) {
        SCOPED_TRACE(Narrow(t));
        // Parsing stops at the first character that does not fit: "42abc" gives 42, while "x9" and
        // the empty text give 0.
        long expected = std::wcstol(Widen(t).c_str(), nullptr, 10);
        size_t live = heap_blocks.size();
        EXPECT_EQ(run_cast(kToInt, {Str(t)}, live), static_cast<uint32_t>(expected));
        live = heap_blocks.size();   // one byte written: the other three keep the unwritten fill
        // For "300", 0x12C, only 0x2C is stored and the result word reads 0xCDCDCD2C.
        EXPECT_EQ(run_cast(kToByte, {Str(t)}, live), (kUnwritten & ~0xFFu) | (static_cast<uint32_t>(expected) & 0xFF));
    }
    for (std::u16string_view t : {u"", u"1.5", u"-0.1", u"3e2", u"abc", u"0.3333333"}) {
        SCOPED_TRACE(Narrow(t));
        float expected = static_cast<float>(std::wcstod(Widen(t).c_str(), nullptr));
        size_t live = heap_blocks.size();
        EXPECT_EQ(run_cast(kToFloat, {Str(t)}, live), Bits(expected));
    }
    struct BoolCase { std::u16string_view t; uint32_t expected; };
    // The four words are matched without regard to case. Other texts are judged as numbers, so "2"
    // and "-3" are true, while "maybe" parses as 0 and is false.
    for (const BoolCase& b : {BoolCase{u"aYE", 1}, {u"yes", 1}, {u"NAY", 0}, {u"no", 0}, {u"2", 1}, {u"0", 0},
                              {u"", 0}, {u"maybe", 0}, {u"-3", 1}}) {
        SCOPED_TRACE(Narrow(b.t));
        size_t live = heap_blocks.size();
        EXPECT_EQ(run_cast(kToBool, {Str(b.t)}, live), b.expected);
    }
    for (auto [t, expected] : {std::pair<std::u16string_view, uint32_t>{u"walk", 7}, {u"RUN", 9}, {u"", 0}, {u"Fly", 0}}) {
        SCOPED_TRACE(Narrow(t));
        modes.clear();
        size_t live = heap_blocks.size();
        EXPECT_EQ(run_cast(kToName, {Str(t)}, live), expected);
        // Even the empty and the unknown name are looked up exactly once, with mode 0.
        EXPECT_EQ(modes, std::vector<uint32_t>{0});
    }
    // Vectors and rotators: up to three components split by the separator; the missing
    // ones 0. A rotator angle printed as 65535 comes back as 65535.
    auto components = [&](uint32_t entry, std::u16string_view t) {
        size_t live = heap_blocks.size();
        std::vector<uint8_t> code{Str(t), 0xAB};
        uint32_t at = AllocData(16), frame = AllocData(20), result = AllocData(12);
        WriteBytes(at, code.data(), code.size());
        WriteWords(frame, {0xFA0E0000u, 0x0DE00000u, MakeObject(), at, 0});
        WriteWords(result, {kUnwritten, kUnwritten, kUnwritten});
        CallThiscall(entry, 0x0B1E0000, {frame, result});
        EXPECT_EQ(Code(frame) - at, 1u);
        EXPECT_EQ(heap_blocks.size(), live);
        return ReadWords(result, 3);
    };
    // A fourth component, as in "7~8~9~10", is ignored, and empty ones, as in "~~4", give 0, 0, 4.
    // In "65535~-1~x" the angles are not masked: -1 stays 0xFFFFFFFF.
    for (std::u16string_view t : {u"", u"1.5", u"1.5~-2", u"1.5~-2~0.1", u"7~8~9~10", u"65535~-1~x", u"~~4"}) {
        SCOPED_TRACE(Narrow(t));
        std::wstring w = Widen(t);
        std::vector<uint32_t> ints{0, 0, 0}, floats{0, 0, 0};
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            // The part runs on to the end of the text, and the parse stops by itself at the
            // separator, so no substring has to be cut.
            const wchar_t* part = w.c_str() + at;
            ints[i] = static_cast<uint32_t>(std::wcstol(part, nullptr, 10));
            floats[i] = Bits(static_cast<float>(std::wcstod(part, nullptr)));
            size_t sep = w.find(L'~', at);
            // Without a further separator the remaining components keep their initial 0.
            if (sep == std::wstring::npos) break;
            at = sep + 1;
        }
        EXPECT_EQ(components(kToRotator, t), ints);
        EXPECT_EQ(components(kToVector, t), floats);
    }
    // Discard: one string consumed, the result untouched.
    size_t live = heap_blocks.size();
    EXPECT_EQ(run_cast(kDiscard, {Str(u"gone")}, live), kUnwritten);
}

}  // namespace
