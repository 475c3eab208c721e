// The actor package's lifetime routines: every internal constructor on pattern-filled
// memory, the destructor chains with recording fakes, the deleting destructors' flags and
// the entries inside them.
#include <string>
#include <vector>

#include "support/engine_fakes.h"

namespace {

// SetUp puts a fake at each of these addresses, so a call the routines under test make here ends
// in a recorder and no real teardown or allocation runs.
constexpr uint32_t kBaseConstruct = 0x36b00, kConditionalDestroy = 0x36cb0, kStringDestroy = 0x12000,
                   kActorBaseDestruct = 0x4ddd0, kActor1304Destroy = 0x6f870, kFree = 0x11a40,
                   kArrayConstruct = 0x18fc82, kArrayDestroy = 0x18fc22, kActor1848Tail = 0x6f4ce;
// The base fake stores kRootVtable, so a constructor passes only if it overwrites that word
// afterwards. kPattern is nonzero, which lets a word set to 0 be told from a word left alone.
constexpr uint32_t kRootVtable = 0x233088, kPattern = 0xA5A5A5A5;
// Here these two are only compared as arguments of the array routines. The array fakes never call
// them.
constexpr uint32_t kElementConstruct = 0x13b430, kElementDestroy = 0x1af90;

// What a constructor does beyond the vtable and the three zeroed words at 928, 932 and 936.
// kNotActor leaves those three alone, kNine clears nine words more, kArray1204 clears three, and
// kTail1848 and kStrings1664 clear the same three and add work of their own. kStrings1772 and
// kBody3428A add array builds only.
enum Extra { kNone, kNotActor, kNine, kArray1204, kTail1848, kStrings1664, kStrings1772, kBody3428A };
struct ConstructCase {
    uint32_t entry, vtable;
    Extra extra;
};
// A call made from a stub is expected to return within 16 bytes of the entry, so a row whose code
// lies elsewhere also needs a row in kBodies.
const ConstructCase kConstructCases[] = {
    {0x71420, 0x240428, kNotActor}, {0x71540, 0x238cd8, kNone},     {0x71550, 0x2406c0, kNone},
    {0x71560, 0x240790, kNone},     {0x71570, 0x240860, kNone},     {0x71580, 0x240928, kNine},
    {0x71590, 0x2409f0, kNone},     {0x715a0, 0x240ab8, kNone},     {0x715b0, 0x240b80, kNone},
    {0x715c0, 0x238da0, kNone},     {0x715d0, 0x240c48, kNone},     {0x715e0, 0x240d10, kNone},
    {0x715f0, 0x240dd8, kNone},     {0x71600, 0x240ea0, kNone},     {0x71610, 0x240f68, kNone},
    {0x71620, 0x241030, kNone},     {0x71630, 0x2410f8, kNone},     {0x71640, 0x2411c0, kNone},
    {0x71650, 0x241288, kNone},     {0x71660, 0x241350, kArray1204}, {0x71670, 0x241418, kTail1848},
    {0x71680, 0x2414e0, kArray1204}, {0x71690, 0x2415a8, kStrings1664}, {0x716a0, 0x241670, kNone},
    {0x716b0, 0x241738, kNone},     {0x716c0, 0x241800, kNone},     {0x716d0, 0x2418c8, kNone},
    {0x716e0, 0x241990, kNone},     {0x716f0, 0x241a58, kNone},     {0x71700, 0x241b20, kNone},
    {0x71710, 0x241be8, kNone},     {0x71720, 0x241cb0, kNone},     {0x71730, 0x241d78, kNone},
    {0x71740, 0x241e40, kStrings1772}, {0x71750, 0x241f08, kNone},  {0x71760, 0x241fd0, kNone},
    {0x71770, 0x242098, kNone},     {0x71780, 0x242160, kNone},     {0x71790, 0x242228, kNone},
    {0x717a0, 0x2422f0, kNone},     {0x717b0, 0x2423b8, kNone},     {0x717c0, 0x242480, kNone},
    {0x717d0, 0x242548, kNone},     {0x717e0, 0x242610, kNone},     {0x717f0, 0x2426d8, kNone},
    {0x71800, 0x2427a0, kNone},     {0x71810, 0x242940, kNone},     {0x71820, 0x242be0, kBody3428A},
    {0x71830, 0x242cd0, kNone},     {0x71840, 0x242d98, kNone},     {0x71850, 0x242e60, kNone},
    {0x71860, 0x242f28, kNone},     {0x71870, 0x242ff0, kNone},     {0x71880, 0x2430b8, kNone},
    {0x71890, 0x243180, kNone},
};

// Runs the lifetime routines against fakes that log their calls in order. Each plain fake adds 4
// to esp to drop the return address, as a real return would, and the routine's own stack
// arithmetic depends on that. The object and the logs live for a whole test, so a loop over cases
// has to clear the logs it compares.
class LifetimeTest : public EngineFixture {
protected:
    // One log shared by the fakes, so the order between different kinds of call can be compared,
    // such as an array release between two strings.
    std::vector<std::string> events;
    std::vector<RecordedCall> frees;
    std::vector<int32_t> states;  // the destructor frame's state at each of its calls
    std::vector<uint32_t> destroy_returns;  // where each conditional destroy returns to
    std::vector<uint32_t> construct_returns;  // where the base construction and each array build return to

    // The state word of a destructor frame lies 0x10 above the caller's esp at the call.
    void RecordState(GuestContext* c, uint32_t argument_bytes) {
        // On entry esp points to the return address, so 4 plus the argument bytes leads back to
        // the caller's esp. With no arguments the state is at esp + 0x14; under the array
        // destroyer's 16 bytes it is at esp + 0x24.
        states.push_back(static_cast<int32_t>(ReadGuestU32(c->esp + 4 + argument_bytes + 0x10)));
    }

    // The frame's handler word, 0xc above the caller's esp; 0 when the frame is not the head
    // of the registration chain.
    std::vector<uint32_t> handlers;
    // Must run before the fake pops anything, because the frame is found by its distance from esp.
    void RecordFrame(GuestContext* c, uint32_t argument_bytes) {
        // The registration is three words, the old head, the handler and the state. It starts 8
        // above the caller's esp, which puts the handler at 0xc and the state at 0x10.
        const uint32_t registration = c->esp + 4 + argument_bytes + 8;
        // The 0 recorded for an unlinked frame matches no expected handler, so a destructor that
        // fails to link its frame shows up as a mismatch.
        handlers.push_back(ReadGuestU32(c->fs_base) == registration ? ReadGuestU32(registration + 4) : 0);
    }

    // Lower case without a prefix, the form the expected event strings use: 0x242be0 becomes
    // "242be0". A 32-bit value needs at most 8 digits and the terminator, so 16 bytes suffice.
    static std::string Hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kBaseConstruct, [this](GuestContext* c) {
            WriteGuestU32(c->ecx, kRootVtable);
            events.push_back("base");
            // Read before esp moves, while the return address is still on top of the stack.
            construct_returns.push_back(ReadGuestU32(c->esp));
            c->eax = c->ecx;
            c->esp += 4;
        });
        // The conditional destroy reads +0 at each call.
        Fake(kConditionalDestroy, [this](GuestContext* c) {
            // The vtable word is read at the moment of the call, so the event names the class
            // whose destructor is running. A chain shows up as a series of destroy events with
            // changing vtables.
            events.push_back("destroy " + Hex(ReadGuestU32(c->ecx)));
            destroy_returns.push_back(ReadGuestU32(c->esp));
            RecordState(c, 0);
            RecordFrame(c, 0);
            c->esp += 4;
        });
        Fake(kStringDestroy, [this](GuestContext* c) {
            // The offset within the object identifies the string member. The subtraction uses the
            // value object has when the fake runs, so it may be assigned after the fakes are
            // installed.
            events.push_back("string " + std::to_string(c->ecx - object));
            RecordState(c, 0);
            c->esp += 4;
        });
        Fake(kActorBaseDestruct, [this](GuestContext* c) {
            events.push_back("actor_base " + Hex(ReadGuestU32(c->ecx)));
            parent_return = ReadGuestU32(c->esp);
            RecordState(c, 0);
            // Replaces the vtable word, so the next destructor run on the same object can't pass
            // on a value left from the run before.
            WriteGuestU32(c->ecx, 0x238cd8);
            c->esp += 4;
        });
        // Records no state and leaves the vtable alone, so a chain that ends here adds one entry
        // fewer to states than to events.
        Fake(kActor1304Destroy, [this](GuestContext* c) {
            events.push_back("actor1304 " + Hex(ReadGuestU32(c->ecx)));
            c->esp += 4;
        });
        Fake(kFree, Recorder(2, &frees));
        // The arguments are address, element size, count, element constructor and element
        // destructor. Five words make 20 bytes, the amount skipped below to reach the caller's
        // frame. The state goes into the event text and not into states.
        Fake(kArrayConstruct, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 12u);
                 EXPECT_EQ(a[3], kElementConstruct);
                 EXPECT_EQ(a[4], kElementDestroy);
                 events.push_back("build " + std::to_string(a[0] - object) + " " + std::to_string(a[2]) + " state " +
                                  std::to_string(static_cast<int32_t>(ReadGuestU32(ctx.esp + 4 + 20 + 0x10))));
                 RecordFrame(&ctx, 20);
                 construct_returns.push_back(ReadGuestU32(ctx.esp));
                 return 0u;
             }));
        // Four arguments, so 16 bytes lie between the return address and the caller's esp.
        Fake(kArrayDestroy, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 12u);
                 EXPECT_EQ(a[3], kElementDestroy);
                 events.push_back("array " + std::to_string(a[0] - object) + " " + std::to_string(a[2]));
                 RecordState(&ctx, 16);
                 return 0u;
             }));
        // The tail entry stores eax (0) at +1808..+1816 and the vtable, pops esi and returns.
        Fake(kActor1848Tail, [this](GuestContext* c) {
            // eax is logged because the three stores below take their value from it: the
            // constructor has to arrive with eax already 0.
            events.push_back("tail eax " + Hex(c->eax));
            WriteGuestU32(c->esi, 0x241418);
            for (uint32_t o = 1808; o <= 1816; o += 4) WriteGuestU32(c->esi + o, c->eax);
            c->eax = c->esi;
            // The constructor pushed esi before it came here, so the saved esi lies on top with
            // the return address above it. That is why esp moves by 4 twice.
            c->esi = ReadGuestU32(c->esp);
            c->esp += 4;
            c->esp += 4;
        });
        // Larger than the largest instance under test, 3428 bytes, so a store somewhat past the
        // end of an object still lands in memory the constructor test compares.
        object = AllocData(4096);
    }

    // Covers the same 4096 bytes that SetUp allocates; the two sizes have to change together.
    void Fill() {
        for (uint32_t o = 0; o < 4096; o += 4) WriteGuestU32(object + o, kPattern);
    }

    uint32_t object = 0;
    uint32_t parent_return = 0;  // where actor_base's destructor returns to
};

// Runs each constructor on patterned memory, then compares the whole block word by word against
// the vtable and a list of offsets that must be 0. A missing store and a stray one both fail.
TEST_F(LifetimeTest, EveryInternalConstructorStoresItsVtableAndOnlyItsFields) {
    // The bodies whose own code is known return their calls inside it; a body reached only
    // by its stub's jump returns them inside that stub.
    const struct {
        uint32_t entry, body, end;  // the body's code runs up to the next routine's entry
    } kBodies[] = {{0x715c0, 0x4f0e0, 0x4f110}, {0x716b0, 0x6f9e0, 0x6fa10}, {0x71820, 0x70df0, 0x70e64}};
    for (const ConstructCase& c : kConstructCases) {
        SCOPED_TRACE(Hex(c.entry));
        Fill();
        events.clear();
        construct_returns.clear();
        EXPECT_EQ(CallCdecl(c.entry, {object}), object);
        // Default range for a routine that is only a 16-byte stub; the loop below replaces it when
        // the code lies in a body elsewhere.
        uint32_t from = c.entry, to = c.entry + 16;
        for (const auto& b : kBodies)
            if (b.entry == c.entry) from = b.body, to = b.end;
        for (uint32_t r : construct_returns) {
            // Strictly greater, because a return address lies behind its call instruction and so
            // can't equal the start of the code.
            EXPECT_GT(r, from) << Hex(r);
            EXPECT_LT(r, to) << Hex(r);
        }
        std::vector<uint32_t> zero;
        // The list holds the offsets expected to be 0; the conditions below add to it, so one
        // constructor can collect several groups. kTail1848 ends with nine: 928 to 936, 1204 to
        // 1212 and 1808 to 1816.
        if (c.extra != kNotActor) zero = {928, 932, 936};
        if (c.extra == kNine)
            for (uint32_t o = 1088; o <= 1120; o += 4) zero.push_back(o);
        if (c.extra == kArray1204 || c.extra == kTail1848 || c.extra == kStrings1664)
            for (uint32_t o : {1204u, 1208u, 1212u}) zero.push_back(o);
        if (c.extra == kTail1848)
            for (uint32_t o : {1808u, 1812u, 1816u}) zero.push_back(o);
        EXPECT_EQ(ReadGuestU32(object), c.vtable);
        for (uint32_t o = 4; o < 4096; o += 4) {
            bool z = std::find(zero.begin(), zero.end(), o) != zero.end();
            // Stops the test at the first wrong word and prints its offset, where a plain
            // expectation could report over a thousand words for one bad constructor.
            ASSERT_EQ(ReadGuestU32(object + o), z ? 0u : kPattern) << o;
        }
        std::vector<std::string> expected{"base"};
        if (c.extra == kTail1848) expected.push_back("tail eax 0");
        if (c.extra == kStrings1664) expected.push_back("build 1564 8 state 1");
        // The first array covers 24 elements of 12 bytes from 1100, which ends at 1388, exactly
        // where the second begins. The state rises from 0 to 1 between the builds, so a throw in
        // the second build finds the first one marked as built.
        if (c.extra == kStrings1772) {
            expected.push_back("build 1100 24 state 0");
            expected.push_back("build 1388 24 state 1");
        }
        if (c.extra == kBody3428A) expected.push_back("build 3116 8 state 3");
        EXPECT_EQ(events, expected);
        // A null argument writes nothing and calls nothing.
        events.clear();
        CallCdecl(c.entry, {0});
        EXPECT_TRUE(events.empty());
    }
}

// The body is entered directly with the instance in ecx, without the stub that takes a stack
// argument. Its vtable is the parent's, 0x242af0, while the stub at 0x71820 ends with 0x242be0
// after the same array build.
TEST_F(LifetimeTest, Actor3428BConstructionIsAnEntryOfItsOwn) {
    Fill();
    EXPECT_EQ(CallThiscall(0x70df0, object), object);
    EXPECT_EQ(ReadGuestU32(object), 0x242af0u);
    EXPECT_EQ(ReadGuestU32(object + 928), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"base", "build 3116 8 state 3"}));
}

// Each destroy event with a new vtable marks the step to the next parent: 242be0, 242af0, 242a18,
// 242868. Members go from high offsets to low within the chain, and the base destructor still sees
// the last vtable stored.
TEST_F(LifetimeTest, Actor3428ADestructionRunsTheWholeChain) {
    Fill();
    CallThiscall(0x70ec0, object);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "destroy 242be0", "destroy 242af0", "string 3400", "string 3300", "string 3284",
                          "string 3272", "string 3260", "string 3248", "array 3116 8", "string 2724", "string 2648",
                          "string 2484", "destroy 242a18", "string 2184", "destroy 242868", "string 1636",
                          "string 1620", "string 1608", "string 1424", "string 1412", "string 1080",
                          "actor_base 242868"}));
}

TEST_F(LifetimeTest, Actor1772ReleasesFromTheLastStringDownToTheFirstArray) {
    Fill();
    CallThiscall(0x700e0, object);
    EXPECT_EQ(events, (std::vector<std::string>{"destroy 241e40", "string 1760", "string 1748", "string 1736",
                                                "string 1724", "string 1712", "string 1700", "string 1688",
                                                "string 1676", "array 1388 24", "array 1100 24",
                                                "actor_base 241e40"}));
    // One state for each of the twelve events: 10 at the conditional destroy, 9 to 2 at the eight
    // strings, 1 and 0 at the arrays, -1 at the parent call. The state is lowered before each
    // release, so an unwind out of a release would not run that release again.
    EXPECT_EQ(states, (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}));
    // The parent call returns behind the ten releases (12 bytes each), inside the destructor.
    EXPECT_EQ(parent_return, 0x700e0u + 0x3f + 10 * 12);
}

// The object isn't refilled between cases, since each destructor stores its own vtable first. The
// vtable in the last event belongs to the last class in the chain that stored one.
TEST_F(LifetimeTest, SmallerChains) {
    struct Case {
        uint32_t destructor;
        std::vector<std::string> expected;
    } cases[] = {
        {0x6fb50, {"destroy 2418c8", "string 1488", "string 1456", "string 1444", "string 1304", "actor1304 2418c8"}},
        {0x6faa0, {"destroy 241800", "destroy 241738", "string 1316", "actor1304 241738"}},
        {0x6ffd0, {"destroy 241d78", "destroy 241cb0", "actor_base 241cb0"}},
        {0x713b0, {"destroy 243180", "string 1128", "string 1084", "destroy 2430b8", "actor_base 2430b8"}},
        {0x710d0, {"destroy 242e60", "destroy 242d98", "actor_base 242d98"}},
        {0x70300, {"destroy 241fd0", "destroy 241f08", "actor_base 241f08"}},
        {0x6fcf0, {"destroy 241a58", "destroy 241990", "actor_base 241990"}},
        {0x6fe50, {"destroy 241be8", "string 1080", "destroy 241990", "actor_base 241990"}},
        {0x707d0, {"destroy 242548", "string 1392", "destroy 241f08", "actor_base 241f08"}},
        {0x71180, {"destroy 242f28", "string 1100", "string 1088", "actor_base 242f28"}},
        {0x70bb0, {"destroy 242940", "destroy 242868", "string 1636", "string 1620", "string 1608", "string 1424",
                   "string 1412", "string 1080", "actor_base 242868"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.destructor));
        events.clear();
        CallThiscall(c.destructor, object);
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(LifetimeTest, EveryDestructorLinksItsOwnFrameAndStoresItsVtable) {
    struct Case {
        uint32_t destructor, vtable, handler;
        uint32_t parent;  // the parent's vtable; 0 for actor_base's destructor, 1 for actor1304's
    } cases[] = {
        {0x6f980, 0x241738, 0x19daa6, 1}, {0x6faa0, 0x241800, 0x19dab8, 0x241738},
        {0x6fb50, 0x2418c8, 0x19db10, 1}, {0x6fbe0, 0x241990, 0x19dec8, 0},
        {0x6fcf0, 0x241a58, 0x19db28, 0x241990}, {0x6fda0, 0x241b20, 0x19db28, 0x241990},
        {0x6fe50, 0x241be8, 0x19db56, 0x241990}, {0x6feb0, 0x241cb0, 0x19dec8, 0},
        {0x6ffd0, 0x241d78, 0x19db68, 0x241cb0}, {0x700e0, 0x241e40, 0x19dc58, 0},
        {0x701f0, 0x241f08, 0x19dec8, 0}, {0x70300, 0x241fd0, 0x19dc98, 0x241f08},
        {0x703b0, 0x242098, 0x19dc98, 0x241f08}, {0x70460, 0x242160, 0x19dc98, 0x241f08},
        {0x70510, 0x242228, 0x19dc98, 0x241f08}, {0x705c0, 0x2422f0, 0x19dc98, 0x241f08},
        {0x70670, 0x2423b8, 0x19dc98, 0x241f08}, {0x70720, 0x242480, 0x19dc98, 0x241f08},
        {0x707d0, 0x242548, 0x19dc86, 0x241f08}, {0x70890, 0x242610, 0x19dc98, 0x241f08},
        {0x70940, 0x2426d8, 0x19dc98, 0x241f08}, {0x709f0, 0x2427a0, 0x19dec8, 0},
        {0x70a40, 0x242868, 0x19dd0c, 0}, {0x70bb0, 0x242940, 0x19dd28, 0x242868},
        {0x70c00, 0x242a18, 0x19dd56, 0x242868}, {0x70cc0, 0x242af0, 0x19ddfe, 0x242a18},
        {0x70ec0, 0x242be0, 0x19de58, 0x242af0}, {0x70f70, 0x242cd0, 0x19dec8, 0},
        {0x70fc0, 0x242d98, 0x19dec8, 0}, {0x710d0, 0x242e60, 0x19de78, 0x242d98},
        {0x71180, 0x242f28, 0x19deb4, 0}, {0x71250, 0x242ff0, 0x19dec8, 0},
        {0x712a0, 0x2430b8, 0x19dec8, 0}, {0x713b0, 0x243180, 0x19df04, 0x2430b8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.destructor));
        events.clear();
        handlers.clear();
        destroy_returns.clear();
        CallThiscall(c.destructor, object);
        ASSERT_FALSE(events.empty());
        // Only the first event is the destructor's own for certain; later ones may come from its
        // parents.
        EXPECT_EQ(events[0], "destroy " + Hex(c.vtable));
        // Every destructor has the same prologue: its conditional destroy returns 0x30 into
        // it (actor1088_a's return point is its entry 0x70000).
        EXPECT_EQ(destroy_returns[0], c.destructor + 0x30);
        ASSERT_FALSE(handlers.empty());
        // As with the first event, the first handler belongs to the frame of the destructor
        // called, and further entries come from parents with frames of their own.
        EXPECT_EQ(handlers[0], c.handler);
        // For 0x6faa0 the parent is a vtable, so "destroy 241738" is expected. For 0x6f980 it is 1
        // and gives "actor1304 241738"; for 0x6fbe0 it is 0 and gives "actor_base 241990".
        const std::string parent = c.parent == 0   ? "actor_base " + Hex(c.vtable)
                                   : c.parent == 1 ? "actor1304 " + Hex(c.vtable)
                                                   : "destroy " + Hex(c.parent);
        // The search starts behind the first event, so the destructor's own conditional destroy
        // can't stand in for the parent's. String releases may lie between the two.
        EXPECT_NE(std::find(events.begin() + 1, events.end(), parent), events.end()) << parent;
    }
    // The constructor bodies that build string arrays do so under frames of their own.
    struct Body {
        uint32_t entry;
        // One handler for each array build, because the base construction fake records no frame.
        // 0x71740 builds two arrays under one frame and so lists its handler twice.
        std::vector<uint32_t> handlers;
    } bodies[] = {{0x71690, {0x19d9d6}}, {0x71740, {0x19dba0, 0x19dba0}}, {0x71820, {0x19de42}}};
    for (const Body& b : bodies) {
        SCOPED_TRACE(Hex(b.entry));
        handlers.clear();
        CallCdecl(b.entry, {object});
        EXPECT_EQ(handlers, b.handlers);
    }
}

TEST_F(LifetimeTest, DeletingDestructorsFreeTheirSizeForOddFlagsOnly) {
    struct Case {
        // A first_vtable of 0 skips the check of the first event; the run must still log
        // something. size is the byte count expected as the second argument of the free call.
        uint32_t deleter, first_vtable, size;
    } cases[] = {
        {0x6f950, 0, 1304}, {0x6fa10, 0x241738, 1332}, {0x6fa70, 0x241800, 1360},
        {0x6fb20, 0x2418c8, 1572}, {0x6fc60, 0x241990, 1080}, {0x6fcc0, 0x241a58, 1080},
        {0x6fd70, 0x241b20, 1128}, {0x6fe20, 0x241be8, 1100}, {0x6ff30, 0x241cb0, 1080},
        {0x6ffa0, 0x241d78, 1088}, {0x700b0, 0x241e40, 1772}, {0x70270, 0x241f08, 1392},
        {0x702d0, 0x241fd0, 1392}, {0x70380, 0x242098, 1396}, {0x70430, 0x242160, 1396},
        {0x704e0, 0x242228, 1432}, {0x70590, 0x2422f0, 1412}, {0x70640, 0x2423b8, 1392},
        {0x706f0, 0x242480, 1400}, {0x707a0, 0x242548, 1436}, {0x70860, 0x242610, 1392},
        {0x70910, 0x2426d8, 1404}, {0x709c0, 0x2427a0, 1080}, {0x70b20, 0x242868, 2148},
        {0x70b80, 0x242940, 2148}, {0x70c90, 0x242a18, 2480}, {0x70dc0, 0x242af0, 3428},
        {0x70e90, 0x242be0, 3428}, {0x70f40, 0x242cd0, 1124}, {0x71040, 0x242d98, 1080},
        {0x710a0, 0x242e60, 1192}, {0x71150, 0x242f28, 1172}, {0x71220, 0x242ff0, 1088},
        {0x71320, 0x2430b8, 1080}, {0x71380, 0x243180, 1144},
    };
    for (const Case& c : cases) {
        // Only bit 0 frees: an even flag word with other bits set frees nothing.
        for (uint32_t flags : {0u, 1u, 2u, 3u, 0xFFFFFFFEu}) {
            SCOPED_TRACE(Hex(c.deleter) + " flags " + std::to_string(flags));
            events.clear();
            frees.clear();
            // The instance address comes back in eax for each flag word, even after the free call.
            EXPECT_EQ(CallThiscall(c.deleter, object, {flags}), object);
            ASSERT_FALSE(events.empty());
            if (c.first_vtable != 0) {
                EXPECT_EQ(events[0], "destroy " + Hex(c.first_vtable));
            }
            if (flags & 1) {
                ASSERT_EQ(frees.size(), 1u);
                EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{object, c.size}));
                // The free call sits at the same place in each deleter: for 0x6fa70 it returns to
                // 0x6fa8a.
                EXPECT_EQ(frees[0].return_address, c.deleter + 0x1a);
            } else {
                EXPECT_TRUE(frees.empty());
            }
        }
    }
}

// Two different values show that the routine loads the word at run time. Both are exact in binary,
// 37 + 1/8 and -1/16, so comparing with a double needs no tolerance.
TEST_F(LifetimeTest, ConstantFloatIsReadFromTheImage) {
    WriteFloat(0x241e3c, 37.125f);
    CallCdecl(0x6ff90);
    EXPECT_EQ(guest::St(&ctx, 0), 37.125);
    WriteFloat(0x241e3c, -0.0625f);
    CallCdecl(0x6ff90);
    EXPECT_EQ(guest::St(&ctx, 0), -0.0625);
}

// Each block enters a routine past its start, so registers and stack must first be laid out as the
// skipped instructions would have left them.
TEST_F(LifetimeTest, EntriesInsideTheRoutines) {
    // 0x6f9fc: actor1332's vtable store, esi = this, the caller's esi pushed.
    Fill();
    PrepareCall({object});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = object;
    // Junk in eax and ecx proves that the returned address comes from esi.
    ctx.eax = ctx.ecx = 0x0ECC0ECC;
    LookupGuestFunction(0x6f9fc)(&ctx);
    EXPECT_EQ(ctx.eax, object);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop - 4);  // cdecl: the argument stays for the caller
    EXPECT_EQ(ReadGuestU32(object), 0x241738u);
    // The full constructor zeroes +928; from this entry the word keeps the pattern, because that
    // part of the body is skipped.
    EXPECT_EQ(ReadGuestU32(object + 928), kPattern);

    // 0x70000: actor1088_a's destructor after the conditional destroy: frame complete.
    events.clear();
    PrepareCall({});
    const uint32_t head = ReadGuestU32(ctx.fs_base);
    // Pushed from the highest word down: state -1, handler, old head. esp then points to a
    // finished registration, which becomes the chain head. The head has to be read before it is
    // replaced, as the destructor restores it from this record.
    for (uint32_t w : {0xFFFFFFFFu, 0x19db68u, head}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    WriteGuestU32(ctx.fs_base, ctx.esp);
    // A local word and the saved esi go below the registration, which puts it 8 above esp, the
    // distance RecordFrame and the destructor's epilogue rely on.
    for (uint32_t w : {object, kSentinelEsi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.esi = object;
    WriteGuestU32(object, 0x241d78);
    LookupGuestFunction(0x70000)(&ctx);
    EXPECT_EQ(events, (std::vector<std::string>{"destroy 241cb0", "actor_base 241cb0"}));
    // actor1080_b's call of its parent returns 0x3f into it, in front of the frame's
    // unlinking (as in actor1088_a, whose unlinking store holds the entry 0x70015).
    EXPECT_EQ(parent_return, 0x6feb0u + 0x3f);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x7186c: ebx + 1, then actor1088_b's internal constructor.
    Fill();
    events.clear();
    PrepareCall({object});
    ctx.ebx = 41;
    // The entry lies 4 bytes before the constructor stub at 0x71870 and runs on into it, so the
    // stack argument has to be in place already.
    LookupGuestFunction(0x7186c)(&ctx);
    EXPECT_EQ(ctx.ebx, 42u);
    EXPECT_EQ(ctx.eax, object);
    EXPECT_EQ(ReadGuestU32(object), 0x242ff0u);
    EXPECT_EQ(ctx.esp, kStackTop - 4);

    // 0x70ec1: a jump through the word at +88 of the record eax points to.
    uint32_t reached = 0;
    const uint32_t target = FakeAt([&](GuestContext* c) {
        reached = c->eax;
        // The routine jumps and doesn't call, so the return address on the stack is still the one
        // PrepareCall left. One pop brings esp back to kStackTop.
        c->esp += 4;
    });
    const uint32_t record = AllocData(96);
    WriteGuestU32(record + 88, target);
    PrepareCall({});
    ctx.eax = record;
    LookupGuestFunction(0x70ec1)(&ctx);
    EXPECT_EQ(reached, record);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// The distances to the routine behind are small: 0x70ba4 is 12 bytes before 0x70bb0, 0x70ebf one
// byte before 0x70ec0, and 0x70de2 14 bytes before 0x70df0. For the two destructors the first
// event is enough to show which one was reached.
TEST_F(LifetimeTest, EntriesThatRunWholeRoutines) {
    // The fillers run into the destructor behind them; 0x70e64 runs actor3428_a's body and
    // 0x70de2 runs into actor3428_b's constructor body.
    CallThiscall(0x70ba4, object);
    EXPECT_EQ(events.front(), "destroy 242940");
    events.clear();
    CallThiscall(0x70ebf, object);
    EXPECT_EQ(events.front(), "destroy 242be0");
    Fill();
    events.clear();
    EXPECT_EQ(CallThiscall(0x70e64, object), object);
    EXPECT_EQ(ReadGuestU32(object), 0x242be0u);
    EXPECT_EQ(events, (std::vector<std::string>{"base", "build 3116 8 state 3"}));
    Fill();
    EXPECT_EQ(CallThiscall(0x70de2, object), object);
    EXPECT_EQ(ReadGuestU32(object), 0x242af0u);
}

TEST_F(LifetimeTest, EntriesThatJoinInsideTheRoutines) {
    // 0x6fb55: actor1572's destructor from its frame linking, -1 and the handler pushed.
    PrepareCall({});
    const uint32_t head = ReadGuestU32(ctx.fs_base);
    // The handler is a dummy that is stored in the frame but not called, since none of the fakes
    // throws.
    for (uint32_t w : {0xFFFFFFFFu, 0x0BADF00Du}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.ecx = object;
    ctx.esi = kSentinelEsi;
    // With junk in eax, the head checked at the end must have been read from the chain behind this
    // entry.
    ctx.eax = 0x0EAA0EAA;
    LookupGuestFunction(0x6fb55)(&ctx);
    EXPECT_EQ(events, (std::vector<std::string>{"destroy 2418c8", "string 1488", "string 1456", "string 1444",
                                                "string 1304", "actor1304 2418c8"}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);

    // 0x70015: the unlinking store without its fs prefix writes ecx at guest address 0,
    // where the console faults: the program stops there.
    PrepareCall({});
    ctx.esp -= 16;
    ctx.ecx = 0x0ECC0ECC;
    // The death test runs the call in a child process, so the stop there leaves this process and
    // its context usable for the entries below.
    EXPECT_DEATH(LookupGuestFunction(0x70015)(&ctx), "stores ecx through guest address 0");

    // 0x6fa82 and 0x71232: the free call's join, with the word the size push would have
    // left on the stack; eax = the instance.
    for (uint32_t entry : {0x6fa82u, 0x71232u}) {
        SCOPED_TRACE(Hex(entry));
        frees.clear();
        PrepareCall({1});
        // The saved esi goes first and the size word ends on top. 0x5153 differs from both
        // deleters' real sizes, 1360 and 1088, so seeing it in the free call proves the size is
        // taken from the stack.
        for (uint32_t w : {kSentinelEsi, 0x5153u}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        ctx.esi = object;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, object);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        // The flag word is gone as well: the deleting destructor removes its own stack argument,
        // unlike the cdecl constructors above.
        EXPECT_EQ(ctx.esp, kStackTop);
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{object, 0x5153}));
        EXPECT_EQ(frees[0].return_address, entry - 0x12 + 0x1a);
    }
}

}  // namespace
