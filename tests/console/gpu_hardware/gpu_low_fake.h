// A fake GPU for the graphics library's interrupt, display, start-up, tile and object
// routines: the recording register window of the low-level tests, with the status
// registers cleared by writing 1s, the pending-interrupt word 0x100 made up from them,
// a software-method trap that holds until its bit is cleared, a time-stamp counter and
// port 0x80C0 chosen by the test, and a kernel that records the calls of the library.
#pragma once
#include <functional>
#include <set>

#include "gpu_window_fake.h"
#include "runtime/instructions.h"

class GpuLowFixture : public GpuWindowFixture {
protected:
    static constexpr uint32_t kDevice = 0x1BD880;  // kGpu = device + 0x23E8
    // Kernel import slots (index from 0x2293C0).
    static constexpr uint32_t kKeQuerySystemTime = 0, kRtlTimeToTimeFields = 17, kKeSetEvent = 50,
                              kKeInitializeDpc = 53, kHalGetInterruptVector = 96, kHalRegisterShutdown = 98,
                              kKeConnectInterrupt = 99, kKeInitializeInterrupt = 100, kKeInsertQueueDpc = 107,
                              kAvGetSavedDataAddress = 109, kAvSendTVEncoderOption = 110, kHalReadWritePci = 114,
                              kKeDisconnectInterrupt = 115;
    static constexpr uint32_t kDbgPrint = 0x187E5A;

    std::set<uint32_t> clear_on_write{0x400100, 0x600100, 0x2100, 0x9100, 0x8100};
    bool derive_pending = true;  // 0x100 reads what the status registers hold
    std::function<void(uint32_t offset, uint32_t value)> after_write;
    std::vector<std::vector<uint32_t>> prints;  // DbgPrint's format and next six words

    static uint64_t& Timestamp() {
        static uint64_t t = 0;
        return t;
    }
    static uint32_t& PortByte() {
        static uint32_t b = 0;
        return b;
    }

    void SetUp() override {
        GpuWindowFixture::SetUp();
        GpuWindow.read = [](uint32_t a, uint32_t size) { return Self()->FakeRead(a - kWindow, size); };
        GpuWindow.write = [](uint32_t a, uint32_t v, uint32_t size) { Self()->FakeWrite(a - kWindow, v, size); };
        // The device record keeps what an earlier test left in the shared address space.
        const std::vector<uint8_t> zeros(0x2C60, 0);
        WriteBytes(kDevice, zeros.data(), zeros.size());
        WriteWords(kGpu, {kWindow});
        Timestamp() = 0;
        PortByte() = 0;
        GuestTimestampOverride = [] { return Timestamp(); };
        GuestPortInOverride = [](uint32_t port, uint32_t) { return port == 0x80C0 ? PortByte() : 0xFFu; };
        for (uint32_t slot : {kKeSetEvent, kKeInsertQueueDpc, kKeInitializeDpc, kKeConnectInterrupt,
                              kKeDisconnectInterrupt, kHalRegisterShutdown})
            Recorder(slot, slot == kKeConnectInterrupt || slot == kKeDisconnectInterrupt ? 1
                           : slot == kHalRegisterShutdown                                 ? 2
                                                                                          : 3);
        Fake(kDbgPrint, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 prints.push_back(a);
                 return 0u;
             }));
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        GuestPortInOverride = nullptr;
        GpuWindowFixture::TearDown();
    }

    uint32_t Pending() {
        uint32_t p = 0;
        if (registers[0x400100] != 0) p |= 0x1000;
        if ((registers[0x600100] & 1) != 0) p |= 0x1000000;
        if (registers[0x2100] != 0) p |= 0x100;
        if (registers[0x9100] != 0) p |= 0x100000;
        if ((registers[0x8100] & 1) != 0) p |= 0x10000;
        return p;
    }
    uint32_t FakeRead(uint32_t offset, uint32_t size) {
        if (offset == 0x100 && derive_pending) registers[0x100] = Pending();
        return Read(offset, size);
    }
    void FakeWrite(uint32_t offset, uint32_t value, uint32_t size) {
        const uint32_t old = registers[offset & ~3u];
        Write(offset, value, size);
        if (size == 4 && clear_on_write.count(offset) != 0) registers[offset] = old & ~value;
        if (after_write) after_write(offset, value);
    }

    // The GPU stopped on a no-operation with this code; the parameters as methods 0x1D8C
    // and 0x1D90 left them.
    void Trap(uint32_t code, uint32_t first, uint32_t second = 0x5EC0ED) {
        registers[0x400704] = 0x100, registers[0x400708] = code, registers[0x400108] = 0x11;
        registers[0x401A88] = first, registers[0x40186C] = second;
        registers[0x400100] |= 0x100000;
    }

    uint32_t Block(uint32_t offset) { return ReadGuestU32(kGpu + offset); }
    void SetBlock(uint32_t offset, uint32_t v) { WriteGuestU32(kGpu + offset, v); }
    // A this-call of a display-block routine.
    uint32_t OnBlock(uint32_t routine, std::initializer_list<uint32_t> args = {}) {
        return CallThiscall(routine, kGpu, args);
    }
    // Writes to one register, in order.
    std::vector<uint32_t> WritesTo(uint32_t offset) const {
        std::vector<uint32_t> v;
        for (const Access& a : accesses)
            if (a.kind == 'w' && a.offset == offset) v.push_back(a.value);
        return v;
    }
    size_t CountReads(uint32_t offset) const {
        size_t n = 0;
        for (const Access& a : accesses) n += a.kind == 'r' && a.offset == offset;
        return n;
    }

private:
    static GpuLowFixture* Self() { return static_cast<GpuLowFixture*>(Current()); }
};
