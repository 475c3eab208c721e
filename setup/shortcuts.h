// Shortcuts to the program: freedesktop .desktop files on the desktop and in the
// applications menu.
#pragma once
#include <string>

constexpr const char* kShortcutFileName = "Tarnwick Vavedi.desktop";

// Makes the requested shortcuts; true when every requested one was made (and when none
// was). Both are attempted; error holds the sentence of the last failure, and `report`
// (when given) one sentence per failed shortcut saying which one and why.
bool MakeShortcuts(bool desktop, bool menu, std::string& error, std::string* report = nullptr);
// Writes the shortcut into the folder (replacing one of the same name). On failure,
// error is "No such folder." or "The shortcut could not be made." and reason says why.
bool MakeShortcutIn(const std::string& folder, bool create_folder, std::string& error, std::string& reason);
// The .desktop text that starts the executable in a terminal from its own folder;
// empty when the path cannot be written into one.
std::string DesktopEntryText(const std::string& executable);
