// Graphics library: frame buffers and the display mode. Creation allocates the colour
// buffers, in copy mode the display buffers, and the depth buffer in contiguous memory,
// writes their headers into the device record, sets the tile regions and the GPU's flip
// counters, and chooses between flip and copy mode. The display mode is picked from the
// image's mode table by capabilities, size, refresh rate and flags, and left pending for
// the next present.
#include "guest/console/direct3d/state_writer.h"
#include "guest/console/system_library/kernel_calls.h"

// Sets up and tears down the colour, display and depth buffers of the device record, and picks a
// video mode. Creation turns the requested formats into linear codes, gets each pitch and layout,
// allocates one block per kind of buffer and fills headers inside the device record. Release walks
// the same slots and block fields and zeroes them. Creation overwrites those fields without
// freeing what they held, so a release must come between two creations. The mode choice starts
// from the table row found by the group search, and both read the capability word kept in a
// global.
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b6d60, d3d_linear_format);
GUEST_EXTERN(0x1b6e70, d3d_frame_buffer_pitch);
GUEST_EXTERN(0x1b7520, d3d_compute_texture_layout);
GUEST_EXTERN(0x1b0f60, d3d_surface_header_init);
GUEST_EXTERN(0x1b04d0, d3d_set_tile);
GUEST_EXTERN(0x1af290, d3d_surface_pitch);
GUEST_EXTERN(0x1b0b40, d3d_resource_add_ref);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b0c90, d3d_resource_release_gpu_use);
GUEST_EXTERN(0x1b777f, d3d_find_display_mode_group);
GUEST_EXTERN(0x1b7760, d3d_get_video_capabilities);

namespace guest {
namespace {
using kernel_calls::Kernel;
using kernel_calls::ImportSlot;
constexpr uint32_t kMmAllocateContiguousMemoryEx = ImportSlot(0x229458), kMmFreeContiguousMemory = ImportSlot(0x229464),
                   kAvGetSavedDataAddress = ImportSlot(0x229574), kAvSendTVEncoderOption = ImportSlot(0x229578);

// The offsets fix the capacity: three 4-byte colour slots run from 0x21FC up to the depth slot at
// 0x2208, and three 24-byte headers from 0x220C up to the depth header at 0x2254. The buffer
// count, back buffers plus one, must therefore not exceed 3.
constexpr uint32_t kDevSlotScaleX = 0x5DC, kDevSlotScaleY = 0x5E0, kDevMultisample = 0x21DC, kDevSwapMode = 0x21E0,
                   kDevInterval = 0x21E4, kDevColourTarget = 0x21F0, kDevDepthSurface = 0x21F4,
                   kDevBufferCount = 0x21F8, kDevSlots = 0x21FC, kDevDepthSlot = 0x2208, kDevHeaders = 0x220C,
                   kDevDepthHeader = 0x2254, kDevColourBlock = 0x226C, kDevDisplayBuffers = 0x2270,
                   kDevDepthBlock = 0x2274, kDevDisplayBlock = 0x23E8;
constexpr uint32_t kFlagCopyMode = 0x4000;
// D3dPresentationRecord fields.
constexpr uint32_t kRecWidth = 0x0, kRecHeight = 0x4, kRecFormat = 0x8, kRecBackBuffers = 0xC,
                   kRecMultisample = 0x10, kRecSwapMode = 0x14, kRecDepthWanted = 0x20, kRecDepthFormat = 0x24,
                   kRecInterval = 0x30, kRecColourSurfaces = 0x34, kRecDepthSurface = 0x40;
// D3dDisplayBlock fields.
constexpr uint32_t kBlockPitch = 0x4, kBlockMode = 0x8, kBlockFormat = 0xC, kBlockVideoFlags = 0x1E8,
                   kBlockModePending = 0x1EC, kBlockInterval = 0x1FC, kBlockGammaPending = 0x810,
                   kBlockGammaIndex = 0x818;
constexpr uint32_t kFormatBytes = 0x1BC278, kPitchTable = 0x1BC2C0, kPitchEntries = 26;
// Each 12-byte row holds a flag word at 0, the width and height as 16-bit values at 4 and 6, and
// the mode word at 8.
constexpr uint32_t kModeTable = 0x1BCA30, kModeEntries = 193, kModeEntryBytes = 12;
constexpr uint32_t kLinearCases = 0x1B6DEA, kLinearJumps = 0x1B6DC4;
constexpr uint32_t kVideoCapabilities = 0x1BD418;
constexpr uint32_t kContiguousLowest = 0, kFrameAlignment = 0x4000;
constexpr uint32_t kOutOfMemory = 0x8007000E, kNoTileWidth = 1920;
constexpr uint32_t kShowAtOnce = 0x80000000;

// The unit must be a power of two, since the mask is built from unit - 1. For example 0x4001 with
// unit 0x4000 gives 0x8000, while an exact multiple stays as it is.
uint32_t RoundUp(uint32_t v, uint32_t unit) { return (v + unit - 1) & ~(unit - 1); }

// The callers take a result of 0 as failure and test it before they record the block.
uint32_t AllocateFrameMemory(GuestContext* ctx, uint32_t ret, uint32_t size) {
    return Kernel(ctx, ret, kMmAllocateContiguousMemoryEx, size, kContiguousLowest, kContiguousHighest,
                  kFrameAlignment, kContiguousProtection);
}

// The layout of one buffer: eax = its bytes; the format and size words land on the stack.
struct Layout {
    // The two words are passed on unchanged to the header routine, so several buffers of one shape
    // share a single layout call.
    uint32_t bytes, format_word, size_word;
};
Layout BufferLayout(GuestContext* ctx, uint32_t ret, uint32_t width, uint32_t height, uint32_t format, uint32_t pitch) {
    // Eight bytes of guest stack receive the two result words. Lowering esp first keeps the
    // callee's arguments and frame below them, and they are read before the space is given back.
    ctx->esp -= 8;
    const uint32_t words = ctx->esp;
    CallStdcall(ctx, ret, d3d_compute_texture_layout, width, height, 1u, 1u, format, pitch, 0u, 0u, words, words + 4);
    const Layout layout{ctx->eax, Read32(words), Read32(words + 4)};
    ctx->esp += 8;
    return layout;
}

// A tile region from a record on the stack.
void SetTile(GuestContext* ctx, uint32_t ret, uint32_t index, uint32_t flags, uint32_t start, uint32_t size,
             uint32_t pitch) {
    // The 24 bytes are six words: flags, start, size, pitch and two zeros. The record exists only
    // for the duration of the call.
    ctx->esp -= 24;
    const uint32_t record = ctx->esp;
    Write32(record, flags);
    Write32(record + 4, start);
    Write32(record + 8, size);
    Write32(record + 12, pitch);
    Write32(record + 16, 0);
    Write32(record + 20, 0);
    CallStdcall(ctx, ret, d3d_set_tile, index, record);
    ctx->esp += 24;
}

// The failed creation's exit: the slots it filled hold headers inside the device record
// with one reference, which a later release must not hand to the heap, so they are
// cleared; the blocks stay recorded for the release to free.
uint32_t FailCreation(uint32_t device) {
    // All three slots are cleared, however many were filled. Every failure comes before the
    // references are added further down, so there are none to drop here.
    for (uint32_t i = 0; i < 3; ++i) Write32(device + kDevSlots + 4 * i, 0);
    Write32(device + kDevDepthSlot, 0);
    return kOutOfMemory;
}

// Stamps and unbinds a bound surface of the device.
void UnbindSurface(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t slot) {
    // An empty field is left alone, and the field is zeroed at the end, so unbinding again does
    // nothing.
    const uint32_t surface = Read32(device + slot);
    if (surface == 0) return;
    D3dStampFence(surface);
    CallStdcall(ctx, ret, d3d_resource_release_gpu_use, surface);
    Write32(device + slot, 0);
}
void ReleaseSlot(GuestContext* ctx, uint32_t ret, uint32_t slot) {
    // Drops the one reference that creation added for this slot; zeroing the slot keeps it from
    // being dropped twice.
    if (Read32(slot) == 0) return;
    CallStdcall(ctx, ret, d3d_resource_release, Read32(slot));
    Write32(slot, 0);
}
void FreeBlock(GuestContext* ctx, uint32_t ret, uint32_t word) {
    // The argument is the address of the field that holds the block, not the block itself, so that
    // the field can be zeroed after the free. Callers check for an empty field first.
    Kernel(ctx, ret, kMmFreeContiguousMemory, Read32(word));
    Write32(word, 0);
}
}  // namespace
}  // namespace guest

// ecx = device, (presentation record), ret 4: eax = 0, or 0x8007000E when memory runs out.
GUEST_FUNCTION(0x1b60e0, d3d_create_frame_buffers) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    // The argument lies at 0xC because two saved registers and the return address are above it on
    // the stack.
    ctx->edi = Stack(ctx, 0xC);
    const uint32_t device = ctx->esi, record = ctx->edi;
    // A request for zero back buffers counts as one, so there are always at least two slots in
    // use: 0 or 1 gives n = 2, and 2 gives n = 3.
    uint32_t count = Read32(record + kRecBackBuffers);
    if (count == 0) count = 1;
    CallStdcall(ctx, 0x1b6106, d3d_linear_format, Read32(record + kRecFormat));
    const uint32_t c = ctx->eax;
    CallStdcall(ctx, 0x1b6111, d3d_linear_format, Read32(record + kRecDepthFormat));
    const uint32_t z = ctx->eax;
    Write32(device + kDevInterval, Read32(record + kRecInterval));
    Write32(device + kDevSwapMode, Read32(record + kRecSwapMode));
    const uint32_t n = count + 1;
    Write32(device + kDevBufferCount, n);
    // The flag is cleared before the test so that copy mode from an earlier creation does not
    // linger.
    Write32(device + kDevFlags, Read32(device + kDevFlags) & ~kFlagCopyMode);
    uint32_t m = Read32(record + kRecMultisample);
    const bool copy_mode = (m & 0x3000) != 0 || Read32(record + kRecSwapMode) == 3;
    if (copy_mode) Write32(device + kDevFlags, Read32(device + kDevFlags) | kFlagCopyMode);
    // 0x11 means a scale of 1 by 1. Left at zero, both factors would be 0 and so would the buffer
    // size.
    if (m == 0) m = 0x11;
    Write32(device + kDevMultisample, m);
    // The high nibble scales the width and the low nibble the height. A low byte of 0x21 turns 640
    // by 480 into 1280 by 480.
    const uint32_t xf = (m >> 4) & 0xF, yf = m & 0xF;
    WriteF32(device + kDevSlotScaleX, static_cast<float>(xf));
    WriteF32(device + kDevSlotScaleY, static_cast<float>(yf));
    uint32_t mode = 0;
    if ((m & 0x1000) != 0) mode = (m & 0xFF) == 0x21 ? 1 : 2;
    Write32(kD3dRenderState + 4 * 135, mode);
    uint32_t filter = 2;
    // Bit 0x100 wins when both bits are set; with neither, the value stays 2.
    if ((m & 0x100) != 0) {
        filter = 4;
    } else if ((m & 0x200) != 0) {
        filter = 5;
    }
    Write32(kD3dRenderState + 4 * 116, filter);

    // A first colour surface in the record means the caller supplies all n of them. Nothing is
    // allocated and no tile is set on this path, and the block fields are not written, so release
    // has no memory of the caller's to free.
    if (Read32(record + kRecColourSurfaces) != 0) {
        for (uint32_t i = 0; i < n; ++i) Write32(device + kDevSlots + 4 * i, Read32(record + kRecColourSurfaces + 4 * i));
        if (Read32(record + kRecDepthSurface) != 0) Write32(device + kDevDepthSlot, Read32(record + kRecDepthSurface));
    } else {
        // Bits 16 to 19 of the multisample word may replace the colour format: 0x10000 selects
        // 0x1C, for instance. Zero and values above 4 keep the requested one. The display buffers
        // of copy mode use the requested format regardless.
        uint32_t f = c;
        switch ((m >> 16) & 0xF) {
            case 1: f = 0x1C; break;
            case 2: f = 0x11; break;
            case 3: f = 0x1E; break;
            case 4: f = 0x12; break;
            default: break;
        }
        const uint32_t width = Read32(record + kRecWidth), height = Read32(record + kRecHeight);
        const uint32_t sw = xf * width, sh = yf * height;
        CallStdcall(ctx, 0x1b6232, d3d_frame_buffer_pitch, sw, f);
        const Layout colour = BufferLayout(ctx, 0x1b625e, sw, sh, f, ctx->eax);
        // Copy mode renders into a single scaled buffer in slot 0 and shows the unscaled buffers
        // in slots 1 to count. Flip mode needs n equal buffers, all at the scaled size.
        const uint32_t k = copy_mode ? 1 : n;
        // The total is rounded, not each buffer, so the buffers lie packed. Three of 0x96000 bytes
        // make 0x1C2000, rounded to 0x1C4000, with starts at 0, 0x96000 and 0x12C000.
        const uint32_t colour_bytes = RoundUp(k * colour.bytes, kFrameAlignment);
        const uint32_t block = AllocateFrameMemory(ctx, 0x1b6290, colour_bytes);
        if (block == 0) {
            ctx->eax = FailCreation(device);
            goto done;
        }
        // Recorded at once, because a later allocation may still fail and release finds the block
        // only through this field.
        Write32(device + kDevColourBlock, block);
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t header = device + kDevHeaders + 24 * i;
            Write32(device + kDevSlots + 4 * i, header);
            CallStdcall(ctx, 0x1b62d4, d3d_surface_header_init, header, colour.format_word, colour.size_word,
                        block + i * colour.bytes);
        }
        // The test uses the scaled width, so a 960-wide image doubled horizontally also goes
        // without tile regions, for colour and for depth.
        if (sw != kNoTileWidth) {
            // All k buffers share one pitch, so the pitch of slot 0 serves for a single region
            // over the whole block.
            CallStdcall(ctx, 0x1b62f6, d3d_surface_pitch, Read32(device + kDevSlots));
            SetTile(ctx, 0x1b6318, 0, 0, block, colour_bytes, ctx->eax);
        }
        if (copy_mode) {
            // Display buffers take the unscaled size and the requested format c, not the override
            // f. No tile region is set over them, and their total size is not rounded.
            const Layout display = BufferLayout(ctx, 0x1b6350, width, height, c, 0);
            const uint32_t buffers = AllocateFrameMemory(ctx, 0x1b6379, count * display.bytes);
            if (buffers == 0) {
                ctx->eax = FailCreation(device);
                goto done;
            }
            Write32(device + kDevDisplayBuffers, buffers);
            // Slot 0 already holds the render buffer, so slots start at 1 while offsets start at
            // 0: with count = 2, slot 1 gets offset 0 and slot 2 gets display.bytes.
            for (uint32_t i = 1; i <= count; ++i) {
                const uint32_t header = device + kDevHeaders + 24 * i;
                Write32(device + kDevSlots + 4 * i, header);
                CallStdcall(ctx, 0x1b63c1, d3d_surface_header_init, header, display.format_word, display.size_word,
                            buffers + (i - 1) * display.bytes);
            }
        }
        if (Read32(record + kRecDepthWanted) != 0) {
            CallStdcall(ctx, 0x1b63e6, d3d_frame_buffer_pitch, sw, z);
            // Depth uses the same scaled dimensions as the colour buffer, so the two match sample
            // for sample.
            const Layout depth = BufferLayout(ctx, 0x1b6412, sw, sh, z, ctx->eax);
            const uint32_t depth_bytes = RoundUp(depth.bytes, kFrameAlignment);
            const uint32_t depth_block = AllocateFrameMemory(ctx, 0x1b6440, depth_bytes);
            if (depth_block == 0) {
                ctx->eax = FailCreation(device);
                goto done;
            }
            Write32(device + kDevDepthBlock, depth_block);
            const uint32_t header = device + kDevDepthHeader;
            Write32(device + kDevDepthSlot, header);
            CallStdcall(ctx, 0x1b6476, d3d_surface_header_init, header, depth.format_word, depth.size_word, depth_block);
            if (sw != kNoTileWidth) {
                // The mask 0x3C extracts the bits per pixel from the format's table byte. A 32-bit
                // depth format gets flags that differ from the others in bit 26 alone.
                const uint32_t flags = (Read8(kFormatBytes + z) & 0x3C) == 32 ? 0x84000001 : 0x80000001;
                CallStdcall(ctx, 0x1b64a4, d3d_surface_pitch, header);
                SetTile(ctx, 0x1b64d4, 1, flags, depth_block, depth_bytes, ctx->eax);
            }
        }
    }
    // Both paths have filled n slots by now, in copy mode as 1 + count. The added reference is the
    // one release drops, so surfaces supplied by the caller keep the caller's own.
    for (uint32_t i = 0; i < n; ++i) CallStdcall(ctx, 0x1b650a, d3d_resource_add_ref, Read32(device + kDevSlots + 4 * i));
    if (Read32(device + kDevDepthSlot) != 0)
        CallStdcall(ctx, 0x1b6526, d3d_resource_add_ref, Read32(device + kDevDepthSlot));
    ctx->eax = Read32(device + kDevWritePointer);
    // When the pointer has reached the limit, the call leaves a new write pointer in eax, which
    // the writes below use.
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, 0x1b653b, d3d_push_buffer_make_space);
    // One command word and its three values, 0, 1 and n. The stored write pointer moves on by 16
    // bytes only after all four words are in place.
    Write32(ctx->eax, 0xC0120);
    Write32(ctx->eax + 4, 0);
    Write32(ctx->eax + 8, 1);
    Write32(ctx->eax + 12, n);
    Write32(device + kDevWritePointer, ctx->eax + 16);
    ctx->eax = 0;
// Failures come here too, since the saved registers must be popped in reverse order before the
// argument is removed.
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ecx = device: unbinds and releases the frame buffers and frees their memory; empty
// slots and blocks are skipped, so it may run twice.
GUEST_FUNCTION(0x1b5fc0, d3d_release_frame_buffers) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t device = ctx->esi;
    if (Kernel(ctx, 0x1b5fcf, kAvGetSavedDataAddress) == 0)
        Kernel(ctx, 0x1b5fe3, kAvSendTVEncoderOption, Read32(device + kDevDisplayBlock), 9u, 1u, 0u);
    // The bound surfaces may be the very buffers released below, so they are stamped and unbound
    // while their headers and memory still exist.
    UnbindSurface(ctx, 0x1b600c, device, kDevColourTarget);
    UnbindSurface(ctx, 0x1b603a, device, kDevDepthSurface);
    for (uint32_t i = 0; i < Read32(device + kDevBufferCount); ++i) ReleaseSlot(ctx, 0x1b605a, device + kDevSlots + 4 * i);
    ReleaseSlot(ctx, 0x1b6078, device + kDevDepthSlot);
    // The tile call for index 1 goes before the free, so the region is dealt with while the block
    // is still owned. It is made even if the width of 1920 kept creation from setting one. The
    // colour block below follows the same order with index 0.
    if (Read32(device + kDevDepthBlock) != 0) {
        CallStdcall(ctx, 0x1b6091, d3d_set_tile, 1u, 0u);
        FreeBlock(ctx, 0x1b609a, device + kDevDepthBlock);
    }
    if (Read32(device + kDevColourBlock) != 0) {
        CallStdcall(ctx, 0x1b60b1, d3d_set_tile, 0u, 0u);
        FreeBlock(ctx, 0x1b60ba, device + kDevColourBlock);
    }
    if (Read32(device + kDevDisplayBuffers) != 0) FreeBlock(ctx, 0x1b60d2, device + kDevDisplayBuffers);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ecx = display block, (width, height, refresh rate, display flags, format, presentation
// interval, display pitch), ret 28: the mode chosen and stored as pending. No match
// leaves mode word 0.
GUEST_FUNCTION(0x1b77f8, d3d_set_display_mode) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t block = ctx->esi;
    const uint32_t width = Stack(ctx, 8), height = Stack(ctx, 0xC), refresh = Stack(ctx, 0x10), flags = Stack(ctx, 0x14);
    const uint32_t format = Stack(ctx, 0x18), interval = Stack(ctx, 0x1C), pitch = Stack(ctx, 0x20);
    CallStdcall(ctx, 0x1b780e, d3d_linear_format, format);
    const uint32_t f = ctx->eax;
    Call(ctx, 0x1b7815, d3d_find_display_mode_group);
    uint32_t entry = ctx->eax;
    Call(ctx, 0x1b781c, d3d_get_video_capabilities);
    const uint32_t caps = ctx->eax;
    // The low byte of the first row identifies the run to scan. It can be 0 while the standard is
    // not, because the group search also accepts rows with a low byte of 0.
    const uint32_t key = Read32(entry) & 0xFF, standard = caps & 0xFF;
    const uint32_t hd = standard == 4 ? caps & 0xE0000 : 0;
    // A refresh rate of 50 or 60 demands its own bit; any other value, 0 included, accepts
    // whatever rates the capability word allows.
    const uint32_t rate = refresh == 50 ? 0x800000 : refresh == 60 ? 0x400000 : caps & 0xC00000;
    // Bit 0x20 asks for rows with 0x200000 set and bit 0x40 for rows with it clear; both or
    // neither accept either kind. Flag 0x80 cancels 0x20, so 0xA0 leaves no demand.
    uint32_t want = flags & 0x60;
    if ((flags & 0x80) != 0) want &= ~0x20u;
    uint32_t mode = 0;
    if (standard != 0) {
        // The run ends where the low byte changes, so rows of one kind must stay adjacent in the
        // table. The first row that passes every test wins, which makes table order the
        // preference.
        for (; (Read32(entry) & 0xFF) == key; entry += kModeEntryBytes) {
            const uint32_t vf = Read32(entry);
            YieldCheck(ctx);
            // For standard 4, a row that carries any of the 0xE0000 bits needs at least one of
            // them in the capabilities. A row with 0x40000 is skipped when only 0x20000 is
            // available; a row with none of them passes.
            if (standard == 4 && (vf & 0xE0000) != 0 && (vf & hd) == 0) continue;
            if (Read16(entry + 4) != width || Read16(entry + 6) != height) continue;
            // Row bits 16, 24 and 25 must equal flag bits 0x10, 0x80 and 0x100 exactly, so a
            // feature the caller did not ask for rules a row out just as a missing one does.
            if (((vf >> 16) & 1) != ((flags >> 4) & 1) || ((vf >> 24) & 1) != ((flags >> 7) & 1) ||
                ((vf >> 25) & 1) != ((flags >> 8) & 1) || (vf & rate) == 0)
                continue;
            if (want == 0 || ((want & 0x20) != 0 && (vf & 0x200000) != 0) || ((want & 0x40) != 0 && (vf & 0x200000) == 0)) {
                mode = Read32(entry + 8);
                break;
            }
        }
    }
    Write32(block + kBlockFormat, f);
    Write32(block + kBlockPitch, pitch);
    Write32(block + kBlockMode, mode);
    // The special value is tested first because, being unsigned, it is also greater than 1 and
    // would otherwise be stored as it is. Intervals 0 and 1 both become 1, and 2 stays 2.
    Write32(block + kBlockInterval, interval == kShowAtOnce ? 0 : interval > 1 ? interval : 1);
    Write32(block + kBlockGammaPending + 4 * Read32(block + kBlockGammaIndex), 1);
    // After a match the loop is left before entry advances, so this is the flag word of the chosen
    // row.
    Write32(block + kBlockVideoFlags, Read32(entry));
    // Raised last, when the format, pitch, mode, interval and flags are all stored.
    Write32(block + kBlockModePending, 1);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 28);
}

// (format), ret 4: eax = the linear code of a format; codes without one are returned.
GUEST_FUNCTION(0x1b6d60, d3d_linear_format) {
    const uint32_t f = Arg(ctx, 0);
    ctx->eax = f;
    // The unsigned subtraction sends 0 and 1 far above 43, so one comparison admits just the codes
    // 2 to 45. The case table is indexed by f itself, so its first byte in use lies 2 above
    // kLinearCases.
    if (f - 2 <= 43) {
        switch (uint32_t t = JumpTableTarget(kLinearJumps, Read8(kLinearCases + f))) {
            case 0x1B6D7A: ctx->eax = 0x12; break;
            case 0x1B6D82: ctx->eax = 0x1E; break;
            case 0x1B6D8A: ctx->eax = 0x11; break;
            case 0x1B6D92: ctx->eax = 0x1C; break;
            case 0x1B6D9A: ctx->eax = 0x10; break;
            case 0x1B6DA2: ctx->eax = 0x30; break;
            case 0x1B6DAA: ctx->eax = 0x2E; break;
            case 0x1B6DB2: ctx->eax = 0x31; break;
            case 0x1B6DBA: ctx->eax = 0x2F; break;
            // A code within the range but without a linear counterpart keeps the value already in
            // eax.
            case 0x1B6DBF: break;
            default: FailJumpTable(ctx, 0x1b6d73, t);
        }
    }
    return Ret(ctx, 4);
}

// (width, format), ret 8: eax = the first pitch of the image's table not below the row
// size raised to 64 bytes, or that size when every entry is below it.
GUEST_FUNCTION(0x1b6e70, d3d_frame_buffer_pitch) {
    const uint32_t bpp = Read8(kFormatBytes + Arg(ctx, 1)) & 0x3C;
    // Bits become bytes, then round up to a multiple of 64: 650 pixels at 16 bits are 1300 bytes,
    // raised to 1344.
    const uint32_t p = (((Arg(ctx, 0) * bpp) >> 3) + 63) & ~63u;
    ctx->eax = p;
    for (uint32_t i = 0; i < kPitchEntries; ++i) {
        // Taking the first fit gives the smallest one only as long as the table is in ascending
        // order.
        if (Read32(kPitchTable + 4 * i) >= p) {
            ctx->eax = Read32(kPitchTable + 4 * i);
            break;
        }
    }
    return Ret(ctx, 8);
}

// (format), ret 4: eax = 15 for the 5-5-5 codes 3 and 0x1C, else the bits per pixel.
GUEST_FUNCTION(0x1b6e40, d3d_display_bits_per_pixel) {
    const uint32_t format = Arg(ctx, 0);
    // The two codes need their own case because the mask keeps only multiples of 4 and could never
    // yield 15.
    ctx->eax = format == 3 || format == 0x1C ? 15 : Read8(kFormatBytes + format) & 0x3C;
    return Ret(ctx, 4);
}

// No arguments: eax = the video capability word, asked of the encoder once.
GUEST_FUNCTION(0x1b7760, d3d_get_video_capabilities) {
    // Zero stands for not yet asked. The kernel writes its answer straight into the global, and a
    // nonzero answer is reused by later calls.
    if (Read32(kVideoCapabilities) == 0) Kernel(ctx, 0x1b7778, kAvSendTVEncoderOption, 0u, 6u, 0u, kVideoCapabilities);
    ctx->eax = Read32(kVideoCapabilities);
    return Ret(ctx);
}

// No arguments: eax = the first mode-table entry of the capabilities' group and standard,
// or the last entry when there is none.
GUEST_FUNCTION(0x1b777f, d3d_find_display_mode_group) {
    Call(ctx, 0x1b7784, d3d_get_video_capabilities);
    const uint32_t caps = ctx->eax;
    const uint32_t last = kModeTable + kModeEntryBytes * (kModeEntries - 1);
    // First finds where rows with the capabilities' second byte begin. The next loop goes on from
    // there and looks at the low byte alone, where 0 fits any standard.
    uint32_t i = 0;
    while (i < kModeEntries && (Read32(kModeTable + kModeEntryBytes * i) & 0xFF00) != (caps & 0xFF00)) ++i;
    // Set before the loop, so it remains the result when either search runs off the end of the
    // table.
    ctx->eax = last;
    for (; i < kModeEntries; ++i) {
        const uint32_t low = Read32(kModeTable + kModeEntryBytes * i) & 0xFF;
        if (low == 0 || low == (caps & 0xFF)) {
            ctx->eax = kModeTable + kModeEntryBytes * i;
            break;
        }
    }
    return Ret(ctx);
}
