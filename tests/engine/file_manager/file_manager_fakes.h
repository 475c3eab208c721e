// The system-library file routines over a temporary host folder, for the file manager's
// tests: a guest path "Z:\dir\name" is the host file <root>/Z/dir/name. Handles are
// host descriptors; failures set the last error the way the console's library does
// (2 not found, 80 exists, 183 already exists). Also the 8-bit path conversions, the
// stack probe and the text lookups these units call.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/startup/main_loop_fakes.h"

// Serves the guest's file calls from a host folder that is made for each test and removed after
// it. SetUp puts a closure at each library routine's guest address; the closure notes its
// arguments, turns the guest path into a host path with HostPath, does the work with host calls
// and reports failure through Fail, which also sets last_error. Open files travel as handles, a
// descriptor plus 0x1000, so close, read, write and seek subtract that again. Tests set the
// failure fields before a call and compare the recorded lists after it. The allocator must be
// installed before guest code that allocates runs.
class FileManagerFixture : public MainLoopFixture {
protected:
    static constexpr uint32_t kCreateFile = 0x17e017, kReadFile = 0x17dbd0, kWriteFile = 0x17dcbd,
                              kSetFilePointer = 0x17de17, kGetFileSize = 0x17dfdc, kCloseHandle = 0x17dae0,
                              kSetAttributes = 0x17f0b6, kLastErrorGet = 0x17dafe, kDeletePath = 0x17f23d,
                              kCopyFile = 0x17e484, kMoveFile = 0x17f1a7, kCreateDirectory = 0x17f5d7,
                              kGetFileTimes = 0x17df11, kClusterSize = 0x17ebc2, kNarrowA = 0x4a780,
                              kNarrowB = 0x4a7b0, kWideToAnsi = 0x315a0,
                              kAnsiToWide = 0x31660, kPlatformText = 0x4b030, kLocalize = 0x318d0;
    static constexpr uint32_t kSystemErrorText = 0x237de8;

    void SetUp() override {
        MainLoopFixture::SetUp();
        InstallAllocator();
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/tw_files_XXXXXX";
        root = mkdtemp(pattern);
        WriteWideText(kSystemErrorText, u"syserr");
        Fake(kPlatformText, Cdecl(0, [](GuestContext*, const auto&) { return kSystemErrorText; }));
        Fake(kLocalize, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 localized_keys.push_back(a[0]);
                 return a[0];
             }));
        Fake(kNarrowB, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size() + 1);
             }));
        Fake(kNarrowA, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string w = ReadWideText(a[1]);
                 std::string n(w.begin(), w.end());
                 // The size in a[2] counts the terminator, so "abc" arrives with 4 and is cut or
                 // padded to 3 characters. It must be at least 1, which the matching size fake
                 // gives even for an empty text.
                 n.resize(a[2] - 1);
                 WriteText(a[0], n);
                 return a[0];
             }));
        Fake(0x4a7f0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadText(a[0]).size() + 1);
             }));
        Fake(0x4a7d0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string n = ReadText(a[1]);
                 n.resize(a[2] - 1);
                 WriteWideText(a[0], std::u16string(n.begin(), n.end()));
                 return a[0];
             }));
        Fake(kWideToAnsi, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string w = ReadWideText(a[0]);
                 uint32_t temp = temp_narrow + 0x400 * (narrow_turn++ % 4);  // a ring of temporary buffers
                 WriteText(temp, std::string(w.begin(), w.end()));
                 return temp;
             }));
        Fake(kAnsiToWide, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string n = ReadText(a[0]);
                 uint32_t temp = temp_wide + 0x800 * (wide_turn++ % 4);
                 WriteWideText(temp, std::u16string(n.begin(), n.end()));
                 return temp;
             }));
        Fake(kLastErrorGet, Stdcall(0, [this](GuestContext*, const auto&) { return last_error; }));
        Fake(kCreateFile, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The attempt is noted before it is judged, so `opens` also holds refused ones; a
                 // null path is kept as an empty string and then fails with error 3.
                 opens.push_back({a[0] ? ReadText(a[0]) : std::string(), a[1], a[2], a[4]});
                 if (a[0] == 0) return Fail(3, 0xFFFFFFFFu);
                 std::string path = HostPath(ReadText(a[0]));
                 bool exists = std::filesystem::exists(path);
                 int mode = (a[1] & 0x40000000u) ? O_RDWR : O_RDONLY;
                 // The disposition numbers are the Win32 ones: 1 makes a new file and fails with
                 // 80 if there is one, 2 creates or empties, 3 needs an existing file, 4 opens or
                 // creates. Other values fail with 87.
                 switch (a[4]) {
                     case 1: if (exists) return Fail(80, 0xFFFFFFFFu); mode |= O_CREAT; break;
                     case 2: mode |= O_CREAT | O_TRUNC; break;
                     case 3: if (!exists) return Fail(2, 0xFFFFFFFFu); break;
                     case 4: mode |= O_CREAT; break;
                     default: return Fail(87, 0xFFFFFFFFu);
                 }
                 // Read-only is a mark in a set keyed by host path; the host's own permissions are
                 // left alone. Opening such a file for reading still works, because O_RDONLY has
                 // no O_RDWR bit.
                 if ((mode & O_RDWR) && read_only.count(path)) return Fail(5, 0xFFFFFFFFu);
                 int fd = open(path.c_str(), mode, 0644);
                 if (fd < 0) return Fail(3, 0xFFFFFFFFu);
                 last_error = 0;
                 // The offset keeps a handle apart from 0 and 0xFFFFFFFF, which guest code takes
                 // for no file: descriptor 3 becomes 0x1003.
                 return static_cast<uint32_t>(fd) + 0x1000;
             }));
        Fake(kCloseHandle, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 closes.push_back(a[0]);
                 if (fail_close) return Fail(5, 0);
                 return close(static_cast<int>(a[0] - 0x1000)) == 0 ? 1u : 0u;
             }));
        Fake(kReadFile, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 reads.push_back(a[2]);
                 // The call has already been added, so setting fail_reads_from to the current
                 // reads.size() makes the very next read fail: with 3 reads so far the next makes
                 // 4, and 4 > 3. The write and seek limits count the same way.
                 if (reads.size() > fail_reads_from) return Fail(23, 0);
                 // A short read still answers success and moves one byte less, so the guest can
                 // notice it only by comparing the byte count.
                 const uint32_t asked = reads.size() > short_reads_from && a[2] != 0 ? a[2] - 1 : a[2];
                 ssize_t n = read(static_cast<int>(a[0] - 0x1000), GuestPtr(a[1]), asked);
                 if (a[3]) WriteGuestU32(a[3], n < 0 ? 0 : static_cast<uint32_t>(n));
                 return n < 0 ? Fail(6, 0) : 1u;
             }));
        Fake(kWriteFile, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 writes.push_back(a[2]);
                 if (fail_writes || writes.size() > fail_writes_from) return Fail(112, 0);
                 ssize_t n = write(static_cast<int>(a[0] - 0x1000), GuestPtr(a[1]), a[2]);
                 if (a[3]) WriteGuestU32(a[3], n < 0 ? 0 : static_cast<uint32_t>(n));
                 return n < 0 ? Fail(6, 0) : 1u;
             }));
        Fake(kSetFilePointer, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 seeks.push_back({a[1], a[3]});
                 if (seeks.size() > fail_seeks_from) return Fail(131, 0xFFFFFFFFu);
                 off_t r = lseek(static_cast<int>(a[0] - 0x1000), static_cast<int32_t>(a[1]),
                                 a[3] == 0 ? SEEK_SET : a[3] == 1 ? SEEK_CUR : SEEK_END);
                 return r < 0 ? Fail(131, 0xFFFFFFFFu) : static_cast<uint32_t>(r);
             }));
        Fake(kGetFileSize, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 struct stat st;
                 fstat(static_cast<int>(a[0] - 0x1000), &st);
                 if (a[1]) WriteGuestU32(a[1], static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) >> 32));
                 return static_cast<uint32_t>(st.st_size);
             }));
        Fake(kSetAttributes, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 attribute_sets.push_back({ReadText(a[0]), a[1]});
                 std::string path = HostPath(ReadText(a[0]));
                 if (!std::filesystem::exists(path)) return Fail(2, 0);
                 // Bit 0 of the attribute word is the read-only bit; a word without it, such as 0,
                 // removes the mark.
                 if (a[1] & 1)
                     read_only.insert(path);
                 else
                     read_only.erase(path);
                 return 1u;
             }));
        Fake(kDeletePath, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string path = HostPath(ReadText(a[0]));
                 if (!std::filesystem::is_regular_file(path)) return Fail(2, 0);
                 if (read_only.count(path)) return Fail(5, 0);
                 std::filesystem::remove(path);
                 return 1u;
             }));
        Fake(kCopyFile, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string from = HostPath(ReadText(a[0])), to = HostPath(ReadText(a[1]));
                 copies.push_back({ReadText(a[0]), ReadText(a[1]), a[2]});
                 if (!std::filesystem::exists(from)) return Fail(2, 0);
                 if (a[2] && std::filesystem::exists(to)) return Fail(80, 0);
                 std::error_code ec;
                 std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
                 if (ec) return Fail(3, 0);
                 // The copy takes over the source's read-only mark and loses its own old one. A
                 // target found unmarked after copying a marked source was therefore reset by the
                 // guest code.
                 read_only.erase(to);
                 if (read_only.count(from)) read_only.insert(to);
                 return 1u;
             }));
        Fake(kMoveFile, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string from = HostPath(ReadText(a[0])), to = HostPath(ReadText(a[1]));
                 if (!std::filesystem::exists(from)) return Fail(2, 0);
                 if (std::filesystem::exists(to)) return Fail(183, 0);
                 std::filesystem::rename(from, to);
                 return 1u;
             }));
        Fake(kCreateDirectory, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 made_directories.push_back(ReadText(a[0]));
                 std::string path = HostPath(ReadText(a[0]));
                 if (std::filesystem::exists(path)) return Fail(183, 0);
                 std::error_code ec;
                 return std::filesystem::create_directory(path, ec) ? 1u : Fail(3, 0);
             }));
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        MainLoopFixture::TearDown();
    }

    uint32_t Fail(uint32_t error, uint32_t result) {
        // Setting the error and handing back the result in one call lets a fake fail in a single
        // return statement; the result differs by routine, 0 or 0xFFFFFFFF.
        last_error = error;
        return result;
    }
    // "Z:\a\b" -> <root>/Z/a/b
    std::string HostPath(const std::string& guest) {
        std::string p = root + "/";
        for (char c : guest) {
            // The colon is dropped and no separator put in its place, so "Q:\a" becomes <root>/Q/a
            // while the drive-relative "W:b.bin" becomes the single name <root>/Wb.bin.
            if (c == ':') continue;
            p += c == '\\' ? '/' : c;
        }
        return p;
    }
    void PutFile(const std::string& guest, const std::vector<uint8_t>& bytes) {
        std::string path = HostPath(guest);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> HostBytes(const std::string& guest) {
        std::ifstream f(HostPath(guest), std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    static std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
        std::vector<uint8_t> v(n);
        // Without the i >> 8 term the bytes would repeat after 256 positions, since 131 * 256 is a
        // multiple of 256, and data read from an offset wrong by 256 would still compare equal.
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
        return v;
    }

    struct Open {
        std::string path;
        uint32_t access, share, disposition;
    };
    struct Copy {
        std::string from, to;
        uint32_t fail_if_exists;
    };
    std::string root;
    uint32_t last_error = 0;
    bool fail_writes = false, fail_close = false;
    // Calls of the read, write and seek routines from these counts of calls on (the number
    // already in reads, writes, seeks) fail; reads from short_reads_from on move one byte less.
    size_t fail_reads_from = SIZE_MAX, short_reads_from = SIZE_MAX, fail_writes_from = SIZE_MAX,
           fail_seeks_from = SIZE_MAX;
    std::set<std::string> read_only;
    std::vector<Open> opens;
    std::vector<uint32_t> closes, reads, writes;
    std::vector<std::pair<uint32_t, uint32_t>> seeks;
    std::vector<std::pair<std::string, uint32_t>> attribute_sets;
    std::vector<Copy> copies;
    std::vector<std::string> made_directories;
    std::vector<uint32_t> localized_keys;
    // Four narrow buffers of 0x400 bytes end at 0x01E01000, exactly where the wide ring begins. At
    // most four results of one kind can be held, because the fifth conversion reuses the first
    // buffer.
    static constexpr uint32_t temp_narrow = 0x01E00000, temp_wide = 0x01E01000;
    uint32_t narrow_turn = 0, wide_turn = 0;
};
