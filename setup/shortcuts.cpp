#include "setup/shortcuts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/desktop_folders.h"
#include "platform/process.h"
#include "runtime/log.h"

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
bool WriteFileReplacing(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Desktops launch a desktop file from the desktop only when it is executable.
    ok = ::fchmod(fd, 0755) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}
}  // namespace

std::string DesktopEntryText(const std::string& executable) {
    if (executable.empty() || HasControlBytes(executable)) return {};
    std::string folder = std::filesystem::path(executable).parent_path().string();
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Tarnwick Vavedi\n";
    text += "Comment=Tarnwick Vavedi\n";
    text += "Exec=" + QuoteExecArgument(executable) + "\n";
    text += "Path=" + EscapeValue(folder) + "\n";
    text += "Icon=applications-games\n";
    text += "Terminal=true\n";
    text += "Categories=Game;\n";
    return text;
}

bool MakeShortcutIn(const std::string& folder, bool create_folder, std::string& error) {
    std::error_code ec;
    if (!folder.empty() && create_folder) std::filesystem::create_directories(folder, ec);
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        error = "No such folder.";
        return false;
    }
    std::string path = folder + "/" + kShortcutFileName;
    std::string text = DesktopEntryText(ExecutablePath());
    if (text.empty() || !WriteFileReplacing(path, text)) {
        error = "The shortcut could not be made.";
        return false;
    }
    LogLine("setup: shortcut %s", path.c_str());
    return true;
}

bool MakeShortcuts(bool desktop, bool menu, std::string& error) {
    bool ok = true;
    // The desktop is the user's own: it is never created here. The applications folder
    // is missing on many fresh accounts, and belongs to the menu, so it is made.
    if (desktop && !MakeShortcutIn(DesktopFolder(), false, error)) ok = false;
    if (menu && !MakeShortcutIn(ApplicationsFolder(), true, error)) ok = false;
    return ok;
}
