// object92_g's forwarders, class forms and destructor pair, the actor2044 cast, the
// case-insensitive string test, and the array and 88-byte element destructors.
#include <cwctype>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs guest routines by address with their callees replaced by recording fakes, then checks
// results together with the route taken: arguments, return addresses, exception handlers and try
// levels. Object92GTest::SetUp installs the recorders on top of ClassFixture, and DiffersTest adds
// a text comparison. The records pile up over a test, so a test that makes several calls clears
// what it is about to check. Exact return addresses tell one call site from another, and the try
// level seen inside a callee shows which cleanups would still run if it threw.
constexpr uint32_t kCast2044 = 0x6c300, kDelete = 0x6c520, kDestroy = 0x6c540, kDiffers = 0x6c590,
                   kDiffersSecondRelease = 0x6c610, kDestroyElem24 = 0x6dab0, kDestroyElem4D = 0x6db60,
                   kElem88Destroy = 0x6dc10, kInternalConstruct = 0x6dc60, kRegister = 0x6dc70;
constexpr uint32_t kActor2044Global = 0x448ba4, kObject92Global = 0x448048;
constexpr uint32_t kRecordConstruct = 0x18980, kConditionalDestroy = 0x36cb0, kObject84Destroy = 0x5f6c0,
                   kObject84Construct = 0x610a0, kWcsCompareNocase = 0x13660, kRealloc = 0x30330,
                   kRemove = 0x303e0, kDestroyElem4B = 0x1a5b0, kGuardedFreeCall = 0x11a77;
// kEmptyText is the address the string test must hand to the comparison for a string whose count
// is 0. kVtable is the first word expected after both construction and destruction.
constexpr uint32_t kEmptyText = 0x2298a8, kVtable = 0x240280;

struct Object92GTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // Zeroed so that the first cast of an object still has to fetch the class; the cast test
        // counts on exactly two calls then and none later.
        for (uint32_t g : {kActor2044Global, kObject92Global}) WriteWords(g, {0});
        WriteWideText(kEmptyText, u"");
        // The array header's assertion texts, each its own value.
        WriteText(0x2298c4, "index above count");
        WriteText(0x2298e0, "array header");
        // The 13 has to match the words the routine pushes, since a Stdcall fake pops them and a
        // wrong number would leave the caller's esp off. ecx comes back as the result, so
        // registration can return the record it allocated.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back(a);
                 handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 return c->ecx;
             }));
        // The frame of the innermost registration: its handler and try level.
        auto frame = [this] {
            // The word at kpcr heads the list of registrations. In a registration, +0 links to the
            // previous one, +4 is the handler and +8 the try level.
            uint32_t reg = ReadGuestU32(kpcr);
            return std::pair{ReadGuestU32(reg + 4), ReadGuestU32(reg + 8)};
        };
        Fake(kConditionalDestroy, Stdcall(0, [this, frame](GuestContext* c, const std::vector<uint32_t>&) {
                 auto [handler, state] = frame();
                 steps.push_back({kConditionalDestroy, c->ecx, ReadGuestU32(c->esp), handler, state});
                 // A junk eax: the delete must still return the object, so a routine that let a
                 // callee's result through would fail the comparison.
                 return 0x0BAD0001u;
             }));
        Fake(kObject84Destroy, Stdcall(0, [this, frame](GuestContext* c, const std::vector<uint32_t>&) {
                 auto [handler, state] = frame();
                 steps.push_back({kObject84Destroy, c->ecx, ReadGuestU32(c->esp), handler, state});
                 return 0x0BAD0002u;
             }));
        Fake(kObject84Construct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 steps.push_back({kObject84Construct, c->ecx, ReadGuestU32(c->esp), 0, 0});
                 // Word 0 gets a different vtable, so finding kVtable there afterwards proves that
                 // the derived store comes after this call. The mark at +84 must survive, which
                 // shows that the rest of the construction leaves that word alone.
                 WriteGuestU32(c->ecx, 0x23ea78);
                 WriteGuestU32(c->ecx + 84, 0x84848484);
                 return 0x0BAD0003u;
             }));
        // The arrays' removal and reallocation record the array, its words and the return.
        Fake(kRemove, Stdcall(3, [this, frame](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The fake records the removal but leaves the array's words as they are, so the
                 // zeros that the destructor tests find later are not its doing.
                 removes.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(c->esp), frame().second});
                 // The array destructor's own return lies just above its registration.
                 remove_callers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 12));
                 remove_handlers.push_back(frame().first);
                 return 0u;
             }));
        // The heap's free also records its return, and the frame of the guarded free that
        // calls it (that routine's return and its size argument).
        const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
        // The original free has to be read before the slot is overwritten; read afterwards, it
        // would be the wrapper itself, which would call itself without end. The wrapper hands its
        // context on unchanged, so the original still takes the argument and returns to the
        // caller.
        const uint32_t heap_free = ReadGuestU32(allocator_vtable + 8);
        WriteWords(allocator_vtable + 8, {FakeAt([this, heap_free](GuestContext* c) {
                       free_returns.push_back(ReadGuestU32(c->esp));
                       // ebp belongs to the guarded free just when the return address is that
                       // routine's call, so other callers add no frame. Deleting an object gives
                       // {0x6c537, 92}, while the array destructors call the free themselves, with
                       // returns such as 0x6db36.
                       if (ReadGuestU32(c->esp) == kGuardedFreeCall)
                           free_frames.push_back({ReadGuestU32(c->ebp + 4), ReadGuestU32(c->ebp + 12)});
                       LookupGuestFunction(heap_free)(c);
                   })});
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Count and max are read from the array at the moment of the call, so zeros here
                 // mean that the caller had emptied both words before asking for the reallocation.
                 reallocs.push_back({c->ecx, a[0], ReadGuestU32(c->ecx + 4), ReadGuestU32(c->ecx + 8),
                                     ReadGuestU32(c->esp), ReadGuestU32(ReadGuestU32(kpcr) + 8)});
                 // Max 0: the storage goes.
                 if (ReadGuestU32(c->ecx + 8) == 0 && ReadGuestU32(c->ecx) != 0) {
                     // The block is noted here and not passed to the fake heap, so storage
                     // released this way appears in freed_by_realloc and not in Frees().
                     freed_by_realloc.push_back(ReadGuestU32(c->ecx));
                     WriteGuestU32(c->ecx, 0);
                 }
                 return 0u;
             }));
    }
    struct Step {
        // ret is the word at esp on entry, which names the call site. state is the try level: 0
        // while a further cleanup is still owed, 0xFFFFFFFF once none is.
        uint32_t routine, self, ret, handler, state;
        bool operator==(const Step&) const = default;
    };
    struct Remove {
        uint32_t self, index, count, size, ret, state;
        bool operator==(const Remove&) const = default;
    };
    struct Realloc {
        uint32_t self, size, count, max, ret, state;  // the try level of the innermost frame
        bool operator==(const Realloc&) const = default;
    };
    std::vector<std::vector<uint32_t>> constructs;
    // remove_callers and remove_handlers grow in step with removes, one entry per removal by the
    // SetUp fake; a test that installs its own removal fake leaves them untouched.
    std::vector<uint32_t> handlers, freed_by_realloc, remove_callers, remove_handlers, free_returns;
    std::vector<std::pair<uint32_t, uint32_t>> free_frames;
    std::vector<Step> steps;
    std::vector<Remove> removes;
    std::vector<Realloc> reallocs;

    // A block of the fake heap, which its free accepts.
    uint32_t HeapBlock(uint32_t size) {
        uint32_t block = AllocData(size);
        heap_blocks[block] = size;
        return block;
    }
    std::vector<uint32_t> Frees() {
        std::vector<uint32_t> blocks;
        // Slot 2 is the free: the word at +8 of the allocator's vtable, the same one that SetUp
        // wraps.
        for (const AllocatorCall& a : allocator_calls)
            if (a.slot == 2) blocks.push_back(a.block);
        return blocks;
    }
};

// ---- class forms ----

TEST_F(Object92GTest, CastToActor2044WalksTheClassChainAndRegistersOnce) {
    FakeClass(kActor2044Global, 0xb6a50, 0xb68b0);
    EXPECT_EQ(CallCdecl(kCast2044, {0}), 0u);
    EXPECT_TRUE(calls.empty());  // 0 is answered before the class is asked for

    uint32_t other = Object(Record(0, 0));
    EXPECT_EQ(CallCdecl(kCast2044, {other}), 0u);
    ASSERT_EQ(calls.size(), 2u);
    // Read after the cast, because the cast is what fills the global. The second of the two calls
    // receives this very record, so it must already be stored by then.
    uint32_t actor2044 = ReadGuestU32(kActor2044Global);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0xb6a50, 0x230498}, {0xb68b0, actor2044}}));
    EXPECT_EQ(call_returns, (std::vector<uint32_t>{0x6c321, 0x6c32e}));

    // Two links lie between the object's class and the wanted one: subclass, its parent, then
    // actor2044. The object below whose class is actor2044 itself matches without any step, and
    // neither cast adds to the two calls already made.
    uint32_t subclass = Record(0, Record(0, actor2044));
    uint32_t actor = Object(subclass);
    EXPECT_EQ(CallCdecl(kCast2044, {actor}), actor);
    uint32_t own = Object(actor2044);
    EXPECT_EQ(CallCdecl(kCast2044, {own}), own);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Object92GTest, RegistrationBuildsTheRecordOrAsserts) {
    const uint32_t package = 0x0230C0D8;
    uint32_t record = CallCdecl(kRegister, {package});
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(record, allocator_calls[0].result);
    ASSERT_EQ(constructs.size(), 1u);
    // The second word, 92, is the object's size, the same one the delete passes to the free. The
    // ninth is the package given by the caller, and the twelfth is kInternalConstruct, through
    // which instances get built.
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 92, 0, 0, 0, 0, 0, 0x2404ee, package, 0x229914, 0x4084004,
                                                    0x6dc60, 0x4b140}));
    EXPECT_EQ(handlers, (std::vector<uint32_t>{0x19d39b}));
    EXPECT_TRUE(asserts.empty());

    // With no memory to be had, the constructor must not run on a null record: the routine asserts
    // and returns 0.
    InstallEmptyAllocator();
    constructs.clear();
    EXPECT_EQ(CallCdecl(kRegister, {package}), 0u);
    EXPECT_TRUE(constructs.empty());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x23ff18, 1174}));
}

TEST_F(Object92GTest, InternalConstructBuildsTheObject84CPartThenTheVtable) {
    PrepareCall({0});
    // Called by hand to plant a mark in eax. For null memory the routine returns without touching
    // eax, so the mark comes back instead of a 0. esp ends at kStackTop - 4 because the return
    // address is popped and the one cdecl argument stays for the caller.
    ctx.eax = 0x0EAA0EAA;
    LookupGuestFunction(kInternalConstruct)(&ctx);
    EXPECT_EQ(ctx.eax, 0x0EAA0EAAu);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_TRUE(steps.empty());

    uint32_t memory = AllocData(92);
    EXPECT_EQ(CallCdecl(kInternalConstruct, {memory}), memory);
    // The return address 0x6c368 lies outside kInternalConstruct, which ends before 0x6dc70, so
    // the construct call is made by another routine that this one hands the memory to.
    EXPECT_EQ(steps, (std::vector<Step>{{kObject84Construct, memory, 0x6c368, 0, 0}}));
    EXPECT_EQ(ReadGuestU32(memory), kVtable);
    EXPECT_EQ(ReadGuestU32(memory + 84), 0x84848484u);
}

TEST_F(Object92GTest, DestroyAndDelete) {
    // Bit 0 alone decides on the free: 1 and 3 have it set and release the block, 0 and 0xFFFFFFFE
    // do not. The return value is the object in all four cases.
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu, 0x3u}) {
        steps.clear();
        allocator_calls.clear();
        free_frames.clear();
        free_returns.clear();
        uint32_t o = HeapBlock(92);
        // A junk first word, so that kVtable found there afterwards must have been stored by the
        // destructor.
        WriteWords(o, {0x0DDDDDDD});
        EXPECT_EQ(CallThiscall(kDelete, o, {flags}), o);
        // The try level drops from 0 to 0xFFFFFFFF between the steps. A throw in the conditional
        // destroy therefore still leaves the object84 part to the unwinding, whereas a throw in
        // that part does not run it twice. Both returns lie within kDestroy, so the delete goes
        // through it.
        EXPECT_EQ(steps, (std::vector<Step>{{kConditionalDestroy, o, 0x6c570, 0x19d218, 0},
                                            {kObject84Destroy, o, 0x6c57f, 0x19d218, 0xFFFFFFFF}}));
        EXPECT_EQ(ReadGuestU32(o), kVtable);
        if (flags & 1) {
            ASSERT_EQ(allocator_calls.size(), 1u);
            EXPECT_EQ(allocator_calls[0].slot, 2);
            EXPECT_EQ(allocator_calls[0].block, o);
            EXPECT_EQ(free_frames, (std::vector<std::pair<uint32_t, uint32_t>>{{0x6c537, 92}}));
        } else {
            EXPECT_TRUE(allocator_calls.empty());
            EXPECT_TRUE(free_frames.empty());
        }
    }
    uint32_t o = AllocData(92);
    steps.clear();
    CallThiscall(kDestroy, o);
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_EQ(ReadGuestU32(o), kVtable);
}

// ---- forwarders ----

struct ForwardCase {
    // words is the number of stack arguments. result_is_first marks the methods that return their
    // first argument in place of the inner object's eax.
    uint32_t entry, slot, words, result_is_first;
};

TEST_F(Object92GTest, ForwardersPassTheirWordsToTheInnerObject) {
    struct Inner {
        uint32_t self, ret;
        std::vector<uint32_t> args;
    };
    std::vector<Inner> inner_calls;
    uint32_t inner = AllocData(16), vtable = AllocData(4 * 32);
    WriteWords(inner, {vtable});
    const uint32_t word_counts[] = {9, 12, 12, 3, 3, 2};
    for (uint32_t slot = 22; slot <= 27; ++slot) {
        uint32_t words = word_counts[slot - 22];
        // slot is captured by value because the loop variable changes before the fakes run; a
        // reference would be dangling by then.
        WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(words, [&inner_calls, slot](GuestContext* c,
                                                                                  const std::vector<uint32_t>& a) {
                       inner_calls.push_back({c->ecx, ReadGuestU32(c->esp), a});
                       return 0x1A000000u + slot;
                   }))});
    }
    uint32_t self = AllocData(92);
    WriteWords(self, {kVtable});
    WriteWords(self + 88, {inner});

    const ForwardCase cases[] = {{0x6c380, 22, 9, 0},  {0x6c3d0, 23, 12, 0}, {0x6c440, 24, 12, 0},
                                 {0x6c4b0, 25, 3, 1},  {0x6c4d0, 26, 3, 1},  {0x6c4f0, 27, 2, 1}};
    // In step with cases. Each address lies inside its own forwarder, so these six make a real
    // call and regain control, unlike slot 28, which is tested further down.
    const uint32_t returns[] = {0x6c3c7, 0x6c437, 0x6c4a7, 0x6c4c8, 0x6c4e8, 0x6c503};
    for (size_t k = 0; k < std::size(cases); ++k) {
        const ForwardCase& f = cases[k];
        SCOPED_TRACE(testing::Message() << std::hex << f.entry);
        std::vector<uint32_t> args;
        // Every word is distinct, so a dropped, doubled or swapped one shows up. For slot 23
        // (0x17) and i = 2 the word is 0xA0001702.
        for (uint32_t i = 0; i < f.words; ++i) args.push_back(0xA0000000u + (f.slot << 8) + i);
        inner_calls.clear();
        PrepareCall({});
        ctx.esp = kStackTop;
        // Pushed from last to first, so that the first argument ends up next to the return
        // address. With nine words, the method has to pop 40 bytes, return address included, to
        // bring esp back to kStackTop.
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, *it);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 0x0000F00D);
        ctx.ecx = self;
        LookupGuestFunction(f.entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);  // the method pops every word
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        ASSERT_EQ(inner_calls.size(), 1u);
        EXPECT_EQ(inner_calls[0].self, inner);
        EXPECT_EQ(inner_calls[0].args, args);
        EXPECT_EQ(inner_calls[0].ret, returns[k]);
        EXPECT_EQ(ctx.eax, f.result_is_first ? args[0] : 0x1A000000u + f.slot);
    }
}

TEST_F(Object92GTest, SlotTwentyThreeFromItsSecondEntryPassesEdxAsTheLastWord) {
    std::vector<uint32_t> got;
    uint32_t inner = AllocData(16), vtable = AllocData(4 * 32);
    WriteWords(inner, {vtable});
    WriteWords(vtable + 4 * 23, {FakeAt(Stdcall(12, [&got](GuestContext*, const std::vector<uint32_t>& a) {
                   got = a;
                   return 0x23232323u;
               }))});
    uint32_t self = AllocData(92);
    WriteWords(self + 88, {inner});
    PrepareCall({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ctx.ecx = self;
    // Entering four bytes past 0x6c3d0 skips the load of the last argument, so edx stands in for
    // it. The 12 on the stack is ignored, yet it is still popped with the others.
    ctx.edx = 0x0EDCEDC0;
    LookupGuestFunction(0x6c3d4)(&ctx);
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x0EDCEDC0}));
    EXPECT_EQ(ctx.eax, 0x23232323u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(Object92GTest, SlotTwentyEightReturnsStraightToTheCaller) {
    uint32_t seen_ret = 0, seen_self = 0;
    std::vector<uint32_t> got;
    uint32_t inner = AllocData(16), vtable = AllocData(4 * 32);
    WriteWords(inner, {vtable});
    WriteWords(vtable + 4 * 28, {FakeAt(Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   seen_self = c->ecx;
                   seen_ret = ReadGuestU32(c->esp);
                   got = a;
                   return 0x28282828u;
               }))});
    uint32_t self = AllocData(92);
    WriteWords(self + 88, {inner});
    EXPECT_EQ(CallThiscall(0x6c510, self, {0x2801, 0x2802, 0x2803, 0x2804}), 0x28282828u);
    EXPECT_EQ(seen_self, inner);
    EXPECT_EQ(got, (std::vector<uint32_t>{0x2801, 0x2802, 0x2803, 0x2804}));
    // The inner method sees the host's own return marker, so the forwarder replaces ecx and jumps.
    // The inner method then pops the four words, and its eax reaches the caller directly.
    EXPECT_EQ(seen_ret, kHostCallReturnMarker);
}

// ---- the case-insensitive string test ----

struct DiffersTest : Object92GTest {
    void SetUp() override {
        Object92GTest::SetUp();
        // The reference: the C library's case folding of each character.
        Fake(kWcsCompareNocase, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 compares.push_back({a[0], a[1], ReadGuestU32(c->esp)});
                 EXPECT_EQ(ReadGuestU32(ReadGuestU32(kpcr) + 4), 0x19d250u);
                 EXPECT_EQ(ReadGuestU32(ReadGuestU32(kpcr) + 8), 1u);  // both strings alive
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (size_t i = 0;; ++i) {
                     wint_t p = i < x.size() ? std::towlower(x[i]) : 0, q = i < y.size() ? std::towlower(y[i]) : 0;
                     // The difference keeps its sign: "abc" against "abcd" gives 0 - 100, or
                     // 0xFFFFFF9C as a word. The routine is expected to return 1 for it, so any
                     // non-zero answer has to be reduced to 1.
                     if (p != q) return static_cast<uint32_t>(static_cast<int32_t>(p) - static_cast<int32_t>(q));
                     if (p == 0) return 0u;
                 }
             }));
    }
    // A counted string: its characters (with the terminator) in a heap block, or none.
    std::vector<uint32_t> String(const std::u16string& text, bool with_storage = true) {
        if (!with_storage) return {0, 0, 0};
        uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        // The count includes the terminator, so "abcd" becomes {data, 5, 8} and an empty text with
        // storage {data, 1, 4}. Keeping max above count lets a mix-up of the two words show.
        uint32_t n = static_cast<uint32_t>(text.size()) + 1;
        return {data, n, n + 3};
    }
    struct Compare {
        uint32_t a, b, ret;
    };
    std::vector<Compare> compares;
};

TEST_F(DiffersTest, ComparesTheTextsIgnoringCaseAndReleasesBoth) {
    struct Case {
        std::u16string a, b;
        bool a_storage, b_storage;
        uint32_t result;
        bool a_emptied = false;  // storage kept with its old characters, count 0
    };
    const Case cases[] = {
        {u"", u"", false, false, 0},         {u"", u"", false, true, 0},           // empty against "\0"
        {u"Tarnwick", u"tARNWICK", true, true, 0}, {u"Tarnwick", u"Tarnwicj", true, true, 1},
        {u"abc", u"abcd", true, true, 1},   {u"abc", u"", true, false, 1},         {u"", u"x", false, true, 1},
        // The count decides: an emptied string is the empty text, whatever its storage holds.
        {u"abc", u"ABC", true, true, 1, true},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> a = String(c.a, c.a_storage), b = String(c.b, c.b_storage);
        // The block still holds "abc", which would equal "ABC" without case. Just the count says
        // it is empty, so the routine has to compare kEmptyText and return 1, and it still has to
        // release the block.
        if (c.a_emptied) a[1] = 0;
        compares.clear();
        reallocs.clear();
        freed_by_realloc.clear();
        removes.clear();
        remove_callers.clear();
        allocator_calls.clear();
        EXPECT_EQ(CallCdecl(kDiffers, {a[0], a[1], a[2], b[0], b[1], b[2]}), c.result);
        ASSERT_EQ(compares.size(), 1u);
        EXPECT_EQ(compares[0].a, c.a_storage && !c.a_emptied ? a[0] : kEmptyText);
        EXPECT_EQ(compares[0].b, c.b_storage ? b[0] : kEmptyText);
        EXPECT_EQ(compares[0].ret, 0x6c5d3u);
        // Both copies emptied and released, the first before the second.
        const uint32_t first = kStackTop - 24, second = kStackTop - 12;
        // The level is 1 during the comparison, 0 while the first copy is released and 0xFFFFFFFF
        // during the second. It is lowered before each release, so a throw there would not release
        // the same string again.
        EXPECT_EQ(reallocs, (std::vector<Realloc>{{first, 2, 0, 0, 0x6c5f1, 0}, {second, 2, 0, 0, 0x6c619, 0xFFFFFFFF}}));
        std::vector<uint32_t> storage;
        for (uint32_t d : {a[0], b[0]})
            if (d) storage.push_back(d);
        EXPECT_EQ(freed_by_realloc, storage);
        EXPECT_EQ(ReadWords(first, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadWords(second, 3), (std::vector<uint32_t>{0, 0, 0}));
        ASSERT_EQ(removes.size(), 2u);
        EXPECT_EQ(removes[0].self, first);
        EXPECT_EQ(removes[1].self, second);
        EXPECT_EQ(remove_callers, (std::vector<uint32_t>{0x6c5f9, 0x6c621}));
    }
}

TEST_F(DiffersTest, SecondEntryReleasesOnlyTheSecondString) {
    std::vector<uint32_t> a = String(u"kept"), b = String(u"gone");
    PrepareCall({a[0], a[1], a[2], b[0], b[1], b[2]});
    // Taken before the frame is built, both to link the new registration to it and to check at the
    // end that the routine unlinked it.
    const uint32_t head = ReadGuestU32(kpcr);
    // The frame as the routine built it: ebp, the registration, the saved-esp slot, ebx, esi,
    // edi; edi the result.
    auto push = [this](uint32_t w) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    };
    push(ctx.ebp);
    ctx.ebp = ctx.esp;
    push(0xFFFFFFFF);
    push(0x19d250);
    push(head);
    WriteGuestU32(kpcr, ctx.esp);
    // Leaves room for the saved-esp slot. Three pushes below ebp put the registration at ebp - 12,
    // so this slot falls at ebp - 0x10, where the final esp is written once the registers are
    // pushed.
    ctx.esp -= 4;
    push(ctx.ebx);
    push(ctx.esi);
    push(ctx.edi);
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    // edi is the result that must come out in eax. esi gets a junk value after its sentinel was
    // pushed, so the check on it proves that the routine restores it from the frame.
    ctx.edi = 1;
    ctx.esi = 0x0E510E51;
    LookupGuestFunction(kDiffersSecondRelease)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, kStackTop - 24);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_TRUE(compares.empty());
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{kStackTop - 12, 2, 0, 0, 0x6c619, 0xFFFFFFFF}}));
    EXPECT_EQ(remove_callers, (std::vector<uint32_t>{0x6c621}));
    EXPECT_EQ(freed_by_realloc, (std::vector<uint32_t>{b[0]}));
    // The first string's words are untouched: from this entry its release counts as already done.
    EXPECT_EQ(ReadWords(kStackTop - 24, 3), a);
}

// ---- array destructors ----

TEST_F(Object92GTest, ArrayDestructorsRemoveFreeAndZero) {
    struct Case {
        uint32_t entry, size, remove_return, free_return, assert_return;
    };
    // The two routines are held to the same behaviour and differ in element size, 24 against 4
    // bytes, and in the addresses of their calls.
    for (const Case& c : {Case{kDestroyElem24, 24, 0x6db1c, 0x6db36, 0x6daf1},
                          Case{kDestroyElem4D, 4, 0x6dbcc, 0x6dbe6, 0x6dba1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        uint32_t data = HeapBlock(8 * c.size);
        uint32_t array = MakeArray(data, 3, 8);
        removes.clear();
        remove_handlers.clear();
        allocator_calls.clear();
        free_returns.clear();
        CallThiscall(c.entry, array);
        // The whole array goes in one removal from index 0 with its count of 3, not its max of 8,
        // and before the storage is freed.
        EXPECT_EQ(removes, (std::vector<Remove>{{array, 0, 3, c.size, c.remove_return, 0}}));
        EXPECT_EQ(remove_handlers, (std::vector<uint32_t>{0x19df38}));
        EXPECT_EQ(Frees(), (std::vector<uint32_t>{data}));
        EXPECT_EQ(free_returns, (std::vector<uint32_t>{c.free_return}));
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_TRUE(asserts.empty());

        // Empty: the removal of nothing, no free.
        uint32_t empty = MakeArray(0, 0, 0);
        removes.clear();
        allocator_calls.clear();
        CallThiscall(c.entry, empty);
        EXPECT_EQ(removes, (std::vector<Remove>{{empty, 0, 0, c.size, c.remove_return, 0}}));
        EXPECT_TRUE(Frees().empty());
        EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));

        // A negative count is reported (line 502).
        uint32_t bad = MakeArray(0, 0xFFFFFFFE, 4);
        // 0xFFFFFFFE is -2 as a signed count. This part looks at the report alone, not at what the
        // routine does with the array afterwards.
        CallThiscall(c.entry, bad);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(asserts[0].return_address, c.assert_return);
        // Emptied for the next pass, which expects no assertion after its first call.
        asserts.clear();
    }
}

TEST_F(Object92GTest, Elem88DestroyReleasesTheTwentyFourByteArrayFirst) {
    // Remove is borrowed for the 4-byte array's destructor: index holds how many removals had been
    // made by then. The 1 expected below proves that the 24-byte array went first.
    std::vector<Remove> elem4_b;
    // The element's own frame lies behind the array destructor's.
    std::vector<uint32_t> outer_states;
    uint32_t e = AllocData(88);
    // Replaces the SetUp fake, because two frames matter here. The head is the 24-byte
    // destructor's registration, and its first word leads to the element's.
    Fake(kRemove, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             uint32_t inner = ReadGuestU32(kpcr), outer = ReadGuestU32(inner);
             outer_states.push_back(ReadGuestU32(outer + 8));
             EXPECT_EQ(ReadGuestU32(outer + 4), 0x19d37bu);
             // Below the element's frame: this in the saved-ecx slot, then esi and the
             // 24-byte destructor's return.
             EXPECT_EQ(ReadGuestU32(outer - 4), e);
             EXPECT_EQ(ReadGuestU32(inner + 12), 0x6dc3du);
             removes.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(c->esp), 0});
             return 0u;
         }));
    Fake(kDestroyElem4B, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             // This destructor is faked whole and sets up no frame, so the head of the list is the
             // element's own registration, with no link to follow.
             uint32_t reg = ReadGuestU32(kpcr);
             elem4_b.push_back({c->ecx, static_cast<uint32_t>(removes.size()), 0, 0, ReadGuestU32(c->esp),
                                ReadGuestU32(reg + 8)});
             EXPECT_EQ(ReadGuestU32(reg + 4), 0x19d37bu);
             EXPECT_EQ(ReadGuestU32(reg - 4), e);
             return 0u;
         }));
    // 22 numbered words cover the 88 bytes. The array header written at +76 replaces the last
    // three, and the 19 before it must keep their values, including those at +52, since the fake
    // destructor changes nothing.
    for (uint32_t i = 0; i < 22; ++i) WriteGuestU32(e + 4 * i, 0x88000000u + i);
    uint32_t data24 = HeapBlock(48);
    WriteWords(e + 76, {data24, 2, 2});
    CallThiscall(kElem88Destroy, e);
    // The 24-byte array under try level 0 of the element's frame, the 4-byte one after.
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].self, e + 76);
    EXPECT_EQ(removes[0].size, 24u);
    // Level 0 during the first release and 0xFFFFFFFF during the second: if releasing the 24-byte
    // array throws, the 4-byte one is still left to the unwinding.
    EXPECT_EQ(outer_states, (std::vector<uint32_t>{0}));
    EXPECT_EQ(elem4_b, (std::vector<Remove>{{e + 52, 1, 0, 0, 0x6dc4d, 0xFFFFFFFF}}));
    EXPECT_EQ(ReadWords(e + 76, 3), (std::vector<uint32_t>{0, 0, 0}));
    // The other words stay.
    for (uint32_t i = 0; i < 19; ++i) EXPECT_EQ(ReadGuestU32(e + 4 * i), 0x88000000u + i);
}

}  // namespace TW_TEST_FILE_ID
