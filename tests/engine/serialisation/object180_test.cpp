// object180's module, second half: object180's construction, serialiser, destructors
// and class forms, its text table and the list of named objects, the array routines,
// object84_d's pair, object244's link and the routines reached through code pointers.
#include <cstring>
#include <map>
#include <string>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using guest::GuardFrameEnter;
using guest::Push;
using guest::SetTryState;

// Guest addresses of data, which the tests compare with words in guest memory or with recorded
// arguments. kObject180Vtable is what an object180 holds in its first word, kModuleFile is the
// file argument expected in the module's assertion reports, and kGamePackage is the package handed
// to parent and class registrations.
constexpr uint32_t kObject180Vtable = 0x23eff8, kModuleFile = 0x23ef44, kGamePackage = 0x230498;
// Guest addresses of routines that SetUp replaces with recording fakes, so the tests see in which
// order object180's code calls them and with what, without running their bodies.
constexpr uint32_t kSerializeBase = 0x36fe0, kSerialize4 = 0x16650, kWideArraySerialize = 0x12310,
                   kConditionalDestroy = 0x36cb0, kWideDestroy = 0x12000, kWideArrayDestroy = 0x122a0,
                   kFree4 = 0x18080, kBaseDestruct = 0x39020, kRecordConstruct = 0x18980;

// Shared ground for the tests below: SetUp swaps the routines that object180's code calls for
// fakes that append to steps, handlers and constructs. A test runs a guest routine by its address
// and then compares those lists and guest memory with what it expects. The lists keep growing
// within a test, so one that runs several cases clears them in between.
struct Object180Test : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // These words hold class records or parents' records. At zero they count as not yet
        // registered, which is what makes the first use of a class call its registration routine.
        for (uint32_t g : {0x417f1cu, 0x417f30u, 0x448fc0u, 0x448ba8u}) WriteWords(g, {0});
        // Each step records (routine, this or first argument, the innermost try level).
        for (uint32_t f : {kConditionalDestroy, kWideDestroy, kWideArrayDestroy, kFree4, kBaseDestruct})
            Fake(f, Stdcall(0, [this, f](GuestContext* c, const std::vector<uint32_t>&) {
                     // The word at kpcr points to the innermost exception frame, laid out as
                     // previous frame, handler, try level. The level is therefore at +8, and
                     // reading it inside the fake catches its value at the moment of the call.
                     steps.push_back({f, c->ecx, ReadGuestU32(ReadGuestU32(kpcr) + 8)});
                     // The handler is noted in this one routine because the destructors under test
                     // call it first and once, so handlers ends up with exactly one entry per
                     // destruction.
                     if (f == kConditionalDestroy) handlers.push_back(InnermostHandler());
                     // The words at +40 are copied at this moment because a look after the
                     // destructor's return could not tell whether the array was emptied before or
                     // after the base part went.
                     if (f == kBaseDestruct) array40_at_base = ReadWords(c->ecx + 40, 3);
                     return 1u;
                 }));
        Fake(kSerializeBase, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back({kSerializeBase, c->ecx, a[0]});
                 return 0u;
             }));
        // Returning an archive other than the one passed in shows which value the caller uses
        // next: the wide array routine has to receive 0x0A2C0002, not the original archive.
        Fake(kSerialize4, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 steps.push_back({kSerialize4, a[0], a[1]});
                 return 0x0A2C0002u;  // another archive, handed on to the next
             }));
        Fake(kWideArraySerialize, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 steps.push_back({kWideArraySerialize, a[0], a[1]});
                 return a[0];
             }));
        // A record's constructor takes the record in ecx and 13 words on the stack, and returns
        // the record. Both parts are kept so a test can compare the whole argument list.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a});
                 return c->ecx;
             }));
    }
    // One recorded call. The meaning of a and b depends on the routine: object and try level for
    // destructors, object or archive and then the argument for serialisers, string and source text
    // for the text routines. The defaulted comparison lets a test check a whole sequence, order
    // included, in one expectation.
    struct Step {
        uint32_t routine, a, b;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> steps;
    std::vector<uint32_t> array40_at_base;
    // The real mem_free_guarded frees through the allocator: was `block` freed?
    bool Freed(uint32_t block) {
        // Slot 2 entries carry the released block. The search covers the calls recorded since
        // allocator_calls was last cleared, so a test clears it before the call it wants to judge.
        for (const AllocatorCall& c : allocator_calls)
            if (c.slot == 2 && c.block == block) return true;
        return false;
    }
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructs;
};

TEST_F(Object180Test, ConstructionZeroesEveryMemberAndNullConstructsNothing) {
    Fake(0x36b00, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             handlers.push_back(InnermostHandler());
             WriteGuestU32(c->ecx, 0x233088);
             return c->ecx;
         }));
    // A null object leaves eax as it was, so the result is whatever the caller had there. The call
    // is made by hand because this test must set eax first. The final esp is kStackTop - 4, since
    // a cdecl routine pops its return address and leaves its one argument to the caller.
    const uint32_t before = 0x0E0E0E0E;
    PrepareCall({0});
    ctx.eax = before;
    LookupGuestFunction(0x63c20)(&ctx);
    EXPECT_EQ(ctx.eax, before);
    EXPECT_EQ(ctx.esp, kStackTop - 4);

    const uint32_t o = AllocData(192);
    // Each word gets a value that names its own offset, for instance 0xA50000B4 at 180, so an
    // untouched word is told from a written one. The 12 bytes past the object's 180 show a write
    // beyond its end.
    for (uint32_t i = 0; i < 192; i += 4) WriteGuestU32(o + i, 0xA5000000 + i);
    EXPECT_EQ(CallCdecl(0x63c20, {o}), o);
    EXPECT_EQ(ReadGuestU32(o), kObject180Vtable);
    // Offsets 4 to 39 belong to the base, whose fake writes just the first word, so the fill must
    // survive here. The 35 zero words then run from 40 to 40 + 35 * 4 = 180, exactly the object's
    // end.
    EXPECT_EQ(ReadWords(o + 4, 9), (std::vector<uint32_t>{0xA5000004, 0xA5000008, 0xA500000C, 0xA5000010, 0xA5000014,
                                                          0xA5000018, 0xA500001C, 0xA5000020, 0xA5000024}));
    EXPECT_EQ(ReadWords(o + 40, 35), std::vector<uint32_t>(35, 0));
    EXPECT_EQ(ReadWords(o + 180, 3), (std::vector<uint32_t>{0xA50000B4, 0xA50000B8, 0xA50000BC}));
    // A single entry also proves that the null call above never reached the base constructor.
    EXPECT_EQ(handlers, std::vector<uint32_t>{0x19ca37});  // the constructor's own frame
}

TEST_F(Object180Test, SerialiseRunsTheBaseTheArraysThenTheWordsNameBoxAndWordBothWays) {
    const uint32_t o = AllocData(180);
    WriteWords(o, {kObject180Vtable});
    for (uint32_t i = 40; i < 76; i += 4) WriteGuestU32(o + i, 0);  // empty arrays, as constructed
    // The pattern repeats the offset in the three low bytes: 128 is 0x80, so the word there is
    // 0x5E808080. Members stored in the wrong place or order would therefore not compare equal.
    for (uint32_t i = 76; i < 180; i += 4) WriteGuestU32(o + i, 0x5E000000 + i * 0x10101);
    uint32_t archive = Archive(false);
    CallThiscall(0x639a0, o, {archive});
    // These three routines are fakes, so they show up in steps and not in ops. The expected
    // 0x0A2C0002 is the archive returned by the 4-byte array's serialiser, passed on to the wide
    // array's.
    EXPECT_EQ(steps, (std::vector<Step>{{kSerializeBase, o, archive}, {kSerialize4, archive, o + 52},
                                        {kWideArraySerialize, 0x0A2C0002, o + 64}}));
    // The operations that reach the recording archive, in order. The array at +40 contributes its
    // count at +44 and no elements, being empty. Then come six words from +76, the name at +100,
    // six words from +104, one byte at +128 and the word at +132. This order is the stored format,
    // so swapping two members would break reading back.
    std::vector<ArchiveOp> want{{5, 0, 0}, {kCompact, o + 44, 0}};
    for (uint32_t k = 0; k < 6; ++k) want.push_back({1, o + 76 + 4 * k, 4});
    want.push_back({7, o + 100});
    for (uint32_t k = 0; k < 6; ++k) want.push_back({1, o + 104 + 4 * k, 4});
    want.push_back({1, o + 128, 1, ReadGuestU8(o + 128)});
    want.push_back({1, o + 132, 4});
    EXPECT_EQ(ops, want);

    const uint32_t copy = AllocData(180);
    for (uint32_t i = 40; i < 76; i += 4) WriteGuestU32(copy + i, 0);
    // A uniform fill in the second object makes visible which bytes reading writes and which it
    // leaves alone.
    for (uint32_t i = 76; i < 180; i += 4) WriteGuestU32(copy + i, 0xC0C0C0C0);
    archive = Archive(true);
    CallThiscall(0x639a0, copy, {archive});
    // Thirteen words from +76 reach +127: six words, the name and six more words. At +128 a single
    // byte is read, so 0xC0C0C0C0 becomes 0xC0C0C080 and the upper three bytes keep the fill. The
    // 11 words from +136 to the object's end are not part of the stored data.
    EXPECT_EQ(ReadWords(copy + 76, 13), ReadWords(o + 76, 13));
    EXPECT_EQ(ReadGuestU32(copy + 128), (ReadGuestU32(o + 128) & 0xFF) | 0xC0C0C000);
    EXPECT_EQ(ReadGuestU32(copy + 132), ReadGuestU32(o + 132));
    EXPECT_EQ(ReadWords(copy + 136, 11), std::vector<uint32_t>(11, 0xC0C0C0C0));
}

TEST_F(Object180Test, DestroyReleasesTheMembersLastFirstUnderTheirTryLevels) {
    // Flag 1 asks the destructor to free the object's own block as well; flag 0 destroys the
    // members and leaves the block to the caller. The members go the same way in both cases.
    for (uint32_t flags : {0u, 1u}) {
        const uint32_t o = AllocData(180), records = AllocData(40);
        heap_blocks[records] = 40;
        heap_blocks[o] = 180;
        // An array is three words: data, count and max. Two elements in 40 bytes make 20 bytes
        // each.
        WriteWords(o + 40, {records, 2, 2});
        steps.clear();
        handlers.clear();
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(0x63b60, o, {flags}), o);
        EXPECT_EQ(handlers, std::vector<uint32_t>{0x19ca87});
        EXPECT_EQ(ReadGuestU32(o), kObject180Vtable);
        // The try level drops before each member is released, so an exception at that point would
        // unwind just the members still left. The array at +40 goes through real code and adds no
        // step, which is why the list passes from level 1 to 0xFFFFFFFF, the level outside any try
        // block. Its release is checked separately below.
        EXPECT_EQ(steps, (std::vector<Step>{{kConditionalDestroy, o, 4},
                                            {kWideDestroy, o + 168, 3},
                                            {kWideArrayDestroy, o + 64, 2},
                                            {kFree4, o + 52, 1},
                                            {kBaseDestruct, o, 0xFFFFFFFF}}));
        // The named byte lists went between the keys and the root part.
        EXPECT_EQ(array40_at_base, (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_TRUE(Released(records));
        EXPECT_EQ(Freed(o), flags == 1);
    }
}

TEST_F(Object180Test, RegistrationBuildsTheRecordAssertsOnNoneAndItsEntryFinishesTheBlock) {
    const uint32_t package = 0x0230CAFE;
    // The constructor's 13 arguments in stack order. The second is the object size, 180, and the
    // twelfth is 0x63c20, the construction routine tested above, by which the record can later
    // build objects of the class.
    const std::vector<uint32_t> args{0, 180, 0, 0, 0, 0, 0, 0x23f052, package, 0x229914, 0x4084004, 0x63c20, 0x4b140};
    const uint32_t record = CallCdecl(0x63c30, {package});
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].first, record);
    EXPECT_EQ(constructs[0].second, args);

    // Entered while the block is filled: the six arguments above it, the block holding
    // what the stack held, eax the allocation, ecx the block.
    constructs.clear();
    PrepareCall({package});
    // This rebuilds by hand the stack the registration has at the entry point. The exception frame
    // is pushed from its highest word down: try level, handler, previous frame. kpcr must then
    // point at it, because the epilogue unlinks the frame and restores the old head.
    const uint32_t head = ReadGuestU32(kpcr), allocation = AllocData(1280);
    for (uint32_t w : {0xFFFFFFFFu, 0x19caabu, head}) Push(&ctx, w);
    WriteGuestU32(kpcr, ctx.esp);
    // Below the frame lie the allocation, the three saved registers and the last six constructor
    // arguments, pushed last first. The four filler words after them are the block that the entry
    // has to zero. The entry pushes the remaining three itself, giving 3 + 4 + 6 = 13.
    for (uint32_t w : {allocation, kSentinelEbx, kSentinelEsi, kSentinelEdi, 0x4b140u, 0x63c20u, 0x4084004u, 0x229914u,
                       package, 0x23f052u})
        Push(&ctx, w);
    for (int i = 0; i < 4; ++i) Push(&ctx, 0xB10C0000 + i);
    ctx.ecx = ctx.esp;
    ctx.eax = allocation;
    // Junk in ebx and esi shows that the epilogue restores them from the stack: the sentinels
    // expected below can come from nowhere else.
    ctx.ebx = ctx.esi = 0x99;
    LookupGuestFunction(0x63c90)(&ctx);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].first, allocation);
    EXPECT_EQ(constructs[0].second, args);
    EXPECT_EQ(ctx.eax, allocation);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_TRUE(asserts.empty());

    // With no memory to be had, the registration reports an assertion and returns null without
    // calling the constructor, which would otherwise write through a null record.
    InstallEmptyAllocator();
    constructs.clear();
    EXPECT_EQ(CallCdecl(0x63c30, {package}), 0u);
    EXPECT_TRUE(constructs.empty());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kModuleFile, 21}));
}

// One class's link routine and what it needs: the word that holds the class's own record, and the
// parent's word, registration routine, link routine and the package passed to that registration.
struct LinkCase {
    uint32_t entry, global, parent_global, parent_registration, parent_link, parent_package;
};

TEST_F(Object180Test, LinksRegisterTheirParentsFirstAndEntriesRejoin) {
    for (const LinkCase& l : {LinkCase{0x62b80, 0x417f1c, kRootGlobal, 0x39c20, 0x37340, 0x229908},
                              LinkCase{0x63d60, 0x417f30, 0x448fc0, 0x10bf70, 0x10a600, kGamePackage}}) {
        for (uint32_t started : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << std::hex << l.entry << " started " << started);
            // Zeroing the globals on each pass makes the parents unregistered again; otherwise the
            // second pass would find them present and make fewer calls.
            for (uint32_t g : {kRootGlobal, kMetaclassGlobal, l.parent_global}) WriteWords(g, {0});
            FakeClass(kRootGlobal, 0x39c20, 0x37340);
            FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
            FakeClass(l.parent_global, l.parent_registration, l.parent_link);
            // The two marker values sit at +36 and +40, so the later checks prove that the link
            // overwrote both. The class's own record is already in its global, which is why its
            // own registration is not among the expected calls.
            const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
            WriteWords(l.global, {record});
            calls.clear();
            registered.clear();
            initialised = started;
            CallCdecl(l.entry);
            const uint32_t parent = ReadGuestU32(l.parent_global), root = ReadGuestU32(kRootGlobal),
                           meta = ReadGuestU32(kMetaclassGlobal);
            // The parent is registered and linked first, then the root, then the metaclass. For
            // object180 the parent is the root itself, so that pair is not repeated and four calls
            // are expected; object244 has a separate parent and gives six.
            std::vector<std::pair<uint32_t, uint32_t>> want{{l.parent_registration, l.parent_package},
                                                            {l.parent_link, parent}};
            if (l.parent_global != kRootGlobal) want.insert(want.end(), {{0x39c20, 0x229908}, {0x37340, root}});
            want.insert(want.end(), {{0x18ee0, 0x229908}, {0x194a0, meta}});
            EXPECT_EQ(calls, want);
            EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(ReadGuestU32(record + 1184), root);
            // A record is handed to the object system at once if that system is already
            // initialised; before then, the link just fills in the record.
            EXPECT_EQ(registered, started ? std::vector<uint32_t>{record} : std::vector<uint32_t>{});
        }
    }
    // object180's entry at the super store (ecx = the record) and object244's at the
    // metaclass test (eax = the metaclass record): each finishes the link.
    const uint32_t record180 = Record(0xDEAD0036, 0xDEAD0040);
    WriteWords(0x417f1c, {record180});
    PrepareCall({});
    ctx.ecx = record180;
    LookupGuestFunction(0x62bce)(&ctx);
    EXPECT_EQ(ReadWords(record180 + 36, 2),
              (std::vector<uint32_t>{ReadGuestU32(kMetaclassGlobal), ReadGuestU32(kRootGlobal)}));
    EXPECT_EQ(ReadGuestU32(record180 + 1184), ReadGuestU32(kRootGlobal));
    EXPECT_EQ(ctx.esp, kStackTop);

    const uint32_t record244 = Record(0xDEAD0036, 0xDEAD0040);
    WriteWords(0x417f30, {record244});
    registered.clear();
    PrepareCall({});
    ctx.eax = ReadGuestU32(kMetaclassGlobal);
    LookupGuestFunction(0x63df7)(&ctx);
    // This entry lies past the store of the parent, so the marker 0xDEAD0040 must still be at +40
    // while +36 receives the metaclass. The record is also registered, because initialised is
    // still 1 from the last pass of the loop.
    EXPECT_EQ(ReadWords(record244 + 36, 2), (std::vector<uint32_t>{ReadGuestU32(kMetaclassGlobal), 0xDEAD0040}));
    EXPECT_EQ(registered, std::vector<uint32_t>{record244});
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(Object180Test, Object84DDestructorPairAndArrayRoutines) {
    for (uint32_t flags : {0u, 1u}) {
        const uint32_t o = AllocData(84);
        heap_blocks[o] = 84;
        steps.clear();
        handlers.clear();
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(0x63d40, o, {flags}), o);
        EXPECT_EQ(handlers, std::vector<uint32_t>{0x19cac8});
        EXPECT_EQ(ReadGuestU32(o), 0x23f068u);
        // This class releases no members of its own between the two steps, so its try level goes
        // straight from 0 to 0xFFFFFFFF.
        EXPECT_EQ(steps, (std::vector<Step>{{kConditionalDestroy, o, 0}, {kBaseDestruct, o, 0xFFFFFFFF}}));
        EXPECT_EQ(Freed(o), flags == 1);
    }

    // Emptying to a max: count 0, room for n elements of 12 bytes.
    for (uint32_t n : {0u, 10u}) {
        const uint32_t data = AllocData(36);
        heap_blocks[data] = 36;
        const uint32_t array = MakeArray(data, 3, 3);
        allocator_calls.clear();
        CallThiscall(0x62d30, array, {n});
        EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{0, n}));
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].slot, 1);
        // The resize is requested even for n = 0, with size 0; for n = 10 it asks for 10 * 12 =
        // 120 bytes. Either way there is one allocator call, not a free followed by a new
        // allocation.
        EXPECT_EQ(allocator_calls[0].size, 12 * n);
    }

    // The destructors by element size: all removed, the storage freed, the words zeroed.
    for (auto [entry, size] : {std::pair{0x63730u, 6u}, {0x63450u, 4u}, {0x63500u, 20u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        // Count 5 and max 8 differ on purpose: the storage covers 8 elements, 48 bytes at size 6,
        // and must be released whole, although just five are in use.
        const uint32_t data = AllocData(8 * size);
        heap_blocks[data] = 8 * size;
        const uint32_t array = MakeArray(data, 5, 8);
        allocator_calls.clear();
        CallThiscall(entry, array);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_TRUE(Released(data));
        EXPECT_TRUE(asserts.empty());

        // A negative count is reported with line 502, under the destructors' frame handler.
        std::vector<uint32_t> report;
        // This fake replaces the assertion routine to see more than its arguments: the word at esp
        // is the return address, which places the report at entry + 0x41, and the innermost
        // handler shows that the frame is already set up.
        Fake(0x31720, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                 report = {ReadGuestU32(c->esp), a[0], a[1], a[2], InnermostHandler()};
                 return 0u;
             }));
        // 0xFFFFFFFF is -1 as a signed count. The report does not stop the destructor, so the
        // three words must be zero afterwards here too.
        const uint32_t bad = MakeArray(0, 0xFFFFFFFF, 0);
        CallThiscall(entry, bad);
        EXPECT_EQ(report, (std::vector<uint32_t>{entry + 0x41, 0x2298c4, 0x2298e0, 502, 0x19c9e8}));
        EXPECT_EQ(Array(bad), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(Object180Test, CodePointerRoutinesForwardTheirArguments) {
    std::vector<uint32_t> seen;
    // The texture's render-information routine pops its five words itself.
    Fake(0x10b6c0, Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
             seen = a;
             return 0x600D5E11u;
         }));
    // The forwarder is cdecl but its target pops its own arguments. The five words therefore have
    // to be pushed again as a copy; jumping straight to the target would pop the caller's words.
    EXPECT_EQ(CallCdecl(0x63e70, {11, 22, 33, 44, 55}), 0x600D5E11u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{11, 22, 33, 44, 55}));

    uint32_t empty_calls = 0;
    Fake(0x111e0, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) {
             ++empty_calls;
             return 0u;
         }));
    CallThiscall(0x63ea0, 0x1234, {0x5678});
    EXPECT_EQ(empty_calls, 1u);

    // Slot 102 of the object at +76 of the root's +40 object gets (this, f as a double).
    const uint32_t x = AllocData(8), x_vtable = AllocData(4 * 104), y = AllocData(80), root = AllocData(44);
    WriteWords(0x448fb8, {root});
    WriteWords(root + 40, {y});
    WriteWords(y + 76, {x});
    WriteWords(x, {x_vtable});
    uint32_t got_this = 0, got_object = 0;
    double got = 0;
    WriteWords(x_vtable + 408, {FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   got_object = c->ecx;
                   got_this = a[0];
                   // A double takes two stack words, the low half first, so with this in a[0] the
                   // three words make up the call's whole argument list.
                   uint64_t bits = uint64_t{a[2]} << 32 | a[1];
                   std::memcpy(&got, &bits, 8);
                   return 0u;
               }))});
    // Values that show an exact widening from float to double. 1.1f must keep its float rounding,
    // -3.0e-39f is subnormal and must not become zero, and 16777217.0f is already 16777216 as a
    // float, since 2^24 + 1 does not fit in 24 bits of precision.
    for (float f : {1.1f, -3.0e-39f, 16777217.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        CallThiscall(0x63eb0, 0x7415, {bits});
        EXPECT_EQ(got_object, x);
        EXPECT_EQ(got_this, 0x7415u);
        EXPECT_EQ(got, static_cast<double>(f));
    }
}

// ---- text table and named objects ----

struct TextTableTest : Object180Test {
    // On top of the base fixture this builds a small name table, string routines and fakes for
    // finding and loading objects. Tests fill names, found and loadable to choose the outcome, and
    // read lookups, text_calls, formats, finds and loads to see which path the code took.
    void SetUp() override {
        Object180Test::SetUp();
        names_data = AllocData(4 * 64);
        WriteWords(0x381030, {names_data});
        // A search for a character in 16-bit text, returning its address or 0. The match is tested
        // before the end, so a search for 0 returns the address of the terminator.
        Fake(0x13630, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t p = a[0];; p += 2) {
                     const uint16_t ch = ReadGuestU16(p);
                     if (ch == a[1]) return p;
                     if (ch == 0) return 0u;
                 }
             }));
        Fake(0x2f910, Recorder(3, &logs));
        // Name lookup by text: a second argument of 0 just searches, any other value adds a
        // missing name. The index is written through ecx, and 0 means the name was not found.
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const std::u16string text = ReadWideText(a[0]);
                 lookups.push_back({text, a[1]});
                 uint32_t index = 0;
                 if (names.count(text)) {
                     index = names[text];
                 } else if (a[1] != 0) {
                     index = AddName(text);
                 }
                 WriteGuestU32(c->ecx, index);
                 return c->ecx;
             }));
        // Fills a string's three words. The count includes the terminator, so "Pkg.Other" gives
        // 10, while an empty text gives count 0 and not 1.
        auto set_text = [this](uint32_t string, uint32_t text) {
            const std::u16string t = ReadWideText(text);
            const uint32_t data = AllocData(2 * static_cast<uint32_t>(t.size() + 1));
            WriteWideText(data, t);
            const uint32_t n = t.empty() ? 0 : static_cast<uint32_t>(t.size() + 1);
            WriteWords(string, {data, n, n});
        };
        Fake(0x114a0, Stdcall(1, [this, set_text](GuestContext* c, const std::vector<uint32_t>& a) {
                 text_calls.push_back({0x114a0, c->ecx, a[0]});
                 set_text(c->ecx, a[0]);
                 return c->ecx;
             }));
        // It acts like the fake at 0x114a0, but records its own address, so a test can tell which
        // of the two routines set a string. Overwriting an existing entry is expected to come
        // through this one.
        Fake(0x15770, Stdcall(1, [this, set_text](GuestContext* c, const std::vector<uint32_t>& a) {
                 text_calls.push_back({0x15770, c->ecx, a[0]});
                 set_text(c->ecx, a[0]);
                 return c->ecx;
             }));
        WriteWords(0x2c2efc, {0x10C0DE01});
        WriteWideText(0x2298a8, u"");
        buffer = AllocData(2048);
        Fake(0x30540, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return buffer; }));
        // The three texts are joined with dots whatever the format argument says, so a test that
        // cares about the format has to check its address in formats.
        Fake(0x138d0, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 formats.push_back(a);
                 WriteWideText(a[0], ReadWideText(a[2]) + u"." + ReadWideText(a[3]) + u"." + ReadWideText(a[4]));
                 return 0u;
             }));
        // The text is copied during the call because the path buffer is reused. Its address is
        // kept too, since equal text alone would not show whether it came from a table entry or
        // from the buffer.
        Fake(0x3b760, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 finds.push_back({a[0], a[1], a[3], ReadWideText(a[2]), a[2]});
                 return found.count(ReadWideText(a[2])) ? found[ReadWideText(a[2])] : 0u;
             }));
        Fake(0x43e40, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 loads.push_back(a);
                 return loadable.count(ReadWideText(a[2])) ? loadable[ReadWideText(a[2])] : 0u;
             }));
        FakeClass(0x448ba8, 0xba890, 0xb6e20);
        WriteWords(0x417f20, {0x3F000001, 0, 0, 0});
    }
    uint32_t AddName(const std::u16string& text) {
        // Indices run 7, 10, 13 and so on: never 0, which stands for no name, and not consecutive,
        // so a position mistaken for an index shows up. The table has 64 slots, so a test can add
        // at most 19 names (7 + 18 * 3 = 61).
        const uint32_t index = 7 + static_cast<uint32_t>(names.size()) * 3;
        const uint32_t entry = AllocData(16 + 2 * static_cast<uint32_t>(text.size() + 1));
        WriteWideText(entry + 12, text);
        WriteGuestU32(names_data + 4 * index, entry);
        names[text] = index;
        return index;
    }
    uint32_t Text(const std::u16string& t) {
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(t.size() + 1));
        WriteWideText(a, t);
        return a;
    }
    // An object180 with empty tables. The words at +24 (outer) and +32 (name index) are not set
    // here, so a test that needs a built path must write them itself.
    uint32_t Object180() {
        const uint32_t o = AllocData(180);
        WriteWords(o, {kObject180Vtable});
        WriteGuestU32(o + 28, 0);                                          // no object flags
        for (uint32_t i = 40; i < 180; i += 4) WriteGuestU32(o + i, 0);  // as the constructor leaves it
        return o;
    }
    std::vector<std::u16string> Texts(uint32_t o) {
        std::vector<std::u16string> out;
        for (uint32_t i = 0; i < ReadGuestU32(o + 68); ++i) {
            const uint32_t s = ReadGuestU32(o + 64) + 12 * i;
            // A string with count 0 reads as empty without following its data pointer, which may
            // still point to old text.
            out.push_back(ReadGuestU32(s + 4) ? ReadWideText(ReadGuestU32(s)) : u"");
        }
        return out;
    }
    std::vector<uint32_t> Keys(uint32_t o) { return ReadWords(ReadGuestU32(o + 52), ReadGuestU32(o + 56)); }
    // The routine returns its result in the low byte of eax, so the upper bytes are masked off
    // before comparing.
    uint32_t Set(uint32_t o, uint32_t text, uint32_t key) { return CallThiscall(0x62d50, o, {text, key}) & 0xFF; }

    struct Find {
        uint32_t cls, outer, exact;
        std::u16string text;
        uint32_t address;
    };
    uint32_t names_data = 0, buffer = 0;
    std::map<std::u16string, uint32_t> names, found, loadable;
    std::vector<std::pair<std::u16string, uint32_t>> lookups;
    std::vector<RecordedCall> logs;
    std::vector<Step> text_calls;
    std::vector<std::vector<uint32_t>> formats, loads;
    std::vector<Find> finds;
};

TEST_F(TextTableTest, ATextKeysItsEntryByItsLastPartAndASecondSetOverwrites) {
    const uint32_t o = Object180(), text = Text(u"Pkg.Group.Leaf");
    EXPECT_EQ(Set(o, text, 0), 1u);
    const uint32_t leaf = names.at(u"Leaf");
    // With key 0 the key comes from the part after the last dot, and the flag 1 adds the name if
    // it is new. "Pkg.Group.Leaf" thus gets the index of "Leaf", while the stored text stays
    // whole.
    EXPECT_EQ(lookups, (std::vector<std::pair<std::u16string, uint32_t>>{{u"Leaf", 1}}));
    EXPECT_EQ(Keys(o), std::vector<uint32_t>{leaf});
    EXPECT_EQ(Texts(o), std::vector<std::u16string>{u"Pkg.Group.Leaf"});
    // The first append leaves room for 33 entries, 32 more than needed, in the key array and in
    // the text array alike.
    EXPECT_EQ(ReadGuestU32(o + 60), 33u);
    EXPECT_EQ(ReadGuestU32(o + 72), 33u);

    const uint32_t other = Text(u"Pkg.Other"), again = Text(u"Pkg.Group.Leaf");
    EXPECT_EQ(Set(o, other, 0x1F0), 1u);  // a key given: no lookup
    EXPECT_EQ(Set(o, again, 0), 1u);
    EXPECT_EQ(Keys(o), (std::vector<uint32_t>{leaf, 0x1F0}));
    EXPECT_EQ(Texts(o), (std::vector<std::u16string>{u"Pkg.Group.Leaf", u"Pkg.Other"}));
    ASSERT_EQ(text_calls.size(), 3u);
    // The third set has the same text at another address. It resolves to the same key, so it
    // assigns to the string of entry 0 and adds nothing.
    EXPECT_EQ(text_calls[2], (Step{0x15770, ReadGuestU32(o + 64), again}));
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(asserts.empty());

    // Unequal counts are reported with line 107 after the change.
    WriteGuestU32(o + 68, 1);
    // The text count is now 1 against two keys. Key 0x1F0 is still found at index 1 and its string
    // storage is still there, so the set succeeds and the mismatch is merely reported.
    EXPECT_EQ(Set(o, other, 0x1F0), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23ef1c, kModuleFile, 107}));
}

// A key that occurs twice (only other code can add it so): a set updates its first entry.
TEST_F(TextTableTest, ASetOfARepeatedKeyUpdatesItsFirstEntry) {
    const uint32_t o = Object180();
    ASSERT_EQ(Set(o, Text(u"A.One"), 0x2B), 1u);
    ASSERT_EQ(Set(o, Text(u"B.Two"), 0x3C), 1u);
    // Overwriting the second key, 0x3C, produces the duplicate directly in memory. A set then
    // changes the first match, whereas the object lookup tested further down takes the last one.
    WriteGuestU32(ReadGuestU32(o + 52) + 4, 0x2B);
    const uint32_t text = Text(u"C.Three");
    EXPECT_EQ(Set(o, text, 0x2B), 1u);
    EXPECT_EQ(Keys(o), (std::vector<uint32_t>{0x2B, 0x2B}));
    EXPECT_EQ(Texts(o), (std::vector<std::u16string>{u"C.Three", u"B.Two"}));
    EXPECT_EQ(text_calls.back(), (Step{0x15770, ReadGuestU32(o + 64), text}));
}

TEST_F(TextTableTest, ATextWithoutADotIsRefusedWithALogLine) {
    const uint32_t o = Object180(), text = Text(u"NoDotHere");
    // The refusal does not depend on the key: without a dot, even a given key stores nothing.
    for (uint32_t key : {0u, 0x2Au}) {
        logs.clear();
        EXPECT_EQ(Set(o, text, key), 0u);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x10C0DE01, 0x23ef74, text}));
    }
    logs.clear();
    // A null text is refused before anything is logged, unlike one without a dot. After all the
    // refusals both arrays, the six words from +52, are still zero and no name has been looked up.
    EXPECT_EQ(Set(o, 0, 0), 0u);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(ReadWords(o + 52, 6), std::vector<uint32_t>(6, 0));
    EXPECT_TRUE(lookups.empty());
}

TEST_F(TextTableTest, NamedObjectsComeFromTheKeysTextOrTheBuiltPathFoundOrLoaded) {
    const uint32_t o = Object180(), outer = Object180();
    WriteWords(o + 24, {outer});
    WriteWords(outer + 32, {AddName(u"Outer")});
    WriteWords(o + 32, {AddName(u"Frames")});
    const uint32_t k_text = AddName(u"Keyed"), k_empty = AddName(u"Blank"), k_none = AddName(u"Missing");
    // Two entries with the key: the last one's text counts.
    ASSERT_EQ(Set(o, Text(u"First.Keyed"), k_text), 1u);
    ASSERT_EQ(Set(o, Text(u"Pkg.Blank"), k_empty), 1u);
    WriteWords(ReadGuestU32(o + 64) + 12, {ReadGuestU32(ReadGuestU32(o + 64) + 12), 0, 0});  // an empty string
    // A third entry is built in memory with the key of the first. Both arrays must get the same
    // count, or the lookup would report an assertion. The text "Last.Keyed" has 10 characters,
    // hence 11 with its terminator.
    WriteWords(o + 52, {ReadGuestU32(o + 52), 3, 3});
    WriteWords(ReadGuestU32(o + 52) + 8, {k_text});
    WriteWords(o + 64, {ReadGuestU32(o + 64), 3, 3});
    const uint32_t third = ReadGuestU32(o + 64) + 24;
    WriteWords(third, {Text(u"Last.Keyed"), 11, 11});
    lookups.clear();

    // Key 0 means no name, so the lookup returns null before it searches for any object.
    EXPECT_EQ(CallThiscall(0x63800, o, {0}), 0u);
    EXPECT_TRUE(finds.empty());

    // Found at once: neither marked nor listed.
    const uint32_t obj = Object180();
    found[u"Last.Keyed"] = obj;
    EXPECT_EQ(CallThiscall(0x63800, o, {k_text}), obj);
    ASSERT_EQ(finds.size(), 1u);
    // The class record was zero until this lookup, so the routine registered the class on first
    // use, as the first recorded call shows. The address check further down proves that the search
    // got the table's own text, not a copy.
    const uint32_t cls = ReadGuestU32(0x448ba8);
    EXPECT_NE(cls, 0u);
    EXPECT_EQ(calls.front(), (std::pair<uint32_t, uint32_t>{0xba890, kGamePackage}));
    EXPECT_EQ(finds[0].cls, cls);
    EXPECT_EQ(finds[0].outer, 0u);
    EXPECT_EQ(finds[0].exact, 1u);
    EXPECT_EQ(finds[0].address, ReadGuestU32(third));
    EXPECT_EQ(ReadGuestU32(obj + 28), 0u);
    EXPECT_EQ(ReadGuestU32(0x417f28), 0u);

    // The empty string's text is the empty constant, not a built path.
    EXPECT_EQ(CallThiscall(0x63800, o, {k_empty}), 0u);
    EXPECT_EQ(finds.back().address, 0x2298a8u);
    EXPECT_TRUE(formats.empty());
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], (std::vector<uint32_t>{cls, 0, 0x2298a8, 0, 0x8000, 0}));
    // Neither found nor loaded: the text is looked up, then added to the name table.
    EXPECT_EQ(lookups, (std::vector<std::pair<std::u16string, uint32_t>>{{u"", 0}, {u"", 1}}));

    // No entry: the path outer.name.key, loaded the first time (marked and listed once),
    // found the second.
    const uint32_t loaded = Object180();
    // Flags are set beforehand to show that marking adds a bit to them: 0x00000801 becomes
    // 0x04000801.
    WriteWords(loaded + 28, {0x00000801});
    loadable[u"Outer.Frames.Missing"] = loaded;
    EXPECT_EQ(CallThiscall(0x63800, o, {k_none}), loaded);
    ASSERT_EQ(formats.size(), 1u);
    // Destination, format, then the texts of outer, object and key. A name's text starts at +12 of
    // its entry, which is the address passed.
    EXPECT_EQ(formats[0], (std::vector<uint32_t>{buffer, 0x23efe4, ReadGuestU32(names_data + 4 * names.at(u"Outer")) + 12,
                                                 ReadGuestU32(names_data + 4 * names.at(u"Frames")) + 12,
                                                 ReadGuestU32(names_data + 4 * k_none) + 12}));
    EXPECT_EQ(finds.back().address, buffer);
    EXPECT_EQ(ReadGuestU32(loaded + 28), 0x04000801u);
    EXPECT_EQ(ReadWords(0x417f20, 4), (std::vector<uint32_t>{0x3F000001, ReadGuestU32(0x417f24), 1, 33}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(0x417f24)), loaded);
    // Now the search succeeds, so the object is not listed a second time. The two loads are the
    // one for the blank key and the first one for this key.
    found[u"Outer.Frames.Missing"] = loaded;
    EXPECT_EQ(CallThiscall(0x63800, o, {k_none}), loaded);
    EXPECT_EQ(ReadGuestU32(0x417f28), 1u);
    EXPECT_EQ(loads.size(), 2u);
    EXPECT_TRUE(asserts.empty());

    // The list's construction empties it and keeps its first word.
    EXPECT_EQ(CallThiscall(0x637e0, 0x417f20), 0x417f20u);
    EXPECT_EQ(ReadWords(0x417f20, 4), (std::vector<uint32_t>{0x3F000001, 0, 0, 0}));
}

// Unequal counts are reported with line 342 before the lookup; key 0 returns before that.
TEST_F(TextTableTest, ALookupReportsUnequalCountsWithLine342) {
    const uint32_t o = Object180(), obj = Object180();
    ASSERT_EQ(Set(o, Text(u"Pkg.Thing"), 0x4D), 1u);
    WriteGuestU32(o + 68, 0);
    // The counts already differ here, yet key 0 gives no report. With a real key the report
    // appears once, and the lookup still goes on to return the object from the stored text.
    EXPECT_EQ(CallThiscall(0x63800, o, {0}), 0u);
    EXPECT_TRUE(asserts.empty());
    found[u"Pkg.Thing"] = obj;
    EXPECT_EQ(CallThiscall(0x63800, o, {0x4D}), obj);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23ef1c, kModuleFile, 342}));
}

TEST_F(TextTableTest, TheEntryInTheListAppendGrowsStoresAndReturns) {
    // The frame as the routine keeps it: the name variable, ebx, ebp, esi, edi saved; the
    // list's count already raised past its max; esi = the object, edi = its index.
    const uint32_t data = AllocData(8), obj = Object180();
    heap_blocks[data] = 8;
    // Count 2 with max 1 is the state between raising the count and growing the storage. The entry
    // must grow first and store afterwards, since index 1 lies past the old room for one element.
    WriteWords(0x417f24, {data, 2, 1});
    PrepareCall({0x55});
    for (uint32_t w : {0x0u, kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) Push(&ctx, w);
    ctx.esi = obj;
    ctx.edi = 1;
    ctx.ebx = ctx.ebp = 0x99;
    LookupGuestFunction(0x6395a)(&ctx);
    EXPECT_EQ(ctx.eax, obj);
    // The routine pops its own argument, so the stack is back at kStackTop, not 4 below it as
    // after a cdecl call. Room for 34 follows from the raised count: 2 and 32 spare.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadWords(0x417f28, 2), (std::vector<uint32_t>{2, 34}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(0x417f24) + 4), obj);
}

}  // namespace TW_TEST_FILE_ID
