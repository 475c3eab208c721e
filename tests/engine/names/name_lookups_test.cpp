// The two name lookups of the object system's table and the error-device messages.
#include <gtest/gtest.h>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

struct NameLookupTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        Fake(0x13650, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 compare_returns.push_back(ReadGuestU32(c->esp));
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 return static_cast<uint32_t>(x.compare(y));  // the sign is what counts
             }));
    }
    void Table(uint32_t at, std::vector<std::u16string> names) {
        for (size_t i = 0; i < names.size(); ++i) {
            uint32_t text = AllocData(2 * names[i].size() + 2);
            WriteWideText(text, names[i]);
            WriteWords(at + 8 * i, {text, 0xC0DE0000u + static_cast<uint32_t>(i)});
        }
        WriteWords(at + 8 * names.size(), {0, 0});
    }
    std::vector<uint32_t> compare_returns;  // the return address of each wcs_compare call
    uint32_t Lookup(uint32_t routine, std::u16string name) {
        uint32_t text = AllocData(2 * name.size() + 2);
        WriteWideText(text, name);
        return CallCdecl(routine, {text});
    }
};

TEST_F(NameLookupTest, OwnNameRegistersOnceThenTheTable) {
    struct Row {
        uint32_t routine, own_text, global, registration, link, table, reg_return, link_return;
        std::u16string own;
    };
    for (const Row& r : {Row{0x19f70, 0x22ed90, 0x3850bc, 0x39c20, 0x37340, 0x2964a8, 0x19f70, 0x19fa3, u"Object"},
                         Row{0x1a000, 0x22edb4, 0x3850d8, 0x3c7c0, 0x3c880, 0x296c80, 0x1a02d, 0x1a03a, u"Class476"}}) {
        SCOPED_TRACE(r.routine);
        calls.clear();
        call_returns.clear();
        WriteWideText(r.own_text, r.own);
        FakeClass(r.global, r.registration, r.link);
        uint32_t record = Lookup(r.routine, r.own);
        ASSERT_NE(record, 0u);
        EXPECT_EQ(ReadGuestU32(r.global), record);
        EXPECT_EQ(Lookup(r.routine, r.own), record);
        EXPECT_EQ(calls.size(), 2u);  // registered and linked once
        EXPECT_EQ(call_returns, (std::vector<uint32_t>{r.reg_return, r.link_return}));
        // An empty table finds nothing else.
        WriteWords(r.table, {0, 0});
        EXPECT_EQ(Lookup(r.routine, u"Alpha"), 0u);
        Table(r.table, {u"Alpha", u"Beta", u"Gamma"});
        EXPECT_EQ(Lookup(r.routine, u"Beta"), r.table + 4 + 8);  // the value's address
        EXPECT_EQ(Lookup(r.routine, u"Gamma"), r.table + 4 + 16);
        EXPECT_EQ(Lookup(r.routine, u"beta"), 0u);  // case-sensitive
        EXPECT_EQ(Lookup(r.routine, u"Delta"), 0u);
    }
}

// The 476-byte class's lookup compares its own name returning to 0x1a013 and each table
// entry returning to 0x1a05c.
TEST_F(NameLookupTest, Object476ComparesReturnToTheirPlaces) {
    WriteWideText(0x22edb4, u"Class476");
    Table(0x296c80, {u"Alpha", u"Beta", u"Gamma"});
    EXPECT_EQ(Lookup(0x1a000, u"Gamma"), 0x296c84u + 16);
    EXPECT_EQ(compare_returns, (std::vector<uint32_t>{0x1a013, 0x1a05c, 0x1a05c, 0x1a05c}));
}

TEST_F(NameLookupTest, WalkEntryAtTheLastStep) {
    Table(0x296c80, {u"Alpha", u"Beta"});
    uint32_t name = AllocData(16);
    WriteWideText(name, u"Beta");
    // Frame as the walk leaves it: esi, edi, ebx saved; ebx = text, esi = entry, edi = index.
    PrepareCall({name});
    for (uint32_t v : {kSentinelEbx, kSentinelEdi, kSentinelEsi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ebx = name;
    ctx.esi = 0x296c88;
    ctx.edi = 1;
    ctx.zf = 0;
    LookupGuestFunction(0x1a06c)(&ctx);
    EXPECT_EQ(ctx.eax, 0x296c84u + 8);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
}

TEST_F(NameLookupTest, CoreLookupAfterTheLinkCall) {
    WriteWords(0x3850bc, {0x2e00500});
    PrepareCall({0});
    for (uint32_t v : {kSentinelEbx, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    uint32_t esp = ctx.esp;
    LookupGuestFunction(0x19fa3)(&ctx);
    EXPECT_EQ(ctx.eax, 0x2e00500u);
    EXPECT_EQ(ctx.esp, esp + 12);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
}

TEST_F(NameLookupTest, ErrorDeviceMessagesReturnOne) {
    std::vector<RecordedCall> logs;
    Fake(0x2f910, Recorder(2, &logs));
    WriteWords(0x296194, {0x2e00100});
    EXPECT_EQ(CallThiscall(0x1a120, 0x1234, {7}), 1u);
    EXPECT_EQ(CallThiscall(0x1a1b0, 0x1234, {7, 8, 9}), 1u);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x2e00100, 0x22ee40}));
    EXPECT_EQ(logs[0].return_address, 0x1a158u);
    EXPECT_EQ(logs[1].args, (std::vector<uint32_t>{0x2e00100, 0x22eed8}));
    EXPECT_EQ(logs[1].return_address, 0x1a1e8u);
    // The guard frame around the report: each routine's handler, try level 0, and 12 bytes
    // of locals under the registration, the saved esp just below the three saved registers.
    struct Frame { uint32_t handler, state, saved_esp_from_ebp, esp_from_ebp; };
    std::vector<Frame> frames;
    Fake(0x2f910, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>&) {
             frames.push_back({ReadGuestU32(c->ebp - 8), ReadGuestU32(c->ebp - 4), c->ebp - ReadGuestU32(c->ebp - 0x10),
                               c->ebp - c->esp});
             return 0u;
         }));
    CallThiscall(0x1a120, 0x1234, {7});
    CallThiscall(0x1a1b0, 0x1234, {7, 8, 9});
    ASSERT_EQ(frames.size(), 2u);
    const uint32_t handlers[2] = {0x199aa0, 0x199ab0};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(frames[i].handler, handlers[i]);
        EXPECT_EQ(frames[i].state, 0u);
        EXPECT_EQ(frames[i].saved_esp_from_ebp, 0x24u);
        EXPECT_EQ(frames[i].esp_from_ebp, 0x30u);  // the two words pushed and the return address
    }
}

TEST_F(NameLookupTest, ErrorDeviceMessageEntries) {
    std::vector<RecordedCall> logs;
    Fake(0x2f910, Recorder(2, &logs));
    WriteWords(0x296194, {0x2e00100});
    // Both entries run inside a frame that the prologue has built: enter with ebp set up
    // by hand as the prologue leaves it (old ebp, -1, handler, chain head, 12 bytes, ebx, esi, edi).
    struct Entry {
        uint32_t entry, args, text;
        bool text_pushed;
    };
    for (Entry e : {Entry{0x1a143, 1, 0x22ee40, false}, Entry{0x1a1db, 3, 0x22eed8, true}}) {
        SCOPED_TRACE(e.entry);
        logs.clear();
        PrepareCall(e.args == 1 ? std::initializer_list<uint32_t>{7} : std::initializer_list<uint32_t>{7, 8, 9});
        uint32_t ret_slot = ctx.esp;
        auto push = [this](uint32_t v) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        };
        push(kSentinelEbp);
        ctx.ebp = ctx.esp;
        push(0xFFFFFFFF);
        push(0x199aa0);
        push(ReadGuestU32(kpcr));
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= 12;
        push(kSentinelEbx);
        push(kSentinelEsi);
        push(kSentinelEdi);
        ctx.eax = 0x2e00777;  // the device the prologue loaded, not the global's value now
        if (e.text_pushed) push(e.text);
        LookupGuestFunction(e.entry)(&ctx);
        EXPECT_EQ(ctx.eax, 1u);
        EXPECT_EQ(ctx.esp, ret_slot + 4 + 4 * e.args);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x2e00777, e.text}));
    }
}

}  // namespace TW_TEST_FILE_ID
