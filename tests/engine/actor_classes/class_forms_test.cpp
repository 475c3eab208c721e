// The class forms: the nine lazy getters and three casts, the six registrations, the
// five links, the internal constructors and the destructor chains, each over a table of
// its rows, with the entries that lie inside the getters and the registrations.
#include "class_forms_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls the class routines by guest address and checks the calls they make, the order of those
// calls and the memory they leave. Constant tables give one row per routine, and a loop runs the
// same checks over each row with a trace that names the failing entry. FakeClass stands in for a
// class's registration and link, so the logs of calls and return addresses have to be cleared
// before each row. Tests of inner entries bypass the call helpers: they build the stack and
// registers the routine would have at that point and then run the looked-up function on ctx.
struct ClassRoutines {
    uint32_t entry, global, registration, link;
};
// The getters, in their guest order.
constexpr ClassRoutines kGetters[] = {
    {0x4ff60, 0x448bb0, 0xc1e90, 0xbb5f0}, {0x4ff90, 0x447f68, 0x71940, 0x69c80},
    {0x4ffc0, 0x448ba4, 0xb6a50, 0xb68b0}, {0x4fff0, 0x448040, 0x74040, 0x69fb0},
    {0x50020, 0x447f88, 0x71f40, 0x78c70}, {0x50050, 0x447f7c, 0x71d00, 0x7b970},
    {0x50080, 0x447f94, 0x72180, 0x74520}, {0x500b0, 0x448bb8, 0xc9d90, 0xc2870},
    {0x500e0, 0x448bc0, 0xc9f10, 0xcbff0}};
// The three casts work on classes that also have a row in kGetters: the last, the eighth and the
// second. Global, registration and link must agree between the two tables.
constexpr ClassRoutines kCasts[] = {{0x53b90, 0x448bc0, 0xc9f10, 0xcbff0},
                                    {0x53bf0, 0x448bb8, 0xc9d90, 0xc2870},
                                    {0x56be0, 0x447f68, 0x71940, 0x69c80}};

using ClassFormsTest = ClassFormsFixture;
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

// The first call finds the global at 0, as SetUp left it, and has to register and link. The second
// finds the record there and must return it without any call.
TEST_F(ClassFormsTest, GettersRegisterAndLinkOnFirstUseOnly) {
    for (const ClassRoutines& g : kGetters) {
        SCOPED_TRACE(testing::Message() << std::hex << g.entry);
        FakeClass(g.global, g.registration, g.link);
        calls.clear();
        call_returns.clear();
        uint32_t record = CallCdecl(g.entry);
        ASSERT_NE(record, 0u);
        EXPECT_EQ(ReadGuestU32(g.global), record);
        // The global holds the record when the link runs.
        EXPECT_EQ(calls, (Calls{{g.registration, kGamePackage}, {g.link, record}}));
        // These are the addresses just after the two call instructions. For the getter at 0x4ff60
        // they are 0x4ff73 after the registration and 0x4ff80 after the link.
        EXPECT_EQ(call_returns, (std::vector<uint32_t>{g.entry + 0x13, g.entry + 0x20}));
        // Without this the calls of the first use would still be in the log and the check for an
        // empty log could not tell the two uses apart.
        calls.clear();
        EXPECT_EQ(CallCdecl(g.entry), record);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(ClassFormsTest, CastsWalkTheClassChain) {
    for (const ClassRoutines& c : kCasts) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        FakeClass(c.global, c.registration, c.link);
        // Cleared so that the call with object 0 can be shown to leave the global untouched.
        WriteWords(c.global, {0});
        calls.clear();
        call_returns.clear();
        // Nothing is registered for an object of 0.
        EXPECT_EQ(CallCdecl(c.entry, {0}), 0u);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(ReadGuestU32(c.global), 0u);
        // First use registers and links, then tests the object's own class.
        uint32_t first = Object(0);
        uint32_t probe = Record(0, 0);
        // The class record does not exist before the first use, so the object gets an unrelated
        // one at +36. The cast must then register and link the class and still answer 0.
        WriteWords(first + 36, {probe});
        EXPECT_EQ(CallCdecl(c.entry, {first}), 0u);
        uint32_t cls = ReadGuestU32(c.global);
        EXPECT_EQ(calls, (Calls{{c.registration, kGamePackage}, {c.link, cls}}));
        // For the cast at 0x53b90 the registration returns to 0x53bb1 and the link to 0x53bbe.
        EXPECT_EQ(call_returns, (std::vector<uint32_t>{c.entry + 0x21, c.entry + 0x2e}));
        calls.clear();
        // The second argument of Record is the super class at +40. From subsub the walk takes two
        // steps, to sub and then to cls, while from unrelated it passes one other record and ends
        // at 0.
        uint32_t sub = Record(0, cls), subsub = Record(0, sub), unrelated = Record(0, Record(0, 0));
        for (auto [k, holds] : {std::pair{cls, true}, {sub, true}, {subsub, true}, {unrelated, false}, {0u, false}}) {
            uint32_t o = Object(k);
            // A cast gives back the object itself when its class or a super class matches, and 0
            // otherwise. An object whose class field is 0 has no chain and gives 0.
            EXPECT_EQ(CallCdecl(c.entry, {o}), holds ? o : 0u) << std::hex << k;
        }
        EXPECT_TRUE(calls.empty());
    }
}

// With a failed registration the class sought is 0. The object's chain also ends in 0, since its
// class has no super class, so the cast hands the object back.
TEST_F(ClassFormsTest, ARegistrationOfZeroLeavesGettersZeroAndCastsTheirArgument) {
    for (const ClassRoutines& c : kCasts) {
        Fake(c.registration, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // The link still runs after a registration that gave 0. This fake changes nothing, so the
        // global keeps its 0.
        Fake(c.link, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        uint32_t o = Object(Record(0, 0));
        EXPECT_EQ(CallCdecl(c.entry, {o}), o) << std::hex << c.entry;
        EXPECT_EQ(ReadGuestU32(c.global), 0u);
    }
    for (const ClassRoutines& g : kGetters) {
        Fake(g.registration, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(g.link, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // The getter returns what its global holds, and that is the 0 the registration gave.
        EXPECT_EQ(CallCdecl(g.entry), 0u) << std::hex << g.entry;
    }
}

TEST_F(ClassFormsTest, EntriesAmongTheGetters) {
    // Every class is faked up front, because an entry inside one getter can run on into the next
    // and register the neighbour's class.
    for (const ClassRoutines& g : kGetters) FakeClass(g.global, g.registration, g.link);
    const ClassRoutines& a1976 = kGetters[0];
    const ClassRoutines& a1196 = kGetters[3];
    const ClassRoutines& a1484 = kGetters[4];
    const ClassRoutines& a1392 = kGetters[6];
    // The fill bytes and the decode inside the global store fall into the next getter.
    uint32_t result = CallCdecl(0x4ff5a);
    EXPECT_EQ(result, ReadGuestU32(a1976.global));
    EXPECT_EQ(calls.front().first, a1976.registration);
    calls.clear();
    // The address lies inside the getter at 0x4fff0, yet the class registered is that of the
    // following getter at 0x50020.
    result = CallCdecl(0x5000a);
    EXPECT_EQ(result, ReadGuestU32(a1484.global));
    EXPECT_EQ(calls.front().first, a1484.registration);
    // From the registration's return: the argument is still pushed, eax the record.
    for (uint32_t entry : {0x50000u, 0x50001u, 0x50003u}) {
        WriteWords(a1196.global, {0});
        calls.clear();
        call_returns.clear();
        // The value depends on the entry, 0x01D50003 for 0x50003, so a record left over from the
        // previous round cannot pass.
        const uint32_t record = 0x01D00000 + entry;
        PrepareCall({});
        ctx.esp -= 4;
        // Stands for the argument the getter pushed for its registration call. The getter drops it
        // itself, so without this word esp would not end at kStackTop.
        WriteGuestU32(ctx.esp, kGamePackage);
        ctx.eax = record;
        // The function is run directly on ctx, so that eax and the hand-built stack reach it as
        // set.
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, record) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(a1196.global), record);
        EXPECT_EQ(calls, (Calls{{a1196.link, record}}));
        // 0x50010 is 0x4fff0 + 0x20, the same return address of the link that the getter test
        // expects.
        EXPECT_EQ(call_returns, (std::vector<uint32_t>{0x50010u}));
        EXPECT_EQ(ctx.esp, kStackTop);
    }
    // Plain returns of the global.
    WriteWords(a1196.global, {0x01D11960});
    WriteWords(a1392.global, {0x01D13920});
    for (auto [entry, value] : {std::pair{0x50002u, 0x01D11960u}, {0x50005u, 0x01D11960u}, {0x500a0u, 0x01D13920u}}) {
        calls.clear();
        PrepareCall({});
        // A junk value in eax proves that the entry loads the global itself instead of passing on
        // what came in.
        ctx.eax = 0xBADBAD;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, value) << std::hex << entry;
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_TRUE(calls.empty());
    }
}

struct Registration {
    // The size is that of an instance, not of the class record. File and line are what the
    // assertion reports, and the handler is the one in the routine's exception frame.
    uint32_t entry, size, name, internal_constructor, file, line, handler;
};
constexpr Registration kRegistrations[] = {
    {0x4fea0, 1104, 0x238ffe, 0x4fe90, 0x2389f8, 16, 0x19c12b},
    {0x56c50, 48, 0x23d872, 0x56c40, 0x23d838, 15, 0x19c29b},
    {0x540a0, 64, 0x23d562, 0x53c50, 0x23d254, 38, 0x19c23b},
    {0x55920, 100, 0x23d6ae, 0x558e0, 0x23d254, 114, 0x19c23b},
    {0x55ae0, 92, 0x23d6c6, 0x55900, 0x23d254, 333, 0x19c23b},
    {0x55cb0, 104, 0x23d6de, 0x55910, 0x23d254, 454, 0x19c23b},
};

// Each registration runs twice, once with memory for the record and once with an allocator that
// gives none. The second run must skip the record constructor.
TEST_F(ClassFormsTest, RegistrationsBuildTheRecordOrAssert) {
    const uint32_t package = 0x0230A0B0;  // whatever the caller passes goes on
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        // The logs grow across rows, and the checks below use their first element and exact size.
        constructs.clear();
        construct_handlers.clear();
        allocator_calls.clear();
        asserts.clear();
        uint32_t record = CallCdecl(r.entry, {package});
        ASSERT_EQ(allocator_calls.size(), 1u);
        // Every class record takes the same 1280 bytes, whatever the instance size in the row.
        EXPECT_EQ(allocator_calls[0].size, 1280u);
        EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
        EXPECT_EQ(record, allocator_calls[0].result);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(constructs[0].first, record);
        // The instance size goes second, the name text eighth, the caller's package ninth and the
        // internal constructor twelfth; these and the package are the only arguments that vary
        // between rows.
        EXPECT_EQ(constructs[0].second, (std::vector<uint32_t>{0, r.size, 0, 0, 0, 0, 0, r.name, package, 0x229914,
                                                              0x4084004, r.internal_constructor, 0x4b140}));
        // The frame has to be linked before the constructor is called, otherwise the handler seen
        // here would belong to an outer frame.
        EXPECT_EQ(construct_handlers, (std::vector<uint32_t>{r.handler}));
        EXPECT_TRUE(asserts.empty());
    }
    // An allocator that gives nothing: the assertion, and 0.
    InstallEmptyAllocator();
    for (const Registration& r : kRegistrations) {
        constructs.clear();
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {package}), 0u);
        EXPECT_TRUE(constructs.empty());
        ASSERT_EQ(asserts.size(), 1u);
        // The arguments are the expression text, the file text and the line. For the first row
        // they are 0x229bf0, 0x2389f8 and 16.
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, r.file, r.line}));
    }
}

// A link's three relations: the parent and within-class as their getters see them.
struct Link {
    uint32_t entry, global;
    ClassRoutines parent, within;
    uint32_t parent_package, within_package;
};
// The entry is 0 in these constants because the links reach a class through its global,
// registration and link; no getter of it is called here.
constexpr ClassRoutines kRoot{0, 0x3850bc, 0x39c20, 0x37340};
constexpr ClassRoutines kObject48A{0, 0x3956a8, 0x56c50, 0x56ad0};
constexpr ClassRoutines kObject64D{0, 0x395698, 0x540a0, 0x52220};
constexpr ClassRoutines kActor2148B{0, 0x448bb8, 0xc9d90, 0xc2870};
constexpr Link kLinks[] = {
    {0x56ad0, 0x3956a8, kRoot, kRoot, 0x229908, 0x229908},
    {0x52220, 0x395698, kObject48A, kActor2148B, 0x230498, 0x230498},
    {0x559d0, 0x39569c, kObject64D, kActor2148B, 0x230498, 0x230498},
    {0x55ba0, 0x3956a0, kObject64D, kActor2148B, 0x230498, 0x230498},
    {0x55d70, 0x3956a4, kObject64D, kActor2148B, 0x230498, 0x230498},
};

TEST_F(ClassFormsTest, LinksRegisterParentWithinAndMetaclassInThatOrder) {
    // The links themselves, before the parents' routines among them become fakes.
    std::map<uint32_t, GuestFunction> links;
    // Saving the functions matters from the second row on: faking kObject48A replaces 0x56ad0, and
    // faking kObject64D replaces 0x52220, both of which are links under test. The second pass of
    // the outer loop would otherwise run the fakes.
    for (const Link& l : kLinks) links[l.entry] = LookupGuestFunction(l.entry);
    for (uint32_t initialised_flag : {0u, 1u}) {
        for (const Link& l : kLinks) {
            SCOPED_TRACE(testing::Message() << std::hex << l.entry << " initialised " << initialised_flag);
            // An earlier row leaves records in the shared globals, so they are emptied to make
            // each link register its relations again.
            for (uint32_t g : {l.parent.global, l.within.global, kMetaclassGlobal}) WriteWords(g, {0});
            FakeClass(l.parent.global, l.parent.registration, l.parent.link);
            FakeClass(l.within.global, l.within.registration, l.within.link);
            FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
            // Distinct junk in the three relation fields shows that the link overwrote each of
            // them.
            uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
            WriteWords(record + 1184, {0xDEAD1184});
            // The link finds the record to complete through this global, so it has to be in place
            // before the call.
            WriteWords(l.global, {record});
            calls.clear();
            registered.clear();
            initialised = initialised_flag;
            CallCdecl(links[l.entry]);
            uint32_t parent = ReadGuestU32(l.parent.global), within = ReadGuestU32(l.within.global),
                     meta = ReadGuestU32(kMetaclassGlobal);
            Calls want{{l.parent.registration, l.parent_package}, {l.parent.link, parent}};
            // Where parent and within-class are the same, the second lookup finds the global
            // already filled. The first row therefore expects four calls and the others six.
            if (l.within.global != l.parent.global)
                want.insert(want.end(), {{l.within.registration, l.within_package}, {l.within.link, within}});
            want.insert(want.end(), {{0x18ee0, 0x229908}, {0x194a0, meta}});
            EXPECT_EQ(calls, want);
            // The two words are the metaclass at +36 and the super class at +40.
            EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(ReadGuestU32(record + 1184), within);
            // The finishing step runs only once the objects are initialised.
            EXPECT_EQ(registered, initialised_flag ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
        }
    }
}

TEST_F(ClassFormsTest, ALinkWhoseParentIsItselfHasNoParent) {
    uint32_t record = Record(0, 0xDEAD0040);
    // Own global and parent global hold one record here, which is what makes the link store 0 as
    // the super class. The within-class field has no such exception and receives the record
    // itself.
    WriteWords(0x3956a8, {record});
    WriteWords(0x3850bc, {record});
    // A metaclass already present keeps the link from calling its registration, which is not faked
    // in this test.
    WriteWords(kMetaclassGlobal, {Record(0, 0)});
    CallCdecl(0x56ad0);
    EXPECT_EQ(ReadGuestU32(record + 40), 0u);
    EXPECT_EQ(ReadGuestU32(record + 1184), record);
}

// The internal constructors: the base constructor they reach, the vtable, the words they
// clear and the flag word that loses bit 0.
struct Constructor {
    // A base_return of 0 marks the rows that build through the object64_d constructor and are
    // checked by their list fields instead.
    uint32_t entry, size, base_return, vtable;
    // Byte offsets from the start of the object; the test divides them by 4 to index words.
    std::vector<uint32_t> zeroed;
    // Byte offset too, with 0 for none. That cannot clash with a real one, since offset 0 holds
    // the vtable.
    uint32_t flag_word;
};

// Each object is filled with a known pattern, built, and compared word by word with the pattern
// plus the expected changes, so a stray write to any other field fails the test.
TEST_F(ClassFormsTest, ConstructorsWriteOnlyTheirFields) {
    const Constructor constructors[] = {
        {0x4fe90, 1104, 0x4f148, 0x238e68, {928, 932, 936}, 0},
        {0x56c40, 48, 0x52138, 0x23d0c0, {}, 0},
        {0x558e0, 100, 0, 0x23d420, {64, 68, 72}, 96},
        {0x55900, 92, 0, 0x23d480, {64, 68, 72, 76, 80, 84}, 88},
        {0x55910, 104, 0, 0x23d4e0, {68, 72, 76, 92, 96, 100}, 0},
    };
    for (const Constructor& k : constructors) {
        SCOPED_TRACE(testing::Message() << std::hex << k.entry);
        uint32_t owner = AllocData(2048);
        WriteGuestU32(owner + 1936, 0);  // no component yet
        uint32_t o = AllocData(k.size);
        std::vector<uint32_t> before;
        // Word i holds 0xA5000003 + 0x10000 * i, so word 2 is 0xA5020003. The words all differ,
        // and bits 0 and 1 are both set, which shows whether only bit 0 is cleared later.
        for (uint32_t i = 0; i < k.size / 4; ++i) before.push_back(0xA5000003u + 0x10000 * i);
        for (uint32_t i = 0; i < k.size / 4; ++i) WriteWords(o + 4 * i, {before[i]});
        WriteWords(o + 24, {owner});
        // Word 6 is offset 24, the owner; the expected contents have to follow the store above.
        before[6] = owner;
        base_constructs.clear();
        EXPECT_EQ(CallCdecl(k.entry, {o}), o);
        std::vector<uint32_t> want = before;
        want[0] = k.vtable;
        if (k.base_return != 0) {
            // Exactly one base construction is expected, made from the call that returns to the
            // row's address.
            EXPECT_EQ(base_constructs.size(), 1u);
            EXPECT_EQ(base_constructs[0].return_address, k.base_return);
        } else {
            // The components go through the object64_d constructor: the owner's list,
            // the word +60 and the vtable it stores first.
            want[12] = 0;
            // Word 13 is offset 52. The word before it, at 48, is 0 because the owner's list was
            // empty when this component was put at its head.
            want[13] = owner;
            want[15] = 1;
            // The owner's word at +1936 is the head of its component list and now names the new
            // object.
            EXPECT_EQ(ReadGuestU32(owner + 1936), o);
        }
        for (uint32_t z : k.zeroed) want[z / 4] = 0;
        // For the row with offset 96 this is word 24: 0xA5180003 becomes 0xA5180002, and the other
        // bits must survive.
        if (k.flag_word) want[k.flag_word / 4] &= ~1u;
        EXPECT_EQ(ReadWords(o, k.size / 4), want);
    }
    // Of 0: nothing is built and eax stays as it was.
    for (uint32_t entry : {0x4fe90u, 0x56c40u, 0x53c50u, 0x558e0u, 0x55900u, 0x55910u}) {
        base_constructs.clear();
        PrepareCall({0});
        // The value has to come back unchanged, which shows that eax is not touched on this path.
        ctx.eax = 0x0BADC0DE;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 0x0BADC0DEu) << std::hex << entry;
        // The one cdecl argument stays on the stack for the caller to drop; only the return
        // address is gone.
        EXPECT_EQ(ctx.esp, kStackTop - 4);
        EXPECT_TRUE(base_constructs.empty());
    }
}

TEST_F(ClassFormsTest, TheObject64DInternalConstructorIsItsConstructor) {
    uint32_t owner = AllocData(2048);
    WriteGuestU32(owner + 1936, 0);  // no component yet
    uint32_t o = AllocData(64);
    WriteWords(o + 24, {owner});
    EXPECT_EQ(CallCdecl(0x53c50, {o}), o);
    // A plain object64_d keeps this vtable. The classes built on top of it replace it with their
    // own, as the previous test expects.
    EXPECT_EQ(ReadGuestU32(o), 0x23d118u);
    EXPECT_EQ(ReadGuestU32(owner + 1936), o);
}

// Each deleting destructor: the vtables the conditional destroys see in turn (with the
// frame handler each runs under), the destructor the chain ends in, and the size freed.
struct Chain {
    uint32_t entry;
    std::vector<std::pair<uint32_t, uint32_t>> vtables;  // (vtable, handler)
    // The destructor at the end of the chain receives the same object, and the size goes to the
    // free as its second argument.
    uint32_t last, size;
};

TEST_F(ClassFormsTest, DeletingDestructorsRunTheChainAndFreeOnBitZero) {
    constexpr uint32_t kBase = kObjectBaseDestruct, kActor = kActorBaseDestruct;
    // Shared by the rows whose chains pass through these two levels, so the rows differ in their
    // first step only.
    const std::pair<uint32_t, uint32_t> object64{0x23d118, 0x19c178}, object48{0x23d0c0, 0x19c158};
    const Chain chains[] = {
        {0x4f060, {}, kActor, 1080},
        {0x4f110, {{0x238da0, 0x19be88}}, kActor, 1080},
        {0x4f170, {{0x238e68, 0x19bea8}, {0x238da0, 0x19be88}}, kActor, 1104},
        {0x52160, {object48}, kBase, 48},
        {0x53c90, {{0x23d420, 0x19c218}, object64, object48}, kBase, 100},
        {0x53d30, {{0x23d480, 0x19c218}, object64, object48}, kBase, 92},
        {0x54030, {{0x23d4e0, 0x19c218}, object64, object48}, kBase, 104},
    };
    for (const Chain& c : chains) {
        // The values separate bit 0 from the rest: 0xFE has other low bits set and must not free,
        // while 0xFFFFFF01 must.
        for (uint32_t flags : {0u, 1u, 0xFEu, 0xFFFFFF01u}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.entry << " flags " << flags);
            // No vtable is written into the object, so each one the destroys see was stored by the
            // destructors themselves on the way down.
            uint32_t o = AllocData(c.size);
            destroys.clear();
            base_destructs.clear();
            frees.clear();
            EXPECT_EQ(CallThiscall(c.entry, o, {flags}), o);
            std::vector<Destroy> want;
            // Each conditional destroy is expected under try level 0 and its own level's handler.
            // The first row has no such step and goes straight to the base destructor.
            for (auto [vtable, handler] : c.vtables) want.push_back({o, vtable, handler, 0});
            EXPECT_EQ(destroys, want);
            EXPECT_EQ(base_destructs, (std::vector<std::pair<uint32_t, uint32_t>>{{c.last, o}}));
            if (flags & 1) {
                ASSERT_EQ(frees.size(), 1u);
                // The free comes with the object's address and its full size, 1104 bytes for the
                // third row.
                EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{o, c.size}));
            } else {
                EXPECT_TRUE(frees.empty());
            }
        }
    }
}

TEST_F(ClassFormsTest, TheEntryInsideTheActor1080FDestructorGoesOnAtTheDestroy) {
    uint32_t o = AllocData(1080);
    // The destroy below still sees this value, so the entry lies past the point where the
    // destructor stores its vtable.
    WriteWords(o, {0x0BADF00D});
    PrepareCall({});
    const uint32_t head = ReadGuestU32(kpcr);
    // The destructor's frame as it stands there: registration {head, handler, a try level
    // the entry does not store again}, the saved ecx (this) and esi.
    for (uint32_t w : {0x77u, 0x19be88u, head, o, 0x5E5E5E5Eu}) {
        // The words go down the stack in the order listed, so the try level ends up highest and
        // the saved esi is on top.
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    // The registration starts above the saved esi and ecx, which take 8 bytes. From there the
    // previous head is at +0, the handler at +4 and the try level at +8.
    WriteGuestU32(kpcr, ctx.esp + 8);
    ctx.esi = o;
    ctx.eax = 0x01DEAD00;
    LookupGuestFunction(0x4f0b9)(&ctx);
    // The try level stays at the odd 0x77 placed in the frame; a fresh store by the entry would
    // have changed it.
    EXPECT_EQ(destroys, (std::vector<Destroy>{{o, 0x0BADF00D, 0x19be88, 0x77}}));
    EXPECT_EQ(base_destructs, (std::vector<std::pair<uint32_t, uint32_t>>{{kActorBaseDestruct, o}}));
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(ClassFormsTest, TheEntryInsideTheObject92FRegistrationReturnsFromItsFrame) {
    uint32_t cell = AllocData(4);
    // The cell starts with only its low byte set, so a carry into the next byte would show in the
    // word compared below.
    WriteWords(cell, {0x00000070});
    PrepareCall({});
    for (uint32_t w : {0u, 0u, 0u, 0u, 0xB1B1B1B1u}) {
        // Of the five words the last one pushed is restored into ebx and the four zeros are
        // dropped, which brings esp back to kStackTop.
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.eax = cell;  // al = cell's low byte
    LookupGuestFunction(0x55b8a)(&ctx);
    // The low byte of the cell's address is added twice, modulo 256. An address ending in 0x20
    // gives 0x70 + 0x40 = 0xB0, and one ending in 0x80 gives 0x170, which leaves 0x70.
    EXPECT_EQ(ReadGuestU32(cell), (0x70u + 2 * (cell & 0xFF)) & 0xFF);
    EXPECT_EQ(ctx.ebx, 0xB1B1B1B1u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
