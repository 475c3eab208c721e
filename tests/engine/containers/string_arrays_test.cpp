// Assignment of arrays of counted wide strings.
#include "engine/logging_and_errors/core_fixture.h"

namespace TW_TEST_FILE_ID {

// The last two addresses lie inside the routine that starts at the first; they are entered
// directly, with its loop registers already loaded.
constexpr uint32_t kAssign = 0x327c0, kAssignHead = 0x327ea, kAssignTail = 0x32830;

// Runs the array assignment with two of its callees replaced by counting fakes over the fixture's
// allocator. A string is three words (data, count, max) whose count includes the terminator; an
// array has the same header over 12-byte elements.
class StringArraysTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        InstallAllocator();
        // wide_string_array_empty(slack): every string freed, count 0, max = slack, storage resized.
        Fake(0x12250, [this](GuestContext* c) {
            uint32_t array = c->ecx, slack = Word(c->esp + 4);
            ++empties;
            uint32_t allocator = Word(0x2961a0);
            // The blocks are freed while the old count still stands in the header; a string
            // without storage has data 0 and is skipped.
            for (uint32_t i = 0; i < Word(array + 4); ++i)
                if (uint32_t block = Word(Word(array) + 12 * i)) CallOnStack(c, Word(Word(allocator) + 8), allocator, {block});
            // The header is written before the resize: that call is given just the element size,
            // so it has to find the new max in the array.
            WriteWords(array + 4, {0, slack});
            CallOnStack(c, 0x30330, array, {12});
            // Pops the return address and the one argument, as a thiscall callee does.
            c->esp += 8;
        });
        // wide_string_copy_construct(source): count = max = the source's, storage of its own.
        Fake(0x1a7a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            ++constructs;
            uint32_t count = Word(a[0] + 4);
            uint32_t allocator = Word(0x2961a0);
            // A count of 0 asks for no storage and leaves data 0. "Maps" has count 5 and asks for
            // 10 bytes, so the terminator is copied with the text.
            uint32_t data = count ? CallOnStack(c, Word(Word(allocator)), allocator, {2 * count, 0x2295b8}) : 0;
            for (uint32_t i = 0; i < count; ++i) WriteGuestU16(data + 2 * i, ReadGuestU16(Word(a[0]) + 2 * i));
            WriteWords(c->ecx, {data, count, count});
            return c->ecx;
        }));
    }
    uint32_t Allocate(uint32_t size) {
        uint32_t allocator = Word(0x2961a0);
        return CallThiscall(Word(Word(allocator)), allocator, {size, 0x2295b8});
    }
    // Builds an array without slack. An empty text becomes three zero words, not a lone
    // terminator: "Maps", "" and "Textures" get counts 5, 0 and 9 in 36 bytes of elements.
    uint32_t MakeStrings(std::vector<std::u16string> texts) {
        uint32_t data = Allocate(12 * static_cast<uint32_t>(texts.size()));
        for (size_t i = 0; i < texts.size(); ++i) {
            uint32_t count = texts[i].empty() ? 0 : static_cast<uint32_t>(texts[i].size()) + 1;
            uint32_t storage = count ? Allocate(2 * count) : 0;
            if (count) WriteWideText(storage, texts[i]);
            WriteWords(data + 12 * static_cast<uint32_t>(i), {storage, count, count});
        }
        uint32_t a = AllocData(12);
        uint32_t n = static_cast<uint32_t>(texts.size());
        WriteWords(a, {data, n, n});
        return a;
    }
    std::vector<std::u16string> Texts(uint32_t a) {
        std::vector<std::u16string> v;
        for (uint32_t i = 0; i < Word(a + 4); ++i) {
            uint32_t s = Word(a) + 12 * i;
            // The count decides, so the data word of an empty string is not followed.
            v.push_back(Word(s + 4) ? ReadWideText(Word(s)) : u"");
        }
        return v;
    }
    int empties = 0, constructs = 0;
};

TEST_F(StringArraysTest, TheDestinationBecomesAnExactCopyWithItsOwnStorage) {
    uint32_t source = MakeStrings({u"Maps", u"", u"Textures"});
    uint32_t destination = MakeStrings({u"old"});
    EXPECT_EQ(CallThiscall(kAssign, destination, {source}), destination);
    EXPECT_EQ(Texts(destination), Texts(source));
    // The max equals the source's count of 3, so appending the elements must not have added growth
    // slack.
    EXPECT_EQ(Word(destination + 8), 3u);
    // Element 1 is left out because an empty string has data 0 on both sides.
    for (uint32_t i : {0u, 2u}) EXPECT_NE(Word(Word(destination) + 12 * i), Word(Word(source) + 12 * i));

    // To itself: nothing happens; from an empty array: empty with max 0.
    empties = 0;
    EXPECT_EQ(CallThiscall(kAssign, source, {source}), source);
    // The check for self-assignment has to come before the emptying, which would free the very
    // strings about to be copied.
    EXPECT_EQ(empties, 0);
    EXPECT_EQ(Texts(source), (std::vector<std::u16string>{u"Maps", u"", u"Textures"}));
    uint32_t empty = MakeStrings({});
    CallThiscall(kAssign, destination, {empty});
    EXPECT_EQ(Word(destination + 4), 0u);
    EXPECT_EQ(Word(destination + 8), 0u);
}

TEST_F(StringArraysTest, TheLoopEntriesRunFromTheirPlaceWithTheLoopRegisters) {
    uint32_t source = MakeStrings({u"a", u"bb", u"ccc"});
    for (int entry : {1, 2}) {
        uint32_t destination = MakeStrings({u"x", u"", u""});
        WriteGuestU32(destination + 4, 1);  // one string so far, room for three
        PrepareCall({source});
        // Pushes the saved registers in the order the routine's closing steps expect, since those
        // pop them before returning.
        for (uint32_t r : {ctx.ebx, ctx.esi, ctx.edi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        ctx.esi = destination;
        ctx.edi = source;
        ctx.ebx = 1;  // source element 1 next (head) or just done (tail)
        LookupGuestFunction(entry == 1 ? kAssignHead : kAssignTail)(&ctx);
        EXPECT_EQ(ctx.eax, destination);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        // The head copies elements 1 and 2; the tail first steps on to 2, so "bb" is missing.
        EXPECT_EQ(Texts(destination), entry == 1 ? (std::vector<std::u16string>{u"x", u"bb", u"ccc"})
                                                 : (std::vector<std::u16string>{u"x", u"ccc"}));
    }
}

// From the loop head: a destination already full grows to count + count * 3 / 8 + 32
// elements of 12 bytes; an element whose address comes out as 0 is not constructed.
TEST_F(StringArraysTest, TheLoopHeadGrowsAFullDestinationAndSkipsAnElementAtZero) {
    uint32_t source = MakeStrings({u"a", u"bb", u"ccc"});
    // Enters the loop with next as the source index still to be copied; the elements before it are
    // passed over.
    auto enter_head = [&](uint32_t destination, uint32_t next) {
        PrepareCall({source});
        for (uint32_t r : {ctx.ebx, ctx.esi, ctx.edi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        ctx.esi = destination;
        ctx.edi = source;
        ctx.ebx = next;
        LookupGuestFunction(kAssignHead)(&ctx);
        EXPECT_EQ(ctx.eax, destination);
        EXPECT_EQ(ctx.esp, kStackTop);
    };
    uint32_t full = MakeStrings({u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"});
    // Building the strings used the allocator too, so its record is cleared to leave the routine's
    // own calls.
    allocator_calls.clear();
    enter_head(full, 1);
    EXPECT_EQ(Word(full + 4), 11u);
    // 10 * 3 / 8 is 3 in whole numbers; the eleventh string then fits in the 45 without a second
    // growth.
    EXPECT_EQ(Word(full + 8), 10u + 10 * 3 / 8 + 32);  // 45: grown once, at the tenth string
    ASSERT_EQ(allocator_calls.size(), 3u);              // the growth, then two copies' storage
    EXPECT_EQ(allocator_calls[0].slot, 1);
    EXPECT_EQ(allocator_calls[0].size, 45u * 12);
    std::vector<std::u16string> texts = Texts(full);
    EXPECT_EQ(std::vector<std::u16string>(texts.begin() + 8, texts.end()),
              (std::vector<std::u16string>{u"8", u"bb", u"ccc"}));

    // Room for five, no storage yet: the first new element would lie at address 0.
    uint32_t unstored = AllocData(12);
    WriteWords(unstored, {0, 0, 5});
    constructs = 0;
    // Starting at 2 leaves one element to append, at 0 + 12 * 0 = 0. The count still rises to 1
    // although nothing is constructed there.
    enter_head(unstored, 2);
    EXPECT_EQ(constructs, 0);
    EXPECT_EQ(Word(unstored + 4), 1u);
    EXPECT_EQ(Word(unstored + 8), 5u);
}

}  // namespace TW_TEST_FILE_ID
