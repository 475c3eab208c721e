// The class forms of the engine base file and its neighbours: twelve registrations,
// eleven links, eight getters and six casts with the casts' two secondary entries.
#include "class_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRootGlobal = ClassFixture::kRootGlobal, kMetaclassGlobal = ClassFixture::kMetaclassGlobal;
constexpr uint32_t kRecordConstruct = 0x18980, kActorBaseGlobal = 0x447f68, kObject44AGlobal = 0x3850d4,
                   kObject476AGlobal = 0x3850d8;
constexpr uint32_t kHostFrameHandler = 0x10fb0;  // the runtime's handler that passes everything on

// One row per registration function: entry is the address to call, size to static_constructor are
// arguments the record's constructor must receive, handler is the exception handler expected in
// force during that call, and file and line are what the assert reports when no memory comes back.
struct Registration {
    uint32_t entry, size, flags, name, internal_constructor, static_constructor, handler, file, line;
};
constexpr Registration kRegistrations[] = {
    {0x8d590, 2108, 0x800, 0x247502, 0x8d580, 0x4b140, 0x19f57b, 0x2474d0, 141},
    {0x8e160, 2068, 8, 0x24769a, 0x8e0b0, 0x4b140, 0x19f78b, 0x247670, 13},
    {0x8e810, 1132, 0, 0x24784e, 0x8e800, 0x4b140, 0x19f81b, 0x247818, 78},
    {0x8f600, 72, 0, 0x247b7e, 0x8f4d0, 0x4b140, 0x19f93b, 0x247b4c, 113},
    {0x8f6d0, 1212, 0, 0x247b9a, 0x8f6c0, 0x4b140, 0x19f93b, 0x247b4c, 104},
    {0x8f790, 1096, 0, 0x247bb6, 0x8f6b0, 0x4b140, 0x19f93b, 0x247b4c, 114},
    {0x8fc20, 1172, 0, 0x247c6a, 0x8fc10, 0x4b140, 0x19f98b, 0x247c3c, 51},
    {0x90450, 48, 0xd, 0x247d1a, 0x119a0, 0x4b140, 0x19facb, 0x247cec, 21},
    {0x90620, 196, 5, 0x247d32, 0x119a0, 0x82c50, 0x19facb, 0x247cec, 22},
    {0x907f0, 56, 0, 0x247d4e, 0x594b0, 0x4b140, 0x19facb, 0x247cec, 23},
    {0x923e0, 476, 8, 0x2489b2, 0x923d0, 0x90030, 0x19facb, 0x247cec, 563},
    // object104_g's registration has no handler of its own given: the host's, not the
    // stub whose function information belongs to the four registrations above.
    {0x91170, 104, 0xd, 0x247e9e, 0x119a0, 0x909b0, kHostFrameHandler, 0x247cec, 20},
};

// The global at global holds the record being linked, the one at parent_global the record of its
// super class. Several rows share a parent, so a test has to zero the parent globals between rows.
struct Link {
    uint32_t entry, global, parent_global;
};
constexpr Link kLinks[] = {
    {0x8d6a0, 0x4483d0, kRootGlobal},      {0x8e5e0, 0x448544, kActorBaseGlobal},
    {0x8ef80, 0x448548, kActorBaseGlobal}, {0x8f090, 0x44854c, kRootGlobal},
    {0x8f1a0, 0x448550, kActorBaseGlobal}, {0x8fab0, 0x448554, kActorBaseGlobal},
    {0x90050, 0x448570, kObject476AGlobal}, {0x90340, 0x448558, kObject44AGlobal},
    {0x90510, 0x44855c, kObject44AGlobal}, {0x906e0, 0x448560, kObject44AGlobal},
    {0x908a0, 0x448564, kRootGlobal},
};

// A 0 in cast or getter means the class has no such function in this table, and the matching test
// skips the row. Five rows have both, one has only a cast and three only a getter, which gives the
// six casts and eight getters.
struct Target {
    uint32_t cast, getter, global, registration, link;
};
constexpr Target kTargets[] = {
    {0x90f30, 0x90160, 0x448c34, 0xe5c00, 0xe5cc0}, {0x90f90, 0x90190, 0x448c48, 0xe91f0, 0xe6740},
    {0x90ff0, 0x90220, 0x448c4c, 0xe8da0, 0xe5dd0}, {0x91050, 0x90280, 0x448fa4, 0x102100, 0xfcad0},
    {0x910b0, 0x90250, 0x448ba0, 0xb59f0, 0xb1330}, {0x91110, 0, 0x448bb0, 0xc1e90, 0xbb5f0},
    {0, 0x901c0, 0x448c3c, 0xe8fe0, 0xe6410},       {0, 0x901f0, 0x448c44, 0xe9140, 0xe6630},
    {0, 0x902b0, 0x4483a4, 0x7fca0, 0x7fd80},
};

struct EngineClassTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // A zero global means the class is not registered yet. Starting from zero makes the first
        // use go through registration and link instead of finding a record left in memory.
        for (const Link& l : kLinks) WriteWords(l.global, {0});
        for (const Target& t : kTargets) WriteWords(t.global, {0});
        for (uint32_t g : {kActorBaseGlobal, kObject44AGlobal, kObject476AGlobal}) WriteWords(g, {0});
        // Stands in for the record's constructor. It takes 13 stack arguments with the new record
        // in ecx, and hands ecx back because the registration returns that pointer to its caller.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a});
                 // The first word at kpcr points to the innermost exception frame, and the second
                 // word of that frame is its handler. It is sampled here, inside the call, to see
                 // the frame in force while the constructor runs.
                 handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 return c->ecx;
             }));
        FakeClass(kRootGlobal, 0x39c20, 0x37340);
        FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
        FakeClass(kActorBaseGlobal, 0x71940, 0x69c80);
        FakeClass(kObject44AGlobal, 0x3aa10, 0x3c600);
        FakeClass(kObject476AGlobal, 0x3c7c0, 0x3c880);
        for (const Target& t : kTargets) FakeClass(t.global, t.registration, t.link);
    }
    // Pairs the ecx of a constructor call with its 13 stack arguments.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructs;
    std::vector<uint32_t> handlers;
};

TEST_F(EngineClassTest, RegistrationsBuildTheRecordOrAssert) {
    // An arbitrary marker that has to come through unchanged as the ninth constructor argument.
    const uint32_t package = 0x0230C4A1;
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        // The logs are emptied for each row, so the counts of one below speak about this
        // registration alone.
        constructs.clear();
        handlers.clear();
        allocator_calls.clear();
        const uint32_t record = CallCdecl(r.entry, {package});
        // An ASSERT and not an EXPECT, since the next lines index element 0.
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].size, 1280u);
        EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
        EXPECT_EQ(record, allocator_calls[0].result);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(constructs[0].first, record);
        EXPECT_EQ(constructs[0].second, (std::vector<uint32_t>{0, r.size, r.flags, 0, 0, 0, 0, r.name, package, 0x229914,
                                                              0x4084004, r.internal_constructor, r.static_constructor}));
        EXPECT_EQ(handlers, (std::vector<uint32_t>{r.handler}));
        EXPECT_TRUE(asserts.empty());
    }
    // The second pass runs the same entries with an allocator that yields nothing: the result must
    // be 0, the constructor must not be reached, and one assert must name the row's own source
    // line, 141 for the first row.
    InstallEmptyAllocator();
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        constructs.clear();
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {package}), 0u);
        EXPECT_TRUE(constructs.empty());
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, r.file, r.line}));
    }
}

// Before the objects are initialised a link sets super, within and class-of only; after,
// it finishes through the record's registration virtual. Parents register on first use.
TEST_F(EngineClassTest, LinksFillParentWithinAndClassOf) {
    for (uint32_t init : {0u, 1u}) {
        for (const Link& l : kLinks) {
            SCOPED_TRACE(testing::Message() << std::hex << l.entry << " initialised " << init);
            // Parents left over from the previous row would already be registered, and the link
            // would then make no registration call for calls.front() to show.
            for (uint32_t g : {kRootGlobal, kMetaclassGlobal, kActorBaseGlobal, kObject44AGlobal, kObject476AGlobal})
                WriteWords(g, {0});
            initialised = init;
            // The junk values land at offsets 36 and 40, as does the one at 1184 below, so a field
            // the link forgets to write shows up as 0xDEAD.... and cannot pass as a correct zero.
            const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
            WriteWords(record + 1184, {0xDEAD1184});
            // The class's own global is filled in advance, because a link works on a record that
            // its registration has already stored.
            WriteWords(l.global, {record});
            registered.clear();
            calls.clear();
            CallCdecl(l.entry);
            // These can be read only after the call: the loop zeroed them, and the link fills them
            // by registering the classes it needs.
            const uint32_t parent = ReadGuestU32(l.parent_global), root = ReadGuestU32(kRootGlobal),
                           meta = ReadGuestU32(kMetaclassGlobal);
            ASSERT_NE(parent, 0u);
            // Offset 36 is class-of and must be the metaclass; offset 40 is super and must be the
            // parent. The within field at 1184 is the root class for all the links.
            EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(ReadGuestU32(record + 1184), root);
            EXPECT_EQ(registered, init ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
            // The parent is registered with its package text, then linked once.
            const uint32_t parent_package = l.parent_global == kActorBaseGlobal ? 0x230498u : 0x229908u;
            // The first logged call is the parent's registration, and its second member is the
            // package text passed. Only the actor base class uses 0x230498; the other parents here
            // use 0x229908.
            EXPECT_EQ(calls.front().second, l.parent_global == kRootGlobal ? 0x229908u : parent_package);
        }
    }
}

TEST_F(EngineClassTest, GettersRegisterAndLinkOnce) {
    for (const Target& t : kTargets) {
        if (t.getter == 0) continue;
        SCOPED_TRACE(testing::Message() << std::hex << t.getter);
        calls.clear();
        call_returns.clear();
        const uint32_t first = CallCdecl(t.getter);
        // The second call has to return the same record without registering or linking again,
        // which is why calls holds exactly two entries below.
        EXPECT_EQ(CallCdecl(t.getter), first);
        EXPECT_NE(first, 0u);
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{t.registration, 0x230498}, {t.link, first}}));
        // The return addresses the callees saw must lie inside the getter's own 0x30 bytes, for
        // example between 0x90160 and 0x90190 for the first one.
        for (uint32_t ret : call_returns) EXPECT_TRUE(ret > t.getter && ret < t.getter + 0x30) << std::hex << ret;
    }
}

// A class chain cls -> a -> b -> target: the subclass three levels down passes, an
// unrelated class and 0 give 0, and 0 asks for no class at all.
TEST_F(EngineClassTest, CastsWalkTheSuperChain) {
    for (const Target& t : kTargets) {
        if (t.cast == 0) continue;
        SCOPED_TRACE(testing::Message() << std::hex << t.cast);
        calls.clear();
        EXPECT_EQ(CallCdecl(t.cast, {0}), 0u);
        EXPECT_TRUE(calls.empty());
        // This chain has two records and ends in 0 without meeting the target. It is also the
        // first cast of a real object, so it triggers the registration and the link counted below.
        const uint32_t unrelated = Object(Record(0, Record(0, 0)));
        EXPECT_EQ(CallCdecl(t.cast, {unrelated}), 0u);
        // The record exists only once the cast above has registered the class, so the chains that
        // end in it are built after this read.
        const uint32_t target = ReadGuestU32(t.global);
        ASSERT_NE(target, 0u);
        EXPECT_EQ(calls.size(), 2u);
        const uint32_t deep = Object(Record(0, Record(0, Record(0, target))));
        EXPECT_EQ(CallCdecl(t.cast, {deep}), deep);
        const uint32_t exact = Object(target);
        EXPECT_EQ(CallCdecl(t.cast, {exact}), exact);
        // Still two: the later casts reuse the record in the global.
        EXPECT_EQ(calls.size(), 2u);
    }
}

// 0x90fb0 stores the registered record (eax) and goes on; 0x91000 pushes the text and
// registers; both with esi = the object and its saved value pushed.
TEST_F(EngineClassTest, CastEntriesFinishTheGetterStep) {
    const uint32_t record = Record(0, 0);
    const uint32_t object = Object(Record(0, Record(0, record)));
    PrepareCall({object});
    // Entering in the middle skips the push of esi, so the test makes it by hand. The tail pops
    // this marker back into esi, and without the push it would take the return address instead.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5A5A0E51);
    ctx.esi = object;
    ctx.eax = record;
    ctx.ecx = 0xBADC0DE;
    LookupGuestFunction(0x90fb0)(&ctx);
    EXPECT_EQ(ctx.eax, object);
    EXPECT_EQ(ctx.esi, 0x5A5A0E51u);
    EXPECT_EQ(ReadGuestU32(0x448c48), record);
    // Only the link is called. The registration belongs to the part that was skipped, and its
    // result is what eax supplies.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0xe6740, record}}));

    calls.clear();
    PrepareCall({object});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5A5A0E52);
    ctx.esi = Object(Record(0, 0));
    ctx.eax = 0xBADC0DE;
    LookupGuestFunction(0x91000)(&ctx);
    EXPECT_EQ(ctx.eax, 0u) << "the object in esi, not the argument, is tested";
    EXPECT_EQ(ctx.esi, 0x5A5A0E52u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0xe8da0, 0x230498}));
    // The saved esi and the return address are gone but the one argument is still on the stack,
    // since the caller removes it.
    EXPECT_EQ(ctx.esp, kStackTop - 4);
}

}  // namespace TW_TEST_FILE_ID
