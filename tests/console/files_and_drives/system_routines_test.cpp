// The game's system routines, run through the real kernel over a temporary hard disk:
// the import slots of the image are rewritten by the kernel as at start-up, and the
// system library's own routines that these call are small fakes here.
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "kernel/files.h"
#include "kernel/guest_regions.h"
#include "kernel/kernel_exports.h"
#include "kernel/rtl.h"
#include "kernel/run_lock.h"
#include "runtime/kit/kit.h"
#include "runtime/guest_memory.h"
#include "support/child_process.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kSlots = 0x2293c0, kSlotsEnd = 0x2295ac;
constexpr uint32_t kTlsIndex = 0x47c9b0;
constexpr uint32_t kTitle = 0x4D53A017;

// Entries under test.
constexpr uint32_t kMemoryStatus = 0x17d118, kDebugPrint = 0x17da62, kDebugPrintWide = 0x17da94,
                   kCloseHandle = 0x17dae0, kLastErrorGet = 0x17dafe, kReadFile = 0x17dbd0, kWriteFile = 0x17dcbd,
                   kSetFilePointer = 0x17de17, kGetFileSize = 0x17dfdc, kCreateFile = 0x17e017,
                   kCopyFile = 0x17e484, kGetLaunchInfo = 0x17e5c6, kOpenDrivePath = 0x17e66f,
                   kCopyWide = 0x17ed3c, kLengthWide = 0x17ede0, kSetAttributes = 0x17f0b6,
                   kGetAttributes = 0x17f15c, kDeletePath = 0x17f23d, kRemoveDirectory = 0x17f643,
                   kSignatureUpdate = 0x18021e, kSignatureEnd = 0x180238, kSignatureBegin = 0x180295,
                   kFindFirst = 0x180315, kFindNext = 0x180422, kSleepMs = 0x17d3a2;
// The library routines they call (faked).
constexpr uint32_t kLastErrorSet = 0x17db26, kLastErrorFromStatus = 0x17db54, kSleepEx = 0x17d324,
                   kGetFileSizeEx = 0x17df9e, kCopyFileEx = 0x17e1a2, kLaunchImage = 0x17e62a,
                   kCopyBounded = 0x180473, kContextCreate = 0x1801a3, kShaUpdateThunk = 0x187e48,
                   kHmacFinish = 0x1800f6, kResignDigest = 0x180168, kFindDataFromEntry = 0x1802a9,
                   kLocalFree = 0x182bac;

// Slot address -> kernel ordinal, for the slots these routines use.
const std::pair<uint32_t, uint32_t> kSlotOrdinals[] = {
    {0x2293c0, 128}, {0x2293c4, 301}, {0x2293cc, 308}, {0x2293dc, 181}, {0x2293e8, 289}, {0x229418, 286},
    {0x22941c, 290}, {0x229420, 187}, {0x229424, 226}, {0x229428, 233}, {0x22942c, 219}, {0x229430, 236},
    {0x229434, 211}, {0x229448, 190}, {0x229450, 202}, {0x229464, 171}, {0x2294a8, 164}, {0x2294b0, 215},
    {0x2294b4, 203}, {0x2294e8, 210}, {0x2294ec, 207}, {0x2294fc, 336}};

constexpr uint32_t kWrite = 0x40000000, kRead = 0x80000000;

bool HostExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class SystemRoutinesTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        root = MakeTempFolder("sysroutines");
        std::string disc = root + "/disc";
        mkdir(disc.c_str(), 0755);
        WriteFileBytes(disc + "/default.xbe", "XBEH");
        ASSERT_EQ(chdir(root.c_str()), 0);
        InitFileSystem(disc.c_str());
        e = root + "/hdd/Partition1";

        // The image's import list: every slot names an export (ordinal | 0x80000000).
        for (uint32_t slot = kSlots; slot <= kSlotsEnd; slot += 4) WriteWords(slot, {0x80000000u | 1});
        for (auto [slot, ordinal] : kSlotOrdinals) WriteWords(slot, {0x80000000u | ordinal});
        WriteWords(kSlotsEnd + 4, {0});
        SetUpKernel(LoadedXbe{0x10000, 0x11000, kSlots, 0});
        AcquireGuestRunLock();

        uint32_t certificate = AllocData(16);
        WriteWords(0x10118, {certificate});
        WriteWords(certificate + 8, {kTitle});
        uint32_t tls = AllocData(16);
        thread_block = AllocData(16);
        WriteWords(kTlsIndex, {2});
        WriteWords(tls + 8, {thread_block});
        WriteWords(kpcr + 4, {tls});

        WriteText(0x263258, "<?>");
        WriteWords(0x26325c, {0x00070006, AllocData(8)});
        WriteText(ReadGuestU32(0x263260), "\\??\\D:");
        WriteText(0x263264, "\\Device\\DefaultDisc");

        Fake(kLastErrorSet, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuestU32(thread_block + 4, a[0]);
                 return thread_block;
             }));
        Fake(kLastErrorFromStatus, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t code = KernelCall(0x2293c4, {a[0]});
                 WriteGuestU32(thread_block + 4, code);
                 return code;
             }));
        Fake(kSleepEx, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 sleeps.push_back(a);
                 return 0u;
             }));
        Fake(kGetFileSizeEx, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 uint32_t io = AllocData(8), record = AllocData(56);
                 uint32_t status = KernelCall(0x229434, {a[0], io, record, 56, 34});
                 if (static_cast<int32_t>(status) < 0) {
                     WriteGuestU32(thread_block + 4, KernelCall(0x2293c4, {status}));
                     return 0;
                 }
                 WriteGuest<uint64_t>(a[1], ReadGuest<uint64_t>(record + 40));
                 return 1;
             }));
        Fake(kCopyFileEx, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 copies.push_back(a);
                 return 1u;
             }));
        Fake(kLaunchImage, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 launches.push_back({a[0] ? ReadText(a[0]) : "(none)", a[1] ? ReadText(a[1]) : "(none)", a[2], a[3], a[4]});
                 return 1234u;  // the relaunch did not happen
             }));
        Fake(kCopyBounded, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t n = a[2];
                 if (n == 0) return a[0];
                 uint32_t i = 0;
                 for (; i + 1 < n && ReadGuestU8(a[1] + i) != 0; ++i) WriteGuestU8(a[0] + i, ReadGuestU8(a[1] + i));
                 WriteGuestU8(a[0] + i, 0);
                 return a[0];
             }));
        Fake(kFindDataFromEntry, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t entry = a[0], data = a[1];
                 WriteGuestU32(data, ReadGuestU32(entry + 56));
                 for (uint32_t i = 0; i < 24; ++i) WriteGuestU8(data + 4 + i, ReadGuestU8(entry + 8 + i));
                 WriteGuestU32(data + 28, ReadGuestU32(entry + 44));
                 WriteGuestU32(data + 32, ReadGuestU32(entry + 40));
                 uint32_t length = ReadGuestU32(entry + 60);
                 for (uint32_t i = 0; i < length; ++i) WriteGuestU8(data + 44 + i, ReadGuestU8(entry + 64 + i));
                 WriteGuestU8(data + 44 + length, 0);
                 WriteGuestU8(data + 304, 0);
                 return 1u;
             }));
        Fake(kLocalFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 freed.push_back(a[0]);
                 return 0u;
             }));
    }
    void TearDown() override {
        ReleaseGuestRunLock();
        GuestFixture::TearDown();
    }

    // A kernel export called through an import slot, on a stack of its own.
    uint32_t KernelCall(uint32_t slot, std::initializer_list<uint32_t> args) {
        GuestContext k{};
        k.esp = 0x00F00000;
        uint32_t at = k.esp;
        WriteGuestU32(at, kHostCallReturnMarker);
        for (uint32_t v : args) WriteGuestU32(at += 4, v);
        CallGuestIndirect(&k, ReadGuestU32(slot));
        return k.eax;
    }

    uint32_t LastError() { return ReadGuestU32(thread_block + 4); }
    void SetLastError(uint32_t v) { WriteGuestU32(thread_block + 4, v); }
    uint32_t Path(const std::string& p) {
        uint32_t a = AllocData(static_cast<uint32_t>(p.size()) + 1);
        WriteText(a, p);
        return a;
    }
    uint32_t Create(const std::string& path, uint32_t disposition, uint32_t access = kRead | kWrite,
                    uint32_t flags = 0x80) {
        return CallStdcall(kCreateFile, {Path(path), access, 0, 0, disposition, flags, 0});
    }
    uint32_t Bytes(const std::string& bytes) {
        uint32_t a = AllocData(static_cast<uint32_t>(bytes.size()) + 1);
        WriteBytes(a, bytes.data(), bytes.size());
        return a;
    }

    struct Launch {
        std::string image, device;
        uint32_t type, title, data;
    };
    std::string root, e;
    uint32_t thread_block = 0;
    std::vector<std::vector<uint32_t>> sleeps, copies;
    std::vector<Launch> launches;
    std::vector<uint32_t> freed;
};

TEST_F(SystemRoutinesTest, CreationDispositionsSetTheLastErrorsOfTheTable) {
    WriteFileBytes(e + "/old.bin", "x");
    mkdir((e + "/folder").c_str(), 0755);
    struct Row {
        const char* path;
        uint32_t disposition, access, succeeds, last_error;
    } rows[] = {
        {"e:\\new1.bin", 1, kWrite, 1, 0},       {"e:\\old.bin", 1, kWrite, 0, 80},
        {"e:\\new2.bin", 2, kWrite, 1, 0},       {"e:\\old.bin", 2, kWrite, 1, 183},
        {"e:\\old.bin", 3, kRead, 1, 0},         {"e:\\missing.bin", 3, kRead, 0, 2},
        {"e:\\nodir\\x.bin", 3, kRead, 0, 3},    {"e:\\old.bin", 4, kWrite, 1, 183},
        {"e:\\new3.bin", 4, kWrite, 1, 0},       {"e:\\old.bin", 5, kWrite, 1, 0},
        {"e:\\old.bin", 5, kRead, 0, 87},        {"e:\\old.bin", 0, kWrite, 0, 87},
        {"e:\\old.bin", 6, kWrite, 0, 87},       {"e:\\folder", 3, kRead, 0, 5},
        {"e:\\folder\\", 3, kRead, 0, 3},        {"d:\\default.xbe", 2, kWrite, 0, 5},
    };
    for (const Row& r : rows) {
        SetLastError(0xDEAD);
        uint32_t handle = Create(r.path, r.disposition, r.access);
        EXPECT_EQ(handle != 0xFFFFFFFFu, r.succeeds != 0) << r.path << " " << r.disposition;
        EXPECT_EQ(LastError(), r.last_error) << r.path << " " << r.disposition;
        if (handle != 0xFFFFFFFFu) {
            EXPECT_EQ(CallStdcall(kCloseHandle, {handle}), 1u);
        }
    }
    EXPECT_FALSE(HostExists(e + "/new0.bin"));
    EXPECT_EQ(ReadFileBytes(e + "/old.bin"), "");  // truncated by disposition 5
}

// What the kernel is asked for: the options, access and attributes built from the flags
// word, one bit at a time, and the kernel disposition of each Win32 one.
TEST_F(SystemRoutinesTest, CreateFileTurnsFlagsIntoTheKernelsOptionsAndAccess) {
    std::vector<uint32_t> args;
    WriteWords(0x229448, {FakeAt(Stdcall(9, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   args = a;
                   WriteWords(a[0], {0x4242});
                   WriteWords(a[3], {0, 2});
                   return 0u;
               }))});
    struct Row {
        uint32_t flags, access, disposition;
        uint32_t options, kernel_access, attributes, kernel_disposition;
    } rows[] = {
        {0x00000080, 0x00000001, 3, 0x0060, 0x00100081, 0x0080, 1},
        {0x40000000, 0x00000002, 3, 0x0040, 0x00100082, 0x0000, 1},
        {0x80000000, 0x00000004, 1, 0x0062, 0x00100084, 0x0000, 2},
        {0x20000000, 0x00000008, 2, 0x0068, 0x00100088, 0x0000, 5},
        {0x10000000, 0x00000010, 4, 0x0860, 0x00100090, 0x0000, 3},
        {0x08000000, kWrite, 5, 0x0064, 0x40100080, 0x0000, 4},
        {0x02000000, 0x00000020, 3, 0x4020, 0x001000A0, 0x0000, 1},
        {0x04000000, 0x00000100, 3, 0x1060, 0x00110180, 0x0000, 1},
        {0x0000FFFF, 0x00000000, 3, 0x0060, 0x00100080, 0x7FA7, 1},
        {0xFE00FFFF, 0x00000000, 3, 0x580E, 0x00110080, 0x7FA7, 1},
    };
    for (const Row& r : rows) {
        args.clear();
        const uint32_t path = Path("e:\\flags.bin");
        EXPECT_EQ(CallStdcall(kCreateFile, {path, r.access, 0x5A, 0x77, r.disposition, r.flags, 0x99}), 0x4242u);
        ASSERT_EQ(args.size(), 9u) << std::hex << r.flags;
        EXPECT_EQ(args[1], r.kernel_access) << std::hex << r.flags;
        EXPECT_EQ(ReadWords(args[2], 3), (std::vector<uint32_t>{0xFFFFFFFD, ReadGuestU32(args[2] + 4), 0x40}));
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(args[2] + 4) + 4), path);
        EXPECT_EQ(args[4], 0u);  // no allocation size
        EXPECT_EQ(args[5], r.attributes) << std::hex << r.flags;
        EXPECT_EQ(args[6], 0x5Au);
        EXPECT_EQ(args[7], r.kernel_disposition) << std::hex << r.flags;
        EXPECT_EQ(args[8], r.options) << std::hex << r.flags;
    }
}

TEST_F(SystemRoutinesTest, ReadsAndWritesReportCountsAndEndOfFile) {
    uint32_t handle = Create("e:\\data.bin", 2);
    ASSERT_NE(handle, 0xFFFFFFFFu);
    uint32_t count = AllocData(4), buffer = AllocData(64);
    WriteGuestU32(count, 77);
    EXPECT_EQ(CallStdcall(kWriteFile, {handle, Bytes("0123456789"), 10, count, 0}), 1u);
    EXPECT_EQ(ReadGuestU32(count), 10u);
    EXPECT_EQ(CallStdcall(kSetFilePointer, {handle, 2, 0, 0}), 2u);
    EXPECT_EQ(CallStdcall(kReadFile, {handle, buffer, 5, count, 0}), 1u);
    EXPECT_EQ(ReadGuestU32(count), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(GuestPtr(buffer)), 5), "23456");
    // Synchronous read at the end: success with nothing read.
    EXPECT_EQ(CallStdcall(kSetFilePointer, {handle, 0, 0, 2}), 10u);
    WriteGuestU32(count, 77);
    EXPECT_EQ(CallStdcall(kReadFile, {handle, buffer, 5, count, 0}), 1u);
    EXPECT_EQ(ReadGuestU32(count), 0u);

    // Overlapped: the record's offset is used, and its words are the status block.
    uint32_t overlapped = AllocData(20);
    WriteWords(overlapped, {0, 0, 6, 0, 1});
    EXPECT_EQ(CallStdcall(kReadFile, {handle, buffer, 3, count, overlapped}), 1u);
    EXPECT_EQ(ReadGuestU32(count), 3u);
    EXPECT_EQ(ReadGuestU32(overlapped), 0u);
    EXPECT_EQ(ReadGuestU32(overlapped + 4), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(GuestPtr(buffer)), 3), "678");
    // Overlapped read at the end: failure, count 0, last error 38.
    WriteWords(overlapped, {0, 0, 10, 0, 1});
    WriteGuestU32(count, 77);
    EXPECT_EQ(CallStdcall(kReadFile, {handle, buffer, 3, count, overlapped}), 0u);
    EXPECT_EQ(ReadGuestU32(count), 0u);
    EXPECT_EQ(LastError(), 38u);
    // Overlapped write at an offset.
    WriteWords(overlapped, {0, 0, 12, 0, 1});
    EXPECT_EQ(CallStdcall(kWriteFile, {handle, Bytes("AB"), 2, count, overlapped}), 1u);
    EXPECT_EQ(ReadGuestU32(count), 2u);
    EXPECT_EQ(CallStdcall(kCloseHandle, {handle}), 1u);
    EXPECT_EQ(ReadFileBytes(e + "/data.bin"), std::string("0123456789\0\0AB", 14));

    // A closed handle: the kernel's invalid handle becomes last error 6.
    EXPECT_EQ(CallStdcall(kReadFile, {handle, buffer, 3, count, 0}), 0u);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(ReadGuestU32(count), 0u);
    EXPECT_EQ(CallStdcall(kCloseHandle, {handle}), 0u);
    EXPECT_EQ(LastError(), 6u);
    EXPECT_EQ(CallStdcall(kLastErrorGet), 6u);
}

// Statuses the kernel here never gives (warnings, pending), from a stand-in transfer
// export; the last errors come from the kernel's own status conversion.
TEST_F(SystemRoutinesTest, TransferStatusesBecomeResultsCountsAndLastErrors) {
    uint32_t status = 0, wait_status = 0, waits = 0;
    const uint32_t transferred = 0x1D;
    std::vector<uint32_t> args;
    uint32_t transfer = FakeAt(Stdcall(8, [&](GuestContext*, const std::vector<uint32_t>& a) {
        args = a;
        WriteGuestU32(a[4], status == 259 ? 0xC0000185 : status);  // the block's status after a wait
        WriteGuestU32(a[4] + 4, transferred);
        return status;
    }));
    uint32_t wait = FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>&) {
        ++waits;
        return wait_status;
    }));
    WriteWords(0x22942c, {transfer, transfer});  // read and write
    WriteWords(0x229428, {wait});
    struct Row {
        uint32_t status;
        bool write, overlapped;
        uint32_t result, count, last_error;
    } rows[] = {
        // synchronous
        {0, false, false, 1, transferred, 0xDEAD},
        {0xC0000011, false, false, 1, 0, 0xDEAD},         // end of file: success with nothing read
        {0xC0000011, true, false, 0, 0, 38},
        {0x80000005, false, false, 0, transferred, 317},  // a warning keeps its count
        {0x80000006, true, false, 0, transferred, 18},
        {0xC000000D, false, false, 0, 0, 87},
        {0xC0000034, false, false, 0, 0, 2},
        {0xC000003A, false, false, 0, 0, 3},
        {0xC0000022, true, false, 0, 0, 5},
        {0xC0000035, false, false, 0, 0, 183},
        {0xC000007F, true, false, 0, 0, 112},
        {0xC0000008, false, false, 0, 0, 6},
        {0xC0001234, false, false, 0, 0, 317},
        {259, false, false, 0, 0, 317},                   // pending: the block's status after the wait
        // overlapped: the record is the status block
        {0, false, true, 1, transferred, 0xDEAD},
        {0x80000005, true, true, 1, transferred, 0xDEAD},  // a warning completes a write
        {0x80000005, false, true, 0, 0, 317},              // but not a read
        {259, true, true, 0, 0, 997},
        {259, false, true, 0, 0, 997},
        {0xC0000011, false, true, 0, 0, 38},
    };
    for (const Row& r : rows) {
        status = r.status;
        SetLastError(0xDEAD);
        uint32_t count = AllocData(4), overlapped = 0;
        WriteGuestU32(count, 0x77);
        if (r.overlapped) {
            overlapped = AllocData(20);
            WriteWords(overlapped, {0, 0, 0x1357, 0x2468, 0x40});
        }
        const uint32_t entry = r.write ? kWriteFile : kReadFile, buffer = AllocData(64);
        EXPECT_EQ(CallStdcall(entry, {0x99, buffer, 64, count, overlapped}), r.result) << std::hex << r.status;
        EXPECT_EQ(ReadGuestU32(count), r.count) << std::hex << r.status;
        EXPECT_EQ(LastError(), r.last_error) << std::hex << r.status;
        // (handle, event, routine 0, context, status block, buffer, count, offset): the
        // record is the context and the block, and its offset is handed over.
        ASSERT_EQ(args.size(), 8u);
        EXPECT_EQ(args[0], 0x99u);
        EXPECT_EQ(args[2], 0u);
        EXPECT_EQ(args[5], buffer);
        EXPECT_EQ(args[6], 64u);
        if (r.overlapped) {
            EXPECT_EQ(args[1], 0x40u);
            EXPECT_EQ(args[3], overlapped);
            EXPECT_EQ(args[4], overlapped);
            EXPECT_EQ(ReadGuest<uint64_t>(args[7]), 0x0000246800001357u);
        } else {
            EXPECT_EQ(args[1], 0u);
            EXPECT_EQ(args[3], 0u);
            EXPECT_EQ(args[7], 0u);  // the file's current position
        }
        // Overlapped, without a count address: nothing is stored at address 0.
        if (r.overlapped) {
            WriteGuestU32(0, 0x5A5A5A5A);
            EXPECT_EQ(CallStdcall(entry, {0x99, buffer, 64, 0, overlapped}), r.result) << std::hex << r.status;
            EXPECT_EQ(ReadGuestU32(0), 0x5A5A5A5Au) << std::hex << r.status;
        }
    }
    WriteGuestU32(0, 0);
    // An event whose bit 0 is set: no completion context.
    status = 0;
    const uint32_t overlapped = AllocData(20);
    WriteWords(overlapped, {0, 0, 0, 0, 0x41});
    EXPECT_EQ(CallStdcall(kWriteFile, {0x99, AllocData(64), 64, 0, overlapped}), 1u);
    EXPECT_EQ(args[1], 0x41u);
    EXPECT_EQ(args[3], 0u);
    EXPECT_EQ(waits, 1u);  // only the synchronous pending transfer waits
    wait_status = 0xC0000008;
    status = 259;
    uint32_t count = AllocData(4);
    EXPECT_EQ(CallStdcall(kReadFile, {0x99, AllocData(64), 64, count, 0}), 0u);
    EXPECT_EQ(LastError(), 6u);  // a failed wait's own status
}

TEST_F(SystemRoutinesTest, FilePointerEdgeCases) {
    uint32_t handle = Create("e:\\seek.bin", 2);
    ASSERT_NE(handle, 0xFFFFFFFFu);
    uint32_t high = AllocData(4);
    struct Row {
        uint32_t distance, high_in;  // high_in 0xBAD: no high-word address
        uint32_t method, result, last_error, high_out;
    } rows[] = {
        {0xFFFFFFFF, 0xBAD, 1, 0xFFFFFFFF, 131, 0},        // -1 from 0
        {0xFFFFFFFF, 0xBAD, 3, 0xFFFFFFFF, 131, 0},        // method 3 acts as 1
        {0, 1, 0, 0, 0xDEAD, 1},                           // 4 GB with a high word
        {0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, 0},              // success at 0xFFFFFFFF: last error 0
        {1, 0xBAD, 1, 0xFFFFFFFF, 87, 0},                  // 4 GB without a high word
        {0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 131, 0},   // negative with a high word: untouched
    };
    for (const Row& r : rows) {
        SetLastError(0xDEAD);
        bool with_high = r.high_in != 0xBAD;
        WriteGuestU32(high, with_high ? r.high_in : 0x5A5A5A5A);
        uint32_t result = CallStdcall(kSetFilePointer, {handle, r.distance, with_high ? high : 0, r.method});
        EXPECT_EQ(result, r.result) << r.distance << " " << r.method;
        EXPECT_EQ(LastError(), r.last_error) << r.distance << " " << r.method;
        const uint32_t high_expected = !with_high ? 0x5A5A5A5Au : r.last_error == 131 ? r.high_in : r.high_out;
        EXPECT_EQ(ReadGuestU32(high), high_expected);
    }
    // From the end of a sparse file of 0xFFFFFFFF bytes.
    EXPECT_EQ(truncate((e + "/seek.bin").c_str(), 0xFFFFFFFFll), 0);
    SetLastError(0xDEAD);
    EXPECT_EQ(CallStdcall(kGetFileSize, {handle, high}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(ReadGuestU32(high), 0u);
    EXPECT_EQ(CallStdcall(kSetFilePointer, {handle, 0xFFFFFFFF, 0, 2}), 0xFFFFFFFEu);
    CallStdcall(kCloseHandle, {handle});
    EXPECT_EQ(CallStdcall(kGetFileSize, {handle, high}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 6u);
    // A closed handle: a failed query leaves the high word as it was, a failed move sets
    // it to -1.
    for (uint32_t method : {0u, 1u, 2u}) {
        SetLastError(0xDEAD);
        WriteGuestU32(high, 0x0000A5A5);
        EXPECT_EQ(CallStdcall(kSetFilePointer, {handle, 16, high, method}), 0xFFFFFFFFu) << method;
        EXPECT_EQ(LastError(), 6u) << method;
        EXPECT_EQ(ReadGuestU32(high), method == 0 ? 0xFFFFFFFFu : 0x0000A5A5u) << method;
    }
}

// Every call of these routines returns into the routine itself (a stack dump names the
// caller by it): the file-pointer move on each of its paths and the launch page's release.
TEST_F(SystemRoutinesTest, CallsReturnInsideTheCallingRoutine) {
    std::vector<uint32_t> returns;
    auto recording = [&](uint32_t result) {
        return Stdcall(1, [&returns, result](GuestContext* c, const std::vector<uint32_t>&) {
            returns.push_back(ReadGuestU32(c->esp));
            return result;
        });
    };
    Fake(kLastErrorSet, recording(0));
    Fake(kLastErrorFromStatus, recording(6));
    uint32_t handle = Create("e:\\returns.bin", 2);
    ASSERT_NE(handle, 0xFFFFFFFFu);
    returns.clear();  // the create's own
    const uint32_t high = AllocData(4);
    const struct {
        uint32_t distance, high_address, method;
    } moves[] = {{0xFFFFFFFF, 0, 0}, {0xFFFFFFFF, 0, 1}, {0, high, 1}, {0xFFFFFFFF, 0, 2}};
    WriteGuestU32(high, 1);
    for (auto m : moves) CallStdcall(kSetFilePointer, {handle, m.distance, m.high_address, m.method});
    CallStdcall(kCloseHandle, {handle});
    for (uint32_t method : {0u, 1u, 2u}) CallStdcall(kSetFilePointer, {handle, 0, 0, method});  // failed kernel calls
    CallStdcall(kSetFilePointer, {handle, 0xFFFFFFFF, 0, 0});
    handle = Create("e:\\returns.bin", 3);
    returns.pop_back();
    WriteGuestU32(high, 0);
    CallStdcall(kSetFilePointer, {handle, 0xFFFFFFFF, high, 0});  // success at 0xFFFFFFFF: last error 0
    CallStdcall(kSetFilePointer, {handle, 0xFFFFFFFF, 0, 0});
    CallStdcall(kSetFilePointer, {handle, 1, 0, 1});       // beyond 32 bits without a high word
    CallStdcall(kSetFilePointer, {handle, 0xFFFFFFFE, 0, 0});  // negative
    EXPECT_EQ(returns.size(), 11u);  // one last error on every path but the 4 GB move
    for (uint32_t r : returns) EXPECT_TRUE(r > 0x17de17 && r < 0x17df11) << std::hex << r;

    returns.clear();
    WriteWords(0x229464, {FakeAt(recording(0))});
    const uint32_t page = AllocData(4096);
    WriteWords(page, {2, 0});
    WriteGuestU32(KernelDataExport(164), page);
    EXPECT_EQ(CallStdcall(kGetLaunchInfo, {AllocData(4), AllocData(3072)}), 0u);
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_TRUE(returns[0] > 0x17e5c6 && returns[0] < 0x17e62a) << std::hex << returns[0];
}

TEST_F(SystemRoutinesTest, FindWalksADirectoryAndRejectsPathsWithoutAPattern) {
    mkdir((e + "/saves").c_str(), 0755);
    for (const char* name : {"one.sav", "two.sav", "three.txt"}) WriteFileBytes(e + "/saves/" + name, name);
    // The pattern records on their way to the kernel's directory query: "*.*" goes as
    // length 0 (every entry) with its maximum kept, another pattern as it is.
    const uint32_t kernel_query = AllocData(4);
    WriteWords(kernel_query, {ReadGuestU32(0x2294ec)});
    std::vector<std::pair<uint32_t, uint32_t>> patterns;
    WriteWords(0x2294ec, {FakeAt(Stdcall(10, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   if (a[8] != 0) patterns.push_back({ReadGuestU16(a[8]), ReadGuestU16(a[8] + 2)});
                   return KernelCall(kernel_query, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]});
               }))});
    uint32_t data = AllocData(320);
    std::set<std::string> names;
    uint32_t handle = CallStdcall(kFindFirst, {Path("e:\\saves\\*.*"), data});
    ASSERT_NE(handle, 0xFFFFFFFFu);
    do {
        names.insert(ReadText(data + 44));
        if (ReadText(data + 44) == "three.txt") {
            EXPECT_EQ(ReadGuestU32(data + 32), 9u);
        }
    } while (CallStdcall(kFindNext, {handle, data}) == 1);
    EXPECT_EQ(LastError(), 18u);
    EXPECT_EQ(names, (std::set<std::string>{"one.sav", "two.sav", "three.txt"}));
    EXPECT_EQ(CallStdcall(kCloseHandle, {handle}), 1u);

    handle = CallStdcall(kFindFirst, {Path("e:\\saves\\*.sav"), data});
    ASSERT_NE(handle, 0xFFFFFFFFu);
    names = {ReadText(data + 44)};
    while (CallStdcall(kFindNext, {handle, data}) == 1) names.insert(ReadText(data + 44));
    EXPECT_EQ(names, (std::set<std::string>{"one.sav", "two.sav"}));
    EXPECT_EQ(patterns, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {5, 5}}));

    struct Row {
        const char* path;
        uint32_t last_error;
        size_t closes;
    } failures[] = {{"saves", 87, 0}, {"e:\\saves\\", 87, 0}, {"e:\\none\\*.*", 2, 0}, {"e:\\saves\\*.bin", 2, 1}};
    // Closes are counted on their way to the kernel: a failed query closes the directory.
    const uint32_t kernel_close = AllocData(4);
    WriteWords(kernel_close, {ReadGuestU32(0x229420)});
    size_t closes = 0;
    WriteWords(0x229420, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   ++closes;
                   return KernelCall(kernel_close, {a[0]});
               }))});
    for (const Row& r : failures) {
        SetLastError(0xDEAD);
        closes = 0;
        EXPECT_EQ(CallStdcall(kFindFirst, {Path(r.path), data}), 0xFFFFFFFFu) << r.path;
        EXPECT_EQ(LastError(), r.last_error) << r.path;
        EXPECT_EQ(closes, r.closes) << r.path;
    }
}

TEST_F(SystemRoutinesTest, AttributesDeletionAndCopy) {
    WriteFileBytes(e + "/doomed.bin", "x");
    mkdir((e + "/empty").c_str(), 0755);
    EXPECT_EQ(CallStdcall(kSetAttributes, {Path("e:\\doomed.bin"), 0xFFFF}), 1u);
    EXPECT_EQ(CallStdcall(kGetAttributes, {Path("e:\\doomed.bin")}) & 0x10, 0u);
    EXPECT_EQ(CallStdcall(kGetAttributes, {Path("e:\\empty")}) & 0x10, 0x10u);
    SetLastError(0xDEAD);
    EXPECT_EQ(CallStdcall(kGetAttributes, {Path("e:\\nothing")}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 2u);
    EXPECT_EQ(CallStdcall(kSetAttributes, {Path("e:\\nothing"), 1}), 0u);
    EXPECT_EQ(LastError(), 2u);

    EXPECT_EQ(CallStdcall(kDeletePath, {Path("e:\\doomed.bin")}), 1u);
    EXPECT_FALSE(HostExists(e + "/doomed.bin"));
    EXPECT_EQ(CallStdcall(kDeletePath, {Path("e:\\doomed.bin")}), 0u);
    EXPECT_EQ(LastError(), 2u);
    EXPECT_EQ(CallStdcall(kDeletePath, {Path("e:\\empty")}), 0u);  // a directory is no file
    EXPECT_TRUE(HostExists(e + "/empty"));
    EXPECT_EQ(CallStdcall(kRemoveDirectory, {Path("e:\\empty")}), 1u);
    EXPECT_FALSE(HostExists(e + "/empty"));

    uint32_t from = Path("e:\\a"), to = Path("e:\\b");
    EXPECT_EQ(CallStdcall(kCopyFile, {from, to, 7}), 1u);
    EXPECT_EQ(CallStdcall(kCopyFile, {from, to, 0}), 1u);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], (std::vector<uint32_t>{from, to, 0, 0, 0, 1}));
    EXPECT_EQ(copies[1][5], 0u);
}

// The open and the basic-information record that setting attributes hands the kernel.
TEST_F(SystemRoutinesTest, SetAttributesKeepsTheSettableBitsAndMarksTheFileNormal) {
    std::vector<uint32_t> opened, set, closes;
    WriteWords(0x229450, {FakeAt(Stdcall(6, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   opened = a;
                   WriteWords(a[0], {0x5E7A});
                   return 0u;
               }))});
    WriteWords(0x229424, {FakeAt(Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   set = a;
                   set.push_back(a[3] == 40 ? 0 : 1);
                   for (uint32_t w : ReadWords(a[2], 10)) set.push_back(w);
                   return 0u;
               }))});
    WriteWords(0x229420, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   closes.push_back(a[0]);
                   return 0u;
               }))});
    const std::pair<uint32_t, uint32_t> rows[] = {{0xFFFFFFFF, 0x31A7}, {0, 0x80}, {0x10, 0x80}, {0x3127, 0x31A7}};
    for (auto [attributes, word] : rows) {
        std::vector<uint8_t> dirt(3000, 0xCC);  // stale bytes where the record is built
        WriteBytes(kStackTop - 3200, dirt.data(), dirt.size());
        closes.clear();
        EXPECT_EQ(CallStdcall(kSetAttributes, {Path("e:\\x.bin"), attributes}), 1u);
        ASSERT_EQ(opened.size(), 6u);
        EXPECT_EQ(opened[1], 0x100100u);
        EXPECT_EQ(ReadGuestU32(opened[2]), 0xFFFFFFFDu);
        EXPECT_EQ(opened[4], 7u);
        EXPECT_EQ(opened[5], 0x4020u);
        ASSERT_EQ(set.size(), 16u);
        EXPECT_EQ(set[0], 0x5E7Au);
        EXPECT_EQ(set[4], 4u);  // basic information
        EXPECT_EQ(set[5], 0u) << "40 bytes";
        EXPECT_EQ(std::vector<uint32_t>(set.begin() + 6, set.end()),
                  (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, word, 0}))
            << std::hex << attributes;
        EXPECT_EQ(closes, std::vector<uint32_t>{0x5E7A});
    }
}

TEST_F(SystemRoutinesTest, LaunchInfoIsTakenOnceAndOnlyForThisTitle) {
    uint32_t type = AllocData(4), data = AllocData(3072);
    EXPECT_EQ(CallStdcall(kGetLaunchInfo, {type, data}), 1168u);
    const uint32_t word = KernelDataExport(164);
    struct Row {
        uint32_t type, title, accepted;
    } rows[] = {{0, kTitle, 1}, {1, kTitle + 1, 0}, {2, kTitle + 1, 1}, {3, 0, 1}, {0xFFFFFFFF, kTitle, 1}};
    for (const Row& r : rows) {
        GuestContext k{};
        k.esp = 0x00F00000;
        WriteGuestU32(k.esp + 4, 4096);
        uint32_t page = MmAllocateContiguousMemory(&k);
        ASSERT_NE(page, 0u);
        WriteGuestU32(page, r.type);
        WriteGuestU32(page + 4, r.title);
        for (uint32_t i = 0; i < 3072; ++i) WriteGuestU8(page + 1024 + i, static_cast<uint8_t>(i * 7 + r.type));
        WriteGuestU32(word, page);
        WriteGuestU32(type, 0xCCCC);
        uint32_t result = CallStdcall(kGetLaunchInfo, {type, data});
        if (r.accepted) {
            EXPECT_EQ(result, 0u) << r.type;
            EXPECT_EQ(ReadGuestU32(type), r.type);
            EXPECT_EQ(ReadGuestU32(word), 0u);
            EXPECT_EQ(ReadGuestU8(data + 3071), static_cast<uint8_t>(3071 * 7 + r.type));
            EXPECT_EQ(CallStdcall(kGetLaunchInfo, {type, data}), 1168u);  // consumed
        } else {
            EXPECT_EQ(result, 1168u) << r.type;
            EXPECT_EQ(ReadGuestU32(type), 0xCCCCu);
            EXPECT_EQ(ReadGuestU32(word), page);
        }
    }
}

TEST_F(SystemRoutinesTest, OpenDrivePathRelaunchesOnlyForDriveD) {
    uint32_t data = AllocData(3072);
    EXPECT_EQ(CallStdcall(kOpenDrivePath, {Path("c:\\other.xbe"), data}), 87u);
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(CallStdcall(kOpenDrivePath, {Path("D:\\maps\\level.xbe"), data}), 1234u);
    EXPECT_EQ(CallStdcall(kOpenDrivePath, {Path("d:\\default.xbe"), 0}), 1234u);
    EXPECT_EQ(CallStdcall(kOpenDrivePath, {0, data}), 1234u);
    EXPECT_EQ(CallStdcall(kOpenDrivePath, {0, 0}), 1234u);
    // The link named by the image's record cannot be found: its default device path.
    WriteText(ReadGuestU32(0x263260), "\\??\\Q:");
    EXPECT_EQ(CallStdcall(kOpenDrivePath, {Path("d:\\x.xbe"), data}), 1234u);
    ASSERT_EQ(launches.size(), 5u);
    auto expect = [&](size_t i, const char* image, const char* device, uint32_t type, uint32_t d) {
        EXPECT_EQ(launches[i].image, image) << i;
        EXPECT_EQ(launches[i].device, device) << i;
        EXPECT_EQ(launches[i].type, type) << i;
        EXPECT_EQ(launches[i].title, kTitle) << i;
        EXPECT_EQ(launches[i].data, d) << i;
    };
    expect(0, "maps\\level.xbe", "\\Device\\CdRom0", 0, data);
    expect(1, "default.xbe", "\\Device\\CdRom0", 0xFFFFFFFF, 0);
    expect(2, "(none)", "(none)", 1, data);
    expect(3, "(none)", "(none)", 0xFFFFFFFF, 0);
    expect(4, "x.xbe", "\\Device\\DefaultDisc", 0, data);
}

// The drive link through stand-in link exports: a target longer than the device buffer
// is cut to 359 characters; a failed open or query gives the image's default path, and
// the link is closed whenever it was opened.
TEST_F(SystemRoutinesTest, OpenDrivePathBoundsTheLinkTargetAndClosesTheLink) {
    uint32_t open_status = 0, query_status = 0;
    std::string target;
    std::vector<uint32_t> closes;
    WriteWords(0x2294b4, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(ReadWords(a[1], 3), (std::vector<uint32_t>{0, 0x26325c, 0x40}));
                   WriteWords(a[0], {0x6C1C});
                   return open_status;
               }))});
    WriteWords(0x2294b0, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[0], 0x6C1Cu);
                   EXPECT_EQ(a[2], 0u);  // no returned length
                   EXPECT_EQ(ReadGuestU32(a[1]), 520u << 16);  // length 0, maximum 520
                   WriteBytes(ReadGuestU32(a[1] + 4), target.data(), target.size());
                   WriteGuest<uint16_t>(a[1], static_cast<uint16_t>(target.size()));
                   return query_status;
               }))});
    WriteWords(0x229420, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   closes.push_back(a[0]);
                   return 0u;
               }))});
    struct Row {
        uint32_t open_status, query_status;
        size_t target_length;
        size_t device_length;  // 0: the default path
        size_t closes;
    } rows[] = {
        {0, 0, 12, 12, 1},    {0, 0, 358, 358, 1},  {0, 0, 359, 359, 1},      {0, 0, 360, 359, 1},
        {0, 0, 519, 359, 1},  {0, 0xC0000034, 12, 0, 1}, {0xC0000034, 0, 12, 0, 0},
    };
    for (const Row& r : rows) {
        open_status = r.open_status, query_status = r.query_status;
        target.assign(r.target_length, 'T');
        for (size_t i = 0; i < target.size(); i += 7) target[i] = static_cast<char>('a' + i % 26);
        closes.clear();
        launches.clear();
        EXPECT_EQ(CallStdcall(kOpenDrivePath, {Path("d:\\game.xbe"), 0}), 1234u);
        ASSERT_EQ(launches.size(), 1u);
        const std::string device = r.device_length ? target.substr(0, r.device_length) : "\\Device\\DefaultDisc";
        EXPECT_EQ(launches[0].device, device) << r.target_length << " " << std::hex << r.query_status;
        EXPECT_EQ(closes, std::vector<uint32_t>(r.closes, 0x6C1C)) << r.target_length;
    }
}

TEST_F(SystemRoutinesTest, MemoryStatusSleepAndDebugOutput) {
    uint32_t record = AllocData(32), stats = AllocData(36);
    WriteWords(record, {1, 2, 3, 4, 5, 6, 7, 8});
    CallStdcall(kMemoryStatus, {record});
    WriteGuestU32(stats, 36);
    ASSERT_EQ(KernelCall(0x2293dc, {stats}), 0u);
    std::vector<uint32_t> s = ReadWords(stats, 9);
    EXPECT_EQ(ReadWords(record, 8), (std::vector<uint32_t>{32, 0, s[1] * 4096, s[2] * 4096, 0, 0, 0x7FFE0000,
                                                           0x7FFE0000 - s[4]}));

    CallStdcall(kSleepMs, {250});
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], (std::vector<uint32_t>{250, 0}));

    uint32_t wide = AllocData(16);
    WriteWideText(wide, u"w\u00e9\u0101!");
    testing::internal::CaptureStderr();
    CallStdcall(kDebugPrint, {Path("narrow line")});
    CallStdcall(kDebugPrintWide, {wide});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[debug] narrow line"), std::string::npos) << err;
    // The trap's string record stays below the stack: length 11, maximum 12, the text.
    const uint32_t narrow = Path("eleven char");
    testing::internal::CaptureStderr();
    CallStdcall(kDebugPrint, {narrow});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadWords(kStackTop - 16, 2), (std::vector<uint32_t>{11 | 12 << 16, narrow}));
    EXPECT_NE(err.find("[debug] w\xe9?!"), std::string::npos) << err;

    // A conversion that fails prints the image's fixed text and frees nothing.
    int frees = 0;
    WriteWords(0x2293cc, {FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0xC0000017u; }))});
    WriteWords(0x229418, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) {
                   ++frees;
                   return 0u;
               }))});
    testing::internal::CaptureStderr();
    CallStdcall(kDebugPrintWide, {wide});
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[debug] <?>"), std::string::npos) << err;
    EXPECT_EQ(frees, 0);
}

TEST_F(SystemRoutinesTest, GuardedWideTextRoutines) {
    uint32_t from = AllocData(32), to = AllocData(32);
    WriteWideText(from, u"copy me");
    EXPECT_EQ(CallStdcall(kCopyWide, {to, from}), to);
    EXPECT_EQ(ReadWideText(to), u"copy me");
    EXPECT_EQ(CallStdcall(kLengthWide, {from}), 7u);
    EXPECT_EQ(CallStdcall(kLengthWide, {0}), 0u);

    // The filter accepts every exception; the handler returns 0 from the frame that the
    // try body opened (entered by hand: a bad guest pointer faults in the host).
    for (uint32_t routine : {kCopyWide, kLengthWide}) {
        const uint32_t filter = routine == kCopyWide ? 0x17ed5f : 0x17ee05;
        const uint32_t handler = routine == kCopyWide ? 0x17ed63 : 0x17ee09;
        const uint32_t args = routine == kCopyWide ? 8 : 4;
        PrepareCall(routine == kCopyWide ? std::initializer_list<uint32_t>{to, from} : std::initializer_list<uint32_t>{from});
        const uint32_t entry_esp = ctx.esp;
        ctx.ebx = kSentinelEbx, ctx.esi = kSentinelEsi, ctx.edi = kSentinelEdi, ctx.ebp = kSentinelEbp;
        guest::SehFrameEnter(&ctx, 0x263370, 8);
        const uint32_t frame = ctx.ebp;
        guest::SetTryState(&ctx, 0);
        ctx.esp -= 12;  // whatever the body had pushed when it faulted
        guest::Push(&ctx, 0x00DEAD00);  // the frame handler's call of the filter
        LookupGuestFunction(filter)(&ctx);
        EXPECT_EQ(ctx.eax, 1u);
        EXPECT_EQ(ctx.ebp, frame);
        ctx.eax = 0x77;
        LookupGuestFunction(handler)(&ctx);
        EXPECT_EQ(ctx.eax, 0u);
        EXPECT_EQ(ctx.esp, entry_esp + 4 + args);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
}

// Signatures: HMAC-SHA1 with the title's key, and for a console-bound signature a
// second HMAC-SHA1 of that digest with the console's key; OpenSSL is the reference.
class SignatureTest : public SystemRoutinesTest {
protected:
    static constexpr uint8_t kTitleKey[16] = {0x91, 0x3e, 0x07, 0xc4, 0x55, 0xa2, 0x18, 0x6f,
                                              0xd9, 0x20, 0x8b, 0x73, 0x4a, 0xe6, 0x31, 0xbc};
    static constexpr uint8_t kConsoleKey[16] = {0x2c, 0xf0, 0x64, 0x19, 0xb7, 0x8e, 0x53, 0xa1,
                                                0x0d, 0xc8, 0x7a, 0x36, 0xe2, 0x95, 0x4f, 0x0b};
    void SetUp() override {
        SystemRoutinesTest::SetUp();
        title_key = AllocData(16);
        WriteBytes(title_key, kTitleKey, 16);
        // (flags, title) -> context: the inner hash started with key ^ ipad through the kernel.
        Fake(kContextCreate, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], kTitle);
                 uint32_t context = AllocData(124);
                 WriteWords(context, {a[0], title_key});
                 KernelCall(0x2294fc - 4, {context + 8});  // XcSHAInit (the slot before the update)
                 uint32_t pad = AllocData(64);
                 for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(pad + i, (i < 16 ? kTitleKey[i] : 0) ^ 0x36);
                 KernelCall(0x2294fc, {context + 8, pad, 64});
                 return context;
             }));
        Fake(kShaUpdateThunk, [](GuestContext* c) { CallGuestIndirect(c, ReadGuestU32(0x2294fc)); });
        Fake(kHmacFinish, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint8_t key[16];
                 CopyFromGuest(key, a[1], 16);
                 uint32_t inner = AllocData(20);
                 KernelCall(0x2294fc + 4, {a[0], inner});  // XcSHAFinal
                 WriteHmacOuter(key, inner, a[3]);
                 return 0u;
             }));
        Fake(kResignDigest, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint8_t digest[20], out[20];
                 unsigned length = 20;
                 CopyFromGuest(digest, a[1], 20);
                 HMAC(EVP_sha1(), kConsoleKey, 16, digest, 20, out, &length);
                 WriteBytes(a[2], out, 20);
                 return resign_result;
             }));
        WriteWords(0x2294fc - 4, {0xFE000000u + 335});
        WriteWords(0x2294fc + 4, {0xFE000000u + 337});
    }
    // The outer hash of HMAC through the kernel's SHA-1: H(key ^ opad, inner).
    void WriteHmacOuter(const uint8_t* key, uint32_t inner, uint32_t out) {
        uint32_t state = AllocData(128), pad = AllocData(64);
        KernelCall(0x2294fc - 4, {state});
        for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(pad + i, (i < 16 ? key[i] : 0) ^ 0x5c);
        KernelCall(0x2294fc, {state, pad, 64});
        KernelCall(0x2294fc, {state, inner, 20});
        KernelCall(0x2294fc + 4, {state, out});
    }
    uint32_t title_key = 0;
    uint32_t resign_result = 1;
};

TEST_F(SignatureTest, RandomDataInRandomPiecesGivesOpenSslsHmac) {
    std::mt19937 random(20261217);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> data(random() % 3000);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        const bool console_bound = round % 2;
        uint32_t context = CallStdcall(kSignatureBegin, {console_bound ? 1u : 0u});
        ASSERT_NE(context, 0xFFFFFFFFu);
        uint32_t block = AllocData(static_cast<uint32_t>(data.size()) + 1);
        if (!data.empty()) WriteBytes(block, data.data(), data.size());
        for (size_t at = 0; at < data.size();) {
            size_t n = std::min<size_t>(data.size() - at, random() % 700);
            EXPECT_EQ(CallCdecl(kSignatureUpdate, {context, block + static_cast<uint32_t>(at), static_cast<uint32_t>(n)}), 0u);
            at += n;
        }
        uint32_t signature = AllocData(20);
        EXPECT_EQ(CallStdcall(kSignatureEnd, {context, signature}), 0u);
        uint8_t expected[20];
        unsigned length = 20;
        HMAC(EVP_sha1(), kTitleKey, 16, data.data(), data.size(), expected, &length);
        if (console_bound) HMAC(EVP_sha1(), kConsoleKey, 16, expected, 20, expected, &length);
        EXPECT_EQ(std::memcmp(GuestPtr(signature), expected, 20), 0) << round;
        EXPECT_EQ(freed.back(), context);
    }
}

TEST_F(SignatureTest, EndWithoutABufferOnlyFreesAndAFailedConsolePassGivesTheLastError) {
    uint32_t context = CallStdcall(kSignatureBegin, {1});
    EXPECT_EQ(CallStdcall(kSignatureEnd, {context, 0}), 0u);
    EXPECT_EQ(freed, std::vector<uint32_t>{context});

    resign_result = 0;
    SetLastError(1627);
    context = CallStdcall(kSignatureBegin, {1});
    EXPECT_EQ(CallStdcall(kSignatureEnd, {context, AllocData(20)}), 1627u);
    EXPECT_EQ(freed.back(), context);
}

}  // namespace
