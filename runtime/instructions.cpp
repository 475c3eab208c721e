/*
 * Carries out guest instructions that need more than a line of translated code: repeated string
 * moves and fills, x87 operations, CPUID, the timestamp, interrupts and port access. The routines
 * take operands from the GuestContext and leave results there or in guest memory, as the
 * instruction would. String operations use bulk host copies where the result equals the
 * element-by-element one, and single steps elsewhere. The x87 routines reach registers through St,
 * so each change of top has to be ordered against the reads and writes around it.
 */
#include "runtime/instructions.h"

#include <time.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/log.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

namespace {

// Bulk moves never cross the top of the 4 GB space: a range that passes
// 0xFFFFFFFF continues at guest address 0, as the console's would.
uint32_t BytesBeforeWrap(uint32_t address, uint32_t n) {
    // Address 0 has 0x100000000 bytes of room, which needs 64 bits; the cast below is reached only
    // when room is no larger than n.
    uint64_t room = 0x100000000ull - address;
    return n < room ? n : static_cast<uint32_t>(room);
}

// Overlap-safe move of n bytes in pieces that each stay below the 4 GB top.
void GuestMove(uint32_t dst, uint32_t src, uint32_t n) {
    while (n > 0) {
        // With dst 0xFFFFFFF0 and n 0x20 the first piece is 0x10 bytes, then dst wraps to 0 for
        // the rest.
        uint32_t piece = BytesBeforeWrap(dst, BytesBeforeWrap(src, n));
        std::memmove(GuestPtr(dst), GuestPtr(src), piece);
        dst += piece;
        src += piece;
        n -= piece;
    }
}

void GuestFill(uint32_t dst, uint8_t value, uint32_t n) {
    while (n > 0) {
        uint32_t piece = BytesBeforeWrap(dst, n);
        std::memset(GuestPtr(dst), value, piece);
        dst += piece;
        n -= piece;
    }
}

// A forward copy onto its own source, distance d below n: byte by byte in ascending
// order, done in pieces of at most d bytes, which cannot overlap.
void GuestForwardSmear(uint32_t dst, uint32_t src, uint32_t n) {
    // The caller makes sure dst is above src; a distance of 0 would give empty pieces and an
    // endless loop. With AB at src, distance 2 and n 4, memory from src on becomes ABABAB.
    uint32_t distance = dst - src;
    if (distance == 1) return GuestFill(dst, ReadGuestU8(src), n);
    uint32_t done = 0;
    while (done < n) {
        uint32_t piece = n - done < distance ? n - done : distance;
        GuestMove(dst + done, src + done, piece);
        done += piece;
    }
}

// With top 6, st(3) is physical slot 9 & 7 = 1.
double& St(GuestContext* ctx, int i) { return ctx->st[(ctx->top + i) & 7]; }

}  // namespace

void GuestRepMovsLong(GuestContext* ctx, uint32_t size) {
    uint32_t count = ctx->ecx;
    if (count == 0) return;
    // Descending copies go one element at a time, so overlapping ranges repeat data just as the
    // instruction does. Both pointers end one element below the last one moved.
    if (ctx->df) {
        for (uint32_t i = 0; i < count; ++i) {
            if (size == 4)
                WriteGuestU32(ctx->edi, ReadGuestU32(ctx->esi));
            else if (size == 2)
                WriteGuestU16(ctx->edi, ReadGuestU16(ctx->esi));
            else
                WriteGuestU8(ctx->edi, ReadGuestU8(ctx->esi));
            ctx->esi -= size;
            ctx->edi -= size;
        }
    } else {
        uint32_t total = count * size;
        // Only a destination inside the source range, above its start, reads back bytes this copy
        // has written. In other cases an overlap-safe move gives the same bytes as an ascending
        // copy.
        if (ctx->edi > ctx->esi && ctx->edi - ctx->esi < total)
            GuestForwardSmear(ctx->edi, ctx->esi, total);
        else
            GuestMove(ctx->edi, ctx->esi, total);
        ctx->esi += total;
        ctx->edi += total;
    }
    ctx->ecx = 0;
}

void GuestRepStosLong(GuestContext* ctx, uint32_t size) {
    uint32_t count = ctx->ecx;
    if (count == 0) return;
    uint32_t value = ctx->eax;
    if (ctx->df == 0) {
        uint32_t total = count * size;
        // A value whose bytes are all equal, such as 0x20202020, can be stored as a byte fill.
        bool uniform = size == 1 || (size == 2 && (value & 0xFF) == ((value >> 8) & 0xFF)) ||
                       (size == 4 && value == (value & 0xFF) * 0x01010101u);
        // The division catches a 32-bit overflow: count 0x40000000 with size 4 gives total 0, and
        // 0 / 4 is not the count.
        if (uniform && total / size == count) {
            GuestFill(ctx->edi, static_cast<uint8_t>(value), total);
            ctx->edi += total;
            ctx->ecx = 0;
            return;
        }
    }
    if (ctx->df == 0 && uint64_t{ctx->edi} + uint64_t{count} * size <= 0x100000000ull) {
        // No wrap: one pass over host memory, which the compiler turns into wide stores.
        uint8_t* p = GuestPtr(ctx->edi);
        // Copies the low size bytes of value, which come first on a little-endian host.
        for (uint32_t i = 0; i < count; ++i) std::memcpy(p + uint64_t{i} * size, &value, size);
        ctx->edi += count * size;
        ctx->ecx = 0;
        return;
    }
    // Left for here: descending fills, and ascending ones that pass the 4 GB top. For size 4 the
    // backward step is 0xFFFFFFFC, which subtracts 4 by wrapping.
    uint32_t step = ctx->df ? 0u - size : size;
    for (uint32_t i = 0; i < count; ++i) {
        if (size == 4)
            WriteGuestU32(ctx->edi, value);
        else if (size == 2)
            WriteGuestU16(ctx->edi, static_cast<uint16_t>(value));
        else
            WriteGuestU8(ctx->edi, static_cast<uint8_t>(value));
        ctx->edi += step;
    }
    ctx->ecx = 0;
}

// The 10-byte format has a 64-bit mantissa with an explicit integer bit and an exponent biased by
// 16383. Converting to double rounds the mantissa to 53 bits.
double LoadX87Extended(uint32_t address) {
    uint64_t mantissa = ReadGuest<uint64_t>(address);
    uint16_t sign_exponent = ReadGuestU16(address + 8);
    int exponent = sign_exponent & 0x7FFF;
    double value;
    if (exponent == 0 && mantissa == 0)
        value = 0.0;
    else if (exponent == 0x7FFF)
        value = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
    else
        value = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
    // Applied last, so that a negative zero keeps its sign.
    return (sign_exponent & 0x8000) ? -value : value;
}

void StoreX87Extended(uint32_t address, double x) {
    uint64_t mantissa;
    uint16_t exponent;
    if (std::isnan(x)) {
        mantissa = 0xC000000000000000ull;
        exponent = 0x7FFF;
    } else if (std::isinf(x)) {
        mantissa = 0x8000000000000000ull;
        exponent = 0x7FFF;
    } else if (x == 0.0) {
        mantissa = 0;
        exponent = 0;
    } else {
        int e = 0;
        // frexp gives m in [0.5, 1), so scaling by 2^64 sets the top mantissa bit. For 1.0, m is
        // 0.5 and e is 1: the mantissa is 2^63 and the exponent 16383.
        double m = std::frexp(std::fabs(x), &e);
        mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
        exponent = static_cast<uint16_t>(e + 16382);
    }
    // signbit also catches -0.0, which took the zero branch above.
    if (std::signbit(x)) exponent |= 0x8000;
    WriteGuest<uint64_t>(address, mantissa);
    WriteGuestU16(address + 8, exponent);
}

void X87Examine(GuestContext* ctx) {
    double x = St(ctx, 0);
    uint16_t cls;
    // Zero is tested first, because it would also pass the denormal test below.
    if (x == 0.0)
        cls = 0x4000;
    else if (std::isnan(x))
        cls = 0x100;
    else if (std::isinf(x))
        cls = 0x500;
    else if (std::fabs(x) < 0x1p-1022)
        cls = 0x4400;
    else
        cls = 0x400;
    uint16_t c1 = std::signbit(x) ? 0x200 : 0;
    // 0xB8FF clears C0 to C3 and keeps the other status bits; C1 carries the sign, even for zero
    // and NaN.
    ctx->fpu_status = static_cast<uint16_t>((ctx->fpu_status & 0xB8FF) | c1 | cls);
}

void X87PartialRemainder(GuestContext* ctx, int flag) {
    double a = St(ctx, 0);
    double b = St(ctx, 1);
    // A non-zero flag rounds the quotient to nearest, otherwise it is cut toward zero; the
    // remainder on the next line follows the same choice.
    double q = flag ? std::nearbyint(a / b) : std::trunc(a / b);
    St(ctx, 0) = flag ? std::remainder(a, b) : std::fmod(a, b);
    // The three low bits of |q|, without converting a quotient that may exceed any integer.
    uint32_t n = std::isfinite(q) ? static_cast<uint32_t>(std::fmod(std::fabs(q), 8.0)) : 0;
    // Quotient bits 0, 1 and 2 go to C1, C3 and C0. For 17 and 3 with flag 0, q is 5, so C1 and C0
    // are set and st(0) becomes 2. C2 stays clear: the reduction is complete in one step.
    ctx->fpu_status = static_cast<uint16_t>((ctx->fpu_status & 0xB8FF) | (n & 1) << 9 | ((n >> 1) & 1) << 14 |
                                            ((n >> 2) & 1) << 8);
}

void X87Extract(GuestContext* ctx) {
    int e = 0;
    double m = std::frexp(St(ctx, 0), &e);
    // The exponent replaces the operand before top moves, so it ends up in st(1) under the
    // significand. For 8.0, frexp gives 0.5 and 4, which become 3 and 1.0.
    St(ctx, 0) = static_cast<double>(e - 1);
    ctx->top = (ctx->top - 1) & 7;
    St(ctx, 0) = 2.0 * m;
}

void X87StoreLoadEnvironment(GuestContext* ctx, uint32_t address, int flag) {
    if (flag) {
        // Fields the context does not track, such as the tag word, are stored as 0.
        for (uint32_t i = 0; i < 28; i += 4) WriteGuestU32(address + i, 0);
        WriteGuestU16(address, ctx->fpu_control);
        // TOP lives in its own field and is merged into bits 11 to 13 here; loading splits it off
        // again.
        WriteGuestU16(address + 4, static_cast<uint16_t>((ctx->fpu_status & 0xC7FF) | (ctx->top & 7) << 11));
        // Storing the environment masks all six x87 exceptions afterwards, so the old control word
        // has to be written first.
        ctx->fpu_control |= 0x3F;
    } else {
        ctx->fpu_control = ReadGuestU16(address);
        uint16_t status = ReadGuestU16(address + 4);
        ctx->fpu_status = status & 0xC7FF;
        ctx->top = (status >> 11) & 7;
    }
}

void X87SaveRestoreState(GuestContext* ctx, uint32_t address, int flag) {
    if (flag) {
        uint16_t control = ctx->fpu_control;
        X87StoreLoadEnvironment(ctx, address, 1);
        WriteGuestU16(address, control);
        // Registers are saved in st(i) order, not slot order, and before top is reset, since St
        // depends on it.
        for (int i = 0; i < 8; ++i) StoreX87Extended(address + 28 + 10 * i, St(ctx, i));
        ctx->top = 0;
        ctx->fpu_control = 0x37F;
        ctx->fpu_status = 0;
    } else {
        // Restores top first, so that each st(i) below lands in the right slot.
        X87StoreLoadEnvironment(ctx, address, 0);
        for (int i = 0; i < 8; ++i) St(ctx, i) = LoadX87Extended(address + 28 + 10 * i);
    }
}

void EmulateCpuid(GuestContext* ctx) {
    auto text = [](const char* four) {
        uint32_t v;
        std::memcpy(&v, four, 4);
        return v;
    };
    switch (ctx->eax) {
        // The vendor text is read in the order ebx, edx, ecx.
        case 0:
            ctx->eax = 2;
            ctx->ebx = text("Genu");
            ctx->ecx = text("ntel");
            ctx->edx = text("ineI");
            break;
        case 1:
            ctx->eax = 0x00000683;
            ctx->ebx = 0;
            ctx->ecx = 0;
            ctx->edx = 0x0383F9FF;
            break;
        default:
            ctx->eax = ctx->ebx = ctx->ecx = ctx->edx = 0;
            break;
    }
}

uint64_t (*GuestTimestampOverride)() = nullptr;

uint64_t ReadGuestTimestamp(GuestContext*) {
    if (GuestTimestampOverride) return GuestTimestampOverride();
    // The monotonic clock counts nanoseconds: its frequency is fixed, no first-use read needed.
    constexpr double kCountsPerTick = 733333333.0 / 1e9;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // One second comes to about 733 million ticks.
    double ticks = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    return static_cast<uint64_t>(ticks * kCountsPerTick);
}

void GuestSoftwareInterrupt(GuestContext* ctx, uint32_t address, uint32_t vector) {
    if (vector == 3) return;
    if (vector == 0x2D) {
        if (ctx->eax == 1) {
            // The text is counted, not terminated: its length is at ecx and its address at ecx +
            // 4, so the log format limits it by length. Other eax values are ignored.
            uint16_t length = ReadGuestU16(ctx->ecx);
            uint32_t characters = ReadGuestU32(ctx->ecx + 4);
            LogLine("[debug] %.*s", static_cast<int>(length), reinterpret_cast<const char*>(GuestPtr(characters)));
        }
        return;
    }
    FatalError("software interrupt %02X at %08X", vector, address);
}

uint32_t (*GuestPortInOverride)(uint32_t port, uint32_t size) = nullptr;

uint32_t GuestPortIn(GuestContext*, uint32_t port, uint32_t size) {
    if (GuestPortInOverride) return GuestPortInOverride(port, size);
    LogLine("in port %04X (%u bytes) -> 0", port, size);
    return 0;
}

void GuestPortOut(GuestContext*, uint32_t port, uint32_t value, uint32_t size) {
    LogLine("out port %04X <- %X (%u bytes)", port, value, size);
}

void LogUnimplementedInstruction(GuestContext*, uint32_t address, const char* text) {
    static std::mutex mutex;
    static std::unordered_set<uint32_t>* reported = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // Never freed, so threads still running during process exit can use it.
    if (!reported) reported = new std::unordered_set<uint32_t>();
    // insert reports false for an address already in the set, so each one is logged once.
    if (!reported->insert(address).second) return;
    LogLine("unimplemented instruction at %08X: %s", address, text);
}

// The kernel's exception path replaces this definition once it raises guest exceptions.
__attribute__((weak)) void RaiseGuestIntegerDivideException(GuestContext* ctx, uint32_t address, uint32_t status) {
    // Any status other than kStatusIntegerDivideByZero is reported as an overflow.
    DumpGuestStack(ctx);
    FatalError("guest integer %s at %08X (status %08X)",
               status == kStatusIntegerDivideByZero ? "division by zero" : "division overflow", address, status);
}
