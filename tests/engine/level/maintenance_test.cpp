// The level's housekeeping: its owned objects released, the modify step, the arrays
// trimmed (through the real array storage), the collision hash on and off, the world flag
// and its event, the zones' volume lists rebuilt, the post-load step over the real object
// iterator, the clock fields, and the names their guards give.
#include "maintenance_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace level_maintenance;

constexpr uint32_t kReleaseBase = 0xa93a0, kRelease = 0xa9490, kModify = 0xa9410, kTrim = 0xa9b10,
                   kTrimLinkRecords = 0xa9b5d, kSetHash = 0xa9bb0, kDeleteHash = 0xa9c8a, kWorldFlag = 0xa9d80,
                   kRebuild = 0xaaa70, kPostLoad = 0xaae40, kClock = 0xa97e0;
constexpr uint32_t kDestroyBase = 0x3b650, kNotifyTracker = 0x36f40, kNotifyPolygons = 0xb0390, kModelTrim = 0xb1440,
                   kNewHash = 0x68df0, kPostLoadBase = 0x38e70, kIteratorConstruct = 0x96570, kLocalTime = 0x4b060;
constexpr uint32_t kObjectTableData = 0x38511c, kObjectTableCount = 0x385120;

class MaintenanceTest : public LevelFixture {
protected:
    // An object with a vtable whose slot 0 logs "<label> destroy".
    uint32_t Owned(const std::string& label) {
        const uint32_t vt = AllocData(64), object = AllocData(16);
        WriteWords(object, {vt});
        LogSlot(vt, 0, label + " destroy", 1);
        return object;
    }
    // A collision hash: slot 0 destroys, 8 adds, 12 removes.
    uint32_t Hash(const std::string& label) {
        const uint32_t vt = AllocData(64), hash = AllocData(16);
        WriteWords(hash, {vt});
        LogSlot(vt, 0, label + " destroy", 1);
        LogSlot(vt, 2, label + " add", 1);
        LogSlot(vt, 3, label + " remove", 1);
        return hash;
    }
};

TEST_F(MaintenanceTest, ReleasingDestroysAndForgetsTheOwnedObjectsThenRunsTheRootStep) {
    LogRoutine(kDestroyBase, "root", 0);
    for (bool present : {true, false}) {
        log.clear();
        const uint32_t hash = present ? Owned("hash") : 0, owned = present ? Owned("owned") : 0;
        WriteWords(level + 236, {hash, owned});
        CallThiscall(kRelease, level);
        std::vector<LoggedCall> want;
        if (present) want = {{"hash destroy", hash, {1}}, {"owned destroy", owned, {1}}};
        want.push_back({"root", level, {}});
        EXPECT_EQ(log, want);
        EXPECT_EQ(ReadWords(level + 236, 2), (std::vector<uint32_t>{0, 0}));
    }
    log.clear();
    CallThiscall(kReleaseBase, level);
    EXPECT_EQ(log, (std::vector<LoggedCall>{{"root", level, {}}}));
}

TEST_F(MaintenanceTest, ModifyRecordsTheLevelThenTellsTheModel) {
    LogRoutine(kNotifyTracker, "tracker", 0);
    LogRoutine(kNotifyPolygons, "polygons", 1);
    CallThiscall(kModify, level, {0x5EED});
    EXPECT_EQ(log, (std::vector<LoggedCall>{{"tracker", level, {}}, {"polygons", model, {0}}}));
}

// The model's trim, then the link records' max brought down to their count, storage and
// all; an array already exact is left. The entry at the link records' trim does only that.
TEST_F(MaintenanceTest, TrimmingGivesBackTheLinkRecordsSpareRoom) {
    LogRoutine(kModelTrim, "model trim", 0);
    for (uint32_t entry : {kTrim, kTrimLinkRecords}) {
        for (auto [count, max] : {std::pair{3u, 40u}, {5u, 5u}, {0u, 7u}}) {
            SCOPED_TRACE(testing::Message() << std::hex << entry << " " << count << "/" << max);
            log.clear();
            allocator_calls.clear();
            const uint32_t data = AllocHeap(28 * max);
            WriteWords(level + 128, {data, count, max});
            if (entry == kTrim) {
                CallThiscall(kTrim, level);
                EXPECT_EQ(log, (std::vector<LoggedCall>{{"model trim", model, {}}}));
            } else {
                PrepareCall({});
                const uint32_t esp = ctx.esp;
                ctx.esp -= 4;
                WriteGuestU32(ctx.esp, kSentinelEsi);
                guest::HostGuardEnter(&ctx, 0x24ca24);
                ctx.esi = level;
                ctx.ecx = 0xC0C0C0C0;
                LookupGuestFunction(entry)(&ctx);
                EXPECT_EQ(ctx.esp, esp + 4);
                EXPECT_EQ(ctx.esi, kSentinelEsi);
                EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
                EXPECT_TRUE(log.empty());
            }
            EXPECT_EQ(ReadWords(level + 132, 2), (std::vector<uint32_t>{count, count}));
            EXPECT_EQ(allocator_calls.size(), count == max ? 0u : 1u);
            if (count != max && count != 0) EXPECT_EQ(allocator_calls[0].size, 28 * count);
        }
    }
}

// Switching on builds one hash and adds every actor with collision bit 0; a second
// switch on or a switch off without a hash does nothing; switching off removes those
// actors from the hash found at +236 at each step, then destroys it. Slots of 0 and
// actors without the bit never reach it.
TEST_F(MaintenanceTest, TheCollisionHashIsBuiltOnceAndTornDownWithItsActors) {
    const uint32_t colliding = Actor(other_class), quiet = Actor(other_class), late = Actor(other_class);
    WriteGuestU32(colliding + 996, 0x0101);
    WriteGuestU32(quiet + 996, 0xFE00);   // bit 0 clear, the bits beside it set
    WriteGuestU32(late + 996, 0x03);
    WriteGuestU32(world + 996, 0);
    Slot(colliding);
    Slot(0);
    Slot(quiet);
    const uint32_t first = Hash("first"), second = Hash("second");
    uint32_t built = 0;
    Fake(kNewHash, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             ++built;
             return first;
         }));
    // An add that lets another actor in: the loop reads the count again.
    on_call = [&](const std::string& what, GuestContext*, const std::vector<uint32_t>& a) {
        if (what == "first add" && a[0] == colliding) Slot(late);
    };
    CallThiscall(kSetHash, level, {1});
    EXPECT_EQ(built, 1);
    EXPECT_EQ(ReadGuestU32(level + 236), first);
    EXPECT_EQ(log, (std::vector<LoggedCall>{{"first add", first, {colliding}}, {"first add", first, {late}}}));
    on_call = nullptr;
    log.clear();
    CallThiscall(kSetHash, level, {0x100});   // any non-zero: on again
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(log.empty());
    // Off: the first removal puts a second hash in place, which takes the rest and is destroyed.
    on_call = [&](const std::string& what, GuestContext*, const std::vector<uint32_t>&) {
        if (what == "first remove") WriteGuestU32(level + 236, second);
    };
    CallThiscall(kSetHash, level, {0});
    EXPECT_EQ(log, (std::vector<LoggedCall>{{"first remove", first, {colliding}},
                                            {"second remove", second, {late}},
                                            {"second destroy", second, {1}}}));
    EXPECT_EQ(ReadGuestU32(level + 236), 0u);
    log.clear();
    CallThiscall(kSetHash, level, {0});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(built, 1);
}

// The entry at the hash's deletion (both guards open, ebx, esi and edi saved): the hash
// destroyed when +236 still holds one, +236 cleared, the guards left.
TEST_F(MaintenanceTest, TheEntryAtTheHashsDeletionDestroysWhatIsLeft) {
    for (bool present : {true, false}) {
        log.clear();
        const uint32_t hash = present ? Hash("hash") : 0;
        WriteGuestU32(level + 236, hash);
        PrepareCall({1});
        const uint32_t esp = ctx.esp;
        for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        guest::HostGuardEnter(&ctx, 0x24ca44);
        guest::HostGuardEnter(&ctx, 0x24ca78);
        ctx.esi = level;
        ctx.ebx = ctx.edi = ctx.ecx = 0xC0C0C0C0;
        LookupGuestFunction(kDeleteHash)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 8);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
        EXPECT_EQ(ReadGuestU32(level + 236), 0u);
        const std::vector<LoggedCall> want = present ? std::vector<LoggedCall>{{"hash destroy", hash, {1}}}
                                                     : std::vector<LoggedCall>{};
        EXPECT_EQ(log, want);
    }
}

// Bit 0x10 of the world's flags takes bit 0 of the argument, the other bits kept; the
// world's event target, when there is one, gets the event named at 0x4485cc without
// parameters.
TEST_F(MaintenanceTest, TheWorldFlagFollowsBitZeroAndTheTargetGetsItsEvent) {
    WriteGuestU32(0x4485cc, 0x0000A17D);
    Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             log.push_back({"find", c->ecx, a});
             return 0xF0000000u | a[0];
         }));
    const uint32_t target = Actor(other_class);
    LogSlot(actor_vt, 4, "event", 3);
    const struct {
        uint32_t flags, argument, target, want;
    } rows[] = {{0xFFFFFFEF, 1, target, 0xFFFFFFFF}, {0x00000010, 0, target, 0},    {0x12345678, 3, 0, 0x12345678},
                {0x12345668, 0xFFFFFFFE, target, 0x12345668}, {0x00000000, 0x11, 0, 0x10}};
    for (const auto& r : rows) {
        log.clear();
        WriteWords(world + 1616, {r.flags});
        WriteWords(world + 1724, {r.target});
        CallThiscall(kWorldFlag, level, {r.argument});
        EXPECT_EQ(ReadGuestU32(world + 1616), r.want) << std::hex << r.flags << " " << r.argument;
        std::vector<LoggedCall> want;
        if (r.target) want = {{"find", target, {0xA17D, 0}}, {"event", target, {0xF000A17D, 0, 0}}};
        EXPECT_EQ(log, want);
    }
}

// The world's and the zones' lists emptied (their storage given back), then each volume
// actor (actor2944 or a subclass) refreshed with (0, 0) and appended to its zone's list,
// growing by the array rule; other actors and empty slots are left out, zone records
// without an actor skipped. Without a world actor the zones are still rebuilt.
TEST_F(MaintenanceTest, EveryVolumeActorLandsInTheListOfItsZoneOnly) {
    LogSlot(actor_vt, 45, "refresh", 2);
    for (bool with_world : {true, false}) {
        SCOPED_TRACE(with_world ? "with a world actor" : "without");
        log.clear();
        allocator_calls.clear();
        const uint32_t zone_a = Actor(other_class), zone_b = Actor(other_class);
        for (uint32_t z = 0; z < 64; ++z) WriteGuestU32(model + 332 + 24 * z, 0);
        WriteGuestU32(model + 332 + 24 * 5, zone_a);
        WriteGuestU32(model + 332 + 24 * 63, zone_b);
        // Stale lists, to be emptied.
        for (uint32_t zone : {world, zone_a, zone_b}) WriteWords(zone + 1204, {AllocHeap(64), 9, 16});
        WriteWords(level + 44, {1});
        std::vector<uint32_t> in_a;
        for (uint32_t i = 0; i < 40; ++i) {   // past the first growth to 33
            const uint32_t v = Actor(i % 3 == 0 ? actor2944_sub : actor2944);
            WriteGuestU32(v + 540, zone_a);
            Slot(v);
            in_a.push_back(v);
            if (i == 7) Slot(0);
            if (i == 11) Slot(Actor(other_class));
        }
        const uint32_t lone = Actor(actor2944);
        WriteGuestU32(lone + 540, world);
        Slot(lone);
        // A volume actor just past the count (within the array's room) is not walked.
        const uint32_t uncounted = Actor(actor2944);
        WriteGuestU32(uncounted + 540, zone_b);
        WriteGuestU32(actors + 4 * ReadGuestU32(level + 44), uncounted);
        uint32_t member_casts = 0;
        Fake(kMemberCast, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                 ++member_casts;
                 return with_world ? world : 0u;
             }));
        CallThiscall(kRebuild, level);
        EXPECT_EQ(member_casts, 1u);
        // One emptying (a reallocation to 0 bytes) per list that has an owner.
        const auto emptied = std::count_if(allocator_calls.begin(), allocator_calls.end(),
                                           [](const AllocatorCall& c) { return c.slot == 1 && c.size == 0; });
        EXPECT_EQ(emptied, with_world ? 3 : 2);
        EXPECT_EQ(ReadWords(zone_b + 1208, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadGuestU32(zone_a + 1208), 40u);
        EXPECT_EQ(ReadGuestU32(zone_a + 1212), 34u + 34 * 3 / 8 + 32);  // 33 at the first, then grown at 34
        EXPECT_EQ(ReadWords(ReadGuestU32(zone_a + 1204), 40), in_a);
        if (with_world) {
            EXPECT_EQ(ReadWords(world + 1208, 2), (std::vector<uint32_t>{1, 33}));
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(world + 1204)), lone);
        } else {
            // Without a world actor the world's list is not emptied: the volume joins its stale entries.
            EXPECT_EQ(ReadWords(world + 1208, 2), (std::vector<uint32_t>{10, 16}));
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(world + 1204) + 4 * 9), lone);
        }
        std::vector<LoggedCall> refreshed;
        for (uint32_t v : in_a) refreshed.push_back({"refresh", v, {0, 0}});
        refreshed.push_back({"refresh", lone, {0, 0}});
        EXPECT_EQ(log, refreshed);
    }
}

// A volume actor without a zone: its list would be written at guest address 1204, so the
// program stops there, after the actor's refresh, with nothing written at that address.
TEST_F(MaintenanceTest, AVolumeActorWithoutAZoneStopsTheRebuild) {
    LogSlot(actor_vt, 45, "refresh", 2);
    for (uint32_t z = 0; z < 64; ++z) WriteGuestU32(model + 332 + 24 * z, 0);
    const uint32_t homeless = Actor(actor2944);
    WriteGuestU32(homeless + 540, 0);
    Slot(homeless);
    WriteWords(1204, {0x1204A, 0x1208B, 0x1212C});
    EXPECT_DEATH(
        {
            on_call = [](const std::string& what, GuestContext*, const std::vector<uint32_t>&) {
                std::fprintf(stderr, "%s\n", what.c_str());
            };
            CallThiscall(kRebuild, level);
            std::fprintf(stderr, "words at 1204: %x %x %x\n", ReadGuestU32(1204), ReadGuestU32(1208),
                         ReadGuestU32(1212));
        },
        "refresh\n.*cannot go on: a volume actor has no zone");
}

// The root post-load step, the level given to every actor of the level's outer (an
// object that is not an actor, and actors of another outer, keep theirs), then the
// zones' lists.
TEST_F(MaintenanceTest, PostLoadGivesTheLevelToTheActorsOfItsOuterOnly) {
    const uint32_t outer = 0x0C7E5000, base_actor = ClassRecord(root), actor_class = ClassRecord(base_actor);
    WriteGuestU32(level + 24, outer);
    std::vector<uint32_t> objects, ours, theirs;
    for (uint32_t i = 0; i < 9; ++i) {
        const uint32_t o = Actor(i == 4 ? other_class : actor_class);
        WriteWords(o + 24, {i % 2 == 0 ? outer : outer + 4});
        WriteWords(o + 508, {0x5EC0D000 + i});
        objects.push_back(o);
        if (i != 4) (i % 2 == 0 ? ours : theirs).push_back(o);
    }
    const uint32_t table = AllocData(4 * 9);
    for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(table + 4 * i, objects[i]);
    WriteWords(kObjectTableData, {table, 9});
    LogRoutine(kPostLoadBase, "root", 0);
    // The iterator starts on the first actor, as its constructor does with the real step.
    uint32_t iterator = 0;
    Fake(kIteratorConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             log.push_back({"iterator", 0, {}});
             iterator = c->ecx;
             WriteWords(c->ecx, {base_actor, 0});
             return c->ecx;
         }));
    Fake(kMemberCast, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             log.push_back({"rebuild", 0, {}});
             return world;
         }));
    const uint32_t entry_esp = kStackTop - 4;  // at the return address of the call
    CallThiscall(kPostLoad, level);
    EXPECT_EQ(log, (std::vector<LoggedCall>{{"root", level, {}}, {"iterator", 0, {}}, {"rebuild", 0, {}}}));
    EXPECT_EQ(iterator, entry_esp - 4 - 8);  // the 8 bytes below the saved esi, above every call
    for (uint32_t i = 0; i < 9; ++i) {
        const bool set = std::find(ours.begin(), ours.end(), objects[i]) != ours.end();
        EXPECT_EQ(ReadGuestU32(objects[i] + 508), set ? level : 0x5EC0D000 + i) << i;
    }
}

// The date routine's eight targets in its order: year, month, day of week, day, hour,
// minute, second, millisecond; the object keeps the day at +1508 and the day of week at +1512.
TEST_F(MaintenanceTest, ClockFieldsTakeTheDateInTheirOwnOrder) {
    std::vector<uint32_t> targets;
    Fake(kLocalTime, Cdecl(8, [&](GuestContext*, const std::vector<uint32_t>& a) {
             targets = a;
             for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(a[k], 0x7D00 + 0x11 * k);
             return 0u;
         }));
    const uint32_t object = AllocData(1600);
    EXPECT_EQ(CallStdcall(kClock, {object}), 0u);
    EXPECT_EQ(targets, (std::vector<uint32_t>{object + 1500, object + 1504, object + 1512, object + 1508, object + 1516,
                                              object + 1520, object + 1524, object + 1528}));
    EXPECT_EQ(ReadWords(object + 1500, 8), (std::vector<uint32_t>{0x7D00, 0x7D11, 0x7D33, 0x7D22, 0x7D44, 0x7D55,
                                                                  0x7D66, 0x7D77}));
}

// Each guarded routine gives its own name when an exception passes it (a thrown text
// passes unnamed); the collision hash's switching sections, and the base's release within
// the level's, give theirs before the routine's.
TEST_F(MaintenanceTest, GuardsNameTheRoutines) {
    Fake(kDestroyBase, [this](GuestContext* c) { PassHostGuardsAt(c, kDestroyBase), c->esp += 4; });
    Fake(kNotifyTracker, [](GuestContext* c) { c->esp += 4; });
    Fake(kNotifyPolygons, [this](GuestContext* c) { PassHostGuardsAt(c, kNotifyPolygons), c->esp += 8; });
    Fake(kModelTrim, [this](GuestContext* c) { PassHostGuardsAt(c, kModelTrim), c->esp += 4; });
    Fake(kMemberCast, [this](GuestContext* c) {
        PassHostGuardsAt(c, kMemberCast);
        c->eax = world;
        c->esp += 4;
    });
    WriteWords(world + 1724, {0});
    Fake(kPostLoadBase, [this](GuestContext* c) { PassHostGuardsAt(c, kPostLoadBase), c->esp += 4; });
    Fake(kIteratorConstruct, [this](GuestContext* c) {
        WriteWords(c->ecx, {root, 0});
        c->esp += 4;
    });
    WriteWords(kObjectTableData, {0, 0});
    ExpectGuardedRoutinesNameThemselves({
        {"object128_a_release_owned_objects", 0x24c868, kDestroyBase, [&] { CallThiscall(kReleaseBase, level); }},
        {"level_modify", 0x24c890, kNotifyPolygons, [&] { CallThiscall(kModify, level, {0}); }},
        {"level_trim_arrays", 0x24ca24, kModelTrim, [&] { CallThiscall(kTrim, level); }},
        {"level_set_world_flag_and_notify", 0x24cab4, kMemberCast, [&] { CallThiscall(kWorldFlag, level, {1}); }},
        {"level_rebuild_zone_volumes", 0x24cbe8, kMemberCast, [&] { CallThiscall(kRebuild, level); }},
        {"level_post_load", 0x24cc68, kPostLoadBase, [&] { CallThiscall(kPostLoad, level); }},
    });
    // The level's release runs the base's inside its own guard.
    history.clear();
    guard_pass_text = false;
    guard_pass_at = kDestroyBase;
    CallThiscall(kRelease, level);
    ExpectLines(history, {{0x229994, 0x24c868}, {0x229994, 0x24c8b0}});
    // The hash on (a failing allocation) and off (a failing removal).
    const uint32_t hash = Hash("hash");
    WriteGuestU32(world + 996, 1);
    Fake(kNewHash, [&](GuestContext* c) {
        PassHostGuards(c);
        c->eax = hash;
        c->esp += 4;
    });
    on_call = [&](const std::string& what, GuestContext* c, const std::vector<uint32_t>&) {
        if (what == "hash remove") PassHostGuards(c);
    };
    for (uint32_t on : {1u, 0u}) {
        history.clear();
        CallThiscall(kSetHash, level, {on});
        ExpectLines(history, {{0x229994, on ? 0x24ca94u : 0x24ca78u}, {0x229994, 0x24ca44}});
    }
}

}  // namespace TW_TEST_FILE_ID
