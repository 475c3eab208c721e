// The engine object's internal construction, destruction and deletion, the travel URL's
// copies, the emptying of 96-byte record arrays, the script-event thunks with string
// parameters and the purge of unreferenced named objects, over the real string and array
// copies and fakes of the object system's routines.
#include <cmath>
#include <functional>
#include <string>

#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Log = std::vector<std::pair<uint32_t, Args>>;

constexpr uint32_t kInternalConstruct = 0x9b740, kDestruct = 0x99a60, kDelete = 0x99a30, kUrlCopy = 0x98770,
                   kUrlAssign = 0x98800, kElem96Empty = 0x97790, kName15 = 0x97e30, kName46 = 0x97ee0,
                   kName91 = 0x97fc0, kByText = 0x98070, kPurge = 0x96850;

struct SupportTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(0x2298a8, u"");
        for (uint32_t a : {0x36cb0u, 0x12000u, 0x122a0u, 0x924a0u, 0x912a0u, 0x1a5b0u}) Track(a, 0);
        Track(0x91230, 0);
        Track(0x110580, 1);
        Track(0x327c0, 1);
        // The string copy: the source's three words into fresh storage of its count.
        Fake(0x1a7a0, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 log.push_back({0x1a7a0, {c->ecx, a[0]}});
                 if (throw_at == 0x1a7a0 && throw_this == c->ecx) Throw(c, 0x1a7a0);
                 WriteWords(c->ecx, {0, 0, 0});
                 const uint32_t n = ReadGuestU32(a[0] + 4);
                 if (n != 0) {
                     const uint32_t data = AllocData(2 * n);
                     std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(a[0])), 2 * n);
                     WriteWords(c->ecx, {data, n, n});
                 }
                 return c->ecx;
             }));
    }
    void Track(uint32_t address, int count) {
        Fake(address, Stdcall(count, [this, address](GuestContext* c, const Args& a) {
                 Args all = a;
                 all.insert(all.begin(), c->ecx);
                 log.push_back({address, all});
                 if (throw_at == address && throw_this == c->ecx) Throw(c, address);
                 return c->ecx;
             }));
    }
    // A C++ exception from inside a fake: every frame handler up to the caller's is
    // searched as the search passes it, then the exception leaves the guest.
    void Throw(GuestContext* c, uint32_t address) {
        const uint32_t record = AllocData(80);
        WriteWords(record, {0xE06D7363, 0});
        for (uint32_t r = ReadGuestU32(kpcr); r != head; r = ReadGuestU32(r))
            guest::CallCdecl(c, address, ReadGuestU32(r + 4), record, r, 0u, 0u);
        throw GuestThrowReachedHost{0, 0, 0};
    }
    uint32_t Text(const std::u16string& s) {
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    // A counted wide string in heap storage.
    uint32_t String(const std::u16string& s) {
        const uint32_t str = MakeArray(0, 0, 0);
        if (s.empty()) return str;
        const uint32_t n = static_cast<uint32_t>(s.size()) + 1;
        WriteWords(str + 4, {n, n});
        CallThiscall(0x30330, str, {2});
        WriteWideText(ReadGuestU32(str), s);
        return str;
    }
    std::u16string StringAt(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    Log log;
    uint32_t throw_at = 0, throw_this = 0, head = 0;
};

TEST_F(SupportTest, InternalConstructionBuildsOverTheParentPart) {
    EXPECT_EQ(CallCdecl(kInternalConstruct, {0}), 0u);
    EXPECT_TRUE(log.empty());
    const uint32_t x = AllocData(220);
    for (uint32_t i = 0; i < 55; ++i) WriteWords(x + 4 * i, {0xEE000000 + i});
    EXPECT_EQ(CallCdecl(kInternalConstruct, {x}), x);
    EXPECT_EQ(log, (Log{{0x91230, {x}}, {0x110580, {x + 112, 0x2298a8}}}));
    EXPECT_EQ(ReadGuestU32(x), 0x24a1d8u);
    EXPECT_EQ(ReadGuestU32(x + 40), 0x24a1d4u);
    EXPECT_EQ(ReadWords(x + 180, 9), (Args{0xEE00002D, 0xEE00002E, 0xEE00002F, 0xEE000030, 0xEE000031, 0xEE000032, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(x + 216), 0xEE000036u);
    // A failing URL construction destroys the parent part.
    log.clear();
    head = ReadGuestU32(kpcr);
    throw_at = 0x110580, throw_this = x + 112;
    EXPECT_THROW(CallCdecl(kInternalConstruct, {x}), GuestThrowReachedHost);
    EXPECT_EQ(log, (Log{{0x91230, {x}}, {0x110580, {x + 112, 0x2298a8}}, {0x912a0, {x}}}));
    WriteGuestU32(kpcr, head);
}

TEST_F(SupportTest, DestructionOrderAThrowingMemberAndDeletion) {
    const uint32_t x = AllocData(220);
    const Log order{{0x36cb0, {x}},       {0x12000, {x + 204}}, {0x122a0, {x + 192}},
                    {0x122a0, {x + 180}}, {0x924a0, {x + 112}}, {0x912a0, {x}}};
    CallThiscall(kDestruct, x);
    EXPECT_EQ(ReadGuestU32(x), 0x24a1d8u);
    EXPECT_EQ(ReadGuestU32(x + 40), 0x24a1d4u);
    EXPECT_EQ(log, order);
    for (auto [at, self] : {std::pair{0x36cb0u, x}, {0x122a0u, x + 192}, {0x924a0u, x + 112}}) {
        SCOPED_TRACE(at);
        log.clear();
        head = ReadGuestU32(kpcr);
        throw_at = at, throw_this = self;
        EXPECT_THROW(CallThiscall(kDestruct, x), GuestThrowReachedHost);
        EXPECT_EQ(log, order);
        WriteGuestU32(kpcr, head);
    }
    throw_at = 0;
    // Deletion frees the 220 bytes only with bit 0 of the flags.
    for (uint32_t flags : {0u, 2u, 3u}) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        const uint32_t y = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {220, 0x22A0});
        allocator_calls.clear();
        log.clear();
        EXPECT_EQ(CallThiscall(kDelete, y, {flags}), y);
        EXPECT_EQ(log.size(), 6u);
        const bool freed = !allocator_calls.empty() && allocator_calls.back().slot == 2 && allocator_calls.back().block == y;
        EXPECT_EQ(freed, (flags & 1) != 0) << flags;
    }
}

TEST_F(SupportTest, UrlCopiesAndAThrowingThirdMember) {
    const uint32_t source = AllocData(68);
    WriteWords(source, {0});
    std::memcpy(GuestPtr(source), GuestPtr(String(u"proto")), 12);
    std::memcpy(GuestPtr(source + 12), GuestPtr(String(u"host.example")), 12);
    WriteWords(source + 24, {0x5070});
    std::memcpy(GuestPtr(source + 28), GuestPtr(String(u"Map")), 12);
    const uint32_t options = MakeArray(0, 2, 2);
    CallThiscall(0x30330, options, {12});
    const uint32_t first_option = String(u"opt=1"), second_option = String(u"x");
    std::memcpy(GuestPtr(ReadGuestU32(options)), GuestPtr(first_option), 12);
    std::memcpy(GuestPtr(ReadGuestU32(options) + 12), GuestPtr(second_option), 12);
    std::memcpy(GuestPtr(source + 40), GuestPtr(options), 12);
    std::memcpy(GuestPtr(source + 52), GuestPtr(String(u"portal")), 12);
    WriteWords(source + 64, {0x7A11D});
    const uint32_t copy = AllocData(68);
    EXPECT_EQ(CallThiscall(kUrlCopy, copy, {source}), copy);
    EXPECT_EQ(StringAt(copy), u"proto");
    EXPECT_EQ(StringAt(copy + 12), u"host.example");
    EXPECT_EQ(ReadGuestU32(copy + 24), 0x5070u);
    EXPECT_EQ(StringAt(copy + 28), u"Map");
    EXPECT_EQ(ReadWords(copy + 44, 2), (Args{2, 2}));
    EXPECT_EQ(StringAt(ReadGuestU32(copy + 40) + 12), u"x");
    EXPECT_EQ(StringAt(copy + 52), u"portal");
    EXPECT_EQ(ReadGuestU32(copy + 64), 0x7A11Du);
    // The map's copy throws: the host and the protocol are destroyed, nothing else.
    const uint32_t broken = AllocData(68);
    log.clear();
    head = ReadGuestU32(kpcr);
    throw_at = 0x1a7a0, throw_this = broken + 28;
    EXPECT_THROW(CallThiscall(kUrlCopy, broken, {source}), GuestThrowReachedHost);
    EXPECT_EQ(log, (Log{{0x1a7a0, {broken, source}},
                        {0x1a7a0, {broken + 12, source + 12}},
                        {0x1a7a0, {broken + 28, source + 28}},
                        {0x12000, {broken + 12}},
                        {0x12000, {broken}}}));
    WriteGuestU32(kpcr, head);
    throw_at = 0;
    // The assignment: strings by the string assignment, options by the array assignment.
    const uint32_t dest = AllocData(68);
    for (uint32_t m : {0u, 12u, 28u, 52u}) std::memcpy(GuestPtr(dest + m), GuestPtr(String(u"old text here")), 12);
    log.clear();
    EXPECT_EQ(CallThiscall(kUrlAssign, dest, {source}), dest);
    EXPECT_EQ(StringAt(dest), u"proto");
    EXPECT_EQ(ReadWords(dest + 4, 2), (Args{6, 6}));
    EXPECT_EQ(StringAt(dest + 12), u"host.example");
    EXPECT_EQ(StringAt(dest + 28), u"Map");
    EXPECT_EQ(StringAt(dest + 52), u"portal");
    EXPECT_EQ(ReadWords(dest + 24, 1), (Args{0x5070}));
    EXPECT_EQ(ReadGuestU32(dest + 64), 0x7A11Du);
    EXPECT_EQ(log, (Log{{0x327c0, {dest + 40, source + 40}}}));
}

TEST_F(SupportTest, Elem96ArrayEmptyDestroysEachLeadingArray) {
    for (uint32_t slack : {0u, 3u}) {
        const uint32_t a = MakeArray(0, 2, 5);
        CallThiscall(0x30330, a, {96});
        const uint32_t records = ReadGuestU32(a);
        log.clear();
        CallThiscall(kElem96Empty, a, {slack});
        EXPECT_EQ(log, (Log{{0x1a5b0, {records}}, {0x1a5b0, {records + 96}}}));
        EXPECT_EQ(ReadWords(a + 4, 2), (Args{0, slack}));
        EXPECT_EQ(heap_blocks[ReadGuestU32(a)], 96 * slack);
    }
}

// The receiver: slot 4 records the function and the block as it is at the call, and
// for the name-46 event may rewrite the second string's characters in place.
struct ThunkTest : SupportTest {
    void SetUp() override {
        SupportTest::SetUp();
        WriteWords(0x4485ac, {0x0A15});
        WriteWords(0x448628, {0x0A46});
        WriteWords(0x4486dc, {0x0A91});
        WriteWideText(0x249ca4, u"EventByText");
        Fake(0x37290, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 finds.push_back({c->ecx, a[0], a[1]});
                 return a[0] == missing_name ? 0u : 0xF0000000 | a[0];
             }));
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 names.push_back(ReadWideText(a[0]));
                 WriteGuestU32(c->ecx, 0x0ABC);
                 EXPECT_EQ(a[1], 1u);
                 return c->ecx;
             }));
        receiver = AllocData(64);
        const uint32_t vtable = AllocData(32);
        WriteWords(receiver, {vtable});
        WriteWords(vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const Args& a) {
                       EXPECT_EQ(c->ecx, receiver);
                       EXPECT_EQ(a[2], 0u);
                       Event e{a[0], StringAt(a[1]), {}, {}};
                       for (uint32_t w = 0; w < 2; ++w) e.words.push_back(ReadGuestU32(a[1] + 12 + 4 * w));
                       if (second_string) {
                           e.second = StringAt(a[1] + 12);
                           if (rewrite)
                               for (uint32_t i = 0; i + 1 < ReadGuestU32(a[1] + 16); ++i)
                                   WriteGuestU16(ReadGuestU32(a[1] + 12) + 2 * i, u'R');
                       }
                       events.push_back(e);
                       if (throw_in_event) Throw(c, 0x97f59);
                       return 0u;
                   }))});
    }
    struct Event {
        uint32_t function;
        std::u16string first, second;
        Args words;
    };
    uint32_t receiver = 0, missing_name = 0;
    bool second_string = false, rewrite = false, throw_in_event = false;
    std::vector<Args> finds;
    std::vector<std::u16string> names;
    std::vector<Event> events;
};

TEST_F(ThunkTest, BlocksNamesAndTheSecondStringBack) {
    const uint32_t s = String(u"alpha");
    const size_t live = heap_blocks.size();
    CallThiscall(kName15, receiver, {s, 0x1111AAAA, 0x2222BBBB});
    EXPECT_EQ(heap_blocks.size(), live);  // the block's string is freed again
    CallThiscall(kName91, receiver, {MakeArray(0, 0, 0), 0x3333CCCC});
    CallThiscall(kByText, receiver, {s, 0x4444DDDD});
    EXPECT_EQ(finds, (std::vector<Args>{{receiver, 0x0A15, 0}, {receiver, 0x0A91, 0}, {receiver, 0x0ABC, 0}}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"EventByText"}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].function, 0xF0000A15u);
    EXPECT_EQ(events[0].first, u"alpha");
    EXPECT_EQ(events[0].words, (Args{0x1111AAAA, 0x2222BBBB}));
    EXPECT_EQ(events[1].first, u"");
    EXPECT_EQ(events[1].words[0], 0x3333CCCCu);
    EXPECT_EQ(events[2].function, 0xF0000ABCu);
    EXPECT_EQ(events[2].words[0], 0x4444DDDDu);
    EXPECT_EQ(StringAt(s), u"alpha");
    // The name-46 event: a script that changes its second string changes the caller's;
    // one that does not leaves the caller's text.
    second_string = true;
    for (bool change : {false, true}) {
        rewrite = change;
        events.clear();
        const uint32_t first = String(u"one"), second = String(u"two!");
        CallThiscall(kName46, receiver, {first, second});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].function, 0xF0000A46u);
        EXPECT_EQ(events[0].first, u"one");
        EXPECT_EQ(events[0].second, u"two!");
        EXPECT_EQ(StringAt(second), change ? u"RRRR" : u"two!");
        EXPECT_EQ(StringAt(first), u"one");
    }
}

// The lookup's result is passed on untested: a missing function reaches the receiver's
// event call as 0, with the block built as usual.
TEST_F(ThunkTest, AMissingFunctionGoesToTheEventCallAsZero) {
    missing_name = 0x0A91;
    CallThiscall(kName91, receiver, {String(u"x"), 7});
    EXPECT_EQ(finds.size(), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].function, 0u);
    EXPECT_EQ(events[0].first, u"x");
    EXPECT_EQ(events[0].words[0], 7u);
}

// After the event each block string is emptied (count and max 0: its storage is reallocated
// to 0 bytes) before its destruction frees what is left.
TEST_F(ThunkTest, TheBlocksStringsAreEmptiedBeforeTheirDestruction) {
    second_string = true;
    const uint32_t first = String(u"one"), second = String(u"two"), third = String(u"alpha");
    const size_t live = heap_blocks.size();
    allocator_calls.clear();
    CallThiscall(kName15, receiver, {third, 1, 2});
    CallThiscall(kName46, receiver, {first, second});
    std::vector<Args> calls;  // slot, size
    for (const AllocatorCall& a : allocator_calls) calls.push_back({uint32_t(a.slot), a.size});
    // The block's copy of "alpha", emptied and destroyed; the copies of "one" and "two", the
    // second copied back to the caller's string, then both emptied and destroyed.
    const std::vector<Args> expected{{1, 12}, {1, 0}, {2, 0}, {1, 8}, {1, 8},
                                     {1, 8},  {1, 0}, {2, 0}, {1, 0}, {2, 0}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(heap_blocks.size(), live);
}

TEST_F(ThunkTest, AnExceptionFromTheEventDestroysTheBlocksStrings) {
    second_string = throw_in_event = true;
    const uint32_t first = String(u"one"), second = String(u"two");
    head = ReadGuestU32(kpcr);
    allocator_calls.clear();
    EXPECT_THROW(CallThiscall(kName46, receiver, {first, second}), GuestThrowReachedHost);
    WriteGuestU32(kpcr, head);
    // The strings' normal destruction (emptied to 0 bytes, then freed) never ran.
    for (const AllocatorCall& a : allocator_calls) {
        EXPECT_FALSE(a.slot == 1 && a.size == 0) << a.block;
        EXPECT_NE(a.slot, 2) << a.block;
    }
    // The block's second string, then its first, each by the string destructor.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, 0x12000u);
    EXPECT_EQ(log[1], (std::pair<uint32_t, Args>{0x12000, {log[0].second[0] - 12}}));
    EXPECT_EQ(StringAt(log[1].second[0]), u"one");
    EXPECT_EQ(StringAt(second), u"two");  // nothing copied back
}

// Level time, the list of named objects and actors with eight reference words.
struct PurgeTest : SupportTest {
    static constexpr uint32_t kList = 0x417f24, kLastPurge = 0x417f20, kInterval = 0x249828;
    void SetUp() override {
        SupportTest::SetUp();
        Fake(0x1a5b0, Stdcall(0, [this](GuestContext* c, const Args&) {
                 destroyed.push_back(c->ecx);
                 return c->ecx;
             }));
        WriteDouble(kInterval, 2.625);
        WriteFloat(kLastPurge, 10.5f);
        engine = AllocData(220);
        level = AllocData(256);
        WriteWords(engine + 104, {level});
    }
    uint32_t Named() {
        const uint32_t o = AllocData(48), vtable = AllocData(16);
        WriteWords(o, {vtable});
        WriteWords(vtable + 12, {FakeAt(Stdcall(1, [this](GuestContext* c, const Args& a) {
                       deleted.push_back(c->ecx);
                       EXPECT_EQ(a[0], 1u);
                       if (on_delete) on_delete(c);
                       return c->ecx;
                   }))});
        return o;
    }
    void SetList(const Args& entries) {
        const uint32_t n = static_cast<uint32_t>(entries.size());
        WriteWords(kList, {0, n, n});
        CallThiscall(0x30330, kList, {4});
        for (uint32_t i = 0; i < n; ++i) WriteGuestU32(ReadGuestU32(kList) + 4 * i, entries[i]);
    }
    Args List() {
        Args r;
        for (uint32_t i = 0; i < ReadGuestU32(kList + 4); ++i) r.push_back(ReadGuestU32(ReadGuestU32(kList) + 4 * i));
        return r;
    }
    void SetActors(const std::vector<std::vector<std::pair<uint32_t, uint32_t>>>& actors) {
        const uint32_t data = AllocData(4 * static_cast<uint32_t>(actors.size()) + 4);
        for (size_t i = 0; i < actors.size(); ++i) {
            uint32_t a = 0;
            if (!actors[i].empty()) {
                a = AllocData(200);
                for (uint32_t w = 0; w < 50; ++w) WriteGuestU32(a + 4 * w, 0x0B000000 + w);  // outside the eight words
                for (uint32_t w = 160; w <= 188; w += 4) WriteGuestU32(a + w, 0);
                for (auto [field, object] : actors[i]) WriteGuestU32(a + field, object);
                if (actors[i][0].first == 0) a = AllocData(200);  // an actor that references nothing
            }
            WriteGuestU32(data + 4 * static_cast<uint32_t>(i), a);
        }
        WriteWords(level + 40, {data, static_cast<uint32_t>(actors.size())});
    }
    uint32_t engine = 0, level = 0;
    Args deleted, destroyed;
    std::function<void(GuestContext*)> on_delete;
};

TEST_F(PurgeTest, UnreferencedObjectsGoTheOthersKeepTheirOrder) {
    const uint32_t a = Named(), b = Named(), c = Named(), d = Named();
    SetList({a, 0, b, c, d});
    // A is referenced twice by one actor and once by another, C by its last word; the
    // words outside the eight hold B's and D's addresses and count for nothing.
    SetActors({{{160, a}, {188, c}}, {}, {{172, a}, {176, a}}});
    WriteGuestU32(ReadGuestU32(ReadGuestU32(level + 40)) + 192, b);
    WriteGuestU32(ReadGuestU32(ReadGuestU32(level + 40)) + 156, d);
    WriteDouble(level + 208, 13.125);  // exactly the interval after the last purge
    CallThiscall(kPurge, engine);
    EXPECT_EQ(deleted, (Args{b, d}));
    EXPECT_EQ(List(), (Args{a, c}));
    EXPECT_EQ(ReadWords(kList + 4, 2), (Args{2, 2}));
    EXPECT_FLOAT_EQ(guest::ReadF32(kLastPurge), 13.125f);
    EXPECT_EQ(destroyed.size(), 2u);
    // A second call within the interval changes nothing.
    deleted.clear();
    SetList({b, d});
    WriteDouble(level + 208, 15.74);
    CallThiscall(kPurge, engine);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(List(), (Args{b, d}));
    EXPECT_FLOAT_EQ(guest::ReadF32(kLastPurge), 13.125f);
}

TEST_F(PurgeTest, AnEmptyListStillUpdatesTheTime) {
    SetList({});
    SetActors({{{160, 0x1234}}});
    // The level time rounded to f32; an unordered elapsed time purges too.
    for (double now : {1000.0625, 1000.0000001, std::nan("")}) {
        WriteDouble(level + 208, now);
        CallThiscall(kPurge, engine);
        EXPECT_TRUE(List().empty());
        const float last = guest::ReadF32(kLastPurge);
        if (std::isnan(now)) {
            EXPECT_TRUE(std::isnan(last));
        } else {
            EXPECT_EQ(last, static_cast<float>(now));
        }
        WriteFloat(kLastPurge, 10.5f);
    }
    EXPECT_TRUE(deleted.empty());
}

// A deletion may change the list: the entries after it are read from the list as it is
// then. An exception from a deletion destroys the kept and the flag arrays.
TEST_F(PurgeTest, ADeletionThatMovesTheListAndOneThatThrows) {
    const uint32_t a = Named(), b = Named(), c = Named(), e = Named();
    SetList({b, a, c});
    SetActors({{{164, a}, {180, c}}});
    WriteDouble(level + 208, 20.0);
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t moved = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {12, 0x22A0});
    on_delete = [&](GuestContext*) {
        // The list moves to new storage, its last entry now E.
        WriteWords(moved, {b, a, e});
        WriteGuestU32(kList, moved);
        on_delete = nullptr;
    };
    CallThiscall(kPurge, engine);
    EXPECT_EQ(deleted, (Args{b}));
    EXPECT_EQ(List(), (Args{a, e}));

    deleted.clear();
    destroyed.clear();
    SetList({a, b, c});
    WriteDouble(level + 208, 40.0);
    on_delete = [&](GuestContext* ctx) { Throw(ctx, 0x969a2); };
    head = ReadGuestU32(kpcr);
    EXPECT_THROW(CallThiscall(kPurge, engine), GuestThrowReachedHost);
    WriteGuestU32(kpcr, head);
    EXPECT_EQ(deleted, (Args{b}));
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[0] + 12, destroyed[1]);  // the kept array, then the flags below the frame pointer
    EXPECT_EQ(List(), (Args{a, b, c}));
}

}  // namespace TW_TEST_FILE_ID
