// The level object: its class link and registrations, construction and destruction, the
// cycle counters, reset and statistics text (against the formula in double on random
// counters), the serialisers through a recording archive against streams laid out by hand
// (versions 60, 62, 63, the flag word, refused counts), the console commands over host
// stand-ins of the string routines, and the distance entries.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "engine/height_grid/recording_archive.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {
using guest::FpuPush;
using guest::ReadF32;
using guest::ReadF64;

// These are guest addresses. The names ending in 5020 belong to the level's class and those ending
// in 128 to its base. Each class has a registering routine, a linking routine and a global that
// holds its class record.
constexpr uint32_t kRegister128 = 0xa9940, kLink128 = 0xa9a00, kRegister5020 = 0xab6e0, kLink5020 = 0xa9e50;
constexpr uint32_t kGlobal128 = 0x448b84, kGlobal5020 = 0x448b88, kActor1848Global = 0x447f7c;
constexpr uint32_t kConstruct = 0xab6d0, kDelete = 0xab590, kCounterStop = 0xa9900, kStatsReset = 0xa9530,
                   kStatsText = 0xa9610, kSerialize = 0xab250, kExecCommand = 0xaaf00, kUnsupported = 0xab8f0,
                   kCompare = 0xab970, kEntrySet = 0xabdc0, kCastOrWarn = 0xabe20;
// The histories account for the end of this size: four of 44 bytes start at +4492 and end at 4668,
// and eight more start there and end at 4668 + 8 * 44 = 5020.
constexpr uint32_t kLevelBytes = 5020;

// Routines the level calls, faked here.
enum Callee : uint32_t {
    // The enum is unscoped with a uint32_t base, so its values convert silently to the addresses
    // that Fake takes and to the routine field of a Step.
    kObjectSerializeBase = 0x36fe0, kUrlSerialize = 0x1104b0, kUrlConstruct = 0x110580, kUrlParse = 0x110650,
    kUrlDestroy = 0x924a0, kMapRehash = 0x38ae0, kMapSerialize = 0x997d0, kMapAssign = 0x986e0, kMapSet = 0x98600,
    kMapDestroy = 0x9b750, kStringArraySerialize = 0x12310, kStringArrayDestroy = 0x122a0, kRefEmpty = 0x96520,
    kRefAdd = 0x964b0, kRecordConstruct = 0x11830, kAddSample = 0x11680, kFormat = 0x138d0, kVectorConstruct = 0x18fc82,
    kVectorDestroy = 0x18fc22, kConditionalDestroy = 0x36cb0, kBaseDestruct = 0x39020, kDestroyElem4 = 0x11780,
    kDestroyElem4D = 0x59010, kMemFree = 0x11a40, kLogf = 0x2f910, kLog = 0x2f880, kFullName = 0x36be0,
    kSqrt = 0x134a0, kCommandWord = 0x30eb0, kToken = 0x31840, kUpper = 0x23b30, kFind = 0x21f90, kLeft = 0x26830,
    kMid = 0x26880, kConcat = 0x23a80, kAssign = 0x948f0, kAppendText = 0x12080, kStringDestroy = 0x12000,
};

// Base of the tests below. The fakes installed here answer just enough for the level's routines to
// run on, and note their calls in trace, vector_calls and logs, which the tests then compare. A
// test that needs a real result from a routine fakes it again, and the later fake replaces this
// one.
struct LevelObjectTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Class globals start at 0, so a link finds no record for its base and has to register it.
        // A test that needs a class to exist writes its global itself.
        for (uint32_t g : {kGlobal128, kGlobal5020, kActor1848Global}) WriteWords(g, {0});
        // The slot 6 fake captures this helper by copy, because the fake is called after SetUp has
        // returned and a reference to the local would dangle by then.
        auto move = [this](uint32_t address, uint32_t size) { MoveBytes(address, size); };
        // Slots are four bytes wide, so vtable + 16 is slot 4, the number noted in ops. Nothing
        // goes into the stream here, so object operations show up in ops and not among the
        // expected bytes.
        WriteWords(vtable + 16, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({4, a[0]});
                       return 0u;
                   }))});
        // Slot 6 moves a four-byte word between the stream and the guest address and answers with
        // the archive from ecx, so that calls on the result can be chained.
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this, move](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0]});
                       move(a[0], 4);
                       return c->ecx;
                   }))});
        // Plain stand-ins that note (routine, this or first argument, second argument).
        for (uint32_t r : {kObjectSerializeBase, kUrlConstruct, kUrlDestroy, kMapRehash, kMapAssign, kMapDestroy,
                           kStringArrayDestroy, kRecordConstruct, kConditionalDestroy, kBaseDestruct, kDestroyElem4D}) {
            // A stdcall callee pops its own arguments, so the count given here has to match the
            // caller's pushes or esp would be off after the return. Of this list three routines
            // take one argument and the others none.
            const int args = r == kObjectSerializeBase || r == kUrlConstruct || r == kMapAssign ? 1 : 0;
            Fake(r, Stdcall(args, [this, r](GuestContext* c, const std::vector<uint32_t>& a) {
                     // The order of entries in trace is the order of the calls. For a rehash the
                     // word at +16 of the map is read during the call, which for the map at level
                     // + 216 is the bucket count at level + 232.
                     trace.push_back({r, c->ecx, a.empty() ? 0u : a[0], r == kMapRehash ? ReadGuestU32(c->ecx + 16) : 0u});
                     return c->ecx;
                 }));
        }
        // Both serialisers take the archive and the member's address and return the archive. They
        // leave the stream alone, so the byte layouts expected below hold nothing for the URL or
        // the map.
        for (uint32_t r : {kUrlSerialize, kMapSerialize})
            Fake(r, Cdecl(2, [this, r](GuestContext*, const std::vector<uint32_t>& a) {
                     trace.push_back({r, a[0], a[1]});
                     return a[0];
                 }));
        // The five arguments are noted but no element constructor is run. The four histories at
        // +4492 therefore leave no kRecordConstruct step in trace, and the eight that the level
        // constructs one by one can be counted there.
        Fake(kVectorConstruct, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 vector_calls.push_back(a);
                 return 0u;
             }));
        // The call goes into both lists: trace gives its place among the other destructors,
        // vector_calls its full arguments.
        Fake(kVectorDestroy, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 trace.push_back({kVectorDestroy, a[0]});
                 vector_calls.push_back(a);
                 return 0u;
             }));
        // Leaves the array with count 0 and room for the requested number of four-byte references.
        // The extra four bytes keep the allocation from being empty when that number is 0.
        Fake(kRefEmpty, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 trace.push_back({kRefEmpty, c->ecx, a[0]});
                 WriteWords(c->ecx, {AllocData(4 * a[0] + 4), 0, a[0]});
                 return 0u;
             }));
        // Raises the count and does not grow the storage, so it relies on an earlier kRefEmpty
        // having reserved enough room. The loader makes the two calls in that order.
        Fake(kRefAdd, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 trace.push_back({kRefAdd, c->ecx, a[0]});
                 WriteWords(c->ecx + 4, {ReadGuestU32(c->ecx + 4) + a[0]});
                 return 0u;
             }));
        // Four words are taken whatever the caller pushed. That does no harm for a cdecl routine,
        // whose caller cleans the stack, but after a shorter call the last words are unrelated
        // stack contents and must not be compared.
        Fake(kLogf, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back(a);
                 return 0u;
             }));
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logs.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        // Where a test looks at one of these texts it compares the address and not the characters,
        // so the same content serves for all of them.
        for (uint32_t t : {0x24cef2u, 0x24ca0eu, 0x24c9e0u, 0x22aa88u, 0x22aab8u, 0x24cf3cu, 0x24c8f8u, 0x24cf08u,
                           0x24c8d0u, 0x24c9c4u, 0x24cbc0u, 0x24cbd4u, 0x24cc20u, 0x24cc3cu, 0x24ceccu, 0x24cce8u,
                           0x229994u})
            WriteText(t, "text");
        WriteWideText(0x2298a8, u"");
    }
    // A level's memory with every byte distinct.
    uint32_t LevelMemory() {
        // Each word holds 0xA5000000 plus its own offset, so a test can tell an untouched field by
        // formula: the word at +140 reads 0xA500008C until something writes it. The 16 bytes past
        // the level are left out of the pattern.
        const uint32_t level = AllocData(kLevelBytes + 16);
        for (uint32_t i = 0; i < kLevelBytes; i += 4) WriteWords(level + i, {0xA5000000u + i});
        return level;
    }
    // One noted call. Equality covers all four fields, so arg and extra must be 0 in an expected
    // step unless the fake fills them; extra is used for the bucket count of a rehash.
    struct Step {
        uint32_t routine, self, arg = 0, extra = 0;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> trace;
    std::vector<std::vector<uint32_t>> vector_calls, logs;
};

// ---- classes ----

TEST_F(LevelObjectTest, LinkingTheLevelClassRegistersAndLinksItsBaseFirst) {
    // The base's global is still 0 from SetUp, so linking the level has to create the base's
    // record first. The root and metaclass globals are filled beforehand, which keeps their own
    // registrations out of the noted calls.
    FakeClass(kGlobal128, kRegister128, kLink128);
    const uint32_t root = Record(0, 0), meta = Record(0, 0), level_class = Record(0, 0);
    WriteWords(kRootGlobal, {root});
    WriteWords(kMetaclassGlobal, {meta});
    WriteWords(kGlobal5020, {level_class});
    CallCdecl(kLink5020);
    const uint32_t base_class = ReadGuestU32(kGlobal128);
    ASSERT_NE(base_class, 0u);
    // The order matters: registration stores the record in the base's global, and the link that
    // follows is given that record.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kRegister128, 0x230498}, {kLink128, base_class}}));
    EXPECT_EQ(ReadGuestU32(level_class + 40), base_class);
    EXPECT_EQ(ReadGuestU32(level_class + 1184), root);
    EXPECT_EQ(ReadGuestU32(level_class + 36), meta);
}

// The assertion of the level's registration lies behind its entry at the result test, so
// it returns there; the base's registration has no such entry and pushes its own.
TEST_F(LevelObjectTest, ARegistrationWithoutARecordAsserts) {
    // With an allocator that yields no memory the registration ends up with a null record, which
    // is the case its assertion checks. The routine still returns normally, with 0.
    InstallEmptyAllocator();
    const struct {
        uint32_t entry, line, assert_return;
    } rows[] = {{kRegister128, 82, kRegister128}, {kRegister5020, 247, 0xab74f}};
    for (const auto& r : rows) {
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {0x230498}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x24c9e0, r.line}));
        EXPECT_EQ(asserts[0].return_address, r.assert_return) << r.line;
    }
}

// The secondary entries: the registration's result test (esi = the result, the frame as
// the routine built it) and the link's final step.
TEST_F(LevelObjectTest, SecondaryEntriesOfTheRegistrationAndTheLink) {
    const uint32_t head = ReadGuestU32(kpcr);
    auto push = [this](uint32_t v) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    };
    // Runs an entry inside a routine on a frame built by hand. The code from there on must undo
    // the whole frame, so the stack pointer, the saved registers and the head of the exception
    // chain are all checked before eax is handed back.
    auto enter = [&](uint32_t entry, uint32_t expected_esp) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, expected_esp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        return ctx.eax;
    };
    for (uint32_t result : {0x5A5A0E51u, 0u}) {
        asserts.clear();
        PrepareCall({0x230498});
        // PrepareCall leaves esp at the return address. The routine is cdecl, so its return pops
        // those four bytes and leaves the argument to the caller.
        const uint32_t expected_esp = ctx.esp + 4;
        push(0);  // try level 0, set while the record was built
        // The three pushes form the routine's exception record from the top down: try level,
        // handler, previous head. Once esp is stored as the new chain head, the previous head lies
        // at +0, the handler at +4 and the try level at +8.
        push(0);
        push(head);
        WriteGuestU32(kpcr, ctx.esp);
        const uint32_t try_level = ctx.esp + 8;
        for (uint32_t v : {0x10CA1000u, ctx.ebx, ctx.esi, ctx.edi}) push(v);
        ctx.esi = result;
        // A filler in eax shows that the routine takes its answer from esi, since neither expected
        // result equals this value.
        ctx.eax = 0xEAEAEAEA;
        EXPECT_EQ(enter(0xab72f, expected_esp), result);
        EXPECT_EQ(ReadGuestU32(try_level), 0xFFFFFFFFu);
        ASSERT_EQ(asserts.size(), result == 0 ? 1u : 0u);
        if (result == 0) {
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x24c9e0, 247}));
            EXPECT_EQ(asserts[0].return_address, 0xab74fu);
        }
    }
    // The final step's calls return behind its entry: objects_initialised_get, and the
    // metaclass's registration and link when its global is still 0.
    std::vector<uint32_t> initialised_returns;
    // Written without the calling convention helper because it has to read its own return address,
    // which lies at esp on entry, before popping it. That address tells which call site was
    // reached.
    Fake(kObjectsInitialised, [&](GuestContext* c) {
        initialised_returns.push_back(ReadGuestU32(c->esp));
        c->eax = initialised;
        c->esp += 4;
    });
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    const uint32_t meta = Record(0, 0), level_class = Record(meta, 0);
    WriteWords(kGlobal5020, {level_class});
    for (uint32_t meta_global : {meta, 0u}) {
        WriteWords(kMetaclassGlobal, {meta_global});
        for (uint32_t objects_initialised : {0u, 1u}) {
            initialised = objects_initialised;
            registered.clear();
            initialised_returns.clear();
            call_returns.clear();
            PrepareCall({});
            enter(0xa9f44, ctx.esp + 4);
            // Of the four combinations just one registers the level's class: objects initialised
            // and a metaclass present. With objects initialised but the global at 0, the metaclass
            // is registered and linked instead, and with objects not initialised the step ends
            // after asking.
            const bool finishes = objects_initialised && meta_global != 0;
            EXPECT_EQ(registered, finishes ? std::vector<uint32_t>{level_class} : std::vector<uint32_t>{});
            EXPECT_EQ(initialised_returns, std::vector<uint32_t>{0xa9f49});
            EXPECT_EQ(call_returns, objects_initialised && meta_global == 0 ? (std::vector<uint32_t>{0xa9f58, 0xa9f5c})
                                                                            : std::vector<uint32_t>{});
        }
    }
}

// ---- construction and destruction ----

TEST_F(LevelObjectTest, ConstructionOfNoMemoryTouchesNothing) {
    ctx.eax = 0;
    CallCdecl(kConstruct, {0});
    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(vector_calls.empty());
}

// The memory is filled with the pattern first, so the test can tell fields the constructor sets to
// 0 from fields it leaves alone. The actor count is at +44, the second word of the array at +40.
TEST_F(LevelObjectTest, AFreshLevelHasItsMapBucketsAndTwelveHistories) {
    const uint32_t level = LevelMemory();
    EXPECT_EQ(CallCdecl(kConstruct, {level}), level);
    EXPECT_EQ(ReadGuestU32(level), 0x24cdd8u);
    EXPECT_EQ(ReadWords(level + 40, 4)[1], 0u);  // actor count
    EXPECT_EQ(ReadGuestU32(level + 52), level);  // the actor array's owner
    EXPECT_NE(std::find(trace.begin(), trace.end(), Step{kUrlConstruct, level + 60, 0}), trace.end());
    EXPECT_EQ(ReadWords(level + 128, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(level + 216, 5), (std::vector<uint32_t>{0, 0, 0, 0, 8}));
    // Fields between +140 and +4491 other than the map keep what the allocator left.
    EXPECT_EQ(ReadGuestU32(level + 140), 0xA5000000u + 140);
    // This is the last word before the first history at +4492, so together with the check at +140
    // it brackets the range the constructor leaves as it was.
    EXPECT_EQ(ReadGuestU32(level + 4488), 0xA5000000u + 4488);
    std::vector<Step> rehash, records;
    for (const Step& s : trace) {
        if (s.routine == kMapRehash) rehash.push_back(s);
        if (s.routine == kRecordConstruct) records.push_back(s);
    }
    EXPECT_EQ(rehash, (std::vector<Step>{{kMapRehash, level + 216, 0, 8}}));
    std::vector<Step> want;
    // These eight histories start at +4668, 44 bytes apart, the last at 4668 + 7 * 44 = 4976. With
    // the four covered by the vector constructor call they make twelve.
    for (uint32_t k = 0; k < 8; ++k) want.push_back({kRecordConstruct, level + 4668 + 44 * k});
    EXPECT_EQ(records, want);
    EXPECT_EQ(vector_calls, (std::vector<std::vector<uint32_t>>{{level + 4492, 44, 4, 0x11830, 0xaad10}}));
}

TEST_F(LevelObjectTest, DeletionDestroysInOrderAndFreesOnlyWithBitZero) {
    // 0xFFFFFFFE has every bit set except bit 0, so it shows that the routine tests that one bit
    // and not whether the flags are nonzero.
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu}) {
        const uint32_t level = LevelMemory();
        // Blocks that the destructor hands back are entered with the allocator's bookkeeping
        // first, each with its size, since AllocData memory did not come from the guest's own
        // allocator.
        heap_blocks[level] = kLevelBytes + 16;
        const uint32_t links = AllocData(3 * 28);  // two link records, room for three
        heap_blocks[links] = 3 * 28;
        WriteWords(level + 128, {links, 2, 3});
        // Each history's ring holds storage of its own, freed by its array destructor.
        std::vector<uint32_t> rings;
        for (uint32_t k = 0; k < 8; ++k) {
            rings.push_back(AllocData(16));
            heap_blocks[rings.back()] = 16;
            WriteWords(level + 4668 + 44 * k, {rings.back(), 0, 4});
        }
        trace.clear();
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(kDelete, level, {flags}), level);
        // kConditionalDestroy appears twice on the same object because the level's destructor and
        // then its base's each call it. The level's own members, histories and map, go between the
        // two calls, and the base's URL and actor array follow the second.
        const std::vector<Step> want = {{kConditionalDestroy, level}, {kVectorDestroy, level + 4492},
                                        {kMapDestroy, level + 216},   {kConditionalDestroy, level},
                                        {kUrlDestroy, level + 60},    {kDestroyElem4D, level + 40},
                                        {kBaseDestruct, level}};
        EXPECT_EQ(trace, want) << flags;
        // The expected list is built from the rings in reverse, because members are destroyed in
        // the opposite order to their construction: the history at +4976 first, the one at +4668
        // last.
        std::vector<uint32_t> freed, want_freed(rings.rbegin(), rings.rend());
        for (const AllocatorCall& c : allocator_calls)
            if (c.slot == 2 && c.block != 0) freed.push_back(c.block);
        // Then the link records' storage (the removal may have moved it), then the level.
        ASSERT_EQ(freed.size(), want_freed.size() + 1 + (flags & 1)) << flags;
        EXPECT_TRUE(std::equal(want_freed.begin(), want_freed.end(), freed.begin())) << flags;
        // The first eight frees are the rings, so index 8 is the link records' storage. Its
        // address is not compared with links, just told apart from the rings and the level, as the
        // block may have been moved before it was freed.
        EXPECT_TRUE(std::find(want_freed.begin(), want_freed.end(), freed[8]) == want_freed.end() && freed[8] != level);
        if (flags & 1) EXPECT_EQ(freed.back(), level) << flags;
        EXPECT_EQ(ReadWords(level + 128, 3), (std::vector<uint32_t>{0, 0, 0}));
        // Construction stored 0x24cdd8 here. The base's destructor puts its own table in place
        // before it runs, so this value shows that destruction went down to the base.
        EXPECT_EQ(ReadGuestU32(level), 0x24cc90u);
        EXPECT_EQ(vector_calls.back(), (std::vector<uint32_t>{level + 4492, 44, 4, 0xaad10}));
    }
}

// The base's deleting destructor runs the base's destructor alone and frees the object only
// with bit 0 of the flags.
TEST_F(LevelObjectTest, TheBaseDeletionDestroysTheBaseAndFreesOnlyWithBitZero) {
    for (uint32_t flags : {0u, 1u, 0x80000003u}) {
        const uint32_t base = LevelMemory();
        // The block is entered with the base's size of 128 bytes, although LevelMemory supplies
        // more. Freeing removes the entry, which is what the count below looks at.
        heap_blocks[base] = 128;
        trace.clear();
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(0xab220, base, {flags}), base);
        EXPECT_EQ(trace, (std::vector<Step>{{kConditionalDestroy, base}, {kUrlDestroy, base + 60},
                                            {kDestroyElem4D, base + 40}, {kBaseDestruct, base}}))
            << flags;
        EXPECT_EQ(ReadGuestU32(base), 0x24cc90u);
        EXPECT_EQ(heap_blocks.count(base), (flags & 1) ? 0u : 1u) << flags;
        heap_blocks.erase(base);
    }
}

// The link records' destructor reports a negative count (line 502, returning inside the
// routine) and still empties the record; a count within max is not reported.
TEST_F(LevelObjectTest, TheLinkRecordDestructorReportsANegativeCount) {
    // 0xFFFFFFFF is -1 as a signed count. The record has no storage in either case, so nothing but
    // the count decides whether the routine asserts.
    for (uint32_t count : {0xFFFFFFFFu, 0u}) {
        const uint32_t array = MakeArray(0, count, 0);
        asserts.clear();
        CallThiscall(0xaa9c0, array);
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(asserts.size(), count == 0 ? 0u : 1u);
        if (count == 0) continue;
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(asserts[0].return_address, 0xaa9c0u + 0x41);
    }
}

// ---- statistics ----

uint64_t g_timestamp = 0;
// The clock is a plain function over a global, so a test can change the reading without installing
// the override again.
uint64_t FixedTimestamp() { return g_timestamp; }

// Stopping adds the clock's reading minus 34 to the counter that the timer points at. The override
// is global state outside the fixture, so it is set back to null at the end or later tests would
// run on the fixed clock.
TEST_F(LevelObjectTest, CycleCounterStopAddsTheReadingLess34) {
    const uint32_t counter = AllocData(4), timer = AllocData(4);
    WriteWords(timer, {counter});
    GuestTimestampOverride = FixedTimestamp;
    // Switch off: n sections from 0 leave -34 n; the clock is not read.
    WriteWords(0x2c5180, {0});
    // The clock is given a nonzero reading although the switch is off: had it been read, the
    // counter would differ from 3 * -34 = -102.
    g_timestamp = 0x123456789ull;
    WriteWords(counter, {0});
    for (int i = 0; i < 3; ++i) CallThiscall(kCounterStop, timer);
    EXPECT_EQ(ReadGuestU32(counter), uint32_t(-102));
    // Switch on: the reading's low word, wrapping.
    WriteWords(0x2c5180, {0x2c});
    // The start value is just below the signed limit, so the sum crosses it. The reading
    // 0x123456789 counts with its low word 0x23456789, and the counter ends at 0x7FFFFFF0 +
    // 0x23456789 - 34 = 0xA3456757.
    WriteWords(counter, {0x7FFFFFF0});
    CallThiscall(kCounterStop, timer);
    EXPECT_EQ(ReadGuestU32(counter), 0x7FFFFFF0u + 0x23456789u - 34);
    GuestTimestampOverride = nullptr;
}

// The thirty counters take up +4372 to +4491. The words on either side, +4368 and +4492, must keep
// the pattern, so a reset that runs one word too far in either direction is noticed.
TEST_F(LevelObjectTest, ResetZeroesTheThirtyCountersAndTheTwoEngineWords) {
    const uint32_t level = LevelMemory();
    WriteWords(0x2c2ee4, {0x3131});
    WriteWords(0x2c5154, {0x4141});
    CallThiscall(kStatsReset, level);
    EXPECT_EQ(ReadGuestU32(level + 4368), 0xA5000000u + 4368);
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(ReadGuestU32(level + 4372 + 4 * i), 0u) << i;
    EXPECT_EQ(ReadGuestU32(level + 4492), 0xA5000000u + 4492);
    EXPECT_EQ(ReadGuestU32(0x2c2ee4), 0u);
    EXPECT_EQ(ReadGuestU32(0x2c5154), 0u);
}

// Each history's average stands in as a distinct function of the sample; the format call's
// arguments are compared with the formula in double, bit for bit.
TEST_F(LevelObjectTest, StatisticsTextFormatsTheSevenAveragesAndTwoCounts) {
    std::map<uint32_t, double> fed;  // history -> sample
    // The sample is a double lying behind the return address, and the result goes back on the FPU
    // stack, so the convention helpers do not fit. The routine pops its own argument: 4 bytes of
    // return address and 8 of double make 12.
    Fake(kAddSample, [&](GuestContext* c) {
        const double sample = ReadF64(c->esp + 4);
        fed[c->ecx] = sample;
        // The low twelve bits of the history's address go into the result, so each average carries
        // the mark of its history. Two averages swapped in the format call would give different
        // bits.
        FpuPush(c, sample * 0.75 + double(c->ecx & 0xFFF));
        c->esp += 12;
    });
    std::vector<uint32_t> format_words;
    // Eighteen words are the buffer, the format text, seven doubles of two words each and two
    // counts: 2 + 14 + 2.
    Fake(kFormat, Cdecl(18, [&](GuestContext*, const std::vector<uint32_t>& a) {
             format_words = a;
             return 0u;
         }));
    WriteFloat(0x296428, 3.7e-7f);
    WriteFloat(0x22a3ec, 1003.25f);
    std::mt19937 rng(170);
    const uint32_t level = LevelMemory(), buffer = AllocData(2048);
    for (int round = 0; round < 200; ++round) {
        // Six of the averaged counters lie in the level and the seventh is the engine word at
        // 0x2c2ee4. The entries of histories are in the same order, so counter i feeds history
        // histories[i].
        const uint32_t offsets[6] = {4392, 4384, 4420, 4416, 4388, 4380};
        const uint32_t histories[7] = {4, 6, 5, 3, 2, 1, 0};
        uint32_t values[7];
        // The first round forces the counter at +4384 to 0x80000005. It is converted as a signed
        // number, -2147483643, so its time in history 6 has to come out negative; the random
        // rounds cover the rest of the range.
        for (uint32_t i = 0; i < 7; ++i) values[i] = round == 0 && i == 1 ? 0x80000005u : rng();
        for (uint32_t i = 0; i < 6; ++i) WriteWords(level + offsets[i], {values[i]});
        WriteWords(0x2c2ee4, {values[6]});
        WriteWords(level + 4396, {static_cast<uint32_t>(rng())});
        WriteWords(level + 4400, {static_cast<uint32_t>(rng())});
        fed.clear();
        CallThiscall(kStatsText, level, {buffer});
        double result[7];
        for (uint32_t i = 0; i < 7; ++i) {
            // The product is formed in double and in this order, since the comparison is of bits
            // and another order could round differently. Both factors are stored as floats and
            // must be widened, not replaced by their decimal values.
            const double ms = double(int32_t(values[i])) * double(ReadF32(0x296428)) * double(ReadF32(0x22a3ec));
            const uint32_t h = level + 4668 + 44 * histories[i];
            ASSERT_EQ(std::bit_cast<uint64_t>(fed[h]), std::bit_cast<uint64_t>(ms)) << i;
            result[i] = ms * 0.75 + double(h & 0xFFF);
        }
        if (round == 0) EXPECT_LT(fed[level + 4668 + 44 * 6], 0.0);  // the wrapped counter
        std::vector<uint32_t> want = {buffer, 0x24c8f8};
        // A double argument lies on the stack with its low word first, so it is split in that
        // order to match the noted words.
        auto put = [&](double d) {
            const uint64_t b = std::bit_cast<uint64_t>(d);
            want.push_back(uint32_t(b));
            want.push_back(uint32_t(b >> 32));
        };
        // The format call does not follow the order in which the samples are fed: histories 0 and
        // 1 come first, then the count at +4400, then histories 2, 3, 5, 6 and 4, and last the
        // count at +4396.
        put(result[6]);
        put(result[5]);
        want.push_back(ReadGuestU32(level + 4400));
        for (int i = 4; i >= 0; --i) put(result[i]);
        want.push_back(ReadGuestU32(level + 4396));
        ASSERT_EQ(format_words, want) << round;
    }
}

// ---- serialisation ----

struct LevelStreams : LevelObjectTest {
    // The recording archive with the mode words a fresh archive base holds (+24 and +28 0,
    // +32 to +40 1, +44 no error), and version 60 unless a test sets another.
    uint32_t Archive(bool load) {
        // This hides the fixture's own Archive, which is called by its qualified name to build the
        // object before the mode words are laid over it. The version is the word at +4, which
        // tests overwrite after this call.
        const uint32_t a = LevelObjectTest::Archive(load);
        WriteWords(a + 4, {60, 400, 25});
        WriteWords(a + 24, {0, 0, 1, 1, 1, 0});
        return a;
    }
    // A level with 3 actors (room for 5), 2 link records, a time, a model, references and
    // an owned object whose slot 4 notes the archive.
    uint32_t SourceLevel() {
        // The values are chosen to be told apart in the stream. The time 12.375 is exactly
        // representable as a float, so saving the double at +208 in four bytes loses nothing.
        const uint32_t level = AllocData(kLevelBytes);
        const uint32_t actors = AllocData(20);
        WriteWords(actors, {0xAC71, 0xAC72, 0xAC73});
        WriteWords(level + 40, {actors, 3, 5});
        links = AllocData(3 * 28);
        // Steps of 5 modulo 256 repeat only after 256 bytes, so the 56 bytes of the two records
        // all differ and a shifted copy cannot compare equal. The third record is spare room and
        // is left unfilled.
        for (uint32_t i = 0; i < 2 * 28; ++i) WriteGuestU8(links + i, uint8_t(0x31 + 5 * i));
        WriteWords(level + 128, {links, 2, 3});
        WriteWords(level + 140, {0x40DE1});
        for (uint32_t i = 0; i < 16; ++i) WriteWords(level + 144 + 4 * i, {0x5E000 + i});
        WriteDouble(level + 208, 12.375);
        WriteWords(level + 240, {0, 0x244244});  // no owned object unless a test gives one
        return level;
    }
    // A level to load into, its arrays empty as its constructor leaves them and no owned
    // object (the object's allocation clears the fields the constructor does not write).
    uint32_t LoadTarget() {
        const uint32_t level = AllocData(kLevelBytes);
        WriteWords(level + 40, {0, 0, 0});
        WriteWords(level + 128, {0, 0, 0});
        WriteWords(level + 240, {0});
        return level;
    }
    // The stream the serialiser's layout gives for that level, up to the string map.
    std::vector<uint8_t> Expected() {
        // Other tests patch this layout by offset. The two counts take bytes 0 to 7, the three
        // actors 8 to 19, the model 20 to 23 and the link count 24 to 27. Two records of 25 bytes
        // follow, then the time as a float at 78, the word from +244 at 82 and sixteen words from
        // 86, 150 bytes in all.
        std::vector<uint8_t> s;
        Put32(s, 3);
        Put32(s, 3);
        for (uint32_t a : {0xAC71u, 0xAC72u, 0xAC73u}) Put32(s, a);
        Put32(s, 0x40DE1);
        Put32(s, 2);  // link records, compact
        for (uint32_t r = 0; r < 2; ++r) {
            const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(links + 28 * r));
            s.insert(s.end(), p, p + 25);
        }
        Put32(s, std::bit_cast<uint32_t>(12.375f));
        Put32(s, 0x244244);
        for (uint32_t i = 0; i < 16; ++i) Put32(s, 0x5E000 + i);
        return s;
    }
    uint32_t links = 0;
};

// Saves at version 63, compares the bytes, then loads the same stream into a second level. The
// fakes for the URL and the map move no bytes, so reaching the end of the stream shows that the
// level's own reads match its writes.
TEST_F(LevelStreams, SavingWritesTheCountTwiceAndLoadingTakesTheFirstAndKeepsTheTime) {
    const uint32_t level = SourceLevel();
    const uint32_t owned = AllocData(8), owned_vtable = AllocData(32);
    std::vector<uint32_t> owned_calls;
    WriteWords(owned, {owned_vtable});
    WriteWords(owned_vtable + 16, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   owned_calls.push_back(a[0]);
                   return 0u;
               }))});
    WriteWords(level + 240, {owned});
    uint32_t ar = Archive(false);
    WriteWords(ar + 4, {63});
    CallThiscall(kSerialize, level, {ar});
    EXPECT_EQ(stream, Expected());
    // Slot 5 is told 3 actors * 4 bytes = 12 in use and room for 5 * 4 = 20.
    EXPECT_EQ(ops.front(), (ArchiveOp{5, 12, 20}));  // the actors' bytes in use and reserved
    EXPECT_EQ(ops.back(), (ArchiveOp{4, 0x40DE1}));
    EXPECT_EQ(owned_calls, std::vector<uint32_t>{ar});
    EXPECT_NE(std::find(trace.begin(), trace.end(), Step{kMapSerialize, ar, level + 216}), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), Step{kUrlSerialize, ar, level + 60}), trace.end());

    // The second stored count differs: the first is taken.
    stream[4] = 9;
    const uint32_t target = LoadTarget();
    // The target already holds one actor, so the load has to replace the array's contents and not
    // add to them.
    WriteWords(target + 40, {AllocData(4), 1, 1});
    // The stored time is read past but not taken over: the cursor still reaches the end of the
    // stream, while the level keeps -4.5.
    WriteDouble(target + 208, -4.5);
    trace.clear();
    ar = Archive(true);
    WriteWords(ar + 4, {63});
    CallThiscall(kSerialize, target, {ar});
    EXPECT_EQ(cursor, stream.size());
    EXPECT_EQ(ReadGuestU32(target + 44), 3u);
    EXPECT_EQ(ReadWords(ReadGuestU32(target + 40), 3), (std::vector<uint32_t>{0xAC71, 0xAC72, 0xAC73}));
    EXPECT_EQ(ReadGuestU32(target + 132), 2u);
    // Just 25 of a record's 28 bytes are in the stream, so the comparison stops there; the last
    // three are not restored.
    EXPECT_EQ(0, std::memcmp(GuestPtr(ReadGuestU32(target + 128)), GuestPtr(links), 25));
    EXPECT_EQ(ReadGuestU32(target + 140), 0x40DE1u);
    EXPECT_EQ(ReadWords(target + 144, 16), ReadWords(level + 144, 16));
    EXPECT_EQ(ReadF64(target + 208), -4.5);
    // The search asks for both steps next to each other: the array is emptied with room for 3 and
    // then grown by 3, before the references are read into it.
    const std::vector<Step> loaded_actors = {{kRefEmpty, target + 40, 3}, {kRefAdd, target + 40, 3}};
    EXPECT_TRUE(std::search(trace.begin(), trace.end(), loaded_actors.begin(), loaded_actors.end()) != trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), Step{kMapRehash, target + 216, 0, ReadGuestU32(target + 232)}),
              trace.end());
}

// The map by version: 60 nothing, 61 and 62 the legacy pairs up to the shorter array (62: 3
// keys and 2 values, 61: 2 keys and 3 values; an empty value as the empty text), 63 the map
// serialiser.
TEST_F(LevelStreams, TheStringMapFollowsTheArchiveVersion) {
    std::vector<std::pair<std::u16string, std::u16string>> sets;
    Fake(kMapSet, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             sets.push_back({ReadWideText(a[0]), ReadWideText(a[1])});
             // The second pair has an empty value, whose string has count 0. The routine must then
             // pass the shared text at 0x2298a8 in place of the string's own data pointer, and for
             // the first pair it must not.
             EXPECT_EQ(a[1] == 0x2298a8, sets.size() == 2);
             return 0u;
         }));
    int array_loads = 0;
    bool longer_values = false;
    Fake(kStringArraySerialize, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             const std::vector<std::u16string> keys = {u"Game", u"Mode", u"Extra"}, values = {u"Ctf", u""};
             const std::vector<std::u16string> two_keys = {u"Game", u"Mode"}, three_values = {u"Ctf", u"", u"Dm"};
             // The first array read in a load is the keys and the second the values, so
             // array_loads has to be set back to 0 before each version. The lists differ in
             // length, and the one that is longer changes with the version.
             const auto& list = array_loads++ == 0 ? (longer_values ? two_keys : keys)
                                                   : (longer_values ? three_values : values);
             const uint32_t data = AllocData(12 * list.size());
             for (size_t i = 0; i < list.size(); ++i) {
                 uint32_t text = AllocData(2 * list[i].size() + 2);
                 WriteWideText(text, list[i]);
                 // A counted string includes its terminator, so "Game" has count 5. An empty one
                 // gets count 0 but still a valid data pointer, so the routine has to go by the
                 // count to tell it is empty.
                 WriteWords(data + 12 * i, {text, list[i].empty() ? 0u : uint32_t(list[i].size() + 1), 0});
             }
             WriteWords(a[1], {data, uint32_t(list.size()), uint32_t(list.size())});
             return a[0];
         }));
    const uint32_t level = SourceLevel();
    uint32_t ar = Archive(false);
    CallThiscall(kSerialize, level, {ar});
    // One stream saved at version 60 serves for all four loads, because the parts that depend on
    // the version go through fakes that take no bytes from it.
    const std::vector<uint8_t> saved = stream;
    for (uint32_t version : {60u, 61u, 62u, 63u}) {
        SCOPED_TRACE(version);
        const uint32_t target = LoadTarget();
        trace.clear();
        sets.clear();
        array_loads = 0;
        longer_values = version == 61;
        ar = Archive(true);
        stream = saved;
        WriteWords(ar + 4, {version});
        CallThiscall(kSerialize, target, {ar});
        const bool map_serialized =
            std::find(trace.begin(), trace.end(), Step{kMapSerialize, ar, target + 216}) != trace.end();
        EXPECT_EQ(map_serialized, version == 63);
        const bool legacy = version == 61 || version == 62;
        EXPECT_EQ(array_loads, legacy ? 2 : 0);
        if (legacy) {
            EXPECT_EQ(sets, (std::vector<std::pair<std::u16string, std::u16string>>{{u"Game", u"Ctf"}, {u"Mode", u""}}));
            EXPECT_EQ(ReadGuestU32(target + 232), 8u);
            int destroyed = 0;
            for (const Step& s : trace) destroyed += s.routine == kStringArrayDestroy;
            EXPECT_EQ(destroyed, 2);
        } else {
            EXPECT_TRUE(sets.empty());
        }
    }
}

// With the flag word set: no actor data and no model operation, the rest as always. The
// model operation also needs a model.
TEST_F(LevelStreams, TheFlagWordLeavesOutTheActorsAndTheModel) {
    // The flag is written to the archive's word at +24. The middle row has the flag clear but no
    // model, so the actors are still stored while the model operation is left out.
    const struct {
        uint32_t flag, model;
        bool actors, model_operation;
    } rows[] = {{0x18, 0x40DE1, false, false}, {0, 0, true, false}, {0x18, 0, false, false}};
    for (const auto& r : rows) {
        const uint32_t level = SourceLevel();
        WriteWords(level + 140, {r.model});
        uint32_t ar = Archive(false);
        WriteWords(ar + 24, {r.flag});
        CallThiscall(kSerialize, level, {ar});
        std::vector<uint8_t> want = Expected();
        // The model must be patched before the actors are erased, since it is at offset 20 in the
        // full layout and at 0 once the two counts and three actors are gone.
        std::memcpy(want.data() + 20, &r.model, 4);
        if (!r.actors) want.erase(want.begin(), want.begin() + 20);
        EXPECT_EQ(stream, want) << r.flag << " " << r.model;
        for (const ArchiveOp& op : ops) EXPECT_NE(op.slot, 4) << r.flag << " " << r.model;
    }
}

// Offset 0 is the first actor count and 24 the link count. Besides -1, each array gets a count
// whose byte size leaves the signed range: 0x20000000 * 4 is 0x80000000, and 76695845 * 28 is
// 2147483660, while one record fewer would still fit.
TEST_F(LevelStreams, RefusesOutOfRangeCounts) {
    struct Row {
        uint32_t at, value;
        const char* pattern;
    };
    const Row rows[] = {{0, 0xFFFFFFFF, "object128_a_serialize: stored count -1"},
                        {0, 0x20000000, "object128_a_serialize: stored count 536870912 of 4-byte"},
                        {24, 0x80000000u / 28 + 1, "link_record_array_serialize: stored count 76695845"},
                        {24, 0xFFFFFFFF, "link_record_array_serialize: stored count -1"}};
    const uint32_t level = SourceLevel();
    uint32_t ar = Archive(false);
    WriteWords(ar + 4, {63});
    CallThiscall(kSerialize, level, {ar});
    const std::vector<uint8_t> saved = stream;
    for (const Row& r : rows) {
        stream = saved;
        std::memcpy(stream.data() + r.at, &r.value, 4);
        ar = Archive(true);
        WriteWords(ar + 4, {63});
        const uint32_t target = LoadTarget();
        // The death test runs the load in a child process, so the target and the archive in this
        // process stay unchanged for the next row.
        EXPECT_DEATH(CallThiscall(kSerialize, target, {ar}), r.pattern);
    }
}

// Each guarded routine appends its own name text when an exception passes it from a
// stand-in it calls (the archive's slots 5 and 6 stand in by their slot numbers).
TEST_F(LevelStreams, GuardedRoutinesNameThemselves) {
    for (uint32_t r : {kUrlSerialize, kMapSerialize})
        Fake(r, Cdecl(2, [this, r](GuestContext* c, const std::vector<uint32_t>& a) {
                 PassHostGuardsAt(c, r);
                 return a[0];
             }));
    // Replaces the earlier fake and still keeps to the routine's convention, one value on the FPU
    // stack and twelve bytes popped, because the caller goes on after the guards have been passed.
    Fake(kAddSample, [this](GuestContext* c) {
        PassHostGuardsAt(c, kAddSample);
        FpuPush(c, 0.0);
        c->esp += 12;
    });
    Fake(kFormat, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(kLogf, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kLogf);
             return 0u;
         }));
    Fake(kCommandWord, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kCommandWord);
             return 0u;
         }));
    WriteWords(vtable + 20, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuardsAt(c, 5);
                   return 0u;
               }))});
    WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuardsAt(c, 6);
                   return 0u;
               }))});
    const uint32_t level = SourceLevel(), record = AllocData(28), empty = MakeArray(0, 0, 0);
    auto saving = [this](uint32_t version) {
        const uint32_t ar = Archive(false);
        WriteWords(ar + 4, {version});
        // The actors would bring in a second guarded serialiser that also calls slot 5. Leaving
        // them out keeps the guard nearest to the call the one that the row names.
        WriteWords(ar + 24, {1});  // no actors: the base's own guard is the innermost at slot 5
        return ar;
    };
    // Each row gives the routine's name, the address of its name text, the call at which the
    // exception passes and the call that gets there. Version 63 is needed for the rows that go
    // through the map serialiser.
    ExpectGuardedRoutinesNameThemselves({
        {"object128_a_serialize", 0x24cc3c, kUrlSerialize, [&] { CallThiscall(0xaad20, level, {saving(63)}); }},
        {"level_serialize", 0x24cecc, kMapSerialize, [&] { CallThiscall(kSerialize, level, {saving(63)}); }},
        {"link_record_serialize", 0x24c9c4, 6, [&] { CallCdecl(0xa9830, {saving(63), record}); }},
        {"link_record_array_serialize", 0x24cbc0, 5, [&] { CallCdecl(0xaa740, {saving(63), empty}); }},
        {"object_ref_array_serialize_aa890", 0x24cbd4, 5, [&] { CallCdecl(0xaa890, {saving(63), empty}); }},
        {"level_stats_text", 0x24c8d0, kAddSample, [&] { CallThiscall(kStatsText, level, {AllocData(2048)}); }},
        {"virtual_unsupported_log", 0x24cf08, kLogf, [&] { CallThiscall(kUnsupported, level, {1, 2}); }},
        {"level_exec_command", 0x24cce8, kCommandWord, [&] { CallThiscall(kExecCommand, level, {AllocData(4), 0}); }},
    });
}

// The conditional reference array names itself behind the array serialiser it calls.
TEST_F(LevelStreams, TheConditionalArraySerialiserNamesItselfOutside) {
    WriteWords(vtable + 20, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuards(c);
                   return 0u;
               }))});
    const uint32_t ar = Archive(false), chain = ReadGuestU32(kpcr);
    EXPECT_EQ(CallCdecl(0xaac70, {ar, MakeArray(0, 0, 0)}), ar);
    // The inner serialiser's text comes first and that of the conditional routine second, as the
    // exception passes outwards. The chain head must afterwards be what it was before the call.
    ExpectLines(history, {{0x229994, 0x24cbd4}, {0x229994, 0x24cc20}});
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

// ---- console commands ----

struct LevelCommands : LevelObjectTest {
    // Counted wide strings {data, count with the terminator, max} held by host stand-ins.
    std::u16string Get(uint32_t s) {
        // The count decides, not the pointer: a string with count 0 reads as empty even when its
        // data pointer is set.
        return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s));
    }
    // Writes a new buffer each time and points the string at it, so a source and a result may be
    // the same string. "Open" gets count 5 with its terminator, an empty text count 0.
    void Set(uint32_t s, const std::u16string& v) {
        const uint32_t data = AllocData(2 * v.size() + 2);
        WriteWideText(data, v);
        WriteWords(s, {data, v.empty() ? 0u : uint32_t(v.size() + 1), uint32_t(v.size() + 1)});
    }
    static char16_t Up(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
    void SetUp() override {
        LevelObjectTest::SetUp();
        WriteWideText(0x24cdb0, u"Flush");
        WriteWideText(0x24cda0, u"Quiet");
        WriteWideText(0x24cd8c, u"Open");
        WriteWideText(0x24cd80, u"XY:Z");
        WriteWideText(0x24cd74, u"?Sfx");
        WriteWideText(0x24cd04, u"missing");
        // Compares without regard to case and accepts the word only when a blank or the end
        // follows, which is why "flushed" does not match Flush. The caller's pointer moves past
        // the word and the blanks behind it on a match, and stays put otherwise so that the next
        // word can be tried on the same text.
        Fake(kCommandWord, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string word = ReadWideText(a[1]);
                 uint32_t p = ReadGuestU32(a[0]);
                 while (ReadGuestU16(p) == u' ') p += 2;
                 for (char16_t w : word) {
                     if (Up(char16_t(ReadGuestU16(p))) != Up(w)) return 0u;
                     p += 2;
                 }
                 if (ReadGuestU16(p) != 0 && ReadGuestU16(p) != u' ') return 0u;
                 while (ReadGuestU16(p) == u' ') p += 2;
                 WriteWords(a[0], {p});
                 return 1u;
             }));
        // Takes the text up to the next blank. With nothing but blanks left it answers 0 and
        // leaves the result string alone, which is what leads the third command to its reply.
        Fake(kToken, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t p = ReadGuestU32(a[0]);
                 while (ReadGuestU16(p) == u' ') p += 2;
                 std::u16string t;
                 for (; ReadGuestU16(p) != 0 && ReadGuestU16(p) != u' '; p += 2) t += char16_t(ReadGuestU16(p));
                 WriteWords(a[0], {p});
                 if (t.empty()) return 0u;
                 Set(a[1], t);
                 return 1u;
             }));
        // Writes the upper-cased text to a separate result and leaves the source as it was, so the
        // token keeps its case for the later cuts.
        Fake(kUpper, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::u16string s = Get(c->ecx);
                 for (char16_t& ch : s) ch = Up(ch);
                 Set(a[0], s);
                 return a[0];
             }));
        Fake(kFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const size_t i = Get(c->ecx).find(ReadWideText(a[0]));
                 return i == std::u16string::npos ? 0xFFFFFFFFu : uint32_t(i);
             }));
        Fake(kLeft, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Set(a[0], Get(c->ecx).substr(0, a[1]));
                 return a[0];
             }));
        // A start at or past the end gives an empty string; std::u16string::substr would throw for
        // a start past the end. A count that is too large is cut off by substr itself.
        Fake(kMid, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const std::u16string s = Get(c->ecx);
                 Set(a[0], a[1] >= s.size() ? u"" : s.substr(a[1], a[2]));
                 return a[0];
             }));
        Fake(kConcat, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Set(a[0], Get(c->ecx) + Get(a[1]));
                 return a[0];
             }));
        Fake(kAssign, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Set(c->ecx, Get(a[0]));
                 return c->ecx;
             }));
        Fake(kAppendText, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Set(c->ecx, Get(c->ecx) + ReadWideText(a[0]));
                 return c->ecx;
             }));
        // Puts the text at +28 of the URL, as its map. The command later appends to that string
        // and logs it, so the logged line can be checked against what was parsed.
        Fake(kUrlParse, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[2], 0u);
                 parsed = ReadWideText(a[1]);
                 Set(c->ecx + 28, parsed);
                 return c->ecx;
             }));
        Fake(kStringDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ++destroyed;
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             }));
        // The third argument is read as text during the call, because the string it points into
        // may be changed or destroyed before the test looks. The device and the format text are
        // noted as plain words.
        Fake(kLogf, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back({a[0], a[1]});
                 logged = ReadWideText(a[2]);
                 return 0u;
             }));
        WriteWords(0x296190, {0x10C0});
        level = AllocData(kLevelBytes);
        const uint32_t vt = AllocData(4 * 64);
        WriteWords(level, {vt});
        // Byte offset 156 is slot 39 of the level's table. The fake checks that the call is made
        // on the level itself and keeps its one argument.
        WriteWords(vt + 156, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       slot156.push_back(a[0]);
                       return 0u;
                   }))});
    }
    uint32_t Run(const std::u16string& command) {
        const uint32_t text = AllocData(2 * command.size() + 2);
        WriteWideText(text, command);
        return CallThiscall(kExecCommand, level, {text, 0xDE71CE});
    }
    uint32_t level = 0;
    int destroyed = 0;
    std::u16string parsed, logged;
    std::vector<uint32_t> slot156;
};

// Blanks before the word and text after it are accepted. The quiet command answers 1 without
// another call through the slot, and an unknown word or one that merely starts like a command
// answers 0.
TEST_F(LevelCommands, EachWordWithTrailingTextInLowerCase) {
    EXPECT_EQ(Run(u"  flush now please"), 1u);
    EXPECT_EQ(slot156, std::vector<uint32_t>{1});
    EXPECT_EQ(Run(u"quiet all"), 1u);
    EXPECT_EQ(slot156.size(), 1u);
    EXPECT_EQ(Run(u"flushed"), 0u);  // not the whole word
    EXPECT_EQ(Run(u"travel x"), 0u);
    EXPECT_TRUE(logs.empty());
}

// The reply goes to the device passed with the command, 0xDE71CE, and not to the log at 0x296190,
// and the URL is not parsed.
TEST_F(LevelCommands, TheThirdWordRepliesOnTheDeviceWithoutAToken) {
    EXPECT_EQ(Run(u"OPEN   "), 1u);
    EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{0xDE71CE, 0x24cd04}}));
    EXPECT_TRUE(parsed.empty());
}

// The searched text is found in the upper-cased copy; its four characters are cut from the
// token as read, and the appended text joins the map before the line is logged.
TEST_F(LevelCommands, TheThirdWordCutsTheSearchedTextFromTheToken) {
    // In "abxy:zcd" the upper-cased copy has XY:Z at index 2, so the first 2 characters and those
    // from 2 + 4 = 6 on are joined to "abcd"; "rest" is a further token and is ignored. "xy:z"
    // leaves nothing on either side, and "maps/Town" has no match and passes through with its case
    // kept.
    const struct {
        std::u16string command, parsed;
    } rows[] = {{u"open abxy:zcd rest", u"abcd"}, {u"Open xy:z", u""}, {u"open maps/Town", u"maps/Town"}};
    for (const auto& r : rows) {
        logs.clear();
        EXPECT_EQ(Run(r.command), 1u);
        EXPECT_EQ(parsed, r.parsed);
        EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{0x10C0, 0x24cd3c}}));
        EXPECT_EQ(logged, r.parsed + u"?Sfx");
    }
}

// ---- distance entries and small routines ----

// Distances that do not compare (a NaN on either side) answer 1, as neither smaller nor equal.
TEST_F(LevelObjectTest, ComparatorOrdersByByteThenDistance) {
    // An entry is an actor pointer and a float distance. The byte at +1257 of the actor decides
    // first, so 2 at distance 1 sorts after 1 at distance 900, and it counts as unsigned, so 0x80
    // is above 0x7F. Distances matter just for equal bytes, and 0 and -0 are equal.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    auto entry = [this](uint8_t key, float distance) {
        const uint32_t actor = AllocData(1280), e = AllocData(8);
        WriteGuestU8(actor + 1257, key);
        WriteWords(e, {actor});
        WriteFloat(e + 4, distance);
        return e;
    };
    const struct {
        uint8_t ka;
        float da;
        uint8_t kb;
        float db;
        int32_t want;
    } rows[] = {{2, 1.0f, 1, 900.0f, 1},    {1, 900.0f, 2, 1.0f, -1},  {0x80, 0.0f, 0x7F, 5.0f, 1},
                {7, 3.5f, 7, 3.25f, 1},     {7, 3.25f, 7, 3.5f, -1},   {7, -2.0f, 7, 1.0f, -1},
                {9, 6.125f, 9, 6.125f, 0},  {4, 0.0f, 4, -0.0f, 0},    {4, kNaN, 4, 1.0f, 1},
                {4, 1.0f, 4, kNaN, 1},      {4, kNaN, 4, kNaN, 1},     {4, kNaN, 3, 1.0f, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(int32_t(CallCdecl(kCompare, {entry(r.ka, r.da), entry(r.kb, r.db)})), r.want)
            << int(r.ka) << " " << r.da << " / " << int(r.kb) << " " << r.db;
}

TEST_F(LevelObjectTest, DistanceEntryHoldsTheActorAndItsDistance) {
    // This routine is cdecl, so it pops its return address alone and leaves the float argument to
    // the caller, unlike the kAddSample fake.
    Fake(kSqrt, [](GuestContext* c) {
        FpuPush(c, std::sqrt(double(ReadF32(c->esp + 4))));
        c->esp += 4;
    });
    std::mt19937 rng(1704);
    std::uniform_real_distribution<float> coordinate(-5000.0f, 5000.0f);
    const uint32_t actor = AllocData(640), point = AllocData(12), e = AllocData(8);
    for (int i = 0; i < 500; ++i) {
        float a[3], p[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = coordinate(rng);
            // In the first round the point coincides with the actor's position, so the distance is
            // exactly 0.
            p[k] = i == 0 ? a[k] : coordinate(rng);
            WriteFloat(actor + 620 + 4 * k, a[k]);
            WriteFloat(point + 4 * k, p[k]);
        }
        EXPECT_EQ(CallThiscall(kEntrySet, e, {actor, point}), e);
        EXPECT_EQ(ReadGuestU32(e), actor);
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += (double(a[k]) - double(p[k])) * (double(a[k]) - double(p[k]));
        // The rounding steps have to be repeated for the bits to agree: the sum of squares is
        // formed in double, narrowed to float when it is passed to the root, and the root is
        // narrowed again when it is stored.
        const float want = float(std::sqrt(double(float(sum))));
        ASSERT_EQ(std::bit_cast<uint32_t>(ReadF32(e + 4)), std::bit_cast<uint32_t>(want)) << i;
    }
}

// The class is named in the log through the name table: the index 5 at +32 of the class picks the
// entry, and its text starts at +12. Objects of a derived class pass without a log line.
TEST_F(LevelObjectTest, CastOrWarnLogsForNoObjectAndForAnUnrelatedClass) {
    constexpr uint32_t kNameEntries = 0x381030;
    const uint32_t actor_class = Record(0, 0), derived = Record(0, actor_class), unrelated = Record(0, 0);
    WriteWords(actor_class + 32, {5});
    WriteWords(kActor1848Global, {actor_class});
    const uint32_t entries = AllocData(32), name_entry = AllocData(32);
    WriteWords(kNameEntries, {entries});
    WriteWords(entries + 4 * 5, {name_entry});
    WriteWords(0x296194, {0xE440});
    const uint32_t of_derived = Object(derived), of_unrelated = Object(unrelated);
    Fake(kFullName, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, of_unrelated);
             EXPECT_EQ(a[0], 0u);  // the rotating static buffer
             return 0xF0110u;
         }));
    EXPECT_EQ(CallCdecl(kCastOrWarn, {of_derived}), of_derived);
    EXPECT_TRUE(logs.empty());
    // The object comes back unchanged even when its class does not fit; the log line is the one
    // sign of it. A null object is logged too, with the text at 0x22aab8 in place of a full name,
    // so kFullName is not called for it.
    EXPECT_EQ(CallCdecl(kCastOrWarn, {of_unrelated}), of_unrelated);
    EXPECT_EQ(CallCdecl(kCastOrWarn, {0}), 0u);
    EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{0xE440, 0x22aa88, 0xF0110, name_entry + 12},
                                                         {0xE440, 0x22aa88, 0x22aab8, name_entry + 12}}));
}

TEST_F(LevelObjectTest, UnsupportedOperationLogsAndAnswersZero) {
    WriteWords(0x296194, {0xE441});
    // A nonzero eax beforehand shows that the 0 is set by the routine itself and is not left over
    // from the fake.
    ctx.eax = 7;
    EXPECT_EQ(CallThiscall(kUnsupported, AllocData(8), {0x11, 0x22}), 0u);
    EXPECT_EQ(logs.size(), 1u);
    // The fake notes four words, and just the device and the text are compared, as the rest need
    // not be arguments of this call.
    EXPECT_EQ(std::vector<uint32_t>(logs[0].begin(), logs[0].begin() + 2), (std::vector<uint32_t>{0xE441, 0x24cf3c}));
}

}  // namespace TW_TEST_FILE_ID
