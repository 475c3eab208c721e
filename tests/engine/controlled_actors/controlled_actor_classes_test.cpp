// The controlled-actor source file: the class chain, the event thunks and the timed sight
// event, the sight, event-reach and facing checks, the getters, move timer and small
// methods, and the controlled-actor list with its natives, timed update and target scan.
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "engine/engine_object/class_fixture.h"
#include "native_runner.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Runs routines of the controlled-actor source by address in guest memory and compares their
// results, written fields and outgoing calls with values worked out on the host. SetUp plants the
// image constants and puts fakes in place of the callees; the fakes take their answers from sets
// such as probes, sees and invalid, and several append to one log. A test fills those sets, clears
// the log, makes the call and then reads both. The randomized tests recompute the formula in
// double and compare bits, while hand-picked cases pin equality, NaN and wraparound. The list
// tests add a world actor whose list starts at +1732 and goes on through +1524.
constexpr uint32_t kPackage = 0x230498, kFile = 0x24edd4;
// Callees that fakes replace. SetUp fakes the ones shared by many tests; kFromRotator, kToRotator
// and kActor3428Construct are faked inside the tests that need them, because their answers depend
// on that test's locals.
constexpr uint32_t kRecordConstruct = 0x18980, kFindFunction = 0x37290, kIsProbing = 0x35e50, kIsValid = 0x38c50,
                   kMemberCast = 0x5bb00, kFromRotator = 0x1cce0, kToRotator = 0x2e1b0, kSqrt = 0x134a0,
                   kLineCheck = 0x10c740, kActor3428Construct = 0x70df0;
// The number in these names is the object size the class is registered with: kReg3428 hands 3428
// and kCon3428 to the record constructor. kReg takes the package and returns the record; kLink
// takes no argument and works on the record stored in the class's global.
constexpr uint32_t kReg2148 = 0xc9d90, kLink2148 = 0xc2870, kReg2480 = 0xc9e50, kLink2480 = 0xca870,
                   kReg3428 = 0xc9f10, kLink3428 = 0xcbff0, kCon2148 = 0xc9d60, kCon2480 = 0xc9d70,
                   kCon3428 = 0xc9d80;
// Globals that hold class records. 0 means not registered yet, so the first use registers the
// class, stores the record here and links it; later uses just read it.
constexpr uint32_t kG2148 = 0x448bb8, kG2480 = 0x448bbc, kG3428 = 0x448bc0, kGBase = 0x447f68, kG1404 = 0x447fd4,
                   kG1144 = 0x447fc8;
// kNotifyBlock lies 15 bytes into kNotify, past the pushes that build its parameter block. A call
// entering there must have the block at esp already.
constexpr uint32_t kEvent4486d8 = 0xc27a0, kNotify = 0xc27d0, kNotifyBlock = 0xc27df, kTimedEventA = 0xc4aa0;
constexpr uint32_t kSeenBy = 0xc2b40, kEventReaches = 0xc4900, kDesiredRotation = 0xc47e0;
constexpr uint32_t kGetter1404 = 0xc21b0, kGetter1144 = 0xc2810, kMoveTimer = 0xc22a0, kFloatIdentity = 0xc2320,
                   kDelete = 0xc2840;
// kViewerExit is an address inside kViewerNative, at its common exit. Entering there needs the
// whole stack frame and the guard registration built by hand.
constexpr uint32_t kListAdd = 0xc8160, kListRemove = 0xc81b0, kTimedUpdateB = 0xc82e0, kViewerNative = 0xc7de0,
                   kViewerExit = 0xc7e62, kConeScan = 0xc7ef0, kOwnerWorld = 0xc7af0;
// Nonzero makes the timed routines read the timestamp twice and add the difference to the level's
// counter at +4416. Their constant -34 is applied either way.
constexpr uint32_t kTiming = 0x2c5180;

// Floats are compared through their bits, since a NaN never equals itself and 0.0 equals -0.0 as
// floats.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Shared state and fakes for all tests here. Each fake answers from a member below, so a test
// steers a routine by filling those members before the call.
struct ControlledActorTest : NativeRunner<ClassFixture> {
    void SetUp() override {
        ClassFixture::SetUp();
        // Zero in the class globals makes the first use register; zero in kTiming keeps timestamps
        // out of the counter unless a test turns timing on.
        for (uint32_t g : {kG2148, kG2480, kG3428, kGBase, kG1404, kG1144, kTiming}) WriteWords(g, {0});
        // Image constants: distinctive values, one per address.
        WriteFloat(0x22a038, 0.0f);
        // These values are short binary fractions, which a float holds exactly. The host
        // references can therefore repeat them as double literals, such as 1.0625 or 2.75, without
        // a rounding difference.
        WriteFloat(0x22f1d4, 1.0625f);
        WriteFloat(0x22f334, 0.3125f);
        WriteFloat(0x23d298, 2.75f);
        WriteFloat(0x247544, 0.4375f);
        WriteFloat(0x24ea6c, 1.1875f);
        WriteFloat(0x24ed88, 5.5f);
        WriteFloat(0x24eaec, 1.4375f);
        WriteFloat(0x24eaf0, 3.625f);
        // These two are eight bytes wide, unlike their neighbours: the seen-by range (r + 12.25) *
        // 1.375 reads them as doubles.
        WriteDouble(0x24ed00, 12.25);
        WriteDouble(0x24ecf8, 1.375);
        // Name indices of the events. The find-function fake turns an index into a function value,
        // so the log shows which of the four a routine looked up.
        WriteWords(0x4485e8, {301});
        WriteWords(0x4485ec, {302});
        WriteWords(0x4486d8, {303});
        WriteWords(0x448620, {304});
        // Text at each address that a registration, assertion or guard may pass on. The
        // expectations compare the addresses, not the characters.
        for (uint32_t t : {0x24f382u, 0x24f38eu, 0x24f3a6u, 0x230498u, 0x229914u, 0x24edd4u, 0x229bf0u,
                           0x24edc0u, 0x24f010u, 0x24f03cu, 0x24f05cu, 0x24f06cu, 0x24ecccu, 0x24ed40u, 0x24ed68u,
                           0x24ed8cu, 0x24efd0u, 0x24f0f8u, 0x24f128u})
            WriteText(t, "text" + std::to_string(t));
        // Stands in for the class record constructor: it keeps the object and its 13 arguments,
        // and notes the handler of the innermost guard registration, the second word of the entry
        // that kpcr points to.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a});
                 construct_handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 WriteWords(c->ecx, {record_vtable});
                 // Markers in the two words that must later hold the metaclass and the parent
                 // record. If linking left one alone, the chain test would see 0xC0C0C0C0.
                 WriteWords(c->ecx + 36, {0xC0C0C0C0, 0xC0C0C0C0});
                 return c->ecx;
             }));
        // The answer carries the name index: 303 gives 0xF000012F, which then shows up as the
        // function argument of the event call. The name equal to missing_name gives 0, as for an
        // object without that function.
        Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kFindFunction, c->ecx, a[0], a[1]});
                 return a[0] == missing_name ? 0u : 0xF0000000u + a[0];
             }));
        // A yes is 7 rather than 1, so a routine has to test for nonzero; one comparing with 1
        // would fail.
        Fake(kIsProbing, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 NoteGuard();
                 return probes.count({c->ecx, a[0]}) ? 7u : 0u;
             }));
        Fake(kIsValid, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 NoteGuard();
                 return invalid.count(c->ecx) ? 0u : 1u;
             }));
        // Returns element 0 of the array at +40, which NewLevel sets to the world actor. The count
        // lets a test prove that a routine left before it asked for the world.
        Fake(kMemberCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ++member_casts;
                 NoteGuard();
                 return ReadGuestU32(ReadGuestU32(c->ecx + 40));
             }));
        Fake(kLineCheck, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kLineCheck, c->ecx, a[0], a[1], a[2], a[3], a[4], a[5]});
                 NoteGuard();
                 return line_result;
             }));
        // Written without the Stdcall helper because the result goes back on the FPU stack. The
        // argument lies above the return address; esp moves by 4 for the return alone, so the
        // caller removes the argument. The root is taken in float, and the cone scan's reference
        // does the same.
        Fake(kSqrt, [](GuestContext* c) {
            guest::FpuPush(c, std::sqrt(Float(ReadGuestU32(c->esp + 4))));
            c->esp += 4;
        });
        // Actors: one vtable, slot 4 the event call, slot 52 the sight query.
        actor_vtable = AllocData(256);
        // Fills all 64 slots with values that name their index, so a call through an unexpected
        // slot goes to an address such as 0xDEAD0007. Slots 4 and 52 are then replaced.
        for (uint32_t i = 0; i < 64; ++i) WriteWords(actor_vtable + 4 * i, {0xDEAD0000 + i});
        // Logs {4, object, function, block, third argument}, followed by the block's first two
        // words when there is a block. The block has to be read now, as it sits on the caller's
        // stack. The return value is derived from the function so that a thunk passing it on can
        // be recognised.
        WriteWords(actor_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       std::vector<uint32_t> e{4, c->ecx, a[0], a[1], a[2]};
                       if (a[1] != 0)
                           for (uint32_t w : ReadWords(a[1], 2)) e.push_back(w);
                       log.push_back(e);
                       return 0xE7E70000u + a[0];
                   }))});
        // A yes is 0x100, whose low byte is 0. A routine that looked at the low byte alone would
        // take it for a no.
        WriteWords(actor_vtable + 208, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({52, c->ecx, a[0], a[1]});
                       NoteGuard();
                       return sees.count({c->ecx, a[0]}) ? 0x100u : 0u;
                   }))});
    }
    // The innermost guard registration while a callee runs: {next, handler, name, format, object}.
    void NoteGuard() {
        // kpcr holds the head of the registration chain, and 0xFFFFFFFF or 0 means that nothing is
        // registered. The copy starts at +4 and skips the next link, so last_guard[0] is the
        // handler and last_guard[3] the object.
        const uint32_t r = ReadGuestU32(kpcr);
        last_guard = r == 0xFFFFFFFF || r == 0 ? std::vector<uint32_t>{} : ReadWords(r + 4, 4);
    }
    std::vector<uint32_t> last_guard;
    // Builds an actor with every field zero apart from the vtable. A field a test doesn't set
    // therefore means no level, no group, no watched actor and no list link.
    uint32_t NewActor(uint32_t size = 3428) {
        const uint32_t a = AllocData(size);
        for (uint32_t w = 4; w < size; w += 4) WriteWords(a + w, {0});
        WriteWords(a, {actor_vtable});
        return a;
    }
    // A level whose actor array's element 0 is the world actor.
    uint32_t NewLevel(uint32_t world) {
        // The size ends right after the counter at +4416. The counter starts at 0x10000000, far
        // from 0, so the -34 of a timed routine shows as a plain decrease without wrapping.
        const uint32_t level = AllocData(4420), array = AllocData(16);
        WriteWords(array, {world});
        WriteWords(level + 40, {array});
        WriteWords(level + 4416, {0x10000000});
        return level;
    }
    // Entries start with the faked routine's address, or with the slot number 4 or 52 for calls
    // through the vtable. The addresses are far larger than any slot number, so the kinds don't
    // collide.
    std::vector<std::vector<uint32_t>> Calls(uint32_t kind) const {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& e : log)
            if (e[0] == kind) out.push_back(e);
        return out;
    }

    // Since missing_name starts at 0, a lookup of name 0 also finds nothing until a test sets
    // another value.
    uint32_t actor_vtable = 0, missing_name = 0, line_result = 0, member_casts = 0;
    std::set<std::pair<uint32_t, uint32_t>> probes, sees;  // (object, name), (seer, seen)
    std::set<uint32_t> invalid;
    std::vector<std::vector<uint32_t>> log;
    // For each record built, the object it was built in and the constructor's 13 arguments.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructs;
    std::vector<uint32_t> construct_handlers;  // the frame handler each record is built under
};

// ---- class chain ----

TEST_F(ControlledActorTest, FirstLinkOfActor3428RegistersAndLinksItsParentsFirst) {
    // The base class gets fake register and link routines, so the chain ends there and the three
    // classes under test are the ones reaching the faked record constructor.
    FakeClass(kGBase, 0x71940, 0x69c80);
    const uint32_t meta = Record(0, 0), root = Record(0, 0);
    WriteWords(kMetaclassGlobal, {meta});
    WriteWords(kRootGlobal, {root});
    // Runs once with the object system not initialised and once initialised. The links must come
    // out the same; only the final registration step depends on the flag.
    for (uint32_t init : {0u, 1u}) {
        // Without this reset the second pass would find the parents registered already and build
        // one record instead of three.
        for (uint32_t g : {kG2148, kG2480, kG3428, kGBase}) WriteWords(g, {0});
        constructs.clear();
        registered.clear();
        calls.clear();
        initialised = init;
        // Registering returns the record without its global being relied on, so the test stores it
        // itself. The link routine takes no argument and finds the record there.
        const uint32_t r3428 = CallCdecl(kReg3428, {kPackage});
        WriteWords(kG3428, {r3428});
        CallCdecl(kLink3428, {});
        const uint32_t r2148 = ReadGuestU32(kG2148), r2480 = ReadGuestU32(kG2480), base = ReadGuestU32(kGBase);
        ASSERT_NE(r2148, 0u);
        ASSERT_NE(r2480, 0u);
        ASSERT_NE(base, 0u);
        // The chain 3428 -> 2480 -> 2148 -> base, each with the root within and the metaclass.
        EXPECT_EQ(ReadWords(r3428 + 36, 2), (std::vector<uint32_t>{meta, r2480}));
        EXPECT_EQ(ReadWords(r2480 + 36, 2), (std::vector<uint32_t>{meta, r2148}));
        EXPECT_EQ(ReadWords(r2148 + 36, 2), (std::vector<uint32_t>{meta, base}));
        for (uint32_t r : {r3428, r2480, r2148}) EXPECT_EQ(ReadGuestU32(r + 1184), root);
        // Registrations in order: 3428 (ours), then 2480 and 2148 on the parents' first use;
        // links finish innermost first, so the final step runs base, 2148, 2480, 3428.
        ASSERT_EQ(constructs.size(), 3u);
        struct Want {
            uint32_t size, flags, name, constructor;
        };
        // In the order the records are built: the class itself first, then its parents as linking
        // reaches them. The flags differ too, with 0x4 for size 2480 and 0x804 for the others.
        const Want want[] = {{3428, 0x804, 0x24f3a6, kCon3428}, {2480, 0x4, 0x24f38e, kCon2480},
                             {2148, 0x804, 0x24f382, kCon2148}};
        for (int i = 0; i < 3; ++i) {
            const auto& a = constructs[i].second;
            EXPECT_EQ(a, (std::vector<uint32_t>{0, want[i].size, want[i].flags, 0, 0, 0, 0, want[i].name, kPackage,
                                                0x229914, 0x4084004, want[i].constructor, 0x4b140}))
                << i;
        }
        // All three records are built while the same frame handler is the innermost one.
        EXPECT_EQ(construct_handlers, (std::vector<uint32_t>(3, 0x1a1deb)));
        construct_handlers.clear();
        // A parent has to be finished before its child, hence the reverse of the construction
        // order. With the flag at 0 the links are still made, but nothing is handed on.
        if (init)
            EXPECT_EQ(registered, (std::vector<uint32_t>{r2148, r2480, r3428}));
        else
            EXPECT_TRUE(registered.empty());
    }
}

// With no memory for the record, the register routine reports one assertion and returns 0 rather
// than going on to the constructor. The line numbers 23, 24 and 25 tell the three classes apart.
TEST_F(ControlledActorTest, RegistrationAssertsWithItsLineWhenTheAllocationFails) {
    InstallEmptyAllocator();
    for (auto [reg, line] : {std::pair{kReg2148, 23u}, {kReg2480, 24u}, {kReg3428, 25u}}) {
        asserts.clear();
        EXPECT_EQ(CallCdecl(reg, {kPackage}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, line}));
    }
}

// The two smaller classes set up their objects themselves, while 3428 hands over to a constructor
// that is faked here. All three take the memory to build in and must accept 0.
TEST_F(ControlledActorTest, InternalConstructors) {
    std::vector<uint32_t> constructed;
    Fake(kActor3428Construct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             constructed.push_back(c->ecx);
             return c->ecx;
         }));
    // Memory 0: nothing written, nothing called.
    for (uint32_t entry : {kCon2148, kCon2480, kCon3428}) CallCdecl(entry, {0});
    EXPECT_TRUE(constructed.empty());
    for (auto [entry, vtable] : {std::pair{kCon2148, 0x242868u}, {kCon2480, 0x242a18u}}) {
        const uint32_t o = AllocData(2480);
        // Gives each word its own offset as content, so an untouched word can be told from a
        // written one. The area is 2480 bytes for the 2148 class as well, which would reveal a
        // write past its end.
        for (uint32_t w = 0; w < 2480; w += 4) WriteWords(o + w, {0x0B000000u + w});
        EXPECT_EQ(CallCdecl(entry, {o}), o);
        for (uint32_t w = 0; w < 2480; w += 4) {
            // Four words change: the vtable at 0 and the zeros at 928, 932 and 936. Everything
            // else must keep its old content, because these constructors don't clear the object.
            const uint32_t want = w == 0 ? vtable : (w == 928 || w == 932 || w == 936) ? 0 : 0x0B000000u + w;
            ASSERT_EQ(ReadGuestU32(o + w), want) << std::hex << entry << " " << w;
        }
    }
    const uint32_t o = AllocData(3428);
    EXPECT_EQ(CallCdecl(kCon3428, {o}), o);
    EXPECT_EQ(constructed, (std::vector<uint32_t>{o}));
}

// ---- getters, move timer, small methods ----

TEST_F(ControlledActorTest, LazyGettersRegisterAndLinkOnce) {
    // The first call registers with the package, stores the record and links it, in that order.
    // The second must return the same record without either call.
    for (auto [getter, global, reg, link] :
         {std::tuple{kGetter1404, kG1404, 0x72d80u, 0x79710u}, {kGetter1144, kG1144, 0x72b40u, 0x793e0u}}) {
        FakeClass(global, reg, link);
        calls.clear();
        const uint32_t r = CallCdecl(getter, {});
        EXPECT_EQ(ReadGuestU32(global), r);
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{reg, kPackage}, {link, r}}));
        calls.clear();
        EXPECT_EQ(CallCdecl(getter, {}), r);
        EXPECT_TRUE(calls.empty());
    }
}

// The routine stores 1.0625 + 1.4375 * distance / (factor * speed) at +1168, with the factor from
// +1204 and the speed picked by the mode byte at +452. A zero product gives 0.5 instead of a
// division.
TEST_F(ControlledActorTest, MoveTimerFollowsTheModesSpeed) {
    std::mt19937 rng(183);
    std::uniform_real_distribution<float> value(-40.0f, 40.0f);
    const uint32_t actor = NewActor();
    for (int n = 0; n < 3000; ++n) {
        // Modes 0 to 13 include values beyond those with a speed of their own, so the fallback to
        // the image's 3.625 is exercised too.
        const uint8_t mode = rng() % 14;
        const float s1216 = value(rng), s1220 = value(rng), s1224 = value(rng), factor = value(rng), dist = value(rng);
        WriteBytes(actor + 452, &mode, 1);
        WriteWords(actor + 1204, {Bits(factor)});
        WriteWords(actor + 1216, {Bits(s1216), Bits(s1220), Bits(s1224)});
        CallThiscall(kMoveTimer, actor, {Bits(dist)});
        const float x = mode == 1 || mode == 2 || mode == 10 ? s1216 : mode == 3 ? s1220 : mode == 4 ? s1224 : 3.625f;
        // The product and the quotient stay in double and are rounded once at the end. Rounding
        // earlier could change the last bit, and the comparison is on bits.
        const double y = static_cast<double>(factor) * x;
        const float want = static_cast<float>(1.0625 + 1.4375 * static_cast<double>(dist) / y);
        ASSERT_EQ(ReadGuestU32(actor + 1168), Bits(want)) << int(mode);
    }
    // Speed 0 or factor 0: 0.5. Modes 0 and 11 take the image's speed.
    for (auto [mode, speed, factor, want] : {std::tuple{uint8_t{1}, 0.0f, 2.0f, 0.5f}, {uint8_t{4}, 3.0f, 0.0f, 0.5f},
                                             {uint8_t{0}, 9.0f, 2.0f, float(1.0625 + 1.4375 * 10.0 / 7.25)},
                                             {uint8_t{11}, 9.0f, 2.0f, float(1.0625 + 1.4375 * 10.0 / 7.25)}}) {
        // For mode 0 with factor 2 the product is 2 * 3.625 = 7.25, so distance 10 gives 1.0625 +
        // 14.375 / 7.25, about 3.045. The 9.0 in the three speed fields must have no effect there.
        WriteBytes(actor + 452, &mode, 1);
        WriteWords(actor + 1204, {Bits(factor)});
        WriteWords(actor + 1216, {Bits(speed), Bits(speed), Bits(speed)});
        CallThiscall(kMoveTimer, actor, {Bits(10.0f)});
        EXPECT_EQ(Float(ReadGuestU32(actor + 1168)), want) << int(mode);
    }
}

TEST_F(ControlledActorTest, FloatIdentityAndDelete) {
    // The FPU stack starts from a known top, as the result is popped from it. The middle argument
    // comes back; the other two are markers that must be ignored.
    ctx.top = 0;
    CallStdcall(kFloatIdentity, {0x11111111, Bits(-7.25f), 0x33333333});
    EXPECT_EQ(guest::FpuPop(&ctx), -7.25);
    // Bit 0 decides alone whether the memory is freed; flags 2 shows that bit 1 doesn't free it. A
    // block that stays must have its vtable replaced by 0x24eaa0.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        // The block comes from the guest's own allocator, through its first slot, so that
        // heap_blocks knows it and shows whether the routine gave it back.
        const uint32_t o = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {16, 0x2295b8});
        WriteWords(o, {0x12345678});
        EXPECT_EQ(CallThiscall(kDelete, o, {flags}), o);
        EXPECT_EQ(heap_blocks.count(o), (flags & 1) ? 0u : 1u);
        if (!(flags & 1)) { EXPECT_EQ(ReadGuestU32(o), 0x24eaa0u); }
    }
}

// ---- events ----

TEST_F(ControlledActorTest, EventThunksPassTheirBlocks) {
    const uint32_t actor = NewActor();
    // The sum wraps at 32 bits: 0xE7E70000 + 0xF000012F is 0xD7E7012F. Getting it back proves that
    // the thunk found the function, passed it on and returned the event's own result.
    EXPECT_EQ(CallThiscall(kEvent4486d8, actor, {0xAB12CD34}), 0xE7E70000u + 0xF0000000u + 303);
    EXPECT_EQ(CallThiscall(kNotify, actor, {Bits(2.5f), 0x0B1EC700}), 0xE7E70000u + 0xF0000000u + 304);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], (std::vector<uint32_t>{kFindFunction, actor, 303, 0}));
    EXPECT_EQ(std::vector<uint32_t>(log[1].begin(), log[1].begin() + 3), (std::vector<uint32_t>{4, actor, 0xF0000000 + 303}));
    EXPECT_EQ(log[1][4], 0u);
    // This event's block is a single word. The logger copies two, so the next entry in the log is
    // just whatever lay behind the block and isn't checked.
    EXPECT_EQ(log[1][5], 0xAB12CD34u);
    EXPECT_EQ(log[3][4], 0u);
    EXPECT_EQ(std::vector<uint32_t>(log[3].begin() + 5, log[3].end()), (std::vector<uint32_t>{Bits(2.5f), 0x0B1EC700}));
    // A missing function still calls with 0; the entry after the pushes takes the block at esp.
    missing_name = 304;
    log.clear();
    // These arguments differ from the block written below, so the logged words tell which of the
    // two the entry used.
    PrepareCall({Bits(1.5f), 0x0B1EC701});  // the pushed block ...
    const uint32_t block_esp = ctx.esp;
    ctx.esp -= 8;                            // ... is below the return, as the entry has it
    WriteWords(ctx.esp, {Bits(-3.0f), 0x0B1EC702});
    ctx.ecx = actor;
    LookupGuestFunction(kNotifyBlock)(&ctx);
    // From the lowered esp the routine removes the 8-byte block, the 4-byte return address and 8
    // bytes of arguments. That is 20 in all, hence 12 above the value taken before the 8 were
    // subtracted.
    EXPECT_EQ(ctx.esp, block_esp + 12);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1][2], 0u);
    EXPECT_EQ(std::vector<uint32_t>(log[1].begin() + 5, log[1].end()), (std::vector<uint32_t>{Bits(-3.0f), 0x0B1EC702}));
}

// The routine asks whether the actor sees the one at +1308. If so, it stores the level's time at
// +1304 and runs event 302 when name 348 is probed; if not, it runs event 301 when name 341 is
// probed.
TEST_F(ControlledActorTest, TimedSightEvent) {
    // To the fakes this is just a number to look up in sees and invalid, so no actor is built at
    // that address.
    const uint32_t watched = 0x0BB00000 + AllocData(4);
    struct Case {
        uint32_t watched;
        bool seen, probe348, probe341, valid;
        std::vector<uint32_t> events;  // name indices run
        bool time_set;
    };
    // The third case shows that the time is stored even when no event runs. The last one shows
    // that an invalid watched actor brings an assertion, after which the routine still goes on to
    // event 301.
    for (const Case& c : std::vector<Case>{{0, false, true, true, true, {}, false},
                                           {watched, true, true, true, true, {302}, true},
                                           {watched, true, false, true, true, {}, true},
                                           {watched, false, true, true, true, {301}, false},
                                           {watched, false, true, false, true, {}, false},
                                           {watched, false, false, true, false, {301}, false}}) {
        const uint32_t actor = NewActor(), level = NewLevel(0);
        WriteWords(actor + 508, {level});
        WriteDouble(level + 208, 1234.5678901);
        // A marker in the time field, so leaving it alone can be told from storing a time.
        WriteWords(actor + 1304, {0x7777});
        WriteWords(actor + 1308, {c.watched});
        probes.clear();
        sees.clear();
        invalid.clear();
        log.clear();
        asserts.clear();
        if (c.probe348) probes.insert({actor, 348});
        if (c.probe341) probes.insert({actor, 341});
        if (c.seen) sees.insert({actor, watched});
        if (!c.valid) invalid.insert(watched);
        CallThiscall(kTimedEventA, actor);
        // The counter loses 34 in each case, even when nobody is watched and no event runs.
        EXPECT_EQ(ReadGuestU32(level + 4416), 0x10000000u - 34);
        std::vector<uint32_t> events;
        for (const auto& e : Calls(kFindFunction)) events.push_back(e[2]);
        EXPECT_EQ(events, c.events);
        for (const auto& e : Calls(4)) EXPECT_EQ(e[3], 0u);  // no block
        // The level keeps its time as a double, while the actor's field is a float, so the
        // expected value is rounded once.
        EXPECT_EQ(ReadGuestU32(actor + 1304), c.time_set ? Bits(float(1234.5678901)) : 0x7777u);
        if (c.watched) {
            ASSERT_EQ(Calls(52).size(), 1u);
            EXPECT_EQ(Calls(52)[0], (std::vector<uint32_t>{52, actor, watched, 0}));
        }
        EXPECT_EQ(asserts.size(), c.valid ? 0u : 1u);
        if (!c.valid) { EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24edc0, kFile, 1924})); }
    }
    // With timing on, the two readings enter the counter.
    static uint64_t stamps[2] = {0x1111000000100000ull, 0x2222000000100500ull};
    // Static, because the override is a plain function without captures. The index is then set to
    // 0 again, since a static keeps its value if the test runs twice in one process.
    static int next = 0;
    next = 0;
    GuestTimestampOverride = [] { return stamps[next++]; };
    WriteWords(kTiming, {1});
    const uint32_t actor = NewActor(), level = NewLevel(0);
    WriteWords(actor + 508, {level});
    CallThiscall(kTimedEventA, actor);
    // The override must go before anything else reads the clock; a third reading would index past
    // the two stamps.
    GuestTimestampOverride = nullptr;
    WriteWords(kTiming, {0});
    // Only the low 32 bits of the stamps count: 0x00100500 - 0x00100000 = 0x500. With the 34 taken
    // off, the counter grows by 1280 - 34 = 1246, whatever the differing high halves hold.
    EXPECT_EQ(ReadGuestU32(level + 4416), 0x10000000u + 0x500 - 34);
}

// ---- checks ----

TEST_F(ControlledActorTest, SeenByCheckMatchesTheFormula) {
    std::mt19937 rng(1183);
    std::uniform_real_distribution<float> coord(-4.0f, 4.0f), unit(-1.0f, 1.0f), radius(0.0f, 20.0f);
    const uint32_t self = NewActor(), other = NewActor();
    std::vector<uint32_t> facing{Bits(0), Bits(0), Bits(0)};
    Fake(kFromRotator, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, other + 1344);
             for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, facing[i]);
             return a[0];
         }));
    // The sight slot agrees throughout the random part, so range and cone alone decide the answer
    // there.
    sees.insert({other, self});
    int outcomes[2] = {0, 0};
    for (int n = 0; n < 4000; ++n) {
        float s[3], o[3], f[3];
        for (int i = 0; i < 3; ++i) s[i] = coord(rng), o[i] = coord(rng), f[i] = unit(rng);
        const float r = radius(rng);
        // 0xFE sets every bit except bit 0, so testing the byte for nonzero would wrongly drop the
        // cone test. With bit 0 set, the range and the sight slot are enough.
        const uint8_t flags = rng() % 4 == 0 ? 1 : 0xFE;
        for (int i = 0; i < 3; ++i) {
            WriteWords(self + 620 + 4 * i, {Bits(s[i])});
            WriteWords(other + 620 + 4 * i, {Bits(o[i])});
            facing[i] = Bits(f[i]);
        }
        WriteWords(self + 988, {Bits(r)});
        WriteBytes(other + 1092, &flags, 1);
        double d[3], d2 = 0, p = 0;
        for (int i = 0; i < 3; ++i) d[i] = double(s[i]) - o[i], d2 += d[i] * d[i];
        for (int i = 0; i < 3; ++i) p += double(f[i]) * d[i];
        // The range bound is compared with the squared distance, without a root. For r = 1 it is
        // 13.25 * 1.375 = 18.21875, a distance of about 4.27.
        bool want = (r + 12.25) * 1.375 > d2;
        // Squaring both sides saves the root but loses the sign of p, so an actor directly behind
        // passes just like one directly ahead.
        if (want && !(flags & 1)) want = double(0.4375f) * d2 <= p * p;
        log.clear();
        ASSERT_EQ(CallThiscall(kSeenBy, self, {other}), want ? 1u : 0u) << n;
        ++outcomes[want];
        // The sight slot is asked only after range and cone pass.
        ASSERT_EQ(Calls(52).size(), want ? 1u : 0u);
        if (want) { EXPECT_EQ(Calls(52)[0], (std::vector<uint32_t>{52, other, self, 0})); }
    }
    // Makes sure that the random ranges really produce both answers often; otherwise the loop
    // could pass while testing one side.
    EXPECT_GT(outcomes[0], 500);
    EXPECT_GT(outcomes[1], 500);
    // Behind and ahead alike: mirrored through the other actor, the same answer.
    facing = {Bits(1.0f), Bits(0.0f), Bits(0.0f)};
    WriteBytes(other + 1092, "\0", 1);
    WriteWords(self + 988, {Bits(1.0f)});
    WriteWords(other + 620, {Bits(0), Bits(0), Bits(0)});
    // At y = 1 the squared distance is 17.25, inside 18.21875, and 0.4375 * 17.25 = 7.55 is below
    // p² = 16. At y = 5 it is 41.25, and the range rejects it before the cone is tried.
    for (float x : {4.0f, -4.0f}) {
        WriteWords(self + 620, {Bits(x), Bits(1.0f), Bits(0.5f)});
        EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 1u) << x;
        WriteWords(self + 620, {Bits(x), Bits(5.0f), Bits(0.5f)});
        EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 0u) << x;
    }
    // On the cone's edge (C·d² = p², with C = 0.5 here) the actor is seen; just outside it is not.
    WriteFloat(0x247544, 0.5f);
    // Radius 20 lifts the range bound to 44.34, well above the distances used next, so the cone
    // decides.
    WriteWords(self + 988, {Bits(20.0f)});
    // At (4, 4) the squared distance is 32 and half of it equals p² = 16, which counts as seen. At
    // y = 4.0625 half of 32.504 is 16.252, just over 16.
    for (float x : {4.0f, -4.0f}) {
        WriteWords(self + 620, {Bits(x), Bits(4.0f), 0});
        EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 1u) << x;
        WriteWords(self + 620, {Bits(x), Bits(4.0625f), 0});
        EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 0u) << x;
    }
    // Unordered compares answer 0: a NaN distance fails the range, a NaN facing the cone.
    WriteBytes(other + 1092, "\x01", 1);  // no cone: the range alone decides
    WriteWords(self + 620, {0x7FC00000, Bits(4.0f), 0});
    EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 0u);
    WriteBytes(other + 1092, "\0", 1);
    WriteWords(self + 620, {Bits(4.0f), Bits(4.0f), 0});
    facing = {0x7FC00000, Bits(0.0f), Bits(0.0f)};
    EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 0u);
    // The same place with a valid facing gives 1, which shows that the NaN alone caused the 0
    // before.
    facing = {Bits(1.0f), Bits(0.0f), Bits(0.0f)};
    EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 1u);
    // O's own pick at +2548 answers 1 without any test; no other actor answers 0.
    log.clear();
    sees.clear();
    // 900 units is far out of range and sees is empty, so a 1 can come from the field at +2548 and
    // nowhere else. The empty log confirms that the sight slot wasn't asked.
    WriteWords(self + 620, {Bits(900.0f), Bits(0), Bits(0)});
    WriteWords(other + 2548, {self});
    EXPECT_EQ(CallThiscall(kSeenBy, self, {other}), 1u);
    EXPECT_EQ(CallThiscall(kSeenBy, self, {0}), 0u);
    EXPECT_TRUE(log.empty());
}

// The routine works out how strongly an event at a point arrives, stores that at +1264, compares
// it with the threshold at +1276 and then lets the level's line check decide. An event out of
// range leaves +1264 as it was.
TEST_F(ControlledActorTest, PointEventReachesMatchesTheFormula) {
    std::mt19937 rng(2183);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f), value(0.0f, 8.0f), factor(-2.0f, 2.0f);
    const uint32_t actor = NewActor(), level = NewLevel(0), model = 0x0D0DE100;
    WriteWords(actor + 508, {level});
    WriteWords(level + 140, {model});
    int rows[5] = {};
    for (int n = 0; n < 4000; ++n) {
        float loc[3], pt[3];
        for (int i = 0; i < 3; ++i) loc[i] = coord(rng), pt[i] = coord(rng);
        const float v = value(rng), f1260 = factor(rng), f1276 = factor(rng);
        for (int i = 0; i < 3; ++i) WriteWords(actor + 620 + 4 * i, {Bits(loc[i])});
        WriteWords(actor + 1260, {Bits(f1260), 0x5EE5EE5E, 0, 0, Bits(f1276)});
        // The upper bytes are set in both values, so the routine has to reduce the line check's
        // answer to its low byte: 0xABCDEF00 must count as a no.
        line_result = rng() % 2 ? 0xABCDEF01 : 0xABCDEF00;
        log.clear();
        const uint32_t got = CallThiscall(kEventReaches, actor,
                                          {Bits(pt[0]), Bits(pt[1]), Bits(pt[2]), Bits(v), 0x0B1EC7});
        double d2 = 0;
        for (int i = 0; i < 3; ++i) d2 += (double(loc[i]) - pt[i]) * (double(loc[i]) - pt[i]);
        uint32_t want, written = 0x5EE5EE5E;
        // Beyond the range nothing is written and the line check isn't called. For v = 2 the limit
        // is 1.1875 * 4 = 4.75, compared with the squared distance.
        if (double(1.1875f) * (double(v) * v) < d2) {
            want = 0, ++rows[0];
        } else {
            // The falloff 5.5 / d² has two bounds. Nearer than d² = 2 it is held at 2.75; from
            // there to d² = 17.6 it is used as it is with the weight at 0.3125; farther out the
            // falloff serves as both factors.
            const double a = 5.5 / d2;
            double q = a, w = std::min(a, double(0.3125f));
            if (a > 2.75) q = 2.75, w = 0.3125, ++rows[1];
            else if (a >= 0.3125) ++rows[2];
            else ++rows[3];
            written = Bits(float(v * q + f1260 * w));
            // Written as a negated greater-than, so a strength exactly at the threshold still gets
            // through.
            const bool reached = !(f1276 > Float(written));
            want = reached ? (line_result & 0xFF) : 0;
            if (reached) {
                ++rows[4];
                ASSERT_EQ(log.size(), 1u);
                // The line runs from the event's point to the actor's location, in that order.
                EXPECT_EQ(log[0], (std::vector<uint32_t>{kLineCheck, model, Bits(pt[0]), Bits(pt[1]), Bits(pt[2]),
                                                         Bits(loc[0]), Bits(loc[1]), Bits(loc[2])}));
            }
        }
        ASSERT_EQ(got, want) << n;
        ASSERT_EQ(ReadGuestU32(actor + 1264), written) << n;
    }
    // Each distance row, and the path to the line check, has to occur more than 30 times, so no
    // branch of the reference goes untried.
    for (int r : rows) EXPECT_GT(r, 30) << rows[0] << " " << rows[1] << " " << rows[2] << " " << rows[3];
    // d² exactly T (0): 1, +1264 untouched.
    WriteWords(actor + 620, {Bits(1.5f), Bits(2.5f), Bits(3.5f)});
    WriteWords(actor + 1264, {0x5EE5EE5E});
    // With v = 0 the limit is 0 and so is the distance. The comparison is strict, so the event is
    // in range, and the answer comes before 5.5 would be divided by 0.
    EXPECT_EQ(CallThiscall(kEventReaches, actor, {Bits(1.5f), Bits(2.5f), Bits(3.5f), Bits(0.0f), 0}), 1u);
    EXPECT_EQ(ReadGuestU32(actor + 1264), 0x5EE5EE5Eu);
    // An unordered factor (A a NaN) takes the upper bound's row: v·U + (+1260)·L.
    WriteFloat(0x24ed88, Float(0x7FC00000));
    WriteWords(actor + 1260, {Bits(0.75f), 0, 0, 0, Bits(-100.0f)});
    line_result = 0x201;
    // The squared distance is 0.25, inside the limit of 4.75, so the strength becomes 2 * 2.75 +
    // 0.75 * 0.3125 = 5.734375. It passes the threshold of -100, and the line check's 0x201 comes
    // back as 1.
    EXPECT_EQ(CallThiscall(kEventReaches, actor, {Bits(1.5f), Bits(2.5f), Bits(3.0f), Bits(2.0f), 0}), 1u);
    EXPECT_EQ(Float(ReadGuestU32(actor + 1264)), float(2.0 * 2.75 + 0.75 * double(0.3125f)));
}

// The routine converts the offset to the point into a rotation, stores it at +1040 and answers
// whether the yaw still to turn is below the tolerance. Modes 1 and 2 store pitch 0, modes 3 and 4
// keep it.
TEST_F(ControlledActorTest, DesiredRotationTowardAPoint) {
    const uint32_t actor = NewActor(), point = AllocData(12);
    std::vector<uint32_t> rotator, asked;
    Fake(kToRotator, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             // The result is the caller's own local: above its esp (the callee's frame lies
             // below it) and apart from the offset.
             EXPECT_GE(a[0], c->esp + 8);
             EXPECT_TRUE(a[0] >= c->ecx + 12 || a[0] + 12 <= c->ecx);
             asked = ReadWords(c->ecx, 3);
             for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, rotator[i]);
             return a[0];
         }));
    WriteWords(actor + 620, {Bits(1.25f), Bits(-2.5f), Bits(7.0f)});
    WriteWords(point, {Bits(4.0f), Bits(0.5f), Bits(-1.0f)});
    struct Case {
        uint8_t mode;
        uint32_t desired_yaw, yaw;
        int32_t tolerance;
        uint32_t want, pitch;
    };
    // The yaw difference wraps at 16 bits: 0x12340064 counts as 100, and 100 - 65000 becomes 636.
    // The bound is exclusive, so tolerance 637 gives 1 and 636 gives 0. A difference of -32768 has
    // no positive 16-bit counterpart, so it stays negative and is below any positive tolerance.
    for (const Case& c : std::vector<Case>{{1, 0x12340064, 65000, 637, 1, 0},   // 100 - 65000: 636
                                           {1, 0x12340064, 65000, 636, 0, 0},
                                           {3, 0x0000FDE8, 100, 637, 1, 0x2222},  // 65000 - 100: -636
                                           {4, 0x0000FDE8, 100, 636, 0, 0x2222},
                                           {2, 0x8000, 0, 32767, 1, 0},          // -32768 stays negative
                                           {2, 0x4000, 0, -5, 0, 0}}) {
        WriteBytes(actor + 452, &c.mode, 1);
        // The yaw is the middle word. 0x99 and 0x98 are markers in its neighbours, which the
        // answer must not depend on.
        WriteWords(actor + 632, {0x99, c.yaw, 0x98});
        rotator = {0x2222, c.desired_yaw, 0x3333};
        EXPECT_EQ(CallThiscall(kDesiredRotation, actor, {point, uint32_t(c.tolerance)}), c.want) << int(c.mode);
        // The yaw is stored cut to 16 bits, so 0x12340064 is kept as 0x64; the third word passes
        // through unchanged.
        EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{c.pitch, c.desired_yaw & 0xFFFF, 0x3333}));
        EXPECT_EQ(asked, (std::vector<uint32_t>{Bits(4.0f - 1.25f), Bits(0.5f + 2.5f), Bits(-1.0f - 7.0f)}));
    }
    // Mode 10: 1, nothing written.
    const uint8_t ten = 10;
    WriteBytes(actor + 452, &ten, 1);
    WriteWords(actor + 1040, {7, 8, 9});
    EXPECT_EQ(CallThiscall(kDesiredRotation, actor, {point, 0}), 1u);
    EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{7, 8, 9}));
}

// ---- controlled-actor list ----

struct ControlledListTest : ControlledActorTest {
    // Adds a world actor and a level that leads to it. The list's head is at the world's +1732 and
    // each member's link at +1524, with 0 as the end.
    void SetUp() override {
        ControlledActorTest::SetUp();
        world = NewActor(1848);
        level = NewLevel(world);
    }
    // The new actor knows its level but isn't in the list yet; a test adds it with the native or
    // writes the links itself.
    uint32_t Member() {
        const uint32_t a = NewActor();
        WriteWords(a + 508, {level});
        WriteWords(a + 1092, {1});  // as a viewer, no view cone: the sight slot decides
        return a;
    }
    // Stops after 10 entries, so a list damaged into a loop fails the comparison instead of
    // hanging the test.
    std::vector<uint32_t> List() {
        std::vector<uint32_t> out;
        for (uint32_t m = ReadGuestU32(world + 1732); m != 0 && out.size() < 10; m = ReadGuestU32(m + 1524))
            out.push_back(m);
        return out;
    }
    uint32_t world = 0, level = 0;
};

TEST_F(ControlledListTest, AddAndRemove) {
    const uint32_t a = Member(), b = Member(), c = Member(), stranger = Member();
    // New members go in at the head, so adding a, b, c reads back as c, b, a.
    for (uint32_t m : {a, b, c}) RunNative(kListAdd, m, {});
    EXPECT_EQ(List(), (std::vector<uint32_t>{c, b, a}));
    // Adding the head or a deeper member again leaves the list unchanged.
    RunNative(kListAdd, c, {});
    // a is last in the list. Putting it at the head without looking for it first would make its
    // link point to c and close a loop.
    RunNative(kListAdd, a, {});
    EXPECT_EQ(List(), (std::vector<uint32_t>{c, b, a}));
    // A non-member changes nothing; the head and the last leave, their own link kept.
    WriteWords(stranger + 1524, {0x5A5A5A5A});
    // The stranger's link is a marker. If removal followed it, or spliced it in without finding
    // the actor in the list, the list would change.
    RunNative(kListRemove, stranger, {});
    EXPECT_EQ(List(), (std::vector<uint32_t>{c, b, a}));
    RunNative(kListRemove, a, {});
    EXPECT_EQ(List(), (std::vector<uint32_t>{c, b}));
    RunNative(kListRemove, c, {});
    EXPECT_EQ(List(), (std::vector<uint32_t>{b}));
    // Removal rewrites the link that pointed to the member, not the member's own, so c still
    // points to b after it has left.
    EXPECT_EQ(ReadGuestU32(c + 1524), b);
    RunNative(kListRemove, b, {});
    EXPECT_TRUE(List().empty());
}

TEST_F(ControlledListTest, TimedUpdateSkipRules) {
    // Groups are compared by the byte at +1120, not by record address: group_a and group_b are
    // separate records that both hold 5, and so count as the same group.
    const uint32_t t = Member(), group_a = AllocData(1124), group_b = AllocData(1124), group_c = AllocData(1124);
    WriteBytes(group_a + 1120, "\x05", 1);
    WriteBytes(group_b + 1120, "\x05", 1);
    WriteBytes(group_c + 1120, "\x06", 1);
    WriteWords(t + 1720, {group_a});
    // The updating actor's bits at +1112 are tested against each member's mask at +1116. 0x0F0F
    // shares no bit with 0x00F0 and lets the member through; 0x0010 shares one and excludes it.
    WriteWords(t + 1112, {0x00F0});
    struct Case {
        const char* what;
        uint32_t mask, group;
        bool probes, sees, flag40;
        bool gets;
    };
    for (const Case& c : std::vector<Case>{{"plain", 0x0F0F, group_c, true, true, false, true},
                                           {"no group", 0, 0, true, true, false, true},
                                           {"mask shared", 0x0010, group_c, true, true, false, false},
                                           {"same group", 0, group_b, true, true, false, false},
                                           {"no probe", 0, group_c, false, true, false, false},
                                           {"not seen", 0, group_c, true, false, false, false},
                                           {"own flag", 0, group_c, true, true, true, false}}) {
        const uint32_t m = Member();
        WriteWords(m + 1116, {c.mask});
        WriteWords(m + 1720, {c.group});
        // Bit 1 of the updating actor's own byte at +40 stops the events for everyone. 0xFD sets
        // all the other bits, so they must not count.
        WriteBytes(t + 40, c.flag40 ? "\x02" : "\xFD", 1);
        WriteWords(world + 1732, {m});
        WriteWords(m + 1524, {t});  // t itself is skipped
        WriteWords(t + 1524, {0});
        // The updating actor probes 340 and sees itself, so nothing but the check for its own
        // identity keeps it from receiving its own event.
        probes = {{t, 340}};
        sees = {{t, t}};
        if (c.probes) probes.insert({m, 340});
        if (c.sees) sees.insert({m, t});
        log.clear();
        WriteWords(level + 4416, {0x10000000});
        CallThiscall(kTimedUpdateB, t);
        EXPECT_EQ(ReadGuestU32(level + 4416), 0x10000000u - 34) << c.what;
        std::vector<std::vector<uint32_t>> events;
        for (const auto& e : Calls(4)) events.push_back(e);
        ASSERT_EQ(events.size(), c.gets ? 1u : 0u) << c.what;
        if (c.gets) {
            EXPECT_EQ(events[0][1], m);
            EXPECT_EQ(events[0][5], t);
            // The member is asked whether it sees the updating actor, with 1 as the second
            // argument; the timed sight event passes 0 there.
            EXPECT_EQ(Calls(52)[0], (std::vector<uint32_t>{52, m, t, 1}));
        }
    }
    // With timing on, both readings enter the counter.
    static uint64_t stamps[2] = {0x3333000000200000ull, 0x4444000000200700ull};
    static int next = 0;
    next = 0;
    GuestTimestampOverride = [] { return stamps[next++]; };
    WriteWords(kTiming, {1});
    WriteWords(level + 4416, {0x10000000});
    CallThiscall(kTimedUpdateB, t);
    GuestTimestampOverride = nullptr;
    WriteWords(kTiming, {0});
    // Exactly two readings are taken. The difference of the low halves is 0x700, so the counter
    // grows by 1792 - 34 = 1758.
    EXPECT_EQ(next, 2);
    EXPECT_EQ(ReadGuestU32(level + 4416), 0x10000000u + 0x700 - 34);
    // Without a group record: nothing at all, not even the counter.
    WriteWords(t + 1720, {0});
    WriteWords(level + 4416, {0x12345678});
    member_casts = 0;
    // The group record is checked first, before the world is fetched and before the counter is
    // touched, so even the -34 is missing here.
    CallThiscall(kTimedUpdateB, t);
    EXPECT_EQ(ReadGuestU32(level + 4416), 0x12345678u);
    EXPECT_EQ(member_casts, 0u);
}

TEST_F(ControlledListTest, ViewerNativeByWorldState) {
    // The viewers hang on a chain: level +56 leads to the owner, its +64 to an object with a
    // record array at +44 and a count at +48, and each record's +48 to a viewer actor.
    const uint32_t t = Member(), owner = AllocData(128), viewers = AllocData(64), records = AllocData(16);
    WriteWords(level + 56, {owner});
    WriteWords(owner + 64, {viewers});
    const uint32_t v1 = Member(), v2 = Member(), m1 = Member(), m2 = Member();
    std::vector<uint32_t> recs;
    for (uint32_t v : {v1, v2}) {
        const uint32_t r = AllocData(52);
        WriteWords(r + 48, {v});
        recs.push_back(r);
    }
    WriteWords(records, {recs[0], recs[1]});
    WriteWords(viewers + 44, {records, 2});
    WriteWords(world + 1732, {m1});
    WriteWords(m1 + 1524, {m2});
    WriteWords(m2 + 1524, {0});
    struct Case {
        uint8_t state, flags394, byte453;
        uint32_t seer;
        uint32_t want;
        std::vector<uint32_t> asked;
    };
    // State 0 asks the viewers; states 1 and 2 ask the world's list. State 3 asks the viewers if
    // bit 1 of +394 is set or +453 holds 4, and the list otherwise. The scan ends at the first one
    // that sees the actor, so with v1 as the seer v2 is never asked.
    for (const Case& c : std::vector<Case>{{0, 0, 0, v2, 1, {v1, v2}},
                                           {0, 0, 0, m1, 0, {v1, v2}},
                                           {3, 2, 0, v1, 1, {v1}},
                                           {3, 0, 4, v2, 1, {v1, v2}},
                                           {3, 0xFD, 3, m2, 1, {m1, m2}},
                                           {1, 2, 4, m1, 1, {m1}},
                                           {2, 0, 0, v1, 0, {m1, m2}}}) {
        WriteBytes(world + 1680, &c.state, 1);
        WriteBytes(t + 394, &c.flags394, 1);
        WriteBytes(t + 453, &c.byte453, 1);
        sees = {{c.seer, t}};
        log.clear();
        EXPECT_EQ(RunNative(kViewerNative, t, {}), c.want) << int(c.state);
        std::vector<uint32_t> asked;
        for (const auto& e : Calls(52)) asked.push_back(e[1]);
        EXPECT_EQ(asked, c.asked) << int(c.state);
    }
}

TEST_F(ControlledListTest, ViewerScanReadsTheChainAgainForEachIndexAndEmptyScansAnswer0) {
    const uint32_t t = Member(), owner = AllocData(128), first = AllocData(64), second = AllocData(64);
    WriteWords(level + 56, {owner});
    WriteWords(owner + 64, {first});
    const uint32_t v1 = Member(), v2 = Member(), v3 = Member();
    // Builds a record array for the given viewers; the caller writes its address and count into a
    // viewer object.
    auto records = [&](std::vector<uint32_t> viewers) {
        const uint32_t array = AllocData(4 * viewers.size());
        for (uint32_t i = 0; i < viewers.size(); ++i) {
            const uint32_t r = AllocData(52);
            WriteWords(r + 48, {viewers[i]});
            WriteWords(array + 4 * i, {r});
        }
        return array;
    };
    // The two objects agree in their first two viewers, so a swap between them shows up only in
    // whether a third is asked.
    WriteWords(first + 44, {records({v1, v2}), 2});
    WriteWords(second + 44, {records({v1, v2, v3}), 3});
    // v1's sight query swaps the owner's viewer object for one with a third viewer.
    const uint32_t v1_vtable = AllocData(256);
    // The table is shared by all actors, so v1 gets a copy. Replacing slot 52 in the shared one
    // would make every viewer do the swap.
    for (uint32_t i = 0; i < 64; ++i) WriteGuestU32(v1_vtable + 4 * i, ReadGuestU32(actor_vtable + 4 * i));
    WriteWords(v1_vtable + 208, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   log.push_back({52, c->ecx, a[0], a[1]});
                   WriteGuestU32(owner + 64, second);
                   return 0u;
               }))});
    WriteWords(v1, {v1_vtable});
    WriteBytes(world + 1680, "\x00", 1);
    sees = {{v3, t}};
    EXPECT_EQ(RunNative(kViewerNative, t, {}), 1u);
    std::vector<uint32_t> asked;
    for (const auto& e : Calls(52)) asked.push_back(e[1]);
    // v3 exists only in the second object. A scan that kept the first count of 2 would have
    // stopped after v2 and answered 0.
    EXPECT_EQ(asked, (std::vector<uint32_t>{v1, v2, v3}));
    // No viewers (state 0), and an empty list (state 2): 0, nobody asked.
    WriteWords(second + 48, {0});
    WriteWords(world + 1732, {0});
    // Everyone would see the actor, so a 0 can only mean that nobody was asked.
    sees = {{v1, t}, {v2, t}, {v3, t}, {t, t}};
    for (uint8_t state : {0, 2}) {
        WriteBytes(world + 1680, &state, 1);
        log.clear();
        EXPECT_EQ(RunNative(kViewerNative, t, {}), 0u) << int(state);
        EXPECT_TRUE(Calls(52).empty()) << int(state);
    }
}

TEST_F(ControlledListTest, ViewerNativeExitEntryStoresEbx) {
    // The frame at the exit: host guard, edi, esi, ebx, return, frame, result.
    const uint32_t result = AllocData(4), guard = AllocData(4);
    PrepareCall({0x0F0F0F0F, result});
    // Room for the three saved registers, which the exit pops in the order edi, esi, ebx.
    ctx.esp -= 12;
    WriteWords(ctx.esp, {0xD1D1D1D1, 0x51515151, 0xB0B0B0B0});
    const uint32_t chain = ReadGuestU32(kpcr);
    // The guard entry takes five words: next link, handler, name, format and frame. Its next link
    // must be the old head, because the exit restores kpcr from it.
    ctx.esp -= 20;
    WriteWords(ctx.esp, {chain, 0x10fe8, guard, 0x22f488, 0x0F0F0F0F});
    WriteGuestU32(kpcr, ctx.esp);
    // The high byte is set on purpose: the exit stores the whole register as the result, not just
    // its low byte. The caller's ebx then comes back from the stack.
    ctx.ebx = 0x0000AB01;
    LookupGuestFunction(kViewerExit)(&ctx);
    EXPECT_EQ(ReadGuestU32(result), 0x0000AB01u);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
}

// Scans the world's list for the best target. B holds the cosine to beat and receives the
// winner's, D receives its distance. The aim isn't normalised, so the value is the cosine times
// the aim's length and can exceed 1.
TEST_F(ControlledListTest, ConeScanPicksTheLargestCosine) {
    std::mt19937 rng(3183);
    std::uniform_real_distribution<float> coord(-1.2f, 1.2f);
    const uint32_t t = Member(), rule = AllocData(1100), group_a = AllocData(1124), group_b = AllocData(1124);
    WriteWords(world + 1724, {rule});
    // Two records with the same number again, so being in one group can't be decided by comparing
    // addresses.
    WriteBytes(group_a + 1120, "\x09", 1);
    WriteBytes(group_b + 1120, "\x09", 1);
    WriteWords(t + 1720, {group_a});
    std::vector<uint32_t> members;
    for (int i = 0; i < 6; ++i) members.push_back(Member());
    int picks = 0;
    for (int n = 0; n < 2000; ++n) {
        // Either bit 0x200 alone or every bit but that one. With it set, members of the scanning
        // actor's own group are left out.
        const uint32_t rule_bits = rng() % 2 ? 0x200 : 0xFFFFFDFF;
        WriteWords(rule + 1096, {rule_bits});
        float aim[3], origin[3];
        for (int i = 0; i < 3; ++i) aim[i] = coord(rng), origin[i] = coord(rng);
        const float b0 = rng() % 3 == 0 ? 0.5f : -2.0f;
        // The list: t itself among the members.
        uint32_t prev = 0;
        std::vector<uint32_t> order = members;
        // The scanning actor sits third in the list. Further down it is made visible to itself and
        // given valid fields, so the scan must leave it out by identity.
        order.insert(order.begin() + 2, t);
        sees.clear();
        for (uint32_t m : order) {
            if (prev) WriteWords(prev + 1524, {m});
            else WriteWords(world + 1732, {m});
            prev = m;
            if (m == t) continue;
            for (int i = 0; i < 3; ++i) WriteWords(m + 620 + 4 * i, {Bits(coord(rng))});
            // The value must be above 0 as a signed number; 0x80000000 is negative and has to be
            // rejected, which an unsigned test would not do.
            WriteWords(m + 1404, {rng() % 5 == 0 ? 0u : (rng() % 2 ? 1u : 0x80000000u)});
            // 0xBF sets every bit except 0x40, the one that makes a member eligible.
            WriteBytes(m + 996, rng() % 5 == 0 ? "\xBF" : "\x40", 1);
            WriteWords(m + 1720, {rng() % 3 == 0 ? group_b : 0});
            if (rng() % 4) sees.insert({t, m});
        }
        WriteWords(prev + 1524, {0});
        WriteWords(t + 1404, {1});
        WriteBytes(t + 996, "\x40", 1);
        sees.insert({t, t});
        // The reference: p, q, c in double.
        uint32_t want = 0;
        float best_c = b0, best_d = 0.0f;
        for (uint32_t m : order) {
            if (m == t || int32_t(ReadGuestU32(m + 1404)) <= 0 || !(ReadGuestU32(m + 996) & 0x40)) continue;
            if (ReadGuestU32(m + 1720) && (rule_bits & 0x200)) continue;  // same group number
            double d[3], p = 0, q = 0;
            for (int i = 0; i < 3; ++i) d[i] = double(Float(ReadGuestU32(m + 620 + 4 * i))) - origin[i];
            for (int i = 0; i < 3; ++i) p += aim[i] * d[i];
            // Negated so that a product of exactly 0 is rejected along with the negative ones: a
            // target at right angles to the aim doesn't count.
            if (!(p > 0.0)) continue;
            for (int i = 0; i < 3; ++i) q += d[i] * d[i];
            if (!(q < double(1.1875f))) continue;
            // The sum and the product are cut to float before the root and the division. The
            // results are compared bit by bit, so the reference has to round at the same steps.
            const float r = std::sqrt(float(q));
            const double c = double(float(p)) / r;
            // A tie doesn't replace the earlier pick. The best value changes only after the sight
            // test below, so a hidden actor doesn't raise the bar for later ones.
            if (!(c > best_c)) continue;
            if (!sees.count({t, m})) continue;
            best_c = float(c), best_d = r, want = m;
        }
        const uint32_t b_var = AllocData(4);
        WriteWords(b_var, {Bits(b0)});
        // Alternates between passing D by reference and by value. By value there is no variable to
        // write, and the scan must still pick the same target.
        const bool d_by_ref = n % 2;
        const uint32_t d_var = AllocData(4);
        WriteWords(d_var, {0xD0D0D0D0});
        const uint32_t got = RunNative(
            kConeScan, t,
            {{{0x11111111}, b_var},
             {{0x22222222}, d_by_ref ? d_var : 0},
             {{Bits(aim[0]), Bits(aim[1]), Bits(aim[2])}},
             {{Bits(origin[0]), Bits(origin[1]), Bits(origin[2])}}});
        ASSERT_EQ(got, want) << n;
        // With no pick, B still holds its starting value and D its marker; both change only when a
        // target is taken.
        ASSERT_EQ(ReadGuestU32(b_var), Bits(best_c)) << n;
        if (d_by_ref) { ASSERT_EQ(ReadGuestU32(d_var), want ? Bits(best_d) : 0xD0D0D0D0u) << n; }
        picks += want != 0;
    }
    // Ensures that enough of the 2000 rounds find a target, so the test can't pass on empty scans
    // alone.
    EXPECT_GT(picks, 150);
    // Equal cosines: the first in list order stays; B and D by reference take its values.
    const uint32_t m1 = members[0], m2 = members[1];
    WriteWords(world + 1732, {m1});
    WriteWords(m1 + 1524, {m2});
    WriteWords(m2 + 1524, {0});
    for (uint32_t m : {m1, m2}) {
        WriteWords(m + 620, {Bits(0.5f), 0, 0});
        WriteWords(m + 1404, {3});
        WriteBytes(m + 996, "\x40", 1);
        sees.insert({t, m});
    }
    const uint32_t b_var = AllocData(4), d_var = AllocData(4);
    WriteWords(b_var, {Bits(-1.0f)});
    EXPECT_EQ(RunNative(kConeScan, t, {{{0}, b_var}, {{0}, d_var}, {{Bits(2.0f), 0, 0}}, {{0, 0, 0}}}), m1);
    // p is 2 * 0.5 = 1 and the distance 0.5, so the value is exactly 2. No rounding can make the
    // second member, at the same place, look better than the first.
    EXPECT_EQ(ReadGuestU32(b_var), Bits(2.0f));  // exact, so the second one ties
    EXPECT_EQ(ReadGuestU32(d_var), Bits(0.5f));
    // The bounds are exclusive: p on the zero constant, q on the range constant (0.25 here).
    WriteFloat(0x24ea6c, 0.25f);
    // Takes the second member out of the running, so each edge below depends on m1 alone.
    WriteWords(m2 + 1404, {0});
    struct Edge {
        float x, y;
        bool picked;
    };
    // At x = 0.5 the squared distance is exactly 0.25 and fails; at 0.4921875 it is about 0.2422
    // and passes. With x = 0 the aim product is 0 and fails; x = 0.015625 makes it 0.03125 and
    // passes.
    for (const Edge& e : {Edge{0.5f, 0.0f, false}, Edge{0.4921875f, 0.0f, true}, Edge{0.0f, 0.25f, false},
                          Edge{0.015625f, 0.25f, true}}) {
        WriteWords(m1 + 620, {Bits(e.x), Bits(e.y), 0});
        WriteWords(b_var, {Bits(-1.0f)});
        EXPECT_EQ(RunNative(kConeScan, t, {{{0}, b_var}, {{0}, d_var}, {{Bits(2.0f), 0, 0}}, {{0, 0, 0}}}),
                  e.picked ? m1 : 0u)
            << e.x << " " << e.y;
    }
}

// The image's zero constant at 0x22a038 given another value: the move timer's equality,
// the event's distance shortcut and the scan's aim bound all follow it.
TEST_F(ControlledListTest, TheZeroConstantIsReadFromTheImage) {
    WriteFloat(0x22a038, 0.8125f);
    const uint32_t t = Member();
    // Move timer: a speed product equal to it gives 0.5; a product of 0 divides.
    const uint8_t one = 1;
    WriteBytes(t + 452, &one, 1);
    WriteWords(t + 1204, {Bits(1.0f)});
    // Factor 1 times speed 0.8125 equals the changed constant, so the answer is 0.5. Speed 0 no
    // longer matches it, and the division by 0 gives infinity.
    for (auto [speed, want] : {std::pair{0.8125f, 0.5f}, {0.0f, INFINITY}}) {
        WriteWords(t + 1216, {Bits(speed)});
        CallThiscall(kMoveTimer, t, {Bits(10.0f)});
        EXPECT_EQ(Float(ReadGuestU32(t + 1168)), want) << speed;
    }
    // Event reach: d² equal to it answers 1 untouched; d² = 0 records the value and goes on.
    WriteWords(level + 140, {0x0D0DE100});
    // Seen from the origin the squared distance is 0.75² + 0.5² = 0.8125, exactly the changed
    // constant.
    WriteWords(t + 620, {Bits(0.75f), Bits(0.5f), 0});
    WriteWords(t + 1260, {Bits(1.0f), 0x5EE5EE5E, 0, 0, Bits(1000.0f)});
    EXPECT_EQ(CallThiscall(kEventReaches, t, {0, 0, 0, Bits(8.0f), 0}), 1u);
    EXPECT_EQ(ReadGuestU32(t + 1264), 0x5EE5EE5Eu);
    // At the actor's own place 5.5 / 0 is infinite, so the upper bound applies: 8 * 2.75 + 0.3125
    // = 22.3125 is recorded. That is below the threshold of 1000, hence the 0.
    EXPECT_EQ(CallThiscall(kEventReaches, t, {Bits(0.75f), Bits(0.5f), 0, Bits(8.0f), 0}), 0u);
    EXPECT_EQ(Float(ReadGuestU32(t + 1264)), float(8.0 * 2.75 + 1.0 * double(0.3125f)));
    // Target scan: the aim product must exceed it.
    const uint32_t m = Member();
    WriteWords(world + 1732, {m});
    WriteWords(m + 1524, {0});
    WriteWords(m + 1404, {1});
    WriteBytes(m + 996, "\x40", 1);
    sees = {{t, m}};
    // With a unit aim from the origin the product is x itself, so 0.8125 ties with the constant
    // and is refused, while 0.828125 is accepted.
    for (auto [x, picked] : {std::pair{0.5f, false}, {0.8125f, false}, {0.828125f, true}}) {
        WriteWords(m + 620, {Bits(x), 0, 0});
        const uint32_t b_var = AllocData(4);
        WriteWords(b_var, {Bits(-1.0f)});
        EXPECT_EQ(RunNative(kConeScan, t, {{{0}, b_var}, {{0}}, {{Bits(1.0f), 0, 0}}, {{0, 0, 0}}}),
                  picked ? m : 0u)
            << x;
    }
}

TEST_F(ControlledListTest, OwnerWorldActorNativeAndItsAssertions) {
    // The path goes from the actor's level to its owner, then to the owner's level at +108 and
    // that level's element 0. A separate level and world are used so that returning the actor's
    // own world would fail.
    const uint32_t t = Member(), owner = AllocData(128), other_world = NewActor(1848),
                   other_level = NewLevel(other_world);
    WriteWords(level + 56, {owner});
    WriteWords(owner + 108, {other_level});
    EXPECT_EQ(RunNative(kOwnerWorld, t, {}), other_world);
    EXPECT_TRUE(asserts.empty());
    // A missing owner level: the report and the guest's path on (element 0 of address 0's array).
    WriteWords(owner + 108, {0});
    RunNative(kOwnerWorld, t, {});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24f010, kFile, 367}));
    asserts.clear();
    WriteWords(level + 56, {0});
    RunNative(kOwnerWorld, t, {});
    // The count is a lower bound because execution goes on after a report, and what the later
    // checks find depends on the low guest addresses it then reads.
    ASSERT_GE(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24f05c, kFile, 365}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x24f03c, kFile, 366}));
    // No level at all: the first assertion.
    asserts.clear();
    WriteWords(t + 508, {0});
    RunNative(kOwnerWorld, t, {});
    ASSERT_GE(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24f06c, kFile, 364}));
}

// Each routine is run so that it reaches a fake that calls NoteGuard, which copies the innermost
// registration. That copy shows the handler, the routine's name and, for natives, the script
// frame.
TEST_F(ControlledListTest, GuardedRoutinesRunUnderTheHostGuardWithTheirNames) {
    const uint32_t t = Member(), other = Member(), owner = AllocData(128);
    WriteWords(level + 56, {owner});
    WriteWords(owner + 108, {level});
    WriteWords(t + 1720, {AllocData(1124)});
    WriteWords(world + 1732, {other});
    WriteWords(other + 1524, {0});
    const uint32_t viewers = AllocData(64);
    WriteWords(viewers + 48, {0});  // no viewers
    WriteWords(owner + 64, {viewers});
    // Lets the timed update get as far as asking the member's sight slot.
    probes = {{other, 340}};
    Fake(kToRotator, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
             NoteGuard();
             return a[0];
         }));
    const uint32_t h = 0x10fe8;
    struct Row {
        const char* what;
        std::function<void()> run;
        std::vector<uint32_t> want;  // handler, name, format (0 or the script location's) ...
    };
    // RunNative fills this in through the pointer. The rows capture it by reference, so the check
    // after the run compares with the frame that was really used.
    uint32_t frame = 0;
    WriteWords(t + 1308, {other});
    const std::vector<Row> rows{
        {"timed event", [&] { CallThiscall(kTimedEventA, t); }, {h, 0x24ed8c, 0, 0}},
        {"seen by", [&] { CallThiscall(kSeenBy, t, {other}); }, {h, 0x24eccc, 0, 0}},
        {"event reaches",
         [&] { CallThiscall(kEventReaches, t, {Bits(0.5f), 0, 0, Bits(9.0f), 0}); },
         {h, 0x24ed68, 0, 0}},
        {"rotation", [&] { CallThiscall(kDesiredRotation, t, {AllocData(12), 5}); }, {h, 0x24ed40, 0, 0}},
        {"timed update", [&] { CallThiscall(kTimedUpdateB, t); }, {h, 0x24f128, 0, 0}},
        {"viewer", [&] { RunNative(kViewerNative, t, {}, &frame); }, {h, 0x24f0f8, 0x22f488}},
        {"owner world", [&] { RunNative(kOwnerWorld, t, {}, &frame); }, {h, 0x24efd0, 0x22f488}}};
    // The threshold at +1276 is far below any strength, so the event check goes on to the line
    // check, whose fake notes the guard.
    WriteWords(t + 1260, {0, 0, 0, 0, Bits(-100.0f)});
    WriteBytes(world + 1680, "\x00", 1);
    for (const Row& r : rows) {
        // Cleared before each row, so a routine that reached no noting fake can't pass on the
        // previous row's registration.
        last_guard.clear();
        frame = 0;
        r.run();
        ASSERT_GE(last_guard.size(), 3u) << r.what;
        EXPECT_EQ(std::vector<uint32_t>(last_guard.begin(), last_guard.begin() + r.want.size()), r.want) << r.what;
        // Rows with three expected words are the natives. Their fourth word is the script frame,
        // known only after the run, so it is compared separately.
        if (r.want.size() == 3) {
            EXPECT_EQ(last_guard[3], frame) << r.what;
        }
    }
}

}  // namespace TW_TEST_FILE_ID
