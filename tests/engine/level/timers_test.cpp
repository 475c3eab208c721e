// The world actor's timer queue: the heap against a reference priority queue, the two
// natives, the firing and the saving, over fakes of the actor update, the script handlers,
// the function lookup, the event call, the log and the archive.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test, which the tests call by number with the calling
// convention each one needs.
constexpr uint32_t kSiftDown = 0x5ca90, kPush = 0x5ca00, kRemoveAt = 0x5cbd0;
constexpr uint32_t kReplaceTop = 0x5cfd0, kAddOne = 0x5cc80;
constexpr uint32_t kSetTimer = 0x5cdf0, kClearTimer = 0x5d410, kTick = 0x5d230, kRelease = 0x5cce0;
constexpr uint32_t kSerialize = 0x5d1a0, kArraySerialize = 0x5d020;
// Guest addresses that the fixtures replace with fakes, so the code under test runs without the
// real allocator, log or script lookup.
constexpr uint32_t kRealloc = 0x30330, kLogf = 0x2f910, kFindFunction = 0x37270, kActorTick = 0xabed0;
constexpr uint32_t kCompactIndex = 0x37fc0, kParentSerialize = 0x69570, kFullName = 0x36be0;
constexpr uint32_t kNativeTable = 0x2f5b80, kNameTable = 0x381030, kDeviceGlobal = 0x2c2efc;
constexpr uint32_t kClassGlobal = 0x447f7c, kThreshold = 0x22a038;
constexpr uint32_t kArrayFile = 0x2298e0, kTimersFile = 0x23e754;
// 0.15625 is 5/32 and exact in binary, so sums such as 10 + 3 * 0.15625 = 10.46875 carry no
// rounding and the tests can compare times for equality.
constexpr float kShortest = 0.15625f;   // the image's threshold in these tests

// Host copy of one 16-byte queue element, four words in guest order. The defaulted comparison uses
// float equality, so a record holding a NaN never equals itself and NaN cases have to be checked
// field by field.
struct TimerRecord {
    uint32_t object, name;
    float time, interval;
    bool operator==(const TimerRecord&) const = default;
};

// The array header is three words: data at +0, count at +4 and capacity at +8. Element 0 is a
// zeroed placeholder, so live records start at index 1 and the parent of index i is i / 2.
struct TimerHeapTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kThreshold, kShortest);
        // The reallocation gives storage of max * size bytes, keeping what fits.
        Fake(kRealloc, [this](GuestContext* c) {
            // The capacity is read from the array itself, so the caller has to store the new one
            // before this call. With capacity 33 and size 16 the block gets 528 bytes; a product
            // of 0 gives a null block.
            const uint32_t array = c->ecx, size = ReadGuestU32(c->esp + 4), bytes = ReadGuestU32(array + 8) * size;
            const uint32_t old = ReadGuestU32(array), block = bytes != 0 ? AllocData(bytes) : 0;
            // The copy stops at the smaller of the old and new sizes. A block this fake did not
            // hand out has a recorded size of 0, so nothing is copied from it.
            for (uint32_t i = 0; i < bytes && old != 0 && i < old_sizes[old]; ++i)
                WriteGuestU8(block + i, ReadGuestU8(old + i));
            old_sizes[block] = bytes;
            reallocs.push_back({array, size, ReadGuestU32(array + 8)});
            WriteGuestU32(array, block);
            // Pops the return address and the one stack argument, as a thiscall callee does.
            c->esp += 8;
        });
    }
    std::map<uint32_t, uint32_t> old_sizes;
    std::vector<std::vector<uint32_t>> reallocs;

    // Builds a record in guest memory for routines that take it by address. The last two words are
    // zeroed first and then overwritten as floats.
    uint32_t Record(const TimerRecord& r) {
        uint32_t a = AllocData(16);
        WriteWords(a, {r.object, r.name, 0, 0});
        WriteFloat(a + 8, r.time);
        WriteFloat(a + 12, r.interval);
        return a;
    }
    // Copies the whole array including the placeholder, so the result's size is the stored count
    // and a queue with n live records gives n + 1.
    std::vector<TimerRecord> Records(uint32_t heap) {
        std::vector<TimerRecord> out;
        uint32_t data = ReadGuestU32(heap);
        for (uint32_t i = 0; i < ReadGuestU32(heap + 4); ++i) {
            uint32_t e = data + 16 * i;
            out.push_back({ReadGuestU32(e), ReadGuestU32(e + 4), std::bit_cast<float>(ReadGuestU32(e + 8)),
                           std::bit_cast<float>(ReadGuestU32(e + 12))});
        }
        return out;
    }
    // Checks each record against its parent, starting at 2 because 1 is the root. Testing that the
    // parent is not greater lets equal times pass. A fatal assertion here leaves only this helper,
    // which is why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
    void ExpectHeapOrder(uint32_t heap) {
        auto r = Records(heap);
        for (size_t i = 2; i < r.size(); ++i) ASSERT_FALSE(r[i / 2].time > r[i].time) << "at " << i;
    }
};

TEST_F(TimerHeapTest, RandomOperationsKeepTheHeapAgainstAReferenceQueue) {
    // The fixed seed gives the same sequence of operations on each run, so a failing step can be
    // reproduced.
    std::mt19937 rng(117);
    uint32_t heap = MakeArray(0, 0, 0);
    // Pairs of time and object. The object is 0x1000 + step and so unique, which tells records
    // with equal times apart.
    std::multiset<std::pair<float, uint32_t>> reference;
    for (uint32_t step = 0; step < 600; ++step) {
        const uint32_t live = static_cast<uint32_t>(reference.size());
        // Of ten values, 0 to 4 push, 5 to 7 remove at a random index and 8 and 9 replace the
        // root. An empty queue forces a push, since the other two need a live record.
        const unsigned op = rng() % 10;
        const float time = static_cast<float>(rng() % 40) * 0.25f;   // many equal times
        if (live == 0 || op < 5) {
            CallThiscall(kPush, heap, {Record({0x1000 + step, step, time, 0.5f})});
            reference.insert({time, 0x1000 + step});
        } else if (op < 8) {
            uint32_t index = 1 + rng() % live;
            // The record has to be read before the removal, because the call moves other records
            // into its place.
            TimerRecord gone = Records(heap)[index];
            CallThiscall(kRemoveAt, heap, {index});
            // The previous step ended with both sides holding the same records, so the lookup
            // finds the pair. Erasing by iterator takes out one entry only.
            reference.erase(reference.find({gone.time, gone.object}));
        } else {
            TimerRecord root = Records(heap)[1];
            CallThiscall(kReplaceTop, heap, {Record({0x1000 + step, step, time, 0.5f})});
            reference.erase(reference.find({root.time, root.object}));
            reference.insert({time, 0x1000 + step});
        }
        ASSERT_NO_FATAL_FAILURE(ExpectHeapOrder(heap));
        auto records = Records(heap);
        ASSERT_EQ(records.size(), reference.size() + 1);
        // The order inside the array is free as long as the heap rule holds, so the contents are
        // compared as sets.
        std::multiset<std::pair<float, uint32_t>> held;
        for (size_t i = 1; i < records.size(); ++i) held.insert({records[i].time, records[i].object});
        ASSERT_EQ(held, reference);
        if (!reference.empty()) {
            // Only the time is compared: with equal times at the front the heap may have a
            // different object at its root than the reference.
            ASSERT_EQ(records[1].time, reference.begin()->first);
        }
        // Index 0 must stay zeroed through every kind of operation; a sift that ran past the root
        // would put a live record there.
        ASSERT_EQ(records[0], (TimerRecord{0, 0, 0.0f, 0.0f}));
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(TimerHeapTest, FirstPushAddsThePlaceholderAndRemovalEdges) {
    uint32_t heap = MakeArray(0, 0, 0);
    CallThiscall(kPush, heap, {Record({0xA1, 1, 3.0f, 0.0f})});
    // One push gives a count of 2: the placeholder at index 0 and the record at index 1.
    EXPECT_EQ(ReadGuestU32(heap + 4), 2u);
    EXPECT_EQ(ReadGuestU32(heap + 8), 33u);
    EXPECT_EQ(Records(heap)[0], (TimerRecord{0, 0, 0.0f, 0.0f}));
    // An equal time stays below its parent.
    CallThiscall(kPush, heap, {Record({0xA2, 2, 3.0f, 0.0f})});
    EXPECT_EQ(Records(heap)[1].object, 0xA1u);
    // Removing the last moves nothing; removing the only root leaves the placeholder.
    CallThiscall(kRemoveAt, heap, {2});
    EXPECT_EQ(Records(heap).size(), 2u);
    EXPECT_EQ(Records(heap)[1].object, 0xA1u);
    CallThiscall(kRemoveAt, heap, {1});
    EXPECT_EQ(ReadGuestU32(heap + 4), 1u);
    EXPECT_TRUE(asserts.empty());
    // A removal at the count and a replacement without live records report and go on.
    CallThiscall(kRemoveAt, heap, {1});
    CallThiscall(kReplaceTop, heap, {Record({0xA3, 3, 1.0f, 0.0f})});
    // Removing from an empty array also checks the last index, -1.
    CallThiscall(kRemoveAt, MakeArray(0, 0, 0), {0});
    // The reports are listed in call order: one for the removal at the count, one for the
    // replacement and two for the empty array. The return addresses tie the first to the removal
    // routine and the second to the replacement routine.
    ASSERT_EQ(asserts.size(), 4u);
    EXPECT_EQ(asserts[3].args, (std::vector<uint32_t>{0x23e650, kArrayFile, 1908}));
    EXPECT_EQ(asserts[0].return_address, 0x5cbeeu);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e658, kArrayFile, 1937}));
    EXPECT_EQ(asserts[1].return_address, 0x5cfe8u);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x23e780, kArrayFile, 1817}));
}

// After the pushes the array holds 0xC1, 0xC2, 0xC3 at 1 to 3. The new root with time 9 sinks past
// two children that both have time 5, and the tie must move index 2 up. 0xC4 then rests at 2,
// where it has no children, and 0xC3 is untouched.
TEST_F(TimerHeapTest, EqualChildrenKeepTheLeftOne) {
    uint32_t heap = MakeArray(0, 0, 0);
    for (auto [object, time] : {std::pair{0xC1u, 1.0f}, {0xC2u, 5.0f}, {0xC3u, 5.0f}})
        CallThiscall(kPush, heap, {Record({object, 0, time, 0.0f})});
    CallThiscall(kReplaceTop, heap, {Record({0xC4, 0, 9.0f, 0.0f})});
    auto r = Records(heap);
    EXPECT_EQ(r[1].object, 0xC2u);
    EXPECT_EQ(r[2].object, 0xC4u);
    EXPECT_EQ(r[3].object, 0xC3u);
}

TEST_F(TimerHeapTest, NaNTimesNeitherRiseNorSinkAndANegativeIndexReports) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t heap = MakeArray(0, 0, 0);
    // Any ordered comparison with a NaN is false, so "parent greater than child" never holds for
    // this record, whichever side it is on.
    CallThiscall(kPush, heap, {Record({0xB1, 1, nan, 0.0f})});
    CallThiscall(kPush, heap, {Record({0xB2, 2, 1.0f, 0.0f})});
    CallThiscall(kPush, heap, {Record({0xB3, 3, 0.5f, 0.0f})});
    auto r = Records(heap);
    EXPECT_EQ(r[1].object, 0xB1u);   // the NaN parent stops both from rising
    EXPECT_EQ(r[2].object, 0xB2u);
    EXPECT_EQ(r[3].object, 0xB3u);
    // The sink compares the left child with the right: 0.5 < 1.0 takes the right one,
    // but NaN at the top is not greater than it, so it stays.
    CallThiscall(kSiftDown, heap, {1});
    EXPECT_EQ(Records(heap)[1].object, 0xB1u);
    // The array holds the placeholder and three records, so the added element is index 4, at data
    // + 64, and the count becomes 5.
    uint32_t element = CallCdecl(kAddOne, {0x5555, heap});
    EXPECT_EQ(element, ReadGuestU32(heap) + 16 * 4);
    EXPECT_EQ(ReadGuestU32(heap + 4), 5u);
}

// Enters the sift-up routine at its exit, with the stack laid out as its prologue would have left
// it. This covers an entry point that a normal call does not start from.
TEST_F(TimerHeapTest, SiftUpExitEntryRestoresTheRegisters) {
    PrepareCall({7});
    uint32_t top = ctx.esp;
    ctx.esp -= 8;
    WriteWords(ctx.esp, {0x0DD1, 0x0E51});   // saved edi, esi
    // Values that must be gone afterwards, which shows that the registers come back from the
    // stack.
    ctx.esi = 1;
    ctx.edi = 2;
    LookupGuestFunction(0x5c9f7)(&ctx);
    // The return address and the one argument have been popped, beyond the two saved registers.
    EXPECT_EQ(ctx.esp, top + 8);
    EXPECT_EQ(ctx.edi, 0x0DD1u);
    EXPECT_EQ(ctx.esi, 0x0E51u);
}

// ---- the actor's timers ----

struct ActorTimersTest : TimerHeapTest {
    static constexpr uint8_t kToken = 0x21;
    void SetUp() override {
        TimerHeapTest::SetUp();
        device = AllocData(16);
        WriteWords(kDeviceGlobal, {device});
        Fake(kLogf, [this](GuestContext* c) {
            // Keeps the return address and four argument words: the device, the format and two
            // more, which hold either two pointers or one double. Only the return address is
            // popped, as the caller cleans up the arguments.
            logs.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 4)});
            c->esp += 4;
        });
        // The script handler of the parameter token: the next queued value into the local.
        uint32_t handler = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            handler_objects.push_back(c->ecx);
            // Values are handed out in queue order, so a test must queue one for each parameter
            // token, in the order in which the native reads them.
            WriteGuestU32(a[1], parameters.front());
            parameters.pop_front();
            return c->eax;
        }));
        // The table is indexed by the token byte, four bytes per entry, so token 0x21 uses the
        // word at offset 0x84.
        WriteWords(kNativeTable + 4 * kToken, {handler});
        // The class record answers its instance size through slot 26.
        uint32_t class_vtable = AllocData(4 * 32), record = AllocData(64);
        WriteWords(record, {class_vtable});
        WriteWords(class_vtable + 4 * 26, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       return instance_size;
                   }))});
        WriteWords(kClassGlobal, {record});
        // Stands for the update that the timer tick calls first. Its answer comes from
        // tick_result, so a test can make it 0 and see how the tick reacts.
        Fake(kActorTick, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            ticks.push_back({c->ecx, a[0], a[1]});
            return tick_result;
        }));
        Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[1], 0u);
            // Looks up the pair of object and function name. Testing with count first keeps a miss
            // from adding an entry to the map; a miss answers 0.
            return functions.count({c->ecx, a[0]}) ? functions[{c->ecx, a[0]}] : 0u;
        }));
        // Name entries: the text of name n is at its entry + 12.
        uint32_t names = AllocData(4 * 64);
        WriteWords(kNameTable, {names});
        // Entries are 64 bytes apart, so the text of name 0x2A is at 0x01E00A8C. Nothing is stored
        // there: the log fake records the pointer without reading the text.
        for (uint32_t n = 0; n < 64; ++n) WriteGuestU32(names + 4 * n, 0x01E00000 + 64 * n);
        // Offsets used in the actor: the clock pointer at 504, a flag byte at 1616, the queue's
        // array header at 1808 and the time of the last fired timer at 1820. The size equals
        // instance_size, which the class record reports.
        actor = AllocData(1848);
        clock = AllocData(1500);
        WriteWords(actor + 504, {clock});
        WriteWords(actor + 1808, {0, 0, 0});
        WriteGuestU8(actor + 1616, 0);  // the timers not suspended
        WriteFloat(actor + 1820, 0.0f);  // nothing fired yet
        SetNow(10.0f);
    }
    void SetNow(float now) { WriteFloat(clock + 1496, now); }
    uint32_t Heap() { return actor + 1808; }
    // A script frame whose code holds `tokens` parameter tokens and the end token.
    uint32_t Frame(int tokens) {
        uint32_t code = AllocData(16), node = AllocData(80), frame = AllocData(16);
        for (int i = 0; i < tokens; ++i) WriteGuestU8(code + i, kToken);
        WriteGuestU8(code + tokens, 0x16);
        WriteWords(node + 72, {code});
        // The frame holds the node at +4, the object at +8 and the current code position at +12.
        // The node keeps the start of the code at +72, so a test can measure how far a native has
        // read.
        WriteWords(frame, {0, node, script_object, code});
        return frame;
    }
    // An engine object whose slot 4 records the event calls and slot 12 answers `release`.
    uint32_t Object(uint32_t name_index, uint32_t release = 0) {
        // Slots are four bytes, so slot 4 is at vtable + 16 and slot 12 at vtable + 48. The name
        // index is at object + 32.
        uint32_t o = AllocData(64), vtable = AllocData(64);
        WriteWords(o, {vtable});
        WriteGuestU32(o + 32, name_index);
        WriteGuestU32(vtable + 16, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          fired.push_back({c->ecx, a[0], a[1], a[2]});
                          return 0u;
                      })));
        WriteGuestU32(vtable + 48, FakeAt(Stdcall(0, [release](GuestContext*, const std::vector<uint32_t>&) {
                          return release;
                      })));
        return o;
    }
    // Queues the four parameters in reading order, the delay as its raw bits, and calls the
    // native. Returns the word the native stored as its result.
    uint32_t SetTimer(float delay, uint32_t object, uint32_t name, uint32_t repeat) {
        parameters = {std::bit_cast<uint32_t>(delay), object, name, repeat};
        uint32_t frame = Frame(4), result = AllocData(4);
        // A marker in the result word, so that a native which stores nothing is not mistaken for
        // one that stores 0.
        WriteWords(result, {0x7E57});
        CallThiscall(kSetTimer, actor, {frame, result});
        // The code position must have moved past the four parameter tokens and the end token, five
        // bytes in all.
        EXPECT_EQ(ReadGuestU32(frame + 12), ReadGuestU32(ReadGuestU32(frame + 4) + 72) + 5);
        return ReadGuestU32(result);
    }
    // The two arguments are arbitrary marks that a test can recognise when they reach the actor
    // update.
    uint32_t Tick() { return CallThiscall(kTick, actor, {0x7101, 0x7102}); }

    uint32_t device = 0, actor = 0, clock = 0, script_object = 0x5C0B, instance_size = 1848, tick_result = 0x600D;
    std::deque<uint32_t> parameters;
    std::vector<uint32_t> handler_objects;
    std::vector<RecordedCall> logs;
    std::vector<std::vector<uint32_t>> ticks, fired;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> functions;
};

TEST_F(ActorTimersTest, ShortDelaysBecomeOneWithOneWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float under = std::nextafter(kShortest, 0.0f);
    struct Case {
        float delay;
        uint32_t repeat;
        bool warned;
        float time, interval;
    };
    // The limit itself is accepted and the next float below it is not. A corrected delay also
    // becomes the interval: 0.0 with repeat gives 11 and 1.0. Any non-zero repeat counts, as 7
    // does. A NaN is not less than the limit, so it passes unchanged and without a warning.
    const Case cases[] = {
        {0.0f, 0, true, 11.0f, 0.0f},          {-3.0f, 0, true, 11.0f, 0.0f},
        {under, 0, true, 11.0f, 0.0f},         {kShortest, 0, false, 10.0f + kShortest, 0.0f},
        {2.75f, 7, false, 12.75f, 2.75f},      {0.0f, 1, true, 11.0f, 1.0f},
        {nan, 1, false, nan, nan},
    };
    for (const Case& c : cases) {
        // Zeroing the header empties the queue between cases, so each case starts with a first
        // push and ends with a count of 2.
        WriteWords(Heap(), {0, 0, 0});
        logs.clear();
        handler_objects.clear();
        EXPECT_EQ(SetTimer(c.delay, 0x0B1, 0x22, c.repeat), 0u);
        // Each of the four parameters is evaluated on the frame's object and not on the actor.
        EXPECT_EQ(handler_objects, std::vector<uint32_t>(4, script_object));
        auto r = Records(Heap());
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].object, 0x0B1u);
        EXPECT_EQ(r[1].name, 0x22u);
        if (std::isnan(c.time)) {
            EXPECT_TRUE(std::isnan(r[1].time));
            EXPECT_TRUE(std::isnan(r[1].interval));
        } else {
            EXPECT_EQ(r[1].time, c.time) << c.delay;
            EXPECT_EQ(r[1].interval, c.interval) << c.delay;
        }
        ASSERT_EQ(logs.size(), c.warned ? 1u : 0u) << c.delay;
        if (c.warned) {
            EXPECT_EQ(logs[0].args[0], device);
            EXPECT_EQ(logs[0].args[1], 0x23e6e0u);
            // A float passed through variable arguments is widened to a double, which takes two
            // words with the low one first. The value logged is the delay as given, before it was
            // replaced by 1.0.
            EXPECT_EQ(std::bit_cast<double>(uint64_t{logs[0].args[3]} << 32 | logs[0].args[2]),
                      static_cast<double>(c.delay));
        }
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ActorTimersTest, TheClassIsRegisteredOnDemandAndItsSizeChecked) {
    WriteWords(kClassGlobal, {0});
    uint32_t record = AllocData(64), vtable = AllocData(4 * 32);
    WriteWords(record, {vtable});
    // Four bytes short of the 1848 that the other tests report, to make the size check fail.
    WriteWords(vtable + 4 * 26, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 1844u; }))});
    std::vector<RecordedCall> class_calls;
    Fake(0x71d00, [&](GuestContext* c) {
        class_calls.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
        c->eax = record;
        c->esp += 4;
    });
    Fake(0x7b970, [&](GuestContext* c) {
        // Records the class global as it is at the moment of the call, which proves that the
        // pointer from the first call was stored before the second one runs.
        class_calls.push_back({ReadGuestU32(c->esp), {ReadGuestU32(kClassGlobal)}});
        c->esp += 4;
    });
    SetTimer(1.0f, 0x0B1, 0x22, 0);
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0].args[0], 0x230498u);
    EXPECT_EQ(class_calls[1].args[0], record);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e720, kTimersFile, 163}));
    EXPECT_EQ(Records(Heap()).size(), 2u);   // the timer is still added
}

TEST_F(ActorTimersTest, DueTimersFireInTimeOrderAfterTheQueueIsUpdated) {
    uint32_t a = Object(5), b = Object(6), c = Object(7);
    functions[{a, 0x31}] = 0xF0A;
    functions[{b, 0x32}] = 0xF0B;
    functions[{c, 0x33}] = 0xF0C;
    // The timers are added out of time order, so the order of firing below comes from the heap and
    // not from insertion.
    SetTimer(2.5f, b, 0x32, 0);   // 12.5
    SetTimer(1.5f, a, 0x31, 0);   // 11.5
    SetTimer(3.0f, c, 0x33, 0);   // 13.0
    SetNow(13.0f);                // c's time equals now: it waits
    EXPECT_EQ(Tick(), tick_result);
    // The actor update runs once per tick and gets both tick arguments unchanged.
    EXPECT_EQ(ticks, (std::vector<std::vector<uint32_t>>{{actor, 0x7101, 0x7102}}));
    EXPECT_EQ(fired, (std::vector<std::vector<uint32_t>>{{a, 0xF0A, 0, 0}, {b, 0xF0B, 0, 0}}));
    // The stored time is that of the last timer fired, 12.5, and not the current time of 13.
    EXPECT_EQ(ReadGuestU32(actor + 1820), std::bit_cast<uint32_t>(12.5f));
    EXPECT_EQ(Records(Heap()).size(), 2u);
    SetNow(13.25f);
    Tick();
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(Records(Heap()).size(), 1u);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ActorTimersTest, ARepeatingTimerFiresForEveryIntervalPassed) {
    uint32_t a = Object(5);
    functions[{a, 0x31}] = 0xF0A;
    SetTimer(0.0f, a, 0x31, 1);   // delay and interval 1.0: due at 11
    SetNow(13.5f);
    Tick();   // 11, 12 and 13 are before now
    EXPECT_EQ(fired.size(), 3u);
    auto r = Records(Heap());
    ASSERT_EQ(r.size(), 2u);
    // The next time counts from the previous due time: 13 + 1.0 = 14, where counting from now
    // would give 14.5.
    EXPECT_EQ(r[1].time, 14.0f);
    EXPECT_EQ(ReadGuestU32(actor + 1820), std::bit_cast<uint32_t>(13.0f));
}

TEST_F(ActorTimersTest, SuspendedOrIdleTicksFireNothing) {
    uint32_t a = Object(5);
    functions[{a, 0x31}] = 0xF0A;
    SetTimer(1.0f, a, 0x31, 0);
    SetNow(20.0f);
    // With bit 2 of the flag byte set, the overdue timer is held back although the update answers
    // non-zero.
    WriteGuestU8(actor + 1616, 0xFB | 0x04);
    EXPECT_EQ(Tick(), tick_result);
    WriteGuestU8(actor + 1616, 0xFB);
    // With bit 2 clear again, only the update's answer of 0 keeps the timer from firing.
    tick_result = 0;
    EXPECT_EQ(Tick(), 0u);
    // The update itself ran in both ticks, the suspended one included.
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_TRUE(fired.empty());
}

TEST_F(ActorTimersTest, AnIntervalAtTheThresholdIsOneShot) {
    uint32_t a = Object(5), b = Object(6);
    functions[{a, 0x31}] = 0xF0A;
    functions[{b, 0x32}] = 0xF0B;
    SetTimer(kShortest, a, 0x31, 1);                               // interval = the threshold
    SetTimer(std::nextafter(kShortest, 1.0f), b, 0x32, 1);         // just above it
    // Now is 10.46875. Both timers are due at 10.15625, as the tiny excess of the second is lost
    // in rounding. The first fires once, since its interval is not above the limit. The second
    // fires there and at 10.3125, and its third time equals now, so it waits.
    SetNow(10.0f + 3 * kShortest);
    Tick();
    std::vector<std::vector<uint32_t>> want = {{a, 0xF0A, 0, 0}, {b, 0xF0B, 0, 0}, {b, 0xF0B, 0, 0}};
    EXPECT_EQ(fired, want);
    auto r = Records(Heap());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].object, b);
}

TEST_F(ActorTimersTest, ANaNRootBlocksTheQueue) {
    uint32_t a = Object(5);
    functions[{a, 0x31}] = 0xF0A;
    SetTimer(std::numeric_limits<float>::quiet_NaN(), a, 0x31, 0);
    SetTimer(1.0f, a, 0x31, 0);   // below the NaN root: it cannot rise
    // The second timer is long overdue at 11, but the tick looks only at the root, and a NaN is
    // never less than now.
    SetNow(50.0f);
    Tick();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(Records(Heap()).size(), 3u);
}

TEST_F(ActorTimersTest, AMissingFunctionIsLoggedAndAnOutOfOrderTimeReported) {
    uint32_t a = Object(9);
    SetTimer(1.0f, a, 0x2A, 1);
    // Fakes an earlier firing that lies after the timer now due, so the check on time order
    // reports while the tick goes on.
    WriteFloat(actor + 1820, 11.5f);   // later than the timer's 11
    SetNow(11.25f);
    Tick();
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23e83c, kTimersFile, 90}));
    ASSERT_EQ(logs.size(), 1u);
    // The message names the function first, name 0x2A, and then the object, whose name index is 9.
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{device, 0x23e7e8, 0x01E00000 + 64 * 0x2A + 12, 0x01E00000 + 64 * 9 + 12}));
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(Records(Heap())[1].time, 12.0f);   // a repeating timer stays
}

TEST_F(ActorTimersTest, ClearingRemovesEveryMatchAndReleasingClearsObjects) {
    // The second argument is what slot 12 answers: 1 for the first object and 0 for the second,
    // which decides what the release does to their timers.
    uint32_t a = Object(5, 1), b = Object(6, 0);
    SetTimer(1.0f, a, 0x31, 0);
    SetTimer(2.0f, a, 0x31, 0);
    SetTimer(3.0f, a, 0x32, 0);
    SetTimer(4.0f, b, 0x31, 0);
    auto clear = [&](uint32_t object, uint32_t name) {
        parameters = {object, name};
        handler_objects.clear();
        uint32_t frame = Frame(2), result = AllocData(4);
        WriteWords(result, {0x7E57});
        CallThiscall(kClearTimer, actor, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), ReadGuestU32(ReadGuestU32(frame + 4) + 72) + 3);
        EXPECT_EQ(handler_objects, (std::vector<uint32_t>{script_object, script_object})) << "both on the frame's object";
        return ReadGuestU32(result);
    };
    // Two of the four timers match both object and name, and one call removes them both. The
    // result is 1 although two went, so it tells whether something was removed.
    EXPECT_EQ(clear(a, 0x31), 1u);
    EXPECT_EQ(Records(Heap()).size(), 3u);
    EXPECT_EQ(clear(a, 0x31), 0u);
    // The object and the name each occur in the queue, but not together, so nothing goes.
    EXPECT_EQ(clear(b, 0x32), 0u);
    EXPECT_EQ(Records(Heap()).size(), 3u);
    // a answers its release: its timer keeps its place without an object.
    CallThiscall(kRelease, actor, {});
    auto r = Records(Heap());
    // Compared as a set, because the removals above may have changed which index each timer has.
    std::multiset<uint32_t> objects;
    for (size_t i = 1; i < r.size(); ++i) objects.insert(r[i].object);
    EXPECT_EQ(objects, (std::multiset<uint32_t>{0, b}));
    // The object-less timer leaves without a call when due.
    SetNow(13.5f);
    Tick();
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(Records(Heap()).size(), 2u);
}

// ---- saving ----

struct TimerSaveTest : ActorTimersTest {
    // An archive that records every transfer with the archive it went through; slot 6
    // hands on a second archive and slot 7 a third.
    struct Transfer {
        uint32_t archive;
        int slot;
        uint32_t value;
        bool operator==(const Transfer&) const = default;
    };
    uint32_t MakeRecordingArchive(bool loading, uint32_t version) {
        // Replaces the archives and the fakes but leaves stream and transfers alone, so data saved
        // through one archive can be loaded through the next. A test that wants them empty must
        // clear them.
        archives = {AllocData(32), AllocData(32), AllocData(32)};
        uint32_t vtable = AllocData(64);
        // The version is at +12 and the loading flag at +16.
        for (uint32_t i = 0; i < 3; ++i) WriteWords(archives[i], {vtable, 83, 400, version, loading ? 1u : 0u});
        // Moves one word in the direction the archive was made for and returns it, so one fake
        // serves both. It is captured by value below, as the fakes outlive this function.
        auto word = [this, loading](uint32_t address) {
            if (loading) {
                WriteGuestU32(address, stream.front());
                stream.pop_front();
            } else {
                stream.push_back(ReadGuestU32(address));
            }
            return ReadGuestU32(address);
        };
        WriteGuestU32(vtable + 4 * 5, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          transfers.push_back({c->ecx, 5, a[0]});
                          transfers.push_back({c->ecx, 5, a[1]});
                          return 0u;
                      })));
        for (int slot : {6, 7})
            WriteGuestU32(vtable + 4 * slot, FakeAt(Stdcall(1, [this, slot, word](GuestContext* c, const std::vector<uint32_t>& a) {
                              transfers.push_back({c->ecx, slot, word(a[0])});
                              // Slot 6 answers the second archive and slot 7 the third, so a
                              // caller that kept using the first one would show up in the
                              // transfers.
                              return archives[slot - 5];
                          })));
        WriteGuestU32(vtable + 4 * 1, FakeAt(Stdcall(2, [this, word](GuestContext* c, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[1], 4u);
                          transfers.push_back({c->ecx, 1, word(a[0])});
                          return 0u;
                      })));
        Fake(kCompactIndex, Cdecl(2, [this, word](GuestContext*, const std::vector<uint32_t>& a) {
                 transfers.push_back({a[0], 0, word(a[1])});
                 return 0u;
             }));
        Fake(kParentSerialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 transfers.push_back({a[0], -1, c->ecx});
                 return 0u;
             }));
        return archives[0];
    }
    std::vector<uint32_t> archives;
    std::deque<uint32_t> stream;
    std::vector<Transfer> transfers;
};

TEST_F(TimerSaveTest, SavingWritesEveryElementAndLoadingKeepsTheOrder) {
    uint32_t a = Object(5), b = Object(6);
    SetTimer(2.0f, a, 0x31, 1);
    SetTimer(1.0f, b, 0x32, 0);
    const auto saved_records = Records(Heap());
    uint32_t archive = MakeRecordingArchive(false, 16);
    CallThiscall(kSerialize, actor, {archive});
    const uint32_t a0 = archives[0], a1 = archives[1], a2 = archives[2];
    // The array's size is announced in bytes before its contents: 3 elements are 48 bytes and the
    // capacity of 33 is 528. Then the count is written as a compact index.
    std::vector<Transfer> expected = {{a0, -1, actor}, {a0, 5, 3 * 16}, {a0, 5, 33 * 16}, {a0, 0, 3}};
    // The placeholder is saved like any other element. Each record's object, name and two floats
    // go through the archive that the previous transfer returned.
    for (const TimerRecord& r : saved_records) {
        expected.push_back({a0, 6, r.object});
        expected.push_back({a1, 7, r.name});
        expected.push_back({a2, 1, std::bit_cast<uint32_t>(r.time)});
        expected.push_back({a2, 1, std::bit_cast<uint32_t>(r.interval)});
    }
    EXPECT_EQ(transfers, expected);
    std::deque<uint32_t> saved = stream;
    // Called directly, the array's saving gives the same stream and keeps the caller's
    // registers (the call checks them) over several elements, on a stack of stale words.
    archive = MakeRecordingArchive(false, 16);
    stream.clear();
    // Fills the stack area with a recognisable pattern, so a local that is used before it is set
    // cannot pass by finding a zero.
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0x5EEDF00D);
    EXPECT_EQ(CallCdecl(kArraySerialize, {archive, Heap()}), archive);
    EXPECT_EQ(stream, saved);
    // Loading the stream into an actor with other timers gives the saved array back.
    WriteWords(Heap(), {0, 0, 0});
    SetTimer(5.0f, a, 0x39, 0);
    archive = MakeRecordingArchive(true, 16);
    stream = saved;
    transfers.clear();
    CallThiscall(kSerialize, actor, {archive});
    // The elements come back at the same indexes, in full, and the timer added above is gone.
    EXPECT_EQ(Records(Heap()), saved_records);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(transfers[1], (Transfer{archives[0], 5, 2 * 16}));   // the counts before loading
}

// The parent classes and the queue are serialised inside the guard's try range (level 0),
// as its frame handler would find it.
TEST_F(TimerSaveTest, SerialisationRunsInsideItsGuard) {
    SetTimer(2.0f, 0x0B1, 0x31, 0);
    const uint32_t archive = MakeRecordingArchive(false, 16);
    auto guard_level = [this] {
        // Walks the chain of exception registrations from its head. Each has the next one at +0,
        // its handler at +4 and its try level at +8. The depth limit ends the walk even if the
        // chain is damaged.
        uint32_t r = ReadGuestU32(kpcr);
        for (int depth = 0; depth < 8 && r != 0 && r != 0xFFFFFFFFu; ++depth, r = ReadGuestU32(r))
            if (ReadGuestU32(r + 4) == 0x19c670) return ReadGuestU32(r + 8);
        ADD_FAILURE() << "the routine's guard is not in the chain";
        // A level that no guard uses, so the comparison below fails as well when the guard was not
        // found.
        return 0xDEADu;
    };
    std::vector<uint32_t> levels;
    // These fakes replace the ones that MakeRecordingArchive installed, so they must be set after
    // it.
    FakeMany({{kParentSerialize, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) {
                   levels.push_back(guard_level());
                   return 0u;
               })},
              {kCompactIndex, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>&) {
                   levels.push_back(guard_level());
                   return 0u;
               })}});
    CallThiscall(kSerialize, actor, {archive});
    EXPECT_EQ(levels, (std::vector<uint32_t>{0, 0}));
}

TEST_F(TimerSaveTest, OldArchivesEmptyQueuesAndBadCounts) {
    SetTimer(2.0f, 0x0B1, 0x31, 0);
    // Version 15 leaves the queue out and 16 includes it, so the change lies between the two.
    uint32_t archive = MakeRecordingArchive(false, 15);
    CallThiscall(kSerialize, actor, {archive});
    EXPECT_EQ(transfers.size(), 1u);   // the parent alone
    // An empty queue saves the count 0 and loads back empty; the next push adds the placeholder.
    WriteWords(Heap(), {0, 0, 0});
    archive = MakeRecordingArchive(false, 16);
    CallThiscall(kSerialize, actor, {archive});
    // The version 15 save added nothing to the stream, so this 0 is the count from the second save
    // alone, and the load below reads it.
    EXPECT_EQ(stream, (std::deque<uint32_t>{0}));
    archive = MakeRecordingArchive(true, 16);
    // Gives the load something to discard; both count and capacity must come back as 0.
    SetTimer(2.0f, 0x0B1, 0x31, 0);
    CallThiscall(kSerialize, actor, {archive});
    EXPECT_EQ(ReadWords(Heap() + 4, 2), (std::vector<uint32_t>{0, 0}));
    // A negative loaded count loads nothing.
    archive = MakeRecordingArchive(true, 16);
    // This is -2 as a signed number. Loading an element would draw words from a stream that is
    // empty once the count is read.
    stream = {0xFFFFFFFE};
    EXPECT_EQ(CallCdecl(kArraySerialize, {archive, Heap()}), archive);
    EXPECT_EQ(ReadWords(Heap() + 4, 2), (std::vector<uint32_t>{0, 0}));
    // The count is loaded into a local cleared first, whatever the stack held there: the
    // index routine encodes what it finds before the archive reads over it.
    archive = MakeRecordingArchive(true, 16);
    // Starts with all bits set, so a routine that is never called cannot look like one that found
    // 0.
    uint32_t found = 0xFFFFFFFFu;
    Fake(kCompactIndex, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             found = ReadGuestU32(a[1]);
             WriteGuestU32(a[1], 0);
             return 0u;
         }));
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0x5EEDF00D);
    EXPECT_EQ(CallCdecl(kArraySerialize, {archive, Heap()}), archive);
    EXPECT_EQ(found, 0u);
}

// Enters the array's serialisation five bytes in, after it has saved ebp, set up its frame and
// pushed the initial try level of -1. The lines below do those steps by hand.
TEST_F(TimerSaveTest, EntryInsideTheGuardSetUp) {
    SetTimer(2.0f, 0x0B1, 0x31, 0);
    uint32_t archive = MakeRecordingArchive(false, 16);
    PrepareCall({archive, Heap()});
    uint32_t top = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xFFFFFFFF);
    // A wrong value in eax, so the archive returned there must have been put there by the routine.
    ctx.eax = 0x0BAD;
    LookupGuestFunction(0x5d025)(&ctx);
    EXPECT_EQ(ctx.eax, archive);
    // Only the return address is popped, since the caller removes the two arguments.
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    // One word for the count and four for each of two elements, the placeholder and the timer.
    EXPECT_EQ(stream.size(), 1u + 2 * 4);
}

TEST_F(ActorTimersTest, TheNativeGuardAddsTheScriptLocation) {
    // Answers the object's own address plus 0x100, so each name in the history shows which object
    // it was asked for.
    Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x100; }));
    uint32_t frame = Frame(2);
    // Moves the code position past both parameter tokens and the end token, where the clearing
    // native leaves it.
    WriteGuestU32(frame + 12, ReadGuestU32(frame + 12) + 3);
    uint32_t ebp = kStackTop - 0x100;
    WriteGuestU32(ebp + 8, frame);
    GuestThrowReachedHost t = EnterUntilThrow(0x5d521, ebp, ebp - 0x60);
    // An object of 0 means the exception being handled is thrown on, with no new one made.
    EXPECT_EQ(t.object, 0u);
    ASSERT_EQ(history.size(), 2u);
    // The third word is compared with itself, so only the format and the routine's name are
    // checked here.
    EXPECT_EQ(history[0].args, (std::vector<uint32_t>{0x229994, 0x23e860, history[0].args[2]}));
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, script_object + 0x100, ReadGuestU32(frame + 4) + 0x100}));
    EXPECT_EQ(history[1].return_address, 0x5d55fu);
}

// Every guard's two funclets: the first throws the caught text again from its throw slot
// (the catch slot at ebp-0x18, the throw slot at ebp-0x14, as these frames lay them out),
// the second appends its own routine's name (the natives a script line after it).
TEST_F(ActorTimersTest, EachGuardRethrowsAndNamesItsOwnRoutine) {
    Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x100; }));
    const uint32_t frame = Frame(2);
    struct Guard {
        uint32_t rethrow, unwind, name;
        size_t lines;
    };
    // The entries with two lines are the natives that set and clear a timer; the others add only
    // their own name.
    const Guard guards[] = {
        {0x5cda3, 0x5cdb7, 0x23e668, 1}, {0x5cf66, 0x5cf7a, 0x23e6a0, 2}, {0x5d165, 0x5d179, 0x23e788, 1},
        {0x5d1fc, 0x5d210, 0x23e798, 1}, {0x5d3d2, 0x5d3e6, 0x23e7c4, 1}, {0x5d50d, 0x5d521, 0x23e860, 2},
    };
    for (const Guard& g : guards) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        const uint32_t ebp = kStackTop - 0x100;
        WriteGuestU32(ebp + 8, frame);
        // The caught value differs for each guard, and the throw slot is cleared, so a value left
        // by the previous round cannot pass.
        WriteGuestU32(ebp - 0x18, 0x7E470000 + g.rethrow);
        WriteGuestU32(ebp - 0x14, 0);
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x60);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        // The throw is the last call in the first funclet, so its return address is where the
        // second one begins, 0x14 bytes further on.
        EXPECT_EQ(t.return_address, g.rethrow + 0x14);
        // Drops what came before, so the lines counted below come from the second funclet alone.
        history.clear();
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x60);
        EXPECT_EQ(t.object, 0u);
        ASSERT_EQ(history.size(), g.lines);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
    }
}

}  // namespace TW_TEST_FILE_ID
