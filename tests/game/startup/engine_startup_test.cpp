// The engine start-up over fakes of the configuration, the class loader, the loading
// screen and the game-file copy: configuration values, the engine object, each start-up
// mode's waits and lists, the free-space check; and its guard funclets.
#include <cstring>
#include <deque>

#include "main_loop_fakes.h"
#include "support/engine_fakes.h"

namespace {

// Guest addresses of the start-up state. The tests preset them through Run, SetUp or their own
// body, and the sleep fake flips kMovieActive and kInitialised, which is what lets a waiting loop
// in the routine end.
constexpr uint32_t kRecordMode = 0x477d74, kMode = 0x477d80, kStartPath = 0x477d84, kMovieActive = 0x479044,
                   kInitialised = 0x479045, kFinished = 0x477da5;

// A logged double arrives as two 32-bit words, low word first. For example lo = 0 and hi =
// 0x3FD00000 give 0.25. The copy through memcpy reinterprets the bits without breaking the
// aliasing rules.
double AsDouble(uint32_t lo, uint32_t hi) {
    const uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Fixture for whole runs of the routine at 0x176c60. SetUp installs fakes for what it calls; they
// take their answers from the fields below and log into calls, lists and config_writes. A test
// changes fields or guest memory, calls Run and compares the logs, whose order is part of the
// expectation.
class EngineStartupTest : public MainLoopFixture {
protected:
    // The classes and the engine are engine objects: the object allocator hands each one out
    // zero-filled under its class's defaults, so the fields a test leaves unset are zero as in
    // the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The default arguments are evaluated where NewObject is called, so the file and line
        // passed on are those of the calling test, not of this helper.
        return AllocZeroedData(size, file, line);
    }
    // The defaults describe a start-up that never has to wait: no movie, screen already
    // initialised, both classes registered, an engine that constructs and plenty of free space.
    // Each test then departs from this in one respect.
    void SetUp() override {
        MainLoopFixture::SetUp();
        WriteWords(0x296190, {0x10C0DE10});
        // This word must come back as the sixth construction argument, which shows that the
        // routine passes on the value it finds here.
        WriteWords(0x296194, {0xE4404DE5});
        // The last address is the timing flag. Zero makes the routine take its times from the two
        // clock fakes instead of the cycle counter.
        for (uint32_t g : {kRecordMode, kMode, kStartPath, 0x2c5180u}) WriteGuestU32(g, 0);
        WriteGuestU8(kMovieActive, 0);
        // Must be nonzero by default: the normal path sleeps until this byte is set, and with
        // init_sleeps at -1 no fake would ever set it.
        WriteGuestU8(kInitialised, 1);
        WriteGuestU8(kFinished, 0);
        // A nonzero marker, so that the first test can see the routine clear the word to 0.
        WriteGuestU32(0x2c2f0c, 0x5EEEEEE5);
        // Five adjacent words hold distinct list markers, 0x1157A0 to 0x1157A4, so the recorded
        // arguments tell exactly which lists were copied and in what order.
        for (uint32_t i = 0; i < 5; ++i) WriteWords(0x29b604 + 4 * i, {0x1157A0 + i});
        // Classes: the loaded class derives from the game-engine class, which derives from the base.
        base_class = NewObject(64);
        game_class = NewObject(64);
        loaded_class = NewObject(64);
        // Offset 40 of a class holds the link to its parent. The routine's derivation checks
        // follow loaded_class to game_class to base_class, so relinking one word changes what the
        // engine counts as.
        WriteWords(game_class + 40, {base_class});
        WriteWords(loaded_class + 40, {game_class});
        // With both class words already filled the routine registers nothing; a test that wants
        // registration zeroes them first.
        WriteWords(0x448558, {base_class});
        WriteWords(0x448b34, {game_class});
        engine = NewObject(256);
        const uint32_t vtable = AllocData(4 * 32);
        WriteWords(engine, {vtable});
        // Offset 36 of an object holds its class, the starting point for the test of whether the
        // engine is a game engine.
        WriteWords(engine + 36, {loaded_class});
        WriteWords(vtable + 104, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       calls.push_back("slot104 " + std::to_string(a[0]));
                       return 0u;
                   }))});
        WriteWords(vtable + 108, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       calls.push_back("slot108");
                       return 0u;
                   }))});
        // The configuration.
        config = AllocData(16);
        const uint32_t config_vtable = AllocData(64);
        WriteWords(config, {config_vtable});
        WriteWords(0x2c2f00, {config});
        // One slot serves both boolean settings. The key 0x261fec gets skip_wait and any other key
        // gets ignore_space, written through the third argument; the log shows them as "bool 1"
        // and "bool 0".
        WriteWords(config_vtable + 0, {FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], 0x23173cu);
                       WriteGuestU32(a[2], a[1] == 0x261fec ? skip_wait : ignore_space);
                       calls.push_back("bool " + std::to_string(a[1] == 0x261fec));
                       return 0u;
                   }))});
        // Hands back a guest pointer to the text, or 0 when the setting is absent; both cases are
        // exercised by the free-space test.
        WriteWords(config_vtable + 20, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], 0x23173cu);
                       EXPECT_EQ(a[1], 0x249830u);
                       return space_text;
                   }))});
        WriteWords(config_vtable + 40, {FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       config_writes.push_back({a[0], a[1], a[2], a[3]});
                       return 0u;
                   }))});
        // The third argument is a widened string, so it is mapped back to the narrow address it
        // was made from. A pointer that did not come from the widening fake maps to 0 and makes
        // the comparison fail.
        WriteWords(config_vtable + 48, {FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       config_writes.push_back({a[0], a[1], wide_source[a[2]], a[3]});
                       return 0u;
                   }))});
        // Converts nothing: each call returns a fresh buffer whose address serves only as a key to
        // the source string in wide_source.
        Fake(0x31660, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t w = AllocData(8);
                 wide_source[w] = a[0];
                 return w;
             }));
        Fake(0x44190, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{game_class, 0, 0x248974, 0, 1, 0}));
                 return loaded_class;
             }));
        Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7A45u; }));
        // Keeps the arguments for the test and returns constructed, so setting that field to 0
        // plays a failed construction.
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 construct_args = a;
                 return constructed;
             }));
        Fake(0x171af0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back(std::string("set engine") + (a[0] == engine ? "" : " other"));
                 return 0u;
             }));
        // The log entry ends in two separate digits: "screen 10" means that the first argument was
        // the engine (1) and the second was 0.
        Fake(0x16fcd0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, 0x477d90u);
                 calls.push_back("screen " + std::to_string(a[0] == engine) + std::to_string(a[1]));
                 return 0u;
             }));
        Fake(0x171f10, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0u);
                 lists.push_back(a[0]);
                 return 0u;
             }));
        // Stands in for the passage of time. On the chosen sleep it changes the byte the routine
        // is polling; the count is raised before the comparison, so movie_sleeps = 2 ends the wait
        // after exactly two sleeps.
        Fake(0x17d3a2, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 30u);
                 ++sleeps;
                 if (sleeps == movie_sleeps) {
                     WriteGuestU8(kMovieActive, 0);
                     if (mode_after_movie != 0xFF) WriteGuestU32(kMode, mode_after_movie);
                 }
                 if (sleeps == init_sleeps) WriteGuestU8(kInitialised, 1);
                 return 0u;
             }));
        // Each read returns now and then doubles the step, giving 10, 10.125, 10.375 and 10.875.
        // Every interval is different, so a wrong pair of reads shows in the result. The result
        // goes on the FPU stack, and adding 4 to esp drops the return address, which a raw fake
        // has to do itself.
        auto clock = [this](GuestContext* c) {
            guest::FpuPush(c, now);
            now += step;
            step *= 2;
            c->esp += 4;
        };
        // Both clock routines share one sequence, so the values depend on the order of reads and
        // not on which routine was called.
        Fake(0x27420, clock);
        Fake(0x4b100, clock);
        // Splits the 64-bit byte count into low and high words, and writes it even when free_ok
        // reports failure, so a failed query can be paired with a large count.
        Fake(0x17e782, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x261c18u);
                 EXPECT_EQ(a[2], 0u);
                 EXPECT_EQ(a[3], 0u);
                 WriteGuestU32(a[1], static_cast<uint32_t>(free_bytes));
                 WriteGuestU32(a[1] + 4, static_cast<uint32_t>(free_bytes >> 32));
                 return free_ok;
             }));
        Fake(0x318d0, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0x261eb8, 0x230498, 0}));
                 return 0x10CA1u;
             }));
        Fake(0x31d70, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0x10CA1u);
                 // The message string is a local of the routine's own frame.
                 EXPECT_GT(a[0], c->esp);
                 // The 12 bytes of the string object must end at or below ebp, inside the frame.
                 EXPECT_LE(a[0] + 12, c->ebp);
                 // Remembered so that the assign and destroy fakes can confirm they are given this
                 // same object.
                 message = a[0];
                 calls.push_back("printf " + std::to_string(a[2]));
                 return a[0];
             }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back(std::string("assign") + (c->ecx == engine + 204 && a[0] == message ? "" : " other"));
                 return c->ecx;
             }));
        Fake(0x11e90, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back(std::string("destroy") + (c->ecx == message ? "" : " other"));
                 return 0u;
             }));
        // Compares without regard to case, on copies, so guest text stays unchanged. Like the C
        // comparison functions it returns 0 for equal.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* s : {&x, &y})
                     for (char16_t& ch : *s) ch = static_cast<char16_t>(std::tolower(ch));
                 return x == y ? 0u : 1u;
             }));
        // A null configuration text is never measured (the guest would read address 0).
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_NE(a[0], 0u);
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        constructed = engine;
    }
    // Stores the mode on every call, since a previous run may have had it changed by the sleep
    // fake. Logs and the clock are not reset here; a test that runs more than once clears what it
    // compares.
    uint32_t Run(uint32_t mode) {
        WriteGuestU32(kMode, mode);
        return CallCdecl(0x176c60);
    }
    std::vector<uint32_t> Formats() {
        std::vector<uint32_t> out;
        for (const LoggedLine& l : lines) out.push_back(l.format);
        return out;
    }

    uint32_t engine = 0, config = 0, base_class = 0, game_class = 0, loaded_class = 0, constructed = 0, message = 0;
    uint32_t skip_wait = 0, ignore_space = 0, space_text = 0, free_ok = 1;
    // 2^40 bytes are 2^26 blocks of 16384, far above the 150 needed, and the block count still
    // fits in 32 bits.
    uint64_t free_bytes = 1ull << 40;
    // A value of -1 never equals the sleep count, so the matching byte is left alone.
    int sleeps = 0, movie_sleeps = -1, init_sleeps = -1;
    // 0xFF means that the mode stays as it is when the movie ends.
    uint32_t mode_after_movie = 0xFF;
    double now = 10.0, step = 0.125;
    std::map<uint32_t, uint32_t> wide_source;
    std::vector<std::vector<uint32_t>> config_writes;
    std::vector<uint32_t> construct_args, lists;
    std::vector<std::string> calls;
};

TEST_F(EngineStartupTest, WritesTheConfigurationAndConstructsTheLoadedEngineClass) {
    EXPECT_EQ(Run(0), engine);
    EXPECT_EQ(ReadGuestU32(0x2c2f0c), 0u);
    // The first row is written through slot 40 with a plain number; the other three go through
    // slot 48, and their third column is the narrow source of the widened text.
    EXPECT_EQ(config_writes, (std::vector<std::vector<uint32_t>>{{0x26205c, 0x26205c, 420, 0},
                                                                 {0x230498, 0x262048, 0x262ff8, 0},
                                                                 {0x230498, 0x262024, 0x263010, 0},
                                                                 {0x230498, 0x26200c, 0x262fb8, 0}}));
    EXPECT_EQ(construct_args, (std::vector<uint32_t>{loaded_class, 0x7A45, 0, 0, 0, 0xE4404DE5}));
    EXPECT_EQ(calls, (std::vector<std::string>{"slot104 0", "set engine", "bool 1", "screen 10", "slot108", "bool 0"}));
}

// Both classes registered on first use, each in the engine's package, then linked.
TEST_F(EngineStartupTest, RegistersTheGameEngineAndEngineBaseClassesInTheEnginePackage) {
    // Zeroed words make the routine register the classes. The fakes return the records SetUp
    // already linked, so the derivation checks afterwards still succeed.
    WriteWords(0x448558, {0});
    WriteWords(0x448b34, {0});
    std::vector<std::string> classes;
    const struct {
        uint32_t registration, link, record;
        const char* name;
    } rows[] = {{0x9b7c0, 0x94980, game_class, "game"}, {0x91170, 0x90340, base_class, "base"}};
    for (const auto& r : rows) {
        // The row is captured by value because the fake runs after the loop has ended; classes can
        // be captured by reference because it outlives Run.
        Fake(r.registration, Cdecl(1, [&classes, r](GuestContext*, const std::vector<uint32_t>& a) {
                 classes.push_back(std::string(r.name) + " " + std::to_string(a[0]));
                 return r.record;
             }));
        Fake(r.link, Cdecl(0, [&classes, r](GuestContext*, const std::vector<uint32_t>&) {
                 classes.push_back(std::string(r.name) + " link");
                 return 0u;
             }));
    }
    EXPECT_EQ(Run(0), engine);
    const std::string package = std::to_string(0x230498);
    EXPECT_EQ(classes, (std::vector<std::string>{"game " + package, "game link", "base " + package, "base link"}));
    EXPECT_EQ(ReadGuestU32(0x448558), base_class);
    EXPECT_EQ(ReadGuestU32(0x448b34), game_class);
}

TEST_F(EngineStartupTest, EachModeCopiesItsListsWithItsLines) {
    struct Case {
        uint32_t mode, start_path;
        std::vector<uint32_t> lists, formats;
    };
    // 0x1157A3 is left out: it belongs to the path that copies a single list for modes 1 and 2.
    const std::vector<uint32_t> all{0x1157A0, 0x1157A1, 0x1157A2, 0x1157A4};
    // A start path of 3 overrides the mode: modes 2 and 4 then copy all four lists just as mode 0
    // does.
    const Case cases[] = {
        {0, 0, all, {0x261f28, 0x261efc, 0x261edc, 0x261e84}},
        {4, 0, {0x1157A0}, {0x261fb4, 0x261efc, 0x261edc, 0x261e84}},
        {2, 0, {0x1157A3}, {0x261f88, 0x261f5c, 0x261edc, 0x261e84}},
        {1, 2, {0x1157A3}, {0x261f88, 0x261f5c, 0x261edc, 0x261e84}},
        {2, 3, all, {0x261f28, 0x261efc, 0x261edc, 0x261e84}},
        {4, 3, all, {0x261f28, 0x261efc, 0x261edc, 0x261e84}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.start_path);
        lists.clear();
        lines.clear();
        WriteGuestU32(kStartPath, c.start_path);
        // The clock is wound back for each case, because the doubled step of the previous run
        // would change the logged intervals.
        now = 10.0;
        step = 0.125;
        Run(c.mode);
        EXPECT_EQ(lists, c.lists);
        EXPECT_EQ(Formats(), c.formats);
        // Fatal on purpose, since the lines below index entries 1 and 3.
        ASSERT_EQ(lines.size(), 4u);
        // Clock reads: start, t0, t1, end with steps 0.125, 0.25, 0.5.
        EXPECT_EQ(AsDouble(lines[1].args[0], lines[1].args[1]), 0.25);
        // End minus start: 10.875 - 10.0 = 0.875. The copy time above is t1 - t0 = 10.375 - 10.125
        // = 0.25.
        EXPECT_EQ(AsDouble(lines[3].args[0], lines[3].args[1]), 0.875);
    }
}

TEST_F(EngineStartupTest, WaitsForTheMovieAndTheScreenAsTheModeAsks) {
    // A mode that reads 0 after the movie takes the normal path.
    WriteGuestU8(kMovieActive, 1);
    movie_sleeps = 2;
    // Run stores mode 3, and the second sleep replaces it with 0. Four copied lists show that the
    // mode is read again after the wait.
    mode_after_movie = 0;
    Run(3);
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(lists.size(), 4u);
    // Skip-wait: no movie wait.
    sleeps = 0;
    lists.clear();
    skip_wait = 1;
    WriteGuestU8(kMovieActive, 1);
    // The movie byte stays set for the whole run, so any wait for it would never end.
    movie_sleeps = -1;
    Run(4);
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(lists, (std::vector<uint32_t>{0x1157A0}));
    // The normal path waits for the screen's initialised byte.
    skip_wait = 0;
    WriteGuestU8(kMovieActive, 0);
    WriteGuestU8(kInitialised, 0);
    init_sleeps = 3;
    sleeps = 0;
    Run(0);
    EXPECT_EQ(sleeps, 3);
}

TEST_F(EngineStartupTest, TheRecordModeSkipsTheLoadingScreenAndItsWait) {
    WriteGuestU32(kRecordMode, 1);
    // Nothing sets this byte during the run, so the test only finishes if the wait is skipped.
    WriteGuestU8(kInitialised, 0);
    Run(0);
    EXPECT_EQ(ReadGuestU8(kFinished), 1);
    EXPECT_EQ(sleeps, 0);
    // Searching backwards from position 0 tests for a prefix, so this rejects any screen call
    // whatever its arguments.
    for (const std::string& c : calls) EXPECT_NE(c.rfind("screen", 0), 0u) << c;
    EXPECT_EQ(lists.size(), 4u);
}

TEST_F(EngineStartupTest, TheFreeSpaceCheckMarksALowDrive) {
    // The mixed case shows that the setting matches "small" regardless of case. Another text or an
    // empty one keeps the normal requirement of 150 blocks, and only the match lowers it to 5.
    const uint32_t small = Wide(u"SmAlL"), other = Wide(u"large"), empty = Wide(u"");
    WriteWideText(0x22f9a0, u"small");
    struct Case {
        uint32_t mode, ignore, text;
        uint64_t free;
        uint32_t ok;
        uint32_t state;  // +216 afterwards (preset 7)
        uint32_t needed;
    };
    // Free bytes are divided by 16384 and rounded down: 149 * 16384 + 16383 still counts as 149
    // blocks and is low, while exactly 150 is enough. In the 2^46 row the count is 2^32 + 100,
    // whose low 32 bits are 100. A failed query counts as low despite 2^40 bytes, and the ignore
    // setting or mode 1 leaves the state alone.
    const Case cases[] = {
        {0, 0, 0, 149ull * 16384 + 16383, 1, 2, 150},
        {0, 0, 0, 150ull * 16384, 1, 7, 150},
        {0, 0, other, 149ull * 16384, 1, 2, 150},
        {0, 0, empty, 149ull * 16384, 1, 2, 150},
        {0, 0, small, 4ull * 16384, 1, 2, 5},
        {0, 0, small, 5ull * 16384, 1, 7, 5},
        {0, 0, 0, (1ull << 46) + 100 * 16384, 1, 2, 150},  // only the low 32 bits of the block count
        {0, 0, 0, 1ull << 40, 0, 2, 150},
        {0, 1, 0, 0, 1, 7, 0},
        {1, 0, 0, 0, 1, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.free << " " << c.text);
        calls.clear();
        // The preset 7 tells an untouched state from one the check has set to 2.
        WriteGuestU32(engine + 216, 7);
        ignore_space = c.ignore;
        space_text = c.text;
        free_bytes = c.free;
        free_ok = c.ok;
        Run(c.mode);
        EXPECT_EQ(ReadGuestU32(engine + 216), c.state);
        // Takes the last three calls when the drive is low and an empty range otherwise, so the
        // iterator never moves before the beginning.
        std::vector<std::string> tail(calls.end() - (c.state == 2 ? 3 : 0), calls.end());
        if (c.state == 2)
            EXPECT_EQ(tail, (std::vector<std::string>{"printf " + std::to_string(c.needed), "assign", "destroy"}));
    }
    // A state of 2 from elsewhere still gets the message.
    calls.clear();
    WriteGuestU32(engine + 216, 2);
    space_text = 0;
    free_bytes = 1ull << 40;
    free_ok = 1;
    Run(0);
    EXPECT_EQ(calls.back(), "destroy");
}

// An engine class outside the game-engine class has no low-storage fields: the check,
// which would write them through a null game object, is skipped.
TEST_F(EngineStartupTest, AnEngineThatIsNoGameEngineSkipsTheFreeSpaceCheck) {
    // Links the loaded class straight to the base. It still passes the engine-base check but is no
    // longer a game engine.
    WriteWords(loaded_class + 40, {base_class});
    WriteGuestU32(engine + 216, 7);
    // Zero free bytes would surely mark the drive low if the check ran, so the unchanged 7 proves
    // that it did not.
    free_bytes = 0;
    EXPECT_EQ(Run(0), engine);
    EXPECT_EQ(ReadGuestU32(engine + 216), 7u);
    EXPECT_EQ(calls.back(), "bool 0");  // the ignore-space read, then nothing of the check
    EXPECT_EQ(Formats().back(), 0x261e84u);
}

TEST_F(EngineStartupTest, NoEngineObjectReturnsZeroAtOnce) {
    // The empty logs show that the return comes before the engine's slots, the boolean settings
    // and the list copies.
    constructed = 0;
    EXPECT_EQ(Run(0), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(lists.empty());
}

// With the timing flag set, "now" is the cycle count as a double times the seconds per
// cycle: the normal path's t0 and t1 and the end read the counter, the start still reads
// time_seconds, and tick_seconds is never called. The halves carry their sign correction.
uint64_t timestamps[3];
// Kept outside the test because the override lambda captures nothing and so can only reach
// variables with static storage.
int next_timestamp = 0;
TEST_F(EngineStartupTest, TheTimingFlagTimesTheCopyAndTheEndByTheCycleCounter) {
    WriteGuestU32(0x2c5180, 1);
    WriteFloat(0x296428, 0.001953125f);                 // 2^-9 seconds per cycle
    WriteDouble(0x22fdb8, 4294967296.0);                // 2^32
    timestamps[0] = 0x00000001'00000200ull;
    timestamps[1] = 0x00000001'00000A00ull;             // t1 - t0 = 0x800 cycles = 4 s
    timestamps[2] = 0x00000002'80000000ull;             // low half negative: corrected by 2^32
    next_timestamp = 0;
    // The modulo keeps an extra read inside the array; the check that next_timestamp is 3 then
    // reports it.
    GuestTimestampOverride = [] { return timestamps[next_timestamp++ % 3]; };
    int ticks = 0;
    Fake(0x4b100, [&](GuestContext* c) {
        ++ticks;
        guest::FpuPush(c, 99.0);
        c->esp += 4;
    });
    now = 10.0;
    Run(0);
    // Reset before the assertions, as a fatal one would leave the test early with the override
    // still in place for later tests.
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(next_timestamp, 3);
    ASSERT_EQ(Formats(), (std::vector<uint32_t>{0x261f28, 0x261efc, 0x261edc, 0x261e84}));
    EXPECT_EQ(AsDouble(lines[1].args[0], lines[1].args[1]), 4.0);
    // 2.5 * 2^32 cycles at 2^-9 seconds each are 20971520 seconds. The start was read as 10.0 from
    // the ordinary clock, so the logged value is 20971510.
    const double end = (2.0 * 4294967296.0 + 2147483648.0) * 0.001953125;
    EXPECT_EQ(AsDouble(lines[3].args[0], lines[3].args[1]), end - 10.0);
}

// An exception passing the routine (here from the game-file copy) adds its name once; on a
// normal return the guard is closed again (the call checks the chain head).
TEST_F(EngineStartupTest, AnExceptionPassingAddsTheRoutinesName) {
    // The copy runs four times in mode 0, but only the first call passes the guards, because
    // history is no longer empty afterwards. A single entry therefore means that the name was
    // added once.
    Fake(0x171f10, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             if (history.empty()) PassHostGuards(c);
             return 0u;
         }));
    EXPECT_EQ(Run(0), engine);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x261e6c}}));
}

// Uses the plain engine fixture without the start-up fakes, since these tests enter funclets
// directly or need only a handful of replacements.
class EngineStartupFuncletTest : public EngineFixture {
protected:
    // Classes are engine objects: zero-filled by the object allocator, as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
};

TEST_F(EngineStartupFuncletTest, TheNameFuncletAppendsTheRoutinesNameAndTheOtherRethrows) {
    // A made-up frame pointer: a funclet addresses the parent routine's locals relative to it,
    // while its own stack starts 0x100 bytes lower.
    const uint32_t frame = kStackTop - 0x400;
    GuestThrowReachedHost t = EnterUntilThrow(0x1771df, frame, frame - 0x100);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x261e6cu);
    // Plants a recognisable exception value in the parent's local. The rethrowing funclet must
    // copy it to frame - 0x14 and throw that copy.
    WriteGuestU32(frame - 0x18, 0xCA7C4ED0);
    t = EnterUntilThrow(0x1771cb, frame, frame - 0x100);
    EXPECT_EQ(t.object, frame - 0x14);
    EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0u);
}

TEST_F(EngineStartupFuncletTest, AClassNotDerivedFromTheEngineBaseAsserts) {
    // The parent link of other is zero from the allocator, so its chain ends without reaching
    // base, which is what triggers the assertion.
    const uint32_t base = NewObject(64), other = NewObject(64);
    WriteWords(0x448558, {base});
    WriteWords(0x448b34, {NewObject(64)});
    Fake(0x44190, Cdecl(6, [&](GuestContext*, const std::vector<uint32_t>&) { return other; }));
    // A null engine makes the routine return right after construction, so the later stages need no
    // fakes.
    Fake(0x3e960, Cdecl(6, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7A45u; }));
    Fake(0x27420, [](GuestContext* c) {
        guest::FpuPush(c, 1.0);
        c->esp += 4;
    });
    const uint32_t config = AllocData(16), vt = AllocData(64);
    // Every slot pops four arguments. That fits the slots used before construction; slot 20, which
    // takes three, belongs to the free-space check and is not reached with a null engine.
    for (uint32_t s = 0; s < 16; ++s)
        WriteWords(vt + 4 * s, {FakeAt(Stdcall(4, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(config, {vt});
    WriteWords(0x2c2f00, {config});
    Fake(0x31660, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1000u; }));
    // The recorded assertion does not stop the routine: it goes on to the failed construction and
    // returns 0.
    EXPECT_EQ(CallCdecl(0x176c60), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229c48, 0x229c6c, 1030}));
}

}  // namespace
