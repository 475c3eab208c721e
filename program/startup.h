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

enum class StartMode { Install, Setup, Default, Explicit, Help, Version, UsageError };

// The mode chosen by the first argument, compared whole and case-sensitively: "--install",
// "--setup", "--help" or "-h", "--version", nothing at all (default), any other text that
// begins with '-' (a usage error), or the path of an XBE (explicit).
StartMode StartModeOf(int argc, char** argv);
// The XBE path up to and including its last '/' or '\', or "." when it has neither.
std::string DiscRootFolder(const std::string& xbe_path);

// Makes the user's data folder current (creating it) when "game/default.xbe" is not below
// the current folder. False with a sentence for the player when the folder cannot be used.
bool SetWorkingFolderToDataFolder(std::string& error);
// True when the path exists (a folder counts).
bool PathExists(const std::string& path);

// How the player starts this program, for the messages: the launcher script's path when
// it started the program (TW_LAUNCH_COMMAND), else the program's path as it was started;
// quoted for a shell where needed.
std::string LaunchCommand();
// The usage text, with the launch command.
std::string UsageText();
// "The game files were not found..." for the default and setup modes: where they were
// looked for and how to install them from the command line.
std::string GameFilesNotFoundText();

// The command-line installer: "tarnwick --install <source>". Returns the exit code:
// 0 installed, 1 failed or stopped (Ctrl+C, SIGTERM), 2 usage error. A relative
// source is taken from the folder the program was started in.
int RunInstallCommand(int argc, char** argv);
// The same with another installer in place of InstallGameFiles.
using GameFileInstaller = bool (*)(const std::string& source, InstallProgress& progress, std::string& error);
int RunInstallCommandWith(int argc, char** argv, GameFileInstaller installer);
