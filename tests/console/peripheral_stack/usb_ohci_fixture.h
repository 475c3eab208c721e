// A guest fixture for the OHCI host-controller side: a controller state whose register
// base and HCCA lie in fixture memory, descriptor memory at a non-zero physical delta with
// TD and endpoint pools, distinctive budgets, recording fakes of the kernel slots this
// side uses (page locking, physical address, DPC queueing, raise to a level) and a
// completion routine that records every request it is called for.
#pragma once
#include "usb_fixture.h"

class OhciFixture : public UsbFixture {
protected:
    static constexpr uint32_t kPoolGlobals = 0x4937a0, kDelta = 0x4937a0, kFreeEndpoints = 0x4937a8,
                              kFreeTds = 0x4937ac, kControlBudget = 0x4937c0, kControlFree = 0x4937c2,
                              kBulkBudget = 0x4937c4, kBulkFree = 0x4937c6, kFreeIso = 0x4937c8;
    static constexpr uint32_t kSlotRaiseTo = 0x229544, kSlotPhysical = 0x229564, kSlotLock = 0x229568,
                              kSlotInsertDpc = 0x22956c;
    // Descriptor memory: virtual = physical + kPhysDelta.
    static constexpr uint32_t kDescriptors = 0x01C00000, kPhysDelta = 0x01A35000;
    // The fake physical address of a buffer: the page offset kept, pages scattered.
    static uint32_t BufferPhys(uint32_t virt) { return ((virt >> 12) * 0x13 + 0x30000) << 12 | (virt & 0xFFF); }

    uint32_t hc = 0, regs = 0, hcca = 0;
    uint32_t descriptor_cursor = kDescriptors;
    uint32_t completion = 0;
    struct Completed {
        uint32_t request, context, status;
    };
    std::vector<Completed> completed;

    OhciFixture() { fake_routing = false; }

    void SetUp() override {
        UsbFixture::SetUp();
        WriteGuestU32(kDelta, kPhysDelta);
        // Zeroed, each as the console has it: the controller's register window (a register
        // no test sets reads 0), the HCCA (the bring-up clears its pool) and the
        // controller's part of the stack's record (cleared when it is created).
        regs = AllocZeroedData(0x100);
        hcca = AllocZeroedData(0x100);
        hc = AllocZeroedData(1232);
        WriteGuestU32(hc + 0, regs);
        WriteGuestU32(hc + 8, hcca);
        WriteGuestU8(hc + 1116, 0x23);
        KernelSlot(kSlotLock, 3);
        KernelSlot(kSlotInsertDpc, 3);
        KernelSlot(kSlotPhysical, 1, [](GuestContext*, const std::vector<uint32_t>& a) { return BufferPhys(a[0]); });
        WriteGuestU32(kSlotRaiseTo, FakeAt([this](GuestContext* c) {
                          kernel_calls.push_back({kSlotRaiseTo, ReadGuestU32(c->esp), {c->ecx & 0xFF}});
                          c->eax = (c->eax & 0xFFFFFF00u) | irql;
                          irql = c->ecx & 0xFF;
                          c->esp += 4;
                      }));
        completion = FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            completed.push_back({a[0], a[1], ReadGuestU32(a[0] + 4)});
            return 0u;
        }));
    }

    // Zeroed descriptor memory, 16-byte aligned.
    uint32_t Descriptor(uint32_t size) {
        const uint32_t at = descriptor_cursor;
        descriptor_cursor += (size + 15) & ~15u;
        for (uint32_t i = 0; i < size; i += 4) WriteGuestU32(at + i, 0);
        return at;
    }
    static uint32_t Phys(uint32_t virt) { return virt - kPhysDelta; }

    // `count` free TDs on g_usb_free_tds, the first one at the head.
    std::vector<uint32_t> MakeTds(uint32_t count) {
        std::vector<uint32_t> tds;
        for (uint32_t i = 0; i < count; ++i) tds.push_back(Descriptor(32));
        WriteGuestU32(kFreeTds, 0);
        for (uint32_t i = count; i-- > 0;) {
            const uint32_t td = tds[i];
            WriteGuestU32(td + 8, 0xFFFFFFFF);
            WriteGuestU32(td + 16, Phys(td));
            WriteGuestU8(td + 31, 0xFF);
            WriteGuestU32(td + 20, ReadGuestU32(kFreeTds));
            WriteGuestU32(kFreeTds, td);
        }
        return tds;
    }
    uint32_t FreeTdCount() {
        uint32_t n = 0;
        for (uint32_t td = ReadGuestU32(kFreeTds); td != 0 && n < 10000; td = ReadGuestU32(td + 20)) ++n;
        return n;
    }
    // An open endpoint record: type, control word, physical address.
    uint32_t Endpoint(uint32_t type, uint32_t control = 0) {
        const uint32_t e = Descriptor(48);
        WriteGuestU32(e + 0, control);
        WriteGuestU8(e + 17, type);
        WriteGuestU32(e + 20, Phys(e));
        return e;
    }
    // A request record with the recording completion routine and a distinctive context.
    uint32_t Request(uint32_t code, uint32_t endpoint = 0) {
        const uint32_t r = AllocData(48);
        WriteGuestU8(r + 0, 48);
        WriteGuestU8(r + 1, code);
        WriteGuestU32(r + 8, completion);
        WriteGuestU32(r + 12, 0xC7C70000 + r % 0x10000);
        WriteGuestU32(r + 16, endpoint);
        WriteWords(r + 20, {0, 0});   // no data unless a test gives a length and a buffer
        WriteGuestU32(r + 36, 0);     // on no list yet
        return r;
    }
    // ecx, edx and stack arguments to a guest address.
    uint32_t Fast(uint32_t address, uint32_t ecx, uint32_t edx, std::initializer_list<uint32_t> args = {}) {
        return CallFastcall(LookupGuestFunction(address), ecx, edx, args);
    }
    uint32_t Reg(uint32_t offset) { return ReadGuestU32(regs + offset); }
    uint32_t NodeAt(uint32_t i) const { return hc + 12 + 16 * i; }
};
