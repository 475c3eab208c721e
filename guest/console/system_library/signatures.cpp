// Data signatures: HMAC-SHA-1 over the kernel's SHA-1, the signature context that the
// save routines' begin, update and end use, the second signing with the console key, and
// the jump stubs through which the library reaches a few kernel functions
// (guest 0x180094-0x18021e, 0x187e42-0x187e60).
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x187e48, sys_jump_kslot79);
GUEST_EXTERN(0x187e4e, sys_jump_kslot80);
GUEST_EXTERN(0x187e54, sys_jump_kslot81);
GUEST_EXTERN(0x180094, sys_hmac_sha1_begin);
GUEST_EXTERN(0x1800f6, sys_hmac_sha1_finish);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotResignKey = 82, kSlotTitleKey = 83;
constexpr uint32_t kAlternateKeys = 0x229510;  // import slot 84 onward
constexpr uint32_t kCertificateField = 0x10118;
constexpr uint32_t kPadBytes = 64, kDigestBytes = 20, kKeyBytes = 16, kContextBytes = 124, kAlternates = 16;
constexpr uint32_t kInnerPad = 0x36363636, kOuterPad = 0x5C5C5C5C;
constexpr uint32_t kNoMemory = 8, kAccessDenied = 5;

// The 64-byte pad at `pad`: the key (cut to 64 bytes) zero-padded, every word XOR `mask`.
void BuildPad(uint32_t pad, uint32_t key, uint32_t length, uint32_t mask) {
    if (length > kPadBytes) length = kPadBytes;
    for (uint32_t i = 0; i < kPadBytes; i += 4) Write32(pad + i, 0);
    for (uint32_t i = 0; i < length; ++i) Write8(pad + i, Read8(key + i));
    for (uint32_t i = 0; i < kPadBytes; i += 4) Write32(pad + i, Read32(pad + i) ^ mask);
}

// sys_resign_digest's finish and return; entry 1 begins there with only the arguments on
// the stack.
void ResignBody(GuestContext* ctx, int entry) {
    const uint32_t context = Arg(ctx, 0), digest = Arg(ctx, 1), out = Arg(ctx, 2);
    const uint32_t sha = context + 8, key = KernelSlot(kSlotResignKey);
    if (entry == 0) {
        CallStdcall(ctx, 0x180179, sys_hmac_sha1_begin, key, kKeyBytes, sha);
        CallStdcall(ctx, 0x180185, sys_jump_kslot79, sha, digest, kDigestBytes);
    }
    CallStdcall(ctx, 0x18019b, sys_hmac_sha1_finish, sha, key, kKeyBytes, out);
    ctx->eax = 1;
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// stdcall (key, key length, SHA-1 context): starts the HMAC with the inner pad.
GUEST_FUNCTION(0x180094, sys_hmac_sha1_begin) {
    const uint32_t key = Arg(ctx, 0), length = Arg(ctx, 1), sha = Arg(ctx, 2);
    ctx->esp -= kPadBytes;
    const uint32_t pad = ctx->esp;
    BuildPad(pad, key, length, kInnerPad);
    CallStdcall(ctx, 0x1800d9, sys_jump_kslot80, sha);
    CallStdcall(ctx, 0x1800e8, sys_jump_kslot79, sha, pad, kPadBytes);
    ctx->esp += kPadBytes;
    return Ret(ctx, 12);
}

// stdcall (SHA-1 context, key, key length, 20-byte result): the inner digest, then the
// outer hash over the outer pad and the inner digest.
GUEST_FUNCTION(0x1800f6, sys_hmac_sha1_finish) {
    const uint32_t sha = Arg(ctx, 0), key = Arg(ctx, 1), length = Arg(ctx, 2), out = Arg(ctx, 3);
    ctx->esp -= kPadBytes + kDigestBytes;
    const uint32_t pad = ctx->esp, inner = pad + kPadBytes;
    BuildPad(pad, key, length, kOuterPad);
    CallStdcall(ctx, 0x180137, sys_jump_kslot81, sha, inner);
    CallStdcall(ctx, 0x18013e, sys_jump_kslot80, sha);
    CallStdcall(ctx, 0x18014d, sys_jump_kslot79, sha, pad, kPadBytes + kDigestBytes);
    CallStdcall(ctx, 0x180157, sys_jump_kslot81, sha, out);
    ctx->esp += kPadBytes + kDigestBytes;
    return Ret(ctx, 16);
}

// stdcall (signature context, 20-byte digest, 20-byte result) -> 1: the digest signed
// again with the key of import slot 82.
GUEST_FUNCTION(0x180168, sys_resign_digest) { ResignBody(ctx, 0); }
GUEST_ENTRY(0x180190, sys_resign_digest_180190) { ResignBody(ctx, 1); }

// stdcall (flags, title identifier) -> a signature context, or 0xFFFFFFFF with the last
// error set.
GUEST_FUNCTION(0x1801a3, sys_signature_context_create) {
    const uint32_t flags = Arg(ctx, 0), title = Arg(ctx, 1);
    CallStdcall(ctx, 0x1801b2, local_alloc, 0u, kContextBytes);
    const uint32_t context = ctx->eax;
    if (context == 0) {
        CallStdcall(ctx, 0x1801c0, last_error_set, kNoMemory);
        ctx->eax = 0xFFFFFFFF;
        return Ret(ctx, 8);
    }
    Write32(context, flags);
    const uint32_t certificate = Read32(kCertificateField);
    uint32_t key = 0;
    bool found = title == Read32(certificate + 8);
    if (found) {
        key = KernelSlot(kSlotTitleKey);
    } else {
        // An unknown title leaves the block allocated, as the console's library does.
        for (uint32_t i = 0; i < kAlternates; ++i) {
            const uint32_t alternate = Read32(certificate + 0x5C + 4 * i);
            if (alternate == 0) break;
            if (alternate == title) {
                key = Read32(kAlternateKeys + 4 * i);
                found = true;
                break;
            }
        }
        if (!found) {
            CallStdcall(ctx, 0x1801fa, last_error_set, kAccessDenied);
            ctx->eax = 0xFFFFFFFF;
            return Ret(ctx, 8);
        }
    }
    Write32(context + 4, key);
    CallStdcall(ctx, 0x180213, sys_hmac_sha1_begin, key, kKeyBytes, context + 8);
    ctx->eax = context;
    return Ret(ctx, 8);
}

// Jump stubs: the kernel function in the import slot, with the caller's return address
// and arguments.
GUEST_FUNCTION(0x187e42, sys_jump_kslot77) { return TailCall(ctx, Read32(0x2293c0 + 4 * 77)); }
GUEST_FUNCTION(0x187e48, sys_jump_kslot79) { return TailCall(ctx, Read32(0x2293c0 + 4 * 79)); }
GUEST_FUNCTION(0x187e4e, sys_jump_kslot80) { return TailCall(ctx, Read32(0x2293c0 + 4 * 80)); }
GUEST_FUNCTION(0x187e54, sys_jump_kslot81) { return TailCall(ctx, Read32(0x2293c0 + 4 * 81)); }
GUEST_FUNCTION(0x187e5a, sys_jump_kslot113) { return TailCall(ctx, Read32(0x2293c0 + 4 * 113)); }
