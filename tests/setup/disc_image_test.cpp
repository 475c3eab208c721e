/*
 * Tests the listing of disc images, from well-formed trees down to hand-built tables with faults.
 * A test writes an image into a temporary folder, from a node tree or from raw sectors, and List
 * opens it, keeps the result, file records and error text in a Listing, and closes it again. Find
 * and bytes_of then work on that Listing, bytes_of by reading the image file afresh. Raw entries
 * from Dir and File supply the loops, bad names and sizes at the limits.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "setup/installer.h"
#include "setup_fixtures.h"

namespace TW_TEST_FILE_ID {
// Bad directory data in a recognised image gives the first sentence, a file without a complete
// Xbox header the second. Whole strings are compared, so new wording in the installer must be
// repeated here.
const char kDamaged[] = "The disc image is damaged.";
const char kNotAnImage[] = "This file is not an Xbox disc image.";

struct Listing {
    bool ok = false;
    std::string error;
    std::vector<SourceFile> files;
    // Seeks to the record's offset from the start of the image file. The final resize to fread's
    // count makes a short read come back as a shorter string, which fails a comparison, rather
    // than as trailing zeros.
    std::string bytes_of(const std::string& path, const SourceFile& f) const {
        std::string bytes(f.size, '\0');
        FILE* file = std::fopen(path.c_str(), "rb");
        fseeko(file, static_cast<off_t>(f.offset), SEEK_SET);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        return bytes;
    }
};

// The image is closed whether or not it opened, so the Listing holds only records and text and can
// outlive it.
Listing List(const std::string& path) {
    Listing l;
    DiscImage image;
    l.ok = OpenDiscImage(image, path, l.files, l.error);
    CloseDiscImage(image);
    return l;
}

// The pointer leads into l.files, so it is valid only while that Listing lives unchanged. Names
// are full paths within the image, and case matters.
const SourceFile* Find(const Listing& l, const std::string& name) {
    for (const SourceFile& f : l.files)
        if (f.name == name) return &f;
    return nullptr;
}

// A root table of raw entries at sector 40.
void WriteRoot(const std::string& path, const std::vector<XdvdfsRawEntry>& entries,
               std::map<uint32_t, std::string> more = {}, uint64_t length = 0) {
    // Assigned after the caller's sectors, so the root table wins over anything given for sector
    // 40.
    more[40] = XdvdfsTable(entries, 2048);
    WriteRawXdvdfsImage(path, 40, 2048, more, length);
}

// offset is the entry's byte position in its table, but left and right count 4-byte words: a right
// link of 8 leads to the entry at byte 32. A link of 0 means there is none.
XdvdfsRawEntry Dir(uint32_t offset, const std::string& name, uint32_t sector, uint32_t size, uint16_t left = 0,
                   uint16_t right = 0) {
    return {offset, left, right, sector, size, kXdvdfsDirectory, name};
}
XdvdfsRawEntry File(uint32_t offset, const std::string& name, uint32_t sector, uint32_t size, uint16_t left = 0,
                    uint16_t right = 0) {
    return {offset, left, right, sector, size, 0x20, name};
}

TEST(DiscImage, ListsAndLocatesEveryFileOfBothLayouts) {
    std::string dir = EnterTempFolder("xdvdfs");
    XdvdfsNode tree = FixtureGameTree();
    WriteXdvdfsImage(dir + "/part.xiso", tree);
    WriteXdvdfsImage(dir + "/whole.iso", tree, kWholeDiscPartitionBase);  // sparse: 405 MB of holes
    Listing part = List(dir + "/part.xiso");
    Listing whole = List(dir + "/whole.iso");
    ASSERT_TRUE(part.ok) << part.error;
    ASSERT_TRUE(whole.ok) << whole.error;

    std::vector<std::string> names;
    for (const SourceFile& f : part.files) names.push_back(f.name + (f.is_directory ? "/" : ""));
    // Only the copied names are sorted; part.files keeps the order of the walk, which the next
    // loop checks.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Empty/", "Maps/", "Maps/Deep/", "Maps/Deep/big.dat", "Maps/a.lin",
                                               "default.xbe", "empty.txt", "entry.lin"}));
    // A directory's record comes before everything inside it.
    for (size_t i = 0; i < part.files.size(); ++i) {
        // For "Maps/Deep/big.dat" the last slash is at 9, so the parent is "Maps/Deep". Names
        // without a slash lie in the root, which has no record of its own.
        size_t slash = part.files[i].name.rfind('/');
        if (slash == std::string::npos) continue;
        std::string parent = part.files[i].name.substr(0, slash);
        bool before = false;
        for (size_t j = 0; j < i; ++j) before |= part.files[j].name == parent;
        EXPECT_TRUE(before) << part.files[i].name;
    }
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(part.files.size(), whole.files.size());
    for (size_t i = 0; i < part.files.size(); ++i) {
        EXPECT_EQ(part.files[i].name, whole.files[i].name);
        if (!part.files[i].is_directory) {
            // Offsets count from the start of the image file, not of the partition, so the same
            // file lies further on by exactly the partition's base.
            EXPECT_EQ(whole.files[i].offset, part.files[i].offset + kWholeDiscPartitionBase);
        }
    }
    // The size is 123 bytes more than 2048 full sectors, so the last sector is only partly used
    // and the record must give the exact length, not a rounded one.
    EXPECT_EQ(part.bytes_of(dir + "/part.xiso", *Find(part, "Maps/Deep/big.dat")), Pattern((4u << 20) + 123, 2));
    EXPECT_EQ(whole.bytes_of(dir + "/whole.iso", *Find(whole, "default.xbe")), FixtureXbe());
    EXPECT_EQ(Find(part, "empty.txt")->size, 0u);
}

TEST(DiscImage, WalksEachTreeNodeOnceAndSkipsWhatDoesNotFit) {
    std::string dir = EnterTempFolder("xdvdfs");
    // "a" -> "b"; "b" and "c" point at each other, and "b" at itself too.
    WriteRoot(dir + "/loop.iso", {File(0, "a", 50, 1, 4, 0), File(16, "b", 50, 1, 8, 4), File(32, "c", 50, 1, 4, 4)},
              {{50, "x"}});
    Listing loop = List(dir + "/loop.iso");
    ASSERT_TRUE(loop.ok) << loop.error;
    // "b" is reached from "a", from "c" and from itself, yet counts once. A repeated link inside
    // one table is ignored, whereas a directory table reached twice makes the whole image damaged,
    // as the next test shows.
    ASSERT_EQ(loop.files.size(), 3u);

    // An entry at the table's last word: its name would run past the table, so it is skipped.
    std::string table = XdvdfsTable({File(0, "a", 50, 1, 0, 511)}, 2048);
    // A left link of 0xFFFF would pass for padding, as in padding.iso below, and the check of the
    // table's end would not be reached.
    table[2044] = 0;  // entry at 2044: left 0, the rest of it lies past the table
    table[2045] = 0;
    WriteRawXdvdfsImage(dir + "/edge.iso", 40, 2048, {{40, table}, {50, "x"}});
    Listing edge = List(dir + "/edge.iso");
    ASSERT_TRUE(edge.ok) << edge.error;
    EXPECT_EQ(edge.files.size(), 1u);

    // The name, sector and size of "a" are all valid; the left link of 0xFFFF alone makes it
    // padding, which is no error.
    WriteRoot(dir + "/padding.iso", {File(0, "a", 50, 1, 0xFFFF, 0)}, {{50, "x"}});
    Listing padding = List(dir + "/padding.iso");
    EXPECT_TRUE(padding.ok);
    EXPECT_TRUE(padding.files.empty());

    // A root table of size 0 is a valid disc without files.
    WriteRawXdvdfsImage(dir + "/empty.iso", 0, 0, {});
    Listing empty = List(dir + "/empty.iso");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.files.empty());
}

TEST(DiscImage, RefusesDamagedAndCraftedImagesQuickly) {
    std::string dir = EnterTempFolder("xdvdfs");
    std::string sub = XdvdfsTable({File(0, "f", 50, 1)}, 2048);
    // In the "huge file" case the data starts at 41 * 2048 = 83968. Adding 0xFFFFFFFF in 32 bits
    // would wrap to 83967, which lies inside the image, so the end has to be computed in a wider
    // type.
    struct Case {
        const char* what;
        std::vector<XdvdfsRawEntry> root;
        std::map<uint32_t, std::string> more;
    } cases[] = {
        {"directory pointing at its ancestor", {Dir(0, "d", 41, 2048)}, {{41, XdvdfsTable({Dir(0, "up", 40, 2048)}, 2048)}}},
        {"directory pointing at itself", {Dir(0, "d", 41, 2048)}, {{41, XdvdfsTable({Dir(0, "me", 41, 2048)}, 2048)}}},
        // Two links back to the root in every table: without one set of walked tables for
        // the whole image this would take 2^32 walks.
        {"two directories pointing at the root", {Dir(0, "a", 40, 2048, 0, 8), Dir(32, "b", 40, 2048)}, {}},
        {"two directories sharing a table", {Dir(0, "a", 41, 2048, 0, 8), Dir(32, "b", 41, 2048)}, {{41, sub}}},
        {"directory table past the end", {Dir(0, "d", 1000, 2048)}, {}},
        {"directory table running past the end", {Dir(0, "d", 60, 4096)}, {{60, sub}}},
        {"file past the end", {File(0, "f", 1000, 10)}, {}},
        {"file running past the end", {File(0, "f", 60, 5000)}, {{60, "abc"}}},
        {"huge file", {File(0, "f", 41, 0xFFFFFFFF)}, {{41, "abc"}}},
        {"name with a control byte", {File(0, std::string("a\nb"), 41, 1)}, {{41, "x"}}},
        {"name with a slash", {File(0, "../etc", 41, 1)}, {{41, "x"}}},
        {"name with a backslash", {File(0, "a\\b", 41, 1)}, {{41, "x"}}},
        {"name with a colon", {File(0, "c:x", 41, 1)}, {{41, "x"}}},
        {"name ..", {Dir(0, "..", 41, 2048)}, {{41, sub}}},
        {"empty name", {File(0, "", 41, 1)}, {{41, "x"}}},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/bad.iso";
        std::map<uint32_t, std::string> more = c.more;
        // emplace leaves an existing entry alone, so the cases that bring their own sector 60 keep
        // it. There a table of 4096 or a file of 5000 bytes starts inside the image and ends
        // outside.
        more.emplace(60, "end");  // the image ends in sector 60
        WriteRoot(path, c.root, more);
        // The clock covers the listing alone, not the writing. The limit catches a walk that gives
        // the right error only after following a great many links.
        auto start = std::chrono::steady_clock::now();
        Listing l = List(path);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(l.ok) << c.what;
        EXPECT_EQ(l.error, kDamaged) << c.what;
        EXPECT_LT(seconds, 1.0) << c.what;
    }
}

TEST(DiscImage, BoundsNestingAndTableSize) {
    std::string dir = EnterTempFolder("xdvdfs");
    // A chain of directories: table k at sector 100 + k holds "d" -> table k + 1.
    auto chain = [&](int levels, uint32_t last_size) {
        std::map<uint32_t, std::string> tables;
        for (int k = 0; k < levels; ++k) {
            // Only the last link takes last_size; the links before it must stay whole or the chain
            // would end early.
            bool last = k == levels - 1;
            tables[100 + k] = XdvdfsTable({Dir(0, "d", 100 + k + 1, last ? last_size : 2048)}, 2048);
        }
        // With 32 levels, sectors 100 to 131 hold directories, 132 holds the table with "f" and
        // 133 its one byte. That last table is at depth 32, the deepest accepted.
        tables[100 + levels] = XdvdfsTable({File(0, "f", 100 + levels + 1, 1)}, 2048);
        tables[100 + levels + 1] = "x";
        WriteRawXdvdfsImage(dir + "/nest.iso", 100, 2048, tables);
        return List(dir + "/nest.iso");
    };
    // The root's entry "d" is nested 1 deep; k levels of "d" put the last table at depth k.
    EXPECT_TRUE(chain(32, 2048).ok);
    Listing deep = chain(33, 2048);
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.error, kDamaged);
    EXPECT_TRUE(chain(33, 0).ok);  // an empty table is not read at all

    // The largest table (64 MiB, a sparse hole of padding-free zeros is one entry loop)...
    std::string big = XdvdfsTable({Dir(0, "d", 41, 0x4000000)}, 2048);
    // "f" borrows the root table's sector for its data, so no further sector is needed; such an
    // overlap is not refused.
    std::string inner = XdvdfsTable({File(0, "f", 40, 1)}, 2048);
    // The length makes the image end exactly where the 64 MiB table does, so the table fits and
    // only its size is tested.
    WriteRawXdvdfsImage(dir + "/big.iso", 40, 2048, {{40, big}, {41, inner}}, 41 * 2048 + 0x4000000);
    Listing ok = List(dir + "/big.iso");
    EXPECT_TRUE(ok.ok) << ok.error;
    big = XdvdfsTable({Dir(0, "d", 41, 0x4000001)}, 2048);
    // The image grows by the same one byte as the table, so the refusal comes from the size limit
    // and not from running past the end.
    WriteRawXdvdfsImage(dir + "/big.iso", 40, 2048, {{40, big}, {41, inner}}, 41 * 2048 + 0x4000001);
    EXPECT_EQ(List(dir + "/big.iso").error, kDamaged);
}

TEST(DiscImage, RefusesWhatIsNotAnXboxImage) {
    std::string dir = EnterTempFolder("xdvdfs");
    EXPECT_EQ(List(dir + "/missing.iso").error,
              "The disc image " + dir + "/missing.iso could not be opened: No such file or directory.");
    // The magic is there but the image ends before the root table's place.
    std::string shorty(0x10014, '\0');
    std::memcpy(shorty.data() + 0x10000, "MICROSOFT*XBOX*MEDIA", 20);
    WriteFileBytes(dir + "/short.iso", shorty + "1234567");
    EXPECT_EQ(List(dir + "/short.iso").error, kNotAnImage);
    WriteFileBytes(dir + "/text.iso", "hello");
    EXPECT_EQ(List(dir + "/text.iso").error, kNotAnImage);
    std::filesystem::create_directory(dir + "/folder.iso");
    EXPECT_EQ(List(dir + "/folder.iso").error, kNotAnImage);
    // Opening a pipe for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo((dir + "/pipe.iso").c_str(), 0600), 0);
    EXPECT_EQ(List(dir + "/pipe.iso").error, kNotAnImage);  // and does not hang

    // A real ISO-9660 image of the same files.
    ASSERT_STRNE(TW_GENISOIMAGE, "") << "genisoimage is missing: run scripts/install-deps";
    WriteFolderTree(dir + "/files", FixtureGameTree());
    ChildResult r = RunChild({TW_GENISOIMAGE, "-quiet", "-R", "-o", dir + "/real.iso", dir + "/files"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(List(dir + "/real.iso").error, kNotAnImage);
}

}  // namespace TW_TEST_FILE_ID
