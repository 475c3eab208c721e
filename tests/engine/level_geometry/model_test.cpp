// The level-geometry model over the real array storage: construction and reset with a
// recording change recorder, the recorded node-array emptying and the array destructors,
// trimming, post-load node lists and bounds, the plane-projected frame against its formula
// on random inputs, and the surface light bits against a model of the grid and the bits
// written here, with a visibility source that answers from the sample point's bits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/engine_object/class_fixture.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// These are guest addresses of the routines under test, entered through CallCdecl, CallThiscall or
// LookupGuestFunction. kRealloc serves the tests themselves too: FillArray uses it, so test arrays
// live in the same storage that the model's routines later grow, trim and free.
constexpr uint32_t kConstruct = 0xb59e0, kReset = 0xb4ab0, kDestroy = 0xb51b0, kTrim = 0xb1440,
                   kPostLoad = 0xb17c0, kBounds = 0xb2930, kNotify = 0xb0390, kProject = 0xb0410,
                   kGrid = 0xb15a0, kBuildLights = 0xb3500, kTransEmpty = 0xb2470, kDestroy72 = 0xb24c0,
                   kRealloc = 0x30330;
// The two globals hold a pointer to an object. A recorder word of 0 means that no recorder is
// present, which the reset and emptying tests use as a case of its own. kVtable is the value that
// construction and destruction must leave in the object's first word.
constexpr uint32_t kRecorderGlobal = 0x2c2f04, kStatusGlobal = 0x2c2efc, kVtable = 0x24da40;

// The n bytes at a guest address (none when n is 0: no copy from an empty vector's data).
std::vector<uint8_t> GuestBytesAt(uint32_t at, size_t n) {
    // The result is a copy, so it stays as read even if a later guest call moves or frees the
    // block at that address.
    const uint8_t* p = GuestPtr(at);
    return std::vector<uint8_t>(p, p + n);
}

// The image's constants, each its own value.
constexpr float kK = 0.75f, kE = 2.5f, kH = 0.375f, kF = 0.4375f;
// Apart from kThreshold these values are short binary fractions (0.4375 is 7/16), so they have the
// same value as float and as double. Rounding differences in the tests therefore come from the
// arithmetic and not from the constants.
constexpr double kC = 0.8125, kC1 = 1.3125, kC2 = 0.5625, kThreshold = 1e-9;

// The fakes installed here log into `events`, `allocations` and `recorded`, and the tests compare
// those logs with the expected calls in order. An event is a pair of the called address and the
// object in ecx, so one log shows both which routine ran and on what.
struct ModelTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The image gets exactly the values that ProjectModel, GridModel and ModelSurface compute
        // with. If one of these writes and its constant drift apart, the bit-for-bit comparisons
        // fail although the routine itself is unchanged.
        WriteFloat(0x22f1d4, kK);
        WriteFloat(0x23e1a0, kE);
        WriteFloat(0x247544, kH);
        WriteDouble(0x2311c8, kC);
        WriteDouble(0x24d548, kC1);
        WriteDouble(0x24d550, kC2);
        WriteFloat(0x297a4c, kF);
        WriteDouble(0x2311d8, kThreshold);
        WriteWords(0x44882c, {0x448820});  // object56_b's class is registered
        // No recorder is the default state. A test that wants the calls recorded must run
        // InstallRecorder first.
        WriteWords(kRecorderGlobal, {0});
        // An arbitrary marker: the reset test expects this word as the sixth argument of the
        // allocation call.
        WriteWords(0x296194, {0xE7D0E7D0});  // the error device
        // The number given to Stdcall or Cdecl is the count of stack argument words. The routines
        // faked with 0 get only their object, in ecx, which is why these lambdas read c->ecx and
        // ignore the vector.
        FakeMany({
            {0x610a0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back({0x610a0, c->ecx});
                 return c->ecx;
             })},
            {0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back({0x36cb0, c->ecx});
                 return 0u;
             })},
            {0x5f6c0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back({0x5f6c0, c->ecx});
                 return 0u;
             })},
            {0x3e480, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PassHostGuardsAt(c, 0x3e480);
                 // The arguments are kept whole so that the reset test can compare all seven. The
                 // answer comes from allocation_result, whose default of 0 plays a failed
                 // allocation until a test sets another value.
                 allocations.push_back(a);
                 return allocation_result;
             })},
            {0x93de0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back({0x93de0, c->ecx});
                 return c->ecx;
             })},
            {0x38e70, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 PassHostGuardsAt(c, 0x38e70);
                 events.push_back({0x38e70, c->ecx});
                 return 0u;
             })},
        });
        // The destructors of other element arrays and records: recorded, and emptied so
        // the reset's later steps see them gone.
        for (uint32_t at : {0x6dab0u, 0x1a5b0u, 0x743a0u, 0x8fd50u}) {
            // The address is captured by value because the lambda runs long after this loop
            // iteration has ended; a reference would leave the event tagged through a dead
            // variable.
            Fake(at, Stdcall(0, [this, at](GuestContext* c, const std::vector<uint32_t>&) {
                     events.push_back({at, c->ecx});
                     return 0u;
                 }));
        }
    }

    // An array with `count` elements of `size` bytes in the fake heap, filled from `words`.
    void FillArray(uint32_t array, uint32_t size, uint32_t count, const std::vector<uint32_t>& words = {}) {
        // An array header is three words: data pointer, count and capacity. The capacity goes in
        // first because the reallocation sizes the block from it: 3 elements of 72 bytes give a
        // block of 216 bytes. Overwriting the header drops any pointer it held, so refilling an
        // array that still owns storage leaves the former block in the fake heap.
        WriteWords(array, {0, 0, count});
        CallThiscall(kRealloc, array, {size});
        // The count is set after the storage exists. Elements that `words` does not cover hold
        // whatever the allocation left there, so tests whose elements own arrays of their own zero
        // them before use.
        WriteWords(array + 4, {count});
        for (size_t i = 0; i < words.size(); ++i) WriteWords(ReadGuestU32(array) + 4 * uint32_t(i), {words[i]});
    }
    uint32_t NewModel() {
        const uint32_t model = AllocData(1968);
        // Each word is filled with a pattern that includes its own offset. A word that
        // construction leaves alone can then be told from one it sets, and a word copied from the
        // wrong place shows where it came from.
        for (uint32_t o = 0; o < 1968; o += 4) WriteWords(model + o, {0xC0DE0000 + o});
        CallCdecl(kConstruct, {model});
        // Construction logs events through the same fakes, so the log is emptied to let a test see
        // only what its own calls cause.
        events.clear();
        return model;
    }
    // A recorder whose slot 1 keeps its eight arguments.
    void InstallRecorder() {
        const uint32_t recorder = AllocData(8), vtable = AllocData(8);
        WriteWords(recorder, {vtable});
        // Slot 1 is the second word of the vtable, hence the + 4.
        WriteWords(vtable + 4, {FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       std::vector<uint32_t> call{c->ecx};
                       call.insert(call.end(), a.begin(), a.end());
                       // The second argument is the array's address. Reading the count inside the
                       // call shows the order of steps: a recorder told before the emptying sees
                       // the full count, for example 3 for the array at +88, while one told
                       // afterwards would see 0. An entry thus holds ten words: ecx, eight
                       // arguments and this count.
                       call.push_back(ReadGuestU32(a[1] + 4));  // the count when told
                       recorded.push_back(call);
                       return 0u;
                   }))});
        WriteWords(kRecorderGlobal, {recorder});
        // The address is kept because the expected calls begin with the recorder itself, as passed
        // in ecx.
        recorder_address = recorder;
    }
    uint32_t Word(uint32_t a) { return ReadGuestU32(a); }
    float F(uint32_t a) {
        float f;
        std::memcpy(&f, GuestPtr(a), 4);
        return f;
    }

    std::vector<std::pair<uint32_t, uint32_t>> events;
    std::vector<std::vector<uint32_t>> allocations, recorded;
    // allocation_result is read at the moment of the faked allocation, so a test can change it
    // between two calls. recorder_address stays 0 until InstallRecorder runs.
    uint32_t allocation_result = 0, recorder_address = 0;
};

// ---- construction, reset, destruction ----

TEST_F(ModelTest, ConstructionAtZeroDoesNothingAndAFreshObjectIsEmptyWithItsZoneTable) {
    // A null object must be survived without touching memory: neither an event nor an allocator
    // call may follow.
    CallCdecl(kConstruct, {0});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(allocator_calls.empty());

    const uint32_t model = AllocData(1968);
    for (uint32_t o = 0; o < 1968; o += 4) WriteWords(model + o, {0xC0DE0000 + o});
    EXPECT_EQ(CallCdecl(kConstruct, {model}), model);
    EXPECT_EQ(Word(model), kVtable);
    // These five arrays take 16 bytes instead of 12. The extra word at +12 names the owning model,
    // and it is what the recorder later receives as its first argument.
    for (uint32_t owned : {88u, 104u, 120u, 136u, 152u}) {
        EXPECT_EQ(Word(model + owned + 4), 0u) << owned;
        EXPECT_EQ(Word(model + owned + 8), 0u) << owned;
        EXPECT_EQ(Word(model + owned + 12), model) << owned;
    }
    // Twelve plain 12-byte arrays lie back to back from +168 up to +312. Only the count and
    // capacity words are compared.
    for (uint32_t o = 168; o < 312; o += 12) EXPECT_EQ(ReadWords(model + o + 4, 2), (std::vector<uint32_t>{0, 0})) << o;
    EXPECT_EQ(Word(model + 312), 1u);
    EXPECT_EQ(Word(model + 316), 0xC0DE0000u + 316);  // not written
    EXPECT_EQ(Word(model + 324), 4u);
    EXPECT_EQ(Word(model + 328), 0u);
    EXPECT_EQ(Word(model + 84), 0xC0DE0000u + 84);  // no polygon list made
    // The indices sit at the edges of the two 32-bit halves of the zone's 64-bit mask. Zone 31
    // sets the top bit of the low word and zone 32 the lowest bit of the high word, so a shift
    // done in 32 bits would pass for the first two and fail for the others. The table takes 64
    // entries of 24 bytes and ends at +1868, where the next member starts.
    for (uint32_t i : {0u, 31u, 32u, 63u}) {
        const uint32_t zone = model + 332 + 24 * i;
        EXPECT_EQ(Word(zone), 0u);
        EXPECT_EQ(Word(zone + 4), 0xC0DE0000u + (332 + 24 * i + 4)) << "the time is kept";
        uint64_t bit;
        // The mask is read with memcpy because it is a 64-bit value in raw guest memory, where the
        // host may not assume alignment or type.
        std::memcpy(&bit, GuestPtr(zone + 8), 8);
        EXPECT_EQ(bit, uint64_t{1} << i);
        EXPECT_EQ(ReadWords(zone + 16, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    }
    for (uint32_t o : {1868u, 1888u, 1896u, 1928u, 1940u, 1960u, 1964u}) EXPECT_EQ(Word(model + o), 0u) << o;
    EXPECT_EQ(Word(model + 1932), 0xC0DE0000u + 1932);
}

TEST_F(ModelTest, ResetTellsTheRecorderAboutEachOwnedArrayBeforeEmptyingIt) {
    const uint32_t model = NewModel();
    // The element counts differ for most of the arrays and the element sizes help tell the rest
    // apart, so a recorder call made for the wrong array cannot match the expected list.
    FillArray(model + 88, 72, 3);
    FillArray(model + 104, 8, 5);
    FillArray(model + 120, 12, 2);
    FillArray(model + 136, 12, 7);
    FillArray(model + 152, 64, 2);
    // A surface owns arrays itself, at +40 and +52, so its 64 bytes are zeroed before use. The
    // surfaces get one and two 88-byte records, three in total, which is what the event list
    // further down counts.
    for (uint32_t s = 0; s < 2; ++s) {
        const uint32_t surface = Word(model + 152) + 64 * s;
        for (uint32_t o = 0; o < 64; o += 4) WriteWords(surface + o, {0});
        FillArray(surface + 40, 88, 1 + s);
    }
    FillArray(model + 252, 1, 9);
    FillArray(model + 180, 4, 4);

    // No recorder: nothing recorded, everything still emptied.
    for (uint32_t o : {316u, 320u, 324u, 328u, 1892u, 1932u, 1936u, 1940u}) WriteWords(model + o, {0x5E70000 + o});
    CallThiscall(kReset, model, {0, 0});
    EXPECT_TRUE(recorded.empty());
    // The marker words fall into three groups: +316, +320, +1932 and +1940 keep their value, +324
    // returns to the 4 that construction gives it, and +328, +1892 and +1936 become 0.
    const std::pair<uint32_t, uint32_t> words[] = {{316, 0x5E70000 + 316}, {320, 0x5E70000 + 320}, {324, 4},
                                                   {328, 0},  {1892, 0}, {1932, 0x5E70000 + 1932},
                                                   {1936, 0}, {1940, 0x5E70000 + 1940}};
    for (auto [o, want] : words) EXPECT_EQ(Word(model + o), want) << o;
    // The word at +1940 is the data pointer of an array. The marker is no real address, so it is
    // taken out before the next resets run.
    WriteWords(model + 1940, {0});
    EXPECT_EQ(Word(model + 92), 0u);
    EXPECT_EQ(Word(model + 108), 0u);
    EXPECT_EQ(Word(model + 256), 0u);
    // With the first argument 0, the arrays at +120, +136, +152 and +180 keep their contents while
    // those at +88, +104 and +252 are emptied.
    EXPECT_EQ(Word(model + 124), 2u) << "clear all 0 keeps +120";
    EXPECT_EQ(Word(model + 140), 7u);
    EXPECT_EQ(Word(model + 156), 2u);
    EXPECT_EQ(Word(model + 184), 4u);
    EXPECT_TRUE(events.empty()) << "no surface touched";

    // The first reset emptied these two, so they are filled again to give the recorder five arrays
    // with elements. The other three still hold theirs.
    FillArray(model + 88, 72, 3);
    FillArray(model + 104, 8, 5);
    InstallRecorder();
    allocation_result = 0;
    CallThiscall(kReset, model, {1, 1});
    // 0x4b140 stands in the last argument place for four of the arrays. Only the surface array
    // passes a routine of its own there.
    const uint32_t rec = recorder_address, no_op = 0x4b140;
    const std::vector<std::vector<uint32_t>> want{
        {rec, model, model + 88, 0, 3, 0xFFFFFFFF, 72, 0x8f990, no_op, 3},
        {rec, model, model + 104, 0, 5, 0xFFFFFFFF, 8, 0x8fbc0, no_op, 5},
        {rec, model, model + 120, 0, 2, 0xFFFFFFFF, 12, 0x8fbd0, no_op, 2},
        {rec, model, model + 136, 0, 7, 0xFFFFFFFF, 12, 0x8fbd0, no_op, 7},
        {rec, model, model + 152, 0, 2, 0xFFFFFFFF, 64, 0x8f8f0, 0x8fe40, 2},
    };
    // The list fixes three things at once: the order of the arrays by rising offset, the arguments
    // with the element count and size, and the count still standing in the array during the call.
    EXPECT_EQ(recorded, want);
    for (uint32_t owned : {88u, 104u, 120u, 136u, 152u}) EXPECT_EQ(Word(model + owned + 4), 0u) << owned;
    EXPECT_EQ(Word(model + 184), 0u) << "+180 emptied when both arguments are set";
    // The 88-byte records' arrays, then each surface's node list and 88-byte array.
    ASSERT_EQ(allocations.size(), 1u);
    // The seven arguments are compared with words read back from the model and the image, so that
    // the test does not depend on what the model's word at +24 happens to hold.
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{0x448820, Word(model + 24), 0, 1, 0, Word(0x296194), 0}));
    EXPECT_EQ(Word(model + 84), 0u) << "a failed allocation stores 0";
    std::vector<uint32_t> kinds;
    for (auto& e : events) kinds.push_back(e.first);
    // Three pairs of 0x6dab0 and 0x1a5b0 belong to the three 88-byte records (one on the first
    // surface, two on the second). The two pairs of 0x1a5b0 and 0x743a0 after them belong to the
    // two surfaces. All records are therefore done before the first surface's own arrays.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x6dab0, 0x1a5b0, 0x6dab0, 0x1a5b0, 0x6dab0, 0x1a5b0, 0x1a5b0, 0x743a0,
                                            0x1a5b0, 0x743a0}));

    events.clear();
    // Now the allocation succeeds. The block must be stored at +84 and passed on to 0x93de0 in
    // ecx, a step that has to be the last event of the reset.
    allocation_result = 0x5A5A0;
    FillArray(model + 180, 4, 4);
    CallThiscall(kReset, model, {0, 1});
    EXPECT_EQ(Word(model + 184), 4u) << "+180 kept unless both arguments are set";
    EXPECT_EQ(Word(model + 84), 0x5A5A0u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (std::pair<uint32_t, uint32_t>{0x93de0, 0x5A5A0}));
}

TEST_F(ModelTest, DestructionEmptiesAndFreesEveryMemberArray) {
    const uint32_t model = NewModel();
    std::vector<std::pair<uint32_t, uint32_t>> faked;
    // This replaces the emptying of the surface array and checks its two arguments. The array's
    // storage is not touched by the fake, so the later check that its block is gone covers the
    // destructor's own freeing.
    Fake(0x8fda0, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             faked.push_back({0x8fda0, c->ecx});
             EXPECT_EQ(a, (std::vector<uint32_t>{0, 1}));
             return 0u;
         }));
    // Unlike the fake from SetUp, this one also clears the header, because the test ends by asking
    // for three zero words in each member array.
    Fake(0x1a5b0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             faked.push_back({0x1a5b0, c->ecx});
             WriteWords(c->ecx, {0, 0, 0});
             return 0u;
         }));
    // Pairs of member offset and element size, for the 24 arrays that the destructor must leave
    // empty. They are listed by rising offset, while the faked calls compared at the end arrive
    // from the highest offset down.
    const std::pair<uint32_t, uint32_t> members[] = {
        {88, 72},  {104, 8},  {120, 12}, {136, 12}, {152, 64}, {168, 12}, {180, 4},   {192, 8},   {204, 12},
        {216, 4},  {228, 12}, {240, 40}, {252, 1},  {264, 28}, {276, 4},  {288, 20},  {300, 4},   {1868, 20},
        {1880, 20}, {1896, 4}, {1908, 4}, {1920, 4}, {1940, 52}, {1952, 16}};
    std::vector<uint32_t> blocks;
    for (auto [offset, size] : members) {
        // The routine that would free these three arrays is faked and frees nothing. Storage given
        // to them would stay in the heap and fail the check that each block is gone.
        if (offset == 180 || offset == 276 || offset == 1908) continue;  // the faked destructor's
        FillArray(model + offset, size, 1);
        blocks.push_back(ReadGuestU32(model + offset));
        // Some element types own arrays. Zeroed elements present those as empty, so destroying
        // them has nothing further to free.
        for (uint32_t o = 0; o < size; o += 4) WriteWords(ReadGuestU32(model + offset) + o, {0});
    }
    // Every call returns inside the destructor, before the routine behind it at 0xb5380.
    std::vector<uint32_t> returns;
    // These fakes take the place of the ones from SetUp and still log the event, so the check on
    // `events` below keeps its meaning. At entry the word at esp is the return address, which
    // tells where the call was made from.
    for (uint32_t at : {0x36cb0u, 0x5f6c0u}) {
        Fake(at, Stdcall(0, [this, &returns, at](GuestContext* c, const std::vector<uint32_t>&) {
                 returns.push_back(ReadGuestU32(c->esp));
                 events.push_back({at, c->ecx});
                 return 0u;
             }));
    }
    // The first word is spoiled on purpose: finding kVtable there afterwards shows that the
    // destructor wrote it.
    WriteWords(model, {0x1234});
    CallThiscall(kDestroy, model);
    ASSERT_EQ(returns.size(), 2u);
    for (uint32_t ret : returns) {
        EXPECT_GT(ret, kDestroy) << std::hex << ret;
        EXPECT_LT(ret, 0xb5380u) << std::hex << ret;
    }
    EXPECT_EQ(Word(model), kVtable);
    for (auto [offset, size] : members) EXPECT_EQ(Array(model + offset), std::vector<uint32_t>(3, 0)) << offset;
    for (uint32_t block : blocks) EXPECT_EQ(heap_blocks.count(block), 0u) << "every member's storage freed";
    // Members go from the highest offset to the lowest: 1908, 276, 180, then the surfaces at 152.
    EXPECT_EQ(faked, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0x1a5b0, model + 1908}, {0x1a5b0, model + 276}, {0x1a5b0, model + 180}, {0x8fda0, model + 152}}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<uint32_t, uint32_t>{0x36cb0, model}));
    EXPECT_EQ(events[1], (std::pair<uint32_t, uint32_t>{0x5f6c0, model}));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ModelTest, DeleteDestroysAndFreesTheWholeObjectOnlyWhenBitZeroAsks) {
    Fake(0x8fda0, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    // Flags 2 and 3 show that only bit zero counts: 2 must behave like 0, and 3 like 1.
    for (uint32_t flags : {0u, 2u, 1u, 3u}) {
        const uint32_t model = NewModel();
        // The model came from AllocData, so the fake heap does not know its address as a block.
        // Without this entry the free at the end of the delete could not be observed.
        heap_blocks[model] = 1968;  // the object's own block, for the free to find
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(0xb5180, model, {flags}), model) << flags;
        EXPECT_EQ(events.back(), (std::pair<uint32_t, uint32_t>{0x5f6c0, model})) << "destroyed first";
        EXPECT_EQ(heap_blocks.count(model), (flags & 1) ? 0u : 1u) << flags;
        // Looking at the last allocator call shows more than a missing heap block does: the object
        // itself is released after whatever its members gave back. The `empty` test comes first
        // because back() on an empty vector is undefined.
        const bool freed = !allocator_calls.empty() && allocator_calls.back().slot == 2 &&
                           allocator_calls.back().block == model;
        EXPECT_EQ(freed, (flags & 1) != 0) << flags;
    }
}

// The class record is built from the model's row and the package text given; no record,
// or no allocation, asserts at line 298 of the model's source file.
using ModelClassTest = ClassFixture;
TEST_F(ModelClassTest, TheRegistrationsRowAndItsAssertion) {
    // A global of 0 means that the class has not been registered yet, so the call has to build the
    // record.
    WriteWords(0x448ba0, {0});
    std::vector<std::vector<uint32_t>> constructs;
    // The fake returns 0, so the first call ends without a record even though memory was
    // available. That is the first of the two ways to reach the assertion.
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(0xb59f0, {0x2304A4}), 0u);
    EXPECT_EQ(constructs, (std::vector<std::vector<uint32_t>>{
                              {0, 1968, 0, 0, 0, 0, 0, 0x24db0a, 0x2304A4, 0x229914, 0x4084004, 0xb59e0, 0x4b140}}));
    // With an allocator that has nothing to give, the second call fails earlier. Both failures
    // must produce the same report, hence the loop over two entries.
    InstallEmptyAllocator();
    EXPECT_EQ(CallCdecl(0xb59f0, {0x230498}), 0u);
    ASSERT_EQ(asserts.size(), 2u);
    for (const auto& a : asserts) EXPECT_EQ(a.args, (std::vector<uint32_t>{0x229bf0, 0x24d660, 298}));
}

// The link makes object84_c (with the package text 0x230498) the super class, the root
// class the within class and the metaclass the record's class.
TEST_F(ModelClassTest, TheLinkRegistersAndLinksObject84CFirst) {
    // The super class starts unregistered, so the link has to create it before it can store it in
    // the record.
    WriteWords(0x448c20, {0});
    FakeClass(0x448c20, 0xe4280, 0xe2d70);
    const uint32_t root = Record(0, 0), meta = Record(0, 0), own = Record(0, 0);
    WriteWords(kRootGlobal, {root});
    WriteWords(kMetaclassGlobal, {meta});
    // The model's own record is in place already. The link then only fills in its fields, which
    // are read back below at +40, +1184 and +36.
    WriteWords(0x448ba0, {own});
    CallCdecl(0xb1330, {});
    const uint32_t parent = ReadGuestU32(0x448c20);
    ASSERT_NE(parent, 0u);
    // The order matters: the class is first built with the package text, and the record that comes
    // out of this is then linked.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0xe4280, 0x230498}, {0xe2d70, parent}}));
    EXPECT_EQ(ReadGuestU32(own + 40), parent);
    EXPECT_EQ(ReadGuestU32(own + 1184), root);
    EXPECT_EQ(ReadGuestU32(own + 36), meta);
}

// ---- element arrays ----

TEST_F(ModelTest, RecordedNodeArrayEmptyingAndDestroyedArraysAreReusable) {
    const uint32_t owner = 0x0B0E0;
    // The array must end in the same state with and without a recorder. The only difference
    // allowed is the recorded call.
    for (bool with_recorder : {false, true}) {
        recorded.clear();
        WriteWords(kRecorderGlobal, {0});
        if (with_recorder) InstallRecorder();
        const uint32_t array = AllocData(16);
        FillArray(array, 72, 4);
        WriteWords(array + 12, {owner});
        // The argument is the capacity to keep ready: the 4 elements go, the count becomes 0 and
        // the capacity becomes 6.
        CallThiscall(kTransEmpty, array, {6});
        EXPECT_EQ(Word(array + 4), 0u);
        EXPECT_EQ(Word(array + 8), 6u);
        if (with_recorder) {
            EXPECT_EQ(recorded, (std::vector<std::vector<uint32_t>>{
                                    {recorder_address, owner, array, 0, 4, 0xFFFFFFFF, 72, 0x8f990, 0x4b140, 4}}));
        } else {
            EXPECT_TRUE(recorded.empty());
        }
    }
    // Seven destructors of different element types get the same plain 8-byte elements. The test
    // looks only at what they share: the block is freed and the header is zeroed.
    for (uint32_t destructor : {0xb1710u, 0xb24c0u, 0xb2570u, 0xb2620u, 0xb26d0u, 0xb2780u, 0xb2830u}) {
        const uint32_t array = AllocData(12);
        FillArray(array, 8, 3);
        const uint32_t block = Word(array);
        CallThiscall(destructor, array);
        EXPECT_EQ(heap_blocks.count(block), 0u);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0})) << std::hex << destructor;
        // A second fill shows that the emptied header is an ordinary empty array again and not a
        // leftover that later use would trip over.
        FillArray(array, 8, 2);
        EXPECT_EQ(Word(array + 4), 2u);
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ModelTest, ArraySerialisersMoveEachElementThroughItsOwnStep) {
    // The compact count: four bytes of the archive's stream here.
    Fake(0x37fc0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             PassHostGuardsAt(c, 0x37fc0);
             // A non-zero word at +16 of the archive marks loading, in which case the count is
             // taken from the byte stream. Otherwise its four bytes are appended. Saving and
             // loading tests can thus share one fake.
             if (ReadGuestU32(a[0] + 16)) {
                 std::memcpy(GuestPtr(a[1]), archive_bytes.data() + archive_read_position, 4);
                 archive_read_position += 4;
             } else {
                 const uint8_t* b = static_cast<const uint8_t*>(GuestPtr(a[1]));
                 archive_bytes.insert(archive_bytes.end(), b, b + 4);
             }
             return a[0];
         }));
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    // The per-element routines are replaced by loggers, so the test sees which step an array uses
    // and with which element addresses, without needing valid element contents.
    for (uint32_t at : {0x8f900u, 0xb0880u, 0xb07d0u, 0xb0e40u, 0xb0c80u, 0xb0a00u})
        Fake(at, Cdecl(2, [&steps, at](GuestContext*, const std::vector<uint32_t>& a) {
                 steps.push_back({at, a[1]});
                 return a[0];
             }));
    struct Row {
        uint32_t entry, size, step;  // step 0: through the archive's own slots
    };
    const Row rows[] = {{0xb19b0, 8, 0x8f900},  {0xb1af0, 40, 0xb0880}, {0xb1c50, 20, 0xb07d0},
                        {0xb1ee0, 16, 0xb0e40}, {0xb2030, 72, 0xb0c80}, {0xb2320, 32, 0xb0a00}};
    for (const Row& row : rows) {
        const uint32_t archive = MakeArchive(false, true), array = AllocData(12);
        FillArray(array, row.size, 2);
        // The capacity is set to 5 over a count of 2. The expected archive_counts pair then
        // separates the two: 8-byte elements must give 16 and 40 bytes.
        WriteWords(array + 8, {5});
        archive_bytes.clear();
        archive_counts.clear();
        steps.clear();
        EXPECT_EQ(CallCdecl(row.entry, {archive, array}), archive);
        EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{2 * row.size, 5 * row.size}}));
        // The second address is the first plus the row's element size, so a wrong stride or order
        // shows up at once.
        EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{row.step, Word(array)},
                                                                     {row.step, Word(array) + row.size}}))
            << std::hex << row.entry;
    }

    // The vector array: the count, then x, y and z of each element.
    const uint32_t archive = MakeArchive(false, true), array = AllocData(12);
    // The six words are floats with their lowest bits in use. A value that was converted, rounded
    // or swapped with its neighbour on the way would no longer match.
    FillArray(array, 12, 2, {0x3F800001, 0x40000002, 0x40400003, 0x40800004, 0x40A00005, 0x40C00006});
    archive_bytes.clear();
    CallCdecl(0xb2190, {archive, array});
    std::vector<uint32_t> stream(archive_bytes.size() / 4);
    std::memcpy(stream.data(), archive_bytes.data(), stream.size() * 4);
    // The stream holds seven words: the count 2 and then two elements of three words. It is
    // compared as bits, not as numbers.
    EXPECT_EQ(stream, (std::vector<uint32_t>{2, 0x3F800001, 0x40000002, 0x40400003, 0x40800004, 0x40A00005, 0x40C00006}));

    // Loading 0 elements: count 0, max 0, the storage given back.
    const uint32_t loader = MakeArchive(true, false);
    // Four zero bytes are the count as the faked count routine reads it. The array still owns its
    // block from the saving step, which is why the freeing can be tested here.
    archive_bytes = {0, 0, 0, 0};
    archive_read_position = 0;
    const uint32_t block = Word(array);
    CallCdecl(0xb2190, {loader, array});
    EXPECT_EQ(Word(array + 4), 0u);
    EXPECT_EQ(Word(array + 8), 0u);
    EXPECT_EQ(heap_blocks.count(block), 0u);

    // Object references go through the archive's slot 6.
    const uint32_t refs = AllocData(12);
    // Three different words stand for the references. Only the archive slot they pass through is
    // checked, not where they lead.
    FillArray(refs, 4, 3, {0x0B1, 0x0B2, 0x0B3});
    archive_refs.clear();
    CallCdecl(0xb1db0, {MakeArchive(false, true), refs});
    ASSERT_EQ(archive_refs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(archive_refs[i].first, 6) << i;

    // Each names itself when an exception passes its count.
    std::vector<GuardedRoutineRow> guards;
    const uint32_t saver = MakeArchive(false, true);
    const std::pair<uint32_t, uint32_t> named[] = {{0xb19b0, 0x24d598}, {0xb1af0, 0x24d5ac}, {0xb1c50, 0x24d5c0},
                                                   {0xb1db0, 0x24d5d4}, {0xb1ee0, 0x24d5e8}, {0xb2030, 0x24d5fc},
                                                   {0xb2190, 0x24d610}, {0xb2320, 0x24d624}};
    // The array given to each call is empty, so the faked count at 0x37fc0 is the step where the
    // exception passes. The capture `entry = entry` makes a copy of the structured binding, which
    // the stored lambda needs because it runs after the loop.
    for (auto [entry, text] : named)
        guards.push_back({"serialiser", text, 0x37fc0, [this, entry = entry, saver] {
                              archive_bytes.clear();
                              CallCdecl(entry, {saver, MakeArray(0, 0, 0)});
                          }});
    ExpectGuardedRoutinesNameThemselves(guards);
}

TEST_F(ModelTest, RecordArraysDestroyTheRecordsTheyRemoveOrEmpty) {
    // 52-byte records: removing record 1 of 3 destroys its two 32-byte arrays only.
    const uint32_t array = AllocData(12);
    FillArray(array, 52, 3);
    std::vector<uint32_t> blocks;
    for (uint32_t r = 0; r < 3; ++r) {
        const uint32_t record = Word(array) + 52 * r;
        for (uint32_t o = 0; o < 52; o += 4) WriteWords(record + o, {0});
        // A record owns one array at +0 and one at +12. The blocks are noted in that order, so
        // record r owns blocks 2r and 2r + 1.
        for (uint32_t o : {0u, 12u}) {
            FillArray(record + o, 32, 1);
            blocks.push_back(Word(record + o));
        }
        // A marker per record at +24, to recognise a record after it has moved.
        WriteWords(record + 24, {0xB0C0 + r});
    }
    // The arguments are the first index and the number to remove. Record 1 owns blocks 2 and 3,
    // and those are the ones that must be gone; blocks 0 and 5 belong to its neighbours on either
    // side.
    CallThiscall(0xb3f40, array, {1, 1});
    EXPECT_EQ(Word(array + 4), 2u);
    EXPECT_EQ(heap_blocks.count(blocks[2]) + heap_blocks.count(blocks[3]), 0u);
    EXPECT_EQ(heap_blocks.count(blocks[0]) + heap_blocks.count(blocks[5]), 2u);
    EXPECT_EQ(Word(Word(array) + 52 + 24), 0xB0C2u) << "the last record moved down";
    EXPECT_TRUE(asserts.empty());
    // The remaining records are destroyed with the array. The moved record 2 must still own its
    // blocks: a second free or a lost pointer would show up in the checks on the heap or on the
    // asserts.
    CallThiscall(0xb4470, array);
    EXPECT_EQ(Array(array), std::vector<uint32_t>(3, 0));
    for (uint32_t block : blocks) EXPECT_EQ(heap_blocks.count(block), 0u);

    // The range checks, signed, each naming its line and expression (the report stops here).
    Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assert %x %x %u\n", a[0], a[1], a[2]);
             // Ending the process at the first report means that each check below sees the first
             // failing condition only. _Exit skips destructors and exit handlers, and the return
             // after it serves to give the lambda its result type.
             std::_Exit(3);
             return 0u;
         }));
    struct Check {
        int32_t index, number;
        const char* report;
    };
    // The array holds two records. Index -1 fails the first test, 3 the second, and 1 with number
    // 2 the third, since 1 + 2 is 3. With index 0x7FFFFFFF the index test must fire before a sum
    // that would overflow can matter.
    const Check checks[] = {{-1, 1, "assert 2298d4 2298e0 501"},
                            {3, 0, "assert 2298c4 2298e0 502"},
                            {1, 2, "assert 2298ac 2298e0 503"},
                            {0x7FFFFFFF, 1, "assert 2298c4 2298e0 502"}};
    FillArray(array, 52, 2);
    for (uint32_t o = 0; o < 104; o += 4) WriteWords(Word(array) + o, {0});
    // EXPECT_DEATH runs its statement in a child process, so the array here keeps its two records
    // through the loop.
    for (const Check& c : checks)
        EXPECT_DEATH(CallThiscall(0xb3f40, array, {uint32_t(c.index), uint32_t(c.number)}), c.report) << c.index;
    // An index equal to the count is accepted as long as nothing is to be removed.
    CallThiscall(0xb3f40, array, {2, 0});
    EXPECT_EQ(Word(array + 4), 2u) << "an empty range at the end passes every check";
    // When the report returns, a run that would destroy or move records outside the array
    // stops before any record is destroyed; one that writes nothing goes on.
    Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assert %u\n", a[2]);
             return 0u;
         }));
    // Since the report returns now, later checks run as well and the output lists them in order.
    // Index -1 with number 1 ends at 0, so only 501 appears, while 3 with 1 fails both the index
    // test and the end test.
    for (const Check& c : {Check{-1, 1, "assert 501\n"}, Check{3, 1, "assert 502\nassert 503\n"},
                           Check{1, 2, "assert 503\n"}})
        EXPECT_DEATH(CallThiscall(0xb3f40, array, {uint32_t(c.index), uint32_t(c.number)}),
                     std::string(c.report) + ".*the run lies outside the array")
            << c.index;
    CallThiscall(0xb3f40, array, {3, 0});
    EXPECT_EQ(Word(array + 4), 2u) << "an empty run past the end goes on after its reports";
    // Read as signed, the number is -2. The end of the run is 4 - 2 = 2, which is the count, so 2
    // - 2 = 0 records move, and the count becomes 2 - (-2) = 4.
    CallThiscall(0xb3f40, array, {4, 0xFFFFFFFE});
    EXPECT_EQ(Word(array + 4), 4u) << "4, -2 destroys nothing and moves 0 bytes: it goes on";

    // Surfaces: emptying to a capacity destroys each record first.
    const uint32_t surfaces = AllocData(12);
    // The faked 0x8fd50 takes the place of the record's destructor, so the contents of the two
    // 64-byte records do not matter here.
    FillArray(surfaces, 64, 2);
    events.clear();
    // The data pointer is read before the call because emptying to another capacity may move the
    // block, while the events carry the old addresses.
    const uint32_t data = Word(surfaces);
    CallThiscall(0xb4740, surfaces, {7});
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{0x8fd50, data}, {0x8fd50, data + 64}}));
    EXPECT_EQ(Word(surfaces + 4), 0u);
    EXPECT_EQ(Word(surfaces + 8), 7u);
}

// ---- upkeep ----

TEST_F(ModelTest, TrimmingGivesBackOnlySpareCapacity) {
    const uint32_t model = NewModel();
    const uint32_t list = AllocData(56);
    WriteWords(model + 84, {list});
    // The order of this table matters: the expected allocation sizes below follow it, leaving out
    // the polygon list's entry.
    const std::pair<uint32_t, uint32_t> arrays[] = {{model + 120, 12}, {model + 136, 12}, {model + 104, 8},
                                                    {model + 88, 72},  {model + 152, 64}, {list + 40, 912},
                                                    {model + 264, 28}, {model + 276, 4}};
    for (auto [a, size] : arrays) FillArray(a, size, 3);
    // Filling the arrays used the allocator too, so its log is cleared before the trim.
    allocator_calls.clear();
    CallThiscall(kTrim, model);
    EXPECT_TRUE(allocator_calls.empty()) << "full arrays allocate nothing";

    // One spare element is left in each array: count 2 with capacity 3.
    for (auto [a, size] : arrays) WriteWords(a + 4, {2});
    // Without a polygon list its array cannot be reached, so it must keep capacity 3 while the
    // other seven drop to 2.
    WriteWords(model + 84, {0});
    CallThiscall(kTrim, model);
    for (auto [a, size] : arrays) EXPECT_EQ(Word(a + 8), a == list + 40 ? 3u : 2u) << std::hex << a;
    ASSERT_EQ(allocator_calls.size(), 7u);
    // Each size is two elements of the matching array: 2 x 12, 2 x 12, 2 x 8, 2 x 72, 2 x 64, 2 x
    // 28 and 2 x 4 bytes.
    const uint32_t sizes[] = {24, 24, 16, 144, 128, 56, 8};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(allocator_calls[i].size, sizes[i]) << i;
}

TEST_F(ModelTest, PostLoadListsEachSurfacesNodesAndAppendsAgainOnEachCall) {
    const uint32_t model = NewModel();
    // The value at position n is the surface of node n. Read the other way round, surface 0 has
    // nodes 1 and 5, surface 1 has node 4, surface 2 has nodes 0, 2 and 3, and surface 3 has none.
    const uint32_t surfaces_of_nodes[] = {2, 0, 2, 2, 1, 0};
    FillArray(model + 88, 72, 6);
    for (uint32_t n = 0; n < 6; ++n) WriteWords(Word(model + 88) + 72 * n + 28, {surfaces_of_nodes[n]});
    FillArray(model + 152, 64, 4);
    // Only the node list at +52 is made valid. The rest of each surface is left as allocated.
    for (uint32_t s = 0; s < 4; ++s) WriteWords(Word(model + 152) + 64 * s + 52, {0, 0, 0});
    CallThiscall(kPostLoad, model);
    // The second call appends to what the first left, so the lists hold their nodes twice. A
    // caller that wants them once has to empty them in between.
    CallThiscall(kPostLoad, model);
    const std::vector<std::vector<uint32_t>> want{{1, 5, 1, 5}, {4, 4}, {0, 2, 3, 0, 2, 3}, {}};
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t list = Word(model + 152) + 64 * s + 52;
        ASSERT_EQ(Word(list + 4), want[s].size()) << s;
        EXPECT_EQ(ReadWords(Word(list), want[s].size()), want[s]) << s;
    }
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{0x38e70, model}, {0x38e70, model}}));
}

TEST_F(ModelTest, BoundsAreTheBoxOfEveryPointInUseOrAnEmptyBox) {
    const uint32_t model = NewModel();
    // The range from +40 to +83 takes the box (two vectors), the flag byte at +64 that marks the
    // box valid and the four words of the sphere from +68. The pattern shows which of these a call
    // writes.
    for (uint32_t o = 40; o < 84; o += 4) WriteWords(model + o, {0x3F000000 + o});
    WriteWords(model + 84, {0});
    CallThiscall(kBounds, model);
    EXPECT_EQ(ReadWords(model + 40, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadGuestU8(model + 64), 0u);
    EXPECT_EQ(Word(model + 68), 0x3F000000u + 68) << "the sphere is kept";

    // A polygon list without polygons: the same empty box, the sphere kept.
    const uint32_t list = AllocData(56);
    WriteWords(list + 40, {0, 0, 0});
    WriteWords(model + 84, {list});
    for (uint32_t o = 40; o < 84; o += 4) WriteWords(model + o, {0x3F000000 + o});
    CallThiscall(kBounds, model);
    EXPECT_EQ(ReadWords(model + 40, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadGuestU8(model + 64), 0u);
    EXPECT_EQ(ReadWords(model + 68, 4), (std::vector<uint32_t>{0x3F000000 + 68, 0x3F000000 + 72, 0x3F000000 + 76,
                                                              0x3F000000 + 80}));

    FillArray(list + 40, 912, 3);
    // A fixed seed makes a failing run repeatable.
    std::mt19937 rng(174);
    std::uniform_real_distribution<float> coord(-500.0f, 500.0f);
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    // The middle polygon uses no points at all and the others fewer than their eight, so seven
    // points count.
    const uint32_t in_use[] = {4, 0, 3};
    for (uint32_t d = 0; d < 3; ++d) {
        const uint32_t polygon = Word(list + 40) + 912 * d;
        WriteWords(polygon + 832, {in_use[d]});
        // All eight slots get random values, also those beyond the count at +832. A routine that
        // read the unused slots would most likely widen the box past the expected one.
        for (uint32_t j = 0; j < 8; ++j)
            for (uint32_t c = 0; c < 3; ++c) {
                const float v = coord(rng);
                WriteFloat(polygon + 48 + 12 * j + 4 * c, v);
                if (j < in_use[d]) lo[c] = std::min(lo[c], v), hi[c] = std::max(hi[c], v);
            }
    }
    CallThiscall(kBounds, model);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(F(model + 40 + 4 * c), lo[c]) << c;
        EXPECT_EQ(F(model + 52 + 4 * c), hi[c]) << c;
    }
    EXPECT_NE(ReadGuestU8(model + 64), 0u);
    // The sphere is the sphere routine's own answer for the points gathered in order.
    const uint32_t gathered = AllocData(12 * 7), sphere = AllocData(16);
    uint32_t n = 0;
    for (uint32_t d = 0; d < 3; ++d)
        for (uint32_t j = 0; j < in_use[d]; ++j, ++n)
            for (uint32_t c = 0; c < 3; ++c)
                WriteWords(gathered + 12 * n + 4 * c, {Word(Word(list + 40) + 912 * d + 48 + 12 * j + 4 * c)});
    // The sphere routine is asked directly with the same points in the same order, since its
    // result may depend on that order. The test therefore compares the gathering and the storing,
    // not the sphere formula.
    CallThiscall(0x2f2d0, sphere, {gathered, n});
    EXPECT_EQ(ReadWords(model + 68, 4), ReadWords(sphere, 4));
    EXPECT_EQ(heap_blocks.count(0), 0u);
}

TEST_F(ModelTest, PolygonListNotifyCallsItsSlot7OnlyWhenThereIsOne) {
    const uint32_t model = NewModel();
    WriteWords(model + 84, {0});
    // With no list this call has nothing to notify; it only has to return.
    CallThiscall(kNotify, model, {0x77});
    const uint32_t list = AllocData(8), vtable = AllocData(32);
    WriteWords(list, {vtable});
    int notified = 0;
    // Slot 7 is the word at 7 x 4 = 28. The fake takes no stack arguments, so the 0x77 passed to
    // the model is not handed on.
    WriteWords(vtable + 28, {FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   EXPECT_EQ(c->ecx, list);
                   ++notified;
                   return 0u;
               }))});
    WriteWords(model + 84, {list});
    CallThiscall(kNotify, model, {0x77});
    EXPECT_EQ(notified, 1);
}

// ---- the plane-projected frame ----

struct Frame {
    // Twelve floats in the order of the guest's result: origin, X axis, Y axis, Z axis.
    float v[12];
};
// The formula: double products and sums, f32 wherever a vector is written.
Frame ProjectModel(const float p[3], float u[3], float v[3], const float d[4], double threshold) {
    auto dot = [](const float* a, const float* b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; };
    // Multiplies a vector by K over its squared length, so its new length is K over the old one.
    // With K = 0.75, (2, 0, 0) becomes (0.375, 0, 0). The factor stays double and rounding to f32
    // happens only when a component is stored.
    auto rescale = [&](float* a) {
        const double f = double(kK) / dot(a, a);
        for (int i = 0; i < 3; ++i) a[i] = float(a[i] * f);
    };
    // u and v are changed in place, here and again after the projection. Callers must pass copies
    // if they still need the original axes.
    rescale(u);
    rescale(v);
    float c[3] = {float(double(u[1]) * v[2] - double(u[2]) * v[1]), float(double(u[2]) * v[0] - double(u[0]) * v[2]),
                  float(double(u[0]) * v[1] - double(u[1]) * v[0])};
    // The safe normal as the vector routine of the tree computes it (K over the root of the
    // squared length rounded to f32).
    float n[3] = {0, 0, 0};
    // The grouping of the sum is part of the formula, because double addition in another order can
    // round differently.
    const double sq = double(c[2]) * c[2] + (double(c[1]) * c[1] + double(c[0]) * c[0]);
    // Written as a negated comparison, the test lets a NaN through to the division. A squared
    // length below the threshold leaves the normal at zero.
    if (!(sq < threshold)) {
        // The inverse is used at two precisions: x and y take it rounded to f32, z takes the
        // unrounded double. Making them alike would change last bits and break the exact
        // comparison.
        const double inv = double(kK) / std::sqrt(double(float(sq)));
        n[0] = float(c[0] * double(float(inv)));
        n[1] = float(c[1] * double(float(inv)));
        n[2] = float(c[2] * inv);
    }
    // Divides K by how far the normal points along the plane's own normal. For n = (0, 0, 0.75)
    // and d = (0, 0, 1, 5) this is 0.75 / 0.75 = 1. The origin (0, 0, 0) has off = -5 and so moves
    // to z = 3.75; with K = 0.75 the point does not land on the plane at 5.
    const double s = kK / dot(n, d);
    const double off = dot(d, p) - d[3];
    Frame f;
    for (int i = 0; i < 3; ++i) f.v[i] = float(p[i] - (n[i] * off) * s);
    for (float* a : {u, v}) {
        // The component along the plane normal is taken once, before the loop changes the vector
        // it is computed from. The brackets in the next line are also part of the formula: normal
        // times distance first, then the scale.
        const double along = dot(a, d);
        for (int i = 0; i < 3; ++i) a[i] = float(a[i] - (n[i] * along) * s);
        rescale(a);
    }
    for (int i = 0; i < 3; ++i) f.v[3 + i] = u[i], f.v[6 + i] = v[i], f.v[9 + i] = d[i];
    return f;
}

TEST_F(ModelTest, ProjectedFrameMatchesTheFormulaBitForBit) {
    std::mt19937 rng(0xb0410);
    std::uniform_real_distribution<float> value(-40.0f, 40.0f);
    const uint32_t result = AllocData(48);
    // Axes in the xy plane make N exactly (0, 0, ±K) and the products exact, so that an
    // f32 result lands on a midpoint where (N.c × x) × s and N.c × (x × s) round apart:
    // in the origin (first row) and in the projected axes (second row).
    struct Fixed {
        float p[3], u[3], v[3], d[4];
    };
    const Fixed fixed[] = {
        {{16.5000057220459f, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 99, 8.046627044677734e-07f}},
        {{0, 0, 0}, {1, 1, 0}, {1, -1, 0}, {48.52989196777344f, -48.2052116394043f, 9, -1.839097499847412f}},
    };
    // Trials -2 and -1 take the two fixed rows, the remaining 3000 take random values.
    for (int trial = -2; trial < 3000; ++trial) {
        float p[3], u[3], v[3], t[3], d[4];
        // `t` is drawn and passed to the routine but has no part in ProjectModel, so the
        // comparison also states that this argument does not influence the result.
        for (float* a : {p, u, v, t}) for (int i = 0; i < 3; ++i) a[i] = value(rng);
        for (float& x : d) x = value(rng);
        if (trial < 0) {
            const Fixed& f = fixed[trial + 2];
            std::memcpy(p, f.p, 12), std::memcpy(u, f.u, 12), std::memcpy(v, f.v, 12), std::memcpy(d, f.d, 16);
        }
        // The call takes 17 words: the result pointer, four vectors of three floats and the
        // plane's four.
        std::vector<uint32_t> args{result};
        for (const float* a : {p, u, v, t})
            for (int i = 0; i < 3; ++i) args.push_back(std::bit_cast<uint32_t>(a[i]));
        for (float x : d) args.push_back(std::bit_cast<uint32_t>(x));
        uint32_t got_eax;
        {
            // CallCdecl takes an initializer list: spell the 17 words out.
            const auto& a = args;
            got_eax = CallCdecl(kProject, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                           a[12], a[13], a[14], a[15], a[16]});
        }
        EXPECT_EQ(got_eax, result);
        // The model runs after the arguments have been collected, because it rewrites u and v.
        const Frame want = ProjectModel(p, u, v, d, kThreshold);
        for (int i = 0; i < 12; ++i) {
            // Bits are compared instead of values, so a zero of the wrong sign counts as a failure
            // as well.
            const uint32_t got = Word(result + 4 * i), expected = std::bit_cast<uint32_t>(want.v[i]);
            ASSERT_EQ(got, expected) << "trial " << trial << " word " << i;
        }
        for (int i = 0; i < 3; ++i) ASSERT_EQ(F(result + 36 + 4 * i), d[i]) << "Z is D exactly";
    }
}

// ---- light visibility bits ----

struct GridRecord {
    // Index 0 is the U axis and index 1 the V axis, in each pair.
    float origin[2], cell[2];
    int32_t count[2];
};
// The grid of one surface as written in the test.
GridRecord GridModel(uint32_t flags, float mins[2], float maxs[2]) {
    const bool small = flags & 0x800000, big = flags & 0x8000;
    GridRecord r{};
    for (int a = 0; a < 2; ++a) {
        // The starting cell depends on two flags that do not simply add up: 0x8000 alone doubles
        // 32 to 64, 0x800000 alone gives 16, and both together give 128.
        float cell = small ? (big ? 128.0f : 16.0f) : (big ? 64.0f : 32.0f);
        for (;;) {
            const double w = double(maxs[a]) - mins[a];
            // The quotient is rounded to f32 before the bias is subtracted. Near a tie that
            // decides the sample count.
            const float t = float((w - kC2) / cell);
            const double biased = double(t) - kF;
            // The guard reproduces what an x87 integer store yields for a NaN or a value out of
            // range, namely INT32_MIN; the plain cast would be undefined behaviour in C++.
            // nearbyint rounds ties to even under the default rounding mode.
            int32_t n = std::isfinite(biased) && std::fabs(biased) < 2147483647.0 ? int32_t(std::nearbyint(biased))
                                                                                : INT32_MIN;
            // The addition is done unsigned so that it cannot overflow as a signed one, and a
            // negative result falls to the minimum of 2. For an extent of 100 and a cell of 32:
            // (100 - 0.5625) / 32 is about 3.107, less 0.4375 about 2.67, rounded 3, so the count
            // is 4.
            int32_t count = int32_t(uint32_t(n) + 1);
            if (count < 2) count = 2;
            r.count[a] = count;
            r.origin[a] = float(mins[a] - kC1);
            if (count <= 256) {
                // The final cell spreads the padded extent over the gaps between samples. With
                // extent 100 and 4 samples it is 100.5625 / 3, about 33.52, not the 32 it started
                // from. At least two samples exist, so the divisor is at least 1.
                r.cell[a] = float((double(float(w)) + kC2) / double(count - 1));
                break;
            }
            // Too many samples: the cell doubles and this axis is computed again. The other axis
            // keeps its own cell, since `cell` is local to the loop over axes.
            cell *= 2.0f;
        }
    }
    return r;
}

TEST_F(ModelTest, GridStartsAtItsFlagsCellAndDoublesPastTwoHundredFiftySixSamples) {
    struct Row {
        uint32_t flags;
        float min_u, min_v, max_u, max_v;
    };
    const Row rows[] = {
        {0, 0, 0, 100, 50},                  // 32
        {0x8000, -10, 3, 300, 9},            // 64
        {0x800000, 1, 1, 30, 80},            // 16, not 128
        {0x808000, 0, 0, 1000, 128},         // 128
        {0, 0, -20000, 5000, 20000},         // doubling on both axes
        {0x800000, 5, 5, 5, 5},              // an empty extent: 2
        {0, 1e7f, 1e7f, -1e7f, -1e7f},       // no points: 2
        {0x8000, 0, 0, 64 * 255.0f + 0.4f, 64 * 256.0f + 1.0f},  // around 256
        // U: t rounds up to 5.9375 as f32, and t - F = 5.5 ties to 6 (5 in double);
        // V: the final cell differs when w is not rounded to f32 first.
        {0, 0x1p-18f, -0x1.e3b69p-11f, 190.5625f, 0x1.69ddb2p+7f},
    };
    const uint32_t record = AllocData(40);
    for (const Row& row : rows) {
        // All 40 bytes are patterned, so the words at +4 and +36 can be shown to stay as they
        // were.
        for (uint32_t o = 0; o < 40; o += 4) WriteWords(record + o, {0xEE000000 + o});
        ctx.eax = record;
        ctx.ecx = row.flags;
        // eax and ecx are the routine's register arguments: enter it by hand.
        PrepareCall({std::bit_cast<uint32_t>(row.min_u), std::bit_cast<uint32_t>(row.min_v),
                     std::bit_cast<uint32_t>(row.max_u), std::bit_cast<uint32_t>(row.max_v)});
        // Both registers are set once more after PrepareCall, so that the routine finds them
        // whatever the preparation did with them.
        ctx.eax = record;
        ctx.ecx = row.flags;
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kGrid)(&ctx);
        // Only the return address is popped: the four floats stay on the stack for the caller to
        // remove.
        EXPECT_EQ(ctx.esp, esp + 4);
        float mins[2] = {row.min_u, row.min_v}, maxs[2] = {row.max_u, row.max_v};
        const GridRecord want = GridModel(row.flags, mins, maxs);
        EXPECT_EQ(Word(record), 0u);
        EXPECT_EQ(Word(record + 16), 0u);
        EXPECT_EQ(Word(record + 4), 0xEE000004u);
        EXPECT_EQ(Word(record + 36), 0xEE000024u);
        for (int a = 0; a < 2; ++a) {
            EXPECT_EQ(F(record + 8 + 4 * a), want.origin[a]) << row.flags << " " << a;
            EXPECT_EQ(F(record + 20 + 4 * a), want.cell[a]) << row.flags << " " << a;
            EXPECT_EQ(int32_t(Word(record + 28 + 4 * a)), want.count[a]) << row.flags << " " << a;
            // This looks at the model's own answer: a row that ended above 256 would mean that the
            // doubling loop stopped too early.
            EXPECT_LE(want.count[a], 256);
        }
    }
}


struct V3 {
    float x, y, z;
};
// The build's vectors at x87 precision (U', V', T, the steps, the samples and the
// differences are stored nowhere; a sample is rounded where it is passed).
struct D3 {
    double x, y, z;
};
D3 Of(V3 v) { return {v.x, v.y, v.z}; }
// The single place where a sample loses precision. The distance test uses the double value, the
// visibility question gets this rounded one.
V3 Passed(D3 v) { return {float(v.x), float(v.y), float(v.z)}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double f) { return {a.x * f, a.y * f, a.z * f}; }
// The terms are added from left to right; keep that order, since the results are compared exactly.
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The visibility source's answer: a mix of the sample point's bits, the light and the
// trace flags, so a sample off by one bit or asked with other flags answers otherwise.
bool Reaches(V3 p, uint32_t light, uint32_t flags) {
    // The light index is raised by one so that light 0 contributes to the mix as well. Each input
    // has its own odd multiplier, which keeps swapped coordinates from giving the same sum.
    uint32_t h = std::bit_cast<uint32_t>(p.x) * 0x9E3779B1u ^ std::bit_cast<uint32_t>(p.y) * 0x85EBCA77u ^
                 std::bit_cast<uint32_t>(p.z) * 0xC2B2AE3Du ^ (light + 1) * 0x27D4EB2Fu ^ flags * 0x165667B1u;
    // The answer uses only the two lowest bits, and multiplication carries changes upwards only.
    // The shifts bring the high bits down so that they count too.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // Three of the four values of the low two bits answer true, so bytes with mixed bits as well
    // as full ones are likely.
    return (h & 3) != 0;
}

struct TestLight {
    // The radius is returned by a faked method of the light, while kind and location are plain
    // fields in its memory.
    float radius;
    uint8_t kind;  // 19: no radius limit
    V3 location;
    bool dark;     // reaches nothing
};

struct LightBitsTest : ModelTest {
    // Where the guard tests let an exception pass.
    static constexpr uint32_t kAtBegin = 0x50001, kAtCount = 0x50002, kAtLight = 0x50003, kAtProgress = 0x50004;
    // Surfaces 0 and 2 lit (2 inset), 1 never; nodes 0 (surface 0) with children +40 = 1
    // (surface 2) and +36 = 2 (surface 1), whose +44 is node 3 (surface 0 again).
    void BuildModel() {
        model = NewModel();
        // Point 1, surface 0's least u, has low mantissa bits set: a copy into the gathered
        // points that drops a byte of it moves the grid's origin.
        const V3 points[] = {{10, 20, 5},  {std::bit_cast<float>(0x411FFF5Cu), 20, 5}, {310, 20, 5}, {310, 60, 5}, {10, 60, 5},
                             {150, 35, 5}, {-40, -30, 7}, {900, -30, 7},  {900, 5, 7},  {3, 3, 3},
                             {4, 4, 4},    {5, 5, 5},     {250, 70, 5.5f}};
        // Coordinates reach the build by two steps: a node names a run of vertices, and each
        // vertex names a point. The arrays at +104 and +136 hold these two stages.
        FillArray(model + 136, 12, 13);
        for (uint32_t i = 0; i < 13; ++i) WriteVec(Word(model + 136) + 12 * i, points[i]);
        FillArray(model + 120, 12, 3);
        WriteVec(Word(model + 120), {0.01f, -0.02f, 0.99f});
        WriteVec(Word(model + 120) + 12, {1.0f, 0.0f, 0.0f});
        WriteVec(Word(model + 120) + 24, {0.0f, 1.0f, 0.0f});
        // Nodes take runs from this list: node 0 entries 0 to 3, node 1 entries 4 to 6, node 2
        // entries 7 to 9 and node 3 entries 10 and 11. The last entry belongs to no node.
        const uint32_t vertex_points[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 5, 12, 1};
        FillArray(model + 104, 8, 13);
        for (uint32_t i = 0; i < 13; ++i) WriteWords(Word(model + 104) + 8 * i, {vertex_points[i], 0xABC});
        FillArray(model + 152, 64, 3);
        // Surface 1 carries a bit of the mask that keeps a surface from being lit, surface 2 the
        // bit for the inset. Surface 0 takes its flags from the test.
        const uint32_t flags[] = {surface0_flags, 0x400000, 0x80000};
        for (uint32_t s = 0; s < 3; ++s) {
            const uint32_t surface = Word(model + 152) + 64 * s;
            for (uint32_t o = 0; o < 64; o += 4) WriteWords(surface + o, {0});
            // From +4 on: the flags, the index of the base point, an unused 0, and the indices of
            // the two axis vectors. Surface 2 starts from point 6, the others from point 0.
            WriteWords(surface + 4, {flags[s], s == 2 ? 6u : 0u, 0, 1, 2});
        }
        struct Node {
            float plane[4];
            uint32_t first, surface, children[3];
            uint8_t vertices;
        };
        const Node nodes[] = {{{0, 0, 1, 5}, 0, 0, {2, 1, 0xFFFFFFFF}, 4},
                              {{0.1f, 0, 0.995f, 7.2f}, 4, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 3},
                              {{0, 1, 0, 3}, 7, 1, {0xFFFFFFFF, 0xFFFFFFFF, 3}, 3},
                              {{0, 0.05f, 0.999f, 5.25f}, 10, 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 2}};
        FillArray(model + 88, 72, 4);
        for (uint32_t n = 0; n < 4; ++n) {
            const uint32_t node = Word(model + 88) + 72 * n;
            // The whole node is patterned first. Fields that the build is not expected to need
            // keep a conspicuous value instead of a harmless zero.
            for (uint32_t o = 0; o < 72; o += 4) WriteWords(node + o, {0x5EED0000 + o});
            for (uint32_t i = 0; i < 4; ++i) WriteFloat(node + 4 * i, nodes[n].plane[i]);
            WriteWords(node + 24, {nodes[n].first, nodes[n].surface});
            // The three links go to +36, +40 and +44 in this order, and 0xFFFFFFFF means no child.
            WriteWords(node + 36, {nodes[n].children[0], nodes[n].children[1], nodes[n].children[2]});
            WriteBytes(node + 58, &nodes[n].vertices, 1);
        }
    }
    void WriteVec(uint32_t a, V3 v) {
        WriteFloat(a, v.x);
        WriteFloat(a + 4, v.y);
        WriteFloat(a + 8, v.z);
    }
    V3 ReadVec(uint32_t a) { return {F(a), F(a + 4), F(a + 8)}; }

    // The source, its lights and the status object.
    uint32_t MakeSource() {
        const uint32_t source = AllocData(8), vtable = AllocData(16);
        WriteWords(source, {vtable});
        // The list is rebuilt for each source. Addresses that an earlier source gave out stay in
        // the model's light list but are gone from here.
        light_actors.clear();
        for (const TestLight& l : lights) {
            const uint32_t actor = AllocData(1008), actor_vtable = AllocData(120);
            WriteWords(actor, {actor_vtable});
            WriteVec(actor + 620, l.location);
            WriteBytes(actor + 1001, &l.kind, 1);
            const double radius = l.radius;
            WriteWords(actor_vtable + 112, {FakeAt([radius](GuestContext* c) {
                           // A floating-point result is returned on the x87 stack. This fake is
                           // not wrapped by Stdcall or Cdecl, so it has to pop its own return
                           // address.
                           guest::FpuPush(c, radius);
                           c->esp += 4;
                       })});
            light_actors.push_back(actor);
        }
        // The four slots in order: begin a surface, number of lights, light by index, and the
        // visibility question with a point, a light index and the trace flags.
        WriteWords(vtable, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                PassHostGuardsAt(c, kAtBegin);
                                begun.push_back(a[0]);
                                return 0xBE60u;
                            })),
                            FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                                PassHostGuardsAt(c, kAtCount);
                                return uint32_t(lights.size());
                            })),
                            FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                PassHostGuardsAt(c, kAtLight);
                                return light_actors.at(a[0]);
                            })),
                            FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                                const V3 p{std::bit_cast<float>(a[0]), std::bit_cast<float>(a[1]),
                                           std::bit_cast<float>(a[2])};
                                // Counted before the answer is worked out, so questions about a
                                // dark light count as well. The total can then show a sample that
                                // was wrongly pruned or wrongly asked.
                                ++asked;
                                return !lights.at(a[3]).dark && Reaches(p, a[3], a[4]) ? 1u : 0u;
                            }))});
        const uint32_t status = AllocData(8), status_vtable = AllocData(32);
        WriteWords(status, {status_vtable});
        // This method uses the cdecl form, with the object as first stack argument and not in ecx,
        // which the check on a[0] confirms.
        WriteWords(status_vtable + 16, {FakeAt(Cdecl(4, [this, status](GuestContext* c, const std::vector<uint32_t>& a) {
                       PassHostGuardsAt(c, kAtProgress);
                       EXPECT_EQ(a[0], status);
                       progress.push_back({a[1], a[2], a[3]});
                       return 0u;
                   }))});
        WriteWords(kStatusGlobal, {status});
        return source;
    }

    // The bits, light list and record of one surface as the build should make them.
    struct Expected {
        GridRecord grid;
        std::vector<uint32_t> list;
        std::vector<uint8_t> bits;
        int asked = 0;
        std::vector<D3> samples;  // the first light's sample points, row by row
    };
    // Rebuilds one surface's result from the same guest memory that the build reads, using
    // ProjectModel for the frame, GridModel for the sample counts and Reaches for the answers. It
    // takes light addresses from light_actors, so MakeSource must have run first if a light can
    // reach anything.
    Expected ModelSurface(uint32_t s) {
        const uint32_t surface = Word(model + 152) + 64 * s;
        const uint32_t flags = Word(surface + 4);
        const uint32_t vectors = Word(model + 120), points = Word(model + 136);
        const V3 base = ReadVec(points + 12 * Word(surface + 8));
        float bu[3], bv[3], p0[3] = {base.x, base.y, base.z};
        std::memcpy(bu, GuestPtr(vectors + 12 * Word(surface + 16)), 12);
        std::memcpy(bv, GuestPtr(vectors + 12 * Word(surface + 20)), 12);
        // The original axes are copied here because ProjectModel rewrites bu and bv. The extents
        // below need the unscaled ones.
        const V3 axis_u{bu[0], bu[1], bu[2]}, axis_v{bv[0], bv[1], bv[2]};
        std::vector<V3> gathered;
        float plane[4] = {0, 0, 0, 0};
        for (uint32_t n = 0; n < Word(model + 92); ++n) {
            const uint32_t node = Word(model + 88) + 72 * n;
            if (Word(node + 28) != s) continue;
            for (uint32_t j = 0; j < ReadGuestU8(node + 58); ++j)
                gathered.push_back(ReadVec(points + 12 * Word(Word(model + 104) + 8 * (Word(node + 24) + j))));
            // A later node of the same surface overwrites the plane, so the last one decides. For
            // surface 0 that is node 3 and not node 0.
            std::memcpy(plane, GuestPtr(node), 16);
        }
        const Frame f = ProjectModel(p0, bu, bv, plane, kThreshold);
        const D3 o{f.v[0], f.v[1], f.v[2]}, x{f.v[3], f.v[4], f.v[5]}, y{f.v[6], f.v[7], f.v[8]},
            z{f.v[9], f.v[10], f.v[11]};
        // The frame's axes are rescaled once more in double, without being stored as f32 in
        // between.
        const D3 up = x * (double(kK) / Dot(x, x)), vp = y * (double(kK) / Dot(y, y));
        // An impossible box to start from: the first point replaces all four limits. Without
        // points it stays inverted, and GridModel then returns its minimum of 2 samples.
        float mins[2] = {1e7f, 1e7f}, maxs[2] = {-1e7f, -1e7f};
        for (V3 p : gathered) {
            const D3 d = Of(p) - Of(base);
            const float u = float(Dot(d, Of(axis_u))), v = float(Dot(d, Of(axis_v)));
            mins[0] = std::min(mins[0], u), maxs[0] = std::max(maxs[0], u);
            mins[1] = std::min(mins[1], v), maxs[1] = std::max(maxs[1], v);
        }
        Expected e;
        e.grid = GridModel(flags, mins, maxs);
        const int32_t nu = e.grid.count[0], nv = e.grid.count[1];
        for (uint32_t k = 0; k < lights.size(); ++k) {
            const TestLight& l = lights[k];
            // The square is rounded to f32, while the squared distance it is compared with stays
            // double. One of the tests below is built on this difference.
            const float r2 = float(double(l.radius) * l.radius);
            // The first sample is the grid's origin corner in the plane's frame, lifted along Z by
            // the factor kE. It is computed anew for each light, because the row loop moves it.
            D3 row = ((o + up * e.grid.origin[0]) + vp * e.grid.origin[1]) + z * kE;
            double cu = e.grid.cell[0], cv = e.grid.cell[1];
            uint32_t trace = 4;
            if (flags & 0x80000) {
                // For the inset the start moves inwards by kH on both axes and the steps shrink.
                // Over nu - 1 steps the row becomes shorter by kC in total, 0.8125 units, whatever
                // the count. The trace flags change from 4 to 20 with it.
                row = row + (up + vp) * kH;
                cu -= kC / double(nu - 1);
                cv -= kC / double(nv - 1);
                trace = 20;
            }
            const D3 su = up * cu, sv = vp * cv;
            std::vector<uint8_t> block;
            bool lit = false;
            // Rows and samples advance by repeated addition. Multiplying the step by the index
            // would be equal on paper but round differently, and Reaches notices a single bit.
            for (int32_t j = 0; j < nv; ++j, row = row + sv) {
                D3 p = row;
                // Each row starts on a new byte and takes one byte per eight samples or part of
                // them. Ten samples need two bytes.
                for (int32_t c0 = 0; c0 < nu; c0 += 8) {
                    uint8_t byte = 0;
                    bool last = false;
                    int32_t b = 0;
                    for (; b < 8 && c0 + b < nu; ++b, p = p + su) {
                        if (k == 0) e.samples.push_back(p);
                        const D3 d = p - Of(l.location);
                        // The comparison is strict, and false for a NaN radius, so such a light
                        // has no sample asked about unless its kind is 19.
                        if (l.kind == 19 || Dot(d, d) < r2) {
                            ++e.asked;
                            // A pruned sample leaves `last` as it was. What it holds at the end is
                            // the answer to the byte's latest question, which need not belong to
                            // the row's final sample.
                            last = !l.dark && Reaches(Passed(p), k, trace);
                            if (last) byte |= uint8_t(1 << b), lit = true;
                        }
                    }
                    // The unused high bits of a row's final byte repeat a positive last answer.
                    // With ten samples, reached samples 8 and 9 give 0x03, and the fill of bits 2
                    // to 7 turns it into 0xFF. In a full byte b is already 8 and nothing is added.
                    if (last)
                        for (; b < 8; ++b) byte |= uint8_t(1 << b);
                    block.push_back(byte);
                }
            }
            // A light that reaches no sample leaves neither a list entry nor bits, so the blocks
            // stay in step with the list's entries.
            if (lit) {
                e.list.push_back(light_actors[k]);
                e.bits.insert(e.bits.end(), block.begin(), block.end());
            }
        }
        e.list.push_back(0);
        return e;
    }

    uint32_t model = 0, surface0_flags = 0;
    std::vector<TestLight> lights;
    std::vector<uint32_t> light_actors, begun;
    std::vector<std::vector<uint32_t>> progress;
    int asked = 0;
};

TEST_F(LightBitsTest, BitsAndListsMatchTheModelAndTheListGrowsOnEachRun) {
    lights = {{400.0f, 0, {150, 40, 30}, false},   // reaches every sample
              {0.0f, 19, {0, 0, 0}, false},        // no radius limit
              {60.0f, 0, {200, 30, 8}, false},     // pruned by its radius
              {500.0f, 0, {150, 40, 30}, true},    // reaches nothing
              {NAN, 0, {150, 40, 30}, false}};     // a NaN radius prunes every sample
    // The lights must be set before MakeSource, which creates one actor per entry. Building the
    // model first only supplies the geometry.
    BuildModel();
    const uint32_t source = MakeSource();
    std::vector<uint32_t> first_list;
    // The second run starts from the results of the first. Records and bits are made anew, while
    // the light list is extended, so the expected offsets differ between the runs.
    for (int run = 0; run < 2; ++run) {
        begun.clear();
        progress.clear();
        asked = 0;
        CallThiscall(kBuildLights, model, {source});
        // Surface 1 is never begun, and progress counts only the lit surfaces: 0 of 2, then 1 of
        // 2.
        EXPECT_EQ(begun, (std::vector<uint32_t>{0, 2}));
        EXPECT_EQ(progress, (std::vector<std::vector<uint32_t>>{{0, 2, 0x24d710}, {1, 2, 0x24d710}}));
        ASSERT_EQ(Word(model + 244), 2u);
        const uint32_t surfaces = Word(model + 152);
        // The word at +24 of a surface is the index of its light record, or 0xFFFFFFFF if it has
        // none. Surface 2 gets index 1 because indices are given to lit surfaces only.
        EXPECT_EQ(Word(surfaces + 24), 0u);
        EXPECT_EQ(Word(surfaces + 64 + 24), 0xFFFFFFFFu);
        EXPECT_EQ(Word(surfaces + 128 + 24), 1u);

        // The expected list begins with what the previous run left, the expected bits with
        // nothing.
        std::vector<uint32_t> list(first_list);
        std::vector<uint8_t> bits;
        int want_asked = 0;
        for (uint32_t s : {0u, 2u}) {
            const Expected e = ModelSurface(s);
            const uint32_t record = Word(model + 240) + 40 * (s == 0 ? 0 : 1);
            // A record's first two words are its start positions in the shared bit array and light
            // list. At this moment the expected vectors hold just the earlier surfaces, so their
            // sizes are those positions.
            EXPECT_EQ(Word(record), bits.size()) << s;
            EXPECT_EQ(Word(record + 4), list.size()) << s;
            EXPECT_EQ(F(record + 8), e.grid.origin[0]) << s;
            EXPECT_EQ(F(record + 12), e.grid.origin[1]) << s;
            EXPECT_EQ(F(record + 20), e.grid.cell[0]) << s;
            EXPECT_EQ(F(record + 24), e.grid.cell[1]) << s;
            EXPECT_EQ(int32_t(Word(record + 28)), e.grid.count[0]) << s;
            EXPECT_EQ(int32_t(Word(record + 32)), e.grid.count[1]) << s;
            list.insert(list.end(), e.list.begin(), e.list.end());
            bits.insert(bits.end(), e.bits.begin(), e.bits.end());
            want_asked += e.asked;
            if (s == 0) {
                EXPECT_EQ(e.grid.count[0], 10) << "rows of two bytes";
                // The dark light and the one with a NaN radius are missing here, and the 0 closes
                // the surface's part of the list.
                EXPECT_EQ(e.list, (std::vector<uint32_t>{light_actors[0], light_actors[1], light_actors[2], 0}));
            }
        }
        EXPECT_EQ(asked, want_asked);
        ASSERT_EQ(Word(model + 304), list.size());
        EXPECT_EQ(ReadWords(Word(model + 300), list.size()), list);
        ASSERT_EQ(Word(model + 256), bits.size());
        const std::vector<uint8_t> got = GuestBytesAt(Word(model + 252), bits.size());
        EXPECT_EQ(got, bits);
        // Some second byte of a row ends in a reached sample and is filled.
        bool filled = false;
        // With rows of two bytes, the odd positions in surface 0's bits are the second bytes,
        // holding samples 8 and 9. The test looks for one with bit 1 set and bits 2 to 7 filled,
        // to be sure that the fill was exercised at all.
        for (size_t i = 1; i < bits.size(); i += 2) filled |= (bits[i] & 0xFC) == 0xFC && (bits[i] & 2);
        EXPECT_TRUE(filled);
        first_list = list;
    }
}

TEST_F(LightBitsTest, TheSquaredRadiusIsRoundedToF32BeforeTheDistanceTest) {
    // A light just beside the first sample of surface 0, with the least radius whose exact
    // square passes the sample's squared distance while that square rounded to f32 does not:
    // the sample is then not asked about.
    lights = {{0.0f, 0, {0, 0, 0}, true}};  // for the sample points only
    BuildModel();
    // This works before any source exists because the only light is dark: it is never lit, so
    // ModelSurface does not look into the still empty light_actors.
    const D3 p = ModelSurface(0).samples.at(0);
    bool found = false;
    // Whether a suitable radius exists depends on how the numbers round, so up to 399 positions
    // along a line away from the sample are tried.
    for (int i = 1; i < 400 && !found; ++i) {
        const V3 location{float(p.x + 0.37f * i), float(p.y - 0.11f * i), float(p.z + 0.23f * i)};
        const D3 d = p - Of(location);
        const double distance2 = Dot(d, d);
        float r = float(std::sqrt(distance2));
        while (double(r) * r <= distance2) r = std::nextafter(r, INFINITY);
        // The exact square is above the distance here. If the rounded one is not, the two ways of
        // computing disagree about this sample, which is the case wanted.
        if (double(float(double(r) * r)) <= distance2) {
            lights = {{r, 0, location, false}};
            found = true;
        }
    }
    ASSERT_TRUE(found);
    // The source is made only now, because the light to test was found by the search above.
    const uint32_t source = MakeSource();
    CallThiscall(kBuildLights, model, {source});
    const Expected e0 = ModelSurface(0), e2 = ModelSurface(2);
    // The number of questions is the sharpest sign: a routine comparing with the unrounded square
    // would ask about the first sample as well.
    EXPECT_EQ(asked, e0.asked + e2.asked);
    std::vector<uint8_t> bits(e0.bits);
    bits.insert(bits.end(), e2.bits.begin(), e2.bits.end());
    ASSERT_EQ(Word(model + 256), bits.size());
    const std::vector<uint8_t> got = GuestBytesAt(Word(model + 252), bits.size());
    EXPECT_EQ(got, bits);
}

TEST_F(ModelTest, LightRecordsGoToLitSurfacesInTheWalksOrder) {
    // Node: surface, vertex count, children +36, +40, +44. The walk takes +40, +36, +44.
    struct Node {
        // A surface can be named by more than one node: surface 2 is named by nodes 2 and 8.
        uint32_t surface;
        uint8_t vertices;
        int32_t children[3];
    };
    const Node nodes[] = {{0, 0, {1, 2, 3}},   {1, 3, {-1, -1, 4}}, {2, 3, {-1, -1, 7}},
                          {3, 3, {-1, -1, -1}}, {4, 3, {6, 5, -1}},  {5, 3, {-1, -1, -1}},
                          {6, 3, {-1, -1, -1}}, {7, 3, {-1, 8, -1}}, {2, 3, {-1, -1, -1}}};
    // Surface flags: 0x8000 and 0x20 lie outside the mask 0x400091, the others inside.
    const uint32_t flags[] = {0, 0x8000, 0, 0x80, 0x10, 0x1, 0x400000, 0x20};
    // From node 0 the walk goes to node 2 first, then through its link at +44 to node 7 and on to
    // node 8, and only then to node 1. Surfaces 2, 7 and 1 thus get records 0, 1 and 2. Node 0 has
    // no vertices, and surfaces 3 to 6 have flags inside the mask.
    const uint32_t model = NewModel();
    FillArray(model + 88, 72, 9);
    for (uint32_t n = 0; n < 9; ++n) {
        const uint32_t node = Word(model + 88) + 72 * n;
        WriteWords(node + 28, {nodes[n].surface});
        for (int c = 0; c < 3; ++c) WriteWords(node + 36 + 4 * c, {uint32_t(nodes[n].children[c])});
        WriteBytes(node + 58, &nodes[n].vertices, 1);
    }
    FillArray(model + 152, 64, 8);
    for (uint32_t s = 0; s < 8; ++s) WriteWords(Word(model + 152) + 64 * s + 4, {flags[s]});
    // The surfaces start without a record, so that the walk can tell a surface it meets for the
    // first time.
    for (uint32_t s = 0; s < 8; ++s) WriteWords(Word(model + 152) + 64 * s + 24, {0xFFFFFFFF});
    CallCdecl(0xb1890, {model, 0});
    const int32_t want[] = {-1, 2, 0, -1, -1, -1, -1, 1};
    for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(int32_t(Word(Word(model + 152) + 64 * s + 24)), want[s]) << s;
    // Node 8 names surface 2 a second time, and no fourth record may come from it.
    EXPECT_EQ(Word(model + 244), 3u);
}

TEST_F(LightBitsTest, WithoutLightsARecordKeepsNoListAndNoBits) {
    lights = {};
    surface0_flags = 0x8000;
    BuildModel();
    const uint32_t source = MakeSource();
    CallThiscall(kBuildLights, model, {source});
    const uint32_t record = Word(model + 240);
    // Without lights the list position is 0xFFFFFFFF, not an index. The grid of the record is
    // still filled in.
    EXPECT_EQ(Word(record), 0u);
    EXPECT_EQ(Word(record + 4), 0xFFFFFFFFu);
    EXPECT_EQ(Word(model + 256), 0u);
    EXPECT_EQ(Word(model + 304), 0u);
    EXPECT_EQ(ModelSurface(0).grid.cell[0], F(record + 20));

    // With lights that reach nothing the record points at the terminating 0.
    lights = {{500.0f, 0, {150, 40, 30}, true}};
    // A new source is needed because the actors are made from `lights` as it is at that moment.
    const uint32_t dark_source = MakeSource();
    CallThiscall(kBuildLights, model, {dark_source});
    // Each of the two lit surfaces adds just its closing 0, so their records point at entries 0
    // and 1.
    EXPECT_EQ(Word(model + 304), 2u);
    EXPECT_EQ(ReadWords(Word(model + 300), 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Word(Word(model + 240) + 4), 0u);
    EXPECT_EQ(Word(Word(model + 240) + 40 + 4), 1u);
    EXPECT_EQ(Word(model + 256), 0u);

    // A model without nodes is left alone.
    WriteWords(model + 92, {0});
    progress.clear();
    CallThiscall(kBuildLights, model, {dark_source});
    EXPECT_TRUE(progress.empty());
    // The two records of the previous build are still there: the early return comes before
    // anything is cleared.
    EXPECT_EQ(Word(model + 244), 2u);
}

// The surface build's frame as its second entries find it: ebp frame of 212 bytes, ebx,
// esi and edi saved, the outer guard and `guards` more.
struct SurfaceFrame {
    uint32_t ebp;
};
TEST_F(LightBitsTest, SecondEntriesJoinAtTheAxesAndAtTheBitAppendsGrowth) {
    lights = {{400.0f, 0, {150, 40, 30}, false}, {0.0f, 19, {0, 0, 0}, false}};
    BuildModel();
    const uint32_t source = MakeSource();
    // A normal build first, so that surface 0 has a valid record and `e` describes results already
    // known to be reached the ordinary way.
    CallThiscall(kBuildLights, model, {source});
    const Expected e = ModelSurface(0);
    const uint32_t surface = Word(model + 152), record = Word(model + 240);

    // Builds by hand the stack that the middle of the routine expects: the arguments, the saved
    // ebp, 212 bytes of locals, three saved registers and the named guards. The order must match
    // the routine's own, since it unwinds all of this when it returns.
    auto enter = [&](std::initializer_list<uint32_t> texts) {
        PrepareCall({model, 0, 0xDEAD, source});
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 212;
        guest::Push(&ctx, ctx.ebx);
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        for (uint32_t text : texts) guest::HostGuardEnter(&ctx, text);
        ctx.esi = model;
        // eax, ecx and edx get conspicuous values, so that code that took a value from them at
        // this entry would go wrong visibly.
        ctx.eax = 0xA1A1A1A1;
        ctx.ecx = 0xC1C1C1C1;
        ctx.edx = 0xD1D1D1D0;
    };
    // The head of the exception handler chain. It must be the same after each call, which shows
    // that the guards pushed by hand were taken off again.
    const uint32_t chain = ReadGuestU32(kpcr);

    // 0xb2bbb: the source was told already; the rest of the build from the axes on.
    WriteWords(model + 256, {0});
    WriteWords(model + 304, {0});
    begun.clear();
    enter({0x24d6bc});
    // Adds up what lies above esp: 12 bytes of saved registers, 20 for one guard, 212 of locals
    // and 4 for ebp. That gives the address of the return address, and a return leaves esp 4 above
    // it.
    const uint32_t top = ctx.esp + 12 + 20 + 212 + 4;
    ctx.edi = surface;
    WriteWords(ctx.ebp - 132, {record});
    WriteWords(ctx.ebp - 200, {0xBAD0});
    LookupGuestFunction(0xb2bbb)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    // The source was not told again, so the entry really lies behind that step.
    EXPECT_TRUE(begun.empty());
    ASSERT_EQ(Word(model + 256), e.bits.size());
    const std::vector<uint8_t> got = GuestBytesAt(Word(model + 252), e.bits.size());
    EXPECT_EQ(got, e.bits);
    EXPECT_EQ(ReadWords(Word(model + 300), e.list.size()), e.list);

    // 0xb33f1: the bit array's count just passed its max while byte 3 of the last light's
    // block is appended; the rest of the block follows, then the list's terminating 0.
    const uint32_t temp = AllocData(12);
    // Stored in little-endian order, the two words are the bytes 11 22 33 44 55 66, so byte 3 is
    // 0x44.
    FillArray(temp, 1, 6, {0x44332211, 0x6655});
    enter({0x24d6bc, 0x24d6a8, 0x24d68c});
    const uint32_t top2 = ctx.esp + 12 + 60 + 212 + 4;
    const uint32_t bits = model + 252, old_max = Word(bits + 8);
    // The count is one above the capacity, which is the state between counting the new byte and
    // growing the storage for it.
    WriteWords(bits + 4, {old_max + 1});
    // The old bytes are saved now because the growth may move the block and must carry them along.
    std::vector<uint8_t> before(old_max);
    std::memcpy(before.data(), GuestPtr(Word(bits)), old_max);
    WriteWords(ctx.ebp - 12, {0, 0, 0});  // the point list
    WriteWords(ctx.ebp - 24, {Word(temp), 6, 6});  // the temporary block
    WriteWords(ctx.ebp - 136, {6});                       // bytes per light
    // With the last light selected, the routine has no further light to process after this block
    // and goes on to close the list.
    WriteWords(ctx.ebp - 148, {uint32_t(lights.size() - 1)});  // the last light
    const uint32_t list_count = Word(model + 304);
    ctx.ebx = 3;
    LookupGuestFunction(0xb33f1)(&ctx);
    EXPECT_EQ(ctx.esp, top2 + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    // Bytes 3, 4 and 5 are appended. The first was counted already in the setup, hence old_max + 3
    // in total.
    ASSERT_EQ(Word(bits + 4), old_max + 3);
    // The capacity grows to the needed count plus three eighths of it plus 32. A needed count of
    // 40 would give 40 + 15 + 32 = 87.
    EXPECT_EQ(Word(bits + 8), old_max + 1 + (3 * (old_max + 1)) / 8 + 32);
    std::vector<uint8_t> after(old_max + 3);
    std::memcpy(after.data(), GuestPtr(Word(bits)), after.size());
    before.insert(before.end(), {0x44, 0x55, 0x66});
    EXPECT_EQ(after, before);
    EXPECT_EQ(Word(model + 304), list_count + 1);
    EXPECT_EQ(Word(Word(model + 300) + 4 * list_count), 0u);
}

TEST_F(ModelTest, GuardedRoutinesNameThemselves) {
    const uint32_t model = NewModel();
    const uint32_t list = AllocData(8), vtable = AllocData(32);
    WriteWords(list, {vtable});
    // An unwrapped fake: after offering the place for the exception it pops its own return
    // address.
    WriteWords(vtable + 28, {FakeAt([this](GuestContext* c) {
                   PassHostGuardsAt(c, 0x7007);
                   c->esp += 4;
               })});
    // A row names the routine, its text, the inner call at which the exception passes and the way
    // to start it. The reset gets 1 as second argument because that path reaches the allocation at
    // 0x3e480.
    ExpectGuardedRoutinesNameThemselves({
        {"reset", 0x24da14, 0x3e480, [&] { CallThiscall(kReset, model, {0, 1}); }},
        {"post-load", 0x24d558, 0x38e70, [&] { CallThiscall(kPostLoad, model); }},
        {"notify", 0x24d420, 0x7007,
         [&] {
             WriteWords(model + 84, {list});
             CallThiscall(kNotify, model, {0});
         }},
    });
}

TEST_F(LightBitsTest, GuardedRegionsNameThemselvesInsideOut) {
    lights = {{400.0f, 0, {150, 40, 30}, false}};
    BuildModel();
    const uint32_t source = MakeSource();
    // One complete build gives the surfaces their records. The rows that enter the surface build
    // directly depend on them.
    CallThiscall(kBuildLights, model, {source});
    const uint32_t chain = ReadGuestU32(kpcr);
    struct Row {
        uint32_t at;
        std::vector<std::vector<uint32_t>> lines;
        bool whole_model;
    };
    const Row rows[] = {
        {kAtProgress, {{0x229994, 0x24d6ec}}, true},
        {kAtBegin, {{0x229994, 0x24d6bc}, {0x229994, 0x24d6ec}}, true},
        {kAtBegin, {{0x229994, 0x24d6bc}}, false},
        {kAtCount, {{0x229994, 0x24d6a8}, {0x229994, 0x24d6bc}}, false},
        {kAtLight, {{0x229994, 0x24d68c}, {0x229994, 0x24d6a8}, {0x229994, 0x24d6bc}}, false},
    };
    for (const Row& row : rows) {
        history.clear();
        guard_pass_text = false;
        // The exception is armed for one place. The check for 0 after the call shows that this
        // place was reached and the setting used up.
        guard_pass_at = row.at;
        if (row.whole_model) {
            CallThiscall(kBuildLights, model, {source});
        } else {
            CallCdecl(0xb2af0, {model, 0, 0, source});
        }
        EXPECT_EQ(guard_pass_at, 0u) << std::hex << row.at;
        ExpectLines(history, row.lines);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
}

TEST_F(LightBitsTest, ASurfaceWithoutALightRecordFailsItsAssertion) {
    lights = {};
    BuildModel();
    const uint32_t source = MakeSource();
    Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assert %x %x %u\n", a[0], a[1], a[2]);
             return 0u;
         }));
    // BuildModel zeroes the surfaces, and 0 would pass as the index of a record. The word has to
    // be set to 0xFFFFFFFF to stand for none.
    WriteWords(Word(model + 152) + 64 + 24, {0xFFFFFFFF});
    EXPECT_DEATH(CallCdecl(0xb2af0, {model, 1, 0, source}), "assert 24d6d0 24d660 542");
}

TEST_F(LightBitsTest, ChildLinksThatLoopStopBeforeTheGuestStackEnds) {
    lights = {};
    BuildModel();
    const uint32_t source = MakeSource();
    // A well-formed tree three levels deep passes with the limit a few levels' room away.
    WriteWords(kpcr + 8, {ctx.esp - 0x1000 - 0x400});
    // With the limit set a little below the current stack pointer, a normal walk must still
    // finish: the check may not be so strict that it stops a proper tree.
    CallThiscall(kBuildLights, model, {source});
    EXPECT_EQ(Word(model + 244), 2u);

    // Node 2 already leads to node 3 through its link at +44, so this closes a circle between the
    // two.
    WriteWords(Word(model + 88) + 72 * 3 + 40, {2});  // node 3's child is its parent
    // The limit is moved away again, so that it is the endless descent which reaches it and not
    // the setup of the call.
    WriteWords(kpcr + 8, {0x03EF0000});
    EXPECT_DEATH(CallThiscall(kBuildLights, model, {source}), "child links loop");
}

}  // namespace TW_TEST_FILE_ID
