// The user's freedesktop folders (XDG base and user directories).
#pragma once
#include <string>

// The desktop folder (XDG_DESKTOP_DIR, else ~/Desktop); empty when it cannot be resolved.
std::string DesktopFolder();
// $XDG_DATA_HOME/applications (default ~/.local/share/applications); empty when unknown.
std::string ApplicationsFolder();
