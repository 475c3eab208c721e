// The lists of actor2148_b, actor3428_b and actor2044: single-field changes against their
// tables, the gates on +453, +1068 and +1092, rejected references, -0.0, strings that differ
// only in case, one lookup per process, a lookup giving 0, the longest chain, and the
// entries that join the bodies.
#include "changed_fields_fixture.h"
#include "runtime/guest_memory.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t k2148 = 0x770a0, k3428 = 0x778d0, k2044 = 0x77f00;

struct ListsTest : ChangedFieldsFixture {
    struct Class {
        uint32_t global, getter, registration, link;
    };
    static constexpr Class kMine[] = {{0x448bb8, 0x500b0, 0xc9d90, 0xc2870},
                                      {0x448bc0, 0x500e0, 0xc9f10, 0xcbff0},
                                      {0x448ba4, 0x4ffc0, 0xb6a50, 0xb68b0}};
    void SetUp() override {
        ChangedFieldsFixture::SetUp();
        for (const Class& c : kMine) {
            const uint32_t record = AllocData(1300);
            mine[c.global] = record;
            Fake(c.getter, [this, c](GuestContext* g) {
                getter_calls.push_back(c.getter);
                g->eax = ReadGuestU32(c.global);
                g->esp += 4;
            });
            Fake(c.registration, [this, c](GuestContext* g) {
                registered.push_back(c.global);
                g->eax = mine[c.global];
                g->esp += 4;
            });
            Fake(c.link, [this, c](GuestContext* g) {
                linked.push_back(c.global);
                g->esp += 4;
            });
        }
        Fresh();
    }
    void Fresh() {
        Reset();
        for (const Class& c : kMine) {
            WriteGuestU32(c.global, mine[c.global]);
            WriteGuestU32(mine[c.global] + 1160, 0x800 | 0x12);
        }
    }
    std::map<uint32_t, uint32_t> mine;
};

struct FieldRow {
    uint32_t offset, actor_value;
    int width;
    uint32_t name;
};

// Each field changed alone under the widest gates appends its own entry only.
TEST_F(ListsTest, EachFieldChangedAloneAppendsItsEntry) {
    const FieldRow rows2148[] = {
        {1312, 0x0A000001, 4, 0x243fd4}, {1316, 0x0A000002, 4, 0x243fbc}, {1720, 0x0A000003, 4, 0x243f90},
        {1404, 7, 4, 0x243f80},           {1104, 0x80, 4, 0x243f70},        {1092, 0x02, 4, 0x243f5c},
        {1600, 0x0A000007, 4, 0x243f38}, {1340, 0x0A000008, 4, 0x243f1c}, {1216, 9, 4, 0x243f04},
        {1220, 10, 4, 0x243eec},          {1224, 11, 4, 0x243ed8},          {1228, 12, 4, 0x243ec4},
        {1232, 13, 4, 0x243eb8},          {1240, 14, 4, 0x243ea0},          {1092, 0x01, 4, 0x243e88},
        {1172, 0x0A000010, 4, 0x243e70}, {1604, 17, 4, 0x243e48},          {1348, 18, 4, 0x243e2c},
        {1372, 19, 4, 0x243e18},
    };
    for (const FieldRow& r : rows2148) {
        SCOPED_TRACE(r.offset);
        Fresh();
        Both(1068, 0x83);
        Put(actor + r.offset, r.actor_value, r.width);
        EXPECT_EQ(Run(k2148), output + 4);
        EXPECT_EQ(Written(), Indices({r.name}));
    }
    const FieldRow rows3428[] = {
        {2548, 0x0B000001, 4, 0x244194}, {2588, 0x0B000002, 4, 0x24417c}, {2584, 0x0B000003, 4, 0x24416c},
        {3296, 0x0B000004, 4, 0x244144}, {2708, 0x800, 4, 0x244128},      {2710, 0x01, 1, 0x244108},
        {3324, 7, 4, 0x2440e0},          {3328, 8, 4, 0x2440c0},          {3332, 9, 4, 0x244090},
        {3344, 10, 4, 0x244074},         {3348, 11, 4, 0x24405c},
    };
    for (const FieldRow& r : rows3428) {
        SCOPED_TRACE(r.offset);
        Fresh();
        Both(1068, 0x82);
        Put(actor + r.offset, r.actor_value, r.width);
        EXPECT_EQ(Run(k3428), output + 4);
        EXPECT_EQ(Written(), Indices({r.name}));
    }
    const FieldRow rows2044[] = {
        {1860, 1, 4, 0x244294}, {1864, 2, 4, 0x244274}, {1868, 3, 4, 0x244258}, {1872, 4, 4, 0x24423c},
        {1876, 5, 4, 0x24421c}, {1892, 6, 4, 0x244200}, {1908, 7, 4, 0x2441e4},
    };
    for (const FieldRow& r : rows2044) {
        SCOPED_TRACE(r.offset);
        Fresh();
        Put(actor + r.offset, r.actor_value, r.width);
        EXPECT_EQ(Run(k2044), output + 4);
        EXPECT_EQ(Written(), Indices({r.name}));
    }
}

// The gates, each read from the actor only.
TEST_F(ListsTest, GatesOnTheActorsBytes) {
    struct Case {
        const char* what;
        uint32_t list;
        uint8_t b453, b1068, b1092, saved1068;
        uint32_t offset;
        bool appended;
    } cases[] = {
        {"2148: +453 not 4 skips field 1", k2148, 3, 0x83, 0, 0x83, 1312, false},
        {"2148: +453 not 4 keeps field 19", k2148, 3, 0x80, 0, 0x80, 1372, true},
        {"2148: +453 not 4 keeps field 18", k2148, 3, 0x80, 0, 0x80, 1348, true},
        {"2148: +1068 bit 0x02 clear skips field 9", k2148, 4, 0x81, 0, 0x83, 1216, false},
        {"2148: field 5 needs only +453", k2148, 4, 0x00, 0, 0x00, 1404, true},
        {"2148: field 18 by 0x02, 0x01 and +1092 bit 0x02", k2148, 3, 0x03, 0x02, 0x03, 1348, true},
        {"2148: field 18 without +1092 bit 0x02", k2148, 3, 0x03, 0x01, 0x03, 1348, false},
        {"2148: field 18 without +1068 bit 0x01", k2148, 3, 0x02, 0x02, 0x03, 1348, false},
        {"2148: field 18 not by +1068's other bits", k2148, 3, 0x7C, 0x02, 0x7C, 1348, false},
        {"2148: field 19 needs 0x80", k2148, 4, 0x03, 0x02, 0x83, 1372, false},
        {"3428: +1068 0 leaves rows 1 to 11", k3428, 4, 0x00, 0, 0x82, 2548, false},
        {"3428: 0x80 alone: row 10", k3428, 4, 0x80, 0, 0x00, 3344, true},
        {"3428: 0x80 alone: not row 8", k3428, 4, 0x80, 0, 0x02, 3328, false},
        {"3428: +453 not 4: row 13", k3428, 5, 0x82, 0, 0x82, 2708, true},
        {"3428: +453 not 4: not row 10", k3428, 5, 0x82, 0, 0x82, 3344, false},
        {"2044: +453 not 4", k2044, 2, 0, 0, 0, 1864, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fresh();
        WriteGuestU8(actor + 453, k.b453);
        WriteGuestU8(saved + 453, 4);  // the saved copy's bytes are never read as gates
        WriteGuestU8(actor + 1068, k.b1068);
        WriteGuestU8(saved + 1068, k.saved1068);
        WriteGuestU8(actor + 1092, k.b1092);
        WriteGuestU8(saved + 1092, k.b1092);
        WriteGuestU32(actor + k.offset, ReadGuestU32(actor + k.offset) ^ 0x1);
        const uint32_t end = Run(k.list);
        // The base list runs only under +453 = 4; there its one-way bit 0x02 of +1068 counts.
        const size_t parent = k.b453 == 4 && (k.b1068 & 0x02) != 0 && (k.saved1068 & 0x02) == 0 ? 1 : 0;
        EXPECT_EQ(end, output + 4 * (parent + (k.appended ? 1 : 0)));
        EXPECT_EQ(Written().size(), parent + (k.appended ? 1 : 0));
    }
}

TEST_F(ListsTest, ClassFlagClearReturnsTheParentsCursor) {
    for (auto [list, global] : {std::pair{k2148, 0x448bb8u}, {k3428, 0x448bc0u}, {k2044, 0x448ba4u}}) {
        SCOPED_TRACE(list);
        Fresh();
        Both(1068, 0x83);
        for (const Class& c : kMine) WriteGuestU32(mine[c.global] + 1160, 0x12 | 0x4);
        (void)global;
        for (uint32_t offset : {1312u, 2548u, 1864u}) WriteGuestU32(actor + offset, 0x0C000000 + offset);
        WriteGuestU32(actor + 460, 0x0A11CE00);  // the base list's check 1
        EXPECT_EQ(Run(list), output + 4);
        EXPECT_EQ(Written(), Indices({0x243dd4}));
    }
    // The class global empty: registered, stored and linked in line.
    Fresh();
    WriteGuestU32(0x448bb8, 0);
    Run(k2148);
    EXPECT_EQ(registered, std::vector<uint32_t>{0x448bb8});
    EXPECT_EQ(linked, std::vector<uint32_t>{0x448bb8});
    EXPECT_EQ(ReadGuestU32(0x448bb8), mine[0x448bb8]);
}

TEST_F(ListsTest, RejectedReferencesCompareAsZero) {
    for (auto [list, offset, name] : {std::tuple{k2148, 1312u, 0x243fd4u}, {k3428, 2548u, 0x244194u}}) {
        SCOPED_TRACE(list);
        for (uint32_t saved_value : {0u, 0x0D000D00u}) {
            Fresh();
            Both(1068, 0x83);
            WriteGuestU32(actor + offset, 0x0D000D00);
            WriteGuestU32(saved + offset, saved_value);
            rejected = {0x0D000D00};
            Run(list);
            EXPECT_EQ(Written(), saved_value != 0 ? Indices({name}) : std::vector<uint32_t>{});
        }
    }
}

TEST_F(ListsTest, NegativeZeroAndCaseOnlyStrings) {
    Fresh();
    WriteGuestU32(actor + 1856, 0x80000000);  // -0.0 against 0.0 in actor2044's row 1
    Run(k2044);
    EXPECT_EQ(Written(), Indices({0x244294}));
    struct Case {
        std::u16string_view mine, theirs;
        bool appended;
    } cases[] = {{u"Tarn Gate", u"tARN gATE", false}, {u"", u"Gate", true}, {u"Gate", u"Gates", true}};
    for (const Case& k : cases) {
        Fresh();
        WriteGuestU8(actor + 453, 3);
        WriteGuestU8(saved + 453, 3);
        SetString(actor, 2484, WideString(k.mine));
        SetString(saved, 2484, WideString(k.theirs));
        Run(k3428);
        EXPECT_EQ(Written(), k.appended ? Indices({0x244048}) : std::vector<uint32_t>{});
        // The saved copy's string first, the actor's under state 12; both released.
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[0], saved + 2484);
        EXPECT_EQ(copies[1], actor + 2484);
        EXPECT_EQ(copy_states[1], 12u);
        // The comparison owns both copies: it runs at state 0, so that an exception from it
        // does not destroy the saved copy's string a second time.
        EXPECT_EQ(compare_states, std::vector<uint32_t>{0});
        EXPECT_TRUE(live_copies.empty());
        if (k.appended) EXPECT_EQ(lookup_states, std::vector<uint32_t>{13});
    }
}

TEST_F(ListsTest, OneLookupPerProcessAndASlotLeftZero) {
    Fresh();
    Both(1068, 0x83);
    WriteGuestU32(actor + 1372, 5);
    Run(k2148);
    Run(k2148);
    EXPECT_EQ(Written(), Indices({0x243e18}));
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0], (std::vector<uint32_t>{mine[0x448bb8], 0x243e18, 0}));
    EXPECT_EQ(lookup_states, std::vector<uint32_t>{19});
    EXPECT_EQ(ReadGuestU32(0x4481d4), 0x40000u);
    EXPECT_EQ(getter_calls, std::vector<uint32_t>{0x500b0});
    // A lookup giving 0: the bit stays set, nothing is appended, then or later.
    Fresh();
    lookup_result_zero = true;
    WriteGuestU32(actor + 1864, 5);
    EXPECT_EQ(Run(k2044), output);
    EXPECT_EQ(Run(k2044), output);
    EXPECT_EQ(lookups.size(), 1u);
    EXPECT_EQ(ReadGuestU32(0x44822c) & 0xFF, 0x2u);
    EXPECT_EQ(ReadGuestU32(0x448224), 0u);
}

// actor3428_b over actor2148_b over the base list: 65 + 19 + 11 entries in order.
TEST_F(ListsTest, TheLongestChainAppends95InOrder) {
    AllDifferent();
    WriteGuestU32(actor + 1068, 0x83);
    WriteGuestU32(actor + 1104, 0x80);
    WriteGuestU32(saved + 1104, 0);
    WriteGuestU32(actor + 1092, 0x3);
    WriteGuestU32(saved + 1092, 0);
    for (uint32_t offset = 1800; offset < 3400; offset += 4) {
        WriteGuestU32(actor + offset, 0x0E000000 + offset);
        WriteGuestU32(saved + offset, 0x5A5A5A5A);
    }
    WriteGuestU32(actor + 2708, 0xFFFFFFFF);
    WriteGuestU32(saved + 2708, 0);
    EXPECT_EQ(Run(k3428), output + 4 * 95);
    const std::vector<uint32_t> written = Written();
    ASSERT_EQ(written.size(), 95u);
    EXPECT_EQ(ReadGuestU32(output + 4 * kOutputWords), kGuardWord);
    const std::vector<uint32_t> tail = Indices({
        0x243fd4, 0x243fbc, 0x243f90, 0x243f80, 0x243f70, 0x243f5c, 0x243f38, 0x243f1c, 0x243f04, 0x243eec,
        0x243ed8, 0x243ec4, 0x243eb8, 0x243ea0, 0x243e88, 0x243e70, 0x243e48, 0x243e2c, 0x243e18,
        0x244194, 0x24417c, 0x24416c, 0x244144, 0x244128, 0x244108, 0x2440e0, 0x2440c0, 0x244090, 0x244074,
        0x24405c});
    EXPECT_EQ(std::vector<uint32_t>(written.begin() + 65, written.end()), tail);
}

// The entries, against the primary path's elements and cursor from their join.
TEST_F(ListsTest, Actor2148BEntriesJoinTheBody) {
    constexpr uint32_t kHandler = 0x19e462;
    const uint32_t cursor = output + 8;
    auto setup = [&] {
        Fresh();
        Both(1068, 0x83);
        WriteGuestU32(actor + 1372, 5);  // field 19
    };
    // 0x770f7: eax + 0x04C48300 stored as the class record, linked, then the fields.
    setup();
    EnterBody(kHandler, cursor);
    ctx.eax = mine[0x448bb8] - 0x04C48300;
    RunEntry(0x770f7, cursor + 4);
    EXPECT_EQ(linked, std::vector<uint32_t>{0x448bb8});
    EXPECT_EQ(ReadWords(cursor, 1), Indices({0x243e18}));
    // 0x7714c: field 1 appended without its comparison.
    setup();
    EnterBody(kHandler, cursor);
    RunEntry(0x7714c, cursor + 8);
    EXPECT_EQ(ReadWords(cursor, 2), Indices({0x243fd4, 0x243e18}));
    // 0x7744d: eax against the saved copy in ecx; then field 10 on, +1068 bit 0x02 not read.
    setup();
    Both(1068, 0x80);
    WriteGuestU32(actor + 1220, 3);
    EnterBody(kHandler, cursor);
    ctx.eax = 0x0F0F;
    ctx.ecx = saved;
    RunEntry(0x7744d, cursor + 12);
    EXPECT_EQ(ReadWords(cursor, 3), Indices({0x243f04, 0x243eec, 0x243e18}));
    setup();
    EnterBody(kHandler, cursor);
    ctx.eax = ReadGuestU32(saved + 1216);
    ctx.ecx = saved;
    RunEntry(0x7744d, cursor + 4);
    // 0x776cf: edx (dl now 0x94) pushed to the slot-22 call through the vtable in eax.
    setup();
    EnterBody(kHandler, cursor);
    WriteGuestU32(actor + 1172, 0x0A000010);
    ctx.ebx = cursor;
    ctx.edx = 0x12345600;
    ctx.ecx = 0;
    ctx.eax = ReadGuestU32(map);
    RunEntry(0x776cf, cursor + 8);
    EXPECT_EQ(ReadWords(cursor, 2), Indices({0x243e70, 0x243e18}));
}

TEST_F(ListsTest, Actor2148BStrayEntryReturnsOnItsOwn) {
    PrepareCall({});
    ctx.esp -= 2;  // the two single-byte raises land on the return marker
    const uint32_t esp = ctx.esp;
    ctx.eax = 0x1111;
    ctx.ecx = 0x2222;
    ctx.edx = 0x00003300;
    const uint32_t target = AllocData(4);
    WriteGuestU8(target, 0x30);
    ctx.ebx = target - 0x90330845u;  // the address wraps onto the target
    LookupGuestFunction(0x77316)(&ctx);
    EXPECT_EQ(ctx.eax, 0x2222u);
    EXPECT_EQ(ctx.ecx, 0x1111u);
    EXPECT_EQ(ctx.edx, 0x00006600u);
    EXPECT_EQ(ctx.esp, esp + 2 + 4 + 0x7402);
    EXPECT_EQ(ReadGuestU8(target), 0x30 + 0x11);  // cl after the exchange
}

// The host-guarded lists' frame: push ebp, 8 bytes, the host guard, ebx, esi, edi.
struct HostListsTest : ListsTest {
    void EnterHost(uint32_t cursor, uint32_t name) {
        for (uint32_t i = 0; i < kOutputWords; ++i) WriteGuestU32(output + 4 * i, 0);
        PrepareCall({saved, 0x5EC0DD00, cursor, map});
        entry_head = ReadGuestU32(ctx.fs_base);
        auto push = [&](uint32_t v) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        };
        push(ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 8;
        for (uint32_t v : {0u, 0u, name, 0x10fe8u, entry_head}) push(v);
        WriteGuestU32(ctx.fs_base, ctx.esp);
        push(ctx.ebx);
        push(ctx.esi);
        push(ctx.edi);
        ctx.esi = actor;
        ctx.edi = saved;
        ctx.ebx = cursor;
    }
};

TEST_F(HostListsTest, EntriesJoinTheBodies) {
    const uint32_t cursor = output + 4;
    // 0x77a89: ecx stored at the cursor, then rows 4 on (row 3 and before not run).
    Fresh();
    Both(1068, 0x80);  // bit 0x02 clear: rows 4 to 9 run ungated from inside their group
    WriteGuestU32(actor + 2548, 0x0B000001);
    WriteGuestU32(actor + 3296, 0x0B000004);
    WriteGuestU32(actor + 3348, 11);
    EnterHost(cursor, 0x243fe8);
    ctx.ecx = 0x0C0FFEE0;
    const uint32_t raised = AllocData(4);
    WriteGuestU8(raised, 0x20);
    ctx.edx = raised - 0xB70F0044u;  // wraps onto `raised`
    ctx.eax = 0x0105;
    ctx.esi = actor - 1;  // raised by one on the way in
    RunEntry(0x77a89, cursor + 12);
    EXPECT_EQ(ReadGuestU8(raised), 0x20 + 0x05);
    EXPECT_EQ(ReadWords(cursor, 3), (std::vector<uint32_t>{0x0C0FFEE0, Index(0x244144), Index(0x24405c)}));
    // 0x77e08: row 12's guard test, lookup and append, then row 13.
    Fresh();
    WriteGuestU8(actor + 453, 3);
    WriteGuestU8(saved + 453, 3);
    WriteGuestU32(actor + 2708, 0x1);
    EnterHost(cursor, 0x243fe8);
    ctx.ecx = 0;
    const uint32_t block = (AllocData(0x1200) + 0xFF) & ~0xFFu;
    WriteGuestU8(block + 0x882, 0x31);
    ctx.eax = block;
    ctx.ebx = cursor;
    LookupGuestFunction(0x77e08)(&ctx);
    EXPECT_EQ(ReadGuestU8(block + 0x882), static_cast<uint8_t>(0x31 + guest::Hi8(cursor)));  // the byte added to
    EXPECT_EQ(ctx.eax, cursor + 8);
    EXPECT_EQ(ReadWords(cursor, 2), Indices({0x244048, 0x24402c}));
    WriteGuestU32(ctx.fs_base, entry_head);
    // 0x78000: row 2's guard test, then rows 3 on.
    Fresh();
    WriteGuestU32(actor + 1908, 7);
    EnterHost(cursor, 0x2441ac);
    LookupGuestFunction(0x78000)(&ctx);
    EXPECT_EQ(ctx.eax, cursor + 8);
    EXPECT_EQ(ReadWords(cursor, 2), Indices({0x244274, 0x2441e4}));
    WriteGuestU32(ctx.fs_base, entry_head);
    // 0x781b1: eax (after its stray add) stored at the cursor, then row 7.
    Fresh();
    WriteGuestU32(actor + 1900, 7);
    const uint32_t moved = (cursor & 0xFFFF00FFu) | 0x4200u;  // bh = 0x42 moves the cursor
    CommitGuestRange(moved & ~0xFFFu, 0x2000);
    CommitGuestRange((cursor + 0x44821415u) & ~0xFFFu, 0x2000);
    EnterHost(cursor, 0x2441ac);
    ctx.esi = actor - 1;
    ctx.eax = 0x00000010;
    ctx.cf = 1;
    ctx.ecx = 0x05;
    const uint32_t far_byte = cursor + 0x44821415u;
    WriteGuestU8(far_byte, 0x30);
    const uint8_t saved_first = ReadGuestU8(saved);
    LookupGuestFunction(0x781b1)(&ctx);
    EXPECT_EQ(ReadGuestU8(far_byte), 0x30 + 0x05);  // ebx + 0x44821415 raised by cl
    EXPECT_EQ(ReadGuestU8(saved), uint8_t(saved_first + 0x05));  // and the byte at edi
    EXPECT_EQ(ReadGuestU32(moved), 0x10u + 0x82 + 1);
    EXPECT_EQ(ReadGuestU32(moved + 4), Index(0x2441e4));
    EXPECT_EQ(ctx.eax, moved + 8);
    WriteGuestU32(ctx.fs_base, entry_head);
}

}  // namespace TW_TEST_FILE_ID
