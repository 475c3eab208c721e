// The array serialisers per element type: each element's call sequence (the stored
// format, each call on the archive the previous name or nested call returned), the count
// field, the load's exact capacity and the refusal of stored counts out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCompactIndex = 0x37fc0, kFramePart = 0xf87b0, kRealloc = 0x30330;
// The collision mesh's record serialisers: a section (20 bytes) and a source triangle (120).
constexpr uint32_t kSectionRecord = 0xfc7f0, kTriangleRecord = 0xfc8e0;

struct Call {
    uint32_t archive;
    int slot;  // 1 raw, 7 name, 100 frame part, 200 section, 201 triangle
    uint32_t offset, length;
    bool operator==(const Call&) const = default;
};

struct ArrayRoutinesTest : EngineFixture {
    std::vector<Call> calls;
    uint32_t base = 0;  // offsets are taken from here
    std::vector<int32_t> stored_counts;  // what a load reads
    std::vector<int32_t> written_counts;
    uint32_t named = 0, framed = 0;      // the archives the name slot and the frame part hand on

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PassHostGuardsAt(c, kCompactIndex);
                 if (ReadGuestU32(a[0] + 16)) {
                     WriteWords(a[1], {static_cast<uint32_t>(stored_counts.front())});
                     stored_counts.erase(stored_counts.begin());
                 } else {
                     written_counts.push_back(static_cast<int32_t>(ReadGuestU32(a[1])));
                 }
                 return a[0];
             }));
        Fake(kFramePart, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({a[0], 100, a[1] - base, 44});
                 return framed;
             }));
        for (auto [record, slot, size] : {std::tuple{kSectionRecord, 200, 20u}, std::tuple{kTriangleRecord, 201, 120u}})
            Fake(record, Cdecl(2, [this, record = record, slot = slot, size = size](GuestContext* c, const std::vector<uint32_t>& a) {
                     PassHostGuardsAt(c, record);
                     calls.push_back({a[0], slot, a[1] - base, size});
                     return framed;  // not used
                 }));
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, max = ReadGuestU32(array + 8);
                 const uint32_t block = max ? AllocData(max * a[0]) : 0;
                 const uint32_t keep = std::min(ReadGuestU32(array + 4), max) * a[0];
                 if (keep) std::memcpy(GuestPtr(block), GuestPtr(ReadGuestU32(array)), keep);
                 WriteWords(array, {block});
                 return c->eax;
             }));
    }
    uint32_t Archive(bool loading) {
        const uint32_t archive = AllocData(48), vtable = AllocData(48);
        WriteWords(archive, {vtable, 0, 0, 0, loading ? 1u : 0u});
        for (uint32_t i = 0; i < 12; ++i)
            WriteWords(vtable + 4 * i, {FakeAt([i](GuestContext*) { FAIL() << "archive slot " << i; })});
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({c->ecx, 1, a[0] - base, a[1]});
                       return 0xBAD0001u;
                   }))});
        WriteWords(vtable + 20, {FakeAt(Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>&) { return c->eax; }))});
        WriteWords(vtable + 28, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({c->ecx, 7, a[0] - base, 0});
                       return named;
                   }))});
        return archive;
    }
};

struct Instance {
    uint32_t entry, size;
    std::vector<Call> element;  // archive 0: the array's archive, 1: the name's, 2: the frame part's
};

TEST_F(ArrayRoutinesTest, EachElementGoesThroughItsSequence) {
    const Instance instances[] = {
        {0xf9080, 8, {{0, 1, 0, 2}, {0, 1, 2, 2}, {0, 1, 4, 2}, {0, 1, 6, 2}}},
        {0xf9210, 4, {{0, 1, 0, 2}, {0, 1, 2, 2}}},
        {0xf9370, 12, {{0, 7, 0, 0}, {1, 1, 4, 4}, {1, 1, 8, 4}}},
        {0xf95b0, 16, {{0, 1, 0, 4}, {0, 1, 4, 4}, {0, 1, 8, 4}, {0, 1, 12, 4}}},
        {0xfb4c0, 64, {{0, 7, 0, 0}, {1, 1, 4, 4}, {1, 100, 8, 44}, {2, 1, 56, 4}, {2, 1, 52, 4}}},
        {0xfb4b9, 64, {{0, 7, 0, 0}, {1, 1, 4, 4}, {1, 100, 8, 44}, {2, 1, 56, 4}, {2, 1, 52, 4}}},
        {0xff7d0, 20, {{0, 200, 0, 20}}},
        {0xff930, 120, {{0, 201, 0, 120}}},
    };
    for (bool loading : {false, true}) {
        named = Archive(loading);
        framed = Archive(loading);
        const uint32_t archive = Archive(loading);
        for (const Instance& in : instances) {
            SCOPED_TRACE(testing::Message() << std::hex << in.entry << (loading ? " load" : " save"));
            const uint32_t data = AllocData(2 * in.size);
            const uint32_t array = MakeArray(data, loading ? 7 : 2, 9);
            calls.clear();
            written_counts.clear();
            stored_counts = {2};
            base = 0;
            EXPECT_EQ(CallCdecl(in.entry, {archive, array}), archive);
            if (loading) {
                EXPECT_EQ(Array(array)[1], 2u);
                EXPECT_EQ(Array(array)[2], 2u);  // max = n exactly
            } else {
                EXPECT_EQ(written_counts, (std::vector<int32_t>{2}));
            }
            const uint32_t first = Array(array)[0];
            base = first;
            const uint32_t ids[] = {archive, named, framed};
            std::vector<Call> want;
            for (uint32_t e = 0; e < 2; ++e)
                for (const Call& c : in.element) want.push_back({ids[c.archive], c.slot, c.offset + e * in.size, c.length});
            std::vector<Call> got;
            for (const Call& c : calls) got.push_back({c.archive, c.slot, c.offset - first, c.length});
            EXPECT_EQ(got, want);
        }
    }
}

TEST_F(ArrayRoutinesTest, EmptyArrayWritesOnlyItsCount) {
    const uint32_t saver = Archive(false);
    for (uint32_t entry : {0xf9080u, 0xf9210u, 0xf9370u, 0xf95b0u, 0xfb4c0u, 0xff7d0u, 0xff930u}) {
        written_counts.clear();
        calls.clear();
        CallCdecl(entry, {saver, MakeArray(0, 0, 0)});
        EXPECT_EQ(written_counts, (std::vector<int32_t>{0}));
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(ArrayRoutinesTest, StoredCountsOutOfRangeEndTheLoad) {
    const std::pair<uint32_t, uint32_t> rows[] = {{0xf9080, 8},  {0xf9210, 4},  {0xf9370, 12}, {0xf95b0, 16},
                                                  {0xfb4c0, 64}, {0xfb940, 40}, {0xfbfd0, 88},
                                                  {0xff7d0, 20}, {0xff930, 120}};
    const uint32_t loader = Archive(true);
    for (auto [entry, size] : rows) {
        // -1, and the least count whose array reaches 2^31 bytes.
        for (int32_t n : {-1, static_cast<int32_t>(((1u << 31) + size - 1) / size)}) {
            stored_counts = {n};
            EXPECT_DEATH(CallCdecl(entry, {loader, MakeArray(0, 0, 0)}), "stored count") << std::hex << entry;
        }
    }
}

TEST_F(ArrayRoutinesTest, SerialisersNameThemselves) {
    std::vector<GuardedRoutineRow> rows;
    const uint32_t saver = Archive(false);
    const std::pair<uint32_t, uint32_t> named_rows[] = {
        {0xf9080, 0x252be4}, {0xf9210, 0x252bf8}, {0xf9370, 0x252c0c}, {0xf95b0, 0x252c20},
        {0xfb4c0, 0x252ca8}, {0xfb940, 0x252cf0}, {0xfbfd0, 0x252dc0}, {0xff7d0, 0x253088}, {0xff930, 0x25309c}};
    for (auto [entry, text] : named_rows)
        rows.push_back({"serialiser", text, kCompactIndex, [this, entry = entry, saver] {
                            CallCdecl(entry, {saver, MakeArray(0, 0, 0)});
                        }});
    // The mesh's arrays also while one of their elements is serialised.
    const uint32_t section = MakeArray(AllocData(20), 1, 1), triangle = MakeArray(AllocData(120), 1, 1);
    rows.push_back({"sections", 0x253088, kSectionRecord, [this, saver, section] { CallCdecl(0xff7d0, {saver, section}); }});
    rows.push_back({"triangles", 0x25309c, kTriangleRecord, [this, saver, triangle] { CallCdecl(0xff930, {saver, triangle}); }});
    ExpectGuardedRoutinesNameThemselves(rows);
}

TEST_F(ArrayRoutinesTest, ArraySetsAndGroupsNestOnTheArchivesReturned) {
    // An ArraySet saved: +0, then its arrays; the 12-byte array's serialiser hands on another
    // archive, which the word array's count then goes to.
    const uint32_t archive = Archive(false), other = Archive(false);
    std::vector<uint32_t> count_archives;
    Fake(kCompactIndex, Cdecl(2, [&count_archives](GuestContext*, const std::vector<uint32_t>& a) {
             count_archives.push_back(a[0]);
             return a[0];
         }));
    std::vector<std::pair<uint32_t, uint32_t>> twelves;
    Fake(0xb2190, Cdecl(2, [&twelves, other](GuestContext*, const std::vector<uint32_t>& a) {
             twelves.push_back({a[0], a[1]});
             return other;
         }));
    const uint32_t set = AllocData(40);
    WriteWords(set, {0x5E70001, 0, 0, 0, 0xA12, 0, 0, 0, 0, 0});
    const uint32_t sets = MakeArray(set, 1, 1);
    calls.clear();
    base = set;
    EXPECT_EQ(CallCdecl(0xfb940, {archive, sets}), archive);
    EXPECT_EQ(calls, (std::vector<Call>{{archive, 1, 0, 4}}));
    EXPECT_EQ(count_archives, (std::vector<uint32_t>{archive, archive, other}));  // the sets, +4, +28
    EXPECT_EQ(twelves, (std::vector<std::pair<uint32_t, uint32_t>>{{archive, set + 16}}));

    // A group goes whole through the group serialiser.
    std::vector<std::pair<uint32_t, uint32_t>> groups;
    Fake(0xfbb60, Cdecl(2, [&groups](GuestContext*, const std::vector<uint32_t>& a) {
             groups.push_back({a[0], a[1]});
             return a[0];
         }));
    const uint32_t data = AllocData(2 * 88);
    CallCdecl(0xfbfd0, {archive, MakeArray(data, 2, 2)});
    EXPECT_EQ(groups, (std::vector<std::pair<uint32_t, uint32_t>>{{archive, data}, {archive, data + 88}}));
}

TEST_F(ArrayRoutinesTest, LoadedSetsAndGroupsZeroOnlyTheirOwnArrays) {
    // New storage full of 0xEE: a loaded element keeps it except where its construction
    // zeroes (a set: +4..+39; a group: +24..+47 and +52..+87) and where its members are read
    // (the group serialiser's and the 12-byte array serialiser's fakes read nothing; the set's
    // 16-byte and word arrays load empty).
    Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             const uint32_t array = c->ecx, bytes = ReadGuestU32(array + 8) * a[0];
             const uint32_t block = bytes ? AllocData(bytes) : 0;
             if (bytes) std::memset(GuestPtr(block), 0xEE, bytes);
             WriteWords(array, {block});
             return c->eax;
         }));
    for (uint32_t nested : {0xb2190u, 0xfbb60u})
        Fake(nested, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
    const uint32_t loader = Archive(true);
    struct Row {
        uint32_t entry, size;
        std::vector<std::pair<uint32_t, uint32_t>> zeroed;  // [from, to) byte ranges
    };
    const Row rows[] = {{0xfb940, 40, {{4, 16}, {16, 40}}}, {0xfbfd0, 88, {{24, 48}, {52, 88}}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.entry);
        stored_counts = {1, 0, 0};  // the element count; the set's 16-byte and word arrays' (a group reads one)
        const uint32_t array = MakeArray(0, 0, 0);
        CallCdecl(row.entry, {loader, array});
        ASSERT_EQ(Array(array)[1], 1u);
        std::vector<uint32_t> want(row.size / 4, 0xEEEEEEEE);
        for (auto [from, to] : row.zeroed)
            for (uint32_t b = from; b < to; b += 4) want[b / 4] = 0;
        EXPECT_EQ(ReadWords(Array(array)[0], row.size / 4), want);
    }
}

TEST_F(ArrayRoutinesTest, RemoversReturnInsideThemselves) {
    // Every call of the two removers (the reports of lines 501-503, each element's
    // destruction and the removal) returns inside the remover, before the routine after it.
    // The removal is also reached from the inner arrays' destructors: only the remover's
    // own calls (their return addresses near it) are kept.
    std::vector<uint32_t> returns;
    uint32_t low = 0, high = 0;
    Fake(0x303e0, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
             if (const uint32_t word = ReadGuestU32(c->esp); word >= low && word < high) returns.push_back(word);
             return c->eax;
         }));
    Fake(0x1a5b0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->eax; }));
    // The 12-byte array's destructor of the set (the engine's, at 0x58f60), reached from the
    // remover's element destruction: the remover's own return address lies further up the stack.
    Fake(0x58f60, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             for (uint32_t at = c->esp; at < kStackTop; at += 4)
                 if (const uint32_t word = ReadGuestU32(at); word >= low && word < high) returns.push_back(word);
             return c->eax;
         }));
    const std::tuple<uint32_t, uint32_t, uint32_t> rows[] = {{0xfb680, 0xfb720, 40}, {0xfbe70, 0xfbf10, 88}};
    for (auto [entry, next, size] : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        returns.clear();
        asserts.clear();
        low = entry;
        high = entry + 0x200;
        // (-1, 0) reports 501; (2, 0) reports 502 and 503; (0, 1) destroys one element.
        for (auto [index, n] : {std::pair{0xFFFFFFFFu, 0u}, std::pair{2u, 0u}, std::pair{0u, 1u}}) {
            const uint32_t data = AllocData(size);
            std::memset(GuestPtr(data), 0, size);  // an element of empty arrays
            const uint32_t array = MakeArray(data, 1, 1);
            CallThiscall(entry, array, {index, n});
        }
        ASSERT_EQ(asserts.size(), 3u);
        for (const RecordedCall& r : asserts) returns.push_back(r.return_address);
        EXPECT_EQ(returns.size(), 3u + 3 + 1);  // three removals, three reports, one destruction
        for (uint32_t r : returns) {
            EXPECT_GT(r, entry);
            EXPECT_LT(r, next) << std::hex << r;
        }
    }
}

}  // namespace TW_TEST_FILE_ID
