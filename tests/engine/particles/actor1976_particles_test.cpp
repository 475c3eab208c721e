// The particle emitter actor1976's own file against the real array storage, growth and
// checked removals, the real compact index over a byte-stream archive, and recording fakes
// of the actor's virtuals, the object system and the class routines; floating-point steps
// against the descriptions' formulas evaluated here.
#include <cmath>
#include <cstring>
#include <random>

#include "actor_class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Routines under test.
constexpr uint32_t kEmpty96 = 0xbcf20, kRemove44 = 0xbd010, kEmpty32 = 0xbd090, kReleaseBuffers = 0xbd0b0,
                   kBindByMark = 0xbd2c0, kLayout = 0xbd3a0, kResize = 0xbd870, kReleaseOwned = 0xbf0e0,
                   kSetEndPoint = 0xbf460;
constexpr uint32_t kSubobjectConstruct = 0xbf180, kAssign56 = 0xbf1a0, kDelete56 = 0xbf220,
                   kDestroy56 = 0xbf240, kDestroyElem44 = 0xbf2a0, kDestroyElem32 = 0xbf350,
                   kConstruct72I = 0xbfa90, kDataSize72I = 0xbfad0, kSerialize72I = 0xbfae0,
                   kSerialize44 = 0xbfbb0, kElement44 = 0xbfcb0, kNew44 = 0xbfd20, kAssign72I = 0xbfd60,
                   kDelete72I = 0xbfe30, kDestroy72I = 0xbfe50, kSerialize72M = 0xbfef0,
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
constexpr uint32_t kKindRows[7] = {kRowKeep, kRowQuads, kRowStrand, kRowFour, kRowOne, kRowTwo, kRowStrand};

// Actor fields.
constexpr uint32_t kName = 32, kFlags392 = 392, kLevel = 508, kKind = 1080, kMaxCount = 1084, kEmitterFlags = 1088,
                   kLifetime = 1452, kEndPoints = 1612, kCoarseCount = 1660, kFineCount = 1688, kSheets = 1692,
                   kWarmUpFactor = 1704, kWarmUpRate = 1708, kSpawnShape = 1712, kQuads = 1752,
                   kAttachmentIndex = 1760, kVerticesPer = 1800,
                   kSheetsInUse = 1812, kTotalWeight = 1816, kOptions = 1820, kStateFlags = 1836,
                   kReleased = 1840, kPool = 1844, kFine = 1856, kCoarse = 1868, kBound = 1880, kComp72I = 1892,
                   kComp56D = 1896, kVertexStore = 1900, kIndexStore = 1904, kCursor = 1908, kLive = 1912,
                   kAccumulator = 1916, kChangeFlags = 1948, kLastKind = 1952, kLastSheets = 1956,
                   kLastFine = 1960, kLastCoarse = 1964, kLastMax = 1968;
constexpr uint32_t kActorVtable = 0x23db48, kVtable56D = 0x24e728, kVtable72I = 0x24e7d8, kVtable72M = 0x24e888;
constexpr uint32_t kGlobal72I = 0x448c48, kGlobal56D = 0x448c4c, kGlobal72M = 0x448c5c, kGlobal1976 = 0x448bb0;
constexpr uint32_t kOne = 0x3F800000;

uint32_t Bits32(float f) { return Bits(f); }

struct Call {
    uint32_t what, self;
    std::vector<uint32_t> args;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << std::hex << "{" << c.what << " this " << c.self << ":";
    for (uint32_t a : c.args) os << " " << a;
    return os << "}";
}

struct ParticlesTest : ActorClassFixture {
    void SetUp() override {
        ActorClassFixture::SetUp();
        WriteFloat(0x22a038, kZeroReference);
        WriteFloat(0x22f1d4, kUnit);
        WriteWords(0x296194, {kErrorDevice});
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
        WriteText(0x2298d4, "Index>=0");
        WriteText(0x2298c4, "Index<=ArrayNum");
        WriteText(0x2298ac, "Index+Count<=ArrayNum");
        WriteText(0x229994, "%s");
        for (uint32_t t : {0x24ea00u, 0x24e9d8u, 0x24e9a4u, 0x24e974u}) WriteWideText(t, u"companion");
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
                 WriteBytes(c->ecx + kFlags392, &flag392, 1);
                 return 0u;
             })},
            {kNameFindOrAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kNameFindOrAdd, 0, {a[0], a[1]}});
                 name_locals.push_back(c->ecx);
                 RecordFrame();
                 WriteGuestU32(c->ecx, 0x4A000000 + a[0]);  // the name index of the text
                 return c->ecx;
             })},
            {kObjectAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({kObjectAllocate, 0, a});
                 const size_t k = allocations++;
                 if (k < refuse.size() && refuse[k]) return 0u;
                 const uint32_t o = AllocData(80);
                 for (uint32_t i = 0; i < 80; i += 4) WriteGuestU32(o + i, 0xC0C00000 + i);
                 return o;
             })},
            {kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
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
                 log.push_back({kActorReleaseOwned, c->ecx, {ReadGuestU32(c->ecx + kPool + 8)}});
                 return 0u;
             })},
            {kActorConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({kActorConstruct, c->ecx, {}});
                 return c->ecx;
             })},
            {kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> seen = a;
                 const uint32_t reg = ReadGuestU32(kpcr);
                 seen.push_back(ReadGuestU32(reg + 4));
                 seen.push_back(ReadGuestU32(reg + 8));
                 log.push_back({kRecordConstruct, c->ecx, seen});
                 return c->ecx;
             })},
            // The Object44 part: its word +40 through the archive's transfer.
            {kObject44Serialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kObject44Serialize, c->ecx, {a[0]}});
                 RecordFrame();
                 Move(a[0], c->ecx + 40, 4);
                 return a[0];
             })},
        });
        level = AllocData(64);
        render_holder = AllocData(128);
        WriteWords(level + 56, {render_holder});
        actor = NewActor();
    }

    // ---- fakes ----
    // A code address recording (what, this, arguments, then the guard frame's handler and try
    // level at fs:[0]).
    uint32_t Recording(uint32_t what, int args) {
        return FakeAt(Stdcall(args, [this, what](GuestContext* c, const std::vector<uint32_t>& a) {
            log.push_back({what, c->ecx, a});
            RecordFrame();
            if (what == 54) warm_steps.push_back(a[0]);
            return 0u;
        }));
    }
    // The guard frame at the head of the chain: its handler and try level.
    void RecordFrame() {
        const uint32_t reg = ReadGuestU32(kpcr);
        frames.push_back({ReadGuestU32(reg + 4), ReadGuestU32(reg + 8)});
    }
    // The archive's transfer of `length` bytes at `address`, as its slot 1 does.
    void Move(uint32_t archive, uint32_t address, uint32_t length) {
        if (ReadGuestU32(archive + 16)) {
            for (uint32_t i = 0; i < length; ++i) {
                uint8_t b = archive_read_position < archive_bytes.size() ? archive_bytes[archive_read_position] : 0;
                ++archive_read_position;
                WriteGuestU8(address + i, b);
            }
        } else {
            for (uint32_t i = 0; i < length; ++i) archive_bytes.push_back(ReadGuestU8(address + i));
        }
    }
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
        const uint32_t a = AllocData(2048);
        WriteWords(a, {kActorVtable});
        WriteWords(a + kLevel, {level});
        // The class's fields that these routines read, as a fresh actor holds them (zero
        // defaults): no arrays, stores, companions or recorded layout; a test sets what it
        // needs. The words between them keep the fill pattern.
        WriteGuestU8(a + kFlags392, 0);
        for (uint32_t field : {1080u, 1084u, 1088u, 1452u, 1660u, 1688u, 1692u, 1704u, 1708u, 1712u, 1752u, 1760u, 1800u,
                               1804u, 1808u, 1812u, 1816u, 1820u, 1836u, 1840u, 1892u, 1896u, 1900u, 1904u, 1908u, 1912u,
                               1916u, 1948u, 1952u, 1956u, 1960u, 1964u, 1968u})
            WriteWords(a + field, {0});
        for (uint32_t array : {1612u, 1844u, 1856u, 1868u, 1880u}) WriteWords(a + array, {0, 0, 0});
        // Bytes beside the byte fields: a byte read as a word shows.
        for (uint32_t f : {kFlags392, kKind, kSheets, kSpawnShape, kOptions, kLastKind})
            WriteBytes(a + f + 1, "\xEE\xEE\xEE", 3);
        return a;
    }
    // A block of the fake heap (so the array routines may reallocate and free it).
    uint32_t Block(uint32_t bytes) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {bytes, 0x2295b8});
    }
    // An array at `at` of `count` elements of `size` bytes (max `max`), word w of element i
    // holding base + 0x100 i + w (a 2-byte element i: base + i).
    void FillArray(uint32_t at, uint32_t size, uint32_t count, uint32_t max, uint32_t base) {
        const uint32_t data = Block(std::max(max, 1u) * size);
        for (uint32_t i = 0; i < max; ++i) {
            if (size == 2) {
                const uint16_t v = uint16_t(base + i);
                WriteBytes(data + 2 * i, &v, 2);
            }
            for (uint32_t w = 0; w < size / 4; ++w) WriteGuestU32(data + i * size + 4 * w, base + 0x100 * i + w);
        }
        WriteWords(at, {data, count, max});
    }
    uint32_t Word(uint32_t array, uint32_t size, uint32_t i, uint32_t w = 0) {
        return ReadGuestU32(ReadGuestU32(array) + i * size + 4 * w);
    }
    std::vector<uint32_t> Header(uint32_t at) { return ReadWords(at + 4, 2); }  // count, max
    // A call with `args` entered up to a routine's complete guard frame (try level 0, `locals`
    // bytes, the three saved registers); the esp after the call's pushes and the chain head.
    std::pair<uint32_t, uint32_t> EnterGuardFrame(std::initializer_list<uint32_t> args, uint32_t handler,
                                                  uint32_t locals) {
        PrepareCall(args);
        const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
        auto push = [this](uint32_t v) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        };
        push(ctx.ebp);
        ctx.ebp = ctx.esp;
        for (uint32_t v : {0u, handler, head}) push(v);
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= locals;
        for (uint32_t v : {ctx.ebx, ctx.esi, ctx.edi}) push(v);
        WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
        return {esp, head};
    }
    // Garbage under the stack, where the routines' locals go.
    void Garble() {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop - 0x20; a += 4) WriteGuestU32(a, 0xA5A50000 + (a & 0xFFFF));
    }
    // Everything removed (the storage shrunk with the last removal), the storage freed, the
    // record zeroed.
    void ExpectArrayDestroyed(uint32_t array) {
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_GE(allocator_calls.size(), 2u);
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
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(name_and_mark.size()) + 4);
        for (uint32_t j = 0; j < name_and_mark.size(); ++j) {
            WriteWords(list + 4 * j, {0});
            if (name_and_mark[j].first == 0) continue;
            const uint32_t a = AllocData(600);
            WriteWords(a + kName, {name_and_mark[j].first});
            WriteWords(a + 512, {name_and_mark[j].second});
            WriteWords(list + 4 * j, {a});
        }
        WriteWords(level + 40, {list, static_cast<uint32_t>(name_and_mark.size()), 0});
    }
    uint32_t LevelActor(uint32_t j) { return ReadGuestU32(ReadGuestU32(level + 40) + 4 * j); }
    // End points (name, offset, weight) of the actor.
    void SetEndPoints(uint32_t a, const std::vector<uint32_t>& names, const std::vector<float>& weights = {}) {
        const uint32_t n = static_cast<uint32_t>(names.size());
        const uint32_t data = Block(std::max(n, 1u) * 20);
        for (uint32_t i = 0; i < n; ++i) {
            WriteWords(data + 20 * i, {names[i], 0x0FF50000 + i, 0x0FF51000 + i, 0x0FF52000 + i});
            WriteFloat(data + 20 * i + 16, i < weights.size() ? weights[i] : 1.5f + i);
        }
        WriteWords(a + kEndPoints, {data, n, n});
    }

    std::vector<Call> log;
    std::vector<std::pair<uint32_t, uint32_t>> frames;
    std::vector<uint32_t> name_locals, warm_steps;
    std::vector<bool> refuse;
    size_t allocations = 0;
    uint8_t flag392 = 0xFE;
    uint32_t actor = 0, level = 0, render_holder = 0;
};

// ---- array routines ----

TEST_F(ParticlesTest, EmptyingRoutinesKeepTheSlackAsRoomForItsElements) {
    for (auto [entry, size] : {std::pair{kEmpty96, 96u}, std::pair{kEmpty32, 32u}}) {
        const uint32_t array = AllocData(12);
        FillArray(array, size, 5, 7, 0x1000);
        allocator_calls.clear();
        // The array's data is read after the call, which replaces it.
        const uint32_t returned = CallThiscall(entry, array, {3});
        EXPECT_EQ(returned, ReadGuestU32(array));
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
    CallThiscall(kRemove44, array, {1, 2});
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(array + 4), 3u);
    EXPECT_EQ(Word(array, 44, 1, 10), 0x2000u + 0x300 + 10);  // element 3 moved down whole
    // The assertion does not return.
    Fake(kAssertFail, [this](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
        throw GuestThrowReachedHost{0, 0, 0};
    });
    const struct {
        uint32_t index, n, line, expression;
    } broken[] = {{0xFFFFFFFF, 1, 501, 0x2298d4}, {4, 0, 502, 0x2298c4}, {2, 2, 503, 0x2298ac}};
    for (const auto& b : broken) {
        asserts.clear();
        FillArray(array, 44, 3, 3, 0x3000);
        PrepareCall({b.index, b.n});
        ctx.ecx = array;
        EXPECT_THROW(LookupGuestFunction(kRemove44)(&ctx), GuestThrowReachedHost);
        ASSERT_EQ(asserts.size(), 1u) << b.line;
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{b.expression, 0x2298e0, b.line}));
        EXPECT_EQ(ReadGuestU32(array + 4), 3u);
    }
}

// ---- companion classes ----

TEST_F(ParticlesTest, CompanionConstructorsLeaveEmptyArraysAndTheClassesSizes) {
    const uint32_t o56 = AllocData(80), o72 = AllocData(80);
    for (uint32_t i = 0; i < 80; i += 4) WriteGuestU32(o56 + i, 0x5A5A0000 + i), WriteGuestU32(o72 + i, 0x5B5B0000 + i);
    EXPECT_EQ(CallThiscall(kSubobjectConstruct, o56), o56);
    EXPECT_EQ(ReadGuestU32(o56), kVtable56D);
    EXPECT_EQ(ReadWords(o56 + 40, 5), (std::vector<uint32_t>{0x5A5A0028, 0, 0, 0, 0x5A5A0038}));
    EXPECT_EQ(CallThiscall(kConstruct72I, o72), o72);
    EXPECT_EQ(ReadGuestU32(o72), kVtable72I);
    EXPECT_EQ(ReadWords(o72 + 40, 8), (std::vector<uint32_t>{0x5B5B0028, 44, 0, 4, 0x5B5B0000, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(o72 + 72), 0x5B5B0048u);
    // The element count's bytes: 4 elements of 44 bytes.
    WriteWords(o72 + 64, {4, 0x7FFF});
    EXPECT_EQ(CallThiscall(kDataSize72I, o72), 176u);
}

TEST_F(ParticlesTest, AssignmentCopiesTheArrayAndTheSizesButNotTheObjectFields) {
    // object56_d: the values, nothing else; itself: unchanged.
    const uint32_t a = AllocData(56), b = AllocData(56);
    WriteWords(a + 40, {0x0A400040});
    FillArray(a + 44, 4, 1, 2, 0x11110000);
    WriteWords(b + 40, {0x0B400040});
    FillArray(b + 44, 2, 3, 4, 0xC231);
    allocator_calls.clear();
    EXPECT_EQ(CallThiscall(kAssign56, a, {a}), a);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Header(a + 44), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(CallThiscall(kAssign56, a, {b}), a);
    EXPECT_EQ(ReadGuestU32(a + 48), 3u);
    EXPECT_EQ(ReadGuestU32(a + 52), 3u);  // emptied to room for exactly the count
    const uint32_t copied = ReadGuestU32(a + 44);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadGuestU8(copied + 2 * i) | ReadGuestU8(copied + 2 * i + 1) << 8, 0xC231 + i);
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
    EXPECT_EQ(ReadWords(c + 40, 5), (std::vector<uint32_t>{0x0C400040, 0x0D440044, 0x0D480048, 0x0D4C004C, 0x0C500050}));
    EXPECT_EQ(Header(c + 60), (std::vector<uint32_t>{3, 3}));
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t w = 0; w < 11; ++w) EXPECT_EQ(Word(c + 60, 44, i, w), 0x33330000 + 0x100 * i + w) << i << " " << w;
}

TEST_F(ParticlesTest, DestructorsRestoreTheVtableDestroyTheArrayThenTheParent) {
    const struct {
        uint32_t destroy, remove, vtable, array, size, parent;
    } rows[] = {{kDestroy56, kDelete56, kVtable56D, 44, 2, kObject44Destroy},
                {kDestroy72I, kDelete72I, kVtable72I, 60, 44, kObject60Destroy},
                {kDestroy72M, kDelete72M, kVtable72M, 60, 32, kObject60Destroy}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.destroy));
        const uint32_t o = Block(80);
        WriteWords(o, {0x0BADB0B0});
        FillArray(o + r.array, r.size, 3, 4, 0x44440000);
        log.clear();
        allocator_calls.clear();
        CallThiscall(r.destroy, o);
        EXPECT_EQ(log, (std::vector<Call>{{kConditionalDestroy, o, {r.vtable}}, {r.parent, o, {}}}));
        ExpectArrayDestroyed(o + r.array);
        // The deleting destructor frees the object only for bit 0 of its flags.
        for (uint32_t flags : {0xFFFFFFFEu, 1u}) {
            allocator_calls.clear();
            log.clear();
            WriteWords(o + r.array, {0, 0, 0});
            EXPECT_EQ(CallThiscall(r.remove, o, {flags}), o);
            EXPECT_EQ(log.size(), 2u);
            const bool freed = !allocator_calls.empty() && allocator_calls.back().slot == 2 &&
                               allocator_calls.back().block == o;
            EXPECT_EQ(freed, flags == 1);
        }
    }
    // The filler before object56_d's deleting destructor runs into it.
    const uint32_t o = Block(80);
    WriteWords(o + 44, {0, 0, 0});
    log.clear();
    EXPECT_EQ(CallThiscall(0xbf21b, o, {0}), o);
    EXPECT_EQ(log.front(), (Call{kConditionalDestroy, o, {kVtable56D}}));
    // The array destructors of the two element sizes.
    for (auto [entry, size] : {std::pair{kDestroyElem44, 44u}, std::pair{kDestroyElem32, 32u}}) {
        const uint32_t array = AllocData(12);
        FillArray(array, size, 2, 6, 0x55550000);
        allocator_calls.clear();
        CallThiscall(entry, array);
        ExpectArrayDestroyed(array);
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
        WriteWords(empty, {0, 0, 5});
        EXPECT_EQ(CallCdecl(array_entry, {out, empty}), out);
        EXPECT_EQ(archive_bytes, std::vector<uint8_t>{0});
        EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5 * size}}));
        // 70 elements (a count of two bytes) saved, then loaded over an array of garbage.
        archive_bytes.clear();
        archive_counts.clear();
        const uint32_t saved = AllocData(12);
        FillArray(saved, size, 70, 71, 0x66000000);
        CallCdecl(array_entry, {out, saved});
        EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{70 * size, 71 * size}}));
        ASSERT_EQ(archive_bytes.size(), 2 + 70 * size);
        EXPECT_EQ(archive_bytes[0], 0x46);  // 70: continuation and the low six bits
        EXPECT_EQ(archive_bytes[1], 0x01);
        const uint32_t in = MakeArchive(true, false);
        archive_read_position = 0;
        const uint32_t loaded = AllocData(12);
        FillArray(loaded, size, 9, 9, 0x77000000);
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
        EXPECT_EQ(Header(array), (std::vector<uint32_t>{9, 9 + 27 / 8 + 32}));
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
        for (uint32_t w : words)
            for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
        bytes.push_back(1);  // one element
        for (uint32_t i = 0; i < element_bytes; ++i) bytes.push_back(uint8_t(0x90 + i));
        if (late48)
            for (uint8_t b : {0x48, 0x00, 0x62, 0x51}) bytes.push_back(b);
        return bytes;
    };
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
        WriteWords(in + 4, {k.version});
        archive_bytes = stream(k.sizes, k.element_bytes, k.late48);
        archive_read_position = 0;
        const uint32_t o = AllocData(72);
        for (uint32_t i = 40; i < 72; i += 4) WriteWords(o + i, {0xEE000000 + i});
        WriteWords(o + 60, {0, 0, 0});
        frames.clear();
        log.clear();
        CallThiscall(k.entry, o, {in});
        EXPECT_EQ(archive_read_position, archive_bytes.size());
        EXPECT_EQ(log, (std::vector<Call>{{kObject44Serialize, o, {in}}}));
        EXPECT_EQ(frames, (std::vector<std::pair<uint32_t, uint32_t>>{
                              {k.entry == kSerialize72I ? 0x1a19e0u : 0x1a1a20u, 0}}));
        EXPECT_EQ(ReadGuestU32(o + 40), 0x51400040u);
        EXPECT_EQ(ReadGuestU32(o + 44), k.sizes ? 0x51440044u : 0xEE00002Cu);
        EXPECT_EQ(ReadGuestU32(o + 48), k.late48 ? 0x51620048u : k.sizes ? 0x51480048u : 0xEE000030u);
        EXPECT_EQ(ReadGuestU32(o + 52), k.sizes ? 0x514C004Cu : 0xEE000034u);
        EXPECT_EQ(ReadGuestU32(o + 56), 0xEE000038u);
        EXPECT_EQ(ReadGuestU32(o + 64), 1u);
        EXPECT_EQ(ReadGuestU8(ReadGuestU32(o + 60) + k.element_bytes - 1), uint8_t(0x90 + k.element_bytes - 1));
    }
}

// The 32-byte array serialiser's entries inside its loading branch: the frame built by hand
// (esi = the archive, edi = the array, the count read into [ebp-0x1c]).
TEST_F(ParticlesTest, ArraySerialiserEntriesJoinTheLoadingBranch) {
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
        for (uint32_t i = 0; i < archive_bytes.size(); ++i) archive_bytes[i] = uint8_t(i + 1);
        archive_read_position = 0;
        const uint32_t array = AllocData(12);
        if (k.emptied) {
            const uint32_t data = Block(3 * 32);
            WriteWords(array, {data, k.entry == 0xc001b ? 1u : 0u, 3});
        } else {
            FillArray(array, 32, 7, 7, 0x88000000);
        }
        const auto [esp, head] = EnterGuardFrame({in, array}, 0x1a1a30, 16);
        auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
        WriteGuestU32(ctx.ebp - 0x1c, 3);
        const uint32_t saved_ebx = ctx.ebx;
        ctx.esi = in, ctx.edi = array, ctx.eax = k.eax, ctx.ebx = k.ebx;
        if (k.pushed) push(k.pushed);
        allocator_calls.clear();
        LookupGuestFunction(k.entry)(&ctx);
        EXPECT_EQ(ctx.eax, in);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ebx, saved_ebx);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        EXPECT_EQ(archive_read_position, 32 * k.read);
        EXPECT_EQ(ReadGuestU32(array + 4), 3u);
        if (k.realloc_size) EXPECT_EQ(ReallocSizes().front(), k.realloc_size);
        EXPECT_EQ(ReadGuestU8(ReadGuestU32(array) + 2 * 32), uint8_t(32 * (k.read - 1) + 1));
    }
}

// The catch funclets of the guarded routines: the caught text rethrown from its slot, and
// the name entry before the rethrow of what is in flight.
TEST_F(ParticlesTest, GuardFunclets) {
    const uint32_t ebp = kStackTop - 0x100, esp = kStackTop - 0x180;
    WriteWords(ebp - 0x18, {0x0CA70000, 0x0BAD0014});
    for (uint32_t entry : {0xbd287u, 0xbf14du, 0xbfb7au, 0xbfc80u, 0xbff70u, 0xc0083u, 0xc05b3u}) {
        WriteWords(ebp - 0x14, {0x0BAD0014});
        GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, esp);
        EXPECT_EQ(t.object, ebp - 0x14) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(t.object), 0x0CA70000u);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, entry + 0x14);
    }
    // Three bytes into the 32-byte serialiser's: the load skipped, eax thrown.
    ctx.eax = 0x0EA70086;
    GuestThrowReachedHost t = EnterUntilThrow(0xc0086, ebp, esp);
    EXPECT_EQ(t.object, ebp - 0x14);
    EXPECT_EQ(ReadGuestU32(t.object), 0x0EA70086u);
    EXPECT_EQ(t.return_address, 0xc0097u);
    for (auto [entry, text] : {std::pair{0xbd29bu, 0x24e658u}, std::pair{0xbf161u, 0x24e700u},
                               std::pair{0xbfb8eu, 0x24e83cu}, std::pair{0xbfc94u, 0x24e870u},
                               std::pair{0xbff84u, 0x24e8e8u}, std::pair{0xc0097u, 0x24e934u},
                               std::pair{0xc05c7u, 0x24e948u}}) {
        history.clear();
        t = EnterUntilThrow(entry, ebp, esp);
        EXPECT_EQ(t.object, 0u);
        ExpectLines(history, {{0x229994, text}});
    }
}

// ---- set-up ----

struct SetupTest : ParticlesTest {
    void SetUp() override {
        ParticlesTest::SetUp();
        FakeClass(kGlobal72M, 0xe94b0, 0xe6b80);
        FakeClass(kGlobal56D, 0xe8da0, 0xe5dd0);
        FakeClass(kGlobal72I, 0xe91f0, 0xe6740);
        WriteWords(kGlobal72I, {0x07210000});  // already registered
        WriteWords(actor + kStateFlags, {0xFFFFFFF6});
        WriteWords(actor + kReleased, {0x0BAD0730});
        WriteWords(actor + kLive, {7, 0x0BAD077C});
        WriteWords(actor + kCursor, {5});
        WriteWords(actor + kAttachmentIndex, {0xFFFFFFFF});
        for (uint32_t f : {kComp72I, kComp56D, kVertexStore, kIndexStore}) WriteWords(actor + f, {0x0F1E0000 + f});
    }
    void ExpectCountersReset() {
        EXPECT_EQ(ReadGuestU32(actor + kStateFlags), 0xFFFFFFF5u);
        EXPECT_EQ(ReadGuestU32(actor + kReleased), 0u);
        EXPECT_EQ(ReadWords(actor + kCursor, 3), (std::vector<uint32_t>{0, 0, kOne}));
    }
    std::vector<uint32_t> Slots() const {
        std::vector<uint32_t> out;
        for (const Call& c : log)
            if (c.what < 64) out.push_back(c.what);
        return out;
    }
    void SetWarmUp(float lifetime, float factor, uint32_t rate) {
        WriteFloat(actor + kLifetime, lifetime);
        WriteFloat(actor + kWarmUpFactor, factor);
        WriteWords(actor + kWarmUpRate, {rate});
    }
};

TEST_F(SetupTest, CompanionsAreNamedMadeUnderTheActorAndFilled) {
    WriteBytes(actor + kOptions, "\xFE", 1);
    Garble();
    CallThiscall(kSetup, actor);
    ExpectCountersReset();
    // Each: the name added, the class registered and linked on demand, the object made.
    const uint32_t texts[4] = {0x24ea00, 0x24e9d8, 0x24e9a4, 0x24e974};
    const auto names = Calls(kNameFindOrAdd);
    const auto made = Calls(kObjectAllocate);
    ASSERT_EQ(names.size(), 4u);
    ASSERT_EQ(made.size(), 4u);
    const uint32_t m = ReadGuestU32(kGlobal72M), d = ReadGuestU32(kGlobal56D);
    const uint32_t classes[4] = {m, d, 0x07210000, d};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(names[k].args, (std::vector<uint32_t>{texts[k], 1}));
        EXPECT_EQ(made[k].args, (std::vector<uint32_t>{classes[k], actor, 0x4A000000 + texts[k], 0x04000000, 0,
                                                       kErrorDevice, 0}));
    }
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0xe94b0, 0x230498}, {0xe6b80, m}, {0xe8da0, 0x230498}, {0xe5dd0, d}}));
    // The name lies in the set-up's frame, which the guard of handler 0x1a1a60 protects.
    EXPECT_EQ(frames.front(), (std::pair<uint32_t, uint32_t>{0x1a1a60, 0}));
    EXPECT_LT(name_locals[0], kStackTop);
    // The objects: object72_m (byte +56 = 1), object56_d, object72_i with four elements
    // (+56 = 2), object56_d with the two triangles and its +40 stepped.
    const uint32_t vm = ReadGuestU32(actor + kVertexStore), vi = ReadGuestU32(actor + kIndexStore),
                   q = ReadGuestU32(actor + kComp72I), t = ReadGuestU32(actor + kComp56D);
    EXPECT_EQ(ReadGuestU32(vm), kVtable72M);
    EXPECT_EQ(ReadWords(vm + 40, 8), (std::vector<uint32_t>{0xC0C00028, 32, 0, 14, 0xC0C00001, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(vi), kVtable56D);
    EXPECT_EQ(ReadWords(vi + 40, 4), (std::vector<uint32_t>{0xC0C00028, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(q), kVtable72I);
    EXPECT_EQ(ReadWords(q + 40, 5), (std::vector<uint32_t>{0xC0C00028, 44, 0, 4, 0xC0C00002}));
    EXPECT_EQ(Header(q + 60), (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(ReadGuestU32(t), kVtable56D);
    EXPECT_EQ(ReadGuestU32(t + 40), 0xC0C00029u);
    EXPECT_EQ(Header(t + 44), (std::vector<uint32_t>{6, 6}));
    EXPECT_EQ(ReadWords(ReadGuestU32(t + 44), 3), (std::vector<uint32_t>{0x00010000, 0x00020002, 0x00030001}));
    EXPECT_EQ(ReallocSizes(), (std::vector<uint32_t>{4 * 44, 6 * 2}));
    // Then the two virtuals (no attachment index: not +240).
    EXPECT_EQ(Slots(), std::vector<uint32_t>{17});
}

TEST_F(SetupTest, WithoutStoresOrWithRefusedObjectsNothingIsWrittenThroughThem) {
    // No stores asked for: the fields keep their words, the counters are reset all the same.
    WriteBytes(actor + kOptions, "\xFD", 1);
    SetWarmUp(1.25f, 2.5f, 3);
    CallThiscall(kSetup, actor);
    ExpectCountersReset();
    EXPECT_TRUE(Calls(kObjectAllocate).empty());
    for (uint32_t f : {kComp72I, kComp56D, kVertexStore, kIndexStore}) EXPECT_EQ(ReadGuestU32(actor + f), 0x0F1E0000 + f);
    EXPECT_FALSE(warm_steps.empty());
    // Refused objects: their fields hold 0 and their steps are skipped.
    SetWarmUp(1.25f, 2.5f, 0);
    for (const std::vector<bool>& refused : {std::vector<bool>{false, true, true, false},
                                             std::vector<bool>{true, false, false, true},
                                             std::vector<bool>{true, true, true, true}}) {
        refuse = refused;
        allocations = 0;
        log.clear();
        allocator_calls.clear();
        WriteBytes(actor + kOptions, "\x02", 1);
        CallThiscall(kSetup, actor);
        const uint32_t fields[4] = {kVertexStore, kIndexStore, kComp72I, kComp56D};
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(ReadGuestU32(actor + fields[k]) == 0, bool(refused[k])) << k;
        EXPECT_EQ(ReallocSizes().size(), size_t(!refused[2]) + size_t(!refused[3]));
        EXPECT_EQ(Slots(), std::vector<uint32_t>{17});
    }
}

TEST_F(SetupTest, AttachmentVirtualOnlyForAnIndexAndNotForTheAttachmentShape) {
    for (auto [index, shape, called] : {std::tuple{0xFFFFFFFFu, 2, false}, std::tuple{0u, 4, false},
                                        std::tuple{0u, 3, true}, std::tuple{0x7FFFFFFFu, 5, true}}) {
        log.clear();
        WriteWords(actor + kAttachmentIndex, {index});
        WriteBytes(actor + kSpawnShape, &shape, 1);
        CallThiscall(kSetup, actor);
        EXPECT_EQ(Slots(), (called ? std::vector<uint32_t>{17, 60} : std::vector<uint32_t>{17}));
        if (called) EXPECT_EQ(Calls(60)[0].args, std::vector<uint32_t>{0});
    }
}

// The warm-up span P = lifetime × factor × rate and step K / rate, each rounded to f32; one
// update per time c, c + K, ... below P, the time kept as an f32.
TEST_F(SetupTest, WarmUpUpdatesOncePerTimeBelowTheSpan) {
    std::mt19937 rng(1976);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int n = 0; n < 2000; ++n) {
        const float lifetime = 0.01f + 2.0f * unit(rng), factor = (n % 17 == 0 ? -1.0f : 1.0f) * 2.0f * unit(rng);
        const uint32_t rate = n % 23 == 0 ? uint32_t(-int32_t(1 + rng() % 5)) : 1 + rng() % 12;
        SetWarmUp(lifetime, factor, rate);
        warm_steps.clear();
        CallThiscall(kSetup, actor);
        const float span = float(double(lifetime) * double(factor) * double(int32_t(rate)));
        const float step = float(double(kUnit) / double(int32_t(rate)));
        size_t expected = 0;
        for (float t = kZeroReference; t < span; t = float(double(t) + double(kUnit))) ++expected;
        ASSERT_EQ(warm_steps.size(), expected) << lifetime << " " << factor << " " << int32_t(rate);
        for (uint32_t s : warm_steps) ASSERT_EQ(s, Bits32(step));
    }
    // Two crafted spans: one whose rounding to f32 lands on a time (a span kept in double
    // would run one more update), one between a time kept as f32 and the same sum kept in
    // double (a time kept in double would run one more).
    std::vector<float> times = {kZeroReference};
    std::vector<double> wide_times = {kZeroReference};
    for (int k = 0; k < 40; ++k) {
        times.push_back(float(double(times.back()) + double(kUnit)));
        wide_times.push_back(wide_times.back() + double(kUnit));
    }
    bool rounded_span = false, rounded_time = false;
    for (uint32_t i = 1; i < 4096 && !rounded_span; ++i) {
        const float factor = 1.0f + float(i) / 4096.0f, lifetime = float(double(times[9]) / factor);
        if (float(double(lifetime) * factor) != times[9] || !(double(lifetime) * factor > times[9])) continue;
        rounded_span = true;
        warm_steps.clear();
        SetWarmUp(lifetime, factor, 1);
        CallThiscall(kSetup, actor);
        EXPECT_EQ(warm_steps.size(), 9u);
    }
    for (uint32_t k = 1; k < times.size() && !rounded_time; ++k) {
        if (!(wide_times[k] < times[k])) continue;
        const float between = std::nextafter(times[k], 0.0f);
        if (!(wide_times[k] < between)) continue;
        rounded_time = true;
        warm_steps.clear();
        SetWarmUp(between, 1.0f, 1);
        CallThiscall(kSetup, actor);
        EXPECT_EQ(warm_steps.size(), k);
    }
    EXPECT_TRUE(rounded_span);
    EXPECT_TRUE(rounded_time);
    // No warm-up without a rate or with the factor equal to the zero reference.
    for (auto [factor, rate] : {std::pair{2.5f, 0u}, std::pair{kZeroReference, 4u}}) {
        warm_steps.clear();
        SetWarmUp(3.0f, factor, rate);
        CallThiscall(kSetup, actor);
        EXPECT_TRUE(warm_steps.empty());
    }
    // A time that a step no longer moves (here from 2^24 on) would never reach the span.
    WriteFloat(0x22a038, 16777216.0f);
    warm_steps.clear();
    SetWarmUp(10000.0f, 1000.0f, 10);
    CallThiscall(kSetup, actor);
    EXPECT_EQ(warm_steps.size(), 1u);
}

// From the third companion's object_allocate call: its arguments pushed, the frame built.
TEST_F(SetupTest, EntryAtTheThirdAllocationMakesTheLastTwoAndRunsOn) {
    const auto [esp, head] = EnterGuardFrame({}, 0x1a1a60, 0x1c);
    auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
    for (uint32_t v : {0u, 0x0E770000u, 0u, 0x04000000u, 0x4A0E1234u, actor, 0x0C1A0003u}) push(v);
    // The two companions before it, made already.
    const uint32_t vertices = AllocData(80), indices = AllocData(80);
    WriteWords(vertices + 56, {0x0E0E0E0E});
    WriteWords(actor + kVertexStore, {vertices, indices});
    const uint32_t saved_esi = ctx.esi;
    ctx.esi = actor;
    LookupGuestFunction(0xc03a8)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.esi, saved_esi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    const auto made = Calls(kObjectAllocate);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].args, (std::vector<uint32_t>{0x0C1A0003, actor, 0x4A0E1234, 0x04000000, 0, 0x0E770000, 0}));
    EXPECT_EQ(made[1].args[2], 0x4A000000u + 0x24e974);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(actor + kComp72I)), kVtable72I);
    EXPECT_EQ(Header(ReadGuestU32(actor + kComp56D) + 44), (std::vector<uint32_t>{6, 6}));
    EXPECT_EQ(ReadWords(actor + kVertexStore, 2), (std::vector<uint32_t>{vertices, indices}));
    EXPECT_EQ(ReadGuestU32(vertices + 56), 0x0E0E0E01u);
    EXPECT_EQ(Slots(), std::vector<uint32_t>{17});
}

// ---- buffer layout and binding ----

struct LayoutTest : ParticlesTest {
    void SetUp() override {
        ParticlesTest::SetUp();
        // A set-up actor with stores, a layout recorded as it stands and every array filled.
        WriteWords(actor + kStateFlags, {0x0F0F0F01});
        WriteWords(actor + kMaxCount, {6});
        WriteWords(actor + kFineCount, {10});
        WriteWords(actor + kCoarseCount, {4});
        WriteBytes(actor + kSheets, "\x02", 1);
        WriteWords(actor + kVerticesPer, {0x0C0C0001, 0x0C0C0002, 0x0C0C0003});
        Record(0);
        vertex_store = AllocData(72);
        index_store = AllocData(56);
        WriteWords(actor + kVertexStore, {vertex_store, index_store});
        FillAll();
        WriteWords(actor + kLive, {5});
        WriteWords(actor + kCursor, {3});
        WriteWords(actor + kEmitterFlags, {0x0E0E0E00});
        WriteWords(actor + kChangeFlags, {0x0C0C0C00});
        flag392 = 0xFE;
    }
    // The recorded layout: the current settings with this kind.
    void Record(uint32_t kind) {
        WriteBytes(actor + kLastKind, &kind, 1);
        WriteWords(actor + kLastSheets, {2, ReadGuestU32(actor + kFineCount), ReadGuestU32(actor + kCoarseCount),
                                         ReadGuestU32(actor + kMaxCount)});
    }
    void FillAll() {
        FillArray(actor + kFine, 16, 60, 60, 0x16000000);
        FillArray(actor + kCoarse, 12, 24, 24, 0x12000000);
        FillArray(actor + kPool, 96, 6, 6, 0x96000000);
        FillArray(vertex_store + 60, 32, 8, 8, 0x32000000);
        FillArray(index_store + 44, 2, 12, 12, 0x02000000);
    }
    void SetKind(uint32_t kind) { WriteBytes(actor + kKind, &kind, 1); }
    uint32_t Layout() {
        log.clear();
        allocator_calls.clear();
        return CallThiscall(kLayout, actor);
    }
    std::vector<uint32_t> Slots() const {
        std::vector<uint32_t> out;
        for (const Call& c : log)
            if (c.what < 64) out.push_back(c.what);
        return out;
    }
    std::vector<uint32_t> Counts() { return ReadWords(actor + kVerticesPer, 3); }
    uint32_t vertex_store = 0, index_store = 0;
};

TEST_F(LayoutTest, TheKindsRowGivesThePerParticleCountsFromTheRawFineCount) {
    const uint32_t kept[3] = {0x0C0C0001, 0x0C0C0002, 0x0C0C0003};
    const struct {
        uint32_t kind, sheets_byte, fine, coarse;
        std::vector<uint32_t> counts;
        uint32_t sheets, fine_stored, coarse_stored;
    } cases[] = {
        {3, 2, 10, 4, {4, 6, 2}, 2, 10, 4},
        {5, 2, 10, 4, {2, 2, 1}, 2, 10, 4},
        {4, 2, 10, 4, {1, 1, 1}, 2, 10, 4},
        {1, 2, 10, 4, {28, 42, 14}, 2, 10, 4},  // 7 quads
        {0, 2, 10, 4, {kept[0], kept[1], kept[2]}, 2, 10, 4},
        {7, 2, 10, 4, {kept[0], kept[1], kept[2]}, 2, 10, 4},
        {0xFF, 2, 10, 4, {kept[0], kept[1], kept[2]}, 2, 10, 4},
        {6, 4, 10, 4, {80, 216, 72}, 4, 10, 4},
        {2, 0, 2, 4, {4, 6, 2}, 1, 3, 3},       // from the raw 2; stored 3, the coarse count then 3
        {6, 1, 250000, 1, {500000, 1499994, 499998}, 1, 100000, 3},
        {6, 1, 100000, 100000, {200000, 599994, 199998}, 1, 100000, 100000},
        {6, 1, 99999, 100000, {199998, 599988, 199996}, 1, 99999, 99999},
        {6, 1, 10, 11, {20, 54, 18}, 1, 10, 10},
        {6, 1, 10, 3, {20, 54, 18}, 1, 10, 3},
        {6, 3, 0, 4, {0, uint32_t(-18), uint32_t(-6)}, 3, 3, 3},  // a raw count below 1, as the game has it
    };
    WriteWords(actor + kMaxCount, {0});  // resizes hold no storage
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.kind) + " " + std::to_string(k.fine));
        WriteWords(actor + kVerticesPer, {kept[0], kept[1], kept[2]});
        WriteWords(actor + kQuads, {7});
        SetKind(k.kind);
        WriteBytes(actor + kSheets, &k.sheets_byte, 1);
        WriteWords(actor + kFineCount, {k.fine});
        WriteWords(actor + kCoarseCount, {k.coarse});
        Layout();
        EXPECT_EQ(Counts(), k.counts);
        EXPECT_EQ(ReadGuestU32(actor + kSheetsInUse), k.sheets);
        EXPECT_EQ(ReadGuestU32(actor + kFineCount), k.fine_stored);
        EXPECT_EQ(ReadGuestU32(actor + kCoarseCount), k.coarse_stored);
        // The layout used is kept.
        EXPECT_EQ(ReadGuestU32(actor + kLastKind), 0xEEEEEE00u | (k.kind & 0xFF));
        EXPECT_EQ(ReadWords(actor + kLastSheets, 3), (std::vector<uint32_t>{k.sheets, k.fine_stored, k.coarse_stored}));
        EXPECT_EQ(Slots().back(), 51u);
    }
}

TEST_F(LayoutTest, AChangedLayoutResizesTheStrandStoresAndEmptiesThePoolAndStores) {
    // The strand kind entered with the counts as recorded (kind 0 before): a resize all the same.
    SetKind(2);
    WriteWords(actor + kMaxCount, {7});
    Layout();
    // Fine and coarse points sized M·P and N·P, the pool and the stores emptied.
    EXPECT_EQ(Header(actor + kFine), (std::vector<uint32_t>{70, 70}));
    EXPECT_EQ(Header(actor + kCoarse), (std::vector<uint32_t>{28, 28}));
    EXPECT_EQ(Header(actor + kPool), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Header(vertex_store + 60), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Header(index_store + 44), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReallocSizes(), (std::vector<uint32_t>{70 * 16, 28 * 12, 0, 0, 0}));
    EXPECT_EQ(ReadWords(actor + kCursor, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Word(actor + kFine, 16, 59, 3), 0x16000000u + 0x100 * 59 + 3);  // the storage kept what it held
    // The maximum count changed since the last layout: +1948 bit 0; the strand kind's virtual.
    EXPECT_EQ(ReadGuestU32(actor + kChangeFlags), 0x0C0C0C01u);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{52, 51}));
    EXPECT_EQ(ReadGuestU32(actor + kLastMax), 7u);
    EXPECT_EQ(ReadGuestU32(actor + kEmitterFlags), 0x0E0E0E00u);  // not the ring shape

    // The same settings again: nothing reallocated, both virtuals again, +1948 left alone.
    WriteWords(actor + kChangeFlags, {0x0C0C0C00});
    WriteBytes(actor + kSpawnShape, "\x03", 1);
    WriteWords(actor + kLive, {5});
    Layout();
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{52, 51}));
    EXPECT_EQ(ReadGuestU32(actor + kChangeFlags), 0x0C0C0C00u);
    EXPECT_EQ(ReadGuestU32(actor + kEmitterFlags), 0x0E0E0E01u);  // the ring shape's radial bit
    EXPECT_EQ(ReadGuestU32(actor + kLive), 5u);

    // Each recorded count that differs resizes; with the actor not set up the stores stay.
    for (uint32_t field : {kLastSheets, kLastFine, kLastCoarse}) {
        SetKind(3);
        Record(3);
        FillAll();
        WriteWords(actor + field, {ReadGuestU32(actor + field) + 1});
        WriteWords(actor + kStateFlags, {0x0F0F0F00});
        Layout();
        EXPECT_EQ(Header(actor + kFine), (std::vector<uint32_t>{70, 70})) << field;
        EXPECT_EQ(Header(actor + kPool), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(Header(vertex_store + 60), (std::vector<uint32_t>{8, 8}));
        EXPECT_EQ(Slots(), std::vector<uint32_t>{51});
    }
    // A set-up actor whose stores could not be made: they are skipped.
    WriteWords(actor + kStateFlags, {1});
    WriteWords(actor + kVertexStore, {0, 0});
    WriteWords(actor + kLastFine, {0});
    Layout();
    EXPECT_EQ(ReallocSizes(), (std::vector<uint32_t>{70 * 16, 28 * 12, 0}));
}

TEST_F(LayoutTest, LeavingTheStrandKindEmptiesItsStoresWithoutResizing) {
    SetKind(0);
    Record(2);
    Layout();
    for (uint32_t array : {actor + kFine, actor + kCoarse, actor + kPool, vertex_store + 60, index_store + 44})
        EXPECT_EQ(Header(array), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReallocSizes(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(actor + kCursor, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Slots(), std::vector<uint32_t>{51});
    // Without the set-up bit the stores stay.
    FillAll();
    WriteWords(actor + kStateFlags, {0});
    Record(2);
    Layout();
    EXPECT_EQ(Header(vertex_store + 60), (std::vector<uint32_t>{8, 8}));
    EXPECT_EQ(Header(actor + kPool), (std::vector<uint32_t>{0, 0}));
}

TEST_F(LayoutTest, TheActorsOwnFlagStopsEverything) {
    flag392 = 0x01;
    SetKind(2);
    std::vector<uint32_t> before = ReadWords(actor, 512);
    Layout();
    std::vector<uint32_t> after = ReadWords(actor, 512);
    after[kFlags392 / 4] = before[kFlags392 / 4];
    EXPECT_EQ(after, before);
    EXPECT_EQ(Order(), std::vector<uint32_t>{kFlag392Update});
    EXPECT_TRUE(allocator_calls.empty());
}

TEST_F(LayoutTest, EndPointsAreBoundByNameOrWeighed) {
    // Kind 5: the first level actor of the name (null entries skipped), or 0; one fine point each.
    SetKind(5);
    Record(5);
    SetLevelActors({{0x4A0001, 0x11}, {0, 0}, {0x4A0002, 0x4A0001}, {0x4A0001, 0x22}, {0x4A0003, 0x33}});
    SetEndPoints(actor, {0x4A0003, 0x4A0009, 0x4A0001, 0x4A0002});
    Layout();
    EXPECT_EQ(Header(actor + kBound), (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(ReadWords(ReadGuestU32(actor + kBound), 4),
              (std::vector<uint32_t>{LevelActor(4), 0, LevelActor(0), LevelActor(2)}));
    EXPECT_EQ(Header(actor + kFine), (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(Slots(), std::vector<uint32_t>{51});
    // Without a level there is no actor to bind.
    WriteWords(actor + kLevel, {0});
    Layout();
    EXPECT_EQ(ReadWords(ReadGuestU32(actor + kBound), 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    // The binding by the actors' word +512: the fine points keep their size.
    WriteWords(actor + kLevel, {level});
    FillArray(actor + kFine, 16, 60, 60, 0x16000000);
    log.clear();
    CallThiscall(kBindByMark, actor);
    EXPECT_EQ(ReadWords(ReadGuestU32(actor + kBound), 4), (std::vector<uint32_t>{0, 0, LevelActor(2), 0}));
    EXPECT_EQ(Header(actor + kFine), (std::vector<uint32_t>{60, 60}));

    // Kind 2: the weights summed as f32, then the strand virtual; with none, 0.0.
    SetKind(2);
    Record(2);
    const std::vector<float> weights = {0.1f, 1.0f / 3.0f, 2.71828175f, 1e-8f, 7.0e6f, 0.3f};
    SetEndPoints(actor, {1, 2, 3, 4, 5, 6}, weights);
    WriteWords(actor + kTotalWeight, {0x0BADBAD0});
    Layout();
    float sum = 0.0f;
    for (float w : weights) sum = float(double(sum) + double(w));
    EXPECT_EQ(ReadGuestU32(actor + kTotalWeight), Bits32(sum));
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{52, 51}));
    SetEndPoints(actor, {});
    WriteWords(actor + kTotalWeight, {0x0BADBAD0});
    Layout();
    EXPECT_EQ(ReadGuestU32(actor + kTotalWeight), 0u);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{52, 51}));
}

TEST_F(LayoutTest, AnUnknownRowOrTheStrayInterruptStopsTheProgram) {
    WriteWords(0xbd854 + 4 * 3, {0xbd3f9});
    SetKind(3);
    EXPECT_DEATH(CallThiscall(kLayout, actor), "jump table at 000BD3F1 went to unknown target 000BD3F9");
    PrepareCall({});
    ctx.esi = actor;
    EXPECT_DEATH(LookupGuestFunction(0xbd609)(&ctx), "software interrupt 89 at 000BD60D");
}

// ---- pool resize ----

struct ResizeTest : LayoutTest {
    void SetUp() override {
        LayoutTest::SetUp();
        WriteBytes(actor + kOptions, "\xFA", 1);  // stores (bit 1)
        WriteWords(actor + kVerticesPer, {4, 6});
        WriteWords(actor + kFineCount, {5});
        WriteWords(actor + kCoarseCount, {3});
    }
    void Pool(uint32_t count, uint32_t max) { FillArray(actor + kPool, 96, count, max, 0x96000000); }
};

TEST_F(ResizeTest, GrowingFillsThePoolWithZeroedRecordsAndSizesTheStores) {
    for (uint32_t kind : {0u, 2u}) {
        SCOPED_TRACE(kind);
        SetKind(kind);
        WriteWords(actor + kPool, {0, 0, 0});
        WriteWords(actor + kMaxCount, {100});
        WriteWords(actor + kLive, {0, 0x0BAD0000});
        FillArray(vertex_store + 60, 32, 8, 8, 0x32000000);
        FillArray(index_store + 44, 2, 12, 700, 0x02000000);
        FillArray(actor + kFine, 16, 1, 1, 0);
        FillArray(actor + kCoarse, 12, 1, 1, 0);
        allocator_calls.clear();
        CallThiscall(kResize, actor);
        EXPECT_EQ(Header(actor + kPool), (std::vector<uint32_t>{100, 100}));
        EXPECT_EQ(ReadWords(ReadGuestU32(actor + kPool) + 96 * 99, 24), std::vector<uint32_t>(24, 0));
        EXPECT_EQ(ReadGuestU32(actor + kCursor), 0u);
        EXPECT_EQ(Header(vertex_store + 60), (std::vector<uint32_t>{400, 400}));
        EXPECT_EQ(Header(index_store + 44), (std::vector<uint32_t>{600, 700}));  // room enough already
        EXPECT_EQ(Header(actor + kFine), (kind == 2 ? std::vector<uint32_t>{500, 500} : std::vector<uint32_t>{1, 1}));
        EXPECT_EQ(Header(actor + kCoarse), (kind == 2 ? std::vector<uint32_t>{300, 300} : std::vector<uint32_t>{1, 1}));
    }
    // The cursor: the smaller of the live count and the pool count.
    for (auto [live, cursor] : {std::pair{20u, 20u}, std::pair{35u, 30u}}) {
        Pool(30, 30);
        WriteWords(actor + kLive, {live});
        CallThiscall(kResize, actor);
        EXPECT_EQ(ReadGuestU32(actor + kCursor), cursor);
        EXPECT_EQ(ReadGuestU32(actor + kLive), live);
    }
    // The pool's count, not its room, gives the growth and bounds the cursor.
    Pool(30, 64);
    WriteWords(actor + kLive, {35});
    CallThiscall(kResize, actor);
    EXPECT_EQ(ReadGuestU32(actor + kCursor), 30u);
    EXPECT_EQ(ReadGuestU32(actor + kPool + 4), 100u);
    // Stores that could not be made are skipped; an actor not set up, or one at its size, is left.
    WriteWords(actor + kVertexStore, {0, 0});
    Pool(30, 30);
    CallThiscall(kResize, actor);
    EXPECT_EQ(ReadGuestU32(actor + kPool + 4), 100u);
    for (auto [flags, count] : {std::pair{0xFFFFFFFEu, 30u}, std::pair{1u, 100u}}) {
        Pool(count, count);
        WriteWords(actor + kStateFlags, {flags});
        WriteWords(actor + kLive, {30});
        allocator_calls.clear();
        CallThiscall(kResize, actor);
        EXPECT_EQ(ReadGuestU32(actor + kPool + 4), count);
        EXPECT_TRUE(allocator_calls.empty());
    }
}

TEST_F(ResizeTest, ShrinkingDropsThePoolsLastRecordsAndTheStoresFirstElements) {
    SetKind(2);
    WriteWords(actor + kMaxCount, {100});
    Pool(120, 120);
    WriteWords(actor + kLive, {120});
    WriteWords(actor + kCursor, {110});
    FillArray(vertex_store + 60, 32, 480, 480, 0x32000000);
    FillArray(index_store + 44, 2, 720, 720, 0x0200);
    FillArray(actor + kFine, 16, 600, 600, 0x16000000);
    FillArray(actor + kCoarse, 12, 360, 360, 0x12000000);
    CallThiscall(kResize, actor);
    EXPECT_EQ(ReadGuestU32(actor + kPool + 4), 100u);
    EXPECT_EQ(Word(actor + kPool, 96, 99, 23), 0x96000000u + 0x100 * 99 + 23);
    EXPECT_EQ(ReadWords(actor + kCursor, 2), (std::vector<uint32_t>{10, 100}));
    EXPECT_EQ(ReadGuestU32(vertex_store + 64), 400u);
    EXPECT_EQ(Word(vertex_store + 60, 32, 0, 1), 0x32000000u + 0x100 * 80 + 1);
    EXPECT_EQ(ReadGuestU32(index_store + 48), 720u - 120);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(index_store + 44)), (0x0200u + 120) | ((0x0200u + 121) << 16));
    EXPECT_EQ(ReadGuestU32(actor + kFine + 4), 500u);
    EXPECT_EQ(Word(actor + kFine, 16, 0, 2), 0x16000000u + 0x100 * 100 + 2);
    EXPECT_EQ(ReadGuestU32(actor + kCoarse + 4), 300u);
    EXPECT_EQ(Word(actor + kCoarse, 12, 0), 0x12000000u + 0x100 * 60);
    EXPECT_TRUE(asserts.empty());
    // The remainder is signed.
    SetKind(0);
    WriteWords(actor + kMaxCount, {5});
    Pool(6, 6);
    WriteWords(actor + kLive, {6});
    WriteWords(actor + kCursor, {uint32_t(-7)});
    FillArray(vertex_store + 60, 32, 8, 8, 0);
    FillArray(index_store + 44, 2, 12, 12, 0);
    CallThiscall(kResize, actor);
    EXPECT_EQ(ReadGuestU32(actor + kCursor), uint32_t(-2));
    // A maximum of 0 with live records: every record dropped, the cursor left where it was
    // (the game would stop at the divide fault).
    WriteBytes(actor + kOptions, "\x00", 1);
    WriteWords(actor + kMaxCount, {0});
    WriteWords(actor + kLive, {3});
    WriteWords(actor + kCursor, {2});
    Pool(3, 3);
    CallThiscall(kResize, actor);
    EXPECT_EQ(ReadWords(actor + kCursor, 2), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(ReadGuestU32(actor + kPool + 4), 0u);
}

// From the vertex removal: esi = the actor, edi = the records dropped, eax = the count,
// ecx = the vertex store object.
TEST_F(ResizeTest, EntryAtTheVertexRemovalRunsTheRestOfTheShrink) {
    WriteWords(actor + kMaxCount, {4});
    WriteWords(actor + kLive, {6});
    WriteWords(actor + kCursor, {5});
    FillArray(vertex_store + 60, 32, 30, 30, 0x32000000);
    FillArray(index_store + 44, 2, 36, 36, 0);
    PrepareCall({});
    const uint32_t esp = ctx.esp;
    auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
    push(ctx.ebx), push(ctx.esi), push(ctx.edi);
    ctx.esi = actor, ctx.edi = 2, ctx.eax = 7, ctx.ecx = vertex_store;
    LookupGuestFunction(0xbd9fa)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(vertex_store + 64), 23u);  // the count in eax
    EXPECT_EQ(ReadGuestU32(index_store + 48), 24u);   // 2 × 6
    EXPECT_EQ(ReadWords(actor + kCursor, 2), (std::vector<uint32_t>{1, 4}));
}

// ---- release ----

struct ReleaseTest : LayoutTest {
    void SetUp() override {
        LayoutTest::SetUp();
        render = AllocData(16);
        const uint32_t vtable = AllocData(4 * 100);
        WriteWords(vtable + 4 * 97, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({97, c->ecx, a});
                       RecordFrame();
                       if (a[0] == forget_clears) WriteGuestU32(actor + kComp56D, 0);
                       return 0u;
                   }))});
        WriteWords(render, {vtable});
        WriteWords(render_holder + 76, {render});
        for (auto [field, vt] : {std::pair{kVertexStore, kVtable72M}, std::pair{kIndexStore, kVtable56D},
                                 std::pair{kComp72I, kVtable72I}, std::pair{kComp56D, kVtable56D}}) {
            const uint32_t o = AllocData(72);
            WriteWords(o, {vt});
            WriteWords(actor + field, {o});
            companions.push_back(o);
        }
        SetEndPoints(actor, {1, 2});
        WriteWords(actor + kStateFlags, {0xF0F0F0F1});
        WriteWords(actor + kAccumulator, {0x0BAD077C});
        WriteWords(actor + kReleased, {0x0BAD0730});
    }
    uint32_t render = 0, forget_clears = 0;
    std::vector<uint32_t> companions;  // +1900, +1904, +1892, +1896
};

TEST_F(ReleaseTest, CompanionsAreToldToTheRenderSideAndDeletedThenTheBuffersReleased) {
    CallThiscall(kReleaseBuffers, actor, {0});
    std::vector<Call> want;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t vt = ReadGuestU32(companions[k]);
        want.push_back({97, render, {companions[k], 0, 0}});
        want.push_back({vt, companions[k], {1}});
    }
    EXPECT_EQ(log, want);
    EXPECT_EQ(frames, (std::vector<std::pair<uint32_t, uint32_t>>(8, {0x1a1950, 0})));
    for (uint32_t f : {kComp72I, kComp56D, kVertexStore, kIndexStore}) EXPECT_EQ(ReadGuestU32(actor + f), 0u);
    for (uint32_t array : {kFine, kCoarse, kEndPoints, kPool}) EXPECT_EQ(Header(actor + array), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReallocSizes(), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(actor + kStateFlags), 0xF0F0F0F2u);
    EXPECT_EQ(ReadWords(actor + kCursor, 3), (std::vector<uint32_t>{0, 0, kOne}));
    EXPECT_EQ(ReadGuestU32(actor + kReleased), kOne);
}

TEST_F(ReleaseTest, KeptEndPointsMissingRenderSideAndEmptyFields) {
    // Keep 1: the end points stay. No render-side object: no notification. A field of 0 is
    // skipped, and one that the notification clears is not deleted.
    WriteWords(actor + kIndexStore, {0});
    forget_clears = companions[3];
    CallThiscall(kReleaseBuffers, actor, {1});
    EXPECT_EQ(Header(actor + kEndPoints), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(ReallocSizes(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Order(), (std::vector<uint32_t>{97, kVtable72M, 97, kVtable72I, 97}));
    EXPECT_EQ(ReadGuestU32(actor + kComp56D), 0u);
    log.clear();
    WriteWords(render_holder + 76, {0});
    const uint32_t fields[4] = {kVertexStore, kIndexStore, kComp72I, kComp56D};
    for (uint32_t k = 0; k < 4; ++k) WriteWords(actor + fields[k], {companions[k]});
    CallThiscall(kReleaseBuffers, actor, {0});
    EXPECT_EQ(Order(), (std::vector<uint32_t>{kVtable72M, kVtable56D, kVtable72I, kVtable56D}));
    EXPECT_EQ(Header(actor + kEndPoints), (std::vector<uint32_t>{0, 0}));
}

TEST_F(ReleaseTest, CleanUpReleasesTheBuffersAndTheRingBeforeTheActorBase) {
    CallThiscall(kReleaseOwned, actor);
    EXPECT_EQ(log, (std::vector<Call>{{50, actor, {0}}, {kActorReleaseOwned, actor, {0}}}));
    EXPECT_EQ(frames.front(), (std::pair<uint32_t, uint32_t>{0x1a1980, 0}));
    EXPECT_EQ(Header(actor + kPool), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReallocSizes(), std::vector<uint32_t>{0});
}

// ---- the end-point native ----

TEST_F(LayoutTest, EndPointNativeSetsOnePointAndRebindsForKind5) {
    const std::vector<uint32_t> offset = {Bits32(1.5f), Bits32(-2.25f), Bits32(3.125f)};
    auto run = [&](uint32_t index) {
        log.clear();
        allocator_calls.clear();
        locals_seen.clear();
        Garble();
        return RunNative(kSetEndPoint, actor, {{index}, {0x4A0002}, offset, {Bits32(0.8125f)}});
    };
    // Point 3 of none: count 4, room by the growth rule; the points before keep the storage's bytes.
    SetKind(0);
    WriteWords(actor + kEndPoints, {0, 0, 0});
    const uint32_t result = run(3);
    EXPECT_EQ(locals_seen, std::vector<uint32_t>(4, 0));  // each local preset to 0
    EXPECT_EQ(ReadWords(result, 3), std::vector<uint32_t>(3, 0xFEEDFACE));
    EXPECT_EQ(Header(actor + kEndPoints), (std::vector<uint32_t>{4, 4 + 12 / 8 + 32}));
    EXPECT_EQ(ReallocSizes(), std::vector<uint32_t>{37 * 20});
    const uint32_t point = ReadGuestU32(actor + kEndPoints) + 60;
    EXPECT_EQ(ReadWords(point, 5), (std::vector<uint32_t>{0x4A0002, offset[0], offset[1], offset[2], Bits32(0.8125f)}));
    EXPECT_EQ(Header(actor + kFine), (std::vector<uint32_t>{60, 60}));  // not kind 5: untouched
    // Below the count: the count stays. A negative index changes nothing.
    run(1);
    EXPECT_EQ(ReadGuestU32(actor + kEndPoints + 4), 4u);
    EXPECT_TRUE(allocator_calls.empty());
    SetKind(5);
    const std::vector<uint32_t> before = ReadWords(actor, 512);
    run(0xFFFFFFFF);
    EXPECT_EQ(ReadWords(actor, 512), before);
    EXPECT_TRUE(allocator_calls.empty());
    // Kind 5: every point bound again by name, one fine point each.
    SetLevelActors({{0x4A0003, 0}, {0x4A0002, 0}, {0x4A0002, 0}});
    run(2);
    EXPECT_EQ(Header(actor + kBound), (std::vector<uint32_t>{4, 4}));
    EXPECT_EQ(ReadWords(ReadGuestU32(actor + kBound) + 4, 3), (std::vector<uint32_t>{LevelActor(1), LevelActor(1), LevelActor(1)}));
    EXPECT_EQ(Header(actor + kFine), (std::vector<uint32_t>{4, 4}));
    // Its epilogue entry: the saved registers, the two arguments.
    PrepareCall({0x0F000001, 0x0F000002});
    const uint32_t esp = ctx.esp;
    auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
    push(ctx.esi), push(ctx.edi);
    ctx.esi = 0x0BAD0E51, ctx.edi = 0x0BAD0ED1;
    LookupGuestFunction(0xbf696)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 12);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // The last slot of the room: the count reaches the max, which stays, with no reallocation.
    SetKind(0);
    const uint32_t room = AllocData(20 * 6);
    WriteWords(actor + kEndPoints, {room, 2, 6});
    run(5);
    EXPECT_EQ(Header(actor + kEndPoints), (std::vector<uint32_t>{6, 6}));
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(ReadWords(room + 100, 2), (std::vector<uint32_t>{0x4A0002, offset[0]}));
}

// ---- the class ----

struct RegistrationTest : ParticlesTest {
    // The stack of a call of the registration with the package text, as the caller leaves it.
    void Enter(uint32_t package = 0x230498) {
        PrepareCall({package});
        entry_esp = ctx.esp;
        head = ReadGuestU32(kpcr);
    }
    void Push(uint32_t v) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    // The frame of the registration after its allocation: the registration (with its try
    // level), the local holding the allocation and the three saved registers.
    void BuildFrame(uint32_t allocation, uint32_t try_level) {
        Push(try_level);
        Push(0x1a1a7b);
        Push(head);
        WriteGuestU32(kpcr, ctx.esp);
        Push(allocation);
        Push(ctx.ebx), Push(ctx.esi), Push(ctx.edi);
    }
    // The record constructor's arguments after this and the frame it ran in.
    std::vector<uint32_t> Constructed(uint32_t self, uint32_t package) {
        return {0, 1976, 0, 0, 0, 0, 0, 0x24ea2e, package, 0x229914, 0x4084004, 0xc1e80, 0x4b140, 0x1a1a7b, 0};
    }
    void ExpectReturnedWithTheRecord(uint32_t record) {
        EXPECT_EQ(ctx.eax, record);
        EXPECT_EQ(ctx.esp, entry_esp + 4);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    uint32_t entry_esp = 0, head = 0;
};

TEST_F(RegistrationTest, RegistrationConstructsTheRecordWithTheClassesValues) {
    const uint32_t record = CallCdecl(kRegister, {0x2304A0});
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(record, allocator_calls[0].result);
    EXPECT_EQ(log, (std::vector<Call>{{kRecordConstruct, record, Constructed(record, 0x2304A0)}}));
    EXPECT_EQ(ReadGuestU32(kGlobal1976), 0u);  // the caller stores it
    EXPECT_TRUE(asserts.empty());
    // A failed allocation: the assertion of line 20, and 0.
    InstallEmptyAllocator();
    log.clear();
    EXPECT_EQ(CallCdecl(kRegister, {0x230498}), 0u);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x24e534, 20}));
}

TEST_F(RegistrationTest, InternalConstructorRunsTheConstructorOnlyOnMemory) {
    for (uint32_t entry : {kInternalConstruct, 0xc1e84u}) {
        for (uint32_t memory : {0u, 0x01F4C000u}) {
            log.clear();
            PrepareCall({entry == kInternalConstruct ? memory : 0x0BAD0001});
            const uint32_t esp = ctx.esp;
            ctx.eax = 0x0EA00001;
            ctx.ecx = entry == kInternalConstruct ? 0x0EC00001 : memory;
            LookupGuestFunction(entry)(&ctx);
            EXPECT_EQ(ctx.esp, esp + 4);
            EXPECT_EQ(ctx.eax, memory == 0 ? 0x0EA00001u : memory);
            EXPECT_EQ(log, (memory == 0 ? std::vector<Call>{} : std::vector<Call>{{kActorConstruct, memory, {}}}));
        }
    }
}

TEST_F(RegistrationTest, StrayDecodesRunTheirBytesThenTheRegistration) {
    // Inside the internal constructor: ebx + 1 (and esi + [ebx-7]), then the whole routine.
    const uint32_t word = AllocData(16);
    WriteWords(word, {0x00012340});
    for (uint32_t entry : {0xc1e87u, 0xc1e89u, 0xc1e8bu}) {
        log.clear();
        Enter();
        ctx.ebx = entry == 0xc1e89 ? word + 7 : 0x0EB00000;
        ctx.esi = 0x0E510000;
        const uint32_t ebx = ctx.ebx;
        LookupGuestFunction(entry)(&ctx);
        ASSERT_EQ(log.size(), 1u) << std::hex << entry;
        ExpectReturnedWithTheRecord(log[0].self);
        EXPECT_EQ(ctx.ebx, ebx + 1);
        EXPECT_EQ(ctx.esi, entry == 0xc1e89 ? 0x0E522340u : 0x0E510000u);
    }
    // The far jump through [eax+0x7b].
    const uint32_t table = AllocData(16);
    bool jumped = false;
    WriteWords(table, {FakeAt([&jumped](GuestContext* c) {
                   jumped = true;
                   c->esp += 4;
               })});
    log.clear();
    Enter();
    ctx.eax = table - 0x7b;
    LookupGuestFunction(0xc1e91)(&ctx);
    EXPECT_TRUE(jumped);
    EXPECT_TRUE(log.empty());
    // The store of esp through address 0 is where the console faults.
    Enter();
    ctx.eax = table;
    EXPECT_DEATH(LookupGuestFunction(0xc1e9c)(&ctx), "stores esp through guest address 0");
}

TEST_F(RegistrationTest, EntriesInsideTheRegistrationJoinItsSteps) {
    // At the push of the chain head: -1 and the handler pushed, eax = the head.
    Enter();
    Push(0xFFFFFFFF);
    Push(0x1a1a7b);
    ctx.eax = head;
    LookupGuestFunction(0xc1e9d)(&ctx);
    ASSERT_EQ(log.size(), 1u);
    ExpectReturnedWithTheRecord(log[0].self);
    EXPECT_EQ(log[0].args, Constructed(log[0].self, 0x230498));

    // At the store of try level 0 after the allocation, branching on the zero flag it brings.
    for (uint32_t zf : {0u, 1u}) {
        log.clear();
        asserts.clear();
        const uint32_t allocation = AllocData(1280);
        Enter();
        BuildFrame(allocation, 0xFFFFFFFF);
        ctx.eax = allocation, ctx.zf = zf, ctx.esi = 0;
        LookupGuestFunction(0xc1ec7)(&ctx);
        ExpectReturnedWithTheRecord(zf ? 0 : allocation);
        EXPECT_EQ(log.size(), zf ? 0u : 1u);
        EXPECT_EQ(asserts.size(), zf ? 1u : 0u);
    }

    // At the first argument push, the package text in ecx (loaded after the null test's branch); and from
    // inside the try-level store, where it is not loaded, after dec esp and and al, [0xc1ed0].
    WriteBytes(0xc1ed0, "\xF0", 1);
    for (uint32_t entry : {0xc1ed1u, 0xc1ecau}) {
        log.clear();
        const uint32_t allocation = AllocData(1280) + 0x3C;
        Enter();
        BuildFrame(allocation, entry == 0xc1ed1 ? 0 : 0xFFFFFFFF);  // inside the try level's store
        ctx.eax = allocation, ctx.ecx = 0x0EC0FFEE;
        LookupGuestFunction(entry)(&ctx);
        const uint32_t self = entry == 0xc1eca ? (allocation & ~0xFFu) | (allocation & 0xF0) : allocation;
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].self, self);
        std::vector<uint32_t> args = Constructed(self, 0x0EC0FFEE);
        args.back() = entry == 0xc1ed1 ? 0 : 0xFFFFFFFF;
        EXPECT_EQ(log[0].args, args);
        EXPECT_EQ(ctx.esp, entry_esp + 4 - (entry == 0xc1eca ? 1 : 0));
    }

    // Inside the try-level store the subtract-with-borrow writes memory: sbb [sib + disp8], dh,
    // its SIB byte the null test's branch displacement (0xc1ecc) and its displacement the
    // byte after it (0xc1ecd), both read from the image.
    const uint32_t bytes = AllocData(0x400) + 0x200;
    const struct {
        uint8_t sib, disp;
        uint32_t ebx, esi, ebp, cf, address;
    } sbb[] = {
        {0x73, 0x8B, bytes + 0x40, 0x30, 0x0EB90000, 1, bytes + 0x40 + 2 * 0x30 - 0x75},  // ebx + 2 esi - 0x75
        {0x25, 0x11, 0x0EB00000, 0x0E500000, bytes, 0, bytes + 0x11},                        // ebp, no index
        {0xF4, 0x7F, 0x0EB00000, 4, 0x0EB90000, 1, 0},                                        // esp + 8 esi
    };
    for (const auto& k : sbb) {
        SCOPED_TRACE(int(k.sib));
        log.clear();
        const uint32_t allocation = AllocData(1280);
        Enter();
        BuildFrame(allocation, 0xFFFFFFFF);
        WriteBytes(0xc1ecc, &k.sib, 1);
        WriteBytes(0xc1ecd, &k.disp, 1);
        ctx.ebx = k.ebx, ctx.esi = k.esi, ctx.ebp = k.ebp, ctx.cf = k.cf;
        ctx.eax = allocation, ctx.edx = 0x0ED0A700;  // dh 0xA7
        const uint32_t address = k.address != 0 ? k.address : ctx.esp + 8 * k.esi + 0x7F;
        const uint8_t before = 0x3C;
        WriteBytes(address, &before, 1);
        LookupGuestFunction(0xc1eca)(&ctx);
        EXPECT_EQ(ReadGuestU8(address), uint8_t(0x3C - 0xA7 - k.cf));
        ASSERT_EQ(log.size(), 1u);
    }

    // Inside the push of the flags word: add al, [0xc1ee0]; adc al, [0xc1ee2]; and al, [eax];
    // then the push of ecx as the package text.
    WriteBytes(0xc1ee0, "\xA7", 1);
    WriteBytes(0xc1ee2, "\x5C", 1);
    const uint32_t base = AllocData(0x600) + 0x200;
    for (uint32_t al : {0x6Du, 0x12u}) {  // 0x6D + 0xA7 carries into the adc, 0x12 + 0xA7 does not
        SCOPED_TRACE(al);
        const uint32_t allocation = (base & ~0xFFu) | al;
        const uint32_t low = (al + 0xA7 + 0x5C + (al + 0xA7 > 0xFF ? 1 : 0)) & 0xFF;
        const uint32_t read = (allocation & ~0xFFu) | low;
        WriteBytes(read, "\x3C", 1);
        const uint32_t self = (allocation & ~0xFFu) | (low & 0x3C);
        log.clear();
        Enter();
        BuildFrame(allocation, 0);
        for (uint32_t v : {0x4b140u, 0xc1e80u, 0x4084004u, 0x229914u}) Push(v);
        ctx.eax = allocation, ctx.ecx = 0x0EC0FFEF;
        LookupGuestFunction(0xc1edf)(&ctx);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].self, self);
        EXPECT_EQ(log[0].args, Constructed(self, 0x0EC0FFEF));
        ExpectReturnedWithTheRecord(self);
    }
}

}  // namespace TW_TEST_FILE_ID
