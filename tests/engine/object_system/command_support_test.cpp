// The object commands' support routines: delimited tokens, the element import of a dynamic
// array, the reference-counting and outer-check archives, the memory totals and their sort
// order, the class-value parser, the 1,160-byte-class iteration and the native check.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/configuration/configuration_fakes.h"

namespace TW_TEST_FILE_ID {

// Exercises the helper routines behind the object commands by calling each at its guest address
// with prepared memory and registers, then checking results, written memory and preserved
// registers. Token wraps the one routine that takes its inputs in eax and ebx; the other tests set
// registers themselves or use the fixture's call helpers. Buffers are often filled with a marker
// pattern first, so a word the routine should have written, or should have left alone, shows up.
// Global words such as the class pointer at 0x2f5a68 must be set before the call, since they
// decide which path the routine takes.
constexpr uint32_t kImportElement = 0x35f10, kNativesCheck = 0x35fc0, kOuterCheck = 0x360e0, kRefCount = 0x36190,
                   kRefCountObject = 0x36220, kTotalsAdd = 0x36240, kTotalsCompare = 0x36270,
                   kTokenDelimited = 0x36280, kParseClass = 0x369f0, kIterator1160 = 0x3b000;

struct SupportTest : ConfigFixture {
    // parse_token_delimited with its register arguments: eax = the text pointer's slot,
    // ebx = the buffer. Returns eax; the slot and buffer are left for the test.
    uint32_t Token(uint32_t slot, uint32_t buffer, uint32_t maximum, char16_t delimiter) {
        // The delimiter is widened because it takes a full 32-bit stack word.
        PrepareCall({maximum, static_cast<uint32_t>(delimiter)});
        const uint32_t esp = ctx.esp;
        ctx.eax = slot;
        ctx.ebx = buffer;
        // Distinct sentinels in the registers the routine must preserve, so the checks below
        // notice if it loses or swaps one.
        ctx.esi = kSentinelEsi;
        ctx.edi = kSentinelEdi;
        ctx.ebp = kSentinelEbp;
        LookupGuestFunction(kTokenDelimited)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);  // the caller pops the arguments
        EXPECT_EQ(ctx.ebx, buffer);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        return ctx.eax;
    }
};

TEST_F(SupportTest, DelimitedTokens) {
    // The maximum counts 16-bit units including the terminator, so 4 leaves room for "abc". The
    // result is 1 for a non-empty token and 0 for an empty one, even where text was consumed, as
    // in the last case: a maximum of 1 holds just the terminator and "x" is still skipped.
    struct Case {
        std::u16string text;
        uint32_t maximum;
        char16_t delimiter;
        std::u16string token, rest;
        uint32_t result;
    } cases[] = {
        {u"  Player.Health=5", 128, u'.', u"Player", u"Health=5", 1},
        {u"Health=5", 128, u'=', u"Health", u"5", 1},
        {u"abcdefgh rest", 4, u'.', u"abc", u"rest", 1},          // cut, the whole token consumed
        {u"\"abcdefgh\" rest", 4, u'.', u"abc", u"defgh\" rest", 1},  // cut inside the quotes
        {u"\"a b\"  \t..x", 16, u'.', u"a b", u"x", 1},
        {u"   \t ", 16, u'.', u"", u"", 0},
        {u"\"\"", 16, u'.', u"", u"", 0},
        {u"\"\" tail", 16, u'.', u"", u"tail", 0},
        {u"a..b", 16, u'.', u"a", u"b", 1},
        {u"a.\t. b", 16, u'.', u"a", u"b", 1},
        {u"", 16, u'.', u"", u"", 0},
        {u"x", 1, u'.', u"", u"", 0},
    };
    for (const Case& k : cases) {
        uint32_t text = Text(k.text), slot = AllocData(4), buffer = AllocData(2 * 160);
        // 160 units leave the one at index maximum inside the buffer even for the largest maximum,
        // 128, so the overrun check can read it.
        for (uint32_t i = 0; i < 160; ++i) WriteGuestU16(buffer + 2 * i, 0xEEEE);
        WriteGuestU32(slot, text);
        EXPECT_EQ(Token(slot, buffer, k.maximum, k.delimiter), k.result) << std::string(k.text.begin(), k.text.end());
        EXPECT_EQ(ReadWideText(buffer), k.token);
        EXPECT_EQ(ReadWideText(ReadGuestU32(slot)), k.rest);
        EXPECT_EQ(ReadGuestU16(buffer + 2 * k.maximum), 0xEEEE);  // nothing past the maximum
    }
    // A maximum of 0 leaves no room even for the terminator: the buffer is not written.
    uint32_t slot = AllocData(4), buffer = AllocData(4);
    WriteGuestU32(slot, Text(u"xy.z"));
    WriteGuestU16(buffer, 0xEEEE);
    EXPECT_EQ(Token(slot, buffer, 0, u'.'), 0u);
    EXPECT_EQ(ReadGuestU16(buffer), 0xEEEE);
    // The token is consumed although none of it could be stored: the slot has moved past "xy" and
    // the delimiter.
    EXPECT_EQ(ReadWideText(ReadGuestU32(slot)), u"z");
}

TEST_F(SupportTest, ElementImportGrowsTheArrayWithZeroedElements) {
    uint32_t bag = MakeClass(root, u"Bag", 0);
    WriteGuestU32(bag + 56, 0);  // no property declared yet
    uint32_t p = AddProperty(bag, u"List", 0, 40, 1, dyn_class);
    WriteGuestU32(p + 44, 0);  // the last of the class's properties
    uint32_t element = ReadGuestU32(p + 92);
    // With 6-byte elements, index 2 lies at offset 12; a size rounded up to 8 would put it at 16
    // and fail the address check.
    WriteGuestU32(element + 56, 6);  // an element size that is not a multiple of 4
    struct Case {
        uint32_t count, index;
        uint32_t count_after;
        uint32_t result;
    } cases[] = {{0, 2, 3, 1}, {5, 2, 5, 1}, {3, 3, 4, 1}, {2, 0xFFFFFFFF, 2, 0}};
    // The cases are growth from empty past a gap (index 2 gives 3 elements), an index inside the
    // array (no growth), an append at the end (3 becomes 4), and index -1, which is refused with
    // the array left at 2.
    for (const Case& k : cases) {
        uint32_t array = AllocData(12);
        uint32_t data = k.count ? AllocData(6 * k.count + 8) : 0;
        // The 0xAB bytes tell old elements from newly added ones, which must be zero. An empty
        // array has no data block, so the loop does not run for it.
        for (uint32_t i = 0; i < 6 * k.count + 8 && data; ++i) WriteGuestU8(data + i, 0xAB);
        // Data pointer, count, and a third word equal to the count, so the array declares no spare
        // room and an append has to enlarge it.
        WriteWords(array, {data, k.count, k.count});
        imports.clear();
        uint32_t text = Text(u"4242");
        PrepareCall({p, k.index, text, 1});
        const uint32_t esp = ctx.esp;
        // The array travels in esi, outside the stack arguments, and must still be there on
        // return.
        ctx.esi = array;
        ctx.ebx = kSentinelEbx;
        ctx.edi = kSentinelEdi;
        LookupGuestFunction(kImportElement)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.esi, array);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        // Only zero against non-zero matters here, so any non-zero eax counts as success.
        EXPECT_EQ(ctx.eax != 0, k.result != 0);
        EXPECT_EQ(ReadGuestU32(array + 4), k.count_after);
        if (!k.result) {
            EXPECT_TRUE(imports.empty());
            continue;
        }
        // Read again after the call, because growing may have moved the elements to another block.
        uint32_t d = ReadGuestU32(array);
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0].first, d + 6 * k.index);
        EXPECT_EQ(ReadGuestU32(d + 6 * k.index), 4242u);
        // For the first case this covers elements 0 and 1, the gap below the imported index 2; the
        // imported element is left out because it now holds 4242.
        for (uint32_t i = k.count; i < k.count_after; ++i)
            if (i != k.index)
                for (uint32_t b = 0; b < 6; ++b) EXPECT_EQ(ReadGuestU8(d + 6 * i + b), 0u) << i;
        if (k.count > 0) EXPECT_EQ(ReadGuestU8(d), 0xABu);  // old elements kept
    }
}

TEST_F(SupportTest, ArchivesCountReferencesAndCarryTheirFields) {
    const uint32_t target = 0x1f0a000;
    // The walked object's serialise (slot 10) passes references to the archive's slot 6.
    std::vector<uint32_t> refs = {target, 0, 0x1f0b000, target, target};
    uint32_t ref_words = AllocData(4 * 8);
    for (size_t i = 0; i < refs.size(); ++i) WriteGuestU32(ref_words + 4 * static_cast<uint32_t>(i), refs[i]);
    uint32_t walked_vt = AllocData(4 * 16), walked = AllocData(64);
    std::vector<uint32_t> serialised_with;
    // Slot 10 lies at byte 40 of the vtable. Each archive is expected to call it once, from within
    // its construction.
    WriteGuestU32(walked_vt + 40, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        serialised_with.push_back(a[0]);
        EXPECT_EQ(c->ecx, walked);
        // Only the reference-counting archive, known by its first word, is fed references; the
        // outer-check archive just has its visit recorded.
        if (ReadGuestU32(a[0]) == 0x233280)
            for (size_t i = 0; i < refs.size(); ++i) {
                // Of these 12 bytes, the routine pops the return address and its argument, 8 in
                // all, and the last 4 are dropped after the call.
                c->esp -= 12;
                WriteGuestU32(c->esp, 0x1f7f000);
                WriteGuestU32(c->esp + 4, ref_words + 4 * static_cast<uint32_t>(i));
                c->ecx = a[0];
                LookupGuestFunction(kRefCountObject)(c);
                EXPECT_EQ(c->eax, a[0]);
                c->esp += 4;
            }
        return 0u;
    })));
    WriteWords(walked, {walked_vt});
    uint32_t archive = AllocData(56);
    // Filled with a non-zero pattern so that a field expected to be 0 passes only if construction
    // wrote it.
    for (uint32_t i = 0; i < 56; i += 4) WriteGuestU32(archive + i, 0xCCCCCCCC);
    EXPECT_EQ(CallThiscall(kRefCount, archive, {target, walked}), archive);
    // The last two words are the object searched for and the number of references found.
    EXPECT_EQ(ReadWords(archive, 14), (std::vector<uint32_t>{0x233280, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, target, 3}));
    // The outer-check archive: its fields in order, then the walk.
    uint32_t check = AllocData(76);
    for (uint32_t i = 0; i < 76; i += 4) WriteGuestU32(check + i, 0xCCCCCCCC);
    EXPECT_EQ(CallThiscall(kOuterCheck, check, {0x1f0c001, 0x1f0c002, walked, 0x1f0c004, 0x1f0c005, 0x1f0c006}),
              check);
    // The sixth argument is stored ahead of the others, at word 13; the first five follow in order
    // from word 14.
    EXPECT_EQ(ReadWords(check, 19), (std::vector<uint32_t>{0x233230, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0x1f0c006,
                                                           0x1f0c001, 0x1f0c002, walked, 0x1f0c004, 0x1f0c005}));
    EXPECT_EQ(serialised_with, (std::vector<uint32_t>{archive, check}));
}

TEST_F(SupportTest, MemoryTotalsAddAndSortLargestFirst) {
    uint32_t totals = AllocData(16), memory = AllocData(56);
    // One call adds 1 to the count at +4 and the two memory words to the sums: 0xFFFFFFF0 + 0x20
    // wraps to 0x10, and 100 + 7 gives 107.
    WriteWords(totals, {0x1f0d000, 2, 0xFFFFFFF0, 100});
    WriteGuestU32(memory + 48, 0x20);
    WriteGuestU32(memory + 52, 7);
    CallThiscall(kTotalsAdd, totals, {memory});
    EXPECT_EQ(ReadWords(totals, 4), (std::vector<uint32_t>{0x1f0d000, 3, 0x10, 107}));
    // The comparison sorts 10, 30, 20 as 30, 20, 10, and subtracts with 32-bit wrap.
    std::vector<uint32_t> records;
    for (uint32_t allocated : {10u, 30u, 20u}) {
        uint32_t r = AllocData(16);
        // The amount at +12 is what gets compared; the copy at +0 lets the test read the resulting
        // order.
        WriteWords(r, {allocated, 0, 0, allocated});
        records.push_back(r);
    }
    std::sort(records.begin(), records.end(), [&](uint32_t a, uint32_t b) {
        // A negative result puts a first: for a = 30 and b = 20 the routine returns 20 - 30 = -10.
        return static_cast<int32_t>(CallCdecl(kTotalsCompare, {a, b})) < 0;
    });
    EXPECT_EQ((std::vector<uint32_t>{ReadGuestU32(records[0]), ReadGuestU32(records[1]), ReadGuestU32(records[2])}),
              (std::vector<uint32_t>{30, 20, 10}));
    WriteGuestU32(records[0] + 12, 0x80000000);
    WriteGuestU32(records[1] + 12, 1);
    // Second minus first: 1 - 0x80000000 wraps to 0x80000001.
    EXPECT_EQ(CallCdecl(kTotalsCompare, {records[0], records[1]}), 0x80000001u);
}

TEST_F(SupportTest, ClassValuesAndTheClassIteration) {
    std::vector<std::vector<uint32_t>> parsed;
    Fake(0x30a90, Cdecl(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
        parsed.push_back(a);
        return 0x5eu;
    }));
    EXPECT_EQ(CallCdecl(kParseClass, {0x1f0e001, 0x1f0e002, 0x1f0e003, 0xFFFFFFFF}), 0x5eu);
    // The metaclass is slipped in as the third argument, the other four keep their order, and the
    // parser's result is returned as it is.
    EXPECT_EQ(parsed, (std::vector<std::vector<uint32_t>>{{0x1f0e001, 0x1f0e002, meta, 0x1f0e003, 0xFFFFFFFF}}));
    // The iteration stands on the first object whose class derives from the 1,160-byte class.
    uint32_t base1160 = MakeClass(root, u"Struct", 0);
    WriteWords(0x2f5a68, {base1160});
    uint32_t first = MakeObject(MakeClass(base1160, u"Function", 0), 0, u"F");
    uint32_t it = AllocData(8);
    EXPECT_EQ(CallThiscall(kIterator1160, it), it);
    // The iterator is two words: the class it looks for and the current object's index, which the
    // object itself holds at +4.
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{base1160, ReadGuestU32(first + 4)}));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(SupportTest, NativeCheckReportsADuplicateAndALoadInProgress) {
    std::vector<RecordedCall> logs;
    Fake(0x2f910, Recorder(3, &logs));
    WriteWords(0x296194, {0x1f0f001});
    WriteWords(0x2f9b80, {0});
    CallCdecl(kNativesCheck);
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(asserts.empty());
    // A non-zero word here is logged as the duplicate's number, and a non-zero word at 0x385058
    // raises the assertion. With both set, one call reports both.
    WriteWords(0x2f9b80, {417});
    WriteWords(0x385058, {2});
    CallCdecl(kNativesCheck);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x233198, 0x2331b0, 1769}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x1f0f001, 0x233158, 417}));
    // The bytes after the check's funclets run into the shutdown after an error.
    int shutdowns = 0;
    Fake(0x36070, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        EXPECT_EQ(c->ecx, 0x1f0f0f0u);
        ++shutdowns;
        return 0u;
    }));
    EXPECT_EQ(CallThiscall(0x36069, 0x1f0f0f0), 0u);
    EXPECT_EQ(shutdowns, 1);
}

// The 1,160-byte class is registered and linked on first use; an exception passing the
// native check names it.
TEST_F(SupportTest, TheIterationRegistersItsClassAndTheNativeCheckNamesItself) {
    uint32_t base1160 = MakeClass(root, u"Struct", 0);
    uint32_t first = MakeObject(MakeClass(base1160, u"Function", 0), 0, u"F");
    std::vector<uint32_t> calls;
    Fake(0x18e20, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {  // its registration
        calls.push_back(a[0]);
        return base1160;
    }));
    Fake(0x15010, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {  // its link
        // Records the global as the link sees it: the registered class must already be stored
        // there when the link runs.
        calls.push_back(ReadGuestU32(0x2f5a68));
        return 0u;
    }));
    // A zero global sends the iteration through registration and link before it starts looking.
    WriteGuestU32(0x2f5a68, 0);
    uint32_t it = AllocData(8);
    EXPECT_EQ(CallThiscall(kIterator1160, it), it);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x229908, base1160}));
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{base1160, ReadGuestU32(first + 4)}));

    WriteWords(0x385058, {1});
    // With no duplicate set, the load-in-progress assertion is the only report this call makes.
    WriteWords(0x2f9b80, {0});
    Fake(0x31720, [this](GuestContext* c) {  // the assertion's report meets an exception
        PassHostGuards(c);
        c->esp += 4;
    });
    CallCdecl(kNativesCheck);
    ExpectLines(history, {{0x229994, 0x233130}});
}

}  // namespace TW_TEST_FILE_ID
