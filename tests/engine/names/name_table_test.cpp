// The name table: hash, find or add, registration, deletion and the archive form.
#include <random>

#include "name_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kHash = 0x2f6a0, kAlloc = 0x33000, kRegister = 0x33170, kDelete = 0x35960,
                   kSerialize = 0x35ac0;
constexpr uint32_t kPermanent = 0x4000000;

class NameTableTest : public NameFixture {
protected:
    void SetUp() override {
        NameFixture::SetUp();
        WriteGuestU32(kInitialised, 1);
    }
    uint32_t Hash(std::u16string_view text) { return CallCdecl(kHash, {Text(text)}); }
    uint32_t Register(std::u16string_view text, uint32_t index, uint32_t flags = 0x4000400) {
        uint32_t e = CallCdecl(kAlloc, {Text(text), index, flags, 0x5EED});
        CallCdecl(kRegister, {e});
        return e;
    }
    std::vector<uint32_t> Table() { return ReadWords(kNameTable, 3); }
    std::vector<uint32_t> FreeIndices() { return ReadWords(kFreeIndices, 3); }
    // Two different texts whose hashes share a bucket.
    std::pair<std::u16string, std::u16string> Colliding() {
        std::map<uint32_t, std::u16string> seen;
        for (int i = 0;; ++i) {
            std::u16string t = u"n" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26 % 26) +
                               std::u16string(1, u'a' + i / 676 % 26);
            uint32_t b = ModelHash(t) & 0xFFF;
            if (seen.count(b)) return {seen[b], t};
            seen[b] = t;
        }
    }
};

TEST_F(NameTableTest, HashMatchesTheModelAndTheKnownValues) {
    EXPECT_EQ(Word(kCrcTable + 4), 0x04C11DB7u);
    struct Case {
        std::u16string text;
        uint32_t hash;
    } cases[] = {{u"abc", 0xC05C9C7B}, {u"ABC", 0xC05C9C7B}, {u"a", 0x5DBAD7F4}, {u"A", 0x5DBAD7F4}, {u"", 0}};
    for (const Case& c : cases) EXPECT_EQ(Hash(c.text), c.hash) << std::string(c.text.begin(), c.text.end());
    // Only a to z fold: letters beyond ASCII and the characters around a to z keep their case.
    for (auto [lower, upper] : {std::pair{u"\u00e9", u"\u00c9"}, {u"`", u"@"}, {u"{", u"["}}) {
        const uint32_t lower_hash = Hash(lower);
        EXPECT_NE(lower_hash, Hash(upper));
    }
    std::mt19937 rng(49);
    for (int i = 0; i < 2000; ++i) {
        std::u16string t(rng() % 24, u' ');
        for (char16_t& c : t) c = static_cast<char16_t>(rng() % 3 ? 0x20 + rng() % 0x60 : 1 + rng() % 0xFFFE);
        ASSERT_EQ(Hash(t), ModelHash(t)) << i;
    }
}

// The hash reads its table from guest memory: a table that differs from the true one in
// one entry changes every text whose first step lands on that entry.
TEST_F(NameTableTest, HashReadsTheTableFromGuestMemory) {
    WriteGuestU32(kCrcTable + 4 * 0x41, 0x13572468);
    std::vector<uint32_t> table = ReadWords(kCrcTable, 256);
    auto model = [&](std::u16string_view text) { return ModelHashOver(text, table.data()); };
    for (std::u16string_view t : {u"a", u"Abc", u"zA"}) EXPECT_EQ(Hash(t), model(t));
    EXPECT_NE(Hash(u"a"), 0x5DBAD7F4u);
}

// The slots that registration appends are cleared, whatever the storage held before: a
// dirty slot at the entry's own index would also be reported as taken.
TEST_F(NameTableTest, RegisteringClearsTheSlotsItAppendsOverDirtyStorage) {
    uint32_t data = AllocData(4 * 64);
    for (uint32_t i = 0; i < 64; ++i) WriteGuestU32(data + 4 * i, 0xA5C30000 + i);
    WriteGuestU32(kNameTable, data);
    WriteGuestU32(kNameTable + 4, 3);
    WriteGuestU32(kNameTable + 8, 64);
    uint32_t e = Register(u"at20", 20);
    EXPECT_EQ(Table(), (std::vector<uint32_t>{data, 21, 64}));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Entry(i), 0xA5C30000 + i) << i;  // the old slots stay
    for (uint32_t i = 3; i < 20; ++i) EXPECT_EQ(Entry(i), 0u) << i;
    EXPECT_EQ(Entry(20), e);
    EXPECT_TRUE(reports.empty());
}

TEST_F(NameTableTest, FindsAndAddsWithoutRegardToCase) {
    EXPECT_EQ(FindOrAdd(u"Alpha", 1), 0u);
    EXPECT_EQ(FindOrAdd(u"Beta", 1), 1u);
    EXPECT_EQ(FindOrAdd(u"ALPHA", 0), 0u);
    EXPECT_EQ(FindOrAdd(u"bEtA", 1), 1u);
    EXPECT_EQ(FindOrAdd(u"Gamma", 0), 0u);  // find only: no name
    EXPECT_EQ(Word(kNameTable + 4), 2u);
    for (uint32_t mode : {0u, 1u, 2u}) EXPECT_EQ(FindOrAdd(u"", mode), 0u);
    EXPECT_EQ(Word(kNameTable + 4), 2u);
    uint32_t e = Entry(1);
    EXPECT_EQ(ReadWords(e, 2), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(ReadWideText(e + 12), u"Beta");
    EXPECT_EQ(Chain(ModelHash(u"BETA") & 0xFFF), (std::vector<uint32_t>{1}));
    // The record is cut to its text: 12 + 2 * (4 + 1) bytes, tagged.
    EXPECT_EQ(heap_blocks[e], 22u);
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls.back().slot, 0);
    EXPECT_EQ(allocator_calls.back().tag, 0x231a54u);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(asserts.empty());
}

// An entry the allocator cannot give would be filled at address 0.
TEST_F(NameTableTest, EntryWithoutMemoryStopsTheProgram) {
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_DEATH(CallCdecl(kAlloc, {Text(u"Orphan"), 7, 0x400, 0x5EED}),
                 "00033000 cannot go on: the name entry could not be allocated");
}

TEST_F(NameTableTest, ModesMarkOnlyNewNamesPermanent) {
    EXPECT_EQ(FindOrAdd(u"plain", 1), 0u);
    EXPECT_EQ(FindOrAdd(u"PLAIN", 2), 0u);
    EXPECT_EQ(Word(Entry(0) + 4), 0u);  // an existing name stays as it was
    EXPECT_EQ(FindOrAdd(u"kept", 2), 1u);
    EXPECT_EQ(Word(Entry(1) + 4), kPermanent);
    EXPECT_EQ(FindOrAdd(u"three", 3), 2u);
    EXPECT_EQ(Word(Entry(2) + 4), 0u);
}

TEST_F(NameTableTest, ChainsListTheNewestFirst) {
    auto [first, second] = Colliding();
    uint32_t a = FindOrAdd(first, 1), b = FindOrAdd(second, 1);
    EXPECT_EQ(Chain(ModelHash(first) & 0xFFF), (std::vector<uint32_t>{b, a}));
    EXPECT_EQ(FindOrAdd(first, 0), a);
    EXPECT_EQ(FindOrAdd(second, 0), b);
}

TEST_F(NameTableTest, GrowsTo33Then78AndTakesLongTexts) {
    FindOrAdd(u"n0", 1);
    EXPECT_EQ(Table()[2], 33u);
    for (int i = 1; i < 34; ++i) FindOrAdd(u"n" + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26), 1);
    EXPECT_EQ(Table()[1], 34u);
    EXPECT_EQ(Table()[2], 78u);
    std::u16string long_text(100, u'q');
    uint32_t index = FindOrAdd(long_text, 1);
    EXPECT_EQ(index, 34u);
    EXPECT_EQ(heap_blocks[Entry(index)], 214u);
    EXPECT_EQ(FindOrAdd(std::u16string(100, u'Q'), 0), index);
}

// The entry 0x3339d begins in the last byte of the growth call of a new index, so that call
// returns to 0x3339e: the stack holds it while the table's storage is reallocated.
TEST_F(NameTableTest, TheIndexGrowthCallReturnsRightAfterItsLastByte) {
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    uint32_t reallocate = ReadGuestU32(vtable + 4);
    std::vector<uint32_t> stack;
    WriteGuestU32(vtable + 4, FakeAt([&](GuestContext* c) {
        stack = ReadWords(c->esp, (kStackTop - c->esp) / 4);
        LookupGuestFunction(reallocate)(c);
    }));
    FindOrAdd(u"grows", 1);
    EXPECT_NE(std::find(stack.begin(), stack.end(), 0x3339eu), stack.end());
}

TEST_F(NameTableTest, BeforeInitialisationItReportsAndGoesOn) {
    WriteGuestU32(kInitialised, 0);
    EXPECT_EQ(FindOrAdd(u"early", 1), 0u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].device, kErrorDevice);
    EXPECT_EQ(reports[0].format, 0x231b10u);
    EXPECT_EQ(Word(kNameTable + 4), 1u);
}

// After its assertion a 0 text is the text at guest address 0: empty there, it gives 0;
// a text there is found or added like any other.
TEST_F(NameTableTest, AZeroTextAssertsAndIsReadAtAddressZero) {
    uint32_t variable = AllocData(4);
    WriteGuestU32(variable, 77);
    CallThiscall(kFindOrAdd, variable, {0, 1});
    EXPECT_EQ(asserts, (std::vector<uint32_t>{65}));
    EXPECT_EQ(Word(variable), 0u);
    EXPECT_EQ(Word(kNameTable + 4), 0u);
    FindOrAdd(u"first", 1);
    WriteWideText(0, u"Low");
    CallThiscall(kFindOrAdd, variable, {0, 1});
    EXPECT_EQ(asserts, (std::vector<uint32_t>{65, 65}));
    EXPECT_EQ(Word(variable), 1u);
    EXPECT_EQ(ReadWideText(Entry(1) + 12), u"Low");
    EXPECT_EQ(FindOrAdd(u"LOW", 0), 1u);
    WriteWideText(0, u"");
}

TEST_F(NameTableTest, DeletedIndicesComeBackLastInFirstOut) {
    for (auto t : {u"k0", u"k1", u"k2", u"k3"}) FindOrAdd(t, 1);
    uint32_t freed = Entry(1);
    CallCdecl(kDelete, {1});
    CallCdecl(kDelete, {2});
    EXPECT_EQ(Entry(1), 0u);
    EXPECT_EQ(Entry(2), 0u);
    EXPECT_EQ(heap_blocks.count(freed), 0u);
    EXPECT_EQ(FreeIndices()[1], 2u);
    EXPECT_EQ(FreeIndices()[2], 33u);
    EXPECT_EQ(FindOrAdd(u"k1", 0), 0u);  // gone from its chain
    EXPECT_EQ(FindOrAdd(u"new a", 1), 2u);
    EXPECT_EQ(FindOrAdd(u"new b", 1), 1u);
    EXPECT_EQ(FindOrAdd(u"new c", 1), 4u);
    EXPECT_EQ(FreeIndices()[1], 0u);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(NameTableTest, DeleteRefusesEmptyPermanentAndOutsideIndices) {
    FindOrAdd(u"k0", 1);
    FindOrAdd(u"fixed", 2);
    FindOrAdd(u"k2", 1);
    CallCdecl(kDelete, {0});
    // Now empty: the assertion returns and the deletion goes on with an entry at address 0,
    // whose flags, next and text are the low guest words: the text is k2's, so the walk of
    // k2's chain ends at k2's link, which takes the next word; 0 is freed, and index 0 goes
    // onto the free indices a second time.
    WriteWords(0, {0, 0, 0x00AB5E00});
    WriteWideText(12, u"K2");
    CallCdecl(kDelete, {0});
    EXPECT_EQ(asserts, (std::vector<uint32_t>{203}));
    EXPECT_EQ(Word(Entry(2) + 8), 0x00AB5E00u);
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, 0u);
    EXPECT_EQ(ReadWords(Word(kFreeIndices), 2), (std::vector<uint32_t>{0, 0}));
    WriteWords(0, {0, 0, 0});
    WriteGuestU32(Entry(2) + 8, 0);
    CallCdecl(kDelete, {1});
    EXPECT_EQ(asserts, (std::vector<uint32_t>{203, 204}));
    // Indices outside the table change nothing and read nothing past it.
    size_t calls = allocator_calls.size();
    for (uint32_t index : {3u, 1000u, 0xFFFFFFFFu}) CallCdecl(kDelete, {index});
    EXPECT_EQ(allocator_calls.size(), calls);
    EXPECT_EQ(asserts.size(), 2u);
    EXPECT_NE(Entry(2), 0u);
}

TEST_F(NameTableTest, DeleteOfAnUnchainedEntryReportsAndStillFrees) {
    FindOrAdd(u"lost", 1);
    uint32_t e = Entry(0);
    WriteGuestU32(kBuckets + 4 * (ModelHash(u"lost") & 0xFFF), 0);
    CallCdecl(kDelete, {0});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].format, 0x233004u);
    EXPECT_EQ(reports[0].arg, e + 12);
    EXPECT_EQ(heap_blocks.count(e), 0u);
    EXPECT_EQ(Entry(0), 0u);
}

TEST_F(NameTableTest, RegisteringPadsTheTableAndReportsATakenIndex) {
    Register(u"at841", 841);
    EXPECT_EQ(Table()[1], 842u);
    uint32_t e = Register(u"at850", 850);
    EXPECT_EQ(Table()[1], 851u);
    for (uint32_t i = 842; i < 850; ++i) EXPECT_EQ(Entry(i), 0u) << i;
    EXPECT_EQ(Entry(850), e);
    EXPECT_EQ(ReadWords(e, 3)[1], 0x4000400u);
    EXPECT_TRUE(reports.empty());
    uint32_t replacement = Register(u"other", 850);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].format, 0x231ab0u);
    EXPECT_EQ(reports[0].arg, 850u);
    EXPECT_EQ(Entry(850), replacement);
    EXPECT_EQ(Chain(ModelHash(u"at850") & 0xFFF).front(), 850u);  // the old one stays chained
    // Registration never touches the free indices and does not look for equal texts.
    EXPECT_EQ(FreeIndices()[1], 0u);
}

TEST_F(NameTableTest, SecondaryEntriesContinueTheirRoutines) {
    // name_entry_register at the growth of the count: esi = the entry.
    uint32_t e = CallCdecl(kAlloc, {Text(u"grown"), 2, 0, 0});
    PrepareCall({e});
    guest::GuardFrameEnter(&ctx, 0x19aad0, 12);
    ctx.esi = e;
    LookupGuestFunction(0x331d0)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(Table()[1], 3u);
    EXPECT_EQ(Entry(2), e);
    EXPECT_TRUE(Chain(ModelHash(u"grown") & 0xFFF).empty());  // the linking came before

    // name_find_or_add at the mode test: esi = variable, ebx = bucket.
    uint32_t variable = AllocData(4), text = Text(u"late");
    for (uint32_t mode : {0u, 1u}) {
        PrepareCall({text, mode});
        guest::GuardFrameEnter(&ctx, 0x19aae0, 12);
        ctx.esi = variable;
        ctx.ebx = ModelHash(u"late") & 0xFFF;
        LookupGuestFunction(0x33333)(&ctx);
        EXPECT_EQ(ctx.eax, variable);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
    EXPECT_EQ(Word(variable), 3u);
    EXPECT_EQ(Chain(ModelHash(u"late") & 0xFFF), (std::vector<uint32_t>{3}));

    // Inside the growth call: one spurious decrement at ecx + 0x8558B37, then the entry made
    // at the index that the variable already holds, in bucket ebx.
    uint32_t word = AllocData(4);
    WriteGuestU32(word, 10);
    WriteGuestU32(variable, 1);
    PrepareCall({text, 2});
    guest::GuardFrameEnter(&ctx, 0x19aae0, 12);
    ctx.esi = variable;
    ctx.ebx = 0x123;
    ctx.ecx = word - 0x8558B37;
    LookupGuestFunction(0x3339d)(&ctx);
    EXPECT_EQ(Word(word), 9u);
    EXPECT_EQ(Chain(0x123), (std::vector<uint32_t>{1}));
    EXPECT_EQ(Word(Entry(1) + 4), kPermanent);

    // name_delete at the free and at the clearing of the slot: esi = entry, edi = index.
    uint32_t entry3 = Entry(3);
    PrepareCall({3});
    guest::GuardFrameEnter(&ctx, 0x19ab00, 12);
    ctx.esi = entry3;
    ctx.edi = 3;
    LookupGuestFunction(0x35a1e)(&ctx);
    EXPECT_EQ(heap_blocks.count(entry3), 0u);
    EXPECT_EQ(Entry(3), 0u);
    PrepareCall({2});
    guest::GuardFrameEnter(&ctx, 0x19ab00, 12);
    ctx.esi = e;
    ctx.edi = 2;
    LookupGuestFunction(0x35a2a)(&ctx);
    EXPECT_EQ(Entry(2), 0u);
    EXPECT_EQ(heap_blocks.count(e), 1u);  // the free was skipped
    EXPECT_EQ(ReadWords(Word(kFreeIndices), 2), (std::vector<uint32_t>{3, 2}));
}

// ---- archive form ----

class NameSerializeTest : public NameTableTest {
protected:
    void SetUp() override {
        NameTableTest::SetUp();
        FakeCompactIndex();
        FakeConstructText();
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroyed.push_back(c->ecx);
            return c->eax;
        }));
        WriteWideText(0x2298a8, u"");
        record = AllocData(140 + 4);  // the record and a word after it that a read must leave alone
    }
    uint32_t Archive(int32_t version, bool loading, std::vector<uint8_t> bytes = {}) {
        uint32_t a = MakeArchive(loading, !loading);
        WriteGuestU32(a + 4, static_cast<uint32_t>(version));
        archive_bytes = std::move(bytes);
        archive_read_position = 0;
        return a;
    }
    static std::vector<uint8_t> Flags() { return {0x21, 0x43, 0x65, 0x07}; }
    uint32_t record = 0;
    std::vector<uint32_t> destroyed;
};

TEST_F(NameSerializeTest, LoadsTheCountedForms) {
    struct Case {
        int32_t version;
        std::vector<uint8_t> text_bytes;
        std::u16string expected;
    } cases[] = {
        {64, {0x04, 'a', 'b', 'c', 0}, u"abc"},
        {64, {0x00}, u""},
        {64, {0x83, 'h', 0x01, 'i', 0x02, 0, 0}, u"\u0168\u0269"},  // N = -3: 16-bit characters
        {63, {'o', 'l', 'd', 0}, u"old"},
        {70, {0x04, 'x', 'y', 'z', 'w'}, u"xyz"},  // a text that does not end in 0 gets one
        {64, {0x01, 'q'}, u""},                    // also a text of one character
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.text_bytes;
        for (uint8_t b : Flags()) bytes.push_back(b);
        WriteWideText(record + 12, u"previous text");
        WriteGuestU32(record + 8, 0xA5C3E1F7);
        uint32_t archive = Archive(c.version, true, bytes);
        EXPECT_EQ(CallCdecl(kSerialize, {archive, record}), archive);
        EXPECT_EQ(ReadWideText(record + 12), c.expected);
        EXPECT_EQ(Word(record + 8), 0xA5C3E1F7u);  // nothing is stored before the text
        EXPECT_EQ(Word(record + 4), 0x07654321u);
        EXPECT_EQ(archive_read_position, bytes.size());
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(NameSerializeTest, ALongAnnouncedTextIsReadWholeButKeeps63Characters) {
    std::vector<uint8_t> bytes;
    EncodeCompact(300);
    bytes = archive_bytes;
    for (int i = 0; i < 299; ++i) bytes.push_back('a' + i % 26);
    bytes.push_back(0);
    for (uint8_t b : Flags()) bytes.push_back(b);
    uint32_t guard = record + 140;
    WriteGuestU32(guard, 0x600DF00D);
    uint32_t archive = Archive(64, true, bytes);
    CallCdecl(kSerialize, {archive, record});
    std::u16string expected;
    for (int i = 0; i < 63; ++i) expected += static_cast<char16_t>('a' + i % 26);
    EXPECT_EQ(ReadWideText(record + 12), expected);
    EXPECT_EQ(Word(record + 4), 0x07654321u);
    EXPECT_EQ(Word(guard), 0x600DF00Du);
    EXPECT_EQ(archive_read_position, bytes.size());
    // A count of 64 fills the record: its last unit is the terminator, 0 whatever the
    // archive holds there.
    archive_bytes.clear();
    EncodeCompact(64);
    bytes = archive_bytes;
    bytes.insert(bytes.end(), 63, 'b');
    bytes.push_back('Z');
    for (uint8_t b : Flags()) bytes.push_back(b);
    CallCdecl(kSerialize, {Archive(64, true, bytes), record});
    EXPECT_EQ(ReadGuestU16(record + 12 + 2 * 63), 0u);
    EXPECT_EQ(ReadGuestU16(record + 12 + 2 * 62), u'b');
    EXPECT_EQ(Word(record + 4), 0x07654321u);
    // The same with 16-bit characters and with an old-form text.
    bytes.clear();
    archive_bytes.clear();
    EncodeCompact(-100);
    bytes = archive_bytes;
    for (int i = 0; i < 100; ++i) bytes.insert(bytes.end(), {static_cast<uint8_t>('A' + i % 26), 0x01});
    for (uint8_t b : Flags()) bytes.push_back(b);
    CallCdecl(kSerialize, {Archive(64, true, bytes), record});
    EXPECT_EQ(ReadWideText(record + 12).size(), 63u);
    EXPECT_EQ(Word(record + 4), 0x07654321u);
    bytes.assign(200, 'z');
    bytes.push_back(0);
    for (uint8_t b : Flags()) bytes.push_back(b);
    CallCdecl(kSerialize, {Archive(60, true, bytes), record});
    EXPECT_EQ(ReadWideText(record + 12), std::u16string(63, u'z'));
    EXPECT_EQ(Word(record + 4), 0x07654321u);
    EXPECT_EQ(Word(guard), 0x600DF00Du);
}

TEST_F(NameSerializeTest, SavesThroughACountedString) {
    // The try level of this routine's guard record (on the fs:[0] chain) while the count
    // goes through the archive: 1 while the temporary string lives.
    std::vector<uint32_t> levels;
    Fake(0x37fc0, Cdecl(2, [this, &levels](GuestContext*, const std::vector<uint32_t>& a) {
        for (uint32_t r = Word(kpcr); r != 0xFFFFFFFF; r = Word(r))
            if (Word(r + 4) == 0x19ab18) levels.push_back(Word(r + 8));
        if (Word(a[0] + 16))
            WriteGuestU32(a[1], DecodeCompact());
        else
            EncodeCompact(static_cast<int32_t>(Word(a[1])));
        return a[0];
    }));
    WriteWideText(record + 12, u"abc");
    WriteGuestU32(record + 4, 0x4000400);
    uint32_t archive = Archive(64, false);
    EXPECT_EQ(CallCdecl(kSerialize, {archive, record}), archive);
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x04, 'a', 'b', 'c', 0, 0x00, 0x04, 0x00, 0x04}));
    EXPECT_EQ(ReadWideText(record + 12), u"abc");
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(levels, (std::vector<uint32_t>{1}));
    // Loading reads the count at level 0.
    CallCdecl(kSerialize, {Archive(64, true, {0x00, 1, 2, 3, 4}), record});
    EXPECT_EQ(levels, (std::vector<uint32_t>{1, 0}));
    // An empty string's text is copied back from the image's empty text.
    WriteWideText(0x2298a8, u"E");
    WriteWideText(record + 12, u"");
    CallCdecl(kSerialize, {Archive(64, false), record});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x00, 1, 2, 3, 4}));  // the flags as loaded above
    EXPECT_EQ(ReadWideText(record + 12), u"E");
    // An old archive cannot be written.
    CallCdecl(kSerialize, {Archive(63, false), record});
    EXPECT_EQ(asserts, (std::vector<uint32_t>{229}));
}

// Each assertion names its expression text and the table's source file.
TEST_F(NameSerializeTest, AssertionsNameTheirExpressions) {
    uint32_t variable = AllocData(4);
    CallThiscall(kFindOrAdd, variable, {0, 1});
    Register(u"fixed", 1);  // permanent, with an empty slot 0 before it
    CallCdecl(kDelete, {0});
    CallCdecl(kDelete, {1});
    CallCdecl(kSerialize, {Archive(63, false), record});
    EXPECT_EQ(asserts, (std::vector<uint32_t>{65, 203, 204, 229}));
    EXPECT_EQ(assert_texts, (std::vector<std::pair<uint32_t, uint32_t>>{
                                {0x231b68, 0x231a68}, {0x23304c, 0x231a68}, {0x23302c, 0x231a68}, {0x233074, 0x231a68}}));
}

// ---- guards ----

TEST_F(NameTableTest, FuncletsNameTheirRoutineOrPassTheTextOn) {
    Guard guards[] = {
        {0x33087, 0x3309b, 0x231a30, -24, -20}, {0x33250, 0x33264, 0x231a90, -24, -20},
        {0x333fd, 0x33411, 0x231af4, -24, -20}, {0x35a84, 0x35a98, 0x232fdc, -24, -20},
        {0x35c14, 0x35c28, 0x233058, -28, -24}, {0x3592d, 0x35941, 0x231b70, -28, -24},
        {0x32fca, 0x32fde, 0x2319c4, -24, -20},
    };
    for (const Guard& g : guards) CheckGuard(g);
}

}  // namespace TW_TEST_FILE_ID
