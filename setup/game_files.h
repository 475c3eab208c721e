// What start-up needs of the game-file setup: the check, the dialog, the installer.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

struct InstallProgress {
    std::atomic<uint64_t> done_bytes{0};
    std::atomic<uint64_t> total_bytes{0};
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> phase{0};  // 0 preparing, 1 copying, 2 finishing
};

// Empty when the XBE at the path has the expected digest and "entry.lin" lies beside it
// (and when the path does not exist); otherwise one user-facing sentence. Never ends the program.
std::string ValidateGameFolder(const std::string& xbe_path);
// True when the setup window has a display to open on.
bool SetupWindowCanOpen();
// Shows the setup dialog modally; true when the player ended it with its start button.
bool RunSetupWindow(const std::string& problem, bool files_valid);
// Copies the game files from a disc image or folder into "game"; false with a sentence in error.
bool InstallGameFiles(const std::string& source, InstallProgress& progress, std::string& error);
