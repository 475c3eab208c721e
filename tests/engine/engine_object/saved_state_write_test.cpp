// The saved-state write: the resolved name, the first further file (copied from the map's
// file or made by the producer), the companion copy, the package save through a linker
// (the level package write itself, stopped after its summary by the configured value),
// the failure notice, and the steps that run on every path.
#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
constexpr uint32_t kWrite = 0x98120;
constexpr uint32_t kMemberCast = 0x5bb00, kLocalizeB = 0x31900, kLogf = 0x2f910, kTransient = 0x365f0,
                   kCreate216 = 0x943f0, kSaverConstruct = 0x2cbe0, kEventByText = 0x98070, kCastActor2044 = 0x6c300,
                   kCacheFlush = 0x14080, kWideSerialize = 0x31a60, kSummary = 0x2acf0;
constexpr uint32_t kActor2044Global = 0x448ba4;

// The routine runs against fakes that append to one log, so tests can check both which steps ran
// and in what order. Write() does the call and the checks that hold on every path; each test adds
// only what differs. Write() does not clear saved_into, so a test with several rows empties it
// before each one.
struct SavedStateWriteTest : EngineFixture {
    // The engine, the level, its world, actors and classes, the client and viewport, the save
    // linker and its loader are engine objects: the object allocator hands each one out
    // zero-filled under its class's defaults, so the fields a test leaves unset are zero as in
    // the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x249a30, u".sav");
        WriteWideText(0x249e58, u".pic");
        WriteWideText(0x249e2c, u"maps\\%s.pic");
        WriteWideText(0x22f9a0, u"Brief");
        suffix = AllocData(32);
        WriteWideText(suffix, u".cmp");
        WriteWords(0x297edc, {suffix});
        // The start value is neither 0 nor 0xFFFFFFFF, so a test can tell an untouched word from
        // one set by the failure path.
        WriteWords(0x297ed4, {0x0C0FFEE0});
        const uint32_t error_device = AllocData(8);
        WriteWords(0x296194, {error_device});
        WriteWords(0x296190, {AllocData(8)});
        error_word = error_device + 4;
        // Builds a fake that takes n stack arguments and logs the tag, then ecx, then the
        // arguments, and returns 0. The tag comes first because Has() compares only the first word
        // of an entry.
        auto record = [this](uint32_t tag, int n) {
            return Stdcall(n, [this, tag](GuestContext* c, const Args& a) {
                Args all{tag, c->ecx};
                all.insert(all.end(), a.begin(), a.end());
                log.push_back(all);
                return 0u;
            });
        };
        // The level, its world actor and its actors.
        level = NewObject(96);
        world = NewObject(1700);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        WriteWords(level_vtable + 156, {FakeAt(record(0x1E156, 1))});
        WriteWords(level + 24, {0xBAC6A6E0});
        map_text = AllocData(32);
        WriteWideText(map_text, u"Harbour");
        // The count includes the terminator: seven letters of Harbour and one more make 8.
        WriteWords(level + 88, {map_text, 8});
        // The routine asks for the world twice. Sampling the byte at world + 1664 on each call
        // shows its value over time: 0 at the first call, 2 at the second, and 0 again once the
        // routine has returned.
        Fake(kMemberCast, Stdcall(0, [this](GuestContext* c, const Args&) {
                 EXPECT_EQ(c->ecx, level);
                 saving_during.push_back(ReadGuestU8(world + 1664));
                 return world;
             }));
        // Actors: two of class actor2044 (one through a subclass), one other, one empty slot.
        const uint32_t a2044 = NewObject(1280), sub = NewObject(1280), other = NewObject(1280);
        // The word at +40 links a class to its parent. The link from sub to a2044 is what makes
        // the fourth actor count as a match, and the zero in other ends its chain without one.
        WriteWords(a2044 + 40, {0});
        WriteWords(sub + 40, {a2044});
        WriteWords(other + 40, {0});
        Fake(0xb6a50, Cdecl(1, [a2044](GuestContext*, const Args& a) {
                 EXPECT_EQ(a[0], 0x230498u);
                 return a2044;
             }));
        Fake(0xb68b0, Cdecl(0, [](GuestContext*, const Args&) { return 0u; }));
        Fake(kCastActor2044, Cdecl(1, [](GuestContext*, const Args& a) { return a[0]; }));
        // The order gives actors[0] the class itself, actors[1] an empty slot, actors[2] the
        // unrelated class and actors[3] the subclass. Write() relies on these indexes.
        for (uint32_t cls : {a2044, 0u, other, sub}) {
            if (cls == 0) {
                actors.push_back(0);
                continue;
            }
            const uint32_t a = NewObject(2044);
            WriteWords(a + 36, {cls});
            // Three distinct nonzero words, so that a word the routine leaves alone can be
            // recognised afterwards.
            WriteWords(a + 1780, {0x11, 0x22, 0x33});
            actors.push_back(a);
        }
        const uint32_t array = AllocData(16);
        for (size_t i = 0; i < actors.size(); ++i) WriteWords(array + 4 * static_cast<uint32_t>(i), {actors[i]});
        WriteWords(level + 40, {array, static_cast<uint32_t>(actors.size())});
        WriteWords(kActor2044Global, {0});
        // The engine.
        engine = NewObject(220);
        const uint32_t ev = AllocData(256);
        WriteWords(engine, {ev});
        WriteWords(engine + 104, {level});
        WriteWords(ev + 212, {FakeAt(record(0xE212, 0))});
        // The name is stored separately from the log entry because its pointer may refer to the
        // routine's frame, where the text is gone after the return. The entry keeps the three
        // values that Write() compares with the call's own arguments.
        WriteWords(ev + 224, {FakeAt(Stdcall(4, [this](GuestContext*, const Args& a) {
                       log.push_back({0xE224, a[0], a[1], a[2]});
                       EXPECT_EQ(ReadGuestU32(error_word), 1u);  // set while the routine runs
                       done_name = ReadWideText(a[3]);
                       return 0u;
                   }))});
        // The fifth argument is 1 here, while the open passes 0 to the same slot. The name is
        // written even if resolve_ok is 0, which is why the later steps can still be checked
        // against it on that failure path.
        WriteWords(ev + 220, {FakeAt(Stdcall(6, [this](GuestContext*, const Args& a) {
                       EXPECT_EQ((Args{a[0], a[1], a[4], a[5]}), (Args{0x4E, 0x4D, 1, engine + 204}));
                       EXPECT_EQ(ReadWideText(a[2]), u"slot");
                       // A name of 1,024 characters fills W without its terminator.
                       for (size_t i = 0; i < name.size(); ++i) WriteGuestU16(a[3] + 2 * static_cast<uint32_t>(i), name[i]);
                       if (name.size() < 1024) WriteGuestU16(a[3] + 2 * static_cast<uint32_t>(name.size()), 0);
                       return resolve_ok;
                   }))});
        const uint32_t client = NewObject(64), viewports = AllocData(8), viewport = NewObject(64);
        WriteWords(engine + 64, {client});
        WriteWords(client + 44, {viewports});
        WriteWords(viewports, {viewport});
        // This value is reached through engine + 64, client + 44, the first viewport and its word
        // at +52. It must turn up as ecx in the failure notice, which proves that the whole chain
        // was followed.
        WriteWords(viewport + 52, {0x5C0B0052});
        // The text argument is logged through the word at its offset 4, its length, so an empty
        // text shows as 0.
        Fake(kEventByText, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 log.push_back({kEventByText, c->ecx, ReadGuestU32(a[0] + 4), a[1]});
                 return 0u;
             }));
        producer = NewObject(8);
        const uint32_t pv = AllocData(256);
        WriteWords(producer, {pv});
        WriteWords(engine + 76, {producer});
        WriteWords(pv + 204, {FakeAt(Stdcall(1, [this](GuestContext*, const Args& a) {
                       produced.push_back(ReadWideText(a[0]));
                       return produce_ok;
                   }))});
        // Notice object, localisation, logs, cache.
        const uint32_t notice = AllocData(8), nv = AllocData(32);
        WriteWords(notice, {nv});
        WriteWords(0x2c2efc, {notice});
        WriteWords(nv + 8, {FakeAt(record(0x0B8, 3))});
        WriteWords(nv + 12, {FakeAt(record(0x0BC, 0))});
        Fake(kLocalizeB, Cdecl(3, [](GuestContext*, const Args& a) {
                 EXPECT_EQ((Args{a[0], a[1], a[2]}), (Args{0x235f4c, 0x29718c, 0}));
                 // The value is only passed along: the notice object's begin call must receive it
                 // unchanged as its first argument.
                 return 0x10CA1000u;
             }));
        Fake(kLogf, [this](GuestContext* c) {
            logs.push_back(ReadGuestU32(c->esp + 8));
            c->esp += 4;
        });
        Fake(kCacheFlush, record(kCacheFlush, 4));
        // Configuration: the bool and the text that stops the package write after its summary.
        const uint32_t config = AllocData(8), cv = AllocData(32), brief = AllocData(16);
        WriteWideText(brief, u"brief");
        WriteWords(config, {cv});
        WriteWords(0x2c2f00, {config});
        // The answer goes out through the third argument, not through the return value.
        // config_flag decides whether the further file is copied from the map's file or made by
        // the producer.
        WriteWords(cv + 0, {FakeAt(Stdcall(4, [this](GuestContext*, const Args& a) {
                       EXPECT_EQ((Args{a[0], a[1], a[3]}), (Args{0x23173c, 0x249830, 0}));
                       WriteWords(a[2], {config_flag});
                       return 0u;
                   }))});
        WriteWords(cv + 20, {FakeAt(Stdcall(3, [brief](GuestContext*, const Args&) { return brief; }))});
        // The file manager.
        const uint32_t manager = AllocData(8), mv = AllocData(128), path = AllocData(64);
        WriteWords(manager, {mv});
        WriteWords(0x2961a4, {manager});
        WriteWideText(path, u"W:\\work.cmp");
        WriteWords(mv + 72, {FakeAt(Stdcall(2, [path](GuestContext*, const Args&) { return path; }))});
        WriteWords(mv + 8, {FakeAt(Stdcall(1, [this](GuestContext*, const Args&) { return 1u; }))});
        // The fourth argument tells the two copies apart: 1 for the companion, 0 for the map's
        // file. companion_ok controls just the first kind, and the other reports success with a
        // nonzero value that is not 1.
        WriteWords(mv + 16, {FakeAt(Stdcall(6, [this](GuestContext*, const Args& a) {
                       copies.push_back({ReadWideText(a[0]), ReadWideText(a[1]), a[3]});
                       return a[3] == 1 ? companion_ok : 0x0DDu;
                   }))});
        // The package object and the save linker with its archive and writer.
        Fake(kTransient, Cdecl(0, [](GuestContext*, const Args&) { return 0x7EA45000u; }));
        linker = NewObject(216);
        // Returning 0 stands for a package object that could not be made, which is a different
        // case from a constructor that returns 0 for an object that was.
        Fake(kCreate216, Cdecl(4, [this](GuestContext*, const Args& a) {
                 EXPECT_EQ((Args{a[0], a[1], a[2], a[3]}), (Args{216, 0x7EA45000, 0, 0}));
                 return create_ok ? linker : 0u;
             }));
        Fake(kSaverConstruct, Stdcall(3, [this](GuestContext* c, const Args& a) {
                 saved_into = ReadWideText(a[1]);
                 log.push_back({kSaverConstruct, c->ecx, a[0], a[2]});
                 return c->ecx;
             }));
        const uint32_t loader = NewObject(200), archive_vtable = AllocData(64), lv = AllocData(32);
        WriteWords(level + 16, {loader});
        WriteWords(linker, {lv});
        WriteWords(lv + 12, {FakeAt(record(0x1DE1, 1))});
        // The linker holds its archive inside itself at +164, so the archive's vtable pointer is
        // written into the linker's own memory.
        WriteWords(linker + 164, {archive_vtable});
        WriteWords(archive_vtable + 40, {FakeAt(Stdcall(0, [](GuestContext*, const Args&) { return 0u; }))});
        writer = NewObject(64);
        const uint32_t wv = AllocData(128);
        WriteWords(writer, {wv});
        WriteWords(wv + 68, {FakeAt(record(0xF68, 0))});
        WriteWords(wv + 72, {FakeAt(record(0xF72, 0))});
        WriteWords(wv + 76, {FakeAt(Stdcall(0, [](GuestContext*, const Args&) { return 0u; }))});
        Fake(kWideSerialize, Cdecl(2, [](GuestContext*, const Args&) { return 0u; }));
        // The error is planted at the summary, not earlier, so that it appears while the package
        // is being written. Write() sets the word back to 0 before each call.
        Fake(kSummary, Cdecl(2, [this](GuestContext*, const Args& a) {
                 log.push_back({kSummary, a[0]});
                 WriteWords(writer + 44, {writer_error});
                 return 0u;
             }));
        text = AllocData(16);
        WriteWideText(text, u"slot");
    }
    void Write() {
        log.clear();
        logs.clear();
        copies.clear();
        produced.clear();
        saving_during.clear();
        WriteWords(linker + 208, {0});
        // The linker object is shared by all calls in a test, so its writer pointer is set anew
        // each time. Without a writer the word is 0.
        WriteWords(linker + 212, {with_writer ? writer : 0u});
        WriteWords(writer + 44, {0});
        // 0x77 differs from both the 1 expected during the run and the 0 expected after it.
        WriteWords(error_word, {0x77});
        CallThiscall(kWrite, engine, {0x4E, 0x4D, text});
        EXPECT_EQ(ReadGuestU32(error_word), 0u);
        EXPECT_EQ(ReadGuestU8(world + 1664), 0);
        // The next two lines index the vector, so a changed number of calls shows up here first.
        EXPECT_EQ(saving_during.size(), 2u);
        EXPECT_EQ(saving_during[0], 0x00);
        EXPECT_EQ(saving_during[1], 2);
        // Steps 11 to 13 on every path.
        EXPECT_TRUE(Has(0xE224));
        for (const Args& e : log)
            if (e[0] == 0xE224) {
                EXPECT_EQ(e, (Args{0xE224, 0x4E, 0x4D, text}));  // the call's own arguments
            }
        // Only the first name.size() characters are compared. A name of 1,024 characters has no
        // terminator in W, so reading it back can run on into whatever follows the buffer.
        EXPECT_EQ(done_name.substr(0, name.size()), name);
        EXPECT_TRUE(Has(0x0BC));
        EXPECT_TRUE(Has(kCacheFlush));
        // Combining the three words checks them in one comparison: a remaining 0x11, 0x22 or 0x33
        // would leave low bits set, which 0xBF800000 does not have. The unrelated actor must keep
        // its old values.
        for (size_t i : {0u, 3u})
            EXPECT_EQ(ReadGuestU32(actors[i] + 1780) | ReadGuestU32(actors[i] + 1784) | ReadGuestU32(actors[i] + 1788),
                      0xBF800000u);
        EXPECT_EQ(ReadGuestU32(actors[2] + 1780), 0x11u);
        EXPECT_EQ(ReadGuestU32(actors[2] + 1788), 0x33u);
    }
    bool Has(uint32_t tag) const {
        for (const Args& e : log)
            if (e[0] == tag) return true;
        return false;
    }
    bool Logged(uint32_t format) const { return std::find(logs.begin(), logs.end(), format) != logs.end(); }
    // The members hold the first, second and fourth arguments of the copy call. The defaulted
    // comparison lets whole lists of copies be checked at once.
    struct Copy {
        std::u16string from, to;
        uint32_t kind;
        bool operator==(const Copy&) const = default;
    };

    std::u16string name = u"D:\\saves\\slot1.sav", done_name, saved_into;
    std::vector<Copy> copies;
    std::vector<std::u16string> produced;
    std::vector<Args> log;
    std::vector<uint32_t> logs, actors;
    std::vector<uint8_t> saving_during;
    uint32_t engine = 0, level = 0, world = 0, map_text = 0, producer = 0, linker = 0, writer = 0, suffix = 0,
             text = 0, error_word = 0;
    bool with_writer = true;
    uint32_t resolve_ok = 1, produce_ok = 1, companion_ok = 1, config_flag = 0, create_ok = 1, writer_error = 0;
};

TEST_F(SavedStateWriteTest, TheProducerMakesTheFurtherFileAndThePackageIsSaved) {
    Write();
    // The further file's name is the resolved name with .sav replaced by .pic.
    EXPECT_EQ(produced, (std::vector<std::u16string>{u"D:\\saves\\slot1.pic"}));
    EXPECT_EQ(copies, (std::vector<Copy>{{u"D:\\saves\\slot1.cmp", u"W:\\work.cmp", 1}}));
    EXPECT_EQ(saved_into, name);
    EXPECT_TRUE(Has(kSummary));
    EXPECT_TRUE(Has(0xF68));
    EXPECT_TRUE(Has(0xF72));
    EXPECT_TRUE(Has(0x1DE1));
    EXPECT_FALSE(Has(kEventByText));
    EXPECT_EQ(ReadGuestU32(0x297ed4), 0x0C0FFEE0u);
    // The engine's slot 212 comes before the notice begins, and the cache flush is last, after the
    // notice has ended.
    EXPECT_EQ(log.front(), (Args{0xE212, engine}));
    EXPECT_EQ(log[1], (Args{0x0B8, ReadGuestU32(0x2c2efc), 0x10CA1000, 1, 0}));
    EXPECT_EQ(log.back(), (Args{kCacheFlush, 0x3855d0, 0, 0, 0xFFFFFFFF, 0}));
}

TEST_F(SavedStateWriteTest, TheConfigurationFlagCopiesTheMapsFile) {
    // The flag is deliberately not 1, so the test also shows that any bit pattern like this one
    // counts as set.
    config_flag = 0xF1A6;
    Write();
    EXPECT_TRUE(produced.empty());
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], (Copy{u"D:\\saves\\slot1.pic", u"maps\\Harbour.pic", 0}));
}

TEST_F(SavedStateWriteTest, ANameWithoutTheMarkerWritesNoFurtherFiles) {
    name = u"D:\\saves\\slot1.dat";
    Write();
    // The name without .sav leads to a log line but is not a failure: the package is still saved
    // under the unchanged name, and no notice follows.
    EXPECT_TRUE(Logged(0x249d78));
    EXPECT_TRUE(copies.empty());
    EXPECT_TRUE(produced.empty());
    EXPECT_EQ(saved_into, name);
    EXPECT_FALSE(Has(kEventByText));
}

// The saved column tells whether the linker's constructor was reached. It is also the condition
// for the linker's deletion, so a writer error still deletes it, while the earlier failures have
// nothing to delete. A log value of 0 means that the row expects no particular line. The last row
// ends quietly: without a package object there is no notice and the failure word stays as it was.
TEST_F(SavedStateWriteTest, FailuresEndInTheNoticeOnce) {
    struct Row {
        const char* what;
        uint32_t resolve_ok, produce_ok, companion_ok, create_ok, writer_error;
        uint32_t log;
        bool notice, saved;
    } rows[] = {{"resolve", 0, 1, 1, 1, 0, 0x249e74, true, false},
                {"producer", 1, 0, 1, 1, 0, 0x249dfc, true, false},
                {"companion copy", 1, 1, 0, 1, 0, 0x249d28, true, false},
                {"writer error", 1, 1, 1, 1, 0xE0E0, 0x249cec, true, true},
                {"no package object", 1, 1, 1, 0, 0, 0, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        resolve_ok = r.resolve_ok;
        produce_ok = r.produce_ok;
        companion_ok = r.companion_ok;
        create_ok = r.create_ok;
        writer_error = r.writer_error;
        // Write() keeps the name from the row before, so the saved column would be meaningless
        // without this.
        saved_into.clear();
        WriteWords(0x297ed4, {0x0C0FFEE0});
        Write();
        if (r.log) {
            EXPECT_TRUE(Logged(r.log));
        }
        int notices = 0;
        for (const Args& e : log)
            if (e[0] == kEventByText) {
                ++notices;
                EXPECT_EQ(e, (Args{kEventByText, 0x5C0B0052, 0, 1}));  // an empty string, flag 1
            }
        EXPECT_EQ(notices, r.notice ? 1 : 0);
        EXPECT_EQ(ReadGuestU32(0x297ed4), r.notice ? 0xFFFFFFFFu : 0x0C0FFEE0u);
        EXPECT_EQ(!saved_into.empty(), r.saved);
        EXPECT_EQ(Has(0x1DE1), r.saved);  // the linker deleted when it was made
    }
}

// The first further file asks the file manager whether the working companion file (T's
// text) exists; without it nothing is copied and the save goes on.
TEST_F(SavedStateWriteTest, TheCompanionIsCopiedOnlyWhenTheWorkingFileExists) {
    std::vector<std::u16string> asked;
    uint32_t working_exists = 0;
    const uint32_t manager_vtable = ReadGuestU32(ReadGuestU32(0x2961a4));
    // Replaces the fixture's answer, which is always 1. The lambda captures the test's locals by
    // reference, so it may be called only while this test is running.
    WriteWords(manager_vtable + 8, {FakeAt(Stdcall(1, [&](GuestContext*, const Args& a) {
                   asked.push_back(ReadWideText(a[0]));
                   return working_exists;
               }))});
    Write();
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"W:\\work.cmp"}));
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(saved_into, name);
    EXPECT_FALSE(Has(kEventByText));
    EXPECT_EQ(ReadGuestU32(0x297ed4), 0x0C0FFEE0u);
}

// A level whose URL has no map text formats the further file's name with the empty text.
TEST_F(SavedStateWriteTest, AnEmptyMapTextFormatsTheFurtherNameWithTheEmptyText) {
    config_flag = 1;
    // The pointer still leads to Harbour while the count is 0, so the test shows that the count
    // decides and the text behind the pointer is not used.
    WriteWords(level + 88, {map_text, 0});
    Write();
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies[0], (Copy{u"D:\\saves\\slot1.pic", u"maps\\.pic", 0}));
}

// A linker that cannot be constructed ends the save without the notice and is not deleted.
TEST_F(SavedStateWriteTest, NoLinkerSkipsTheNotice) {
    Fake(kSaverConstruct, Stdcall(3, [](GuestContext*, const Args&) { return 0u; }));
    Write();
    EXPECT_FALSE(Has(kEventByText));
    EXPECT_FALSE(Has(0x1DE1));
    EXPECT_EQ(ReadGuestU32(0x297ed4), 0x0C0FFEE0u);
}

// An exception passing the routine gains its name text, and the guard is gone afterwards.
TEST_F(SavedStateWriteTest, TheGuardNamesTheRoutine) {
    const uint32_t chain = ReadGuestU32(kpcr);
    // The replacement returns 0 without filling in a name. Since Write() compares the name passed
    // to slot 224 with the member name, that member has to be emptied as well, which leaves
    // nothing to compare.
    WriteWords(ReadGuestU32(engine) + 220, {FakeAt(Stdcall(6, [this](GuestContext* c, const Args&) {
                   PassHostGuards(c);
                   return 0u;
               }))});
    history.clear();
    name.clear();  // the stand-in resolves no name
    Write();
    ExpectLines(history, {{0x229994, 0x249cc0}});
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

// A linker made without a file writer writes nothing and ends in the notice; the linker
// is deleted all the same.
TEST_F(SavedStateWriteTest, ALinkerWithoutAWriterEndsInTheNotice) {
    // Saving gets as far as constructing the linker, so saved_into is filled, but neither the
    // summary nor the writer's slot 68 is reached.
    with_writer = false;
    Write();
    EXPECT_EQ(saved_into, name);
    EXPECT_FALSE(Has(kSummary));
    EXPECT_FALSE(Has(0xF68));
    EXPECT_TRUE(Has(kEventByText));
    EXPECT_TRUE(Has(0x1DE1));
    EXPECT_EQ(ReadGuestU32(0x297ed4), 0xFFFFFFFFu);
}

// Names that would not fit the frame's 1,024-character buffers fail through the notice
// before anything is copied or saved; a formatted map file name that just fits is used.
TEST_F(SavedStateWriteTest, NamesThatDoNotFitTheirBuffersFail) {
    // With its terminator this name fills W exactly, so it passes the first length check, and
    // replacing its last four characters with anything longer goes over the limit.
    const std::u16string near_full = std::u16string(1019, u'n') + u".sav";  // 1,023 characters
    struct Row {
        const char* what;
        std::u16string name, marker, companion;
        uint32_t map_length;  // 0: the level's own map text
        bool produced, further_copied, failed;
    } rows[] = {{"W without its terminator", std::u16string(1024, u'n'), u".pic", u".cmp", 0, false, false, true},
                {"the marker does not fit P", near_full, u".picture", u".cmp", 0, false, false, true},
                {"the suffix does not fit P", near_full, u".pic", u".companion", 0, true, false, true},
                {"the map file name fills Q exactly", u"D:\\s.sav", u".pic", u".cmp", 1015, false, false, true},
                {"the map file name just fits Q", u"D:\\s.sav", u".pic", u".cmp", 1014, false, true, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        name = r.name;
        WriteWideText(0x249e58, r.marker);
        WriteWideText(suffix, r.companion);
        // Only the rows with a long map text use the map's file. The others go through the
        // producer, so that P is tested without Q being involved.
        config_flag = r.map_length != 0;
        std::u16string map(r.map_length, u'm');
        if (r.map_length != 0) {
            const uint32_t long_map = AllocData(2 * r.map_length + 2);
            WriteWideText(long_map, map);
            // The count again includes the terminator.
            WriteWords(level + 88, {long_map, r.map_length + 1});
        }
        saved_into.clear();
        WriteWords(0x297ed4, {0x0C0FFEE0});
        Write();
        EXPECT_EQ(produced.size(), r.produced ? 1u : 0u);
        if (r.further_copied) {
            // The map's file comes first and the companion second; the expected text is built from
            // the same map string that was written to the guest.
            ASSERT_EQ(copies.size(), 2u);
            EXPECT_EQ(copies[0], (Copy{u"D:\\s.pic", u"maps\\" + map + u".pic", 0}));
        } else {
            EXPECT_TRUE(copies.empty());
        }
        EXPECT_EQ(Has(kEventByText), r.failed);
        EXPECT_EQ(ReadGuestU32(0x297ed4), r.failed ? 0xFFFFFFFFu : 0x0C0FFEE0u);
        EXPECT_EQ(saved_into.empty(), r.failed);
    }
}

// The secondary entries, each on the frame the routine builds (locals, saved registers,
// its guard) with esi = the engine: 0x98186 at the notice object's begin call (its
// arguments pushed, ecx = the object), 0x983ac at the package object's creation (W
// filled), 0x984be at the last step.
TEST_F(SavedStateWriteTest, SecondaryEntriesJoinTheirSteps) {
    const uint32_t notice = ReadGuestU32(0x2c2efc);
    for (uint32_t entry : {0x98186u, 0x983acu, 0x984beu}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        log.clear();
        copies.clear();
        saved_into.clear();
        // A run from the start would have set this word to 1 before any of these entries, so the
        // frame is given the same state, and the 0 afterwards proves that the last step resets it.
        WriteWords(error_word, {1});
        PrepareCall({0x4E, 0x4D, text});
        // Taken before the guard is entered, so the later comparison shows that the routine
        // removed the guard built here.
        const uint32_t head = ReadGuestU32(kpcr);
        auto push = [&](uint32_t v) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        };
        // From here the pushes must follow the routine's own layout exactly: saved ebp, 6,172
        // bytes of locals, then ebx, esi and edi. The return path restores the registers from
        // these places, so a different order or size would break the register checks below.
        push(kSentinelEbp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 6172;
        push(kSentinelEbx);
        push(kSentinelEsi);
        push(kSentinelEdi);
        guest::HostGuardEnter(&ctx, 0x249cc0);
        // W lies directly below the saved ebp: 0x800 bytes are 2,048, or 1,024 characters of two
        // bytes. The name differs from the fixture's so that its origin can be recognised later.
        WriteWideText(ctx.ebp - 0x800, u"E:\\entry.sav");
        ctx.esi = engine;
        // The other registers get junk values, so an entry that relied on anything but esi and the
        // frame would be noticed.
        ctx.ebx = 0xBADB0B0B;
        ctx.edi = 0xBADD1D1D;
        ctx.eax = 0xBADA0A0A;
        ctx.ecx = 0xBADC0DE;
        if (entry == 0x98186) {
            // Arguments are pushed from last to first, so 0xA1 ends up on top and is logged as the
            // first one.
            push(0xA3);
            push(0xA2);
            push(0xA1);
            ctx.ecx = notice;
        }
        LookupGuestFunction(entry)(&ctx);
        // The stack must end where it was before the call was prepared, with the locals, the guard
        // and the routine's three arguments all removed.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        EXPECT_EQ(ReadGuestU32(error_word), 0u);
        EXPECT_EQ(log.back(), (Args{kCacheFlush, 0x3855d0, 0, 0, 0xFFFFFFFF, 0}));
        EXPECT_TRUE(Has(0x0BC));
        if (entry == 0x98186) {
            EXPECT_EQ(log.front(), (Args{0x0B8, notice, 0xA1, 0xA2, 0xA3}));
            // This entry lies before the name is resolved, so the resolver overwrites the prepared
            // W and the fixture's name is saved.
            EXPECT_EQ(saved_into, name);
        }
        if (entry == 0x983ac) {
            // Here the resolver and the companion step are already behind, so the name comes
            // straight from the prepared frame, both for the linker and for the engine's slot 224.
            EXPECT_EQ(saved_into, u"E:\\entry.sav");
            EXPECT_TRUE(copies.empty());
            EXPECT_EQ(done_name, u"E:\\entry.sav");
        }
        if (entry == 0x984be) {
            EXPECT_EQ(log.size(), 2u);  // the notice's end and the cache flush alone
            EXPECT_FALSE(Has(0xE224));
        }
    }
}

}  // namespace TW_TEST_FILE_ID
