// A guest fixture for the peripheral stack: recording fakes in the kernel import slots
// (interrupt level, waits, events, DPC and timer set-up, the status conversion and the
// file calls of drive mounting), fakes of the request router and the default-endpoint
// routines (which complete every request they do not leave pending, as the router does),
// and a device-slot array in g_usb_bus.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

class UsbFixture : public GuestFixture {
protected:
    static constexpr uint32_t kBus = 0x47c9b8, kSlotArrayWord = 0x47ca98;
    static constexpr uint32_t kRouter = 0x226d23, kOpenDefault = 0x2244c0, kCloseDefault = 0x224546,
                              kCancelRequest = 0x226bb2;
    static constexpr uint32_t kSlotRaise = 0x229470, kSlotLower = 0x22946c, kSlotWait = 0x229474,
                              kSlotSetEvent = 0x229488, kSlotInitDpc = 0x229494, kSlotInitTimer = 0x229478;
    static constexpr uint32_t kSignalEventCompletion = 0x224323;

    struct KernelCall {
        uint32_t slot, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<KernelCall> kernel_calls;
    // The interrupt level the fakes keep, and the levels handed to the lowering call.
    uint32_t irql = 0;
    std::vector<uint32_t> lowered_to;
    uint32_t raises = 0;
    // Run by the wait fake (the request completes while its submitter waits).
    std::function<void(GuestContext*, uint32_t object)> on_wait;

    // A request as it reached the router or a default-endpoint routine.
    struct Routed {
        uint32_t routine, device_or_controller, request, code;
    };
    std::vector<Routed> routed;
    // Gives the status of a routed request; 0 without one. As the real router does, the
    // fakes complete every request they do not leave pending (status word, then the
    // completion routine, before they return); a request that is to stay in the stack's
    // hands returns the pending status (and is completed later with `Complete`).
    std::function<uint32_t(GuestContext*, const Routed&)> route;

    uint32_t slot_array = 0;
    // Off for tests that run the real router and default-endpoint routines.
    bool fake_routing = true;

    void SetUp() override {
        GuestFixture::SetUp();
        WriteGuestU32(kSlotRaise, FakeAt([this](GuestContext* c) {
                          kernel_calls.push_back({kSlotRaise, ReadGuestU32(c->esp), {}});
                          ++raises;
                          c->eax = (c->eax & 0xFFFFFF00u) | irql;
                          irql = 2;
                          c->esp += 4;
                      }));
        WriteGuestU32(kSlotLower, FakeAt([this](GuestContext* c) {
                          kernel_calls.push_back({kSlotLower, ReadGuestU32(c->esp), {c->ecx & 0xFF}});
                          lowered_to.push_back(c->ecx & 0xFF);
                          irql = c->ecx & 0xFF;
                          c->esp += 4;
                      }));
        KernelSlot(kSlotWait, 5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(irql, 0u) << "waiting at a raised level";
            if (on_wait) on_wait(c, a[0]);
            return 0u;
        });
        KernelSlot(kSlotSetEvent, 3, [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuestU32(a[0] + 4, 1);
            return 0u;
        });
        KernelSlot(kSlotInitDpc, 3);
        KernelSlot(kSlotInitTimer, 2);
        if (fake_routing) FakeMany({{kRouter, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       return Route(c, {kRouter, a[0], a[1], ReadGuestU8(a[1] + 1)});
                   })},
                  {kOpenDefault, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       return Route(c, {kOpenDefault, c->ecx, a[0], ReadGuestU8(a[0] + 1)});
                   })},
                  {kCloseDefault, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       return Route(c, {kCloseDefault, c->ecx, a[0], ReadGuestU8(a[0] + 1)});
                   })}});
    }

    uint32_t Route(GuestContext* c, const Routed& r) {
        routed.push_back(r);
        const uint32_t status = route ? route(c, r) : 0u;
        if ((status & 0xC0000000u) != 0x40000000u) Complete(c, r.request, status);
        return status;
    }

    // A recording stdcall fake in an import slot.
    void KernelSlot(uint32_t slot, int count,
                    std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> body = {}) {
        WriteGuestU32(slot, FakeAt(Stdcall(count, [this, slot, body](GuestContext* c, const std::vector<uint32_t>& a) {
                          kernel_calls.push_back({slot, ReadGuestU32(c->esp), a});
                          return body ? body(c, a) : 0u;
                      })));
    }
    std::vector<KernelCall> CallsTo(uint32_t slot) const {
        std::vector<KernelCall> out;
        for (const KernelCall& k : kernel_calls)
            if (k.slot == slot) out.push_back(k);
        return out;
    }

    // Calls a guest completion-routine-shaped function (stdcall, two arguments) from a fake.
    static void CallGuest2(GuestContext* c, uint32_t routine, uint32_t a, uint32_t b) {
        c->esp -= 12;
        WriteGuestU32(c->esp, 0xFE00FFF4);
        WriteGuestU32(c->esp + 4, a);
        WriteGuestU32(c->esp + 8, b);
        CallGuestIndirect(c, routine);
    }
    // Calls a guest routine with ecx = `self` and `args` on the stack (stdcall) from a fake.
    static void CallGuestThis(GuestContext* c, uint32_t routine, uint32_t self, std::vector<uint32_t> args = {}) {
        c->esp -= 4 + 4 * static_cast<uint32_t>(args.size());
        WriteGuestU32(c->esp, 0xFE00FFF4);
        for (size_t i = 0; i < args.size(); ++i) WriteGuestU32(c->esp + 4 + 4 * static_cast<uint32_t>(i), args[i]);
        c->ecx = self;
        CallGuestIndirect(c, routine);
    }
    // Finishes a request as the router would (through usb_complete_request): final status,
    // then its completion routine with (request, context) when it has one.
    static void Complete(GuestContext* c, uint32_t request, uint32_t status) {
        WriteGuestU32(request + 4, status);
        const uint32_t routine = ReadGuestU32(request + 8);
        if (routine != 0) CallGuest2(c, routine, request, ReadGuestU32(request + 12));
    }

    // g_usb_bus with `count` slots, all free and chained from slot 0.
    void MakeSlots(uint32_t count) {
        slot_array = AllocData(32 * count);
        WriteGuestU32(kSlotArrayWord, slot_array);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t s = Slot(i);
            WriteGuestU8(s, 0xFF);
            WriteGuestU8(s + 1, i + 1 < count ? i + 1 : 0x80);
            WriteGuestU8(s + 2, 0x80);
            WriteGuestU8(s + 3, 0x80);
            WriteGuestU8(s + 7, 0x5A);
            WriteGuestU32(s + 28, 0xC0C0C0C0 + i);
        }
        WriteGuestU8(kBus + 121, 0);
    }
    uint32_t Slot(uint32_t index) const { return slot_array + 32 * index; }
    // A slot set up as a device: kind, parent link, port byte, address, controller.
    uint32_t Device(uint32_t index, uint32_t kind, uint32_t port = 1, uint32_t address = 0) {
        const uint32_t s = Slot(index);
        WriteGuestU8(s, kind);
        WriteGuestU8(s + 1, 0x80);
        WriteGuestU8(s + 2, 0x80);
        WriteGuestU8(s + 3, 0x80);
        WriteGuestU8(s + 4, port);
        WriteGuestU8(s + 5, address);
        WriteGuestU8(s + 7, 0xFF);
        WriteGuestU32(s + 8, 0);    // no default endpoint open, as enumeration leaves it
        WriteGuestU32(s + 16, 0);   // nor a driver
        return s;
    }
};
