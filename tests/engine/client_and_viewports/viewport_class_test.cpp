// The viewport source file's first group: the plane and scene helpers, the flag property's
// constructor and object196_b's static constructor, the viewport class's registration,
// link, serialisation and watched word, and object84_b's destructors.
#include "scene_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs routines of the guest program by address and compares what they return, what they leave in
// guest memory and which calls they make with values worked out here. A test lays out objects with
// AllocData, NewObject and WriteWords, replaces callees with Fake handlers that append to host
// vectors, then enters the routine through CallThiscall or CallCdecl. The scene tests use
// SceneFixture as it is, while ViewportClassTest also zeroes three class globals and records class
// constructions. The recording vectors keep growing during a test, so a second run inside one test
// has to clear those it counts.
constexpr uint32_t kPlaneFromPointNormal = 0x82970, kArray4ElementAddress = 0x82a60, kViewModeTest = 0x82a30,
                   kFlagConstruct = 0x82940, kObject196BStatic = 0x82c50, kRegister296 = 0x838e0, kLink296 = 0x839a0,
                   kLink296Finish = 0x83a68, kSerialize296 = 0x83830, kSetField144 = 0x83ab0,
                   kObject84BDestruct = 0x829b0, kObject84BDelete = 0x82a10;
// Addresses of data words, unlike the entry points above. The first three hold the address of a
// class record, with zero standing for a class not registered yet; the last is the word that
// decides whether the watched-word test's owner is told.
constexpr uint32_t kViewportGlobal = 0x4483ac, kObject84BGlobal = 0x448c1c, kClientBaseGlobal = 0x4483b0,
                   kRunning = 0x2c5144;

using SceneHelperTest = SceneFixture;

TEST_F(SceneHelperTest, PlaneIsTheNormalAndItsDotProductWithThePoint) {
    // A gap between the plane and the normal, so that a read beside the normal shows.
    const uint32_t plane = AllocData(16), gap = AllocData(16), normal = AllocData(12);
    WriteWords(gap, {0x40490FDB, 0x3F3504F3, 0xC0A00000, 0x41200000});
    auto run = [&](float x, float y, float z, float nx, float ny, float nz) {
        WriteFloat(normal, nx);
        WriteFloat(normal + 4, ny);
        WriteFloat(normal + 8, nz);
        // The point goes in by value as three float bit patterns and the normal by address. The
        // plane's own address must come back, as from a constructor.
        EXPECT_EQ(CallThiscall(kPlaneFromPointNormal, plane, {FloatBits(x), FloatBits(y), FloatBits(z), normal}), plane);
        return ReadWords(plane, 4);
    };
    std::mt19937 rng(150);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    for (int i = 0; i < 3000; ++i) {
        const float x = d(rng), y = d(rng), z = d(rng), nx = d(rng), ny = d(rng), nz = d(rng);
        // A product of two floats is exact in double precision (24 + 24 bits fit in 53), so
        // rounding enters at the two additions and the final conversion. Keep this order, y and z
        // first and x last: the comparison is on bits, and another order can change the last one.
        const float w = static_cast<float>((double(y) * ny + double(z) * nz) + double(x) * nx);
        ASSERT_EQ(run(x, y, z, nx, ny, nz),
                  (std::vector<uint32_t>{FloatBits(nx), FloatBits(ny), FloatBits(nz), FloatBits(w)}))
            << x << " " << y << " " << z << " " << nx << " " << ny << " " << nz;
    }
    EXPECT_EQ(run(1, 2, 3, 0, 0, 1), (std::vector<uint32_t>{0, 0, FloatBits(1), FloatBits(3)}));
    EXPECT_EQ(run(1, 5, 5, 2, 0, 0), (std::vector<uint32_t>{FloatBits(2), 0, 0, FloatBits(2)}));
    // -3 times 0 is negative zero, but adding the positive zero from z gives positive zero, so the
    // expected last word is 0 and not 0x80000000.
    EXPECT_EQ(run(7, -3, 9, 0, 0, 0), (std::vector<uint32_t>{0, 0, 0, 0}));
}

// Elements are 4 bytes apart, so index 3 of data at 0x00A1B2C0 is 12 bytes on, at 0x00A1B2CC. The
// view-mode routine follows the actor at viewport+48 to the mode word at actor+2524, the last word
// of the 2528 bytes allocated.
TEST_F(SceneHelperTest, ElementAddressAndViewModes) {
    const uint32_t array = MakeArray(0x00A1B2C0, 5, 9);
    EXPECT_EQ(CallThiscall(kArray4ElementAddress, array, {0}), 0x00A1B2C0u);
    EXPECT_EQ(CallThiscall(kArray4ElementAddress, array, {3}), 0x00A1B2CCu);
    const uint32_t actor = NewObject(2528), viewport = NewObject(52);
    WriteWords(viewport + 48, {actor});
    // 12 and 16 are the neighbours of the accepted range 13 to 15. 0x8000000D has 13 in its low
    // byte but must fail, so the whole word has to take part in the comparison.
    for (auto [mode, want] : std::vector<std::pair<uint32_t, uint32_t>>{
             {12, 0}, {13, 1}, {14, 1}, {15, 1}, {16, 0}, {0xFFFFFFFF, 0}, {0, 0}, {0x8000000D, 0}}) {
        WriteWords(actor + 2524, {mode});
        EXPECT_EQ(CallThiscall(kViewModeTest, viewport), want) << mode;
    }
}

// The base constructor must receive 0 whether the first argument is zero or a pattern, with the
// other three passed through unchanged. After that come two stores of the property itself: its
// vtable at +0 and 1 at +92.
TEST_F(SceneHelperTest, FlagPropertyIgnoresItsFirstArgument) {
    for (uint32_t first : {0u, 0x7A7A7A7Au}) {
        property_bases.clear();
        const uint32_t p = AllocData(96);
        EXPECT_EQ(CallThiscall(kFlagConstruct, p, {first, 0x1234, 0x2455ec, 0x4321}), p);
        ASSERT_EQ(property_bases.size(), 1u);
        EXPECT_EQ(property_bases[0].object, p);
        EXPECT_EQ(property_bases[0].args, (std::vector<uint32_t>{0, 0x1234, 0x2455ec, 0x4321}));
        EXPECT_EQ(ReadGuestU32(p), 0x236ce0u);
        EXPECT_EQ(ReadGuestU32(p + 92), 1u);
    }
}

// Rows of object196_b: name text, class global, offset, vtable, +92 (0 when untouched).
struct PropertyExpect {
    // The global is the address of the word that holds the property's class record, so it goes
    // through RecordOf before it is compared with the allocation's first argument. The offset is
    // the base constructor's second argument.
    uint32_t name, global, offset, vtable, word92;
};
// Expected at +92 where the constructor stores nothing there. It differs from both 0 and 1, so a
// stray store shows; the two rows that use it have vtables other than 0x236ce0.
constexpr uint32_t kUntouched = 0xBEEF0092;
const std::vector<PropertyExpect> kObject196BExpect = {
    {0x245680, 0x385170, 96, 0x236ce0, 1},         {0x245654, 0x385170, 100, 0x236ce0, 1},
    {0x245644, 0x385170, 104, 0x236ce0, 1},        {0x245620, 0x385170, 108, 0x236ce0, 1},
    {0x229d44, 0x385184, 60, 0x229a78, kUntouched}, {0x24560c, 0x38516c, 72, 0x236c38, kUntouched},
    {0x2455ec, 0x385170, 128, 0x236ce0, 1}};

// Runs the static constructor twice. The first run refuses one allocation and checks the
// arguments, the stores and the order of class registration; the second lets the allocations
// succeed and moves the outer part way through.
TEST_F(SceneHelperTest, Object196BStaticConstructorMakesItsRowsInOrder) {
    const uint32_t record = Record(0, 0), self = NewObject(52);
    WriteWords(self + 36, {record});
    // The expected result is 0x5A5A5A00: the constructor clears the low byte at +48 and must leave
    // the other three as they were.
    WriteGuestU32(self + 48, 0x5A5A5A77);
    refused_allocation = 2;
    std::vector<uint32_t> handlers;  // the frame handler open at each name lookup
    Fake(kNameFindOrAdd, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             // The word at fs:0 points at the innermost frame record, whose handler is its second
             // word. Reading it inside the name lookup proves that the constructor's frame is
             // already registered at that moment, once for each of the seven rows.
             handlers.push_back(ReadGuestU32(ReadGuestU32(c->fs_base) + 4));
             WriteGuestU32(c->ecx, NameOf(a[0]));
             return c->ecx;
         }));
    CallThiscall(kObject196BStatic, self);
    EXPECT_EQ(handlers, std::vector<uint32_t>(7, 0x19ef00));
    EXPECT_EQ(ReadGuestU32(self + 48), 0x5A5A5A00u);
    ASSERT_EQ(allocations.size(), kObject196BExpect.size());
    std::vector<uint32_t> order;
    // Two indexes are needed because row 2 is allocated but not built. From there on the
    // constructed properties lag by one: row 3 is compared with property_bases[2], and the total
    // is one less than the rows.
    for (size_t i = 0, built = 0; i < kObject196BExpect.size(); ++i) {
        const PropertyExpect& e = kObject196BExpect[i];
        const Allocation& a = allocations[i];
        EXPECT_EQ(a.args, (std::vector<uint32_t>{RecordOf(e.global), record, SceneFixture::NameOf(e.name), 4, 0,
                                                 0x0DE71CE5, 0}))
            << i;
        if (i == refused_allocation) continue;  // nothing built for it
        ASSERT_LT(built, property_bases.size());
        EXPECT_EQ(property_bases[built].object, a.object) << i;
        EXPECT_EQ(property_bases[built].args, (std::vector<uint32_t>{0, e.offset, 0x245670, 0x4000})) << i;
        EXPECT_EQ(ReadGuestU32(a.object), e.vtable) << i;
        EXPECT_EQ(ReadGuestU32(a.object + 92), e.word92) << i;
        ++built;
    }
    EXPECT_EQ(property_bases.size(), kObject196BExpect.size() - 1);
    // Each property class registered (package text 0x229908) and linked once, before its
    // first row's allocation.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x48ef0, 0x229908}, {0x47550, ReadGuestU32(0x385170)}, {kObjectAllocate, ReadGuestU32(0x385170)},
        {kObjectAllocate, ReadGuestU32(0x385170)}, {kObjectAllocate, ReadGuestU32(0x385170)},
        {kObjectAllocate, ReadGuestU32(0x385170)}, {0x492d0, 0x229908}, {0x48230, ReadGuestU32(0x385184)},
        {kObjectAllocate, ReadGuestU32(0x385184)}, {0x48e30, 0x229908}, {0x47440, ReadGuestU32(0x38516c)},
        {kObjectAllocate, ReadGuestU32(0x38516c)}, {kObjectAllocate, ReadGuestU32(0x385170)}};
    // The last row uses the class of the first four again and adds just an allocation to the list,
    // so a second registration or link of that class would fail here.
    EXPECT_EQ(calls, want);
    // The outer is read from this+36 for each row: one moved there during row 4 is the
    // outer of rows 5 to 7.
    const uint32_t moved = Record(0, 0);
    allocations.clear();
    property_bases.clear();
    refused_allocation = ~size_t{0};
    Fake(kPropertyBase, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             property_bases.push_back({c->ecx, a});
             // Row 4's allocation has already taken its outer when its base constructor runs.
             // Indexes 0 to 3 therefore expect the old record, and 4 to 6 the moved one.
             if (property_bases.size() == 4) WriteGuestU32(self + 36, moved);
             return c->ecx;
         }));
    CallThiscall(kObject196BStatic, self);
    ASSERT_EQ(allocations.size(), kObject196BExpect.size());
    for (size_t i = 0; i < allocations.size(); ++i)
        EXPECT_EQ(allocations[i].args[1], i < 4 ? record : moved) << "row " << i + 1;
}

// ---- the viewport class ----

struct ViewportClassTest : SceneFixture {
    // The fixture's own set-up comes first because guest memory and Fake belong to it. The globals
    // start at zero so that a class left from elsewhere cannot hide a registration; a test that
    // needs a record stores one afterwards.
    void SetUp() override {
        SceneFixture::SetUp();
        for (uint32_t g : {kViewportGlobal, kObject84BGlobal, kClientBaseGlobal}) WriteWords(g, {0});
        Fake(0x18980, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back(a);
                 frames.push_back(OpenFrames(c).at(0));
                 return c->ecx;
             }));
    }
    std::vector<std::vector<uint32_t>> constructs;
    std::vector<uint32_t> frames;  // the innermost frame's handler during each construction
};

TEST_F(ViewportClassTest, RegistrationBuildsTheRecordOrAssertsAndGivesZero) {
    const uint32_t package = 0x0230A4F8;
    const uint32_t record = CallCdecl(kRegister296, {package});
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_NE(record, 0u);
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 296, 9, 0, 0, 0, 0, 0x2457a2, package, 0x229914, 0x4084004,
                                                     0x119a0, 0x4b140}));
    // The registration's frame has no handler of its own: the host's, which passes exceptions on.
    EXPECT_EQ(frames, (std::vector<uint32_t>{kHostFrameHandler}));
    EXPECT_TRUE(asserts.empty());
    InstallEmptyAllocator();
    EXPECT_EQ(CallCdecl(kRegister296, {package}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x245450, 390}));
}

// The three classes are taken one after the other, each registered with its package text and then
// linked by its record, and the results land at +40, +1184 and +36. The slot-20 call depends on
// the initialised flag, so the link runs once before and once after it is set.
TEST_F(ViewportClassTest, LinkRegistersParentWithinClassAndMetaclassInOrder) {
    FakeClass(kObject84BGlobal, 0xe2ba0, 0xe2c60);
    FakeClass(kClientBaseGlobal, 0x87b10, 0x86c50);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    const uint32_t own = Record(0xDEAD0036, 0xDEAD0040);
    WriteGuestU32(kViewportGlobal, own);
    CallCdecl(kLink296);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0xe2ba0, 0x230498}, {0xe2c60, ReadGuestU32(kObject84BGlobal)},  {0x87b10, 0x230498},
        {0x86c50, ReadGuestU32(kClientBaseGlobal)}, {0x18ee0, 0x229908}, {0x194a0, ReadGuestU32(kMetaclassGlobal)}};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(ReadGuestU32(own + 40), ReadGuestU32(kObject84BGlobal));
    EXPECT_EQ(ReadGuestU32(own + 1184), ReadGuestU32(kClientBaseGlobal));
    EXPECT_EQ(ReadGuestU32(own + 36), ReadGuestU32(kMetaclassGlobal));
    EXPECT_TRUE(registered.empty());  // before the objects are initialised: no slot-20 call
    initialised = 1;
    CallCdecl(kLink296);
    EXPECT_EQ(registered, (std::vector<uint32_t>{own}));
    // The finishing step's entry: the metaclass check and the call, nothing before it.
    registered.clear();
    calls.clear();
    // The finishing step is entered by address without the link routine around it. The stack
    // pointer must be back at kStackTop afterwards, which shows that the step removes no more than
    // its own call put there.
    PrepareCall({});
    LookupGuestFunction(kLink296Finish)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(registered, (std::vector<uint32_t>{own}));
    EXPECT_TRUE(calls.empty());
    // The word at +36 no longer equals the metaclass record, so the finishing step must skip the
    // slot-20 call.
    WriteGuestU32(own + 36, 0x0BADC1A5);
    registered.clear();
    PrepareCall({});
    LookupGuestFunction(kLink296Finish)(&ctx);
    EXPECT_TRUE(registered.empty());
}

TEST_F(ViewportClassTest, SerialisationChainsTheFiveReferences) {
    const uint32_t viewport = NewObject(296);
    std::vector<std::pair<uint32_t, uint32_t>> refs, parent;
    // The parent's routine returns a word that is no archive. The first reference must still go to
    // archives[0], so the caller has to keep its own argument and not use this result.
    Fake(0xe2900, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             parent.push_back({c->ecx, a[0]});
             return 0x0E0E0E0Eu;
         }));
    // Five archives, each giving the next from its reference operation.
    std::vector<uint32_t> archives(6);
    for (auto& a : archives) a = AllocData(48);
    const uint32_t vtable = AllocData(40);
    WriteWords(vtable + 24, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   refs.push_back({c->ecx, a[0]});
                   for (size_t i = 0; i + 1 < archives.size(); ++i)
                       if (archives[i] == c->ecx) return archives[i + 1];
                   return 0u;
               }))});
    for (uint32_t a : archives) WriteWords(a, {vtable});
    CallThiscall(kSerialize296, viewport, {archives[0]});
    EXPECT_EQ(parent, (std::vector<std::pair<uint32_t, uint32_t>>{{viewport, archives[0]}}));
    // The references follow the order +52, +96, +84, +92, +88, which is not that of their offsets.
    // Each must go to the archive returned by the one before, so a routine that kept using its
    // argument would show archives[0] five times.
    EXPECT_EQ(refs, (std::vector<std::pair<uint32_t, uint32_t>>{{archives[0], viewport + 52},
                                                                {archives[1], viewport + 96},
                                                                {archives[2], viewport + 84},
                                                                {archives[3], viewport + 92},
                                                                {archives[4], viewport + 88}}));
}

// The setter returns the old value and stores the new one. The owner, found through viewport+24
// and client+40, hears of a change between zero and non-zero: 0 to 5 sends 8, 5 to 7 sends
// nothing, 7 to 0 sends 16.
TEST_F(ViewportClassTest, WatchedWordTellsTheOwnerOfSwitches) {
    const uint32_t viewport = NewObject(296), client = NewObject(208), owner = NewObject(8), vtable = AllocData(136);
    WriteWords(viewport + 24, {client});
    WriteWords(client + 40, {owner});
    WriteWords(owner, {vtable});
    std::vector<std::vector<uint32_t>> told;
    WriteWords(vtable + 132, {FakeAt(Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   told.push_back({c->ecx, a[0], a[1], a[2], a[3]});
                   return 0u;
               }))});
    // The low byte is zero while the word is not, so a test of a single byte would wrongly take
    // the switch for off.
    WriteWords(kRunning, {0x00000100});
    EXPECT_EQ(CallThiscall(kSetField144, viewport, {5}), 0u);
    EXPECT_EQ(CallThiscall(kSetField144, viewport, {7}), 5u);
    EXPECT_EQ(CallThiscall(kSetField144, viewport, {0}), 7u);
    EXPECT_EQ(told, (std::vector<std::vector<uint32_t>>{{owner, viewport, 8, 0, 0}, {owner, viewport, 16, 0, 0}}));
    told.clear();
    WriteWords(kRunning, {0});
    EXPECT_EQ(CallThiscall(kSetField144, viewport, {9}), 0u);
    EXPECT_EQ(CallThiscall(kSetField144, viewport, {0}), 9u);
    EXPECT_EQ(ReadGuestU32(viewport + 144), 0u);
    EXPECT_TRUE(told.empty());
}

TEST_F(ViewportClassTest, Object84BDestructorsRestoreTheTablesAndFreeOnBitZero) {
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back({0x36cb0, c->ecx});
             return 1u;
         }));
    Fake(0x39020, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back({0x39020, c->ecx});
             return 0u;
         }));
    RecordFreedSizes();
    // 0xFFFFFFFE has the other bits set but bit 0 clear, so a routine that tested the flags for
    // non-zero would free the object and fail.
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(flags);
        steps.clear();
        freed.clear();
        const uint32_t object = NewObject(84);
        // NewObject does not come from the recorded heap, so the block is entered by hand with the
        // size that the expected free reports. The words written next are junk, so the three table
        // addresses must really be stored.
        heap_blocks[object] = 84;
        WriteWords(object, {0x11111111});
        WriteWords(object + 40, {0x22222222, 0x33333333});
        EXPECT_EQ(CallThiscall(kObject84BDelete, object, {flags}), object);
        EXPECT_EQ(ReadWords(object, 1), (std::vector<uint32_t>{0x245488}));
        EXPECT_EQ(ReadWords(object + 40, 2), (std::vector<uint32_t>{0x245480, 0x24547c}));
        EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{0x36cb0, object}, {0x39020, object}}));
        // Freed through the engine's guarded free (given the size 84) on bit 0 only.
        using Frees = std::vector<std::pair<uint32_t, uint32_t>>;
        EXPECT_EQ(freed, ((flags & 1) ? Frees{{object, 84}} : Frees{}));
    }
    steps.clear();
    const uint32_t object = NewObject(84);
    CallThiscall(kObject84BDestruct, object);
    EXPECT_EQ(steps.size(), 2u);
}

}  // namespace TW_TEST_FILE_ID
