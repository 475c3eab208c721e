/*
 * Writes log lines to standard error and ends the process on fatal errors. LogLine formats its
 * text and can be silenced; the fatal functions write directly, so silencing does not affect them,
 * and they finish through ExitProcessNow with code 1.
 */
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/process.h"

namespace {
std::atomic<bool> log_silenced{false};
}

void SilenceLog() { log_silenced.store(true, std::memory_order_relaxed); }

void LogLine(const char* format, ...) {
    if (log_silenced.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    char small[512];
    va_list copy;
    // Formatting uses up an argument list, and a long line is formatted twice, so the first pass
    // works on a copy.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A negative count means the text could not be formatted; the line is dropped.
    if (n < 0) {
        va_end(args);
        return;
    }
    // The count leaves out the terminating zero: 511 characters still fit here, while 512 take the
    // heap buffer of 513 bytes.
    if (static_cast<size_t>(n) < sizeof small) {
        std::fputs(small, stderr);
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, args);
        std::fputs(big.data(), stderr);
    }
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool StderrIsConsole() { return PlatformStderrIsTerminal(); }

namespace {
// "FATAL: <message>" on standard error, the box (lead + message + tail) on a console,
// exit code 1. The message is cut to 1,023 characters.
[[noreturn]] void EndWithFatalLine(const char* lead, const char* tail, MessageBoxIcon icon, const char* format,
                                   va_list args) {
    char message[1024];
    std::vsnprintf(message, sizeof message, format, args);
    std::fprintf(stderr, "FATAL: %s\n", message);
    // The line is out before the box is tried, so the reason is on record whatever happens to the
    // box.
    std::fflush(stderr);
    if (StderrIsConsole()) {
        std::string text = lead;
        text += message;
        text += tail;
        ShowMessageBox(kProductTitle, text.c_str(), icon);
    }
    ExitProcessNow(1);
}
}  // namespace

void FatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The program's log is the terminal it was started from.
    EndWithFatalLine("The game stopped because of an internal error:\n\n",
                     "\n\nThe terminal shows what happened just before.", MessageBoxIcon::Error, format, args);
}

void FatalFileError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    EndWithFatalLine("The game could not start:\n\n", "", MessageBoxIcon::Warning, format, args);
}

// The text is printed as given, without formatting or a "FATAL:" prefix, so percent signs in it
// are harmless.
void FatalErrorText(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (StderrIsConsole()) ShowMessageBox(kProductTitle, text, MessageBoxIcon::Warning);
    ExitProcessNow(1);
}
