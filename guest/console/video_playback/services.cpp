// The video library's background services: a thread that wakes at a fixed rate, ranks
// its nodes by how urgently they need work and runs the most urgent one whose mutex is
// free until none needs work; creation, start, hold, stop and destruction; node
// removal; the node locks; and the read-ahead and sound nodes' callbacks.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20b720, video_alloc);
GUEST_EXTERN(0x20b790, video_free);
GUEST_EXTERN(0x208b80, video_sound_pump);
GUEST_EXTERN(0x17d167, sys_create_event);
GUEST_EXTERN(0x17d1c8, sys_call_kslot11);
GUEST_EXTERN(0x17d1e8, sys_create_named_kobject);
GUEST_EXTERN(0x17d240, sys_call_kslot13);
GUEST_EXTERN(0x17d376, sys_wait_for_object);
GUEST_EXTERN(0x17d388, sys_wait_for_objects);
GUEST_EXTERN(0x17eec1, sys_call_kslot69);
GUEST_EXTERN(0x17f055, sys_call_kslot73);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x20b7c0, video_wait_two);
GUEST_EXTERN(0x20b800, video_service_pass);
GUEST_EXTERN(0x20ba40, video_service_stop);
GUEST_EXTERN(0x20ba80, video_service_free);
GUEST_EXTERN(0x20bab0, video_services_hold);
GUEST_EXTERN(0x20bb30, video_service_start);
GUEST_EXTERN(0x20bb60, video_service_destroy);
GUEST_EXTERN(0x20bcb0, video_services_destroy_both);
GUEST_EXTERN(0x20bdb0, video_service_detach);
GUEST_EXTERN(0x20bbd0, video_node_trylock);
GUEST_EXTERN(0x20bc00, video_node_lock);
GUEST_EXTERN(0x20bc90, video_node_unlock);
GUEST_EXTERN(0x20bda0, video_sleep0);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr uint32_t kThreadStack = 12288, kCreateSuspended = 4, kThreadRoutine = 0x20B900;
constexpr uint32_t kRankedAtOnce = 16;

// Calls a routine that takes its service in esi, keeping esi.
template <class F>
void CallWithService(GuestContext* ctx, uint32_t ret, F callee, uint32_t service) {
    Push(ctx, ctx->esi);
    ctx->esi = service;
    Call(ctx, ret, callee);
    ctx->esi = Pop(ctx);
}
// video_wait_two over two handles, keeping edi and esi.
void WaitTwo(GuestContext* ctx, uint32_t ret, uint32_t first, uint32_t second) {
    Push(ctx, ctx->edi);
    Push(ctx, ctx->esi);
    ctx->edi = first;
    ctx->esi = second;
    Call(ctx, ret, video_wait_two);
    ctx->esi = Pop(ctx);
    ctx->edi = Pop(ctx);
}
uint32_t WaitOne(GuestContext* ctx, uint32_t ret, uint32_t handle, uint32_t ms) {
    CallStdcall(ctx, ret, sys_wait_for_object, handle, ms);
    return ctx->eax;
}
void CloseNodeMutex(GuestContext* ctx, uint32_t ret, uint32_t node) {
    CallStdcall(ctx, ret, kernel_bool_call, Read32(node + kNodeMutex));
    Write32(node + kNodeMutex, 0);
}
// Takes the node out of the service's list; true when it was there.
bool Unlink(GuestContext* ctx, uint32_t service, uint32_t node) {
    uint32_t link = service + kFirstNode;
    while (Read32(link) != 0) {
        if (Read32(link) == node) {
            Write32(link, Read32(node + kNodeNext));
            return true;
        }
        link = Read32(link) + kNodeNext;
        YieldCheck(ctx);
    }
    return false;
}
uint32_t ListEmpty(uint32_t service) { return Read32(service + kFirstNode) == 0; }
}  // namespace
}  // namespace guest

// edi, esi = two handles: waits for either, then for the other.
GUEST_FUNCTION(0x20b7c0, video_wait_two) {
    ctx->esp -= 8;
    const uint32_t handles = ctx->esp;
    Write32(handles, ctx->edi);
    Write32(handles + 4, ctx->esi);
    CallStdcall(ctx, 0x20b7dc, sys_wait_for_objects, 2u, handles, 0u, kForever);
    const uint32_t other = ctx->eax == 0 ? ctx->esi : ctx->edi;
    ctx->esp += 8;
    WaitOne(ctx, 0x20b7f2, other, kForever);
    return Ret(ctx);
}

// stdcall (service): one pass, ranking and running nodes until none needs work.
GUEST_FUNCTION(0x20b800, video_service_pass) {
    const uint32_t service = Arg(ctx, 0);
    const uint32_t stamp = Read32(service + kStamp) + 1;
    Write32(service + kStamp, stamp);
    ctx->esp -= 4 * kRankedAtOnce;  // the ranked nodes' mutexes
    const uint32_t mutexes = ctx->esp;
    for (;;) {
        // Rank the nodes that need work, highest priority first; among equals the later first.
        uint32_t order = 0;
        for (uint32_t node = Read32(service + kFirstNode); node != 0; node = Read32(node + kNodeNext)) {
            if (Read32(service + kState) != kStateRunning) {
                order = 0;
                break;
            }
            CallStdcall(ctx, 0x20b84a, Read32(node + kNodeNeeds), node, stamp);
            const uint32_t priority = ctx->eax;
            Write32(node + kNodePriority, priority);
            if (priority != 0) {
                uint32_t link = 0;  // 0: the head of the order
                uint32_t next = order;
                while (next != 0 && Read32(next + kNodePriority) > priority) {
                    link = next;
                    next = Read32(next + kNodeOrderNext);
                }
                Write32(node + kNodeOrderNext, next);
                if (link == 0) order = node;
                else Write32(link + kNodeOrderNext, node);
            }
            YieldCheck(ctx);
        }
        if (order == 0) break;
        // The first node of the highest sixteen whose mutex is free.
        uint32_t count = 0, ranked[kRankedAtOnce];
        for (uint32_t node = order; node != 0 && count < kRankedAtOnce; node = Read32(node + kNodeOrderNext)) {
            ranked[count] = node;
            Write32(mutexes + 4 * count, Read32(node + kNodeMutex));
            ++count;
        }
        CallStdcall(ctx, 0x20b8b4, sys_wait_for_objects, count, mutexes, 0u, 0u);
        if (ctx->eax < count) {
            const uint32_t node = ranked[ctx->eax];
            CallStdcall(ctx, 0x20b8cc, Read32(node + kNodeRun), node, stamp);
            CallStdcall(ctx, 0x20b8d8, sys_call_kslot13, Read32(node + kNodeMutex));
        }
        YieldCheck(ctx);
    }
    ctx->esp += 4 * kRankedAtOnce;
    return Ret(ctx, 4);
}

// The service thread: a pass every period until the quit event or the stopping state.
GUEST_FUNCTION(0x20b900, video_service_thread) {
    const uint32_t service = Arg(ctx, 0);
    for (;;) {
        if (WaitOne(ctx, 0x20b918, Read32(service + kQuitEvent), Read32(service + kPeriod)) == 0) break;
        WaitOne(ctx, 0x20b928, Read32(service + kServiceMutex), kForever);
        const uint32_t state = Read32(service + kState);
        if (state == kStateRunning && !ListEmpty(service)) CallStdcall(ctx, 0x20b940, video_service_pass, service);
        if (state == kStateStopping) {
            CallStdcall(ctx, 0x20b950, sys_call_kslot13, Read32(service + kServiceMutex));
            break;
        }
        CallStdcall(ctx, 0x20b960, sys_call_kslot13, Read32(service + kServiceMutex));
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// stdcall (passes per second) -> service with its suspended thread, or 0.
GUEST_FUNCTION(0x20b970, video_service_create) {
    const uint32_t passes = Arg(ctx, 0);
    CallStdcall(ctx, 0x20b97e, video_alloc, kServiceBytes);
    const uint32_t service = ctx->eax;
    if (service == 0) return Ret(ctx, 4);
    Write32(service + kState, kStateCreated);
    ctx->eax = 1000;
    ctx->edx = 0;
    Div32(ctx, 0x20b990, passes);
    Write32(service + kPeriod, ctx->eax);
    Write32(service + kFirstNode, 0);
    Write32(service + kStamp, 1);
    Write32(service + kNodeCount, 0);
    CallStdcall(ctx, 0x20b9b4, sys_call_kslot73, 0u, kThreadStack, kThreadRoutine, service, kCreateSuspended,
                service + kThreadId);
    Write32(service + kThread, ctx->eax);
    if (ctx->eax == 0) {
        CallStdcall(ctx, 0x20b9c4, video_free, service);
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    CallStdcall(ctx, 0x20b9d4, sys_create_named_kobject, 0u, 0u, 0u);
    Write32(service + kServiceMutex, ctx->eax);
    CallStdcall(ctx, 0x20b9e4, sys_create_event, 0u, 0u, 0u, 0u);
    Write32(service + kQuitEvent, ctx->eax);
    ctx->eax = service;
    return Ret(ctx, 4);
}

// stdcall (service, node, needs, run): the node joins the list with a mutex of its own.
GUEST_FUNCTION(0x20ba00, video_service_add) {
    const uint32_t service = Arg(ctx, 0), node = Arg(ctx, 1);
    Write32(node + kNodeNeeds, Arg(ctx, 2));
    Write32(node + kNodeRun, Arg(ctx, 3));
    CallStdcall(ctx, 0x20ba1c, sys_create_named_kobject, 0u, 0u, 0u);
    Write32(node + kNodeMutex, ctx->eax);
    Write32(node + kNodeNext, Read32(service + kFirstNode));
    Write32(service + kFirstNode, node);
    Write32(service + kNodeCount, Read32(service + kNodeCount) + 1);
    return Ret(ctx, 16);
}

// esi = service: signals the quit event; a held service's mutex is released, a
// suspended thread resumed, so that the thread sees the stop.
GUEST_FUNCTION(0x20ba40, video_service_stop) {
    const uint32_t service = ctx->esi, old = Read32(service + kState);
    CallStdcall(ctx, 0x20ba50, sys_call_kslot11, Read32(service + kQuitEvent));
    Write32(service + kState, kStateStopping);
    if (old == kStateHeld) CallStdcall(ctx, 0x20ba64, sys_call_kslot13, Read32(service + kServiceMutex));
    if (old == kStateCreated) CallStdcall(ctx, 0x20ba74, sys_call_kslot69, Read32(service + kThread));
    return Ret(ctx);
}

// esi = service: closes its handles and frees it.
GUEST_FUNCTION(0x20ba80, video_service_free) {
    const uint32_t service = ctx->esi;
    CallStdcall(ctx, 0x20ba8c, kernel_bool_call, Read32(service + kServiceMutex));
    CallStdcall(ctx, 0x20ba95, kernel_bool_call, Read32(service + kThread));
    CallStdcall(ctx, 0x20ba9e, kernel_bool_call, Read32(service + kQuitEvent));
    CallStdcall(ctx, 0x20baa5, video_free, service);
    return Ret(ctx);
}

// stdcall (service or 0, service or 0): ends the passes in progress and holds the services.
GUEST_FUNCTION(0x20bab0, video_services_hold) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    if (a != 0) Write32(a + kState, kStateHoldRequested);
    if (b != 0) Write32(b + kState, kStateHoldRequested);
    if (a != 0 && b != 0) {
        WaitTwo(ctx, 0x20bae8, Read32(a + kServiceMutex), Read32(b + kServiceMutex));
    } else if (a != 0 || b != 0) {
        WaitOne(ctx, 0x20bb0c, Read32((a != 0 ? a : b) + kServiceMutex), kForever);
    }
    if (a != 0) Write32(a + kState, kStateHeld);
    if (b != 0) Write32(b + kState, kStateHeld);
    return Ret(ctx, 8);
}

// stdcall (service): runs a created service's thread, or lets a held one go on.
GUEST_FUNCTION(0x20bb30, video_service_start) {
    const uint32_t service = Arg(ctx, 0), old = Read32(service + kState);
    Write32(service + kState, kStateRunning);
    if (old == kStateCreated) CallStdcall(ctx, 0x20bb48, sys_call_kslot69, Read32(service + kThread));
    else CallStdcall(ctx, 0x20bb54, sys_call_kslot13, Read32(service + kServiceMutex));
    return Ret(ctx, 4);
}

// stdcall (service): stops it, waits for its thread's end and frees it.
GUEST_FUNCTION(0x20bb60, video_service_destroy) {
    const uint32_t service = Arg(ctx, 0);
    CallWithService(ctx, 0x20bb72, video_service_stop, service);
    WaitOne(ctx, 0x20bb80, Read32(service + kThread), kForever);
    CallWithService(ctx, 0x20bb8a, video_service_free, service);
    return Ret(ctx, 4);
}

// stdcall (service, node) -> 1 when the node's mutex was taken (or it has none), 0 when
// another thread owns it.
GUEST_FUNCTION(0x20bbd0, video_node_trylock) {
    const uint32_t node = Arg(ctx, 1);
    if (node == 0 || Read32(node + kNodeMutex) == 0) {
        ctx->eax = 1;
        return Ret(ctx, 8);
    }
    ctx->eax = WaitOne(ctx, 0x20bbf0, Read32(node + kNodeMutex), 0) == 0 ? 1 : 0;
    return Ret(ctx, 8);
}

// stdcall (service, node): waits for the node's mutex.
GUEST_FUNCTION(0x20bc00, video_node_lock) {
    const uint32_t node = Arg(ctx, 1);
    if (node != 0 && Read32(node + kNodeMutex) != 0) WaitOne(ctx, 0x20bc1c, Read32(node + kNodeMutex), kForever);
    return Ret(ctx, 8);
}

// stdcall (service, node, service, node): waits until both nodes' mutexes are held; a
// node without a mutex needs none, so only the other is waited for.
GUEST_FUNCTION(0x20bc30, video_node_lock_pair) {
    const uint32_t first = Arg(ctx, 1), second = Arg(ctx, 3);
    const uint32_t m1 = first != 0 ? Read32(first + kNodeMutex) : 0;
    const uint32_t m2 = second != 0 ? Read32(second + kNodeMutex) : 0;
    if (m1 != 0 && m2 != 0) WaitTwo(ctx, 0x20bc6c, m1, m2);
    else if (m1 != 0 || m2 != 0) WaitOne(ctx, 0x20bc80, m1 != 0 ? m1 : m2, kForever);
    return Ret(ctx, 16);
}

// stdcall (service, node): releases the node's mutex.
GUEST_FUNCTION(0x20bc90, video_node_unlock) {
    const uint32_t node = Arg(ctx, 1);
    if (node != 0 && Read32(node + kNodeMutex) != 0)
        CallStdcall(ctx, 0x20bca8, sys_call_kslot13, Read32(node + kNodeMutex));
    return Ret(ctx, 8);
}

// stdcall (service or 0, service or 0): destroys the given services.
GUEST_FUNCTION(0x20bcb0, video_services_destroy_both) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    if (a != 0 && b != 0) {
        CallWithService(ctx, 0x20bcd2, video_service_stop, a);
        CallWithService(ctx, 0x20bcda, video_service_stop, b);
        WaitTwo(ctx, 0x20bce8, Read32(a + kThread), Read32(b + kThread));
        CallWithService(ctx, 0x20bcf2, video_service_free, a);
        CallWithService(ctx, 0x20bcfa, video_service_free, b);
    } else if (a != 0 || b != 0) {
        CallStdcall(ctx, 0x20bd10, video_service_destroy, a != 0 ? a : b);
    }
    return Ret(ctx, 8);
}

// () : gives up the processor.
GUEST_FUNCTION(0x20bda0, video_sleep0) {
    CallStdcall(ctx, 0x20bda4, sys_sleep_ms, 0u);
    return Ret(ctx);
}

namespace guest {
namespace {
// eax = service, edi = node, stack (flags) -> 1 when the service was destroyed. The
// body keeps the service in esi and the result in ebx, both saved on entry.
void ServiceDetachBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto result_zero;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->eax;
    Write32(ctx->esi + kNodeCount, Read32(ctx->esi + kNodeCount) - 1);
    if ((Stack(ctx, 12) & 1) && ListEmpty(ctx->esi)) {
        CallStdcall(ctx, 0x20bdd8, video_service_destroy, ctx->esi);
        ctx->ebx = 1;
        goto close_node;
    }
    Write32(ctx->esi + kState, kStateHoldRequested);
    WaitOne(ctx, 0x20bdf2, Read32(ctx->esi + kServiceMutex), kForever);
    Write32(ctx->esi + kState, kStateRunning);
    CallStdcall(ctx, 0x20be04, sys_call_kslot13, Read32(ctx->esi + kServiceMutex));
result_zero:  // 0x20be0c: edi = node; saved ebx and esi on the stack
    ctx->ebx = 0;
close_node:
    CloseNodeMutex(ctx, 0x20be14, ctx->edi);
    ctx->eax = ctx->ebx;
    ctx->ebx = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x20bdb0, video_service_detach) { ServiceDetachBody(ctx, 0); }
GUEST_ENTRY(0x20be0c, video_service_detach_20be0c) { ServiceDetachBody(ctx, 1); }

namespace guest {
namespace {
// Detach with the service in eax and the node in edi, keeping edi.
uint32_t Detach(GuestContext* ctx, uint32_t ret, uint32_t service, uint32_t node, uint32_t flags) {
    Push(ctx, ctx->edi);
    ctx->edi = node;
    ctx->eax = service;
    CallStdcall(ctx, ret, video_service_detach, flags);
    ctx->edi = Pop(ctx);
    return ctx->eax;
}
// One service of two keeps nodes: the other is stopped and freed while the first is held.
void KeepOne(GuestContext* ctx, uint32_t kept, uint32_t gone, uint32_t ret) {
    CallWithService(ctx, ret, video_service_stop, gone);
    Write32(kept + kState, kStateHoldRequested);
    WaitTwo(ctx, ret + 8, Read32(gone + kThread), Read32(kept + kServiceMutex));
    CallWithService(ctx, ret + 16, video_service_free, gone);
    Write32(kept + kState, kStateHeld);
    CallStdcall(ctx, ret + 24, video_service_start, kept);
}
}  // namespace
}  // namespace guest

// stdcall (read-ahead service or 0, its node, sound service or 0, its node, flags) -> 0,
// or 1 / 2 / 3 when the read-ahead service / the sound service / both were destroyed.
GUEST_FUNCTION(0x20be20, video_services_remove) {
    const uint32_t a = Arg(ctx, 0), a_node = Arg(ctx, 1), b = Arg(ctx, 2), b_node = Arg(ctx, 3), flags = Arg(ctx, 4);
    uint32_t found = 0;
    if (a != 0 && Unlink(ctx, a, a_node)) found |= 1;
    if (b != 0 && Unlink(ctx, b, b_node)) found |= 2;
    if (found == 0) {
        ctx->eax = 0;
    } else if (found == 1) {
        Detach(ctx, 0x20be80, a, a_node, flags);
    } else if (found == 2) {
        ctx->eax = 2 * Detach(ctx, 0x20bea0, b, b_node, flags);
    } else {
        Write32(a + kNodeCount, Read32(a + kNodeCount) - 1);
        Write32(b + kNodeCount, Read32(b + kNodeCount) - 1);
        uint32_t result = 0;
        if ((flags & 1) == 0 || (!ListEmpty(a) && !ListEmpty(b))) {
            CallStdcall(ctx, 0x20bec8, video_services_hold, a, b);
            CallStdcall(ctx, 0x20bed4, video_service_start, a);
            CallStdcall(ctx, 0x20bee0, video_service_start, b);
        } else if (!ListEmpty(a)) {
            KeepOne(ctx, a, b, 0x20bf00);
            result = 2;
        } else if (!ListEmpty(b)) {
            KeepOne(ctx, b, a, 0x20bf40);
            result = 1;
        } else {
            CallStdcall(ctx, 0x20bf70, video_services_destroy_both, a, b);
            result = 3;
        }
        CloseNodeMutex(ctx, 0x20bf80, a_node);
        CloseNodeMutex(ctx, 0x20bf90, b_node);
        ctx->eax = result;
    }
    return Ret(ctx, 20);
}

// The read-ahead node: a buffer below half full is served on every round, one at or above
// half full once a pass, the one served longest ago first.
GUEST_FUNCTION(0x208ea0, video_io_service_needs) {
    using namespace video;
    const uint32_t node = Arg(ctx, 0), stamp = Arg(ctx, 1);
    const uint32_t io = node - kIoNode, record = io - kIo;
    const uint32_t fill = ReadAheadFill(ctx, 0x208ebc, io);
    if (fill <= 49) ctx->eax = 0xFFFFFFFFu - fill;
    else if (Read32(record + kIoStamp) == stamp) ctx->eax = 0;
    else ctx->eax = 0x80000000u - Read32(record + kIoStamp);
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x208ef0, video_io_service_run) {
    using namespace video;
    const uint32_t node = Arg(ctx, 0), stamp = Arg(ctx, 1);
    const uint32_t io = node - kIoNode;
    CallStdcall(ctx, 0x208f02, Read32(io + kIoStep), io);
    Write32(io - kIo + kIoStamp, stamp);
    return Ret(ctx, 8);
}

// The sound node: once a pass.
GUEST_FUNCTION(0x208f80, video_sound_service_needs) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0) - kSoundNode, stamp = Arg(ctx, 1);
    ctx->eax = Read32(record + kSoundStamp) == stamp ? 0 : 0xFFFFFFFFu - Read32(record + kSoundStamp);
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x208fa0, video_sound_service_run) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0) - kSoundNode, stamp = Arg(ctx, 1);
    if (S32(Read32(record + kTracksOpen)) > 0) CallStdcall(ctx, 0x208fb8, video_sound_pump, record);
    Write32(record + kSoundStamp, stamp);
    return Ret(ctx, 8);
}

// The reader's callbacks: the read-ahead node's locks, and a yield.
GUEST_FUNCTION(0x208f10, video_io_lock) {
    CallStdcall(ctx, 0x208f24, video_node_lock, Read32(video::kReadAheadService), Arg(ctx, 0) + video::kIoNode);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x208f30, video_io_trylock) {
    CallStdcall(ctx, 0x208f44, video_node_trylock, Read32(video::kReadAheadService), Arg(ctx, 0) + video::kIoNode);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x208f50, video_io_unlock) {
    CallStdcall(ctx, 0x208f64, video_node_unlock, Read32(video::kReadAheadService), Arg(ctx, 0) + video::kIoNode);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x208f70, video_io_yield) {
    Call(ctx, 0x208f75, video_sleep0);
    return Ret(ctx, 4);
}
