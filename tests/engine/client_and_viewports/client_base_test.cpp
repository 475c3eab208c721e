// The client base class: its registration, link and static constructor (with the two
// entries inside the row steps), its lifetime and serialisation with the array routines,
// and its settings command, clamping, view notification and small setters.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "scene_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses handed to the call helpers. Three of them are not routine starts: the two row
// entries lie inside the routine at kStatic, and kSerializeAfterSaves is 0x1e bytes into
// kSerialize, so those callers must build the stack frame by hand.
constexpr uint32_t kRegister = 0x87b10, kLink = 0x86c50, kStatic = 0x86d60, kStaticRow10 = 0x87330,
                   kStaticRow11 = 0x8739c, kConstruct = 0x87db0, kInit = 0x86ac0, kDestroy = 0x86a40,
                   kDelete = 0x87f40, kSerialize = 0x87e00, kSerializeAfterSaves = 0x87e1e, kRefArray = 0x87bd0,
                   kExecCommand = 0x87fd0, kClamp = 0x86ae0, kNotify = 0x86bc0, kForward = 0x86ad0,
                   kSetFloatRect = 0x88150, kSetWord120 = 0x88180;
// Guest words the routines read or write: the class record that the link step fills in, the most
// recently constructed client, and the name word under which the event's function is looked up.
constexpr uint32_t kClientBaseGlobal = 0x4483b0, kInstanceGlobal = 0x448fb8, kEventNameGlobal = 0x4485b8;
// Rows whose property class does not set the word at +92 are expected to still read this value
// there, so a stray write shows as a mismatch.
constexpr uint32_t kUntouched = 0xBEEF0092;

// One expected property. `name` and `group` are guest addresses, `global` is the word that holds
// the property class record, `offset` is the field's byte offset in the client, and the last two
// are what the built property must hold at +0 and +92.
struct PropertyExpect {
    uint32_t name, global, offset, group, vtable, word92;
};
// The first two fill the group column and the other four the global column. Each global goes with
// a single vtable in the table: kI with 0x236c38, kF with 0x236d88, kG with 0x236ce0 and kT with
// 0x236b90.
constexpr uint32_t kA = 0x245670, kB = 0x2467b8, kI = 0x38516c, kF = 0x385174, kG = 0x385170, kT = 0x385168;
// Order is part of the expectation, because allocations are compared by position. Messages and
// comments count rows from 1, so index 9 is row 10 (offset 64) and index 10 is row 11 (offset
// 132), the first to use kT.
const std::vector<PropertyExpect> kRows = {
    {0x2468b4, kI, 92, kA, 0x236c38, kUntouched},  {0x246890, kI, 96, kA, 0x236c38, kUntouched},
    {0x24686c, kI, 100, kA, 0x236c38, kUntouched}, {0x246844, kI, 104, kA, 0x236c38, kUntouched},
    {0x24681c, kI, 108, kA, 0x236c38, kUntouched}, {0x2467f4, kI, 112, kA, 0x236c38, kUntouched},
    {0x2467e0, kF, 128, kA, 0x236d88, kUntouched}, {0x2467c8, kF, 116, kB, 0x236d88, kUntouched},
    {0x24679c, kG, 60, kB, 0x236ce0, 1},           {0x24677c, kG, 64, kB, 0x236ce0, 1},
    {0x24676c, kT, 132, kB, 0x236b90, 0},          {0x24675c, kT, 136, kB, 0x236b90, 0},
    {0x24674c, kT, 140, kB, 0x236b90, 0},          {0x24673c, kT, 144, kB, 0x236b90, 0},
    {0x24672c, kT, 148, kB, 0x236b90, 0},          {0x24671c, kT, 152, kB, 0x236b90, 0},
    {0x24670c, kT, 156, kB, 0x236b90, 0},          {0x2466fc, kT, 160, kB, 0x236b90, 0},
    {0x2466ec, kT, 164, kB, 0x236b90, 0},          {0x2466d0, kG, 68, kB, 0x236ce0, 1},
    {0x2466b8, kG, 72, kB, 0x236ce0, 1},           {0x246690, kF, 196, kB, 0x236d88, kUntouched},
    {0x246680, kG, 76, kB, 0x236ce0, 1},           {0x246660, kG, 80, kB, 0x236ce0, 1},
    {0x246644, kG, 84, kB, 0x236ce0, 1},           {0x246624, kI, 200, kB, 0x236c38, kUntouched}};

// Shared set-up for the tests here. It replaces the name list's constructor with a fake that
// records the object, while the other allocations and property constructions are recorded by the
// base fixture.
struct ClientBaseTest : SceneFixture {
    void SetUp() override {
        SceneFixture::SetUp();
        // No test starts with a class record already in place; the link test puts in its own.
        WriteWords(kClientBaseGlobal, {0});
        // The fake keeps its argument at +40 and leaves an empty array at +52, because the static
        // constructor goes on to append names to that array. Like a real constructor it returns
        // the object.
        Fake(0x3c4c0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 name_lists.push_back(c->ecx);
                 WriteWords(c->ecx + 40, {a[0]});
                 WriteWords(c->ecx + 52, {0, 0, 0});
                 return c->ecx;
             }));
    }
    // Property allocations from `first` on against the rows; the property class records
    // as the globals hold them.
    void ExpectRows(size_t first, size_t allocation_offset, uint32_t outer) {
        // The allocations from the offset on must match the remaining rows exactly, so an extra
        // one fails here as well as a missing one. It is an ASSERT because the loop indexes by
        // row.
        ASSERT_EQ(allocations.size() - allocation_offset, kRows.size() - first);
        // Counts constructed properties separately from rows, since a refused allocation has no
        // construction. With row 12 refused, row 13 is checked against property_bases[11].
        size_t built = 0;
        for (size_t i = first; i < kRows.size(); ++i) {
            const PropertyExpect& e = kRows[i];
            const Allocation& a = allocations[allocation_offset + i - first];
            EXPECT_EQ(a.args, (std::vector<uint32_t>{RecordOf(e.global), outer, SceneFixture::NameOf(e.name), 4, 0,
                                                     0x0DE71CE5, 0}))
                << "row " << i + 1;
            if (a.object == 0) continue;
            ASSERT_LT(built, property_bases.size());
            EXPECT_EQ(property_bases[built].object, a.object);
            EXPECT_EQ(property_bases[built].args, (std::vector<uint32_t>{0, e.offset, e.group, 0x4000})) << i + 1;
            EXPECT_EQ(ReadGuestU32(a.object), e.vtable) << "row " << i + 1;
            EXPECT_EQ(ReadGuestU32(a.object + 92), e.word92) << "row " << i + 1;
            ++built;
        }
        // Catches constructions beyond the ones matched above, such as one run on a refused
        // allocation.
        EXPECT_EQ(built, property_bases.size());
    }
    std::vector<uint32_t> name_lists;
};

// The image gives no frame handler for the view list's destructor: it registers the host
// frame handler.
TEST_F(ClientBaseTest, ViewListDestructorRegistersTheHostFrameHandler) {
    // The frames are captured inside the allocator's release call, the moment at which the
    // destructor's own frame is certain to be open.
    std::vector<uint32_t> open;
    const uint32_t allocator = AllocData(4), vtable = AllocData(12);
    WriteWords(allocator, {vtable});
    // The word at +8 of the allocator's vtable is its release entry, so the fake runs when the
    // list gives up its storage.
    WriteWords(vtable + 8, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   open = OpenFrames(c);
                   return 0u;
               }))});
    WriteWords(0x2961a0, {allocator});
    const uint32_t array = AllocData(12);
    // The data pointer is non-zero although count and max are zero: the storage must be released
    // for the capture to happen at all.
    WriteWords(array, {0xDA7A, 0, 0});
    CallThiscall(0x87d00, array);
    // Fails if the release never ran, and keeps the index below within bounds.
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open[0], kHostFrameHandler);
}

// Registration builds a class record from fixed arguments, and linking then connects such a record
// to its root class and metaclass. The failure path of the allocation is covered between the two.
TEST_F(ClientBaseTest, RegistrationAndLink) {
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return c->ecx;
         }));
    const uint32_t package = 0x0230D4E8;
    EXPECT_NE(CallCdecl(kRegister, {package}), 0u);
    ASSERT_EQ(constructs.size(), 1u);
    // The 208 is the object size used for clients throughout these tests, and the last argument is
    // the static constructor's address, the same value as kStatic.
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 208, 5, 0, 0, 0, 0, 0x24694e, package, 0x229914, 0x4084004,
                                                     0x119a0, 0x86d60}));
    // With nothing to allocate from, registration must report one assertion and return 0 instead
    // of constructing a record at address zero.
    InstallEmptyAllocator();
    EXPECT_EQ(CallCdecl(kRegister, {package}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x246920, 150}));

    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    const uint32_t own = Record(0xDEAD0036, 0xDEAD0040);
    WriteGuestU32(kClientBaseGlobal, own);
    CallCdecl(kLink);
    // The root class is registered and linked before the metaclass. Each link routine receives the
    // record that the matching global holds by then.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x39c20, 0x229908},
                                                                  {0x37340, ReadGuestU32(kRootGlobal)},
                                                                  {0x18ee0, 0x229908},
                                                                  {0x194a0, ReadGuestU32(kMetaclassGlobal)}}));
    // The metaclass goes to +36 and the root to +40. The root is stored a second time at +1184.
    EXPECT_EQ(ReadWords(own + 36, 2), (std::vector<uint32_t>{ReadGuestU32(kMetaclassGlobal), ReadGuestU32(kRootGlobal)}));
    EXPECT_EQ(ReadGuestU32(own + 1184), ReadGuestU32(kRootGlobal));
    EXPECT_TRUE(registered.empty());
    // The first link left `registered` empty. With this flag set, the same call must also hand the
    // client's own record over for registration.
    initialised = 1;
    CallCdecl(kLink);
    EXPECT_EQ(registered, (std::vector<uint32_t>{own}));
}

// Runs the whole static constructor with one property allocation refused, to show that a failed
// row is skipped and the rows after it are still made.
TEST_F(ClientBaseTest, StaticConstructorMakesTheNameListAndTheRows) {
    const uint32_t record = Record(0, 0), self = Object(record);
    // Allocation 0 is the name list, so from here on an allocation's index equals its row number
    // counted from 1.
    refused_allocation = 12;  // row 12
    CallThiscall(kStatic, self);
    ASSERT_EQ(name_lists.size(), 1u);
    const uint32_t list = name_lists[0];
    EXPECT_EQ(allocations[0].object, list);
    EXPECT_EQ(allocations[0].args, (std::vector<uint32_t>{ReadGuestU32(0x3850c4), record, NameOf(0x246910), 0, 0,
                                                          0x0DE71CE5, 0}));
    EXPECT_EQ(ReadGuestU32(list + 40), 0u);
    // The four names, grown by the array rule: max 33 after the first.
    EXPECT_EQ(ReadWords(list + 56, 2), (std::vector<uint32_t>{4, 33}));
    const uint32_t data = ReadGuestU32(list + 52);
    EXPECT_EQ(ReadWords(data, 4), (std::vector<uint32_t>{NameOf(0x246904), NameOf(0x2468f4), NameOf(0x2468ec),
                                                         NameOf(0x2468d8)}));
    ExpectRows(0, 1, record);
    EXPECT_EQ(allocations[12].object, 0u);  // row 12, after the name list
    // Each class registered with 0x229908 and linked once, before its first allocation.
    std::vector<uint32_t> order;
    // Consecutive allocations are folded into one entry, so rows 1 to 6 appear as a single
    // kObjectAllocate. Everything after the last class is linked, rows 11 to 26, folds the same
    // way even though the classes alternate.
    for (auto [routine, arg] : calls)
        if (routine != kObjectAllocate || order.empty() || order.back() != kObjectAllocate) order.push_back(routine);
    // The first three entries belong to the name list, and the groups after them follow the order
    // in which the table first uses kI, kF, kG and kT. A class used again later, such as kI in row
    // 26, must not be registered twice.
    EXPECT_EQ(order, (std::vector<uint32_t>{0x3d6f0, 0x36710, kObjectAllocate, 0x48e30, 0x47440, kObjectAllocate,
                                            0x48fb0, 0x47700, kObjectAllocate, 0x48ef0, 0x47550, kObjectAllocate,
                                            0x48d70, 0x47290, kObjectAllocate}));
    for (auto [routine, arg] : calls) {
        if (routine == 0x3d6f0 || routine == 0x48e30 || routine == 0x48fb0 || routine == 0x48ef0 || routine == 0x48d70)
            EXPECT_EQ(arg, 0x229908u);
    }
}

// A refused name list must cost the names alone: its constructor does not run, none of the four
// texts is turned into a name, and all the property rows are still made.
TEST_F(ClientBaseTest, NameListThatCannotBeAllocatedGetsNoNames) {
    const uint32_t record = Record(0, 0), self = Object(record);
    refused_allocation = 0;
    CallThiscall(kStatic, self);
    EXPECT_TRUE(name_lists.empty());
    for (auto [slot, text] : names)
        EXPECT_TRUE(text != 0x246904 && text != 0x2468f4 && text != 0x2468ec && text != 0x2468d8);
    // The offset stays 1 because a refused allocation is still recorded, with object 0.
    ExpectRows(0, 1, record);
}

// The outer is read again from this+36 after each row: a class record that a row's
// construction moves there is the outer of the rows after it.
TEST_F(ClientBaseTest, EachRowReadsTheOuterAgain) {
    const uint32_t record = Record(0, 0), moved = Record(0, 0), self = Object(record);
    // This replaces the fixture's fake, so it has to record the construction itself; the size of
    // that list is also how it knows that row 5 is being built.
    Fake(kPropertyBase, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             property_bases.push_back({c->ecx, a});
             if (property_bases.size() == 5) WriteGuestU32(self + 36, moved);  // during row 5
             return c->ecx;
         }));
    CallThiscall(kStatic, self);
    ASSERT_EQ(allocations.size(), 1 + kRows.size());
    // Row 5 still has the old record, since its allocation came before the construction that moved
    // the word. Row 6 is the first with the new one.
    for (size_t row = 1; row <= kRows.size(); ++row)
        EXPECT_EQ(allocations[row].args[1], row <= 5 ? record : moved) << "row " << row;
}

// The entries inside rows 10 and 11: the frame as the routine builds it (ebp, ebx, esi,
// edi saved, the name slot, the host guard), esi = this, edi = the outer.
TEST_F(ClientBaseTest, EntriesInsideRowsTenAndElevenFinishTheRows) {
    // Entering midway passes over the class set-up done by the earlier rows, so the globals are
    // given records beforehand.
    for (uint32_t g : {kG, kT, kI, kF}) WriteWords(g, {NewObject(1280)});
    for (uint32_t entry : {kStaticRow10, kStaticRow11}) {
        SCOPED_TRACE(entry);
        // ExpectRows compares both lists from their beginning, so nothing from the previous entry
        // may remain in them.
        allocations.clear();
        property_bases.clear();
        const size_t row = entry == kStaticRow10 ? 9 : 10;
        const uint32_t record = Record(0, 0), self = Object(record);
        PrepareCall({});
        // Pushed in the order the routine saves them, with the current row's name last.
        for (uint32_t w : {kSentinelEbp, kSentinelEbx, kSentinelEsi, kSentinelEdi, NameOf(kRows[row].name)}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        // ebp therefore addresses the name slot, with the saved edi, esi, ebx and ebp above it at
        // +4, +8, +12 and +16.
        ctx.ebp = ctx.esp;
        const uint32_t head = ReadGuestU32(ctx.fs_base);
        // The old chain head is pushed last and so becomes the first word of the frame record,
        // with 0x10fe8 in the handler position after it, as the fs:0 chain requires.
        for (uint32_t w : {0u, 0u, 0x2465ecu, 0x10fe8u, head}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        WriteGuestU32(ctx.fs_base, ctx.esp);
        // The tail of the allocation's arguments, pushed right to left: 0, the fill word, 0, then
        // 4. Row 10's entry still has to push name, outer and class; row 11's entry has name and
        // outer on the stack already and lacks just the class.
        std::vector<uint32_t> pushed = {0, 0x0DE71CE5, 0, 4};
        if (entry == kStaticRow11) pushed.insert(pushed.end(), {NameOf(kRows[row].name), record});
        for (uint32_t w : pushed) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        ctx.esi = self;
        ctx.edi = record;
        // ebx and eax hold junk on entry. The rows must not depend on them, and ebx must come back
        // from its saved slot.
        ctx.ebx = 0x0B0B0B0B;
        ctx.eax = 0xEAEAEAEA;
        LookupGuestFunction(entry)(&ctx);
        // The routine has to unwind everything laid out above, so a wrong word count in the frame
        // or arguments shows up here or in the restored registers.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
        // Offset 0, because these entries come after the name list step and their first allocation
        // is a row.
        ExpectRows(row, 0, record);
    }
}

// ---- lifetime ----

TEST_F(ClientBaseTest, ConstructionInitDestroyAndDelete) {
    const uint32_t a = NewObject(208), b = NewObject(208);
    for (uint32_t o : {a, b}) {
        // Filled with non-zero words first, so that the zeros checked below prove the constructor
        // wrote them.
        WriteWords(o + 44, {0x1111, 0x2222, 0x3333});
        WriteWords(o + 204, {0x4444});
        EXPECT_EQ(CallThiscall(kConstruct, o), o);
        EXPECT_EQ(ReadGuestU32(o), 0x246970u);
        EXPECT_EQ(ReadWords(o + 44, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(o + 204), 0u);
    }
    // Both objects were constructed and the later one owns the global: it holds the latest client,
    // not the first.
    EXPECT_EQ(ReadGuestU32(kInstanceGlobal), b);
    // Init stores its argument at +40 and returns it. The settings tests put the client's owner in
    // that same word.
    EXPECT_EQ(CallThiscall(kInit, a, {0x0A0A0A0A}), 0x0A0A0A0Au);
    EXPECT_EQ(ReadGuestU32(a + 40), 0x0A0A0A0Au);
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    auto step = [&](uint32_t routine) {
        return Stdcall(0, [&steps, routine](GuestContext* c, const std::vector<uint32_t>&) {
            steps.push_back({routine, c->ecx});
            return 0u;
        });
    };
    for (uint32_t r : {0x3b650u, 0x36cb0u, 0x39020u}) Fake(r, step(r));
    CallThiscall(kDestroy, a);  // destroying the first still clears the global
    EXPECT_EQ(ReadGuestU32(kInstanceGlobal), 0u);
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{0x3b650, a}}));

    RecordFreedSizes();
    // Bit 0 decides whether the object's memory is freed after destruction; the destruction itself
    // must be identical for both values.
    for (uint32_t flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        steps.clear();
        freed.clear();
        const uint32_t o = NewObject(208);
        // Only this object and its list storage are tracked afterwards, so the block count at the
        // end is exact: one left for flags 0, none for flags 1.
        heap_blocks.clear();
        heap_blocks[o] = 208;
        CallThiscall(kConstruct, o);
        // Three views in the list: only the list's storage goes.
        const uint32_t views = AllocData(12);
        WriteWords(views, {0x7001, 0x7002, 0x7003});
        heap_blocks[views] = 12;
        WriteWords(o + 44, {views, 3, 3});
        EXPECT_EQ(CallThiscall(kDelete, o, {flags}), o);
        EXPECT_EQ(ReadGuestU32(o), 0x246970u);
        // The deleting path runs 0x36cb0 and then the root destructor 0x39020; the 0x3b650 step
        // seen for kDestroy does not appear.
        EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{0x36cb0, o}, {0x39020, o}}));
        EXPECT_EQ(ReadWords(o + 44, 3), (std::vector<uint32_t>{0, 0, 0}));
        // The list's storage is gone, and the object itself (through the guarded free) on bit 0.
        EXPECT_EQ(heap_blocks.size(), flags ? 0u : 1u);
        EXPECT_EQ(heap_blocks.count(o), flags ? 0u : 1u);
        EXPECT_EQ(std::count(freed.begin(), freed.end(), std::make_pair(o, 208u)), flags ? 1 : 0);
    }
}

// The destructor stores the class's own vtable over a subclass's before the conditional
// destroy; while that runs the array's destructor and the root destructor wait as unwind
// actions (the array innermost), and while the array goes only the root's waits.
TEST_F(ClientBaseTest, DestructorStoresItsVtableAndHoldsTheLaterStepsAsUnwindActions) {
    const uint32_t o = NewObject(208);
    CallThiscall(kConstruct, o);
    // Without this the check of +0 would pass even if the destructor stored nothing, since the
    // constructor had just written the same vtable.
    WriteWords(o, {0x5B5B0001});  // a subclass's vtable
    const uint32_t views = AllocData(8);
    heap_blocks[views] = 8;
    WriteWords(o + 44, {views, 2, 2});
    // (routine, +0 then, the host registrations); the list's storage freed: its registrations.
    std::vector<std::vector<uint32_t>> seen;
    auto record = [&](uint32_t routine) {
        return Stdcall(0, [&seen, routine](GuestContext* c, const std::vector<uint32_t>&) {
            // Each entry records what +0 holds at the moment of the call, followed by the pending
            // unwind actions as routine and object pairs, innermost first.
            std::vector<uint32_t> r = {routine, ReadGuestU32(c->ecx)};
            for (uint32_t w : HostRegistrations(c)) r.push_back(w);
            seen.push_back(r);
            return 0u;
        });
    };
    Fake(0x36cb0, record(0x36cb0));
    Fake(0x39020, record(0x39020));
    // The allocator object is reached through the global, and its first word is the vtable whose
    // release entry is replaced next.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteWords(vtable + 8, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   std::vector<uint32_t> r = {0x87d00};
                   for (uint32_t w : HostRegistrations(c)) r.push_back(w);
                   seen.push_back(r);
                   // The replaced release no longer does the heap bookkeeping, so the block is
                   // dropped here.
                   heap_blocks.erase(a[0]);
                   return c->eax;
               }))});
    // The plain destructor, not kDelete: the object's own memory is not released and can be read
    // afterwards.
    CallThiscall(0x87f70, o);
    // During 0x36cb0 both later steps are pending. The array's entry must be withdrawn before its
    // storage is freed, or a throw there would destroy the array twice; by the root destructor
    // nothing is pending.
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{0x36cb0, 0x246970, 0x87d00, o + 44, 0x39020, o},
                                                        {0x87d00, 0x39020, o},
                                                        {0x39020, 0x246970}}));
    EXPECT_EQ(ReadWords(o + 44, 3), (std::vector<uint32_t>{0, 0, 0}));
}

// ---- serialisation ----

struct ClientSerializeTest : ClientBaseTest {
    void SetUp() override {
        ClientBaseTest::SetUp();
        Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 bases.push_back({c->ecx, a[0]});
                 return 0x0F0F0F0Fu;
             }));
        Fake(0x37fc0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // A non-zero word at +16 of the archive marks loading. The count is then written
                 // into the caller's variable; otherwise the caller's value is recorded.
                 if (ReadGuestU32(a[0] + 16) != 0)
                     WriteGuestU32(a[1], loaded_count);
                 else
                     saved_counts.push_back(ReadGuestU32(a[1]));
                 return 0u;
             }));
    }
    std::vector<std::pair<uint32_t, uint32_t>> bases;
    std::vector<uint32_t> saved_counts;
    uint32_t loaded_count = 0;
};

// An empty list still writes its count of 0, which a later load needs. With entries, the base part
// goes first, then the count, then the references in order.
TEST_F(ClientSerializeTest, SavingWritesTheCountAndEachReference) {
    const uint32_t archive = MakeArchive(false, true), client = NewObject(208);
    EXPECT_EQ(CallThiscall(kSerialize, client, {archive}), archive);
    EXPECT_EQ(bases, (std::vector<std::pair<uint32_t, uint32_t>>{{client, archive}}));
    EXPECT_EQ(saved_counts, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(archive_refs.empty());
    const uint32_t data = AllocData(12);
    // Count and max differ so that mixing them up is visible: 3 entries of 4 bytes give the 12
    // bytes in use, and room for 5 gives the 20 allocated.
    WriteWords(client + 44, {data, 3, 5});
    saved_counts.clear();
    archive_counts.clear();
    EXPECT_EQ(CallThiscall(kSerialize, client, {archive}), archive);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 20}}));
    EXPECT_EQ(saved_counts, (std::vector<uint32_t>{3}));
    // The archive receives the address of each element rather than its value, which lets the same
    // call fill the element when loading.
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, data}, {6, data + 4}, {6, data + 8}}));
}

TEST_F(ClientSerializeTest, LoadingRefillsAFreshArrayAndRefusesADamagedCount) {
    const uint32_t archive = MakeArchive(true, false), array = MakeArray(0, 0, 0);
    loaded_count = 3;
    EXPECT_EQ(CallCdecl(kRefArray, {archive, array}), archive);
    const uint32_t data = ReadGuestU32(array);
    // A load sizes the storage to the count exactly, 3 of 3, unlike the name list's appends, which
    // reserve room ahead.
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, data}, {6, data + 4}, {6, data + 8}}));
    // Loading an empty list into a filled array must drop the earlier three entries and their
    // capacity.
    loaded_count = 0;
    archive_refs.clear();
    EXPECT_EQ(CallCdecl(kRefArray, {archive, array}), archive);
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(archive_refs.empty());
    // As 32-bit byte sizes, 0x40000000 and 0x80000000 entries of 4 bytes both wrap to 0, so
    // checking the byte size alone would accept them. 0xFFFFFFFF is -1 when read as signed.
    for (uint32_t damaged : {0xFFFFFFFFu, 0x40000000u, 0x80000000u}) {
        loaded_count = damaged;
        // An unchanged number of allocator calls shows that the count is refused before any
        // storage is requested or released.
        const uint32_t before = allocator_calls.size();
        try {
            CallCdecl(kRefArray, {archive, array});
            ADD_FAILURE() << "damaged count " << damaged << " accepted";
        } catch (const GuestThrowReachedHost& t) {
            EXPECT_EQ(ReadGuestU32(t.object), 0x24695cu);
            EXPECT_EQ(t.throw_info, 0x26950cu);
        }
        EXPECT_EQ(allocator_calls.size(), before);
    }
}

TEST_F(ClientSerializeTest, EntryAfterTheRegisterSavesRunsTheSteps) {
    const uint32_t archive = MakeArchive(false, true), client = NewObject(208);
    PrepareCall({archive});
    const uint32_t head = ReadGuestU32(ctx.fs_base);
    // The same five-word frame record as the routine's prologue builds, then the saved esi,
    // because this entry starts after both.
    for (uint32_t w : {0u, 0u, 0x2469f0u, 0x10fe8u, head}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    WriteGuestU32(ctx.fs_base, ctx.esp);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = client;
    // ecx is junk here: past the saves the object must be taken from esi.
    ctx.ecx = 0xC0C0C0C0;
    LookupGuestFunction(kSerializeAfterSaves)(&ctx);
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
    EXPECT_EQ(bases, (std::vector<std::pair<uint32_t, uint32_t>>{{client, archive}}));
    EXPECT_EQ(saved_counts, (std::vector<uint32_t>{0}));
}

// ---- settings ----

constexpr uint32_t kLevelLow = 0x22a038, kLevelHigh = 0x22f1d4, kSecondLow = 0x2465c8, kSecondHigh = 0x22f338,
                   kStep = 0x246a64, kFactor = 0x23d978;

// Builds a client with an owner at +40 and one view whose target is at +48. The faked calls append
// to `events`, so a test can compare the full order of side effects.
struct ClientSettingsTest : ClientBaseTest {
    void SetUp() override {
        ClientBaseTest::SetUp();
        // These values are exact in binary and differ from one another, so results can be compared
        // bit for bit and reading the wrong constant changes them.
        WriteFloat(kLevelLow, 0.3125f);
        WriteFloat(kLevelHigh, 2.75f);
        WriteFloat(kSecondLow, -1.5f);
        WriteFloat(kSecondHigh, 96.5f);
        WriteFloat(kStep, 0.1875f);
        WriteFloat(kFactor, 7.25f);
        WriteWords(kEventNameGlobal, {0x0000E7E7});
        client = NewObject(208);
        owner = NewObject(8);
        const uint32_t owner_vtable = AllocData(120);
        WriteWords(owner, {owner_vtable});
        WriteWords(owner_vtable + 116, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back("owner " + std::to_string(a[0]));
                       EXPECT_EQ(c->ecx, owner);
                       return 0u;
                   }))});
        WriteWords(client + 40, {owner});
        // The command's text match. A test sets `matches` to 0 to make the command go
        // unrecognised.
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[0]), 0x00C0FFEEu);  // the address of the position argument
                 EXPECT_EQ(a[1], 0x246a68u);
                 return matches;
             }));
        Fake(0x3f700, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, client);
                 events.push_back("save " + std::to_string(a[0]) + " " + std::to_string(a[1]));
                 return 0u;
             }));
        // Written against the raw stack because the callee takes a variable argument list. The
        // hidden result pointer is at +4, the format at +8 and the shown level at +12; only the
        // return address is popped, as the caller cleans up.
        Fake(0x31d70, [this](GuestContext* c) {
            const uint32_t result = ReadGuestU32(c->esp + 4);
            EXPECT_EQ(ReadGuestU32(c->esp + 8), 0x246a34u);
            shown.push_back(ReadGuestU32(c->esp + 12));
            WriteWords(result, {0x00D47A00, text_count, text_count});
            c->eax = result;
            c->esp += 4;
        });
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 events.push_back("message from " + std::to_string(a[0]));
                 WriteWords(c->ecx, {0x00E5E500, 1, 1});
                 return c->ecx;
             }));
        // Logs the string's data pointer, which tells the two strings apart and so fixes the order
        // of their destruction.
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back("destroy " + std::to_string(ReadGuestU32(c->ecx)));
                 return 0u;
             }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The destination must already be a valid empty string when the text is copied
                 // into the event record.
                 EXPECT_EQ(ReadWords(c->ecx, 3), (std::vector<uint32_t>{0, 0, 0}));
                 // A copy in storage of the fixture's heap, which the record's release reallocates.
                 const uint32_t n = ReadGuestU32(a[0] + 4), copy = AllocData(2 * n + 2);
                 heap_blocks[copy] = 2 * n + 2;
                 WriteWords(c->ecx, {copy, n, n});
                 return c->ecx;
             }));
        Fake(0x37290, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x0000E7E7u);
                 EXPECT_EQ(a[1], 0u);
                 return 0x0F0C0F0Cu;
             }));
        target = NewObject(8);
        const uint32_t target_vtable = AllocData(20);
        WriteWords(target, {target_vtable});
        WriteWords(target_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, target);
                       EXPECT_EQ(a[0], 0x0F0C0F0Cu);
                       EXPECT_EQ(a[2], 0u);
                       // The record starts with the three-word text, so +4 is its count, and the
                       // two extra words follow at +12 and +16.
                       events.push_back("event " + std::to_string(ReadGuestU32(a[1] + 4)) + " " +
                                        std::to_string(ReadGuestU32(a[1] + 12)) + " " +
                                        std::to_string(ReadGuestU32(a[1] + 16)));
                       return 0u;
                   }))});
        view = NewObject(96);
        WriteWords(view + 48, {target});
        views = AllocData(8);
        WriteWords(views, {view});
        WriteWords(client + 44, {views, 1, 1});
    }
    uint32_t Exec() {
        events.clear();
        shown.clear();
        return CallThiscall(kExecCommand, client, {0x00C0FFEE, 0x0DE7});
    }
    uint32_t client = 0, owner = 0, target = 0, view = 0, views = 0, matches = 1, text_count = 4;
    std::vector<std::string> events;
    std::vector<uint32_t> shown;
};

// The step, the wrap and the shown level as the formulas give them.
uint32_t SteppedLevel(float level) {
    const float stepped = static_cast<float>(double(level) + double(0.1875f));
    return stepped >= 2.75f ? FloatBits(0.0f) : FloatBits(stepped);
}
// Scales, offsets and rounds to the nearest integer, with ties to even in the default mode: a
// stored level of 0 gives 2.75 and shows 3. NaN and values outside int32 give 0x80000000, the
// result x86 integer conversion has for them.
uint32_t ShownLevel(uint32_t level_bits) {
    const float x = static_cast<float>(double(BitsFloat(level_bits)) * double(7.25f) + double(2.75f));
    const double r = std::nearbyint(double(x));
    return (std::isnan(r) || r < -2147483648.0 || r > 2147483647.0) ? 0x80000000u : static_cast<uint32_t>(int32_t(r));
}

TEST_F(ClientSettingsTest, LevelCommandStepsWrapsSavesAndSendsTheShownLevel) {
    std::mt19937 rng(1500);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    // Edges first: exactly on the wrap limit, one float below it, zero, a step that lands on zero,
    // a huge value that wraps, and a huge negative one that stays put and is out of integer range
    // when shown.
    std::vector<float> levels = {2.5625f, 2.5624998f, 0.0f, -0.1875f, 1e30f, -1e30f};
    for (int i = 0; i < 2000; ++i) levels.push_back(d(rng));
    for (float level : levels) {
        WriteFloat(client + 116, level);
        ASSERT_EQ(Exec(), 1u);
        const uint32_t stored = SteppedLevel(level);
        ASSERT_EQ(ReadGuestU32(client + 116), stored) << level;
        ASSERT_EQ(shown, (std::vector<uint32_t>{ShownLevel(stored)})) << level;
    }
    WriteFloat(client + 116, 2.5625f);  // reaches the wrap limit exactly
    Exec();
    EXPECT_EQ(ReadGuestU32(client + 116), 0u);
    EXPECT_EQ(shown, (std::vector<uint32_t>{3}));
    // The owner is told and the settings are saved before anything is sent. The two strings are
    // destroyed after the event, the message first and then the formatted text it was made from.
    EXPECT_EQ(events, (std::vector<std::string>{"owner 1", "save 16384 0", "message from " + std::to_string(0x00D47A00),
                                                "event 1 0 0",
                                                "destroy " + std::to_string(0x00E5E500),
                                                "destroy " + std::to_string(0x00D47A00)}));
    EXPECT_TRUE(heap_blocks.empty());  // the event record's copy released
    // NaN is not wrapped; an empty text is sent as the empty text.
    WriteGuestU32(client + 116, 0x7FC00000);
    text_count = 0;
    Exec();
    EXPECT_EQ(ReadGuestU32(client + 116), 0x7FC00000u);
    EXPECT_EQ(shown, (std::vector<uint32_t>{0x80000000u}));
    // With a count of 0 the message must be built from the constant empty text, not from the
    // formatted string's data pointer.
    EXPECT_EQ(events[2], "message from " + std::to_string(0x2298a8));
}

// The event record holds a copy of the text and the two words at +12 and +16; the
// function found under the event name gets it through the receiver's slot 4.
TEST_F(ClientSettingsTest, EventTextSendPassesTheCopyAndBothWords) {
    const uint32_t text = AllocData(12), chars = AllocData(16);
    WriteWords(text, {chars, 5, 5});
    events.clear();
    CallThiscall(0x87e90, target, {text, 0x0A1A1A1A, 0x0B2B2B2B});
    EXPECT_EQ(events, (std::vector<std::string>{"event 5 " + std::to_string(0x0A1A1A1A) + " " +
                                                std::to_string(0x0B2B2B2B)}));
    EXPECT_TRUE(heap_blocks.empty());  // the copy released
}

// Sending is optional but stepping is not: with an empty view list, or a view without a target,
// the level still moves from 1.0 to 1.1875 and is saved.
TEST_F(ClientSettingsTest, NoViewOrNoTargetStillStepsAndSaves) {
    for (int c = 0; c < 2; ++c) {
        if (c == 0) WriteWords(client + 48, {0});
        if (c == 1) {
            // Restores the count changed by the first pass, so that this pass reaches the view and
            // stops at its missing target.
            WriteWords(client + 48, {1});
            WriteWords(view + 48, {0});
        }
        WriteFloat(client + 116, 1.0f);
        EXPECT_EQ(Exec(), 1u);
        EXPECT_EQ(ReadGuestU32(client + 116), FloatBits(1.1875f));
        EXPECT_EQ(events, (std::vector<std::string>{"owner 1", "save 16384 0"}));
        EXPECT_TRUE(shown.empty());
    }
    // An unrecognised command returns 0 and must leave the level, the owner and the saved settings
    // alone.
    matches = 0;
    WriteFloat(client + 116, 1.0f);
    EXPECT_EQ(Exec(), 0u);
    EXPECT_EQ(ReadGuestU32(client + 116), FloatBits(1.0f));
    EXPECT_TRUE(events.empty());
}

TEST_F(ClientSettingsTest, ClampKeepsBothSettingsInTheirRanges) {
    std::vector<std::pair<uint32_t, uint32_t>> root_steps;  // (object, its level then)
    // Recording the level at the time of the call proves that the root's step runs before the
    // clamping.
    Fake(0x38e80, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             root_steps.push_back({c->ecx, ReadGuestU32(c->ecx + 116)});
             return 0u;
         }));
    struct Case {
        float in, level_out, second_out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The same input goes into both settings, whose ranges differ: 0.3125 to 2.75 at +116 and -1.5
    // to 96.5 at +128. So 200 becomes 2.75 and 96.5, while -1.5 is raised in the first alone. NaN
    // ends on the upper bounds.
    for (Case c : std::vector<Case>{{0.3125f, 0.3125f, 0.3125f},
                                    {0.3124999f, 0.3125f, 0.3124999f},
                                    {2.75f, 2.75f, 2.75f},
                                    {2.7499998f, 2.7499998f, 2.7499998f},
                                    {-1.5f, 0.3125f, -1.5f},
                                    {-1.5000001f, 0.3125f, -1.5f},
                                    {96.5f, 2.75f, 96.5f},
                                    {200.0f, 2.75f, 96.5f},
                                    {nan, 2.75f, 96.5f}}) {
        root_steps.clear();
        WriteFloat(client + 116, c.in);
        WriteFloat(client + 128, c.in);
        CallThiscall(kClamp, client);
        EXPECT_EQ(root_steps, (std::vector<std::pair<uint32_t, uint32_t>>{{client, FloatBits(c.in)}}));
        EXPECT_EQ(ReadGuestU32(client + 116), FloatBits(c.level_out)) << c.in;
        EXPECT_EQ(ReadGuestU32(client + 128), FloatBits(c.second_out)) << c.in;
    }
}

// Each view's object at +92 is told through its entry at +116, with the view and the
// notification's argument, in list order.
TEST_F(ClientSettingsTest, NotificationSkipsViewsWithoutAnObject) {
    std::vector<std::vector<uint32_t>> told;
    const uint32_t vtable = AllocData(120);
    WriteWords(vtable + 116, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   told.push_back({c->ecx, a[0], a[1]});
                   return 0u;
               }))});
    std::vector<uint32_t> vs, objects;
    for (int i = 0; i < 3; ++i) {
        vs.push_back(NewObject(96));
        // The middle view has no object. It must be passed over without ending the walk, so the
        // third view is still told.
        objects.push_back(i == 1 ? 0 : AllocData(8));
        if (objects.back()) WriteWords(objects.back(), {vtable});
        WriteWords(vs.back() + 92, {objects.back()});
    }
    const uint32_t list = AllocData(12);
    WriteWords(list, {vs[0], vs[1], vs[2]});
    WriteWords(client + 44, {list, 3, 3});
    CallThiscall(kNotify, client, {0x0A5A5A5A});
    EXPECT_EQ(told, (std::vector<std::vector<uint32_t>>{{objects[0], vs[0], 0x0A5A5A5A},
                                                        {objects[2], vs[2], 0x0A5A5A5A}}));
}

TEST_F(ClientSettingsTest, ForwardAndSetters) {
    const uint32_t vtable = AllocData(116);
    std::vector<std::pair<uint32_t, uint32_t>> forwarded;
    WriteWords(vtable + 112, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   forwarded.push_back({c->ecx, a[0]});
                   return 0x0F0F1234u;
               }))});
    WriteWords(client, {vtable});
    EXPECT_EQ(CallThiscall(kForward, client, {0xAAAA, 0xBBBB}), 0x0F0F1234u);
    // Of the two arguments only the second is passed on, to the client's own vtable entry at +112,
    // whose result is returned unchanged.
    EXPECT_EQ(forwarded, (std::vector<std::pair<uint32_t, uint32_t>>{{client, 0xBBBB}}));

    const uint32_t o = NewObject(124);
    // Non-zero beforehand, because the setter must also clear the two words after the rectangle.
    WriteWords(o + 68, {0x68686868, 0x72727272});
    // The four integers are converted as signed: 2^24 + 1 has no exact float and becomes 16777216,
    // 0xFFFFFFF9 becomes -7, and 0x7FFFFFFF rounds up to 2147483648.
    CallThiscall(kSetFloatRect, o, {(1u << 24) + 1, 0xFFFFFFF9, 0x7FFFFFFF, 3});
    EXPECT_EQ(ReadWords(o + 52, 6),
              (std::vector<uint32_t>{FloatBits(16777216.0f), FloatBits(-7.0f), FloatBits(2147483648.0f),
                                     FloatBits(3.0f), 0, 0}));
    EXPECT_EQ(CallThiscall(kSetWord120, o, {0x12012012}), 0x12012012u);
    EXPECT_EQ(ReadGuestU32(o + 120), 0x12012012u);
}

}  // namespace TW_TEST_FILE_ID
