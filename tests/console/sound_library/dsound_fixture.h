// A guest fixture for the sound library's live part: kernel functions in the import slots
// (lock, floating-point save, pool and contiguous memory whose blocks are larger than
// asked, the event signal), and the system library's file routines over host files in a
// temporary folder, with the thread's last error.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

class DsoundFixture : public GuestFixture {
protected:
    static constexpr uint32_t kLockRecord = 0x1ee0e0, kPoolTotal = 0x1ee0fc, kContiguousTotal = 0x1ee100;
    static constexpr uint32_t kSysCreateFile = 0x17e017, kSysReadFile = 0x17dbd0, kSysSetFilePointer = 0x17de17,
                              kKernelBoolCall = 0x17dae0, kLastErrorGet = 0x17dafe;

    struct KernelCall {
        uint32_t slot, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<KernelCall> kernel_calls;
    std::map<uint32_t, uint32_t> block_sizes;  // live kernel blocks -> the size the kernel reports
    uint32_t block_extra = 24;                 // bytes a block has beyond the size asked
    bool fail_pool = false;
    uint32_t pool_allocations = 0;

    std::filesystem::path folder;
    bool keep_folder = false;  // a folder shared by several tests
    std::map<uint32_t, FILE*> files;  // guest handle -> host file
    uint32_t next_handle = 0x7A10;
    uint32_t last_error = 0;
    uint32_t fail_reads_after = 0xFFFFFFFF;  // reads allowed before sys_read_file fails
    uint32_t read_error = 0x1F;             // last error of a failing read
    std::vector<uint32_t> closed;

    void SetUp() override {
        GuestFixture::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("dsound_test_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        for (uint32_t slot : {0x2294c8u, 0x2294c4u, 0x229594u, 0x229598u, 0x229514u, 0x229464u}) KernelSlot(slot, 1);
        KernelSlot(0x2293ec, 2);
        KernelSlot(0x2295a0, 2, [this](const std::vector<uint32_t>& a) -> uint32_t {
            EXPECT_EQ(a[1], 0x444E5344u);
            ++pool_allocations;
            return fail_pool ? 0 : Block(a[0]);
        });
        KernelSlot(0x229458, 5, [this](const std::vector<uint32_t>& a) { return Block(a[0]); });
        for (uint32_t slot : {0x22959cu, 0x22945cu})
            KernelSlot(slot, 1, [this](const std::vector<uint32_t>& a) { return block_sizes.at(a[0]); });
        for (uint32_t slot : {0x229514u, 0x229464u})
            KernelSlot(slot, 1, [this](const std::vector<uint32_t>& a) -> uint32_t {
                EXPECT_EQ(block_sizes.erase(a[0]), 1u) << "freeing an unknown block";
                return 0;
            });
        FakeFiles();
        WriteGuestU32(kPoolTotal, 0x00012340);
        WriteGuestU32(kContiguousTotal, 0x00056780);
    }
    void TearDown() override {
        for (auto& [h, f] : files) std::fclose(f);
        if (!keep_folder) std::filesystem::remove_all(folder);
        GuestFixture::TearDown();
    }

    // A library object as the library makes it: every object comes from pool memory it asks
    // zeroed, so the fields its constructor leaves alone are 0.
    uint32_t PoolObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
    // A kernel block larger than asked, filled with a mark.
    uint32_t Block(uint32_t size) {
        const uint32_t block = AllocData(size + block_extra);
        std::memset(GuestPtr(block), 0xA5, size + block_extra);
        block_sizes[block] = size + block_extra;
        return block;
    }

    // Puts a recording fake (stdcall, `count` arguments) at a fresh code address into an
    // import slot; the body gives eax (0 without one).
    void KernelSlot(uint32_t slot, int count, std::function<uint32_t(const std::vector<uint32_t>&)> body = {}) {
        WriteGuestU32(slot, FakeAt(Stdcall(count, [this, slot, body](GuestContext* c, const std::vector<uint32_t>& a) {
                          kernel_calls.push_back({slot, ReadGuestU32(c->esp), a});
                          return body ? body(a) : 0u;
                      })));
    }
    std::vector<KernelCall> CallsTo(uint32_t slot) const {
        std::vector<KernelCall> out;
        for (const KernelCall& k : kernel_calls)
            if (k.slot == slot) out.push_back(k);
        return out;
    }

    void FakeFiles() {
        Fake(kSysCreateFile, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(a[1], 0x80000000u);
                 EXPECT_EQ(a[4], 3u);
                 FILE* f = std::fopen((folder / ReadText(a[0])).c_str(), "rb");
                 if (f == nullptr) {
                     last_error = 2;
                     return 0xFFFFFFFF;
                 }
                 last_error = 0;
                 files[next_handle] = f;
                 return next_handle++;
             }));
        Fake(kSysReadFile, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(a[4], 0u);
                 if (a[3] != 0) WriteGuestU32(a[3], 0);
                 if (fail_reads_after == 0) {
                     last_error = read_error;
                     return 0;
                 }
                 --fail_reads_after;
                 std::vector<uint8_t> bytes(a[2]);
                 const size_t n = std::fread(bytes.data(), 1, bytes.size(), files.at(a[0]));
                 if (n != 0) std::memcpy(GuestPtr(a[1]), bytes.data(), n);
                 if (a[3] != 0) WriteGuestU32(a[3], static_cast<uint32_t>(n));
                 return 1;
             }));
        Fake(kSysSetFilePointer, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(a[2], 0u);
                 FILE* f = files.at(a[0]);
                 const long base = a[3] == 0 ? 0 : a[3] == 1 ? std::ftell(f) : (std::fseek(f, 0, SEEK_END), std::ftell(f));
                 const int64_t to = base + static_cast<int64_t>(a[1]);
                 if (to > 0x7FFFFFFF) {  // as the system library: no high part, the position does not fit
                     last_error = 87;
                     return 0xFFFFFFFF;
                 }
                 std::fseek(f, static_cast<long>(to), SEEK_SET);
                 last_error = 0;
                 return static_cast<uint32_t>(to);
             }));
        Fake(kKernelBoolCall, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 closed.push_back(a[0]);
                 std::fclose(files.at(a[0]));
                 files.erase(a[0]);
                 return 1;
             }));
        Fake(kLastErrorGet, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return last_error; }));
    }

    void WriteHostFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen((folder / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::vector<uint8_t> ReadGuestBytes(uint32_t address, uint32_t size) {
        std::vector<uint8_t> out(size);
        if (size != 0) std::memcpy(out.data(), GuestPtr(address), size);  // an empty vector's data may be null
        return out;
    }
    uint32_t GuestName(const std::string& name) {
        const uint32_t text = AllocData(static_cast<uint32_t>(name.size()) + 1);
        WriteText(text, name);
        return text;
    }
};
