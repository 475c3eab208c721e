// The encroachment test: refusal pass with its pushes, stale touches, notification pass,
// the memory-stack mark released on both exits.
#include <cstring>
#include <set>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTest = 0xa57f0;
// Guest addresses that SetUp replaces with fakes, so the code at kTest runs alone and its calls
// can be recorded or answered from the sets below.
constexpr uint32_t kFindFunction = 0x37290, kWorldCast = 0x5bb00, kBlocks = 0xa1ea0, kMayPush = 0x8fce0,
                   kFinishStep = 0xd3920, kOverlaps = 0x78280, kEndTouch = 0x6a840, kTouchBoth = 0x6d100,
                   kReleaseTo = 0x2f560;
constexpr uint32_t kMemStack = 0x2c2eec, kRefuseGlobal = 0x4485dc, kEncroachedGlobal = 0x4485d8,
                   kPushFactor = 0x23120c;
// Exactly representable, as are the test coordinates, so the scaled steps can be compared bit for
// bit, with no tolerance.
constexpr float kPushFactorValue = 1.375f;

// Gives the bit pattern of a float, because guest call arguments are passed and recorded as 32-bit
// words.
uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

class EncroachmentTest : public EngineFixture {
protected:
    // One script event: the actor it was sent to, the found function, and the leading words of its
    // parameter block as they stood on entry. The second word is read only for the refusal event
    // and stays 0 otherwise.
    struct Event {
        uint32_t object, name, first, second;
    };
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kPushFactor, kPushFactorValue);
        WriteWords(kRefuseGlobal, {0x3D1});
        WriteWords(kEncroachedGlobal, {0x3D2});
        // The first word is the stack's top and the fourth its current chunk; the tests check that
        // both exits put the top back to 0x02800010.
        WriteWords(kMemStack, {0x02800010, 0x02801000, 0x100, 0x02800000});
        level = AllocData(256);
        world = AllocZeroedData(1000);  // an actor, as Actor's
        Fake(kWorldCast, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return world; }));
        query = AllocData(16);
        uint32_t qvt = AllocData(64);
        WriteWords(qvt + 40, {FakeAt(Stdcall(9, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       query_args.push_back(a);
                       // Every query moves the top, so a missing restore shows up. With new_chunk
                       // it also changes the chunk, which is what makes the code call kReleaseTo.
                       WriteGuestU32(kMemStack, 0x02800400);
                       if (new_chunk) WriteGuestU32(kMemStack + 12, 0x02900000);
                       // The argument list was pushed just above, so a size of 1 means the first
                       // query of a run; every later one answers from again. A test that runs
                       // twice must clear query_args to get first back.
                       std::vector<uint32_t>& l = query_args.size() == 1 ? first : again;
                       uint32_t head = 0;
                       // Built from the back so the guest walks the vector's order: for {a, b},
                       // b's node is made first with a null link, then a's node links to it. An
                       // empty vector gives a null head.
                       for (size_t i = l.size(); i-- > 0;) {
                           uint32_t r = AllocData(44);
                           WriteWords(r, {head, l[i]});
                           head = r;
                       }
                       return head;
                   }))});
        WriteWords(query, {qvt});
        WriteWords(level + 236, {query});
        Fake(kBlocks, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor);
                 return blockers.count(a[0]) ? 1u : 0u;
             }));
        // Answers 1 for members of pushers. A blocker is pushed when the moving actor is in the
        // set and the blocker is not, so listing a blocker here protects it from being pushed.
        Fake(kMayPush, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 return pushers.count(c->ecx) ? 1u : 0u;
             }));
        Fake(kFinishStep, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The fifth word samples the moving actor's x during the call, showing whether it
                 // stood at its old place or at the test place.
                 steps.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(actor + 620)});
                 return 0u;
             }));
        // Makes the result traceable to the name: 0x3D1 gives 0xF3D1 for the refusal event, 0x3D2
        // gives 0xF3D2 for the notification.
        Fake(kFindFunction, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) { return 0xF000 + a[0]; }));
        event_call = FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Event e{c->ecx, a[0], ReadGuestU32(a[1]), 0};
            if (a[0] == 0xF3D1) {
                e.second = ReadGuestU32(a[1] + 4);
                // A refusal is a nonzero word written back into the event's own parameter block;
                // e.second already holds the value from before it.
                if (refusers.count(e.first)) WriteGuestU32(a[1] + 4, 0x5EED);
            }
            if (pass_guards) {
                // Cleared before the call, so only the first event after arming passes the guards,
                // even if the call does not return here.
                pass_guards = false;
                PassHostGuards(c, pass_text);
            }
            events.push_back(e);
            return 0u;
        }));
        vtable = AllocData(32);
        WriteWords(vtable + 16, {event_call});
        Fake(kOverlaps, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return overlapping.count(a[0]) ? 1u : 0u;
             }));
        Fake(kEndTouch, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Both touch fakes share one list, with 0 for an ended touch and 1 for a new one,
                 // so a single comparison covers kind and order.
                 touches.push_back({0, c->ecx, a[0], a[1]});
                 return 0u;
             }));
        Fake(kTouchBoth, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 touches.push_back({1, c->ecx, a[0], 0});
                 return 0u;
             }));
        Fake(kReleaseTo, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 releases.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        // Must follow the vtable's setup, since Actor() stores that pointer. The fakes above read
        // the member only when called.
        actor = Actor();
        WriteGuestU8(actor + 996, 0x20);
        WriteFloat(actor + 620, 1.5f), WriteFloat(actor + 624, -2.0f), WriteFloat(actor + 628, 8.0f);
    }
    // An actor as its construction leaves it: zero in every field a test does not set (no
    // touching actors among them).
    uint32_t Actor() {
        uint32_t a = AllocZeroedData(1000);
        WriteWords(a, {vtable});
        return a;
    }
    // Moves from (1.5, -2, 8) to (4, -6.5, 9), a delta of (2.5, -4.5, 1).
    uint32_t Run(uint32_t notify) {
        return CallThiscall(kTest, level, {actor, W(4.0f), W(-6.5f), W(9.0f), 0x111, 0x222, 0x333, notify});
    }
    uint32_t level = 0, world = 0, query = 0, actor = 0, vtable = 0, event_call = 0;
    std::vector<uint32_t> first, again;
    std::vector<std::vector<uint32_t>> query_args, steps, touches;
    std::set<uint32_t> blockers, pushers, refusers, overlapping;
    std::vector<Event> events;
    std::vector<std::pair<uint32_t, uint32_t>> releases;
    bool new_chunk = false, pass_guards = false, pass_text = false;
};

TEST_F(EncroachmentTest, ActorWithoutCollisionBitsIsNeverRefused) {
    uint32_t o = Actor();
    first = {o};
    blockers = {o};
    refusers = {o};
    // Every bit set except those of 0x31. The other actor blocks and would refuse, so the 0 result
    // comes from these bits alone, before any query is made.
    WriteGuestU8(actor + 996, 0xCE);
    EXPECT_EQ(Run(1), 0u);
    EXPECT_TRUE(query_args.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(touches.empty());
    // A null actor asserts and places nothing.
    EXPECT_EQ(CallThiscall(kTest, level, {0, 0, 0, 0, 0, 0, 0, 1}), 0u);
    ExpectLines(asserts, {{0x240380, 0x24bb5c, 1354}});
}

TEST_F(EncroachmentTest, NoQueryObjectStillEndsStaleTouches) {
    WriteWords(level + 236, {0});
    uint32_t t1 = Actor(), t2 = Actor();
    // A stale touch, an empty slot, one that still overlaps, and the world. The empty slot and t2
    // are passed over; the world gets no exemption and is ended like t1.
    WriteWords(actor + 576, {t1, 0, t2, world});
    overlapping = {t2};
    EXPECT_EQ(Run(1), 0u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(touches, (std::vector<std::vector<uint32_t>>{{0, actor, t1, 0}, {0, actor, world, 0}}));
    touches.clear();
    EXPECT_EQ(Run(0), 0u);
    EXPECT_TRUE(touches.empty());
}

// The refusal pass: the actor itself, the world and non-blockers skipped; a pushed-clear
// actor gets no refusal event; a still-overlapping pushed one is pushed again by K with
// the actor at the test place; the first refusal stops the rest and is released.
TEST_F(EncroachmentTest, RefusalPassPushesAndStopsAtTheFirstRefusal) {
    uint32_t cleared = Actor(), stuck = Actor(), refuser = Actor(), after = Actor(), loose = Actor();
    // The world and the actor are also put in blockers, so they must be skipped by identity; loose
    // is skipped because it does not block.
    first = {actor, world, loose, cleared, stuck, refuser, after};
    blockers = {world, actor, cleared, stuck, refuser, after};
    pushers = {actor, refuser, after};  // the refusers may not be pushed
    refusers = {refuser, after};
    again = {stuck, world};
    new_chunk = true;
    EXPECT_EQ(Run(1), 1u);
    // Query arguments.
    ASSERT_EQ(query_args.size(), 3u);
    EXPECT_EQ(query_args[0], (std::vector<uint32_t>{kMemStack, actor, W(4.0f), W(-6.5f), W(9.0f), 0x111, 0x222, 0x333, 0}));
    EXPECT_EQ(query_args[1], query_args[0]);
    // Pushes: cleared once; stuck twice, the second by delta x K at the test location.
    uint32_t dx = W(4.0f - 1.5f), dy = W(-6.5f + 2.0f), dz = W(9.0f - 8.0f);
    std::vector<std::vector<uint32_t>> want_steps{
        {cleared, dx, dy, dz, W(1.5f)},
        {stuck, dx, dy, dz, W(1.5f)},
        {stuck, W((4.0f - 1.5f) * kPushFactorValue), W((-6.5f + 2.0f) * kPushFactorValue),
         W((9.0f - 8.0f) * kPushFactorValue), W(4.0f)}};
    EXPECT_EQ(steps, want_steps);
    EXPECT_EQ(ReadGuest<float>(actor + 620), 1.5f);
    EXPECT_EQ(ReadGuest<float>(actor + 628), 8.0f);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].object, actor);
    EXPECT_EQ(events[0].name, 0xF3D1u);
    EXPECT_EQ(events[0].first, stuck);
    EXPECT_EQ(events[0].second, 0u);
    EXPECT_EQ(events[1].first, refuser);
    EXPECT_TRUE(touches.empty());
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0], std::make_pair(kMemStack, 0x02800000u));
    // The release fake leaves memory alone, so this value was written back by the tested code
    // itself.
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
}

// Nobody refuses: the notification pass over the first list, blockers told, others touched
// when asked; an actor pushed clear is told too.
TEST_F(EncroachmentTest, NotificationPassUsesTheFirstList) {
    uint32_t cleared = Actor(), blocker = Actor(), toucher = Actor();
    first = {cleared, actor, world, blocker, toucher};
    blockers = {cleared, blocker, world};
    pushers = {actor, blocker};
    // Nothing overlaps after the push, so cleared gets no refusal event, yet the notification
    // still reaches it through the first list.
    again = {};
    EXPECT_EQ(Run(1), 0u);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].object, actor);  // the blocker's refusal event
    EXPECT_EQ(events[0].first, blocker);
    EXPECT_EQ(events[1].object, cleared);
    EXPECT_EQ(events[1].name, 0xF3D2u);
    EXPECT_EQ(events[1].first, actor);
    EXPECT_EQ(events[2].object, blocker);
    EXPECT_EQ(touches, (std::vector<std::vector<uint32_t>>{{1, actor, toucher, 0}}));
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    // The chunk did not change this time, so resetting the top is enough and no release is made.
    EXPECT_TRUE(releases.empty());
    touches.clear();
    events.clear();
    // Without this the query would answer from the empty again list, and the touch check below
    // would pass without toucher ever being seen.
    query_args.clear();
    Run(0);
    EXPECT_TRUE(touches.empty());
}

TEST_F(EncroachmentTest, GuardAppendsItsNameUnlessAThrownText) {
    uint32_t o = Actor();
    first = {o};
    blockers = {o};
    for (bool text : {false, true}) {
        history.clear();
        pass_guards = true;
        pass_text = text;
        // Needed for the second round: an empty answer would send no event, and the guards would
        // never be passed.
        query_args.clear();
        Run(0);
        if (text) {
            EXPECT_TRUE(history.empty());
        } else {
            ExpectLines(history, {{0x229994, 0x24c144}});
        }
    }
}

}  // namespace TW_TEST_FILE_ID
