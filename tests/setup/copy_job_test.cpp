/*
 * Runs the installer's copy job on real files in temporary folders and compares whole folder trees
 * before and after. A source, either a folder or a disc image, is checked first, then copied by
 * way of "game.partial", and only a complete copy becomes "game", with the older folder kept under
 * a free "game.old" name. The tests replace single functions of CopyJobHost, such as read and
 * free_space, to cause a short read, a stop or a full disk at an exact moment. Paths are relative,
 * so each test must enter its temporary folder before it does anything else.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "setup/installer.h"
#include "setup_fixtures.h"

namespace fs = std::filesystem;

namespace TW_TEST_FILE_ID {
// Every file below a folder with its bytes, for comparing two trees.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    // A missing folder gives an empty map, since the iterator would throw on it.
    if (!fs::exists(root)) return files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        // Names are relative to the root, so two trees in different places compare equal when
        // their contents do.
        std::string name = fs::relative(e.path(), root).generic_string();
        // Folders get an entry of their own, so an empty one that is missing or added is noticed.
        // The iterator does not enter linked folders.
        files[name] = e.is_directory() ? std::string("<dir>") : ReadFileBytes(e.path());
    }
    return files;
}

// Holds the progress where a replaced host function can reach it, which a test needs in order to
// raise the cancel flag in the middle of a copy.
struct Job {
    bool ok = false;
    std::string error;
    InstallProgress progress;
};

// What a finished job reported.
struct Outcome {
    bool ok;
    std::string error;
    struct {
        uint64_t done_bytes, total_bytes;
        int phase;
    } progress;
};

// The numbers are copied out of the progress object at the end, so the result can be returned by
// value.
Outcome Install(const std::string& source, const CopyJobHost& host = DefaultCopyJobHost()) {
    Job j;
    j.ok = InstallGameFilesWith(source, j.progress, j.error, host);
    return {j.ok, j.error, {j.progress.done_bytes, j.progress.total_bytes, j.progress.phase}};
}

// The working folder after a finished install from the fixture's files.
void ExpectFixtureInstalled() {
    auto installed = Snapshot("game");
    auto expected = Snapshot("expected");
    EXPECT_EQ(installed, expected);
    // A finished install leaves no working copy behind.
    EXPECT_FALSE(fs::exists("game.partial"));
}

// A working folder with the fixture as a folder ("files"), as an image ("disc.xiso"),
// the expected result ("expected") and an older installation in "game".
void MakeSources() {
    WriteFolderTree("files", FixtureGameTree());
    WriteFolderTree("expected", FixtureGameTree());
    WriteXdvdfsImage("disc.xiso", FixtureGameTree());
    // Gives every install an older game to put aside, recognisable by its text.
    WriteTree("game/default.xbe", "the old copy");
}

TEST(CopyJob, InstallsFromAFolderAndFromAnImageKeepingOldCopies) {
    EnterTempFolder("copy");
    MakeSources();
    // With game.old taken, the old game has to go to game.old2 and this marker has to stay as it
    // is.
    WriteTree("game.old/marker", "first old");
    // The leftover must not turn up in the installed game, so the folder has to be emptied before
    // it is used again.
    WriteTree("game.partial/leftover", "from an interrupted run");
    testing::internal::CaptureStderr();
    Outcome first = Install("files");
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first.ok) << first.error;
    ExpectFixtureInstalled();
    EXPECT_EQ(ReadFileBytes("game.old2/default.xbe"), "the old copy");
    EXPECT_EQ(ReadFileBytes("game.old/marker"), "first old");
    EXPECT_NE(log.find("setup: kept the old game folder as game.old2\n"), std::string::npos) << log;
    // The fixture's files besides the executable add up to 4,199,437 bytes.
    uint64_t total = FixtureXbe().size() + 10 + 5000 + (4u << 20) + 123;
    EXPECT_NE(log.find("setup: installed " + std::to_string(total) + " bytes from files\n"), std::string::npos) << log;
    EXPECT_EQ(first.progress.total_bytes, total);
    EXPECT_EQ(first.progress.done_bytes, total);
    EXPECT_EQ(first.progress.phase, 2);

    // The game installed a moment ago is now the old one. Two names are in use already, so it
    // moves to game.old3 complete.
    Outcome second = Install("disc.xiso");
    ASSERT_TRUE(second.ok) << second.error;
    ExpectFixtureInstalled();
    EXPECT_EQ(Snapshot("game.old3"), Snapshot("expected"));
    EXPECT_TRUE(fs::exists("files/default.xbe"));  // the source is never touched
}

TEST(CopyJob, TakesTheGameSubfolderAndLowerCasesTheTwoNamesStartUpLooksFor) {
    EnterTempFolder("copy");
    WriteTree("dvd/game/DEFAULT.XBE", FixtureXbe());
    // Only names at the top of the game folder are changed to lower case. The file of the same
    // name inside Maps keeps its spelling.
    WriteTree("dvd/game/Entry.Lin", "level");
    WriteTree("dvd/game/Maps/Entry.Lin", "stays as it is");
    Outcome j = Install("dvd");
    ASSERT_TRUE(j.ok) << j.error;
    EXPECT_EQ(ReadFileBytes("game/default.xbe"), FixtureXbe());
    EXPECT_EQ(ReadFileBytes("game/entry.lin"), "level");
    EXPECT_EQ(ReadFileBytes("game/Maps/Entry.Lin"), "stays as it is");
    // The check takes the path of the executable, not that of the folder around it.
    EXPECT_EQ(ValidateGameFolder("game/default.xbe"), "");
}

TEST(CopyJob, RefusesSourcesThatAreNotTheGameAndChangesNothing) {
    EnterTempFolder("copy");
    MakeSources();
    WriteTree("game.partial/leftover", "x");
    std::string wrong = FixtureXbe();
    // One changed byte in the executable is enough to make it count as another version.
    wrong[0] = 'Y';
    WriteTree("wrong/default.xbe", wrong);
    WriteTree("wrong/entry.lin", "x");
    WriteTree("nolevel/default.xbe", FixtureXbe());
    // An executable below a subfolder of any other name is not searched for; only a subfolder
    // called "game" is looked into.
    WriteTree("nested/sub/default.xbe", FixtureXbe());
    // A folder that merely bears the executable's name must not pass for it.
    fs::create_directories("dirxbe/default.xbe");
    WriteXdvdfsImage("wrong.iso", XDir("", {XFile("default.xbe", wrong), XFile("entry.lin", "x")}));
    // The upper-case name is still found in the image, so the refusal is about the level files and
    // not about the executable.
    WriteXdvdfsImage("nolevel.iso", XDir("", {XFile("DEFAULT.XBE", FixtureXbe())}));
    WriteXdvdfsImage("empty.iso", XDir("", {}));
    fs::create_directories("holder");
    // The source's path does not mention the program's own folder, so the refusal has to come from
    // where the link leads.
    fs::create_directory_symlink(fs::absolute("game"), "holder/game");
    // The sentences are compared in full because they are shown to the user. A path that does not
    // exist, such as "nowhere", is treated as a disc image, which explains its wording. The entry
    // "." is refused through its "game" subfolder, and ".." because the program's folder lies
    // inside it.
    struct Case {
        const char* source;
        std::string sentence;
    } cases[] = {
        {"game", "This is the program's own \"game\" folder. Choose the disc image or the folder you copied the files from."},
        {"holder", "This is the program's own \"game\" folder. Choose the disc image or the folder you copied the files from."},
        {"wrong", "The game in this folder is not the version this program was made for. Only the US release of Tarnwick for the original Xbox is supported, unmodified."},
        {"wrong.iso", "The game in this disc image is not the version this program was made for. Only the US release of Tarnwick for the original Xbox is supported, unmodified."},
        {"nolevel", "This folder has the game but not its level files (such as entry.lin)."},
        {"nolevel.iso", "This disc image has the game but not its level files (such as entry.lin)."},
        {"nested", "This folder has no default.xbe, so it holds no Xbox game."},
        {"dirxbe", "This folder has no default.xbe, so it holds no Xbox game."},
        {"empty.iso", "This disc image has no default.xbe, so it holds no Xbox game."},
        {"nowhere", "The disc image nowhere could not be opened: No such file or directory."},
        {"game.partial", "This lies in the program's own \"game.partial\" folder, which is emptied before copying. Choose the disc image or the folder you copied the files from."},
        {".", "This is the program's own \"game\" folder. Choose the disc image or the folder you copied the files from."},
        {"..", "This folder holds the program's own folder. Choose the disc image or the folder you copied the files from."},
    };
    // The snapshot includes the leftover in game.partial, so a refusal that came after that folder
    // was emptied would be noticed.
    auto before = Snapshot(".");
    for (const Case& c : cases) {
        Outcome j = Install(c.source);
        EXPECT_FALSE(j.ok) << c.source;
        EXPECT_EQ(j.error, c.sentence) << c.source;
        EXPECT_EQ(j.progress.phase, 0) << c.source;
    }
    EXPECT_EQ(Snapshot("."), before);
}

TEST(CopyJob, NeverDeletesASourceInsideGamePartial) {
    EnterTempFolder("copy");
    fs::create_directories("game.partial");
    WriteXdvdfsImage("game.partial/disc.xiso", FixtureGameTree());
    WriteFolderTree("game.partial/files", FixtureGameTree());
    // These sources are complete games and would pass the content checks. They have to be refused
    // for their location, before the working folder is emptied and they vanish with it.
    for (const char* source : {"game.partial/disc.xiso", "game.partial/files"}) {
        Outcome j = Install(source);
        EXPECT_FALSE(j.ok);
        EXPECT_TRUE(fs::exists(source)) << source;
    }
}

TEST(CopyJob, FailureStopAndFullDiskLeaveTheOldGameUntouched) {
    EnterTempFolder("copy");
    MakeSources();
    uint64_t total = FixtureXbe().size() + 10 + 5000 + (4u << 20) + 123;
    auto old_game = Snapshot("game");
    for (const char* source : {"files", "disc.xiso"}) {
        // The third read comes back short, half-way through the copy.
        CopyJobHost failing = DefaultCopyJobHost();
        // The count is shared, so it stays one count even if the function object is copied.
        auto reads = std::make_shared<int>(0);
        failing.read = [reads](void* b, size_t n, FILE* f) {
            size_t got = std::fread(b, 1, n, f);
            // Half the requested bytes are reported as read, which the job must treat as an error
            // and not as the end of the file.
            return ++*reads == 3 ? got / 2 : got;
        };
        Outcome failed = Install(source, failing);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error.rfind("Reading ", 0), 0u) << failed.error;
        EXPECT_NE(failed.error.find(" failed."), std::string::npos) << failed.error;
        // The first two reads went through, so the failure really falls in the middle of a copy.
        EXPECT_GT(failed.progress.done_bytes, 0u);

        // A stop asked for while the big file's first chunk is read, seen before its second.
        CopyJobHost stopping = DefaultCopyJobHost();
        // The callback needs this job's own cancel flag, so the installer is called directly and
        // not through Install.
        Job stopped;
        stopping.read = [&stopped](void* b, size_t n, FILE* f) {
            // A request for exactly 4 MiB occurs only for the big file's first chunk; its
            // remainder and the other reads are smaller.
            if (n == (4u << 20)) stopped.progress.cancel = true;
            return std::fread(b, 1, n, f);
        };
        stopped.ok = InstallGameFilesWith(source, stopped.progress, stopped.error, stopping);
        EXPECT_FALSE(stopped.ok);
        EXPECT_EQ(stopped.error, "Stopped.");

        // Free space: exactly the total and 256 MiB passes; one byte less is refused.
        CopyJobHost tight = DefaultCopyJobHost();
        // The reserve of 0x10000000 bytes is 256 MiB on top of the files themselves.
        uint64_t free_bytes = total + 0x10000000 - 1;
        tight.free_space = [&free_bytes](uint64_t& available) {
            available = free_bytes;
            return true;
        };
        Outcome full = Install(source, tight);
        EXPECT_FALSE(full.ok);
        // Sizes are given in units of a thousand million bytes with one decimal. Roughly 0.27 GB
        // free therefore reads as 0.3, and the few megabytes needed read as 0.0.
        EXPECT_EQ(full.error, "There is not enough free disk space: the game files need 0.0 GB, and 0.3 GB is free on this drive.");

        // Checked after three different failures: the old game has been neither changed nor
        // renamed, and the working folder is gone.
        EXPECT_EQ(Snapshot("game"), old_game) << source;
        EXPECT_FALSE(fs::exists("game.partial")) << source;
        EXPECT_FALSE(fs::exists("game.old")) << source;
    }
    // The boundary case comes last because it succeeds and so replaces the old game.
    CopyJobHost exact = DefaultCopyJobHost();
    exact.free_space = [total](uint64_t& available) {
        available = total + 0x10000000;
        return true;
    };
    Outcome fits = Install("files", exact);
    EXPECT_TRUE(fits.ok) << fits.error;
}

TEST(CopyJob, EmptyFilesAndFoldersNeverLookAtTheStopFlag) {
    EnterTempFolder("copy");
    // The fixture's executable must have bytes; everything else is empty.
    WriteTree("files/default.xbe", FixtureXbe());
    // A file without bytes has no chunk, and the flag is looked at only before a chunk.
    WriteTree("files/entry.lin", "");
    fs::create_directories("files/a/b");
    CopyJobHost host = DefaultCopyJobHost();
    // Declared before the callback that refers to it, and filled by the direct call below.
    Job j;
    host.read = [&j](void* b, size_t n, FILE* f) {
        j.progress.cancel = true;  // after the only chunk: nothing later may see it
        return std::fread(b, 1, n, f);
    };
    j.ok = InstallGameFilesWith("files", j.progress, j.error, host);
    EXPECT_TRUE(j.ok) << j.error;
    EXPECT_TRUE(fs::is_directory("game/a/b"));
    EXPECT_EQ(ReadFileBytes("game/entry.lin"), "");
}

TEST(CopyJob, LinksInsideAFolderSourceCannotPlaceFilesOutsideTheCopy) {
    EnterTempFolder("copy");
    WriteTree("files/default.xbe", FixtureXbe());
    WriteTree("files/entry.lin", "x");
    WriteTree("outside/secret", "linked");
    // The link targets are absolute because a relative target would be resolved from the folder
    // that holds the link.
    fs::create_directory_symlink(fs::absolute("outside"), "files/link");
    fs::create_symlink(fs::absolute("outside/secret"), "files/filelink");
    std::vector<SourceFile> list;
    std::string error;
    ASSERT_TRUE(ListSourceFolder("files", list, error)) << error;
    // Names in the list are joined to the target folder, so a part that leads upwards would place
    // a file outside it.
    for (const SourceFile& f : list) EXPECT_EQ(f.name.find(".."), std::string::npos) << f.name;
    Outcome j = Install("files");
    ASSERT_TRUE(j.ok) << j.error;
    // A linked file arrives as an ordinary copy of what it points to.
    EXPECT_EQ(ReadFileBytes("game/filelink"), "linked");
    EXPECT_TRUE(fs::is_directory("game/link"));  // a linked folder is not entered
    // The linked folder still holds only its one file, so nothing was written through the link.
    EXPECT_EQ(Snapshot("outside").size(), 1u);
}

TEST(CopyJob, FormatsGigabytes) {
    // A gigabyte here is a thousand million bytes. With units of 2 to the power of 30 the same
    // size would read 7.0.
    EXPECT_EQ(FormatGigabytes(7500000000ull), "7.5 GB");
    EXPECT_EQ(FormatGigabytes(0), "0.0 GB");
}

}  // namespace TW_TEST_FILE_ID
