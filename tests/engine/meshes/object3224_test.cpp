// object84_c's constructor, object140's and object3224's constructors and destructor
// pairs, and the guard funclets of object3224's two guarded constructors.
#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// The routines under test, each entered directly at its guest address. A Delete entry takes a
// flags argument and returns the object, and its Destroy counterpart is the destructor alone.
constexpr uint32_t kObject84Construct = 0x610a0, kObject140Delete = 0x61140, kObject140Destroy = 0x61170,
                   kObject3224Delete = 0x61220, kObject3224Destroy = 0x61250, kConstructA = 0x61830,
                   kConstructB = 0x619d0, kObject140Internal = 0x61c10, kObject3224Internal = 0x61c20;
// The callees, all replaced by fakes in SetUp, so the tests see which calls are made, in what
// order and with what arguments, and not their real effects.
constexpr uint32_t kConditionalDestroy = 0x36cb0, kBaseDestruct = 0x39020, kWideStringDestroy = 0x12000,
                   kDestroyElem4B = 0x1a5b0, kRealloc = 0x30330, kVectorCtor = 0x11120, kFullName = 0x36be0,
                   kMemFreeGuarded = 0x11a40;
// The tables expected in word 0 once a constructor has finished. kVtable84 is also what a
// destroyed object140 is left with.
constexpr uint32_t kVtable84 = 0x23ea78, kVtable140 = 0x23ec58, kVtable3224 = 0x23ecd0;

// Records what the constructors and destructors ask of their callees. The fakes append to the
// vectors below, with the guest return address naming the call site and the try state showing how
// far the guarded routine had got; the tests then compare the whole lists, so an extra, missing or
// reordered call fails. The vectors are not emptied between calls, so a test that makes several
// calls clears those it compares again.
struct Object3224Test : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // The innermost guard frame's try state and handler; 0 for both with no frame (the
        // chain's end, -1, is no record: the words past it belong to no test).
        auto state = [this] { return ReadGuestU32(kpcr) == 0xFFFFFFFF ? 0u : ReadGuestU32(ReadGuestU32(kpcr) + 8); };
        auto handler = [this] { return ReadGuestU32(kpcr) == 0xFFFFFFFF ? 0u : ReadGuestU32(ReadGuestU32(kpcr) + 4); };
        // Builds a fake that logs its call and returns 0x0BAD0000. A routine that let this value
        // through as its own result would fail the tests that expect the object's address back.
        auto record = [this, state, handler](uint32_t routine) {
            return Stdcall(0, [this, routine, state, handler](GuestContext* c, const std::vector<uint32_t>&) {
                steps.push_back({routine, c->ecx, ReadGuestU32(c->esp), handler(), state()});
                return 0x0BAD0000u;
            });
        };
        FakeMany({{kObjectBaseConstruct, Stdcall(0, [this, state](GuestContext* c, const std::vector<uint32_t>&) {
                       steps.push_back({kObjectBaseConstruct, c->ecx, ReadGuestU32(c->esp), 0, state()});
                       // Above a constructor's saved esi: the return into its caller.
                       outer_returns.push_back(ReadGuestU32(c->esp + 8));
                       // A placeholder in word 0, as a base constructor leaves one, so a derived
                       // constructor that does not store its own table afterwards is caught by the
                       // kVtable checks.
                       WriteGuestU32(c->ecx, 0x233088);
                       return c->ecx;
                   })},
                  {kConditionalDestroy, [this, body = record(kConditionalDestroy)](GuestContext* c) {
                       // Just above the destructor's registration: its return into the caller.
                       destroy_callers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 12));
                       body(c);
                   }},
                  {kBaseDestruct, record(kBaseDestruct)},
                  {kWideStringDestroy, record(kWideStringDestroy)},
                  {kDestroyElem4B, record(kDestroyElem4B)},
                  {kMemFreeGuarded, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       frees.push_back({a[0], a[1]});
                       free_returns.push_back(ReadGuestU32(c->esp));
                       return 0u;
                   })},
                  {kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) {
                       // The low 24 bits of the object's address go into the returned name, so a
                       // logged line can be matched to the object it was asked for.
                       return 0x0E000000u | (c->ecx & 0xFFFFFF);
                   })},
                  // The reallocation: a fresh block of max x size, its old words kept and the
                  // new ones a pattern that shows which are written afterwards.
                  {kRealloc, Stdcall(1, [this, state, handler](GuestContext* c, const std::vector<uint32_t>& a) {
                       // ecx points at a three-word array header of data, count and max. Count and
                       // max are read here, at the call, which shows that the caller stores both
                       // before it asks for the block.
                       reallocs.push_back({c->ecx, a[0], ReadGuestU32(c->ecx + 4), ReadGuestU32(c->ecx + 8),
                                           ReadGuestU32(c->esp), handler(), state()});
                       // The fill writes one word per element, which fits the element size of 4
                       // that the tests expect. A max of 36 gives 36 * 4 + 4 = 148 bytes, filled
                       // from 0x5A5A0000 to 0x5A5A0023.
                       uint32_t max = ReadGuestU32(c->ecx + 8), block = AllocData(max * a[0] + 4);
                       for (uint32_t i = 0; i < max; ++i) WriteGuestU32(block + 4 * i, 0x5A5A0000 + i);
                       WriteGuestU32(c->ecx, block);
                       return 0u;
                   })},
                  // The iterator returns eax as the last element constructor left it: the
                  // constructor 0x13b430 returns its this, so the last element's address.
                  {kVectorCtor, Stdcall(4, [this, state](GuestContext* c, const std::vector<uint32_t>& a) {
                       vector_ctors.push_back({a[0], a[1], a[2], a[3], ReadGuestU32(c->esp), state()});
                       // Elements start as 0xC7C7C7C7, so zeros found later must have been written
                       // by the routine under test after this call returned.
                       for (uint32_t i = 0; i < a[1] * a[2]; i += 4) WriteGuestU32(a[0] + i, 0xC7C7C7C7);
                       // For three elements of 12 bytes this is block + 24. The count must be at
                       // least 1, which holds because an empty array is expected not to reach this
                       // call.
                       return a[0] + a[1] * (a[2] - 1);
                   })}});
        // The allocator's allocation also records its return and the frame around it.
        const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
        // The fixture's own routine is read from the first slot before that slot is overwritten.
        // Read later, it would be the wrapper, which would then call itself.
        const uint32_t heap_allocate = ReadGuestU32(allocator_vtable);
        WriteWords(allocator_vtable, {FakeAt([this, heap_allocate, state, handler](GuestContext* c) {
                       allocations.push_back({ReadGuestU32(c->esp), handler(), state()});
                       // The wrapper passes the context on unchanged, so the fixture's routine
                       // sees the original stack and arguments and still fills allocator_calls.
                       LookupGuestFunction(heap_allocate)(c);
                   })});
    }
    // One call of a faked member or base routine: its address, its this, the return address, and
    // the handler and try state of the innermost frame. The base constructor's fake always logs 0
    // as the handler.
    struct Step {
        uint32_t routine, self, ret, handler, state;
        bool operator==(const Step&) const = default;
    };
    // One array reallocation, with the header's count and max as they stood at the call.
    struct Realloc {
        uint32_t self, size, count, max, ret, handler, state;
        bool operator==(const Realloc&) const = default;
    };
    struct VectorCtor {
        uint32_t block, size, count, constructor, ret, state;
        bool operator==(const VectorCtor&) const = default;
    };
    struct Allocation {
        uint32_t ret, handler, state;
        bool operator==(const Allocation&) const = default;
    };
    std::vector<Step> steps;
    std::vector<Allocation> allocations;
    std::vector<uint32_t> outer_returns, destroy_callers, free_returns;
    std::vector<Realloc> reallocs;
    std::vector<VectorCtor> vector_ctors;
    using Frees = std::vector<std::pair<uint32_t, uint32_t>>;
    Frees frees;  // (block, size)
    // The frees a Delete entry should make: one of the whole object when bit 0 of flags is set,
    // none otherwise.
    static Frees Freed(uint32_t flags, uint32_t block, uint32_t size) {
        return flags & 1 ? Frees{{block, size}} : Frees{};
    }

    // Memory filled with a pattern of its offsets, so that every word left alone shows.
    uint32_t Filled(uint32_t size) {
        // The word at +40, for example, becomes 0xF0000028. Offsets are part of the pattern, so a
        // word copied from another place in the object shows up as well as an overwritten one.
        uint32_t m = AllocData(size);
        heap_blocks[m] = size;
        for (uint32_t i = 0; i < size; i += 4) WriteGuestU32(m + i, 0xF0000000 | i);
        return m;
    }
    // Checks the half-open byte range from..to, both multiples of 4. A failing ASSERT leaves only
    // this helper, and the calling test goes on.
    void ExpectUntouched(uint32_t m, uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; i += 4) ASSERT_EQ(ReadGuestU32(m + i), 0xF0000000 | i) << "+" << i;
    }
    // An object whose only set word is the count at +132, which sizes the array of 12-byte
    // elements that both guarded constructors hang at +48.
    uint32_t CountSource(uint32_t n) {
        uint32_t s = AllocData(136);
        WriteWords(s + 132, {n});
        return s;
    }
    std::vector<uint32_t> Elements(uint32_t block, uint32_t n) { return ReadWords(block, 3 * n); }
};

TEST_F(Object3224Test, Object84ConstructClearsTheBoxAndTheFourWords) {
    uint32_t o = Filled(84);
    EXPECT_EQ(CallThiscall(kObject84Construct, o), o);
    EXPECT_EQ(steps, (std::vector<Step>{{kObjectBaseConstruct, o, 0x610a8, 0, 0}}));
    EXPECT_EQ(ReadGuestU32(o), kVtable84);
    ExpectUntouched(o, 4, 40);
    EXPECT_EQ(ReadWords(o + 40, 6), (std::vector<uint32_t>(6, 0)));
    // The word was 0xF0000040 and must become 0xF0000000: a store of the full word would also
    // clear the top byte and fail here.
    EXPECT_EQ(ReadGuestU32(o + 64), (0xF0000000u | 64) & 0xFFFFFF00u);  // the valid byte only
    EXPECT_EQ(ReadWords(o + 68, 4), (std::vector<uint32_t>(4, 0)));
}

TEST_F(Object3224Test, InternalConstructors) {
    // With a null object both entries must return at once, without a constructor call and with eax
    // as it was. eax is seeded by hand so that this can be seen.
    for (uint32_t entry : {kObject140Internal, kObject3224Internal}) {
        PrepareCall({0});
        ctx.eax = 0x0EAA0EAA;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 0x0EAA0EAAu);
        // The entry pops its return address and leaves the one argument to the caller, hence one
        // word below the top.
        EXPECT_EQ(ctx.esp, kStackTop - 4);
    }
    EXPECT_TRUE(steps.empty());

    uint32_t o = Filled(140);
    outer_returns.clear();
    EXPECT_EQ(CallCdecl(kObject140Internal, {o}), o);
    EXPECT_EQ(outer_returns, (std::vector<uint32_t>{0x61c10}));  // object84_c's constructor returns there
    EXPECT_EQ(ReadGuestU32(o), kVtable140);
    // +84 starts as -1 and +88 as 0, while the words from +92 up to +128 are left uninitialised.
    EXPECT_EQ(ReadWords(o + 84, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0}));
    ExpectUntouched(o, 92, 128);
    EXPECT_EQ(ReadWords(o + 128, 3), (std::vector<uint32_t>(3, 0)));
    EXPECT_EQ(ReadWords(o + 68, 4), (std::vector<uint32_t>(4, 0)));  // object84_c's part
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].ret, 0x610a8u);

    steps.clear();
    uint32_t t = Filled(3224);
    EXPECT_EQ(CallCdecl(kObject3224Internal, {t}), t);
    EXPECT_EQ(steps, (std::vector<Step>{{kObjectBaseConstruct, t, 0x61c20, 0, 0}}));
    EXPECT_EQ(ReadGuestU32(t), kVtable3224);
    ExpectUntouched(t, 4, 3164);
    // Three array headers of three words each, at +3164, +3176 and +3188, all empty.
    EXPECT_EQ(ReadWords(t + 3164, 9), (std::vector<uint32_t>(9, 0)));
    ExpectUntouched(t, 3200, 3224);
}

TEST_F(Object3224Test, DestructorsReleaseInOrderUnderTheirTryLevels) {
    for (uint32_t flags : {0u, 1u}) {
        steps.clear();
        frees.clear();
        destroy_callers.clear();
        free_returns.clear();
        uint32_t o = Filled(140);
        EXPECT_EQ(CallThiscall(kObject140Delete, o, {flags}), o);
        // object84_c's destructor runs its own conditional destroy and the root's.
        EXPECT_EQ(steps, (std::vector<Step>{{kConditionalDestroy, o, 0x611a0, 0x19c856, 1},
                                            {kWideStringDestroy, o + 128, 0x611b0, 0x19c856, 0},
                                            {kConditionalDestroy, o, 0x5f6c0, 0x19c7b8, 0},
                                            {kBaseDestruct, o, 0x5f6c0, 0x19c7b8, 0xFFFFFFFF}}));
        EXPECT_EQ(frees, Freed(flags, o, 140));
        // Only the first entry is compared, because object84_c's destructor makes the same call
        // from its own frame and adds a second.
        EXPECT_EQ(destroy_callers[0], 0x61148u);
        EXPECT_EQ(free_returns, flags & 1 ? std::vector<uint32_t>{0x6115a} : std::vector<uint32_t>{});

        steps.clear();
        frees.clear();
        destroy_callers.clear();
        free_returns.clear();
        uint32_t t = Filled(3224);
        EXPECT_EQ(CallThiscall(kObject3224Delete, t, {flags}), t);
        EXPECT_EQ(ReadGuestU32(t), kVtable3224);
        // The arrays go in the reverse of their order in the object, +3188 first, and the root
        // destructor runs last at state -1, when no member is left to unwind.
        EXPECT_EQ(steps, (std::vector<Step>{{kConditionalDestroy, t, 0x61280, 0x19c892, 3},
                                            {kDestroyElem4B, t + 3188, 0x61290, 0x19c892, 2},
                                            {kDestroyElem4B, t + 3176, 0x612a0, 0x19c892, 1},
                                            {kDestroyElem4B, t + 3164, 0x612b0, 0x19c892, 0},
                                            {kBaseDestruct, t, 0x612bf, 0x19c892, 0xFFFFFFFF}}));
        EXPECT_EQ(frees, Freed(flags, t, 3224));
        EXPECT_EQ(destroy_callers, (std::vector<uint32_t>{0x61228}));
        EXPECT_EQ(free_returns, flags & 1 ? std::vector<uint32_t>{0x6123a} : std::vector<uint32_t>{});
    }
    uint32_t o = Filled(140);
    steps.clear();
    CallThiscall(kObject140Destroy, o);
    // The object was filled with a pattern and never constructed, so the table found here can only
    // have been stored by the destructors.
    EXPECT_EQ(ReadGuestU32(o), kVtable84);  // object84_c's destructor stores its own last
    uint32_t t = Filled(3224);
    CallThiscall(kObject3224Destroy, t);
    EXPECT_EQ(ReadGuestU32(t), kVtable3224);
}

// Constructor A takes an owner for +40 and a count source. The count of 0 covers a source that is
// present but empty; a null source and a failed allocation follow after the loop.
TEST_F(Object3224Test, ConstructorABindsTheOwnerAndClearsSlotsAndElements) {
    for (uint32_t n : {0u, 3u}) {
        SCOPED_TRACE(n);
        steps.clear();
        vector_ctors.clear();
        allocator_calls.clear();
        allocations.clear();
        uint32_t t = Filled(3224), source = CountSource(n);
        EXPECT_EQ(CallThiscall(kConstructA, t, {0x0A0A0040, source}), t);
        EXPECT_EQ(steps, (std::vector<Step>{{kObjectBaseConstruct, t, 0x61857, 0, 0}}));
        EXPECT_EQ(ReadGuestU32(t), kVtable3224);
        ExpectUntouched(t, 4, 40);
        EXPECT_EQ(ReadWords(t + 40, 2), (std::vector<uint32_t>{0x0A0A0040, 0}));
        ExpectUntouched(t, 52, 100);
        // 255 slots of 12 bytes run from +100 to +3160, so the word at +3160 is the first one past
        // them and must keep its pattern.
        EXPECT_EQ(ReadWords(t + 100, 255 * 3), (std::vector<uint32_t>(255 * 3, 0)));
        ExpectUntouched(t, 3160, 3164);
        EXPECT_EQ(ReadWords(t + 3164, 9), (std::vector<uint32_t>(9, 0)));
        ExpectUntouched(t, 3200, 3220);
        EXPECT_EQ(ReadGuestU32(t + 3220), 0u);
        uint32_t block = ReadGuestU32(t + 48);
        if (n == 0) {
            EXPECT_EQ(block, 0u);
            EXPECT_TRUE(allocator_calls.empty());
            EXPECT_TRUE(vector_ctors.empty());
        } else {
            ASSERT_EQ(allocator_calls.size(), 1u);
            // Three elements of 12 bytes. The allocation is made at try state 4 and the elements
            // are constructed at state 5, so a failure in between unwinds differently.
            EXPECT_EQ(allocator_calls[0].size, 36u);
            EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
            EXPECT_EQ(allocations, (std::vector<Allocation>{{0x618a6, 0x19c8fd, 4}}));
            EXPECT_EQ(block, allocator_calls[0].result);
            EXPECT_EQ(vector_ctors, (std::vector<VectorCtor>{{block, 12, 3, 0x13b430, 0x618c1, 5}}));
            EXPECT_EQ(Elements(block, 3), (std::vector<uint32_t>(9, 0)));
        }
    }
    // No count source: no array.
    uint32_t t = Filled(3224);
    allocator_calls.clear();
    CallThiscall(kConstructA, t, {0, 0});
    EXPECT_EQ(ReadGuestU32(t + 48), 0u);
    EXPECT_TRUE(allocator_calls.empty());
    // An allocation that fails: +48 stays 0, nothing is constructed or written.
    InstallEmptyAllocator();
    vector_ctors.clear();
    // Known words at guest address 0: a constructor that cleared its four elements through a null
    // block would overwrite them.
    WriteWords(0, {0x0000AAA0, 0x0000AAA4, 0x0000AAA8, 0x0000AAAC});
    t = Filled(3224);
    CallThiscall(kConstructA, t, {0, CountSource(4)});
    EXPECT_EQ(ReadGuestU32(t + 48), 0u);
    EXPECT_TRUE(vector_ctors.empty());
    EXPECT_EQ(ReadWords(0, 4), (std::vector<uint32_t>{0x0000AAA0, 0x0000AAA4, 0x0000AAA8, 0x0000AAAC}));
}

TEST_F(Object3224Test, ConstructorBSizesTheArraysFromTheSource) {
    uint32_t source = AllocData(480);
    // The source's counts are not in the order of the arrays: +384 sizes the array at +3188, +416
    // the one at +3164 and +468 the one at +3176.
    WriteWords(source + 384, {2});
    WriteWords(source + 416, {3});
    WriteWords(source + 468, {5});
    WriteWords(source + 476, {0x5000476});
    uint32_t t = Filled(3224), counts = CountSource(2);
    allocations.clear();
    EXPECT_EQ(CallThiscall(kConstructB, t, {source, counts}), t);
    EXPECT_EQ(steps, (std::vector<Step>{{kObjectBaseConstruct, t, 0x619f7, 0, 0}}));
    EXPECT_EQ(ReadGuestU32(t), kVtable3224);
    // The maxima agree with n + 3n/8 + 32 in integer division: 3 gives 3 + 1 + 32 = 36, 5 gives 5
    // + 1 + 32 = 38 and 2 gives 2 + 0 + 32 = 34.
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{t + 3164, 4, 3, 36, 0x61a4a, 0x19c942, 4},
                                              {t + 3176, 4, 5, 38, 0x61a8f, 0x19c942, 4},
                                              {t + 3188, 4, 2, 34, 0x61ad4, 0x19c942, 4}}));
    EXPECT_EQ(allocations, (std::vector<Allocation>{{0x61b3a, 0x19c942, 4}}));
    uint32_t a = ReadGuestU32(t + 3164), b = ReadGuestU32(t + 3176), c = ReadGuestU32(t + 3188);
    // Each array is initialised differently: the first is zeroed, the second is left as allocated
    // and the third is set to -1. The word read past the first and third counts shows that the
    // fill stops at the count, not at max.
    EXPECT_EQ(ReadWords(a, 4), (std::vector<uint32_t>{0, 0, 0, 0x5A5A0003}));
    EXPECT_EQ(ReadWords(b, 5), (std::vector<uint32_t>{0x5A5A0000, 0x5A5A0001, 0x5A5A0002, 0x5A5A0003, 0x5A5A0004}));
    EXPECT_EQ(ReadWords(c, 3), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0x5A5A0002}));
    EXPECT_EQ(ReadWords(t + 3208, 2), (std::vector<uint32_t>{0x5000476, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(t + 3220), source);
    // Constructor B has no owner argument and clears +40; it keeps its source at +3220 instead,
    // where constructor A stores 0.
    EXPECT_EQ(ReadWords(t + 40, 2), (std::vector<uint32_t>{0, 0}));
    uint32_t block = ReadGuestU32(t + 48);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(Elements(block, 2), (std::vector<uint32_t>(6, 0)));
    EXPECT_TRUE(vector_ctors.empty());  // B steps over its elements without a constructor
    ExpectUntouched(t, 52, 3164);       // the frame and the 255 slots are not written
    ExpectUntouched(t, 3200, 3208);
    ExpectUntouched(t, 3216, 3220);

    // Counts of 0: the arrays stay empty with max 0, nothing reallocated.
    reallocs.clear();
    uint32_t none = AllocData(480);
    for (uint32_t at : {384u, 416u, 468u}) WriteWords(none + at, {0});   // counts C, A and B
    t = Filled(3224);
    CallThiscall(kConstructB, t, {none, 0});
    EXPECT_TRUE(reallocs.empty());
    EXPECT_EQ(ReadWords(t + 3164, 9), (std::vector<uint32_t>(9, 0)));
    EXPECT_EQ(ReadGuestU32(t + 48), 0u);

    // A negative count does not exceed max 0 (signed): no reallocation and no element
    // written; a count of 1 does (max 1 + 0 + 32).
    reallocs.clear();
    uint32_t negative = AllocData(480);
    WriteWords(negative + 416, {0xFFFFFFFE});
    WriteWords(negative + 384, {1});
    WriteWords(negative + 468, {0});
    t = Filled(3224);
    CallThiscall(kConstructB, t, {negative, 0});
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{t + 3188, 4, 1, 33, 0x61ad4, 0x19c942, 4}}));
    // The negative count is still stored in the header as it came, with no data and a max of 0.
    EXPECT_EQ(ReadWords(t + 3164, 3), (std::vector<uint32_t>{0, 0xFFFFFFFE, 0}));
    EXPECT_EQ(ReadWords(ReadGuestU32(t + 3188), 2), (std::vector<uint32_t>{0xFFFFFFFF, 0x5A5A0001}));
}

// Enters constructor B in the middle, where array C's new maximum is already in eax. The stack
// frame, the guard registration and the live registers must be laid out first exactly as the code
// from there on expects them.
TEST_F(Object3224Test, ConstructorBFromArrayCsNewMaximum) {
    uint32_t source = AllocData(480);
    WriteWords(source + 384, {2});
    WriteWords(source + 476, {0x5100476});
    uint32_t t = Filled(3224);
    // The frame as the constructor built it: arrays A and B empty, C's count 2.
    WriteWords(t + 3164, {0, 0, 0, 0, 0, 0, 0, 2, 0});
    PrepareCall({source, 0});
    // Kept to check at the end that the epilogue unlinks the registration.
    const uint32_t head = ReadGuestU32(kpcr);
    auto push = [this](uint32_t w) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    };
    push(ctx.ebp);
    ctx.ebp = ctx.esp;
    // The pushes go from high to low addresses, so state, handler and previous head end up as a
    // record with the link at +0, the handler at +4 and the state at +8, the layout that the fakes
    // read.
    push(4);
    push(0x19c942);
    push(head);
    WriteGuestU32(kpcr, ctx.esp);
    // Room for four locals below the registration. The two stores under ebp further down fall into
    // it, and the three pushed registers lie beneath, where the epilogue restores them from.
    ctx.esp -= 0x10;
    push(ctx.ebx);
    push(ctx.esi);
    push(ctx.edi);
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    WriteGuestU32(ctx.ebp - 0x14, t);
    ctx.esi = t;
    ctx.edi = source;
    // 0x29 is 41, while a count of 2 would give 34, so the logged maximum proves that it was taken
    // from eax and not computed again.
    ctx.eax = 0x29;  // the maximum as the entry finds it
    LookupGuestFunction(0x61abc)(&ctx);
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{t + 3188, 4, 2, 0x29, 0x61ad4, 0x19c942, 4}}));
    EXPECT_EQ(ReadWords(ReadGuestU32(t + 3188), 3), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0x5A5A0002}));
    EXPECT_EQ(ReadWords(t + 3208, 2), (std::vector<uint32_t>{0x5100476, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(t + 3220), source);
    EXPECT_EQ(ctx.eax, t);
    // Both stack arguments are popped by the routine itself, unlike in the internal constructors
    // above.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

TEST_F(Object3224Test, GuardFunclets) {
    const uint32_t ebp = kStackTop - 0x100, esp = kStackTop - 0x180;
    uint32_t self = AllocData(3224);
    // The locals the funclets find through ebp: the slot for the thrown copy at -0x1c, the caught
    // value at -0x18 and the object under construction at -0x14.
    WriteWords(ebp - 0x1c, {0, 0x0CA10000, self});
    // One funclet of each constructor copies the caught value into the slot at -0x1c and throws
    // that copy.
    for (uint32_t entry : {0x61923u, 0x61b9au}) {
        GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, esp);
        EXPECT_EQ(t.object, ebp - 0x1c) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(t.object), 0x0CA10000u);
        EXPECT_EQ(t.throw_info, 0x26950cu);
    }
    // The other funclet of each constructor logs two lines, its own name text and then the
    // object's full name, and throws with a null object, the form of a bare rethrow.
    for (auto [entry, name] : {std::pair{0x61937u, 0x23eda0u}, {0x61baeu, 0x23edc8u}}) {
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, esp);
        EXPECT_EQ(t.object, 0u);
        ExpectLines(history, {{0x229994, name}, {0x22a69c, 0x0E000000u | (self & 0xFFFFFF)}});
    }
}

}  // namespace TW_TEST_FILE_ID
