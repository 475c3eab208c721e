/*
 * Collects overrides in a locked map and merges them with the process environment when the child's
 * list is built.
 */
#include "platform/relaunch_env.h"

#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace {
std::mutex store_mutex;
std::map<std::string, std::string> store;
}  // namespace

void SetRelaunchVariable(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(store_mutex);
    store[name] = value;
}

std::vector<std::string> BuildRelaunchEnvironment() {
    std::lock_guard<std::mutex> lock(store_mutex);
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
        // Skipping overridden names avoids duplicates: A=1 and B=3 with A stored as 2 give B=3,
        // A=2.
        if (store.count(name)) continue;
        result.emplace_back(*e);
    }
    for (auto& [name, value] : store) result.push_back(name + "=" + value);
    return result;
}
