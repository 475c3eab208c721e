// Controller bring-up: pool carving against a model of its sizing, the probe's early
// out, the register writes of start, the take-over cases and the first root-port scan.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/guest_memory.h"
#include "usb_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPoolInit = 0x2225ba, kProbe = 0x2225c6, kTakeOwnership = 0x222a34, kRevision = 0x222a29,
                   kTdFree = 0x227bdd, kAttached = 0x224a76, kDetached = 0x224d98;
constexpr uint32_t kAllocate = 0x22947c, kContiguous = 0x2294a4, kLockPages = 0x229568, kPhysical = 0x229564,
                   kKernelData = 0x229518, kVector = 0x229540, kRegisterShutdown = 0x229548, kConnect = 0x22954c,
                   kInitInterrupt = 0x229550, kStall = 0x229554, kDelay = 0x229400;
// The window stands in for the controller's registers, and kCounter is the guest byte that counts
// controllers.
constexpr uint32_t kWindow = 0xfed00000, kCounter = 0x47c9b4;
constexpr uint32_t kPhysOffset = 0x3c000000;  // physical = virtual + this in the fake

class BringupTest : public UsbFixture {
protected:
    std::vector<uint32_t> freed_tds;
    std::vector<std::pair<uint32_t, uint32_t>> attached;
    // The delay and the enable register are captured inside the fakes, since what they read can
    // change before the probe returns.
    uint64_t delay_interval = 0;
    uint32_t export_data = 0, enable_at_timer = 0, enable_at_attach = 0, pool = 0;

    // The window is ordinary memory: a register reads back the last value written, without the
    // set-one and clear-one behaviour of a real OHCI controller. The expected values below are
    // therefore the last writes.
    static uint32_t Reg(uint32_t offset) { return ReadGuestU32(kWindow + offset); }
    static void SetReg(uint32_t offset, uint32_t value) { WriteGuestU32(kWindow + offset, value); }

    void SetUp() override {
        UsbFixture::SetUp();
        // The committed window outlives a single test, so it is committed once per process, and
        // the registers are zeroed for each test instead.
        static bool committed = false;
        if (!committed) CommitGuestRange(kWindow, 0x1000);
        committed = true;
        for (uint32_t i = 0; i < 0x100; i += 4) SetReg(i, 0);
        export_data = AllocData(8);
        // This slot leads to data, not to a routine: the guest follows the pointer and looks at
        // the byte at +5. With 0xA0 there the probe goes on, with 0xA1 it stops.
        WriteGuestU32(kKernelData, export_data);
        WriteGuestU8(export_data + 5, 0xA0);
        KernelSlot(kAllocate, 1, [this](GuestContext*, const std::vector<uint32_t>& a) { return AllocData(a[0]); });
        KernelSlot(kContiguous, 1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            pool = AllocData(a[0] + 4096);
            // The block is handed over dirty, so a link or count that the carving forgets to write
            // shows up as 0x9C bytes.
            for (uint32_t i = 0; i < a[0]; ++i) WriteGuestU8(pool + i, 0x9C);
            return pool;
        });
        KernelSlot(kLockPages, 3);
        KernelSlot(kPhysical, 1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] + kPhysOffset; });
        // The returned 0x5A and the 0x17 written through the second argument must both turn up in
        // the interrupt initialisation.
        KernelSlot(kVector, 2, [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuestU8(a[1], 0x17);
            return 0x5Au;
        });
        KernelSlot(kRegisterShutdown, 2);
        KernelSlot(kConnect, 1);
        KernelSlot(kInitInterrupt, 7);
        KernelSlot(kStall, 1);
        KernelSlot(kDelay, 3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The third argument is only the address of a 64-bit interval, so its two halves are
            // joined while the call is still running.
            delay_interval = ReadGuestU32(a[2]) | static_cast<uint64_t>(ReadGuestU32(a[2] + 4)) << 32;
            return 0u;
        });
        KernelSlot(kSlotInitTimer, 2, [this](GuestContext*, const std::vector<uint32_t>&) {
            enable_at_timer = Reg(0x10);
            return 0u;
        });
        // The TD free routine is replaced by a recorder. The TDs are noted in the order they are
        // given, but the pool's free-TD head stays 0.
        FakeMany({{kTdFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       freed_tds.push_back(a[0]);
                       return 0u;
                   })},
                  {kAttached, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       attached.push_back({a[0], a[1]});
                       enable_at_attach = Reg(0x10);
                       return 0u;
                   })},
                  {kDetached, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) {
                       // The first scan may report arrivals only, so a call here fails the test
                       // that caused it.
                       ADD_FAILURE() << "removal reported";
                       return 0u;
                   })}});
    }

    // Builds the 16-byte totals record: three words, then three count bytes. The carving also
    // writes to it: the first word becomes the larger of a and b, and the third the number of TDs
    // made.
    uint32_t Totals(uint32_t a, uint32_t b, uint32_t c, uint32_t control, uint32_t bulk, uint32_t ring) {
        const uint32_t t = AllocData(16);
        WriteWords(t, {a, b, c});
        WriteGuestU8(t + 12, control);
        WriteGuestU8(t + 13, bulk);
        WriteGuestU8(t + 14, ring);
        WriteGuestU8(t + 15, 0xEE);
        return t;
    }
};

struct CarveCase {
    uint32_t a, b, c, control, bulk, ring;
};

TEST_F(BringupTest, PoolCarvingFollowsItsSizing) {
    // The example: A 11, B 0, C 34, r 0: one page, 103 TDs, excess 69 = 34 bulk + 35 control.
    const CarveCase cases[] = {{11, 0, 34, 13, 7, 0}, {13, 2, 40, 14, 0, 3}, {1, 2, 5, 21, 9, 3}, {30, 5, 120, 13, 2, 8},
                               {3, 0, 200, 13, 5, 0},
                               // 4,080 bytes: one page leaves exactly 16 spare, too few for a TD.
                               {76, 1, 0, 13, 5, 2}};
    for (const CarveCase& k : cases) {
        freed_tds.clear();
        // The pool variables get odd values beforehand, so one the carving should reset but leaves
        // alone does not pass as 0.
        WriteWords(0x4937a0, {0, 0, 0x77, 0x77, 0, 0, 0x55, 0x66, 0x11111111, 0x22222222, 0x99, 0x88});
        const uint32_t t = Totals(k.a, k.b, k.c, k.control, k.bulk, k.ring);
        CallStdcall(kPoolInit, {t});
        // The model.
        const uint32_t block = k.ring * 64 + 48, a = std::max(k.a, k.b);
        // Every isochronous block needs an endpoint record, hence the larger of a and b. For the
        // first case: 0 + 34 * 32 + 256 + 11 * 48 = 1,872 bytes, which fits in one page.
        const uint32_t bytes = block * k.b + k.c * 32 + 256 + a * 48;
        uint32_t pages = (bytes + 4095) / 4096;
        // Sixteen spare bytes are required per page. The last case needs 4,080, and 4,080 + 16 is
        // exactly 4,096, so it stays at one page; one byte more would take a second.
        if (pages * 4096 < bytes + 16 * pages) ++pages;
        const uint32_t size = pages * 4096;
        ASSERT_EQ(CallsTo(kContiguous).back().args[0], size);
        EXPECT_EQ(CallsTo(kLockPages).back().args, (std::vector<uint32_t>{pool, size, 0}));
        EXPECT_EQ(ReadGuestU32(0x4937a0), 0u - kPhysOffset);
        EXPECT_EQ(ReadGuestU32(0x4937a4), pool);
        EXPECT_EQ(ReadGuestU32(t), a);
        // Isochronous blocks, each followed by its endpoint record, then the other records.
        uint32_t cursor = pool + 256, iso = 0, endpoints = 0;
        // Each block links to the one made before it, as does each endpoint record through +24.
        // Both lists therefore end at the first piece carved, and their heads are the last.
        for (uint32_t i = 0; i < k.b; ++i) {
            EXPECT_EQ(ReadGuestU32(cursor), iso);
            EXPECT_EQ(ReadGuestU32(cursor + block + 24), endpoints);
            iso = cursor;
            endpoints = cursor + block;
            cursor += block + 48;
        }
        for (uint32_t i = k.b; i < a; ++i) {
            EXPECT_EQ(ReadGuestU32(cursor + 24), endpoints);
            endpoints = cursor;
            cursor += 48;
        }
        EXPECT_EQ(ReadGuestU32(0x4937c8), iso);
        EXPECT_EQ(ReadGuestU32(0x4937a8), endpoints);
        EXPECT_EQ(ReadGuestU32(0x4937cc), k.ring);
        EXPECT_EQ(ReadGuestU32(0x4937ac), 0u);  // filled by the TD free routine
        // All the room left becomes TDs, not just the k.c asked for. In the first case 4,096 - 256
        // - 528 = 3,312 bytes, which is 103 TDs and 16 bytes over.
        const uint32_t made = (pool + size - cursor) / 32;
        ASSERT_EQ(freed_tds.size(), made);
        EXPECT_EQ(ReadGuestU32(0x4937b0), cursor);
        EXPECT_EQ(ReadGuestU32(0x4937b4), made == 0 ? 0u : cursor + 32 * (made - 1));
        for (uint32_t i = 0; i < made; ++i) {
            ASSERT_EQ(freed_tds[i], cursor + 32 * i);
            // Each TD holds its own physical address at +16.
            ASSERT_EQ(ReadGuestU32(freed_tds[i] + 16), freed_tds[i] + kPhysOffset);
        }
        EXPECT_EQ(ReadGuestU32(0x4937b8), 0u);
        EXPECT_EQ(ReadGuestU32(0x4937bc), 1000u);
        uint32_t control = k.control, bulk = k.bulk;
        if (made > k.c) {
            // The excess is cut to eight bits before it is shared out. Bulk takes the half rounded
            // down and control the rest, but a bulk count of 0 stays 0: the second case has 45
            // extra, and control goes from 14 to 59.
            uint32_t e = (made - k.c) & 0xff;
            if (bulk != 0) {
                bulk += e / 2;
                e -= e / 2;
            }
            control += e;
        }
        // The factor stores the same count in both halves of the word: 48 becomes 0x00300030.
        EXPECT_EQ(ReadGuestU32(0x4937c0), control * 0x10001);
        EXPECT_EQ(ReadGuestU32(0x4937c4), bulk * 0x10001);
        EXPECT_EQ(ReadGuestU32(t + 8), made);
        if (k.a == 11 && k.c == 34) {
            EXPECT_EQ(size, 4096u);
            EXPECT_EQ(made, 103u);
            EXPECT_EQ(control, 13u + 35);
            EXPECT_EQ(bulk, 7u + 34);
        }
        if (k.a == 76) {
            EXPECT_EQ(size, 4096u);
            EXPECT_EQ(made, 0u);
        }
    }
    // A failed allocation carves nothing.
    KernelSlot(kContiguous, 1);
    WriteWords(0x4937a0, {0, 0});
    freed_tds.clear();
    CallStdcall(kPoolInit, {Totals(11, 0, 34, 13, 7, 0)});
    EXPECT_TRUE(freed_tds.empty());
    EXPECT_EQ(ReadGuestU32(0x4937a4), 0u);
    // Still one lock per case above: the failed allocation has no pages to lock.
    EXPECT_EQ(CallsTo(kLockPages).size(), sizeof(cases) / sizeof(cases[0]));
}

TEST_F(BringupTest, ProbeCreatesNothingWhenTheExportSaysSo) {
    MakeSlots(3);
    WriteGuestU8(export_data + 5, 0xA1);
    WriteGuestU8(kCounter, 0);
    CallStdcall(kProbe);
    // The decision is made from the export byte alone, before any kernel call.
    EXPECT_TRUE(kernel_calls.empty());
    EXPECT_EQ(ReadGuestU8(kCounter), 0u);
    EXPECT_EQ(ReadGuestU8(kBus + 121), 0u);
}

TEST_F(BringupTest, FailedRecordAllocationCreatesNoController) {
    MakeSlots(3);
    WriteGuestU8(kCounter, 1);
    KernelSlot(kAllocate, 1);  // no memory: 0
    CallStdcall(kProbe);
    ASSERT_EQ(CallsTo(kAllocate).size(), 1u);
    EXPECT_EQ(ReadGuestU8(kCounter), 1u);  // nothing counted
    EXPECT_EQ(ReadGuestU8(kBus + 121), 0u);  // no root device taken
    EXPECT_TRUE(CallsTo(kSlotInitDpc).empty());
    EXPECT_TRUE(CallsTo(kInitInterrupt).empty());
    // The register still has the 0 from SetUp, so the controller's interrupts were not enabled.
    EXPECT_EQ(Reg(0x10), 0u);
}

TEST_F(BringupTest, ControllerWithoutAFreeDeviceSlotStartsWithNoRootDevice) {
    MakeSlots(3);
    WriteGuestU8(kBus + 121, 0x80);  // no free slot
    WriteGuestU8(kCounter, 0);
    // There is no root device, so a store into one through the null pointer would land in the
    // first bytes of page 0.
    std::vector<uint8_t> page0(64);
    std::memcpy(page0.data(), GuestPtr(0), page0.size());
    CallStdcall(kProbe);
    const auto dpcs = CallsTo(kSlotInitDpc);
    ASSERT_FALSE(dpcs.empty());
    // With no root device to lead to it, the controller is found through the DPC context, which
    // points 24 bytes into the record.
    const uint32_t o = dpcs[0].args[2], controller = o - 24;
    EXPECT_EQ(ReadGuestU32(controller), 1u);
    EXPECT_EQ(ReadGuestU32(controller + 4), 0u);
    // The zero-based index of the controller, while the record's first word counts from 1. The
    // second controller in the next test has 1 and 2.
    EXPECT_EQ(ReadGuestU32(o + 1116), 0u);
    EXPECT_EQ(Reg(0x04), 0xBEu);  // started all the same
    EXPECT_EQ(std::memcmp(page0.data(), GuestPtr(0), page0.size()), 0);
}

TEST_F(BringupTest, BringUpProgramsTheController) {
    MakeSlots(3);
    WriteGuestU8(kCounter, 1);  // a second controller: index 1
    // The first word is what is subtracted from a virtual address to get the physical one.
    // Register 0x18 below must show 0x00C25200 less 0x1230.
    WriteWords(0x4937a0, {0x00001230, 0x00C14100, 0x00C25200});
    SetReg(0x00, 0x00000110);
    SetReg(0x04, 0x00000080);  // operational, no earlier owner
    SetReg(0x08, 0x00000004);
    SetReg(0x10, 0x11);
    SetReg(0x34, 0x1234C5A6);
    SetReg(0x50, 0x0003FFFF);
    SetReg(0x54, 0x001F0001);  // ports 1 and 2 connected
    SetReg(0x58, 0x00030001);
    SetReg(0x5c, 0x00010000);
    CallStdcall(kProbe);

    ASSERT_EQ(CallsTo(kAllocate).size(), 1u);
    EXPECT_EQ(CallsTo(kAllocate)[0].args[0], 1256u);
    const uint32_t controller = ReadGuestU32(Slot(0) + 12);
    ASSERT_NE(controller, 0u);
    const uint32_t o = controller + 24;
    EXPECT_EQ(ReadGuestU32(controller), 2u);
    EXPECT_EQ(ReadGuestU8(kCounter), 2u);
    EXPECT_EQ(ReadGuestU32(controller + 4), Slot(0));
    EXPECT_EQ(ReadGuestU32(Slot(0)), 0x80808000u);
    EXPECT_EQ(ReadGuestU32(o), kWindow);
    EXPECT_EQ(ReadGuestU32(o + 4), 4096u);
    EXPECT_EQ(ReadGuestU32(o + 8), 0x00C25200u);
    EXPECT_EQ(ReadGuestU32(o + 1116), 1u);
    EXPECT_EQ(ReadGuestU16(o + 1044), 9076u);
    EXPECT_EQ(ReadGuestU16(o + 1046), 10104u);
    EXPECT_EQ(ReadGuestU8(o + 1120), 4u);
    // The two last words point at the first of them, which is an empty list entry linked to
    // itself.
    EXPECT_EQ(ReadWords(o + 1216, 4), (std::vector<uint32_t>{0x226b77, 1, o + 1224, o + 1224}));

    EXPECT_EQ(Reg(0x04), 0xBEu);
    EXPECT_EQ(Reg(0x08), 0x5u);
    EXPECT_EQ(Reg(0x18), 0x00C25200u - 0x1230u);
    // Three bits of the old value, 31, 15 and 14, go into the new one. Here 0xC000 is left of
    // 0x1234C5A6, and the result is 0xA778EEDF.
    EXPECT_EQ(Reg(0x34), (0x1234C5A6u & 0x8000C000u) ^ 0xA7782EDFu);
    EXPECT_EQ(Reg(0x40), 0x2A2Fu);
    EXPECT_EQ(Reg(0x44), 1568u);
    EXPECT_EQ(Reg(0x48), 0x1200u);
    EXPECT_EQ(Reg(0x4c), 0u);
    EXPECT_EQ(Reg(0x50), 0x80000000u);
    // The high half is written back with the low half zero. On OHCI, writing ones to the port's
    // change bits clears them, so the connections found now are not reported again as changes.
    EXPECT_EQ(Reg(0x54), 0x001F0000u);
    EXPECT_EQ(Reg(0x58), 0x00030000u);
    EXPECT_EQ(Reg(0x5c), 0x00010000u);
    EXPECT_EQ(enable_at_timer, 0x80000033u);
    // A later write of 0x40 alone has replaced the 0x80000033 seen when the timer was set up;
    // plain memory shows just that last write.
    EXPECT_EQ(enable_at_attach, 0x40u);
    // Only ports with bit 0 set are reported. The third register was 0x00010000, a change without
    // a connection, so port 3 brings neither an arrival nor a removal.
    EXPECT_EQ(attached, (std::vector<std::pair<uint32_t, uint32_t>>{{o, 1}, {o, 2}}));
    EXPECT_EQ(ReadGuestU8(o + 1121), 3u);

    // The controller was already operational with no earlier owner, so the take-over had nothing
    // to wait for.
    EXPECT_TRUE(CallsTo(kDelay).empty());
    EXPECT_EQ(CallsTo(kStall)[0].args[0], 10u);
    EXPECT_EQ(CallsTo(kVector)[0].args[0], 1u);
    EXPECT_EQ(CallsTo(kInitInterrupt)[0].args,
              (std::vector<uint32_t>{0x4937e0 + 112, 0x228069, o, 0x5A, 0x17, 0, 1}));
    EXPECT_EQ(CallsTo(kConnect)[0].args[0], 0x4937e0u + 112);
    EXPECT_EQ(CallsTo(kRegisterShutdown)[0].args, (std::vector<uint32_t>{o + 1216, 1}));
    const auto dpcs = CallsTo(kSlotInitDpc);
    ASSERT_EQ(dpcs.size(), 2u);
    EXPECT_EQ(dpcs[0].args, (std::vector<uint32_t>{o + 1088, 0x22862a, o}));
    EXPECT_EQ(dpcs[1].args, (std::vector<uint32_t>{o + 1184, 0x227af3, o}));
    EXPECT_EQ(CallsTo(kSlotInitTimer)[0].args, (std::vector<uint32_t>{o + 1144, 0}));
    EXPECT_EQ(lowered_to, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(raises, 2u);
    EXPECT_EQ(CallStdcall(kRevision, {o}), 0x110u);
}

TEST_F(BringupTest, TakeOverCases) {
    const uint32_t o = AllocData(1232);
    WriteGuestU32(o, kWindow);
    // Reset and operational: untouched; resume and suspend: put into resume, 20 ms.
    const uint32_t states[] = {0x00, 0x80, 0x40, 0xC0};
    for (uint32_t state : states) {
        kernel_calls.clear();
        SetReg(0x04, 0x0000A238 | state);
        SetReg(0x08, 0x2);
        CallStdcall(kTakeOwnership, {o});
        const bool resumed = state == 0x40 || state == 0xC0;
        EXPECT_EQ(Reg(0x04), resumed ? 0x0000A278u : (0x0000A238u | state)) << state;
        EXPECT_EQ(Reg(0x08), 0x2u);
        const auto delays = CallsTo(kDelay);
        ASSERT_EQ(delays.size(), resumed ? 1u : 0u) << state;
        if (resumed) {
            EXPECT_EQ((std::vector<uint32_t>{delays[0].args[0], delays[0].args[1]}), (std::vector<uint32_t>{0, 0}));
            // Negative means relative to now, in units of 100 ns: 200,000 of them are 20 ms.
            EXPECT_EQ(delay_interval, 0xFFFFFFFFFFFCF2C0ull);  // -200,000
            // The wait returns inside the routine, before the next one's entry.
            EXPECT_GT(delays[0].return_address, kTakeOwnership);
            EXPECT_LT(delays[0].return_address, 0x222A96u) << std::hex << delays[0].return_address;
        }
    }
    // An earlier owner: ownership change requested, then polled until it lets go.
    kernel_calls.clear();
    // Bit 8 is set, so someone else still owns the controller, and the state bits are 0xC0.
    SetReg(0x04, 0x000001C0);
    SetReg(0x08, 0x2);
    // The routine polls the register and does not return while bit 8 is set, so the release has to
    // come from another thread. The store is atomic because both threads use the word at the same
    // time.
    std::thread owner([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        __atomic_store_n(reinterpret_cast<uint32_t*>(GuestPtr(kWindow + 4)), 0x000000C0u, __ATOMIC_SEQ_CST);
    });
    CallStdcall(kTakeOwnership, {o});
    owner.join();
    // Bit 3, the ownership change request, has been added to the 0x2 that was there.
    EXPECT_EQ(Reg(0x08), 0xAu);
    EXPECT_EQ(Reg(0x04), 0xC0u);
    // Although the state left behind is 0xC0, which led to a resume in the loop above, the
    // hand-over path neither changes it nor waits.
    EXPECT_TRUE(CallsTo(kDelay).empty());
}

}  // namespace TW_TEST_FILE_ID
