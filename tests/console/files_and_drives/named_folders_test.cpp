// Named folders over fakes of the basic file routines that keep folders and files in
// memory, with the guest runtime's own text and formatting routines.
#include <map>
#include <random>
#include <set>
#include <string>

#include "console/system_library/library_fixture.h"

namespace {

constexpr uint32_t kHash = 0x17f6e5, kReadValue = 0x17f7bb, kCreate = 0x17fb20, kDelete = 0x17fd83;

struct FolderTest : LibraryFixture {
    std::map<std::string, std::string> files;  // bytes
    std::set<std::string> folders;
    struct Open {
        std::string path;
        uint32_t position;
    };
    std::map<uint32_t, Open> open;
    uint32_t next_handle = 0x90, touched = 0, removed = 0;
    std::vector<std::string> tree_paths;
    std::vector<std::vector<uint32_t>> creates;  // the arguments of each sys_create_file
    std::vector<std::string> create_paths;       // and its path, as it was at the call
    uint32_t failing_write = 0;  // 1: the write fails with last error 112; 2: it moves nothing

    void SetUp() override {
        LibraryFixture::SetUp();
        WriteText(0x2633ac, "\\TitleMeta.xbx");
        WriteWideText(0x2633fc, u"Title");
        WriteWideText(0x263424, u"\r\n");
        WriteWideText(0x26342c, u"Tail");
        WriteWideText(0x26344c, u"%c%s%c%s%s%s");
        WriteWideText(0x26346c, u"%c%s%c%s%s[%s]%s");
        WriteText(0x263494, "\\??\\");
        KernelFunction(10, RtlInitAnsiString, 8);
        Fake(0x17dafe, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return LastError(); }));
        Fake(0x17e017, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 creates.push_back(a);
                 const std::string path = ReadText(a[0]);
                 create_paths.push_back(path);
                 if (a[5] == 0x2000000) {  // a folder
                     if (!folders.count(path)) return Error(3);
                 } else if (!files.count(path)) {
                     const std::string folder = path.substr(0, path.rfind('\\'));
                     if (!folders.count(folder) || a[4] == 3) return Error(folder.empty() || !folders.count(folder) ? 3 : 2);
                     files[path] = "";
                 }
                 open[next_handle] = {path, 0};
                 return next_handle++;
             }));
        Fake(0x17dae0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(open.erase(a[0]), 1u);
                 return 1u;
             }));
        Fake(0x17de17, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Open& o = open.at(a[0]);
                 EXPECT_EQ(a[2], 0u);
                 o.position = (a[3] == 1 ? o.position : 0) + a[1];
                 return o.position;
             }));
        Fake(0x17dbd0, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Open& o = open.at(a[0]);
                 const std::string& data = files.at(o.path);
                 const uint32_t n = uint32_t(std::min<size_t>(a[2], data.size() - std::min<size_t>(o.position, data.size())));
                 WriteBytes(a[1], data.data() + o.position, n);
                 o.position += n;
                 WriteWords(a[3], {n});
                 return 1u;
             }));
        Fake(0x17dcbd, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Open& o = open.at(a[0]);
                 if (failing_write == 1) {
                     SetLastError(112);
                     return 0u;
                 }
                 if (failing_write == 2) {
                     WriteWords(a[3], {0});
                     return 1u;
                 }
                 for (uint32_t i = 0; i < a[2]; ++i) files[o.path] += char(ReadGuest<uint8_t>(a[1] + i));
                 WriteWords(a[3], {a[2] > 7 ? 7 : a[2]});  // short writes: the loop carries on
                 files[o.path].resize(files[o.path].size() - a[2] + (a[2] > 7 ? 7 : a[2]));
                 return 1u;
             }));
        Fake(0x17f5d7, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (!folders.insert(ReadText(a[0])).second) {
                     Error(183);
                     return 0u;
                 }
                 return 1u;
             }));
        Fake(0x17f643, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 folders.erase(ReadText(a[0]));
                 ++removed;
                 return 1u;
             }));
        Fake(0x180473, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Copies until a zero byte or count bytes, then ends with a zero.
                 for (uint32_t i = 0; i < a[2]; ++i) {
                     const uint8_t c = ReadGuest<uint8_t>(a[1] + i);
                     WriteGuestU8(a[0] + i, i + 1 == a[2] ? 0 : c);
                     if (c == 0) break;
                 }
                 return a[0];
             }));
        // NtCreateFile of the metadata file, the time and its setting.
        Recorder(34, 9, [this](const std::vector<uint32_t>& a) {
            const uint32_t ansi = ReadGuest<uint32_t>(a[2] + 4);
            std::string path;
            for (uint16_t i = 0; i < ReadGuest<uint16_t>(ansi); ++i)
                path += char(ReadGuest<uint8_t>(ReadGuest<uint32_t>(ansi + 4) + i));
            files[path] = "";
            open[next_handle] = {path, 0};
            WriteWords(a[0], {next_handle++});
        });
        Recorder(0, 1, [this](const std::vector<uint32_t>& a) { WriteWords(a[0], {0x1357, 0x02468}); });
        Recorder(25, 5, [this](const std::vector<uint32_t>& a) {
            if (ReadGuest<uint64_t>(a[2] + 16) == 0x0246800001357) ++touched;
        });
        Recorder(36, 6, [this](const std::vector<uint32_t>& a) {
            const uint32_t ansi = ReadGuest<uint32_t>(a[2] + 4);
            tree_paths.push_back(ReadText(ReadGuest<uint32_t>(ansi + 4)));
            WriteWords(a[0], {0x4E});
        });
        Recorder(24, 1);
        Fake(0x18352e, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0xC0000022u; }));
    }
    uint32_t Error(uint32_t code) {
        SetLastError(code);
        return 0xFFFFFFFFu;
    }
    uint32_t Wide(std::u16string_view s) {
        const uint32_t a = AllocData(uint32_t(2 * s.size() + 2));
        WriteWideText(a, s);
        return a;
    }
    uint32_t Narrow(const std::string& s) {
        const uint32_t a = AllocData(uint32_t(s.size() + 1));
        WriteText(a, s);
        return a;
    }
    std::string Hash(std::u16string_view name) {
        const uint32_t out = AllocData(16);
        WriteWords(out, {0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC});
        CallStdcall(kHash, {Wide(name), out, 0});
        return ReadText(out);
    }
    static std::string Utf16(std::u16string_view s) {
        std::string bytes;
        for (char16_t c : s) bytes += {char(c & 0xFF), char(c >> 8)};
        return bytes;
    }
};

std::string ModelHash(std::u16string_view name) {
    unsigned __int128 h = 0;
    for (char16_t c : name) h = (h * 65536 + c) % 0xFFFFFFFFFFC5ull;
    char text[16];
    snprintf(text, sizeof text, "%012llX", (unsigned long long)h);
    return text;
}

TEST_F(FolderTest, HashOfDisplayNames) {
    EXPECT_EQ(Hash(u""), "000000000000");
    EXPECT_EQ(Hash(u"A"), "000000000041");
    std::mt19937 rng(0x4A5);
    for (int i = 0; i < 300; ++i) {
        std::u16string name;
        for (int n = int(rng() % 80); n > 0; --n) name += char16_t(1 + rng() % 0xFFFF);
        ASSERT_EQ(Hash(name), ModelHash(name)) << i;
    }
}

TEST_F(FolderTest, ReaderFindsKeyLinesWithinItsWindow) {
    struct Row {
        std::u16string text;
        uint32_t capacity, found;
        std::u16string value;
        size_t next;  // where the file position is left, in characters
    } rows[] = {
        {u"Other=1\r\nTitle=Hello\r\nMore=2\r\n", 128, 1, u"Hello", 22},
        {u"Title=Hello\r\n", 4, 1, u"Hel", 13},
        {u"Titles=3\r\nTitle\r\n", 128, 0, u"", 0},
        // The key line crosses the 140th character: lost, a later line still counts.
        {std::u16string(130, u'x') + u"\r\nTitle=Cut\r\nZ\r\n", 128, 0, u"", 0},
        {std::u16string(130, u'x') + u"\r\nTitle=Cut\r\n" + std::u16string(150, u'y') + u"\r\nTitle=Late\r\n" + std::u16string(200, u'z') + u"\r\n", 128, 1,
         u"Late", 307},
    };
    for (const Row& r : rows) {
        files["c:\\m"] = Utf16(r.text);
        open[0x77] = {"c:\\m", 0};
        const uint32_t out = AllocData(260);
        EXPECT_EQ(CallStdcall(kReadValue, {0x77, 0x2633fc, out, r.capacity}), r.found);
        if (r.found) {
            EXPECT_EQ(ReadWideText(out), r.value);
            EXPECT_EQ(open[0x77].position, 2 * r.next);
        }
    }
    // A capacity of 1 stores only the terminator; one below 1 stores nothing; 0x80000000
    // less 1 is the largest positive limit.
    for (uint32_t capacity : {1u, 0u, 0xFFFFFFFFu, 0x80000000u}) {
        files["c:\\m"] = Utf16(u"Title=Hello\r\n");
        open[0x77] = {"c:\\m", 0};
        const uint32_t out = AllocData(16);
        WriteWideText(out, u"QQQ");
        EXPECT_EQ(CallStdcall(kReadValue, {0x77, 0x2633fc, out, capacity}), 1u);
        EXPECT_EQ(ReadWideText(out), capacity == 1 ? u"" : capacity == 0x80000000u ? u"Hello" : u"QQQ") << capacity;
    }
}

TEST_F(FolderTest, CreationDispositions) {
    folders.insert("e:\\T");
    const std::string hash = ModelHash(u"Saved Game");
    const std::string folder = "e:\\T\\" + hash, meta = folder + "\\TitleMeta.xbx";
    const uint32_t out = AllocData(300);
    // 3 on a missing folder: the metadata open's error.
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 3, 0, out, 300}), 3u);
    // 2 creates it with its metadata text, written in pieces.
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 2, 1, out, 300}), 0u);
    EXPECT_TRUE(folders.count(folder));
    EXPECT_EQ(files[meta], Utf16(u"\xFEFFTitle=Saved Game\r\n[Tail]"));
    EXPECT_EQ(ReadText(out), folder + "\\");
    EXPECT_TRUE(open.empty());
    // 2 again: the folder's time is touched; 1: it exists.
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 2, 0, out, 300}), 0u);
    EXPECT_EQ(touched, 1u);
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 1, 0, 0, 0}), 183u);
    EXPECT_EQ(touched, 2u);
    // 3 opens it; a capacity of the path length + 1 leaves out the '\'.
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 3, 0, out, uint32_t(folder.size() + 1)}), 0u);
    EXPECT_EQ(ReadText(out), folder);
    // Another display name in the folder of this hash.
    files[meta] = Utf16(u"\xFEFFTitle=Someone Else\r\n");
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 2, 0, out, 300}), 82u);
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 3, 0, out, 300}), 1169u);
    files[meta] = "Title=Saved Game\r\n";  // no byte-order mark
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Saved Game"), 3, 0, out, 300}), 1169u);
    // A failing metadata file removes the new folder.
    answers[34] = {0xC0000022};
    EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Other"), 2, 0, out, 300}), 5u);
    EXPECT_FALSE(folders.count("e:\\T\\" + ModelHash(u"Other")));
    EXPECT_EQ(removed, 1u);
    // A root that leaves no room for the hash.
    EXPECT_EQ(CallStdcall(kCreate, {Narrow(std::string(290, 'r')), Wide(u"x"), 2, 0, out, 300}), 206u);
}

TEST_F(FolderTest, DeletionChecksTheNameAndWalksTheTree) {
    const std::string folder = "e:\\T\\" + ModelHash(u"Gone");
    folders.insert("\\??\\" + folder);
    files["\\??\\" + folder + "\\TitleMeta.xbx"] = Utf16(u"\xFEFFTitle=Other\r\n");
    EXPECT_EQ(CallStdcall(kDelete, {Narrow("e:\\T\\"), Wide(u"Gone")}), 1169u);
    EXPECT_TRUE(tree_paths.empty());
    // The prefix text comes first; the walk's status is converted.
    files.clear();
    EXPECT_EQ(CallStdcall(kDelete, {Narrow("e:\\T\\"), Wide(u"Gone")}), 1169u);  // an empty metadata file
    files["\\??\\" + folder + "\\TitleMeta.xbx"] = Utf16(u"\xFEFFTitle=Gone\r\n");
    EXPECT_EQ(CallStdcall(kDelete, {Narrow("e:\\T\\"), Wide(u"Gone")}), 5u);
    EXPECT_EQ(tree_paths, std::vector<std::string>{"\\??\\" + folder + "\\"});
    EXPECT_EQ(calls[24].size(), 1u);
}

// A root is refused with 206 only when the longest path the routine writes (the root,
// the hash and the metadata name with its 0) would not fit its buffer: 296 bytes in
// creation, 324 after the 4-character prefix in deletion. Stale stack bytes show an
// unterminated piece of the path.
TEST_F(FolderTest, RootsAreRefusedOnlyWhenThePathCannotFit) {
    const struct {
        bool deletion;
        size_t root;
        uint32_t result;
    } rows[] = {{false, 269, 3}, {false, 270, 206}, {true, 293, 3}, {true, 294, 206}};
    for (const auto& r : rows) {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0xA5A5A5A5);
        create_paths.clear();
        const std::string root(r.root, 'r');
        const uint32_t result = r.deletion ? CallStdcall(kDelete, {Narrow(root), Wide(u"Deep")})
                                           : CallStdcall(kCreate, {Narrow(root), Wide(u"Deep"), 3, 0, 0, 0});
        EXPECT_EQ(result, r.result) << r.deletion << " " << r.root;
        if (r.result == 206) {
            EXPECT_TRUE(create_paths.empty()) << r.root;
        } else {
            ASSERT_EQ(create_paths.size(), 1u) << r.root;
            EXPECT_EQ(create_paths[0],
                      std::string(r.deletion ? "\\??\\" : "") + root + ModelHash(u"Deep") + "\\TitleMeta.xbx");
        }
    }
}

// The words given to the kernel and to the file routines by the creation, the touch,
// the check and the tree deletion.
TEST_F(FolderTest, KernelAndFileArguments) {
    folders.insert("e:\\T");
    const uint32_t root = Narrow("e:\\T\\");
    EXPECT_EQ(CallStdcall(kCreate, {root, Wide(u"Args"), 2, 0, 0, 0}), 0u);
    ASSERT_EQ(calls[34].size(), 1u);
    const auto& create = calls[34][0];
    EXPECT_EQ((std::vector<uint32_t>{create[1], create[5], create[6], create[7], create[8]}),
              (std::vector<uint32_t>{0xC0100000, 4, 0, 3, 0x22}));
    EXPECT_EQ(ReadGuest<uint64_t>(create[4]), 1u);  // the allocation size
    EXPECT_EQ(ReadWords(create[2], 1)[0], 0xFFFFFFFDu);
    EXPECT_EQ(ReadWords(create[2] + 8, 1)[0], 0x40u);
    EXPECT_EQ(create[0], kStackTop - 4 * 6);  // the root argument's own stack word

    creates.clear();
    EXPECT_EQ(CallStdcall(kCreate, {root, Wide(u"Args"), 2, 0, 0, 0}), 0u);
    ASSERT_EQ(creates.size(), 2u);  // the check's open of the metadata file, then the touch's of the folder
    EXPECT_EQ((std::vector<uint32_t>{creates[0][1], creates[0][2], creates[0][3], creates[0][4], creates[0][5], creates[0][6]}),
              (std::vector<uint32_t>{0x80100000, 0, 0, 4, 4, 0}));
    EXPECT_EQ((std::vector<uint32_t>{creates[1][1], creates[1][2], creates[1][3], creates[1][4], creates[1][5], creates[1][6]}),
              (std::vector<uint32_t>{0xC0000000, 3, 0, 3, 0x2000000, 0}));
    ASSERT_EQ(calls[25].size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>{calls[25][0][3], calls[25][0][4]}), (std::vector<uint32_t>{40, 4}));
    for (uint32_t off : {0u, 8u, 24u, 32u, 36u}) EXPECT_EQ(ReadWords(calls[25][0][2] + off, 1)[0], 0u) << off;

    // The tree deletion's open, and its failure converted.
    files["\\??\\e:\\T\\" + ModelHash(u"Args") + "\\TitleMeta.xbx"] = files["e:\\T\\" + ModelHash(u"Args") + "\\TitleMeta.xbx"];
    answers[36] = {0xC0000034};
    EXPECT_EQ(CallStdcall(kDelete, {root, Wide(u"Args")}), 2u);
    ASSERT_EQ(calls[36].size(), 1u);
    const auto& tree = calls[36][0];
    EXPECT_EQ((std::vector<uint32_t>{tree[1], tree[4], tree[5]}), (std::vector<uint32_t>{0x110101, 3, 0x4021}));
    EXPECT_EQ(ReadWords(tree[2], 1)[0], 0u);
    EXPECT_EQ(ReadWords(tree[2] + 8, 1)[0], 0x40u);
    EXPECT_TRUE(calls[24].empty());  // nothing opened, nothing closed
}

// A metadata file that cannot be written: the error, the handle closed and the new
// folder removed; a write that moves nothing ends the same way with 29.
TEST_F(FolderTest, MetadataWriteFailureRemovesTheFolder) {
    folders.insert("e:\\T");
    const struct {
        uint32_t mode, error;
    } cases[] = {{1, 112}, {2, 29}};
    for (const auto& c : cases) {
        failing_write = c.mode;
        removed = 0;
        EXPECT_EQ(CallStdcall(kCreate, {Narrow("e:\\T\\"), Wide(u"Full"), 2, 0, 0, 0}), c.error) << c.mode;
        EXPECT_FALSE(folders.count("e:\\T\\" + ModelHash(u"Full"))) << c.mode;
        EXPECT_EQ(removed, 1u) << c.mode;
        EXPECT_TRUE(open.empty()) << c.mode;
    }
}

}  // namespace
