/*
 * Runs guest routines by address on hand-built guest memory and checks the words they leave, the
 * values they return and the calls they make. Routines that a tested one calls are replaced by
 * host fakes that record their arguments. LinkerTest supplies the throwing assertion, arrays and
 * objects with vtables; the fixtures derived from it add a pinned clock, class records, an
 * in-memory archive, a linker record and import and export tables. They share the guest context,
 * the registration chain at kpcr and the fake heap, so each derived SetUp runs its base first and
 * then lays its own fakes over it. A test that catches a thrown assertion has to put the guest
 * stack pointer back itself, and also the chain head where a registration was still linked.
 */
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <array>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "package_bytes.h"

namespace {

// This address holds a pointer to the allocator object, not the object itself, so callers read the
// word first and then go through slot 0 of its vtable with a size and a zero word.
constexpr uint32_t kAllocator = 0x2961a0;
constexpr uint32_t kArrayFile = 0x2298e0;
// The handler address expected in word 1 of a guard that carries a name, a format and one object.
// Guards that carry a line of typed values are registered with 0x10fe4 instead.
constexpr uint32_t kHostGuardHandler = 0x10fe8;
constexpr uint32_t kGuardFormat = 0x229994;
// The throw info, last of the exception record's eight words, that the guard handlers let pass
// without writing a line. A different throw info is reported.
constexpr uint32_t kTextThrowInfo = 0x26950c;

// Carries the assertion's third argument, its line number, out of a guest call that must not go
// on. The throw unwinds only host frames: guest registers, stack pointer and registration chain
// stay as they were at the assertion, and the catching test resets what it needs.
struct AssertStop {
    uint32_t line;
};

// The base of the fixtures here. The guest arrays it builds are three-word records of data
// address, count and max, and the tests read them back in that order as a[0], a[1] and a[2].
class LinkerTest : public EngineFixture {
protected:
    // The engine fixture has to be up before Fake can install anything. The assertion fake set
    // here is the default; a test that wants the report to return installs its own over it.
    void SetUp() override {
        EngineFixture::SetUp();
        // A failed assertion does not return.
        Fake(kAssertFail, [this](GuestContext* c) {
            // On entry esp points at the return address, so the arguments start at esp + 4:
            // expression text, file text, line. The record is stored before the throw, which lets
            // a catch block still examine the caller and the texts.
            asserts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                       ReadGuestU32(c->esp + 12)}});
            throw AssertStop{ReadGuestU32(c->esp + 12)};
        });
    }

    // The registration at the chain head as a callee sees it.
    std::vector<uint32_t> GuardAtHead() {
        // kpcr holds the address of the newest registration, or 0xFFFFFFFF when the chain is
        // empty. A registration starts with the link to the next one and its handler; in a
        // one-object host guard the name, the format and the object follow. For an empty chain the
        // vector has one element, so only index 0 may be read.
        uint32_t head = ReadGuestU32(kpcr);
        return head == 0xFFFFFFFF ? std::vector<uint32_t>{head} : ReadWords(head, 5);
    }

    // An object with a vtable of `slots` fakes; returns {object, vtable}.
    std::pair<uint32_t, uint32_t> MakeObject(uint32_t size, uint32_t slots) {
        // The slots are not filled here, so a slot that the guest will call needs a SetSlot first.
        // `slots` is a count: a test that uses slot 20 asks for 21.
        uint32_t object = AllocData(size), vtable = AllocData(4 * slots);
        WriteGuestU32(object, vtable);
        return {object, vtable};
    }
    void SetSlot(uint32_t vtable, uint32_t slot, FakeFunction f) { WriteGuestU32(vtable + 4 * slot, FakeAt(f)); }

    // The data block comes from the fake allocator and not from AllocData, so that guest code can
    // reallocate or free it and heap_blocks shows whether it did. The items must number at most
    // `max`, as the copy loop has no bound of its own. The result is the address of the three-word
    // record, not of the data.
    uint32_t HeapArray(std::vector<uint32_t> items, uint32_t max) {
        uint32_t data = CallThiscall(VirtualTargetOf(ReadGuestU32(kAllocator), 0), ReadGuestU32(kAllocator),
                                     {4 * max, 0});
        for (size_t i = 0; i < items.size(); ++i) WriteGuestU32(data + 4 * i, items[i]);
        return MakeArray(data, static_cast<uint32_t>(items.size()), max);
    }
    // Two loads, as a virtual call makes them: the object's first word is its vtable, and slot n
    // lies 4 * n bytes into that.
    static uint32_t VirtualTargetOf(uint32_t object, uint32_t slot) {
        return ReadGuestU32(ReadGuestU32(object) + 4 * slot);
    }
};

// ---------------------------------------------------------------------------
// Arrays of 4-byte items

TEST_F(LinkerTest, AddItemGrowsByThreeEighthsPlus32PastMax) {
    // With n as the new count, a full array grows to n + n * 3 / 8 + 32, the fraction cut off.
    // From 33 of 33, n is 34 and the max becomes 34 + 12 + 32 = 78. The row {32, 33} has one place
    // left, so its max stays at 33 and the allocator is not called.
    struct Row {
        uint32_t count, max, expected_max;
    } rows[] = {{0, 0, 33}, {32, 33, 33}, {33, 33, 78}, {7, 7, 8 + 3 + 32}, {100, 100, 101 + 37 + 32}};
    for (const Row& r : rows) {
        std::vector<uint32_t> items(r.count);
        for (uint32_t i = 0; i < r.count; ++i) items[i] = 0x1000 + i;
        // A max of 0 gives a record with no data block at all, so that row makes the first add
        // obtain storage from nothing rather than enlarge a block.
        uint32_t array = r.max ? HeapArray(items, r.max) : MakeArray(0, 0, 0);
        uint32_t item = AllocData(4);
        WriteGuestU32(item, 0xC0FFEE00 + r.count);
        // Counted after HeapArray has made its own allocation, so the difference below holds only
        // the calls made by the add itself.
        size_t reallocs = allocator_calls.size();
        // The item is passed by its address, and the result is the index it was stored at, which
        // is the count from before the call.
        EXPECT_EQ(CallThiscall(0x28c10, array, {item}), r.count);
        auto a = Array(array);
        EXPECT_EQ(a[1], r.count + 1);
        EXPECT_EQ(a[2], r.expected_max) << r.count;
        EXPECT_EQ(allocator_calls.size() - reallocs, r.expected_max != r.max ? 1u : 0u);
        EXPECT_EQ(ReadGuestU32(a[0] + 4 * r.count), 0xC0FFEE00 + r.count);
        // The last of the old items shows that the contents moved along to the new block. With a
        // count of 0 there is no such item, and count - 1 would wrap.
        if (r.count) EXPECT_EQ(ReadGuestU32(a[0] + 4 * (r.count - 1)), 0x1000 + r.count - 1);
    }
}

TEST_F(LinkerTest, RemoveChecksItsRangeInOrder) {
    // Three checks run in turn on a count of 5: 501 wants an index of at least 0, 502 an index up
    // to the count, 503 index + n up to the count. Index 6 with n 0 fails both of the last two and
    // reports 502, the earlier one. Index 5 with n 0 is a valid empty run at the end.
    struct Row {
        int32_t index;
        uint32_t n;
        uint32_t first_line;  // 0: none
    } rows[] = {{5, 0, 0}, {4, 2, 503}, {-1, 1, 501}, {6, 0, 502}, {0, 5, 0}};
    for (const Row& r : rows) {
        uint32_t array = HeapArray({1, 2, 3, 4, 5}, 8);
        asserts.clear();
        try {
            CallThiscall(0x28c60, array, {static_cast<uint32_t>(r.index), r.n});
            EXPECT_EQ(r.first_line, 0u) << r.index;
        } catch (const AssertStop& stop) {
            // The throw left the guest routine halfway through, with its pops never done, so the
            // stack pointer is put back to the top by hand.
            ctx.esp = kStackTop;
            EXPECT_EQ(stop.line, r.first_line) << r.index;
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args[1], kArrayFile);
            uint32_t expr = r.first_line == 501 ? 0x2298d4 : r.first_line == 502 ? 0x2298c4 : 0x2298ac;
            EXPECT_EQ(asserts[0].args[0], expr);
            EXPECT_EQ(Array(array)[1], 5u);  // nothing removed
        }
    }
    // Items 1 and 2 go, and the tail {4, 5} moves down over them: the count falls from 5 to 3 and
    // {1, 4, 5} remains.
    uint32_t array = HeapArray({1, 2, 3, 4, 5}, 8);
    CallThiscall(0x28c60, array, {1, 2});
    auto a = Array(array);
    EXPECT_EQ(a[1], 3u);
    EXPECT_EQ(ReadWords(a[0], 3), (std::vector<uint32_t>{1, 4, 5}));
}

// Where the error device lets a report return: a run whose move is empty goes on to the
// removal as the guest's does (-1, 6 and 7, -2 end at the count, and the count becomes
// their index); a run whose move would write before or after the array stops the program.
TEST_F(LinkerTest, RemoveGoesOnAfterAReportOnlyWhereItMovesNothing) {
    // Replaces the throwing assertion with one that returns. It also prints to stderr, because a
    // death test runs its call in a child process: what the child adds to `asserts` is lost to the
    // parent, and only the printed text can be matched.
    Fake(kAssertFail, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             asserts.push_back({ReadGuestU32(c->esp), a});
             std::fprintf(stderr, "assertion %u\n", a[2]);
             return 0u;
         }));
    // Both runs end exactly at the count: -1 + 6 = 5 and 7 - 2 = 5, so check 503 holds and there
    // is no tail to move. The new counts wrap to the index: 5 - 6 is 0xFFFFFFFF, and 5 - (-2) is
    // 7.
    for (auto [index, n, line] : {std::tuple{0xFFFFFFFFu, 6u, 501u}, std::tuple{7u, 0xFFFFFFFEu, 502u}}) {
        asserts.clear();
        const uint32_t array = HeapArray({1, 2, 3, 4, 5}, 8);
        CallThiscall(0x28c60, array, {index, n});
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args[2], line);
        EXPECT_EQ(Array(array)[1], index);
    }
    // In these runs the end differs from the count, so a tail would be moved. Index 4 with 2 ends
    // at 6 and fails only 503; -1 with 1 ends at 0 and fails only 501, with five items due to land
    // one place before the array; 7 with 1 fails 502 and then 503.
    for (auto [index, n, output] : {std::tuple{4u, 2u, "assertion 503\n"},
                                    std::tuple{0xFFFFFFFFu, 1u, "assertion 501\n"},
                                    std::tuple{7u, 1u, "assertion 502\nassertion 503\n"}})
        EXPECT_DEATH(CallThiscall(0x28c60, HeapArray({1, 2, 3, 4, 5}, 8), {index, n}),
                     std::string(output) + ".*the run lies outside the array")
            << index << " " << n;
}

TEST_F(LinkerTest, FreesReleaseStorageAndZeroTheRecord) {
    // The four routines are expected to behave alike. What decides is the data address and not the
    // count: `emptied` has a count of 0 but owns a block that must be given back, while `never`
    // has no block and must not reach the allocator at all.
    for (uint32_t entry : {0x2a990u, 0x2aa40u, 0x2aaf0u, 0x2aba0u}) {
        uint32_t filled = HeapArray({9, 8, 7}, 40);
        uint32_t emptied = HeapArray({}, 6);  // count 0, storage kept
        uint32_t never = MakeArray(0, 0, 0);
        size_t calls = allocator_calls.size();
        CallThiscall(entry, never);
        EXPECT_EQ(allocator_calls.size(), calls) << std::hex << entry;
        CallThiscall(entry, filled);
        CallThiscall(entry, emptied);
        EXPECT_EQ(Array(filled), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(Array(emptied), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(Array(never), (std::vector<uint32_t>{0, 0, 0}));
        // HeapArray made two blocks in this round, one for `filled` and one for `emptied`. An
        // empty map shows that both were released, which zeroed records alone would not.
        EXPECT_TRUE(heap_blocks.empty()) << std::hex << entry;
    }
}

TEST_F(LinkerTest, RemoveValueRemovesEveryOccurrence) {
    // The value to remove is passed by address. The three adjacent 5s matter: a loop that stepped
    // on after each removal would pass over the item that has just moved into the gap. The result
    // is the number removed, here 4 of 6, and the items kept stay in their order.
    uint32_t value = AllocData(4);
    WriteGuestU32(value, 5);
    uint32_t array = HeapArray({7, 5, 5, 5, 9, 5}, 8);
    EXPECT_EQ(CallThiscall(0x2ac50, array, {value}), 4u);
    auto a = Array(array);
    EXPECT_EQ(a[1], 2u);
    EXPECT_EQ(ReadWords(a[0], 2), (std::vector<uint32_t>{7, 9}));
    // Absent: nothing changes, not even the storage.
    WriteGuestU32(value, 6);
    // The comparison takes in the data address and the max too, so a search that finds nothing may
    // neither shrink nor reallocate the array.
    auto before = Array(array);
    size_t calls = allocator_calls.size();
    EXPECT_EQ(CallThiscall(0x2ac50, array, {value}), 0u);
    EXPECT_EQ(Array(array), before);
    EXPECT_EQ(allocator_calls.size(), calls);
    EXPECT_EQ(CallThiscall(0x2ac50, MakeArray(0, 0, 0), {value}), 0u);
}

// ---------------------------------------------------------------------------
// The clock

uint64_t pinned_counter = 0;
// Stands in for the cycle counter through GuestTimestampOverride. The value lives at namespace
// scope, so a test can change it between two calls without installing the function again.
uint64_t PinnedCounter() { return pinned_counter; }

// Makes both time sources predictable. The word at 0x2c5180 picks one: when it is 0 the tick
// clock's fake answers, and when it is not, the pinned counter is scaled by the two constants
// written in SetUp.
class ClockTest : public LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        GuestTimestampOverride = PinnedCounter;
        WriteDouble(0x22fdb8, kK);
        WriteFloat(0x296428, kS);
        // The fake leaves its double on the floating-point stack, where the caller expects it, and
        // removes only its return address. The stack pointer is noted on entry, before that
        // removal, because the tail-call test compares it.
        Fake(0x4b100, [this](GuestContext* c) {
            tick_esp = c->esp;
            guest::FpuPush(c, 8675.309);
            c->esp += 4;
        });
    }
    // The override is a global and not part of the fixture, so it has to be cleared or it would
    // reach into tests that run later.
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        LinkerTest::TearDown();
    }
    // The result is popped as well as returned. One test calls this more than two thousand times,
    // and values left behind would pile up on the floating-point stack.
    double Seconds() {
        CallCdecl(0x27420);
        return guest::FpuPop(&ctx);
    }
    // K is the image's 2^32; a slightly different value here shows that it is read.
    static constexpr double kK = 4294967296.0 * (1.0 + 1.0 / 1024);
    static constexpr float kS = 1.3636364e-9f;
    uint32_t tick_esp = 0;
};

TEST_F(ClockTest, WithoutCalibrationTheTickClockAnswersInPlace) {
    WriteGuestU32(0x2c5180, 0);
    EXPECT_EQ(Seconds(), 8675.309);
    uint32_t in_time_seconds = tick_esp;
    CallCdecl(0x4b100);
    guest::FpuPop(&ctx);
    // Had the routine called the tick clock, a second return address would lie on the stack and
    // esp would be 4 lower than in the direct call. Equal values show that it jumps.
    EXPECT_EQ(in_time_seconds, tick_esp);  // the tick clock sees time_seconds' own return address
}

TEST_F(ClockTest, CounterTimesSecondsPerCycleAsTheFormulaSays) {
    WriteGuestU32(0x2c5180, 0x40);
    std::mt19937_64 rng(45);
    // Each half of the counter is loaded as a signed integer, and K is added where the half came
    // out negative. With the altered K a low half of 0x80000000 gives -2147483648 + 4299161600 =
    // 2151677952 instead of 2147483648, so a routine with 2^32 built in would not match.
    auto formula = [](uint64_t counter, double k, float s) {
        int32_t hi = static_cast<int32_t>(counter >> 32), lo = static_cast<int32_t>(counter);
        double f = static_cast<double>(hi);
        if (hi < 0) f += k;
        f *= k;
        double g = static_cast<double>(lo);
        if (lo < 0) g += k;
        return (f + g) * static_cast<double>(s);
    };
    // The fixed values cover a sign bit in the low half only, in the high half only and in both,
    // as well as zero and one. The random ones are shifted right by 0 to 39 bits, so that counters
    // without a high half come up too; the fixed seed repeats the same sequence on each run.
    std::vector<uint64_t> counters = {0x0000000080000000ull, 0x800000007FFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0, 1};
    for (int i = 0; i < 2000; ++i) counters.push_back(rng() >> (rng() % 40));
    for (uint64_t c : counters) {
        pinned_counter = c;
        const double r = Seconds(), expected = formula(c, kK, kS);
        // The results are compared as eight raw bytes, because the order of operations and the
        // rounding have to agree to the last bit.
        EXPECT_EQ(std::memcmp(&r, &expected, 8), 0) << std::hex << c;
    }
    // The image's true K and S = 1.0: the raw count, low word's bit 31 counted as 2^31.
    WriteDouble(0x22fdb8, 4294967296.0);
    WriteFloat(0x296428, 1.0f);
    pinned_counter = 0x0000000080000000ull;
    EXPECT_EQ(Seconds(), 2147483648.0);
    // At this size a double moves in steps of 2048, so the low 2 cannot be kept and the cast
    // rounds it away. The routine's sum of the two halves has to round to the same value.
    pinned_counter = 0x8000000100000002ull;
    EXPECT_EQ(Seconds(), static_cast<double>(0x8000000100000002ull));
}

// ---------------------------------------------------------------------------
// Fixed-class casts and finds

class ClassTest : public LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        // These words hold the class records that the tested routines look up, and a zero makes
        // such a routine register its class first. Clearing them gives each test a start with
        // nothing registered.
        for (uint32_t g : {0x3850dcu, 0x2f5a6cu, 0x3850c8u, 0x3850bcu, 0x2fa0b8u, 0x2fa0bcu}) WriteGuestU32(g, 0);
    }
    // Registration and link fakes of a class kept at `global`, creating `record`.
    void FakeClass(uint32_t global, uint32_t registration, uint32_t link, uint32_t record) {
        // The registration fake only returns the record and leaves the global alone, while the
        // link fake finds the record in the global. Together they prove the order: register,
        // store, then link. Should the store come last, the link's expectation fails.
        Fake(registration, [this, record, registration](GuestContext* c) {
            log.push_back(registration);
            EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x229908u);
            c->eax = record;
            c->esp += 4;
        });
        Fake(link, [this, global, link, record](GuestContext* c) {
            log.push_back(link);
            EXPECT_EQ(ReadGuestU32(global), record);
            c->esp += 4;
        });
    }
    // The class above is kept at offset 40, and 0 there ends the chain. The block is 1280 bytes
    // because the link routines also write as far up as offset 1184.
    uint32_t MakeClass(uint32_t super) {
        uint32_t k = AllocData(1280);
        WriteGuestU32(k + 40, super);
        return k;
    }
    // An object's class lies at offset 36, which is the word the cast starts its walk from.
    uint32_t MakeInstance(uint32_t klass) {
        uint32_t o = AllocData(64);
        WriteGuestU32(o + 36, klass);
        return o;
    }
    std::vector<uint32_t> log;
};

TEST_F(ClassTest, CastWalksTheClassChain) {
    // `derived` reaches `package` in one step upwards. `other` has a class above it as well, so
    // the walk really runs to the end of a foreign chain before it answers 0.
    uint32_t package = MakeClass(MakeClass(0)), derived = MakeClass(package), other = MakeClass(MakeClass(0));
    FakeClass(0x3850dc, 0x3ca00, 0x3cac0, package);
    EXPECT_EQ(CallCdecl(0x27fa0, {0}), 0u);
    EXPECT_EQ(ReadGuestU32(0x3850dc), 0u);  // a null object asks for no class
    EXPECT_TRUE(log.empty());
    uint32_t a = MakeInstance(package), b = MakeInstance(derived), c = MakeInstance(other), d = MakeInstance(0);
    EXPECT_EQ(CallCdecl(0x27fa0, {a}), a);
    EXPECT_EQ(log, (std::vector<uint32_t>{0x3ca00, 0x3cac0}));
    EXPECT_EQ(CallCdecl(0x27fa0, {b}), b);
    EXPECT_EQ(CallCdecl(0x27fa0, {c}), 0u);
    EXPECT_EQ(CallCdecl(0x27fa0, {d}), 0u);
    // The first cast of a real object filled the global. The three casts after it find a record
    // there and add nothing to the log.
    EXPECT_EQ(log.size(), 2u);  // registered once
}

TEST_F(ClassTest, FindsAndStaticLoadPassTheirClassFirst) {
    uint32_t package = MakeClass(0), meta = MakeClass(0);
    FakeClass(0x3850dc, 0x3ca00, 0x3cac0, package);
    FakeClass(0x2f5a6c, 0x18ee0, 0x194a0, meta);
    std::vector<std::vector<uint32_t>> finds, loads;
    // The result grows by one with each call, 0xF1D1, 0xF1D2 and so on, so the checks below tie
    // each returned value to the very call that produced it.
    Fake(0x3b760, Cdecl(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
        finds.push_back(a);
        return 0xF1D0u + static_cast<uint32_t>(finds.size());
    }));
    Fake(0x43e40, Cdecl(6, [&](GuestContext*, const std::vector<uint32_t>& a) {
        loads.push_back(a);
        return 0x10AD0u;
    }));
    EXPECT_EQ(CallCdecl(0x28000, {0x111, 0x222, 1}), 0xF1D1u);
    EXPECT_EQ(CallCdecl(0x28040, {0x333, 0x444, 0}), 0xF1D2u);
    EXPECT_EQ(CallCdecl(0x280c0, {0x5, 0x6, 0x7, 0x8, 0x9}), 0x10AD0u);
    // This repeats the call at 0x28040 after its class is known. The log still ends with four
    // entries, one registration and one link for each of the two classes.
    EXPECT_EQ(CallCdecl(0x28040, {0x333, 0x444, 1}), 0xF1D3u);
    EXPECT_EQ(finds[0], (std::vector<uint32_t>{package, 0x111, 0x222, 1}));
    EXPECT_EQ(finds[1], (std::vector<uint32_t>{meta, 0x333, 0x444, 0}));
    EXPECT_EQ(finds[2], (std::vector<uint32_t>{meta, 0x333, 0x444, 1}));
    EXPECT_EQ(loads[0], (std::vector<uint32_t>{meta, 0x5, 0x6, 0x7, 0x8, 0x9}));
    EXPECT_EQ(log, (std::vector<uint32_t>{0x3ca00, 0x3cac0, 0x18ee0, 0x194a0}));
}

// The two links: parent registered first, the three words, and the final step as a tail call.
TEST_F(ClassTest, LinksFillSuperWithinAndClassOf) {
    for (auto [global, link] : {std::pair{0x2fa0b8u, 0x27a10u}, std::pair{0x2fa0bcu, 0x27bb0u}}) {
        // The previous round left its records in these globals. Without clearing them the second
        // link routine would find its classes present, and the order in the log could not be seen.
        WriteGuestU32(0x3850c8, 0);
        WriteGuestU32(0x3850bc, 0);
        WriteGuestU32(0x2f5a6c, 0);
        log.clear();
        uint32_t linker_base = MakeClass(0), root = MakeClass(0), meta = MakeClass(0);
        FakeClass(0x3850c8, 0x3f320, 0x3c4f0, linker_base);
        FakeClass(0x3850bc, 0x39c20, 0x37340, root);
        FakeClass(0x2f5a6c, 0x18ee0, 0x194a0, meta);
        auto [klass, vtable] = MakeObject(1280, 21);
        WriteGuestU32(global, klass);
        uint32_t initialised = 0, init_esp = 0, final_esp = 0;
        // This fake's answer decides whether the final step runs. The noted value is the stack
        // pointer as it will be after this return, so it describes the link routine's own stack
        // level at that point.
        Fake(0x365e0, [&](GuestContext* c) {
            init_esp = c->esp + 4;
            c->eax = initialised;
            c->esp += 4;
        });
        SetSlot(vtable, 20, [&, klass = klass](GuestContext* c) {
            final_esp = c->esp;
            EXPECT_EQ(c->ecx, klass);
            c->esp += 4;
        });
        CallCdecl(link);
        EXPECT_EQ(ReadGuestU32(klass + 40), linker_base);
        EXPECT_EQ(ReadGuestU32(klass + 1184), root);
        EXPECT_EQ(ReadGuestU32(klass + 36), meta);
        EXPECT_EQ(log, (std::vector<uint32_t>{0x3f320, 0x3c4f0, 0x39c20, 0x37340, 0x18ee0, 0x194a0}));
        // While the fake answers 0, slot 20 is not reached, though the three class words are
        // filled already. The second pass answers 1, reaches the slot and registers nothing again.
        EXPECT_EQ(final_esp, 0u);
        initialised = 1;
        CallCdecl(link);
        EXPECT_EQ(final_esp, init_esp);  // a jump: the link's own return address is the final step's
        EXPECT_EQ(log.size(), 6u);
    }
}

// ---------------------------------------------------------------------------
// The host guard

TEST_F(LinkerTest, HostGuardPassesTextsAndNamesEverythingElse) {
    std::vector<uint32_t> named;
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        named.push_back(c->ecx);
        EXPECT_EQ(a[0], 0u);
        return 0xFA11u;
    }));
    uint32_t guard = AllocData(20);
    // The guard's five words: end of chain, handler, the routine's name, the format of the second
    // line, and the object whose full name goes into that line.
    WriteWords(guard, {0xFFFFFFFF, kHostGuardHandler, 0x22fe24, 0x22a69c, 0x0B1EC7});
    uint32_t record = AllocData(32), other_info = AllocData(16);
    // Builds a C++ exception record as the Microsoft runtime raises it, with its code, the flags,
    // three parameters, and the throw info as the last of them. The handler must answer 1 each
    // time, which tells the dispatcher to search on: a guard reports and does not catch.
    auto raise = [&](uint32_t flags, uint32_t throw_info) {
        WriteWords(record, {0xE06D7363, flags, 0, 0, 3, 0x19930520, 0x5000, throw_info});
        history.clear();
        named.clear();
        EXPECT_EQ(CallCdecl(kHostGuardHandler, {record, guard, 0, 0}), 1u);
    };
    raise(1, kTextThrowInfo);
    EXPECT_TRUE(history.empty());
    raise(1, other_info);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], kGuardFormat);
    EXPECT_EQ(history[0].args[1], 0x22fe24u);
    EXPECT_EQ(named, (std::vector<uint32_t>{0x0B1EC7}));
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], 0xFA11u);
    raise(1, 0);  // a rethrow outside any catch
    EXPECT_EQ(history.size(), 2u);
    raise(1 | 2, other_info);  // unwinding
    EXPECT_TRUE(history.empty());
    // Without a format in word 3 only the line with the routine's name is written, and the
    // object's full name is not even asked for.
    WriteGuestU32(guard + 12, 0);
    raise(1, other_info);
    EXPECT_EQ(history.size(), 1u);
    EXPECT_TRUE(named.empty());
}

// The guard with a line of values: its name, then its format with the values its
// argument words give when the exception passes (a word at an address, the name text of
// the name index at an address, an object's full name); a text passes without either.
TEST_F(LinkerTest, HostGuardLineGivesTheValuesOfItsRoutine) {
    // The recorder set here takes four words for a call, as a line may hold a format and three
    // values. The name fake flips the top four bits of its object, so 0x0B1EC7 becomes 0xF00B1EC7
    // and the line shows which object was asked.
    Fake(0x302a0, Recorder(4, &history));
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 0u);
        return c->ecx ^ 0xF0000000;
    }));
    uint32_t names = AllocData(64), entry = AllocData(32), words = AllocData(8);
    WriteGuestU32(0x381030, names);
    WriteGuestU32(names + 4 * 9, entry);
    WriteWords(words, {9, 0x1234});
    uint32_t guard = AllocData(32);
    // Word 4 lists the kinds of the values, one byte each from the lowest up, and the words after
    // it are their arguments. In 0x010302 the 2 takes the name index at `words`, 9, to its text at
    // entry + 12; the 3 gives the full name of 0x0B1EC7; the 1 reads the word at words + 4.
    WriteWords(guard, {0xFFFFFFFF, 0x10fe4, 0x22ad30, 0x22ad18, 0x010302, words, 0x0B1EC7, words + 4});
    uint32_t record = AllocData(32), other_info = AllocData(16);
    auto raise = [&](uint32_t flags, uint32_t throw_info) {
        WriteWords(record, {0xE06D7363, flags, 0, 0, 3, 0x19930520, 0x5000, throw_info});
        history.clear();
        EXPECT_EQ(CallCdecl(0x10fe4, {record, guard, 0, 0}), 1u);
    };
    raise(1, kTextThrowInfo);
    EXPECT_TRUE(history.empty());
    WriteGuestU32(words + 4, 0x5678);   // the routine moved on: the value of this moment
    raise(1, other_info);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], kGuardFormat);
    EXPECT_EQ(history[0].args[1], 0x22ad30u);
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22ad18, entry + 12, 0xF00B1EC7, 0x5678}));
    raise(1 | 2, other_info);   // unwinding
    EXPECT_TRUE(history.empty());
    WriteGuestU32(guard + 16, 0x01);   // one value: the word
    raise(1, other_info);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].args[0], 0x22ad18u);
    EXPECT_EQ(history[1].args[1], 9u);
    // An archive's position: its slot 10 on the archive, asked when the exception passes.
    const auto [archive, archive_vtable] = MakeObject(16, 12);
    const uint32_t archive_object = archive;  // a named copy: clang 14 cannot capture a structured binding
    uint32_t position = 0x3C01;
    SetSlot(archive_vtable, 10, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                EXPECT_EQ(c->ecx, archive_object);
                return position;
            }));
    // The kinds are 1, the word at words + 4, and 4, the position of the archive. The position
    // changes after this write, so the 0x3C02 in the line proves that the archive was asked when
    // the exception passed.
    WriteWords(guard + 16, {0x0401, words + 4, archive});
    position = 0x3C02;
    raise(1, other_info);
    ExpectLines(history, {{kGuardFormat, 0x22ad30}, {0x22ad18, 0x5678, 0x3C02}});
    // A counted wide string's text: its data while it holds characters, else the empty
    // text, also when stale data is left behind.
    const uint32_t string = AllocData(12);
    WriteGuestU32(guard + 16, 0x06);
    WriteGuestU32(guard + 20, string);
    for (auto [data, count, shown] : {std::tuple{0x5A710u, 6u, 0x5A710u}, {0u, 0u, 0x2298a8u}, {0x5A710u, 0u, 0x2298a8u}}) {
        WriteWords(string, {data, count, count});
        raise(1, other_info);
        ExpectLines(history, {{kGuardFormat, 0x22ad30}, {0x22ad18, shown}});
    }
    // A byte field: the byte at the address, zero-extended, its neighbours not read in;
    // the value of the moment the exception passes.
    const uint32_t record_bytes = AllocData(8);
    // Guest words are little-endian: 0xA1B2C3D4 lies in memory as D4 C3 B2 A1, and the byte at
    // offset 1 is C3. A read of a whole word from there would bring in B2, A1 and the first byte
    // of the next word.
    WriteWords(record_bytes, {0xA1B2C3D4, 0x5E6F7081});
    WriteWords(guard + 16, {0x08, record_bytes + 1});
    raise(1, other_info);
    ExpectLines(history, {{kGuardFormat, 0x22ad30}, {0x22ad18, 0xC3}});
    WriteWords(record_bytes, {0xA1B2F7D4});
    raise(1, other_info);
    ExpectLines(history, {{kGuardFormat, 0x22ad30}, {0x22ad18, 0xF7}});
}

// The wide form: six values in two groups, laid out by its enter as the handler reads
// them, and taken from the last to the first (an archive's size before its position).
TEST_F(LinkerTest, HostGuardWideLineGivesSixValuesFromTheLast) {
    Fake(0x302a0, Recorder(7, &history));
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0xF0000000; }));
    uint32_t names = AllocData(64), entry = AllocData(32), words = AllocData(8);
    WriteGuestU32(0x381030, names);
    WriteGuestU32(names + 4 * 9, entry);
    WriteWords(words, {9, 0x1234});
    auto [archive, archive_vtable] = MakeObject(16, 12);
    std::vector<uint32_t> asked;
    SetSlot(archive_vtable, 10, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                asked.push_back(10);
                return 0x9051u;
            }));
    SetSlot(archive_vtable, 11, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                asked.push_back(11);
                return 0x5123u;
            }));
    // The enter helper is called from the host and not from a guest routine, so a call frame has
    // to be laid out for it to build the registration on.
    PrepareCall({});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::HostGuardWideLineEnter(&ctx, 0x22ad30, 0x22ad18, {guest::kLineFullNameOf, 0x0B1EC7},
                                  {guest::kLineArchivePositionOf, archive}, {guest::kLineWordAt, words + 4},
                                  {guest::kLineArchiveSizeOf, archive}, {guest::kLineNameTextAt, words});
    const uint32_t guard = ctx.esp;
    EXPECT_EQ(ReadGuestU32(kpcr), guard);
    // The words are read before the leave, since the stack space is free for reuse afterwards. The
    // first kinds word, 0x01010403, holds the kinds 3, 4 and 1, and its top byte says that a
    // second group follows. The second, 0x000205, holds 5 and 2, with the unused third argument
    // set to 0.
    const std::vector<uint32_t> registration = ReadWords(guard, 12);
    EXPECT_EQ(registration, (std::vector<uint32_t>{head, 0x10fe4, 0x22ad30, 0x22ad18, 0x01010403, 0x0B1EC7, archive,
                                                   words + 4, 0x000205, archive, words, 0}));
    guest::HostGuardWideLineLeave(&ctx);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // Twelve words make 48 bytes, and leaving has to give back exactly these and link the earlier
    // head in again.
    EXPECT_EQ(ctx.esp, guard + 48);
    // The handler on a copy of the registration.
    uint32_t copy = AllocData(48);
    for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(copy + 4 * k, registration[k]);
    uint32_t record = AllocData(32), other_info = AllocData(16);
    WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0x5000, other_info});
    EXPECT_EQ(CallCdecl(0x10fe4, {record, copy, 0, 0}), 1u);
    // The values stand in the line in the order they were given, although they are fetched from
    // the last to the first. That is why the size, slot 11, is asked before the position, slot 10.
    ExpectLines(history, {{0x229994, 0x22ad30}, {0x22ad18, 0xF00B1EC7, 0x9051, 0x1234, 0x5123, entry + 12}});
    EXPECT_EQ(asked, (std::vector<uint32_t>{11, 10}));
    // Three values in the first group end the line when it does not say more follow.
    WriteGuestU32(copy + 16, 0x010403);
    history.clear();
    asked.clear();
    EXPECT_EQ(CallCdecl(0x10fe4, {record, copy, 0, 0}), 1u);
    ExpectLines(history, {{0x229994, 0x22ad30}, {0x22ad18, 0xF00B1EC7, 0x9051, 0x1234}});
    EXPECT_EQ(asked, (std::vector<uint32_t>{10}));  // the second group's size is not asked
}

// ---------------------------------------------------------------------------
// Forwarders

class ForwardTest : public LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        std::tie(inner, inner_vtable) = MakeObject(64, 16);
        // Each fake has to remove as many arguments as the real slot takes: two for slot 1, one
        // for slot 13, none for 10 and 11. The slot number is part of the result, so the value a
        // forwarder returns tells which slot it reached.
        for (uint32_t slot : {1u, 10u, 11u, 13u}) {
            uint32_t args = slot == 1 ? 2 : slot == 13 ? 1 : 0;
            SetSlot(inner_vtable, slot, Stdcall(args, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                // The registration is copied during the call, because a guarded forwarder takes it
                // off the chain before it returns.
                calls.push_back({slot, c->ecx, a, GuardAtHead()});
                return 0xEA000000u + slot;
            }));
        }
    }
    struct InnerCall {
        uint32_t slot, self;
        std::vector<uint32_t> args, guard;
    };
    uint32_t inner = 0, inner_vtable = 0;
    std::vector<InnerCall> calls;
};

TEST_F(ForwardTest, GuardedForwardersReachTheReaderUnderTheirName) {
    // `inner_at` counts from the start of the linker, but the routines are called with linker +
    // 164. The wrapped archive thus lies 1256 - 164 = 1092 or 212 - 164 = 48 bytes past the
    // pointer they are given.
    struct Row {
        uint32_t entry, inner_at, slot, name;
        std::vector<uint32_t> args;
    } rows[] = {
        {0x27760, 1256, 13, 0x22fe24, {0x1234}},     {0x277e0, 1256, 10, 0x22fe48, {}},
        {0x27860, 1256, 11, 0x22fe6c, {}},           {0x278e0, 1256, 1, 0x22fe9c, {0xB0F, 0}},
        {0x27da0, 212, 13, 0x22ff98, {0x77}},        {0x27e20, 212, 10, 0x22ffc4, {}},
        {0x27ea0, 212, 11, 0x22fff0, {}},            {0x27f20, 212, 1, 0x230028, {0xB0F, 9}},
    };
    for (const Row& r : rows) {
        uint32_t linker = AllocData(1260);
        WriteGuestU32(linker + r.inner_at, inner);
        calls.clear();
        uint32_t eax = r.args.empty()       ? CallThiscall(r.entry, linker + 164)
                       : r.args.size() == 1 ? CallThiscall(r.entry, linker + 164, {r.args[0]})
                                            : CallThiscall(r.entry, linker + 164, {r.args[0], r.args[1]});
        EXPECT_EQ(eax, 0xEA000000u + r.slot) << std::hex << r.entry;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, r.slot);
        EXPECT_EQ(calls[0].self, inner);
        EXPECT_EQ(calls[0].args, r.args);
        EXPECT_EQ(calls[0].guard[1], kHostGuardHandler);
        EXPECT_EQ(calls[0].guard[2], r.name);
    }
}

TEST_F(ForwardTest, WriterForwardersJumpWithoutAFrame) {
    uint32_t linker = AllocData(240);
    WriteGuestU32(linker + 212, inner);
    // Slot 13 answers 0xEA00000D. The chain that the inner call sees is empty, so these two
    // routines add no registration of their own.
    EXPECT_EQ(CallThiscall(0x279f0, linker + 164, {0x99}), 0xEA00000Du);
    EXPECT_EQ(CallThiscall(0x27a00, linker + 164, {0xB0F, 0}), 0xEA000001u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0x99}));
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{0xB0F, 0}));
    EXPECT_EQ(calls[1].guard[0], 0xFFFFFFFFu);  // the chain head is the fixture's end
}

TEST_F(ForwardTest, DataReturnPointClosesTheGuardAndDropsTheArguments) {
    // Enters 0x27f20 in its middle, at the point where the inner call comes back: arguments on the
    // stack, the guard open, the inner result in eax. From there the routine has to unlink the
    // guard and leave eax untouched.
    PrepareCall({0xB0F, 9});
    uint32_t head = ReadGuestU32(kpcr);
    guest::HostGuardEnter(&ctx, 0x230028);
    ctx.eax = 0xE0E0;
    LookupGuestFunction(0x27f58)(&ctx);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ctx.eax, 0xE0E0u);
}

TEST_F(LinkerTest, PairConstructStoresBothWords) {
    uint32_t pair = AllocData(8);
    EXPECT_EQ(CallThiscall(0x27740, pair, {0xA1, 0xB2}), pair);
    EXPECT_EQ(ReadWords(pair, 2), (std::vector<uint32_t>{0xA1, 0xB2}));
}

// ---------------------------------------------------------------------------
// Destroy steps

TEST_F(LinkerTest, DestroyStepsDeleteTheOwnedArchiveThenTheObject) {
    std::vector<std::string> order;
    Fake(0x3b650, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        order.push_back("destroy " + std::to_string(c->ecx));
        return 0u;
    }));
    // The four entry points are expected to do the same steps. The archive at offset 212 is
    // deleted through its slot 0 with the argument 1, and only then does the shared destroy
    // routine run on the linker.
    for (uint32_t entry : {0x27960u, 0x27957u, 0x27b20u, 0x27b19u}) {
        auto [archive, vtable] = MakeObject(48, 1);
        SetSlot(vtable, 0, Stdcall(1, [&, archive = archive](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, archive);
            order.push_back("archive " + std::to_string(a[0]));
            return 0u;
        }));
        uint32_t linker = AllocData(240);
        WriteGuestU32(linker + 212, archive);
        order.clear();
        CallThiscall(entry, linker);
        EXPECT_EQ(order, (std::vector<std::string>{"archive 1", "destroy " + std::to_string(linker)}));
        // The field must be cleared, as the second call on the same linker shows: it finds no
        // archive to delete and runs only the shared destroy step.
        EXPECT_EQ(ReadGuestU32(linker + 212), 0u);
        order.clear();
        CallThiscall(entry, linker);  // nothing left to delete
        EXPECT_EQ(order, (std::vector<std::string>{"destroy " + std::to_string(linker)}));
    }
}

TEST_F(LinkerTest, LoggedDestroyWritesTheRootAndTheTimeFirst) {
    std::vector<std::string> order;
    // A zero here sends the time request to the tick clock, whose fake below gives 250.0. The
    // routine multiplies that by the factor at 0x22ff90 before it logs it.
    WriteGuestU32(0x2c5180, 0);
    Fake(0x4b100, [&](GuestContext* c) {
        order.push_back("time");
        guest::FpuPush(c, 250.0);
        c->esp += 4;
    });
    WriteDouble(0x22ff90, 1000.0 / 3);
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        order.push_back("name " + std::to_string(c->ecx));
        return 0x7E47u;
    }));
    Fake(0x3b650, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
        order.push_back("destroy");
        return 0u;
    }));
    std::vector<uint32_t> line, guard;
    // Five words reach the log: the output device, the format, the double as two words, and the
    // root's name text. The guard is read inside this fake because it is gone once the routine
    // returns.
    Fake(0x2f910, Cdecl(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
        order.push_back("log");
        line = a;
        guard = GuardAtHead();
        return 0u;
    }));
    WriteGuestU32(0x296190, 0xDE71CE);
    uint32_t linker = AllocData(240);
    WriteGuestU32(linker + 40, 0);  // no root: the name routine's text for no object
    WriteGuestU32(linker + 212, 0);  // no archive of its own
    CallThiscall(0x27cc0, linker);
    EXPECT_EQ(order, (std::vector<std::string>{"name 0", "time", "log", "destroy"}));
    double t = 250.0 * (1000.0 / 3), logged;
    // The double was pushed as two words with the low half first, so it is put together again
    // before it is compared.
    uint64_t bits = line[2] | static_cast<uint64_t>(line[3]) << 32;
    std::memcpy(&logged, &bits, 8);
    EXPECT_EQ(logged, t);
    EXPECT_EQ(line[0], 0xDE71CEu);
    EXPECT_EQ(line[1], 0x22ff60u);
    EXPECT_EQ(line[4], 0x7E47u);
    // Its guard adds a second line with the linker's own full name.
    EXPECT_EQ(std::vector<uint32_t>(guard.begin() + 1, guard.end()),
              (std::vector<uint32_t>{kHostGuardHandler, 0x22ff2c, 0x22a69c, linker}));
}

// ---------------------------------------------------------------------------
// Package file records through a memory archive

// A little-endian byte writer for the tables of the file layout.

class FormatTest : public LinkerTest {
protected:
    // An archive kept in host memory, so that record routines can be run on exact bytes. Of its
    // words the tests use the version at offset 4, the loading and saving flags at 16 and 20, and
    // the error word at 44. Slot 1 moves raw bytes, 7 a name, 10 gives the position and 13 sets
    // it.
    void SetUp() override {
        LinkerTest::SetUp();
        auto [object, vtable] = MakeObject(48, 16);
        archive = object;
        WriteWords(archive + 4, {83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0});
        SetSlot(vtable, 1, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Move(a[0], a[1]);
            return c->eax;
        }));
        // A name passes as a compact index. The address of each field is noted, so that a test can
        // check which fields went through the name slot, and the archive is returned because
        // callers chain the next operation on the result.
        SetSlot(vtable, 7, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            names.push_back(a[0]);
            Compact(a[0]);
            return c->ecx;
        }));
        SetSlot(vtable, 10, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            return static_cast<uint32_t>(pos);
        }));
        SetSlot(vtable, 13, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            seeks.push_back(a[0]);
            pos = a[0];
            return c->eax;
        }));
        Fake(0x37fc0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Compact(a[1]);
            return a[0];
        }));
        Fake(0x18000, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // dyn_array_assign_8: this becomes a copy of the source.
            // The allocation is a call of the guest's own, on its stack: a call from the test
            // would set up a fresh stack over the caller's frame and the source in it.
            const uint32_t self = c->ecx;
            // An empty source gets no block, only a null data address with count and max 0.
            uint32_t n = ReadGuestU32(a[0] + 4), data = 0;
            if (n) {
                const uint32_t allocator = ReadGuestU32(kAllocator);
                guest::CallThiscall(c, 0xFE00FFF4, VirtualTargetOf(allocator, 0), allocator, 8 * n, 0u);
                data = c->eax;
            }
            for (uint32_t i = 0; i < 8 * n; ++i) WriteGuestU8(data + i, ReadGuestU8(ReadGuestU32(a[0]) + i));
            WriteWords(self, {data, n, n});
            return self;
        }));
    }
    uint32_t CallAllocator(uint32_t size) {
        // A guest call overwrites registers and the stack pointer. Saving the context and putting
        // it back makes this allocation invisible to the surrounding test.
        GuestContext saved = ctx;
        uint32_t block = CallThiscall(VirtualTargetOf(ReadGuestU32(kAllocator), 0), ReadGuestU32(kAllocator), {size, 0});
        ctx = saved;
        return block;
    }
    // Starts a read from the first byte and switches the archive to loading. The error word at
    // offset 44 is left as it was, so a test that depends on it clears it itself.
    void Load(const Bytes& file) {
        stream = file.b;
        pos = 0;
        WriteGuestU32(archive + 16, 1);
        WriteGuestU32(archive + 20, 0);
    }
    void Save() {
        stream.clear();
        pos = 0;
        WriteGuestU32(archive + 16, 0);
        WriteGuestU32(archive + 20, 1);
    }
    bool Loading() { return ReadGuestU32(archive + 16) != 0; }
    // One routine serves both directions, as the archive's own operation does. Reading past the
    // end gives zeros, sets the error word and still moves the position; writing past the end
    // lengthens the stream.
    void Move(uint32_t data, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i, ++pos) {
            if (Loading()) {
                if (pos >= stream.size()) WriteGuestU32(archive + 44, 1);  // read past the end
                WriteGuestU8(data + i, pos < stream.size() ? stream[pos] : 0);
            } else {
                if (pos >= stream.size()) stream.resize(pos + 1);
                stream[pos] = ReadGuestU8(data + i);
            }
        }
    }
    void Compact(uint32_t field) {
        if (!Loading()) {
            Bytes out;
            out.compact(static_cast<int32_t>(ReadGuestU32(field)));
            for (uint8_t byte : out.b) {
                // Move takes its source from guest memory, so each encoded byte goes through a
                // guest word before it is written.
                uint32_t scratch = AllocData(4);
                WriteGuestU8(scratch, byte);
                Move(scratch, 1);
            }
            return;
        }
        auto next = [this] { return pos < stream.size() ? stream[pos++] : (pos++, 0); };
        uint8_t first = next();
        // The low six bits come first and seven more follow with each further byte. For 300 the
        // bytes are 6C 04: 0x2C is 44, bit 6 announces another byte, and 4 << 6 adds 256. The sign
        // is kept apart in bit 7 of the first byte and applied at the end, so -5 is the single
        // byte 85.
        uint32_t v = first & 0x3F;
        if (first & 0x40) {
            int shift = 6;
            for (uint8_t more = 0x80; (more & 0x80) && shift < 35; shift += 7) {
                more = next();
                v |= static_cast<uint32_t>(more & 0x7F) << shift;
            }
        }
        WriteGuestU32(field, (first & 0x80) ? 0u - v : v);
    }
    // Fills the 64 bytes with recognisable values: nine header words, the identifier at offset 36,
    // and the generations array at 52 as data, count and max. A field that the routine leaves
    // alone is then told from one it has read.
    uint32_t Summary(uint32_t generations_data = 0, uint32_t count = 0, uint32_t max = 0) {
        uint32_t s = AllocData(64);
        for (uint32_t k = 0; k < 9; ++k) WriteGuestU32(s + 4 * k, 0x5A5A0000 + k);
        WriteWords(s + 36, {0x1D000001, 0x1D000002, 0x1D000003, 0x1D000004, generations_data, count, max});
        return s;
    }

    uint32_t archive = 0;
    std::vector<uint8_t> stream;
    size_t pos = 0;
    std::vector<uint32_t> names, seeks;
};

// The nine words that open a package file. The name count is the fourth and the export count the
// sixth. The upper half of the version word is not zero, so a reader that compared the whole word
// would take a version 67 file for a newer one.
Bytes SummaryHead(uint32_t version, uint32_t names, uint32_t exports) {
    Bytes f;
    f.u32(0x9E2A83C1).u32(version | 0x00B70000).u32(0x0F1A65).u32(names).u32(0x1111).u32(exports).u32(0x2222)
        .u32(0x0C).u32(0x3333);
    return f;
}

TEST_F(FormatTest, OldSummaryReadsTheIdentifierHistory) {
    for (uint32_t history : {0u, 3u}) {
        // Version 67 takes the older layout: after the 36 header bytes come a history count and
        // its offset, which ends at 44. The identifiers at 100 are read in turn, each over the one
        // before, so the third remains, and the reader then seeks back to 44. With a count of 0 it
        // seeks only to 44 and keeps the identifier already in the record.
        Bytes f = SummaryHead(67, 0x41, 0x17);
        f.u32(history).u32(100).at(100);
        for (uint32_t i = 0; i < 3; ++i) f.u32(0xAA00 + i).u32(0xBB00 + i).u32(0xCC00 + i).u32(0xDD00 + i);
        Load(f);
        uint32_t s = Summary();
        EXPECT_EQ(CallCdecl(0x2acf0, {archive, s}), archive);
        EXPECT_EQ(ReadWords(s, 9), (std::vector<uint32_t>{0x9E2A83C1, 67 | 0x00B70000, 0x0F1A65, 0x41, 0x1111, 0x17,
                                                         0x2222, 0x0C, 0x3333}));
        EXPECT_EQ(pos, 44u);  // right after the history offset
        if (history == 0) {
            EXPECT_EQ(ReadWords(s + 36, 4), (std::vector<uint32_t>{0x1D000001, 0x1D000002, 0x1D000003, 0x1D000004}));
            EXPECT_EQ(seeks, (std::vector<uint32_t>{44}));
        } else {
            EXPECT_EQ(ReadWords(s + 36, 4), (std::vector<uint32_t>{0xAA02, 0xBB02, 0xCC02, 0xDD02}));
            EXPECT_EQ(seeks, (std::vector<uint32_t>{100, 44}));
        }
        // This layout stores no generations, so the reader makes one entry out of the header's own
        // counts, exports first and then names.
        auto g = ReadWords(s + 52, 3);
        EXPECT_EQ(g[1], 1u);
        EXPECT_EQ(ReadWords(g[0], 2), (std::vector<uint32_t>{0x17, 0x41}));
        seeks.clear();
    }
}

TEST_F(FormatTest, NewSummaryRoundTripsWithItsGenerations) {
    for (uint32_t count : {0u, 2u}) {
        // From version 68 on the identifier stands right behind the header, followed by the
        // generation count and its pairs.
        Bytes f = SummaryHead(68, 0x41, 0x17);
        f.u32(0x1D10).u32(0x1D20).u32(0x1D30).u32(0x1D40).u32(count);
        for (uint32_t i = 0; i < count; ++i) f.u32(0xE000 + i).u32(0xA000 + i);
        Load(f);
        // The record starts out with five generations of its own, which the load has to replace,
        // also when the file holds none.
        uint32_t old_data = CallAllocator(8 * 5);
        uint32_t s = Summary(old_data, 5, 5);
        CallCdecl(0x2acf0, {archive, s});
        EXPECT_EQ(pos, f.b.size());
        EXPECT_EQ(ReadWords(s + 36, 4), (std::vector<uint32_t>{0x1D10, 0x1D20, 0x1D30, 0x1D40}));
        auto g = ReadWords(s + 52, 3);
        EXPECT_EQ(g[1], count);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(ReadWords(g[0] + 8 * i, 2), (std::vector<uint32_t>{0xE000 + i, 0xA000 + i}));
        // Writing the loaded record again must give the same bytes, which checks the saving side
        // against the same file.
        Save();
        CallCdecl(0x2acf0, {archive, s});
        EXPECT_EQ(stream, f.b);
    }
}

TEST_F(FormatTest, DamagedCountsReadNothingMore) {
    // A generation count that is negative or too large for its storage gives no entries.
    for (uint32_t count : {0xFFFFFFFFu, 0x20000001u}) {
        Load(SummaryHead(68, 1, 1).u32(1).u32(2).u32(3).u32(4).u32(count).u32(0x77).u32(0x88));
        uint32_t s = Summary();
        CallCdecl(0x2acf0, {archive, s});
        EXPECT_EQ(ReadGuestU32(s + 56), 0u);
        EXPECT_EQ(pos, 9 * 4 + 20u);
    }
    // An identifier history stops at the archive's first error: here the second
    // identifier runs past the end, and the third is not asked for.
    Bytes f = SummaryHead(60, 1, 1);
    // The file ends at byte 60, after one identifier of four words. The second attempt reads zeros
    // and sets the error word, and the loop must stop there although the count asks for 0x7FFFFFFF
    // rounds. The two seeks are the one to the history and the one back.
    f.u32(0x7FFFFFFF).u32(44).u32(0xAB).u32(0xCD).u32(0xEF).u32(0x12);
    Load(f);
    WriteGuestU32(archive + 44, 0);
    uint32_t s = Summary();
    size_t seen_seeks = seeks.size();
    CallCdecl(0x2acf0, {archive, s});
    EXPECT_EQ(ReadGuestU32(archive + 44), 1u);
    EXPECT_EQ(ReadWords(s + 36, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(seeks.size() - seen_seeks, 2u);
    EXPECT_EQ(pos, 44u);
}

TEST_F(FormatTest, ExportRecordCarriesItsOffsetOnlyWithASize) {
    // The offset is present whenever the size is not 0, so -5 carries one just as 300 does. With a
    // size of 0 the record keeps the offset it had before, here 0x0FF5E7.
    for (int32_t size : {0, 300, -5}) {
        Bytes f;
        f.compact(-3).compact(70).u32(0xFFFFFFFE).compact(12).u32(0x00070005).compact(size);
        if (size != 0) f.compact(0x12345);
        // This word belongs to whatever follows the record. The position must stop in front of it,
        // and it is cut off again before the saved bytes are compared.
        f.u32(0xEEEEEEEE);  // the next record
        Load(f);
        uint32_t r = AllocData(36);
        WriteWords(r, {9, 9, 9, 9, 9, 9, 0x0FF5E7, 0x0B1EC7, 0x4E47});
        CallCdecl(0x27480, {archive, r});
        EXPECT_EQ(pos, f.b.size() - 4) << size;
        EXPECT_EQ(ReadWords(r, 9),
                  (std::vector<uint32_t>{0xFFFFFFFD, 70, 0xFFFFFFFE, 12, 0x00070005, static_cast<uint32_t>(size),
                                         size != 0 ? 0x12345u : 0x0FF5E7u, 0x0B1EC7, 0x4E47}));
        Save();
        CallCdecl(0x27480, {archive, r});
        f.b.resize(f.b.size() - 4);
        EXPECT_EQ(stream, f.b);
    }
}

TEST_F(FormatTest, ImportRecordLoadsWithNoObjectYet) {
    // The class name goes through the archive that the first name operation returns.
    auto [proxy, proxy_vtable] = MakeObject(48, 8);
    WriteWords(proxy + 4, {83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0});
    SetSlot(proxy_vtable, 7, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        names.push_back(0xB0000000 | a[0]);
        Compact(a[0]);
        return c->ecx;
    }));
    SetSlot(ReadGuestU32(archive), 7, Stdcall(1, [this, proxy = proxy](GuestContext*, const std::vector<uint32_t>& a) {
        names.push_back(a[0]);
        Compact(a[0]);
        return proxy;
    }));
    Bytes f;
    f.compact(3).compact(4).u32(0xFFFFFFFA).compact(5);
    Load(f);
    uint32_t r = AllocData(28);
    WriteWords(r, {9, 9, 9, 9, 0x0B1EC7, 0x5041CE, 7});
    CallCdecl(0x27550, {archive, r});
    // Loading sets the object to 0 and the last word to -1, as neither is in the file. The word at
    // offset 20 is not written at all, so its old value stays.
    EXPECT_EQ(ReadWords(r, 7), (std::vector<uint32_t>{3, 4, 0xFFFFFFFA, 5, 0, 0x5041CE, 0xFFFFFFFF}));
    EXPECT_EQ(names, (std::vector<uint32_t>{r, 0xB0000000 | (r + 4), r + 12}));
    Save();
    WriteGuestU32(r + 16, 0x0B1EC7);  // writing leaves the memory-only fields alone
    WriteGuestU32(r + 24, 7);
    CallCdecl(0x27550, {archive, r});
    EXPECT_EQ(stream, f.b);
    EXPECT_EQ(ReadWords(r + 16, 3), (std::vector<uint32_t>{0x0B1EC7, 0x5041CE, 7}));
    // This record is just two raw words: of the four in the stream only the first two may be
    // taken.
    Load(Bytes{}.u32(0x22).u32(0).u32(0x44).u32(0x55));
    uint32_t g = AllocData(8);
    CallCdecl(0x27610, {archive, g});
    EXPECT_EQ(ReadWords(g, 2), (std::vector<uint32_t>{0x22, 0}));
}

TEST_F(FormatTest, RecordInitialisersFillFromTheObject) {
    uint32_t outer = AllocData(40), klass = AllocData(40), object = AllocData(40);
    WriteGuestU32(outer + 32, 0x0A7E);
    WriteGuestU32(klass + 24, outer);
    WriteGuestU32(klass + 32, 0xC1A5);
    // From offset 28 the object holds an index, its name and its class. The import record takes
    // the object's name from offset 32, the class's name from the class, and the name of the
    // object that the class lies in through offset 24 of the class.
    WriteWords(object + 28, {0xFFFFFFFF, 0x0B7E, klass});
    WriteGuestU32(0x385060, 41);
    uint32_t import = AllocData(28);
    WriteWords(import, {9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(CallThiscall(0x27700, import, {object}), import);
    EXPECT_EQ(ReadWords(import, 7), (std::vector<uint32_t>{0x0A7E, 0xC1A5, 0, 0x0B7E, object, 0, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(0x385060), 42u);
    uint32_t exp = AllocData(36);
    WriteWords(exp, {9, 9, 9, 9, 9, 9, 9, 9, 0x4A54});
    EXPECT_EQ(CallThiscall(0x276a0, exp, {object}), exp);
    EXPECT_EQ(ReadWords(exp, 9), (std::vector<uint32_t>{0, 0, 0, 0x0B7E, 0x67F0025, 0, 0, object, 0x4A54}));
    // A null object is allowed here: the first eight words become 0, and the ninth is left alone
    // as before.
    EXPECT_EQ(CallThiscall(0x276a0, exp, {0}), exp);
    EXPECT_EQ(ReadWords(exp, 9), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x4A54}));
}

// The name table's entries in the file's two text forms, through the name-entry
// serialiser, with the archive at the package's version.
TEST_F(FormatTest, NameEntriesInBothTextForms) {
    // Below version 64 a name is an 8-bit text up to its zero. From 64 on a compact length stands
    // in front, with the terminator counted in, so "Engine" has 7. A negative length means 16-bit
    // characters: -4 stands for three of them and the terminator.
    struct Row {
        uint32_t version;
        Bytes file;
        std::u16string text;
    };
    std::string long_name(100, 'q');
    std::u16string wide = u"\u0100bc";
    Bytes wide_file;
    wide_file.compact(-4);
    // Adds the terminator and writes each 16-bit unit with its low byte first, as the file holds
    // it.
    for (char16_t c : wide + u'\0') wide_file.b.push_back(static_cast<uint8_t>(c)), wide_file.b.push_back(c >> 8);
    Row rows[] = {
        {63, Bytes{}.text8("Engine"), u"Engine"},
        {64, Bytes{}.compact(7).text8("Engine"), u"Engine"},
        {64, wide_file, wide},
        {64, Bytes{}.compact(101).text8(long_name), std::u16string(63, u'q')},
        {63, Bytes{}.text8(long_name), std::u16string(63, u'q')},
    };
    for (Row& r : rows) {
        r.file.u32(0x00070010);
        Load(r.file);
        WriteGuestU32(archive + 4, r.version);
        // The record has 12 bytes in front of room for 64 characters, so a name keeps at most 63
        // and its terminator. The 100-character rows must be cut to that, yet consume their whole
        // text in the file, or the flags word behind it would be read from the wrong place.
        uint32_t entry = AllocData(12 + 128 + 16);
        WriteGuestU32(entry + 12 + 128, 0x5AFE5AFE);  // the word behind the record
        CallCdecl(0x35ac0, {archive, entry});
        EXPECT_EQ(pos, r.file.b.size());
        EXPECT_EQ(ReadWideText(entry + 12), r.text);
        EXPECT_EQ(ReadGuestU32(entry + 4), 0x00070010u);
        EXPECT_EQ(ReadGuestU32(entry + 12 + 128), 0x5AFE5AFEu);
    }
}

// ---------------------------------------------------------------------------
// The linker base record

class LinkerBaseTest : public LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        // The base constructor's fake writes a vtable address of its own. The linker's constructor
        // must then put 0x230850 over it, and that holds only if it does so after the base call.
        Fake(0x36b00, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            log.push_back("base");
            WriteGuestU32(c->ecx, 0x233088);
            return c->ecx;
        }));
        // Counted strings: count = max = length + 1 (0 for an empty text).
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            log.push_back("name");
            name_frame = GuardAtHead();
            std::u16string t = ReadWideText(a[0]);
            uint32_t n = t.empty() ? 0 : static_cast<uint32_t>(t.size() + 1);
            // The text lies in plain data memory and not on the fake heap, so heap_blocks holds
            // only the linker and the tables that a test allocates on purpose.
            uint32_t data = n ? AllocData(2 * n) : 0;
            if (n) WriteWideText(data, t);
            WriteWords(c->ecx, {data, n, n});
            return c->ecx;
        }));
        // The four fakes log the order of destruction. The routine for the name table would also
        // clear its three words, so the fake does that in its place.
        for (auto [address, what] : {std::pair{0x36cb0u, "conditional destroy"}, std::pair{0x12000u, "name gone"},
                                     std::pair{0x18080u, "names gone"}, std::pair{0x39020u, "base gone"}}) {
            Fake(address, Stdcall(0, [this, what = std::string(what)](GuestContext* c, const std::vector<uint32_t>&) {
                log.push_back(what);
                if (what == "names gone") WriteWords(c->ecx, {0, 0, 0});
                return c->eax;
            }));
        }
        for (uint32_t w : {0x2c512cu, 0x2c5130u, 0x2c5134u}) WriteGuestU32(w, 0);
        text = AllocData(64);
        WriteWideText(text, u"Core.u");
    }
    // The linker comes from the allocator, so that the deleting routine can free it. Filling it
    // with 0xCCCCCCCC makes each word that a constructor does not write easy to see.
    uint32_t NewLinker() {
        uint32_t l = CallAllocatorBlock(164);
        for (uint32_t k = 0; k < 164; k += 4) WriteGuestU32(l + k, 0xCCCCCCCC);
        return l;
    }
    uint32_t CallAllocatorBlock(uint32_t size) {
        return CallThiscall(VirtualTargetOf(ReadGuestU32(kAllocator), 0), ReadGuestU32(kAllocator), {size, 0});
    }
    std::vector<std::string> log;
    std::vector<uint32_t> name_frame;
    uint32_t text = 0;
};

TEST_F(LinkerBaseTest, ConstructionLeavesEmptyTablesAndTheMarker) {
    uint32_t l = NewLinker();
    EXPECT_EQ(CallThiscall(0x2af40, l, {0x9A0C, text}), l);
    EXPECT_EQ(ReadGuestU32(l), 0x230850u);
    EXPECT_EQ(ReadGuestU32(l + 40), 0x9A0Cu);
    // The 25 words from offset 44 up to 144 are the 64-byte summary and the name, import and
    // export tables of 12 bytes each, at 108, 120 and 132.
    EXPECT_EQ(ReadWords(l + 44, 25), std::vector<uint32_t>(25, 0));  // summary and the three tables
    EXPECT_EQ(ReadGuestU32(l + 144), 123456u);
    EXPECT_EQ(ReadWideText(ReadGuestU32(l + 148)), u"Core.u");
    EXPECT_EQ(ReadGuestU32(l + 160), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"base", "name"}));
    // The file name is built under the frame of stub 0x19a495 with the three tables done.
    EXPECT_EQ(name_frame[1], 0x19a495u);
    EXPECT_EQ(name_frame[2], 3u);
    EXPECT_TRUE(asserts.empty());
    // An empty text is an empty name, not a failure.
    WriteWideText(text, u"");
    CallThiscall(0x2af40, l, {0x9A0C, text});
    EXPECT_EQ(ReadWords(l + 148, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(LinkerBaseTest, ContextFlagsFollowTheThreeModeWords) {
    struct Row {
        // Each mode word sets one bit when it is not 0, and the bits are combined, which gives
        // 0x70000 for all three. The 0x100 shows that the whole word counts and not only its low
        // byte.
        uint32_t a, b, c, flags;
    } rows[] = {{0, 0, 0, 0}, {7, 0, 0, 0x40000}, {0, 0x100, 0, 0x10000}, {0, 0, 1, 0x20000}, {1, 2, 3, 0x70000}};
    for (const Row& r : rows) {
        WriteWords(0x2c512c, {r.a, r.b, r.c});
        uint32_t l = NewLinker();
        CallThiscall(0x2af40, l, {0x9A0C, text});
        EXPECT_EQ(ReadGuestU32(l + 160), r.flags);
    }
}

TEST_F(LinkerBaseTest, NullRootOrTextFailsItsAssertion) {
    // Each round makes just one of the two arguments null, so the line and expression reported can
    // come only from that argument's own check.
    for (auto [root, name, line, expr] : {std::tuple{0u, text, 165u, 0x230844u}, std::tuple{0x9A0Cu, 0u, 166u, 0x230838u}}) {
        asserts.clear();
        uint32_t l = NewLinker();
        try {
            CallThiscall(0x2af40, l, {root, name});
            ADD_FAILURE() << "no assertion";
        } catch (const AssertStop& stop) {
            EXPECT_EQ(stop.line, line);
            EXPECT_EQ(asserts[0].args[0], expr);
            EXPECT_EQ(asserts[0].args[1], 0x230214u);
        }
        ctx.esp = kStackTop;
        // The constructor had its registration on the chain when the assertion threw, and it never
        // got to unlink it. The head is set back to the end marker so that the next round starts
        // with an empty chain.
        WriteGuestU32(kpcr, 0xFFFFFFFF);
    }
}

TEST_F(LinkerBaseTest, DefaultConstructionKeepsRootMarkerAndFlags) {
    uint32_t l = NewLinker();
    EXPECT_EQ(CallThiscall(0x2bbc0, l), l);
    EXPECT_EQ(ReadGuestU32(l), 0x230850u);
    EXPECT_EQ(ReadWords(l + 44, 25), std::vector<uint32_t>(25, 0));
    EXPECT_EQ(ReadWords(l + 148, 3), (std::vector<uint32_t>{0, 0, 0}));
    // The constructor without arguments leaves the root, the marker and the flags as they were in
    // memory. The fill pattern still standing there is the proof.
    EXPECT_EQ(ReadGuestU32(l + 40), 0xCCCCCCCCu);
    EXPECT_EQ(ReadGuestU32(l + 144), 0xCCCCCCCCu);
    EXPECT_EQ(ReadGuestU32(l + 160), 0xCCCCCCCCu);
}

TEST_F(LinkerBaseTest, DeleteDestroysInReverseAndFreesOnFlag) {
    for (uint32_t flags : {0u, 1u}) {
        uint32_t l = NewLinker();
        CallThiscall(0x2af40, l, {0x9A0C, text});
        // Storage in the generations, import and export tables.
        for (uint32_t table : {l + 96, l + 120, l + 132}) WriteWords(table, {CallAllocatorBlock(72), 2, 2});
        log.clear();
        EXPECT_EQ(CallThiscall(0x2bc60, l, {flags}), l);
        // The members go in the reverse of the order they were built in, after the conditional
        // destroy step and before the base.
        EXPECT_EQ(log, (std::vector<std::string>{"conditional destroy", "name gone", "names gone", "base gone"}));
        EXPECT_EQ(ReadGuestU32(l), 0x230850u);
        for (uint32_t table : {l + 96, l + 120, l + 132})
            EXPECT_EQ(ReadWords(table, 3), (std::vector<uint32_t>{0, 0, 0}));
        // Only a flag of 1 frees the linker's own block. For 0 the block is taken out of the map
        // by hand, so that the last check speaks of the three tables' blocks alone.
        EXPECT_EQ(heap_blocks.count(l), flags ? 0u : 1u);
        if (!flags) heap_blocks.erase(l);
        EXPECT_TRUE(heap_blocks.empty());
    }
}

// ---------------------------------------------------------------------------
// The linker's serialise routine

TEST_F(LinkerTest, SerializePassesTablesThroughTheArchive) {
    uint32_t archive = MakeArchive(true, false);
    uint32_t linker = AllocData(240);
    WriteGuestU32(linker + 40, 0x9A0C);
    uint32_t exports = AllocData(36 * 3), imports = AllocData(28 * 2);
    WriteWords(linker + 108, {0, 0, 0});
    // The counts differ from the max values on purpose, because the routine reports both in bytes:
    // imports 2 * 28 = 56 used and 5 * 28 = 140 held, exports 2 * 36 = 72 and 3 * 36 = 108. Only
    // the entries in use are passed on, not the room behind them.
    WriteWords(linker + 120, {imports, 2, 5});
    WriteWords(linker + 132, {exports, 2, 3});
    std::vector<uint32_t> base, guard;
    Fake(0x36fe0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        base = {c->ecx, a[0]};
        guard = GuardAtHead();
        return 0u;
    }));
    uint32_t passed_array = 0;
    Fake(0x16650, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        passed_array = a[1];
        return a[0];
    }));
    CallThiscall(0x28d20, linker, {archive});
    EXPECT_EQ(base, (std::vector<uint32_t>{linker, archive}));
    EXPECT_EQ(guard[1], kHostGuardHandler);
    EXPECT_EQ(guard[2], 0x230394u);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{56, 140}, {72, 108}}));
    EXPECT_EQ(passed_array, linker + 108);
    // After the root come the exports' names at offset 12 of each 36-byte record. Each import
    // follows with the object at offset 20 and then the names at 0 and 4. So the exports are
    // walked before the imports, although the memory of the imports is reported first.
    std::vector<std::pair<int, uint32_t>> refs = {{6, linker + 40},  {7, exports + 12}, {7, exports + 48},
                                                  {6, imports + 20}, {7, imports},      {7, imports + 4},
                                                  {6, imports + 48}, {7, imports + 28}, {7, imports + 32}};
    EXPECT_EQ(archive_refs, refs);
    // Empty tables: the reports are (0, 0) and only the root passes.
    WriteWords(linker + 120, {0, 0, 0});
    WriteWords(linker + 132, {0, 0, 0});
    archive_counts.clear();
    archive_refs.clear();
    CallThiscall(0x28d20, linker, {archive});
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, linker + 40}}));
}

// ---------------------------------------------------------------------------
// Derived serialise routines, lazy-loader detach, entry destructor

TEST_F(LinkerTest, DerivedSerializersRunTheBaseUnderTheirName) {
    uint32_t archive = MakeArchive(true, false);
    uint32_t linker = AllocData(1256);
    WriteWords(linker + 120, {0, 0, 0});
    WriteWords(linker + 132, {0, 0, 0});
    // The base routine is reached through the root class's serialiser under its own guard,
    // with the derived one's below it.
    std::vector<std::vector<uint32_t>> base;
    Fake(0x36fe0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        uint32_t head = ReadGuestU32(kpcr);
        // Walks two registrations deep. The word at offset 8 is a guard's name, and the first word
        // leads to the registration below, so the last two values name the base guard and the
        // derived guard under it.
        base.push_back({c->ecx, a[0], ReadGuestU32(head + 8), ReadGuestU32(ReadGuestU32(head) + 8)});
        return 0u;
    }));
    Fake(0x16650, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
    WriteWords(linker + 1244, {0x5150, 3, 11});
    CallThiscall(0x2a030, linker, {archive});
    EXPECT_EQ(base, (std::vector<std::vector<uint32_t>>{{linker, archive, 0x230394, 0x230760}}));
    // The first derived routine adds a report for its list at offset 1244: three addresses of 4
    // bytes in use and eleven held, 12 and 44. The second one does not add any.
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 0}, {12, 44}}));
    base.clear();
    archive_counts.clear();
    CallThiscall(0x2a910, linker, {archive});
    EXPECT_EQ(base, (std::vector<std::vector<uint32_t>>{{linker, archive, 0x230394, 0x2307d4}}));
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 0}}));
}

TEST_F(LinkerTest, DetachAllLoadsOnFlagAndGivesTheListBack) {
    // 0x100 is here for a routine that would test only the low byte of the flag and then skip the
    // loads.
    for (uint32_t flag : {0u, 1u, 0x100u}) {
        uint32_t linker = AllocData(1256);
        std::vector<uint32_t> loaded, records;
        for (uint32_t k = 0; k < 3; ++k) {
            auto [record, vtable] = MakeObject(12, 1);
            WriteWords(record + 4, {0xA0C0 + k, 0x40 + k});
            SetSlot(vtable, 0, Stdcall(0, [&, record = record](GuestContext* c, const std::vector<uint32_t>&) {
                EXPECT_EQ(c->ecx, record);
                // loaded.size() is the number of loads done so far, so the comparison checks two
                // things: the records are loaded in list order, and each still has its two words
                // when its turn comes. They are cleared only afterwards.
                EXPECT_EQ(ReadGuestU32(record + 4), 0xA0C0 + loaded.size());  // still attached
                EXPECT_EQ(GuardAtHead()[2], 0x230790u);
                loaded.push_back(record);
                return 0u;
            }));
            records.push_back(record);
        }
        // HeapArray returns a record of three words, and its first word is the data block. The
        // linker keeps such a record of its own at offset 1244, so only the block is handed over.
        uint32_t list_data = ReadGuestU32(HeapArray(records, 5));
        WriteWords(linker + 1244, {list_data, 3, 5});
        size_t reallocs = allocator_calls.size();
        CallThiscall(0x2a0d0, linker, {flag});
        EXPECT_EQ(loaded, flag ? records : std::vector<uint32_t>{});
        for (uint32_t r : records) EXPECT_EQ(ReadWords(r + 4, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadWords(linker + 1248, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(heap_blocks.count(list_data), 0u);
        EXPECT_EQ(allocator_calls.size() - reallocs, 1u);
    }
    // An empty list calls nothing and is still reallocated.
    uint32_t linker = AllocData(1256);
    WriteWords(linker + 1244, {0, 0, 0});
    size_t reallocs = allocator_calls.size();
    CallThiscall(0x2a0d0, linker, {1});
    // Even with no data block the routine makes its one allocator call, just as it does for a
    // filled list.
    EXPECT_EQ(allocator_calls.size() - reallocs, 1u);
}

TEST_F(LinkerTest, Entry60DestroysItsStringsFromTheLast) {
    std::vector<std::vector<uint32_t>> gone;
    Fake(0x12000, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        auto g = GuardAtHead();
        gone.push_back({c->ecx, g[1], g[2]});
        return 0u;
    }));
    uint32_t entry = AllocData(60);
    CallThiscall(0x2ac90, entry);
    // Each string's entry shows the frame's state word at that moment, which gives the index of
    // the last string still to be destroyed should this step fail: 1, then 0, then -1 for none. It
    // therefore has to be lowered before each destructor call and not after it.
    EXPECT_EQ(gone, (std::vector<std::vector<uint32_t>>{
                        {entry + 28, 0x19a426, 1}, {entry + 16, 0x19a426, 0}, {entry + 4, 0x19a426, 0xFFFFFFFF}}));
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Path texts

class PathTest : public LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x2303fc, u"/");
        WriteWideText(0x229fe4, u" @ ");
        uint32_t entries = AllocData(4 * 800);  // room for the 800 names a test's table may hold
        WriteGuestU32(0x381030, entries);
        for (auto [index, text] : std::initializer_list<std::pair<uint32_t, std::u16string>>{
                 {20, u"Pkg"}, {21, u"Grp"}, {22, u"Obj"}, {23, u"Package"}, {24, u"Texture"}, {25, u"Self"},
                 {26, u"Pkg2"}, {27, u"Mesh"}, {667, u"NoClass"}}) {
            // A name's text starts 12 bytes into its entry, and the table holds the entry's
            // address at the name's index.
            uint32_t entry = AllocData(12 + 2 * (text.size() + 1));
            WriteWideText(entry + 12, text);
            WriteGuestU32(entries + 4 * index, entry);
        }
        TopUpPool();
        // Counted strings over blocks of the pool: count = max = length + 1, 0 when empty.
        auto make = [this](uint32_t slot, const std::u16string& t) {
            uint32_t n = t.empty() ? 0 : static_cast<uint32_t>(t.size() + 1);
            uint32_t data = 0;
            if (n) {
                if (pool.empty()) throw std::runtime_error("the pool of text blocks is used up");
                data = pool.back();
                pool.pop_back();
                WriteWideText(data, t);
            }
            WriteWords(slot, {data, n, n});
        };
        // The count decides and not the data address, so a string with a count of 0 reads as empty
        // whatever its first word holds.
        auto text_of = [this](uint32_t slot) { return ReadGuestU32(slot + 4) ? ReadWideText(ReadGuestU32(slot)) : u""; };
        Fake(0x114a0, Stdcall(1, [=](GuestContext* c, const std::vector<uint32_t>& a) {
            make(c->ecx, ReadWideText(a[0]));
            return c->ecx;
        }));
        Fake(0x239f0, Stdcall(2, [=](GuestContext* c, const std::vector<uint32_t>& a) {
            make(a[0], text_of(c->ecx) + ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x23a80, Stdcall(2, [=](GuestContext* c, const std::vector<uint32_t>& a) {
            make(a[0], text_of(c->ecx) + text_of(a[1]));
            return a[0];
        }));
        // Assignment gives the old text's block back by taking it out of heap_blocks directly.
        // Without that step, Path would count the replaced text as left behind.
        Fake(0x948f0, Stdcall(1, [=, this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t old = ReadGuestU32(c->ecx);
            if (old) heap_blocks.erase(old);
            make(c->ecx, text_of(a[0]));
            return c->ecx;
        }));
        linker = AllocData(1260);
        WriteGuestU32(linker + 40, 0x9A0C);
    }
    // Fills offsets 4, 8 and 12 of each 28-byte import. A package word of 0 means no outer, and a
    // negative one names an import as -1 - index: -1 is import 0 and -4 is import 3.
    void Imports(std::vector<std::array<uint32_t, 3>> rows) {  // class name, package, name
        uint32_t t = AllocData(28 * static_cast<uint32_t>(rows.size()) + 4);
        for (size_t k = 0; k < rows.size(); ++k) WriteWords(t + 28 * k + 4, {rows[k][0], rows[k][1], rows[k][2]});
        WriteWords(linker + 120, {t, static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(rows.size())});
    }
    // Fills offsets 0, 8 and 12 of each 36-byte export. Positive words name exports counted from
    // 1, so 1 is export 0; negative ones name imports as in the import table, and 0 stands for no
    // class or no outer.
    void Exports(std::vector<std::array<uint32_t, 3>> rows) {  // class index, package, name
        uint32_t t = AllocData(36 * static_cast<uint32_t>(rows.size()) + 4);
        for (size_t k = 0; k < rows.size(); ++k) {
            WriteGuestU32(t + 36 * k, rows[k][0]);
            WriteWords(t + 36 * k + 8, {rows[k][1], rows[k][2]});
        }
        WriteWords(linker + 132, {t, static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(rows.size())});
    }
    // Blocks of the fake heap for the texts the string fakes make, 64 before each call: the
    // fakes cannot call the allocator from inside a guest call.
    void TopUpPool() {
        while (pool.size() < 64)
            pool.push_back(
                CallThiscall(VirtualTargetOf(ReadGuestU32(kAllocator), 0), ReadGuestU32(kAllocator), {256, 0}));
    }
    // The text in a fresh result slot; every temporary must be given back.
    std::u16string Path(uint32_t entry, std::initializer_list<uint32_t> args) {
        TopUpPool();
        uint32_t result = AllocData(12);
        std::map<uint32_t, uint32_t> before = heap_blocks;
        std::vector<uint32_t> pool_before = pool;
        // The result slot goes in front of the other arguments, since these routines build their
        // string where the caller says and return that address.
        std::vector<uint32_t> full{result};
        full.insert(full.end(), args);
        // The caller's frame above the arguments holds no temporary.
        for (uint32_t k = 0; k < 16; ++k) WriteGuestU32(kStackTop + 4 * k, 0xCA11E400 + k);
        EXPECT_EQ(entry == 0x28e50 ? CallThiscall(entry, linker, {full[0], full[1]})
                                   : CallThiscall(entry, linker, {full[0], full[1], full[2]}),
                  result);
        for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(ReadGuestU32(kStackTop + 4 * k), 0xCA11E400 + k) << k;
        // Nothing the call allocated outlives it but the result's text.
        for (auto& [block, size] : heap_blocks)
            if (!before.count(block) && !std::count(pool.begin(), pool.end(), block))
                EXPECT_EQ(block, ReadGuestU32(result)) << "left behind, " << size << " bytes";
        // The string fakes take their blocks from the pool, so a block that has left the pool but
        // is still on the heap was handed out and not given back. Only the result's own text may
        // be in that state.
        for (uint32_t block : pool_before)
            if (heap_blocks.count(block) && !std::count(pool.begin(), pool.end(), block))
                EXPECT_EQ(block, ReadGuestU32(result)) << "a temporary's text left behind";
        return ReadWideText(ReadGuestU32(result));
    }
    const uint32_t minus1 = 0xFFFFFFFF, minus2 = 0xFFFFFFFE, minus4 = 0xFFFFFFFC;
    std::vector<uint32_t> pool;
    uint32_t linker = 0;
};

TEST_F(PathTest, ImportTextNamesTheClassThenTheOuterChain) {
    // Import 2 leads to import 1 by -2 and on to import 0 by -1, and the names come out with the
    // outermost first: Pkg/Grp/Obj.
    Imports({{23, 0, 20}, {23, minus1, 21}, {24, minus2, 22}, {24, minus4, 25}, {24, 0x7FFF, 22}});
    EXPECT_EQ(Path(0x28e50, {2}), u"Texture @ Pkg/Grp/Obj");
    EXPECT_EQ(Path(0x28e50, {0}), u"Package @ Pkg");
    // A record that is its own outer, and an outer past the table, end the walk; so does the
    // most negative outer, whose import index wraps to the largest.
    EXPECT_EQ(Path(0x28e50, {3}), u"Texture @ Self/Self/Self/Self/Self");
    EXPECT_EQ(Path(0x28e50, {4}), u"Texture @ Obj");
    Imports({{24, 0x80000000, 22}, {23, 0, 20}});
    EXPECT_EQ(Path(0x28e50, {0}), u"Texture @ Obj");
}

TEST_F(PathTest, ExportTextPutsTheRootInFront) {
    Imports({{23, 0, 20}, {23, minus1, 21}});
    // Export 1 has class -2, import 1, "Grp", and lies in export 0. Export 2 has class 2, which is
    // export 1, "Mesh", and lies in it too. Its path therefore runs Pkg2/Mesh/Obj behind the root
    // text.
    Exports({{0, 0, 26}, {minus2, 1, 27}, {2, 2, 22}, {0x40, 0, 25}});
    EXPECT_EQ(Path(0x290d0, {1, 0x229fe4}), u"Grp @  @ /Pkg2/Mesh");
    uint32_t root = AllocData(32);
    WriteWideText(root, u"Root.Text");
    EXPECT_EQ(Path(0x290d0, {2, root}), u"Mesh @ Root.Text/Pkg2/Mesh/Obj");
    EXPECT_EQ(Path(0x290d0, {0, root}), u"NoClass @ Root.Text/Pkg2");
    EXPECT_EQ(Path(0x290d0, {3, root}), u"NoClass @ Root.Text/Self");  // class past the table
    // Without a root text, the root package's path.
    uint32_t root_path = AllocData(32);
    WriteWideText(root_path, u"Game.Root");
    std::vector<uint32_t> asked;
    // The root package at offset 40 is asked for its path only when the caller gives no root text.
    // The two zeros are the arguments that the routine must pass along.
    Fake(0x36b10, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        asked = {c->ecx, a[0], a[1]};
        return root_path;
    }));
    EXPECT_EQ(Path(0x290d0, {1, 0}), u"Grp @ Game.Root/Pkg2/Mesh");
    EXPECT_EQ(asked, (std::vector<uint32_t>{0x9A0C, 0, 0}));
}

// ---------------------------------------------------------------------------
// Export-table queries

class QueryTest : public PathTest {
protected:
    void SetUp() override {
        PathTest::SetUp();
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            // Compares like the guest's text routine without regard to ASCII case and answers 0
            // for equal texts. Only the first text is noted, which lets a test see how often a
            // searched class name was compared.
            std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
            compared.push_back(x);
            auto lower = [](std::u16string t) {
                for (auto& ch : t) ch = static_cast<char16_t>(ch < 128 ? std::tolower(ch) : ch);
                return t;
            };
            return lower(x) == lower(y) ? 0u : 1u;
        }));
        root = AllocData(64);
        WriteGuestU32(root + 32, 25);
        WriteGuestU32(linker + 40, root);
        // The 256 bucket heads start at offset 220 of the linker, and -1 marks an empty bucket.
        // Each head is the index of an export, whose word at offset 32 leads to the next one.
        for (uint32_t b = 0; b < 256; ++b) WriteGuestU32(linker + 220 + 4 * b, 0xFFFFFFFF);
        // Import 0 "Pkg2" (a package), import 1 "Texture" in it, import 2 "Core" class in "Package".
        Imports({{23, 0, 26}, {23, minus1, 24}, {23, 0, 24}, {23, 0, 21}, {23, 0x7FFF, 22}});
        // Export 0 without a class, export 1 of the class export 0, export 2 of import 1,
        // export 3 of import 4 (whose package lies past the table), export 4 of import 3.
        Exports({{0, 0, 27}, {1, 0, 22}, {minus2, 0, 22}, {0xFFFFFFFB, 0, 22}, {0xFFFFFFFC, 1, 27}});
        uint32_t exports = ReadGuestU32(linker + 132);
        // Each export into its bucket by the hash the loader fills the table with.
        for (uint32_t i = 0; i < 5; ++i) {
            uint32_t out = AllocData(8);
            uint32_t package = ReadGuestU32(CallThiscall(0x281c0, linker, {out, i}));
            uint32_t class_name = ReadGuestU32(CallThiscall(0x28210, linker, {out + 4, i}));
            uint32_t hashed = package == 24 ? 23 : package;
            // The same hash as the search uses, or nothing would be found. For export 1 it is 25 *
            // 31 + 22 + 27 * 7 = 986, and its low byte gives bucket 218. The package and class
            // name come from the two guest routines above, so the searches rest on these as well.
            uint32_t bucket = (hashed * 31 + ReadGuestU32(exports + 36 * i + 12) + class_name * 7) & 0xFF;
            // A new export goes in front of its bucket, so its link takes the old head before the
            // head is overwritten. In the other order the export would point at itself.
            WriteGuestU32(exports + 36 * i + 32, ReadGuestU32(linker + 220 + 4 * bucket));
            WriteGuestU32(linker + 220 + 4 * bucket, i);
        }
    }
    std::pair<uint32_t, uint32_t> ClassOf(uint32_t i) {
        uint32_t out = AllocData(8);
        EXPECT_EQ(CallThiscall(0x281c0, linker, {out, i}), out);
        EXPECT_EQ(CallThiscall(0x28210, linker, {out + 4, i}), out + 4);
        return {ReadGuestU32(out), ReadGuestU32(out + 4)};
    }
    uint32_t root = 0;
    std::vector<std::u16string> compared;
};

TEST_F(QueryTest, ClassPackageAndNameByClassIndex) {
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(ClassOf(0), (P{20, 667}));  // no class
    EXPECT_EQ(ClassOf(1), (P{25, 27}));   // a class of this package: the root's name
    EXPECT_EQ(ClassOf(2), (P{26, 24}));   // an imported class: its outer import's name
    EXPECT_EQ(ClassOf(3), (P{0, 22}));    // its outer past the table names nothing
    EXPECT_EQ(ClassOf(4), (P{0, 21}));    // outer 0 is not an import
}

TEST_F(QueryTest, SearchMatchesEveryKeyThroughTheHash) {
    struct Row {
        uint32_t c, p, o, k;
        // The keys are the class name, the class's package, the object name and the outer index,
        // where -1 accepts any outer. Export 0 is found with outer -1 and 0 but not with 1, while
        // export 4, which lies in export 0, is found with outer 1.
        int32_t expected;
    } rows[] = {{667, 20, 27, 0xFFFFFFFF, 0}, {667, 20, 27, 0, 0},  {667, 20, 27, 1, -1}, {27, 25, 22, 0xFFFFFFFF, 1},
                {24, 26, 22, 0xFFFFFFFF, 2},  {24, 25, 22, 0xFFFFFFFF, -1}, {667, 21, 27, 0xFFFFFFFF, -1},
                {21, 0, 27, 1, 4}};
    for (const Row& r : rows)
        EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {r.c, r.p, r.o, r.k})), r.expected) << r.c << " " << r.p;
    // A chain through every export still reaches its last one: 4, 3, 2, 1, then export 0.
    const uint32_t exports = ReadGuestU32(linker + 132), bucket = (20 * 31 + 27 + 667 * 7) & 0xFF;
    for (uint32_t b = 0; b < 256; ++b) WriteGuestU32(linker + 220 + 4 * b, 0xFFFFFFFF);
    WriteGuestU32(linker + 220 + 4 * bucket, 4);
    // Links the exports as 4, 3, 2, 1, 0, and 0 - 1 gives the end marker for the last. The four in
    // front share the bucket but differ in their keys, so the search has to compare the keys and
    // step on instead of trusting the hash.
    for (uint32_t i = 0; i < 5; ++i) WriteGuestU32(exports + 36 * i + 32, i - 1);
    EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {667, 20, 27, 0xFFFFFFFF})), 0);
}

TEST_F(QueryTest, PackageTwentyFourHashesLikeTwentyThree) {
    // Export 2's class package becomes 24: found under 24 only, in 23's bucket.
    uint32_t imports = ReadGuestU32(linker + 120);
    // Offset 12 of the table is the name of import 0, which is the package of export 2's class.
    // The bucket comes out as 23 * 31 + 22 + 24 * 7 = 903, low byte 135, for both searches below,
    // and only the comparison of the real package tells them apart.
    WriteGuestU32(imports + 12, 24);
    for (uint32_t b = 0; b < 256; ++b) WriteGuestU32(linker + 220 + 4 * b, 0xFFFFFFFF);
    uint32_t bucket = (23 * 31 + 22 + 24 * 7) & 0xFF;
    WriteGuestU32(linker + 220 + 4 * bucket, 2);
    WriteGuestU32(ReadGuestU32(linker + 132) + 36 * 2 + 32, 0xFFFFFFFF);
    EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {24, 24, 22, 0xFFFFFFFF})), 2);
    EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {24, 23, 22, 0xFFFFFFFF})), -1);
    // A chain that loops on itself ends.
    WriteGuestU32(ReadGuestU32(linker + 132) + 36 * 2 + 32, 2);
    EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {24, 23, 22, 0xFFFFFFFF})), -1);
}

TEST_F(QueryTest, RenamedClassIsSearchedOnceUnderItsNewName) {
    WriteWideText(0x2300fc, u"OldClass");
    WriteWideText(0x2300ec, u"Texture");
    // The new name is added to the name table as its next index, 700; export 2's class
    // (import 1) carries that index.
    WriteWords(0x381034, {700, 800});
    WriteGuestU32(0x381020, 1);  // the name table is up
    Fake(0x13610, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        return static_cast<uint32_t>(ReadWideText(a[0]).size());
    }));
    Fake(0x13670, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        WriteWideText(a[0], ReadWideText(a[1]));
        return a[0];
    }));
    std::vector<uint32_t> logged;
    Fake(0x2f910, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        logged.push_back(a[1]);
        return 0u;
    }));
    WriteGuestU32(ReadGuestU32(linker + 120) + 28 + 12, 700);
    for (uint32_t b = 0; b < 256; ++b) WriteGuestU32(linker + 220 + 4 * b, 0xFFFFFFFF);
    // Export 2 goes into the bucket for its new class name: 26 * 31 + 22 + 700 * 7 = 5728, low
    // byte 96. A search under name 30 looks elsewhere and misses it, and only the retry with index
    // 700 comes here.
    WriteGuestU32(linker + 220 + 4 * ((26 * 31 + 22 + 700 * 7) & 0xFF), 2);
    WriteGuestU32(ReadGuestU32(linker + 132) + 36 * 2 + 32, 0xFFFFFFFF);
    uint32_t entry = AllocData(12 + 20);
    WriteWideText(entry + 12, u"oldCLASS");
    WriteGuestU32(ReadGuestU32(0x381030) + 4 * 30, entry);
    EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {30, 26, 22, 0xFFFFFFFF})), 2);
    EXPECT_EQ(ReadWideText(ReadGuestU32(ReadGuestU32(0x381030) + 4 * 700) + 12), u"Texture");
    // One comparison only: the first search fails, the name is found to be the old one, and the
    // second search runs under the new name without asking again. This keeps a failed retry from
    // starting another.
    EXPECT_EQ(compared, (std::vector<std::u16string>{u"oldCLASS"}));
    // Renamed but still missing: -1 after one more search; another name: no second search.
    EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {30, 26, 21, 0xFFFFFFFF})), -1);
    EXPECT_EQ(guest::S32(CallThiscall(0x28260, linker, {21, 26, 21, 0xFFFFFFFF})), -1);
    // The count covers both calls so far with name 30, one comparison for each, although the
    // second call failed in its retry as well.
    EXPECT_EQ(std::count(compared.begin(), compared.end(), u"oldCLASS"), 2);
    EXPECT_EQ(compared.back(), u"Grp");
}

TEST_F(QueryTest, DetachReportsEachMismatchAndClearsTheLoader) {
    uint32_t object = AllocData(64);
    uint32_t exports = ReadGuestU32(linker + 132);
    WriteGuestU32(exports + 36 * 2 + 28, object);
    uint32_t valid = 1;
    Fake(0x38c50, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        EXPECT_EQ(c->ecx, object);
        return valid;
    }));
    std::vector<std::vector<std::u16string>> reports;
    std::vector<uint32_t> formats;
    Fake(0x2f910, Cdecl(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 0xDE71CEu);
        formats.push_back(a[1]);
        reports.push_back({ReadWideText(a[2]), ReadWideText(a[3]), ReadWideText(a[4])});
        return 0u;
    }));
    WriteGuestU32(0x296194, 0xDE71CE);
    std::vector<uint32_t> set;
    Fake(0x38f10, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        set = {c->ecx, a[0], a[1], GuardAtHead()[2]};
        return 0u;
    }));
    // The object names its linker at offset 16 and its export index at 20. Both agree here and the
    // object counts as valid, so nothing is reported, and the routine sets the pair to 0 and -1
    // under its own guard.
    WriteWords(object + 16, {linker, 2});
    CallThiscall(0x28760, linker, {2});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(set, (std::vector<uint32_t>{object, 0, 0xFFFFFFFF, 0x23023c}));
    valid = 0;
    // Now the three conditions fail together: the object is not valid, its linker is another and
    // its index is 3 instead of 2. Each gives a report of its own with the class, root and object
    // names, and the detach is still carried out.
    WriteWords(object + 16, {0x1111, 3});
    CallThiscall(0x28760, linker, {2});
    EXPECT_EQ(formats, (std::vector<uint32_t>{0x230300, 0x2302b8, 0x230270}));
    EXPECT_EQ(reports[0], (std::vector<std::u16string>{u"Texture", u"Self", u"Obj"}));
    EXPECT_EQ(set[0], object);
    // No object: the assertion.
    WriteGuestU32(exports + 36 * 2 + 28, 0);
    try {
        CallThiscall(0x28760, linker, {2});
        ADD_FAILURE() << "no assertion";
    } catch (const AssertStop& stop) {
        EXPECT_EQ(stop.line, 852u);
        EXPECT_EQ(asserts.back().args[0], 0x230344u);
    }
    ctx.esp = kStackTop;
    // The routine's guard was linked when the assertion threw, so the chain is set back to empty
    // along with the stack pointer before the last part runs.
    WriteGuestU32(kpcr, 0xFFFFFFFF);
    // Should the report return, the loader words would be written at address 0: the
    // program stops right after it.
    set.clear();
    // The returning assertion is installed inside the statement, so it exists only in the child
    // process. Its message is printed because stderr is all that the parent can compare.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            CallThiscall(0x28760, linker, {2});
        },
        "assertion from 0x287a0: 0x230344 852\n.*cannot go on: linker_detach_export: the export has no object to "
        "detach");
    EXPECT_TRUE(set.empty());
}

}  // namespace
