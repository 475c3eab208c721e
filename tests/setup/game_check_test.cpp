/*
 * Tests the check of a game folder and the file digest it rests on. ValidateGameFolder takes the
 * path of an executable and returns an empty string or a full sentence for the player, which is
 * compared word for word. The folders are built from a fixture executable whose digest this build
 * expects, and changing one bit of it gives the wrong version.
 */
#include <gtest/gtest.h>

#include "runtime/dispatch.h"
#include "setup/installer.h"
#include "setup_fixtures.h"

namespace TW_TEST_FILE_ID {
const char kVersionSentence[] =
    "The default.xbe in the \"game\" folder is not the version this program was made for. "
    "Only the US release of Tarnwick for the original Xbox is supported, unmodified.";
const char kLevelSentence[] =
    "The \"game\" folder has default.xbe but not the level files (such as entry.lin). "
    "All files from the disc are needed.";

TEST(Sha256File, AgreesWithSha256sumAcrossChunkBoundaries) {
    std::string dir = EnterTempFolder("sha");
    // 65536 and 65537 lie on and just past a 64 KiB boundary, and 300000 is four such blocks and
    // 37856 bytes more.
    for (size_t n : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{300000}}) {
        std::string path = dir + "/f" + std::to_string(n);
        WriteFileBytes(path, Pattern(n, static_cast<unsigned>(n)));
        ChildResult r = RunChild({"/usr/bin/sha256sum", path});
        ASSERT_EQ(r.exit_code, 0);
        // sha256sum prints 64 hex digits and then the file name, so only the digits are kept.
        EXPECT_EQ(Sha256File(path), r.out.substr(0, 64)) << n;
    }
    EXPECT_EQ(Sha256File(dir + "/missing"), "");
}

TEST(ValidateGameFolder, AnswersEachCase) {
    EnterTempFolder("check");
    std::string wrong = FixtureXbe();
    wrong[5] ^= 1;
    WriteTree("good/default.xbe", FixtureXbe());
    WriteTree("good/entry.lin", "x");
    WriteTree("wrong/default.xbe", wrong);
    WriteTree("wrong/entry.lin", "x");
    WriteTree("nolevel/default.xbe", FixtureXbe());
    WriteTree("leveldir/default.xbe", FixtureXbe());
    // A directory of that name is enough to pass, so the check asks whether entry.lin exists, not
    // what it is.
    std::filesystem::create_directories("leveldir/entry.lin");
    WriteTree("empty/default.xbe", "");
    // The executable may have another name; entry.lin is looked for beside the path given.
    WriteTree("elsewhere/deep/my.xbe", FixtureXbe());
    WriteTree("elsewhere/deep/entry.lin", "x");
    WriteTree("default.xbe", FixtureXbe());  // no folder part: entry.lin is looked for here
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"missing/default.xbe", ""},          {"good/default.xbe", ""},
        {"wrong/default.xbe", kVersionSentence}, {"nolevel/default.xbe", kLevelSentence},
        {"leveldir/default.xbe", ""},         {"empty/default.xbe", kVersionSentence},
        {"elsewhere/deep/my.xbe", ""},        {"default.xbe", kLevelSentence},
    };
    // A missing executable also gives an empty answer, so callers cannot take that as proof that
    // the game is there. An empty one counts as a wrong version.
    for (const Case& c : cases) EXPECT_EQ(ValidateGameFolder(c.path), c.expected) << c.path;
    // Adding just this file turns the last answer above into a pass.
    std::filesystem::copy_file("good/entry.lin", "entry.lin");
    EXPECT_EQ(ValidateGameFolder("default.xbe"), "");
}

TEST(ValidateGameFolder, LogsBothDigestsOfAWrongExecutable) {
    EnterTempFolder("check");
    std::string wrong = FixtureXbe();
    wrong.back() ^= 0x20;
    WriteTree("game/default.xbe", wrong);
    testing::internal::CaptureStderr();
    ValidateGameFolder("game/default.xbe");
    std::string log = testing::internal::GetCapturedStderr();
    // The whole log is compared, so any extra line fails. The digest is computed after the capture
    // has ended and cannot add to it.
    EXPECT_EQ(log, "game/default.xbe has SHA-256 " + Sha256File("game/default.xbe") + ", expected " +
                       TW_FIXTURE_XBE_SHA256 + "\n");
    EXPECT_STREQ(kExpectedXbeSha256, TW_FIXTURE_XBE_SHA256);
}

}  // namespace TW_TEST_FILE_ID
