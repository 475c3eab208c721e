// The particle emitter actor1976's own file against the real array storage, growth and
// checked removals, the real compact index over a byte-stream archive, and recording fakes
// of the actor's virtuals, the object system and the class routines; floating-point steps
// against the descriptions' formulas evaluated here.
#include <cmath>
#include <cstring>
#include <random>

#include "engine_objects/actor_class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Routines under test.
constexpr uint32_t kEmpty96 = 0xbcf20, kRemove44 = 0xbd010, kEmpty32 = 0xbd090, kReleaseBuffers = 0xbd0b0,
                   kBindByMark = 0xbd2c0, kLayout = 0xbd3a0, kResize = 0xbd870, kReleaseOwned = 0xbf0e0,
                   kSetEndPoint = 0xbf460;
constexpr uint32_t kSubobjectConstruct = 0xbf180, kAssign56 = 0xbf1a0, kAssignElem2 = 0xbf1c0, kDelete56 = 0xbf220,
                   kDestroy56 = 0xbf240, kDestroyElem44 = 0xbf2a0, kDestroyElem32 = 0xbf350,
                   kConstruct72I = 0xbfa90, kDataSize72I = 0xbfad0, kSerialize72I = 0xbfae0,
                   kSerialize44 = 0xbfbb0, kElement44 = 0xbfcb0, kNew44 = 0xbfd20, kAssign72I = 0xbfd60,
                   kAssignElem44 = 0xbfd90, kDelete72I = 0xbfe30, kDestroy72I = 0xbfe50, kSerialize72M = 0xbfef0,
                   kSerialize32 = 0xbffa0, kElement32 = 0xc00c0, kNew32 = 0xc0140, kDelete72M = 0xc0180,
                   kDestroy72M = 0xc01a0, kSetup = 0xc0200;
constexpr uint32_t kInternalConstruct = 0xc1e80, kRegister = 0xc1e90;
// Callees faked here.
constexpr uint32_t kFlag392Update = 0x69330, kNameFindOrAdd = 0x33280, kObjectAllocate = 0x3e480,
                   kConditionalDestroy = 0x36cb0, kObject44Destroy = 0x946c0, kObject60Destroy = 0x94730,
                   kObject44Serialize = 0xe59a0, kActorReleaseOwned = 0x741c0, kActorConstruct = 0x59190,
                   kRecordConstruct = 0x18980;

// The image's constants: distinctive values, full mantissas.
constexpr float kZeroReference = 0.0123456791f;  // 0x22a038
constexpr float kUnit = 0.987654328f;            // 0x22f1d4
constexpr uint32_t kErrorDevice = 0xE4404194;    // the word at 0x296194
// The kind table at 0xbd854: no kind takes the row of its own number.
constexpr uint32_t kRowFour = 0xbd3f8, kRowTwo = 0xbd417, kRowStrand = 0xbd42a, kRowQuads = 0xbd45d,
                   kRowOne = 0xbd485, kRowKeep = 0xbd497;
// Indexed by kind, 0 to 6. Kind 3 goes to kRowFour, for instance, and kinds 2 and 6 share
// kRowStrand.
constexpr uint32_t kKindRows[7] = {kRowKeep, kRowQuads, kRowStrand, kRowFour, kRowOne, kRowTwo, kRowStrand};

// Actor fields.
constexpr uint32_t kName = 32, kFlags392 = 392, kLevel = 508, kKind = 1080, kMaxCount = 1084, kEmitterFlags = 1088,
                   kLifetime = 1452, kEndPoints = 1612, kCoarseCount = 1660, kFineCount = 1688, kSheets = 1692,
                   kWarmUpFactor = 1704, kWarmUpRate = 1708, kSpawnShape = 1712, kQuads = 1752,
                   kAttachmentIndex = 1760, kVerticesPer = 1800, kIndicesPer = 1804, kPrimitivesPer = 1808,
                   kSheetsInUse = 1812, kTotalWeight = 1816, kOptions = 1820, kStateFlags = 1836,
                   kReleased = 1840, kPool = 1844, kFine = 1856, kCoarse = 1868, kBound = 1880, kComp72I = 1892,
                   kComp56D = 1896, kVertexStore = 1900, kIndexStore = 1904, kCursor = 1908, kLive = 1912,
                   kAccumulator = 1916, kChangeFlags = 1948, kLastKind = 1952, kLastSheets = 1956,
                   kLastFine = 1960, kLastCoarse = 1964, kLastMax = 1968;
// Virtual slot n is the word at 4 * n from these addresses.
constexpr uint32_t kActorVtable = 0x23db48, kVtable56D = 0x24e728, kVtable72I = 0x24e7d8, kVtable72M = 0x24e888;
constexpr uint32_t kGlobal72I = 0x448c48, kGlobal56D = 0x448c4c, kGlobal72M = 0x448c5c, kGlobal1976 = 0x448bb0;
// The bits of 1.0f.
constexpr uint32_t kOne = 0x3F800000;

uint32_t Bits32(float f) { return Bits(f); }
// Reads a guest float and widens it to double, so the tests' formulas are not rounded early.
double F(uint32_t a) { return Float(ReadGuestU32(a)); }

// One recorded call. The tag is a routine's address, a slot number for the actor's virtuals or a
// vtable address for a companion's deleting destructor. Whole logs are compared with ==, so tag,
// this and arguments must all match in order.
struct Call {
    uint32_t what, self;
    std::vector<uint32_t> args;
    bool operator==(const Call&) const = default;
};
// Lets a failed comparison print calls in hex, in the form the addresses are written here. The
// stream stays in hex afterwards.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << std::hex << "{" << c.what << " this " << c.self << ":";
    for (uint32_t a : c.args) os << " " << a;
    return os << "}";
}

// The fakes append to one log, which therefore shows the order of calls across callees as well as
// their arguments. SetUp first writes the constants, tables and texts at the image's addresses,
// then installs the fakes, and last builds the level and an actor that points to it. Tests put
// their arrays on the fake heap, whose calls are seen in allocator_calls.
struct ParticlesTest : ActorClassFixture {
    void SetUp() override {
        ActorClassFixture::SetUp();
        WriteFloat(0x22a038, kZeroReference);
        WriteFloat(0x22f1d4, kUnit);
        WriteWords(0x296194, {kErrorDevice});
        // The jump table is written as data, so a kind selects its row by reading guest memory.
        for (uint32_t k = 0; k < 7; ++k) WriteWords(0xbd854 + 4 * k, {kKindRows[k]});
        WriteWords(0xbd854 + 28, {0xbd3f8});  // a kind of 7 reads past the table's end: never
        for (uint32_t g : {kGlobal72I, kGlobal56D, kGlobal72M, kGlobal1976}) WriteWords(g, {0});
        WriteText(0x24ea2e, "Actor1976");
        WriteText(0x230498, "GamePackage");
        WriteText(0x229914, "System");
        WriteText(0x2295b8, "operator new");
        WriteText(0x229bf0, "ClassRecord");
        WriteText(0x24e534, "actor1976.cpp");
        WriteText(0x2298e0, "dynarray.h");
        // These three expressions are told apart by address when the removal test checks which
        // bound was asserted.
        WriteText(0x2298d4, "Index>=0");
        WriteText(0x2298c4, "Index<=ArrayNum");
        WriteText(0x2298ac, "Index+Count<=ArrayNum");
        WriteText(0x229994, "%s");
        for (uint32_t t : {0x24ea00u, 0x24e9d8u, 0x24e9a4u, 0x24e974u}) WriteWideText(t, u"companion");
        // A different text at each address, built from the address in decimal, so a history entry
        // shows which guarded routine it came from.
        for (uint32_t t : {0x24e83cu, 0x24e870u, 0x24e8e8u, 0x24e934u, 0x24e948u, 0x24e658u, 0x24e700u})
            WriteText(t, "routine" + std::to_string(t));
        // The actor's virtuals, each recording (slot, this, arguments) and the guard frame it runs in.
        for (auto [slot, args] : std::vector<std::pair<uint32_t, int>>{{17, 0}, {50, 1}, {51, 0}, {52, 0}, {54, 1},
                                                                       {60, 1}})
            WriteWords(kActorVtable + 4 * slot, {Recording(slot, args)});
        // The companions' deleting destructors (slot 3).
        for (uint32_t vt : {kVtable56D, kVtable72I, kVtable72M}) WriteWords(vt + 12, {Recording(vt, 1)});
        FakeMany({
            {kFlag392Update, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({kFlag392Update, c->ecx, {}});
                 // Writes one byte, so the marker bytes that NewActor puts after the flag must
                 // survive.
                 WriteBytes(c->ecx + kFlags392, &flag392, 1);
                 return 0u;
             })},
            {kNameFindOrAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kNameFindOrAdd, 0, {a[0], a[1]}});
                 // The object in ecx is the caller's local that receives the name. Its address is
                 // kept, and it is also the return value.
                 name_locals.push_back(c->ecx);
                 // The index follows from the text's address: 0x24ea2e gives 0x4A24EA2E, so a test
                 // can compute the name it expects.
                 WriteGuestU32(c->ecx, 0x4A000000 + a[0]);  // the name index of the text
                 return c->ecx;
             })},
            {kObjectAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({kObjectAllocate, 0, a});
                 // Refused attempts count too, so entry k of refuse decides the k-th call; calls
                 // past its end succeed.
                 const size_t k = allocations++;
                 if (k < refuse.size() && refuse[k]) return 0u;
                 const uint32_t o = AllocData(80);
                 // New memory is filled with 0xC0C00000 plus the offset, so a field that the
                 // constructor leaves alone can be recognised.
                 for (uint32_t i = 0; i < 80; i += 4) WriteGuestU32(o + i, 0xC0C00000 + i);
                 return o;
             })},
            {kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The object's first word is recorded as it is now, which shows whether the
                 // destructor put its own vtable back before this call.
                 log.push_back({kConditionalDestroy, c->ecx, {ReadGuestU32(c->ecx)}});
                 return 1u;
             })},
            {kObject44Destroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({kObject44Destroy, c->ecx, {}});
                 return 0u;
             })},
            {kObject60Destroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({kObject60Destroy, c->ecx, {}});
                 return 0u;
             })},
            {kActorReleaseOwned, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Records the third word of the pool's array header at the time of the call, so
                 // the log shows whether the pool was handled before or after this step.
                 log.push_back({kActorReleaseOwned, c->ecx, {ReadGuestU32(c->ecx + kPool + 8)}});
                 return 0u;
             })},
            {kActorConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({kActorConstruct, c->ecx, {}});
                 return c->ecx;
             })},
            {kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> seen = a;
                 // The word at kpcr is fs:[0], the newest exception registration: the previous
                 // link at +0, the handler at +4 and the try level at +8.
                 const uint32_t reg = ReadGuestU32(kpcr);
                 // Handler and try level follow the thirteen arguments, as entries 13 and 14 of
                 // the recorded call.
                 seen.push_back(ReadGuestU32(reg + 4));
                 seen.push_back(ReadGuestU32(reg + 8));
                 log.push_back({kRecordConstruct, c->ecx, seen});
                 return c->ecx;
             })},
            // The Object44 part: its word +40 through the archive's transfer.
            {kObject44Serialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kObject44Serialize, c->ecx, {a[0]}});
                 // Moves the word for real, so a companion's stream begins with it in both
                 // directions.
                 Move(a[0], c->ecx + 40, 4);
                 return a[0];
             })},
        });
        level = AllocData(64);
        render_holder = AllocData(128);
        WriteWords(level + 56, {render_holder});
        // Comes after the level, whose address NewActor stores in the actor.
        actor = NewActor();
    }

    // ---- fakes ----
    // A code address recording (what, this, arguments, then the guard frame's handler and try
    // level at fs:[0]).
    uint32_t Recording(uint32_t what, int args) {
        // Returns the address of a new fake that takes its arguments off the stack like stdcall
        // and leaves this in ecx, so it can be put straight into a vtable slot.
        return FakeAt(Stdcall(args, [this, what](GuestContext* c, const std::vector<uint32_t>& a) {
            log.push_back({what, c->ecx, a});
            const uint32_t reg = ReadGuestU32(kpcr);
            frames.push_back({ReadGuestU32(reg + 4), ReadGuestU32(reg + 8)});
            // Slot 54 has one argument; its values are also kept alone, in call order.
            if (what == 54) warm_steps.push_back(a[0]);
            return 0u;
        }));
    }
    // The archive's transfer of `length` bytes at `address`, as its slot 1 does.
    void Move(uint32_t archive, uint32_t address, uint32_t length) {
        // A nonzero word at +16 means the archive is loading; otherwise the bytes are appended to
        // the stream.
        if (ReadGuestU32(archive + 16)) {
            for (uint32_t i = 0; i < length; ++i) {
                // Past the end a load yields zeros, but the position still moves on, so comparing
                // it with the stream's size exposes a read that goes too far.
                uint8_t b = archive_read_position < archive_bytes.size() ? archive_bytes[archive_read_position] : 0;
                ++archive_read_position;
                WriteGuestU8(address + i, b);
            }
        } else {
            for (uint32_t i = 0; i < length; ++i) archive_bytes.push_back(ReadGuestU8(address + i));
        }
    }
    // The logged calls of one callee, in order, for tests that don't care what ran between them.
    std::vector<Call> Calls(uint32_t what) const {
        std::vector<Call> out;
        for (const Call& c : log)
            if (c.what == what) out.push_back(c);
        return out;
    }
    std::vector<uint32_t> Order() const {
        std::vector<uint32_t> out;
        for (const Call& c : log) out.push_back(c.what);
        return out;
    }

    // ---- data ----
    uint32_t NewActor() {
        // Large enough for the highest field used here, the word at 1968.
        const uint32_t a = AllocData(2048);
        WriteWords(a, {kActorVtable});
        WriteWords(a + kLevel, {level});
        // Bytes beside the byte fields: a byte read as a word shows.
        for (uint32_t f : {kFlags392, kKind, kSpawnShape, kOptions, kLastKind})
            WriteBytes(a + f + 1, "\xEE\xEE\xEE", 3);
        return a;
    }
    // A block of the fake heap (so the array routines may reallocate and free it).
    uint32_t Block(uint32_t bytes) {
        // The allocator is an object whose address is the word at 0x2961a0. Slot 0 of its vtable
        // allocates, slot 1 reallocates and slot 2 frees.
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {bytes, 0x2295b8});
    }
    // An array at `at` of `count` elements of `size` bytes (max `max`), word w of element i
    // holding base + 0x100 i + w.
    void FillArray(uint32_t at, uint32_t size, uint32_t count, uint32_t max, uint32_t base) {
        // Room for at least one element, so an array with a max of 0 still gets a block.
        const uint32_t data = Block(std::max(max, 1u) * size);
        // Elements past the count are filled too, so one that is moved or copied by mistake is
        // recognisable. A 2-byte element has no whole word and is left unfilled. With base 0x2000,
        // word 10 of element 3 is 0x230A.
        for (uint32_t i = 0; i < max; ++i)
            for (uint32_t w = 0; w < size / 4; ++w) WriteGuestU32(data + i * size + 4 * w, base + 0x100 * i + w);
        WriteWords(at, {data, count, max});
    }
    uint32_t Word(uint32_t array, uint32_t size, uint32_t i, uint32_t w = 0) {
        // Goes through the array's present data pointer, so it stays right after a reallocation.
        return ReadGuestU32(ReadGuestU32(array) + i * size + 4 * w);
    }
    std::vector<uint32_t> Header(uint32_t at) { return ReadWords(at + 4, 2); }  // count, max
    // Garbage under the stack, where the routines' locals go.
    void Garble() {
        // Each word gets 0xA5A50000 plus the low half of its address, so a routine that reads a
        // local before setting it meets an odd value instead of a zero. The top 32 bytes of the
        // stack are left alone.
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop - 0x20; a += 4) WriteGuestU32(a, 0xA5A50000 + (a & 0xFFFF));
    }
    // Everything removed (the storage shrunk with the last removal), the storage freed, the
    // record zeroed.
    void ExpectArrayDestroyed(uint32_t array) {
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
        // Two calls must exist before the code below indexes the second from last, or the
        // subtraction would wrap.
        ASSERT_GE(allocator_calls.size(), 2u);
        // Destruction ends in two allocator calls: a reallocation to 0 bytes, then the release of
        // the block which that reallocation returned.
        const auto& shrink = allocator_calls[allocator_calls.size() - 2];
        EXPECT_EQ(shrink.slot, 1);
        EXPECT_EQ(shrink.size, 0u);
        EXPECT_EQ(allocator_calls.back().slot, 2);
        EXPECT_EQ(allocator_calls.back().block, shrink.result);
    }
    std::vector<uint32_t> ReallocSizes() const {
        std::vector<uint32_t> out;
        for (const auto& c : allocator_calls)
            if (c.slot == 1) out.push_back(c.size);
        return out;
    }
    // A level of actors (0 entries stay 0) with name indices (+32) and marks (+512).
    void SetLevelActors(const std::vector<std::pair<uint32_t, uint32_t>>& name_and_mark) {
        // The extra word keeps the allocation nonzero for an empty list.
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(name_and_mark.size()) + 4);
        for (uint32_t j = 0; j < name_and_mark.size(); ++j) {
            // The slot keeps its place in the list and in the count, so a search has to step over
            // a null entry.
            if (name_and_mark[j].first == 0) continue;
            const uint32_t a = AllocData(600);
            WriteWords(a + kName, {name_and_mark[j].first});
            WriteWords(a + 512, {name_and_mark[j].second});
            WriteWords(list + 4 * j, {a});
        }
        // An array header inside the level: data, count and max.
        WriteWords(level + 40, {list, static_cast<uint32_t>(name_and_mark.size()), 0});
    }
    uint32_t LevelActor(uint32_t j) { return ReadGuestU32(ReadGuestU32(level + 40) + 4 * j); }
    // End points (name, offset, weight) of the actor.
    void SetEndPoints(uint32_t a, const std::vector<uint32_t>& names, const std::vector<float>& weights = {}) {
        const uint32_t n = static_cast<uint32_t>(names.size());
        // An entry takes 20 bytes: the name at 0, three offset words at 4 to 12 and the weight at
        // 16.
        const uint32_t data = Block(std::max(n, 1u) * 20);
        for (uint32_t i = 0; i < n; ++i) {
            WriteWords(data + 20 * i, {names[i], 0x0FF50000 + i, 0x0FF51000 + i, 0x0FF52000 + i});
            // Weights not given run 1.5, 2.5, 3.5 and so on, so they differ from entry to entry.
            WriteFloat(data + 20 * i + 16, i < weights.size() ? weights[i] : 1.5f + i);
        }
        WriteWords(a + kEndPoints, {data, n, n});
    }

    std::vector<Call> log;
    // Handler and try level for each call of a Recording fake, in the order of those calls.
    std::vector<std::pair<uint32_t, uint32_t>> frames;
    std::vector<uint32_t> name_locals, warm_steps;
    std::vector<bool> refuse;
    size_t allocations = 0;
    // The byte the flag update stores: every bit but bit 0 set.
    uint8_t flag392 = 0xFE;
    uint32_t actor = 0, level = 0, render_holder = 0;
};

// ---- array routines ----

TEST_F(ParticlesTest, EmptyingRoutinesKeepTheSlackAsRoomForItsElements) {
    for (auto [entry, size] : {std::pair{kEmpty96, 96u}, std::pair{kEmpty32, 32u}}) {
        const uint32_t array = AllocData(12);
        FillArray(array, size, 5, 7, 0x1000);
        // Filling the array used the allocator as well; clearing here leaves just the routine's
        // own calls.
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(entry, array, {3}), ReadGuestU32(array));
        // The argument is the slack: the count drops to 0 and the max becomes 3, so 96-byte
        // elements reallocate to 288 bytes. A slack of 0 gives the storage back with a
        // reallocation to 0.
        EXPECT_EQ(Header(array), (std::vector<uint32_t>{0, 3}));
        EXPECT_EQ(ReallocSizes(), std::vector<uint32_t>{3 * size});
        CallThiscall(entry, array, {0});
        EXPECT_EQ(Header(array), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReallocSizes().back(), 0u);
    }
}

TEST_F(ParticlesTest, CheckedRemovalOf44ByteElementsAssertsEachBrokenBound) {
    const uint32_t array = AllocData(12);
    FillArray(array, 44, 5, 5, 0x2000);
    // Removes two elements from index 1: the count goes from 5 to 3, and old elements 3 and 4
    // become 1 and 2.
    CallThiscall(kRemove44, array, {1, 2});
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(array + 4), 3u);
    EXPECT_EQ(Word(array, 44, 1, 10), 0x2000u + 0x300 + 10);  // element 3 moved down whole
    // The assertion does not return.
    Fake(kAssertFail, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
        // Throwing a host exception leaves the routine at the failed check. If the fake returned,
        // the routine would go on to the later checks and the removal itself.
        throw GuestThrowReachedHost{0, 0, 0};
    });
    // Against 3 elements, each row passes the checks before its own: -1 fails the first, index 4
    // with nothing to remove fails the second, and 2 + 2 = 4 fails the third.
    const struct {
        uint32_t index, n, line, expression;
    } broken[] = {{0xFFFFFFFF, 1, 501, 0x2298d4}, {4, 0, 502, 0x2298c4}, {2, 2, 503, 0x2298ac}};
    for (const auto& b : broken) {
        asserts.clear();
        FillArray(array, 44, 3, 3, 0x3000);
        // The call is set up by hand, since the throw means the routine does not return in the
        // normal way.
        PrepareCall({b.index, b.n});
        ctx.ecx = array;
        EXPECT_THROW(LookupGuestFunction(kRemove44)(&ctx), GuestThrowReachedHost);
        ASSERT_EQ(asserts.size(), 1u) << b.line;
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{b.expression, 0x2298e0, b.line}));
        // The bounds are checked before anything changes, so the count is still 3.
        EXPECT_EQ(ReadGuestU32(array + 4), 3u);
    }
}

// ---- companion classes ----

TEST_F(ParticlesTest, CompanionConstructorsLeaveEmptyArraysAndTheClassesSizes) {
    const uint32_t o56 = AllocData(80), o72 = AllocData(80);
    // Every word gets a pattern with its offset, so the checks below can tell a field set to zero
    // from one left alone.
    for (uint32_t i = 0; i < 80; i += 4) WriteGuestU32(o56 + i, 0x5A5A0000 + i), WriteGuestU32(o72 + i, 0x5B5B0000 + i);
    EXPECT_EQ(CallThiscall(kSubobjectConstruct, o56), o56);
    EXPECT_EQ(ReadGuestU32(o56), kVtable56D);
    // +40 keeps its pattern, the array header at +44 to +52 is zeroed, and the word at +56, just
    // past the object, is untouched.
    EXPECT_EQ(ReadWords(o56 + 40, 5), (std::vector<uint32_t>{0x5A5A0028, 0, 0, 0, 0x5A5A0038}));
    EXPECT_EQ(CallThiscall(kConstruct72I, o72), o72);
    EXPECT_EQ(ReadGuestU32(o72), kVtable72I);
    // +40 is left alone, +44 is the element size 44, +48 is 0 and +52 is 4. At +56 the pattern
    // 0x5B5B0038 loses its low bits and keeps its high half. The array header at +60 is empty.
    EXPECT_EQ(ReadWords(o72 + 40, 8), (std::vector<uint32_t>{0x5B5B0028, 44, 0, 4, 0x5B5B0000, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(o72 + 72), 0x5B5B0048u);
    // The element count's bytes: 4 elements of 44 bytes.
    WriteWords(o72 + 64, {4, 0x7FFF});
    // The count at +64 times 44 gives 176; the max beside it, 0x7FFF, plays no part.
    EXPECT_EQ(CallThiscall(kDataSize72I, o72), 176u);
}

TEST_F(ParticlesTest, AssignmentCopiesTheArrayAndTheSizesButNotTheObjectFields) {
    // object56_d: the values, nothing else; itself: unchanged.
    const uint32_t a = AllocData(56), b = AllocData(56);
    WriteWords(a + 40, {0x0A400040});
    FillArray(a + 44, 4, 1, 2, 0x11110000);
    WriteWords(b + 40, {0x0B400040});
    const uint32_t values = Block(8);
    // Four 16-bit values, 0xC231 to 0xC234. The count set below is 3, so the last one lies outside
    // the array.
    for (uint32_t i = 0; i < 4; ++i) WriteBytes(values + 2 * i, "\x31\xC2\x32\xC2\x33\xC2\x34\xC2" + 2 * i, 2);
    WriteWords(b + 44, {values, 3, 4});
    allocator_calls.clear();
    EXPECT_EQ(CallThiscall(kAssign56, a, {a}), a);
    // Assigning an object to itself has to stop before the array is emptied, or its own elements
    // would be lost.
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Header(a + 44), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(CallThiscall(kAssign56, a, {b}), a);
    EXPECT_EQ(ReadGuestU32(a + 48), 3u);
    EXPECT_EQ(ReadGuestU32(a + 52), 3u);  // emptied to room for exactly the count
    const uint32_t copied = ReadGuestU32(a + 44);
    // Three 2-byte elements fill 6 bytes. The upper half of the second word lies outside the
    // array, so it is compared with itself.
    EXPECT_EQ(ReadWords(copied, 2), (std::vector<uint32_t>{0xC232C231, 0x0000C233 | (ReadGuestU32(copied + 4) & 0xFFFF0000)}));
    EXPECT_EQ(ReadGuestU32(a + 40), 0x0A400040u);

    // object72_i: the elements whole, then +44, +52, +48; +40 and +56 stay.
    const uint32_t c = AllocData(72), d = AllocData(72);
    WriteWords(c + 40, {0x0C400040, 0x0C440044, 0x0C480048, 0x0C4C004C, 0x0C500050});
    FillArray(c + 60, 44, 2, 2, 0x22220000);
    WriteWords(d + 40, {0x0D400040, 0x0D440044, 0x0D480048, 0x0D4C004C, 0x0D500050});
    FillArray(d + 60, 44, 3, 5, 0x33330000);
    allocator_calls.clear();
    EXPECT_EQ(CallThiscall(kAssign72I, c, {c}), c);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Header(c + 60), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(CallThiscall(kAssign72I, c, {d}), c);
    // Three words are taken from the source, while +40 and +56 keep the target's values.
    EXPECT_EQ(ReadWords(c + 40, 5), (std::vector<uint32_t>{0x0C400040, 0x0D440044, 0x0D480048, 0x0D4C004C, 0x0C500050}));
    // The new max is the count copied, 3, not the source's max of 5.
    EXPECT_EQ(Header(c + 60), (std::vector<uint32_t>{3, 3}));
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t w = 0; w < 11; ++w) EXPECT_EQ(Word(c + 60, 44, i, w), 0x33330000 + 0x100 * i + w) << i << " " << w;
}

TEST_F(ParticlesTest, DestructorsRestoreTheVtableDestroyTheArrayThenTheParent) {
    // One row per class: the destructor, the deleting destructor, the vtable expected back, the
    // array's offset and element size, and the parent's destructor.
    const struct {
        uint32_t destroy, remove, vtable, array, size, parent;
    } rows[] = {{kDestroy56, kDelete56, kVtable56D, 44, 2, kObject44Destroy},
                {kDestroy72I, kDelete72I, kVtable72I, 60, 44, kObject60Destroy},
                {kDestroy72M, kDelete72M, kVtable72M, 60, 32, kObject60Destroy}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.destroy));
        const uint32_t o = Block(80);
        // A wrong vtable word, so the logged value can be right only if the destructor wrote it.
        WriteWords(o, {0x0BADB0B0});
        FillArray(o + r.array, r.size, 3, 4, 0x44440000);
        log.clear();
        allocator_calls.clear();
        CallThiscall(r.destroy, o);
        // The object is handed to the conditional destroy while its own vtable is in place, and
        // the parent's destructor runs last.
        EXPECT_EQ(log, (std::vector<Call>{{kConditionalDestroy, o, {r.vtable}}, {r.parent, o, {}}}));
        ExpectArrayDestroyed(o + r.array);
        // The deleting destructor frees the object only for bit 0 of its flags.
        for (uint32_t flags : {0xFFFFFFFEu, 1u}) {
            allocator_calls.clear();
            log.clear();
            // The deleting destructor runs the whole destructor again, so it is given an empty
            // array with no storage to release.
            WriteWords(o + r.array, {0, 0, 0});
            EXPECT_EQ(CallThiscall(r.remove, o, {flags}), o);
            EXPECT_EQ(log.size(), 2u);
            // Freed means that the last allocator call releases the object's own block. The flag
            // value 1 is tried last because the object may not be used after it.
            const bool freed = !allocator_calls.empty() && allocator_calls.back().slot == 2 &&
                               allocator_calls.back().block == o;
            EXPECT_EQ(freed, flags == 1);
        }
    }
    // The filler before object56_d's deleting destructor runs into it.
    const uint32_t o = Block(80);
    WriteWords(o + 44, {0, 0, 0});
    log.clear();
    // Entered 5 bytes before 0xbf220, the call must behave just like the deleting destructor.
    EXPECT_EQ(CallThiscall(0xbf21b, o, {0}), o);
    EXPECT_EQ(log.front(), (Call{kConditionalDestroy, o, {kVtable56D}}));
    // The array destructors of the two element sizes.
    for (auto [entry, size] : {std::pair{kDestroyElem44, 44u}, std::pair{kDestroyElem32, 32u}}) {
        const uint32_t array = AllocData(12);
        FillArray(array, size, 2, 6, 0x55550000);
        allocator_calls.clear();
        CallThiscall(entry, array);
        ExpectArrayDestroyed(array);
        // The checked removal inside the destructor stays within bounds.
        EXPECT_TRUE(asserts.empty());
    }
}

// The archive stream of a companion: its Object44 word, then the version's words and the
// array as the serialisers lay them down.
TEST_F(ParticlesTest, ElementAndArraySerialisersRoundTripThroughTheCompactCount) {
    for (auto [array_entry, element_entry, size] :
         {std::tuple{kSerialize44, kElement44, 44u}, std::tuple{kSerialize32, kElement32, 32u}}) {
        SCOPED_TRACE(size);
        // One element saved is its words in order.
        const uint32_t out = MakeArchive(false, true);
        archive_bytes.clear();
        // The element has 11 words for both sizes, so a 32-byte save that wrote more than 8 of
        // them would make the stream too long.
        const uint32_t element = AllocData(44);
        for (uint32_t w = 0; w < 11; ++w) WriteWords(element + 4 * w, {0xE1E00000 + w});
        EXPECT_EQ(CallCdecl(element_entry, {out, element}), out);
        ASSERT_EQ(archive_bytes.size(), size);
        for (uint32_t w = 0; w < size / 4; ++w) {
            uint32_t v;
            std::memcpy(&v, archive_bytes.data() + 4 * w, 4);
            EXPECT_EQ(v, 0xE1E00000 + w);
        }
        // An empty array is only its count.
        archive_bytes.clear();
        archive_counts.clear();
        const uint32_t empty = AllocData(12);
        // No data and a count of 0, but a max of 5, so the two byte counts reported for the array
        // differ.
        WriteWords(empty, {0, 0, 5});
        EXPECT_EQ(CallCdecl(array_entry, {out, empty}), out);
        EXPECT_EQ(archive_bytes, std::vector<uint8_t>{0});
        // The count and the max are reported in bytes, for 44-byte elements 0 and 220.
        EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5 * size}}));
        // 70 elements (a count of two bytes) saved, then loaded over an array of garbage.
        archive_bytes.clear();
        archive_counts.clear();
        const uint32_t saved = AllocData(12);
        FillArray(saved, size, 70, 71, 0x66000000);
        CallCdecl(array_entry, {out, saved});
        // For 44-byte elements this is 3080 bytes in use and 3124 reserved.
        EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{70 * size, 71 * size}}));
        ASSERT_EQ(archive_bytes.size(), 2 + 70 * size);
        EXPECT_EQ(archive_bytes[0], 0x46);  // 70: continuation and the low six bits
        // The second byte holds the bits above the low six: 1 * 64 + 6 = 70. The first byte is
        // 0x40 + 6, which happens to equal 70 itself.
        EXPECT_EQ(archive_bytes[1], 0x01);
        const uint32_t in = MakeArchive(true, false);
        archive_read_position = 0;
        const uint32_t loaded = AllocData(12);
        // Nine old elements must be gone after loading, with neither the count nor the contents
        // added to.
        FillArray(loaded, size, 9, 9, 0x77000000);
        // The count is read into a local, so the stack is garbled first to show up bytes that the
        // load fails to set.
        Garble();
        allocator_calls.clear();
        EXPECT_EQ(CallCdecl(array_entry, {in, loaded}), in);
        EXPECT_EQ(Header(loaded), (std::vector<uint32_t>{70, 70}));
        EXPECT_EQ(ReallocSizes(), std::vector<uint32_t>{70 * size});  // emptied to room for them
        for (uint32_t i = 0; i < 70; ++i)
            for (uint32_t w = 0; w < size / 4; ++w)
                ASSERT_EQ(Word(loaded, size, i, w), 0x66000000 + 0x100 * i + w) << i << " " << w;
    }
    // The append of one element: count + 1, growth by the rule, the address after it.
    for (auto [entry, size] : {std::pair{kNew44, 44u}, std::pair{kNew32, 32u}}) {
        const uint32_t array = AllocData(12);
        FillArray(array, size, 8, 8, 0);
        const uint32_t e = CallCdecl(entry, {0xDEAD, array});
        // The new count is 9 and the max grows to 9 + 9 * 3 / 8 + 32, which is 9 + 3 + 32 = 44
        // with the division rounded down.
        EXPECT_EQ(Header(array), (std::vector<uint32_t>{9, 9 + 27 / 8 + 32}));
        // The new element follows the old eight, so with 44-byte elements it starts 352 bytes into
        // the data.
        EXPECT_EQ(e, ReadGuestU32(array) + 8 * size);
    }
}

TEST_F(ParticlesTest, Object72SerialisersReadTheirWordsByVersion) {
    // The stream: +40, then (version 75 on) +44, +48, +52, then one element, then (object72_i
    // at 73 and 74) +48 again.
    auto stream = [](bool sizes, uint32_t element_bytes, bool late48) {
        std::vector<uint32_t> words = {0x51400040};
        if (sizes) words.insert(words.end(), {0x51440044, 0x51480048, 0x514C004C});
        std::vector<uint8_t> bytes;
        // Low byte first, the order in which the guest stores a word.
        for (uint32_t w : words)
            for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
        // The compact count, which takes a single byte for a value this small.
        bytes.push_back(1);  // one element
        for (uint32_t i = 0; i < element_bytes; ++i) bytes.push_back(uint8_t(0x90 + i));
        if (late48)
            for (uint8_t b : {0x48, 0x00, 0x62, 0x51}) bytes.push_back(b);
        return bytes;
    };
    // Version 75 switches the three size words on for both classes. Below it, 73 and 74 bring the
    // late word for object72_i alone, and 72 has neither.
    const struct {
        uint32_t entry, version, element_bytes;
        bool sizes, late48;
    } cases[] = {{kSerialize72I, 72, 44, false, false}, {kSerialize72I, 74, 44, false, true},
                 {kSerialize72I, 73, 44, false, true},  {kSerialize72I, 75, 44, true, false},
                 {kSerialize72M, 73, 32, false, false}, {kSerialize72M, 74, 32, false, false},
                 {kSerialize72M, 75, 32, true, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.entry) + " v" + std::to_string(k.version));
        const uint32_t in = MakeArchive(true, false);
        // The version is the archive's word at +4.
        WriteWords(in + 4, {k.version});
        archive_bytes = stream(k.sizes, k.element_bytes, k.late48);
        archive_read_position = 0;
        const uint32_t o = AllocData(72);
        // Each field starts as 0xEE000000 plus its offset, so one that the version leaves out must
        // still read, for instance, 0xEE00002C at +44.
        for (uint32_t i = 40; i < 72; i += 4) WriteWords(o + i, {0xEE000000 + i});
        WriteWords(o + 60, {0, 0, 0});
        frames.clear();
        log.clear();
        CallThiscall(k.entry, o, {in});
        // The stream is used up exactly; a field read at the wrong version would leave the
        // position short or past the end.
        EXPECT_EQ(archive_read_position, archive_bytes.size());
        EXPECT_EQ(log, (std::vector<Call>{{kObject44Serialize, o, {in}}}));
        EXPECT_EQ(ReadGuestU32(o + 40), 0x51400040u);
        EXPECT_EQ(ReadGuestU32(o + 44), k.sizes ? 0x51440044u : 0xEE00002Cu);
        // The late word has its own value, 0x51620048, so it can't be mistaken for the +48 of
        // version 75.
        EXPECT_EQ(ReadGuestU32(o + 48), k.late48 ? 0x51620048u : k.sizes ? 0x51480048u : 0xEE000030u);
        EXPECT_EQ(ReadGuestU32(o + 52), k.sizes ? 0x514C004Cu : 0xEE000034u);
        EXPECT_EQ(ReadGuestU32(o + 56), 0xEE000038u);
        EXPECT_EQ(ReadGuestU32(o + 64), 1u);
        // The last byte of the element, 0x90 + 43 = 0xBB for 44 bytes and 0x90 + 31 = 0xAF for 32,
        // shows that the element was read whole.
        EXPECT_EQ(ReadGuestU8(ReadGuestU32(o + 60) + k.element_bytes - 1), uint8_t(0x90 + k.element_bytes - 1));
    }
}

// The 32-byte array serialiser's entries inside its loading branch: the frame built by hand
// (esi = the archive, edi = the array, the count read into [ebp-0x1c]).
TEST_F(ParticlesTest, ArraySerialiserEntriesJoinTheLoadingBranch) {
    // Each row starts further into the loading branch, so the registers and the array must already
    // hold what the skipped steps would have left. A realloc_size of 0 means that the reallocation
    // is not checked.
    const struct {
        uint32_t entry;
        uint32_t eax, ebx;
        bool emptied;       // count 0 and max n already stored
        uint32_t pushed;    // the element size already pushed (0: none)
        uint32_t read;      // elements read
        uint32_t realloc_size;
    } cases[] = {{0xc0000, 0x80000005, 0x0BB0, false, 0, 3, 3 * 32},
                 {0xc000a, 0x0EA0, 0x0BB0, true, 0, 3, 3 * 32},
                 {0xc000c, 0x0EA0, 0x0BB0, true, 64, 3, 3 * 64},
                 {0xc001b, 0x0EA0, 1, true, 0, 2, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.entry));
        const uint32_t in = MakeArchive(true, false);
        archive_bytes.assign(3 * 32, 0);
        // Byte i holds i + 1, so an element's first byte tells where in the stream it came from.
        for (uint32_t i = 0; i < archive_bytes.size(); ++i) archive_bytes[i] = uint8_t(i + 1);
        archive_read_position = 0;
        const uint32_t array = AllocData(12);
        if (k.emptied) {
            const uint32_t data = Block(3 * 32);
            // The last entry starts inside the loop with ebx = 1 as the index, so one element must
            // already be counted.
            WriteWords(array, {data, k.entry == 0xc001b ? 1u : 0u, 3});
        } else {
            FillArray(array, 32, 7, 7, 0x88000000);
        }
        PrepareCall({in, array});
        // esp now points at the return address; it and the head of the exception chain are what
        // the epilogue must restore.
        const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
        auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
        push(ctx.ebp);
        ctx.ebp = ctx.esp;
        // The guard frame in its usual layout: the try level at [ebp-4], the handler at [ebp-8]
        // and the previous head at [ebp-12], where fs:[0] is then pointed.
        push(0);
        push(0x1a1a30);
        push(head);
        WriteGuestU32(kpcr, ctx.esp);
        // Sixteen bytes of locals reach down to [ebp-0x1c], where the count goes.
        ctx.esp -= 16;
        push(ctx.ebx), push(ctx.esi), push(ctx.edi);
        // The guard frame keeps the esp that holds after the register saves.
        WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
        WriteGuestU32(ctx.ebp - 0x1c, 3);
        const uint32_t saved_ebx = ctx.ebx;
        // The registers change only after the pushes above, so the epilogue pops the caller's
        // values.
        ctx.esi = in, ctx.edi = array, ctx.eax = k.eax, ctx.ebx = k.ebx;
        if (k.pushed) push(k.pushed);
        allocator_calls.clear();
        LookupGuestFunction(k.entry)(&ctx);
        EXPECT_EQ(ctx.eax, in);
        // Just the return address is gone; the two arguments stay for the caller.
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ebx, saved_ebx);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        // Counts the elements taken from the stream: 3 * 32 = 96 bytes, or 64 when the loop starts
        // at index 1.
        EXPECT_EQ(archive_read_position, 32 * k.read);
        EXPECT_EQ(ReadGuestU32(array + 4), 3u);
        if (k.realloc_size) EXPECT_EQ(ReallocSizes().front(), k.realloc_size);
        // Element 2 is the last one read. It starts with byte 65 of the stream after three reads,
        // or 33 after two.
        EXPECT_EQ(ReadGuestU8(ReadGuestU32(array) + 2 * 32), uint8_t(32 * (k.read - 1) + 1));
    }
}

// The catch funclets of the guarded routines: the caught text rethrown from its slot, and
// the name entry before the rethrow of what is in flight.
TEST_F(ParticlesTest, GuardFunclets) {
    const uint32_t ebp = kStackTop - 0x100, esp = kStackTop - 0x180;
    // The caught text is at [ebp-0x18], and the slot at [ebp-0x14], from which it is thrown,
    // starts with another value.
    WriteWords(ebp - 0x18, {0x0CA70000, 0x0BAD0014});
    for (uint32_t entry : {0xbd287u, 0xbf14du, 0xbfb7au, 0xbfc80u, 0xbff70u, 0xc0083u, 0xc05b3u}) {
        // The previous funclet overwrote the slot, so it is reset; otherwise a missing store would
        // go unseen.
        WriteWords(ebp - 0x14, {0x0BAD0014});
        GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, esp);
        // The thrown object is the slot in the frame, which must now hold the caught text.
        EXPECT_EQ(t.object, ebp - 0x14) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(t.object), 0x0CA70000u);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        // The address after the throw call is where the second part of the funclet begins: 0xbd287
        // + 0x14 = 0xbd29b, the first of the name entries below.
        EXPECT_EQ(t.return_address, entry + 0x14);
    }
    // Three bytes into the 32-byte serialiser's: the load skipped, eax thrown.
    ctx.eax = 0x0EA70086;
    GuestThrowReachedHost t = EnterUntilThrow(0xc0086, ebp, esp);
    EXPECT_EQ(t.object, ebp - 0x14);
    EXPECT_EQ(ReadGuestU32(t.object), 0x0EA70086u);
    // The same continuation as for the full entry, 0xc0083 + 0x14, since entering 3 bytes in does
    // not move the throw.
    EXPECT_EQ(t.return_address, 0xc0097u);
    for (auto [entry, text] : {std::pair{0xbd29bu, 0x24e658u}, std::pair{0xbf161u, 0x24e700u},
                               std::pair{0xbfb8eu, 0x24e83cu}, std::pair{0xbfc94u, 0x24e870u},
                               std::pair{0xbff84u, 0x24e8e8u}, std::pair{0xc0097u, 0x24e934u},
                               std::pair{0xc05c7u, 0x24e948u}}) {
        history.clear();
        t = EnterUntilThrow(entry, ebp, esp);
        // A null object is how the runtime is asked to throw again what is already in flight.
        EXPECT_EQ(t.object, 0u);
        // Before that rethrow the guard adds one history line, its own routine's name passed
        // through the "%s" format.
        ExpectLines(history, {{0x229994, text}});
    }
}

}  // namespace TW_TEST_FILE_ID
