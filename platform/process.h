// Process-level calls of the host.
#pragma once
#include <string>

// Flushes the standard streams and ends the process at once with the code;
// no static destructor runs beside live threads.
[[noreturn]] void ExitProcessNow(int code);
// isatty(2).
bool PlatformStderrIsTerminal();
// Full path of the running executable, or the empty text.
std::string ExecutablePath();
// Folder for temporary files: $TMPDIR, else /tmp (with a trailing '/').
std::string TempFolder();
