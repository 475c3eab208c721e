// The class boilerplate of object84_b, object84_c, object44_d and object60 and the link of
// actor1096_b: the thirteen record arguments, the assertion when no record is made, the
// links' order of parents, root and metaclass, and the finishing call only once objects are
// initialised.
#include "bases_fixture.h"

namespace TW_TEST_FILE_ID {

using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
constexpr uint32_t kRootRegister = 0x39c20, kRootLink = 0x37340, kMetaRegister = 0x18ee0, kMetaLink = 0x194a0;

struct ClassRowsTest : BasesFixture {
    void FakeCoreClasses() {
        FakeClass(kRootGlobal, kRootRegister, kRootLink);
        FakeClass(kMetaclassGlobal, kMetaRegister, kMetaLink);
    }
    uint32_t OwnRecord(uint32_t global) {
        const uint32_t r = Record(0xDEAD0036, 0xDEAD0040);
        WriteWords(r + 1184, {0xDEAD1184});
        WriteWords(global, {r});
        return r;
    }
};

const std::vector<BasesFixture::Registration> kRegistrations = {
    {0xe2ba0, 84, 13, 0x250642, 0x119a0, 0x1a284b, 0x250614, 68},
    {0xe4280, 84, 0, 0x25079a, 0xe4270, 0x1a28bb, 0x250770, 17},
    {0xe5a30, 44, 1, 0x250ca6, 0x119a0, 0x1a2afb, 0x250c70, 11},
    {0xe5c00, 60, 1, 0x250cc6, 0x119a0, 0x1a2afb, 0x250c70, 12},
};

TEST_F(ClassRowsTest, RegistrationsBuildTheRecordOrAssertAndGoOn) { ExpectRegistrations(kRegistrations, 0x0230A4C0); }

struct Link {
    uint32_t entry, global, parent_global, parent_registration, parent_link, parent_package;
};
constexpr Link kLinks[] = {
    {0xe2c60, BasesFixture::kObject84BGlobal, ClassFixture::kRootGlobal, kRootRegister, kRootLink, 0x229908},
    {0xe2d70, BasesFixture::kObject84CGlobal, ClassFixture::kRootGlobal, kRootRegister, kRootLink, 0x229908},
    {0xe5af0, BasesFixture::kObject44DGlobal, ClassFixture::kRootGlobal, kRootRegister, kRootLink, 0x229908},
    {0xe4330, BasesFixture::kActor1096BGlobal, BasesFixture::kActorBaseGlobal, 0x71940, 0x69c80, 0x230498},
};

// Parent, root and metaclass unregistered: the parent first, then the root (unless it is the
// parent) and the metaclass, each registered and linked; the slot-20 finish only once
// objects are initialised.
TEST_F(ClassRowsTest, LinksRegisterTheParentRootAndMetaclassFirst) {
    for (uint32_t initialised_flag : {0u, 1u}) {
        for (const Link& l : kLinks) {
            SCOPED_TRACE(testing::Message() << std::hex << l.entry << " initialised " << initialised_flag);
            for (uint32_t g : {kRootGlobal, kMetaclassGlobal, l.parent_global}) WriteWords(g, {0});
            FakeCoreClasses();
            if (l.parent_global != kRootGlobal) FakeClass(l.parent_global, l.parent_registration, l.parent_link);
            const uint32_t record = OwnRecord(l.global);
            calls.clear();
            call_returns.clear();
            registered.clear();
            initialised = initialised_flag;
            CallCdecl(l.entry);
            const uint32_t parent = ReadGuestU32(l.parent_global), root = ReadGuestU32(kRootGlobal),
                           meta = ReadGuestU32(kMetaclassGlobal);
            Calls want{{l.parent_registration, l.parent_package}, {l.parent_link, parent}};
            if (l.parent_global != kRootGlobal) want.insert(want.end(), {{kRootRegister, 0x229908}, {kRootLink, root}});
            want.insert(want.end(), {{kMetaRegister, 0x229908}, {kMetaLink, meta}});
            EXPECT_EQ(calls, want);
            for (uint32_t r : call_returns) EXPECT_EQ(r, l.entry);
            EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(ReadGuestU32(record + 1184), root);
            EXPECT_EQ(registered, initialised_flag ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
            // A second run writes the same fields again and registers nothing new.
            calls.clear();
            registered.clear();
            CallCdecl(l.entry);
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(registered, initialised_flag ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
        }
    }
}

// object60's link registers and links object44_d through their own routines first; each
// record's super class is then its parent's.
TEST_F(ClassRowsTest, Object60LinksObject44DFirst) {
    FakeCoreClasses();
    initialised = 1;
    const uint32_t record = OwnRecord(kObject60Global);
    CallCdecl(0xe5cc0);
    const uint32_t base = ReadGuestU32(kObject44DGlobal), root = ReadGuestU32(kRootGlobal),
                   meta = ReadGuestU32(kMetaclassGlobal);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].block, base);
    EXPECT_EQ(constructs[0].args[1], 44u);
    EXPECT_EQ(constructs[0].args[8], 0x230498u);  // the package text of the on-demand registration
    EXPECT_EQ(ReadWords(base + 36, 2), (std::vector<uint32_t>{meta, root}));
    EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, base}));
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
    EXPECT_EQ(registered, (std::vector<uint32_t>{base, record}));
}

}  // namespace TW_TEST_FILE_ID
