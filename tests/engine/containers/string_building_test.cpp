// Building counted wide strings, the growth of 2-byte arrays and the reporting cast, over
// the translated string routines and the fixture's allocator.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kConstruct = 0x114a0, kAppendString = 0x239c0, kConcatText = 0x239f0, kConcat = 0x23a80,
                   kRight = 0x23ad0, kUpper = 0x23b30, kCountText = 0x23c00;
// Where the routines find the text of a string whose count is 0; such a string has no terminator
// of its own to point at.
constexpr uint32_t kEmptyText = 0x2298a8;

// Calls the translated routines on guest strings of three words (data, count, max) and reads the
// results back from guest memory. Texts and headers come from AllocData, character storage from
// the fixture's heap, so the heap's block count shows what a routine leaves behind.
struct StringBuildingTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Has to be in guest memory before a routine handles an empty string, since it reads the
        // text from here.
        WriteWideText(kEmptyText, u"");
    }
    uint32_t Text(std::u16string_view s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    // A string as its default constructor leaves it: no data, no count.
    uint32_t EmptyString() {
        uint32_t str = AllocData(12);
        WriteWords(str, {0, 0, 0});
        return str;
    }
    // Builds the string through the translated constructor, so its storage is a heap block that
    // later routines can reallocate or free.
    uint32_t MakeString(std::u16string_view s) {
        uint32_t str = AllocData(12);
        CallThiscall(kConstruct, str, {Text(s)});
        return str;
    }
    // The text is held without its terminator while count includes it: "abc" reads back with count
    // 4.
    struct Str {
        std::u16string text;
        uint32_t data, count, max;
    };
    Str Read(uint32_t str) {
        uint32_t data = ReadGuestU32(str), count = ReadGuestU32(str + 4);
        std::u16string text;
        // Reads by the count and not up to the first zero, so a wrong count shows as a wrong text.
        // The test for 0 comes first because an empty string has no last unit to leave off.
        for (uint32_t i = 0; count != 0 && i + 1 < count; ++i) text.push_back(static_cast<char16_t>(ReadGuestU16(data + 2 * i)));
        if (count != 0) {
            EXPECT_EQ(ReadGuestU16(data + 2 * (count - 1)), 0) << "terminator";
        }
        return {text, data, count, ReadGuestU32(str + 8)};
    }
    // Live blocks of the fixture's heap: temporaries must leave none behind.
    size_t LiveBlocks() { return heap_blocks.size(); }
    // Allocates through the first slot of the guest allocator's table, which makes the block one
    // that the heap can reallocate; memory from AllocData is not tracked there.
    uint32_t HeapAlloc(uint32_t size) {
        uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0x7A670000});
    }
};

TEST_F(StringBuildingTest, ConcatenationWithATextOrAString) {
    // The expected count includes the terminator, except that an empty result has count 0 and not
    // 1.
    struct Case { std::u16string_view a, b, expected; uint32_t count; };
    const Case cases[] = {
        {u"", u"", u"", 0}, {u"ab", u"c", u"abc", 4}, {u"ab", u"", u"ab", 3}, {u"", u"xyz", u"xyz", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a.begin(), c.a.end()) + "+" + std::string(c.b.begin(), c.b.end()));
        // The same left operand serves both passes, so a change made by the first would also spoil
        // the second.
        uint32_t self = MakeString(c.a);
        for (bool with_string : {false, true}) {
            uint32_t operand = with_string ? MakeString(c.b) : Text(c.b);
            uint32_t result = AllocData(12);
            // Taken after both operands exist, so that the difference is the routine's own doing.
            // The empty result is expected to own a block as well.
            size_t before = LiveBlocks();
            // The address for the result is the first stack argument and comes back in eax; the
            // operand is the second.
            EXPECT_EQ(CallThiscall(with_string ? kConcat : kConcatText, self, {result, operand}), result);
            Str r = Read(result);
            EXPECT_EQ(r.text, c.expected);
            EXPECT_EQ(r.count, c.count);
            EXPECT_EQ(r.max, c.count);  // no slack
            EXPECT_EQ(Read(self).text, c.a);
            EXPECT_EQ(LiveBlocks(), before + 1);  // the result's block; the temporary's is freed
            // The temporary is emptied (count and max 0) before its storage is released, so
            // the release reallocates to 0 bytes.
            ASSERT_GE(allocator_calls.size(), 2u);
            EXPECT_EQ(allocator_calls[allocator_calls.size() - 2].slot, 1);
            EXPECT_EQ(allocator_calls[allocator_calls.size() - 2].size, 0u);
        }
    }
}

// An exception passing while the temporary exists (here from the append's reallocation)
// destroys it, the search's unwind actions run as the exception glue runs them; a return
// leaves the chain as it found it.
TEST_F(StringBuildingTest, AnExceptionPassingTheConcatenationDestroysItsTemporary) {
    std::vector<std::u16string> destroyed;
    // Takes the place of the string destructor and notes the text it is given. It frees nothing,
    // so the concatenation can still finish with the temporary's storage after the handler has
    // run.
    Fake(0x12000, [&](GuestContext* c) {
        // Its text up to the terminator: the append has grown its count past its storage.
        destroyed.push_back(ReadWideText(ReadGuestU32(c->ecx)));
        c->esp += 4;
    });
    // The real slot is kept so that the replacement can pass the request on to it.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), reallocate = ReadGuestU32(vtable + 4);
    bool passed = false;
    WriteGuestU32(vtable + 4, FakeAt([&, reallocate](GuestContext* c) {
        const uint32_t record = AllocData(32);
        // A record as the Microsoft C++ runtime raises it: its exception code, then three
        // parameters, the first being the runtime's magic number.
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
        // Walks the exception registrations from fs:[0]. The first word of each links to the next,
        // the second is its handler, and 0xFFFFFFFF ends the chain.
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF && !passed; reg = ReadGuestU32(reg)) {
            if (ReadGuestU32(reg + 4) != 0x10fe0) continue;
            // Set before the handler runs, so that a further reallocation does not send the
            // exception through a second time.
            passed = true;
            const uint32_t esp = c->esp;
            // Builds the handler's cdecl frame by hand: a return address and four arguments make
            // 20 bytes. The saved esp is put back afterwards because the arguments are the
            // caller's to remove.
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(0x10fe0)(c);
            c->esp = esp;
        }
        // The request is then served as usual with the stack as it was on entry, which lets the
        // call return and the chain be checked.
        LookupGuestFunction(reallocate)(c);
    }));
    const uint32_t result = AllocData(12);
    const uint32_t held = MakeString(u"held");
    CallThiscall(kConcatText, held, {result, Text(u"x")});
    // One entry: the handler destroyed the temporary once, and its ordinary end does not go
    // through the destructor at 0x12000.
    EXPECT_EQ(destroyed, (std::vector<std::u16string>{u"held"}));
    EXPECT_EQ(Read(result).text, u"heldx");
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

TEST_F(StringBuildingTest, TheEmptyTextIsReadFromTheImage) {
    WriteWideText(kEmptyText, u"E");   // a marked empty text shows where it is read
    uint32_t empty = EmptyString(), result = AllocData(12);
    CallThiscall(kConcat, MakeString(u"ab"), {result, empty});
    EXPECT_EQ(Read(result).text, u"abE");
    // The right part of an empty string starts at the empty text and is copied up to the
    // terminator, so the mark arrives although the string has no characters. The result gets a
    // fresh header within the call.
    CallThiscall(kRight, empty, {result = AllocData(12), 1});
    EXPECT_EQ(Read(result).text, u"E");
    uint32_t appended = MakeString(u"q");
    CallThiscall(kAppendString, appended, {empty});
    EXPECT_EQ(Read(appended).text, u"qE");
}

TEST_F(StringBuildingTest, ConcatenationEntryOfANonEmptyOther) {
    uint32_t self = MakeString(u"left"), other = MakeString(u"Right"), result = AllocData(12);
    PrepareCall({result, 0x0BAD0BAD});   // the other's slot is not read again
    ctx.ecx = self;
    // At this entry, 20 bytes into the routine, self is already in ecx and the other string in
    // eax.
    ctx.eax = other;
    GuestFunction f = LookupGuestFunction(0x23a94);
    ASSERT_NE(f, nullptr);
    f(&ctx);
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(Read(result).text, u"leftRight");
}

TEST_F(StringBuildingTest, TheFillBeforeConcatenationRunsIntoIt) {
    uint32_t self = MakeString(u"ab"), result = AllocData(12);
    PrepareCall({result, Text(u"cd")});
    ctx.ecx = self;
    const uint32_t esp = ctx.esp;
    // 0x239e4 lies 12 bytes ahead of the concatenation at 0x239f0, so control has to fall through
    // the fill into its first instruction.
    LookupGuestFunction(0x239e4)(&ctx);
    EXPECT_EQ(ctx.eax, result);
    // The return address and two arguments are popped, just as for a call at the proper start.
    EXPECT_EQ(ctx.esp, esp + 12);
    EXPECT_EQ(Read(result).text, u"abcd");
}

TEST_F(StringBuildingTest, AppendAString) {
    uint32_t self = MakeString(u"ab");
    EXPECT_EQ(CallThiscall(kAppendString, self, {MakeString(u"cd")}), self);
    EXPECT_EQ(Read(self).text, u"abcd");
    // An empty operand is appended as the empty text, which adds no characters.
    CallThiscall(kAppendString, self, {EmptyString()});
    EXPECT_EQ(Read(self).text, u"abcd");
}

TEST_F(StringBuildingTest, RightPartClampsN) {
    struct Case { std::u16string_view s; int32_t n; std::u16string_view expected; uint32_t count; };
    // n is brought into 0 to the length, then the copy starts at length - n: "hello" with 2 starts
    // at 3 and gives "lo", count 3. 9 becomes 5 and gives the whole text; a negative n becomes 0
    // and gives an empty string with count 0.
    const Case cases[] = {
        {u"hello", 2, u"lo", 3}, {u"hello", -1, u"", 0}, {u"hello", 0, u"", 0}, {u"hello", 9, u"hello", 6},
        {u"hello", 5, u"hello", 6}, {u"hello", 4, u"ello", 5}, {u"", 3, u"", 0}, {u"", -2, u"", 0},
        {u"", 0, u"", 0}, {u"hello", INT32_MIN, u"", 0}, {u"hello", INT32_MAX, u"hello", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        uint32_t result = AllocData(12), self = MakeString(c.s);
        // Characters behind the terminator show a start past the string.
        if (!c.s.empty()) WriteWideText(ReadGuestU32(self) + 2 * static_cast<uint32_t>(c.s.size()) + 2, u"X");
        EXPECT_EQ(CallThiscall(kRight, self, {result, static_cast<uint32_t>(c.n)}), result);
        Str r = Read(result);
        EXPECT_EQ(r.text, c.expected);
        EXPECT_EQ(r.count, c.count);
    }
    // The entry after the first pair: eax = the count, esi pushed.
    uint32_t self = MakeString(u"abcdef"), result = AllocData(12);
    // This entry lies 4 bytes into the routine, so what those bytes did is set up by hand: esi is
    // on the stack and the count is in eax. The count is 7 for six characters and the terminator.
    PrepareCall({result, 3});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5E5E5E5E);
    ctx.ecx = self;
    ctx.eax = 7;
    // A value unlike the pushed one, so that the final check shows esi was popped from the stack.
    ctx.esi = 0x11111111;
    LookupGuestFunction(0x23ad4)(&ctx);
    EXPECT_EQ(Read(result).text, u"def");
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
}

TEST_F(StringBuildingTest, UpperCaseOfTheSmallLettersOnly) {
    // 96 and 123 are the neighbours of a to z and must stay; so must the accented letters, since
    // just 26 codes are folded.
    const std::u16string s = {96, u'a', u'm', u'z', 123, u'A', u'Z', 0xE9, u'0', 0x101};
    const std::u16string expected = {96, u'A', u'M', u'Z', 123, u'A', u'Z', 0xE9, u'0', 0x101};
    uint32_t self = MakeString(s), result = AllocData(12);
    size_t before = LiveBlocks();
    EXPECT_EQ(CallThiscall(kUpper, self, {result}), result);
    Str r = Read(result);
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(r.count, s.size() + 1);
    EXPECT_EQ(Read(self).text, s);
    // One block more, the result's: the routine works on a copy and leaves no temporary behind.
    EXPECT_EQ(LiveBlocks(), before + 1);
    uint32_t empty_result = AllocData(12);
    CallThiscall(kUpper, EmptyString(), {empty_result});
    EXPECT_EQ(Read(empty_result).count, 0u);
}

TEST_F(StringBuildingTest, FirstNCharactersOfAText) {
    uint32_t s = AllocData(12);
    // Old words in the header show that the constructor does not take them for a block, a count or
    // a max.
    WriteWords(s, {0xAAAA0000, 0xBBBB, 0xCCCC});
    allocator_calls.clear();
    // A count of 0 still makes one request, for 0 bytes, and does not look at the text's length.
    EXPECT_EQ(CallThiscall(kCountText, s, {0, Text(u"abcdef")}), s);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].block, 0u);  // the data was cleared before the reallocation
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(ReadGuestU32(s + 4), 0u);
    EXPECT_EQ(ReadGuestU32(s + 8), 0u);
    s = AllocData(12);
    // Three characters and a terminator make count 4, and the max is the same: no growth slack in
    // a new string.
    CallThiscall(kCountText, s, {3, Text(u"abcdef")});
    Str r = Read(s);
    EXPECT_EQ(r.text, u"abc");
    EXPECT_EQ(r.count, 4u);
    EXPECT_EQ(r.max, 4u);
    s = AllocData(12);
    CallThiscall(kCountText, s, {6, Text(u"abcdef")});
    EXPECT_EQ(Read(s).text, u"abcdef");
}

// ---- array growth and the reporting cast ----

TEST_F(StringBuildingTest, GrowingA2ByteArray) {
    // n elements are added. If the new count exceeds max, max becomes count + count * 3 / 8 + 32,
    // or the count itself when exact is set. 4 + 7 = 11 passes 10 and gives 11 + 4 + 32 = 47; 4 +
    // 6 = 10 still fits and leaves the storage alone.
    struct Case { uint32_t count, max, n, exact, count_after, max_after; bool reallocates; };
    const Case cases[] = {
        {0, 0, 1, 0, 1, 33, true}, {0, 0, 1, 1, 1, 1, true}, {4, 10, 6, 0, 10, 10, false},
        {4, 10, 7, 0, 11, 11 + 33 / 8 + 32, true}, {100, 100, 7, 0, 107, 107 + 321 / 8 + 32, true},
        {5, 5, 0, 0, 5, 5, false},
        {1, 10, 0xFFFFFFFE, 0, 0xFFFFFFFF, 10, false},   // a count below 0 is within any max (signed)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count * 1000 + c.n);
        // An array with max 0 owns no block, so its first growth starts from data 0.
        uint32_t data = c.max ? HeapAlloc(2 * c.max) : 0;
        uint32_t a = MakeArray(data, c.count, c.max);
        allocator_calls.clear();
        // The result is the count before the call, which is the index of the first new element.
        EXPECT_EQ(CallThiscall(0x23800, a, {c.n, c.exact}), c.count);
        EXPECT_EQ(ReadGuestU32(a + 4), c.count_after);
        EXPECT_EQ(ReadGuestU32(a + 8), c.max_after);
        ASSERT_EQ(allocator_calls.size(), c.reallocates ? 1u : 0u);
        if (c.reallocates) {
            EXPECT_EQ(allocator_calls[0].size, 2 * c.max_after);
        }
    }
}

// Sets up the few guest records the cast follows: an object's class at +36, a class's parent at
// +40 and its name index at +32. The log routine and the full-name routine are faked, so that a
// test sees what was reported and for which object.
class ReportingCastTest : public EngineFixture {
protected:
    static constexpr uint32_t kClassGlobal = 0x2f5a64, kNameTable = 0x381030, kErrorDevice = 0x296194;
    void SetUp() override {
        EngineFixture::SetUp();
        klass = Class();
        // Name index 3 selects the word at 3 * 4 = 12 of the name table; the text starts 12 bytes
        // into that entry.
        WriteGuestU32(klass + 32, 3);
        WriteGuestU32(kClassGlobal, klass);
        uint32_t table = AllocData(16);
        entry = AllocData(40);
        WriteWideText(entry + 12, u"Struct");
        WriteGuestU32(table + 12, entry);
        WriteGuestU32(kNameTable, table);
        // A recognisable value that must turn up as the first argument of a report.
        WriteGuestU32(kErrorDevice, 0x0DE71CE0);
        Fake(0x2f910, Recorder(4, &logs));
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 named.push_back(c->ecx);
                 return 0x00F11000u;
             }));
    }
    // A class record at the root of its chain.
    uint32_t Class() {
        uint32_t c = AllocData(64);
        WriteGuestU32(c + 40, 0);
        return c;
    }
    uint32_t Object(uint32_t object_class) {
        uint32_t o = AllocData(40);
        WriteGuestU32(o + 36, object_class);
        return o;
    }
    uint32_t klass = 0, entry = 0;
    std::vector<RecordedCall> logs;
    std::vector<uint32_t> named;
};

TEST_F(ReportingCastTest, ObjectsOfTheClassPassQuietly) {
    uint32_t child = AllocData(64);
    // The child's own class differs from the wanted one, so the cast has to climb one step to
    // accept it.
    WriteGuestU32(child + 40, klass);
    for (uint32_t o : {Object(klass), Object(child)}) EXPECT_EQ(CallCdecl(0x23840, {o}), o);
    EXPECT_TRUE(logs.empty());
}

// With the class word still 0, the class is registered with the package text, stored,
// linked and then tested against; the full name is asked for with no buffer.
TEST_F(ReportingCastTest, TheClassIsRegisteredOnFirstUse) {
    WriteGuestU32(kClassGlobal, 0);
    std::vector<RecordedCall> registrations, links;
    Fake(0x18d60, [&](GuestContext* c) {
        registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
        c->eax = klass;
        // Pops the return address alone; the argument stays on the stack for the caller to remove.
        c->esp += 4;
    });
    Fake(0x19740, [&](GuestContext* c) {
        // The class word must be stored before the linking call, not after it.
        EXPECT_EQ(ReadGuestU32(kClassGlobal), klass);
        links.push_back({ReadGuestU32(c->esp), {}});
        c->esp += 4;
    });
    std::vector<uint32_t> buffers;
    // Replaces the fixture's fake of the same routine, to note the buffer argument in place of the
    // object.
    Fake(0x36be0, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             buffers.push_back(a[0]);
             return 0x00F11000u;
         }));
    const uint32_t o = Object(klass), other = Object(Class());
    EXPECT_EQ(CallCdecl(0x23840, {o}), o);
    EXPECT_TRUE(logs.empty());
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].args[0], 0x229908u);
    EXPECT_EQ(links.size(), 1u);
    // A failing cast reports but still returns the object. The class word is set by now, so no
    // second registration follows.
    EXPECT_EQ(CallCdecl(0x23840, {other}), other);
    EXPECT_EQ(registrations.size(), 1u);
    EXPECT_EQ(buffers, (std::vector<uint32_t>{0}));
}

TEST_F(ReportingCastTest, NoneAndOtherClassesAreReported) {
    EXPECT_EQ(CallCdecl(0x23840, {0}), 0u);
    ASSERT_EQ(logs.size(), 1u);
    // For a null object the third argument is a fixed text, as there is no object whose name could
    // be asked for.
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x0DE71CE0, 0x22aa88, 0x22aab8, entry + 12}));
    uint32_t other = Object(Class());
    EXPECT_EQ(CallCdecl(0x23840, {other}), other);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].args[2], 0x00F11000u);
    // One entry, for the second cast: the null object did not reach the name routine.
    EXPECT_EQ(named, (std::vector<uint32_t>{other}));
}

}  // namespace
