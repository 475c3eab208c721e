// The memory stack: chunks, the shared free list, mark and release, against a model of
// the inline allocation that the stack's callers do.
#include <gtest/gtest.h>

#include "guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kConstruct = 0x2f420, kAssertReleased = 0x2f440, kDestroy = 0x2f4d0, kReleaseTo = 0x2f560,
                   kAllocChunk = 0x2f5b0, kAllocChunkBefore = 0x2f5ad;
constexpr uint32_t kFreeChunks = 0x2fa100;

class MemStackTest : public EngineFixture {
protected:
    uint32_t NewStack(uint32_t chunk_size) {
        uint32_t s = AllocData(16);
        WriteWords(s, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
        EXPECT_EQ(CallThiscall(kConstruct, s, {chunk_size}), 0u);  // 0, not the record
        EXPECT_EQ(ReadWords(s, 4), (std::vector<uint32_t>{0, 0, chunk_size, 0}));
        return s;
    }
    // The callers' inline allocation with alignment a.
    uint32_t Alloc(uint32_t s, uint32_t n, uint32_t a = 8) {
        uint32_t r = (ReadGuestU32(s) + a - 1) & ~(a - 1);
        WriteGuestU32(s, r + n);
        if (ReadGuestU32(s) > ReadGuestU32(s + 4)) {
            CallThiscall(kAllocChunk, s, {n + a});
            r = (ReadGuestU32(s) + a - 1) & ~(a - 1);
            WriteGuestU32(s, r + n);
        }
        return r;
    }
    struct Mark {
        uint32_t top, chunk;
    };
    Mark Take(uint32_t s) { return {ReadGuestU32(s), ReadGuestU32(s + 12)}; }
    void Pop(uint32_t s, Mark m) {
        if (ReadGuestU32(s + 12) != m.chunk) CallThiscall(kReleaseTo, s, {m.chunk});
        WriteGuestU32(s, m.top);
    }
    std::vector<uint32_t> FreeList() {
        std::vector<uint32_t> out;
        for (uint32_t c = ReadGuestU32(kFreeChunks); c; c = ReadGuestU32(c)) out.push_back(c);
        return out;
    }
    size_t Allocations() {
        size_t n = 0;
        for (auto& c : allocator_calls) n += c.slot == 0;
        return n;
    }
};

TEST_F(MemStackTest, FirstAllocationTakesOneChunkOfTheChunkSize) {
    uint32_t s = NewStack(0x1000);
    EXPECT_EQ(Alloc(s, 0), 0u);  // 0 bytes on an empty stack: no chunk, address 0
    EXPECT_EQ(Allocations(), 0u);
    uint32_t block = Alloc(s, 24);
    ASSERT_EQ(Allocations(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 0x1000u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2312f4u);
    uint32_t chunk = allocator_calls[0].result;
    EXPECT_EQ(ReadWords(chunk, 2), (std::vector<uint32_t>{0, 0x1000 - 12}));
    EXPECT_EQ(block, (chunk + 8 + 7) & ~7u);
    EXPECT_EQ(ReadWords(s, 4), (std::vector<uint32_t>{block + 24, chunk + 8 + 0x1000 - 12, 0x1000, chunk}));
}

TEST_F(MemStackTest, OversizedRequestTakesItsOwnSizeAndChainsOverTheOldChunk) {
    uint32_t s = NewStack(0x400);
    Alloc(s, 16);
    uint32_t first = ReadGuestU32(s + 12);
    // n + a above chunk size - 12 (0x3F4): a chunk of n + a + 12; on both sides of the line.
    Alloc(s, 0x3F4 - 8 + 1);
    ASSERT_EQ(Allocations(), 2u);
    EXPECT_EQ(allocator_calls[1].size, 0x3F4u + 1 + 12);
    uint32_t second = ReadGuestU32(s + 12);
    EXPECT_EQ(ReadWords(second, 2), (std::vector<uint32_t>{first, 0x3F5}));
    Alloc(s, 0x3F4 - 8);
    EXPECT_EQ(allocator_calls.back().size, 0x400u);
}

TEST_F(MemStackTest, MarksReleaseAcrossChunksAndChunksAreReusedByAnotherStack) {
    uint32_t a = NewStack(0x200), b = NewStack(0x100);
    Alloc(a, 40);
    Mark outer = Take(a);
    uint32_t bottom = outer.chunk;
    Alloc(a, 0x300);                 // second chunk 0x308
    uint32_t middle = ReadGuestU32(a + 12);
    Alloc(a, 0x400);                 // third chunk 0x408
    uint32_t top = ReadGuestU32(a + 12);
    Pop(a, outer);
    EXPECT_EQ(FreeList(), (std::vector<uint32_t>{middle, top}));  // the lowest ends at the head
    EXPECT_EQ(ReadWords(a, 4), (std::vector<uint32_t>{outer.top, bottom + 8 + 0x200 - 12, 0x200, bottom}));

    // Releasing to the top chunk itself moves nothing and puts top at its data start.
    Mark inner = Take(a);
    CallThiscall(kReleaseTo, a, {bottom});
    EXPECT_EQ(ReadGuestU32(a), bottom + 8);
    EXPECT_EQ(FreeList().size(), 2u);
    Pop(a, inner);
    EXPECT_EQ(ReadGuestU32(a), inner.top);

    // Stack b wants 0x308: first fit skips nothing (middle has 0x308) and keeps its size;
    // then 0x309 skips to top (0x408), unlinking it from behind the head.
    size_t before = Allocations();
    CallThiscall(kAllocChunk, b, {0x308});
    EXPECT_EQ(ReadGuestU32(b + 12), middle);
    EXPECT_EQ(ReadGuestU32(b + 4), middle + 8 + 0x308);
    WriteGuestU32(kFreeChunks, top);
    CallThiscall(kReleaseTo, b, {0});  // middle back to the head: list middle, top
    EXPECT_EQ(FreeList(), (std::vector<uint32_t>{middle, top}));
    EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(CallThiscall(kAllocChunkBefore, b, {0x309}), top + 8);
    EXPECT_EQ(FreeList(), (std::vector<uint32_t>{middle}));
    EXPECT_EQ(ReadGuestU32(top), 0u);  // the stack's bottom
    EXPECT_EQ(Allocations(), before);

    // Destroying b, which still holds a chunk, reports the assertion and frees the free
    // list all the same, a's chunk among it.
    CallThiscall(kDestroy, b);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x231264, 0x231274, 42}));
    EXPECT_EQ(FreeList(), std::vector<uint32_t>{});
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, middle);
    EXPECT_EQ(ReadGuestU32(b + 12), top);  // the stack's own chain is left
}

TEST_F(MemStackTest, DestroyOfAnEmptyStackFreesEveryFreeChunkSilently) {
    uint32_t a = NewStack(0x100), b = NewStack(0x100);
    Alloc(a, 8);
    Alloc(a, 0x200);
    Alloc(b, 8);
    CallThiscall(kReleaseTo, a, {0});
    CallThiscall(kReleaseTo, b, {0});
    ASSERT_EQ(FreeList().size(), 3u);
    CallThiscall(kAssertReleased, a);
    CallThiscall(kDestroy, a);
    EXPECT_TRUE(asserts.empty());
    EXPECT_TRUE(FreeList().empty());
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(MemStackTest, AnUndeliveredChunkStopsTheProgram) {
    uint32_t s = NewStack(0x100);
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    EXPECT_DEATH(CallThiscall(kAllocChunk, s, {8}), "mem_stack_alloc_chunk");
}

// The three guarded routines run their bodies in try state 0, where their guards' funclets
// serve: at the allocation, at the assertion and at the free. Each frame keeps 12 bytes of
// locals under its guard record, so the stack word a catch restores ([ebp-0x10]) lies 36
// bytes below ebp, past the three saved registers.
TEST_F(MemStackTest, GuardedRoutinesRunInTryStateZero) {
    std::vector<uint32_t> states, catch_depths;
    auto note = [&](GuestContext* c) {
        states.push_back(ReadGuestU32(c->ebp - 4));
        catch_depths.push_back(c->ebp - ReadGuestU32(c->ebp - 0x10));
    };
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      note(c);
                      return AllocData(a[0]);
                  })));
    WriteGuestU32(vtable + 8, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      note(c);
                      return 0u;
                  })));
    Fake(0x31720, [&](GuestContext* c) {
        note(c);
        c->esp += 4;
    });
    uint32_t a = NewStack(0x100), b = NewStack(0x100);
    CallThiscall(kAllocChunk, a, {8});
    CallThiscall(kAllocChunk, b, {8});
    CallThiscall(kReleaseTo, b, {0});
    CallThiscall(kDestroy, a);  // a still holds its chunk: the assertion, then b's chunk freed
    EXPECT_EQ(states, (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(catch_depths, (std::vector<uint32_t>{36, 36, 36, 36}));
    EXPECT_TRUE(FreeList().empty());
}

// A chunk that is not in the chain: the walk reaches the bottom and stops there rather
// than unlink a chunk at address 0 and go round the free list for ever.
TEST_F(MemStackTest, ReleaseToAChunkOutsideTheChainStops) {
    uint32_t a = NewStack(0x100), b = NewStack(0x100);
    Alloc(a, 8);
    Alloc(b, 8);
    EXPECT_DEATH(CallThiscall(kReleaseTo, a, {ReadGuestU32(b + 12)}), "not in the stack's chain");
}

TEST_F(MemStackTest, NameFunclets) {
    // Each guard's rethrow of a caught text and its name funclet, which appends its
    // routine's name and rethrows; the entry inside the destroy routine's name funclet
    // enters at its call with the two words already pushed.
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    for (GuardPair p : {GuardPair{0x2f494, 0x2f4a8, -24, -20, 0x231238}, GuardPair{0x2f51f, 0x2f533, -24, -20, 0x23129c},
                        GuardPair{0x2f649, 0x2f65d, -24, -20, 0x2312bc}})
        CheckGuardPair(enter, history, p);
    history.clear();
    ctx.eax = 0x01F00010;
    WriteGuestU32(kStackTop - 0x84, 0x229994);
    WriteGuestU32(kStackTop - 0x80, 0x23129c);
    GuestThrowReachedHost t = EnterUntilThrow(0x2f53a, kStackTop - 0x40, kStackTop - 0x84);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].return_address, 0x2f542u);
    EXPECT_EQ(history[0].args[1], 0x23129cu);
    EXPECT_EQ(t.return_address, 0x2f54eu);
}

}  // namespace
