// The memory-unit class driver's device side and drive mounting: the free list of device
// extensions, creating a unit's device (default control and two bulk endpoints opened),
// closing it again step by step through request completions, and mounting a unit as the
// drive letter 'F' + 2 x port + slot mapped to the game's folder on it.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x2246ee, usb_submit_request);
GUEST_EXTERN(0x2243d4, usb_status_to_ntstatus);
GUEST_EXTERN(0x224af2, usb_device_release);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x182d14, sys_map_drive_to_folder);
GUEST_EXTERN(0x17eb65, sys_unmount_drive);
GUEST_EXTERN(0x223b54, usb_mu_take_extension);
GUEST_EXTERN(0x223b6f, usb_mu_release_extension);
GUEST_EXTERN(0x223c2d, usb_mu_close_step);
GUEST_EXTERN(0x223cff, usb_mu_start_close);
GUEST_EXTERN(0x223d4e, usb_mu_remove);
GUEST_EXTERN(0x223dbb, usb_mu_create);

using namespace guest::usb;

namespace guest {
namespace {
// Driver globals.
constexpr uint32_t kUnitTable = 0x47c9a4, kFreeExtensions = 0x479998, kMountedMask = 0x47c9ac,
                   kXLetter = 0x47c9a8;
constexpr uint32_t kDriverDispatch = 0x221d74;
constexpr uint32_t kKernelServedSlots[] = {0, 1, 4, 5, 6, 7, 8, 9, 12, 13};
// Image data: the format texts of the device name, the drive link and the title id; the
// image header's certificate address (title id at +8, title name at +12).
constexpr uint32_t kDeviceNameFormat = 0x22938c, kLinkFormat = 0x263368, kTitleIdFormat = 0x263360,
                   kCertificateWord = 0x10118;
// Kernel import slots.
constexpr uint32_t kImportInvalidRequest = 0x22949c, kImportErrorFromStatus = 0x2293c4,
                   kImportInitAnsi = 0x2293e8, kImportDismountByName = 0x2294f0, kImportCreateFile = 0x229448,
                   kImportFsControl = 0x229440, kImportClose = 0x229420, kImportDeleteLink = 0x2294c0;

// UsbMuSlot (12 bytes per port and slot).
constexpr uint32_t kSlotDevice = 0, kSlotFirstEndpoint = 5, kSlotSecondEndpoint = 6, kSlotExtension = 8;
// UsbMuExtension (368 bytes).
constexpr uint32_t kExtIndex = 4, kExtLink = 8, kExtFlags = 12, kExtFirstHandle = 32, kExtSecondHandle = 36,
                   kExtTimer = 112, kExtDpc = 152, kExtRequest = 184, kExtCloseRequest = 272, kExtEvent = 300;
constexpr uint32_t kExtClearFrom = 16, kExtClearBytes = 352;
constexpr uint32_t kFlagRemovalWaits = 1u << 0, kFlagReleaseDevice = 1u << 1, kFlagIdle = 1u << 2,
                   kFlagDefaultOpen = 1u << 16, kFlagFirstOpen = 1u << 17, kFlagSecondOpen = 1u << 18,
                   kFlagClosing = 1u << 19;
constexpr uint32_t kCancelRequestsDpc = 0x226112, kCloseStep = 0x223c2d;

constexpr uint32_t kNoExtension = 0xC0000017, kNoUnit = 0xC000009D;
constexpr uint32_t kAlreadyMounted = 85, kNotMounted = 15;

// The unit's entry in the table.
uint32_t UnitSlot(uint32_t port, uint32_t slot) { return Read32(kUnitTable) + (2 * port + slot) * 12; }
// The drive letter of a port and slot and its bit in the mounted mask.
uint32_t DriveLetter(uint32_t port, uint32_t slot) { return ('F' + 2 * port + slot) & 0xff; }
uint32_t DriveBit(uint32_t letter) { return Shl(1u, letter - 'F'); }

uint32_t Kernel(GuestContext* ctx, uint32_t ret, uint32_t import, auto... args) {
    CallStdcall(ctx, ret, Read32(import), static_cast<uint32_t>(args)...);
    return ctx->eax;
}

// The drive's link name as a counted string: its text formatted into `text`.
void LinkName(GuestContext* ctx, uint32_t ret, uint32_t record, uint32_t text, uint32_t letter) {
    CallCdecl(ctx, ret, crt_sprintf, text, kLinkFormat, letter);
    Kernel(ctx, ret + 12, kImportInitAnsi, record, text);
}

// Opens an endpoint of the unit with the extension's first request: the status.
uint32_t OpenEndpoint(GuestContext* ctx, uint32_t ret, uint32_t unit, uint32_t request, uint32_t code,
                      uint32_t endpoint_address) {
    Write8(request + kReqLength, 32);
    Write8(request + kReqCode, code);
    Write32(request + kReqCompletion, 0);
    if (code == 2) {
        Write8(request + kReqEndpointAddress, endpoint_address);
        Write8(request + kReqTransferType, 2);  // bulk
        Write8(request + kReqInterval, 0);
        Write16(request + kReqMaxPacket, 64);
    }
    ctx->ecx = Read32(unit + kSlotDevice);
    CallStdcall(ctx, ret, usb_submit_request, request);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// () -> eax = a free extension (link and flags cleared), or 0 when none is left.
GUEST_FUNCTION(0x223b54, usb_mu_take_extension) {
    const uint32_t extension = Read32(kFreeExtensions);
    if (extension != 0) {
        Write32(kFreeExtensions, Read32(extension + kExtLink));
        Write32(extension + kExtLink, 0);
        Write32(extension + kExtFlags, 0);
    }
    ctx->eax = extension;
    return Ret(ctx);
}

// stdcall (extension), ret 4: cleared from +16, idle, on the free list.
GUEST_FUNCTION(0x223b6f, usb_mu_release_extension) {
    const uint32_t extension = Arg(ctx, 0);
    std::memset(GuestPtr(extension + kExtClearFrom), 0, kExtClearBytes);
    Write32(extension + kExtFlags, kFlagIdle);
    Write32(extension + kExtLink, Read32(kFreeExtensions));
    Write32(kFreeExtensions, extension);
    return Ret(ctx, 4);
}

// Completion routine (request, extension), ret 8: closes the next open endpoint with the
// extension's close request (this routine its completion), and after the last one wakes
// a waiting removal and releases the unit's device when asked.
GUEST_FUNCTION(0x223c2d, usb_mu_close_step) {
    const uint32_t extension = Arg(ctx, 1), unit = Read32(extension + kExtLink);
    const uint32_t request = extension + kExtCloseRequest;
    uint32_t flags = Read32(extension + kExtFlags);
    auto close = [&](uint32_t code, uint32_t flag, uint32_t handle_field, uint32_t ret) {
        Write8(request + kReqLength, 28);
        Write8(request + kReqCode, code);
        Write32(request + kReqCompletion, kCloseStep);
        Write32(request + kReqContext, extension);
        if (handle_field != 0) {
            Write32(request + kReqEndpoint, Read32(extension + handle_field));
            Write32(extension + handle_field, 0);
        }
        Write32(extension + kExtFlags, flags & ~flag);
        ctx->ecx = Read32(unit + kSlotDevice);
        CallStdcall(ctx, ret, usb_submit_request, request);
    };
    if ((flags & kFlagSecondOpen) != 0) {
        close(0x43, kFlagSecondOpen, kExtSecondHandle, 0x223c8a);
    } else if ((flags & kFlagFirstOpen) != 0) {
        close(0x43, kFlagFirstOpen, kExtFirstHandle, 0x223ca8);
    } else if ((flags & kFlagDefaultOpen) != 0) {
        close(0xC3, kFlagDefaultOpen, 0, 0x223cc2);
    } else {
        flags &= ~(kFlagDefaultOpen | kFlagFirstOpen | kFlagSecondOpen | kFlagClosing);
        Write32(extension + kExtFlags, flags);
        Write32(extension + kExtLink, 0);
        if ((flags & kFlagRemovalWaits) != 0) {
            Write32(unit + kSlotExtension, 0);
            Kernel(ctx, 0x223ce0, kImportSetEvent, extension + kExtEvent, 0u, 0u);
            Write32(extension + kExtFlags, Read32(extension + kExtFlags) & ~kFlagRemovalWaits);
        }
        flags = Read32(extension + kExtFlags);
        if ((flags & kFlagReleaseDevice) != 0) {
            ctx->ecx = Read32(unit + kSlotDevice);
            Call(ctx, 0x223cf4, usb_device_release);
            Write32(unit + kSlotDevice, 0);
            Write32(extension + kExtFlags, (Read32(extension + kExtFlags) & ~(kFlagReleaseDevice | kFlagIdle)) | kFlagIdle);
        }
    }
    return Ret(ctx, 8);
}

// ecx = extension: starts closing its endpoints, once.
GUEST_FUNCTION(0x223cff, usb_mu_start_close) {
    const uint32_t extension = ctx->ecx, flags = Read32(extension + kExtFlags);
    if ((flags & kFlagClosing) == 0) {
        Write32(extension + kExtFlags, flags | kFlagClosing);
        CallStdcall(ctx, 0x223d48, usb_mu_close_step, 0u, extension);
    }
    return Ret(ctx);
}

// stdcall (port, slot), ret 8: closes a live unit device and waits until its last close
// step has run, then frees the extension. With no unit table (the stack never started)
// it returns at once, and a slot without an extension frees nothing, so that page 0 is
// never written.
GUEST_FUNCTION(0x223d4e, usb_mu_remove) {
    const uint32_t port = Arg(ctx, 0), slot = Arg(ctx, 1);
    if (Read32(kUnitTable) == 0) return Ret(ctx, 8);
    const uint32_t unit = UnitSlot(port, slot);
    const uint32_t level = RaiseIrql(ctx, 0x223d66);
    const uint32_t extension = Read32(unit + kSlotExtension);
    if (extension != 0 && Read32(extension + kExtLink) != 0) {
        Write32(extension + kExtFlags, Read32(extension + kExtFlags) | kFlagRemovalWaits);
        ctx->ecx = extension;
        Call(ctx, 0x223d84, usb_mu_start_close);
        LowerIrql(ctx, 0x223d8c, level);
        WaitForObject(ctx, 0x223d9a, extension + kExtEvent);
    } else {
        Write32(unit + kSlotExtension, 0);
        LowerIrql(ctx, 0x223da6, level);
    }
    if (extension != 0) CallStdcall(ctx, 0x223db4, usb_mu_release_extension, extension);
    return Ret(ctx, 8);
}

// stdcall (port, slot, device-name string), ret 12 -> eax = kernel status: takes an
// extension for the unit, opens its default control endpoint and its two bulk endpoints,
// and prints the device's name; a failure removes the device again.
GUEST_FUNCTION(0x223dbb, usb_mu_create) {
    const uint32_t port = Arg(ctx, 0), slot = Arg(ctx, 1), name = Arg(ctx, 2);
    const uint32_t unit = UnitSlot(port, slot);
    const uint32_t level = RaiseIrql(ctx, 0x223dd2);
    Call(ctx, 0x223dd8, usb_mu_take_extension);
    const uint32_t extension = ctx->eax;
    uint32_t status = 0;
    if (extension == 0) {
        status = kNoExtension;
    } else if (Read32(unit + kSlotDevice) == 0) {
        CallStdcall(ctx, 0x223dec, usb_mu_release_extension, extension);
        status = kNoUnit;
    } else {
        Write32(unit + kSlotExtension, extension);
        Write32(extension + kExtLink, unit);
        Kernel(ctx, 0x223e16, kImportInitDpc, extension + kExtDpc, kCancelRequestsDpc, extension);
        Kernel(ctx, 0x223e22, kImportInitTimer, extension + kExtTimer, 0u);
        InitNotificationEvent(extension + kExtEvent);
        const uint32_t request = extension + kExtRequest, flags = extension + kExtFlags;
        status = OpenEndpoint(ctx, 0x223e5a, unit, request, 0x82, 0);
        if (status == 0) {
            Write32(flags, Read32(flags) | kFlagDefaultOpen);
            status = OpenEndpoint(ctx, 0x223ea2, unit, request, 2, Read8(unit + kSlotFirstEndpoint));
        }
        if (status == 0) {
            Write32(extension + kExtFirstHandle, Read32(request + kReqEndpoint));
            Write32(flags, Read32(flags) | kFlagFirstOpen);
            status = OpenEndpoint(ctx, 0x223eda, unit, request, 2, Read8(unit + kSlotSecondEndpoint));
        }
        if (status == 0) {
            Write32(flags, Read32(flags) | kFlagSecondOpen);
            Write32(extension + kExtSecondHandle, Read32(request + kReqEndpoint));
        } else {
            CallStdcall(ctx, 0x223ef4, usb_status_to_ntstatus, status);
            status = ctx->eax;
        }
    }
    LowerIrql(ctx, 0x223f00, level);
    if (status < 0xC0000000) {
        Write16(name, 12);
        CallCdecl(ctx, 0x223f2c, crt_sprintf, Read32(name + 4), kDeviceNameFormat, Read32(extension + kExtIndex));
    } else {
        CallStdcall(ctx, 0x223f3e, usb_mu_remove, port, slot);
    }
    ctx->eax = status;
    return Ret(ctx, 12);
}

// (): the driver object's dispatch slots that the driver does not serve itself take the
// kernel's invalid-request routine. Nothing in the game calls it.
GUEST_FUNCTION(0x223f6f, usb_mu_driver_object_init) {
    const uint32_t routine = Read32(kImportInvalidRequest);
    for (uint32_t k : kKernelServedSlots) Write32(kDriverDispatch + 4 * k, routine);
    return Ret(ctx);
}

// stdcall (port, slot, address of the letter or 0), ret 12 -> eax = system-library error:
// creates the unit's device and maps its drive letter to the game's folder on it.
GUEST_FUNCTION(0x223fa7, usb_mu_mount) {
    const uint32_t port = Arg(ctx, 0), slot = Arg(ctx, 1), out = Arg(ctx, 2);
    if (out != 0) Write8(out, 0);
    const uint32_t letter = DriveLetter(port, slot), bit = DriveBit(letter);
    if ((Read32(kMountedMask) & bit) != 0) {
        if (out != 0) Write8(out, letter);
        ctx->eax = kAlreadyMounted;
        return Ret(ctx, 12);
    }
    // Frame: device-name string, link string, device-name text (152), link text, title id text.
    ctx->esp -= 0xf8;
    const uint32_t name = ctx->esp, link = name + 8, name_text = name + 0x10, link_text = name + 0xa8,
                   title_text = name + 0xe8;
    Write16(name, 0);
    Write16(name + 2, 63);
    Write32(name + 4, name_text);
    CallStdcall(ctx, 0x223ff6, usb_mu_create, port, slot, name);
    uint32_t status = ctx->eax;
    if (!IsFailure(status)) {
        LinkName(ctx, 0x224012, link, link_text, letter);
        const uint32_t certificate = Read32(kCertificateWord);
        CallCdecl(ctx, 0x224036, crt_sprintf, title_text, kTitleIdFormat, Read32(certificate + 8));
        const uint32_t length = Read16(name);
        Write8(name_text + length, '\\');
        Write16(name, length + 1);
        CallStdcall(ctx, 0x22406a, sys_map_drive_to_folder, link, name, title_text, 1u, certificate + 12, 0u);
        status = ctx->eax;
        if (IsFailure(status)) {
            Kernel(ctx, 0x22407c, kImportDismountByName, name);
            CallStdcall(ctx, 0x224084, usb_mu_remove, port, slot);
        } else {
            if (out != 0) Write8(out, letter);
            Write32(kMountedMask, Read32(kMountedMask) | bit);
        }
    }
    ctx->esp += 0xf8;
    Kernel(ctx, 0x2240a8, kImportErrorFromStatus, status);
    return Ret(ctx, 12);
}

// stdcall (port, slot), ret 8 -> eax = system-library error: dismounts the unit's volume,
// deletes its drive letter and removes its device; 15 when the letter is not mounted.
GUEST_FUNCTION(0x2240b6, usb_mu_unmount) {
    const uint32_t port = Arg(ctx, 0), slot = Arg(ctx, 1);
    const uint32_t letter = DriveLetter(port, slot), bit = DriveBit(letter);
    if ((Read32(kMountedMask) & bit) == 0) {
        ctx->eax = kNotMounted;
        return Ret(ctx, 8);
    }
    if (letter == Read8(kXLetter)) CallStdcall(ctx, 0x2240f2, sys_unmount_drive, uint32_t{'X'});
    // Frame: handle, I/O status, object attributes, link string, link text.
    ctx->esp -= 0x60;
    const uint32_t handle = ctx->esp, io_status = handle + 4, attributes = handle + 0x0c, link = handle + 0x18,
                   link_text = handle + 0x20;
    LinkName(ctx, 0x224106, link, link_text, letter);
    Write32(attributes, 0);
    Write32(attributes + 4, link);
    Write32(attributes + 8, 0x40);
    uint32_t status = Kernel(ctx, 0x224146, kImportCreateFile, handle, 0x100000u, attributes, io_status, 0u, 128u,
                             0u, 1u, 32u);
    if (!IsFailure(status)) {
        status = Kernel(ctx, 0x224166, kImportFsControl, Read32(handle), 0u, 0u, 0u, io_status, 0x90020u, 0u, 0u, 0u,
                        0u);
        Kernel(ctx, 0x22416e, kImportClose, Read32(handle));
        if (!IsFailure(status)) {
            Kernel(ctx, 0x224178, kImportDeleteLink, link);
            CallStdcall(ctx, 0x224180, usb_mu_remove, port, slot);
            Write32(kMountedMask, Read32(kMountedMask) & ~bit);
        }
    }
    ctx->esp += 0x60;
    Kernel(ctx, 0x224196, kImportErrorFromStatus, status);
    return Ret(ctx, 8);
}

// The rest of the driver's start-up routine (its device loop); the part before it, which
// lays out the frame these entries continue in, is not among the translated routines.
GUEST_UNTRANSLATED_ENTRY(0x22201b, usb_mu_start_devices);
GUEST_UNTRANSLATED_ENTRY(0x222078, usb_mu_start_devices_222078);
