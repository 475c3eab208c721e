// The object header: class test, the object and class iterators, the field destructor
// chain and the checked read of a class's default-object data.
#include <gtest/gtest.h>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kClassIsA = 0x11c60, kIteratorNext = 0x11e10, kIteratorBegin = 0x120f0,
                   kClassIteratorBegin = 0x12150, kTableData = 0x38511c, kTableCount = 0x385120;

struct ObjectHeaderTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        base = Record(0, 0);
        derived = Record(0, base);
        other = Record(0, 0);
        // The object table starts empty, as start-up leaves it: a table an earlier test
        // built points into blocks refilled since.
        WriteWords(kTableData, {0, 0});
    }
    void Table(std::vector<uint32_t> slots) {
        uint32_t data = AllocData(4 * slots.size() + 4);
        for (size_t i = 0; i < slots.size(); ++i) WriteWords(data + 4 * i, {slots[i]});
        WriteWords(kTableData, {data});
        WriteWords(kTableCount, {static_cast<uint32_t>(slots.size())});
    }
    // Every index an iteration from `filter` stops on.
    std::vector<uint32_t> Walk(uint32_t filter) {
        uint32_t it = AllocData(8);
        EXPECT_EQ(CallThiscall(kIteratorBegin, it, {filter}), it);
        std::vector<uint32_t> seen;
        while (ReadGuestU32(it + 4) < ReadGuestU32(kTableCount)) {
            seen.push_back(ReadGuestU32(it + 4));
            CallThiscall(kIteratorNext, it);
        }
        EXPECT_EQ(ReadGuestU32(it + 4), ReadGuestU32(kTableCount));
        return seen;
    }
    uint32_t base = 0, derived = 0, other = 0;
};

TEST_F(ObjectHeaderTest, ClassIsA) {
    struct Case {
        uint32_t object_class, cls, want;
    };
    uint32_t unclassed = 0;
    for (Case c : {Case{derived, base, 1}, Case{derived, derived, 1}, Case{base, derived, 0}, Case{other, base, 0},
                   Case{derived, 0, 1}, Case{unclassed, 0, 1}, Case{unclassed, base, 0}}) {
        EXPECT_EQ(CallThiscall(kClassIsA, Object(c.object_class), {c.cls}), c.want) << c.object_class << " " << c.cls;
    }
}

TEST_F(ObjectHeaderTest, IteratorSkipsFreeSlotsAndOtherClasses) {
    Table({0, Object(derived), Object(other), 0, Object(base), Object(0), 0});
    EXPECT_EQ(Walk(base), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(Walk(other), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(asserts.empty());
    // A null filter asserts and then walks every object.
    EXPECT_EQ(Walk(0), (std::vector<uint32_t>{1, 2, 4, 5}));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229c98, 0x229c6c, 1067}));
    EXPECT_EQ(asserts[0].return_address, 0x12118u);
    // An empty table: index 0 = count at once.
    Table({});
    EXPECT_TRUE(Walk(base).empty());
    // The entry two bytes early adds al to bl first.
    Table({Object(base)});
    uint32_t it = AllocData(8);
    WriteWords(it, {base, 0xFFFFFFFF});
    PrepareCall({});
    ctx.ecx = it;
    ctx.eax = 0x11;
    ctx.ebx = 0x12345622;
    LookupGuestFunction(0x11e0e)(&ctx);
    EXPECT_EQ(ctx.ebx, 0x12345633u);
    EXPECT_EQ(ReadGuestU32(it + 4), 0u);
}

TEST_F(ObjectHeaderTest, ClassIteratorWalksClassRecords) {
    uint32_t meta = Record(0, 0);
    WriteWords(kMetaclassGlobal, {meta});
    Table({Object(base), Record(meta, 0), 0, Record(meta, 0)});
    uint32_t it = AllocData(8);
    std::vector<uint32_t> seen;
    EXPECT_EQ(CallThiscall(kClassIteratorBegin, it), it);
    while (ReadGuestU32(it + 4) < 4) {
        seen.push_back(ReadGuestU32(it + 4));
        CallThiscall(kIteratorNext, it);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
    // The advance's return address stays on the stack below the saved esi: entry esp - 8.
    CallThiscall(kClassIteratorBegin, it);
    EXPECT_EQ(ReadGuestU32(kStackTop - 4 - 8), 0x121a3u);
    CallThiscall(kIteratorBegin, it, {base});
    EXPECT_EQ(ReadGuestU32(kStackTop - 8 - 8), 0x12122u);
}

TEST_F(ObjectHeaderTest, DestructorChainAndDeletingDestructors) {
    std::vector<uint32_t> order, returns;
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             order.push_back(ReadGuestU32(c->ecx));  // the vtable of the level running
             returns.push_back(ReadGuestU32(c->esp));
             return 1u;
         }));
    Fake(0x39020, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             order.push_back(0xBA5E);
             EXPECT_EQ(ReadGuestU32(c->esp), 0x11a0fu);
             return 0x77u;
         }));
    uint32_t o = AllocData(96);
    heap_blocks[o] = 96;
    EXPECT_EQ(CallThiscall(0x11bf0, o, {1}), o);  // level 3 (b), deleting
    EXPECT_EQ(order, (std::vector<uint32_t>{0x229b20, 0x2299d0, 0x229928, 0xBA5E}));
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x11c40, 0x11b20, 0x11a00}));
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, o);
    // Flags without bit 0 only destroy.
    order.clear();
    EXPECT_EQ(CallThiscall(0x11a20, o, {2}), o);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x229928, 0xBA5E}));
    EXPECT_EQ(allocator_calls.size(), 1u);
}

// Every deleting destructor with bit 0 set: the chain of vtables down to the root, each
// level's frame handler and the return addresses of its calls, and the free of its size.
TEST_F(ObjectHeaderTest, EachDeletingDestructorRow) {
    struct Level { uint32_t vtable, handler, called_from; };  // called_from: the return into it
    struct Free { uint32_t object, size, return_address; };
    std::vector<Level> levels;
    std::vector<uint32_t> destroy_returns;
    std::vector<Free> frees;
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             // [esp] return, then edi, esi, this, previous head, handler, state, and the
             // return address of the call into the destructor.
             levels.push_back({ReadGuestU32(c->ecx), ReadGuestU32(c->esp + 0x14), ReadGuestU32(c->esp + 0x1c)});
             destroy_returns.push_back(ReadGuestU32(c->esp));
             EXPECT_EQ(ReadGuestU32(c->esp + 0x18), 0u);  // inside the try block
             return 1u;
         }));
    Fake(0x39020, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(ReadGuestU32(c->esp), 0x11a0fu);
             return 0u;
         }));
    // The allocator's free, reached through mem_free_guarded's frame: its arguments and the
    // return address into the deleting destructor.
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(allocator_vtable + 8, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      frees.push_back({ReadGuestU32(c->ebp + 8), ReadGuestU32(c->ebp + 12), ReadGuestU32(c->ebp + 4)});
                      return c->eax;
                  })));
    struct Row {
        uint32_t entry;
        std::vector<uint32_t> vtables, handlers, called_from, destroy_returns;
        uint32_t size, free_return;
    };
    const Row rows[] = {
        {0x11a20, {0x229928}, {0x199468}, {0x11a28}, {0x11a00}, 52, 0x11a37},
        {0x11b40, {0x2299d0, 0x229928}, {0x199498, 0x199468}, {0x11b48, 0x11b2f}, {0x11b20, 0x11a00}, 92, 0x11b57},
        {0x11b80,
         {0x229a78, 0x2299d0, 0x229928},
         {0x1994b8, 0x199498, 0x199468},
         {0x11b88, 0x11bdf, 0x11b2f},
         {0x11bd0, 0x11b20, 0x11a00},
         92,
         0x11b97},
        {0x11bf0,
         {0x229b20, 0x2299d0, 0x229928},
         {0x1994b8, 0x199498, 0x199468},
         {0x11bf8, 0x11c4f, 0x11b2f},
         {0x11c40, 0x11b20, 0x11a00},
         96,
         0x11c07},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        levels.clear();
        destroy_returns.clear();
        frees.clear();
        uint32_t o = AllocData(96);
        EXPECT_EQ(CallThiscall(r.entry, o, {3}), o);
        std::vector<uint32_t> vtables, handlers, called_from;
        for (const Level& l : levels) {
            vtables.push_back(l.vtable);
            handlers.push_back(l.handler);
            called_from.push_back(l.called_from);
        }
        EXPECT_EQ(vtables, r.vtables);
        EXPECT_EQ(handlers, r.handlers);
        EXPECT_EQ(called_from, r.called_from);
        EXPECT_EQ(destroy_returns, r.destroy_returns);
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].object, o);
        EXPECT_EQ(frees[0].size, r.size);
        EXPECT_EQ(frees[0].return_address, r.free_return);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);  // the chain head as it was
    }
}

TEST_F(ObjectHeaderTest, DestructorEntries) {
    std::vector<uint32_t> order;
    uint32_t this_slot = 0, this_at_first_destroy = 0;  // the saved this at entry esp - 16
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             if (order.empty() && this_slot != 0) this_at_first_destroy = ReadGuestU32(this_slot);
             order.push_back(ReadGuestU32(c->ecx));
             return 1u;
         }));
    Fake(0x39020, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             order.push_back(0xBA5E);
             return 0u;
         }));
    uint32_t o = AllocData(96);
    CallThiscall(0x119cc, o);  // fill bytes before the level-1 destructor
    EXPECT_EQ(order, (std::vector<uint32_t>{0x229928, 0xBA5E}));
    // 0x11c22: add [eax], al; add [ecx+86], dl; then from the move of this into esi,
    // with the frame built up to the push of esi.
    order.clear();
    uint32_t byte = AllocData(4);
    WriteWords(byte, {0x10});
    WriteWords(o + 84, {0x05000000});
    PrepareCall({});
    uint32_t ret_slot = ctx.esp;
    for (uint32_t v : {0xFFFFFFFFu, 0x1994b8u, ReadGuestU32(kpcr)}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    WriteGuestU32(kpcr, ctx.esp);
    for (uint32_t v : {0u, kSentinelEsi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ecx = o;
    ctx.eax = byte;
    ctx.edx = 0x22;
    this_slot = ret_slot - 16;  // holds 0 until the entry saves this there
    LookupGuestFunction(0x11c22)(&ctx);
    EXPECT_EQ(this_at_first_destroy, o);
    EXPECT_EQ(ReadGuestU32(byte), (0x10u + byte) & 0xFF);
    EXPECT_EQ(ReadGuestU32(o + 84), 0x05220000u);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x229b20, 0x2299d0, 0x229928, 0xBA5E}));
    EXPECT_EQ(ctx.esp, ret_slot + 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

TEST_F(ObjectHeaderTest, AccessorsAndCheckedDefaults) {
    uint32_t o = Object(base);
    EXPECT_EQ(CallThiscall(0x119b0, o), base);
    EXPECT_EQ(CallThiscall(0x119c0, o, {other}), other);
    EXPECT_EQ(ReadGuestU32(o + 36), other);
    EXPECT_EQ(CallCdecl(0x11990), 0x229914u);
    // Root internal constructor: 0 does nothing; otherwise the root vtable.
    EXPECT_EQ(CallCdecl(0x119a0, {o}), o);
    EXPECT_EQ(ReadGuestU32(o), 0x233088u);
    EXPECT_EQ(CallCdecl(0x119a0, {0}), kSentinelEax);  // nothing to construct, eax as it was
    uint32_t o2 = Object(base);
    PrepareCall({o2});
    ctx.ecx = o2;
    LookupGuestFunction(0x119a8)(&ctx);  // the jump itself
    EXPECT_EQ(ctx.eax, o2);
    EXPECT_EQ(ReadGuestU32(o2), 0x233088u);
    // Defaults: slot 26 gives the byte count the class expects.
    uint32_t expected = 24;
    std::vector<uint32_t> slot26_returns;
    uint32_t vt = AllocData(27 * 4);
    WriteWords(vt + 26 * 4, {FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   slot26_returns.push_back(ReadGuestU32(c->esp));
                   return expected;
               }))});
    uint32_t cls = Record(0, 0);
    WriteWords(cls, {vt});
    WriteWords(cls + 1240, {0x2d00010, 24});
    EXPECT_EQ(CallThiscall(0x11e50, cls), 0x2d00010u);
    EXPECT_TRUE(asserts.empty());
    expected = 28;
    EXPECT_EQ(CallThiscall(0x11e50, cls), 0x2d00010u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
    EXPECT_EQ(asserts[0].return_address, 0x11e77u);
    EXPECT_EQ(slot26_returns, (std::vector<uint32_t>{0x11e5f, 0x11e5f}));
}

// The lazy getters, out of line and inlined in the class iterator: the first use registers
// and links the class with each routine's own return addresses, later uses call nothing.
TEST_F(ObjectHeaderTest, GettersRegisterOnceReturningIntoTheirCaller) {
    struct Row {
        uint32_t routine, global, registration, link, reg_return, link_return;
    };
    for (const Row& r : {Row{0x11960, kRootGlobal, 0x39c20, 0x37340, 0x11973, 0x11980},
                         Row{0x11ac0, kMetaclassGlobal, 0x18ee0, 0x194a0, 0x11ad3, 0x11ae0},
                         Row{kClassIteratorBegin, kMetaclassGlobal, 0x18ee0, 0x194a0, 0x12166, 0x12173}}) {
        SCOPED_TRACE(r.routine);
        WriteWords(r.global, {0});
        calls.clear();
        call_returns.clear();
        FakeClass(r.global, r.registration, r.link);
        const bool iterator = r.routine == kClassIteratorBegin;
        uint32_t it = AllocData(8);
        auto run = [&] { return iterator ? CallThiscall(r.routine, it) : CallCdecl(r.routine); };
        uint32_t first = run();
        ASSERT_NE(ReadGuestU32(r.global), 0u);
        EXPECT_EQ(first, iterator ? it : ReadGuestU32(r.global));
        if (iterator) EXPECT_EQ(ReadGuestU32(it), ReadGuestU32(r.global));  // the filter
        EXPECT_EQ(run(), first);
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{r.registration, 0x229908},
                                                                      {r.link, ReadGuestU32(r.global)}}));
        EXPECT_EQ(call_returns, (std::vector<uint32_t>{r.reg_return, r.link_return}));
    }
    EXPECT_TRUE(asserts.empty());
}

// A metaclass registration that gives no record leaves the class iterator without a
// filter: its own assertion, then every object.
TEST_F(ObjectHeaderTest, ClassIteratorWithoutMetaclassAsserts) {
    Fake(0x18ee0, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x194a0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Table({0, Object(base), Object(other)});
    uint32_t it = AllocData(8);
    EXPECT_EQ(CallThiscall(kClassIteratorBegin, it), it);
    EXPECT_EQ(ReadGuestU32(it + 4), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229c98, 0x229c6c, 1067}));
    EXPECT_EQ(asserts[0].return_address, 0x12199u);
}

TEST_F(ObjectHeaderTest, RootGetterRegistersOnce) {
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    uint32_t root = CallCdecl(0x11960);
    EXPECT_EQ(CallCdecl(0x11960), root);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x39c20, 0x229908}, {0x37340, root}}));
}

}  // namespace TW_TEST_FILE_ID
