// The per-class symbol lookups over every member's row: the class's own text, the table
// entries, an empty table, no match and letter case.
#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

struct Row {
    uint32_t entry, own_text, global, registration, link, table, entry_size;
};
constexpr Row kRows[] = {
    {0x50110, 0x23c7dc, 0x447f68, 0x71940, 0x69c80, 0x2971a0, 8},
    {0x501a0, 0x23c7fc, 0x448014, 0x738c0, 0x74eb0, 0x297588, 8},
    {0x50230, 0x23c81c, 0x447f80, 0x71dc0, 0x78b60, 0x2975d0, 8},
    {0x502c0, 0x23c844, 0x448000, 0x735c0, 0x79e80, 0x2975e8, 8},
    {0x50350, 0x23c868, 0x448004, 0x73680, 0x7bdb0, 0x297640, 8},
    {0x503e0, 0x23c894, 0x447f88, 0x71f40, 0x78c70, 0x297678, 8},
    {0x50470, 0x23c8bc, 0x447f7c, 0x71d00, 0x7b970, 0x297688, 8},
    {0x50500, 0x23c8e4, 0x447fac, 0x72600, 0x7bb90, 0x2976b0, 8},
    {0x50590, 0x23c914, 0x447f94, 0x72180, 0x74520, 0x2976c8, 8},
    {0x50620, 0x23c948, 0x448bb8, 0xc9d90, 0xc2870, 0x2976d8, 8},
    {0x506b0, 0x23c968, 0x448bc0, 0xc9f10, 0xcbff0, 0x297820, 8},
    {0x50740, 0x23c994, 0x448f90, 0xf8390, 0xf6cf0, 0x2978e8, 8},
    {0x507d0, 0x23c9c8, 0x4483b4, 0x8c4c0, 0x88380, 0x297928, 8},
    {0x50860, 0x23c9ec, 0x4483d0, 0x8e160, 0x8d6a0, 0x297a10, 12},
    {0x508f0, 0x23ca10, 0x448564, 0x907f0, 0x908a0, 0x297a00, 8},
};
constexpr uint32_t kWcsCompare = 0x13650;

std::u16string WideAt(uint32_t a) {
    std::u16string s;
    for (uint16_t c; (c = ReadGuestU16(a)) != 0; a += 2) s.push_back(static_cast<char16_t>(c));
    return s;
}

struct SymbolLookupTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kWcsCompare, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ++compares;
                 return WideAt(a[0]) == WideAt(a[1]) ? 0u : 1u;
             }));
    }
    // The member's own text and a table of three entries in the fixture's texts; the
    // tables of neighbouring members overlap, so each member's table is written in turn.
    void WriteRow(int k, const Row& r) {
        WriteWideText(r.own_text, u"Own" + std::u16string(1, u'A' + k));
        names[0] = AllocData(32), names[1] = AllocData(32), names[2] = AllocData(32);
        WriteWideText(names[0], u"Alpha");
        WriteWideText(names[1], u"Beta");
        WriteWideText(names[2], u"Beta");  // a text met twice: the first wins
        for (uint32_t i = 0; i < 3; ++i) WriteWords(r.table + r.entry_size * i, {names[i], 0xDA7A0000 + i});
        WriteWords(r.table + r.entry_size * 3, {0});
    }
    uint32_t Text(std::u16string_view t) {
        uint32_t a = AllocData(64);
        WriteWideText(a, t);
        return a;
    }
    uint32_t names[3] = {};
    int compares = 0;
};

TEST_F(SymbolLookupTest, EachMemberAnswersItsOwnTextAndItsTable) {
    for (int k = 0; k < 15; ++k) {
        const Row& r = kRows[k];
        SCOPED_TRACE(k);
        WriteRow(k, r);
        WriteWords(r.global, {0});
        std::vector<RecordedCall> registrations, links;
        const uint32_t record = 0x0C1A5500 + k * 0x100;
        Fake(r.registration, [&](GuestContext* c) {
            registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
            c->eax = record;
            c->esp += 4;
        });
        Fake(r.link, [&](GuestContext* c) {
            links.push_back({ReadGuestU32(c->esp), {ReadGuestU32(r.global)}});
            WriteGuestU32(r.global, record + 4);  // the link may replace the global: it is read again
            c->esp += 4;
        });
        // The own text registers and links once.
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"Own" + std::u16string(1, u'A' + k))}), record + 4);
        ASSERT_EQ(registrations.size(), 1u);
        EXPECT_EQ(registrations[0].args[0], 0x230498u);
        EXPECT_EQ(registrations[0].return_address, r.entry + 0x2d);
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].args[0], record);
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"Own" + std::u16string(1, u'A' + k))}), record + 4);
        EXPECT_EQ(registrations.size(), 1u);
        EXPECT_EQ(links.size(), 1u);
        // The k-th entry: the address of its payload; the first of two equal texts wins.
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"Alpha")}), r.table + 4);
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"Beta")}), r.table + r.entry_size + 4);
        // No match: every entry compared; letter case counts.
        compares = 0;
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"Gamma")}), 0u);
        EXPECT_EQ(compares, 4);
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"ALPHA")}), 0u);
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"own" + std::u16string(1, u'a' + k))}), 0u);
        // An empty table answers only the own text.
        WriteWords(r.table, {0});
        compares = 0;
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"Alpha")}), 0u);
        EXPECT_EQ(compares, 1);
        EXPECT_EQ(CallCdecl(r.entry, {Text(u"Own" + std::u16string(1, u'A' + k))}), record + 4);
    }
}

TEST_F(SymbolLookupTest, InnerEntriesRunTheRestOfTheirMember) {
    const Row& r = kRows[13];  // object2068, 12-byte entries
    WriteRow(13, r);
    WriteWords(r.global, {0});
    int links = 0;
    Fake(r.registration, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x0C1A5E00u; }));
    Fake(r.link, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) { return ++links, 0u; }));
    // From the call of the registration: the package text pushed over edi and ebx.
    PrepareCall({Text(u"x")});
    ctx.esp -= 12;
    WriteGuestU32(ctx.esp + 8, 0xB0B0B0B0), WriteGuestU32(ctx.esp + 4, 0xD1D1D1D1), WriteGuestU32(ctx.esp, 0x230498);
    LookupGuestFunction(0x50888)(&ctx);
    EXPECT_EQ(ctx.eax, 0x0C1A5E00u);
    EXPECT_EQ(ReadGuestU32(r.global), 0x0C1A5E00u);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
    EXPECT_EQ(ctx.edi, 0xD1D1D1D1u);
    // Into the table search (object132_b): esi, edi, ebx saved, edi the index, ebx the text.
    const Row& s = kRows[12];
    WriteRow(12, s);
    PrepareCall({0});
    ctx.esp -= 12;
    WriteGuestU32(ctx.esp + 8, 0xB0B0B0B0), WriteGuestU32(ctx.esp + 4, 0xD1D1D1D1), WriteGuestU32(ctx.esp, 0x51515151);
    ctx.ebx = Text(u"Beta");
    ctx.edi = 0;
    ctx.esi = 0x0BAD0000;
    LookupGuestFunction(0x50818)(&ctx);
    EXPECT_EQ(ctx.eax, s.table + 8 + 4);
    EXPECT_EQ(ctx.esi, 0x51515151u);
    EXPECT_EQ(ctx.edi, 0xD1D1D1D1u);
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
    // The same from inside object56_a's bytes, with its own table and 8-byte entries: the
    // payload address counts from the index that edi holds (2), not from 0.
    const Row& u = kRows[14];
    WriteRow(14, u);
    PrepareCall({0});
    ctx.esp -= 12;
    WriteGuestU32(ctx.esp + 8, 0xB0B0B0B0), WriteGuestU32(ctx.esp + 4, 0xD1D1D1D1), WriteGuestU32(ctx.esp, 0x51515151);
    ctx.ebx = Text(u"Beta");
    ctx.edi = 2;
    LookupGuestFunction(0x50952)(&ctx);
    EXPECT_EQ(ctx.eax, u.table + 8 * 3 + 4);  // Beta is entry 1: index 2 + 1
    EXPECT_EQ(ctx.esi, 0x51515151u);
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
}

// The remaining entries, each entered with the stack its place holds: the saved
// registers (sentinels) above eax's value or the pushed package text.
TEST_F(SymbolLookupTest, EntriesFromTheirPlaces) {
    struct Case {
        uint32_t entry;
        int member;
        std::vector<uint32_t> saved;  // top first
        uint32_t eax;
        uint32_t result;              // 0: eax as given
        bool stores_class;
    };
    constexpr uint32_t kRecord = 0x0C1A5A00, kGiven = 0x0E0E0E0E;
    const Case cases[] = {
        {0x50150, 0, {0xB0B0B0B0}, kGiven, 0, false},
        {0x5072c, 10, {0x51515151, 0xD1D1D1D1, 0xB0B0B0B0}, kGiven, 0, false},
        {0x5080d, 12, {}, kGiven, 0, false},
        {0x50811, 12, {}, kGiven, 0, false},
        {0x5089b, 13, {}, kGiven, 0, false},
        {0x50405, 5, {0x230498, 0xD1D1D1D1, 0xB0B0B0B0}, kRecord, kRecord + 4, true},
        {0x50914, 14, {0x230498, 0xD1D1D1D1, 0xB0B0B0B0}, kRecord, kRecord + 4, true},
        {0x50800, 12, {0xD1D1D1D1, 0xB0B0B0B0}, kRecord, kRecord + 4, true},
        {0x50895, 13, {0xD1D1D1D1, 0xB0B0B0B0}, kRecord, kRecord + 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entry));
        const Row& r = kRows[c.member];
        WriteWords(r.global, {c.stores_class ? 0u : kRecord});
        int links = 0;
        Fake(r.link, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                 ++links;
                 WriteGuestU32(r.global, ReadGuestU32(r.global) + 4);
                 return 0u;
             }));
        PrepareCall({0x7E870000});
        const uint32_t top = ctx.esp;
        for (auto it = c.saved.rbegin(); it != c.saved.rend(); ++it) ctx.esp -= 4, WriteGuestU32(ctx.esp, *it);
        ctx.eax = c.eax, ctx.ebx = ctx.esi = ctx.edi = 0x0BAD0BAD;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.esp, top + 4);
        EXPECT_EQ(ctx.eax, c.result ? c.result : kGiven);
        EXPECT_EQ(links, c.result ? 1 : 0);
        if (c.saved.size() > 1 || c.entry == 0x50150) {
            EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
        }
    }
    // The fill decodes run their member whole.
    WriteRow(2, kRows[2]);
    EXPECT_EQ(CallCdecl(0x5022d, {Text(u"Beta")}), kRows[2].table + 12);
    WriteRow(13, kRows[13]);
    EXPECT_EQ(CallCdecl(0x5085c, {Text(u"Beta")}), kRows[13].table + 16);
}

}  // namespace TW_TEST_FILE_ID
