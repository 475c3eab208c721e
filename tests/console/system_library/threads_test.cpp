// Thread creation, the thread start routine, notifications, priority, the top-level
// filter and raising exceptions; the raise inside a thread goes through the kernel's
// own exception dispatch.
#include "runtime/kit/kit.h"
#include "support/exception_tables.h"
#include "library_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. kThreadStartFilter and kThreadStartHandler are not
// ordinary functions: they take no arguments and find everything through ebp, so a test that
// enters them directly must build a frame first.
constexpr uint32_t kNotify = 0x17ee1a, kCallTopFilter = 0x17ee52, kSetPriority = 0x17ee6f, kRaise = 0x17eee7,
                   kExitThread = 0x17ef50, kSetTopFilter = 0x17ef62, kRegister = 0x17ef74, kThreadStart = 0x17efbd,
                   kThreadStartFilter = 0x17f03b, kThreadStartHandler = 0x17f044, kCreateThread = 0x17f055;
// Guest data the routines share. kNotifyHead is a list head of two words, next then previous, and
// kTopFilter is one word that holds the current filter's address, or zero for none.
constexpr uint32_t kNotifyLock = 0x2be4e8, kNotifyHead = 0x2be504, kTopFilter = 0x4938b4;

// Thrown by the fake PsTerminateSystemThread.
struct ThreadEnded {
    uint32_t exit_code;
};

// Replaces the kernel calls with fakes that append to events, so a test can compare the whole
// order of locking, notification and thread end as one list of strings.
struct ThreadsTest : LibraryFixture {
    void SetUp() override {
        LibraryFixture::SetUp();
        // An empty circular list is a head whose two links both hold its own address. Left at
        // zero, the first walk or insertion would follow a null link.
        WriteWords(kNotifyHead, {kNotifyHead, kNotifyHead});
        WriteWords(kTopFilter, {0});  // no top-level filter yet, as the image's zeroed data starts
        Recorder(65, 1, [this](const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], kNotifyLock);
            events.push_back("leave");
        });
        Recorder(66, 1, [this](const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], kNotifyLock);
            events.push_back("enter");
        });
        // Ending a thread does not return to its caller, so the fake throws and unwinds through
        // the guest code to the test. On entry esp points at the return address, which puts the
        // exit code at esp + 4.
        Slot(72, [this](GuestContext* c) {
            events.push_back("end");
            throw ThreadEnded{ReadGuestU32(c->esp + 4)};
        });
    }
    // A notification entry whose routine logs "<name><flag>".
    uint32_t Entry(const std::string& name) {
        // An entry is three words: the next link, the previous link and the routine at + 8. The
        // links are left for registration to fill in.
        uint32_t entry = AllocData(12);
        WriteWords(entry + 8, {FakeAt(Stdcall(1, [this, name](GuestContext*, const std::vector<uint32_t>& a) {
                       events.push_back(name + std::to_string(a[0]));
                       return 0u;
                   }))});
        return entry;
    }
    std::vector<std::string> events;
};

// Follows each argument to its place among the kernel's ten words. The first argument, 0xA77A,
// turns up in none of them; the start address and its parameter travel in words 5 and 6, because
// word 9 makes the new thread begin at kThreadStart instead.
TEST_F(ThreadsTest, CreationPassesTheKernelItsTenWords) {
    WriteWords(0x10130, {0x13000});     // the XBE header's stack size
    WriteWords(0x4938b8, {0x2C4});      // the TLS area size
    Recorder(73, 10, [](const std::vector<uint32_t>& a) { WriteGuestU32(a[0], 0x7A7A); });
    // A stack size of 0 takes the header's 0x13000, and any other size passes through. Only bit 2
    // of the flags suspends: 4, 5 and 0x404 do, while 1 does not.
    struct Row {
        uint32_t stack, flags, stack_passed, suspended;
    } rows[] = {{0, 4, 0x13000, 1}, {0x8000, 0, 0x8000, 0}, {0, 1, 0x13000, 0}, {0, 5, 0x13000, 1}, {0, 0x404, 0x13000, 1}};
    for (const Row& r : rows) {
        // Drops the previous row's call so that index 0 below is this row's.
        calls[73].clear();
        EXPECT_EQ(CallStdcall(kCreateThread, {0xA77A, r.stack, 0x123450, 0x6789, r.flags, 0x7D00}), 0x7A7Au);
        const auto& a = calls[73][0];
        // Six argument words are pushed below kStackTop, so the first lies at kStackTop - 24 and
        // the stack size at kStackTop - 20.
        EXPECT_EQ(a[0], kStackTop - 20);  // the handle comes back over the stack-size argument's own word
        EXPECT_EQ(a[2], r.stack_passed);
        EXPECT_EQ(a[7] & 0xFF, r.suspended) << r.flags;
        // Only the low byte is reduced to a single bit; the higher bits come along shifted. Flags
        // 0x404 give 0x101, whose low byte is 1, and flags 1 give 0.
        EXPECT_EQ(a[7], (r.flags >> 2) & 0xFFFFFF01u);
        EXPECT_EQ((std::vector<uint32_t>{a[1], a[3], a[4], a[5], a[6], a[8], a[9]}),
                  (std::vector<uint32_t>{0, 0x2C4, 0x7D00, 0x123450, 0x6789, 0, 0x17EFBD}));
    }
    // A failing status gives a null handle, and the last error is the status translated to its DOS
    // code, not the status itself.
    answers[73] = {0xC0000017};
    EXPECT_EQ(CallStdcall(kCreateThread, {0, 0, 0x123450, 0, 0, 0}), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000017));
}

// Setting a priority takes three kernel calls: slot 52 turns the handle into an object, slot 67
// sets the increment on it, and slot 51 gives the reference back.
TEST_F(ThreadsTest, PriorityExtremesBecomeTheKernelsSixteen) {
    const uint32_t thread_type = AllocData(4);
    WriteWords(kImportSlots + 4 * 68, {thread_type});
    Recorder(52, 3, [](const std::vector<uint32_t>& a) { WriteGuestU32(a[2], 0x0B1E); });
    Recorder(67, 2);
    std::vector<uint32_t> dereferenced;
    // This call takes its object in ecx and nothing on the stack, so the fake pops only the return
    // address.
    Slot(51, [&](GuestContext* c) {
        dereferenced.push_back(c->ecx);
        c->esp += 4;
    });
    // Only 15 and -15 are changed, each moved one step outward. A caller's own 16 passes as it is,
    // as do the values in between.
    struct Row {
        int32_t priority, increment;
    } rows[] = {{15, 16}, {-15, -16}, {2, 2}, {16, 16}, {-2, -2}};
    for (const Row& r : rows) {
        calls[67].clear();
        EXPECT_EQ(CallStdcall(kSetPriority, {0x7A7A, static_cast<uint32_t>(r.priority)}), 1u);
        EXPECT_EQ(calls[67][0], (std::vector<uint32_t>{0x0B1E, static_cast<uint32_t>(r.increment)}));
    }
    // The object comes back over the handle argument's own word.
    EXPECT_EQ(calls[52][0], (std::vector<uint32_t>{0x7A7A, thread_type, kStackTop - 8}));
    // One dereference for each of the five rows: a missing one would leak a reference on the
    // thread object.
    EXPECT_EQ(dereferenced, std::vector<uint32_t>(5, 0x0B1E));
    // When the handle cannot be resolved there is no object to work on, so the routine must fail
    // before it reaches slot 67.
    answers[52] = {0xC0000008};
    calls[67].clear();
    EXPECT_EQ(CallStdcall(kSetPriority, {0x7A7A, 2}), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000008));
    EXPECT_TRUE(calls[67].empty());
}

// An exception record is 20 words: code, flags, nested record, address and parameter count, then
// room for 15 parameters. A larger count would write past its end, so the 20 asked for here become
// 15.
TEST_F(ThreadsTest, RaiseRecordsAtMostFifteenParameters) {
    std::vector<std::vector<uint32_t>> records;
    Slot(70, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // The words are copied out during the call, so that the next raise cannot overwrite
             // what was recorded.
             records.push_back(ReadWords(a[0], 20));
             return 0u;
         }));
    const uint32_t parameters = AllocData(80);
    for (uint32_t i = 0; i < 20; ++i) WriteWords(parameters + 4 * i, {0xA000 + i});
    CallStdcall(kRaise, {0xE06D7363, 0xFF, 20, parameters});
    // A count of 7 with a null parameter address must record 0 parameters instead of reading from
    // address 0. The third call has a real array and keeps its count of 3.
    CallStdcall(kRaise, {0xC0000017, 0, 7, 0});
    CallStdcall(kRaise, {0xC0000017, 0, 3, parameters});
    ASSERT_EQ(records.size(), 3u);
    // Of the flags 0xFF only bit 0 survives, and the exception's address is the raise routine's
    // own entry.
    EXPECT_EQ((std::vector<uint32_t>(records[0].begin(), records[0].begin() + 5)),
              (std::vector<uint32_t>{0xE06D7363, 1, 0, 0x17EEE7, 15}));
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(records[0][5 + i], 0xA000 + i);
    EXPECT_EQ(records[1][4], 0u);
    EXPECT_EQ(records[2][4], 3u);
    EXPECT_EQ(records[2][7], 0xA002u);
}

// A nonzero second argument to kRegister appends the entry at the tail, and zero unlinks it.
// Routines run while the lock is held.
TEST_F(ThreadsTest, NotificationsRunInRegistrationOrderUnderTheLock) {
    // Even with an empty list the lock is taken and released.
    CallStdcall(kNotify, {1});
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}));
    const uint32_t a = Entry("a"), b = Entry("b"), c = Entry("c");
    for (uint32_t e : {a, b, c}) CallStdcall(kRegister, {e, 7});
    events.clear();
    CallStdcall(kNotify, {1});
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "a1", "b1", "c1", "leave"}));
    // Taking out the middle entry joins its neighbours: a's next becomes c and c's previous
    // becomes a, while the head still has a first and c last.
    CallStdcall(kRegister, {b, 0});
    EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{c, a}));  // its own links are left
    EXPECT_EQ(ReadWords(kNotifyHead, 2), (std::vector<uint32_t>{a, c}));
    EXPECT_EQ(ReadWords(a, 2), (std::vector<uint32_t>{c, kNotifyHead}));
    EXPECT_EQ(ReadWords(c, 2), (std::vector<uint32_t>{kNotifyHead, a}));
    events.clear();
    // The fake's throw is the expected way out, so reaching FAIL means that the guest code carried
    // on after ending its thread.
    try {
        CallStdcall(kExitThread, {0x5E});
        FAIL() << "the thread exit returned";
    } catch (const ThreadEnded& e) {
        EXPECT_EQ(e.exit_code, 0x5Eu);
    }
    // Exit notifies with flag 0, and "leave" comes before "end": a thread that ended while holding
    // the lock would block every later notification.
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "a0", "c0", "leave", "end"}));
    // Removing the last entry makes the one before it last.
    CallStdcall(kRegister, {c, 0});
    EXPECT_EQ(ReadWords(kNotifyHead, 2), (std::vector<uint32_t>{a, a}));
    EXPECT_EQ(ReadWords(a, 2), (std::vector<uint32_t>{kNotifyHead, kNotifyHead}));
}

// kSetTopFilter returns the filter it replaces, and a missing filter answers 0, which continues
// the search.
TEST_F(ThreadsTest, TopLevelFilterAnswersContinueOrSearch) {
    EXPECT_EQ(CallStdcall(kSetTopFilter, {0}), 0u);
    EXPECT_EQ(CallStdcall(kCallTopFilter, {0xE9E9}), 0u);
    uint32_t answer = 0, seen = 0;
    const uint32_t filter = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        seen = a[0];
        return answer;
    }));
    EXPECT_EQ(CallStdcall(kSetTopFilter, {filter}), 0u);
    EXPECT_EQ(ReadGuestU32(kTopFilter), filter);
    // Only -1, continue execution, reaches the caller unchanged. The answers 1 and 2 come back as
    // 0, so a top filter cannot make the start routine's handler run.
    for (auto [given, library] : {std::pair{1u, 0u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0u, 0u}, {2u, 0u}}) {
        answer = given;
        EXPECT_EQ(CallStdcall(kCallTopFilter, {0xE9E9}), library) << given;
        EXPECT_EQ(seen, 0xE9E9u);
    }
    EXPECT_EQ(CallStdcall(kSetTopFilter, {0}), filter);

    // The thread start's filter, entered with its frame: the exception pointers at ebp-0x14.
    answer = 1;
    EXPECT_EQ(CallStdcall(kSetTopFilter, {filter}), 0u);
    // The frame pointer sits 48 bytes into the block because the code reads at negative offsets
    // from ebp.
    const uint32_t frame = AllocData(64) + 48;
    WriteWords(frame - 0x14, {0xE0E0});
    PrepareCall({});
    ctx.ebp = frame;
    LookupGuestFunction(kThreadStartFilter)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(seen, 0xE0E0u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// The thread start's handler, entered with its frame: the frame's stack, out of the try,
// and the thread ends with the frame's exit-code word.
TEST_F(ThreadsTest, ThreadStartHandlerEndsTheThreadWithTheFramesExitCode) {
    // The words a frame keeps below ebp: the exit code at -0x1C, the saved esp at -0x18 and the
    // try level at -4, where 0 means inside the first try.
    const uint32_t frame = AllocData(64) + 48;
    WriteWords(frame - 0x1C, {0xDEAD});
    WriteWords(frame - 0x18, {kStackTop - 0x40});
    WriteWords(frame - 4, {0});
    PrepareCall({});
    ctx.ebp = frame;
    uint32_t esp_at_end = 0;
    Slot(72, [&](GuestContext* c) {
        esp_at_end = c->esp;
        throw ThreadEnded{ReadGuestU32(c->esp + 4)};
    });
    // The inner catch checks the exit code and rethrows, so that EXPECT_THROW can still prove that
    // the thread end was reached at all.
    EXPECT_THROW(
        {
            try {
                LookupGuestFunction(kThreadStartHandler)(&ctx);
            } catch (const ThreadEnded& e) {
                EXPECT_EQ(e.exit_code, 0xDEADu);
                throw;
            }
        },
        ThreadEnded);
    EXPECT_EQ(esp_at_end, kStackTop - 0x40 - 8);  // the exit code and the return address below the frame's esp
    EXPECT_EQ(ReadGuestU32(frame - 4), 0xFFFFFFFFu);
}

// Runs the whole start routine with the kernel's real exception dispatch in place of a fake, so
// the scope table, the TLS template and the thread's own area must exist in guest memory.
struct ThreadStartTest : ThreadsTest {
    void SetUp() override {
        ThreadsTest::SetUp();
        SetUpKernelForExceptions(AllocData(4));
        WriteWords(kImportSlots + 4 * 70, {0xFE00012E});  // the kernel's RtlRaiseException
        // One scope table entry: no enclosing try (-1), then the filter and handler that dispatch
        // calls for a fault inside the try.
        WriteWords(0x2633a0, {0xFFFFFFFF, kThreadStartFilter, kThreadStartHandler});
        // The TLS template: 11 bytes of data and 6 zero-filled, into a dirty area.
        template_data = AllocData(16);
        WriteBytes(template_data, "TEMPLATE-11", 11);
        WriteWords(0x2634d4, {template_data, template_data + 11});
        WriteWords(0x2634e4, {6});
        area = AllocData(32);
        // The fill makes both errors visible: bytes that should have been zeroed and were not, and
        // bytes written past the end.
        for (uint32_t i = 0; i < 32; i += 4) WriteWords(area + i, {0x5A5A5A5A});
        WriteWords(threads[0].kthread + 40, {area});
        CallStdcall(kRegister, {Entry("n"), 1});
        events.clear();
    }
    uint32_t template_data = 0, area = 0;
};

TEST_F(ThreadStartTest, CopiesTlsNotifiesAndEndsWithTheResult) {
    const uint32_t start = FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
        events.push_back("start " + std::to_string(a[0]));
        return 0x1234u;
    }));
    // The thread ends out of the try: the frame's state word is -1 by then.
    uint32_t state_at_end = 0;
    Slot(72, [&](GuestContext* c) {
        events.push_back("end");
        // ebp is still the start routine's frame here, because the fake is entered straight from
        // it.
        state_at_end = ReadGuestU32(c->ebp - 4);
        throw ThreadEnded{ReadGuestU32(c->esp + 4)};
    });
    PrepareCall({start, 77});
    try {
        LookupGuestFunction(kThreadStart)(&ctx);
        FAIL() << "the thread start returned";
    } catch (const ThreadEnded& e) {
        EXPECT_EQ(e.exit_code, 0x1234u);
    }
    EXPECT_EQ(state_at_end, 0xFFFFFFFFu);
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "n1", "leave", "start 77", "enter", "n0", "leave", "end"}));
    // The area's first word points at the data that follows it, so the template's copy begins at
    // area + 4.
    EXPECT_EQ(ReadGuestU32(area), area + 4);
    uint8_t copy[20];
    for (uint32_t i = 0; i < 20; ++i) copy[i] = ReadGuestU8(area + 4 + i);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 11), "TEMPLATE-11");
    for (uint32_t i = 11; i < 17; ++i) EXPECT_EQ(copy[i], 0) << i;
    // 11 copied and 6 zeroed bytes make 17, so index 17 is the first that must keep its fill.
    EXPECT_EQ(copy[17], 0x5A);
}

// The filter's -1 makes the raise return to the routine that raised, which then finishes normally:
// 41 + 1 = 42 becomes the exit code.
TEST_F(ThreadStartTest, AFaultThatTheTopFilterContinuesResumesTheThread) {
    uint32_t filter_calls = 0;
    CallStdcall(kSetTopFilter, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                    // The filter's argument points at the exception pointers, whose first word is
                    // the record's address; the record's first word is the code.
                    const uint32_t record = ReadGuestU32(a[0]);
                    EXPECT_EQ(ReadGuestU32(record), 0xE0001234u);
                    ++filter_calls;
                    return 0xFFFFFFFFu;
                }))});
    const uint32_t start = FakeAt([this](GuestContext* c) {
        events.push_back("raise");
        // Read before the pushes below, which move esp away from this routine's own argument.
        const uint32_t parameter = ReadGuestU32(c->esp + 4);
        guest::PushArgs(c, 0xE0001234u, 0u, 0u, 0u);
        guest::Call(c, 0x8ff0, LookupGuestFunction(kRaise));
        events.push_back("continued");
        c->eax = parameter + 1;
        // Pops the return address and the one argument, as a stdcall routine must.
        c->esp += 8;
    });
    PrepareCall({start, 41});
    try {
        LookupGuestFunction(kThreadStart)(&ctx);
        FAIL() << "the thread start returned";
    } catch (const ThreadEnded& e) {
        EXPECT_EQ(e.exit_code, 42u);
    }
    EXPECT_EQ(filter_calls, 1u);
    EXPECT_EQ(events,
              (std::vector<std::string>{"enter", "n1", "leave", "raise", "continued", "enter", "n0", "leave", "end"}));
}

}  // namespace TW_TEST_FILE_ID
