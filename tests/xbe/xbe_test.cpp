/*
 * Builds small XBE images, writes them to disk, loads them by path and checks what reaches guest
 * memory. Loads that should succeed run in the test process, which reserves one guest memory and
 * reads the results back from it. Loads that should fail run in a forked child, because a fatal
 * error ends the process, and the test then compares the child's exit code and error text. The
 * reload test depends on order: LoadXbe has to run first, since LoadXbeSection gets a header
 * address and no path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "runtime/guest_memory.h"
#include "runtime/xbe.h"
#include "support/child_process.h"
#include "support/xbe_writer.h"

namespace {
// Each test that reads guest memory calls this first, so it works alone or after others; the check
// keeps a second call in one process from reserving again.
void EnsureGuestMemory() {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
}

std::string WriteXbe(const std::string& bytes, const std::string& name = "test.xbe") {
    std::string path = MakeTempFolder("xbe") + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
}

// Three sections: a plain one, one padded with zeros to its virtual size, and one
// cut to its virtual size that is not preloaded.
TestXbe ThreeSectionXbe() {
    TestXbe x = DefaultTestXbe();
    x.with_tls = true;
    // The fifth dword, 32, is the value the loader test reads back at offset 16 of the directory.
    x.tls = {0x12000, 0x12010, 0x12020, 0, 32, 0};
    TestXbeSection data;
    data.name = ".data";
    data.virtual_address = 0x12000;
    // Larger than the 0x80 bytes of data, so 0x180 bytes are left for the loader to zero.
    data.virtual_size = 0x200;
    data.data.assign(0x80, '\x11');
    // Any count other than 1 would do: it shows that the loader sets the count instead of copying
    // it.
    data.reference_count = 7;
    TestXbeSection cut;
    cut.name = ".cut";
    cut.flags = 4;  // not preloaded
    cut.virtual_address = 0x13000;
    // Smaller than the 0x100 bytes of data, so the copy has to stop at the virtual size.
    cut.virtual_size = 0x40;
    cut.data.assign(0x100, '\x22');
    cut.reference_count = 5;
    x.sections.push_back(data);
    x.sections.push_back(cut);
    return x;
}

// Guest address of section header i. Headers are 56 bytes apart, so header 2 lies 112 bytes after
// the start of the table.
uint32_t SectionHeaderAddress(const TestXbe& x, const BuiltXbe& b, uint32_t i) {
    return x.base + b.section_headers_offset + 56 * i;
}
}  // namespace

TEST(XbeLoader, PlacesHeadersAndSectionsAndDecodesRetailKeys) {
    EnsureGuestMemory();
    const TestXbe x = ThreeSectionXbe();
    const BuiltXbe b = BuildTestXbe(x);
    const std::string path = WriteXbe(b.bytes);
    // Fills 0x10000 to 0x13FFF before the load, so that a byte the loader leaves alone (0xCC) can
    // be told from one it sets to zero.
    std::memset(GuestPtr(0x10000), 0xCC, 0x4000);

    testing::internal::CaptureStderr();
    const LoadedXbe loaded = LoadXbe(path);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(loaded.image_base, 0x10000u);
    EXPECT_EQ(loaded.entry_point, 0x11000u);
    // Without this, the comparison below would also pass if both addresses were zero.
    EXPECT_NE(b.kernel_thunk_table, 0u);
    EXPECT_EQ(loaded.kernel_thunk_table, b.kernel_thunk_table);
    EXPECT_EQ(loaded.tls_directory, b.tls_directory);
    char line[256];
    std::snprintf(line, sizeof line, "loaded %s: base 00010000 entry 00011000 kernel thunk %08X, 3 sections\n",
                  path.c_str(), b.kernel_thunk_table);
    // Compares the whole captured text, so an extra warning from a good load fails the test too.
    EXPECT_EQ(log, line);

    // Headers, kernel import table and TLS directory are in guest memory as in the file,
    // except the reference counts of the preloaded sections.
    EXPECT_EQ(ReadGuestU32(b.kernel_thunk_table), 0x80000000u | 49);
    EXPECT_EQ(ReadGuestU32(b.tls_directory + 16), 32u);
    EXPECT_EQ(ReadGuestU32(SectionHeaderAddress(x, b, 0) + 24), 1u);
    EXPECT_EQ(ReadGuestU32(SectionHeaderAddress(x, b, 1) + 24), 1u) << "preloaded: the file's 7 becomes 1";
    EXPECT_EQ(ReadGuestU32(SectionHeaderAddress(x, b, 2) + 24), 5u) << "not preloaded: the file's count stays";
    // Only the first 0x20 bytes are compared; a comparison of the full headers would trip over
    // section 1's count, which goes from 7 to 1.
    EXPECT_EQ(std::memcmp(GuestPtr(0x10000), b.bytes.data(), 0x20), 0);
    EXPECT_EQ(ReadGuestU8(0x10000 + b.size_of_headers), 0xCCu) << "nothing past the headers";

    EXPECT_EQ(ReadGuestU8(0x110FF), 0xC3u);
    // Padded: 0x80 bytes of data, then zeros up to 0x200, then untouched memory.
    EXPECT_EQ(ReadGuestU8(0x1207F), 0x11u);
    EXPECT_EQ(ReadGuestU8(0x12080), 0u);
    EXPECT_EQ(ReadGuestU8(0x121FF), 0u);
    EXPECT_EQ(ReadGuestU8(0x12200), 0xCCu);
    // Cut: 0x40 of its 0x100 bytes; the rest of the raw data is not copied.
    EXPECT_EQ(ReadGuestU8(0x1303F), 0x22u);
    EXPECT_EQ(ReadGuestU8(0x13040), 0xCCu);
}

// The decoded entry and the kernel thunk address must both come out right, so the choice of debug
// keys has to apply to the two fields alike.
TEST(XbeLoader, TakesAFileWhoseRetailEntryLeavesTheImageAsDebug) {
    EnsureGuestMemory();
    TestXbe x = DefaultTestXbe();
    x.debug_keys = true;
    const BuiltXbe b = BuildTestXbe(x);
    testing::internal::CaptureStderr();
    const LoadedXbe loaded = LoadXbe(WriteXbe(b.bytes));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.entry_point, 0x11000u);
    EXPECT_EQ(loaded.kernel_thunk_table, b.kernel_thunk_table);
}

// The lower size limit: 384 bytes pass here, while 383 are refused in the bad-file cases below.
// With all other fields zero there are no sections to check, and an empty string from ParseXbe
// means success.
TEST(XbeLoader, SmallestFileWithTheMagicPassesTheTest) {
    std::string bytes(384, '\0');
    std::memcpy(&bytes[0], "XBEH", 4);
    XbeLayout layout;
    EXPECT_EQ(ParseXbe(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), layout), "");
    EXPECT_TRUE(layout.sections.empty());
}

struct BadXbeCase {
    const char* what;
    // Edits a copy of the good file in place; b supplies the offsets and sizes of the undamaged
    // build.
    std::function<void(std::string& bytes, const BuiltXbe& b)> spoil;
    const char* message;  // follows "FATAL: <path> " when it is kXbeNotAnXbe, else "FATAL: <path> is damaged: "
};

TEST(XbeLoader, BadFilesEndInAFatalErrorNamingTheProblem) {
    const TestXbe x = ThreeSectionXbe();
    const BuiltXbe good = BuildTestXbe(x);
    // Offset of a header field within the file, whereas SectionHeaderAddress gives a guest
    // address.
    auto section = [&](uint32_t i, size_t field) { return good.section_headers_offset + 56 * i + field; };
    // Many values sit right at a limit. The first image size is 0x04000000 - 0x10000 + 1 =
    // 67043329, one byte too many for an image based at 0x10000.
    const BadXbeCase cases[] = {
        {"empty", [](std::string& s, const BuiltXbe&) { s.clear(); }, "is not an XBE"},
        {"383 bytes", [](std::string& s, const BuiltXbe&) { s.resize(383); }, "is not an XBE"},
        {"wrong magic", [](std::string& s, const BuiltXbe&) { s[3] = 'X'; }, "is not an XBE"},
        {"image past guest RAM",
         [](std::string& s, const BuiltXbe&) { PutU32(s, kXbeFieldSizeOfImage, 0x04000000 - 0x10000 + 1); },
         "its image (67043329 bytes at 00010000) does not fit in guest RAM"},
        {"image wraps around 4 GB",
         [](std::string& s, const BuiltXbe&) {
             // In 32 bits the end is 0xFFFFF000 + 0x2000 = 0x1000, which would look as if it
             // fitted, so the check must not rely on a wrapped sum.
             PutU32(s, kXbeFieldBase, 0xFFFFF000);
             PutU32(s, kXbeFieldSizeOfImage, 0x2000);
         },
         "its image (8192 bytes at FFFFF000) does not fit in guest RAM"},
        {"headers past the file",
         [](std::string& s, const BuiltXbe&) { PutU32(s, kXbeFieldSizeOfHeaders, static_cast<uint32_t>(s.size()) + 1); },
         "its headers"},
        {"section table past the headers",
         [](std::string& s, const BuiltXbe& b) { PutU32(s, kXbeFieldSectionHeaders, 0x10000 + b.size_of_headers - 56); },
         "its section table"},
        {"section count beyond the headers",
         [](std::string& s, const BuiltXbe&) { PutU32(s, kXbeFieldSectionCount, 0x10000000); }, "its section table"},
        {"section table before the base",
         [](std::string& s, const BuiltXbe&) { PutU32(s, kXbeFieldSectionHeaders, 0x0000FFF0); }, "its section table"},
        {"section data past the file",
         [&](std::string& s, const BuiltXbe&) { PutU32(s, section(1, kSectionFieldRawAddress), static_cast<uint32_t>(s.size() - 0x10)); },
         "section 1's data"},
        {"section data offset near 4 GB",
         [&](std::string& s, const BuiltXbe&) { PutU32(s, section(0, kSectionFieldRawAddress), 0xFFFFFFF0); },
         "section 0's data"},
        {"section past guest RAM",
         [&](std::string& s, const BuiltXbe&) { PutU32(s, section(2, kSectionFieldVirtualAddress), 0x03FFFFF0); },
         "section 2 (03FFFFF0+40) does not fit in guest RAM"},
        {"section wraps around 4 GB",
         [&](std::string& s, const BuiltXbe&) {
             // With the virtual size 0x200 the end wraps to 0x100, below the limit of guest RAM.
             PutU32(s, section(1, kSectionFieldVirtualAddress), 0xFFFFFF00);
         },
         "section 1 (FFFFFF00+200) does not fit in guest RAM"},
    };
    for (const BadXbeCase& c : cases) {
        // A fresh copy for each case, so that damage doesn't add up and hide which check fired.
        std::string bytes = good.bytes;
        c.spoil(bytes, good);
        const std::string path = WriteXbe(bytes);
        ChildResult r = RunForked([&] { LoadXbe(path); });
        const std::string expected = std::string(c.message) == kXbeNotAnXbe
                                         ? "FATAL: " + path + " " + c.message
                                         : "FATAL: " + path + " is damaged: " + c.message;
        EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
        // Finding the text at position 0 makes this a prefix test, needed because some cases, such
        // as "its headers", give only the start of the message.
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << c.what << "\n" << r.err;
    }
}

TEST(XbeLoader, UnreadablePathsEndInAFatalError) {
    const std::string folder = MakeTempFolder("xbe");
    ChildResult r = RunForked([&] { LoadXbe(folder + "/missing.xbe"); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "FATAL: cannot open " + folder + "/missing.xbe\n");
    // A folder, and a FIFO that nobody writes to (it must not block the load).
    const std::string fifo = folder + "/fifo.xbe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Both paths exist, so the expected message is "cannot read", not the "cannot open" of the
    // missing file.
    for (const std::string& path : {folder, fifo}) {
        r = RunForked([&] { LoadXbe(path); }, 10);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "FATAL: cannot read " + path + "\n");
    }
}

TEST(XbeLoader, ReloadsASectionFromTheKeptFile) {
    EnsureGuestMemory();
    const TestXbe x = ThreeSectionXbe();
    const BuiltXbe b = BuildTestXbe(x);
    testing::internal::CaptureStderr();
    LoadXbe(WriteXbe(b.bytes));
    testing::internal::GetCapturedStderr();
    const uint32_t header = SectionHeaderAddress(x, b, 1);

    // Overwrites the section's full virtual size; otherwise the bytes left by the first load would
    // satisfy the checks below even if the reload did nothing.
    std::memset(GuestPtr(0x12000), 0x99, 0x200);
    LoadXbeSection(header);
    EXPECT_EQ(ReadGuestU8(0x12000), 0x11u);
    EXPECT_EQ(ReadGuestU8(0x12080), 0u);
    EXPECT_EQ(ReadGuestU8(0x121FF), 0u);

    // The header is read from guest memory, where the game may have changed it.
    struct Case {
        // The field is a byte offset into the section header, added to its guest address below.
        uint32_t field, value;
        std::string message;
    };
    char outside[96], ram[96];
    std::snprintf(outside, sizeof outside, "FATAL: section header %08X points outside the XBE\n", header);
    std::snprintf(ram, sizeof ram, "FATAL: section header %08X places its data outside guest RAM (FFFFF000+200)\n",
                  header);
    const Case cases[] = {
        {16, static_cast<uint32_t>(b.bytes.size()), outside},  // raw size past the end of the file
        {12, 0xFFFFFFF0, outside},                              // raw address near 4 GB
        {4, 0xFFFFF000, ram},                                   // virtual address near 4 GB
    };
    for (const Case& c : cases) {
        // The damaged field is written inside the child, just before the reload that reads it; the
        // parent never changes the header itself.
        ChildResult r = RunForked([&] {
            WriteGuestU32(header + c.field, c.value);
            LoadXbeSection(header);
        });
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err, c.message);
    }
}
