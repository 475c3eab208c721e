// The seven links, the two getters and the actor1172_b test, with the links' entries at
// object152's parent store and object92_g's metaclass test.
#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Checks that a link completes the class record in its global with three relations: super class at
// +40, within-class at +1184 and metaclass at +36. A relation whose global is still 0 is
// registered and linked on the way, and a log of those calls shows the order and that shared
// classes are done once. Two links are also entered part way, with registers set by hand, to show
// which value comes from a register and which is read from a global. The remaining tests cover two
// getters and a class test that depends on two fields of the object.
struct ClassRoutines {
    uint32_t global, registration, link;
};
constexpr ClassRoutines kRoot{0x3850bc, 0x39c20, 0x37340};
constexpr uint32_t kCorePackage = 0x229908, kActorPackage = 0x230498;
constexpr uint32_t kMetaRegister = 0x18ee0, kMetaLink = 0x194a0;

struct Link {
    uint32_t entry, global;
    ClassRoutines parent;
    uint32_t parent_package;
};
// The first three rows have the root class as parent, so parent and within-class coincide. The
// other four name a separate parent, whose package text differs from the root's.
constexpr Link kLinks[] = {
    {0x68ec0, 0x44800c, kRoot, kCorePackage},
    {0x68fd0, 0x448038, kRoot, kCorePackage},
    {0x69c80, 0x447f68, kRoot, kCorePackage},
    {0x69d90, 0x447f84, {0x448bc0, 0xc9f10, 0xcbff0}, kActorPackage},
    {0x69ea0, 0x447f9c, {0x448bb8, 0xc9d90, 0xc2870}, kActorPackage},
    {0x69fb0, 0x448040, {0x448554, 0x8fc20, 0x8fab0}, kActorPackage},
    {0x6a6e0, 0x448048, {0x448c20, 0xe4280, 0xe2d70}, kActorPackage},
};

struct ClassLinksTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (const Link& l : kLinks) WriteWords(l.global, {0});
        // These are the parents' globals from the table and the one used by the second getter.
        for (uint32_t g : {0x448bc0u, 0x448bb8u, 0x448554u, 0x448c20u, 0x448bacu}) WriteWords(g, {0});
    }
    using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
};

// Every row runs with the objects not initialised and then initialised; only the second state may
// reach the finishing step.
TEST_F(ClassLinksTest, LinksRegisterParentRootAndMetaclassOnceInOrder) {
    for (uint32_t started : {0u, 1u}) {
        for (const Link& l : kLinks) {
            SCOPED_TRACE(testing::Message() << std::hex << l.entry << " started " << started);
            // The root and metaclass globals are shared by all rows, so a row must not inherit the
            // records of the one before.
            for (uint32_t g : {l.parent.global, kRoot.global, kMetaclassGlobal}) WriteWords(g, {0});
            FakeClass(l.parent.global, l.parent.registration, l.parent.link);
            FakeClass(kRoot.global, kRoot.registration, kRoot.link);
            FakeClass(kMetaclassGlobal, kMetaRegister, kMetaLink);
            // Junk in the relation fields, here and at +1184 below, makes a skipped store visible.
            const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
            WriteWords(record + 1184, {0xDEAD1184});
            // Written after the fakes are set up, so that the link finds its own class present and
            // only the relations absent.
            WriteWords(l.global, {record});
            calls.clear();
            call_returns.clear();
            registered.clear();
            initialised = started;
            CallCdecl(l.entry);
            const uint32_t parent = ReadGuestU32(l.parent.global), root = ReadGuestU32(kRoot.global),
                           meta = ReadGuestU32(kMetaclassGlobal);
            Calls want{{l.parent.registration, l.parent_package}, {l.parent.link, parent}};
            // A root parent is already registered when the within-class step looks at it. That
            // gives four calls for the first three rows and six for the rest.
            if (l.parent.global != kRoot.global)
                want.insert(want.end(), {{kRoot.registration, kCorePackage}, {kRoot.link, root}});
            want.insert(want.end(), {{kMetaRegister, kCorePackage}, {kMetaLink, meta}});
            EXPECT_EQ(calls, want);
            // The fakes report the link's own entry as the return address for each call, one
            // element per expected call.
            EXPECT_EQ(call_returns, std::vector<uint32_t>(want.size(), l.entry));
            EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(ReadGuestU32(record + 1184), root);
            EXPECT_EQ(registered, started ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
        }
    }
}

TEST_F(ClassLinksTest, AParentHoldingTheClassOwnRecordGivesSuperZero) {
    initialised = 1;
    for (const Link& l : kLinks) {
        const uint32_t record = Record(0, 0xDEAD0040), meta = Record(0, 0), root = Record(0, 0);
        WriteWords(kMetaclassGlobal, {meta});
        WriteWords(kRoot.global, {root});
        WriteWords(l.global, {record});
        // This comes after the root's global is written, so for the first three rows it replaces
        // the root record as well.
        WriteWords(l.parent.global, {record});
        registered.clear();
        calls.clear();
        CallCdecl(l.entry);
        EXPECT_EQ(ReadGuestU32(record + 40), 0u) << std::hex << l.entry;
        EXPECT_EQ(ReadGuestU32(record + 36), meta);
        // The exception for a class that is its own parent applies to the super class alone. Where
        // the parent is the root, the within-class field takes the record itself.
        EXPECT_EQ(ReadGuestU32(record + 1184), l.parent.global == kRoot.global ? record : root);
        // All the globals are filled, so nothing has to be registered.
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(registered, std::vector<uint32_t>{record});
    }
}

TEST_F(ClassLinksTest, Object152LinkFromItsParentStore) {
    // ecx = the class record; the parent's record is stored as it is, no registration.
    const uint32_t record = Record(0, 0xDEAD0040), parent = Record(0, 0), meta = Record(0, 0);
    WriteWords(0x44800c, {Record(0, 0)});  // the global is not what ecx names
    WriteWords(kRoot.global, {parent});
    WriteWords(kMetaclassGlobal, {meta});
    initialised = 0;
    PrepareCall({});
    ctx.ecx = record;
    // Junk in eax shows that the parent is read from its global and not taken from the register.
    ctx.eax = 0xBAD0EAA;
    LookupGuestFunction(0x68f10)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(record + 40), parent);
    const uint32_t global_record = ReadGuestU32(0x44800c);
    // The super class went to the record in ecx, but the steps after it load the class global
    // again, so within-class and metaclass land in the other record.
    EXPECT_EQ(ReadGuestU32(global_record + 1184), parent);
    EXPECT_EQ(ReadGuestU32(global_record + 36), meta);
    EXPECT_TRUE(calls.empty());
}

// The entry lies past step 2's registration test: a parent (root) global still 0 there is
// stored as the super class as it stands, and the root class is registered by the
// within-class step after it.
TEST_F(ClassLinksTest, Object152LinkFromItsParentStoreWithTheParentNotRegistered) {
    const uint32_t record = Record(0, 0xDEAD0040), meta = Record(0, 0);
    WriteWords(0x44800c, {record});
    WriteWords(kRoot.global, {0});
    FakeClass(kRoot.global, kRoot.registration, kRoot.link);
    WriteWords(kMetaclassGlobal, {meta});
    initialised = 0;
    PrepareCall({});
    // Here ecx and the global name the same record, so one record shows both the super class
    // stored from the empty global and the later within-class.
    ctx.ecx = record;
    LookupGuestFunction(0x68f10)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    const uint32_t root = ReadGuestU32(kRoot.global);
    EXPECT_EQ(ReadGuestU32(record + 40), 0u);
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
    // One registration and one link of the root are expected, although the root serves as both
    // parent and within-class.
    EXPECT_EQ(calls, (Calls{{kRoot.registration, kCorePackage}, {kRoot.link, root}}));
}

TEST_F(ClassLinksTest, Object92GLinkFromItsMetaclassTest) {
    const uint32_t record = Record(0, 0), meta = Record(0, 0);
    WriteWords(0x448048, {record});
    initialised = 1;
    // eax = 0: the metaclass is registered and linked, then the finishing call runs.
    WriteWords(kMetaclassGlobal, {0});
    FakeClass(kMetaclassGlobal, kMetaRegister, kMetaLink);
    PrepareCall({});
    ctx.eax = 0;
    LookupGuestFunction(0x6a777)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    // Read after the call, because the record only exists once the fake registration has run.
    const uint32_t registered_meta = ReadGuestU32(kMetaclassGlobal);
    EXPECT_EQ(calls, (Calls{{kMetaRegister, kCorePackage}, {kMetaLink, registered_meta}}));
    EXPECT_EQ(ReadGuestU32(record + 36), registered_meta);
    EXPECT_EQ(registered, std::vector<uint32_t>{record});
    // eax as loaded is what goes to +36; differing from the global, no finishing call.
    WriteWords(kMetaclassGlobal, {meta});
    calls.clear();
    registered.clear();
    PrepareCall({});
    // Nonzero, so the metaclass is not registered. The finishing step compares +36 with the
    // metaclass global, finds 0x01C0FFEE against meta and stops.
    ctx.eax = 0x01C0FFEE;
    LookupGuestFunction(0x6a777)(&ctx);
    EXPECT_EQ(ReadGuestU32(record + 36), 0x01C0FFEEu);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(registered.empty());
}

TEST_F(ClassLinksTest, GettersRegisterAndLinkOnce) {
    const ClassRoutines getters[] = {{0x448554, 0x8fc20, 0x8fab0}, {0x448bac, 0xbb3b0, 0xb8360}};
    const uint32_t entries[] = {0x69bb0, 0x69be0};
    for (int i = 0; i < 2; ++i) {
        const ClassRoutines& g = getters[i];
        FakeClass(g.global, g.registration, g.link);
        calls.clear();
        call_returns.clear();
        const uint32_t record = CallCdecl(entries[i]);
        ASSERT_NE(record, 0u);
        EXPECT_EQ(ReadGuestU32(g.global), record);
        EXPECT_EQ(calls, (Calls{{g.registration, kActorPackage}, {g.link, record}}));
        // For the getter at 0x69bb0 the two calls return to 0x69bc3 and 0x69bd0.
        EXPECT_EQ(call_returns, (std::vector<uint32_t>{entries[i] + 0x13, entries[i] + 0x20}));
        calls.clear();
        EXPECT_EQ(CallCdecl(entries[i]), record);
        EXPECT_TRUE(calls.empty());
    }
}

// The answer is 1 only when the word at +820 is nonzero and the object's own class, or a super
// class of it, is the class at 0x448554.
TEST_F(ClassLinksTest, Actor1172BTestWalksThisObjectsClassChain) {
    constexpr uint32_t kTest = 0x69c10;
    FakeClass(0x448554, 0x8fc20, 0x8fab0);
    // +820 of 0: 0 at once, nothing registered, whatever the class.
    const uint32_t plain = AllocData(1200);
    WriteWords(plain + 820, {0});
    EXPECT_EQ(CallThiscall(kTest, plain), 0u);
    EXPECT_TRUE(calls.empty());
    // First use registers and links the class.
    const uint32_t other = AllocData(1200);
    WriteWords(plain + 820, {other});
    // An unrelated class record: the class has to be registered and linked before the walk can
    // answer 0.
    WriteWords(plain + 36, {Record(0, 0)});
    EXPECT_EQ(CallThiscall(kTest, plain), 0u);
    const uint32_t cls = ReadGuestU32(0x448554);
    EXPECT_EQ(calls, (Calls{{0x8fc20, kActorPackage}, {0x8fab0, cls}}));
    EXPECT_EQ(call_returns, (std::vector<uint32_t>{kTest, kTest}));
    calls.clear();
    const uint32_t sub = Record(0, cls), unrelated = Record(0, Record(0, 0));
    // The chains match at the first, second and third record in turn. The unrelated chain and an
    // object without a class both run out and give 0.
    for (auto [k, holds] : {std::pair{cls, 1u}, {sub, 1u}, {Record(0, sub), 1u}, {unrelated, 0u}, {0u, 0u}}) {
        WriteWords(plain + 36, {k});
        // The object at +820 has the class; only this object's own class counts.
        WriteWords(other + 36, {cls});
        EXPECT_EQ(CallThiscall(kTest, plain), holds) << std::hex << k;
        // The same class is tried again with +820 cleared, so even a matching chain must give 0.
        // The line after the check restores the field for the next round.
        WriteWords(plain + 820, {0});
        EXPECT_EQ(CallThiscall(kTest, plain), 0u);
        WriteWords(plain + 820, {other});
    }
    EXPECT_TRUE(calls.empty());
}

}  // namespace TW_TEST_FILE_ID
