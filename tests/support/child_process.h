// Runs a program as a child process and collects what it printed.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ChildResult {
    int exit_code = -1;     // -1 when it did not exit normally
    int signal = 0;         // the signal that ended it, 0 when it exited
    std::string out;        // standard output
    std::string err;        // standard error
};

struct ChildOptions {
    std::string working_folder;                 // empty: the current folder
    std::map<std::string, std::string> env;     // added to (or replacing in) the environment
    std::vector<std::string> unset_env;         // removed from the environment
    int timeout_seconds = 60;
    // Non-empty: the child is killed (SIGKILL) as soon as its standard output holds a whole
    // line that starts with this text, rather than after a fixed time that a slow run misses.
    std::string kill_after_line;
};

// XDG_DATA_HOME is set to a fresh temporary folder unless options.env gives one.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});
// Runs body in a forked copy of this process (standard output and error collected);
// the child exits with 0 when body returns. For code that ends the process or faults.
ChildResult RunForked(const std::function<void()>& body, int timeout_seconds = 60);

// A fresh empty folder below the test's temporary folder, removed with its contents
// when the test program ends.
std::string MakeTempFolder(const std::string& tag);
// Removes the folders MakeTempFolder made in this process, for a process that ends
// without exit handlers.
void RemoveTempFoldersMade();
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
