#include "setup/shortcuts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/desktop_folders.h"
#include "platform/log.h"
#include "platform/process.h"

namespace {
// A value of the "string" type escapes its backslashes.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One quoted argument of the Exec key: inside the quotes '"', '`', '$' and '\' take a
// backslash, '%' is doubled (it starts field codes), then the value escapes as a string.
std::string QuoteExecArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeValue(quoted);
}

bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Writes the file through a temporary file beside it, so a reader never sees half of it.
// On failure, reason holds the system's reason.
bool WriteFileReplacing(const std::string& path, const std::string& text, std::string& reason) {
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    int error = 0;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) error = errno ? errno : EIO;
    // Desktops launch a desktop file from the desktop only when it is executable.
    if (::fchmod(fd, 0755) != 0 && !error) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(name.data(), path.c_str()) != 0) error = errno;
    if (!error) return true;
    ::unlink(name.data());
    reason = std::strerror(error);
    return false;
}
}  // namespace

std::string DesktopEntryText(const std::string& executable) {
    if (executable.empty() || HasControlBytes(executable)) return {};
    std::string folder = std::filesystem::path(executable).parent_path().string();
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Tarnwick Vavedi\n";
    text += "Comment=Play Tarnwick from your own game files\n";
    text += "Exec=" + QuoteExecArgument(executable) + "\n";
    text += "Path=" + EscapeValue(folder) + "\n";
    text += "Icon=applications-games\n";
    text += "Terminal=true\n";
    text += "Categories=Game;\n";
    return text;
}

bool MakeShortcutIn(const std::string& folder, bool create_folder, std::string& error, std::string& reason) {
    std::error_code ec;
    if (!folder.empty() && create_folder) std::filesystem::create_directories(folder, ec);
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        error = "No such folder.";
        reason = folder.empty() ? "its folder is not known" : "there is no folder " + folder;
        if (create_folder && ec) reason = "the folder " + folder + " could not be made: " + ec.message();
        return false;
    }
    std::string path = folder + "/" + kShortcutFileName;
    std::string text = DesktopEntryText(ExecutablePath());
    if (text.empty()) {
        error = "The shortcut could not be made.";
        reason = "the program's path cannot be written into a shortcut";
        return false;
    }
    if (!WriteFileReplacing(path, text, reason)) {
        error = "The shortcut could not be made.";
        reason = path + " could not be written: " + reason;
        return false;
    }
    LogLine("setup: shortcut %s", path.c_str());
    return true;
}

bool MakeShortcuts(bool desktop, bool menu, std::string& error, std::string* report) {
    bool ok = true;
    auto make = [&](const char* which, const std::string& folder, bool create_folder) {
        std::string reason;
        if (MakeShortcutIn(folder, create_folder, error, reason)) return;
        ok = false;
        LogLine("setup: the %s shortcut could not be made: %s", which, reason.c_str());
        if (report) {
            if (!report->empty()) *report += " ";
            *report += std::string("The ") + which + " shortcut could not be made: " + reason + ".";
        }
    };
    // The desktop is the user's own: it is never created here. The applications folder
    // is missing on many fresh accounts, and belongs to the menu, so it is made.
    if (desktop) make("desktop", DesktopFolder(), false);
    if (menu) make("applications menu", ApplicationsFolder(), true);
    return ok;
}
