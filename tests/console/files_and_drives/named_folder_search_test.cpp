// The named-folder search over fakes of the basic search and of the metadata routines,
// and the block count over a directory tree kept by fakes of the kernel's listing.
#include <map>
#include <memory>
#include <string>

#include "console/system_library/library_fixture.h"

namespace {

// Runs the guest's named-folder search and its block count against host-side fakes and checks
// their results, last errors and handle use. SearchTest answers the basic search from a list of
// entries and the metadata routines from a map of paths, with one cursor shared by the first and
// next calls. CountTest holds a tree of nodes and answers the kernel's listing, open and close
// calls from it, with a cursor for each handle. A test fills the list or tree first, then calls
// the guest routine, then looks at what the fakes recorded.
constexpr uint32_t kFindFirst = 0x17fe52, kFindNext = 0x17ff59, kFindClose = 0x17ffa0, kCount = 0x17f2cb;

struct SearchTest : LibraryFixture {
    struct Entry {
        std::string name;
        bool directory;
    };
    std::vector<Entry> listing;
    size_t cursor = 0;
    std::map<std::string, std::u16string> metadata;  // metadata path -> display name
    std::vector<std::string> patterns;
    // Metadata files now open, handle to path. An entry leaves only when its handle is closed, so
    // an empty map after a search means that no metadata handle leaked.
    std::map<uint32_t, std::string> open;
    std::vector<uint32_t> create_args;  // the last sys_create_file's
    uint32_t next_handle = 0x30, closed = 0, frees = 0;
    bool no_memory = false;
    std::string without_bom;  // the metadata file that has no byte-order mark
    uint32_t next_answer = 1, close_answer = 1;

    // Writes the entry at the cursor in the layout of a Win32 find record: attributes at 0 (0x10
    // directory, 0x20 archive) and the name at 44. The caller must first check that an entry is
    // left, as the index is not checked here.
    void Fill(uint32_t record) {
        const Entry& e = listing[cursor++];
        WriteWords(record, {e.directory ? 0x10u : 0x20u});
        WriteText(record + 44, e.name);
    }
    void SetUp() override {
        LibraryFixture::SetUp();
        // The guest code reads these texts at fixed addresses, so the paths used as metadata keys
        // below must end in this file name and the search pattern in this wildcard.
        WriteText(0x2633ac, "\\Meta.dat");
        WriteText(0x26341c, "*.*");
        WriteWideText(0x2633fc, u"Key");
        Fake(0x180315, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 patterns.push_back(ReadText(a[0]));
                 // A first search rewinds the shared cursor, so one test can run several searches
                 // in turn over changed listings.
                 cursor = 0;
                 if (listing.empty()) {
                     SetLastError(2);
                     return 0xFFFFFFFFu;
                 }
                 Fill(a[1]);
                 return 0x5EA2u;
             }));
        Fake(0x180422, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x5EA2u);
                 if (cursor == listing.size()) {
                     SetLastError(18);
                     return 0u;
                 }
                 Fill(a[1]);
                 return next_answer;
             }));
        Fake(0x17e017, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::string path = ReadText(a[0]);
                 create_args = a;
                 if (!metadata.count(path)) return 0xFFFFFFFFu;
                 open[next_handle] = path;
                 return next_handle++;
             }));
        Fake(0x17dae0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // One close routine serves both kinds of handle. 0x5EA2 is the basic search and
                 // is counted; another value must be an open metadata file, so a second close of
                 // the same handle fails the expectation.
                 if (a[0] != 0x5EA2) {
                     EXPECT_EQ(open.erase(a[0]), 1u);
                     return 1u;
                 }
                 ++closed;
                 return close_answer;
             }));
        Fake(0x17f777, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return open.at(a[0]) == without_bom ? 0u : 1u;
             }));
        Fake(0x17f7bb, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0x2633fcu);
                 EXPECT_EQ(a[3], 128u);
                 const std::u16string& name = metadata.at(open.at(a[0]));
                 // An empty display name plays the part of a file in which the key is not found.
                 if (name.empty()) return 0u;
                 WriteWideText(a[2], name);
                 return 1u;
             }));
        Fake(0x180473, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteText(a[0], ReadText(a[1]));
                 return a[0];
             }));
        Fake(0x182b8f, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 return no_memory ? 0u : AllocData(a[1]);
             }));
        Fake(0x182bac, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 // Only counts the call. The block's memory stays as it was, and a later test step
                 // can still pass its address.
                 ++frees;
                 return 0u;
             }));
    }
};

TEST_F(SearchTest, FindsNamedFoldersAndSkipsTheRest) {
    const std::string root = "e:\\UDATA\\";
    // Only three entries qualify: the first folder with metadata, the 237-letter one and the last.
    // The root has 9 characters, so 237 letters give a path of 246, the longest accepted here, and
    // 238 give 247.
    listing = {{"plain", false}, {"0123456789AB", true}, {"nometa", true}, {"blank", true}, {"nobom", true},
               {std::string(238, 'L'), true}, {std::string(237, 'M'), true}, {"FEDCBA987654", true}};
    metadata[root + "0123456789AB\\Meta.dat"] = u"First";
    metadata[root + "blank\\Meta.dat"] = u"";
    metadata[root + "nobom\\Meta.dat"] = u"NoMark";
    without_bom = root + "nobom\\Meta.dat";
    metadata[root + std::string(238, 'L') + "\\Meta.dat"] = u"Long";  // a path of 247: skipped
    metadata[root + std::string(237, 'M') + "\\Meta.dat"] = u"Edge";
    metadata[root + "FEDCBA987654\\Meta.dat"] = u"Second";
    // The record's 836 bytes are the find data, the folder's path at 320 and, 260 bytes later at
    // 580, the display name: 128 wide characters, 256 bytes, end exactly at 836.
    const uint32_t rootText = AllocData(64), record = AllocData(836);
    WriteText(rootText, root);
    const uint32_t block = CallStdcall(kFindFirst, {rootText, record});
    ASSERT_NE(block, 0xFFFFFFFFu);
    EXPECT_EQ(patterns, std::vector<std::string>{root + "*.*"});
    // The block starts with its tag, the basic search's handle and the root's length, followed by
    // the root's text at 12. The next search has only this block and the record to work from, so
    // it needs the root here to build each path.
    EXPECT_EQ(ReadWords(block, 3), (std::vector<uint32_t>{0x53425645, 0x5EA2, uint32_t(root.size())}));
    EXPECT_EQ(ReadText(block + 12), root);
    EXPECT_EQ(ReadWideText(record + 580), u"First");
    EXPECT_EQ(ReadText(record + 320), root + "0123456789AB\\");
    // The metadata file is opened for reading, shared for reading, as an existing file.
    EXPECT_EQ(std::vector<uint32_t>(create_args.begin() + 1, create_args.end()),
              (std::vector<uint32_t>{0x80000000, 1, 0, 3, 0x80, 0}));
    // The next search's own answer comes back; the close's result too.
    next_answer = 0x7E47;
    // This one call passes over four folders: no metadata file, an empty name, no byte-order mark
    // and a path of 247.
    EXPECT_EQ(CallStdcall(kFindNext, {block, record}), 0x7E47u);
    EXPECT_EQ(ReadWideText(record + 580), u"Edge");
    EXPECT_EQ(CallStdcall(kFindNext, {block, record}), 0x7E47u);
    EXPECT_EQ(ReadWideText(record + 580), u"Second");
    EXPECT_EQ(CallStdcall(kFindNext, {block, record}), 0u);
    // Holds for the rejected folders too: the blank and unmarked files were opened and had to be
    // closed before the search moved on.
    EXPECT_TRUE(open.empty());
    close_answer = 0xC105;
    EXPECT_EQ(CallStdcall(kFindClose, {block}), 0xC105u);
    EXPECT_EQ(closed, 1u);
    EXPECT_EQ(frees, 1u);
    // A block without the tag frees and closes nothing.
    const uint32_t other = AllocData(16);
    EXPECT_EQ(CallStdcall(kFindClose, {other}), 0u);
    EXPECT_EQ(frees, 1u);
}

TEST_F(SearchTest, FailuresOfTheFirstSearch) {
    const uint32_t root = AllocData(16), record = AllocData(836);
    WriteText(root, "e:\\U\\");
    listing = {{"a", false}, {"b", false}};
    // Neither entry is a folder, so the first search runs on to the end of the listing. The error
    // is then 18 from the next call, not 2, and the basic search has to be closed because no block
    // is returned to close it with.
    EXPECT_EQ(CallStdcall(kFindFirst, {root, record}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 18u);
    EXPECT_EQ(closed, 1u);
    listing = {};
    EXPECT_EQ(CallStdcall(kFindFirst, {root, record}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 2u);
    listing = {{"F", true}};
    metadata["e:\\U\\F\\Meta.dat"] = u"N";
    no_memory = true;
    EXPECT_EQ(CallStdcall(kFindFirst, {root, record}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 8u);
    // One more than after the first case: the failed allocation closes its search, while the empty
    // listing had no handle to close.
    EXPECT_EQ(closed, 2u);
    // A root with no room for the pattern; 256 characters and the pattern's 3 just fit.
    const uint32_t long_root = AllocData(300);
    // The pattern buffer takes 260 bytes with the terminator: 256 + 3 + 1 fits, 257 + 3 + 1 does
    // not.
    for (size_t length : {258, 257}) {
        WriteText(long_root, std::string(length, 'r'));
        EXPECT_EQ(CallStdcall(kFindFirst, {long_root, record}), 0xFFFFFFFFu) << length;
        EXPECT_EQ(LastError(), 206u) << length;
    }
    patterns.clear();
    WriteText(long_root, std::string(256, 'r'));
    EXPECT_EQ(CallStdcall(kFindFirst, {long_root, record}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 18u);  // its folder's path is too long to be a named folder
    EXPECT_EQ(patterns, std::vector<std::string>{std::string(256, 'r') + "*.*"});
}

struct Node {
    std::string name;
    uint64_t size = 0;
    // Held by pointer so that a node keeps its address when the vector grows; the references
    // returned by Add and the pointers in handles rely on this.
    std::vector<std::unique_ptr<Node>> children;
    bool directory = false;
};

struct CountTest : LibraryFixture {
    Node root;
    // Open directory handles, each with its node and the index of the next child to list.
    std::map<uint32_t, std::pair<Node*, size_t>> handles;
    uint32_t next_handle = 0x100;
    std::vector<std::vector<uint32_t>> queries, opens;
    uint32_t work = 0;  // the last count's work area
    uint32_t failing_query = 0;  // a status that the query of the root answers instead
    void SetUp() override {
        LibraryFixture::SetUp();
        root.directory = true;
        // The real string routine fills in the name's descriptor, which the open fake below
        // follows to the text.
        KernelFunction(10, RtlInitAnsiString, 8);
        Slot(75, Stdcall(10, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 queries.push_back(a);
                 // Applies only to a query that continues the root's listing, so the first entry
                 // is still delivered before the failure.
                 if (failing_query != 0 && a[0] == 0x50 && a[9] == 0) return failing_query;
                 auto& [node, index] = handles.at(a[0]);
                 if (a[9]) index = 0;
                 // An empty directory answers "no such file" on its first query, and a listing
                 // that has given entries ends with "no more files". The count has to take both as
                 // a normal end.
                 if (index == node->children.size()) return index == 0 ? 0xC000000Fu : 0x80000006u;
                 const Node& e = *node->children[index++];
                 // Offsets of the NT directory information record: 64-bit file size at 40,
                 // attributes at 56, name length at 60 and the name itself at 64.
                 WriteWords(a[5] + 40, {uint32_t(e.size), uint32_t(e.size >> 32)});
                 WriteWords(a[5] + 56, {e.directory ? 0x10u : 0x80u, uint32_t(e.name.size())});
                 WriteBytes(a[5] + 64, e.name.data(), e.name.size());
                 // A count that opened the folder without ending the name by its length would ask
                 // for "subZ", which the open fake does not find.
                 WriteGuestU8(a[5] + 64 + uint32_t(e.name.size()), 'Z');  // not terminated
                 return 0u;
             }));
        Slot(36, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 opens.push_back(a);
                 // The name is relative to the parent's handle, and at() throws if that handle is
                 // already closed, so a directory must stay open while its children are walked.
                 Node* parent = handles.at(ReadGuest<uint32_t>(a[2])).first;
                 const std::string name = ReadText(ReadGuest<uint32_t>(ReadGuest<uint32_t>(a[2] + 4) + 4));
                 for (auto& c : parent->children)
                     if (c->name == name) {
                         handles[next_handle] = {c.get(), 0};
                         WriteWords(a[0], {next_handle++});
                         return name == "locked" ? 0xC0000022u : 0u;
                     }
                 return 0xC0000034u;
             }));
        Slot(24, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 handles.erase(a[0]);
                 return 0u;
             }));
    }
    Node& Add(Node& parent, const std::string& name, uint64_t size, bool directory = false) {
        parent.children.push_back(std::make_unique<Node>());
        Node& n = *parent.children.back();
        n.name = name;
        n.size = size;
        n.directory = directory;
        return n;
    }
    // Runs one count from the given starting total and returns the status and the new total. The
    // root's handle is set up afresh each time, which also rewinds its listing.
    std::pair<uint32_t, uint32_t> Count(uint32_t start = 0) {
        handles[0x50] = {&root, 0};
        const uint32_t total = AllocData(4);
        work = AllocData(336);
        WriteWords(total, {start});
        const uint32_t status = CallStdcall(kCount, {0x50, total, work});
        return {status, ReadGuest<uint32_t>(total)};
    }
};

TEST_F(CountTest, BlocksOfFilesAndEntries) {
    EXPECT_EQ(Count(7), std::make_pair(0u, 7u));  // an empty directory adds nothing
    Add(root, "a", 16384);
    Add(root, "b", 16385);
    Add(root, "c", 0);
    Node& sub = Add(root, "sub", 0, true);
    for (int i = 0; i < 257; ++i) Add(sub, "e" + std::to_string(i), 0);
    // One byte over five blocks of 16384, so it counts as six.
    Add(sub, "f", 5 * 16384 + 1);
    Node& full = Add(root, "full", 0, true);
    for (int i = 0; i < 256; ++i) Add(full, "g" + std::to_string(i), 0);
    // 1 + 2 + 0 + 1 (root's 5 entries) + 6 + 2 (258 entries) + 1 (256 entries).
    EXPECT_EQ(Count(), std::make_pair(0u, 13u));
    // Only the root's handle is left: the subdirectories opened by the count were closed, and the
    // caller's own handle was not.
    EXPECT_TRUE(handles.size() == 1);
}

TEST_F(CountTest, CapsAndFailures) {
    Add(root, "a", 3 * 16384);
    // 65536 blocks, which together with the 3 before it passes the cap; the total is held at 50001
    // and the status is still success.
    Add(root, "big", 1ull << 30);
    Add(root, "never", 16384);
    EXPECT_EQ(Count(), std::make_pair(0u, 50001u));
    root.children.clear();
    // The low word of this size is zero. A count that ignored the high word would see an empty
    // file and stay far below the cap.
    Add(root, "huge", 1ull << 32);
    EXPECT_EQ(Count(), std::make_pair(0u, 50001u));
    root.children.clear();
    Add(root, "a", 16384);
    EXPECT_EQ(Count(50000), std::make_pair(0u, 50001u));
    // Reaching the cap exactly ends the walk too: the locked folder after it is not opened.
    Add(root, "locked", 0, true);
    EXPECT_EQ(Count(50000), std::make_pair(0u, 50001u));
    // A subdirectory that cannot be opened ends the count with its status.
    root.children.clear();
    Add(root, "a", 16384);
    Add(root, "locked", 0, true);
    Add(root, "later", 16384);
    // The 2 is one block for "a" and one for the root's two entries seen so far, so a directory's
    // entries are added even when the walk fails. "later" is not reached.
    EXPECT_EQ(Count(), std::make_pair(0xC0000022u, 2u));
}

// The words given to the kernel, and a failing listing's status returned as it is.
TEST_F(CountTest, KernelArgumentsAndAFailedListing) {
    Add(root, "a", 16384);
    Node& sub = Add(root, "sub", 0, true);
    Add(sub, "b", 2 * 16384);
    // 1 for "a", 2 for "b", 1 for sub's single entry and 1 for the root's two entries.
    EXPECT_EQ(Count(), std::make_pair(0u, 5u));
    ASSERT_EQ(opens.size(), 1u);
    // Synchronize and list-directory access, shared for reading and writing, opened as a directory
    // with synchronous I/O and backup intent.
    EXPECT_EQ((std::vector<uint32_t>{opens[0][1], opens[0][4], opens[0][5]}), (std::vector<uint32_t>{0x100001, 3, 0x4021}));
    EXPECT_EQ(ReadGuest<uint32_t>(opens[0][2] + 8), 0x40u);
    ASSERT_EQ(queries.size(), 5u);  // a, sub, then sub's b and its end, then the root's end
    // The same work area serves both levels, so listing sub overwrites the root's entry; whatever
    // is needed from that entry must be used before the walk goes down.
    for (const auto& q : queries) {
        EXPECT_EQ((std::vector<uint32_t>{q[1], q[2], q[3], q[5], q[6], q[7], q[8]}),
                  (std::vector<uint32_t>{0, 0, 0, work, 326, 1, 0}));
    }
    // The restart flag is set only on a directory's first query. The last 0 matters most: a
    // restart on returning from sub would list the root from "a" again.
    EXPECT_EQ((std::vector<uint32_t>{queries[0][9], queries[1][9], queries[2][9], queries[3][9], queries[4][9]}),
              (std::vector<uint32_t>{1, 0, 1, 0, 0}));
    // Another failure of the listing ends the count with that status, the entries seen added.
    failing_query = 0xC0000185;
    // One block for "a" and one for the single entry seen before the failure.
    EXPECT_EQ(Count(), std::make_pair(0xC0000185u, 2u));
}

}  // namespace
