// Allocation wrappers and growable arrays through the guest fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using ArrayTest = EngineFixture;

constexpr uint32_t kAdd = 0x11560;
constexpr uint32_t kReallocTag = 0x231348;

TEST_F(ArrayTest, AddFollowsTheGrowthRule) {
    struct Case {
        uint32_t count, max, n, size, exact;
        uint32_t new_max;
        bool reallocates;
    };
    const Case cases[] = {
        {0, 0, 1, 4, 0, 33, true},           // 1 + 0 + 32
        {100, 100, 1, 4, 0, 170, true},      // 101 + 37 + 32
        {10, 10, 5, 2, 1, 15, true},         // exact: the new count
        {10, 12, 2, 4, 0, 12, false},        // count reaches max: no reallocation
        {7, 9, 0, 4, 0, 9, false},           // n = 0 changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " max " << c.max << " n " << c.n);
        allocator_calls.clear();
        uint32_t data = 0;
        uint32_t array = MakeArray(data, c.count, c.max);
        EXPECT_EQ(CallThiscall(kAdd, array, {c.n, c.size, c.exact}), c.count);
        std::vector<uint32_t> a = Array(array);
        EXPECT_EQ(a[1], c.count + c.n);
        EXPECT_EQ(a[2], c.new_max);
        ASSERT_EQ(allocator_calls.size(), c.reallocates ? 1u : 0u);
        if (c.reallocates) {
            EXPECT_EQ(allocator_calls[0].slot, 1);
            EXPECT_EQ(allocator_calls[0].size, c.new_max * c.size);
            EXPECT_EQ(allocator_calls[0].tag, kReallocTag);
            EXPECT_EQ(a[0], allocator_calls[0].result);
        }
    }
}

TEST_F(ArrayTest, AppendSlotReturnsTheSlotInTheReallocatedStorage) {
    uint32_t array = MakeArray(0, 0, 0);
    uint32_t first = CallCdecl(0x11dc0, {array});
    std::vector<uint32_t> a = Array(array);
    EXPECT_EQ(a[2], 33u);
    EXPECT_EQ(first, a[0]);
    // Full at 33: the 34th slot lies in the new storage.
    WriteGuestU32(array + 4, 33);
    uint32_t slot = CallCdecl(0x11dc0, {array});
    a = Array(array);
    EXPECT_EQ(a[2], 34u + 12u + 32u);
    EXPECT_NE(a[0], first);
    EXPECT_EQ(slot, a[0] + 33 * 12);
    // The fill bytes before the routine run into it.
    EXPECT_EQ(CallCdecl(0x11dbd, {array}), a[0] + 34 * 12);
}

TEST_F(ArrayTest, ConstructEmptyAndAccessors) {
    uint32_t array = MakeArray(0xDEAD, 5, 5);
    EXPECT_EQ(CallThiscall(0x11ff0, array), array);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));

    EXPECT_EQ(CallThiscall(0x11910, array, {6, 4}), array);  // construct with count
    std::vector<uint32_t> a = Array(array);
    EXPECT_EQ(a[1], 6u);
    EXPECT_EQ(a[2], 6u);
    EXPECT_EQ(allocator_calls.back().size, 24u);
    EXPECT_EQ(allocator_calls.back().block, 0u);  // data was 0 before
    EXPECT_EQ(CallThiscall(0x11550, array), 6u);
    EXPECT_EQ(CallThiscall(0x11cb0, array, {8}), a[0] + 8);

    uint32_t r = CallThiscall(0x115a0, array, {4, 10});  // empty with slack
    a = Array(array);
    EXPECT_EQ(r, a[0]);
    EXPECT_EQ(a[1], 0u);
    EXPECT_EQ(a[2], 10u);
    EXPECT_EQ(allocator_calls.back().size, 40u);

    CallThiscall(0x11c90, array, {3});  // empty, 2-byte elements: pops its one argument
    EXPECT_EQ(allocator_calls.back().size, 6u);
    EXPECT_EQ(Array(array)[2], 3u);

    uint32_t record = AllocData(16);
    EXPECT_EQ(CallThiscall(0x11940, record, {1, 2, 3, 4}), record);
    EXPECT_EQ(ReadWords(record, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
}

// The return addresses of the allocator calls and of the calls of dyn_array_realloc (seen
// from the allocator's slot 1 through the reallocation's frame).
TEST_F(ArrayTest, GrowthAndAllocationCallsReturnInsideTheirRoutines) {
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    std::vector<uint32_t> real = ReadWords(vtable, 3), returns;
    for (uint32_t slot = 0; slot < 3; ++slot)
        WriteGuestU32(vtable + 4 * slot, FakeAt([&returns, &real, slot](GuestContext* g) {
            returns.push_back(ReadGuestU32(slot == 1 ? g->ebp + 4 : g->esp));
            LookupGuestFunction(real[slot])(g);
        }));
    uint32_t array = AllocData(12);
    struct Case {
        const char* what;
        std::function<void()> call;
        uint32_t return_address;
    };
    const Case cases[] = {
        {"construct with count", [&] { CallThiscall(0x11910, array, {2, 4}); }, 0x1192d},
        {"add", [&] { CallThiscall(kAdd, array, {1, 4, 0}); }, 0x11599},
        {"empty", [&] { CallThiscall(0x115a0, array, {4, 0}); }, 0x115b8},
        {"append slot", [&] { CallCdecl(0x11dc0, {array}); }, 0x11df2},
        {"operator new", [&] { CallCdecl(0x11000, {8}); }, 0x11014},
        {"operator delete", [&] { CallCdecl(0x11020, {allocator_calls.back().result}); }, 0x11030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        returns.clear();
        c.call();
        EXPECT_EQ(returns, (std::vector<uint32_t>{c.return_address}));
    }
}

TEST_F(ArrayTest, CountBytesReportsToTheSinkSlotFive) {
    uint32_t sink_slot = FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(ReadGuestU32(c->esp), 0x118ffu);
        return a[0] * 1000 + a[1];
    }));
    uint32_t vtable = AllocData(24);
    WriteGuestU32(vtable + 20, sink_slot);
    uint32_t sink = AllocData(4);
    WriteGuestU32(sink, vtable);
    uint32_t array = MakeArray(0, 3, 5);
    EXPECT_EQ(CallThiscall(0x118e0, array, {sink, 4}), 12u * 1000 + 20u);
}

TEST_F(ArrayTest, CheckedRemovalAssertsAndGoesOn) {
    struct Case {
        int32_t index, n;
        std::vector<uint32_t> lines;
    };
    const Case cases[] = {
        {4, 0, {}},            // index = count, n = 0: passes every check
        {1, 2, {}},
        {-1, 0, {501}},        // an empty run goes on after the report
        {5, 0, {502, 503}},
        {3, 2, {503}},
        {-1, 5, {501}},        // these two end at the count: their moves are empty and go on
        {6, -2, {502}},
    };
    // A range past the count would make the removal copy a negative length, as it would in
    // the game; here the report of line 503 stops the call, as the error device may.
    FakeFunction record = Recorder(3, &asserts);
    Fake(kAssertFail, [record](GuestContext* g) {
        bool stop = ReadGuestU32(g->esp + 12) == 503;
        record(g);
        if (stop) throw GuestThrowReachedHost{};
    });
    for (uint32_t routine : {0x11cc0u, 0x11d40u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << routine << std::dec << " index " << c.index << " n " << c.n);
            asserts.clear();
            uint32_t data = AllocData(16);
            WriteBytes(data, "abcdefgh", 8);
            uint32_t array = MakeArray(data, 4, 8);
            try {
                CallThiscall(routine, array, {static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.n)});
            } catch (const GuestThrowReachedHost&) {
            }
            std::vector<uint32_t> lines;
            for (auto& a : asserts) {
                lines.push_back(a.args[2]);
                EXPECT_EQ(a.args[1], 0x2298e0u);
            }
            EXPECT_EQ(lines, c.lines);
        }
    }
    // The return addresses of each routine's three checks and of its removal (seen from
    // the reallocation that the removal of every element makes: the removal's return lies
    // above the reallocation's return, its argument and the removal's saved edi and esi).
    struct Returns {
        uint32_t routine, line501, line502, line503, removal;
    };
    for (const Returns& r : {Returns{0x11cc0, 0x11ce1, 0x11cfd, 0x11d22, 0x11d30},
                             Returns{0x11d40, 0x11d61, 0x11d7d, 0x11da2, 0x11db0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.routine);
        asserts.clear();
        uint32_t array = MakeArray(0, 0, 0);
        CallThiscall(r.routine, array, {0xFFFFFFFF, 0});  // 501 only: an empty run
        CallThiscall(r.routine, array, {1, 0xFFFFFFFF});   // 502 only: index 1, count 0, an empty move
        WriteGuestU32(array + 4, 1);
        EXPECT_THROW(CallThiscall(r.routine, array, {1, 1}), GuestThrowReachedHost);  // 503 only
        ASSERT_EQ(asserts.size(), 3u);
        EXPECT_EQ(asserts[0].return_address, r.line501);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298d4, 0x2298e0, 501}));
        EXPECT_EQ(asserts[1].return_address, r.line502);
        EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(asserts[2].return_address, r.line503);
        EXPECT_EQ(asserts[2].args, (std::vector<uint32_t>{0x2298ac, 0x2298e0, 503}));

        uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
        uint32_t real_realloc = ReadGuestU32(vtable + 4), removal_return = 0;
        WriteGuestU32(vtable + 4, FakeAt([&, real_realloc](GuestContext* g) {
            removal_return = ReadGuestU32(g->ebp + 20);
            LookupGuestFunction(real_realloc)(g);
        }));
        array = MakeArray(0, 0, 0);
        CallThiscall(kAdd, array, {4, 2, 0});
        CallThiscall(r.routine, array, {0, 4});
        WriteGuestU32(vtable + 4, real_realloc);
        EXPECT_EQ(removal_return, r.removal);
    }
}

// When a report returns, a run whose removal would move bytes before or after the array
// stops the program instead of reaching the removal.
TEST_F(ArrayTest, CheckedRemovalOutsideTheArrayStops) {
    FakeAssertionsPrinted(kAssertFail);
    using Case = OutsideRun;
    const Case cases[] = {
        {0xFFFFFFFF, 1, "assertion 501\n"},
        {0xFFFFFFFE, 0xFFFFFFFF, "assertion 501\n"},
        {5, 1, "assertion 502\nassertion 503\n"},
        {3, 2, "assertion 503\n"},
    };
    for (uint32_t routine : {0x11cc0u, 0x11d40u}) {
        for (const Case& c : cases) {
            uint32_t data = AllocData(16);
            uint32_t array = MakeArray(data, 4, 8);
            EXPECT_DEATH(CallThiscall(routine, array, {c.index, c.n}),
                         std::string(c.output) + ".*the run lies outside the array")
                << std::hex << routine << " " << c.index << " " << c.n;
        }
    }
}

TEST_F(ArrayTest, CheckedRemovalMovesTheTailByItsElementSize) {
    struct Case {
        uint32_t routine, size;
    };
    for (const Case& c : {Case{0x11cc0, 2}, Case{0x11d40, 1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.routine);
        memcpys.clear();
        uint32_t data = AllocData(16);
        WriteBytes(data, "abcdefghijkl", 12);
        uint32_t array = MakeArray(data, 12 / c.size, 12 / c.size);
        CallThiscall(c.routine, array, {1, 2});
        EXPECT_EQ(Array(array)[1], 12 / c.size - 2);
        ASSERT_EQ(memcpys.size(), 1u);
        EXPECT_EQ(memcpys[0].args, (std::vector<uint32_t>{data + c.size, data + 3 * c.size, 12 - 3 * c.size}));
        EXPECT_EQ(ReadText(data).substr(0, 12 - 2 * c.size), c.size == 2 ? "abghijkl" : "adefghijkl");
    }
}

TEST_F(ArrayTest, EntryInsideTheFirstCheckReportsLine502FromThere) {
    // 0x11cf0 decodes as cwde; and al, [eax]; push expression; call: the line is on the stack.
    uint32_t array = MakeArray(0, 2, 2);
    uint32_t byte = AllocData(4);
    WriteGuestU8(byte, 0x0F);
    PrepareCall({1, 1});
    // The routine's prologue has run: ebx, esi, edi pushed, esi = array, edi = index, ebx = n.
    for (uint32_t r : {ctx.ebx, ctx.esi, ctx.edi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esi = array;
    ctx.edi = 1;
    ctx.ebx = 1;
    ctx.eax = 0xFFFF0000 | byte;  // cwde sign-extends the low 16 bits of the address
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 502);
    ctx.esp -= 4;  // the word that the skipped push would have written
    uint32_t esp_before = ctx.esp;
    LookupGuestFunction(0x11cf0)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].return_address, 0x11cfdu);
    EXPECT_EQ(asserts[0].args[0], 0x2298c4u);
    EXPECT_EQ(ctx.esp, esp_before + 32);  // 12 popped after the call, three pops, ret 8
}

TEST_F(ArrayTest, DestructorsEmptyFreeAndUnlinkTheirFrame) {
    struct Case {
        uint32_t routine, size, handler, remove_return, free_return;
    };
    const Case cases[] = {{0x11780, 4, 0x199428, 0x117ec, 0x11806},
                          {0x11e90, 2, 0x1994f8, 0x11efc, 0x11f16},
                          {0x11f40, 1, 0x1994f8, 0x11fac, 0x11fc6},
                          {0x12c10, 4, 0x199578, 0x12c7c, 0x12c96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.routine);
        // With storage: every element removed, the storage freed inside the frame, state -1.
        uint32_t array = MakeArray(0, 0, 0);
        CallThiscall(0x11560, array, {5, c.size, 0});
        uint32_t data = Array(array)[0];
        uint32_t seen_handler = 0, seen_state = 0, seen_return = 0;
        uint32_t allocator = ReadGuestU32(0x2961a0);
        uint32_t vtable = ReadGuestU32(allocator);
        uint32_t real_free = ReadGuestU32(vtable + 8);
        uint32_t spy = FakeAt([&, real_free](GuestContext* g) {
            uint32_t record = ReadGuestU32(g->fs_base);
            seen_handler = ReadGuestU32(record + 4);
            seen_state = ReadGuestU32(record + 8);
            seen_return = ReadGuestU32(g->esp);
            LookupGuestFunction(real_free)(g);
        });
        // The removal's shrink to 0 runs inside the try (state 0) of the routine's own frame.
        // The removal's return address lies 28 bytes under the routine's frame record (ecx,
        // esi, edi and the removal's three arguments between them).
        uint32_t real_realloc = ReadGuestU32(vtable + 4), removal_state = 0xBAD, removal_handler = 0;
        uint32_t removal_return = 0;
        uint32_t realloc_spy = FakeAt([&, real_realloc](GuestContext* g) {
            uint32_t record = ReadGuestU32(ReadGuestU32(g->fs_base));  // outside the reallocation's own frame
            removal_handler = ReadGuestU32(record + 4);
            removal_state = ReadGuestU32(record + 8);
            removal_return = ReadGuestU32(record - 28);
            LookupGuestFunction(real_realloc)(g);
        });
        WriteGuestU32(vtable + 8, spy);
        WriteGuestU32(vtable + 4, realloc_spy);
        allocator_calls.clear();
        CallThiscall(c.routine, array);
        WriteGuestU32(vtable + 8, real_free);
        WriteGuestU32(vtable + 4, real_realloc);
        EXPECT_EQ(removal_handler, c.handler);
        EXPECT_EQ(removal_state, 0u);
        EXPECT_EQ(removal_return, c.remove_return);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(allocator_calls.size(), 2u);  // the shrink to 0 by the removal, then the free
        EXPECT_EQ(allocator_calls[0].slot, 1);
        EXPECT_EQ(allocator_calls[0].block, data);
        EXPECT_EQ(allocator_calls[0].size, 0u);
        EXPECT_EQ(allocator_calls[1].slot, 2);
        EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
        EXPECT_EQ(seen_handler, c.handler);
        EXPECT_EQ(seen_state, 0xFFFFFFFFu);
        EXPECT_EQ(seen_return, c.free_return);
        // No elements but room: nothing to remove, the storage freed, the record zeroed.
        allocator_calls.clear();
        array = MakeArray(0, 0, 0);
        CallThiscall(0x11560, array, {7, c.size, 1});
        WriteGuestU32(array + 4, 0);
        CallThiscall(c.routine, array);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(allocator_calls.size(), 2u);
        EXPECT_EQ(allocator_calls[1].slot, 2);
        // Without storage: the removal of 0 elements, no free, no assertion.
        allocator_calls.clear();
        array = MakeArray(0, 0, 0);
        CallThiscall(c.routine, array);
        EXPECT_TRUE(allocator_calls.empty());
        EXPECT_TRUE(asserts.empty());
    }
}

TEST_F(ArrayTest, DestructorOfANegativeCountAssertsLine502) {
    struct Case {
        uint32_t routine, assert_return;
    };
    for (const Case& c : {Case{0x11780, 0x117c1}, Case{0x11e90, 0x11ed1}, Case{0x11f40, 0x11f81},
                          Case{0x12c10, 0x12c51}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.routine);
        asserts.clear();
        uint32_t array = MakeArray(0, 0xFFFFFFFF, 0);
        CallThiscall(c.routine, array);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(asserts[0].return_address, c.assert_return);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    }
    uint32_t array = 0;
    // Line 503 compares the count with the count read again, not with max: a count above
    // max reports nothing.
    for (uint32_t routine : {0x11780u, 0x11e90u, 0x11f40u, 0x12c10u}) {
        SCOPED_TRACE(testing::Message() << std::hex << routine);
        asserts.clear();
        array = MakeArray(0, 3, 1);
        CallThiscall(routine, array);
        EXPECT_TRUE(asserts.empty());
        EXPECT_EQ(Array(array)[1], 0u);
    }
}

TEST_F(ArrayTest, DestructorEntriesAtTheAssertionAndTheEpilogue) {
    // 0x117d8: the frame is built and the 503 arguments are pushed; the rest runs from the call.
    uint32_t array = MakeArray(0, 0, 0);
    PrepareCall({});
    uint32_t entry_esp = ctx.esp;
    WriteGuestU32(kpcr, 0x03EFFF00);
    ctx.ecx = array;
    ctx.esp -= 4; WriteGuestU32(ctx.esp, 0);           // state
    ctx.esp -= 4; WriteGuestU32(ctx.esp, 0x199428);    // handler
    ctx.esp -= 4; WriteGuestU32(ctx.esp, 0x03EFFF00);  // previous head
    WriteGuestU32(kpcr, ctx.esp);
    for (uint32_t v : {array, ctx.esi, ctx.edi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.esi = array;
    ctx.edi = 0;
    for (uint32_t v : {503u, 0x2298e0u, 0x2298acu}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    LookupGuestFunction(0x117d8)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].return_address, 0x117ddu);
    EXPECT_EQ(asserts[0].args[2], 503u);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), 0x03EFFF00u);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);

    // 0x11eb8 (2-byte elements): the frame is built, esi = the array, edi = its count; the
    // bytes decode as add [eax], al; add [ebp+0x17], bh, then the report of line 502 and
    // the rest of the routine.
    asserts.clear();
    array = MakeArray(0, 0, 0);
    CallThiscall(0x11560, array, {3, 2, 0});
    allocator_calls.clear();
    PrepareCall({});
    entry_esp = ctx.esp;
    uint32_t frame_head = 0x03EFFF40;
    WriteGuestU32(kpcr, frame_head);
    for (uint32_t v : {0xFFFFFFFFu, 0x1994f8u, frame_head}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    WriteGuestU32(kpcr, ctx.esp);
    for (uint32_t v : {array, ctx.esi, ctx.edi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    uint32_t bytes = AllocData(32);
    WriteGuestU8(bytes, 0x21);
    WriteGuestU8(bytes + 0x17 + 4, 0x40);
    ctx.eax = bytes;
    ctx.ebp = bytes + 4;
    ctx.ebx = 0x0500;
    ctx.esi = array;
    ctx.edi = 3;
    LookupGuestFunction(0x11eb8)(&ctx);
    EXPECT_EQ(ReadGuestU8(bytes), static_cast<uint8_t>(0x21 + (bytes & 0xFF)));
    EXPECT_EQ(ReadGuestU8(bytes + 0x17 + 4), 0x45u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].return_address, 0x11ed1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    ASSERT_EQ(allocator_calls.size(), 2u);  // shrink to 0 (3 two-byte elements removed), free
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), frame_head);

    // 0x12caf: pop esi, fs:[0] = ecx, drop 16 bytes, return.
    PrepareCall({});
    entry_esp = ctx.esp;
    ctx.esp -= 20;
    WriteGuestU32(ctx.esp, 0x5E5E5E5E);
    ctx.ecx = 0x03EFFE00;
    LookupGuestFunction(0x12caf)(&ctx);
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(ReadGuestU32(kpcr), 0x03EFFE00u);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
}

TEST_F(ArrayTest, AllocationWrappers) {
    uint32_t block = CallCdecl(0x11000, {40});
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 40u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(block, allocator_calls[0].result);
    CallCdecl(0x11020, {block});
    EXPECT_EQ(allocator_calls[1].slot, 2);
    EXPECT_EQ(allocator_calls[1].block, block);

    // The guarded free: the record is linked during the free with state 0, unlinked after.
    block = CallCdecl(0x11000, {8});
    uint32_t seen_handler = 0, seen_state = 1;
    uint32_t allocator = ReadGuestU32(0x2961a0);
    uint32_t vtable = ReadGuestU32(allocator);
    WriteGuestU32(vtable + 8, FakeAt(Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>&) {
        uint32_t record = ReadGuestU32(g->fs_base);
        seen_handler = ReadGuestU32(record + 4);
        seen_state = ReadGuestU32(record + 8);
        EXPECT_EQ(ReadGuestU32(g->esp), 0x11a77u);
        return 0x1234u;
    })));
    EXPECT_EQ(CallCdecl(0x11a40, {block, 8}), 0x1234u);
    EXPECT_EQ(seen_handler, 0x199480u);
    EXPECT_EQ(seen_state, 0u);
}

// 0x11a7c, where the catch machinery resumes the guarded free: the epilogue, with esp
// at the frame's saved registers, unlinks the record and returns to the caller.
TEST_F(ArrayTest, GuardedFreeResumesAtItsEpilogue) {
    PrepareCall({0x02812340, 8});
    const uint32_t entry_esp = ctx.esp, caller_ebp = 0x03EFF800, outer = 0x03EFFF20;
    ctx.ebp = caller_ebp;
    WriteGuestU32(kpcr, outer);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, caller_ebp);
    ctx.ebp = ctx.esp;
    for (uint32_t v : {0u, 0x199480u, outer}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 12;
    for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ebx = ctx.esi = ctx.edi = 0x0BAD0BAD;
    LookupGuestFunction(0x11a7c)(&ctx);
    EXPECT_EQ(ReadGuestU32(kpcr), outer);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ctx.ebp, caller_ebp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

TEST_F(ArrayTest, GuardedFreeFuncletsRethrow) {
    // The frame of mem_free_guarded as its catch machinery sees it.
    const uint32_t ebp = 0x03E00100;
    WriteGuestU32(ebp - 24, 0x00ABCDEF);  // the caught text pointer
    GuestThrowReachedHost t = EnterUntilThrow(0x11a88, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, ebp - 20);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x11a9cu);
    EXPECT_EQ(ReadGuestU32(ebp - 20), 0x00ABCDEFu);
    EXPECT_TRUE(history.empty());
    t = EnterUntilThrow(0x11a9c, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x11ab7u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].return_address, 0x11aabu);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x22999cu);
}

TEST_F(ArrayTest, CopyBytesMovesDwordsThenBytes) {
    uint32_t src = AllocData(32), dst = AllocData(32);
    WriteBytes(src, "0123456789abcdef", 16);
    const uint32_t after = ReadGuestU32(dst + 7);  // the byte past the count stays as it was
    ctx.eax = 0x77;
    EXPECT_EQ(CallCdecl(0x118a0, {dst, src, 7}), 0x77u);  // eax unchanged (the fixture's call keeps it)
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(GuestPtr(dst)), 7), "0123456");
    EXPECT_EQ(ReadGuestU32(dst + 7), after);
    EXPECT_EQ(ctx.ecx, 0u);
}

}  // namespace TW_TEST_FILE_ID
