// The wave-file media object over the RIFF/WAVE reader: chunk offsets, format buffers and
// data of files made by Python's wave module and sox (and spliced variants of them),
// process sizes, seeks, packet completion and the pool total across create and release.
#include <sstream>

#include "dsound_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCreate = 0x1e5ada, kProcess = 0x1e5a13, kSeek = 0x1e5738, kRewind = 0x1e5970,
                   kGetInfo = 0x1e5713, kGetLength = 0x1e5982, kGetStatus = 0x1e595c;
// An object begins with the addresses of both tables, kTable at +0 and kBaseTable at +4. Calls
// through the base part therefore pass object + 4.
constexpr uint32_t kTable = 0x263968, kBaseTable = 0x26395c;

// One reference file as the script describes it. The expected field is either the hexadecimal
// result of the reader or the word short, and an offset of 0 means that the chunk is not to be
// found.
struct WaveRef {
    std::string name, expected;
    uint32_t fmt_offset, fmt_size, data_offset, data_size;
    std::vector<uint8_t> fmt, data;
};

// Two digits make one byte, so 0aff gives 10 and 255. A lone dash stands for no bytes, which keeps
// the field present in a line that is split at white space.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The reference files are made once and shared, while each test gets its own guest memory and its
// own copy of the references. Create, Process and Release go through guest calls and hand back
// what the library stored.
class WaveSourceTest : public DsoundFixture {
protected:
    // The script runs once per test program; the files it writes stay for all tests.
    static std::filesystem::path SharedFolder() {
        // The process id keeps test programs that run at the same time out of each other's files.
        static const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("dsound_waves_" + std::to_string(::getpid()));
        return path;
    }
    static std::vector<WaveRef> SharedRefs() {
        // The lambda runs on the first call alone. Any failure returns an empty list, which the
        // size check in SetUp turns into a test failure.
        static const std::vector<WaveRef> shared = [] {
            std::vector<WaveRef> out;
            std::filesystem::create_directories(SharedFolder());
            const std::filesystem::path script = DSOUND_WAVE_SCRIPT;
            FILE* p = ::popen(("python3 '" + script.string() + "' '" + SharedFolder().string() + "'").c_str(), "r");
            if (p == nullptr) return out;
            std::string text;
            char buf[65536];
            // The pipe is read to its end before pclose, so a script with much output cannot block
            // on a full pipe while it is being waited for.
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
            // A script that ends with an error contributes nothing, even if it had already printed
            // some lines.
            if (::pclose(p) != 0) return out;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream f(line);
                WaveRef r;
                std::string fmt, data;
                // Eight fields separated by white space, so a file name must not contain any.
                f >> r.name >> r.expected >> r.fmt_offset >> r.fmt_size >> r.data_offset >> r.data_size >> fmt >> data;
                r.fmt = FromHex(fmt);
                r.data = FromHex(data);
                out.push_back(r);
            }
            return out;
        }();
        return shared;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(SharedFolder()); }

    std::vector<WaveRef> refs;
    uint32_t packet = 0, completed = 0, status = 0;

    void SetUp() override {
        DsoundFixture::SetUp();
        // The fixture's own folder gives way to the shared one. That one must outlive the test,
        // because the script does not run again for later tests; TearDownTestSuite removes it at
        // the end.
        std::filesystem::remove_all(folder);
        folder = SharedFolder();
        keep_folder = true;
        refs = SharedRefs();
        // Catches a script that failed or stopped early, since loops over too few references would
        // otherwise pass without checking much.
        ASSERT_GE(refs.size(), 20u);
        // The tables as the image holds them.
        WriteWords(kTable, {0x1e593f, 0x1e594c, 0x1e5713, 0x1e595c, 0x1e5a13, 0x1e596b, 0x1e5970, 0x1e5738, 0x1e5982});
        WriteWords(kBaseTable, {0x1e5ab2, 0x1e5994, 0x1e599e});
        packet = AllocData(24);
        completed = AllocData(4);
        status = AllocData(4);
    }
    const WaveRef& Ref(const std::string& name) {
        for (const WaveRef& r : refs)
            if (r.name == name) return r;
        throw std::runtime_error("no reference for " + name);
    }
    // Creates a source; returns (result, object, format buffer).
    std::tuple<uint32_t, uint32_t, uint32_t> Create(const std::string& name) {
        // Both result words start with markers rather than 0, so a failed create that stores
        // anything, even a null, is noticed.
        const uint32_t format = AllocData(4), object = AllocData(4);
        WriteGuestU32(format, 0xF0F0);
        WriteGuestU32(object, 0x0B0B);
        const uint32_t result = CallStdcall(kCreate, {GuestName(name), format, object});
        return {result, ReadGuestU32(object), ReadGuestU32(format)};
    }
    // Has the source fill `size` bytes; returns (result, completed, status, bytes).
    std::tuple<uint32_t, uint32_t, uint32_t, std::vector<uint8_t>> Process(uint32_t object, uint32_t size) {
        const uint32_t buffer = AllocData(size + 1);
        // The packet holds the buffer, its size, the addresses of the completed and status words,
        // and two words left at 0, so no event is given.
        WriteWords(packet, {buffer, size, completed, status, 0, 0});
        WriteGuestU32(completed, 0xDEAD);
        WriteGuestU32(status, 0xBEEF);
        // The call goes through the object's table, where offset 16 is the fifth entry, kProcess.
        // This tests the table as well as the routine.
        const uint32_t r = CallStdcall(ReadGuestU32(ReadGuestU32(object) + 16), {object, 0x51, packet});
        // The count is limited to the buffer size because the completed word could still hold its
        // marker 0xDEAD, which would read far past the buffer.
        return {r, ReadGuestU32(completed), ReadGuestU32(status), ReadGuestBytes(buffer, ReadGuestU32(completed) < size ? ReadGuestU32(completed) : size)};
    }
    uint32_t Release(uint32_t object) { return CallStdcall(ReadGuestU32(ReadGuestU32(object) + 4), {object}); }
};

TEST_F(WaveSourceTest, ReaderFindsTheChunksWhereTheyWereWritten) {
    for (const WaveRef& r : refs) {
        SCOPED_TRACE(r.name);
        // The reader takes 76 bytes: the file handle, then three 24-byte chunk records at +4, +28
        // and +52 for RIFF, fmt and data.
        const uint32_t wave = AllocData(76);
        EXPECT_EQ(CallThiscall(0x1e5782, wave), wave);
        const uint32_t result = CallStdcall(0x1e57c2, {wave, GuestName(r.name)});
        EXPECT_EQ(result, r.expected == "short" ? 0u : static_cast<uint32_t>(std::stoul(r.expected, nullptr, 16)));
        // A record holds the chunk's identifier, its parent (0 for the outermost), the file, the
        // offset of its contents, their size and a found flag. RIFF contents start at 8, after the
        // identifier and size. The size is taken as it was read.
        EXPECT_EQ(ReadWords(wave + 4, 6), (std::vector<uint32_t>{0x46464952, 0, wave, 8, ReadGuestU32(wave + 20), 1}));
        if (r.fmt_offset != 0) {
            EXPECT_EQ(ReadWords(wave + 28, 6), (std::vector<uint32_t>{0x20746D66, wave + 4, wave, r.fmt_offset, r.fmt_size, 1}));
        }
        if (r.data_offset != 0) {
            EXPECT_EQ(ReadWords(wave + 52, 6), (std::vector<uint32_t>{0x61746164, wave + 4, wave, r.data_offset, r.data_size, 1}));
        } else {
            // Offset 72 is the found flag of the data record, 52 + 20.
            EXPECT_EQ(ReadGuestU32(wave + 72), 0u);  // not found
        }
        EXPECT_NE(ReadGuestU32(wave), 0u);  // the file stays open whatever the result
        CallThiscall(0x1e57b1, wave);
        EXPECT_EQ(ReadGuestU32(wave), 0u);
    }
    EXPECT_TRUE(files.empty());
}

TEST_F(WaveSourceTest, CreateKeepsTheFormatAndDeliversTheData) {
    const uint32_t total = ReadGuestU32(kPoolTotal);
    for (const WaveRef& r : refs) {
        // align0.wav can be created, but its block alignment of 0 makes the process step fail; it
        // has a test of its own.
        if (r.expected != "0" || r.name == "align0.wav") continue;
        SCOPED_TRACE(r.name);
        auto [result, object, format] = Create(r.name);
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(ReadWords(object, 3), (std::vector<uint32_t>{kTable, kBaseTable, 1}));
        EXPECT_EQ(ReadGuestU32(object + 88), format);
        // The buffer is never smaller than 18 bytes, the size of a WAVEFORMATEX. A 16-byte fmt
        // chunk therefore gets two zero bytes, which read as an extra size of 0.
        const uint32_t size = r.fmt_size < 18 ? 18 : r.fmt_size;
        EXPECT_EQ(block_sizes.at(format), size + block_extra);
        std::vector<uint8_t> want = r.fmt;
        want.resize(size, 0);
        EXPECT_EQ(ReadGuestBytes(format, size), want);
        uint32_t length = 0;
        const uint32_t word = AllocData(4);
        EXPECT_EQ(CallStdcall(kGetLength, {object, word}), 0u);
        length = ReadGuestU32(word);
        EXPECT_EQ(length, r.data_size);
        std::vector<uint8_t> got;
        // A packet may come back short before the end, since whole blocks are read. Only a count
        // of 0 ends the loop, and the bound of 1000 stops a source that never reaches it.
        for (int i = 0; i < 1000; ++i) {
            auto [pr, n, st, bytes] = Process(object, 1000);
            ASSERT_EQ(pr, 0u);
            ASSERT_EQ(st, 0u);
            if (n == 0) break;
            got.insert(got.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(got, r.data);
        EXPECT_EQ(Release(object), 0u);
        EXPECT_EQ(ReadGuestU32(kPoolTotal), total);
        // One release must give back the object as well as the format buffer, and close the file.
        EXPECT_TRUE(block_sizes.empty());
        EXPECT_TRUE(files.empty());
    }
}

TEST_F(WaveSourceTest, FailedCreatesStoreNothingAndGiveThePoolBack) {
    const uint32_t total = ReadGuestU32(kPoolTotal);
    struct Case {
        std::string name;
        // These results carry a system error number in their low half: 2 for a file not found,
        // also used for a file that is not a wave, and 0x1E for a read fault.
        uint32_t result;
    } cases[] = {{"missing.wav", 0x80070002}, {"not_wave.wav", 0x80070002}, {"no_data.wav", 0x8007001E},
                 {"self_loop.wav", 0x8007001E}, {"wrap_below.wav", 0x8007001E}, {"odd_padded.wav", 0x8007001E}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [result, object, format] = Create(c.name);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(object, 0x0B0Bu);
        EXPECT_EQ(format, 0xF0F0u);
        EXPECT_EQ(ReadGuestU32(kPoolTotal), total);
        EXPECT_TRUE(block_sizes.empty());
        EXPECT_TRUE(files.empty());
    }
    // Here the very first allocation fails, so the create ends before a file is left open.
    fail_pool = true;
    auto [result, object, format] = Create("w1x8.wav");
    EXPECT_EQ(result, 0x8007000Eu);
    EXPECT_EQ(object, 0x0B0Bu);
    EXPECT_TRUE(files.empty());
    // The format buffer alone cannot be had: the object and its file are given back.
    fail_pool = false;
    pool_allocations = 0;
    // The file is opened after the object was allocated and before the format buffer is. Turning
    // on the failure inside the open therefore hits the second allocation exactly, as the count of
    // 2 below confirms.
    Fake(0x17e017, [open = Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                        FILE* f = std::fopen((folder / ReadText(a[0])).c_str(), "rb");
                        files[next_handle] = f;
                        fail_pool = true;  // the next allocation is the format buffer's
                        return next_handle++;
                    })](GuestContext* c) { open(c); });
    std::tie(result, object, format) = Create("w2x16.wav");
    EXPECT_EQ(result, 0x8007000Eu);
    EXPECT_EQ(pool_allocations, 2u);
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total);
    EXPECT_TRUE(files.empty());
    // The copy of the format fails after its buffer was had: the read's error, and the
    // buffer, object and file are given back. w1x8.wav takes five header reads first.
    FakeFiles();
    // The replaced open would switch the failure on again, so the standard file fakes have to be
    // back before this is cleared.
    fail_pool = false;
    pool_allocations = 0;
    fail_reads_after = 5;
    std::tie(result, object, format) = Create("w1x8.wav");
    EXPECT_EQ(result, 0x8007001Fu);
    EXPECT_EQ(pool_allocations, 2u);
    EXPECT_EQ(std::tie(object, format), std::make_tuple(0x0B0Bu, 0xF0F0u));
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total);
    EXPECT_TRUE(block_sizes.empty());
    EXPECT_TRUE(files.empty());
}

TEST_F(WaveSourceTest, CreateWithoutAFormatWordAndDeleteWithoutTheFreeFlag) {
    const uint32_t total = ReadGuestU32(kPoolTotal);
    const uint32_t out = AllocData(4);
    WriteGuestU32(0, 0x5A5A5A5A);  // what a store through the absent format word would change
    ASSERT_EQ(CallStdcall(kCreate, {GuestName("w1x8.wav"), 0, out}), 0u);
    EXPECT_EQ(ReadGuestU32(0), 0x5A5A5A5Au);
    const uint32_t object = ReadGuestU32(out);
    // One block is the object, the other the format buffer, which is allocated even though nobody
    // asked for its address.
    ASSERT_EQ(block_sizes.size(), 2u);
    // Flag bit 0 clear (bit 1 set): the destructor alone. The format buffer is freed, the
    // file closed, the base left with the bare table; the object's memory stays.
    EXPECT_EQ(CallThiscall(0x1e5ab2, object + 4, {2}), object);
    EXPECT_EQ(ReadWords(object, 3), (std::vector<uint32_t>{kTable, 0x2638d0, 1}));
    EXPECT_EQ(ReadGuestU32(object + 88), 0u);
    EXPECT_EQ(ReadGuestU32(object + 12), 0u);
    EXPECT_TRUE(files.empty());
    ASSERT_EQ(block_sizes.size(), 1u);
    EXPECT_EQ(block_sizes.begin()->first, object);
    // The object's memory still has to go back to the pool. The routine takes the address of a
    // word holding the pointer, not the pointer itself.
    const uint32_t holder = AllocData(4);
    WriteGuestU32(holder, object);
    CallStdcall(0x1e5b88, {holder});
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total);
    EXPECT_EQ(CallStdcall(0x1e576e, {0}), 0u);  // no object: nothing to add a reference to
}

TEST_F(WaveSourceTest, ProcessReadsWholeBlocks) {
    auto [result, object, format] = Create("w2x16.wav");  // 4-byte blocks, 2824 bytes of data
    ASSERT_EQ(result, 0u);
    const WaveRef& r = Ref("w2x16.wav");
    auto [r1, n1, s1, b1] = Process(object, 1000);
    EXPECT_EQ(n1, 1000u);
    // The alignment is changed from 4 to 6 in the format buffer itself, which shows that the
    // source reads it anew for every packet. 1000 bytes then hold 166 blocks, or 996 bytes.
    WriteGuestU16(format + 12, 6);
    auto [r2, n2, s2, b2] = Process(object, 1000);
    EXPECT_EQ(n2, 996u);
    EXPECT_EQ(b2, std::vector<uint8_t>(r.data.begin() + 1000, r.data.begin() + 1996));
    auto [r3, n3, s3, b3] = Process(object, 5);  // less than a block
    EXPECT_EQ(std::tie(r3, n3, s3), std::make_tuple(0u, 0u, 0u));
    const uint32_t info = AllocData(16);
    EXPECT_EQ(CallStdcall(kGetInfo, {object, info}), 0u);
    // The third word follows the alignment, now 6.
    EXPECT_EQ(ReadWords(info, 4), (std::vector<uint32_t>{5, 0, 6, 0}));
    const uint32_t word = AllocData(4);
    EXPECT_EQ(CallStdcall(kGetStatus, {object, word}), 0u);
    EXPECT_EQ(ReadGuestU32(word), 2u);
    // The rest: 2824 - 1996 = 828 = 138 blocks of 6.
    auto [r4, n4, s4, b4] = Process(object, 4000);
    EXPECT_EQ(n4, 828u);
    auto [r5, n5, s5, b5] = Process(object, 4000);
    // At the end of the data a packet succeeds with 0 bytes; it is not an error.
    EXPECT_EQ(std::tie(r5, n5, s5), std::make_tuple(0u, 0u, 0u));
    Release(object);
}

TEST_F(WaveSourceTest, SeekOriginsAndRewind) {
    auto [result, object, format] = Create("w1x16.wav");  // 2-byte blocks, 1406 bytes
    ASSERT_EQ(result, 0u);
    const WaveRef& r = Ref("w1x16.wav");
    const uint32_t where = AllocData(4);
    // The object is captured under its own name by value because a structured binding cannot be
    // captured directly in C++17. Positions count from the start of the data, not of the file.
    auto seek = [&, object = object](uint32_t offset, uint32_t origin) {
        EXPECT_EQ(CallStdcall(kSeek, {object, offset, origin, where}), 0u);
        return ReadGuestU32(where);
    };
    EXPECT_EQ(seek(0, 2), 1406u);
    EXPECT_EQ(std::get<1>(Process(object, 64)), 0u);
    EXPECT_EQ(CallStdcall(kRewind, {object}), 0u);
    auto [r1, n1, s1, b1] = Process(object, 64);
    EXPECT_EQ(b1, std::vector<uint8_t>(r.data.begin(), r.data.begin() + 64));
    // 64 bytes were just read, so 10 back from the current position is 54.
    EXPECT_EQ(seek(static_cast<uint32_t>(-10), 1), 54u);
    EXPECT_EQ(seek(100, 0), 100u);
    EXPECT_EQ(seek(6, 3), 106u);  // any other origin counts from the current position
    EXPECT_EQ(seek(static_cast<uint32_t>(-6), 2), 1400u);
    // 64 bytes are asked for, but only the 6 between 1400 and 1406 are left.
    auto [r2, n2, s2, b2] = Process(object, 64);
    EXPECT_EQ(b2, std::vector<uint8_t>(r.data.end() - 6, r.data.end()));
    EXPECT_EQ(CallStdcall(kSeek, {object, 2000, 0, 0}), 0u);  // no position word; past the end
    EXPECT_EQ(std::get<1>(Process(object, 64)), 0u);
    Release(object);
}

TEST_F(WaveSourceTest, ReferencesThroughBothTables) {
    const uint32_t total = ReadGuestU32(kPoolTotal);
    auto [result, object, format] = Create("w1x8.wav");
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(CallStdcall(0x1e593f, {object}), 2u);
    // The base part at object + 4 shares the counter with the object, so the count goes on from 2
    // to 3.
    EXPECT_EQ(CallStdcall(0x1e5994, {object + 4}), 3u);
    EXPECT_EQ(CallStdcall(0x1e599e, {object + 4}), 2u);
    EXPECT_EQ(Release(object), 1u);
    // This routine leaves the count alone, as the release below still reaches exactly 0.
    EXPECT_EQ(CallStdcall(0x1e596b, {object}), 0u);
    EXPECT_EQ(Release(object), 0u);
    EXPECT_EQ(ReadGuestU32(kPoolTotal), total);
    // Five calls changed the count, yet the file was closed once, by the last release.
    EXPECT_EQ(closed.size(), 1u);
}

TEST_F(WaveSourceTest, ABlockAlignmentOfZeroFailsTheProcessStep) {
    auto [result, object, format] = Create("align0.wav");
    ASSERT_EQ(result, 0u);
    // Rounding down to whole blocks needs a divisor other than 0. The step reports a general
    // failure in both the result and the status word, and the position at +92 does not move.
    auto [r, n, s, b] = Process(object, 1000);
    EXPECT_EQ(std::tie(r, n, s), std::make_tuple(0x80004005u, 0u, 0x80004005u));
    EXPECT_EQ(ReadGuestU32(object + 92), 0u);
    Release(object);
}

TEST_F(WaveSourceTest, TruncatedDataAndFailingReads) {
    auto [result, object, format] = Create("truncated.wav");
    ASSERT_EQ(result, 0u);
    auto [r, n, s, b] = Process(object, 64);
    EXPECT_EQ(b, std::vector<uint8_t>(Ref("truncated.wav").data.begin(), Ref("truncated.wav").data.begin() + 64));
    // The chunk header promises more than the file holds, so the request passes the limit of the
    // chunk and comes up short in the read itself. The position stays at 64, as if the packet had
    // not been tried.
    auto [r2, n2, s2, b2] = Process(object, 64);  // 36 bytes left in the file
    EXPECT_EQ(std::tie(r2, n2, s2), std::make_tuple(0x8007001Eu, 0u, 0x80004005u));
    EXPECT_EQ(ReadGuestU32(object + 92), 64u);
    fail_reads_after = 0;
    // Going back to the start makes sure that the next error comes from the failing read and not
    // from the truncated end.
    CallStdcall(kSeek, {object, 0, 0, 0});
    auto [r3, n3, s3, b3] = Process(object, 8);
    EXPECT_EQ(std::tie(r3, n3, s3), std::make_tuple(0x8007001Fu, 0u, 0x80004005u));
    read_error = 0;  // a failing read with last error 0 counts as success: then it is short
    auto [r4, n4, s4, b4] = Process(object, 8);
    EXPECT_EQ(std::tie(r4, n4, s4), std::make_tuple(0x8007001Eu, 0u, 0x80004005u));
    fail_reads_after = 0xFFFFFFFF;
    Release(object);
}

TEST_F(WaveSourceTest, PacketCompletionRunsTheRoutineOrSignalsTheEvent) {
    std::vector<std::vector<uint32_t>> routine_calls;
    const uint32_t routine = FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
        routine_calls.push_back(a);
        return 0u;
    }));
    WriteWords(packet, {0, 0, completed, status, 0xE7E7, 0});
    // Marks the packet as pending: 0 bytes completed and the status 0x8000000A.
    CallStdcall(0x1e54bc, {packet});
    EXPECT_EQ(ReadGuestU32(completed), 0u);
    EXPECT_EQ(ReadGuestU32(status), 0x8000000Au);
    // The routine gets its context, the packet's fifth word and the status. Although that fifth
    // word is not 0, no event is signalled, because a routine takes precedence.
    CallStdcall(0x1e54da, {packet, 77, routine, 0xC0DE, 0x1234});
    EXPECT_EQ(routine_calls, (std::vector<std::vector<uint32_t>>{{0xC0DE, 0xE7E7, 0x1234}}));
    EXPECT_TRUE(CallsTo(0x2293ec).empty());
    EXPECT_EQ(ReadGuestU32(completed), 77u);
    EXPECT_EQ(ReadGuestU32(status), 0x1234u);
    // Without a routine the packet's fifth word is taken as an event and signalled.
    CallStdcall(0x1e54da, {packet, 5, 0, 0, 0});
    ASSERT_EQ(CallsTo(0x2293ec).size(), 1u);
    EXPECT_EQ(CallsTo(0x2293ec)[0].args, (std::vector<uint32_t>{0xE7E7, 0}));
    WriteWords(packet, {0, 0, 0, 0, 0, 0});  // no words to write, no event
    CallStdcall(0x1e54da, {packet, 5, 0, 0, 0});
    CallStdcall(0x1e54bc, {packet});
    EXPECT_EQ(CallsTo(0x2293ec).size(), 1u);
}

TEST_F(WaveSourceTest, FormatCopyIntoSmallAndLargeBuffers) {
    const uint32_t wave = AllocData(76);
    CallThiscall(0x1e5782, wave);
    ASSERT_EQ(CallStdcall(0x1e57c2, {wave, GuestName("fmt20.wav")}), 0u);
    const WaveRef& r = Ref("fmt20.wav");
    const uint32_t buffer = AllocData(32), required = AllocData(4);
    std::memset(GuestPtr(buffer), 0x77, 32);
    // A buffer of 8 bytes takes the first 8 of 20, and the call still succeeds. The ninth byte
    // shows that nothing is written past the end, and the required word tells the full size.
    EXPECT_EQ(CallStdcall(0x1e5850, {wave, buffer, 8, required}), 0u);
    EXPECT_EQ(ReadGuestBytes(buffer, 9), (std::vector<uint8_t>{r.fmt[0], r.fmt[1], r.fmt[2], r.fmt[3], r.fmt[4], r.fmt[5], r.fmt[6], r.fmt[7], 0x77}));
    EXPECT_EQ(ReadGuestU32(required), 20u);
    // The larger buffer gets the 20 bytes and four zeros after them. The required word may be
    // absent.
    EXPECT_EQ(CallStdcall(0x1e5850, {wave, buffer, 24, 0}), 0u);
    std::vector<uint8_t> want = r.fmt;
    want.resize(24, 0);
    want.push_back(0x77);
    EXPECT_EQ(ReadGuestBytes(buffer, 25), want);
    // Data reads are clipped to the chunk.
    const uint32_t read = AllocData(4);
    EXPECT_EQ(CallStdcall(0x1e58bb, {wave, r.data_size - 10, buffer, 32, read}), 0u);
    EXPECT_EQ(ReadGuestU32(read), 10u);
    EXPECT_EQ(ReadGuestBytes(buffer, 10), std::vector<uint8_t>(r.data.end() - 10, r.data.end()));
    // A read that starts right at the end of the chunk succeeds with 0 bytes.
    EXPECT_EQ(CallStdcall(0x1e58bb, {wave, r.data_size, buffer, 32, read}), 0u);
    EXPECT_EQ(ReadGuestU32(read), 0u);
    CallThiscall(0x1e57b1, wave);
}

// The file routines over fake system calls that fail: a last error above 0 becomes
// 0x8007xxxx, one of 0 or less is the result as it is, and a seek to -1 with a last error
// of 0 is a position like any other.
using WaveFileRoutinesTest = DsoundFixture;

TEST_F(WaveFileRoutinesTest, FailingSeeksAndOpensReportTheLastError) {
    constexpr uint32_t kFileOpen = 0x1e551e, kFileSeek = 0x1e55fd;
    const uint32_t holder = AllocData(4), where = AllocData(4);
    // Only the low 16 bits of a positive error are kept, so 0x12345 becomes 0x80072345. 0x80001234
    // is negative as a signed number and passes through unchanged.
    struct Case {
        uint32_t error, result;
    } cases[] = {{87, 0x80070057}, {1, 0x80070001}, {0x12345, 0x80072345}, {0x80001234, 0x80001234}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Fake(kSysSetFilePointer, Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0x4D4D, 0x600, 0, 2}));
                 last_error = c.error;
                 return 0xFFFFFFFF;
             }));
        WriteGuestU32(holder, 0x4D4D);
        WriteGuestU32(where, 0x5A5A);
        EXPECT_EQ(CallStdcall(kFileSeek, {holder, 0x600, 2, where}), c.result);
        // With a last error of 0 the position 0xFFFFFFFF is stored like any other; after a failure
        // the caller's word keeps its old value.
        EXPECT_EQ(ReadGuestU32(where), c.result == 0 ? 0xFFFFFFFFu : 0x5A5Au);
        // An open that gives no handle stores 0 and reports the same.
        for (uint32_t handle : {0xFFFFFFFFu, 0u}) {
            Fake(kSysCreateFile, Stdcall(7, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                     EXPECT_EQ(a, (std::vector<uint32_t>{0x7100, 0x80000000, 1, 0, 3, 0x44, 0}));
                     last_error = c.error;
                     return handle;
                 }));
            // The old handle is put back before each open, so the 0 checked below must come from
            // the call.
            WriteGuestU32(holder, 0x4D4D);
            EXPECT_EQ(CallStdcall(kFileOpen, {holder, 0x7100, 0x80000000, 1, 3, 0x44}), c.result);
            EXPECT_EQ(ReadGuestU32(holder), 0u);
        }
    }
}

TEST_F(WaveFileRoutinesTest, AFailingSeekEndsAChunkReadBeforeItReads) {
    // A wave file whose fmt chunk (12 bytes) and data chunk (40 bytes) were found.
    const uint32_t wave = AllocData(76), buffer = AllocData(16), read = AllocData(4);
    CallThiscall(0x1e5782, wave);
    WriteGuestU32(wave, 0x4D4D);
    // Only the file, offset and size words of the two records are filled in, from +8 within each
    // record, in place of a real search of the file.
    WriteWords(wave + 28 + 8, {wave, 0x300, 12});
    WriteWords(wave + 52 + 8, {wave, 0x700, 40});
    uint32_t reads = 0;
    // The fake read would report success, so a routine that carried on after the failed seek would
    // be caught by the counter.
    Fake(kSysReadFile, Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>&) -> uint32_t { return ++reads; }));
    Fake(kSysSetFilePointer, Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
             // The format is read from its start, 0x300, and the data from 0x700 plus the asked
             // offset of 5.
             EXPECT_TRUE(a[1] == 0x300 || a[1] == 0x705) << a[1];
             last_error = 87;
             return 0xFFFFFFFF;
         }));
    std::memset(GuestPtr(buffer), 0x77, 16);
    WriteGuestU32(read, 0x5A5A);
    EXPECT_EQ(CallStdcall(0x1e58bb, {wave, 5, buffer, 8, read}), 0x80070057u);
    EXPECT_EQ(ReadGuestU32(read), 0x5A5Au);  // the bytes-read word is not touched
    EXPECT_EQ(CallStdcall(0x1e5850, {wave, buffer, 16, read}), 0x80070057u);
    EXPECT_EQ(ReadGuestBytes(buffer, 16), std::vector<uint8_t>(16, 0x77));  // no zero fill after a failure
    // The chunk has 12 bytes, but the required size is never below 18.
    EXPECT_EQ(ReadGuestU32(read), 18u);  // the required size all the same
    EXPECT_EQ(reads, 0u);
}

}  // namespace TW_TEST_FILE_ID
