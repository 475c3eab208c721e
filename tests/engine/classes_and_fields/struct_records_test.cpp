// Structure records: construction, the destructors of the structure family, serialisation
// of the record and its bytecode; the release and copy of arrays of plain elements.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Tests call guest routines by address and compare guest memory, registers and recorded calls with
// expected words. RecordsTest puts recorders at the addresses of the lower-level routines, and
// SerializeTest and ClassBindTest add a fake vtable whose slots feed the routines and note when
// they are reached. A test builds a record word by word at byte offsets, clears the recorders,
// makes the call and then reads both the record and the recorders. The recorders are shared by all
// steps of one test, so what an earlier step left in them counts in the next check unless it is
// cleared first.
constexpr uint32_t kErrorDevice = 0x296194, kNameTable = 0x381030, kFile = 0x22a650;

// Shared base of the three fixtures. Its fakes only record, so the array members passed to 0x11f40
// and 0x12000 keep their contents, and one record can be destructed several times in a test.
struct RecordsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The mismatch test expects this word as the first argument of the report, which shows
        // that the routine reads the device from the global on its way.
        WriteGuestU32(kErrorDevice, 0x2e0e0e0);
        Fake(0x2f910, Recorder(4, &logs));
        // Notes the record and the vtable it holds at that moment. As each destructor level stores
        // its own vtable before it gets here, the sequence of second words tells which levels ran
        // and in what order.
        Fake(0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({c->ecx, ReadGuestU32(c->ecx)});
                 return 0u;
             }));
        // These pairs are built the other way round: the routine's address comes first and the
        // object in ecx second. A pair that starts with a record's address therefore comes from
        // 0x36cb0.
        Fake(0x119d0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({0x119d0, c->ecx});
                 return 0u;
             }));
        Fake(0x11f40, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({0x11f40, c->ecx});
                 return 0u;
             }));
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({0x12000, c->ecx});
                 return 0u;
             }));
        // Takes the memory and its size, so a deleting destructor can be checked for the size it
        // passes without anything being freed.
        Fake(0x11a40, Recorder(2, &frees));
    }
    std::vector<RecordedCall> logs, frees;
    std::vector<std::pair<uint32_t, uint32_t>> calls;
};

TEST_F(RecordsTest, ArrayReleaseFreesStorageAndZeroes) {
    // The removal (the real one) empties the array; the storage is then freed in any case.
    // The removal closes the gap from the element after the last: its source shows the
    // element size each release passes.
    for (auto [entry, size] : {std::pair{0x17f50u, 8u}, std::pair{0x18080u, 4u}, std::pair{0x18130u, 12u}}) {
        SCOPED_TRACE(entry);
        uint32_t a = MakeArray(0, 5, 7);
        // The storage is sized for 12-byte elements for all three entries. That is the largest of
        // the three sizes, so the end of the five elements lies inside the block for the 4-byte
        // and 8-byte releases too.
        CallThiscall(0x30330, a, {12});
        uint32_t data = ReadGuestU32(a);
        ASSERT_NE(data, 0u);
        // Sizing the array has itself gone through the allocator, so both recorders are emptied to
        // leave only what the release does.
        allocator_calls.clear();
        memcpys.clear();
        CallThiscall(entry, a);
        EXPECT_EQ(Array(a), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(memcpys.size(), 1u);
        // Destination, source and length. All five elements go, so nothing is left to move and the
        // length is 0, but the source still gives the element size away: data + 40 for 8 bytes,
        // data + 20 for 4 and data + 60 for 12.
        EXPECT_EQ(memcpys[0].args, (std::vector<uint32_t>{data, data + 5 * size, 0}));
        ASSERT_FALSE(allocator_calls.empty());
        // Slot 2 is the allocator's free, the word at +8 of its vtable. It has to be the last
        // allocator call, and its block must be gone from the heap.
        EXPECT_EQ(allocator_calls.back().slot, 2);
        EXPECT_EQ(heap_blocks.count(allocator_calls.back().block), 0u);
    }
    // No storage: nothing freed, and the spare max is cleared by the release itself.
    allocator_calls.clear();
    uint32_t empty = MakeArray(0, 0, 7);
    CallThiscall(0x18080, empty);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(asserts.empty());
    // A negative count fails line 502; the removal of it from 0 moves nothing and goes on.
    CallThiscall(0x18080, MakeArray(0, 0xFFFFFFFF, 0));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    // A report that changes the count: the removal of the count read first would move bytes
    // outside the array, and the program stops.
    const uint32_t changed = MakeArray(0, 0xFFFFFFFF, 0);
    // Takes the place of the fixture's recording fake, so asserts gets nothing from here on. With
    // the count still -1 the part behind the removed range is -1 - (-1) = 0 elements; once the
    // report has stored 0xFFFFFFFD, or -3, it is -3 - (-1) = -2.
    Fake(kAssertFail, Cdecl(3, [changed](GuestContext*, const std::vector<uint32_t>&) {
             WriteGuestU32(changed + 4, 0xFFFFFFFD);
             return 0u;
         }));
    for (uint32_t entry : {0x17f50u, 0x18080u, 0x18130u}) {
        // Each entry has to start from -1 again to reach the assertion, whatever the round before
        // left in this process.
        WriteGuestU32(changed + 4, 0xFFFFFFFF);
        EXPECT_DEATH(CallThiscall(entry, changed), "the removal lies outside the array") << std::hex << entry;
    }
}

// 0x17f50 has entries at its assertion step (0x17f9b) and just before its removal call
// (0x17fab), 0x18130 one at its assertion step (0x18185): the calls after them return past
// them, inside the routine.
TEST_F(RecordsTest, ArrayReleasesCallFromPastTheirInnerEntries) {
    // The global holds the allocator object, whose first word is the vtable. The original free has
    // to be read before the slot is overwritten, or the hook below would forward to itself.
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    uint32_t free_slot = ReadGuestU32(vtable + 8);
    std::vector<uint32_t> free_returns;
    WriteGuestU32(vtable + 8, FakeAt([&](GuestContext* c) {
        // On entry the top of the stack is the return address, which tells where in the release
        // the call was made. The hook leaves registers and stack alone, so the original free sees
        // the call as if it had been made directly.
        free_returns.push_back(ReadGuestU32(c->esp));
        LookupGuestFunction(free_slot)(c);
    }));
    struct Row {
        uint32_t entry, element_size, assertion_entry, removal_entry, next_routine;
    };
    // 0x18130 has one inner entry, so the same address bounds both its assertion call and its free
    // call. The last column is where the next routine begins, the upper limit for a return address
    // that still belongs to this one.
    for (Row r : {Row{0x17f50, 8, 0x17f9b, 0x17fab, 0x18000}, Row{0x18130, 12, 0x18185, 0x18185, 0x18200}}) {
        SCOPED_TRACE(r.entry);
        asserts.clear();
        free_returns.clear();
        // A count of -1 leads to the assertion step while the null storage leaves nothing to free.
        CallThiscall(r.entry, MakeArray(0, 0xFFFFFFFF, 0));
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_GT(asserts[0].return_address, r.assertion_entry);
        EXPECT_LT(asserts[0].return_address, r.next_routine);
        uint32_t a = MakeArray(0, 2, 2);
        CallThiscall(0x30330, a, {r.element_size});
        CallThiscall(r.entry, a);
        // free_returns is not cleared between the two releases, so a size of 1 also shows that the
        // one with null storage never reached the free.
        ASSERT_EQ(free_returns.size(), 1u);
        EXPECT_GT(free_returns[0], r.removal_entry);
        EXPECT_LT(free_returns[0], r.next_routine);
    }
}

TEST_F(RecordsTest, AssignEightByteArrayCopiesExactly) {
    uint32_t src = MakeArray(0, 3, 3);
    CallThiscall(0x30330, src, {8});
    // Six words are three elements of 8 bytes. Each word is different, so a copy with a wrong
    // element size or a shifted start would show.
    for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(ReadGuestU32(src) + 4 * i, 0x5a000 + i);
    // The target starts larger than the source, 9 elements against 3, so the test can tell an
    // exact fit from storage that was merely big enough and kept.
    uint32_t dst = MakeArray(0, 9, 9);
    CallThiscall(0x30330, dst, {8});
    EXPECT_EQ(CallThiscall(0x18000, dst, {src}), dst);
    EXPECT_EQ(ReadGuestU32(dst + 4), 3u);
    EXPECT_EQ(ReadGuestU32(dst + 8), 3u);   // exactly the source's count, no spare room
    EXPECT_EQ(heap_blocks.at(ReadGuestU32(dst)), 24u);  // reallocated to 3 elements of 8 bytes
    EXPECT_EQ(ReadWords(ReadGuestU32(dst), 6), ReadWords(ReadGuestU32(src), 6));
    // Self-assignment changes nothing; an empty source leaves {.., 0, 0}.
    allocator_calls.clear();
    // No allocator call may happen here: releasing the target first would destroy the source, as
    // they are the same array.
    EXPECT_EQ(CallThiscall(0x18000, dst, {dst}), dst);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(ReadGuestU32(dst + 4), 3u);
    CallThiscall(0x18000, dst, {MakeArray(0, 0, 0)});
    EXPECT_EQ(ReadGuestU32(dst + 4), 0u);
    EXPECT_EQ(ReadGuestU32(dst + 8), 0u);
}

TEST_F(RecordsTest, DestructorsRunDerivedToBase) {
    // One row for each record kind: the destructor, its deleting form, the vtable, the size passed
    // to the free, and the calls expected in order.
    struct Row { uint32_t destruct, del, vtable, size; std::vector<std::pair<uint32_t, uint32_t>> after; };
    // One block serves all rows, so it has the size of the largest record, 1160 bytes.
    const uint32_t r = AllocData(1160);
    // The second and third kinds pass through 0x22aac8 after their own vtable, so they share the
    // first kind's level and its array at +72. The fourth does not: it goes from its own vtable
    // straight to the base step and has its array at +52.
    const std::vector<Row> rows{
        {0x16a80, 0x16b40, 0x22aac8, 112, {{r, 0x22aac8}, {0x11f40, r + 72}, {0x119d0, r}}},
        {0x16bb0, 0x16b80, 0x22ab58, 132, {{r, 0x22ab58}, {r, 0x22aac8}, {0x11f40, r + 72}, {0x119d0, r}}},
        {0x16c00, 0x16c70, 0x22abe0, 1160, {{r, 0x22abe0}, {r, 0x22aac8}, {0x11f40, r + 72}, {0x119d0, r}}},
        {0x16ce0, 0x16cc0, 0x22ac68, 64, {{r, 0x22ac68}, {0x12000, r + 52}, {0x119d0, r}}},
    };
    for (const Row& row : rows) {
        calls.clear();
        CallThiscall(row.destruct, r);
        EXPECT_EQ(calls, row.after) << std::hex << row.destruct;
        // Deleting: bit 0 clear keeps the memory; set frees it with the record's size.
        frees.clear();
        // The flag 2 has bit 0 clear and 3 has it set. The other bit is set in both, so a routine
        // that tested the whole flag for non-zero would fail the first check.
        EXPECT_EQ(CallThiscall(row.del, r, {2}), r);
        EXPECT_TRUE(frees.empty());
        EXPECT_EQ(CallThiscall(row.del, r, {3}), r);
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{r, row.size}));
    }
    // The flag test entry of the function record's deleting destructor: esi = the record.
    frees.clear();
    PrepareCall({1});
    // This entry lies behind the push of esi, so the stack must look as if that had happened: the
    // saved esi on top, then the return address, then the flag 1.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5e5e5e5e);   // the saved esi
    ctx.esi = r;
    // A useless ecx shows that from here on the record is taken from esi alone.
    ctx.ecx = 0xBAD0BAD0;
    LookupGuestFunction(0x16b8d)(&ctx);
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(ctx.esi, 0x5e5e5e5eu);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{r, 132}));
}

TEST_F(RecordsTest, Constructors) {
    // Static: the object header, then +44..+56 zero, +60 the size, the ten words +72..+108 zero.
    std::vector<uint32_t> header;
    Fake(0x35d40, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             // The fake notes the four header arguments and returns the object, but writes
             // nothing, so each changed word in the record comes from the constructor under test.
             header = a;
             return c->ecx;
         }));
    uint32_t s = AllocData(112);
    // Each word is filled with a pattern that holds its own offset, for instance 0xEEEE0028 at
    // +40, so a word the constructor leaves alone can be told from one it clears.
    for (uint32_t off = 40; off < 112; off += 4) WriteGuestU32(s + off, 0xEEEE0000 + off);
    EXPECT_EQ(CallThiscall(0x16d40, s, {0x1111, 0x2c, 0x7a1, 0x3e0000, 0x4004}), s);
    // The constructor takes five arguments and hands on four. The first of them is 0, the 0x1111
    // it was given does not reach the header, and 0x2c goes to +60 instead.
    EXPECT_EQ(header, (std::vector<uint32_t>{0, 0x7a1, 0x3e0000, 0x4004}));
    EXPECT_EQ(ReadGuestU32(s), 0x22aac8u);
    EXPECT_EQ(ReadGuestU32(s + 40), 0xEEEE0028u);   // left for the link step
    EXPECT_EQ(ReadWords(s + 44, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0x2c}));
    EXPECT_EQ(ReadGuestU32(s + 64), 0xEEEE0040u);
    EXPECT_EQ(ReadGuestU32(s + 68), 0xEEEE0044u);
    EXPECT_EQ(ReadWords(s + 72, 10), std::vector<uint32_t>(10, 0));

    // Run time: from a super structure its slot 26 size; without one, 0.
    Fake(0x36b00, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    uint32_t vt = AllocData(40 * 4), super = AllocData(112);
    WriteGuestU32(super, vt);
    // 0x1d4 can reach +60 only through this virtual call, because the super structure's own memory
    // does not hold it.
    WriteGuestU32(vt + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1d4u; })));
    uint32_t t = AllocData(112);
    // The word at +32 must be copied to +68, and the array words at +72 start as 1, 2, 3 to show
    // that they are cleared.
    WriteWords(t + 32, {0x5151});
    WriteWords(t + 72, {1, 2, 3});
    EXPECT_EQ(CallThiscall(0x16da0, t, {super}), t);
    EXPECT_EQ(ReadGuestU32(t), 0x22aac8u);
    EXPECT_EQ(ReadGuestU32(t + 40), super);
    EXPECT_EQ(ReadGuestU32(t + 60), 0x1d4u);
    EXPECT_EQ(ReadGuestU32(t + 68), 0x5151u);
    EXPECT_EQ(ReadWords(t + 72, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Constructing over the same record shows that +40 and +60 are both written in this case as
    // well: without a super structure, 0 replaces the earlier pointer and 0x1d4.
    CallThiscall(0x16da0, t, {0});
    EXPECT_EQ(ReadGuestU32(t + 40), 0u);
    EXPECT_EQ(ReadGuestU32(t + 60), 0u);
    EXPECT_EQ(CallThiscall(0x16ae0, t), 0u);
    WriteGuestU32(t + 40, 0x4040);
    EXPECT_EQ(CallThiscall(0x16ae0, t), 0x4040u);
}

TEST_F(RecordsTest, FormattedNameUsesTheNameEntry) {
    std::vector<RecordedCall> formats;
    // An address inside the buffer area rather than its start, so the result must be the pointer
    // handed out by this call and not a fixed address.
    Fake(0x30540, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2fce18u + 0x800; }));
    // The formatter answers with its character count, not the buffer.
    Fake(0x138d0, [&](GuestContext* c) {
        // On entry the return address is at esp and the arguments follow from esp + 4. Only the
        // return address is popped at the end, as a cdecl caller removes its own arguments.
        formats.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                  ReadGuestU32(c->esp + 12)}});
        c->eax = 5;
        c->esp += 4;
    });
    uint32_t names = AllocData(64), entry = AllocData(32);
    WriteGuestU32(kNameTable, names);
    WriteGuestU32(names + 4 * 9, entry);
    uint32_t s = AllocData(112);
    // The index 9 selects the word at names + 36, which points to the entry, and the text handed
    // to the formatter starts 12 bytes into that entry.
    WriteGuestU32(s + 32, 9);
    EXPECT_EQ(CallThiscall(0x16af0, s), 0x2fce18u + 0x800);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].args, (std::vector<uint32_t>{0x2fce18u + 0x800, 0x22ab50, entry + 12}));
}

// A structure record with a vtable whose slot 32 consumes `step` bytes per expression and
// whose slot 28 records the post-load; archive slots 6 and 7 move four bytes.
struct SerializeTest : RecordsTest {
    void SetUp() override {
        RecordsTest::SetUp();
        // The header step moves no bytes here, so the archive starts directly with the word at
        // +40.
        Fake(0x36fe0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        vtable = AllocData(40 * 4);
        // The fake gets the address of the index and moves it on by step without reading any
        // bytecode. The loop in the routine is thus driven by the count alone: with 9 bytes and a
        // step of 3 it is called at 0, 3 and 6.
        WriteGuestU32(vtable + 32 * 4, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          const uint32_t i = ReadGuestU32(a[0]);
                          expressions.push_back(i);
                          WriteGuestU32(a[0], i + step);
                          return 0u;
                      })));
        WriteGuestU32(vtable + 28 * 4, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          post_loads.push_back(a);
                          return 0u;
                      })));
    }
    uint32_t Archive(bool loading) {
        uint32_t a = MakeArchive(loading, !loading);
        uint32_t vt = ReadGuestU32(a);
        for (int slot : {6, 7})
            WriteGuestU32(vt + 4 * slot, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& v) {
                              // The word at +16 of the archive decides the direction: non-zero
                              // reads from archive_bytes, zero appends to it. Both go byte by byte
                              // with the lowest byte first, and reading past the end throws from
                              // at().
                              if (ReadGuestU32(c->ecx + 16)) {
                                  uint32_t w = 0;
                                  for (int i = 0; i < 4; ++i) w |= uint32_t(archive_bytes.at(archive_read_position++)) << (8 * i);
                                  WriteGuestU32(v[0], w);
                              } else {
                                  for (int i = 0; i < 4; ++i) archive_bytes.push_back(ReadGuestU8(v[0] + i));
                              }
                              return c->ecx;
                          })));
        return a;
    }
    // As the construction leaves it: its fields zeroed past the header.
    uint32_t Record() {
        uint32_t r = AllocData(112);
        WriteGuestU32(r, vtable);
        for (uint32_t k = 40; k < 112; k += 4) WriteGuestU32(r + k, 0);
        return r;
    }
    uint32_t vtable = 0, step = 3;
    std::vector<uint32_t> expressions;
    std::vector<std::vector<uint32_t>> post_loads;
};

TEST_F(SerializeTest, RoundTripThroughMemoryArchive) {
    uint32_t r = Record();
    // The low byte of each word is a serial number and the high byte its offset read as decimal
    // digits. In the saved bytes 07 before 06 then shows that +88 goes before +84.
    WriteWords(r + 40, {0x4101, 0x4402, 0, 0x5203, 0x5604, 0, 0, 0x6805});
    WriteWords(r + 84, {0x8406, 0x8807});
    CallThiscall(0x30330, r + 72, {1});
    WriteWords(r + 76, {9, 9});
    uint32_t save = Archive(false);
    CallThiscall(0x17460, r, {save});
    EXPECT_EQ(expressions, (std::vector<uint32_t>{0, 3, 6}));
    // Saving must not run the post-load step, and an index that ends exactly on the count of 9
    // must not be reported.
    EXPECT_TRUE(logs.empty() && post_loads.empty() && asserts.empty());
    EXPECT_EQ(ReadGuestU32(r + 76), 9u);
    // In package order: +40, +44, +52, +56, +68, then +88 before +84, then the count.
    ASSERT_GE(archive_bytes.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(archive_bytes.begin(), archive_bytes.begin() + 32),
              (std::vector<uint8_t>{0x01, 0x41, 0, 0, 0x02, 0x44, 0, 0, 0x03, 0x52, 0, 0, 0x04, 0x56, 0, 0,
                                    0x05, 0x68, 0, 0, 0x07, 0x88, 0, 0, 0x06, 0x84, 0, 0, 9, 0, 0, 0}));

    expressions.clear();
    uint32_t back = Record();
    WriteWords(back + 72, {0, 0, 0});
    uint32_t load = Archive(true);
    CallThiscall(0x17460, back, {load});
    for (uint32_t off : {40u, 44u, 52u, 56u, 68u, 84u, 88u}) EXPECT_EQ(ReadGuestU32(back + off), ReadGuestU32(r + off)) << off;
    EXPECT_EQ(ReadGuestU32(back + 76), 9u);
    // Growth may leave spare room, so the max is only bounded from below. The bytecode has 1-byte
    // elements, so the size of the block must equal whatever max was chosen.
    EXPECT_GE(guest::S32(ReadGuestU32(back + 80)), 9);
    ASSERT_TRUE(heap_blocks.count(ReadGuestU32(back + 72)));   // storage sized to the grown max
    EXPECT_EQ(heap_blocks[ReadGuestU32(back + 72)], ReadGuestU32(back + 80));
    EXPECT_EQ(expressions, (std::vector<uint32_t>{0, 3, 6}));
    ASSERT_EQ(post_loads.size(), 1u);
    EXPECT_EQ(post_loads[0], (std::vector<uint32_t>{load, 1}));
    // The load must take exactly what the save wrote; a field transferred in one direction alone
    // would leave the position short of the end.
    EXPECT_EQ(archive_read_position, archive_bytes.size());
}

TEST_F(SerializeTest, BytecodeCountMismatchReportedOnce) {
    struct Row { uint32_t count, step, reached; };
    // 7 with a step of 4 goes 0, 4, 8 and passes the count; 5 with a step of 6 ends at 6; 0 runs
    // no expression and agrees with the count. 0xFFFFFFFE is -2 when signed, so the loop does not
    // run, yet 0 differs from the stored count and is reported.
    for (Row row : {Row{7, 4, 8}, Row{5, 6, 6}, Row{0, 4, 0}, Row{0xFFFFFFFE, 4, 0}}) {
        logs.clear();
        post_loads.clear();
        expressions.clear();
        step = row.step;
        archive_bytes.clear();
        archive_read_position = 0;
        uint32_t r = Record();
        WriteWords(r + 68, {0x6805});
        WriteWords(r + 76, {row.count});
        Archive(false);  // fresh bytes: field, refs, values and the count as saving writes them
        archive_bytes.clear();
        // Five words of 0x11111111. The last one becomes the name at +68, which therefore is not
        // zero after the load.
        for (int i = 0; i < 4 * 5; ++i) archive_bytes.push_back(0x11);   // +40, +44, +52, +56, +68
        for (int i = 0; i < 8; ++i) archive_bytes.push_back(0);          // +88, +84
        for (int i = 0; i < 4; ++i) archive_bytes.push_back(uint8_t(row.count >> (8 * i)));
        uint32_t load = Archive(true);
        CallThiscall(0x17460, r, {load});
        // A negative count leaves an empty array, while the report still carries the count as it
        // was stored.
        EXPECT_EQ(ReadGuestU32(r + 76), guest::S32(row.count) > 0 ? row.count : 0u);
        if (row.reached == row.count) {
            EXPECT_TRUE(logs.empty());
        } else {  // one report: index reached, stored count
            ASSERT_EQ(logs.size(), 1u) << row.count;
            EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x2e0e0e0, 0x22afe0, row.reached, row.count}));
        }
        // The post-load step runs once in every row, whether or not the count was reported.
        EXPECT_EQ(post_loads.size(), 1u);
    }
}

TEST_F(SerializeTest, ZeroNameAfterTransferFailsLine671) {
    // Record() leaves +68 at zero, which is all the assertion needs; the count is zero too, so the
    // bytecode loop adds nothing.
    uint32_t r = Record();
    uint32_t save = Archive(false);
    CallThiscall(0x17460, r, {save});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22b048, kFile, 671}));
}

// Class records: a vtable whose slot 26 gives the instance size and slot 28 records the
// link; the object-system steps that binding calls are recorded in order.
struct ClassBindTest : RecordsTest {
    void SetUp() override {
        RecordsTest::SetUp();
        for (uint32_t a : {0x40540u, 0x36da0u}) Fake(a, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back({0x33280, a[0], a[1]});
                 // The word written here is expected at +1188 of the class afterwards, where the
                 // address of the text was before the call.
                 WriteGuestU32(c->ecx, 0x777);
                 return c->ecx;
             }));
        Fake(0x37660, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back({0x37660, c->ecx, a[0]});
                 return 0u;
             }));
        Fake(0x3dc70, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The arguments are joined with OR, so a recorded 0 proves that all three are
                 // zero.
                 steps.push_back({0x3dc70, c->ecx, a[0] | a[1] | a[2]});
                 return 0u;
             }));
        Fake(0x39ce0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back({0x39ce0, c->ecx, a[0] | a[1]});
                 return 0u;
             }));
        constructor = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            // 0x5c here and 0x28 below are mere tags that tell these steps apart from those
            // recorded by their address.
            steps.push_back({0x5c, c->ecx, 0});
            return 0u;
        }));
        vtable = AllocData(40 * 4);
        WriteGuestU32(vtable + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x34u; })));
        WriteGuestU32(vtable + 28 * 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          steps.push_back({0x28, c->ecx, a[1]});
                          // The archive's words are copied during the call, so the later check
                          // does not depend on what that memory holds after the binding returns.
                          link_archive = ReadWords(a[0], 12);
                          return 0u;
                      })));
    }
    uint32_t Class(uint32_t parent) {
        uint32_t c = AllocData(1280);
        WriteGuestU32(c, vtable);
        for (uint32_t k = 40; k < 1280; k += 4) WriteGuestU32(c + k, 0);  // as allocated: no fields, flags or defaults
        WriteGuestU32(c + 40, parent);
        WriteGuestU32(c + 1188, 0x229914);
        WriteGuestU32(c + 1256, constructor);
        return c;
    }
    uint32_t vtable = 0, constructor = 0;
    std::vector<std::vector<uint32_t>> steps;
    std::vector<uint32_t> link_archive;
};

TEST_F(ClassBindTest, BindStepsAndInheritedFlags) {
    uint32_t parent = Class(0);
    // All bits are set in the parent, so whatever reaches the child is exactly the mask of
    // inherited flags, 0xF6EC. Together with the child's own 0x10001 that makes 0x1F6ED.
    WriteGuestU32(parent + 1160, 0xFFFFFFFF);
    uint32_t c = Class(parent);
    WriteGuestU32(c + 32, 0x4141);
    WriteGuestU32(c + 1160, 0x10001);
    CallThiscall(0x17ac0, c);
    EXPECT_EQ(ReadGuestU32(c + 68), 0x4141u);   // the structure step ran
    EXPECT_EQ(ReadGuestU32(c + 1188), 0x777u);
    EXPECT_EQ(ReadGuestU32(c + 1160), 0x10001u | 0xF6ECu);
    // The block of defaults is a byte array at +1240: count and max both equal the 0x34 that slot
    // 26 returns.
    EXPECT_EQ(ReadGuestU32(c + 1244), 0x34u);
    EXPECT_EQ(ReadGuestU32(c + 1248), 0x34u);
    const uint32_t d = ReadGuestU32(c + 1240);
    ASSERT_NE(d, 0u);
    // The parent's static constructor is the same one: not run again.
    EXPECT_EQ(steps, (std::vector<std::vector<uint32_t>>{{0x33280, 0x229914, 1}, {0x37660, d, c}, {0x28, c, 0},
                                                         {0x3dc70, d, 0}, {0x39ce0, d, 0}}));
    EXPECT_EQ(link_archive, (std::vector<uint32_t>{0x2295c0, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0}));
    EXPECT_TRUE(asserts.empty());

    // A root class runs its own; a parent with another one too. Flags are only added.
    steps.clear();
    uint32_t root = Class(0);
    WriteGuestU32(root + 1160, 0x1);
    CallThiscall(0x17ac0, root);
    // The static constructor runs on the defaults as the third step, after 0x37660 and before the
    // link.
    EXPECT_EQ(steps.at(2), (std::vector<uint32_t>{0x5c, ReadGuestU32(root + 1240), 0}));
    EXPECT_EQ(ReadGuestU32(root + 1160), 0x1u);
    steps.clear();
    // This address is only compared with the child's constructor. As they differ, the child runs
    // its own.
    WriteGuestU32(parent + 1256, 0x4b140);
    // 0x0913 is what 0xF6EC leaves of the low 16 bits, so nothing may be passed on and the child's
    // flags stay 0.
    WriteGuestU32(parent + 1160, 0x0913);   // no bit of the mask
    uint32_t other = Class(parent);
    CallThiscall(0x17ac0, other);
    EXPECT_EQ(steps.at(2)[0], 0x5cu);
    EXPECT_EQ(ReadGuestU32(other + 1160), 0u);
}

// An exception passing the binding adds its text and the class's name text.
TEST_F(ClassBindTest, ExceptionsNameTheClass) {
    std::vector<RecordedCall> lines;
    Fake(0x302a0, Recorder(4, &lines));
    uint32_t names = AllocData(4 * 0x50), entry = AllocData(32);
    WriteGuestU32(kNameTable, names);
    WriteGuestU32(names + 4 * 0x4d, entry);
    // Replaces the link step, so the exception starts in the middle of the binding, after the
    // class's name is already known from +32.
    WriteGuestU32(vtable + 28 * 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuards(c);
                      return 0u;
                  })));
    uint32_t c = Class(0);
    WriteGuestU32(c + 32, 0x4d);
    CallThiscall(0x17ac0, c);
    // The order matters: the routine's own text comes first, then the class's name from 12 bytes
    // into entry 0x4d.
    ExpectLines(lines, {{0x229994, 0x22b1dc}, {0x22a69c, entry + 12}});
}

TEST_F(ClassBindTest, DefaultsSizeMismatchFailsLine491) {
    uint32_t c = Class(0);
    // While the count at +1244 is 0 the answer is 0x34, and the block is sized to that. When the
    // check asks again the count is no longer 0, the answer is 0x38, and the two differ.
    WriteGuestU32(vtable + 26 * 4, FakeAt(Stdcall(0, [c](GuestContext*, const std::vector<uint32_t>&) {
                      // The size grows between the sizing and the check.
                      return ReadGuestU32(c + 1244) == 0 ? 0x34u : 0x38u;
                  })));
    CallThiscall(0x17ac0, c);
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
}

TEST_F(ClassBindTest, DestroyEmptiesAndSecondDestroyPassesNoNullDefaults) {
    std::vector<std::vector<uint32_t>> destroyed;
    Fake(0x375b0, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             destroyed.push_back(a);
             return 0u;
         }));
    Fake(0x3b650, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    // The text assignment below needs a real length, so this fake counts the 16-bit units up to
    // the terminating zero.
    Fake(0x13610, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {   // wcs_length
             uint32_t n = 0;
             while (ReadGuestU16(a[0] + 2 * n) != 0) ++n;
             return n;
         }));
    uint32_t c = Class(0);
    for (uint32_t off : {1204u, 1216u, 1228u}) {
        WriteWords(c + off, {0, 3, 3});
        CallThiscall(0x30330, c + off, {12});
    }
    CallThiscall(0x17ac0, c);
    // The address has to be read before the destroy, which empties this array.
    const uint32_t d = ReadGuestU32(c + 1240);
    uint32_t text = AllocData(16);
    WriteWideText(text, u"x");
    CallThiscall(0x15770, c + 1260, {text});
    WriteWords(c + 72, {0, 4, 4});
    CallThiscall(0x30330, c + 72, {1});

    CallThiscall(0x17d00, c);
    // The old defaults are handed over once, together with their class.
    EXPECT_EQ(destroyed, (std::vector<std::vector<uint32_t>>{{d, c}}));
    for (uint32_t off : {1204u, 1216u, 1228u, 1240u}) {
        EXPECT_EQ(ReadGuestU32(c + off + 4), 0u) << off;
        EXPECT_EQ(ReadGuestU32(c + off + 8), 0u) << off;
    }
    EXPECT_EQ(ReadGuestU32(c + 1264), 0u);   // the empty text
    EXPECT_EQ(ReadGuestU32(c + 76), 0u);     // the structure level emptied the bytecode
    CallThiscall(0x17d00, c);
    // The first destroy left the defaults empty, so the second has nothing to hand over and the
    // count stays at 1.
    EXPECT_EQ(destroyed.size(), 1u);
}

TEST_F(ClassBindTest, RecordDestructorOrderAndDelete) {
    uint32_t c = Class(0);
    for (uint32_t off : {1192u, 1204u, 1216u, 1228u}) {
        WriteWords(c + off, {0, 2, 2});
        CallThiscall(0x30330, c + off, {12});
    }
    CallThiscall(0x188d0, c);
    // The text, then the default block (both here recorded), then the arrays, then the
    // state and structure levels.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{c, 0x22b2f0}, {0x12000, c + 1260},
                                                                {0x11f40, c + 1240}, {c, 0x22abe0},
                                                                {c, 0x22aac8}, {0x11f40, c + 72}, {0x119d0, c}}));
    for (uint32_t off : {1192u, 1204u, 1216u, 1228u}) EXPECT_EQ(Array(c + off), (std::vector<uint32_t>{0, 0, 0}));
    // Deleting destructs the same record again, now with its arrays already empty, and passes the
    // full 1280 bytes that Class() allocates.
    EXPECT_EQ(CallThiscall(0x188a0, c, {1}), c);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{c, 1280}));
}

TEST_F(ClassBindTest, PrefixedNameAndInternalConstructors) {
    std::vector<RecordedCall> formats;
    Fake(0x30540, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2fce18u; }));
    Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {   // wcs_compare_nocase
             std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
             for (auto* t : {&x, &y})
                 for (auto& ch : *t) ch = static_cast<char16_t>(std::tolower(ch));
             // Only equal or not equal is answered; the fake gives no sort order.
             return x == y ? 0u : 1u;
         }));
    Fake(0x138d0, Recorder(4, &formats));
    uint32_t names = AllocData(64);
    WriteGuestU32(kNameTable, names);
    const char16_t* texts[] = {u"Object", u"Actor", u"pAWN", u"Pawn"};
    // Entry i gets index i + 1, so index 0 stays unused: 1 is Object, 2 Actor, 3 pAWN and 4 Pawn.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t e = AllocData(32);
        WriteWideText(e + 12, texts[i]);
        WriteGuestU32(names + 4 * (i + 1), e);
    }
    WriteWideText(0x22b38c, u"Pawn");
    // The chain is actor, then pawn, then object. The middle class bears the name pAWN, so the
    // match with the Pawn text written above must ignore case and must look at parents too.
    uint32_t object = Class(0), pawn = Class(object), actor = Class(pawn);
    WriteGuestU32(object + 32, 1);
    WriteGuestU32(pawn + 32, 3);
    WriteGuestU32(actor + 32, 2);
    EXPECT_EQ(CallThiscall(0x18830, actor), 0x2fce18u);
    CallThiscall(0x18830, object);
    ASSERT_EQ(formats.size(), 2u);
    const uint32_t name_of = ReadGuestU32(names + 8) + 12;
    EXPECT_EQ(formats[0].args, (std::vector<uint32_t>{0x2fce18, 0x22b37c, 0x22b378, name_of}));
    // The object class has no such class in its chain and gets the other prefix. Only the prefix
    // argument differs in kind, as the first call got 0x22b378.
    EXPECT_EQ(formats[1].args[2], 0x22b388u);

    Fake(0x36b00, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    struct Row { uint32_t entry, vtable, array; };
    // Each routine constructs in the memory it is given and returns it. The last column is where
    // that kind keeps its array, +72 or +52, the same offsets the destructors use.
    for (Row r : {Row{0x18370, 0x22aac8, 72}, Row{0x18380, 0x22ab58, 72}, Row{0x18390, 0x22abe0, 72},
                  Row{0x183a0, 0x22ac68, 52}}) {
        uint32_t m = AllocData(112);
        WriteWords(m + r.array, {7, 8, 9});
        EXPECT_EQ(CallCdecl(r.entry, {m}), m);
        EXPECT_EQ(ReadGuestU32(m), r.vtable);
        EXPECT_EQ(ReadWords(m + r.array, 3), (std::vector<uint32_t>{0, 0, 0}));
        // A null address is returned as it is, with nothing constructed.
        EXPECT_EQ(CallCdecl(r.entry, {0}), 0u);
    }
    // After the load of the address into ecx.
    uint32_t m = AllocData(112);
    // The stack argument is deliberately wrong: this entry lies behind the point where it is
    // loaded, so the record must come from ecx.
    PrepareCall({0xBAD0});
    ctx.ecx = m;
    LookupGuestFunction(0x18394)(&ctx);
    EXPECT_EQ(ctx.eax, m);
    EXPECT_EQ(ReadGuestU32(m), 0x22abe0u);
}

// Entries that run into a routine from the bytes before it, and the constructor's end.
TEST_F(RecordsTest, RunInEntriesAndTheConstructorsEnd) {
    // 0x1812e: the release of a 12-byte array.
    uint32_t a = MakeArray(0, 2, 2);
    CallThiscall(0x30330, a, {12});
    CallThiscall(LookupGuestFunction(0x1812e), a);
    EXPECT_EQ(Array(a), (std::vector<uint32_t>{0, 0, 0}));
    // 0x16df5: the bytecode emptied, esi the record and saved: eax = the record.
    uint32_t r = AllocData(112);
    PrepareCall({0xBAD0});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5e5e5e5e);
    ctx.esi = r;
    // eax starts as 0, so finding the record there afterwards shows that the routine itself put it
    // there.
    ctx.eax = 0;
    LookupGuestFunction(0x16df5)(&ctx);
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(ctx.esi, 0x5e5e5e5eu);
    EXPECT_EQ(ctx.esp, kStackTop);   // the argument popped
    // 0x18319: a bare return.
    PrepareCall({});
    LookupGuestFunction(0x18319)(&ctx);
    // Only the return address was on the stack, so a bare return brings esp back to the top.
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
