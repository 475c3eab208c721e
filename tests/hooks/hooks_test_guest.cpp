// Guest stand-ins for the engine routines the hooks hand over to or call.
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/guest_text.h"
#include "runtime/kit/markers.h"
#include "tests/hooks/hooks_test_record.h"

std::vector<GuestCall> g_guest_calls;

namespace {
void Record(GuestContext* ctx, const char* name, int args) {
    GuestCall call{name, ctx->ecx, {}, ctx->esp, {}};
    for (int i = 0; i < args; ++i) call.args.push_back(ReadGuestU32(ctx->esp + 4 + 4 * static_cast<uint32_t>(i)));
    g_guest_calls.push_back(call);
    ctx->esp += 4 + 4 * static_cast<uint32_t>(args);  // each removes its arguments
}
}  // namespace

GUEST_REPLACED(0x11210, engine_log_sink) { Record(ctx, "engine_log_sink", 2); }
GUEST_REPLACED(0x6A540, actor_set_collision) {
    // Remember where the actor stood while the setter ran.
    Record(ctx, "actor_set_collision", 3);
    g_guest_calls.back().args.push_back(ReadGuestU32(ctx->ecx + 620));
}
GUEST_REPLACED(0x16ED00, viewport_input_tick) { Record(ctx, "viewport_input_tick", 1); }
GUEST_FUNCTION(0x16DEF0, viewport_input_event) { Record(ctx, "viewport_input_event", 3); }
GUEST_FUNCTION(0x16E600, platform_exec_command) {
    std::string command = GuestWideToNarrow(ReadGuestU32(ctx->esp + 4));
    Record(ctx, "platform_exec_command", 2);
    g_guest_calls.back().text = command;
    ctx->eax = 1;
}
GUEST_FUNCTION(0xA4690, level_set_actor_location) {
    Record(ctx, "level_set_actor_location", 6);
    ctx->eax = 1;
}
