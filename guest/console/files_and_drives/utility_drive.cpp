// The utility drive: a cache partition of the hard disk chosen through the table that the
// library keeps in the whole disk's sector at byte 0x800 (most recently used title
// first), formatted as a FATX volume when the title has none yet or asks for a clean one,
// and linked to a drive letter; and the probe that asks a volume for its size
// (guest 0x17e876-0x17eb65, 0x182bca-0x182c2d, 0x183211-0x18352e).
//
// Each routine keeps its kernel records in one frame on the guest stack. Calls push return
// addresses chosen inside each calling routine's own range, in the order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x17db54, last_error_from_status);
GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1837a0, lowest_set_bit_index);
GUEST_EXTERN(0x19079a, crt_snprintf);
GUEST_EXTERN(0x17e876, sys_select_cache_partition);
GUEST_EXTERN(0x183211, sys_format_volume);
GUEST_EXTERN(0x182bca, sys_probe_volume);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotQueryTime = 0, kSlotInitAnsi = 10, kSlotClose = 24, kSlotRead = 27, kSlotWrite = 28,
                   kSlotQueryVolume = 30, kSlotFsControl = 32, kSlotDeviceControl = 33, kSlotOpen = 36,
                   kSlotPartitionCount = 62, kSlotCreateLink = 63;
constexpr uint32_t kWholeDisk = 0x26349c, kPartitionFormat = 0x263338, kDriveLinkName = 0x263330;
constexpr uint32_t kCertificateField = 0x10118;
constexpr uint32_t kTableOffset = 0x800, kTableBytes = 512, kTableMagic = 0x97315286, kTableVersion = 2,
                   kTableSignature = 0xAA550000, kTableEntries = 41, kFirstPartition = 3;
constexpr uint32_t kGetGeometry = 0x70000, kGetPartitionInfo = 0x74004, kDismount = 0x90020;
constexpr uint32_t kFatxMagic = 0x58544146;
constexpr uint32_t kDiskFullError = 112, kNoMemoryStatus = 0xC000009A, kInvalidParameterStatus = 0xC000000D,
                   kNoSuchDeviceStatus = 0xC000000E;
constexpr uint32_t kTextBytes = 260;

// Frame shared by the routines of this unit, from esp after it is opened.
constexpr uint32_t kHandle = 0, kStatusBlock = 4, kAttributes = 20, kOffset = 32, kTime = 40,
                   kGeometry = 48, kPartition = 72, kVolumeInfo = 104, kPartitionNumber = 128, kNew = 132,
                   kRoot = 136, kDevice = 144, kText = 152, kTable = 152 + kTextBytes, kFrame = kTable + kTableBytes;

uint32_t OpenFrame(GuestContext* ctx) {
    ctx->esp -= kFrame;
    return ctx->esp;
}
void CloseFrame(GuestContext* ctx) { ctx->esp += kFrame; }

// Object attributes for a full object path named by a counted string.
uint32_t Attributes(uint32_t frame, uint32_t name) {
    Write32(frame + kAttributes, 0);
    Write32(frame + kAttributes + 4, name);
    Write32(frame + kAttributes + 8, 0x40);
    return frame + kAttributes;
}
uint32_t Open(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t name, uint32_t access, uint32_t share,
              uint32_t options) {
    return Kernel(ctx, ret, kSlotOpen, frame + kHandle, access, Attributes(frame, name), frame + kStatusBlock, share,
                  options);
}
void Close(GuestContext* ctx, uint32_t ret, uint32_t frame) { Kernel(ctx, ret, kSlotClose, Read32(frame + kHandle)); }
uint32_t Transfer(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t slot, uint32_t buffer, uint32_t length,
                  uint64_t offset) {
    Write64(frame + kOffset, offset);
    return Kernel(ctx, ret, slot, Read32(frame + kHandle), 0u, 0u, 0u, frame + kStatusBlock, buffer, length,
                  frame + kOffset);
}
uint32_t DeviceControl(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t code, uint32_t out,
                       uint32_t length) {
    return Kernel(ctx, ret, kSlotDeviceControl, Read32(frame + kHandle), 0u, 0u, 0u, frame + kStatusBlock, code, 0u,
                  0u, out, length);
}
uint32_t FailWithStatus(GuestContext* ctx, uint32_t ret, uint32_t status) {
    CallStdcall(ctx, ret, last_error_from_status, status);
    return 0;
}
void Fill(uint32_t address, uint32_t bytes, uint8_t value) {
    for (uint32_t i = 0; i < bytes; ++i) Write8(address + i, value);
}

// Table entries: title, partition index, in use.
uint32_t Entry(uint32_t table, uint32_t k) { return table + 8 + 12 * k; }

// Writes `bytes` from `offset` one unit at a time; after the first unit `after_first`
// bytes of the buffer are cleared. The last status, or the first failing one.
uint32_t WriteArea(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t buffer, uint32_t unit, uint64_t offset,
                   uint32_t bytes, uint32_t after_first) {
    uint32_t status = 0;
    for (uint32_t done = 0; done < bytes; done += unit) {
        status = Transfer(ctx, ret, frame, kSlotWrite, buffer, unit, offset + done);
        if (Failed(status)) break;
        if (done == 0) Fill(buffer, after_first, 0);
        YieldCheck(ctx);
    }
    return status;
}

uint32_t FormatVolume(GuestContext* ctx, uint32_t frame, uint32_t device) {
    uint32_t status = Open(ctx, 0x183240, frame, device, 0x100003, 0, 0x18);
    if (Failed(status)) return FailWithStatus(ctx, 0x18324c, status);
    status = DeviceControl(ctx, 0x183265, frame, kGetGeometry, frame + kGeometry, 24);
    if (Failed(status)) {
        Close(ctx, 0x18326e, frame);
        return FailWithStatus(ctx, 0x183275, status);
    }
    const uint32_t sector = Read32(frame + kGeometry + 20);
    ctx->ecx = sector;
    Call(ctx, 0x183280, lowest_set_bit_index);
    const uint32_t shift = ctx->eax;
    status = DeviceControl(ctx, 0x1832a5, frame, kGetPartitionInfo, frame + kPartition, 32);
    if (Failed(status)) {
        Close(ctx, 0x1832ae, frame);
        return FailWithStatus(ctx, 0x1832b5, status);
    }
    const uint64_t length = Read64(frame + kPartition + 8);
    const uint32_t unit = (sector + 4095) & ~4095u;
    if (unit == 0) {
        // A device reporting no sector size (or one past 4 GB) gives no unit to write in.
        Close(ctx, 0x1832c4, frame);
        return FailWithStatus(ctx, 0x1832cb, kInvalidParameterStatus);
    }
    const uint32_t cluster = unit > 0x4000 ? unit : 0x4000, reserved = unit > 0x1000 ? unit : 0x1000;
    const uint32_t clusters = static_cast<uint32_t>(Udiv64(ctx, 0x1832d8, length, cluster)) + 1;
    const uint32_t width = clusters < 0xFFF0 ? 2 : 4;
    // Rounded up to a multiple of the unit by the mask: the same for the power-of-two
    // units that power-of-two sector sizes give, which the cluster shift also assumes.
    const uint32_t table = (clusters * width + unit - 1) & ~(unit - 1);
    if (length <= reserved || length - reserved < table || length - reserved - table < cluster) {
        Close(ctx, 0x1832f0, frame);
        CallStdcall(ctx, 0x1832f7, last_error_set, kDiskFullError);
        return 0;
    }
    CallStdcall(ctx, 0x183310, local_alloc, 0u, unit);
    const uint32_t buffer = ctx->eax;
    if (buffer == 0) {
        Close(ctx, 0x18331c, frame);
        return FailWithStatus(ctx, 0x183323, kNoMemoryStatus);
    }
    Fill(buffer, unit, 0xFF);
    Kernel(ctx, 0x183330, kSlotQueryTime, frame + kTime);
    Write32(buffer, kFatxMagic);
    Write32(buffer + 4, Read32(frame + kTime));
    Write32(buffer + 8, Shr<uint32_t>(cluster, shift) & 0xFF);
    Write32(buffer + 12, 1);
    Write16(buffer + 16, 0);
    status = WriteArea(ctx, 0x183380, frame, buffer, unit, 0, reserved, unit);
    if (!Failed(status)) {
        Fill(buffer, unit, 0);
        if (width == 2) {
            Write16(buffer, 0xFFF8);
            Write16(buffer + 2, 0xFFFF);
        } else {
            Write32(buffer, 0xFFFFFFF8);
            Write32(buffer + 4, 0xFFFFFFFF);
        }
        status = WriteArea(ctx, 0x183480, frame, buffer, unit, reserved, table, 8);
    }
    if (!Failed(status)) {
        Fill(buffer, unit, 0xFF);
        status = WriteArea(ctx, 0x1834c0, frame, buffer, unit, uint64_t(reserved) + table, cluster, 0);
    }
    CallStdcall(ctx, 0x1834e0, local_free, buffer);
    Kernel(ctx, 0x183500, kSlotFsControl, Read32(frame + kHandle), 0u, 0u, 0u, frame + kStatusBlock, kDismount, 0u,
           0u, 0u, 0u);
    Close(ctx, 0x183508, frame);
    if (Failed(status)) return FailWithStatus(ctx, 0x183520, status);
    return 1;
}

uint32_t SelectCachePartition(GuestContext* ctx, uint32_t frame, uint32_t format, uint32_t out_partition,
                              uint32_t out_new) {
    const uint32_t status = Open(ctx, 0x17e8b8, frame, kWholeDisk, 0xC0100000, 3, 0x10);
    if (Failed(status)) return status;
    const uint32_t table = frame + kTable;
    const uint32_t read = Transfer(ctx, 0x17e8e0, frame, kSlotRead, table, kTableBytes, kTableOffset);
    if (Failed(read)) {
        Close(ctx, 0x17e8eb, frame);
        return read;
    }
    if (Read32(table) != kTableMagic || Read32(table + 0x1F8) != kTableSignature || Read32(table + 4) != kTableVersion) {
        Fill(table, kTableBytes, 0);
        Write32(table, kTableMagic);
        Write32(table + 4, kTableVersion);
        Write32(table + 0x1F8, kTableSignature);
    }
    const uint32_t partitions = Read32(KernelSlot(kSlotPartitionCount));
    // The table holds 41 entries, so a larger count is taken as 41. With no partition at
    // all there is nothing to give (the move below would run over 2^32 - 1 entries).
    const uint32_t count = partitions < 42 ? partitions : kTableEntries;
    if (count == 0) {
        Close(ctx, 0x17e92a, frame);
        return kNoSuchDeviceStatus;
    }
    const uint32_t title = Read32(Read32(kCertificateField) + 8);
    uint32_t is_new = 1, shift = 0, partition = 0;
    bool found = false;
    for (uint32_t j = 0; j < count && !found; ++j) {
        if (Read32(Entry(table, j)) == title && Read32(Entry(table, j) + 8) != 0) {
            partition = Read32(Entry(table, j) + 4) + kFirstPartition;
            shift = j;
            is_new = 0;
            found = true;
        }
    }
    if (!found) {
        // The library moves N - 1 entries here; for a kernel count above 41 that runs past
        // the table, so the move is kept to the table's last entry.
        shift = count - 1;
        bool any_free = false;
        for (uint32_t p = 0; p < count; ++p) {
            bool used = false;
            for (uint32_t k = 0; k < count; ++k)
                if (Read32(Entry(table, k) + 8) != 0 && Read32(Entry(table, k) + 4) == p) used = true;
            if (!used) {
                partition = p + kFirstPartition;
                any_free = true;
            }
        }
        if (!any_free) partition = Read32(Entry(table, count - 1) + 4) + kFirstPartition;
    }
    if (partition >= count + kFirstPartition) partition = count + 2;
    Write32(out_partition, partition);
    Write32(out_new, is_new);
    const uint32_t position = format != 0 ? count - 1 : 0;
    if (format == 0)
        for (uint32_t k = shift; k > 0; --k)
            for (uint32_t b = 0; b < 12; b += 4) Write32(Entry(table, k) + b, Read32(Entry(table, k - 1) + b));
    Write32(Entry(table, position), title);
    Write32(Entry(table, position) + 4, partition - kFirstPartition);
    Write32(Entry(table, position) + 8, format == 0 ? 1 : 0);
    Transfer(ctx, 0x17ea5f, frame, kSlotWrite, table, kTableBytes, kTableOffset);
    Close(ctx, 0x17ea68, frame);
    return read;
}
}  // namespace
}  // namespace guest

// stdcall (counted string of a volume or directory) -> the open's or the size query's status.
GUEST_FUNCTION(0x182bca, sys_probe_volume) {
    const uint32_t frame = OpenFrame(ctx);
    uint32_t status = Open(ctx, 0x182bf2, frame, Arg(ctx, 0 + kFrame / 4), 0x100001, 3, 0x800021);
    if (!Failed(status)) {
        status = Kernel(ctx, 0x182c12, kSlotQueryVolume, Read32(frame + kHandle), frame + kStatusBlock,
                        frame + kVolumeInfo, 24u, 3u);
        Close(ctx, 0x182c1c, frame);
    }
    CloseFrame(ctx);
    ctx->eax = status;
    return Ret(ctx, 4);
}

// stdcall (format request, partition number out, new out) -> NTSTATUS.
GUEST_FUNCTION(0x17e876, sys_select_cache_partition) {
    const uint32_t format = Arg(ctx, 0), out_partition = Arg(ctx, 1), out_new = Arg(ctx, 2);
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t status = SelectCachePartition(ctx, frame, format, out_partition, out_new);
    CloseFrame(ctx);
    ctx->eax = status;
    return Ret(ctx, 12);
}

// stdcall (counted string of the partition device) -> 1, or 0 with the last error.
GUEST_FUNCTION(0x183211, sys_format_volume) {
    const uint32_t device = Arg(ctx, 0);
    const uint32_t frame = OpenFrame(ctx);
    const uint32_t result = FormatVolume(ctx, frame, device);
    CloseFrame(ctx);
    ctx->eax = result;
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x183296, sys_format_volume_183296);
GUEST_UNTRANSLATED_ENTRY(0x183469, sys_format_volume_183469);

// stdcall (format request) -> 1 mounted, or 0 with the last error.
GUEST_FUNCTION(0x17ea7a, sys_mount_utility_drive) {
    const uint32_t format = Arg(ctx, 0);
    const uint32_t frame = OpenFrame(ctx);
    uint32_t result = 0;
    CallStdcall(ctx, 0x17ea9a, sys_select_cache_partition, format, frame + kPartitionNumber, frame + kNew);
    uint32_t status = ctx->eax;
    if (Failed(status)) {
        result = FailWithStatus(ctx, 0x17eaa6, status);
    } else {
        const bool need = format != 0 || Read32(frame + kNew) != 0;
        CallCdecl(ctx, 0x17eac4, crt_snprintf, frame + kText, kTextBytes, kPartitionFormat,
                  Read32(frame + kPartitionNumber));
        Kernel(ctx, 0x17ead2, kSlotInitAnsi, frame + kRoot, frame + kText);
        Kernel(ctx, 0x17eadd, kSlotInitAnsi, frame + kDevice, frame + kText);
        Write16(frame + kDevice, Read16(frame + kDevice) - 1);  // without the final character
        bool ok = true;
        if (need) {
            CallStdcall(ctx, 0x17eaf2, sys_format_volume, frame + kDevice);
            ok = ctx->eax != 0;
        }
        if (ok) {
            CallStdcall(ctx, 0x17eb00, sys_probe_volume, frame + kRoot);
            const uint32_t probed = ctx->eax;
            if (Failed(probed)) {
                ok = false;
                if (need) {
                    FailWithStatus(ctx, 0x17eb0e, probed);
                } else {
                    CallStdcall(ctx, 0x17eb18, sys_format_volume, frame + kDevice);
                    if (ctx->eax == 0) {
                        FailWithStatus(ctx, 0x17eb24, probed);
                    } else {
                        CallStdcall(ctx, 0x17eb2e, sys_probe_volume, frame + kRoot);
                        if (Failed(ctx->eax))
                            FailWithStatus(ctx, 0x17eb3a, ctx->eax);
                        else
                            ok = true;
                    }
                }
            }
        }
        if (ok) {
            status = Kernel(ctx, 0x17eb4a, kSlotCreateLink, kDriveLinkName, frame + kDevice);
            if (Failed(status))
                FailWithStatus(ctx, 0x17eb56, status);
            else
                result = 1;
        }
    }
    CloseFrame(ctx);
    ctx->eax = result;
    return Ret(ctx, 4);
}
