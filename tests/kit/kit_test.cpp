// The kit: flags, shifts, x87 conversions and compares against the host processor;
// division faults; memory wrap; calls, guard frames, jump tables and yields through
// the small guest functions of kit_guest.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "gpu/nv2a.h"
#include "kernel/run_lock.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace guest;

// ---- the host's flags ----
enum class Op { kAdd, kSub, kAnd, kInc, kDec, kShl, kShr, kSar, kAdc, kSbb };
constexpr uint32_t kArithFlags = 0x8D5;  // CF PF AF ZF SF OF

uint32_t HostFlags32(Op op, uint32_t a, uint32_t b, uint32_t carry_in, uint32_t* result) {
    uint64_t flags = 0;
    uint32_t r = a;
    uint8_t count = static_cast<uint8_t>(b);
    uint64_t cf_in = carry_in;
    switch (op) {
        case Op::kAdd: asm("addl %2, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "r"(b) : "cc"); break;
        case Op::kSub: asm("subl %2, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "r"(b) : "cc"); break;
        case Op::kAnd: asm("andl %2, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "r"(b) : "cc"); break;
        case Op::kInc: asm("stc\n\tincl %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : : "cc"); break;
        case Op::kDec: asm("clc\n\tdecl %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : : "cc"); break;
        case Op::kShl: asm("addl $0, %0\n\tshll %%cl, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "c"(count) : "cc"); break;
        case Op::kShr: asm("addl $0, %0\n\tshrl %%cl, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "c"(count) : "cc"); break;
        case Op::kSar: asm("addl $0, %0\n\tsarl %%cl, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "c"(count) : "cc"); break;
        case Op::kAdc: asm("btq $0, %3\n\tadcl %2, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "r"(b), "r"(cf_in) : "cc"); break;
        case Op::kSbb: asm("btq $0, %3\n\tsbbl %2, %0\n\tpushfq\n\tpopq %1" : "+r"(r), "=r"(flags) : "r"(b), "r"(cf_in) : "cc"); break;
    }
    *result = r;
    return static_cast<uint32_t>(flags);
}

TEST(KitFlags, MatchHostFlagsForAddSubLogicIncDecAndShifts) {
    const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0x0F0F0F10};
    const uint32_t counts[] = {1, 2, 4, 31, 32, 33};  // 32 masks to 0: the flags stay
    for (uint32_t a : values) {
        for (uint32_t b : values) {
            for (Op op : {Op::kAdd, Op::kSub, Op::kAnd, Op::kAdc, Op::kSbb}) {
                for (uint32_t carry : {0u, 1u}) {
                    GuestContext c{};
                    uint32_t host_r;
                    uint32_t host = HostFlags32(op, a, b, carry, &host_r) & kArithFlags;
                    uint32_t r = op == Op::kAdd   ? FlagsAdd<uint32_t>(&c, a, b)
                                 : op == Op::kSub ? FlagsSub<uint32_t>(&c, a, b)
                                 : op == Op::kAnd ? FlagsLogic<uint32_t>(&c, a & b)
                                 : op == Op::kAdc ? FlagsAdd<uint32_t>(&c, a, b, carry)
                                                  : FlagsSub<uint32_t>(&c, a, b, carry);
                    uint32_t mine = FlagsImage(&c) & kArithFlags;
                    if (op == Op::kAnd) host &= ~0x10u;  // AF is undefined after logic
                    EXPECT_EQ(r, host_r);
                    EXPECT_EQ(mine, host) << int(op) << " " << std::hex << a << " " << b << " " << carry;
                }
            }
        }
        for (Op op : {Op::kInc, Op::kDec}) {
            GuestContext c{};
            c.cf = op == Op::kInc;  // the host side sets CF the same way before the instruction
            uint32_t host_r;
            uint32_t host = HostFlags32(op, a, 0, 0, &host_r) & kArithFlags;
            uint32_t r = op == Op::kInc ? FlagsInc<uint32_t>(&c, a) : FlagsDec<uint32_t>(&c, a);
            EXPECT_EQ(r, host_r);
            EXPECT_EQ(FlagsImage(&c) & kArithFlags, host) << int(op) << " " << std::hex << a;
        }
        for (uint32_t n : counts) {
            for (Op op : {Op::kShl, Op::kShr, Op::kSar}) {
                GuestContext c{};
                FlagsAdd<uint32_t>(&c, a, 0);  // the flags an add $0 leaves, as on the host side
                uint32_t host_r;
                uint32_t host = HostFlags32(op, a, n, 0, &host_r) & kArithFlags;
                uint32_t r = op == Op::kShl   ? FlagsShl<uint32_t>(&c, a, n)
                             : op == Op::kShr ? FlagsShr<uint32_t>(&c, a, n)
                                              : FlagsSar<uint32_t>(&c, a, n);
                uint32_t mask = kArithFlags & ~0x10u;  // AF undefined after shifts
                if ((n & 31) != 1) mask &= ~0x800u;    // OF defined for a count of 1 only
                EXPECT_EQ(r, host_r) << int(op) << " " << std::hex << a << " " << n;
                EXPECT_EQ(FlagsImage(&c) & mask, host & mask) << int(op) << " " << std::hex << a << " " << n;
            }
        }
    }
}

TEST(KitFlags, ByteAndWordFlagsAndConditions) {
    GuestContext c{};
    EXPECT_EQ(FlagsAdd<uint8_t>(&c, 0x7F, 1), 0x80);
    EXPECT_TRUE(c.of && c.sf && !c.cf && c.af);
    EXPECT_EQ(FlagsSub<uint16_t>(&c, 0, 1), 0xFFFF);
    EXPECT_TRUE(c.cf && c.sf && !c.of);
    EXPECT_TRUE(CondB(&c) && CondL(&c) && CondLE(&c) && !CondE(&c));
    // POPFD then PUSHFD keeps a changed ID bit; bits 1 and 9 read as 1.
    LoadFlagsImage(&c, 0x00200400 | 0x41);
    EXPECT_EQ(c.df, 1u);
    EXPECT_EQ(FlagsImage(&c), 0x00200400u | 0x41u | 0x202u);
}

TEST(KitValues, ShiftsMaskTheirCountAsX86) {
    EXPECT_EQ(Shl<uint32_t>(1, 33), 2u);
    EXPECT_EQ(Shr<uint32_t>(0x80000000, 63), 1u);
    EXPECT_EQ(Sar<uint32_t>(0x80000000, 31), 0xFFFFFFFFu);
    EXPECT_EQ(Shl<uint8_t>(0x81, 9), 0);  // an 8-bit shift by 9 is not masked to 1
    EXPECT_EQ(Sar<uint8_t>(0x80, 20), 0xFF);
    EXPECT_EQ(Rol32(0x80000001, 33), 3u);
    EXPECT_EQ(Sx8(0x80), 0xFFFFFF80u);
    EXPECT_EQ(Sx16(0x7FFF), 0x7FFFu);
    uint32_t r = 0x11223344;
    SetHi8(r, 0xAB);
    SetLo8(r, 0xCD);
    EXPECT_EQ(r, 0x1122ABCDu);
}


// The signed division built without the guest's faults: wherever the host processor's IDIV
// gives a result it gives the same quotient and remainder (truncated toward zero, the
// remainder with the dividend's sign); INT_MIN / -1, the one quotient that overflows, wraps to
// INT_MIN with remainder 0; a 0 divisor gives 0 and 0.
TEST(KitValues, IdivNoOverflowMatchesTheProcessorWhereItDoesNotFault) {
    const auto processor = [](uint32_t dividend, uint32_t divisor) {
        uint32_t quotient = dividend, remainder;
        asm("cltd\n\tidivl %2" : "+a"(quotient), "=&d"(remainder) : "r"(divisor) : "cc");
        return std::pair{quotient, remainder};
    };
    const uint32_t edges[] = {0, 1, 2, 3, 7, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFF9, 0x7FFFFFFF, 0x80000000, 0x80000001};
    std::mt19937 rng(0x1d1f);
    std::vector<std::pair<uint32_t, uint32_t>> cases;
    for (uint32_t a : edges)
        for (uint32_t b : edges) cases.push_back({a, b});
    for (int n = 0; n < 4000; ++n) {
        const uint32_t a = static_cast<uint32_t>(rng()), b = static_cast<uint32_t>(rng());
        cases.push_back({a, n % 2 ? b : b >> (rng() % 32)});   // small divisors too
    }
    for (const auto& [a, b] : cases) {
        if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) continue;
        const SignedDivision got = IdivNoOverflow(a, b);
        const auto [quotient, remainder] = processor(a, b);
        ASSERT_EQ(got.quotient, quotient) << std::hex << a << " / " << b;
        ASSERT_EQ(got.remainder, remainder) << std::hex << a << " % " << b;
    }
    EXPECT_EQ(IdivNoOverflow(0x80000000, 0xFFFFFFFF).quotient, 0x80000000u);
    EXPECT_EQ(IdivNoOverflow(0x80000000, 0xFFFFFFFF).remainder, 0u);
    EXPECT_EQ(IdivNoOverflow(0x12345678, 0).quotient, 0u);
    EXPECT_EQ(IdivNoOverflow(0x12345678, 0).remainder, 0u);
}
// The word of a float passed by value: a double rounds as the x87's single-precision store
// rounds it (round to nearest); an f32 keeps its bits, a signalling NaN too.
TEST(KitValues, F32WordRoundsAsTheX87StoreAndKeepsAnF32sBits) {
    std::mt19937_64 random(0xF32);
    for (int i = 0; i < 4000; ++i) {
        uint64_t bits = random();
        if (i % 4 == 0) bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t{0x380 + random() % 0xFF} << 52);
        double v;
        std::memcpy(&v, &bits, 8);
        if (v != v) continue;  // the x87 store keeps a NaN's payload differently from the host's conversion
        uint32_t host;
        asm volatile("fldl %1\n\tfstps %0" : "=m"(host) : "m"(v));
        ASSERT_EQ(F32Word(v), host) << std::hexfloat << v;
    }
    const uint32_t signalling = 0x7F800123;
    float f;
    std::memcpy(&f, &signalling, 4);
    EXPECT_EQ(F32Word(f), signalling);
    EXPECT_EQ(F32Word(-0.0), 0x80000000u);
}

// ---- x87 conversions and compares against the host ----
uint32_t HostFistp32(double v, uint16_t control) {
    int32_t out;
    uint16_t saved;
    asm volatile("fnstcw %1\n\tfldcw %3\n\tfldl %2\n\tfistpl %0\n\tfldcw %1"
                 : "=m"(out), "=m"(saved) : "m"(v), "m"(control));
    return static_cast<uint32_t>(out);
}
uint64_t HostFistp64(double v, uint16_t control) {
    int64_t out;
    uint16_t saved;
    asm volatile("fnstcw %1\n\tfldcw %3\n\tfldl %2\n\tfistpll %0\n\tfldcw %1"
                 : "=m"(out), "=m"(saved) : "m"(v), "m"(control));
    return static_cast<uint64_t>(out);
}
uint16_t HostFcomStatus(double a, double b) {
    uint16_t sw;
    asm volatile("fldl %2\n\tfldl %1\n\tfucompp\n\tfnstsw %0" : "=m"(sw) : "m"(a), "m"(b));
    return sw;
}

TEST(KitX87, IntegerStoresFollowTheRoundingControlLikeTheHost) {
    const double values[] = {0.5, 1.5, 2.5, -0.5, -1.5, -2.7, 3.2, 2147483647.4, 2147483647.6, -2147483648.4,
                             -2147483649.0, 1e20, -1e20, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 9.3e18, -9.3e18};
    for (uint16_t rc = 0; rc < 4; ++rc) {
        GuestContext c{};
        c.fpu_control = static_cast<uint16_t>(0x37F | rc << 10);
        for (double v : values) {
            EXPECT_EQ(FpuToInt32(&c, v), HostFistp32(v, c.fpu_control)) << v << " rc " << rc;
            EXPECT_EQ(FpuToInt64(&c, v), HostFistp64(v, c.fpu_control)) << v << " rc " << rc;
        }
    }
}

TEST(KitX87, CompareStatusBitsLikeTheHost) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double pairs[][2] = {{1, 2}, {2, 1}, {3, 3}, {-0.0, 0.0}, {nan, 1}, {1, nan}};
    for (auto& p : pairs) {
        GuestContext c{};
        c.fpu_status = 0x0020;
        FpuCompare(&c, p[0], p[1]);
        EXPECT_EQ(c.fpu_status & 0x4500, HostFcomStatus(p[0], p[1]) & 0x4500) << p[0] << " " << p[1];
        EXPECT_EQ(c.fpu_status & 0x20, 0x20);
    }
    GuestContext c{};
    c.top = 6;
    c.fpu_status = 0x4100;
    EXPECT_EQ(Fnstsw(&c), 0x4100 | 6 << 11);
}

TEST(KitX87, StackPushPopAndLoads) {
    GuestContext c{};
    FpuPush(&c, 1.0);
    FpuPush(&c, 2.0);
    EXPECT_EQ(c.top, 6u);
    EXPECT_EQ(St(&c, 0), 2.0);
    EXPECT_EQ(St(&c, 1), 1.0);
    Fxch(&c);
    EXPECT_EQ(FpuPop(&c), 1.0);
    EXPECT_EQ(FpuPop(&c), 2.0);
    EXPECT_EQ(c.top, 0u);
    c.fpu_control = 0x37F | 0x400;  // down
    FpuPush(&c, -2.5);
    Frndint(&c);
    EXPECT_EQ(St(&c, 0), -3.0);
    EXPECT_EQ(SseTruncToInt32(-2.9), static_cast<uint32_t>(-2));
    EXPECT_EQ(SseRoundToInt32(2.5), 2u);
    EXPECT_EQ(SseTruncToInt32(3e9), 0x80000000u);
}

// ---- through guest code ----
class KitGuestTest : public GuestFixture {};

TEST_F(KitGuestTest, MemoryAddressesWrapAtFourGigabytes) {
    CommitGuestRange(0xFFFFF000, 0x1000);
    uint32_t base = 0xFFFFFFF0;
    Write32(base + 0x14, 0x11223344);  // wraps to 4
    EXPECT_EQ(Read32(4), 0x11223344u);
    Write32(0xFFFFFFFC, 0xAABBCCDD);
    EXPECT_EQ(Read16(0xFFFFFFFE), 0xAABBu);
}

// Against the GPU's own register file: a stored register (0x400780) read back in every
// size, and the bytes just outside the window as memory.
TEST_F(KitGuestTest, RegisterWindowAccessReachesTheRegisterFileWithItsSize) {
    InitNv2aRegisterFile();
    WindowWrite(0xFD400780, 0x8C3A5E71, 4);
    EXPECT_EQ(Nv2aMmioRead(0xFD400780, 4), 0x8C3A5E71u);
    WindowWrite(0xFD400782, 0xB4D2, 2);
    WindowWrite(0xFD400781, 0x19, 1);
    EXPECT_EQ(Nv2aMmioRead(0xFD400780, 4), 0xB4D21971u);
    EXPECT_EQ(WindowRead(0xFD400780, 4), 0xB4D21971u);
    EXPECT_EQ(WindowRead(0xFD400782, 2), 0xB4D2u);
    EXPECT_EQ(WindowRead(0xFD400783, 1), 0xB4u);
    CommitGuestRange(0xFCFFF000, 0x1000);
    CommitGuestRange(0xFE000000, 0x1000);
    WindowWrite(0xFCFFFFFC, 0x600DF00D, 4);
    WindowWrite(0xFE000000, 0x7E57, 2);
    WindowWrite(0xFE000002, 0xA5, 1);
    EXPECT_EQ(Read32(0xFCFFFFFC), 0x600DF00Du);
    EXPECT_EQ(Read32(0xFE000000), 0x00A57E57u);
    EXPECT_EQ(WindowRead(0xFCFFFFFE, 2), 0x600Du);
    EXPECT_EQ(WindowRead(0xFE000001, 1), 0x7Eu);
    EXPECT_NE(Nv2aMmioRead(0xFD000000 + 0xFFFFFC, 4), 0x600DF00Du);
}

TEST_F(KitGuestTest, IndirectCallPushesTheReturnAddressAndArguments) {
    uint32_t seen_return = 0, seen_esp = 0;
    std::vector<uint32_t> seen_args;
    uint32_t target = FakeAt(Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        seen_return = Read32(c->esp);
        seen_esp = c->esp;
        seen_args = a;
        return 0x1234u;
    }));
    EXPECT_EQ(CallCdecl(0x20000, {target}), 0x1234u);
    EXPECT_EQ(seen_return, 0x20005u);
    EXPECT_EQ(seen_args, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(seen_esp, kStackTop - 4 - 4 - 8 - 4);
}

// What a player sees where the game reaches code with no translation: the line on standard
// error and the exit code.
TEST_F(KitGuestTest, CodeWithNoTranslationStopsTheProgramWithExitCode1) {
    PrepareCall({});
    EXPECT_EXIT(FailUntranslatedEntry(&ctx, 0x1abcd), testing::ExitedWithCode(1),
                "FATAL: entry 0001ABCD begins inside an instruction and has no translation\n");
    EXPECT_EXIT(CallGuestIndirect(&ctx, 0x1fff0), testing::ExitedWithCode(1),
                "FATAL: indirect call to unknown address 0001FFF0 \\(return address FE00FFF4, esp ");
}

TEST_F(KitGuestTest, StubOfAnUntranslatedFunctionReachesAFakeOrStops) {
    EXPECT_EXIT(CallCdecl(0x20010, {}), testing::ExitedWithCode(1),
                "guest function 00020100 \\(kit_missing\\) is not translated yet");
    // tree-check calling-convention: 0x20100 is this binary's own kit_missing (kit_guest.cpp),
    // which kit_call_missing calls as a plain cdecl routine; the game's routine there is not linked in.
    Fake(0x20100, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 77u; }));
    EXPECT_EQ(CallCdecl(0x20010, {}), 77u);
}

TEST_F(KitGuestTest, GuardFramesLinkAndUnlinkTheRegistrationRecord) {
    for (bool frame_pointer : {true, false}) {
        SCOPED_TRACE(frame_pointer ? "frame pointer" : "no frame pointer");
        uint32_t head_inside = 0, record_next = 0, record_handler = 0, state = 0, saved_esp = 0, esp_inside = 0;
        uint32_t target = FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
            head_inside = Read32(c->fs_base);
            record_next = Read32(head_inside);
            record_handler = Read32(head_inside + 4);
            state = Read32(head_inside + 8);
            if (frame_pointer) saved_esp = Read32(c->ebp - 0x10);
            esp_inside = c->esp;
            return 0u;
        }));
        WriteGuestU32(kpcr, 0x03EFFF00);  // an outer record
        uint32_t r = frame_pointer ? CallStdcall(0x20020, {target}) : CallThiscall(0x20030, 0x1000, {target});
        EXPECT_EQ(r, 0x600Du);
        EXPECT_EQ(record_next, 0x03EFFF00u);
        EXPECT_EQ(record_handler, frame_pointer ? 0x20fff0u : 0x20fff8u);
        EXPECT_EQ(state, 0u);
        // The record is 12 bytes below the entry esp (which points at the return address).
        uint32_t entry_esp = kStackTop - 8;
        EXPECT_EQ(head_inside, frame_pointer ? entry_esp - 16 : entry_esp - 12);
        if (frame_pointer) {
            EXPECT_EQ(saved_esp, esp_inside + 4);
        }
    }
}

// An entry that begins right after the read of fs:[0] finishes the frame as the whole
// prologue does: the same registration, locals, saved registers and saved esp.
TEST_F(KitGuestTest, GuardFrameLinkFinishesThePrologueFromTheChainRead) {
    WriteGuestU32(kpcr, 0x03EFFF00);
    auto fresh = [this] {
        GuestContext c = ctx;
        c.esp = kStackTop - 0x40;
        c.ebp = 0xEB0000EB;
        c.ebx = 0xB0000001;
        c.esi = 0x51000002;
        c.edi = 0xD1000003;
        c.eax = 0xA0000004;
        return c;
    };
    const std::vector<uint32_t> stack = ReadWords(kStackTop - 0x100, 0x40);
    GuestContext whole = fresh();
    GuardFrameEnter(&whole, 0x20fff0, 12);
    const std::vector<uint32_t> frame = ReadWords(whole.esp, 16);
    const uint32_t head = ReadGuestU32(kpcr);
    WriteGuestU32(kpcr, 0x03EFFF00);
    // The stack as the first form found it: the locals neither form writes must match too.
    for (uint32_t i = 0; i < stack.size(); ++i) WriteGuestU32(kStackTop - 0x100 + 4 * i, stack[i]);

    GuestContext split = fresh();
    Push(&split, split.ebp);
    split.ebp = split.esp;
    Push(&split, 0xFFFFFFFFu);
    Push(&split, 0x20fff0);
    split.eax = ReadGuestU32(kpcr);
    GuardFrameLink(&split, 12);
    EXPECT_EQ(split.esp, whole.esp);
    EXPECT_EQ(split.ebp, whole.ebp);
    EXPECT_EQ(split.eax, whole.eax);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ReadWords(split.esp, 16), frame);
}

// The plain frame-pointer frame: the caller's ebp at [ebp], the locals below it, then the
// saved ebx, esi and edi; its leave restores all of them and esp.
TEST_F(KitGuestTest, FramePointerFrameSavesAndRestoresTheCallersRegisters) {
    GuestContext c = ctx;
    c.esp = kStackTop - 0x40;
    c.ebp = 0xEB0000EB;
    c.ebx = 0xB0000001;
    c.esi = 0x51000002;
    c.edi = 0xD1000003;
    FramePointerEnter(&c, 0x24);
    EXPECT_EQ(c.ebp, kStackTop - 0x44);
    EXPECT_EQ(ReadGuestU32(c.ebp), 0xEB0000EBu);
    EXPECT_EQ(c.esp, c.ebp - 0x24 - 12);
    EXPECT_EQ(ReadWords(c.esp, 3), (std::vector<uint32_t>{0xD1000003, 0x51000002, 0xB0000001}));
    c.ebx = c.esi = c.edi = 0;
    FramePointerLeave(&c);
    EXPECT_EQ(c.esp, kStackTop - 0x40);
    EXPECT_EQ(c.ebp, 0xEB0000EBu);
    EXPECT_EQ(c.ebx, 0xB0000001u);
    EXPECT_EQ(c.esi, 0x51000002u);
    EXPECT_EQ(c.edi, 0xD1000003u);
}

TEST_F(KitGuestTest, JumpTableKeepsTheBoundTestAndStopsOnUnknownTargets) {
    WriteWords(0x20300, {0x20050, 0x20058, 0x20050, 0x20999});
    EXPECT_EQ(CallCdecl(0x20040, {0}), 0xAu);
    EXPECT_EQ(CallCdecl(0x20040, {1}), 0xBu);
    EXPECT_EQ(CallCdecl(0x20040, {2}), 0xAu);
    EXPECT_EQ(CallCdecl(0x20040, {4}), 0xFFu);
    EXPECT_EXIT(CallCdecl(0x20040, {3}), testing::ExitedWithCode(1),
                "jump table at 00020048 went to unknown target 00020999");
}

TEST_F(KitGuestTest, DivisionFaultsRaiseTheGuestExceptionNotHostUb) {
    EXPECT_EQ(CallCdecl(0x20400, {100, 7}), 14u);
    EXPECT_EQ(ctx.edx, 2u);
    EXPECT_EXIT(CallCdecl(0x20400, {100, 0}), testing::ExitedWithCode(1),
                "guest integer division by zero at 00020405 \\(status C0000094\\)");
    GuestContext c{};
    c.edx = 0xFFFFFFFF;
    c.eax = 0x80000000;  // INT64 -2^31... / -1 overflows a 32-bit quotient
    EXPECT_EXIT(Idiv32(&c, 0x777, 0xFFFFFFFF), testing::ExitedWithCode(1), "division overflow at 00000777");
    c.edx = 1;
    c.eax = 0;
    EXPECT_EXIT(Div32(&c, 0x778, 1), testing::ExitedWithCode(1), "division overflow at 00000778");
    c.edx = 0xFFFFFFFF;
    c.eax = static_cast<uint32_t>(-7);
    Idiv32(&c, 0x779, 2);
    EXPECT_EQ(S32(c.eax), -3);
    EXPECT_EQ(S32(c.edx), -1);
}

TEST_F(KitGuestTest, SecondaryEntryAtAConditionalJumpUsesTheStoredFlags) {
    EXPECT_EQ(CallCdecl(0x20600, {static_cast<uint32_t>(-5), 3}), 1u);
    EXPECT_EQ(CallCdecl(0x20600, {0x7FFFFFFF, 0x80000000}), 0u);  // signed: the overflow decides
    // Entered at the jl: the flags come from whatever ran before.
    FlagsSub<uint32_t>(&ctx, 2, 9);
    EXPECT_EQ(CallCdecl(0x20606, {}), 1u);
    FlagsSub<uint32_t>(&ctx, 9, 2);
    EXPECT_EQ(CallCdecl(0x20606, {}), 0u);
}

TEST_F(KitGuestTest, FixtureDevicesAndArchivesAnswerTheirSlots) {
    uint32_t device = InstallOutputDevice(0x296190);
    EXPECT_EQ(Read32(0x296190), device);
    uint32_t text = AllocData(16);
    WriteWideText(text, u"line");
    CallThiscall(VirtualTarget(device, 0), device, {text, 761});
    ASSERT_EQ(device_lines[device].size(), 1u);
    EXPECT_EQ(device_lines[device][0].first, u"line");
    EXPECT_EQ(device_lines[device][0].second, 761u);

    uint32_t saving = MakeArchive(false, true);
    WriteText(text, "abc");
    CallThiscall(VirtualTarget(saving, 1), saving, {text, 3});
    CallThiscall(VirtualTarget(saving, 5), saving, {12, 20});
    EXPECT_EQ(CallThiscall(VirtualTarget(saving, 11), saving), 3u);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 20}}));
    uint32_t loading = MakeArchive(true, false);
    uint32_t back = AllocData(16);
    WriteGuestU8(back + 3, 0);  // the read gives the three bytes alone
    CallThiscall(VirtualTarget(loading, 1), loading, {back, 3});
    EXPECT_EQ(ReadText(back), "abc");
    EXPECT_EQ(CallThiscall(VirtualTarget(loading, 6), loading, {back}), loading);
}

// A routine that forgets its result on a path must not pass on what the last call left:
// the call helpers enter with sentinels in eax, ecx and edx, but keep a register the
// convention passes or the test set for the call.
TEST_F(KitGuestTest, FixtureCallsEnterWithSentinelsInTheRegistersNobodySet) {
    using Words = std::vector<uint32_t>;
    Words seen;
    auto record = [&seen](GuestContext* c) { seen = {c->eax, c->ecx, c->edx}; };
    const uint32_t writes = FakeAt([record](GuestContext* c) {
        record(c);
        c->eax = 0x11;
        c->ecx = 0x22;
        c->edx = 0x33;
        c->esp += 4;
    });
    const uint32_t keeps = FakeAt([record](GuestContext* c) {
        record(c);
        c->esp += 4;
    });
    const GuestFunction keeps_function = LookupGuestFunction(keeps);
    const uint32_t A = kSentinelEax, C = kSentinelEcx, D = kSentinelEdx;
    struct Row {
        const char* what;
        std::function<void()> after_a_call_that_wrote_all_three;
        Words entered;
    };
    const Row rows[] = {
        {"nothing set", [&] { CallCdecl(keeps); }, {A, C, D}},
        {"edx set, eax set to what the last call wrote",
         [&] {
             ctx.eax = 0x11;
             ctx.edx = 0x44;
             CallCdecl(keeps);
         },
         {A, C, 0x44}},
        {"eax and ecx set to 0",
         [&] {
             ctx.eax = 0;
             ctx.ecx = 0;
             CallStdcall(keeps);
         },
         {0, 0, D}},
        {"ecx set again for a second call that did not write it",
         [&] {
             ctx.ecx = 0x88;
             CallCdecl(keeps);
             ctx.ecx = 0x88;
             CallCdecl(keeps);
         },
         {A, 0x88, D}},
        {"SetInputs of what the last call wrote",
         [&] {
             SetInputs({.eax = 0x11, .edx = 0x33});
             CallCdecl(keeps);
         },
         {0x11, C, 0x33}},
        {"this-call of what the last call wrote into ecx",
         [&] {
             ctx.eax = 0x55;
             CallThiscall(keeps, 0x22);
         },
         {0x55, 0x22, D}},
        {"fast-call of what the last call wrote", [&] { CallFastcall(keeps_function, 0x22, 0x33); }, {A, 0x22, 0x33}},
        {"by hand, ecx set before PrepareCall and edx after it",
         [&] {
             ctx.ecx = 0x66;
             PrepareCall({});
             ctx.edx = 0x77;
             keeps_function(&ctx);
         },
         {A, 0x66, 0x77}},
    };
    CallCdecl(keeps);
    EXPECT_EQ(seen, (Words{A, C, D})) << "the first call";
    for (const Row& row : rows) {
        SetInputs({.eax = 0, .ecx = 0, .edx = 0});  // so that the call below changes all three
        CallCdecl(writes);
        row.after_a_call_that_wrote_all_three();
        EXPECT_EQ(seen, row.entered) << row.what;
    }
}

TEST_F(KitGuestTest, BackEdgesYieldWhenTheFlagIsSet) {
    AcquireGuestRunLock();
    GuestYieldFlag.store(1);
    EXPECT_EQ(CallCdecl(0x20500, {5}), 5u);
    EXPECT_EQ(GuestYieldFlag.load(), 0u);  // the yield point took it
    ReleaseGuestRunLock();
}

// ---- script natives and the object form's name funclet ----
class KitNativeTest : public EngineFixture {
protected:
    static constexpr uint32_t kTable = 0x2f5b80, kProperty = 0x2c2ee8;
    // A frame over `code` whose object is 0x0B1E0000 and whose node's bytecode starts at `bytecode`.
    uint32_t Frame(uint32_t code, uint32_t bytecode) {
        const uint32_t frame = AllocData(16), node = AllocData(80);
        WriteWords(node + 72, {bytecode});
        WriteWords(frame, {0, node, 0x0B1E0000, code});
        return frame;
    }
    // A handler for opcode `op`: records (this, frame, destination, return address), then writes
    // `value` into the destination unless it is 0 and names `variable` through the property
    // address unless that is 0.
    struct Step {
        uint32_t self, frame, destination, return_address;
    };
    void Handler(uint8_t op, uint32_t value, uint32_t variable = 0) {
        WriteWords(kTable + 4 * op, {FakeAt([this, value, variable](GuestContext* c) {
                       steps.push_back({c->ecx, Read32(c->esp + 4), Read32(c->esp + 8), Read32(c->esp)});
                       if (value != 0) Write32(Read32(c->esp + 8), value);
                       if (variable != 0) Write32(kProperty, variable);
                       c->esp += 12;
                   })});
    }
    std::vector<Step> steps;
};

TEST_F(KitNativeTest, ParametersStepOnTheFramesObjectAndTheOutputFollowsTheVariable) {
    const uint32_t code = AllocData(16), result = AllocData(4), variable = AllocData(4);
    Handler(0x41, 0);                   // an omitted parameter: nothing written
    Handler(0x42, 0x1234, variable);    // a variable
    Handler(0x43, 0x7777);              // not a variable
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "variable" : "no variable");
        steps.clear();
        WriteBytes(code, named ? "\x41\x42\x16" : "\x41\x43\x16", 3);
        WriteWords(variable, {0xAAAA5555});
        WriteWords(kProperty, {0xFEFEFEFE});
        const uint32_t frame = Frame(code, 0);
        CallThiscall(0x20700, 0x0C0C0000, {frame, result});
        EXPECT_EQ(Read32(result), 0x5EEDu);   // the preset stands
        EXPECT_EQ(Read32(frame + 12), code + 3);
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps[0].self, 0x0B1E0000u);   // the frame's object, not the native's
        EXPECT_EQ(steps[0].frame, frame);
        EXPECT_EQ(steps[0].return_address, 0x20705u);
        EXPECT_EQ(steps[1].return_address, 0x2070bu);
        EXPECT_EQ(steps[1].destination, steps[0].destination + 4);
        if (named) {
            EXPECT_EQ(Read32(variable), 0x0D0D0D0Du);
        } else {
            EXPECT_EQ(Read32(variable), 0xAAAA5555u);
            EXPECT_EQ(Read32(steps[1].destination), 0x0D0D0D0Du);   // the local took it
            EXPECT_EQ(Read32(kProperty), 0u);
        }
    }
}

// The loop over three elements: the body runs once per element until 0x31; after the last
// the code goes past the loop (bytecode start + skip + 1) and the out parameter is 0. A
// 0x30 leaves at once, the code just past it, the element kept.
TEST_F(KitNativeTest, IteratorRunsTheBodyPerElementAndLeavesOnItsEndCodes) {
    const uint32_t bytecode = AllocData(64), result = AllocData(4), variable = AllocData(4);
    const uint32_t code = bytecode + 5;
    // out parameter, skip 0x0123, body: two steps then 0x31 or 0x30.
    const uint8_t body[] = {0x42, 0x23, 0x01, 0x44, 0x45, 0x31};
    WriteBytes(code, body, sizeof body);
    WriteWords(0x20f00, {3});
    WriteWords(0x20f04, {0xE1, 0xE2, 0xE3});
    Handler(0x42, 0, variable);
    std::vector<uint32_t> seen;
    WriteWords(kTable + 4 * 0x44, {FakeAt([&](GuestContext* c) {
                   seen.push_back(Read32(variable));
                   EXPECT_EQ(Read32(c->esp), 0x20811u);
                   c->esp += 12;
               })});
    Handler(0x45, 0x99);
    uint32_t frame = Frame(code, bytecode);
    CallThiscall(0x20800, 0x0C0C0000, {frame, result});
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xE1, 0xE2, 0xE3}));
    EXPECT_EQ(Read32(frame + 12), bytecode + 0x0123 + 1);
    EXPECT_EQ(Read32(variable), 0u);

    WriteBytes(code + 5, "\x30", 1);
    seen.clear();
    frame = Frame(code, bytecode);
    CallThiscall(0x20800, 0x0C0C0000, {frame, result});
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xE1}));
    EXPECT_EQ(Read32(frame + 12), code + 6);
    EXPECT_EQ(Read32(variable), 0xE1u);
}

// The object slot near ebp (0x1c below it) and far (0x120 below it, which moves the calls
// after its load three bytes on).
TEST_F(KitNativeTest, ObjectFormNameFuncletAddsTheObjectsFullNameAndRethrows) {
    const uint32_t ebp = kStackTop - 0x40;
    WriteWords(ebp - 0x1c, {0x0B1E001C});
    WriteWords(ebp - 0x120, {0x0B1E0120});
    ExpectObjectNameFunclet(0x20900, ebp, 0x20990, 0x0B1E001C, 0);
    ExpectObjectNameFunclet(0x20940, ebp, 0x20994, 0x0B1E0120, 3);
}

// The script position: the object's and the node's full names and the code offset from the
// node's bytecode start, taken from the frame at ebp+8 when the funclet runs.
TEST_F(KitNativeTest, ScriptFormNameFuncletAddsTheScriptPositionAndRethrows) {
    std::vector<std::pair<uint32_t, uint32_t>> named;  // (object, return address)
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             named.push_back({c->ecx, Read32(c->esp)});
             EXPECT_EQ(a[0], 0u);
             return c->ecx == 0x0B1E0000u ? 0x00FA0E00u : 0x00FA0D00u;
         }));
    Fake(kHistoryAppend, Recorder(4, &history));
    const uint32_t ebp = kStackTop - 0x40, frame = Frame(0x00C0DE00 + 0x3A7, 0x00C0DE00);
    WriteWords(ebp + 8, {frame});
    WriteWords(ebp - 0x18, {0x0BADF00D});   // a slot the funclet must not take for the frame
    const GuestThrowReachedHost t = EnterUntilThrow(0x20a00, ebp, ebp - 0x30);
    const uint32_t node = Read32(frame + 4);
    EXPECT_EQ(named, (std::vector<std::pair<uint32_t, uint32_t>>{{node, 0x20a25}, {0x0B1E0000, 0x20a33}}));
    ExpectLines(history, {{0x229994, 0x20a90}, {0x22f488, 0x00FA0E00, 0x00FA0D00, 0x3A7}});
    EXPECT_EQ(history[0].return_address, 0x20a0fu);
    EXPECT_EQ(history[1].return_address, 0x20a3eu);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x20a4au);
}

// The far rethrow funclet from its entry and from its second entry after the push of the
// throw information: the caught value (the catch slot's, or eax) stored into the throw slot
// and thrown from there, returning to the funclet behind it.
TEST_F(KitNativeTest, FarRethrowFuncletAndItsEntryAfterTheInfoPush) {
    const uint32_t ebp = kStackTop - 0x40;
    WriteWords(ebp - 0x168, {0x7E470168});
    WriteWords(ebp - 0xf4, {0x5107C0DE});
    GuestThrowReachedHost t = EnterUntilThrow(0x209a0, ebp, ebp - 0x200);
    EXPECT_EQ(t.object, ebp - 0xf4);
    EXPECT_EQ(Read32(ebp - 0xf4), 0x7E470168u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x209bdu);

    // The second entry finds the information already pushed; the catch slot is not read.
    WriteWords(ebp - 0xf4, {0x5107C0DE});
    const uint32_t esp = ebp - 0x200;
    WriteWords(esp - 4, {0x26950c});
    ctx.eax = 0x7E47EAA0;
    t = EnterUntilThrow(0x209ab, ebp, esp - 4);
    EXPECT_EQ(t.object, ebp - 0xf4);
    EXPECT_EQ(Read32(ebp - 0xf4), 0x7E47EAA0u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x209bdu);
    EXPECT_EQ(ctx.ecx, ebp - 0xf4);
}

// A run of words copies the lowest first, so a copy onto a range one word above its source
// spreads the first word along it, as REP MOVSD does with the direction flag clear.
TEST_F(KitGuestTest, CopyWordsCopiesTheLowestWordFirst) {
    for (uint32_t i = 0; i < 6; ++i) Write32(0x10000 + 4 * i, 0x51A70000u + 0x1357 * i);
    CopyWords(0x20000, 0x10000, 5);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Read32(0x20000 + 4 * i), 0x51A70000u + 0x1357 * i);
    EXPECT_EQ(Read32(0x20014), 0u);
    CopyWords(0x10004, 0x10000, 4);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Read32(0x10000 + 4 * i), 0x51A70000u);
    EXPECT_EQ(Read32(0x10014), 0x51A70000u + 0x1357 * 5);
    CopyWords(0x20000, 0x10000, 0);
    EXPECT_EQ(Read32(0x20000), 0x51A70000u);
}
// The unsigned conversion reads its correction from the image: a distinctive value there
// shows on every value with the top bit set and on none below it.
TEST_F(KitGuestTest, UnsignedToDoubleAddsTheImagesCorrectionOnlyForTheTopBit) {
    WriteFloat(0x2353f8, 4321.25f);
    const struct {
        uint32_t v;
        double want;
    } rows[] = {{0, 0.0}, {1, 1.0}, {0x7FFFFFFF, 2147483647.0}, {0x80000000u, -2147483648.0 + 4321.25},
                {0xFFFFFFFFu, -1.0 + 4321.25}};
    for (const auto& r : rows) EXPECT_EQ(UnsignedToDouble(r.v), r.want) << std::hex << r.v;
    WriteFloat(0x2353f8, 4294967296.0f);   // the compiler's own correction gives the unsigned value
    EXPECT_EQ(UnsignedToDouble(0xFFFFFFFFu), 4294967295.0);
}
}  // namespace TW_TEST_FILE_ID
