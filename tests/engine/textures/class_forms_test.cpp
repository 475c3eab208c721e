// The six classes' registrations (record construction or the assertion) and links (the
// parents registered and linked first, down to the texture base).
#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls the registration and link routines of six texture classes at their guest addresses, with
// the record constructor and the parent classes replaced by fakes. One test compares the
// constructor's thirteen arguments with a table, then repeats the rows with an allocator that
// yields no record. The other plants a class's own record, runs its link routine and follows the
// parent pointers that appear in the globals. The recorders and globals are shared state, so both
// tests clear them between rows.
constexpr uint32_t kRecordConstruct = 0x18980, kFamilyPackage = 0x254c48, kObject204Global = 0x448fc0;
constexpr uint32_t kGlobals[] = {0x4495b8, 0x4495bc, 0x4495c0, 0x4495c4, 0x4495c8, 0x4495cc};

struct ProcTextureClassTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (uint32_t g : kGlobals) WriteWords(g, {0});
        WriteWords(kObject204Global, {0});
        // The fake keeps the record's address and its stack arguments. The first word at the
        // guest's processor block heads the exception chain and a registration's second word is
        // its handler, so this also captures which handler guards the construction.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a});
                 handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 WriteWords(c->ecx, {record_vtable});
                 return c->ecx;
             }));
        FakeClass(kRootGlobal, 0x39c20, 0x37340);
        FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
        FakeClass(kObject204Global, 0x10bf70, 0x10a600);
    }
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructs;
    std::vector<uint32_t> handlers;
};

struct Registration {
    uint32_t entry, size, flags, name, internal_constructor, line;
};
// The entries 0x1196ae and 0x1196b0 agree in every other column, so both must build the same
// record. The last five rows name as internal constructor the very routines that
// construction_test.cpp calls directly, and their sizes are the amounts of memory it hands them.
constexpr Registration kRegistrations[] = {
    {0x113720, 228, 1, 0x254a8a, 0x10bea0, 4054},   {0x113bd0, 4868, 1, 0x254b5e, 0x10bea0, 4540},
    {0x1195f0, 1304, 0, 0x2554f2, 0x1195b0, 4337},  {0x1196b0, 4872, 0, 0x25550e, 0x1195c0, 4671},
    {0x1196ae, 4872, 0, 0x25550e, 0x1195c0, 4671},  {0x119770, 4880, 0, 0x25552a, 0x1195d0, 4851},
    {0x119830, 296, 0, 0x255542, 0x1195e0, 5135}};

TEST_F(ProcTextureClassTest, RegistrationsBuildTheRecordOrAssert) {
    const uint32_t package = 0x0254C0D0;
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        constructs.clear();
        handlers.clear();
        allocator_calls.clear();
        uint32_t record = CallCdecl(r.entry, {package});
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].size, 1280u);
        EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
        EXPECT_EQ(record, allocator_calls[0].result);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(constructs[0].second, (std::vector<uint32_t>{0, r.size, r.flags, 0, 0, 0, 0, r.name, package, 0x229914,
                                                              0x4084004, r.internal_constructor, 0x4b140}));
        EXPECT_EQ(handlers, (std::vector<uint32_t>{0x1a446b}));
    }
    // From here the allocation gives nothing. The routine must then return 0 without constructing
    // and raise one assertion, whose third argument tells the rows apart.
    InstallEmptyAllocator();
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        constructs.clear();
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {package}), 0u);
        EXPECT_TRUE(constructs.empty());
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x254a5c, r.line}));
    }
}

TEST_F(ProcTextureClassTest, LinksRegisterAndLinkTheParentsFirst) {
    struct Link {
        uint32_t entry, global, parent_global;
        std::vector<uint32_t> chain;  // globals registered on the way, parent first
    } links[] = {{0x1182d0, 0x4495c4, 0x4495c0, {kObject204Global, 0x4495b8, 0x4495c0}},
                 {0x118710, 0x4495c8, 0x4495c0, {kObject204Global, 0x4495b8, 0x4495c0}},
                 {0x117120, 0x4495bc, 0x4495b8, {kObject204Global, 0x4495b8}},
                 {0x117cb0, 0x4495cc, 0x4495b8, {kObject204Global, 0x4495b8}},
                 {0x117460, 0x4495c0, 0x4495b8, {kObject204Global, 0x4495b8}},
                 {0x1137e0, 0x4495b8, kObject204Global, {kObject204Global}}};
    for (const Link& l : links) {
        SCOPED_TRACE(testing::Message() << std::hex << l.entry);
        // A parent left registered by the row before would hide whether this link routine
        // registers it, so the whole family and its bases go back to 0 first.
        for (uint32_t g : kGlobals) WriteWords(g, {0});
        WriteWords(kObject204Global, {0});
        WriteWords(kRootGlobal, {0});
        WriteWords(kMetaclassGlobal, {0});
        calls.clear();
        // The class being linked is registered already, as the main routine does first.
        const uint32_t own = Record(0xDEAD0036, 0xDEAD0040);
        WriteWords(l.global, {own});
        CallCdecl(l.entry);
        // The texture base is registered with its own package and linked before the family.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0x10bf70, 0x230498}));
        EXPECT_EQ(calls[1].first, 0x10a600u);
        // Each parent's record is its own parent's child, registered with the family package.
        for (size_t i = 1; i < l.chain.size(); ++i) {
            // The word at +40 is the parent pointer. For 0x1182d0 the record in 0x4495b8 must
            // point to the texture base's record, and the one in 0x4495c0 to the record in
            // 0x4495b8. Index 0 is the base itself, checked above through its calls.
            const uint32_t record = ReadGuestU32(l.chain[i]);
            ASSERT_NE(record, 0u);
            EXPECT_EQ(ReadGuestU32(record + 40), ReadGuestU32(l.chain[i - 1])) << i;
        }
        // Argument 8 is the package. The base carries 0x230498 instead, so it must not show up
        // among these constructions. The list is emptied after the check to keep the rows apart.
        for (const auto& c : constructs) EXPECT_EQ(c.second[8], kFamilyPackage);
        constructs.clear();
        EXPECT_EQ(ReadGuestU32(own + 40), ReadGuestU32(l.parent_global));
        EXPECT_EQ(ReadGuestU32(own + 1184), ReadGuestU32(kRootGlobal));
        EXPECT_EQ(ReadGuestU32(own + 36), ReadGuestU32(kMetaclassGlobal));
    }
}

}  // namespace TW_TEST_FILE_ID
