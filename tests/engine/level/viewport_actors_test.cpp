// The viewport actors' hand-over: detaching keeps six words of each viewport's actor in
// the viewport; attaching pairs viewports and actor3428_a actors by name through the real
// case-blind compare, gives the words back, and hands the leftovers to the level.
#include "maintenance_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace level_maintenance;

constexpr uint32_t kDetach = 0xa9d00, kAttach = 0xa9f60;
constexpr uint32_t kLogfEvent = 0x2f8b0, kNameEntries = 0x381030, kLogDevice = 0x296190, kWideSwitch = 0x2c512c;
constexpr uint32_t kActorWords[6] = {1396, 1400, 2520, 2524, 2528, 2532};

class ViewportTest : public LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        const uint32_t engine = AllocData(128);
        client = AllocData(256);
        WriteWords(level + 56, {engine});
        WriteWords(engine + 64, {client});
        viewports = AllocData(4 * 8);
        WriteWords(client + 44, {viewports, 0, 8});
        names = AllocData(4 * 64);
        WriteWords(kNameEntries, {names});
        WriteWords(kLogDevice, {0x01E01900});
        WriteWords(kWideSwitch, {0x5A});
        WriteWideText(0x2298a8, u"");
        LogSlot(level_vt, 42, "unmatched", 1);
        LogSlot(level_vt, 38, "remove", 2);
        Fake(kLogfEvent, [this](GuestContext* c) {
            log.push_back({"log", 0, {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                                      ReadGuestU32(c->esp + 16)}});
            c->esp += 4;
        });
    }
    // A name-table entry with the text; returns its index.
    uint32_t Name(const std::u16string& text) {
        const uint32_t entry = AllocData(16 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(entry + 12, text);
        WriteGuestU32(names + 4 * name_count, entry);
        return name_count++;
    }
    uint32_t NameText(uint32_t index) { return ReadGuestU32(names + 4 * index) + 12; }
    uint32_t Viewport(const std::u16string& name) {
        const uint32_t v = AllocData(300);
        WriteWords(v + 32, {Name(name), viewport300});
        WriteWords(v + 48, {0});  // its actor let go, as the detach leaves it
        const uint32_t n = ReadGuestU32(client + 48);
        WriteWords(viewports + 4 * n, {v});
        WriteWords(client + 48, {n + 1});
        return v;
    }
    uint32_t Named(uint32_t cls, const std::u16string& name) {
        const uint32_t a = Actor(cls);
        WriteWords(a + 512, {Name(name)});
        return a;
    }
    // Distinctive words: the actor's six saved words and the viewport's copies.
    void FillActorWords(uint32_t actor, uint32_t seed) {
        for (uint32_t w = 0; w < 6; ++w) WriteWords(actor + kActorWords[w], {seed + 0x101 * w});
    }
    std::vector<uint32_t> ActorWords(uint32_t actor) {
        std::vector<uint32_t> v;
        for (uint32_t w = 0; w < 6; ++w) v.push_back(ReadGuestU32(actor + kActorWords[w]));
        return v;
    }
    uint32_t client = 0, viewports = 0, names = 0, name_count = 1;
};

TEST_F(ViewportTest, DetachingKeepsSixWordsOfEachActorAndCutsTheLink) {
    const uint32_t v1 = Viewport(u"One"), v2 = Viewport(u"Two");
    const uint32_t a1 = Actor(actor3428_a), a2 = Actor(actor3428);
    FillActorWords(a1, 0x1A000000);
    FillActorWords(a2, 0x2B000000);
    WriteWords(a1 + 1404, {0xBADBAD});   // beside the words: not copied
    WriteWords(v1 + 48, {a1});
    WriteWords(v2 + 48, {a2});
    WriteWords(v1 + 268, {0x268268});
    WriteWords(v1 + 296, {0x296296});
    CallThiscall(kDetach, level);
    EXPECT_EQ(ReadWords(v1 + 272, 6), ActorWords(a1));
    EXPECT_EQ(ReadWords(v2 + 272, 6), ActorWords(a2));
    EXPECT_EQ(ReadGuestU32(v1 + 268), 0x268268u);  // the words around the six are left
    EXPECT_EQ(ReadGuestU32(v1 + 296), 0x296296u);
    EXPECT_EQ(ReadGuestU32(v1 + 48), 0u);
    EXPECT_EQ(ReadGuestU32(v2 + 48), 0u);
    // Without a client nothing is read: a list that a client of 0 would give (its data
    // and count words at guest 44 and 48) is left alone.
    WriteWords(ReadGuestU32(level + 56) + 64, {0});
    WriteWords(v1 + 48, {a1});
    WriteWords(44, {viewports, 1});
    CallThiscall(kDetach, level);
    EXPECT_EQ(ReadGuestU32(v1 + 48), a1);
    WriteWords(44, {0, 0});
}

// Every Actor3428 first loses its viewport. Each viewport then takes the first
// actor3428_a in array order whose name matches, ignoring case, and logs it; a viewport
// left alone goes to slot 168 once; an actor3428_a linked to a viewport gets its flag bit
// 0 cleared and its six words back, one linked to nothing (or to something that is not a
// viewport) goes to slot 152 with 0. A plain Actor3428 is neither matched nor removed.
TEST_F(ViewportTest, AttachingPairsByNameAndHandsOverTheLeftovers) {
    const uint32_t player = Viewport(u"Player"), second = Viewport(u"Second"), lonely = Viewport(u"Nobody");
    for (uint32_t w = 0; w < 6; ++w) {
        WriteWords(player + 272 + 4 * w, {0x91000000 + 0x11 * w});
        WriteWords(second + 272 + 4 * w, {0x92000000 + 0x11 * w});
    }
    const uint32_t plain = Named(actor3428, u"Player"), first = Named(actor3428_a, u"pLAYER"),
                   twin = Named(actor3428_a, u"player"), other = Named(actor3428_a, u"SECOND"),
                   stray = Named(actor3428_a, u"Unknown"), misled = Named(actor3428_a, u"Misled"),
                   outsider = Named(other_class, u"Player");
    for (uint32_t a : {plain, first, twin, other, stray, misled, outsider}) {
        WriteWords(a + 2480, {0x0BAD0000});   // stale links
        WriteWords(a + 28, {0xF0F0F0F1});
        FillActorWords(a, 0x30000000 + a);
    }
    WriteWords(actors, {plain});  // slot 0 (the world's) is walked too
    Slot(0);
    for (uint32_t a : {first, twin, outsider, other, stray, misled}) Slot(a);
    // The level's handler of a viewport left alone links an actor to something else.
    on_call = [&](const std::string& what, GuestContext*, const std::vector<uint32_t>&) {
        if (what == "unmatched") WriteWords(misled + 2480, {Actor(other_class)});
    };
    CallThiscall(kAttach, level);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(player + 48), first);
    EXPECT_EQ(ReadGuestU32(first + 2480), player);
    EXPECT_EQ(ReadGuestU32(second + 48), other);
    EXPECT_EQ(ReadGuestU32(other + 2480), second);
    EXPECT_EQ(ReadGuestU32(lonely + 48), 0u);
    EXPECT_EQ(ReadGuestU32(plain + 2480), 0u);
    EXPECT_EQ(ReadGuestU32(twin + 2480), 0u);
    EXPECT_EQ(ReadGuestU32(outsider + 2480), 0x0BAD0000u);
    const uint32_t log_device = 0x01E01900;
    EXPECT_EQ(log, (std::vector<LoggedCall>{
                       {"log", 0, {log_device, 760, 0x24cb68, NameText(ReadGuestU32(player + 32))}},
                       {"log", 0, {log_device, 760, 0x24cb68, NameText(ReadGuestU32(second + 32))}},
                       {"unmatched", level, {lonely}},
                       {"remove", level, {twin, 0}},
                       {"remove", level, {stray, 0}},
                       {"remove", level, {misled, 0}},
                   }));
    for (uint32_t w = 0; w < 6; ++w) {
        EXPECT_EQ(ActorWords(first)[w], 0x91000000 + 0x11 * w);
        EXPECT_EQ(ActorWords(other)[w], 0x92000000 + 0x11 * w);
    }
    EXPECT_EQ(ReadGuestU32(first + 28), 0xF0F0F0F0u);
    EXPECT_EQ(ReadGuestU32(first), actor_vt);  // only the six words come back
    EXPECT_EQ(ReadGuestU32(other + 28), 0xF0F0F0F0u);
    for (uint32_t a : {plain, twin, stray, misled}) {
        EXPECT_EQ(ReadGuestU32(a + 28), 0xF0F0F0F1u);
        EXPECT_EQ(ActorWords(a)[0], 0x30000000 + a);
    }
}

// The switch at 0x2c512c must be set (line 289) and every viewport free (line 302).
TEST_F(ViewportTest, AttachingAssertsTheSwitchAndFreeViewports) {
    const uint32_t v = Viewport(u"Held");
    WriteWords(v + 48, {0x0A0B0C0D});
    WriteWords(kWideSwitch, {0});
    CallThiscall(kAttach, level);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24cb90, 0x24c9e0, 289}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x24c044, 0x24c9e0, 302}));
}

// The routine's name, and before it the name of the section an exception passes: the
// pairing, the viewports left alone, the actors.
TEST_F(ViewportTest, AttachingNamesItsSections) {
    const uint32_t v = Viewport(u"Solo");
    const uint32_t a = Named(actor3428_a, u"solo"), b = Named(actor3428_a, u"spare");
    Slot(a);
    Slot(b);
    const uint32_t matching_name = ReadGuestU32(a + 512), other_name = Name(u"elsewhere");
    enum : uint32_t { kAtLog = 1, kAtUnmatched, kAtRemove };
    Fake(kLogfEvent, [this](GuestContext* c) {
        PassHostGuardsAt(c, kAtLog);
        c->esp += 4;
    });
    on_call = [this](const std::string& call, GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuardsAt(c, call == "unmatched" ? kAtUnmatched : kAtRemove);
    };
    for (auto [at, section] : {std::pair{kAtLog, 0x24cb48u}, {kAtUnmatched, 0x24cb24u}, {kAtRemove, 0x24cb10u}}) {
        SCOPED_TRACE(at);
        for (uint32_t x : {a, b}) WriteWords(x + 2480, {0});
        WriteWords(v + 48, {0});
        // The viewport is left alone where the pairing is not what fails.
        WriteWords(a + 512, {at == kAtLog ? matching_name : other_name});
        history.clear();
        guard_pass_at = at;
        CallThiscall(kAttach, level);
        EXPECT_EQ(guard_pass_at, 0u);
        ExpectLines(history, {{0x229994, section}, {0x229994, 0x24cae0}});
    }
}

}  // namespace TW_TEST_FILE_ID
