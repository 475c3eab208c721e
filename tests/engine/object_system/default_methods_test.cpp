// Default methods, the vector constructor loop, the text throw and the log sink.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

// Checks small guest methods down to registers, flags and stack, since some of them are defined by
// what they leave untouched as much as by what they return. Where the starting state matters, a
// test fills ctx after PrepareCall and enters through LookupGuestFunction; elsewhere the Call
// helpers do both. The fixture's log fake records each report's return address and arguments in
// logs. Several entries lie ahead of a routine's start or inside it, and run whatever the bytes
// there do before joining it.
GUEST_REPLACED_EXTERN(0x11210, engine_log_sink);

namespace TW_TEST_FILE_ID {

constexpr uint32_t kVectorCtor = 0x11120, kThrowText = 0x111f0, kLogf = 0x2f910, kErrorDevice = 0x296194;

struct DefaultMethodsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        device = AllocData(8);
        // The reports load their device through this word, so the pointer must be in place before
        // one runs.
        WriteWords(kErrorDevice, {device});
        // Records the return address and three stack words, then pops only the return address, as
        // the caller drops the arguments. The non-zero eax tells methods that clear the result
        // from those that pass it on.
        Fake(kLogf, [this](GuestContext* c) {
            logs.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
            c->eax = 0x10600D;  // what the device call left
            c->esp += 4;
        });
    }
    uint32_t device = 0;
    std::vector<RecordedCall> logs;
};

TEST_F(DefaultMethodsTest, ResultsPopsAndFlags) {
    // kXor expects the flags of a zero result, kOrMinusOne those of 0xFFFFFFFF, and kNone the
    // seeded flags unchanged.
    enum Flags { kNone, kXor, kOrMinusOne };
    struct Case {
        // pops counts argument bytes only, without the return address.
        uint32_t address, pops, eax;
        Flags flags;
    };
    constexpr uint32_t kThis = 0x00C0DE00, kFirst = 0x0F1257;
    const Case cases[] = {
        {0x11040, 4, kThis, kNone},        {0x11050, 0, 0xFFFFFFFF, kOrMinusOne}, {0x11150, 8, 0, kXor},
        {0x11160, 4, 0, kXor},             {0x11159, 4, 0, kXor},                 {0x11190, 16, 0, kXor},
        {0x111b0, 8, kFirst, kNone},       {0x111c0, 12, kFirst, kNone},          {0x111d0, 4, kFirst, kNone},
        {0x11420, 4, 0xFFFFFFFF, kOrMinusOne}, {0x11430, 12, 0, kXor},            {0x11440, 24, 0, kXor},
        {0x11450, 20, 0, kXor},            {0x11460, 4, 0, kXor},                 {0x111a0, 12, 0x5A5A5A5A, kNone},
        {0x111e0, 4, 0x5A5A5A5A, kNone},   {0x111d9, 4, 0x5A5A5A5A, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        std::vector<uint32_t> args = {kFirst, 2, 3, 4, 5, 6};
        PrepareCall({kFirst, 2, 3, 4, 5, 6});
        ctx.ecx = kThis;
        ctx.eax = 0x5A5A5A5A;
        ctx.edx = 0x7777;
        // Seeded as the opposite of what a zero result gives, so a method that clears eax must
        // change all four, and one that touches no flags must keep them.
        ctx.zf = 0;
        ctx.sf = 1;
        ctx.cf = 1;
        ctx.pf = 0;
        LookupGuestFunction(c.address)(&ctx);
        EXPECT_EQ(ctx.eax, c.eax);
        // Six arguments take 24 bytes. A method that pops 8 therefore ends 16 bytes below the top,
        // and one that pops 24 ends exactly at it.
        EXPECT_EQ(ctx.esp, kStackTop - 24 + c.pops);
        EXPECT_EQ(ctx.ecx, kThis);
        // This method clears edx as well as eax; the other rows make no check on edx.
        if (c.address == 0x11460) EXPECT_EQ(ctx.edx, 0u);
        if (c.flags == kXor) EXPECT_TRUE(ctx.zf && ctx.pf && !ctx.sf && !ctx.cf && !ctx.of);
        if (c.flags == kOrMinusOne) EXPECT_TRUE(!ctx.zf && ctx.pf && ctx.sf && !ctx.cf && !ctx.of);
        if (c.flags == kNone) EXPECT_TRUE(!ctx.zf && ctx.sf && ctx.cf && !ctx.pf);
    }
    // The fifth argument's target is written before the fourth's: the same word ends 0.
    uint32_t a = AllocData(4), b = AllocData(4);
    WriteWords(a, {0x11});
    WriteWords(b, {0x22});
    EXPECT_EQ(CallThiscall(0x11170, kThis, {1, 2, 3, a, b}), 0u);
    // The two words combined give 0 only if both were cleared.
    EXPECT_EQ(ReadWords(a, 1)[0] | ReadWords(b, 1)[0], 0u);
    // ecx is left at the fourth argument's target, which fits its being written last.
    EXPECT_EQ(ctx.ecx, a);
    CallThiscall(0x11170, kThis, {1, 2, 3, a, a});
    EXPECT_EQ(ReadGuestU32(a), 0u);
    uint32_t record = AllocData(24);
    // The two getters return neighbouring words, at offsets 16 and 20.
    WriteWords(record + 16, {0x1616, 0x2020});
    EXPECT_EQ(CallThiscall(0x118d0, record), 0x1616u);
    EXPECT_EQ(CallThiscall(0x12470, record), 0x2020u);
}

TEST_F(DefaultMethodsTest, NotAvailableReports) {
    struct Case {
        // The return address shows which call made the report. 0x11399 and 0x113a0 share 0x113b5:
        // the earlier entry runs on into the same report.
        uint32_t address, pops, first, second, return_address;
        bool zero;
    };
    const Case cases[] = {
        {0x11300, 8, 0x22968c, 0x2296c8, 0x11315, true},   {0x11320, 12, 0x22968c, 0x2296dc, 0x11335, true},
        {0x11340, 4, 0x22968c, 0x2296f4, 0x11355, false},  {0x11360, 0, 0x22968c, 0x229704, 0x11375, false},
        {0x11380, 0, 0x22968c, 0x229720, 0x11395, false},  {0x113a0, 0, 0x22968c, 0x22973c, 0x113b5, false},
        {0x11399, 0, 0x22968c, 0x22973c, 0x113b5, false},  {0x113c0, 0, 0x22968c, 0x229764, 0x113d5, false},
        {0x113e0, 12, 0x2297f0, 0, 0x113f0, true},         {0x11400, 12, 0x229848, 0, 0x11410, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        logs.clear();
        PrepareCall({1, 2, 3});
        LookupGuestFunction(c.address)(&ctx);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].return_address, c.return_address);
        EXPECT_EQ(logs[0].args[0], device);
        EXPECT_EQ(logs[0].args[1], c.first);
        // A second value of 0 marks a report whose third stack word is not compared.
        if (c.second) EXPECT_EQ(logs[0].args[2], c.second);
        // A method that returns no result of its own leaves eax as the log call set it.
        EXPECT_EQ(ctx.eax, c.zero ? 0u : 0x10600Du);
        EXPECT_EQ(ctx.esp, kStackTop - 12 + c.pops);
    }
    // 0x1132d: and al, [eax]; push eax; the call; 12 bytes dropped; ret 12.
    uint32_t word = (AllocData(512) + 255) & ~255u;
    WriteGuestU8(word + 0x3C, 0x0F);
    logs.clear();
    PrepareCall({1, 2, 3});
    // These two words and the pushed eax are the 12 bytes dropped after the call. The return then
    // takes the three arguments, which brings esp back to the top.
    guest::PushArgs(&ctx, 0xAA, 0xBB);
    ctx.eax = word | 0x3C;
    LookupGuestFunction(0x1132d)(&ctx);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], word | 0x0C);
    EXPECT_EQ(logs[0].args[1], 0xAAu);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x11388: and al, [eax]; push the format and eax; the call; 12 bytes dropped.
    logs.clear();
    PrepareCall({});
    // With the format and eax pushed on top, this word completes the 12 bytes dropped.
    guest::Push(&ctx, 0xCC);
    ctx.eax = word | 0x3C;
    LookupGuestFunction(0x11388)(&ctx);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], word | 0x0C);
    EXPECT_EQ(logs[0].args[1], 0x22968cu);
    EXPECT_EQ(logs[0].args[2], 0xCCu);
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x11339: rol dl, 4; add [eax+0x94a19090], dl; popad; sub [eax], eax. Those bytes are
    // stub c's load of the device, so its report takes the popped eax as the device.
    uint32_t target = AllocData(16), sub_word = AllocData(4);
    WriteWords(target, {0x01});
    WriteWords(sub_word, {0x1000});
    logs.clear();
    PrepareCall({7});
    // In the order popad reads them: edi, esi, ebp, a slot it skips, ebx, edx, ecx, eax. The
    // sentinels put the preserved registers back to their expected values.
    guest::PushArgs(&ctx, kSentinelEdi, kSentinelEsi, kSentinelEbp, 0xDEAD, kSentinelEbx, 0x3, 0x4, sub_word);
    // Taking the displacement off first makes the 32-bit sum wrap round to target. dl starts as
    // 0x21, which rotated by 4 bits is 0x12.
    ctx.eax = target - 0x94a19090u;
    ctx.edx = 0x21;
    LookupGuestFunction(0x11339)(&ctx);
    EXPECT_EQ(ReadGuestU8(target), 0x13u);  // 0x01 + 0x12
    EXPECT_EQ(ReadGuestU32(sub_word), 0x1000u - sub_word);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].return_address, 0x11355u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{sub_word, 0x22968c, 0x2296f4}));
    EXPECT_EQ(ctx.eax, 0x10600Du);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
}

TEST_F(DefaultMethodsTest, VectorConstructorLoop) {
    std::vector<uint32_t> constructed;
    // Expects the loop's own return address, and returns the element's address with its low byte
    // flipped, so the final eax tells which element was built last.
    uint32_t ctor = FakeAt([&constructed](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(c->esp), 0x11144u);
        constructed.push_back(c->ecx);
        c->eax = c->ecx ^ 0xFF;
        c->esp += 4;
    });
    EXPECT_EQ(CallStdcall(kVectorCtor, {0x1000, 12, 0, ctor}), 0xFFFFFFFFu);
    EXPECT_TRUE(constructed.empty());
    EXPECT_EQ(CallStdcall(kVectorCtor, {0x1000, 12, 1, ctor}), 0x1000u ^ 0xFF);
    EXPECT_EQ(constructed, (std::vector<uint32_t>{0x1000}));
    constructed.clear();
    // The elements are 20 bytes, or 0x14, apart, so the third is at 0x2000 + 0x28.
    EXPECT_EQ(CallStdcall(kVectorCtor, {0x2000, 20, 3, ctor}), 0x2028u ^ 0xFF);
    EXPECT_EQ(constructed, (std::vector<uint32_t>{0x2000, 0x2014, 0x2028}));

    // The byte after the archive destructor runs through fill bytes into the loop.
    constructed.clear();
    uint32_t bytes = AllocData(16);
    WriteWords(bytes, {0x10});
    PrepareCall({0x3000, 4, 2, ctor});
    // The displacement wraps to bytes, where dl adds 5 to 0x10. The four loop arguments must come
    // through this untouched for both elements to be built.
    ctx.eax = bytes - 0x90909090u;
    ctx.edx = 0x05;
    LookupGuestFunction(0x11111)(&ctx);
    EXPECT_EQ(ReadGuestU8(bytes), 0x15u);
    EXPECT_EQ(constructed, (std::vector<uint32_t>{0x3000, 0x3004}));
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(DefaultMethodsTest, ThrowTextAndLogSink) {
    uint32_t text = AllocData(8);
    PrepareCall({text});
    // A guest throw arrives here as a host exception, so going past the call means that nothing
    // was thrown.
    try {
        LookupGuestFunction(kThrowText)(&ctx);
        ADD_FAILURE() << "throw_text returned";
    } catch (const GuestThrowReachedHost& t) {
        EXPECT_EQ(t.object, kStackTop - 4);  // its own argument slot
        EXPECT_EQ(ReadGuestU32(t.object), text);
        EXPECT_EQ(t.throw_info, 0x269490u);
        EXPECT_EQ(t.return_address, 0x11207u);
    }
    // The sink returns nothing: eax stays as it was.
    ctx.eax = 0xEA51CC00u;
    EXPECT_EQ(CallStdcall(guest::replaced::engine_log_sink, {text, 760}), 0xEA51CC00u);
}

}  // namespace TW_TEST_FILE_ID
