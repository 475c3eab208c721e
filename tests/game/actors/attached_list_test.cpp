// The attached-object list natives of the 2,556-byte actor: attach, detach and detach-all
// over a preset list, with the events, warnings and hand-overs to the level they make.
#include "attached_objects_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest entry points that RunNative calls with the actor as self.
constexpr uint32_t kAttach = 0x136dd0, kDetach = 0x136f00, kDetachAll = 0x1370a0;
// Guest addresses of the warning texts. The frame log fake records the address it is given, so the
// tests compare addresses and never read the strings.
constexpr uint32_t kAlreadyAttached = 0x2594a4, kNotAttached = 0x2595e4, kNotOuter = 0x2595a0, kNotInList = 0x259564;

using AttachedListTest = AttachedObjectsFixture;

TEST_F(AttachedListTest, AttachPushesNewestFirstAndRefusesAnAttachedObject) {
    const uint32_t actor = NewActor(), x = NewObject(actor), y = NewObject(actor, 0x42);
    RunNative(kAttach, actor, {{{x}}});
    RunNative(kAttach, actor, {{{y}}});
    EXPECT_EQ(List(actor), (std::vector<uint32_t>{y, x}));
    // Attaching sets bit 0 of the flag word at +48 (0x40 becomes 0x41) and overwrites the stale
    // 0xBAD052xx link at +52. x was pushed onto an empty list, so its link must be 0.
    EXPECT_EQ(ReadWords(x + 48, 2), (std::vector<uint32_t>{0x41, 0}));
    // The other flag bits survive: 0x42 becomes 0x43.
    EXPECT_EQ(ReadGuestU32(y + 48), 0x43u);
    EXPECT_EQ(EventsWithoutReturns(), (std::vector<Event>{EventOf(x, kAttachEvent), EventOf(y, kAttachEvent)}));
    EXPECT_EQ(lookups[0], (std::vector<uint32_t>{x, NameIndexOf(kAttachEvent), 0}));
    EXPECT_TRUE(warnings.empty());

    // A second attach (here by the object's own actor) only warns; no object does nothing.
    events.clear();
    // The returned frame is kept because a warning is recorded with the frame it was logged on.
    const uint32_t f = RunNative(kAttach, actor, {{{x}}});
    RunNative(kAttach, actor, {{{0}}});
    EXPECT_EQ(warnings, (std::vector<Warning>{{f, kAlreadyAttached}}));
    EXPECT_EQ(List(actor), (std::vector<uint32_t>{y, x}));
    EXPECT_TRUE(events.empty());
    // The queue is not cleared in this test, so this also covers the two successful attaches: only
    // detaching hands an object to the level.
    EXPECT_TRUE(queued.empty());
}

TEST_F(AttachedListTest, DetachUnlinksHeadMiddleOrLastAndHandsTheObjectToTheLevel) {
    // Position 0 is the head, 1 the middle and 2 the last. Each round builds a new actor, but
    // NewActor reuses the one level.
    for (size_t which = 0; which < 3; ++which) {
        events.clear();
        queued.clear();
        const uint32_t actor = NewActor();
        const std::vector<uint32_t> objects{NewObject(actor, 0x80), NewObject(actor, 0x80), NewObject(actor, 0x80)};
        SetList(actor, objects);
        const uint32_t x = objects[which];
        RunNative(kDetach, actor, {{{x}}});
        std::vector<uint32_t> rest = objects;
        rest.erase(rest.begin() + static_cast<long>(which));
        EXPECT_EQ(List(actor), rest) << which;
        // SetList turned 0x80 into 0x81; detaching clears bit 0 again and zeroes the link, which
        // for the head and middle objects still pointed at the next one.
        EXPECT_EQ(ReadWords(x + 48, 2), (std::vector<uint32_t>{0x80, 0})) << which;
        EXPECT_EQ(EventsWithoutReturns(), (std::vector<Event>{EventOf(x, kDetachEvent)})) << which;
        EXPECT_EQ(queued, (std::vector<Queued>{{x, level}})) << which;
        EXPECT_TRUE(warnings.empty()) << which;
    }
}

TEST_F(AttachedListTest, DetachRefusesAnObjectNotAttachedOrOfAnotherOuter) {
    const uint32_t actor = NewActor(), other = NewActor();
    const uint32_t loose = NewObject(actor), foreign = NewObject(other), mine = NewObject(actor);
    // SetList also sets bit 0 on foreign, so it gets past the attached check and is refused for
    // its outer at +24. loose keeps 0x40 and fails the first check.
    SetList(actor, {foreign, mine});  // on this actor's list, but another actor's object
    const uint32_t f1 = RunNative(kDetach, actor, {{{loose}}});
    const uint32_t f2 = RunNative(kDetach, actor, {{{foreign}}});
    RunNative(kDetach, actor, {{{0}}});
    // RunNative reuses one frame record, so f1 and f2 are equal; the text and the order tell the
    // two warnings apart.
    EXPECT_EQ(warnings, (std::vector<Warning>{{f1, kNotAttached}, {f2, kNotOuter}}));
    EXPECT_EQ(List(actor), (std::vector<uint32_t>{foreign, mine}));
    EXPECT_EQ(ReadGuestU32(foreign + 48), 0x41u);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(queued.empty());
}

TEST_F(AttachedListTest, DetachOfAMarkedObjectMissingFromTheListReportsItAndStillDetaches) {
    // Flag word 0x41 marks x as attached although SetList never links it, and its link still holds
    // the stale value.
    const uint32_t actor = NewActor(), a = NewObject(actor), b = NewObject(actor), x = NewObject(actor, 0x41);
    SetList(actor, {a, b});
    const uint32_t f = RunNative(kDetach, actor, {{{x}}});
    EXPECT_EQ(warnings, (std::vector<Warning>{{f, kNotInList}}));
    EXPECT_EQ(List(actor), (std::vector<uint32_t>{a, b}));
    // The mark and the stale link are cleared even though there was nothing to unlink.
    EXPECT_EQ(ReadWords(x + 48, 2), (std::vector<uint32_t>{0x40, 0}));
    EXPECT_EQ(EventsWithoutReturns(), (std::vector<Event>{EventOf(x, kDetachEvent)}));
    EXPECT_EQ(queued, (std::vector<Queued>{{x, level}}));
}

TEST_F(AttachedListTest, DetachAllSendsNewestFirstAndLeavesTheObjectsWords) {
    const uint32_t actor = NewActor();
    const std::vector<uint32_t> objects{NewObject(actor), NewObject(actor), NewObject(actor)};
    SetList(actor, objects);
    std::vector<std::vector<uint32_t>> words;
    // Taken after SetList, so the saved words include the set bit 0 and the links between the
    // objects.
    for (uint32_t o : objects) words.push_back(ReadWords(o + 48, 2));
    RunNative(kDetachAll, actor, {});
    EXPECT_EQ(ReadGuestU32(actor + 2480), 0u);
    std::vector<Event> sent;
    std::vector<Queued> handed;
    // SetList links head first and attach pushes at the head, so the vector's order is newest to
    // oldest.
    for (uint32_t o : objects) {
        sent.push_back(EventOf(o, kDetachEvent));
        handed.push_back({o, level});
    }
    EXPECT_EQ(EventsWithoutReturns(), sent);
    EXPECT_EQ(queued, handed);
    // Unlike a single detach, detach-all resets only the actor's head at +2480: each object keeps
    // 0x41 and its old link.
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(ReadWords(objects[i] + 48, 2), words[i]) << i;
    // An empty list sends nothing.
    events.clear();
    RunNative(kDetachAll, actor, {});
    EXPECT_TRUE(events.empty());
}

}  // namespace TW_TEST_FILE_ID
