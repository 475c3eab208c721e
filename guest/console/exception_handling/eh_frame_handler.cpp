// The guest runtime's typed-exception frame handler: the routine behind every handler
// stub. It reads the routine's exception tables from the game image (the compiler's
// standard x86 layout), finds a catch for the try state in force, unwinds to it, runs
// the catch funclet and jumps to the continuation the funclet returns. While unwinding
// it runs the routine's unwind actions for the state in force, in reverse.
//
// Function information: +0 magic 0x19930520..0x19930522, +4 number of states,
// +8 unwind map {to-state, action}, +12 number of try blocks, +16 try-block map
// {try low, try high, catch high, number of catches, handler array}.
// Handler: {adjectives, type descriptor or 0 for any, catch-object offset from the
// frame's ebp, catch funclet}. Throw information: {attributes, unwind function,
// forward-compatibility, catchable-type array}; the array {count, types...}; a
// catchable type {properties, type descriptor, this-displacement (3 words), size, copy
// function}; a type descriptor {vtable, spare, decorated name}.
// Registration of a typed frame: N = {next, handler, try state}; the frame's ebp is N + 12.
#include "guest/console/exception_handling/eh_glue.h"
#include "platform/log.h"

GUEST_EXTERN(0x18df8f, crt_jump_to_continuation);

namespace guest {
namespace {

constexpr uint32_t kMagicFirst = 0x19930520, kMagicLast = 0x19930522;
constexpr uint32_t kDispatchMarker = 0xFFFF0001;
// The catch guard's handler. The image's own address of it is not known: like the
// structured-exception handler's, its entry lies on the XBE header page.
constexpr uint32_t kCatchGuardHandler = 0x10ff8;
// Handler adjectives and throw attributes.
constexpr uint32_t kConst = 1, kVolatile = 2, kReference = 8;
// Catchable-type properties.
constexpr uint32_t kSimpleType = 1, kByReferenceOnly = 2, kHasVirtualBase = 4;

// The exception being handled by a running catch funclet, per guest thread (each
// guest thread runs on its own host thread): what `throw;` throws again.
thread_local uint32_t current_exception = 0;

bool IsTypedException(uint32_t record) {
    if (Read32(record) != kCxxExceptionCode || Read32(record + 16) != 3) return false;
    uint32_t magic = Read32(record + 20);
    return magic >= kMagicFirst && magic <= kMagicLast;
}
uint32_t ThrownObject(uint32_t record) { return Read32(record + 24); }
uint32_t ThrowInfo(uint32_t record) { return Read32(record + 28); }

// Decorated names are short; a name without its terminator in 256 bytes compares unequal.
bool ReadName(uint32_t address, char (&out)[256]) {
    for (uint32_t i = 0; i < sizeof out; ++i) {
        out[i] = static_cast<char>(Read8(address + i));
        if (out[i] == 0) return true;
    }
    return false;
}
int PointerQualifiers(char c) { return c >= 'A' && c <= 'D' ? c - 'A' : -1; }

// Equal names, or pointers to the same type where the handler's pointee is at least as
// qualified (".PAG" thrown, ".PBG" caught): the qualification conversion of a catch.
bool NamesMatch(uint32_t handler_type, uint32_t thrown_type) {
    char h[256], t[256];
    if (!ReadName(handler_type + 8, h) || !ReadName(thrown_type + 8, t)) return false;
    if (std::strcmp(h, t) == 0) return true;
    if (h[0] != '.' || h[1] != 'P' || t[0] != '.' || t[1] != 'P') return false;
    int hq = PointerQualifiers(h[2]), tq = PointerQualifiers(t[2]);
    return hq >= 0 && tq >= 0 && (hq & tq) == tq && std::strcmp(h + 3, t + 3) == 0;
}

bool TypeMatches(uint32_t handler, uint32_t catchable, uint32_t throw_info) {
    uint32_t handler_type = Read32(handler + 4);
    if (handler_type == 0) return true;
    uint32_t thrown_type = Read32(catchable + 4);
    if (handler_type != thrown_type && !NamesMatch(handler_type, thrown_type)) return false;
    uint32_t adjectives = Read32(handler);
    if ((Read32(catchable) & kByReferenceOnly) && !(adjectives & kReference)) return false;
    uint32_t attributes = Read32(throw_info);
    if ((attributes & kConst) && !(adjectives & kConst)) return false;
    if ((attributes & kVolatile) && !(adjectives & kVolatile)) return false;
    return true;
}

// The this-displacement {member, vbtable offset (-1: none), offset in the vbtable}.
uint32_t AdjustPointer(uint32_t object, uint32_t displacement) {
    uint32_t p = object + Read32(displacement);
    int32_t vbtable = S32(Read32(displacement + 4));
    if (vbtable >= 0) {
        uint32_t table = Read32(object + static_cast<uint32_t>(vbtable));
        p += Read32(table + Read32(displacement + 8)) + static_cast<uint32_t>(vbtable);
    }
    return p;
}

// Copies (or refers to) the thrown object into the catch slot.
void BuildCatchObject(GuestContext* ctx, uint32_t record, uint32_t frame_ebp, uint32_t handler, uint32_t catchable) {
    uint32_t offset = Read32(handler + 8);
    if (Read32(handler + 4) == 0 || offset == 0 || catchable == 0) return;
    uint32_t slot = frame_ebp + offset;
    uint32_t object = ThrownObject(record);
    if (Read32(handler) & kReference) {
        Write32(slot, AdjustPointer(object, catchable + 8));
        return;
    }
    const uint32_t size = Read32(catchable + 20), copy = Read32(catchable + 24);
    if (Read32(catchable) & kSimpleType) {
        // A pointer's value is displaced, unless it is null.
        for (uint32_t i = 0; i < size; ++i) Write8(slot + i, Read8(object + i));
        if (size == 4 && Read32(slot) != 0) Write32(slot, AdjustPointer(Read32(slot), catchable + 8));
        return;
    }
    // An object is copied from the base that the handler's type names.
    const uint32_t base = AdjustPointer(object, catchable + 8);
    if (copy == 0) {
        for (uint32_t i = 0; i < size; ++i) Write8(slot + i, Read8(base + i));
        return;
    }
    const uint32_t esp = ctx->esp;
    if (Read32(catchable) & kHasVirtualBase) Push(ctx, 1);
    Push(ctx, base);
    ctx->ecx = slot;
    RuntimeCall(ctx, copy);
    ctx->esp = esp;
}

// Runs the unwind actions from the state in force down to `target`, each with the
// state already lowered to the action's to-state, so an action runs once.
void UnwindToState(GuestContext* ctx, uint32_t registration, uint32_t info, int32_t target) {
    const int32_t states = S32(Read32(info + 4));
    const uint32_t map = Read32(info + 8);
    int32_t state = S32(Read32(registration + 8));
    for (int32_t steps = 0; state != target && state != -1; ++steps) {
        if (state < 0 || state >= states)
            FatalError("exception frame %08X: try state %d is outside its %d states", registration, state, states);
        // Each step lowers the state in a well-formed map; one that circles would unwind for ever.
        if (steps >= states)
            FatalError("exception frame %08X: the unwind map circles at try state %d", registration, state);
        int32_t next = S32(Read32(map + 8 * static_cast<uint32_t>(state)));
        uint32_t action = Read32(map + 8 * static_cast<uint32_t>(state) + 4);
        Write32(registration + 8, static_cast<uint32_t>(next));
        if (action) CallInFrame(ctx, action, registration + 12);
        state = next;
    }
    Write32(registration + 8, static_cast<uint32_t>(target));
}

// Where a search runs: the routine's frame registration N (its ebp is N + 12), the
// registration a catch unwinds the chain to (N, or the catch guard of a catch of N that
// is running, whose nested try blocks take the exception there), and the try blocks
// that may take it (all, or those inside the running catch's states).
struct Site {
    uint32_t frame, target, info;
    int32_t lowest, highest;  // try blocks with low > lowest and high <= highest
};

// Whether a catch guard on the chain from `from` on handles `exception`: a catch further
// out still needs its object.
bool HeldByCatchFrom(uint32_t from, uint32_t exception) {
    for (uint32_t r = from, steps = 0; r != kChainEnd && steps < 0x10000; r = Read32(r), ++steps)
        if (Read32(r + 4) == kCatchGuardHandler && Read32(r + 20) == exception) return true;
    return false;
}

void DestroyThrownObject(GuestContext* ctx, uint32_t thrown) {
    if (!IsTypedException(thrown) || ThrowInfo(thrown) == 0 || Read32(ThrowInfo(thrown) + 4) == 0) return;
    ctx->ecx = ThrownObject(thrown);
    CallInFrame(ctx, Read32(ThrowInfo(thrown) + 4), ctx->ebp);
}

// The catch guard G, pushed around a catch funclet: {next, handler, frame registration,
// function information, the catching try block, the exception handled, the exception
// handled outside, the frame's saved esp}. While the funclet runs it is the exception
// being handled (`throw;` throws it again); its object lives until the catch completes
// or a different exception leaves the catch, whichever comes first, and no catch
// further out handles the same exception. The funclet may store its own esp in the
// frame's saved esp (for a try nested in it); the guard puts the frame's back.
constexpr uint32_t kGuardBytes = 32;

void ReleaseGuard(GuestContext* ctx, uint32_t guard, bool object_done) {
    const uint32_t thrown = Read32(guard + 20);
    Write32(Read32(guard + 8) - 4, Read32(guard + 28));
    current_exception = Read32(guard + 24);
    if (object_done && !HeldByCatchFrom(Read32(guard), thrown)) DestroyThrownObject(ctx, thrown);
}

uint32_t CallCatchFunclet(GuestContext* ctx, uint32_t thrown, const Site& site, uint32_t try_block, uint32_t handler) {
    const uint32_t esp = ctx->esp;
    ctx->esp -= kGuardBytes;
    const uint32_t guard = ctx->esp;
    Write32(guard, Read32(Fs(ctx, 0)));
    Write32(guard + 4, kCatchGuardHandler);
    Write32(guard + 8, site.frame);
    Write32(guard + 12, site.info);
    Write32(guard + 16, try_block);
    Write32(guard + 20, thrown);
    Write32(guard + 24, current_exception);
    Write32(guard + 28, Read32(site.frame - 4));
    Write32(Fs(ctx, 0), guard);
    current_exception = thrown;
    const uint32_t continuation = CallInFrame(ctx, Read32(handler + 12), site.frame + 12);
    Write32(Fs(ctx, 0), Read32(guard));
    ReleaseGuard(ctx, guard, true);
    ctx->esp = esp;
    return continuation;
}

[[noreturn]] void CatchIt(GuestContext* ctx, uint32_t thrown, const Site& site, uint32_t try_block, uint32_t handler,
                          uint32_t catchable) {
    const uint32_t registration = site.frame;
    if (IsTypedException(thrown)) BuildCatchObject(ctx, thrown, registration + 12, handler, catchable);
    // The frames above the target unwind and leave the chain; the target becomes the head.
    // They see the exception caught (a rethrow's own), so a catch guard among them can tell
    // its exception passed on from another one.
    UnwindChainTo(ctx, site.target, thrown);
    Write32(thrown + 4, Read32(thrown + 4) & ~2u);
    UnwindToState(ctx, registration, site.info, S32(Read32(try_block)));
    // Past the try block: a throw from the catch funclet is not caught by this try again.
    Write32(registration + 8, Read32(try_block + 4) + 1);
    const uint32_t continuation = CallCatchFunclet(ctx, thrown, site, try_block, handler);
    // The jump unlinks exactly one registration: put the marker node back above the
    // target, so that the jump leaves the target (this frame's registration, or the
    // guard of the catch that the continuation lies in) at the head.
    ctx->esp -= 12;
    Write32(ctx->esp, site.target);
    Write32(ctx->esp + 4, kDispatchMarker);
    Write32(ctx->esp + 8, registration);
    Write32(Fs(ctx, 0), ctx->esp);
    PushArgs(ctx, continuation, registration);
    ctx->eax = continuation;  // as the catch funclet left it
    RuntimeCall(ctx, crt_jump_to_continuation);
    // tree-check return-address: the jump to the continuation is the runtime's own call, which pushed the host-call marker
    Unreachable(ctx, kRuntimeReturn);
}

void FindHandler(GuestContext* ctx, uint32_t record, const Site& site) {
    const int32_t state = S32(Read32(site.frame + 8));
    const int32_t states = S32(Read32(site.info + 4));
    if (state < -1 || state >= states)
        FatalError("exception frame %08X: try state %d is outside its %d states", site.frame, state, states);
    uint32_t thrown = record;
    if (IsTypedException(record) && ThrowInfo(record) == 0) {
        if (current_exception == 0) return;  // `throw;` outside a catch: nobody catches it
        thrown = current_exception;
    }
    const bool typed = IsTypedException(thrown);
    const uint32_t try_count = Read32(site.info + 12), try_map = Read32(site.info + 16);
    for (uint32_t i = 0; i < try_count; ++i) {
        uint32_t try_block = try_map + 20 * i;
        int32_t low = S32(Read32(try_block)), high = S32(Read32(try_block + 4));
        if (state < low || state > high || low <= site.lowest || high > site.highest) continue;
        uint32_t catch_count = Read32(try_block + 12), handlers = Read32(try_block + 16);
        for (uint32_t j = 0; j < catch_count; ++j) {
            uint32_t handler = handlers + 16 * j;
            if (!typed) {
                // Other exceptions (the heap's out-of-memory, faults) reach catch-all handlers only.
                if (Read32(handler + 4) == 0) CatchIt(ctx, thrown, site, try_block, handler, 0);
                continue;
            }
            uint32_t throw_info = ThrowInfo(thrown), types = Read32(throw_info + 12);
            uint32_t type_count = Read32(types);
            for (uint32_t k = 0; k < type_count; ++k) {
                uint32_t catchable = Read32(types + 4 + 4 * k);
                if (TypeMatches(handler, catchable, throw_info)) CatchIt(ctx, thrown, site, try_block, handler, catchable);
            }
        }
    }
}

}  // namespace

uint32_t CurrentCxxException() { return current_exception; }

void CxxFrameHandler(GuestContext* ctx) {
    const uint32_t info = ctx->eax;
    const uint32_t record = Arg(ctx, 0), registration = Arg(ctx, 1);
    const uint32_t magic = Read32(info);
    if (magic < kMagicFirst || magic > kMagicLast)
        FatalError("exception frame %08X: function information %08X has no valid magic (%08X)", registration, info,
                   magic);
    const HandlerSavedRegisters saved = SaveHandlerRegisters(ctx);
    const uint32_t flags = Read32(record + 4);
    if (flags & kExceptionUnwindingFlags) {
        if (Read32(info + 4) != 0) UnwindToState(ctx, registration, info, -1);
    } else if (!(flags & kExceptionNestedCallFlag) && Read32(info + 12) != 0) {
        // A nested exception (raised by a handler further in, while this frame's exception
        // was being dispatched) passes the frames that exception had reached.
        FindHandler(ctx, record, Site{registration, registration, info, INT32_MIN, INT32_MAX});
    }
    RestoreHandlerRegisters(ctx, saved, 1);  // continue the search
    return Ret(ctx);
}

void CxxHandlerStub(GuestContext* ctx, uint32_t stub) {
    if (Read8(stub) != 0xB8 || Read8(stub + 5) != 0xE9)
        FatalError("exception glue at %08X is not a handler stub: an unwind funclet that is not translated", stub);
    ctx->eax = Read32(stub + 1);
    CxxFrameHandler(ctx);
}

}  // namespace guest

// The catch guard's handler, cdecl (record, guard, context, dispatcher context) -> 1.
// Dispatching, it searches the try blocks nested in the running catch (they catch at the
// guard, so the catch's own frame stays); unwinding, the catch is left.
// tree-check frame-handler: the guard every running catch registers.
GUEST_FUNCTION(0x10ff8, crt_catch_guard_handler) {
    const uint32_t record = Arg(ctx, 0), guard = Arg(ctx, 1);
    const HandlerSavedRegisters saved = SaveHandlerRegisters(ctx);
    const uint32_t flags = Read32(record + 4);
    if (flags & kExceptionUnwindingFlags) {
        // Left by its own exception passed on (a rethrow), the object lives on.
        ReleaseGuard(ctx, guard, record != Read32(guard + 20));
    } else if (!(flags & kExceptionNestedCallFlag)) {
        const uint32_t try_block = Read32(guard + 16);
        FindHandler(ctx, record, Site{Read32(guard + 8), guard, Read32(guard + 12), S32(Read32(try_block + 4)),
                                      S32(Read32(try_block + 8))});
    }
    RestoreHandlerRegisters(ctx, saved, 1);  // continue the search
    return Ret(ctx);
}
