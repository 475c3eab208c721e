// Program entry and start-up order.
#pragma once
#include <string>

#include "setup/game_files.h"

// The entry function of the program. Returns only in the install mode and when
// the setup dialog is cancelled; the run path ends the calling thread instead.
int ProgramMain(int argc, char** argv);

// Wires draw assembly, clears, transfers and presentation into the GPU thread;
// before StartNv2a.
void InstallRendererHooks();

enum class StartMode { Install, Setup, Default, Explicit };

// The mode chosen by the first argument, compared whole and case-sensitively.
StartMode StartModeOf(int argc, char** argv);
// The XBE path up to and including its last '/' or '\', or "." when it has neither.
std::string DiscRootFolder(const std::string& xbe_path);

// Makes the running executable's folder current when "game/default.xbe" is not below the current folder.
void SetWorkingFolderToExe();
// True when the path exists (a folder counts).
bool PathExists(const std::string& path);

// The command-line installer: "tarnwick --install <source>". Returns the exit code:
// 0 installed, 1 failed, 2 usage error.
int RunInstallCommand(int argc, char** argv);
// The same with another installer in place of InstallGameFiles.
using GameFileInstaller = bool (*)(const std::string& source, InstallProgress& progress, std::string& error);
int RunInstallCommandWith(int argc, char** argv, GameFileInstaller installer);

extern const char* const kGameFilesNotFoundText;
