// A guest fixture for the graphics library: the device record published at its pointer
// word, push-buffer sizes of the game image chosen per test, and a fake push-buffer
// service that records the sizes it is asked for and grants room as a test says; the
// system library's thread blocks and kernel import slots come with it.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/guest_memory.h"
#include "console/system_library/library_fixture.h"

class D3dFixture : public LibraryFixture {
protected:
    static constexpr uint32_t kDevice = 0x1BD880, kDevicePointer = 0x1C04E0;
    static constexpr uint32_t kKickOffSize = 0x1C06C4, kBufferSize = 0x1C06C8;
    static constexpr uint32_t kKickOffAndWait = 0x1B5070;

    std::vector<uint32_t> service_sizes;  // the byte counts each service call was given
    // What a service call does to the device before it returns the write pointer.
    std::function<void()> on_service = [] {};

    void SetUp() override {
        LibraryFixture::SetUp();
        WriteWords(kDevicePointer, {kDevice, kDevice});
        WriteWords(kKickOffSize, {0x6A40});
        WriteWords(kBufferSize, {0x71000});
        Fake(kKickOffAndWait, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 service_sizes.push_back(a[0]);
                 on_service();
                 return ReadGuestU32(kDevice);
             }));
    }
    void SetPointers(uint32_t write_pointer, uint32_t limit) { WriteWords(kDevice, {write_pointer, limit}); }
};
