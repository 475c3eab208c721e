// Playing, steering and stopping sounds: slots, the voice parameters and volumes, the
// kinds of resource, the per-frame voice pass and forgetting an owner.
#include <functional>
#include <random>

#include "manager_fixture.h"

namespace TW_TEST_FILE_ID {

using PlayTest = ManagerFixture;

TEST_F(PlayTest, SlotsReplaceTheOwnersSoundExceptSlotZero) {
    const uint32_t owner = Actor(1, 2, 3), other = Actor(4, 5, 6), r = Resource(), sample = AllocData(32);
    samples_made[r] = sample;
    ASSERT_EQ(PlaySound(owner, 3, r), 1u);
    ASSERT_EQ(created.size(), 1u);
    const uint32_t first = created[0].voice, first_channel = Channel(first);
    EXPECT_EQ(ReadWords(first_channel + 8, 3), (std::vector<uint32_t>{owner, 3, r}));
    EXPECT_EQ(ReadGuestU32(first + 8), owner);  // the voice's id is the owner
    PlaySound(other, 3, r);                      // another owner's slot 3 is its own
    PlaySound(owner, 3, r);
    ASSERT_EQ(created.size(), 3u);
    // The old voice was stopped and deleted, and its channel handed out again at once.
    EXPECT_EQ(EventsOf(first, 11).size(), 2u);  // the manager's stop and the device's
    EXPECT_EQ(EventsOf(first, 0).size(), 1u);
    EXPECT_EQ(ReadGuestU32(first + 96), 0u);
    EXPECT_EQ(Channel(created[2].voice), first_channel);
    EXPECT_EQ(VoiceCount(), 2u);
    // Slot 0 sounds pile up.
    PlaySound(owner, 0, r);
    PlaySound(owner, 0, r);
    EXPECT_EQ(VoiceCount(), 4u);
    EXPECT_EQ(CallThiscall(kFind, manager, {owner, 3}), created[2].voice);
    EXPECT_EQ(CallThiscall(kFind, manager, {other, 3}), created[1].voice);
    EXPECT_EQ(CallThiscall(kFind, manager, {other, 0}), 0u);
}

TEST_F(PlayTest, ResultsWithoutOwnerResourceChannelOrSample) {
    const uint32_t owner = Actor(0, 0, 0), r = Resource();
    EXPECT_EQ(PlaySound(0, 3, r), 0u);
    EXPECT_EQ(PlaySound(owner, 3, 0), 1u);
    EXPECT_EQ(PlaySound(owner, 3, 0xFFFFFFFFu), 1u);
    EXPECT_TRUE(created.empty());
    // No sample (none made, or a creation cut short): logged, 0, the channel returned.
    const uint32_t head = FreeHead();
    for (uint32_t made : {0u, 0xFFFFFFFFu}) {
        samples_made[r] = made;
        logs.clear();
        EXPECT_EQ(PlaySound(owner, 3, r), 0u);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args[1], 775u);
        EXPECT_EQ(logs[0].args[2], 0x258948u);
        EXPECT_EQ(logs[0].args[3], r + 1);
        EXPECT_EQ(FreeHead(), head);
    }
    // The device refuses the voice: still 1, the channel returned.
    samples_made[r] = AllocData(32);
    init_ok = 0;
    EXPECT_EQ(PlaySound(owner, 3, r), 1u);
    EXPECT_EQ(FreeHead(), head);
    EXPECT_EQ(VoiceCount(), 0u);
    // An empty pool: 0.
    WriteGuestU32(manager + kFree, 0);
    init_ok = 1;
    EXPECT_EQ(PlaySound(owner, 3, r), 0u);
    EXPECT_EQ(created.size(), 1u);
}

TEST_F(PlayTest, EachKindOfResourceGetsItsVoice) {
    const uint32_t owner = Actor(0, 0, 0);
    // A 28-byte package header: rate, average, align, bits, channels, ..., user value at +24.
    const uint32_t r28 = Resource(0x244f8c);
    headers[r28] = {0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 2, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0x78, 0x56, 0x34, 0x12, 0xEE};
    WriteGuestU32(r28 + 52, 0x77);  // a read position the rewind must reset
    // A 32-byte package header: user value at +8, the format record at +12.
    const uint32_t r32 = Resource(0x244f6c);
    headers[r32] = std::vector<uint8_t>(32);
    for (int i = 0; i < 32; ++i) headers[r32][i] = static_cast<uint8_t>(0xA0 + i);
    // A named file, and a sample.
    const uint32_t named = Resource();
    SetString(named + 92, u"boom.wav");
    const uint32_t sampled = Resource(), sample = AllocData(32);
    WriteGuestU32(sampled + 88, sample);
    samples_made[sampled] = 0xBAD;  // not asked: the resource holds its sample
    now = 250.25;
    quotient = 3.0;
    for (uint32_t r : {r28, r32, named, sampled}) EXPECT_EQ(PlaySound(owner, 0, r), 1u);
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(created[0].kind, 2u);
    const std::vector<uint8_t> record28 = {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 0, 0};
    EXPECT_EQ(created[0].format, record28);
    EXPECT_EQ(created[0].args[2], 0x12345678u);
    EXPECT_EQ(created[0].args[3], 0x131320u);
    EXPECT_EQ(created[1].kind, 2u);
    EXPECT_EQ(created[1].format, std::vector<uint8_t>(headers[r32].begin() + 12, headers[r32].end()));
    EXPECT_EQ(created[1].args[2], 0xABAAA9A8u);
    EXPECT_EQ(created[2].kind, 1u);
    EXPECT_EQ(created[2].name, "d:\\boom.wav");
    EXPECT_EQ(Str(named + 92), u"boom.wav");  // resolved in a copy
    EXPECT_EQ(created[3].kind, 0u);
    EXPECT_EQ(created[3].args[0], sample);
    ASSERT_EQ(keep_untils.size(), 1u);
    EXPECT_EQ(keep_untils[0].return_address, sample);
    EXPECT_EQ(keep_untils[0].args[0], Bits(static_cast<float>(250.25 + 3.0)));
    // Every voice 3D and flagged 0x2.
    for (const Creation& c : created) EXPECT_EQ(ReadGuestU32(c.voice + 16) & ~0x400u, 0x3u);
    // A name that does not resolve: logged, no voice, the channel back.
    resolve_ok = 0;
    const uint32_t head = FreeHead();
    logs.clear();
    EXPECT_EQ(PlaySound(owner, 0, named), 1u);
    EXPECT_EQ(created.size(), 4u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x2589d8u);
    EXPECT_EQ(FreeHead(), head);
}

// A file name counts once it holds a character besides its terminator; a name of only the
// terminator leaves the resource to its sample.
TEST_F(PlayTest, AFileNameNeedsOneCharacter) {
    const uint32_t owner = Actor(0, 0, 0);
    const struct {
        uint32_t count, kind;
    } rows[] = {{1, 0}, {2, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        const uint32_t r = Resource(), text = AllocData(4);
        WriteGuestU16(text, row.count == 1 ? 0 : 'q');
        WriteWords(r + 92, {text, row.count, row.count});
        samples_made[r] = AllocData(32);
        created.clear();
        EXPECT_EQ(PlaySound(owner, 0, r), 1u);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].kind, row.kind);
    }
}

TEST_F(PlayTest, CreationFlags) {
    const uint32_t plain = Actor(0, 0, 0), filtered = Actor(0, 0, 0), flagged_only = Actor(0, 0, 0),
                   r = Resource();
    samples_made[r] = AllocData(32);
    for (uint32_t a : {filtered, flagged_only}) WriteGuestU32(a + 392, 1u << 27);
    WriteGuestU8(filtered + 2148, 1);
    WriteGuestU8(flagged_only + 2148, 1);  // not of the class: no filter
    actor2480 = {filtered, plain};
    WriteGuestU8(plain + 2148, 1);  // of the class, without bit 27: no filter
    struct Row {
        uint32_t owner, no_location, distort, flags;
    } rows[] = {{plain, 0, 0, 0x3}, {plain, 1, 0, 0x6}, {plain, 0, 7, 0x403}, {filtered, 0, 0, 0x803},
                {flagged_only, 1, 1, 0x406}};
    for (const Row& row : rows) {
        created.clear();
        WriteGuestU32(manager + 7320, 0);  // not armed: the flags stay as made
        PlaySound(row.owner, 0, r, 0.5f, 3.0f, row.no_location, row.distort);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].args[1], row.flags) << row.owner;
    }
}

TEST_F(PlayTest, NoLocationPlaysAtFullVolumeOnlyForResources) {
    const uint32_t owner = Actor(0, 0, 0), r = Resource();
    samples_made[r] = AllocData(32);
    PlaySound(owner, 0, r, 0.25f, 3.0f, 1);
    PlayFile(owner, 0, u"x.wav", 0.25f, 1);
    ASSERT_EQ(created.size(), 2u);
    // 1.0 is not below the fixture's "one" (0.875): the clamp takes it.
    EXPECT_EQ(ReadGuestU32(Channel(created[0].voice) + 20), Bits(one));
    EXPECT_EQ(ReadGuestU32(Channel(created[1].voice) + 20), Bits(0.25f));
    EXPECT_EQ(created[1].name, "d:\\x.wav");
    for (const Creation& c : created) {
        EXPECT_EQ(EventsOf(c.voice, 9)[0].args[0], 1u);  // centred
        EXPECT_TRUE(EventsOf(c.voice, 5).empty());      // no position, no distances
        EXPECT_TRUE(EventsOf(c.voice, 7).empty());
        EXPECT_EQ(EventsOf(c.voice, 10).size(), 1u);    // armed: plays at once
    }
}

TEST_F(PlayTest, PlayFileFailureLogsAndReturnsTheChannel) {
    const uint32_t owner = Actor(0, 0, 0);
    init_ok = 0;
    const uint32_t head = FreeHead();
    PlayFile(owner, 2, u"gone.wav");
    EXPECT_EQ(FreeHead(), head);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[2], 0x258668u);
    EXPECT_EQ(Wide(logs[0].args[3]), u"gone.wav");
    // A file replaces the owner's sound in its slot too.
    init_ok = 1;
    PlayFile(owner, 2, u"a.wav");
    const uint32_t first = last_stream_voice;
    PlayFile(owner, 2, u"b.wav");
    EXPECT_EQ(EventsOf(first, 0).size(), 1u);
    EXPECT_EQ(VoiceCount(), 1u);
    EXPECT_EQ(ReadGuestU32(Channel(last_stream_voice) + 16), 0u);  // a file has no resource
    // No file name: the slot's sound still stops, and nothing else is taken or made.
    const uint32_t playing = last_stream_voice, channel = Channel(playing);
    logs.clear();
    CallThiscall(kPlayFile, manager, {owner, 2, 0, 0x11, 0x22, 0x33, Bits(0.5f), Bits(3.0f), 0x44, 0, 0});
    EXPECT_EQ(EventsOf(playing, 0).size(), 1u);
    EXPECT_EQ(VoiceCount(), 0u);
    EXPECT_EQ(FreeHead(), channel);
    EXPECT_EQ(last_stream_voice, playing);
    EXPECT_TRUE(logs.empty());
}

// The voice parameters against the formula evaluated here, on seeded random inputs and the
// clamp's edges.
TEST_F(PlayTest, VoiceParametersMatchTheFormula) {
    const uint32_t voice = AllocData(112), channel = AllocData(28), owner = Actor(7, 8, 9);
    WriteGuestU32(voice, voice_vtable);
    WriteGuestU32(channel + 8, owner);
    std::mt19937 rng(88);
    const uint32_t top = ctx.top;
    std::vector<float> volumes = {-0.2f, zero, std::nextafter(zero, 0.0f), 0.0f, 0.5f, std::nextafter(one, 0.0f), one,
                                  2.0f, NAN};
    for (int i = 0; i < 3000; ++i) volumes.push_back(std::uniform_real_distribution<float>(-0.5f, 1.5f)(rng));
    for (size_t i = 0; i < volumes.size(); ++i) {
        const uint32_t slot = i < 9 ? 3 : rng() % 9;
        const uint8_t byte = static_cast<uint8_t>(rng());
        const uint32_t offset = slot == 5 ? 50 : slot == 7 ? 48 : 49;
        WriteGuestU8(manager + offset, byte);
        WriteGuestU32(channel + 12, slot);
        const float radius = std::uniform_real_distribution<float>(0.0f, 500.0f)(rng);
        const uint32_t no_location = i % 4 == 0;
        events.clear();
        WriteGuestU32(voice + 16, 0);
        WriteGuestU32(manager + 7320, i % 3 == 0 ? 0 : 5);
        CallThiscall(kSetParams, manager,
                     {voice, channel, 1, 2, 3, Bits(volumes[i]), Bits(radius), 4, no_location, 5});
        float v = volumes[i];
        if (v < zero)
            v = zero;
        else if (!(v < one))
            v = one;
        ASSERT_EQ(ReadGuestU32(channel + 20), Bits(v)) << volumes[i];
        ASSERT_EQ(events[0].slot, 3u);
        ASSERT_EQ(static_cast<int32_t>(events[0].args[0]), Millibels(byte, v)) << i << " " << +byte << " " << v;
        ASSERT_EQ(events[1].slot, 9u);
        EXPECT_EQ(events[1].args[0], no_location);
        size_t next = 2;
        if (!no_location) {
            ASSERT_EQ(events[2].slot, 5u);
            EXPECT_EQ(events[2].args, (std::vector<uint32_t>{owner + 620, 0}));
            ASSERT_EQ(events[3].slot, 7u);
            const double w = world;
            EXPECT_EQ(events[3].args, (std::vector<uint32_t>{Bits(static_cast<float>(radius * w)),
                                                             Bits(static_cast<float>(radius * 2.0 * w)), 1}));
            EXPECT_EQ(ReadGuestU32(channel + 24), Bits(radius));
            next = 4;
        }
        if (i % 3 == 0) {
            EXPECT_EQ(events.size(), next);
            EXPECT_EQ(ReadGuestU32(voice + 16), 0x400u);  // waits for the first tick
        } else {
            ASSERT_EQ(events.size(), next + 1);
            EXPECT_EQ(events[next].slot, 10u);
            EXPECT_EQ(events[next].args[0], 0u);
        }
    }
    EXPECT_EQ(ctx.top, top);  // the x87 stack is left as found
    // With a slot volume of 0 the voice gets the minimum whatever the channel volume.
    WriteGuestU8(manager + 49, 0);
    WriteGuestU32(channel + 12, 1);
    events.clear();
    CallThiscall(kSetParams, manager, {voice, channel, 0, 0, 0, Bits(0.5f), Bits(1.0f), 0, 1, 0});
    EXPECT_EQ(static_cast<int32_t>(events[0].args[0]), static_cast<int32_t>(std::trunc(minimum)));
    // No voice: nothing.
    events.clear();
    CallThiscall(kSetParams, manager, {0, channel, 0, 0, 0, Bits(0.5f), Bits(1.0f), 0, 1, 0});
    EXPECT_TRUE(events.empty());
}

TEST_F(PlayTest, SlotVolumesAndReapply) {
    for (uint32_t slot : {0u, 4u, 5u, 6u, 7u, 0xFFFFFFFFu}) {
        CallThiscall(kSlotVolume, manager, {slot});
        const uint8_t byte = slot == 5 ? 100 : slot == 7 ? 200 : 150;
        EXPECT_EQ(guest::FpuPop(&ctx), static_cast<double>(byte) * volume_scale) << slot;
    }
    const uint32_t owner = Actor(0, 0, 0), r = Resource();
    samples_made[r] = AllocData(32);
    PlaySound(owner, 5, r, 0.5f);
    PlaySound(owner, 7, r, 0.25f);
    PlaySound(owner, 1, r, 0.75f);
    const uint32_t submix = created[2].voice;
    WriteGuestU32(submix + 16, 0x200);
    WriteGuestU8(manager + 48, 40);
    WriteGuestU8(manager + 50, 250);
    events.clear();
    CallThiscall(kReapply, manager);
    EXPECT_EQ(events.size(), 2u);  // the submix voice keeps its volume
    EXPECT_TRUE(EventsOf(submix, 3).empty());
    ASSERT_EQ(EventsOf(created[0].voice, 3).size(), 1u);
    ASSERT_EQ(EventsOf(created[1].voice, 3).size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(EventsOf(created[0].voice, 3)[0].args[0]), Millibels(250, 0.5f));
    EXPECT_EQ(static_cast<int32_t>(EventsOf(created[1].voice, 3)[0].args[0]), Millibels(40, 0.25f));
    ASSERT_EQ(music_volumes.size(), 1u);
    EXPECT_EQ(music_volumes[0].args[0], Bits(40.0f * volume_scale));
    // Without a device nothing happens.
    WriteGuestU32(manager + 100, 0);
    CallThiscall(kReapply, manager);
    EXPECT_EQ(music_volumes.size(), 1u);
}

TEST_F(PlayTest, StopGivesTheChannelBackFirstInLine) {
    const uint32_t owner = Actor(0, 0, 0), r = Resource();
    samples_made[r] = AllocData(32);
    PlaySound(owner, 0, r);
    PlaySound(owner, 0, r);
    const uint32_t a = created[0].voice, b = created[1].voice, ca = Channel(a), cb = Channel(b);
    WriteGuestU32(b + 16, ReadGuestU32(b + 16) | 0x200);
    WriteGuestU32(manager + 7296, 7);
    CallThiscall(kStop, manager, {a});
    CallThiscall(kStop, manager, {b});
    EXPECT_EQ(FreeHead(), cb);
    EXPECT_EQ(ReadGuestU32(cb + 4), ca);
    EXPECT_EQ(ReadGuestU32(manager + 7296), 6u);  // one submix voice
    EXPECT_EQ(VoiceCount(), 0u);
    CallThiscall(kStop, manager, {0});
    // A voice without a channel is stopped and destroyed; the free list stays as it is.
    PlaySound(owner, 0, r);
    const uint32_t bare = created.back().voice, head = FreeHead();
    WriteGuestU32(bare + 96, 0);
    CallThiscall(kStop, manager, {bare});
    EXPECT_EQ(EventsOf(bare, 0).size(), 1u);
    EXPECT_EQ(VoiceCount(), 0u);
    EXPECT_EQ(FreeHead(), head);
}

TEST_F(PlayTest, VoicePassStartsCollectsAndMovesVoices) {
    const uint32_t owner = Actor(4, -8, 0.5f), still = Actor(1, 1, 1), r = Resource();
    WriteWords(owner + 684, {Bits(100.0f), Bits(-100.0f), Bits(100.0f)});
    WriteGuestU32(still + 392, 1);
    samples_made[r] = AllocData(32);
    WriteGuestU32(manager + 7320, 0);
    for (uint32_t o : {owner, still, owner, owner, owner, owner}) PlaySound(o, 0, r);
    std::vector<uint32_t> v;
    for (const Creation& c : created) v.push_back(c.voice);
    // v[0] waits (pending); v[1] has a resting owner; v[2] finished; v[3] empty submix;
    // v[4] paused; v[5] submix with an input.
    for (uint32_t i = 1; i < 6; ++i) WriteGuestU32(v[i] + 16, 0x3);
    WriteGuestU32(v[2] + 16, 0x13);
    WriteGuestU32(v[3] + 16, 0x203);
    WriteGuestU32(v[4] + 16, 0x23);
    WriteGuestU32(v[5] + 16, 0x203);
    WriteGuestU32(v[5] + 100, 1);
    events.clear();
    CallThiscall(kUpdateVoices, manager, {0xDEAD});
    EXPECT_TRUE(events.empty());  // not armed
    WriteGuestU32(manager + 7320, 1);
    CallThiscall(kUpdateVoices, manager, {0xDEAD});
    EXPECT_EQ(EventsOf(v[0], 10).size(), 1u);
    EXPECT_TRUE(EventsOf(v[0], 5).empty());
    EXPECT_TRUE(EventsOf(v[1], 5).empty());
    EXPECT_EQ(EventsOf(v[2], 0).size(), 1u);
    EXPECT_EQ(EventsOf(v[3], 0).size(), 1u);
    EXPECT_TRUE(EventsOf(v[4], 5).empty());
    EXPECT_EQ(VoiceCount(), 4u);
    // Scaled by 2.5: (250, -250, 250) reaches the voice as (100, -100, 250).
    const auto moved = EventsOf(v[5], 5), sped = EventsOf(v[5], 6);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].vector, (std::vector<uint32_t>{Bits(4 * world), Bits(-8 * world), Bits(0.5f * world)}));
    EXPECT_EQ(moved[0].args[1], 0u);
    ASSERT_EQ(sped.size(), 1u);
    EXPECT_EQ(sped[0].vector, (std::vector<uint32_t>{Bits(100.0f), Bits(-100.0f), Bits(250.0f)}));
    // With 3D positioning off nothing moves.
    WriteGuestU32(manager + 96, 0);
    events.clear();
    CallThiscall(kUpdateVoices, manager, {0});
    EXPECT_TRUE(EventsOf(v[5], 5).empty());
    // The entry just before the routine runs it the same way.
    WriteGuestU32(manager + 96, 1);
    events.clear();
    PrepareCall({0});
    ctx.ecx = manager;
    LookupGuestFunction(0x130c39)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(EventsOf(v[5], 6).size(), 1u);
}

TEST_F(PlayTest, ForgettingAnOwnerStopsOnlyItsAmbientVoice) {
    const uint32_t owner = Actor(0, 0, 0), other = Actor(0, 0, 0), r = Resource();
    samples_made[r] = AllocData(32);
    PlaySound(owner, 4, r);
    PlaySound(owner, 2, r);
    PlaySound(other, 4, r);
    const uint32_t ambient = created[0].voice, kept = created[1].voice;
    CallThiscall(kForget, manager, {owner});
    EXPECT_EQ(EventsOf(ambient, 0).size(), 1u);
    EXPECT_TRUE(EventsOf(kept, 11).empty());
    EXPECT_EQ(ReadGuestU32(Channel(kept) + 8), 0u);
    EXPECT_EQ(ReadGuestU32(Channel(created[2].voice) + 8), other);
    for (uint32_t slot : {2u, 4u}) EXPECT_EQ(CallThiscall(kFind, manager, {owner, slot}), 0u);
    EXPECT_TRUE(asserts.empty());
    CallThiscall(kForget, manager, {0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x240380, 0x257eac, 1360}));
}

TEST_F(PlayTest, PlayingWithoutADeviceStopsAfterTheAssertion) {
    // Should the report return, the voice would be made by a device at address 0, so the
    // program stops right after it.
    WriteGuestU32(manager + 100, 0);
    const struct {
        uint32_t entry;
        const char* report;
    } plays[] = {{kPlaySound, "assertion from 0x1316c2: 0x2586c4 1109\n.*cannot go on: sound_manager_play_sound: "
                              "the sound manager has no device"},
                 {kPlayFile, "assertion from 0x130f5a: 0x2586c4 1247\n.*cannot go on: sound_manager_play_file: "
                             "the sound manager has no device"}};
    for (const auto& p : plays) {
        EXPECT_DEATH(
            {
                Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                         std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                         return 0u;
                     }));
                CallThiscall(p.entry, manager, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            },
            p.report);
    }
}

// Each guarded routine: an exception that passes it while it runs gains the routine's name
// text once, a thrown text passes without any line, and the guard is gone once it returns.
// The exception passes from a stand-in that the routine calls itself, not through another
// guarded routine.
TEST_F(PlayTest, EachGuardedRoutineNamesItselfOnceForAllButThrownTexts) {
    constexpr uint32_t kMusicVolume = 0x12bfa0, kCast2480 = 0x8b5a0, kResolve = 0x12f590;
    constexpr uint32_t kSetVolumeSlot = 3, kPlaySlot = 10, kStopSlot = 11;
    Fake(kMusicVolume, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kMusicVolume);
             return 0u;
         }));
    Fake(kCast2480, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kCast2480);
             return 0u;
         }));
    Fake(kResolve, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kResolve);
             return 0u;
         }));
    Fake(kAssertFail, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kAssertFail);
             return 0u;
         }));
    // Voices whose set-volume, play and stop pass it.
    const uint32_t passing_vtable = AllocData(48);
    for (uint32_t slot = 0; slot < 12; ++slot)
        WriteGuestU32(passing_vtable + 4 * slot, ReadGuestU32(voice_vtable + 4 * slot));
    const std::pair<uint32_t, int> passing_slots[] = {{kSetVolumeSlot, 1}, {kPlaySlot, 1}, {kStopSlot, 0}};
    for (auto [slot, count] : passing_slots) {
        WriteGuestU32(passing_vtable + 4 * slot,
                      FakeAt(Stdcall(count, [&, slot = slot](GuestContext* c, const std::vector<uint32_t>&) {
                          PassHostGuardsAt(c, slot);
                          return 1u;
                      })));
    }
    const uint32_t owner = Actor(1, 2, 3), r = Resource();
    samples_made[r] = AllocData(32);
    const auto passing_voice = [&] {
        PlaySound(owner, 0, r);
        const uint32_t voice = created.back().voice;
        WriteGuestU32(voice, passing_vtable);
        return voice;
    };
    ExpectGuardedRoutinesNameThemselves({
        {"set voice params", 0x257f28, kSetVolumeSlot,
         [&] {
             const uint32_t voice = passing_voice();
             CallThiscall(kSetParams, manager, {voice, Channel(voice), 0x11, 0x22, 0x33, Bits(0.5f), Bits(3.0f), 0x44, 1, 0});
         }},
        {"reapply volumes", 0x257f88, kMusicVolume, [&] { CallThiscall(kReapply, manager); }},
        {"stop voice", 0x257fc4, kStopSlot, [&] { CallThiscall(kStop, manager, {passing_voice()}); }},
        {"update voices", 0x258568, kPlaySlot,
         [&] {
             const uint32_t voice = passing_voice();
             WriteGuestU32(voice + 16, ReadGuestU32(voice + 16) | 0x400);
             CallThiscall(kUpdateVoices, manager, {0});
         }},
        {"play file", 0x258624, kResolve, [&] { PlayFile(owner, 0, u"x.wav"); }},
        {"forget owner", 0x2586cc, kAssertFail, [&] { CallThiscall(kForget, manager, {0}); }},
        {"play sound", 0x258908, kCast2480,
         [&] {
             const uint32_t filtered = Actor(0, 0, 0);
             WriteGuestU32(filtered + 392, 1u << 27);
             EXPECT_EQ(PlaySound(filtered, 0, Resource()), 0u);
         }},
    });
}

}  // namespace TW_TEST_FILE_ID
