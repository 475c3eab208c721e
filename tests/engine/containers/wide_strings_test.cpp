// Counted wide strings and arrays of them through the guest fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "engine/memory/guard_pair_check.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0x114a0, kDestroy = 0x12000, kAppend = 0x12080, kLength = 0x12480,
                   kText = 0x11e00, kReturnEmpty = 0x11470, kReturnEmptyArray = 0x11530, kBoxConstruct = 0x12050,
                   kBoxAppend = 0x12070, kArrayRemove = 0x121b0, kArrayEmpty = 0x12250, kArrayDestroy = 0x122a0,
                   kArraySerialize = 0x12310;
constexpr uint32_t kEmptyText = 0x2298a8, kBoxVtable = 0x229c94;
constexpr uint32_t kDynArrayAdd = 0x11560, kDynArrayRemove = 0x303e0;
constexpr uint32_t kWideStringSerialize = 0x31a60, kCompactIndex = 0x37fc0;

struct WideStringTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmptyText, u"");
        // Stand-ins of subsystem 13's serialisers: the count as 4 raw bytes, then the characters.
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 compact_calls.push_back(a);
                 Transfer(a[0], a[1], 4);
                 return a[0];
             }));
        Fake(kWideStringSerialize, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t archive = a[0], string = a[1];
                 uint32_t count_word = AllocData(4);
                 WriteWords(count_word, {ReadGuestU32(string + 4)});
                 Transfer(archive, count_word, 4);
                 uint32_t count = ReadGuestU32(count_word);
                 if (ReadGuestU32(archive + 16)) {
                     uint32_t data = AllocData(2 * count + 2);
                     WriteWords(string, {data, count, count});
                 }
                 Transfer(archive, ReadGuestU32(string), 2 * count);
                 return archive;
             }));
    }
    // Moves bytes between guest memory and archive_bytes as the fixture archive's slot 1 does.
    void Transfer(uint32_t archive, uint32_t data, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) {
            if (ReadGuestU32(archive + 16))
                WriteGuestU8(data + i, archive_bytes.at(archive_read_position++));
            else
                archive_bytes.push_back(ReadGuestU8(data + i));
        }
    }
    uint32_t Text(std::u16string_view s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    uint32_t MakeString(std::u16string_view s) {
        uint32_t str = AllocData(12);
        CallThiscall(kConstruct, str, {Text(s)});
        return str;
    }
    std::u16string StringText(uint32_t str) { return ReadWideText(CallThiscall(kText, str)); }
    // An array of strings with the given texts.
    uint32_t MakeStringArray(std::initializer_list<std::u16string_view> texts) {
        uint32_t n = static_cast<uint32_t>(texts.size());
        uint32_t data = AllocData(12 * n);
        heap_blocks[data] = 12 * n;  // so the allocator's free accepts it
        uint32_t i = 0;
        for (auto t : texts) CallThiscall(kConstruct, data + 12 * i++, {Text(t)});
        return MakeArray(data, n, n);
    }
    std::vector<std::vector<uint32_t>> compact_calls;
};

TEST_F(WideStringTest, ConstructFromTextTable) {
    struct Case {
        std::u16string text;
        uint32_t count;
    };
    for (const Case& c : {Case{u"", 0}, Case{u"a", 2}, Case{u"abc", 4}, Case{u"hello wide", 11}}) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        allocator_calls.clear();
        uint32_t str = AllocData(12);
        WriteWords(str, {0xAAAA, 0xBBBB, 0xCCCC});
        EXPECT_EQ(CallThiscall(kConstruct, str, {Text(c.text)}), str);
        std::vector<uint32_t> a = Array(str);
        EXPECT_EQ(a[1], c.count);
        EXPECT_EQ(a[2], c.count);
        ASSERT_EQ(allocator_calls.size(), 1u);  // one reallocation, also for the empty text
        EXPECT_EQ(allocator_calls[0].block, 0u);
        EXPECT_EQ(allocator_calls[0].size, 2 * c.count);
        EXPECT_EQ(a[0], allocator_calls[0].result);
        EXPECT_EQ(CallThiscall(kLength, str), c.count ? c.count - 1 : 0);
        if (c.count == 0) {
            EXPECT_EQ(CallThiscall(kText, str), kEmptyText);
        } else {
            EXPECT_EQ(CallThiscall(kText, str), a[0]);
            EXPECT_EQ(ReadWideText(a[0]), c.text);
        }
    }
}

TEST_F(WideStringTest, AppendTable) {
    struct Case {
        std::u16string start, added, result;
        uint32_t count;
        size_t reallocations;
    };
    const Case cases[] = {
        {u"ab", u"cde", u"abcde", 6, 0},  // the old terminator is overwritten; room from the growth rule
        {u"", u"xyz", u"xyz", 4, 1},      // an empty string takes the text and its terminator
        {u"ab", u"", u"ab", 3, 0},        // adds 0 and rewrites the terminator in place
        {u"", u"", u"", 0, 0},            // nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start.begin(), c.start.end()) + "+" + std::string(c.added.begin(), c.added.end()));
        uint32_t str = MakeString(c.start);
        if (!c.start.empty()) WriteWords(str + 8, {40});  // room, so no growth
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(kAppend, str, {Text(c.added)}), str);
        EXPECT_EQ(Array(str)[1], c.count);
        EXPECT_EQ(allocator_calls.size(), c.reallocations);
        EXPECT_EQ(StringText(str), c.result);
    }
    // Growth beyond max follows the array rule: a count of 6 > 3 gives 6 + 18 / 8 + 32.
    uint32_t str = MakeString(u"ab");
    CallThiscall(kAppend, str, {Text(u"cde")});
    EXPECT_EQ(Array(str)[2], 40u);
    EXPECT_EQ(StringText(str), u"abcde");
}

TEST_F(WideStringTest, EmptyResultsBoxAndDestroy) {
    uint32_t slot = AllocData(12);
    WriteWords(slot, {1, 2, 3});
    EXPECT_EQ(CallThiscall(kReturnEmpty, 0x12345678, {slot}), slot);
    EXPECT_EQ(ctx.ecx, 0u);
    EXPECT_EQ(Array(slot)[1], 0u);
    EXPECT_EQ(CallThiscall(kText, slot), kEmptyText);

    WriteWords(slot, {1, 2, 3});
    EXPECT_EQ(CallStdcall(kReturnEmptyArray, {slot, 7, 8, 9}), slot);
    EXPECT_EQ(ctx.ecx, 0u);
    EXPECT_EQ(Array(slot), (std::vector<uint32_t>{0, 0, 0}));

    uint32_t box = AllocData(16);
    EXPECT_EQ(CallThiscall(kBoxConstruct, box, {Text(u"log")}), box);
    EXPECT_EQ(ReadGuestU32(box), kBoxVtable);
    EXPECT_EQ(CallThiscall(kBoxAppend, box, {Text(u" line"), 760}), box + 4);
    EXPECT_EQ(StringText(box + 4), u"log line");

    allocator_calls.clear();
    uint32_t data = ReadGuestU32(box + 4);
    CallThiscall(kDestroy, box + 4);
    EXPECT_EQ(Array(box + 4), (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(allocator_calls.size(), 2u);  // the reallocation to 0 bytes, then the free of what it left
    EXPECT_EQ(allocator_calls[0].block, data);
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(allocator_calls[1].slot, 2);
    EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
    EXPECT_EQ(heap_blocks.count(allocator_calls[0].result), 0u);
}

TEST_F(WideStringTest, ArrayRemoveEmptyAndDestroy) {
    // The removal's move, seen from memcpy behind mem_copy: the word 24 bytes up is the
    // return address of the removal call (above mem_copy's return, its three arguments and
    // the removal's saved edi and esi).
    std::vector<uint32_t> removal_returns;
    Fake(kMemcpy, [&](GuestContext* c) {
        uint32_t dst = ReadGuestU32(c->esp + 4), src = ReadGuestU32(c->esp + 8), n = ReadGuestU32(c->esp + 12);
        removal_returns.push_back(ReadGuestU32(c->esp + 24));
        std::memmove(GuestPtr(dst), GuestPtr(src), n);
        c->eax = dst;
        c->esp += 4;
    });
    uint32_t array = MakeStringArray({u"one", u"two", u"three"});
    size_t live = heap_blocks.size();
    // n = 0 destroys nothing and leaves the array as it was.
    CallThiscall(kArrayRemove, array, {1, 0});
    EXPECT_EQ(heap_blocks.size(), live);
    EXPECT_EQ(Array(array)[1], 3u);
    EXPECT_TRUE(asserts.empty());
    // Removing the middle string frees its characters and closes the gap.
    CallThiscall(kArrayRemove, array, {1, 1});
    EXPECT_EQ(Array(array)[1], 2u);
    EXPECT_EQ(StringText(Array(array)[0] + 12), u"three");
    EXPECT_EQ(heap_blocks.size(), live - 1);
    EXPECT_EQ(removal_returns, (std::vector<uint32_t>{0x12240}));
    // An index beyond the count reports lines 502 and 503 and still runs.
    CallThiscall(kArrayRemove, array, {3, 0});
    CallThiscall(kArrayRemove, array, {0xFFFFFFFF, 0});
    ASSERT_EQ(asserts.size(), 3u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    EXPECT_EQ(asserts[0].return_address, 0x121edu);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x2298ac, 0x2298e0, 503}));
    EXPECT_EQ(asserts[1].return_address, 0x12210u);
    EXPECT_EQ(asserts[2].args, (std::vector<uint32_t>{0x2298d4, 0x2298e0, 501}));
    EXPECT_EQ(asserts[2].return_address, 0x121d1u);

    // Emptying with slack destroys the strings and resizes to the slack.
    allocator_calls.clear();
    EXPECT_NE(CallThiscall(kArrayEmpty, array, {5}), 0u);
    EXPECT_EQ(Array(array)[1], 0u);
    EXPECT_EQ(Array(array)[2], 5u);
    EXPECT_EQ(allocator_calls.back().size, 60u);
    EXPECT_EQ(heap_blocks.size(), 1u);  // only the array's own storage

    // The destructor frees everything and zeroes the record.
    uint32_t other = MakeStringArray({u"a", u"bc"});
    CallThiscall(kArrayDestroy, other);
    EXPECT_EQ(Array(other), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.size(), 1u);
}

// When a report returns, a run that would destroy strings or move bytes outside the array
// stops the program before any string is destroyed.
TEST_F(WideStringTest, ArrayRemoveOutsideTheArrayStops) {
    FakeAssertionsPrinted(kAssertFail);
    using Case = OutsideRun;
    // -1 with the whole count moves no byte (the tail is empty) but destroys the word before the array.
    for (const Case& c : {Case{0xFFFFFFFF, 1, "assertion 501\n"}, Case{0xFFFFFFFF, 4, "assertion 501\n"},
                          Case{4, 1, "assertion 502\nassertion 503\n"}, Case{2, 2, "assertion 503\n"}}) {
        uint32_t array = MakeStringArray({u"one", u"two", u"three"});
        EXPECT_DEATH(CallThiscall(kArrayRemove, array, {c.index, c.n}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.n;
    }
}

TEST_F(WideStringTest, ArraySerialisesIntoARecordingArchiveAndBack) {
    uint32_t saver = MakeArchive(false, true);
    uint32_t array = MakeStringArray({u"alpha", u"", u"gamma"});
    WriteWords(array + 8, {7});
    EXPECT_EQ(CallCdecl(kArraySerialize, {saver, array}), saver);
    ASSERT_EQ(archive_counts.size(), 1u);
    EXPECT_EQ(archive_counts[0], (std::pair<uint32_t, uint32_t>{36, 84}));
    ASSERT_EQ(compact_calls.size(), 1u);
    EXPECT_EQ(compact_calls[0][1], array + 4);  // saving transfers the count in place

    uint32_t loader = MakeArchive(true, false);
    uint32_t copy = MakeStringArray({u"old"});
    archive_counts.clear();
    allocator_calls.clear();
    EXPECT_EQ(CallCdecl(kArraySerialize, {loader, copy}), loader);
    EXPECT_EQ(archive_read_position, archive_bytes.size());
    ASSERT_EQ(Array(copy)[1], 3u);
    EXPECT_EQ(Array(copy)[2], 3u);  // emptied with slack 3: the loop never grows it
    EXPECT_EQ(StringText(Array(copy)[0]), u"alpha");
    EXPECT_EQ(StringText(Array(copy)[0] + 12), u"");
    EXPECT_EQ(StringText(Array(copy)[0] + 24), u"gamma");
    EXPECT_EQ(archive_counts[0], (std::pair<uint32_t, uint32_t>{12, 12}));
    size_t resizes = 0;
    for (const auto& call : allocator_calls) resizes += call.slot == 1 && call.size != 0;
    EXPECT_EQ(resizes, 1u);  // the emptying to slack 3; the loop never grows the array
}

// The secondary entries, each entered once with the stack and registers its place implies.
TEST_F(WideStringTest, ConstructEntriesInsideInstructions) {
    // 0x114da: add [edx+2], ch, then the reallocation with no element size pushed: the
    // local below serves as it and the locals shift by one word for the rest.
    // The array's byte 1 is the ch that is added: an address where it is not 0.
    uint32_t str = ((AllocData(0x300) + 0xFF) & ~0xFFu) + 0x40;
    if (guest::Hi8(str) == 0) str += 0x100;
    WriteWords(str, {0, 4, 4});
    uint32_t scratch = AllocData(8);
    WriteWords(scratch, {0x00100000});
    PrepareCall({Text(u"abc")});
    ctx.esp -= 12;
    WriteWords(ctx.esp, {2, str, 0});
    ctx.ecx = str;  // the array of the call; its byte 1 is the ch that is added
    ctx.edx = scratch;
    uint32_t start = ctx.esp;
    uint8_t ch = guest::Hi8(str);
    LookupGuestFunction(0x114da)(&ctx);
    EXPECT_EQ(ReadGuestU8(scratch + 2), uint8_t(0x10 + ch));
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 8u);  // max 4 x the element size 2 from the local
    EXPECT_EQ(ctx.eax, str);
    EXPECT_EQ(ctx.esp, start + 4 + 12 + 8);

    // 0x11518: inc esp; and eax, 0x0c; the pops on that stack; 12 bytes dropped; ret 4.
    PrepareCall({0});
    ctx.esp -= 12;
    guest::PushArgs(&ctx, 0, 0, 0);
    start = ctx.esp;
    ctx.eax = 0xFF;
    LookupGuestFunction(0x11518)(&ctx);
    EXPECT_EQ(ctx.eax, 0x0Cu);
    EXPECT_EQ(ctx.esp, start + 1 + 12 + 12 + 8);

    // 0x114fe: dec esp; and al, 0x14; the copy of ecx bytes with esi and edi loaded one byte
    // off; the epilogue on that stack. With ecx = 0 nothing is copied.
    PrepareCall({0});
    ctx.esp -= 12;
    guest::PushArgs(&ctx, 0, 0, 0);
    start = ctx.esp;
    ctx.ecx = 0;
    ctx.eax = 0x3F;
    uint32_t this_word = ReadGuestU32(start - 1 + 0xC);
    LookupGuestFunction(0x114fe)(&ctx);
    EXPECT_EQ(ctx.eax, this_word);
    EXPECT_EQ(ctx.esp, start - 1 + 12 + 12 + 8);
}

TEST_F(WideStringTest, BoxAndArrayEntries) {
    // 0x12052: and al, 4 on the text's address (low byte 0x04 keeps it), then the pushes.
    uint32_t page = (AllocData(512) + 255) & ~255u;
    WriteWideText(page + 4, u"boxed");
    uint32_t box = AllocData(16);
    PrepareCall({page + 4});
    ctx.ecx = box;
    ctx.eax = page + 4;
    LookupGuestFunction(0x12052)(&ctx);
    EXPECT_EQ(ctx.eax, box);
    EXPECT_EQ(ReadGuestU32(box), kBoxVtable);
    EXPECT_EQ(StringText(box + 4), u"boxed");
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x12062: xchg eax, esp; pushfd; and al, [eax]; eax = esi; pop esi (the flags); ret 4.
    uint32_t stack = AllocData(64) + 32;
    PrepareCall({});
    ctx.eax = stack;
    ctx.esi = 0x5150;
    ctx.zf = 1;
    uint32_t flags = guest::FlagsImage(&ctx);
    LookupGuestFunction(0x12062)(&ctx);
    EXPECT_EQ(ctx.esi, flags);
    EXPECT_EQ(ctx.eax, 0x5150u);
    EXPECT_EQ(ctx.esp, stack + 8);

    // 0x121a2: dec [ebx+0x90c35ec6], then the routine from its start.
    uint32_t word = AllocData(4);
    WriteWords(word, {10});
    uint32_t array = MakeStringArray({u"x"});
    PrepareCall({0, 0});
    ctx.ebx = word - 0x90c35ec6u;
    ctx.ecx = array;
    uint32_t ebx = ctx.ebx;
    LookupGuestFunction(0x121a2)(&ctx);
    EXPECT_EQ(ReadGuestU32(word), 9u);
    EXPECT_EQ(ctx.ebx, ebx);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x1223e: add [eax], eax; pop edi, ebp, ebx; ret 8.
    WriteWords(word, {0x100});
    PrepareCall({0, 0});
    guest::PushArgs(&ctx, kSentinelEdi, kSentinelEbp, kSentinelEbx);
    ctx.eax = word;
    LookupGuestFunction(0x1223e)(&ctx);
    EXPECT_EQ(ReadGuestU32(word), 0x100u + word);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x12253: esi saved and set.
    array = MakeStringArray({u"a", u"b"});
    PrepareCall({4});
    guest::Push(&ctx, ctx.esi);
    ctx.esi = array;
    LookupGuestFunction(0x12253)(&ctx);
    EXPECT_EQ(Array(array)[1], 0u);
    EXPECT_EQ(Array(array)[2], 4u);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x122af: the registration's store without its fs prefix would land at guest address 0,
    // where the console faults: the program stops.
    array = MakeStringArray({u"q"});
    PrepareCall({});
    guest::PushArgs(&ctx, ReadGuestU32(kpcr), 0x1994f8, 0xFFFFFFFFu);
    ctx.ecx = array;
    EXPECT_DEATH(LookupGuestFunction(0x122af)(&ctx), "stores esp through guest address 0");
}

TEST_F(WideStringTest, SerializeEntryAtTheCountReport) {
    uint32_t saver = MakeArchive(false, true);
    uint32_t array = MakeStringArray({u"one", u"two"});
    PrepareCall({saver, array});
    guest::GuardFrameEnter(&ctx, 0x199510, 16);
    guest::SetTryState(&ctx, 0);
    ctx.esi = array;
    guest::PushArgs(&ctx, 0x111, 0x222);
    ctx.ecx = saver;
    ctx.edx = ReadGuestU32(saver);
    LookupGuestFunction(0x12359)(&ctx);
    EXPECT_EQ(ctx.eax, saver);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0x111, 0x222}}));
    EXPECT_EQ(compact_calls.size(), 1u);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
}

TEST_F(WideStringTest, SerializeFunclets) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    CheckGuardPair(enter, history, {0x12437, 0x1244b, -28, -24, 0x229cac});
}

}  // namespace TW_TEST_FILE_ID
