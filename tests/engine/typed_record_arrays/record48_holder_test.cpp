// The holder of 48-byte records: each record destroyed through slot 0 of its own vtable
// with the flags 0, in order; the array's emptying, checked removal and destruction over
// recording stand-ins of the generic removal and reallocation; the global holder's
// construction, destruction and deletion.
#include <cstdio>
#include <string>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kEmpty = 0x109630, kRemove = 0x109680, kDestroy = 0x109720, kDestroyRestore = 0x109782,
                   kConstruct = 0x109790, kDestruct = 0x1097b0, kDelete = 0x109810;
constexpr uint32_t kRealloc = 0x30330, kArrayRemove = 0x303e0;
constexpr uint32_t kHolder = 0x395628, kHolderVtable = 0x253c74;
constexpr uint32_t kFile = 0x2298e0;

struct Record48HolderTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 events.push_back({'R', c->ecx, a[0], ReadGuestU32(c->ecx + 4), ReadGuestU32(c->ecx + 8)});
                 return 0u;
             }));
        // The generic removal drops the range from the count (the tail is not read here).
        Fake(kArrayRemove, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 events.push_back({'X', c->ecx, a[0], a[1], a[2]});
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
                 return 0u;
             }));
    }
    struct Event {
        char kind;  // 'D' a record's destructor (record, flags), 'R' reallocation, 'X' removal
        uint32_t a, b, c, d;
        bool operator==(const Event&) const = default;
    };
    // Storage for `capacity` records, each with a vtable of its own; `count` of them in use.
    uint32_t Records(uint32_t capacity, uint32_t count, uint32_t array = 0) {
        const uint32_t data = AllocData(48 * capacity);
        heap_blocks[data] = 48 * capacity;
        for (uint32_t i = 0; i < capacity; ++i) {
            const uint32_t vtable = AllocData(16);
            WriteWords(vtable, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                           events.push_back({'D', c->ecx, a[0], 0, 0});
                           if (on_destroy) on_destroy();
                           return 0u;
                       }))});
            WriteWords(data + 48 * i, {vtable, 0xC0DE0000 + i});
        }
        if (array == 0) array = AllocData(12);
        WriteWords(array, {data, count, capacity + 3});
        return array;
    }
    uint32_t Record(uint32_t array, uint32_t i) { return ReadGuestU32(array) + 48 * i; }
    Event Destroyed(uint32_t array, uint32_t i) { return {'D', Record(array, i), 0, 0, 0}; }
    std::vector<Event> events;
    std::function<void()> on_destroy;
};

TEST_F(Record48HolderTest, EmptyingDestroysEachRecordThenResizesToTheSlack) {
    // Empty: no destructor, max = slack at the reallocation.
    uint32_t array = MakeArray(0, 0, 9);
    CallThiscall(kEmpty, array, {5});
    EXPECT_EQ(events, (std::vector<Event>{{'R', array, 48, 0, 5}}));

    array = Records(3, 3);
    events.clear();
    CallThiscall(kEmpty, array, {0x21});
    EXPECT_EQ(events, (std::vector<Event>{Destroyed(array, 0), Destroyed(array, 1), Destroyed(array, 2),
                                          {'R', array, 48, 0, 0x21}}));

    // The count is read again after each destructor.
    array = Records(3, 3);
    events.clear();
    on_destroy = [&] { WriteGuestU32(array + 4, 1); };
    CallThiscall(kEmpty, array, {0});
    EXPECT_EQ(events, (std::vector<Event>{Destroyed(array, 0), {'R', array, 48, 0, 0}}));
}

// Ranges of an array of 4 records with storage for 6: the records of the range destroyed in
// order, then the generic removal; a failed check is reported and the removal goes on where
// the run writes nothing (6, -2 destroys no record and moves 0 bytes).
TEST_F(Record48HolderTest, RemovalChecksDestroysAndRemoves) {
    struct Case {
        int32_t index;
        uint32_t n;
        std::vector<uint32_t> destroyed, lines;
    } cases[] = {
        {1, 2, {1, 2}, {}},  {0, 4, {0, 1, 2, 3}, {}}, {4, 0, {}, {}},     {0, 0, {}, {}},
        {-1, 0, {}, {501}},  {5, 0, {}, {502, 503}},   {6, 0xFFFFFFFE, {}, {502}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "," << c.n);
        const uint32_t array = Records(6, 4);
        events.clear();
        asserts.clear();
        CallThiscall(kRemove, array, {uint32_t(c.index), c.n});
        std::vector<Event> want;
        for (uint32_t i : c.destroyed) want.push_back(Destroyed(array, i));
        want.push_back({'X', array, uint32_t(c.index), c.n, 48});
        EXPECT_EQ(events, want);
        ASSERT_EQ(asserts.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const uint32_t expression = c.lines[i] == 501 ? 0x2298d4 : c.lines[i] == 502 ? 0x2298c4 : 0x2298ac;
            EXPECT_EQ(asserts[i].args, (std::vector<uint32_t>{expression, kFile, c.lines[i]}));
        }
    }
}

// When a report returns, a run that would destroy or move records outside the array stops
// the program before any record is destroyed.
TEST_F(Record48HolderTest, RemovalOutsideTheArrayStops) {
    FakeAssertionsPrinted(kAssertFail);
    using Case = OutsideRun;
    for (const Case& c : {Case{3, 2, "assertion 503\n"}, Case{0xFFFFFFFF, 1, "assertion 501\n"},
                          Case{5, 1, "assertion 502\nassertion 503\n"}}) {
        const uint32_t array = Records(6, 4);
        EXPECT_DEATH(CallThiscall(kRemove, array, {c.index, c.n}), std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.n;
    }
}

TEST_F(Record48HolderTest, DestructionRemovesAllFreesAndClears) {
    // The array between two words that stay as they are.
    const uint32_t block = AllocData(20);
    WriteWords(block, {0x5EED0000, 0, 0, 0, 0x5EED0010});
    uint32_t array = Records(3, 2, block + 4);
    const uint32_t data = ReadGuestU32(array);
    const std::vector<Event> want{Destroyed(array, 0), Destroyed(array, 1), {'X', array, 0, 2, 48}};
    events.clear();
    CallThiscall(kDestroy, array);
    EXPECT_EQ(events, want);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, data);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(block, 5), (std::vector<uint32_t>{0x5EED0000, 0, 0, 0, 0x5EED0010}));

    // No storage: nothing freed.
    array = MakeArray(0, 0, 7);
    allocator_calls.clear();
    CallThiscall(kDestroy, array);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));

    // The entry at the final step restores the caller's esi and returns.
    PrepareCall({});
    guest::Push(&ctx, ctx.esi);
    ctx.esi = ctx.ecx = ctx.eax = 0x0BADF00D;
    LookupGuestFunction(kDestroyRestore)(&ctx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(Record48HolderTest, TheGlobalHolderIsBuiltAndTornDown) {
    for (uint32_t offset = 0; offset < 96; offset += 4) WriteGuestU32(kHolder + offset, 0x5A000000 + offset);
    EXPECT_EQ(CallThiscall(kConstruct, kHolder), kHolder);
    EXPECT_EQ(ReadGuestU32(kHolder), kHolderVtable);
    EXPECT_EQ(Array(kHolder + 72), (std::vector<uint32_t>{0, 0, 0}));
    for (uint32_t offset : {4u, 8u, 40u, 44u, 48u, 60u, 68u, 84u}) EXPECT_EQ(ReadGuestU32(kHolder + offset), 0x5A000000 + offset);

    // Destruction: the records emptied with no slack, then the array destroyed.
    Records(2, 2, kHolder + 72);
    const uint32_t data = ReadGuestU32(kHolder + 72);
    WriteGuestU32(kHolder, 0x77777777);
    const std::vector<Event> want{Destroyed(kHolder + 72, 0), Destroyed(kHolder + 72, 1),
                                  {'R', kHolder + 72, 48, 0, 0}, {'X', kHolder + 72, 0, 0, 48}};
    events.clear();
    CallThiscall(kDestruct, kHolder);
    EXPECT_EQ(ReadGuestU32(kHolder), kHolderVtable);
    EXPECT_EQ(events, want);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].block, data);
    EXPECT_EQ(Array(kHolder + 72), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(Record48HolderTest, DeletionFreesOnlyWithBitZero) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flags);
        const uint32_t holder = AllocData(96);
        heap_blocks[holder] = 96;
        Records(1, 1, holder + 72);
        const uint32_t data = ReadGuestU32(holder + 72);
        events.clear();
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(kDelete, holder, {flags}), holder);
        EXPECT_EQ(events.front(), (Event{'D', data, 0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(holder), kHolderVtable);
        std::vector<uint32_t> freed;
        for (const AllocatorCall& call : allocator_calls)
            if (call.slot == 2) freed.push_back(call.block);
        EXPECT_EQ(freed, ((flags & 1) ? std::vector<uint32_t>{data, holder} : std::vector<uint32_t>{data}));
    }
}

}  // namespace TW_TEST_FILE_ID
