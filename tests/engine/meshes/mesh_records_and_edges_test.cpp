// The mesh record serialisers' call orders (the stored formats, each call on the archive
// that the previous reference call returned), and the edge list's add-or-merge, copy and
// checked removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSection = 0xfc7f0, kCorner = 0xfc860, kTriangle = 0xfc8e0, kAddOrMerge = 0xfcf00,
                   kCopy = 0xfd000, kCopyFromSetUp = 0xfd00c, kRemove = 0xfd110;

struct Call {
    uint32_t archive;
    int slot;
    uint32_t offset, length;  // offset from the record; length 0 for a reference
    bool operator==(const Call&) const = default;
};

struct MeshRecordsTest : EngineFixture {
    std::vector<Call> calls;
    uint32_t record = 0;
    std::vector<std::vector<uint32_t>> removes;
    std::vector<std::vector<uint32_t>> reallocs;  // array, its data, count and max at the call

    void SetUp() override {
        EngineFixture::SetUp();
        // The array reallocation: a fresh block of max elements, the old ones copied.
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PassHostGuardsAt(c, 0x30330);
                 const uint32_t array = c->ecx, max = ReadGuestU32(array + 8);
                 reallocs.push_back({array, ReadGuestU32(array), ReadGuestU32(array + 4), max});
                 const uint32_t block = max ? AllocData(max * a[0]) : 0;
                 const uint32_t keep = std::min(ReadGuestU32(array + 4), max) * a[0];
                 if (keep) std::memcpy(GuestPtr(block), GuestPtr(ReadGuestU32(array)), keep);
                 WriteWords(array, {block});
                 return c->eax;
             }));
        Fake(0x303e0, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 removes.push_back({c->ecx, a[0], a[1], a[2]});
                 return c->eax;
             }));
    }
    // An archive whose slot 1 and slot 6 record their calls; slot 6 returns `next`.
    uint32_t Archive(uint32_t next_or_self = 0) {
        const uint32_t archive = AllocData(48), vtable = AllocData(48);
        const uint32_t next = next_or_self ? next_or_self : archive;
        WriteWords(archive, {vtable});
        for (uint32_t i = 0; i < 12; ++i)
            WriteWords(vtable + 4 * i, {FakeAt([i](GuestContext*) { FAIL() << "archive slot " << i; })});
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({c->ecx, 1, a[0] - record, a[1]});
                       return 0xBAD0001u;  // the result is not used
                   }))});
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this, next](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({c->ecx, 6, a[0] - record, 0});
                       return next;
                   }))});
        return archive;
    }
    uint32_t Edges(std::initializer_list<std::array<uint32_t, 4>> edges, uint32_t max) {
        const uint32_t data = max ? AllocData(16 * max) : 0;
        uint32_t i = 0;
        for (const auto& e : edges) {
            for (uint32_t w = 0; w < 4; ++w) WriteWords(data + 16 * i + 4 * w, {e[w]});
            ++i;
        }
        return MakeArray(data, i, max);
    }
    uint32_t Key(std::array<uint32_t, 4> k) {
        const uint32_t at = AllocData(16);
        for (uint32_t w = 0; w < 4; ++w) WriteWords(at + 4 * w, {k[w]});
        return at;
    }
};

TEST_F(MeshRecordsTest, SectionGoesOnOnTheArchiveItsReferenceReturned) {
    const uint32_t b = Archive(), a = Archive(b);
    record = AllocData(20);
    EXPECT_EQ(CallCdecl(kSection, {a, record}), a);
    EXPECT_EQ(calls, (std::vector<Call>{{a, 1, 0, 4}, {a, 6, 4, 0}, {b, 1, 8, 4}, {b, 1, 12, 2}, {b, 1, 14, 2},
                                        {b, 1, 16, 2}, {b, 1, 18, 2}}));
}

TEST_F(MeshRecordsTest, TriangleIsThreeCornersFaceMaterialAndFlags) {
    const uint32_t b = Archive(), a = Archive(b);
    record = AllocData(120);
    EXPECT_EQ(CallCdecl(kTriangle, {a, record}), b);
    std::vector<Call> want;
    for (uint32_t corner = 0; corner < 3; ++corner)
        for (uint32_t w = 0; w < 8; ++w) want.push_back({a, 1, 32 * corner + 4 * w, 4});
    for (uint32_t off : {96u, 100u, 104u}) want.push_back({a, 1, off, 4});
    want.push_back({a, 6, 108, 0});
    want.push_back({b, 1, 112, 4});
    want.push_back({b, 1, 116, 4});
    EXPECT_EQ(calls, want);
    calls.clear();
    EXPECT_EQ(CallCdecl(kCorner, {a, record + 32}), a);
    EXPECT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.back(), (Call{a, 1, 32 + 28, 4}));
}

TEST_F(MeshRecordsTest, TriangleEntryAtTheMaterialCallRunsTheRest) {
    // At the slot-6 call: +108 pushed over the caller's esi and edi, ecx = the current
    // archive (the call's this), eax = its vtable, esi = the record; edi holds another
    // archive, which the entry must not use.
    const uint32_t b = Archive(), a = Archive(b), stray = Archive();
    record = AllocData(120);
    PrepareCall({a, record});
    const uint32_t entry_esp = ctx.esp;
    for (uint32_t v : {0x5A7E0E51u, 0x5A7E0ED1u, record + 108}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ecx = a;
    ctx.eax = ReadGuestU32(a);
    ctx.esi = record;
    ctx.edi = stray;
    LookupGuestFunction(0xfc93e)(&ctx);
    EXPECT_EQ(calls, (std::vector<Call>{{a, 6, 108, 0}, {b, 1, 112, 4}, {b, 1, 116, 4}}));
    EXPECT_EQ(ctx.eax, b);
    EXPECT_EQ(ctx.esi, 0x5A7E0E51u);
    EXPECT_EQ(ctx.edi, 0x5A7E0ED1u);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
}

TEST_F(MeshRecordsTest, AddOrMergeMergesOnlyTheOppositeDirection) {
    const uint32_t edges = Edges({}, 0);
    EXPECT_EQ(CallCdecl(kAddOrMerge, {edges, Key({3, 5, 0, 0xFFFFFFFF})}), 0u);
    EXPECT_EQ(Array(edges)[1], 1u);
    EXPECT_EQ(Array(edges)[2], 33u);  // the growth rule from an empty array
    EXPECT_EQ(CallCdecl(kAddOrMerge, {edges, Key({5, 3, 1, 0xFFFFFFFF})}), 0u);
    EXPECT_EQ(Array(edges)[1], 1u);
    EXPECT_EQ(ReadWords(Array(edges)[0], 4), (std::vector<uint32_t>{3, 5, 0, 1}));
    EXPECT_EQ(CallCdecl(kAddOrMerge, {edges, Key({3, 5, 2, 0xFFFFFFFF})}), 1u);  // same direction: appended
    EXPECT_EQ(ReadWords(Array(edges)[0] + 16, 4), (std::vector<uint32_t>{3, 5, 2, 0xFFFFFFFF}));

    // Appending past max grows it by the rule; the key's neighbour goes in as the caller set it.
    const uint32_t full = Edges({{1, 2, 7, 0xFFFFFFFF}, {2, 9, 8, 0xFFFFFFFF}}, 2);
    EXPECT_EQ(CallCdecl(kAddOrMerge, {full, Key({9, 4, 10, 0x77})}), 2u);
    EXPECT_EQ(Array(full)[1], 3u);
    EXPECT_EQ(Array(full)[2], 3u + 1 + 32);
    EXPECT_EQ(ReadWords(Array(full)[0], 12),
              (std::vector<uint32_t>{1, 2, 7, 0xFFFFFFFF, 2, 9, 8, 0xFFFFFFFF, 9, 4, 10, 0x77}));
    EXPECT_EQ(CallCdecl(kAddOrMerge, {full, Key({9, 2, 11, 0xFFFFFFFF})}), 1u);
    EXPECT_EQ(ReadGuestU32(Array(full)[0] + 16 + 12), 11u);

    // An element at address 0 (no storage, room by max) is counted but not written.
    WriteWords(0, {0x0DD0, 0x0DD1, 0x0DD2, 0x0DD3});
    const uint32_t unstored = MakeArray(0, 0, 4);
    EXPECT_EQ(CallCdecl(kAddOrMerge, {unstored, Key({3, 5, 12, 0xFFFFFFFF})}), 0u);
    EXPECT_EQ(Array(unstored), (std::vector<uint32_t>{0, 1, 4}));
    EXPECT_EQ(ReadWords(0, 4), (std::vector<uint32_t>{0x0DD0, 0x0DD1, 0x0DD2, 0x0DD3}));

    // The search stops at the count: a stale match beyond it (room up to max) is not merged.
    const uint32_t stale = Edges({{1, 2, 7, 0xFFFFFFFF}, {6, 6, 6, 6}, {5, 3, 9, 0xFFFFFFFF}}, 3);
    WriteWords(stale + 4, {1});
    EXPECT_EQ(CallCdecl(kAddOrMerge, {stale, Key({3, 5, 12, 0xFFFFFFFF})}), 1u);
    EXPECT_EQ(Array(stale)[1], 2u);
    EXPECT_EQ(ReadWords(Array(stale)[0] + 16, 8), (std::vector<uint32_t>{3, 5, 12, 0xFFFFFFFF, 5, 3, 9, 0xFFFFFFFF}));
}

TEST_F(MeshRecordsTest, AddOrMergeNamesItselfWhenAnExceptionPasses) {
    ExpectGuardedRoutinesNameThemselves({{"add_or_merge", 0x252e8c, 0x30330, [this] {
                                             CallCdecl(kAddOrMerge, {Edges({}, 0), Key({1, 2, 3, 4})});
                                         }}});
}

TEST_F(MeshRecordsTest, CopyTakesTheCountAsMaxAndCopiesEachEdge) {
    for (uint32_t entry : {kCopy, kCopyFromSetUp}) {
        const uint32_t source = Edges({{0xA1, 0xA2, 0xA3, 0xA4}, {0xB1, 0xB2, 0xB3, 0xB4}, {0xC1, 0xC2, 0xC3, 0xC4}}, 8);
        const uint32_t copy = MakeArray(0x5EED, 0x5EED, 0x5EED);
        reallocs.clear();
        EXPECT_EQ(CallThiscall(entry, copy, {source}), copy);
        // One reallocation, of fresh storage (no data yet) for the source's count.
        EXPECT_EQ(reallocs, (std::vector<std::vector<uint32_t>>{{copy, 0, 3, 3}}));
        EXPECT_EQ(Array(copy)[1], 3u);
        EXPECT_EQ(Array(copy)[2], 3u);
        EXPECT_EQ(ReadWords(Array(copy)[0], 12), ReadWords(Array(source)[0], 12));

        const uint32_t empty = MakeArray(0x5EED, 0x5EED, 0x5EED);
        EXPECT_EQ(CallThiscall(entry, empty, {Edges({}, 0)}), empty);
        EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(MeshRecordsTest, CopyExitEntryReturnsThis) {
    // ebx = this over the caller's ebx, esi and edi saved; ret 4.
    PrepareCall({0x50C});
    const uint32_t entry_esp = ctx.esp;
    for (uint32_t v : {0xE8B0u, 0xE8E5u, 0xE8EDu}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ebx = 0x7415;
    LookupGuestFunction(0xfd0e8)(&ctx);
    EXPECT_EQ(ctx.eax, 0x7415u);
    EXPECT_EQ(ctx.ebx, 0xE8B0u);
    EXPECT_EQ(ctx.esi, 0xE8E5u);
    EXPECT_EQ(ctx.edi, 0xE8EDu);
    EXPECT_EQ(ctx.esp, entry_esp + 8);
}

TEST_F(MeshRecordsTest, RemoveChecksTheRangeThenRemoves) {
    struct Case {
        int32_t index, n;
        std::vector<uint32_t> lines;
    };
    const Case cases[] = {{0, 2, {}},      {3, 0, {}},         {1, 2, {}},      {-1, 0, {501}},
                          {4, 0, {502, 503}}, {-1, 4, {501}}, {5, -2, {502}}};
    for (const Case& c : cases) {
        asserts.clear();
        removes.clear();
        const uint32_t edges = Edges({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, 4);
        CallThiscall(kRemove, edges, {static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.n)});
        std::vector<uint32_t> lines;
        for (const RecordedCall& r : asserts) {
            lines.push_back(r.args[2]);
            EXPECT_EQ(r.args[1], 0x2298e0u);
            const uint32_t expression = r.args[2] == 501 ? 0x2298d4 : r.args[2] == 502 ? 0x2298c4 : 0x2298ac;
            EXPECT_EQ(r.args[0], expression) << r.args[2];
            EXPECT_GT(r.return_address, kRemove);
            EXPECT_LT(r.return_address, 0xfd190u);
        }
        EXPECT_EQ(lines, c.lines) << c.index << " " << c.n;
        // The assertion returns when the error device does, and a run whose move is empty
        // goes on (-1, 4 and 5, -2 end at the count: 0 bytes).
        EXPECT_EQ(removes, (std::vector<std::vector<uint32_t>>{
                               {edges, static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.n), 16}}));
    }
}

// When a report returns, a run whose removal would move bytes outside the array stops the
// program instead.
TEST_F(MeshRecordsTest, RemoveOutsideTheArrayStops) {
    FakeAssertionsPrinted(kAssertFail);
    struct Case {
        int32_t index, n;
        const char* output;
    };
    for (const Case& c : {Case{-1, 1, "assertion 501\n"}, Case{2, 2, "assertion 503\n"},
                          Case{-2, 6, "assertion 501\nassertion 503\n"}, Case{4, 1, "assertion 502\nassertion 503\n"}}) {
        const uint32_t edges = Edges({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, 4);
        EXPECT_DEATH(CallThiscall(kRemove, edges, {static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.n)}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.n;
    }
}

}  // namespace TW_TEST_FILE_ID
