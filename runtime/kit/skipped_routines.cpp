/*
 * Keeps a process-wide set of reported addresses behind a mutex, so each address is logged once,
 * whichever thread brings it first.
 */
#include "runtime/kit/skipped_routines.h"

#include <mutex>
#include <unordered_set>

#include "platform/log.h"

void LogSkippedRoutine(uint32_t address) {
    static std::mutex mutex;
    static std::unordered_set<uint32_t>* reported = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // Never freed, so late calls still find it.
    if (!reported) reported = new std::unordered_set<uint32_t>();
    if (!reported->insert(address).second) return;
    LogLine("dispatch: skipped guest routine %08X, which has no description and no translation", address);
}
