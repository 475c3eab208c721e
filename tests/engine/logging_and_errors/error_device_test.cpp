// The error device's fatal routine with its error handler, the feedback context and the
// script event sender.
#include <string>

#include "kernel/kernel_exports.h"

#include "game/startup/main_loop_fakes.h"

namespace {

constexpr uint32_t kFatal = 0x173a90, kHandleError = 0x1724d0, kEventSend = 0x1724a0;
constexpr uint32_t kFormatted0 = 0x173c50, kBeginTask = 0x173c80, kEndTask = 0x173ca0, kFormatted1 = 0x173d40;
constexpr uint32_t kDevice = 0x2bc4ac;
// The flags sit in one block: a word at 0x2c513c separates the first two, then guarded main,
// running and slow task follow directly. Reads and writes of several words below rely on this
// order, so ReadWords(kErrorInProgress, 4) ends with kRunning.
constexpr uint32_t kErrorInProgress = 0x2c5138, kGuardedMain = 0x2c5140, kRunning = 0x2c5144, kSlowTask = 0x2c5148;
constexpr uint32_t kHistory = 0x2c2f18;
constexpr uint32_t kLogDevice = 0x10C0DE10;
constexpr uint32_t kMemoryStatus = 0x17d118, kLastErrorGet = 0x17dafe, kShutdown = 0x37710, kOpenDrivePath = 0x17e66f,
                   kRequestExit = 0x4a810, kLocalize = 0x318d0, kAssertFail = 0x31720, kThrow = 0x18de1e,
                   kFindFunction = 0x37290, kFormatVa = 0x135f0;

// One call of the faked routine at 0x17e66f, with both text arguments copied out of guest memory
// while the call runs.
struct Relaunch {
    std::string path, launch_text;
};

// Puts an error device into guest memory and fakes the routines through which the fatal path
// leaves. Shutdown, relaunch and exit request are recorded and then return, so control comes back
// to the test and a case can count how far the routine got. The faked throw surfaces as
// GuestThrowReachedHost.
class ErrorDeviceTest : public MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        uint32_t vtable = AllocData(8);
        WriteWords(vtable, {kFatal, kHandleError});
        // Behind the table pointer the device holds the log-only flag at +4, the history length at
        // +8 and the event at +12; the cases set and read these words directly.
        WriteWords(kDevice, {vtable, 0, 0, 0});
        WriteWords(0x296190, {kLogDevice});
        // Starts at 1 so that a case can see it being cleared.
        WriteWords(kRunning, {1});
        // The error state as the image holds it: guest memory outlives a case, and an error
        // in progress, a guarded main or a history left behind changes the next case's path.
        for (uint32_t flag : {kErrorInProgress, kGuardedMain, kSlowTask}) WriteGuestU32(flag, 0);
        WriteWideText(kHistory, u"");
        WriteText(0x260638, "-error-relaunch");  // the launch text and the path formats (no arguments)
        WriteText(0x260628, "d:\\default.xbe");
        // The first text follows the message in the history; the second closes the localised text
        // that the guarded path adds.
        for (uint32_t text : {0x260f98u, 0x260f88u}) WriteWideText(text, text == 0x260f98 ? u" | " : u" #");
        Fake(kMemoryStatus, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 // The caller has to fill in the structure's size, 32, before the call. The word
                 // written at +12 comes back in the first log line divided by 1,024: 0x01234C00 >>
                 // 10 is 18,643.
                 EXPECT_EQ(ReadGuestU32(a[0]), 32u);
                 WriteGuestU32(a[0] + 12, 0x01234C00);
                 return 0u;
             }));
        // It takes no arguments, so just the return address is popped. The value has to reappear
        // in the third log line.
        Fake(kLastErrorGet, [](GuestContext* c) {
            c->eax = 1627;
            c->esp += 4;
        });
        Fake(kShutdown, [this](GuestContext* c) {
            ++shutdowns;
            c->esp += 4;
        });
        Fake(kOpenDrivePath, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 relaunches.push_back({ReadText(a[0]), ReadText(a[1])});
                 return 5u;  // the relaunch did not happen
             }));
        Fake(kRequestExit, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 exits.push_back(a[0]);
                 return 0u;
             }));
        Fake(kLocalize, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x260f90u);
                 EXPECT_EQ(a[1], 0x229908u);
                 return Wide(u"Guarded");
             }));
        Fake(kThrow, FakeThrowRoutine());
    }
    // A this-call on the device. Unless another error is in progress, the event ends up in the
    // word at device + 12.
    void Fatal(uint32_t message, uint32_t event = 790) { CallThiscall(kFatal, kDevice, {message, event}); }
    std::u16string History() { return ReadWideText(kHistory); }

    int shutdowns = 0;
    std::vector<Relaunch> relaunches;
    std::vector<uint32_t> exits;
};

// With no flag set, the first error runs the whole path. Since the faked relaunch returns, both
// the handler's attempt and the routine's own attempt become visible, and a single exit request
// follows the two.
TEST_F(ErrorDeviceTest, FirstErrorFillsTheHistoryAndRelaunches) {
    uint32_t message = Wide(u"Assertion failed");
    Fatal(message, 790);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].device, kLogDevice);
    EXPECT_EQ(lines[0].format, 0x260ff0u);
    EXPECT_EQ(lines[0].args[0], 0x01234C00u >> 10);
    EXPECT_EQ(lines[1].event, 761u);
    EXPECT_EQ(lines[1].format, 0x260fc8u);
    // The address is compared, not the text: the message pointer goes to the log call as it was
    // passed in.
    EXPECT_EQ(lines[1].args[0], message);
    EXPECT_EQ(lines[2].format, 0x260fa4u);
    EXPECT_EQ(lines[2].args[0], 1627u);
    EXPECT_EQ(History(), u"Assertion failed | ");
    // Log-only is still 0, the length is 19 (16 units of message plus 3 of separator), and the
    // event is the one passed in.
    EXPECT_EQ(ReadWords(kDevice + 4, 3), (std::vector<uint32_t>{0, 19, 790}));
    // The handler shut the object system down and relaunched; then the routine again.
    EXPECT_EQ(shutdowns, 2);
    ASSERT_EQ(relaunches.size(), 2u);
    for (const Relaunch& r : relaunches) {
        EXPECT_EQ(r.path, "d:\\default.xbe");
        EXPECT_EQ(r.launch_text, "-error-relaunch");
    }
    EXPECT_EQ(exits, std::vector<uint32_t>{1});
    EXPECT_EQ(ReadGuestU32(kRunning), 0u);
    EXPECT_EQ(ReadGuestU32(kErrorInProgress), 1u);

    // A second error: only its line, then the relaunch again; the history stays.
    lines.clear();
    // The in-progress flag is still 1 from the first call, which sends this one down the nested
    // path. Event 791 must not replace the stored 790.
    Fatal(Wide(u"Second"), 791);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].format, 0x260f60u);
    EXPECT_EQ(lines[1].event, 761u);
    EXPECT_EQ(History(), u"Assertion failed | ");
    EXPECT_EQ(ReadGuestU32(kDevice + 12), 790u);
    EXPECT_EQ(relaunches.size(), 3u);
    EXPECT_EQ(exits.size(), 2u);
}

// Log-only is set so that the routine returns after logging and does not go on to relaunch. The
// character U+0101 does not fit the narrow host output and has to appear there as a question mark.
TEST_F(ErrorDeviceTest, TheHostOverrideLogsTheMessageAndHandsOver) {
    WriteGuestU32(kDevice + 4, 1);
    testing::internal::CaptureStderr();
    Fatal(Wide(u"Out of \u0101ir"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vureza] fatal error: Out of ?ir"), std::string::npos) << err;
    EXPECT_EQ(lines.size(), 3u);  // the translation ran behind it
}

// Log-only ends the routine after its three lines: the earlier history stays and nothing is shut
// down or relaunched. The event is stored all the same.
TEST_F(ErrorDeviceTest, LogOnlyLogsAndReturns) {
    WriteGuestU32(kDevice + 4, 1);
    WriteWideText(kHistory, u"earlier");
    Fatal(Wide(u"while opening a save"));
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(History(), u"earlier");
    EXPECT_EQ(shutdowns, 0);
    EXPECT_TRUE(relaunches.empty());
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(ReadGuestU32(kDevice + 12), 790u);
    // The error is in progress (no handler set it): the next one takes the nested line.
    EXPECT_EQ(ReadGuestU32(kErrorInProgress), 1u);
    lines.clear();
    Fatal(Wide(u"again"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].format, 0x260f60u);
}

TEST_F(ErrorDeviceTest, GuardedMainThrowsTheIntegerOne) {
    // With this flag set, the routine throws to its guarded caller where it would otherwise
    // relaunch.
    WriteGuestU32(kGuardedMain, 1);
    try {
        Fatal(Wide(u"Boom"));
        ADD_FAILURE() << "no throw";
    } catch (const GuestThrowReachedHost& t) {
        EXPECT_EQ(t.throw_info, 0x294730u);
        // The thrown object is an integer in guest memory, so its value is read through the
        // address that was thrown.
        EXPECT_EQ(ReadGuestU32(t.object), 1u);
    }
    // Built from four pieces in order: the message, the separator, the localised text and the
    // closing mark.
    EXPECT_EQ(History(), u"Boom | Guarded #");
    EXPECT_TRUE(relaunches.empty());
}

// An error while another is handled: only the nested line, then by the flags the return
// (log only), the throw (guarded main) or the relaunch; the history is not touched.
TEST_F(ErrorDeviceTest, ANestedErrorTakesTheLogOnlyAndGuardedFlagsAsTheFirstDoes) {
    // One combination of the two flags with its expected outcome; relaunched also serves as the
    // expected number of exit requests.
    struct Row {
        uint32_t log_only, guarded;
        bool throws;
        size_t relaunched;
    };
    // The second row settles the precedence: with both flags set, log-only wins and nothing is
    // thrown. With neither set, one relaunch is tried.
    const Row rows[] = {{1, 0, false, 0}, {1, 1, false, 0}, {0, 1, true, 0}, {0, 0, false, 1}};
    for (const Row& r : rows) {
        // Puts the two flags side by side as digits in a failure message: 10 is log-only alone, 1
        // is guarded alone.
        SCOPED_TRACE(r.log_only * 10 + r.guarded);
        lines.clear();
        relaunches.clear();
        exits.clear();
        shutdowns = 0;
        // Set again for each row, so that no row depends on the state its predecessor left behind.
        WriteGuestU32(kErrorInProgress, 1);
        WriteGuestU32(kGuardedMain, r.guarded);
        // Marker values in the length and event words; the check at the end of the row shows that
        // a nested error leaves both alone.
        WriteWords(kDevice + 4, {r.log_only, 0x5EED8, 0x5EEDC});
        WriteWideText(kHistory, u"kept");
        bool thrown = false;
        try {
            Fatal(Wide(u"Nested"), 795);
        } catch (const GuestThrowReachedHost& t) {
            thrown = true;
            EXPECT_EQ(t.throw_info, 0x294730u);
        }
        EXPECT_EQ(thrown, r.throws);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].format, 0x260f60u);
        EXPECT_EQ(relaunches.size(), r.relaunched);
        EXPECT_EQ(exits.size(), r.relaunched);
        // Unlike a first error, a nested one goes to the relaunch without shutting the object
        // system down.
        EXPECT_EQ(shutdowns, 0);
        EXPECT_EQ(History(), u"kept");
        EXPECT_EQ(ReadWords(kDevice + 8, 2), (std::vector<uint32_t>{0x5EED8, 0x5EEDC}));
    }
}

TEST_F(ErrorDeviceTest, ALongMessageIsCutTo4095Characters) {
    std::u16string long_message(5000, u'x');
    // Index 4094 is the last unit that fits, so finding the marker at the end of the history shows
    // that the cut falls exactly there. One unit stays free for the terminator.
    long_message[4094] = u'y';
    WriteGuestU32(kDevice + 4, 0);
    Fatal(Wide(long_message));
    std::u16string history = History();
    EXPECT_EQ(history.size(), 4095u);
    EXPECT_EQ(history.back(), u'y');  // no separator fits
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 4095u);
}

// Calls the handler directly, without the fatal routine before it, so the stored length, the event
// and the history can be chosen freely.
TEST_F(ErrorDeviceTest, HandlerCutsTheHistoryAtTheStoredLengthOnlyForEvent792) {
    for (uint32_t event : {792u, 793u}) {
        // Longer than the 4,095 units the handler keeps, yet short enough for the memory behind
        // it: with its terminator the text takes 8,402 bytes and ends at 0x2c4fea, below the flags
        // at 0x2c5138. From 4,368 units on, the terminator would overwrite the in-progress flag.
        std::u16string full(4200, u'h');
        WriteWideText(kHistory, full);
        WriteWords(kDevice + 4, {0, 12, event});
        WriteWords(kGuardedMain, {1, 1});
        // The handler sets this flag itself, so it is cleared before each event for the check
        // below to mean something.
        WriteGuestU32(kErrorInProgress, 0);
        CallThiscall(kHandleError, kDevice);
        // For 792 the history is cut at the stored length, 12; for 793 that length is ignored and
        // the limit of 4,095 applies.
        EXPECT_EQ(History().size(), event == 792 ? 12u : 4095u);
        // In order: in progress is set, the word at 0x2c513c is 0, and guarded main and running,
        // both 1 before the call, are cleared.
        EXPECT_EQ(ReadWords(kErrorInProgress, 4), (std::vector<uint32_t>{1, 0, 0, 0}));
    }
    EXPECT_EQ(relaunches.size(), 2u);
    // Log-only: nothing changes.
    WriteWords(kDevice + 4, {1, 3, 792});
    WriteWords(kGuardedMain, {1, 1});
    CallThiscall(kHandleError, kDevice);
    EXPECT_EQ(ReadWords(kGuardedMain, 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(relaunches.size(), 2u);
}

// A guest exception raised while the handler relaunches is caught by its try block, and
// the handler returns normally.
TEST_F(ErrorDeviceTest, AnExceptionInTheHandlerIsCaughtAndTheHandlerReturns) {
    SetUpKernel(LoadedXbe{0x10000, 0x11000, AllocZeroedData(16), 0});  // the kernel's raise and unwind (no imports)
    int raised = 0;
    Fake(kOpenDrivePath, [&](GuestContext* c) {
        ++raised;
        // Room for a complete 80-byte exception record on the guest stack. The five words written
        // are its code, flags, chained record, address and parameter count; with a count of 0 the
        // rest is not needed.
        c->esp -= 80;
        const uint32_t record = c->esp;
        WriteWords(record, {0xE06D7363, 1, 0, 0x17e66f, 0});
        guest::Push(c, record);
        guest::Push(c, 0x17e6a0);
        CallGuestIndirect(c, 0xFE00012E);  // RtlRaiseException: does not come back here
        ADD_FAILURE() << "the raise returned";
    });
    WriteWords(kDevice + 4, {0, 5, 793});
    CallThiscall(kHandleError, kDevice);  // returns, with esp and the saved registers kept
    EXPECT_EQ(raised, 1);
    // The flag was cleared and the shutdown made before the relaunch raised, so both effects
    // survive the exception.
    EXPECT_EQ(ReadGuestU32(kRunning), 0u);
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(ErrorDeviceTest, HandlerCatchAnswersItsContinuationWhichReturns) {
    // Entered by hand as the frame handler would: the catch funclet, then the continuation
    // with the frame's registers.
    PrepareCall({});
    // Taken while the return address is still on the stack; a plain return therefore has to leave
    // esp 4 higher.
    const uint32_t entry_esp = ctx.esp;
    ctx.ebx = kSentinelEbx, ctx.esi = kSentinelEsi, ctx.edi = kSentinelEdi, ctx.ebp = kSentinelEbp;
    guest::SehFrameEnterWithRow(&ctx, 0x172581, 0x172570, 3072 + 128);
    const uint32_t frame = ctx.ebp;
    // The word at frame - 8 leads to the row of the try block: the outer state, the catch funclet
    // and the continuation.
    EXPECT_EQ(ReadWords(ReadGuestU32(frame - 8), 3), (std::vector<uint32_t>{0xFFFFFFFF, 0x172581, 0x172570}));
    // A made-up return address for the funclet, which answers with the continuation's address in
    // eax.
    guest::Push(&ctx, 0x00C0FFEE);
    LookupGuestFunction(0x172581)(&ctx);
    EXPECT_EQ(ctx.eax, 0x172570u);
    // The frame keeps its stack pointer at frame - 0x18. It has to be restored before the
    // continuation runs, as the funclet ran on a lower stack.
    ctx.esp = ReadGuestU32(frame - 0x18);
    LookupGuestFunction(0x172570)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // The head of the exception chain is back at its end marker, so the frame was unlinked.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// The word at context + 4 counts begun tasks. Two begins and two ends take it from 2 over 1 to 0,
// and the slow-task flag stays set until the count reaches 0.
TEST_F(ErrorDeviceTest, FeedbackNestingAndFormattingRoutines) {
    uint32_t context = AllocData(8);
    WriteGuestU32(context + 4, 0);  // no task begun yet
    EXPECT_EQ(CallThiscall(kBeginTask, context, {1, 2, 3}), 1u);
    EXPECT_EQ(CallThiscall(kBeginTask, context, {1, 2, 3}), 1u);
    CallThiscall(kEndTask, context);
    EXPECT_EQ(ReadGuestU32(kSlowTask), 1u);
    CallThiscall(kEndTask, context);
    EXPECT_EQ(ReadGuestU32(kSlowTask), 0u);
    EXPECT_EQ(ReadGuestU32(context + 4), 0u);
    // Borrows the exception type to carry two arguments of the assertion out: the expression as
    // object and the line as throw_info.
    Fake(kAssertFail, [](GuestContext* c) { throw GuestThrowReachedHost{ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 12), 0}; });
    try {
        CallThiscall(kEndTask, context);
        ADD_FAILURE() << "no assertion";
    } catch (const GuestThrowReachedHost& a) {
        EXPECT_EQ(a.object, 0x2610a4u);
        EXPECT_EQ(a.throw_info, 101u);
    }
    // An assertion that returns lets the nesting go below 0 and clears the flag.
    Fake(kAssertFail, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteGuestU32(kSlowTask, 1);
    CallThiscall(kEndTask, context);
    // One below 0 and not two: the assertion comes before the decrement, so the call that threw
    // above left the count at 0.
    EXPECT_EQ(ReadGuestU32(context + 4), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(kSlowTask), 0u);

    std::vector<std::vector<uint32_t>> formats;
    Fake(kFormatVa, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // The third argument is the address of the format within the caller's argument list,
             // so the word after it is the first value to format.
             formats.push_back({a[1], ReadGuestU32(a[2]), ReadGuestU32(a[2] + 4)});
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(kFormatted0, {context, 0xF0A7, 11}), 0u);
    // This routine takes two more arguments ahead of its format than the other one, and answers 1
    // where that one answers 0.
    EXPECT_EQ(CallCdecl(kFormatted1, {context, 7, 8, 0xF0B7, 22}), 1u);
    EXPECT_EQ(formats, (std::vector<std::vector<uint32_t>>{{4096, 0xF0A7, 11}, {4096, 0xF0B7, 22}}));
}

TEST_F(ErrorDeviceTest, ScriptEvent841GoesThroughTheProcessEventSlot) {
    uint32_t object = AllocData(16), vtable = AllocData(32);
    std::vector<uint32_t> seen;
    uint32_t process = FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        // The parameter block is read during the call because the event sender passes it by
        // address.
        seen = {c->ecx, a[0], ReadGuestU32(a[1]), a[2]};
        return 0u;
    }));
    // The process-event routine is the fifth entry, at offset 16 of the table.
    WriteWords(vtable, {0, 0, 0, 0, process});
    WriteWords(object, {vtable});
    Fake(kFindFunction, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, object);
             EXPECT_EQ(a, (std::vector<uint32_t>{841, 0}));
             return 0xF00C7u;
         }));
    CallThiscall(kEventSend, object, {0x5EED});
    EXPECT_EQ(seen, (std::vector<uint32_t>{object, 0xF00C7, 0x5EED, 0}));
}

// The guards of the feedback routines: an exception passing the nesting's end or the
// second formatting routine adds that routine's name; the others have no guard. Each guard
// is closed again on a normal return.
class FeedbackGuardTest : public EngineFixture {};

TEST_F(FeedbackGuardTest, AnExceptionPassingAGuardedRoutineAddsItsName) {
    const uint32_t context = AllocData(8);
    WriteGuestU32(context + 4, 0);  // no task begun: the end asserts
    // Runs the guards open at this point and then leaves with a plain host int, which cannot be
    // mistaken for a guest throw.
    Fake(kAssertFail, [this](GuestContext* c) {
        PassHostGuards(c);
        throw 0x2610a4;
    });
    EXPECT_THROW(CallThiscall(kEndTask, context), int);
    ExpectLines(history, {{0x229994, 0x261060}});

    auto format_through_guards = [&](uint32_t routine, std::initializer_list<uint32_t> args, uint32_t format,
                                     uint32_t value, std::vector<std::vector<uint32_t>> lines) {
        SCOPED_TRACE(routine);
        history.clear();
        std::vector<uint32_t> formatted;
        // Returns normally after running the open guards, so the history shows which guards cover
        // the call while the routine can still finish and close them.
        Fake(kFormatVa, [&](GuestContext* c) {
            const uint32_t list = ReadGuestU32(c->esp + 12);
            formatted = {ReadGuestU32(c->esp + 8), ReadGuestU32(list), ReadGuestU32(list + 4)};
            PassHostGuards(c);
            c->esp += 4;
        });
        // Empties the exception chain first; the assertion above left its routine without a normal
        // return.
        WriteGuestU32(kpcr, 0xFFFFFFFFu);
        CallCdecl(routine, args);
        EXPECT_EQ(formatted, (std::vector<uint32_t>{4096, format, value}));
        ExpectLines(history, lines);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    };
    format_through_guards(kFormatted1, {context, 7, 8, 0xF0B7, 22}, 0xF0B7, 22, {{0x229994, 0x2610d8}});
    format_through_guards(kFormatted0, {context, 0xF0A7, 11}, 0xF0A7, 11, {});
    history.clear();
    // Two begun tasks keep the end clear of the assertion, which tests the guard on the normal
    // path.
    WriteGuestU32(context + 4, 2);
    CallThiscall(kEndTask, context);
    EXPECT_EQ(ReadGuestU32(context + 4), 1u);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

TEST_F(FeedbackGuardTest, EachFuncletPairRethrowsOrAddsItsName) {
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
    };
    const Funclets funclets[] = {{0x173d0c, 0x173d20, 0x261060}, {0x173d9e, 0x173db2, 0x2610d8}};
    // A hand-made frame well below the top of the stack; the funclets work on it without their
    // parent routine having run.
    const uint32_t frame = kStackTop - 0x400;
    for (const Funclets& f : funclets) {
        SCOPED_TRACE(f.unwind);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(f.unwind, frame, frame - 0x100);
        ExpectLines(history, {{0x229994, f.name_text}});
        // The line must come from the funclet's own call, which returns 15 bytes after its start.
        EXPECT_EQ(history[0].return_address, f.unwind + 0xF);
        // Object 0 stands for throwing the current exception on, not a new one.
        EXPECT_EQ(t.object, 0u);
        // The slot of the caught value, filled with a different word for each pair. The rethrow
        // funclet copies it to frame - 0x14 and throws that copy.
        WriteGuestU32(frame - 0x18, 0xCA7C4ED0 + f.rethrow);
        t = EnterUntilThrow(f.rethrow, frame, frame - 0x100);
        EXPECT_EQ(t.object, frame - 0x14);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0 + f.rethrow);
    }
}

}  // namespace
