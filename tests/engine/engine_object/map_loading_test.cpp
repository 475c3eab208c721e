// The map load's catch block and the early return it resumes at, entered by hand in a
// frame laid out as the routine's prologue leaves it, over fakes of the load's end, the
// counted string, the localisation and the engine's message slot.
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCatchBlock = 0x9f51d, kEarlyReturn = 0x9cc02;
constexpr uint32_t kFrameLocals = 3896;  // ebp-3908 up to the registration at ebp-12

struct MapLoadCatchTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        engine = AllocData(64);
        const uint32_t vtable = AllocData(256);
        WriteWords(engine, {vtable});
        WriteWords(vtable + 160, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       message = {ReadGuestU32(c->esp), {c->ecx, a[0], a[1], a[2]}};
                       return 0u;
                   }))});
        FakeMany({
            {0x3a3b0, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ends.push_back(ReadGuestU32(c->esp));
                 return 0u;
             })},
            {0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 assigned = {ReadGuestU32(c->esp), {c->ecx, a[0]}};
                 return c->ecx;
             })},
            {0x314b0, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 localised = {ReadGuestU32(c->esp), {a[0], a[1], a[2]}};
                 return kTitle;
             })},
            {0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 return 0u;
             })},
        });
    }
    static constexpr uint32_t kTitle = 0x0077AB10, kText = 0x0066CD20;
    uint32_t engine = 0;
    std::vector<uint32_t> ends;
    RecordedCall message, assigned, localised;
    std::vector<RecordedCall> destroyed;
};

// A thrown text ends the load, becomes the error text and is shown under the localised
// title for 6 seconds; the block gives the early return, which frees the option text and
// returns 0 with the four arguments popped and the caller's registers and chain head back.
TEST_F(MapLoadCatchTest, ACaughtTextIsShownAndTheRoutineReturnsNothing) {
    const uint32_t error_text = AllocData(12);
    PrepareCall({0x00A10001, 0, 0x00A10003, error_text});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, guest::kHostFrameHandler, kFrameLocals);
    const uint32_t ebp = ctx.ebp, saved_esp = ctx.esp;
    WriteWords(ebp - 20, {engine});
    WriteWords(ebp - 36, {kText});
    ctx.ebx = ctx.esi = ctx.edi = 0xBADBAD00;  // the body's own values
    ctx.esp -= 0x40;                           // the load's calls were deeper
    guest::Push(&ctx, 0xFE00FFF4);
    const uint32_t block_esp = ctx.esp;
    LookupGuestFunction(kCatchBlock)(&ctx);
    EXPECT_EQ(ctx.eax, kEarlyReturn);
    EXPECT_EQ(ctx.esp, block_esp + 4);
    EXPECT_EQ(ends, std::vector<uint32_t>{0x9f522});
    EXPECT_EQ(assigned.return_address, 0x9f52eu);
    EXPECT_EQ(assigned.args, (std::vector<uint32_t>{error_text, kText}));
    EXPECT_EQ(localised.return_address, 0x9f53fu);
    EXPECT_EQ(localised.args, (std::vector<uint32_t>{0x24ade8, 0x229908, 0}));
    EXPECT_EQ(message.return_address, 0x9f557u);
    EXPECT_EQ(message.args, (std::vector<uint32_t>{engine, kTitle, kText, 0x40C00000}));

    ctx.esp = ReadGuestU32(ebp - 16);
    ASSERT_EQ(ctx.esp, saved_esp);
    ctx.eax = 0x12345678;
    LookupGuestFunction(kEarlyReturn)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, kStackTop);  // return marker and 16 argument bytes popped
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].return_address, 0x9cc0au);
    EXPECT_EQ(destroyed[0].args, std::vector<uint32_t>{ebp - 76});
}

}  // namespace TW_TEST_FILE_ID
