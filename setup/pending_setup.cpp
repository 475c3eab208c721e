// Start-up's seam to the game-file setup until the setup subsystem fills it.
#include "runtime/log.h"
#include "setup/game_files.h"

std::string ValidateGameFolder(const std::string&) { return {}; }

bool RunSetupWindow(const std::string&, bool) {
    LogLine("setup: the window could not be opened (%lu)", 0ul);
    return false;
}

bool InstallGameFiles(const std::string&, InstallProgress&, std::string& error) {
    error = "The installer is not available in this build.";
    return false;
}
