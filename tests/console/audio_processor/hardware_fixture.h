// The processor's hardware part over the internals fixture: the codec's register window is
// plain memory too, the descriptor table and its globals start empty, the kernel's physical
// address is a fixed offset from the virtual one (or a test's own map), and stalls are
// recorded.
#pragma once
#include <algorithm>
#include <map>

#include "internals_fixture.h"

class DsoundHardwareFixture : public DsoundInternalsFixture {
protected:
    static constexpr uint32_t kCodecWindow = 0xFEC00000, kCodecWindowSize = 0x1000;
    static constexpr uint32_t kDescriptors = 0x1ee810, kPhysicalSlot = 0x229564, kStallSlot = 0x229554;
    static constexpr uint32_t kPhysicalOffset = 0x10000000;

    std::map<uint32_t, uint32_t> physical_pages;  // virtual page -> physical page, where a test moves one
    std::vector<uint32_t> stalls;
    uint32_t contiguous_allocations = 0, contiguous_fail_at = 0xFFFFFFFF;  // the allocation that fails


    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        CommitGuestRange(kCodecWindow, kCodecWindowSize);
        std::memset(GuestPtr(kCodecWindow), 0, kCodecWindowSize);
        std::memset(GuestPtr(kDescriptors), 0, 16 * 12);
        KernelSlot(kPhysicalSlot, 1, [this](const std::vector<uint32_t>& a) { return Physical(a[0]); });
        // Contiguous blocks on page boundaries, marked as the fixture's pool blocks are.
        KernelSlot(0x229458, 5, [this](const std::vector<uint32_t>& a) -> uint32_t {
            if (contiguous_allocations++ == contiguous_fail_at) return 0;
            const uint32_t block = (AllocData(a[0] + block_extra + 0x1000) + 0xFFF) & ~0xFFFu;
            std::memset(GuestPtr(block), 0xA5, a[0] + block_extra);
            block_sizes[block] = a[0] + block_extra;
            return block;
        });
        KernelSlot(kStallSlot, 1, [this](const std::vector<uint32_t>& a) {
            stalls.push_back(a[0]);
            return 0u;
        });
    }
    // The hardware part lies at +8 of the processor object and the codec interface at +16 of
    // the part: the device takes the object from pool memory it asks zeroed.
    uint32_t HardwarePart(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(76, file, line);
    }
    uint32_t CodecInterface(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(60, file, line);
    }
    uint32_t Physical(uint32_t va) const {
        auto page = physical_pages.find(va & ~0xFFFu);
        return page != physical_pages.end() ? page->second | (va & 0xFFF) : va + kPhysicalOffset;
    }
    // Descriptor k of the table: {virtual, physical, size}.
    std::vector<uint32_t> Descriptor(uint32_t k) { return ReadWords(kDescriptors + 12 * k, 3); }
    void SetDescriptor(uint32_t k, uint32_t va, uint32_t size) {
        WriteWords(kDescriptors + 12 * k, {va, Physical(va), size});
    }
};
