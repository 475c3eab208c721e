// The sound manager: the engine object through which the game plays every sound. Its
// class (registration, link, constructors, destructors, the settings properties), init
// and shutdown, the settings check, the pool of 256 channel records and a few accessors.
// The frame handlers of the guarded routines' guard frames have no address here, so each
// guarded routine of this unit runs under a host guard that does what its funclets do: a
// thrown text passes, anything else adds the routine's name. The funclets of every guarded
// routine of the manager's source file stay here for a frame handler that finds them.
#include "guest/engine/sound/sound_voice.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x3c4c0, construct_with_empty_array_52);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4a700, object_with_second_interface_destruct);
GUEST_EXTERN(0x12cce0, sound_device_construct);
GUEST_EXTERN(0x12c880, sound_device_shutdown);
GUEST_EXTERN(0x12bfa0, sound_device_set_music_volume);
GUEST_EXTERN(0x12cfe0, sound_device_pause_all);
GUEST_EXTERN(0x12f880, sound_manager_reapply_volumes);
GUEST_EXTERN(0x12ecb0, object44_c_destruct);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31840, parse_token_to_string);
GUEST_EXTERN(0x30880, parse_value_text);
GUEST_EXTERN(0x30a90, parse_object_value);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x13660, wcs_compare_nocase);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr uint32_t kManagerVtable = 0x258040, kCommandVtable = 0x25803c, kParentInterfaceVtable = 0x237ad4;
constexpr uint32_t kObject44Vtable = 0x257ac8, kObject44CommandVtable = 0x257ac0;
constexpr uint32_t kManagerBytes = 7324, kObject44Bytes = 44, kSoundDeviceBytes = 304;
constexpr uint32_t kActiveManager = 0x448390, kActiveManagerCopy = 0x44838c;
constexpr uint32_t kSourceFileText = 0x257eac;
constexpr uint32_t kMusicVolumeScale = 0x246a80;
constexpr uint32_t kSettingsZero = 0x22a038, kSettingsLimit = 0x23d978;

// Manager fields.
constexpr uint32_t kCommandInterface = 40, kInitialised = 44, kMusicVolume = 48, kEnumA = 51, kEnumB = 52,
                   kSettingsFloat = 56, kTextA = 60, kTextB = 72, kMusicFolder = 84, kPositioning3d = 96,
                   kDevice = 100, kViewport = 104, kPool = 124, kFreeHead = 7292, kPlayingMusicName = 7300,
                   kMusicPauseTimer = 7312, kMusicEnded = 7316, kArmed = 7320;
// Channel fields.
constexpr uint32_t kChannelBytes = 28, kChannelCount = 256;
constexpr uint32_t kChannelNext = 4, kChannelOwner = 8, kChannelSlot = 12, kChannelSound = 16;

constexpr uint32_t kEventInit = 762, kEventShutdown = 763, kEventPoolEmpty = 775;

// Name texts of the guarded routines' guards.
constexpr uint32_t kShutdownName = 0x257b6c, kPauseMusicName = 0x257d54, kInitName = 0x257e2c,
                   kStaticConstructName = 0x2580e8, kExecName = 0x258338, kPauseAllName = 0x25870c;

constexpr ClassRef kObject44c{0x4483a4, 0x7fca0, 0x7fd80, 0, 0x230498};
constexpr ClassRef kSoundManagerClass{0x449a78, 0x131400, 0x131be0, 0, 0x258ba4};
constexpr ClassRow kSoundManagerRow{kSoundManagerClass, kObject44c, kRootClass, kManagerBytes, 0, 0x258742,
                                    0x1313f0, 0x12fcb0, 0, kSourceFileText, 174};

// The settings: two enumerations, then ten properties, in the order the class lists them.
constexpr ClassRef kEnumerationClass{0x3850c4, 0x3d6f0, 0x36710};
constexpr ClassRef kByteProperty{0x385168, 0x48d70, 0x47290};
constexpr ClassRef kFloatProperty{0x385174, 0x48fb0, 0x47700};
constexpr ClassRef kTextProperty{0x385184, 0x492d0, 0x48230};
constexpr ClassRef kBoolProperty{0x385170, 0x48ef0, 0x47550};
constexpr uint32_t kPropertyCategory = 0x258204, kPropertyFlags = 0x4000, kPropertyObjectFlags = 4;
constexpr uint32_t kPropertyExtra = 92, kEnumNames = 52;

struct EnumRow {
    uint32_t name_text;
    uint32_t value_count;
    uint32_t values[7];
};
constexpr EnumRow kEnums[2] = {
    {0x2582d0, 7, {0x2582c0, 0x2582b0, 0x2582a0, 0x258290, 0x258280, 0x258270, 0x258260}},
    {0x25824c, 3, {0x258240, 0x258234, 0x258228}},
};
// What a property keeps at its +92: a byte property its enumeration or 0, a bool property
// its bit mask; the float and text properties are 92 bytes long and get nothing there.
enum class Extra { kNone, kZero, kEnumA, kEnumB, kBitMask };
struct PropertyRow {
    uint32_t name_text, offset;
    const ClassRef* type;
    uint32_t vtable;
    Extra extra;
};
constexpr PropertyRow kProperties[10] = {
    {0x258210, kEnumA, &kByteProperty, 0x236b90, Extra::kEnumA},
    {0x2581f4, kEnumB, &kByteProperty, 0x236b90, Extra::kEnumB},
    {0x2581dc, kMusicVolume, &kByteProperty, 0x236b90, Extra::kZero},
    {0x243bf0, 49, &kByteProperty, 0x236b90, Extra::kZero},
    {0x2581c4, 50, &kByteProperty, 0x236b90, Extra::kZero},
    {0x2581a8, kSettingsFloat, &kFloatProperty, 0x236d88, Extra::kNone},
    {0x258188, kTextA, &kTextProperty, 0x229a78, Extra::kNone},
    {0x258168, kTextB, &kTextProperty, 0x229a78, Extra::kNone},
    {0x258148, kMusicFolder, &kTextProperty, 0x229a78, Extra::kNone},
    {0x258134, kPositioning3d, &kBoolProperty, 0x236ce0, Extra::kBitMask},
};

// A new object of `type` in the class being built (outer), named from `text` through the
// name local at [esp]; eax = the object or 0.
uint32_t AllocateNamed(GuestContext* ctx, const ClassRef& type, uint32_t outer, uint32_t text, uint32_t flags,
                       uint32_t ret) {
    CallThiscall(ctx, ret, name_find_or_add, ctx->esp, text, 1u);
    ClassGetInline(ctx, type, ret + 5);
    CallCdecl(ctx, ret + 10, object_allocate, ctx->eax, outer, Stack(ctx, 0), flags, 0u, Read32(kErrorDevice), 0u);
    return ctx->eax;
}

// Appends one name to the enumeration's name array, grown as the engine's arrays grow.
void AppendEnumName(GuestContext* ctx, uint32_t enumeration, uint32_t text, uint32_t ret) {
    const uint32_t array = enumeration + kEnumNames;
    const uint32_t index = Read32(array + 4);
    const uint32_t count = index + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
        CallThiscall(ctx, ret, dyn_array_realloc, array, 4u);
    }
    CallThiscall(ctx, ret + 5, name_find_or_add, Read32(array) + 4 * index, text, 1u);
}

void LogEvent(GuestContext* ctx, uint32_t ret, uint32_t event, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDevice), event, format);
}
}  // namespace
}  // namespace guest

// cdecl (package-name text) -> the class record.
GUEST_FUNCTION(0x131400, class_register_sound_manager) { ClassRegisterInline(ctx, kSoundManagerRow); }

// cdecl () -> the class record: registers the class on first use, then links it to the
// 44-byte parent, the root class and the metaclass. The routine is the getter's few bytes
// before 0x131c10: the registration's call returns to 0x131bf3, and the link's steps stand
// for its call of the class's link after the store of the global, so every call they make
// returns where that call returns, 0x131c00.
GUEST_FUNCTION(0x131be0, class_link_sound_manager) {
    constexpr uint32_t kLinkReturn = 0x131c00;
    const uint32_t global = kSoundManagerClass.global;
    ctx->eax = Read32(global);
    if (ctx->eax != 0) return Ret(ctx);
    Push(ctx, kSoundManagerClass.package);
    Call(ctx, 0x131bf3, class_register_sound_manager);
    ctx->esp += 4;
    Write32(global, ctx->eax);
    ClassLinkParentInline(ctx, global, kObject44c, kLinkReturn);
    ClassGetInline(ctx, kRootClass, kLinkReturn);
    Write32(Read32(global) + 1184, ctx->eax);
    ClassGetInline(ctx, kMetaclass, kLinkReturn);
    Write32(Read32(global) + 36, ctx->eax);
    Call(ctx, kLinkReturn, kObjectsInitialisedGetAt);
    if (ctx->eax != 0) {
        ClassGetInline(ctx, kMetaclass, kLinkReturn);
        ctx->ecx = Read32(global);
        if (ctx->eax == Read32(ctx->ecx + 36)) return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
    }
    ctx->eax = Read32(global);
    return Ret(ctx);
}

// this-call (): the settings enumerations and properties of the class being built.
// Frame: ebx, esi, edi pushed and the name local at [esp]; esi = the object.
GUEST_FUNCTION(0x12fcb0, sound_manager_static_construct) {
    HostGuardEnter(ctx, kStaticConstructName);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ecx);
    ctx->esi = ctx->ecx;
    uint32_t ret = 0x12fcc0;
    uint32_t enumerations[2] = {0, 0};
    for (int e = 0; e < 2; ++e, ret += 0x60) {
        ctx->edi = AllocateNamed(ctx, kEnumerationClass, Read32(ctx->esi + 36), kEnums[e].name_text, 0, ret);
        if (ctx->edi != 0) CallThiscall(ctx, ret + 15, construct_with_empty_array_52, ctx->edi, 0u);
        enumerations[e] = ctx->edi;
        // An enumeration that could not be made gets no names (its array would be at 52).
        for (uint32_t v = 0; v < kEnums[e].value_count && enumerations[e] != 0; ++v)
            AppendEnumName(ctx, enumerations[e], kEnums[e].values[v], ret + 20 + 10 * v);
    }
    for (const PropertyRow& r : kProperties) {
        ctx->edi = AllocateNamed(ctx, *r.type, Read32(ctx->esi + 36), r.name_text, kPropertyObjectFlags, ret);
        if (ctx->edi != 0) {
            CallThiscall(ctx, ret + 15, name_holder_construct, ctx->edi, 0u, r.offset, kPropertyCategory,
                         kPropertyFlags);
            Write32(ctx->edi, r.vtable);
            switch (r.extra) {
                case Extra::kEnumA: Write32(ctx->edi + kPropertyExtra, enumerations[0]); break;
                case Extra::kEnumB: Write32(ctx->edi + kPropertyExtra, enumerations[1]); break;
                case Extra::kBitMask: Write32(ctx->edi + kPropertyExtra, 1); break;
                case Extra::kZero: Write32(ctx->edi + kPropertyExtra, 0); break;
                case Extra::kNone: break;
            }
        }
        ret += 0x40;
    }
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}

// cdecl (memory or 0) -> the object.
GUEST_FUNCTION(0x1313f0, sound_manager_construct) {
    const uint32_t self = Stack(ctx, 4);
    if (self == 0) return Ret(ctx);
    CallThiscall(ctx, 0x1313f8, object_base_construct, self);
    Write32(self + kCommandInterface, kParentInterfaceVtable);
    Write32(self, kManagerVtable);
    Write32(self + kCommandInterface, kCommandVtable);
    constexpr uint32_t kCleared[] = {kInitialised, kDevice, kViewport, kPlayingMusicName, kPlayingMusicName + 4,
                                     kPlayingMusicName + 8, kArmed};
    for (uint32_t o : kCleared) Write32(self + o, 0);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call ().
GUEST_FUNCTION(0x12fc20, sound_manager_destruct) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self, kManagerVtable);
    Write32(self + kCommandInterface, kCommandVtable);
    CallThiscall(ctx, 0x12fc38, object_conditional_destroy, self);
    CallThiscall(ctx, 0x12fc44, wide_string_destroy, self + kPlayingMusicName);
    CallThiscall(ctx, 0x12fc4d, wide_string_destroy, self + kMusicFolder);
    CallThiscall(ctx, 0x12fc56, wide_string_destroy, self + kTextB);
    CallThiscall(ctx, 0x12fc5f, wide_string_destroy, self + kTextA);
    CallThiscall(ctx, 0x12fc66, object44_c_destruct, self);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> this.
GUEST_FUNCTION(0x12fbf0, sound_manager_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x12fbf7, sound_manager_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x12fc06, mem_free_guarded, self, kManagerBytes);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call (). The secondary entry 0x12ecda is the last step, with esi = the object.
namespace guest {
static void object44_c_destruct_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto base;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject44Vtable);
    Write32(ctx->esi + kCommandInterface, kObject44CommandVtable);
    CallThiscall(ctx, 0x12ecd6, object_conditional_destroy, ctx->esi);
base:  // 0x12ecda
    CallThiscall(ctx, 0x12ece0, object_with_second_interface_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x12ecb0, object44_c_destruct) { object44_c_destruct_body(ctx, 0); }
GUEST_ENTRY(0x12ecda, object44_c_destruct_12ecda) { object44_c_destruct_body(ctx, 1); }

// this-call (flags), ret 4 -> this.
GUEST_FUNCTION(0x12ed10, object44_c_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x12ed17, object44_c_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x12ed26, mem_free_guarded, self, kObject44Bytes);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call () -> +44: makes the device, builds the channel pool and becomes the active
// manager.
GUEST_FUNCTION(0x12f3c0, sound_manager_init) {
    HostGuardEnter(ctx, kInitName);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    if (Read32(self + kDevice) != 0)
        CallCdecl(ctx, 0x12f3e9, guest_assert_fail, 0x257e9cu, kSourceFileText, 240u);
    ctx->ecx = Read32(kAllocatorObjectGlobal);
    PushArgs(ctx, kSoundDeviceBytes, kClassAllocTag);
    Call(ctx, 0x12f3fd, VirtualTarget(ctx->ecx, 0));
    if (ctx->eax != 0) CallThiscall(ctx, 0x12f412, sound_device_construct, ctx->eax);
    Write32(self + kDevice, ctx->eax);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x12f42d, guest_assert_fail, 0x257e8cu, kSourceFileText, 244u);
        // The device is used below: should the report return without one, its enabled byte
        // and music level would be written at address 0 + their offsets.
        if (Read32(self + kDevice) == 0)
            FailGuestState(ctx, 0x12f3c0, "sound_manager_init: no memory for the sound device");
    }
    const uint32_t device = Read32(self + kDevice);
    Write8(device + kDeviceEnabled, Read32(self + kPositioning3d) != 0 ? 1 : 0);
    const float level = static_cast<float>(Read8(self + kMusicVolume)) * ReadF32(kMusicVolumeScale);
    CallThiscall(ctx, 0x12f45a, sound_device_set_music_volume, device, F32Word(level));
    for (uint32_t o = 0; o < kChannelCount * kChannelBytes; o += 4) Write32(self + kPool + o, 0);
    for (uint32_t i = 0; i + 1 < kChannelCount; ++i)
        Write32(self + kPool + i * kChannelBytes + kChannelNext, self + kPool + (i + 1) * kChannelBytes);
    Write32(self + kFreeHead, self + kPool);
    Write32(kActiveManager, self);
    Write32(kActiveManagerCopy, self);
    Write32(self + kInitialised, 1);
    Write32(self + kArmed, 0);
    Write32(self + kMusicPauseTimer, 0);
    Write32(self + kMusicEnded, 0);
    LogEvent(ctx, 0x12f4d6, kEventInit, 0x257e5c);
    ctx->eax = Read32(self + kInitialised);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}

// this-call (): stops everything, gives up the device and the active-manager globals. The
// base routine follows once the guard is gone.
GUEST_FUNCTION(0x12ef00, sound_manager_shutdown) {
    HostGuardEnter(ctx, kShutdownName);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    if (Read32(self + kInitialised) != 0) {
        CallThiscall(ctx, 0x12ef1e, VirtualTarget(self, 24), self, 0u);
        Write32(kActiveManager, 0);
        Write32(kActiveManagerCopy, 0);
        if (Read32(self + kDevice) != 0) {
            CallThiscall(ctx, 0x12ef3a, sound_device_shutdown, Read32(self + kDevice));
            Write32(self + kDevice, 0);
        }
        Write32(self + kInitialised, 0);
        LogEvent(ctx, 0x12ef5b, kEventShutdown, 0x257ba4);
    }
    ctx->ecx = self;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return TailCall(ctx, object_destroy_base);
}

// this-call (): keeps the player's settings within their ranges.
GUEST_FUNCTION(0x12f540, sound_manager_clamp_settings) {
    const uint32_t self = ctx->ecx;
    if (Read8(self + kEnumA) > 6) Write8(self + kEnumA, 6);
    if (Read8(self + kEnumB) > 2) Write8(self + kEnumB, 2);
    const float value = ReadF32(self + kSettingsFloat);
    if (value < ReadF32(kSettingsZero)) {
        WriteF32(self + kSettingsFloat, 0.0f);
    } else if (!(value < ReadF32(kSettingsLimit))) {  // a value that is not a number too
        WriteF32(self + kSettingsFloat, 10.0f);
    }
    return Ret(ctx);
}

// this-call () -> the viewport.
GUEST_FUNCTION(0x12f260, sound_manager_get_viewport) {
    ctx->eax = Read32(ctx->ecx + kViewport);
    return Ret(ctx);
}

// this-call (out WideString*), ret 4 -> 1 when text B was copied, else 0.
GUEST_FUNCTION(0x12fbc0, sound_manager_get_text_b) {
    const uint32_t self = ctx->ecx, out = Arg(ctx, 0);
    if (S32(Read32(self + kTextB + 4) - 1) > 0) {
        CallThiscall(ctx, 0x12fbd9, wide_string_assign, out, self + kTextB);
        ctx->eax = 1;
    } else {
        ctx->eax = 0;
    }
    return Ret(ctx, 4);
}

// this-call (value), ret 4: pauses (value > 0) or resumes the music.
GUEST_FUNCTION(0x12f270, sound_manager_pause_music) {
    const uint32_t self = ctx->ecx, value = Arg(ctx, 0);
    HostGuardEnter(ctx, kPauseMusicName);
    const uint32_t device = Read32(self + kDevice);
    if (device != 0 && Read32(device + kDeviceMusic) != 0) {
        const uint32_t music = Read32(device + kDeviceMusic);
        CallThiscall(ctx, 0x12f2a5, VirtualTarget(music, kVoiceSlotPause), music, S32(value) > 0 ? 1u : 0u);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}

// this-call (pause), ret 4: pauses or resumes every voice; resuming restores the volumes.
GUEST_FUNCTION(0x131290, sound_manager_pause_all) {
    const uint32_t self = ctx->ecx, pause = Arg(ctx, 0);
    HostGuardEnter(ctx, kPauseAllName);
    const uint32_t device = Read32(self + kDevice);
    if (device != 0) {
        CallThiscall(ctx, 0x1312b4, sound_device_pause_all, device, pause != 0 ? 1u : 0u);
        if (pause == 0) CallThiscall(ctx, 0x1312c2, sound_manager_reapply_volumes, self);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}

// this-call (owner, sound resource, slot), ret 12 -> a channel, or 0 when the pool is
// empty (logged).
GUEST_FUNCTION(0x12f300, sound_channel_alloc) {
    const uint32_t self = ctx->ecx;
    const uint32_t channel = Read32(self + kFreeHead);
    if (channel == 0) {
        CallCdecl(ctx, 0x12f33e, output_device_logf_event, Read32(kLogDevice), kEventPoolEmpty, 0x257d90u,
                  kChannelCount);
        ctx->eax = 0;
        return Ret(ctx, 12);
    }
    Write32(self + kFreeHead, Read32(channel + kChannelNext));
    Write32(channel + kChannelSlot, Arg(ctx, 2));
    Write8(channel, 0);
    Write32(channel + kChannelOwner, Arg(ctx, 0));
    Write32(channel + kChannelSound, Arg(ctx, 1));
    Write32(channel + kChannelNext, 0);
    ctx->eax = channel;
    return Ret(ctx, 12);
}

namespace guest {
namespace {
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kRadiusStep = 0x238d9c;
constexpr uint32_t kPlaySoundSlot = 30, kPlayFileSlot = 31, kIntegerSlot = 38, kWaveLengthSlot = 39;
constexpr uint32_t kViewerActor = 48, kActorLocation = 620, kActorRadiusCode = 984, kActorVolume = 985;
constexpr ClassRef kSoundResourceClass{0x448394, 0x823b0, 0x7f5d0, 0, 0x230498};
// The stream voice keeps its file name in a 512-byte field: longer names are refused here.
constexpr uint32_t kMaxFileNameChars = 511;
// Frame of the command handler, from esp: the token string, the found object, the setting
// name (50 characters) and the value (25 characters).
constexpr uint32_t kToken = 0, kFound = 12, kSettingName = 16, kSettingValue = 116, kExecFrame = 168;
constexpr uint32_t kSettingNameChars = 50, kSettingValueChars = 25;

// The viewer actor of the manager's viewport, or 0 when there is none.
uint32_t ViewerActor(uint32_t manager) {
    const uint32_t viewport = Read32(manager + kViewport);
    return viewport == 0 ? 0 : Read32(viewport + kViewerActor);
}

uint32_t WideLength(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n <= limit && Read16(text + 2 * n) != 0) ++n;
    return n;
}

// Plays `what` (a file name or a resource) at the viewer through the given play virtual.
void PlayAtViewer(GuestContext* ctx, uint32_t manager, uint32_t actor, uint32_t slot, uint32_t what, uint32_t ret) {
    const float volume = static_cast<float>(Read8(actor + kActorVolume));
    const float radius = static_cast<float>(Read8(actor + kActorRadiusCode) + 1) * ReadF32(kRadiusStep);
    CallThiscall(ctx, ret, VirtualTarget(manager, slot), manager, actor, 0u, what, Read32(actor + kActorLocation),
                 Read32(actor + kActorLocation + 4), Read32(actor + kActorLocation + 8), F32Word(volume),
                 F32Word(radius), 0u, 1u, 0u);
}

// The volume byte that a setting name selects, or 0 for none.
uint32_t SettingByte(GuestContext* ctx, uint32_t manager, uint32_t name, uint32_t ret) {
    struct Setting {
        uint32_t text, offset;
    };
    constexpr Setting kSettings[] = {{0x2583a0, kMusicVolume}, {0x258398, 49}, {0x25838c, 50}};
    for (auto [text, offset] : kSettings) {
        CallCdecl(ctx, ret, wcs_compare_nocase, name, text);
        if (ctx->eax == 0) return manager + offset;
        ret += 0x10;
    }
    return 0;
}
}  // namespace
}  // namespace guest

// this-call on the command interface (address of the command-text pointer, output device),
// ret 8 -> 1 when one of the seven words matched. Words 1 and 2 refuse (and still count as
// handled) when there is no viewer actor; word 1 also refuses a resolved file name too long
// for a stream voice, and a resolution that gives no text at all (the file manager always
// answers with a text; this only keeps the length count off address 0).
GUEST_FUNCTION(0x130710, sound_manager_exec) {
    const uint32_t manager = ctx->ecx - kCommandInterface;
    const uint32_t stream = Arg(ctx, 0), out = Arg(ctx, 1);
    HostGuardEnter(ctx, kExecName);
    Push(ctx, ctx->esi);
    ctx->esi = manager;
    ctx->esp -= kExecFrame;
    const uint32_t frame = ctx->esp;
    for (uint32_t o = 0; o < kExecFrame; o += 4) Write32(frame + o, 0);
    const uint32_t token = frame + kToken;
    auto word = [&](uint32_t text, uint32_t ret) {
        CallCdecl(ctx, ret, parse_command_word, stream, text);
        return ctx->eax != 0;
    };
    auto next_token = [&](uint32_t ret) {
        CallCdecl(ctx, ret, parse_token_to_string, stream, token, 0u);
        return ctx->eax != 0 && S32(Read32(token + 4) - 1) > 0;
    };
    uint32_t handled = 1;
    if (word(0x25854c, 0x130740)) {
        const uint32_t actor = ViewerActor(manager);
        if (!next_token(0x130770) || actor == 0) {
            CallCdecl(ctx, 0x130780, output_device_logf, out, 0x2584f0u);
        } else {
            const uint32_t files = Read32(kFileManagerGlobal);
            CallThiscall(ctx, 0x1307a0, VirtualTarget(files, 19), files, Read32(token), 0u, 2u);
            const uint32_t resolved = ctx->eax;
            if (resolved == 0 || WideLength(resolved, kMaxFileNameChars) > kMaxFileNameChars) {
                CallCdecl(ctx, 0x130780, output_device_logf, out, 0x2584f0u);
            } else {
                CallCdecl(ctx, 0x1307b0, output_device_logf, out, 0x258524u, resolved);
                PlayAtViewer(ctx, manager, actor, kPlayFileSlot, resolved, 0x130820);
            }
        }
    } else if (word(0x2584dc, 0x130840)) {
        ClassGetInline(ctx, kSoundResourceClass, 0x130850);
        CallCdecl(ctx, 0x130870, parse_object_value, Read32(stream), 0x2584ccu, ctx->eax, frame + kFound,
                  0xFFFFFFFFu);
        const uint32_t actor = ViewerActor(manager);
        if (ctx->eax == 0 || actor == 0) {
            CallCdecl(ctx, 0x130880, output_device_logf, out, 0x25847cu);
        } else {
            CallCdecl(ctx, 0x130890, output_device_logf, out, 0x2584a8u);
            PlayAtViewer(ctx, manager, actor, kPlaySoundSlot, Read32(frame + kFound), 0x130900);
        }
    } else if (word(0x258460, 0x130910)) {
        if (!next_token(0x130920)) {
            CallCdecl(ctx, 0x130930, output_device_logf, out, 0x2583fcu);
        } else {
            CallThiscall(ctx, 0x130950, VirtualTarget(manager, kWaveLengthSlot), manager, Read32(token));
            const double seconds = FpuPop(ctx);
            uint64_t bits;
            __builtin_memcpy(&bits, &seconds, 8);
            CallCdecl(ctx, 0x130970, output_device_logf, out, 0x258434u, static_cast<uint32_t>(bits),
                      static_cast<uint32_t>(bits >> 32));
        }
    } else if (word(0x2583e4, 0x1309a0)) {
        CallCdecl(ctx, 0x1309b0, wcs_to_int, Read32(stream));
        CallThiscall(ctx, 0x1309c0, VirtualTarget(manager, kIntegerSlot), manager, ctx->eax);
    } else if (word(0x2583cc, 0x1309d0)) {
        CallCdecl(ctx, 0x1309e0, wcs_to_int, Read32(stream));
        CallThiscall(ctx, 0x1309f0, sound_manager_pause_music, manager, ctx->eax);
    } else if (word(0x2583b8, 0x130a00)) {
        CallCdecl(ctx, 0x130a10, parse_value_text, Read32(stream), 0x2583acu, frame + kSettingName, kSettingNameChars);
        if (ctx->eax != 0) {
            const uint32_t setting = SettingByte(ctx, manager, frame + kSettingName, 0x130a20);
            if (setting != 0) CallCdecl(ctx, 0x130a60, output_device_logf, out, 0x24a720u, Read8(setting));
        }
    } else if (word(0x258378, 0x130a80)) {
        CallCdecl(ctx, 0x130a90, parse_value_text, Read32(stream), 0x2583acu, frame + kSettingName, kSettingNameChars);
        if (ctx->eax != 0) {
            CallCdecl(ctx, 0x130aa0, parse_value_text, Read32(stream), 0x258368u, frame + kSettingValue,
                      kSettingValueChars);
            if (ctx->eax != 0) {
                const uint32_t setting = SettingByte(ctx, manager, frame + kSettingName, 0x130ab0);
                if (setting != 0) {
                    CallCdecl(ctx, 0x130af0, wcs_to_int, frame + kSettingValue);
                    Write8(setting, ctx->eax & 0xFF);
                    CallCdecl(ctx, 0x130b00, output_device_logf, out, 0x24a720u, Read8(setting));
                }
                CallThiscall(ctx, 0x130b10, sound_manager_reapply_volumes, manager);
            }
        }
    } else {
        handled = 0;
    }
    CallThiscall(ctx, 0x130b20, wide_string_destroy, token);
    ctx->esp += kExecFrame;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    ctx->eax = handled;
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x130757, sound_manager_exec_130757);
GUEST_UNTRANSLATED_ENTRY(0x130983, sound_manager_exec_130983);

GUEST_RETHROW_FUNCLET(0x12ef84, sound_manager_shutdown_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12ef98, sound_manager_shutdown_unwind_funclet, 0x257b6c);
GUEST_RETHROW_FUNCLET(0x12f213, sound_manager_create_sample_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12f227, sound_manager_create_sample_unwind_funclet, 0x257bd0);
GUEST_RETHROW_FUNCLET(0x12f2ca, sound_manager_pause_music_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12f2de, sound_manager_pause_music_unwind_funclet, 0x257d54);
GUEST_RETHROW_FUNCLET(0x12f501, sound_manager_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12f515, sound_manager_init_unwind_funclet, 0x257e2c);
GUEST_RETHROW_FUNCLET(0x12f687, sound_manager_prepare_sound_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12f69b, sound_manager_prepare_sound_unwind_funclet, 0x257ee0);
// The routines with several guarded scopes (set voice params, stop voice) place the earlier
// scopes' funclets only 0x11 and 7 bytes apart, too short for the whole rethrow or history
// shape. A 17-byte rethrow ends in a jump to a throw call elsewhere, which one is not
// given: its throw's return address is chosen at its own end. A 7-byte name funclet pushes
// its name and jumps into the routine's last name funclet, whose calls it runs.
GUEST_RETHROW_FUNCLET(0x12f82d, sound_manager_set_voice_params_12f82d_rethrow_funclet, -0x18, -0x14, eax, ecx,
                      0x12f83e);
GUEST_FUNCTION(0x12f83e, sound_manager_set_voice_params_12f83e_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0x12f859, 0x257f68, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x12f845, sound_manager_set_voice_params_12f845_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12f859, sound_manager_set_voice_params_12f859_unwind_funclet, 0x257f28);
GUEST_RETHROW_FUNCLET(0x12f94d, sound_manager_reapply_volumes_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12f961, sound_manager_reapply_volumes_unwind_funclet, 0x257f88);
GUEST_RETHROW_FUNCLET(0x12fa12, sound_manager_stop_voice_12fa12_rethrow_funclet, -0x18, -0x14, eax, ecx, 0x12fa23);
GUEST_FUNCTION(0x12fa23, sound_manager_stop_voice_12fa23_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0x12fa56, 0x25801c, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x12fa2a, sound_manager_stop_voice_12fa2a_rethrow_funclet, -0x18, -0x14, eax, ecx, 0x12fa3b);
GUEST_FUNCTION(0x12fa3b, sound_manager_stop_voice_12fa3b_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0x12fa56, 0x258000, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x12fa42, sound_manager_stop_voice_12fa42_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12fa56, sound_manager_stop_voice_12fa56_unwind_funclet, 0x257fc4);
GUEST_RETHROW_FUNCLET(0x1304ce, sound_manager_static_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1304e2, sound_manager_static_construct_unwind_funclet, 0x2580e8);
GUEST_RETHROW_FUNCLET(0x1306db, sound_wave_file_length_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1306ef, sound_wave_file_length_unwind_funclet, 0x2582e8);
GUEST_RETHROW_FUNCLET(0x130c01, sound_manager_exec_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x130c15, sound_manager_exec_unwind_funclet, 0x258338);
GUEST_RETHROW_FUNCLET(0x130dd2, sound_manager_update_voices_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x130de6, sound_manager_update_voices_unwind_funclet, 0x258568);
GUEST_RETHROW_FUNCLET(0x130efc, sound_manager_release_resource_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x130f10, sound_manager_release_resource_unwind_funclet, 0x2585a8);
GUEST_RETHROW_FUNCLET(0x131062, sound_manager_play_file_131062_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x131076, sound_manager_play_file_131076_unwind_funclet, 0x2586b0);
GUEST_RETHROW_FUNCLET(0x131174, sound_manager_play_file_131174_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x131188, sound_manager_play_file_131188_unwind_funclet, 0x258624);
GUEST_RETHROW_FUNCLET(0x13124a, sound_manager_forget_owner_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x13125e, sound_manager_forget_owner_unwind_funclet, 0x2586cc);
GUEST_RETHROW_FUNCLET(0x1312ed, sound_manager_pause_all_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x131301, sound_manager_pause_all_unwind_funclet, 0x25870c);
GUEST_RETHROW_FUNCLET(0x131659, sound_manager_set_viewport_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x13166d, sound_manager_set_viewport_unwind_funclet, 0x258764);
GUEST_RETHROW_FUNCLET(0x13178b, sound_manager_play_sound_13178b_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x13179f, sound_manager_play_sound_13179f_unwind_funclet, 0x258a68);
GUEST_RETHROW_FUNCLET(0x131a83, sound_manager_play_sound_131a83_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x131a97, sound_manager_play_sound_131a97_unwind_funclet, 0x258908);
GUEST_RETHROW_FUNCLET(0x131ba9, sound_manager_collect_samples_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x131bbd, sound_manager_collect_samples_unwind_funclet, 0x258a80);
GUEST_UNTRANSLATED_ENTRY(0x131bc5, sound_manager_collect_samples_unwind_funclet_131bc5);
GUEST_RETHROW_FUNCLET(0x131edd, sound_manager_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x131ef1, sound_manager_update_unwind_funclet, 0x258c90);
