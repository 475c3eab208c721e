// Process start-up over fakes of the thread creation, the process initialiser, the
// initialisers and the game's main function; the exit goes through the real launch
// routines down to the kernel's firmware return.
#include <string>

#include "kernel/launch.h"
#include "kernel/rtl.h"
#include "library_fixture.h"

namespace {

constexpr uint32_t kProcessStart = 0x180547, kThreadStartup = 0x1804d8, kExit = 0x18309d, kRuntimeInit = 0x183718,
                   kEarlyInit = 0x183770;
constexpr uint32_t kTitle = 0x4D530062;

// Thrown by the fake firmware return, which never comes back.
struct FirmwareReturn {
    uint32_t routine;
};

struct StartTest : LibraryFixture {
    uint32_t certificate = 0, page_word = 0, page = 0, processor_block = 0, handle = 0x4C;
    bool firmware_returns = false;  // a failed hand-over: the call comes back with 0xC0000001
    std::vector<std::string> events;
    std::vector<uint32_t> created;

    void SetUp() override {
        LibraryFixture::SetUp();
        KernelFunction(10, RtlInitAnsiString, 8);
        certificate = AllocData(0x100);
        WriteWords(0x10118, {certificate});
        WriteWords(certificate + 8, {kTitle});
        page_word = AllocData(4);
        WriteWords(page_word, {0});   // the kernel holds no launch data page yet
        page = AllocData(4096);
        WriteWords(kImportSlots + 4 * 58, {page_word});
        Recorder(57, 1, [this](const std::vector<uint32_t>&) { answers[57] = {page}; });
        Recorder(56, 3);
        Recorder(24, 1, [this](const std::vector<uint32_t>& a) {
            events.push_back("close " + std::to_string(a[0]));
            answers[24] = {a[0] == 0 ? 0xC0000008u : 0u};
        });
        Slot(59, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 events.push_back("firmware " + std::to_string(a[0]));
                 if (!firmware_returns) throw FirmwareReturn{a[0]};
                 return 0xC0000001u;
             }));
        processor_block = AllocData(0x260);
        WriteWords(processor_block + 0x250, {0});   // no notification record unless a test hangs one
        WriteWords(kpcr + 0x20, {processor_block});
        Fake(0x17f055, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 created = a;
                 return handle;
             }));
        Fake(0x183102, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 events.push_back("init");
                 return 0u;
             }));
        Fake(0x178df0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0, 0, 0}));
                 events.push_back("main");
                 return 0x3A3Au;
             }));
    }
    uint32_t Named(const std::string& name) {
        return FakeAt(Stdcall(0, [this, name](GuestContext*, const std::vector<uint32_t>&) {
            events.push_back(name);
            return 0u;
        }));
    }
    // The launch record that reached the page (type 1 when the exit passes one).
    std::vector<uint32_t> LaunchRecord() { return ReadWords(page + 1024, 4); }
};

TEST_F(StartTest, EntrySizesTheTlsAreaAndCreatesTheMainThread) {
    struct Case {
        uint32_t start, end, fill, size, index;
    };
    const Case cases[] = {{0x2A0000, 0x2A0000, 0, 4, 0xFFFFFFFF},
                          {0x2A0010, 0x2A0015, 7, 20, 0xFFFFFFFB},
                          {0x2A1000, 0x2A1234, 0x33, 0x274, 0xFFFFFF63},  // (0x234 + 0x33 + 15) rounded down to 0x270, plus 4
                          // A template whose end lies before its start wraps: the size is negative as a
                          // signed word, and the signed division by -4 makes the index positive.
                          {0x2A0020, 0x2A0000, 0, 0xFFFFFFE4, 7},
                          {0x2A0000, 0x2A0000, 0x80000000, 0x80000004, 0x1FFFFFFF}};
    const uint32_t index_word = AllocData(4);
    for (const Case& c : cases) {
        WriteWords(0x2634d4, {c.start, c.end, index_word, 0xDDDD, c.fill});
        events.clear();
        EXPECT_EQ(CallStdcall(kProcessStart), 1u);
        EXPECT_EQ(ReadGuestU32(0x4938b8), c.size);
        EXPECT_EQ(ReadGuestU32(index_word), c.index) << std::hex << c.size;
        EXPECT_EQ(created, (std::vector<uint32_t>{0, 0, kThreadStartup, 0, 0, 0}));
        EXPECT_EQ(events, (std::vector<std::string>{"close 76"}));
    }
    // No thread: the exit, whose hand-over fails here; then the close of handle 0 fails
    // and the entry returns 0 with the boot thread's last error.
    handle = 0;
    firmware_returns = true;
    events.clear();
    EXPECT_EQ(CallStdcall(kProcessStart), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"firmware 2", "close 0"}));
    EXPECT_EQ(LaunchRecord(), (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_NE(LastError(), 0u);
}

TEST_F(StartTest, MainThreadRunsInitialiserMainAndExitsInOrder) {
    // Early table of 3, runtime A of 5, runtime B of 609 words; 0 and -1 are skipped and
    // do not end a walk; the words past each table's end are not called.
    for (uint32_t a = 0x2957c0; a < 0x296170; a += 4) WriteWords(a, {0});
    WriteWords(0x2957c0, {Named("early0"), 0xFFFFFFFF, Named("early2")});
    WriteWords(0x2957cc, {Named("past early")});
    WriteWords(0x296158, {Named("a0"), Named("a1"), 0xFFFFFFFF, 0, Named("a4")});
    WriteWords(0x29616c, {Named("past a")});
    WriteWords(0x2957d0, {Named("b0")});
    WriteWords(0x2957d0 + 4 * 300, {Named("b300")});
    WriteWords(0x2957d0 + 4 * 608, {Named("b608")});
    WriteWords(0x296154, {Named("past b")});
    WriteWords(0x2c2084, {Named("hook")});
    firmware_returns = true;
    EXPECT_EQ(CallStdcall(kThreadStartup, {0x77}), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"init", "early0", "early2", "hook", "a0", "a1", "a4", "b0", "b300", "b608",
                                                "main", "firmware 2"}));
    EXPECT_EQ(LaunchRecord(), (std::vector<uint32_t>{1, 0, 1, 0}));

    // Without a hook the runtime walk starts at table A.
    WriteWords(0x2c2084, {0});
    events.clear();
    CallStdcall(kRuntimeInit);
    EXPECT_EQ(events, (std::vector<std::string>{"a0", "a1", "a4", "b0", "b300", "b608"}));
    events.clear();
    CallStdcall(kEarlyInit);
    EXPECT_EQ(events, (std::vector<std::string>{"early0", "early2"}));
}

TEST_F(StartTest, MainThreadTellsANotificationRecordWhereTheLastErrorLives) {
    for (uint32_t a = 0x2957c0; a < 0x296170; a += 4) WriteWords(a, {0});
    const uint32_t record = AllocData(0x30), target = AllocData(8);
    // The launch routine calls the record too, with (2, 0).
    WriteWords(record + 0x24, {target});
    WriteWords(record + 0x14, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(processor_block + 0x250, {record});
    firmware_returns = true;
    CallStdcall(kThreadStartup, {0});
    EXPECT_EQ(ReadGuest<uint8_t>(target), 1);
    EXPECT_EQ(ReadGuestU32(target + 4), threads[0].block - threads[0].tls + 4);

    // A record without a target is left alone: nothing is written at guest address 0.
    WriteWords(record + 0x24, {0});
    WriteWords(0, {0xA0A0A0A0, 0xB0B0B0B0});
    CallStdcall(kThreadStartup, {0});
    EXPECT_EQ(ReadWords(0, 2), (std::vector<uint32_t>{0xA0A0A0A0, 0xB0B0B0B0}));
}

TEST_F(StartTest, ExitBuildsTheLaunchRecordOrEndsAtOnceForTheNoLauncherTitle) {
    firmware_returns = true;
    for (uint32_t i = 1024; i < 4096; i += 4) WriteWords(page + i, {0xEEEEEEEE});
    EXPECT_EQ(CallStdcall(kExit, {2, 84, 16}), 31u);  // the failed hand-over's error code
    EXPECT_EQ(LaunchRecord(), (std::vector<uint32_t>{2, 0, 84, 16}));
    for (uint32_t i = 1040; i < 4096; i += 4) ASSERT_EQ(ReadGuestU32(page + i), 0u) << i;
    EXPECT_EQ(ReadGuestU32(page + 4), kTitle);

    WriteWords(certificate + 8, {0xFFFE0000});
    firmware_returns = false;
    events.clear();
    EXPECT_THROW(CallStdcall(kExit, {1, 1, 0}), FirmwareReturn);
    EXPECT_EQ(events, (std::vector<std::string>{"firmware 4"}));
    EXPECT_TRUE(calls[57].size() == 1u);  // no second page, no record
}

// The whole road: the exit's launch record through the launch routines to the kernel's
// firmware return, which ends the process for the default image.
TEST_F(StartTest, ExitEndsTheProcessWithExitCodeZero) {
    KernelFunction(59, HalReturnToFirmware, 4);
    EXPECT_EXIT(CallStdcall(kExit, {1, 1, 0}), ::testing::ExitedWithCode(0),
                "HalReturnToFirmware\\(2\\): game requested reboot/exit");
}

}  // namespace
