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
        WriteWideText(0x24c838, u"Erster.Ankömmling");
        WriteWideText(0x24c81c, u"Zweiter.Ankömmling");
        WriteWideText(kSeparator, u"?");
        WriteWideText(0x24c5fc, u"--ende--");
        WriteText(0x24c80c, "KeinKlasse");
        WriteWideText(0x29718c, u"Paket");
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

    uint32_t Class(uint32_t super) {
        const uint32_t k = AllocData(1280);
        WriteWords(k, {class_vt});
        WriteWords(k + 40, {super});
        return k;
    }
    // An actor of 3,428 bytes and more.
    uint32_t ActorOf(uint32_t cls, const std::string& label) {
        const uint32_t a = AllocData(3500);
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
    // A list of n entries, each with a name and i + 1 lines.
    uint32_t List(uint32_t n) {
        const uint32_t list = AllocData(16), data = AllocData(28 * n + 4);
        heap_blocks[data] = 28 * n;
        WriteWords(list, {data, n, n, 0x4C4C4C4C});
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
// range outside the list then destroys and removes nothing.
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
        const bool inside = row.lines.empty();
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

// The pairs: the search's, the set-up's (17 bytes, its throw returning to 0xa41a4) and the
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
    }
}

}  // namespace TW_TEST_FILE_ID
