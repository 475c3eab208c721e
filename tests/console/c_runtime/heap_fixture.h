// A guest fixture with a small stand-in for the kernel's virtual memory, critical
// sections and exception raise behind the import slots, and a checker that walks a
// heap's segments, free lists and bitmap.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

// Thrown by the fake RtlRaiseException: the heap raised an exception.
struct HeapRaised {
    // Read from the guest's exception record at offsets 0, 16 and 20; parameter is the first entry
    // of the record's parameter array.
    uint32_t code, parameter_count, parameter;
};

// Runs the guest's heap routines against host-side fakes and checks the structures they leave in
// guest memory. SetUp points the import slots at the fakes, which keep their state in the
// reservation map, the lock counters and the list of reserve attempts. A test first makes a heap,
// then allocates and frees through the wrappers, or writes an exact block layout with LayOut.
// CheckHeap then walks the blocks and compares them with the free lists, the bitmap and the stored
// totals, using the reservation map to tell which pages are committed.
class HeapFixture : public GuestFixture {
protected:
    static constexpr uint32_t kImportSlots = 0x2293C0;
    static constexpr uint32_t kVmBase = 0x10000000, kVmEnd = 0x40000000;  // committed host-side on demand
    static constexpr uint32_t kProcessHeapWord = 0x493850;
    static constexpr uint32_t kHeapCreate = 0x181725, kHeapAllocate = 0x181b49, kHeapFree = 0x1822cb,
                              kHeapReallocate = 0x18249b, kHeapSize = 0x1811a7;
    // Not zero, so that a read of a page after its decommit shows; Commit clears a page to 0 when
    // it is committed again.
    static constexpr uint8_t kDecommitFill = 0xCD;  // pages given back read as this

    struct Reservation {
        uint32_t size;
        std::set<uint32_t> committed;  // page addresses
    };
    // Ordered by base, so the reservation holding an address is the one just before upper_bound.
    // Entries never overlap, because each new one starts at or above vm_cursor.
    std::map<uint32_t, Reservation> reservations;  // base -> reservation
    // Only moves up: released address space is not handed out again within a test.
    uint32_t vm_cursor = kVmBase;
    // lock_depth is enters minus leaves, so it is 0 when every enter was matched; lock_enters only
    // grows, which shows whether a call took the lock at all.
    int lock_depth = 0, lock_enters = 0;
    // Returns true to refuse a call of NtAllocateVirtualMemory (type, size).
    std::function<bool(uint32_t type, uint32_t size)> refuse_allocate;
    // Filled before refuse_allocate is asked, so refused attempts are listed too and a test can
    // see the sizes of successive tries.
    std::vector<std::pair<uint32_t, uint32_t>> reserve_attempts;  // (type, size)

    void SetUp() override {
        GuestFixture::SetUp();
        // The game image's default heap words: segment reserve and commit, decommit thresholds.
        WriteWords(0x2BE50C, {0x100000, 0x2000, 0x10000, 0x1000});
        WriteWords(0x493854, {0});
        Slot(4, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) { return Allocate(a); }));
        Slot(5, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) { return Release(a); }));
        Slot(6, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0xC0000005u; }));
        Slot(65, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 --lock_depth;
                 return 0u;
             }));
        Slot(66, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 ++lock_depth;
                 ++lock_enters;
                 return 0u;
             }));
        Slot(95, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // The throw unwinds through the host, so the guest code that raised never gets control
        // back from this call.
        Slot(70, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 throw HeapRaised{ReadGuestU32(a[0]), ReadGuestU32(a[0] + 16), ReadGuestU32(a[0] + 20)};
             }));
    }

    void Slot(uint32_t n, FakeFunction f) { WriteWords(kImportSlots + 4 * n, {FakeAt(std::move(f))}); }

    // The mask works only when `to` is a power of two: 5000 rounded to 4096 is 8191 & ~4095, or
    // 4096, plus nothing if already exact; 4097 gives 8192.
    static uint32_t RoundUp(uint32_t v, uint32_t to) { return (v + to - 1) & ~(to - 1); }

    // Base and size are in-out: a[0] and a[2] are the addresses of words that are read first and
    // overwritten with the page-rounded values on success. Every failing return comes before any
    // write to them, so the caller's words stay as they were.
    uint32_t Allocate(const std::vector<uint32_t>& a) {
        uint32_t base_word = a[0], size_word = a[2], type = a[3];
        uint32_t base = ReadGuestU32(base_word), size = ReadGuestU32(size_word);
        if (type == 0x2000 || base == 0) reserve_attempts.push_back({type, size});
        if (refuse_allocate && refuse_allocate(type, size)) return 0xC0000017;
        if (size == 0) return 0xC000000D;
        if (base == 0) {  // reserve anywhere (and commit too, for the types with 0x1000)
            uint32_t bytes = RoundUp(size, 4096);
            // Bases are multiples of 64 KB while sizes are whole pages. From the initial cursor, a
            // request for 5000 bytes gets 0x10000000 and 8192 bytes; the next one starts at
            // 0x10010000, not at 0x10002000.
            uint32_t at = RoundUp(vm_cursor, 0x10000);
            if (at + bytes > kVmEnd || at + bytes < at) return 0xC0000017;
            vm_cursor = at + bytes;
            // The entry must exist before Commit runs, since Commit looks the reservation up by
            // address.
            reservations[at].size = bytes;
            if (type & 0x1000) Commit(at, bytes);
            WriteGuestU32(base_word, at);
            WriteGuestU32(size_word, bytes);
            return 0;
        }
        // Every page the range touches is included: base 0x10000FF0 with size 0x20 starts at
        // 0x10000000 and covers 0x2000 bytes, two pages for 32 bytes.
        uint32_t start = base & ~4095u, bytes = RoundUp(base + size, 4096) - start;
        auto* r = Find(start, bytes);
        if (!r) return 0xC0000018;
        Commit(start, bytes);
        WriteGuestU32(base_word, start);
        WriteGuestU32(size_word, bytes);
        return 0;
    }
    // The range must lie inside one reservation, which the callers make sure of; otherwise the
    // step back from upper_bound may leave the map. Only pages that were not yet committed are
    // cleared, so committing over live data keeps it.
    void Commit(uint32_t start, uint32_t bytes) {
        auto it = --reservations.upper_bound(start);
        for (uint32_t p = start; p < start + bytes; p += 4096)
            if (it->second.committed.insert(p).second) {
                CommitGuestRange(p, 4096);
                std::memset(GuestPtr(p), 0, 4096);
            }
    }
    // Takes the last reservation that starts at or below start and accepts it only if the whole
    // range fits. A range that runs past its end gives null, even if another reservation follows
    // directly.
    Reservation* Find(uint32_t start, uint32_t bytes) {
        auto it = reservations.upper_bound(start);
        if (it == reservations.begin()) return nullptr;
        --it;
        if (start + bytes > it->first + it->second.size) return nullptr;
        return &it->second;
    }
    // Type 0x8000 drops a whole reservation and needs its exact base and size 0. Type 0x4000 gives
    // back single pages and keeps the reservation, so they can be committed again.
    uint32_t Release(const std::vector<uint32_t>& a) {
        uint32_t base = ReadGuestU32(a[0]), size = ReadGuestU32(a[1]), type = a[2];
        if (type == 0x8000) {
            auto it = reservations.find(base);
            if (it == reservations.end() || size != 0) return 0xC000009F;
            WriteGuestU32(a[1], it->second.size);
            // The fill comes before the erase, because the list of committed pages goes away with
            // the entry.
            for (uint32_t page : it->second.committed) std::memset(GuestPtr(page), kDecommitFill, 4096);
            reservations.erase(it);
            return 0;
        }
        if (type != 0x4000) return 0xC000000D;  // neither a release nor a decommit
        uint32_t start = base & ~4095u, bytes = RoundUp(base + size, 4096) - start;
        auto* r = Find(start, bytes);
        if (!r) return 0xC000009F;
        // Pages that were not committed are passed over without an error.
        for (uint32_t p = start; p < start + bytes; p += 4096)
            if (r->committed.erase(p)) std::memset(GuestPtr(p), kDecommitFill, 4096);
        WriteGuestU32(a[0], start);
        WriteGuestU32(a[1], bytes);
        return 0;
    }
    // Takes any byte address, not just a page start. Beyond a reservation's end the answer is
    // false, since its set holds no such page.
    bool Committed(uint32_t address) {
        auto it = reservations.upper_bound(address);
        if (it == reservations.begin()) return false;
        --it;
        return it->second.committed.count(address & ~4095u) != 0;
    }

    // heap_create (flags 2, default sizes) made the process heap.
    uint32_t MakeProcessHeap(uint32_t reserve = 0, uint32_t commit = 0) {
        // The caller's parameter record: its length, and 0 (the default) in every other field.
        uint32_t params = AllocData(48);
        WriteWords(params, {48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        uint32_t heap = CallStdcall(kHeapCreate, {2, 0, reserve, commit, 0, params});
        WriteWords(kProcessHeapWord, {heap});
        return heap;
    }

    uint32_t HeapAlloc(uint32_t heap, uint32_t flags, uint32_t size) {
        return CallStdcall(kHeapAllocate, {heap, flags, size});
    }
    bool HeapFree(uint32_t heap, uint32_t flags, uint32_t p) {
        // Only the low byte of the returned register is the result; the upper bits are masked off.
        return (CallStdcall(kHeapFree, {heap, flags, p}) & 0xFF) != 0;
    }
    uint32_t HeapRealloc(uint32_t heap, uint32_t flags, uint32_t p, uint32_t size) {
        return CallStdcall(kHeapReallocate, {heap, flags, p, size});
    }

    static uint32_t U16(uint32_t a) { return ReadGuestU16(a); }
    static uint32_t U8(uint32_t a) { return ReadGuestU8(a); }
    // In units of 16 bytes with the header included, so the next block starts at b + 16 *
    // BlockSize(b).
    static uint32_t BlockSize(uint32_t b) { return U16(b); }
    // Bit 0 marks a busy block; 0x10 marks the last one before an uncommitted range or the
    // segment's end.
    static uint32_t BlockFlags(uint32_t b) { return U8(b + 5); }

    // Every block of every segment, walked by size with uncommitted ranges skipped:
    // previous sizes chain, free blocks are exactly the listed ones, lists are sorted
    // and sized, the bitmap matches and the total free size adds up.
    struct HeapWalk {
        std::set<uint32_t> free_blocks;  // block headers
        std::set<uint32_t> busy_blocks;
        // Set at the very end of CheckHeap: it stays 0 when the walk gives up early on a broken
        // chain.
        uint32_t free_units = 0;
    };
    // Lays out segment 0 of a heap made with `commit` bytes committed: busy filler blocks
    // from its first block, then `pieces` ending at the committed end (the last one carries
    // 0x10). The lists, bitmap and total are rebuilt with the free pieces, in order; the
    // last-block hint is 0. Returns the pieces' addresses.
    struct Piece {
        uint32_t units;
        bool free;
    };
    // The pieces together must not exceed the committed units, or the filler count wraps. With 416
    // units from the first block to the committed end, pieces of 10 and 20 leave 386 units of
    // filler.
    std::vector<uint32_t> LayOut(uint32_t heap, uint32_t commit, const std::vector<Piece>& pieces) {
        uint32_t segment = ReadGuestU32(heap + 96), first = ReadGuestU32(segment + 40);
        uint32_t units = (heap + commit - first) / 16, used = 0;
        for (const Piece& p : pieces) used += p.units;
        std::vector<uint32_t> sizes;
        // A block's size is stored in 16 bits and CheckHeap accepts free blocks up to 0xFF00
        // units, so a longer filler is split: 0x10000 units become 0xFF00 and 0x100.
        for (uint32_t filler = units - used; filler > 0; filler -= sizes.back()) sizes.push_back(std::min(filler, 0xFF00u));
        size_t first_piece = sizes.size();
        for (const Piece& p : pieces) sizes.push_back(p.units);
        // A list head that points to itself in both words is an empty list. Heads, bitmap and
        // total are all reset before the free pieces go in, or entries of the former layout would
        // remain.
        for (uint32_t n = 0; n < 128; ++n) WriteWords(heap + 384 + 8 * n, {heap + 384 + 8 * n, heap + 384 + 8 * n});
        WriteWords(heap + 352, {0, 0, 0, 0});
        WriteWords(heap + 48, {0});
        WriteWords(segment + 64, {0});
        std::vector<uint32_t> at;
        // The first block's previous size is the segment's own size word, the same start value
        // that CheckHeap uses.
        uint32_t b = first, prev = U16(segment);
        for (size_t i = 0; i < sizes.size(); ++i) {
            bool is_free = i >= first_piece && pieces[i - first_piece].free;
            WriteGuestU16(b, sizes[i]);
            WriteGuestU16(b + 2, prev);
            WriteGuestU8(b + 4, 0);
            WriteGuestU8(b + 5, (is_free ? 0 : 1) | (i + 1 == sizes.size() ? 0x10 : 0));
            WriteGuestU16(b + 6, 0);
            if (i >= first_piece) at.push_back(b);
            prev = sizes[i];
            b += sizes[i] * 16;
        }
        // Inserted by the guest's own routine, and only after every header is written.
        for (size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].free) CallStdcall(0x180c93, {heap, at[i], pieces[i].units});
        return at;
    }
    // The blocks from `from` to the first uncommitted byte: (units, busy).
    std::vector<std::pair<uint32_t, bool>> BlocksFrom(uint32_t from) {
        std::vector<std::pair<uint32_t, bool>> blocks;
        // A size of 0 would never advance, so it ends the walk, as do 64 blocks or the 0x10 flag.
        for (uint32_t b = from; Committed(b) && BlockSize(b) != 0 && blocks.size() < 64; b += BlockSize(b) * 16) {
            blocks.push_back({BlockSize(b), (BlockFlags(b) & 1) != 0});
            if (BlockFlags(b) & 0x10) break;
        }
        return blocks;
    }

    // Failures are recorded without stopping the test, except that a chain which cannot be
    // followed ends the check with what was found so far.
    HeapWalk CheckHeap(uint32_t heap) {
        HeapWalk walk;
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t seg = ReadGuestU32(heap + 96 + 4 * i);
            if (!seg) continue;
            uint32_t end = ReadGuestU32(seg + 44);
            std::map<uint32_t, uint32_t> ranges;
            uint32_t largest = 0, count = 0;
            for (uint32_t r = ReadGuestU32(seg + 56); r; r = ReadGuestU32(r)) {
                // Each range record holds the next record at offset 0, the range's address at 4
                // and its size at 8.
                ranges[ReadGuestU32(r + 4)] = ReadGuestU32(r + 8);
                largest = std::max(largest, ReadGuestU32(r + 8));
                ++count;
            }
            EXPECT_EQ(count, ReadGuestU32(seg + 52)) << "range count of segment " << i;
            EXPECT_EQ(largest, ReadGuestU32(seg + 28)) << "largest range of segment " << i;
            uint32_t b = ReadGuestU32(seg + 40), prev = U16(seg + 0);
            uint32_t steps = 0;
            while (b < end) {
                if (ranges.count(b)) {
                    uint32_t size = ranges[b];
                    for (uint32_t p = b; p < b + size; p += 4096) EXPECT_FALSE(Committed(p)) << std::hex << p;
                    b += size;
                    // The block after an uncommitted range has no neighbour to name, so its
                    // previous size must be 0.
                    prev = 0;
                    continue;
                }
                if (!Committed(b)) {
                    ADD_FAILURE() << "block at uncommitted " << std::hex << b;
                    return walk;
                }
                uint32_t size = BlockSize(b);
                if (size == 0 || ++steps > 1000000) {
                    ADD_FAILURE() << "broken chain at " << std::hex << b;
                    return walk;
                }
                EXPECT_EQ(U16(b + 2), prev) << "previous size at " << std::hex << b;
                EXPECT_EQ(U8(b + 4), i) << "segment index at " << std::hex << b;
                uint32_t next = b + size * 16;
                bool last = next >= end || ranges.count(next);
                EXPECT_EQ((BlockFlags(b) & 0x10) != 0, last) << "last-block flag at " << std::hex << b;
                if (BlockFlags(b) & 1)
                    walk.busy_blocks.insert(b);
                else
                    walk.free_blocks.insert(b);
                prev = size;
                b = next;
            }
            // Fails when the last block's size carries the walk past the segment's end.
            EXPECT_EQ(b, end);
        }
        // Lists.
        std::set<uint32_t> listed;
        uint32_t total = 0;
        for (uint32_t n = 0; n < 128; ++n) {
            uint32_t head = heap + 384 + 8 * n, e = ReadGuestU32(head), back = head, last_size = 0;
            // Bit n sits in byte n / 8 at position n % 8: list 13 is bit 5 of byte 1. The bit of
            // list 0 is read but not checked.
            bool bit = (U8(heap + 352 + n / 8) >> (n % 8)) & 1;
            if (n != 0) {
                EXPECT_EQ(bit, e != head) << "bitmap bit " << n;
            }
            while (e != head) {
                // The links lie in the block's body, right after its 8-byte header.
                uint32_t blk = e - 8;
                EXPECT_EQ(ReadGuestU32(e + 4), back) << "back link on list " << n;
                EXPECT_TRUE(listed.insert(blk).second) << "listed twice";
                uint32_t size = BlockSize(blk);
                // Lists 1 to 127 hold one exact size each: a free block of 2032 bytes is 127 units
                // and belongs on list 127, one of 2048 bytes is 128 units and goes to list 0,
                // which is kept in ascending order.
                if (n) {
                    EXPECT_EQ(size, n);
                } else {
                    EXPECT_GE(size, 128u);
                    EXPECT_GE(size, last_size) << "list 0 order";
                }
                EXPECT_LE(size, 0xFF00u);
                EXPECT_EQ(BlockFlags(blk) & 1, 0u);
                last_size = size;
                total += size;
                back = e;
                e = ReadGuestU32(e);
                if (listed.size() > 1000000) return walk;
            }
            // The head's back link names the last entry, or the head itself when the list is
            // empty.
            EXPECT_EQ(ReadGuestU32(head + 4), back);
        }
        // Catches both directions: a free block on no list, and a listed block that the walk did
        // not find free.
        EXPECT_EQ(listed, walk.free_blocks) << "free blocks and listed blocks differ";
        EXPECT_EQ(total, ReadGuestU32(heap + 48)) << "total free size";
        walk.free_units = total;
        return walk;
    }
};
