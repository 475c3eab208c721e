/*
 * Lays out the guest's 4 GB in one fixed host range and hands out pieces of its kernel area.
 * ReserveGuestMemory reserves everything, maps one shared section at two guest addresses so that
 * both show the same bytes, then commits RAM and the kernel area. It has to finish before guest
 * memory is read or AllocKernelArea is called.
 */
#include "runtime/guest_memory.h"

#include <cstring>
#include <mutex>

#include "platform/log.h"
#include "platform/memory.h"

namespace {
std::mutex kernel_area_mutex;
uint32_t kernel_area_cursor = kKernelAreaBase;
bool reserved = false;
}  // namespace

bool GuestMemoryReserved() { return reserved; }

void MapPhysicalRamView(int section_fd, uint32_t guest_address) {
    int error = 0;
    if (!MapSectionAt(section_fd, kGuestBase + guest_address, kPhysicalSize, &error))
        FatalError("cannot map physical RAM at guest %llX (error %lu)", static_cast<unsigned long long>(guest_address),
                   static_cast<unsigned long>(error));
}

void ReserveGuestRange(uint64_t guest_address, uint64_t size) {
    // The whole space is one no-access reservation from the start; what remains
    // here is to make sure the range is no-access again.
    int error = 0;
    if (!ProtectRange(kGuestBase + guest_address, size, kHostNoAccess, &error))
        FatalError("cannot reserve guest range %llX+%llX (error %lu)", static_cast<unsigned long long>(guest_address),
                   static_cast<unsigned long long>(size), static_cast<unsigned long>(error));
}

void CommitGuestRange(uint32_t guest_address, uint32_t size) {
    int error = 0;
    if (!CommitRange(kGuestBase + guest_address, size, &error))
        FatalError("cannot commit guest memory %08X+%X (error %lu)", guest_address, size,
                   static_cast<unsigned long>(error));
}

void ReserveGuestMemory() {
    int error = 0;
    if (!ReserveFixedRange(kGuestBase, kGuestSpaceSize + kGuestGuardSize, &error))
        FatalError("cannot reserve 4 GB of guest address space at %p (error %lu)",
                   reinterpret_cast<void*>(kGuestBase), static_cast<unsigned long>(error));
    int section = CreateSharedSection(kPhysicalSize, &error);
    if (section < 0) FatalError("cannot create physical RAM section (error %lu)", static_cast<unsigned long>(error));
    MapPhysicalRamView(section, kPhysicalBase);
    MapPhysicalRamView(section, kPhysicalMirrorBase);
    // These three ranges fill what the two 64 MB views leave: 0x84000000 + 0x6C000000 reaches the
    // mirror at 0xF0000000. They come before the commits, since they would take access away from
    // RAM and the kernel area again.
    ReserveGuestRange(0x00000000, 0x80000000);
    ReserveGuestRange(0x84000000, 0x6C000000);
    ReserveGuestRange(0xF4000000, 0x0C000000);
    CommitGuestRange(0x00000000, kGuestRamSize);
    CommitGuestRange(kKernelAreaBase, kKernelAreaEnd - kKernelAreaBase);
    // Set last, so that a stack dump during a failed set-up reads no guest memory.
    reserved = true;
}

uint32_t AllocKernelArea(uint32_t length) {
    std::lock_guard<std::mutex> lock(kernel_area_mutex);
    uint32_t result = kernel_area_cursor;
    // Length 20 takes 32 bytes. In 64 bits a length near 4 GB cannot round to 0 and slip past the
    // limit check. Length 0 leaves the cursor in place, so the next call returns the same address.
    uint64_t next = uint64_t{kernel_area_cursor} + ((uint64_t{length} + 15) & ~uint64_t{15});
    if (next > kKernelAreaEnd) FatalError("kernel area exhausted");
    kernel_area_cursor = static_cast<uint32_t>(next);
    std::memset(GuestPtr(result), 0, length);
    return result;
}
