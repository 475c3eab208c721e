// The 2,000-byte actor: its class record and link, construction, and the destruction
// order of its parent's arrays with their try levels, over fakes of the class routines,
// the array destructors and the root and actor base steps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. They are called by address with different
// conventions: kRegister, kLink and kConstruct as cdecl, kConstruct1976 and the destructors and
// deletes with the object in ecx. Calling one with the wrong convention leaves its argument where
// the routine does not look.
constexpr uint32_t kRegister = 0x592f0, kLink = 0x57e20, kConstruct = 0x592e0, kConstruct1976 = 0x59190,
                   kDestroy = 0x59290, kDelete = 0x59260, kDestroy1976 = 0x590c0, kDelete1976 = 0x59210;
// Guest cells that the link step reads and writes. The test fills kGlobal with the record,
// kGlobalRoot and kGlobalMetaclass with stand-alone blocks, and finds the parent's record in
// kGlobal1976 afterwards.
constexpr uint32_t kGlobal = 0x3956b0, kGlobal1976 = 0x448bb0, kGlobalRoot = 0x3850bc, kGlobalMetaclass = 0x2f5a6c;

struct Actor2000Test : EngineFixture {
    // One destruction step. The defaulted equality lets a test compare the whole sequence in one
    // expectation, so a wrong order, a wrong object or a wrong try level fails alike.
    struct Step {
        uint32_t routine, self, level;
        bool operator==(const Step&) const = default;
    };
    // A this-call fake that records itself, its object and the try level in force.
    FakeFunction Recorder(uint32_t routine) {
        // Takes no stack arguments, as the object comes in ecx. The word at kpcr heads the
        // exception frame chain, and the frame it points to holds the previous frame at +0, the
        // handler at +4 and the try level at +8. Reading these at the moment of the call shows
        // which unwind state the caller had set just before it.
        return Stdcall(0, [this, routine](GuestContext* g, const std::vector<uint32_t>&) {
            const uint32_t frame = ReadGuestU32(kpcr);
            steps.push_back({routine, g->ecx, ReadGuestU32(frame + 8)});
            handlers.push_back(ReadGuestU32(frame + 4));
            return 0u;
        });
    }
    std::vector<Step> steps;
    std::vector<uint32_t> handlers;  // the frame handler in force at each step
};

TEST_F(Actor2000Test, RegistrationAndLinkRegisterTheParentOnDemand) {
    std::vector<std::vector<uint32_t>> constructs;
    std::vector<RecordedCall> parent_calls;
    const uint32_t parent = AllocData(1280), root = AllocData(1280), meta = AllocData(1280);
    WriteWords(kGlobalRoot, {root});
    WriteWords(kGlobalMetaclass, {meta});
    // Stands for the 13-argument record constructor. Returning ecx hands back the memory the
    // caller allocated, which is how kRegister comes to return a usable record address.
    FakeMany({{0x18980, Stdcall(13, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   constructs.push_back(a);
                   return g->ecx;
               })},
              {0x365e0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })},
              {0xc1e90, Cdecl(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   parent_calls.push_back({ReadGuestU32(g->esp), {0xc1e90, a[0]}});
                   return parent;
               })},
              {0xbb5f0, Cdecl(0, [&](GuestContext* g, const std::vector<uint32_t>&) {
                   parent_calls.push_back({ReadGuestU32(g->esp), {0xbb5f0}});
                   return 0u;
               })}});
    const uint32_t record = CallCdecl(kRegister, {0x230498});
    ASSERT_EQ(constructs.size(), 1u);
    // The second word is the object size, the ninth is the package text passed to kRegister, and
    // the twelfth is kConstruct itself, which the record keeps for building objects later.
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 2000, 0, 0, 0, 0, 0, 0x23dd66, 0x230498, 0x229914, 0x4084004,
                                                    0x592e0, 0x4b140}));
    EXPECT_TRUE(asserts.empty());
    // kRegister returns the record, and the test stores it in kGlobal because the link step finds
    // it there. With no parent set by the test, linking fetches one through 0xc1e90 first and then
    // runs 0xbb5f0, and the order of parent_calls pins this.
    WriteWords(kGlobal, {record});
    CallCdecl(kLink);
    ASSERT_EQ(parent_calls.size(), 2u);
    EXPECT_EQ(parent_calls[0].args, (std::vector<uint32_t>{0xc1e90, 0x230498}));
    EXPECT_EQ(parent_calls[1].args, (std::vector<uint32_t>{0xbb5f0}));
    EXPECT_EQ(ReadGuestU32(kGlobal1976), parent);
    // The metaclass goes to +36 and the parent to +40 of the record, read together as two words,
    // while the root goes to +1184.
    EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
    EXPECT_EQ(ReadGuestU32(record + 1184), root);

    // No memory for the record: the assertion of line 20.
    Fake(0x11000, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    // The allocator is an object whose vtable is reached through the cell at 0x2961a0. Its first
    // slot is swapped for a fake that returns 0, and the old word is kept because the entry
    // further down needs a working allocation again.
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    const uint32_t saved = ReadGuestU32(vtable);
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    // A failed allocation gives a null record and exactly one assertion. The constructor fake is
    // not what decides this result, since it would return whatever ecx held.
    EXPECT_EQ(CallCdecl(kRegister, {0x230498}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x23dd34, 20}));

    // 0x59314: from the push of the size, the tag pushed, ecx = the allocator.
    WriteWords(vtable, {saved});
    constructs.clear();
    // Rebuilds by hand the stack that the routine's prologue would have left, because entry is in
    // the middle of it. PrepareCall lays down the argument and return address, then come the try
    // level -1, the handler and the previous chain head, pushed in that order so that they lie in
    // memory as chain, handler, level.
    PrepareCall({0x230498});
    const uint32_t chain = ReadGuestU32(kpcr);
    for (uint32_t w : {0xFFFFFFFFu, 0x19c43bu, chain}) guest::Push(&ctx, w);
    // The new frame must be linked before entry, since the routine's end takes the previous head
    // from it and writes it back. The last expectation of the test checks that kpcr holds the old
    // chain again.
    WriteGuestU32(kpcr, ctx.esp);
    // A zero local, the three saved registers and the allocation tag follow the frame. Their order
    // must match the routine's pops, or the registers would come back exchanged and esp would end
    // in the wrong place.
    for (uint32_t w : {0u, ctx.ebx, ctx.esi, ctx.edi, 0x2295b8u}) guest::Push(&ctx, w);
    ctx.ecx = allocator;
    ctx.eax = AllocData(4);  // read by the stray `and al, [eax]`
    LookupGuestFunction(0x59314)(&ctx);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0][1], 2000u);
    EXPECT_EQ(ctx.esp, kStackTop - 4);  // the caller pops the package text
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

TEST_F(Actor2000Test, ConstructionClearsTheArraysAndStoresBothVtables) {
    // The base constructor's fake writes a vtable word of its own, so the expectations on word 0
    // also prove that the derived constructors store theirs after the base step and not before it.
    FakeMany({{0x36b00, Stdcall(0, [](GuestContext* g, const std::vector<uint32_t>&) {
                   WriteGuestU32(g->ecx, 0x0BA5E000);
                   return g->ecx;
               })}});
    const uint32_t o = AllocData(2000);
    // Fills the object with a pattern that encodes the offset. Word 928, for instance, holds
    // 0xA00003A0, so an untouched word can be told from a cleared one and from a word copied from
    // elsewhere.
    for (uint32_t i = 0; i < 2000; i += 4) WriteGuestU32(o + i, 0xA0000000 | i);
    // With a null object the constructor must return without building anything. It leaves eax as
    // it found it, so the caller gets the earlier value of eax and not 0.
    ctx.eax = 0x5a5a5a5a;
    PrepareCall({0});
    LookupGuestFunction(kConstruct)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5a5a5a5au);
    EXPECT_EQ(CallCdecl(kConstruct, {o}), o);
    EXPECT_EQ(ReadGuestU32(o), 0x23dc40u);
    for (uint32_t i = 4; i < 2000; i += 4) {
        // The ranges are whole arrays of three words. 928 and 1152 start one array each, and 1844
        // to 1891 is four of them in a row, at 1844, 1856, 1868 and 1880, which is 48 bytes. A new
        // array member must be added here and in the destruction list.
        const bool cleared = (i >= 928 && i < 940) || (i >= 1152 && i < 1164) || (i >= 1844 && i < 1892);
        ASSERT_EQ(ReadGuestU32(o + i), cleared ? 0u : (0xA0000000 | i)) << i;
    }
    // Runs on the object that the 2,000-byte constructor has just built, so the vtable word must
    // change from 0x23dc40 to the smaller class's 0x23db48.
    EXPECT_EQ(CallThiscall(kConstruct1976, o), o);
    EXPECT_EQ(ReadGuestU32(o), 0x23db48u);
}

TEST_F(Actor2000Test, DestructionRunsTheArraysInReverseUnderFallingTryLevels) {
    // Pairs of destructor and offset in the order they must run, which is by falling offset.
    // 0x58ca0 stands twice because the arrays at 1484 and 1468 share one destructor, and only the
    // object address tells the two steps apart.
    const std::vector<std::pair<uint32_t, uint32_t>> arrays{{0x59010, 1880}, {0x58f60, 1868}, {0x58eb0, 1856},
                                                            {0x58e00, 1844}, {0x58d50, 1612}, {0x58ca0, 1484},
                                                            {0x58ca0, 1468}, {0x11780, 1152}};
    for (uint32_t r : {0x36cb0u, 0x4ddd0u, 0x59010u, 0x58f60u, 0x58eb0u, 0x58e00u, 0x58d50u, 0x58ca0u})
        Fake(r, Recorder(r));
    // The 4-byte array's destructor is the engine's own: its removal stands for it.
    Fake(0x303e0, [this](GuestContext* g) {
        steps.push_back({0x11780, g->ecx, 0});
        WriteGuestU32(g->ecx + 4, 0);
        // This fake is not wrapped in Stdcall, so it must clean the stack itself: 16 bytes are the
        // return address and three argument words. A different amount would unbalance the
        // destructor that called it.
        g->esp += 16;
    });
    const uint32_t o = AllocData(2000);
    // Gives the array at 1152 one element in a registered 16-byte heap block. Destruction empties
    // the array and gives the block back, so this has to run again before each further
    // destruction.
    const auto fill_1152 = [&] {
        const uint32_t data = AllocData(16);
        heap_blocks[data] = 16;
        WriteWords(o + 1152, {data, 1, 4});
    };
    fill_1152();
    // The first step runs at level 8, before any array is gone. The loop then lowers the level
    // before using it, so the arrays get 7 for 1880, 6 for 1868 and so on down to 0 for 1152, and
    // the base step comes last at -1, when nothing is left for the handler to unwind.
    std::vector<Step> expected{{0x36cb0, o, 8}};
    uint32_t level = 8;
    for (const auto& [routine, offset] : arrays) expected.push_back({routine, o + offset, --level});
    expected.push_back({0x4ddd0, o, 0xFFFFFFFFu});

    CallThiscall(kDestroy1976, o);
    EXPECT_EQ(steps, expected);
    // Ten steps are expected and nine handlers, because the fake for the 4-byte array records
    // none.
    EXPECT_EQ(handlers, std::vector<uint32_t>(expected.size() - 1, 0x19c3f8)) << "all but the 4-byte array's";
    // The base steps are fakes that leave word 0 alone, so the vtable the destructor put there at
    // its start is still visible.
    EXPECT_EQ(ReadGuestU32(o), 0x23db48u);

    // The frees of the objects themselves, as the allocator's slot 2 sees them from inside
    // mem_free_guarded's frame: (its return address, {block, size}).
    std::vector<RecordedCall> frees;
    // Byte 8 of the vtable is slot 2. The replacement serves the array's block as well as the
    // objects, so it erases whatever block it is given but lists only calls that return to
    // 0x11a77.
    WriteWords(ReadGuestU32(ReadGuestU32(0x2961a0)) + 8,
               {FakeAt(Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
                   if (ReadGuestU32(g->esp) == 0x11a77)  // called from mem_free_guarded
                       frees.push_back({ReadGuestU32(g->ebp + 4), {a[0], ReadGuestU32(g->ebp + 12)}});
                   heap_blocks.erase(a[0]);
                   return 0u;
               }))});
    // Bit 0 of the flags decides whether the object's memory is freed after destruction. Both
    // deletes return the object's address in either case, even when the block behind it is gone.
    for (uint32_t flags : {0u, 1u}) {
        frees.clear();
        steps.clear();
        handlers.clear();
        fill_1152();
        // The fake heap must know the block under the size of the class being deleted. After a
        // freeing delete the entry is gone though the guest memory stays readable, so the same
        // address can be registered again as 1976 bytes.
        heap_blocks[o] = 2000;
        EXPECT_EQ(CallThiscall(kDelete, o, {flags}), o);
        EXPECT_EQ(handlers.front(), 0x19c418u);
        // The 2,000-byte class adds one step of its own, at level 0 and under its own handler
        // 0x19c418, and then runs the parent's full sequence unchanged. The routine 0x36cb0
        // therefore shows up twice in a row, first at level 0 and then at level 8.
        std::vector<Step> with_own{{0x36cb0, o, 0}};
        with_own.insert(with_own.end(), expected.begin(), expected.end());
        EXPECT_EQ(steps, with_own);
        EXPECT_EQ(heap_blocks.count(o), flags ? 0u : 1u);
        steps.clear();
        fill_1152();
        heap_blocks[o] = 1976;
        EXPECT_EQ(CallThiscall(kDelete1976, o, {flags}), o);
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(heap_blocks.count(o), flags ? 0u : 1u);
        // Two frees are expected with the flag set, one from each delete of this round, in the
        // order they were called. The sizes show that each delete passes its own class's size,
        // 2000 or 1976, and not a shared one.
        ASSERT_EQ(frees.size(), flags ? 2u : 0u);
        if (flags) {
            EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{o, 2000}));
            EXPECT_EQ(frees[0].return_address, 0x5927au);
            EXPECT_EQ(frees[1].args, (std::vector<uint32_t>{o, 1976}));
            EXPECT_EQ(frees[1].return_address, 0x5922au);
        }
    }
}

// Natives that take a script frame, except kResetToGoal, which takes three goal words and an
// output record. kSetGoal, kUpdate and kResetGoal run for real against fakes of the copy and check
// routines.
constexpr uint32_t kSetGoal = 0x57910, kUpdate = 0x57a20, kResetGoal = 0x57b30, kResetToGoal = 0x57ad0;
constexpr uint32_t kCopyTo = 0x56e80, kCopyFrom = 0x56fd0, kCheck = 0x57690, kNativeTable = 0x2f5b80;

// What a route routine saw: count, flag byte, the first three points and kinds.
struct RouteSeen {
    uint32_t routine, actor, count, flag;
    std::vector<uint32_t> points, kinds;
    bool operator==(const RouteSeen&) const = default;
};

struct RouteNativeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        actor = AllocData(1900);
        level = AllocData(4400);
        // The actor reaches its level through +508 and keeps its location at +620. The level's
        // word at +4388 is the running cycle total that kResetGoal changes, started at 1000 so
        // that both losses and gains show.
        WriteWords(actor + 508, {level});
        WriteWords(actor + 620, {0x620, 0x624, 0x628});
        WriteWords(level + 4388, {1000});
        frame = AllocData(16);
        code = AllocData(16);
        WriteGuestU8(code, 7);  // the goal's token
        // The third frame word is the object the token handlers receive in ecx, and the fourth is
        // the current position in the script code. The natives move that position forward, so a
        // test must set it back before each call.
        WriteWords(frame, {0, 0, 0x0B1EC700, code});
        // Entry 7 of the handler table answers the token byte 7 by writing a goal of three
        // recognisable words to the result address. It does not move the code position itself, so
        // what the tests see of its movement is the work of the native.
        WriteWords(kNativeTable + 4 * 7, {FakeAt(Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(g->ecx, 0x0B1EC700u);
                       EXPECT_EQ(a[0], frame);
                       returns.push_back(ReadGuestU32(g->esp));
                       WriteWords(a[1], {0x60A1, 0x60A2, 0x60A3});
                       return 0u;
                   }))});
        // Builds a fake that copies the route at the moment of the call. The natives hold the
        // record in their own stack frame, so its contents could not be read reliably after they
        // return.
        auto seen = [this](uint32_t routine) {
            return Stdcall(1, [this, routine](GuestContext* g, const std::vector<uint32_t>& a) {
                returns.push_back(ReadGuestU32(g->esp));
                routes.push_back({routine, g->ecx, ReadGuestU32(a[0] + 160), ReadGuestU8(a[0] + 164),
                                  ReadWords(a[0], 9), ReadWords(a[0] + 120, 3)});
                // Changes the actor's level in the middle of kResetGoal, once the route is handed
                // over. This separates code that reads the level again from code that keeps the
                // first pointer.
                if (routine == kCopyTo && move_level) WriteWords(actor + 508, {other_level});
                return 0u;
            });
        };
        FakeMany({{kCheck, seen(kCheck)}, {kCopyTo, seen(kCopyTo)},
                  {kCopyFrom, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(g->ecx, actor);
                       returns.push_back(ReadGuestU32(g->esp));
                       WriteBytes(a[0], stored.data(), stored.size());
                       return 0u;
                   })}});
        other_level = AllocData(4400);
        WriteWords(other_level + 4388, {5000});
    }
    // The route as the copy out gives it: `count` points, the last the actor's location.
    void Stored(uint32_t count, uint8_t flag) {
        stored.assign(168, 0xEE);
        for (uint32_t i = 0; i < 30; ++i) {
            const uint32_t w = 0x9000 + i;
            std::memcpy(&stored[4 * i], &w, 4);
        }
        for (uint32_t i = 0; i < 10; ++i) {
            const uint32_t kind = i + 1 == count ? (count == 1 ? 2 : 1) : 0;
            std::memcpy(&stored[120 + 4 * i], &kind, 4);
        }
        const uint32_t location[3] = {0x620, 0x624, 0x628};
        std::memcpy(&stored[12 * (count - 1)], location, 12);
        std::memcpy(&stored[160], &count, 4);
        stored[164] = flag;
    }
    uint32_t actor = 0, level = 0, other_level = 0, frame = 0, code = 0;
    bool move_level = false;
    std::vector<uint8_t> stored;
    std::vector<RouteSeen> routes;
    std::vector<uint32_t> returns;  // the return address of each call the natives make
};

// Each native's calls return inside it (the route check of the reset inside the reset
// toward the goal).
TEST_F(RouteNativeTest, CallsReturnInsideTheirNative) {
    // The addresses follow the calls in time. kSetGoal makes four: the goal's token, the copy out,
    // the check and the copy back. kUpdate has no goal to read and makes three, and kResetGoal
    // makes three because it builds a new route and copies none out.
    Stored(2, 0);
    for (const auto& [native, expected] :
         {std::pair{kSetGoal, std::vector<uint32_t>{0x5794a, 0x5795a, 0x579b5, 0x579c3}},
          std::pair{kUpdate, std::vector<uint32_t>{0x57a4f, 0x57a5d, 0x57a6b}},
          std::pair{kResetGoal, std::vector<uint32_t>{0x57b6a, 0x57b21, 0x57bb9}}}) {
        returns.clear();
        WriteWords(frame + 12, {code});
        CallThiscall(native, actor, {frame, 0});
        EXPECT_EQ(returns, expected) << std::hex << native;
    }
}

TEST_F(RouteNativeTest, WithNoStoredRouteSetGoalAndResetGoalCheckTheSameRecord) {
    // A count of 1 with the flag set means there is no route yet, just the actor's place. kSetGoal
    // then has to build a two-point route, goal first and actor second, where a longer route would
    // have its first point replaced. The code position moves by 2, for the goal's token and the
    // end of the parameters.
    Stored(1, 1);
    CallThiscall(kSetGoal, actor, {frame, 0});
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    // Words 3 to 5 of the stored route were 0x9003 to 0x9005 and are now the actor's location,
    // while 0x9006 onward come through from the stored copy untouched.
    const std::vector<uint32_t> goal_then_actor{0x60A1, 0x60A2, 0x60A3, 0x620, 0x624, 0x628, 0x9006, 0x9007, 0x9008};
    const RouteSeen expected_check{kCheck, actor, 2, 1, goal_then_actor, {2, 1, 0}};
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0], expected_check);
    EXPECT_EQ(routes[1].routine, kCopyTo);

    routes.clear();
    WriteWords(frame + 12, {code});
    CallThiscall(kResetGoal, actor, {frame, 0});
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].count, 2u);
    EXPECT_EQ(routes[0].flag, 1u);
    // Compares two points and two kinds, as many as the count covers. kResetGoal does not copy the
    // stored route out, so what lies beyond in its record is unspecified.
    EXPECT_EQ(std::vector<uint32_t>(routes[0].points.begin(), routes[0].points.begin() + 6),
              std::vector<uint32_t>(goal_then_actor.begin(), goal_then_actor.begin() + 6));
    EXPECT_EQ(std::vector<uint32_t>(routes[0].kinds.begin(), routes[0].kinds.begin() + 2), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(routes[1].routine, kCopyTo);
}

TEST_F(RouteNativeTest, UpdateAndSetGoalKeepTheStoredPoints) {
    Stored(1, 1);
    CallThiscall(kUpdate, actor, {frame, 0});
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 1) << "only the end of the parameters";
    ASSERT_EQ(routes.size(), 2u);
    // With no goal given, the stored route reaches the check as it was, with count 1 and kind 2,
    // and the same record is then copied back.
    EXPECT_EQ(routes[0], (RouteSeen{kCheck, actor, 1, 1, {0x620, 0x624, 0x628, 0x9003, 0x9004, 0x9005, 0x9006, 0x9007,
                                                          0x9008}, {2, 0, 0}}));
    EXPECT_EQ(routes[1], (RouteSeen{kCopyTo, actor, 1, 1, routes[0].points, routes[0].kinds}));

    // Three stored points and a flag of 0: only the goal changes.
    Stored(3, 0);
    routes.clear();
    WriteWords(frame + 12, {code});
    CallThiscall(kSetGoal, actor, {frame, 0});
    ASSERT_EQ(routes.size(), 2u);
    // Point 0 takes the goal, and the second point, the actor's location in the third, the kinds
    // and the count of 3 stay. Compare this with the one-point case, where the count grows to 2.
    EXPECT_EQ(routes[0], (RouteSeen{kCheck, actor, 3, 0, {0x60A1, 0x60A2, 0x60A3, 0x9003, 0x9004, 0x9005, 0x620, 0x624,
                                                          0x628}, {0, 0, 1}}));
}

TEST_F(RouteNativeTest, ResetGoalCountsCyclesOnTheLevelReadEachTime) {
    Stored(1, 1);
    // A zero here turns cycle counting off. Each call then still takes 34 from the level's total,
    // so three calls give 966, 932 and 898.
    WriteWords(0x2c5180, {0});
    for (int i = 1; i <= 3; ++i) {
        WriteWords(frame + 12, {code});
        CallThiscall(kResetGoal, actor, {frame, 0});
        EXPECT_EQ(ReadGuestU32(level + 4388), static_cast<uint32_t>(1000 - 34 * i));
    }
    // The level is read again after the route is stored: the stamp goes to the old
    // level, the -34 and the second stamp to the new one.
    move_level = true;
    WriteWords(frame + 12, {code});
    CallThiscall(kResetGoal, actor, {frame, 0});
    EXPECT_EQ(ReadGuestU32(level + 4388), static_cast<uint32_t>(1000 - 34 * 3));
    // The old level stays at 898 because its stamp adds nothing while counting is off, and the new
    // level goes from 5000 to 4966.
    EXPECT_EQ(ReadGuestU32(other_level + 4388), 5000u - 34u);

    // With counting on (any non-zero word), the level pays the low halves of the cycles
    // between the two stamps, less 34; the stamps' high halves and the wrap do not matter.
    static uint64_t stamps[2];
    static int next_stamp;
    stamps[0] = 0x5A5A0000FFFFFF00ull, stamps[1] = 0x5A5B000000000240ull;
    next_stamp = 0;
    WriteWords(0x2c5180, {0x0BADF00D});
    WriteWords(actor + 508, {level});
    move_level = false;
    WriteWords(frame + 12, {code});
    // The remainder keeps a surplus read inside the array, so an extra timestamp shows up as a
    // failed count of reads. The hook is global and must be cleared right after the call, or later
    // code would get these stamps too.
    GuestTimestampOverride = [] { return stamps[next_stamp++ % 2]; };
    CallThiscall(kResetGoal, actor, {frame, 0});
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(next_stamp, 2);
    EXPECT_EQ(ReadGuestU32(level + 4388), static_cast<uint32_t>(1000 - 34 * 3) + 0x340u - 34u);
}

TEST_F(RouteNativeTest, ResetToGoalAndItsFillerEntry) {
    const uint32_t q = AllocData(168);
    // The second address lies 8 bytes before kResetToGoal and must run into it with the same stack
    // and registers, so both entries share one set of expectations.
    for (uint32_t entry : {kResetToGoal, 0x57ac8u}) {
        routes.clear();
        // The output record is filled with 0xEE before each entry. The third point and kind must
        // keep that pattern, which shows that the routine writes two points, two kinds, the count
        // and the flag, and clears nothing else.
        std::vector<uint8_t> dirty(168, 0xEE);
        WriteBytes(q, dirty.data(), dirty.size());
        CallThiscall(entry, actor, {0x11, 0x22, 0x33, q});
        ASSERT_EQ(routes.size(), 1u);
        EXPECT_EQ(routes[0], (RouteSeen{kCheck, actor, 2, 1, {0x11, 0x22, 0x33, 0x620, 0x624, 0x628, 0xEEEEEEEE,
                                                              0xEEEEEEEE, 0xEEEEEEEE}, {2, 1, 0xEEEEEEEE}}));
        EXPECT_EQ(ReadGuestU8(q + 165), 0xEEu) << "only the flag byte is written";
    }
}

// Every guard's two funclets: the first throws the caught text again from its throw slot,
// the second appends its routine's name and nothing more (the natives' funclets too: a
// script frame at ebp+8 whose location would show) and throws the exception in flight
// again. The plain rethrow is 20 bytes (catch slot ebp-0x18, throw slot ebp-0x14); the
// drawing's is 29, both its slots beyond 128 bytes of ebp, and its throw returns at the
// name funclet behind it.
TEST_F(RouteNativeTest, EveryGuardsFuncletsRethrowATextAndAppendOnlyTheName) {
    const uint32_t node = AllocData(80), object = AllocData(64);
    WriteWords(node + 72, {0x00500000});
    // The code position lies 0x123 past the node's word at +72, and the fake below returns a
    // different word for the node than for the object. A funclet that built a script location
    // would therefore have distinct values to put into its text.
    WriteWords(frame, {0, node, object, 0x00500123});
    Fake(0x36be0, Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>&) {
             return g->ecx == node ? 0x0A0DE000u : 0x0B1EC000u;
         }));
    // The slots are offsets from the guarded routine's ebp. The default throw_return uses rethrow,
    // which is declared before it and so is already set. For 0x581d2 it gives 0x581e6, where the
    // second funclet of the same guard starts.
    struct Guard {
        uint32_t rethrow, unwind, name;
        int32_t catch_slot = -0x18, throw_slot = -0x14;
        uint32_t throw_return = rethrow + 0x14;
    };
    for (const Guard& g : {Guard{0x581d2, 0x581e6, 0x23da4c}, Guard{0x582a2, 0x582b6, 0x23da84},
                           Guard{0x58397, 0x583ab, 0x23dac0}, Guard{0x58b4b, 0x58b68, 0x23db00, -0x88, -0x84, 0x58b68},
                           Guard{0x579ea, 0x579fe, 0x23d9ac}, Guard{0x57a92, 0x57aa6, 0x23d9e0},
                           Guard{0x57c17, 0x57c2b, 0x23da18}}) {
        SCOPED_TRACE(testing::Message() << std::hex << g.rethrow);
        const uint32_t ebp = kStackTop - 0x100;
        WriteGuestU32(ebp + 8, frame);
        // A word of its own in every frame slot, so that a neighbouring slot shows.
        for (uint32_t off = 4; off <= 0xc0; off += 4) WriteGuestU32(ebp - off, 0x7E470000 + off);
        // Read before the funclet runs, since the check is that this very word has been copied
        // into the throw slot. Each slot holds a different value, so a copy from a neighbour
        // fails.
        const uint32_t caught = ReadGuestU32(ebp + static_cast<uint32_t>(g.catch_slot));
        // A funclet runs on its parent's ebp with a stack pointer of its own. 0xd0 below ebp is
        // under the filled slots, which end at 0xc0, so the funclet's pushes do not overwrite what
        // is being checked.
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0xd0);
        EXPECT_EQ(t.object, ebp + static_cast<uint32_t>(g.throw_slot));
        EXPECT_EQ(ReadGuestU32(ebp + static_cast<uint32_t>(g.throw_slot)), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, g.throw_return);
        history.clear();
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0xd0);
        // A null object means that the exception in flight is thrown on, in contrast to the first
        // funclet, which throws the text from a slot.
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, g.unwind + 0x1b);
        ASSERT_EQ(history.size(), 1u);
        // The third argument is taken from the recorded call itself, so this pins the first two
        // and the number of arguments and leaves the value of the third open.
        EXPECT_EQ(history[0].args, (std::vector<uint32_t>{0x229994, g.name, history[0].args[2]}));
        EXPECT_EQ(history[0].return_address, g.unwind + 0xf);
    }
}

// An exception passing a native inside its route check: its host guard adds the native's
// name alone.
TEST_F(RouteNativeTest, AnExceptionPassingANativeAddsItsNameAlone) {
    Stored(1, 1);
    // The exception starts inside the check, the deepest call the natives make here. For
    // kResetGoal the check runs inside kResetToGoal, and still one line is expected, so
    // kResetToGoal contributes no name of its own.
    Fake(kCheck, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>&) {
             PassHostGuards(g);
             return 0u;
         }));
    for (const auto& [native, name] : {std::pair{kSetGoal, 0x23d9acu}, std::pair{kUpdate, 0x23d9e0u},
                                       std::pair{kResetGoal, 0x23da18u}}) {
        history.clear();
        WriteWords(frame + 12, {code});
        CallThiscall(native, actor, {frame, 0});
        ExpectLines(history, {{0x229994, name}});
    }
}

// Four routines of the 2,000-byte class. Each is a this-call that first hands over to its parent's
// version, which the fixture replaces with a recorder.
constexpr uint32_t kFlagUpdate = 0x57f30, kReset = 0x58090, kElementUpdate = 0x58210, kUpdate2000 = 0x582e0;

struct HalfSizeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        actor = AllocData(2000);
        vtable = AllocData(256);
        WriteWords(actor, {vtable});
        WriteWords(actor + 1976, {0, 0});  // nothing attached unless a test attaches it
        // The slot lies at byte 204 of the vtable. It is counted and not recorded in parents, so a
        // test can check the virtual call apart from the parent's step.
        WriteWords(vtable + 4 * 51, {FakeAt(Stdcall(0, [this](GuestContext* g, const std::vector<uint32_t>&) {
                       EXPECT_EQ(g->ecx, actor);
                       ++slot51;
                       return 0u;
                   }))});
        // Puts the routine, the object and the stack arguments into one flat list. One comparison
        // then covers which parent ran, on what object and with what arguments passed through.
        auto parent = [this](uint32_t routine, int args) {
            return Stdcall(args, [this, routine](GuestContext* g, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> call{routine, g->ecx};
                call.insert(call.end(), a.begin(), a.end());
                parents.push_back(call);
                return 0u;
            });
        };
        FakeMany({{0x69330, parent(0x69330, 0)}, {0xc0200, parent(0xc0200, 0)}, {0xbe390, parent(0xbe390, 2)},
                  {0xc0600, parent(0xc0600, 1)},
                  // The centre 3/8 of the way along the diagonal, in floats.
                  {0x57d80, Stdcall(1, [](GuestContext* g, const std::vector<uint32_t>& a) {
                       for (uint32_t i = 0; i < 12; i += 4) {
                           const float lo = Bits(ReadGuestU32(g->ecx + i)), hi = Bits(ReadGuestU32(g->ecx + 12 + i));
                           WriteGuestU32(a[0] + i, std::bit_cast<uint32_t>(lo + (hi - lo) * 0.375f));
                       }
                       return a[0];
                   })},
                  {0x57d00, Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       const float w = Bits(a[1]);
                       margins.push_back(w);
                       for (uint32_t i = 0; i < 12; i += 4) {
                           WriteGuestU32(a[0] + i, std::bit_cast<uint32_t>(Bits(ReadGuestU32(g->ecx + i)) - w));
                           WriteGuestU32(a[0] + 12 + i, std::bit_cast<uint32_t>(Bits(ReadGuestU32(g->ecx + 12 + i)) + w));
                       }
                       WriteGuestU32(a[0] + 24, 1);
                       return a[0];
                   })}});
    }
    static float Bits(uint32_t w) { return std::bit_cast<float>(w); }
    // An attached object holds its box at +40, with the minimum corner in the first three floats
    // and the maximum in the next three. Six corners are required, as the loop reads that many.
    uint32_t Attached(std::vector<float> corners) {
        const uint32_t o = AllocData(72);
        for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(o + 40 + 4 * i, std::bit_cast<uint32_t>(corners[i]));
        return o;
    }
    std::vector<float> Half() {
        return {Bits(ReadGuestU32(actor + 1988)), Bits(ReadGuestU32(actor + 1992)), Bits(ReadGuestU32(actor + 1996))};
    }
    // The expected half size: the larger corner (max when greater or unordered) less the centre.
    static std::vector<float> Expected(const std::vector<float>& c) {
        std::vector<float> h;
        for (int i = 0; i < 3; ++i) {
            const float lo = c[i], hi = c[3 + i];
            const float larger = lo < hi || std::isnan(lo) || std::isnan(hi) ? hi : lo;
            h.push_back(static_cast<float>(double{larger} - double{lo + (hi - lo) * 0.375f}));
        }
        return h;
    }
    uint32_t actor = 0, vtable = 0;
    int slot51 = 0;
    std::vector<std::vector<uint32_t>> parents;
    std::vector<float> margins;
};

TEST_F(HalfSizeTest, ResetTakesTheFirstAttachedBoxElseTheSecond) {
    const std::vector<float> first{-1.5f, 2.25f, 8.0f, 3.5f, 6.75f, 1.0f};  // z reversed
    const std::vector<float> second{0.5f, -7.0f, 1.0f, 2.0f, 9.0f, std::nanf("")};
    // Recognisable words in the half size show that a reset with neither pointer set leaves it
    // alone, after the parent's step has run.
    WriteWords(actor + 1988, {0x1988, 0x1992, 0x1996});
    CallThiscall(kReset, actor);
    EXPECT_EQ(parents, (std::vector<std::vector<uint32_t>>{{0xc0200, actor}}));
    EXPECT_EQ(ReadWords(actor + 1988, 3), (std::vector<uint32_t>{0x1988, 0x1992, 0x1996})) << "nothing attached";
    // Just the pointer at +1980 is set here, so its box is used. Later +1976 is set as well and
    // wins, without +1980 being cleared.
    WriteWords(actor + 1980, {Attached(second)});
    CallThiscall(kReset, actor);
    const std::vector<float> got = Half(), want = Expected(second);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    // The maximum corner is NaN on this axis, and the unordered comparison picks it. NaN is
    // unequal to itself, so the axis is tested on its own and not through the vector comparison.
    EXPECT_TRUE(std::isnan(got[2]));
    WriteWords(actor + 1976, {Attached(first)});
    CallThiscall(kReset, actor);
    EXPECT_EQ(Half(), Expected(first));
    EXPECT_EQ(Half()[2], static_cast<float>(8.0 - double{8.0f + (1.0f - 8.0f) * 0.375f})) << "the min corner";
    // Each axis reversed in turn, and equal corners.
    for (const std::vector<float>& box : {std::vector<float>{9.5f, -2.0f, 1.0f, -3.25f, 4.0f, 6.0f},
                                          std::vector<float>{-1.0f, 7.75f, 1.0f, 2.0f, -5.5f, 6.0f},
                                          std::vector<float>{-1.0f, 2.0f, 3.0f, -1.0f, 2.0f, 3.0f}}) {
        WriteWords(actor + 1976, {Attached(box)});
        CallThiscall(kReset, actor);
        EXPECT_EQ(Half(), Expected(box));
    }
}

TEST_F(HalfSizeTest, FlagUpdateMarksAChangeAndAlwaysCallsSlot51) {
    const std::vector<float> box{-3.0f, -2.0f, -1.0f, 4.0f, 6.0f, 7.5f};
    WriteWords(actor + 1976, {Attached(box)});
    // The word at +1084 is compared with its remembered copy at +1968. While both are 5, bit 0 of
    // +1948 must stay clear, and the preset bit 7 shows that the byte is not simply overwritten.
    WriteWords(actor + 1084, {5});
    WriteWords(actor + 1968, {5});
    WriteGuestU8(actor + 1948, 0x80);
    CallThiscall(kFlagUpdate, actor);
    EXPECT_EQ(ReadGuestU8(actor + 1948), 0x80u);
    EXPECT_EQ(slot51, 1);
    EXPECT_EQ(ReadWords(actor + 1800, 3), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(Half(), Expected(box));
    // Now the words differ, so bit 0 joins bit 7 to give 0x81 and the copy becomes 6. A further
    // call would again see no change.
    WriteWords(actor + 1084, {6});
    CallThiscall(kFlagUpdate, actor);
    EXPECT_EQ(ReadGuestU8(actor + 1948), 0x81u);
    EXPECT_EQ(ReadGuestU32(actor + 1968), 6u);
    EXPECT_EQ(slot51, 2);
    EXPECT_EQ(parents.size(), 2u);

    // 0x57ff7: at the y choice's jump (ZF set: the min corner), then z, the centre, the tail.
    // 0x58046: st0 = the z difference, stored, then the tail.
    for (bool equal : {true, false}) {
        WriteWords(actor + 1988, {0x1988, 0x1992, 0x1996});
        PrepareCall({});
        // Matches the frame at the entry: esi and edi saved, then 12 bytes of locals for the
        // centre. The tail pops in the reverse order, and the checks on esp and edi would catch a
        // missing or surplus word.
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        ctx.esp -= 12;
        ctx.esi = actor;
        ctx.edi = ReadGuestU32(actor + 1976);
        ctx.zf = equal;
        LookupGuestFunction(0x57ff7)(&ctx);
        // The y side runs from -2 to 6, so the fake centre is 1. The minimum corner gives -3 and
        // the maximum gives 5, and the z axis computed after it must not depend on the flag.
        const float y = equal ? -2.0f : 6.0f;
        EXPECT_EQ(Half()[1], static_cast<float>(double{y} - double{-2.0f + 8.0f * 0.375f}));
        EXPECT_EQ(Half()[2], Expected(box)[2]);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    }
    PrepareCall({});
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    ctx.esp -= 12;
    ctx.esi = actor;
    // The value is on the floating-point stack as a double and becomes a float when stored, so the
    // expectation narrows 1/3 once. esi alone is set for this entry, since the remaining code
    // needs the object and no box.
    guest::FpuPush(&ctx, 1.0 / 3.0);
    LookupGuestFunction(0x58046)(&ctx);
    EXPECT_EQ(Half()[2], static_cast<float>(1.0 / 3.0));
    // Two calls before the loop, two from the loop and one from this entry: both inner entries
    // still reach the virtual call.
    EXPECT_EQ(slot51, 5);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// An exception passing an override inside its parent's step: its host guard adds the
// override's name alone.
TEST_F(HalfSizeTest, AnExceptionPassingAnOverrideAddsItsNameAlone) {
    const auto passing = [this](int args) {
        return Stdcall(args, [this](GuestContext* g, const std::vector<uint32_t>&) {
            PassHostGuards(g);
            return 0u;
        });
    };
    FakeMany({{0xc0200, passing(0)}, {0xbe390, passing(2)}, {0xc0600, passing(1)}});
    const uint32_t elements = AllocData(96);
    // One real element backs index 0, which the element update is called with below. The exception
    // comes from the parent's step, so no override gets as far as its own work.
    WriteWords(actor + 1844, {elements, 1, 1});
    struct Case {
        uint32_t routine;
        std::initializer_list<uint32_t> args;
        uint32_t name;
    };
    for (const Case& c : {Case{kReset, {}, 0x23da4c}, Case{kElementUpdate, {0, 0x77}, 0x23da84},
                          Case{kUpdate2000, {0x99}, 0x23dac0}}) {
        history.clear();
        CallThiscall(c.routine, actor, c.args);
        ExpectLines(history, {{0x229994, c.name}});
    }
}

// Elements are 96 bytes apart, so index 2 starts at 192. Its three factors at +36 are multiplied
// by the half size, axis by axis, and the products go to +80.
TEST_F(HalfSizeTest, ElementSizeAndGrownBox) {
    WriteWords(actor + 1988, {std::bit_cast<uint32_t>(1.25f), std::bit_cast<uint32_t>(-2.5f),
                              std::bit_cast<uint32_t>(3.75f)});
    const uint32_t elements = AllocData(96 * 4);
    WriteWords(actor + 1844, {elements, 4, 4});
    WriteWords(elements + 96 * 2 + 36, {std::bit_cast<uint32_t>(0.1f), std::bit_cast<uint32_t>(0.3f),
                                        std::bit_cast<uint32_t>(-0.7f)});
    CallThiscall(kElementUpdate, actor, {2, 0x77});
    EXPECT_EQ(parents, (std::vector<std::vector<uint32_t>>{{0xbe390, actor, 2, 0x77}}));
    // The products are formed in double and narrowed once. The factors are not exact in binary, so
    // multiplying the decimal values and not the floats could differ in the last bit.
    EXPECT_EQ(ReadWords(elements + 96 * 2 + 80, 3),
              (std::vector<uint32_t>{std::bit_cast<uint32_t>(static_cast<float>(double{0.1f} * 1.25)),
                                     std::bit_cast<uint32_t>(static_cast<float>(double{0.3f} * -2.5)),
                                     std::bit_cast<uint32_t>(static_cast<float>(double{-0.7f} * 3.75))}));

    // Nothing attached: the box stays as the parent left it.
    WriteWords(actor + 1920, {1, 2, 3, 4, 5, 6, 0});
    CallThiscall(kUpdate2000, actor, {0x99});
    EXPECT_EQ(ReadWords(actor + 1920, 7), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0}));
    EXPECT_TRUE(margins.empty());
    // The margin is the largest component.
    WriteWords(actor + 1980, {Attached({0, 0, 0, 1, 1, 1})});
    struct Case {
        float x, y, z, margin;
    };
    // The comparison is signed, not by magnitude. For -1, -4, -2 the margin is -1, so the box
    // shrinks: its minimum goes from 10 to 11 and its maximum from 20 to 19.
    for (const Case& c : {Case{1.0f, 2.0f, 3.0f, 3.0f}, Case{3.0f, 2.0f, 1.0f, 3.0f}, Case{1.0f, 5.0f, 2.0f, 5.0f},
                          Case{-1.0f, -4.0f, -2.0f, -1.0f}, Case{2.0f, 2.0f, 2.0f, 2.0f},
                          // Unordered: z replaces a NaN y; x replaces a NaN m.
                          Case{0.5f, std::nanf(""), 1.0f, 1.0f}, Case{1.5f, 2.0f, std::nanf(""), 1.5f}}) {
        margins.clear();
        WriteWords(actor + 1988, {std::bit_cast<uint32_t>(c.x), std::bit_cast<uint32_t>(c.y),
                                  std::bit_cast<uint32_t>(c.z)});
        WriteWords(actor + 1920, {std::bit_cast<uint32_t>(10.0f), std::bit_cast<uint32_t>(10.0f),
                                  std::bit_cast<uint32_t>(10.0f), std::bit_cast<uint32_t>(20.0f),
                                  std::bit_cast<uint32_t>(20.0f), std::bit_cast<uint32_t>(20.0f), 0});
        CallThiscall(kUpdate2000, actor, {0x99});
        ASSERT_EQ(margins, std::vector<float>{c.margin});
        // The first and last corner values and the word at +1944 are checked. That word was set to
        // 0 and must become the fake's 1, so the grown box is written back whole.
        EXPECT_EQ(Bits(ReadGuestU32(actor + 1920)), 10.0f - c.margin);
        EXPECT_EQ(Bits(ReadGuestU32(actor + 1940)), 20.0f + c.margin);
        EXPECT_EQ(ReadGuestU32(actor + 1944), 1u);
    }
}

constexpr uint32_t kDraw = 0x583d0;

struct DrawTest : EngineFixture {
    // The test writes its own numbers into the image's constant cells. kLow sits where the image
    // keeps its zero, so comparisons against that cell can be told from comparisons with a literal
    // 0.
    static constexpr float kC = 251.5f, kLow = 0.25f, kOffset = 0.375f, kFirstBlend = 0.8125f;
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x23db40, kC);
        WriteFloat(0x22a038, kLow);
        WriteFloat(0x297a4c, kOffset);
        WriteFloat(0x22f1d4, kFirstBlend);
        WriteWords(0x58b84, {0x58457, 0x58445, 0x58460, 0x5844e});  // a shuffled table
        for (uint32_t i = 0; i < 12; ++i) WriteWords(0x2c51a8 + 4 * i, {0xF0000 + i});
        actor = AllocData(2000);
        const uint32_t level = AllocData(64), holder = AllocData(80);
        render = AllocData(8);
        // The renderer is reached through four steps: the actor's level, its holder at +56, the
        // render object at +68 and that object's vtable. A null render object ends the drawing
        // before it changes anything.
        WriteWords(actor + 508, {level});
        WriteWords(level + 56, {holder});
        WriteWords(holder + 68, {render});
        const uint32_t render_vtable = AllocData(256);
        WriteWords(render, {render_vtable});
        // Slot 42 takes nine arguments and slot 43 takes ten, so each fake must pop a matching
        // amount. The actor's fields are copied during the call because the drawing lends the
        // actor each element's place and restores it afterwards; a later read would find the
        // restored values.
        for (int slot : {42, 43})
            WriteWords(render_vtable + 4 * slot, {FakeAt(Stdcall(slot == 43 ? 10 : 9,
                                                                  [this, slot](GuestContext* g, const std::vector<uint32_t>& a) {
                                                                      Drawn d{slot, a, ReadWords(actor + 620, 6),
                                                                              ReadWords(actor + 828, 3),
                                                                              ReadGuestU32(actor + 852),
                                                                              ReadGuestU32(actor + 908)};
                                                                      EXPECT_EQ(g->ecx, render);
                                                                      drawn.push_back(d);
                                                                      return 0u;
                                                                  }))});
        context = AllocData(64);
        zobject = AllocData(64);
        const uint32_t zrecord = AllocData(100), zvtable = AllocData(400);
        WriteWords(context, {zrecord});
        WriteWords(zrecord + 92, {zobject});
        WriteWords(zobject, {zvtable});
        // Slot 85 receives the context and the address of twelve words. These are copied at once
        // and compared with the numbered words placed at 0x2c51a8.
        WriteWords(zvtable + 4 * 85, {FakeAt(Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(g->ecx, zobject);
                       EXPECT_EQ(a[0], context);
                       frames.push_back(ReadWords(a[1], 12));
                       return 0u;
                   }))});
        elements = AllocData(96 * 8);
        // Arrays are three words: data, count and capacity. The elements' own count is not the
        // number drawn, which is the live count at +1912, and the keys start with a count of 0 and
        // room for six.
        WriteWords(actor + 1844, {elements, 8, 8});
        keys = AllocData(8 * 6);
        WriteWords(actor + 1484, {keys, 0, 6});
        WriteWords(actor + 1976, {0x1976});
        // The byte settings at their zero defaults: no rotation steps, style 0, no keys, no
        // fade out or in.
        for (uint32_t b : {1092u, 1344u, 1480u, 1516u, 1540u}) WriteGuestU8(actor + b, 0);
    }
    struct Drawn {
        int slot;
        std::vector<uint32_t> args, place, scale;
        uint32_t fade, colour;
    };
    static uint32_t FBits(float f) { return std::bit_cast<uint32_t>(f); }
    // The drawing's frame as its prologue builds it, for entering it inside the loop.
    void BuildDrawFrame() {
        PrepareCall({context});
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        for (uint32_t w : {ctx.ebx, ctx.esi, ctx.edi}) guest::Push(&ctx, w);
        guest::HostGuardEnter(&ctx, 0x23db00);
        ctx.esp -= 88;
    }
    static float Fl(uint32_t w) { return std::bit_cast<float>(w); }
    uint32_t actor = 0, render = 0, context = 0, zobject = 0, elements = 0, keys = 0;
    std::vector<Drawn> drawn;
    std::vector<std::vector<uint32_t>> frames;
};

TEST_F(DrawTest, NothingLiveStillTurnsTheFrameAndResetsTheFade) {
    WriteWords(actor + 1912, {0});
    WriteWords(actor + 1980, {0x1980});
    WriteWords(actor + 620, {1, 2, 3, 4, 5, 6});
    const uint32_t word776 = ReadGuestU32(actor + 776);
    CallThiscall(kDraw, actor, {context});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 0xF0000u);
    EXPECT_EQ(frames[0][11], 0xF000Bu);
    EXPECT_TRUE(drawn.empty());
    // The attached pointers from +1976 and +1980 are copied to +772 and +780, and the word between
    // them keeps its earlier value.
    EXPECT_EQ(ReadWords(actor + 772, 3), (std::vector<uint32_t>{0x1976, word776, 0x1980}));
    EXPECT_EQ(Fl(ReadGuestU32(actor + 852)), 1.0f);
    EXPECT_EQ(ReadWords(actor + 620, 6), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // Nothing attached, or no render object: nothing at all.
    const uint32_t holder = ReadGuestU32(ReadGuestU32(actor + 508) + 56);
    // The first round has nothing attached and the second has no render object. The preset 0x772
    // and 7.0 would turn into the attached pointer and 1.0 if the drawing got past its early
    // checks.
    for (bool attached : {false, true}) {
        frames.clear();
        WriteWords(actor + 1976, {attached ? 0x1976u : 0u, 0});
        if (attached) WriteWords(holder + 68, {0});
        WriteWords(actor + 772, {0x772});
        WriteFloat(actor + 852, 7.0f);
        CallThiscall(kDraw, actor, {context});
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(ReadGuestU32(actor + 772), 0x772u);
        EXPECT_EQ(Fl(ReadGuestU32(actor + 852)), 7.0f);
    }
}

TEST_F(DrawTest, AnExceptionPassingTheDrawingAddsItsNameAlone) {
    const uint32_t zvtable = ReadGuestU32(zobject);
    WriteWords(zvtable + 4 * 85, {FakeAt(Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>&) {
                   PassHostGuards(g);
                   return 0u;
               }))});
    WriteWords(actor + 1912, {0});
    CallThiscall(kDraw, actor, {context});
    ExpectLines(history, {{0x229994, 0x23db00}});
}

// The runtime's truncation: toward zero to a 64-bit integer, its low word; NaN and values
// past the 64-bit range give 0 (the low word of 0x8000000000000000).
uint32_t RuntimeTrunc(double v) {
    const double r = std::trunc(v);
    // Written as a negated range so that NaN, which fails both comparisons, also ends here. The
    // upper bound is exclusive because 2^63 does not fit in a signed 64-bit integer.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return 0;
    // Going through the unsigned type keeps the low word for negative values too: -4e9 gives
    // 294967296, which is -4e9 + 2^32.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r)));
}

// The element's colour and fade as the drawing computes them.
struct Expected {
    uint32_t colour;
    bool fade;
    float k;
};
// A second implementation of the element colour, which the tests compare with the real one. It
// works in double from floats in guest memory, in the order fade, style, then colour keys, because
// the keys can lower what the fade produced.
Expected Colour(uint32_t actor, uint32_t e) {
    auto F = [](uint32_t a) { return double{std::bit_cast<float>(ReadGuestU32(a))}; };
    const double t = F(e + 48), t1 = F(actor + 1512), t2 = F(actor + 1452), t3 = F(actor + 1536);
    const bool out = ReadGuestU8(actor + 1516) & 1, in = ReadGuestU8(actor + 1540) & 1;
    const double c = DrawTest::kC, low = DrawTest::kLow;
    double ratio = 0;
    uint32_t s = 0;
    bool fade = true;
    // The fade-out has priority. Its ratio is 0 at t1 and 1 at t2, and it goes above 1 for an
    // element older than t2. With t2 equal to t1 the division is avoided here and the fade-in gets
    // its chance.
    if (out && t > t1 && t2 != t1) {
        ratio = (t - t1) / (t2 - t1), s = actor + 1496;
    } else if (in && t < t3 && t3 != low) {
        // Reached when t2 equals t1, as the first branch took the other cases. The age is above
        // t1, so the ratio is a positive number over zero and becomes infinite.
        if (out && t > t1)
            ratio = (t - t1) / (t2 - t1), s = actor + 1496;
        else
            ratio = (t3 - t) / t3, s = actor + 1520;
    } else {
        fade = false;
    }
    uint32_t colour = 0xFFFFFFFF;
    double k = 0;
    if (fade) {
        k = c * ratio;
        const uint32_t style = ReadGuestU8(actor + 1092);
        if (style == 2) {
            // No clamp here: the low byte of the truncated value is the alpha, so large values
            // wrap. The other three bytes stay at 0x7F.
            colour = 0x7F7F7F | (RuntimeTrunc(c - F(s + 12) * k) & 0xFF) << 24;
        } else if (style == 1) {
            double v = c - F(s + 12) * k;
            if (v < low) v = low;
            // The negated comparison sends NaN to the upper limit along with values that are too
            // high. The lower limit is the constant cell's value and truncates to 0 here.
            if (!(v < c)) v = c;
            colour = 0xFFFFFF | (RuntimeTrunc(v) & 0xFF) << 24;
        } else {
            uint32_t n[4];
            for (int j = 0; j < 4; ++j) {
                double v = c - F(s + 4 * j) * k;
                // Below the limit the channel becomes a literal 0, not kLow as in style 1. The
                // offset is taken off before rounding, so the upper limit of 251.5 becomes 251.125
                // and rounds to 251.
                v = v < low ? 0.0 : v < c ? v : c;
                n[j] = guest::SseRoundToInt32(v - DrawTest::kOffset) & 0xFF;
            }
            // The factors run in the order of bits 16, 8, 0 and 24, so index 0 lands in byte 2 and
            // index 2 in byte 0.
            colour = n[2] | n[1] << 8 | n[0] << 16 | n[3] << 24;
        }
    }
    if ((ReadGuestU8(actor + 1480) & 1) && t2 != low) {
        // Keys are placed on the element's fraction of life, and the search stops at the first key
        // at or after it. Past the last key, or with no keys, the colour stays as the fade left
        // it.
        const double u = t / t2;
        const uint32_t keys = ReadGuestU32(actor + 1484), count = ReadGuestU32(actor + 1488);
        uint32_t i = 0;
        while (i < count && F(keys + 8 * i) < u) ++i;
        if (i < count) {
            // A key is a time followed by a colour, so 8 * i - 4 is the colour of the key before.
            // Before the first key the blend starts from white at the time kLow.
            const uint32_t c2 = ReadGuestU32(keys + 8 * i + 4), c1 = i ? ReadGuestU32(keys + 8 * i - 4) : 0xFFFFFFFF;
            const double time2 = F(keys + 8 * i), time1 = i ? F(keys + 8 * i - 8) : low;
            // When the key's time equals kLow the span could be zero, so a fixed factor replaces
            // the division.
            const double f = time2 == low ? DrawTest::kFirstBlend : (u - time1) / (time2 - time1);
            for (int j = 2; j >= 0; --j) {
                const double a = (c1 >> 8 * j) & 0xFF, b = (c2 >> 8 * j) & 0xFF;
                const uint32_t kb = RuntimeTrunc(a + (b - a) * f) & 0xFF;
                // A blended byte is taken when it is lower than the present one, so keys darken
                // and do not brighten. The loop covers bytes 2 to 0, which leaves the alpha alone.
                if (kb < ((colour >> 8 * j) & 0xFF)) colour = (colour & ~(0xFFu << 8 * j)) | kb << 8 * j;
            }
        }
    }
    return {colour, fade, static_cast<float>(k)};
}

TEST_F(DrawTest, ElementsMatchTheirFormulas) {
    // The fixed seed makes a failing round repeatable. The draws below depend on their order, so
    // inserting one changes the data of everything after it.
    std::mt19937 rng(1064);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), pos(-100.0f, 100.0f);
    std::uniform_int_distribution<uint32_t> bits(0, 0xFFFFFFFF), style(0, 5), live(0, 8);
    int fades = 0, keyed = 0;
    for (int round = 0; round < 400; ++round) {
        drawn.clear();
        const uint32_t n = live(rng);
        WriteWords(actor + 1912, {n});
        WriteGuestU8(actor + 1092, static_cast<uint8_t>(style(rng)));
        WriteGuestU8(actor + 1088, static_cast<uint8_t>(bits(rng)));
        WriteGuestU8(actor + 1344, static_cast<uint8_t>(bits(rng)));
        WriteGuestU8(actor + 1516, static_cast<uint8_t>(bits(rng)));
        WriteGuestU8(actor + 1540, static_cast<uint8_t>(bits(rng)));
        WriteGuestU8(actor + 1480, static_cast<uint8_t>(bits(rng)));
        WriteWords(actor + 1980, {bits(rng) & 1 ? 0x1980u : 0u});
        WriteWords(zobject + 44, {bits(rng) & 1});
        WriteWords(actor + 540, {bits(rng)});
        const float t2 = 1.0f + 3.0f * u(rng);
        WriteFloat(actor + 1452, t2);
        WriteFloat(actor + 1512, t2 * u(rng));
        // Every seventh round sets the fade-in end to exactly kLow, which switches the fade-in
        // off. Random values would hardly ever hit that equality.
        WriteFloat(actor + 1536, round % 7 == 0 ? kLow : t2 * u(rng));
        for (uint32_t j = 0; j < 8; ++j) WriteFloat(actor + 1496 + 4 * j, u(rng) * 1.5f);
        const uint32_t key_count = bits(rng) % 6;
        WriteWords(actor + 1488, {key_count});
        // Every third round puts the first key exactly at kLow, which leads to the fixed blend
        // factor. The times then grow by random steps from 0, so they are in the rising order that
        // the search relies on.
        float kt = round % 3 == 0 ? kLow : 0.0f;
        for (uint32_t i = 0; i < key_count; ++i) {
            WriteFloat(keys + 8 * i, kt);
            WriteWords(keys + 8 * i + 4, {bits(rng)});
            kt += 0.35f * u(rng);
        }
        WriteWords(actor + 620, {FBits(pos(rng)), FBits(pos(rng)), FBits(pos(rng)), bits(rng), bits(rng), bits(rng)});
        const std::vector<uint32_t> before = ReadWords(actor + 620, 6);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = elements + 96 * i;
            WriteWords(e, {FBits(pos(rng)), FBits(pos(rng)), FBits(pos(rng))});
            WriteWords(e + 36, {bits(rng), bits(rng), bits(rng)});
            // Ages reach 1.2 times the life, so elements beyond the last key and with a fade ratio
            // above 1 occur. Every fifth round uses age 0.
            WriteFloat(e + 48, round % 5 == 0 ? 0.0f : t2 * 1.2f * u(rng));
            WriteWords(e + 52, {bits(rng), bits(rng), bits(rng)});
            for (uint32_t j = 0; j < 3; ++j) WriteFloat(e + 64 + 4 * j, pos(rng) * 50);
        }
        WriteFloat(actor + 852, 7.0f);
        CallThiscall(kDraw, actor, {context});
        ASSERT_EQ(drawn.size(), n);
        // Both values carry over between elements. An element that does not fade is drawn with the
        // previous element's fade value, or with 7.0 when none came before it, and the colour is
        // followed while the second object is attached.
        uint32_t fade = FBits(7.0f), colour = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = elements + 96 * i;
            const Drawn& d = drawn[i];
            const Expected x = Colour(actor, e);
            fades += x.fade;
            keyed += (ReadGuestU8(actor + 1480) & 1) && key_count != 0;
            if (x.fade) fade = FBits(x.k);
            const bool second = ReadGuestU32(actor + 1980) != 0;
            if (second) colour = x.colour;
            ASSERT_EQ(d.fade, fade) << round << " " << i;
            if (second) {
                ASSERT_EQ(d.colour, colour) << round << " " << i;
            }
            const float t = Fl(ReadGuestU32(e + 48));
            std::vector<uint32_t> place(6);
            for (uint32_t j = 0; j < 3; ++j)
                place[j] = ReadGuestU8(actor + 1088) & 0x20
                               ? FBits(static_cast<float>(double{Fl(before[j])} + Fl(ReadGuestU32(e + 4 * j))))
                               : ReadGuestU32(e + 4 * j);
            // The first two rates are crossed: the first rotation word takes the rate at +68, the
            // second the one at +64 and the third the one at +72.
            const uint32_t rate[3] = {68, 64, 72};
            for (uint32_t j = 0; j < 3; ++j)
                place[3 + j] = ReadGuestU8(actor + 1344) & 2
                                   ? ReadGuestU32(e + 52 + 4 * j) +
                                         RuntimeTrunc(double{t} * Fl(ReadGuestU32(e + rate[j])))
                                   : (i == 0 ? before[3 + j] : drawn[i - 1].place[3 + j]);
            ASSERT_EQ(d.place, place) << round << " " << i;
            ASSERT_EQ(d.scale, ReadWords(e + 36, 3));
            // Render flags by style. Style 5 has no flags, like style 0, and goes through the
            // per-channel colour too.
            const uint32_t w[6] = {0, 0x40, 0x20020000, 0x4, 0x20020040, 0};
            std::vector<uint32_t> args{context, actor, actor, 0, ReadGuestU32(actor + 540), context + 52, 0, 0,
                                       w[ReadGuestU8(actor + 1092)]};
            // The tenth argument and slot 43 need both the second attached object and a nonzero
            // word at +44 of the context's object. Otherwise slot 42 gets the nine.
            const bool ten = second && ReadGuestU32(zobject + 44) != 0;
            if (ten) args.push_back(0);
            ASSERT_EQ(d.slot, ten ? 43 : 42);
            ASSERT_EQ(d.args, args);
        }
        // The location and rotation lent to the elements must be back in place, and the fade must
        // be 1, however many elements were drawn.
        EXPECT_EQ(ReadWords(actor + 620, 6), before);
        EXPECT_EQ(Fl(ReadGuestU32(actor + 852)), 1.0f);
    }
    // These totals prove that the random rounds really reached the fade and key branches. Without
    // them, an unlucky change to the setup could leave the comparison with nothing to test.
    EXPECT_GT(fades, 200);
    EXPECT_GT(keyed, 100);
}

// Values past the 32-bit range keep the low word of the runtime's truncation and a NaN gives
// 0: the rotation steps (5e9, -4e9 and a NaN rate), the style-2 alpha of a fade whose factor
// passes 2^31, and a key blend over a key time just above the zero (a factor of tens of billions).
TEST_F(DrawTest, HugeValuesKeepTheLowWordOfTheRuntimesTruncation) {
    WriteWords(actor + 1912, {1});
    WriteWords(actor + 1980, {0x1980});
    const uint32_t e = elements;
    WriteWords(e + 52, {0x1000, 0x2000, 0x3000});
    WriteFloat(e + 48, 2.5f);
    WriteFloat(e + 68, 2e9f);
    WriteFloat(e + 64, -1.6e9f);
    WriteFloat(e + 72, std::numeric_limits<float>::quiet_NaN());
    WriteGuestU8(actor + 1344, 2);
    CallThiscall(kDraw, actor, {context});
    ASSERT_EQ(drawn.size(), 1u);
    // With an age of 2.5, the rate 2e9 gives 5e9, whose low word is 5e9 - 2^32 = 705032704. The
    // rate -1.6e9 gives -4e9 and the low word 294967296, and the NaN rate adds 0.
    EXPECT_EQ(std::vector<uint32_t>(drawn[0].place.begin() + 3, drawn[0].place.end()),
              (std::vector<uint32_t>{0x1000u + 705032704u, 0x2000u + 294967296u, 0x3000u}));

    // Style 2 fading out at ratio 0.5: C - S[3] x k is near 3.018e9.
    drawn.clear();
    WriteGuestU8(actor + 1344, 0);
    WriteGuestU8(actor + 1092, 2);
    WriteGuestU8(actor + 1516, 1);
    WriteFloat(actor + 1512, 0.5f);
    WriteFloat(actor + 1452, 4.5f);
    WriteFloat(actor + 1508, -2.4e7f);
    CallThiscall(kDraw, actor, {context});
    ASSERT_EQ(drawn.size(), 1u);
    const Expected faded = Colour(actor, e);
    EXPECT_EQ(drawn[0].colour, faded.colour);
    // k is 125.75, so the value is 251.5 + 3018000000, which truncates to 3018000251. Its low byte
    // is 123, or 0x7B, and the rest is the 0x7F of style 2.
    EXPECT_EQ(faded.colour, 0x7B7F7F7Fu);  // the saturated conversion would give alpha 0

    // No fade; keys with the first key's time just above the image's zero and an age far
    // below it: each byte is the low byte of a blend of several trillions.
    drawn.clear();
    WriteGuestU8(actor + 1516, 0);
    WriteGuestU8(actor + 1480, 1);
    WriteWords(actor + 1488, {1});
    // The next float above 0.25 is 2^-25 away. The key therefore does not equal kLow and the real
    // division runs, giving a factor near -3.2e10 for this age.
    WriteFloat(keys, std::nextafter(kLow, 1.0f));
    WriteWords(keys + 4, {0x00112233});
    WriteFloat(e + 48, -4321.7f);
    CallThiscall(kDraw, actor, {context});
    ASSERT_EQ(drawn.size(), 1u);
    const Expected keyed = Colour(actor, e);
    EXPECT_EQ(drawn[0].colour, keyed.colour);
    EXPECT_EQ(keyed.colour, 0xFF1BE2A9u);
}

TEST_F(DrawTest, FadeInAtAgeZeroAndTheFirstKeyAgainstWhite) {
    // Only the fade-in: at age 0 the ratio is 1; style 3 takes the per-channel colour.
    WriteWords(actor + 1912, {1});
    WriteWords(actor + 1980, {0x1980});
    WriteGuestU8(actor + 1092, 7);
    WriteGuestU8(actor + 1540, 1);
    WriteFloat(actor + 1536, 2.0f);
    // The factors are 0.125, 0.25, 0.375 and 0.5. With k equal to 251.5, the first channel is
    // 251.5 - 31.4375 - 0.375 = 219.6875 and rounds to 220.
    for (uint32_t j = 0; j < 4; ++j) WriteFloat(actor + 1520 + 4 * j, 0.125f * (j + 1));
    WriteFloat(elements + 48, 0.0f);
    CallThiscall(kDraw, actor, {context});
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(Fl(drawn[0].fade), kC);
    auto n = [](int j) { return guest::SseRoundToInt32(double{kC} - 0.125 * (j + 1) * kC - kOffset) & 0xFF; };
    EXPECT_EQ(drawn[0].colour, n(2) | n(1) << 8 | n(0) << 16 | n(3) << 24);

    // Keys from time 0 (the image's zero): an element of age 0 blends by the first-key
    // factor from white toward the first key, never raising a byte; byte 3 stays.
    drawn.clear();
    WriteGuestU8(actor + 1540, 0);
    WriteGuestU8(actor + 1480, 1);
    WriteFloat(actor + 1452, 3.0f);
    WriteWords(actor + 1488, {2});
    WriteFloat(keys, kLow);
    WriteWords(keys + 4, {0x11408020});
    WriteFloat(keys + 8, 0.9f);
    WriteWords(keys + 12, {0});
    CallThiscall(kDraw, actor, {context});
    ASSERT_EQ(drawn.size(), 1u);
    // With the factor 0.8125 the target 0x40 gives 99.8125 and so 99, 0x80 gives 151 and 0x20
    // gives 73. All are below 255, so they replace the white bytes.
    auto blend = [](double to) { return RuntimeTrunc(255.0 + (to - 255.0) * kFirstBlend) & 0xFF; };
    EXPECT_EQ(drawn[0].colour, 0xFF000000u | blend(0x40) << 16 | blend(0x80) << 8 | blend(0x20));

    // The entry at the style-1 upper clamp: st0 = the value, then the loop runs on.
    drawn.clear();
    WriteGuestU8(actor + 1480, 0);
    WriteGuestU8(actor + 1092, 1);
    BuildDrawFrame();
    // The locals start at ebp - 120: 32 bytes hold the saved registers and the guard, and 88 are
    // the locals. The word at 72 is the render flags and the double at 80 is k, both of which the
    // skipped code would have set.
    WriteWords(ctx.ebp - 32 - 88 + 72, {0x40});
    guest::WriteF64(ctx.ebp - 32 - 88 + 80, 12.5);
    ctx.esi = actor;
    ctx.edi = elements;
    ctx.ebx = 0;
    // 1000 is above the limit, so the clamp brings it to 251.5 and the alpha is 251. The live
    // count is still 1, so the loop ends after this element and the epilogue restores the
    // registers checked below.
    guest::FpuPush(&ctx, 1000.0);
    LookupGuestFunction(0x5871e)(&ctx);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].colour, 0xFFFFFFu | (RuntimeTrunc(kC) & 0xFF) << 24);
    EXPECT_EQ(Fl(drawn[0].fade), 12.5f);
    EXPECT_EQ(drawn[0].args[8], 0x40u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);

    // 0x58ab7: `add [eax], al`, then the render call of element ebx and the loop.
    drawn.clear();
    BuildDrawFrame();
    // This entry lies after the colour work, so the render flags are the one local set here. They
    // must arrive as the ninth argument of the call.
    WriteWords(ctx.ebp - 32 - 88 + 72, {0x4});
    ctx.esi = actor;
    ctx.edi = elements;
    ctx.ebx = 0;
    const uint32_t cell = AllocData(4);
    WriteWords(cell, {0x30});
    // The instruction at the entry adds al to the byte at eax, so eax must point to writable
    // memory. A cell of its own keeps the addition away from the drawing's data.
    ctx.eax = cell | 0x0;  // al = the low byte of the cell's address
    LookupGuestFunction(0x58ab7)(&ctx);
    EXPECT_EQ(ReadGuestU32(cell), (0x30u + (cell & 0xFF)) & 0xFF);  // a byte add: its carry is lost
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].args[8], 0x4u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
