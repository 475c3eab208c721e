// The actor grid hash: its tables, insertion and removal over fake collision primitives,
// and its volume and line queries against brute-force models.
#include <algorithm>
#include <cmath>
#include <random>
#include <functional>
#include <limits>
#include <set>
#include <string_view>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// The three tables lie back to back, 0x10000 bytes apart, which is 16,384 words each, and the
// ready flag follows the last of them directly. The query tag and the four counters come next. The
// addresses are guest addresses, read and written through the memory helpers, not host pointers.
constexpr uint32_t kPermZ = 0x417f38, kPermY = 0x427f38, kPermX = 0x437f38, kPermReady = 0x447f38,
                   kQueryTag = 0x447f3c, kStatAdds = 0x447f40, kStatUsed = 0x447f44, kStatLive = 0x447f48,
                   kStatCulled = 0x447f50;
// Two words describe a memory stack: the current top at +0 and the end of its block at +4. The
// radius, cylinder, cone, point and encroachment queries push their records here, while the line
// query takes a stack as its argument.
constexpr uint32_t kMemStack = 0x2c2eec;
// The addresses of the numbers that the grid formulas read from guest memory. SetUp writes the
// values declared below into them, and the host-side models use the same values, so a number must
// be changed in the value constant for both sides to stay in step.
constexpr uint32_t kGridOffset = 0x231208, kGridScale = 0x23f7b8, kCellSize = 0x23e8a4, kCellMargin = 0x23f738,
                   kThreshold = 0x2311d8, kAngleFactor = 0x2311c8, kOne = 0x22f1d4;
// Scale and cell size are nearly inverse: 4.1666 x 0.24 is 0.999984. The value 0.97 takes part in
// the scaling of direction vectors, so a vector scaled by it over its length comes out 0.97 long,
// and the models have to keep that factor instead of assuming unit length.
constexpr float kOffsetValue = 2000.375f, kScaleValue = 0.24f, kCellSizeValue = 4.1666f, kMarginValue = 3.3f,
                kOneValue = 0.97f;
// These two are doubles in guest memory, unlike the floats above, so they are written with
// WriteDouble. An angle argument times 0.0171 gives radians: 100 becomes 1.71, just past a quarter
// turn.
constexpr double kThresholdValue = 0.000123, kAngleFactorValue = 0.0171;

constexpr uint32_t kConstruct = 0x68960, kAlloc = 0x68df0, kAdd = 0x68bb0, kRemove = 0x67230, kDestruct = 0x68af0,
                   kDelete = 0x68e90, kPoint = 0x673d0, kRadius = 0x67690, kCylinder = 0x678d0, kCone = 0x67b60,
                   kEncroach = 0x67e90, kLine = 0x681d0;

// Floats travel to the guest routines as plain 32-bit argument words, so their bit pattern is
// passed and not their numeric value: 1.0f becomes 0x3F800000. Copying the bytes avoids the
// undefined behaviour of reading a float through an integer pointer.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float FloatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A host-side handle to an actor in guest memory. The location is not kept here, because it
// changes in guest memory through Place; read it back with Coord. The half sizes are a copy of
// what was written beside the primitive, so a test that changes the guest's copy has to allow for
// the two differing.
struct Actor {
    uint32_t address, primitive;
    float half[3];  // the collision box's half size around the location
};

// Shared ground for the tests: known constants in guest memory, recording fakes for the calls the
// grid makes, and helpers that rebuild keys, buckets and links from the memory layout. The helpers
// compute what a test expects on their own, so an error in the routines does not also hide in the
// expectation.
class GridHashTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kGridOffset, kOffsetValue);
        WriteFloat(kGridScale, kScaleValue);
        WriteFloat(kCellSize, kCellSizeValue);
        WriteFloat(kCellMargin, kMarginValue);
        WriteFloat(kOne, kOneValue);
        WriteDouble(kThreshold, kThresholdValue);
        WriteDouble(kAngleFactor, kAngleFactorValue);
        rand_state = 0x1234567;
        // A linear congruential generator whose state the shuffle test can replay. It returns bits
        // 16 to 30 of the state, a number from 0 to 32767. Adding 4 to esp pops the return
        // address, as the return instruction would.
        Fake(0x134e0, [this](GuestContext* c) {
            ++rand_calls;
            rand_state = rand_state * 214013u + 2531011u;
            c->eax = (rand_state >> 16) & 0x7fff;
            c->esp += 4;
        });
        // At entry esp points at the return address, so the argument is at esp + 4. The result is
        // left on the FPU stack as a double, not rounded to a float. Only the return address is
        // popped, so the argument stays on the stack for the caller to drop.
        Fake(0x134a0, [this](GuestContext* c) {  // math_sqrt
            sqrt_args.push_back(ReadGuest<float>(c->esp + 4));
            guest::FpuPush(c, std::sqrt(static_cast<double>(ReadGuest<float>(c->esp + 4))));
            c->esp += 4;
        });
        Fake(0x13440, [this](GuestContext* c) {  // math_cos
            cos_args.push_back(ReadGuest<float>(c->esp + 4));
            guest::FpuPush(c, std::cos(static_cast<double>(ReadGuest<float>(c->esp + 4))));
            c->esp += 4;
        });
        Fake(0x2f910, Recorder(3, &warnings));
        Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7a1e0010u; }));
        // Stands in for the call that gives a memory stack a new block: ecx is the stack and the
        // one argument the size asked for. It fills the block with stale words and moves the
        // stack's top and end into it. The return value is 0, so the caller has to read the new
        // top from the stack itself.
        Fake(0x2f5b0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            chunk_calls.push_back({c->ecx, a[0]});
            const uint32_t chunk = AllocData(0x400);
            for (uint32_t at = chunk; at < chunk + 0x400; at += 4) WriteGuestU32(at, Stale(at));
            WriteGuestU32(c->ecx, chunk + 4);  // an unaligned top
            WriteGuestU32(c->ecx + 4, chunk + 0x400);
            return 0u;
        }));
        vtable = AllocData(64);
        // Sits in slot 11 of the hash's table, at byte 44. Insertion and removal each call it with
        // the hash in ecx and the actor as argument, which lets the tests count the calls and
        // check that gated actors cause none.
        hook = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            hook_calls.push_back({c->ecx, a[0]});
            return 0u;
        }));
        WriteGuestU32(vtable + 44, hook);
        // Top and end both 0 leave no room in the global stack. A test that expects records there
        // calls UseMemStack first to give it a block of known size and content.
        WriteGuestU32(kMemStack, 0);
        WriteGuestU32(kMemStack + 4, 0);
        actor_vtable = AllocData(256);
        // Slot 43 of the actor's table. Because the fake reads the word at +1100 on every call, a
        // test can take an actor's primitive away after insertion by writing 0 there.
        WriteGuestU32(actor_vtable + 172, FakeAt([](GuestContext* c) {
                          c->eax = ReadGuestU32(c->ecx + 1100);  // the primitive kept in the actor
                          c->esp += 4;
                      }));
        primitive_vtable = AllocData(128);
        // Slot 27 (box, owner): location +- the half size kept beside the primitive.
        WriteGuestU32(primitive_vtable + 108, FakeAt(Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                          // The box is six floats, the minimum corner followed by the maximum,
                          // with a byte after them at +24. It is derived from the owner's location
                          // at the moment of the call, so a query that places an actor elsewhere
                          // for a while gets the box at that place.
                          const uint32_t owner = a[1];
                          for (uint32_t i = 0; i < 3; ++i) {
                              const float l = ReadGuest<float>(owner + 620 + 4 * i);
                              const float h = ReadGuest<float>(c->ecx + 4 + 4 * i);
                              WriteGuest<float>(a[0] + 4 * i, l - h);
                              WriteGuest<float>(a[0] + 12 + 4 * i, l + h);
                          }
                          WriteGuestU8(a[0] + 24, 1);
                          return 0u;
                      })));
    }

    // What a memory stack's block holds before a record is pushed there: a word of its own
    // at each address.
    static uint32_t Stale(uint32_t address) { return 0x57A1E000u ^ address; }
    // The global memory stack over one area, emptied for each query; `room` bytes free.
    void UseMemStack(uint32_t room) {
        if (stack_area == 0) stack_area = AllocData(0x8000);
        const uint32_t area = stack_area;
        // The fill is renewed on each use because earlier queries leave records in the same area.
        // A word that still equals Stale of its own address was therefore not written by the query
        // under test.
        for (uint32_t at = area; at < area + room + 8 && at < area + 0x8000; at += 4) WriteGuestU32(at, Stale(at));
        // The top is off by 3 on purpose of the alignment checks: with an area aligned to 8,
        // rounding up gives area + 8. A 44-byte record placed there ends at area + 52, so 52 is
        // the smallest room that holds one.
        WriteGuestU32(kMemStack, area + 3);
        WriteGuestU32(kMemStack + 4, area + room);
    }

    // Construction writes the record's table pointer, so the test's table can go in only
    // afterwards. From then on the virtual calls of insertion and removal reach the recording
    // hook.
    uint32_t NewHash() {
        const uint32_t hash = CallCdecl(kAlloc);
        EXPECT_NE(hash, 0u);
        WriteGuestU32(hash, vtable);  // the test's table in place of the image's
        return hash;
    }

    // An actor as its construction leaves it (zero in every field a test does not set), in
    // the grid (+996 bit 0), with its box primitive.
    Actor NewActor(float x, float y, float z, float hx = 0.5f, float hy = 0.5f, float hz = 0.5f) {
        // The zeroed block matters: the skip flag at +392, the query stamp at +596 and the option
        // bits at +394 and +448 all start clear, so an actor is visible to queries until a test
        // sets one of them.
        Actor a{AllocZeroedData(1200), AllocData(16), {hx, hy, hz}};
        WriteGuestU32(a.address, actor_vtable);
        WriteGuestU32(a.address + 1100, a.primitive);
        WriteGuestU32(a.primitive, primitive_vtable);
        for (uint32_t i = 0; i < 3; ++i) WriteFloat(a.primitive + 4 + 4 * i, a.half[i]);
        Place(a, x, y, z);
        // Insertion and removal both report an assertion for an actor whose bit 0 here is clear,
        // so it is set for every actor the tests create.
        WriteGuestU32(a.address + 996, 1);
        return a;
    }
    // Writes the location at +620 to +628 and nothing else. The location recorded by the last
    // insertion, at +672, stays as it was, which is how a test makes a move that the hash does not
    // know of.
    void Place(const Actor& a, float x, float y, float z) {
        WriteFloat(a.address + 620, x);
        WriteFloat(a.address + 624, y);
        WriteFloat(a.address + 628, z);
    }

    // The grid index of a coordinate, as float_to_grid_index gives it.
    static int32_t Index(float c) {
        // The product is rounded to a float first and then to the nearest integer, so an index
        // covers half a cell on both sides of its centre. For 3.0 the product is 2003.375 x 0.24 =
        // 480.81, index 481. Coordinates outside the grid end in cell 0 or 16383.
        const float t = static_cast<float>((static_cast<double>(c) + kOffsetValue) * kScaleValue);
        return std::clamp(static_cast<int32_t>(std::nearbyint(t)), 0, 16383);
    }
    // A coordinate at the middle of grid index i.
    static float Centre(int32_t i) { return float(double(i) / kScaleValue - kOffsetValue); }
    // The fields overlap, since an index takes up to 14 bits but x and y are only 8 bits apart.
    // Raising x by 256 and lowering y by 1 gives the same key, so equal keys do not prove equal
    // cells. The largest sum stays below 2^31.
    static uint32_t Key(int32_t x, int32_t y, int32_t z) { return uint32_t(z) * 65536 + uint32_t(y) * 256 + uint32_t(x); }
    // The bucket heads begin after the record's first word. Each table entry is below 16384, and
    // so is the exclusive or of three of them, so the result cannot leave the 16,384 heads. Two
    // cells share a bucket whenever their three entries combine to the same number.
    uint32_t Bucket(uint32_t hash, int32_t x, int32_t y, int32_t z) {
        return hash + 4 + 4 * (ReadGuestU32(kPermZ + 4 * z) ^ ReadGuestU32(kPermY + 4 * y) ^ ReadGuestU32(kPermX + 4 * x));
    }
    // The links of one actor with their keys, over every bucket.
    std::multiset<uint32_t> LinkKeys(uint32_t hash, uint32_t actor) {
        // A link is three words: actor, next link and key. The scan covers every bucket, so a link
        // left in an unexpected one is still found, and the multiset keeps duplicates that a set
        // would hide.
        std::multiset<uint32_t> keys;
        for (uint32_t b = 0; b < 16384; ++b)
            for (uint32_t l = ReadGuestU32(hash + 4 + 4 * b); l != 0; l = ReadGuestU32(l + 4))
                if (ReadGuestU32(l) == actor) keys.insert(ReadGuestU32(l + 8));
        return keys;
    }
    // The cells an insertion should enter for a box, both end indices included. For x = 3 and a
    // half size of 5 the ends are -2 and 8, indices 480 and 482, so three cells along that axis.
    // The test's float arithmetic comes before Index, as rounding at a cell's edge can change the
    // count.
    std::multiset<uint32_t> BoxKeys(float x, float y, float z, const float half[3]) {
        std::multiset<uint32_t> keys;
        for (int32_t i = Index(x - half[0]); i <= Index(x + half[0]); ++i)
            for (int32_t j = Index(y - half[1]); j <= Index(y + half[1]); ++j)
                for (int32_t k = Index(z - half[2]); k <= Index(z + half[2]); ++k) keys.insert(Key(i, j, k));
        return keys;
    }
    // The actors of a result list, in list order.
    static std::vector<uint32_t> ListActors(uint32_t head) {
        std::vector<uint32_t> actors;
        for (uint32_t r = head; r != 0; r = ReadGuestU32(r)) actors.push_back(ReadGuestU32(r + 4));
        return actors;
    }
    // Sets drop duplicates and order, so the tests that compare sets also compare sizes where an
    // actor must be reported once.
    static std::set<uint32_t> AsSet(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

    uint32_t stack_area = 0;
    uint32_t rand_state = 0;
    int rand_calls = 0;
    uint32_t vtable = 0, hook = 0, actor_vtable = 0, primitive_vtable = 0;
    std::vector<std::pair<uint32_t, uint32_t>> hook_calls, chunk_calls;
    std::vector<RecordedCall> warnings;
    std::vector<float> sqrt_args, cos_args;
};

// Replays the shuffle on the host with the same generator and compares whole tables. The second
// half constructs over the same record with the ready flag set and expects no further random
// number, because the tables are shared and reshuffling them would make every existing link's
// bucket wrong.
TEST_F(GridHashTest, TheFirstConstructionShufflesTheTablesAndLaterOnesKeepThem) {
    WriteGuestU32(kPermReady, 0);
    std::vector<uint32_t> x(16384), y(16384), z(16384);
    for (uint32_t i = 0; i < 16384; ++i) x[i] = y[i] = z[i] = i;
    // The copy is taken before the guest routine runs and advances rand_state. Both sequences
    // therefore start from the same state.
    uint32_t model = rand_state;
    auto next = [&model] {
        model = model * 214013u + 2531011u;
        return (model >> 16) & 0x3fff;
    };
    // The order of the draws is part of the expectation: one for x, one for y and one for z in
    // each round, 49,152 in total. Each entry is swapped with one from the whole table, and swaps
    // keep every value exactly once. Finishing one table before starting the next would give
    // different contents.
    for (uint32_t i = 0; i < 16384; ++i) {
        std::swap(x[i], x[next()]);
        std::swap(y[i], y[next()]);
        std::swap(z[i], z[next()]);
    }
    // The size adds up as 4 bytes for the table pointer, 65,536 for the heads, 4 for the free list
    // at +65540 and 12 for the block array (storage, count, maximum) from +65544. The fill of 0xC5
    // makes a word that construction forgets show up as nonzero.
    const uint32_t record = AllocData(65556);
    for (uint32_t i = 0; i < 65556; i += 4) WriteGuestU32(record + i, 0xC5C5C5C5);
    EXPECT_EQ(CallThiscall(kConstruct, record), record);
    EXPECT_EQ(ReadGuestU32(kPermReady), 1u);
    EXPECT_EQ(ReadWords(kPermX, 16384), x);
    EXPECT_EQ(ReadWords(kPermY, 16384), y);
    EXPECT_EQ(ReadWords(kPermZ, 16384), z);
    EXPECT_EQ(ReadGuestU32(record), 0x23fb54u);
    EXPECT_EQ(ReadWords(record + 4, 16384), std::vector<uint32_t>(16384, 0));
    EXPECT_EQ(ReadWords(record + 65540, 4), std::vector<uint32_t>(4, 0));
    const int calls = rand_calls;
    for (uint32_t i = 4; i < 65556; i += 4) WriteGuestU32(record + i, 0xC5C5C5C5);
    CallThiscall(kConstruct, record);
    EXPECT_EQ(rand_calls, calls);
    EXPECT_EQ(ReadWords(kPermX, 16384), x);
    EXPECT_EQ(ReadWords(record + 4, 16384), std::vector<uint32_t>(16384, 0));
}

// Follows an insertion through all it touches: the links, the counters, the recorded location and
// the hook. The box spans 3 x 5 x 3 cells, so 45 links are expected. Removal must then bring the
// live counter back and return the links to the free list.
TEST_F(GridHashTest, InsertionTakesALinkPerCellAndRemovalGivesThemBack) {
    const uint32_t hash = NewHash();
    const Actor a = NewActor(3.0f, -5.5f, 11.25f, 5.0f, 9.0f, 4.0f);
    // The counters are global and may already hold a value, so the starting figures are kept and
    // only the differences are checked.
    const uint32_t adds = ReadGuestU32(kStatAdds), used = ReadGuestU32(kStatUsed), live = ReadGuestU32(kStatLive);
    CallThiscall(kAdd, hash, {a.address});
    const std::multiset<uint32_t> keys = BoxKeys(3.0f, -5.5f, 11.25f, a.half);
    ASSERT_GT(keys.size(), 8u);
    EXPECT_EQ(LinkKeys(hash, a.address), keys);
    // Each link sits in the bucket of its own cell.
    const int32_t cx = Index(3.0f), cy = Index(-5.5f), cz = Index(11.25f);
    bool found = false;
    for (uint32_t l = ReadGuestU32(Bucket(hash, cx, cy, cz)); l != 0; l = ReadGuestU32(l + 4))
        found |= ReadGuestU32(l) == a.address && ReadGuestU32(l + 8) == Key(cx, cy, cz);
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadGuestU32(kStatAdds), adds + 1);
    EXPECT_EQ(ReadGuestU32(kStatUsed), used + keys.size());
    EXPECT_EQ(ReadGuestU32(kStatLive), live + keys.size());
    // Insertion copies the location to +672. Removal relies on that copy when the actor has since
    // moved, so the three words are compared bit for bit.
    EXPECT_EQ(ReadWords(a.address + 672, 3), ReadWords(a.address + 620, 3));
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0], std::make_pair(hash, a.address));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(asserts.empty());

    CallThiscall(kRemove, hash, {a.address});
    EXPECT_TRUE(LinkKeys(hash, a.address).empty());
    EXPECT_EQ(ReadGuestU32(kStatLive), live);
    EXPECT_EQ(hook_calls.size(), 2u);
    EXPECT_TRUE(warnings.empty());
    // Every link is back on the free list: 1,024 of them.
    uint32_t free_links = 0;
    // One block of 0x3000 bytes holds 1,024 links of 12 bytes. Counting exactly that many on the
    // free list shows both that no link was lost and that no second block was taken.
    for (uint32_t l = ReadGuestU32(hash + 65540); l != 0; l = ReadGuestU32(l + 4)) ++free_links;
    EXPECT_EQ(free_links, 1024u);
}

TEST_F(GridHashTest, The1025thLinkTakesASecondBlockAndTheDestructorFreesBoth) {
    const uint32_t hash = NewHash();
    // A box of 5 x 5 x 41 cells: half sizes that cover whole cells around cell centres.
    const float cell = 1.0f / kScaleValue;
    const float cx = (600 / kScaleValue) - kOffsetValue, cz = cx;
    // Half sizes of 2 and 20 whole cells around the centre of cell 600 give indices 598 to 602
    // twice and 580 to 620 once. That is 5 x 5 x 41 = 1,025 links, one more than a block holds.
    const Actor a = NewActor(cx, cx, cz, 2.0f * cell, 2.0f * cell, 20.0f * cell);
    ASSERT_EQ(BoxKeys(cx, cx, cz, a.half).size(), 1025u);
    // The hash itself has already gone through the allocator, so the search for link blocks starts
    // after the calls made so far.
    const size_t before = allocator_calls.size();
    CallThiscall(kAdd, hash, {a.address});
    std::vector<uint32_t> blocks;
    for (size_t i = before; i < allocator_calls.size(); ++i)
        if (allocator_calls[i].slot == 0) {
            EXPECT_EQ(allocator_calls[i].size, 0x3000u);
            EXPECT_EQ(allocator_calls[i].tag, 0x23fbfcu);
            blocks.push_back(allocator_calls[i].result);
        }
    ASSERT_EQ(blocks.size(), 2u);
    // The block array remembers what the destructor must free, so its count has to follow the
    // number of blocks taken, and its entries their order.
    EXPECT_EQ(ReadGuestU32(hash + 65548), 2u);  // the block array's count
    EXPECT_EQ(ReadGuestU32(hash + 65552), 33u);  // its max, grown once: 1 + 3 / 8 + 32
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(hash + 65544) + 4), blocks[1]);
    // 1,023 links of the second block are left, the first at its second link.
    EXPECT_EQ(ReadGuestU32(hash + 65540), blocks[1] + 12);
    EXPECT_EQ(LinkKeys(hash, a.address).size(), 1025u);

    // The argument 1 has bit 0 set, which asks for the record to be freed after its destruction.
    // The order of the frees is checked too: the blocks go before the array that lists them, and
    // the record goes last.
    const size_t before_delete = allocator_calls.size();
    EXPECT_EQ(CallThiscall(kDelete, hash, {1}), hash);
    // The two blocks (and no word past the array's count), the array's storage (as the
    // removal of its elements left it), the record.
    std::vector<uint32_t> freed;
    for (size_t i = before_delete; i < allocator_calls.size(); ++i)
        if (allocator_calls[i].slot == 2) freed.push_back(allocator_calls[i].block);
    ASSERT_EQ(freed.size(), 4u);
    EXPECT_EQ(freed[0], blocks[0]);
    EXPECT_EQ(freed[1], blocks[1]);
    EXPECT_NE(freed[2], 0u);
    EXPECT_EQ(freed[3], hash);
    EXPECT_EQ(ReadGuestU32(hash), 0x23f73cu);
    EXPECT_EQ(ReadWords(hash + 65544, 3), std::vector<uint32_t>(3, 0));
}

// Two different gates. Bit 0 of +392 makes insertion and removal return without any effect, while
// a clear bit 0 of +996 is reported as an assertion and the work still goes on, because the fake
// report returns.
TEST_F(GridHashTest, FlagsOf392And996GateAndAssert) {
    const uint32_t hash = NewHash();
    Actor a = NewActor(1.0f, 2.0f, 3.0f);
    WriteGuestU32(a.address + 392, 0x80000001);
    // A recognisable word where insertion would record the location. Finding it unchanged shows
    // that the early return comes before that write, and not merely that no link was made.
    WriteGuestU32(a.address + 672, 0x5A5A5A5A);
    CallThiscall(kAdd, hash, {a.address});
    CallThiscall(kRemove, hash, {a.address});
    EXPECT_TRUE(hook_calls.empty());
    EXPECT_TRUE(LinkKeys(hash, a.address).empty());
    EXPECT_EQ(ReadGuestU32(a.address + 672), 0x5A5A5A5Au);
    EXPECT_TRUE(warnings.empty());

    WriteGuestU32(a.address + 392, 0);
    // Every bit but bit 0 is set, so the check cannot pass by testing the whole word for nonzero.
    WriteGuestU32(a.address + 996, 0xFFFFFFFE);
    CallThiscall(kAdd, hash, {a.address});  // the report returns here, so the insertion goes on
    CallThiscall(kRemove, hash, {a.address});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23f878, 0x23f890, 227}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x23f878, 0x23f890, 278}));
    EXPECT_TRUE(LinkKeys(hash, a.address).empty());
}

// An actor is inserted, moved, inserted again and moved once more, so that it has links in two
// places, neither of which is its present one. Removal finds nothing at the present place, warns
// once and falls back on the recorded location. The links of b, which shares the first cells, must
// survive.
TEST_F(GridHashTest, RemovalAfterAnUnrecordedMoveWarnsOnceAndLeavesNoLink) {
    const uint32_t hash = NewHash();
    const uint32_t device = InstallOutputDevice(0x296194);
    const Actor a = NewActor(1.0f, 2.0f, 3.0f);
    const Actor b = NewActor(1.0f, 2.0f, 3.0f);  // shares its cells
    std::vector<std::pair<uint32_t, uint32_t>> named;  // (object, buffer) of each name asked for
    // Replaces the fake from SetUp for this test so that the object and the buffer argument are
    // kept as well. It returns the same word, which must then arrive in the warning's arguments.
    Fake(0x36be0, Stdcall(1, [&named](GuestContext* c, const std::vector<uint32_t>& a) {
             named.push_back({c->ecx, a[0]});
             return 0x7a1e0010u;
         }));
    CallThiscall(kAdd, hash, {a.address});
    CallThiscall(kAdd, hash, {b.address});
    // At x = 1 the box lies in index 480 and at x = 40 in index 490, so the second insertion adds
    // links in other cells and does not touch the first ones. It also sets the recorded location
    // to the new place.
    Place(a, 40.0f, 2.0f, 3.0f);  // moved without a new insertion
    CallThiscall(kAdd, hash, {a.address});
    Place(a, 90.0f, -30.0f, 3.0f);
    // The links at 1,2,3 and 40,2,3 remain; nothing at 90,-30,3.
    WriteFloat(a.address + 672, 40.0f);
    CallThiscall(kRemove, hash, {a.address});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].args, (std::vector<uint32_t>{device, 0x23f838, 0x7a1e0010}));
    EXPECT_EQ(named, (std::vector<std::pair<uint32_t, uint32_t>>{{a.address, 0}}));
    // The cells of the hashed location (40,2,3) are cleared too; those at 1,2,3 are
    // neither present nor hashed and keep the actor's links.
    EXPECT_EQ(LinkKeys(hash, a.address), BoxKeys(1.0f, 2.0f, 3.0f, a.half));
    EXPECT_EQ(LinkKeys(hash, b.address), BoxKeys(1.0f, 2.0f, 3.0f, b.half));
    // During the fallback the recorded location stands in for the actor's own, so it has to be
    // restored before the routine returns. Otherwise the removal would move the actor back to x =
    // 40.
    EXPECT_EQ(ReadGuest<float>(a.address + 620), 90.0f);  // the location put back
    EXPECT_EQ(hook_calls.back(), std::make_pair(hash, a.address));
}

// A population of random actors entered in a fresh hash.
class GridQueryTest : public GridHashTest {
protected:
    // The seed makes a population repeatable with a given standard library. The distribution's
    // exact numbers may differ between libraries, so the tests compare against models of whatever
    // was drawn and do not expect particular values.
    void Populate(int n, uint32_t seed) {
        hash = NewHash();
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> pos(-30.0f, 30.0f), half(0.1f, 6.0f);
        for (int i = 0; i < n; ++i) {
            // Drawn in order: the arguments of one call have none.
            const float x = pos(rng), y = pos(rng), z = pos(rng), hx = half(rng), hy = half(rng), hz = half(rng);
            actors.push_back(NewActor(x, y, z, hx, hy, hz));
            CallThiscall(kAdd, hash, {actors.back().address});
        }
    }
    static float Coord(const Actor& a, int i) { return ReadGuest<float>(a.address + 620 + 4 * i); }
    uint32_t hash = 0;
    // Tests hold references to elements of this vector, so nothing may be added to it while such a
    // reference is in use.
    std::vector<Actor> actors;
};

// Compares both queries with a plain scan over all actors. The scan needs no knowledge of cells: a
// matching actor's location lies inside the query's box and inside its own, so the two share at
// least the cell of that location.
TEST_F(GridQueryTest, RadiusAndCylinderMatchTheirModels) {
    Populate(150, 7);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-25.0f, 25.0f), size(1.0f, 14.0f);
    for (int q = 0; q < 40; ++q) {
        const float l[3] = {pos(rng), pos(rng), pos(rng)}, r = size(rng), h = size(rng);
        // A fresh stack for each round keeps the pushes inside one block. Aligned records take 48
        // bytes, so even 150 actors reported by both queries need 14,400 bytes, less than the
        // 16,384 given.
        UseMemStack(0x4000);
        const uint32_t tag = ReadGuestU32(kQueryTag);
        // The model takes no account of the first and last argument words. Here they are
        // 0xDEAD0001 and 7, in other tests 0, and the expected result is the same. Floats go in by
        // their bits, and the tag must rise by exactly one per query.
        const auto radius = ListActors(CallThiscall(kRadius, hash, {0xDEAD0001, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(r), 7}));
        EXPECT_EQ(ReadGuestU32(kQueryTag), tag + 1);
        std::set<uint32_t> want_radius, want_cylinder;
        // The squared radius and the two heights are rounded to floats while the differences stay
        // in double. The mix is deliberate in the comparison below, since an actor very close to
        // the limit could otherwise fall on the other side. All the comparisons are strict.
        const float r2 = r * r, zlow = l[2] - h, zhigh = l[2] + h;
        for (const Actor& a : actors) {
            const double dx = double(Coord(a, 0)) - l[0], dy = double(Coord(a, 1)) - l[1], dz = double(Coord(a, 2)) - l[2];
            if (dx * dx + dy * dy + dz * dz < r2) want_radius.insert(a.address);
            if (dx * dx + dy * dy < r2 && zlow < Coord(a, 2) && Coord(a, 2) < zhigh) want_cylinder.insert(a.address);
        }
        EXPECT_EQ(AsSet(radius), want_radius);
        EXPECT_EQ(radius.size(), want_radius.size());  // each actor once
        const auto cylinder = ListActors(
            CallThiscall(kCylinder, hash, {0xDEAD0001, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(r), Bits(h), 7}));
        EXPECT_EQ(AsSet(cylinder), want_cylinder);
        EXPECT_EQ(cylinder.size(), want_cylinder.size());
    }
}

// Exact placements check what random ones rarely hit: an actor precisely at the radius, actors
// precisely at the upper and lower height, an actor already stamped, and records that just fit or
// just miss the end of the stack.
TEST_F(GridQueryTest, BoundariesPreStampsAndTheRecordsWordsAndPushes) {
    hash = NewHash();
    // With the query at (10, 4, 5) and radius 3, at_r has a squared distance of 9, which is not
    // below 9. The two actors at z 9 and z 1 are 17 away squared. That leaves inside, near and
    // stamped within the radius, and stamped is held back by its mark.
    const Actor at_r = NewActor(13.0f, 4.0f, 5.0f), inside = NewActor(10.0f, 4.0f, 5.0f),
                at_top = NewActor(10.0f, 5.0f, 9.0f), at_bottom = NewActor(10.0f, 3.0f, 1.0f),
                stamped = NewActor(10.0f, 4.0f, 5.5f), near = NewActor(11.5f, 4.0f, 5.0f);
    for (const Actor& a : {at_r, inside, at_top, at_bottom, stamped, near}) CallThiscall(kAdd, hash, {a.address});
    // A query raises the tag by one and passes over actors that carry the new value. Writing that
    // value in advance makes this actor look as if the coming query had seen it already.
    WriteGuestU32(stamped.address + 596, ReadGuestU32(kQueryTag) + 1);
    // Room for one record: the second push takes a chunk.
    UseMemStack(56);
    // Kept before the query, as the pushes move the top. With 56 bytes the first record runs from
    // +8 to +52, and the second would run from +56 to +100. So the second push asks for a chunk of
    // 52 bytes, a 44-byte record and 8 for alignment.
    const uint32_t first_top = ReadGuestU32(kMemStack);
    const uint32_t head =
        CallThiscall(kRadius, hash, {0, Bits(10.0f), Bits(4.0f), Bits(5.0f), Bits(3.0f), 0});
    EXPECT_EQ(AsSet(ListActors(head)), (std::set<uint32_t>{inside.address, near.address}));
    EXPECT_EQ(ListActors(head).size(), 2u);
    ASSERT_EQ(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0], std::make_pair(kMemStack, 52u));
    // The last record is the aligned first top; only next and actor are written.
    uint32_t last = head;
    while (ReadGuestU32(last) != 0) last = ReadGuestU32(last);
    EXPECT_EQ(last, (first_top + 7) & ~7u);
    EXPECT_EQ(ReadGuestU32(head + 8), Stale(head + 8));  // what the block held, not written
    EXPECT_EQ(ReadGuestU32(head + 40), Stale(head + 40));
    EXPECT_EQ(ReadGuestU32(stamped.address + 596), ReadGuestU32(kQueryTag));  // skipped, its mark kept
    EXPECT_EQ(ReadGuestU32(inside.address + 596), ReadGuestU32(kQueryTag));

    // Cylinder of half height 4 around z 5: z 9 and z 1 lie exactly at zhigh and zlow.
    const auto cylinder = ListActors(CallThiscall(
        kCylinder, hash, {0, Bits(10.0f), Bits(4.0f), Bits(5.0f), Bits(3.0f), Bits(4.0f), 0}));
    // The stamped actor is reported now, because this query uses the next tag and the mark made
    // beforehand is out of date. The actors at z 9 and z 1 stay out, as the height test is strict
    // on both sides, and so does at_r.
    EXPECT_EQ(AsSet(cylinder), (std::set<uint32_t>{inside.address, stamped.address, near.address}));

    // No hits: 0, nothing pushed.
    const uint32_t top = ReadGuestU32(kMemStack);
    EXPECT_EQ(CallThiscall(kRadius, hash, {0, Bits(-20.0f), Bits(4.0f), Bits(5.0f), Bits(1.0f), 0}), 0u);
    EXPECT_EQ(ReadGuestU32(kMemStack), top);

    // One hit: a record that ends exactly at the end fits; one byte less of room takes a chunk.
    for (const uint32_t room : {52u, 51u}) {
        SCOPED_TRACE(room);
        chunk_calls.clear();
        UseMemStack(room);  // the top at area + 3, aligned to area + 8
        const uint32_t one = CallThiscall(kRadius, hash, {0, Bits(13.0f), Bits(4.0f), Bits(5.0f), Bits(1.0f), 0});
        // The query stands on at_r with radius 1, and near is 1.5 away, so a single record is
        // pushed and the room of 52 or 51 bytes alone decides whether a chunk is needed.
        EXPECT_EQ(ListActors(one), std::vector<uint32_t>{at_r.address});
        EXPECT_EQ(chunk_calls.size(), room == 52u ? 0u : 1u);
        if (room == 52u) {
            EXPECT_EQ(one, stack_area + 8);
            EXPECT_EQ(ReadGuestU32(kMemStack), stack_area + 52);
        }
    }
}

TEST_F(GridQueryTest, BoxesOutsideTheGridClampToItsEdgeCells) {
    hash = NewHash();
    // The raw index would be about 2.4 million on the positive side and negative on the other.
    // Both are clamped, so the whole box falls into the single cell (16383, 0, 16383), and a query
    // there clamps to the same cell and finds it.
    const Actor far = NewActor(1.0e7f, -1.0e7f, 1.0e7f, 1.0f, 1.0f, 1.0f);
    CallThiscall(kAdd, hash, {far.address});
    EXPECT_EQ(LinkKeys(hash, far.address), (std::multiset<uint32_t>{Key(16383, 0, 16383)}));
    UseMemStack(0x400);
    EXPECT_EQ(ListActors(CallThiscall(kRadius, hash, {0, Bits(1.0e7f), Bits(-1.0e7f), Bits(1.0e7f), Bits(2.0f), 0})),
              std::vector<uint32_t>{far.address});
    CallThiscall(kRemove, hash, {far.address});
    EXPECT_TRUE(LinkKeys(hash, far.address).empty());
}

// The cone is the cylinder test followed by an angle test in the xy plane: the scaled direction to
// the actor, dotted with the query's direction, must exceed the cosine. The random direction is
// not brought to unit length, and the model leaves it so.
TEST_F(GridQueryTest, ConeMatchesItsModel) {
    Populate(150, 21);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-25.0f, 25.0f), size(2.0f, 20.0f), dir(-2.0f, 2.0f), angle(0.0f, 150.0f);
    size_t total_cos_calls = 0;
    for (int q = 0; q < 40; ++q) {
        const float l[3] = {pos(rng), pos(rng), pos(rng)}, v[3] = {dir(rng), dir(rng), dir(rng)}, r = size(rng),
                    h = size(rng), a = angle(rng);
        UseMemStack(0x4000);
        // Cleared for each query, so that every recorded cosine argument belongs to the angle just
        // drawn and can be compared with it.
        cos_args.clear();
        const auto got = ListActors(CallThiscall(kCone, hash, {0, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(v[0]), Bits(v[1]),
                                                               Bits(v[2]), Bits(r), Bits(h), Bits(a), 0}));
        std::set<uint32_t> want;
        const float r2 = r * r, zlow = l[2] - h, zhigh = l[2] + h;
        // The product is rounded to a float before the cosine is taken, because the routine passes
        // it as a 32-bit argument. The cosine itself stays a double. Above about 91.9 the angle
        // passes a quarter turn and the cosine becomes negative.
        const double cosine = std::cos(double(float(a * kAngleFactorValue)));
        for (const Actor& act : actors) {
            // D and the scale stay at x87 precision; math_sqrt takes s as its f32 argument.
            double d[2] = {double(Coord(act, 0)) - l[0], double(Coord(act, 1)) - l[1]};
            const double s = d[0] * d[0] + d[1] * d[1];
            if (!(s < r2 && zlow < Coord(act, 2) && Coord(act, 2) < zhigh)) continue;
            if (s >= kThresholdValue) {
                const double scale = kOneValue / std::sqrt(double(float(s)));
                d[0] *= scale;
                d[1] *= scale;
            }
            // The vertical part of the direction plays no role. The y product is added first,
            // since the order of the sum can change its last bit.
            if (cosine < d[1] * v[1] + d[0] * v[0]) want.insert(act.address);
        }
        EXPECT_EQ(AsSet(got), want);
        EXPECT_EQ(got.size(), want.size());
        // The angle's cosine comes from math_cos of angle x factor, as a float.
        for (float c : cos_args) EXPECT_EQ(Bits(c), Bits(float(a * kAngleFactorValue)));
        // A query without a candidate may take no cosine at all, and the loop above then checks
        // nothing. The total over all queries shows that the argument was really tested.
        total_cos_calls += cos_args.size();
    }
    EXPECT_GT(total_cos_calls, 0u);
}

TEST_F(GridQueryTest, ConeCandidateAtTheQueryPointComparesTheUnscaledZero) {
    hash = NewHash();
    // The actor stands exactly at the query point, so the difference is the zero vector and no
    // direction can be formed from it. Dividing by its length must be avoided, and the dot stays
    // 0.
    const Actor a = NewActor(4.0f, 6.0f, 2.0f);
    CallThiscall(kAdd, hash, {a.address});
    UseMemStack(0x400);
    // dot = 0: reported when the cosine is below 0 (angle x factor past pi/2), not when above.
    const float wide = 100.0f, narrow = 50.0f;  // x 0.0171: 1.71 and 0.855 radians
    // The cosine of 1.71 is about -0.14, so a dot of 0 lies above it and the actor is reported.
    // The cosine of 0.855 is about 0.66, and the same dot fails.
    EXPECT_EQ(ListActors(CallThiscall(kCone, hash, {0, Bits(4.0f), Bits(6.0f), Bits(2.0f), Bits(1.0f), 0, 0, Bits(5.0f),
                                                     Bits(5.0f), Bits(wide), 0})),
              std::vector<uint32_t>{a.address});
    EXPECT_EQ(CallThiscall(kCone, hash, {0, Bits(4.0f), Bits(6.0f), Bits(2.0f), Bits(1.0f), 0, 0, Bits(5.0f), Bits(5.0f),
                                         Bits(narrow), 0}),
              0u);
    EXPECT_TRUE(sqrt_args.empty());  // s = 0, below the threshold: no scaling
}

TEST_F(GridQueryTest, TheConeReportsOnlyADotAboveTheCosine) {
    hash = NewHash();
    // D = (1, 0, 0), scaled by 0.97 / 1: dot = 0.97f against V = (1, 0, 0).
    const Actor a = NewActor(5.0f, 6.0f, 2.0f);
    CallThiscall(kAdd, hash, {a.address});
    // The float is widened because the dot is formed and compared at higher precision. Its exact
    // value is needed, as the next step tests equality with it.
    const double dot = double(0.97f);
    // Equality must not report the actor, and the nearest double below the dot must. The two
    // cosines differ by one step, so a comparison that admits equality or rounds either side would
    // be noticed.
    for (const double cosine : {dot, std::nextafter(dot, 0.0)}) {
        SCOPED_TRACE(cosine);
        Fake(0x13440, [cosine](GuestContext* c) {
            guest::FpuPush(c, cosine);
            c->esp += 4;
        });
        UseMemStack(0x400);
        const uint32_t head = CallThiscall(kCone, hash, {0, Bits(4.0f), Bits(6.0f), Bits(2.0f), Bits(1.0f), 0, 0, Bits(5.0f),
                                                         Bits(5.0f), Bits(30.0f), 0});
        EXPECT_EQ(ListActors(head), cosine < dot ? std::vector<uint32_t>{a.address} : std::vector<uint32_t>{});
    }
}

// D and its scale are held at x87 precision: the description stores neither. With the
// actor at (0.1, 6.3) and L at (4, 6) the difference 0.1 - 4 is not an f32, and the dot
// that the unrounded D gives decides the pick on both sides of it.
TEST_F(GridQueryTest, TheConeKeepsDAndItsScaleUnrounded) {
    hash = NewHash();
    const Actor a = NewActor(0.1f, 6.3f, 2.0f);
    CallThiscall(kAdd, hash, {a.address});
    const float v[2] = {0.8f, 0.6f};
    // The float coordinates are widened before the subtraction, so the differences keep bits that
    // a float would drop. Rounding them here would make the model agree with a routine that stores
    // its differences as floats.
    double d[2] = {double(0.1f) - 4.0, double(6.3f) - 6.0};
    const double s = d[0] * d[0] + d[1] * d[1];
    const double scale = double(kOneValue) / std::sqrt(double(float(s)));
    for (double& x : d) x *= scale;
    const double dot = d[1] * v[1] + d[0] * v[0];
    // The neighbour of the dot towards -1 must let the actor through, and the dot itself must not.
    // Only a dot equal to the model's to the last bit passes both rounds.
    for (const double cosine : {std::nextafter(dot, -1.0), dot}) {
        SCOPED_TRACE(cosine);
        Fake(0x13440, [cosine](GuestContext* c) {
            guest::FpuPush(c, cosine);
            c->esp += 4;
        });
        UseMemStack(0x400);
        const uint32_t head = CallThiscall(kCone, hash, {0, Bits(4.0f), Bits(6.0f), Bits(2.0f), Bits(v[0]), Bits(v[1]), 0,
                                                         Bits(5.0f), Bits(5.0f), Bits(30.0f), 0});
        EXPECT_EQ(ListActors(head), cosine < dot ? std::vector<uint32_t>{a.address} : std::vector<uint32_t>{});
    }
}

// The point query hands each candidate to its primitive with a local record, and on contact copies
// that record to the memory stack. The test runs the query three times: for the picked actors, for
// the copied contents and for the check of the record's actor.
TEST_F(GridQueryTest, PointQueryCopiesTheFilledRecordAndChecksItsActor) {
    Populate(60, 3);
    // Slot 22: contact when the owner's location lies within the box; the record filled.
    std::vector<uint32_t> tested;
    // Captured by reference in the fake below. It is 0 for the first two queries, which matches no
    // owner, and is set before the third to make one record name the wrong actor.
    uint32_t wrong_actor = 0;
    // Nine arguments: the record, the owner, three words of location, three of extent and a final
    // word of 0. The routine reads a return of 0 as contact and takes 1 as none, the reverse of
    // what a true or false result would suggest.
    WriteGuestU32(primitive_vtable + 88, FakeAt(Stdcall(9, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      const uint32_t owner = a[1];
                      tested.push_back(owner);
                      EXPECT_EQ(c->ecx, ReadGuestU32(owner + 1100));  // the owner's own primitive
                      EXPECT_EQ(a[8], 0u);
                      for (uint32_t i = 0; i < 3; ++i) {
                          const float c = ReadGuest<float>(owner + 620 + 4 * i), l = FloatOf(a[2 + i]), e = FloatOf(a[5 + i]);
                          if (!(l - e <= c && c <= l + e)) return 1u;
                      }
                      WriteGuestU32(a[0] + 4, owner == wrong_actor ? owner + 4 : owner);
                      // A mark that depends on the owner, put in a field the query does not set
                      // itself. Finding it in the pushed record shows that the whole record was
                      // copied and not only its actor.
                      WriteGuestU32(a[0] + 20, 0x1A2B0000 + owner % 0x10000);
                      // The routine prepares these two words before the call. They are checked
                      // only on contact, since the fake has returned by then for other owners.
                      EXPECT_EQ(ReadGuestU32(a[0] + 36), 0x3F800000u);
                      EXPECT_EQ(ReadGuestU32(a[0] + 40), 0xFFFFFFFFu);
                      return 0u;
                  })));
    UseMemStack(0x4000);
    const float l[3] = {1.0f, -2.0f, 3.0f}, e[3] = {14.0f, 9.0f, 20.0f};
    const auto got = ListActors(CallThiscall(kPoint, hash, {0, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(e[0]), Bits(e[1]), Bits(e[2]), 0}));
    std::set<uint32_t> want;
    for (const Actor& a : actors) {
        bool in = true;
        for (int i = 0; i < 3; ++i) in &= l[i] - e[i] <= Coord(a, i) && Coord(a, i) <= l[i] + e[i];
        if (in) want.insert(a.address);
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(AsSet(got), want);
    // Has to come before the next query, which tests the same actors again under a new tag and
    // adds them to this list a second time.
    EXPECT_EQ(AsSet(tested).size(), tested.size());  // each actor tested once
    for (uint32_t r = CallThiscall(kPoint, hash, {0, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(e[0]), Bits(e[1]), Bits(e[2]), 0});
         r != 0; r = ReadGuestU32(r))
        EXPECT_EQ(ReadGuestU32(r + 20), 0x1A2B0000 + ReadGuestU32(r + 4) % 0x10000);
    EXPECT_TRUE(asserts.empty());
    // Must be an actor with contact, because the check of the record's actor is reached only for
    // those. Exactly one report is expected, for the one record whose word at +4 is off by 4.
    wrong_actor = *want.begin();
    CallThiscall(kPoint, hash, {0, Bits(l[0]), Bits(l[1]), Bits(l[2]), Bits(e[0]), Bits(e[1]), Bits(e[2]), 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23f900, 0x23f890, 389}));
}

// The encroachment query places the mover at a given location, looks for other actors in the cells
// of its box there, and asks the mover's own primitive about each. Afterwards the old placement
// has to be back, whatever was found.
TEST_F(GridQueryTest, EncroachmentSkipsTheActorAndMarkedOnesAndPutsItBack) {
    Populate(80, 9);
    const Actor& mover = actors[0];
    const Actor& marked = actors[1];
    // Bit 7 of this byte is bit 23 of the word at +392. The query leaves such actors out, so the
    // model skips this one as well as the mover, which is itself in the hash and would otherwise
    // meet itself.
    WriteGuestU8(marked.address + 394, 0x80);
    // Six words are kept: the location and the three that follow it, which receive the other three
    // placement arguments. The fake below sees the new values while the query runs, and the
    // comparison after it sees the old ones.
    const std::vector<uint32_t> placement_before = ReadWords(mover.address + 620, 6);
    const float l[3] = {2.0f, 3.0f, -1.0f};
    // Slot 22 on the mover's primitive: contact when the other's location lies within 12 of
    // the mover's (test) location and the extent is (radius, radius, height).
    std::vector<uint32_t> tested;
    WriteGuestU32(primitive_vtable + 88, FakeAt(Stdcall(9, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      EXPECT_EQ(a[1], mover.address);
                      EXPECT_EQ(c->ecx, mover.primitive);  // A's primitive, whoever O is
                      // The extent is O's (radius, radius, height); the word is 0.
                      const auto o = std::find_if(actors.begin(), actors.end(), [&](const Actor& x) {
                          // The primitive is not told which actor is being examined, only its
                          // location. The fake finds that actor again by an exact match of the
                          // three location words, which works because the random locations differ.
                          return ReadWords(x.address + 620, 3) == std::vector<uint32_t>{a[2], a[3], a[4]};
                      });
                      EXPECT_NE(o, actors.end());
                      if (o != actors.end()) {
                          EXPECT_EQ(std::vector<uint32_t>(a.begin() + 5, a.end()),
                                    (std::vector<uint32_t>{ReadGuestU32(o->address + 988), ReadGuestU32(o->address + 988),
                                                           ReadGuestU32(o->address + 992), 0}));
                      }
                      EXPECT_EQ(ReadGuestU32(mover.address + 620), Bits(l[0]));
                      EXPECT_EQ(ReadGuestU32(mover.address + 636), 0x00AB0002u);
                      const uint32_t other = ReadGuestU32(a[0] + 4);
                      // Contacts write into the same local record, so it has to be cleared before
                      // the next test. A value left over from the previous contact would appear
                      // here.
                      EXPECT_EQ(other, 0u);  // the local record arrives cleared
                      double d2 = 0;
                      for (uint32_t i = 0; i < 3; ++i) d2 += std::pow(FloatOf(a[2 + i]) - l[i], 2);
                      tested.push_back(a[2]);
                      WriteGuestU32(a[0] + 32, 0x77777777);  // a primitive the query replaces with 0
                      return d2 < 144.0 ? 0u : 1u;
                  })));
    for (const Actor& a : actors) {
        // The radii run from 0.5 to 6.5 and the heights start at 100.25, so the two ranges never
        // meet. An extent with radius and height exchanged cannot pass as right.
        WriteFloat(a.address + 988, 0.5f + float(a.address % 7));
        WriteFloat(a.address + 992, 100.25f + float(a.address % 3));  // never a radius
    }
    UseMemStack(0x4000);
    const uint32_t head = CallThiscall(kEncroach, hash, {0, mover.address, Bits(l[0]), Bits(l[1]), Bits(l[2]), 0x00AB0001,
                                                         0x00AB0002, 0x00AB0003, 0});
    const auto got = ListActors(head);
    EXPECT_EQ(ReadWords(mover.address + 620, 6), placement_before);
    std::set<uint32_t> want;
    for (const Actor& a : actors) {
        if (a.address == mover.address || a.address == marked.address) continue;
        double d2 = 0;
        for (int i = 0; i < 3; ++i) d2 += std::pow(Coord(a, i) - l[i], 2);
        // Only actors that share a cell with the mover's box at L are looked at.
        bool shares = true;
        // Unlike the radius query, the model needs the cells here: an actor within 12 units may
        // still share no cell with the mover's box and is then never examined. Two boxes share a
        // cell when their index ranges overlap on all three axes.
        for (int i = 0; i < 3; ++i)
            shares &= Index(Coord(a, i) - a.half[i]) <= Index(l[i] + mover.half[i]) &&
                      Index(l[i] - mover.half[i]) <= Index(Coord(a, i) + a.half[i]);
        if (shares && d2 < 144.0) want.insert(a.address);
    }
    EXPECT_EQ(AsSet(got), want);
    EXPECT_EQ(got.size(), want.size());
    for (uint32_t r = head; r != 0; r = ReadGuestU32(r)) EXPECT_EQ(ReadGuestU32(r + 32), 0u);
    // No hits: the head stays 0 and nothing is pushed.
    const uint32_t top = ReadGuestU32(kMemStack);
    // At x = 900 the mover's box lies far from every other actor, so the primitive is not asked at
    // all, the head stays 0 and the stack's top must not move.
    EXPECT_EQ(CallThiscall(kEncroach, hash, {0, mover.address, Bits(900.0f), 0, 0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(ReadGuestU32(kMemStack), top);
    // No actor: the assertion, no list.
    EXPECT_EQ(CallThiscall(kEncroach, hash, {0, 0, 0, 0, 0, 0, 0, 0, 0}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23fa30, 0x23f890, 588}));
    // The entry two bytes before behaves as the routine.
    EXPECT_EQ(AsSet(ListActors(CallThiscall(0x67e8e, hash, {0, mover.address, Bits(l[0]), Bits(l[1]), Bits(l[2]),
                                                             0x00AB0001, 0x00AB0002, 0x00AB0003, 0}))),
              want);
}


// Enters a secondary entry of a guarded routine by hand: the guard frame built (its
// handler record linked, `locals` bytes, then ebx, esi, edi saved) over the arguments.
struct HandFrame {
    // The caller's ebp and the head of the exception chain before the frame was built. Both must
    // be back once the routine has left, and ExpectFrameLeft compares against them.
    uint32_t ebp, head;
};

class LineQueryTest : public GridQueryTest {
protected:
    // The layout from ebp downwards: the exception record at -0xc (previous head, handler, a state
    // of 0), the saved esp at -0x10, the locals, then ebx, esi and edi with edi lowest. For 0xcc
    // bytes of locals esp ends at ebp - 0xe4. The routine's epilogue restores from these exact
    // places, so a wrong size would corrupt the registers.
    HandFrame BuildFrame(std::initializer_list<uint32_t> args, uint32_t handler, uint32_t locals) {
        PrepareCall(args);
        const uint32_t saved_ebp = ctx.ebp;
        const uint32_t head = ReadGuestU32(kpcr);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, saved_ebp);
        ctx.ebp = ctx.esp;
        WriteWords(ctx.ebp - 0xc, {head, handler, 0});
        WriteGuestU32(kpcr, ctx.ebp - 0xc);
        ctx.esp = ctx.ebp - 0xc - locals - 12;
        WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
        return {saved_ebp, head};
    }
    // Checks the epilogue as a whole: arguments popped, the saved registers restored and the
    // exception record unlinked. A frame left linked would make a later throw walk into dead
    // stack.
    void ExpectFrameLeft(const HandFrame& f) {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, f.ebp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), f.head);
    }

    // Line tests of slots 23 and 24: contact for every actor in `contact`, the record's
    // location words filled with the actor; calls recorded.
    struct LineCall {
        int slot;
        uint32_t owner;
        std::vector<uint32_t> args;
    };
    // Puts recording fakes in slots 23 and 24 of the shared primitive table, so it covers actors
    // made before or after the call. A return of 5 means no contact, which shows that any value
    // but 0 has to count as a miss. On contact the fake must write the actor at +4, since
    // ListActors reads it there.
    void InstallLineTests() {
        for (int slot : {23, 24})
            WriteGuestU32(primitive_vtable + 4 * slot, FakeAt(Stdcall(12, [this, slot](GuestContext*, const std::vector<uint32_t>& a) {
                              line_calls.push_back({slot, a[1], a});
                              EXPECT_EQ(ReadGuestU32(a[0] + 36), 0u);
                              EXPECT_EQ(ReadGuestU32(a[0] + 40), 0xFFFFFFFFu);
                              if (!contact.count(a[1])) return 5u;
                              WriteGuestU32(a[0] + 4, a[1]);
                              WriteGuestU32(a[0] + 8, 0x10C0000 + a[1] % 0x10000);
                              return 0u;
                          })));
    }
    // A stack of the caller's own. Its top is off by 1, so the first record is aligned up before
    // it is placed. Handing it to the line query lets a test tell pushes to this stack from pushes
    // to the global one.
    uint32_t MakeStack(uint32_t room) {
        const uint32_t stack = AllocData(16), area = AllocData(room + 8);
        WriteGuestU32(stack, area + 1);
        WriteGuestU32(stack + 4, area + room);
        return stack;
    }
    // The end of the line comes before its start in the argument list, which is easy to reverse in
    // a new test. The last three words are options of which the routine reads the low byte only.
    uint32_t Line(uint32_t stack, const float end[3], const float start[3], const float extent[3], uint32_t flags,
                  uint32_t o6, uint32_t o7, uint32_t o8) {
        return CallThiscall(kLine, hash, {stack, Bits(end[0]), Bits(end[1]), Bits(end[2]), Bits(start[0]), Bits(start[1]),
                                          Bits(start[2]), Bits(extent[0]), Bits(extent[1]), Bits(extent[2]), flags, o6, o7, o8});
    }

    // The cells the query walks and which of them it culls, by the formula: P from the
    // cell's centre, both vectors scaled to unit length above the threshold, the centre's
    // squared distance from the line against (|extent| + margin)^2.
    struct CellModel {
        std::set<uint32_t> walked_keys;
        uint32_t culled = 0;
    };
    // Repeats the culling on the host with the same roundings, so the culled count can be compared
    // exactly and not just roughly. Where a value becomes a float here matters, because a cell
    // close to the limit would otherwise change sides.
    CellModel ModelCells(const float end[3], const float start[3], const float extent[3]) {
        CellModel m;
        int32_t lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
            lo[i] = Index(float(double(std::min(start[i], end[i])) - extent[i]));
            hi[i] = Index(float(double(std::max(start[i], end[i])) + extent[i]));
        }
        const double e = std::sqrt(double(float(double(extent[1]) * extent[1] + double(extent[2]) * extent[2] +
                                                double(extent[0]) * extent[0])));
        // For an extent of 0.5 on each axis the length is 0.866, and with the margin of 3.3 the
        // limit is 4.166 squared, about 17.36.
        const float limit = float((e + kMarginValue) * (e + kMarginValue));
        for (int32_t x = lo[0]; x <= hi[0]; ++x)
            for (int32_t y = lo[1]; y <= hi[1]; ++y)
                for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                    const int32_t idx[3] = {x, y, z};
                    float d[3], p[3];
                    for (int i = 0; i < 3; ++i) {
                        d[i] = float(double(end[i]) - start[i]);
                        p[i] = float(double(idx[i]) * kCellSizeValue - kOffsetValue - start[i]);
                    }
                    auto sum = [](const float v[3]) { return double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]; };
                    const double sp = sum(p), sd = sum(d);
                    // The length has to be taken before the vector is scaled, as the distance
                    // formula below needs the true distance from the line's start to the cell.
                    const float len = float(std::sqrt(double(float(sp))));
                    // Short vectors stay as they are, which avoids a division by nearly zero. When
                    // start and end coincide the direction stays zero, the dot is 0, and the test
                    // turns into 0.97 x length squared, the distance from the point.
                    if (sp >= kThresholdValue) {
                        const double k = kOneValue / std::sqrt(double(float(sp)));
                        for (float& v : p) v = float(v * k);
                    }
                    if (sd >= kThresholdValue) {
                        const double k = kOneValue / std::sqrt(double(float(sd)));
                        for (float& v : d) v = float(v * k);
                    }
                    const double c = double(d[2]) * p[2] + double(d[1]) * p[1] + double(d[0]) * p[0];
                    // One less the squared cosine, times the squared length, is the squared
                    // distance from the line. With both vectors 0.97 long, a cell straight ahead
                    // still gives about 0.085 x length squared. A NaN on either side makes the
                    // comparison false, so the cell is walked and not culled.
                    if ((kOneValue - c * c) * len * len > limit) ++m.culled;
                    else m.walked_keys.insert(Key(x, y, z));
                }
        return m;
    }
    // Actors with a link in one of the walked cells.
    std::set<uint32_t> ActorsIn(const std::set<uint32_t>& keys) {
        std::set<uint32_t> out;
        for (const Actor& a : actors) {
            const float c[3] = {Coord(a, 0), Coord(a, 1), Coord(a, 2)};
            for (uint32_t k : BoxKeys(c[0], c[1], c[2], a.half))
                if (keys.count(k)) out.insert(a.address);
        }
        return out;
    }
    std::set<uint32_t> contact;
    std::vector<LineCall> line_calls;
};

// Twelve random lines, each with a different third of the actors in contact. The counter must rise
// by the model's culled cells, the primitives asked must be exactly the actors in the walked
// cells, and each of them once.
TEST_F(LineQueryTest, CellsCulledAndActorsTestedMatchTheModelInReverseOrder) {
    Populate(120, 31);
    InstallLineTests();
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> pos(-28.0f, 28.0f), ext(0.0f, 3.0f);
    size_t total_tested = 0, total_culled = 0;
    for (int q = 0; q < 12; ++q) {
        const float end[3] = {pos(rng), pos(rng), pos(rng)}, start[3] = {pos(rng), pos(rng), pos(rng)},
                    extent[3] = {ext(rng), ext(rng), ext(rng)};
        contact.clear();
        for (size_t i = q % 3; i < actors.size(); i += 3) contact.insert(actors[i].address);
        line_calls.clear();
        const uint32_t culled = ReadGuestU32(kStatCulled);
        const uint32_t stack = MakeStack(0x2000);
        const uint32_t global_top = ReadGuestU32(kMemStack);
        const uint32_t head = Line(stack, end, start, extent, 0xA5, 0, 0, 0);
        const CellModel m = ModelCells(end, start, extent);
        EXPECT_EQ(ReadGuestU32(kStatCulled) - culled, m.culled);
        std::vector<uint32_t> tested, hits;
        for (const LineCall& c : line_calls) {
            EXPECT_EQ(c.slot, 23);
            tested.push_back(c.owner);
            if (contact.count(c.owner)) hits.push_back(c.owner);
        }
        EXPECT_EQ(AsSet(tested), ActorsIn(m.walked_keys));
        EXPECT_EQ(AsSet(tested).size(), tested.size());
        total_tested += tested.size();
        total_culled += m.culled;
        // Each new record goes to the head of the list, so the latest contact comes first. The
        // calls were recorded in the order of testing and are turned round for the comparison.
        std::reverse(hits.begin(), hits.end());
        EXPECT_EQ(ListActors(head), hits);
        for (uint32_t r = head; r != 0; r = ReadGuestU32(r)) EXPECT_EQ(ReadGuestU32(r + 8), 0x10C0000 + ReadGuestU32(r + 4) % 0x10000);
        EXPECT_EQ(ReadGuestU32(kMemStack), global_top);  // the caller's stack only
        if (!line_calls.empty()) {
            const auto& a = line_calls[0].args;
            EXPECT_EQ(std::vector<uint32_t>(a.begin() + 2, a.end()),
                      (std::vector<uint32_t>{Bits(end[0]), Bits(end[1]), Bits(end[2]), Bits(start[0]), Bits(start[1]),
                                             Bits(start[2]), Bits(extent[0]), Bits(extent[1]), Bits(extent[2]), 0xA5}));
        }
    }
    // Guards against a test that passes because nothing happened: lines that met no actor, or
    // culled no cell, would satisfy the comparisons above without proving them.
    EXPECT_GT(total_tested, 20u);
    EXPECT_GT(total_culled, 50u);
}

TEST_F(LineQueryTest, StartAtTheEndExaminesTheCellsAroundIt) {
    Populate(120, 44);
    InstallLineTests();
    const float point[3] = {3.0f, -4.0f, 6.0f}, extent[3] = {2.0f, 1.0f, 2.5f};
    const uint32_t culled = ReadGuestU32(kStatCulled);
    // Start and end are the same point, so the line has no direction and the walk covers the box
    // of the extent around it. The flags 0x1FF do not fit in a byte, which lets the last check see
    // what is passed on.
    Line(MakeStack(0x2000), point, point, extent, 0x1FF, 0, 0, 0);
    const CellModel m = ModelCells(point, point, extent);
    EXPECT_EQ(ReadGuestU32(kStatCulled) - culled, m.culled);
    std::set<uint32_t> tested;
    for (const LineCall& c : line_calls) tested.insert(c.owner);
    EXPECT_EQ(tested, ActorsIn(m.walked_keys));
    ASSERT_FALSE(line_calls.empty());
    EXPECT_EQ(line_calls[0].args[11], 0xFFu);  // the flags' low byte, zero-extended
}

TEST_F(LineQueryTest, OptionsChooseTheActorsAndTheSlot) {
    hash = NewHash();
    InstallLineTests();
    // All at one place; each with its own flags. Bit 7 of the byte +394 is bit 23 of +392:
    // option 7 leaves out exactly the actors that option 6 asks for.
    const Actor plain = NewActor(1, 1, 1), marked = NewActor(1, 1, 1), bit11 = NewActor(1, 1, 1),
                skipped = NewActor(1, 1, 1), no_primitive = NewActor(1, 1, 1);
    // Insertion comes before the flags on purpose: an actor with bit 0 of +392 set is not entered
    // at all, so skipped would have no link and the query's own check would go untested.
    for (const Actor& a : {plain, marked, bit11, skipped, no_primitive}) CallThiscall(kAdd, hash, {a.address});
    WriteGuestU8(marked.address + 394, 0x80);
    WriteGuestU32(bit11.address + 448, 0x800);
    WriteGuestU32(skipped.address + 392, 0x1);
    WriteGuestU32(no_primitive.address + 1100, 0);
    // Option 6 limits the test to marked actors, and option 8 widens that to actors with bit 11 of
    // +448 set. Option 7 leaves marked actors out and moves the call to slot 24. In the last row
    // all three are on, and only the actor with bit 11 gets through.
    struct Row {
        uint32_t o6, o7, o8;
        int slot;
        std::set<uint32_t> tested;
    };
    const Row rows[] = {
        {0, 0, 0, 23, {plain.address, marked.address, bit11.address}},
        {0x100, 0, 0x100, 23, {plain.address, marked.address, bit11.address}},  // low bytes only
        {0, 0x200, 0, 23, {plain.address, marked.address, bit11.address}},
        {1, 0, 0, 23, {marked.address}},
        {1, 0, 2, 23, {marked.address, bit11.address}},
        {0, 3, 0, 24, {plain.address, bit11.address}},
        {4, 5, 6, 24, {bit11.address}},
    };
    const float from[3] = {-3, 1, 1}, to[3] = {5, 1, 1}, extent[3] = {0.5f, 0.5f, 0.5f};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.o6 << " " << r.o7 << " " << r.o8);
        line_calls.clear();
        const uint32_t tag_before = ReadGuestU32(kQueryTag);
        // A value no query has used. Finding it unchanged shows that an actor without a primitive
        // is passed over before the stamp is written.
        WriteGuestU32(no_primitive.address + 596, 0x0BAD0000);
        const uint32_t stack = MakeStack(0x400), top = ReadGuestU32(stack);
        EXPECT_EQ(Line(stack, to, from, extent, 0, r.o6, r.o7, r.o8), 0u);  // no contact: 0, nothing pushed
        EXPECT_EQ(ReadGuestU32(stack), top);
        std::set<uint32_t> tested;
        for (const LineCall& c : line_calls) {
            EXPECT_EQ(c.slot, r.slot);
            tested.insert(c.owner);
        }
        EXPECT_EQ(tested, r.tested);
        EXPECT_EQ(ReadGuestU32(kQueryTag), tag_before + 1);
        EXPECT_EQ(ReadGuestU32(no_primitive.address + 596), 0x0BAD0000u);  // skipped, stamp kept
    }
    // A push past the end of the caller's stack takes a chunk of 52 from it.
    contact = {plain.address, marked.address};
    // With 50 bytes the first record would end at 52, so it already needs a chunk. The new chunk
    // has room for both records, which is why one request is expected for two hits.
    const uint32_t stack = MakeStack(50);
    const uint32_t head = Line(stack, to, from, extent, 0, 0, 0, 0);
    EXPECT_EQ(ListActors(head).size(), 2u);
    ASSERT_EQ(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0], std::make_pair(stack, 52u));
}

// Starts the line query in the middle, at the point where an actor has passed the filters and its
// record is about to be built. Registers and locals are set by hand to what the walk would have
// left, with one record already in the list.
TEST_F(LineQueryTest, TheRecordBuildEntryGoesOnWithTheLinkAndItsActor) {
    hash = NewHash();
    InstallLineTests();
    const Actor a = NewActor(1, 1, 1), b = NewActor(1, 1, 1);
    CallThiscall(kAdd, hash, {a.address});
    CallThiscall(kAdd, hash, {b.address});
    contact = {a.address, b.address};
    const uint32_t stack = MakeStack(0x400);
    const float p[3] = {1, 1, 1}, extent[3] = {0.25f, 0.25f, 0.25f};
    const HandFrame f = BuildFrame({stack, Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(p[0]), Bits(p[1]), Bits(p[2]),
                                    Bits(extent[0]), Bits(extent[1]), Bits(extent[2]), 0x33, 0, 0, 0},
                                   0x19d000, 0xcc);
    // One cell, its link list at a's link; the walk has reached it with b already found.
    const int32_t c = Index(1.0f);
    const uint32_t link_a = [&] {
        for (uint32_t l = ReadGuestU32(Bucket(hash, c, c, c)); l != 0; l = ReadGuestU32(l + 4))
            if (ReadGuestU32(l) == a.address) return l;
        return 0u;
    }();
    ASSERT_NE(link_a, 0u);
    // The list begins with a record for b, so the entry has to link its new record in front of it
    // and not start a list of its own.
    const uint32_t earlier = AllocData(44);
    WriteWords(earlier, {0, b.address});  // the list's first record, with b
    WriteWords(ctx.ebp - 0x64, {uint32_t(c), uint32_t(c), uint32_t(c)});  // low indices
    WriteWords(ctx.ebp - 0x70, {uint32_t(c), uint32_t(c), uint32_t(c)});  // high indices
    WriteWords(ctx.ebp - 0x7c, {uint32_t(c)});
    WriteWords(ctx.ebp - 0x78, {uint32_t(c)});
    WriteWords(ctx.ebp - 0x74, {uint32_t(c)});
    WriteWords(ctx.ebp - 0x84, {earlier});
    WriteWords(ctx.ebp - 0x88, {Key(c, c, c)});
    WriteWords(ctx.ebp - 0x8c, {hash});
    // The entry takes the current link from esi and the actor from edi. The link is needed after
    // the record is built as well, because the walk goes on with the next one in the same bucket.
    ctx.esi = link_a;
    ctx.edi = a.address;
    ctx.ebx = kSentinelEbx;
    LookupGuestFunction(0x68621)(&ctx);
    ExpectFrameLeft(f);
    // a first (tested from the entry), then whatever follows its link in the bucket.
    ASSERT_FALSE(line_calls.empty());
    EXPECT_EQ(line_calls[0].owner, a.address);
    EXPECT_EQ(line_calls[0].args[11], 0x33u);
    const auto got = ListActors(ctx.eax);
    ASSERT_GE(got.size(), 2u);
    // New records go in front, so the list ends with a and then b, and a is the last but one even
    // if further actors were found after it.
    EXPECT_EQ(got[got.size() - 2], a.address);
    // The list ends in the earlier record.
    uint32_t last = ctx.eax;
    while (ReadGuestU32(last) != earlier) last = ReadGuestU32(last);
    EXPECT_EQ(ReadGuestU32(a.address + 596), ReadGuestU32(kQueryTag));
}

// Enters the exception handlers of the guarded routines directly. The first of each pair throws
// the caught object on, and the second reports the routine's name and rethrows. The line query has
// four such scopes, which the other routines listed below do not share.
TEST_F(LineQueryTest, TheFunclets) {
    struct Scope {
        uint32_t rethrow, unwind, name;
        int32_t caught, thrown;
    };
    const Scope scopes[] = {{0x687bc, 0x687d9, 0x23fadc, -0xd8, -0xd4},
                            {0x687ff, 0x6881c, 0x23faa8, -0xd0, -0xcc},
                            {0x68823, 0x6883d, 0x23fa7c, -0x14, -0xc4},
                            {0x6886b, 0x68888, 0x23fa3c, -0xc0, -0xbc}};
    const uint32_t ebp = kStackTop - 0x200;
    for (const Scope& s : scopes) {
        SCOPED_TRACE(testing::Message() << std::hex << s.rethrow);
        // Each scope's slot gets its own value, taken from its address. A handler that read
        // another scope's slot would therefore throw a word that fails the comparison.
        for (const Scope& o : scopes) WriteGuestU32(ebp + o.caught, 0x7E470000 + o.rethrow);
        GuestThrowReachedHost t = EnterUntilThrow(s.rethrow, ebp, ebp - 0x100);
        EXPECT_EQ(t.object, ebp + s.thrown);
        EXPECT_EQ(ReadGuestU32(ebp + s.thrown), 0x7E470000 + s.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, s.unwind);
        history.clear();
        // The second entry throws with a null object, the C++ runtime's form for passing on the
        // exception being handled. The four scopes report different names but end in one common
        // tail, hence the same two return addresses each time.
        t = EnterUntilThrow(s.unwind, ebp, ebp - 0x100);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, 0x688a3u);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].return_address, 0x68897u);
        // The third argument is compared with itself, so this line pins down the first two
        // arguments and their number only.
        EXPECT_EQ(history[0].args, (std::vector<uint32_t>{0x229994, s.name, history[0].args[2]}));
    }
    // The other guarded routines' pairs.
    const std::pair<uint32_t, uint32_t> pairs[] = {{0x67394, 0x23f7fc}, {0x68a95, 0x23fb14}, {0x68b50, 0x23fb88},
                                                   {0x68db4, 0x23fbc8}, {0x68e5b, 0x23fc1c}, {0x67628, 0x23f8c0},
                                                   {0x6786e, 0x23f920}, {0x67afa, 0x23f968}, {0x67e2f, 0x23f9a4},
                                                   {0x6819e, 0x23f9e0}, {0x6a397, 0x23fe78}, {0x6a5e2, 0x23ff78},
                                                   {0x6a6af, 0x23ffa4}, {0x6cd98, 0x2402f4}};
    for (const auto& [rethrow, name] : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << rethrow);
        // These routines keep the caught object at ebp - 0x18 and throw a copy from ebp - 0x14.
        // The second handler begins 0x14 bytes after the first, and its throw returns 0x1b further
        // on: 0x67394 leads to 0x673a8 and then 0x673c3.
        WriteGuestU32(ebp - 0x18, 0x7E470000 + rethrow);
        GuestThrowReachedHost t = EnterUntilThrow(rethrow, ebp, ebp - 0x100);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(t.return_address, rethrow + 0x14);
        history.clear();
        t = EnterUntilThrow(rethrow + 0x14, ebp, ebp - 0x100);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[1], name);
        EXPECT_EQ(t.return_address, rethrow + 0x14 + 0x1b);
    }
}

// Enters the removal just before its walk over the cells, with the hash in esi and the actor in
// edi. The rest of the routine has to finish as in an ordinary call: links gone, hook called once,
// frame taken down.
TEST_F(LineQueryTest, TheRemovalEntryRunsFromTheRangeCall) {
    hash = NewHash();
    const Actor a = NewActor(2, 3, 4);
    CallThiscall(kAdd, hash, {a.address});
    // The insertion has already called the hook once, and that call must not be counted with the
    // removal's.
    hook_calls.clear();
    const HandFrame f = BuildFrame({a.address}, 0x19cfa0, 0x28);
    ctx.esi = hash;
    ctx.edi = a.address;
    // A useless value in ecx shows that the code from this entry on takes the hash from esi and
    // does not expect it in ecx.
    ctx.ecx = 0x0BADBAD0;
    LookupGuestFunction(0x672fb)(&ctx);
    ExpectFrameLeft(f);
    EXPECT_TRUE(LinkKeys(hash, a.address).empty());
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0], std::make_pair(hash, a.address));
    EXPECT_TRUE(warnings.empty());
    // The fragment that restores ebp and returns from the line query's arguments.
    PrepareCall({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    // The fragment expects the saved ebp on top of the stack with the return address and 14
    // arguments above it. It must restore the one and drop the others, which brings esp back to
    // the top.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEB0000EB);
    LookupGuestFunction(0x68867)(&ctx);
    EXPECT_EQ(ctx.ebp, 0xEB0000EBu);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// Covers both ends of the record's life: the size and tag asked of the allocator, destruction with
// and without freeing, and an allocation that returns 0. In the last case the constructor must not
// run, since it would write through a null pointer.
TEST_F(GridHashTest, TheRecordTakesItsSizeAndTagAndAnEmptyAllocationBuildsNothing) {
    WriteGuestU32(kPermReady, 0);
    const uint32_t hash = CallCdecl(kAlloc);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 65556u);
    EXPECT_EQ(allocator_calls[0].tag, 0x23fc40u);
    EXPECT_EQ(allocator_calls[0].result, hash);
    EXPECT_EQ(ReadGuestU32(hash), 0x23fb54u);
    // Bit 0 of the flags clear: destructed, not freed.
    EXPECT_EQ(CallThiscall(kDelete, hash, {0xFFFFFFFE}), hash);
    EXPECT_EQ(ReadGuestU32(hash), 0x23f73cu);
    for (const auto& c : allocator_calls) EXPECT_FALSE(c.slot == 2 && c.block == hash);

    // An allocator that gives nothing: 0, and no construction (the tables stay unbuilt).
    WriteGuestU32(kPermReady, 0);
    const int calls = rand_calls;
    // The global holds the allocator's address, the allocator's first word is its table, and the
    // table's first word is slot 0. Writing there replaces allocation alone and leaves the other
    // slots working.
    WriteGuestU32(ReadGuestU32(ReadGuestU32(0x2961a0)),
                  FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_EQ(CallCdecl(kAlloc), 0u);
    EXPECT_EQ(rand_calls, calls);
    EXPECT_EQ(ReadGuestU32(kPermReady), 0u);
}

TEST_F(GridHashTest, ALinkBlockAllocationOf0StopsBeforeTheLinksAreWritten) {
    const uint32_t hash = NewHash();
    const Actor a = NewActor(1.0f, 2.0f, 3.0f);
    WriteGuestU32(ReadGuestU32(ReadGuestU32(0x2961a0)),
                  FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    // The call ends the process, so it runs in the child that the death test starts and the
    // message is matched there. Nothing the guest routine writes reaches the parent.
    EXPECT_DEATH(CallThiscall(kAdd, hash, {a.address}), "link block allocation returned 0");
}

// Removal unlinks by bucket, not by cell: in every bucket it walks it takes out all of the actor's
// links and also links whose actor word is 0. The test builds a bucket that holds one of each
// kind, three links in all.
TEST_F(GridHashTest, RemovalUnlinksTheActorsAndDeadLinksOfAWalkedBucketWhateverTheirCell) {
    const uint32_t hash = NewHash();
    const int32_t x = 480, y = 470, z = 490;
    // Has to follow the construction that fills the tables and come before the insertions, since
    // links already entered would stay in the bucket computed with the old entry.
    WriteGuestU32(kPermX + 4 * (x + 1), ReadGuestU32(kPermX + 4 * x));  // cells x and x + 1 share a bucket
    const uint32_t bucket = Bucket(hash, x, y, z);
    ASSERT_EQ(Bucket(hash, x + 1, y, z), bucket);
    const Actor a = NewActor(Centre(x), Centre(y), Centre(z), 1.0f / kScaleValue, 0.5f, 0.5f);  // x - 1 .. x + 1
    const Actor b = NewActor(Centre(x), Centre(y), Centre(z));
    CallThiscall(kAdd, hash, {a.address});
    CallThiscall(kAdd, hash, {b.address});
    ASSERT_EQ(LinkKeys(hash, a.address), (std::multiset<uint32_t>{Key(x - 1, y, z), Key(x, y, z), Key(x + 1, y, z)}));
    // b's link dies; a's box shrinks to cell x alone, its location unchanged.
    uint32_t dead = 0;
    for (uint32_t l = ReadGuestU32(bucket); l != 0; l = ReadGuestU32(l + 4))
        if (ReadGuestU32(l) == b.address) dead = l;
    ASSERT_NE(dead, 0u);
    // A link with no actor is dead. It stays in its bucket until a removal walks past, so nothing
    // is freed at this point.
    WriteGuestU32(dead, 0);
    // With a half size of 0.5 the box covers cell x alone, and that is the one cell removal walks.
    // As the location is unchanged and links are found, no warning is due.
    WriteFloat(a.primitive + 4, 0.5f);
    const uint32_t live = ReadGuestU32(kStatLive), free_head = ReadGuestU32(hash + 65540);
    CallThiscall(kRemove, hash, {a.address});
    EXPECT_TRUE(warnings.empty());
    // Walking cell x unlinks a's link of cell x + 1 from the shared bucket, and the dead
    // link; a's link of cell x - 1 lies in a bucket the removal does not walk.
    EXPECT_EQ(LinkKeys(hash, a.address), (std::multiset<uint32_t>{Key(x - 1, y, z)}));
    EXPECT_EQ(ReadGuestU32(bucket), 0u);
    EXPECT_EQ(ReadGuestU32(kStatLive), live - 3);
    uint32_t freed = 0, l = ReadGuestU32(hash + 65540);
    // Freed links go to the front of the free list, so those ahead of the old head are exactly the
    // ones this removal gave back: two of a and the dead one.
    for (; l != free_head; l = ReadGuestU32(l + 4)) ++freed;
    EXPECT_EQ(freed, 3u);
}

TEST_F(GridQueryTest, TheConeScalesDFromTheThresholdOnAndZeroesTheDirectionsZ) {
    hash = NewHash();
    // D = (2^-7, 0, 0): s = 2^-14. Unscaled, dot = 2^-7 lies below the cosine 0.5; scaled by
    // 0.97 / sqrt(s), dot = 0.97 lies above it.
    const Actor a = NewActor(4.0078125f, 6.0f, 2.0f);
    CallThiscall(kAdd, hash, {a.address});
    const double s = std::ldexp(1.0, -14);
    // The cosine of this angle is about 0.5, chosen between the two possible dots of 0.0078 and
    // 0.97, so the result tells directly whether the scaling took place.
    const float angle = float(std::acos(0.5) / kAngleFactorValue);
    struct Row {
        double threshold;
        float direction_z;
        bool scaled;
    };
    // A threshold equal to s must still scale, and the next double above it must not. In the last
    // two rows z is NaN or infinity, and multiplied by the zero difference either would turn the
    // dot into NaN, which fails the comparison, so the actor is found only if z is cleared first.
    const Row rows[] = {{s, 0.0f, true},
                        {std::nextafter(s, 1.0), 0.0f, false},
                        {s, std::numeric_limits<float>::quiet_NaN(), true},  // z set to 0 before the dot
                        {s, std::numeric_limits<float>::infinity(), true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.threshold << " " << r.direction_z);
        WriteDouble(kThreshold, r.threshold);
        sqrt_args.clear();
        UseMemStack(0x400);
        const uint32_t head = CallThiscall(kCone, hash, {0, Bits(4.0f), Bits(6.0f), Bits(2.0f), Bits(1.0f), 0,
                                                         Bits(r.direction_z), Bits(5.0f), Bits(5.0f), Bits(angle), 0});
        EXPECT_EQ(ListActors(head), r.scaled ? std::vector<uint32_t>{a.address} : std::vector<uint32_t>{});
        // The list of square roots confirms the branch on its own account: one call with s when
        // scaled, and none otherwise. As s is a power of two, the float holds it exactly.
        EXPECT_EQ(sqrt_args, r.scaled ? std::vector<float>{float(s)} : std::vector<float>{});
    }
}

TEST_F(LineQueryTest, AnUnorderedDistanceCullsNoCellAndDIsScaledFromTheThresholdOn) {
    Populate(120, 52);
    InstallLineTests();
    const float start[3] = {-20.0f, -18.0f, -15.0f}, end[3] = {22.0f, 19.0f, 16.0f}, extent[3] = {1.0f, 0.5f, 1.5f};
    ASSERT_GT(ModelCells(end, start, extent).culled, 100u);  // with the margin, most of the box is culled
    // The margin enters the limit of the distance test, so the limit becomes NaN and every
    // comparison with it is false. Culling asks for greater than, so no cell may be culled and the
    // entire box has to be walked.
    WriteFloat(kCellMargin, std::numeric_limits<float>::quiet_NaN());
    const uint32_t culled = ReadGuestU32(kStatCulled);
    Line(MakeStack(0x4000), end, start, extent, 0, 0, 0, 0);
    EXPECT_EQ(ReadGuestU32(kStatCulled), culled);
    std::set<uint32_t> every_cell;
    for (int32_t x = Index(start[0] - extent[0]); x <= Index(end[0] + extent[0]); ++x)
        for (int32_t y = Index(start[1] - extent[1]); y <= Index(end[1] + extent[1]); ++y)
            for (int32_t z = Index(start[2] - extent[2]); z <= Index(end[2] + extent[2]); ++z) every_cell.insert(Key(x, y, z));
    std::set<uint32_t> tested;
    for (const LineCall& c : line_calls) tested.insert(c.owner);
    EXPECT_EQ(tested, ActorsIn(every_cell));

    // D = end - start = (2^-7, 0, 0): squared length 2^-14, scaled (one more square root
    // of it per cell) when the threshold is 2^-14, not when it lies just above.
    const float from[3] = {1.0f, 1.0f, 1.0f}, to[3] = {1.0078125f, 1.0f, 1.0f}, small[3] = {0.25f, 0.25f, 0.25f};
    const double s = std::ldexp(1.0, -14);
    for (const double threshold : {s, std::nextafter(s, 1.0)}) {
        WriteDouble(kThreshold, threshold);
        sqrt_args.clear();
        Line(MakeStack(0x400), to, from, small, 0, 0, 0, 0);
        // Looks for the squared length of D among the arguments, because the routine takes other
        // square roots as well, of the extent and of the vectors to the cells. Only the scaling of
        // D asks for the root of this value.
        EXPECT_EQ(std::count(sqrt_args.begin(), sqrt_args.end(), float(s)) > 0, threshold == s) << threshold;
    }
}

// A bucket can hold links of several cells, and the queries tell them apart by key alone. One
// actor shares the bucket but not the key and must be passed over; another lies in a different
// cell with an equal key and must be examined. The stamp at +596 shows which of the two happened.
TEST_F(LineQueryTest, EveryQueryPassesOverOtherCellsOfItsBucketButNotACellWithItsKey) {
    hash = NewHash();
    const int32_t x = 480, y = 470, z = 490;
    // Cell (x + 40, y, z) is put in the bucket of (x, y, z) with another key; cell
    // (x + 256, y - 1, z) has the key of (x, y, z) and is put in its bucket too.
    WriteGuestU32(kPermX + 4 * (x + 40), ReadGuestU32(kPermX + 4 * x));
    // The two y entries cancel: combined with the entry for y - 1 and the one for z, this leaves
    // the entries of x, y and z, which is the bucket of the first cell.
    WriteGuestU32(kPermX + 4 * (x + 256),
                  ReadGuestU32(kPermX + 4 * x) ^ ReadGuestU32(kPermY + 4 * y) ^ ReadGuestU32(kPermY + 4 * (y - 1)));
    ASSERT_EQ(Bucket(hash, x + 40, y, z), Bucket(hash, x, y, z));
    ASSERT_EQ(Bucket(hash, x + 256, y - 1, z), Bucket(hash, x, y, z));
    ASSERT_EQ(Key(x + 256, y - 1, z), Key(x, y, z));
    const float h[3] = {Centre(x), Centre(y), Centre(z)};
    const Actor here = NewActor(h[0], h[1], h[2]), other_cell = NewActor(Centre(x + 40), h[1], h[2]),
                same_key = NewActor(Centre(x + 256), Centre(y - 1), h[2]), mover = NewActor(h[0], h[1], h[2]);
    // The mover is left out of the hash. It is there for the encroachment query, which places it
    // itself and needs only its primitive and box.
    for (const Actor& a : {here, other_cell, same_key}) CallThiscall(kAdd, hash, {a.address});
    InstallLineTests();
    // The primitives report no contact, as the contact set is empty for the line tests too. Being
    // examined is what counts here, and the stamp records that without a hit.
    WriteGuestU32(primitive_vtable + 88, FakeAt(Stdcall(9, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; })));
    const uint32_t one = Bits(1.0f);
    const float small[3] = {0.25f, 0.25f, 0.25f};
    const std::pair<const char*, std::function<uint32_t()>> queries[] = {
        {"point", [&] { return CallThiscall(kPoint, hash, {0, Bits(h[0]), Bits(h[1]), Bits(h[2]), one, one, one, 0}); }},
        {"radius", [&] { return CallThiscall(kRadius, hash, {0, Bits(h[0]), Bits(h[1]), Bits(h[2]), one, 0}); }},
        {"cylinder", [&] { return CallThiscall(kCylinder, hash, {0, Bits(h[0]), Bits(h[1]), Bits(h[2]), one, one, 0}); }},
        {"cone", [&] { return CallThiscall(kCone, hash, {0, Bits(h[0]), Bits(h[1]), Bits(h[2]), one, 0, 0, one, one,
                                                          Bits(170.0f), 0}); }},
        {"encroach", [&] { return CallThiscall(kEncroach, hash, {0, mover.address, Bits(h[0]), Bits(h[1]), Bits(h[2]), 0, 0,
                                                                  0, 0}); }},
        {"line", [&] { return Line(MakeStack(0x400), h, h, small, 0, 0, 0, 0); }},
    };
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        // All stamps are reset before each query, since the previous one has left its tag on the
        // actors it examined.
        for (const Actor& a : {here, other_cell, same_key}) WriteGuestU32(a.address + 596, 0x5EED0000);
        UseMemStack(0x400);
        const uint32_t head = query();
        const uint32_t tag = ReadGuestU32(kQueryTag);
        EXPECT_EQ(ReadGuestU32(here.address + 596), tag);
        EXPECT_EQ(ReadGuestU32(same_key.address + 596), tag);  // examined: its link passes the key filter
        EXPECT_EQ(ReadGuestU32(other_cell.address + 596), 0x5EED0000u);
        if (std::string_view(name) == "radius" || std::string_view(name) == "cylinder" || std::string_view(name) == "cone") {
            // These three compare locations themselves. The actor with the equal key is about
            // 1,067 units away in x, so it is examined and then rejected. In the cone, the actor
            // at the query point has a dot of 0, which lies above the cosine of 2.9 radians.
            EXPECT_EQ(ListActors(head), std::vector<uint32_t>{here.address});
        }
    }
}

}  // namespace TW_TEST_FILE_ID
