// The guest handle table: dispatcher objects and files share it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct GuestFile;  // an open host file of the guest; closing its last reference closes the host file

enum : uint32_t { kHandleDispatcher = 0, kHandleFile = 1, kHandleSymbolicLink = 2 };

struct HandleRecord {
    uint32_t kind = kHandleDispatcher;
    uint32_t object = 0;               // guest address of a dispatcher object
    std::shared_ptr<GuestFile> file;   // kind 1
    std::string name;                  // empty for dispatcher objects
};

constexpr uint32_t kCurrentThreadPseudoHandle = 0xFFFFFFFE;

// All of these run under the guest run lock.
uint32_t CreateHandle(const HandleRecord& record);
HandleRecord* LookupHandle(uint32_t handle);
bool CloseGuestHandle(uint32_t handle);
uint32_t HandleToObject(uint32_t handle);
