// The platform viewport class: registration and link, construction and deletion, the
// opening of its render device (shared, replaced, refused), repaint, size and overrides.
#include <cwctype>
#include <functional>

#include "client_fakes.h"

namespace {

constexpr uint32_t kRegister = 0x16f050, kLink = 0x16dcb0, kConstruct = 0x16eda0, kConstructAt = 0x16f040,
                   kDestruct = 0x16ee30, kDelete = 0x16ee00, kOpen = 0x16ee90, kInit = 0x16f110, kRepaint = 0x16de40,
                   kSetSize = 0x16e520, kOverride0 = 0x16ddc0, kOverride15 = 0x16e3c0, kOverride1 = 0x16e4a0,
                   kEmpty = 0x16de30;
constexpr uint32_t kViewportGlobal = 0x477778, kClientGlobal = 0x477724, kBaseGlobal = 0x4483ac,
                   kDeviceBaseGlobal = 0x448560, kRunning = 0x2c5144;

// Adds a link from the viewport to its client and an assertion that records and returns. Routines
// therefore run on past a failed assertion, and a test can see several in one log.
class ViewportClassTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        WriteWords(viewport + 24, {client});
        Trace(0x31720, "assert", 3, false);
    }
    // A render device of a class, with the slots the viewport calls.
    uint32_t MakeDevice(const std::string& name, uint32_t cls) {
        uint32_t d = NewObject(128), vt = AllocData(4 * 110);
        WriteWords(d, {vt});
        WriteWords(d + 36, {cls});
        // Derived from the class so that a listener's argument can be traced back: a device of
        // class 7 holds 0x10807 here.
        WriteWords(d + 108, {0x10800 + cls});
        WriteWords(vt + 4 * 3, {FakeAt(MakeTrace(name + ".delete", 1, true, false))});
        WriteWords(vt + 4 * 25, {FakeAt(MakeTrace(name + ".init", 5, true, false))});
        // Notes the viewport's change counter while the mode call is running, the one moment at
        // which a raised counter can be seen. A mode_result of 0 makes the device refuse.
        WriteWords(vt + 4 * 27, {FakeAt(MakeTrace(name + ".mode", 5, true, false,
                                                  [this](const std::vector<uint32_t>&) {
                                                      changes_seen = ReadGuestU32(viewport + 296);
                                                      return mode_result;
                                                  }))});
        WriteWords(vt + 4 * 28, {FakeAt(MakeTrace(name + ".release", 1, true, false))});
        WriteWords(vt + 4 * 101, {FakeAt(MakeTrace(name + ".busy", 1, true, false,
                                                   [this](const std::vector<uint32_t>&) { return busy; }))});
        return d;
    }
    // By default modes are accepted and devices are not busy.
    uint32_t mode_result = 1, busy = 0, changes_seen = 0;
};

TEST_F(ViewportClassTest, RegistrationAndLink) {
    // The class constructor's fake returns 0, and the assertion follows it in the log.
    Trace(0x18980, "construct", 13, true, false, [](const std::vector<uint32_t>&) { return 0u; });
    // Numbers in the log are hexadecimal: 12c is the object size of 300 bytes, 16f040 is
    // kConstructAt and 25e608 is the argument passed in here.
    CallCdecl(kRegister, {0x25e608});
    EXPECT_EQ(log, (std::vector<std::string>{"construct 0 12c 8 0 0 0 0 25f912 25e608 229914 4084004 16f040 4b140",
                                             "assert 229bf0 25f8e0 4a"}));
    log.clear();
    // The objects must be large enough for the field at offset 1184 that the link step writes.
    const uint32_t cls = NewObject(1280), base = NewObject(1280), client_class = NewObject(1280),
                   meta = NewObject(1280);
    WriteWords(kViewportGlobal, {cls});
    Trace(0x838e0, "base", 1, false, false, [&](const std::vector<uint32_t>&) { return base; });
    Trace(0x839a0, "base-link", 0, false);
    Trace(0x16dab0, "client", 1, false, false, [&](const std::vector<uint32_t>&) { return client_class; });
    Trace(0x16b440, "client-link", 0, false);
    Trace(0x18ee0, "meta", 1, false, false, [&](const std::vector<uint32_t>&) { return meta; });
    Trace(0x194a0, "meta-link", 0, false);
    Trace(0x365e0, "initialised", 0, false);
    CallCdecl(kLink);
    // Each class is fetched and then linked before the next one is asked for, and the closing step
    // comes last.
    EXPECT_EQ(log, (std::vector<std::string>{"base 230498", "base-link", "client 25e608", "client-link",
                                             "meta 229908", "meta-link", "initialised"}));
    EXPECT_EQ(ReadGuestU32(cls + 40), base);
    EXPECT_EQ(ReadGuestU32(cls + 1184), client_class);
    EXPECT_EQ(ReadGuestU32(cls + 36), meta);
    // The client class is stored twice: in the viewport class itself and in its own global.
    EXPECT_EQ(ReadGuestU32(kClientGlobal), client_class);
}

TEST_F(ViewportClassTest, ConstructDestructAndDelete) {
    Trace(0x85050, "base", 0, true, true);
    Trace(0x85280, "base-destruct", 0, true, true);
    Trace(0x36cb0, "destroy", 0, true, true);
    Trace(0x11a40, "free", 2, false);
    const uint32_t v = NewObject(300);
    // Dirty words are planted first, because fresh memory could hide a constructor that forgets to
    // clear these fields.
    WriteWords(v + 112, {9, 9});
    WriteWords(v + 176, {9});
    EXPECT_EQ(CallThiscall(kConstruct, v), v);
    EXPECT_EQ(ReadWords(v + 112, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(v + 176), 0u);
    // The object carries three tables, at offsets 0, 40 and 44, one for each face it shows to
    // callers.
    EXPECT_EQ(ReadGuestU32(v), 0x25f7e8u);
    EXPECT_EQ(ReadGuestU32(v + 40), 0x25f7e4u);
    EXPECT_EQ(ReadGuestU32(v + 44), 0x25f7e0u);
    log.clear();
    // Constructing at a null address is a quiet no-op, so the base constructor must not run.
    CallCdecl(kConstructAt, {0});
    EXPECT_TRUE(log.empty());
    CallCdecl(kConstructAt, {v});
    EXPECT_EQ(log, (std::vector<std::string>{"base@" + Hex(v)}));
    log.clear();
    // Flags of 0 destroy the object without freeing it, and the pointer comes back.
    EXPECT_EQ(CallThiscall(kDelete, v, {0}), v);
    EXPECT_EQ(log, (std::vector<std::string>{"destroy@" + Hex(v), "base-destruct@" + Hex(v)}));
    log.clear();
    CallThiscall(kDelete, v, {2});
    EXPECT_EQ(log.size(), 2u);  // bit 0 clear: no free
    // Bit 0 asks for the memory to be freed as well, with the size of 0x12c that the registration
    // also passes.
    CallThiscall(kDelete, v, {1});
    EXPECT_EQ(log.back(), "free " + Hex(v) + " 12c");
    // The destructor stores the three tables again before the base class runs.
    WriteWords(v, {0xD1});
    // Foreign values in the table fields make the restoring visible; otherwise the constructor's
    // values would still be there.
    WriteWords(v + 40, {0xD2, 0xD3});
    log.clear();
    CallThiscall(kDestruct, v);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(ReadGuestU32(v), 0x25f7e8u);
    EXPECT_EQ(ReadWords(v + 40, 2), (std::vector<uint32_t>{0x25f7e4, 0x25f7e0}));
}

// Opens devices by class name with a fake loader and a fake constructor. The engine holds one
// shared device of class 0x5A; other classes get a new device at each opening.
class OpenDeviceTest : public ViewportClassTest {
protected:
    void SetUp() override {
        ViewportClassTest::SetUp();
        WriteWords(kRunning, {0});  // guest memory outlives a test: the engine not yet running
        WriteWords(kDeviceBaseGlobal, {0xBA5E});
        shared = MakeDevice("shared", 0x5A);
        WriteWords(engine + 76, {shared});
        // The loader decides the path taken: "Shared" gives the class of the engine's device,
        // "Other" gives class 7, and a name it does not know gives 0, which leaves the viewport
        // without a device.
        Fake(0x44190, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0xBA5Eu);
                 log.push_back("load " + ReadText(a[2]));
                 return ReadText(a[2]) == "Shared" ? 0x5Au : ReadText(a[2]) == "Other" ? 0x07u : 0u;
             }));
        // Devices are numbered as they are made, so made1 and made2 in the log tell the old one
        // from its replacement.
        Fake(0x951b0, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("new " + Hex(a[0]) + " " + Hex(a[1]) + " " + Hex(a[2]) + " " + Hex(a[3]));
                 made = MakeDevice("made" + std::to_string(++made_count), a[0]);
                 return made;
             }));
        shared_name = AllocData(16);
        other_name = AllocData(16);
        missing_name = AllocData(16);
        WriteText(shared_name, "Shared");
        WriteText(other_name, "Other");
        WriteText(missing_name, "Missing");
    }
    // The three middle arguments do not reach the device: the log shows 280 1e0 4, which is 640,
    // 480 and 4, whatever is passed here. Of the numbers, the final 0xF1 alone is handed on.
    void Open(uint32_t name) { CallThiscall(kOpen, viewport, {name, 0xA, 0xB, 0xC, 0xF1}); }
    uint32_t Device() { return ReadGuestU32(viewport + 92); }
    uint32_t shared = 0, made = 0;
    int made_count = 0;
    uint32_t shared_name = 0, other_name = 0, missing_name = 0;
};

TEST_F(OpenDeviceTest, TheSharedDeviceIsUsedAndNeverDeleted) {
    // The shared device is given the mode without an init call, which the log shows for newly made
    // devices.
    Open(shared_name);
    EXPECT_EQ(Device(), shared);
    EXPECT_EQ(log, (std::vector<std::string>{"load Shared", "shared.mode " + Hex(viewport) + " 280 1e0 4 f1"}));
    log.clear();
    Open(other_name);  // replacing it leaves it alive
    // The log begins with the load: neither release nor delete was called on the shared device, so
    // the engine can go on using it.
    EXPECT_EQ(log, (std::vector<std::string>{"load Other", "new 7 " + Hex(viewport) + " 0 0",
                                             "made1.init " + Hex(viewport) + " 280 1e0 4 f1",
                                             "made1.mode " + Hex(viewport) + " 280 1e0 4 f1"}));
    EXPECT_EQ(Device(), made);
    EXPECT_EQ(changes_seen, 1u);  // raised while the device changes, then lowered again
    EXPECT_EQ(ReadGuestU32(viewport + 296), 0u);
}

TEST_F(OpenDeviceTest, ASecondOpenReleasesAndDeletesTheOldDevice) {
    // Leaves a device of the viewport's own in place for the second opening to replace.
    Open(other_name);
    const uint32_t first = made;
    log.clear();
    Open(other_name);
    // The old device is released before it is deleted, while it can still detach itself from the
    // viewport.
    EXPECT_EQ(log[0], "made1.release " + Hex(viewport));
    EXPECT_EQ(log[1], "made1.delete 1");
    EXPECT_NE(Device(), first);
    // A class that does not load leaves no device and the counter alone.
    log.clear();
    Open(missing_name);
    // The old device is gone before the new class is looked up, so a failed load cannot fall back
    // on it.
    EXPECT_EQ(log, (std::vector<std::string>{"made2.release " + Hex(viewport), "made2.delete 1", "load Missing"}));
    EXPECT_EQ(Device(), 0u);
    EXPECT_EQ(ReadGuestU32(viewport + 296), 0u);
    // An old device that lets go of the viewport itself (+92 cleared) is not deleted.
    Open(other_name);
    // Only this device's table is changed. Its release clears the viewport's pointer, which the
    // open routine must read again before it decides whether to delete.
    WriteWords(ReadGuestU32(made) + 4 * 28, {FakeAt(MakeTrace("made3.release", 1, true, false, [this](const std::vector<uint32_t>&) {
                   WriteGuestU32(viewport + 92, 0);
                   return 0u;
               }))});
    log.clear();
    Open(other_name);
    EXPECT_EQ(log[0], "made3.release " + Hex(viewport));
    EXPECT_EQ(log[1], "load Other");
}

TEST_F(OpenDeviceTest, ARefusedModeIsLoggedAndReleased) {
    Trace(0x314b0, "localize", 3, false, false, [](const std::vector<uint32_t>&) { return 0x70C4u; });
    // Zero from the mode call means refusal, for the new device and the shared one alike.
    mode_result = 0;
    Open(other_name);
    EXPECT_EQ(log.back(), "made1.delete 1");
    // The message is looked up first and the device deleted afterwards.
    EXPECT_EQ(log[log.size() - 2], "localize 25f8bc 25f8d0 0");
    ASSERT_EQ(lines.size(), 1u);
    // The localized text itself is used as the format of the logged line.
    EXPECT_EQ(lines[0].format, 0x70C4u);
    EXPECT_EQ(Device(), 0u);
    log.clear();
    Open(shared_name);
    EXPECT_EQ(log.back(), "localize 25f8bc 25f8d0 0");  // the shared device is not deleted
    // init_render_device then fails its last assertion.
    log.clear();
    // A nonzero word here satisfies the first assertion of the init routine, leaving the missing
    // device as the one failure.
    WriteWords(viewport + 48, {0x1234});
    CallThiscall(kInit, viewport, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(log.back(), "assert 245844 25f8e0 174");
}

TEST_F(OpenDeviceTest, ANewDeviceIsAnnouncedWhileTheEngineRuns) {
    // The announcement goes through a chain: viewport + 48 to the actor, actor + 508 to the
    // listener, then slot 57 of the listener's table.
    const uint32_t actor = NewObject(2720), listener = AllocData(8), vt = AllocData(4 * 60);
    WriteWords(viewport + 48, {actor});
    WriteWords(actor + 508, {listener});
    WriteWords(listener, {vt});
    WriteWords(vt + 4 * 57, {FakeAt(MakeTrace("listener", 1, true, true))});
    WriteWords(kRunning, {1});
    Open(other_name);
    // The listener receives the word at offset 108 of the new device, not the device pointer:
    // 0x10800 + 7.
    EXPECT_EQ(log.back(), "listener@" + Hex(listener) + " " + Hex(0x10807));
    // init_render_device: its asserts and the arguments it passes on.
    log.clear();
    CallThiscall(kInit, viewport, {1, 2, 3, 4, 5, 6});  // the image's class name is empty here: no class
    EXPECT_EQ(log, (std::vector<std::string>{"made1.release " + Hex(viewport), "made1.delete 1", "load ",
                                             "assert 245844 25f8e0 174"}));
    // The class named in the image, opened with the flag 1.
    WriteText(0x25f960, "Other");
    log.clear();
    CallThiscall(kInit, viewport, {1, 2, 3, 4, 5, 6});
    // The six numbers passed to the init routine leave no trace in the log; size and depth are the
    // same 280 1e0 4 as in a direct opening.
    EXPECT_EQ(log, (std::vector<std::string>{"load Other", "new 7 " + Hex(viewport) + " 0 0",
                                             "made2.init " + Hex(viewport) + " 280 1e0 4 1",
                                             "made2.mode " + Hex(viewport) + " 280 1e0 4 1",
                                             "listener@" + Hex(listener) + " " + Hex(0x10807)}));
    WriteWords(viewport + 48, {0});
    // A missing actor and a counter already at 1 break the first two conditions. The recorded
    // assertions return, so the routine goes on to drop the old device and then fails the third.
    WriteWords(viewport + 296, {1});
    log.clear();
    // Replaces the fixture's loader, so the class named in the image no longer loads.
    Fake(0x44190, Cdecl(6, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    CallThiscall(kInit, viewport, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(log, (std::vector<std::string>{"assert 240380 25f8e0 170", "assert 25f9a8 25f8e0 171",
                                             "made2.release " + Hex(viewport), "made2.delete 1",
                                             "assert 245844 25f8e0 174"}));
}

TEST_F(ViewportClassTest, RepaintDrawsUnlessBusyOrAMoviePlays) {
    const uint32_t device = MakeDevice("device", 1), actor = NewObject(2720);
    WriteWords(viewport + 92, {device});
    WriteWords(viewport + 48, {actor});
    WriteWords(engine_vtable + 4 * 32, {FakeAt(MakeTrace("draw", 4, true, true))});
    CallThiscall(kRepaint, viewport, {7});
    // The device is asked whether it is busy first; then the engine draws, given the viewport, the
    // caller's 7 and two zeros.
    EXPECT_EQ(log, (std::vector<std::string>{"device.busy 0", "draw@" + Hex(engine) + " " + Hex(viewport) + " 7 0 0"}));
    log.clear();
    // 0xF7 has every bit set except 0x08, so drawing here proves that the other bits are ignored.
    WriteGuestU8(actor + 2716, 0xF7);
    CallThiscall(kRepaint, viewport, {7});
    EXPECT_EQ(log.size(), 2u);
    log.clear();
    // Bit 0x08 alone stops the drawing, yet the device is still asked whether it is busy.
    WriteGuestU8(actor + 2716, 0x08);
    CallThiscall(kRepaint, viewport, {7});
    EXPECT_EQ(log, (std::vector<std::string>{"device.busy 0"}));
    WriteGuestU8(actor + 2716, 0);
    busy = 1;
    log.clear();
    CallThiscall(kRepaint, viewport, {7});
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ViewportClassTest, SizeAndTheThinOverrides) {
    EXPECT_EQ(CallThiscall(kSetSize, viewport, {1, 640, 480, 4}), 1u);
    // Width and height go to offsets 120 and 124, and the call reports success with 1.
    EXPECT_EQ(ReadWords(viewport + 120, 2), (std::vector<uint32_t>{640, 480}));
    Trace(0x85300, "b0", 0, true, true);
    Trace(0x841a0, "b15", 15, true, true);
    Trace(0x85500, "b1", 1, true, true);
    CallThiscall(kOverride0, viewport);
    // Fifteen different values show that the override hands on its arguments complete and in
    // order.
    CallThiscall(kOverride15, viewport, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    CallThiscall(kOverride1, viewport, {0x77});
    // This override adds nothing to the log, which is why three calls are expected below.
    CallThiscall(kEmpty, viewport);
    const std::string v = Hex(viewport);
    EXPECT_EQ(log, (std::vector<std::string>{"b0@" + v, "b15@" + v + " 1 2 3 4 5 6 7 8 9 a b c d e f", "b1@" + v + " 77"}));
}

// An exception passing a guarded routine adds the routine's name, innermost first; every
// return, the early ones too, closes the guard again.
TEST_F(OpenDeviceTest, AnExceptionPassingAddsTheGuardedRoutinesNames) {
    using Lines = std::vector<std::pair<uint32_t, uint32_t>>;
    const uint32_t chain = ReadGuestU32(ctx.fs_base);
    bool pass = false;
    // Lets an exception through once after arming and then acts as an ordinary fake that returns
    // 0. For the loader that 0 also means that no class was found.
    auto pass_here = [&](const std::vector<uint32_t>&) {
        if (pass) PassHostGuards(&ctx);
        pass = false;
        return 0u;
    };
    Trace(0x85300, "b0", 0, true, true, pass_here);
    Trace(0x841a0, "b15", 15, true, true, pass_here);
    Trace(0x85500, "b1", 1, true, true, pass_here);
    Trace(0x31720, "assert", 3, false, false, pass_here);
    Fake(0x44190, Cdecl(6, [&](GuestContext*, const std::vector<uint32_t>& a) { return pass_here(a); }));
    const uint32_t device = MakeDevice("device", 1), actor = NewObject(2720);
    WriteWords(ReadGuestU32(device) + 4 * 101, {FakeAt(MakeTrace("busy", 1, true, false, pass_here))});
    WriteWords(engine_vtable + 4 * 32, {FakeAt(MakeTrace("draw", 4, true, true))});
    const std::vector<uint32_t> fifteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Row {
        const char* what;
        std::function<void()> call;
        // Pairs in the order they were appended: for an init that fails inside the open, the open
        // routine's name comes before the init routine's.
        Lines want;
    };
    // The rows build on each other. The repaint row stores the actor that lets the later init row
    // get past its first assertion and into the open routine.
    const std::vector<Row> rows = {
        {"override 0", [&] { CallThiscall(kOverride0, viewport); }, {{0x229994, 0x25f2a4}}},
        {"override 15",
         [&] {
             CallThiscall(kOverride15, viewport, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
             EXPECT_EQ(log.back(), "b15@" + Hex(viewport) + " 1 2 3 4 5 6 7 8 9 a b c d e f");
         },
         {{0x229994, 0x25f43c}}},
        {"override 1", [&] { CallThiscall(kOverride1, viewport, {0x77}); }, {{0x229994, 0x25f470}}},
        {"repaint",
         [&] {
             WriteWords(viewport + 92, {device});
             WriteWords(viewport + 48, {actor});
             CallThiscall(kRepaint, viewport, {7});
         },
         {{0x229994, 0x25f2d4}}},
        {"open, a class that does not load", [&] { Open(missing_name); }, {{0x229994, 0x25f87c}}},
        {"init, inside the open",
         [&] { CallThiscall(kInit, viewport, {1, 2, 3, 4, 5, 6}); },
         {{0x229994, 0x25f87c}, {0x229994, 0x25f92c}}},
        {"init, at its first assertion",
         [&] {
             // Without an actor the assertion fake is the first to be called, so the exception
             // passes before the open routine is entered and one name is expected.
             WriteWords(viewport + 48, {0});
             CallThiscall(kInit, viewport, {1, 2, 3, 4, 5, 6});
         },
         {{0x229994, 0x25f92c}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        guard_lines.clear();
        pass = false;
        // Run unarmed first, so that an append made on an ordinary return is not mistaken for one
        // made by the exception.
        r.call();  // a normal return adds nothing
        EXPECT_TRUE(guard_lines.empty());
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
        pass = true;
        r.call();
        EXPECT_EQ(guard_lines, r.want);
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    }
}

// ---------------------------------------------------------------------------
// Console commands.
constexpr uint32_t kExec = 0x16e600;
// A command word and the guest address where the routine looks for it.
struct Word {
    uint32_t address;
    const char16_t* text;
};
// The command words as the image holds them (distinct words at their addresses).
constexpr Word kWords[] = {{0x25f78c, u"vsize"},  {0x25f754, u"vwordA"},    {0x25f72c, u"vwordB"},
                           {0x25f6fc, u"vdev"},   {0x25f6ec, u"vwordC"},    {0x25f6cc, u"setres"},
                           {0x234d30, u"passon"}, {0x25f658, u"pads"},      {0x25f638, u"freespace"},
                           {0x25f524, u"saveblocks"}, {0x25f4e8, u"drivename"}, {0x25f4c4, u"restart"}};

// Runs console commands through the routine with fakes for its text helpers, so the words, their
// parsing and their output can be checked by plain strings.
class CommandTest : public ViewportClassTest {
protected:
    void SetUp() override {
        ViewportClassTest::SetUp();
        for (const Word& w : kWords) WriteWideText(w.address, w.text);
        WriteWideText(0x22f9a0, u"On");
        WriteWideText(0x2298a8, u"");
        out = AllocData(8);
        vtable = AllocData(4 * 32);
        WriteWords(viewport, {vtable});
        // The 0xF1A6 returned here shows up as the last argument of the mode call, which proves
        // that the command asks the viewport for it.
        WriteWords(vtable + 4 * 24, {FakeAt(MakeTrace("flag", 0, true, true, [](const std::vector<uint32_t>&) {
                       return 0xF1A6u;
                   }))});
        // The base handler gets the first look at a command, with the face at viewport + 44 as its
        // object. It answers 7 for "base", which the command routine turns into a plain 1.
        Fake(0x85600, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, viewport + 44);
                 return ReadWideText(a[0]) == u"base" ? 7u : 0u;
             }));
        // parse_command_word and wcs_to_int as the engine's describe them.
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Works on a copy of the cursor, so a word that does not match leaves the
                 // caller's position unchanged for the next word to try.
                 uint32_t p = ReadGuestU32(a[0]);
                 while (ReadGuestU16(p) == ' ' || ReadGuestU16(p) == '\t') p += 2;
                 std::u16string word = ReadWideText(a[1]);
                 // Upper and lower case count as equal. A text shorter than the word fails at its
                 // terminator, before anything beyond it is read.
                 for (size_t i = 0; i < word.size(); ++i)
                     if (std::towlower(ReadGuestU16(p + 2 * i)) != std::towlower(word[i])) return 0u;
                 uint32_t after = p + 2 * static_cast<uint32_t>(word.size());
                 // The character after the word must not be a letter or a digit, so "vsizes" is
                 // not "vsize"; a space or the end of the text is accepted.
                 if (std::iswalnum(ReadGuestU16(after))) return 0u;
                 while (ReadGuestU16(after) == ' ' || ReadGuestU16(after) == '\t') after += 2;
                 WriteGuestU32(a[0], after);
                 return 1u;
             }));
        // Reads decimal digits up to the first character that does not fit: "640x480" gives 640,
        // and text without a leading number gives 0.
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string t = ReadWideText(a[0]);
                 std::wstring w(t.begin(), t.end());
                 return static_cast<uint32_t>(std::wcstol(w.c_str(), nullptr, 10));
             }));
        // Compares without regard to case and answers 0 for equal and 1 otherwise; it says nothing
        // about which text comes first.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* s : {&x, &y})
                     for (auto& ch : *s) ch = static_cast<char16_t>(std::towlower(ch));
                 return x == y ? 0u : 1u;
             }));
        Fake(0x2f880, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, out);
                 printed.push_back(ReadWideText(a[0]));
                 return 0u;
             }));
    }
    // Clears the three records before the call, so a test sees the traces of its latest command
    // alone. The routine is entered through viewport + 44, not through the viewport's own address.
    uint32_t Exec(std::u16string_view text) {
        lines.clear();
        log.clear();
        printed.clear();
        return CallThiscall(kExec, viewport + 44, {Wide(text), out});
    }
    uint32_t out = 0, vtable = 0;
    std::vector<std::u16string> printed;
};

TEST_F(CommandTest, WordsAndTheirResults) {
    WriteWords(viewport + 120, {800, 600});
    // A command the base handler has claimed counts as handled and prints nothing.
    EXPECT_EQ(Exec(u"base"), 1u);
    EXPECT_TRUE(lines.empty());
    // Leading blanks and capitals do not matter.
    EXPECT_EQ(Exec(u"  VSIZE"), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].device, out);
    EXPECT_EQ(lines[0].format, 0x25f780u);
    EXPECT_EQ(lines[0].args[0], 800u);
    EXPECT_EQ(lines[0].args[1], 600u);
    EXPECT_EQ(Exec(u"vwordA"), 1u);
    EXPECT_EQ(lines[0].format, 0x25f74cu);
    EXPECT_EQ(Exec(u"vwordB"), 1u);
    // The text that vwordA uses as a format is printed unchanged by vwordB, so planting a
    // recognisable text here ties the two commands together.
    WriteWideText(0x25f74c, u"text-a");
    Exec(u"vwordB");
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"text-a"}));
    WriteWideText(0x25f6dc, u"text-c");
    EXPECT_EQ(Exec(u"vwordC"), 1u);
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"text-c"}));
    EXPECT_EQ(Exec(u"passon"), 0u);  // printed, but others still see it
    EXPECT_EQ(lines[0].format, 0x25f670u);
    EXPECT_EQ(Exec(u"vsizes"), 0u);  // glued to a letter
    EXPECT_EQ(Exec(u"vsize2"), 0u);  // glued to a digit
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Exec(u"nothing"), 0u);
}

// An exception passing the command routine adds its name, from the base handler and from
// a command's action; the base handler's early return closes the guard too.
TEST_F(CommandTest, AnExceptionPassingAddsTheRoutinesName) {
    using Lines = std::vector<std::pair<uint32_t, uint32_t>>;
    const uint32_t chain = ReadGuestU32(ctx.fs_base);
    bool pass = false;
    // Replaces the fixture's handler with one that can let an exception through before it answers
    // as before.
    Fake(0x85600, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             if (pass) PassHostGuards(&ctx);
             pass = false;
             return ReadWideText(a[0]) == u"base" ? 7u : 0u;
         }));
    const uint32_t device = MakeDevice("dev", 1);
    WriteWords(viewport + 92, {device});
    // Passes the exception on every mode call, without arming. The 0 it returns afterwards is a
    // refusal, and the command still reports 1.
    WriteWords(ReadGuestU32(device) + 4 * 27, {FakeAt(Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>&) {
                   PassHostGuards(&ctx);
                   return 0u;
               }))});
    // The first text leaves through the base handler's early return, the second runs through all
    // the words without a match; the guard has to be closed on both ways out.
    for (const char16_t* text : {u"base", u"nothing"}) {
        guard_lines.clear();
        EXPECT_EQ(Exec(text), text[0] == u'b' ? 1u : 0u);
        EXPECT_TRUE(guard_lines.empty());
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
        pass = true;
        Exec(text);
        EXPECT_EQ(guard_lines, (Lines{{0x229994, 0x25f49c}}));
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
    }
    guard_lines.clear();
    EXPECT_EQ(Exec(u"setres 640x480x32"), 1u);
    EXPECT_EQ(guard_lines, (Lines{{0x229994, 0x25f49c}}));
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), chain);
}

TEST_F(CommandTest, ResolutionTexts) {
    const uint32_t device = MakeDevice("dev", 1);
    WriteWords(viewport + 92, {device});
    struct Row {
        const char16_t* text;
        // The expected mode call, or an empty text where the command must not touch the device.
        std::string call;
    };
    const std::string v = Hex(viewport);
    // Depth is given in bits and passed on in bytes: 32 gives 4, 24 gives 3, and a missing depth
    // gives 0. A depth of -9 becomes -1, since the division truncates toward zero where a shift
    // would give -2.
    const std::vector<Row> rows = {
        {u"setres 640x480x32", "dev.mode " + v + " 280 1e0 4 f1a6"},
        {u"setres 640X480X16", "dev.mode " + v + " 280 1e0 2 f1a6"},
        {u"setres 1024x768", "dev.mode " + v + " 400 300 0 f1a6"},
        {u"setres 800 x 600 x 24", "dev.mode " + v + " 320 258 3 f1a6"},
        {u"setres 640X480x32", "dev.mode " + v + " 280 20 0 f1a6"},  // the first 'x' wins over an earlier 'X'
        {u"setres 640x-480x-9", "dev.mode " + v + " 280 fffffe20 ffffffff f1a6"},
        {u"setres 640", ""},
        {u"setres 0x480x32", ""},
        {u"setres wide", ""},
        {u"setres", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.call));
        // The command counts as handled even when its text names no usable size.
        EXPECT_EQ(Exec(r.text), 1u);
        std::vector<std::string> want;
        // The viewport is asked for its flag just before the mode call, and not at all when there
        // is nothing to set.
        if (!r.call.empty()) want = {"flag@" + v, r.call};
        EXPECT_EQ(log, want);
        if (!r.call.empty()) EXPECT_EQ(changes_seen, 1u);
        // The change counter is back at 0 after each row, whether or not a mode was set.
        EXPECT_EQ(ReadGuestU32(viewport + 296), 0u);
    }
}

TEST_F(CommandTest, DeviceNameAndControllerStatus) {
    const uint32_t device = MakeDevice("dev", 0xC1A5);
    WriteWords(viewport + 92, {device});
    WriteWideText(0x3000, u"Render.Device");
    Trace(0x36b10, "path", 2, true, true, [](const std::vector<uint32_t>&) { return 0x3000u; });
    EXPECT_EQ(Exec(u"vdev"), 1u);
    // The name is asked of the class stored in the device at offset 36, not of the device.
    EXPECT_EQ(log, (std::vector<std::string>{"path@c1a5 0 0"}));
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"Render.Device"}));
    // Status: four gamepads, then two slots per port.
    Fake(0x16e540, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
    Trace(0x16bef0, "poll", 0, true, true);
    // As bit masks, 0x5 marks gamepads in ports 0 and 2. In 0x00020003 the low half marks the
    // first slot of ports 0 and 1, and the high half the second slot of port 1.
    Fake(kXGetDevices, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
             return a[0] == kGamepadType ? 0x5u : 0x00020003u;
         }));
    uint32_t format = 0;
    Fake(0x2f910, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             format = a[1];
             return 0u;
         }));
    WriteWords(client + 1312, {1});
    EXPECT_EQ(Exec(u"pads"), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"poll@" + Hex(client)}));
    // Four digits for the gamepads, 1010, then a pair for each port: 10, 11, 00 and 00.
    EXPECT_EQ(ReadWideText(format), u"101010110000");
    // The text above ends after twelve characters, so characters 16 and 17 of the buffer lie past
    // its end and have to be read on their own.
    EXPECT_EQ(ReadGuestU16(format + 32), u'1');
    EXPECT_EQ(ReadGuestU16(format + 34), u'0');
}

// Adds a fake file manager with one drive, number 3, and fakes for the system calls that report
// space and names.
class DriveCommandTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        fm = AllocData(8);
        const uint32_t vt = AllocData(4 * 32);
        WriteWords(fm, {vt});
        WriteWords(0x2961a4, {fm});
        // Asking for a drive either fails with 0 or writes its root path and returns 1. The log
        // pairs each success with a later release.
        WriteWords(vt + 4 * 13, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       log.push_back("drive " + std::to_string(a[0]));
                       if (a[0] != 3) return 0u;
                       WriteWideText(a[1], u"E:\\");
                       return 1u;
                   }))});
        WriteWords(vt + 4 * 14, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       log.push_back("release " + std::to_string(a[0]));
                       return 0u;
                   }))});
        // Answers with save_size for whatever file is named and logs the name, so the test can see
        // which file was measured.
        WriteWords(vt + 4 * 20, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       const std::u16string name = ReadWideText(a[0]);
                       log.push_back("size " + std::string(name.begin(), name.end()));
                       return save_size;
                   }))});
        Fake(0x315a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string w = ReadWideText(a[0]);
                 uint32_t n = AllocData(64);
                 WriteText(n, std::string(w.begin(), w.end()));
                 return n;
             }));
        Fake(0x17e782, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("space " + ReadText(a[0]));
                 EXPECT_EQ(a[3], 0u);
                 // This value needs more than 32 bits, so a routine that looked at the low word
                 // alone would report the wrong number of blocks.
                 WriteGuest<uint64_t>(a[1], 0x123456789ull);
                 // The lowest fourteen bits are set as well, which tells dropping a partial block
                 // from rounding it up: the result must stay 0x3FFFF.
                 WriteGuest<uint64_t>(a[2], 0x3FFFFull << 14 | 0x3FFF);
                 return space_ok;
             }));
        Fake(0x17dafe, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 87u; }));
        Fake(0x17ec61, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[2], 33u);
                 // The drive arrives as two wide characters packed into one word, the letter in
                 // the low half and the colon in the high half.
                 EXPECT_EQ(a[0], static_cast<uint32_t>(u'E' | u':' << 16));
                 WriteWideText(a[1], u"Saved games");
                 return 0u;
             }));
    }
    uint32_t fm = 0, space_ok = 1, save_size = 0;
};

TEST_F(DriveCommandTest, FreeSpaceAndDriveName) {
    EXPECT_EQ(Exec(u"freespace 3"), 1u);
    // The drive is released after the space query, once its path is no longer needed.
    EXPECT_EQ(log, (std::vector<std::string>{"drive 3", "space E:\\", "release 3"}));
    // One line goes to the log and one to the console that asked; both carry the same two block
    // counts of 16384 bytes each.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].format, 0x25f5f0u);
    EXPECT_EQ(lines[0].device, kLogDevice);
    EXPECT_EQ(lines[0].args[1], static_cast<uint32_t>(0x123456789ull >> 14));
    EXPECT_EQ(lines[0].args[2], 0x3FFFFu);
    EXPECT_EQ(lines[1].device, out);
    EXPECT_EQ(lines[1].format, 0x25f5e4u);
    EXPECT_EQ(lines[1].args[0], static_cast<uint32_t>(0x123456789ull >> 14));
    EXPECT_EQ(lines[1].args[1], 0x3FFFFu);
    space_ok = 0;
    EXPECT_EQ(Exec(u"freespace 3"), 1u);
    // A failed query must still release the drive.
    EXPECT_EQ(log, (std::vector<std::string>{"drive 3", "space E:\\", "release 3"}));
    EXPECT_EQ(lines[0].format, 0x25f558u);
    EXPECT_EQ(lines[0].args[0], 3u);
    // The logged failure carries the system's error number, which the fake gives as 87.
    EXPECT_EQ(lines[0].args[2], 87u);
    WriteWideText(0x25f548, u"no drive");
    Exec(u"freespace 3");
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"no drive"}));
    EXPECT_EQ(Exec(u"freespace x"), 1u);  // does not parse: drive 0, which is not given
    // A drive that was not given is not released, so its request is the only entry.
    EXPECT_EQ(log, (std::vector<std::string>{"drive 0"}));
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"no drive"}));
    EXPECT_EQ(Exec(u"drivename 3"), 1u);
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"Saved games"}));
    EXPECT_EQ(log.back(), "release 3");
    EXPECT_EQ(Exec(u"drivename 9"), 1u);
    EXPECT_EQ(printed, (std::vector<std::u16string>{u""}));
}

TEST_F(DriveCommandTest, SaveBlocksAndRestart) {
    const uint32_t config = AllocData(8), cvt = AllocData(4 * 8);
    WriteWords(config, {cvt});
    WriteWords(0x2c2f00, {config});
    std::u16string setting = u"ON";
    bool no_setting = false;
    // Both commands in this test ask for the same setting. The text is made afresh at each call,
    // so changing the variable is enough to change the answer.
    WriteWords(cvt + 4 * 5, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[0], 0x23173cu);
                   EXPECT_EQ(a[1], 0x249830u);
                   return no_setting ? 0u : Wide(setting);
               }))});
    uint32_t blocks = 0;
    Fake(0x2f910, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[1], 0x24a720u);
             blocks = a[2];
             return 0u;
         }));
    Trace(0x16e5a0, "cast220", 1, false);
    EXPECT_EQ(Exec(u"saveblocks"), 1u);
    // With the setting on, in whatever case it is written, the answer is a fixed 5 and nothing is
    // measured, as the empty log shows.
    EXPECT_EQ(blocks, 5u);
    EXPECT_TRUE(log.empty());
    setting = u"off";
    Exec(u"saveblocks");
    EXPECT_EQ(blocks, 0u);  // not the 220-byte engine
    // Measured: the report object's writer names the file whose size counts.
    const uint32_t eng = NewObject(128), package_holder = AllocData(32), report = AllocData(216),
                   writer = AllocData(128), rvt = AllocData(16);
    // The word found through engine + 104 and then offset 24 is what the report is started with;
    // it appears as 9ac in the log.
    WriteWords(eng + 104, {package_holder});
    WriteWords(package_holder + 24, {0x9AC});
    WriteWords(report, {rvt});
    WriteWords(report + 212, {writer});
    // The file name is stored inside the writer, so its address, writer + 48, also serves as the
    // argument of the logged line.
    WriteWideText(writer + 48, u"save.pkg");
    WriteWords(rvt + 12, {FakeAt(MakeTrace("report.delete", 1, true, true))});
    WriteWords(client + 40, {eng});
    Trace(0x16e5a0, "cast220", 1, false, false, [&](const std::vector<uint32_t>&) { return eng; });
    Trace(0x365f0, "transient", 0, false, false, [](const std::vector<uint32_t>&) { return 0x7A4u; });
    // Hands back the prepared report instead of a new object. The size of d8 in the log is the 216
    // bytes allocated for it above.
    Trace(0x943f0, "create", 4, false, false, [&](const std::vector<uint32_t>&) { return report; });
    Trace(0x2cbe0, "report", 3, true, true, [&](const std::vector<uint32_t>&) { return report; });
    Trace(0x96ad0, "process", 1, true, true);
    // (b + 16383) / 16384 truncated toward zero, plus one: a negative size tells it from an
    // unsigned divide or a shift.
    for (auto [size, want] : {std::pair{16384u, 2u}, {16385u, 3u}, {0u, 1u}, {0xFFFF0000u, 0xFFFFFFFEu}}) {
        save_size = size;
        Exec(u"saveblocks");
        // Worked through: 16384 gives 32767 / 16384 = 1, plus 1 is 2. For -65536 the sum is
        // -49153, the quotient -3 and the result -2, where a shift would end at -3.
        EXPECT_EQ(blocks, want) << size;
    }
    // The save is logged with the writer's file name.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].device, kLogDevice);
    EXPECT_EQ(lines[0].event, 760u);
    EXPECT_EQ(lines[0].format, 0x25f4fcu);
    EXPECT_EQ(lines[0].args[0], writer + 48);
    // The file's size is read after the report has been processed and before it is deleted,
    // because the name belongs to the report's writer.
    EXPECT_EQ(log, (std::vector<std::string>{"cast220 " + Hex(eng), "transient", "create d8 7a4 0 0",
                                             "report@" + Hex(report) + " 9ac 2298a8 1", "process@" + Hex(eng) + " " + Hex(report),
                                             "size save.pkg", "report.delete@" + Hex(report) + " 1"}));
    // Restart: the launch record, 150 unless the configuration says on.
    std::vector<uint32_t> record;
    Fake(0x17e66f, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0u);
             // Copies the record while the call is in progress, since it may lie on the routine's
             // stack.
             record = ReadWords(a[1], 4);
             return 0u;
         }));
    EXPECT_EQ(Exec(u"restart"), 1u);
    EXPECT_EQ(record, (std::vector<uint32_t>{2, 0, 0x55, 150}));
    setting = u"on";
    Exec(u"restart");
    // The fourth word is the one the setting changes: 5 when it is on, 150 otherwise.
    EXPECT_EQ(record[3], 5u);
    // An empty or missing text is not the "on" text.
    setting = u"";
    Exec(u"restart");
    EXPECT_EQ(record[3], 150u);
    // A missing setting arrives as a null pointer, which the command has to handle without reading
    // through it.
    no_setting = true;
    Exec(u"restart");
    EXPECT_EQ(record[3], 150u);
}

}  // namespace
