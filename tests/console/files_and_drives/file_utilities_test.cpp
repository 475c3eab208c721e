// File and directory utilities over a kernel of fakes that keeps files in memory on two
// devices (the drive letter names the device), with the kernel's own status conversion.
#include <map>
#include <string>

#include "console/system_library/library_fixture.h"

namespace {

// Guest entry addresses that the tests hand to CallStdcall. CallsReturnInsideTheCallingRoutine
// also uses most of them as the lower bound of the range a return address must fall in, so each
// has to be the exact start of its routine.
constexpr uint32_t kSetEndOfFile = 0x17dd93, kFileTimes = 0x17df11, kFileSize = 0x17df9e, kCopy = 0x17e1a2,
                   kMove = 0x17f1a7, kMoveWithProgress = 0x17f4cf, kMoveEx = 0x17f5bf, kCreateDirectory = 0x17f5d7,
                   kFreeSpace = 0x17e782, kClusterSize = 0x17ebc2;
// Statuses the fakes give from the state of the files map. The routines turn them into last-error
// codes before a test sees them: a collision reads as 183, and a missing path as 2 from the copy
// but 3 from the cluster size query.
constexpr uint32_t kNotFound = 0xC0000034, kCollision = 0xC0000035, kNotSameDevice = 0xC00000D4;

// One entry of the in-memory disk. The default attributes 0x20 differ from the 0x21 that Make
// sets, so a copy whose attributes were not carried over is noticed.
struct File {
    std::vector<uint8_t> data;
    // Kept in the order of the kernel's records, where the four times fill the first 32 bytes.
    // kFileTimes gives elements 0 and 2 through its first and third result pointers.
    uint64_t times[4]{};
    uint32_t attributes = 0x20;
    // delete_on_close is only a mark: the entry stays in the map until the close fake in slot 24
    // sees it.
    bool directory = false, delete_on_close = false;
};

// Kernel fakes over two maps: files holds the contents by path, handles maps each open handle to
// its path. A test fills files, scripts failing statuses in answers by import number, calls a
// guest routine and then checks the maps, the recorded calls and the last error. Outcomes that
// follow from the disk state, such as a collision, are put into answers by the fakes themselves.
struct FileTest : LibraryFixture {
    std::map<std::string, File> files;
    std::map<uint32_t, std::string> handles;
    // Handles count up from 0x70 and are not used again within a test, so a test can predict the
    // next ones. Only the latest buffer address is kept in allocated, which suits a copy that
    // holds one buffer at a time.
    uint32_t next_handle = 0x70, allocated = 0, allocated_size = 0, allocations = 0, frees = 0;
    bool memory_fails = false;
    // The bytes really moved by each call. For reads this differs from the recorded argument: the
    // last read of a 65537-byte file asks for 65536 and is noted here as 1.
    std::vector<uint32_t> read_sizes, write_sizes;
    std::vector<std::vector<uint32_t>> progress_calls;
    // Taken from the front, one for each callback; once the list is empty the callback answers 0
    // and the copy goes on. Answer 1 aborts the copy and 3 ends the callbacks.
    std::vector<uint32_t> progress_answers;
    std::vector<std::string> deleted;
    std::vector<std::pair<std::string, uint32_t>> attributes_set;  // path, attributes
    uint32_t progress = 0;
    uint32_t extra_reported_size = 0;  // the query reports a file this much longer than it is

    // Reads a counted string: a 16-bit length at offset 0 and the address of the characters at
    // offset 4. The length alone decides where the text ends, not a terminator.
    std::string PathOf(uint32_t ansi) {
        const uint16_t length = ReadGuest<uint16_t>(ansi);
        std::string s;
        for (uint16_t i = 0; i < length; ++i) s += char(ReadGuest<uint8_t>(ReadGuest<uint32_t>(ansi + 4) + i));
        return s;
    }
    // Takes the object attributes apart: root at 0, name string at 4, flags at 8. Each open and
    // create goes through here, so the two expectations check those words for all routines. The
    // path is then looked up by exact spelling, as the map compares case.
    std::string PathOfAttributes(uint32_t attributes) {
        EXPECT_EQ(ReadGuest<uint32_t>(attributes), 0xFFFFFFFDu);
        EXPECT_EQ(ReadGuest<uint32_t>(attributes + 8), 0x40u);
        return PathOf(ReadGuest<uint32_t>(attributes + 4));
    }
    // Does not check that the path exists; the callers do that. Tests also call it directly to get
    // a handle without running a guest routine. The 0 it returns is the success status that the
    // fakes put into answers.
    uint32_t Open(uint32_t out, const std::string& path) {
        handles[next_handle] = path;
        WriteWords(out, {next_handle++});
        return 0;
    }
    // Both lookups use at, so a closed handle or a path that has left the map throws instead of
    // quietly making an empty file.
    File& Of(uint32_t handle) { return files.at(handles.at(handle)); }

    void SetUp() override {
        LibraryFixture::SetUp();
        KernelFunction(10, RtlInitAnsiString, 8);
        Recorder(36, 6, [this](const std::vector<uint32_t>& a) {
            const std::string path = PathOfAttributes(a[2]);
            // Replaces whatever a test scripted for slot 36, so a failing open has to be arranged
            // by leaving the path out of files. Slot 34 works the same way.
            answers[36] = {files.count(path) ? Open(a[0], path) : kNotFound};
        });
        Recorder(34, 9, [this](const std::vector<uint32_t>& a) {
            const std::string path = PathOfAttributes(a[2]);
            const bool exists = files.count(path) != 0;
            // Disposition 2 refuses an existing path. With another one, such as the 5 of a
            // replacing copy, the entry is reset below and loses its old data, times and
            // attributes.
            if (a[7] == 2 && exists) {
                answers[34] = {kCollision};
                return;
            }
            files[path] = File{};
            // Bit 0 of the create options makes a directory: 0x4021 from kCreateDirectory has it,
            // 0x64 from the copy does not.
            files[path].directory = (a[8] & 1) != 0;
            answers[34] = {Open(a[0], path)};
        });
        Recorder(29, 5, [this](const std::vector<uint32_t>& a) {
            const File& f = Of(a[0]);
            // Class 14 is the current position. kSetEndOfFile takes the new length from it, which
            // is why the file ends up 0x1234 bytes long in OpenFileQueriesAndDirectories.
            if (a[4] == 14) WriteWords(a[2], {0x1234, 0});
            if (a[4] == 34) {
                WriteBytes(a[2], f.times, 32);
                const uint64_t size = f.data.size() + extra_reported_size;
                // These six words follow the 32 bytes of times and complete the 56-byte record:
                // allocation size at 32, end of file at 40, attributes at 48 and a filler at 52.
                // The allocation size is deliberately unlike the end of file, so a routine that
                // read the wrong field would give a wrong size.
                WriteWords(a[2] + 32, {0xA110C, 0, uint32_t(size), uint32_t(size >> 32),
                                       f.attributes, 0xEEEE});
            }
        });
        Recorder(25, 5, [this](const std::vector<uint32_t>& a) {
            File& f = Of(a[0]);
            // Class 20 sets the end of file, from the low word only, which is enough for the sizes
            // used here. Class 19 has no branch in this fake, so it shows up just in the recorded
            // calls.
            if (a[4] == 20) f.data.resize(ReadGuest<uint32_t>(a[2]));
            if (a[4] == 4) {
                for (int i = 0; i < 4; ++i) f.times[i] = ReadGuest<uint64_t>(a[2] + 8 * i);
                f.attributes = ReadGuest<uint32_t>(a[2] + 32);
            }
            if (a[4] == 13) f.delete_on_close = ReadGuest<uint8_t>(a[2]) != 0;
            if (a[4] == 10) {
                // In the rename record the replace flag is the byte at 0 and the target's string
                // starts at 8. The source path is copied out of handles because that entry is
                // overwritten further down.
                const std::string from = handles.at(a[0]), to = PathOf(a[2] + 8);
                if (from[0] != to[0]) {
                    answers[25] = {kNotSameDevice};
                } else if (files.count(to) && ReadGuest<uint8_t>(a[2]) == 0) {
                    answers[25] = {kCollision};
                } else {
                    // The entry is copied before the old one is erased, and the handle is then
                    // pointed at the new path so that the following close finds it. After the
                    // erase f refers to a destroyed entry and must not be used.
                    files[to] = files[from];
                    files.erase(from);
                    handles[a[0]] = to;
                }
            }
        });
        Recorder(27, 8, [this](const std::vector<uint32_t>& a) {
            const File& f = Of(a[0]);
            const uint64_t offset = ReadGuest<uint64_t>(a[7]);
            // A read at the end of the file transfers 0 bytes rather than giving an end-of-file
            // status itself. The case "read short of the size" rests on this: the query reports
            // 70100 bytes, but after 65536 and 4464 nothing is left at offset 70000.
            const uint32_t n = uint32_t(std::min<uint64_t>(a[6], f.data.size() - offset));
            WriteBytes(a[5], f.data.data() + offset, n);
            WriteWords(a[4] + 4, {n});
            read_sizes.push_back(n);
        });
        Recorder(28, 8, [this](const std::vector<uint32_t>& a) {
            File& f = Of(a[0]);
            const uint64_t offset = ReadGuest<uint64_t>(a[7]);
            // Grows the file when a write goes past its end, so the data is complete even if the
            // end of file was not set beforehand.
            if (f.data.size() < offset + a[6]) f.data.resize(offset + a[6]);
            for (uint32_t i = 0; i < a[6]; ++i) f.data[offset + i] = ReadGuest<uint8_t>(a[5] + i);
            WriteWords(a[4] + 4, {a[6]});
            write_sizes.push_back(a[6]);
        });
        Recorder(24, 1, [this](const std::vector<uint32_t>& a) {
            const std::string path = handles.at(a[0]);
            // The count comes first because files[path] would insert an empty file for a path that
            // is already gone.
            if (files.count(path) && files[path].delete_on_close) files.erase(path);
            handles.erase(a[0]);
        });
        Slot(37, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 4u);
                 // A refused request is not counted, so ExpectReleased still balances after the
                 // out-of-memory copy.
                 if (memory_fails) return 0u;
                 ++allocations;
                 allocated_size = a[0];
                 return allocated = AllocData(a[0]);
             }));
        Slot(35, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], allocated);
                 EXPECT_EQ(a[1], 65536u);
                 ++frees;
                 return 1u;
             }));
        Recorder(30, 5, [this](const std::vector<uint32_t>& a) {
            // Total units 0x300020000 and available units 0x1800, each as low and high word, then
            // 32 sectors per unit of 512 bytes: 16384 bytes per unit. The total needs its high
            // word, so arithmetic cut to 32 bits would show.
            WriteWords(a[2], {0x20000, 0x3, 0x1800, 0x0, 32, 512});
        });
        // Stands in for the caller's progress routine. Its 13 words are file size, bytes copied,
        // the same pair for the stream, each of these as two words, then stream number, reason,
        // source handle, destination handle and the caller's data.
        progress = FakeAt(Stdcall(13, [this](GuestContext*, const std::vector<uint32_t>& a) {
            progress_calls.push_back(a);
            if (progress_answers.empty()) return 0u;
            const uint32_t r = progress_answers.front();
            progress_answers.erase(progress_answers.begin());
            return r;
        }));
        // Replaces the library's delete routine, which a move calls after copying to the other
        // device. MovesWithinAndAcrossDevices later swaps in one that fails.
        Fake(0x17f23d, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 deleted.push_back(ReadText(a[0]));
                 files.erase(ReadText(a[0]));
                 return 1u;
             }));
        Fake(0x17dafe, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return LastError(); }));
        // Only notes the request; the attributes in files stay as they were.
        Fake(0x17f0b6, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 attributes_set.push_back({ReadText(a[0]), a[1]});
                 return 1u;
             }));
    }
    uint32_t Text(const std::string& s) {
        const uint32_t a = AllocData(uint32_t(s.size() + 1));
        WriteText(a, s);
        return a;
    }
    File& Make(const std::string& path, size_t size) {
        File& f = files[path];
        // Appends, so the path must be new or empty for the file to have the given size. The i /
        // 256 term makes neighbouring 256-byte blocks differ: byte 0 is 0 and byte 256 is 1. The
        // pattern repeats after 65536 bytes, the size of a chunk, so tests check chunk offsets
        // apart from the data.
        for (size_t i = 0; i < size; ++i) f.data.push_back(uint8_t(i * 13 + i / 256));
        for (int i = 0; i < 4; ++i) f.times[i] = 0x01D0000000000000ull + 0x1111 * (i + 1);
        f.attributes = 0x21;
        return f;
    }
    // The last error that the library's conversion gives for a status.
    uint32_t Converted(uint32_t status) {
        // The last error is put back because this is often called inside an expectation that also
        // reads LastError(), and C++ does not fix which argument is evaluated first.
        const uint32_t saved = LastError();
        CallStdcall(0x17db54, {status});
        const uint32_t code = LastError();
        SetLastError(saved);
        return code;
    }
    // The open handles and the buffer are all released.
    void ExpectReleased() {
        // A handle that a test opened itself through Open also counts as open here, so such a test
        // compares the number of handles instead.
        EXPECT_TRUE(handles.empty());
        EXPECT_EQ(frees, allocations);
    }
};

TEST_F(FileTest, CopiesInChunksWithProgress) {
    // An empty file needs no chunk, and 65537 bytes need two, the second of one byte. With the
    // call made before the first chunk this gives 1 and 3 progress calls.
    for (size_t size : {size_t{0}, size_t{65537}}) {
        progress_calls.clear();
        read_sizes.clear();
        const File& source = Make("c:\\a.bin", size);
        // The copy opens the source before it creates the destination, so they get the next two
        // numbers in that order.
        const uint32_t source_handle = next_handle, destination_handle = next_handle + 1;
        EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\b.bin"), progress, 0xDA7A, 0, 0}), 1u);
        ASSERT_TRUE(files.count("c:\\b.bin"));
        const File& copy = files["c:\\b.bin"];
        EXPECT_EQ(copy.data, source.data);
        EXPECT_EQ(std::vector<uint64_t>(copy.times, copy.times + 4), std::vector<uint64_t>(source.times, source.times + 4));
        EXPECT_EQ(copy.attributes, 0x21u);
        ASSERT_EQ(progress_calls.size(), size == 0 ? 1u : 3u);
        const uint32_t s = uint32_t(size);
        // The first call comes before any data has moved: copied counts are 0 and the reason word
        // is 1. The calls after a chunk carry reason 0.
        EXPECT_EQ(progress_calls[0], (std::vector<uint32_t>{s, 0, 0, 0, s, 0, 0, 0, 1, 1, source_handle,
                                                            destination_handle, 0xDA7A}));
        if (size != 0) {
            EXPECT_EQ(read_sizes, (std::vector<uint32_t>{65536, 1}));
            EXPECT_EQ(progress_calls[1][2], 65536u);
            EXPECT_EQ(progress_calls[1][9], 0u);
            EXPECT_EQ(progress_calls[2][2], 65537u);
            EXPECT_EQ(progress_calls[2][6], 65537u);
            EXPECT_EQ(progress_calls[2][7], 0u);
            EXPECT_EQ(progress_calls[2][10], source_handle);
            EXPECT_EQ(progress_calls[2][11], destination_handle);
            // The second chunk is read and written at the offset copied so far.
            EXPECT_EQ(ReadGuest<uint64_t>(calls[27].back()[7]), 65536u);
            EXPECT_EQ(calls[28].back()[6], 1u);
        }
        ExpectReleased();
    }
}

TEST_F(FileTest, ProgressAnswersAndCopyFailures) {
    Make("c:\\a.bin", 70000);
    // 3 at the start: the whole file without further calls.
    progress_answers = {3};
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("e:\\b.bin"), progress, 0, 0, 0}), 1u);
    EXPECT_EQ(progress_calls.size(), 1u);
    EXPECT_EQ(files["e:\\b.bin"].data, files["c:\\a.bin"].data);
    // 1 after the first chunk: the partial destination is deleted.
    progress_calls.clear();
    progress_answers = {0, 1};
    // Cleared so that the code read into aborted below must come from this copy.
    SetLastError(0);
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\c.bin"), progress, 0, 0, 0}), 0u);
    EXPECT_EQ(progress_calls.size(), 2u);
    EXPECT_FALSE(files.count("c:\\c.bin"));
    const uint32_t aborted = LastError();
    EXPECT_EQ(aborted, Converted(0xC0000240));  // the request was aborted
    ExpectReleased();
    // 1 at the start: nothing is read and the created destination is deleted.
    progress_calls.clear();
    read_sizes.clear();
    progress_answers = {1};
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\c.bin"), progress, 0, 0, 0}), 0u);
    EXPECT_EQ(progress_calls.size(), 1u);
    EXPECT_TRUE(read_sizes.empty());
    EXPECT_FALSE(files.count("c:\\c.bin"));
    EXPECT_EQ(LastError(), aborted);
    ExpectReleased();
    // 3 after the first chunk: the rest is copied without further calls.
    progress_calls.clear();
    // The trailing 1 is a trap: 70000 bytes take two chunks, so a callback after the second one
    // would receive it and abort. It stays in the list afterwards, which is harmless because the
    // later copies pass no progress routine.
    progress_answers = {0, 3, 1};
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\c.bin"), progress, 0, 0, 0}), 1u);
    EXPECT_EQ(progress_calls.size(), 2u);
    EXPECT_EQ(files["c:\\c.bin"].data, files["c:\\a.bin"].data);
    // Flag bit 0 and an existing destination: the kernel's collision, the destination kept.
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("e:\\b.bin"), 0, 0, 0, 1}), 0u);
    EXPECT_EQ(LastError(), 183u);
    EXPECT_EQ(files["e:\\b.bin"].data.size(), 70000u);
    // Flag bit 0 of the copy becomes create disposition 2, which fails on an existing file;
    // without the bit it is 5, which replaces it.
    EXPECT_EQ(calls[34].back()[7], 2u);
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("e:\\b.bin"), 0, 0, 0, 0}), 1u);
    EXPECT_EQ(calls[34].back()[7], 5u);
    // A missing source and no copy buffer.
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\none"), Text("c:\\d.bin"), 0, 0, 0, 0}), 0u);
    EXPECT_EQ(LastError(), 2u);
    memory_fails = true;
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\d.bin"), 0, 0, 0, 0}), 0u);
    EXPECT_EQ(LastError(), 8u);
    // Without a buffer the copy fails with 8 and leaves no destination behind.
    EXPECT_FALSE(files.count("c:\\d.bin"));
    ExpectReleased();
}

TEST_F(FileTest, MovesWithinAndAcrossDevices) {
    Make("c:\\a", 10);
    EXPECT_EQ(CallStdcall(kMove, {Text("c:\\a"), Text("c:\\b")}), 1u);
    EXPECT_TRUE(files.count("c:\\b") && !files.count("c:\\a"));
    EXPECT_EQ(allocations, 0u);  // never copies
    Make("c:\\a", 20);
    EXPECT_EQ(CallStdcall(kMove, {Text("c:\\a"), Text("c:\\b")}), 0u);
    EXPECT_EQ(LastError(), 183u);
    // Bit 0 of the move flags allows replacing the target, bit 1 allows a copy when the devices
    // differ.
    EXPECT_EQ(CallStdcall(kMoveEx, {Text("c:\\a"), Text("c:\\b"), 1}), 1u);
    EXPECT_EQ(files["c:\\b"].data.size(), 20u);
    // Across devices: without bit 1 the kernel's answer; with it a copy and a deletion.
    Make("c:\\a", 30);
    EXPECT_EQ(CallStdcall(kMoveEx, {Text("c:\\a"), Text("e:\\a"), 1}), 0u);
    const uint32_t across_devices = LastError();
    EXPECT_EQ(across_devices, Converted(kNotSameDevice));
    EXPECT_EQ(CallStdcall(kMoveWithProgress, {Text("c:\\a"), Text("e:\\a"), progress, 0x5EED, 2}), 1u);
    EXPECT_EQ(files["e:\\a"].data.size(), 30u);
    EXPECT_EQ(deleted, std::vector<std::string>{"c:\\a"});
    EXPECT_EQ(progress_calls.back()[12], 0x5EEDu);
    EXPECT_EQ(calls[34].back()[7], 2u);  // copy flags 5: fail on an existing target
    // Replacing across devices passes copy flags 4; a failing deletion keeps the result.
    Make("c:\\a", 40);
    // This version reports failure and leaves the file in place, so the source c:\a still exists
    // for the final case below.
    Fake(0x17f23d, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
             deleted.push_back(ReadText(a[0]));
             return 0u;
         }));
    EXPECT_EQ(CallStdcall(kMoveEx, {Text("c:\\a"), Text("e:\\a"), 3}), 1u);
    EXPECT_EQ(files["e:\\a"].data.size(), 40u);
    // One entry is from the earlier move and two are from this one. Between its two tries the move
    // sets the source's attributes to 0x80.
    EXPECT_EQ(deleted.size(), 3u);  // tried again after clearing the attributes
    EXPECT_EQ(attributes_set, (std::vector<std::pair<std::string, uint32_t>>{{"c:\\a", 0x80}}));
    EXPECT_EQ(calls[34].back()[7], 5u);  // copy flags 4: replace
    // A copy that fails (the target exists, not replacing) gives 0 and deletes nothing.
    deleted.clear();
    EXPECT_EQ(CallStdcall(kMoveEx, {Text("c:\\a"), Text("e:\\a"), 2}), 0u);
    EXPECT_EQ(LastError(), 183u);
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(files.count("c:\\a"));
    ExpectReleased();
}

TEST_F(FileTest, OpenFileQueriesAndDirectories) {
    Make("c:\\f", 5000);
    files["c:\\f"].times[0] = 0x0102030405060708;
    files["c:\\f"].times[2] = 0x1112131415161718;
    uint32_t handle = 0;
    const uint32_t out = AllocData(4);
    Open(out, "c:\\f");
    handle = ReadGuest<uint32_t>(out);
    const uint32_t times = AllocData(24);
    // Remembers what the middle slot held, since the call below passes 0 for that result.
    const uint64_t unasked = ReadGuest<uint64_t>(times + 8);
    EXPECT_EQ(CallStdcall(kFileTimes, {handle, times, 0, times + 16}), 1u);
    EXPECT_EQ(ReadGuest<uint64_t>(times), 0x0102030405060708u);
    EXPECT_EQ(ReadGuest<uint64_t>(times + 8), unasked);  // no pointer given: not written
    EXPECT_EQ(ReadGuest<uint64_t>(times + 16), 0x1112131415161718u);
    EXPECT_EQ(CallStdcall(kFileSize, {handle, times}), 1u);
    EXPECT_EQ(ReadGuest<uint64_t>(times), 5000u);
    ASSERT_EQ(calls[29].size(), 2u);
    for (const auto& query : calls[29]) EXPECT_EQ((std::vector<uint32_t>{query[3], query[4]}), (std::vector<uint32_t>{56, 34}));
    EXPECT_EQ(CallStdcall(kSetEndOfFile, {handle}), 1u);
    EXPECT_EQ(files["c:\\f"].data.size(), 0x1234u);
    ASSERT_EQ(calls[25].size(), 2u);
    // The end of file (class 20) is set first and class 19 follows with the same call of
    // kSetEndOfFile.
    EXPECT_EQ(calls[25][1][4], 19u);
    answers[29] = {0xC0000008};
    EXPECT_EQ(CallStdcall(kSetEndOfFile, {handle}), 0u);
    EXPECT_EQ(LastError(), 6u);
    // Still two: when the position query fails, nothing is set.
    EXPECT_EQ(calls[25].size(), 2u);

    // The handle opened at the top of this test is still held, so the count is compared rather
    // than expected to be zero.
    const size_t open_handles = handles.size();
    EXPECT_EQ(CallStdcall(kCreateDirectory, {Text("c:\\d"), 0x1234}), 1u);
    EXPECT_TRUE(files["c:\\d"].directory);
    EXPECT_EQ(handles.size(), open_handles);  // the new directory's handle is closed
    EXPECT_EQ(CallStdcall(kCreateDirectory, {Text("c:\\d"), 0}), 0u);
    EXPECT_EQ(LastError(), 183u);

    // A failed query leaves the result addresses alone.
    WriteWords(times, {0x7111, 0x7222, 0x7333, 0x7444, 0x7555, 0x7666});
    // One status for each of the two calls below: the first reads as error 6, the second as 5.
    answers[29] = {0xC0000008, 0xC0000022};
    EXPECT_EQ(CallStdcall(kFileTimes, {handle, times, times + 8, times + 16}), 0u);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(CallStdcall(kFileSize, {handle, times}), 0u);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_EQ(ReadWords(times, 6), (std::vector<uint32_t>{0x7111, 0x7222, 0x7333, 0x7444, 0x7555, 0x7666}));
}

// The words each routine passes to the kernel.
TEST_F(FileTest, KernelArguments) {
    Make("c:\\a.bin", 70000);
    // The cluster size query opens the root directory like a file, so the root needs an entry of
    // its own.
    files["c:\\"] = File{};
    EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("e:\\b.bin"), 0, 0, 0x0CA7CE11, 1}), 1u);
    EXPECT_EQ(allocations, 1u);
    EXPECT_EQ(allocated_size, 65536u);
    const auto& open = calls[36].back();
    EXPECT_EQ((std::vector<uint32_t>{open[1], open[4], open[5]}), (std::vector<uint32_t>{0x80100000, 1, 0x60}));
    const auto& create = calls[34].back();
    EXPECT_EQ((std::vector<uint32_t>{create[1], create[5], create[6], create[7], create[8]}),
              (std::vector<uint32_t>{0x40100000, 0x80, 0, 2, 0x64}));
    EXPECT_EQ(ReadGuest<uint64_t>(create[4]), 70000u);  // the allocation size: the source's end of file
    // Each read asks for the full 65536 bytes, even the last one, where only 4464 are left.
    for (const auto& read : calls[27]) {
        EXPECT_EQ((std::vector<uint32_t>{read[1], read[2], read[3], read[6]}), (std::vector<uint32_t>{0, 0, 0, 65536}));
    }
    ASSERT_EQ(calls[25].size(), 2u);  // the end of file, then the basic record
    EXPECT_EQ((std::vector<uint32_t>{calls[25][0][3], calls[25][0][4]}), (std::vector<uint32_t>{8, 20}));
    EXPECT_EQ((std::vector<uint32_t>{calls[25][1][3], calls[25][1][4]}), (std::vector<uint32_t>{40, 4}));
    // The last word of the 40-byte basic record has to be zero, not the 0xEEEE filler that the
    // query returned.
    EXPECT_EQ(ReadGuest<uint32_t>(calls[25][1][2] + 36), 0u);

    // Makes back() refer to the next routine's calls. The references open and create taken above
    // are no longer valid after this.
    calls.clear();
    EXPECT_EQ(CallStdcall(kMoveWithProgress, {Text("e:\\b.bin"), Text("e:\\c.bin"), 0, 0, 1}), 1u);
    const auto& move_open = calls[36].back();
    EXPECT_EQ((std::vector<uint32_t>{move_open[1], move_open[4], move_open[5]}),
              (std::vector<uint32_t>{0x110000, 7, 0x4020}));
    const auto& rename = calls[25].back();
    EXPECT_EQ((std::vector<uint32_t>{rename[3], rename[4]}), (std::vector<uint32_t>{16, 10}));
    EXPECT_EQ(ReadGuest<uint8_t>(rename[2]), 1u);
    EXPECT_EQ(ReadGuest<uint32_t>(rename[2] + 4), 0xFFFFFFFDu);

    calls.clear();
    EXPECT_EQ(CallStdcall(kCreateDirectory, {Text("e:\\dir"), 0x5EC}), 1u);
    const auto& directory = calls[34].back();
    EXPECT_EQ((std::vector<uint32_t>{directory[1], directory[4], directory[5], directory[6], directory[7], directory[8]}),
              (std::vector<uint32_t>{0x100001, 0, 0x80, 3, 2, 0x4021}));

    calls.clear();
    EXPECT_NE(CallStdcall(kClusterSize, {Text("c:\\")}), 0u);
    const auto& volume_open = calls[36].back();
    EXPECT_EQ((std::vector<uint32_t>{volume_open[1], volume_open[4], volume_open[5]}),
              (std::vector<uint32_t>{0x100001, 3, 0x800021}));
    const auto& volume = calls[30].back();
    EXPECT_EQ((std::vector<uint32_t>{volume[3], volume[4]}), (std::vector<uint32_t>{24, 3}));
}

// A kernel failure at each step of a copy: 0 with the converted status, the destination
// deleted once it was created, the handles and the buffer released. The end of file set
// before the chunks is not checked.
TEST_F(FileTest, CopyFailsAtEachStep) {
    // Each row scripts the statuses of one import in call order; a leading 0 lets the first call
    // succeed. For slot 25 the first call is the end of file and the second the basic record, so
    // {0, 0xC0000022} fails the latter.
    const struct {
        const char* step;
        uint32_t slot;
        std::vector<uint32_t> statuses;
        uint32_t extra_size, result, error;
        bool destination_kept;
    } cases[] = {
        {"source query", 29, {0xC0000022}, 0, 0, 5, false},
        {"second read", 27, {0, 0xC0000185}, 0, 0, Converted(0xC0000185), false},
        {"first write", 28, {0xC000007F}, 0, 0, 112, false},
        {"basic record", 25, {0, 0xC0000022}, 0, 0, 5, false},
        {"end of file", 25, {0xC000007F}, 0, 1, 0x3A3A, true},
        {"read short of the size", 0, {}, 100, 0, Converted(0xC0000011), false},
    };
    Make("c:\\a.bin", 70000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        answers.clear();
        answers[c.slot] = c.statuses;
        extra_reported_size = c.extra_size;
        // A marker: in the "end of file" case the copy succeeds and this value must still be
        // there, which shows that the ignored failure does not reach the last error.
        SetLastError(0x3A3A);
        // Removes what an earlier case left, so that destination_kept speaks for this case alone.
        files.erase("c:\\b.bin");
        EXPECT_EQ(CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\b.bin"), 0, 0, 0, 0}), c.result);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(files.count("c:\\b.bin") != 0, c.destination_kept);
        ExpectReleased();
    }
}

TEST_F(FileTest, VolumeSizes) {
    files["c:\\"] = File{};
    const uint32_t r = AllocData(24);
    EXPECT_EQ(CallStdcall(kFreeSpace, {Text("c:\\"), r, r + 8, r + 16}), 1u);
    const uint64_t unit = 32 * 512;
    EXPECT_EQ(ReadGuest<uint64_t>(r), 0x1800 * unit);
    // 0x300020000 units of 0x4000 bytes are 0xC00080000000, which needs the full 64-bit product.
    EXPECT_EQ(ReadGuest<uint64_t>(r + 8), 0x300020000ull * unit);
    EXPECT_EQ(ReadGuest<uint64_t>(r + 16), 0x1800 * unit);
    // The first and third results are optional: a null address is skipped and the call still
    // succeeds.
    EXPECT_EQ(CallStdcall(kFreeSpace, {Text("c:\\"), 0, r, 0}), 1u);
    EXPECT_EQ(CallStdcall(kClusterSize, {Text("c:\\")}), unit);
    // A missing path says 3, not 2; the handle is closed even when the query fails.
    EXPECT_EQ(CallStdcall(kClusterSize, {Text("c:\\none")}), 0u);
    EXPECT_EQ(LastError(), 3u);
    answers[30] = {0xC000000D};
    EXPECT_EQ(CallStdcall(kFreeSpace, {Text("c:\\"), r, r, r}), 0u);
    EXPECT_EQ(LastError(), 87u);
    ExpectReleased();
}

// Every call of these routines returns into the routine itself (a stack dump names the
// caller by it): the kernel calls and the status conversions on their success and
// failure paths.
TEST_F(FileTest, CallsReturnInsideTheCallingRoutine) {
    std::vector<uint32_t> returns;
    for (uint32_t n : {10u, 24u, 25u, 27u, 28u, 29u, 30u, 34u, 35u, 36u, 37u}) {
        // The fake that SetUp installed is read out of the slot and wrapped. The wrapper looks at
        // the return address on top of the stack and passes the stack on untouched, so the fake
        // behaves as before.
        const uint32_t inner = ReadGuestU32(kImportSlots + 4 * n);
        Slot(n, [&returns, inner](GuestContext* c) {
            returns.push_back(ReadGuestU32(c->esp));
            CallGuestIndirect(c, inner);
        });
    }
    // The conversion's own kernel call sees its caller's return address two words up.
    Slot(1, [&returns](GuestContext* c) {
        // On the stack are the return into the conversion, the status argument, and then the
        // return address of the conversion's own caller, which is the one to check. The 8 bytes
        // removed below are the first two of these.
        returns.push_back(ReadGuestU32(c->esp + 8));
        c->eax = RtlNtStatusToDosError(c);
        c->esp += 8;
    });
    // The last-error read, a fake here, sees its caller's return address on top.
    Fake(0x17dafe, [this, &returns](GuestContext* c) {
        returns.push_back(ReadGuestU32(c->esp));
        c->eax = LastError();
        c->esp += 4;
    });
    Make("c:\\a.bin", 100);
    files["c:\\"] = File{};
    const uint32_t out = AllocData(32);
    Open(out, "c:\\a.bin");
    const uint32_t handle = ReadGuestU32(out);
    // The range runs from entry up to end, which lies just past the routine; for kMoveWithProgress
    // it is the address of kMoveEx. Many routines appear twice or more, to take both their success
    // and their failure paths.
    const struct {
        uint32_t entry, end;
        std::function<void()> run;
    } routines[] = {
        {kSetEndOfFile, 0x17de17, [&] { CallStdcall(kSetEndOfFile, {handle}); }},
        {kSetEndOfFile, 0x17de17, [&] { answers[25] = {0, 0xC0000008}; CallStdcall(kSetEndOfFile, {handle}); }},
        {kFileTimes, 0x17df77, [&] { CallStdcall(kFileTimes, {handle, out, out, out}); }},
        {kFileTimes, 0x17df77, [&] { answers[29] = {0xC0000008}; CallStdcall(kFileTimes, {handle, out, 0, 0}); }},
        {kFileSize, 0x17dfdc, [&] { CallStdcall(kFileSize, {handle, out}); }},
        {kFileSize, 0x17dfdc, [&] { answers[29] = {0xC0000008}; CallStdcall(kFileSize, {handle, out}); }},
        {kCopy, 0x17e484, [&] { CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\b.bin"), 0, 0, 0, 0}); }},
        {kCopy, 0x17e484, [&] { CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\b.bin"), 0, 0, 0, 1}); }},
        {kCopy, 0x17e484, [&] { answers[28] = {0xC000007F}; CallStdcall(kCopy, {Text("c:\\a.bin"), Text("c:\\c.bin"), 0, 0, 0, 0}); }},
        {kCopy, 0x17e484, [&] { CallStdcall(kCopy, {Text("c:\\none"), Text("c:\\c.bin"), 0, 0, 0, 0}); }},
        {kMove, 0x17f23d, [&] { CallStdcall(kMove, {Text("c:\\b.bin"), Text("c:\\d.bin")}); }},
        {kMove, 0x17f23d, [&] { CallStdcall(kMove, {Text("c:\\none"), Text("c:\\d.bin")}); }},
        {kMoveWithProgress, 0x17f5bf, [&] { CallStdcall(kMoveWithProgress, {Text("c:\\d.bin"), Text("c:\\e.bin"), 0, 0, 0}); }},
        {kMoveWithProgress, 0x17f5bf, [&] { CallStdcall(kMoveWithProgress, {Text("c:\\e.bin"), Text("e:\\e.bin"), 0, 0, 0}); }},
        {kCreateDirectory, 0x17f643, [&] { CallStdcall(kCreateDirectory, {Text("c:\\dir"), 0}); }},
        {kCreateDirectory, 0x17f643, [&] { CallStdcall(kCreateDirectory, {Text("c:\\dir"), 0}); }},
        {kFreeSpace, 0x17e876, [&] { CallStdcall(kFreeSpace, {Text("c:\\"), out, out + 8, out + 16}); }},
        {kFreeSpace, 0x17e876, [&] { CallStdcall(kFreeSpace, {Text("c:\\none"), out, 0, 0}); }},
        {kFreeSpace, 0x17e876, [&] { answers[30] = {0xC000000D}; CallStdcall(kFreeSpace, {Text("c:\\"), out, 0, 0}); }},
        {kClusterSize, 0x17ec61, [&] { CallStdcall(kClusterSize, {Text("c:\\none")}); }},
        {kClusterSize, 0x17ec61, [&] { answers[30] = {0xC000000D}; CallStdcall(kClusterSize, {Text("c:\\")}); }},
    };
    // The order of the rows matters, as they share one disk: the copy makes b.bin, the next copy
    // collides with it, the moves take it on to d.bin and e.bin, and the second creation of c:\dir
    // fails because the first succeeded.
    for (const auto& r : routines) {
        returns.clear();
        r.run();
        // Without this a routine that made no recorded call would pass, as the loop below would
        // have nothing to check.
        EXPECT_FALSE(returns.empty());
        for (uint32_t address : returns)
            EXPECT_TRUE(address > r.entry && address < r.end) << std::hex << r.entry << ": " << address;
    }
}

}  // namespace
