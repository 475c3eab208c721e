// The loading screen and its screen thread: the attract sequence on a second guest thread
// sharing a run lock with the test's thread, the shared-device lock around every frame,
// controller handling (skipping, choosing a port, dismissing), the modes' start, finish and
// initialisation, and the one-frame draw. Drawing, movies, texts and pads are recording fakes.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "game/startup/main_loop_fakes.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace {

// Guest addresses of the routines under test. Most are called through CallThiscall with the screen
// as the object. kConstructTail is entered by hand with the object in esi, and kThreadMain takes
// the object as its one stack argument, which is also how the fake thread creation starts it.
constexpr uint32_t kConstruct = 0x16fa90, kConstructTail = 0x16fb08, kDestruct = 0x16fb50, kSetName = 0x16fbb0,
                   kSetMode = 0x16fbe0, kSetMessage = 0x16fbf0, kFinish = 0x16fc60, kStart = 0x16fcd0,
                   kShutdown = 0x1702c0, kStartMovie = 0x170340, kPollPads = 0x170590, kDrawOnce = 0x170830,
                   kInit = 0x1708c0, kStep = 0x1713e0, kWaitFinished = 0x171620, kThreadMain = 0x171640;
// kRenderDeviceWord is a global the screen thread polls: while it holds 0 the thread only sleeps,
// so a test decides when initialisation begins. kThreadId is what the fake thread creation
// reports, and it turns up again as the first argument of each lock request from that thread.
constexpr uint32_t kRenderDeviceWord = 0x449a10, kThreadId = 0x7A11;

// What the fake pad read reports for one port. The guest tells a new state from an old one by the
// packet number, so changing buttons or a without changing packet goes unnoticed. For a, 145
// counts as pressed and 144 does not.
struct Key {
    uint32_t packet = 0;
    uint16_t buttons = 0;
    uint8_t a = 0;
};

// Builds guest structures by raw offset, replaces the screen's callees with fakes and records
// their calls as text in events. Screen offsets used throughout: 12 clock, 20 stop request, 21
// finished, 24 engine, 124 mode, 4784 client, 4788 main loop waits for a movie, 4792 movie player,
// 4809 loading finished, 4810 dismiss count, 4824 message shown, 4828 message text. Tests either
// call the routines directly on their own thread or set threaded and let the guest's thread
// routine run beside them.
class LoadingScreenTest : public MainLoopFixture {
protected:
    // Order matters at both ends: the base fixture and the allocator come first because everything
    // below allocates guest memory, and the screen is constructed last, when the constants, tables
    // and fakes it may reach are already in place.
    void SetUp() override {
        MainLoopFixture::SetUp();
        InstallAllocator();
        // This is 1/512, the factor from clock ticks to the screen's time values: a clock of 3072
        // gives 6.0 in the finish test, and a 16 tick frame gives 0.03125 for the rumble.
        WriteFloat(0x2456ec, 0.001953125f);
        WriteFloat(0x2353f8, 4294967296.0f);
        WriteText(0x25ff88, "d:\\pictures\\%s.bmp");
        WriteText(0x25ff70, "icon");
        WriteText(0x25ff58, "attract background");
        WriteText(0x25ff40, "attract prompt");
        WriteText(0x25fce0, "mode four");
        WriteText(0x25fee0, "port %d chosen");
        // One block cut into 32 byte slots, room for eight strings of at most 31 characters plus
        // the terminator. Five slots are used below.
        uint32_t texts = AllocData(256);
        // Stores the characters in the next slot and a pointer to them at the given address. The
        // WriteText calls above put characters at the address itself, so the two kinds of guest
        // string are not interchangeable.
        auto text = [&](uint32_t at, const char* s) {
            WriteText(texts, s);
            WriteWords(at, {texts});
            texts += 32;
        };
        text(0x29b550, "d:\\screens.txt");
        text(0x29b554, "d:\\movies\\");
        text(0x29b558, ".bik");
        text(0x29b55c, ".sub");
        text(0x29b570, "d:\\pictures\\default.bmp");
        uint32_t movies = AllocData(64);
        WriteText(movies, "attract1.bik");
        WriteText(movies + 32, "attract2.bik");
        // A list of name pointers ended by a null word. The attract sequence walks it by the index
        // kept at screen offset 4796.
        WriteWords(0x29b560, {movies, movies + 32, 0});
        WriteWords(kRenderDeviceWord, {0});  // no render device yet
        // The screen's virtual table, in the order start, step, shutdown, init. The constructor
        // stores this address in the object's first word, and the thread routine reaches the
        // object through such a table.
        WriteWords(0x25fd80, {kStart, kStep, kShutdown, kInit});
        // The same four slots for the base class. A screen gets this table back on destruction,
        // and the base object test runs the thread routine through it.
        WriteWords(0x260044, {0x171a10, 0x1716d0, 0x171700, 0x1716a0});

        render_device = AllocData(400);
        // Init copies this word to screen offset 16, where the tests look for 0xD3D. The two words
        // at 380 are the display's width and height, from which the full screen rectangle is laid
        // out.
        WriteWords(render_device + 36, {0xD3D});
        WriteWords(render_device + 380, {640, 480});
        client = AllocData(1700);
        // The word at 204 is 1 while no port has been chosen and drops to 0 with the choice. The
        // word at 232 is the chosen port, with 0xFFFFFFFF for none. Tests that begin with a port
        // already chosen must set both.
        WriteWords(client + 204, {1});
        WriteWords(client + 232, {0xFFFFFFFF});
        WriteWords(client + 1596, {1});
        // Four port records of 268 bytes follow each other from offset 236, each starting with its
        // pad handle. Port 2 is at 236 + 536 = 772 with handle 0x9A2, and the fake pad read
        // subtracts 0x9A0 to get back to the port.
        for (uint32_t i = 0; i < 4; ++i) WriteWords(client + 236 + 268 * i, {0x9A0 + i});
        shared = AllocData(16);
        // The lock routine is called through byte offset 400, which is slot 100, so the table
        // needs 101 words to contain it.
        uint32_t vtable = AllocData(4 * 101);
        WriteWords(shared, {vtable});
        // Fake lock on the shared device. The arguments are the thread id and an action: 1 tries
        // the lock, 2 takes it and 0 gives it back. Both are recorded in order, and try_answer or
        // take_answer decides whether the request is granted; a release answers 1.
        WriteWords(vtable + 400, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                       EXPECT_EQ(c->ecx, shared);
                                       locks.push_back({a[0], a[1]});
                                       return a[1] == 1 ? try_answer : a[1] == 2 ? take_answer : 1u;
                                   }))});
        engine = AllocData(128);
        WriteWords(engine + 64, {client});
        WriteWords(engine + 76, {shared});

        // Makes a fake that logs its name and arguments in decimal, such as "present 1", and
        // returns 0. The argument count must match the real routine's, because a stdcall callee
        // removes its own arguments and a wrong count would leave the guest stack shifted.
        auto note = [this](const char* name, int args) {
            return Stdcall(args, [this, name](GuestContext*, const std::vector<uint32_t>& a) {
                std::string s = name;
                for (uint32_t v : a) s += " " + std::to_string(v);
                events.push_back(s);
                return 0u;
            });
        };
        // The text table.
        Fake(0x16f450, note("texts construct", 0));
        Fake(0x16f480, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back("texts file " + ReadText(a[0]));
                 return 0u;
             }));
        Fake(0x16f4a0, note("texts common", 0));
        // Besides logging the level, this writes the picture name into the text table at offset
        // 256. Init puts that name into the "d:\pictures\%s.bmp" format, so "harbour" leads to a
        // load of "d:\pictures\harbour.bmp".
        Fake(0x16f820, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 events.push_back("texts level " + ReadText(a[0]));
                 WriteText(c->ecx + 256, picture);
                 return 1u;
             }));
        Fake(0x16f6f0, note("texts clear", 0));
        Fake(0x16f810, note("texts destruct", 0));
        // Screens.
        Fake(0x16fdf0, note("attract", 0));
        Fake(0x16fe90, note("title", 2));
        Fake(0x170000, note("continue", 1));
        Fake(0x1700d0, note("press start", 0));
        Fake(0x170c10, note("message", 0));
        Fake(0x170ee0, note("briefing", 0));
        Fake(0x16fcf0, note("slides", 0));
        // Answers 0 for a picture listed in missing_pictures, otherwise a nonzero handle built
        // from the length of the log. The event is pushed first, so handles differ between loads
        // as long as events is not cleared in between.
        Fake(0x171710, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string name = ReadText(a[0]);
                 events.push_back("load " + name);
                 return missing_pictures.count(name) ? 0u : 0x7E000000 + static_cast<uint32_t>(events.size());
             }));
        Fake(0x11ef90, note("clear", 0));
        // Written without a helper so that it only pops the return address and leaves eax as the
        // caller had it, unlike the noting fakes, which return 0.
        Fake(0x11eb60, [this](GuestContext* c) {
            events.push_back("reset");
            c->esp += 4;
        });
        Fake(0x11f160, note("present", 1));
        Fake(0x1b0b80, note("release", 1));
        // Movies: each plays movie_frames steps unless skipped.
        Fake(0x17b8e0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], render_device);
                 EXPECT_EQ(a[1], client);
                 WriteGuest<uint8_t>(c->ecx + 5, 0);
                 return c->ecx;
             }));
        // Logs file, subtitle file and two flags joined by bars. A level movie gives
        // "d:\movies\docks.bik|d:\movies\docks.sub|1|0", while an attract movie has no subtitle
        // and ends in "1|1". The step count restarts because a later player can be allocated at an
        // address used before.
        Fake(0x17ba20, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 opened.push_back(ReadText(a[0]) + "|" + ReadText(a[1]) + "|" + std::to_string(a[2]) + "|" +
                                  std::to_string(a[3]));
                 steps[c->ecx] = 0;
                 return movies_missing ? 0u : 1u;
             }));
        // Starting playback sets the playing byte; the step and skip fakes below clear it again.
        Fake(0x17bc60, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[1], 1u);
                 WriteGuest<uint8_t>(c->ecx + 5, 1);
                 return 1u;
             }));
        // One movie frame, logged as movie number and step, both counted from 1. The movie number
        // is the length of opened, so clearing opened restarts the numbering. The hook runs before
        // the end check, which lets a test press a button while the movie still counts as playing.
        // With movie_frames at 3, the third step ends the movie.
        Fake(0x17bc00, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 int s = ++steps[c->ecx];
                 events.push_back("movie step " + std::to_string(opened.size()) + "." + std::to_string(s));
                 if (on_movie_step) on_movie_step(static_cast<int>(opened.size()), s);
                 if (s >= movie_frames) WriteGuest<uint8_t>(c->ecx + 5, 0);
                 return 1u;
             }));
        Fake(0x17b9a0, note("movie close", 0));
        // A skip ends the movie as its last step would and also keeps the player's address, so
        // that a test can check which player was skipped.
        Fake(0x17b330, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back("movie skip " + std::to_string(opened.size()));
                 skipped_players.push_back(c->ecx);
                 WriteGuest<uint8_t>(c->ecx + 5, 0);
                 return 1u;
             }));
        // Client and pads.
        Fake(0x16e540, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
        Fake(0x16baa0, note("fonts", 1));
        Fake(0x16bef0, note("poll devices", 0));
        Fake(0x16c1e0, note("open ports", 0));
        Fake(0x16cbd0, note("rumble", 1));
        // Pad read. An unplugged port gets a nonzero result and its buffer stays untouched.
        // Otherwise 22 bytes are written: the packet at 0, the buttons at 4 and the A pressure at
        // 6. A port record holds two such states, at offsets 4 and 26, followed by the selector
        // byte at 48.
        Fake(0x222dbf, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (unplugged.count(a[0] - 0x9A0)) return 1167u;
                 const Key& k = keys[a[0] - 0x9A0];
                 std::vector<uint8_t> state(22, 0);
                 std::memcpy(state.data(), &k.packet, 4);
                 std::memcpy(state.data() + 4, &k.buttons, 2);
                 state[6] = k.a;
                 WriteBytes(a[1], state.data(), state.size());
                 return 0u;
             }));
        // System library.
        Fake(0x17f055, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[2], kThreadMain);
                 if (thread_fails) return 0u;
                 WriteWords(a[5], {kThreadId});
                 if (threaded) StartGuestThread(a[2], a[3]);
                 return 0x7E11u;
             }));
        Fake(0x17ee6f, note("priority", 2));
        // The guest's sleep is where the screen thread hands over the run lock, and a guest loop
        // on the test's thread does so here too. Code between two sleeps therefore runs without
        // interference from the other thread.
        Fake(0x17d3a2, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ++sleeps;
                 last_sleep = a[0];
                 // Tested for equality so that the failure is reported once. Setting both stop and
                 // finished ends the screen thread's loop as well as a wait for it on the test's
                 // thread.
                 if (sleeps == 20000) {  // about four seconds of sleeping: end both loops
                     ADD_FAILURE() << "a guest loop never ended";
                     WriteGuest<uint8_t>(screen + 20, 1);
                     WriteGuest<uint8_t>(screen + 21, 1);
                 }
                 // Only a threaded test holds run at this point. Unlocking a std::mutex the thread
                 // does not own is undefined, so the direct calls skip this and sleep for no time
                 // at all.
                 if (threaded) {
                     run.unlock();
                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                     run.lock();
                 }
                 return 0u;
             }));
        // Each reading moves the clock by 16 from a start of 1000, so the first reading is 1016.
        // Expected times in the tests depend on how many readings a routine makes.
        Fake(0x17d4b3, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return ticks += 16; }));
        Fake(0x17ede0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        Fake(0x17ed3c, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWideText(a[0], ReadWideText(a[1]));
                 return a[0];
             }));

        screen = AllocData(4900);
        // The filler makes a field the constructor fails to set show up as 0xCD bytes instead of
        // passing for zero.
        std::memset(GuestPtr(screen), 0xCD, 4900);
        EXPECT_EQ(CallThiscall(kConstruct, screen), screen);
    }

    // After a failed ASSERT the guest thread may still be waiting for the render device or running
    // its loop. The device word and the stop byte are written while run is still held, and run is
    // released before the join, since the guest needs it to finish. Destroying a joinable
    // std::thread would end the whole process, and the base fixture goes last because the guest
    // uses its memory until the join.
    void TearDown() override {
        if (guest_thread.joinable()) {  // a test that stopped early: let the thread end
            if (ReadGuestU32(kRenderDeviceWord) == 0) WriteWords(kRenderDeviceWord, {render_device});
            WriteGuest<uint8_t>(screen + 20, 1);
            if (run_held) run.unlock(), run_held = false;
            guest_thread.join();
        }
        MainLoopFixture::TearDown();
    }

    // The screen thread: its own context and stack, under the test's run lock.
    void StartGuestThread(uint32_t routine, uint32_t parameter) {
        guest_thread = std::thread([this, routine, parameter] {
            std::lock_guard<std::mutex> hold(run);
            // Copied after run is taken, so the test's thread is not changing the context at the
            // same time. From here on the two threads have separate registers.
            GuestContext t = ctx;
            // The thread uses the lower half of the one guest stack, leaving the upper half to the
            // test's calls. The two would overwrite each other if the test's calls went deeper
            // than half the stack.
            t.esp = kStackTop - kStackSize / 2;
            t.esp -= 4;
            // Lays out a stdcall entry by hand: the parameter goes in first, then the return
            // address below it, so the routine finds its argument at esp + 4 and returns to the
            // host marker.
            WriteGuestU32(t.esp, parameter);
            t.esp -= 4;
            WriteGuestU32(t.esp, kHostCallReturnMarker);
            LookupGuestFunction(routine)(&t);
            thread_result = t.eax;
            thread_done = true;
        });
    }
    // Lets the screen thread run until the condition holds; fails after two seconds.
    bool RunUntil(const std::function<bool()>& done) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            run.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            run.lock();
        }
        return true;
    }
    size_t Count(const std::string& e) { return std::count(events.begin(), events.end(), e); }
    uint8_t Byte(uint32_t offset) { return ReadGuest<uint8_t>(screen + offset); }
    // Raises the packet number so that the guest sees a new state. The buttons stay down until the
    // next Press on the port, yet later polls read the same packet and do not count as further
    // presses. The movie hook also calls this on the guest's thread, under run.
    void Press(int port, uint16_t buttons, uint8_t a) {
        Key& k = keys[port];
        ++k.packet;
        k.buttons = buttons;
        k.a = a;
    }
    // Sets level name and mode through the guest's own setters. The engine is written directly
    // because start, which receives it as an argument, is not called by the tests that go straight
    // to init.
    void Configure(uint32_t mode, const char* level = "docks") {
        uint32_t name = AllocData(64);
        WriteText(name, level);
        CallThiscall(kSetName, screen, {name});
        CallThiscall(kSetMode, screen, {mode});
        WriteWords(screen + 24, {engine});
    }

    uint32_t render_device = 0, client = 0, shared = 0, engine = 0, screen = 0;
    // thread_result begins at 0xFFFF so that a result of 0 can only come from the thread routine
    // having returned.
    uint32_t try_answer = 1, take_answer = 1, ticks = 1000, last_sleep = 0, thread_result = 0xFFFF;
    int movie_frames = 3, sleeps = 0;
    // threaded must be set before start is called. run_held records whether the test's thread owns
    // run, which a std::mutex cannot be asked, and TearDown relies on it to know whether to
    // unlock.
    bool threaded = false, thread_fails = false, movies_missing = false, run_held = false;
    std::atomic<bool> thread_done{false};
    std::string picture = "";
    std::set<std::string> missing_pictures;
    std::set<uint32_t> unplugged;
    // Lock requests as pairs of thread id and action, in the order they were made.
    std::vector<std::pair<uint32_t, uint32_t>> locks;
    std::vector<std::string> events, opened;
    std::vector<uint32_t> skipped_players;
    std::map<uint32_t, int> steps;
    Key keys[4];
    std::function<void(int, int)> on_movie_step;
    // In threaded tests the owner of this lock is the one thread allowed to touch guest memory,
    // the pads and the records above. It is not the guest's shared-device lock, which is only
    // simulated and logged in locks.
    std::mutex run;
    std::thread guest_thread;
};

// Runs the whole life of the screen: start, waiting for the device, two movies, the drawn attract
// screen, then finish, shutdown and the end of the thread.
TEST_F(LoadingScreenTest, AttractSequenceOnTheScreenThread) {
    threaded = true;
    // Must come before start: the sleep fake unlocks run on whichever thread calls it, and the
    // guest thread must not begin while start is still working.
    run.lock();
    run_held = true;
    Configure(0);
    // A pressed during the first movie does not skip it; START during the second skips it
    // and chooses port 2.
    on_movie_step = [this](int movie, int step) {
        if (movie == 1 && step == 1) Press(0, 0, 200);
        if (movie == 2 && step == 1) Press(2, 0x10, 0);
    };
    // The result is a byte sized boolean in the low part of eax, so the other bits are masked off.
    // The second argument is the thread priority, 0 here to leave it unchanged.
    EXPECT_EQ(CallThiscall(kStart, screen, {engine, 0}) & 0xFF, 1u);
    EXPECT_EQ(Byte(4788), 1) << "the main loop waits from the start";
    EXPECT_EQ(ReadGuestU32(screen + 28), kThreadId);
    // The thread waits for the render device.
    ASSERT_TRUE(RunUntil([this] { return sleeps >= 3; }));
    EXPECT_EQ(Count("fonts " + std::to_string(render_device)), 0u);
    WriteWords(kRenderDeviceWord, {render_device});
    ASSERT_TRUE(RunUntil([this] { return Count("attract") >= 2; })) << "the attract screen was never drawn";
    EXPECT_EQ(Byte(4788), 0);
    // The attract movies open in table order and end at the null entry. Once the second is gone
    // the main loop is no longer kept waiting.
    EXPECT_EQ(opened, (std::vector<std::string>{"attract1.bik||1|1", "attract2.bik||1|1"}));
    EXPECT_EQ(Count("movie step 1.3"), 1u) << "the first movie played to its end";
    EXPECT_EQ(Count("movie skip 1"), 0u);
    // The second movie takes one step, the press is seen in the poll that follows and the movie is
    // skipped, so a step 2.2 never happens.
    EXPECT_EQ(Count("movie skip 2"), 1u);
    EXPECT_EQ(Count("movie step 2.2"), 0u);
    EXPECT_EQ(ReadGuestU32(client + 232), 2u);
    EXPECT_EQ(ReadGuestU32(client + 204), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, 760u);
    EXPECT_EQ(lines[0].format, 0x25fee0u);
    EXPECT_EQ(lines[0].args[0], 2u);
    EXPECT_EQ(Count("open ports"), 0u) << "mode 0 does not open the ports";
    // Movie frames take the lock and give it back; drawn frames try it.
    ASSERT_GE(locks.size(), 4u);
    EXPECT_EQ(locks[0], std::make_pair(kThreadId, 2u));
    EXPECT_EQ(locks[1], std::make_pair(kThreadId, 0u));
    // RunUntil looks only while the guest thread is sleeping, between frames, so the last two
    // entries are a complete pair: a try and its release.
    EXPECT_EQ(locks.back(), std::make_pair(kThreadId, 0u));
    EXPECT_EQ(locks[locks.size() - 2], std::make_pair(kThreadId, 1u));
    EXPECT_EQ(last_sleep, 10u);

    // Loading is done: the screen stops, shuts down and finishes.
    CallThiscall(kFinish, screen);
    // Waits by sleeping until the finished byte is set. Each sleep releases run, and that is what
    // lets the screen thread notice the stop, shut down and set the byte.
    CallThiscall(kWaitFinished, screen);
    EXPECT_EQ(Byte(21), 1);
    // The join has to come after the unlock, because the guest thread may still need run to return
    // from its last sleep and would otherwise never end.
    run.unlock();
    run_held = false;
    guest_thread.join();
    EXPECT_TRUE(thread_done);
    EXPECT_EQ(thread_result, 0u);
    EXPECT_EQ(Count("texts clear"), 1u);
    EXPECT_EQ(Count("release " + std::to_string(ReadGuestU32(screen + 52))), 0u) << "released and cleared";
    EXPECT_EQ(ReadWords(screen + 44, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
}

// Port 0 is chosen beforehand and no movie opens, so each step draws and polls at once. The press
// sets the dismiss count to 1, and the next three steps take it to 2, 3 and 4. The stop comes in
// the step that finds it at 3.
TEST_F(LoadingScreenTest, ThreeFramesAfterAPressTheScreenStops) {
    Configure(1);
    WriteWords(client + 204, {0});
    WriteWords(client + 232, {0});
    movies_missing = true;
    CallThiscall(kInit, screen, {render_device});
    // No movie: the level's files do not open.
    EXPECT_EQ(Byte(4788), 0);
    CallThiscall(kFinish, screen);
    EXPECT_EQ(Byte(4809), 1);
    events.clear();
    CallThiscall(kStep, screen);
    EXPECT_EQ(Count("briefing"), 1u);
    // A on port 1 (not the chosen one) does nothing; A on port 0 dismisses.
    Press(1, 0, 255);
    CallThiscall(kStep, screen);
    EXPECT_EQ(Byte(4810), 0);
    Press(0, 0, 145);
    CallThiscall(kStep, screen);
    EXPECT_EQ(Byte(4810), 1);
    int frames = 0;
    // The limit of ten keeps the test from hanging if the stop byte is never set.
    while (Byte(20) == 0 && frames < 10) {
        CallThiscall(kStep, screen);
        ++frames;
    }
    EXPECT_EQ(frames, 3);
    // Six since the log was cleared: one step before any press, one with the press on port 1, one
    // with the press on port 0, and the three counted frames. The step that stops the screen still
    // draws.
    EXPECT_EQ(Count("briefing"), 6u);
    // The same packet again is no new press; A at 144 is not pressed.
    EXPECT_EQ(Byte(4810), 4);
}

// Starts with no port chosen, the state SetUp leaves in the client. Mode 1 opens the ports in
// init, unlike mode 0.
TEST_F(LoadingScreenTest, PressStartChoosesAPortAndLaterPressesElsewhereDoNothing) {
    Configure(1);
    movies_missing = true;
    CallThiscall(kInit, screen, {render_device});
    EXPECT_EQ(Count("open ports"), 1u);
    CallThiscall(kStep, screen);
    EXPECT_EQ(Count("press start"), 1u);
    Press(2, 0x10, 0);
    CallThiscall(kStep, screen);
    EXPECT_EQ(ReadGuestU32(client + 232), 2u);
    ASSERT_EQ(lines.size(), 1u);
    Press(0, 0, 255);
    CallThiscall(kStep, screen);
    EXPECT_EQ(ReadGuestU32(client + 232), 2u);
    EXPECT_EQ(lines.size(), 1u);
    // A step draws before it polls. The step that read START still showed the prompt, so only the
    // one after it has drawn the title.
    EXPECT_EQ(Count("title 0 0"), 1u) << "the title screen once a port is chosen";
    EXPECT_EQ(Byte(4810), 0) << "loading has not finished: no dismissing";
    // A lock that is not granted: nothing drawn or presented, the pads still polled.
    try_answer = 0;
    events.clear();
    CallThiscall(kStep, screen);
    EXPECT_EQ(Count("present 1"), 0u);
    EXPECT_EQ(Count("poll devices"), 1u);
}

// Follows init in mode 1 through its loads, rectangles and movie, then repeats it with a missing
// picture and again without a client.
TEST_F(LoadingScreenTest, InitialisationLoadsTheLevelsPicturesAndMovie) {
    Configure(1, "docks");
    picture = "harbour";
    // This flag in the client makes init set the client's word at 1600, checked below.
    WriteWords(client + 1328, {1});
    WriteWords(screen + 4800, {0x3F800000, 0x4804, 0x01});  // a hint's time, previous hint, fade running
    events.clear();
    CallThiscall(kInit, screen, {render_device});
    EXPECT_EQ(ReadGuestU32(client + 1600), 1u);
    EXPECT_EQ(ReadWords(screen + 4800, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(screen + 16), 0xD3Du);
    const std::vector<std::string> expected = {"texts file d:\\screens.txt", "texts common", "texts level docks",
                                               "load d:\\pictures\\harbour.bmp", "load icon", "slides"};
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6), expected);
    // Two rectangles of floats in the order left, top, right, bottom: the target on the display
    // and the source in the picture. 0x44200000 is 640.0 and 0x43F00000 is 480.0, so here both are
    // full size.
    EXPECT_EQ(ReadWords(screen + 60, 8), (std::vector<uint32_t>{0, 0, 0x44200000, 0x43F00000, 0, 0, 0x44200000,
                                                               0x43F00000}));
    // 0xBF800000 is -1.0. All four words at 108 start with it, and showing a message puts the
    // first one back to it.
    EXPECT_EQ(ReadWords(screen + 108, 4), std::vector<uint32_t>(4, 0xBF800000));
    EXPECT_EQ(opened, (std::vector<std::string>{"d:\\movies\\docks.bik|d:\\movies\\docks.sub|1|0"}));
    EXPECT_EQ(Byte(4788), 1);
    EXPECT_EQ(Byte(4789), 1);
    // A movie frame under the taken lock, then the clock restarts.
    WriteWords(screen + 12, {999});
    CallThiscall(kStep, screen);
    EXPECT_EQ(locks.front(), std::make_pair(0u, 2u));  // the thread id, 0 as constructed
    EXPECT_EQ(ReadGuestU32(screen + 12), 0u);
    // As a float 0x3D000000 is 0.03125, which is the frame's 16 ticks times the 1/512 written in
    // SetUp.
    EXPECT_EQ(Count("rumble " + std::to_string(0x3D000000)), 1u) << "16 ms of rumble, in seconds";
    // A picture that does not load falls back to the default one.
    events.clear();
    missing_pictures.insert("d:\\pictures\\harbour.bmp");
    movies_missing = true;
    CallThiscall(kInit, screen, {render_device});
    // Index 4 follows the three text events and the failed load of harbour.bmp, so the default
    // picture is tried straight after the failure.
    EXPECT_EQ(events[4], "load d:\\pictures\\default.bmp");
    EXPECT_EQ(Byte(4788), 0) << "no movie: the main loop does not wait";
    EXPECT_EQ(ReadGuestU32(screen + 4792), 0u);
    // Without a client: finished early with nothing set up.
    WriteWords(engine + 64, {0});
    events.clear();
    EXPECT_EQ(CallThiscall(kInit, screen, {render_device}), 1u);
    EXPECT_EQ(events, std::vector<std::string>{});
}

// Mode by mode, what start does to the main loop's wait and what finish does: mode 3 stops at the
// next step, mode 4 stops inside finish if a port is chosen, and others only record that loading
// is done.
TEST_F(LoadingScreenTest, ModesStartFinishAndTheContinuePrompt) {
    // Mode 3: no movie, the pulsing prompt, and the screen stops once loading has finished.
    Configure(3);
    WriteWords(client + 204, {0});
    WriteWords(client + 232, {1});
    EXPECT_EQ(CallThiscall(kStart, screen, {engine, 15}) & 0xFF, 1u);
    EXPECT_EQ(Byte(4788), 0);
    // 0x7E11 is the handle returned by the fake thread creation; a nonzero priority is applied to
    // it.
    EXPECT_EQ(Count("priority " + std::to_string(0x7E11) + " 15"), 1u);
    CallThiscall(kInit, screen, {render_device});
    CallThiscall(kStep, screen);
    EXPECT_EQ(Count("continue 0"), 1u);
    CallThiscall(kFinish, screen);
    events.clear();
    locks.clear();
    // The stopping frame neither presents nor polls, but its last lock action is still 0: the lock
    // is given back on this path too, which the main loop depends on to draw.
    EXPECT_EQ(CallThiscall(kStep, screen), 1u);
    EXPECT_EQ(Byte(20), 1);
    EXPECT_EQ(Count("present 1"), 0u);
    EXPECT_EQ(Count("poll devices"), 0u);
    EXPECT_EQ(locks.back().second, 0u);
    // Mode 4 stops at finish once a port is chosen; without one it shows the prompt.
    CallThiscall(kSetMode, screen, {4});
    WriteGuest<uint8_t>(screen + 20, 0);
    CallThiscall(kFinish, screen);
    EXPECT_EQ(Byte(20), 1);
    WriteGuest<uint8_t>(screen + 20, 0);
    // Cleared so that the 1 expected below must come from this call. With no port chosen, finish
    // records the end of loading and leaves the screen running for the prompt.
    WriteGuest<uint8_t>(screen + 4809, 0);
    WriteWords(client + 232, {0xFFFFFFFF});
    CallThiscall(kFinish, screen);
    EXPECT_EQ(Byte(20), 0);
    EXPECT_EQ(Byte(4809), 1);
    // Other modes note when loading finished, once.
    CallThiscall(kSetMode, screen, {2});
    WriteGuest<uint8_t>(screen + 4809, 0);
    // 3072 times 1/512 is 6.0. The second finish, at 5000, would give about 9.77, but the loaded
    // byte is already set and the first time is kept.
    WriteWords(screen + 12, {3072});
    CallThiscall(kFinish, screen);
    EXPECT_EQ(ReadGuest<float>(screen + 4812), 6.0f);
    WriteWords(screen + 12, {5000});
    CallThiscall(kFinish, screen);
    EXPECT_EQ(ReadGuest<float>(screen + 4812), 6.0f);
    // A thread that cannot be made: finished at once, and the wait returns.
    thread_fails = true;
    // The finished byte is cleared so that the failed start has to set it. Without that, a wait
    // for a thread that never existed would sleep forever.
    WriteGuest<uint8_t>(screen + 21, 0);
    EXPECT_EQ(CallThiscall(kStart, screen, {engine, 0}) & 0xFF, 0u);
    EXPECT_EQ(Byte(21), 1);
    sleeps = 0;
    CallThiscall(kWaitFinished, screen);
    EXPECT_EQ(sleeps, 0);
}

// Covers who owns the message text: the screen keeps its own heap copy, frees it when a new text
// arrives and ignores a null one.
TEST_F(LoadingScreenTest, MessagesReplaceEachOtherAndShowUntilDismissed) {
    Configure(2);
    WriteWords(client + 204, {0});
    WriteWords(client + 232, {0});
    CallThiscall(kInit, screen, {render_device});
    // Makes the main loop look as if it waits for a movie; showing a message must end that wait.
    WriteGuest<uint8_t>(screen + 4788, 1);
    CallThiscall(kSetMessage, screen, {Wide(u"first")});
    const uint32_t first = ReadGuestU32(screen + 4828);
    EXPECT_EQ(ReadWideText(first), u"first");
    // Five characters and the terminator at two bytes each make 12.
    EXPECT_EQ(heap_blocks[first], 12u) << "room for the characters and the terminator";
    EXPECT_EQ(allocator_calls.back().tag, 0x2295b8u);
    EXPECT_EQ(Byte(4824), 1);
    EXPECT_EQ(Byte(4788), 0);
    EXPECT_EQ(ReadGuestU32(screen + 108), 0xBF800000u);
    CallThiscall(kSetMessage, screen, {Wide(u"second")});
    EXPECT_EQ(heap_blocks.count(first), 0u) << "the first text was freed";
    CallThiscall(kSetMessage, screen, {0});
    EXPECT_EQ(ReadWideText(ReadGuestU32(screen + 4828)), u"second");
    events.clear();
    CallThiscall(kStep, screen);
    EXPECT_EQ(Count("message"), 1u);
    // Loading was never finished here, so it is the message alone that allows the press to
    // dismiss. This step polls the press after drawing, and the next one draws the steady prompt.
    Press(0, 0x10, 0);
    CallThiscall(kStep, screen);
    CallThiscall(kStep, screen);
    EXPECT_EQ(Count("continue 1"), 1u) << "after the press: the steady prompt";
}

// Draws a single title frame without the screen thread: it initialises, takes the lock rather than
// trying it, draws, presents and releases.
TEST_F(LoadingScreenTest, OneFrameDrawOnTheCallersThread) {
    WriteWords(kRenderDeviceWord, {render_device});
    CallThiscall(kDrawOnce, screen, {engine, render_device, 7});
    // The third argument picks the mode and is passed on to the title: 7 gives mode 3 and "title 1
    // 7", while 0 further down gives mode 2.
    EXPECT_EQ(ReadGuestU32(screen + 124), 3u);
    // The caller's own thread id is stored in the screen, because the lock requests use that
    // field.
    EXPECT_EQ(ReadGuestU32(screen + 28), 6000u);
    EXPECT_EQ(locks, (std::vector<std::pair<uint32_t, uint32_t>>{{6000, 2}, {6000, 0}}));
    const std::vector<std::string> tail = {"clear", "title 1 7", "reset", "present 1"};
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()), tail);
    EXPECT_EQ(Count("texts clear"), 0u) << "no shutdown";
    // A lock that answers 0: initialised, but nothing drawn and nothing released.
    take_answer = 0;
    locks.clear();
    events.clear();
    CallThiscall(kDrawOnce, screen, {engine, render_device, 0});
    EXPECT_EQ(ReadGuestU32(screen + 124), 2u);
    // A refused take has no matching release. Giving back a lock that was not granted would upset
    // its real holder.
    EXPECT_EQ(locks, (std::vector<std::pair<uint32_t, uint32_t>>{{6000, 2}}));
    EXPECT_EQ(Count("clear") + Count("present 1") + Count("title 1 0"), 0u);
    EXPECT_EQ(Count("texts common"), 1u);
}

// Checks each field against the 0xCD filler from SetUp, then enters the constructor near its end,
// and finally destroys the object.
TEST_F(LoadingScreenTest, ConstructionAndItsTailEntry) {
    EXPECT_EQ(ReadGuestU32(screen), 0x25fd80u);
    EXPECT_EQ(ReadWords(screen + 4, 8), std::vector<uint32_t>(8, 0));
    EXPECT_EQ(ReadGuestU32(screen + 36), 10u);
    EXPECT_EQ(ReadWords(screen + 44, 4), std::vector<uint32_t>(4, 0));
    // Joined with OR so that one nonzero byte among them is enough to fail.
    EXPECT_EQ(Byte(128) | Byte(4788) | Byte(4789) | Byte(4809) | Byte(4810) | Byte(4824) | Byte(4832), 0);
    EXPECT_EQ(ReadWords(screen + 4792, 2), std::vector<uint32_t>(2, 0));  // player, attract movie index
    EXPECT_EQ(ReadGuestU32(screen + 4784) | ReadGuestU32(screen + 4828), 0u);  // client, message
    EXPECT_EQ(ReadWords(screen + 4836, 3), std::vector<uint32_t>(3, 0));  // the slides
    EXPECT_EQ(ReadGuestU32(screen + 4880), 0u);
    // The tail entry: this in esi, the caller's esi above the return address.
    std::memset(GuestPtr(screen + 44), 0xEE, 16);
    WriteWords(screen + 36, {0x5EE9});
    PrepareCall({});
    const uint32_t top = ctx.esp;
    // Stands for the esi the constructor would have saved on entry. The tail pops it and then
    // returns, so esp goes from top - 4 to top + 4 and esi ends as 0x51.
    guest::Push(&ctx, 0x51);
    ctx.esi = screen;
    LookupGuestFunction(kConstructTail)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.esi, 0x51u);
    EXPECT_EQ(ctx.eax, screen);
    EXPECT_EQ(ReadWords(screen + 44, 4), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(ReadGuestU32(screen + 36), 10u);
    CallThiscall(kDestruct, screen);
    // The destructor leaves the base class table in the object, so a virtual call after it would
    // reach the base routines.
    EXPECT_EQ(ReadGuestU32(screen), 0x260044u);
    EXPECT_EQ(Count("texts destruct"), 1u);
}

// Works on a bare base object, with no loading screen around it, to pin down the constructor, the
// clock and the thread routine on their own.
TEST_F(LoadingScreenTest, TheScreenThreadBaseZeroesItsWordsThroughTheHandle) {
    const uint32_t thread = AllocData(48);
    std::memset(GuestPtr(thread), 0xCD, 48);
    EXPECT_EQ(CallThiscall(0x1715e0, thread), thread);
    EXPECT_EQ(ReadGuestU32(thread), 0x260044u);
    EXPECT_EQ(ReadWords(thread + 4, 8), std::vector<uint32_t>(8, 0));
    EXPECT_EQ(ReadGuestU32(thread + 36), 10u);
    EXPECT_EQ(ReadGuestU32(thread + 40), 0xCDCDCDCDu) << "the render device word is not the constructor's";
    // The thread routine on no object returns at once.
    EXPECT_EQ(CallStdcall(kThreadMain, {0}), 0u);
    EXPECT_EQ(sleeps, 0);
    // The base clock: init takes the device and a first tick, each step the time since
    // the last one (the tick count moves by 16 a reading).
    EXPECT_EQ(CallThiscall(0x1716a0, thread, {render_device}), 1u);
    // The words from offset 4 are the last tick, the time of the last step, the running clock and
    // the device word taken from the render device.
    EXPECT_EQ(ReadWords(thread + 4, 4), (std::vector<uint32_t>{1016, 0, 0, 0xD3D}));
    EXPECT_EQ(ReadGuestU32(thread + 40), render_device);
    WriteWords(thread + 12, {100});
    EXPECT_EQ(CallThiscall(0x1716d0, thread), 1u);
    // A step reads the ticks twice. The first reading, 1032, less the stored 1016 gives 16, added
    // to the clock of 100. The second reading, 1048, is stored for the next step, so that one
    // again measures 16 and not 32.
    EXPECT_EQ(ReadWords(thread + 4, 3), (std::vector<uint32_t>{1048, 16, 116}));
    EXPECT_EQ(CallThiscall(0x1716d0, thread), 1u);
    EXPECT_EQ(ReadWords(thread + 4, 3), (std::vector<uint32_t>{1080, 16, 132}));
    // The thread routine on a stopped base object: init, no step, shutdown, finished.
    WriteWords(kRenderDeviceWord, {render_device});
    WriteWords(thread + 40, {0});
    // With the stop byte already set, the routine still runs init and shutdown but no step. The
    // tick of 1096 confirms it: one reading after 1080, where a step would have added two more.
    WriteGuest<uint8_t>(thread + 20, 1);
    WriteGuest<uint8_t>(thread + 21, 0);
    EXPECT_EQ(CallStdcall(kThreadMain, {thread}), 0u);
    EXPECT_EQ(ReadGuestU32(thread + 40), render_device);
    EXPECT_EQ(ReadGuestU32(thread + 4), 1096u);
    EXPECT_EQ(ReadGuest<uint8_t>(thread + 21), 1u);
    EXPECT_EQ(sleeps, 0);
    // A start without a priority leaves the thread's priority alone; modes other than 2
    // and 3 make the main loop wait.
    Configure(4);
    EXPECT_EQ(CallThiscall(kStart, screen, {engine, 0}) & 0xFF, 1u);
    EXPECT_EQ(Count("priority " + std::to_string(0x7E11) + " 0"), 0u);
    EXPECT_EQ(ReadGuestU32(screen + 32), 0x7E11u);
    EXPECT_EQ(Byte(4788), 1);
}

// Each row sets up the screen, makes one press and polls once. The rows share one screen and one
// set of pads, so whatever the poll depends on is written again for each row.
TEST_F(LoadingScreenTest, ControllerPressesByMovieModeAndPort) {
    // Only the address matters, plus the playing byte that the skip fake clears, so a zero filled
    // role such as this block needs no constructor call.
    const uint32_t player = AllocData(64);
    // The fields up to port_unplugged are the starting state and the press; those after it are
    // what the poll must leave behind. skips is how many times the player is told to skip, and
    // log_lines how many port choices are logged.
    struct Row {
        const char* what;
        uint32_t mode, movie_active, player, movie_index, active_port, loaded, message, dismiss;
        int port;
        uint16_t buttons;
        uint8_t a;
        bool port_unplugged;
        // Expected:
        size_t skips;
        uint8_t movie_active_after;
        uint32_t active_port_after;
        uint8_t dismiss_after;
        size_t log_lines;
    } rows[] = {
        {"START in a level movie skips it and chooses the port", 1, 1, player, 0, 0xFFFFFFFF, 1, 0, 0, 1, 0x10, 0,
         false, 1, 0, 1, 0, 1},
        {"A in a level movie skips it and dismisses nothing", 1, 1, player, 0, 0, 1, 0, 0, 0, 0, 200, false, 1, 0, 0,
         0, 0},
        {"START in the first attract movie only chooses the port", 0, 1, player, 0, 0xFFFFFFFF, 0, 0, 0, 3, 0x10, 0,
         false, 0, 1, 3, 0, 1},
        {"A in a later attract movie skips it; the movie stays active", 0, 1, player, 1, 2, 1, 0, 0, 2, 0, 145,
         false, 1, 1, 2, 0, 0},
        {"a movie without a player goes on to the port choice", 1, 1, 0, 0, 0xFFFFFFFF, 0, 0, 0, 2, 0x10, 0, false,
         0, 1, 2, 0, 1},
        {"A on the chosen port with a message shown dismisses", 2, 0, 0, 0, 3, 0, 1, 0, 3, 0, 145, false, 0, 0, 3, 1,
         0},
        {"A at 144 is no press", 2, 0, 0, 0, 3, 1, 0, 0, 3, 0, 144, false, 0, 0, 3, 0, 0},
        {"START on the chosen port leaves a running count alone", 2, 0, 0, 0, 3, 1, 0, 2, 3, 0x10, 0, false, 0, 0, 3,
         2, 0},
        {"nothing is dismissed before loading has finished", 2, 0, 0, 0, 3, 0, 0, 0, 3, 0x10, 0, false, 0, 0, 3, 0,
         0},
        {"a press elsewhere does not dismiss", 2, 0, 0, 0, 3, 1, 0, 0, 1, 0x10, 0, false, 0, 0, 3, 0, 0},
        {"a port whose state cannot be read is passed over", 1, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 1, 0x10, 0, true, 0, 0,
         0xFFFFFFFF, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteWords(screen + 124, {r.mode});
        WriteGuest<uint8_t>(screen + 4788, static_cast<uint8_t>(r.movie_active));
        WriteWords(screen + 4792, {r.player, r.movie_index});
        WriteGuest<uint8_t>(screen + 4809, static_cast<uint8_t>(r.loaded));
        WriteGuest<uint8_t>(screen + 4810, static_cast<uint8_t>(r.dismiss));
        WriteGuest<uint8_t>(screen + 4824, static_cast<uint8_t>(r.message));
        WriteWords(screen + 4784, {client});
        WriteWords(client + 232, {r.active_port});
        // Kept in step with the chosen port as the guest keeps it: 1 for none, 0 once there is
        // one.
        WriteWords(client + 204, {r.active_port == 0xFFFFFFFF ? 1u : 0u});
        if (r.port_unplugged) unplugged.insert(static_cast<uint32_t>(r.port));
        Press(r.port, r.buttons, r.a);
        const uint32_t port = client + 236 + 268 * static_cast<uint32_t>(r.port);
        // Read before the poll, because the check afterwards depends on which of the two states
        // was current. The selector carries over from row to row when a port is used again.
        const uint8_t selector = ReadGuest<uint8_t>(port + 48);
        events.clear();
        lines.clear();
        skipped_players.clear();
        CallThiscall(kPollPads, screen);
        // Cleared here so that an unplugged port does not affect the next row.
        unplugged.clear();
        EXPECT_EQ(skipped_players, std::vector<uint32_t>(r.skips, player)) << "the screen's player is skipped";
        EXPECT_EQ(Byte(4788), r.movie_active_after);
        EXPECT_EQ(ReadGuestU32(client + 232), r.active_port_after);
        EXPECT_EQ(Byte(4810), r.dismiss_after);
        ASSERT_EQ(lines.size(), r.log_lines);
        if (r.log_lines != 0) {
            EXPECT_EQ(lines[0].device, ReadGuestU32(0x296190));
            EXPECT_EQ(lines[0].args[0], static_cast<uint32_t>(r.port));
            EXPECT_EQ(ReadGuestU32(client + 204), 0u);
        }
        if (r.port_unplugged) {
            // A failed read must not flip the selector, or the stale state would become the
            // current one and could look like a press.
            EXPECT_EQ(ReadGuest<uint8_t>(port + 48), selector);
        } else {
            // The new state went into the state not selected (B while the selector is set,
            // else A), which is now the current one.
            EXPECT_EQ(ReadGuest<uint8_t>(port + 48), selector ? 0 : 1);
            EXPECT_EQ(ReadGuestU32(port + (selector ? 26 : 4)), keys[r.port].packet);
        }
        EXPECT_EQ(Count("poll devices"), 1u);
    }
    // The same packet again is no new state: nothing flips.
    const uint8_t selector = ReadGuest<uint8_t>(client + 236 + 48);
    CallThiscall(kPollPads, screen);
    EXPECT_EQ(ReadGuest<uint8_t>(client + 236 + 48), selector);

    // A current state (A, the selector set) that already holds the pad's packet: the read
    // goes into B, which then equals A, and START is no new press.
    const uint32_t port1 = client + 236 + 268;
    Press(1, 0x10, 0);
    WriteWords(port1 + 4, {keys[1].packet});
    WriteWords(port1 + 26, {0x0DD});
    WriteGuest<uint8_t>(port1 + 48, 1);
    // Back to no chosen port. The press of the unplugged row was never read, so the poll above may
    // have picked it up and chosen port 1.
    WriteWords(client + 232, {0xFFFFFFFF});
    WriteGuest<uint8_t>(screen + 4788, 0);
    lines.clear();
    CallThiscall(kPollPads, screen);
    EXPECT_EQ(ReadGuestU32(port1 + 26), keys[1].packet);
    EXPECT_EQ(ReadGuestU32(port1 + 4), keys[1].packet);
    EXPECT_EQ(ReadGuest<uint8_t>(port1 + 48), 1u);
    EXPECT_EQ(ReadGuestU32(client + 232), 0xFFFFFFFFu);
    EXPECT_TRUE(lines.empty());
}

// Goes through the branches of a step: a movie flag without a player, the screen drawn for each
// mode, the dismiss count and the end of a level movie.
TEST_F(LoadingScreenTest, StepPathsByMovieModeAndDismissCount) {
    Configure(2);
    WriteWords(client + 204, {0});
    WriteWords(client + 232, {0});
    CallThiscall(kInit, screen, {render_device});
    // A movie flagged without a player: the frame does nothing more.
    WriteGuest<uint8_t>(screen + 4788, 1);
    events.clear();
    locks.clear();
    EXPECT_EQ(CallThiscall(kStep, screen), 1u);
    EXPECT_TRUE(locks.empty());
    EXPECT_EQ(Count("poll devices"), 0u);
    WriteGuest<uint8_t>(screen + 4788, 0);
    // The screen each mode draws with a port chosen, before and after loading.
    struct Row {
        uint32_t mode, loaded;
        // The noted name of the drawing routine with its arguments. Mode 9 stands for modes
        // without a case of their own, which draw the briefing.
        const char* drawn;
    } rows[] = {{1, 0, "title 0 0"}, {2, 0, "title 1 0"}, {2, 1, "briefing"}, {4, 0, "briefing"},
                {9, 0, "briefing"},  {3, 0, "continue 0"}, {0, 1, "attract"}};
    for (const Row& r : rows) {
        WriteWords(screen + 124, {r.mode});
        WriteGuest<uint8_t>(screen + 4809, static_cast<uint8_t>(r.loaded));
        events.clear();
        CallThiscall(kStep, screen);
        // A full frame logs at least five events: clear, the screen, reset, present and the device
        // poll. Index 1 is thus the drawn screen, and a shorter log means the frame was cut short.
        EXPECT_EQ(events.size() >= 5 ? events[1] : "", r.drawn) << r.mode << " " << r.loaded;
        EXPECT_EQ(Count("present 1"), 1u);
    }
    // The dismiss count: 1 to 127 count up, three or more stop the screen; a negative
    // byte is left alone.
    struct DismissRow {
        uint8_t before, after, stop;
    } counts[] = {{0, 0, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 1}, {127, 128, 1}, {128, 128, 0}, {255, 255, 0}};
    WriteWords(screen + 124, {2});
    for (const DismissRow& c : counts) {
        WriteGuest<uint8_t>(screen + 20, 0);
        WriteGuest<uint8_t>(screen + 4810, c.before);
        CallThiscall(kStep, screen);
        EXPECT_EQ(Byte(4810), c.after) << int(c.before);
        EXPECT_EQ(Byte(20), c.stop) << int(c.before);
    }
    // A level movie that ends: the player goes and the main loop stops waiting.
    movies_missing = false;
    // The movie ends on its first step, so a single call shows the whole clean-up: wait flag
    // cleared, player word zeroed and its heap block freed.
    movie_frames = 1;
    WriteWords(screen + 124, {1});
    CallThiscall(kStartMovie, screen);
    const uint32_t player = ReadGuestU32(screen + 4792);
    ASSERT_NE(player, 0u);
    EXPECT_EQ(Byte(4788), 1);
    CallThiscall(kStep, screen);
    EXPECT_EQ(Byte(4788), 0);
    EXPECT_EQ(ReadGuestU32(screen + 4792), 0u);
    EXPECT_EQ(heap_blocks.count(player), 0u);
}

TEST_F(LoadingScreenTest, InitialisationOfTheOtherModesAndTheirRectangles) {
    // With a display size different from the picture size, a mix-up of the target and source
    // rectangles shows in the numbers.
    WriteWords(render_device + 380, {720, 576});  // not the source rectangle's 640 x 480
    // Turns floats into their bit patterns, so that the rectangles are compared exactly as guest
    // words.
    auto words = [](std::initializer_list<float> v) {
        std::vector<uint32_t> w;
        for (float f : v) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            w.push_back(u);
        }
        return w;
    };
    Configure(4);
    events.clear();
    CallThiscall(kInit, screen, {render_device});
    EXPECT_EQ(Count("load mode four"), 1u);
    EXPECT_EQ(Count("texts level docks"), 0u);
    EXPECT_NE(ReadGuestU32(screen + 44), 0u);
    EXPECT_EQ(ReadWords(screen + 60, 8), words({0, 0, 720, 576, 0, 0, 640, 480}));
    EXPECT_EQ(Count("open ports"), 1u);

    Configure(0);
    // The rectangles and the first texture word still hold the results of mode 4. Clearing them
    // makes sure that what is checked below was written, or left alone, by mode 0.
    std::memset(GuestPtr(screen + 60), 0, 64);
    WriteWords(screen + 44, {0});
    events.clear();
    CallThiscall(kInit, screen, {render_device});
    // The first two events are the text file and the common texts, so the pictures start at index
    // 2.
    EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.begin() + 4),
              (std::vector<std::string>{"load attract background", "load attract prompt"}));
    EXPECT_EQ(ReadWords(screen + 44, 4)[0], 0u);
    EXPECT_NE(ReadWords(screen + 44, 4)[2], 0u);
    EXPECT_NE(ReadWords(screen + 44, 4)[3], 0u);
    // The background is 512 by 256 and the prompt below 512 by 64. The prompt starts at row 303,
    // so it overlaps the last 17 rows of the background.
    EXPECT_EQ(ReadWords(screen + 60, 4), words({64, 64, 576, 320}));
    EXPECT_EQ(ReadWords(screen + 92, 4), words({64, 303, 576, 367}));
    EXPECT_EQ(Count("open ports"), 0u);

    // A mode beyond 4 loads nothing and lays nothing out.
    Configure(5);
    std::memset(GuestPtr(screen + 60), 0, 64);
    events.clear();
    CallThiscall(kInit, screen, {render_device});
    // rfind with position 0 matches only at the start of the string, so this says that no event
    // begins with "load".
    for (const std::string& e : events) EXPECT_NE(e.rfind("load", 0), 0u) << e;
    EXPECT_EQ(ReadWords(screen + 60, 16), std::vector<uint32_t>(16, 0));
    EXPECT_EQ(Byte(4789), 1);
}

// Fills some texture words and leaves others 0, the sign for no texture. Shutdown must release the
// filled ones in offset order, skip the zeros and clear the words, so that a second shutdown would
// not release them again.
TEST_F(LoadingScreenTest, ShutdownReleasesOnlyTexturesThatExist) {
    WriteWords(screen + 44, {0x7E000044, 0, 0x7E000052, 0x7E000056});
    WriteWords(screen + 4836, {0x7E004836, 0, 0x7E004844});
    events.clear();
    EXPECT_EQ(CallThiscall(kShutdown, screen), 1u);
    const std::vector<std::string> expected = {"release " + std::to_string(0x7E000044),
                                               "release " + std::to_string(0x7E000052),
                                               "release " + std::to_string(0x7E000056),
                                               "release " + std::to_string(0x7E004836),
                                               "release " + std::to_string(0x7E004844), "texts clear"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ReadWords(screen + 44, 4), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(ReadWords(screen + 4836, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(Byte(21), 1);
}

// Swaps the allocator for one that refuses, to check that the screen is left with null pointers
// instead of freed ones.
TEST_F(LoadingScreenTest, RefusedAllocationsLeaveNoMessageAndNoPlayer) {
    Configure(1);
    CallThiscall(kSetMessage, screen, {Wide(u"kept")});
    const uint32_t first = ReadGuestU32(screen + 4828);
    // The first message set this flag and cleared the wait. Both are reversed, and a marker is put
    // at 108, so that any change made by the refused message can be seen.
    WriteGuest<uint8_t>(screen + 4824, 0);
    WriteGuest<uint8_t>(screen + 4788, 1);
    WriteWords(screen + 108, {0x12345678});
    // The global leads to the allocator object and its first word to the table, whose slot 0 is
    // the allocate routine. It is kept so that allocation can be restored for the movie part.
    const uint32_t allocator_table = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t allocate = ReadGuestU32(allocator_table);
    WriteWords(allocator_table, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    CallThiscall(kSetMessage, screen, {Wide(u"lost")});
    EXPECT_EQ(heap_blocks.count(first), 0u) << "the old text is freed first";
    EXPECT_EQ(ReadGuestU32(screen + 4828), 0u);
    EXPECT_EQ(Byte(4824), 0);
    EXPECT_EQ(Byte(4788), 1);
    EXPECT_EQ(ReadGuestU32(screen + 108), 0x12345678u);

    // A movie over a player that is still there: the old one is closed and freed; with no
    // room for the new one nothing opens.
    WriteWords(allocator_table, {allocate});
    // The engine, render device and client are normally in place before a movie starts. As init is
    // not called here they are written by hand, and the player constructor's fake checks two of
    // them.
    WriteWords(screen + 24, {engine});
    WriteWords(screen + 40, {render_device});
    WriteWords(screen + 4784, {client});
    CallThiscall(kStartMovie, screen);
    const uint32_t old_player = ReadGuestU32(screen + 4792);
    ASSERT_NE(old_player, 0u);
    WriteWords(allocator_table, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    events.clear();
    opened.clear();
    CallThiscall(kStartMovie, screen);
    // The old player goes before room for the new one is asked for, so a refusal leaves no player
    // at all, and the main loop must not be told to wait.
    EXPECT_EQ(Count("movie close"), 1u);
    EXPECT_EQ(heap_blocks.count(old_player), 0u);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(ReadGuestU32(screen + 4792), 0u);
    EXPECT_EQ(Byte(4788), 0);

    // Mode 4 without a client: loading finished, the screen stays for its prompt.
    WriteWords(screen + 124, {4});
    WriteWords(screen + 4784, {0});
    WriteGuest<uint8_t>(screen + 4809, 0);
    CallThiscall(kFinish, screen);
    EXPECT_EQ(Byte(4809), 1);
    EXPECT_EQ(Byte(20), 0);
}

}  // namespace
