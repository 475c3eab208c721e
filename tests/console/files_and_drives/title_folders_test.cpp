// Title folders, XBE sections and directory deletion over an in-memory file system in
// the kernel slots, with the kernel's own counted-string functions and the guest
// runtime's formatting.
#include <map>
#include <set>
#include <string>

#include "kernel/rtl.h"
#include "console/system_library/library_fixture.h"

namespace {

// Guest addresses of the routines under test, entered through CallStdcall. kMountTitle maps two
// folders for a title; kMap does the same work for one folder and is also called directly, so that
// its flags and failures can be tried one by one.
constexpr uint32_t kMountTitle = 0x183048, kMap = 0x182d14, kFindSection = 0x1837a4, kLoadSection = 0x18380b,
                   kFreeSection = 0x18382c, kSectionSize = 0x18384a, kDeleteTree = 0x18352e,
                   kFindData = 0x1802a9, kWriteSectionFile = 0x182c2d;
// Formatted with "%08x" this becomes the folder name 4d530104, with lower-case digits, which is
// the spelling the expected paths use.
constexpr uint32_t kTitle = 0x4D530104;

// Fixture whose kernel slots work on the maps below instead of a disk. An open resolves a path and
// hands out a handle, later calls find the path again through that handle, and a close removes it.
// Tests prepare folders, files and attributes, run a guest routine, then compare the maps and the
// recorded calls. A status that a test queues in answers is returned by the next call of that
// slot, but the slot's handler still runs first, so its side effects happen even when the call
// reports failure.
struct FolderTest : LibraryFixture {
    // Full paths without a trailing backslash. The empty string is the root and must be present,
    // because the parent of "\Hdd" is computed as "".
    std::set<std::string> folders;
    std::map<std::string, std::string> files;
    // Kept apart from files: clearing or erasing a file leaves its entry here, and creating the
    // file again overwrites it with the attributes of that open.
    std::map<std::string, uint32_t> attributes;
    // Open handles and their paths. An open adds one and a close removes it, so an empty map at
    // the end of a test proves that the guest code closed what it opened.
    std::map<uint32_t, std::string> handles;
    // Next index into the snapshot in listings, for each directory handle. Because the snapshot is
    // fixed at the restart, deleting entries during a listing does not shift the ones still to
    // come.
    std::map<uint32_t, size_t> listing_position;
    std::map<uint32_t, std::vector<std::string>> listings;
    // Link name first, target second, in the order in which the links were made.
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> basic_sets;  // path and attributes of each basic-information set
    std::vector<std::vector<uint32_t>> basic_times;  // the four times of each, as words
    // Handles count up from 0x40, above the 0x33 and 0x34 that tests enter by hand for a caller's
    // directory, so the two kinds cannot collide.
    uint32_t next_handle = 0x40, section_table = 0, loads = 0, unloads = 0;
    // Per slot (34, 36), statuses that the next opens answer instead of the file system's
    // (0: the file system's own answer).
    std::map<uint32_t, std::vector<uint32_t>> forced;

    void SetUp() override {
        LibraryFixture::SetUp();
        // These two slots run real kernel code; the last argument is the size of the stdcall
        // arguments in bytes, 8 for two words and 12 for three.
        KernelFunction(10, RtlInitAnsiString, 8);
        KernelFunction(102, RtlEqualString, 12);
        // The guest code reads its constants from fixed addresses, so the texts have to be in
        // place before a routine is called. The user-data base ends in a backslash and the
        // title-data base does not; both forms must lead to the same kind of path.
        WriteText(0x263360, "%08x");
        Counted(0x2be534, "\\??\\U:");
        Counted(0x2be53c, "\\Hdd\\UData\\");
        Counted(0x2be544, "\\??\\T:");
        Counted(0x2be54c, "\\Hdd\\TData");
        WriteText(0x263684, "$$XMeta");
        WriteText(0x263678, "$$XImg");
        WriteText(0x26366c, "$$XImg2");
        WriteText(0x2635e0, "\\Meta.xbx");
        WriteText(0x2635f4, "\\Img.xbx");
        WriteText(0x263608, "\\Img2.xbx");
        // Filled with the byte order mark, TitleName, an equals sign, the title's name and the
        // line end, this gives the text of a metadata file made without a section.
        WriteWideText(0x26344c, u"%c%s%c%s%s");
        WriteWideText(0x263628, u"TitleName");
        WriteWideText(0x263644, u"\r\n");
        folders = {"", "\\Hdd", "\\Hdd\\UData", "\\Hdd\\TData"};
        Sections({});
        // Shared by both open slots. Slot 34 takes nine words and can create; slot 36 takes six
        // and can only open, so its disposition is fixed at 1 and its options come from another
        // position.
        auto create = [this](const std::vector<uint32_t>& a, bool create_call) {
            // A forced status is used up by one open. When it is not 0, the open has no effect: no
            // file, folder or handle appears. A 0 in the queue lets that open through to the file
            // system, which is how a test reaches the second or third open.
            std::vector<uint32_t>& queue = forced[create_call ? 34 : 36];
            if (!queue.empty()) {
                const uint32_t status = queue.front();
                queue.erase(queue.begin());
                if (status != 0) {
                    answers[create_call ? 34 : 36] = {status};
                    return;
                }
            }
            const uint32_t attributes_record = a[2];
            // The record holds a root handle, then the address of a counted name. With a root the
            // name is relative: handle 0x33 on "\Hdd\X" and name "d" give "\Hdd\X\d". A root that
            // is not open makes at() throw, which fails the test.
            const uint32_t root = ReadGuestU32(attributes_record);
            std::string path = NameOf(ReadGuestU32(attributes_record + 4));
            if (root != 0) path = handles.at(root) + "\\" + path;
            if (!path.empty() && path.back() == '\\') path.pop_back();  // the folder itself
            const uint32_t disposition = create_call ? a[7] : 1, options = create_call ? a[8] : a[5];
            const bool directory = options & 1;
            const bool exists = folders.count(path) || files.count(path);
            uint32_t status = 0;
            if (!exists) {
                // For "\Hdd\TData\sub" the parent is "\Hdd\TData". A missing parent fails even
                // when creation is allowed, so the guest code has to create folders from the top
                // down.
                const std::string parent = path.substr(0, path.rfind('\\'));
                if (disposition == 1 || !folders.count(parent)) {
                    status = 0xC0000034;
                } else if (directory) {
                    folders.insert(path);
                } else {
                    files[path] = "";
                    // Taken from the open's attribute word, which lets a test check what the guest
                    // asked for, such as the 4 on the metadata file.
                    attributes[path] = a[5];
                }
            } else if (create_call && disposition == 3 && !directory && files.count(path) && a[1] == 0x40100000) {
                status = 0;  // opened
            }
            if (status == 0) {
                handles[next_handle] = path;
                WriteWords(a[0], {next_handle++});
                WriteWords(a[3], {0, 1});  // the I/O status block, as the kernel fills it
            }
            answers[create_call ? 34 : 36] = {status};
        };
        Recorder(34, 9, [create](const std::vector<uint32_t>& a) { create(a, true); });
        Recorder(36, 6, [create](const std::vector<uint32_t>& a) { create(a, false); });
        // Erasing must remove exactly one entry, so closing a handle twice or closing an unknown
        // one fails the test.
        Recorder(24, 1, [this](const std::vector<uint32_t>& a) { EXPECT_EQ(handles.erase(a[0]), 1u); });
        Recorder(29, 5, [this](const std::vector<uint32_t>& a) {
            // The caller must ask for information class 0x22 with a 56-byte buffer; the 64-bit
            // file size lies at offset 0x28 in that layout.
            EXPECT_EQ(std::vector<uint32_t>({a[3], a[4]}), std::vector<uint32_t>({56, 0x22}));
            const std::string& path = handles.at(a[0]);
            WriteWords(a[2] + 0x28, {uint32_t(files.at(path).size()), 0});
        });
        Recorder(28, 8, [this](const std::vector<uint32_t>& a) {
            // Bytes are appended and the file offset is ignored. Since this runs before a queued
            // failure is returned, a write that reports an error still leaves its data in the
            // file.
            std::string& data = files.at(handles.at(a[0]));
            for (uint32_t i = 0; i < a[6]; ++i) data += char(ReadGuest<uint8_t>(a[5] + i));
        });
        // Two information classes are accepted: 4 sets times and attributes, 13 marks for
        // deletion. Deletion takes effect here at once and not at the close, so the handle
        // outlives its path in the maps.
        Recorder(25, 5, [this](const std::vector<uint32_t>& a) {
            const std::string path = handles.at(a[0]);
            if (a[4] == 4) {
                const uint32_t attrs = ReadGuestU32(a[2] + 32);
                basic_sets.push_back(path + " " + std::to_string(attrs));
                basic_times.push_back(ReadWords(a[2], 8));
                // An attribute word of 0 means leave them as they are, which is why touching a
                // folder's time does not change its attributes.
                if (attrs != 0) attributes[path] = attrs;
            } else {
                ASSERT_EQ(a[4], 13u);
                EXPECT_EQ(ReadGuest<uint8_t>(a[2]), 1);
                // A read-only entry refuses deletion, so the guest routine can succeed only if it
                // changes the attributes first.
                if (attributes[path] & 1) {
                    answers[25] = {0xC0000022};
                    return;
                }
                // A directory that still has anything below it refuses deletion, which forces the
                // routine to empty it first. The backslash added to the prefix keeps "\Hdd\XY"
                // from counting as a child of "\Hdd\X".
                for (const std::string& f : folders)
                    if (f.rfind(path + "\\", 0) == 0 || [&] {
                            for (auto& [name, _] : files)
                                if (name.rfind(path + "\\", 0) == 0) return true;
                            return false;
                        }()) {
                        answers[25] = {0xC0000101};
                        return;
                    }
                // The path is in one of the two containers; erasing it from the other does
                // nothing.
                folders.erase(path);
                files.erase(path);
            }
        });
        Recorder(75, 10, [this](const std::vector<uint32_t>& a) {
            const std::string dir = handles.at(a[0]);
            // 326 bytes are the 0x40 bytes before the name plus 262 for the name itself. One entry
            // is returned per call.
            EXPECT_EQ(a[6], 326u);
            EXPECT_EQ(a[7], 1u);
            std::vector<std::string>& children = listings[a[0]];
            // The flag is a byte passed in a full word, so the upper bits are not looked at.
            if (Lo8Of(a[9])) {  // a restart takes a snapshot of the listing
                listing_position[a[0]] = 0;
                children.clear();
                // Direct children only: a further backslash after the directory's own prefix means
                // a deeper level. Folders are added before files, each group in sorted order, and
                // the deletion tests depend on this order.
                for (const std::string& f : folders)
                    if (f.size() > dir.size() && f.rfind(dir + "\\", 0) == 0 &&
                        f.find('\\', dir.size() + 1) == std::string::npos)
                        children.push_back(f);
                for (auto& [f, _] : files)
                    if (f.rfind(dir + "\\", 0) == 0 && f.find('\\', dir.size() + 1) == std::string::npos)
                        children.push_back(f);
            }
            size_t& position = listing_position[a[0]];
            if (position >= children.size()) {
                // Ends the listing. A handle that was never restarted has an empty snapshot and
                // ends at once too.
                answers[75] = {0x80000006};
                return;
            }
            const std::string child = children[position++];
            const std::string name = child.substr(dir.size() + 1);
            const bool directory = folders.count(child) != 0;
            // Without a recorded value a file gets 0x20 and a folder 0; bit 0x10 is then added for
            // a folder whether or not the recorded value has it.
            const uint32_t attrs = attributes.count(child) ? attributes[child] : directory ? 0u : 0x20u;
            WriteWords(a[5] + 0x38, {(directory ? 0x10u : 0u) | attrs, uint32_t(name.size())});
            WriteBytes(a[5] + 0x40, name.data(), name.size());
            WriteBytes(a[5] + 0x40 + uint32_t(name.size()), "\x7F", 1);  // the routine terminates it
            answers[75] = {0};
        });
        Recorder(63, 2, [this](const std::vector<uint32_t>& a) { links.emplace_back(NameOf(a[0]), NameOf(a[1])); });
        // A fixed clock, low word first, so a time set from it can be compared exactly.
        Recorder(0, 1, [this](const std::vector<uint32_t>& a) { WriteWords(a[0], {0x11223344, 0x01D50000}); });
        // Counts attempts: a load that is answered with a failure is included.
        Recorder(103, 1, [this](const std::vector<uint32_t>&) { ++loads; });
        Recorder(104, 1, [this](const std::vector<uint32_t>&) { ++unloads; });
    }
    static bool Lo8Of(uint32_t v) { return (v & 0xFF) != 0; }
    // Builds a counted string: length in the low half, length with terminator in the high half,
    // then the buffer's address. "\Hdd\TData" gives 10 and 11. A new buffer is used on each call,
    // so calling it again restores a record that the guest code has changed.
    void Counted(uint32_t record, const std::string& text) {
        const uint32_t buffer = AllocData(uint32_t(text.size()) + 1);
        WriteText(buffer, text);
        WriteWords(record, {uint32_t(text.size()) | uint32_t(text.size() + 1) << 16, buffer});
    }
    // Reads by the stored 16-bit length and does not look for a terminator, so a wrong length in a
    // guest record shows up as a wrong path.
    std::string NameOf(uint32_t record) {
        std::string s;
        for (uint32_t i = 0; i < ReadGuest<uint16_t>(record); ++i) s += char(ReadGuest<uint8_t>(ReadGuestU32(record + 4) + i));
        return s;
    }
    // Section headers: name and bytes at a distinct virtual address each.
    void Sections(const std::vector<std::pair<std::string, std::string>>& sections) {
        // Room for four headers of 56 bytes; names must fit in 16 bytes with their terminator and
        // data in 64. A new table is allocated on each call, so a header address taken before the
        // call no longer refers to the current sections.
        section_table = AllocData(56 * 4 + 4);
        WriteWords(0x1011c, {uint32_t(sections.size()), section_table});
        // The parts of a header that are filled: data address at 4, size at 8 and name address at
        // 0x14.
        for (uint32_t i = 0; i < sections.size(); ++i) {
            const uint32_t header = section_table + 56 * i, name = AllocData(16), data = AllocData(64);
            WriteText(name, sections[i].first);
            WriteBytes(data, sections[i].second.data(), sections[i].second.size());
            WriteWords(header + 4, {data, uint32_t(sections[i].second.size())});
            WriteWords(header + 0x14, {name});
        }
    }
    // The raw bytes of the UTF-16 text, for comparison with file contents, which are kept as
    // bytes.
    std::string Wide(const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }
};

// Runs the whole mount. The user-data folder gets no metadata file, hence the single file at the
// end.
TEST_F(FolderTest, MountingMakesBothFoldersLinksAndTheMetadataFileOnce) {
    const uint32_t name = AllocData(32);
    WriteWideText(name, u"Tarn");
    EXPECT_EQ(CallStdcall(kMountTitle, {kTitle, name}), 0u);
    EXPECT_TRUE(folders.count("\\Hdd\\UData\\4d530104"));
    EXPECT_TRUE(folders.count("\\Hdd\\TData\\4d530104"));
    EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{{"\\??\\U:", "\\Hdd\\UData\\4d530104"},
                                                                        {"\\??\\T:", "\\Hdd\\TData\\4d530104"}}));
    // The base ending in a backslash gives the same path; its record is one shorter.
    EXPECT_EQ(ReadGuest<uint16_t>(0x2be53c), 10);
    EXPECT_EQ(ReadGuest<uint16_t>(0x2be54c), 10);
    const std::string meta = "\\Hdd\\TData\\4d530104\\Meta.xbx";
    EXPECT_EQ(files.at(meta), Wide(u"\uFEFFTitleName=Tarn\r\n"));
    EXPECT_EQ(attributes.at(meta), 4u);
    EXPECT_EQ(files.size(), 1u);

    // A second mount (the next start, with the image's records as they were) leaves the
    // file alone.
    files[meta] = "kept";
    Counted(0x2be53c, "\\Hdd\\UData\\");
    EXPECT_EQ(CallStdcall(kMountTitle, {kTitle, name}), 0u);
    EXPECT_EQ(files.at(meta), "kept");
    EXPECT_TRUE(handles.empty());

    // The format shared with the named folders may take a sixth text: it is empty here.
    WriteWideText(0x26344c, u"%c%s%c%s%s%s");
    // Emptying the file makes the mount fill it again: content decides whether it is written, not
    // existence.
    files[meta] = "";
    Counted(0x2be53c, "\\Hdd\\UData\\");
    EXPECT_EQ(CallStdcall(kMountTitle, {kTitle, name}), 0u);
    EXPECT_EQ(files.at(meta), Wide(u"\uFEFFTitleName=Tarn\r\n"));
}

TEST_F(FolderTest, SectionsBecomeTheFilesAndNoSectionsWithNoNameWriteNothing) {
    // The names differ in case from the ones looked up, and "$$ximg2" stands before "$$XImg", so a
    // search that compared only the beginning would put "second" into Img.xbx.
    Sections({{"$$ximg2", "second"}, {".text", "code"}, {"$$XMETA", "meta bytes"}, {"$$XImg", "image"}});
    const uint32_t name = AllocData(4);
    WriteWideText(name, u"");
    const uint32_t text = AllocData(16);
    WriteText(text, "sub");
    // After the link and base records come the sub-folder, a flag that allows creating it, the
    // title's name and a flag that asks for the folder's time to be touched.
    EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 1, name, 1}), 0u);
    EXPECT_EQ(files.at("\\Hdd\\TData\\sub\\Meta.xbx"), "meta bytes");
    EXPECT_EQ(files.at("\\Hdd\\TData\\sub\\Img.xbx"), "image");
    EXPECT_EQ(files.at("\\Hdd\\TData\\sub\\Img2.xbx"), "second");
    EXPECT_EQ(loads, 3u);
    EXPECT_EQ(unloads, 3u);
    EXPECT_EQ(basic_sets, (std::vector<std::string>{"\\Hdd\\TData\\sub 0"}));  // the touch
    // Only the last-write time is set: the system time now.
    EXPECT_EQ(basic_times, (std::vector<std::vector<uint32_t>>{{0, 0, 0, 0, 0x11223344, 0x01D50000, 0, 0}}));
    EXPECT_EQ(ReadGuest<uint16_t>(0x2be54c), 10);

    Sections({{".text", "code"}});
    files.clear();
    WriteText(text, "none");
    EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 0, name, 0}), 0xC0000034u);  // open only: missing
    // With creation allowed the folder is made, but an empty name and no matching section leave
    // nothing to write, so no file is created either.
    EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 1, name, 0}), 0u);
    EXPECT_TRUE(files.empty());

    // Section lookup: case-insensitive first match; none: 1168.
    Sections({{"A", "1"}, {"$$XIMG", "2"}, {"$$ximg", "3"}});
    // Two sections match without regard to case; the result is the header at index 1, 56 bytes
    // into the table.
    EXPECT_EQ(CallStdcall(kFindSection, {0x263678}), section_table + 56);
    EXPECT_EQ(CallStdcall(kSectionSize, {section_table + 56}), 1u);
    EXPECT_EQ(CallStdcall(kFindSection, {0x263684}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 1168u);
    // The queued failure serves one call: the first load returns 0 and sets error 8, the second
    // succeeds and returns the data address from the header.
    answers[103] = {0xC0000017};
    EXPECT_EQ(CallStdcall(kLoadSection, {section_table}), 0u);
    EXPECT_EQ(LastError(), 8u);
    const uint32_t loaded = CallStdcall(kLoadSection, {section_table});
    EXPECT_EQ(loaded, ReadGuestU32(section_table + 4));
    // Freeing reports through 0 and 1, with the status turned into last error 87; the next call
    // succeeds again.
    answers[104] = {0xC000000D};
    EXPECT_EQ(CallStdcall(kFreeSection, {section_table}), 0u);
    EXPECT_EQ(LastError(), 87u);
    EXPECT_EQ(CallStdcall(kFreeSection, {section_table}), 1u);
}

TEST_F(FolderTest, PathsThatDoNotFitTheBufferFailAsInvalidNames) {
    const uint32_t text = AllocData(300), path = AllocData(64);
    // Base, backslash and sub-folder: 259 characters and the terminator fill the buffer.
    WriteText(text, std::string(248, 's'));
    EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 1, 0, 0}), 0u);
    EXPECT_TRUE(folders.count("\\Hdd\\TData\\" + std::string(248, 's')));
    WriteText(text, std::string(249, 's'));
    EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 1, 0, 0}), 0xC0000033u);
    WriteText(text, std::string(260, 's'));
    EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 1, 0, 0}), 0xC0000033u);
    WriteText(path, "\\Hdd\\TData");
    Sections({{"$$XImg", "image"}});
    // The path has 10 characters and "\Img.xbx" has 8, so 19 bytes are needed with the terminator:
    // 16 is refused and 19 fits exactly.
    EXPECT_EQ(CallStdcall(kWriteSectionFile, {section_table, path, 16, 0x2635f4}), 0xC0000033u);
    EXPECT_EQ(CallStdcall(kWriteSectionFile, {section_table, path, 19, 0x2635f4}), 0u);
    EXPECT_EQ(files.at("\\Hdd\\TData\\Img.xbx"), "image");
    // The caller's path must come back without the file name, since the same buffer serves for the
    // next section file.
    EXPECT_EQ(ReadText(path), "\\Hdd\\TData");
}

// A section file: an existing name counts as done, a failed query is returned after the
// close, a file with content or a section that does not load is left as it is.
TEST_F(FolderTest, SectionFilesAreWrittenOnlyIntoNewEmptyFiles) {
    const uint32_t path = AllocData(64);
    WriteText(path, "\\Hdd\\TData");
    Sections({{"$$XImg", "image"}});
    const std::string image = "\\Hdd\\TData\\Img.xbx";
    const auto write = [&] { return CallStdcall(kWriteSectionFile, {section_table, path, 260, 0x2635f4}); };

    // The forced answer creates nothing, so the missing file shows that the routine accepted this
    // status without trying again. The next status is passed on instead.
    forced[34] = {0xC0000035};
    EXPECT_EQ(write(), 0u);
    EXPECT_FALSE(files.count(image));
    forced[34] = {0xC0000022};
    EXPECT_EQ(write(), 0xC0000022u);

    // The file has been created by the time the query fails, so it stays behind empty. The handle
    // must still be closed, and the section is not loaded.
    answers[29] = {0xC0000008};
    EXPECT_EQ(write(), 0xC0000008u);
    EXPECT_EQ(files.at(image), "");
    EXPECT_TRUE(handles.empty());
    EXPECT_EQ(loads, 0u);

    // A section that cannot be loaded counts as success, and because nothing was loaded nothing
    // may be freed.
    answers[103] = {0xC0000017};
    EXPECT_EQ(write(), 0u);
    EXPECT_EQ(files.at(image), "");
    EXPECT_EQ(unloads, 0u);

    files[image] = "old";
    EXPECT_EQ(write(), 0u);
    EXPECT_EQ(files.at(image), "old");
    // Still the one failed attempt from before: a file with content is recognised before the
    // section is loaded.
    EXPECT_EQ(loads, 1u);
    files[image] = "";
    answers[28] = {0xC000007F};
    EXPECT_EQ(write(), 0xC000007Fu);
    // The failed write must not skip the cleanup: the section is freed and the file closed before
    // the status is returned.
    EXPECT_EQ(unloads, 1u);
    EXPECT_TRUE(handles.empty());
    EXPECT_EQ(ReadText(path), "\\Hdd\\TData");
}

TEST_F(FolderTest, DeletingATreeMakesReadOnlyFilesWritableFirst) {
    folders.insert({"\\Hdd\\X", "\\Hdd\\X\\sub", "\\Hdd\\X\\ro", "\\Hdd\\X\\sub\\deeper"});
    files["\\Hdd\\X\\a.txt"] = "a";
    attributes["\\Hdd\\X\\a.txt"] = 0x21;
    files["\\Hdd\\X\\sub\\b"] = "b";
    files["\\Hdd\\X\\sub\\deeper\\c"] = "c";
    attributes["\\Hdd\\X\\sub\\deeper\\c"] = 0x3FEF;
    attributes["\\Hdd\\X\\ro"] = 0x11;
    // Stands for a directory the caller has already opened; the routine deletes its contents and
    // then the directory itself through this handle.
    handles[0x33] = "\\Hdd\\X";
    const uint32_t buffer = AllocData(336);
    EXPECT_EQ(CallStdcall(kDeleteTree, {0x33, buffer}), 0u);
    EXPECT_FALSE(folders.count("\\Hdd\\X"));
    EXPECT_EQ(folders, (std::set<std::string>{"", "\\Hdd", "\\Hdd\\UData", "\\Hdd\\TData"}));
    EXPECT_TRUE(files.empty());
    // Read-only files first; every deleted directory gets its attributes from the last
    // entry in the buffer; the read-only directory is made writable when it is deleted.
    const std::vector<std::string> expected = {"\\Hdd\\X\\a.txt " + std::to_string((0x21 & 0x3126) | 0x80),
                                               "\\Hdd\\X\\ro " + std::to_string(0x80),
                                               "\\Hdd\\X\\sub\\deeper\\c " + std::to_string((0x3FEF & 0x3126) | 0x80)};
    // Checks presence only, so further attribute changes or another order do not fail here.
    for (const std::string& e : expected)
        EXPECT_NE(std::find(basic_sets.begin(), basic_sets.end(), e), basic_sets.end()) << e;
    // Made writable with all times 0 (the record also carries the disposition byte between).
    for (const auto& times : basic_times) EXPECT_EQ(times, std::vector<uint32_t>(8, 0));
    EXPECT_EQ(handles.size(), 1u);  // the caller's directory stays open
}

TEST_F(FolderTest, FindDataTakesTheEntrysFields) {
    const uint32_t entry = AllocData(0x160), record = AllocData(0x140);
    // Each word holds its own offset, so a value in the result tells where it was copied from.
    // Attributes and name length are then overwritten with real values.
    for (uint32_t i = 0; i < 0x40; i += 4) WriteWords(entry + i, {0xE0000000 + i});
    WriteWords(entry + 0x38, {0x21, 5});
    WriteText(entry + 0x40, "name!X");
    for (uint32_t i = 0; i < 0x140; i += 4) WriteWords(record + i, {0xEEEEEEEE});
    CallStdcall(kFindData, {entry, record});
    // Attributes, the three times from 0x08 to 0x1F, then the size with its high word first: 0x2C
    // comes before 0x28.
    EXPECT_EQ(ReadWords(record, 9), (std::vector<uint32_t>{0x21, 0xE0000008, 0xE000000C, 0xE0000010, 0xE0000014,
                                                           0xE0000018, 0xE000001C, 0xE000002C, 0xE0000028}));
    // The two words between size and name are not written, so a caller finds there whatever the
    // record held before.
    EXPECT_EQ(ReadWords(record + 0x24, 2), (std::vector<uint32_t>{0xEEEEEEEE, 0xEEEEEEEE}));
    // The length of 5 decides, not a terminator: the X after the name must not be copied.
    EXPECT_EQ(ReadText(record + 0x2C), "name!");
    // The name field takes 260 bytes from 0x2C to 0x12F. The byte after it is set to 0 and the one
    // after that is left alone.
    EXPECT_EQ(ReadGuest<uint8_t>(record + 0x130), 0);
    EXPECT_EQ(ReadGuest<uint8_t>(record + 0x131), 0xEE);
    // A name longer than the field is cut to 259 characters.
    WriteWords(entry + 0x3C, {270});
    WriteText(entry + 0x40, std::string(270, 'n'));
    CallStdcall(kFindData, {entry, record});
    EXPECT_EQ(ReadText(record + 0x2C), std::string(259, 'n'));
}

// The words of each open, and the statuses that end the mapping early or count as success.
TEST_F(FolderTest, MappingStatusesAndOpenArguments) {
    Sections({{"$$XMeta", "meta"}, {"$$XImg", "image"}});
    const uint32_t name = AllocData(16), text = AllocData(16);
    WriteWideText(name, u"Tarn");
    WriteText(text, "sub");
    // The opens follow a fixed order: base folder, sub-folder, metadata file, image file. The link
    // is made last, so in each row that returns an error it is missing. A failed write still shows
    // metadata, because the slot stores the bytes before it reports the error, but the image file
    // is no longer reached.
    const struct {
        const char* what;
        std::vector<uint32_t> opens;  // forced answers of slot 34, in call order
        uint32_t write_status;        // the first write's
        uint32_t load_status;         // the first section load's
        uint32_t result;
        bool linked, metadata_written, image_written;
    } cases[] = {
        {"base folder exists", {0xC0000103}, 0, 0, 0, true, true, true},
        {"base folder fails", {0xC0000022}, 0, 0, 0xC0000022, false, false, false},
        {"sub-folder fails", {0, 0xC0000034}, 0, 0, 0xC0000034, false, false, false},
        {"metadata file exists", {0, 0, 0xC0000035}, 0, 0, 0, true, false, true},
        {"metadata file fails", {0, 0, 0xC0000022}, 0, 0, 0xC0000022, false, false, false},
        {"metadata write fails", {}, 0xC000007F, 0, 0xC000007F, false, true, false},
        // A metadata section that does not load leaves the file empty: no text instead.
        {"metadata section does not load", {}, 0, 0xC0000017, 0, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folders stay from row to row; files, links, calls and queued answers are cleared, so
        // that leftovers of one row cannot decide the next.
        files.clear();
        links.clear();
        calls.clear();
        answers.clear();
        forced[34] = c.opens;
        if (c.write_status != 0) answers[28] = {c.write_status};
        if (c.load_status != 0) answers[103] = {c.load_status};
        Counted(0x2be54c, "\\Hdd\\TData");
        EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 1, name, 0}), c.result);
        EXPECT_EQ(links.size(), c.linked ? 1u : 0u);
        // The count comes first so that the lookup with [] does not create the file it is asking
        // about.
        EXPECT_EQ(files.count("\\Hdd\\TData\\sub\\Meta.xbx") && !files["\\Hdd\\TData\\sub\\Meta.xbx"].empty(),
                  c.metadata_written);
        EXPECT_EQ(files.count("\\Hdd\\TData\\sub\\Img.xbx") != 0, c.image_written);
        if (c.load_status != 0) EXPECT_EQ(files.at("\\Hdd\\TData\\sub\\Meta.xbx"), "");
        EXPECT_TRUE(handles.empty());
    }
    // The opens' words: the base folder, the sub-folder (open only without create), the file.
    files.clear();
    calls.clear();
    EXPECT_EQ(CallStdcall(kMap, {0x2be544, 0x2be54c, text, 0, name, 0}), 0u);
    ASSERT_GE(calls[34].size(), 3u);
    // Access, allocation size, attributes, sharing, disposition and options; the words left out
    // are addresses, which have no fixed value.
    auto words = [](const std::vector<uint32_t>& a) {
        return std::vector<uint32_t>{a[1], a[4], a[5], a[6], a[7], a[8]};
    };
    EXPECT_EQ(words(calls[34][0]), (std::vector<uint32_t>{0x100001, 0, 0x80, 3, 3, 0x4021}));
    // Disposition 1 because creation was not allowed in this call. The base folder above and the
    // file below keep 3, which opens or creates.
    EXPECT_EQ(words(calls[34][1]), (std::vector<uint32_t>{0x120117, 0, 0x80, 3, 1, 0x4021}));
    EXPECT_EQ(words(calls[34][2]), (std::vector<uint32_t>{0x40100000, 0, 4, 1, 3, 0x22}));
    EXPECT_EQ(ReadGuestU32(calls[34][2][2] + 8), 0x40u);

    // The mount stops after a failed user-data mapping.
    calls.clear();
    forced[34] = {0xC0000022};
    EXPECT_EQ(CallStdcall(kMountTitle, {kTitle, name}), 0xC0000022u);
    // A single open means that neither the user-data sub-folder nor the title-data folder was
    // tried.
    EXPECT_EQ(calls[34].size(), 1u);
}

// A child that cannot be opened ends the deletion with the open's status; a read-only
// file whose attributes cannot be set is not deleted and ends it too.
TEST_F(FolderTest, DeletionStopsAtAFailingChild) {
    folders.insert({"\\Hdd\\X", "\\Hdd\\X\\d"});
    files["\\Hdd\\X\\f"] = "f";
    handles[0x33] = "\\Hdd\\X";
    const uint32_t buffer = AllocData(336);
    // Forces the first child to fail. The listing gives the folder d before the file f, so f and
    // the parent must both survive.
    forced[36] = {0xC0000022};
    EXPECT_EQ(CallStdcall(kDeleteTree, {0x33, buffer}), 0xC0000022u);
    EXPECT_TRUE(folders.count("\\Hdd\\X\\d") && files.count("\\Hdd\\X\\f") && folders.count("\\Hdd\\X"));
    ASSERT_EQ(calls[36].size(), 1u);  // the directory first: list access and the directory options
    const std::vector<uint32_t>& directory = calls[36][0];
    EXPECT_EQ((std::vector<uint32_t>{directory[1], directory[4], directory[5]}),
              (std::vector<uint32_t>{0x110101, 7, 0x4001}));
    // The child is opened relative to the caller's handle and not by its full path.
    EXPECT_EQ((std::vector<uint32_t>{ReadGuestU32(directory[2]), ReadGuestU32(directory[2] + 8)}),
              (std::vector<uint32_t>{0x33, 0x40}));

    calls.clear();
    folders.erase("\\Hdd\\X\\d");
    attributes["\\Hdd\\X\\f"] = 0x01;
    // The handler has already stored the writable attributes when this failure is returned, so a
    // deletion request would succeed here. The file's survival therefore shows that the routine
    // stopped by itself.
    answers[25] = {0xC0000043};
    EXPECT_EQ(CallStdcall(kDeleteTree, {0x33, buffer}), 0xC0000043u);
    EXPECT_TRUE(files.count("\\Hdd\\X\\f"));
    ASSERT_EQ(calls[36].size(), 1u);
    const std::vector<uint32_t>& file = calls[36][0];
    // The same sharing as for the directory, but other access and options: a file is not opened
    // for listing.
    EXPECT_EQ((std::vector<uint32_t>{file[1], file[4], file[5]}), (std::vector<uint32_t>{0x110100, 7, 0x4040}));
    EXPECT_EQ(calls[25].size(), 1u);  // no disposition after the failed attributes
    EXPECT_EQ(handles.size(), 1u);
}

// An entry name of 262 bytes fills the 326-byte entry and is deleted; one byte more is a
// name the kernel could not have fitted, and the deletion ends with an invalid name.
TEST_F(FolderTest, DeletionTakesNamesUpToTheEntrysRoom) {
    const uint32_t buffer = AllocData(336);
    // 0x40 + 262 = 326 fills the entry exactly. At 263 the stored length reaches past the entry,
    // and both the file and its folder must remain. The 336-byte buffer still has room for the
    // longer name that the slot writes.
    for (uint32_t length : {262u, 263u}) {
        folders.insert("\\Hdd\\Y");
        const std::string file = "\\Hdd\\Y\\" + std::string(length, 'n');
        files[file] = "f";
        handles[0x34] = "\\Hdd\\Y";
        EXPECT_EQ(CallStdcall(kDeleteTree, {0x34, buffer}), length == 262 ? 0u : 0xC0000033u) << length;
        EXPECT_EQ(files.count(file), length == 262 ? 0u : 1u) << length;
        EXPECT_EQ(folders.count("\\Hdd\\Y"), length == 262 ? 0u : 1u) << length;
        files.clear();
        handles.clear();
    }
}

}  // namespace
