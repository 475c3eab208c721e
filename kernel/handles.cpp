/*
 * Maps guest handle numbers to records in one table: CreateHandle stores a copy under a new
 * number, the others find or erase it, and HandleToObject accepts dispatcher objects only.
 */
#include "kernel/handles.h"

#include <unordered_map>

#include "kernel/run_lock.h"
#include "runtime/guest_context.h"

namespace {
std::unordered_map<uint32_t, HandleRecord> handle_table;
uint32_t next_handle = 0x1000;
}  // namespace

uint32_t CreateHandle(const HandleRecord& record) {
    uint32_t handle = next_handle;
    // Closing a handle does not free its number for the next one: 0x1000, 0x1004, 0x1008 and so
    // on.
    next_handle += 4;
    handle_table.emplace(handle, record);
    return handle;
}

HandleRecord* LookupHandle(uint32_t handle) {
    auto it = handle_table.find(handle);
    return it == handle_table.end() ? nullptr : &it->second;
}

bool CloseGuestHandle(uint32_t handle) {
    // Erasing the record drops its file reference, which closes the host file.
    return handle_table.erase(handle) != 0;
}

uint32_t HandleToObject(uint32_t handle) {
    // Has no table entry; it resolves to the caller's KTHREAD, or 0 without a bound context.
    if (handle == kCurrentThreadPseudoHandle) {
        GuestContext* ctx = CurrentGuestContext();
        return ctx ? ctx->kthread : 0;
    }
    HandleRecord* record = LookupHandle(handle);
    if (!record || record->kind != kHandleDispatcher) return 0;
    return record->object;
}
