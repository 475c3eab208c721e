// The memory-unit driver: mounting on the empty stack (the path the game takes), and with
// a started driver the device creation, drive mapping, closing through completions and
// unmounting; the extension free list and the driver object's dispatch slots.
#include <cstring>

#include "usb_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses the tests call directly. The calling convention goes with the address: kTake and
// kDriverObjectInit are called as cdecl, the other routines here as stdcall.
constexpr uint32_t kMount = 0x223fa7, kUnmount = 0x2240b6, kCreate = 0x223dbb, kTake = 0x223b54,
                   kRelease = 0x223b6f, kCloseStep = 0x223c2d, kDriverObjectInit = 0x223f6f;
// Guest variables shared by mount, unmount and the free list: the pointer to the unit table, the
// head of the free extensions, one bit per mounted unit, and the letter that makes an unmount take
// 'X' away as well.
constexpr uint32_t kUnitTable = 0x47c9a4, kFreeExtensions = 0x479998, kMountedMask = 0x47c9ac, kXLetter = 0x47c9a8;
constexpr uint32_t kSlotErrorFromStatus = 0x2293c4, kSlotInitAnsi = 0x2293e8, kSlotDismount = 0x2294f0,
                   kSlotCreateFile = 0x229448, kSlotFsControl = 0x229440, kSlotClose = 0x229420,
                   kSlotDeleteLink = 0x2294c0;
constexpr uint32_t kMapDrive = 0x182d14, kUnmapDrive = 0x17eb65;
// The certificate is found through a pointer at 0x10118, which SetUp stores. The title id is at +8
// and the wide title name at +12.
constexpr uint32_t kCertificate = 0x00010400, kTitleId = 0x4D570107;
constexpr uint32_t kController = 0x01F80000;

class MuTest : public UsbFixture {
protected:
    // One call of the mapping fake. The strings are copied out during the call, so the checks do
    // not depend on what later happens to the guest buffers.
    struct Map {
        std::string link, device, title_id;
        uint32_t create, title_name, touch;
    };
    std::vector<Map> maps;
    // What the mapping and control fakes return. They are read through this on each call, so a
    // test can change the outcome between two calls without installing the fakes again.
    uint32_t map_status = 0, control_status = 0;
    std::vector<uint32_t> unmapped;
    // The requests that reached the router and default-endpoint fakes, as they were then.
    struct Seen {
        uint32_t routine, code, length, endpoint_field, address, type, interval, max_packet;
    };
    std::vector<Seen> seen;
    uint32_t fail_open = 0;  // which code-2 open (1, 2) fails, 0 none
    // Counts the code-2 opens over the whole test and is not reset with seen, so fail_open counts
    // from the start of the test.
    uint32_t opens = 0;

    // Gives each status a value no raw return here shares: 0xC0000017 becomes 0x1317 and 0 becomes
    // 0x1300. A result of 85 or 15 therefore never went through the conversion.
    static uint32_t Conversion(uint32_t status) { return (status & 0xFFFF) + 0x1300; }

    void SetUp() override {
        UsbFixture::SetUp();
        KernelSlot(kSlotErrorFromStatus, 1, [](GuestContext*, const std::vector<uint32_t>& a) { return Conversion(a[0]); });
        // Builds the counted string record: length at +0, length with the terminator at +2, text
        // address at +4. The text itself is not copied, so Counted later reads the caller's own
        // buffer.
        KernelSlot(kSlotInitAnsi, 2, [](GuestContext*, const std::vector<uint32_t>& a) {
            const uint32_t length = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(GuestPtr(a[1]))));
            WriteGuestU16(a[0], length);
            WriteGuestU16(a[0] + 2, length + 1);
            WriteGuestU32(a[0] + 4, a[1]);
            return 0u;
        });
        KernelSlot(kSlotDismount, 1);
        // Hands out the handle 0xF00D through the first argument. The unmount test then looks for
        // the same value in the control and close calls.
        KernelSlot(kSlotCreateFile, 9, [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuestU32(a[0], 0x0000F00D);
            return 0u;
        });
        KernelSlot(kSlotFsControl, 10, [this](GuestContext*, const std::vector<uint32_t>&) { return control_status; });
        KernelSlot(kSlotClose, 1);
        KernelSlot(kSlotDeleteLink, 1);
        FakeMany({{kMapDrive, Stdcall(6,
                                      [this](GuestContext*, const std::vector<uint32_t>& a) {
                                          maps.push_back({Counted(a[0]), Counted(a[1]), ReadText(a[2]), a[3], a[4], a[5]});
                                          return map_status;
                                      })},
                  {kUnmapDrive, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       // The unmap routine is no kernel slot, so its call is added to kernel_calls
                       // by hand. That puts it in one sequence with the kernel calls and lets a
                       // test check that it comes first.
                       kernel_calls.push_back({kUnmapDrive, ReadGuestU32(c->esp), a});
                       unmapped.push_back(a[0]);
                       return 0u;
                   })}});
        // The formats the guest code expands: device index 0xB gives the "MU_b" and title id
        // 0x4D570107 the "4d570107" that the mount test expects.
        WriteText(0x22938c, "\\Dxvice\\MU_%x");
        WriteText(0x263368, "\\?Q\\%c:");
        WriteText(0x263360, "%08x");
        WriteGuestU32(0x10118, kCertificate);
        WriteGuestU32(kCertificate + 8, kTitleId);
        WriteWideText(kCertificate + 12, u"Tarnwick");
        // The bits set in advance belong to other units. Mounting port 3, slot 1 must give
        // 0x5A000080 and unmounting must give 0x5A000000 again, so a store that overwrites the
        // whole mask shows up.
        WriteGuestU32(kMountedMask, 0x5A000000);
        WriteGuestU32(kUnitTable, 0);
        WriteGuestU32(kFreeExtensions, 0);
        // Differs from 'M', the letter of port 3, slot 1, so an unmount leaves 'X' alone unless
        // the test sets this byte to 'M' first.
        WriteGuestU8(kXLetter, 'G');
        route = [this](GuestContext*, const Routed& r) -> uint32_t {
            const uint32_t q = r.request;
            // The request is recorded before it is answered, because a successful open overwrites
            // the word at +16. For a close that word holds the endpoint handle being closed.
            seen.push_back({r.routine, r.code, ReadGuestU8(q), ReadGuestU32(q + 16), ReadGuestU8(q + 21), ReadGuestU8(q + 22),
                            ReadGuestU8(q + 23), ReadGuestU16(q + 28)});
            if (r.code == 2) {
                // The count is raised before the comparison, so 1 means the first bulk open. With
                // fail_open 0 nothing fails, since opens is at least 1 here.
                if (++opens == fail_open) return 0xC0000004;
                // The handle carries the endpoint address in its low byte, so 0x81 yields
                // 0x00EA0081 and a later close can be matched to its open.
                WriteGuestU32(q + 16, 0x00EA0000 + ReadGuestU8(q + 21));
                return 0;
            }
            return 0;  // completed by the fake router, closes among them
        };
    }

    // Reads as many bytes as the record's length says and ignores any terminator, so a wrong
    // length makes the comparison fail even if the text is right.
    std::string Counted(uint32_t record) {
        const uint16_t length = ReadGuestU16(record);
        return std::string(reinterpret_cast<const char*>(GuestPtr(ReadGuestU32(record + 4))), length);
    }

    // A started driver: the unit table with a unit on port 3, slot 1 (bulk endpoints 0x81
    // and 0x02), and two free extensions with device indices 0xB and 0xC.
    uint32_t table = 0, unit = 0, device = 0, extensions[2] = {};
    // Must run before the mount under test. Without it the unit table pointer and the free list
    // stay 0, which is the empty-stack case.
    void StartDriver() {
        MakeSlots(4);
        WriteGuestU32(kBus + 224, slot_array);
        WriteGuestU8(kBus + 121, 0x80);
        device = Device(2, 3, 2, 0x2C);
        WriteGuestU32(device + 12, kController);
        table = AllocData(96);
        WriteGuestU32(kUnitTable, table);
        // Entries are 12 bytes, indexed by port * 2 + slot: port 3, slot 1 is entry 7, the last of
        // the eight that fit in 96 bytes. The device is at +0, the endpoint addresses at +5 and
        // +6, the extension at +8.
        unit = table + 7 * 12;
        WriteGuestU32(unit, device);
        WriteGuestU8(unit + 5, 0x81);
        WriteGuestU8(unit + 6, 0x02);
        for (int i = 0; i < 2; ++i) {
            extensions[i] = AllocData(368);
            // The words at +0 and +4 belong to the extension for good. Release keeps them, so the
            // marker and the device index must still be there after a mount and unmount.
            WriteGuestU32(extensions[i], 0x01E00000 + i);
            WriteGuestU32(extensions[i] + 4, 0xB + i);
            // A free extension carries 4 at +12, the value release writes there.
            WriteGuestU32(extensions[i] + 12, 4);
        }
        // While an extension is free, +8 links to the next free one. The last one keeps the end of
        // the list as AllocData left it.
        WriteGuestU32(extensions[0] + 8, extensions[1]);
        WriteGuestU32(kFreeExtensions, extensions[0]);
        on_wait = [](GuestContext*, uint32_t object) {
            // The word at +4 must already be 1 when the wait begins, so the completion that sets
            // the event has to run before the code waits on it.
            EXPECT_EQ(ReadGuestU32(object + 4), 1u) << "waiting on an event nobody set";
        };
    }
};

TEST_F(MuTest, EmptyStackMountFailsCleanly) {
    std::vector<uint8_t> page0(4096);
    // Guest page 0 is compared at the end. With no table, no extension and sometimes no out
    // pointer, a store through a null guest pointer would change it.
    std::memcpy(page0.data(), GuestPtr(0), page0.size());
    const uint32_t out = AllocData(4);
    for (uint32_t port = 0; port < 4; ++port) {
        for (uint32_t slot = 0; slot < 2; ++slot) {
            // The counters are cleared for each unit and checked after the first mount only; the
            // second mount, with a null out pointer, adds to them again.
            raises = 0;
            lowered_to.clear();
            WriteGuestU8(out, 0xEE);
            EXPECT_EQ(CallStdcall(kMount, {port, slot, out}), Conversion(0xC0000017));
            // The letter is cleared even when the mount fails, so the caller does not see the old
            // 0xEE.
            EXPECT_EQ(ReadGuestU8(out), 0u);
            EXPECT_EQ(raises, 1u);
            EXPECT_EQ(lowered_to, std::vector<uint32_t>{0});
            EXPECT_EQ(CallStdcall(kMount, {port, slot, 0}), Conversion(0xC0000017));
            // The mounted bit is clear, so unmount returns 15 directly, not through the
            // conversion.
            EXPECT_EQ(CallStdcall(kUnmount, {port, slot}), 15u);
        }
    }
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000000u);
    EXPECT_EQ(ReadGuestU32(kUnitTable), 0u);
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), 0u);
    EXPECT_TRUE(routed.empty());
    EXPECT_TRUE(maps.empty());
    EXPECT_EQ(std::memcmp(page0.data(), GuestPtr(0), page0.size()), 0);
}

TEST_F(MuTest, StartedDriverMountsAndUnmountsPortThreeSlotOne) {
    StartDriver();
    const uint32_t out = AllocData(4);
    WriteGuestU8(out, 0xEE);
    EXPECT_EQ(CallStdcall(kMount, {3, 1, out}), Conversion(0));
    const uint32_t x = extensions[0];
    // Three opens in a fixed order: the default endpoint, then 0x81, then 0x02. The closing order
    // checked further down is the reverse.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].routine, kOpenDefault);
    EXPECT_EQ(seen[0].code, 0x82u);
    for (int i : {0, 1, 2}) EXPECT_EQ(seen[i].length, 32u) << i;
    for (int i : {1, 2}) {
        EXPECT_EQ(seen[i].routine, kRouter);
        EXPECT_EQ(seen[i].code, 2u);
        EXPECT_EQ(seen[i].type, 2u);
        EXPECT_EQ(seen[i].interval, 0u);
        EXPECT_EQ(seen[i].max_packet, 64u);
    }
    EXPECT_EQ(seen[1].address, 0x81u);
    EXPECT_EQ(seen[2].address, 0x02u);
    // The handles the fake wrote into the requests have been copied to +32 and +36 of the
    // extension, from where the closes take them.
    EXPECT_EQ(ReadGuestU32(x + 32), 0x00EA0081u);
    EXPECT_EQ(ReadGuestU32(x + 36), 0x00EA0002u);
    EXPECT_EQ(ReadGuestU32(x + 12), 0x00070000u);
    // The word at +8 has two uses: the free-list link while the extension is free, and the unit
    // while it is live. The unit points back through its own +8, and both must be cleared when the
    // device goes.
    EXPECT_EQ(ReadGuestU32(x + 8), unit);
    EXPECT_EQ(ReadGuestU32(unit + 8), x);
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), extensions[1]);
    EXPECT_EQ(CallsTo(kSlotInitDpc)[0].args, (std::vector<uint32_t>{x + 152, 0x226112, x}));
    EXPECT_EQ(CallsTo(kSlotInitTimer)[0].args, (std::vector<uint32_t>{x + 112, 0}));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].link, "\\?Q\\M:");
    EXPECT_EQ(maps[0].device, "\\Dxvice\\MU_b\\");
    EXPECT_EQ(maps[0].title_id, "4d570107");
    EXPECT_EQ(maps[0].create, 1u);
    EXPECT_EQ(maps[0].title_name, kCertificate + 12);
    EXPECT_EQ(maps[0].touch, 0u);
    EXPECT_EQ(ReadGuestU8(out), uint32_t('M'));
    // Port 3, slot 1 is unit 7, so bit 7 (0x80) is added to the bits that were there.
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000080u);
    EXPECT_EQ(lowered_to, std::vector<uint32_t>{0});

    // Mounted already: 85, the letter reported, nothing written through a null pointer.
    std::vector<uint8_t> page0(4096);
    std::memcpy(page0.data(), GuestPtr(0), page0.size());
    EXPECT_EQ(CallStdcall(kMount, {3, 1, 0}), 85u);
    EXPECT_EQ(std::memcmp(page0.data(), GuestPtr(0), page0.size()), 0);
    WriteGuestU8(out, 0xEE);
    EXPECT_EQ(CallStdcall(kMount, {3, 1, out}), 85u);
    EXPECT_EQ(ReadGuestU8(out), uint32_t('M'));
    // Still three: a mount that finds its bit set sends no request.
    EXPECT_EQ(seen.size(), 3u);

    // Unmount: 'X' first, the volume dismounted through the link, the three endpoints
    // closed through completions, the extension freed.
    seen.clear();
    // Cleared so that index 0 of the lists below means the first call of the unmount, not one left
    // over from the mount.
    kernel_calls.clear();
    // Makes the unmounted letter equal the one in kXLetter, the condition for 'X' to be unmapped
    // too.
    WriteGuestU8(kXLetter, 'M');
    EXPECT_EQ(CallStdcall(kUnmount, {3, 1}), Conversion(0));
    EXPECT_EQ(unmapped, std::vector<uint32_t>{'X'});
    EXPECT_EQ(kernel_calls[0].slot, kUnmapDrive);  // before the volume is opened
    const auto open = CallsTo(kSlotCreateFile);
    ASSERT_EQ(open.size(), 1u);
    const uint32_t attributes = open[0].args[2];
    EXPECT_EQ(ReadGuestU32(attributes), 0u);
    EXPECT_EQ(Counted(ReadGuestU32(attributes + 4)), "\\?Q\\M:");
    EXPECT_EQ(ReadGuestU32(attributes + 8), 0x40u);
    EXPECT_EQ(open[0].args[1], 0x100000u);
    EXPECT_EQ(std::vector<uint32_t>(open[0].args.begin() + 4, open[0].args.end()),
              (std::vector<uint32_t>{0, 128, 0, 1, 32}));
    const auto control = CallsTo(kSlotFsControl);
    ASSERT_EQ(control.size(), 1u);
    // The handle handed out by the create fake, which the close below must receive as well.
    EXPECT_EQ(control[0].args[0], 0xF00Du);
    EXPECT_EQ(control[0].args[5], 0x90020u);
    EXPECT_EQ(CallsTo(kSlotClose)[0].args, std::vector<uint32_t>{0xF00D});
    EXPECT_EQ(Counted(CallsTo(kSlotDeleteLink)[0].args[0]), "\\?Q\\M:");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].code, 0x43u);
    // Closed in reverse order of opening: 0x02, then 0x81, then the default endpoint. Each next
    // close follows from the completion of the one before.
    EXPECT_EQ(seen[0].endpoint_field, 0x00EA0002u);
    EXPECT_EQ(seen[1].code, 0x43u);
    EXPECT_EQ(seen[1].endpoint_field, 0x00EA0081u);
    EXPECT_EQ(seen[2].code, 0xC3u);
    EXPECT_EQ(seen[2].routine, kCloseDefault);
    for (int i : {0, 1, 2}) EXPECT_EQ(seen[i].length, 28u) << i;
    // Set once for three closes, so the last completion wakes the waiter and the earlier ones do
    // not.
    EXPECT_EQ(CallsTo(kSlotSetEvent)[0].args, (std::vector<uint32_t>{x + 300, 0, 0}));
    EXPECT_EQ(CallsTo(kSlotWait).size(), 1u);
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000000u);
    EXPECT_EQ(ReadGuestU32(unit + 8), 0u);
    // Only the extension leaves the unit. The device stays, because unmounting does not unplug it.
    EXPECT_EQ(ReadGuestU32(unit), device);
    // The extension goes back on top of the list, so the next mount takes it again, with the same
    // device index 0xB.
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), x);
    EXPECT_EQ(ReadGuestU32(x + 8), extensions[1]);
    EXPECT_EQ(ReadGuestU32(x + 12), 4u);
    EXPECT_EQ(ReadGuestU32(x), 0x01E00000u);
    EXPECT_EQ(ReadGuestU32(x + 4), 0xBu);
    EXPECT_EQ(CallStdcall(kUnmount, {3, 1}), 15u);
}

TEST_F(MuTest, FailedSecondBulkOpenClosesWhatWasOpened) {
    StartDriver();
    fail_open = 2;
    const uint32_t out = AllocData(4);
    // The fake fails the open with 0xC0000004, yet the mount reports 0xC0000185: the request's own
    // status is not passed on.
    EXPECT_EQ(CallStdcall(kMount, {3, 1, out}), Conversion(0xC0000185));
    // The default open, two bulk opens of which the second fails, the close of the first bulk
    // endpoint and the close of the default one. The endpoint that never opened gets no close.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].code, 0x43u);
    EXPECT_EQ(seen[3].endpoint_field, 0x00EA0081u);
    EXPECT_EQ(seen[4].code, 0xC3u);
    EXPECT_EQ(CallsTo(kSlotSetEvent).size(), 1u);
    EXPECT_EQ(CallsTo(kSlotWait).size(), 1u);
    EXPECT_TRUE(maps.empty());
    EXPECT_EQ(ReadGuestU8(out), 0u);
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000000u);
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), extensions[0]);
    EXPECT_EQ(ReadGuestU32(unit + 8), 0u);
    // A successful mount leaves one entry here. The second comes from removing the half-built
    // device.
    EXPECT_EQ(lowered_to, (std::vector<uint32_t>{0, 0}));
}

TEST_F(MuTest, FailedFirstBulkOpenClosesOnlyTheDefaultEndpoint) {
    StartDriver();
    fail_open = 1;
    const uint32_t x = extensions[0];
    EXPECT_EQ(CallStdcall(kMount, {3, 1, 0}), Conversion(0xC0000185));
    ASSERT_EQ(seen.size(), 3u);  // default open, the failed first bulk open, the default close
    EXPECT_EQ(seen[1].address, 0x81u);
    EXPECT_EQ(seen[2].code, 0xC3u);
    EXPECT_EQ(seen[2].routine, kCloseDefault);
    // Release clears the extension from +16 on, so no handle may be left behind for its next user.
    EXPECT_EQ(ReadGuestU32(x + 32), 0u);
    EXPECT_EQ(ReadGuestU32(x + 12), 4u);
    EXPECT_EQ(CallsTo(kSlotSetEvent).size(), 1u);
    EXPECT_TRUE(maps.empty());
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), x);
    EXPECT_EQ(ReadGuestU32(unit + 8), 0u);
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000000u);
}

TEST_F(MuTest, MountFailuresAfterTheDevice) {
    StartDriver();
    // The folder mapping fails: the volume is dismounted by its name and the device removed.
    map_status = 0xC0000034;
    EXPECT_EQ(CallStdcall(kMount, {3, 1, 0}), Conversion(0xC0000034));
    ASSERT_EQ(CallsTo(kSlotDismount).size(), 1u);
    // There is no drive link when the mapping has failed, so the volume is dismounted by its
    // device name. Unmounting goes through the link instead.
    EXPECT_EQ(Counted(CallsTo(kSlotDismount)[0].args[0]), "\\Dxvice\\MU_b\\");
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000000u);
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), extensions[0]);
    // Mounted, then the dismount control fails: the letter stays mounted and the device too.
    map_status = 0;
    // Takes extensions[0] once more, since the failed mount put it back on top. That leaves
    // extensions[1] as the head for the last part of this test.
    EXPECT_EQ(CallStdcall(kMount, {3, 1, 0}), Conversion(0));
    control_status = 0xC0000022;
    seen.clear();
    EXPECT_EQ(CallStdcall(kUnmount, {3, 1}), Conversion(0xC0000022));
    EXPECT_TRUE(unmapped.empty());  // 0x47c9a8 holds another letter
    // The link, the mounted bit and the device survive together, so the unmount can be tried
    // again, as the next step does.
    EXPECT_TRUE(CallsTo(kSlotDeleteLink).empty());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000080u);
    // The volume cannot be opened: its status, nothing sent, closed or deleted.
    KernelSlot(kSlotCreateFile, 9, [](GuestContext*, const std::vector<uint32_t>&) { return 0xC0000043u; });
    // Without this the control and close calls of the previous unmount would still be counted
    // below.
    kernel_calls.clear();
    EXPECT_EQ(CallStdcall(kUnmount, {3, 1}), Conversion(0xC0000043));
    EXPECT_TRUE(CallsTo(kSlotFsControl).empty());
    EXPECT_TRUE(CallsTo(kSlotClose).empty());
    EXPECT_TRUE(CallsTo(kSlotDeleteLink).empty());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(ReadGuestU32(kMountedMask), 0x5A000080u);
    // No unit on the port: 0xC000009D, the extension given back on top of the list it was
    // taken from (a spare one behind it), linked to the spare and not to the unit's slot.
    const uint32_t spare = AllocData(368);
    // extensions[0] is still held by the mounted unit, so extensions[1] is the head. A spare
    // behind it shows whether the link is restored or merely left at 0.
    WriteGuestU32(extensions[1] + 8, spare);
    WriteWords(table, {0, 0, 0});   // port 0 slot 0: no unit, no extension
    const uint32_t name = AllocData(8), text = AllocData(64);
    WriteGuestU32(name + 4, text);
    // The status comes back unconverted: the conversion belongs to mount and unmount, not to
    // device creation.
    EXPECT_EQ(CallStdcall(kCreate, {0, 0, name}), 0xC000009Du);
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), extensions[1]);
    EXPECT_EQ(ReadGuestU32(extensions[1] + 8), spare);
    EXPECT_EQ(ReadGuestU32(extensions[1] + 12), 4u);
    EXPECT_EQ(ReadGuestU32(table + 8), 0u) << "the slot keeps no extension";
}

TEST_F(MuTest, DriveLetterAndMaskBitOfPortAndSlot) {
    struct Case {
        uint32_t port, slot, letter, bit;
    };
    // The letter is 8-bit and the bit is taken modulo 32: port 16 gives 'f' on bit 0.
    const Case cases[] = {{0, 0, 'F', 0}, {0, 1, 'G', 1}, {1, 0, 'H', 2}, {3, 1, 'M', 7}, {13, 1, 'a', 27},
                          {16, 0, 'f', 0}, {0x80, 1, 'G', 1}};
    const uint32_t out = AllocData(4);
    for (const Case& k : cases) {
        // Only this unit's bit is set, so 85 shows that mount tests this bit. Further down all the
        // others are set, so 15 shows that unmount looks at no other.
        WriteGuestU32(kMountedMask, 1u << k.bit);
        WriteGuestU8(out, 0xEE);
        EXPECT_EQ(CallStdcall(kMount, {k.port, k.slot, out}), 85u) << k.port << "," << k.slot;
        EXPECT_EQ(ReadGuestU8(out), k.letter) << k.port << "," << k.slot;
        WriteGuestU32(kMountedMask, ~(1u << k.bit));
        EXPECT_EQ(CallStdcall(kUnmount, {k.port, k.slot}), 15u) << k.port << "," << k.slot;
    }
    // Both early returns come before any kernel call, the status conversion included.
    EXPECT_TRUE(kernel_calls.empty());
}

TEST_F(MuTest, RemovingAnIdleExtensionFreesItWithoutClosing) {
    // The slot holds an extension that is not live (+8 is 0): the slot is cleared and the
    // extension goes back on the free list, with no close request and no wait.
    StartDriver();
    // Taking an extension clears its +8, which is what makes it count as not live in the removal
    // below.
    const uint32_t x = CallCdecl(kTake);
    ASSERT_EQ(x, extensions[0]);
    // The same flags a mounted extension has, so it is the empty +8 and not the flags that keeps
    // the removal from sending closes.
    WriteGuestU32(x + 12, 0x00070000);
    WriteGuestU32(unit + 8, x);
    CallStdcall(0x223d4e, {3, 1});
    EXPECT_EQ(ReadGuestU32(unit + 8), 0u);
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), x);
    EXPECT_EQ(ReadGuestU32(x + 8), extensions[1]);
    EXPECT_EQ(ReadGuestU32(x + 12), 4u);
    EXPECT_TRUE(routed.empty());
    EXPECT_TRUE(CallsTo(kSlotWait).empty());
    EXPECT_EQ(raises, 1u);
    EXPECT_EQ(lowered_to, std::vector<uint32_t>{0});
}

TEST_F(MuTest, ExtensionFreeListAndDeviceRelease) {
    // Empty list: 0 and nothing written.
    std::vector<uint8_t> page0(32);
    std::memcpy(page0.data(), GuestPtr(0), page0.size());
    EXPECT_EQ(CallCdecl(kTake), 0u);
    EXPECT_EQ(std::memcmp(page0.data(), GuestPtr(0), page0.size()), 0);
    const uint32_t a = AllocData(368), b = AllocData(368);
    // A non-zero pattern everywhere shows which words release keeps (+0 and +4) and which it
    // writes.
    std::memset(GuestPtr(a), 0x6B, 368);
    CallStdcall(kRelease, {a});
    EXPECT_EQ(ReadGuestU32(a), 0x6B6B6B6Bu);
    EXPECT_EQ(ReadGuestU32(a + 4), 0x6B6B6B6Bu);
    EXPECT_EQ(ReadGuestU32(a + 8), 0u);
    EXPECT_EQ(ReadGuestU32(a + 12), 4u);
    for (uint32_t off = 16; off < 368; off += 4) ASSERT_EQ(ReadGuestU32(a + off), 0u) << off;
    CallStdcall(kRelease, {b});
    // The list is last in, first out: b is put in front of a, and the next take returns b.
    EXPECT_EQ(ReadGuestU32(b + 8), a);
    EXPECT_EQ(CallCdecl(kTake), b);
    EXPECT_EQ(ReadGuestU32(b + 8), 0u);
    // Taking clears the 4 that marks a free extension, so the new user starts with no flags.
    EXPECT_EQ(ReadGuestU32(b + 12), 0u);
    EXPECT_EQ(ReadGuestU32(kFreeExtensions), a);

    // The last close step of a unit whose device is to be released: the device's slot freed.
    MakeSlots(4);
    WriteGuestU8(kBus + 121, 0x80);
    const uint32_t device = Device(3, 3, 1, 0);
    const uint32_t unit = AllocData(12);
    WriteGuestU32(unit, device);
    WriteGuestU32(unit + 8, b);
    WriteGuestU32(b + 8, unit);
    // After the close step 0x44 remains: 0x00080000 and 2 are gone, 4 has been added and 0x40 is
    // kept.
    WriteGuestU32(b + 12, 0x00080002 | 0x40);
    CallStdcall(kCloseStep, {0, b});
    EXPECT_EQ(ReadGuestU8(device), 0xFFu);
    // The byte goes from 0x80, no free slot, to 3, the index of the device just released.
    EXPECT_EQ(ReadGuestU8(kBus + 121), 3u);
    EXPECT_EQ(ReadGuestU32(unit), 0u);
    // No one waits for this close, so the step leaves the extension in the unit's slot and sets no
    // event. Its +8 is cleared, so a later removal finds it not live.
    EXPECT_EQ(ReadGuestU32(unit + 8), b);  // no removal waited
    EXPECT_EQ(ReadGuestU32(b + 8), 0u);
    EXPECT_EQ(ReadGuestU32(b + 12), 0x44u);
    EXPECT_TRUE(CallsTo(kSlotSetEvent).empty());

    // Closing is started once: a second start while closing submits nothing.
    WriteGuestU32(b + 12, 0x00080000 | 0x00010000);
    CallThiscall(0x223cff, b);
    EXPECT_TRUE(routed.empty());
    EXPECT_EQ(ReadGuestU32(b + 12), 0x00090000u);
}

TEST_F(MuTest, DriverObjectTakesTheKernelsInvalidRequestRoutine) {
    // Each of the 14 entries gets its own value, so an entry that is kept can be told from one
    // that was replaced or moved.
    for (uint32_t k = 0; k < 14; ++k) WriteGuestU32(0x221d74 + 4 * k, 0x00221000 + k);
    // The slot's content is copied into the table as a routine address and is not called here, so
    // no fake is needed behind it.
    WriteGuestU32(0x22949c, 0xFE00ABCD);
    CallCdecl(kDriverObjectInit);
    for (uint32_t k = 0; k < 14; ++k) {
        // Entries 2, 3, 10 and 11 keep the driver's own routines; the other ten take the address
        // from the slot.
        const bool own = k == 2 || k == 3 || k == 10 || k == 11;
        EXPECT_EQ(ReadGuestU32(0x221d74 + 4 * k), own ? 0x00221000 + k : 0xFE00ABCDu) << k;
    }
}

}  // namespace TW_TEST_FILE_ID
