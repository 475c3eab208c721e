// Process-level calls of the host.
#pragma once
#include <string>

// Flushes the standard streams and ends the process at once with the code;
// no static destructor runs beside live threads.
[[noreturn]] void ExitProcessNow(int code);
// isatty(2).
bool PlatformStderrIsTerminal();
// Full path of the running executable, or the empty text. Works on any thread, also
// after the main thread has ended (use it, not /proc/self/exe, for a relaunch too).
std::string ExecutablePath();
// True when the host has an entry at the path (a folder counts).
bool HostPathExists(const std::string& path);
// Makes the folder current; false when it cannot.
bool SetCurrentFolder(const std::string& folder);
// Folder for temporary files: $TMPDIR, else /tmp (with a trailing '/').
std::string TempFolder();
