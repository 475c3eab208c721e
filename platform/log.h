// Logging and fatal errors: one flushed line per event on standard error.
#pragma once

#define TW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

constexpr const char* kProductTitle = "Tarnwick Vavedi";
constexpr const char* kProductVersion = "0.9.0";

// Writes the formatted text and a line end to standard error and flushes it.
void LogLine(const char* format, ...) TW_PRINTF(1, 2);
// Drops every later LogLine; fatal errors still print. For fuzz targets, which feed
// the program millions of inputs that it logs as bad.
void SilenceLog();
// True when standard error is a terminal rather than a file or pipe.
bool StderrIsConsole();
// The internal-error exit: "FATAL: ..." on standard error, a box when on a console, exit code 1.
[[noreturn]] void FatalError(const char* format, ...) TW_PRINTF(1, 2);
// The exit for a file that cannot be used (a damaged or unreadable XBE): the same
// "FATAL: ..." line, and a warning box that does not call it an internal error.
[[noreturn]] void FatalFileError(const char* format, ...) TW_PRINTF(1, 2);
// The user-facing exit for problems the player can fix: the text, a warning box when on a console, exit code 1.
[[noreturn]] void FatalErrorText(const char* text);
