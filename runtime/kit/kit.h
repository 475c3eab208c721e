// The kit for translated code: the one header every translated unit includes.
// docs/translated-code.md shows how a unit uses it. Everything here is inline and
// lives in namespace guest, so the bodies of translated functions (which are in
// namespace guest too) name it without qualification.
//
// Kept light on purpose (no <atomic>, <cmath>, <functional>, <string>): thousands of units include it.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/dispatch.h"
#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "runtime/instructions.h"
#include "runtime/kit/markers.h"

// kernel/run_lock.h's GuestYieldFlag under a plain type (<atomic> is too heavy for here).
extern uint32_t GuestYieldWord;
void GuestYieldPoint(GuestContext* ctx);

// Where accesses inside the GPU register window go: the GPU's register file
// (Nv2aMmioRead and Nv2aMmioWrite); a test may put a fake GPU here.
struct GpuWindowAccess {
    uint32_t (*read)(uint32_t address, uint32_t size);
    void (*write)(uint32_t address, uint32_t value, uint32_t size);
};
extern GpuWindowAccess GpuWindow;

namespace guest {

// ---------------------------------------------------------------------------
// Guest memory. Addresses are uint32_t, so address arithmetic wraps at 4 GB as on
// the console. An access that starts in the last bytes of the space runs into the
// no-access guard after it and faults inside the guest reservation.
inline uint8_t Read8(uint32_t a) { return ReadGuest<uint8_t>(a); }
inline uint16_t Read16(uint32_t a) { return ReadGuest<uint16_t>(a); }
inline uint32_t Read32(uint32_t a) { return ReadGuest<uint32_t>(a); }
inline uint64_t Read64(uint32_t a) { return ReadGuest<uint64_t>(a); }
inline float ReadF32(uint32_t a) { return ReadGuest<float>(a); }
inline double ReadF64(uint32_t a) { return ReadGuest<double>(a); }
inline void Write8(uint32_t a, uint32_t v) { WriteGuest<uint8_t>(a, static_cast<uint8_t>(v)); }
inline void Write16(uint32_t a, uint32_t v) { WriteGuest<uint16_t>(a, static_cast<uint16_t>(v)); }
inline void Write32(uint32_t a, uint32_t v) { WriteGuest<uint32_t>(a, v); }
inline void Write64(uint32_t a, uint64_t v) { WriteGuest<uint64_t>(a, v); }
inline void WriteF32(uint32_t a, float v) { WriteGuest<float>(a, v); }
inline void WriteF64(uint32_t a, double v) { WriteGuest<double>(a, v); }
// The word of a float the guest stores or pushes by value as single precision: an f32's
// bits as they are (a signalling NaN stays one), or a wider value rounded to f32.
inline uint32_t F32Word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline uint32_t F32Word(double v) { return F32Word(static_cast<float>(v)); }
// `words` 32-bit words from one guest address to another, the lowest first, as REP MOVSD
// with the direction flag clear copies them (an overlapping range is copied forward).
inline void CopyWords(uint32_t to, uint32_t from, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) Write32(to + 4 * i, Read32(from + 4 * i));
}
// A block move of `bytes` the guest makes as REP MOVSD over bytes / 4 words, then REP MOVSB
// over the last 0-3 bytes, forward. The count is taken in words, as the instruction takes it:
// a byte count near 2^32 ends like any other.
inline void CopyBytes(uint32_t to, uint32_t from, uint32_t bytes) {
    CopyWords(to, from, bytes / 4);
    for (uint32_t i = bytes & ~3u; i < bytes; ++i) Write8(to + i, Read8(from + i));
}
// The same as REP STOSD of the byte repeated in a word, then REP STOSB.
inline void FillBytes(uint32_t to, uint8_t value, uint32_t bytes) {
    const uint32_t word = value * 0x01010101u;
    for (uint32_t i = 0; i < bytes / 4; ++i) Write32(to + 4 * i, word);
    for (uint32_t i = bytes & ~3u; i < bytes; ++i) Write8(to + i, value);
}
// A register (or word) that a device changes by itself, read by a wait loop: every call
// loads it. A plain Read may be loaded once before the loop when no call lies between two
// reads, and such a loop then waits forever unless a yield point is taken. Aligned only.
inline uint8_t PollRead8(uint32_t a) { return __atomic_load_n(GuestPtr(a), __ATOMIC_RELAXED); }
inline uint16_t PollRead16(uint32_t a) {
    return __atomic_load_n(reinterpret_cast<uint16_t*>(GuestPtr(a)), __ATOMIC_RELAXED);
}
inline uint32_t PollRead32(uint32_t a) {
    return __atomic_load_n(reinterpret_cast<uint32_t*>(GuestPtr(a)), __ATOMIC_RELAXED);
}
// fs:[offset]
inline uint32_t Fs(const GuestContext* ctx, uint32_t offset) { return ctx->fs_base + offset; }

// The GPU register window, guest 0xFD000000-0xFDFFFFFF, is not memory: a load or store
// there reaches the GPU's register file with its size (1, 2 or 4 bytes). Code that may
// address the window (through a register base, a display block's first word or a
// channel's user block) reads and writes with WindowRead and WindowWrite; any other
// address is plain guest memory.
inline bool InGpuWindow(uint32_t a) { return (a >> 24) == 0xFD; }
inline uint32_t WindowRead(uint32_t a, uint32_t size) {
    if (InGpuWindow(a)) return GpuWindow.read(a, size);
    return size == 1 ? Read8(a) : size == 2 ? Read16(a) : Read32(a);
}
inline void WindowWrite(uint32_t a, uint32_t v, uint32_t size) {
    if (InGpuWindow(a)) return GpuWindow.write(a, v, size);
    if (size == 1) return Write8(a, v);
    if (size == 2) return Write16(a, v);
    Write32(a, v);
}

// ---------------------------------------------------------------------------
// Values and partial registers. Guest arithmetic is done on uint32_t (wrapping);
// cast with S32 only where the guest compares, shifts or divides signed.
inline int32_t S32(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t Sx8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
inline uint32_t Sx16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint8_t Lo8(uint32_t r) { return static_cast<uint8_t>(r); }
inline uint8_t Hi8(uint32_t r) { return static_cast<uint8_t>(r >> 8); }
inline uint16_t Lo16(uint32_t r) { return static_cast<uint16_t>(r); }
inline void SetLo8(uint32_t& r, uint32_t v) { r = (r & 0xFFFFFF00u) | (v & 0xFF); }
inline void SetHi8(uint32_t& r, uint32_t v) { r = (r & 0xFFFF00FFu) | (v & 0xFF) << 8; }
inline void SetLo16(uint32_t& r, uint32_t v) { r = (r & 0xFFFF0000u) | (v & 0xFFFF); }

// Shifts and rotates mask their count to 5 bits, as x86 does (also for 8 and 16 bits).
template <class T>
inline T Shl(T v, uint32_t count) { return static_cast<T>(static_cast<uint32_t>(v) << (count & 31)); }
template <class T>
inline T Shr(T v, uint32_t count) { return static_cast<T>(static_cast<uint32_t>(v) >> (count & 31)); }
template <class T>
inline T Sar(T v, uint32_t count) {
    using S = std::make_signed_t<T>;
    return static_cast<T>(static_cast<int32_t>(static_cast<S>(v)) >> (count & 31));
}
inline uint32_t Rol32(uint32_t v, uint32_t count) {
    count &= 31;
    return count ? (v << count) | (v >> (32 - count)) : v;
}
inline uint32_t Ror32(uint32_t v, uint32_t count) {
    count &= 31;
    return count ? (v >> count) | (v << (32 - count)) : v;
}

// ---------------------------------------------------------------------------
// The stack. Arg(ctx, i) is stack argument i (0 = [esp+4]) while esp still points at
// the return address; after pushes, read the guest's own offsets with Stack.
inline void Push(GuestContext* ctx, uint32_t v) {
    ctx->esp -= 4;
    Write32(ctx->esp, v);
}
inline uint32_t Pop(GuestContext* ctx) {
    uint32_t v = Read32(ctx->esp);
    ctx->esp += 4;
    return v;
}
inline uint32_t Stack(const GuestContext* ctx, uint32_t offset) { return Read32(ctx->esp + offset); }
inline void SetStack(const GuestContext* ctx, uint32_t offset, uint32_t v) { Write32(ctx->esp + offset, v); }
inline uint32_t Arg(const GuestContext* ctx, uint32_t i) { return Read32(ctx->esp + 4 + 4 * i); }
// Pushes arguments right to left, so that the first one ends at the lowest address.
template <class... A>
inline void PushArgs(GuestContext* ctx, A... args) {
    if constexpr (sizeof...(A) > 0) {
        const uint32_t v[] = {static_cast<uint32_t>(args)...};
        for (size_t i = sizeof...(A); i-- > 0;) Push(ctx, v[i]);
    }
}

// ---------------------------------------------------------------------------
// Calls. A callee is either a guest function (guest::name, a direct call) or a guest
// address held in a uint32_t (an indirect call through the dispatch array).
inline void Invoke(GuestContext* ctx, GuestFunction f) { f(ctx); }
inline void Invoke(GuestContext* ctx, uint32_t target) { CallGuestIndirect(ctx, target); }

// CALL: pushes the guest return address (the next guest instruction) and calls.
template <class F>
inline void Call(GuestContext* ctx, uint32_t return_address, F callee) {
    Push(ctx, return_address);
    Invoke(ctx, callee);
}
// Pushes the arguments, calls, and pops them afterwards (the caller's cleanup of cdecl).
template <class F, class... A>
inline void CallCdecl(GuestContext* ctx, uint32_t return_address, F callee, A... args) {
    PushArgs(ctx, args...);
    Call(ctx, return_address, callee);
    ctx->esp += 4 * sizeof...(A);
}
// Pushes the arguments and calls; the callee pops them (stdcall, and this-call with ecx set).
template <class F, class... A>
inline void CallStdcall(GuestContext* ctx, uint32_t return_address, F callee, A... args) {
    PushArgs(ctx, args...);
    Call(ctx, return_address, callee);
}
template <class F, class... A>
inline void CallThiscall(GuestContext* ctx, uint32_t return_address, F callee, uint32_t self, A... args) {
    PushArgs(ctx, args...);
    ctx->ecx = self;
    Call(ctx, return_address, callee);
}
// The code address in virtual slot `slot` of the object's vtable.
inline uint32_t VirtualTarget(uint32_t object, uint32_t slot) { return Read32(Read32(object) + 4 * slot); }
// A jump to another entry: `return TailCall(ctx, callee);`
template <class F>
inline void TailCall(GuestContext* ctx, F callee) { Invoke(ctx, callee); }
// RET n: `return Ret(ctx, n);` (the return address is never read back).
inline void Ret(GuestContext* ctx, uint32_t pop_bytes = 0) { ctx->esp += 4 + pop_bytes; }
// After a call that never returns (return_address is that call's).
[[noreturn]] inline void Unreachable(GuestContext* ctx, uint32_t return_address) {
    FailUnreachable(ctx, return_address);
}

// ---------------------------------------------------------------------------
// Loop back edges: after the guest's loop condition, before jumping to the loop head.
inline void YieldCheck(GuestContext* ctx) {
    if (__atomic_load_n(&GuestYieldWord, __ATOMIC_RELAXED)) GuestYieldPoint(ctx);
}

// Jump tables: keep the guest's bound test, read the target here, then
//   switch (target) { case 0x1234: goto at_1234; ... default: FailJumpTable(ctx, jmp, target); }
inline uint32_t JumpTableTarget(uint32_t table, uint32_t index) { return Read32(table + 4 * index); }

// ---------------------------------------------------------------------------
// Flags. Conditions are computed from the operands in C++; these helpers store the
// six flag words only where a caller or a secondary entry reads them.
template <class T>
constexpr uint32_t SignOf(T v) { return static_cast<uint32_t>(v >> (sizeof(T) * 8 - 1)) & 1; }
inline uint32_t ParityOf(uint32_t v) { return __builtin_parity(v & 0xFF) ? 0 : 1; }
template <class T>
inline void StoreResultFlags(GuestContext* ctx, T r) {
    ctx->zf = r == 0;
    ctx->sf = SignOf(r);
    ctx->pf = ParityOf(r);
}
template <class T>
inline T FlagsAdd(GuestContext* ctx, T a, T b, uint32_t carry_in = 0) {
    T r = static_cast<T>(a + b + carry_in);
    StoreResultFlags(ctx, r);
    ctx->cf = carry_in ? r <= a : r < a;
    ctx->of = SignOf(static_cast<T>(~(a ^ b) & (a ^ r)));
    ctx->af = ((a ^ b ^ r) >> 4) & 1;
    return r;
}
// SUB and CMP (borrow_in for SBB).
template <class T>
inline T FlagsSub(GuestContext* ctx, T a, T b, uint32_t borrow_in = 0) {
    T r = static_cast<T>(a - b - borrow_in);
    StoreResultFlags(ctx, r);
    ctx->cf = borrow_in ? a <= b : a < b;
    ctx->of = SignOf(static_cast<T>((a ^ b) & (a ^ r)));
    ctx->af = ((a ^ b ^ r) >> 4) & 1;
    return r;
}
// AND, OR, XOR, TEST: pass the result.
template <class T>
inline T FlagsLogic(GuestContext* ctx, T r) {
    StoreResultFlags(ctx, r);
    ctx->cf = 0;
    ctx->of = 0;
    ctx->af = 0;
    return r;
}
// INC and DEC keep CF.
template <class T>
inline T FlagsInc(GuestContext* ctx, T a) {
    uint32_t cf = ctx->cf;
    T r = FlagsAdd<T>(ctx, a, 1);
    ctx->cf = cf;
    return r;
}
template <class T>
inline T FlagsDec(GuestContext* ctx, T a) {
    uint32_t cf = ctx->cf;
    T r = FlagsSub<T>(ctx, a, 1);
    ctx->cf = cf;
    return r;
}
// SHL, SHR, SAR: a masked count of 0 changes no flag.
template <class T>
inline T FlagsShl(GuestContext* ctx, T a, uint32_t count) {
    count &= 31;
    T r = Shl(a, count);
    if (count == 0) return r;
    StoreResultFlags(ctx, r);
    ctx->cf = count <= sizeof(T) * 8 ? (static_cast<uint32_t>(a) >> (sizeof(T) * 8 - count)) & 1 : 0;
    ctx->of = SignOf(r) ^ ctx->cf;
    ctx->af = 0;
    return r;
}
template <class T>
inline T FlagsShr(GuestContext* ctx, T a, uint32_t count) {
    count &= 31;
    T r = Shr(a, count);
    if (count == 0) return r;
    StoreResultFlags(ctx, r);
    ctx->cf = count <= sizeof(T) * 8 ? (static_cast<uint32_t>(a) >> (count - 1)) & 1 : 0;
    ctx->of = SignOf(a);
    ctx->af = 0;
    return r;
}
template <class T>
inline T FlagsSar(GuestContext* ctx, T a, uint32_t count) {
    count &= 31;
    T r = Sar(a, count);
    if (count == 0) return r;
    StoreResultFlags(ctx, r);
    ctx->cf = static_cast<uint32_t>(Sar(a, count - 1)) & 1;
    ctx->of = 0;
    ctx->af = 0;
    return r;
}
// Conditions from the stored flag words (a secondary entry that starts at a jcc,
// code after a call that tests the callee's flags).
inline bool CondE(const GuestContext* c) { return c->zf; }
inline bool CondB(const GuestContext* c) { return c->cf; }
inline bool CondBE(const GuestContext* c) { return c->cf || c->zf; }
inline bool CondL(const GuestContext* c) { return c->sf != c->of; }
inline bool CondLE(const GuestContext* c) { return c->zf || c->sf != c->of; }
inline bool CondS(const GuestContext* c) { return c->sf; }
inline bool CondO(const GuestContext* c) { return c->of; }
inline bool CondP(const GuestContext* c) { return c->pf; }
// PUSHFD and POPFD images.
inline uint32_t FlagsImage(const GuestContext* c) {
    return c->cf | c->pf << 2 | c->af << 4 | c->zf << 6 | c->sf << 7 | c->df << 10 | c->of << 11 | c->other_eflags |
           0x202;
}
inline void LoadFlagsImage(GuestContext* c, uint32_t v) {
    c->cf = v & 1;
    c->pf = (v >> 2) & 1;
    c->af = (v >> 4) & 1;
    c->zf = (v >> 6) & 1;
    c->sf = (v >> 7) & 1;
    c->df = (v >> 10) & 1;
    c->of = (v >> 11) & 1;
    c->other_eflags = v & 0x240000;
}

// ---------------------------------------------------------------------------
// Division. `address` is the guest address of the DIV/IDIV: a zero divisor or a
// quotient that does not fit raises the guest's integer exception, never host UB.
inline void Div32(GuestContext* ctx, uint32_t address, uint32_t divisor) {
    if (divisor == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    uint64_t dividend = uint64_t{ctx->edx} << 32 | ctx->eax;
    uint64_t q = dividend / divisor;
    if (q > 0xFFFFFFFFu) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerOverflow);
    ctx->edx = static_cast<uint32_t>(dividend % divisor);
    ctx->eax = static_cast<uint32_t>(q);
}
inline void Idiv32(GuestContext* ctx, uint32_t address, uint32_t divisor) {
    if (divisor == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    int64_t dividend = static_cast<int64_t>(uint64_t{ctx->edx} << 32 | ctx->eax);
    int64_t d = S32(divisor);
    if (dividend == INT64_MIN && d == -1) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerOverflow);
    int64_t q = dividend / d;
    if (q < INT32_MIN || q > INT32_MAX) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerOverflow);
    ctx->edx = static_cast<uint32_t>(dividend % d);
    ctx->eax = static_cast<uint32_t>(q);
}
inline void Div16(GuestContext* ctx, uint32_t address, uint32_t divisor) {
    divisor &= 0xFFFF;
    if (divisor == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    uint32_t dividend = (ctx->edx & 0xFFFF) << 16 | (ctx->eax & 0xFFFF);
    uint32_t q = dividend / divisor;
    if (q > 0xFFFF) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerOverflow);
    SetLo16(ctx->edx, dividend % divisor);
    SetLo16(ctx->eax, q);
}
inline void Idiv16(GuestContext* ctx, uint32_t address, uint32_t divisor) {
    int32_t d = static_cast<int16_t>(divisor);
    if (d == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    int32_t dividend = S32((ctx->edx & 0xFFFF) << 16 | (ctx->eax & 0xFFFF));
    int64_t q = int64_t{dividend} / d;
    if (q < -32768 || q > 32767) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerOverflow);
    SetLo16(ctx->edx, static_cast<uint32_t>(int64_t{dividend} % d));
    SetLo16(ctx->eax, static_cast<uint32_t>(q));
}
inline void Div8(GuestContext* ctx, uint32_t address, uint32_t divisor) {
    divisor &= 0xFF;
    if (divisor == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    uint32_t dividend = ctx->eax & 0xFFFF;
    uint32_t q = dividend / divisor;
    if (q > 0xFF) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerOverflow);
    SetLo16(ctx->eax, (dividend % divisor) << 8 | q);
}
inline void Idiv8(GuestContext* ctx, uint32_t address, uint32_t divisor) {
    int32_t d = static_cast<int8_t>(divisor);
    if (d == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    int32_t dividend = static_cast<int16_t>(ctx->eax);
    int32_t q = dividend / d;
    if (q < -128 || q > 127) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerOverflow);
    SetLo16(ctx->eax, (static_cast<uint32_t>(dividend % d) & 0xFF) << 8 | (static_cast<uint32_t>(q) & 0xFF));
}
// A signed 32-bit division (IDIV's quotient and remainder: truncated toward zero, the
// remainder with the dividend's sign) for a routine whose description leaves its faults open
// or says it cannot fail, so that no guest exception is raised: the caller tests the divisor
// for 0 itself (a 0 that reaches here gives 0, 0, never host UB); INT_MIN / -1 wraps to
// INT_MIN with remainder 0 instead of the guest's overflow exception.
struct SignedDivision {
    uint32_t quotient, remainder;
};
inline SignedDivision IdivNoOverflow(uint32_t dividend, uint32_t divisor) {
    if (divisor == 0) return {0, 0};
    if (S32(divisor) == -1) return {0u - dividend, 0};
    return {static_cast<uint32_t>(S32(dividend) / S32(divisor)), static_cast<uint32_t>(S32(dividend) % S32(divisor))};
}
// The runtime's 64-bit unsigned divide and remainder (callers name them by role only):
// a zero divisor raises the guest's integer divide exception at `address`.
inline uint64_t Udiv64(GuestContext* ctx, uint32_t address, uint64_t a, uint64_t b) {
    if (b == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    return a / b;
}
inline uint64_t Urem64(GuestContext* ctx, uint32_t address, uint64_t a, uint64_t b) {
    if (b == 0) RaiseGuestIntegerDivideException(ctx, address, kStatusIntegerDivideByZero);
    return a % b;
}
// MUL / IMUL with a 64-bit result in edx:eax.
inline void Mul32(GuestContext* ctx, uint32_t v) {
    uint64_t p = uint64_t{ctx->eax} * v;
    ctx->eax = static_cast<uint32_t>(p);
    ctx->edx = static_cast<uint32_t>(p >> 32);
}
inline void Imul32Wide(GuestContext* ctx, uint32_t v) {
    int64_t p = int64_t{S32(ctx->eax)} * S32(v);
    ctx->eax = static_cast<uint32_t>(p);
    ctx->edx = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
}

// ---------------------------------------------------------------------------
// x87. The register stack lives in the context; st(i) is slot (top + i) & 7.
inline double& St(GuestContext* ctx, uint32_t i) { return ctx->st[(ctx->top + i) & 7]; }
inline void FpuPush(GuestContext* ctx, double v) {
    ctx->top = (ctx->top - 1) & 7;
    ctx->st[ctx->top] = v;
}
inline double FpuPop(GuestContext* ctx) {
    double v = ctx->st[ctx->top];
    ctx->top = (ctx->top + 1) & 7;
    return v;
}
inline void Fxch(GuestContext* ctx, uint32_t i = 1) {
    double t = St(ctx, 0);
    St(ctx, 0) = St(ctx, i);
    St(ctx, i) = t;
}
// FLD m32 loads a signalling NaN quieted. The quiet bit is set here: the compiler may fold
// a float-double-float round trip (a load stored straight back) into a plain copy.
inline void FldF32(GuestContext* ctx, uint32_t a) {
    uint32_t bits = Read32(a);
    if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0) bits |= 0x00400000u;
    float f;
    std::memcpy(&f, &bits, 4);
    FpuPush(ctx, f);
}
inline void FldF64(GuestContext* ctx, uint32_t a) { FpuPush(ctx, ReadF64(a)); }
// The runtime's float-to-integer conversion (its ftol, given as `ftol`): v pushed on the x87
// stack, converted toward zero to a 64-bit integer and popped by the call; eax, its low word,
// is returned (a value past the 32-bit range wraps, a NaN gives 0), edx holds the high word.
inline uint32_t CallFtol(GuestContext* ctx, uint32_t return_address, GuestFunction ftol, double v) {
    FpuPush(ctx, v);
    Call(ctx, return_address, ftol);
    return ctx->eax;
}
inline void Fld80(GuestContext* ctx, uint32_t a) { FpuPush(ctx, LoadX87Extended(a)); }
inline void FildI16(GuestContext* ctx, uint32_t a) { FpuPush(ctx, static_cast<int16_t>(Read16(a))); }
inline void FildI32(GuestContext* ctx, uint32_t a) { FpuPush(ctx, S32(Read32(a))); }
inline void FildI64(GuestContext* ctx, uint32_t a) { FpuPush(ctx, static_cast<double>(static_cast<int64_t>(Read64(a)))); }
// An unsigned 32-bit value as the game's compiler converts it: FILD as a signed number,
// then the image's f32 correction at guest 0x2353f8 added when the top bit is set.
inline double UnsignedToDouble(uint32_t v) {
    double d = S32(v);
    if (S32(v) < 0) d += ReadF32(0x2353f8);
    return d;
}
// Stores round to the memory format with the host's round-to-nearest.
inline void FstF32(GuestContext* ctx, uint32_t a) { WriteF32(a, static_cast<float>(St(ctx, 0))); }
inline void FstF64(GuestContext* ctx, uint32_t a) { WriteF64(a, St(ctx, 0)); }
inline void FstpF32(GuestContext* ctx, uint32_t a) { WriteF32(a, static_cast<float>(FpuPop(ctx))); }
inline void FstpF64(GuestContext* ctx, uint32_t a) { WriteF64(a, FpuPop(ctx)); }
inline void Fstp80(GuestContext* ctx, uint32_t a) { StoreX87Extended(a, FpuPop(ctx)); }

// The integral value that the control word's rounding field (bits 10-11) selects.
inline double FpuRound(const GuestContext* ctx, double v) {
    switch ((ctx->fpu_control >> 10) & 3) {
        case 0: return __builtin_nearbyint(v);  // the host runs with round-to-nearest-even
        case 1: return __builtin_floor(v);
        case 2: return __builtin_ceil(v);
        default: return __builtin_trunc(v);
    }
}
// FIST conversions: NaN and values out of range give the integer indefinite.
inline uint32_t FpuToInt32(const GuestContext* ctx, double v) {
    double r = FpuRound(ctx, v);
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}
inline uint64_t FpuToInt64(const GuestContext* ctx, double v) {
    double r = FpuRound(ctx, v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return 0x8000000000000000ull;
    return static_cast<uint64_t>(static_cast<int64_t>(r));
}
inline uint16_t FpuToInt16(const GuestContext* ctx, double v) {
    double r = FpuRound(ctx, v);
    if (!(r >= -32768.0 && r < 32768.0)) return 0x8000;
    return static_cast<uint16_t>(static_cast<int16_t>(r));
}
inline void FistI16(GuestContext* ctx, uint32_t a) { Write16(a, FpuToInt16(ctx, St(ctx, 0))); }
inline void FistI32(GuestContext* ctx, uint32_t a) { Write32(a, FpuToInt32(ctx, St(ctx, 0))); }
inline void FistpI16(GuestContext* ctx, uint32_t a) { Write16(a, FpuToInt16(ctx, FpuPop(ctx))); }
inline void FistpI32(GuestContext* ctx, uint32_t a) { Write32(a, FpuToInt32(ctx, FpuPop(ctx))); }
inline void FistpI64(GuestContext* ctx, uint32_t a) { Write64(a, FpuToInt64(ctx, FpuPop(ctx))); }
inline void Frndint(GuestContext* ctx) { St(ctx, 0) = FpuRound(ctx, St(ctx, 0)); }
// SSE conversions: CVTTSS2SI/CVTTSD2SI truncate, CVTSS2SI/CVTSD2SI round to nearest
// (the guest's MXCSR default); out of range and NaN give 0x80000000.
inline uint32_t SseTruncToInt32(double v) {
    double r = __builtin_trunc(v);
    return (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
}
inline uint32_t SseRoundToInt32(double v) {
    double r = __builtin_nearbyint(v);
    return (r >= -2147483648.0 && r < 2147483648.0) ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
}
// FCOM family: compares a (st(0)) with b and sets C0, C2, C3. The caller pops as the form says.
inline void FpuCompare(GuestContext* ctx, double a, double b) {
    uint16_t s = ctx->fpu_status & 0xBAFF;
    if (a < b)
        s |= 0x100;
    else if (a == b)
        s |= 0x4000;
    else if (!(a > b))
        s |= 0x4500;
    ctx->fpu_status = s;
}
// FCOMI/FUCOMI: ZF, PF, CF as the unordered compare sets them; OF, SF, AF cleared.
inline void FpuCompareFlags(GuestContext* ctx, double a, double b) {
    bool unordered = !(a < b) && !(a == b) && !(a > b);
    ctx->zf = unordered || a == b;
    ctx->pf = unordered;
    ctx->cf = unordered || a < b;
    ctx->of = ctx->sf = ctx->af = 0;
}
// FNSTSW: the status word with TOP in bits 11-13.
inline uint16_t Fnstsw(const GuestContext* ctx) {
    return static_cast<uint16_t>((ctx->fpu_status & 0xC7FF) | (ctx->top & 7) << 11);
}
// Transcendentals through the host's maths library.
inline void Fsqrt(GuestContext* ctx) { St(ctx, 0) = __builtin_sqrt(St(ctx, 0)); }
inline void Fsin(GuestContext* ctx) { St(ctx, 0) = __builtin_sin(St(ctx, 0)); }
inline void Fcos(GuestContext* ctx) { St(ctx, 0) = __builtin_cos(St(ctx, 0)); }
inline void Fptan(GuestContext* ctx) {
    St(ctx, 0) = __builtin_tan(St(ctx, 0));
    FpuPush(ctx, 1.0);
}
inline void Fpatan(GuestContext* ctx) {
    double r = __builtin_atan2(St(ctx, 1), St(ctx, 0));
    FpuPop(ctx);
    St(ctx, 0) = r;
}
inline void Fyl2x(GuestContext* ctx) {
    double r = St(ctx, 1) * __builtin_log2(St(ctx, 0));
    FpuPop(ctx);
    St(ctx, 0) = r;
}
inline void F2xm1(GuestContext* ctx) { St(ctx, 0) = __builtin_exp2(St(ctx, 0)) - 1.0; }
inline void Fscale(GuestContext* ctx) {
    double n = __builtin_trunc(St(ctx, 1));
    int e = n > 100000.0 ? 100000 : n < -100000.0 ? -100000 : static_cast<int>(n);  // beyond any double's range
    St(ctx, 0) = __builtin_ldexp(St(ctx, 0), e);
}
// 2^st(0) in place by the integer/fraction split: fld st(0); frndint; fxch; fsub st, st(1);
// f2xm1; fld1; faddp; fscale; fstp st(1).
inline void FpuExp2(GuestContext* ctx) {
    FpuPush(ctx, St(ctx, 0));
    Frndint(ctx);
    Fxch(ctx);
    St(ctx, 0) = St(ctx, 0) - St(ctx, 1);
    F2xm1(ctx);
    FpuPush(ctx, 1.0);
    St(ctx, 1) = St(ctx, 1) + St(ctx, 0);
    FpuPop(ctx);
    Fscale(ctx);
    St(ctx, 1) = St(ctx, 0);
    FpuPop(ctx);
}

// ---------------------------------------------------------------------------
// Guard frames: the engine's guest exception-registration frame.
//
// Frame-pointer form: push ebp; ebp = esp; push -1; push handler; eax = fs:[0]; push eax;
// fs:[0] = esp; esp -= locals; push ebx, esi, edi; [ebp-0x10] = esp.
// GuardFrameOpen is the same from the push of -1 on, with ebp already set (for a
// secondary entry that begins there).
// The frame's last steps: esp -= locals; push ebx, esi, edi; [ebp-0x10] = esp (for an
// entry that begins after the registration).
// GuardFrameLink is the same from the push of the old head on, with eax holding it (for
// an entry that begins right after the read of fs:[0]).
inline void GuardFrameLocals(GuestContext* ctx, uint32_t locals) {
    ctx->esp -= locals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
}
inline void GuardFrameLink(GuestContext* ctx, uint32_t locals) {
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    GuardFrameLocals(ctx, locals);
}
inline void GuardFrameOpen(GuestContext* ctx, uint32_t handler, uint32_t locals) {
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, handler);
    ctx->eax = Read32(Fs(ctx, 0));  // the guest moves the old head through eax
    GuardFrameLink(ctx, locals);
}
inline void GuardFrameEnter(GuestContext* ctx, uint32_t handler, uint32_t locals) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    GuardFrameOpen(ctx, handler, locals);
}
// The try state at [ebp-4].
inline void SetTryState(GuestContext* ctx, int32_t state) { Write32(ctx->ebp - 4, static_cast<uint32_t>(state)); }
// The epilogue after ecx holds the chain head: pop edi, esi; fs:[0] = ecx; pop ebx;
// esp = ebp; pop ebp (for an entry that begins there with ecx as it is).
inline void GuardFrameLeaveTail(GuestContext* ctx) {
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}
// ecx = [ebp-0xc]; pop edi, esi; fs:[0] = ecx; pop ebx; esp = ebp; pop ebp. Then Ret.
inline void GuardFrameLeave(GuestContext* ctx) {
    ctx->ecx = Read32(ctx->ebp - 0xC);
    GuardFrameLeaveTail(ctx);
}
// Form without a frame pointer: eax = fs:[0]; push -1; push handler; push eax; fs:[0] = esp;
// push ecx, esi, edi. The state word is at [esp+0x14] afterwards, the saved ecx at [esp+8].
inline void GuardFrameEnterNoFp(GuestContext* ctx, uint32_t handler) {
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, handler);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
}
// ecx = the saved chain head [esp+0xc]; pop edi; then GuardFrameLeaveNoFpTail.
inline void GuardFrameLeaveNoFpHead(GuestContext* ctx) {
    ctx->ecx = Stack(ctx, 0xC);
    ctx->edi = Pop(ctx);
}
// pop esi; fs:[0] = ecx; esp += 16 (the frame and the saved ecx). Then Ret.
inline void GuardFrameLeaveNoFpTail(GuestContext* ctx) {
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->esp += 16;
}
inline void GuardFrameLeaveNoFp(GuestContext* ctx) {
    GuardFrameLeaveNoFpHead(ctx);
    GuardFrameLeaveNoFpTail(ctx);
}

// A frame-pointer frame without a guard: push ebp; ebp = esp; esp -= locals; push ebx, esi,
// edi. Its leave undoes it: pop edi, esi, ebx; esp = ebp; pop ebp (then Ret).
inline void FramePointerEnter(GuestContext* ctx, uint32_t locals) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= locals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
}
inline void FramePointerLeave(GuestContext* ctx) {
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}

// Structured-exception frame of the guest runtime's try bodies (frame-pointer form):
// push ebp; ebp = esp; push -1; push scope table; push the runtime's handler; push fs:[0];
// fs:[0] = esp; esp -= frame_bytes (at least 8: [ebp-0x14] exception pointers, [ebp-0x18]
// saved esp); push ebx, esi, edi; [ebp-0x18] = esp. The registration is at ebp-0x10, the
// try level at [ebp-4] (SetTryState). The handler is guest/console/exception_handling/eh_seh.cpp's.
constexpr uint32_t kSehFrameHandler = 0x10ff0;
inline void SehFrameEnter(GuestContext* ctx, uint32_t scope_table, uint32_t frame_bytes) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, scope_table);
    Push(ctx, kSehFrameHandler);
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->esp -= frame_bytes;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x18, ctx->esp);
}
// The same frame for a try block whose scope table in the image is not known: its one
// row {-1, filter, handler} lies in the frame at [ebp-0x24], and `locals` bytes below it
// (from ebp-0x24-locals). An exception that the filter accepts (a positive result)
// resumes at the handler with the frame's esp.
inline void SehFrameEnterWithRow(GuestContext* ctx, uint32_t filter, uint32_t handler, uint32_t locals) {
    SehFrameEnter(ctx, 0, 0x18 + 12 + locals);
    Write32(ctx->ebp - 0x24, 0xFFFFFFFFu);
    Write32(ctx->ebp - 0x20, filter);
    Write32(ctx->ebp - 0x1C, handler);
    Write32(ctx->ebp - 8, ctx->ebp - 0x24);
}
// ecx = [ebp-0x10]; fs:[0] = ecx; esp = [ebp-0x18]; pop edi, esi, ebx; esp = ebp; pop ebp. Then Ret.
inline void SehFrameLeave(GuestContext* ctx) {
    ctx->ecx = Read32(ctx->ebp - 0x10);
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->esp = Read32(ctx->ebp - 0x18);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}

// The two guard catch funclets, entered by the guest runtime with ebp = the guarded
// routine's frame. Game data they name:
constexpr uint32_t kThrowInfoTextPointer = 0x26950c;  // throw information of a wide-text pointer
constexpr uint32_t kGuardNameFormat = 0x229994;        // the format of every name entry

// The rethrow funclet from its store on: push the throw information, push the throw
// slot's address (in register `address`), store the caught value (in register `value`)
// into the slot and throw it again. The throw call's return address is entry + 0x14 when
// both slots lie within 128 bytes of ebp; a slot further off widens the funclet, and its
// return address (the entry of the funclet behind it) is given as ReturnAddress.
// GuardRethrowAfterInfo is the same after the push of the throw information (for an entry
// that begins there): the slot's address pushed, the value stored, the throw.
template <int32_t ThrowSlot, uint32_t GuestContext::*Value, uint32_t GuestContext::*Address, uint32_t ReturnAddress>
[[noreturn]] inline void GuardRethrowAfterInfo(GuestContext* ctx, GuestFunction cxx_throw) {
    ctx->*Address = ctx->ebp + static_cast<uint32_t>(ThrowSlot);
    Push(ctx, ctx->*Address);
    Write32(ctx->*Address, ctx->*Value);
    Call(ctx, ReturnAddress, cxx_throw);
    Unreachable(ctx, ReturnAddress);
}
template <uint32_t Entry, int32_t ThrowSlot, uint32_t GuestContext::*Value, uint32_t GuestContext::*Address,
          uint32_t ReturnAddress = Entry + 0x14>
[[noreturn]] inline void GuardRethrowFromLoad(GuestContext* ctx, GuestFunction cxx_throw) {
    Push(ctx, kThrowInfoTextPointer);
    GuardRethrowAfterInfo<ThrowSlot, Value, Address, ReturnAddress>(ctx, cxx_throw);
}
template <uint32_t Entry, int32_t CatchSlot, int32_t ThrowSlot, uint32_t GuestContext::*Value,
          uint32_t GuestContext::*Address, uint32_t ReturnAddress = Entry + 0x14>
[[noreturn]] inline void GuardRethrowFunclet(GuestContext* ctx, GuestFunction cxx_throw) {
    // The funclet loads the catch slot once and names the throw slot twice (store, lea):
    // 20 bytes, 3 more for a catch slot and 6 more for a throw slot beyond 128 bytes of
    // ebp. The chosen slots must fit the length the layout gives (shorter pieces have
    // another shape and are not checked).
    static_assert(ReturnAddress - Entry < 0x14 ||
                      ReturnAddress - Entry == 0x14 + (CatchSlot < -128 || CatchSlot > 127 ? 3 : 0) +
                                                   (ThrowSlot < -128 || ThrowSlot > 127 ? 6 : 0),
                  "the rethrow funclet's slots do not fit its length");
    ctx->*Value = Read32(ctx->ebp + static_cast<uint32_t>(CatchSlot));
    GuardRethrowFromLoad<Entry, ThrowSlot, Value, Address, ReturnAddress>(ctx, cxx_throw);
}
// The name funclet's first half: error_history_append_unwind(0x229994, name), return entry + 0xf.
inline void GuardAppendName(GuestContext* ctx, uint32_t entry, uint32_t name_text, GuestFunction append) {
    PushArgs(ctx, kGuardNameFormat, name_text);
    Call(ctx, entry + 0xF, append);
}
// The rethrow of the exception in flight: drop one argument word, zero the other,
// push 0 and call the throw routine with (0, 0).
[[noreturn]] inline void GuardRethrowInFlight(GuestContext* ctx, uint32_t return_address, GuestFunction cxx_throw) {
    ctx->esp += 4;
    SetStack(ctx, 0, 0);
    Push(ctx, 0);
    Call(ctx, return_address, cxx_throw);
    Unreachable(ctx, return_address);
}
template <uint32_t Entry, uint32_t NameText>
[[noreturn]] inline void GuardUnwindFunclet(GuestContext* ctx, GuestFunction append, GuestFunction cxx_throw) {
    GuardAppendName(ctx, Entry, NameText, append);
    GuardRethrowInFlight(ctx, Entry + 0x1B, cxx_throw);
}
// A name funclet too short for its own calls (7 bytes: the push of its name and a short
// jump; 10 bytes: the push and a near jump) runs the tail of the plain name funclet at
// `tail` from its second push: its calls return where that funclet's calls return.
[[noreturn]] inline void GuardUnwindInSharedTail(GuestContext* ctx, uint32_t tail, uint32_t name_text,
                                                 GuestFunction append, GuestFunction cxx_throw) {
    GuardAppendName(ctx, tail, name_text, append);
    GuardRethrowInFlight(ctx, tail + 0x1B, cxx_throw);
}
// The name funclet of the object form: the name entry, then the full name of the routine's
// object (kept in its frame at ebp + ObjectSlot) with the format 0x22a69c, then the rethrow.
// Its calls return at entry + 0xf, 0x1b, 0x26 and 0x32: two pops after the name entry, the
// slot's load and the push of 0 before the full name, the push of eax and of the format
// before the second entry. A slot more than 128 bytes from ebp makes the load 3 bytes
// longer, and the last three calls return 3 bytes later.
constexpr uint32_t kGuardFullNameFormat = 0x22a69c;
template <uint32_t Entry, uint32_t NameText, int32_t ObjectSlot>
[[noreturn]] inline void GuardUnwindObjectFunclet(GuestContext* ctx, GuestFunction full_name, GuestFunction append,
                                                  GuestFunction cxx_throw) {
    constexpr uint32_t kFarLoad = ObjectSlot >= -128 && ObjectSlot <= 127 ? 0 : 3;
    GuardAppendName(ctx, Entry, NameText, append);
    ctx->esp += 8;
    ctx->ecx = Read32(ctx->ebp + static_cast<uint32_t>(ObjectSlot));
    Push(ctx, 0);
    Call(ctx, Entry + 0x1B + kFarLoad, full_name);
    PushArgs(ctx, kGuardFullNameFormat, ctx->eax);
    Call(ctx, Entry + 0x26 + kFarLoad, append);
    GuardRethrowInFlight(ctx, Entry + 0x32 + kFarLoad, cxx_throw);
}
// The name funclet of the script form (a guarded script native): the name entry, then the
// native's script position from its script frame (kept at ebp + FrameSlot, the frame
// argument at ebp+8 when no parameter reuses it) with the format 0x22f488: the full name
// of the frame's object (+8), the full name of its node (+4) and the code offset (the
// code pointer +12 less the node's bytecode start, node +72), then the rethrow. The values
// are taken last to first, as they are pushed: the offset, the node's name, the object's.
// Its calls return at entry + 0xf, 0x25, 0x33, 0x3e and 0x4a: two pops after the name
// entry; the frame's load (a slot within 128 bytes of ebp), the node's and the code
// pointer's loads, the subtraction and the pushes of the offset and of 0 before the node's
// name; the push of eax, the frame's load again, the object's load and the push of 0 before
// the object's name; the pushes of eax and of the format before the second entry. A
// funclet whose rethrow is shorter (it ends where the next routine begins) names the
// throw's return address last.
constexpr uint32_t kScriptLocationFormat = 0x22f488;
template <uint32_t Entry, uint32_t NameText, int32_t FrameSlot, uint32_t ThrowReturn = Entry + 0x4A>
[[noreturn]] inline void GuardUnwindScriptFunclet(GuestContext* ctx, GuestFunction full_name, GuestFunction append,
                                                  GuestFunction cxx_throw) {
    static_assert(FrameSlot >= -128 && FrameSlot <= 127, "the frame slot does not fit the funclet's length");
    static_assert(ThrowReturn > Entry + 0x3E + 5 && ThrowReturn <= Entry + 0x4A,
                  "the rethrow's return address does not fit the funclet's tail");
    GuardAppendName(ctx, Entry, NameText, append);
    ctx->esp += 8;
    ctx->eax = Read32(ctx->ebp + static_cast<uint32_t>(FrameSlot));
    ctx->ecx = Read32(ctx->eax + 4);
    ctx->edx = Read32(ctx->eax + 12) - Read32(ctx->ecx + 72);
    PushArgs(ctx, 0u, ctx->edx);
    Call(ctx, Entry + 0x25, full_name);
    Push(ctx, ctx->eax);
    ctx->ecx = Read32(Read32(ctx->ebp + static_cast<uint32_t>(FrameSlot)) + 8);
    Push(ctx, 0);
    Call(ctx, Entry + 0x33, full_name);
    PushArgs(ctx, kScriptLocationFormat, ctx->eax);
    Call(ctx, Entry + 0x3E, append);
    GuardRethrowInFlight(ctx, ThrowReturn, cxx_throw);
}

// The script frame step, written in line wherever a script handler evaluates a
// sub-expression: the byte at the frame's code pointer (+12; left in edx) selects slot
// first_slot + byte of the native table, the pointer moves past it, and the handler runs
// as a this-call on `context` with (frame, result), popping both.
constexpr uint32_t kScriptNativeTable = 0x2f5b80;
inline void ScriptFrameStep(GuestContext* ctx, uint32_t frame, uint32_t result, uint32_t context,
                            uint32_t return_address, uint32_t first_slot = 0) {
    ctx->eax = Read32(frame + 12);
    ctx->edx = Read8(ctx->eax);
    Write32(frame + 12, ctx->eax + 1);
    Push(ctx, result);
    Push(ctx, frame);
    ctx->ecx = context;
    Call(ctx, return_address, Read32(kScriptNativeTable + 4 * (first_slot + ctx->edx)));
}

// A script native's parameters: the native (a this-call on its object with (frame, result),
// ret 8) reads each parameter by one step into its local, always as a this-call on the
// frame's object (frame+8, not the native's own object). A parameter that the calling
// script left out is not written, so the native stores the default before the step.
constexpr uint32_t kScriptPropertyAddress = 0x2c2ee8;  // script_property_address: the variable a step named, or 0
inline void ScriptNativeParameter(GuestContext* ctx, uint32_t frame, uint32_t local, uint32_t return_address) {
    ScriptFrameStep(ctx, frame, local, Read32(frame + 8), return_address);
}
// An out parameter: the property address cleared, the step, and then where the output goes:
// the script variable the expression named, or the local when it named none.
inline uint32_t ScriptNativeOutParameter(GuestContext* ctx, uint32_t frame, uint32_t local, uint32_t return_address) {
    Write32(kScriptPropertyAddress, 0);
    ScriptNativeParameter(ctx, frame, local, return_address);
    const uint32_t variable = Read32(kScriptPropertyAddress);
    return variable != 0 ? variable : local;
}
// After the last parameter (and in a native without any): the end-of-parameters code is
// passed over unread.
inline void ScriptNativeEndParameters(uint32_t frame) { Write32(frame + 12, Read32(frame + 12) + 1); }

// An iterator native runs the calling script's loop body once per element it yields. After
// its parameters comes the loop's 16-bit skip offset (from the start of the running
// function's bytecode, node+72); the body follows it and ends in 0x31 (next element) or
// 0x30 (leave the loop).
constexpr uint8_t kScriptIteratorNext = 0x31, kScriptIteratorLeave = 0x30;
struct ScriptIterator {
    uint32_t skip;  // the loop's skip offset
    uint32_t body;  // the address of its first body byte
};
inline ScriptIterator ScriptIteratorBegin(uint32_t frame) {
    const uint32_t code = Read32(frame + 12);
    Write32(frame + 12, code + 2);
    return {Read16(code), code + 2};
}
// One run of the body for the element the native has just written: steps into `scratch`
// until 0x30 or 0x31, which it consumes. After 0x31 the code pointer is back at the body's
// start and the result is true (go on with the next element); after 0x30 it stays past that
// byte and the result is false (yield no more).
inline bool ScriptIteratorRunBody(GuestContext* ctx, uint32_t frame, const ScriptIterator& loop, uint32_t scratch,
                                  uint32_t return_address) {
    for (;;) {
        const uint32_t code = Read32(frame + 12);
        const uint8_t op = Read8(code);
        if (op == kScriptIteratorNext || op == kScriptIteratorLeave) {
            Write32(frame + 12, op == kScriptIteratorNext ? loop.body : code + 1);
            return op == kScriptIteratorNext;
        }
        ScriptFrameStep(ctx, frame, scratch, Read32(frame + 8), return_address);
        YieldCheck(ctx);
    }
}
// No element left: the code pointer goes past the loop (bytecode start + skip + 1) and the
// first out parameter becomes a null reference.
inline void ScriptIteratorEnd(uint32_t frame, const ScriptIterator& loop, uint32_t first_out) {
    Write32(frame + 12, Read32(Read32(frame + 4) + 72) + loop.skip + 1);
    Write32(first_out, 0);
}

// Host guard: the guard of a routine whose frame handler and catch funclets the image
// gives no addresses for. Its registration {next, handler, name text, second format,
// second object} (20 bytes) lies on the guest stack, and one handler serves every such
// guard (guest/engine/logging_and_errors/eh_host_guard.cpp): a thrown text passes unchanged;
// any other exception appends error_history_append_unwind(0x229994, name text) and,
// when a second format is given, (second format, full name of the second object), and
// goes on. A name text of 0 appends no name line: the guard of a routine whose append
// funclet the image gives no name text for lets the exception pass as its rethrow would.
// A script native passes kScriptLocationFormat and its script frame: the second line is
// then its location (object full name, node full name, code offset). A linker's
// archive operation passes kLinkerPositionFormat and the linker: the second line is then
// the linker's full name and its archive part's (linker + 164) current position, its
// virtual slot 10. Stack operands move by 20 bytes between enter and leave; eax is kept.
constexpr uint32_t kHostGuardHandler = 0x10fe8;
constexpr uint32_t kLinkerPositionFormat = 0x230ce8;
constexpr uint32_t kHostGuardBytes = 20;
inline void HostGuardEnter(GuestContext* ctx, uint32_t name_text, uint32_t second_format = 0,
                           uint32_t second_object = 0) {
    Push(ctx, second_object);
    Push(ctx, second_format);
    Push(ctx, name_text);
    Push(ctx, kHostGuardHandler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
}
inline void HostGuardLeave(GuestContext* ctx) {
    Write32(Fs(ctx, 0), Read32(ctx->esp));
    ctx->esp += kHostGuardBytes;
}

// Host guard with a line of values: a host guard whose second history line is a format
// with up to three values that the routine keeps up to date while it runs (the name of
// the property it is at, an element index, a word of its frame) or that its record holds.
// Its registration {next, handler, name text, format, kinds, three argument words} (32
// bytes) lies on the guest stack; kind byte i (argument 0 in the low byte, 0 ends the
// list) says what the handler (eh_host_guard.cpp) makes of argument word i when an
// exception other than a thrown text passes: the word or the byte (zero-extended) at that
// address, the name text of the name index at that address, the full name or the path
// name of the object that the word is, the current position or total size of the
// archive that the word is (its virtual slot 10 or 11), or the text of the counted wide string at that address (the
// empty text guest 0x2298a8 when its count is 0). The values are taken from the last to
// the first, as the guest pushes a call's arguments. Stack operands move by 32 bytes between enter and leave; eax is kept.
// The wide form (HostGuardWideLineEnter) takes up to six values: the top byte of the
// kinds word is kLineMore, and a second kinds word with three more argument words follows
// (48 bytes).
constexpr uint32_t kHostGuardLineHandler = 0x10fe4;
constexpr uint32_t kHostGuardLineBytes = 32, kHostGuardWideLineBytes = 48;
constexpr uint32_t kLineMore = 0x01000000;
enum HostLineKind : uint32_t {
    kLineNone = 0,
    kLineWordAt = 1,
    kLineNameTextAt = 2,
    kLineFullNameOf = 3,
    kLineArchivePositionOf = 4,
    kLineArchiveSizeOf = 5,
    kLineStringTextAt = 6,
    kLinePathNameOf = 7,  // an object's path name (object_path_name)
    kLineByteAt = 8,      // the byte at an address, zero-extended (a record's byte field)
};
struct HostLineArg {
    HostLineKind kind = kLineNone;
    uint32_t word = 0;
};
inline void HostGuardLineEnter(GuestContext* ctx, uint32_t name_text, uint32_t format, HostLineArg a0,
                               HostLineArg a1 = {}, HostLineArg a2 = {}) {
    Push(ctx, a2.word);
    Push(ctx, a1.word);
    Push(ctx, a0.word);
    Push(ctx, a0.kind | a1.kind << 8 | a2.kind << 16);
    Push(ctx, format);
    Push(ctx, name_text);
    Push(ctx, kHostGuardLineHandler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
}
inline void HostGuardLineLeave(GuestContext* ctx) {
    Write32(Fs(ctx, 0), Read32(ctx->esp));
    ctx->esp += kHostGuardLineBytes;
}
inline void HostGuardWideLineEnter(GuestContext* ctx, uint32_t name_text, uint32_t format, HostLineArg a0,
                                   HostLineArg a1, HostLineArg a2, HostLineArg a3, HostLineArg a4 = {},
                                   HostLineArg a5 = {}) {
    Push(ctx, a5.word);
    Push(ctx, a4.word);
    Push(ctx, a3.word);
    Push(ctx, a3.kind | a4.kind << 8 | a5.kind << 16);
    Push(ctx, a2.word);
    Push(ctx, a1.word);
    Push(ctx, a0.word);
    Push(ctx, a0.kind | a1.kind << 8 | a2.kind << 16 | kLineMore);
    Push(ctx, format);
    Push(ctx, name_text);
    Push(ctx, kHostGuardLineHandler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
}
inline void HostGuardWideLineLeave(GuestContext* ctx) {
    Write32(Fs(ctx, 0), Read32(ctx->esp));
    ctx->esp += kHostGuardWideLineBytes;
}

// Host unwind action: a clean-up (a this-call routine without stack arguments, such as
// the check of a scope record) that must run when an exception leaves a routine whose
// unwind actions the image gives no addresses for. Its registration {next, handler,
// routine, this} (16 bytes) lies on the guest stack inside the routine's host guard; its
// handler (guest/engine/logging_and_errors/eh_host_guard.cpp) runs the routine when an
// exception passes in the search, so before the names of the guards further out, and goes
// on. Stack operands move by 16 bytes between enter and leave; eax is kept.
constexpr uint32_t kHostUnwindActionHandler = 0x10fe0;
constexpr uint32_t kHostUnwindActionBytes = 16;
// The host unwind steps' common registration {next, handler, first word, second word}.
inline void HostUnwindStepEnter(GuestContext* ctx, uint32_t handler, uint32_t first, uint32_t second) {
    Push(ctx, second);
    Push(ctx, first);
    Push(ctx, handler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
}
inline void HostUnwindStepLeave(GuestContext* ctx) {
    Write32(Fs(ctx, 0), Read32(ctx->esp));
    ctx->esp += 16;
}
inline void HostUnwindActionEnter(GuestContext* ctx, uint32_t routine, uint32_t self) {
    HostUnwindStepEnter(ctx, kHostUnwindActionHandler, routine, self);
}
inline void HostUnwindActionLeave(GuestContext* ctx) { HostUnwindStepLeave(ctx); }

// Host unwind list destruction: the unwind step of a routine that keeps a list of records
// with destructors in its frame (a DynArray whose removal routine destroys them), where the
// image gives no address for that step. Its registration {next, handler, removal routine,
// list} (16 bytes) lies on the guest stack inside the routine's host guard; its handler
// (guest/engine/logging_and_errors/eh_host_guard.cpp) destroys the list as the routine's own exit
// does when an exception passes in the search: the removal as a this-call on the list with
// (index 0, the list's count at that moment), then the storage it left given back through
// the allocator object (guest 0x2961a0, virtual at offset 8), and the record left empty.
// Stack operands move by 16 bytes between enter and leave; eax is kept.
constexpr uint32_t kHostUnwindListDestroyHandler = 0x10fa8;
constexpr uint32_t kHostUnwindListDestroyBytes = 16;
inline void HostUnwindListDestroyEnter(GuestContext* ctx, uint32_t removal, uint32_t list) {
    HostUnwindStepEnter(ctx, kHostUnwindListDestroyHandler, removal, list);
}
inline void HostUnwindListDestroyLeave(GuestContext* ctx) { HostUnwindStepLeave(ctx); }

// Host unwind bit clearing: the unwind step of a routine that sets a cache's flag bit and
// then looks the cached object up, where the image gives no address for that step. Its
// registration {next, handler, word address, mask} (16 bytes) lies on the guest stack; its
// handler (guest/engine/logging_and_errors/eh_host_guard.cpp) clears the mask's bits in the word
// when an exception passes in the search, and goes on. Stack operands move by 16 bytes
// between enter and leave; eax is kept.
constexpr uint32_t kHostUnwindClearBitsHandler = 0x10fec;
constexpr uint32_t kHostUnwindClearBitsBytes = 16;
inline void HostUnwindClearBitsEnter(GuestContext* ctx, uint32_t word, uint32_t mask) {
    HostUnwindStepEnter(ctx, kHostUnwindClearBitsHandler, word, mask);
}
inline void HostUnwindClearBitsLeave(GuestContext* ctx) { HostUnwindStepLeave(ctx); }

// Host frame and host catch: a routine in the typed-frame form (registration at ebp-12,
// try state at ebp-4, saved esp at ebp-16) whose frame handler and catch tables the image
// gives no addresses for. Its frame registration names kHostFrameHandler, which passes
// every exception on (its guards are host guards); open it with GuardFrameEnter(ctx,
// kHostFrameHandler, locals). A catch of a thrown text around a stretch of it is a host
// catch: its registration {next, handler, catch block, catch slot (ebp-relative), frame
// ebp} (20 bytes) lies on the guest stack, and when a thrown text (or a `throw;` of one)
// passes in the search, its handler (guest/engine/logging_and_errors/eh_host_guard.cpp) stores
// the text pointer in the catch slot, unwinds the registrations above it, takes the catch
// out of the chain, runs the catch block in the frame (ebp = the frame) and resumes at
// the address the block returns, with esp = the frame's saved esp (ebp-16). The routine
// runs under RunWithCatchContinuations (GUEST_TRY_FUNCTION), whose entry the resume
// reaches. Other exceptions pass. Stack operands move by 20 bytes between enter and leave.
constexpr uint32_t kHostFrameHandler = 0x10fb0;
// The frame handler a shared body registers for a row whose description gives none (0):
// the host frame handler, so an exception passing through travels on instead of calling
// guest address 0.
constexpr uint32_t FrameHandlerOrHost(uint32_t handler) { return handler != 0 ? handler : kHostFrameHandler; }
// A guard frame in the frame-pointer form whose catch funclets the image gives (they name
// the routine) but whose frame handler it does not: the frame registers kHostFrameHandler
// and a host guard with the routine's name text lies right inside it, so an exception other
// than a thrown text gains the name as the funclets would append it. Stack operands move
// by kHostGuardBytes between enter and leave; ebp-relative ones stay; eax is kept. Leave
// before the Ret.
inline void HostNamedFrameEnter(GuestContext* ctx, uint32_t name_text, uint32_t locals) {
    GuardFrameEnter(ctx, kHostFrameHandler, locals);
    HostGuardEnter(ctx, name_text);
}
inline void HostNamedFrameLeave(GuestContext* ctx) {
    HostGuardLeave(ctx);
    GuardFrameLeave(ctx);
}
constexpr uint32_t kHostCatchHandler = 0x10fac;
constexpr uint32_t kHostCatchBytes = 20;
inline void HostCatchEnter(GuestContext* ctx, uint32_t catch_block, int32_t catch_slot) {
    Push(ctx, ctx->ebp);
    Push(ctx, static_cast<uint32_t>(catch_slot));
    Push(ctx, catch_block);
    Push(ctx, kHostCatchHandler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
}
inline void HostCatchLeave(GuestContext* ctx) {
    Write32(Fs(ctx, 0), Read32(ctx->esp));
    ctx->esp += kHostCatchBytes;
}

}  // namespace guest

// One-line dispatch entries of the two funclet forms. The unit declares
// guest_cxx_throw (and error_history_append_unwind) with GUEST_EXTERN.
//   GUEST_RETHROW_FUNCLET(0x1a0e3, name, catch slot, throw slot, value register, address register);
//   GUEST_UNWIND_FUNCLET(0x1a0f7, name, name text);
// A rethrow funclet widened by a slot beyond 128 bytes from ebp names the throw call's
// return address last:
//   GUEST_RETHROW_FUNCLET(0x5696f, name, -264, -208, eax, ecx, 0x5698c);
#define GUEST_RETHROW_FUNCLET(address, name, catch_slot, throw_slot, value_reg, address_reg, ...)        \
    GUEST_FUNCTION(address, name) {                                                                       \
        GuardRethrowFunclet<address, catch_slot, throw_slot, &GuestContext::value_reg,                    \
                            &GuestContext::address_reg __VA_OPT__(, ) __VA_ARGS__>(ctx, guest_cxx_throw); \
    }                                                                                                     \
    static_assert(true)
#define GUEST_UNWIND_FUNCLET(address, name, name_text)                                       \
    GUEST_FUNCTION(address, name) {                                                          \
        GuardUnwindFunclet<address, name_text>(ctx, error_history_append_unwind, guest_cxx_throw); \
    }                                                                                        \
    static_assert(true)
