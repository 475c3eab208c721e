#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "setup/gtk_setup_dialog.h"
#include "setup/installer.h"
#include "setup_fixtures.h"

namespace fs = std::filesystem;

namespace TW_TEST_FILE_ID {
// A copy job that the test steers: it sits in the given phase until told to finish,
// or until a stop is asked for.
struct FakeJob {
    std::mutex m;
    std::condition_variable cv;
    bool finish = false;
    bool result = true;
    int reported = -1;  // what the worker posted: -1 nothing yet, else 0 / 1

    void Attach(SetupDialogState& s, int phase, uint64_t done, uint64_t total) {
        s.job = [this, phase, done, total](const std::string&, InstallProgress& p, std::string& error) {
            // The byte counts before the phase, as the real copy publishes them: the test
            // reads them once it sees the phase.
            p.total_bytes = total;
            p.done_bytes = done;
            p.phase = phase;
            std::unique_lock<std::mutex> lock(m);
            while (!finish && !p.cancel) cv.wait_for(lock, std::chrono::milliseconds(5));
            if (p.cancel) {
                error = "Stopped.";
                return false;
            }
            if (!result) error = "This folder has no default.xbe, so it holds no Xbox game.";
            return result;
        };
        s.post_done = [this](bool ok) {
            std::lock_guard<std::mutex> lock(m);
            reported = ok ? 1 : 0;
            cv.notify_all();
        };
    }
    void Finish(bool ok) {
        std::lock_guard<std::mutex> lock(m);
        result = ok;
        finish = true;
    }
    bool WaitReported() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [this] { return reported >= 0; }) && reported == 1;
    }
};

void ExpectIdle(const SetupDialogState& s) {
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.view.choose_enabled);
    EXPECT_EQ(s.view.cancel_label, "Quit");
    EXPECT_EQ(s.view.start_enabled, s.files_ok);
}

TEST(SetupDialog, OpensWithTheIntroductionAndProblemOfEachCase) {
    struct Case {
        const char* problem;
        bool files_ok;
        const char* intro_start;
        SetupAction on_start;
    } cases[] = {
        {"", false, "To play, this program needs the files", SetupAction::None},
        {"a problem", true, "The game files are set up.", SetupAction::Finish},
    };
    for (const Case& c : cases) {
        SetupDialogState s;
        SetupDialogInit(s, c.problem, c.files_ok);
        EXPECT_EQ(s.view.status, c.problem);
        EXPECT_EQ(s.view.start_visible, c.files_ok);
        EXPECT_EQ(s.view.intro.rfind(c.intro_start, 0), 0u) << s.view.intro;
        ExpectIdle(s);
        EXPECT_EQ(SetupDialogStartPressed(s), c.on_start);
        EXPECT_EQ(SetupDialogCancelPressed(s), SetupAction::Quit);
        EXPECT_EQ(SetupDialogClosePressed(s), SetupAction::Quit);
    }
}

TEST(SetupDialog, ShowsProgressAndStopsOnStopOrClose) {
    SetupDialogState s;
    SetupDialogInit(s, "", true);
    FakeJob job;
    job.Attach(s, 1, 1500000000, 7500000000);
    SetupDialogStartCopy(s, "/home/me/Tarnwick.iso");
    EXPECT_EQ(s.view.status, "Checking Tarnwick.iso...");
    EXPECT_TRUE(s.running);
    EXPECT_FALSE(s.view.choose_enabled);
    EXPECT_FALSE(s.view.start_enabled);
    EXPECT_EQ(s.view.cancel_label, "Stop");
    EXPECT_FALSE(SetupDialogMayChoose(s));
    while (s.progress.phase != 1) std::this_thread::yield();
    SetupDialogTimer(s);
    EXPECT_EQ(s.view.bar, 200);
    EXPECT_EQ(s.view.status, "Copying the game files: 1.5 GB of 7.5 GB");

    EXPECT_EQ(SetupDialogCancelPressed(s), SetupAction::None);  // Stop
    EXPECT_EQ(s.view.status, "Stopping...");
    SetupDialogTimer(s);
    EXPECT_EQ(s.view.status, "Stopping...");
    EXPECT_FALSE(job.WaitReported());
    EXPECT_EQ(SetupDialogWorkerDone(s, false), SetupAction::None);  // the window stays
    EXPECT_EQ(s.view.status, "Stopped.");
    EXPECT_EQ(s.view.bar, 0);
    ExpectIdle(s);

    // Closing the window during a copy stops it too, then ends the window.
    FakeJob closed;
    closed.Attach(s, 1, 0, 100);
    SetupDialogStartCopy(s, "/media/dvd/");
    EXPECT_EQ(s.view.status, "Checking ...");
    EXPECT_EQ(SetupDialogClosePressed(s), SetupAction::None);
    EXPECT_FALSE(closed.WaitReported());
    EXPECT_EQ(SetupDialogWorkerDone(s, false), SetupAction::Quit);
}

// Copies "files" with a job that ends by itself in the given phase; then one timer tick.
bool RunEndedJob(SetupDialogState& s, FakeJob& job, int phase, uint64_t bytes, bool ok) {
    job.Attach(s, phase, bytes, bytes);
    job.Finish(ok);
    SetupDialogStartCopy(s, "files");
    bool reported = job.WaitReported();
    SetupDialogTimer(s);
    return reported;
}

TEST(SetupDialog, ARefusedSourceEndsAtPhaseZeroAndASuccessFinishes) {
    SetupDialogState s;
    SetupDialogInit(s, "", false);
    FakeJob refused;
    EXPECT_FALSE(RunEndedJob(s, refused, 0, 0, false));
    EXPECT_EQ(s.view.status, "Checking files...");
    EXPECT_EQ(SetupDialogWorkerDone(s, false), SetupAction::None);
    EXPECT_EQ(s.view.status, "This folder has no default.xbe, so it holds no Xbox game.");
    EXPECT_EQ(s.view.bar, 0);

    FakeJob done;
    EXPECT_TRUE(RunEndedJob(s, done, 2, 10, true));
    EXPECT_EQ(s.view.status, "Finishing...");
    EXPECT_EQ(SetupDialogWorkerDone(s, true), SetupAction::Finish);
    EXPECT_EQ(s.view.status, "The game files are set up.");
    EXPECT_EQ(s.view.bar, kSetupBarRange);
}

TEST(SetupDialog, FinishMakesOnlyTheTickedShortcuts) {
    std::string home = EnterFreshHome();
    EXPECT_EQ(SetupDialogFinish(false, false), "");
    EXPECT_FALSE(fs::exists(home + "/data"));
    // No desktop folder: the menu shortcut is made, and the player is warned.
    // Which shortcut failed, and why.
    EXPECT_EQ(SetupDialogFinish(true, true),
              "The desktop shortcut could not be made: there is no folder " + home + "/Desktop. "
              "The game will start anyway.");
    EXPECT_TRUE(fs::exists(home + "/data/applications/Tarnwick Vavedi.desktop"));
}

// The real window under the test display: it shows the problem, installs from a folder
// chosen through its button, and ends with Start. One screenshot goes to the test log.
TEST(SetupWindow, InstallsFromAChosenFolderAndEndsWithStart) {
    std::string home = EnterFreshHome();
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the setup tests run under xvfb-run";
    ASSERT_TRUE(OpenSetupDisplay());
    WriteFolderTree("files", FixtureGameTree());
    fs::create_directories(home + "/Desktop");

    SetupDialogState state;
    std::string problem = "The game files were not found.";
    SetupDialogInit(state, problem, false);
    SetupWindow* w = CreateSetupWindow(state);
    bool asked_folder = false;
    w->choose = [&](bool folder, std::string& path) {
        asked_folder = folder;
        path = home + "/files";
        return true;
    };
    for (int i = 0; i < 50; ++i) PumpSetupWindow(false);
    while (gtk_events_pending()) PumpSetupWindow(false);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(w->status))), problem);
    EXPECT_FALSE(gtk_widget_get_visible(w->start));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w->window)), "Tarnwick Vavedi - setup");
    EXPECT_TRUE(gtk_widget_get_mapped(w->window));

    std::string shot = home + "/setup-window.png";
    ChildResult r = RunChild({TW_IMPORT, "-window", "root", shot});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::printf("setup window screenshot: %s\n", shot.c_str());

    gtk_button_clicked(GTK_BUTTON(w->choose_folder));
    EXPECT_TRUE(asked_folder);
    EXPECT_FALSE(gtk_widget_get_sensitive(w->choose_image));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w->cancel)), "Stop");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!w->ended && std::chrono::steady_clock::now() < deadline) PumpSetupWindow(false);
    EXPECT_TRUE(w->ended);
    EXPECT_TRUE(w->started);
    EXPECT_EQ(ValidateGameFolder("game/default.xbe"), "");
    EXPECT_TRUE(fs::exists("game/Maps/Deep/big.dat"));
    DestroySetupWindow(w);
}

TEST(SetupWindow, TheImageFilterTakesEitherLetterCase) {
    ASSERT_TRUE(OpenSetupDisplay());
    GtkFileFilter* filter = MakeDiscImageFilter();
    g_object_ref_sink(filter);
    for (auto [name, shown] : {std::pair{"game.iso", true}, {"GAME.ISO", true}, {"Game.XIso", true},
                               {"game.xiso", true}, {"game.img", false}, {"iso", false}}) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != 0, shown) << name;
    }
    g_object_unref(filter);
}

// GTK keeps a display it opened for the rest of the process, so the case runs in a fresh
// process of its own (the threadsafe death-test style starts the program anew).
TEST(SetupWindow, WithoutADisplayItLogsAndCountsAsQuitting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            std::exit(RunSetupWindow("", false) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "setup: the window could not be opened: no display could be reached\n");
}

}  // namespace TW_TEST_FILE_ID
