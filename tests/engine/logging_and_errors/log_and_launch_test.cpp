// The log file device, the start-up mode from the launch text and the relaunch with a
// message.
#include <cstring>
#include <string>

#include "kernel/kernel_exports.h"

#include "game/startup/main_loop_fakes.h"
#include "support/engine_fakes.h"

namespace {

// Runs guest routines by address, with their callees replaced by host fakes, and checks the
// memory, text and call order they leave behind. The log cases build a device, an event name
// table, a file manager and a hook in guest memory, then send lines to the device; the fakes
// append what reaches them to the fixture's vectors and strings. The launch cases map texts to
// start-up modes and record the steps of a relaunch in order. The last case sends an exception
// through the relaunch routine and enters its catch funclets directly.
constexpr uint32_t kSerialize = 0x172dd0, kStartupMode = 0x172c20, kRelaunch = 0x172cc0;
constexpr uint32_t kDevice = 0x29b618, kHookWord = 0x2c2f08, kFileManagerWord = 0x2961a4, kThirdDevice = 0x0D0D3333;
constexpr uint32_t kNamesReady = 0x381020, kNameEntries = 0x381030;
constexpr uint32_t kDeviceSize = 2064, kDeviceOff = 0x2bc4dc, kErrorInProgress = 0x2c5138, kReentered = 0x4790a4;

class LogFileDeviceTest : public MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        uint32_t vtable = AllocData(8);
        WriteWords(vtable, {kSerialize});
        // The device and its flags as the image holds them: guest memory outlives a case,
        // and a file left open, a failed open or a flag left set changes the next case's path.
        std::memset(GuestPtr(kDevice), 0, kDeviceSize);
        // Has to follow the memset, which also clears the vtable word at offset 0.
        WriteWords(kDevice, {vtable});
        WriteGuestU8(kDeviceOff, 0);
        WriteGuestU32(kErrorInProgress, 0);
        WriteGuestU32(kReentered, 0);
        WriteWords(0x296198, {kThirdDevice});
        // Game data: the keys, the extension, the formats.
        WriteWideText(0x260b1c, u"LOG=");
        WriteWideText(0x260b0c, u"ABSLOG=");
        WriteWideText(0x260b00, u".log");
        WriteWideText(0x260ac0, u"Early");
        WriteWideText(0x233f28, u"\r\n");
        // Name table with the events used here; 790 is suppressed.
        uint32_t entries = AllocData(4 * 800);
        WriteWords(kNameEntries, {entries});
        // The table is an array of 800 pointers indexed by event, so 799 is the highest event it
        // can hold. An entry has the event, a flag word and a zero, and its name starts at byte
        // 12. The flag 0x1000 on 790 is what keeps that event out of both file and hook.
        for (uint32_t event : {760u, 788u, 790u, 791u}) {
            uint32_t entry = AllocData(12 + 64 * 2);
            WriteWords(entry, {event, event == 790 ? 0x1000u : 0x10u, 0});
            WriteWideText(entry + 12, event == 760 ? u"Log" : event == 788 ? u"Title" : u"Warn");
            WriteGuestU32(entries + 4 * event, entry);
        }
        WriteWords(kNamesReady, {1});
        // With an empty command line neither key is found, which gives the default file name. The
        // fake for 0x2f830 reads this field at call time, so a case can change it between lines.
        command_line = Wide(u"");
        // Adding 4 to esp pops the return address alone, as a cdecl callee does; the caller's
        // stack would be off by 4 without it.
        Fake(0x4b190, [this](GuestContext* c) {
            c->eax = Wide(u"Z:\\logs\\");
            c->esp += 4;
        });
        Fake(0x4b240, [this](GuestContext* c) {
            c->eax = Wide(u"tarnwick");
            c->esp += 4;
        });
        Fake(0x2f830, [this](GuestContext* c) {
            c->eax = command_line;
            c->esp += 4;
        });
        Fake(0x30880, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 std::u16string text = ReadWideText(a[0]), key = ReadWideText(a[1]);
                 // Recorded before the search, so lookups that find nothing are listed too.
                 value_limits.push_back({ReadWideText(a[1]), a[3]});
                 // The space put before both strings keeps "LOG=" from matching inside "ABSLOG=".
                 // It also makes the position found equal the key's index in the unpadded text: in
                 // "game LOG=run.txt -x" both are 5, so the value starts at 5 + 4 = 9 and ends at
                 // the next space.
                 size_t at = (u" " + text).find(u" " + key);  // at a word start
                 if (at == std::u16string::npos) return 0;
                 std::u16string value = text.substr(at + key.size());
                 value = value.substr(0, value.find(u' '));
                 // The limit counts the terminator: 1016 leaves room for 1015 characters.
                 if (value.size() > a[3] - 1) value.resize(a[3] - 1);
                 WriteWideText(a[2], value);
                 return 1;
             }));
        Fake(0x13700, [this](GuestContext* c) {
            c->eax = Wide(u"Mon Dec 17");
            c->esp += 4;
        });
        // The line format: name, text and terminator joined (the format is the game's).
        Fake(0x138d0, [this](GuestContext* c) {
            // The words after the return address are the destination, the format's address, the
            // name, the text and the line end. The name "Warn" with the text "Warned" gives "Warn:
            // Warned" and a line break.
            std::vector<uint32_t> a = ReadWords(c->esp + 4, 5);
            EXPECT_EQ(a[1], 0x260aacu);
            WriteWideText(a[0], ReadWideText(a[2]) + u": " + ReadWideText(a[3]) + ReadWideText(a[4]));
            c->esp += 4;
        });
        // The file manager's slot 1 makes a writer whose slot 1 collects the bytes.
        uint32_t manager = AllocData(8), manager_vtable = AllocData(8), writer_vtable = AllocData(8);
        writer = AllocData(8);
        WriteWords(writer, {writer_vtable});
        WriteWords(writer_vtable, {0, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                                          // Appends by the byte count passed in, not up to a zero
                                          // byte, so a wrong length from the routine would show in
                                          // the file text.
                                          file += std::string(reinterpret_cast<const char*>(GuestPtr(a[0])), a[1]);
                                          return 0u;
                                      }))});
        WriteWords(manager_vtable, {0, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                                           opens.push_back({ReadWideText(a[0]), a[1], a[2]});
                                           // The flag is read at each open, so a case can set it
                                           // after SetUp. A zero result is how the routine learns
                                           // that the open failed.
                                           return refuse_open ? 0u : writer;
                                       }))});
        WriteWords(manager, {manager_vtable});
        WriteWords(kFileManagerWord, {manager});
        // The log hook.
        uint32_t hook = AllocData(8), hook_vtable = AllocData(8);
        WriteWords(hook_vtable, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       hooked.push_back({ReadWideText(a[0]), a[1]});
                       // Taken at the moment the hook hears the line, because the routine has
                       // cleared the flag again by the time the call returns to the test.
                       reentry_at_hook.push_back(ReadGuestU32(kReentered));
                       return 0u;
                   }))});
        WriteWords(hook, {hook_vtable});
        WriteWords(kHookWord, {hook});
    }
    // Calls the routine by its address, with the device in ecx, instead of going through the
    // device's vtable.
    void Log(std::u16string_view text, uint32_t event) { CallThiscall(kSerialize, kDevice, {Wide(text), event}); }

    struct Open {
        std::u16string name;
        uint32_t flags, device;
    };
    uint32_t command_line = 0, writer = 0;
    bool refuse_open = false;
    // Key and size limit of each lookup, in the order the routine made them.
    std::vector<std::pair<std::u16string, uint32_t>> value_limits;
    std::string file;
    std::vector<Open> opens;
    std::vector<std::pair<std::u16string, uint32_t>> hooked;
    std::vector<uint32_t> reentry_at_hook;
};

TEST_F(LogFileDeviceTest, FirstLineOpensTheFileAndLinesGoToFileAndHook) {
    Log(u"Hello \u0101\u00e9", 760);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, u"Z:\\logs\\tarnwick.log");
    EXPECT_EQ(opens[0].flags, 0x28u);
    EXPECT_EQ(opens[0].device, kThirdDevice);
    ASSERT_EQ(lines.size(), 1u);  // the opening line, on the device itself
    EXPECT_EQ(lines[0].device, kDevice);
    EXPECT_EQ(lines[0].event, 760u);
    EXPECT_EQ(lines[0].format, 0x260adcu);
    EXPECT_EQ(ReadWideText(lines[0].args[0]), u"Mon Dec 17");
    // The file gets one byte per character: U+00E9 fits and stays 0xE9, while U+0101 does not and
    // becomes 0x7F. The opening line is missing here because the fixture captures it in lines.
    EXPECT_EQ(file, "Log: Hello \x7f\xe9\r\n");
    Log(u"Shown", 788);   // the title event: the hook only
    Log(u"Hidden", 790);  // suppressed: nowhere
    Log(u"Warned", 791);
    EXPECT_EQ(file, "Log: Hello \x7f\xe9\r\nWarn: Warned\r\n");
    ASSERT_EQ(hooked.size(), 3u);
    EXPECT_EQ(hooked[1], (std::pair<std::u16string, uint32_t>{u"Shown", 788}));
    EXPECT_EQ(opens.size(), 1u);
    // These are the last two words of the 2064-byte device. The first is 1 after an open that
    // worked; the second becomes 1 when an open is refused.
    EXPECT_EQ(ReadWords(kDevice + 2056, 2), (std::vector<uint32_t>{1, 0}));

    // Before the name table exists the early name stands in front; a reopen appends.
    WriteGuestU32(kNamesReady, 0);
    // A zero at offset 4 makes the next line open the file again. The word at offset 2056 is still
    // 1 from the first open, and the flags now differ from 0x28 by the added 0x10.
    WriteGuestU32(kDevice + 4, 0);
    // Event 790 was dropped a moment ago. With the name table not ready its flags do not count, so
    // the line is written.
    Log(u"Again", 790);
    EXPECT_EQ(opens.back().flags, 0x38u);
    // "Early: Again" is 12 characters and the line end 2, hence 14.
    EXPECT_EQ(file.substr(file.size() - 14), "Early: Again\r\n");
}

TEST_F(LogFileDeviceTest, FileNameFromTheCommandLineKeys) {
    struct Row {
        std::u16string command_line, name;
    } rows[] = {{u"game LOG=run.txt -x", u"Z:\\logs\\run.txt"},
                {u"game ABSLOG=e:\\all.log", u"e:\\all.log"},
                {u"game", u"Z:\\logs\\tarnwick.log"}};
    for (const Row& r : rows) {
        command_line = Wide(r.command_line);
        // Offset 4 makes the row open a file again, and the empty name at offset 8 makes the
        // routine work the name out afresh from this row's command line.
        WriteWords(kDevice + 4, {0});
        WriteGuestU16(kDevice + 8, 0);
        Log(u"x", 760);
        EXPECT_EQ(opens.back().name, r.name);
    }
    // The name key gets the room left after the platform text (8 characters); the
    // whole-name key the whole 1,024.
    using Limit = std::pair<std::u16string, uint32_t>;
    // Five lookups for three rows: the first row finds LOG= and stops there, while the other two
    // go on to ABSLOG=. The limit of 1,024 also matches the name's room in the device, (2056 - 8)
    // / 2 characters.
    EXPECT_EQ(value_limits, (std::vector<Limit>{{u"LOG=", 1016}, {u"LOG=", 1016}, {u"ABSLOG=", 1024},
                                                {u"LOG=", 1016}, {u"ABSLOG=", 1024}}));
}

TEST_F(LogFileDeviceTest, AFailedOpenIsNotRetriedButTheHookStillHears) {
    refuse_open = true;
    Log(u"one", 760);
    Log(u"two", 760);
    EXPECT_EQ(opens.size(), 1u);
    // This word is what stops the second line from trying the open again, since the file manager
    // was asked once for two lines.
    EXPECT_EQ(ReadGuestU32(kDevice + 2060), 1u);
    EXPECT_EQ(hooked.size(), 2u);
    EXPECT_TRUE(file.empty());
}

TEST_F(LogFileDeviceTest, SwitchedOffNotEvenTheHookHears) {
    WriteGuestU8(kDeviceOff, 1);
    Log(u"quiet", 760);
    EXPECT_TRUE(hooked.empty());
    EXPECT_TRUE(opens.empty());
}

TEST_F(LogFileDeviceTest, DuringAnErrorTheLineIsWrittenOnceThroughTheReentry) {
    // With this word set the outer call sets the re-entry flag and sends the line through the
    // routine a second time. One line in the file and one at the hook show that the outer pass
    // does not write it as well.
    WriteGuestU32(kErrorInProgress, 1);
    Log(u"in error", 791);
    EXPECT_EQ(file, "Warn: in error\r\n");
    EXPECT_EQ(hooked.size(), 1u);
    EXPECT_EQ(reentry_at_hook, (std::vector<uint32_t>{1})) << "heard inside the re-entered call";
    EXPECT_EQ(ReadGuestU32(kReentered), 0u);

    // A guest exception inside the re-entered call is dropped: the line goes no further.
    SetUpKernel(LoadedXbe{0x10000, 0x11000, AllocZeroedData(16), 0});  // the kernel's raise and unwind (no imports)
    uint32_t writer_vtable = ReadGuestU32(writer);
    // Raises from inside the file write. The record has the code of a Microsoft C++ exception, the
    // non-continuable flag and no parameters, and takes 80 bytes of guest stack.
    WriteWords(writer_vtable + 4, {FakeAt([](GuestContext* c) {
                   c->esp -= 80;
                   const uint32_t record = c->esp;
                   WriteGuestU32(record, 0xE06D7363);
                   WriteGuestU32(record + 4, 1);
                   WriteGuestU32(record + 16, 0);
                   guest::Push(c, record);
                   guest::Push(c, 0x172fe0);
                   CallGuestIndirect(c, 0xFE00012E);  // RtlRaiseException
               })});
    Log(u"faulty", 791);
    // Still the one line from before: the write comes ahead of the hook, so the exception leaves
    // before the hook is called.
    EXPECT_EQ(hooked.size(), 1u);
    EXPECT_EQ(ReadGuestU32(kReentered), 0u);

    // The catch funclet answers the continuation, which clears the flag and returns.
    PrepareCall({Wide(u"t"), 760});
    const uint32_t entry_esp = ctx.esp;
    ctx.ebx = kSentinelEbx, ctx.esi = kSentinelEsi, ctx.edi = kSentinelEdi, ctx.ebp = kSentinelEbp;
    // Builds the routine's guarded frame by hand, so that the funclet and the continuation can be
    // run one after the other without a real exception.
    guest::SehFrameEnterWithRow(&ctx, 0x172e49, 0x172e4f, 3072);
    const uint32_t frame = ctx.ebp;
    WriteGuestU32(kReentered, 1);
    guest::Push(&ctx, 0x00C0FFEE);
    LookupGuestFunction(0x172e49)(&ctx);
    EXPECT_EQ(ctx.eax, 0x172e4fu);
    // The catch returns an address and does not jump there itself. The test does the runtime's
    // part: it reloads esp from the value saved in the frame, then enters the continuation.
    ctx.esp = ReadGuestU32(frame - 0x18);
    LookupGuestFunction(0x172e4f)(&ctx);
    EXPECT_EQ(ReadGuestU32(kReentered), 0u);
    // 12 bytes are the return address and the two arguments, which the routine pops itself.
    EXPECT_EQ(ctx.esp, entry_esp + 12);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    // The end-of-list value shows that the routine's exception frame was unlinked.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

class LaunchTextTest : public MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        // The routine compares the launch text with switch texts held in game data, so they must
        // be in place before it is called.
        WriteWideText(0x260a60, u"-m4");
        WriteWideText(0x260a50, u"-m0");
        WriteWideText(0x260a48, u"-pa");
        WriteWideText(0x24ac54, u"-pb");
        WriteWideText(0x249ae8, u"-digit");
    }
};

// The rows show precedence: -m4 wins over an earlier -m0, and -pa together with -pb gives 0 where
// -pa alone with the digit 0 gives 2. For the digit, '0' selects 2 and other characters select 3.
// In "x-digitABCDE0" the match starts at index 1 and the '0' is at 12, so the distance of 11
// counts from the match and no '=' is needed.
TEST_F(LaunchTextTest, StartupModeRules) {
    struct Row {
        std::u16string text;
        uint32_t mode;
    } rows[] = {
        {u"", 0},
        {u"x -m0 -m4", 4},
        {u"-m4", 4},
        {u"-m0", 0},
        {u"-pa -pb -digit=abcd0", 0},
        {u"-pa -digit=abcd0", 2},    // the character 11 positions after the match's start
        {u"-digit=abcd1", 3},
        {u"x-digitABCDE0", 2},
        {u"-digit=abcdX", 3},
        {u"plain", 1},
        {u"-pb", 1},
    };
    for (const Row& r : rows) EXPECT_EQ(CallCdecl(kStartupMode, {Wide(r.text)}), r.mode) << std::string(r.text.begin(), r.text.end());
}

TEST_F(LaunchTextTest, RelaunchShowsTheMessageWaitsAndRelaunches) {
    WriteText(0x260628, "d:\\default.xbe");
    // The text is 12 characters with its terminator at index 12, so the 0x7F at index 13 lies
    // beyond its end. The launch fake reads that byte back as 127, which shows that the data
    // passed on does not stop at the terminator.
    WriteBytes(0x260a9c, "-relaunched!\0\x7f", 14);
    std::vector<std::string> calls;
    uint32_t engine = AllocData(80), render = AllocData(8), render_vtable = AllocData(416);
    WriteWords(engine + 76, {render});
    WriteWords(render, {render_vtable});
    // Offset 412 is slot 103, the last one in the 416-byte vtable.
    WriteWords(render_vtable + 412, {FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   EXPECT_EQ(c->ecx, render);
                   calls.push_back("render");
                   return 0u;
               }))});
    uint32_t message = Wide(u"Loading");
    WriteGuestU8(0x477da5, 0);  // the loading screen not finished (a repeat finds the 1 set below)
    Fake(0x16fbf0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, 0x477d90u);
             EXPECT_EQ(a[0], message);
             calls.push_back("message");
             return 0u;
         }));
    Fake(0x16fcd0, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, 0x477d90u);
             EXPECT_EQ(a, (std::vector<uint32_t>{engine, 15}));
             calls.push_back("start");
             return 1u;
         }));
    Fake(0x171620, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             calls.push_back("wait");
             return 0u;
         }));
    Fake(0x17e66f, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back("launch " + ReadText(a[0]) + " " + ReadText(a[1]) + " " +
                             std::to_string(ReadGuestU8(a[1] + 13)));
             return 5u;
         }));
    CallCdecl(kRelaunch, {engine, message});
    // The byte decides whether the "start" step runs: the first pass goes from "message" straight
    // to "wait", the second has "start" between them.
    WriteGuestU8(0x477da5, 1);  // finished: started again
    CallCdecl(kRelaunch, {engine, message});
    EXPECT_EQ(calls, (std::vector<std::string>{"message", "wait", "render", "launch d:\\default.xbe -relaunched! 127",
                                               "message", "start", "wait", "render",
                                               "launch d:\\default.xbe -relaunched! 127"}));
}

// The relaunch's guard: an exception passing it (here from the message's allocation) adds
// the routine's name; a normal return closes it. Its funclet pair rethrows or adds the name.
class RelaunchGuardTest : public EngineFixture {};

TEST_F(RelaunchGuardTest, AnExceptionPassingAddsTheNameAndTheFuncletsRethrow) {
    WriteText(0x260628, "d:\\default.xbe");
    const uint32_t engine = AllocData(80), render = AllocData(8), render_vtable = AllocData(416);
    WriteWords(engine + 76, {render});
    WriteWords(render, {render_vtable});
    WriteWords(render_vtable + 412, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteGuestU8(0x477da5, 0);
    bool fail = true;
    Fake(0x16fbf0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             if (fail) {
                 PassHostGuards(c);
                 // The number thrown is not checked, just its type, int; the history line below is
                 // what proves that the guard ran.
                 throw 0x260a7c;
             }
             return 0u;
         }));
    Fake(0x171620, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x17e66f, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 5u; }));
    EXPECT_THROW(CallCdecl(0x172cc0, {engine, AllocData(4)}), int);
    ExpectLines(history, {{0x229994, 0x260a7c}});

    history.clear();
    fail = false;
    // Puts the exception list back to its end marker after the throwing call, so that the check
    // below speaks for the normal return alone.
    WriteGuestU32(kpcr, 0xFFFFFFFFu);
    CallCdecl(0x172cc0, {engine, AllocData(4)});
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);

    const uint32_t frame = kStackTop - 0x400;
    // The catch-all funclet adds the name, then throws with a null object, which is how the C++
    // runtime is asked to rethrow the current exception.
    GuestThrowReachedHost t = EnterUntilThrow(0x172da6, frame, frame - 0x100);
    ExpectLines(history, {{0x229994, 0x260a7c}});
    EXPECT_EQ(t.object, 0u);
    // The caught text pointer sits at frame - 0x18. The other funclet copies it to frame - 0x14
    // and throws that copy with the text's throw information.
    WriteGuestU32(frame - 0x18, 0xCA7C4ED0);
    t = EnterUntilThrow(0x172d92, frame, frame - 0x100);
    EXPECT_EQ(t.object, frame - 0x14);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0u);
}

}  // namespace
