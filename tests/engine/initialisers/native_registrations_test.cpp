// The script-native registration initialisers: the transcribed tables, a whole
// start-up in address order over an all-zero table, fill-only and repeated runs.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "guest/engine/initialisers/native_registrations.h"
#include "runtime/dispatch.h"
#include "support/guest_fixture.h"

namespace {

using guest::kCallingRegistrations;
using guest::kInlineRegistrations;
constexpr uint32_t kTable = 0x2f5b80, kFilled = 0x2fa098, kDuplicate = 0x2f9b80, kDefault = 0x1cd40;

// The registered numbers as ranges, written down independently of the tables.
std::set<int32_t> ExpectedNumbers() {
    const std::vector<std::pair<int, int>> ranges = {
        {0, 2},     {5, 11},    {13, 20},   {22, 23},   {25, 42},   {44, 47},   {50, 54},   {56, 69},
        {71, 90},   {96, 199},  {201, 356}, {384, 385}, {457, 554}, {560, 571}, {580, 582}, {600, 601},
        {630, 635}, {638, 643}, {650, 654}, {660, 665}, {667, 667}, {670, 679}, {702, 709}, {4040, 4055}};
    std::set<int32_t> out;
    for (auto [a, b] : ranges)
        for (int n = a; n <= b; ++n) out.insert(n);
    return out;
}

struct Initialiser {
    uint32_t address;
    int32_t number;
    uint32_t handler_variable, result_byte;  // result byte 0: inline form
};

std::vector<Initialiser> AllInAddressOrder() {
    std::vector<Initialiser> all;
    for (const auto& r : kInlineRegistrations) all.push_back({r.initialiser, r.number, r.handler_variable, 0});
    for (const auto& r : kCallingRegistrations)
        all.push_back({r.initialiser, r.number, r.handler_variable, r.result_byte});
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.address < b.address; });
    return all;
}

TEST(NativeRegistrationTables, CountsNumbersAndAddresses) {
    EXPECT_EQ(std::size(kInlineRegistrations), 261u);
    EXPECT_EQ(std::size(kCallingRegistrations), 309u);
    std::vector<int32_t> numbers;
    int fill_only = 0, minus_one = 0;
    for (const auto& r : kInlineRegistrations) (r.number < 0 ? fill_only++ : (numbers.push_back(r.number), 0));
    for (const auto& r : kCallingRegistrations) (r.number < 0 ? minus_one++ : (numbers.push_back(r.number), 0));
    EXPECT_EQ(fill_only, 7);
    EXPECT_EQ(minus_one, 47);
    std::set<int32_t> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers.size(), distinct.size()) << "a number registered twice";
    EXPECT_EQ(distinct.size(), 516u);
    EXPECT_EQ(*distinct.rbegin(), 4055);
    EXPECT_EQ(distinct, ExpectedNumbers());
    // The inline run ends at 0x1abfa0 with its handler words consecutive from 0x296c90;
    // the calling form lies at 0x1ac1d0..0x1aea00 with distinct words and result bytes.
    EXPECT_EQ(kInlineRegistrations[0].initialiser, 0x1a5f90u);
    EXPECT_EQ(kInlineRegistrations[260].initialiser, 0x1abfa0u);
    for (uint32_t k = 0; k < 261; ++k) EXPECT_EQ(kInlineRegistrations[k].handler_variable, 0x296c90 + 4 * k);
    EXPECT_EQ(kCallingRegistrations[0].initialiser, 0x1ac1d0u);
    EXPECT_EQ(kCallingRegistrations[308].initialiser, 0x1aea00u);
    std::set<uint32_t> variables, bytes, addresses;
    for (const auto& r : kCallingRegistrations) {
        EXPECT_TRUE(r.handler_variable >= 0x297170 && r.handler_variable <= 0x29b000) << std::hex << r.initialiser;
        variables.insert(r.handler_variable);
        bytes.insert(r.result_byte);
        addresses.insert(r.initialiser);
    }
    EXPECT_EQ(variables.size(), 309u);
    EXPECT_EQ(bytes.size(), 309u);
    EXPECT_EQ(addresses.size(), 309u);
    // Spot rows that the entries inside initialisers rely on.
    EXPECT_EQ(kInlineRegistrations[58].initialiser, 0x1a7530u);
    EXPECT_EQ(kInlineRegistrations[58].number, 85);
    EXPECT_EQ(kInlineRegistrations[58].handler_variable, 0x296d78u);
    EXPECT_EQ(kCallingRegistrations[262].initialiser, 0x1ae320u);
    EXPECT_EQ(kCallingRegistrations[262].number, 473);
    EXPECT_EQ(kCallingRegistrations[262].handler_variable, 0x297f44u);
    EXPECT_EQ(kCallingRegistrations[262].result_byte, 0x448f96u);
}

class NativeRegistrationsTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // The table, its flag and the taken-slot record start zeroed, as start-up leaves
        // them: an earlier test's run leaves a taken slot's number recorded.
        for (uint32_t n = 0; n < 4096; ++n) WriteWords(kTable + 4 * n, {0});
        WriteWords(kFilled, {0});
        WriteWords(kDuplicate, {0});
        // A distinctive handler per variable, and result bytes that show the store.
        for (const auto& i : AllInAddressOrder()) {
            WriteWords(i.handler_variable, {HandlerOf(i.handler_variable)});
            if (i.result_byte != 0) Write8(i.result_byte, 0xEE);
        }
    }
    static uint32_t HandlerOf(uint32_t variable) { return 0x00C00000 + (variable & 0xFFFFF); }
    void Run(uint32_t address) {
        CallCdecl(address);
        ASSERT_EQ(ctx.esp, kStackTop) << std::hex << address;
        ASSERT_EQ(ctx.edi, kSentinelEdi) << std::hex << address;
        ASSERT_EQ(ctx.ebx, kSentinelEbx);
        ASSERT_EQ(ctx.esi, kSentinelEsi);
    }
    static void Write8(uint32_t a, uint8_t v) { WriteGuestU8(a, v); }
};

TEST_F(NativeRegistrationsTest, WholeStartUpInAddressOrder) {
    std::map<uint32_t, uint32_t> expected;
    for (const auto& i : AllInAddressOrder()) {
        Run(i.address);
        if (i.number >= 0) expected[i.number] = HandlerOf(i.handler_variable);
        if (i.result_byte != 0) ASSERT_EQ(ReadGuestU8(i.result_byte), 0u) << std::hex << i.address;
    }
    EXPECT_EQ(ReadGuestU32(kFilled), 1u);
    EXPECT_EQ(ReadGuestU32(kDuplicate), 0u);
    for (uint32_t n = 0; n < 4096; ++n) {
        auto it = expected.find(n);
        ASSERT_EQ(ReadGuestU32(kTable + 4 * n), it == expected.end() ? kDefault : it->second) << n;
    }
    for (uint32_t n : {3u, 4u, 12u, 4056u, 4095u}) EXPECT_EQ(ReadGuestU32(kTable + 4 * n), kDefault) << n;
    EXPECT_EQ(ReadGuestU32(kTable + 4 * 4040), ReadGuestU32(0x297e44));
}

// Each initialiser run alone on an all-zero table registers its own number from its own
// handler variable and clears its own result byte. The cases are written down from the
// registration rows (the first of every row, the last of some, and the single rows at
// both ends), not taken from the generated tables.
TEST_F(NativeRegistrationsTest, EachRowsInitialiserAloneRegistersItsOwnNative) {
    const Initialiser cases[] = {
        {0x1a5f90, 0, 0x296c90, 0},        {0x1a66f0, 20, 0x296ce0, 0},       {0x1a6e70, 44, 0x296d30, 0},
        {0x1a75f0, 86, 0x296d80, 0},       {0x1a7d70, 140, 0x296dd0, 0},      {0x1a84f0, 160, 0x296e20, 0},
        {0x1a8c70, 178, 0x296e70, 0},      {0x1a93f0, 195, 0x296ec0, 0},      {0x1a9b70, 213, 0x296f10, 0},
        {0x1aa2f0, 320, 0x296f60, 0},      {0x1aaa70, 323, 0x296fb0, 0},      {0x1ab1f0, 254, 0x297000, 0},
        {0x1ab940, 109, 0x297050, 0},      {0x1abfa0, 47, 0x2970a0, 0},       {0x1ab6a0, 102, 0x297034, 0},
        {0x1ac1d0, -1, 0x297170, 0x385118}, {0x1ac260, 292, 0x297a50, 0x3956ac},
        {0x1ac2a0, 464, 0x297b14, 0x4483b8}, {0x1ac3c0, 469, 0x297b38, 0x4483c1},
        {0x1ac500, 487, 0x297b60, 0x4483cb}, {0x1ac520, -1, 0x297b64, 0x4483d4},
        {0x1ac5a0, 552, 0x297b74, 0x448744}, {0x1ac840, 512, 0x297bc8, 0x448759},
        {0x1acae0, 204, 0x297c1c, 0x44876e}, {0x1acd80, 313, 0x297c70, 0x448783},
        {0x1ad020, 340, 0x297cc4, 0x448798}, {0x1ad2c0, 4047, 0x297d18, 0x4487ad},
        {0x1ad560, 493, 0x297d6c, 0x4487c2}, {0x1ad800, 523, 0x297dc0, 0x4487d7},
        {0x1adaa0, -1, 0x297e14, 0x4487ec}, {0x1add40, -1, 0x297e68, 0x448801},
        {0x1adfa0, 308, 0x297eb4, 0x448814}, {0x1adfc0, 709, 0x297eb8, 0x448820},
        {0x1ae0a0, 528, 0x297ee0, 0x448bc4}, {0x1ae200, -1, 0x297f1c, 0x448c2c},
        {0x1ae220, 4044, 0x297f20, 0x448c78}, {0x1ae240, 384, 0x297f24, 0x448f88},
        {0x1ae2e0, 472, 0x297f3c, 0x448f94}, {0x1ae320, 473, 0x297f44, 0x448f96},
        {0x1ae4e0, 641, 0x29ae54, 0x449a81}, {0x1ae5e0, 642, 0x29af70, 0x449ace},
        {0x1ae920, -1, 0x29afd8, 0x449acb}, {0x1ae940, 631, 0x29afe8, 0x449abd},
        {0x1aea00, 702, 0x29b000, 0x449afd},
    };
    for (const auto& c : cases) {
        WriteWords(kFilled, {0});
        WriteWords(kDuplicate, {0});
        for (uint32_t n = 0; n < 4096; ++n) WriteWords(kTable + 4 * n, {0});
        WriteWords(c.handler_variable, {HandlerOf(c.handler_variable)});
        if (c.result_byte != 0) Write8(c.result_byte, 0xEE);
        Run(c.address);
        std::vector<uint32_t> expected(4096, kDefault);
        if (c.number >= 0) expected[c.number] = HandlerOf(c.handler_variable);
        EXPECT_EQ(ReadWords(kTable, 4096), expected) << std::hex << c.address;
        EXPECT_EQ(ReadGuestU32(kFilled), 1u) << std::hex << c.address;
        if (c.result_byte != 0) EXPECT_EQ(ReadGuestU8(c.result_byte), 0u) << std::hex << c.address;
    }
}

// A fill-only initialiser (inline, then calling with -1) fills the table and sets the
// flag; the first initialiser run again wipes every other registration.
TEST_F(NativeRegistrationsTest, FillOnlyAndRefill) {
    for (uint32_t first : {0x1ab430u, 0x1ac1d0u}) {
        WriteWords(kFilled, {0});
        for (uint32_t n = 0; n < 4096; ++n) WriteWords(kTable + 4 * n, {0});
        Run(first);
        EXPECT_EQ(ReadGuestU32(kFilled), 1u);
        EXPECT_EQ(ReadWords(kTable, 4096), std::vector<uint32_t>(4096, kDefault)) << std::hex << first;
    }
    EXPECT_EQ(ReadGuestU8(0x385118), 0u);
    Run(0x1a5f90);
    Run(0x1a5fe0);   // native 1
    Run(0x1ac260);   // native 292
    Run(0x1a5f90);
    std::vector<uint32_t> only_zero(4096, kDefault);
    only_zero[0] = HandlerOf(0x296c90);
    EXPECT_EQ(ReadWords(kTable, 4096), only_zero);
    EXPECT_EQ(ReadGuestU32(kDuplicate), 0u);  // native 0 found its slot free again
}

// The calling form pushes the handler variable's address, then the number (-1 as a full
// word), and its call returns 15 bytes in: the words stay below the caller's stack.
TEST_F(NativeRegistrationsTest, CallingFormPushesAndReturnsInsideTheInitialiser) {
    for (uint32_t index : {0u, 1u, 262u, 308u}) {  // -1, 292, 473, 702
        const auto& row = kCallingRegistrations[index];
        SCOPED_TRACE(row.initialiser);
        Run(row.initialiser);
        uint32_t entry_esp = kStackTop - 4;
        EXPECT_EQ(ReadWords(entry_esp - 12, 3),
                  (std::vector<uint32_t>{row.initialiser + 15, static_cast<uint32_t>(row.number), row.handler_variable}));
    }
}

// A taken slot records its number and is replaced; native 0's record reads as none.
TEST_F(NativeRegistrationsTest, TakenSlotsAreRecordedAndReplaced) {
    Run(0x1a5f90);
    for (uint32_t address : {0x1a5fe0u, 0x1ac260u}) {
        uint32_t number = address == 0x1a5fe0 ? 1 : 292, variable = address == 0x1a5fe0 ? 0x296c94 : 0x297a50;
        Run(address);
        WriteWords(variable, {0x00D0D0D0 + number});
        Run(address);
        EXPECT_EQ(ReadGuestU32(kDuplicate), number);
        EXPECT_EQ(ReadGuestU32(kTable + 4 * number), 0x00D0D0D0 + number);
    }
    WriteWords(kDuplicate, {0});
    WriteWords(kFilled, {1});
    ctx.eax = 0;
    WriteWords(0x296c90, {0x00ABCDEF});
    Run(0x1a5f90);  // fills first, so slot 0 is free again
    Run(0x1a5fe0);
    Run(0x1a5fe0);
    EXPECT_EQ(ReadGuestU32(kDuplicate), 1u);
}

// Entries inside initialisers: the store after a call, the refill that pops a word it
// did not push, and the registration reached through two spurious instructions.
TEST_F(NativeRegistrationsTest, EntriesInsideInitialisers) {
    ctx.eax = 0x12345600;
    Write8(0x4483c1, 0xEE);
    PrepareCall({});
    ctx.eax = 0x12345600;
    LookupGuestFunction(0x1ac3d2)(&ctx);
    EXPECT_EQ(ReadGuestU8(0x4483c1), 0u);

    WriteWords(kFilled, {2});  // set, yet the entry fills and stores 1
    WriteWords(kTable + 4 * 3, {0});
    WriteWords(kTable + 4 * 4095, {0});
    PrepareCall({0x0ED1});  // the word above the return address becomes edi
    LookupGuestFunction(0x1ab6b0)(&ctx);
    EXPECT_EQ(ctx.edi, kHostCallReturnMarker);
    EXPECT_EQ(ReadGuestU32(kFilled), 1u);
    EXPECT_EQ(ReadGuestU32(kTable + 4 * 102), HandlerOf(0x297034));
    EXPECT_EQ(ReadGuestU32(kTable + 4 * 3), kDefault);
    EXPECT_EQ(ReadGuestU32(kTable + 4 * 4095), kDefault);

    uint32_t counter = AllocData(16), cell = AllocData(16);
    PrepareCall({});
    ctx.ebx = counter - 0x95a208c4u;
    ctx.eax = (cell + 0x3d + 1) / 2;  // eax + eax - 0x3d is cell + 1, inside the cell's block
    uint32_t pop_target = 2 * ctx.eax - 0x3d;
    WriteWords(counter, {41});
    LookupGuestFunction(0x1ae30e)(&ctx);
    EXPECT_EQ(ReadGuestU32(counter), 42u);
    EXPECT_EQ(ReadGuestU32(pop_target), kHostCallReturnMarker);
    EXPECT_EQ(ReadGuestU32(kTable + 4 * 473), HandlerOf(0x297f44));
    EXPECT_EQ(ReadGuestU8(0x448f96), 0u);
}

// Inside native 85's load of the default handler: inc eax, then int 1 at 0x1a753a, which
// ends the process.
TEST_F(NativeRegistrationsTest, EntryInsideTheLoadRaisesInterruptOne) {
    PrepareCall({});
    ctx.eax = 0x1234;
    EXPECT_DEATH(LookupGuestFunction(0x1a7539)(&ctx), "software interrupt 01 at 001A753A");
}

}  // namespace
