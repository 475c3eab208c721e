// Launch data, the quick reboot and the small HAL functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "kernel/launch.h"
#include "services_harness.h"
#include "support/child_process.h"
#include "support/saved_environment.h"

namespace {

// Uses lstat, so a symbolic link counts as existing in its own right, whatever it points to. The
// link cases below depend on this.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Builds the launch page as a file image: the type at +0, the path at +8 and one data byte at
// +1024. The string starts zero-filled, which ends the path, so the path must stop short of the
// data byte.
std::string PageBytes(uint32_t type, const std::string& path, uint8_t data) {
    std::string page(kLaunchPageBytes, '\0');
    std::memcpy(page.data(), &type, 4);
    std::memcpy(page.data() + 8, path.data(), path.size());
    page[1024] = static_cast<char>(data);
    return page;
}

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp = MakeTempFolder("launch");
        // Must come before LaunchDataPath is called below, since that path lies in the folder
        // named by TMPDIR.
        setenv("TMPDIR", temp.c_str(), 1);
        unsetenv("TW_LAUNCH_DATA");
        ctx = SetUpServicesKernel();
        WriteGuestU32(KernelDataExport(kLaunchDataExport), 0);  // a first start: no page handed over
        launch_file = LaunchDataPath();
    }
    void TearDown() override { std::filesystem::remove_all(temp); }
    // The tiny program in the given mode, with this test's temporary folder and no inherited launch state.
    ChildResult RunLaunchChild(const std::string& mode, std::map<std::string, std::string> env = {},
                               const std::string& kill_after_line = {}) {
        ChildOptions options;
        options.env = std::move(env);
        // Set after the caller's variables are moved in, so this test's folder wins over any
        // TMPDIR among them.
        options.env["TMPDIR"] = temp;
        options.unset_env = {"TW_LAUNCH_DATA", "TW_QUICK_REBOOTS"};
        options.kill_after_line = kill_after_line;
        return RunChild({LAUNCH_CHILD, mode}, options);
    }
    // The export's address is looked up first, and the word stored there is the page address. Zero
    // means that no page was handed over.
    uint32_t LaunchPointer() { return ReadGuestU32(KernelDataExport(kLaunchDataExport)); }

    // Constructed with the fixture, and so before SetUp overwrites both variables.
    SavedEnvironment environment{"TMPDIR", "TW_LAUNCH_DATA"};
    std::string temp, launch_file;
    GuestContext* ctx = nullptr;
};

TEST_F(LaunchTest, LaunchDataPathIsInTheTemporaryFolder) { EXPECT_EQ(launch_file, temp + "/tarnwick_launch.bin"); }

// The takeover needs the file and the variable that names it; SetUp has already cleared the
// export, so a nonzero pointer can come from this read alone.
TEST_F(LaunchTest, AFileOfOnePageIsTakenOverAndDeleted) {
    WriteFileBytes(launch_file, PageBytes(3, "d:\\;default.xbe", 42));
    setenv("TW_LAUNCH_DATA", launch_file.c_str(), 1);
    testing::internal::CaptureStderr();
    ReadLaunchData();
    std::string err = testing::internal::GetCapturedStderr();
    uint32_t page = LaunchPointer();
    ASSERT_NE(page, 0u);
    EXPECT_EQ(page % 4096, 0u);
    EXPECT_EQ(ReadGuestU32(page), 3u);
    EXPECT_EQ(ReadGuestU8(page + 1024), 42);
    // Once read, the file is gone, so a later start cannot take the same page again.
    EXPECT_FALSE(Exists(launch_file));
    EXPECT_NE(err.find("launch: relaunched with launch data type 3, path 'd:\\;default.xbe'"), std::string::npos) << err;
}

TEST_F(LaunchTest, AnythingButOurOwnRegularPageFileIsLeftAlone) {
    const std::string page = PageBytes(3, "d:\\;default.xbe", 42);
    const std::string elsewhere = temp + "/elsewhere.bin";
    struct Case {
        const char* what;
        // An ASSERT inside one of these functions leaves that function and not the test, so the
        // loop still runs its checks after a failed preparation.
        std::function<void()> make;
        std::string named;  // what TW_LAUNCH_DATA names
        bool file_stays;
    };
    // The short file has 4095 bytes and the long one a page and one byte. The fifo has no writer,
    // so a blocking open for reading would hang here. "Another file" holds a proper page but is
    // not at the expected path. The missing file has file_stays false because it never existed.
    const Case cases[] = {
        {"short file", [&] { WriteFileBytes(launch_file, page.substr(0, 4095)); }, launch_file, true},
        {"long file", [&] { WriteFileBytes(launch_file, page + "x"); }, launch_file, true},
        {"link to a page file",
         [&] {
             WriteFileBytes(elsewhere, page);
             ASSERT_EQ(symlink(elsewhere.c_str(), launch_file.c_str()), 0);
         },
         launch_file, true},
        {"folder", [&] { ASSERT_EQ(mkdir(launch_file.c_str(), 0700), 0); }, launch_file, true},
        {"fifo", [&] { ASSERT_EQ(mkfifo(launch_file.c_str(), 0600), 0); }, launch_file, true},
        {"another file", [&] { WriteFileBytes(elsewhere, page); }, elsewhere, true},
        {"missing file", [] {}, launch_file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all copes with what the previous case left: a file, a folder, a fifo or a link,
        // of which it removes the link and not the target. A path that does not exist is no error.
        std::filesystem::remove_all(launch_file);
        std::filesystem::remove_all(elsewhere);
        c.make();
        setenv("TW_LAUNCH_DATA", c.named.c_str(), 1);
        // Cleared for each case, so the check for zero below judges this call and not an earlier
        // one.
        WriteGuestU32(KernelDataExport(kLaunchDataExport), 0);
        testing::internal::CaptureStderr();
        ReadLaunchData();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(LaunchPointer(), 0u);
        EXPECT_EQ(Exists(c.named), c.file_stays);
        // The missing file is the one case where no message is demanded.
        if (c.file_stays) {
            EXPECT_NE(err.find("launch: ignoring"), std::string::npos) << err;
        }
        // Whether it was named directly or reached through the link, the other file must keep its
        // content.
        if (Exists(elsewhere)) {
            EXPECT_EQ(ReadFileBytes(elsewhere), page);
        }
    }
}

TEST_F(LaunchTest, WritingReplacesALinkWithAPrivateFile) {
    const std::string target = temp + "/victim";
    WriteFileBytes(target, "keep me");
    // The launch path starts as a link to a file with other content. Writing through it would
    // change that file, so the writer has to replace the link itself.
    ASSERT_EQ(symlink(target.c_str(), launch_file.c_str()), 0);
    const std::string page = PageBytes(1, "x", 9);
    ASSERT_TRUE(WriteLaunchFile(launch_file, reinterpret_cast<const uint8_t*>(page.data())));
    struct stat st;
    // lstat looks at the path without following it, so a link still in place would fail the
    // regular-file check.
    ASSERT_EQ(lstat(launch_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileBytes(launch_file), page);
    EXPECT_EQ(ReadFileBytes(target), "keep me");
}

// Each exit happens in a child process, so a page stored in the export there is not seen by the
// statements after it. Both conditions are needed for a relaunch: routine 2 and a page with a
// path.
TEST_F(LaunchTest, ReturnToFirmwareEndsTheProcessUnlessThePageNamesAnImage) {
    // A first start: no page.
    EXPECT_EXIT(CallOrdinal(ctx, 49, {2}), ::testing::ExitedWithCode(0),
                "HalReturnToFirmware\\(2\\): game requested reboot/exit");
    // The game's exit to the system: a page with an empty path.
    EXPECT_EXIT(
        {
            uint32_t page = GuestScratch(kLaunchPageBytes);
            WriteGuestU32(KernelDataExport(kLaunchDataExport), page);
            CallOrdinal(ctx, 49, {2});
        },
        ::testing::ExitedWithCode(0), "HalReturnToFirmware\\(2\\): game requested reboot/exit");
    // Another routine, even with a page naming an image.
    EXPECT_EXIT(
        {
            uint32_t page = GuestScratch(kLaunchPageBytes);
            std::strcpy(reinterpret_cast<char*>(GuestPtr(page + 8)), "d:\\;default.xbe");
            WriteGuestU32(KernelDataExport(kLaunchDataExport), page);
            CallOrdinal(ctx, 49, {1});
        },
        ::testing::ExitedWithCode(0), "HalReturnToFirmware\\(1\\): game requested reboot/exit");
    EXPECT_EXIT(CallOrdinal(ctx, 360, {}), ::testing::ExitedWithCode(0), "HalInitiateShutdown");
    EXPECT_EXIT(CallOrdinal(ctx, 95, {0xDEAD}), ::testing::ExitedWithCode(1), "FATAL: KeBugCheck\\(0000DEAD\\)");
    // The child processes share the file system with this one, so a launch file written by one of
    // these exits would show up here.
    EXPECT_FALSE(Exists(launch_file));
}

TEST_F(LaunchTest, QuickRebootRunsTheProgramAgainWithThePage) {
    ChildResult result = RunLaunchChild("once", {{"TW_TRACE_LAUNCH", "1"}});
    // The first instance stores 42 at +1024 of the page, the relaunched one exits with that byte,
    // and the first passes the code on. A lost page or a lost exit code would both show here.
    EXPECT_EQ(result.exit_code, 42) << result.err;  // the relaunched instance's code
    // The steps of the layers above: those before the relaunch in the order added, ahead
    // of the relaunched instance; the one after it once, after them.
    size_t before = result.out.find("parent: rebooting\nparent: before the relaunch 1\nparent: before the relaunch 2\n");
    // The position found here is where the next searches begin, so they prove the order of the
    // lines as well as their presence.
    ASSERT_NE(before, std::string::npos) << result.out;
    // The bracketed note follows the data byte directly. This also shows that descriptor 200 was
    // not inherited, since the child would print its note about that in between.
    EXPECT_NE(result.out.find("child: type 7 path 'd:\\;default.xbe' data 42 (a step ran before)\n", before),
              std::string::npos)
        << result.out;
    size_t after = result.out.find("parent: after the relaunch started\n", before);
    EXPECT_NE(after, std::string::npos) << result.out;
    // A second search from just behind the first match shows that the step ran once.
    EXPECT_EQ(result.out.find("parent: after the relaunch started", after + 1), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("launch: quick reboot into 'd:\\;default.xbe' (launch data type 7)"), std::string::npos);
    // The page is zero but for the type, the path and one data byte: rows 0x000 and 0x400.
    EXPECT_NE(result.err.find("  +000 07000000000000006"), std::string::npos) << result.err;
    // The dump gives bytes in memory order. Row 0 starts with type 7 as 07000000, four zero bytes
    // and then the 6 of 64, the letter d. The data byte 42 is 2A at offset 1024, which is 0x400.
    EXPECT_NE(result.err.find("  +400 2A000000"), std::string::npos) << result.err;
    // The path ends before offset 0x20, so that row is all zero and must be left out of the dump.
    EXPECT_EQ(result.err.find("  +020 "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("launch: relaunched with launch data type 7"), std::string::npos) << result.err;
    EXPECT_FALSE(Exists(launch_file));
}

// The relaunched instance lives and dies with the instance that started it.
TEST_F(LaunchTest, TheRelaunchedInstanceEndsWithItsParent) {
    // The first instance is killed once the relaunched one has said its pid.
    ChildResult result = RunLaunchChild("hang", {}, "child pid ");
    EXPECT_EQ(result.signal, SIGKILL);
    size_t at = result.out.find("child pid ");
    ASSERT_NE(at, std::string::npos) << result.out << result.err;
    // The number starts 10 characters on, the length of "child pid ".
    pid_t child = std::atoi(result.out.c_str() + at + 10);
    // In the stat file the process name stands in brackets and may itself contain brackets or
    // spaces, so the state letter is found from the last closing one. Z is a process that has
    // ended but has not been collected, and counts as dead, as does text without a bracket.
    auto alive = [child] {
        std::string stat = ReadFileBytes("/proc/" + std::to_string(child) + "/stat");
        size_t close_paren = stat.rfind(')');
        return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] != 'Z';
    };
    // Waits up to 100 times 20 ms, about two seconds. The relaunched instance sleeps for 60
    // seconds, so it cannot have ended by itself in that time.
    for (int i = 0; i < 100 && alive(); ++i) usleep(20000);
    EXPECT_FALSE(alive());
}

// The page exists but its path is empty, which has to end the process with code 0 even though the
// routine is 2.
TEST_F(LaunchTest, ExitToTheSystemDoesNotRelaunch) {
    ChildResult result = RunLaunchChild("empty");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("HalReturnToFirmware(2): game requested reboot/exit"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("quick reboot"), std::string::npos) << result.err;
}

TEST_F(LaunchTest, ARebootLoopRightAfterStartStops) {
    ChildResult result = RunLaunchChild("loop");
    EXPECT_EQ(result.exit_code, 1) << result.err;
    size_t reboots = 0;
    // The instances write to the same error stream, so one message for each relaunch can be
    // counted there.
    for (size_t at = 0; (at = result.err.find("launch: quick reboot into", at)) != std::string::npos; ++at) ++reboots;
    EXPECT_EQ(reboots, static_cast<size_t>(kMaxQuickRebootsInARow));
    // The number is spelled out in the text, so a change to kMaxQuickRebootsInARow has to be
    // followed here.
    EXPECT_NE(result.err.find("FATAL: the game rebooted 6 times in a row"), std::string::npos) << result.err;
}

TEST_F(LaunchTest, SmallHalFunctionsAnswerWithFixedValues) {
    uint32_t result = GuestScratch(4);
    // Filled with ones so that the zero expected from the second call must really have been
    // stored.
    WriteGuestU32(result, 0xFFFFFFFF);
    CallOrdinal(ctx, 2, {0, 6, 0, result});
    EXPECT_EQ(ReadGuestU32(result), 0x400101u);
    CallOrdinal(ctx, 2, {0, 5, 0, result});
    EXPECT_EQ(ReadGuestU32(result), 0u);

    struct Setting {
        uint32_t index, length, type, value, result_length;
    };
    // Index 7 with room for 2 bytes gets zeros, not half a value, yet reports length 4. Index
    // 0x103 with 8 bytes gets its value in the first four and zeros after it. Index 99 answers
    // with type 3 and its whole buffer zeroed.
    const Setting settings[] = {
        {3, 4, 4, 0, 4}, {7, 4, 4, 1, 4}, {7, 2, 4, 0, 4}, {0x103, 8, 4, 0x400100, 4}, {0x104, 4, 4, 1, 4}, {99, 6, 3, 0, 6},
    };
    for (const Setting& s : settings) {
        uint32_t type = GuestScratch(4), buffer = GuestScratch(8), length_out = GuestScratch(4);
        std::memset(GuestPtr(buffer), 0xCC, 8);
        EXPECT_EQ(CallOrdinal(ctx, 24, {s.index, type, buffer, s.length, length_out}), 0u);
        SCOPED_TRACE(s.index);
        EXPECT_EQ(ReadGuestU32(type), s.type);
        EXPECT_EQ(ReadGuestU32(length_out), s.result_length);
        // The buffer must be zero for the given length and keep its 0xCC filling behind it. With
        // length 2 that is two zero bytes and six of 0xCC. The lengths in the table must not
        // exceed 8, or the subtraction below wraps.
        uint8_t expected[8];
        std::memset(expected, 0, s.length);
        std::memset(expected + s.length, 0xCC, 8 - s.length);
        if (s.length >= 4) std::memcpy(expected, &s.value, 4);
        EXPECT_EQ(std::memcmp(GuestPtr(buffer), expected, 8), 0);
    }

    uint32_t pci = GuestScratch(8);
    std::memset(GuestPtr(pci), 0xCC, 8);
    CallOrdinal(ctx, 46, {0, 0, 0, pci, 4, 1});  // a write changes nothing
    EXPECT_EQ(ReadGuestU32(pci), 0xCCCCCCCCu);
    // The last argument chooses between writing (1) and reading (0). A read of 4 bytes stores four
    // zeros and leaves the bytes behind them alone.
    CallOrdinal(ctx, 46, {0, 0, 0, pci, 4, 0});
    EXPECT_EQ(ReadGuestU32(pci), 0u);
    EXPECT_EQ(ReadGuestU32(pci + 4), 0xCCCCCCCCu);

    uint32_t device_out = GuestScratch(4);
    // The device is returned through the last argument, and its address must lie in the kernel
    // area, whose end is exclusive.
    CallOrdinal(ctx, 65, {0, 100, 0, 0, 0, device_out});
    EXPECT_GE(ReadGuestU32(device_out), kKernelAreaBase);
    EXPECT_LT(ReadGuestU32(device_out), kKernelAreaEnd);

    // A loaded section's count; unloading one that is not loaded fails.
    uint32_t section = GuestScratch(32);
    // The count lives at +24 and starts at 1. One load makes it 2, two unloads bring it to 0, and
    // the third unload fails and leaves it at 0 instead of wrapping round.
    WriteGuestU32(section + 24, 1);
    EXPECT_EQ(CallOrdinal(ctx, 327, {section}), 0u);
    EXPECT_EQ(ReadGuestU32(section + 24), 2u);
    EXPECT_EQ(CallOrdinal(ctx, 328, {section}), 0u);
    EXPECT_EQ(CallOrdinal(ctx, 328, {section}), 0u);
    EXPECT_EQ(CallOrdinal(ctx, 328, {section}), 0xC000000Du);
    EXPECT_EQ(ReadGuestU32(section + 24), 0u);
}

}  // namespace
