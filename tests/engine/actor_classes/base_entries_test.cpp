// The base list's entries inside its code: each entered with the frame and registers its
// comment states, against the elements and cursor of the primary path from its join. Check
// 64 (+684) differs throughout, so every join runs on to the list's end.
#include "changed_fields_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kHandler = 0x19e334, kTail = 0x2437e0;

struct BaseEntriesTest : ChangedFieldsFixture {
    void Prepare() {
        Reset();
        Both(392, 0x200);                      // check 64's gate
        WriteGuestU32(actor + 688, 0x684684);  // check 64 differs
    }
    void Enter(uint32_t cursor = 0) { EnterBody(kHandler, cursor != 0 ? cursor : output); }
    std::vector<uint32_t> At(uint32_t cursor, uint32_t n) { return ReadWords(cursor, n); }
};

TEST_F(BaseEntriesTest, Check12sGuardStoreAndNamePush) {
    Prepare();
    const uint32_t x = AllocData(16);
    WriteGuestU8(x, 0x10);
    Enter();
    ctx.eax = x;
    ctx.ecx = 0x05;
    RunEntry(0x75a84, output + 8);
    EXPECT_EQ(Written(), Indices({0x243d24, kTail}));
    EXPECT_EQ(ReadGuestU32(0x448184), x);  // eax as the guard word
    EXPECT_EQ(ReadGuestU8(x), uint8_t(0x10 + 0x05 + (x & 0xFF)));
    EXPECT_EQ(lookup_states.front(), 12u);
    // 0x75a98: 0 pushed, eax the class.
    Prepare();
    Enter();
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0);
    ctx.eax = 0x0C1A5500;
    RunEntry(0x75a98, output + 8);
    EXPECT_EQ(Written(), Indices({0x243d24, kTail}));
    ASSERT_FALSE(lookups.empty());
    EXPECT_EQ(lookups[0], (std::vector<uint32_t>{0x0C1A5500, 0x243d24, 0}));
    const uint32_t field = FieldObject(0x243d24);
    EXPECT_EQ(ReadGuestU32(0x448154), field);
}

// Check 20 (+524) differs but its gate (+392 bit 0x80000) is closed: only the entries past
// the gate list it.
TEST_F(BaseEntriesTest, Check20sTestAndBranch) {
    auto setup = [&] {
        Prepare();
        WriteGuestU32(actor + 524, 0x05240524);
    };
    for (uint32_t cf : {0u, 1u}) {
        setup();
        Enter();
        ctx.cf = cf;
        RunEntry(0x75d90, output + 4 * (cf != 0 ? 1 : 2));
        EXPECT_EQ(Written(), cf != 0 ? Indices({kTail}) : Indices({0x243c3c, kTail}));
    }
    // 0x75d8c: the carry of the byte add at edx decides.
    for (uint8_t byte : {uint8_t(0xF0), uint8_t(0x10)}) {
        setup();
        const uint32_t x = ((AllocData(0x200) + 0xFF) & ~0xFFu) | 0x20, y = AllocData(8);
        WriteGuestU32(x, 0x100);
        WriteGuestU8(y, byte);
        Enter();
        ctx.eax = x;
        ctx.edx = y;
        const uint32_t al = x & 0xFF;
        const bool carry = byte + al > 0xFF;
        RunEntry(0x75d8c, output + 4 * (carry ? 1 : 2));
        EXPECT_EQ(Written(), carry ? Indices({kTail}) : Indices({0x243c3c, kTail}));
        EXPECT_EQ(ReadGuestU32(x), 0x100 + x);
        EXPECT_EQ(ReadGuestU8(y), uint8_t(byte + al));
    }
    // 0x75d8d: no test at all; dh raised by the byte at edx + 0x6E.
    setup();
    const uint32_t x = AllocData(8), y = AllocData(0x80);
    WriteGuestU8(y + 0x6E, 0x07);
    Enter();
    ctx.eax = x;
    ctx.edx = y;
    RunEntry(0x75d8d, output + 8);
    EXPECT_EQ(Written(), Indices({0x243c3c, kTail}));
    EXPECT_EQ(ctx.edx >> 8 & 0xFF, ((y >> 8) + 7) & 0xFF);
    // 0x75d98: edx, not edi, is the saved copy.
    for (uint32_t other : {0x05240524u, 0u}) {
        setup();
        const uint32_t z = AllocData(1100);
        WriteGuestU32(z + 524, other);
        Enter();
        ctx.edx = z;
        RunEntry(0x75d98, output + 4 * (other == 0 ? 2 : 1));
        EXPECT_EQ(Written(), other == 0 ? Indices({0x243c3c, kTail}) : Indices({kTail}));
    }
}

// 0x75e60: check 21's lookup behind its getter, then 22 and 23 under +528 alone.
TEST_F(BaseEntriesTest, Check21BehindItsGetter) {
    Prepare();
    Both(1068, 0x2);
    Both(392, 0x200 | 0x400000);  // the +528 group's own test would fail
    Both(528, 0x0E0E0000);
    WriteGuestU8(actor + 984, 9);
    Enter();
    ctx.eax = 0x0C1A5500;
    RunEntry(0x75e60, output + 12);
    EXPECT_EQ(Written(), Indices({0x243c20, 0x243c08, kTail}));
    EXPECT_EQ(lookups[0], (std::vector<uint32_t>{0x0C1A5500, 0x243c20, 0}));
}

// Inside +756 = 2's branch: its checks untested, the +756 = 4 checks never reached.
TEST_F(BaseEntriesTest, InsideTheBranchOf756Is2) {
    auto setup = [&] {
        Prepare();
        Both(756, 4, 1);                         // the gated walk would take the other branch
        WriteGuestU32(actor + 840, 0x0840);       // check 35, before the entries
        WriteGuestU32(actor + 768, 0x0B768000);   // check 38
        WriteGuestU32(actor + 944, 0x0B944000);   // the array's element 0
        WriteGuestU32(actor + 820, 0x0B820000);   // check 41, of +756 = 4
        WriteGuestU32(actor + 772, 0x0B772000);   // check 36
    };
    // 0x7641b: check 36's saved reference is read from ecx before the checker's call, which
    // leaves ecx as it likes; a saved copy holding the same reference lists nothing for it.
    for (uint32_t saved_772 : {0u, 0x0B772000u}) {
        setup();
        WriteGuestU32(saved + 772, saved_772);
        Enter();
        ctx.ecx = saved;
        ctx.edx = actor;
        RunEntry(0x7641b, output + (saved_772 == 0 ? 16 : 12));
        std::vector<uint32_t> want{Index(0x243aac), Index(0x243a94), Index(kTail)};
        if (saved_772 == 0) want.insert(want.begin(), Index(0x2300fc));
        EXPECT_EQ(Written(), want) << std::hex << saved_772;
        EXPECT_EQ(log_lines.size(), 1u);
    }
    // 0x764ca: ecx stored at a cursor whose bh becomes 0x48, esi raised to the actor.
    setup();
    const uint32_t block = AllocData(0x20000);
    const uint32_t cursor = ((block + 0xFFFF) & ~0xFFFFu) + 0x4800;
    Enter(cursor);
    ctx.ebx = (cursor & ~0xFF00u) | 0x1200;
    ctx.esi = actor - 1;
    ctx.ecx = 0x00ECC0A5;
    const uint8_t first = ReadGuestU8(saved);
    LookupGuestFunction(0x764ca)(&ctx);
    EXPECT_EQ(ctx.eax, cursor + 16);
    EXPECT_EQ(At(cursor, 4), (std::vector<uint32_t>{0x00ECC0A5, Index(0x243aac), Index(0x243a94), Index(kTail)}));
    EXPECT_EQ(ReadGuestU8(saved), uint8_t(first + 0xA5));  // the byte at edi raised by cl
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), entry_head);
}

// 0x765c0, inside the array loop: al + 0x90; the pass in edx logged and listed whether or
// not its element differs, then the loop's later passes and the rest after the branches.
TEST_F(BaseEntriesTest, InsideTheArrayLoopsLogLine) {
    Prepare();
    Both(756, 4, 1);                         // the gated walk would take the other branch
    WriteGuestU32(actor + 944 + 4 * 1, 0x0B944001);  // element 1, before the pass: not listed
    WriteGuestU32(actor + 944 + 4 * 5, 0x0B944005);  // element 5, a later pass
    WriteGuestU32(actor + 820, 0x0B820000);  // check 41, of +756 = 4: not reached
    WriteGuestU32(0x4480e4, FieldObject(0x243a94));  // the array's lookup, done before the loop
    WriteGuestU32(0x448100, 0x40);
    Enter();
    ctx.eax = 0x0EAA0030;
    ctx.edx = 3;
    LookupGuestFunction(0x765c0)(&ctx);
    EXPECT_EQ(ctx.eax, output + 12);
    EXPECT_EQ(Written(), (std::vector<uint32_t>{Index(0x243a94) + 3, Index(0x243a94) + 5, Index(kTail)}));
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_EQ(log_lines[0], (std::vector<uint32_t>{0x0DE71CE0, 0x243a50, NameTextOf(FieldObject(0x243a94)), 3,
                                                   NameTextOf(actor), 0}));
    EXPECT_EQ(log_lines[1][3], 5u);
    ASSERT_EQ(lookups.size(), 1u);  // check 64's only: the array's slot is used as it is
    EXPECT_EQ(lookups[0][1], kTail);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), entry_head);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(BaseEntriesTest, TheTailOfTheMovementBranches) {
    // 0x76e5b: ecx stored, then check 64 alone.
    Prepare();
    Both(454, 2, 1);
    WriteGuestU32(actor + 1012, 0x10);  // check 63, not reached
    Enter();
    ctx.esi = actor - 1;
    ctx.ecx = 0x0060ECC0;
    ctx.eax = 0x100;
    RunEntry(0x76e5b, output + 8);
    EXPECT_EQ(Written(), (std::vector<uint32_t>{0x0060ECC0, Index(kTail)}));
    // 0x76ed2: check 62's third word, check 63 untested, check 64.
    Prepare();
    Both(454, 2, 1);  // the branch's own test would fail
    WriteGuestU32(actor + 716, 0x0716);
    WriteGuestU32(actor + 1012, 0x10);
    const uint32_t m = AllocData(0x200), m2 = AllocData(0x200);
    Enter();
    ctx.eax = m;
    ctx.ecx = m2;
    ctx.edx = 0;
    ctx.cf = 1;
    LookupGuestFunction(0x76ed2)(&ctx);
    EXPECT_EQ(ctx.eax, output + 12);
    EXPECT_EQ(Written(), Indices({0x2438fc, 0x2438ec, kTail}));
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), entry_head);
}

TEST_F(BaseEntriesTest, TheEpilogueEntries) {
    Prepare();
    Enter(0x0C0C0C00);
    ctx.ecx = entry_head;
    RunEntry(0x77084, 0x0C0C0C00);
    // 0x77088: edi and esi popped already; eax kept.
    Enter();
    ctx.esp += 8;
    ctx.esi = kSentinelEsi;
    ctx.edi = kSentinelEdi;
    ctx.ecx = entry_head;
    ctx.eax = 0x0EAA0088;
    RunEntry(0x77088, 0x0EAA0088);
    // 0x7708d: the chain head restored already; the byte at eax raised by al.
    Enter();
    ctx.esp += 8;
    ctx.esi = kSentinelEsi;
    ctx.edi = kSentinelEdi;
    WriteGuestU32(ctx.fs_base, entry_head);
    const uint32_t x = AllocData(8) | 0x3;
    WriteGuestU8(x, 0x40);
    ctx.eax = x;
    RunEntry(0x7708d, x);
    EXPECT_EQ(ReadGuestU8(x), uint8_t(0x40 + (x & 0xFF)));
}

}  // namespace TW_TEST_FILE_ID
