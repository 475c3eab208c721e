// The level's actor joining: a viewport bound to an actor found or spawned, the join event
// with its three strings, the block entries and their removal, and the join from a travel
// URL with the block's extra actors and property lines. The counted strings, wide texts,
// line parsing, field walk and array storage are the real ones; the URL options, class
// loads, casts, map lookup, spawn, link, logs and events are recording fakes.
#include <algorithm>
#include <cwctype>

#include "lifetime_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace level_lifetime;

constexpr uint32_t kBind = 0xa3f50, kTripleDestroy = 0xa77c0, kJoinEvent = 0xa8420, kEntryDestroy = 0xa8500,
                   kEntryRemove = 0xa8550, kJoin = 0xa8660;
constexpr uint32_t kLogf = 0x2f910, kLogfEvent = 0x2f8b0, kUrlOption = 0x10ff00, kClassLoad = 0x44190,
                   kLocalize = 0x318d0, kCast3428 = 0x53b90, kLink = 0x6a3d0, kMapFind = 0xa3e00;
constexpr uint32_t kNameEntries = 0x381030, kEmptyText = 0x2298a8, kSeparator = 0x245948;
constexpr uint32_t kClass3428AGlobal = 0x447f84, kClass3428Global = 0x448bc0, kBaseActorGlobal = 0x447f68,
                   kRefPropertyGlobal = 0x385178, kPropertyBaseGlobal = 0x385164;
constexpr uint32_t kDefaultBlock = 0x448ff0, kStartupA = 0x477d70, kStartupB = 0x477d74;

class JoinFixture : public LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        WriteWords(0x448578, {NameIndexOf(0x448578)});
        names = AllocData(4 * 64);
        WriteWords(kNameEntries, {names});
        // The game image's texts, each its own.
        WriteWideText(kEmptyText, u"");
        WriteWideText(0x2357c8, u"Klasse=");
        WriteWideText(0x2357bc, u"Teil=");
        WriteWideText(0x24c838, u"Gast.Eins");
        WriteWideText(0x24c81c, u"Gast.Zwei");
        WriteWideText(kSeparator, u"?");
        WriteWideText(0x24c5fc, u"--ende--");
        WriteText(0x24c80c, "KeinKlasse");
        WriteWideText(0x29718c, u"Paket");
        // The value parser's delimiters and closing quote.
        WriteWideText(0x229fe4, u" ");
        WriteWideText(0x2313a4, u",");
        WriteWideText(0x2313a0, u"]");
        WriteWideText(0x23139c, u"\r");
        WriteWideText(0x22f9ac, u"#");
        WriteWideText(0x2313a8, u"\"");
        WriteWords(kDefaultBlock, {0, 0});
        WriteWords(kStartupA, {0, 0});
        // Class records: each with a vtable whose slot 108 gives its super class.
        class_vt = AllocData(128);
        WriteWords(class_vt + 108, {FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                        return ReadGuestU32(c->ecx + 40);
                    }))});
        base_actor = Class(0);
        actor3428 = Class(base_actor);
        actor3428_a = Class(actor3428);
        property_base = Class(0);
        ref_property = Class(property_base);
        int_property = Class(property_base);
        WriteWords(kBaseActorGlobal, {base_actor});
        WriteWords(kClass3428Global, {actor3428});
        WriteWords(kClass3428AGlobal, {actor3428_a});
        WriteWords(kPropertyBaseGlobal, {property_base});
        WriteWords(kRefPropertyGlobal, {ref_property});
        Fake(kLogf, [this](GuestContext* c) {
            logs.push_back(Line(c, false));
            c->esp += 4;
        });
        Fake(kLogfEvent, [this](GuestContext* c) {
            logs.push_back(Line(c, true));
            c->esp += 4;
        });
    }
    // "device format [event] [first argument as a wide text]" in the order the routines log.
    std::string Line(GuestContext* c, bool event) {
        const uint32_t device = ReadGuestU32(c->esp + 4);
        char text[64];
        std::snprintf(text, sizeof text, "%s %x", device == 0x01E01900 ? "log" : device == 0x01E01904 ? "error" : "?",
                      ReadGuestU32(c->esp + (event ? 12 : 8)));
        std::string line = text;
        if (event) line += " " + std::to_string(ReadGuestU32(c->esp + 8));
        return line;
    }
    std::string LineArgText(GuestContext* c, bool event) {
        return Narrow(ReadWideText(ReadGuestU32(c->esp + (event ? 16 : 12))));
    }
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

    // A class record as its registration leaves it for these routines: no fields of its own
    // and zero in every word a test does not set.
    uint32_t Class(uint32_t super) {
        const uint32_t k = AllocZeroedData(1280);
        WriteWords(k, {class_vt});
        WriteWords(k + 40, {super});
        return k;
    }
    // An actor of 3,428 bytes and more, as its construction leaves it: zero in every field a
    // test does not set.
    uint32_t ActorOf(uint32_t cls, const std::string& label) {
        const uint32_t a = AllocZeroedData(3500);
        WriteWords(a, {actor_vt});
        WriteWords(a + 508, {level});
        labels[a] = label;
        WriteWords(a + 36, {cls});
        return a;
    }
    uint32_t Name(const std::u16string& text) {
        const uint32_t entry = AllocData(16 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(entry + 12, text);
        WriteGuestU32(names + 4 * name_count, entry);
        return name_count++;
    }
    // A counted wide string in the fixture's heap (so that the real routines may free it).
    void SetString(uint32_t string, const std::u16string& text) {
        if (text.empty()) {
            WriteWords(string, {0, 0, 0});
            return;
        }
        const uint32_t n = static_cast<uint32_t>(text.size()) + 1, data = AllocData(2 * n);
        heap_blocks[data] = 2 * n;
        WriteWideText(data, text);
        WriteWords(string, {data, n, n});
    }
    std::u16string StringText(uint32_t string) {
        return ReadGuestU32(string + 4) == 0 ? std::u16string() : ReadWideText(ReadGuestU32(string));
    }

    // From inside a fake: a guest exception (a thrown text, or another) passes the host
    // registrations open on the guest stack, innermost first, as the runtime's dispatch runs
    // them (guards name themselves, unwind actions and list destructions run), then leaves
    // the guest path.
    [[noreturn]] void PassAndLeave(GuestContext* c, bool thrown_text) {
        const uint32_t record = AllocData(32);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, thrown_text ? 0x26950c : AllocData(16)});
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            const uint32_t handler = ReadGuestU32(reg + 4);
            if (handler != 0x10fe8 && handler != 0x10fe0 && handler != 0x10fa8) continue;
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(handler)(c);
            c->esp = esp;
        }
        throw GuestThrowReachedHost{0, 0, 0};
    }

    uint32_t names = 0, name_count = 1, class_vt = 0;
    uint32_t base_actor = 0, actor3428 = 0, actor3428_a = 0, property_base = 0, ref_property = 0, int_property = 0;
    std::vector<std::string> logs;
};

// ---------------------------------------------------------------------------
// The three-string record

// The strings go from the last to the first, each left empty, under a frame of handler
// 0x1a0873 whose state is 1, 0 and -1 while they go; the words behind them stay.
TEST_F(JoinFixture, TheThreeStringsAreDestroyedLastFirstWithTheFrameCountingDown) {
    const uint32_t record = AllocData(48);
    SetString(record, u"vorne");
    SetString(record + 12, u"mitte");
    SetString(record + 24, u"hinten");
    WriteWords(record + 36, {0x36363636, 0x40404040});
    const std::vector<uint32_t> blocks = {ReadGuestU32(record + 24), ReadGuestU32(record + 12), ReadGuestU32(record)};
    std::vector<std::vector<uint32_t>> frees;  // block, handler, state, return address of the destroy
    // The allocator's reallocation and free, each noting the frame at the chain's head.
    const uint32_t real_vt = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t allocator = AllocData(16), vt = AllocData(16);
    WriteWords(allocator, {vt});
    auto noting = [&](uint32_t slot) {
        return FakeAt([&, slot, real = ReadGuestU32(real_vt + 4 * slot)](GuestContext* c) {
            uint32_t reg = ReadGuestU32(c->fs_base);
            while (reg != 0xFFFFFFFF && ReadGuestU32(reg + 4) != 0x1a0873) reg = ReadGuestU32(reg);
            if (reg == 0xFFFFFFFF) return ADD_FAILURE() << "no frame of 0x1a0873";
            frees.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(reg + 4), ReadGuestU32(reg + 8)});
            LookupGuestFunction(real)(c);
        });
    };
    WriteWords(vt, {ReadGuestU32(real_vt), noting(1), noting(2)});
    WriteWords(0x2961a0, {allocator});
    CallThiscall(kTripleDestroy, record);
    // Reallocations to 0 bytes give fresh empty blocks: only the strings' own blocks count.
    frees.erase(std::remove_if(frees.begin(), frees.end(),
                               [&](const std::vector<uint32_t>& f) {
                                   return std::find(blocks.begin(), blocks.end(), f[0]) == blocks.end();
                               }),
                frees.end());
    ASSERT_EQ(frees.size(), 3u);
    EXPECT_EQ(frees[0], (std::vector<uint32_t>{blocks[0], 0x1a0873, 1}));
    EXPECT_EQ(frees[1], (std::vector<uint32_t>{blocks[1], 0x1a0873, 0}));
    EXPECT_EQ(frees[2], (std::vector<uint32_t>{blocks[2], 0x1a0873, 0xFFFFFFFF}));
    EXPECT_EQ(ReadWords(record, 11),
              (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x36363636, 0x40404040}));
}

// ---------------------------------------------------------------------------
// Block entries

class EntryTest : public JoinFixture {
protected:
    // A list of n entries, each with a name and i + 1 lines; its max (n + 3) differs from
    // its count, so that a bound taken from the wrong word shows.
    uint32_t List(uint32_t n) {
        const uint32_t list = AllocData(16), data = AllocData(28 * (n + 3) + 4);
        heap_blocks[data] = 28 * (n + 3);
        WriteWords(list, {data, n, n + 3, 0x4C4C4C4C});
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = data + 28 * i;
            WriteWords(e, {0xAC000000 + i});
            SetString(e + 4, u"eintrag" + std::u16string(1, u'0' + static_cast<char16_t>(i)));
            const uint32_t lines = AllocData(12 * (i + 1));
            heap_blocks[lines] = 12 * (i + 1);
            WriteWords(e + 16, {lines, i + 1, i + 1});
            for (uint32_t j = 0; j <= i; ++j) SetString(lines + 12 * j, u"zeile");
        }
        return list;
    }
    // The blocks an entry frees, in its order: its lines' texts, its line storage, its name.
    std::vector<uint32_t> EntryBlocks(uint32_t e) {
        std::vector<uint32_t> blocks;
        const uint32_t lines = ReadGuestU32(e + 16);
        for (uint32_t j = 0; j < ReadGuestU32(e + 20); ++j) blocks.push_back(ReadGuestU32(lines + 12 * j));
        blocks.push_back(lines);
        blocks.push_back(ReadGuestU32(e + 4));
        return blocks;
    }
    // The blocks given back (freed, or reallocated away), in their order.
    std::vector<uint32_t> Freed() {
        std::vector<uint32_t> blocks;
        for (const AllocatorCall& a : allocator_calls)
            if (a.slot != 0 && a.block != 0 && std::find(blocks.begin(), blocks.end(), a.block) == blocks.end())
                blocks.push_back(a.block);
        return blocks;
    }
};

// The entries of the range are destroyed from the first to the last (lines, then name)
// and removed; the entries outside it stay.
TEST_F(EntryTest, RemovingDestroysTheRangeInOrderAndKeepsTheRest) {
    const uint32_t list = List(4), data = ReadGuestU32(list);
    std::vector<uint32_t> expected = EntryBlocks(data + 28);
    const std::vector<uint32_t> second = EntryBlocks(data + 56);
    expected.insert(expected.end(), second.begin(), second.end());
    const uint32_t last_name = ReadGuestU32(data + 84 + 4);
    allocator_calls.clear();
    CallThiscall(kEntryRemove, list, {1, 2});
    std::vector<uint32_t> freed = Freed();
    freed.erase(std::remove_if(freed.begin(), freed.end(),
                               [&](uint32_t b) { return std::find(expected.begin(), expected.end(), b) == expected.end(); }),
                freed.end());
    EXPECT_EQ(freed, expected);
    EXPECT_TRUE(asserts.empty());
    const uint32_t now = ReadGuestU32(list);
    EXPECT_EQ(ReadGuestU32(list + 4), 2u);
    EXPECT_EQ(ReadGuestU32(now), 0xAC000000u);
    EXPECT_EQ(ReadGuestU32(now + 28), 0xAC000003u);
    EXPECT_EQ(ReadGuestU32(now + 28 + 4), last_name);
    EXPECT_EQ(ReadGuestU32(list + 12), 0x4C4C4C4Cu);
}

// Each bound has its assertion (line, expression), reported with the array file text; a
// range outside the list, or a negative count, then destroys and removes nothing.
TEST_F(EntryTest, RangesOutsideTheListFailTheirAssertions) {
    struct Row {
        int32_t index, count;
        std::vector<uint32_t> lines;
    };
    const Row rows[] = {
        {-1, 1, {501}},
        {-1, 0, {501}},
        {4, 0, {}},  // the end of the list, nothing to remove
        {5, 0, {502, 503}},
        {3, 2, {503}},
        {0, 4, {}},
        {1, -1, {}},  // no assertion, but a negative count removes nothing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        const uint32_t list = List(4);
        asserts.clear();
        allocator_calls.clear();
        CallThiscall(kEntryRemove, list, {static_cast<uint32_t>(row.index), static_cast<uint32_t>(row.count)});
        std::vector<uint32_t> lines;
        for (const RecordedCall& a : asserts) {
            EXPECT_EQ(a.args[1], 0x2298e0u);
            const uint32_t expression = a.args[2] == 501 ? 0x2298d4 : a.args[2] == 502 ? 0x2298c4 : 0x2298ac;
            EXPECT_EQ(a.args[0], expression);
            lines.push_back(a.args[2]);
        }
        EXPECT_EQ(lines, row.lines);
        const bool inside = row.lines.empty() && row.count >= 0;
        EXPECT_EQ(ReadGuestU32(list + 4), inside ? 4u - row.count : 4u);
        if (!inside) EXPECT_TRUE(Freed().empty());
    }
}

// The three entries inside the routine: 0xa8581 pushes the second assertion's expression
// over the line and file already pushed; 0xa8587 goes on at the third assertion; 0xa85aa
// at the destroy loop. Each then destroys and removes with esi = list, edi = index,
// ebx = count, and returns popping 8 (the stack above the three saved registers).
TEST_F(EntryTest, TheEntriesInsideTheRoutineGoOnFromTheirSteps) {
    struct Row {
        uint32_t entry;
        bool pushed;  // line and file on the stack
        std::vector<uint32_t> lines;
    };
    for (const Row& row : {Row{0xa8581, true, {502, 503}}, Row{0xa8587, false, {503}}, Row{0xa85aa, false, {}}}) {
        SCOPED_TRACE(row.entry);
        const uint32_t list = List(3);
        asserts.clear();
        PrepareCall({0, 1});
        const uint32_t top = ctx.esp;
        ctx.esp -= 12;  // ebx, esi, edi saved
        WriteWords(ctx.esp, {0x0E0E0E0E, 0x05050505, 0x0B0B0B0B});
        if (row.pushed) {
            ctx.esp -= 8;
            WriteWords(ctx.esp, {0x2298e0, 502});
        }
        ctx.esi = list;
        ctx.edi = row.lines.empty() ? 0u : 3u;  // past the end only for the asserting rows
        ctx.ebx = row.lines.empty() ? 2u : 1u;
        ctx.eax = ctx.ecx = ctx.edx = 0xDEADBEEF;
        LookupGuestFunction(row.entry)(&ctx);
        std::vector<uint32_t> lines;
        for (const RecordedCall& a : asserts) lines.push_back(a.args[2]);
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(ctx.esp, top + 4 + 8);
        EXPECT_EQ(std::vector<uint32_t>({ctx.edi, ctx.esi, ctx.ebx}),
                  std::vector<uint32_t>({0x0E0E0E0E, 0x05050505, 0x0B0B0B0B}));
        EXPECT_EQ(ReadGuestU32(list + 4), row.lines.empty() ? 1u : 3u);
    }
}

// ---------------------------------------------------------------------------
// Binding a viewport

class BindTest : public JoinFixture {
protected:
    void SetUp() override {
        JoinFixture::SetUp();
        const uint32_t engine = AllocData(128);
        WriteWords(level + 56, {engine});
        WriteWords(engine + 64, {0xC11E0000});
        WriteWords(actor_vt + 180, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ready.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                       return 0u;
                   }))});
        WriteWords(level_vt + 160, {FakeAt(Stdcall(13, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       spawns.push_back(a);
                       return spawn_result;
                   }))});
        viewport = AllocData(300);
        WriteWords(viewport + 32, {Name(u"Spieler")});
        WriteWords(viewport + 44, {0x44444444, 0, 0x52525252});
    }
    uint32_t Candidate(uint32_t cls, uint32_t name, uint32_t bound, const std::string& label) {
        const uint32_t a = ActorOf(cls, label);
        WriteWords(a + 512, {name});
        WriteWords(a + 2480, {bound});
        Slot(a);
        return a;
    }
    uint32_t viewport = 0, spawn_result = 0;
    std::vector<std::vector<uint32_t>> spawns, ready;
};

// The search takes the lower slot of two matching actors, skips a bound one and one of
// another class or name, and matches a class derived from actor3428_a; the set-up then
// links both ways with the start-up values and tells the actor.
TEST_F(BindTest, TheLowestUnboundActorOfTheNameAndClassIsTaken) {
    const uint32_t name = ReadGuestU32(viewport + 32), derived = Class(actor3428_a);
    Slot(0);
    Candidate(actor3428_a, name, 0x0B0B0B0B, "bound");
    Candidate(actor3428, name, 0, "parent class");
    Candidate(actor3428_a, name + 1, 0, "other name");
    const uint32_t taken = Candidate(derived, name, 0, "derived");
    Candidate(actor3428_a, name, 0, "later");
    WriteWords(taken + 28, {0x00C0FF01});
    WriteWords(taken + 2704, {0xFFFFFF00});
    CallThiscall(kBind, level, {viewport});
    EXPECT_TRUE(spawns.empty());
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(viewport + 48), taken);
    EXPECT_EQ(ReadGuestU32(taken + 28), 0x00F0FF00u);
    EXPECT_EQ(ReadWords(taken + 2480, 1), std::vector<uint32_t>{viewport});
    EXPECT_EQ(ReadWords(taken + 2520, 2), (std::vector<uint32_t>{1097, 5}));
    EXPECT_EQ(ReadGuestU32(taken + 2704), 0xFFFFFF01u);
    EXPECT_EQ(ready, (std::vector<std::vector<uint32_t>>{{taken, 0, 1, 0xa4180}}));
    EXPECT_EQ(ReadGuestU32(viewport + 44), 0x44444444u);
    EXPECT_EQ(ReadGuestU32(viewport + 52), 0x52525252u);
}

// With no match the actor is spawned at (-500, -300, 300) without overlap test and gets
// the viewport's name; a spawn of 0 asserts (line 603) and the routine goes on.
TEST_F(BindTest, WithoutAMatchTheActorIsSpawnedAtTheFixedPlace) {
    const uint32_t name = ReadGuestU32(viewport + 32);
    Candidate(actor3428_a, name, viewport + 1, "bound");
    spawn_result = ActorOf(actor3428_a, "spawned");
    CallThiscall(kBind, level, {viewport});
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0], (std::vector<uint32_t>{actor3428_a, 0, 0, 0, 0xc3fa0000, 0xc3960000, 0x43960000, 0, 0, 0, 0,
                                                1, 0}));
    EXPECT_EQ(ReadGuestU32(viewport + 48), spawn_result);
    EXPECT_EQ(ReadGuestU32(spawn_result + 512), name);
    EXPECT_EQ(ReadGuestU32(spawn_result + 2480), viewport);
    EXPECT_TRUE(asserts.empty());
}

// The three assertions: no client (582), a viewport that has an actor (583), a spawn of
// 0 (603), each with its expression text and the level-actor file text.
TEST_F(BindTest, TheAssertionsNameTheirLines) {
    WriteWords(ReadGuestU32(level + 56) + 64, {0});
    const uint32_t spawned = ActorOf(actor3428_a, "spawned");
    spawn_result = spawned;
    WriteWords(viewport + 48, {0});
    CallThiscall(kBind, level, {viewport});
    ExpectLines(asserts, {{0x24c05c, 0x24bb5c, 582}});
    asserts.clear();
    WriteWords(viewport + 48, {0});
    spawn_result = 0;
    WriteWords(ReadGuestU32(level + 56) + 64, {0xC11E0000});
    // With the spawn giving 0, the guest's set-up would write through address 0: the
    // viewport keeps 0 and the test only looks at the assertion.
    Fake(kAssertFail, [this, spawned](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
        if (ReadGuestU32(c->esp + 12) == 603) WriteWords(viewport + 48, {spawned});
        c->esp += 4;
    });
    CallThiscall(kBind, level, {viewport});
    ExpectLines(asserts, {{0x2458d0, 0x24bb5c, 603}});
    asserts.clear();
    WriteWords(viewport + 48, {spawned});
    CallThiscall(kBind, level, {viewport});
    ExpectLines(asserts, {{0x24c044, 0x24bb5c, 583}});
}

// A spawn of 0 whose assertion returns would have the set-up write through address 0:
// the program stops there, naming the routine.
TEST_F(BindTest, ASpawnOfNoActorStopsTheProgramAfterItsAssertion) {
    spawn_result = 0;
    EXPECT_DEATH(CallThiscall(kBind, level, {viewport}), "000A3F50 cannot go on: the viewport's spawned actor is 0");
}

// The try state of the routine's frame (handler 0x1a07d0) at each call: 0 at the
// assertions, 1 in the search (the class registered there on first need), 2 at the spawn
// and the set-up.
TEST_F(BindTest, TheTryStateNamesTheBlockInHand) {
    std::vector<std::pair<std::string, uint32_t>> states;
    auto state = [this](GuestContext* c) {
        const uint32_t reg = ReadGuestU32(c->fs_base);
        EXPECT_EQ(ReadGuestU32(reg + 4), 0x1a07d0u);
        return ReadGuestU32(reg + 8);
    };
    Fake(kAssertFail, [&](GuestContext* c) {
        states.push_back({std::to_string(ReadGuestU32(c->esp + 12)), state(c)});
        c->esp += 4;
    });
    Fake(0x71e80, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x230498u);
             states.push_back({"register", state(c)});
             return actor3428_a;
         }));
    Fake(0x69d90, [](GuestContext* c) { c->esp += 4; });
    WriteWords(level_vt + 160, {FakeAt(Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   states.push_back({"spawn", state(c)});
                   return ActorOf(actor3428_a, "spawned");
               }))});
    WriteWords(actor_vt + 180, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   states.push_back({"ready", state(c)});
                   return 0u;
               }))});
    WriteWords(ReadGuestU32(level + 56) + 64, {0});
    WriteWords(viewport + 48, {0});
    WriteWords(kClass3428AGlobal, {0});
    Slot(ActorOf(actor3428, "other"));
    CallThiscall(kBind, level, {viewport});
    EXPECT_EQ(states, (std::vector<std::pair<std::string, uint32_t>>{
                          {"582", 0}, {"register", 1}, {"spawn", 2}, {"ready", 2}}));
}

// actor3428_a is registered (with the game's package text) and linked where it is first
// needed: at the first actor of the search, in the search's try state; with no actor to
// look at, at the spawn, in the set-up's.
TEST_F(BindTest, TheClassIsMadeReadyWhereItIsFirstNeeded) {
    std::vector<std::vector<uint32_t>> made;  // routine, try state, return address
    auto note = [&made](GuestContext* c, uint32_t routine) {
        made.push_back({routine, ReadGuestU32(ReadGuestU32(c->fs_base) + 8), ReadGuestU32(c->esp)});
    };
    Fake(0x71e80, [&, note](GuestContext* c) {
        note(c, 0x71e80);
        EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x230498u);
        c->eax = actor3428_a;
        c->esp += 4;
    });
    Fake(0x69d90, [note](GuestContext* c) {
        note(c, 0x69d90);
        c->esp += 4;
    });
    for (bool empty_level : {false, true}) {
        SCOPED_TRACE(empty_level);
        made.clear();
        spawns.clear();
        WriteWords(kClass3428AGlobal, {0});
        WriteWords(viewport + 48, {0});
        WriteWords(level + 44, {empty_level ? 0u : 1u});
        spawn_result = ActorOf(actor3428_a, "spawned");
        CallThiscall(kBind, level, {viewport});
        const std::vector<std::vector<uint32_t>> want =
            empty_level ? std::vector<std::vector<uint32_t>>{{0x71e80, 2, 0xa4058}, {0x69d90, 2, 0xa405e}}
                        : std::vector<std::vector<uint32_t>>{{0x71e80, 1, 0xa3fca}, {0x69d90, 1, 0xa3fd0}};
        EXPECT_EQ(made, want);
        ASSERT_EQ(spawns.size(), 1u);
        EXPECT_EQ(spawns[0][0], actor3428_a);
        EXPECT_EQ(ReadGuestU32(kClass3428AGlobal), actor3428_a);
        EXPECT_EQ(ReadGuestU32(viewport + 48), spawn_result);
    }
}

// The spawn call's entry 0xa40c8 (the words pushed, esi = level, edi = viewport) and the
// set-up's 0xa4142 (edi's actor set) run on into the routine's tail.
TEST_F(BindTest, TheSpawnCallAndSetUpEntriesRunTheTail) {
    spawn_result = ActorOf(actor3428_a, "spawned");
    for (uint32_t entry : {0xa40c8u, 0xa4142u}) {
        SCOPED_TRACE(entry);
        ready.clear();
        spawns.clear();
        WriteWords(viewport + 48, {entry == 0xa4142 ? spawn_result : 0});
        PrepareCall({viewport});
        const uint32_t top = ctx.esp;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {0xEB0EB0EB});
        ctx.ebp = ctx.esp;
        ctx.esp -= 16;
        WriteWords(ctx.esp, {0, ReadGuestU32(kpcr), 0x1a07d0, 2});
        WriteGuestU32(kpcr, ctx.esp + 4);
        ctx.esp -= 24;  // locals, ebx, esi, edi
        WriteWords(ctx.esp, {0x0E0E0E0E, 0x05050505, 0x0B0B0B0B});
        if (entry == 0xa40c8) {
            ctx.esp -= 52;
            for (uint32_t i = 0; i < 13; ++i) WriteGuestU32(ctx.esp + 4 * i, 0x5000 + i);
        }
        ctx.esi = level;
        ctx.edi = viewport;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, top + 8);
        EXPECT_EQ(ctx.ebp, 0xEB0EB0EBu);
        EXPECT_EQ(ReadGuestU32(viewport + 48), spawn_result);
        EXPECT_EQ(ReadGuestU32(spawn_result + 2480), viewport);
        EXPECT_EQ(ready.size(), 1u);
        EXPECT_EQ(spawns.size(), entry == 0xa40c8 ? 1u : 0u);
        if (!spawns.empty()) EXPECT_EQ(spawns[0][12], 0x500Cu);
    }
}

// The pairs: the search's, the set-up's (17 bytes, its throw returning to 0xa41a4, whose
// calls run the tail of 0xa41bf and return there) and the
// routine's, each with its name text.
TEST_F(BindTest, TheGuardPairsRethrowAndNameTheirBlocks) {
    struct Row {
        uint32_t rethrow, unwind, name;
    };
    for (const Row& row : {Row{0xa400d, 0xa4021, 0x24c028}, Row{0xa4193, 0xa41a4, 0x24c014},
                           Row{0xa41ab, 0xa41bf, 0x24bfe4}}) {
        SCOPED_TRACE(row.rethrow);
        const uint32_t ebp = AllocData(64) + 48;
        WriteWords(ebp - 24, {0x7E7E7E7E});
        GuestThrowReachedHost t = EnterUntilThrow(row.rethrow, ebp, ebp - 64);
        EXPECT_EQ(t.object, ebp - 20);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(ebp - 20), 0x7E7E7E7Eu);
        EXPECT_EQ(t.return_address, row.rethrow == 0xa4193 ? 0xa41a4u : row.rethrow + 0x14);
        history.clear();
        t = EnterUntilThrow(row.unwind, ebp, ebp - 64);
        ExpectLines(history, {{0x229994, row.name}});
        EXPECT_EQ(t.object, 0u);
        const uint32_t calls_in = row.unwind == 0xa41a4 ? 0xa41bf : row.unwind;
        EXPECT_EQ(history[0].return_address, calls_in + 0xf);
        EXPECT_EQ(t.return_address, calls_in + 0x1b);
    }
}

// ---------------------------------------------------------------------------
// Joining from a travel URL

class JoinTest : public JoinFixture {
protected:
    void SetUp() override {
        JoinFixture::SetUp();
        joining = Class(actor3428);
        kiste = Class(base_actor);
        Classes({{u"Ankunft.Gast", joining}, {u"Kiste", kiste}, {u"Eigen", Class(actor3428)}});
        instance = ActorOf(Class(base_actor), "instance");
        const uint32_t vt = AllocData(256);
        std::memcpy(GuestPtr(vt), GuestPtr(actor_vt), 256);
        WriteWords(instance, {vt});
        WriteWords(vt + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       instance_returns.push_back(ReadGuestU32(c->esp));
                       const uint32_t global = GlobalOf(a[0]);
                       if (global != 0x44864c) {
                           Record(global, c->ecx, a[1] ? ReadGuestU32(a[1]) : 0);
                           return 0u;
                       }
                       Record(global, c->ecx, 0);
                       const uint32_t block = a[1];
                       offered = {Narrow(StringText(block)), Narrow(StringText(block + 12)),
                                  Narrow(StringText(block + 24))};
                       offered_class = ReadGuestU32(block + 36);
                       offered_actor = ReadGuestU32(block + 40);
                       EXPECT_EQ(ReadGuestU32(block + 44), 0u);
                       if (!script_error.empty()) {
                           heap_blocks.erase(ReadGuestU32(block + 24));
                           SetString(block + 24, script_error);
                       }
                       if (add_joined && joined) Slot(joined);
                       WriteWords(block + 44, {joined});
                       return 0u;
                   }))});
        WriteWords(world + 1724, {instance});
        // The actors' event call, noting the parameter block's address before it records.
        const uint32_t actor_event = ReadGuestU32(actor_vt + 16);
        WriteWords(actor_vt + 16, {FakeAt([this, actor_event](GuestContext* c) {
                       actor_event_blocks.push_back(ReadGuestU32(c->esp + 8));
                       LookupGuestFunction(actor_event)(c);
                   })});
        url = AllocData(64);
        WriteWords(url + 40, {0, 0, 0});  // no options and no portal until a test gives them
        SetString(url + 52, u"");
        viewport = AllocData(300);
        WriteWords(viewport + 48, {0});  // no actor yet
        error = AllocData(12);
        SetString(error, u"alt");
        joined = ActorOf(joining, "actor");
        // The saved vectors and byte, and the spawn's location and rotation, distinctive.
        for (uint32_t w = 0; w < 24; ++w) WriteWords(joined + 620 + 4 * w, {0x62000000 + 0x10101 * w});
        WriteWords(joined + 452, {0xA1A2A3A4});
        Fake(kUrlOption, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const std::u16string key = ReadWideText(a[0]);
                 for (uint32_t i = 0; i < ReadGuestU32(c->ecx + 44); ++i) {
                     const uint32_t option = ReadGuestU32(c->ecx + 40) + 12 * i;
                     if (ReadGuestU32(option + 4) == 0) continue;
                     const std::u16string text = ReadWideText(ReadGuestU32(option));
                     if (text.size() >= key.size() && Lower(text.substr(0, key.size())) == Lower(key))
                         return ReadGuestU32(option) + 2 * static_cast<uint32_t>(key.size());
                 }
                 return a[1];
             }));
        Fake(kClassLoad, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(std::vector<uint32_t>({a[1], a[3], a[5]}), std::vector<uint32_t>({0, 0, 0}));
                 const std::u16string name = ReadWideText(a[2]);
                 loads.push_back({a[0], Narrow(name), a[4]});
                 const auto it = classes.find(name);
                 return it == classes.end() ? 0u : it->second;
             }));
        Fake(kLocalize, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 localized.push_back({ReadText(a[0]), Narrow(ReadWideText(a[1])), std::to_string(a[2])});
                 return 0x00FB0000u;
             }));
        Fake(kCast3428, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t k = ReadGuestU32(a[0] + 36); k != 0; k = ReadGuestU32(k + 40))
                     if (k == actor3428) return a[0] ^ 0;
                 return 0u;
             }));
        Fake(kLink, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(0x6a3d0, c->ecx, a[0]);
                 WriteWords(c->ecx + 2480, {a[0]});
                 WriteWords(a[0] + 48, {c->ecx});
                 return 0u;
             }));
        Fake(kMapFind, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, level + 216);
                 const std::u16string key = Lower(StringText(a[0]));
                 for (uint32_t i = 0; i < ReadGuestU32(level + 220); ++i) {
                     const uint32_t pair = ReadGuestU32(level + 216) + 28 * i;
                     if (Lower(StringText(pair + 4)) == key) return pair + 16;
                 }
                 return 0u;
             }));
        WriteWords(level_vt + 160, {FakeAt(Stdcall(13, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       spawns.push_back(a);
                       const auto it = spawn_results.find(a[0]);
                       uint32_t made = it != spawn_results.end() ? it->second : ActorOf(a[0], "spawned");
                       if (made == 0) return 0u;
                       made_actors.push_back(made);
                       labels[made] = "spawn" + std::to_string(spawns.size());
                       Record(0x160, made, 0);
                       return made;
                   }))});
        prop_vt = AllocData(256);
        WriteWords(prop_vt + 136, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[2], 0u);
                       imports.push_back({c->ecx, a[1], Narrow(ReadWideText(a[0]))});
                       return 0u;
                   }))});
    }
    static std::u16string Lower(std::u16string s) {
        for (char16_t& ch : s) ch = static_cast<char16_t>(std::towlower(ch));
        return s;
    }
    void Classes(std::initializer_list<std::pair<std::u16string, uint32_t>> rows) {
        for (const auto& r : rows) classes[r.first] = r.second;
    }
    void Options(std::initializer_list<std::u16string> options, const std::u16string& portal = u"Tor") {
        const uint32_t data = AllocData(12 * static_cast<uint32_t>(options.size()) + 4);
        uint32_t i = 0;
        for (const std::u16string& o : options) SetString(data + 12 * i++, o);
        WriteWords(url + 40, {data, i, i});
        SetString(url + 52, portal);
    }
    // The level's travel map: pairs of key and block text.
    void Map(std::initializer_list<std::pair<std::u16string, std::u16string>> pairs) {
        const uint32_t data = AllocData(28 * static_cast<uint32_t>(pairs.size()) + 4);
        uint32_t i = 0;
        for (const auto& p : pairs) {
            WriteWords(data + 28 * i, {0xFFFFFFFF});
            SetString(data + 28 * i + 4, p.first);
            SetString(data + 28 * i + 16, p.second);
            ++i;
        }
        WriteWords(level + 216, {data, i, i});
    }
    // A property of a class (prepended to its field list).
    uint32_t Property(uint32_t owner, const std::u16string& name, uint32_t cls, uint32_t offset, uint32_t dimension = 1,
                      uint32_t size = 4, uint8_t flags = 0x81, uint32_t referenced = 0) {
        const uint32_t p = AllocData(100);
        WriteWords(p, {prop_vt});
        WriteWords(p + 32, {Name(name), cls});
        WriteWords(p + 44, {ReadGuestU32(owner + 56)});
        WriteWords(p + 52, {dimension, size});
        WriteGuestU8(p + 62, flags);
        WriteGuestU8(p + 63, 0xEE);
        WriteWords(p + 72, {offset});
        WriteWords(p + 92, {referenced});
        WriteWords(owner + 56, {p});
        return p;
    }
    uint32_t Join(uint32_t byte = 0x1234567A, uint32_t reuse = 0) {
        return CallThiscall(kJoin, level, {viewport, byte, url, error, reuse});
    }
    struct Load {
        uint32_t base;
        std::string name;
        uint32_t flags;
        bool operator==(const Load&) const = default;
    };
    struct Import {
        uint32_t property, destination;
        std::string value;
        bool operator==(const Import&) const = default;
    };
    uint32_t joining = 0, kiste = 0, instance = 0, url = 0, viewport = 0, error = 0, joined = 0, prop_vt = 0;
    bool add_joined = true;
    std::u16string script_error;
    std::map<std::u16string, uint32_t> classes;
    std::map<uint32_t, uint32_t> spawn_results;
    std::vector<std::string> offered;
    uint32_t offered_class = 0xFFFFFFFF, offered_actor = 0xFFFFFFFF;
    std::vector<Load> loads;
    std::vector<std::vector<std::string>> localized;
    std::vector<std::vector<uint32_t>> spawns;
    std::vector<uint32_t> made_actors;
    std::vector<Import> imports;
    std::vector<uint32_t> instance_returns;  // the return address of each event call on the instance
    std::vector<uint32_t> actor_event_blocks;  // the parameter block of each event call on an actor
};

// The class option, else the first default name, else the second; with none, the localised
// message on the error device and class 0 offered. Every load is under Actor3428 with flags 2.
TEST_F(JoinTest, TheClassComesFromTheOptionOrTheDefaultNames) {
    struct Row {
        std::vector<std::u16string> options;
        std::vector<std::pair<std::u16string, uint32_t>> classes;
        std::vector<std::string> tried;
        bool gives_class;
    };
    const uint32_t first = Class(actor3428), second = Class(actor3428);
    const Row rows[] = {
        {{u"KLASSE=Ankunft.Gast"}, {}, {"Ankunft.Gast"}, true},
        {{u"Klasse=Fehlt"}, {{u"Gast.Eins", first}}, {"Fehlt", "Gast.Eins"}, true},
        {{}, {{u"Gast.Eins", first}}, {"Gast.Eins"}, true},
        {{u"Sonst=1"}, {{u"Gast.Zwei", second}}, {"Gast.Eins", "Gast.Zwei"}, true},
        {{}, {}, {"Gast.Eins", "Gast.Zwei"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tried.front());
        classes.erase(u"Gast.Eins");
        classes.erase(u"Gast.Zwei");
        for (const auto& c : row.classes) classes[c.first] = c.second;
        const uint32_t data = AllocData(12 * static_cast<uint32_t>(row.options.size()) + 4);
        for (size_t i = 0; i < row.options.size(); ++i) SetString(data + 12 * static_cast<uint32_t>(i), row.options[i]);
        WriteWords(url + 40, {data, static_cast<uint32_t>(row.options.size())});
        loads.clear();
        logs.clear();
        localized.clear();
        add_joined = false;
        Join();
        std::vector<std::string> tried;
        for (const Load& l : loads) {
            EXPECT_EQ(l.base, actor3428);
            EXPECT_EQ(l.flags, 2u);
            tried.push_back(l.name);
        }
        EXPECT_EQ(tried, row.tried);
        const uint32_t expected = row.tried.back() == "Ankunft.Gast" ? joining
                                  : row.tried.back() == "Gast.Eins" ? first
                                  : row.gives_class ? second : 0;
        EXPECT_EQ(offered_class, expected);
        if (row.gives_class) {
            EXPECT_TRUE(localized.empty());
        } else {
            EXPECT_EQ(localized, (std::vector<std::vector<std::string>>{{"KeinKlasse", "Paket", "0"}}));
            ASSERT_FALSE(logs.empty());
            EXPECT_EQ(logs[0], "error 229994");
        }
    }
}

// The options are joined with the separator before each; the portal goes with them. The
// text holds 1,023 characters: the first option that would not fit, and all after it, are
// left out, and the one left out is named in one log line.
TEST_F(JoinTest, TheOptionsAreJoinedUpToTheBuffersRoom) {
    struct Row {
        std::vector<std::u16string> options;
        std::u16string portal, joined_text;
        bool logged;
    };
    const std::u16string a511(511, u'a'), b510(510, u'b'), b511(511, u'b'), b1022(1022, u'b'), b1023(1023, u'b');
    const Row rows[] = {
        {{}, u"", u"", false},
        {{u"eins", u""}, u"Tor", u"?eins?", false},
        {{u"Klasse=Ankunft.Gast", u"zwei"}, u"Pforte", u"?Klasse=Ankunft.Gast?zwei", false},
        {{a511, b510}, u"Tor", u"?" + a511 + u"?" + b510, false},  // 1,023: full
        {{a511, b511, u"c"}, u"Tor", u"?" + a511, true},           // 1,024: the second and third left out
        {{b1022}, u"Tor", u"?" + b1022, false},                    // one option of 1,023 with its separator
        {{b1023}, u"Tor", u"", true},                              // one of 1,024: left out
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options.size());
        const uint32_t data = AllocData(12 * static_cast<uint32_t>(row.options.size()) + 4);
        for (size_t i = 0; i < row.options.size(); ++i) SetString(data + 12 * static_cast<uint32_t>(i), row.options[i]);
        WriteWords(url + 40, {data, static_cast<uint32_t>(row.options.size())});
        SetString(url + 52, row.portal);
        logs.clear();
        add_joined = false;
        Fake(kLogf, [this](GuestContext* c) {
            logs.push_back(Line(c, false) + " " + LineArgText(c, false).substr(0, 3));
            c->esp += 4;
        });
        Join();
        ASSERT_EQ(offered.size(), 3u);
        EXPECT_EQ(offered[0], Narrow(row.portal));
        EXPECT_EQ(offered[1], Narrow(row.joined_text));
        const bool logged = std::find(logs.begin(), logs.end(), "log 229994 bbb") != logs.end();
        EXPECT_EQ(logged, row.logged);
    }
}

// A refusal keeps the script's error text in the caller's string and logs it (event 767);
// a world actor without its actor1548 instance refuses the same way, with the empty text.
// Neither links, sets a starting state or sends another event.
TEST_F(JoinTest, ARefusalReturnsNothingAndLogsTheErrorText) {
    Options({u"Klasse=Ankunft.Gast"});
    for (bool has_instance : {true, false}) {
        SCOPED_TRACE(has_instance);
        WriteWords(world + 1724, {has_instance ? instance : 0});
        script_error = u"Kein Platz";
        joined = 0;
        events.clear();
        std::vector<std::string> texts;
        Fake(kLogfEvent, [&](GuestContext* c) {
            logs.push_back(Line(c, true));
            texts.push_back(LineArgText(c, true));
            c->esp += 4;
        });
        logs.clear();
        // The frame's words hold what earlier calls left there: the entry list is empty all
        // the same (a word of it left as it was would be freed as a block, which the
        // fixture's allocator reports as unknown).
        for (uint32_t a = kStackTop - 0x4000; a < kStackTop - 0x40; a += 4) WriteGuestU32(a, 0xA5A5A5A5);
        allocator_calls.clear();
        EXPECT_EQ(Join(), 0u);
        // A list without storage gives nothing back to the allocator.
        for (const AllocatorCall& a : allocator_calls) EXPECT_FALSE(a.slot == 2 && a.block == 0);
        EXPECT_EQ(logs, std::vector<std::string>{"log 24c7e8 767"});
        EXPECT_EQ(texts, std::vector<std::string>{has_instance ? "Kein Platz" : ""});
        EXPECT_EQ(Narrow(StringText(error)), has_instance ? "Kein Platz" : "");
        EXPECT_EQ(events, has_instance ? std::vector<std::string>{"44864c instance"} : std::vector<std::string>{});
        EXPECT_EQ(ReadGuestU32(viewport + 48), 0u);
    }
}

// The join event on its own: the block carries copies of the caller's three strings, the
// class and the existing actor; the script's error text comes back into the caller's
// string, the result word is returned, and the block's strings are given back.
TEST_F(JoinTest, TheJoinEventCarriesTheStringsAndGivesBackTheErrorAndTheResult) {
    const uint32_t strings = AllocData(36);
    SetString(strings, u"Pforte");
    SetString(strings + 12, u"?eins?zwei");
    SetString(strings + 24, u"vorher");
    script_error = u"nachher";
    add_joined = false;
    const size_t blocks_before = heap_blocks.size();
    EXPECT_EQ(CallThiscall(kJoinEvent, instance, {strings, strings + 12, strings + 24, 0xC1A5C1A5, 0xE715E715}),
              joined);
    EXPECT_EQ(offered, (std::vector<std::string>{"Pforte", "?eins?zwei", "vorher"}));
    EXPECT_EQ(offered_class, 0xC1A5C1A5u);
    EXPECT_EQ(offered_actor, 0xE715E715u);
    EXPECT_EQ(Narrow(StringText(strings + 24)), "nachher");
    EXPECT_EQ(Narrow(StringText(strings)), "Pforte");
    EXPECT_EQ(Narrow(StringText(strings + 12)), "?eins?zwei");
    EXPECT_EQ(events, std::vector<std::string>{"44864c instance"});
    EXPECT_EQ(instance_returns, std::vector<uint32_t>{0xa84b6});
    EXPECT_EQ(heap_blocks.size(), blocks_before);
}

// With the reuse flag and no class, the first actor of the list (the world actor here, an
// Actor3428) is offered.
TEST_F(JoinTest, WithReuseAndNoClassTheFirstActorIsOffered) {
    Options({});
    WriteWords(world + 36, {Class(actor3428)});
    Slot(0);
    Slot(ActorOf(joining, "later"));
    add_joined = false;
    Join(0x7A, 1);
    EXPECT_EQ(offered_class, 0u);
    EXPECT_EQ(offered_actor, world);
}

// The event's block: the caller's error text goes in (emptied first), the existing actor is
// 0 with the reuse flag clear, and the saved state is not written back.
TEST_F(JoinTest, WithoutReuseNoActorIsOfferedAndNothingIsRestored) {
    Options({u"Klasse=Ankunft.Gast"});
    Slot(ActorOf(joining, "same class"));
    on_event = [this](GuestContext*, uint32_t global, uint32_t receiver) {
        if (global == 0x448718 && receiver == joined) {
            WriteWords(joined + 620, {0x0D0D0D0D});
            WriteWords(joined + 716, {0x0E0E0E0E});
            WriteGuestU8(joined + 452, 0x5F);
        }
    };
    EXPECT_EQ(Join(), joined);
    EXPECT_EQ(offered_actor, 0u);
    EXPECT_EQ(offered[2], "");
    EXPECT_EQ(ReadGuestU32(joined + 620), 0x0D0D0D0Du);
    EXPECT_EQ(ReadGuestU32(joined + 716), 0x0E0E0E0Eu);
    EXPECT_EQ(ReadGuestU8(joined + 452), 0x5Fu);
}

// With the reuse flag the first actor of the chosen class (after empty slots and other
// classes) is offered, cast to Actor3428; after every event the seven vectors and byte
// +452 are written back, and nothing beside them.
TEST_F(JoinTest, WithReuseTheFirstActorOfTheClassIsOfferedAndItsStateRestored) {
    Options({u"Klasse=Ankunft.Gast"});
    Slot(0);
    Slot(ActorOf(kiste, "other class"));
    const uint32_t same = ActorOf(Class(joining), "derived");
    Slot(same);
    Slot(ActorOf(joining, "later"));
    const std::vector<uint32_t> saved = ReadWords(joined + 620, 24);
    on_event = [this](GuestContext*, uint32_t global, uint32_t receiver) {
        if (global == 0x448714 && receiver == joined) {
            for (uint32_t w = 0; w < 24; ++w) WriteWords(joined + 620 + 4 * w, {0xD0000000 + w});
            WriteGuestU8(joined + 452, 0x5F);
            WriteGuestU8(joined + 451, 0x6F);
        }
    };
    EXPECT_EQ(Join(0x7A, 1), joined);
    EXPECT_EQ(offered_actor, same);
    std::vector<uint32_t> now = ReadWords(joined + 620, 24);
    std::vector<uint32_t> expected = saved;
    expected[3] = 0xD0000003;  // +632..+647 are not among the seven
    expected[4] = 0xD0000004;
    expected[5] = 0xD0000005;
    expected[6] = 0xD0000006;
    EXPECT_EQ(now, expected);
    EXPECT_EQ(ReadGuestU8(joined + 452), 0xA4u);
    EXPECT_EQ(ReadGuestU8(joined + 451), 0x6Fu);
}

// A joined actor: linked to the viewport, its starting state set in order, the start
// event, the block's entries announced from the last to the first around the instance's
// two notifications, and bit 0 of +2708 set at the end; the entries' storage is given back.
TEST_F(JoinTest, AJoinedActorGetsItsStateAndTheArrivalIsAnnounced) {
    Options({u"Klasse=Ankunft.Gast", u"Teil=Zwei"});
    Map({{u"zwei", u"Klasse=Kiste Teil=A\r\n-\r\n--ende--\r\nKlasse=Kiste Teil=B\r\n-\r\n--ende--\r\n"}});
    WriteWords(joined + 2704, {0xF0F0F0F0, 0xE0E0E0E0});
    WriteWords(joined + 2520, {0x11111111, 0x22222222});
    WriteWords(joined + 452, {0xA1A2A3A4});
    uint32_t flags_at_start = 0;
    on_event = [&](GuestContext*, uint32_t global, uint32_t receiver) {
        if (global == 0x448718 && receiver == joined) flags_at_start = ReadGuestU32(joined + 2708);
    };
    const size_t blocks_before = heap_blocks.size();
    EXPECT_EQ(Join(0x1234567A), joined);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "44864c instance", "6a3d0 actor " + Label(viewport), "448718 actor", "160 spawn1",
                          "160 spawn2", "448718 spawn2", "448718 spawn1", "448578 instance actor", "448714 spawn2",
                          "448714 spawn1", "448714 actor", "448698 instance actor"}));
    EXPECT_EQ(flags_at_start, 0xE0E0E0E1u);
    EXPECT_EQ(ReadWords(joined + 452, 1), std::vector<uint32_t>{0xA17A04A4});
    EXPECT_EQ(ReadWords(joined + 2520, 2), (std::vector<uint32_t>{0x480C, 5}));
    EXPECT_EQ(ReadWords(joined + 2704, 2), (std::vector<uint32_t>{0xF0F0F0F1, 0xE0E0E0E1}));
    EXPECT_EQ(heap_blocks.size(), blocks_before);
    EXPECT_EQ(offered_class, joining);
    EXPECT_EQ(instance_returns, (std::vector<uint32_t>{0xa84b6, 0xa91b8, 0xa9268}));
    // The start events go to the actors without a parameter block.
    EXPECT_EQ(actor_event_blocks, std::vector<uint32_t>(6, 0));
}

// An actor that the instance gives without adding it to the level reads no block: no
// extra actors, but the notifications and the actor's second start event still go.
TEST_F(JoinTest, AnActorAddedByNoOneReadsNoBlock) {
    Options({u"Klasse=Ankunft.Gast", u"Teil=Zwei"});
    Map({{u"Zwei", u"Klasse=Kiste Teil=A\r\n-\r\n--ende--\r\n"}});
    add_joined = false;
    EXPECT_EQ(Join(), joined);
    EXPECT_TRUE(spawns.empty());
    EXPECT_EQ(loads.size(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"44864c instance", "6a3d0 actor " + Label(viewport), "448718 actor",
                                                "448578 instance actor", "448714 actor", "448698 instance actor"}));
}

// The block: the block option, else the default block name (the global string; the empty
// text while its count is 0), looked up in the travel map without regard to case; a name
// the map lacks falls back to pair 0, unless the world actor's byte +1680 is set; a map
// without pairs gives none, also when its storage still holds pairs removed earlier.
TEST_F(JoinTest, TheBlockComesFromTheMapByNameOrFromItsFirstPair) {
    enum MapForm { kPairs, kNoMap, kEmptied, kWithKeyless };
    struct Row {
        const char* what;
        std::u16string option, default_name;
        uint8_t no_default;
        MapForm map;
        std::vector<std::string> read;  // the classes the block's entries load
        bool default_emptied = false;   // the default name's count 0, its text and max kept
    };
    Classes({{u"Erste", Class(base_actor)}, {u"Zweite", Class(base_actor)}, {u"Dritte", Class(base_actor)},
             {u"Vierte", Class(base_actor)}});
    const Row rows[] = {
        {"option", u"Teil=ZWEITER", u"", 0, kPairs, {"Zweite"}},
        {"default name", u"", u"dritter", 0, kPairs, {"Dritte"}},
        {"unknown name", u"Teil=vierter", u"", 0, kPairs, {"Erste"}},
        {"no name", u"", u"", 0, kPairs, {"Erste"}},
        {"no name, a pair without key", u"", u"", 0, kWithKeyless, {"Vierte"}},
        {"emptied default name", u"", u"dritter", 0, kWithKeyless, {"Vierte"}, true},
        {"world says no", u"Teil=vierter", u"", 3, kPairs, {}},
        {"empty map", u"Teil=vierter", u"", 0, kNoMap, {}},
        {"emptied map", u"Teil=vierter", u"", 0, kEmptied, {}},
        {"empty block", u"Teil=leer", u"", 0, kPairs, {}},  // found, so no fall-back
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.option.empty()) Options({u"Klasse=Ankunft.Gast"});
        else Options({u"Klasse=Ankunft.Gast", row.option});
        if (row.map == kNoMap) {
            WriteWords(level + 216, {0, 0, 0});
        } else if (row.map == kWithKeyless) {
            Map({{u"erster", u"Klasse=Erste Teil=E\r\n"}, {u"zweiter", u"Klasse=Zweite Teil=Z\r\n"},
                 {u"Dritter", u"Klasse=Dritte Teil=D\r\n"}, {u"", u"Klasse=Vierte Teil=V\r\n"}});
        } else {
            Map({{u"erster", u"Klasse=Erste Teil=E\r\n"}, {u"zweiter", u"Klasse=Zweite Teil=Z\r\n"},
                 {u"Dritter", u"Klasse=Dritte Teil=D\r\n"}, {u"leer", u""}});
            if (row.map == kEmptied) WriteWords(level + 220, {0});
        }
        SetString(kDefaultBlock, row.default_name);
        if (row.default_emptied) WriteWords(kDefaultBlock + 4, {0});
        WriteGuestU8(world + 1680, row.no_default);
        WriteGuestU8(world + 1681, 0xA5);
        WriteWords(level + 44, {1});
        loads.clear();
        Join();
        std::vector<std::string> read;
        for (const Load& l : loads)
            if (l.flags == 0x22) read.push_back(l.name);
        EXPECT_EQ(read, row.read);
    }
}
// ---------------------------------------------------------------------------
// The block's entries and property lines

class BlockTest : public JoinTest {
protected:
    void SetUp() override {
        JoinTest::SetUp();
        Options({u"Klasse=Ankunft.Gast", u"Teil=Block"});
        leer = Class(base_actor);
        Classes({{u"Leer", leer}});
        spawn_results[leer] = 0;
        doppel_base = Property(base_actor, u"Doppel", int_property, 0x3a0);
        erbe = Property(base_actor, u"Erbe", int_property, 0x350);
        zahl_joined = Property(joining, u"Zahl", int_property, 0x360);
        verboten = Property(kiste, u"Verboten", int_property, 0x340, 1, 4, 0x80);
        ziel = Property(kiste, u"Ziel", ref_property, 0x330, 1, 4, 0x01, base_actor);
        feld = Property(kiste, u"Feld", int_property, 0x310, 3, 8);
        zahl = Property(kiste, u"Zahl", int_property, 0x300);
        doppel = Property(kiste, u"Doppel", int_property, 0x390);
        wert = Property(kiste, u"Wert_09", int_property, 0x3b0);
        reihe = Property(kiste, u"Reihe", int_property, 0x3c0, 20, 4);
    }
    void Block(const std::u16string& text) {
        Map({{u"block", text}});
        imports.clear();
        spawns.clear();
        made_actors.clear();
        logs.clear();
        Join();
    }
    uint32_t leer = 0, doppel_base = 0, erbe = 0, zahl_joined = 0, verboten = 0, ziel = 0, feld = 0, zahl = 0,
             doppel = 0, wert = 0, reihe = 0;
};

// One table of block texts: the line forms, the entry forms and what they set. An import
// is (property, the entry's actor: 0 the joined actor, n the n-th spawned, element, value).
TEST_F(BlockTest, TheLinesOfEachEntrySetTheirActorsProperties) {
    struct Want {
        int property;  // index into the row's property list below
        int actor;
        uint32_t element;
        std::u16string value;
    };
    struct Row {
        const char* what;
        std::u16string text;
        size_t spawned;
        std::vector<Want> want;
    };
    const std::u16string h = u"Klasse=Kiste Teil=A\r\n-\r\n", end = u"--ende--\r\n";
    const std::u16string sevens(250, u'7'), eights(40, u'8');
    enum { kZahl, kFeld, kErbe, kDoppel, kDoppelBase, kZahlJoined, kWert, kReihe };
    const Row rows[] = {
        {"indented", h + u"   Zahl=5\r\n" + end, 1, {{kZahl, 1, 0, u"5"}}},
        {"blank before the sign", h + u"Zahl =5\r\n" + end, 1, {}},
        {"element 2", h + u"Feld[2]=x y\r\n" + end, 1, {{kFeld, 1, 2, u"x y"}}},
        {"unclosed bracket", h + u"Feld[2=x\r\n" + end, 1, {}},
        {"empty brackets", h + u"Feld[]=y\r\n" + end, 1, {{kFeld, 1, 0, u"y"}}},
        {"element at the dimension", h + u"Feld[3]=z\r\nFeld[1]=w\r\n" + end, 1, {{kFeld, 1, 1, u"w"}}},
        {"two-digit elements", h + u"Reihe[10]=a\r\nReihe[19]=b\r\n" + end, 1,
         {{kReihe, 1, 10, u"a"}, {kReihe, 1, 19, u"b"}}},
        {"digits and underscore in the name", h + u"Wert_09=1\r\n" + end, 1, {{kWert, 1, 0, u"1"}}},
        {"name without regard to case", h + u"zAHL=6\r\n" + end, 1, {{kZahl, 1, 0, u"6"}}},
        {"not settable, unknown", h + u"Verboten=1\r\nNiemand=2\r\n" + end, 1, {}},
        {"inherited", h + u"Erbe=7\r\n" + end, 1, {{kErbe, 1, 0, u"7"}}},
        {"every property of the name", h + u"Doppel=4\r\n" + end, 1, {{kDoppel, 1, 0, u"4"}, {kDoppelBase, 1, 0, u"4"}}},
        {"no terminator", h + u"Zahl=1\r\nKlasse=Kiste Teil=B\r\n-\r\nZahl=2\r\n", 1,
         {{kZahl, 1, 0, u"1"}, {kZahl, 1, 0, u"2"}}},
        {"line after the header dropped", u"Klasse=Kiste Teil=A\r\nZahl=1\r\nZahl=2\r\n" + end, 1,
         {{kZahl, 1, 0, u"2"}}},
        {"empty line", h + u"\r\nZahl=3\r\n" + end, 1, {{kZahl, 1, 0, u"3"}}},
        {"300 characters", h + u"Zahl=" + sevens + u"Zahl=" + eights + u"\r\n" + end, 1,
         {{kZahl, 1, 0, sevens}, {kZahl, 1, 0, eights}}},
        {"Actor3428 entry", u"Klasse=Eigen Teil=S\r\n-\r\nZahl=9\r\n" + end, 0, {{kZahlJoined, 0, 0, u"9"}}},
        {"class that fails", u"Klasse=Fehlt Teil=A\r\n-\r\nZahl=1\r\n" + end + u"Klasse=Kiste Teil=B\r\n-\r\nZahl=2\r\n" + end,
         1, {{kZahl, 1, 0, u"2"}}},
        {"spawn that fails", u"Klasse=Leer Teil=A\r\n-\r\nZahl=1\r\n" + end + h + u"Zahl=2\r\n" + end, 1,
         {{kZahl, 1, 0, u"2"}}},
        {"two entries", h + u"Zahl=1\r\n" + end + u"Klasse=Kiste Teil=B\r\n-\r\nZahl=2\r\n" + end, 2,
         {{kZahl, 1, 0, u"1"}, {kZahl, 2, 0, u"2"}}},
    };
    const uint32_t properties[] = {zahl, feld, erbe, doppel, doppel_base, zahl_joined, wert, reihe};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Block(row.text);
        EXPECT_EQ(made_actors.size(), row.spawned);
        std::vector<Import> want;
        for (const Want& w : row.want) {
            const uint32_t p = properties[w.property];
            const uint32_t actor = w.actor == 0 ? joined : w.actor <= static_cast<int>(made_actors.size())
                                                               ? made_actors[w.actor - 1]
                                                               : 0;
            want.push_back({p, actor + ReadGuestU32(p + 72) + w.element * ReadGuestU32(p + 56), Narrow(w.value)});
        }
        EXPECT_EQ(imports, want);
    }
}

// Each spawn: the entry's class, owner the joined actor, its location and rotation by
// value, no overlap test; the logs: the start-up note once (both words cleared), the class
// name per entry, and event 760 for a spawn, a failed spawn and a failed load.
TEST_F(BlockTest, EntriesSpawnAtTheJoinedActorAndLogThemselves) {
    WriteWords(kStartupA, {0, 0x477D74});
    std::vector<std::string> classes_logged;
    Fake(kLogf, [&](GuestContext* c) {
        logs.push_back(Line(c, false));
        if (ReadGuestU32(c->esp + 8) == 0x24c730) classes_logged.push_back(LineArgText(c, false));
        c->esp += 4;
    });
    Block(u"Klasse=Kiste Teil=A\r\n-\r\n--ende--\r\nKlasse=Leer Teil=B\r\n-\r\n--ende--\r\n"
          u"Klasse=Fehlt Teil=C\r\n-\r\n--ende--\r\n");
    ASSERT_EQ(spawns.size(), 2u);
    std::vector<uint32_t> want = {kiste, 0, joined, 0};
    for (uint32_t w = 0; w < 6; ++w) want.push_back(ReadGuestU32(joined + 620 + 4 * w));
    want.insert(want.end(), {0, 1, 0});
    EXPECT_EQ(spawns[0], want);
    EXPECT_EQ(spawns[1][0], leer);
    EXPECT_EQ(ReadWords(kStartupA, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(classes_logged, (std::vector<std::string>{"Kiste", "Leer", "Fehlt"}));
    const std::vector<std::string> want_logs = {"log 24c780",     "log 24c730", "log 24c600 760", "log 24c730",
                                                "log 24c658 760", "log 24c730", "log 24c6c8 760"};
    EXPECT_EQ(std::vector<std::string>(logs.begin(), logs.begin() + std::min(logs.size(), want_logs.size())),
              want_logs);
    std::vector<Load> entry_loads;
    for (const Load& l : loads)
        if (l.flags == 0x22) entry_loads.push_back(l);
    EXPECT_EQ(entry_loads, (std::vector<Load>{{base_actor, "Kiste", 0x22}, {base_actor, "Leer", 0x22},
                                              {base_actor, "Fehlt", 0x22}}));
}

// The start-up note: once for the whole block while either word is set, both words then
// cleared; none while both are 0.
TEST_F(BlockTest, TheStartUpNoteGoesOnceWhileEitherWordIsSet) {
    const std::vector<uint32_t> rows[] = {{0x477D70, 0}, {0, 0x477D74}, {0x477D70, 0x477D74}, {0, 0}};
    for (const std::vector<uint32_t>& words : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << words[0] << " " << words[1]);
        WriteWords(kStartupA, {words[0], words[1]});
        Block(u"Klasse=Kiste Teil=A\r\n-\r\n--ende--\r\nKlasse=Kiste Teil=B\r\n-\r\n--ende--\r\n");
        EXPECT_EQ(std::count(logs.begin(), logs.end(), "log 24c780"), words == rows[3] ? 0 : 1);
        EXPECT_EQ(ReadWords(kStartupA, 2), (std::vector<uint32_t>{0, 0}));
    }
}

// A reference to an actor class names an entry (without regard to case), also one read
// later; a name that no entry has leaves the word as it was; no text import is made.
TEST_F(BlockTest, AReferenceLinksToTheActorOfTheNamedEntry) {
    Block(u"Klasse=Kiste Teil=Vorne\r\n-\r\nZiel=HINTEN\r\n--ende--\r\n"
          u"Klasse=Kiste Teil=Hinten\r\n-\r\nZiel=niemand\r\n--ende--\r\n");
    ASSERT_EQ(made_actors.size(), 2u);
    EXPECT_EQ(ReadGuestU32(made_actors[0] + 0x330), made_actors[1]);
    EXPECT_EQ(ReadGuestU32(made_actors[1] + 0x330), 0u);
    EXPECT_TRUE(imports.empty());
    // A reference property of a class that is no actor class imports its text.
    WriteWords(ziel + 92, {Class(0)});
    Block(u"Klasse=Kiste Teil=Vorne\r\n-\r\nZiel=vorne\r\n--ende--\r\n");
    ASSERT_EQ(made_actors.size(), 1u);
    EXPECT_EQ(imports, (std::vector<Import>{{ziel, made_actors[0] + 0x330, "vorne"}}));
}

// Each class the join and the block use is registered and linked on first need, with its
// package text: Actor3428 for the class option, the base actor class for the entry's load,
// object100_a (the core package) for the reference test; later uses find them ready.
TEST_F(BlockTest, TheClassesAreRegisteredOnFirstNeed) {
    struct Registration {
        uint32_t routine, package, return_address;
        bool operator==(const Registration&) const = default;
    };
    std::vector<Registration> made;
    const struct {
        uint32_t global, registration, link, cls;
    } rows[] = {{kClass3428Global, 0xc9f10, 0xcbff0, actor3428},
                {kBaseActorGlobal, 0x71940, 0x69c80, base_actor},
                {kRefPropertyGlobal, 0x49070, 0x47b00, ref_property}};
    for (const auto& r : rows) {
        WriteWords(r.global, {0});
        Fake(r.registration, [&made, r](GuestContext* c) {
            made.push_back({r.registration, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp)});
            c->eax = r.cls;
            c->esp += 4;
        });
        Fake(r.link, [&made, r](GuestContext* c) {
            made.push_back({r.link, 0, ReadGuestU32(c->esp)});
            c->esp += 4;
        });
    }
    Block(u"Klasse=Kiste Teil=A\r\n-\r\nZiel=a\r\n--ende--\r\n");
    EXPECT_EQ(made, (std::vector<Registration>{{0xc9f10, 0x230498, 0xa86e2},
                                               {0xcbff0, 0, 0xa86ee},
                                               {0x71940, 0x230498, 0xa8c0e},
                                               {0x69c80, 0, 0xa8c1a},
                                               {0x49070, 0x229908, 0xa9068},
                                               {0x47b00, 0, 0xa9074}}));
    ASSERT_EQ(made_actors.size(), 1u);
    EXPECT_EQ(ReadGuestU32(made_actors[0] + 0x330), made_actors[0]);
}

// The +2708 bit is cleared while each entry is read and set again at the end.
TEST_F(BlockTest, TheJoinFlagIsClearedWhileEntriesAreRead) {
    std::vector<uint32_t> flags;
    WriteWords(level_vt + 160, {FakeAt(Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>&) {
                   flags.push_back(ReadGuestU32(joined + 2708));
                   return ActorOf(kiste, "spawned");
               }))});
    WriteWords(joined + 2708, {0x27082708});
    Block(u"Klasse=Kiste Teil=A\r\n-\r\n--ende--\r\n");
    EXPECT_EQ(flags, std::vector<uint32_t>{0x27082708});
    EXPECT_EQ(ReadGuestU32(joined + 2708), 0x27082709u);
}

// An exception that leaves the join while the block is read destroys the entries read so
// far and gives the list's storage back; one that leaves the join event destroys the
// event block's three strings; either gains the routine's name unless it is a thrown text.
TEST_F(BlockTest, AnExceptionDestroysTheEntriesAndTheEventBlock) {
    for (bool text : {false, true}) {
        for (bool in_event : {false, true}) {
            SCOPED_TRACE(testing::Message() << (in_event ? "join event" : "second spawn") << (text ? ", text" : ""));
            Map({{u"block", u"Klasse=Kiste Teil=A\r\n-\r\nZahl=1\r\nZahl=2\r\n--ende--\r\n"
                            u"Klasse=Kiste Teil=B\r\n-\r\n--ende--\r\n"}});
            uint32_t spawned = 0;
            std::vector<uint32_t> block_strings;
            WriteWords(level_vt + 160, {FakeAt(Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                           if (++spawned == 2) PassAndLeave(c, text);
                           return ActorOf(a[0], "spawned");
                       }))});
            const uint32_t event_call = ReadGuestU32(ReadGuestU32(instance) + 16);
            if (in_event) {
                WriteWords(ReadGuestU32(instance) + 16, {FakeAt([&](GuestContext* c) {
                               const uint32_t block = ReadGuestU32(c->esp + 8);
                               for (uint32_t s = 0; s < 36; s += 12) block_strings.push_back(ReadGuestU32(block + s));
                               PassAndLeave(c, text);
                           })});
            }
            const std::map<uint32_t, uint32_t> blocks_before = heap_blocks;
            history.clear();
            EXPECT_THROW(Join(), GuestThrowReachedHost);
            WriteGuestU32(kpcr, 0xFFFFFFFF);
            WriteWords(ReadGuestU32(instance) + 16, {event_call});
            ExpectLines(history, text ? std::vector<std::vector<uint32_t>>{}
                                      : std::vector<std::vector<uint32_t>>{{0x229994, 0x24c5cc}});
            EXPECT_EQ(spawned, in_event ? 0u : 2u);
            for (uint32_t b : block_strings) EXPECT_FALSE(b != 0 && heap_blocks.count(b)) << std::hex << b;
            if (in_event) EXPECT_EQ(block_strings.size(), 3u);
            // Beside the caller's error string, nothing the join took while reading the
            // block is still held: the entries' names and lines and the list's storage.
            if (!in_event) {
                size_t kept = 0;
                for (const auto& [block, size] : heap_blocks)
                    if (!blocks_before.count(block) && block != ReadGuestU32(error)) ++kept;
                EXPECT_EQ(kept, 0u);
            }
        }
    }
}

// The entries inside the routine, each entered with the frame laid out as the routine
// leaves it (the host guard and the entry list's unwind step below the saved registers):
// 0xa8b4e with the block text in eax, 0xa8cbf with the entry's class in ebx after its
// header was read, 0xa8ffc at the test of the walk's current property.
class JoinEntryTest : public BlockTest {
protected:
    static constexpr uint32_t kLocals = 0xec0;
    void Frame() {
        PrepareCall({viewport, 0x7A, url, error, 0});
        top = ctx.esp;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {0xEB0EB0EB});
        ctx.ebp = ctx.esp;
        for (uint32_t i = 4; i <= kLocals; i += 4) WriteGuestU32(ctx.ebp - i, 0);
        ctx.esp -= kLocals + 12;
        WriteWords(ctx.esp, {0x0E0E0E0E, 0x05050505, 0x0B0B0B0B});
        ctx.esp -= 20;
        WriteWords(ctx.esp, {ReadGuestU32(kpcr), 0x10fe8, 0x24c5cc, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= 16;
        WriteWords(ctx.esp, {ReadGuestU32(kpcr), 0x10fa8, kEntryRemove, ctx.ebp - 0xe0c});
        WriteGuestU32(kpcr, ctx.esp);
        chain = ReadGuestU32(ReadGuestU32(kpcr));
        chain = ReadGuestU32(chain);
        WriteWords(ctx.ebp - 0xe74, {joined});
        ctx.esi = level;
        ctx.eax = ctx.ebx = ctx.ecx = ctx.edx = ctx.edi = 0xBAD0BAD0;
    }
    void Run(uint32_t entry) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, joined);
        EXPECT_EQ(ctx.esp, top + 4 + 20);
        EXPECT_EQ(ctx.ebp, 0xEB0EB0EBu);
        EXPECT_EQ(std::vector<uint32_t>({ctx.edi, ctx.esi, ctx.ebx}),
                  std::vector<uint32_t>({0x0E0E0E0E, 0x05050505, 0x0B0B0B0B}));
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
    void WideAt(uint32_t address, const std::u16string& text) { WriteWideText(address, text); }
    uint32_t top = 0, chain = 0;
};

TEST_F(JoinEntryTest, TheBlockTextEntryReadsAppliesAndAnnounces) {
    Frame();
    const uint32_t text = AllocData(128);
    WriteWideText(text, u"Klasse=Kiste Teil=A\r\n-\r\nZahl=4\r\n--ende--\r\n");
    ctx.eax = text;
    Run(0xa8b4e);
    ASSERT_EQ(made_actors.size(), 1u);
    EXPECT_EQ(imports, (std::vector<Import>{{zahl, made_actors[0] + 0x300, "4"}}));
    EXPECT_EQ(events.front(), "160 spawn1");
    EXPECT_EQ(events.back(), "448698 instance actor");
}

// The entry list begins after the block text's store: entered there, the routine starts
// it empty whatever its words held before.
TEST_F(JoinEntryTest, TheBlockTextEntryStartsTheEntryList) {
    Frame();
    WriteWords(ctx.ebp - 0xe0c, {0x0BAD0000, 0, 0});
    const uint32_t text = AllocData(128);
    WriteWideText(text, u"Klasse=Kiste Teil=A\r\n-\r\nZahl=4\r\n--ende--\r\n");
    ctx.eax = text;
    allocator_calls.clear();
    Run(0xa8b4e);
    for (const AllocatorCall& a : allocator_calls) EXPECT_NE(a.block, 0x0BAD0000u) << a.slot;
    EXPECT_EQ(imports, (std::vector<Import>{{zahl, made_actors.at(0) + 0x300, "4"}}));
}

TEST_F(JoinEntryTest, TheSpawnEntrySpawnsTheHeadersClassAndReadsItsLines) {
    Frame();
    const uint32_t text = AllocData(128);
    WriteWideText(text, u"Kopf\r\n-\r\nZahl=8\r\n--ende--\r\n");
    WriteWords(ctx.ebp - 0xe10, {text});
    WriteWideText(ctx.ebp - 0xa00, u"Kiste");
    WriteWideText(ctx.ebp - 0xc00, u"A");
    WriteWords(ctx.ebp - 0xeb0, {0xFFFFFFFF});
    ctx.ebx = kiste;
    Run(0xa8cbf);
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0][0], kiste);
    EXPECT_EQ(imports, (std::vector<Import>{{zahl, made_actors[0] + 0x300, "8"}}));
}

TEST_F(JoinEntryTest, ThePropertyTestEntryGoesOnWithTheWalk) {
    Frame();
    const uint32_t target = ActorOf(kiste, "target");
    // One entry with one line, at its first line; the walk at Zahl with the name, element
    // and value in the frame.
    const uint32_t data = AllocData(32), lines = AllocData(16);
    heap_blocks[data] = 28;
    heap_blocks[lines] = 12;
    WriteWords(data, {target});
    SetString(data + 4, u"A");
    WriteWords(data + 16, {lines, 1, 1});
    SetString(lines, u"Doppel=3");
    WriteWords(ctx.ebp - 0xe0c, {data, 1, 1});
    WriteWideText(ctx.ebp - 0xe00, u"Doppel");
    const uint32_t value = AllocData(8);
    WriteWideText(value, u"3");
    WriteWords(ctx.ebp - 0xec0, {value});
    WriteWords(ctx.ebp - 0xeac, {kiste, doppel});
    Run(0xa8ffc);
    EXPECT_EQ(imports, (std::vector<Import>{{doppel, target + 0x390, "3"}, {doppel_base, target + 0x3a0, "3"}}));
    EXPECT_EQ(events, (std::vector<std::string>{"448718 target", "448578 instance actor", "448714 target",
                                                "448714 actor", "448698 instance actor"}));
}
}  // namespace TW_TEST_FILE_ID
