// The input-device driver: finding the ready record, opening (errors, the first report,
// polling), stall recovery on the IN endpoint, output reports with their length cut and
// their stall, and the close steps, over fakes of the request layer and the kernel.
#include "runtime/kit/markers.h"
#include "usb_fixture.h"

GUEST_EXTERN(0x222eb7, usb_input_find_device);
GUEST_EXTERN(0x2237b1, usb_input_open);
GUEST_EXTERN(0x22350e, usb_input_send_output);

namespace {

constexpr uint32_t kFind = 0x222eb7, kOpen = 0x2237b1, kClose = 0x223469, kReportComplete = 0x223081,
                   kHaltCleared = 0x22311e, kSendOutput = 0x22350e, kOutputComplete = 0x22331b,
                   kOutputHaltCleared = 0x22325d, kCloseStep = 0x222fd0;
constexpr uint32_t kSubmit = 0x2246ee, kToWin32 = 0x224366, kPortSlot = 0x2244bc, kSetContext = 0x22434b,
                   kRelease = 0x224af2, kReenumerate = 0x224cd2;
constexpr uint32_t kSlotReference = 0x229490, kSlotEventType = 0x2293e4, kSlotDereference = 0x22948c;
constexpr uint32_t kTypeInfo = 0x221e08, kFreeHandles = 0x479900, kHook = 0x221cbc;

class InputTest : public UsbFixture {
protected:
    struct Sent {
        uint32_t device, request, code, completion, context, endpoint, word20, buffer;
        std::vector<uint32_t> setup;
    };
    std::vector<Sent> sent;
    std::function<uint32_t(GuestContext*, const Sent&)> respond;
    std::vector<uint32_t> reports, hook_calls, released, reenumerated, dereferenced;
    uint32_t records = 0, handles[2] = {}, next_endpoint = 0x01E80000;

    uint32_t Record(uint32_t i) const { return records + 18 * i; }

    void SetUp() override {
        UsbFixture::SetUp();
        FakeMany({{kSubmit, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       const uint32_t r = a[0];
                       Sent s{c->ecx, r, ReadGuestU8(r + 1), ReadGuestU32(r + 8), ReadGuestU32(r + 12),
                              ReadGuestU32(r + 16), ReadGuestU32(r + 20), ReadGuestU32(r + 24), {}};
                       if (s.code == 0x40)
                           s.setup = {ReadGuestU8(r + 40), ReadGuestU8(r + 41), ReadGuestU16(r + 42),
                                      ReadGuestU16(r + 44), ReadGuestU16(r + 46)};
                       if (s.code == 2) s.setup = {ReadGuestU8(r + 21), ReadGuestU8(r + 22), ReadGuestU8(r + 23),
                                                   ReadGuestU16(r + 28)};
                       sent.push_back(s);
                       if (respond) return respond(c, s);
                       if (s.code == 2) WriteGuestU32(r + 16, next_endpoint++);
                       return s.code & 0x40 ? 0x40000000u : 0u;
                   })},
                  {kToWin32, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                       switch (a[0]) {
                       case 0: return 0u;
                       case 0x40000000: return 997u;
                       case 0x80000100: return 14u;
                       case 0xC0000004: return 1117u;
                       default: return 31u;
                       }
                   })},
                  {kPortSlot, [](GuestContext* c) {
                       c->eax = ReadGuestU32(c->ecx + 20);
                       c->esp += 4;
                   }},
                  {kSetContext, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                       WriteGuestU32(c->ecx + 28, a[0]);
                       return 0u;
                   })},
                  {kRelease, [this](GuestContext* c) {
                       released.push_back(c->ecx);
                       c->esp += 4;
                   }},
                  {kSignalEventCompletion, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteGuestU32(a[1] + 4, 1);
                       return 0u;
                   })},
                  {kReenumerate, [this](GuestContext* c) {
                       reenumerated.push_back(c->ecx);
                       c->esp += 4;
                   }}});
        KernelSlot(kSlotReference, 3, [](GuestContext*, const std::vector<uint32_t>& a) {
            if (a[0] == 0xBAD) return 0xC0000008u;
            WriteGuestU32(a[2], 0x01E90000);
            return 0u;
        });
        WriteGuestU32(kSlotEventType, 0x01EA0000);
        WriteGuestU32(kSlotDereference, FakeAt([this](GuestContext* c) {
                          dereferenced.push_back(c->ecx);
                          c->esp += 4;
                      }));
        const uint32_t report_routine = FakeAt([this](GuestContext* c) {
            reports.push_back(c->ecx);
            c->esp += 4;
        });
        // Types: 2 handles each, an 11-byte initial report, the report routine.
        for (uint32_t t = 0; t < 3; ++t) {
            const uint32_t info = kTypeInfo + 24 * t, descriptor = AllocData(8), initial = AllocData(32);
            for (uint32_t i = 0; i < 32; ++i) WriteGuestU8(initial + i, 0x60 + t * 16 + i);
            WriteGuestU8(descriptor, 11);
            WriteGuestU32(descriptor + 1, initial);
            WriteGuestU8(info, 2);
            WriteGuestU32(info + 4, descriptor);
            WriteGuestU32(info + 16, report_routine);
            WriteGuestU8(info + 20, 0);
        }
        const uint32_t hook = AllocData(8);
        WriteGuestU32(hook, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          hook_calls.push_back(a[0]);
                          return 0u;
                      })));
        WriteGuestU32(hook + 4, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          hook_calls.push_back(a[0] | 0x80000000);
                          return 0u;
                      })));
        WriteGuestU32(kHook, hook);
        // Three device records (the array) on port slots 2, 2 and 17.
        MakeSlots(4);
        records = AllocData(18 * 3);
        WriteGuestU16(0x4798f8, 3);
        WriteGuestU16(0x4798fa, 3);
        WriteGuestU32(0x4798fc, records);
        const uint32_t ports[] = {2, 2, 17};
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t d = Record(i), usb = Slot(i + 1);
            WriteGuestU32(usb + 20, ports[i]);
            WriteGuestU32(d, usb);
            WriteGuestU8(d + 4, 0x09);
            WriteGuestU8(d + 5, 0x30 + i);
            WriteGuestU8(d + 8, 0x81 + i);
            WriteGuestU8(d + 9, 0x02 + i);
            WriteGuestU8(d + 10, 0);
            WriteGuestU8(d + 12, 20);
            WriteGuestU8(d + 13, 6);
            WriteGuestU32(d + 14, 0);   // no open handle
        }
        for (uint32_t& h : handles) h = AllocData(168);
        WriteGuestU32(handles[0] + 164, handles[1]);
        WriteGuestU32(handles[1] + 164, 0);
        WriteGuestU32(kFreeHandles, handles[0]);
    }

    uint32_t Find(uint32_t type, uint32_t port_slot) {
        return CallFastcall(guest::usb_input_find_device, 0xFFFFFF00 | type, port_slot);
    }
    // Opens through the driver; returns the error, the handle in `handle`.
    uint32_t Open(uint32_t type, uint32_t port_slot, uint32_t flags, uint32_t& handle) {
        const uint32_t params = AllocData(4), out = AllocData(4);
        WriteGuestU8(params, flags);
        WriteGuestU8(params + 1, 8);
        WriteGuestU8(params + 2, 16);
        const uint32_t error = CallFastcall(guest::usb_input_open, type, port_slot, {out, params});
        handle = ReadGuestU32(out);
        return error;
    }
};


TEST_F(InputTest, FindTakesTheLastReadyRecord) {
    EXPECT_EQ(Find(0, 2), Record(1));
    EXPECT_EQ(Find(0, 17), Record(2));
    EXPECT_EQ(Find(1, 2), 0u);
    // Not in use, removed, or not ready: skipped.
    for (uint32_t flags : {0x08u, 0x0Bu, 0x01u}) {
        WriteGuestU8(Record(1) + 4, flags);
        EXPECT_EQ(Find(0, 2), Record(0)) << flags;
    }
}

TEST_F(InputTest, OpenReadsOneReportAndPollsOnlyWhenAsked) {
    // The first report: the router completes the GET_REPORT while its submitter waits.
    on_wait = [this](GuestContext* c, uint32_t) {
        const Sent& s = sent.back();
        Complete(c, s.request, 0);
    };
    uint32_t h = 0;
    EXPECT_EQ(Open(0, 2, 0, h), 0u);
    ASSERT_EQ(h, handles[0]);
    const uint32_t d = Record(1), usb = Slot(2);
    ASSERT_EQ(sent.size(), 3u);  // default endpoint, IN endpoint, the report read: no polling
    EXPECT_EQ(sent[0].code, 0x82u);
    EXPECT_EQ(sent[1].code, 2u);
    EXPECT_EQ(sent[1].setup, (std::vector<uint32_t>{0x82, 3, 8, 32}));
    EXPECT_EQ(sent[2].code, 0x40u);
    EXPECT_EQ(sent[2].endpoint, 0u);  // the default control endpoint
    EXPECT_EQ(sent[2].setup, (std::vector<uint32_t>{0xA1, 1, 0x100, 0x31, 20}));
    EXPECT_EQ(sent[2].word20, 20u);
    EXPECT_EQ(sent[2].buffer, h + 50);
    for (const Sent& s : sent) EXPECT_EQ(s.device, usb);
    EXPECT_EQ(ReadGuestU32(h), d);
    EXPECT_EQ(ReadGuestU32(d + 14), h);
    EXPECT_EQ(ReadGuestU32(h + 12), 0x01E80000u);
    EXPECT_EQ(ReadGuestU32(h + 16), 0u);
    EXPECT_EQ(ReadGuestU8(h + 20), 0x60u);  // the type's initial report
    EXPECT_EQ(ReadGuestU8(h + 30), 0x6Au);
    EXPECT_EQ(reports, (std::vector<uint32_t>{h}));
    EXPECT_EQ(ReadGuestU8(kTypeInfo), 1u);
    EXPECT_EQ(ReadGuestU8(h + 162), 2u);
    EXPECT_TRUE(hook_calls.empty());
    // A report arriving later is folded in but not resubmitted.
    WriteGuestU32(h + 82 + 4, 0);
    CallStdcall(kReportComplete, {h + 82, h});
    EXPECT_EQ(ReadGuestU32(h + 8), 1u);
    EXPECT_EQ(sent.size(), 3u);
    // With polling, and the OUT endpoint asked for: type 1 tells the hook.
    sent.clear();
    WriteGuestU8(Record(2) + 10, 1);
    EXPECT_EQ(Open(1, 17, 3, h), 0u);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].setup, (std::vector<uint32_t>{0x04, 3, 16, 32}));
    EXPECT_EQ(ReadGuestU32(h + 16), 0x01E80002u);
    EXPECT_EQ(sent[4].code, 0x41u);
    EXPECT_EQ(sent[4].completion, kReportComplete);
    EXPECT_EQ(sent[4].endpoint, 0x01E80001u);
    EXPECT_EQ(sent[4].word20, 20u);
    EXPECT_EQ(hook_calls, (std::vector<uint32_t>{h}));
    CallStdcall(kReportComplete, {h + 82, h});
    EXPECT_EQ(sent.size(), 6u);
    EXPECT_EQ(ReadGuestU32(h + 8), 1u);
}

TEST_F(InputTest, OpenErrors) {
    uint32_t h = 0;
    EXPECT_EQ(Open(2, 2, 0, h), 1167u);
    WriteGuestU32(Record(1) + 14, 0x01EB0000);
    EXPECT_EQ(Open(0, 2, 0, h), 32u);
    WriteGuestU32(Record(1) + 14, 0);
    WriteGuestU8(kTypeInfo, 0);
    EXPECT_EQ(Open(0, 2, 0, h), 14u);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(h, 0u);
    // The IN endpoint cannot be opened: the converted status, the handle closed and back.
    WriteGuestU8(kTypeInfo, 2);
    respond = [](GuestContext*, const Sent& s) { return s.code == 2 ? 0x80000100u : 0u; };
    on_wait = [this](GuestContext* c, uint32_t) { Complete(c, sent.back().request, 0); };
    EXPECT_EQ(Open(0, 2, 0, h), 14u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ReadGuestU8(kTypeInfo), 2u);
    EXPECT_EQ(ReadGuestU32(kFreeHandles), handles[0]);
    EXPECT_EQ(ReadGuestU32(Record(1) + 14), 0u);
    EXPECT_EQ(sent.back().code, 0xC3u);  // the default endpoint that was open is closed
    // Unplugged during the first read: 1167 and closed (the closes complete at once).
    respond = [this](GuestContext* c, const Sent& s) {
        if (s.code == 2) WriteGuestU32(s.request + 16, next_endpoint++);
        if (s.code == 0x40) return 0x40000000u;
        if (s.code != 2 && s.code != 0x82) Complete(c, s.request, 0);
        return 0u;
    };
    on_wait = [this](GuestContext* c, uint32_t) {
        if (sent.back().code != 0x40) return;  // the close's wait: its steps are done
        WriteGuestU8(Record(1) + 4, 0x0B);
        Complete(c, sent.back().request, 0);
    };
    EXPECT_EQ(Open(0, 2, 0, h), 1167u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ReadGuestU32(kFreeHandles), handles[0]);
    EXPECT_EQ(released, (std::vector<uint32_t>{Slot(2)}));
    EXPECT_TRUE(reports.empty());
}

TEST_F(InputTest, InputStallIsClearedAndPollingResumes) {
    on_wait = [this](GuestContext* c, uint32_t) { Complete(c, sent.back().request, 0); };
    uint32_t h = 0;
    ASSERT_EQ(Open(0, 17, 1, h), 0u);
    const uint32_t r = h + 82;
    sent.clear();
    WriteGuestU32(r + 4, 0xC0000004);
    CallStdcall(kReportComplete, {r, h});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 0x40u);
    EXPECT_EQ(sent[0].endpoint, 0u);
    EXPECT_EQ(sent[0].setup, (std::vector<uint32_t>{2, 1, 0, 0x83, 0}));
    EXPECT_EQ(sent[0].completion, kHaltCleared);
    WriteGuestU32(r + 4, 0);
    CallStdcall(kHaltCleared, {r, h});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].code, 5u);
    EXPECT_EQ(sent[1].endpoint, ReadGuestU32(h + 12));
    EXPECT_EQ(sent[1].word20, 4u);
    EXPECT_EQ(sent[1].completion, 0u);
    EXPECT_EQ(sent[2].code, 0x41u);
    EXPECT_EQ(sent[2].completion, kReportComplete);
    // The CLEAR_FEATURE itself failed: the device is enumerated again.
    WriteGuestU32(r + 4, 0xC0000005);
    CallStdcall(kHaltCleared, {r, h});
    EXPECT_EQ(reenumerated, (std::vector<uint32_t>{Slot(3)}));
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(InputTest, InputCompletionsStopForAClosingHandleOrARemovedDevice) {
    on_wait = [this](GuestContext* c, uint32_t) { Complete(c, sent.back().request, 0); };
    uint32_t h = 0;
    ASSERT_EQ(Open(0, 17, 1, h), 0u);
    const uint32_t r = h + 82, d = Record(2);
    reports.clear();
    sent.clear();
    // A good report: the word at +4 is cleared, the length is the device's again, and the
    // transfer goes out rebuilt as an IN transfer into the receive buffer.
    WriteGuestU32(h + 4, 0x01EC0000);
    WriteGuestU32(r + 4, 0);
    WriteGuestU32(r + 20, 3);
    CallStdcall(kReportComplete, {r, h});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].word20, 20u);
    EXPECT_EQ(ReadGuestU32(h + 4), 0u);
    EXPECT_EQ(reports, (std::vector<uint32_t>{h}));
    // After the halt is cleared the rebuilt transfer reads IN, accepts short reports, no delay.
    CallStdcall(kHaltCleared, {r, h});
    EXPECT_EQ(sent.back().code, 0x41u);
    EXPECT_EQ(sent.back().buffer, h + 50);
    EXPECT_EQ(sent.back().context, h);
    EXPECT_EQ(ReadGuestU8(r + 28), 2u);
    EXPECT_EQ(ReadGuestU8(r + 29), 1u);
    EXPECT_EQ(ReadGuestU8(r + 30), 0u);
    sent.clear();
    reports.clear();
    // Closing (handle flag bit 0) or removed (device flag bit 1): every completion stops.
    struct Case {
        uint32_t handle_flags, device_flags;
    } cases[] = {{0x08 | 0x01, 0x09}, {0x08, 0x0B}};
    for (const Case& c : cases) {
        WriteGuestU8(h + 162, c.handle_flags);
        WriteGuestU8(d + 4, c.device_flags);
        for (uint32_t status : {0u, 0xC0000004u}) {
            WriteGuestU32(r + 4, status);
            CallStdcall(kReportComplete, {r, h});
            CallStdcall(kHaltCleared, {r, h});
        }
        EXPECT_TRUE(sent.empty()) << c.handle_flags;
        EXPECT_TRUE(reports.empty()) << c.handle_flags;
        EXPECT_TRUE(reenumerated.empty()) << c.handle_flags;
        EXPECT_EQ(ReadGuestU32(h + 8), 1u) << c.handle_flags;
    }
}

TEST_F(InputTest, OutputEndsStalledWithoutAnotherClear) {
    on_wait = [this](GuestContext* c, uint32_t) { Complete(c, sent.back().request, 0); };
    uint32_t h = 0;
    ASSERT_EQ(Open(0, 17, 0, h), 0u);
    const uint32_t f = AllocData(96), r = f + 16;
    WriteGuestU8(f + 64, 0x05);
    WriteGuestU8(f + 65, 2);
    WriteGuestU32(f + 4, 0);
    // A SET_REPORT that stalls is not a stall of the OUT endpoint: it just ends with 1117.
    ASSERT_EQ(CallFastcall(guest::usb_input_send_output, h, f), 997u);
    EXPECT_EQ(ReadGuestU8(r + 28), 1u);  // data OUT, short transfers refused
    EXPECT_EQ(ReadGuestU8(r + 29), 0u);
    sent.clear();
    WriteGuestU32(r + 4, 0xC0000004);
    CallStdcall(kOutputComplete, {r, f});
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ReadGuestU32(f), 1117u);
    // On the OUT endpoint: the CLEAR_FEATURE fails, so no reset, and the output still ends stalled.
    WriteGuestU32(h + 16, 0x01E8EEEE);
    ASSERT_EQ(CallFastcall(guest::usb_input_send_output, h, f), 997u);
    EXPECT_EQ(ReadGuestU8(r + 28), 1u);
    EXPECT_EQ(ReadGuestU8(r + 29), 0u);
    WriteGuestU32(r + 4, 0xC0000004);
    CallStdcall(kOutputComplete, {r, f});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].context, f);
    WriteGuestU32(r + 4, 0xC0000005);
    CallStdcall(kOutputHaltCleared, {r, f});
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(ReadGuestU32(f), 1117u);
    // The halt cleared while the handle closes: nothing reset, the output ends with 31.
    WriteGuestU8(h + 162, ReadGuestU8(h + 162) | 0x01);
    WriteGuestU32(r + 4, 0);
    CallStdcall(kOutputHaltCleared, {r, f});
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(ReadGuestU32(f), 31u);
}

TEST_F(InputTest, OutputReportsAndTheirStall) {
    on_wait = [this](GuestContext* c, uint32_t) { Complete(c, sent.back().request, 0); };
    uint32_t h = 0;
    ASSERT_EQ(Open(0, 17, 0, h), 0u);
    const uint32_t f = AllocData(96);
    // Without an OUT endpoint: SET_REPORT, cut to the largest output report.
    sent.clear();
    WriteGuestU8(f + 64, 0x05);
    WriteGuestU8(f + 65, 9);
    WriteGuestU32(f + 4, 0);
    WriteGuestU32(f + 12, 0x01EF0000);  // stale: no event handle, so no event object either
    EXPECT_EQ(CallFastcall(guest::usb_input_send_output, h, f), 997u);
    EXPECT_EQ(ReadGuestU32(f + 12), 0u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 0x40u);
    EXPECT_EQ(sent[0].setup, (std::vector<uint32_t>{0x21, 9, 0x205, 0x32, 6}));
    EXPECT_EQ(sent[0].word20, 6u);
    EXPECT_EQ(sent[0].buffer, f + 64);
    EXPECT_EQ(ReadGuestU8(f + 65), 6u);
    EXPECT_EQ(ReadGuestU32(f + 8), h);
    // With an OUT endpoint and an event: the data transfer; a stall clears its halt, resets
    // it, and ends with 1117, the event set and released.
    WriteGuestU32(h + 16, 0x01E8FFFF);
    WriteGuestU8(kTypeInfo + 20, 2);  // the data start 2 bytes in
    WriteGuestU32(f + 4, 0x1234);
    WriteGuestU8(f + 65, 3);
    EXPECT_EQ(CallFastcall(guest::usb_input_send_output, h, f), 997u);
    EXPECT_EQ(sent[1].code, 0x41u);
    EXPECT_EQ(sent[1].endpoint, 0x01E8FFFFu);
    EXPECT_EQ(sent[1].buffer, f + 66);
    EXPECT_EQ(sent[1].word20, 3u);
    EXPECT_EQ(ReadGuestU32(f + 12), 0x01E90000u);
    EXPECT_EQ(CallsTo(kSlotReference)[0].args, (std::vector<uint32_t>{0x1234, 0x01EA0000, f + 12}));
    WriteGuestU32(f + 16 + 4, 0xC0000004);
    CallStdcall(kOutputComplete, {f + 16, f});
    EXPECT_EQ(sent[2].setup, (std::vector<uint32_t>{2, 1, 0, 0x04, 0}));
    EXPECT_EQ(sent[2].completion, kOutputHaltCleared);
    WriteGuestU32(f + 16 + 4, 0);
    CallStdcall(kOutputHaltCleared, {f + 16, f});
    EXPECT_EQ(sent[3].code, 5u);
    EXPECT_EQ(sent[3].endpoint, 0x01E8FFFFu);
    EXPECT_EQ(ReadGuestU32(f), 1117u);
    EXPECT_EQ(CallsTo(kSlotSetEvent).back().args[0], 0x01E90000u);
    EXPECT_EQ(dereferenced, (std::vector<uint32_t>{0x01E90000}));
    // Refusals: a bad event handle is dropped; no output reports, removed device.
    WriteGuestU32(f + 4, 0xBAD);
    CallFastcall(guest::usb_input_send_output, h, f);
    EXPECT_EQ(ReadGuestU32(f + 4) | ReadGuestU32(f + 12), 0u);
    WriteGuestU8(Record(2) + 13, 0);
    EXPECT_EQ(CallFastcall(guest::usb_input_send_output, h, f), 50u);
    WriteGuestU8(Record(2) + 4, 0x0B);
    EXPECT_EQ(CallFastcall(guest::usb_input_send_output, h, f), 1167u);
    // An output finishing after removal ends with 31.
    WriteGuestU32(f + 16 + 4, 0);
    CallStdcall(kOutputComplete, {f + 16, f});
    EXPECT_EQ(ReadGuestU32(f), 31u);
}

TEST_F(InputTest, CloseRunsTheStepsOrOnlyFreesAClosedDownHandle) {
    on_wait = [this](GuestContext* c, uint32_t) { Complete(c, sent.back().request, 0); };
    uint32_t h = 0;
    WriteGuestU8(Record(2) + 10, 1);
    ASSERT_EQ(Open(1, 17, 2, h), 0u);
    // Each close completes at once, running the next step from inside the submission.
    sent.clear();
    respond = [](GuestContext* c, const Sent& s) {
        Complete(c, s.request, 0);
        return 0u;
    };
    on_wait = {};
    WriteGuestU8(Record(2) + 4, 0x0B);  // removed meanwhile: released at the end
    WriteGuestU32(Slot(3) + 28, 0x01EE0000);
    CallThiscall(kClose, h);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].code, 0xC3u);
    EXPECT_EQ(sent[1].code, 0x43u);
    EXPECT_EQ(sent[1].endpoint, 0x01E80000u);
    EXPECT_EQ(sent[2].endpoint, 0x01E80001u);
    for (const Sent& s : sent) {
        EXPECT_EQ(s.completion, kCloseStep);
        EXPECT_EQ(s.request, h + 130);  // the handle's close request
        EXPECT_EQ(s.context, h);
    }
    EXPECT_EQ(ReadGuestU32(Slot(3) + 28), 0u);  // the released device's class context cleared
    EXPECT_EQ(ReadGuestU32(h), 0u);
    EXPECT_EQ(ReadGuestU32(Record(2) + 14), 0u);
    EXPECT_EQ(released, (std::vector<uint32_t>{Slot(3)}));
    EXPECT_EQ(ReadGuestU32(Record(2)), 0u);
    EXPECT_EQ(ReadGuestU8(Record(2) + 4), 0x0Au);
    EXPECT_EQ(ReadGuestU16(0x4798fa), 2u);
    EXPECT_EQ(hook_calls, (std::vector<uint32_t>{h, h | 0x80000000}));
    EXPECT_EQ(ReadGuestU32(kFreeHandles), h);
    EXPECT_EQ(ReadGuestU8(kTypeInfo + 24), 2u);
    // Closing it again (closed down): nothing sent, only back to the pool.
    WriteGuestU32(kFreeHandles, 0);
    CallThiscall(kClose, h);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(ReadGuestU32(kFreeHandles), h);
    EXPECT_EQ(ReadGuestU8(kTypeInfo + 24), 3u);
    EXPECT_EQ(CallsTo(kSlotWait).size(), 2u);  // the open's report read and the first close
    // The last close step set the event the first close waited on.
    ASSERT_FALSE(CallsTo(kSlotSetEvent).empty());
    EXPECT_EQ(CallsTo(kSlotSetEvent).back().args, (std::vector<uint32_t>{CallsTo(kSlotWait)[1].args[0], 0, 0}));
}

}  // namespace
