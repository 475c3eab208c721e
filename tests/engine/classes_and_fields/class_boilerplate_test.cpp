// The class boilerplate (registration in both forms, lazy getter, link in both forms,
// cast) over a table of three classes, and the reflection layer's own classes built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/engine_object/class_fixture.h"
#include "runtime/kit/class_boilerplate.h"

namespace TW_TEST_FILE_ID {

using guest::ClassRow;

constexpr uint32_t kRecordConstruct = 0x18980;

struct BoilerplateTest : ClassFixture {
    // Three classes: root (no parent, its own within-class), parent (under root) and
    // child (under parent, within parent). Each routine is a row call at a fresh address.
    void SetUp() override {
        ClassFixture::SetUp();
        WriteWords(kMetaclassGlobal, {metaclass = Record(0, 0)});
        for (int i = 0; i < 3; ++i) {
            ClassRow& r = rows[i];
            r.self.global = Unregistered();
            r.self.registration = FakeAt([this, i](GuestContext* c) {
                calls.push_back({rows[i].self.registration, ReadGuestU32(c->esp + 4)});
                getter_form ? guest::ClassRegisterGetterForm(c, rows[i]) : guest::ClassRegisterInline(c, rows[i]);
            });
            r.self.link = FakeAt([this, i](GuestContext* c) {
                calls.push_back({rows[i].self.link, ReadGuestU32(rows[i].self.global)});
                getter_form ? guest::ClassLinkGetterForm(c, rows[i]) : guest::ClassLinkInline(c, rows[i]);
            });
            r.self.getter = FakeAt([this, i](GuestContext* c) {
                guest::ClassGetter(c, rows[i].self, rows[i].self.getter, rows[i].self.getter);
            });
            r.instance_size = 40 + 12 * i;
            r.class_flags = i == 2 ? 1 : 0;
            r.name_text = 0x22c100 + 0x10 * i;
            r.internal_constructor = 0x41000 + 0x10 * i;
            r.static_constructor = i == 1 ? 0x42230 : guest::kNoStaticConstructor;
            r.frame_handler = 0x1999d0 + i;
            r.assert_file = 0x22c200;
            r.assert_line = 300 + i;
        }
        rows[1].parent = rows[0].self;
        rows[2].parent = rows[1].self;
        rows[0].within = rows[0].self;
        rows[1].within = rows[0].self;
        rows[2].within = rows[1].self;
    }
    // A class global before its class registers: 0.
    uint32_t Unregistered() {
        const uint32_t g = AllocData(4);
        WriteGuestU32(g, 0);
        return g;
    }
    uint32_t Get(int i) { return CallCdecl(rows[i].self.getter); }
    uint32_t Global(int i) { return ReadGuestU32(rows[i].self.global); }
    uint32_t Cast(int i, uint32_t object) {
        uint32_t cast = FakeAt([this, i](GuestContext* c) { guest::ClassCast(c, rows[i].self, 0x19ba0, 0x19ba0); });
        return CallCdecl(cast, {object});
    }
    // A registration entered at a point of its construction's pushes (the frame built, the
    // allocation in the local, `pushed` above it, ecx given): it constructs and leaves as the
    // routine does. The allocation.
    uint32_t JoinTheConstruction(uint32_t entry, const std::vector<uint32_t>& pushed, uint32_t ecx) {
        const ClassRow& r = rows[1];
        native_constructs.clear();
        PrepareCall({0x229908});
        const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
        auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
        push(0xFFFFFFFF);
        push(r.frame_handler);
        push(head);
        WriteGuestU32(kpcr, ctx.esp);
        const uint32_t allocation = AllocData(1280);
        push(allocation);
        push(ctx.ebx);
        push(ctx.esi);
        push(ctx.edi);
        for (uint32_t v : pushed) push(v);
        ctx.eax = allocation, ctx.ecx = ecx;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, allocation);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        EXPECT_EQ(native_constructs.size(), 1u);
        if (native_constructs.empty()) native_constructs.push_back({0, 0, 0, 0, 0});
        EXPECT_EQ(native_constructs[0][1], r.instance_size);
        EXPECT_EQ(native_constructs[0][2], r.name_text);
        EXPECT_EQ(ReadGuestU32(allocation + 1252), r.internal_constructor);
        EXPECT_EQ(ReadGuestU32(allocation + 1256), r.static_constructor);
        return allocation;
    }
    ClassRow rows[3];
    uint32_t metaclass = 0;
    bool getter_form = false;
};

TEST_F(BoilerplateTest, GetterRegistersAndLinksTheChainOnce) {
    for (bool form : {false, true}) {
        SCOPED_TRACE(form ? "getter form" : "inline form");
        getter_form = form;
        for (int i = 0; i < 3; ++i) WriteWords(rows[i].self.global, {0});
        calls.clear();
        native_constructs.clear();
        uint32_t child = Get(2);
        ASSERT_NE(child, 0u);
        EXPECT_EQ(child, Global(2));
        uint32_t parent = Global(1), root = Global(0);
        // The child registers, its link asks for the parent (which registers and links the
        // root first), and the root's parent is none.
        std::vector<std::pair<uint32_t, uint32_t>> want = {
            {rows[2].self.registration, 0x229908}, {rows[2].self.link, child},
            {rows[1].self.registration, 0x229908}, {rows[1].self.link, parent},
            {rows[0].self.registration, 0x229908}, {rows[0].self.link, root}};
        EXPECT_EQ(calls, want);
        EXPECT_EQ(ReadWords(child + 36, 2), (std::vector<uint32_t>{metaclass, parent}));
        EXPECT_EQ(ReadWords(parent + 36, 2), (std::vector<uint32_t>{metaclass, root}));
        EXPECT_EQ(ReadWords(root + 36, 2), (std::vector<uint32_t>{metaclass, 0}));
        EXPECT_EQ(ReadGuestU32(child + 1184), parent);
        EXPECT_EQ(ReadGuestU32(root + 1184), root);
        // Every record came through class_record_construct with the row's values.
        ASSERT_EQ(native_constructs.size(), 3u);
        EXPECT_EQ(native_constructs[0], (std::vector<uint32_t>{0, 64, 0x22c120, 0x229908, 0x4084004}));
        EXPECT_EQ(ReadWords(child + 1252, 2), (std::vector<uint32_t>{0x41020, 0x4b140}));
        EXPECT_EQ(ReadWords(parent + 1252, 2), (std::vector<uint32_t>{0x41010, 0x42230}));
        EXPECT_EQ(ReadGuestU32(child + 1188), 0x229914u);
        EXPECT_EQ(ReadGuestU32(child + 28), 0x4084004u);
        EXPECT_EQ(ReadGuestU32(child + 1160), 0x13u);  // class flags 1
        EXPECT_EQ(ReadGuestU32(parent + 1160), 0x12u); // class flags 0
        // A second call only reads the global.
        calls.clear();
        EXPECT_EQ(Get(2), child);
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(asserts.empty());
    }
}

TEST_F(BoilerplateTest, RegistrationVirtualOnlyOnceObjectsAreInitialised) {
    // Before: the records queue on the pending list through +20; slot 20 is not called.
    uint32_t parent = Get(1);
    uint32_t root = Global(0);
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(ReadGuestU32(root + 20), parent);  // the root was constructed second
    EXPECT_EQ(pending_head, root);
    // After: a newly linked class registers at once, by its record's slot 20.
    initialised = 1;
    uint32_t child = Get(2);
    EXPECT_EQ(registered, (std::vector<uint32_t>{child}));
}

TEST_F(BoilerplateTest, ARowsOwnConfigurationTextReplacesTheDefault) {
    rows[1].config_name_text = 0x22c3f8;
    const uint32_t parent = Get(1);
    EXPECT_EQ(ReadGuestU32(parent + 1188), 0x22c3f8u);
    EXPECT_EQ(ReadGuestU32(Global(0) + 1188), 0x229914u);  // the row without one keeps the default
}

TEST_F(BoilerplateTest, CastsWalkTheClassChain) {
    uint32_t other = Record(0, 0);
    EXPECT_EQ(Cast(1, 0), 0u);
    EXPECT_TRUE(calls.empty());  // a null object does not register the class
    EXPECT_EQ(Cast(1, Object(other)), 0u);
    EXPECT_NE(Global(1), 0u);
    uint32_t child = Get(2);
    uint32_t derived = Object(child);
    EXPECT_EQ(Cast(1, derived), derived);
    EXPECT_EQ(Cast(0, derived), derived);
    EXPECT_EQ(Cast(2, Object(Global(1))), 0u);  // a parent is not a child
}

TEST_F(BoilerplateTest, FailedAllocationAssertsWithTheRowsLineAndGivesZero) {
    uint32_t vtable = AllocData(12);
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    uint32_t allocator = AllocData(4);
    WriteWords(allocator, {vtable});
    WriteWords(0x2961a0, {allocator});
    EXPECT_EQ(CallCdecl(rows[1].self.registration, {0x229908}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x22c200, 301}));
    EXPECT_EQ(asserts[0].return_address, rows[1].self.registration);
    EXPECT_TRUE(native_constructs.empty());
}

// A row whose description gives no frame handler (0) registers the host frame handler, so
// an exception passing the registration travels on instead of calling guest address 0.
TEST_F(BoilerplateTest, ARowWithoutAFrameHandlerRegistersTheHostOne) {
    for (const auto& [given, registered] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0x1999d1, 0x1999d1}, {0, guest::kHostFrameHandler}}) {
        rows[1].frame_handler = given;
        uint32_t seen = 0;
        uint32_t vtable = AllocData(12);
        WriteWords(vtable, {FakeAt(Stdcall(2, [this, &seen](GuestContext*, const std::vector<uint32_t>&) {
                        seen = ReadGuestU32(ReadGuestU32(kpcr) + 4);
                        return 0u;
                    }))});
        uint32_t allocator = AllocData(4);
        WriteWords(allocator, {vtable});
        WriteWords(0x2961a0, {allocator});
        EXPECT_EQ(CallCdecl(rows[1].self.registration, {0x229908}), 0u);
        EXPECT_EQ(seen, registered) << std::hex << given;
    }
}

// The getter form's join at the first push of the four zeros for dword4_construct: the
// frame, the allocation in the local and the six arguments above the block pushed; it
// builds the block, pushes the rest, constructs and leaves as the routine does.
TEST_F(BoilerplateTest, GetterFormJoinsAtTheArgumentBlock) {
    const ClassRow& r = rows[1];
    const uint32_t entry = FakeAt([&r](GuestContext* c) {
        guest::ClassRegisterGetterForm(c, r, guest::ClassRegisterFrom::kGetterBlockZeros, 0x5e000);
    });
    const uint32_t allocation = JoinTheConstruction(
        entry, {r.static_constructor, r.internal_constructor, 0x4084004u, 0x229914u, 0x7AC4A6E0u, r.name_text},
        0xECECECEC);
    EXPECT_EQ(native_constructs[0][3], 0x7AC4A6E0u);  // the package text as pushed
    EXPECT_EQ(ReadWords(allocation + 1168, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
}

// The inline form's joins at the construction's first argument push and at the push of the
// package-name text from ecx: ecx is what the construction receives as the package text.
TEST_F(BoilerplateTest, InlineFormJoinsAtTheConstructionsPushesWithThePackageInEcx) {
    const ClassRow& r = rows[1];
    for (auto from : {guest::ClassRegisterFrom::kStaticConstructorPush, guest::ClassRegisterFrom::kPackageTextPush}) {
        const bool at_package = from == guest::ClassRegisterFrom::kPackageTextPush;
        SCOPED_TRACE(at_package);
        const uint32_t entry = FakeAt([&r, from](GuestContext* c) { guest::ClassRegisterInline(c, r, from, 0x5e100); });
        JoinTheConstruction(entry,
                            at_package ? std::vector<uint32_t>{r.static_constructor, r.internal_constructor,
                                                               0x4084004u, 0x229914u}
                                       : std::vector<uint32_t>{},
                            0x7AC4A6E1);
        EXPECT_EQ(native_constructs[0][3], 0x7AC4A6E1u);  // ecx, not the argument 0x229908
    }
    // The whole routine still pushes the argument it received.
    native_constructs.clear();
    EXPECT_NE(CallCdecl(r.self.registration, {0x22C5A0}), 0u);
    ASSERT_EQ(native_constructs.size(), 1u);
    EXPECT_EQ(native_constructs[0][3], 0x22C5A0u);
}

// The internal constructor from its null test: ecx as found, 0 returns with eax kept.
TEST_F(BoilerplateTest, InternalConstructorFromItsNullTest) {
    std::vector<uint32_t> built;
    const uint32_t construct = FakeAt(Stdcall(0, [&built](GuestContext* c, const std::vector<uint32_t>&) {
        built.push_back(c->ecx);
        return c->ecx;
    }));
    const uint32_t entry = FakeAt([construct](GuestContext* c) {
        guest::ClassInternalConstructFromTest(c, LookupGuestFunction(construct));
    });
    for (uint32_t memory : {0u, 0x01F4C000u}) {
        PrepareCall({0x0BADF00D});
        const uint32_t esp = ctx.esp;
        ctx.ecx = memory;
        ctx.eax = 0xEAEA0001;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.eax, memory == 0 ? 0xEAEA0001u : memory);
    }
    EXPECT_EQ(built, std::vector<uint32_t>{0x01F4C000u});
}

TEST_F(BoilerplateTest, ALinkWithReturnAddressesRegistersTheParentWithItsOwnPackage) {
    // A parent registered with another package, whose registration yields nothing: the
    // link asks for it twice, both times with the parent's package text.
    const uint32_t parent_global = Unregistered(), parent_register = 0x5f100, parent_link = 0x5f200;
    FakeClass(parent_global, parent_register, parent_link);
    Fake(parent_register, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             calls.push_back({0x5f100, a[0]});
             call_returns.push_back(ReadGuestU32(c->esp));
             return 0u;
         }));
    ClassRow child = rows[0];
    child.self.global = Unregistered();
    child.parent = {parent_global, parent_register, parent_link, 0, 0x230498};
    WriteWords(child.self.global, {Record(0, 0xDEAD)});
    const guest::ClassLinkReturns returns{0x61001, 0x61002, 0x61003, 0x61004, 0x61005, 0x61006,
                                          0x61007, 0x61008, 0x61009, 0x6100a, 0x6100b};
    uint32_t link = FakeAt([&](GuestContext* c) { guest::ClassLinkInline(c, child, returns); });
    calls.clear();
    call_returns.clear();
    CallCdecl(link);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], std::make_pair(parent_register, 0x230498u));
    EXPECT_EQ(calls[2], std::make_pair(parent_register, 0x230498u));
    EXPECT_EQ((std::vector<uint32_t>(call_returns.begin(), call_returns.begin() + 4)),
              (std::vector<uint32_t>{0x61001, 0x61002, 0x61003, 0x61004}));
}

// The link with return addresses entered at its inner points: each goes on with the call
// that follows that point in the whole link (told apart by its return address).
TEST_F(BoilerplateTest, ALinkWithReturnAddressesJoinsAtItsInnerPoints) {
    using From = guest::ClassLinkFrom;
    const uint32_t parent_global = Unregistered(), root_global = Unregistered();
    FakeClass(parent_global, 0x5f100, 0x5f200);
    FakeClass(root_global, 0x5f300, 0x5f400);
    Fake(kObjectsInitialised, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             call_returns.push_back(ReadGuestU32(c->esp));
             return 0u;
         }));
    ClassRow child = rows[0];
    child.self.global = Unregistered();
    child.parent = {parent_global, 0x5f100, 0x5f200, 0, 0x230498};
    child.within = {root_global, 0x5f300, 0x5f400, 0, 0x229908};
    const guest::ClassLinkReturns returns{0x61001, 0x61002, 0x61003, 0x61004, 0x61005, 0x61006,
                                          0x61007, 0x61008, 0x61009, 0x6100a, 0x6100b};
    const uint32_t record = Record(0xC1A55, 0xDEAD), parent = Record(0, 0), root = Record(0, 0);
    const struct {
        From from;
        uint32_t eax;
        bool zf;
        uint32_t first_return, super, within, class_of;
    } cases[] = {
        {From::kParentTest, 0, false, 0x61001, 0, 0, 0},            // eax 0: the parent registered
        {From::kParentTest, record, false, 0x61009, 0, root, metaclass},  // its own record: no super class
        {From::kParentBranch, parent, true, 0x61001, 0, 0, 0},      // the flag, not eax, decides
        {From::kParentBranch, parent, false, 0x61009, parent, root, metaclass},
        {From::kSuperClassZero, parent, false, 0x61009, 0, root, metaclass},
        {From::kWithinRegistered, 0x7007, false, 0x61006, 0xDEAD, 0x7007, metaclass},
        {From::kMetaclassTest, 0xC1A5, false, 0x61009, 0xDEAD, 0xDEAD, 0xC1A5},
        {From::kMetaclassLinked, 0xC1A5, false, 0x61009, 0xDEAD, 0xDEAD, metaclass},
        {From::kClassOfStore, 0, false, 0x61009, 0xDEAD, 0xDEAD, 0},
        {From::kFinish, 0, false, 0x61009, 0xDEAD, 0xDEAD, 0xC1A55},
        {From::kWithinStore, record, false, 0x61009, 0xDEAD, root, metaclass},  // root read, not eax
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.from));
        WriteWords(parent_global, {parent});
        WriteWords(root_global, {root});
        WriteWords(child.self.global, {record});
        WriteWords(record + 36, {0xC1A55, 0xDEAD});
        WriteWords(record + 1184, {0xDEAD});
        const uint32_t link = FakeAt([&](GuestContext* c) { guest::ClassLinkInline(c, child, returns, k.from, 0x61000); });
        call_returns.clear();
        PrepareCall({});
        ctx.eax = k.eax;
        ctx.zf = k.zf;
        LookupGuestFunction(link)(&ctx);
        ASSERT_FALSE(call_returns.empty());
        EXPECT_EQ(call_returns[0], k.first_return);
        if (k.first_return == 0x61001) continue;  // the parent registered anew
        EXPECT_EQ(ReadGuestU32(record + 40), k.super);
        EXPECT_EQ(ReadGuestU32(record + 1184), k.within);
        EXPECT_EQ(ReadGuestU32(record + 36), k.class_of);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

// The finish step's branch after its metaclass test: the zero flag registers the metaclass
// (eax not read), esi holds the class-of field for the comparison and comes back.
TEST_F(BoilerplateTest, ALinkJoinsTheFinishStepsMetaclassBranch) {
    ClassRow child = rows[0];
    child.self.global = Unregistered();
    const uint32_t record = Record(0xC1A55, 0xDEAD);
    WriteWords(child.self.global, {record});
    const guest::ClassLinkReturns returns{0x61001, 0x61002, 0x61003, 0x61004, 0x61005, 0x61006,
                                          0x61007, 0x61008, 0x61009, 0x6100a, 0x6100b};
    const uint32_t fresh = Record(0, 0);
    Fake(0x18ee0, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             call_returns.push_back(ReadGuestU32(c->esp));
             return fresh;
         }));
    Fake(0x194a0, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             call_returns.push_back(ReadGuestU32(c->esp));
             return 0u;
         }));
    const uint32_t link = FakeAt([&](GuestContext* c) {
        guest::ClassLinkInline(c, child, returns, guest::ClassLinkFrom::kFinishMetaclassBranch, 0x61000);
    });
    for (bool zf : {false, true}) {
        call_returns.clear();
        PrepareCall({});
        ctx.eax = 0x0BAD;
        ctx.zf = zf;
        LookupGuestFunction(link)(&ctx);
        EXPECT_EQ(call_returns, zf ? (std::vector<uint32_t>{0x6100a, 0x6100b}) : std::vector<uint32_t>{});
        EXPECT_EQ(ReadGuestU32(kMetaclassGlobal), zf ? fresh : metaclass);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(record + 36), 0xC1A55u);
    }
}

// The calls after a secondary entry return after it: the entry plus the length of the
// instruction the kit runs first there, or a given return that lies after the entry. (From
// the routine's own entry they push that entry, as the failed allocation above shows.)
TEST_F(BoilerplateTest, CallsAfterASecondaryEntryReturnAfterIt) {
    constexpr uint32_t kEntry = 0x5e4c3;
    auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
    // The registration at its assertion, which begins with the push of the line: imm32, or
    // imm8 for a line below 128.
    for (const auto& [line, assert_return] : {std::pair{301u, kEntry + 5}, std::pair{20u, kEntry + 2}}) {
        SCOPED_TRACE(line);
        ClassRow r = rows[1];
        r.assert_line = line;
        const uint32_t at = FakeAt(
            [&r](GuestContext* c) { guest::ClassRegisterInline(c, r, guest::ClassRegisterFrom::kAssertion, kEntry); });
        asserts.clear();
        PrepareCall({0x229908});
        const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
        for (uint32_t v : {0xFFFFFFFFu, r.frame_handler, head}) push(v);
        WriteGuestU32(kpcr, ctx.esp);
        for (uint32_t v : {0u, ctx.ebx, ctx.esi, ctx.edi}) push(v);
        ctx.esi = 0;
        LookupGuestFunction(at)(&ctx);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x22c200, line}));
        EXPECT_EQ(asserts[0].return_address, assert_return);
        EXPECT_EQ(ctx.eax, 0u);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }

    // The links, whose routine entry lies before kEntry.
    ClassRow child = rows[0];
    child.self.global = Unregistered();
    child.self.link = 0x5e400;
    WriteWords(child.self.global, {Record(0xC1A55, 0xDEAD)});
    const uint32_t fresh = Record(0, 0);
    for (uint32_t routine : {0x18ee0u, 0x194a0u, kObjectsInitialised})
        Fake(routine, Cdecl(routine == 0x18ee0 ? 1 : 0, [&, routine](GuestContext* c, const std::vector<uint32_t>&) {
                 call_returns.push_back(ReadGuestU32(c->esp));
                 return routine == 0x18ee0 ? fresh : 0u;
             }));
    const uint32_t e = child.self.link;
    const guest::ClassLinkReturns none{e, e, e, e, e, e, e, e, e, e, e};
    guest::ClassLinkReturns given = none;
    given.initialised = kEntry + 0x20;
    const struct {
        const char* point;
        std::function<void(GuestContext*)> link;
        std::vector<uint32_t> pushed;  // below the return address, in push order
        std::vector<uint32_t> returns;
    } cases[] = {
        // The metaclass registration call itself (5 bytes): its link and the finish follow.
        {"metaclass registration call",
         [&](GuestContext* c) { guest::ClassLinkInline(c, child, guest::ClassLinkMetaclassFrom::kRegisterCall, kEntry); },
         {0x229908},
         {kEntry + 5, kEntry + 5, kEntry + 5}},
        // add esp, 4 after the second metaclass registration (3 bytes), then its link.
        {"second metaclass registered",
         [&](GuestContext* c) { guest::ClassLinkInline(c, child, guest::ClassLinkTailFrom::kMetaclass2Registered, kEntry); },
         {kSentinelEsi, 0x229908},
         {kEntry + 3}},
        {"finish, no returns given",
         [&](GuestContext* c) { guest::ClassLinkInline(c, child, none, guest::ClassLinkFrom::kFinish, kEntry); },
         {},
         {kEntry + 5}},
        {"finish, a return given after the entry",
         [&](GuestContext* c) { guest::ClassLinkInline(c, child, given, guest::ClassLinkFrom::kFinish, kEntry); },
         {},
         {kEntry + 0x20}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.point);
        WriteWords(kMetaclassGlobal, {metaclass});
        const uint32_t at = FakeAt(k.link);
        call_returns.clear();
        PrepareCall({});
        for (uint32_t v : k.pushed) push(v);
        ctx.eax = fresh;
        LookupGuestFunction(at)(&ctx);
        EXPECT_EQ(call_returns, k.returns);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

// The reflection layer's classes, registered for real down to the root class and the
// class of 0x3850dc (fakes of the object system).
struct ReflectionTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        root = Record(0, 0);
        object52_b = Record(0, 0);
        WriteWords(kRootGlobal, {root});
        WriteWords(kObject52BGlobal, {object52_b});
    }
    uint32_t root = 0, object52_b = 0;
};

TEST_F(ReflectionTest, MetaclassChainLinksToTheRoot) {
    initialised = 1;
    uint32_t meta = CallCdecl(0x11ac0);  // class_get_metaclass
    ASSERT_NE(meta, 0u);
    uint32_t state = ReadGuestU32(kState1160Global), st = ReadGuestU32(kStruct112Global),
             field = ReadGuestU32(kField52Global);
    EXPECT_EQ(ReadWords(meta + 36, 2), (std::vector<uint32_t>{meta, state}));  // its own class
    EXPECT_EQ(ReadGuestU32(meta + 1184), object52_b);
    EXPECT_EQ(ReadWords(state + 36, 2), (std::vector<uint32_t>{meta, st}));
    EXPECT_EQ(ReadWords(st + 36, 2), (std::vector<uint32_t>{meta, field}));
    EXPECT_EQ(ReadWords(field + 36, 2), (std::vector<uint32_t>{meta, root}));
    EXPECT_EQ(ReadGuestU32(field + 1160), 0x13u);
    EXPECT_EQ(ReadGuestU32(meta + 60), 1280u);
    EXPECT_EQ(ReadGuestU32(meta), 0x22b2f0u);
    // Each class registered once through its own slot 20.
    EXPECT_EQ(registered.size(), 4u);
    EXPECT_EQ(std::count(registered.begin(), registered.end(), meta), 1);

    // The function cast: a class record is not a function, a function record is.
    uint32_t function_class = CallCdecl(0x18a90, {0x229908});
    WriteWords(kFunction132Global, {function_class});
    CallCdecl(0x19900);
    EXPECT_EQ(ReadGuestU32(function_class + 40), st);
    EXPECT_EQ(ReadGuestU32(function_class + 1184), state);
    uint32_t function = Object(function_class);
    EXPECT_EQ(CallCdecl(0x19ba0, {function}), function);
    EXPECT_EQ(CallCdecl(0x19ba0, {meta}), 0u);
    EXPECT_EQ(CallCdecl(0x19ba0, {0}), 0u);
    // The bytes before two registrations run into them.
    EXPECT_EQ(ReadGuestU32(CallCdecl(0x18e16, {0x229908}) + 60), 1160u);
    EXPECT_EQ(ReadGuestU32(CallCdecl(0x18edd, {0x229908}) + 60), 1280u);

    // The outer class of a field inside a function inside a class is the class record.
    uint32_t inner = Object(field, function);
    WriteWords(function + 24, {meta});
    EXPECT_EQ(CallThiscall(0x195e0, inner), meta);
    EXPECT_EQ(CallThiscall(0x195e0, meta), meta);
    // A chain that ends in 0 first gives 0.
    EXPECT_EQ(CallThiscall(0x195e0, Object(field, Object(st, 0))), 0u);
}

TEST_F(ReflectionTest, EachClassRowRegistersAndLinksWithItsOwnValues) {
    struct Row {
        uint32_t registration, link, global, size, flags, name, internal, line, parent, within;
    } rows[] = {
        {0x18a90, 0x19900, kFunction132Global, 132, 0, 0x22b39a, 0x18380, 1599, kStruct112Global, kState1160Global},
        {0x18b50, 0x19a10, kField64Global, 64, 0, 0x22b3ae, 0x183a0, 1616, kField52Global, kStruct112Global},
        {0x18c90, 0x19630, kField52Global, 52, 1, 0x22b3be, 0x119a0, 278, kRootGlobal, kRootGlobal},
        {0x18d60, 0x19740, kStruct112Global, 112, 0, 0x22b3ce, 0x18370, 810, kField52Global, kRootGlobal},
        {0x18e20, 0x15010, kState1160Global, 1160, 0, 0x22b3de, 0x18390, 875, kStruct112Global, kRootGlobal},
        {0x18ee0, 0x194a0, kMetaclassGlobal, 1280, 0, 0x22b3ee, 0x18c80, 1189, kState1160Global, kObject52BGlobal},
    };
    CallCdecl(0x11ac0);  // every global but the function and 64-byte classes, before objects are up
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.registration);
        uint32_t c = CallCdecl(r.registration, {0x229908});
        ASSERT_NE(c, 0u);
        EXPECT_EQ(native_constructs.back(), (std::vector<uint32_t>{0, r.size, r.name, 0x229908, 0x4084004}));
        EXPECT_EQ(ReadGuestU32(c + 1160), r.flags | 0x12);
        EXPECT_EQ(ReadWords(c + 1252, 2), (std::vector<uint32_t>{r.internal, 0x4b140}));
        WriteWords(r.global, {c});
        CallCdecl(r.link);
        EXPECT_EQ(ReadWords(c + 36, 2), (std::vector<uint32_t>{ReadGuestU32(kMetaclassGlobal), ReadGuestU32(r.parent)}));
        EXPECT_EQ(ReadGuestU32(c + 1184), ReadGuestU32(r.within));
    }
    // Before the object system is up no link calls the registration virtual; after, the
    // metaclass's own link does for its record.
    EXPECT_TRUE(registered.empty());
    initialised = 1;
    CallCdecl(0x194a0);
    EXPECT_EQ(registered, (std::vector<uint32_t>{ReadGuestU32(kMetaclassGlobal)}));
    // A failed allocation asserts with the row's line.
    InstallEmptyAllocator();
    for (const Row& r : rows) {
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.registration, {0x229908}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x22a650, r.line})) << std::hex << r.registration;
    }
}

TEST_F(ReflectionTest, RecordConstructorAndMetaclassInternalConstructor) {
    uint32_t r = AllocData(1280);
    std::vector<uint32_t> junk(320, 0x5A5A5A5A);
    WriteBytes(r, junk.data(), 1280);
    std::vector<uint32_t> struct_returns;
    Fake(kStructNativeConstruct, Stdcall(5, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             struct_returns.push_back(ReadGuestU32(c->esp));
             native_constructs.push_back(a);
             return c->ecx;
         }));
    EXPECT_EQ(CallThiscall(kRecordConstruct, r,
                           {0x77, 200, 0x4, 0x11, 0x22, 0x33, 0x44, 0x22c300, 0x22c310, 0x22c320, 0x4084004, 0x41230,
                            0x42340}),
              r);
    EXPECT_EQ(native_constructs.back(), (std::vector<uint32_t>{0, 200, 0x22c300, 0x22c310, 0x4084004}));
    EXPECT_EQ(ReadGuestU32(r), 0x22b2f0u);
    EXPECT_EQ(ReadWords(r + 112, 5), std::vector<uint32_t>(5, 0));
    EXPECT_EQ(struct_returns, (std::vector<uint32_t>{0x189a2}));
    EXPECT_EQ(ReadGuestU32(r + 132), 0x5A5A0000u);  // a 16-bit store
    EXPECT_EQ(ReadGuestU32(r + 136), 0x5A5A5A5Au);  // the buckets are not touched
    EXPECT_EQ(ReadWords(r + 1160, 8), (std::vector<uint32_t>{0x16, 0, 0x11, 0x22, 0x33, 0x44, 0x5A5A5A5A, 0x22c320}));
    EXPECT_EQ(ReadWords(r + 1192, 15), std::vector<uint32_t>(15, 0));
    EXPECT_EQ(ReadWords(r + 1252, 7),
              (std::vector<uint32_t>{0x41230, 0x42340, 0, 0, 0, 0x5A5A5A5A, 0x5A5A5A5A}));

    WriteBytes(r, junk.data(), 1280);
    // The base construction runs inside the routine's guard frame (handler 0x199948, try
    // level -1, the address in its local); the frame is gone afterwards.
    std::vector<uint32_t> frame_words;
    Fake(kObjectBaseConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             uint32_t frame = ReadGuestU32(guest::Fs(c, 0));
             frame_words = {ReadGuestU32(frame + 4), ReadGuestU32(frame + 8), ReadGuestU32(frame - 4)};
             WriteGuestU32(c->ecx, 0x233088);
             return c->ecx;
         }));
    uint32_t head = ReadGuestU32(guest::Fs(&ctx, 0));
    CallCdecl(0x18c80, {r});
    EXPECT_EQ(frame_words, (std::vector<uint32_t>{0x199948, 0xFFFFFFFF, r}));
    EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), head);
    EXPECT_EQ(ReadGuestU32(r), 0x22b2f0u);
    EXPECT_EQ(ReadWords(r + 72, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(ReadGuestU32(r + 1184), root);
    EXPECT_EQ(ReadWords(r + 1188, 17)[0], 0x5A5A5A5Au);  // texts and code pointers come from the file
    EXPECT_EQ(ReadWords(r + 1192, 15), std::vector<uint32_t>(15, 0));
    EXPECT_EQ(ReadWords(r + 1252, 5), (std::vector<uint32_t>{0x5A5A5A5A, 0x5A5A5A5A, 0, 0, 0}));
    calls.clear();
    CallCdecl(0x18c80, {0});  // nothing for 0: no base construction, no class asked for
    EXPECT_TRUE(calls.empty());
}

// The lazy steps inside the metaclass's internal constructor (the root class) and the
// outer-class search (the metaclass), taken when their globals are still 0.
TEST_F(ReflectionTest, InternalConstructorAndOuterSearchRegisterTheirClassOnFirstUse) {
    WriteWords(kRootGlobal, {0});
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    uint32_t r = AllocData(1280);
    CallCdecl(0x18c80, {r});
    const uint32_t new_root = ReadGuestU32(kRootGlobal);
    ASSERT_NE(new_root, 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x39c20, 0x229908}, {0x37340, new_root}}));
    EXPECT_EQ(ReadGuestU32(r + 1184), new_root);

    // The metaclass's link asks for its within-class, the class of 0x3850dc, the same way.
    calls.clear();
    const uint32_t linked = Record(0, 0), state = Record(0, 0);
    WriteWords(kMetaclassGlobal, {linked});
    WriteWords(kState1160Global, {state});
    WriteWords(kObject52BGlobal, {0});
    FakeClass(kObject52BGlobal, 0x3ca00, 0x3cac0);
    CallCdecl(0x194a0);
    const uint32_t within = ReadGuestU32(kObject52BGlobal);
    ASSERT_NE(within, 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x3ca00, 0x229908}, {0x3cac0, within}}));
    EXPECT_EQ(ReadWords(linked + 36, 2), (std::vector<uint32_t>{linked, state}));
    EXPECT_EQ(ReadGuestU32(linked + 1184), within);

    // The search registers the metaclass once, at its first step, and compares each
    // object's class with the record then stored.
    calls.clear();
    WriteWords(kMetaclassGlobal, {0});
    const uint32_t meta = Record(0, 0);
    Fake(0x18ee0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back({0x18ee0, a[0]});
             return meta;
         }));
    Fake(0x194a0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             calls.push_back({0x194a0, ReadGuestU32(kMetaclassGlobal)});
             return 0u;
         }));
    const uint32_t cls = Object(meta), function = Object(0x5e100, cls), field = Object(0x5e200, function);
    EXPECT_EQ(CallThiscall(0x195e0, field), cls);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x18ee0, 0x229908}, {0x194a0, meta}}));
    EXPECT_EQ(ReadGuestU32(kMetaclassGlobal), meta);
}

}  // namespace TW_TEST_FILE_ID
