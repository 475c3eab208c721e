// The frame of the record classes' script natives and latent-action polls: a this-call on
// the object with (script frame, result), ret 8. The object, the frame and the result stay
// in host locals; the parameter locals lie on the guest stack below the return address
// (below the host guard of a guarded native). The calls of a native return at
// entry + 0x10 + 6k, k counting its calls from 0, inside its own range.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
namespace script_native_frame {
constexpr uint32_t kStateFrame = 12;    // object header: the state frame
constexpr uint32_t kLatentAction = 36;  // the state frame's latent-action word (0: not waiting)
}  // namespace script_native_frame

// The guard a native runs under: none, the plain form (its name), or the script form (its
// name and its script position).
enum class NativeGuard { kNone, kPlain, kScript };

struct RecordNative {
    uint32_t entry, object, frame, result, locals, bytes;
    NativeGuard guard;
    uint32_t At(uint32_t call) const { return entry + 0x10 + 6 * call; }
};

inline RecordNative NativeEnter(GuestContext* ctx, uint32_t entry, uint32_t bytes,
                                NativeGuard guard = NativeGuard::kNone, uint32_t name_text = 0) {
    RecordNative n{entry, ctx->ecx, Arg(ctx, 0), Arg(ctx, 1), 0, bytes, guard};
    if (guard == NativeGuard::kPlain) HostGuardEnter(ctx, name_text);
    if (guard == NativeGuard::kScript) HostGuardEnter(ctx, name_text, kScriptLocationFormat, n.frame);
    ctx->esp -= bytes;
    n.locals = ctx->esp;
    return n;
}
inline void NativeLeave(GuestContext* ctx, const RecordNative& n) {
    ctx->esp = n.locals + n.bytes;
    if (n.guard != NativeGuard::kNone) HostGuardLeave(ctx);
    Ret(ctx, 8);
}

// A 32-bit parameter: its preset (0, or the optional default) stored, then its step.
inline void NativeParam(GuestContext* ctx, const RecordNative& n, uint32_t local, uint32_t preset, uint32_t call) {
    Write32(local, preset);
    ScriptNativeParameter(ctx, n.frame, local, n.At(call));
}
// A native whose parameters are `count` plain 32-bit ones (preset 0, into its first locals,
// the calls 0 to count - 1): their steps, then the end of parameters.
inline void NativePlainParams(GuestContext* ctx, const RecordNative& n, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) NativeParam(ctx, n, n.locals + 4 * k, 0, k);
    ScriptNativeEndParameters(n.frame);
}
// The same for a native's only parameter; its value.
inline uint32_t NativeOnlyParam(GuestContext* ctx, const RecordNative& n) {
    NativePlainParams(ctx, n, 1);
    return Read32(n.locals);
}
// A 12-byte parameter: the local keeps what the native stored in it (its default, if any).
inline void NativeVectorParam(GuestContext* ctx, const RecordNative& n, uint32_t local, uint32_t call) {
    ScriptNativeParameter(ctx, n.frame, local, n.At(call));
}
// An out parameter: where its output goes (the variable it named, else the local).
inline uint32_t NativeOutParam(GuestContext* ctx, const RecordNative& n, uint32_t local, uint32_t call) {
    return ScriptNativeOutParameter(ctx, n.frame, local, n.At(call));
}

// The loop of an iterator native: `next()` writes the next element into `out` (returning
// false when none is left); the script's loop body runs after each, its steps returning at
// n.At(call). The loop's end sets the out element to 0.
// The body's statements step into a scratch for their values below the native's locals:
// 1,024 bytes, a statement's largest value, starting empty as the interpreter's does.
constexpr uint32_t kStatementValueBytes = 0x400;
template <class Next>
inline void RunIterator(GuestContext* ctx, const RecordNative& n, uint32_t out, uint32_t call, Next next) {
    const ScriptIterator loop = ScriptIteratorBegin(n.frame);
    ctx->esp -= kStatementValueBytes;
    const uint32_t scratch = ctx->esp;
    for (uint32_t i = 0; i < 12; i += 4) Write32(scratch + i, 0);
    for (;;) {
        if (!next()) {
            ScriptIteratorEnd(n.frame, loop, out);
            break;
        }
        if (!ScriptIteratorRunBody(ctx, n.frame, loop, scratch, n.At(call))) break;
        YieldCheck(ctx);
    }
    ctx->esp += kStatementValueBytes;
}

// The latent-action word of the object's state frame.
inline uint32_t LatentActionWord(uint32_t object) {
    return Read32(object + script_native_frame::kStateFrame) + script_native_frame::kLatentAction;
}

// Three words (a vector or a rotator) copied.
inline void CopyVector(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(to + i, Read32(from + i));
}
// Three words pushed as one by-value argument (the first word at the lowest address).
inline void PushVector(GuestContext* ctx, uint32_t from) {
    for (uint32_t i = 12; i != 0; i -= 4) Push(ctx, Read32(from + i - 4));
}
}  // namespace guest
