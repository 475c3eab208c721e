// A recording archive for the serialiser tests: every slot call that the serialisers
// make lands in `ops` in order, and the byte-moving slots (1, the raw transfer; 7, a
// name index, 4 bytes) and the compact index (4 bytes, a fake of archive_compact_index)
// write to or read from one byte stream, so a stream written by saving can be loaded.
// Slots 5, 10 and 15 also note the frame handler of the innermost guest frame.
#pragma once
#include <cstring>
#include <vector>

#include "engine/engine_object/class_fixture.h"

struct ArchiveOp {
    int slot;  // archive slot; kCompact for the compact index
    uint32_t a = 0, b = 0;
    uint32_t before = 0;  // for a 1-byte transfer: the byte at the address before the call
    bool operator==(const ArchiveOp&) const = default;
};
constexpr int kCompact = 100;

struct ArchiveFixture : ClassFixture {
    static constexpr uint32_t kCompactIndex = 0x37fc0;

    // One transfer of `size` bytes at `address`: read from the stream when loading, else
    // appended to it.
    void MoveBytes(uint32_t address, uint32_t size) {
        if (loading) {
            ASSERT_LE(cursor + size, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, size);
            cursor += size;
        } else {
            const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(address));
            stream.insert(stream.end(), p, p + size);
        }
    }

    void SetUp() override {
        ClassFixture::SetUp();
        vtable = AllocData(4 * 20);
        for (uint32_t i = 0; i < 20; ++i) WriteWords(vtable + 4 * i, {0xBAD00000 + i});
        auto move = [this](uint32_t address, uint32_t size) { MoveBytes(address, size); };
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this, move](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1], a[1] == 1 ? ReadGuestU8(a[0]) : 0u});
                       if (a[1] != 0) move(a[0], a[1]);
                       return 0u;
                   }))});
        WriteWords(vtable + 20, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({5, a[0], a[1]});
                       handlers.push_back(InnermostHandler());
                       return 0u;
                   }))});
        WriteWords(vtable + 28, {FakeAt(Stdcall(1, [this, move](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({7, a[0]});
                       move(a[0], 4);
                       return 0u;
                   }))});
        WriteWords(vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       ops.push_back({10});
                       handlers.push_back(InnermostHandler());
                       return position;
                   }))});
        WriteWords(vtable + 52, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({13, a[0]});
                       position = a[0];
                       return 0u;
                   }))});
        WriteWords(vtable + 60, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({15, a[0]});
                       handlers.push_back(InnermostHandler());
                       return 0u;
                   }))});
        Fake(0x13580, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {  // mem_copy
                 std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
        Fake(kCompactIndex, Cdecl(2, [this, move](GuestContext*, const std::vector<uint32_t>& a) {
                 move(a[1], 4);
                 ops.push_back({kCompact, a[1], ReadGuestU32(a[1])});
                 return a[0];
             }));
    }
    // A fresh archive object for saving or loading (the stream is kept for loading).
    uint32_t Archive(bool load) {
        loading = load;
        cursor = 0;
        if (!load) stream.clear();
        ops.clear();
        handlers.clear();
        uint32_t a = AllocData(64);
        WriteWords(a, {vtable});
        WriteWords(a + 16, {load ? 0x10u : 0u, 0u});  // the loading flag; not saving
        return a;
    }
    // Whether the allocator was asked to reallocate or free `block`, and its last call frees.
    bool Released(uint32_t block) {
        bool touched = false;
        for (const AllocatorCall& c : allocator_calls) touched |= c.block == block && c.slot != 0;
        return touched && !allocator_calls.empty() && allocator_calls.back().slot == 2;
    }
    // The frame-handler record of the newest frame on the exception chain.
    uint32_t InnermostHandler() { return ReadGuestU32(ReadGuestU32(kpcr) + 4); }
    static void Put32(std::vector<uint8_t>& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    uint32_t vtable = 0, position = 0;
    bool loading = false;
    size_t cursor = 0;
    std::vector<uint8_t> stream;
    std::vector<ArchiveOp> ops;
    std::vector<uint32_t> handlers;
};
