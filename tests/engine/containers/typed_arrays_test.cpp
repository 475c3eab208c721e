// The typed array serialisers and the lazily loaded arrays of 4-byte and 1-byte items,
// through an archive that keeps its stream as bytes and records every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses. The four on this line are the helpers the fixture replaces with fakes; the
// serialisers and lazy array routines below are entered for real, so a test sees their behaviour
// through the calls they make.
constexpr uint32_t kRealloc = 0x30330, kCompactIndex = 0x37fc0, kAppendSlot4 = 0x1a350, kDestroyElem4B = 0x1a5b0;
constexpr uint32_t kSerialize2 = 0x646b0, kSerialize4 = 0x64930, kSerializeU16x4 = 0x65200,
                   kSerializeU16U8U8 = 0x65390, kSerializeU32U32U8 = 0x65500;
constexpr uint32_t kLazyDDestroy = 0x647e0, kLazyDLoad = 0x64880, kLazyDUnload = 0x64a20, kLazyEUnload = 0x640e0;
constexpr uint32_t kLazyDVtable = 0x23f310;

// One recorded event. A non-negative slot is the vtable byte offset divided by 4, so the word at
// vtable + 40 records as 10. Two more codes occur: -3 for an array's item destruction, with the
// array's address in a, and 4 for the faked word helper of the last group of tests.
struct Call {
    int slot;  // archive slot, or -1 the compact index, -2 the reallocation
    uint32_t a, b;
    bool operator==(const Call&) const = default;
};

// Shared state of all tests here. A serialiser run against the fake archive reaches Transfer,
// which moves bytes between guest memory and stream, while calls keeps the order of events and
// returns keeps the callers' return addresses. Call Loading before each run: it picks the
// direction and rewinds the reading side.
struct TypedArraysTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The reallocation gives fresh storage of max * size bytes filled with 0xA5, the old items copied.
        Fake(kRealloc, Seen(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // An array header is three words: data at +0, count at +4, max at +8. The helper
                 // gets the header in ecx and the item size as its one stack argument, and takes
                 // the new max from the header, so the caller has to store max first.
                 const uint32_t array = c->ecx, size = a[0];
                 const uint32_t max = ReadGuestU32(array + 8), count = ReadGuestU32(array + 4);
                 calls.push_back({-2, max, size});
                 const uint32_t fresh = ReallocData(ReadGuestU32(array), max * size, count * size, 0xA5);
                 // A max of 0 yields no storage, and a null data word must not be registered as a
                 // block to free.
                 if (fresh != 0) heap_blocks[fresh] = max * size;  // freed through the allocator later
                 WriteGuestU32(array, fresh);
                 return 0u;
             })));
        Fake(kAppendSlot4, Seen(Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t array = a[1], n = ReadGuestU32(array + 4);
                 // This fake does not grow the array, so a serialiser that appends without
                 // reserving room for the stored count fails here instead of writing past the
                 // storage.
                 EXPECT_LT(n, ReadGuestU32(array + 8));  // sized beforehand
                 WriteGuestU32(array + 4, n + 1);
                 // The slot is computed from the count before the increment: with two items
                 // present the result is data + 8 and the count becomes 3.
                 return ReadGuestU32(array) + 4 * n;
             })));
        // Not wrapped in Seen, so the destruction shows up in calls but adds nothing to returns.
        Fake(kDestroyElem4B, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({-3, c->ecx, 0});
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             }));
        // Stores the count as four plain bytes, whatever its size, which is why the tests expect 4
        // bytes ahead of the items. The archive is handed back because the routine's callers
        // expect it in eax.
        Fake(kCompactIndex, Seen(Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({-1, a[0], 0});
                 Transfer(a[0], a[1], 4);
                 return a[0];
             })));
        // The archive needs two words here: the vtable pointer at +0 and the loading flag at +16,
        // which is zero while saving.
        archive = AllocData(32);
        vtable = AllocData(64);
        WriteWords(archive, {vtable, 0, 0, 0, 0});
        // Slot 1 moves raw bytes. It takes the archive in ecx and the address and length on the
        // stack, so each field a serialiser handles becomes one recorded call.
        WriteGuestU32(vtable + 4, FakeAt(Seen(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          calls.push_back({1, a[0], a[1]});
                          Transfer(c->ecx, a[0], a[1]);
                          return 0u;
                      }))));
        WriteGuestU32(vtable + 20, FakeAt(Seen(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          calls.push_back({5, a[0], a[1]});
                          return 0u;
                      }))));
        // Slot 10 reports the current position and slot 13 below sets it. Both work on the
        // position field alone and leave read_at as it is, so a test that loads twice must rewind
        // the stream through Loading.
        WriteGuestU32(vtable + 40, FakeAt(Seen(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          calls.push_back({10, position, 0});
                          return position;
                      }))));
        WriteGuestU32(vtable + 52, FakeAt(Seen(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          calls.push_back({13, a[0], 0});
                          position = a[0];
                          return 0u;
                      }))));
        WriteGuestU32(vtable + 60, FakeAt(Seen(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          calls.push_back({15, a[0], 0});
                          return 0u;
                      }))));
    }
    // A fake that also records the return address its caller pushed.
    FakeFunction Seen(FakeFunction f) {
        // The return address is on top of the stack only on entry, so it has to be read before f
        // runs and moves esp. f is copied into the closure because the wrapper outlives this call.
        return [this, f](GuestContext* c) {
            returns.push_back(ReadGuestU32(c->esp));
            f(c);
        };
    }
    // Saving appends the bytes to the stream; loading reads them from the stream's front.
    void Transfer(uint32_t ar, uint32_t address, uint32_t length) {
        // Every byte moved must go through the one archive of the fixture; a wrong archive
        // argument fails here.
        EXPECT_EQ(ar, archive);
        for (uint32_t i = 0; i < length; ++i) {
            if (ReadGuestU32(archive + 16) != 0) {
                // Running off the end of the stream is a fatal failure that leaves this function
                // but not the test, and the remaining bytes at the address keep their old values.
                ASSERT_LT(read_at, stream.size());
                WriteGuestU8(address + i, stream[read_at++]);
            } else {
                stream.push_back(ReadGuestU8(address + i));
            }
        }
    }
    // The stream itself is kept, so a save followed by Loading(true) reads back what was just
    // written. The position and returns are also left alone; tests that depend on them reset them
    // separately.
    void Loading(bool on) {
        WriteGuestU32(archive + 16, on ? 1 : 0);
        read_at = 0;
        calls.clear();
    }
    uint32_t Items(const std::vector<uint8_t>& bytes) {
        // The four extra bytes keep the request above zero for an empty list.
        uint32_t data = AllocData(static_cast<uint32_t>(bytes.size()) + 4);
        for (size_t i = 0; i < bytes.size(); ++i) WriteGuestU8(data + static_cast<uint32_t>(i), bytes[i]);
        return data;
    }
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t n) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < n; ++i) out.push_back(ReadGuestU8(address + i));
        return out;
    }
    void StreamCount(int32_t n) {
        // Lowest byte first, matching what the compact index fake reads back. The cast to unsigned
        // makes negative counts well defined: -1 becomes four 0xFF bytes.
        for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
    }
    uint32_t archive = 0, vtable = 0, position = 0x777;
    std::vector<uint8_t> stream;
    size_t read_at = 0;
    std::vector<Call> calls;
    std::vector<uint32_t> returns;
};

// Describes one item type. The widths may add up to less than size: the 12-byte item transfers 4 +
// 4 + 1 = 9 bytes, and its last three bytes are not part of the stream.
struct Form {
    uint32_t entry, size;
    std::vector<uint32_t> widths;  // the transfers of one item, in order (offsets follow)
};
const Form kForms[] = {
    {kSerialize2, 2, {2}},
    {kSerialize4, 4, {4}},
    {kSerializeU16x4, 8, {2, 2, 2, 2}},
    {kSerializeU16U8U8, 4, {2, 1, 1}},
    {kSerializeU32U32U8, 12, {4, 4, 1}},
};

TEST_F(TypedArraysTest, EveryFormSavesFieldByFieldAndLoadsBackExactlySized) {
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.entry);
        stream.clear();
        std::vector<uint8_t> bytes;
        // The pattern depends on the entry address, so the forms do not all share the same bytes.
        for (uint32_t i = 0; i < 3 * f.size; ++i) bytes.push_back(static_cast<uint8_t>(0x11 * (i + 1) + f.entry));
        // Count and max differ on purpose, so that swapping them in the reported byte counts would
        // show: for the 12-byte item slot 5 must get 36 and 60.
        const uint32_t array = MakeArray(Items(bytes), 3, 5);
        Loading(false);
        EXPECT_EQ(CallCdecl(f.entry, {archive, array}), archive);
        // The counts first, then the count, then every field with its own width.
        std::vector<Call> expected = {{5, 3 * f.size, 5 * f.size}, {-1, archive, 0}};
        uint32_t stored = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t offset = 0;
            for (uint32_t w : f.widths) {
                // Addresses are checked as well as widths, which pins the stride to the full item
                // size. For the 12-byte item, item 1 is transferred at data + 12, + 16 and + 20.
                expected.push_back({1, ReadGuestU32(array) + k * f.size + offset, w});
                offset += w;
                stored += w;
            }
        }
        EXPECT_EQ(calls, expected);
        ASSERT_EQ(stream.size(), 4 + stored);
        // Loading into an array with other items: count = max = 3, the stored bytes back, the rest as allocated.
        const uint32_t target = MakeArray(Items(std::vector<uint8_t>(2 * f.size, 0x3C)), 2, 2);
        Loading(true);
        EXPECT_EQ(CallCdecl(f.entry, {archive, target}), archive);
        // The byte counts reported while loading describe the array as it was before, two items,
        // because they are sent before the stored count replaces anything.
        EXPECT_EQ(calls.front(), (Call{5, 2 * f.size, 2 * f.size}));
        // Everything saved must be consumed, no more and no less; a width that differs between the
        // two directions would leave bytes over or run short.
        EXPECT_EQ(read_at, stream.size());
        EXPECT_EQ(ReadWords(target + 4, 2), (std::vector<uint32_t>{3, 3}));
        const std::vector<uint8_t> loaded = Bytes(ReadGuestU32(target), 3 * f.size);
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t i = 0; i < f.size; ++i) {
                const uint32_t at = k * f.size + i;
                // stored / 3 is the number of stored bytes per item, 9 for the 12-byte one. Its
                // bytes 9 to 11 must hold the 0xA5 fill even in items 0 and 1; an 0x3C there would
                // mean the old items were carried over by the reallocation.
                EXPECT_EQ(loaded[at], i < stored / 3 ? bytes[at] : 0xA5) << at;
            }
        }
    }
}

TEST_F(TypedArraysTest, EmptyArraysWriteTheCountAloneAndLoadEmpty) {
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.entry);
        stream.clear();
        const uint32_t array = MakeArray(0, 0, 0);
        Loading(false);
        CallCdecl(f.entry, {archive, array});
        EXPECT_EQ(stream, (std::vector<uint8_t>{0, 0, 0, 0}));
        // The same array is loaded from the four zero bytes just written. Max has to stay 0 as
        // well, so loading a zero count may not reserve storage.
        Loading(true);
        CallCdecl(f.entry, {archive, array});
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(TypedArraysTest, StoredCountsOutOfRangeStop) {
    // Each count fails for its own reason: -1 is negative, 0x20000000 * 4 is exactly 2^31 bytes,
    // and 0x0AAAAAAB * 12 is 0x80000004, just above it.
    const struct {
        uint32_t entry;
        int32_t count;
        const char* name;
    } cases[] = {
        {kSerialize2, -1, "archive_serialize_dyn_array_b"},
        {kSerialize4, 0x20000000, "archive_serialize_dyn_array_c"},
        {kSerializeU32U32U8, 0x0AAAAAAB, "dyn_array_serialize_elem12_u32u32u8"},
    };
    for (const auto& c : cases) {
        stream.clear();
        StreamCount(c.count);
        Loading(true);
        const uint32_t array = MakeArray(0, 0, 0);
        // The call runs in a child process, so the stop does not end the test itself. The name is
        // matched against the child's error output, which shows that the right routine complained.
        EXPECT_DEATH(CallCdecl(c.entry, {archive, array}), c.name);
    }
    // The largest count below 2^31 bytes passes the check.
    stream.clear();
    // 0x0AAAAAAA * 12 = 0x7FFFFFF8, the last multiple of 12 below 2^31.
    StreamCount(0x0AAAAAAA);
    Loading(true);
    // The reallocation fake throws instead of allocating nearly 2 GB. Reaching it at all proves
    // that the count was accepted, and the int exception carries that result out of the guest
    // code.
    Fake(kRealloc, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) -> uint32_t { throw 7; }));
    EXPECT_THROW(CallCdecl(kSerializeU32U32U8, {archive, MakeArray(0, 0, 0)}), int);
}

TEST_F(TypedArraysTest, TheUnwindFuncletNamesTheRoutine) {
    const struct {
        uint32_t funclet, name;
    } cases[] = {{0x647b6, 0x23f2cc}, {0x649fe, 0x23f33c}, {0x65370, 0x23f39c}, {0x654e2, 0x23f3b0}, {0x65669, 0x23f3c4},
                 {0x64858, 0x23f2e0}, {0x64914, 0x23f318}, {0x64a8a, 0x23f350}, {0x6414c, 0x23f13c}};
    for (const auto& c : cases) {
        history.clear();
        // Funclets address their parent's frame through ebp, so they get one with room on both
        // sides inside the guest stack.
        const uint32_t ebp = kStackTop - 0x100;
        EnterUntilThrow(c.funclet, ebp, ebp - 0x40);
        // Exactly one recorded call is expected from each funclet. Its second argument is what
        // tells the routines apart, so a name pointer taken from a neighbouring routine fails
        // here.
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], c.name);
    }
}

// The record serialiser entered inside its loading branch: the stored count already in
// the archive's argument word, the frame built; from the sizing on (no count read, no
// byte counts reported).
TEST_F(TypedArraysTest, RecordLoadingEnteredAtItsSizing) {
    stream.clear();
    // 18 bytes are two items of 9 stored bytes each: item 0 gets 0xB0 to 0xB8, item 1 gets 0xB9 to
    // 0xC1.
    for (uint32_t i = 0; i < 18; ++i) stream.push_back(static_cast<uint8_t>(0xB0 + i));
    const uint32_t array = MakeArray(Items(std::vector<uint8_t>(24, 0x3C)), 2, 2);
    Loading(true);
    PrepareCall({archive, array});
    // Taken before the frame is built. The routine must end at top + 4, with the return address
    // popped and the two arguments left for the caller.
    const uint32_t top = ctx.esp;
    guest::GuardFrameEnter(&ctx, 0x19cc90, 12);
    guest::SetTryState(&ctx, 0);
    // The entry takes its live values from registers: the archive in edi and the array in esi. The
    // archive cannot come from its argument word any more, since the count is about to overwrite
    // it.
    ctx.edi = archive;
    ctx.esi = array;
    // Junk, since the entry must set its own item index before the loop; a loop starting from this
    // value would load nothing.
    ctx.ebx = 0x5A5A;
    WriteGuestU32(ctx.ebp + 8, 2);  // the stored count, read over the archive's argument word
    LookupGuestFunction(0x6556d)(&ctx);
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // 0xFFFFFFFF is the end mark of the exception handler chain, so the guard frame built above
    // has been unlinked.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (Call{-2, 2, 12}));
    // One reallocation and two items of three fields. A slot 5 or compact index call would raise
    // the total.
    EXPECT_EQ(calls.size(), 1u + 6u);
    EXPECT_EQ(read_at, stream.size());
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{2, 2}));
    const std::vector<uint8_t> loaded = Bytes(ReadGuestU32(array), 24);
    // Padding bytes 9 to 11 must be the fresh fill and not the old 0x3C, so the count has to be 0
    // already when the reallocation copies the old items.
    for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(loaded[12 * k + i], i < 9 ? 0xB0 + 9 * k + i : 0xA5) << k << " " << i;
}

// ---- lazy arrays ----

struct LazyArraysTest : TypedArraysTest {
    // Bounds of a routine's main body, given by hand for each check.
    struct Range {
        uint32_t entry, end;  // end: the routine's first funclet
    };
    // Every call recorded since `returns` was cleared that returns into this unit lies inside
    // one of the routines (the calling one, or a serialiser or item routine it ran).
    void ExpectReturnsInside(std::initializer_list<Range> routines) {
        for (uint32_t r : returns) {
            // Addresses outside this span belong to helpers in other units and say nothing about
            // the routines under test.
            if (r < 0x64000 || r >= 0x67300) continue;
            // Both bounds are exclusive: a return address lies behind its call instruction, so it
            // cannot equal the entry.
            EXPECT_TRUE(std::any_of(routines.begin(), routines.end(), [r](const Range& g) { return r > g.entry && r < g.end; }))
                << std::hex << r;
        }
    }
    // Builds a lazy array: the vtable at +0, the attached archive or 0 at +4, the position at +8
    // and the array header at +20. The position's sign is the state: positive means stored but not
    // loaded, negative means loaded, 0 means nothing is stored. The words at +12 and +16 get junk
    // so that a write to them can be seen.
    uint32_t Lazy(uint32_t vtable_word, uint32_t attached, int32_t pos) {
        const uint32_t lazy = AllocData(32);
        WriteWords(lazy, {vtable_word, attached, static_cast<uint32_t>(pos), 0x5151, 0x6161, 0, 0, 0});
        return lazy;
    }
};

TEST_F(LazyArraysTest, LoadUnloadLoadRestoresThePositionEachTime) {
    // The stored items: count 2, then two words.
    StreamCount(2);
    for (uint8_t b : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}) stream.push_back(b);
    const uint32_t lazy = Lazy(kLazyDVtable, archive, 0x40);
    // The second round shows that unloading puts the object back in a state that can be loaded
    // again.
    for (int round = 0; round < 2; ++round) {
        Loading(true);
        // Some other position in the archive, which the load must find and put back.
        position = 0x999;
        returns.clear();
        CallThiscall(kLazyDLoad, lazy);
        ExpectReturnsInside({{kLazyDLoad, 0x64900}, {kSerialize4, 0x649ea}});
        // The order matters: the current position is asked for first, then the archive is moved to
        // 0x40, and after the items the old position is restored. Asking after the move would
        // restore 0x40.
        EXPECT_EQ(calls.front(), (Call{10, 0x999, 0}));
        EXPECT_EQ(calls[1], (Call{13, 0x40, 0}));
        EXPECT_EQ(calls.back(), (Call{13, 0x999, 0}));
        EXPECT_EQ(position, 0x999u);
        // The position is negated to mark the array as loaded: 0x40 becomes 0xFFFFFFC0. The junk
        // word at +12 is cleared.
        EXPECT_EQ(ReadWords(lazy + 8, 2), (std::vector<uint32_t>{0xFFFFFFC0, 0}));
        EXPECT_EQ(ReadWords(lazy + 24, 2), (std::vector<uint32_t>{2, 2}));
        EXPECT_EQ(ReadWords(ReadGuestU32(lazy + 20), 2), (std::vector<uint32_t>{0x04030201, 0x08070605}));
        // Loading again while loaded does nothing.
        calls.clear();
        CallThiscall(kLazyDLoad, lazy);
        EXPECT_TRUE(calls.empty());
        returns.clear();
        CallThiscall(kLazyDUnload, lazy);
        ExpectReturnsInside({{kLazyDUnload, 0x64a76}});
        // Negating back keeps the place in the archive, which the next load needs.
        EXPECT_EQ(ReadGuestU32(lazy + 8), 0x40u);
        EXPECT_EQ(ReadWords(lazy + 20, 3), (std::vector<uint32_t>{0, 0, 0}));
        // Unloading again while unloaded does nothing.
        calls.clear();
        CallThiscall(kLazyDUnload, lazy);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(ReadGuestU32(lazy + 8), 0x40u);
    }
    // Position 0: nothing to load.
    const uint32_t empty = Lazy(kLazyDVtable, archive, 0);
    calls.clear();
    // An archive is attached, so it is the zero position alone that stops both routines. Negating
    // 0 could not mark the array as loaded.
    CallThiscall(kLazyDLoad, empty);
    CallThiscall(kLazyDUnload, empty);
    EXPECT_TRUE(calls.empty());
}

TEST_F(LazyArraysTest, UnloadOfTheByteArray) {
    const uint32_t lazy = Lazy(0x23f0fc, archive, 9);
    // Three items in storage for four, so that an unload which acted too early would be visible in
    // both count and max.
    WriteWords(lazy + 20, {Items({1, 2, 3}), 3, 4});
    Loading(false);
    CallThiscall(kLazyEUnload, lazy);  // stored and not loaded: unchanged
    EXPECT_EQ(ReadWords(lazy + 8, 1), (std::vector<uint32_t>{9}));
    EXPECT_EQ(ReadWords(lazy + 24, 2), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(calls.empty());
    // The same object, now marked as loaded.
    WriteGuestU32(lazy + 8, static_cast<uint32_t>(-9));
    returns.clear();
    CallThiscall(kLazyEUnload, lazy);
    ExpectReturnsInside({{kLazyEUnload, 0x64138}});
    // The storage is released by a reallocation to max 0 with an item size of 1.
    EXPECT_EQ(calls, (std::vector<Call>{{-2, 0, 1}}));
    EXPECT_EQ(ReadWords(lazy + 20, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(lazy + 8), 9u);
}

TEST_F(LazyArraysTest, DestroyDetachesOnlyWhenAttached) {
    const uint32_t attached = Lazy(0x1234, archive, 5), loose = Lazy(0x1234, 0, 5);
    Loading(false);
    returns.clear();
    // The detach must come before the item destruction, and it passes the lazy array itself, while
    // the destruction gets the header inside it at +20.
    CallThiscall(kLazyDDestroy, attached);
    ExpectReturnsInside({{kLazyDDestroy, 0x64844}});
    EXPECT_EQ(calls, (std::vector<Call>{{15, attached, 0}, {-3, attached + 20, 0}}));
    // The destructor stores its own class's vtable over the 0x1234 the object came with.
    EXPECT_EQ(ReadGuestU32(attached), kLazyDVtable);
    calls.clear();
    CallThiscall(kLazyDDestroy, loose);
    EXPECT_EQ(calls, (std::vector<Call>{{-3, loose + 20, 0}}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// ---- vector, record and pair arrays ----

constexpr uint32_t kPackedVector = 0x66150, kRecord36 = 0x664f0, kAppend36 = 0x665b0, kAppend8 = 0x668e0,
                   kSerialize4Words = 0x14a60;

// The packed word and the vector left behind, from the stored form's definition.
struct Packed {
    uint32_t word;
    float x, y, z;
};
// The expected result, computed independently of the guest code: x takes bits 0 to 10, y bits 11
// to 21 and z bits 22 to 31. Fractions are cut toward zero, so -1024.7 gives -1024. Out-of-range
// values wrap: 1024 sets just the sign bit of its field and comes back as -1024.
Packed PackModel(float x, float y, float z) {
    auto truncated = [](float v) { return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(double(v)))); };
    // z needs no mask, as the shift by 22 pushes its higher bits out of the word.
    const uint32_t w = (truncated(z) << 22) | ((truncated(y) & 0x7ff) << 11) | (truncated(x) & 0x7ff);
    auto field = [w](int low, int bits) {
        // Sign extension: the left shift brings the field's top bit to bit 31 and the signed right
        // shift copies it down. For y that is left by 10, then right by 21.
        const int32_t v = static_cast<int32_t>(w << (32 - low - bits)) >> (32 - bits);
        return static_cast<float>(v);
    };
    return {w, field(0, 11), field(11, 11), field(22, 10)};
}

TEST_F(TypedArraysTest, PackedVectorsMatchTheStoredFormBitForBit) {
    // A fixed seed, so a failing case comes back on the next run.
    std::mt19937 random(118);
    std::uniform_real_distribution<float> wide(-1500.0f, 1500.0f);
    // Hand-picked edges of both ranges. -0.9 becomes integer 0 and so returns as +0.0, which the
    // comparison of bit patterns would tell from -0.0. 2047.5 wraps to -1 and -513 in z wraps to
    // 511.
    std::vector<std::array<float, 3>> cases = {{1023.9f, -1024.7f, 0.5f}, {1024.0f, 1024.0f, 512.0f},
                                               {-0.9f, 0.9f, -512.0f},    {-1025.0f, 2047.5f, -513.0f}};
    for (int i = 0; i < 200; ++i) cases.push_back({wide(random), wide(random), wide(random)});
    const uint32_t v = AllocData(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        stream.clear();
        Loading(false);
        for (int i = 0; i < 3; ++i) WriteGuestU32(v + 4 * i, std::bit_cast<uint32_t>(c[i]));
        EXPECT_EQ(CallCdecl(kPackedVector, {archive, v}), archive);
        const Packed m = PackModel(c[0], c[1], c[2]);
        ASSERT_EQ(stream.size(), 4u);
        uint32_t word = 0;
        std::memcpy(&word, stream.data(), 4);
        EXPECT_EQ(word, m.word);
        // Saving also rewrites the vector in memory with the unpacked values, so the saver holds
        // the same numbers a later load will give.
        EXPECT_EQ(ReadWords(v, 3), (std::vector<uint32_t>{std::bit_cast<uint32_t>(m.x), std::bit_cast<uint32_t>(m.y),
                                                           std::bit_cast<uint32_t>(m.z)}));
        // Loading replaces whatever the vector held with the stored values.
        for (int i = 0; i < 3; ++i) WriteGuestU32(v + 4 * i, std::bit_cast<uint32_t>(77.7f));
        // The saved word is still in the stream, so this reads back exactly what the pass above
        // wrote.
        Loading(true);
        CallCdecl(kPackedVector, {archive, v});
        EXPECT_EQ(ReadWords(v, 3), (std::vector<uint32_t>{std::bit_cast<uint32_t>(m.x), std::bit_cast<uint32_t>(m.y),
                                                           std::bit_cast<uint32_t>(m.z)}));
    }
    // Checks the model itself against numbers worked out by hand, since the loop above can only
    // show that model and routine agree.
    const Packed edge = PackModel(1023.9f, -1024.7f, 512.0f);
    EXPECT_EQ(edge.x, 1023.0f);
    EXPECT_EQ(edge.y, -1024.0f);
    EXPECT_EQ(edge.z, -512.0f);
    EXPECT_EQ(PackModel(1024.0f, 0, 0).x, -1024.0f);
}

TEST_F(TypedArraysTest, RecordsTransferTheirStoredFieldsInOrder) {
    const uint32_t record = AllocData(36);
    Loading(false);
    CallCdecl(kRecord36, {archive, record});
    // These widths add up to 22 of the record's 36 bytes, without gaps: the two words lie at +12
    // and +16 and the last byte at +21. The bytes from +22 on are not transferred.
    const uint32_t widths[] = {2, 2, 2, 1, 1, 1, 1, 1, 1, 4, 4, 1, 1};
    std::vector<Call> expected;
    uint32_t offset = 0;
    for (uint32_t w : widths) {
        expected.push_back({1, record + offset, w});
        offset += w;
    }
    EXPECT_EQ(calls, expected);
    // The slot appends grow by the rule and return the slot after the reallocation.
    for (const auto& [entry, size] : {std::pair{kAppend36, 36u}, std::pair{kAppend8, 8u}}) {
        const uint32_t array = MakeArray(0, 0, 0);
        calls.clear();
        // The array is the second argument; the first gets a junk value. An empty array grows to
        // 33 slots on its first append, so the second one fits without growing.
        const uint32_t slot = CallCdecl(entry, {0x999, array});
        EXPECT_EQ(calls, (std::vector<Call>{{-2, 33, size}}));
        EXPECT_EQ(slot, ReadGuestU32(array));
        const uint32_t second = CallCdecl(entry, {0x999, array});
        EXPECT_EQ(second, ReadGuestU32(array) + size);
        EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{2, 33}));
    }
}

// One row per lazy array type, so that a single test can drive all three through the same steps.
struct LazyInstance {
    uint32_t destroy, unload, load, vtable, size;
    uint32_t destroy_end, unload_end, load_end;  // their first funclets
    uint32_t items, items_end, item_routine, item_routine_end;  // the serialiser and its item routine
};
// The rows hold 12-byte vectors, 36-byte records and 8-byte pairs. The last range of a row also
// has to admit slot appends: for records it spans both kRecord36 and kAppend36, and for pairs it
// is kAppend8 alone.
const LazyInstance kLazyInstances[] = {
    {0x65e30, 0x65ed0, 0x65f70, 0x23f430, 12, 0x65e94, 0x65f32, 0x65ff0, 0x66020, 0x66114, 0x66150, 0x661e0},
    {0x661e0, 0x66280, 0x66320, 0x23f4c8, 36, 0x66244, 0x662e2, 0x663a0, 0x663d0, 0x664c0, 0x664f0, 0x665f0},
    {0x665f0, 0x66690, 0x66720, 0x23f560, 8, 0x66654, 0x666f0, 0x667a0, 0x667d0, 0x668ae, 0x668e0, 0x66920},
};

TEST_F(LazyArraysTest, VectorRecordAndPairArraysLoadUnloadAndDestroy) {
    Fake(kSerialize4Words, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back({4, a[1], 0});
             Transfer(a[0], a[1], 4);
             return a[0];
         }));
    for (const LazyInstance& in : kLazyInstances) {
        SCOPED_TRACE(in.destroy);
        // The item destructors are linked; their removal step records the array.
        Fake(0x303e0, Stdcall(3, [this, in](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The third argument is the item size, which ties each destructor to its own item
                 // type.
                 EXPECT_EQ(a[2], in.size);
                 calls.push_back({-3, c->ecx, 0});
                 return 0u;
             }));
        // Two stored items: a count, then each item's stored bytes.
        stream.clear();
        StreamCount(2);
        // Stored bytes per item: 22 for a record, 4 for a packed vector, 8 for a pair.
        const uint32_t stored_bytes = in.size == 36 ? 22 : in.size == 12 ? 4 : 8;
        for (uint32_t i = 0; i < 2 * stored_bytes; ++i) stream.push_back(static_cast<uint8_t>(i + 1));
        // One old record with its own floats, to see that loading does not keep it.
        const uint32_t lazy = Lazy(0x1234, archive, 0x60);
        const uint32_t old_items = Items(std::vector<uint8_t>(in.size, 0x42));
        // The old storage is registered by hand because it did not come from the reallocation
        // fake, and unloading hands it to the allocator.
        heap_blocks[old_items] = in.size;
        WriteWords(lazy + 20, {old_items, 1, 1});
        // Marked as loaded, so the unload below has something to release.
        WriteGuestU32(lazy + 8, static_cast<uint32_t>(-0x60));
        Loading(true);
        returns.clear();
        CallThiscall(in.unload, lazy);
        ExpectReturnsInside({{in.unload, in.unload_end}});
        EXPECT_EQ(ReadWords(lazy + 8, 1), (std::vector<uint32_t>{0x60}));
        EXPECT_EQ(ReadWords(lazy + 24, 2), (std::vector<uint32_t>{0, 0}));
        position = 0x31;
        calls.clear();
        returns.clear();
        CallThiscall(in.load, lazy);
        ExpectReturnsInside(
            {{in.load, in.load_end}, {in.items, in.items_end}, {in.item_routine, in.item_routine_end}});
        EXPECT_EQ(calls.front(), (Call{10, 0x31, 0}));
        // Index 2 follows the position query and the move to 0x60, so the byte counts open the
        // item serialiser's own work.
        EXPECT_EQ(calls[2], (Call{5, 0, 0}));  // the counts of the empty array first
        EXPECT_EQ(calls.back(), (Call{13, 0x31, 0}));
        EXPECT_EQ(read_at, stream.size());
        EXPECT_EQ(ReadWords(lazy + 8, 2), (std::vector<uint32_t>{static_cast<uint32_t>(-0x60), 0}));
        EXPECT_EQ(ReadWords(lazy + 24, 2), (std::vector<uint32_t>{2, 2}));
        const uint32_t data = ReadGuestU32(lazy + 20);
        if (in.size == 36) {
            for (uint32_t k = 0; k < 2; ++k) {
                // Three floats of 1.0 at +24 are set by the loading code, as they are not in the
                // stream. The old item's 0x42 bytes must not show through.
                EXPECT_EQ(ReadWords(data + 36 * k + 24, 3), (std::vector<uint32_t>{0x3f800000, 0x3f800000, 0x3f800000}));
                // The last stored byte of item k is stream byte 22k + 21 after the count, and its
                // value is one more: 22 for item 0, 44 for item 1.
                EXPECT_EQ(ReadGuestU8(data + 36 * k + 21), 22 * k + 22);
                EXPECT_EQ(ReadGuestU8(data + 36 * k + 22), 0xA5);  // not stored
            }
        } else if (in.size == 8) {
            EXPECT_EQ(ReadWords(data, 2), (std::vector<uint32_t>{0x04030201, 0x08070605}));
        } else {
            // Each word unpacks to the vector that packs back to it.
            for (uint32_t k = 0; k < 2; ++k) {
                const uint32_t word = k == 0 ? 0x04030201 : 0x08070605;
                const auto f = [&](int i) { return std::bit_cast<float>(ReadGuestU32(data + 12 * k + 4 * i)); };
                EXPECT_EQ(PackModel(f(0), f(1), f(2)).word, word);
                // z is the word's top ten bits with their sign: 0x04030201 gives 16 and 0x08070605
                // gives 32.
                EXPECT_EQ(f(2), static_cast<float>(static_cast<int32_t>(word) >> 22));
            }
        }
        calls.clear();
        returns.clear();
        // Destroyed while loaded, so the storage from the reallocation fake must be freed as well.
        CallThiscall(in.destroy, lazy);
        ExpectReturnsInside({{in.destroy, in.destroy_end}});
        EXPECT_EQ(calls, (std::vector<Call>{{15, lazy, 0}, {-3, lazy + 20, 0}}));
        EXPECT_EQ(ReadGuestU32(lazy), in.vtable);
        // The faked removal step leaves the header untouched, so these zeros come from the
        // destructor code that really runs.
        EXPECT_EQ(ReadWords(lazy + 20, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
}

// Every call a serialiser makes returns inside it, ahead of its funclets (the item routines
// it runs make their own calls inside themselves), in both directions.
TEST_F(TypedArraysTest, EveryCallReturnsInsideTheCallingSerialiser) {
    Fake(kSerialize4Words, Seen(Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
             Transfer(a[0], a[1], 4);
             return a[0];
         })));
    struct Range {
        uint32_t entry, end;
        bool Holds(uint32_t r) const { return r > entry && r < end; }
    };
    // The packed vector, the record, and the two slot appends.
    const Range item_routines[] = {{0x66150, 0x661e0}, {0x664f0, 0x665b0}, {0x665b0, 0x665f0}, {0x668e0, 0x66920}};
    const struct {
        Range routine;
        uint32_t size;
    } cases[] = {{{kSerialize2, 0x647a2}, 2},        {{kSerialize4, 0x649ea}, 4},        {{kSerializeU16x4, 0x6535c}, 8},
                 {{kSerializeU16U8U8, 0x654ce}, 4}, {{kSerializeU32U32U8, 0x65655}, 12}, {{0x66020, 0x66114}, 12},
                 {{0x663d0, 0x664c0}, 36},          {{0x667d0, 0x668ae}, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.routine.entry);
        stream.clear();
        Loading(false);
        returns.clear();
        CallCdecl(c.routine.entry, {archive, MakeArray(Items(std::vector<uint8_t>(2 * c.size, 0x21)), 2, 2)});
        // Returns of the saving run are put aside before the list is cleared for the loading run;
        // the two are checked together.
        std::vector<uint32_t> seen = returns;
        Loading(true);
        returns.clear();
        CallCdecl(c.routine.entry, {archive, MakeArray(0, 0, 0)});
        EXPECT_EQ(read_at, stream.size());
        seen.insert(seen.end(), returns.begin(), returns.end());
        int own = 0;
        for (uint32_t r : seen) {
            if (r < 0x64000 || r >= 0x67300) continue;  // the array helpers of other units
            // The item routines make calls of their own, whose return addresses rightly lie
            // outside the serialiser.
            if (std::any_of(std::begin(item_routines), std::end(item_routines), [r](const Range& i) { return i.Holds(r); }))
                continue;
            ++own;
            EXPECT_TRUE(c.routine.Holds(r)) << std::hex << r;
        }
        // Guards against an empty check: if the filters dropped everything, the loop above would
        // pass without having tested a thing.
        EXPECT_GE(own, 3);
    }
}

// The lazy arrays' item serialisers store 0 into the count before the compact index reads
// it: the real routine encodes the value it finds into the bytes it hands the archive, so an
// archive that leaves those bytes loads nothing rather than the archive's address as a count.
TEST_F(TypedArraysTest, LazyItemLoadingPresetsTheCountToZero) {
    std::vector<uint32_t> found;
    Fake(kCompactIndex, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // Must be read before Transfer overwrites the word; this is the value the serialiser
             // left there.
             found.push_back(ReadGuestU32(a[1]));
             Transfer(a[0], a[1], 4);
             return a[0];
         }));
    for (uint32_t entry : {0x66020u, 0x663d0u, 0x667d0u}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        found.clear();
        stream.clear();
        StreamCount(0);
        Loading(true);
        const uint32_t array = MakeArray(0, 0, 0);
        EXPECT_EQ(CallCdecl(entry, {archive, array}), archive);
        EXPECT_EQ(found, (std::vector<uint32_t>{0}));
        EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
}

// The pair serialiser entered in its writing loop where item ebx's address is formed: the
// rest of the items, each as two words, then the epilogue; the calls return behind the entry.
TEST_F(LazyArraysTest, PairWritingLoopEnteredWhereTheItemIsFormed) {
    std::vector<uint32_t> words;
    Fake(kSerialize4Words, Seen(Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             words.push_back(a[1]);
             Transfer(a[0], a[1], 4);
             return a[0];
         })));
    const uint32_t data = AllocData(24);
    // Item 0 is 0x10, 0x11; neither value may appear in the stream, since the loop is entered at
    // item 1.
    WriteWords(data, {0x10, 0x11, 0x20, 0x21, 0x30, 0x31});
    const uint32_t array = MakeArray(data, 3, 3);
    stream.clear();
    Loading(false);
    PrepareCall({archive, array});
    const uint32_t top = ctx.esp;
    guest::GuardFrameEnter(&ctx, 0x19ce00, 12);
    guest::SetTryState(&ctx, 0);
    ctx.edi = archive;
    ctx.esi = array;
    // The item index the loop continues from, so items 1 and 2 are left to write and the first
    // word comes from data + 8.
    ctx.ebx = 1;
    returns.clear();
    LookupGuestFunction(0x6687d)(&ctx);
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    EXPECT_EQ(words, (std::vector<uint32_t>{data + 8, data + 12, data + 16, data + 20}));
    EXPECT_EQ(stream, (std::vector<uint8_t>{0x20, 0, 0, 0, 0x21, 0, 0, 0, 0x30, 0, 0, 0, 0x31, 0, 0, 0}));
    ASSERT_EQ(returns.size(), 4u);
    // The lower bound is the entry point, not the routine's start: each call must come from the
    // code behind it.
    for (uint32_t r : returns) EXPECT_TRUE(r > 0x6687d && r < 0x668ae) << std::hex << r;
}

// lazy_array_b's destructor entered at its detach step (the vtable store behind it) and at
// its last instructions.
TEST_F(LazyArraysTest, RecordArrayDestroyEnteredInside) {
    Fake(0x303e0, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t lazy = Lazy(0x1234, archive, 5);
    Loading(false);
    PrepareCall({});
    const uint32_t top = ctx.esp;
    guest::GuardFrameEnter(&ctx, 0x19cd57, 4);
    guest::SetTryState(&ctx, 0);
    ctx.esi = lazy;
    // A junk ecx: the detach step has to take the object from esi.
    ctx.ecx = 0xBAD;
    returns.clear();
    LookupGuestFunction(0x66210)(&ctx);
    // One detach call with the object as argument. The vtable word stays 0x1234 further down
    // because its store lies before this entry point.
    EXPECT_EQ(calls, (std::vector<Call>{{15, lazy, 0}}));
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_TRUE(returns[0] > 0x66210 && returns[0] < 0x6623f) << std::hex << returns[0];
    EXPECT_EQ(ReadGuestU32(lazy), 0x1234u);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);

    // The epilogue: edi, esi, ebx, the frame pointer, the return.
    PrepareCall({});
    const uint32_t top2 = ctx.esp;
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    // The frame by hand: three junk words, then the saved registers in push order. The epilogue
    // pops them in reverse, edi first.
    for (uint32_t w : {0xF1u, 0xF2u, 0xF3u, kSentinelEbx, kSentinelEsi, kSentinelEdi}) guest::Push(&ctx, w);
    // Spoils the registers, so the sentinels can only return from the stack.
    ctx.ebx = 1;
    ctx.esi = 2;
    ctx.edi = 3;
    LookupGuestFunction(0x6623f)(&ctx);
    EXPECT_EQ(ctx.esp, top2 + 4);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

// The vector array destructor's rethrow funclet entered behind its load of the caught text:
// eax is thrown, the catch slot is not read again.
TEST_F(LazyArraysTest, RethrowEnteredBehindTheLoadThrowsEax) {
    constexpr uint32_t kFrame = 0x03E00100;
    // The catch slot gets a value different from eax, so the thrown object shows which of the two
    // was used.
    WriteGuestU32(kFrame - 0x18, 0x0C47C4);
    ctx.eax = 0x0E4A0E4A;
    // Entry three bytes in, behind the load: eax is stored at ebp - 0x14, and that address is what
    // is thrown.
    GuestThrowReachedHost t = EnterUntilThrow(0x65e97, kFrame, kFrame - 0x60);
    EXPECT_EQ(t.object, kFrame - 0x14);
    EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x0E4A0E4Au);
    EXPECT_EQ(t.return_address, 0x65e94u + 0x14);
    ctx.eax = 0x0E4A0E4A;
    // For contrast, entry at the funclet's start runs the load, which replaces the same eax by the
    // slot's value.
    t = EnterUntilThrow(0x65e94, kFrame, kFrame - 0x60);
    EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x0C47C4u);
}

}  // namespace TW_TEST_FILE_ID
