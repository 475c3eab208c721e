// The per-frame update (clock, collection, ambient sounds, music, listener), the choice of
// viewport, the player-class cast and the lower-case copy.
#include <algorithm>
#include <functional>

#include "manager_fixture.h"

namespace TW_TEST_FILE_ID {

struct MusicCall {
    std::string name;
    uint32_t mode;
    float fade;
};

class UpdateTest : public ManagerFixture {
protected:
    static constexpr uint32_t kInterval = 0x257ab4, kPause = 0x257abc, kRadiusStep = 0x24b898;
    const float interval = 4.5f, pause = 2.75f, radius_step = 2.5f;
    uint32_t viewport = 0, viewer = 0, player = 0, level = 0, level_array = 0, settings = 0, player_class = 0;
    uint32_t viewport_ready = 2, device_init_ok = 1;  // ready: any non-zero result
    std::vector<float> device_updates;
    int collections = 0, commits = 0;
    std::vector<MusicCall> music;
    std::vector<std::vector<uint32_t>> listener_positions, listener_velocities, orientations, rotators, factors;
    std::vector<uint32_t> resources;
    const float frame_values[12] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f};

    void SetUp() override {
        ManagerFixture::SetUp();
        WriteFloat(kInterval, interval);
        WriteFloat(kPause, pause);
        WriteFloat(kRadiusStep, radius_step);
        WriteWideText(0x258c84, u".ogg");
        WriteWideText(0x2316e4, u"\\");
        WriteWideText(0x2298a8, u"");
        for (int i = 0; i < 12; ++i) WriteFloat(0x2c51a8 + 4 * i, frame_values[i]);
        // Codes 1..5 reach the cases in this order in the fixture's table.
        WriteWords(0x13258c, {0x132162, 0x132146, 0x132170, 0x13214d, 0x132154});
        Fake(0x12cec0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 device_updates.push_back(F(a[0]));
                 return 1u;
             }));
        Fake(0x131ac0, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 ++collections;
                 return 0u;
             }));
        Fake(0x36aa0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 return Str(c->ecx) == Wide(a[0]) ? 1u : 0u;
             }));
        Fake(0x2eed0, [](GuestContext* c) {
            const uint32_t a = ReadGuestU32(c->esp + 4), b = ReadGuestU32(c->esp + 8);
            double sum = 0;
            for (int i = 0; i < 3; ++i) {
                const double d = static_cast<double>(F(ReadGuestU32(a + 4 * i))) - F(ReadGuestU32(b + 4 * i));
                sum += d * d;
            }
            guest::FpuPush(c, sum);
            c->esp += 4;
        });
        Fake(0x1c7f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotators.push_back(ReadWords(a[0], 3));
                 for (int i = 0; i < 12; ++i) WriteFloat(c->ecx + 4 * i, F(ReadGuestU32(c->ecx + 4 * i)) * 2.0f);
                 return 0u;
             }));
        Fake(0x13620, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const size_t at = Wide(a[0]).find(Wide(a[1]));
                 return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
             }));
        Fake(0x13660, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = Wide(a[0]), y = Wide(a[1]);
                 for (auto* s : {&x, &y})
                     for (char16_t& ch : *s) ch = ch >= 'A' && ch <= 'Z' ? ch + 32 : ch;
                 return x == y ? 0u : 1u;
             }));
        Fake(0x315a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string w = Wide(a[0]);
                 const uint32_t b = AllocData(static_cast<uint32_t>(w.size()) + 1);
                 for (size_t i = 0; i <= w.size(); ++i) WriteGuestU8(b + i, i < w.size() ? static_cast<uint8_t>(w[i]) : 0);
                 return b;
             }));
        Fake(0x239f0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(a[0], Str(c->ecx) + Wide(a[1]));
                 return a[0];
             }));
        Fake(0x23a80, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(a[0], Str(c->ecx) + Str(a[1]));
                 return a[0];
             }));
        // The file manager resolves a name to "res:" + the name.
        const uint32_t files = AllocData(4), files_vtable = AllocData(80);
        WriteGuestU32(files, files_vtable);
        WriteGuestU32(0x2961a4, files);
        WriteGuestU32(files_vtable + 76, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[1], 0u);
                          EXPECT_EQ(a[2], 2u);
                          const std::u16string w = u"res:" + Wide(a[0]);
                          const uint32_t t = AllocData(2 * static_cast<uint32_t>(w.size()) + 2);
                          WriteWideText(t, w);
                          return t;
                      })));
        Fake(0x12bdc0, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, device);
                 music.push_back({a[0] ? ReadText(a[0]) : "", a[1], F(a[2])});
                 return 1u;
             }));
        Fake(0x12c040, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 listener_positions.push_back(ReadWords(a[0], 3));
                 EXPECT_EQ(a[1], 0u);
                 return 1u;
             }));
        Fake(0x12c0d0, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 listener_velocities.push_back(ReadWords(a[0], 3));
                 return 1u;
             }));
        Fake(0x12c160, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> both = ReadWords(a[0], 3), top = ReadWords(a[1], 3);
                 both.insert(both.end(), top.begin(), top.end());
                 both.push_back(a[2]);
                 orientations.push_back(both);
                 return 1u;
             }));
        Fake(0x12c2a0, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 ++commits;
                 return 1u;
             }));
        Fake(0x12cdf0, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return device_init_ok; }));
        Fake(0x12c220, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 factors.push_back(a);
                 return 1u;
             }));
        // The sound resources the iterator finds.
        Fake(0x131390, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteWords(c->ecx, {0x01E50000, 0});
                 return c->ecx;
             }));
        Fake(0x11e10, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) + 1);
                 return c->ecx;
             }));
        // The name table: entry i's text at +12.
        const uint32_t names = AllocData(4 * 16);
        WriteGuestU32(0x381030, names);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t entry = AllocData(32);
            WriteWideText(entry + 12, u"name" + std::u16string(1, u'a' + i));
            WriteGuestU32(names + 4 * i, entry);
        }

        // The viewport, its player, the viewer actor and the level: engine objects, zero past
        // the fields the test writes.
        viewport = AllocZeroedData(300);
        const uint32_t vtable = AllocData(160);
        WriteGuestU32(viewport, vtable);
        WriteGuestU32(vtable + 132, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          return viewport_ready;
                      })));
        WriteGuestU32(viewport + 32, 3);
        player_class = AllocZeroedData(1280);
        WriteGuestU32(0x4483b0, player_class);
        const uint32_t derived = AllocZeroedData(1280);
        WriteGuestU32(derived + 40, player_class);
        player = AllocZeroedData(256);
        WriteGuestU32(player + 36, derived);
        viewer = Actor(0, 0, 0);
        WriteGuestU32(viewer + 2520, 0x800);
        settings = AllocZeroedData(1700);
        SetString(settings + 1600, u"set");
        WriteGuestU32(viewer + 504, settings);
        level = AllocZeroedData(64);
        WriteGuestU32(viewer + 508, level);
        WriteGuestU32(viewport + 24, player);
        WriteGuestU32(viewport + 48, viewer);
        WriteGuestU32(manager + 104, viewport);
        SetString(manager + 84, u"Music");
        WriteDouble(manager + 108, now - 0.25);
        WriteDouble(manager + 116, now);
    }
    void SetLevelActors(const std::vector<uint32_t>& actors) {
        level_array = AllocData(4 * static_cast<uint32_t>(actors.size()) + 4);
        for (size_t i = 0; i < actors.size(); ++i) WriteGuestU32(level_array + 4 * i, actors[i]);
        WriteWords(level + 40, {level_array, static_cast<uint32_t>(actors.size())});
    }
    void SetResources(const std::vector<uint32_t>& list) {
        resources = list;
        const uint32_t array = AllocData(4 * static_cast<uint32_t>(list.size()) + 4);
        for (size_t i = 0; i < list.size(); ++i) WriteGuestU32(array + 4 * i, list[i]);
        WriteGuestU32(0x38511c, array);
        WriteGuestU32(0x385120, static_cast<uint32_t>(list.size()));
    }
    // An actor with an ambient sound of the given radius code and volume.
    uint32_t Ambient(float x, uint32_t resource, uint8_t code = 0, uint8_t volume = 90) {
        const uint32_t a = Actor(x, 0, 0);
        WriteGuestU32(a + 528, resource);
        WriteGuestU8(a + 984, code);
        WriteGuestU8(a + 985, volume);
        return a;
    }
    uint32_t SampledResource(uint32_t name_index = 5) {
        const uint32_t r = Resource();
        WriteGuestU32(r + 32, name_index);
        samples_made[r] = AllocData(32);
        return r;
    }
    void Update() {
        now += 0.25;
        CallThiscall(kUpdate, manager, {0xA1, 0xA2, 0xA3, 0xA4});
    }
    uint32_t AmbientVoice(uint32_t actor) { return CallThiscall(kFind, manager, {actor, 4}); }
};

TEST_F(UpdateTest, TheFirstCallOnlyArms) {
    WriteGuestU32(manager + 7320, 0);
    Update();
    EXPECT_EQ(ReadGuestU32(manager + 7320), 1u);
    EXPECT_TRUE(device_updates.empty());
    EXPECT_TRUE(listener_positions.empty());
    // Without a device nothing happens at all.
    WriteGuestU32(manager + 7320, 0);
    WriteGuestU32(manager + 100, 0);
    Update();
    EXPECT_EQ(ReadGuestU32(manager + 7320), 0u);
    // Armed: the device advances.
    WriteGuestU32(manager + 100, device);
    WriteGuestU32(manager + 7320, 1);
    Update();
    EXPECT_EQ(device_updates.size(), 1u);
}

TEST_F(UpdateTest, FrameTimeClampsAndCollectionInterval) {
    WriteGuestU32(manager + 104, 0);  // the clock steps only
    struct Row {
        double since_update, since_collection;
        float delta;
        bool collects;
    } rows[] = {
        {0.5, 4.5, 0.5f, true},  {-1.0, 4.4, zero, false},      {0.875, 0.0, one, false},
        {5.0, 100.0, one, true}, {0.8125, 4.4999, 0.8125f, false}, {NAN, 1.0, one, false},
    };
    for (const Row& r : rows) {
        device_updates.clear();
        collections = 0;
        now = 1000.0;
        WriteDouble(manager + 108, std::isnan(r.since_update) ? r.since_update : now - r.since_update);
        WriteDouble(manager + 116, now - r.since_collection);
        CallThiscall(kUpdate, manager, {0, 0, 0, 0});
        ASSERT_EQ(device_updates.size(), 1u);
        EXPECT_EQ(Bits(device_updates[0]), Bits(r.delta)) << r.since_update;
        EXPECT_EQ(collections, r.collects ? 1 : 0) << r.since_collection;
        double stored;
        std::memcpy(&stored, GuestPtr(manager + 108), 8);
        EXPECT_EQ(stored, now);
    }
}

TEST_F(UpdateTest, AmbientSoundsStartAtTheRadiusEdgeAndStopBeyondIt) {
    const uint32_t hum = SampledResource(5), buzz = SampledResource(6);
    // Radius code 0: 1 x 2.5. Code 3: 4 x 2.5 = 10.
    const uint32_t edge = Ambient(2.5f, hum), beyond = Ambient(std::nextafter(2.5f, 3.0f), hum),
                   far_ok = Ambient(-9.75f, hum, 3, 200), silent = Ambient(1.0f, 0), twin = Ambient(0.5f, hum);
    SetLevelActors({edge, 0, beyond, far_ok, silent, twin});
    Update();
    EXPECT_NE(AmbientVoice(edge), 0u);
    EXPECT_EQ(AmbientVoice(beyond), 0u);
    EXPECT_NE(AmbientVoice(far_ok), 0u);
    EXPECT_NE(AmbientVoice(twin), 0u);  // the same resource: each owner its own voice
    const uint32_t twin_voice = AmbientVoice(twin);
    EXPECT_NE(twin_voice, AmbientVoice(edge));
    EXPECT_EQ(VoiceCount(), 3u);
    // Each was played with its volume and radius, then looped.
    const uint32_t v = AmbientVoice(far_ok);
    EXPECT_EQ(ReadGuestU32(Channel(v) + 20), Bits(std::min(200.0f * volume_scale, one)));
    EXPECT_EQ(ReadGuestU32(Channel(v) + 24), Bits(10.0f));
    const auto plays = EventsOf(v, 10);
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[1].args[0], 1u);
    // The log line names the resource and the actor.
    ASSERT_GE(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x258cacu);
    EXPECT_EQ(Wide(logs[0].args[3]), u"namef");
    EXPECT_EQ(logs[0].args[4], edge + 2);

    // Nothing new while they play on.
    created.clear();
    Update();
    EXPECT_TRUE(created.empty());
    // Out of range, another sound, a resting actor: each ambient voice stops; the new sound plays.
    const uint32_t old_edge = AmbientVoice(edge), old_far = AmbientVoice(far_ok), old_twin = AmbientVoice(twin);
    WriteFloat(edge + 620, 2.6f);
    WriteGuestU32(far_ok + 528, buzz);
    WriteGuestU32(twin + 392, 1);
    Update();
    EXPECT_EQ(EventsOf(old_edge, 0).size(), 1u);
    EXPECT_EQ(EventsOf(old_far, 0).size(), 1u);
    EXPECT_EQ(EventsOf(old_twin, 0).size(), 1u);
    ASSERT_NE(AmbientVoice(far_ok), 0u);
    EXPECT_EQ(ReadGuestU32(Channel(AmbientVoice(far_ok)) + 16), buzz);
    EXPECT_EQ(AmbientVoice(edge), 0u);
}

// The play call gets the actor, slot 4, the resource, the actor's location by value, the
// scaled volume, the radius and three zeros (pitch, no-location, distort).
TEST_F(UpdateTest, AmbientPlayCallPassesTheActorsLocationVolumeAndRadius) {
    std::vector<RecordedCall> plays;
    WriteGuestU32(manager_vtable + 120, FakeAt(Recorder(11, &plays, true)));
    const uint32_t hum = SampledResource();
    const uint32_t a = Ambient(1.25f, hum, 1, 40);
    WriteWords(a + 624, {Bits(-0.5f), Bits(0.75f)});
    SetLevelActors({a});
    Update();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].args, (std::vector<uint32_t>{a, 4, hum, Bits(1.25f), Bits(-0.5f), Bits(0.75f),
                                                    Bits(40.0f * volume_scale), Bits(2 * radius_step), 0, 0, 0}));
}

// The check keeps an ambient voice only while its owner (in the level or not) is in range
// and still asks for the sound it plays; without a free channel nothing new starts.
TEST_F(UpdateTest, AmbientCheckAndAnEmptyPool) {
    const uint32_t hum = SampledResource(), buzz = SampledResource();
    const uint32_t same = Ambient(1.0f, hum), changed = Ambient(1.0f, hum), starting = Ambient(0.5f, hum);
    PlaySound(same, 4, hum);
    PlaySound(changed, 4, buzz);
    const uint32_t kept = AmbientVoice(same), stopped = AmbientVoice(changed);
    WriteGuestU32(manager + kFree, 0);
    SetLevelActors({starting});
    logs.clear();
    Update();
    EXPECT_TRUE(EventsOf(kept, 0).empty());
    EXPECT_EQ(EventsOf(stopped, 0).size(), 1u);
    EXPECT_EQ(AmbientVoice(starting), 0u);
    // The stop gave a channel back: the next frame starts the sound.
    EXPECT_TRUE(logs.empty());
    Update();
    EXPECT_NE(AmbientVoice(starting), 0u);
}

TEST_F(UpdateTest, AmbientPassNeedsViewerFlagsSettingsAndAnIdlePlayer) {
    const uint32_t hum = SampledResource();
    const uint32_t near = Ambient(0.0f, hum);
    SetLevelActors({near});
    // A paused ambient voice and another slot's voice are left alone by the check.
    const uint32_t other = Actor(0, 0, 0);
    PlaySound(other, 4, hum);
    PlaySound(other, 2, hum);
    const uint32_t paused = AmbientVoice(other), slot2 = CallThiscall(kFind, manager, {other, 2});
    WriteGuestU32(paused + 16, ReadGuestU32(paused + 16) | 0x20);
    // Each of these turns the pass off (and is undone after its row).
    const uint32_t stranger_class = AllocZeroedData(1280);  // an engine object
    struct Row {
        uint32_t address, spoiled;
    } rows[] = {{viewer + 2520, 0x37FF}, {settings + 1604, 0}, {player + 204, 1}, {player + 36, stranger_class}};
    for (const Row& r : rows) {
        const uint32_t kept = ReadGuestU32(r.address);
        WriteGuestU32(r.address, r.spoiled);
        Update();
        EXPECT_EQ(AmbientVoice(near), 0u) << std::hex << r.address;
        WriteGuestU32(r.address, kept);
    }
    WriteGuestU32(viewport + 24, 0);  // no player
    Update();
    EXPECT_EQ(AmbientVoice(near), 0u);
    WriteGuestU32(viewport + 24, player);
    Update();
    EXPECT_NE(AmbientVoice(near), 0u);
    EXPECT_TRUE(EventsOf(paused, 0).empty());
    EXPECT_TRUE(EventsOf(slot2, 0).empty());
}

TEST_F(UpdateTest, WithoutAViewerActorAmbientVoicesStopAndMusicAndListenerWait) {
    const uint32_t hum = SampledResource(), a = Ambient(0.0f, hum);
    SetLevelActors({a});
    Update();
    const uint32_t v = AmbientVoice(a);
    ASSERT_NE(v, 0u);
    listener_positions.clear();
    music.clear();
    WriteGuestU32(viewport + 48, 0);
    Update();
    EXPECT_EQ(EventsOf(v, 0).size(), 1u);
    EXPECT_TRUE(music.empty());
    EXPECT_TRUE(listener_positions.empty());
    EXPECT_EQ(commits, 1);
}

TEST_F(UpdateTest, MusicFollowsTheLevelInAnyCase) {
    struct Row {
        std::u16string asked, stored;
    } rows[] = {
        {u"Theme", u"Music\\Theme.ogg"},
        {u"MUSIC\\Boss.OGG", u"MUSIC\\Boss.OGG"},  // folder and extension already there
        {u"music/other.Ogg", u"music/other.Ogg"},
        {u"Boss", u"Music\\Boss.ogg"},
    };
    for (const Row& r : rows) {
        music.clear();
        SetString(viewer + 2648, r.asked);
        WriteGuestU8(viewer + 2666, 2);
        WriteFloat(manager + 7312, 9.0f);
        WriteGuestU32(manager + 7316, 1);
        Update();
        EXPECT_EQ(Str(manager + 7300), r.stored);
        ASSERT_EQ(music.size(), 1u);
        std::string narrow;
        for (char16_t c : u"res:" + r.stored) narrow.push_back(static_cast<char>(c));
        EXPECT_EQ(music[0].name, narrow);
        EXPECT_EQ(music[0].mode, 0u);  // code 2 reaches the cut in the fixture's table
        EXPECT_EQ(music[0].fade, 0.0f);
        EXPECT_EQ(ReadGuestU32(manager + 7312), 0u);
        EXPECT_EQ(ReadGuestU32(manager + 7316), 0u);
    }
    // The same name in another case asks for nothing new.
    music.clear();
    SetString(viewer + 2648, u"music\\boss.OGG");
    Update();
    EXPECT_TRUE(music.empty());
}

TEST_F(UpdateTest, TransitionCodesSelectModeAndFade) {
    const std::pair<uint32_t, float> want[] = {{1, 5.0f},  {1, 10.0f}, {0, 0.0f}, {1, 5.0f},
                                               {2, 5.0f},  {1, 2.0f},  {1, 5.0f}, {1, 5.0f}};
    for (uint32_t code = 0; code < 8; ++code) {
        music.clear();
        SetString(viewer + 2648, code % 2 ? u"a" : u"b");
        WriteGuestU8(viewer + 2666, code == 7 ? 255 : code);
        Update();
        ASSERT_EQ(music.size(), 1u);
        EXPECT_EQ(music[0].mode, want[code].first) << code;
        EXPECT_EQ(music[0].fade, want[code].second) << code;
    }
}

TEST_F(UpdateTest, EndedMusicFadesOutThenStartsAgainAfterThePause) {
    SetString(viewer + 2648, u"Music\\Loop.ogg");
    Update();
    const uint32_t stream = AllocData(720);
    WriteGuestU32(device + 288, stream);
    WriteGuestU32(stream + 656, 1);
    music.clear();
    Update();  // still playing: the timer counts
    EXPECT_TRUE(music.empty());
    EXPECT_EQ(F(ReadGuestU32(manager + 7312)), 0.25f);
    WriteGuestU32(stream + 656, 2);
    Update();
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0].name, "");
    EXPECT_EQ(music[0].mode, 1u);
    EXPECT_EQ(music[0].fade, 10.0f);
    EXPECT_EQ(ReadGuestU32(manager + 7316), 1u);
    EXPECT_EQ(ReadGuestU32(manager + 7312), 0u);
    // The pause is 2.75 s: ten frames of 0.25 s are not enough, the eleventh is.
    music.clear();
    for (int i = 0; i < 10; ++i) Update();
    EXPECT_TRUE(music.empty());
    Update();
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0].name, "d:\\Music\\Loop.ogg");  // resolved by the path routine
    EXPECT_EQ(music[0].mode, 0u);
    EXPECT_EQ(music[0].fade, 0.0f);
    EXPECT_EQ(Str(manager + 7300), u"Music\\Loop.ogg");
    EXPECT_EQ(ReadGuestU32(manager + 7316), 0u);
    // A name that does not resolve is logged.
    WriteGuestU32(manager + 7316, 1);
    WriteFloat(manager + 7312, pause);
    resolve_ok = 0;
    logs.clear();
    music.clear();
    Update();
    EXPECT_TRUE(music.empty());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x258c48u);
    EXPECT_EQ(Wide(logs[0].args[3]), u"Music\\Loop.ogg");
    // No name to start again: the pause may run on, nothing starts and the flag stays.
    SetString(viewer + 2648, u"");
    SetString(manager + 7300, u"");
    WriteGuestU32(manager + 7316, 1);
    WriteFloat(manager + 7312, pause);
    resolve_ok = 1;
    logs.clear();
    Update();
    EXPECT_TRUE(music.empty());
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(ReadGuestU32(manager + 7316), 1u);
}

TEST_F(UpdateTest, ListenerFollowsTheCamera) {
    WriteWords(viewport + 248, {Bits(1.0f), Bits(-2.0f), Bits(3.0f), 0x111, 0x222, 0x333});
    WriteWords(viewer + 684, {Bits(4.0f), Bits(5.0f), Bits(6.0f)});
    const uint32_t hum = SampledResource();
    SetLevelActors({Ambient(0.0f, hum)});
    const uint32_t top = ctx.top;
    Update();
    EXPECT_EQ(ctx.top, top);  // the x87 stack is left as found
    const float w = world;
    ASSERT_EQ(listener_positions.size(), 1u);
    EXPECT_EQ(listener_positions[0], (std::vector<uint32_t>{Bits(1 * w), Bits(-2 * w), Bits(3 * w)}));
    EXPECT_EQ(listener_velocities[0], (std::vector<uint32_t>{Bits(4 * w), Bits(5 * w), Bits(6 * w)}));
    EXPECT_EQ(rotators[0], (std::vector<uint32_t>{0x111, 0x222, 0x333}));
    std::vector<uint32_t> rows;
    for (int i : {3, 4, 5, 9, 10, 11}) rows.push_back(Bits(frame_values[i] * 2.0f));
    rows.push_back(0);
    EXPECT_EQ(orientations[0], rows);
    EXPECT_EQ(commits, 1);
    // A view target moves the listener with it.
    const uint32_t target = Actor(0, 0, 0);
    WriteWords(target + 684, {Bits(-1.0f), Bits(0.5f), Bits(8.0f)});
    WriteGuestU32(viewer + 2548, target);
    Update();
    EXPECT_EQ(listener_velocities[1], (std::vector<uint32_t>{Bits(-1 * w), Bits(0.5f * w), Bits(8 * w)}));
}

// The entry at the music step: esi = the manager, edi = the viewport, the frame laid out
// below the four saved registers with the camera, rotation and frame time the earlier
// steps left there.
TEST_F(UpdateTest, MusicStepEntryUsesTheFramesValues) {
    SetString(manager + 7300, u"Music\\Same.ogg");
    SetString(viewer + 2648, u"music\\same.ogg");
    WriteFloat(manager + 7312, 1.0f);
    WriteGuestU32(manager + 7316, 1);
    PrepareCall({0xA1, 0xA2, 0xA3, 0xA4});
    ctx.esp -= 16;
    WriteWords(ctx.esp, {kSentinelEbp, kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.esp -= 148;
    const uint32_t frame = ctx.esp;
    WriteWords(frame, {Bits(7.0f), Bits(8.0f), Bits(9.0f), 0x10, 0x20, 0x30, Bits(1.75f)});
    ctx.esi = manager;
    ctx.edi = viewport;
    ctx.ebx = 0x0BADBADu;
    ctx.ebp = 0x0BADBADu;
    ctx.ecx = 0x0BADBADu;
    LookupGuestFunction(0x132000)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    ASSERT_EQ(music.size(), 1u);  // 1.0 + 1.75 reaches the pause of 2.75
    EXPECT_EQ(music[0].mode, 0u);
    EXPECT_EQ(listener_positions[0], (std::vector<uint32_t>{Bits(7 * world), Bits(8 * world), Bits(9 * world)}));
    EXPECT_EQ(rotators[0], (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    EXPECT_TRUE(device_updates.empty());
}

TEST_F(UpdateTest, ViewportChangeReleasesAndPreparesTheResources) {
    const uint32_t r1 = Resource(), r2 = Resource();
    SetResources({r1, r2});
    WriteWords(0x29ae14, {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6});
    WriteWords(0x29ae30, {0xF0, 0xF1, 0xF2});
    WriteGuestU8(manager + 51, 4);
    WriteGuestU8(manager + 52, 1);
    // The same viewport: released, nothing set up.
    CallThiscall(kSetViewport, manager, {viewport});
    EXPECT_EQ(releases.size(), 2u);
    EXPECT_TRUE(factors.empty());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x2588d0u);
    EXPECT_EQ(Wide(logs[0].args[3]), u"named");
    // A new viewport: the device is initialised and the resources prepared.
    const uint32_t other = AllocZeroedData(300);  // an engine object
    WriteGuestU32(other, ReadGuestU32(viewport));
    logs.clear();
    releases.clear();
    CallThiscall(kSetViewport, manager, {other});
    EXPECT_EQ(ReadGuestU32(manager + 104), other);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(logs[1].args.begin() + 2, logs[1].args.begin() + 6),
              (std::vector<uint32_t>{0x258820, 0xE4, 0xF1, 0x2588b0}));
    ASSERT_EQ(factors.size(), 1u);
    EXPECT_EQ(factors[0], (std::vector<uint32_t>{Bits(1.0f), Bits(1.0f), Bits(0.1f)}));
    EXPECT_EQ(releases.size(), 2u);
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_EQ(prepares[0].args[0], r1);
    EXPECT_EQ(prepares[1].args[0], r2);
    // A failing device init is logged with its result; 3D off shows the other text.
    device_init_ok = 0;
    WriteGuestU32(device + 72, 0x88780032);
    WriteGuestU32(manager + 96, 0);
    logs.clear();
    CallThiscall(kSetViewport, manager, {viewport});
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[1].args[5], 0x2588a8u);
    EXPECT_EQ(logs[2].args[2], 0x2587a8u);
    EXPECT_EQ(logs[2].args[3], 0x88780032u);
    EXPECT_EQ(prepares.size(), 2u);
    // No viewport.
    logs.clear();
    CallThiscall(kSetViewport, manager, {0});
    EXPECT_EQ(ReadGuestU32(manager + 104), 0u);
    EXPECT_EQ(logs[0].args[3], 0x22aab8u);
    // A viewport that is not ready asserts at line 325; the assertion returns and the
    // device is set up all the same.
    viewport_ready = 0;
    device_init_ok = 1;
    CallThiscall(kSetViewport, manager, {viewport});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2588b8, 0x257eac, 325}));
    EXPECT_EQ(factors.size(), 2u);
    EXPECT_EQ(prepares.size(), 4u);
    // Without a device the viewport is taken and nothing is set up.
    viewport_ready = 2;
    WriteGuestU32(manager + 100, 0);
    logs.clear();
    CallThiscall(kSetViewport, manager, {other});
    EXPECT_EQ(ReadGuestU32(manager + 104), other);
    EXPECT_EQ(logs.size(), 2u);
    EXPECT_EQ(factors.size(), 2u);
    EXPECT_EQ(prepares.size(), 4u);
}

TEST_F(UpdateTest, PlayerCastAndLowerCaseCopy) {
    EXPECT_EQ(CallCdecl(kCast, {player}), player);
    EXPECT_EQ(CallCdecl(kCast, {0}), 0u);
    const uint32_t stranger = AllocZeroedData(64);  // engine objects
    WriteGuestU32(stranger + 36, AllocZeroedData(1280));
    EXPECT_EQ(CallCdecl(kCast, {stranger}), 0u);

    const uint32_t s = AllocData(12), out = AllocData(12);
    SetString(s, u"AZaz@[`{\u00C4Mixed 09");
    EXPECT_EQ(CallThiscall(kLowerCopy, s, {out}), out);
    EXPECT_EQ(Str(out), u"azaz@[`{\u00C4mixed 09");
    EXPECT_EQ(Str(s), u"AZaz@[`{\u00C4Mixed 09");
    WriteWords(s, {0, 0, 0});
    EXPECT_EQ(CallThiscall(kLowerCopy, s, {out}), out);
    EXPECT_EQ(Str(out), u"");
}

// The viewport change and the update: an exception that passes one of them while it runs
// gains the routine's name text once, a thrown text passes without any line, and the
// guard is gone once it returns. The exception passes from a stand-in that the routine
// calls itself: the first log line of the viewport change, the update's clock.
TEST_F(UpdateTest, EachGuardedRoutineNamesItselfOnceForAllButThrownTexts) {
    constexpr uint32_t kLogEvent = 0x2f8b0, kTime = 0x27420;
    Fake(kLogEvent, [&](GuestContext* c) {
        PassHostGuardsAt(c, kLogEvent);
        c->esp += 4;
    });
    Fake(kTime, [&](GuestContext* c) {
        PassHostGuardsAt(c, kTime);
        guest::FpuPush(c, now);
        c->esp += 4;
    });
    SetResources({Resource()});
    ExpectGuardedRoutinesNameThemselves({
        {"set viewport", 0x258764, kLogEvent,
         [&] {
             WriteGuestU32(manager + 104, 0);
             CallThiscall(kSetViewport, manager, {viewport});
         }},
        {"update", 0x258c90, kTime, [&] { Update(); }},
    });
    EXPECT_EQ(commits, 2);  // both updates ran to the listener
    EXPECT_EQ(prepares.size(), 2u);
}

}  // namespace TW_TEST_FILE_ID
