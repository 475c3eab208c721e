/*
 * Checks how guest path strings become host paths, and how symbolic links feed into that lookup.
 * Most tests run a string through ComposeGuestPath and then ResolveGuestPath, which returns a
 * verdict and fills a ResolvedPath with the host path, a read-only flag and a raw partition
 * number. Links are made and removed through kernel calls, and later lookups in the same test see
 * them, so the order of steps inside a test matters. The host folders come from the FileTest
 * fixture: `disc` backs the read-only drive, and `p1` is where partition 1 lives.
 */
#include "tests_kernel_files.h"

namespace TW_TEST_FILE_ID {

using GuestPaths = FileTest;

// Names that exist on the host come back in the host's spelling, while missing ones keep the
// guest's. The mixed-case folders and file made first are what the "SAVES" and "slot1" rows must
// find.
TEST_F(GuestPaths, ResolvesDrivesCaseInsensitivelyInsideTheirFolders) {
    mkdir((p1 + "/Saves").c_str(), 0755);
    mkdir((p1 + "/Saves/Slot1").c_str(), 0755);
    WriteFileBytes(p1 + "/Saves/Slot1/Data.BIN", "x");
    const std::string hdd = root + "/hdd";
    struct Case {
        const char* guest;
        std::string host;
        bool read_only;
    } cases[] = {
        {"d:\\default.xbe", disc + "/default.xbe", true},
        {"D:\\DEFAULT.XBE", disc + "/default.xbe", true},  // the existing file's own name
        {"\\Device\\CdRom0", disc, true},
        {"\\Device\\Harddisk0\\Partition1\\a\\.\\b", p1 + "/a/b", false},
        {"\\Device\\Harddisk0\\Partition1\\a\\\\b", p1 + "/a/b", false},
        {"e:\\SAVES\\slot1\\data.bin", p1 + "/Saves/Slot1/Data.BIN", false},
        {"e:\\saves\\NewFolder\\New.Txt", p1 + "/Saves/NewFolder/New.Txt", false},  // new names keep their case
        {"c:\\x", hdd + "/Partition2/x", false},
        {"\\??\\e:\\..\\..\\x", p1 + "/x", false},
        {"e:\\a\\..\\..\\..\\etc\\passwd", p1 + "/etc/passwd", false},
        {"d:\\..\\hdd\\Partition1", disc + "/hdd/Partition1", true},
        {"\\Device\\Harddisk0\\Partition7", hdd + "/Partition7", false},
    };
    // A ".." at the root of a drive is dropped. For "e:\a\..\..\..\etc\passwd" the first ".."
    // removes "a", the next two have nothing left to remove, and the result is p1/etc/passwd.
    for (const Case& c : cases) {
        ResolvedPath out;
        ASSERT_EQ(ResolveGuestPath(ComposeGuestPath(0, c.guest), &out, false), PathResolution::kResolved) << c.guest;
        EXPECT_EQ(out.host_path, c.host) << c.guest;
        EXPECT_EQ(out.read_only, c.read_only) << c.guest;
        EXPECT_EQ(out.raw_partition, -1);
    }
}

// `guest` is a std::string because one row holds a zero byte: its explicit length of 6 covers e,
// colon, backslash, a, the zero and b. A const char* would end after "a" and the row would
// resolve.
TEST_F(GuestPaths, RejectsUnknownDevicesAndInvalidComponents) {
    struct Case {
        std::string guest;
        PathResolution expected;
    } cases[] = {
        {"\\Device\\Harddisk0\\Partition10\\x", PathResolution::kNoDevice},
        {"\\Device\\CdRom1", PathResolution::kNoDevice},
        {"\\??\\d:x", PathResolution::kNoDevice},
        {"z:\\x", PathResolution::kNoDevice},
        {"e:\\a/b", PathResolution::kInvalidName},
        {"e:\\a\\..\\..\\/etc", PathResolution::kInvalidName},
        {"e:\\a:b", PathResolution::kInvalidName},
        {"e:\\a*", PathResolution::kInvalidName},
        {std::string("e:\\a\0b", 6), PathResolution::kInvalidName},
        {"e:\\tab\there", PathResolution::kInvalidName},
    };
    for (const Case& c : cases) {
        ResolvedPath out;
        EXPECT_EQ(ResolveGuestPath(ComposeGuestPath(0, c.guest), &out, false), c.expected) << c.guest;
    }
}

// The last argument asks for the raw form of a bare partition name. Partition 2 then gives its
// .img file and number, and without the flag its folder.
TEST_F(GuestPaths, RawPartitionsResolveToImageFiles) {
    ResolvedPath out;
    ASSERT_EQ(ResolveGuestPath("\\Device\\Harddisk0\\Partition2", &out, true), PathResolution::kResolved);
    EXPECT_EQ(out.host_path, root + "/hdd/Partition2.img");
    EXPECT_EQ(out.raw_partition, 2);
    ASSERT_EQ(ResolveGuestPath("\\Device\\Harddisk0\\Partition2", &out, false), PathResolution::kResolved);
    EXPECT_EQ(out.host_path, root + "/hdd/Partition2");
    // Partition 7 has no raw form, so even with the flag set it resolves to a folder and the
    // number stays -1.
    ASSERT_EQ(ResolveGuestPath("\\Device\\Harddisk0\\Partition7", &out, true), PathResolution::kResolved);
    EXPECT_EQ(out.raw_partition, -1);
    EXPECT_EQ(out.host_path, root + "/hdd/Partition7");
}

TEST_F(GuestPaths, SymbolicLinks) {
    EXPECT_EQ(CallKernel(IoCreateSymbolicLink, {GuestCountedString("\\??\\T:"),
                                                GuestCountedString("\\Device\\Harddisk0\\Partition1\\TDATA\\x")}),
              0u);
    EXPECT_TRUE(HostExists(p1 + "/TDATA/x"));  // the target's folders exist at once
    ResolvedPath out;
    ASSERT_EQ(ResolveGuestPath(ComposeGuestPath(0, "t:\\save"), &out, false), PathResolution::kResolved);
    EXPECT_EQ(out.host_path, p1 + "/TDATA/x/save");

    // Two links that point at each other resolve nowhere.
    CallKernel(IoCreateSymbolicLink, {GuestCountedString("\\??\\p:"), GuestCountedString("\\??\\q:")});
    // This second link closes the loop, so the lookup below has to give up with a status instead
    // of following links forever.
    CallKernel(IoCreateSymbolicLink, {GuestCountedString("\\??\\q:"), GuestCountedString("\\??\\p:")});
    EXPECT_EQ(ResolveGuestPath("\\??\\p:\\x", &out, false), PathResolution::kNoDevice);

    // Opening and querying a link object: a buffer exactly as long as the target suffices.
    const std::string target = "\\Device\\Harddisk0\\Partition1\\TDATA\\x";
    uint32_t handle_pointer = GuestScratch(4);
    ASSERT_EQ(CallKernel(NtOpenSymbolicLinkObject, {handle_pointer, GuestObjectAttributes("\\??\\t:")}), 0u);
    uint32_t link = ReadGuestU32(handle_pointer);
    uint32_t length_pointer = GuestScratch(4);
    // The length of the counted string acts as the buffer's capacity. The target has 36
    // characters, so 35 is one too few; the call fails but still reports the 36 that are needed.
    uint32_t too_small = GuestCountedString(std::string(target.size() - 1, ' '));
    EXPECT_EQ(CallKernel(NtQuerySymbolicLinkObject, {link, too_small, length_pointer}), 0xC0000023u);
    EXPECT_EQ(ReadGuestU32(length_pointer), target.size());
    uint32_t exact = GuestCountedString(std::string(target.size(), ' '));
    // A zero length pointer is accepted when the caller does not want the length.
    ASSERT_EQ(CallKernel(NtQuerySymbolicLinkObject, {link, exact, 0}), 0u);
    EXPECT_EQ(ReadGuestAnsiString(exact), target);
    EXPECT_EQ(CallKernel(NtQuerySymbolicLinkObject, {0x1234, exact, 0}), 0xC0000008u);

    EXPECT_EQ(CallKernel(IoDeleteSymbolicLink, {GuestCountedString("\\??\\t:")}), 0u);
    // The first delete removed the name, so a second delete and an open both report 0xC0000034,
    // name not found.
    EXPECT_EQ(CallKernel(IoDeleteSymbolicLink, {GuestCountedString("\\??\\t:")}), 0xC0000034u);
    EXPECT_EQ(CallKernel(NtOpenSymbolicLinkObject, {handle_pointer, GuestObjectAttributes("\\??\\t:")}), 0xC0000034u);
}

// Creating a link also creates its target's folders, so the target must be confined before
// anything is made on the host. The three ".." stop at the partition root and the folder becomes
// p1/w, not a sibling of the partition or of hdd.
TEST_F(GuestPaths, LinkToAnEscapingTargetStaysInsideThePartition) {
    CallKernel(IoCreateSymbolicLink,
               {GuestCountedString("\\??\\w:"), GuestCountedString("\\Device\\Harddisk0\\Partition1\\..\\..\\..\\w")});
    EXPECT_FALSE(HostExists(root + "/w"));
    EXPECT_FALSE(HostExists(root + "/hdd/w"));
    EXPECT_TRUE(HostExists(p1 + "/w"));
}

}  // namespace TW_TEST_FILE_ID
