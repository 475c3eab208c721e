// Where a user's program data lives: $XDG_DATA_HOME/tarnwick-vavedi (by default
// ~/.local/share/tarnwick-vavedi), and the folder the program was started in.
#pragma once
#include <string>

constexpr const char* kDataFolderName = "tarnwick-vavedi";

// The data folder's full path; empty when neither XDG_DATA_HOME (absolute) nor a
// home folder is known.
std::string DataFolderPath();
// Makes the folder (0700, with its missing parents) unless it exists; false with the
// system's reason when it cannot, or when the path is there but is not a folder.
bool MakeUserFolder(const std::string& path, std::string& reason);
// The current folder's full path; empty when it cannot be read.
std::string CurrentFolder();
// The path made absolute against the folder (unchanged when already absolute or empty).
std::string AbsolutePathFrom(const std::string& folder, const std::string& path);
