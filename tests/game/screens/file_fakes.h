// Host files behind the system library's file routines and the runtime's malloc and free,
// for units that read files through the runtime's streams. Reads hand out at most
// read_limit bytes at a time, so a test can make the stream refill mid-line.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

// Serves in-memory host strings to guest code through fakes for opening, reading, closing,
// allocating and freeing. Opening pushes a record onto `open`, and its index plus 0x4000 becomes
// the handle that reading and closing turn back into the record. A test fills `files` before it
// calls guest code, then uses OpenCount and `live_blocks` to see what is still held. The two fail
// flags make reads or allocations fail from that moment on.
class FileFixture : public GuestFixture {
protected:
    static constexpr uint32_t kCreateFile = 0x17e017, kReadFile = 0x17dbd0, kCloseHandle = 0x17dae0,
                              kMalloc = 0x1906d0, kFree = 0x18fffc;

    struct OpenFile {
        std::string name;
        size_t position = 0;
        bool closed = false;
    };

    void SetUp() override {
        GuestFixture::SetUp();
        Fake(kCreateFile, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string name = ReadText(a[0]);
                 create_calls.push_back(a);
                 if (!files.count(name)) return 0xFFFFFFFFu;
                 // Records stay in the vector after closing, so handles are not reused (0x4000,
                 // then 0x4001) and a late read or second close is noticed. A failed open adds no
                 // record.
                 open.push_back({name});
                 return static_cast<uint32_t>(0x4000 + open.size() - 1);
             }));
        Fake(kReadFile, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 OpenFile& f = open.at(a[0] - 0x4000);
                 EXPECT_FALSE(f.closed);
                 if (fail_reads) return 0u;
                 const std::string& data = files[f.name];
                 // At the end of the data n is 0 and the call still succeeds: 600 bytes read in
                 // requests of 1000 come as 512, 88, 0.
                 size_t n = std::min<size_t>({a[2], read_limit, data.size() - f.position});
                 WriteBytes(a[1], data.data() + f.position, n);
                 f.position += n;
                 WriteGuestU32(a[3], static_cast<uint32_t>(n));
                 return 1u;
             }));
        Fake(kCloseHandle, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 OpenFile& f = open.at(a[0] - 0x4000);
                 EXPECT_FALSE(f.closed) << "closed twice";
                 f.closed = true;
                 return 1u;
             }));
        Fake(kMalloc, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (fail_malloc) return 0u;
                 uint32_t block = AllocData(a[0]);
                 live_blocks.insert(block);
                 return block;
             }));
        Fake(kFree, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Freeing null is accepted; another address must be in `live_blocks`, so a double
                 // free fails the test.
                 if (a[0] != 0) {
                     EXPECT_EQ(live_blocks.erase(a[0]), 1u) << "free of an unknown block";
                 }
                 return c->eax;
             }));
    }

    size_t OpenCount() const {
        size_t n = 0;
        for (const OpenFile& f : open) n += f.closed ? 0 : 1;
        return n;
    }

    std::map<std::string, std::string> files;
    std::vector<OpenFile> open;
    std::vector<std::vector<uint32_t>> create_calls;
    std::set<uint32_t> live_blocks;
    size_t read_limit = 512;
    bool fail_reads = false, fail_malloc = false;
};
