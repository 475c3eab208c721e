// The fixed names registered at start-up.
#include <algorithm>

#include "name_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kInit = 0x33430, kAlloc = 0x33000;
constexpr uint32_t kAddedText = 0x231bcc, kStartupFormat = 0x231b94, kDuplicateFormat = 0x231be0;

struct FixedRun {
    uint32_t first;
    std::vector<uint32_t> texts;
};
// Where the image keeps each fixed name's text, in the order of registration.
const FixedRun kRuns[] = {
    {0, {0x22f750, 0x232fc0, 0x232fa8, 0x232f8c, 0x232f70, 0x232f50, 0x232f34, 0x232f14, 0x232ef8, 0x232edc, 0x232ebc, 0x232e9c, 0x232e7c, 0x232e64, 0x232e4c, 0x232e24}},
    {20, {0x229908, 0x230498, 0x232e14, 0x232e04, 0x2305c8}},
    {80, {0x232df8, 0x232df0, 0x232de4, 0x232dd8, 0x232dcc, 0x232dbc, 0x232dac, 0x232d9c, 0x232d8c}},
    {90, {0x232d80, 0x232d74, 0x232d5c, 0x232d48}},
    {100, {0x232d3c}},
    {102, {0x232d30, 0x232d1c, 0x232d10, 0x22f9a0, 0x22f994, 0x232cfc}},
    {117, {0x232cf0}},
    {119, {0x232cd8, 0x232cc4, 0x232cac, 0x232c9c}},
    {150, {0x232c90, 0x232c80, 0x232c68, 0x232c58, 0x232c40, 0x232c28, 0x232c14, 0x232c04, 0x232be0, 0x232bcc, 0x232bb8, 0x232ba4, 0x232b94}},
    {600, {0x232b88, 0x232b80}},
    {605, {0x232b68, 0x232b54}},
    {620, {0x232b48, 0x232b40, 0x232b34, 0x232b28}},
    {625, {0x232b1c, 0x232b10, 0x232b08, 0x232afc, 0x232af4, 0x232ae4, 0x232ad4, 0x232ac4, 0x232ab8, 0x232aa8, 0x232a94}},
    {640, {0x232a84, 0x232a78, 0x232a70, 0x232a60}},
    {646, {0x232a54, 0x232a44, 0x232a30, 0x232a24, 0x232a14}},
    {652, {0x232a04, 0x2329f0, 0x2329dc, 0x2329c0, 0x2329a8, 0x2329a0}},
    {660, {0x232990, 0x23297c, 0x23296c, 0x232958, 0x232948, 0x23293c, 0x23292c, 0x232920, 0x232910, 0x2328fc, 0x2328e8, 0x2328c8, 0x2328a4, 0x232888, 0x232870, 0x232864, 0x232854}},
    {680, {0x232844, 0x232838, 0x23282c}},
    {690, {0x232818, 0x232800, 0x2327e4, 0x2327d8, 0x2327c4, 0x2327b4, 0x2327a4, 0x232790, 0x23277c, 0x232770, 0x232764, 0x232754, 0x232744, 0x232730, 0x232720}},
    {710, {0x232718, 0x23270c, 0x2326fc, 0x2326f0}},
    {720, {0x2326e4, 0x2326d8, 0x2326d0}},
    {740, {0x2326c8}},
    {742, {0x2326bc, 0x2326a4, 0x229914, 0x232698}},
    {760, {0x232690, 0x23267c, 0x232670, 0x232664, 0x23265c, 0x232650, 0x232640, 0x232630, 0x232618, 0x2325fc, 0x2325e8, 0x2325e0, 0x2325d0, 0x2325c0, 0x2325a4, 0x232590, 0x232580, 0x232570, 0x232558, 0x232548, 0x232530, 0x23251c, 0x232508, 0x2324f0, 0x2324e0, 0x2324c4, 0x2324a8, 0x232494, 0x232488, 0x23247c, 0x23246c, 0x232454, 0x232438, 0x231504, 0x232420, 0x23240c, 0x2323f0, 0x2323dc, 0x2323c8, 0x2323bc, 0x2323b0, 0x2323a4, 0x23239c, 0x232390, 0x232384, 0x232378, 0x232368, 0x232358, 0x23233c}},
    {820, {0x23232c, 0x232318, 0x23230c, 0x2322fc, 0x2322e0, 0x2322d0, 0x2322c4, 0x2322ac, 0x232294, 0x232278, 0x232260, 0x232248, 0x23223c, 0x232218, 0x232200, 0x2321ec, 0x2321d4, 0x2321b4, 0x2321a0, 0x232190, 0x232178, 0x232154}},
    {300, {0x232144, 0x232130, 0x232118, 0x232104, 0x2320f4, 0x2320e4, 0x2320d4, 0x2320c0, 0x2320b4, 0x2320a4, 0x232094, 0x232084, 0x23206c, 0x232060, 0x232050, 0x232044, 0x23202c, 0x232018, 0x232000, 0x231ff0, 0x231fe0, 0x231fc4, 0x231fa8, 0x231f90, 0x231f80, 0x231f64, 0x231f44, 0x231f28, 0x231f0c, 0x231eec, 0x231ecc, 0x231eb8, 0x231ea0, 0x231e90, 0x231e68, 0x231e60, 0x231e54, 0x231e3c, 0x231e2c, 0x231e1c, 0x231e08, 0x231de8, 0x231dd4, 0x231db4, 0x231d9c, 0x231d88, 0x231d68, 0x231d44, 0x231d28, 0x231d18, 0x231d04, 0x231ce0, 0x231cbc, 0x231cac, 0x231c9c, 0x231c8c, 0x231c7c, 0x231c6c, 0x231c5c, 0x231c4c, 0x231c3c, 0x231c2c, 0x231c1c, 0x231c14}},
};

struct Row {
    uint32_t index, text;
    std::u16string name;
};

class FixedNamesTest : public NameFixture {
protected:
    void SetUp() override {
        NameFixture::SetUp();
        // Each text gets a name of its own that fits before the next text of the image:
        // three letters from its index, in mixed case.
        for (const FixedRun& run : kRuns) {
            uint32_t index = run.first;
            for (uint32_t text : run.texts) {
                std::u16string name{static_cast<char16_t>(u'F' + index / 676 % 26),
                                    static_cast<char16_t>(u'a' + index / 26 % 26), static_cast<char16_t>(u'A' + index % 26)};
                WriteWideText(text, name);
                rows.push_back({index++, text, name});
            }
        }
        WriteWideText(kAddedText, u"Added");
    }
    static std::u16string SwapCase(std::u16string t) {
        for (char16_t& c : t) c = c >= u'a' && c <= u'z' ? c - 0x20 : c >= u'A' && c <= u'Z' ? c + 0x20 : c;
        return t;
    }
    static uint32_t Flags(uint32_t index) {
        bool listed = index == 0 || (index >= 80 && index <= 122 && index != 100) || (index >= 600 && index <= 722);
        return listed ? 0x4000400 : 0x4000000;
    }
    // Registration order of each index.
    std::map<uint32_t, size_t> Order() {
        std::map<uint32_t, size_t> order;
        for (size_t i = 0; i < rows.size(); ++i) order[rows[i].index] = i;
        return order;
    }
    // `added` is the index after the highest registered one, `max` the table's max then.
    void CheckFinished(uint32_t first_row, uint32_t added = 842, uint32_t max = 1030) {
        EXPECT_EQ(ReadWords(kNameTable + 4, 2), (std::vector<uint32_t>{added + 1, max}));
        EXPECT_EQ(Word(kAddedIndex), added);
        EXPECT_EQ(ReadWideText(Entry(added) + 12), u"Added");
        EXPECT_EQ(Word(Entry(added) + 4), 0x4000000u);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].device, kLogDevice);
        EXPECT_EQ(events[0].format, kStartupFormat);
        EXPECT_EQ(events[0].arg, 762u);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            if (i < first_row) {
                EXPECT_EQ(FindOrAdd(r.name, 0), 0u) << r.index;
                continue;
            }
            EXPECT_EQ(FindOrAdd(SwapCase(r.name), 0), r.index);
            uint32_t e = Entry(r.index);
            ASSERT_NE(e, 0u) << r.index;
            EXPECT_EQ(ReadWords(e, 2), (std::vector<uint32_t>{r.index, Flags(r.index)}));
            EXPECT_EQ(ReadWideText(e + 12), r.name);
        }
    }
    std::vector<Row> rows;
};

TEST_F(FixedNamesTest, RegistersEveryNameAtItsIndexOnce) {
    CallCdecl(kInit);
    EXPECT_EQ(Word(kInitialised), 1u);
    EXPECT_TRUE(asserts.empty());
    EXPECT_TRUE(reports.empty());
    CheckFinished(0);
    size_t listed = 0;
    for (const Row& r : rows) listed += Flags(r.index) == 0x4000400;
    EXPECT_EQ(listed, 101u);
    for (uint32_t i = 16; i < 20; ++i) EXPECT_EQ(Entry(i), 0u) << i;
    for (uint32_t i = 163; i < 300; ++i) EXPECT_EQ(Entry(i), 0u) << i;
    size_t filled = 0;
    for (uint32_t i = 0; i < 842; ++i) filled += Entry(i) != 0;
    EXPECT_EQ(filled, 275u);
    // Every chain lists its names newest first.
    auto order = Order();
    for (uint32_t b = 0; b < 4096; ++b) {
        std::vector<uint32_t> chain = Chain(b);
        if (!chain.empty() && chain.front() == 842) chain.erase(chain.begin());
        for (size_t k = 1; k < chain.size(); ++k) EXPECT_GT(order[chain[k - 1]], order[chain[k]]) << b;
    }
}

// The buckets are cleared before the first registration: a chain the image left in a
// bucket is dropped, not continued.
TEST_F(FixedNamesTest, ClearsEveryBucketBeforeRegistering) {
    uint32_t stale = AllocData(12 + 12);
    WriteGuestU32(stale, 0xBAD);
    WriteGuestU32(stale + 4, 0);
    WriteGuestU32(stale + 8, 0);
    WriteWideText(stale + 12, u"stale");
    for (uint32_t b = 0; b < 4096; ++b) WriteGuestU32(kBuckets + 4 * b, stale);
    CallCdecl(kInit);
    for (uint32_t b = 0; b < 4096; ++b) {
        std::vector<uint32_t> chain = Chain(b);
        ASSERT_EQ(std::count(chain.begin(), chain.end(), 0xBADu), 0) << b;
    }
    EXPECT_TRUE(reports.empty());
    CheckFinished(0);
}

// Each row's calls return inside the row's own code. The allocation's return is seen from
// its frame ([ebp + 4]) while it measures the text; the registration's from its report of
// a taken index, every slot being taken beforehand.
TEST_F(FixedNamesTest, EachRowCallsFromItsOwnCode) {
    std::map<uint32_t, uint32_t> allocation, registration;  // index -> return address
    Fake(0x13610, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        allocation[Word(c->ebp + 0xC)] = Word(c->ebp + 4);
        return static_cast<uint32_t>(ReadWideText(a[0]).size());
    }));
    Fake(kLogf, Cdecl(5, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        if (a[1] == 0x231ab0) registration[a[2]] = Word(c->ebp + 4);
        return 0u;
    }));
    uint32_t slots = AllocData(4 * 1000);
    for (uint32_t i = 0; i < 842; ++i) WriteGuestU32(slots + 4 * i, 0x00F111ED);
    WriteWords(kNameTable, {slots, 842, 1000});
    CallCdecl(kInit);
    EXPECT_EQ(allocation[842], 0x333c0u);  // the added name's, from name_find_or_add
    allocation.erase(842);
    ASSERT_EQ(allocation.size(), 275u);
    ASSERT_EQ(registration.size(), 275u);
    // Where the routine's further entries place rows 7, 21 (index 80), 30 (90), 47 (151),
    // 58 (162), 113 (690), 213 (302) and 234 (323).
    struct Anchor {
        uint32_t index, allocation_return;
    } anchors[] = {{7, 0x3358b - 9}, {80, 0x33723 + 17}, {90, 0x33838 + 19}, {151, 0x33a60},
                   {162, 0x33bd1 + 5}, {690, 0x34310 + 20}, {302, 0x35058 + 20}, {323, 0x3533a - 4}};
    for (const Anchor& a : anchors) EXPECT_EQ(allocation[a.index], a.allocation_return) << a.index;
    // A row is 31 bytes when its index is pushed in two bytes (below 128), else 34.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(allocation[rows[i].index] - allocation[rows[i - 1].index], rows[i].index < 128 ? 31u : 34u)
            << rows[i].index;
    for (const Row& r : rows) EXPECT_EQ(registration[r.index], allocation[r.index] + 9) << r.index;
}

TEST_F(FixedNamesTest, ReportsEachPairOfEqualTexts) {
    // Index 5's text made equal to index 3's, without regard to case.
    WriteWideText(0x232f50, SwapCase(rows[3].name));
    CallCdecl(kInit);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].device, kErrorDevice);
    EXPECT_EQ(reports[0].format, kDuplicateFormat);
    EXPECT_EQ(reports[0].arg, Entry(5) + 12);  // the newer entry comes first in the chain
}

// Three equal texts in one chain (newest first: 7, 5, 3): every entry is compared with each
// one after it, the second entry of the chain too.
TEST_F(FixedNamesTest, ReportsEveryPairAlongTheChain) {
    WriteWideText(0x232f50, SwapCase(rows[3].name));
    WriteWideText(0x232f14, rows[3].name);
    CallCdecl(kInit);
    std::vector<uint32_t> texts;
    for (const Report& r : reports) {
        EXPECT_EQ(r.format, kDuplicateFormat);
        texts.push_back(r.arg);
    }
    EXPECT_EQ(texts, (std::vector<uint32_t>{Entry(7) + 12, Entry(7) + 12, Entry(5) + 12}));
}

TEST_F(FixedNamesTest, ASecondCallStopsAtItsAssertionWhenTheDeviceThrows) {
    CallCdecl(kInit);
    std::vector<uint32_t> buckets = ReadWords(kBuckets, 4096);
    Fake(kAssertFail, FakeThrowRoutine());
    try {
        CallCdecl(kInit);
        ADD_FAILURE() << "returned";
    } catch (const GuestThrowReachedHost&) {
    }
    EXPECT_EQ(ReadWords(kBuckets, 4096), buckets);
    EXPECT_EQ(Word(kNameTable + 4), 843u);
}

TEST_F(FixedNamesTest, SecondaryEntriesContinueTheRegistration) {
    // From the frame's end with the zero flag of the initialised test.
    PrepareCall({});
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x19aaf0);
    guest::Push(&ctx, ReadGuestU32(kpcr));
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 16;
    guest::Push(&ctx, ctx.ebx);
    ctx.zf = false;
    LookupGuestFunction(0x33453)(&ctx);
    EXPECT_EQ(asserts, (std::vector<uint32_t>{125}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    CheckFinished(0);
}

TEST_F(FixedNamesTest, EntriesAtTheRowsOf151And162) {
    struct Case {
        uint32_t entry, first_row, index;
        bool allocated;
    } cases[] = {{0x33a60, 47, 151, true}, {0x33bd1, 58, 162, false}};
    for (const Case& c : cases) {
        std::memset(GuestPtr(kBuckets), 0, 0x381040 - kBuckets);
        events.clear();
        WriteGuestU32(kInitialised, 1);
        ASSERT_EQ(rows[c.first_row].index, c.index);
        uint32_t entry = c.allocated ? CallCdecl(kAlloc, {rows[c.first_row].text, c.index, 0x4000000u, 0u}) : 0;
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x19aaf0, 16);
        guest::PushArgs(&ctx, rows[c.first_row].text, c.index, 0x4000000u, 0u);
        ctx.eax = entry;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        CheckFinished(c.first_row);
    }
}

TEST_F(FixedNamesTest, FurtherEntriesRegisterFromTheirRowOn) {
    constexpr uint32_t kScratch = 0x00900000;  // guest RAM that no part of the fixture uses
    struct Case {
        uint32_t entry, first_row, index;
        int pushed_before;  // pushes of the row that the entry's code does not make
        uint32_t eax, ebx, edx;
    } cases[] = {
        {0x34311, 113, 690, 3, kScratch + 0x12, 0, 0},
        {0x3459c, 132, 720, 3, kScratch + 0x33, 0, kScratch + 0x100},
        {0x348f0, 157, 777, 3, kScratch + 0x44, 0, 0},
        {0x34b52, 175, 795, 3, kScratch + 0x156, kScratch + 0x200, 0},
        {0x35058, 213, 302, 1, 0, 0, 0},
        {0x3533a, 234, 323, 4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::memset(GuestPtr(kBuckets), 0, 0x381040 - kBuckets);
        std::memset(GuestPtr(kScratch), 0, 0x400);
        WriteGuestU8(kScratch + 0x100, 0x81);
        WriteGuestU32(kScratch + 0x200, 0x100);
        events.clear();
        WriteGuestU32(kInitialised, 1);
        const Row& row = rows[c.first_row];
        ASSERT_EQ(row.index, c.index);
        // The pushes that the code before the entry would have made; the last entry's is
        // the entry that the row allocated.
        uint32_t allocated = c.pushed_before == 4 ? CallCdecl(kAlloc, {row.text, row.index, Flags(row.index), 0u}) : 0;
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x19aaf0, 16);
        if (c.pushed_before == 4) guest::Push(&ctx, allocated);
        if (c.pushed_before == 3) guest::PushArgs(&ctx, row.index, Flags(row.index), 0u);
        if (c.pushed_before == 1) guest::Push(&ctx, 0u);
        ctx.eax = c.eax;
        ctx.ebx = c.ebx;
        ctx.edx = c.edx;
        ctx.cf = 1;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << c.entry;
        // The saves come back only when each row's pushes and drops balance.
        EXPECT_EQ(ctx.ebx, kSentinelEbx) << std::hex << c.entry;
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        // From the run 300 to 363 on, the table ends at index 363 (max 503 by its growth steps).
        if (c.first_row >= 211)
            CheckFinished(c.first_row, 364, 503);
        else
            CheckFinished(c.first_row);
    }
}

// The entries inside rows 7, 21 and 30: the bytes they begin in, then the registration
// from the next whole instruction on. `pushed` is the stack under the entry, deepest first.
TEST_F(FixedNamesTest, EntriesInsideTheShortRows) {
    constexpr uint32_t kScratch = 0x00900000, kLow = 0x1CC;  // kLow: 2 * 0xE6
    struct Case {
        uint32_t entry, first_row;
        std::vector<uint32_t> pushed;
        uint32_t eax, ebx, ecx;
        uint32_t changed, before, after;  // one memory byte or word the spurious bytes change
    } cases[] = {
        // inc dword [ebx + 0x6A04C4]; row 8 from its flags push, the word on the stack as its 0.
        {0x3358a, 8, {0x5EED}, 0, kScratch + 0x10 - 0x6A04C4, 0, kScratch + 0x10, 41, 42},
        // add [eax+eax], al; add al, 0x6A; push eax (0xE6 + 0x6A gives index 80 in al);
        // only the text pushed after it, and the word on the stack takes the flags' place.
        {0x33724, 21, {0x5EED, 0x4000400}, 0xE6, 0, 0, kLow, 0x05, 0xEB},
        // add [eax], ch; add al, 0; add al, 0x6A; pop edx; only the text pushed after it.
        {0x33839, 30, {0, 0x4000400, 90, 0x5A5A5A5A}, kScratch + 0x60, 0, 0x3700, kScratch + 0x60, 0x11, 0x48},
    };
    for (const Case& c : cases) {
        std::memset(GuestPtr(kBuckets), 0, 0x381040 - kBuckets);
        std::memset(GuestPtr(kScratch), 0, 0x100);
        WriteGuestU32(c.changed, c.before);
        events.clear();
        WriteGuestU32(kInitialised, 1);
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x19aaf0, 16);
        for (uint32_t w : c.pushed) guest::Push(&ctx, w);
        ctx.eax = c.eax;
        ctx.ebx = c.ebx;
        ctx.ecx = c.ecx;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ReadGuestU32(c.changed), c.after) << std::hex << c.entry;
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << c.entry;
        EXPECT_EQ(ctx.ebx, kSentinelEbx) << std::hex << c.entry;
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        CheckFinished(c.first_row);
    }
    // At 0x33724 the index is eax after the add (0xF5 + 0x6A leaves 95 in al) and the flags
    // are the word on the stack.
    std::memset(GuestPtr(kBuckets), 0, 0x381040 - kBuckets);
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x19aaf0, 16);
    guest::PushArgs(&ctx, 0x00C0FFEEu, 0x5EEDu);
    ctx.eax = 0xF5;
    LookupGuestFunction(0x33724)(&ctx);
    EXPECT_EQ(Entry(80), 0u);
    ASSERT_NE(Entry(95), 0u);
    EXPECT_EQ(ReadWords(Entry(95), 2), (std::vector<uint32_t>{95, 0x00C0FFEE}));
    EXPECT_EQ(ReadWideText(Entry(95) + 12), rows[21].name);
}

TEST_F(FixedNamesTest, FurtherEntriesRunTheBytesTheyBeginIn) {
    constexpr uint32_t kScratch = 0x00900000;
    auto enter = [&](uint32_t entry, int first_row, uint32_t eax, uint32_t ebx, uint32_t edx) {
        std::memset(GuestPtr(kBuckets), 0, 0x381040 - kBuckets);
        WriteGuestU32(kInitialised, 1);
        const Row& row = rows[first_row];
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x19aaf0, 16);
        guest::PushArgs(&ctx, row.index, Flags(row.index), 0u);
        ctx.eax = eax;
        ctx.ebx = ebx;
        ctx.edx = edx;
        ctx.cf = 1;
        LookupGuestFunction(entry)(&ctx);
    };
    std::memset(GuestPtr(kScratch), 0, 0x1000);
    // add [eax+eax], al; add al, 0x68; mov dl, 2; add [eax], al.
    WriteGuestU8(2 * (kScratch + 0x12), 0x05);
    enter(0x34311, 113, kScratch + 0x12, 0, 0x12345678);
    EXPECT_EQ(ReadGuestU8(2 * (kScratch + 0x12)), 0x17);
    EXPECT_EQ(ReadGuestU8(kScratch + 0x7A), 0x7A);
    // rol byte [edx], 1; add [eax], al.
    WriteGuestU8(kScratch + 0x100, 0x81);
    enter(0x3459c, 132, kScratch + 0x33, 0, kScratch + 0x100);
    EXPECT_EQ(ReadGuestU8(kScratch + 0x100), 0x03);
    EXPECT_EQ(ReadGuestU8(kScratch + 0x33), 0x33);
    // add [eax], al.
    enter(0x348f0, 157, kScratch + 0x44, 0, 0);
    EXPECT_EQ(ReadGuestU8(kScratch + 0x44), 0x44);
    // sbb eax, [ebx] with the carry set; add [eax], al.
    WriteGuestU32(kScratch + 0x200, 0x100);
    enter(0x34b52, 175, kScratch + 0x156, kScratch + 0x200, 0);
    EXPECT_EQ(ReadGuestU8(kScratch + 0x55), 0x55);
}

}  // namespace TW_TEST_FILE_ID
