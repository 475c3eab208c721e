/*
 * Drives the guest's file calls end to end: arguments are laid out in guest memory, the kernel
 * function is called, and the test then compares the returned status, the guest's I/O status block
 * and the real files on the host. The Files fixture wraps the transfer and set-information calls,
 * and Listing adds a prepared folder and a loop over directory entries. Status blocks are often
 * filled with 0xAAAAAAAA beforehand, so a call that fails without touching the block can be told
 * from one that writes its status there. Many tests build on the files left by their own earlier
 * steps, so statements cannot be reordered freely.
 */
#include <fcntl.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "tests_kernel_files.h"

namespace TW_TEST_FILE_ID {

// The numbers are the NT create dispositions passed to the kernel as they are, so they must not be
// renumbered.
enum : uint32_t { kSupersede = 0, kOpen = 1, kCreate = 2, kOpenIf = 3, kOverwrite = 4, kOverwriteIf = 5 };
// Bits for the options argument of an open. A directory bit on a file, or a non-directory bit on a
// folder, makes the open fail.
constexpr uint32_t kDirectory = 0x1, kNonDirectory = 0x40, kDeleteOnClose = 0x1000;

// Helpers shared by the file tests. Each call takes fresh guest scratch memory for its block, so
// results of an earlier call cannot leak into a later check.
class Files : public FileTest {
protected:
    // `status` is what the call returned, while the other two are the words it left in the status
    // block. They can differ: a refused write returns an error and leaves io_status at the fill
    // value.
    struct Transfer {
        uint32_t status, io_status, information;
    };
    // offset: nullptr for none, else the 64-bit byte offset to pass.
    Transfer Io(KernelFunction function, uint32_t handle, uint32_t buffer, uint32_t length,
                const int64_t* offset = nullptr, uint32_t event = 0) {
        uint32_t block = GuestScratch(8);
        // Just the first word is filled, so io_status shows whether the block was written;
        // `information` has no such marker.
        WriteGuestU32(block, 0xAAAAAAAA);
        // Address 0 means no offset was given, and the transfer then starts at the file's current
        // position.
        uint32_t offset_address = 0;
        if (offset) {
            offset_address = GuestScratch(8);
            WriteGuest<int64_t>(offset_address, *offset);
        }
        uint32_t status = CallKernel(function, {handle, event, 0, 0, block, buffer, length, offset_address});
        return {status, ReadGuestU32(block), ReadGuestU32(block + 4)};
    }
    Transfer Write(uint32_t handle, const std::string& bytes, const int64_t* offset = nullptr) {
        return Io(NtWriteFile, handle, GuestBytes(bytes), static_cast<uint32_t>(bytes.size()), offset);
    }
    // Returns just the bytes the kernel says it transferred, so asking for 100 bytes with 5 left
    // gives 5. Any nonzero status gives an empty string, the same as a successful read of nothing;
    // pass `result` to tell the two apart.
    std::string Read(uint32_t handle, uint32_t length, const int64_t* offset = nullptr, Transfer* result = nullptr) {
        uint32_t buffer = GuestScratch(length);
        Transfer t = Io(NtReadFile, handle, buffer, length, offset);
        if (result) *result = t;
        return std::string(reinterpret_cast<char*>(GuestPtr(buffer)), t.status == 0 ? t.information : 0);
    }
    // The length passed is 64 whatever the class, so it does not describe how much the caller
    // really laid out. The block is prefilled as in Io, and io_status stays at the fill value if
    // the call does not write it.
    uint32_t SetInformation(uint32_t handle, uint32_t information_class, uint32_t buffer, uint32_t* io_status = nullptr) {
        uint32_t block = GuestScratch(8);
        WriteGuestU32(block, 0xAAAAAAAA);
        uint32_t status = CallKernel(NtSetInformationFile, {handle, block, buffer, 64, information_class});
        if (io_status) *io_status = ReadGuestU32(block);
        return status;
    }
};

// `information` tells what happened on success: 1 opened, 2 created, 3 overwritten. A missing file
// in an existing folder gives 0xC0000034, but a missing folder on the way gives 0xC000003A.
TEST_F(Files, DispositionTable) {
    WriteFileBytes(p1 + "/Existing.txt", "old contents");
    mkdir((p1 + "/Folder").c_str(), 0755);
    struct Case {
        const char* path;
        uint32_t disposition, options, status, information;
    } cases[] = {
        {"e:\\existing.TXT", kCreate, 0, 0xC0000035, 0},
        {"e:\\existing.txt", kOpenIf, 0, 0, 1},
        {"e:\\new1.txt", kOpenIf, 0, 0, 2},
        {"e:\\new2.txt", kSupersede, 0, 0, 2},
        {"e:\\new3.txt", kCreate, 0, 0, 2},
        {"e:\\existing.txt", kOverwriteIf, 0, 0, 3},
        {"e:\\missing.txt", kOpen, 0, 0xC0000034, 0},
        {"e:\\missing.txt", kOverwrite, 0, 0xC0000034, 0},
        {"e:\\nofolder\\missing.txt", kOpen, 0, 0xC000003A, 0},
        {"e:\\NewFolder", kOpenIf, kDirectory, 0, 2},
        {"e:\\folder", kOpen, kNonDirectory, 0xC00000BA, 0},
        {"e:\\existing.txt", kOpen, kDirectory, 0xC0000103, 0},
        {"\\Device\\Nowhere\\x", kOpenIf, 0, 0xC000003A, 0},
        {"e:\\bad/name", kOpenIf, 0, 0xC0000033, 0},
    };
    // The rows run against the same folder in order. The "new" rows expect 2 because no earlier
    // row made those files, and the overwrite row is what empties Existing.txt for the check
    // below.
    for (const Case& c : cases) {
        OpenResult r = Create(c.path, c.disposition, c.options);
        EXPECT_EQ(r.status, c.status) << c.path << " disposition " << c.disposition;
        // A failed open also writes its status to the block, unlike the refused transfers in the
        // tests below.
        EXPECT_EQ(r.io_status, c.status) << c.path;
        EXPECT_EQ(r.information, c.information) << c.path << " disposition " << c.disposition;
    }
    EXPECT_EQ(ReadFileBytes(p1 + "/Existing.txt"), "");  // overwritten
    EXPECT_TRUE(HostExists(p1 + "/NewFolder"));
    EXPECT_TRUE(HostExists(p1 + "/new3.txt"));
    EXPECT_FALSE(HostExists(p1 + "/bad"));
}

TEST_F(Files, DiscIsReadOnly) {
    OpenResult r = Create("D:\\DEFAULT.XBE", kOpen);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(Read(r.handle, 4), "XBEH");
    Transfer w = Write(r.handle, "zz");
    EXPECT_EQ(w.status, 0xC0000022u);
    EXPECT_EQ(w.io_status, 0xAAAAAAAAu);  // not written
    // Overwriting would truncate the file on opening, so the refusal has to come first; the
    // content check at the end proves that nothing was cut.
    EXPECT_EQ(Create("d:\\default.xbe", kOverwriteIf).status, 0xC0000022u);
    EXPECT_EQ(Create("d:\\new.bin", kCreate).status, 0xC0000022u);
    EXPECT_FALSE(HostExists(disc + "/new.bin"));
    EXPECT_EQ(ReadFileBytes(disc + "/default.xbe"), "XBEH-contents");
}

TEST_F(Files, ReadWriteAndSeek) {
    uint32_t handle = OpenHandle("e:\\Data.bin", kCreate);
    Transfer w = Write(handle, "hello world");
    EXPECT_EQ(w.status, 0u);
    EXPECT_EQ(w.information, 11u);
    // Two negative offsets have special meanings: -1 writes at the end of the file and -2 at the
    // current position. The read of 5 bytes at 0 leaves the position at 5, so "!" replaces the
    // space; "+tail" then goes after byte 11 and makes the file 16 bytes long.
    int64_t start = 0, six = 6, end = -1, current = -2;
    EXPECT_EQ(Read(handle, 5, &start), "hello");
    EXPECT_EQ(Write(handle, "!", &current).status, 0u);  // at 5, where the read stopped
    EXPECT_EQ(Read(handle, 100, &six), "world");
    EXPECT_EQ(Write(handle, "+tail", &end).status, 0u);
    EXPECT_EQ(ReadFileBytes(p1 + "/Data.bin"), "hello!world+tail");

    Transfer eof;
    int64_t at_end = 16;
    EXPECT_EQ(Read(handle, 0x100, &at_end, &eof), "");
    EXPECT_EQ(eof.status, 0xC0000011u);
    EXPECT_EQ(eof.information, 0u);
    // A read of zero bytes succeeds, so an empty result alone does not mean end of file.
    Transfer empty;
    Read(handle, 0, &start, &empty);
    EXPECT_EQ(empty.status, 0u);

    // An event handle is signalled when the read completes, also when it failed.
    HandleRecord event;
    // The event is just a handle record pointing at a guest address. The word at +4 is cleared
    // before the read so that the 1 found afterwards must come from the transfer.
    event.object = 0x8F000100;
    uint32_t event_handle = CreateHandle(event);
    WriteGuestU32(event.object + 4, 0);  // the event's signal state
    Transfer signalled = Io(NtReadFile, handle, GuestScratch(16), 16, &at_end, event_handle);
    EXPECT_EQ(signalled.status, 0xC0000011u);
    EXPECT_EQ(ReadGuestU32(event.object + 4), 1u);

    Transfer invalid = Io(NtReadFile, 0x4321, GuestScratch(4), 4);
    EXPECT_EQ(invalid.status, 0xC0000008u);
    EXPECT_EQ(invalid.io_status, 0xAAAAAAAAu);
    EXPECT_EQ(Io(NtWriteFile, 0x4321, GuestScratch(4), 4).status, 0xC0000008u);
}

// A transfer needs its file to outlive the handle, because another thread may close the handle
// meanwhile. The handle table and the looked-up pointer share ownership, and the host descriptor
// closes when the last owner goes.
TEST_F(Files, ReadKeepsTheFileAliveWithoutItsHandle) {
    WriteFileBytes(p1 + "/Keep.txt", "kept");
    uint32_t handle = OpenHandle("e:\\keep.txt");
    std::shared_ptr<GuestFile> file = LookupGuestFile(handle);
    int fd = file->fd;
    ASSERT_TRUE(CloseGuestHandle(handle));
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // our reference still holds the host file open
    file.reset();
    // fcntl fails on a closed descriptor. The number may be reused by the next host open, so
    // nothing may open a file between the reset and this check.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the last reference closed it
}

TEST_F(Files, ReadReleasesTheRunLockWhileItWaitsForTheHost) {
    // A FIFO with no data makes the host read wait, which a regular file would not do.
    ASSERT_EQ(mkfifo((p1 + "/Pipe").c_str(), 0644), 0);
    uint32_t handle = OpenHandle("e:\\pipe");
    // The read blocks until this thread writes, which it can only do after taking the
    // run lock; it also closes the handle meanwhile, and the read still completes.
    std::thread other([&] {
        // This blocks until the reading thread gives up the run lock. If the read kept the lock
        // while waiting, neither thread could go on and the test would hang.
        AcquireGuestRunLock();
        // Closing before writing means that the read finishes on a file whose handle is already
        // gone.
        CloseGuestHandle(handle);
        int fd = open((p1 + "/Pipe").c_str(), O_WRONLY);
        EXPECT_EQ(write(fd, "ping", 4), 4);
        close(fd);
        ReleaseGuestRunLock();
    });
    uint32_t buffer = GuestScratch(4);
    Transfer t = Io(NtReadFile, handle, buffer, 4);
    // Joining first makes sure that the other thread has finished before its effects are checked.
    other.join();
    EXPECT_EQ(t.status, 0u);
    EXPECT_EQ(t.information, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(GuestPtr(buffer)), 4), "ping");
    EXPECT_EQ(LookupGuestFile(handle), nullptr);
}

// The buffer starts 0x1000 bytes below 4 GB while 0x3000 are requested, so address plus length
// would wrap around 32 bits. The file really holds 0x3000 bytes, which rules out end of file as
// the reason for the failure.
TEST_F(Files, TransferIntoNoAccessGuestMemoryFails) {
    WriteFileBytes(p1 + "/big.bin", std::string(0x3000, 'b'));
    uint32_t handle = OpenHandle("e:\\big.bin");
    int64_t start = 0;
    // The top of the guest space is no-access and the transfer is cut at its end:
    // the host read fails instead of touching anything beyond.
    Transfer t = Io(NtReadFile, handle, 0xFFFFF000, 0x3000, &start);
    EXPECT_EQ(t.status, 0xC0000001u);
    EXPECT_EQ(t.information, 0u);
}

// Opening a bare partition name gives its raw image. The image starts empty on the host, yet the
// guest sees a volume of the partition's full size, so reads must supply zeros for what the image
// lacks.
TEST_F(Files, RawPartitionVolume) {
    OpenResult r = Create("\\Device\\Harddisk0\\Partition1", kOpen);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.information, 1u);
    struct stat st;
    ASSERT_EQ(stat((root + "/hdd/Partition1.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_blocks, 0);  // nothing allocated

    EXPECT_EQ(Write(r.handle, "FATX").status, 0u);
    Transfer t;
    int64_t start = 0;
    std::string data = Read(r.handle, 0x1000, &start, &t);
    EXPECT_EQ(t.status, 0u);
    EXPECT_EQ(t.information, 0x1000u);  // past the image's data, zeros up to the partition's size
    EXPECT_EQ(data.substr(0, 4), "FATX");
    EXPECT_EQ(data.find_first_not_of('\0', 4), std::string::npos);
    // The end of file for the guest is the partition's length from the table, not the size of the
    // image: the read above went past the 4 stored bytes, and this one, starting exactly at the
    // length, gets nothing.
    int64_t partition_end = static_cast<int64_t>(kHddPartitionTable[1].length);
    Read(r.handle, 0x100, &partition_end, &t);
    EXPECT_EQ(t.status, 0xC0000011u);

    uint32_t block = GuestScratch(8), out = GuestScratch(32);
    ASSERT_EQ(CallKernel(NtDeviceIoControlFile, {r.handle, 0, 0, 0, block, 0x74004, 0, 0, out, 32}), 0u);
    EXPECT_EQ(ReadGuest<uint64_t>(out), 0xABE80000u);
    EXPECT_EQ(ReadGuest<uint64_t>(out + 8), 0x1312D6000u);
    // This is the start offset in 512-byte sectors: 0xABE80000 / 0x200 = 0x55F400.
    EXPECT_EQ(ReadGuestU32(out + 16), 0x55F400u);
    EXPECT_EQ(ReadGuestU32(out + 20), 1u);
    EXPECT_EQ(ReadGuestU8(out + 24), 0x0Cu);
    EXPECT_EQ(ReadGuestU32(block + 4), 32u);

    uint32_t file = OpenHandle("e:\\x.txt", kOpenIf);
    // Partition information belongs to a raw volume, so a handle to an ordinary file is refused,
    // and here the refusal is also written to the block.
    EXPECT_EQ(CallKernel(NtDeviceIoControlFile, {file, 0, 0, 0, block, 0x74004, 0, 0, out, 32}), 0xC0000010u);
    EXPECT_EQ(ReadGuestU32(block), 0xC0000010u);
    // Handle 0x999 was not opened, yet this control code succeeds, so its answer does not depend
    // on the handle. The same holds for the file system control below, while an unknown code fails
    // even on an open file.
    ASSERT_EQ(CallKernel(NtDeviceIoControlFile, {0x999, 0, 0, 0, block, 0x70000, 0, 0, out, 24}), 0u);
    EXPECT_EQ(ReadGuest<uint64_t>(out), 973u);
    EXPECT_EQ(ReadGuestU32(out + 12), 255u);
    EXPECT_EQ(CallKernel(NtFsControlFile, {0x999, 0, 0, 0, block, 0x90018, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(CallKernel(NtFsControlFile, {file, 0, 0, 0, block, 0x12345, 0, 0, 0, 0}), 0xC0000010u);
}

// The steps form a chain on one handle: two refused renames must leave Source.txt in place, then
// it becomes Moved.txt, and finally it replaces Target.txt.
TEST_F(Files, RenameMovesTheOpenFile) {
    WriteFileBytes(p1 + "/Target.txt", "target");
    uint32_t handle = OpenHandle("e:\\Source.txt", kCreate);
    Write(handle, "source");
    auto rename_info = [&](const std::string& name, bool replace) {
        uint32_t info = GuestScratch(16);
        WriteGuestU8(info, replace ? 1 : 0);
        uint32_t counted = GuestCountedString(name);
        // Copies the 8-byte string record, not the characters; the pointer inside it still refers
        // to the text in guest memory. The replace flag sits at byte 0 and the record at +8.
        std::memcpy(GuestPtr(info + 8), GuestPtr(counted), 8);
        return info;
    };
    uint32_t io_status = 0;
    // A rename cannot move a file to another drive, and this failure leaves the status block
    // untouched.
    EXPECT_EQ(SetInformation(handle, 10, rename_info("d:\\Source.txt", false), &io_status), 0xC000003Au);
    EXPECT_EQ(io_status, 0xAAAAAAAAu);
    // The collision is found without regard to case, so TARGET.TXT counts as the existing
    // Target.txt.
    EXPECT_EQ(SetInformation(handle, 10, rename_info("e:\\TARGET.TXT", false)), 0xC0000035u);
    EXPECT_EQ(ReadFileBytes(p1 + "/Target.txt"), "target");
    // "Sub" does not exist, which does no harm: the ".." cancels it in the path text before the
    // host is asked. The remaining ".." stop at the drive's root.
    ASSERT_EQ(SetInformation(handle, 10, rename_info("e:\\Sub\\..\\..\\..\\Moved.txt", false)), 0u);
    EXPECT_FALSE(HostExists(p1 + "/Source.txt"));
    EXPECT_EQ(ReadFileBytes(p1 + "/Moved.txt"), "source");
    // The open file remembers the new name as the guest wrote it, dots included, and not the
    // resolved form.
    EXPECT_EQ(LookupGuestFile(handle)->guest_path, "\\??\\e:\\Sub\\..\\..\\..\\Moved.txt");
    // Replacing keeps the host spelling of the file that was there, so the content ends up in
    // Target.txt.
    ASSERT_EQ(SetInformation(handle, 10, rename_info("e:\\target.txt", true)), 0u);
    EXPECT_EQ(ReadFileBytes(p1 + "/Target.txt"), "source");
    EXPECT_FALSE(HostExists(p1 + "/Moved.txt"));
}

TEST_F(Files, DeleteOnCloseAndDisposition) {
    uint32_t temp = OpenHandle("e:\\Temp.bin", kCreate, kDeleteOnClose);
    EXPECT_TRUE(HostExists(p1 + "/Temp.bin"));
    CloseGuestHandle(temp);
    EXPECT_FALSE(HostExists(p1 + "/Temp.bin"));

    uint32_t marked = OpenHandle("e:\\Marked.bin", kCreate);
    uint32_t yes = GuestScratch(4);
    // The flag byte is 2 and not 1, so code that compared it with exactly 1 would fail this test.
    WriteGuestU8(yes, 2);
    // For a file the request is a mark that takes effect when the handle closes, hence the file
    // still exists on the next line. An empty folder below is removed by the call itself.
    EXPECT_EQ(SetInformation(marked, 13, yes), 0u);
    EXPECT_TRUE(HostExists(p1 + "/Marked.bin"));
    CloseGuestHandle(marked);
    EXPECT_FALSE(HostExists(p1 + "/Marked.bin"));

    uint32_t empty = OpenHandle("e:\\Empty", kCreate, kDirectory);
    EXPECT_EQ(SetInformation(empty, 13, yes), 0u);
    EXPECT_FALSE(HostExists(p1 + "/Empty"));  // at once
    uint32_t full = OpenHandle("e:\\Full", kCreate, kDirectory);
    WriteFileBytes(p1 + "/Full/f", "f");
    // A folder with something in it cannot be deleted, and neither can a file on the read-only
    // disc; both give 0xC0000121.
    EXPECT_EQ(SetInformation(full, 13, yes), 0xC0000121u);
    uint32_t disc_file = OpenHandle("d:\\default.xbe");
    EXPECT_EQ(SetInformation(disc_file, 13, yes), 0xC0000121u);
}

TEST_F(Files, InformationClasses) {
    WriteFileBytes(p1 + "/one.bin", "1");
    uint32_t handle = OpenHandle("e:\\one.bin");
    uint32_t block = GuestScratch(8), buffer = GuestScratch(64);
    WriteGuestU32(block, 0xAAAAAAAA);
    // Class 5 needs 24 bytes, so 23 is the largest length that must fail, and the failure leaves
    // the block as it was.
    EXPECT_EQ(CallKernel(NtQueryInformationFile, {handle, block, buffer, 23, 5}), 0xC0000004u);
    EXPECT_EQ(ReadGuestU32(block), 0xAAAAAAAAu);
    ASSERT_EQ(CallKernel(NtQueryInformationFile, {handle, block, buffer, 24, 5}), 0u);
    // The first value is the allocated size, rounded up to 16 KB units: one byte of data still
    // reports 0x4000. The true size follows at +8.
    EXPECT_EQ(ReadGuest<uint64_t>(buffer), 0x4000u);
    EXPECT_EQ(ReadGuest<uint64_t>(buffer + 8), 1u);
    EXPECT_EQ(ReadGuestU8(buffer + 21), 0u);
    EXPECT_EQ(CallKernel(NtQueryInformationFile, {handle, block, buffer, 64, 9}), 0xC000000Du);

    ASSERT_EQ(CallKernel(NtQueryInformationFile, {handle, block, buffer, 56, 34}), 0u);
    EXPECT_EQ(ReadGuest<uint64_t>(buffer + 40), 1u);
    EXPECT_EQ(ReadGuestU32(buffer + 48), 0x20u);
    uint64_t write_time = ReadGuest<uint64_t>(buffer + 16);
    EXPECT_GT(write_time, 0x01D0000000000000u);  // after 2015 in 100 ns since 1601
    // The first field is the creation time, which must not lie after the last write.
    EXPECT_LE(ReadGuest<uint64_t>(buffer), write_time);

    // Cutting the file leaves the position where it was.
    WriteFileBytes(p1 + "/cut.bin", "0123456789");
    uint32_t cut = OpenHandle("e:\\cut.bin");
    uint32_t offset = GuestScratch(8);
    WriteGuest<uint64_t>(offset, 8);
    // Class 14 sets the position and class 20 the end of the file. The position goes to 8 first,
    // so the cut to 4 leaves it beyond the new end, where it must stay.
    ASSERT_EQ(SetInformation(cut, 14, offset), 0u);
    WriteGuest<uint64_t>(offset, 4);
    ASSERT_EQ(SetInformation(cut, 20, offset), 0u);
    EXPECT_EQ(ReadFileBytes(p1 + "/cut.bin"), "0123");
    ASSERT_EQ(CallKernel(NtQueryInformationFile, {cut, block, buffer, 8, 14}), 0u);
    EXPECT_EQ(ReadGuest<uint64_t>(buffer), 8u);
    EXPECT_EQ(SetInformation(cut, 9, offset), 0xC000000Du);

    uint32_t attributes = GuestScratch(56);
    EXPECT_EQ(CallKernel(NtQueryFullAttributesFile, {GuestObjectAttributes("E:\\CUT.BIN"), attributes}), 0u);
    EXPECT_EQ(ReadGuest<uint64_t>(attributes + 40), 4u);
    EXPECT_EQ(CallKernel(NtQueryFullAttributesFile, {GuestObjectAttributes("e:\\none"), attributes}), 0xC0000034u);
    // An unknown drive gives the same status here as a missing file, whereas opening a path on an
    // unknown device gives 0xC000003A.
    EXPECT_EQ(CallKernel(NtQueryFullAttributesFile, {GuestObjectAttributes("x:\\none"), attributes}), 0xC0000034u);
}

// The disc reports no free space.
TEST_F(Files, VolumeInformation) {
    uint32_t on_disc = OpenHandle("d:\\default.xbe");
    uint32_t on_hdd = OpenHandle("e:\\v.bin", kCreate);
    uint32_t block = GuestScratch(8), buffer = GuestScratch(32);
    ASSERT_EQ(CallKernel(NtQueryVolumeInformationFile, {on_disc, block, buffer, 24, 3}), 0u);
    EXPECT_EQ(ReadGuest<uint64_t>(buffer), 0x7000u);
    EXPECT_EQ(ReadGuest<uint64_t>(buffer + 8), 0u);
    ASSERT_EQ(CallKernel(NtQueryVolumeInformationFile, {on_hdd, block, buffer, 8, 4}), 0u);
    EXPECT_EQ(ReadGuestU32(buffer), 7u);
    ASSERT_EQ(CallKernel(NtQueryVolumeInformationFile, {on_disc, block, buffer, 16, 5}), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(GuestPtr(buffer + 12)), 4), "FATX");
    // The record has a 12-byte head followed by the 4 letters, 16 bytes in all, so a buffer of 15
    // is refused.
    EXPECT_EQ(ReadGuestU32(block + 4), 16u);
    EXPECT_EQ(CallKernel(NtQueryVolumeInformationFile, {on_disc, block, buffer, 15, 5}), 0xC0000004u);
    EXPECT_EQ(CallKernel(NtQueryVolumeInformationFile, {on_disc, block, buffer, 32, 2}), 0xC000000Du);
}

// Listing tests work on a folder of four files with mixed case, with and without an extension,
// plus an empty folder.
class Listing : public Files {
protected:
    void SetUp() override {
        // The base set-up comes first because `p1` has to exist before folders are made in it.
        Files::SetUp();
        mkdir((p1 + "/List").c_str(), 0755);
        for (const char* name : {"Alpha.TXT", "beta.dat", "c", "Gamma"}) WriteFileBytes(p1 + "/List/" + name, name);
        mkdir((p1 + "/Empty").c_str(), 0755);
    }
    // One call; the entry's name, or empty with the status in *status.
    std::string Next(uint32_t handle, const char* mask, bool restart, uint32_t* status, uint32_t length = 256) {
        uint32_t block = GuestScratch(8), buffer = GuestScratch(length);
        // Address 0 stands for no mask, which lists everything, like "*".
        uint32_t mask_record = mask ? GuestCountedString(mask) : 0;
        *status = CallKernel(NtQueryDirectoryFile,
                             {handle, 0, 0, 0, block, buffer, length, 1, mask_record, restart ? 1u : 0u});
        if (*status != 0) return {};
        // The name's length is at +60 and its bytes start at +64, so the count reported for "c"
        // must be 65. The name is read by that length and not up to a zero byte.
        EXPECT_EQ(ReadGuestU32(block + 4), 64 + ReadGuestU32(buffer + 60));
        return std::string(reinterpret_cast<char*>(GuestPtr(buffer + 64)), ReadGuestU32(buffer + 60));
    }
    // Restarts the listing on the first call and continues on the later ones until a status is not
    // 0. That status goes back to the caller, since it separates a finished list (0x80000006) from
    // a mask that matched nothing (0xC000000F). A set is used because the host's order of entries
    // is not fixed.
    std::set<std::string> All(uint32_t handle, const char* mask, uint32_t* final_status) {
        std::set<std::string> names;
        bool restart = true;
        for (;;) {
            std::string name = Next(handle, mask, restart, final_status);
            restart = false;
            if (*final_status != 0) return names;
            names.insert(name);
        }
    }
};

TEST_F(Listing, MasksMatchNamesWithoutRegardToCase) {
    uint32_t folder = OpenHandle("e:\\LIST", kOpen, kDirectory);
    std::set<std::string> all = {"Alpha.TXT", "beta.dat", "c", "Gamma"};
    // Masks follow the DOS habit in which ".*" also matches a name without an extension: "*.*"
    // finds "c" and "gamma.*" finds "Gamma". Path characters in a mask have no effect on the
    // folder searched; such masks match nothing.
    struct Case {
        const char* mask;
        std::set<std::string> names;
        uint32_t final_status;
    } cases[] = {
        {nullptr, all, 0x80000006}, {"*", all, 0x80000006},       {"*.*", all, 0x80000006},
        {"?", {"c"}, 0x80000006},   {"*.txt", {"Alpha.TXT"}, 0x80000006}, {"B?TA.*", {"beta.dat"}, 0x80000006},
        {"gamma.*", {"Gamma"}, 0x80000006},
        {"zzz*", {}, 0xC000000F},   {"..\\..\\*", {}, 0xC000000F}, {"/etc/*", {}, 0xC000000F},
    };
    // The rows share one handle, so each restart must also drop the mask and position of the row
    // before.
    for (const Case& c : cases) {
        uint32_t status = 0;
        EXPECT_EQ(All(folder, c.mask, &status), c.names) << (c.mask ? c.mask : "(none)");
        EXPECT_EQ(status, c.final_status) << (c.mask ? c.mask : "(none)");
    }
}

TEST_F(Listing, EmptyFolderShortBufferAndBadHandles) {
    uint32_t status = 0;
    uint32_t empty = OpenHandle("e:\\empty", kOpen, kDirectory);
    Next(empty, "*", false, &status);
    // An empty folder reports the end of the list on the first call, with no entries for "." or
    // "..", and not the status for a mask without matches.
    EXPECT_EQ(status, 0x80000006u);

    // With 70 bytes, an entry of a 10-byte name does not fit and is used up; the
    // next call goes on with the entry after it.
    WriteFileBytes(p1 + "/Empty/TenBytes.x", "");
    WriteFileBytes(p1 + "/Empty/a", "");
    uint32_t folder = OpenHandle("e:\\empty", kOpen, kDirectory);
    std::vector<uint32_t> statuses;
    std::vector<std::string> names;
    // The host may return the two files in either order, so the checks count results: one
    // too-small status, one "a", then the end. "TenBytes.x" needs 64 + 10 = 74 bytes and "a" needs
    // 65. The limit of 5 calls stops the loop if the long entry were returned again and again.
    for (bool restart = true; statuses.size() < 5; restart = false) {
        names.push_back(Next(folder, "*", restart, &status, 70));
        statuses.push_back(status);
        if (status == 0x80000006) break;
    }
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0xC0000023u), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 1);
    EXPECT_EQ(statuses.back(), 0x80000006u);

    uint32_t file = OpenHandle("e:\\empty\\a");
    Next(file, "*", true, &status);
    // A file handle is not valid for listing, and the last call shows that class 3 is refused even
    // on a folder.
    EXPECT_EQ(status, 0xC0000008u);
    uint32_t block = GuestScratch(8);
    EXPECT_EQ(CallKernel(NtQueryDirectoryFile, {folder, 0, 0, 0, block, GuestScratch(64), 64, 3, 0, 1}),
              0xC000000Du);
}

TEST_F(Files, EscapeAttemptsFailAndCreateNothingOutside) {
    std::string outside = root + "/hdd";
    struct Case {
        const char* path;
        uint32_t disposition, status;
    } cases[] = {
        {"\\??\\e:\\..\\..\\x", kOpen, 0xC0000034},
        {"e:\\a\\..\\..\\..\\etc\\passwd", kOpen, 0xC000003A},
        {"e:\\..\\..\\..\\..\\..\\..\\..\\..\\tmp", kOpen, 0xC0000034},
        {"e:\\a/../../../x", kOverwriteIf, 0xC0000033},
        {"e:\\..\\Partition2\\y", kOverwriteIf, 0xC0000034},  // Partition1\Partition2 does not exist
        {"\\Device\\Harddisk0\\Partition1\\..\\..\\z", kOverwriteIf, 0},
        {"d:\\..\\..\\escape.txt", kOverwriteIf, 0xC0000022},
    };
    for (const Case& c : cases) EXPECT_EQ(Create(c.path, c.disposition).status, c.status) << c.path;
    // Names relative to an open folder cannot climb out of the drive either.
    uint32_t folder = OpenHandle("e:\\Folder", kOpenIf, kDirectory);
    EXPECT_EQ(Create("Inner.txt", kCreate, 0, 0, folder).status, 0u);
    EXPECT_TRUE(HostExists(p1 + "/Folder/Inner.txt"));
    // Starting in p1/Folder, the first ".." leads to p1 and the other two are dropped, so the file
    // becomes p1/a.
    EXPECT_EQ(Create("..\\..\\..\\a", kOverwriteIf, 0, 0, folder).status, 0u);
    EXPECT_TRUE(HostExists(p1 + "/a"));
    EXPECT_TRUE(HostExists(p1 + "/z"));  // the "..\.." stopped at the partition's root
    // A status alone does not prove confinement, so each name is also looked for one level above
    // the partition, in hdd, and one level higher, in the root.
    for (const char* name : {"x", "z", "y", "etc", "a", "escape.txt"}) {
        EXPECT_FALSE(HostExists(root + "/" + name)) << name;
        EXPECT_FALSE(HostExists(outside + "/" + name)) << name;
    }
    EXPECT_FALSE(HostExists(root + "/hdd/Partition2/y"));
}

}  // namespace TW_TEST_FILE_ID
