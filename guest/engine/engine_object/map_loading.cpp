// The engine object's map loading: a travel URL in, the new level loaded, prepared, started
// and handed to the client out; with the level load's catch block, the early return it
// resumes at, and the guard handler entries inside the routine's code.
//
// The routine's frame (typed-frame form, kit: kHostFrameHandler; 3,896 bytes of locals
// below the registration): ebp-4 try state, ebp-12 saved chain head, ebp-16 saved esp,
// ebp-20 the engine object, ebp-28 an object walk {class, index} (the index, ebp-24, is
// the object the object204 passes stand on), ebp-32 the configuration flag, ebp-36 the
// caught text, ebp-44 a temporary wide string (the field walk's iterator in the layout
// checks), ebp-48 the load outer and then the world actor, ebp-52 the old counter and
// then a loop index, ebp-56 the start time of a timed pass, ebp-64 the option object,
// ebp-76 the wide string the engine fills for it, ebp-80 the option object's use flag,
// ebp-92 the error text of the actor1548 instance, ebp-108 the play order's array, ebp-324
// the object204 pass's work record, ebp-836 the actor1548 class name (256 characters),
// ebp-1348 and ebp-1860 the zone masks, ebp-3908 the options text (1,024 characters); the
// arguments at ebp+8 (URL), ebp+12, ebp+16 (travel map) and ebp+20 (error text out).
// Values are kept in the frame across the body's entries; only the entries 0x9dacf (esi =
// the actor) and 0x9e1f6 (ebx = the class) take one in a register.
#include "runtime/kit/kit.h"
#include "runtime/kit/class_boilerplate.h"
#include "guest/engine/platform/seconds_clock.h"
#include "platform/log.h"

GUEST_EXTERN(0x11560, dyn_array_add);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x1cd30, script_runaway_counters_reset);
GUEST_EXTERN(0x2b0b0, linker_verify_imports);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x30880, parse_value_text);
GUEST_EXTERN(0x314b0, localize_in_section_a_wide);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x327c0, wide_string_array_assign);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x3a2b0, objects_begin_load);
GUEST_EXTERN(0x3a3b0, objects_end_load);
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x3c080, objects_collect_garbage);
GUEST_EXTERN(0x421f0, package_loaders_reset);
GUEST_EXTERN(0x422f0, package_save);
GUEST_EXTERN(0x43990, object_get_package_linker);
GUEST_EXTERN(0x43e40, object_static_load);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x4b040, sleep_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x4b150, core_return_zero);
GUEST_EXTERN(0x4b230, platform_text_get_c);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x952d0, cast_to_actor1312);
GUEST_EXTERN(0x956c0, log_object_list_texts);
GUEST_EXTERN(0x95800, level_mark_named_actors);
GUEST_EXTERN(0x97ee0, script_event_name46_call);
GUEST_EXTERN(0x986e0, string_map_assign);
GUEST_EXTERN(0x997b0, string_map_reset);
GUEST_EXTERN(0x9b710, string_map_archive_op);
GUEST_EXTERN(0x9b890, string_map_construct);
GUEST_EXTERN(0xd0b80, actor_radius_height_probe);
GUEST_EXTERN(0x10fd40, url_save_options_to_config);
GUEST_EXTERN(0x10fe40, url_has_option);
GUEST_EXTERN(0x10ff00, url_get_option);
GUEST_EXTERN(0x110020, url_to_text);
GUEST_EXTERN(0x18df37, crt_atexit);

namespace guest {
namespace {
constexpr int32_t kEngineSlot = -20, kWalkSlot = -28, kWalkIndexSlot = -24, kFlagSlot = -32,
                  kCaughtTextSlot = -36, kTempSlot = -44, kOuterSlot = -48, kWorldSlot = -48, kCounterSlot = -52,
                  kIndexSlot = -52, kStartTimeSlot = -56, kOptionObjectSlot = -64, kOptionTextSlot = -76,
                  kOptionUsedSlot = -80, kInstanceErrorSlot = -92, kOrderSlot = -108, kWorkRecordSlot = -324,
                  kClassNameSlot = -836, kMasksSlot = -1348, kNextMasksSlot = -1860, kFileNameSlot = -1860,
                  kOptionsTextSlot = -3908;
// The locals reach down to the options text at ebp-3908, the frame's lowest slot: 3,896
// bytes below the registration, so that its 1,024 characters lie inside the frame with the
// saved ebx, esi and edi below them (a frame of 3,900 bytes below ebp would put the saved
// ebx and esi inside the text).
constexpr uint32_t kFrameLocals = 3896;
constexpr uint32_t kUrlArgument = 8, kListArgument = 12, kTravelMapArgument = 16, kErrorTextArgument = 20;
constexpr uint32_t kOptionsTextChars = 1024, kClassNameChars = 256, kFileNameChars = 256;

constexpr uint32_t kEmptyText = 0x2298a8, kLogDevice = 0x296190, kErrorDevice = 0x296194, kFileDevice = 0x296198,
                   kWarnDevice = 0x2c2efc, kLogEvent = 760;
constexpr uint32_t kSourceFile = 0x2495c4, kNameEntries = 0x381030, kNameEntryText = 12;
constexpr uint32_t kStartupMapName = 0x448830, kStaticTravelMap = 0x448b5c, kStaticMapGuard = 0x448b70,
                   kStaticMapExit = 0x1aec20;
constexpr uint32_t kConfig = 0x2c2f00, kFileManager = 0x2961a4, kTravelMapFileText = 0x297edc,
                   kSaveFolderObject = 0x2c2f10, kChangeRecorder = 0x2c2f04, kLevelWideSwitch = 0x2c512c,
                   kSaveOptionsSwitch = 0x2c5130, kModelRebuildSwitch = 0x4753d0;
constexpr uint32_t kOptionObjectKey = 0x249b00, kSaveOldKey = 0x24b4b8, kCounterDownKey = 0x24ac4c,
                   kCounterKeepKey = 0x24b2a0, kConfigSection = 0x23173c, kConfigKey = 0x249830;
constexpr uint32_t kObjectTable = 0x38511c, kObjectCount = 0x385120;
constexpr uint32_t kSleepSeconds = 0x3BA3D70A;  // 0.005f, the instruction's immediate
constexpr uint32_t kServerRequest = 5445;  // the object +76's request of the object204 pass
// The catch block's message: the localised title, six seconds, and its continuation.
constexpr uint32_t kLoadFailedKey = 0x24ade8, kCorePackageText = 0x229908;
constexpr uint32_t kMessageSeconds = 0x40C00000;  // 6.0f, the instruction's immediate
constexpr uint32_t kEarlyReturn = 0x9cc02;

// The URL options saved into the configuration, in order.
constexpr uint32_t kSavedOptionKeys[] = {0x232dcc, 0x244a08, 0x232920, 0x243aac, 0x24aef4, 0x24aee8, 0x24aecc};

// Classes registered on demand (all in the engine's package, text 0x230498).
constexpr uint32_t kPackageText = 0x230498;
constexpr ClassRef kLevelClass{0x448b88, 0xab6e0, 0xa9e50, 0, kPackageText};
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0, kPackageText};
constexpr ClassRef kActor2944{0x448fb4, 0x109130, 0x104b60, 0, kPackageText};
constexpr ClassRef kObject48A{0x3956a8, 0x56c50, 0x56ad0, 0, kPackageText};
constexpr ClassRef kObject64D{0x395698, 0x540a0, 0x52220, 0, kPackageText};
constexpr ClassRef kMetaclass{0x2f5a6c, 0x18ee0, 0x194a0, 0, 0x229908};
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kPackageText};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kPackageText};
constexpr ClassRef kObject140{0x417f14, 0x61c30, 0x5fac0, 0, kPackageText};
constexpr ClassRef kObject204{0x448fc0, 0x10bf70, 0x10a600, 0, kPackageText};
constexpr ClassRef kActor1548{0x447f80, 0x71dc0, 0x78b60, 0, kPackageText};
constexpr ClassRef kActor1312{0x448044, 0x74100, 0x75510, 0, kPackageText};
constexpr ClassRef kActor1116{0x447fa4, 0x72480, 0x74630, 0, kPackageText};
constexpr ClassRef kActor1304{0x447fbc, 0x72900, 0x74960, 0, kPackageText};
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kPackageText};

// Engine object fields and virtual slots.
constexpr uint32_t kClient = 64, kObject68 = 68, kObject72 = 72, kObject76 = 76, kLevel = 104, kSecondLevel = 108,
                   kEngineUrl = 112;
constexpr uint32_t kSlotClearObjects = 116 / 4, kSlotFrameRate = 152 / 4, kSlotShowMessage = 160 / 4,
                   kSlotOptionObject = 196 / 4, kSlotUseOptionObject = 200 / 4, kSlotBeforeDetach = 212 / 4,
                   kSlotOldLevelDone = 216 / 4, kEngineShowMessageSlot = kSlotShowMessage;
// Level fields and virtual slots.
constexpr uint32_t kOuter = 24, kActors = 40, kActorCount = 44, kChangeOwner = 52, kEngineLink = 56, kLevelUrl = 60,
                   kModel = 140, kStartTime = 208, kTravelMap = 216, kOwned = 240, kFirstPackable = 264,
                   kPlayCount = 268, kZoneTable = 276;
constexpr uint32_t kSlotLevelPrepare = 92 / 4, kSlotIsServer = 136 / 4, kSlotDestroyActor = 152 / 4,
                   kSlotPackageSaved = 156 / 4, kSlotSpawnActor = 160 / 4, kSlotStartPlay = 228 / 4,
                   kSlotWorldReady = 240 / 4;
// World actor fields.
constexpr uint32_t kSharedActor = 616, kWorldTimeScale = 1496, kWorldText1600 = 1600, kWorldFlags = 1616,
                   kCarriedCounter = 1660, kDetaching = 1664, kWorldText1684 = 1684, kWorldText1696 = 1696,
                   kWorldText1708 = 1708, kDefaultInstanceClass = 1720, kInstance = 1724;
// Actor fields.
constexpr uint32_t kActorClass = 36, kActorByte40 = 40, kActorFlags392 = 392, kActorMode = 452, kActorLevel = 508,
                   kActorTag = 512, kActorStandsOn = 536, kActorBaseTag = 552, kTouching = 576, kActorSkip = 748,
                   kActorState756 = 756, kActorRef772 = 772, kActorClassObject = 780, kActorClassName = 796,
                   kActorFloorBase = 996, kActorViewport = 2480, kActorInputFlags = 2704;
constexpr uint32_t kClassFlags = 1160, kSkippedClassFlag = 0x2000;
// Model fields.
constexpr uint32_t kZoneMasks = 340, kZoneStride = 24, kModelListA = 1868, kModelListB = 1880, kModelListFlag = 1892,
                   kModelViewportData = 1936;
// Viewport and client fields.
constexpr uint32_t kViewports = 44, kViewportCount = 48, kViewportActor = 48, kViewportInput = 88,
                   kViewportObject = 92;
constexpr uint32_t kSlotInputReset = 112 / 4, kSlotViewportReady = 116 / 4, kSlotReleaseModel = 272 / 4;

// The world actor's two number texts.
struct WorldTextRow {
    uint32_t field, value, ret;
};
constexpr WorldTextRow kWorldTextRows[] = {{kWorldText1696, 420, 0x9d810}, {kWorldText1708, 400, 0x9d840}};

uint32_t Local(const GuestContext* ctx, int32_t slot) { return ctx->ebp + static_cast<uint32_t>(slot); }
uint32_t Engine(const GuestContext* ctx) { return Read32(Local(ctx, kEngineSlot)); }
uint32_t Url(const GuestContext* ctx) { return Read32(ctx->ebp + kUrlArgument); }
uint32_t Level(const GuestContext* ctx) { return Read32(Engine(ctx) + kLevel); }
uint32_t World(const GuestContext* ctx) { return Read32(Local(ctx, kWorldSlot)); }
uint32_t StringText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyText : Read32(string); }
uint32_t NameText(uint32_t index) { return Read32(Read32(kNameEntries) + 4 * index) + kNameEntryText; }
// A counted string's length: its count less the terminator, 0 for an empty string.
int32_t StringLength(uint32_t string) {
    const uint32_t count = Read32(string + 4);
    return count == 0 ? 0 : S32(count - 1);
}
void EmptyString(uint32_t string) {
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
}
uint32_t TextLength(uint32_t text) {
    uint32_t n = 0;
    while (Read16(text + 2 * n) != 0 && n < 0x100000) ++n;
    return n;
}
void Log(GuestContext* ctx, uint32_t ret, uint32_t format, uint32_t value) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDevice), kLogEvent, format, value);
}

// output_device_logf on the log device with one double.
void LogDouble(GuestContext* ctx, uint32_t ret, uint32_t format, double value) {
    ctx->esp -= 8;
    WriteF64(ctx->esp, value);
    Push(ctx, format);
    Push(ctx, Read32(kLogDevice));
    Call(ctx, ret, output_device_logf);
    ctx->esp += 16;
}

// The early return (the option object refused, or the level failed to load): free the
// option text, restore the chain head, give 0 and pop the four arguments.
void ReturnNothing(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, wide_string_destroy, Local(ctx, kOptionTextSlot));
    ctx->eax = 0;
    GuardFrameLeave(ctx);
}

// A DynArray emptied: count and max 0, its storage given back.
void EmptyArray(GuestContext* ctx, uint32_t ret, uint32_t array, uint32_t element_size) {
    Write32(array + 4, 0);
    Write32(array + 8, 0);
    CallThiscall(ctx, ret, dyn_array_realloc, array, element_size);
}

// A travel URL copied field by field: the four wide strings, the options, port and valid word.
void CopyUrl(GuestContext* ctx, uint32_t first_return, uint32_t to, uint32_t from) {
    CallThiscall(ctx, first_return, wide_string_assign, to, from);
    CallThiscall(ctx, first_return + 0xd, wide_string_assign, to + 12, from + 12);
    Write32(to + 24, Read32(from + 24));
    CallThiscall(ctx, first_return + 0x20, wide_string_assign, to + 28, from + 28);
    CallThiscall(ctx, first_return + 0x2d, wide_string_array_assign, to + 40, from + 40);
    CallThiscall(ctx, first_return + 0x3a, wide_string_assign, to + 52, from + 52);
    Write32(to + 64, Read32(from + 64));
}

// Native size check of a class registered on demand.
void CheckClassSize(GuestContext* ctx, uint32_t ret, const ClassRef& cls, uint32_t size, uint32_t line,
                    uint32_t expression) {
    ClassGetInline(ctx, cls, ret);
    CallThiscall(ctx, ret + 0xb, VirtualTarget(ctx->eax, 104 / 4), ctx->eax);
    if (ctx->eax != size) CallCdecl(ctx, ret + 0x1c, guest_assert_fail, expression, kSourceFile, line);
}

// One field offset check: the class object named by `class_name` in the package of the
// native class is walked for fields named `field_name`; a wrong offset is logged. The walk
// (its iterator at ebp-44) is a step of its own: the entry 0x9d60f joins the fourth check's
// walk at its field-name fetch.
void FieldWalk(GuestContext* ctx, uint32_t ret, uint32_t class_name, uint32_t field_name, uint32_t offset) {
    const uint32_t iterator = Local(ctx, kTempSlot);
    while (const uint32_t field = Read32(iterator + 4)) {
        CallCdecl(ctx, ret + 0x4f, wcs_compare_nocase, NameText(Read32(field + 32)), field_name);
        if (ctx->eax == 0 && Read32(field + 72) != offset)
            CallCdecl(ctx, ret + 0x6b, output_device_logf, Read32(kErrorDevice), 0x24b318u, class_name, field_name,
                      Read32(field + 72), offset);
        Write32(iterator + 4, Read32(field + 44));
        CallThiscall(ctx, ret + 0x7c, field_iterator_next, iterator);
        YieldCheck(ctx);
    }
}
void FieldWalkStart(GuestContext* ctx, uint32_t ret, const ClassRef& native, uint32_t class_name) {
    ClassGetInline(ctx, native, ret);
    const uint32_t package = Read32(ctx->eax + kOuter);
    ClassGetInline(ctx, kMetaclass, ret + 0x10);
    CallCdecl(ctx, ret + 0x24, object_find_checked, ctx->eax, package, class_name, 0u);
    const uint32_t iterator = Local(ctx, kTempSlot);
    Write32(iterator, ctx->eax);
    Write32(iterator + 4, ctx->eax != 0 ? Read32(ctx->eax + 56) : 0u);
    CallThiscall(ctx, ret + 0x36, field_iterator_next, iterator);
}
void CheckFieldOffset(GuestContext* ctx, uint32_t ret, const ClassRef& native, uint32_t class_name,
                      uint32_t field_name, uint32_t offset) {
    FieldWalkStart(ctx, ret, native, class_name);
    FieldWalk(ctx, ret, class_name, field_name, offset);
}

// The package name of the level differs from the start-up map name.
bool LevelIsNotStartupMap(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_compare_nocase, NameText(Read32(Read32(Level(ctx) + kOuter) + 32)), kStartupMapName);
    return ctx->eax != 0;
}

double NowSeconds(GuestContext* ctx, uint32_t ret) { return seconds_clock::NowSeconds(ctx, ret, tick_seconds); }

// The timed object204 pass: each object of the class not marked 0x08 hands its work to the
// object +76 once that answers request 5445, each in a guard that names the block and the
// object's path.
void Object204Pass(GuestContext* ctx, uint32_t ret, uint32_t block_name) {
    WriteF64(Local(ctx, kStartTimeSlot), NowSeconds(ctx, ret));
    ClassGetInline(ctx, kObject204, ret + 0x10);
    const uint32_t walk = Local(ctx, kWalkSlot);
    Write32(walk, ctx->eax);
    Write32(walk + 4, 0xFFFFFFFFu);
    if (ctx->eax == 0) CallCdecl(ctx, ret + 0x2a, guest_assert_fail, 0x229c98u, 0x229c6cu, 1067u);
    CallThiscall(ctx, ret + 0x38, object_iterator_next, walk);
    while (S32(Read32(Local(ctx, kWalkIndexSlot))) < S32(Read32(kObjectCount))) {
        const uint32_t object = Read32(Read32(kObjectTable) + 4 * Read32(Local(ctx, kWalkIndexSlot)));
        if ((Read8(object + 144) & 0x08) == 0) {
            HostGuardLineEnter(ctx, block_name, 0x22a69c, {kLinePathNameOf, object});
            const uint32_t server = Read32(Engine(ctx) + kObject76);
            for (;;) {
                CallThiscall(ctx, ret + 0x5e, VirtualTarget(server, 400 / 4), server, kServerRequest, 2u);
                if (ctx->eax != 0) break;
                CallCdecl(ctx, ret + 0x6c, sleep_seconds, kSleepSeconds);
                YieldCheck(ctx);
            }
            const uint32_t work = Local(ctx, kWorkRecordSlot);
            CallThiscall(ctx, ret + 0x87, VirtualTarget(object, 88 / 4), object, work, 0u, 0u, 0xFFFFFFFFu, server);
            CallThiscall(ctx, ret + 0x9c, VirtualTarget(server, 228 / 4), server, work, Read32(object + 140));
            CallThiscall(ctx, ret + 0xab, VirtualTarget(object, 92 / 4), object, work);
            CallThiscall(ctx, ret + 0xc0, VirtualTarget(server, 400 / 4), server, kServerRequest, 0u);
            HostGuardLineLeave(ctx);
        }
        CallThiscall(ctx, ret + 0xd8, object_iterator_next, walk);
        YieldCheck(ctx);
    }
    const double now = NowSeconds(ctx, ret + 0xe8);
    const double elapsed = now - ReadF64(Local(ctx, kStartTimeSlot));
    LogDouble(ctx, ret + 0x104, 0x24b178, elapsed);
}

constexpr const ClassRef* kWalkerClasses[] = {&kActor1116, &kActor1304, &kActor2148B};

// The begin-play filter: actors marked 0x20000 are skipped, and in the saved-state form
// also those whose class carries flag 0x2000.
bool Plays(uint32_t actor, bool saved_form) {
    if (actor == 0 || (Read32(actor + kActorSkip) & 0x20000) != 0) return false;
    return !saved_form || (Read32(Read32(actor + kActorClass) + kClassFlags) & kSkippedClassFlag) == 0;
}
uint32_t ActorAt(GuestContext* ctx, uint32_t index) { return Read32(Read32(Level(ctx) + kActors) + 4 * index); }
// A script event (its name index read from `name_global`) sent to each playing actor.
void EventPass(GuestContext* ctx, uint32_t ret, uint32_t name_global, bool saved_form) {
    for (uint32_t i = 0; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
        const uint32_t actor = ActorAt(ctx, i);
        if (Plays(actor, saved_form)) {
            CallThiscall(ctx, ret, object_find_function_checked, actor, Read32(name_global), 0u);
            CallThiscall(ctx, ret + 0x12, VirtualTarget(actor, 16 / 4), actor, ctx->eax, 0u, 0u);
        }
        YieldCheck(ctx);
    }
}
// An actor virtual (no argument, or (1, 1)) called on each playing actor.
void CallPass(GuestContext* ctx, uint32_t ret, uint32_t slot, bool saved_form, bool with_ones) {
    for (uint32_t i = 0; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
        const uint32_t actor = ActorAt(ctx, i);
        if (Plays(actor, saved_form)) {
            if (with_ones) {
                CallThiscall(ctx, ret, VirtualTarget(actor, slot), actor, 1u, 1u);
            } else {
                CallThiscall(ctx, ret, VirtualTarget(actor, slot), actor);
            }
        }
        YieldCheck(ctx);
    }
}
// Actors with a base tag take the first actor carrying that tag as their base; floor
// seekers of the walking classes probe for a floor and never keep the world as base.
void BasePass(GuestContext* ctx, uint32_t ret, bool saved_form) {
    for (uint32_t i = 0; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
        const uint32_t actor = ActorAt(ctx, i);
        if (actor != 0 &&
            (!saved_form || (Read32(Read32(actor + kActorClass) + kClassFlags) & kSkippedClassFlag) == 0)) {
            if (const uint32_t tag = Read32(actor + kActorBaseTag); tag != 0) {
                for (uint32_t j = 0; S32(j) < S32(Read32(Level(ctx) + kActorCount)); ++j) {
                    const uint32_t other = ActorAt(ctx, j);
                    if (other != 0 && Read32(other + kActorTag) == tag) {
                        CallThiscall(ctx, ret, actor_set_base, actor, other, 0u);
                        break;
                    }
                    YieldCheck(ctx);
                }
            } else if (Read32(actor + kActorStandsOn) == 0 && (Read8(actor + kActorFloorBase) & 0x02) != 0) {
                bool walker = false;
                for (const ClassRef* cls : kWalkerClasses) {
                    ClassGetInline(ctx, *cls, ret + 0x20);
                    CallThiscall(ctx, ret + 0x30, class_is_a, actor, ctx->eax);
                    if (ctx->eax != 0) {
                        walker = true;
                        break;
                    }
                }
                const uint8_t mode = Read8(actor + kActorMode);
                if (walker && (mode == 0 || mode == 5)) {
                    CallThiscall(ctx, ret + 0x48, actor_radius_height_probe, actor);
                    if (Read32(actor + kActorStandsOn) == World(ctx))
                        CallThiscall(ctx, ret + 0x58, actor_set_base, actor, 0u, 0u);
                }
            }
        }
        YieldCheck(ctx);
    }
}
// The order pass's groups: from entry 2 on, the actors `keep` selects, appended to the
// play order at ebp-108.
void AppendGroup(GuestContext* ctx, uint32_t ret, bool (*keep)(uint32_t actor)) {
    const uint32_t order = Local(ctx, kOrderSlot);
    for (uint32_t i = 2; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
        const uint32_t actor = ActorAt(ctx, i);
        if (actor != 0 && keep(actor)) {
            CallThiscall(ctx, ret, dyn_array_add, order, 1u, 4u, 0u);
            Write32(Read32(order) + 4 * ctx->eax, actor);
        }
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

namespace guest {
// this-call on the engine (URL, package list holder or 0, travel map or 0, error text
// out), ret 16: eax = the new level, or 0. Entries: 1 = 0x9cc02 (the early return),
// 2 = 0x9cee0, 3 = 0x9d0f4, 4 = 0x9d60f, 5 = 0x9dacf, 6 = 0x9e1f6, 7 = 0x9ebe4, 8 = 0x9f107.
static void engine_load_map_body(GuestContext* ctx, int entry) {
    switch (entry) {
    case 1: goto at_9cc02;
    case 2: goto at_9cee0;
    case 3: goto at_9d0f4;
    case 4: goto at_9d60f;
    case 5: goto at_9dacf;
    case 6: goto at_9e1f6;
    case 7: goto at_9ebe4;
    case 8: goto at_9f107;
    default: break;
    }
    // ---- Set-up, the option object and the travel map.
    GuardFrameEnter(ctx, kHostFrameHandler, kFrameLocals);
    Write32(Local(ctx, kEngineSlot), ctx->ecx);
    CallThiscall(ctx, 0x9cb2c, wide_string_assign_text, Read32(ctx->ebp + kErrorTextArgument), kEmptyText);
    CallThiscall(ctx, 0x9cb3c, url_to_text, Url(ctx), Local(ctx, kTempSlot), 0u);
    Log(ctx, 0x9cb5a, 0x24b59c, StringText(Local(ctx, kTempSlot)));
    CallThiscall(ctx, 0x9cb68, wide_string_destroy, Local(ctx, kTempSlot));
    Call(ctx, 0x9cb6d, script_runaway_counters_reset);
    Write32(Local(ctx, kOptionUsedSlot), 0);
    Write32(Local(ctx, kOptionObjectSlot), 0);
    EmptyString(Local(ctx, kOptionTextSlot));
    SetTryState(ctx, 0);
    if ((Read8(kStaticMapGuard) & 1) == 0) {
        Write8(kStaticMapGuard, Read8(kStaticMapGuard) | 1);
        CallThiscall(ctx, 0x9cba0, string_map_construct, kStaticTravelMap);
        CallCdecl(ctx, 0x9cbaa, crt_atexit, kStaticMapExit);
    }
    CallThiscall(ctx, 0x9cbbc, url_get_option, Url(ctx), kOptionObjectKey, 0u);
    if (ctx->eax != 0) {
        const uint32_t engine = Engine(ctx);
        CallThiscall(ctx, 0x9cbd4, VirtualTarget(engine, kSlotOptionObject), engine, Url(ctx),
                     Local(ctx, kOptionTextSlot));
        Write32(Local(ctx, kOptionObjectSlot), ctx->eax);
        Write32(Local(ctx, kOptionUsedSlot), 1);
        if (ctx->eax == 0) {
            ReturnNothing(ctx, 0x9cc0a);
            return;
        }
        const uint32_t config = Read32(kConfig);
        CallThiscall(ctx, 0x9cc2c, VirtualTarget(config, 20 / 4), config, kConfigSection, kConfigKey, 0u);
        const uint32_t setting = ctx->eax;
        CallCdecl(ctx, 0x9cc36, wcs_length, setting);
        if (S32(ctx->eax) > 0) {
            CallCdecl(ctx, 0x9cc48, wcs_compare_nocase, setting, 0x22f9a0u);
            if (ctx->eax == 0) {
                Write32(Local(ctx, kOptionUsedSlot), 0);
                const uint32_t option = Read32(Local(ctx, kOptionObjectSlot));
                CallThiscall(ctx, 0x9cc62, VirtualTarget(option, 0), option, 1u);
                // The travel map file is read only here, where the configuration gave up the
                // option object (the reading its edge case gives: the object deleted, the map
                // read when the caller gave none).
                if (Read32(ctx->ebp + kTravelMapArgument) == 0) {
                    const uint32_t files = Read32(kFileManager);
                    CallThiscall(ctx, 0x9cc80, VirtualTarget(files, 72 / 4), files, Read32(kTravelMapFileText), 2u);
                    CallThiscall(ctx, 0x9cc8b, wide_string_construct_text, Local(ctx, kTempSlot), ctx->eax);
                    SetTryState(ctx, 1);
                    const uint32_t name = StringText(Local(ctx, kTempSlot));
                    CallThiscall(ctx, 0x9ccaa, VirtualTarget(files, 0), files, name, 2u, Read32(kFileDevice));
                    const uint32_t reader = ctx->eax;
                    if (reader == 0) {
                        Log(ctx, 0x9ccc8, 0x24ac88, name);
                    } else {
                        Log(ctx, 0x9cce6, 0x24ace0, name);
                        CallThiscall(ctx, 0x9ccf0, string_map_reset, kStaticTravelMap);
                        CallCdecl(ctx, 0x9ccfc, string_map_archive_op, reader, kStaticTravelMap);
                        CallThiscall(ctx, 0x9cd08, VirtualTarget(reader, 0), reader, 1u);
                        Write32(ctx->ebp + kTravelMapArgument, kStaticTravelMap);
                    }
                    SetTryState(ctx, 0);
                    CallThiscall(ctx, 0x9cd1e, wide_string_destroy, Local(ctx, kTempSlot));
                }
            }
        }
    }
    {
        const uint32_t old_level = Level(ctx);
        Write32(Local(ctx, kCounterSlot), 0);
        if (old_level != 0) {
            CallThiscall(ctx, 0x9cd35, checked_member_cast, old_level);
            Write32(Local(ctx, kCounterSlot), Read32(ctx->eax + kCarriedCounter));
        }
        // The old level's detach notice, with a client that has a viewport.
        const uint32_t client = Read32(Engine(ctx) + kClient);
        if (client != 0 && S32(Read32(client + kViewportCount)) > 0 && old_level != 0) {
            CallThiscall(ctx, 0x9cd5e, checked_member_cast, old_level);
            const uint32_t old_world = ctx->eax;
            Write8(old_world + kDetaching, 1);
            CallThiscall(ctx, 0x9cd70, wide_string_assign_text, old_world + kWorldText1600, kEmptyText);
            const uint32_t first_actor = Read32(Read32(Read32(client + kViewports)) + kViewportActor);
            if (first_actor != 0)
                Write32(first_actor + kActorInputFlags, Read32(first_actor + kActorInputFlags) & ~0x200000u);
            const uint32_t engine = Engine(ctx);
            CallThiscall(ctx, 0x9cd96, VirtualTarget(engine, kSlotBeforeDetach), engine);
            if (const uint32_t notify = Read32(Engine(ctx) + kObject72); notify != 0) {
                CallThiscall(ctx, 0x9cda8, VirtualTarget(notify, 136 / 4), notify);
                CallThiscall(ctx, 0x9cdb4, VirtualTarget(notify, 96 / 4), notify, ctx->eax);
            }
            Write8(old_world + kDetaching, 0);
        }
    }
    // ---- The level load; a thrown text runs the catch block 0x9f51d.
    Write32(Local(ctx, kOuterSlot), 0);
    Call(ctx, 0x9cdc4, objects_begin_load);
    SetTryState(ctx, 11);
    HostCatchEnter(ctx, 0x9f51d, kCaughtTextSlot);
    if (Read32(ctx->ebp + kListArgument) != 0) {
        // The package list of a holder the routine sets to the null guest address: its
        // data and count are the words at guest 0x28 and 0x2c.
        const uint32_t records = Read32(0x28), count = Read32(0x2c);
        HostGuardEnter(ctx, 0x24b580);
        for (uint32_t i = 0; S32(i) < S32(count); ++i) {
            const uint32_t record = records + 68 * i;
            CallCdecl(ctx, 0x9cdfd, object_get_package_linker, Read32(record + 16), 0u, 154u, 0u, record + 20);
            Write32(record + 12, ctx->eax);
            YieldCheck(ctx);
        }
        for (uint32_t i = 0; S32(i) < S32(count); ++i) {
            CallThiscall(ctx, 0x9ce1c, linker_verify_imports, Read32(records + 68 * i + 12));
            YieldCheck(ctx);
        }
        if (S32(count) > 0) Write32(Local(ctx, kOuterSlot), Read32(records + 16));
        HostGuardLeave(ctx);
    }
    ClassGetInline(ctx, kLevelClass, 0x9ce7c, 0x9ce8a);
    CallCdecl(ctx, 0x9cebe, object_static_load, ctx->eax, Read32(Local(ctx, kOuterSlot)), 0x24b570u,
              StringText(Url(ctx) + 28), 0x1au, 0u);
    // The load's end is inside the try too: a text it throws runs the catch block, which
    // ends the load again.
    Call(ctx, 0x9cee0, objects_end_load);
    HostCatchLeave(ctx);
at_9cee0:  // the load's end returned
    SetTryState(ctx, 12);
    if (Level(ctx) != 0) {
        const uint32_t engine = Engine(ctx);
        CallThiscall(ctx, 0x9cef8, VirtualTarget(engine, kSlotOldLevelDone), engine);
    }
    // ---- The viewports' actors leave the old level.
    if (const uint32_t client = Read32(Engine(ctx) + kClient); client != 0) {
        for (uint32_t i = 0; S32(i) < S32(Read32(client + kViewportCount)); ++i) {
            const uint32_t viewport = Read32(Read32(client + kViewports) + 4 * i);
            const uint32_t actor = Read32(viewport + kViewportActor);
            // A viewport left without an actor (its set-up in the last level failed): the guest
            // writes through address 0 (the actor's +2480) and cannot go on.
            if (actor == 0) FailGuestState(ctx, 0x9caf0, "a client viewport has no actor to detach from the old level");
            const uint32_t level = Read32(actor + kActorLevel), model = Read32(level + kModel);
            Write32(actor + kActorViewport, 0);  // 0.0f
            Write32(viewport + kViewportActor, 0);
            HostGuardEnter(ctx, 0x24b4ec);
            if (Read32(model + kModelViewportData) != 0) {
                CallCdecl(ctx, 0x9cf7a, output_device_logf, Read32(kLogDevice), 0x24b540u);
                const uint32_t object = Read32(viewport + kViewportObject);
                CallThiscall(ctx, 0x9cf8c, VirtualTarget(object, kSlotReleaseModel), object, model);
                Write32(model + kModelViewportData, 0);
            }
            HostGuardLeave(ctx);
            HostGuardEnter(ctx, 0x24b4c4);
            if (Read32(model + kModelListFlag) != 0) {
                CallCdecl(ctx, 0x9cfb8, output_device_logf, Read32(kLogDevice), 0x24b510u);
                EmptyArray(ctx, 0x9cfd0, model + kModelListA, 20);
                for (uint32_t k = 0; S32(k) < S32(Read32(model + kModelListB + 4)); ++k) {
                    Write32(Read32(model + kModelListB) + 20 * k + 16, 0xFFFFFFFFu);
                    YieldCheck(ctx);
                }
                EmptyArray(ctx, 0x9d020, model + kModelListB, 20);
                Write32(model + kModelListFlag, 0);
            }
            CallThiscall(ctx, 0x9d050, VirtualTarget(level, kSlotDestroyActor), level, actor, 0u);
            HostGuardLeave(ctx);
            YieldCheck(ctx);
        }
    }
    // ---- The old level is dropped, its package saved first on request.
    if (Level(ctx) == 0) goto fetch_level;
    Write32(0x447f64, 0);
    CallCdecl(ctx, 0x9d0bb, package_loaders_reset, Read32(Level(ctx) + kOuter), 1u, 0u);
    if (const uint32_t owned = Read32(Level(ctx) + kOwned); owned != 0) {
        CallThiscall(ctx, 0x9d0d4, VirtualTarget(owned, 0), owned, 1u);
        Write32(Level(ctx) + kOwned, 0);
    }
    Push(ctx, kSaveOldKey);
at_9d0f4:  // the option text pushed: al cleared, url_has_option called
    SetLo8(ctx->eax, 0);
    ctx->ecx = Url(ctx);
    Call(ctx, 0x9d0fc, url_has_option);
    if (Lo8(ctx->eax) != 0) {
        const uint32_t old_level = Level(ctx);
        CallThiscall(ctx, 0x9d10c, VirtualTarget(old_level, kSlotPackageSaved), old_level, 1u);
        // The file name is formatted from a configuration text: it is formatted where the
        // options text will lie (room for the format's 1,024 characters) and moved into
        // its 256 characters at ebp-1860 only when it fits there; else the save is skipped.
        const uint32_t folder = Read32(kSaveFolderObject);
        const uint32_t scratch = Local(ctx, kOptionsTextSlot), file_name = Local(ctx, kFileNameSlot);
        CallCdecl(ctx, 0x9d13b, wcs_format_1024, scratch, 0x24ac30u, StringText(folder + 48),
                  Read32(Local(ctx, kCounterSlot)));
        const uint32_t length = TextLength(scratch);
        if (length >= kFileNameChars) {
            LogLine("map load: the old level's save name is %u characters, longer than its %u: not saved", length,
                    kFileNameChars - 1);
        } else {
            for (uint32_t k = 0; k <= length; ++k) Write16(file_name + 2 * k, Read16(scratch + 2 * k));
            HostGuardEnter(ctx, 0x24b4a4);
            CallCdecl(ctx, 0x9d15f, package_save, Read32(old_level + kOuter), old_level, 0u, file_name,
                      Read32(kLogDevice), 0u);
            HostGuardLeave(ctx);
        }
    }
    Write32(Engine(ctx) + kLevel, 0);
fetch_level:
    ClassGetInline(ctx, kLevelClass, 0x9d1c0, 0x9d1ce);
    CallCdecl(ctx, 0x9d1f0, object_static_load, ctx->eax, Read32(Local(ctx, kOuterSlot)), 0x24b570u,
              StringText(Url(ctx) + 28), 1u, 0u);
    Write32(Engine(ctx) + kLevel, ctx->eax);
    // ---- Native layout checks.
    CheckClassSize(ctx, 0x9d210, kActor1848, 1848, 1514, 0x24b460);
    CheckClassSize(ctx, 0x9d270, kActor2944, 2944, 1515, 0x24b418);
    CheckClassSize(ctx, 0x9d2d0, kObject48A, 48, 1516, 0x24b3c0);
    CheckClassSize(ctx, 0x9d330, kObject64D, 64, 1517, 0x24b378);
    CheckFieldOffset(ctx, 0x9d390, kActorBase, 0x22b38c, 0x243dd4, 460);
    CheckFieldOffset(ctx, 0x9d430, kActorBase, 0x22b38c, 0x24b2f8, 476);
    CheckFieldOffset(ctx, 0x9d4d0, kActor3428B, 0x24b2e0, 0x24b2d0, 2480);
    // The fourth check's walk starts before the entry 0x9d60f, its field-name fetch.
    FieldWalkStart(ctx, 0x9d5d2, kActor3428B, 0x24b2e0);
at_9d60f:  // the fourth check's field-name fetch: the walk's current field at ebp-40
    FieldWalk(ctx, 0x9d5d2, 0x24b2e0, 0x24b2b4, 1236);
    if (Level(ctx) == 0) {
        CallCdecl(ctx, 0x9d6c0, guest_assert_fail, 0x24b2acu, kSourceFile, 1525u);
        // Should the report return, the world actor would be taken from a level at address 0
        // and the preparation would write through it.
        FailGuestState(ctx, 0x9caf0, "no level was loaded to prepare");
    }
    CallThiscall(ctx, 0x9d6cc, checked_member_cast, Level(ctx));
    Write32(Local(ctx, kWorldSlot), ctx->eax);

    // ---- Preparing the new level: texts, carried counter, URL, travel map.
    Call(ctx, 0x9d6e5, platform_text_get_c);
    CallThiscall(ctx, 0x9d6f0, wide_string_assign_text, World(ctx) + kWorldText1684, ctx->eax);
    {
        const uint32_t carried = World(ctx) + kCarriedCounter, old = Read32(Local(ctx, kCounterSlot));
        CallThiscall(ctx, 0x9d700, url_has_option, Url(ctx), kOptionObjectKey);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x9d714, url_has_option, Url(ctx), kSaveOldKey);
            if (ctx->eax != 0) {
                Write32(carried, old + 1);
            } else {
                CallThiscall(ctx, 0x9d72e, url_has_option, Url(ctx), kCounterDownKey);
                if (ctx->eax != 0) {
                    Write32(carried, S32(old - 1) < 0 ? 0u : old - 1);
                } else {
                    CallThiscall(ctx, 0x9d74a, url_has_option, Url(ctx), kCounterKeepKey);
                    Write32(carried, ctx->eax != 0 ? old : 0u);
                }
            }
        }
    }
    {
        const uint32_t config = Read32(kConfig);
        Write32(Local(ctx, kFlagSlot), 0);
        CallThiscall(ctx, 0x9d77a, VirtualTarget(config, 0), config, kConfigSection, kConfigKey,
                     Local(ctx, kFlagSlot), 0u);
        CallThiscall(ctx, 0x9d78a, url_get_option, Url(ctx), kOptionObjectKey, 0u);
        if (ctx->eax == 0 || Read32(Local(ctx, kFlagSlot)) != 0)
            CopyUrl(ctx, 0x9d7a0, Level(ctx) + kLevelUrl, Url(ctx));
    }
    for (const WorldTextRow& row : kWorldTextRows) {
        CallCdecl(ctx, row.ret, wide_string_printf, Local(ctx, kTempSlot), 0x22f984u, row.value);
        CallThiscall(ctx, row.ret + 0xc, wide_string_assign, World(ctx) + row.field, Local(ctx, kTempSlot));
        CallThiscall(ctx, row.ret + 0x17, wide_string_destroy, Local(ctx, kTempSlot));
    }
    Write32(Level(ctx) + kEngineLink, Engine(ctx));
    if (const uint32_t map = Read32(ctx->ebp + kTravelMapArgument); map != 0) {
        const uint32_t level_map = Level(ctx) + kTravelMap;
        CallThiscall(ctx, 0x9d88a, string_map_assign, level_map, map);
        Write32(level_map + 16, Read32(map + 16));
        CallThiscall(ctx, 0x9d89b, map_rehash_b, level_map);
    }
    // ---- Object purge: what belongs to the level's package and is not in its actor list.
    if (LevelIsNotStartupMap(ctx, 0x9d8c4)) {
        const uint32_t engine = Engine(ctx);
        CallThiscall(ctx, 0x9d8d6, VirtualTarget(engine, kSlotClearObjects), engine, 0u);
        ClassGetInline(ctx, kActorBase, 0x9d8f0, 0x9d8fe);
        const uint32_t walk = Local(ctx, kWalkSlot);
        Write32(walk, ctx->eax);
        Write32(walk + 4, 0xFFFFFFFFu);
        if (ctx->eax == 0) CallCdecl(ctx, 0x9d920, guest_assert_fail, 0x229c98u, 0x229c6cu, 1067u);
        CallThiscall(ctx, 0x9d92e, object_iterator_next, walk);
        const uint32_t package = Read32(Level(ctx) + kOuter);
        while (S32(Read32(walk + 4)) < S32(Read32(kObjectCount))) {
            const uint32_t object = Read32(Read32(kObjectTable) + 4 * Read32(walk + 4));
            bool inside = package == 0;
            // The outer chain is bounded by the table's size, so a cycle ends the walk.
            uint32_t steps = 0;
            for (uint32_t outer = Read32(object + 24); !inside && outer != 0 && steps <= Read32(kObjectCount);
                 outer = Read32(outer + 24), ++steps)
                inside = outer == package;
            if (inside) Write32(object + 28, Read32(object + 28) | 0x400);
            CallThiscall(ctx, 0x9d97c, object_iterator_next, walk);
            YieldCheck(ctx);
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
            if (const uint32_t actor = ActorAt(ctx, i); actor != 0) Write32(actor + 28, Read32(actor + 28) & ~0x400u);
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0x9d9c6, objects_collect_garbage, 0x4000000u);  // cdecl: it pops nothing
    }
    if (const uint32_t notify = Read32(Engine(ctx) + kObject72); notify != 0)
        CallThiscall(ctx, 0x9d9de, VirtualTarget(notify, 148 / 4), notify);
    // ---- Class objects named by actors.
    Write32(Local(ctx, kIndexSlot), 0);
    while (S32(Read32(Local(ctx, kIndexSlot))) < S32(Read32(Level(ctx) + kActorCount))) {
        ctx->esi = ActorAt(ctx, Read32(Local(ctx, kIndexSlot)));
        if (ctx->esi != 0 && Read8(ctx->esi + kActorState756) == 2 && Read32(ctx->esi + kActorClassObject) == 0 &&
            StringLength(ctx->esi + kActorClassName) > 0) {
            ClassGetInline(ctx, kObject140, 0x9da28, 0x9da36);
            CallCdecl(ctx, 0x9da58, object_static_load, ctx->eax, 0u, StringText(ctx->esi + kActorClassName), 0u,
                      0x2002u, 0u);
            if (ctx->eax == 0 || ctx->eax == 0xFFFFFFFFu) {
                Log(ctx, 0x9da7a, 0x24b1d8, StringText(ctx->esi + kActorClassName));
                Write32(ctx->esi + kActorClassObject, 0);
            } else {
                ctx->edi = ctx->eax;
                ClassGetInline(ctx, kObject140, 0x9da90, 0x9da9e);
                CallThiscall(ctx, 0x9daaa, class_is_a, ctx->edi, ctx->eax);
                Write32(ctx->esi + kActorClassObject, ctx->eax != 0 ? ctx->edi : 0u);
                if (Read32(ctx->esi + kActorRef772) != 0) {
                at_9dacf:  // esi = the actor: the full names of its +772 object and itself
                    CallThiscall(ctx, 0x9dad6, object_full_name, Read32(ctx->esi + kActorRef772), 0u);
                    ctx->edi = ctx->eax;
                    CallThiscall(ctx, 0x9dae2, object_full_name, ctx->esi, 0u);
                    CallCdecl(ctx, 0x9daf3, output_device_logf, Read32(kWarnDevice), 0x24b248u, ctx->eax, ctx->edi);
                }
            }
            Write32(ctx->esi + kActorRef772, 0);
        }
        Write32(Local(ctx, kIndexSlot), Read32(Local(ctx, kIndexSlot)) + 1);
        YieldCheck(ctx);
    }
    Object204Pass(ctx, 0x9db20, 0x24b1b8);
    // ---- The model's rebuild, the option object's use, the zone table.
    if (LevelIsNotStartupMap(ctx, 0x9dd40) && Read32(kModelRebuildSwitch) != 0) {
        const uint32_t server = Read32(Engine(ctx) + kObject76);
        CallThiscall(ctx, 0x9dd5c, VirtualTarget(server, 248 / 4), server);
        const uint32_t model = Read32(Level(ctx) + kModel);
        if (ctx->eax != 0 && Read32(model + kModelViewportData) == 0) {
            CallCdecl(ctx, 0x9dd80, output_device_logf, Read32(kLogDevice), 0x24b140u);
            const uint32_t builder = Read32(Engine(ctx) + kObject68);
            CallThiscall(ctx, 0x9dda0, VirtualTarget(builder, 156 / 4), builder, server, Level(ctx), model);
        }
    }
    HostGuardEnter(ctx, 0x24b0b0);
    if (Read32(Local(ctx, kOptionUsedSlot)) != 0 && Read32(Local(ctx, kOptionObjectSlot)) != 0) {
        CallCdecl(ctx, 0x9ddd0, output_device_logf, Read32(kLogDevice), 0x24b0e0u);
        Write32(0x477d74, 0);
        Write32(0x477d70, 0);
        const uint32_t engine = Engine(ctx);
        CallThiscall(ctx, 0x9de00, VirtualTarget(engine, kSlotUseOptionObject), engine, Url(ctx),
                     Read32(Local(ctx, kOptionObjectSlot)), Local(ctx, kOptionTextSlot));
    }
    {
        const uint32_t level = Level(ctx);
        CallThiscall(ctx, 0x9de10, VirtualTarget(level, kSlotLevelPrepare), level, 1u);
    }
    HostGuardLeave(ctx);
    {
        const uint32_t model = Read32(Level(ctx) + kModel), table = Level(ctx) + kZoneTable;
        const uint32_t masks = Local(ctx, kMasksSlot), next = Local(ctx, kNextMasksSlot);
        for (uint32_t i = 0; i < 64; ++i) {
            Write64(masks + 8 * i, Read64(model + kZoneMasks + kZoneStride * i));
            for (uint32_t j = 0; j < 64; ++j) Write8(table + 64 * i + j, i == j ? 0 : 0xFF);
            YieldCheck(ctx);
        }
        for (uint32_t d = 1; d < 64; ++d) {
            for (uint32_t i = 0; i < 64; ++i) {
                const uint64_t mask = Read64(masks + 8 * i);
                for (uint32_t j = 0; j < 64; ++j)
                    if (Read8(table + 64 * i + j) > d && ((mask >> j) & 1) != 0) Write8(table + 64 * i + j, d);
                YieldCheck(ctx);
            }
            for (uint32_t i = 0; i < 64; ++i) {
                const uint64_t mask = Read64(masks + 8 * i);
                uint64_t reach = 0;
                for (uint32_t j = 0; j < 64; ++j)
                    if (((mask >> j) & 1) != 0) reach |= Read64(masks + 8 * j);
                Write64(next + 8 * i, reach);
                YieldCheck(ctx);
            }
            for (uint32_t i = 0; i < 64; ++i) Write64(masks + 8 * i, Read64(next + 8 * i));
            YieldCheck(ctx);
        }
    }
    {
        const uint32_t level = Level(ctx);
        CallThiscall(ctx, 0x9df9c, VirtualTarget(level, kSlotWorldReady), level, World(ctx));
    }
    // ---- The options text, and the actor1548 class named among the options.
    {
        const uint32_t text = Local(ctx, kOptionsTextSlot), class_name = Local(ctx, kClassNameSlot);
        for (uint32_t k = 0; k < kOptionsTextChars; ++k) Write16(text + 2 * k, 0);
        for (uint32_t k = 0; k < kClassNameChars; ++k) Write16(class_name + 2 * k, 0);
        CallThiscall(ctx, 0x9dfd0, wide_string_construct_text, Local(ctx, kInstanceErrorSlot), kEmptyText);
        SetTryState(ctx, 13);
        // The options text holds 1,023 characters and its terminator: it stops before the
        // first option that would not fit with its separator, with one log line.
        bool full = false;
        const uint32_t options = Read32(Url(ctx) + 40), separator_length = TextLength(0x245948);
        for (uint32_t i = 0; S32(i) < S32(Read32(Url(ctx) + 44)); ++i) {
            const uint32_t option = StringText(options + 12 * i);
            if (!full) {
                const uint32_t used = TextLength(text), length = TextLength(option);
                if (uint64_t{used} + separator_length + length >= kOptionsTextChars) {
                    full = true;
                    LogLine("map load: the URL's options pass the options text's %u characters: option %u and "
                            "those after it left out",
                            kOptionsTextChars - 1, i);
                } else {
                    CallCdecl(ctx, 0x9e020, wcs_append, text, 0x245948u);
                    CallCdecl(ctx, 0x9e032, wcs_append, text, option);
                }
            }
            CallCdecl(ctx, 0x9e04a, parse_value_text, option, 0x24b0a4u, class_name, kClassNameChars);
            YieldCheck(ctx);
        }
    }
    // ---- The level's actor1548 instance.
    {
        const uint32_t level = Level(ctx);
        CallThiscall(ctx, 0x9e070, VirtualTarget(level, kSlotIsServer), level);
    }
    if (ctx->eax != 0 && Read32(World(ctx) + kInstance) == 0) {
        if (Read16(Local(ctx, kClassNameSlot)) != 0) {
            ClassGetInline(ctx, kActor1548, 0x9e0a0, 0x9e0ae);
            CallCdecl(ctx, 0x9e0cc, class_static_load, ctx->eax, 0u, Local(ctx, kClassNameSlot), 0u, 1u, 0u);
        } else if (Read32(World(ctx) + kDefaultInstanceClass) != 0) {
            ctx->eax = Read32(World(ctx) + kDefaultInstanceClass);
        } else {
            const uint32_t name = Read32(Engine(ctx) + kClient) != 0 ? 0x24b068u : 0x24b020u;
            ClassGetInline(ctx, kActor1548, 0x9e104, 0x9e112);
            CallCdecl(ctx, 0x9e134, class_static_load, ctx->eax, 0u, name, 0u, 1u, 0u);
        }
        ctx->ebx = ctx->eax;
        Log(ctx, 0x9e160, 0x24aff4, NameText(Read32(ctx->ebx + 32)));
    at_9e1f6:  // ebx = the class: the spawn
        {
            const uint32_t level = Level(ctx);
            for (int k = 0; k < 12; ++k) Push(ctx, 0);
            Push(ctx, ctx->ebx);
            ctx->ecx = level;
            Call(ctx, 0x9e1fc, VirtualTarget(level, kSlotSpawnActor));
        }
        Write32(World(ctx) + kInstance, ctx->eax);
        if (ctx->eax == 0) CallCdecl(ctx, 0x9e218, guest_assert_fail, 0x24afe0u, kSourceFile, 1747u);
    }
    Write32(World(ctx) + kWorldFlags, Read32(World(ctx) + kWorldFlags) | 0x10);
    if (const uint32_t client = Read32(Engine(ctx) + kClient);
        client != 0 && S32(Read32(client + kViewportCount)) > 0) {
        const uint32_t object = Read32(Read32(Read32(client + kViewports)) + kViewportObject);
        if (object != 0 && Read32(object + 108) == 0)
            Write32(World(ctx) + kWorldFlags, Read32(World(ctx) + kWorldFlags) & ~0x10u);
    }
    Write32(Level(ctx) + kFirstPackable, 0);

    // ---- Starting play: the begin-play passes in one of two forms.
    if ((Read32(World(ctx) + kWorldFlags) & 0x02) != 0) {
        {
            const float scale = ReadF32(World(ctx) + kWorldTimeScale);
            LogDouble(ctx, 0x9e2a0, 0x24af18, scale);
            WriteF64(Level(ctx) + kStartTime, scale);
        }
        CallPass(ctx, 0x9e2e0, 60 / 4, true, false);
        Write32(World(ctx) + kWorldFlags, Read32(World(ctx) + kWorldFlags) | 0x80);
        EventPass(ctx, 0x9eb80, 0x4486b4, true);
    at_9ebe4:  // the saved-state form's second event pass
        EventPass(ctx, 0x9ebf0, 0x4485a0, true);
        CallPass(ctx, 0x9ec40, 180 / 4, true, true);
        EventPass(ctx, 0x9ec90, 0x448694, true);
        EventPass(ctx, 0x9ece0, 0x4486e0, true);
        BasePass(ctx, 0x9ed30, true);
    } else {
        CallThiscall(ctx, 0x9e310, level_mark_named_actors, Engine(ctx));
        {
            const uint32_t engine = Engine(ctx), level = Level(ctx);
            CallThiscall(ctx, 0x9e31c, VirtualTarget(engine, kSlotFrameRate), engine);
            const uint32_t rate = FpuToInt32(ctx, FpuPop(ctx));
            CallThiscall(ctx, 0x9e334, object_full_name, level, 0u);
            CallCdecl(ctx, 0x9e34a, output_device_logf_event, Read32(kLogDevice), kLogEvent, 0x24afa0u, ctx->eax,
                      rate);
        }
        if (Read32(Local(ctx, kOptionUsedSlot)) == 0) {
            WriteF64(Level(ctx) + kStartTime, 0.0);
            Write32(World(ctx) + kWorldTimeScale, 0);  // 0.0f
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
            if (const uint32_t actor = ActorAt(ctx, i); actor != 0)
                for (uint32_t k = 0; k < 4; ++k) Write32(actor + kTouching + 4 * k, 0);
            YieldCheck(ctx);
        }
        if (Read32(World(ctx) + kSharedActor) == 0) {
            Write32(kLevelWideSwitch, 1);
            ClassGetInline(ctx, kActor1312, 0x9e3c0, 0x9e3ce);
            {
                const uint32_t level = Level(ctx), cls = ctx->eax;
                for (int k = 0; k < 12; ++k) Push(ctx, 0);
                Push(ctx, cls);
                ctx->ecx = level;
                Call(ctx, 0x9e3f0, VirtualTarget(level, kSlotSpawnActor));
            }
            CallCdecl(ctx, 0x9e3f6, cast_to_actor1312, ctx->eax);
            Write32(World(ctx) + kSharedActor, ctx->eax);
            Write32(kLevelWideSwitch, 0);
            if (Read32(World(ctx) + kSharedActor) == 0) {
                CallCdecl(ctx, 0x9e420, guest_assert_fail, 0x24af78u, kSourceFile, 1807u);
                // Should the report return, the mark below would be written through address 0.
                FailGuestState(ctx, 0x9caf0, "the level has no shared actor1312 to mark");
            }
            Write32(Read32(World(ctx) + kSharedActor) + 1240, static_cast<uint32_t>(-1000000));
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
            if (const uint32_t actor = ActorAt(ctx, i); actor != 0)
                Write32(actor + kSharedActor, Read32(World(ctx) + kSharedActor));
            YieldCheck(ctx);
        }
        {
            const uint32_t level = Level(ctx);
            CallThiscall(ctx, 0x9e480, VirtualTarget(level, kSlotIsServer), level);
        }
        if (ctx->eax == 0) {
            // A client-side level keeps only the actors marked 0x01 or 0x04, their two role
            // bytes swapped; the others are destroyed.
            for (uint32_t i = 0; S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
                if (const uint32_t actor = ActorAt(ctx, i); actor != 0) {
                    if ((Read8(actor + kActorByte40) & 0x05) != 0) {
                        const uint8_t a = Read8(actor + 453), b = Read8(actor + 454);
                        Write8(actor + 453, b);
                        Write8(actor + 454, a);
                    } else {
                        const uint32_t level = Level(ctx);
                        CallThiscall(ctx, 0x9e4f0, VirtualTarget(level, kSlotDestroyActor), level, actor, 0u);
                    }
                }
                YieldCheck(ctx);
            }
        }
        CallPass(ctx, 0x9e520, 60 / 4, false, false);
        if (LevelIsNotStartupMap(ctx, 0x9e560)) Object204Pass(ctx, 0x9e580, 0x24af5c);
        Write32(World(ctx) + kWorldFlags, Read32(World(ctx) + kWorldFlags) | 0x82);
        if (const uint32_t instance = Read32(World(ctx) + kInstance); instance != 0) {
            CallThiscall(ctx, 0x9e7a0, wide_string_construct_text, Local(ctx, kTempSlot), Local(ctx, kOptionsTextSlot));
            CallThiscall(ctx, 0x9e7b6, script_event_name46_call, instance, Local(ctx, kTempSlot),
                         Local(ctx, kInstanceErrorSlot));
            CallThiscall(ctx, 0x9e7c4, wide_string_destroy, Local(ctx, kTempSlot));
        }
        EventPass(ctx, 0x9e800, 0x4486b4, false);
        EventPass(ctx, 0x9e850, 0x4485a0, false);
        CallPass(ctx, 0x9e8a0, 180 / 4, false, true);
        EventPass(ctx, 0x9e8f0, 0x448694, false);
        EventPass(ctx, 0x9e940, 0x4486e0, false);
        BasePass(ctx, 0x9e990, false);
    }
    Write32(World(ctx) + kWorldFlags, Read32(World(ctx) + kWorldFlags) & ~0x80u);
    // ---- The play order: entries 0 and 1, the placed actors outside and then inside the
    // 0x800 group, then the rest.
    EmptyString(Local(ctx, kOrderSlot));
    // Entries 0 and 1 as they are; a list shorter than two gives only the entries it holds
    // (the words past its count are not the list's).
    for (uint32_t i = 0; i < 2 && S32(i) < S32(Read32(Level(ctx) + kActorCount)); ++i) {
        CallThiscall(ctx, 0x9ef00, dyn_array_add, Local(ctx, kOrderSlot), 1u, 4u, 0u);
        Write32(Read32(Local(ctx, kOrderSlot)) + 4 * ctx->eax, ActorAt(ctx, i));
    }
    AppendGroup(ctx, 0x9ef40, [](uint32_t a) {
        return (Read8(a + kActorByte40) & 1) != 0 && (Read32(a + kActorFlags392) & 0x800) == 0;
    });
    Write32(Level(ctx) + kPlayCount, Read32(Local(ctx, kOrderSlot) + 4));
    AppendGroup(ctx, 0x9efa0, [](uint32_t a) {
        return (Read8(a + kActorByte40) & 1) != 0 && (Read32(a + kActorFlags392) & 0x800) != 0;
    });
    Write32(Level(ctx) + kFirstPackable, Read32(Local(ctx, kOrderSlot) + 4));
    AppendGroup(ctx, 0x9f000, [](uint32_t a) { return (Read8(a + kActorByte40) & 1) == 0; });
    {
        const uint32_t level = Level(ctx), list = level + kActors;
        if (const uint32_t recorder = Read32(kChangeRecorder); recorder != 0)
            CallThiscall(ctx, 0x9f07a, VirtualTarget(recorder, 4 / 4), recorder, Read32(level + kChangeOwner), list, 0u,
                         Read32(list + 4), 0xFFFFFFFFu, 4u, 0x95080u, 0x4b140u);
        EmptyArray(ctx, 0x9f0a0, list, 4);
    }
at_9f107:  // the list takes the play order's count and grows to hold it
    {
        const uint32_t level = Level(ctx), list = level + kActors, order = Local(ctx, kOrderSlot);
        const uint32_t count = Read32(order + 4);
        Write32(list + 4, count);
        if (S32(count) > S32(Read32(list + 8))) {
            Write32(list + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
            CallThiscall(ctx, 0x9f12a, dyn_array_realloc, list, 4u);
        }
        if (const uint32_t recorder = Read32(kChangeRecorder); recorder != 0)
            CallThiscall(ctx, 0x9f150, VirtualTarget(recorder, 4 / 4), recorder, Read32(level + kChangeOwner), list, 0u,
                         count, 1u, 4u, 0x95080u, 0x4b140u);
        for (uint32_t i = 0; S32(i) < S32(count); ++i) {
            Write32(Read32(list) + 4 * i, Read32(Read32(order) + 4 * i));
            YieldCheck(ctx);
        }
        EmptyArray(ctx, 0x9f190, order, 4);
    }
    // ---- Hand-over to the client.
    if (const uint32_t client = Read32(Engine(ctx) + kClient); client != 0) {
        {
            const uint32_t level = Level(ctx);
            CallThiscall(ctx, 0x9f1a8, VirtualTarget(level, kSlotIsServer), level);
            const uint32_t shown = ctx->eax != 0 ? Level(ctx) : Read32(Engine(ctx) + kSecondLevel);
            CallCdecl(ctx, 0x9f1c6, log_object_list_texts, client, shown, Url(ctx),
                      Read32(Local(ctx, kOptionUsedSlot)));
        }
        if (LevelIsNotStartupMap(ctx, 0x9f1d8)) {
            CallThiscall(ctx, 0x9f1e4, core_return_zero, Level(ctx));
            Write32(Level(ctx) + kOwned, ctx->eax);
        }
        if (const uint32_t notify = Read32(Engine(ctx) + kObject72); notify != 0) {
            CallThiscall(ctx, 0x9f1f8, VirtualTarget(notify, 136 / 4), notify);
            CallThiscall(ctx, 0x9f204, VirtualTarget(notify, 96 / 4), notify, ctx->eax);
        }
        HostGuardEnter(ctx, 0x24af00);
        for (uint32_t i = 0; S32(i) < S32(Read32(client + kViewportCount)); ++i) {
            const uint32_t viewport = Read32(Read32(client + kViewports) + 4 * i);
            const uint32_t input = Read32(viewport + kViewportInput);
            CallThiscall(ctx, 0x9f222, VirtualTarget(input, kSlotInputReset), input);
            if (const uint32_t object = Read32(viewport + kViewportObject); object != 0)
                CallThiscall(ctx, 0x9f236, VirtualTarget(object, kSlotViewportReady), object, viewport, 1u);
            YieldCheck(ctx);
        }
        HostGuardLeave(ctx);
    }
    {
        const uint32_t level = Level(ctx);
        CallThiscall(ctx, 0x9f290, VirtualTarget(level, kSlotStartPlay), level,
                     (Read32(World(ctx) + kWorldFlags) & 0x10) != 0 ? 1u : 0u);
    }
    CopyUrl(ctx, 0x9f2a0, Engine(ctx) + kEngineUrl, Url(ctx));
    if (Read32(kSaveOptionsSwitch) != 0) {
        uint32_t ret = 0x9f320;
        for (const uint32_t key : kSavedOptionKeys) {
            CallThiscall(ctx, ret, url_save_options_to_config, Url(ctx), 0x24a47cu, key, 0x232698u);
            ret += 0x12;
        }
    }
    CallThiscall(ctx, 0x9f3a4, wide_string_destroy, Local(ctx, kInstanceErrorSlot));
    CallThiscall(ctx, 0x9f3b0, wide_string_destroy, Local(ctx, kOptionTextSlot));
    ctx->eax = Level(ctx);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return;
at_9cc02:  // the catch block's continuation
    ReturnNothing(ctx, 0x9cc0a);
}
}  // namespace guest

GUEST_TRY_FUNCTION(0x9caf0, engine_load_map) {
    engine_load_map_body(ctx, 0);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9cc02, engine_load_map_9cc02) {
    engine_load_map_body(ctx, 1);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9cee0, engine_load_map_9cee0) {
    engine_load_map_body(ctx, 2);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9d0f4, engine_load_map_9d0f4) {
    engine_load_map_body(ctx, 3);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9d60f, engine_load_map_9d60f) {
    engine_load_map_body(ctx, 4);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9dacf, engine_load_map_9dacf) {
    engine_load_map_body(ctx, 5);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9e1f6, engine_load_map_9e1f6) {
    engine_load_map_body(ctx, 6);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9ebe4, engine_load_map_9ebe4) {
    engine_load_map_body(ctx, 7);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x9f107, engine_load_map_9f107) {
    engine_load_map_body(ctx, 8);
    return Ret(ctx, 16);
}

// Catch block of the level load (a thrown text, in ebp-36): end the load, give the text
// as the error text, show it under the localised title for six seconds and resume at the
// early return.
GUEST_ENTRY(0x9f51d, engine_load_map_9f51d) {
    Call(ctx, 0x9f522, objects_end_load);
    const uint32_t text = Read32(Local(ctx, kCaughtTextSlot));
    CallThiscall(ctx, 0x9f52e, wide_string_assign_text, Read32(ctx->ebp + kErrorTextArgument), text);
    CallCdecl(ctx, 0x9f53f, localize_in_section_a_wide, kLoadFailedKey, kCorePackageText, 0u);
    const uint32_t engine = Read32(Local(ctx, kEngineSlot));
    CallThiscall(ctx, 0x9f557, VirtualTarget(engine, kEngineShowMessageSlot), engine, ctx->eax,
                 Read32(Local(ctx, kCaughtTextSlot)), kMessageSeconds);
    ctx->eax = kEarlyReturn;
    return Ret(ctx);
}

// Guard handler pairs of the routine's guard blocks (package list linking, a viewport's
// model data, its model lists and actor, the old package's save, the object204 pass, the
// option object call, the second object204 pass, the client viewport loop and eleven
// further blocks), and the second half of the first object204 pass's unwind member. The
// routine's guards are host guards, so nothing reaches these entries; their catch and
// throw slots are not known.
GUEST_UNTRANSLATED_ENTRY(0x9ce43, engine_load_map_rethrow_funclet_9ce43);
GUEST_UNTRANSLATED_ENTRY(0x9ce57, engine_load_map_unwind_funclet_9ce57);
GUEST_UNTRANSLATED_ENTRY(0x9cfd8, engine_load_map_rethrow_funclet_9cfd8);
GUEST_UNTRANSLATED_ENTRY(0x9cff2, engine_load_map_unwind_funclet_9cff2);
GUEST_UNTRANSLATED_ENTRY(0x9d078, engine_load_map_rethrow_funclet_9d078);
GUEST_UNTRANSLATED_ENTRY(0x9d092, engine_load_map_unwind_funclet_9d092);
GUEST_UNTRANSLATED_ENTRY(0x9d179, engine_load_map_rethrow_funclet_9d179);
GUEST_UNTRANSLATED_ENTRY(0x9d193, engine_load_map_unwind_funclet_9d193);
GUEST_UNTRANSLATED_ENTRY(0x9dcc0, engine_load_map_rethrow_funclet_9dcc0);
GUEST_UNTRANSLATED_ENTRY(0x9dcda, engine_load_map_unwind_funclet_9dcda);
GUEST_UNTRANSLATED_ENTRY(0x9dcf8, engine_load_map_unwind_funclet_9dcf8);
GUEST_UNTRANSLATED_ENTRY(0x9dead, engine_load_map_rethrow_funclet_9dead);
GUEST_UNTRANSLATED_ENTRY(0x9dec1, engine_load_map_unwind_funclet_9dec1);
GUEST_UNTRANSLATED_ENTRY(0x9e700, engine_load_map_rethrow_funclet_9e700);
GUEST_UNTRANSLATED_ENTRY(0x9e71a, engine_load_map_unwind_funclet_9e71a);
GUEST_UNTRANSLATED_ENTRY(0x9f248, engine_load_map_rethrow_funclet_9f248);
GUEST_UNTRANSLATED_ENTRY(0x9f25c, engine_load_map_unwind_funclet_9f25c);
GUEST_UNTRANSLATED_ENTRY(0x9f3f4, engine_load_map_rethrow_funclet_9f3f4);
GUEST_UNTRANSLATED_ENTRY(0x9f40e, engine_load_map_unwind_funclet_9f40e);
GUEST_UNTRANSLATED_ENTRY(0x9f418, engine_load_map_rethrow_funclet_9f418);
GUEST_UNTRANSLATED_ENTRY(0x9f42c, engine_load_map_unwind_funclet_9f42c);
GUEST_UNTRANSLATED_ENTRY(0x9f436, engine_load_map_rethrow_funclet_9f436);
GUEST_UNTRANSLATED_ENTRY(0x9f44a, engine_load_map_unwind_funclet_9f44a);
GUEST_UNTRANSLATED_ENTRY(0x9f454, engine_load_map_rethrow_funclet_9f454);
GUEST_UNTRANSLATED_ENTRY(0x9f46e, engine_load_map_unwind_funclet_9f46e);
GUEST_UNTRANSLATED_ENTRY(0x9f478, engine_load_map_rethrow_funclet_9f478);
GUEST_UNTRANSLATED_ENTRY(0x9f492, engine_load_map_unwind_funclet_9f492);
GUEST_UNTRANSLATED_ENTRY(0x9f49c, engine_load_map_rethrow_funclet_9f49c);
GUEST_UNTRANSLATED_ENTRY(0x9f4b6, engine_load_map_unwind_funclet_9f4b6);
GUEST_UNTRANSLATED_ENTRY(0x9f4c0, engine_load_map_rethrow_funclet_9f4c0);
GUEST_UNTRANSLATED_ENTRY(0x9f4da, engine_load_map_unwind_funclet_9f4da);
GUEST_UNTRANSLATED_ENTRY(0x9f4e4, engine_load_map_rethrow_funclet_9f4e4);
GUEST_UNTRANSLATED_ENTRY(0x9f4f8, engine_load_map_unwind_funclet_9f4f8);
GUEST_UNTRANSLATED_ENTRY(0x9f502, engine_load_map_rethrow_funclet_9f502);
GUEST_UNTRANSLATED_ENTRY(0x9f516, engine_load_map_unwind_funclet_9f516);
GUEST_UNTRANSLATED_ENTRY(0x9f55f, engine_load_map_rethrow_funclet_9f55f);
GUEST_UNTRANSLATED_ENTRY(0x9f570, engine_load_map_unwind_funclet_9f570);
GUEST_UNTRANSLATED_ENTRY(0x9f577, engine_load_map_rethrow_funclet_9f577);
GUEST_UNTRANSLATED_ENTRY(0x9f58e, engine_load_map_unwind_funclet_9f58e);
