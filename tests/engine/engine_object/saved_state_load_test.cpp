// The saved-state load: the URL options (through the real strings), the level's URL, the
// state loader, the binding of objects to its entries (missing flagged objects removed),
// the resolution and loading of its entries, the package's actors attached to the level,
// the stage timings, the failure path's status text and the engine's slot 224.
#include <cstring>
#include <map>
#include <string>

#include "class_fixture.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
constexpr uint32_t kLoad = 0x98860;
constexpr uint32_t kGetOption = 0x10ff00, kUrlToText = 0x110020, kLogfEvent = 0x2f8b0, kLocalize = 0x318d0,
                   kTimeSeconds = 0x27420, kTickSeconds = 0x4b100, kArrayAssign = 0x327c0,
                   kTransientPackage = 0x365f0, kObjectAllocate = 0x3e480, kConstructLoader = 0x2d2d0,
                   kFindImport = 0x2a670, kFindExport = 0x2a7c0, kResolve = 0x2b5e0, kLoadExport = 0x28b60,
                   kCastActorBase = 0x56be0, kMemberCast = 0x5bb00, kIteratorNext = 0x11e10;
constexpr uint32_t kLoaderGlobal = 0x2fa0bc, kLoaderRegister = 0x2da90, kLoaderLink = 0x27bb0;
constexpr uint32_t kActorGlobal = 0x447f68, kActorRegister = 0x71940, kActorLink = 0x69c80;
constexpr uint32_t kRootRegister = 0x39c20, kRootLink = 0x37340;
constexpr uint32_t kTable = 0x38511c, kTableCount = 0x385120, kRecorderGlobal = 0x2c2f04, kTimingFlag = 0x2c5180;
constexpr uint32_t kLogGlobal = 0x296190, kErrorGlobal = 0x296194, kCopyFailed = 0x297ed4;

struct SavedStateLoadTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (uint32_t g : {kLoaderGlobal, kActorGlobal, kRecorderGlobal, kTimingFlag}) WriteWords(g, {0});
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x2365c8, u"37");  // B's default
        WriteWideText(0x2319a4, u"+");   // sought in C and D
        WriteWideText(0x229fe4, u" ");   // its replacement
        WriteWords(kCopyFailed, {0x0C0FFEE0});
        log_device = AllocData(8);
        error_device = AllocData(8);
        WriteWords(kLogGlobal, {log_device});
        WriteWords(kErrorGlobal, {error_device});
        WriteWords(error_device + 4, {0x77});
        FakeClass(kLoaderGlobal, kLoaderRegister, kLoaderLink);
        FakeClass(kRootGlobal, kRootRegister, kRootLink);
        FakeClass(kActorGlobal, kActorRegister, kActorLink);
        Fake(kUrlToText, Stdcall(2, [this](GuestContext*, const Args& a) {
                 WriteWords(a[0], {0, 0, 0});
                 return a[0];
             }));
        Fake(kGetOption, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(c->ecx, url);
                 auto it = options.find(a[0]);
                 if (it == options.end()) return a[1];
                 const uint32_t t = AllocData(2 * static_cast<uint32_t>(it->second.size()) + 2);
                 WriteWideText(t, it->second);
                 return t;
             }));
        Fake(kLogfEvent, [this](GuestContext* c) {
            Args l;
            for (uint32_t i = 1; i <= 6; ++i) l.push_back(ReadGuestU32(c->esp + 4 * i));
            logs.push_back(l);
            if (l[2] == 0x2498d0) status_logged = ReadWideText(l[3]);
            c->esp += 4;
        });
        Fake(kLocalize, Cdecl(3, [this](GuestContext*, const Args& a) {
                 EXPECT_EQ(a[1], 0x29718cu);
                 return a[0] == 0x24990c ? localized_first : localized_second;
             }));
        localized_first = AllocData(32);
        localized_second = AllocData(32);
        WriteWideText(localized_first, u"<%s>");
        WriteWideText(localized_second, u" not loaded");
        // The clocks: the start time and the tick seconds, each reading later than the last.
        Fake(kTimeSeconds, [](GuestContext* c) {
            guest::FpuPush(c, 1000.0);
            c->esp += 4;
        });
        Fake(kTickSeconds, [this](GuestContext* c) {
            guest::FpuPush(c, 1000.0 + (ticks += 0.25));
            c->esp += 4;
        });
        Fake(kArrayAssign, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 array_assigns.push_back({c->ecx, a[0]});
                 return c->ecx;
             }));
        // The engine with slot 224, the level with slot 152 and the world actor.
        engine = NewObject(220);
        const uint32_t ev = AllocData(256);
        WriteWords(engine, {ev});
        WriteWords(ev + 224, {FakeAt(Stdcall(4, [this](GuestContext*, const Args& a) {
                       loaded = {a[0], a[1]};
                       loaded_texts = {a[2] == 0x2298a8 ? u"(empty)" : ReadWideText(a[2]),
                                       a[3] == 0x2298a8 ? u"(empty)" : ReadWideText(a[3])};
                       return 0u;
                   }))});
        WriteWords(engine + 204, {0, 0, 0});
        level = NewObject(160);
        package = NewObject(40);
        const uint32_t lv = AllocData(256);
        WriteWords(level, {lv});
        WriteWords(level + 24, {package});
        WriteWords(engine + 104, {level});
        WriteWords(lv + 152, {FakeAt(Stdcall(2, [this](GuestContext*, const Args& a) {
                       removed.push_back({152, a[0], a[1]});
                       ClearSlot(a[0]);
                       return 0u;
                   }))});
        world = NewObject(1612);
        WriteWords(world + 616, {0x616A0616});
        const uint32_t world_text = AllocData(8);
        WriteWideText(world_text, u"W");
        CallThiscall(0x114a0, world + 1600, {world_text});
        Fake(kMemberCast, Stdcall(0, [this](GuestContext* c, const Args&) {
                 EXPECT_EQ(c->ecx, level);
                 return world;
             }));
        Fake(kCastActorBase, Cdecl(1, [](GuestContext*, const Args& a) { return a[0]; }));
        // The object table's iterator over a class and the classes derived from it.
        Fake(kIteratorNext, Stdcall(0, [this](GuestContext* c, const Args&) {
                 const uint32_t filter = ReadGuestU32(c->ecx);
                 uint32_t i = ReadGuestU32(c->ecx + 4) + 1;
                 for (; i < ReadGuestU32(kTableCount); ++i) {
                     const uint32_t o = ReadGuestU32(ReadGuestU32(kTable) + 4 * i);
                     if (o != 0 && Derives(ReadGuestU32(o + 36), filter)) break;
                 }
                 WriteWords(c->ecx + 4, {i});
                 return 0u;
             }));
        // The loader: allocation, construction over the file, its tables and slots.
        Fake(kTransientPackage, Cdecl(0, [](GuestContext*, const Args&) { return 0x7A45u; }));
        Fake(kObjectAllocate, Cdecl(7, [this](GuestContext*, const Args& a) {
                 EXPECT_EQ(a[0], ReadGuestU32(kLoaderGlobal));
                 EXPECT_EQ((Args{a[1], a[2], a[3], a[4], a[5], a[6]}), (Args{0x7A45, 0, 0, 0, error_device, 0}));
                 return allocate_ok ? NewObject(2304) : 0u;
             }));
        loader_vtable = AllocData(32);
        WriteWords(loader_vtable + 12, {FakeAt(Stdcall(1, [this](GuestContext* c, const Args& a) {
                       deleted.push_back({c->ecx, a[0]});
                       return 0u;
                   }))});
        Fake(kConstructLoader, Stdcall(4, [this](GuestContext* c, const Args& a) {
                 loader = c->ecx;
                 constructed = {a[0], a[2], a[3]};
                 constructed_name = ReadWideText(a[1]);
                 WriteWords(loader, {loader_vtable});
                 WriteWords(loader + 208, {construct_error});
                 const uint32_t imports = AllocData(60 * 4), exports = AllocData(60 * 4);
                 WriteWords(loader + 216, {imports, import_count});
                 WriteWords(loader + 228, {exports, export_count});
                 // The tables as the loader's construction reads them: no entry has its object yet.
                 for (uint32_t i = 0; i < 4; ++i) {
                     WriteWords(exports + 60 * i + 16, {0xE1A00000 + i, 0xE1B00000 + i, 0xE1C00000 + i});
                     WriteWords(exports + 60 * i + 40, {0});
                     WriteWords(imports + 60 * i + 40, {0});
                 }
                 return loader;
             }));
        Fake(kFindImport, Stdcall(1, [this](GuestContext*, const Args& a) {
                 auto it = import_of.find(a[0]);
                 return it == import_of.end() ? 0xFFFFFFFFu : it->second;
             }));
        Fake(kFindExport, Stdcall(1, [this](GuestContext*, const Args& a) {
                 ++bound;
                 if (bound == fail_at_bind) WriteWords(loader + 208, {0xE208});
                 auto it = export_of.find(a[0]);
                 return it == export_of.end() ? 0xFFFFFFFFu : it->second;
             }));
        Fake(kResolve, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(c->ecx, loader);
                 resolved.push_back({a[0], a[1]});
                 if (resolved.size() == fail_at_resolve) WriteWords(loader + 208, {0xE27E});
                 return 0u;
             }));
        Fake(kLoadExport, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(c->ecx, loader);
                 loads.push_back(a[0]);
                 if (loads.size() == fail_at_load) WriteWords(loader + 208, {0xE10A});
                 return 0u;
             }));
        // A travel URL as its constructor leaves it: empty strings and no options.
        url = AllocData(68);
        for (uint32_t string : {0u, 12u, 28u, 40u, 52u}) WriteWords(url + string, {0, 0, 0});
        WriteWords(url + 24, {0x0B0B7});
        WriteWords(url + 64, {0x7A11D});
        file = AllocData(12);
        SetFile(u"Saves\\quick.tws");
        actor_class = Record(0, 0);
        flagged_class = Record(0, 0);
        flagged_actor_class = Record(0, 0);
        plain_class = Record(0, 0);
        WriteWords(flagged_class + 1160, {0x2000});
        WriteWords(flagged_actor_class + 1160, {0x2000 | 0x4000});
        WriteWords(plain_class + 1160, {0x4000});
        SetTable({});
    }
    void SetFile(const std::u16string& s) {
        if (s.empty()) {
            WriteWords(file, {0, 0, 0});
            return;
        }
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(data, s);
        const uint32_t n = static_cast<uint32_t>(s.size()) + 1;
        WriteWords(file, {data, n, n});
    }
    // Every class derives from the root class; the actor classes from the actor base.
    bool Derives(uint32_t cls, uint32_t filter) {
        if (filter == ReadGuestU32(kRootGlobal)) return true;
        for (; cls != 0; cls = ReadGuestU32(cls + 40))
            if (cls == filter) return true;
        return false;
    }
    void LinkActorClasses() {
        const uint32_t base = ReadGuestU32(kActorGlobal);
        WriteWords(actor_class + 40, {base});
        WriteWords(flagged_actor_class + 40, {base});
    }
    void SetTable(const Args& objects) {
        Args slots{0};
        for (uint32_t o : objects) {
            slots.push_back(o);
            slots.push_back(0);
        }
        const uint32_t table = AllocData(4 * static_cast<uint32_t>(slots.size()) + 4);
        for (size_t i = 0; i < slots.size(); ++i) WriteWords(table + 4 * static_cast<uint32_t>(i), {slots[i]});
        WriteWords(kTable, {table, static_cast<uint32_t>(slots.size())});
    }
    void ClearSlot(uint32_t o) {
        for (uint32_t i = 0; i < ReadGuestU32(kTableCount); ++i)
            if (ReadGuestU32(ReadGuestU32(kTable) + 4 * i) == o) WriteWords(ReadGuestU32(kTable) + 4 * i, {0});
    }
    uint32_t MakeObject(uint32_t cls, uint32_t outer) {
        const uint32_t o = NewObject(640);
        WriteWords(o + 24, {outer});
        WriteWords(o + 36, {cls});
        const uint32_t vtable = AllocData(64);
        WriteWords(o, {vtable});
        WriteWords(vtable + 36, {FakeAt(Stdcall(0, [this](GuestContext* c, const Args&) {
                       removed.push_back({36, c->ecx});
                       ClearSlot(c->ecx);
                       return 0u;
                   }))});
        return o;
    }
    uint32_t Load() {
        logs.clear();
        WriteWords(engine + 216, {0x5A});
        // The classes are registered on the first load; the actor classes then derive.
        const uint32_t r = CallThiscall(kLoad, engine, {url, 0x4EAD, file});
        EXPECT_EQ(ReadGuestU32(error_device + 4), 0u);
        EXPECT_EQ(ReadGuestU32(kCopyFailed), 0xFFFFFFFFu);
        return r & 0xFF;
    }
    std::u16string WorldText() { return ReadGuestU32(world + 1604) ? ReadWideText(ReadGuestU32(world + 1600)) : u""; }
    std::u16string Status() {
        return ReadGuestU32(engine + 208) ? ReadWideText(ReadGuestU32(engine + 204)) : u"";
    }
    const Args* Logged(uint32_t format) const {
        for (const Args& l : logs)
            if (l[2] == format) return &l;
        return nullptr;
    }
    double LoggedSeconds(uint32_t format) const {
        const Args* l = Logged(format);
        if (l == nullptr) return -1;
        const uint64_t bits = (*l)[3] | static_cast<uint64_t>((*l)[4]) << 32;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

    std::map<uint32_t, std::u16string> options;
    std::map<uint32_t, uint32_t> import_of, export_of;
    std::vector<Args> logs, removed, resolved, deleted, array_assigns, reports;
    Args loaded, constructed, loads;
    std::vector<std::u16string> loaded_texts;
    std::u16string status_logged, constructed_name;
    double ticks = 0;
    uint32_t engine = 0, level = 0, package = 0, world = 0, url = 0, file = 0, loader = 0, loader_vtable = 0,
             log_device = 0, error_device = 0, localized_first = 0, localized_second = 0;
    uint32_t actor_class = 0, flagged_class = 0, flagged_actor_class = 0, plain_class = 0;
    uint32_t allocate_ok = 1, construct_error = 0, import_count = 2, export_count = 3, bound = 0,
             fail_at_bind = 0, fail_at_resolve = 0, fail_at_load = 0;
};

// The whole road: objects bound to their entries, flagged objects missing from the file
// removed (actors through the level), entries resolved and loaded, the package's actors
// attached once, every actor's word filled from the world actor.
TEST_F(SavedStateLoadTest, BindsResolvesLoadsAndAttachesThePackagesActors) {
    const uint32_t recorder = AllocData(8), rv = AllocData(16), owner = 0x0A11E5;
    WriteWords(recorder, {rv});
    WriteWords(rv + 4, {FakeAt(Stdcall(8, [this](GuestContext*, const Args& a) {
                   reports.push_back(a);
                   return 0u;
               }))});
    WriteWords(kRecorderGlobal, {recorder});
    // The actor base registered already, so that the actor classes derive from it.
    WriteWords(kActorGlobal, {Record(0, 0)});
    LinkActorClasses();
    const uint32_t missing = MakeObject(flagged_class, package), missing_actor = MakeObject(flagged_actor_class, package),
                   kept = MakeObject(flagged_class, package), kept_actor = MakeObject(flagged_actor_class, package),
                   imported = MakeObject(plain_class, 0x0E1),
                   joining = MakeObject(actor_class, package), held = MakeObject(actor_class, package),
                   foreign = MakeObject(actor_class, 0xF0E1), own_word = MakeObject(actor_class, package);
    WriteWords(own_word + 616, {0x0123});
    SetTable({missing, missing_actor, kept, kept_actor, imported, joining, held, foreign, own_word});
    export_of = {{kept, 2}, {kept_actor, 1}, {held, 0}};  // held's class is not flagged
    import_of = {{imported, 1}, {kept, 0}};
    // The array's block from the allocator, which the real growth reallocates.
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t data = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {8, 0});
    WriteWords(data, {0x0DD0, held});
    allocator_calls.clear();
    WriteWords(level + 40, {data, 2, 2, owner});
    EXPECT_EQ(Load(), 1u);
    // The URL, the loader and its tables.
    EXPECT_EQ(ReadGuestU32(level + 60 + 24), 0x0B0B7u);
    EXPECT_EQ(ReadGuestU32(level + 60 + 64), 0x7A11Du);
    EXPECT_EQ(array_assigns, (std::vector<Args>{{level + 100, url + 40}}));
    EXPECT_EQ(constructed, (Args{package, level, 0x4EAD}));
    EXPECT_EQ(constructed_name, u"Saves\\quick.tws");
    EXPECT_EQ(removed, (std::vector<Args>{{36, missing}, {152, missing_actor, 1}}));
    const uint32_t imports = ReadGuestU32(loader + 216), exports = ReadGuestU32(loader + 228);
    EXPECT_EQ(ReadWords(imports + 40, 1)[0], kept);
    EXPECT_EQ(ReadWords(imports + 60 + 40, 1)[0], imported);
    EXPECT_EQ(ReadWords(exports + 40, 1)[0], 0u);  // no object: logged, not loaded
    EXPECT_EQ(ReadWords(exports + 60 + 40, 1)[0], kept_actor);
    EXPECT_EQ(ReadWords(exports + 120 + 40, 1)[0], kept);
    EXPECT_EQ(resolved, (std::vector<Args>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(loads, (Args{1, 2}));
    ASSERT_NE(Logged(0x24a008), nullptr);
    EXPECT_EQ((Args{(*Logged(0x24a008))[3], (*Logged(0x24a008))[4], (*Logged(0x24a008))[5]}),
              (Args{0xE1A00000, 0xE1B00000, 0xE1C00000}));
    // The level's actors: the package's appended once (held is there already), foreign not.
    EXPECT_EQ(ReadWords(ReadGuestU32(level + 40), 5), (Args{0x0DD0, held, kept_actor, joining, own_word}));
    EXPECT_EQ(ReadGuestU32(level + 44), 5u);
    Args report_indices;
    for (const Args& r : reports) {
        EXPECT_EQ((Args{r[0], r[1], r[3], r[4], r[5], r[6], r[7]}), (Args{owner, level + 40, 1, 1, 4, 0x95080, 0x4b140}));
        report_indices.push_back(r[2]);
    }
    EXPECT_EQ(report_indices, (Args{2, 3, 4}));
    Args array_reallocs;  // 3 > 2 grows the room to 36; it holds the rest
    for (const AllocatorCall& c : allocator_calls)
        if (c.slot == 1 && c.block == data) array_reallocs.push_back(c.size);
    EXPECT_EQ(array_reallocs, (Args{4 * 36}));
    EXPECT_EQ(ReadGuestU32(level + 48), 3u + 3 * 3 / 8 + 32);
    for (uint32_t a : {kept_actor, joining, held, own_word}) EXPECT_EQ(ReadGuestU32(a + 508), level);
    EXPECT_EQ(ReadGuestU32(foreign + 508), 0u);
    for (uint32_t a : {kept_actor, joining, held, foreign}) EXPECT_EQ(ReadGuestU32(a + 616), 0x616A0616u);
    EXPECT_EQ(ReadGuestU32(own_word + 616), 0x0123u);
    // The world actor's text emptied, the loader deleted, the engine told, nothing failed.
    EXPECT_EQ(WorldText(), u"");
    EXPECT_EQ(deleted, (std::vector<Args>{{loader, 1}}));
    EXPECT_EQ(ReadGuestU32(engine + 216), 0x5Au);
    EXPECT_EQ(ReadGuestU32(engine + 208), 0u);
    EXPECT_EQ(Logged(0x249f50), nullptr);
    EXPECT_EQ(loaded, (Args{0, 37}));
    EXPECT_EQ(loaded_texts, (std::vector<std::u16string>{u"(empty)", u"Saves\\quick.tws"}));
}

// Without a change recorder an actor is still appended (into the room there is), and
// nothing is told.
TEST_F(SavedStateLoadTest, WithoutARecorderTheActorIsStillAppended) {
    WriteWords(kActorGlobal, {Record(0, 0)});
    LinkActorClasses();
    const uint32_t actor = MakeObject(actor_class, package), data = AllocData(16);
    WriteWords(data, {0x0DD0});
    WriteWords(level + 40, {data, 1, 4, 0x0A11E5});
    SetTable({actor});
    EXPECT_EQ(Load(), 1u);
    EXPECT_EQ(ReadWords(level + 40, 3), (Args{data, 2, 4}));
    EXPECT_EQ(ReadWords(data, 2), (Args{0x0DD0, actor}));
    EXPECT_EQ(ReadGuestU32(actor + 508), level);
}

// Stage timings with the tick clock (each reading a quarter second later) and with the
// cycle counter, converted as the unsigned count times the seconds per cycle.
TEST_F(SavedStateLoadTest, StagesAreTimedByTheEnginesClock) {
    Load();
    // Readings: T1 0.25, 7.b 0.5; T1 0.75, 9 1.0; T1 1.25, 10 1.5; 16 1.75 against T0 = 1000.
    EXPECT_EQ(LoggedSeconds(0x24a10c), 0.25);
    EXPECT_EQ(LoggedSeconds(0x24a054), 0.25);
    EXPECT_EQ(LoggedSeconds(0x249fa8), 0.25);
    EXPECT_EQ(LoggedSeconds(0x249ef4), 1.75);
    for (uint32_t f : {0x24a190u, 0x24a140u, 0x24a0e4u, 0x24a0a4u}) EXPECT_NE(Logged(f), nullptr) << std::hex << f;
    WriteWords(kTimingFlag, {1});
    WriteWords(0x22fdb8, {0, 0x41F00000});  // 2^32
    WriteFloat(0x296428, 0.125f);
    GuestTimestampOverride = [] { return uint64_t{0x80000001'00000010}; };
    Load();
    GuestTimestampOverride = nullptr;
    const double k = 4294967296.0, cycles = (2147483649.0 * k + 16.0) * 0.125;
    EXPECT_EQ(LoggedSeconds(0x24a10c), cycles - cycles);
    EXPECT_EQ(LoggedSeconds(0x249ef4), cycles - 1000.0);
}

TEST_F(SavedStateLoadTest, OptionsReachTheEngineAndTheStatusNormalised) {
    struct Row {
        std::u16string value, want;
    } rows[] = {{u"\"my+save\"", u"my save"}, {u"\"half+open", u"half ope"}, {u"a+b+c", u"a b c"}, {u"plain", u"plain"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.value.begin(), r.value.end()));
        options = {{0x249b00, u"12"}, {0x249ae8, u"4"}, {0x249ad0, r.value}, {0x249abc, r.value}};
        export_count = 0;  // fails, so the status shows C
        EXPECT_EQ(Load(), 0u);
        EXPECT_EQ(loaded, (Args{12, 4}));
        EXPECT_EQ(loaded_texts[0], r.want);
        EXPECT_EQ(Status(), u"<" + r.want + u"> not loaded");
    }
    // Without options: A = 0, B from its default text, D and the file name empty.
    SetFile(u"");
    options.clear();
    Load();
    EXPECT_EQ(loaded, (Args{0, 37}));
    EXPECT_EQ(loaded_texts, (std::vector<std::u16string>{u"(empty)", u"(empty)"}));
}

// A replacement that holds the sought text itself is put in once for each sought text of
// the value (C through its index search, D through the text search), not again inside
// the replacement.
TEST_F(SavedStateLoadTest, AReplacementHoldingTheSoughtTextIsInsertedOnce) {
    WriteWideText(0x229fe4, u"<+>");
    export_count = 0;  // fails, so the status shows C
    options = {{0x249ae8, u"1"}, {0x249ad0, u"+x+y+"}, {0x249abc, u"\"p+q\""}};
    EXPECT_EQ(Load(), 0u);
    EXPECT_EQ(loaded_texts[0], u"p<+>q");
    EXPECT_EQ(Status(), u"<<+>x<+>y<+>> not loaded");
}

// An error raised inside a stage: the resolution loops run to their end once begun, the
// loading loop stops after the export in hand; the later stages are skipped (no actor
// attached or given the world actor's word) and the load fails.
TEST_F(SavedStateLoadTest, AnErrorInALaterStageSkipsTheStagesBehindIt) {
    WriteWords(kActorGlobal, {Record(0, 0)});
    LinkActorClasses();
    WriteWords(level + 40, {0, 0, 0, 0});
    struct Row {
        const char* what;
        uint32_t fail_at_resolve, fail_at_load;
        std::vector<Args> resolved;
        Args loads;
    } rows[] = {{"in the imports", 1, 0, {{0, 0}, {1, 0}}, {}},
                {"in the exports", 3, 0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}}, {}},
                {"in the loading", 0, 1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}}, {1}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const uint32_t first = MakeObject(flagged_class, package), second = MakeObject(flagged_class, package),
                       actor = MakeObject(actor_class, package);
        SetTable({first, second, actor});
        export_of = {{first, 1}, {second, 2}};
        fail_at_resolve = r.fail_at_resolve;
        fail_at_load = r.fail_at_load;
        resolved.clear();
        loads.clear();
        EXPECT_EQ(Load(), 0u);
        EXPECT_EQ(ReadGuestU32(engine + 216), 1u);
        EXPECT_EQ(resolved, r.resolved);
        EXPECT_EQ(loads, r.loads);
        EXPECT_EQ(ReadGuestU32(level + 44), 0u);
        EXPECT_EQ(ReadGuestU32(actor + 508), 0u);
        EXPECT_EQ(ReadGuestU32(actor + 616), 0u);
        EXPECT_NE(Logged(0x249f50), nullptr);
        EXPECT_NE(Logged(0x249fa8), nullptr);  // every stage's log still written
    }
}

// Every failure: the flag, the status text (C only when B is not 0), result 0, the loader
// deleted when there is one, and the engine still told. A loader without a reader has
// read nothing: its empty export table fails the load.
TEST_F(SavedStateLoadTest, FailuresSetTheStatusAndSkipTheRemainingStages) {
    struct Row {
        const char* what;
        uint32_t allocate_ok, construct_error, export_count, fail_at_bind, b;
        bool has_loader;
        uint32_t binds;
    } rows[] = {{"no object", 0, 0, 3, 0, 2, false, 0},
                {"loader error", 1, 0xE1, 3, 0, 0, true, 0},
                {"no reader", 1, 0, 0, 0, 5, true, 0},
                {"error while binding", 1, 0, 3, 1, 0, true, 1}};  // the object in hand is finished
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        allocate_ok = r.allocate_ok;
        construct_error = r.construct_error;
        export_count = r.export_count;
        fail_at_bind = r.fail_at_bind;
        bound = 0;
        loader = 0;
        const uint32_t a = MakeObject(flagged_class, package), b = MakeObject(flagged_class, package);
        SetTable({a, b});
        options = {{0x249ae8, std::u16string(1, u'0' + r.b)}, {0x249ad0, u"Quick+Save"}};
        removed.clear();
        resolved.clear();
        loads.clear();
        deleted.clear();
        loaded.clear();
        EXPECT_EQ(Load(), 0u);
        EXPECT_EQ(ReadGuestU32(engine + 216), 1u);
        const std::u16string want = r.b ? u"<Quick Save> not loaded" : u" not loaded";
        EXPECT_EQ(Status(), want);
        EXPECT_EQ(status_logged, want);
        EXPECT_NE(Logged(0x249f50), nullptr);
        EXPECT_EQ(bound, r.binds);
        EXPECT_EQ(removed, (r.binds ? std::vector<Args>{{36, a}} : std::vector<Args>{}));
        EXPECT_TRUE(resolved.empty());
        EXPECT_TRUE(loads.empty());
        EXPECT_EQ(deleted, (r.has_loader ? std::vector<Args>{{loader, 1}} : std::vector<Args>{}));
        EXPECT_EQ(loaded, (Args{0, r.b}));
        EXPECT_EQ(WorldText(), r.binds ? u"" : u"W");  // emptied only once the stages ran
    }
}

// The secondary entries on the frame the routine builds: 0x98bb2 after D's mid call
// (the tail built), 0x98bc3 after its left call (tail and head built), edi = the index;
// 0x98e7c adds al to the byte at eax twice and joins the binding loop's test.
TEST_F(SavedStateLoadTest, SecondaryEntriesJoinTheirSteps) {
    auto counted = [this](const std::u16string& s) {
        const uint32_t str = AllocData(12);
        CallThiscall(0x114a0, str, {[&] {
                         const uint32_t t = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
                         WriteWideText(t, s);
                         return t;
                     }()});
        return ReadWords(str, 3);
    };
    const uint32_t byte = AllocData(16) + 5;
    const uint32_t late = MakeObject(flagged_class, package), early = MakeObject(flagged_class, package);
    for (uint32_t entry : {0x98bb2u, 0x98bc3u, 0x98e7cu}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        loaded_texts.clear();
        removed.clear();
        SetTable({early, late});
        WriteWords(world + 1604, {0, 0});
        const Args d = counted(u"ab+cd+e"), tail = counted(u"TAIL+"), head = counted(u"HD");
        PrepareCall({url, 0x4EAD, file});
        const uint32_t head_chain = ReadGuestU32(kpcr);
        guest::GuardFrameEnter(&ctx, 0x1a0260, 0x94);
        const uint32_t ebp = ctx.ebp;
        WriteWords(ebp - 20, {engine});
        WriteWords(ebp - 156, {0, 0x408F4000});  // T0 = 1000.0
        WriteWords(ebp - 120, {0xA0});
        WriteWords(ebp - 104, {0});
        WriteWords(ebp - 76, {0, 0, 0});
        WriteWords(ebp - 60, {d[0], d[1], d[2]});
        WriteGuestU8(ebp - 61, 1);
        WriteWords(ebp - 116, {tail[0], tail[1], tail[2]});
        WriteWords(ebp - 88, {head[0], head[1], head[2]});
        ctx.esi = 0xBADE5105;
        ctx.ebx = 0xBADB0B0B;
        ctx.ecx = 0xBADC0DE;
        ctx.eax = 0xBADA0A0A;
        ctx.edi = 2;
        if (entry == 0x98e7c) {
            // The loader and the iterator standing on the second object.
            WriteWords(ebp - 60, {0, 0, 0});
            const uint32_t l = NewObject(2304);
            loader = l;
            WriteWords(l, {loader_vtable});
            WriteWords(l + 216, {AllocData(60), 0, AllocData(60), 0});
            WriteWords(ebp - 92, {l});
            WriteWords(ebp - 32, {flagged_class, 3});
            WriteWords(ebp - 44, {0, 0x408F4000});
            WriteGuestU8(byte, 0x11);
            ctx.eax = byte;
        }
        deleted.clear();
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head_chain);
        EXPECT_EQ(ReadGuestU32(error_device + 4), 0u);
        ASSERT_EQ(loaded_texts.size(), 2u);
        if (entry == 0x98bb2) {
            EXPECT_EQ(loaded_texts[0], u"ab TAIL ");
        }
        if (entry == 0x98bc3) {
            EXPECT_EQ(loaded_texts[0], u"HD TAIL ");
        }
        if (entry == 0x98e7c) {
            EXPECT_EQ(ReadGuestU8(byte), static_cast<uint8_t>(0x11 + 2 * (byte & 0xFF)));
            EXPECT_EQ(removed, (std::vector<Args>{{36, late}}));  // the first object lies behind
            EXPECT_EQ(deleted, (std::vector<Args>{{loader, 1}}));
            EXPECT_EQ(loaded, (Args{0xA0, 0}));
        }
    }
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// Each rethrow funclet throws its caught text again from its temporary, returning to the
// name funclet behind it, which appends the routine's name text for its block. Every word
// of the frame differs, so a catch slot and a temporary taken for each other show. A name
// funclet's calls return in its own bytes; the 7-byte one at 0x99769 runs the tail of the
// one at 0x9978d, and returns there.
TEST_F(SavedStateLoadTest, CatchPiecesRethrowAndNameTheirBlocks) {
    constexpr uint32_t kFrame = 0x03E00000;
    struct Row {
        uint32_t rethrow;
        int32_t caught, temporary;
        uint32_t name_funclet, name_text;
    } rows[] = {{0x990b4, -28, -132, 0x990ce, 0x24a0cc}, {0x9911d, -28, -128, 0x99131, 0x24a088},
                {0x99288, -28, -136, 0x992a2, 0x249fe0}, {0x99489, -24, -124, 0x9949d, 0x249f8c},
                {0x995f6, -96, -140, 0x99610, 0x249f34}, {0x99752, -96, -148, 0x99769, 0x249ee4},
                {0x99770, -160, -144, 0x9978d, 0x249eac}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.rethrow);
        for (uint32_t off = 4; off <= 0xC0; off += 4) WriteGuestU32(kFrame - off, 0x5100D000 + off);
        GuestThrowReachedHost t = EnterUntilThrow(r.rethrow, kFrame, kFrame - 0x200);
        EXPECT_EQ(t.object, kFrame + static_cast<uint32_t>(r.temporary));
        EXPECT_EQ(ReadGuestU32(kFrame + static_cast<uint32_t>(r.temporary)), 0x5100D000u - static_cast<uint32_t>(r.caught));
        EXPECT_EQ(t.return_address, r.name_funclet);
        history.clear();
        t = EnterUntilThrow(r.name_funclet, kFrame, kFrame - 0x200);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[1], r.name_text);
        const uint32_t calls_in = r.name_funclet == 0x99769 ? 0x9978d : r.name_funclet;
        EXPECT_EQ(history[0].return_address, calls_in + 0xf);
        EXPECT_EQ(t.return_address, calls_in + 0x1b);
    }
}

}  // namespace TW_TEST_FILE_ID
