// The native table of the script interpreter: registration of a handler under its native
// number, and the extended dispatchers of pages 4 to 15, which take the slot within their
// page from the byte after the opcode.
#include "guest/engine/script_interpreter/script_records.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kNativeSlots = 4096;
constexpr uint32_t kDefaultHandler = 0x1cd40;              // script_native_default_handler
constexpr uint32_t kDuplicateIndex = 0x2f9b80;             // script_native_duplicate_index
constexpr uint32_t kTableReady = 0x2fa098;                 // script_native_table_ready
constexpr uint32_t kPageSlots = 256;
constexpr uint32_t kReturnOffset = 0x24;                   // the handler call within a dispatcher

// A dispatcher of page n: this-call (frame, result), ret 8. The handler runs with the
// dispatcher's own this, not the frame's object. Entry 1 begins after the byte fetch:
// edx = the byte, the frame's code pointer already moved on.
void ExtendedDispatch(GuestContext* ctx, uint32_t entry_address, uint32_t page, int entry) {
    const uint32_t return_address = entry_address + kReturnOffset;
    if (entry == 0) {
        ScriptFrameStep(ctx, Arg(ctx, 0), Arg(ctx, 1), ctx->ecx, return_address, page * kPageSlots);
    } else {
        uint32_t frame = Arg(ctx, 0), result = Arg(ctx, 1);
        Push(ctx, result);
        Push(ctx, frame);
        Call(ctx, return_address, Read32(kScriptNativeTable + 4 * (page * kPageSlots + ctx->edx)));
    }
}
}  // namespace
}  // namespace guest

// cdecl (index, address of the handler word) -> al = 0. The first registration fills the
// table with the default handler. Index -1 stores nothing; an index out of range, or one
// whose slot is taken, is recorded as the duplicate index (a taken slot is still replaced).
GUEST_FUNCTION(0x21bf0, register_script_native) {
    if (Read32(kTableReady) == 0) {
        for (uint32_t i = 0; i < kNativeSlots; ++i) Write32(kScriptNativeTable + 4 * i, kDefaultHandler);
        Write32(kTableReady, 1);
    }
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax != 0xFFFFFFFFu) {
        if (ctx->eax >= kNativeSlots) {
            Write32(kDuplicateIndex, ctx->eax);
        } else {
            ctx->ecx = kScriptNativeTable + 4 * ctx->eax;
            if (Read32(ctx->ecx) != kDefaultHandler) Write32(kDuplicateIndex, ctx->eax);
            ctx->edx = Read32(Arg(ctx, 1));
            Write32(ctx->ecx, ctx->edx);
        }
    }
    SetLo8(ctx->eax, 0);
    return Ret(ctx);
}

GUEST_FUNCTION(0x21600, script_extended_native_dispatch_21600) { ExtendedDispatch(ctx, 0x21600, 4, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21630, script_extended_native_dispatch_21630) { ExtendedDispatch(ctx, 0x21630, 5, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21660, script_extended_native_dispatch_21660) { ExtendedDispatch(ctx, 0x21660, 6, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21690, script_extended_native_dispatch_21690) { ExtendedDispatch(ctx, 0x21690, 7, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x216c0, script_extended_native_dispatch_216c0) { ExtendedDispatch(ctx, 0x216c0, 8, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x216f0, script_extended_native_dispatch_216f0) { ExtendedDispatch(ctx, 0x216f0, 9, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21720, script_extended_native_dispatch_21720) { ExtendedDispatch(ctx, 0x21720, 10, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21750, script_extended_native_dispatch_21750) { ExtendedDispatch(ctx, 0x21750, 11, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21780, script_extended_native_dispatch_21780) { ExtendedDispatch(ctx, 0x21780, 12, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x217b0, script_extended_native_dispatch_217b0) { ExtendedDispatch(ctx, 0x217b0, 13, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x217e0, script_extended_native_dispatch_217e0) { ExtendedDispatch(ctx, 0x217e0, 14, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x21810, script_extended_native_dispatch_21810) { ExtendedDispatch(ctx, 0x21810, 15, 0); return Ret(ctx, 8); }

// Page 5 after its byte fetch: edx = the byte.
GUEST_ENTRY(0x21643, script_extended_native_dispatch_21643) { ExtendedDispatch(ctx, 0x21630, 5, 1); return Ret(ctx, 8); }
// Page 10: a decode that begins inside an instruction and joins the dispatcher's path; what
// its first bytes do to the registers and the stack before it joins is not known, so
// reaching it stops the program rather than run a guess.
GUEST_UNTRANSLATED_ENTRY(0x21726, script_extended_native_dispatch_21726);
