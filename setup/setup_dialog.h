// The setup window's behaviour, apart from its widgets: what it shows in each state and
// how it answers the player's actions, the copy worker and its timer. The window of
// setup/gtk_setup_dialog.h draws the view and forwards its events here.
#pragma once
#include <functional>
#include <string>
#include <thread>

#include "setup/game_files.h"

constexpr int kSetupBarRange = 1000;

// What the widgets show.
struct SetupDialogView {
    std::string intro;
    std::string status;
    int bar = 0;  // 0..kSetupBarRange
    bool choose_enabled = true;
    bool start_visible = false;
    bool start_enabled = false;
    std::string cancel_label = "Quit";
};

// What the window must do after an event.
enum class SetupAction {
    None,
    Finish,  // make the ticked shortcuts (SetupDialogFinish) and end with Start
    Quit,    // end the window without starting
};

struct SetupDialogState {
    std::string problem;
    bool files_ok = false;
    bool running = false;
    bool quit_after_stop = false;
    InstallProgress progress;
    std::string error;
    std::thread worker;
    SetupDialogView view;
    // The copy job, and how the worker tells the window's thread that it has returned
    // (called on the worker thread; the window then calls SetupDialogWorkerDone).
    std::function<bool(const std::string&, InstallProgress&, std::string&)> job = InstallGameFiles;
    std::function<void(bool ok)> post_done;
};

void SetupDialogInit(SetupDialogState& state, const std::string& problem, bool files_ok);
// The player chose a source: starts the worker. The window starts its 100 ms timer.
void SetupDialogStartCopy(SetupDialogState& state, const std::string& path);
// A choose button was pressed: false while a copy runs (the press is ignored).
bool SetupDialogMayChoose(const SetupDialogState& state);
// The 100 ms timer while a copy runs.
void SetupDialogTimer(SetupDialogState& state);
// The worker has returned (on the window's thread): joins it. The window stops its timer.
SetupAction SetupDialogWorkerDone(SetupDialogState& state, bool ok);
// The Start button.
SetupAction SetupDialogStartPressed(const SetupDialogState& state);
// The Quit / Stop button.
SetupAction SetupDialogCancelPressed(SetupDialogState& state);
// The window's close button.
SetupAction SetupDialogClosePressed(SetupDialogState& state);
// Makes the ticked shortcuts; the warning to show when that failed, else empty.
std::string SetupDialogFinish(bool desktop, bool menu);
// Joins a worker that is still there (before the state goes away).
void SetupDialogJoin(SetupDialogState& state);
