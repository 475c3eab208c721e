/*
 * Turns the player's actions and the copy worker's progress into the texts, bar and button states
 * of state.view, and returns a SetupAction where the window has to act. SetupDialogInit comes
 * first; SetupDialogStartCopy then runs state.job on a thread, SetupDialogTimer polls its
 * counters, and SetupDialogWorkerDone joins the thread before it reads the outcome. Stopping is a
 * request: the handlers raise progress.cancel, and the buttons keep their running state until the
 * worker has returned.
 */
#include "setup/setup_dialog.h"

#include <filesystem>
#include <system_error>

#include "setup/installer.h"
#include "setup/shortcuts.h"

namespace {
// The folder that start-up made current: the data folder that "game" goes into.
std::string DataFolderText() {
    std::error_code ec;
    std::string folder = std::filesystem::current_path(ec).string();
    return ec ? std::string("the program's data folder") : folder;
}

void SetButtons(SetupDialogState& state, bool running) {
    state.running = running;
    state.view.choose_enabled = !running;
    state.view.start_enabled = !running && state.files_ok;
    state.view.cancel_label = running ? "Stop" : "Quit";
}
}  // namespace

void SetupDialogInit(SetupDialogState& state, const std::string& problem, bool files_ok) {
    state.problem = problem;
    state.files_ok = files_ok;
    state.quit_after_stop = false;
    state.error.clear();
    state.view = SetupDialogView{};
    state.view.intro =
        files_ok ? "The game files are set up. You can install them again from a disc image or a folder, or only "
                   "make shortcuts and start the game."
                 : "To play, this program needs the files from your own Tarnwick disc (the US release for the "
                   "original Xbox). Choose a disc image of it, or a folder with the files copied from it. They are "
                   "copied into the \"game\" folder in " + DataFolderText() + ".";
    state.view.status = problem;
    state.view.start_visible = files_ok;
    SetButtons(state, false);
}

bool SetupDialogMayChoose(const SetupDialogState& state) { return !state.running; }

void SetupDialogStartCopy(SetupDialogState& state, const std::string& path) {
    // A worker that has returned stays joinable, and assigning over a joinable std::thread
    // terminates the program, so the old one is joined first.
    SetupDialogJoin(state);
    state.progress.cancel = false;
    state.progress.done_bytes = 0;
    state.progress.total_bytes = 0;
    state.error.clear();
    SetButtons(state, true);
    size_t slash = path.find_last_of('/');
    state.view.status = "Checking " + (slash == std::string::npos ? path : path.substr(slash + 1)) + "...";
    state.view.bar = 0;
    // The path is copied because the thread outlives this call. The state is held by reference, so
    // it must stay in place until the join; the worker writes state.error, which is read after
    // that.
    state.worker = std::thread([&state, path] {
        bool ok = state.job(path, state.progress, state.error);
        if (state.post_done) state.post_done(ok);
    });
}

void SetupDialogTimer(SetupDialogState& state) {
    uint64_t done = state.progress.done_bytes;
    uint64_t total = state.progress.total_bytes;
    int phase = state.progress.phase;
    if (total != 0 && phase == 1) {
        // Multiplying before dividing keeps the integer precision: 3 of 4 GB gives 750 of 1000. A
        // done count above the total is capped at the full bar.
        state.view.bar = static_cast<int>(std::min<uint64_t>(done, total) * kSetupBarRange / total);
        // Once a stop was asked for, "Stopping..." stays until the worker has ended.
        if (!state.progress.cancel)
            state.view.status = "Copying the game files: " + FormatGigabytes(done) + " of " + FormatGigabytes(total);
    } else if (phase == 2) {
        state.view.status = "Finishing...";
    }
}

SetupAction SetupDialogWorkerDone(SetupDialogState& state, bool ok) {
    SetupDialogJoin(state);
    SetButtons(state, false);
    if (ok) {
        state.view.bar = kSetupBarRange;
        state.view.status = "The game files are set up.";
        return SetupAction::Finish;
    }
    state.view.bar = 0;
    state.view.status = state.error;
    // After a failed or stopped copy the window stays open for another try, unless it was the
    // close button that asked for the stop.
    return state.quit_after_stop ? SetupAction::Quit : SetupAction::None;
}

SetupAction SetupDialogStartPressed(const SetupDialogState& state) {
    return !state.running && state.files_ok ? SetupAction::Finish : SetupAction::None;
}

SetupAction SetupDialogCancelPressed(SetupDialogState& state) {
    if (!state.running) return SetupAction::Quit;
    state.progress.cancel = true;
    // The latest press counts: Stop after a close request withdraws the quit.
    state.quit_after_stop = false;
    state.view.status = "Stopping...";
    return SetupAction::None;
}

SetupAction SetupDialogClosePressed(SetupDialogState& state) {
    if (!state.running) return SetupAction::Quit;
    state.progress.cancel = true;
    // The window cannot go yet, since the worker still uses the state. SetupDialogWorkerDone
    // answers Quit once the job has returned false.
    state.quit_after_stop = true;
    return SetupAction::None;
}

std::string SetupDialogFinish(bool desktop, bool menu) {
    if (!desktop && !menu) return {};
    std::string error, report;
    if (MakeShortcuts(desktop, menu, error, &report)) return {};
    return report + " The game will start anyway.";
}

void SetupDialogJoin(SetupDialogState& state) {
    if (state.worker.joinable()) state.worker.join();
}
