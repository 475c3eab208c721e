/*
 * Makes real shortcuts in a throwaway home and reads them back, then hands the entry text to
 * GLib's launcher and to desktop-file-validate. Each case starts with EnterFreshHome, which
 * empties one home path shared by the process, so no shortcut of an earlier case can satisfy a
 * later check. DesktopEntryText is called directly where awkward program paths are tried, since
 * MakeShortcuts takes no path.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "setup/shortcuts.h"
#include "setup_fixtures.h"

namespace fs = std::filesystem;

namespace TW_TEST_FILE_ID {
// An unreadable file and a missing key both give an empty string, so a failed shortcut shows up as
// a plain mismatch.
std::string KeyOf(const std::string& path, const char* key) {
    GKeyFile* file = g_key_file_new();
    std::string value;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (char* v = g_key_file_get_string(file, "Desktop Entry", key, nullptr)) {
            value = v;
            g_free(v);
        }
    }
    g_key_file_free(file);
    return value;
}

// A key's value in a desktop file's text (as GLib reads it).
std::string KeyOfText(const std::string& text, const char* key) {
    GKeyFile* file = g_key_file_new();
    std::string value;
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        if (char* v = g_key_file_get_string(file, "Desktop Entry", key, nullptr)) {
            value = v;
            g_free(v);
        }
    }
    g_key_file_free(file);
    return value;
}

TEST(Shortcuts, MakesBothShortcutsAndOverwritesThemAgain) {
    std::string home = EnterFreshHome();
    fs::create_directories(home + "/Desktop");
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(MakeShortcuts(true, true, error)) << error;
    // The second call meets the files of the first and must replace them; the counts below would
    // show a second copy beside them.
    ASSERT_TRUE(MakeShortcuts(true, true, error)) << error;
    std::string log = testing::internal::GetCapturedStderr();
    std::string desktop = home + "/Desktop/Tarnwick Vavedi.desktop";
    std::string menu = home + "/data/applications/Tarnwick Vavedi.desktop";
    EXPECT_NE(log.find("setup: shortcut " + desktop), std::string::npos) << log;
    std::string exe = ExecutablePath();
    for (const std::string& path : {desktop, menu}) {
        EXPECT_EQ(KeyOf(path, "Name"), "Tarnwick Vavedi");
        EXPECT_EQ(KeyOf(path, "Path"), fs::path(exe).parent_path().string());
        EXPECT_EQ(KeyOf(path, "Terminal"), "true");
        // Exec is quoted even for a plain path. Comparing it unescaped holds as long as the test
        // program's own path has no character that Exec escapes.
        EXPECT_EQ(KeyOf(path, "Exec"), "\"" + exe + "\"");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    }
    // Nothing but the two shortcuts (no temporary files left beside them).
    EXPECT_EQ(std::distance(fs::directory_iterator(home + "/Desktop"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(home + "/data/applications"), fs::directory_iterator()), 1);
}

TEST(Shortcuts, AMissingFolderFailsOnlyItsOwnShortcut) {
    std::string home = EnterFreshHome();
    fs::create_directories(home + "/Desktop");
    WriteFileBytes(home + "/data", "not a folder");  // the applications folder cannot be made
    std::string error;
    // The desktop shortcut succeeds and the menu one fails: the result is false if either fails,
    // and the error is that of the failed one.
    EXPECT_FALSE(MakeShortcuts(true, true, error));
    EXPECT_EQ(error, "No such folder.");
    EXPECT_TRUE(fs::exists(home + "/Desktop/Tarnwick Vavedi.desktop"));
    // Asking for neither shortcut counts as success, even with the applications folder still
    // blocked.
    EXPECT_TRUE(MakeShortcuts(false, false, error));
}

TEST(Shortcuts, TheDesktopFolderIsNeverCreated) {
    std::string home = EnterFreshHome();
    std::string error;
    EXPECT_FALSE(MakeShortcuts(true, false, error));
    EXPECT_EQ(error, "No such folder.");
    EXPECT_FALSE(fs::exists(home + "/Desktop"));
    // The menu's folder is made when it is missing.
    EXPECT_TRUE(MakeShortcuts(false, true, error));
    EXPECT_TRUE(fs::exists(home + "/data/applications/Tarnwick Vavedi.desktop"));
}

// GLib's own launcher starts the program from a shortcut whose path holds the characters
// that are special in the Exec key, from the program's folder. ('%' is left out: GLib's
// loader looks for the program before it undoes "%%", so it would not load the file.)
TEST(Shortcuts, AnyExecutablePathSurvivesTheLauncher) {
    std::string home = EnterFreshHome();
    // The double quote, backquote, dollar sign and backslash need escaping inside a quoted Exec
    // argument. $HOME and `x` would also change visibly if a shell expanded them.
    std::string folder = home + "/odd \"dir\" $HOME `x` \\ it's";
    fs::create_directories(folder);
    std::string program = folder + "/run me";
    // Writes its own path and working folder to a temporary name, then renames it: the wait below
    // looks for the final name and so cannot read a half-written file.
    WriteFileBytes(program, "#!/bin/sh\nprintf '%s\\n%s' \"$0\" \"$(pwd)\" > \"$TW_TEST_LAUNCH_OUT.tmp\"\n"
                            "mv \"$TW_TEST_LAUNCH_OUT.tmp\" \"$TW_TEST_LAUNCH_OUT\"\n");
    fs::permissions(program, fs::perms::owner_all);
    std::string out = home + "/launched";
    setenv("TW_TEST_LAUNCH_OUT", out.c_str(), 1);

    std::string text = DesktopEntryText(program);
    // An empty text has no Terminal line, and replace would throw on the failed find.
    ASSERT_FALSE(text.empty());
    // No terminal emulator here: the launch itself is what is tested.
    text.replace(text.find("Terminal=true"), 13, "Terminal=false");
    WriteFileBytes(home + "/t.desktop", text);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((home + "/t.desktop").c_str());
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_object_unref(info);
    // The launch returns without waiting for the program, so the result is polled for: 500 rounds
    // of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFileBytes(out), program + "\n" + folder);

    // A percent sign starts a field code in Exec, so a literal one is doubled.
    EXPECT_NE(DesktopEntryText("/opt/50%/tarnwick").find("Exec=\"/opt/50%%/tarnwick\"\n"), std::string::npos);
    // A path with a line break gets no entry at all: an empty text is the refusal.
    EXPECT_EQ(DesktopEntryText("/tmp/new\nline/tarnwick"), "");
}

// The freedesktop reference checker accepts what we write, for plain and awkward program paths.
TEST(Shortcuts, DesktopFileValidateAcceptsTheShortcut) {
    const std::string validate = TW_DESKTOP_FILE_VALIDATE;
    ASSERT_FALSE(validate.empty()) << "desktop-file-validate is missing (scripts/install-deps installs it)";
    std::string home = EnterFreshHome();
    for (const std::string& program :
         {std::string("/opt/tarnwick/tarnwick"), std::string("/opt/50%/tarnwick"),
          std::string("/home/a b/odd \"dir\" $HOME `x` \\ it's/tarnwick"), std::string("/srv/caf\xC3\xA9/tarnwick")}) {
        const std::string text = DesktopEntryText(program);
        ASSERT_FALSE(text.empty()) << program;
        EXPECT_NE(KeyOfText(text, "Comment"), KeyOfText(text, "Name")) << text;
        const std::string path = home + "/Tarnwick Vavedi.desktop";
        WriteFileBytes(path, text);
        ChildResult r = RunChild({validate, path});
        EXPECT_EQ(r.exit_code, 0) << program << "\n" << text << r.out << r.err;
        // The checker can print hints and still exit with 0, so its silence is required as well.
        EXPECT_EQ(r.out + r.err, "") << program << "\n" << text;
    }
}

}  // namespace TW_TEST_FILE_ID
