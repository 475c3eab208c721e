// The platform viewport (300 bytes): its class, constructor and destructor, the opening of
// its render device, its repaint and size, the thin overrides of the base viewport, and
// its console commands.
// The guarded routines' frame handlers have no address here, so their guards are host
// guards that add the routine's name when an exception passes, as their funclets (kept
// here for a frame handler that finds them) do. The class registration's frame handler is
// not known either (row frame handler 0).
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x314b0, localize_in_section_a_wide);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x951b0, object_construct_as_object196_b);
GUEST_EXTERN(0x85050, object296_a_construct);
GUEST_EXTERN(0x85280, object296_a_destruct);
GUEST_EXTERN(0x85300, object296_a_destroy);
GUEST_EXTERN(0x841a0, viewport_begin_render);
GUEST_EXTERN(0x85500, viewport_end_render);
GUEST_EXTERN(0x85600, object296_a_exec_command);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x16e540, cast_to_client_class);
GUEST_EXTERN(0x16e5a0, cast_to_object220);
GUEST_EXTERN(0x16bef0, pad_poll_devices);
GUEST_EXTERN(0x222abd, XGetDevices);
GUEST_EXTERN(0x17e782, sys_get_disk_free_space);
GUEST_EXTERN(0x17ec61, sys_get_drive_volume_name);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17e66f, sys_open_drive_path);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x943f0, object216_create);
GUEST_EXTERN(0x2cbe0, position_saver_construct);
GUEST_EXTERN(0x96ad0, engine_level_package_write);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kEventLine = 760, kRunning = 0x2c5144;
constexpr ClassRef kViewportClass{0x477778, 0x16f050, 0x16dcb0, 0, 0x25e608};
constexpr ClassRef kViewportBaseClass{0x4483ac, 0x838e0, 0x839a0, 0, 0x230498};
constexpr ClassRef kClientClass{0x477724, 0x16dab0, 0x16b440, 0, 0x25e608};
constexpr ClassRef kRenderDeviceBaseClass{0x448560, 0x90620, 0x906e0, 0, 0x230498};
constexpr uint32_t kViewportFile = 0x25f8e0;
constexpr ClassRow kViewportRow{kViewportClass, kViewportBaseClass, kClientClass, 300, 8, 0x25f912, 0x16f040,
                                kNoStaticConstructor, 0, kViewportFile, 74};
constexpr uint32_t kVtable = 0x25f7e8, kOutputVtable = 0x25f7e4, kCommandVtable = 0x25f7e0;
// Viewport fields.
constexpr uint32_t kClient = 24, kOutput = 40, kCommand = 44, kActor = 48, kDevice = 92, kSizeX = 120, kSizeY = 124,
                   kDeviceChanges = 296;
constexpr uint32_t kEngine = 40, kSharedDevice = 76;
constexpr uint32_t kActorMovieByte = 2716, kActorMovieBit = 0x08, kActorDeviceListener = 508;
// Render device slots.
constexpr uint32_t kDeleteSlot = 3, kInitSlot = 25, kSetModeSlot = 27, kReleaseViewportSlot = 28,
                   kNewDeviceSlot = 57, kBusySlot = 101, kEngineDrawSlot = 32;
constexpr uint32_t kRefusedKey = 0x25f8bc, kRefusedPackage = 0x25f8d0, kDeviceClassName = 0x25f960;
// Name texts of the guarded routines.
constexpr uint32_t kOpenDeviceName = 0x25f87c, kInitDeviceName = 0x25f92c, kRepaintName = 0x25f2d4,
                   kOverride0Name = 0x25f2a4, kOverride15Name = 0x25f43c, kOverride1Name = 0x25f470;

void DeleteObject(GuestContext* ctx, uint32_t ret, uint32_t device) {
    CallThiscall(ctx, ret, VirtualTarget(device, kDeleteSlot), device, 1u);
}
}  // namespace
}  // namespace guest

// cdecl (package-name text): the viewport's class record.
GUEST_FUNCTION(0x16f050, class_register_size300) { ClassRegisterInline(ctx, kViewportRow); }
// cdecl (): super (the base viewport class), within (the client class) and class.
GUEST_FUNCTION(0x16dcb0, class_link_init_size300) { ClassLinkInline(ctx, kViewportRow); }

// this-call (): eax = this.
GUEST_FUNCTION(0x16eda0, viewport_construct) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x16edb4, object296_a_construct, self);
    Write32(self + 112, 0);
    Write32(self + 116, 0);
    Write32(self + 176, 0);
    Write32(self + 0, kVtable);
    Write32(self + kOutput, kOutputVtable);
    Write32(self + kCommand, kCommandVtable);
    ctx->eax = self;
    return Ret(ctx);
}

// cdecl (memory, may be 0): the class's internal constructor.
GUEST_FUNCTION(0x16f040, viewport_construct_at) {
    const uint32_t memory = Arg(ctx, 0);
    if (memory == 0) return Ret(ctx);
    ctx->ecx = memory;
    return TailCall(ctx, viewport_construct);
}

// this-call ().
GUEST_FUNCTION(0x16ee30, viewport_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + 0, kVtable);
    Write32(self + kOutput, kOutputVtable);
    Write32(self + kCommand, kCommandVtable);
    CallThiscall(ctx, 0x16ee5a, object_conditional_destroy, self);
    CallThiscall(ctx, 0x16ee63, object296_a_destruct, self);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this; frees the 300 bytes when bit 0 is set.
GUEST_FUNCTION(0x16ee00, viewport_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x16ee0c, viewport_destruct, self);
    if ((flags & 1) != 0) CallCdecl(ctx, 0x16ee1d, mem_free_guarded, self, 300u);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call (device class name, three words not read, flag), ret 20: replaces the render
// device with one of the named class at 640x480, 4 bytes per pixel. The engine's shared
// device is used, never deleted, when the class is its class.
GUEST_FUNCTION(0x16ee90, viewport_open_render_device) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), flag = Arg(ctx, 4);
    HostGuardEnter(ctx, kOpenDeviceName);
    const uint32_t shared = Read32(Read32(Read32(self + kClient) + kEngine) + kSharedDevice);
    const uint32_t old = Read32(self + kDevice);
    if (old != 0 && old != shared) {
        CallThiscall(ctx, 0x16eecb, VirtualTarget(old, kReleaseViewportSlot), old, self);
        if (Read32(self + kDevice) != 0) DeleteObject(ctx, 0x16eedc, Read32(self + kDevice));
        Write32(self + kDevice, 0);
    }
    ClassGetInline(ctx, kRenderDeviceBaseClass, 0x16eef0);
    CallCdecl(ctx, 0x16ef1c, class_static_load, ctx->eax, 0u, name, 0u, 0u, 0u);
    const uint32_t loaded = ctx->eax;
    if (loaded == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 20);
    }
    Write32(self + kDeviceChanges, Read32(self + kDeviceChanges) + 1);
    if (loaded == Read32(shared + 36)) {
        Write32(self + kDevice, shared);
    } else {
        CallCdecl(ctx, 0x16ef4d, object_construct_as_object196_b, loaded, self, 0u, 0u);
        Write32(self + kDevice, ctx->eax);
        CallThiscall(ctx, 0x16ef6c, VirtualTarget(ctx->eax, kInitSlot), ctx->eax, self, 640u, 480u, 4u, flag);
    }
    const uint32_t device = Read32(self + kDevice);
    CallThiscall(ctx, 0x16ef88, VirtualTarget(device, kSetModeSlot), device, self, 640u, 480u, 4u, flag);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x16ef9f, localize_in_section_a_wide, kRefusedKey, kRefusedPackage, 0u);
        CallCdecl(ctx, 0x16efb2, output_device_logf_event, Read32(kLogDevice), kEventLine, ctx->eax);
        const uint32_t refused = Read32(self + kDevice);
        if (refused != shared && refused != 0) DeleteObject(ctx, 0x16efc5, refused);
        Write32(self + kDevice, 0);
    } else if (Read32(kRunning) != 0) {
        const uint32_t listener = Read32(Read32(self + kActor) + kActorDeviceListener);
        CallThiscall(ctx, 0x16efe8, VirtualTarget(listener, kNewDeviceSlot), listener,
                     Read32(Read32(self + kDevice) + 108));
    }
    Write32(self + kDeviceChanges, Read32(self + kDeviceChanges) - 1);
    HostGuardLeave(ctx);
    return Ret(ctx, 20);
}
GUEST_RETHROW_FUNCLET(0x16f00a, viewport_open_render_device_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16f01e, viewport_open_render_device_unwind_funclet, 0x25f87c);

// this-call (six words, the third and fourth passed on), ret 24: opens the viewport's
// device of the class named in the image; a failure ends in the last assertion.
GUEST_FUNCTION(0x16f110, viewport_init_render_device) {
    const uint32_t self = ctx->ecx, w3 = Arg(ctx, 2), w4 = Arg(ctx, 3);
    HostGuardEnter(ctx, kInitDeviceName);
    if (Read32(self + kActor) == 0) CallCdecl(ctx, 0x16f13c, guest_assert_fail, 0x240380u, kViewportFile, 368u);
    if (Read32(self + kDeviceChanges) != 0)
        CallCdecl(ctx, 0x16f159, guest_assert_fail, 0x25f9a8u, kViewportFile, 369u);
    CallThiscall(ctx, 0x16f172, viewport_open_render_device, self, kDeviceClassName, w3, w4, 0xFFFFFFFFu, 1u);
    if (Read32(self + kDevice) == 0) CallCdecl(ctx, 0x16f18f, guest_assert_fail, 0x245844u, kViewportFile, 372u);
    HostGuardLeave(ctx);
    return Ret(ctx, 24);
}
GUEST_RETHROW_FUNCLET(0x16f1c2, viewport_init_render_device_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16f1d6, viewport_init_render_device_unwind_funclet, 0x25f92c);

// this-call (flag), ret 4: the engine draws the viewport unless the device is busy or a
// movie owns the screen. The device at +92 is asked as the game asks it, also when none is
// open (the opening's assertion stops the game before a frame without one).
GUEST_FUNCTION(0x16de40, viewport_repaint) {
    const uint32_t self = ctx->ecx, flag = Arg(ctx, 0);
    HostGuardEnter(ctx, kRepaintName);
    const uint32_t device = Read32(self + kDevice);
    CallThiscall(ctx, 0x16de6b, VirtualTarget(device, kBusySlot), device, 0u);
    if (ctx->eax == 0 && (Read8(Read32(self + kActor) + kActorMovieByte) & kActorMovieBit) == 0) {
        const uint32_t engine = Read32(Read32(self + kClient) + kEngine);
        CallThiscall(ctx, 0x16de9b, VirtualTarget(engine, kEngineDrawSlot), engine, self, flag, 0u, 0u);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16deb1, viewport_repaint_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16dec5, viewport_repaint_unwind_funclet, 0x25f2d4);

// this-call (w1, x, y, w4), ret 16: eax = 1.
GUEST_FUNCTION(0x16e520, viewport_set_size) {
    Write32(ctx->ecx + kSizeX, Arg(ctx, 1));
    Write32(ctx->ecx + kSizeY, Arg(ctx, 2));
    ctx->eax = 1;
    return Ret(ctx, 16);
}

// The thin overrides of the base viewport class.
GUEST_FUNCTION(0x16ddc0, viewport_override_16ddc0) {
    HostGuardEnter(ctx, kOverride0Name);
    Call(ctx, 0x16dddf, object296_a_destroy);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x16ddfe, viewport_override_16ddc0_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16de12, viewport_override_16ddc0_unwind_funclet, 0x25f2a4);

// this-call (fifteen words: three 16-byte blocks and three words), ret 60.
GUEST_FUNCTION(0x16e3c0, viewport_override_16e3c0) {
    HostGuardEnter(ctx, kOverride15Name);
    // Each push finds the next argument down at the same distance above it.
    for (uint32_t i = 0; i < 15; ++i) Push(ctx, Read32(ctx->esp + kHostGuardBytes + 4 * 15));
    Call(ctx, 0x16e44d, viewport_begin_render);
    HostGuardLeave(ctx);
    return Ret(ctx, 60);
}
GUEST_RETHROW_FUNCLET(0x16e46f, viewport_override_16e3c0_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16e483, viewport_override_16e3c0_unwind_funclet, 0x25f43c);

// this-call (one word), ret 4.
GUEST_FUNCTION(0x16e4a0, viewport_override_16e4a0) {
    const uint32_t word = Arg(ctx, 0);
    HostGuardEnter(ctx, kOverride1Name);
    CallStdcall(ctx, 0x16e4c6, viewport_end_render, word);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x16e4e4, viewport_override_16e4a0_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16e4f8, viewport_override_16e4a0_unwind_funclet, 0x25f470);

GUEST_FUNCTION(0x16de30, viewport_override_16de30) { return Ret(ctx); }

// ---------------------------------------------------------------------------
// Console commands. The command text is player input: it is scanned within its own
// terminator, and numbers that do not parse give 0.
namespace guest {
namespace {
constexpr uint32_t kFileManager = 0x2961a4, kConfig = 0x2c2f00;
constexpr uint32_t kGamepadType = 0x221cc0, kSecondType = 0x221d30;
constexpr uint32_t kWordSize = 0x25f78c, kWordA = 0x25f754, kWordB = 0x25f72c, kWordDevice = 0x25f6fc,
                   kWordC = 0x25f6ec, kWordResolution = 0x25f6cc, kWordPassOn = 0x234d30, kWordPads = 0x25f658,
                   kWordFreeSpace = 0x25f638, kWordSaveBlocks = 0x25f524, kWordDriveName = 0x25f4e8,
                   kWordRestart = 0x25f4c4;
constexpr uint32_t kSizeFormat = 0x25f780, kTextA = 0x25f74c, kTextC = 0x25f6dc, kPassOnFormat = 0x25f670,
                   kNoDriveText = 0x25f548, kFreeLogFormat = 0x25f5f0, kFreeFormat = 0x25f5e4,
                   kFreeFailedFormat = 0x25f558, kSaveLogFormat = 0x25f4fc, kBlocksFormat = 0x24a720;
constexpr uint32_t kConfigSection = 0x23173c, kConfigKey = 0x249830, kConfigOn = 0x22f9a0, kEmptyText = 0x2298a8;
constexpr uint32_t kConfigTextSlot = 5, kDriveGetSlot = 13, kDriveReleaseSlot = 14, kSizeOfSlot = 20,
                   kFlipFlagSlot = 24;
constexpr uint32_t kPadInserted = 1312, kPadRemoved = 1316, kSecondInserted = 1320, kSecondRemoved = 1324;
// Frame: the cursor, the status line, the two 64-bit counts, the drive name, the drive
// path and the launch record.
constexpr uint32_t kCursor = 0, kStatus = 4, kFreeBytes = 40, kTotalBytes = 48, kDriveName = 56, kDrivePath = 124,
                   kLaunch = 188, kLaunchBytes = 3072, kFrameBytes = kLaunch + kLaunchBytes;
// A bound on the host scans of the command text, far past any console line, so that a
// text without its terminator ends the scan instead of running on through guest memory.
constexpr uint32_t kScanLimit = 0x10000;
constexpr uint32_t kExecCommandName = 0x25f49c;

// The first `c` in the wide text, or 0 (the text ends at its terminator).
uint32_t FindChar(uint32_t text, uint16_t c) {
    for (uint32_t i = 0; i < kScanLimit; ++i) {
        const uint16_t ch = Read16(text + 2 * i);
        if (ch == 0) return 0;
        if (ch == c) return text + 2 * i;
    }
    return 0;
}
// The first 'x', or when there is none the first 'X'.
uint32_t FindSeparator(uint32_t text) {
    const uint32_t at = FindChar(text, 'x');
    return at != 0 ? at : FindChar(text, 'X');
}
// The terminator of the wide text: an empty text inside the command's own buffer.
uint32_t EndOf(uint32_t text) {
    uint32_t i = 0;
    while (i < kScanLimit && Read16(text + 2 * i) != 0) ++i;
    return text + 2 * i;
}

uint32_t IntOf(GuestContext* ctx, uint32_t ret, uint32_t text) {
    CallCdecl(ctx, ret, wcs_to_int, text);
    return ctx->eax;
}

// The configuration's save-location text is set and is the "on" text.
bool ConfigSaysOn(GuestContext* ctx, uint32_t ret) {
    const uint32_t config = Read32(kConfig);
    CallThiscall(ctx, ret, VirtualTarget(config, kConfigTextSlot), config, kConfigSection, kConfigKey, 0u);
    const uint32_t text = ctx->eax;
    if (text == 0 || Read16(text) == 0) return false;
    CallCdecl(ctx, ret + 0x10, wcs_compare_nocase, text, kConfigOn);
    return ctx->eax == 0;
}

void Print(GuestContext* ctx, uint32_t ret, uint32_t out, uint32_t text) {
    CallThiscall(ctx, ret, output_device_log, out, text);
}

// Answer of the save-blocks command: 5 when the configuration says so, else the blocks of
// a package save measured now (0 without the 220-byte engine).
uint32_t SaveBlocks(GuestContext* ctx, uint32_t client) {
    if (ConfigSaysOn(ctx, 0x16e9d0)) return 5;
    uint32_t answer = 0;
    CallCdecl(ctx, 0x16e9f5, cast_to_object220, Read32(client + 40));
    const uint32_t engine = ctx->eax;
    if (engine == 0) return answer;
    Call(ctx, 0x16ea02, object_transient_package_get);
    CallCdecl(ctx, 0x16ea13, object216_create, 0xD8u, ctx->eax, 0u, 0u);
    const uint32_t block = ctx->eax;
    if (block == 0) return answer;
    CallThiscall(ctx, 0x16ea31, position_saver_construct, block, Read32(Read32(engine + 104) + 24), kEmptyText, 1u);
    const uint32_t report = ctx->eax;
    if (report == 0) return answer;
    CallThiscall(ctx, 0x16ea43, engine_level_package_write, engine, report);
    const uint32_t file_text = Read32(report + 212) + 48;
    CallCdecl(ctx, 0x16ea62, output_device_logf_event, Read32(kLogDevice), kEventLine, kSaveLogFormat, file_text);
    const uint32_t fm = Read32(kFileManager);
    CallThiscall(ctx, 0x16ea7a, VirtualTarget(fm, kSizeOfSlot), fm, file_text);
    answer = static_cast<uint32_t>((S32(ctx->eax + 16383)) / 16384 + 1);
    DeleteObject(ctx, 0x16ea9b, report);  // slot 3 with 1: the same delete
    return answer;
}
}  // namespace
}  // namespace guest

// this-call = viewport +44 (command text, output device), ret 8: eax = 1 when handled.
GUEST_FUNCTION(0x16e600, platform_exec_command) {
    const uint32_t self = ctx->ecx, command = Arg(ctx, 0), out = Arg(ctx, 1);
    const uint32_t viewport = self - kCommand;
    HostGuardEnter(ctx, kExecCommandName);
    CallThiscall(ctx, 0x16e635, object296_a_exec_command, self, command, out);
    if (ctx->eax != 0) {
        HostGuardLeave(ctx);
        ctx->eax = 1;
        return Ret(ctx, 8);
    }
    ctx->esp -= kFrameBytes;
    const uint32_t frame = ctx->esp;
    Write32(frame + kCursor, command);
    auto word = [&](uint32_t ret, uint32_t text) {
        CallCdecl(ctx, ret, parse_command_word, frame + kCursor, text);
        return ctx->eax != 0;
    };
    uint32_t result = 1;
    if (word(0x16e65a, kWordSize)) {
        CallCdecl(ctx, 0x16e67c, output_device_logf, out, kSizeFormat, Read32(viewport + kSizeX),
                  Read32(viewport + kSizeY));
    } else if (word(0x16e68d, kWordA)) {
        CallCdecl(ctx, 0x16e69e, output_device_logf, out, kTextA);
    } else if (word(0x16e6af, kWordB)) {
        Print(ctx, 0x16e6bc, out, kTextA);
    } else if (word(0x16e6cd, kWordDevice)) {
        const uint32_t device_class = Read32(Read32(viewport + kDevice) + 36);
        CallThiscall(ctx, 0x16e6e2, object_path_name, device_class, 0u, 0u);
        Print(ctx, 0x16e6ef, out, ctx->eax);
    } else if (word(0x16e700, kWordC)) {
        Print(ctx, 0x16e70d, out, kTextC);
    } else if (word(0x16e71e, kWordResolution)) {
        const uint32_t rest = Read32(frame + kCursor);
        const uint32_t x = IntOf(ctx, 0x16e732, rest);
        const uint32_t first = FindSeparator(rest);
        const uint32_t after_first = first != 0 ? first + 2 : EndOf(rest);
        const uint32_t y = IntOf(ctx, 0x16e779, after_first);
        const uint32_t second = first != 0 ? FindSeparator(after_first) : 0;
        const uint32_t depth = IntOf(ctx, 0x16e7b5, second != 0 ? second + 2 : EndOf(rest));
        const uint32_t bytes = static_cast<uint32_t>(S32(depth) / 8);
        if (x != 0 && y != 0) {
            Write32(viewport + kDeviceChanges, Read32(viewport + kDeviceChanges) + 1);
            CallThiscall(ctx, 0x16e7e4, VirtualTarget(viewport, kFlipFlagSlot), viewport);
            const uint32_t device = Read32(viewport + kDevice);
            CallThiscall(ctx, 0x16e802, VirtualTarget(device, kSetModeSlot), device, viewport, x, y, bytes, ctx->eax);
            Write32(viewport + kDeviceChanges, Read32(viewport + kDeviceChanges) - 1);
        }
    } else if (word(0x16e81a, kWordPassOn)) {
        CallCdecl(ctx, 0x16e82b, output_device_logf, out, kPassOnFormat);
        result = 0;
    } else if (word(0x16e83c, kWordPads)) {
        CallCdecl(ctx, 0x16e849, cast_to_client_class, Read32(viewport + kClient));
        const uint32_t client = ctx->eax;
        CallThiscall(ctx, 0x16e852, pad_poll_devices, client);
        CallStdcall(ctx, 0x16e85c, XGetDevices, kGamepadType);
        const uint32_t gamepads = ctx->eax;
        CallStdcall(ctx, 0x16e868, XGetDevices, kSecondType);
        const uint32_t second = ctx->eax;
        const uint32_t line = frame + kStatus;
        for (uint32_t i = 0; i < 18; ++i) Write16(line + 2 * i, 0);
        for (uint32_t p = 0; p < 4; ++p) {
            Write16(line + 2 * p, '0' + (gamepads >> p & 1));
            Write16(line + 2 * (4 + 2 * p), '0' + (second >> p & 1));
            Write16(line + 2 * (5 + 2 * p), '0' + (second >> (p + 16) & 1));
        }
        // Two digits after the terminator, never printed.
        Write16(line + 2 * 16,
                Read32(client + kPadInserted) != 0 || Read32(client + kSecondInserted) != 0 ? '1' : '0');
        Write16(line + 2 * 17, Read32(client + kPadRemoved) != 0 || Read32(client + kSecondRemoved) != 0 ? '1' : '0');
        CallCdecl(ctx, 0x16e907, output_device_logf, out, line);
    } else if (word(0x16e918, kWordFreeSpace)) {
        const uint32_t n = IntOf(ctx, 0x16e92a, Read32(frame + kCursor));
        const uint32_t fm = Read32(kFileManager);
        const uint32_t path = frame + kDrivePath;
        CallThiscall(ctx, 0x16e940, VirtualTarget(fm, kDriveGetSlot), fm, n, path);
        if (ctx->eax == 0) {
            Print(ctx, 0x16e94f, out, kNoDriveText);
        } else {
            CallCdecl(ctx, 0x16e95b, wide_to_ansi_temp, path);
            CallStdcall(ctx, 0x16e970, sys_get_disk_free_space, ctx->eax, frame + kFreeBytes, frame + kTotalBytes, 0u);
            if (ctx->eax != 0) {
                // Each count goes to the formats as one word: the low word of the shifted
                // 64-bit value.
                const uint32_t free_blocks = static_cast<uint32_t>(Read64(frame + kFreeBytes) >> 14);
                const uint32_t total_blocks = static_cast<uint32_t>(Read64(frame + kTotalBytes) >> 14);
                CallCdecl(ctx, 0x16e99a, output_device_logf_event, Read32(kLogDevice), kEventLine, kFreeLogFormat,
                          path, free_blocks, total_blocks);
                CallCdecl(ctx, 0x16e9ad, output_device_logf, out, kFreeFormat, free_blocks, total_blocks);
            } else {
                Call(ctx, 0x16e9b5, last_error_get);
                CallCdecl(ctx, 0x16e9c6, output_device_logf_event, Read32(kLogDevice), kEventLine, kFreeFailedFormat,
                          n, path, ctx->eax);
                Print(ctx, 0x16e9cb, out, kNoDriveText);
            }
            CallThiscall(ctx, 0x16e9cd, VirtualTarget(fm, kDriveReleaseSlot), fm, n);
        }
    } else if (word(0x16e9ce, kWordSaveBlocks)) {
        const uint32_t answer = SaveBlocks(ctx, Read32(viewport + kClient));
        CallCdecl(ctx, 0x16eab4, output_device_logf, out, kBlocksFormat, answer);
    } else if (word(0x16eac5, kWordDriveName)) {
        const uint32_t name = frame + kDriveName;
        for (uint32_t i = 0; i < 33; ++i) Write16(name + 2 * i, 0);
        const uint32_t n = IntOf(ctx, 0x16eae4, Read32(frame + kCursor));
        const uint32_t fm = Read32(kFileManager);
        CallThiscall(ctx, 0x16eafa, VirtualTarget(fm, kDriveGetSlot), fm, n, frame + kDrivePath);
        if (ctx->eax != 0) {
            CallStdcall(ctx, 0x16eb12, sys_get_drive_volume_name, Read32(frame + kDrivePath), name, 33u);
            CallThiscall(ctx, 0x16eb20, VirtualTarget(fm, kDriveReleaseSlot), fm, n);
        }
        Print(ctx, 0x16eb2d, out, name);
    } else if (word(0x16eb3e, kWordRestart)) {
        const uint32_t launch = frame + kLaunch;
        Write32(launch + 0, 2);
        Write32(launch + 4, 0);
        Write32(launch + 8, 0x55);
        Write32(launch + 12, ConfigSaysOn(ctx, 0x16eb60) ? 5 : 150);
        CallStdcall(ctx, 0x16eba2, sys_open_drive_path, 0u, launch);
    } else {
        result = 0;
    }
    ctx->esp += kFrameBytes;
    HostGuardLeave(ctx);
    ctx->eax = result;
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x16ecc6, platform_exec_command_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16ecda, platform_exec_command_unwind_funclet, 0x25f49c);
