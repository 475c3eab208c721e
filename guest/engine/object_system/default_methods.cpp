// The vector constructor loop, the text throw, the engine's log sink behind its host
// hook, two word accessors, and the default methods that the engine's base classes put
// into their vtables: constants, this or the first argument, and "not available"
// reports on the error device.
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f910, output_device_logf);

namespace guest {
namespace {
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kNotAvailableFormat = 0x22968c;
constexpr uint32_t kTextThrowInfo = 0x269490;

// Results with the flags of the instruction that makes them.
void ReturnZero(GuestContext* ctx) { ctx->eax = FlagsLogic<uint32_t>(ctx, 0); }          // xor eax, eax
void ReturnMinusOne(GuestContext* ctx) { ctx->eax = FlagsLogic<uint32_t>(ctx, ~0u); }     // or eax, -1

// The report with the given texts after the device in eax, as it is.
void ReportNotAvailableOnEax(GuestContext* ctx, uint32_t first, uint32_t second, uint32_t return_address) {
    if (second != 0)
        CallCdecl(ctx, return_address, output_device_logf, ctx->eax, first, second);
    else
        CallCdecl(ctx, return_address, output_device_logf, ctx->eax, first);
}
// The error device's report with the given texts after the device; the caller's
// result and pops follow.
void ReportNotAvailable(GuestContext* ctx, uint32_t first, uint32_t second, uint32_t return_address) {
    ctx->eax = Read32(kErrorDeviceGlobal);
    ReportNotAvailableOnEax(ctx, first, second, return_address);
}
}  // namespace
}  // namespace guest

// stdcall (array, element size, count, constructor), ret 16: the constructor (a
// this-call without arguments) on each element in order. eax = count - 1 when there are
// none, else what the last constructor left.
GUEST_FUNCTION(0x11120, guest_vector_ctor_iterator) {
    ctx->eax = Arg(ctx, 2) - 1;
    if (S32(ctx->eax) < 0) return Ret(ctx, 16);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0x14);
    ctx->ebx = Stack(ctx, 0x18);
    ctx->edi = ctx->eax;
    ctx->ebp = Stack(ctx, 0x20);
    for (;;) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x11144, ctx->ebp);
        ctx->esi += ctx->ebx;
        if (S32(--ctx->edi) < 0) break;
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 16);
}

// cdecl (text): throws the text pointer; its own argument slot is the thrown object.
GUEST_FUNCTION(0x111f0, throw_text) {
    Push(ctx, kTextThrowInfo);
    ctx->eax = ctx->esp + 8;
    Push(ctx, ctx->eax);
    Call(ctx, 0x11207, guest_cxx_throw);
    Unreachable(ctx, 0x11207);
}

// (text, event), ret 8: the guest body does nothing; the host hook prints first.
GUEST_REPLACED(0x11210, engine_log_sink) { return Ret(ctx, 8); }

GUEST_FUNCTION(0x118d0, member_dword_16_get) {
    ctx->eax = Read32(ctx->ecx + 16);
    return Ret(ctx);
}
GUEST_FUNCTION(0x12470, member_dword_20_get) {
    ctx->eax = Read32(ctx->ecx + 20);
    return Ret(ctx);
}

// ---- default methods ----

GUEST_FUNCTION(0x11040, self_method_arg1) {
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x11050, minus1_method) {
    ReturnMinusOne(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x11420, minus1_method_arg1) {
    ReturnMinusOne(ctx);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x11150, zero_method_arg2) {
    ReturnZero(ctx);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x11160, zero_method_arg1) {
    ReturnZero(ctx);
    return Ret(ctx, 4);
}
// Fill bytes before the routine that execute as no-operations.
GUEST_ENTRY(0x11159, zero_method_arg1_11159) { return TailCall(ctx, zero_method_arg1); }
GUEST_FUNCTION(0x11430, zero_method_arg3) {
    ReturnZero(ctx);
    return Ret(ctx, 12);
}
GUEST_FUNCTION(0x11190, zero_method_arg4) {
    ReturnZero(ctx);
    return Ret(ctx, 16);
}
GUEST_FUNCTION(0x11450, zero_method_arg5) {
    ReturnZero(ctx);
    return Ret(ctx, 20);
}
GUEST_FUNCTION(0x11440, zero_method_arg6) {
    ReturnZero(ctx);
    return Ret(ctx, 24);
}
GUEST_FUNCTION(0x11460, zero64_method_arg1) {
    ReturnZero(ctx);
    ctx->edx = 0;
    return Ret(ctx, 4);
}
// (a, b, c, d, e), ret 20: *e = 0, then *d = 0; ecx = d.
GUEST_FUNCTION(0x11170, zero_outputs_method_arg5) {
    ctx->eax = Arg(ctx, 4);
    ctx->ecx = Arg(ctx, 3);
    Write32(ctx->eax, 0);
    Write32(ctx->ecx, 0);
    ReturnZero(ctx);
    return Ret(ctx, 20);
}
GUEST_FUNCTION(0x111a0, empty_method_arg3) { return Ret(ctx, 12); }
GUEST_FUNCTION(0x111e0, empty_method_arg1) { return Ret(ctx, 4); }
GUEST_ENTRY(0x111d9, empty_method_arg1_111d9) { return TailCall(ctx, empty_method_arg1); }
GUEST_FUNCTION(0x111d0, first_arg_method_arg1) {
    ctx->eax = Arg(ctx, 0);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x111b0, first_arg_method_arg2) {
    ctx->eax = Arg(ctx, 0);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x111c0, first_arg_method_arg3) {
    ctx->eax = Arg(ctx, 0);
    return Ret(ctx, 12);
}

// ---- "not available" reports on the error device ----

GUEST_FUNCTION(0x11300, error_log_stub_a) {
    ReportNotAvailable(ctx, kNotAvailableFormat, 0x2296c8, 0x11315);
    ReturnZero(ctx);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x11320, error_log_stub_b) {
    ReportNotAvailable(ctx, kNotAvailableFormat, 0x2296dc, 0x11335);
    ReturnZero(ctx);
    return Ret(ctx, 12);
}
// Inside the push of the format: and al, [eax]; then the push of eax and the call on the
// stack as it is, and the routine's end (12 bytes dropped).
GUEST_ENTRY(0x1132d, error_log_stub_b_1132d) {
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    Push(ctx, ctx->eax);
    Call(ctx, 0x11335, output_device_logf);
    ctx->esp += 12;
    ReturnZero(ctx);
    return Ret(ctx, 12);
}
// Entry 1 is 0x11339, in error_log_stub_b's last bytes: rol dl, 4; add [eax+0x94a19090],
// dl; popad; sub [eax], eax. The displacement, the popad and the sub are the bytes of this
// routine's load of the device, so that path goes on after the load with eax as popped.
namespace guest {
static void error_log_stub_c_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        SetLo8(ctx->edx, static_cast<uint8_t>(Lo8(ctx->edx) << 4 | Lo8(ctx->edx) >> 4));
        Write8(ctx->eax + 0x94a19090u, Read8(ctx->eax + 0x94a19090u) + Lo8(ctx->edx));
        Popad(ctx);
        Write32(ctx->eax, Read32(ctx->eax) - ctx->eax);
    } else {
        ctx->eax = Read32(kErrorDeviceGlobal);
    }
    ReportNotAvailableOnEax(ctx, kNotAvailableFormat, 0x2296f4, 0x11355);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x11340, error_log_stub_c) { error_log_stub_c_body(ctx, 0); }
GUEST_ENTRY(0x11339, error_log_stub_b_11339) { error_log_stub_c_body(ctx, 1); }
GUEST_FUNCTION(0x11360, error_log_stub_d) {
    ReportNotAvailable(ctx, kNotAvailableFormat, 0x229704, 0x11375);
    return Ret(ctx);
}
GUEST_FUNCTION(0x11380, error_log_stub_e) {
    ReportNotAvailable(ctx, kNotAvailableFormat, 0x229720, 0x11395);
    return Ret(ctx);
}
// Inside the push of the routine's text: and al, [eax]; the format and eax pushed, the
// call, 12 bytes dropped.
GUEST_ENTRY(0x11388, error_log_stub_e_11388) {
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    PushArgs(ctx, ctx->eax, kNotAvailableFormat);
    Call(ctx, 0x11395, output_device_logf);
    ctx->esp += 12;
    return Ret(ctx);
}
GUEST_FUNCTION(0x113a0, error_log_stub_f) {
    ReportNotAvailable(ctx, kNotAvailableFormat, 0x22973c, 0x113b5);
    return Ret(ctx);
}
GUEST_ENTRY(0x11399, error_log_stub_f_11399) { return TailCall(ctx, error_log_stub_f); }
GUEST_FUNCTION(0x113c0, error_log_stub_g) {
    ReportNotAvailable(ctx, kNotAvailableFormat, 0x229764, 0x113d5);
    return Ret(ctx);
}
GUEST_FUNCTION(0x113e0, error_log_stub_h) {
    ReportNotAvailable(ctx, 0x2297f0, 0, 0x113f0);
    ReturnZero(ctx);
    return Ret(ctx, 12);
}
GUEST_FUNCTION(0x11400, error_log_stub_i) {
    ReportNotAvailable(ctx, 0x229848, 0, 0x11410);
    ReturnZero(ctx);
    return Ret(ctx, 12);
}
