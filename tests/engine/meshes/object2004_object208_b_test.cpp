// The classes object2004 and object208_b: construction, the destruction order, and the
// serialisers through an archive that reads and writes one byte stream at a cursor that
// tell and seek move: object2004 saved and loaded again (its lazily loaded containers
// store their end positions), object208_b's tables sized by N and M, and refused counts.
#include <algorithm>
#include <cstring>
#include <map>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct2004 = 0xbb3a0, kDestruct2004 = 0xbb2b0, kDelete2004 = 0xbb280,
                   kSerialize2004 = 0xbadd0, kWord484 = 0xbb260, kWord480 = 0xbb270, kRegister2004 = 0xbb3b0;
constexpr uint32_t kConstruct208 = 0xba250, kDestroy208 = 0xba290, kDelete208 = 0xba260, kSerialize208 = 0xb9ed0,
                   kRegister208 = 0xba890;
// Routines these call, faked here.
enum Callee : uint32_t {
    kObject360Construct = 0xafe20, kObject360Serialize = 0xb0020, kObject360Destroy = 0x66a30,
    kBaseConstruct = 0x36b00, kBaseSerialize = 0x36fe0, kBaseDestruct = 0x39020, kConditionalDestroy = 0x36cb0,
    kLogf = 0x2f910, kLazy36 = 0xaf8e0, kLazy4 = 0xaf050, kDynArrayC = 0x64930, kDestroy4B = 0x1a5b0,
    kLazyD = 0x647e0, kLazyB = 0x661e0, kArray12 = 0xb2190, kBoxArray = 0xaef00,
    kDestroy12 = 0x58f60, kDestroy28 = 0x65690, kDestroy6 = 0x63730, kDestroy8 = 0x65740,
};

struct ClassesTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        WriteWords(0x2c5158, {1});  // containers stay unloaded
        WriteWords(0x296194, {0xE7707D02});
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1]});
                       positions[a[0]] = cursor;
                       Move(a[0], a[1]);
                       return 0u;
                   }))});
        WriteWords(vtable + 20, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({5, a[0], a[1]});
                       return 0u;
                   }))});
        WriteWords(vtable + 28, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({7, a[0]});
                       Move(a[0], 4);
                       return c->ecx;
                   }))});
        WriteWords(vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       return uint32_t(cursor);
                   }))});
        WriteWords(vtable + 52, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       cursor = a[0];
                       return 0u;
                   }))});
        WriteWords(vtable + 56, {FakeAt(Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
        WriteWords(vtable + 60, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       trace.push_back({15, a[0]});
                       return 0u;
                   }))});
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Move(a[1], 4);
                 return a[0];
             }));
        // Serialisers: noted with the address they get; each moves one word of it.
        for (uint32_t r : {kLazy36, kLazy4, kDynArrayC, kArray12, kBoxArray})
            Fake(r, Cdecl(2, [this, r](GuestContext*, const std::vector<uint32_t>& a) {
                     trace.push_back({r, a[1]});
                     Move(a[1], 4);
                     return a[0];
                 }));
        for (uint32_t r : {kObject360Serialize, kBaseSerialize})
            Fake(r, Stdcall(1, [this, r](GuestContext* c, const std::vector<uint32_t>& a) {
                     trace.push_back({r, c->ecx});
                     const uint32_t head = ReadGuestU32(kpcr);
                     guard = {ReadGuestU32(head + 8), ReadGuestU32(head + 12), ReadGuestU32(head + 16)};
                     Move(c->ecx + 36, 4);
                     return a[0];
                 }));
        for (uint32_t r : {kObject360Construct, kBaseConstruct, kObject360Destroy, kBaseDestruct, kConditionalDestroy,
                           kDestroy4B, kLazyD, kLazyB, kDestroy12, kDestroy28, kDestroy6, kDestroy8})
            Fake(r, Stdcall(0, [this, r](GuestContext* c, const std::vector<uint32_t>&) {
                     trace.push_back({r, c->ecx});
                     return c->ecx;
                 }));
        Fake(kLogf, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 trace.push_back({kLogf, a[0], a[1]});
                 return 0u;
             }));
        // The element serialisers of the 176- and 16-byte containers' empty arrays need
        // only the compact count; the containers' vtables hold their load operation.
        WriteWords(0x24e0e8, {0xBAD0E0E8});
        WriteWords(0x24e0f0, {0xBAD0E0F0});
    }
    void Move(uint32_t address, uint32_t size) {
        if (loading) {
            ASSERT_LE(cursor + size, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, size);
        } else {
            if (stream.size() < cursor + size) stream.resize(cursor + size);
            std::memcpy(stream.data() + cursor, GuestPtr(address), size);
        }
        cursor += size;
    }
    uint32_t Archive(bool load, uint32_t second_version = 13) {
        const uint32_t a = ArchiveFixture::Archive(load);
        WriteWords(a + 4, {66});
        WriteWords(a + 12, {second_version});
        WriteWords(a + 20, {load ? 0u : 1u});
        return a;
    }
    uint32_t Memory(uint32_t size, uint32_t tag) {
        const uint32_t o = AllocData(size + 8);
        for (uint32_t i = 0; i < size; i += 4) WriteWords(o + i, {tag + i});
        return o;
    }
    // An object208_b over distinct words, with the three arrays that this test's real
    // serialisers walk (+60 value names, +124 rotation keys, +168 boxes) empty.
    uint32_t Object208(uint32_t tag) {
        const uint32_t o = Memory(208, tag);
        WriteWords(o + 60, {0, 0, 0});
        WriteWords(o + 124, {0, 0, 0});
        WriteWords(o + 168, {0, 0, 0});
        return o;
    }
    struct Call {
        uint32_t routine, a, b = 0;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> trace;
    std::vector<uint32_t> guard;
    std::map<uint32_t, size_t> positions;  // stream position of each raw transfer's address
};

// ---- object2004 ----

TEST_F(ClassesTest, Object2004ConstructionGivesEmptyContainers) {
    EXPECT_EQ(CallCdecl(kConstruct2004, {0}), 0u);
    EXPECT_TRUE(trace.empty());
    const uint32_t o = Memory(2004, 0x20040000);
    EXPECT_EQ(CallCdecl(kConstruct2004, {o}), o);
    EXPECT_EQ(trace, (std::vector<Call>{{kObject360Construct, o}}));
    EXPECT_EQ(ReadGuestU32(o), 0x24e290u);
    const struct {
        uint32_t at, vtable;
    } containers[] = {{360, 0x23f4c8}, {392, 0x24e0e8}, {424, 0x24e0f0}, {1848, 0x24df44},
                      {1880, 0x23f310}, {1912, 0x23f310}, {1972, 0x24dfc8}};
    for (const auto& c : containers) {
        EXPECT_EQ(ReadGuestU32(o + c.at), c.vtable) << c.at;
        for (uint32_t k : {4u, 8u, 12u, 16u, 24u, 28u}) EXPECT_EQ(ReadGuestU32(o + c.at + k), 0u) << c.at + k;
    }
    for (uint32_t at : {456u, 1944u, 1956u})
        for (uint32_t k = 0; k < 12; k += 4) EXPECT_EQ(ReadGuestU32(o + at + k), 0u) << at + k;
    for (uint32_t at : {468u, 480u, 512u, 520u, 1720u, 1968u}) EXPECT_EQ(ReadGuestU32(o + at), 0x20040000u + at);
}

// Every serialised field comes back; the order of the members' serialisers; +512 and
// +516 never travel. The holders at +1848 and +1972 are the real ones (their arrays empty
// but for the element serialiser's word of +1848's): saved with their end positions and,
// deferred, left on the archive when loaded.
TEST_F(ClassesTest, Object2004RoundTrip) {
    const uint32_t saved = Memory(2004, 0x5A000000);
    for (uint32_t c : {392u, 424u, 1848u, 1972u}) WriteWords(saved + c + 4, {0, 0, 0, 0, 0, 0, 0});
    WriteWords(saved + 1868, {0x5A000000u + 1868});  // the word the element serialiser's fake moves
    CallThiscall(kSerialize2004, saved, {Archive(false)});
    EXPECT_EQ(guard, (std::vector<uint32_t>{0x24e264, 0x22a69c, saved}));
    EXPECT_EQ(trace, (std::vector<Call>{{kObject360Serialize, saved}, {kLazy36, saved + 360},
                                        {kArray12, saved + 1868}, {kLazy4, saved + 1880}, {kLazy4, saved + 1912},
                                        {kDynArrayC, saved + 1944}, {kDynArrayC, saved + 1956},
                                        {kDynArrayC, saved + 456}}));
    const uint32_t loaded = Memory(2004, 0x1D000000);
    for (uint32_t c : {392u, 424u, 1848u, 1972u}) WriteWords(loaded + c + 4, {0, 0, 0, 0, 0, 0, 0});
    CallThiscall(kSerialize2004, loaded, {Archive(true)});
    EXPECT_EQ(cursor, stream.size());
    std::vector<uint32_t> words{36, 360, 1880, 1912, 1944, 1956, 1968, 456, 468};
    for (uint32_t at = 472; at <= 508; at += 4) words.push_back(at);
    for (uint32_t at = 520; at < 1848; at += 4) words.push_back(at);
    for (uint32_t at : words) EXPECT_EQ(ReadGuestU32(loaded + at), 0x5A000000u + at) << at;
    EXPECT_EQ(ReadGuestU32(loaded + 512), 0x1D000000u + 512);
    EXPECT_EQ(ReadGuestU32(loaded + 516), 0x1D000000u + 516);
    EXPECT_EQ(ReadGuestU32(loaded + 1868), 0u);  // deferred: still on the archive
    // The stream: 15 words before the ten (the parent's, eight members' with +1848's end
    // position, and the two containers' end position and compact count each), +1972's end
    // position and count, the three tables.
    EXPECT_EQ(stream.size(), 4u * (15 + 10 + 2 + 45 + 255 + 32));
    // The fields' order in it, each word telling its field (the containers' own words,
    // positions and counts, are small and left out).
    std::vector<uint32_t> in_stream, expected{36, 360, 1868, 1880, 1912, 1944, 1956, 1968, 456, 468};
    for (uint32_t at = 472; at <= 508; at += 4) expected.push_back(at);
    for (uint32_t at = 520; at < 1848; at += 4) expected.push_back(at);
    for (size_t k = 0; k + 4 <= stream.size(); k += 4) {
        uint32_t word;
        std::memcpy(&word, &stream[k], 4);
        if ((word & 0xFF000000u) == 0x5A000000u) in_stream.push_back(word - 0x5A000000u);
    }
    EXPECT_EQ(in_stream, expected);
}

TEST_F(ClassesTest, Object2004SecondVersion12IsReportedAfterTheParent) {
    const uint32_t o = Memory(2004, 0x5B000000);
    for (uint32_t c : {392u, 424u, 1848u, 1972u}) WriteWords(o + c + 4, {0, 0, 0, 0, 0, 0, 0});
    CallThiscall(kSerialize2004, o, {Archive(false, 12)});
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0].routine, uint32_t(kObject360Serialize));
    EXPECT_EQ(trace[1], (Call{kLogf, 0xE7707D02, 0x24d3b0}));
    EXPECT_EQ(trace[2].routine, uint32_t(kLazy36));
}

// The members in reverse order (the lazily loaded containers of this unit detach from
// their archive), then the object360 part; the deleting destructor frees only with bit 0.
TEST_F(ClassesTest, Object2004DestructionOrder) {
    const uint32_t o = Memory(2004, 0x5C000000);
    const uint32_t archive = Archive(false);
    for (uint32_t c : {392u, 424u, 1848u, 1972u}) WriteWords(o + c + 4, {archive, 0, 0, 0, 0, 0, 0});
    CallThiscall(kDestruct2004, o, {});
    EXPECT_EQ(ReadGuestU32(o), 0x24e290u);
    const std::vector<Call> expected{{kConditionalDestroy, o}, {15, o + 1972},       {kDestroy4B, o + 1956},
                                     {kDestroy4B, o + 1944},   {kLazyD, o + 1912},   {kLazyD, o + 1880},
                                     {15, o + 1848},           {kDestroy12, o + 1868}, {kDestroy4B, o + 456},
                                     {15, o + 424},            {15, o + 392},        {kLazyB, o + 360},
                                     {kObject360Destroy, o}};
    EXPECT_EQ(trace, expected);
    for (uint32_t flags : {0u, 1u}) {
        trace.clear();
        for (uint32_t c : {392u, 424u, 1848u, 1972u}) WriteWords(o + c + 4, {0});
        heap_blocks[o] = 2004;  // the object's memory, as the allocator handed it out
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(kDelete2004, o, {flags}), o);
        EXPECT_EQ(trace.back(), (Call{kObject360Destroy, o}));
        EXPECT_EQ(!allocator_calls.empty() && allocator_calls.back().slot == 2 && allocator_calls.back().block == o,
                  flags == 1);
    }
    WriteWords(o + 480, {0x480480});
    WriteWords(o + 484, {0x484484});
    EXPECT_EQ(CallThiscall(kWord480, o, {}), 0x480480u);
    EXPECT_EQ(CallThiscall(kWord484, o, {}), 0x484484u);
}

// Each class record is built from its row and the package text given; no record asserts
// at the class's line.
TEST_F(ClassesTest, RegistrationsRowsAndAssertions) {
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return 0u;
         }));
    const struct {
        uint32_t entry, size, name, constructor, line;
    } rows[] = {{kRegister2004, 2004, 0x24e326, 0xbb3a0, 1813}, {kRegister208, 208, 0x24e1d2, 0xba250, 18}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        asserts.clear();
        constructs.clear();
        EXPECT_EQ(CallCdecl(r.entry, {0x2304A4}), 0u);
        EXPECT_EQ(constructs, (std::vector<std::vector<uint32_t>>{
                                  {0, r.size, 0, 0, 0, 0, 0, r.name, 0x2304A4, 0x229914, 0x4084004, r.constructor,
                                   0x4b140}}));
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x24de14, r.line}));
    }
    InstallEmptyAllocator();
    for (const auto& r : rows) {
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {0x230498}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x24de14, r.line}));
    }
}

// ---- object208_b ----

TEST_F(ClassesTest, Object208BDefaultsAndDestruction) {
    EXPECT_EQ(CallCdecl(kConstruct208, {0}), 0u);
    EXPECT_TRUE(trace.empty());
    const uint32_t o = Memory(208, 0x02087700);  // every byte +1 of a word is 0x77: +81's zero shows
    EXPECT_EQ(CallCdecl(kConstruct208, {o}), o);
    EXPECT_EQ(trace, (std::vector<Call>{{kBaseConstruct, o}}));
    EXPECT_EQ(ReadGuestU32(o), 0x24e090u);
    std::map<uint32_t, uint32_t> written{{40, 0}, {44, 0}, {48, 0}, {52, 0}, {56, 0x41F00000}, {76, 0},
                                         {84, 0xFFFFFFFF}, {88, 0xFFFFFFFF}, {96, 0}, {100, 0}, {104, 0},
                                         {108, 0}, {112, 0}, {116, 0}};
    for (uint32_t array : {60u, 124u, 136u, 168u, 180u})
        for (uint32_t k = 0; k < 12; k += 4) written[array + k] = 0;
    for (uint32_t at = 4; at < 208; at += 4) {
        if (at == 80) continue;  // +80 kept, +81 zero
        const auto it = written.find(at);
        EXPECT_EQ(ReadGuestU32(o + at), it != written.end() ? it->second : 0x02087700u + at) << at;
    }
    EXPECT_EQ(ReadGuestU32(o + 80), (0x02087700u + 80) & 0xFFFF00FFu);
    trace.clear();
    CallThiscall(kDestroy208, o, {});
    EXPECT_EQ(trace, (std::vector<Call>{{kConditionalDestroy, o}, {kDestroy12, o + 180}, {kDestroy28, o + 168},
                                        {kDestroy12, o + 136}, {kDestroy6, o + 124}, {kDestroy8, o + 60},
                                        {kBaseDestruct, o}}));
    trace.clear();
    heap_blocks[o] = 208;
    allocator_calls.clear();
    EXPECT_EQ(CallThiscall(kDelete208, o, {3}), o);
    EXPECT_EQ(trace.back(), (Call{kBaseDestruct, o}));
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, o);
}

// N = 0 moves no M, no blocks and no accounting; N = 3, M = 10 moves three single bytes,
// M, 10 bytes and 12 bytes and reports (25, 49); the stream loads back into new blocks.
TEST_F(ClassesTest, Object208BTables) {
    for (uint32_t n : {0u, 3u}) {
        SCOPED_TRACE(n);
        const uint32_t o = Object208(0x5D000000);
        WriteWords(o + 76, {n});
        const uint32_t block_m = Memory(10, 0xB10C0000), block_n4 = Memory(12, 0xB4000000), block_n = Memory(4, 0xB1000000);
        WriteWords(o + 148, {block_m, 10, block_n4, block_n});
        trace.clear();
        CallThiscall(kSerialize208, o, {Archive(false)});
        EXPECT_EQ(guard, (std::vector<uint32_t>{0x24e068, 0x22a69c, o}));
        // The table steps: transfers into the blocks or of M, and the accounting.
        std::vector<ArchiveOp> tail;
        for (const ArchiveOp& op : ops) {
            const bool table = op.a == o + 152 || op.a == block_m || op.a == block_n4 ||
                               (op.a >= block_n && op.a < block_n + 4);
            if ((op.slot == 1 && table) || (op.slot == 5 && op.a == 25)) tail.push_back(op);
        }
        if (n == 0) {
            EXPECT_TRUE(tail.empty());
        } else {
            EXPECT_EQ(tail, (std::vector<ArchiveOp>{{1, block_n, 1}, {1, block_n + 1, 1}, {1, block_n + 2, 1},
                                                    {1, o + 152, 4}, {1, block_m, 10}, {1, block_n4, 12},
                                                    {5, 25, 49}}));
        }
        // Loaded into an object whose words differ from the saved ones in every byte (the
        // single bytes too): N = 0 leaves the table words.
        const uint32_t loaded = Object208(0x1E1111A1);
        CallThiscall(kSerialize208, loaded, {Archive(true)});
        EXPECT_EQ(cursor, stream.size());
        for (uint32_t at : {72u, 76u, 84u, 88u, 92u, 96u, 100u, 104u, 108u, 112u, 116u, 192u, 196u, 200u, 204u})
            EXPECT_EQ(ReadGuestU32(loaded + at), ReadGuestU32(o + at)) << at;
        for (uint32_t at : {80u, 81u, 120u, 121u, 164u}) EXPECT_EQ(ReadGuestU8(loaded + at), ReadGuestU8(o + at)) << at;
        EXPECT_EQ(ReadGuestU8(loaded + 82), 0x11u);  // the bytes beside +80 and +81 stay
        if (n == 0) {
            for (uint32_t at : {148u, 152u, 156u, 160u}) EXPECT_EQ(ReadGuestU32(loaded + at), 0x1E1111A1u + at);
        } else {
            EXPECT_EQ(ReadGuestU32(loaded + 152), 10u);
            const uint32_t m = ReadGuestU32(loaded + 148), n4 = ReadGuestU32(loaded + 156), nb = ReadGuestU32(loaded + 160);
            EXPECT_EQ(std::memcmp(GuestPtr(m), GuestPtr(block_m), 10), 0);
            EXPECT_EQ(std::memcmp(GuestPtr(n4), GuestPtr(block_n4), 12), 0);
            EXPECT_EQ(std::memcmp(GuestPtr(nb), GuestPtr(block_n), 3), 0);
            EXPECT_NE(m, block_m);
        }
    }
}

// The whole stream of an object208_b with N = 3, M = 10, step by step: each transfer,
// name index and member serialiser named by the field it moves (a block byte, a block, the
// placeholder outside the object: -1; the accounting: its first count, negated).
TEST_F(ClassesTest, Object208BStreamOrder) {
    const uint32_t o = Object208(0x5D100000);
    const uint32_t block_m = Memory(10, 0xB10D0000), block_n4 = Memory(12, 0xB4010000), block_n = Memory(4, 0xB1010000);
    WriteWords(o + 76, {3});
    WriteWords(o + 148, {block_m, 10, block_n4, block_n});
    std::vector<int> order;
    auto note = [&](uint32_t address) {
        if (address >= o && address < o + 208) order.push_back(int(address - o));
        else if (address >= block_n && address < block_n + 3) order.push_back(1000 + int(address - block_n));
        else if (address == block_m) order.push_back(2000);
        else if (address == block_n4) order.push_back(3000);
        else order.push_back(-1);
    };
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   note(a[0]);
                   Move(a[0], a[1]);
                   return 0u;
               }))});
    WriteWords(vtable + 20, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   order.push_back(-int(a[0]));
                   return 0u;
               }))});
    WriteWords(vtable + 28, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   note(a[0]);
                   Move(a[0], 4);
                   return c->ecx;
               }))});
    Fake(kArray12, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             note(a[1]);
             return a[0];
         }));
    Fake(kBaseSerialize, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             note(c->ecx);
             return a[0];
         }));
    CallThiscall(kSerialize208, o, {Archive(false)});
    // The name pair entry's own order, the rotation keys and the box array are the real
    // serialisers': an empty array shows as its accounting of 0 bytes.
    EXPECT_EQ(order, (std::vector<int>{0,   40,  44,  48,  52,  0,   56,   72,   76,   80,   -1,  81,
                                       84,  88,  92,  96,  100, 104, 120,  121,  108,  112,  116, 0,
                                       136, 164, 1000, 1001, 1002, 152, 2000, 3000, -25, 0,   180, 192,
                                       196, 200, 204}));
}

// The placeholder is four zero bytes when saved and dropped when loaded; +120 and +121
// come before +108.
TEST_F(ClassesTest, Object208BPlaceholderAndOrder) {
    const uint32_t o = Object208(0x5E000000);
    WriteWords(o + 76, {0});
    CallThiscall(kSerialize208, o, {Archive(false)});
    std::vector<uint32_t> addresses;
    for (const ArchiveOp& op : ops)
        if (op.slot == 1) addresses.push_back(op.a);
    // From +76 on: +76, +80, the placeholder (outside the object), +81, ...
    const auto from = std::find(addresses.begin(), addresses.end(), o + 76);
    ASSERT_LE(from + 15, addresses.end());
    const uint32_t placeholder = from[2];
    EXPECT_TRUE(placeholder < o || placeholder >= o + 208);
    std::vector<uint32_t> expected{76, 80, placeholder - o, 81, 84, 88, 92, 96, 100, 104, 120, 121, 108, 112, 116};
    EXPECT_EQ(std::vector<uint32_t>(from, from + 15), [&] {
        std::vector<uint32_t> v;
        for (uint32_t e : expected) v.push_back(o + e);
        return v;
    }());
    // The placeholder's four bytes in the stream are zero.
    const size_t at = positions.at(placeholder);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    std::memcpy(&stream[at], "\x11\x22\x33\x44", 4);
    const uint32_t loaded = Object208(0x1F000000);
    CallThiscall(kSerialize208, loaded, {Archive(true)});
    EXPECT_EQ(ReadGuestU8(loaded + 81), ReadGuestU8(o + 81));
    EXPECT_EQ(ReadGuestU32(loaded + 84), ReadGuestU32(o + 84));
}

// The archive that the name operation of +72 returns moves +76 and nothing else: every
// later step, the accounting and the name of +204 among them, goes through the archive the
// serialiser was given.
TEST_F(ClassesTest, Object208BOnlyN76GoesThroughTheNamedArchive) {
    const uint32_t o = Object208(0x5D200000);
    WriteWords(o + 76, {3});
    WriteWords(o + 148, {Memory(10, 0xB10E0000), 10, Memory(12, 0xB4020000), Memory(4, 0xB1020000)});
    const uint32_t archive = Archive(false);
    // The other archive, with its own transfer and name slots.
    const uint32_t other_vtable = AllocData(4 * 20), other = AllocData(64);
    for (uint32_t i = 0; i < 20; ++i) WriteWords(other_vtable + 4 * i, {ReadGuestU32(vtable + 4 * i)});
    std::vector<ArchiveOp> through_other;
    WriteWords(other_vtable + 4, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   through_other.push_back({1, a[0], a[1]});
                   return 0u;
               }))});
    WriteWords(other_vtable + 28, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   through_other.push_back({7, a[0]});
                   return c->ecx;
               }))});
    WriteWords(other, {other_vtable});
    std::vector<uint32_t> names;
    WriteWords(vtable + 28, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   names.push_back(a[0]);
                   Move(a[0], 4);
                   return other;
               }))});
    CallThiscall(kSerialize208, o, {archive});
    EXPECT_EQ(through_other, (std::vector<ArchiveOp>{{1, o + 76, 4}}));
    EXPECT_EQ(names, (std::vector<uint32_t>{o + 40, o + 44, o + 72, o + 204}));  // the entry's two names first
    EXPECT_NE(std::find(ops.begin(), ops.end(), ArchiveOp{5, 25, 49}), ops.end());
}

// Stored counts that would size a block wrongly end the load naming the routine.
TEST_F(ClassesTest, Object208BRefusesANegativeCount) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const uint32_t o = Object208(0x5F000000);
    WriteWords(o + 76, {3});
    WriteWords(o + 148, {Memory(4, 1), 0xFFFFFFFF, Memory(12, 2), Memory(4, 3)});
    for (uint32_t bad_n : {0xFFFFFFFFu, 0x20000000u}) {
        WriteWords(o + 76, {0});
        CallThiscall(kSerialize208, o, {Archive(false)});
        std::memcpy(&stream[positions.at(o + 76)], &bad_n, 4);
        const uint32_t loaded = Object208(0);
        const uint32_t archive = Archive(true);
        EXPECT_DEATH(CallThiscall(kSerialize208, loaded, {archive}), "000B9ED0.*object208_b_serialize");
    }
    // A good N with a negative M: refused once M is read, before its block is made.
    WriteWords(o + 76, {3});
    WriteWords(o + 152, {10});
    WriteWords(o + 148, {Memory(12, 4)});
    CallThiscall(kSerialize208, o, {Archive(false)});
    const uint32_t bad_m = 0xFFFFFFF0;
    std::memcpy(&stream[positions.at(o + 152)], &bad_m, 4);
    const uint32_t loaded = Object208(0);
    const uint32_t archive = Archive(true);
    EXPECT_DEATH(CallThiscall(kSerialize208, loaded, {archive}), "000B9ED0.*object208_b_serialize.*-16 of 1-byte");
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {
// The name funclet of array_holder12_serialize_b's frame, as the runtime enters it (ebp =
// that routine's frame): its name text in the error history, then the rethrow.
TEST_F(ClassesTest, TheHolderSerialiserNameFunclet) {
    constexpr uint32_t kFrame = 0x03E00100, kEntry = 0xb9bda;
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(kEntry, kFrame, kFrame - 0x40);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x24dff8u);
    EXPECT_EQ(history[0].return_address, kEntry + 0xF);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, kEntry + 0x1B);
}

// Its rethrow funclet: the caught text, from the catch slot [ebp-0x1c], is thrown again
// from the throw slot [ebp-0x18] with the text's throw information, returning to the name
// funclet's entry; nothing is appended.
TEST_F(ClassesTest, TheHolderSerialiserRethrowFunclet) {
    constexpr uint32_t kFrame = 0x03E00100, kEntry = 0xb9bc6;
    WriteWords(kFrame - 0x1c, {0x7E47B9C6});
    WriteWords(kFrame - 0x18, {0x5107C0DE});
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(kEntry, kFrame, kFrame - 0x40);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(t.object, kFrame - 0x18);
    EXPECT_EQ(ReadGuestU32(kFrame - 0x18), 0x7E47B9C6u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0xb9bdau);
}
}  // namespace TW_TEST_FILE_ID
