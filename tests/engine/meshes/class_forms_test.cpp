// The payload module's class forms: the registrations of object52_c, object72_c, object140
// and object3224 with the entries inside them, and the links of object52_c, object72_c,
// object140 and object3224.
#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls registration and link routines by guest address and checks the calls they make and the
// words they leave in guest memory. For registrations, a fake record constructor logs its
// arguments and the exception handler in force, while the fixture logs allocations and assertions.
// For links, a prefilled record is stored in the class's global and fake parent classes log their
// calls in order; the record's words at +36, +40 and +1184 are then read back. The logs
// accumulate, so a test that loops clears them before each call. Entries inside a routine need the
// stack and registers built by hand as the skipped instructions would have left them.
constexpr uint32_t kRecordConstruct = 0x18980, kModuleFile = 0x23eaec;
constexpr uint32_t kObject52Global = 0x417f10, kObject72Global = 0x417f0c, kObject140Global = 0x417f14,
                   kObject3224Global = 0x417f18, kObject84Global = 0x448c20;

struct PayloadClassTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (uint32_t g : {kObject52Global, kObject72Global, kObject140Global, kObject3224Global, kObject84Global})
            WriteWords(g, {0});
        // The fake pops its 13 arguments and returns ecx, so the routine under test gets back the
        // block it allocated as its record.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a});
                 // The word at kpcr heads the exception chain, and a chain entry holds next at +0
                 // and handler at +4. Reading it here, during the call, shows which handler guards
                 // the construction; after the return the entry is already unlinked.
                 handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 return c->ecx;
             }));
    }
    // Every class the links reach is a fake; the object84_c link records object140's +40
    // and +1184 as it runs, to show that the parent comes first.
    void FakeParents() {
        // Zeroed again because the link tests call this once per row and expect the parent's
        // registration to be called every time.
        for (uint32_t g : {kRootGlobal, kMetaclassGlobal, kObject84Global}) WriteWords(g, {0});
        FakeClass(kRootGlobal, 0x39c20, 0x37340);
        FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
        FakeClass(kObject84Global, 0xe4280, 0xe2d70);
        // Installed after FakeClass so that it replaces that link's fake. It logs the same pair,
        // address and record, so the expected call lists need no special case.
        Fake(0xe2d70, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 calls.push_back({0xe2d70, ReadGuestU32(kObject84Global)});
                 uint32_t own = ReadGuestU32(kObject140Global);
                 // Two words from +36, that is +36 and +40, copied before the parent's link
                 // returns.
                 if (own != 0) seen_during_parent_link = ReadWords(own + 36, 2);
                 return 0u;
             }));
    }
    // The fill values differ per field, so a word the link leaves alone, or writes too early, can
    // be told from a result.
    uint32_t ClassRecord() {
        uint32_t r = Record(0xDEAD0036, 0xDEAD0040);
        WriteWords(r + 1184, {0xDEAD1184});
        return r;
    }
    // One entry per construction: ecx first, then the 13 stack arguments.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructs;
    std::vector<uint32_t> handlers, seen_during_parent_link;
};
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

// The line field is the number a registration hands to the assertion when its allocation fails;
// the other fields after entry are expected constructor arguments.
struct Registration {
    uint32_t entry, size, flags, name, internal_constructor, line;
};
constexpr Registration kRegistrations[] = {{0x5f850, 72, 0, 0x23eb1a, 0x5f7c0, 19},
                                           {0x5f900, 52, 0, 0x23eb3a, 0x5f790, 20},
                                           {0x61c30, 140, 0, 0x23edf2, 0x61c10, 21},
                                           {0x61cf0, 3224, 0x8008, 0x23ee02, 0x61c20, 22}};

TEST_F(PayloadClassTest, RegistrationsBuildTheRecordOrAssert) {
    const uint32_t package = 0x0230C0D0;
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
        EXPECT_EQ(constructs[0].first, record);
        // Of the 13 arguments only size (index 1), flags (2), name (7) and the internal
        // constructor (11) vary by row; package, at index 8, is the routine's own argument passed
        // on.
        EXPECT_EQ(constructs[0].second, (std::vector<uint32_t>{0, r.size, r.flags, 0, 0, 0, 0, r.name, package, 0x229914,
                                                              0x4084004, r.internal_constructor, 0x4b140}));
        EXPECT_EQ(handlers, (std::vector<uint32_t>{0x19c7fb}));
        EXPECT_TRUE(asserts.empty());
    }
    // An allocator that gives nothing: no record construction, the line's assertion, 0.
    InstallEmptyAllocator();
    // This loop must follow the successful one, since the empty allocator stays installed.
    for (const Registration& r : kRegistrations) {
        constructs.clear();
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {package}), 0u);
        EXPECT_TRUE(constructs.empty());
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kModuleFile, r.line}));
    }
}

TEST_F(PayloadClassTest, EntriesInsideTheObject52Registration) {
    const uint32_t package = 0x0230C0D4, head = ReadGuestU32(kpcr);
    // At the push of the previous chain head: the try level and handler are pushed, eax
    // holds the head; the rest of the registration follows.
    PrepareCall({package});
    // Pushed in this order, the handler ends at the lower address; the entry itself then pushes
    // eax as the next pointer, completing the chain entry.
    for (uint32_t w : {0xFFFFFFFFu, 0x19c7fbu}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.eax = head;
    LookupGuestFunction(0x5f90d)(&ctx);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(ctx.eax, constructs[0].first);
    EXPECT_EQ(constructs[0].second[8], package);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // The return address is popped and the one cdecl argument is left for the caller, hence 4
    // below the top.
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_TRUE(asserts.empty());

    // At the assertion: the frame complete (edi, esi, ebx, local, next, handler, try level),
    // esi the result; the assertion is reported and the frame released.
    PrepareCall({package});
    for (uint32_t w : {0xFFFFFFFFu, 0x19c7fbu, head, 0u, 0xB1B1B1B1u, 0x51515151u, 0xD1D1D1D1u}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    // After seven pushes esp points at the saved edi, with esi at +4, ebx at +8, the local at +12
    // and next at +16. The chain head must point at that next word, or the epilogue would not
    // restore the previous head.
    WriteGuestU32(kpcr, ctx.esp + 16);
    ctx.esi = 0;
    LookupGuestFunction(0x5f991)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kModuleFile, 20}));
    EXPECT_EQ(ctx.eax, 0u);
    // Each saved register has its own value, so a restore from the wrong slot shows.
    EXPECT_EQ(ctx.ebx, 0xB1B1B1B1u);
    EXPECT_EQ(ctx.esi, 0x51515151u);
    EXPECT_EQ(ctx.edi, 0xD1D1D1D1u);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
}

struct Link {
    uint32_t entry, global, parent_global, parent_registration, parent_link, parent_package;
};
constexpr Link kLinks[] = {{0x5f9b0, kObject52Global, ClassFixture::kRootGlobal, 0x39c20, 0x37340, 0x229908},
                           {0x5fac0, kObject140Global, kObject84Global, 0xe4280, 0xe2d70, 0x230498},
                           {0x5fbd0, kObject3224Global, ClassFixture::kRootGlobal, 0x39c20, 0x37340, 0x229908}};

TEST_F(PayloadClassTest, LinksRegisterTheParentFirstThenWithinAndMetaclass) {
    // The flag does not change the calls or the fields; it decides whether the link also registers
    // the record, as the last check of the loop shows.
    for (uint32_t initialised_flag : {0u, 1u}) {
        for (const Link& l : kLinks) {
            SCOPED_TRACE(testing::Message() << std::hex << l.entry << " initialised " << initialised_flag);
            FakeParents();
            uint32_t record = ClassRecord();
            WriteWords(l.global, {record});
            calls.clear();
            registered.clear();
            seen_during_parent_link.clear();
            initialised = initialised_flag;
            CallCdecl(l.entry);
            uint32_t parent = ReadGuestU32(l.parent_global), root = ReadGuestU32(kRootGlobal),
                     meta = ReadGuestU32(kMetaclassGlobal);
            Calls want{{l.parent_registration, l.parent_package}, {l.parent_link, parent}};
            // A parent that is the root has already been registered and linked, so it is not
            // called twice: object52's link makes four calls, object140's six.
            if (l.parent_global != kRootGlobal) want.insert(want.end(), {{0x39c20, 0x229908}, {0x37340, root}});
            want.insert(want.end(), {{0x18ee0, 0x229908}, {0x194a0, meta}});
            EXPECT_EQ(calls, want);
            EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(ReadGuestU32(record + 1184), root);
            // While the parent's link runs, the record still holds its fill values, which proves
            // the fields are written afterwards.
            if (l.parent_global == kObject84Global)
                EXPECT_EQ(seen_during_parent_link, (std::vector<uint32_t>{0xDEAD0036, 0xDEAD0040}));
            EXPECT_EQ(registered, initialised_flag ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
        }
    }
}

TEST_F(PayloadClassTest, Object72LinkRegistersObject52First) {
    for (uint32_t initialised_flag : {0u, 1u}) {
        FakeParents();
        // The parent here is object52, whose registration and link are replaced by fakes, so only
        // object72's own link code runs. The zeroed global makes that link call the registration.
        WriteWords(kObject52Global, {0});
        FakeClass(kObject52Global, 0x5f900, 0x5f9b0);
        uint32_t record = ClassRecord();
        WriteWords(kObject72Global, {record});
        calls.clear();
        registered.clear();
        initialised = initialised_flag;
        CallCdecl(0x612d0);
        uint32_t parent = ReadGuestU32(kObject52Global), root = ReadGuestU32(kRootGlobal),
                 meta = ReadGuestU32(kMetaclassGlobal);
        // In each pair the second word is the package for a registration and the class record for
        // a link.
        EXPECT_EQ(calls, (Calls{{0x5f900, 0x230498}, {0x5f9b0, parent}, {0x39c20, 0x229908}, {0x37340, root},
                                {0x18ee0, 0x229908}, {0x194a0, meta}}));
        EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
        EXPECT_EQ(ReadGuestU32(record + 1184), root);
        EXPECT_EQ(registered, initialised_flag ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
    }
}

TEST_F(PayloadClassTest, ALinkWhoseParentIsItsOwnRecordHasNoSuper) {
    FakeParents();
    uint32_t record = ClassRecord();
    WriteWords(kObject52Global, {record});
    // Must come after FakeParents, which zeroes the root global. Parent and own record are now the
    // same, so +40 becomes 0 instead of pointing at itself, while +1184 still takes the record.
    WriteWords(kRootGlobal, {record});
    CallCdecl(0x5f9b0);
    EXPECT_EQ(ReadGuestU32(record + 40), 0u);
    EXPECT_EQ(ReadGuestU32(record + 1184), record);
}

TEST_F(PayloadClassTest, TheEntryInsideObject140sLinkRegistersObject84AndGoesOn) {
    FakeParents();
    uint32_t record = ClassRecord();
    WriteWords(kObject140Global, {record});
    PrepareCall({});
    // The entry lies past the push of the package, so that word is placed below the return address
    // by hand. The final esp check shows that both are popped.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x230498);
    LookupGuestFunction(0x5faf4)(&ctx);
    uint32_t parent = ReadGuestU32(kObject84Global);
    EXPECT_EQ(calls.front(), (std::pair<uint32_t, uint32_t>{0xe4280, 0x230498}));
    EXPECT_EQ(calls[1], (std::pair<uint32_t, uint32_t>{0xe2d70, parent}));
    EXPECT_EQ(ReadGuestU32(record + 40), parent);
    EXPECT_EQ(ReadGuestU32(record + 1184), ReadGuestU32(kRootGlobal));
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
