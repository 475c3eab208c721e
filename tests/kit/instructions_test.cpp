// The instruction helpers against the host processor's own x87 and string instructions.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/instructions.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

// Checks the helpers that stand in for x86 instructions on a guest context. For x87 and REP string
// operations, the same input also goes through the host's real instruction by inline assembly, and
// results, flags and final registers must agree. CPUID, the time-stamp counter, interrupts and
// ports are checked against fixed values or captured log text instead. Tests that need guest
// memory mostly place their operands at kBuf, and the register state they set and read back is in
// the fixture's ctx.
constexpr uint32_t kBuf = 0x00400000;

// ---- the host's x87 ----
double HostLoad80(const uint8_t* p) {
    double d;
    // The operand is typed as a long double, which takes 16 bytes on x86-64 though fldt reads ten,
    // so callers pass a 16-byte array. The fstpl does the rounding to double that the guest helper
    // has to reproduce.
    asm volatile("fldt %1\n\tfstpl %0" : "=m"(d) : "m"(*reinterpret_cast<const long double*>(p)));
    return d;
}
void HostStore80(double d, uint8_t* p) {
    asm volatile("fldl %1\n\tfstpt %0" : "=m"(*reinterpret_cast<long double*>(p)) : "m"(d));
}
uint16_t HostFxam(double d) {
    uint16_t sw;
    // The status word is stored before the pop, because fstp may change C1, where fxam puts the
    // sign. The pop leaves the host's x87 stack as it was found.
    asm volatile("fldl %1\n\tfxam\n\tfnstsw %0\n\tfstp %%st(0)" : "=m"(sw) : "m"(d));
    return sw;
}
// FPREM/FPREM1 of a by b: the remainder and the status word.
void HostPrem(double a, double b, bool ieee, double* r, uint16_t* sw) {
    // The divisor b is loaded first so that a ends up in ST(0) as the dividend. The remainder
    // replaces a, and the last fstp drops b, which is still on the stack.
    if (ieee)
        asm volatile("fldl %3\n\tfldl %2\n\tfprem1\n\tfnstsw %1\n\tfstpl %0\n\tfstp %%st(0)"
                     : "=m"(*r), "=m"(*sw) : "m"(a), "m"(b));
    else
        asm volatile("fldl %3\n\tfldl %2\n\tfprem\n\tfnstsw %1\n\tfstpl %0\n\tfstp %%st(0)"
                     : "=m"(*r), "=m"(*sw) : "m"(a), "m"(b));
}
void HostFxtract(double x, double* significand, double* exponent) {
    // After fxtract the significand is in ST(0) and the exponent in ST(1), so the first pop yields
    // the significand.
    asm volatile("fldl %2\n\tfxtract\n\tfstpl %0\n\tfstpl %1" : "=m"(*significand), "=m"(*exponent) : "m"(x));
}

// ST(i) counts from TOP and wraps: with top 6, ST(1) is st[7] and ST(2) is st[0].
double& StOf(GuestContext& c, int i) { return c.st[(c.top + i) & 7]; }
void GuestPush(GuestContext& c, double v) {
    // TOP moves down before the write, as in a real x87 push; from 0 it wraps to 7.
    c.top = (c.top - 1) & 7;
    c.st[c.top] = v;
}
// Comparing bit patterns tells -0 from +0, which == on doubles does not.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

class InstructionsTest : public GuestFixture {};

TEST_F(InstructionsTest, ExtendedLoadMatchesHostX87) {
    struct Case { uint64_t mantissa; uint16_t sign_exponent; };
    // The exponent bias is 0x3FFF, so 0x43FE means 2 to the 1023, the top of the double range.
    // With all 64 mantissa bits set, rounding carries past that range and the expected result is
    // infinity.
    const Case cases[] = {
        {0x8000000000000000ull, 0x3FFF},  // 1.0
        {0xC90FDAA22168C235ull, 0x4000},  // pi, more bits than a double holds
        {0x8000000000000000ull, 0xBFFE},  // -0.5
        {0, 0x0000}, {0, 0x8000},          // +0, -0
        {0x8000000000000000ull, 0x7FFF},  // +infinity
        {0x8000000000000000ull, 0xFFFF},  // -infinity
        {0xC000000000000000ull, 0x7FFF},  // quiet NaN
        {0xFFFFFFFFFFFFFFFFull, 0x43FE},  // rounds up at 64 bits
        {0x8000000000000000ull, 0x3C01},  // the smallest normal double
        {0xABCDEF0123456789ull, 0x7FFE},  // beyond the double range
    };
    for (const Case& c : cases) {
        uint8_t image[16] = {};
        std::memcpy(image, &c.mantissa, 8);
        std::memcpy(image + 8, &c.sign_exponent, 2);
        WriteBytes(kBuf, image, 10);
        double mine = LoadX87Extended(kBuf);
        double host = HostLoad80(image);
        // A NaN only has to come back as a NaN, since its payload is not compared. Other results
        // must match to the last bit, including the sign of zero.
        if (std::isnan(host))
            EXPECT_TRUE(std::isnan(mine)) << std::hex << c.mantissa;
        else
            EXPECT_EQ(Bits(mine), Bits(host)) << std::hex << c.mantissa << " " << c.sign_exponent;
    }
}

TEST_F(InstructionsTest, ExtendedStoreMatchesHostX87) {
    const double cases[] = {1.0, -2.5, 0.0, -0.0, 3.141592653589793, 1e300, -1e-300,
                            std::numeric_limits<double>::denorm_min(), 4.9e-320,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    for (double d : cases) {
        uint8_t host[16] = {};
        HostStore80(d, host);
        StoreX87Extended(kBuf, d);
        // All ten bytes must match, so for a NaN the sign and payload count too. The 80-bit format
        // holds each double exactly: denorm_min, 2 to the -1074, is stored as a normal number with
        // exponent field 0x3FFF - 1074 = 0x3BCD. That is why the load below must return the same
        // bits.
        EXPECT_EQ(0, std::memcmp(GuestPtr(kBuf), host, 10)) << d;
        double back = LoadX87Extended(kBuf);
        if (std::isnan(d))
            EXPECT_TRUE(std::isnan(back));
        else
            EXPECT_EQ(Bits(back), Bits(d)) << d;
    }
}

TEST_F(InstructionsTest, ExamineMatchesHostX87) {
    const double cases[] = {0.0, -0.0, 1.5, -7.0, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min()};
    for (double d : cases) {
        GuestPush(ctx, d);
        ctx.fpu_status = 0x0020;  // an exception bit that must survive
        X87Examine(&ctx);
        uint16_t host = HostFxam(d);
        // 0x4700 keeps the condition bits C0 (0x100), C1 (0x200), C2 (0x400) and C3 (0x4000). TOP
        // and the exception bits are left out, as they depend on more than the value examined.
        uint16_t expected = static_cast<uint16_t>(host & 0x4700);
        // The host loads a double denormal into a normal 80-bit value; the guest reports it as denormal.
        if (d != 0 && std::fabs(d) < 0x1p-1022) expected = static_cast<uint16_t>((host & 0x0200) | 0x4400);
        EXPECT_EQ(ctx.fpu_status & 0x4700, expected) << d;
        EXPECT_EQ(ctx.fpu_status & 0x20, 0x20);
    }
}

TEST_F(InstructionsTest, PartialRemainderMatchesHostX87) {
    struct Case { double a, b; };
    const Case cases[] = {{7, 2}, {-7, 2}, {7, -2}, {10.5, 3}, {5, 2.5}, {1e6 + 3, 4}, {0.3, 0.1}, {-13, 5}};
    // FPREM truncates the quotient and FPREM1 rounds it to nearest, ties to even. For 7 by 2 the
    // quotient 3.5 becomes 3 with remainder 1, or 4 with remainder -1.
    for (bool ieee : {false, true}) {
        for (const Case& c : cases) {
            ctx.top = 0;
            // The divisor goes in first, so the dividend ends up in ST(0), where the remainder is
            // then read.
            GuestPush(ctx, c.b);
            GuestPush(ctx, c.a);
            ctx.fpu_status = 0;
            X87PartialRemainder(&ctx, ieee ? 1 : 0);
            double host_r;
            uint16_t host_sw;
            HostPrem(c.a, c.b, ieee, &host_r, &host_sw);
            EXPECT_EQ(StOf(ctx, 0), host_r) << c.a << " " << c.b << " " << ieee;
            EXPECT_EQ(ctx.fpu_status & 0x4700, host_sw & 0x4700) << c.a << " " << c.b << " " << ieee;
        }
    }
    // 7 by 2: remainder 1, quotient 3 in C1 and C3.
    ctx.top = 0;
    GuestPush(ctx, 2);
    GuestPush(ctx, 7);
    X87PartialRemainder(&ctx, 0);
    EXPECT_EQ(StOf(ctx, 0), 1.0);
    // Quotient 3 is 011 in binary: bit 0 goes to C1 (0x200), bit 1 to C3 (0x4000), and bit 2 is
    // clear, so C0 stays 0. C2 is clear because the reduction finished in one step.
    EXPECT_EQ(ctx.fpu_status & 0x4700, 0x4200);
}

TEST_F(InstructionsTest, ExtractMatchesHostX87) {
    // For 6.0 the parts are 1.5 and 2, as 1.5 times 2 squared is 6. The value 3e-310 is a denormal
    // double, and its significand must still come out normalised, as the host's does.
    for (double x : {1.0, 6.0, -0.375, 1e300, 3e-310}) {
        ctx.top = 0;
        GuestPush(ctx, x);
        X87Extract(&ctx);
        double significand, exponent;
        HostFxtract(x, &significand, &exponent);
        EXPECT_EQ(StOf(ctx, 0), significand) << x;
        EXPECT_EQ(StOf(ctx, 1), exponent) << x;
        // The push took TOP from 0 to 7, and the extraction pushes one more value, giving 6.
        EXPECT_EQ(ctx.top, 6u);
    }
}

TEST_F(InstructionsTest, EnvironmentAndStateImages) {
    ctx.top = 5;
    // Clearing the low six bits unmasks all x87 exceptions, giving 0x0F40, so the masking done by
    // the store can be seen.
    ctx.fpu_control = 0x0F7F & ~0x3Fu;
    ctx.fpu_status = 0x4123;
    X87StoreLoadEnvironment(&ctx, kBuf, 1);
    EXPECT_EQ(ReadGuestU16(kBuf), 0x0F40);
    // The stored status word takes TOP from ctx.top and puts it in bits 11 to 13: 0x4123 with 5
    // there is 0x6923.
    EXPECT_EQ(ReadGuestU16(kBuf + 4), 0x4123 | 5 << 11);
    // Offset 8 holds the tag word, two bits per register, where 0 marks all eight as valid.
    EXPECT_EQ(ReadGuestU16(kBuf + 8), 0);
    EXPECT_EQ(ctx.fpu_control, 0x0F7F);  // exceptions masked after the store

    // FSAVE then FRSTOR gives back registers, TOP, control and status words.
    GuestContext before = ctx;
    for (int i = 0; i < 8; ++i) ctx.st[i] = i * 1.25 - 3;
    // Negative zero checks that the sign survives the round trip, which only the comparison by
    // Bits can show.
    ctx.st[2] = -0.0;
    before = ctx;
    // With 1 the state is saved and the FPU is then reset as FNINIT would do it, so TOP, control
    // and status must all come back from the image.
    X87SaveRestoreState(&ctx, kBuf, 1);
    EXPECT_EQ(ctx.top, 0u);
    EXPECT_EQ(ctx.fpu_control, 0x37F);
    EXPECT_EQ(ctx.fpu_status, 0);
    // Overwriting the registers ensures that the values compared later came from memory and were
    // not simply left in place.
    for (double& s : ctx.st) s = 99;
    X87SaveRestoreState(&ctx, kBuf, 0);
    EXPECT_EQ(ctx.top, before.top);
    EXPECT_EQ(ctx.fpu_control, before.fpu_control);
    // The mask 0xC7FF drops bits 11 to 13, because TOP is compared through ctx.top. The registers
    // are compared by slot in st, not by distance from TOP, so the restore has to put each one
    // back in its old slot.
    EXPECT_EQ(ctx.fpu_status, before.fpu_status & 0xC7FF);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bits(ctx.st[i]), Bits(before.st[i])) << i;
}

// ---- REP MOVS / STOS against the host's rep instructions ----
struct RepRegs { uint64_t rsi, rdi, rcx; };

RepRegs HostRep(const char* kind, bool down, uint8_t* src, uint8_t* dst, uint64_t count, uint32_t value) {
    // The asm operands are read and written, so r ends with the registers as the processor left
    // them: the count at 0 and the pointers one element past the last one handled, in the
    // direction of travel.
    RepRegs r{reinterpret_cast<uint64_t>(src), reinterpret_cast<uint64_t>(dst), count};
    uint64_t rax = value;
    if (down) asm volatile("std" ::: "cc");
    if (!std::strcmp(kind, "movsb"))
        asm volatile("rep movsb" : "+S"(r.rsi), "+D"(r.rdi), "+c"(r.rcx) : : "memory");
    else if (!std::strcmp(kind, "movsw"))
        asm volatile("rep movsw" : "+S"(r.rsi), "+D"(r.rdi), "+c"(r.rcx) : : "memory");
    else if (!std::strcmp(kind, "movsd"))
        asm volatile("rep movsl" : "+S"(r.rsi), "+D"(r.rdi), "+c"(r.rcx) : : "memory");
    else if (!std::strcmp(kind, "stosb"))
        asm volatile("rep stosb" : "+D"(r.rdi), "+c"(r.rcx) : "a"(rax) : "memory");
    else if (!std::strcmp(kind, "stosw"))
        asm volatile("rep stosw" : "+D"(r.rdi), "+c"(r.rcx) : "a"(rax) : "memory");
    else
        asm volatile("rep stosl" : "+D"(r.rdi), "+c"(r.rcx) : "a"(rax) : "memory");
    // The calling convention requires the direction flag to be clear on return.
    asm volatile("cld" ::: "cc");
    return r;
}

TEST_F(InstructionsTest, RepMovsAndStosMatchHostRep) {
    struct Case { const char* kind; uint32_t size; bool down; int32_t src, dst; uint32_t count; };
    const Case cases[] = {
        {"movsb", 1, false, 0, 100, 37},    // apart
        {"movsb", 1, false, 10, 11, 20},    // edi = esi + 1: the first byte repeats
        {"movsb", 1, false, 10, 13, 40},    // a three-byte pattern repeats
        {"movsb", 1, false, 20, 10, 30},    // onto the source, downward: a plain move
        {"movsd", 4, false, 0, 8, 25},      // a dword pattern of two repeats
        {"movsd", 4, false, 0, 200, 0},     // count 0: nothing changes
        {"movsd", 4, true, 100, 60, 9},     // direction down: the element at esi first
        {"movsb", 1, true, 50, 52, 30},     // direction down over its own source
        {"movsd", 4, false, 10, 8, 9},      // two bytes below its own source: word by word upward
        {"movsd", 4, false, 0, 100, 16},    // 64 bytes, the most copied in line
        {"movsb", 1, false, 0, 100, 65},    // one byte more, the general path
        {"movsw", 2, false, 0, 100, 32},    // words, in line
        {"movsw", 2, false, 10, 12, 40},    // words over their own source, the general path
        {"movsw", 2, true, 100, 60, 9},     // words, direction down
        {"stosb", 1, false, 0, 5, 33},
        {"stosd", 4, false, 0, 5, 16},      // 64 bytes, the most filled in line
        {"stosw", 2, false, 0, 5, 17},
        {"stosd", 4, false, 0, 5, 17},
        {"stosb", 1, true, 0, 90, 33},
        {"stosd", 4, true, 0, 150, 12},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> host(512);
        // Since 7 is odd, the bytes repeat only after 256 steps, so data copied from a wrong
        // nearby offset shows up.
        for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(i * 7 + 3);
        WriteBytes(kBuf, host.data(), host.size());
        // The four bytes differ, so the fill width is visible: stosb writes BB, and stosw writes
        // BB then AA.
        const uint32_t value = 0x8899AABB;
        // Offsets in the table count from byte 200, which leaves untouched bytes on both sides for
        // the whole-buffer comparison to check. The host picks its instruction by kind and the
        // guest its width by size, so the two columns must agree in each row.
        RepRegs r = HostRep(c.kind, c.down, host.data() + 200 + c.src, host.data() + 200 + c.dst, c.count, value);
        ctx.esi = kBuf + 200 + c.src;
        ctx.edi = kBuf + 200 + c.dst;
        ctx.ecx = c.count;
        ctx.eax = value;
        ctx.df = c.down;
        if (c.kind[0] == 'm')
            GuestRepMovs(&ctx, c.size);
        else
            GuestRepStos(&ctx, c.size);
        SCOPED_TRACE(testing::Message() << c.kind << " src " << c.src << " dst " << c.dst << " count " << c.count);
        EXPECT_EQ(0, std::memcmp(GuestPtr(kBuf), host.data(), host.size()));
        EXPECT_EQ(ctx.ecx, r.rcx);
        // Pointers are compared as offsets into their own buffers. A case must not end below its
        // buffer, because the guest side subtracts in 32 bits and the host side in 64, and a
        // negative offset would differ.
        EXPECT_EQ(ctx.edi - kBuf, r.rdi - reinterpret_cast<uint64_t>(host.data()));
        if (c.kind[0] == 'm') {
            EXPECT_EQ(ctx.esi - kBuf, r.rsi - reinterpret_cast<uint64_t>(host.data()));
        }
    }
}

TEST_F(InstructionsTest, RepMovsAndStosWrapAtTheTopOfTheGuestSpace) {
    // A copy from the last 8 bytes of the space continues at guest address 0.
    CommitGuestRange(0xFFFFF000, 0x1000);
    const uint32_t top = 0xFFFFFFF8;
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU8(top + i, static_cast<uint8_t>(0xA0 + i));
    WriteGuestU32(0, 0xC0C1C2C3);
    ctx.esi = top;
    ctx.edi = kBuf;
    // Three dwords are 12 bytes: 8 from the top of the space and 4 from address 0. ESI therefore
    // wraps from 0xFFFFFFF8 to 4.
    ctx.ecx = 3;
    GuestRepMovs(&ctx, 4);
    EXPECT_EQ(ReadGuestU32(kBuf), 0xA3A2A1A0u);
    EXPECT_EQ(ReadGuestU32(kBuf + 4), 0xA7A6A5A4u);
    EXPECT_EQ(ReadGuestU32(kBuf + 8), 0xC0C1C2C3u);
    EXPECT_EQ(ctx.esi, 4u);
    // A fill across the top lands at the bottom instead of past the space.
    ctx.edi = 0xFFFFFFFC;
    // Eight bytes from 0xFFFFFFFC put four at the top and four at address 0, so EDI ends at 4.
    ctx.ecx = 8;
    ctx.eax = 0x5A;
    GuestRepStos(&ctx, 1);
    EXPECT_EQ(ReadGuestU32(0xFFFFFFFC), 0x5A5A5A5Au);
    EXPECT_EQ(ReadGuestU32(0), 0x5A5A5A5Au);
    EXPECT_EQ(ctx.edi, 4u);
}

// ---- CPUID, time-stamp counter, interrupts, ports, unimplemented instructions ----
TEST_F(InstructionsTest, CpuidLeaves) {
    ctx.eax = 0;
    EmulateCpuid(&ctx);
    char vendor[13] = {};
    // CPUID returns the vendor text in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". The
    // thirteenth byte of the array stays 0 and ends the string.
    std::memcpy(vendor, &ctx.ebx, 4);
    std::memcpy(vendor + 4, &ctx.edx, 4);
    std::memcpy(vendor + 8, &ctx.ecx, 4);
    EXPECT_EQ(ctx.eax, 2u);
    EXPECT_STREQ(vendor, "GenuineIntel");
    ctx.eax = 1;
    EmulateCpuid(&ctx);
    EXPECT_EQ(ctx.eax, 0x683u);
    EXPECT_EQ(ctx.edx, 0x0383F9FFu);
    for (uint32_t leaf : {2u, 3u, 0x80000000u}) {
        ctx.eax = leaf;
        // The registers start at 1, so the zeros must have been written by the call. EAX starts as
        // the leaf number, which is not zero either.
        ctx.ebx = ctx.ecx = ctx.edx = 1;
        EmulateCpuid(&ctx);
        EXPECT_EQ(ctx.eax | ctx.ebx | ctx.ecx | ctx.edx, 0u) << leaf;
    }
}

TEST_F(InstructionsTest, TimestampAdvancesAtTheConsoleClock) {
    uint64_t a = ReadGuestTimestamp(&ctx);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t b = ReadGuestTimestamp(&ctx);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Dividing by the measured time makes a sleep that overruns harmless. At this rate 50 ms is
    // about 36.7 million ticks, and the 10% margin covers the small gaps between reading the two
    // clocks.
    double rate = static_cast<double>(b - a) / seconds;
    EXPECT_NEAR(rate, 733333333.0, 733333333.0 * 0.1);
}

TEST_F(InstructionsTest, DebugPrintInterruptLogsTheCountedText) {
    WriteText(kBuf + 0x100, "hello world");
    // The record holds a 16-bit length at offset 0 and the text's address at offset 4. A length of
    // 5 cuts "hello world" to "hello", which shows that the count ends the text.
    WriteGuestU16(kBuf, 5);
    WriteGuestU32(kBuf + 4, kBuf + 0x100);
    ctx.eax = 1;
    ctx.ecx = kBuf;
    testing::internal::CaptureStderr();
    GuestSoftwareInterrupt(&ctx, 0x1234, 0x2D);
    GuestSoftwareInterrupt(&ctx, 0x1238, 3);  // breakpoints are ignored
    // The same interrupt with EAX 2 instead of 1 must print nothing, so the log holds a single
    // line.
    ctx.eax = 2;
    GuestSoftwareInterrupt(&ctx, 0x1234, 0x2D);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[debug] hello\n");
}

TEST_F(InstructionsTest, OtherInterruptIsFatal) {
    // The call runs in a child process, so its exit does not end the test run. The interrupt
    // number is printed in hex and the address as eight hex digits.
    EXPECT_EXIT(GuestSoftwareInterrupt(&ctx, 0x12345, 0x21), testing::ExitedWithCode(1),
                "software interrupt 21 at 00012345");
}

TEST_F(InstructionsTest, PortInputOverrideAnswersInsteadOfTheLog) {
    GuestPortInOverride = [](uint32_t port, uint32_t size) { return port * 0x100 + size; };
    testing::internal::CaptureStderr();
    const uint32_t value = GuestPortIn(&ctx, 0x80C0, 1);
    // The override is global, so it is cleared before the checks; left set, it would also answer
    // port reads in later tests.
    GuestPortInOverride = nullptr;
    EXPECT_EQ(value, 0x80C001u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(InstructionsTest, PortsAndUnimplementedInstructionsAreLogged) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(GuestPortIn(&ctx, 0x60, 1), 0u);
    GuestPortOut(&ctx, 0x61, 0xAB, 2);
    LogUnimplementedInstruction(&ctx, 0x4000, "enter 8, 0");
    // A second report from the same address is dropped, while the one from 0x4004 gets its own
    // line. This keeps an instruction inside a loop from flooding the log.
    LogUnimplementedInstruction(&ctx, 0x4000, "enter 8, 0");
    LogUnimplementedInstruction(&ctx, 0x4004, "fisttp dword [eax]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "in port 0060 (1 bytes) -> 0\nout port 0061 <- AB (2 bytes)\n"
              "unimplemented instruction at 00004000: enter 8, 0\n"
              "unimplemented instruction at 00004004: fisttp dword [eax]\n");
}

}  // namespace TW_TEST_FILE_ID
