// The guarded wide-text routines through the guest runtime's real frame handler: their
// scope tables come from the image, and a fault raised inside the runtime routine that a
// body calls runs the row's filter and handler, which return 0 with the caller's stack
// and registers. The runtime routines are fakes here, so that they can raise.
#include <vector>

#include "kernel/kernel_exports.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kCopyWide = 0x17ed3c, kLengthWide = 0x17ede0;
constexpr uint32_t kWcscpy = 0x18eee1, kWcslen = 0x18ee21;

class GuardedTextTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        SetUpKernelForExceptions(AllocData(16));
        // Each routine's one-row scope table, at its own address in the image.
        WriteWords(0x263370, {0xFFFFFFFF, 0x17ed5f, 0x17ed63});
        WriteWords(0x263390, {0xFFFFFFFF, 0x17ee05, 0x17ee09});
        // Tables of the wrong routine at the neighbouring addresses: taking one of them
        // enters the other routine's handler, which removes the wrong argument bytes.
        WriteWords(0x263380, {0xFFFFFFFF, 0x17ee05, 0x17ee09});
        WriteWords(0x263360, {0xFFFFFFFF, 0x17ee05, 0x17ee09});
        auto runtime_routine = [this](uint32_t result) {
            return [this, result](GuestContext* c) {
                calls.push_back({ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
                // The body runs in try level 0 of its frame.
                levels.push_back(ReadGuestU32(c->ebp - 4));
                if (raise) {
                    c->esp -= 80;
                    const uint32_t record = c->esp;
                    WriteWords(record, {0xC0000005, 0, 0, 0x18ee30, 0});
                    guest::Push(c, record);
                    guest::Push(c, 0x18ee35);
                    CallGuestIndirect(c, 0xFE00012E);  // RtlRaiseException: does not come back
                    ADD_FAILURE() << "the raise returned";
                }
                c->eax = result;
                c->esp += 4;  // cdecl
            };
        };
        Fake(kWcscpy, runtime_routine(0x7A11));
        Fake(kWcslen, runtime_routine(0x1234));
    }
    struct RuntimeCall {
        uint32_t ret, first, second;
    };
    std::vector<RuntimeCall> calls;
    std::vector<uint32_t> levels;
    bool raise = false;
};

TEST_F(GuardedTextTest, BodiesCallTheRuntimeInTryLevelZero) {
    const uint32_t to = AllocData(16), from = AllocData(16);
    EXPECT_EQ(CallStdcall(kCopyWide, {to, from}), 0x7A11u);  // the runtime's result, unchanged
    EXPECT_EQ(CallStdcall(kLengthWide, {from}), 0x1234u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, to);
    EXPECT_EQ(calls[0].second, from);
    EXPECT_EQ(calls[1].first, from);
    EXPECT_EQ(levels, (std::vector<uint32_t>{0, 0}));
    // A null text never reaches the runtime.
    EXPECT_EQ(CallStdcall(kLengthWide, {0}), 0u);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(GuardedTextTest, AFaultInTheBodyReturnsZeroWithTheCallersStack) {
    raise = true;
    const uint32_t to = AllocData(16), from = AllocData(16);
    // CallStdcall checks esp (8 or 4 argument bytes removed), the saved registers and
    // that the chain head is back to what it was.
    EXPECT_EQ(CallStdcall(kCopyWide, {to, from}), 0u);
    EXPECT_EQ(CallStdcall(kLengthWide, {from}), 0u);
    EXPECT_EQ(calls.size(), 2u);
    // The routines are usable again after a fault.
    raise = false;
    EXPECT_EQ(CallStdcall(kLengthWide, {from}), 0x1234u);
}

}  // namespace
