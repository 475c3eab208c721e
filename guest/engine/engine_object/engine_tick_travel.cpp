// The game engine's per-frame tick and its travel to a URL.
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x12050, wide_string_box_construct);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x14250, mem_cache_tick);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x35fc0, natives_duplicate_check);
GUEST_EXTERN(0x4a810, request_exit);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x945c0, object_write_properties_if_set);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x953e0, cast_to_object296_a);
GUEST_EXTERN(0x96850, engine_named_object_purge);
GUEST_EXTERN(0x98600, string_map_set);
GUEST_EXTERN(0x9b6e0, string_map_copy_assign);
GUEST_EXTERN(0x9b710, string_map_archive_op);
GUEST_EXTERN(0x9b750, string_map_destroy);
GUEST_EXTERN(0x9b890, string_map_construct);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x10fc00, url_is_default_protocol);
GUEST_EXTERN(0x10fca0, url_is_local);
GUEST_EXTERN(0x10fe40, url_has_option);
GUEST_EXTERN(0x10ff00, url_get_option);
GUEST_EXTERN(0x110020, url_to_text);
GUEST_EXTERN(0x110650, url_parse);
GUEST_EXTERN(0x18df37, crt_atexit);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x421f0, package_loaders_reset);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x924a0, url_destroy);
GUEST_EXTERN(0x956c0, log_object_list_texts);
GUEST_EXTERN(0x98690, string_map_pairs_empty);
GUEST_EXTERN(0x98800, url_assign);
GUEST_EXTERN(0x997d0, string_map_serialize);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kEmptyText = 0x2298a8, kLogDevice = 0x296190, kFileErrorDevice = 0x296198,
                   kFileManager = 0x2961a4, kDeltaDevice = 0x2c5160, kCycleStatistics = 0x2c5180,
                   kFrameCounter = 0x296430, kMemoryCache = 0x3855d0;
constexpr uint32_t kPendingCommand = 0x297ed4, kPendingValue = 0x448b30, kPendingText = 0x448a30,
                   kStateFileName = 0x297ed8;
constexpr uint32_t kZeroDelta = 0x22a038, kOne = 0x22f1d4, kMaxRate = 0x23e390, kRateMargin = 0x245000;
constexpr uint32_t kSameLevelText = 0x24aa90, kStateFileOption = 0x24aa04;
// Engine fields and slots.
constexpr uint32_t kCommandInterface = 40, kClient = 64, kWholeCycles = 80, kLevelCycles = 84,
                   kClientCycles = 88, kLevel = 104, kEntryLevel = 108, kTravelUrl = 112;
constexpr uint32_t kSlotTickRate = 156 / 4, kSlotTravel = 188 / 4, kSlotPendingCommand = 204 / 4;
constexpr uint32_t kSlotLevelTick = 96 / 4, kSlotClientTick = 104 / 4, kSlotViewportTick = 108 / 4,
                   kSlotFilePath = 72 / 4, kSlotFileWriter = 4 / 4;
// Frame of the tick (ebp-based); esi = the engine, edi = the start reading negated.
constexpr uint32_t kTickEngine = 0xFFFFFFFFu - 19, kTickRate = 0xFFFFFFFFu - 23, kTickDelta = 0xFFFFFFFFu - 27,
                   kS40 = 0xFFFFFFFFu - 39, kBoxRecord = 0xFFFFFFFFu - 55, kBoxString = 0xFFFFFFFFu - 51,
                   kS52 = 0xFFFFFFFFu - 51, kS92 = 0xFFFFFFFFu - 91, kM100 = 0xFFFFFFFFu - 99,
                   kS112 = 0xFFFFFFFFu - 111, kM136 = 0xFFFFFFFFu - 135, kCommandBuffer = 0xFFFFFFFFu - 1163;
constexpr uint32_t kCommandChars = 512;

uint32_t WideText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyText : Read32(string); }
void EmptyString(uint32_t string) {
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
}
// The cycle reading: the counter's low word while the statistics are on, else 0.
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kCycleStatistics) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
uint32_t Frame(GuestContext* ctx, uint32_t offset) { return ctx->ebp + offset; }
uint32_t FirstViewport(uint32_t client) { return Read32(Read32(client + 44)); }
bool HasViewports(uint32_t client) { return client != 0 && Read32(client + 48) != 0; }
// A clamped rate gives bit `mask` of the world actor's flag word: set when the delta is
// longer than the rate's period.
void RateBit(GuestContext* ctx, double rate, uint32_t mask, uint32_t return_address) {
    const double one = ReadF32(kOne);
    if (rate < one)
        rate = one;
    else if (rate >= ReadF32(kMaxRate))
        rate = ReadF32(kMaxRate);
    const bool slow = ReadF32(Frame(ctx, kTickDelta)) > one / rate;
    CallThiscall(ctx, return_address, checked_member_cast, Read32(ctx->esi + kLevel));
    const uint32_t flags = Read32(ctx->eax + 1616);
    Write32(ctx->eax + 1616, slow ? flags | mask : flags & ~mask);
}
// Slot 96 of a level with (2, delta).
void TickLevel(GuestContext* ctx, uint32_t level, uint32_t delta_bits, uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(level, kSlotLevelTick), level, 2u, delta_bits);
}
// The saved state of an actor and its chain of linked objects, collected by a text device
// at ebp-56, is set under the key in the map; the record's string is destroyed again.
void SaveActorState(GuestContext* ctx, uint32_t map, uint32_t actor, uint32_t key, int32_t state_inside,
                    uint32_t return_address) {
    CallThiscall(ctx, return_address, wide_string_box_construct, Frame(ctx, kBoxRecord), kEmptyText);
    SetTryState(ctx, state_inside);
    CallCdecl(ctx, return_address + 0x10, object_write_properties_if_set, Frame(ctx, kBoxRecord), actor);
    for (uint32_t linked = Read32(actor + 532); linked != 0; linked = Read32(linked + 532)) {
        CallCdecl(ctx, return_address + 0x20, object_write_properties_if_set, Frame(ctx, kBoxRecord), linked);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, return_address + 0x30, string_map_set, map, key, WideText(Frame(ctx, kBoxString)));
}
uint32_t ActorKey(uint32_t actor) { return WideText(Read32(actor + 1720) + 1080); }
}  // namespace
}  // namespace guest

// this-call (f32 delta time), ret 4: one frame of the engine: levels, pending command,
// queued travel (which ends the frame) or the client tick and the frame count.
GUEST_FUNCTION(0x9b8e0, engine_tick) {
    GuardFrameEnter(ctx, 0x1a047b, 0x480);
    ctx->esi = ctx->ecx;
    Write32(Frame(ctx, kTickEngine), ctx->esi);
    ctx->edi = 0u - CycleReading(ctx);
    const uint32_t dt_bits = Read32(ctx->ebp + 8);
    const float dt = ReadF32(ctx->ebp + 8);
    uint32_t client = Read32(ctx->esi + kClient);
    if (client != 0 && Read32(client + 48) == 0) {
        CallCdecl(ctx, 0x9b92b, output_device_logf, Read32(kLogDevice), 0x24aac4u);
        CallCdecl(ctx, 0x9b935, request_exit, 0u);
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    }
    CallCdecl(ctx, 0x9b941, natives_duplicate_check);
    CallThiscall(ctx, 0x9b94b, mem_cache_tick, kMemoryCache);
    Write32(ctx->esi + kLevelCycles, 0);
    SetTryState(ctx, 1);
    Write32(ctx->esi + kLevelCycles, Read32(ctx->esi + kLevelCycles) - CycleReading(ctx));

    // The level's delta: the raw delta, or the tick-rate slot's period when that is shorter.
    Write32(Frame(ctx, kTickDelta), dt_bits);
    CallThiscall(ctx, 0x9b98a, VirtualTarget(ctx->esi, kSlotTickRate), ctx->esi);
    if (FpuPop(ctx) != ReadF32(kZeroDelta)) {
        CallThiscall(ctx, 0x9b9a6, VirtualTarget(ctx->esi, kSlotTickRate), ctx->esi);
        WriteF32(Frame(ctx, kTickRate), static_cast<float>(FpuPop(ctx)));
        const double period = static_cast<double>(ReadF32(kOne)) / ReadF32(Frame(ctx, kTickRate));
        if (period <= ReadF32(Frame(ctx, kTickDelta))) WriteF32(Frame(ctx, kTickDelta), static_cast<float>(period));
    }
    if (const uint32_t level = Read32(ctx->esi + kLevel); level != 0) {
        client = Read32(ctx->esi + kClient);
        if (client != 0) {
            RateBit(ctx, ReadF32(client + 196), 0x20, 0x9ba22);
            RateBit(ctx, static_cast<double>(ReadF32(client + 196)) - ReadF32(kRateMargin), 0x40, 0x9ba88);
        }
        TickLevel(ctx, Read32(ctx->esi + kLevel), Read32(Frame(ctx, kTickDelta)), 0x9baa8);
    }
    if (const uint32_t entry = Read32(ctx->esi + kEntryLevel); entry != 0 && entry != Read32(ctx->esi + kLevel))
        TickLevel(ctx, entry, dt_bits, 0x9bac8);
    client = Read32(ctx->esi + kClient);
    if (HasViewports(client)) {
        const uint32_t viewport = FirstViewport(client);
        if ((Read8(Read32(viewport + 48) + 2716) & 8) == 0)
            CallThiscall(ctx, 0x9baf9, VirtualTarget(viewport, kSlotViewportTick), viewport, 1u);
    }
    client = Read32(ctx->esi + kClient);
    if (HasViewports(client)) {
        const uint32_t view_level = Read32(Read32(FirstViewport(client) + 48) + 508);
        if (view_level != Read32(ctx->esi + kLevel)) {
            // A view actor outside every level (level word 0): the guest would call through
            // the virtual table of address 0.
            if (view_level == 0) FailGuestState(ctx, 0x9b8e0, "the view actor has no level to tick");
            TickLevel(ctx, view_level, dt_bits, 0x9bb3c);
        }
    }
    Write32(ctx->esi + kLevelCycles, Read32(ctx->esi + kLevelCycles) + CycleReading(ctx) - 34);
    SetTryState(ctx, 3);

    if (Read32(kPendingCommand) != 0xFFFFFFFFu) {
        CallThiscall(ctx, 0x9bb7c, VirtualTarget(ctx->esi, kSlotPendingCommand), ctx->esi, Read32(kPendingCommand),
                     Read32(kPendingValue), kPendingText);
        Write32(kPendingCommand, 0xFFFFFFFFu);
    }

    // A travel queued by the world actor, once its countdown has run out.
    SetTryState(ctx, 5);
    if (Read32(ctx->esi + kLevel) != 0) {
        CallThiscall(ctx, 0x9bc0b, checked_member_cast, Read32(ctx->esi + kLevel));
        CallCdecl(ctx, 0x9bc1f, wcs_compare_nocase, WideText(ctx->eax + 1736), kEmptyText);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x9bc33, checked_member_cast, Read32(ctx->esi + kLevel));
            ctx->ebx = ctx->eax;
            WriteF32(ctx->ebx + 1752, static_cast<float>(static_cast<double>(ReadF32(ctx->ebx + 1752)) - dt));
            if (!(ReadF32(ctx->ebx + 1752) > ReadF32(kZeroDelta))) {
                CallThiscall(ctx, 0x9bc6a, string_map_construct, Frame(ctx, kM100));
                SetTryState(ctx, 6);
                CallThiscall(ctx, 0x9bc7e, checked_member_cast, Read32(ctx->esi + kLevel));
                CallCdecl(ctx, 0x9bc95, wcs_compare_nocase, WideText(ctx->eax + 1736), kSameLevelText);
                if (ctx->eax == 0) {
                    CallThiscall(ctx, 0x9bcad, string_map_copy_assign, Frame(ctx, kM100),
                                 Read32(ctx->esi + kLevel) + 216);
                } else {
                    CallThiscall(ctx, 0x9bcba, checked_member_cast, Read32(ctx->esi + kLevel));
                    if ((Read8(ctx->eax + 1748) & 1) != 0) {
                        CallThiscall(ctx, 0x9bcd4, string_map_copy_assign, Frame(ctx, kM100),
                                     Read32(ctx->esi + kLevel) + 216);
                        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(Read32(ctx->esi + kLevel) + 44)); ++ctx->ebx) {
                            const uint32_t actor = Read32(Read32(Read32(ctx->esi + kLevel) + 40) + 4 * ctx->ebx);
                            CallCdecl(ctx, 0x9bcfc, cast_to_actor3428_b, actor);
                            if (ctx->eax != 0 && Read32(ctx->eax + 2480) != 0) {
                                const uint32_t actor3428 = ctx->eax;
                                SaveActorState(ctx, Frame(ctx, kM100), actor3428, ActorKey(actor3428), 7, 0x9bd20);
                                CallCdecl(ctx, 0x9bd6a, cast_to_object296_a, Read32(actor3428 + 2480));
                                if (ctx->eax != 0)
                                    CallThiscall(ctx, 0x9bd7f, wide_string_assign_text, ctx->eax + 184, kEmptyText);
                                SetTryState(ctx, 6);
                                CallThiscall(ctx, 0x9bd8f, wide_string_destroy, Frame(ctx, kBoxString));
                            }
                            YieldCheck(ctx);
                        }
                    }
                }
                CallThiscall(ctx, 0x9bdae, checked_member_cast, Read32(ctx->esi + kLevel));
                CallCdecl(ctx, 0x9bdc5, output_device_logf, Read32(kLogDevice), 0x24aa60u, WideText(ctx->eax + 1736));
                EmptyString(Frame(ctx, kS40));
                SetTryState(ctx, 8);
                Push(ctx, Frame(ctx, kS40));
                Push(ctx, Frame(ctx, kM100));
                ctx->esp -= 68;
                Write32(Frame(ctx, kTickRate), ctx->esp);
                CallThiscall(ctx, 0x9bdf6, checked_member_cast, Read32(ctx->esi + kLevel));
                CallThiscall(ctx, 0x9be0d, url_parse, Read32(Frame(ctx, kTickRate)), ctx->esi + kTravelUrl,
                             WideText(ctx->eax + 1736), 2u);
                ctx->ecx = ctx->esi;
                Call(ctx, 0x9be1a, VirtualTarget(ctx->esi, kSlotTravel));
                CallThiscall(ctx, 0x9be24, checked_member_cast, Read32(ctx->esi + kLevel));
                CallThiscall(ctx, 0x9be33, wide_string_assign_text, ctx->eax + 1736, kEmptyText);
                SetTryState(ctx, 6);
                CallThiscall(ctx, 0x9be42, wide_string_destroy, Frame(ctx, kS40));
                SetTryState(ctx, 5);
                CallThiscall(ctx, 0x9be51, string_map_destroy, Frame(ctx, kM100));
                GuardFrameLeave(ctx);
                return Ret(ctx, 4);
            }
        }
    }

    // A travel text queued on the first viewport runs as a console command, with the
    // travelling actor's saved state in a state file.
    SetTryState(ctx, 10);
    client = Read32(ctx->esi + kClient);
    if (HasViewports(client)) {
        ctx->ebx = FirstViewport(client);
        CallCdecl(ctx, 0x9bed1, wcs_compare_nocase, WideText(ctx->ebx + 184), kEmptyText);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x9beea, string_map_construct, Frame(ctx, kM136));
            SetTryState(ctx, 11);
            CallCdecl(ctx, 0x9bf01, wcs_compare_nocase, WideText(ctx->ebx + 184), kSameLevelText);
            if (ctx->eax == 0) {
                CallThiscall(ctx, 0x9bf1a, string_map_copy_assign, Frame(ctx, kM136), Read32(ctx->esi + kLevel) + 216);
            } else if (Read32(ctx->ebx + 196) != 0) {
                const uint32_t actor = Read32(ctx->ebx + 48);
                const uint32_t key = ActorKey(actor);
                CallCdecl(ctx, 0x9bf4c, output_device_logf, Read32(kLogDevice), 0x24aa18u, key);
                SaveActorState(ctx, Frame(ctx, kM136), actor, key, 12, 0x9bf60);
                SetTryState(ctx, 11);
                CallThiscall(ctx, 0x9bfb0, wide_string_destroy, Frame(ctx, kBoxString));
            }
            EmptyString(Frame(ctx, kS112));
            SetTryState(ctx, 13);
            CallThiscall(ctx, 0x9bfd2, wide_string_find, ctx->ebx + 184, kStateFileOption, 0u);
            if (ctx->eax == 0xFFFFFFFFu) {
                const uint32_t files = Read32(kFileManager);
                CallThiscall(ctx, 0x9bff3, VirtualTarget(files, kSlotFilePath), files, Read32(kStateFileName), 2u);
                CallThiscall(ctx, 0x9bffe, wide_string_construct_text, Frame(ctx, kS40), ctx->eax);
                SetTryState(ctx, 14);
                CallThiscall(ctx, 0x9c01c, VirtualTarget(Read32(kFileManager), kSlotFileWriter), Read32(kFileManager),
                             WideText(Frame(ctx, kS40)), 0u, Read32(kFileErrorDevice));
                if (const uint32_t writer = ctx->eax; writer != 0) {
                    CallCdecl(ctx, 0x9c030, string_map_archive_op, writer, Frame(ctx, kM136));
                    CallThiscall(ctx, 0x9c03b, VirtualTarget(writer, 0), writer, 1u);
                    CallThiscall(ctx, 0x9c051, wide_string_concat_text, ctx->ebx + 184, Frame(ctx, kS52),
                                 kStateFileOption);
                    SetTryState(ctx, 15);
                    CallThiscall(ctx, 0x9c06b, wide_string_concat_text, Frame(ctx, kS52), Frame(ctx, kS92),
                                 Read32(kStateFileName));
                    SetTryState(ctx, 16);
                    CallThiscall(ctx, 0x9c07d, wide_string_assign, ctx->ebx + 184, Frame(ctx, kS92));
                    SetTryState(ctx, 15);
                    CallThiscall(ctx, 0x9c08c, wide_string_destroy, Frame(ctx, kS92));
                    SetTryState(ctx, 13);
                    CallThiscall(ctx, 0x9c09b, wide_string_destroy, Frame(ctx, kS52));
                } else {
                    CallCdecl(ctx, 0x9c0b8, output_device_logf_event, Read32(kLogDevice), 760u, 0x24a9d0u,
                              WideText(Frame(ctx, kS40)));
                }
                SetTryState(ctx, 13);
                CallThiscall(ctx, 0x9c0cc, wide_string_destroy, Frame(ctx, kS40));
            }
            // The command is formatted on the stack below the frame and run only when it
            // fits the 512-character buffer (the formatter writes up to 1024 characters).
            ctx->esp -= 2 * 1024;
            const uint32_t scratch = ctx->esp;
            CallCdecl(ctx, 0x9c0e6, wcs_format_1024, scratch, 0x24a9c0u, WideText(ctx->ebx + 184));
            uint32_t length = 0;
            while (length < kCommandChars && Read16(scratch + 2 * length) != 0) ++length;
            if (length < kCommandChars)
                for (uint32_t i = 0; i <= length; ++i)
                    Write16(Frame(ctx, kCommandBuffer) + 2 * i, Read16(scratch + 2 * i));
            ctx->esp += 2 * 1024;
            if (length < kCommandChars) {
                // The command interface lies inside the engine: its virtual table is the word at +40.
                const uint32_t commands = ctx->esi + kCommandInterface;
                CallThiscall(ctx, 0x9c107, VirtualTarget(commands, 0), commands, Frame(ctx, kCommandBuffer),
                             Read32(kLogDevice));
            }
            CallThiscall(ctx, 0x9c115, wide_string_assign_text, ctx->ebx + 184, kEmptyText);
            SetTryState(ctx, 11);
            CallThiscall(ctx, 0x9c124, wide_string_destroy, Frame(ctx, kS112));
            SetTryState(ctx, 10);
            CallThiscall(ctx, 0x9c133, string_map_destroy, Frame(ctx, kM136));
            GuardFrameLeave(ctx);
            return Ret(ctx, 4);
        }
    }

    SetTryState(ctx, 18);
    client = Read32(ctx->esi + kClient);
    if (client != 0) {
        ctx->ebx = CycleReading(ctx);
        CallThiscall(ctx, 0x9c1c2, VirtualTarget(client, kSlotClientTick), client, dt_bits);
        Write32(ctx->esi + kClientCycles, CycleReading(ctx) - ctx->ebx - 34);
    } else {
        Write32(ctx->esi + kClientCycles, 0);
    }
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x9c1f0, engine_named_object_purge, ctx->esi);
    const double dt_wide = dt;
    uint64_t wide_bits;
    __builtin_memcpy(&wide_bits, &dt_wide, 8);
    CallCdecl(ctx, 0x9c20d, output_device_logf, Read32(kDeltaDevice), 0x24a988u, static_cast<uint32_t>(wide_bits),
              static_cast<uint32_t>(wide_bits >> 32));
    CallThiscall(ctx, 0x9c21a, VirtualTarget(Read32(kDeltaDevice), 1), Read32(kDeltaDevice));
    Write32(ctx->esi + kWholeCycles, CycleReading(ctx) - 34 + ctx->edi);
    const uint32_t low = Read32(kFrameCounter) + 1;
    Write32(kFrameCounter, low);
    if (low == 0) Write32(kFrameCounter + 4, Read32(kFrameCounter + 4) + 1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x9bbd2, engine_tick_rethrow_funclet, -24, -76, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9bbe6, engine_tick_unwind_funclet, 0x24aaa4);
GUEST_RETHROW_FUNCLET(0x9be73, engine_tick_rethrow_funclet_9be73, -28, -64, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9be87, engine_tick_unwind_funclet_9be87, 0x24aa44);
GUEST_RETHROW_FUNCLET(0x9c17c, engine_tick_rethrow_funclet_9c17c, -24, -80, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c190, engine_tick_unwind_funclet_9c190, 0x24a9a4);
GUEST_RETHROW_FUNCLET(0x9c230, engine_tick_rethrow_funclet_9c230, -24, -68, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c244, engine_tick_unwind_funclet_9c244, 0x24a970);
// Its catch slot, ebp-140 (the one free word of the frame, between the command buffer and
// M136), lies beyond 128 bytes of ebp, yet the next funclet begins 20 bytes on: too short
// for the far load and the throw's own call, so its call probably lies in a later piece.
// With nothing more known of its bytes, the throw keeps the 20-byte form's return
// address, the entry of the funclet behind it (the kit's one-line form refuses the pair).
GUEST_FUNCTION(0x9c285, engine_tick_rethrow_funclet_9c285) {
    ctx->eax = Read32(ctx->ebp - 140);
    GuardRethrowFromLoad<0x9c285, -72, &GuestContext::eax, &GuestContext::ecx, 0x9c299>(ctx, guest_cxx_throw);
}
// 7 bytes before the next funclet, too short for its own calls: the push of its name and
// a jump into the tail of the last pair's name funclet (0x9c2b4), whose calls return there.
GUEST_FUNCTION(0x9c299, engine_tick_unwind_funclet_9c299) {
    GuardUnwindInSharedTail(ctx, 0x9c2b4, 0x24a95c, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x9c2a0, engine_tick_rethrow_funclet_9c2a0, -116, -60, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c2b4, engine_tick_unwind_funclet_9c2b4, 0x24a938);

namespace guest {
namespace {
constexpr uint32_t kErrorDevice = 0x296194, kConfig = 0x2c2f00, kLevelListHolder = 0x2c2f10,
                   kMainModeWord = 0x2c5130, kGamePackage = 0x29718c;
constexpr uint32_t kStaticMap = 0x448b44, kStaticMapBuckets = 0x448b54, kStaticMapBuilt = 0x448b58,
                   kStaticMapExit = 0x1aec10;
constexpr uint32_t kSlotLoadMap = 192 / 4, kSlotEngineReset = 216 / 4, kSlotConfigText = 12 / 4,
                   kSlotFileOpen = 0, kSlotOptionalGet = 136 / 4, kSlotOptionalSet = 96 / 4;
constexpr uint32_t kOptionalObject = 72;
// Frame of the travel (ebp-based): U by value from ebp+8, then M and Err; esi = the engine.
constexpr uint32_t kUrl = 8, kUrlMapString = kUrl + 28, kUrlPortalString = kUrl + 52, kUrlValid = kUrl + 64,
                   kMapArg = 76, kErrArg = 80;
constexpr uint32_t kS28 = 0xFFFFFFFFu - 27, kTravelEngine = 0xFFFFFFFFu - 31, kS48 = 0xFFFFFFFFu - 47,
                   kTempUrl = 0xFFFFFFFFu - 159, kB1 = 0xFFFFFFFFu - 675, kB2 = 0xFFFFFFFFu - 1187;
constexpr uint32_t kStepBackChars = 256;
// The frame reaches down to B2 at ebp-1188: 0x498 bytes of locals below the registration.
// With 0x494, B2's first word would be the saved ebx; the buffers keep their places (B1
// right above B2) and the frame takes the four bytes more.
constexpr uint32_t kTravelLocals = 0x498;

uint32_t Err(GuestContext* ctx) { return Read32(ctx->ebp + kErrArg); }
bool UrlHasOption(GuestContext* ctx, uint32_t key, uint32_t return_address) {
    CallThiscall(ctx, return_address, url_has_option, ctx->ebp + kUrl, key);
    return ctx->eax != 0;
}
uint32_t Localized(GuestContext* ctx, uint32_t key, uint32_t return_address) {
    CallCdecl(ctx, return_address, localize_in_section_a, key, kGamePackage, 0u);
    return ctx->eax;
}
// Err = the text formatted from a localised key and one text, through a temporary at ebp-48
// (S48 is not in use in these steps). The step's two states: the first while the text is
// formatted, the second once the temporary holds it.
void ErrFormatted(GuestContext* ctx, uint32_t key, uint32_t text, int32_t first_state, uint32_t return_address) {
    SetTryState(ctx, first_state);
    const uint32_t format = Localized(ctx, key, return_address);
    CallCdecl(ctx, return_address + 0x10, wide_string_printf, Frame(ctx, kS48), format, text);
    SetTryState(ctx, first_state + 1);
    CallThiscall(ctx, return_address + 0x1b, wide_string_assign, Err(ctx), Frame(ctx, kS48));
    CallThiscall(ctx, return_address + 0x24, wide_string_destroy, Frame(ctx, kS48));
}
// Formats into a 1024-character area below the frame and copies the text into the
// 256-character buffer when it fits; false when it does not.
bool FormatBounded(GuestContext* ctx, uint32_t buffer, uint32_t format, uint32_t text, uint32_t value,
                   uint32_t return_address) {
    ctx->esp -= 2 * 1024;
    const uint32_t scratch = ctx->esp;
    CallCdecl(ctx, return_address, wcs_format_1024, scratch, format, text, value);
    uint32_t length = 0;
    while (length < kStepBackChars && Read16(scratch + 2 * length) != 0) ++length;
    if (length < kStepBackChars)
        for (uint32_t i = 0; i <= length; ++i) Write16(buffer + 2 * i, Read16(scratch + 2 * i));
    ctx->esp += 2 * 1024;
    return length < kStepBackChars;
}
uint32_t TextLength(uint32_t text) {
    uint32_t length = 0;
    while (length < kStepBackChars && Read16(text + 2 * length) != 0) ++length;
    return length;
}
}  // namespace

// this-call (URL by value, travel map or 0, error text), ret 76: eax = 1 when the map was
// loaded or the entry level restored, else 0 with Err saying why (empty for a failed step
// back). U is destroyed on every path. Entry 1 (0x9c932) is the non-local URL's notice:
// Err's address pushed, the URL text in eax.
static void engine_travel_body(GuestContext* ctx, int entry) {
    uint32_t text = 0;
    if (entry == 1) goto non_local_notice;
    GuardFrameEnter(ctx, 0x1a04f4, kTravelLocals);
    ctx->esi = ctx->ecx;
    Write32(Frame(ctx, kTravelEngine), ctx->esi);
    ctx->ebx = 0;
    SetTryState(ctx, 1);
    if ((Read8(kStaticMapBuilt) & 1) == 0) {
        Write8(kStaticMapBuilt, Read8(kStaticMapBuilt) | 1);
        SetTryState(ctx, 2);
        CallThiscall(ctx, 0x9c32f, string_map_construct, kStaticMap);
        CallCdecl(ctx, 0x9c339, crt_atexit, kStaticMapExit);
        SetTryState(ctx, 1);
    }
    CallThiscall(ctx, 0x9c34f, wide_string_assign_text, Err(ctx), kEmptyText);

    // A map text ending in the saved-URL file's suffix names a file holding the URL.
    text = WideText(ctx->ebp + kUrlMapString);
    CallCdecl(ctx, 0x9c371, wcs_find_substring, text, 0x24ad8cu);
    if (const uint32_t found = ctx->eax; found != 0) {
        CallCdecl(ctx, 0x9c37f, wcs_length, text);
        const uint32_t text_length = ctx->eax;
        CallCdecl(ctx, 0x9c38c, wcs_length, 0x24ad8cu);
        if (Sar<uint32_t>(found - text, 1) == text_length - ctx->eax) {
            CallCdecl(ctx, 0x9c3a5, output_device_logf, Read32(kLogDevice), 0x24ad78u, text);
            EmptyString(Frame(ctx, kS28));
            SetTryState(ctx, 3);
            const uint32_t config = Read32(kConfig);
            CallThiscall(ctx, 0x9c3d3, VirtualTarget(config, kSlotConfigText), config, 0x24ad5cu, 0x24ad68u,
                         Frame(ctx, kS28), text);
            if (ctx->eax == 0) {
                ErrFormatted(ctx, 0x24ad50, text, 5, 0x9c3e8);
                SetTryState(ctx, 1);  // S28 leaves its scope as on the found path
                CallThiscall(ctx, 0x9c42b, wide_string_destroy, Frame(ctx, kS28));
                goto done;
            }
            CallThiscall(ctx, 0x9c449, url_parse, Frame(ctx, kTempUrl), 0u, WideText(Frame(ctx, kS28)), 0u);
            SetTryState(ctx, 4);
            CallThiscall(ctx, 0x9c45a, url_assign, ctx->ebp + kUrl, Frame(ctx, kTempUrl));
            CallThiscall(ctx, 0x9c469, url_destroy, Frame(ctx, kTempUrl));
            SetTryState(ctx, 1);
            CallThiscall(ctx, 0x9c478, wide_string_destroy, Frame(ctx, kS28));
        }
    }
    CallThiscall(ctx, 0x9c4e8, url_to_text, ctx->ebp + kUrl, Frame(ctx, kS48), 0u);
    SetTryState(ctx, 8);
    CallCdecl(ctx, 0x9c504, output_device_logf, Read32(kLogDevice), 0x24ad20u, WideText(Frame(ctx, kS48)));
    SetTryState(ctx, 1);
    CallThiscall(ctx, 0x9c513, wide_string_destroy, Frame(ctx, kS48));

    // A travel map named by an option, unless the caller gave one.
    if (Read32(ctx->ebp + kMapArg) == 0) {
        CallThiscall(ctx, 0x9c52c, url_get_option, ctx->ebp + kUrl, 0x24ad10u, 0u);
        if (ctx->eax != 0) {
            const uint32_t files = Read32(kFileManager);
            CallThiscall(ctx, 0x9c54a, VirtualTarget(files, kSlotFilePath), files, ctx->eax, 2u);
            CallThiscall(ctx, 0x9c555, wide_string_construct_text, Frame(ctx, kS28), ctx->eax);
            SetTryState(ctx, 9);
            CallThiscall(ctx, 0x9c57a, VirtualTarget(Read32(kFileManager), kSlotFileOpen), Read32(kFileManager),
                         WideText(Frame(ctx, kS28)), 2u, Read32(kFileErrorDevice));
            if (const uint32_t reader = ctx->eax; reader != 0) {
                Push(ctx, reader);
                CallCdecl(ctx, 0x9c5a1, output_device_logf_event, Read32(kLogDevice), 760u, 0x24ace0u,
                          WideText(Frame(ctx, kS28)));
                CallThiscall(ctx, 0x9c5b0, string_map_pairs_empty, kStaticMap, 0u);
                Write32(kStaticMapBuckets, 8);
                CallThiscall(ctx, 0x9c5c4, map_rehash_b, kStaticMap);
                CallCdecl(ctx, 0x9c5d2, string_map_serialize, Stack(ctx, 0), kStaticMap);
                if (Read32(Stack(ctx, 0) + 16) != 0) CallThiscall(ctx, 0x9c5e5, map_rehash_b, kStaticMap);
                const uint32_t opened = Pop(ctx);
                CallThiscall(ctx, 0x9c5f2, VirtualTarget(opened, 0), opened, 1u);
                Write32(ctx->ebp + kMapArg, kStaticMap);
            } else {
                CallCdecl(ctx, 0x9c614, output_device_logf_event, Read32(kLogDevice), 760u, 0x24ac88u,
                          WideText(Frame(ctx, kS28)));
            }
            SetTryState(ctx, 1);
            CallThiscall(ctx, 0x9c628, wide_string_destroy, Frame(ctx, kS28));
        }
    }

    if (Read32(ctx->ebp + kUrlValid) == 0) {
        // The step's three states: the URL's text being built, then the two of Err's text.
        SetTryState(ctx, 10);
        CallThiscall(ctx, 0x9c69a, url_to_text, ctx->ebp + kUrl, Frame(ctx, kS28), 0u);
        ErrFormatted(ctx, 0x24a470, WideText(Frame(ctx, kS28)), 11, 0x9c6a5);
        SetTryState(ctx, 1);
        CallThiscall(ctx, 0x9c6f0, wide_string_destroy, Frame(ctx, kS28));
        goto done;
    }

    // Return to the entry level: it becomes current again without a load.
    if (UrlHasOption(ctx, 0x24ac60, 0x9c70c) || UrlHasOption(ctx, 0x24ac54, 0x9c71f)) {
        SetTryState(ctx, 14);
        const uint32_t text = Localized(ctx, 0x24ab4c, 0x9c736);
        CallCdecl(ctx, 0x9c743, output_device_logf_event, Read32(kLogDevice), 760u, text);
        if (const uint32_t level = Read32(ctx->esi + kLevel); level != 0 && level != Read32(ctx->esi + kEntryLevel)) {
            if (const uint32_t owned = Read32(level + 240); owned != 0) {
                CallThiscall(ctx, 0x9c772, VirtualTarget(owned, 0), owned, 1u);
                Write32(level + 240, 0);
            }
            CallCdecl(ctx, 0x9c78b, package_loaders_reset, Read32(level + 24), 1u, 0u);
        }
        CallThiscall(ctx, 0x9c79a, VirtualTarget(ctx->esi, kSlotEngineReset), ctx->esi);
        Write32(ctx->esi + kLevel, Read32(ctx->esi + kEntryLevel));
        CallThiscall(ctx, 0x9c7ab, checked_member_cast, Read32(ctx->esi + kLevel));
        Write8(ctx->eax + 1664, 0);
        const uint32_t client = Read32(ctx->esi + kClient);
        // A returning assertion goes on as the guest does.
        if (client == 0 || Read32(client + 48) == 0)
            CallCdecl(ctx, 0x9c7c0, guest_assert_fail, 0x24ab28u, 0x2495c4u, 1138u);
        CallCdecl(ctx, 0x9c7d4, log_object_list_texts, Read32(ctx->esi + kClient), Read32(ctx->esi + kLevel),
                  ctx->ebp + kUrl, 0u);
        if (const uint32_t optional = Read32(ctx->esi + kOptionalObject); optional != 0) {
            CallThiscall(ctx, 0x9c7dc, VirtualTarget(optional, kSlotOptionalGet), optional);
            CallThiscall(ctx, 0x9c7e3, VirtualTarget(optional, kSlotOptionalSet), optional, ctx->eax);
        }
        UrlHasOption(ctx, 0x24ac60, 0x9c826);
        ctx->ebx = 1;
        goto done;
    }
    if (UrlHasOption(ctx, 0x24ac4c, 0x9c88a)) {
        SetTryState(ctx, 16);
        const uint32_t level = Read32(ctx->esi + kLevel);
        if (level == 0) goto done;
        CallThiscall(ctx, 0x9c896, checked_member_cast, level);
        if (S32(Read32(ctx->eax + 1660)) < 1) goto done;
        const uint32_t position = Read32(ctx->eax + 1660) - 1;
        // Both buffers hold 256 characters: a longer list entry or portal fails the step back.
        if (!FormatBounded(ctx, Frame(ctx, kB1), 0x24ac30, WideText(Read32(kLevelListHolder) + 48), position, 0x9c8d8))
            goto done;
        const uint32_t portal = WideText(ctx->ebp + kUrlPortalString);
        if (TextLength(portal) >= kStepBackChars) goto done;
        CallCdecl(ctx, 0x9c8e8, wcs_copy, Frame(ctx, kB2), portal);
        CallThiscall(ctx, 0x9c94a, url_parse, Frame(ctx, kTempUrl), ctx->ebp + kUrl, Frame(ctx, kB1), 1u);
        SetTryState(ctx, 17);
        CallThiscall(ctx, 0x9c95b, url_assign, ctx->ebp + kUrl, Frame(ctx, kTempUrl));
        CallThiscall(ctx, 0x9c9b0, url_destroy, Frame(ctx, kTempUrl));
        CallThiscall(ctx, 0x9c9bb, wide_string_assign_text, ctx->ebp + kUrlPortalString, Frame(ctx, kB2));
    } else if (UrlHasOption(ctx, 0x24ac10, 0x9c9c8)) {
        SetTryState(ctx, 19);
        CallThiscall(ctx, 0x9c9d2, url_assign, ctx->ebp + kUrl, ctx->esi + kTravelUrl);
    }
    SetTryState(ctx, 1);

    CallThiscall(ctx, 0x9c9e1, url_is_local, ctx->ebp + kUrl);
    if (ctx->eax != 0) {
        SetTryState(ctx, 21);
        CallThiscall(ctx, 0x9c9fd, VirtualTarget(ctx->esi, kSlotLoadMap), ctx->esi, ctx->ebp + kUrl, 0u,
                     Read32(ctx->ebp + kMapArg), Err(ctx));
        ctx->ebx = ctx->eax != 0 ? 1 : 0;
        goto done;
    }
    CallThiscall(ctx, 0x9ca0c, url_is_default_protocol, ctx->ebp + kUrl);
    if (ctx->eax != 0 && Read32(kMainModeWord) != 0) {
        SetTryState(ctx, 23);
        CallCdecl(ctx, 0x9ca2a, output_device_logf, Read32(kErrorDevice), 0x24abb0u);
        goto done;
    }
    CallThiscall(ctx, 0x9ca36, url_is_default_protocol, ctx->ebp + kUrl);
    if (ctx->eax != 0) {
        SetTryState(ctx, 25);
        const uint32_t text = Localized(ctx, 0x24ab8c, 0x9ca4a);
        CallThiscall(ctx, 0x9ca55, wide_string_assign_text, Err(ctx), text);
        goto done;
    }
    // As for Err's texts: the first state while the URL's text is built, the second once
    // S48 holds it.
    SetTryState(ctx, 27);
    CallThiscall(ctx, 0x9c92f, url_to_text, ctx->ebp + kUrl, Frame(ctx, kS48), 0u);
    SetTryState(ctx, 28);
    Push(ctx, Err(ctx));
    ctx->eax = WideText(Frame(ctx, kS48));
non_local_notice:  // 0x9c932
    Push(ctx, kEmptyText);
    Push(ctx, ctx->eax);
    Call(ctx, 0x9c939, noop_function);
    ctx->esp += 12;
    SetTryState(ctx, 1);
    CallThiscall(ctx, 0x9c948, wide_string_destroy, Frame(ctx, kS48));
    ctx->ebx = 0;
done:
    SetTryState(ctx, -1);
    CallThiscall(ctx, 0x9ca7a, url_destroy, ctx->ebp + kUrl);
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    Ret(ctx, 76);
}
}  // namespace guest

GUEST_FUNCTION(0x9c2d0, engine_travel) { engine_travel_body(ctx, 0); }
GUEST_ENTRY(0x9c932, engine_travel_9c932) { engine_travel_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x9c4aa, engine_travel_rethrow_funclet, 76, -84, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c4be, engine_travel_unwind_funclet, 0x24ad38);
GUEST_RETHROW_FUNCLET(0x9c669, engine_travel_rethrow_funclet_9c669, 76, -56, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c67d, engine_travel_unwind_funclet_9c67d, 0x24ac70);
GUEST_RETHROW_FUNCLET(0x9c7e5, engine_travel_rethrow_funclet_9c7e5, -36, -88, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c7f9, engine_travel_unwind_funclet_9c7f9, 0x24ac20);
GUEST_RETHROW_FUNCLET(0x9c830, engine_travel_rethrow_funclet_9c830, -36, -68, eax, ecx);
// 10 bytes before the next funclet, too short for its own calls: the push of its name and
// a jump into the tail of the next name funclet (0x9c862), whose calls return there.
GUEST_FUNCTION(0x9c844, engine_travel_unwind_funclet_9c844) {
    GuardUnwindInSharedTail(ctx, 0x9c862, 0x24abf8, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x9c84e, engine_travel_rethrow_funclet_9c84e, -36, -60, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c862, engine_travel_unwind_funclet_9c862, 0x24abe0);
GUEST_RETHROW_FUNCLET(0x9c89e, engine_travel_rethrow_funclet_9c89e, 80, -72, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c8b2, engine_travel_unwind_funclet_9c8b2, 0x24ab98);
GUEST_RETHROW_FUNCLET(0x9c8eb, engine_travel_rethrow_funclet_9c8eb, 76, -80, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c8ff, engine_travel_unwind_funclet_9c8ff, 0x24ab74);
GUEST_RETHROW_FUNCLET(0x9c96f, engine_travel_rethrow_funclet_9c96f, 76, -52, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9c983, engine_travel_unwind_funclet_9c983, 0x24ab5c);
// 17 bytes long: the throw returns to the next funclet's entry. That one is 7 bytes long,
// too short for its own calls: the push of its name and a jump into the tail of the last
// pair's name funclet (0x9caca), whose calls return there.
GUEST_RETHROW_FUNCLET(0x9ca9e, engine_travel_rethrow_funclet_9ca9e, 80, -76, eax, ecx, 0x9caaf);
GUEST_FUNCTION(0x9caaf, engine_travel_unwind_funclet_9caaf) {
    GuardUnwindInSharedTail(ctx, 0x9caca, 0x24ab14, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x9cab6, engine_travel_rethrow_funclet_9cab6, -92, -64, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9caca, engine_travel_unwind_funclet_9caca, 0x24aaec);
