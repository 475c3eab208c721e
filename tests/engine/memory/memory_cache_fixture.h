// The memory cache at its game address with the error and log devices, the timing flag and
// the allocator; caches laid out by hand or through the cache's own set-up, and a reading
// of the block list and chains in host terms that checks the cache's invariants apart
// from the guest's own check.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

class MemCacheFixture : public EngineFixture {
protected:
    static constexpr uint32_t kCache = 0x3855d0;
    static constexpr uint32_t kCacheBytes = 0x10058;
    static constexpr uint32_t kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194;
    static constexpr uint32_t kLogDevice = 0x0E110001, kErrorDevice = 0x0E220002;  // the fake logf only records them
    static constexpr uint32_t kTimingFlag = 0x2c5180;
    static constexpr uint32_t kLogf = 0x2f910;
    static constexpr uint32_t kSourceFile = 0x22a284;
    static constexpr uint32_t kLock = 0x1000000;
    // Routines.
    static constexpr uint32_t kUnhash = 0x13a60, kFreeItem = 0x13ac0, kInsertFree = 0x13f70, kCheck = 0x13bc0,
                              kDump = 0x14320, kCreate = 0x14680, kInit = 0x14430, kExit = 0x145d0, kTick = 0x14250,
                              kFlush = 0x14080, kReadCycles = 0x13a40;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kLogDeviceGlobal, kLogDevice);
        WriteGuestU32(kErrorDeviceGlobal, kErrorDevice);
        WriteGuestU32(kTimingFlag, 0);
        Fake(kLogf, Recorder(10, &logs));
        std::memset(GuestPtr(kCache), 0, kCacheBytes);
        // The game's other globals next to the cache: a field read at a wrong sign lands here.
        for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(kCache - 32 + 4 * i, 0xD1D1D100 + i);
    }

    // ---- a cache laid out by hand ----
    struct Plan {
        uint32_t size;
        uint64_t id = 0;
        int32_t cost = 0;
        uint8_t segment = 0;
        uint16_t stamp = 0;
    };
    // Blocks back to back from `base`, then the end marker (segment `end_segment`), then
    // `spare` spare records; used blocks are hashed in order (each at its chain's head).
    void Layout(const std::vector<Plan>& blocks, uint8_t end_segment, uint32_t spare, uint32_t base = 0x00600000) {
        uint32_t n = static_cast<uint32_t>(blocks.size());
        uint32_t count = n + 1 + spare;
        uint32_t array = AllocData(count * 32);
        std::memset(GuestPtr(array), 0xEE, count * 32);
        std::memset(GuestPtr(kCache), 0, kCacheBytes);
        records.clear();
        for (uint32_t i = 0; i < count; ++i) records.push_back(array + 32 * i);
        uint32_t start = base;
        for (uint32_t i = 0; i <= n; ++i) {
            uint32_t r = records[i];
            const Plan s = i < n ? blocks[i] : Plan{0, 0, 0, end_segment, 0};
            WriteWords(r, {static_cast<uint32_t>(s.id), static_cast<uint32_t>(s.id >> 32), start,
                           s.stamp | uint32_t{s.segment} << 16 | 0xEE000000u, static_cast<uint32_t>(s.cost),
                           i < n ? records[i + 1] : 0, i > 0 ? records[i - 1] : 0, 0});
            if (s.id != 0) {
                uint32_t slot = BucketSlot(static_cast<uint32_t>(s.id));
                WriteGuestU32(r + 28, ReadGuestU32(slot));
                WriteGuestU32(slot, r);
            }
            start += s.size;
        }
        for (uint32_t i = n + 1; i < count; ++i) WriteGuestU32(records[i] + 20, i + 1 < count ? records[i + 1] : 0);
        WriteGuestU32(kCache + 0, 1);
        WriteGuestU32(kCache + 20, array);
        WriteGuestU32(kCache + 24, records[0]);
        WriteGuestU32(kCache + 28, records[n]);
        WriteGuestU32(kCache + 32, spare ? records[n + 1] : 0);
        WriteGuestU32(kCache + 0x10024, base);
        WriteGuestU32(kCache + 0x10044, count);
        WriteGuestU32(kCache + 0x10054, start - base);
    }
    std::vector<uint32_t> records;

    // ---- reading the cache ----
    static uint32_t Bucket(uint32_t low) { return ((low >> 12) ^ (low >> 24) ^ low) & 0x3fff; }
    static uint32_t BucketSlot(uint32_t low) { return kCache + 36 + 4 * Bucket(low); }
    static uint64_t Id(uint32_t r) { return uint64_t{ReadGuestU32(r + 4)} << 32 | ReadGuestU32(r); }
    static int32_t Cost(uint32_t r) { return static_cast<int32_t>(ReadGuestU32(r + 16)); }
    static uint32_t Start(uint32_t r) { return ReadGuestU32(r + 8); }
    static uint8_t Segment(uint32_t r) { return ReadGuestU8(r + 14); }
    static uint16_t Stamp(uint32_t r) { return ReadGuestU16(r + 12); }
    static uint32_t Next(uint32_t r) { return ReadGuestU32(r + 20); }
    static uint32_t Field(uint32_t offset) { return ReadGuestU32(kCache + offset); }

    struct Block {
        uint32_t record, start, size;
        uint64_t id;
        int32_t cost;
        uint8_t segment;
        uint16_t stamp;
    };
    // The blocks from the first to the end marker (excluded).
    std::vector<Block> Blocks() {
        std::vector<Block> out;
        for (uint32_t r = Field(24); r != Field(28) && r != 0 && out.size() < 100000; r = Next(r))
            out.push_back({r, Start(r), Start(Next(r)) - Start(r), Id(r), Cost(r), Segment(r), Stamp(r)});
        return out;
    }
    std::vector<uint32_t> SpareList() {
        std::vector<uint32_t> out;
        for (uint32_t r = Field(32); r != 0 && out.size() < 100000; r = Next(r)) out.push_back(r);
        return out;
    }
    // The record of the id through its chain, 0 when it is not hashed.
    uint32_t Find(uint64_t id) {
        for (uint32_t r = ReadGuestU32(BucketSlot(static_cast<uint32_t>(id))); r != 0; r = ReadGuestU32(r + 28))
            if (Id(r) == id) return r;
        return 0;
    }
    // Every hashed item, by id.
    std::map<uint64_t, uint32_t> Hashed() {
        std::map<uint64_t, uint32_t> out;
        for (uint32_t b = 0; b < 16384; ++b)
            for (uint32_t r = ReadGuestU32(kCache + 36 + 4 * b); r != 0; r = ReadGuestU32(r + 28)) out[Id(r)] = r;
        return out;
    }

    // The invariants, checked in host terms.
    void ExpectConsistent() {
        std::vector<Block> blocks = Blocks();
        uint32_t expected = Field(0x10024);
        std::set<uint32_t> seen;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            SCOPED_TRACE(testing::Message() << "block " << i);
            EXPECT_EQ(b.start, expected);
            EXPECT_EQ(ReadGuestU32(b.record + 24), i == 0 ? 0u : blocks[i - 1].record);
            if (i > 0) {
                EXPECT_GE(b.segment, blocks[i - 1].segment);
                EXPECT_FALSE(b.id == 0 && blocks[i - 1].id == 0 && b.segment == blocks[i - 1].segment);
            }
            if (b.id != 0) {
                EXPECT_EQ(Find(b.id), b.record);
            }
            expected += b.size;
            seen.insert(b.record);
        }
        EXPECT_EQ(Start(Field(28)), Field(0x10024) + Field(0x10054));
        EXPECT_EQ(Next(Field(28)), 0u);
        size_t used = 0;
        for (const Block& b : blocks) used += b.id != 0;
        EXPECT_EQ(Hashed().size(), used);
        EXPECT_EQ(blocks.size() + SpareList().size() + 1, Field(0x10044));
    }

    // ---- calls ----
    uint32_t Init(uint32_t size, uint32_t count, uint32_t memory = 0, uint32_t segment = 0) {
        return CallThiscall(kInit, kCache, {size, count, memory, segment});
    }
    // What the item word holds before a creation writes it.
    static constexpr uint32_t kItemUnset = 0x1E77E000;
    uint32_t Create(uint64_t id, uint32_t size, uint32_t alignment = 1, uint32_t extra = 0, uint32_t* item = nullptr) {
        uint32_t out = AllocData(4);
        WriteGuestU32(out, kItemUnset);
        uint32_t r = CallThiscall(kCreate, kCache,
                                  {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), out, size, alignment, extra});
        if (item) *item = ReadGuestU32(out);
        return r;
    }
    void Flush(uint64_t id, uint32_t mask, uint32_t quiet) {
        CallThiscall(kFlush, kCache, {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), mask, quiet});
    }
    void Tick() { CallThiscall(kTick, kCache); }
    // Runs the guest check; returns the lines it reported.
    std::vector<uint32_t> Check() {
        size_t before = asserts.size();
        CallThiscall(kCheck, kCache);
        return LinesSince(before);
    }
    std::vector<uint32_t> LinesSince(size_t before) {
        std::vector<uint32_t> lines;
        for (size_t i = before; i < asserts.size(); ++i) {
            EXPECT_EQ(asserts[i].args[1], kSourceFile);
            lines.push_back(asserts[i].args[2]);
        }
        return lines;
    }
    std::vector<RecordedCall> LogsTo(uint32_t device) {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : logs)
            if (c.args[0] == device) out.push_back(c);
        return out;
    }

    // For the child of a death test: every report of the assertion routine goes to standard
    // error (line, expression, file, return address), and the host page under guest address 0
    // turns read-only, so that a write through a record address of 0 ends the child with a
    // fault instead of the message the test expects. A walk that reports without end ends the
    // child after 100 reports, with a message no test expects, instead of hanging the test.
    void ReportAssertsAndGuardPageZero() {
        Fake(kAssertFail, [reports = 0](GuestContext* c) mutable {
            std::fprintf(stderr, "assert %u (%08X, %08X) from %08X\n", ReadGuestU32(c->esp + 12),
                         ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp));
            if (++reports == 100) {
                std::fprintf(stderr, "the reports do not end\n");
                std::_Exit(3);
            }
            c->esp += 4;
        });
        mprotect(GuestPtr(0), static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ);
    }
    // What the child prints when the insertion of a free block finds no spare record: the
    // report of line 325, then the stop naming the routine.
    static constexpr const char* kNoSpareRecordStop =
        "assert 325 \\(0022A2E8, 0022A284\\) from 00013FFC.*00013F70 cannot go on: no spare record";

    std::vector<RecordedCall> logs;
};
