// The guard funclets, a row per pair: the text funclet copies the caught text from its
// catch slot and throws it again from the copy with the text's throw information; the name
// funclet appends its section's name with the name format and rethrows. The fakes of the
// throw and the history record the return address each call pushes: a routine's last pair
// returns inside itself, an inner section's pair where the last pair's calls return.
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using GuardFuncletTest = EngineFixture;

struct PairRow {
    uint32_t text_funclet, name_funclet;
    int32_t catch_slot, copy_slot;
    uint32_t name_text, append_return, rethrow_return, text_throw_return;
};

// A routine's last pair: the text funclet's throw returns to the name funclet (its entry),
// the name funclet's calls 15 and 27 bytes in.
constexpr PairRow Last(uint32_t text, uint32_t name, int32_t catch_slot, int32_t copy_slot, uint32_t name_text) {
    return {text, name, catch_slot, copy_slot, name_text, name + 0xf, name + 0x1b, name};
}
// An inner section's pair: every call returns into the last pair's name funclet.
constexpr PairRow Inner(uint32_t text, uint32_t name, int32_t catch_slot, int32_t copy_slot, uint32_t name_text,
                        uint32_t append_return, uint32_t rethrow_return) {
    return {text, name, catch_slot, copy_slot, name_text, append_return, rethrow_return, rethrow_return};
}

constexpr PairRow kPairs[] = {
    Inner(0x143864, 0x143878, -0x2c, -0x64, 0x25b160, 0x143ed1, 0x143edd),
    Inner(0x143e93, 0x143ea4, -0x2c, -0x60, 0x25b140, 0x143ed1, 0x143edd),
    Last(0x143eab, 0x143ec2, -0x114, -0x68, 0x25b110),
    Last(0x1441f2, 0x144206, -0x30, -0x2c, 0x25b200),
    Last(0x1446bb, 0x1446cf, -0x28, -0x24, 0x25b254),
    Inner(0x14591c, 0x145936, -0x2c, -0x124, 0x25b720, 0x146af7, 0x146b03),
    Inner(0x14644e, 0x14646b, -0xa0, -0x10c, 0x25b688, 0x146af7, 0x146b03),
    Inner(0x1464dd, 0x1464f7, -0x78, -0x160, 0x25b664, 0x146af7, 0x146b03),
    Inner(0x146a36, 0x146a53, -0xa0, -0x118, 0x25b39c, 0x146af7, 0x146b03),
    Inner(0x146a5d, 0x146a77, -0x78, -0x138, 0x25b378, 0x146af7, 0x146b03),
    Inner(0x146a7e, 0x146a95, -0x78, -0x120, 0x25b358, 0x146af7, 0x146b03),
    Inner(0x146a9c, 0x146ab3, -0x78, -0xe8, 0x25b334, 0x146af7, 0x146b03),
    Last(0x146acb, 0x146ae8, -0x170, -0xec, 0x25b2fc),
    Last(0x146b61, 0x146b75, -0x18, -0x14, 0x25bcd0),
    Last(0x146e6c, 0x146e80, -0x18, -0x14, 0x25bd38),
    Last(0x147583, 0x14759a, -0x124, -0x20, 0x25bd70),
    Last(0x14a6a4, 0x14a6b8, -0x18, -0x14, 0x25be5c),
    Last(0x14a793, 0x14a7a7, -0x18, -0x14, 0x25be8c),
    Last(0x14bbd6, 0x14bbea, -0x3c, -0x4c, 0x25bf00),
    Inner(0x14c399, 0x14c3ad, -0x44, -0x30, 0x25bfb0, 0x14cafa, 0x14cb06),
    Inner(0x14c9f2, 0x14ca06, -0x44, -0x38, 0x25bf94, 0x14cafa, 0x14cb06),
    Inner(0x14cabf, 0x14cad0, -0x44, -0x3c, 0x25bf78, 0x14cafa, 0x14cb06),
    Last(0x14cad7, 0x14caeb, -0x48, -0x40, 0x25bf40),
    Inner(0x14d5d1, 0x14d5e5, -0x3c, -0x30, 0x25c034, 0x14d6d9, 0x14d6e5),
    Inner(0x14d69e, 0x14d6af, -0x3c, -0x34, 0x25c018, 0x14d6d9, 0x14d6e5),
    Last(0x14d6b6, 0x14d6ca, -0x40, -0x38, 0x25bfd0),
    Last(0x14e6c1, 0x14e6d8, -0x144, -0x5c, 0x25c050),
    Last(0x14f0a5, 0x14f0bc, -0xa8, -0x38, 0x25c108),
};

TEST_F(GuardFuncletTest, EveryPairRethrowsAndNamesItsSection) {
    constexpr uint32_t kFrame = kStackTop - 0x800;
    for (const PairRow& row : kPairs) {
        SCOPED_TRACE(testing::Message() << std::hex << row.text_funclet);
        // Every frame word distinct, so a slot read from a neighbour shows.
        for (uint32_t off = 4; off <= 0x200; off += 4) WriteGuestU32(kFrame - off, 0x5100D000 + off);
        const uint32_t caught = kFrame + uint32_t(row.catch_slot), copy = kFrame + uint32_t(row.copy_slot);
        const uint32_t text = 0x00CA0000 + (row.text_funclet & 0xFFFF);
        WriteGuestU32(caught, text);
        ctx.eax = ctx.ecx = ctx.edx = 0xEEEEEEEE;
        GuestThrowReachedHost t = EnterUntilThrow(row.text_funclet, kFrame, kFrame - 0x400);
        EXPECT_EQ(t.object, copy);
        EXPECT_EQ(ReadGuestU32(copy), text);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, row.text_throw_return);
        history.clear();
        t = EnterUntilThrow(row.name_funclet, kFrame, kFrame - 0x400);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], row.name_text);
        EXPECT_EQ(history[0].return_address, row.append_return);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
        EXPECT_EQ(t.return_address, row.rethrow_return);
    }
}

// The fragment at 0x146465: the copy slot's address in ecx is pushed above the throw
// information already on the stack, and the shared throw call returns to 0x146b03.
TEST_F(GuardFuncletTest, SharedThrowFragment) {
    constexpr uint32_t kFrame = kStackTop - 0x800, esp = kFrame - 0x300;
    WriteGuestU32(esp, 0x26950c);
    ctx.ecx = kFrame - 0x10c;
    ctx.eax = 0xEEEEEEEE;
    const GuestThrowReachedHost t = EnterUntilThrow(0x146465, kFrame, esp);
    EXPECT_EQ(t.object, kFrame - 0x10c);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x146b03u);
}

}  // namespace TW_TEST_FILE_ID
