// The map load run whole: the zone distance table, the three stages' branches and the
// play order, over the fixture's fakes.
#include <cstring>
#include <random>

#include "map_load_fixture.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {
using namespace map_load;

struct MapLoadTest : MapLoadFixture {
    void SetUp() override {
        MapLoadFixture::SetUp();
        option_object = AllocData(16);
        Vtable(option_object, 4);
        Slot(option_object, 0, option_delete = RecAt(1, true));
        files = AllocData(16);
        Vtable(files, 32);
        Slot(files, 72, RecAt(2, true, [this](GuestContext*, const Seen&) { return NewText(u"maps.ini"); }));
        Slot(files, 0, RecAt(3, true, [this](GuestContext*, const Seen&) { return reader; }));
        WriteGuestU32(0x2961a4, files);
        WriteGuestU32(0x297edc, 0x00A7ED0C);
        WriteGuestU32(0x296190, 0x00106D00);  // the log device
        WriteGuestU32(0x296194, 0x00E77D00);  // the error device
        WriteGuestU32(0x296198, 0x00F11D00);  // the file device
        folder = AllocData(64);
        SetString(folder + 48, u"Slot");
        WriteGuestU32(0x2c2f10, folder);
        Rec(0x422f0, 6, false, [this](GuestContext*, const Seen& s) {
            saved_name = Text(s.args[3]);  // the frame's room is used again later
            return 0u;
        });
    }
    std::u16string saved_name;
    // The engine's objects +68 and +76 (request 5445 answered at once).
    void Servers() {
        server = AllocData(16);
        Vtable(server, 128);
        Slot(server, 400, RecAt(2, true, [](GuestContext*, const Seen&) { return 1u; }));
        Slot(server, 248, RecAt(0, true, [](GuestContext*, const Seen&) { return 1u; }));
        Slot(server, 228, RecAt(2, true));
        builder = AllocData(16);
        Vtable(builder, 64);
        Slot(builder, 156, RecAt(3, true));
        WriteGuestU32(engine + 76, server);
        WriteGuestU32(engine + 68, builder);
    }
    uint32_t server = 0, builder = 0;
    uint32_t NewReader() {
        reader = AllocData(16);
        Vtable(reader, 4);
        Slot(reader, 0, reader_delete = RecAt(1, true));
        return reader;
    }
    std::vector<uint32_t> Logged(uint32_t at) {
        std::vector<uint32_t> formats;
        for (const Seen& s : CallsTo(at)) formats.push_back(s.args[at == 0x2f8b0 ? 2 : 1]);
        return formats;
    }
    bool LoggedFormat(uint32_t format) {
        for (uint32_t at : {0x2f8b0u, 0x2f910u}) {
            const std::vector<uint32_t> f = Logged(at);
            if (std::find(f.begin(), f.end(), format) != f.end()) return true;
        }
        return false;
    }
    uint32_t option_delete = 0, files = 0, reader = 0, reader_delete = 0, folder = 0;
};

// The zone table's rule, evaluated here: the first pass d whose reach (masks unioned d - 1
// times over the zones they hold) holds the target; 0 on the diagonal, 255 never reached.
std::vector<uint8_t> ZoneTable(const std::vector<uint64_t>& masks) {
    std::vector<uint8_t> table(64 * 64);
    std::vector<uint64_t> m = masks;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) table[64 * i + j] = i == j ? 0 : 255;
    for (int d = 1; d < 64; ++d) {
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j)
                if (table[64 * i + j] > d && ((m[i] >> j) & 1)) table[64 * i + j] = static_cast<uint8_t>(d);
        std::vector<uint64_t> n(64, 0);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j)
                if ((m[i] >> j) & 1) n[i] |= m[j];
        m = n;
    }
    return table;
}

TEST_F(MapLoadTest, ZoneTableFollowsThePassRule) {
    std::mt19937_64 random(0x2A7E);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint64_t> masks(64);
        for (int i = 0; i < 64; ++i) {
            // Sparse masks make long chains; a few zones get none.
            const std::array<uint64_t, 4> draws{random(), random(), random(), random()};  // in order
            masks[i] = (draws[0] & draws[1] & draws[2] & draws[3]) * (i % 9 != 4);
            WriteGuest<uint64_t>(model + 340 + 24 * i, masks[i]);
        }
        WriteWords(level + 276 + 64 * 64, {0x5E57AB1E});  // the word after the table
        ASSERT_EQ(Load(), level);
        ASSERT_EQ(ReadGuestU32(level + 276 + 64 * 64), 0x5E57AB1Eu);
        std::vector<uint8_t> got(64 * 64);
        for (int k = 0; k < 64 * 64; ++k) got[k] = ReadGuestU8(level + 276 + k);
        ASSERT_EQ(got, ZoneTable(masks)) << "round " << round;
    }
    // A chain 0 -> 1 -> 2 -> 3 without self bits, and a zone with no mask.
    for (int i = 0; i < 64; ++i) WriteGuest<uint64_t>(model + 340 + 24 * i, 0);
    for (int i = 0; i < 3; ++i) WriteGuest<uint64_t>(model + 340 + 24 * i, uint64_t{1} << (i + 1));
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(ReadGuestU8(level + 276 + 1), 1);
    EXPECT_EQ(ReadGuestU8(level + 276 + 2), 2);
    EXPECT_EQ(ReadGuestU8(level + 276 + 3), 255);  // zone 2's mask was replaced by 3's (none) by then
    for (int j = 0; j < 64; ++j) EXPECT_EQ(ReadGuestU8(level + 276 + 64 * 5 + j), j == 5 ? 0 : 255) << j;
}

// Set-up: the option object asked for only with its option; refused, it ends the load with
// nothing and an empty error text; a configuration text of 0x22f9a0's value drops it and
// reads the travel map file when the caller gave none.
TEST_F(MapLoadTest, OptionObjectAndTravelMapFile) {
    WriteGuestU32(error_text, 0);
    ASSERT_EQ(Load(), level);
    EXPECT_TRUE(CallsTo(EngineSlot(196)).empty());
    EXPECT_EQ(CallsTo(0x3a2b0).size(), 1u);  // the load began
    EXPECT_EQ(CallsTo(0x15770)[0].args, std::vector<uint32_t>{kEmptyText});  // error text emptied first
    EXPECT_EQ(CallsTo(0x15770)[0].self, error_text);
    EXPECT_TRUE(CallsTo(0x986e0).empty());  // no travel map

    SetOptions({u"game=x", u"LOAD=slot3"});
    const uint32_t refused = option_object;
    option_object = 0;
    EXPECT_EQ(Load(), 0u);
    ASSERT_EQ(CallsTo(EngineSlot(196)).size(), 1u);
    EXPECT_EQ(CallsTo(EngineSlot(196))[0].args[0], url);
    EXPECT_TRUE(CallsTo(0x3a2b0).empty());
    EXPECT_EQ(StringOf(error_text), u"");
    ASSERT_FALSE(CallsTo(0x12000).empty());
    EXPECT_EQ(CallsTo(0x12000).back().ret, 0x9cc0au);
    EXPECT_EQ(CallsTo(0x12000).back().self, CallsTo(EngineSlot(196))[0].args[1]);  // ebp-76 freed

    option_object = refused;
    config_text = NewText(u"OFF");
    reader = 0;
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(CallsTo(option_delete).size(), 1u);
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(files) + 72))[0].args, (std::vector<uint32_t>{0x00A7ED0C, 2}));
    ASSERT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(files))).size(), 1u);
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(files)))[0].args[1], 2u);
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(files)))[0].args[2], 0x00F11D00u);
    EXPECT_TRUE(LoggedFormat(0x24ac88));  // missing file
    EXPECT_TRUE(CallsTo(0x9b710).empty());
    EXPECT_TRUE(CallsTo(0x986e0).empty());
    EXPECT_TRUE(CallsTo(EngineSlot(200)).empty());  // the option object is not used

    NewReader();
    ASSERT_EQ(Load(), level);
    EXPECT_TRUE(LoggedFormat(0x24ace0));
    ASSERT_EQ(CallsTo(0x9b710).size(), 1u);
    EXPECT_EQ(CallsTo(0x9b710)[0].args, (std::vector<uint32_t>{reader, 0x448b5c}));
    EXPECT_EQ(CallsTo(0x997b0)[0].self, 0x448b5cu);
    EXPECT_EQ(CallsTo(reader_delete)[0].args[0], 1u);
    ASSERT_EQ(CallsTo(0x986e0).size(), 1u);
    EXPECT_EQ(CallsTo(0x986e0)[0].self, level + 216);
    EXPECT_EQ(CallsTo(0x986e0)[0].args[0], 0x448b5cu);

    const uint32_t given = AllocData(32);  // a caller's map: no file read
    Load(0, given);
    EXPECT_TRUE(CallsTo(0x9b710).empty());
    EXPECT_EQ(CallsTo(0x986e0)[0].args[0], given);

    config_text = NewText(u"");  // the option object used
    WriteWords(0x477d70, {0x00477D70, 0x00477D74});
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(ReadWords(0x477d70, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(CallsTo(option_delete).empty());
    ASSERT_EQ(CallsTo(EngineSlot(200)).size(), 1u);
    EXPECT_EQ(CallsTo(EngineSlot(200))[0].args[1], option_object);
}

// The static travel map is made once, its destructor handed to the exit list.
TEST_F(MapLoadTest, StaticTravelMapIsMadeOnFirstUse) {
    WriteGuestU8(0x448b70, 0x40);
    Load();
    ASSERT_EQ(CallsTo(0x9b890).size(), 1u);
    EXPECT_EQ(CallsTo(0x9b890)[0].self, 0x448b5cu);
    ASSERT_EQ(CallsTo(0x18df37).size(), 1u);
    EXPECT_EQ(CallsTo(0x18df37)[0].args[0], 0x1aec20u);
    EXPECT_EQ(ReadGuestU8(0x448b70), 0x41);
    Load();
    EXPECT_TRUE(CallsTo(0x9b890).empty());
    EXPECT_TRUE(CallsTo(0x18df37).empty());
}

// The old level: its counter carried, its viewports' actors detached and destroyed, its
// package saved with the counter in the file name when asked, the save skipped when the
// name would not fit its 256 characters.
TEST_F(MapLoadTest, OldLevelIsDetachedAndSavedOnRequest) {
    // No old level: none of its steps, counter 0.
    Client(1);
    WriteGuestU32(world + 1660, 0x55);
    Load();
    EXPECT_TRUE(CallsTo(EngineSlot(212)).empty());
    EXPECT_TRUE(CallsTo(EngineSlot(216)).empty());
    EXPECT_TRUE(CallsTo(0x421f0).empty());
    EXPECT_EQ(ReadGuestU32(world + 1660), 0u);

    OldLevel(7);
    const uint32_t old = old_level;
    Client(2);
    const uint32_t first_actor = ReadGuestU32(viewports[0] + 48), second_actor = ReadGuestU32(viewports[1] + 48);
    WriteGuestU32(first_actor + 2704, 0x00300001);
    SetOptions({u"save"});
    WriteGuestU32(0x447f64, 0x00447F64);
    uint32_t level_at_fetch = 0xFFFFFFFF;
    static_load = [&](GuestContext*, const Seen& s) {
        if (s.args[4] == 1) level_at_fetch = ReadGuestU32(engine + 104);
        return s.args[4] == 1 ? level : 0x00BEEF00u;
    };
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(level_at_fetch, 0u);  // the old level was let go first
    EXPECT_EQ(ReadGuestU32(0x447f64), 0u);
    EXPECT_EQ(CallsTo(EngineSlot(212)).size(), 1u);
    EXPECT_EQ(CallsTo(EngineSlot(216)).size(), 1u);
    EXPECT_EQ(ReadGuestU32(first_actor + 2704), 0x00100001u);
    EXPECT_EQ(ReadGuestU8(old_world + 1664), 0);
    const std::vector<Seen> destroyed = CallsTo(ReadGuestU32(ReadGuestU32(old) + 152));
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[0].args, (std::vector<uint32_t>{first_actor, 0}));
    EXPECT_EQ(destroyed[1].args, (std::vector<uint32_t>{second_actor, 0}));
    EXPECT_EQ(ReadGuestU32(viewports[0] + 48), 0u);
    ASSERT_EQ(CallsTo(0x421f0).size(), 1u);
    EXPECT_EQ(CallsTo(0x421f0)[0].args, (std::vector<uint32_t>{ReadGuestU32(old + 24), 1, 0}));
    ASSERT_EQ(CallsTo(0x422f0).size(), 1u);
    const Seen save = CallsTo(0x422f0)[0];
    EXPECT_EQ(save.args[0], ReadGuestU32(old + 24));
    EXPECT_EQ(save.args[1], old);
    EXPECT_EQ(saved_name, u"Slot#7");
    EXPECT_EQ(save.args[4], 0x00106D00u);
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(old) + 156))[0].args[0], 1u);
    EXPECT_EQ(ReadGuestU32(world + 1660), 8u);  // Save: the old counter plus one
    EXPECT_EQ(ReadGuestU32(engine + 104), level);

    OldLevel(3);
    Client(0);
    SetString(folder + 48, std::u16string(253, u'x'));  // "x...x#3": 255 characters, it fits
    ASSERT_EQ(Load(), level);
    ASSERT_EQ(CallsTo(0x422f0).size(), 1u);
    EXPECT_EQ(saved_name.size(), 255u);
    SetString(folder + 48, std::u16string(254, u'x'));  // 256: no room for the terminator
    ASSERT_EQ(Load(), level);
    EXPECT_TRUE(CallsTo(0x422f0).empty());
    EXPECT_TRUE(CallsTo(EngineSlot(212)).empty());  // no viewport: no detach notice
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(old_level) + 156)).size(), 1u);
}

// The engine's object +72: told the result of its own slot 136 through its slot 96 in the
// old level's detach notice (while the old world is marked detaching, its +1600 emptied)
// and again at the hand-over; its slot 148 runs once after the purge.
TEST_F(MapLoadTest, EngineObject72IsToldAroundTheLoad) {
    OldLevel(1);
    Client(1);
    SetString(old_world + 1600, u"old text");
    const uint32_t notify = AllocData(16);
    Vtable(notify, 64);
    const uint32_t state = RecAt(0, true, [](GuestContext*, const Seen&) { return 0x00571A7E; });
    std::vector<uint32_t> detaching;
    const uint32_t told = RecAt(1, true, [&](GuestContext*, const Seen&) {
        detaching.push_back(ReadGuestU8(old_world + 1664));
        return 0u;
    });
    const uint32_t ready = RecAt(0, true);
    Slot(notify, 136, state);
    Slot(notify, 96, told);
    Slot(notify, 148, ready);
    WriteGuestU32(engine + 72, notify);
    ASSERT_EQ(Load(), level);
    WriteGuestU32(engine + 72, 0);
    const std::vector<Seen> tells = CallsTo(told);
    ASSERT_EQ(tells.size(), 2u);
    for (const Seen& s : tells) {
        EXPECT_EQ(s.self, notify);
        EXPECT_EQ(s.args[0], 0x00571A7Eu);
    }
    EXPECT_EQ(CallsTo(state).size(), 2u);
    EXPECT_EQ(detaching, (std::vector<uint32_t>{1, 0}));  // marked in the notice only
    EXPECT_EQ(StringOf(old_world + 1600), u"");
    EXPECT_LT(IndexOf(told), IndexOf(0x3a2b0));  // the notice comes before the load
    const size_t after_purge = IndexOf(ready);
    ASSERT_EQ(CallsTo(ready).size(), 1u);
    EXPECT_GT(after_purge, IndexOf(0x3c080));
    EXPECT_GT(IndexOf(told, IndexOf(told) + 1), after_purge);  // the hand-over's tell comes last
}

// The carried counter from the old counter c and the URL's options, first match winning.
TEST_F(MapLoadTest, CarriedCounterFollowsTheFirstOption) {
    struct Case {
        std::vector<std::u16string> options;
        uint32_t old, expected;
    } const cases[] = {
        {{u"LOAD="}, 5, 0x1234},  {{u"save"}, 5, 6},          {{u"Down"}, 5, 4},
        {{u"down"}, 0, 0},         {{u"keep"}, 9, 9},          {{u"x=1"}, 9, 0},
        {{u"down", u"save"}, 5, 6}, {{u"keep", u"down"}, 5, 4},
    };
    for (const Case& c : cases) {
        OldLevel(c.old);
        SetOptions(c.options);
        WriteGuestU32(world + 1660, 0x1234);  // as the level was loaded
        ASSERT_EQ(Load(), level);
        EXPECT_EQ(ReadGuestU32(world + 1660), c.expected) << std::string(c.options[0].begin(), c.options[0].end());
    }
    // Without an old level the counter is 0: no world actor is asked for.
    old_level = 0;
    SetOptions({u"save"});
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(ReadGuestU32(world + 1660), 1u);
    for (const Seen& s : CallsTo(0x5bb00)) EXPECT_NE(s.self, 0u);
}

// A package list (its holder at the null address: data and count at guest 0x28 and 0x2c):
// each record's linker made and verified, the first record's package the load's outer.
TEST_F(MapLoadTest, PackageListIsLinkedBeforeTheLoad) {
    const uint32_t records = AllocData(3 * 68);
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(records + 68 * i + 16, 0x00B0C000 + i);
    WriteWords(0x28, {records, 3});
    ASSERT_EQ(Load(0x00715700), level);
    const std::vector<Seen> linkers = CallsTo(0x43990);
    ASSERT_EQ(linkers.size(), 3u);
    std::vector<uint32_t> verified;
    for (const Seen& s : CallsTo(0x2b0b0)) verified.push_back(s.self);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(linkers[i].args, (std::vector<uint32_t>{0x00B0C000 + i, 0, 154, 0, records + 68 * i + 20}));
        EXPECT_EQ(ReadGuestU32(records + 68 * i + 12), 0x00AB0000 + 0x00B0C000 + i);
    }
    EXPECT_EQ(verified, (std::vector<uint32_t>{0x015BC000, 0x015BC001, 0x015BC002}));  // the linkers made
    EXPECT_GT(IndexOf(0x2b0b0), IndexOf(0x43990) + 2);  // all linked, then all verified
    for (const Seen& s : CallsTo(0x43e40)) EXPECT_EQ(s.args[1], 0x00B0C000u);  // the outer of both loads
    // A caller without a list: nothing linked, no outer.
    ASSERT_EQ(Load(0), level);
    EXPECT_TRUE(CallsTo(0x43990).empty());
    for (const Seen& s : CallsTo(0x43e40)) EXPECT_EQ(s.args[1], 0u);
}

// The URL logged by its text; the level object loaded inside the load with flags 0x1a and
// fetched after it with flags 1, both by the name text and the URL's map; each native
// class of the wrong size asserts with its own expression and line, in order.
TEST_F(MapLoadTest, LevelLoadFetchAndSizeChecks) {
    ClassRecord(0x447f7c, 1849, base_class);
    ClassRecord(0x448fb4, 2943, base_class);
    ClassRecord(0x3956a8, 52);
    ClassRecord(0x395698, 60);
    asserts.clear();
    ASSERT_EQ(Load(), level);
    const std::vector<Seen> lines = CallsTo(0x2f8b0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].args[0], 0x00106D00u);
    EXPECT_EQ(lines[0].args[1], 760u);
    EXPECT_EQ(lines[0].args[2], 0x24b59cu);
    EXPECT_EQ(Text(lines[0].args[3]), u"url-text");
    const std::vector<Seen> loads = CallsTo(0x43e40);
    ASSERT_EQ(loads.size(), 2u);
    const uint32_t map_text = ReadGuestU32(url + 28);
    EXPECT_EQ(loads[0].args, (std::vector<uint32_t>{level_class, 0, 0x24b570, map_text, 0x1a, 0}));
    EXPECT_EQ(loads[1].args, (std::vector<uint32_t>{level_class, 0, 0x24b570, map_text, 1, 0}));
    EXPECT_LT(IndexOf(0x43e40), IndexOf(0x3a3b0));
    EXPECT_GT(IndexOf(0x43e40, IndexOf(0x43e40) + 1), IndexOf(0x3a3b0));
    std::vector<std::vector<uint32_t>> failed;
    for (const RecordedCall& a : asserts) failed.push_back(a.args);
    EXPECT_EQ(failed, (std::vector<std::vector<uint32_t>>{{0x24b460, 0x2495c4, 1514},
                                                          {0x24b418, 0x2495c4, 1515},
                                                          {0x24b3c0, 0x2495c4, 1516},
                                                          {0x24b378, 0x2495c4, 1517}}));
}

// The new level's own copies: the world actor's texts, the URL (unless the option object
// is asked for and the configuration flag is clear), the engine link and the travel map
// with its bucket count.
TEST_F(MapLoadTest, LevelTakesTextsUrlAndTravelMap) {
    SetString(url + 12, u"far-host");
    SetString(url + 52, u"gate");
    const uint32_t map = AllocData(32);
    WriteGuestU32(map + 16, 0x00000040);
    WriteWideText(0x237ea8, u"platform 237ea8");
    ASSERT_EQ(Load(0, map), level);
    EXPECT_EQ(StringOf(world + 1684), u"platform 237ea8");
    EXPECT_EQ(CallsTo(0x15770)[1].args[0], 0x237ea8u);
    EXPECT_EQ(CallsTo(0x15770)[1].self, world + 1684);
    EXPECT_EQ(StringOf(world + 1696), u"n420");
    EXPECT_EQ(StringOf(world + 1708), u"n400");
    for (const Seen& s : CallsTo(0x31d70)) EXPECT_EQ(s.args[1], 0x22f984u);
    EXPECT_EQ(StringOf(level + 60 + 12), u"far-host");
    EXPECT_EQ(StringOf(level + 60 + 28), u"Valley");
    EXPECT_EQ(StringOf(level + 60 + 52), u"gate");
    EXPECT_EQ(ReadGuestU32(level + 60 + 24), 0x1F90u);
    EXPECT_EQ(ReadGuestU32(level + 60 + 64), 0x7A11Du);
    ASSERT_EQ(CallsTo(0x327c0).size(), 2u);  // the level's options, then the engine's
    EXPECT_EQ(CallsTo(0x327c0)[0].self, level + 100);
    EXPECT_EQ(CallsTo(0x327c0)[0].args[0], url + 40);
    EXPECT_EQ(ReadGuestU32(level + 56), engine);
    EXPECT_EQ(ReadGuestU32(level + 232), 0x40u);
    EXPECT_EQ(CallsTo(0x38ae0)[0].self, level + 216);
    EXPECT_GT(IndexOf(0x38ae0), IndexOf(0x986e0));

    // Asked for the option object: the URL is copied only when the configuration flag is set.
    SetOptions({u"load=7"});
    WriteGuestU32(level + 60 + 24, 0);
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(CallsTo(0x327c0).size(), 1u);
    EXPECT_EQ(ReadGuestU32(level + 60 + 24), 0u);
    config_flag = 0x00F1A600;
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(CallsTo(0x327c0).size(), 2u);
    EXPECT_EQ(ReadGuestU32(level + 60 + 24), 0x1F90u);
    const Seen asked = CallsTo(ReadGuestU32(ReadGuestU32(config)))[0];
    EXPECT_EQ(std::vector<uint32_t>(asked.args.begin(), asked.args.begin() + 2),
              (std::vector<uint32_t>{0x23173c, 0x249830}));
    EXPECT_EQ(asked.args[3], 0u);
}

// The purge and the model rebuild run only for a level that is not the start-up map: the
// objects inside the level's package are marked 0x400, except the level's actors.
TEST_F(MapLoadTest, StartupMapSkipsPurgeAndRebuild) {
    Servers();
    WriteGuestU32(0x4753d0, 0x00C0FFEE);
    const uint32_t inner = Actor(base_class), outer_object = NewObject(64), outside = Actor(base_class);
    WriteGuestU32(outer_object + 24, package);
    WriteGuestU32(inner + 24, outer_object);
    WriteGuestU32(outside + 24, NewObject(64));
    WriteGuestU32(world + 24, package);
    WriteGuestU32(world + 28, 0x00C1);  // its own flags stay
    WriteGuestU32(inner + 28, 0x11);
    const uint32_t table = AllocData(16);
    WriteWords(table, {inner, outside, world});
    WriteWords(kObjectTable, {table, 3});
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(ReadGuestU32(inner + 28), 0x411u);
    EXPECT_EQ(ReadGuestU32(outside + 28), 0u);
    EXPECT_EQ(ReadGuestU32(world + 28), 0x00C1u);  // in the actor list: 0x400 cleared again
    EXPECT_EQ(CallsTo(EngineSlot(116))[0].args[0], 0u);
    ASSERT_EQ(CallsTo(0x3c080).size(), 1u);
    EXPECT_EQ(CallsTo(0x3c080)[0].args[0], 0x4000000u);
    const std::vector<Seen> rebuilt = CallsTo(ReadGuestU32(ReadGuestU32(builder) + 156));
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0].args, (std::vector<uint32_t>{server, level, model}));
    EXPECT_EQ(ReadGuestU32(level + 240), 0u);

    WriteGuestU32(package + 32, Name(u"ENTRY"));
    WriteGuestU32(level + 240, 0x0BAD0240);
    WriteGuestU32(inner + 28, 0x11);
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(ReadGuestU32(inner + 28), 0x11u);
    EXPECT_TRUE(CallsTo(EngineSlot(116)).empty());
    EXPECT_TRUE(CallsTo(0x3c080).empty());
    EXPECT_TRUE(CallsTo(ReadGuestU32(ReadGuestU32(builder) + 156)).empty());
    EXPECT_EQ(ReadGuestU32(level + 240), 0x0BAD0240u);  // the hand-over keeps it too (with a client)
}

// Each class the load uses is registered through its own routines on first use: the
// registration with its package text, then the link, once, and the global set.
TEST_F(MapLoadTest, ClassesAreRegisteredOnFirstUse) {
    struct Row {
        uint32_t global, registration, link, package;
    } const rows[] = {
        {0x448b88, 0xab6e0, 0xa9e50, 0x230498},  {0x447f7c, 0x71d00, 0x7b970, 0x230498},
        {0x448fb4, 0x109130, 0x104b60, 0x230498}, {0x3956a8, 0x56c50, 0x56ad0, 0x230498},
        {0x395698, 0x540a0, 0x52220, 0x230498},  {0x2f5a6c, 0x18ee0, 0x194a0, 0x229908},
        {0x447f68, 0x71940, 0x69c80, 0x230498},  {0x448bc0, 0xc9f10, 0xcbff0, 0x230498},
        {0x417f14, 0x61c30, 0x5fac0, 0x230498},  {0x448fc0, 0x10bf70, 0x10a600, 0x230498},
        {0x447f80, 0x71dc0, 0x78b60, 0x230498},  {0x448044, 0x74100, 0x75510, 0x230498},
        {0x447fa4, 0x72480, 0x74630, 0x230498},  {0x447fbc, 0x72900, 0x74960, 0x230498},
        {0x448bb8, 0xc9d90, 0xc2870, 0x230498},
    };
    const uint32_t named = Actor(base_class);  // an actor that names a class object
    WriteGuestU8(named + 756, 2);
    SetString(named + 796, u"Thing");
    const uint32_t seeker = Actor(base_class);  // a floor seeker of none of the walking classes
    WriteGuestU8(seeker + 996, 0x02);
    SetActors({world, named, seeker});
    for (const Row& r : rows) {
        const uint32_t record = ReadGuestU32(r.global);
        WriteGuestU32(r.global, 0);
        Rec(r.registration, 1, false, [record](GuestContext*, const Seen&) { return record; });
        Rec(r.link, 0, false);
    }
    ASSERT_EQ(Load(), level);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.global);
        const std::vector<Seen> registered = CallsTo(r.registration), linked = CallsTo(r.link);
        ASSERT_EQ(registered.size(), 1u);
        EXPECT_EQ(registered[0].args[0], r.package);
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_GT(IndexOf(r.link), IndexOf(r.registration));
        EXPECT_NE(ReadGuestU32(r.global), 0u);
    }
}

// Class objects named by actors in state 2: loaded, kept only when of the object140 class,
// a missing one logged; an empty name or another state leaves +772 and +780 alone.
TEST_F(MapLoadTest, ClassObjectsNamedByActors) {
    const uint32_t good = AllocData(64), other = AllocData(64);
    WriteGuestU32(good + 36, object140_class);
    WriteGuestU32(other + 36, base_class);
    struct Case {
        uint8_t state;
        std::u16string name;
        uint32_t loaded, ref772, expected780, expected772;
        bool warned;
        bool terminator_only = false;  // the empty name as an assigned empty text: count 1
    } const cases[] = {
        {2, u"Thing", good, 0x00AA0772, good, 0, true},
        {2, u"Thing", other, 0, 0, 0, false},
        {2, u"Thing", 0xFFFFFFFF, 0x00AA0772, 0, 0, false},
        {2, u"Thing", 0, 0, 0, 0, false},
        {2, u"", good, 0x00AA0772, 0, 0x00AA0772, false},
        {2, u"", good, 0x00AA0772, 0, 0x00AA0772, false, true},
        {3, u"Thing", good, 0x00AA0772, 0, 0x00AA0772, false},
    };
    for (const Case& c : cases) {
        const uint32_t actor = Actor(base_class);
        WriteGuestU8(actor + 756, c.state);
        SetString(actor + 796, c.name);
        if (c.terminator_only) WriteWords(actor + 796, {NewText(u""), 1, 1});
        WriteGuestU32(actor + 772, c.ref772);
        SetActors({world, actor});
        static_load = [this, c](GuestContext*, const Seen& s) { return s.args[4] == 1 ? level : c.loaded; };
        ASSERT_EQ(Load(), level);
        EXPECT_EQ(ReadGuestU32(actor + 780), c.expected780);
        EXPECT_EQ(ReadGuestU32(actor + 772), c.expected772);
        const std::vector<Seen> warnings = [&] {
            std::vector<Seen> w;
            for (const Seen& s : CallsTo(0x2f910))
                if (s.args[1] == 0x24b248) w.push_back(s);
            return w;
        }();
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(warnings[0].args[2], 0x00F00000 + (actor & 0xFFFF));
            EXPECT_EQ(warnings[0].args[3], 0x00F00000u + 0x0772);
        }
        if (c.loaded == 0xFFFFFFFF || c.loaded == 0) {
            EXPECT_TRUE(LoggedFormat(0x24b1d8));
        }
        bool loaded_once = false;
        for (const Seen& s : CallsTo(0x43e40))
            if (s.args[4] == 0x2002) {
                loaded_once = true;
                EXPECT_EQ(s.args[0], object140_class);
                EXPECT_EQ(Text(s.args[2]), c.name);
            }
        EXPECT_EQ(loaded_once, c.state == 2 && !c.name.empty());
    }
    // The step stops at the list's count: a word past it is not an actor of the list.
    const uint32_t beyond = Actor(base_class);
    WriteGuestU8(beyond + 756, 2);
    SetString(beyond + 796, u"Thing");
    SetActors({world});
    WriteGuestU32(ReadGuestU32(level + 40) + 4, beyond);
    ASSERT_EQ(Load(), level);
    for (const Seen& s : CallsTo(0x43e40)) EXPECT_NE(s.args[4], 0x2002u);
    EXPECT_EQ(ReadGuestU32(beyond + 780), 0u);
}

// The actor1548 class: the last option naming it, else the world's default, else the text
// for a client or for none; the instance spawned from it. The options text stops before the
// option that would pass 1,023 characters.
TEST_F(MapLoadTest, InstanceClassAndOptionsText) {
    std::u16string handed;
    Rec(0x97ee0, 2, true, [&](GuestContext*, const Seen& s) {
        handed = StringOf(s.args[0]);
        return 0u;
    });
    struct Case {
        std::vector<std::u16string> options;
        uint32_t default_class;
        bool with_client;
        uint32_t expected;
    } const cases[] = {
        {{u"class=other", u"Class=named.class"}, 0x00DEF172, false, 0},
        {{u"x=1"}, 0x00DEF172, true, 0x00DEF172},
        {{}, 0, true, 0},
        {{}, 0, false, 0},
    };
    for (int k = 0; k < 4; ++k) {
        const Case& c = cases[k];
        SetOptions(c.options);
        WriteGuestU32(world + 1720, c.default_class);
        WriteGuestU32(world + 1724, 0);
        WriteGuestU32(engine + 64, 0);
        if (c.with_client) Client(1);
        ASSERT_EQ(Load(), level);
        const uint32_t expected = k == 0 ? named_class : k == 2 ? client_class : k == 3 ? solo_class : c.expected;
        std::vector<Seen> spawns;
        for (const Seen& s : CallsTo(ReadGuestU32(ReadGuestU32(level) + 160)))
            if (s.args[0] != ReadGuestU32(0x448044)) spawns.push_back(s);
        ASSERT_EQ(spawns.size(), 1u) << k;
        EXPECT_EQ(spawns[0].args[0], expected) << k;
        EXPECT_EQ(std::vector<uint32_t>(spawns[0].args.begin() + 1, spawns[0].args.end()), std::vector<uint32_t>(12, 0));
        EXPECT_EQ(ReadGuestU32(world + 1724), spawned);
        if (k != 1) {  // the class's name logged (the default class here is only an address)
            std::vector<std::u16string> named;
            for (const Seen& s : CallsTo(0x2f8b0))
                if (s.args[2] == 0x24aff4) named.push_back(Text(s.args[3]));
            const std::u16string name = k == 0 ? u"NamedClass" : k == 2 ? u"ClientClass" : u"SoloClass";
            EXPECT_EQ(named, std::vector<std::u16string>{name}) << k;
        }
    }
    // An instance already there: no spawn.
    Load();
    for (const Seen& s : CallsTo(ReadGuestU32(ReadGuestU32(level) + 160))) EXPECT_EQ(s.args[0], ReadGuestU32(0x448044));
    // A spawn that gives no actor fails its assertion.
    WriteGuestU32(world + 1724, 0);
    const uint32_t made = spawned;
    spawned = 0;
    asserts.clear();
    Load();
    spawned = made;
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24afe0, 0x2495c4, 1747}));

    const std::u16string a(400, u'a'), b(400, u'b'), c(400, u'c');
    SetOptions({a, b, c, u"d"});
    Load();
    EXPECT_EQ(CallsTo(0x97ee0).size(), 1u);
    EXPECT_EQ(handed, u"?" + a + u"?" + b);  // c would pass 1,023; d follows it out
    SetOptions({std::u16string(1022, u'e')});
    Load();
    EXPECT_EQ(handed.size(), 1023u);  // separator and option: all 1,023
    SetOptions({std::u16string(1023, u'e')});
    Load();
    EXPECT_EQ(handed, u"");
}

// The begin-play passes: in each form the actor calls and events in their order, skipping
// actors marked 0x20000 and, in the saved-state form, those of classes with flag 0x2000.
TEST_F(MapLoadTest, BeginPlayPassesInEachFormsOrder) {
    WriteWords(0x4486b4, {0x0B4});
    WriteWords(0x4485a0, {0x0A0});
    WriteWords(0x448694, {0x094});
    WriteWords(0x4486e0, {0x0E0});
    const uint32_t flagged_class = ClassRecord(0, 1111, base_class);
    WriteGuestU32(flagged_class + 1160, 0x2000);
    const uint32_t a = Actor(base_class), skipped = Actor(base_class), flagged = Actor(flagged_class);
    WriteGuestU32(skipped + 748, 0x20000);
    SetActors({world, a, skipped, flagged});
    const auto sequence = [&] {
        std::vector<std::vector<uint32_t>> seq;
        for (const Seen& s : calls) {
            if (s.at == actor_slot[16]) seq.push_back({16, s.self, s.args[0]});
            if (s.at == actor_slot[60]) seq.push_back({60, s.self});
            if (s.at == actor_slot[180]) seq.push_back({180, s.self, s.args[0], s.args[1]});
        }
        return seq;
    };
    const auto expected = [&](const std::vector<uint32_t>& actors) {
        std::vector<std::vector<uint32_t>> seq;
        for (uint32_t x : actors) seq.push_back({60, x});
        for (uint32_t name : {0x0B4u, 0x0A0u}) {
            for (uint32_t x : actors) seq.push_back({16, x, 0x00C00000 + name});
        }
        for (uint32_t x : actors) seq.push_back({180, x, 1, 1});
        for (uint32_t name : {0x094u, 0x0E0u}) {
            for (uint32_t x : actors) seq.push_back({16, x, 0x00C00000 + name});
        }
        return seq;
    };
    for (uint32_t x : {world, a, flagged}) WriteGuestU32(x + 576, 0x00A57600);
    WriteFloat(world + 1496, 0.375f);
    WriteDouble(level + 208, 0.625);
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(sequence(), expected({world, a, flagged}));
    EXPECT_EQ(ReadGuestU32(a + 576), 0u);  // touching slots cleared
    EXPECT_EQ(ReadGuestU32(a + 616), shared_made);
    EXPECT_EQ(ReadGuestU32(shared_made + 1240), static_cast<uint32_t>(-1000000));
    EXPECT_EQ(ReadGuestU32(0x2c512c), 0u);
    EXPECT_EQ(ReadGuest<double>(level + 208), 0.0);  // no option object
    EXPECT_EQ(ReadGuestU32(world + 1496), 0u);
    EXPECT_EQ(ReadGuestU32(world + 1616) & 0x82, 0x02u);  // 0x80 only while the passes run
    const std::vector<Seen> rate = CallsTo(0x2f8b0);
    bool logged = false;
    for (const Seen& s : rate)
        if (s.args[2] == 0x24afa0) {
            logged = true;
            EXPECT_EQ(s.args[4], 30u);  // 30.4 rounded to nearest
        }
    EXPECT_TRUE(logged);

    world_flags = 0x02;
    for (uint32_t x : {world, a, flagged}) WriteGuestU32(x + 576, 0x00A57600);
    WriteGuestU32(a + 616, 0x00BAD616);
    WriteFloat(world + 1496, 0.375f);
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(sequence(), expected({world, a}));
    EXPECT_EQ(ReadGuestU32(a + 576), 0x00A57600u);
    EXPECT_EQ(ReadGuestU32(a + 616), 0x00BAD616u);
    EXPECT_EQ(ReadGuest<double>(level + 208), 0.375);
    EXPECT_EQ(ReadGuestU32(world + 1616) & 0x80, 0u);
    std::vector<std::vector<uint32_t>> scale_lines;  // the world's f32 +1496 logged as a double
    for (const Seen& s : CallsTo(0x2f910))
        if (s.args[1] == 0x24af18) scale_lines.push_back({s.args[0], s.args[2], s.args[3]});
    const double scale = 0.375;
    uint32_t halves[2];
    std::memcpy(halves, &scale, 8);
    EXPECT_EQ(scale_lines, (std::vector<std::vector<uint32_t>>{{0x00106D00, halves[0], halves[1]}}));
}

// A client-side level (slot 136 giving 0) keeps actors marked 0x01 or 0x04 with their two
// role bytes swapped and destroys the others; the play order then keeps entries 0 and 1
// and groups the rest.
TEST_F(MapLoadTest, ClientSideActorsAndPlayOrder) {
    std::vector<uint32_t> actors{world, 0};
    const uint8_t marks[] = {0x01, 0x00, 0x04, 0x01, 0x05, 0x00};
    const uint32_t groups[] = {0x800, 0, 0, 0, 0x800, 0};
    for (int i = 0; i < 6; ++i) {
        const uint32_t x = Actor(base_class);
        WriteGuestU8(x + 40, marks[i]);
        WriteGuestU32(x + 392, groups[i]);
        WriteGuestU8(x + 453, 0x30 + i);
        WriteGuestU8(x + 454, 0x40 + i);
        actors.push_back(x);
    }
    actors.push_back(0);
    SetActors(actors);
    WriteGuestU8(world + 40, 0x04);
    level_is_server = 0;
    ASSERT_EQ(Load(), level);
    std::vector<uint32_t> destroyed;
    for (const Seen& s : CallsTo(ReadGuestU32(ReadGuestU32(level) + 152))) destroyed.push_back(s.args[0]);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{actors[3], actors[7]}));
    EXPECT_EQ(ReadGuestU8(actors[2] + 453), 0x40);
    EXPECT_EQ(ReadGuestU8(actors[2] + 454), 0x30);
    EXPECT_EQ(ReadGuestU8(actors[3] + 453), 0x31);  // destroyed, not swapped
    // Entries 0 and 1 (a zero), then 0x01 without 0x800, with 0x800, then the rest.
    EXPECT_EQ(ActorList(), (std::vector<uint32_t>{world, 0, actors[5], actors[2], actors[6], actors[3], actors[4],
                                                  actors[7]}));
    EXPECT_EQ(ReadGuestU32(level + 268), 3u);
    EXPECT_EQ(ReadGuestU32(level + 264), 5u);

    // The change recorder sees the removal and the addition.
    const uint32_t recorder = AllocData(16);
    Vtable(recorder, 4);
    const uint32_t record = RecAt(8, true);
    Slot(recorder, 4, record);
    WriteGuestU32(0x2c2f04, recorder);
    WriteGuestU32(level + 52, 0x00CAFE52);
    SetActors({world, actors[2]});
    ASSERT_EQ(Load(), level);
    const std::vector<Seen> recorded = CallsTo(record);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].args, (std::vector<uint32_t>{0x00CAFE52, level + 40, 0, 2, 0xFFFFFFFF, 4, 0x95080, 0x4b140}));
    EXPECT_EQ(recorded[1].args, (std::vector<uint32_t>{0x00CAFE52, level + 40, 0, 2, 1, 4, 0x95080, 0x4b140}));
}

// The base pass: a base tag takes the first actor carrying it; a floor seeker of a walking
// class in mode 0 or 5 probes, and drops the world as its base.
TEST_F(MapLoadTest, BasesFromTagsAndFloorProbes) {
    const uint32_t seeker = Actor(base_class), first = Actor(base_class), second = Actor(base_class),
                   lost = Actor(base_class);
    WriteGuestU32(seeker + 552, 0x7A6);
    WriteGuestU32(first + 512, 0x7A6);
    WriteGuestU32(second + 512, 0x7A6);
    WriteGuestU32(lost + 552, 0x999);
    const uint32_t walker = Actor(walker_classes[1]), idle = Actor(walker_classes[2]), other = Actor(base_class);
    for (uint32_t x : {walker, idle, other}) WriteGuestU8(x + 996, 0x02);
    WriteGuestU8(walker + 452, 5);
    WriteGuestU8(idle + 452, 1);
    SetActors({world, seeker, lost, first, second, walker, idle, other});
    Fake(0xd0b80, [this](GuestContext* c) {
        calls.push_back({0xd0b80, ReadGuestU32(c->esp), c->ecx, {}});
        WriteGuestU32(c->ecx + 536, world);
        c->esp += 4;
    });
    ASSERT_EQ(Load(), level);
    std::vector<std::vector<uint32_t>> bases;
    for (const Seen& s : CallsTo(0x6aae0)) bases.push_back({s.self, s.args[0], s.args[1]});
    EXPECT_EQ(bases, (std::vector<std::vector<uint32_t>>{{seeker, first, 0}, {walker, 0, 0}}));
    ASSERT_EQ(CallsTo(0xd0b80).size(), 1u);
    EXPECT_EQ(CallsTo(0xd0b80)[0].self, walker);
}

// Hand-over: the client's log, each viewport's input reset and ready call, the level's
// start, the URL kept by the engine and the options saved when asked.
TEST_F(MapLoadTest, HandOverToTheClient) {
    Client(2, 0);
    WriteGuestU32(0x2c5130, 0x00005130);
    SetString(url + 12, u"host");
    ASSERT_EQ(Load(), level);
    ASSERT_EQ(CallsTo(0x956c0).size(), 1u);
    EXPECT_EQ(CallsTo(0x956c0)[0].args, (std::vector<uint32_t>{client, level, url, 0}));
    std::vector<uint32_t> reset;
    for (const Seen& s : CallsTo(input_reset)) reset.push_back(s.self);
    EXPECT_EQ(reset, (std::vector<uint32_t>{ReadGuestU32(viewports[0] + 88), ReadGuestU32(viewports[1] + 88)}));
    const uint32_t ready = ReadGuestU32(ReadGuestU32(ReadGuestU32(viewports[1] + 92)) + 116);
    ASSERT_EQ(CallsTo(ready).size(), 1u);
    EXPECT_EQ(CallsTo(ready)[0].args, (std::vector<uint32_t>{viewports[1], 1}));
    // The first viewport's object has 0 at +108: bit 0x10 is cleared and the start gets 0.
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(level) + 228))[0].args[0], 0u);
    EXPECT_EQ(StringOf(engine + 124), u"host");
    EXPECT_EQ(ReadGuestU32(engine + 136), 0x1F90u);
    EXPECT_EQ(ReadGuestU32(engine + 176), 0x7A11Du);
    std::vector<uint32_t> keys;
    for (const Seen& s : CallsTo(0x10fd40)) {
        keys.push_back(s.args[1]);
        EXPECT_EQ(s.args[0], 0x24a47cu);
        EXPECT_EQ(s.args[2], 0x232698u);
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{0x232dcc, 0x244a08, 0x232920, 0x243aac, 0x24aef4, 0x24aee8, 0x24aecc}));
    WriteGuestU32(ReadGuestU32(viewports[0] + 92) + 108, 1);
    level_is_server = 0;
    GiveViewportsActors();
    WriteGuestU32(engine + 108, 0x00E0108);
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(level) + 228))[0].args[0], 1u);
    EXPECT_EQ(CallsTo(0x956c0)[0].args[1], 0x00E0108u);
    // A viewport whose set-up in the last level gave it no actor: the detach cannot go on.
    WriteGuestU32(viewports[1] + 48, 0);
    EXPECT_DEATH(Load(), "guest routine 0009CAF0 cannot go on: a client viewport has no actor");
}

// Two assertions whose report may return are followed by steps that would go through
// address 0: with no level fetched, the preparation would take the world actor of a level
// at 0; with no shared actor1312 made, its mark would be written at 0 + 1240.
TEST_F(MapLoadTest, AReturningAssertionBeforeAWriteThroughZeroStops) {
    static_load = [](GuestContext*, const Seen&) { return 0u; };
    EXPECT_DEATH(Load(), "guest routine 0009CAF0 cannot go on: no level was loaded to prepare");
    static_load = [this](GuestContext*, const Seen& s) { return s.args[4] == 1 ? level : 0u; };
    // The spawn gives an actor of another class: the shared slot stays 0.
    Slot(level, 160, RecAt(13, true, [this](GuestContext*, const Seen&) { return spawned; }));
    EXPECT_DEATH(Load(), "guest routine 0009CAF0 cannot go on: the level has no shared actor1312 to mark");
}

// A block that an exception leaves names itself in the error history; the object204
// passes' blocks also name the object by its path.
TEST_F(MapLoadTest, ThrowingBlocksNameThemselves) {
    Servers();
    Client(1);
    Fake(input_reset, [this](GuestContext* c) {
        PassHostGuards(c);
        c->esp += 4;
    });
    const uint32_t object = NewObject(160), object_class = ReadGuestU32(0x448fc0);
    Vtable(object, 32);
    WriteGuestU32(object + 36, object_class);
    Slot(object, 88, FakeAt([this](GuestContext* c) {
             PassHostGuards(c);
             c->esp += 24;
         }));
    Slot(object, 92, RecAt(1, true));
    const uint32_t table = AllocData(16);
    WriteWords(table, {0, object});
    WriteWords(kObjectTable, {table, 2});
    history.clear();
    ASSERT_EQ(Load(), level);
    // Two object204 passes (the level is not the start-up map), then the viewport loop.
    ExpectLines(history, {{0x229994, 0x24b1b8},
                          {0x22a69c, 0x00E00000 + (object & 0xFFFF)},
                          {0x229994, 0x24af5c},
                          {0x22a69c, 0x00E00000 + (object & 0xFFFF)},
                          {0x229994, 0x24af00}});
    WriteGuestU8(object + 144, 0x08);  // marked: skipped
    GiveViewportsActors();
    history.clear();
    Load();
    ExpectLines(history, {{0x229994, 0x24af00}});
}

// The set-up's and preparation's blocks name themselves when an exception other than a
// thrown text leaves them: the package list, a viewport's model data, its model lists and
// actor, the old package's save and the option object's call.
TEST_F(MapLoadTest, SetUpBlocksNameThemselves) {
    OldLevel(2);
    Client(1);
    const uint32_t old_model = ReadGuestU32(old_level + 140);
    WriteGuestU32(old_model + 1936, 0x00DA1936);
    SetOptions({u"save"});
    const uint32_t records = AllocData(68);
    WriteWords(0x28, {records, 1});
    const auto passing = [this](uint32_t result) {
        return [this, result](GuestContext* c, const Seen&) {
            PassHostGuards(c);
            return result;
        };
    };
    Rec(0x43990, 5, false, passing(0x00AB0043));                        // the list's linker
    Slot(ReadGuestU32(viewports[0] + 92), 272, RecAt(1, true, passing(0)));  // the model's release
    Slot(old_level, 152, RecAt(2, true, passing(0)));                  // the actor's destroy
    Rec(0x422f0, 6, false, passing(0));                                 // the save
    Slot(level, 92, RecAt(1, true, passing(0)));                        // the level's preparation
    history.clear();
    ASSERT_EQ(Load(0x00715700), level);
    ExpectLines(history, {{0x229994, 0x24b580},
                          {0x229994, 0x24b4ec},
                          {0x229994, 0x24b4c4},
                          {0x229994, 0x24b4a4},
                          {0x229994, 0x24b0b0}});
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// The object204 pass: each unmarked object of the class waits (5 ms sleeps) until the
// object +76 answers request 5445, hands its work record over, and the pass logs the
// seconds it took by the cycle counter when timing is on, else by the tick clock.
TEST_F(MapLoadTest, Object204PassWaitsHandsOverAndTimes) {
    Servers();
    WriteGuestU32(package + 32, Name(u"entry"));  // one pass only
    int answers = 0;
    Slot(server, 400, RecAt(2, true, [&](GuestContext*, const Seen& s) { return s.args[1] == 2 && ++answers % 3 == 0; }));
    const uint32_t object = NewObject(160), object_class = ReadGuestU32(0x448fc0);
    Vtable(object, 32);
    WriteGuestU32(object + 36, object_class);
    WriteGuestU32(object + 140, 0x00DA7A14);
    WriteGuestU8(object + 144, 0xF7);  // every mark but the skip bit 0x08
    const uint32_t handed = RecAt(5, true), done = RecAt(1, true);
    Slot(object, 88, handed);
    Slot(object, 92, done);
    const uint32_t table = AllocData(16);
    WriteWords(table, {object, world});
    WriteWords(kObjectTable, {table, 2});
    static uint64_t stamp = 0;
    stamp = 0x0000000100000000;
    GuestTimestampOverride = [] { return stamp += 0x2000000; };
    WriteGuestU32(0x2c5180, 1);
    WriteFloat(0x296428, 0.001953125f);
    WriteDouble(0x22fdb8, 4294967296.0);
    ASSERT_EQ(Load(), level);
    GuestTimestampOverride = nullptr;
    std::vector<uint32_t> sequence;
    for (const Seen& s : calls) {
        if (s.at == 0x4b040) sequence.push_back(s.args[0]);
        if (s.at == handed || s.at == done) sequence.push_back(s.at);
        if (s.at == ReadGuestU32(ReadGuestU32(server) + 228)) sequence.push_back(s.args[1]);
    }
    EXPECT_EQ(sequence, (std::vector<uint32_t>{0x3BA3D70A, 0x3BA3D70A, handed, 0x00DA7A14, done}));
    const uint32_t record = CallsTo(handed)[0].args[0];
    EXPECT_EQ(CallsTo(handed)[0].args, (std::vector<uint32_t>{record, 0, 0, 0xFFFFFFFF, server}));
    EXPECT_EQ(CallsTo(done)[0].args[0], record);
    const std::vector<Seen> asks = CallsTo(ReadGuestU32(ReadGuestU32(server) + 400));
    EXPECT_EQ(asks.back().args, (std::vector<uint32_t>{5445, 0}));
    // Two readings 0x2000000 cycles apart, times the seconds per cycle.
    bool logged = false;
    for (const Seen& s : CallsTo(0x2f910))
        if (s.args[1] == 0x24b178) {
            logged = true;
            double seconds;
            const uint64_t bits = uint64_t{s.args[3]} << 32 | s.args[2];
            std::memcpy(&seconds, &bits, 8);
            EXPECT_EQ(seconds, double{0x2000000} * 0.001953125);
        }
    EXPECT_TRUE(logged);
    WriteGuestU32(0x2c5180, 0);
}

// Native layout checks: a field of the named class object at another offset than the
// native one is logged on the error device (name compared without case); a class whose
// size differs fails its assertion.
TEST_F(MapLoadTest, LayoutChecksLogFieldsAtTheWrongOffset) {
    const uint32_t class_object = NewObject(64), right = NewObject(96), wrong = NewObject(96), other = NewObject(96);
    WriteGuestU32(class_object + 56, right);
    WriteGuestU32(right + 44, wrong);
    WriteGuestU32(wrong + 44, other);
    WriteGuestU32(right + 32, Name(u"t" + Digits(0x243dd4)));
    WriteGuestU32(right + 72, 460);
    WriteGuestU32(wrong + 32, Name(u"LOCATIONB"));
    WriteWideText(0x24b2f8, u"locationb");
    WriteGuestU32(wrong + 72, 480);
    WriteGuestU32(other + 32, Name(u"Other"));
    WriteGuestU32(other + 72, 1);
    // The actor3428 class object: one field off (0x24b2d0 at 2484 for 2480), one right.
    const uint32_t pawn_object = NewObject(64), linked = NewObject(96), speed = NewObject(96);
    WriteGuestU32(pawn_object + 56, linked);
    WriteGuestU32(linked + 44, speed);
    WriteWideText(0x24b2d0, u"Linked");
    WriteWideText(0x24b2b4, u"Speed");
    WriteGuestU32(linked + 32, Name(u"linked"));
    WriteGuestU32(linked + 72, 2484);
    WriteGuestU32(speed + 32, Name(u"SPEED"));
    WriteGuestU32(speed + 72, 1236);
    Rec(0x3b950, 4, false, [&](GuestContext*, const Seen& s) {
        return s.args[2] == 0x22b38c ? class_object : s.args[2] == 0x24b2e0 ? pawn_object : 0u;
    });
    WriteGuestU32(0x447f68 + 0, base_class);
    WriteGuestU32(base_class + 24, 0x00BA5E24);
    ClassRecord(0x448fb4, 2945, base_class);  // actor2944's size is off by one
    ASSERT_EQ(Load(), level);
    std::vector<std::vector<uint32_t>> logged;
    for (const Seen& s : CallsTo(0x2f910))
        if (s.args[1] == 0x24b318) logged.push_back(s.args);
    // Both base-class rows walk the same class object: only the second row's field is off.
    EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{{0x00E77D00, 0x24b318, 0x22b38c, 0x24b2f8, 480, 476},
                                                          {0x00E77D00, 0x24b318, 0x24b2e0, 0x24b2d0, 2484, 2480}}));
    EXPECT_EQ(CallsTo(0x3b950)[0].args, (std::vector<uint32_t>{ReadGuestU32(0x2f5a6c), 0x00BA5E24, 0x22b38c, 0}));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24b418, 0x2495c4, 1515}));
}

// A viewport's model data: released through the viewport object when the model holds
// some, and the model's two lists emptied (the second's elements marked -1 first).
TEST_F(MapLoadTest, ViewportModelDataIsReleased) {
    OldLevel(1);
    Client(1);
    const uint32_t old_model = ReadGuestU32(old_level + 140);
    WriteGuestU32(old_model + 1936, 0x00DA1936);
    WriteGuestU32(old_model + 1892, 1);
    const uint32_t a = AllocData(40), b = AllocData(60);
    WriteWords(old_model + 1868, {a, 2, 2});
    WriteWords(old_model + 1880, {b, 3, 3});
    std::vector<uint32_t> marks;
    Rec(0x30330, 1, true, [&](GuestContext* c, const Seen&) {
        if (c->ecx == old_model + 1880)
            for (uint32_t k = 0; k < 3; ++k) marks.push_back(ReadGuestU32(b + 20 * k + 16));
        WriteGuestU32(c->ecx, 0);
        return 0u;
    });
    ASSERT_EQ(Load(), level);
    const uint32_t object = ReadGuestU32(viewports[0] + 92);
    EXPECT_EQ(CallsTo(ReadGuestU32(ReadGuestU32(object) + 272))[0].args[0], old_model);
    EXPECT_EQ(ReadGuestU32(old_model + 1936), 0u);
    EXPECT_EQ(ReadGuestU32(old_model + 1892), 0u);
    EXPECT_EQ(ReadWords(old_model + 1868, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(old_model + 1880, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(marks, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_TRUE(LoggedFormat(0x24b540));
    EXPECT_TRUE(LoggedFormat(0x24b510));
}

// The routine's secondary entries, each entered with the frame as the routine's prologue
// leaves it and the slots its stage has filled: each does its head and runs to the end,
// returning the level with the arguments popped and the caller's registers back.
TEST_F(MapLoadTest, SecondaryEntriesRunTheRestOfTheRoutine) {
    const uint32_t tagged = Actor(base_class), order_data = AllocData(16), walked_field = AllocData(80);
    struct Case {
        const char* name;
        uint32_t entry;
        std::function<void(uint32_t ebp)> prepare;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"load's end returned", 0x9cee0, [](uint32_t) {},
         [&] {
             EXPECT_TRUE(CallsTo(0x3a3b0).empty());
             EXPECT_TRUE(CallsTo(0x3a2b0).empty());
             EXPECT_EQ(ReadGuestU32(engine + 104), level);
         }},
        {"save option's test", 0x9d0f4,
         [&](uint32_t ebp) {
             OldLevel(4);
             WriteGuestU32(engine + 104, old_level);
             WriteGuestU32(ebp - 52, 4);
             SetOptions({u"save"});
             guest::Push(&ctx, 0x24b4b8);
             ctx.eax = 0x123456FF;
         },
         [&] {
             const Seen first = CallsTo(0x10fe40)[0];
             EXPECT_EQ(first.ret, 0x9d0fcu);
             EXPECT_EQ(first.self, url);
             EXPECT_EQ(first.args[0], 0x24b4b8u);
             EXPECT_EQ(saved_name, u"Slot#4");
             EXPECT_TRUE(CallsTo(0x421f0).empty());  // the steps before it not run
         }},
        {"fourth field check's name fetch", 0x9d60f,
         [&](uint32_t ebp) {
             WriteGuestU32(engine + 104, level);
             // The walk stands on a field named like the fourth row's, at the wrong offset.
             WriteWideText(0x24b2b4, u"Speed");
             WriteGuestU32(walked_field + 32, Name(u"speed"));
             WriteGuestU32(walked_field + 72, 1240);
             WriteGuestU32(walked_field + 44, 0);
             WriteWords(ebp - 44, {0x00C1A550, walked_field});
         },
         [&] {
             EXPECT_TRUE(CallsTo(0x3b950).empty());  // the walk is the frame's, not found again
             const std::vector<Seen> compares = CallsTo(0x13660);
             ASSERT_FALSE(compares.empty());
             EXPECT_GT(compares[0].ret, 0x9d60fu);
             EXPECT_EQ(compares[0].args[1], 0x24b2b4u);
             std::vector<std::vector<uint32_t>> logged;
             for (const Seen& s : CallsTo(0x2f910))
                 if (s.args[1] == 0x24b318) logged.push_back(s.args);
             EXPECT_EQ(logged, (std::vector<std::vector<uint32_t>>{
                                   {ReadGuestU32(0x296194), 0x24b318, 0x24b2e0, 0x24b2b4, 1240, 1236}}));
         }},
        {"class object's names", 0x9dacf,
         [&](uint32_t ebp) {
             WriteGuestU32(engine + 104, level);
             WriteGuestU32(ebp - 48, world);
             WriteGuestU32(ebp - 52, 1);
             WriteGuestU32(tagged + 772, 0x00AA0772);
             SetActors({world, tagged});
             ctx.esi = tagged;
         },
         [&] {
             const std::vector<Seen> names = CallsTo(0x36be0);
             ASSERT_GE(names.size(), 2u);
             EXPECT_EQ(names[0].self, 0x00AA0772u);
             EXPECT_EQ(names[1].self, tagged);
             EXPECT_EQ(CallsTo(0x2f910)[0].args[0], ReadGuestU32(0x2c2efc));
             EXPECT_EQ(CallsTo(0x2f910)[0].args[1], 0x24b248u);
             EXPECT_EQ(ReadGuestU32(tagged + 772), 0u);
         }},
        {"instance spawn", 0x9e1f6,
         [&](uint32_t ebp) {
             WriteGuestU32(engine + 104, level);
             WriteGuestU32(ebp - 48, world);
             ctx.ebx = named_class;
         },
         [&] {
             const Seen spawn = CallsTo(ReadGuestU32(ReadGuestU32(level) + 160))[0];
             EXPECT_EQ(spawn.ret, 0x9e1fcu);
             EXPECT_EQ(spawn.args[0], named_class);
             EXPECT_EQ(ReadGuestU32(world + 1724), spawned);
         }},
        {"saved form's second event pass", 0x9ebe4,
         [&](uint32_t ebp) {
             WriteGuestU32(engine + 104, level);
             WriteGuestU32(ebp - 48, world);
             WriteGuestU32(world + 1616, 0x82);
             WriteWords(0x4486b4, {0x0B4});
             WriteWords(0x4485a0, {0x0A0});
         },
         [&] {
             const std::vector<Seen> events = CallsTo(actor_slot[16]);
             ASSERT_FALSE(events.empty());
             EXPECT_EQ(events[0].args[0], 0x00C000A0u);
             EXPECT_TRUE(CallsTo(actor_slot[60]).empty());
             EXPECT_EQ(ReadGuestU32(world + 1616) & 0x80, 0u);
         }},
        {"play order's copy", 0x9f107,
         [&](uint32_t ebp) {
             WriteGuestU32(engine + 104, level);
             WriteGuestU32(ebp - 48, world);
             WriteWords(order_data, {world, 0x00A11001, 0x00A11002});
             WriteWords(ebp - 108, {order_data, 3, 3});
             WriteWords(level + 40, {0, 0, 0});
         },
         [&] {
             EXPECT_EQ(ActorList(), (std::vector<uint32_t>{world, 0x00A11001, 0x00A11002}));
             EXPECT_EQ(ReadGuestU32(level + 48), 3u + 9u / 8 + 32u);  // grown by the DynArray rule
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        old_level = 0;
        WriteGuestU32(engine + 104, 0);
        WriteGuestU32(world + 1616, 0);
        SetActors({world});
        PrepareCall({url, 0, 0, error_text});
        const uint32_t head = ReadGuestU32(kpcr);
        guest::GuardFrameEnter(&ctx, guest::kHostFrameHandler, 3896);
        const uint32_t ebp = ctx.ebp;
        for (uint32_t at = ebp - 3908; at < ebp - 16; at += 4) WriteGuestU32(at, 0);
        WriteGuestU32(ebp - 20, engine);
        c.prepare(ebp);
        calls.clear();
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.eax, level);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        c.check();
    }
}

}  // namespace TW_TEST_FILE_ID
