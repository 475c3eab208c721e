// The platform file manager, its buffered archives and the base file manager's copy and
// directory routines, over host files in a temporary folder.
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <tuple>

#include "file_manager_fakes.h"
#include "runtime/instructions.h"
#include "support/engine_fakes.h"

namespace {

// Calls the guest's file-manager routines by address and checks their results, the words of their
// objects, the host files and the logged lines. The base fixture writes the texts and method
// tables those routines read, then tests open archives through the factories and drive them
// through their slots. Guest code reaches the host only through the library fakes, whose recorded
// calls show the order of reads, writes and seeks. Derived fixtures add signed saves, recorded
// reads, saved games, directory walks and cache copies; each must run its base SetUp first. The
// later groups check the names added to the error history when an exception passes a guard.
constexpr uint32_t kConvertPath = 0x174f30, kDelete = 0x174c50, kMove = 0x174d90, kCopy = 0x1754c0,
                   kMakeDirectory = 0x1756c0, kDefaultDirectory = 0x1764b0, kDeviceRoot = 0x175000,
                   kReleaseDevice = 0x175120, kNewestCopy = 0x176560, kSaveBytes = 0x1767b0, kBlocks = 0x1754a0,
                   kStubTrue = 0x174f20, kCreateWriter = 0x1757b0, kCreateReader = 0x177200,
                   kWrapperDefaultDirectory = 0x1768d0;
constexpr uint32_t kGenericCopy = 0x173dd0, kGenericMakeDirectory = 0x173f80, kIsDrive = 0x1740b0;
constexpr uint32_t kPreferExisting = 0x177eb0, kFileSize = 0x177fc0, kMuMount = 0x223fa7, kMuUnmount = 0x2240b6,
                   kFolderBlocks = 0x17f2cb, kLastErrorFromStatus = 0x17db54,
                   kFileTimes = 0x17df11;
// Path conversions answer with this one shared buffer, so a result has to be read before the next
// conversion overwrites it.
constexpr uint32_t kPathBuffer = 0x4790a8;
constexpr uint32_t kLogDevice = 0x296190, kThirdDevice = 0x296198;
// Destructors put the base table back into an object's first word, so finding kBaseVtable there
// shows that an archive kept in memory was destructed.
constexpr uint32_t kReaderVtable = 0x262158, kWriterVtable = 0x261880, kCountingVtable = 0x261908,
                   kBaseVtable = 0x2295c0;
// Byte offset of the error word, the same for readers and writers. Once it is 1, later transfers
// are skipped and Close answers 0, which is why tests look at it after each provoked failure.
constexpr uint32_t kErrorFlag = 44;

class FileManagerTest : public FileManagerFixture {
protected:
    // A progress routine (stdcall, one f32) that records each fraction it is given.
    uint32_t ProgressRecorder(std::vector<float>& progress) {
        // The closure keeps a reference to the caller's vector, so that vector must live as long
        // as the routine can be called.
        return FakeAt([&progress](GuestContext* c) {
            float f;
            uint32_t bits = ReadGuestU32(c->esp + 4);
            // The fraction arrives as a raw 32-bit stack word; copying the bits gives the float
            // without a numeric conversion.
            std::memcpy(&f, &bits, 4);
            progress.push_back(f);
            c->esp += 4;
        });
    }
    void SetUp() override {
        FileManagerFixture::SetUp();
        // The image's texts, distinctive so that a text compiled in or read elsewhere shows.
        WriteWideText(0x231368, u":\\");
        WriteWideText(0x237ea0, u"Q:\\pre\\");
        WriteWideText(0x22fafc, u"/");
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x2316e4, u"\\");
        WriteWideText(0x261218, u"ROOTB");
        // Eight bytes are four 16-bit units: the three characters and their terminator.
        WriteBytes(0x261b8c, u"Dd7\0", 8);
        WriteText(0x261c18, "K:\\");
        log_device = InstallOutputDevice(kLogDevice);
        error_device = InstallOutputDevice();
        third_device = InstallOutputDevice(kThirdDevice);
        // Archive method tables of the image.
        WriteSlots(kReaderVtable, {{0, 0x177850}, {4, 0x1776c0}, {40, 0x1775b0}, {44, 0x1775c0}, {52, 0x1774a0},
                                   {64, 0x177600}, {72, 0x1775d0}});
        WriteSlots(kWriterVtable, {{0, 0x175fd0}, {4, 0x175b10}, {52, 0x175a50}, {68, 0x175be0}, {72, 0x175ab0}});
        // The counting writer's flush slot is a counter of the test's own, so a test can see that
        // the routine at 0x175fc0 goes through the table to flush.
        WriteSlots(kCountingVtable, {{4, 0x176480}, {40, 0x175fb0}, {52, 0x176460},
                                     {68, FakeAt(Stdcall(0, [this](GuestContext*, const auto&) {
                                          ++counting_flushes;
                                          return 0u;
                                      }))}});
        // The compare answers 0 for equal and 1 for anything else, with no ordering, and folds the
        // letters A to Z alone. Guest code that relies on it may only ask whether two texts match.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
                 if (x.size() != y.size()) return 1u;
                 for (size_t i = 0; i < x.size(); ++i)
                     if (lower(x[i]) != lower(y[i])) return 1u;
                 return 0u;
             }));
        std::filesystem::create_directories(HostPath("Q:\\pre"));
        manager = 0x2bc4d0;
        uint32_t vtable = AllocData(0x60);
        // After the table pointer come eight zero bytes, one cached drive letter for each memory
        // unit: unit 1 at +4 up to unit 8 at +11. Zero means that the unit is not mounted.
        WriteWords(manager, {vtable, 0, 0});
        // Guest routines call each other through these offsets, for example the factories convert
        // paths through +72, so a test can replace one step by writing another address here.
        WriteSlots(vtable, {{0, kCreateReader}, {4, kCreateWriter}, {12, kDelete}, {32, kMakeDirectory},
                            {48, kDefaultDirectory}, {52, kDeviceRoot}, {56, kReleaseDevice}, {72, kConvertPath}});
    }

    void WriteSlots(uint32_t table, std::initializer_list<std::pair<uint32_t, uint32_t>> slots) {
        for (auto [offset, target] : slots) WriteWords(table + offset, {target});
    }
    // The conversion as the tests expect it, for the fake of the drive choice.
    static std::u16string HostConvert(std::u16string name, uint32_t drive) {
        const bool complete = name.find(u":\\") != std::u16string::npos;
        std::u16string r = complete ? name : u"Q:\\pre\\" + name;
        if (drive == 2) r = complete ? u"Z" + r : u"Z" + r.substr(1);
        for (auto& c : r)
            if (c == u'/') c = u'\\';
        return r;
    }
    std::u16string Convert(std::u16string_view name, uint32_t drive) {
        // The returned address is checked too: callers depend on getting the shared buffer and not
        // a fresh one.
        EXPECT_EQ(CallThiscall(kConvertPath, manager, {Wide(name), drive}), kPathBuffer);
        return ReadWideText(kPathBuffer);
    }
    // The third argument is the device on which the archive and its factory report errors, so
    // lines on error_device can be told from those on the log device.
    uint32_t Reader(std::u16string_view name, uint32_t flags = 0) {
        return CallThiscall(kCreateReader, manager, {Wide(name), flags, error_device});
    }
    uint32_t Writer(std::u16string_view name, uint32_t flags = 0) {
        return CallThiscall(kCreateWriter, manager, {Wide(name), flags, error_device});
    }
    uint32_t Slot(uint32_t archive, uint32_t offset, std::initializer_list<uint32_t> args = {}) {
        // The table is read from the object at each call. A slot swapped by a test therefore takes
        // effect at once, and a destructed archive would dispatch through the base table.
        return CallThiscall(ReadGuestU32(ReadGuestU32(archive) + offset), archive, args);
    }
    uint32_t Buffer(const std::vector<uint8_t>& bytes) {
        uint32_t a = AllocData(static_cast<uint32_t>(bytes.size()));
        WriteBytes(a, bytes.data(), bytes.size());
        return a;
    }
    std::vector<uint8_t> Bytes(uint32_t a, size_t n) {
        std::vector<uint8_t> v(n);
        if (n != 0) std::memcpy(v.data(), GuestPtr(a), n);  // an empty vector's data may be null
        return v;
    }
    // Frees are recorded in the same list, so the search runs backwards to the last call through
    // slot 0, the allocation. With no allocation at all it gives an empty record.
    AllocatorCall LastAllocation() {
        for (auto it = allocator_calls.rbegin(); it != allocator_calls.rend(); ++it)
            if (it->slot == 0) return *it;
        return {};
    }
    // Keeps the logged order but drops other devices, so an expected list also proves that nothing
    // further was written to that device.
    std::vector<uint32_t> FormatsOn(uint32_t device) {
        std::vector<uint32_t> f;
        for (auto& l : lines)
            if (l.device == device) f.push_back(l.format);
        return f;
    }

    uint32_t manager = 0, log_device = 0, error_device = 0, third_device = 0, counting_flushes = 0;
};

// ---------------------------------------------------------------------------
// Path conversion, deletion, moves, copies and directories.

TEST_F(FileManagerTest, ConversionAddsThePrefixSetsTheDriveAndTurnsSeparators) {
    // Drive 1 gives U, 2 gives Z and 3 gives T; 0 and the unlisted 4 leave the prefix's letter as
    // it is.
    struct Row {
        std::u16string_view name;
        uint32_t drive;
        std::u16string_view expected;
    } rows[] = {
        {u"save/a/b.sav", 0, u"Q:\\pre\\save\\a\\b.sav"},
        {u"save/a/b.sav", 1, u"U:\\pre\\save\\a\\b.sav"},
        {u"save/a/b.sav", 2, u"Z:\\pre\\save\\a\\b.sav"},
        {u"save/a/b.sav", 3, u"T:\\pre\\save\\a\\b.sav"},
        {u"save/a/b.sav", 4, u"Q:\\pre\\save\\a\\b.sav"},
        {u"E:\\x/y", 0, u"E:\\x\\y"},  // complete paths get no prefix
        {u"E:\\x/y", 2, u"ZE:\\x\\y"},  // the drive letter goes in front of a complete path
    };
    for (const Row& r : rows) EXPECT_EQ(Convert(r.name, r.drive), r.expected) << r.drive;
    // The longest path that fits with the prefix, and one character more (refused: empty).
    std::u16string fits(511 - 7, u'a'), too_long(512 - 7, u'a');
    // The prefix has 7 characters, so 504 more make 511, and the terminator fills the last place
    // of a 512-character buffer. One character more has no room.
    EXPECT_EQ(Convert(fits, 0), u"Q:\\pre\\" + fits);
    EXPECT_EQ(Convert(too_long, 2), u"");
    // Offset 1020 covers characters 510 and 511. The conversion before left an 'a' in 510, so a
    // zero word shows that the refusal cleared the end of the buffer as well as its start.
    EXPECT_EQ(ReadWords(kPathBuffer + 1020, 1)[0], 0u);
    EXPECT_EQ(CallThiscall(kStubTrue, manager, {77}), 1u);
}

// The 8-bit copy of a path lies on the guest stack just above the system call's
// argument, reserved in whole 8-byte units (through the stack probe); a conversion that
// needs no bytes reserves nothing and hands the system library a null text.
TEST_F(FileManagerTest, TheEightBitPathLiesOnTheStackInEightByteUnits) {
    struct Row {
        uint32_t size, reserved;
    };
    // The reservation is the size rounded up to a multiple of 8: 1 and 8 take 8 bytes, 9 and 13
    // take 16, and 0 takes none.
    for (const Row r : {Row{0, 0}, Row{1, 8}, Row{8, 8}, Row{9, 16}, Row{13, 16}}) {
        SCOPED_TRACE(r.size);
        // `deleted` starts at 0xFFFFFFFF and not at 0, so that in the row of size 0 the later
        // match with copy_to, still 0, proves that a null text was really passed.
        uint32_t size_esp = 0, copy_to = 0, copy_size = 0, deleted = 0xFFFFFFFF, delete_esp = 0;
        Fake(kNarrowB, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadWideText(a[0]), u"Q:\\pre\\d\\x");
                 // The stack pointer is taken before the reservation here and after it in the
                 // delete fake. Each call has one argument and one return address on the stack, so
                 // their difference is the reserved space alone.
                 size_esp = c->esp;
                 return r.size;
             }));
        Fake(kNarrowA, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadWideText(a[1]), u"Q:\\pre\\d\\x");
                 copy_to = a[0];
                 copy_size = a[2];
                 return a[0];
             }));
        Fake(kDeletePath, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                 deleted = a[0];
                 delete_esp = c->esp;
                 return 1u;
             }));
        EXPECT_EQ(CallThiscall(kDelete, manager, {Wide(u"d/x"), 1, 0}), 1u);
        EXPECT_EQ(size_esp - delete_esp, r.reserved);  // both calls push one argument
        EXPECT_EQ(copy_size, r.size);
        EXPECT_EQ(deleted, copy_to);
        // On entry to the delete call the return address lies at esp and its argument at esp + 4,
        // so the first free byte above them is esp + 8, where the copied path must begin.
        if (r.size != 0) EXPECT_EQ(copy_to, delete_esp + 8);
    }
}

// The steps build on one another: files left by one call are the input of the next, so moving a
// step changes what the later ones find.
TEST_F(FileManagerTest, DeleteMoveCopyAndDirectories) {
    PutFile("Q:\\pre\\d\\a.bin", Pattern(100, 1));
    // Deleting a missing file: success unless it must exist.
    EXPECT_EQ(CallThiscall(kDelete, manager, {Wide(u"d/none"), 0, 0}), 1u);
    // The second argument demands that the file exist and the third allows a read-only file to go.
    // The call before passed 0 for the same missing name and succeeded.
    EXPECT_EQ(CallThiscall(kDelete, manager, {Wide(u"d/none"), 1, 0}), 0u);
    // A read-only file goes only with even-if-read-only.
    read_only.insert(HostPath("Q:\\pre\\d\\a.bin"));
    EXPECT_EQ(CallThiscall(kDelete, manager, {Wide(u"d/a.bin"), 1, 0}), 0u);
    // The file still exists here because the refused delete before left it alone, so this call
    // shows that the third argument alone makes the difference.
    EXPECT_EQ(CallThiscall(kDelete, manager, {Wide(u"d/a.bin"), 1, 1}), 1u);
    EXPECT_FALSE(std::filesystem::exists(HostPath("Q:\\pre\\d\\a.bin")));

    // A move replaces its target: the source's bytes end up there.
    PutFile("Q:\\pre\\d\\src", Pattern(50, 2));
    PutFile("Q:\\pre\\d\\dst", Pattern(70, 3));
    // The target comes first and the source second. The library's move fails on an existing
    // target, so the routine has to delete the target before it moves.
    EXPECT_EQ(CallThiscall(kMove, manager, {Wide(u"d/dst"), Wide(u"d/src"), 0, 0, 0}), 1u);
    EXPECT_EQ(HostBytes("Q:\\pre\\d\\dst"), Pattern(50, 2));
    // The source is gone after the first move. The second call deletes the target and then fails
    // to move, which loses the target's bytes, as the check below records.
    EXPECT_EQ(CallThiscall(kMove, manager, {Wide(u"d/dst"), Wide(u"d/src"), 0, 0, 0}), 0u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().event, 767u);
    EXPECT_EQ(lines.back().format, 0x2615a8u);
    EXPECT_FALSE(std::filesystem::exists(HostPath("Q:\\pre\\d\\dst")));  // the target went first
    PutFile("Q:\\pre\\d\\dst", Pattern(70, 3));
    // Targets that do not fit their buffers are refused before anything happens.
    EXPECT_EQ(CallThiscall(kMove, manager, {Wide(std::u16string(253, u'm')), Wide(u"d/dst"), 0, 0, 0}), 0u);
    // With the 7-character prefix the refused move target has 260 characters and the refused copy
    // target 256, so the two routines have different limits.
    EXPECT_EQ(CallThiscall(kCopy, manager, {Wide(std::u16string(249, u'c')), Wide(u"d/dst"), 1, 0, 0, 0}), 0u);
    EXPECT_TRUE(std::filesystem::exists(HostPath("Q:\\pre\\d\\dst")));
    // The list of library copies is still empty, so the refusal came before the system call and
    // not out of it.
    EXPECT_TRUE(copies.empty());

    // Copies: fail-if-exists follows the replace flag; the attributes are reset unless kept.
    read_only.insert(HostPath("Q:\\pre\\d\\dst"));
    // The marked source hands its mark to the target in the copy fake. Finding "cp" unmarked shows
    // that the routine reset the attributes after copying.
    EXPECT_EQ(CallThiscall(kCopy, manager, {Wide(u"d/cp"), Wide(u"d/dst"), 0, 0, 0, 0}), 1u);
    EXPECT_EQ(copies.back().fail_if_exists, 1u);
    EXPECT_EQ(copies.back().from, "Q:\\pre\\d\\dst");
    EXPECT_EQ(copies.back().to, "Q:\\pre\\d\\cp");
    EXPECT_FALSE(read_only.count(HostPath("Q:\\pre\\d\\cp")));
    // Target "cp" exists by now and replace is 0, so the library is told to fail on an existing
    // file and does.
    EXPECT_EQ(CallThiscall(kCopy, manager, {Wide(u"d/cp"), Wide(u"d/dst"), 0, 0, 0, 0}), 0u);
    // Here the fifth argument is 1, which keeps the attributes: the mark copied from the source is
    // still on the target.
    EXPECT_EQ(CallThiscall(kCopy, manager, {Wide(u"d/cp2"), Wide(u"d/dst"), 1, 0, 1, 0}), 1u);
    EXPECT_EQ(copies.back().fail_if_exists, 0u);
    EXPECT_TRUE(read_only.count(HostPath("Q:\\pre\\d\\cp2")));

    // Directories: an existing one counts as made; the path is used as given.
    std::filesystem::create_directories(HostPath("Q:\\pre"));
    EXPECT_EQ(CallThiscall(kMakeDirectory, manager, {Wide(u"Q:\\pre\\new"), 0}), 1u);
    // The library refuses the second creation with 183, already exists, and the routine turns that
    // into success. A missing parent gives error 3 and stays a failure.
    EXPECT_EQ(CallThiscall(kMakeDirectory, manager, {Wide(u"Q:\\pre\\new"), 0}), 1u);
    EXPECT_EQ(CallThiscall(kMakeDirectory, manager, {Wide(u"Q:\\none\\new"), 0}), 0u);
    // The recorded path is exactly the one passed, without a drive or prefix added, unlike the
    // other routines here.
    EXPECT_EQ(made_directories.back(), "Q:\\none\\new");
}

TEST_F(FileManagerTest, DevicesMountOnceAndReleaseTheirLetters) {
    std::vector<std::vector<uint32_t>> mounts, unmounts;
    uint32_t mount_result = 0;
    Fake(kMuMount, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             mounts.push_back(a);
             // The letter is written only on success, so after a failed mount the cache can hold
             // nothing but what the routine put there itself.
             if (mount_result == 0) WriteGuestU8(a[2], 'H');
             return mount_result;
         }));
    Fake(kMuUnmount, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             unmounts.push_back(a);
             return 0u;
         }));
    uint32_t out = AllocData(16);
    // Index 0 is the fixed user drive: it has a root without mounting, and the mount list stays
    // empty.
    EXPECT_EQ(CallThiscall(kDeviceRoot, manager, {0, out}), 1u);
    EXPECT_EQ(ReadWideText(out), u"U:\\");
    EXPECT_TRUE(mounts.empty());
    EXPECT_EQ(CallThiscall(kDeviceRoot, manager, {9, out}), 0u);
    EXPECT_EQ(CallThiscall(kDeviceRoot, manager, {0xFFFFFFFF, out}), 0u);
    // Both bad indexes, 9 and 0xFFFFFFFF, are logged with the same text, and neither reached the
    // mount call.
    EXPECT_EQ(FormatsOn(log_device), (std::vector<uint32_t>{0x2615e8, 0x2615e8}));
    // Unit 6: port 2, bottom slot; mounted once, then served from the cache.
    EXPECT_EQ(CallThiscall(kDeviceRoot, manager, {6, out}), 1u);
    EXPECT_EQ(ReadWideText(out), u"H:\\");
    EXPECT_EQ(CallThiscall(kDeviceRoot, manager, {6, out}), 1u);
    // Two requests but one mount: the second is answered from the letter stored in the manager.
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0][0], 2u);
    EXPECT_EQ(mounts[0][1], 1u);
    // Unit 6 has its letter at +3 + 6 = +9.
    EXPECT_EQ(ReadGuestU8(manager + 9), 'H');
    // A failed mount is logged and leaves the cache alone.
    mount_result = 0x4d;
    EXPECT_EQ(CallThiscall(kDeviceRoot, manager, {1, out}), 0u);
    EXPECT_EQ(lines.back().format, 0x261638u);
    EXPECT_EQ(lines.back().args[0], 0x4du);
    // Unit 1's letter would be at +4. It stays 0, so a later request for the unit would try to
    // mount again.
    EXPECT_EQ(ReadGuestU8(manager + 4), 0);
    // Release: index 0 needs nothing, a unit never mounted is logged and still 1.
    EXPECT_EQ(CallThiscall(kReleaseDevice, manager, {0}), 1u);
    EXPECT_EQ(CallThiscall(kReleaseDevice, manager, {3}), 1u);
    EXPECT_EQ(lines.back().format, 0x2616e0u);
    EXPECT_EQ(CallThiscall(kReleaseDevice, manager, {9}), 0u);
    EXPECT_EQ(lines.back().format, 0x261690u);
    EXPECT_EQ(CallThiscall(kReleaseDevice, manager, {6}), 1u);
    ASSERT_EQ(unmounts.size(), 1u);
    // Release passes the same port and slot as the mount did, 2 and 1 for unit 6, and then clears
    // the letter.
    EXPECT_EQ(unmounts[0], (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(ReadGuestU8(manager + 9), 0);
    // Each unit's port and slot, its letter cached at +3+index and cleared on release.
    mount_result = 0;
    // Each entry is index, port and slot, with port (index - 1) / 2 and slot (index - 1) % 2:
    // index 8 gives port 3, slot 1.
    const std::array<uint32_t, 3> units[] = {{1, 0, 0}, {2, 0, 1}, {3, 1, 0}, {5, 2, 0}, {8, 3, 1}};
    for (auto [index, port, slot] : units) {
        SCOPED_TRACE(index);
        mounts.clear();
        unmounts.clear();
        EXPECT_EQ(CallThiscall(kDeviceRoot, manager, {index, out}), 1u);
        ASSERT_EQ(mounts.size(), 1u);
        // The third argument is the address for the drive letter, which belongs to the guest
        // stack, so only port and slot are compared.
        EXPECT_EQ(std::vector<uint32_t>(mounts[0].begin(), mounts[0].begin() + 2), (std::vector<uint32_t>{port, slot}));
        EXPECT_EQ(ReadGuestU8(manager + 3 + index), 'H');
        EXPECT_EQ(CallThiscall(kReleaseDevice, manager, {index}), 1u);
        EXPECT_EQ(unmounts, (std::vector<std::vector<uint32_t>>{{port, slot}}));
        EXPECT_EQ(ReadGuestU8(manager + 3 + index), 0);
    }
}

TEST_F(FileManagerTest, DefaultDirectoryNewestCopySaveSizeAndBlocks) {
    uint32_t string = AllocData(12);
    EXPECT_EQ(CallThiscall(kDefaultDirectory, manager, {string}), string);
    EXPECT_EQ(ReadWideText(ReadGuestU32(string)), u"Dd7");
    uint32_t wrapper = AllocData(8);
    // A wrapper keeps the wrapped manager at +4; the routine is expected to forward and to return
    // the caller's own string address.
    WriteWords(wrapper, {0, manager});
    uint32_t string2 = AllocData(12);
    EXPECT_EQ(CallThiscall(kWrapperDefaultDirectory, wrapper, {string2}), string2);
    EXPECT_EQ(ReadWideText(ReadGuestU32(string2)), u"Dd7");

    // The newer copy wins; ties and missing files give drive B.
    std::map<std::string, uint64_t> times;
    std::map<uint32_t, std::string> handle_paths;
    // The library call gets a handle, not a name. The fake follows the handle's descriptor through
    // /proc/self/fd to the host file and looks for the guest path in `times` that means the same
    // file; files not listed have time 0.
    Fake(kFileTimes, Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
             char link[512];
             std::string fd = "/proc/self/fd/" + std::to_string(a[0] - 0x1000);
             ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
             std::string host(link, n > 0 ? n : 0);
             uint64_t t = 0;
             for (auto& [guest, time] : times)
                 if (std::filesystem::equivalent(HostPath(guest), host)) t = time;
             WriteGuestU32(a[3], static_cast<uint32_t>(t));
             WriteGuestU32(a[3] + 4, static_cast<uint32_t>(t >> 32));
             return 1u;
         }));
    // The comma runs the call first and then reads the shared buffer. Drives 1 and 3 are U and T,
    // so the two candidates are U:\pre\n.bin and T:\pre\n.bin.
    auto newest = [&] { return (CallThiscall(kNewestCopy, manager, {Wide(u"n.bin"), 1, 3}), ReadWideText(kPathBuffer)); };
    EXPECT_EQ(newest(), u"T:\\pre\\n.bin");  // neither exists
    PutFile("U:\\pre\\n.bin", {1});
    times["U:\\pre\\n.bin"] = 0x100000000ull;
    EXPECT_EQ(newest(), u"U:\\pre\\n.bin");  // only A exists
    PutFile("T:\\pre\\n.bin", {2});
    times["T:\\pre\\n.bin"] = 0x100000000ull;
    EXPECT_EQ(newest(), u"T:\\pre\\n.bin");  // a tie
    // The two times now differ in the low half only, by one unit, so the low word must take part
    // in the compare.
    times["U:\\pre\\n.bin"] = 0x100000001ull;
    EXPECT_EQ(newest(), u"U:\\pre\\n.bin");
    // T has the larger high half and the smaller low half, 0x200000000 against 0x100000001. A
    // compare led by the low half would still choose U.
    times["T:\\pre\\n.bin"] = 0x200000000ull;
    EXPECT_EQ(newest(), u"T:\\pre\\n.bin");
    // The secondary entry goes on from the first conversion's return with its text in eax.
    PrepareCall({Wide(u"n.bin"), 1, 3});
    // Rebuilds the frame that the first part of the routine would have left: 28 bytes of locals
    // below two saved registers, ebx at +28 and esi at +32.
    ctx.esp -= 8 + 28;
    WriteGuestU32(ctx.esp + 28, ctx.ebx);
    WriteGuestU32(ctx.esp + 32, ctx.esi);
    // The 16 bytes of locals from +12 on, room for two file times, are cleared by hand because the
    // entry lies behind the code that would have set them up.
    std::memset(GuestPtr(ctx.esp + 12), 0, 16);
    ctx.esi = manager;
    ctx.ebx = 0;
    // ecx holds a value that is no object, so the check also shows that this part takes the
    // manager from esi.
    ctx.ecx = 0xBADBAD;
    ctx.eax = Wide(u"U:\\pre\\n.bin");
    LookupGuestFunction(0x1765e7)(&ctx);
    EXPECT_EQ(ReadWideText(kPathBuffer), u"T:\\pre\\n.bin");
    // The sentinels are what PrepareCall left in the registers. Finding them again, and the stack
    // back at its top, shows that the part entered here unwinds the whole frame and its arguments.
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esp, kStackTop);

    // Save size: the formula evaluated here on random sizes and cluster sizes.
    uint32_t cluster = 16384, cluster_asks = 0;
    Fake(kClusterSize, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(ReadText(a[0]), "K:\\");
             ++cluster_asks;
             return cluster;
         }));
    // With no data and clusters of 16,384 the sum is 2 * 16,384 + 16,384 + 16,384 = 65,536: two
    // whole clusters, 4096 rounded up, and the 24-byte header rounded up.
    EXPECT_EQ(CallThiscall(kSaveBytes, manager, {0}), 65536u);
    EXPECT_EQ(cluster_asks, 3u);
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        // Cluster sizes run over the powers of two from 512 to 65,536, so 4096 is sometimes a
        // multiple of the cluster and sometimes smaller than it.
        cluster = 512u << (rng() % 8);
        uint32_t bytes = rng() % 3000000;
        auto up = [&](uint32_t n) { return (n + cluster - 1) / cluster * cluster; };
        // With clusters of 512 and 1000 bytes of data this gives 1024 + 4096 + 1024 = 6144, since
        // 1000 + 24 fills two clusters exactly. The header is added before rounding, not after.
        uint32_t expected = 2 * cluster + up(4096) + up(bytes + 24);
        ASSERT_EQ(CallThiscall(kSaveBytes, manager, {bytes}), expected) << bytes << " " << cluster;
    }
    EXPECT_EQ(lines.back().format, 0x261b98u);

    // Blocks: the kernel's attributes query, a directory's walk and the 50,001 cap.
    struct Attr {
        uint64_t size;
        uint32_t attributes, status;
    } attr{};
    // The string initialiser only has to store the text's address at +4 of the string record; the
    // length is left alone because the fakes here do not look at it.
    uint32_t init_ansi = FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
        WriteGuestU32(a[0] + 4, a[1]);
        return 0u;
    }));
    // The query result has the size as two words at +40 and +44 and the attributes at +48. The
    // row's status is returned whatever was stored, so a failing row has filled fields too.
    uint32_t query = FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        WriteGuestU32(a[1] + 40, static_cast<uint32_t>(attr.size));
        WriteGuestU32(a[1] + 44, static_cast<uint32_t>(attr.size >> 32));
        WriteGuestU32(a[1] + 48, attr.attributes);
        return attr.status;
    }));
    uint32_t open_file = FakeAt(Stdcall(6, [](GuestContext*, const std::vector<uint32_t>& a) {
        WriteGuestU32(a[0], 0x777);
        return 0u;
    }));
    uint32_t closes_seen = 0;
    uint32_t nt_close = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 0x777u);
        ++closes_seen;
        return 0u;
    }));
    // The guest calls these kernel routines through pointers in its import table, so replacing the
    // words is enough and no code address has to be faked.
    WriteWords(0x2293e8, {init_ansi});
    WriteWords(0x2294e8, {query});
    WriteWords(0x229450, {open_file});
    WriteWords(0x229420, {nt_close});
    // The folder walk adds to a running count and does not set it, so the count of 37 in the
    // directory row also shows that the caller began from 0.
    Fake(kFolderBlocks, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             WriteGuestU32(a[1], ReadGuestU32(a[1]) + 37);
             return 0u;
         }));
    uint32_t status_seen = 0;
    Fake(kLastErrorFromStatus, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             status_seen = a[0];
             return 2u;
         }));
    // Blocks are 16,384 bytes, rounded up: 16,385 bytes take 2, and 819,200,000 are exactly
    // 50,000. One byte more gives 50,001, where the count stops. The size 0x100000000 has a zero
    // low half, so it yields the cap only if the high half is looked at.
    struct Row {
        uint64_t size;
        uint32_t attributes, status, expected;
    } rows[] = {{0, 0x80, 0, 0},           {1, 0x80, 0, 1},         {16384, 0x80, 0, 1},
                {16385, 0x80, 0, 2},       {819200000, 0x80, 0, 50000}, {819200001, 0x80, 0, 50001},
                {0xFFFFFFFF, 0x80, 0, 50001}, {0x80000000ull << 1, 0x80, 0, 50001}, {0, 0x10, 0, 37},
                {5, 0x80, 0xC0000034, 0}};
    for (const Row& r : rows) {
        attr = {r.size, r.attributes, r.status};
        EXPECT_EQ(CallThiscall(kBlocks, 0, {Wide(u"Q:\\blk")}), r.expected) << r.size << " " << r.attributes;
    }
    EXPECT_EQ(status_seen, 0xC0000034u);
    // Of the rows, only the one with the directory bit 0x10 opens a handle, hence one close for
    // ten queries.
    EXPECT_EQ(closes_seen, 1u);
}

// ---------------------------------------------------------------------------
// Archives.

TEST_F(FileManagerTest, ReaderServesReadsAroundItsBuffer) {
    // 72,000 bytes are two buffers of 32,768 and a rest of 6464, enough for a direct read, refills
    // that end at a buffer boundary and one cut off by the file's end.
    std::vector<uint8_t> data = Pattern(72000, 9);
    PutFile("Q:\\pre\\r.bin", data);
    uint32_t reader = Reader(u"r.bin");
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(ReadGuestU32(reader), kReaderVtable);
    EXPECT_EQ(ReadGuestU32(reader + 8), 0x0F000190u);
    EXPECT_EQ(ReadGuestU32(reader + 48), 0u);
    EXPECT_EQ(FormatsOn(log_device), (std::vector<uint32_t>{0x262108}));
    // 76 bytes of fields followed by the 32,768-byte buffer.
    EXPECT_EQ(LastAllocation().size, 32844u);
    EXPECT_EQ(LastAllocation().tag, 0x2620b8u);
    EXPECT_EQ(Slot(reader, 44), 72000u);
    // 40,000 bytes go straight into the destination, then 100 through a refill of
    // 32,768 - (40,000 mod 32,768) = 25,536 bytes.
    uint32_t dest = AllocData(40000);
    Slot(reader, 4, {dest, 40000});
    // The second read lands on the last 100 bytes of the first one's room, which is why only
    // 39,900 bytes of the first are compared below.
    Slot(reader, 4, {dest + 40000 - 100, 100});
    EXPECT_EQ(reads, (std::vector<uint32_t>{40000, 25536}));
    EXPECT_EQ(Bytes(dest, 39900), std::vector<uint8_t>(data.begin(), data.begin() + 39900));
    EXPECT_EQ(Bytes(dest + 39900, 100), std::vector<uint8_t>(data.begin() + 40000, data.begin() + 40100));
    EXPECT_EQ(Slot(reader, 40), 40100u);
    // Reads across the refill's end and a seek back.
    Slot(reader, 4, {dest, 30000});
    EXPECT_EQ(Bytes(dest, 30000), std::vector<uint8_t>(data.begin() + 40100, data.begin() + 70100));
    Slot(reader, 52, {5});
    Slot(reader, 4, {dest, 10});
    EXPECT_EQ(Bytes(dest, 10), std::vector<uint8_t>(data.begin() + 5, data.begin() + 15));
    EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 0u);
    // Seeking past the end is logged and sets the error flag; so does reading at the end.
    Slot(reader, 52, {72001});
    EXPECT_EQ(FormatsOn(log_device).back(), 0x262228u);
    EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 1u);
    // Close closes the handle once and forgets it; the destructor then closes nothing.
    const uint32_t handle = ReadGuestU32(reader + 52);
    closes.clear();
    // Close answers 0 because the error flag is set, yet it still gives the handle back to the
    // system.
    EXPECT_EQ(Slot(reader, 72), 0u);
    EXPECT_EQ(closes, (std::vector<uint32_t>{handle}));
    EXPECT_EQ(ReadGuestU32(reader + 52), 0u);
    // Argument 1 asks the destructor to free the memory as well. It returns the object's address,
    // which by then names a freed block.
    EXPECT_EQ(Slot(reader, 0, {1}), reader);
    EXPECT_EQ(closes, (std::vector<uint32_t>{handle}));
    EXPECT_EQ(heap_blocks.count(reader), 0u);

    uint32_t end_reader = Reader(u"r.bin");
    Slot(end_reader, 52, {72000});
    // Nothing is left at position 72,000, so one byte is already too many. The report goes to the
    // error device this time, not to the log device as for the seek.
    Slot(end_reader, 4, {dest, 1});
    EXPECT_EQ(ReadGuestU32(end_reader + kErrorFlag), 1u);
    EXPECT_EQ(FormatsOn(error_device), (std::vector<uint32_t>{0x26242c}));
    // 0xFFFFFFFF is reported with a text of its own, different from the one for a position past
    // the end.
    Slot(end_reader, 52, {0xFFFFFFFF});
    EXPECT_EQ(FormatsOn(log_device).back(), 0x262288u);
    // The destructor closes the file and gives the base table back; the deleting one
    // frees the block only for a flag word with bit 0 set.
    const uint32_t end_handle = ReadGuestU32(end_reader + 52);
    // Argument 2 has bit 0 clear: the object is destructed but its memory stays, so its words can
    // still be read below.
    EXPECT_EQ(Slot(end_reader, 0, {2}), end_reader);
    EXPECT_EQ(closes, (std::vector<uint32_t>{handle, end_handle}));
    EXPECT_EQ(ReadGuestU32(end_reader), kBaseVtable);
    EXPECT_EQ(ReadGuestU32(end_reader + 52), 0u);
    EXPECT_EQ(heap_blocks.count(end_reader), 1u);
}

// The copy on drive Z is tried first, and a reader opened there carries 1 at +48, where a reader
// of the ordinary drive carries 0.
TEST_F(FileManagerTest, ReaderFactoryPrefersTheCacheDriveAndReportsMissingFiles) {
    PutFile("Z:\\pre\\c.bin", Pattern(10, 4));
    uint32_t reader = Reader(u"c.bin");
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(ReadGuestU32(reader + 48), 1u);
    EXPECT_EQ(FormatsOn(log_device), (std::vector<uint32_t>{0x26212c}));
    EXPECT_EQ(opens.back().path, "Z:\\pre\\c.bin");
    // The open is checked in full: read access, sharing for reading, and disposition 3, which
    // needs an existing file and so can never create one while probing.
    EXPECT_EQ(opens.back().access, 0x80000000u);
    EXPECT_EQ(opens.back().share, 1u);
    EXPECT_EQ(opens.back().disposition, 3u);
    // Without flag bit 0 a missing file is a silent 0. With it the same request writes one line,
    // whose argument is the name as the caller gave it and not the converted path.
    EXPECT_EQ(Reader(u"missing.bin"), 0u);
    EXPECT_TRUE(FormatsOn(error_device).empty());
    uint32_t name = Wide(u"missing.bin");
    EXPECT_EQ(CallThiscall(kCreateReader, manager, {name, 1, error_device}), 0u);
    ASSERT_EQ(FormatsOn(error_device), (std::vector<uint32_t>{0x2620d8}));
    EXPECT_EQ(lines.back().args[0], name);
}

TEST_F(FileManagerTest, WriterCollectsFullBuffersAndHonoursItsFlags) {
    // One full buffer of 32,768 bytes plus 100.
    std::vector<uint8_t> data = Pattern(32868, 5);
    uint32_t source = Buffer(data);
    // Exactly 32,768 bytes wait for the next write; the next 100 flush them.
    uint32_t writer = Writer(u"w.bin");
    ASSERT_NE(writer, 0u);
    EXPECT_EQ(ReadGuestU32(writer), kWriterVtable);
    // A writer has 64 bytes of fields in front of its 32,768-byte buffer, 12 fewer than a reader.
    EXPECT_EQ(LastAllocation().size, 32832u);
    EXPECT_EQ(LastAllocation().tag, 0x261958u);
    EXPECT_EQ(opens.back().disposition, 2u);
    EXPECT_EQ(opens.back().share, 0u);
    Slot(writer, 4, {source, 32768});
    // A buffer that is just full is not written yet. The flush belongs to the write that finds no
    // room, so data can still be waiting here and a missing Close would lose it.
    EXPECT_TRUE(writes.empty());
    Slot(writer, 4, {source + 32768, 100});
    EXPECT_EQ(writes, (std::vector<uint32_t>{32768}));
    // Close writes the remaining 100 bytes before it closes the handle, and answers 1 as nothing
    // failed.
    EXPECT_EQ(Slot(writer, 72), 1u);
    EXPECT_EQ(writes, (std::vector<uint32_t>{32768, 100}));
    EXPECT_EQ(HostBytes("Q:\\pre\\w.bin"), data);
    EXPECT_EQ(Slot(writer, 0, {1}), writer);
    // The destructor does not close the handle a second time.
    EXPECT_EQ(closes.size(), 1u);
    EXPECT_TRUE(FormatsOn(error_device).empty());
    // One write larger than the buffer goes out in buffer-sized pieces.
    std::vector<uint8_t> big = Pattern(70000, 6);
    uint32_t big_source = Buffer(big);
    writes.clear();
    uint32_t w2 = Writer(u"big.bin", 0x20);
    // Flag 0x20 lets others read the file while it is written: the share word is 1 here and 0 for
    // the writer before.
    EXPECT_EQ(opens.back().share, 1u);
    Slot(w2, 4, {big_source, 70000});
    // The destructor alone is enough to write out the rest: it runs the same close, so 70,000
    // bytes leave as 32,768 + 32,768 + 4464.
    Slot(w2, 0, {1});
    EXPECT_EQ(writes, (std::vector<uint32_t>{32768, 32768, 4464}));
    EXPECT_EQ(HostBytes("Q:\\pre\\big.bin"), big);

    // Append starts at the end of the file; no-replace fails on an existing file.
    PutFile("Q:\\pre\\ap.bin", {'a', 'b', 'c'});
    uint32_t ap = Writer(u"ap.bin", 0x10);
    // The position at +56 starts at the file's old length of 3, so later positions count from the
    // start of the file and not from the append point.
    EXPECT_EQ(ReadGuestU32(ap + 56), 3u);
    Slot(ap, 4, {Buffer({'d', 'e'}), 2});
    Slot(ap, 0, {1});
    EXPECT_EQ(HostBytes("Q:\\pre\\ap.bin"), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    // Flag 0x02 refuses to replace. As with readers, bit 0 decides whether the refusal is
    // reported, so this call leaves the error device silent and the one with 0x03 adds a line.
    EXPECT_EQ(Writer(u"ap.bin", 0x02), 0u);
    EXPECT_TRUE(FormatsOn(error_device).empty());
    uint32_t name = Wide(u"ap.bin");
    EXPECT_EQ(CallThiscall(kCreateWriter, manager, {name, 0x03, error_device}), 0u);
    EXPECT_EQ(FormatsOn(error_device), (std::vector<uint32_t>{0x2618d0}));
    EXPECT_EQ(lines.back().args[0], name);
    // Even-if-read-only clears the attributes first.
    read_only.insert(HostPath("Q:\\pre\\ap.bin"));
    // The library refuses write access to a marked file. Flag 0x04 makes the factory reset the
    // attributes to 0 first, after which the same open succeeds.
    EXPECT_EQ(Writer(u"ap.bin"), 0u);
    uint32_t ro = Writer(u"ap.bin", 0x04);
    ASSERT_NE(ro, 0u);
    EXPECT_EQ(attribute_sets.back(), (std::pair<std::string, uint32_t>{"Q:\\pre\\ap.bin", 0}));
    // A seek flushes first, then moves the file position.
    Slot(ro, 4, {Buffer({'x', 'y', 'z'}), 3});
    // The three bytes have to reach the file before the position moves, otherwise they would be
    // written at position 1. The result "xQz" shows both the flush and the overwrite.
    Slot(ro, 52, {1});
    Slot(ro, 4, {Buffer({'Q'}), 1});
    EXPECT_EQ(Slot(ro, 72), 1u);
    EXPECT_EQ(HostBytes("Q:\\pre\\ap.bin"), (std::vector<uint8_t>{'x', 'Q', 'z'}));
    // A failed write sets the error flag and reports the localized text once.
    fail_writes = true;
    size_t writes_before = writes.size();
    uint32_t bad = Writer(u"bad.bin");
    // Ten bytes fit into the buffer, so the failure does not show until Close tries to flush them.
    Slot(bad, 4, {source, 10});
    EXPECT_EQ(Slot(bad, 72), 0u);
    EXPECT_EQ(localized_keys, (std::vector<uint32_t>{0x261984}));
    EXPECT_EQ(ReadGuestU32(bad + kErrorFlag), 1u);
    Slot(bad, 4, {source, 10});
    Slot(bad, 68);
    // After the first failed write the flag keeps both the new data and the explicit flush from
    // touching the file: the count grows by one, not by three.
    EXPECT_EQ(writes.size(), writes_before + 1);
}

// A refill takes the smallest of the hint, the distance to the next multiple of 32,768 and the
// bytes left in the file. The fill routine is called directly through its slot, so each row
// controls the position and the hint itself.
TEST_F(FileManagerTest, ReaderRefillsTakeTheLeastOfHintBoundaryAndRest) {
    std::vector<uint8_t> data = Pattern(72000, 11);
    PutFile("Q:\\pre\\p.bin", data);
    uint32_t reader = Reader(u"p.bin");
    ASSERT_NE(reader, 0u);
    struct Row {
        // At 40,000 the next boundary is 65,536, 25,536 away; at 65,535 it is 1 away. At 70,000
        // the file has 2000 bytes left, so a hint of 1999 still wins and 2001 does not.
        uint32_t position, hint, expected;
    } rows[] = {{0, 100, 100},           {40000, 0x7FFFFFFF, 25536}, {65535, 0x7FFFFFFF, 1},
                {32768, 40000, 32768},   {70000, 0x7FFFFFFF, 2000},  {70000, 1999, 1999},
                {70000, 2001, 2000}};
    for (const Row& r : rows) {
        // The seek empties the buffer and puts its start at the new position, the state in which a
        // refill is accepted.
        Slot(reader, 52, {r.position});
        Slot(reader, 64, {r.hint});
        EXPECT_EQ(reads.back(), r.expected) << r.position << " " << r.hint;
        // +68 holds the file position of the buffer's first byte, +72 the number of bytes in it,
        // and the bytes themselves start at +76.
        EXPECT_EQ(ReadGuestU32(reader + 68), r.position);
        EXPECT_EQ(ReadGuestU32(reader + 72), r.expected);
        EXPECT_EQ(Bytes(reader + 76, r.expected),
                  std::vector<uint8_t>(data.begin() + r.position, data.begin() + r.position + r.expected));
    }
    EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 0u);
    EXPECT_TRUE(FormatsOn(error_device).empty());

    // A position apart from the buffer's end is refused on the log device, unread.
    const size_t reads_before = reads.size();
    // Sets position 0x1c7 beside a buffer that starts at 0x1c0 and holds 5 bytes, so it ends at
    // 0x1c5. The refill would leave a gap of two bytes, and both numbers appear in the logged
    // line.
    WriteWords(reader + 64, {0x1c7, 0x1c0, 5});
    Slot(reader, 64, {100});
    EXPECT_EQ(reads.size(), reads_before);
    ASSERT_EQ(FormatsOn(log_device).back(), 0x262348u);
    EXPECT_EQ(std::vector<uint32_t>(lines.back().args.begin(), lines.back().args.begin() + 2),
              (std::vector<uint32_t>{0x1c7, 0x1c5}));
    EXPECT_EQ(ReadGuestU32(reader + 68), 0x1c0u);
    EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 1u);
}

TEST_F(FileManagerTest, ReaderTransferFailuresReportTheirValuesOnTheErrorDevice) {
    PutFile("Q:\\pre\\f.bin", Pattern(72000, 12));
    // Takes the first n arguments of the newest logged line, so it has to be called before
    // anything else logs.
    auto args = [&](size_t n) { return std::vector<uint32_t>(lines.back().args.begin(), lines.back().args.begin() + n); };
    uint32_t dest = AllocData(40000);

    // A failed seek: (position asked, size, position before, system text); the position
    // moves all the same, and a later seek asks the system no more.
    uint32_t seeker = Reader(u"f.bin");
    // Reading 10 bytes first gives the message's "position before" a value that differs from zero
    // and from the target.
    Slot(seeker, 4, {dest, 10});
    fail_seeks_from = seeks.size();
    Slot(seeker, 52, {300});
    ASSERT_EQ(FormatsOn(error_device), (std::vector<uint32_t>{0x2621e0}));
    EXPECT_EQ(args(4), (std::vector<uint32_t>{300, 72000, 10, kSystemErrorText}));
    EXPECT_EQ(ReadGuestU32(seeker + kErrorFlag), 1u);
    // The three words are position, buffer start and buffered count. They describe an empty buffer
    // at 300 although the system refused the seek.
    EXPECT_EQ(ReadWords(seeker + 64, 3), (std::vector<uint32_t>{300, 300, 0}));
    fail_seeks_from = SIZE_MAX;
    const size_t seeks_before = seeks.size();
    // With the flag set the seek is pure bookkeeping: the reported position becomes 400 and the
    // library is not called.
    Slot(seeker, 52, {400});
    EXPECT_EQ(seeks.size(), seeks_before);
    EXPECT_EQ(Slot(seeker, 40), 400u);
    // An out-of-range seek names the position and the size on the log device.
    uint32_t ranger = Reader(u"f.bin");
    Slot(ranger, 52, {72003});
    ASSERT_EQ(FormatsOn(log_device).back(), 0x262228u);
    EXPECT_EQ(args(2), (std::vector<uint32_t>{72003, 72000}));

    // A short refill: (bytes read, bytes asked, system text); nothing is copied out.
    uint32_t refiller = Reader(u"f.bin");
    Slot(refiller, 52, {40000});
    // Counting from the current number of reads makes exactly the following refill come back one
    // byte short.
    short_reads_from = reads.size();
    // The pattern 0xEE makes it visible if any of the short refill's bytes leaked into the
    // caller's memory.
    std::memset(GuestPtr(dest), 0xEE, 100);
    Slot(refiller, 4, {dest, 100});
    short_reads_from = SIZE_MAX;
    ASSERT_EQ(FormatsOn(error_device).back(), 0x2622e0u);
    EXPECT_EQ(args(3), (std::vector<uint32_t>{25535, 25536, kSystemErrorText}));
    EXPECT_EQ(ReadGuestU32(refiller + kErrorFlag), 1u);
    EXPECT_EQ(Bytes(dest, 100), std::vector<uint8_t>(100, 0xEE));
    EXPECT_EQ(Slot(refiller, 40), 40000u);
    // With the error flag set, not even the bytes already in the buffer are read.
    Slot(refiller, 4, {dest, 100});
    EXPECT_EQ(Bytes(dest, 100), std::vector<uint8_t>(100, 0xEE));
    EXPECT_EQ(Slot(refiller, 40), 40000u);

    // A short direct read: (bytes read, length, system text); position and buffer start
    // move by the length.
    uint32_t direct = Reader(u"f.bin");
    Slot(direct, 52, {70});
    short_reads_from = reads.size();
    // 33,000 bytes are at least a whole buffer, so they bypass it. A direct transfer has already
    // written into the destination when the shortage is noticed, and the position moves on to 70 +
    // 33,000 = 33,070.
    Slot(direct, 4, {dest, 33000});
    short_reads_from = SIZE_MAX;
    ASSERT_EQ(FormatsOn(error_device).back(), 0x2623d0u);
    EXPECT_EQ(args(3), (std::vector<uint32_t>{32999, 33000, kSystemErrorText}));
    EXPECT_EQ(ReadWords(direct + 64, 3), (std::vector<uint32_t>{33070, 33070, 0}));

    // Reading past the end: (position, length, size).
    uint32_t ender = Reader(u"f.bin");
    Slot(ender, 52, {72000});
    Slot(ender, 4, {dest, 3});
    ASSERT_EQ(FormatsOn(error_device).back(), 0x26242cu);
    EXPECT_EQ(args(3), (std::vector<uint32_t>{72000, 3, 72000}));
    // The refused read leaves all three words as the seek set them: position and buffer start at
    // the end, nothing buffered.
    EXPECT_EQ(ReadWords(ender + 64, 3), (std::vector<uint32_t>{72000, 72000, 0}));
}

// A failed seek and a failed close have different texts, 0x261978 and 0x261984, so the lists show
// which step failed. Each text is passed through the localisation routine and then logged on the
// error device.
TEST_F(FileManagerTest, WriterSeekAndCloseFailuresReportTheirOwnTexts) {
    uint32_t seeker = Writer(u"ws.bin");
    Slot(seeker, 4, {Buffer({1, 2, 3, 4, 5}), 5});
    fail_seeks_from = seeks.size();
    Slot(seeker, 52, {77});
    fail_seeks_from = SIZE_MAX;
    // The five waiting bytes reach the file although the seek after them fails: the flush comes
    // first and is not undone.
    EXPECT_EQ(writes, (std::vector<uint32_t>{5}));  // flushed before the seek
    EXPECT_EQ(localized_keys, (std::vector<uint32_t>{0x261978}));
    EXPECT_EQ(FormatsOn(error_device), (std::vector<uint32_t>{0x261978}));
    EXPECT_EQ(ReadGuestU32(seeker + kErrorFlag), 1u);
    EXPECT_EQ(ReadGuestU32(seeker + 56), 77u);
    // With the flag set a seek moves only the position and Close closes nothing.
    const size_t seeks_before = seeks.size(), closes_before = closes.size();
    Slot(seeker, 52, {88});
    EXPECT_EQ(seeks.size(), seeks_before);
    EXPECT_EQ(ReadGuestU32(seeker + 56), 88u);
    EXPECT_EQ(Slot(seeker, 72), 0u);
    // The close is skipped once the flag is set, and the answer 0 tells the caller of the earlier
    // error.
    EXPECT_EQ(closes.size(), closes_before);

    uint32_t closer = Writer(u"wc.bin");
    Slot(closer, 4, {Buffer({9, 8, 7}), 3});
    fail_close = true;
    // Here the write succeeds and the system's close fails, which alone is enough for the answer 0
    // and the error flag.
    EXPECT_EQ(Slot(closer, 72), 0u);
    fail_close = false;
    EXPECT_EQ(writes, (std::vector<uint32_t>{5, 3}));
    EXPECT_EQ(localized_keys, (std::vector<uint32_t>{0x261978, 0x261984}));
    EXPECT_EQ(FormatsOn(error_device), (std::vector<uint32_t>{0x261978, 0x261984}));
    EXPECT_EQ(ReadGuestU32(closer + kErrorFlag), 1u);
    EXPECT_EQ(closes.size(), closes_before + 1);
    // The handle was forgotten when its close failed, so the destructor does not try it again.
    EXPECT_EQ(Slot(closer, 0, {1}), closer);
    EXPECT_EQ(closes.size(), closes_before + 1);
}

TEST_F(FileManagerTest, ArchiveConstructionAndDestructionFields) {
    // The reader's constructor writes every base and reader word over whatever was there.
    const uint32_t block = AllocData(32844);
    // 80 bytes cover the 76 bytes of fields and the first word of the buffer, so that both a field
    // left unset and a cleared buffer would show.
    std::memset(GuestPtr(block), 0xCD, 80);
    // The three arguments land at +52, +56 and +60: file handle, error device and size. They are
    // marker values, so a swap of two would be seen.
    EXPECT_EQ(CallThiscall(0x177410, block, {0x4A11D1E, 0xE4404, 0x51E}), block);
    EXPECT_EQ(ReadWords(block, 19),
              (std::vector<uint32_t>{kReaderVtable, 83, 0x0F000190, 25, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0x4A11D1E, 0xE4404,
                                     0x51E, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(block + 76), 0xCDCDCDCDu) << "the buffer is not cleared";

    // Only the append flag seeks to the end; even-if-read-only does not.
    PutFile("Q:\\pre\\ro.bin", {'r', 'o'});
    const size_t seeks_before = seeks.size();
    uint32_t writer = Writer(u"ro.bin", 0x04);
    ASSERT_NE(writer, 0u);
    // The file has two bytes and is opened for writing without the append flag, so its position is
    // 0 and no seek call was made.
    EXPECT_EQ(seeks.size(), seeks_before);
    EXPECT_EQ(ReadGuestU32(writer + 56), 0u);
    EXPECT_EQ(ReadWords(writer + 20, 3), (std::vector<uint32_t>{1, 0, 1}));
    // A writer whose error flag is set closes nothing, yet its destructor forgets the handle.
    WriteWords(writer + kErrorFlag, {1});
    const size_t closes_before = closes.size();
    EXPECT_EQ(Slot(writer, 0, {0}), writer);
    EXPECT_EQ(closes.size(), closes_before);
    // A writer keeps its handle at +48, where a reader has its cached mark.
    EXPECT_EQ(ReadGuestU32(writer + 48), 0u);
    EXPECT_EQ(ReadGuestU32(writer), kBaseVtable);
    EXPECT_EQ(heap_blocks.count(writer), 1u);
}

TEST_F(FileManagerTest, ArchiveBoundaries) {
    // Exactly 32,768 bytes at an empty buffer are read straight into the destination.
    std::vector<uint8_t> data = Pattern(40000, 14);
    PutFile("Q:\\pre\\b.bin", data);
    uint32_t reader = Reader(u"b.bin");
    uint32_t dest = AllocData(32768);
    // A request as large as the buffer already counts as a direct read, which leaves the buffer
    // empty at 32,768.
    Slot(reader, 4, {dest, 32768});
    EXPECT_EQ(ReadWords(reader + 64, 3), (std::vector<uint32_t>{32768, 32768, 0}));
    EXPECT_EQ(Bytes(dest, 32768), std::vector<uint8_t>(data.begin(), data.begin() + 32768));
    // A smaller read refills through the precache slot, asking for as much as it may.
    std::vector<uint32_t> hints;
    const uint32_t precache = FakeAt([&](GuestContext* c) {
        hints.push_back(ReadGuestU32(c->esp + 4));
        // The recorder leaves stack and registers alone and hands over to the real routine, which
        // finds its argument in place and pops it itself.
        LookupGuestFunction(0x177600)(c);
    });
    // The reader looks the slot up in the table, so the recorder sees the call. The real address
    // goes back right after it, since other readers share this table.
    WriteWords(kReaderVtable + 64, {precache});
    Slot(reader, 4, {dest, 10});
    WriteWords(kReaderVtable + 64, {0x177600});
    EXPECT_EQ(hints, (std::vector<uint32_t>{0x7FFFFFFF}));
    // The refill began at 32,768 and took the 7232 bytes up to the file's end of 40,000; ten of
    // them were read, so the position is 32,778.
    EXPECT_EQ(ReadWords(reader + 64, 3), (std::vector<uint32_t>{32778, 32768, 7232}));

    // The writer's position counts every byte given to it; a flush of nothing writes nothing.
    uint32_t writer = Writer(u"wb.bin");
    const size_t writes_before = writes.size();
    // The writer is new and empty: the flush slot must not turn into a write of zero bytes.
    Slot(writer, 68);
    EXPECT_EQ(writes.size(), writes_before);
    Slot(writer, 4, {Buffer({1, 2, 3}), 3});
    Slot(writer, 4, {Buffer(std::vector<uint8_t>(40000, 9)), 40000});
    // 3 + 40,000 bytes were given, part of them written and part still waiting; the position does
    // not depend on which.
    EXPECT_EQ(ReadGuestU32(writer + 56), 40003u);
    // Append wins over do-not-replace: an existing file opens at its end.
    PutFile("Q:\\pre\\both.bin", {'a', 'b', 'c', 'd'});
    // 0x12 is append, 0x10, together with do-not-replace, 0x02. The disposition 4 opens the file
    // or creates it, so an existing one is no error.
    uint32_t both = Writer(u"both.bin", 0x12);
    ASSERT_NE(both, 0u);
    EXPECT_EQ(opens.back().disposition, 4u);
    EXPECT_EQ(ReadGuestU32(both + 56), 4u);

    // The counting writer compares signed: a position below zero raises nothing.
    uint32_t counting = Writer(u"none", 0x80);
    // The header's 24 bytes are added: -1000 + 24 = -976, which is 0xFFFFFC30. Compared unsigned
    // that would be a huge count and would replace the highest value of 24.
    Slot(counting, 52, {0xFFFFFC18});  // -1000
    EXPECT_EQ(ReadWords(counting + 48, 2), (std::vector<uint32_t>{24, 0xFFFFFC30}));
}

// Runs the factories with an allocator whose allocate slot answers 0. A refused allocation must
// end in a null archive, with no constructor run over address 0.
TEST_F(FileManagerTest, FactoriesGiveZeroWhenTheAllocatorRefuses) {
    PutFile("Q:\\pre\\a.bin", Pattern(20, 13));
    const uint32_t allocator_table = ReadGuestU32(ReadGuestU32(0x2961a0));
    uint32_t refusals = 0;
    WriteWords(allocator_table, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>&) {
                   ++refusals;
                   return 0u;
               }))});
    // Nothing is stored through the null result (the reader's +48 would land at 48).
    WriteWords(0x30, {0x5A5A0030});
    for (uint32_t flags : {0u, 0x40u}) {
        EXPECT_EQ(Reader(u"a.bin", flags), 0u) << flags;
        EXPECT_EQ(Writer(u"wa.bin", flags), 0u) << flags;
    }
    EXPECT_EQ(Writer(u"none", 0x80), 0u);
    // Two flag values, each with a reader and a writer, and one counting writer make five refused
    // requests, so each factory really reached its allocation.
    EXPECT_EQ(refusals, 5u);
    EXPECT_EQ(ReadGuestU32(0x30), 0x5A5A0030u);
}

// Flag 0x80 gives a writer without a file: it measures how large a save would become. The
// positions it reports leave the 24-byte header out, the words it stores leave it in.
TEST_F(FileManagerTest, CountingWriterCountsWithTheSaveHeader) {
    size_t opens_before = opens.size();
    uint32_t counting = Writer(u"nothing", 0x80);
    ASSERT_NE(counting, 0u);
    // No open was recorded for the name, which therefore needs no existing folder.
    EXPECT_EQ(opens.size(), opens_before);
    EXPECT_EQ(LastAllocation().size, 56u);
    EXPECT_EQ(ReadGuestU32(counting), kCountingVtable);
    EXPECT_EQ(ReadGuestU32(counting + 4), 83u);  // the base record's own values
    // Both counts start at the header's 24 bytes: highest at +48, current at +52.
    EXPECT_EQ(ReadWords(counting + 48, 2), (std::vector<uint32_t>{24, 24}));
    EXPECT_EQ(Slot(counting, 40), 0u);
    const uint32_t second = Writer(u"nothing", 0x80);
    // The source address is 0 because the counting writer uses the length alone; 24 + 7 = 31
    // becomes both the position and the highest mark.
    Slot(second, 4, {0, 7});
    EXPECT_EQ(ReadWords(second + 48, 2), (std::vector<uint32_t>{31, 31}));
    Slot(counting, 52, {0xFFFFFFF6});  // -10: below the header, so the highest stays 24
    EXPECT_EQ(ReadGuestU32(counting + 48), 24u);
    Slot(counting, 52, {0});
    Slot(counting, 4, {0, 100});
    // The slot subtracts the header again: the stored position is 124 and the answer 100.
    EXPECT_EQ(Slot(counting, 40), 100u);
    Slot(counting, 52, {10});
    Slot(counting, 4, {0, 5});
    // After a seek back to 10 and 5 more bytes the position is 15, while the highest mark keeps
    // the 124 reached before.
    EXPECT_EQ(Slot(counting, 40), 15u);
    EXPECT_EQ(ReadGuestU32(counting + 48), 124u);
    // A seek alone raises the highest mark, to 200 + 24, although no byte was written there.
    Slot(counting, 52, {200});
    EXPECT_EQ(ReadGuestU32(counting + 48), 224u);
    EXPECT_EQ(CallThiscall(0x175fc0, counting), 1u);
    EXPECT_EQ(counting_flushes, 1u);
}

// ---------------------------------------------------------------------------
// The base file manager's copy and directories.

TEST_F(FileManagerTest, GenericCopyReportsProgressPerPiece) {
    std::vector<float> progress;
    uint32_t routine = ProgressRecorder(progress);
    struct Row {
        size_t size;
        std::vector<float> expected;
    } rows[] = {{0, {0.0f, 1.0f}},
                {4097, {0.0f, 0.0f, static_cast<float>(4096.0 / 4097.0), 1.0f}},
                {8192, {0.0f, 0.0f, 0.5f, 1.0f}}};
    for (const Row& r : rows) {
        progress.clear();
        std::vector<uint8_t> data = Pattern(r.size, 7);
        PutFile("Q:\\pre\\g.src", data);
        // This is the platform copy, called with a progress routine as its last argument; the
        // checks below show that the work then goes through archives.
        EXPECT_EQ(CallThiscall(kCopy, manager, {Wide(u"g.dst"), Wide(u"g.src"), 1, 0, 0, routine}), 1u);
        EXPECT_EQ(progress, r.expected) << r.size;
        EXPECT_EQ(HostBytes("Q:\\pre\\g.dst"), data);
    }
    // The pieces go through the manager's own reader and writer with the third device.
    EXPECT_EQ(opens[opens.size() - 2].path, "Q:\\pre\\g.src");
    EXPECT_EQ(opens.back().path, "Q:\\pre\\g.dst");
    // Without replace an existing target stays; a missing source fails at once.
    progress.clear();
    // The target is refused without replace, yet both outer reports are made: a caller showing
    // progress gets its final 1 on failure too.
    EXPECT_EQ(CallThiscall(kGenericCopy, manager, {Wide(u"g.dst"), Wide(u"g.src"), 0, 0, 0, routine}), 0u);
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(CallThiscall(kGenericCopy, manager, {Wide(u"g.x"), Wide(u"none"), 1, 0, 0, 0}), 0u);
    // A destination whose close fails is deleted.
    PutFile("Q:\\pre\\g.src", Pattern(10, 8));
    // The data arrives in full and only the closing fails. The half-trusted target is then
    // removed, so no file is left that the caller was told had failed.
    fail_close = true;
    EXPECT_EQ(CallThiscall(kGenericCopy, manager, {Wide(u"g.new"), Wide(u"g.src"), 1, 0, 0, 0}), 0u);
    EXPECT_FALSE(std::filesystem::exists(HostPath("Q:\\pre\\g.new")));
    // Every archive was given back.
    for (auto& [block, size] : heap_blocks) EXPECT_NE(size, 32844u) << std::hex << block;
}

// A manager and archives of fakes: a failed read stops before its write, a failed write
// before its progress report; the reader's close then gives the result.
TEST_F(FileManagerTest, GenericCopyStopsAtTheFirstFailedPiece) {
    std::vector<std::string> events;
    uint32_t reader = AllocData(48), writer = AllocData(48), fake_manager = AllocData(4);
    uint32_t fail_reader_call = 0, fail_writer_call = 0, reader_close = 0, reader_calls = 0, writer_calls = 0;
    // Builds an archive that writes its calls into the shared event list. It holds pointers to the
    // counters and not their values, so each row below can choose another failing call without new
    // tables.
    auto archive = [&](uint32_t object, const char* who, uint32_t* calls, uint32_t* fail_at, uint32_t* closed) {
        uint32_t vtable = AllocData(0x50);
        WriteWords(object, {vtable});
        WriteSlots(vtable, {{0, FakeAt(Stdcall(1, [&events, who](GuestContext*, const std::vector<uint32_t>& a) {
                                events.push_back(std::string(who) + " delete " + std::to_string(a[0]));
                                return 0u;
                            }))},
                            {4, FakeAt(Stdcall(2, [&events, who, object, calls, fail_at](GuestContext*,
                                                                                         const std::vector<uint32_t>& a) {
                                events.push_back(std::string(who) + " " + std::to_string(a[1]));
                                // Calls are counted from 1, so a limit of 0 means that no call
                                // fails. Failure is shown as real archives show it, through the
                                // error word, not through the return value.
                                if (++*calls == *fail_at) WriteGuestU32(object + kErrorFlag, 1);
                                return 0u;
                            }))},
                            {44, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 5000u; }))},
                            {72, FakeAt(Stdcall(0, [&events, who, closed](GuestContext*, const std::vector<uint32_t>&) {
                                events.push_back(std::string(who) + " close");
                                return *closed;
                            }))}});
    };
    uint32_t writer_close = 1;
    archive(reader, "read", &reader_calls, &fail_reader_call, &reader_close);
    archive(writer, "write", &writer_calls, &fail_writer_call, &writer_close);
    uint32_t vtable = AllocData(0x40);
    WriteWords(fake_manager, {vtable});
    std::vector<std::vector<uint32_t>> opens_asked;
    // Slot +0 of this manager gives the reader, +4 the writer and +12 is the deletion of the
    // destination, which the expected event lists do not contain because the writer's close
    // succeeds.
    WriteSlots(vtable, {{0, FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                            opens_asked.push_back(a);
                            return reader;
                        }))},
                        {4, FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                            opens_asked.push_back(a);
                            return writer;
                        }))},
                        {12, FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>&) {
                            events.push_back("delete destination");
                            return 1u;
                        }))}});
    std::vector<float> progress;
    uint32_t routine = ProgressRecorder(progress);
    struct Row {
        uint32_t fail_read, fail_write, reader_close, result;
        std::vector<std::string> events;
        std::vector<float> progress;
    } rows[] = {
        {2, 0, 0, 0, {"read 4096", "write 4096", "read 904", "write close", "write delete 1", "read close", "read delete 1"},
         {0.0f, 0.0f, 1.0f}},
        {0, 1, 1, 1, {"read 4096", "write 4096", "write close", "write delete 1", "read close", "read delete 1"},
         {0.0f, 1.0f}},
    };
    uint32_t dest = Wide(u"d"), source = Wide(u"s");
    WriteWords(kThirdDevice, {0x3D0DE3});
    for (const Row& r : rows) {
        events.clear();
        progress.clear();
        opens_asked.clear();
        // Counters and error words carry over between rows unless they are reset, and the failing
        // call numbers start from them.
        reader_calls = writer_calls = 0;
        WriteWords(reader + kErrorFlag, {0});
        WriteWords(writer + kErrorFlag, {0});
        fail_reader_call = r.fail_read;
        fail_writer_call = r.fail_write;
        reader_close = r.reader_close;
        EXPECT_EQ(CallThiscall(kGenericCopy, fake_manager, {dest, source, 0, 1, 0, routine}), r.result);
        EXPECT_EQ(events, r.events);
        EXPECT_EQ(progress, r.progress);
        // Without replace and even if read-only: writer flags 2 + 4; both on the third device.
        EXPECT_EQ(opens_asked, (std::vector<std::vector<uint32_t>>{{source, 0, 0x3D0DE3}, {dest, 6, 0x3D0DE3}}));
    }
    // A writer that cannot be made: the reader is deleted unread.
    events.clear();
    // Replaces the writer slot with one that gives 0. The single event expected shows that the
    // reader was neither read nor closed before its deletion.
    WriteSlots(vtable, {{4, FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))}});
    EXPECT_EQ(CallThiscall(kGenericCopy, fake_manager, {dest, source, 1, 0, 0, 0}), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"read delete 1"}));
}

// The routine walks the path from the left, makes one directory per separator through slot +32 and
// passes over the parts that are roots. The slot is a recorder here, so no host folder is touched.
TEST_F(FileManagerTest, GenericDirectoriesSkipRootsAndStopAtTheFirstFailure) {
    std::vector<std::u16string> made;
    uint32_t answer = 1;
    uint32_t vtable = ReadGuestU32(manager);
    WriteWords(vtable + 32, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   // Each directory is asked for without the tree flag, which keeps the walk from
                   // starting anew inside the slot.
                   EXPECT_EQ(a[1], 0u);
                   made.push_back(ReadWideText(a[0]));
                   return answer;
               }))});
    struct Row {
        std::u16string_view path;
        uint32_t result;
        std::vector<std::u16string> made;
    } rows[] = {
        {u"C:\\a\\b", 1, {u"C:\\a", u"C:\\a\\b"}},
        {u"C:", 0, {}},
        {u"C:\\", 1, {u"C:\\"}},
        {u"\\\\srv\\share\\dir", 1, {u"\\\\srv\\share\\dir"}},
        {u"\\\\srv\\share", 0, {}},
        {u"ROOTB\\x", 1, {u"ROOTB\\x"}},
    };
    for (const Row& r : rows) {
        made.clear();
        EXPECT_EQ(CallThiscall(kGenericMakeDirectory, manager, {Wide(r.path), 1}), r.result)
            << std::string(r.path.begin(), r.path.end());
        EXPECT_EQ(made, r.made) << std::string(r.path.begin(), r.path.end());
    }
    answer = 0;
    made.clear();
    EXPECT_EQ(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\a\\b"), 1}), 0u);
    // "C:\a" fails, and "C:\a\b" is not attempted.
    EXPECT_EQ(made.size(), 1u);
    // The longest path that fits and one that does not.
    answer = 1;
    // 3 + 252 = 255 characters leave room for the terminator in 256; with 253 the path is refused
    // before the first directory.
    EXPECT_EQ(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\" + std::u16string(252, u'd')), 1}), 1u);
    made.clear();
    EXPECT_EQ(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\" + std::u16string(253, u'd')), 1}), 0u);
    EXPECT_TRUE(made.empty());
    // The tree flag must be set.
    Fake(0x31720, [](GuestContext*) { throw std::runtime_error("assert"); });
    EXPECT_THROW(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\a"), 0}), std::runtime_error);
    // Where the assertion returns, the directories are made as for a tree.
    uint32_t reported = 0;
    Fake(0x31720, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
        // The two texts and the number are passed through unchanged, which tells this assertion
        // from the others that share the routine.
        EXPECT_EQ(a, (std::vector<uint32_t>{0x2611a0, 0x2611a8, 76}));
        return ++reported;
    }));
    made.clear();
    EXPECT_EQ(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\a\\b"), 0}), 1u);
    EXPECT_EQ(reported, 1u);
    EXPECT_EQ(made, (std::vector<std::u16string>{u"C:\\a", u"C:\\a\\b"}));

    struct Root {
        std::u16string_view path;
        uint32_t root;
    } roots[] = {{u"", 1},      {u"c:", 1},          {u"Z:", 1},           {u"1:", 0},     {u"C:x", 0},
                 {u"\\", 1},    {u"rootb", 1},       {u"ROOT", 0},         {u"\\\\s", 1},  {u"\\\\s\\t", 1},
                 {u"\\\\s\\t\\u", 0}, {u"\\s\\t", 0}, {u"dir", 0},
                 {u"\\\\\\s\\t", 0}};  // the third character's backslash counts too
    for (const Root& r : roots)
        EXPECT_EQ(CallThiscall(kIsDrive, manager, {Wide(r.path)}), r.root) << std::string(r.path.begin(), r.path.end());
}

}  // namespace

namespace {
// A unit operation gets the device's root, runs on it and releases the device afterwards, whether
// it succeeded or not. The later checks cover a device without a root, where neither the operation
// nor the release may run.
TEST_F(FileManagerTest, UnitOperationRunsOnTheDeviceRootAndReleasesIt) {
    // The routine takes its file manager from this global word and not from an argument.
    WriteWords(0x2961a4, {manager});
    std::vector<std::vector<uint32_t>> unmounts;
    Fake(kMuMount, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             WriteGuestU8(a[2], 'J');
             return 0u;
         }));
    Fake(kMuUnmount, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             unmounts.push_back(a);
             return 0u;
         }));
    uint32_t code = 0;
    std::vector<std::string> roots;
    Fake(0x17fd83, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             roots.push_back(ReadText(a[0]));
             EXPECT_EQ(ReadWideText(a[1]), u"game1");
             return code;
         }));
    uint32_t text = Wide(u"game1");
    // The first and last arguments are markers. The later call passes 0 for both and behaves by
    // the operation's code alone.
    EXPECT_EQ(CallStdcall(0x172ba0, {0xAAAA, 3, text, 0xBBBB}), 1u);
    EXPECT_EQ(roots, (std::vector<std::string>{"J:\\"}));
    // The unit was mounted for this call and is released at its end, so the next call mounts it
    // again.
    EXPECT_EQ(unmounts.size(), 1u);
    // Any code other than 0 from the operation is a failure: it is logged with the text, the unit,
    // the root and the code.
    code = 0x1234;
    EXPECT_EQ(CallStdcall(0x172ba0, {0, 3, text, 0}), 0u);
    EXPECT_EQ(lines.back().device, log_device);
    EXPECT_EQ(lines.back().event, 760u);
    EXPECT_EQ(lines.back().format, 0x260978u);
    EXPECT_EQ(lines.back().args[0], text);
    EXPECT_EQ(lines.back().args[1], 3u);
    EXPECT_EQ(ReadWideText(lines.back().args[2]), u"J:\\");  // the root buffer, still on the stack
    EXPECT_EQ(lines.back().args[3], 0x1234u);
    EXPECT_EQ(unmounts.size(), 2u);
    // A device without a root: no operation, no release.
    EXPECT_EQ(CallStdcall(0x172ba0, {0, 9, text, 0}), 0u);
    EXPECT_EQ(roots.size(), 2u);
    // Release only for memory units.
    EXPECT_EQ(CallStdcall(0x172b80, {0, 0, 0, 0}), 1u);
    EXPECT_EQ(CallStdcall(0x172b80, {0, 0xFFFFFFFF, 0, 0}), 1u);
    EXPECT_EQ(unmounts.size(), 2u);
    // Mounts unit 2 first, since a unit without a cached letter would be answered without an
    // unmount call.
    CallThiscall(kDeviceRoot, manager, {2, AllocData(16)});
    EXPECT_EQ(CallStdcall(0x172b80, {0, 2, 0, 0}), 1u);
    EXPECT_EQ(unmounts.size(), 3u);
}
}  // namespace

// ---------------------------------------------------------------------------
// The signed save file, its signature checked against OpenSSL's HMAC-SHA1.

namespace {

constexpr uint32_t kSignedWriterVtable = 0x2619b0, kSignedReaderVtable = 0x2624d0;
// A block is 512,000 data bytes and a 16-byte trailer, 0x7D010 in all. The trailer's words, as the
// tests read them, are the block's offset in the data, its position, the bytes in use and the next
// block.
constexpr uint32_t kBlockData = 512000;

// Adds the signed archives and fakes for the three signature calls. Each signature context is a
// byte vector that collects what the guest feeds it; ending it computes the digest and removes it,
// so a vector left in `signing` is a context the guest forgot.
class SignedSaveTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        WriteSlots(kSignedWriterVtable, {{0, 0x176370}, {4, 0x176210}, {40, 0x175dc0}, {44, 0x175f60},
                                         {52, 0x1760a0}, {68, 0x175e40}, {72, 0x175de0}});
        WriteSlots(kSignedReaderVtable, {{0, 0x177dc0}, {4, 0x177ce0}, {40, 0x177a50}, {44, 0x177a60},
                                         {52, 0x177c50}, {64, 0x177b30}, {72, 0x177a70}});
        Fake(0x180295, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 if (fail_begin) return 0xFFFFFFFFu;
                 // A new number for each context, from 0x5101 on, keeps a stale one from matching
                 // a later context by chance.
                 signing[++next_context] = {};
                 return next_context;
             }));
        Fake(0x18021e, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (!signing.count(a[0])) return UnknownContext(a[0]);
                 const uint8_t* p = GuestPtr(a[1]);
                 signing.at(a[0]).insert(signing.at(a[0]).end(), p, p + a[2]);
                 return 0u;
             }));
        Fake(0x180238, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (!signing.count(a[0])) return UnknownContext(a[0]);
                 auto digest = Hmac(signing.at(a[0]));
                 // The digest is made before the output address is looked at, and the context goes
                 // away in both cases, so freeing without a result counts as a proper end.
                 if (a[1] != 0) WriteBytes(a[1], digest.data(), 20);  // 0: the context is only freed
                 signing.erase(a[0]);
                 return 0u;
             }));
        // The allocator fails the block allocation numbered fail_block (from 0, blocks only).
        const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), original = ReadGuestU32(vtable);
        WriteGuestU32(vtable, FakeAt([this, original](GuestContext* c) {
            // The size test comes first in the condition, so block_allocations counts block
            // requests alone and small allocations do not shift the number.
            if (ReadGuestU32(c->esp + 4) == 0x7D010u && block_allocations++ == fail_block) {
                c->eax = 0;
                // A refusal must pop what the real routine would: the return address and two
                // arguments, 12 bytes.
                c->esp += 12;
            } else {
                CallGuestIndirect(c, original);
            }
        }));
    }
    static uint32_t UnknownContext(uint32_t context) {
        // Using a context twice or after its end would otherwise go unnoticed, as the fake could
        // simply start a new vector.
        ADD_FAILURE() << "signature context " << std::hex << context << " was not begun or is already ended";
        return 0;
    }
    size_t BlocksLive() const {
        size_t n = 0;
        for (auto& [block, size] : heap_blocks) n += size == 0x7D010u ? 1 : 0;
        return n;
    }
    // A signed file at Q:\pre\<name> of `data`, read back through a fresh reader.
    uint32_t ReaderOf(std::u16string_view name, const std::vector<uint8_t>& data) {
        PutFile("Q:\\pre\\" + std::string(name.begin(), name.end()), SignedFile(data));
        // Flag 0x40 selects the signed reader. It loads and checks the file while it is being
        // made, so failures have to be arranged before this call.
        return Reader(name, 0x40);
    }
    // The digest is computed by OpenSSL, apart from the guest code, so a writer and a reader that
    // agree with each other on a wrong signature still fail.
    static std::vector<uint8_t> Hmac(const std::vector<uint8_t>& data) {
        static const uint8_t key[16] = {0x3b, 0x91, 0x07, 0xee, 0x52, 0x18, 0xa4, 0x6d,
                                        0xc0, 0x2f, 0x77, 0x19, 0x85, 0xd3, 0x4a, 0xb6};
        std::vector<uint8_t> out(20);
        unsigned int n = 20;
        HMAC(EVP_sha1(), key, 16, data.data(), data.size(), out.data(), &n);
        return out;
    }
    // The file the format asks for: length word, HMAC of the data, the data.
    static std::vector<uint8_t> SignedFile(const std::vector<uint8_t>& data) {
        std::vector<uint8_t> f(24);
        // The length word counts the 24-byte header too, 1024 for 1000 bytes of data, while the
        // digest covers the data without the header.
        uint32_t length = static_cast<uint32_t>(data.size() + 24);
        std::memcpy(f.data(), &length, 4);
        auto digest = Hmac(data);
        std::memcpy(f.data() + 4, digest.data(), 20);
        f.insert(f.end(), data.begin(), data.end());
        return f;
    }
    // Buffers of up to some megabytes in otherwise unused guest RAM.
    uint32_t AllocateGuest(const std::vector<uint8_t>& bytes) {
        uint32_t a = scratch_;
        WriteBytes(a, bytes.data(), bytes.size());
        scratch_ += (static_cast<uint32_t>(bytes.size()) + 15) & ~15u;
        EXPECT_LE(scratch_, 0x01E00000u);
        return a;
    }
    // Starts again at the beginning, so buffers handed out before must no longer be in use.
    void FreeGuest() { scratch_ = kScratch; }
    static constexpr uint32_t kScratch = 0x00600000;
    uint32_t scratch_ = kScratch;
    std::map<uint32_t, std::vector<uint8_t>> signing;
    uint32_t next_context = 0x5100;
    bool fail_begin = false;
    // Block numbers start at 0, so -1 matches no request and means that none fails.
    int block_allocations = 0, fail_block = -1;
};

TEST_F(SignedSaveTest, WrittenFilesCarryLengthAndSignatureAndReadBack) {
    std::mt19937 rng(11);
    // No data, one byte, exactly one block, one byte into a second block, and 1,100,000 bytes,
    // which need three.
    for (size_t size : {size_t{0}, size_t{1}, size_t{kBlockData}, size_t{kBlockData + 1}, size_t{1100000}}) {
        std::vector<uint8_t> data = Pattern(size, static_cast<uint32_t>(size));
        uint32_t source = AllocateGuest(data);
        uint32_t writer = Writer(u"s.sav", 0x40);
        ASSERT_NE(writer, 0u);
        EXPECT_EQ(ReadGuestU32(writer), kSignedWriterVtable);
        EXPECT_EQ(LastAllocation().size, 0x7D010u);
        EXPECT_EQ(LastAllocation().tag, 0x261990u);
        for (size_t at = 0; at < size;) {
            // Pieces have random lengths from 1 to 300,000, so they cross the block borders at
            // changing places; the minimum keeps the last one inside the data.
            size_t n = std::min<size_t>(size - at, 1 + rng() % 300000);
            Slot(writer, 4, {source + static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
            at += n;
        }
        EXPECT_EQ(Slot(writer, 40), size);
        // The size slot includes the 24-byte header, the position slot does not.
        EXPECT_EQ(Slot(writer, 44), size + 24);
        if (size == kBlockData + 1) {
            uint32_t first = ReadGuestU32(writer + 56), second = ReadGuestU32(first + kBlockData + 12);
            ASSERT_NE(second, 0u);
            // The second block's offset in the data is 512,000, and the first block counts all its
            // 512,000 bytes as used: the extra byte opened a new block and did not overrun the old
            // one.
            EXPECT_EQ(ReadGuestU32(second + kBlockData), kBlockData);
            EXPECT_EQ(ReadGuestU32(first + kBlockData + 8), kBlockData);
        }
        EXPECT_EQ(Slot(writer, 72), 1u);
        Slot(writer, 0, {1});
        // Compares the whole file, length word and signature included, with one composed on the
        // host.
        ASSERT_EQ(HostBytes("Q:\\pre\\s.sav"), SignedFile(data)) << size;

        uint32_t reader = Reader(u"s.sav", 0x40);
        ASSERT_NE(reader, 0u);
        EXPECT_EQ(ReadGuestU32(reader), kSignedReaderVtable);
        EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 0u);
        // The word at +68 is 1 once the signature has been found right; a reader with it 0 refuses
        // its reads.
        EXPECT_EQ(ReadGuestU32(reader + 68), 1u);
        EXPECT_EQ(Slot(reader, 44), size + 24);
        // The room is filled with 0xCC and is 16 bytes longer than the data, so the zeros expected
        // past the end must have been written by the reader.
        uint32_t dest = AllocateGuest(std::vector<uint8_t>(size + 16, 0xCC));
        for (size_t at = 0; at < size;) {
            size_t n = std::min<size_t>(size - at, 1 + rng() % 300000);
            Slot(reader, 4, {dest + static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
            at += n;
        }
        EXPECT_EQ(Bytes(dest, size), data);
        EXPECT_EQ(Slot(reader, 40), size);
        // Past the data: zeros; a seek beyond it is ignored.
        Slot(reader, 4, {dest, 16});
        EXPECT_EQ(Bytes(dest, 16), std::vector<uint8_t>(16, 0));
        // The position after the reads of zeros lies beyond the data, and a seek back into it
        // still works.
        Slot(reader, 52, {static_cast<uint32_t>(size / 2)});
        EXPECT_EQ(Slot(reader, 40), size / 2);
        Slot(reader, 52, {static_cast<uint32_t>(size + 1)});
        Slot(reader, 52, {0xFFFFFFFF});
        // Neither the position just past the end nor 0xFFFFFFFF moved anything: the reader stays
        // at size / 2 and sets no error, so Close still answers 1.
        EXPECT_EQ(Slot(reader, 40), size / 2);
        EXPECT_EQ(Slot(reader, 72), 1u);
        Slot(reader, 0, {1});
        FreeGuest();
    }
    EXPECT_TRUE(signing.empty());
    for (auto& [block, size] : heap_blocks) EXPECT_NE(size, 0x7D010u);
}

// A writer built in place over filled memory: every field of the archive base and its own
// is written, and the words before the object are neither read nor written. Its close
// writes the file only through a stored handle; without one (0 or 0xFFFFFFFF) it gives 1
// and touches no file, and the destructor leaves the handle 0.
TEST_F(SignedSaveTest, WritersBuiltInPlaceCloseThroughTheirOwnFields) {
    const std::vector<uint8_t> data = Pattern(300, 12);
    const uint32_t source = AllocateGuest(data);
    // Makes a writer behind 96 bytes of filler. The object takes 92 bytes, 23 words, and the
    // filler in front shows a store at a negative offset.
    auto build = [&](uint32_t handle) {
        const uint32_t block = AllocData(96 + 92);
        std::memset(GuestPtr(block), 0xA5, 96 + 92);
        EXPECT_EQ(CallThiscall(0x175c50, block + 96, {handle, 0x0E44, 0x77}), block + 96);
        return block + 96;
    };
    const std::vector<uint32_t> before(24, 0xA5A5A5A5);
    const int fd = open(HostPath("Q:\\pre\\w.sav").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Builds a handle by the same rule as the open fake, descriptor + 0x1000, so the library fakes
    // accept it.
    const uint32_t handle = static_cast<uint32_t>(fd) + 0x1000, writer = build(handle);
    const uint32_t first = ReadGuestU32(writer + 56);
    ASSERT_NE(first, 0u);
    // Word 12 is the handle and word 13 the error device. The first and the current block, words
    // 14 and 15, are the same because a new writer has one block.
    EXPECT_EQ(ReadWords(writer, 23), (std::vector<uint32_t>{kSignedWriterVtable, 83, 400, 25, 0, 1, 0, 1, 1, 1, 1, 0,
                                                             handle, 0x0E44, first, first, 0, 0, 0, 0, 0, 0, 0}));
    Slot(writer, 4, {source, 300});
    EXPECT_EQ(Slot(writer, 72), 1u);
    EXPECT_EQ(HostBytes("Q:\\pre\\w.sav"), SignedFile(data));
    EXPECT_EQ(ReadWords(writer - 96, 24), before);
    // This is the destructor that does not free, which suits an object living in the test's own
    // memory; its blocks do come from the allocator and are given back.
    CallThiscall(0x1763a0, writer);
    for (uint32_t none : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(none);
        const uint32_t w = build(none);
        Slot(w, 4, {source, 300});
        const size_t seeks_before = seeks.size(), writes_before = writes.size();
        EXPECT_EQ(Slot(w, 72), 1u);
        EXPECT_EQ(seeks.size(), seeks_before);
        EXPECT_EQ(writes.size(), writes_before);
        // The word at +88 turns 1 when the file has been written, so 0 here shows that Close did
        // not even start the flush.
        EXPECT_EQ(ReadGuestU32(w + 88), 0u) << "not flushed";
        EXPECT_EQ(ReadGuestU32(w + 48), 0u);
        // A second writer is destructed without a close, to show that the destructor gives the
        // same end state alone.
        const uint32_t d = build(none);
        CallThiscall(0x1763a0, d);
        EXPECT_EQ(ReadGuestU32(d), 0x2295c0u);
        EXPECT_EQ(ReadGuestU32(d + 48), 0u);
        EXPECT_EQ(ReadWords(d - 96, 24), before);
        CallThiscall(0x1763a0, w);
    }
    EXPECT_EQ(BlocksLive(), 0u);
}

TEST_F(SignedSaveTest, SeeksOverwriteInPlaceAndUnflushedWritersLeaveTheFileEmpty) {
    std::vector<uint8_t> data = Pattern(40, 3);
    uint32_t source = AllocateGuest(data);
    uint32_t writer = Writer(u"p.sav", 0x40);
    Slot(writer, 4, {source, 40});
    Slot(writer, 52, {10});
    Slot(writer, 4, {source + 30, 5});
    // Position 10 plus 5 bytes is 15, but the size stays 24 + 40 = 64 because the overwrite did
    // not lengthen the data.
    EXPECT_EQ(Slot(writer, 40), 15u);
    EXPECT_EQ(Slot(writer, 44), 64u);
    Slot(writer, 68);
    std::vector<uint8_t> flushed = data;
    // Applies the same overwrite on the host: five bytes from offset 30 go to offset 10.
    std::copy(data.begin() + 30, data.begin() + 35, flushed.begin() + 10);
    const std::vector<uint8_t> file = SignedFile(flushed);
    EXPECT_EQ(Bytes(writer + 64, 24), std::vector<uint8_t>(file.begin(), file.begin() + 24));  // the header kept
    // A second flush must not write again, and the later Close must not either; the last three
    // writes checked below belong to the first flush.
    Slot(writer, 68);  // written once only
    EXPECT_EQ(Slot(writer, 72), 1u);
    Slot(writer, 0, {1});
    std::copy(data.begin() + 30, data.begin() + 35, data.begin() + 10);
    EXPECT_EQ(HostBytes("Q:\\pre\\p.sav"), SignedFile(data));
    // The header, the data, the header again.
    EXPECT_EQ(std::vector<uint32_t>(writes.end() - 3, writes.end()), (std::vector<uint32_t>{24, 40, 24}));

    uint32_t dropped = Writer(u"d.sav", 0x40);
    Slot(dropped, 4, {source, 40});
    // The destructor alone does not write a signed save. Without a flush or Close the file stays
    // as the open left it, created and empty.
    Slot(dropped, 0, {1});
    EXPECT_TRUE(HostBytes("Q:\\pre\\d.sav").empty());
    // A negative position gives no block: later writes set the error flag.
    uint32_t negative = Writer(u"n.sav", 0x40);
    // No block covers this position, so the writer is left without a current block; the seek
    // itself raises no error, the next write does.
    Slot(negative, 52, {0xFFFFFFFF});
    Slot(negative, 4, {source, 4});
    EXPECT_EQ(ReadGuestU32(negative + kErrorFlag), 1u);
    const size_t writes_before = writes.size();
    Slot(negative, 68);  // an explicit flush writes nothing either
    EXPECT_EQ(writes.size(), writes_before);
    EXPECT_EQ(Slot(negative, 72), 0u);
    Slot(negative, 0, {1});
}

// A seek to the first byte of the second block goes to that block: the first keeps its
// bytes in use, and the file holds only the bytes written. A write across a block's end
// goes on at the start of the next block, wherever that block was left.
TEST_F(SignedSaveTest, SeeksAtAndBeforeABlocksEnd) {
    const std::vector<uint8_t> data = Pattern(15, 21);
    const uint32_t source = AllocateGuest(data);
    const uint32_t writer = Writer(u"e.sav", 0x40);
    Slot(writer, 4, {source, 10});
    // The first block holds 10 bytes and the seek skips the rest of it.
    Slot(writer, 52, {kBlockData});
    Slot(writer, 4, {source + 10, 5});
    EXPECT_EQ(Slot(writer, 40), kBlockData + 5);
    // 24 + 10 + 5: the skipped part of the first block counts neither in the size nor in the file,
    // although the position is 512,005.
    EXPECT_EQ(Slot(writer, 44), 24u + 15u);
    EXPECT_EQ(Slot(writer, 72), 1u);
    Slot(writer, 0, {1});
    EXPECT_EQ(HostBytes("Q:\\pre\\e.sav"), SignedFile(data));

    std::vector<uint8_t> long_data = Pattern(kBlockData + 100, 22);
    const uint32_t long_source = AllocateGuest(long_data), patch = AllocateGuest(Pattern(20, 23));
    const uint32_t across = Writer(u"x.sav", 0x40);
    Slot(across, 4, {long_source, kBlockData + 100});  // the second block left at 100
    // Ten bytes before the border, so the 20-byte patch splits into 10 and 10. The second half has
    // to start at the second block's first byte, not at 100 where the block was left.
    Slot(across, 52, {kBlockData - 10});
    Slot(across, 4, {patch, 20});
    EXPECT_EQ(Slot(across, 40), kBlockData + 10);
    EXPECT_EQ(Slot(across, 72), 1u);
    Slot(across, 0, {1});
    const std::vector<uint8_t> patched = Pattern(20, 23);
    std::copy(patched.begin(), patched.end(), long_data.begin() + (kBlockData - 10));
    EXPECT_EQ(HostBytes("Q:\\pre\\x.sav"), SignedFile(long_data));
}

// Each failing step of the writer's flush and close: the error flag is set, Close gives
// 0, nothing after the step is written and the signature context never stays open.
TEST_F(SignedSaveTest, FailedFlushStepsSetTheErrorFlagAndFreeTheContext) {
    // 600,000 bytes, one full block and one of 88,000, so a failure can fall on the first or on
    // the second data write.
    const std::vector<uint8_t> data = Pattern(kBlockData + 88000, 9);
    const uint32_t source = AllocateGuest(data);
    struct Row {
        const char* what;
        size_t seek, write;  // the failing call, counted from the flush's first
        bool begin, close;
        std::vector<uint32_t> written;
    } rows[] = {
        {"first seek", 0, SIZE_MAX, false, false, {}},
        {"empty header", SIZE_MAX, 0, false, false, {24}},
        {"signature start", SIZE_MAX, SIZE_MAX, true, false, {24}},
        {"first block", SIZE_MAX, 1, false, false, {24, kBlockData}},
        {"second block", SIZE_MAX, 2, false, false, {24, kBlockData, 88000}},
        {"second seek", 1, SIZE_MAX, false, false, {24, kBlockData, 88000}},
        {"final header", SIZE_MAX, 3, false, false, {24, kBlockData, 88000, 24}},
        {"close", SIZE_MAX, SIZE_MAX, false, true, {24, kBlockData, 88000, 24}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const uint32_t writer = Writer(u"f.sav", 0x40);
        Slot(writer, 4, {source, static_cast<uint32_t>(data.size())});
        const size_t first_write = writes.size();
        // The limits are relative to the calls made so far and are set just before Close, so that
        // opening the file and filling the blocks do not use them up.
        fail_seeks_from = r.seek == SIZE_MAX ? SIZE_MAX : seeks.size() + r.seek;
        fail_writes_from = r.write == SIZE_MAX ? SIZE_MAX : writes.size() + r.write;
        fail_begin = r.begin;
        fail_close = r.close;
        EXPECT_EQ(Slot(writer, 72), 0u);
        EXPECT_EQ(ReadGuestU32(writer + kErrorFlag), 1u);
        // The fake records a write before it fails it, so the failing step is the last entry of
        // each list.
        EXPECT_EQ(std::vector<uint32_t>(writes.begin() + static_cast<std::ptrdiff_t>(first_write), writes.end()),
                  r.written);
        EXPECT_TRUE(signing.empty());
        // Clears a context left behind by a failing row, so that the rows after it are judged on
        // their own.
        signing.clear();
        fail_seeks_from = fail_writes_from = SIZE_MAX;
        fail_begin = fail_close = false;
        Slot(writer, 0, {1});
    }
    EXPECT_EQ(BlocksLive(), 0u);
}

// A block the allocator does not give: the writer's error flag is set by the write that
// needed it, and the file is not written; a reader without its blocks is refused.
TEST_F(SignedSaveTest, FailedBlockAllocationsSetTheErrorFlag) {
    const std::vector<uint8_t> data = Pattern(kBlockData + 100, 4);
    const uint32_t source = AllocateGuest(data);
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        block_allocations = 0;
        fail_block = failing;
        const size_t first_write = writes.size();
        const uint32_t writer = Writer(u"b.sav", 0x40);
        ASSERT_NE(writer, 0u);
        // The first block is requested while the writer is made, so a refusal there has set the
        // flag already; the second is requested by the write below.
        EXPECT_EQ(ReadGuestU32(writer + kErrorFlag), failing == 0 ? 1u : 0u);
        if (failing == 0) {
            EXPECT_EQ(ReadWords(writer + 56, 2), (std::vector<uint32_t>{0, 0}));
        }
        Slot(writer, 4, {source, static_cast<uint32_t>(data.size())});
        EXPECT_EQ(ReadGuestU32(writer + kErrorFlag), 1u);
        EXPECT_EQ(Slot(writer, 72), 0u);
        // A writer that lacks a block writes nothing at all, not even the part it does hold, so no
        // shortened save can look complete.
        EXPECT_EQ(writes.size(), first_write);
        Slot(writer, 0, {1});
        // The open had already emptied or created the file, which is why it exists with no bytes.
        EXPECT_TRUE(HostBytes("Q:\\pre\\b.sav").empty());

        // The numbering starts again, so the reader's own first or second block is the one
        // refused.
        block_allocations = 0;
        const uint32_t reader = ReaderOf(u"b.sav", data);
        ASSERT_NE(reader, 0u);
        EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 1u);
        EXPECT_EQ(ReadGuestU32(reader + 68), 0u);
        EXPECT_EQ(Slot(reader, 72), 0u);
        Slot(reader, 0, {1});
        fail_block = -1;
    }
    // A read past the data that finds no fresh block leaves the reader without a block:
    // the next read sets the error flag and gives nothing.
    block_allocations = 0;
    const uint32_t reader = ReaderOf(u"r.sav", Pattern(100, 5));
    ASSERT_EQ(ReadGuestU32(reader + kErrorFlag), 0u);
    // The number of requests so far is the number of the next one, so the coming request is
    // refused.
    fail_block = block_allocations;
    const uint32_t far = AllocateGuest(std::vector<uint8_t>(kBlockData + 8, 0xCC));
    // 512,008 bytes are 8 more than one block. The reader runs through its only block and asks for
    // another to go on, which it does not get.
    Slot(reader, 4, {far, kBlockData + 8});
    EXPECT_EQ(ReadGuestU32(reader + 64), 0u);
    // That read itself raises no error. The missing current block is noticed by the next read,
    // which must leave the caller's 0xCC bytes alone.
    EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 0u);
    const uint32_t dest = AllocateGuest(std::vector<uint8_t>(8, 0xCC));
    Slot(reader, 4, {dest, 8});
    EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 1u);
    EXPECT_EQ(Bytes(dest, 8), std::vector<uint8_t>(8, 0xCC));
    Slot(reader, 0, {1});
    fail_block = -1;
    EXPECT_EQ(BlocksLive(), 0u);
    EXPECT_TRUE(signing.empty());
}

// Each failing step of the reader's load and check keeps the error flag set, the signature
// unverified and the reads doing nothing.
TEST_F(SignedSaveTest, FailedLoadStepsRefuseTheFile) {
    const std::vector<uint8_t> data = Pattern(kBlockData + 3000, 6);
    struct Row {
        const char* what;
        size_t seek, read, short_read;  // the failing call, counted from the load's first
        bool begin;
    } rows[] = {
        {"nothing", SIZE_MAX, SIZE_MAX, SIZE_MAX, false},
        {"first seek", 0, SIZE_MAX, SIZE_MAX, false},
        {"second seek", 1, SIZE_MAX, SIZE_MAX, false},
        {"header read", SIZE_MAX, 0, SIZE_MAX, false},
        {"short header", SIZE_MAX, SIZE_MAX, 0, false},
        {"second block read", SIZE_MAX, 2, SIZE_MAX, false},
        {"short first block", SIZE_MAX, SIZE_MAX, 1, false},
        {"signature start", SIZE_MAX, SIZE_MAX, SIZE_MAX, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fail_seeks_from = r.seek == SIZE_MAX ? SIZE_MAX : seeks.size() + r.seek;
        fail_reads_from = r.read == SIZE_MAX ? SIZE_MAX : reads.size() + r.read;
        short_reads_from = r.short_read == SIZE_MAX ? SIZE_MAX : reads.size() + r.short_read;
        fail_begin = r.begin;
        // Making the reader runs the whole load, and writing the file onto the host uses none of
        // the counted calls, so the limits above count from the load's first call.
        const uint32_t reader = ReaderOf(u"l.sav", data);
        ASSERT_NE(reader, 0u);
        const bool intact = std::string(r.what) == "nothing";
        EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), intact ? 0u : 1u);
        EXPECT_EQ(ReadGuestU32(reader + 68), intact ? 1u : 0u);
        const uint32_t dest = AllocateGuest(std::vector<uint8_t>(8, 0xCC));
        Slot(reader, 4, {dest, 8});
        EXPECT_EQ(Bytes(dest, 8), intact ? std::vector<uint8_t>(data.begin(), data.begin() + 8)
                                         : std::vector<uint8_t>(8, 0xCC));
        // Close reports the failed load once more: callers that overlook the flag can rely on its
        // answer.
        EXPECT_EQ(Slot(reader, 72), intact ? 1u : 0u);
        Slot(reader, 0, {1});
        fail_seeks_from = fail_reads_from = short_reads_from = SIZE_MAX;
        fail_begin = false;
        FreeGuest();
    }
    EXPECT_EQ(BlocksLive(), 0u);
    EXPECT_TRUE(signing.empty());
}

// A save file of 16 full blocks loads; one byte more is refused before anything is read.
TEST_F(SignedSaveTest, FilesLargerThanAnySaveAreRefusedUnread) {
    for (uint32_t size : {16 * kBlockData, 16 * kBlockData + 1}) {
        SCOPED_TRACE(size);
        const size_t first_read = reads.size();
        const uint32_t reader = ReaderOf(u"big.sav", Pattern(size, 8));
        ASSERT_NE(reader, 0u);
        const bool loaded = size == 16 * kBlockData;
        EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), loaded ? 0u : 1u);
        EXPECT_EQ(ReadGuestU32(reader + 68), loaded ? 1u : 0u);
        // One read for the header and one for each of the 16 blocks. The larger file is judged by
        // its size, so no read happens.
        EXPECT_EQ(reads.size() - first_read, loaded ? 17u : 0u);
        EXPECT_EQ(ReadGuestU32(reader + 72), 1u);  // loaded, or refused: never tried again
        // The refused reader still has the one block it was made with, which its destructor gives
        // back.
        EXPECT_EQ(BlocksLive(), loaded ? 16u : 1u);
        Slot(reader, 0, {1});
    }
}

TEST_F(SignedSaveTest, ReadersRefuseChangedDataAndWrongLengths) {
    std::vector<uint8_t> data = Pattern(1000, 5);
    std::vector<uint8_t> file = SignedFile(data);
    struct Row {
        const char* what;
        size_t at;
        uint8_t xor_with;
    } rows[] = {{"intact", 0, 0}, {"data byte", 24 + 999, 0x01}, {"signature byte", 4 + 19, 0x80},
                {"length word", 0, 0x01}, {"length word high", 3, 0x10}};
    for (const Row& r : rows) {
        std::vector<uint8_t> f = file;
        f[r.at] ^= r.xor_with;
        PutFile("Q:\\pre\\c.sav", f);
        uint32_t reader = Reader(u"c.sav", 0x40);
        ASSERT_NE(reader, 0u);
        bool intact = r.xor_with == 0;
        EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), intact ? 0u : 1u) << r.what;
        EXPECT_EQ(ReadGuestU32(reader + 68), intact ? 1u : 0u) << r.what;
        uint32_t dest = AllocateGuest(std::vector<uint8_t>(8, 0xCC));
        Slot(reader, 4, {dest, 8});
        // The data is withheld even when just the header was changed: nothing is copied out unless
        // length and signature both agree.
        EXPECT_EQ(Bytes(dest, 8), intact ? std::vector<uint8_t>(data.begin(), data.begin() + 8)
                                         : std::vector<uint8_t>(8, 0xCC))
            << r.what;
        EXPECT_EQ(Slot(reader, 72), intact ? 1u : 0u) << r.what;
        Slot(reader, 0, {1});
        FreeGuest();
    }
    // A file shorter than its header.
    PutFile("Q:\\pre\\c.sav", {1, 2, 3});
    uint32_t reader = Reader(u"c.sav", 0x40);
    EXPECT_EQ(ReadGuestU32(reader + kErrorFlag), 1u);
    // The destructor's freeing loop entered by itself: edi = the chain, esi = the reader.
    uint32_t first = ReadGuestU32(reader + 60);
    ASSERT_NE(first, 0u);
    PrepareCall({});
    // The part entered here expects edi and esi already saved on the stack, edi lowest, so the two
    // words are laid out by hand.
    ctx.esp -= 8;
    WriteGuestU32(ctx.esp, ctx.edi);
    WriteGuestU32(ctx.esp + 4, ctx.esi);
    ctx.esi = reader;
    ctx.edi = first;
    ctx.ecx = 0xBAD;
    LookupGuestFunction(0x177e3e)(&ctx);
    EXPECT_EQ(heap_blocks.count(first), 0u);
    // The entry does more than free the chain: it ends the destructor, puts the base table in
    // place and restores both registers from the words saved above.
    EXPECT_EQ(ReadGuestU32(reader), kBaseVtable);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace

// ---------------------------------------------------------------------------
// File-read recording and playback.

namespace {

constexpr uint32_t kRecordingVtable = 0x260788, kPlaybackVtable = 0x2608d0;
constexpr uint32_t kPlaybackMode = 0x477d70, kRecordMode = 0x477d74;

// Puts the recording wrapper in front of the platform manager. With the record mode on, opened
// files go through recording readers that add what they read to rec.bin; with the playback mode
// on, reads come from that file. The two modes are global words, so each test sets them itself.
class FileRecordTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        WriteSlots(kRecordingVtable, {{0, 0x174210}, {4, 0x172880}, {40, 0x172850}, {44, 0x172860},
                                      {52, 0x1727d0}, {72, 0x172870}});
        WriteSlots(kPlaybackVtable, {{0, 0x1744a0}, {4, 0x1743f0}, {40, 0x1743b0}, {44, 0x1743d0},
                                     {52, 0x1742d0}, {72, 0x1729c0}});
        // The platform manager's file-size slot, as the record factory asks it.
        WriteSlots(ReadGuestU32(manager), {{8, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                                                std::u16string n = HostConvert(ReadWideText(a[0]), 0);
                                                std::string p = HostPath(std::string(n.begin(), n.end()));
                                                return std::filesystem::exists(p)
                                                           ? static_cast<uint32_t>(std::filesystem::file_size(p))
                                                           : 0xFFFFFFFFu;
                                            }))}});
        WriteWords(kPlaybackMode, {0});
        WriteWords(kRecordMode, {0});
        wrapper = AllocData(16 + 64);
        uint32_t vtable = AllocData(0x60);
        // The wrapper's words are its table, the wrapped manager at +4 and the record archive at
        // +8, 0 until one is opened. The record's name follows as text at +12.
        WriteWords(wrapper, {vtable, manager, 0});
        WriteWideText(wrapper + 12, u"rec.bin");
        WriteSlots(vtable, {{0, 0x172590}, {4, 0x172a50}, {8, 0x172a60}, {72, 0x172af0}});
        // Installs the wrapper as the global manager, through which a playback reader opens the
        // real file if playback is switched off.
        WriteWords(0x2961a4, {wrapper});
    }
    uint32_t Open(std::u16string_view name, uint32_t flags = 0) {
        return CallThiscall(0x172590, wrapper, {Wide(name), flags, error_device});
    }
    // Reads the pieces of `sizes` from `reader` and returns them joined.
    std::vector<uint8_t> ReadPieces(uint32_t reader, std::initializer_list<uint32_t> sizes) {
        std::vector<uint8_t> all;
        for (uint32_t n : sizes) {
            uint32_t dest = AllocData(n);
            Slot(reader, 4, {dest, n});
            // Bytes asserts nothing, so a short or refused read shows up in the joined result as
            // whatever the room held.
            auto piece = Bytes(dest, n);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        return all;
    }
    uint32_t wrapper = 0;
};

TEST_F(FileRecordTest, RecordsThreeFilesAndPlaysThemBackInOrder) {
    std::vector<uint8_t> a = Pattern(3000, 1), b = Pattern(500, 2), c = Pattern(70000, 3);
    PutFile("Q:\\pre\\a.bin", a);
    PutFile("Q:\\pre\\b.bin", b);
    PutFile("Q:\\pre\\c.bin", c);
    WriteWords(kRecordMode, {1});
    // Both files are opened before either is read. That puts both entries at the front of the
    // record and lets the reads of a and b follow in mixed order.
    uint32_t ra = Open(u"a.bin"), rb = Open(u"b.bin");
    ASSERT_NE(ra, 0u);
    EXPECT_EQ(ReadGuestU32(ra), kRecordingVtable);
    EXPECT_EQ(LastAllocation().size, 56u);
    EXPECT_EQ(LastAllocation().tag, 0x2606ecu);
    EXPECT_EQ(Slot(ra, 44), 3000u);
    auto got_a = ReadPieces(ra, {100, 2900});
    auto got_b = ReadPieces(rb, {500});
    // A seek leaves no trace in the record. The ten bytes read after it are simply recorded again.
    Slot(ra, 52, {0});
    auto again_a = ReadPieces(ra, {10});
    EXPECT_EQ(Slot(ra, 40), 10u);
    uint32_t rc = Open(u"c.bin");
    auto got_c = ReadPieces(rc, {40000, 30000});
    EXPECT_EQ(got_a, a);
    EXPECT_EQ(got_c, c);
    // Bypassing: flag 2 gives the platform reader itself.
    uint32_t plain = Open(u"a.bin", 2);
    EXPECT_EQ(ReadGuestU32(plain), kReaderVtable);
    uint32_t record = ReadGuestU32(wrapper + 8);
    for (uint32_t r : {ra, rb, rc, plain}) Slot(r, 0, {1});
    // Closing the record writes out its buffer; until then rec.bin on the host is incomplete.
    Slot(record, 72);

    auto entry = [](uint32_t size) {
        // An entry is the marker 0xEC and the file's size, low byte first: 3000 is 0x0BB8, stored
        // as B8 0B 00 00.
        std::vector<uint8_t> e{0xEC};
        for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(size >> (8 * i)));
        return e;
    };
    std::vector<uint8_t> expected;
    // The record is one stream in the order of the calls, with no names or offsets, so playback
    // has to repeat the same opens and reads in the same order.
    for (auto part : {entry(3000), entry(500), std::vector<uint8_t>(a.begin(), a.begin() + 100),
                      std::vector<uint8_t>(a.begin() + 100, a.end()), b, std::vector<uint8_t>(a.begin(), a.begin() + 10),
                      entry(70000), c})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(HostBytes("Q:\\pre\\rec.bin"), expected);

    // Playback serves the same reads from the record, with the real files gone.
    std::filesystem::remove(HostPath("Q:\\pre\\a.bin"));
    std::filesystem::remove(HostPath("Q:\\pre\\b.bin"));
    std::filesystem::remove(HostPath("Q:\\pre\\c.bin"));
    WriteWords(kRecordMode, {0});
    WriteWords(kPlaybackMode, {1});
    // The closed record writer is forgotten by hand, so that the wrapper opens the file anew, this
    // time as a reader.
    WriteWords(wrapper + 8, {0});
    uint32_t pa = Open(u"a.bin"), pb = Open(u"b.bin");
    ASSERT_NE(pa, 0u);
    EXPECT_EQ(ReadGuestU32(pa), kPlaybackVtable);
    EXPECT_EQ(LastAllocation().size, 1092u);
    EXPECT_EQ(Slot(pa, 44), 3000u);
    EXPECT_EQ(ReadPieces(pa, {100, 2900}), a);
    EXPECT_EQ(ReadPieces(pb, {500}), b);
    Slot(pa, 52, {0});  // only the reported position changes
    EXPECT_EQ(Slot(pa, 40), 0u);
    // The ten bytes come from the next place in the record, where the recording put its own read
    // after the seek.
    EXPECT_EQ(ReadPieces(pa, {10}), std::vector<uint8_t>(a.begin(), a.begin() + 10));
    EXPECT_EQ(Slot(pa, 40), 10u);
    uint32_t pc = Open(u"c.bin");
    EXPECT_EQ(ReadPieces(pc, {40000, 30000}), c);
    EXPECT_EQ(ReadGuestU32(pc + 48), 0u);  // no real file was opened
    // With playback switched off the real file is opened at the position reached.
    PutFile("Q:\\pre\\c.bin", c);
    // The mode is looked at in each call, not just when the reader is made, so a reader can change
    // over in the middle of its file.
    WriteWords(kPlaybackMode, {0});
    EXPECT_EQ(Slot(pc, 44), 70000u);
    EXPECT_EQ(FormatsOn(log_device).back(), 0x262108u);
    EXPECT_EQ(lines[lines.size() - 2].format, 0x2612e0u);
    EXPECT_EQ(Slot(pc, 40), 70000u);
    // From here on the real file answers: the seek to 5 really moves, and data that was never
    // recorded can be read.
    Slot(pc, 52, {5});
    EXPECT_EQ(ReadPieces(pc, {3}), std::vector<uint8_t>(c.begin() + 5, c.begin() + 8));
    for (uint32_t r : {pa, pb, pc}) Slot(r, 0, {1});
    // Live readers left: the three real readers that the recording readers closed but
    // (as the game does) did not delete, and the playback's record.
    size_t readers = 0;
    for (auto& [block, size] : heap_blocks) readers += size == 32844u;
    EXPECT_EQ(readers, 4u);
}

TEST_F(FileRecordTest, MissingRecordSwitchesPlaybackOffAndMisorderedPlaybackAsserts) {
    PutFile("Q:\\pre\\a.bin", Pattern(20, 1));
    // There is no rec.bin yet. The wrapper finds that by the size, turns the mode off for good and
    // opens the real file.
    WriteWords(kPlaybackMode, {1});
    uint32_t r = Open(u"a.bin");
    EXPECT_EQ(ReadGuestU32(r), kReaderVtable);
    EXPECT_EQ(ReadGuestU32(kPlaybackMode), 0u);
    Slot(r, 0, {1});

    // A record of one file of 20 bytes read as 10 + 10; playback reads only 10 before
    // opening the next file, whose entry then does not begin with the marker.
    std::vector<uint8_t> record{0xEC, 20, 0, 0, 0};
    for (uint8_t v : Pattern(20, 1)) record.push_back(v);
    record.push_back(0xEC);
    record.insert(record.end(), {4, 0, 0, 0, 1, 2, 3, 4});
    PutFile("Q:\\pre\\rec.bin", record);
    WriteWords(kPlaybackMode, {1});
    WriteWords(wrapper + 8, {0});
    uint32_t first = Open(u"a.bin");
    ReadPieces(first, {10});
    std::vector<std::vector<uint32_t>> asserts;
    // Notes the arguments and throws, so the guest stops at the assertion and does not go on with
    // a misread size.
    Fake(0x31720, [&](GuestContext* c) {
        asserts.push_back(ReadWords(c->esp + 4, 3));
        throw std::runtime_error("assertion");
    });
    EXPECT_THROW(Open(u"b.bin"), std::runtime_error);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0], (std::vector<uint32_t>{0x260898, 0x2608a8, 126}));

    // Where the error device lets the assertion return, the reader takes the next four
    // bytes as the size and is handed out.
    PutFile("Q:\\pre\\rec.bin", {0x5A, 0x44, 0x33, 0x22, 0x11, 9, 8});
    WriteWords(wrapper + 8, {0});
    uint32_t reported = 0;
    Fake(0x31720, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>&) { return ++reported; }));
    uint32_t lenient = Open(u"c.bin");
    EXPECT_EQ(reported, 1u);
    EXPECT_EQ(ReadGuestU32(lenient), kPlaybackVtable);
    // The reader's words at +56 and +60 are its position and the size from the record.
    EXPECT_EQ(ReadWords(lenient + 56, 2), (std::vector<uint32_t>{0, 0x11223344}));
    EXPECT_EQ(ReadPieces(lenient, {2}), (std::vector<uint8_t>{9, 8}));
}

TEST_F(FileRecordTest, PassThroughsJumpToTheWrappedManagersSlots) {
    // Each pair is a forwarding routine of the wrapper and the byte offset of the slot it must
    // reach in the wrapped manager.
    const std::pair<uint32_t, uint32_t> table[] = {
        {0x172a50, 4},  {0x172a60, 8},  {0x172a70, 16}, {0x172a80, 12}, {0x172a90, 20}, {0x172aa0, 24}, {0x172ab0, 28},
        {0x172ac0, 32}, {0x172ad0, 36}, {0x172ae0, 44}, {0x172af0, 72}, {0x172b00, 76}, {0x172b10, 52}, {0x172b20, 56},
        {0x172b30, 60}, {0x172b40, 64}, {0x172b50, 68}, {0x172b60, 80}, {0x172b70, 84}};
    uint32_t inner = AllocData(8), inner_vtable = AllocData(0x60);
    WriteWords(inner, {inner_vtable});
    uint32_t seen_slot = 0, seen_this = 0, seen_arg = 0;
    // Fills all 24 slots with recorders that answer with their own offset, so a forwarder that
    // lands one slot away is named by the failure.
    for (uint32_t slot = 0; slot < 0x60; slot += 4)
        WriteWords(inner_vtable + slot, {FakeAt(Stdcall(1, [&, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                       seen_slot = slot;
                       seen_this = c->ecx;
                       seen_arg = a[0];
                       return slot + 0x1000;
                   }))});
    uint32_t outer = AllocData(8);
    WriteWords(outer, {0, inner});
    for (auto [entry, slot] : table) {
        EXPECT_EQ(CallThiscall(entry, outer, {0x5A5A0000 + slot}), slot + 0x1000) << std::hex << entry;
        EXPECT_EQ(seen_slot, slot);
        // The forwarder must replace the object pointer by the wrapped manager before it jumps;
        // the stack arguments pass through as they are.
        EXPECT_EQ(seen_this, inner);
        EXPECT_EQ(seen_arg, 0x5A5A0000 + slot);
    }
    // The recording reader's forwarders use the real reader at +48.
    uint32_t recording = AllocData(56);
    WriteWords(recording + 48, {inner});
    for (auto [entry, slot] : {std::pair{0x172850u, 40u}, {0x172860u, 44u}, {0x172870u, 72u}}) {
        EXPECT_EQ(CallThiscall(entry, recording, {7}), slot + 0x1000);
        EXPECT_EQ(seen_this, inner);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Saved-game and file-time services.

namespace {

// Supplies what the saved-game services take from elsewhere: a wide formatter, the format texts,
// the console's language and the conversion of file times into calendar fields.
class SavedGamesTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        // A small wide printf for the image's formats: %d, %02d, %s (wide) and %S (8-bit).
        Fake(0x138d0, [this](GuestContext* c) {
            uint32_t out = ReadGuestU32(c->esp + 4);
            std::u16string f = ReadWideText(ReadGuestU32(c->esp + 8)), r;
            uint32_t arg = c->esp + 12;
            for (size_t i = 0; i < f.size(); ++i) {
                if (f[i] != u'%') {
                    r += f[i];
                    continue;
                }
                char16_t k = f[++i];
                if (k == u'0') {
                    // Skips the two characters after the zero, so "%02d" is read as one directive;
                    // the width 2 is the only one handled.
                    i += 2;
                    char b[16];
                    snprintf(b, sizeof b, "%02u", ReadGuestU32(arg));
                    for (char ch : std::string(b)) r += ch;
                } else if (k == u'd') {
                    for (char ch : std::to_string(ReadGuestU32(arg))) r += ch;
                } else if (k == u's') {
                    r += ReadWideText(ReadGuestU32(arg));
                } else if (k == u'S') {
                    for (char ch : ReadText(ReadGuestU32(arg))) r += ch;
                }
                // Each directive takes one 32-bit word, whatever its type. The caller removes the
                // arguments, so just the return address is popped below.
                arg += 4;
            }
            WriteWideText(out, r);
            c->eax = out;
            c->esp += 4;
        });
        WriteWideText(0x2617cc, u"%d/%d/%d");
        WriteWideText(0x2617e0, u"%d.%d.%d");
        WriteWideText(0x2617b8, u"%d:%02d");
        WriteWideText(0x2617b0, u" am");
        WriteWideText(0x2617a8, u" pm");
        WriteWideText(0x22fa98, u"%s, %s");
        WriteWideText(0x261d54, u"dir=%S");
        WriteWideText(0x261ce8, u"%s@%s#%d");
        WriteWideText(0x261e18, u"unsigned!");
        Fake(0x180006, Stdcall(0, [this](GuestContext*, const auto&) { return language; }));
        // The kernel's time-to-fields routine (import slot 17) over the C library's gmtime.
        WriteWords(0x229404, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                       uint64_t t = uint64_t{ReadGuestU32(a[0] + 4)} << 32 | ReadGuestU32(a[0]);
                       // File times count 100-nanosecond steps from the year 1601. Dividing by
                       // 10,000,000 gives seconds, and 11,644,473,600 seconds lead to the Unix
                       // epoch of 1970.
                       time_t unix_time = static_cast<time_t>(t / 10000000ull - 11644473600ull);
                       struct tm f;
                       gmtime_r(&unix_time, &f);
                       const uint16_t v[] = {static_cast<uint16_t>(f.tm_year + 1900), static_cast<uint16_t>(f.tm_mon + 1),
                                             static_cast<uint16_t>(f.tm_mday), static_cast<uint16_t>(f.tm_hour),
                                             static_cast<uint16_t>(f.tm_min), static_cast<uint16_t>(f.tm_sec),
                                             static_cast<uint16_t>(t / 10000 % 1000), static_cast<uint16_t>(f.tm_wday)};
                       // Eight 16-bit fields in this order: year, month, day, hour, minute,
                       // second, millisecond, weekday.
                       for (int i = 0; i < 8; ++i) WriteGuestU16(a[1] + 2 * i, v[i]);
                       return 0u;
                   }))});
    }
    static uint64_t FileTime(int year, int month, int day, int hour, int minute) {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        // The inverse of the conversion above, with 0.1234567 seconds added so that the time is
        // not a whole second; the printed minute must not change through it.
        return (static_cast<uint64_t>(timegm(&t)) + 11644473600ull) * 10000000ull + 1234567;
    }
    uint32_t language = 0;
};

TEST_F(SavedGamesTest, NewestFirstSortMatchesStdSort) {
    std::mt19937 rng(3);
    // The compares go through the system library's translated file-time compare.
    for (uint32_t count : {0u, 1u, 2u, 8u, 9u, 10u, 33u, 300u}) {
        for (int round = 0; round < 20; ++round) {
            uint32_t array = 0x00600000;
            std::vector<uint64_t> times(count);
            for (uint32_t i = 0; i < count; ++i) {
                // Some ties and both halves of the 64-bit value.
                const uint64_t high = rng() % 4;  // before the low half
                // Odd rounds draw the low half from seven values, which gives ties; even rounds
                // use the full 32 bits. The high half is one of four, so both halves decide.
                times[i] = (high << 32) | (round % 2 ? rng() % 7 : rng());
                std::vector<uint8_t> record(320);
                // The filler is computed from the time, so a single byte far into the record is
                // enough to show later that the record moved with its time. The time itself is
                // stored after the filler, at +20.
                for (size_t b = 0; b < 320; ++b) record[b] = static_cast<uint8_t>(times[i] * 7 + b);
                std::memcpy(record.data() + 20, &times[i], 8);
                WriteBytes(array + 320 * i, record.data(), 320);
            }
            CallCdecl(0x174990, {array, count});
            // The times alone are sorted on the host. Records with equal times cannot be told
            // apart here, which is why their order does not matter in this test.
            std::vector<uint64_t> expected = times;
            std::sort(expected.begin(), expected.end(), std::greater<>());
            for (uint32_t i = 0; i < count; ++i) {
                uint64_t t = uint64_t{ReadGuestU32(array + 320 * i + 24)} << 32 | ReadGuestU32(array + 320 * i + 20);
                ASSERT_EQ(t, expected[i]) << count << " " << i;
                // The whole record moved with its time.
                ASSERT_EQ(ReadGuestU8(array + 320 * i + 300), static_cast<uint8_t>(t * 7 + 300));
            }
        }
    }
}

// Records with equal times keep no promised order, but the order they end in shows each
// step of the sort: the selection pass below 9 records, the middle pivot, the scans'
// bounds, which part is pushed. The model runs those steps over record numbers.
TEST_F(SavedGamesTest, EqualTimesEndInTheOrderTheSortsStepsGive) {
    // Sorts record numbers with the same steps as the guest, so that even equal times must end in
    // the same places. A change to any compare or swap below changes the expected order.
    auto model = [](std::vector<uint32_t> order, const std::vector<uint64_t>& times) {
        // a and b are places in the order, not record numbers; the result is negative when the
        // record at a is older.
        auto cmp = [&](int a, int b) {
            uint64_t x = times[order[a]], y = times[order[b]];
            return x < y ? -1 : x > y ? 1 : 0;
        };
        std::vector<std::pair<int, int>> stack;
        int first = 0, last = static_cast<int>(order.size()) - 1;
        for (;;) {
            bool next_range = true;
            // Ranges of up to 8 records are sorted by selection: the oldest is found and moved to
            // the end, then the range shrinks by one. The strict compare keeps the first of
            // several equally old ones.
            if (last - first + 1 <= 8) {
                while (last > first) {
                    int oldest = first;
                    for (int r = first + 1; r <= last; ++r)
                        if (cmp(oldest, r) > 0) oldest = r;
                    std::swap(order[oldest], order[last]);
                    --last;
                }
            } else {
                // For 9 records from 0 to 8 the middle is 0 + 9 / 2 = 4. It is moved to the front,
                // where it stays as the pivot while both scans run.
                std::swap(order[first + (last - first + 1) / 2], order[first]);
                int i = first, j = last + 1;
                for (;;) {
                    // The left scan passes over records at least as new as the pivot, the right
                    // one over records at most as new. Both pass over ties, so equal records are
                    // not swapped.
                    do ++i;
                    while (i <= last && cmp(first, i) <= 0);
                    do --j;
                    while (j > first && cmp(first, j) >= 0);
                    if (i > j) break;
                    std::swap(order[i], order[j]);
                }
                // After the scans have crossed, j is the last place of the newer part, and the
                // pivot belongs there. It takes no part in either remaining range.
                std::swap(order[first], order[j]);
                // The smaller part is worked on next and the larger one waits on the stack, which
                // keeps the stack shallow. If the smaller part has fewer than two records,
                // next_range stays true and the larger one is taken back at once.
                if (j - first - 1 < last - i) {
                    if (i < last) stack.push_back({i, last});
                    if (first + 1 < j) last = j - 1, next_range = false;
                } else {
                    if (first + 1 < j) stack.push_back({first, j - 1});
                    if (i < last) first = i, next_range = false;
                }
            }
            if (next_range) {
                if (stack.empty()) break;
                // The range pushed last is taken first; an empty stack ends the sort.
                std::tie(first, last) = stack.back();
                stack.pop_back();
            }
        }
        return order;
    };
    std::mt19937 rng(1274);
    const uint32_t array = 0x00600000;
    // 8 and 9 lie on either side of the change from selection to partition, and 200 gives several
    // levels of ranges.
    for (uint32_t count : {2u, 7u, 8u, 9u, 10u, 17u, 64u, 200u}) {
        for (int round = 0; round < 10; ++round) {
            std::vector<uint64_t> times(count);
            std::vector<uint32_t> order(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint64_t high = rng() % 2;  // before the low half; many ties
                // The times can take six values only, so larger counts are full of ties.
                times[i] = high << 32 | rng() % 3;
                order[i] = i;
                std::vector<uint8_t> record(320, 0);
                std::memcpy(record.data() + 20, &times[i], 8);
                std::memcpy(record.data() + 44, &i, 4);  // the record's number where its name goes
                WriteBytes(array + 320 * i, record.data(), 320);
            }
            CallCdecl(0x174990, {array, count});
            const std::vector<uint32_t> expected = model(order, times);
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(ReadGuestU32(array + 320 * i + 44), expected[i]) << count << " round " << round << " at " << i;
        }
    }
}

TEST_F(SavedGamesTest, FileTimesCompareAndPrintInTheConsolesLanguage) {
    std::mt19937 rng(8);
    for (int i = 0; i < 500; ++i) {
        // Each half drawn on its own, the high one first.
        const uint64_t a_high = rng() % 3, a = a_high << 32 | rng() % 5;
        const uint64_t b_high = rng() % 3, b = b_high << 32 | rng() % 5;
        uint32_t expected = a < b ? 0xFFFFFFFFu : a > b ? 1u : 0u;
        // Each time is passed as two words, low half first.
        ASSERT_EQ(CallStdcall(0x175320, {static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32),
                                         static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)}),
                  expected);
    }
    struct Row {
        uint32_t language;
        int hour, minute;
        std::u16string_view expected;
    } rows[] = {{1, 13, 5, u"3/7/2024, 1:05 pm"}, {1, 0, 30, u"3/7/2024, 12:30 am"}, {1, 12, 0, u"3/7/2024, 12:00 pm"},
                {1, 11, 59, u"3/7/2024, 11:59 am"}, {2, 13, 5, u"2024/3/7, 13:05"}, {3, 13, 5, u"7.3.2024, 13:05"},
                {0, 0, 7, u"7/3/2024, 0:07"},       {9, 23, 45, u"7/3/2024, 23:45"}};
    uint32_t out = AllocData(2048);
    for (const Row& r : rows) {
        language = r.language;
        uint64_t t = FileTime(2024, 3, 7, r.hour, r.minute);
        CallStdcall(0x175360, {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32), out});
        EXPECT_EQ(ReadWideText(out), r.expected) << r.language << " " << r.hour;
    }
    // The output address is 0. The call has to return without formatting anything.
    CallStdcall(0x175360, {1, 2, 0});  // no output: nothing happens
}

TEST_F(SavedGamesTest, SaveGameSearchOpenDirectoryAndCheck) {
    // The search: records from the system library, ended by a call with a null output.
    int found = 0, closed = 0;
    // Lays out one search record: the time at +4, the directory at +320 as 8-bit text and the name
    // at +580 as wide text. The name field reaches the record's end, 580 + 256 = 836.
    auto fill = [&](uint32_t record) {
        ++found;
        std::memset(GuestPtr(record), 0x41, 836);  // unterminated fields are cut to their sizes
        uint64_t t = 0x0000000500000007ull + found;
        WriteGuestU32(record + 4, static_cast<uint32_t>(t));
        WriteGuestU32(record + 8, static_cast<uint32_t>(t >> 32));
        WriteText(record + 320, "U:\\UDATA\\g" + std::to_string(found));
        WriteWideText(record + 580, u"Game " + std::u16string(1, u'0' + found));
        if (found == 2) std::memset(GuestPtr(record + 580), 0x42, 256);  // a name with no terminator
    };
    Fake(0x17fe52, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(ReadText(a[0]), "U:\\");
             fill(a[1]);
             return 0x4400u;
         }));
    Fake(0x17ff59, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x4400u);
             // After two records the search reports that there is no more.
             if (found == 2) return 0u;
             fill(a[1]);
             return 1u;
         }));
    Fake(0x17ffa0, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x4400u);
             ++closed;
             return 1u;
         }));
    // The time-zone setting cannot be read: local time is the stored time.
    Fake(0x17ffe4, Stdcall(5, [](GuestContext*, const auto&) { return 1u; }));
    Fake(0x17db26, Stdcall(1, [](GuestContext*, const auto&) { return 0u; }));
    uint32_t handle = AllocData(4), name = AllocData(512), root = AllocData(1024), low = AllocData(4),
             high = AllocData(4);
    WriteWideText(root, u"U:\\");
    // The caller's word decides between starting and going on: 0 starts a search at the root, any
    // other value is the handle to continue with.
    WriteGuestU32(handle, 0);  // no search open yet
    EXPECT_EQ(CallStdcall(0x175220, {handle, name, root, low, high}), 1u);
    EXPECT_EQ(ReadGuestU32(handle), 0x4400u);
    EXPECT_EQ(ReadWideText(name), u"Game 1");
    // The root buffer is used both ways: it gave the drive and now holds the directory found. The
    // later calls go by the handle and do not need the drive again.
    EXPECT_EQ(ReadWideText(root), u"U:\\UDATA\\g1");
    // The stored time was 0x500000007 plus the record's number 1, hence 8 and 5 in the two halves.
    EXPECT_EQ(ReadGuestU32(low), 8u);
    EXPECT_EQ(ReadGuestU32(high), 5u);
    EXPECT_EQ(CallStdcall(0x175220, {handle, name, root, low, high}), 1u);
    // The field has 128 characters and no terminator, so 127 are kept and the last place ends the
    // text. Each character is two filler bytes, 0x4242.
    EXPECT_EQ(ReadWideText(name), std::u16string(127, u'\x4242'));
    EXPECT_EQ(CallStdcall(0x175220, {handle, name, root, low, high}), 0u);
    EXPECT_EQ(ReadGuestU32(handle), 0x4400u);  // still open
    // A null name output asks for the end: the search is closed, the handle set to 0 and the
    // answer is 0, as it is when nothing more was found.
    EXPECT_EQ(CallStdcall(0x175220, {handle, 0, root, low, high}), 0u);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ReadGuestU32(handle), 0u);

    // Opening a saved game's directory on the user-data drive.
    WriteWords(0x2961a4, {manager});
    uint32_t code = 0;
    Fake(0x17fb20, Stdcall(6, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(ReadText(a[0]), "U:\\");
             // The call with create set passes disposition 4, open or create, and the one without
             // passes 3, which needs an existing save.
             EXPECT_EQ(a[2], code == 0 ? 4u : 3u);
             EXPECT_EQ(a[5], 260u);
             if (code == 0) WriteText(a[4], "U:\\UDATA\\0001");
             return code;
         }));
    Fake(0x31d70, [this](GuestContext* c) {  // wide_string_printf into a fresh string record
        uint32_t result = ReadGuestU32(c->esp + 4);
        std::u16string s = ReadWideText(ReadGuestU32(c->esp + 12)) + u"@" + ReadWideText(ReadGuestU32(c->esp + 16)) +
                           u"#" + u"18";
        uint32_t data = AllocData(static_cast<uint32_t>(2 * s.size() + 2));
        // Entered by hand, because AllocData memory is not known to the allocator, which is
        // expected to take the string's text back.
        heap_blocks[data] = static_cast<uint32_t>(2 * s.size() + 2);  // the string owns it
        WriteWideText(data, s);
        WriteWords(result, {data, static_cast<uint32_t>(s.size() + 1), static_cast<uint32_t>(s.size() + 1)});
        c->eax = result;
        c->esp += 4;
    });
    Fake(0x948f0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
             // Copies the three words of the string record, so that afterwards both records name
             // the same text.
             for (uint32_t i = 0; i < 12; i += 4) WriteGuestU32(c->ecx + i, ReadGuestU32(a[0] + i));
             return c->ecx;
         }));
    uint32_t out = AllocData(1024), message = AllocData(12), game = Wide(u"Quest");
    EXPECT_EQ(CallStdcall(0x1768f0, {0xDEAD, 0, game, out, 1, message}), 1u);
    EXPECT_EQ(ReadWideText(out), u"dir=U:\\UDATA\\0001");
    // From here on the library's open fails with 18, and that number must turn up in the message
    // given to the caller and in the logged one.
    code = 18;
    EXPECT_EQ(CallStdcall(0x1768f0, {0xDEAD, 0, game, out, 0, message}), 0u);
    EXPECT_EQ(ReadWideText(ReadGuestU32(message)), u"Quest@U:\\#18");
    EXPECT_EQ(lines.back().format, 0x261c98u);
    EXPECT_EQ(ReadWideText(lines.back().args[0]), u"Quest@U:\\#18");
    // Unit 9 has no root. The failure comes before the library call and is logged with its own
    // text and the unit.
    EXPECT_EQ(CallStdcall(0x1768f0, {0xDEAD, 9, game, out, 0, message}), 0u);
    EXPECT_EQ(lines.back().format, 0x261c20u);
    EXPECT_EQ(lines.back().args[0], 9u);
}

TEST_F(SavedGamesTest, AnEmptyDriveEndsTheSearchAtOnceAndANullRootClosesIt) {
    int closed = 0;
    uint32_t first_result = 0xFFFFFFFF;
    Fake(0x17fe52, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // The record is filled although the search fails, so values copied from it without a
             // look at the result would show in the outputs.
             std::memset(GuestPtr(a[1]), 0x41, 836);
             return first_result;
         }));
    Fake(0x17ffa0, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x5500u);
             ++closed;
             return 1u;
         }));
    uint32_t handle = AllocData(4), name = Wide(u"untouched"), root = AllocData(1024), low = AllocData(4),
             high = AllocData(4);
    WriteWideText(root, u"U:\\");
    WriteGuestU32(handle, 0);  // no search open yet
    // Markers in all the outputs: an empty drive must leave the name, the root and both time words
    // as the caller had them.
    WriteWords(low, {0x10C0});
    WriteWords(high, {0x41C0});
    EXPECT_EQ(CallStdcall(0x175220, {handle, name, root, low, high}), 0u);
    EXPECT_EQ(ReadGuestU32(handle), 0u);
    EXPECT_EQ(ReadWideText(name), u"untouched");
    EXPECT_EQ(ReadWideText(root), u"U:\\");
    EXPECT_EQ(ReadWords(low, 1)[0], 0x10C0u);
    EXPECT_EQ(ReadWords(high, 1)[0], 0x41C0u);
    // No handle was obtained, so there is nothing to close.
    EXPECT_EQ(closed, 0);
    // An open search ended by a null root (the name output given).
    WriteWords(handle, {0x5500});
    // A null root ends the search as a null name does, even with the name output given.
    EXPECT_EQ(CallStdcall(0x175220, {handle, name, 0, low, high}), 0u);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ReadGuestU32(handle), 0u);
}

TEST_F(SavedGamesTest, SaveGameCheckLoadsThePackageAndReadsItsArchive) {
    uint32_t error_object = AllocData(16);
    // The check uses the error object in this global word. Its +4 word must be 1 while the save is
    // opened and 0 again when the check returns, in the failing rows too.
    WriteWords(0x296194, {error_object});
    uint32_t self = AllocData(256), vtable = AllocData(256), owner = AllocData(64);
    WriteWords(self, {vtable});
    WriteWords(self + 104, {owner});
    WriteWords(owner + 24, {0x0A0A});
    uint32_t opened = 1, closed = 0, registered = 0, linked = 0;
    std::vector<uint32_t> open_args;
    // Opening the save gives the path of its file through the fourth argument; the loader is
    // expected to get exactly this path.
    WriteWords(vtable + 220, {FakeAt(Stdcall(6, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, self);
                   EXPECT_EQ(ReadGuestU32(error_object + 4), 1u);
                   open_args = a;
                   WriteWideText(a[3], u"U:\\UDATA\\0001\\SaveMeta.xbx");
                   return opened;
               }))});
    WriteWords(vtable + 224, {FakeAt(Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   // The close gets the same three identifiers as the check and a final 0.
                   EXPECT_EQ(a, (std::vector<uint32_t>{11, 22, 33, 0}));
                   ++closed;
                   return 0u;
               }))});
    uint32_t loader = AllocData(2400), loader_vtable = AllocData(64), archive = AllocData(100);
    uint32_t destroyed = 0;
    WriteWords(loader, {loader_vtable});
    WriteWords(loader_vtable + 12, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[0], 1u);
                   ++destroyed;
                   return 0u;
               }))});
    uint32_t description_text = Wide(u"A saved game");
    // The description is a string record inside the loader, at +2288: text address, length and
    // capacity.
    WriteWords(loader + 2288, {description_text, 13, 13});
    Fake(0x2da90, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x229908u);
             ++registered;
             return 0xC1A55u;
         }));
    Fake(0x27bb0, Cdecl(0, [&](GuestContext*, const auto&) { return ++linked; }));
    Fake(0x365f0, Cdecl(0, [](GuestContext*, const auto&) { return 0x7A7Au; }));
    bool allocates = true, constructs = true;
    // Two separate ways to have no loader: the allocation gives 0, or the construction does. Both
    // must be survived without touching the loader.
    Fake(0x3e480, Cdecl(7, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a, (std::vector<uint32_t>{0xC1A55, 0x7A7A, 0, 0, 0, error_object, 0}));
             return allocates ? loader : 0u;
         }));
    Fake(0x2d2d0, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, loader);
             EXPECT_EQ(a[0], 0x0A0Au);
             EXPECT_EQ(ReadWideText(a[1]), u"U:\\UDATA\\0001\\SaveMeta.xbx");
             EXPECT_EQ(a[2], owner);
             EXPECT_EQ(a[3], 0u);
             return constructs ? c->ecx : 0u;
         }));
    Fake(0x948f0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
             for (uint32_t i = 0; i < 12; i += 4) WriteGuestU32(c->ecx + i, ReadGuestU32(a[0] + i));
             return c->ecx;
         }));
    struct Row {
        // The columns after the open's result are the archive's presence, its error word, its
        // verified word and the loader's problem word. Only the first row, with the file open,
        // loaded, free of errors and verified, answers 1.
        uint32_t opened, archive, error, verified, problem, result;
        bool message, description, allocates = true, constructs = true;
    } rows[] = {
        {1, 1, 0, 1, 0, 1, false, true}, {1, 1, 0, 0, 0, 0, true, true},  {1, 1, 1, 1, 0, 0, false, false},
        {1, 0, 0, 0, 0, 0, false, false}, {1, 1, 0, 1, 1, 0, false, true}, {0, 1, 0, 1, 0, 0, false, false},
        // No loader: nothing is read from it and nothing destroyed, but the close runs.
        {1, 1, 0, 1, 1, 0, false, false, false, true}, {1, 1, 0, 1, 1, 0, false, false, true, false},
    };
    for (const Row& r : rows) {
        opened = r.opened;
        allocates = r.allocates;
        constructs = r.constructs;
        // The loader keeps its problem word at +208 and its archive at +212; the archive has the
        // error word at +44 and the verified word at +68.
        WriteWords(loader + 212, {r.archive ? archive : 0});
        WriteWords(loader + 208, {r.problem});
        WriteWords(archive + 44, {r.error});
        WriteWords(archive + 68, {r.verified});
        uint32_t description = AllocData(12), message = AllocData(12);
        WriteWords(description, {0, 0, 0});  // the caller's strings, constructed empty
        WriteWords(message, {0, 0, 0});
        size_t lines_before = lines.size();
        uint32_t destroyed_before = destroyed, closed_before = closed;
        EXPECT_EQ(CallThiscall(0x176a30, self, {11, 22, 33, description, message}), r.result);
        EXPECT_EQ(open_args[4], 0u);
        EXPECT_EQ(open_args[5], message);
        // The message is set for one reason here: an archive without an error whose signature was
        // not verified.
        EXPECT_EQ(ReadGuestU32(message + 4) != 0 && ReadWideText(ReadGuestU32(message)) == u"unsigned!", r.message);
        EXPECT_EQ(ReadGuestU32(description) == description_text, r.description);
        // One close per check, even when the open itself failed.
        EXPECT_EQ(closed, closed_before + 1);
        EXPECT_EQ(destroyed, destroyed_before + (r.opened && r.allocates && r.constructs ? 1 : 0));
        EXPECT_EQ(ReadGuestU32(error_object + 4), 0u);
        std::vector<uint32_t> formats;
        for (size_t i = lines_before; i < lines.size(); ++i) {
            formats.push_back(lines[i].format);
            // The unsigned file's line names the message; the loader's problem, the second
            // and third values.
            if (lines[i].format == 0x261dc8) EXPECT_EQ(ReadWideText(lines[i].args[0]), u"unsigned!");
            if (lines[i].format == 0x261d78)
                EXPECT_EQ(std::vector<uint32_t>(lines[i].args.begin(), lines[i].args.begin() + 2),
                          (std::vector<uint32_t>{22, 33}));
        }
        std::vector<uint32_t> expected;
        if (r.message) expected.push_back(0x261dc8);
        // A problem in the loader is logged only if there is a loader, which the last two rows
        // leave out.
        if (r.problem && r.allocates && r.constructs) expected.push_back(0x261d78);
        EXPECT_EQ(formats, expected);
    }
    // Eight checks, but the class was registered and linked once: the routine remembers the result
    // from the first call.
    EXPECT_EQ(registered, 1u);
    EXPECT_EQ(linked, 1u);
}

}  // namespace

// ---------------------------------------------------------------------------
// The start-up module's file-manager routines: drive choice, sizes and directories.

namespace {

// Fakes the library's find and remove-directory calls over the host folder, and the guest's string
// and array helpers with memory that the allocator knows, so that the guest can free the results
// and the tests can count what is left.
class DirectoryTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        WriteWideText(0x229ca0, u"*");
        WriteWideText(0x2303fc, u"Skip.Me");
        WriteWideText(0x262a24, u"..");
        WriteSlots(ReadGuestU32(manager), {{36, 0x178950}, {40, 0x178a50}});
        // The find routines over the host folder, in name order.
        Fake(0x180315, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string pattern = HostPath(ReadText(a[0]));
                 EXPECT_EQ(pattern.back(), '*');
                 found.clear();
                 // Takes off the final separator and the star, leaving the folder itself.
                 std::string folder = pattern.substr(0, pattern.size() - 2);
                 if (!std::filesystem::is_directory(folder)) return Fail(3, 0xFFFFFFFFu);
                 for (auto& e : std::filesystem::directory_iterator(folder))
                     found.push_back({e.path().filename().string(), e.is_directory()});
                 // The host iterator does not give "..", which the guest has to skip, so it is
                 // added by hand; sorting makes the order independent of the host.
                 found.push_back({"..", true});
                 std::sort(found.begin(), found.end());
                 // An existing but empty result ends with 18 and no handle. Because ".." was
                 // added, that does not happen for an existing folder.
                 return NextFound(a[1]) ? 0x6600u : Fail(18, 0xFFFFFFFFu);
             }));
        Fake(0x180422, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x6600u);
                 return NextFound(a[1]) ? 1u : Fail(18, 0);
             }));
        Fake(0x17f643, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string path = HostPath(ReadText(a[0]));
                 removed_directories.push_back(ReadText(a[0]));
                 if (!std::filesystem::is_directory(path)) return Fail(2, 0);
                 // A folder with contents is refused with 145, so the guest has to empty it before
                 // it can be removed.
                 if (!std::filesystem::is_empty(path)) return Fail(145, 0);
                 std::filesystem::remove(path);
                 return 1u;
             }));
        // Path joins and the array assignment, with storage the allocator knows.
        Fake(0x4b3b0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 MakeString(a[0], StringOf(c->ecx) + u"\\" + ReadWideText(a[1]));
                 return a[0];
             }));
        Fake(0x4d030, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 MakeString(a[0], StringOf(c->ecx) + u"\\" + StringOf(a[1]));
                 return a[0];
             }));
        Fake(0x327c0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The assignment fake drops whatever the destination held, which is right for an
                 // empty array only; the check guards that.
                 EXPECT_EQ(ReadGuestU32(c->ecx + 4), 0u);
                 uint32_t n = ReadGuestU32(a[0] + 4), data = HeapData(12 * n);
                 for (uint32_t i = 0; i < n; ++i) MakeString(data + 12 * i, StringOf(ReadGuestU32(a[0]) + 12 * i));
                 WriteWords(c->ecx, {data, n, n});
                 return c->ecx;
             }));
    }
    bool NextFound(uint32_t record) {
        if (found.empty()) return false;
        auto [name, directory] = found.front();
        // Each call uses up one entry, so first and next share a single list and two searches at
        // the same time would disturb each other.
        found.erase(found.begin());
        std::memset(GuestPtr(record), 0, 320);
        // A directory has 0x10 and a file 0x27, several bits without 0x10, so code that compared
        // the whole word with one value would be caught.
        WriteGuestU32(record, directory ? 0x10 : 0x27);  // a file's other attribute bits set
        WriteText(record + 44, name);
        return true;
    }
    uint32_t HeapData(uint32_t bytes) {
        uint32_t a = AllocData(bytes + 2);
        // Entering the block in heap_blocks lets the guest's allocator take it back, and leaves a
        // trace if it does not.
        heap_blocks[a] = bytes + 2;
        return a;
    }
    void MakeString(uint32_t string, const std::u16string& text) {
        uint32_t data = HeapData(static_cast<uint32_t>(2 * text.size() + 2));
        WriteWideText(data, text);
        WriteWords(string, {data, static_cast<uint32_t>(text.size() + 1), static_cast<uint32_t>(text.size() + 1)});
    }
    // The count at +4 decides, not the pointer: an empty string may carry any address in its first
    // word.
    std::u16string StringOf(uint32_t string) { return ReadGuestU32(string + 4) ? ReadWideText(ReadGuestU32(string)) : u""; }
    std::vector<std::u16string> Find(std::u16string_view pattern, uint32_t files, uint32_t directories) {
        uint32_t result = AllocData(12);
        // The caller gives raw room, so the routine must build the array and may not free what
        // seems to be in it.
        WriteWords(result, {0xBAD, 0xBAD, 0xBAD});  // uninitialised room
        EXPECT_EQ(CallThiscall(0x178a50, manager, {result, Wide(pattern), files, directories}), result);
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < ReadGuestU32(result + 4); ++i) names.push_back(StringOf(ReadGuestU32(result) + 12 * i));
        return names;
    }

    std::vector<std::pair<std::string, bool>> found;
    std::vector<std::string> removed_directories;
};

TEST_F(DirectoryTest, DriveChoiceAndFileSizes) {
    PutFile("Q:\\pre\\z.bin", Pattern(10, 1));
    PutFile("Z:\\pre\\z.bin", Pattern(1234, 1));
    PutFile("Q:\\pre\\empty.bin", {});
    // The last argument is the preferred drive, 2 for Z, and the one before it the drive to fall
    // back on.
    EXPECT_EQ(CallThiscall(kPreferExisting, manager, {Wide(u"z.bin"), 0, 2}), kPathBuffer);
    EXPECT_EQ(ReadWideText(kPathBuffer), u"Z:\\pre\\z.bin");
    // The file is on neither T nor Z. The result is the fallback path on T, which shows that the
    // routine does not check whether that one exists.
    EXPECT_EQ(CallThiscall(kPreferExisting, manager, {Wide(u"empty.bin"), 3, 2}), kPathBuffer);
    EXPECT_EQ(ReadWideText(kPathBuffer), u"T:\\pre\\empty.bin");
    // 1234 is the size of the copy on Z; the copy on the ordinary drive has 10 bytes.
    EXPECT_EQ(CallThiscall(kFileSize, manager, {Wide(u"z.bin")}), 1234u);
    EXPECT_EQ(CallThiscall(kFileSize, manager, {Wide(u"empty.bin")}), 0u);
    // An empty file gives 0 and a missing one 0xFFFFFFFF, so the two can be told apart.
    EXPECT_EQ(CallThiscall(kFileSize, manager, {Wide(u"none.bin")}), 0xFFFFFFFFu);
    // Every probe that opened a file closed it again: z.bin twice on Z, empty.bin once.
    EXPECT_EQ(closes.size(), 4u);
}

TEST_F(DirectoryTest, FindListsNamesByKindAndSkipsTheTwoNames) {
    PutFile("Q:\\pre\\f\\b.txt", {1});
    PutFile("Q:\\pre\\f\\a.txt", {2});
    // The name to skip is stored as "Skip.Me", so leaving this file out takes a compare that
    // ignores case.
    PutFile("Q:\\pre\\f\\SKIP.ME", {3});
    std::filesystem::create_directories(HostPath("Q:\\pre\\f\\dir"));
    EXPECT_EQ(Find(u"Q:\\pre\\f\\*", 1, 0), (std::vector<std::u16string>{u"a.txt", u"b.txt"}));
    EXPECT_EQ(Find(u"Q:\\pre\\f\\*", 0, 1), (std::vector<std::u16string>{u"dir"}));
    EXPECT_EQ(Find(u"Q:\\pre\\f\\*", 1, 1), (std::vector<std::u16string>{u"a.txt", u"b.txt", u"dir"}));
    // With neither kind wanted the search still runs to its end and closes its handle, as the
    // count below includes it.
    EXPECT_TRUE(Find(u"Q:\\pre\\f\\*", 0, 0).empty());
    // Each search that opened is closed; one that found nothing has no handle to close.
    EXPECT_EQ(closes, (std::vector<uint32_t>(4, 0x6600)));
    EXPECT_TRUE(Find(u"Q:\\pre\\none\\*", 1, 1).empty());
    EXPECT_EQ(closes.size(), 4u);
    // The wrapper's find goes to the wrapped manager's slot +40.
    uint32_t wrapper = AllocData(8), result = AllocData(12);
    // The wrapper's +4 word is the wrapped manager, and the result room passes through unchanged.
    WriteWords(wrapper, {0, manager});
    EXPECT_EQ(CallThiscall(0x178d60, wrapper, {result, Wide(u"Q:\\pre\\f\\*"), 0, 1}), result);
    EXPECT_EQ(ReadGuestU32(result + 4), 1u);
}

TEST_F(DirectoryTest, DirectoriesAreDeletedWithTheirContents) {
    PutFile("Q:\\pre\\t\\a.txt", {1});
    PutFile("Q:\\pre\\t\\sub\\b.txt", {2});
    PutFile("Q:\\pre\\t\\sub\\deeper\\c.txt", {3});
    // The tree delete has to use even-if-read-only for the files, or this one would stop it
    // halfway down.
    read_only.insert(HostPath("Q:\\pre\\t\\sub\\b.txt"));
    EXPECT_EQ(CallThiscall(0x178950, manager, {Wide(u"Q:\\pre\\t"), 1, 1}), 1u);
    EXPECT_FALSE(std::filesystem::exists(HostPath("Q:\\pre\\t")));
    // The top directory is the last one removed, after its contents.
    EXPECT_EQ(removed_directories.back(), "Q:\\pre\\t");
    // Without tree a missing directory is fine unless it must exist; a full one fails.
    EXPECT_EQ(CallThiscall(0x178950, manager, {Wide(u"Q:\\pre\\t"), 0, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x178950, manager, {Wide(u"Q:\\pre\\t"), 1, 0}), 0u);
    PutFile("Q:\\pre\\u\\x.txt", {1});
    // Without tree the contents are not touched, so the library refuses the full directory and the
    // answer is 0.
    EXPECT_EQ(CallThiscall(0x178950, manager, {Wide(u"Q:\\pre\\u"), 0, 0}), 0u);
    // A delete that fails stops the walk: what went before stays deleted.
    PutFile("Q:\\pre\\u\\y.txt", {1});
    uint32_t vtable = ReadGuestU32(manager);
    std::vector<std::u16string> deletes;
    // The slot for deleting files now answers 1 once and then 0. The second and third arguments
    // must be 1: the file must exist and may be read-only.
    WriteWords(vtable + 12, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[1], 1u);
                   EXPECT_EQ(a[2], 1u);
                   deletes.push_back(ReadWideText(a[0]));
                   return deletes.size() == 1 ? 1u : 0u;
               }))});
    const size_t removals = removed_directories.size();
    EXPECT_EQ(CallThiscall(0x178630, manager, {Wide(u"Q:\\pre\\u"), 1, 1}), 0u);
    EXPECT_EQ(deletes, (std::vector<std::u16string>{u"Q:\\pre\\u\\x.txt", u"Q:\\pre\\u\\y.txt"}));
    EXPECT_EQ(removed_directories.size(), removals);  // nothing after the failed delete
    // An empty path is refused, since it would stand for the contents of no particular directory.
    EXPECT_EQ(CallThiscall(0x178630, manager, {Wide(u""), 1, 1}), 0u);
    Fake(0x31720, [](GuestContext*) { throw std::runtime_error("assert"); });
    EXPECT_THROW(CallThiscall(0x178630, manager, {Wide(u"Q:\\pre\\u"), 1, 0}), std::runtime_error);
    // Every temporary string and listing was given back.
    for (auto& [block, size] : heap_blocks) EXPECT_LT(block, kFixtureData) << std::hex << block << " " << size;
}

// The name texts of the host guards open on the guest stack, innermost first; each adds
// its routine's name alone (no second line).
std::vector<uint32_t> OpenGuardNames(GuestContext* c) {
    std::vector<uint32_t> names;
    // Follows the guest's exception registrations from the word at fs:0. Each record starts with
    // the address of the next outer one, and 0xFFFFFFFF ends the chain.
    for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
        // The handler address at +4 tells the host guards from other registrations; a guard's name
        // text is at +8.
        if (ReadGuestU32(reg + 4) != 0x10fe8) continue;
        EXPECT_EQ(ReadGuestU32(reg + 12), 0u);
        EXPECT_EQ(ReadGuestU32(reg + 16), 0u);
        names.push_back(ReadGuestU32(reg + 8));
    }
    return names;
}

// Each guarded routine runs under a guard of its own name text, so that an exception
// passing it adds the name to the error history; the call checks close them again.
TEST_F(DirectoryTest, EachGuardedRoutineRunsUnderItsOwnName) {
    constexpr uint32_t kFileSizeName = 0x2625c8, kContentsName = 0x262958, kDirectoryName = 0x2629a8,
                       kFindName = 0x2629ec;
    std::vector<std::vector<uint32_t>> seen;
    // The faked conversion gives a path that does not exist, so the size routine runs through both
    // of its conversions, one for each drive, and ends with 0xFFFFFFFF.
    uint32_t vtable = ReadGuestU32(manager), missing = Wide(u"Q:\\pre\\none.bin");
    WriteWords(vtable + 72, {FakeAt(Stdcall(2, [&](GuestContext* c, const auto&) {
                   seen.push_back(OpenGuardNames(c));
                   return missing;
               }))});
    EXPECT_EQ(CallThiscall(kFileSize, manager, {Wide(u"x.bin")}), 0xFFFFFFFFu);
    // Failing the find at once keeps the listings empty, so the tree form goes through its steps
    // without a file or folder to delete.
    Fake(0x180315, Stdcall(2, [&](GuestContext* c, const auto&) {
             seen.push_back(OpenGuardNames(c));
             return Fail(3, 0xFFFFFFFFu);
         }));
    Find(u"Q:\\pre\\*", 1, 1);
    Fake(0x17f643, Stdcall(1, [&](GuestContext* c, const auto&) {
             seen.push_back(OpenGuardNames(c));
             return 1u;
         }));
    EXPECT_EQ(CallThiscall(0x178950, manager, {Wide(u"Q:\\pre\\d"), 1, 0}), 1u);
    // The tree form: the contents' two listings, then the emptied directory through slot +36.
    EXPECT_EQ(CallThiscall(0x178950, manager, {Wide(u"Q:\\pre\\d"), 1, 1}), 1u);
    // Each inner list is one fake call, innermost guard first. The directory routine's name comes
    // twice in the last one because the contents routine calls it again for the emptied directory.
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{kFileSizeName},
                                                        {kFileSizeName},
                                                        {kFindName},
                                                        {kDirectoryName},
                                                        {kFindName, kContentsName, kDirectoryName},
                                                        {kFindName, kContentsName, kDirectoryName},
                                                        {kDirectoryName, kContentsName, kDirectoryName}}));
}

// While the contents are deleted, each temporary that lives waits as an unwind action
// inside the routine's guard, innermost first: the joined name, the listing, the pattern,
// the path's string.
TEST_F(DirectoryTest, TheContentsTemporariesAreDestroyedWhenAnExceptionPasses) {
    PutFile("Q:\\pre\\v\\a.txt", {1});
    std::filesystem::create_directories(HostPath("Q:\\pre\\v\\sub"));
    std::vector<std::vector<uint32_t>> chains;
    uint32_t vtable = ReadGuestU32(manager);
    // Taken while the slot is running, the list of registrations shows which temporaries would be
    // destroyed if an exception started there.
    WriteWords(vtable + 12, {FakeAt(Stdcall(3, [&](GuestContext* c, const auto&) {
                   chains.push_back(HostRegistrations(c));
                   return 1u;
               }))});
    WriteWords(vtable + 36, {FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   chains.push_back(HostRegistrations(c));
                   // The subdirectory is asked for with tree 1 and the directory itself with tree
                   // 0, so the third argument tells the two calls apart.
                   return a[2] == 1 ? 1u : 0u;  // the subdirectory goes, the directory itself fails
               }))});
    EXPECT_EQ(CallThiscall(0x178630, manager, {Wide(u"Q:\\pre\\v"), 1, 1}), 0u);
    ASSERT_EQ(chains.size(), 3u);
    ASSERT_EQ(chains[0].size(), 9u);
    // The four temporaries are 12-byte records side by side: the path's string, the pattern, the
    // listing and the joined name. The rest of the expected addresses follow from the first.
    const uint32_t base = chains[0][7], pattern = base + 12, list = base + 24, full = base + 36;
    // An action is a pair, the destroying routine and its object. 0x12000 is used for the three
    // strings and 0x122a0 for the listing, and the guard's own name closes the list.
    const std::vector<uint32_t> outer = {0x12000, pattern, 0x12000, base, 0x262958};
    std::vector<uint32_t> inner = {0x12000, full, 0x122a0, list};
    inner.insert(inner.end(), outer.begin(), outer.end());
    EXPECT_EQ(chains[0], inner);   // deleting the file
    EXPECT_EQ(chains[1], inner);   // deleting the subdirectory
    // By then the joined name and the listing are gone again, so an exception must not destroy
    // them a second time.
    EXPECT_EQ(chains[2], outer);   // removing the emptied directory
}

TEST_F(DirectoryTest, ConfigurationFactory) {
    std::vector<uint32_t> constructed;
    Fake(0xceb60, [&](GuestContext* c) {
        constructed.push_back(c->ecx);
        // The constructor's answer is not the object's address, and the comparison below is with
        // the address it was given in ecx.
        c->eax = 0x1234;
        c->esp += 4;
    });
    uint32_t object = CallCdecl(0x178d90);
    ASSERT_NE(object, 0u);
    EXPECT_EQ(constructed, (std::vector<uint32_t>{object}));
    EXPECT_EQ(LastAllocation().size, 48u);
    EXPECT_EQ(LastAllocation().tag, 0x2295b8u);
    // No memory: 0, and nothing constructed.
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    // The allocator's first slot now answers 0, and the list of constructed objects must not grow.
    WriteWords(ReadGuestU32(allocator), {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    EXPECT_EQ(CallCdecl(0x178d90), 0u);
    EXPECT_EQ(constructed.size(), 1u);
}

}  // namespace

// ---------------------------------------------------------------------------
// The game-file cache copy.

namespace {

// Copies files from a source folder to a cache folder, either in one library copy through a
// temporary file or in chunks under a device lock. The lock calls and the yields go into one list,
// so their order to each other can be checked.
class CacheCopyTest : public SavedGamesTest {
protected:
    void SetUp() override {
        SavedGamesTest::SetUp();
        WriteText(0x2600b8, "tmpcopy.$$$");
        WriteWideText(0x2316e4, u"\\");
        WriteWideText(0x260280, u"Q:/src/%s");
        WriteWideText(0x260174, u"copy %s");
        WriteWideText(0x260274, u"W:%s");
        output_device = InstallOutputDevice(0x2c2efc);
        WriteWords(0x477784, {0});  // no lock owner until a test sets one
        Fake(0x190276, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteText(a[0], ReadText(a[1]));
                 return 0u;
             }));
        Fake(0x17f5bf, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 moves.push_back({ReadText(a[0]), ReadText(a[1]), a[2]});
                 std::string from = HostPath(ReadText(a[0])), to = HostPath(ReadText(a[1]));
                 // Bit 0 of the flags allows the move to replace an existing target.
                 if (!(a[2] & 1) && std::filesystem::exists(to)) return Fail(183, 0);
                 std::filesystem::rename(from, to);
                 return 1u;
             }));
        Fake(0x17df11, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 char link[512];
                 std::string fd = "/proc/self/fd/" + std::to_string(a[0] - 0x1000);
                 ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
                 std::string host(link, n > 0 ? n : 0);
                 uint64_t t = 0;
                 for (auto& [guest, time] : times)
                     if (std::filesystem::exists(HostPath(guest)) && std::filesystem::equivalent(HostPath(guest), host))
                         t = time;
                 WriteGuestU32(a[3], static_cast<uint32_t>(t));
                 WriteGuestU32(a[3] + 4, static_cast<uint32_t>(t >> 32));
                 return 1u;
             }));
        Fake(0x17d324, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0, 1}));
                 // 9 is no lock mode; it marks the yield in the list of lock calls.
                 lock_calls.push_back({0, 9});  // a yield, between the lock calls
                 return 0u;
             }));
    }
    uint32_t Narrow(const std::string& s) {
        uint32_t a = AllocData(static_cast<uint32_t>(s.size() + 1));
        WriteText(a, s);
        return a;
    }
    // An engine whose +76 render device records its lock calls (slot 100).
    void InstallLockOwner() {
        uint32_t engine = AllocData(128), device = AllocData(16), vtable = AllocData(512);
        // The way to the lock is engine +76, the device, its table and there slot 100 at byte 400.
        // A break in this chain would show as missing lock calls.
        WriteWords(engine + 76, {device});
        WriteWords(device, {vtable});
        WriteWords(vtable + 400, {FakeAt(Stdcall(2, [this, device](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, device);
                       lock_calls.push_back({a[0], a[1]});
                       return 1u;
                   }))});
        // The engine is registered through the guest's own routine, which is thereby tested too.
        CallCdecl(0x171af0, {engine});
        EXPECT_EQ(ReadGuestU32(0x477784), engine);
    }
    struct Move {
        std::string from, to;
        uint32_t flags;
    };
    std::vector<Move> moves;
    std::vector<std::pair<uint32_t, uint32_t>> lock_calls;
    std::map<std::string, uint64_t> times;
    uint32_t output_device = 0;
};

TEST_F(CacheCopyTest, ChangedFilesAreCopiedEitherWay) {
    std::vector<uint8_t> data = Pattern(40000, 2);
    PutFile("D:\\game\\a.bin", data);
    PutFile("Q:\\pre\\c\\a.bin", Pattern(40000, 3));
    times["D:\\game\\a.bin"] = 500;
    times["Q:\\pre\\c\\a.bin"] = 500;
    // Same time and size: nothing happens.
    CallCdecl(0x171d00, {Narrow("D:\\game\\a.bin"), Narrow("Q:\\pre\\c\\a.bin"), 1});
    // Equal time and size are enough to skip the copy, even though the contents differ; the target
    // keeps its old bytes.
    EXPECT_TRUE(copies.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(HostBytes("Q:\\pre\\c\\a.bin"), Pattern(40000, 3));
    // A newer source: without a lock owner even a locked copy replaces through a
    // temporary file beside the target.
    times["D:\\game\\a.bin"] = 501;
    CallCdecl(0x171d00, {Narrow("D:\\game\\a.bin"), Narrow("Q:\\pre\\c\\a.bin"), 1});
    ASSERT_EQ(copies.size(), 1u);
    // The copy goes to a temporary name in the target's folder, and the move then puts it in
    // place, so the target is never seen half written.
    EXPECT_EQ(copies[0].to, "Q:\\pre\\c\\tmpcopy.$$$");
    EXPECT_EQ(copies[0].fail_if_exists, 0u);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].to, "Q:\\pre\\c\\a.bin");
    EXPECT_EQ(moves[0].flags, 1u);
    EXPECT_EQ(HostBytes("Q:\\pre\\c\\a.bin"), data);
    EXPECT_EQ(ReadWideText(0x477788), u"copy D:\\game\\a.bin");
    EXPECT_EQ(FormatsOn(log_device), (std::vector<uint32_t>{0x26013c}));
    EXPECT_EQ(made_directories, (std::vector<std::string>{"Q:\\pre\\c"}));
    // A size difference with a lock owner: 16 KB chunks, the lock given back for each
    // write and yield.
    InstallLockOwner();
    // The target is newer this time, 900 against 501, but has 10 bytes. The size difference alone
    // causes the copy.
    PutFile("Q:\\pre\\c\\a.bin", Pattern(10, 3));
    times["Q:\\pre\\c\\a.bin"] = 900;
    reads.clear();
    CallCdecl(0x171d00, {Narrow("D:\\game\\a.bin"), Narrow("Q:\\pre\\c\\a.bin"), 0x101});
    EXPECT_EQ(HostBytes("Q:\\pre\\c\\a.bin"), data);
    EXPECT_EQ(moves.size(), 1u);
    // 40,000 bytes are 16,384 + 16,384 + 7232.
    EXPECT_EQ(writes, (std::vector<uint32_t>{16384, 16384, 7232}));
    const std::vector<std::pair<uint32_t, uint32_t>> expected{
        {5445, 2}, {5445, 0}, {0, 9}, {5445, 2}, {5445, 0}, {0, 9}, {5445, 2},
        {5445, 0}, {0, 9},    {5445, 2}, {5445, 0}};
    EXPECT_EQ(lock_calls, expected);
    // A locked copy to a target that cannot be made closes the source and fails.
    lock_calls.clear();
    EXPECT_EQ(CallCdecl(0x171b00, {Narrow("D:\\game\\a.bin"), Narrow("Q:\\none\\x\\a.bin"), 1, 0}), 0u);
    // The target is opened before the lock is taken, so this failure leaves no lock behind.
    EXPECT_TRUE(lock_calls.empty());
    // A failed copy is logged on the output device with the error's text.
    EXPECT_EQ(CallCdecl(0x171b00, {Narrow("D:\\game\\gone.bin"), Narrow("Q:\\pre\\c\\g.bin"), 0, 0}), 0u);
    CallCdecl(0x171d00, {Narrow("D:\\game\\a.bin"), Narrow("Q:\\none\\x\\a.bin"), 0});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().device, output_device);
    EXPECT_EQ(lines.back().format, 0x2600c8u);
    EXPECT_EQ(lines.back().args[3], 0x245948u);
    // Keep-existing moves without replacing.
    PutFile("Q:\\pre\\k.bin", {7});
    // The last argument keeps an existing target: the move is made with flags 0, fails on the
    // existing file, and the old byte is still there.
    EXPECT_EQ(CallCdecl(0x171b00, {Narrow("D:\\game\\a.bin"), Narrow("Q:\\pre\\k.bin"), 0, 1}), 0u);
    EXPECT_EQ(moves.back().flags, 0u);
    EXPECT_EQ(HostBytes("Q:\\pre\\k.bin"), (std::vector<uint8_t>{7}));
}

// Empty sources copy as empty targets both ways; a locked copy whose source is missing
// takes no lock; a sharing violation is logged with its own text after both paths and the
// error number.
TEST_F(CacheCopyTest, EmptyFilesMissingSourcesAndSharingViolations) {
    const std::vector<uint8_t> stale{1, 2, 3};
    PutFile("D:\\game\\e.bin", std::vector<uint8_t>{});
    PutFile("Q:\\pre\\c\\e.bin", stale);
    EXPECT_EQ(CallCdecl(0x171b00, {Narrow("D:\\game\\e.bin"), Narrow("Q:\\pre\\c\\e.bin"), 1, 0}), 1u);
    // The lock was asked for, but no engine is registered, so the routine chose the plain copy.
    EXPECT_EQ(copies.size(), 1u);  // no lock owner: the replacing copy
    EXPECT_TRUE(HostBytes("Q:\\pre\\c\\e.bin").empty());
    InstallLockOwner();
    PutFile("Q:\\pre\\c\\e.bin", stale);
    writes.clear();
    // With the engine registered the chunk loop runs: the number of library copies does not grow.
    // The first read finds nothing, so the lock is taken and given back once and no write is made.
    EXPECT_EQ(CallCdecl(0x171b00, {Narrow("D:\\game\\e.bin"), Narrow("Q:\\pre\\c\\e.bin"), 1, 0}), 1u);
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_TRUE(HostBytes("Q:\\pre\\c\\e.bin").empty());
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(lock_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{5445, 2}, {5445, 0}}));
    lock_calls.clear();
    EXPECT_EQ(CallCdecl(0x171b00, {Narrow("D:\\game\\none.bin"), Narrow("Q:\\pre\\c\\n.bin"), 1, 0}), 0u);
    EXPECT_TRUE(lock_calls.empty());
    EXPECT_FALSE(std::filesystem::exists(HostPath("Q:\\pre\\c\\n.bin")));

    // Makes the library copy fail with 32, a sharing violation, to see which text the failure is
    // logged with.
    Fake(0x17e484, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>&) { return Fail(32, 0); }));
    times["D:\\game\\e.bin"] = 9;
    lines.clear();
    CallCdecl(0x171d00, {Narrow("D:\\game\\e.bin"), Narrow("Q:\\pre\\c\\e.bin"), 0});
    ASSERT_FALSE(lines.empty());
    const LoggedLine& failed = lines.back();
    EXPECT_EQ(failed.device, output_device);
    EXPECT_EQ(failed.format, 0x2600c8u);
    EXPECT_EQ(ReadWideText(failed.args[0]), u"D:\\game\\e.bin");
    EXPECT_EQ(ReadWideText(failed.args[1]), u"Q:\\pre\\c\\e.bin");
    EXPECT_EQ(failed.args[2], 32u);
    EXPECT_EQ(failed.args[3], 0x260118u);
}

TEST_F(CacheCopyTest, PackageListCopiesEachNameTimedInOneLoadBracket) {
    WriteWideText(0x260218, u"L");
    PutFile("Q:\\src\\sub\\a.bin", Pattern(100, 1));
    PutFile("Q:\\src\\b.bin", Pattern(50, 2));
    std::filesystem::create_directories(HostPath("W:"));
    // Tokens split at blanks; the list pointer moves on.
    Fake(0x31840, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
             uint32_t p = ReadGuestU32(a[0]);
             while (ReadGuestU16(p) == u' ') p += 2;
             std::u16string t;
             while (ReadGuestU16(p) != 0 && ReadGuestU16(p) != u' ') {
                 t += static_cast<char16_t>(ReadGuestU16(p));
                 p += 2;
             }
             // The caller's pointer is moved behind the token, which is how the guest gets through
             // the list one name at a time. An empty token answers 0 and ends it.
             WriteGuestU32(a[0], p);
             if (t.empty()) return 0u;
             uint32_t data = AllocData(static_cast<uint32_t>(2 * t.size() + 2));
             heap_blocks[data] = static_cast<uint32_t>(2 * t.size() + 2);
             WriteWideText(data, t);
             WriteWords(a[1], {data, static_cast<uint32_t>(t.size() + 1), static_cast<uint32_t>(t.size() + 1)});
             return 1u;
         }));
    double clock = 10.0;
    int brackets = 0;
    Fake(0x27420, [&](GuestContext* c) {
        // Floating-point results are returned on the guest's FPU stack, so the value is pushed
        // there and eax is left alone.
        guest::FpuPush(c, clock);
        // Two clocks share one counter with different steps, 2.5 here and 0.25 in the other, so
        // each measured difference tells which readings it was made from.
        clock += 2.5;
        c->esp += 4;
    });
    Fake(0x4b100, [&](GuestContext* c) {
        guest::FpuPush(c, clock);
        clock += 0.25;
        c->esp += 4;
    });
    Fake(0x3a2b0, [&](GuestContext* c) {
        ++brackets;
        c->esp += 4;
    });
    Fake(0x3a3b0, [&](GuestContext* c) {
        --brackets;
        // The loading bracket is closed after one opening, so the two names of the list do not
        // open one each.
        EXPECT_EQ(brackets, 0);
        c->esp += 4;
    });
    CallCdecl(0x171f10, {Wide(u"sub/a.bin  b.bin"), 1});
    EXPECT_EQ(brackets, 0);
    EXPECT_EQ(HostBytes("W:sub\\a.bin"), Pattern(100, 1));
    EXPECT_EQ(HostBytes("W:b.bin"), Pattern(50, 2));
    // The second target has no separator after its fourth character: no folder for it.
    EXPECT_EQ(made_directories, (std::vector<std::string>{"W:sub"}));
    EXPECT_EQ(FormatsOn(log_device),
              (std::vector<uint32_t>{0x260218, 0x26013c, 0x2601d0, 0x260218, 0x2601d0, 0x260194}));
    EXPECT_EQ(ReadWideText(lines[3].args[0]), u"Q:/src/b.bin");  // the buffer holds the last name
    EXPECT_EQ(ReadWideText(lines[3].args[1]), u"W:b.bin");
    EXPECT_EQ(lines[0].args[2], 0x260260u);
    auto seconds = [](const LoggedLine& l) {
        uint64_t bits = uint64_t{l.args[3]} << 32 | l.args[2];
        double d;
        // A double among the arguments takes two words, low half first.
        std::memcpy(&d, &bits, 8);
        return d;
    };
    // The copy is timed by two readings of the finer clock in a row, one step of 0.25 apart.
    EXPECT_EQ(seconds(lines[2]), 0.25);
    uint64_t bits = uint64_t{lines.back().args[1]} << 32 | lines.back().args[0];
    double total;
    std::memcpy(&total, &bits, 8);
    // The outer readings enclose one step of 2.5 and the four inner readings of the two copies,
    // 3.5 seconds in all.
    EXPECT_EQ(total, 2.5 + 4 * 0.25);
    // The turn of '/' into '\\' begins at the eighth character: the target's is turned.
    PutFile("Q:\\src\\abcde\\f.bin", Pattern(20, 4));
    std::filesystem::create_directories(HostPath("W:abcde"));
    lines.clear();
    CallCdecl(0x171f10, {Wide(u"abcde/f.bin"), 1});
    ASSERT_FALSE(lines.empty());
    // In "W:abcde/f.bin" the slash is the eighth character and is turned. The source keeps the
    // slashes at its third and seventh characters and has the later one turned.
    EXPECT_EQ(ReadWideText(lines[0].args[1]), u"W:abcde\\f.bin");
    EXPECT_EQ(ReadWideText(lines[0].args[0]), u"Q:/src/abcde\\f.bin");
    lines.clear();

    // With the timing flag set, each copy is timed by the cycle counter times the seconds
    // per cycle; an unlocked list logs the empty text.
    static constexpr uint64_t kStamps[] = {7000000011, 7123456789};
    // The override is a plain function without captures, so the stamps and their index have to be
    // static; the index is set to 0 here because a static keeps its value.
    static int next_stamp;
    next_stamp = 0;
    GuestTimestampOverride = [] { return kStamps[next_stamp++ % 2]; };
    WriteWords(0x2c5180, {1});
    WriteFloat(0x296428, 2.5e-9f);
    lines.clear();
    CallCdecl(0x171f10, {Wide(u"b.bin"), 0});
    // Taken away again before the checks, since the override is global and would reach other
    // tests.
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(next_stamp, 2);
    ASSERT_EQ(FormatsOn(log_device), (std::vector<uint32_t>{0x260218, 0x2601d0, 0x260194}));
    EXPECT_EQ(lines[0].args[2], 0x2298a8u);
    const double s = 2.5e-9f;
    // Both products are formed before the subtraction, as in the guest. Subtracting the stamps
    // first would round differently and the exact compare could fail. The factor is a float
    // widened to double for the same reason.
    EXPECT_EQ(seconds(lines[1]), static_cast<double>(kStamps[1]) * s - static_cast<double>(kStamps[0]) * s);
}

}  // namespace

namespace {
// The generic routines' guards: an exception passing one adds its name (innermost first);
// a normal return closes it. Each funclet pair rethrows or adds the name.
class GenericGuardTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        manager = AllocData(8);
        vtable = AllocData(64);
        // A manager needs no more here than a table whose slots the tests fill one by one.
        WriteWords(manager, {vtable});
    }
    // An exception raised inside a call: the host guards see it pass, then it leaves.
    FakeFunction Raising() {
        return [this](GuestContext* c) {
            // The order matters: the guards have to see the exception while their registrations
            // are still on the guest stack, and the throw then leaves the guest.
            PassHostGuards(c);
            throw std::runtime_error("raised");
        };
    }
    uint32_t Wide(std::u16string_view text) {
        const uint32_t a = AllocData(static_cast<uint32_t>(text.size() * 2 + 2));
        WriteWideText(a, text);
        return a;
    }
    uint32_t manager = 0, vtable = 0;
};

TEST_F(GenericGuardTest, AnExceptionPassingAddsTheNamesInnermostFirst) {
    struct Row {
        const char* what;
        std::function<void()> call;
        std::vector<std::vector<uint32_t>> lines;
    };
    WriteWords(vtable, {FakeAt(Raising())});      // create reader
    WriteWords(vtable + 32, {FakeAt(Raising())});  // make directory
    // The compare fake looks at this variable at each call, so the same fake raises in the first
    // part and answers normally afterwards.
    bool compare_raises = true;
    Fake(0x13660, [&](GuestContext* c) {
        if (compare_raises) {
            PassHostGuards(c);
            throw std::runtime_error("raised");
        }
        c->eax = 1;  // no text matches
        c->esp += 4;
    });
    const Row rows[] = {
        {"copy", [&] { CallThiscall(kGenericCopy, manager, {Wide(u"d"), Wide(u"s"), 1, 0, 0, 0}); },
         {{0x229994, 0x261120}}},
        {"is drive", [&] { CallThiscall(kIsDrive, manager, {Wide(u"dir")}); }, {{0x229994, 0x2611dc}}},
        {"make directory through is drive",
         [&] { CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\a"), 1}); },
         {{0x229994, 0x2611dc}, {0x229994, 0x261158}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        history.clear();
        // Empties the chain of registrations by hand, because the exception of the row before left
        // the guest without closing its guards.
        WriteGuestU32(kpcr, 0xFFFFFFFFu);
        EXPECT_THROW(r.call(), std::runtime_error);
        ExpectLines(history, r.lines);
    }
    // The directory call itself raising: only the directory routine's name.
    compare_raises = false;
    history.clear();
    WriteGuestU32(kpcr, 0xFFFFFFFFu);
    EXPECT_THROW(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\a"), 1}), std::runtime_error);
    ExpectLines(history, {{0x229994, 0x261158}});

    // Normal returns close every guard.
    history.clear();
    WriteGuestU32(kpcr, 0xFFFFFFFFu);
    // With slots that return, the copy ends early on a reader of 0 and the directory routine
    // succeeds.
    WriteWords(vtable, {FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(vtable + 32, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }))});
    EXPECT_EQ(CallThiscall(kGenericCopy, manager, {Wide(u"d"), Wide(u"s"), 1, 0, 0, 0}), 0u);
    EXPECT_EQ(CallThiscall(kIsDrive, manager, {Wide(u"dir")}), 0u);
    EXPECT_EQ(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\a"), 1}), 1u);
    // An early refusal is a way out as well, and the guard has to be closed on it too.
    EXPECT_EQ(CallThiscall(kGenericMakeDirectory, manager, {Wide(u"C:\\" + std::u16string(253, u'd')), 1}), 0u);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// Enters the exception-handling parts of each guarded routine by their own addresses, with a frame
// made up for them. The unwind part adds the routine's name and passes the exception on, the
// rethrow part throws the caught object again.
TEST_F(GenericGuardTest, EachFuncletPairRethrowsOrAddsItsName) {
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
    };
    const Funclets funclets[] = {
        {0x173f49, 0x173f5d, 0x261120}, {0x17406f, 0x174083, 0x261158}, {0x1741d6, 0x1741ea, 0x2611dc}};
    // Far enough below the stack top for the parts to use the words around the frame.
    const uint32_t frame = kStackTop - 0x400;
    for (const Funclets& f : funclets) {
        SCOPED_TRACE(f.unwind);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(f.unwind, frame, frame - 0x100);
        ExpectLines(history, {{0x229994, f.name_text}});
        // Throwing with object 0 means that the exception in progress goes on unchanged.
        EXPECT_EQ(t.object, 0u);
        // The caught value lies at frame - 0x18. The rethrow copies it to frame - 0x14 and throws
        // that copy, so a value that depends on the row shows which word was used.
        WriteGuestU32(frame - 0x18, 0xCA7C4ED0 + f.rethrow);
        t = EnterUntilThrow(f.rethrow, frame, frame - 0x100);
        EXPECT_EQ(t.object, frame - 0x14);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0 + f.rethrow);
    }
}
}  // namespace

namespace {
// The guards of the file-record wrapper, its readers and the platform file manager: an
// exception passing a guarded routine adds its name (innermost first); a normal return
// closes the guard. Each funclet pair rethrows or adds the name.
class FileGuardTest : public EngineFixture {
protected:
    static constexpr uint32_t kPlaybackMode = 0x477d70, kRecordMode = 0x477d74;
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(kPlaybackMode, {0});
        WriteWords(kRecordMode, {0});
        // Every slot of `raising` raises; `quiet` is an archive and a file manager whose
        // slots return (reading gives the entry marker first).
        const uint32_t raising_table = AllocData(0x60), quiet_table = AllocData(0x60);
        raising = AllocData(64);
        quiet = AllocData(64);
        WriteWords(raising, {raising_table});
        WriteWords(quiet, {quiet_table});
        for (uint32_t slot = 0; slot < 0x60; slot += 4) WriteWords(raising_table + slot, {FakeAt(Raising())});
        auto returning = [this](int args, uint32_t value) {
            return FakeAt(Stdcall(args, [value](GuestContext*, const std::vector<uint32_t>&) { return value; }));
        };
        WriteWords(quiet_table, {returning(1, 0), FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                                     // The byte given is the marker with which an entry begins, so
                                     // the playback reader's constructor gets past its check.
                                     WriteGuestU8(a[0], 0xEC);
                                     return 0u;
                                 }))});
        // The position and size slots, +40 and +44, answer with distinct values.
        WriteWords(quiet_table + 40, {returning(0, 0x3C1), returning(0, 0x3C2)});
        WriteWords(quiet_table + 52, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                                          seeks.push_back(a[0]);
                                          return 0u;
                                      }))});
        WriteWords(quiet_table + 72, {returning(0, 1)});
        // File-manager slots: create reader, create writer, file size, delete, make
        // directory, convert path (to a text of its own).
        const uint32_t manager_table = AllocData(0x60), converted = Wide(u"X:\\conv");
        quiet_manager = AllocData(8);
        WriteWords(quiet_manager, {manager_table});
        // The four words are slots +0 to +12: both factories give no archive, the size is 0 and
        // the delete succeeds.
        WriteWords(manager_table, {returning(3, 0), returning(3, 0), returning(1, 0), returning(3, 1)});
        WriteWords(manager_table + 32, {returning(2, 1)});
        WriteWords(manager_table + 72, {returning(2, converted)});
    }
    // An exception raised inside a call: the host guards see it pass, then it leaves.
    FakeFunction Raising() {
        return [this](GuestContext* c) {
            PassHostGuards(c);
            throw std::runtime_error("raised");
        };
    }
    uint32_t Wide(std::u16string_view text) {
        const uint32_t a = AllocData(static_cast<uint32_t>(text.size() * 2 + 2));
        WriteWideText(a, text);
        return a;
    }
    // A reader record of `bytes` with `real` at +48 and `record` at +52.
    uint32_t Reader(uint32_t bytes, uint32_t real, uint32_t record = 0) {
        const uint32_t r = AllocData(bytes);
        WriteWords(r + 48, {real, record});
        return r;
    }
    // `call` is run later than it is written, so a row must hold its values itself or refer to
    // something that outlives the loop.
    struct Row {
        const char* what;
        std::function<uint32_t()> call;
        std::vector<std::vector<uint32_t>> lines;
    };
    // Runs each row with the raising objects (the names expected) and again with the quiet
    // ones (no name, every guard closed).
    void ExpectGuards(const std::function<std::vector<Row>(uint32_t, uint32_t)>& rows) {
        // The rows are built anew for each run from the objects passed in, and building them also
        // lets a test switch its library fakes over.
        for (const Row& r : rows(raising, raising)) {
            SCOPED_TRACE(r.what);
            history.clear();
            WriteGuestU32(kpcr, 0xFFFFFFFFu);
            EXPECT_THROW(r.call(), std::runtime_error);
            ExpectLines(history, r.lines);
        }
        for (const Row& r : rows(quiet, quiet_manager)) {
            SCOPED_TRACE(r.what);
            history.clear();
            WriteGuestU32(kpcr, 0xFFFFFFFFu);
            r.call();
            // On a normal return the history has to stay empty and the chain has to be back at its
            // end mark, which a guard left open would change.
            EXPECT_TRUE(history.empty());
            EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
        }
    }
    uint32_t raising = 0, quiet = 0, quiet_manager = 0;
    std::vector<uint32_t> seeks;
};

TEST_F(FileGuardTest, FileRecordRoutinesAddTheirNamesInnermostFirst) {
    ExpectGuards([this](uint32_t object, uint32_t manager) {
        const uint32_t wrapper = AllocData(16 + 32);
        WriteWords(wrapper, {0, manager, 0});
        WriteWideText(wrapper + 12, u"rec");
        return std::vector<Row>{
            {"create reader",
             [=, this] {
                 // Each row that depends on the playback mode sets it itself: in the raising run
                 // an exception skips the line that would put it back.
                 WriteWords(kPlaybackMode, {0});
                 return CallThiscall(0x172590, wrapper, {Wide(u"a"), 0, 0});
             },
             {{0x229994, 0x2606a0}}},
            {"recording construct", [=, this] { return CallThiscall(0x172700, AllocData(56), {object, object}); },
             {{0x229994, 0x260710}}},
            {"recording seek", [=, this] { return CallThiscall(0x1727d0, Reader(56, object), {0x5EE1}); },
             {{0x229994, 0x2607d8}}},
            {"recording destruct", [=, this] { return CallThiscall(0x174240, Reader(56, object)); },
             {{0x229994, 0x261220}}},
            {"playback construct", [=, this] { return CallThiscall(0x1728b0, AllocData(1092), {object, 0, 0}); },
             {{0x229994, 0x260820}}},
            {"playback close", [=, this] { return CallThiscall(0x1729c0, Reader(1092, object)); },
             {{0x229994, 0x260920}}},
            {"playback seek with playback off",
             [=, this] {
                 WriteWords(kPlaybackMode, {0});
                 return CallThiscall(0x1742d0, Reader(1092, object), {0x5EE2});
             },
             {{0x229994, 0x261298}}},
            {"playback serialize from the record",
             [=, this] {
                 // With playback on and no real reader, the read goes to the record archive at
                 // +52, which is the object that raises.
                 WriteWords(kPlaybackMode, {1});
                 const uint32_t reader = Reader(1092, 0, object), buffer = AllocData(4);
                 const uint32_t r = CallThiscall(0x1743f0, reader, {buffer, 4});
                 WriteWords(kPlaybackMode, {0});
                 return r;
             },
             {{0x229994, 0x261350}}},
            {"playback destruct through its close", [=, this] { return CallThiscall(0x1744d0, Reader(1092, object)); },
             {{0x229994, 0x260920}, {0x229994, 0x2613a0}}},
        };
    });
    // The quiet runs' two seeks took their position past the guard.
    EXPECT_EQ(seeks, (std::vector<uint32_t>{0x5EE1, 0x5EE2}));
}

// The archives' guarded routines: the two factories, the reader's seek and the writer's
// destructor each add their own name when an exception passes, and close their guard on a
// normal return.
TEST_F(FileGuardTest, ArchiveFactoriesReaderSeekAndWriterDestructAddTheirNames) {
    bool library_raises = false;
    // Makes a library fake that follows library_raises at the time of the call. The flag is
    // captured by reference and set while the rows are built.
    auto raises_or = [&](int args, uint32_t result) {
        return Stdcall(args, [&, result](GuestContext* c, const std::vector<uint32_t>&) {
            if (library_raises) {
                PassHostGuards(c);
                throw std::runtime_error("raised");
            }
            return result;
        });
    };
    Fake(0x17de17, raises_or(4, 0x5E));                   // set file pointer
    WriteWords(0x261880 + 68, {FakeAt(raises_or(0, 0))});  // the writer's flush
    Fake(0x17dae0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));  // close
    const uint32_t reader = AllocData(80), writer = AllocData(64);
    auto seek = [&] {
        // Both objects are used in the raising and the quiet run, so their words are written anew
        // before each call. The position 0x5E lies inside the size of 200.
        WriteWords(reader + 44, {0, 0, 0x4A, 0, 200});  // error flag, cached, handle, error device, size
        return CallThiscall(0x1774a0, reader, {0x5E});
    };
    auto destruct = [&] {
        WriteWords(writer + 44, {0, 0x4B});  // error flag, handle
        return CallThiscall(0x176000, writer);
    };
    ExpectGuards([&](uint32_t object, uint32_t) {
        // ExpectGuards passes no flag for the kind of run, so the object it hands over tells which
        // run this is.
        library_raises = object == raising;
        return std::vector<Row>{
            {"reader seek", seek, {{0x229994, 0x2621a8}}},
            {"writer destruct", destruct, {{0x229994, 0x261a00}}},
        };
    });
    // Left by the quiet run: the seek was carried out and stored its position.
    EXPECT_EQ(ReadGuestU32(reader + 64), 0x5Eu);
    EXPECT_EQ(ReadGuestU32(writer), 0x2295c0u);
    // A writer without a handle is destroyed without its close (no flush).
    int flushes = 0;
    WriteWords(0x261880 + 68, {FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                                   ++flushes;
                                   return 0u;
                               }))});
    WriteWords(writer + 44, {0, 0});
    // The handle is 0, so the destructor takes the short way and just puts the base table back.
    CallThiscall(0x176000, writer);
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(ReadGuestU32(writer), 0x2295c0u);
    // The factories are given the raising object as their manager, so the first slot they use
    // raises.
    for (uint32_t factory : {0x177200u, 0x1757b0u}) {
        SCOPED_TRACE(factory);
        history.clear();
        WriteGuestU32(kpcr, 0xFFFFFFFFu);
        EXPECT_THROW(CallThiscall(factory, raising, {Wide(u"f"), 0, 0}), std::runtime_error);
        ExpectLines(history, {{0x229994, factory == 0x177200u ? 0x262070u : 0x261838u}});
    }
}

// The signed archives' guarded routines: each adds its own name when an exception passes
// from the allocator it asks for a block or gives one back to.
TEST_F(FileGuardTest, SignedArchivesGuardedRoutinesAddTheirNames) {
    constexpr uint32_t kBlockData = 512000;
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    // A block whose trailer (offset 0, position 511,999, no next) lies in a small record.
    auto block = [&] {
        // The last data byte, position 511,999, lies directly before the trailer, inside the small
        // record. The address handed out is 512,000 lower, so a test may touch nothing of the
        // block but its last byte and its trailer.
        const uint32_t trailer = AllocData(32) + 16;
        WriteWords(trailer, {0, kBlockData - 1, 0, 0});
        return trailer - kBlockData;
    };
    auto archive = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
        const uint32_t a = AllocData(100);
        // The routines look at the error word and the handle first; with both 0 they go on to the
        // step that raises.
        WriteWords(a + 44, {0, 0});  // as constructed: no error, no file handle
        for (auto [offset, value] : fields) WriteWords(a + offset, {value});
        return a;
    };
    const uint32_t source = AllocData(8);
    const struct {
        const char* what;
        std::function<void()> call;
        uint32_t name;
    } rows[] = {
        {"writer seek", [&] { CallThiscall(0x1760a0, archive({{56, block()}}), {600000}); }, 0x261a50},
        {"writer serialize", [&] { CallThiscall(0x176210, archive({{60, block()}}), {source, 2}); }, 0x261a90},
        {"writer destruct", [&] { CallThiscall(0x1763a0, archive({{56, block()}})); }, 0x261ad8},
        {"reader construct", [&] { CallThiscall(0x1778d0, archive({}), {0x4A, 0x4B, 24}); }, 0x262468},
        {"reader seek", [&] { CallThiscall(0x177c50, archive({{56, 600024}, {60, block()}}), {600000}); }, 0x262520},
        {"reader destruct", [&] { CallThiscall(0x177df0, archive({{60, block()}})); }, 0x262560},
    };
    // Replaces the allocator itself, so the objects for each row must come from the fixture's own
    // memory. The real one is put back at the end for the teardown.
    WriteGuestU32(0x2961a0, raising);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        history.clear();
        WriteGuestU32(kpcr, 0xFFFFFFFFu);
        EXPECT_THROW(r.call(), std::runtime_error);
        ExpectLines(history, {{0x229994, r.name}});
    }
    WriteGuestU32(0x2961a0, allocator);
}

TEST_F(FileGuardTest, PlatformFileManagerRoutinesAddTheirNamesInnermostFirst) {
    // The system-library steps raise in the raising run and succeed in the quiet one.
    bool library_raises = false;
    auto step = [&](int args, uint32_t result) {
        return Stdcall(args, [&, result](GuestContext* c, const std::vector<uint32_t>&) {
            if (library_raises) {
                PassHostGuards(c);
                throw std::runtime_error("raised");
            }
            return result;
        });
    };
    Fake(0x17f0b6, step(2, 1));  // set attributes
    Fake(0x17f23d, step(1, 1));  // delete path
    Fake(0x17f1a7, step(2, 1));  // move file
    Fake(0x17f5d7, step(2, 1));  // create directory
    // A converted size of 0 means that no 8-bit copy of the path is made, so the delete, move and
    // directory routines need no conversion fake.
    Fake(0x4a7b0, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));  // no 8-bit copy
    Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
             WriteWideText(a[0], ReadWideText(a[1]));
             return a[0];
         }));
    Fake(0x13610, [&](GuestContext* c) {
        if (library_raises) {
            PassHostGuards(c);
            throw std::runtime_error("raised");
        }
        c->eax = static_cast<uint32_t>(ReadWideText(ReadGuestU32(c->esp + 4)).size());
        c->esp += 4;
    });
    Fake(0x13660, [&](GuestContext* c) {
        if (library_raises) {
            PassHostGuards(c);
            throw std::runtime_error("raised");
        }
        c->eax = 1;  // no text matches
        c->esp += 4;
    });
    WriteWideText(0x261b8c, u"Dd7");
    // The quiet manager with the platform delete behind its slot +12, as the move calls it.
    const uint32_t mover = AllocData(8), mover_table = AllocData(0x60);
    std::memcpy(GuestPtr(mover_table), GuestPtr(ReadGuestU32(quiet_manager)), 0x60);
    WriteWords(mover, {mover_table});
    // With the real delete behind the slot, an exception in it passes two guards, its own and the
    // move's, and the history shows both.
    WriteWords(mover_table + 12, {0x174c50});
    ExpectGuards([&](uint32_t object, uint32_t) {
        library_raises = object == raising;
        return std::vector<Row>{
            {"delete", [&] { return CallThiscall(0x174c50, mover, {Wide(u"n"), 1, 0}); }, {{0x229994, 0x261544}}},
            {"move through the delete",
             [&] { return CallThiscall(0x174d90, mover, {Wide(u"t"), Wide(u"s"), 0, 0, 0}); },
             {{0x229994, 0x261544}, {0x229994, 0x261578}}},
            {"make directory", [&] { return CallThiscall(0x1756c0, mover, {Wide(u"d"), 0}); }, {{0x229994, 0x2617f8}}},
            {"make directory tree through the generic routines",
             [&] { return CallThiscall(0x1756c0, mover, {Wide(u"C:\\a"), 1}); },
             {{0x229994, 0x2611dc}, {0x229994, 0x261158}, {0x229994, 0x2617f8}}},
            {"default directory", [&] { return CallThiscall(0x1764b0, mover, {AllocData(12)}); },
             {{0x229994, 0x261b40}}},
        };
    });
    // The quiet runs' results.
    library_raises = false;
    EXPECT_EQ(CallThiscall(0x174c50, mover, {Wide(u"n"), 1, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x174d90, mover, {Wide(u"t"), Wide(u"s"), 0, 0, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x1756c0, mover, {Wide(u"d"), 0}), 1u);
    EXPECT_EQ(CallThiscall(0x1756c0, mover, {Wide(u"C:\\a"), 1}), 1u);
    const uint32_t result = AllocData(12);
    EXPECT_EQ(CallThiscall(0x1764b0, mover, {result}), result);
    EXPECT_EQ(ReadWideText(ReadGuestU32(result)), u"Dd7");
}

// The readers' own records and the playback reader's fallbacks, over archives that record
// what they are asked.
class FileReaderRecordTest : public FileGuardTest {
protected:
    void SetUp() override {
        FileGuardTest::SetUp();
        const uint32_t table = AllocData(0x60);
        archive = AllocData(8);
        WriteWords(archive, {table});
        // Serialise: a read of 1 byte gives the marker, of 4 bytes a distinctive size;
        // both record what they were given.
        WriteWords(table + 4, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       // The word found at the destination is noted before anything is stored
                       // there, which shows whether the guest had cleared it.
                       calls.push_back({4, a[0], a[1], ReadGuestU32(a[0])});
                       if (a[1] == 1) WriteGuestU8(a[0], 0xEC);
                       if (a[1] == 4) WriteGuestU32(a[0], 0x00C0FFEE);
                       return 0u;
                   }))});
        for (uint32_t slot : {0u, 40u, 44u, 52u, 72u}) {
            const int args = slot == 0 || slot == 52 ? 1 : 0;
            WriteWords(table + slot, {FakeAt(Stdcall(args, [this, slot](GuestContext*, const std::vector<uint32_t>& a) {
                           calls.push_back({slot, a.empty() ? 0 : a[0], 0, 0});
                           // The answer contains the slot's offset, so a value seen later can be
                           // traced to the slot it came from: 0x702C is the size slot, +44.
                           return 0x7000 + slot;
                       }))});
        }
        Fake(0x2f910, Recorder(3, &log_calls));
        WriteWords(0x296190, {0x10C0DE1});
        WriteWords(0x296198, {0x3D0DE3});
    }
    struct SlotCall {
        uint32_t slot, a, b, word;
    };
    uint32_t archive = 0;
    std::vector<SlotCall> calls;
    std::vector<RecordedCall> log_calls;
};

TEST_F(FileReaderRecordTest, ConstructionFillsTheArchiveFieldsAndTakesTheEntryFromTheRecord) {
    // The playback reader over memory that shows every field left alone or set.
    const uint32_t playback = AllocData(1092);
    std::memset(GuestPtr(playback), 0xA5, 1092);
    const std::u16string long_name(600, u'n');
    EXPECT_EQ(CallThiscall(0x1728b0, playback, {archive, Wide(long_name), 0x5F1A6}), playback);
    // Word 13 is the record archive, word 14 the position, which begins at 0, and word 15 the
    // size, read from the record straight into the object.
    EXPECT_EQ(ReadWords(playback, 16), (std::vector<uint32_t>{0x2608d0, 83, 400, 25, 1, 0, 0, 1, 1, 1, 1, 0, 0,
                                                               archive, 0, 0x00C0FFEE}));
    EXPECT_EQ(ReadGuestU32(playback + 1088), 0x5F1A6u);
    EXPECT_EQ(ReadWideText(playback + 64), long_name.substr(0, 511));  // kept to its 512 characters
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].b, 1u);  // the marker's read into a cleared word
    // The marker is one byte read into a four-byte word. The word has to be cleared before,
    // otherwise the rest of it would enter the comparison.
    EXPECT_EQ(calls[0].word, 0u);
    EXPECT_EQ(calls[1].a, playback + 60);
    EXPECT_EQ(calls[1].b, 4u);
    // Without a name the name is empty.
    std::memset(GuestPtr(playback), 0xA5, 1092);
    CallThiscall(0x1728b0, playback, {archive, 0, 0});
    // A null name gives an empty text at +64; the routine may not read through the address 0.
    EXPECT_EQ(ReadGuestU16(playback + 64), 0u);

    // The recording reader: the base archive's fields, its two flags, and the entry's
    // marker and the real reader's size written to the record.
    const uint32_t recording = AllocData(56), writer = AllocData(8), writer_table = AllocData(0x60);
    std::memset(GuestPtr(recording), 0xA5, 56);
    std::vector<std::vector<uint8_t>> written;
    WriteWords(writer, {writer_table});
    WriteWords(writer_table + 4, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   written.emplace_back(GuestPtr(a[0]), GuestPtr(a[0]) + a[1]);
                   return 0u;
               }))});
    calls.clear();
    EXPECT_EQ(CallThiscall(0x172700, recording, {archive, writer}), recording);
    EXPECT_EQ(ReadWords(recording, 14), (std::vector<uint32_t>{0x260788, 83, 400, 25, 1, 0, 0, 1, 1, 1, 1, 0,
                                                                archive, writer}));
    // First the marker, then the real reader's size 0x702C in four bytes, low byte first, as two
    // writes.
    EXPECT_EQ(written, (std::vector<std::vector<uint8_t>>{{0xEC}, {0x2C, 0x70, 0, 0}}));  // size 0x702C
}

TEST_F(FileReaderRecordTest, ReadersFallBackAndForwardAsTheirModesSay) {
    struct Case {
        const char* what;
        uint32_t playback;
        uint32_t entry;
        std::vector<uint32_t> args;
        uint32_t result;    // eax, where the routine gives one
        uint32_t position;  // +56 afterwards
    };
    // The real reader is opened through the global file manager, whose slot 0 gives
    // `opened` (0: the file cannot be opened).
    uint32_t opened = 0;
    std::vector<std::vector<uint32_t>> opens;
    const uint32_t global_manager = AllocData(8), global_table = AllocData(0x10);
    WriteWords(global_manager, {global_table});
    WriteWords(global_table, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   opens.push_back(a);
                   return opened;
               }))});
    WriteWords(0x2961a4, {global_manager});
    // In playback the reader answers from its own words. With playback off and no real file to
    // open, size and position are 0, while read and seek still move the position: 0x11 + 5 = 0x16.
    const Case cases[] = {
        {"tell in playback", 1, 0x1743b0, {}, 0x11, 0x11},
        {"size in playback", 1, 0x1743d0, {}, 0x22, 0x11},
        {"tell, file missing", 0, 0x1743b0, {}, 0, 0x11},
        {"size, file missing", 0, 0x1743d0, {}, 0, 0x11},
        {"read, file missing", 0, 0x1743f0, {AllocData(8), 5}, 0, 0x16},
        {"seek, file missing", 0, 0x1742d0, {0x33}, 0, 0x33},
        {"close without a real file", 0, 0x1729c0, {}, 1, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t reader = AllocData(1092);
        // The words are the real reader, none so far, the record, the position 0x11 and the size
        // 0x22.
        WriteWords(reader + 48, {0, archive, 0x11, 0x22});
        WriteWideText(reader + 64, u"pb.bin");
        WriteWords(reader + 1088, {0x0F1A65});
        WriteWords(kPlaybackMode, {c.playback});
        calls.clear();
        opens.clear();
        log_calls.clear();
        const std::vector<uint32_t>& a = c.args;
        const uint32_t eax = a.empty()       ? CallThiscall(c.entry, reader)
                             : a.size() == 1 ? CallThiscall(c.entry, reader, {a[0]})
                                             : CallThiscall(c.entry, reader, {a[0], a[1]});
        // Read and seek give no result, so their eax is not compared.
        if (c.entry != 0x1743f0 && c.entry != 0x1742d0) EXPECT_EQ(eax, c.result);
        // The record archive is not touched in these cases, not even by the read: with playback
        // off the record no longer counts.
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(ReadGuestU32(reader + 56), c.position);
        // Playback off: one attempt to open the real file, logged with its name.
        const bool opens_real = c.playback == 0 && c.entry != 0x1729c0;
        ASSERT_EQ(opens.size(), opens_real ? 1u : 0u);
        if (opens_real) {
            EXPECT_EQ(opens[0], (std::vector<uint32_t>{reader + 64, 0x0F1A65, 0x3D0DE3}));
            ASSERT_EQ(log_calls.size(), 1u);
            EXPECT_EQ(log_calls[0].args, (std::vector<uint32_t>{0x10C0DE1, 0x2612e0, reader + 64}));
        }
    }
    WriteWords(kPlaybackMode, {0});

    // A real file that opens is sought to the position reached, then used; closing
    // closes and deletes it.
    opened = archive;
    const uint32_t reader = AllocData(1092);
    WriteWords(reader + 48, {0, 0, 0x44, 0x55});
    // The size is asked first, so the list also shows the opening that this causes: a seek to 0x44
    // comes before the question for the size.
    calls.clear();
    EXPECT_EQ(CallThiscall(0x1743d0, reader), 0x7000u + 44);
    EXPECT_EQ(ReadGuestU32(reader + 48), archive);
    EXPECT_EQ(CallThiscall(0x1729c0, reader), 1u);
    EXPECT_EQ(ReadGuestU32(reader + 48), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const SlotCall& s : calls) seen.push_back({s.slot, s.a});
    // Seek to the position reached, size, close, and deletion with 1, which frees the memory.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{52, 0x44}, {44, 0}, {72, 0}, {0, 1}}));

    // The recording reader's read goes to the record only in record mode, after the
    // real read; its deletion frees the memory only with flag bit 0.
    const uint32_t recording = AllocData(56), data = AllocData(8);
    WriteWords(recording, {0x260788});
    WriteWords(recording + 48, {archive, archive});
    for (uint32_t mode : {0u, 1u}) {
        WriteWords(kRecordMode, {mode});
        calls.clear();
        CallThiscall(0x172880, recording, {data, 6});
        // The real read is made in both modes; record mode adds one call for the record. Both get
        // the same address and length, so the record receives the bytes just read.
        ASSERT_EQ(calls.size(), 1u + mode);
        for (const SlotCall& s : calls) EXPECT_EQ(std::make_pair(s.a, s.b), std::make_pair(data, 6u));
    }
    WriteWords(kRecordMode, {0});
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    for (uint32_t flags : {0u, 1u}) {
        // The reader's memory comes from the real allocator this time, because the deletion with
        // bit 0 set gives it back there.
        const uint32_t r = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {56, 0x2606ec});
        WriteWords(r + 48, {archive});
        const size_t frees = std::count_if(allocator_calls.begin(), allocator_calls.end(),
                                           [](const AllocatorCall& a) { return a.slot == 2; });
        // Other bits are set beside bit 0, so a test for any nonzero flag would free the memory in
        // both rounds.
        EXPECT_EQ(CallThiscall(0x174210, r, {flags | 0x5A0}), r);
        EXPECT_EQ(ReadGuestU32(r), 0x2295c0u);  // destructed back to the base archive
        EXPECT_EQ(std::count_if(allocator_calls.begin(), allocator_calls.end(),
                                [](const AllocatorCall& a) { return a.slot == 2; }),
                  static_cast<long>(frees + flags));
    }
}

// Goes through the combinations of playback, recording and the flag that passes both by. Each case
// lists the calls that the wrapped manager must see, in order, and what the caller gets.
TEST_F(FileReaderRecordTest, ReaderFactoryChoosesByModeFlagAndRecord) {
    // The wrapped manager: slot 0 opens (giving `reader_answer`), slot 4 creates the
    // record writer, slot 8 gives the record file's size.
    uint32_t reader_answer = 0, size_answer = 0;
    struct ManagerCall {
        uint32_t slot, name, flags, error;
        bool operator==(const ManagerCall&) const = default;
    };
    std::vector<ManagerCall> manager_calls;
    const uint32_t wrapped = AllocData(8), wrapped_table = AllocData(0x10);
    WriteWords(wrapped, {wrapped_table});
    for (uint32_t slot : {0u, 4u})
        WriteWords(wrapped_table + slot, {FakeAt(Stdcall(3, [&, slot](GuestContext*, const std::vector<uint32_t>& a) {
                       manager_calls.push_back({slot, a[0], a[1], a[2]});
                       return slot == 0 ? reader_answer : archive;
                   }))});
    WriteWords(wrapped_table + 8, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   manager_calls.push_back({8, a[0], 0, 0});
                   return size_answer;
               }))});
    const uint32_t real_allocator = ReadGuestU32(0x2961a0), failing_allocator = AllocData(8);
    // An allocator with one slot, which answers 0; it serves the cases without memory.
    WriteWords(failing_allocator, {AllocData(4)});
    WriteWords(ReadGuestU32(failing_allocator),
               {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});

    enum Result { kZero, kWrappedReader, kRecording, kPlayback };
    // Short marks for the tables below, where the real addresses are not yet known: N stands for
    // the file's name and R for the record's name inside the wrapper.
    constexpr uint32_t N = 1, R = 2;  // the file's name, the record's name
    struct Case {
        const char* what;
        uint32_t playback, record_mode, flags;
        bool record_open, opens, allocates, size_negative;
        std::vector<std::array<uint32_t, 3>> calls;  // slot, which name, flags
        Result result;
        uint32_t playback_after;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0x10, false, true, true, false, {{0, N, 0x10}}, kWrappedReader, 0},
        {"recording bypassed by flag 2", 0, 1, 0x12, false, true, true, false, {{0, N, 0x12}}, kWrappedReader, 0},
        {"recording a missing file still creates the record", 0, 1, 0, false, false, true, false,
         {{0, N, 0}, {4, R, 1}}, kZero, 0},
        {"recording with the record open", 0, 1, 0x10, true, true, true, false, {{0, N, 0x10}}, kRecording, 0},
        {"recording without memory", 0, 1, 0, false, true, false, false, {{0, N, 0}, {4, R, 1}}, kZero, 0},
        {"playback without a record file", 1, 0, 0x10, false, true, true, true, {{8, R, 0}, {0, N, 0x10}},
         kWrappedReader, 0},
        {"playback opens the record", 1, 0, 0x10, false, true, true, false, {{8, R, 0}, {0, R, 1}}, kPlayback, 1},
        {"playback bypassed by flag 2", 1, 0, 0x12, true, true, true, false, {{0, N, 0x12}}, kWrappedReader, 1},
        {"playback without memory", 1, 0, 0x10, true, true, false, false, {}, kZero, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t wrapper = AllocData(16 + 16), name = Wide(u"f.bin");
        WriteWords(wrapper, {0x0A0B0C, wrapped, c.record_open ? archive : 0});
        WriteWideText(wrapper + 12, u"rec");
        WriteWords(kPlaybackMode, {c.playback});
        WriteWords(kRecordMode, {c.record_mode});
        WriteWords(0x2961a0, {c.allocates ? real_allocator : failing_allocator});
        reader_answer = 0;
        if (c.opens) {  // a reader of its own over the archive's slots
            reader_answer = AllocData(8);
            // The reader gets an address of its own but the archive's table, so the results can be
            // told apart while the slots behave the same.
            WriteWords(reader_answer, {ReadGuestU32(archive)});
        }
        // The two values are the neighbours at the sign change, 0x7FFFFFFF and 0xFFFFFFFF, so the
        // size must be tested as a signed number.
        size_answer = c.size_negative ? 0xFFFFFFFF : 0x7FFFFFFF;
        manager_calls.clear();
        const uint32_t got = CallThiscall(0x172590, wrapper, {name, c.flags, 0xE4404});
        std::vector<ManagerCall> want;
        // The size question has no flags and no error device, so these are expected as 0; the
        // other calls pass the caller's device on.
        for (auto [slot, which, flags] : c.calls)
            want.push_back({slot, which == N ? name : wrapper + 12, flags, slot == 8 ? 0 : 0xE4404u});
        EXPECT_EQ(manager_calls, want);
        switch (c.result) {
            case kZero: EXPECT_EQ(got, 0u); break;
            case kWrappedReader: EXPECT_EQ(got, reader_answer); break;
            case kRecording:
                ASSERT_NE(got, 0u);
                EXPECT_EQ(ReadWords(got, 1)[0], 0x260788u);
                EXPECT_EQ(ReadWords(got + 48, 2), (std::vector<uint32_t>{reader_answer, archive}));
                break;
            case kPlayback:
                ASSERT_NE(got, 0u);
                EXPECT_EQ(ReadWords(got, 1)[0], 0x2608d0u);
                EXPECT_EQ(ReadGuestU32(got + 52), reader_answer);  // the record, opened as a reader
                EXPECT_EQ(ReadWideText(got + 64), u"f.bin");
                break;
        }
        // Only the case without a record file turns playback off; passing it by with flag 2 or
        // failing for lack of memory leaves it on.
        EXPECT_EQ(ReadGuestU32(kPlaybackMode), c.playback_after);
        // The record archive: kept when open, else the writer or reader just made for it.
        uint32_t record = c.record_open ? archive : 0;
        // Works out the expected record from the calls themselves: a call with the record's name,
        // other than the size question, made the archive that the wrapper must now hold.
        for (const ManagerCall& m : want)
            if (m.name == wrapper + 12 && m.slot != 8) record = m.slot == 4 ? archive : reader_answer;
        EXPECT_EQ(ReadGuestU32(wrapper + 8), record);
    }
    WriteWords(0x2961a0, {real_allocator});
    WriteWords(kPlaybackMode, {0});
    WriteWords(kRecordMode, {0});
}

// The same check of the exception-handling parts as for the generic routines, here for the
// wrapper, the recording and playback readers and the platform manager.
TEST_F(FileGuardTest, EachFuncletPairRethrowsOrAddsItsName) {
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
    };
    // Each row gives the rethrow part, the unwind part and the name that the unwind part must add;
    // a row with a neighbour's name would show two routines mixed up.
    const Funclets funclets[] = {
        {0x1726cb, 0x1726df, 0x2606a0}, {0x172791, 0x1727a5, 0x260710}, {0x172817, 0x17282b, 0x2607d8},
        {0x17298f, 0x1729a3, 0x260820}, {0x172a20, 0x172a34, 0x260920}, {0x174296, 0x1742aa, 0x261220},
        {0x17432c, 0x174340, 0x261298}, {0x174466, 0x17447a, 0x261350}, {0x174523, 0x174537, 0x2613a0},
        {0x174d59, 0x174d6d, 0x261544}, {0x174ee1, 0x174ef5, 0x261578}, {0x175779, 0x17578d, 0x2617f8},
        {0x17652e, 0x176542, 0x261b40},
    };
    const uint32_t frame = kStackTop - 0x400;
    for (const Funclets& f : funclets) {
        SCOPED_TRACE(f.unwind);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(f.unwind, frame, frame - 0x100);
        ExpectLines(history, {{0x229994, f.name_text}});
        EXPECT_EQ(t.object, 0u);
        // Mixing the part's own address into the caught value makes it different in each row, so a
        // word left over from the row before cannot pass.
        WriteGuestU32(frame - 0x18, 0xCA7C4ED0 + f.rethrow);
        t = EnterUntilThrow(f.rethrow, frame, frame - 0x100);
        EXPECT_EQ(t.object, frame - 0x14);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0 + f.rethrow);
    }
}
}  // namespace
