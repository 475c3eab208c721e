/*
 * Most overrides here do some host work around a call to the replaced guest routine on the same
 * context, so the guest still gets its own result. The frame tick is the hub: it runs due console
 * commands, then the tour, then the engine's own tick, then mouse look, with one viewport pointer
 * for them all. Host code that calls into the guest saves eax, ecx, edx and esp and puts them
 * back. The catch continuation is the exception: it rewrites the guest stack registers and leaves
 * by a C++ throw.
 */
#include "hooks/engine_hooks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "input/automation.h"
#include "input/keyboard_mouse.h"
#include "kernel/guest_threads.h"
#include "platform/log.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "runtime/guest_text.h"
#include "runtime/kit/markers.h"

GUEST_REPLACED_EXTERN(0x173A90, error_device_fatal);
GUEST_REPLACED_EXTERN(0x11210, engine_log_sink);
GUEST_REPLACED_EXTERN(0x827F0, console_output_forward);
GUEST_REPLACED_EXTERN(0x6A540, actor_set_collision);
GUEST_REPLACED_EXTERN(0x16ED00, viewport_input_tick);

namespace {
constexpr uint32_t kViewportInputEvent = 0x16DEF0;

bool TraceLog() {
    static const bool on = std::getenv("TW_TRACE_LOG") != nullptr;
    return on;
}

// Valid only while esp still points at the return address, which the extra 4 skips: argument 1 is
// at esp + 8.
uint32_t StackArg(const GuestContext* ctx, uint32_t n) { return ReadGuestU32(ctx->esp + 4 + 4 * n); }

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
}  // namespace

// The message is logged first, so it is recorded even if the replaced routine does not come back.
GUEST_OVERRIDE(0x173A90, HookErrorDeviceFatal) {
    LogLine("[vureza] fatal error: %s", GuestWideToNarrow(StackArg(ctx, 0)).c_str());
    guest::replaced::error_device_fatal(ctx);
}

GUEST_OVERRIDE(0x11210, HookEngineLog) {
    uint32_t text_address = StackArg(ctx, 0);
    // The argument is converted only if it is an even address (16-bit characters) inside the
    // accepted range; the sink is called in every case.
    if (TraceLog() && text_address >= 0x10000 && text_address < 0x84000000 && (text_address & 1) == 0) {
        std::string t = GuestWideToNarrow(text_address);
        bool printable = t.size() >= 3;
        // A single character outside 0x20..0x7E drops the whole message. Where char is signed,
        // bytes from 0x80 up are negative and fail the first test instead of the second.
        for (char c : t)
            if (c < 0x20 || c > 0x7E || c == '?') printable = false;
        if (printable) LogLine("[log] %s", t.c_str());
    }
    guest::replaced::engine_log_sink(ctx);
}

GUEST_OVERRIDE(0x827F0, HookConsoleOutput) {
    if (ExecCommandRunning()) LogLine("[vureza]   %s", GuestWideToNarrow(StackArg(ctx, 0)).c_str());
    guest::replaced::console_output_forward(ctx);
}

GUEST_OVERRIDE(0x6A540, HookSetCollision) {
    uint32_t actor = ctx->ecx;
    float location[3], second[3];
    for (uint32_t i = 0; i < 3; ++i) {
        location[i] = ReadGuest<float>(actor + 620 + 4 * i);
        second[i] = ReadGuest<float>(actor + 672 + 4 * i);
    }
    bool same = location[0] == second[0] && location[1] == second[1] && location[2] == second[2];
    // The plain path is taken when the vectors at +620 and +672 are equal or bit 0 of +996 is
    // clear. A NaN compares unequal, so it counts as a difference.
    if (same || (ReadGuestU32(actor + 996) & 1) == 0) return guest::replaced::actor_set_collision(ctx);
    LogLine("[vureza] SetCollision on %s while it is being moved", GuestObjectName(actor).c_str());
    uint32_t saved[3];
    // The replaced routine must see the +672 vector at +620. The words are copied as raw bits, so
    // the restore gives back exactly what was there and discards whatever the routine wrote to
    // those 12 bytes.
    for (uint32_t i = 0; i < 3; ++i) {
        saved[i] = ReadGuestU32(actor + 620 + 4 * i);
        WriteGuestU32(actor + 620 + 4 * i, ReadGuestU32(actor + 672 + 4 * i));
    }
    guest::replaced::actor_set_collision(ctx);
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(actor + 620 + 4 * i, saved[i]);
}

GUEST_OVERRIDE(0x16ED00, HookFrameTick) {
    // Kept in a local because the engine's tick may change ecx before ApplyMouseLook needs the
    // viewport.
    uint32_t viewport = ctx->ecx;
    RunDueCommands(ctx, viewport);
    TourStep(ctx, viewport);
    guest::replaced::viewport_input_tick(ctx);
    ApplyMouseLook(ctx, viewport);
}

void ApplyMouseLook(GuestContext* ctx, uint32_t viewport) {
    float yaw = 0, pitch = 0;
    if (!ReadMouseLook(&yaw, &pitch)) return;
    uint32_t player = ReadGuestU32(viewport + 24);
    if (player == 0) return;
    float scale = ReadGuest<float>(player + 228);
    // The tick has already run, so its eax must survive the event calls below.
    uint32_t saved_eax = ctx->eax, saved_ecx = ctx->ecx, saved_edx = ctx->edx, saved_esp = ctx->esp;
    float turn = yaw * scale;
    if (turn != 0 || std::isnan(turn)) {
        ctx->ecx = viewport;
        CallGuestFunction(ctx, kViewportInputEvent, {0xE8, 4, Bits(turn)}, true);
    }
    float look = scale * pitch;
    if (look != 0) {
        // Set again because the first event call may have changed ecx.
        ctx->ecx = viewport;
        CallGuestFunction(ctx, kViewportInputEvent, {0xE9, 4, Bits(look)}, true);
    }
    ctx->eax = saved_eax;
    ctx->ecx = saved_ecx;
    ctx->edx = saved_edx;
    ctx->esp = saved_esp;
}

GUEST_OVERRIDE(0x18DF8F, JumpToCatchContinuation) {
    // Both arguments are read before esp is replaced, since StackArg goes through esp.
    uint32_t continuation = StackArg(ctx, 0);
    uint32_t node = StackArg(ctx, 1);
    uint32_t head = ReadGuestU32(ctx->fs_base);
    // Unlinks the first entry of the exception registration list, whose head is at fs:[0].
    WriteGuestU32(ctx->fs_base, ReadGuestU32(head));
    // The frame is rebuilt from the registration node: for a node at 0x1000, esp is loaded from
    // 0xFFC and ebp becomes 0x100C.
    ctx->esp = ReadGuestU32(node - 4);
    ctx->ebp = node + 12;
    // The throw unwinds the host frames, and the guest goes on at the continuation address.
    throw GuestResume{continuation};
}
