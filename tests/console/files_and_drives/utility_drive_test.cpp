// The utility drive over an in-memory disk: the cache-partition table sector of the
// whole-disk device, partition devices that record what the formatter writes, and the
// probe's answers; the kernel's own counted-string and status-conversion functions.
#include <map>
#include <random>
#include <string>

#include "kernel/rtl.h"
#include "console/system_library/library_fixture.h"

namespace {

// Guest addresses of the four routines under test. The tests call them through CallStdcall, and
// mounting is also checked indirectly through the select, format and probe steps it leads to.
constexpr uint32_t kMount = 0x17ea7a, kSelect = 0x17e876, kFormat = 0x183211, kProbe = 0x182bca;
// Values expected in the table sector at offsets 0 and 0x1F8; the third mark is the word 2 at
// offset 4.
constexpr uint32_t kMagic = 0x97315286, kSignature = 0xAA550000;
const std::string kDisk = "\\Dsk\\Whole";

// One write to a partition device. Both flags start true and are and-ed over the bytes from 32 on,
// so a write of 32 bytes or fewer would leave both true.
struct Write {
    uint64_t offset;
    uint32_t length;
    std::vector<uint8_t> head;  // the first 32 bytes
    bool zero_after_head, ff_after_head;
};

// The device state outlives a single guest call: a table written by one mount is what the next
// mount reads. Tests steer the fakes through the fields and through queued statuses in answers,
// then check the recorded events, writes and links.
struct DriveTest : LibraryFixture {
    uint32_t certificate = 0, count_word = 0;
    // The 0x5A filler matches none of the marks, so the first selection in a test has to build the
    // table afresh.
    std::vector<uint8_t> table = std::vector<uint8_t>(512, 0x5A);
    std::map<uint32_t, std::string> handles;  // open handle -> device name
    std::map<std::string, std::vector<Write>> writes;
    // 0xC0000034 is special: the fake open itself refuses with it. Any other status lets the open
    // succeed and is given by the volume query instead, so both ways a probe can fail are covered.
    std::map<std::string, uint32_t> probe_status;  // by name; 0 when absent
    std::vector<std::string> probed, links, events;
    // Handle values count up and are not reused, so using a handle after its close fails the
    // lookup in handles.
    uint32_t next_handle = 0x100, bytes_per_sector = 512, table_writes = 0;
    uint64_t partition_length = 786432000;
    bool no_memory = false;
    uint32_t frees = 0;

    void SetUp() override {
        LibraryFixture::SetUp();
        KernelFunction(10, RtlInitAnsiString, 8);
        certificate = AllocData(0x100);
        WriteWords(0x10118, {certificate});
        Title(0x4D530001);
        count_word = AllocData(4);
        WriteWords(count_word, {3});
        // The import slot holds the address of the count, not the count itself, so a test changes
        // the number of partitions by writing count_word.
        WriteWords(kImportSlots + 4 * 62, {count_word});
        WriteCounted(0x26349c, kDisk);
        WriteCounted(0x263330, "\\??\\Z:");
        // The pattern ends in a backslash. Probes therefore see "\Dsk\P5\", while the formatter
        // and the link get "\Dsk\P5", and probe_status must be keyed with the trailing backslash
        // for mounts.
        WriteText(0x263338, "\\Dsk\\P%d\\");
        // The size is the second argument. A zero return stands for an exhausted heap and leads
        // the formatter to its allocation failure.
        Fake(0x182b8f, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return no_memory ? 0u : AllocData(a[1]);
             }));
        Fake(0x182bac, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 ++frees;
                 return 1u;
             }));
        // Takes its argument in ecx and returns in eax, with no stack arguments, so only the
        // return address is popped. The count of trailing zeros is undefined for 0, hence eax is
        // left as it was in that case.
        Fake(0x1837a0, [](GuestContext* c) {
            if (c->ecx != 0) c->eax = uint32_t(__builtin_ctz(c->ecx));
            c->esp += 4;
        });
        // One fake serves three kinds of open, told apart by device name and options: the whole
        // disk for the table, the probe with options 0x800021, and the formatter. Each kind must
        // come with its own access, sharing and options.
        Recorder(36, 6, [this](const std::vector<uint32_t>& a) {
            const std::string name = Counted(ReadGuestU32(a[2] + 4));
            EXPECT_EQ(ReadGuestU32(a[2]), 0u);
            EXPECT_EQ(ReadGuestU32(a[2] + 8), 0x40u);
            const bool disk = name == kDisk, probe = a[5] == 0x800021;
            const std::vector<uint32_t> words = {a[1], a[4], a[5]};
            if (disk) {
                EXPECT_EQ(words, std::vector<uint32_t>({0xC0100000, 3, 0x10}));
            } else if (!probe) {
                // Share access 0 means the formatter asks for the partition exclusively.
                EXPECT_EQ(words, std::vector<uint32_t>({0x100003, 0, 0x18}));
            }
            if (probe) {
                EXPECT_EQ(std::vector<uint32_t>({a[1], a[4]}), std::vector<uint32_t>({0x100001, 3}));
                probed.push_back(name);
                events.push_back("probe " + name);
                if (probe_status.count(name) && probe_status[name] == 0xC0000034) {
                    // The status is queued for this very call, and the return comes before a
                    // handle is registered, so a refused probe leaves nothing to close. One queued
                    // status serves one call; a format that follows can open the device again.
                    answers[36] = {0xC0000034};
                    return;
                }
            }
            handles[next_handle] = name;
            WriteWords(a[0], {next_handle++});
        });
        // The erase must remove exactly one entry, so closing an unknown handle or closing twice
        // fails the test. Together with the handles.empty() checks this proves that opens and
        // closes balance.
        Recorder(24, 1, [this](const std::vector<uint32_t>& a) { EXPECT_EQ(handles.erase(a[0]), 1u); });
        // The table is one 512-byte sector at byte offset 0x800 of the whole disk. The buffer is
        // filled even when a failing status is queued, so the caller has to go by the status and
        // not by the data.
        Recorder(27, 8, [this](const std::vector<uint32_t>& a) {
            EXPECT_EQ(handles.at(a[0]), kDisk);
            EXPECT_EQ(ReadGuest<uint64_t>(a[7]), 0x800u);
            ASSERT_EQ(a[6], 512u);
            WriteBytes(a[5], table.data(), 512);
        });
        Recorder(28, 8, [this](const std::vector<uint32_t>& a) {
            const std::string name = handles.at(a[0]);
            const uint64_t offset = ReadGuest<uint64_t>(a[7]);
            // Writes to the whole disk go back into table, which makes the selection persistent
            // between calls. Writes to partitions are only recorded.
            if (name == kDisk) {
                EXPECT_EQ(offset, 0x800u);
                for (uint32_t i = 0; i < 512; ++i) table[i] = ReadGuest<uint8_t>(a[5] + i);
                ++table_writes;
                return;
            }
            Write w{offset, a[6], {}, true, true};
            for (uint32_t i = 0; i < a[6]; ++i) {
                const uint8_t b = ReadGuest<uint8_t>(a[5] + i);
                if (i < 32) w.head.push_back(b);
                else {
                    w.zero_after_head &= b == 0;
                    w.ff_after_head &= b == 0xFF;
                }
            }
            writes[name].push_back(w);
            // The volume header is the one write at offset 0, so each format that gets as far as
            // writing gives one event, in order with the probes.
            if (w.offset == 0) events.push_back("format " + name);
        });
        // The formatter asks twice: first for the geometry, where only the last word, the sector
        // size, varies, then for the partition, whose length is a 64-bit value split into low and
        // high words. The other fields are fixed fillers.
        Recorder(33, 10, [this](const std::vector<uint32_t>& a) {
            if (a[5] == 0x70000) {
                ASSERT_EQ(a[9], 24u);
                WriteWords(a[8], {77, 0, 12, 16, 63, bytes_per_sector});
            } else {
                ASSERT_EQ(a[5], 0x74004u);
                ASSERT_EQ(a[9], 32u);
                WriteWords(a[8], {0x7E00, 0, uint32_t(partition_length), uint32_t(partition_length >> 32), 9, 9, 9, 9});
            }
        });
        // Only the status matters here; the 24-byte output buffer is left unfilled.
        Recorder(30, 5, [this](const std::vector<uint32_t>& a) {
            EXPECT_EQ(std::vector<uint32_t>({a[3], a[4]}), std::vector<uint32_t>({24, 3}));
            const std::string name = handles.at(a[0]);
            answers[30] = {probe_status.count(name) ? probe_status[name] : 0u};
        });
        Recorder(32, 10);
        // The low word comes back in the volume header as the bytes 68 24 57 13, which the layout
        // test expects after the FATX mark.
        Recorder(0, 1, [this](const std::vector<uint32_t>& a) { WriteWords(a[0], {0x13572468, 0x01D4ABCD}); });
        // The target is recorded before any queued refusal is returned, so links counts the
        // requests, not the links that were made.
        Recorder(63, 2, [this](const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0x263330u);
            links.push_back(Counted(a[1]));
        });
    }
    void Title(uint32_t id) { WriteWords(certificate + 8, {id}); }
    // Builds a counted-string record: length in the low half-word, capacity in the high one, then
    // the buffer address. "\Vol" has 4 characters, so its first word is 0x00050004.
    void WriteCounted(uint32_t record, const std::string& text) {
        const uint32_t buffer = AllocData(uint32_t(text.size()) + 1);
        WriteText(buffer, text);
        WriteWords(record, {uint32_t(text.size()) | uint32_t(text.size() + 1) << 16, buffer});
    }
    std::string Counted(uint32_t record) {
        std::string s;
        for (uint32_t i = 0; i < ReadGuest<uint16_t>(record); ++i) s += char(ReadGuest<uint8_t>(ReadGuestU32(record + 4) + i));
        return s;
    }
    // Reads a little-endian word. The top byte is widened to unsigned before the shift, since a
    // byte of 0x80 or more shifted by 24 would not fit a signed int.
    uint32_t TableWord(uint32_t offset) {
        return table[offset] | table[offset + 1] << 8 | table[offset + 2] << 16 | uint32_t(table[offset + 3]) << 24;
    }
    // The last error that the library's conversion gives for a status.
    uint32_t Converted(uint32_t status) {
        // The conversion works by setting the last error, so the previous value is put back
        // afterwards and a test can compare against it.
        const uint32_t saved = LastError();
        CallStdcall(0x17db54, {status});
        const uint32_t code = LastError();
        SetLastError(saved);
        return code;
    }
    // Entries are 12 bytes from offset 8: title, zero-based partition index, in-use flag. Device
    // numbers are the index plus 3, so index 2 is P5. Entry 40 ends at 8 + 12 * 41 = 0x1F4, which
    // makes 41 the most that fit below the signature.
    std::vector<uint32_t> Entry(uint32_t k) { return {TableWord(8 + 12 * k), TableWord(12 + 12 * k), TableWord(16 + 12 * k)}; }
};

TEST_F(DriveTest, MountsChooseTakeOverAndMoveTableEntries) {
    // First mount on a table without its marks: the largest free index, formatted.
    EXPECT_EQ(CallStdcall(kMount, {0}), 1u);
    // The words at 0x1F4 and 0x1FC were 0x5A5A5A5A before, so the zeros show that the sector was
    // cleared and not merely stamped with its marks.
    EXPECT_EQ(std::vector<uint32_t>({TableWord(0), TableWord(4), TableWord(0x1F4), TableWord(0x1F8), TableWord(0x1FC)}),
              std::vector<uint32_t>({kMagic, 2, 0, kSignature, 0}));
    EXPECT_EQ(Entry(0), (std::vector<uint32_t>{0x4D530001, 2, 1}));
    EXPECT_EQ(Entry(1), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(events, (std::vector<std::string>{"format \\Dsk\\P5", "probe \\Dsk\\P5\\"}));
    EXPECT_EQ(links, (std::vector<std::string>{"\\Dsk\\P5"}));

    // Second mount: found, no format.
    events.clear();
    EXPECT_EQ(CallStdcall(kMount, {0}), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"probe \\Dsk\\P5\\"}));
    EXPECT_EQ(Entry(0), (std::vector<uint32_t>{0x4D530001, 2, 1}));

    // Two more titles take 4 and 3; the first title's return moves it to the front.
    Title(0x4D530002);
    CallStdcall(kMount, {0});
    Title(0x4D530003);
    CallStdcall(kMount, {0});
    EXPECT_EQ(Entry(0), (std::vector<uint32_t>{0x4D530003, 0, 1}));
    EXPECT_EQ(Entry(2), (std::vector<uint32_t>{0x4D530001, 2, 1}));
    Title(0x4D530001);
    events.clear();
    CallStdcall(kMount, {0});
    EXPECT_EQ(events, (std::vector<std::string>{"probe \\Dsk\\P5\\"}));
    EXPECT_EQ(Entry(0), (std::vector<uint32_t>{0x4D530001, 2, 1}));
    EXPECT_EQ(Entry(1), (std::vector<uint32_t>{0x4D530003, 0, 1}));
    EXPECT_EQ(Entry(2), (std::vector<uint32_t>{0x4D530002, 1, 1}));

    // A fourth title: the least recently used partition is taken over and formatted.
    Title(0x4D530004);
    events.clear();
    CallStdcall(kMount, {0});
    EXPECT_EQ(events, (std::vector<std::string>{"format \\Dsk\\P4", "probe \\Dsk\\P4\\"}));
    EXPECT_EQ(Entry(0), (std::vector<uint32_t>{0x4D530004, 1, 1}));
    EXPECT_EQ(Entry(1), (std::vector<uint32_t>{0x4D530001, 2, 1}));
    EXPECT_EQ(Entry(2), (std::vector<uint32_t>{0x4D530003, 0, 1}));

    // A format request: formatted although found; written last, not in use; others stay.
    Title(0x4D530001);
    events.clear();
    EXPECT_EQ(CallStdcall(kMount, {2}), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"format \\Dsk\\P5", "probe \\Dsk\\P5\\"}));
    EXPECT_EQ(Entry(0), (std::vector<uint32_t>{0x4D530004, 1, 1}));
    EXPECT_EQ(Entry(1), (std::vector<uint32_t>{0x4D530001, 2, 1}));
    EXPECT_EQ(Entry(2), (std::vector<uint32_t>{0x4D530001, 2, 0}));
}

TEST_F(DriveTest, UnformattedVolumeIsFormattedOnceAndFailuresSetTheLastError) {
    // Gives the title its entry, so that the mounts below find it and start with a probe rather
    // than a format.
    CallStdcall(kMount, {0});
    // Found but the probe fails: formatted now and probed again.
    probe_status["\\Dsk\\P5\\"] = 0xC0000034;
    events.clear();
    EXPECT_EQ(CallStdcall(kMount, {0}), 0u);  // the probe keeps failing
    EXPECT_EQ(events, (std::vector<std::string>{"probe \\Dsk\\P5\\", "format \\Dsk\\P5", "probe \\Dsk\\P5\\"}));
    EXPECT_EQ(LastError(), 2u);
    // A device too small to format: the first probe's error stands.
    partition_length = 4096;
    SetLastError(0);
    events.clear();
    EXPECT_EQ(CallStdcall(kMount, {0}), 0u);
    EXPECT_EQ(LastError(), 2u);
    // The single link is from the first mount; a mount whose probe fails asks for none.
    EXPECT_TRUE(links.size() == 1u);

    // A count of partitions of 0 fails the mount without writing the table.
    WriteWords(count_word, {0});
    table_writes = 0;
    SetLastError(0);
    EXPECT_EQ(CallStdcall(kMount, {0}), 0u);
    const uint32_t last_error = LastError();
    EXPECT_EQ(last_error, Converted(0xC000000E));
    EXPECT_EQ(table_writes, 0u);
    // The whole disk was opened to read the table, so this failure path has to close it as well.
    EXPECT_TRUE(handles.empty());
}

// The table sector as read: each of its three marks is checked, a failed read ends the
// selection before anything is written, and the read's own status is the result whatever
// the write-back answers.
TEST_F(DriveTest, SelectChecksEachMarkAndReturnsTheReadStatus) {
    const uint32_t partition = AllocData(8), is_new = partition + 4;
    // Builds a table with all three marks in which the current title owns index 1, that is
    // partition 4. Accepting the table gives 4 and not new; rejecting it gives the largest free
    // index of an empty table, partition 5 and new.
    auto owned_table = [this] {
        table.assign(512, 0);
        const uint32_t words[][2] = {{0, kMagic}, {4, 2}, {0x1F8, kSignature}, {8, 0x4D530001}, {12, 1}, {16, 1}};
        for (const auto& w : words)
            for (uint32_t b = 0; b < 4; ++b) table[w[0] + b] = uint8_t(w[1] >> (8 * b));
    };
    const struct {
        const char* table;
        uint32_t spoiled_offset, partition, is_new;
    } cases[] = {
        {"valid", 0x1FC, 4, 0},  // +0x1FC is not a mark
        {"magic", 0, 5, 1},
        {"version", 4, 5, 1},
        {"signature", 0x1F8, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        owned_table();
        // Flips a single bit in one word, so each case spoils exactly one mark, or in the first
        // case a word that must be ignored.
        table[c.spoiled_offset] ^= 0x10;
        // Fill values that neither outcome produces, so a result the routine failed to write would
        // show.
        WriteWords(partition, {0xAAAA, 0xBBBB});
        EXPECT_EQ(CallStdcall(kSelect, {0, partition, is_new}), 0u);
        EXPECT_EQ(ReadWords(partition, 2), (std::vector<uint32_t>{c.partition, c.is_new}));
        EXPECT_EQ(Entry(0), (std::vector<uint32_t>{0x4D530001, c.partition - 3, 1}));
    }

    // A positive read status is the result; the write-back's failure changes nothing.
    table_writes = 0;
    // 0x40000000 is positive as a signed status and so counts as success: the selection goes on
    // and writes the table. The result stays the read's status although the write-back answers
    // with an error.
    answers[27] = {0x40000000};
    answers[28] = {0xC000007F};
    EXPECT_EQ(CallStdcall(kSelect, {0, partition, is_new}), 0x40000000u);
    EXPECT_EQ(table_writes, 1u);

    // A failed read: closed, the outputs and the table left alone.
    table_writes = 0;
    answers[27] = {0xC0000185};
    WriteWords(partition, {0xAAAA, 0xBBBB});
    EXPECT_EQ(CallStdcall(kSelect, {0, partition, is_new}), 0xC0000185u);
    EXPECT_EQ(ReadWords(partition, 2), (std::vector<uint32_t>{0xAAAA, 0xBBBB}));
    EXPECT_EQ(table_writes, 0u);
    EXPECT_TRUE(handles.empty());
}

// A count of 60 exceeds what the sector can hold. The first title gets partition 43, which is
// index 40, so the usable count is capped at 41; an uncapped move would run over the signature.
TEST_F(DriveTest, CountsAbove41KeepTheMoveInsideTheTable) {
    WriteWords(count_word, {60});
    const uint32_t partition = AllocData(8), is_new = partition + 4;
    for (uint32_t t = 0; t < 45; ++t) {
        Title(0x7000 + t);
        EXPECT_EQ(CallStdcall(kSelect, {0, partition, is_new}), 0u);
        EXPECT_EQ(ReadGuestU32(is_new), 1u);
        // Titles 0 to 40 take partitions 43 down to 3. From t = 41 on every index is taken and a
        // title displaces an older one; there only is_new and the status are held to fixed values.
        EXPECT_EQ(ReadGuestU32(partition), t < 41 ? 43 - t : ReadGuestU32(partition)) << t;
    }
    EXPECT_EQ(TableWord(0x1F8), kSignature);
    // This word directly follows entry 40, so it is the first to change if an entry is moved one
    // place too far.
    EXPECT_EQ(TableWord(0x1F4), 0u);
    EXPECT_EQ(Entry(0)[0], 0x7000u + 44);
    // After 45 titles the newest is in front and the 41 latest remain, so the last entry is number
    // 44 - 40 = 4.
    EXPECT_EQ(Entry(40)[0], 0x7000u + 4);
}

TEST_F(DriveTest, FormatWritesTheVolumeLayoutOfTheGeometry) {
    WriteCounted(0x2A0000, "\\Dsk\\P7");
    EXPECT_EQ(CallStdcall(kFormat, {0x2A0000}), 1u);
    const auto& w = writes["\\Dsk\\P7"];
    // 512-byte sectors, 750 MB: unit 4096, C 16384, R 4096, K 48001, 16-bit entries, F 98304.
    ASSERT_EQ(w.size(), 1u + 98304 / 4096 + 16384 / 4096);
    // After the mark and the volume number come 32 sectors per cluster (16384 / 512), the word 1
    // and two zero bytes. These 18 bytes are the header; the rest of its write is 0xFF.
    const std::vector<uint8_t> header = {'F', 'A', 'T', 'X', 0x68, 0x24, 0x57, 0x13, 32, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(w[0].head.begin(), w[0].head.begin() + 18), header);
    EXPECT_TRUE(w[0].ff_after_head);
    EXPECT_EQ(w[0].head[18], 0xFF);
    EXPECT_EQ(w[1].offset, 4096u);
    // The first two 16-bit entries are 0xFFF8 and 0xFFFF, and the zero in the fifth byte already
    // belongs to a free third entry. Later table writes must not repeat them.
    EXPECT_EQ(std::vector<uint8_t>(w[1].head.begin(), w[1].head.begin() + 5), (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0}));
    EXPECT_TRUE(w[1].zero_after_head);
    EXPECT_EQ(w[2].head, std::vector<uint8_t>(32, 0));
    EXPECT_EQ(w[25].offset, 4096u + 98304);
    EXPECT_TRUE(w[25].ff_after_head);
    EXPECT_EQ(w.back().offset, 4096u + 98304 + 3 * 4096);
    EXPECT_EQ(calls[32].back()[5], 0x90020u);
    EXPECT_TRUE(handles.empty());
}

// The layout against the formula on random geometries.
TEST_F(DriveTest, FormatMatchesTheLayoutFormulaOnRandomGeometries) {
    // The fixed seed gives the same geometries in each run, so the index printed with a failure
    // identifies the case.
    std::mt19937_64 random(103);
    const uint32_t sectors[] = {512, 1024, 2048, 4096, 8192, 65536, 600, 5000};
    WriteCounted(0x2A0000, "\\Dsk\\P8");
    for (int i = 0; i < 60; ++i) {
        bytes_per_sector = sectors[random() % 8];
        // The first ten lengths stay below 200000 bytes so that layouts without room come up; the
        // others range up to 4 GiB.
        partition_length = random() % (i < 10 ? 200000 : (4ull << 30));
        if (i < 2) {  // the entry width's boundary: 0xFFEF clusters and 0xFFF0
            bytes_per_sector = 512;
            // With 16384-byte clusters, i = 0 gives 0xFFEE whole clusters plus 1, which is 0xFFEF
            // and keeps 16-bit entries. One byte more gives 0xFFF0 and switches to 32-bit entries.
            partition_length = 0xFFEFull * 0x4000 - 1 + i;
        }
        writes.clear();
        SetLastError(0);
        // The unit is the sector size rounded up to a multiple of 4096: 600 gives 4096 and 5000
        // gives 8192. Clusters and the header area are at least one unit, so large sectors enlarge
        // them too.
        const uint32_t unit = (bytes_per_sector + 4095) & ~4095u, c = std::max(unit, 0x4000u), r = std::max(unit, 0x1000u);
        const uint32_t k = uint32_t(partition_length / c) + 1, width = k < 0xFFF0 ? 2 : 4;
        const uint32_t f = (k * width + unit - 1) / unit * unit;
        // The order matters: each subtraction is reached only once the test before it has shown
        // that the unsigned value cannot wrap.
        const bool room = partition_length > r && partition_length - r >= f && partition_length - r - f >= c;
        EXPECT_EQ(CallStdcall(kFormat, {0x2A0000}), room ? 1u : 0u) << i;
        if (!room) {
            EXPECT_EQ(LastError(), 112u);
            continue;
        }
        const auto& w = writes["\\Dsk\\P8"];
        ASSERT_EQ(w.size(), (r + f + c) / unit) << i;
        // Only the low byte is compared. The shift count is the number of trailing zeros, as in
        // the faked helper, so for a 600-byte sector it is 3 and not a true division.
        EXPECT_EQ(w[0].head[8], uint8_t(c >> __builtin_ctz(bytes_per_sector)));
        const uint32_t table_first = r / unit;
        EXPECT_EQ(w[table_first].offset, r);
        EXPECT_EQ(w[table_first].head[2], 0xFF);
        // Byte 4 tells the widths apart: with 32-bit entries it starts the second entry, which is
        // filled with 0xFF, and with 16-bit entries it starts the free third one.
        EXPECT_EQ(w[table_first].head[4], width == 4 ? 0xFF : 0x00) << i;
        EXPECT_EQ(w[table_first + f / unit].offset, uint64_t(r) + f);
    }
    // A sector size of 0 must be turned down as an invalid parameter, before it is used to work
    // out the layout.
    bytes_per_sector = 0;
    EXPECT_EQ(CallStdcall(kFormat, {0x2A0000}), 0u);
    EXPECT_EQ(LastError(), 87u);
}

TEST_F(DriveTest, ProbeReturnsTheOpenOrTheQueryStatus) {
    WriteCounted(0x2A0000, "\\Vol");
    EXPECT_EQ(CallStdcall(kProbe, {0x2A0000}), 0u);
    // This status comes from the query, after a successful open, so the probe has to close its
    // handle before passing the status on unchanged.
    probe_status["\\Vol"] = 0x80000011;
    EXPECT_EQ(CallStdcall(kProbe, {0x2A0000}), 0x80000011u);
    probe_status["\\Vol"] = 0xC0000034;
    EXPECT_EQ(CallStdcall(kProbe, {0x2A0000}), 0xC0000034u);
    EXPECT_TRUE(handles.empty());
}

// A failure at each step of the formatter: 0 with the last error, and once the buffer is
// allocated, the writing stopped, the buffer freed, the volume dismounted and closed.
TEST_F(DriveTest, FormatFailsAtEachStep) {
    WriteCounted(0x2A0000, "\\Dsk\\P7");
    // Slot 0 means that no status is queued. The writes include the one that fails, and dismounts
    // also serves as the expected number of frees, because both belong to the steps after the
    // allocation.
    const struct {
        const char* step;
        uint32_t slot;
        std::vector<uint32_t> statuses;
        bool no_memory;
        uint32_t status, writes, dismounts;
    } cases[] = {
        {"open", 36, {0xC0000022}, false, 0xC0000022, 0, 0},
        {"geometry", 33, {0xC0000185}, false, 0xC0000185, 0, 0},
        {"partition", 33, {0, 0xC000009D}, false, 0xC000009D, 0, 0},
        {"buffer", 0, {}, true, 0xC000009A, 0, 0},
        {"table write", 28, {0, 0xC000007F}, false, 0xC000007F, 2, 1},
        {"all written", 0, {}, false, 0, 29, 1},
        {"last root write", 28, [] { auto v = std::vector<uint32_t>(29, 0); v.back() = 0xC0000185; return v; }(), false,
         0xC0000185, 29, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        answers.clear();
        calls.clear();
        writes.clear();
        // In the open case the fake registers a handle although the call is refused, and the
        // formatter rightly never closes it. It is dropped here, and the check at the end of the
        // loop leaves that case out.
        handles.clear();
        frees = 0;
        if (c.slot != 0) answers[c.slot] = c.statuses;
        no_memory = c.no_memory;
        // A value that no case converts to: a successful format must leave the last error
        // untouched rather than clear it.
        SetLastError(0x3A3A);
        EXPECT_EQ(CallStdcall(kFormat, {0x2A0000}), c.status == 0 ? 1u : 0u);
        const uint32_t error = LastError();
        EXPECT_EQ(error, c.status == 0 ? 0x3A3Au : Converted(c.status));
        EXPECT_EQ(writes["\\Dsk\\P7"].size(), c.writes);
        EXPECT_EQ(calls[32].size(), c.dismounts);
        EXPECT_EQ(frees, c.dismounts);
        if (c.slot != 36) EXPECT_TRUE(handles.empty());
    }
}

// The mount's failures: the table's device, the link, and with a format request a format
// or a probe that fails (no second format then).
TEST_F(DriveTest, MountFailures) {
    answers[36] = {0xC0000022};
    EXPECT_EQ(CallStdcall(kMount, {0}), 0u);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_EQ(table_writes, 0u);
    // The refused open still left an entry in the fake's handles; without this the final check for
    // open handles would fail.
    handles.clear();

    // The selection, format and probe have all succeeded by now, so P5 stays in the table for this
    // title and the later mounts find it there.
    answers[63] = {0xC0000035};
    EXPECT_EQ(CallStdcall(kMount, {0}), 0u);
    EXPECT_EQ(LastError(), 183u);
    EXPECT_EQ(links.size(), 1u);  // asked for, refused

    events.clear();
    partition_length = 4096;
    EXPECT_EQ(CallStdcall(kMount, {1}), 0u);
    EXPECT_EQ(LastError(), 112u);
    EXPECT_TRUE(events.empty());  // neither written nor probed

    events.clear();
    partition_length = 786432000;
    probe_status["\\Dsk\\P5\\"] = 0xC0000034;
    EXPECT_EQ(CallStdcall(kMount, {1}), 0u);
    EXPECT_EQ(LastError(), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{"format \\Dsk\\P5", "probe \\Dsk\\P5\\"}));
    // Still the one request from the refused link above: neither failed format nor failed probe
    // gets as far as asking for a link.
    EXPECT_EQ(links.size(), 1u);
    EXPECT_TRUE(handles.empty());
}

}  // namespace
