/*
 * Turns the 3D class's method words into a bound render target, a scissor and clears, and runs the
 * transfer classes' blits and copies. UpdateRenderTarget decodes the words, rebinds only on a
 * change and then sets the scissor; ClearSurface runs it first because it needs the bound zeta
 * format. Transfer methods are recorded in a shadow table, and two of them start an operation that
 * reads its parameters back from there, so the parameters have to be written before the trigger.
 * The bound surface, the shadow table and the warning records are plain globals without locking.
 */
#include "render/surfaces.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "gpu/pgraph.h"
#include "platform/log.h"
#include "render/render_targets.h"
#include "runtime/guest_memory.h"

namespace {
SurfaceInfo current_target;
bool window_clip_warned = false;
// One row per class in the order of TransferIndex; 256 words cover methods 0 to 0x3FC.
uint32_t transfer_shadow[3][256] = {};  // classes 0x39, 0x62, 0x9F
std::unordered_map<std::string, uint32_t> warned_texts;

// Turns a method's byte offset into a word index: 0x208 reads word 0x82. The mask keeps the index
// within 0x7FF.
uint32_t Method(uint32_t method) { return g_kelvin.methods[(method & 0x1FFC) / 4]; }

int TransferIndex(uint32_t object_class) {
    switch (object_class) {
        case 0x39: return 0;
        case 0x62: return 1;
        case 0x9F: return 2;
        default: return -1;
    }
}

// The pitches take no part, so a setting that differs only in pitch does not cause a rebind.
bool SameBinding(const SurfaceInfo& a, const SurfaceInfo& b) {
    return a.color_address == b.color_address && a.zeta_address == b.zeta_address &&
           a.color_format_class == b.color_format_class && a.zeta_format == b.zeta_format && a.width == b.width &&
           a.height == b.height;
}

// Bytes of [address, address + length) inside the physical view.
uint32_t BytesInsidePhysicalView(uint32_t address, uint32_t length) {
    if (address < kPhysicalBase || address >= kPhysicalBase + kPhysicalSize) return 0;
    // The room left is found by subtraction, since address + length could wrap in 32 bits.
    return std::min(length, kPhysicalBase + kPhysicalSize - address);
}
}  // namespace

void GetSurfaceInfo(SurfaceInfo& info) {
    // Indexed by the colour format code. Codes may share a class (4 to 7 all give 3), and the
    // range check below turns codes outside 1 to 10 into class 0, no colour surface.
    static const uint8_t kColorClass[11] = {0, 2, 2, 1, 3, 3, 3, 3, 4, 5, 6};
    uint32_t format = Method(0x208);
    uint32_t color_format = format & 0xF;
    uint32_t zeta_format = (format >> 4) & 0xF;
    uint32_t pitch = Method(0x20C);
    uint32_t clip_x = Method(0x200), clip_y = Method(0x204);
    info = SurfaceInfo{};
    info.color_format_class = color_format >= 1 && color_format <= 10 ? kColorClass[color_format] : 0;
    info.zeta_format = zeta_format == 1 || zeta_format == 2 ? zeta_format : 0;
    // The low half is the clip's origin and the high half its size, so the sum is the far edge and
    // the target spans from 0 to it: 0x02800010 gives 16 + 640 = 656.
    info.width = (clip_x & 0xFFFF) + (clip_x >> 16);
    info.height = (clip_y & 0xFFFF) + (clip_y >> 16);
    info.color_pitch = pitch & 0xFFFF;
    info.zeta_pitch = pitch >> 16;
    // An address is resolved only for a known format with a nonzero pitch. Otherwise it keeps the
    // 0 that BindRenderTarget takes as an absent attachment.
    if (info.color_format_class != 0 && info.color_pitch != 0) info.color_address = ResolveDmaAddress(0x194, Method(0x210));
    // An offset word of 0 also means no depth surface here, while a colour offset of 0 is still
    // resolved.
    if (info.zeta_format != 0 && info.zeta_pitch != 0 && Method(0x214) != 0)
        info.zeta_address = ResolveDmaAddress(0x198, Method(0x214));
}

void BindRenderTarget(const SurfaceInfo& info) {
    if (SameBinding(info, current_target)) return;
    current_target = info;
    BindSurfaceTargets(info.color_format_class != 0 && info.color_address != 0, info.color_address,
                       info.zeta_format != 0 && info.zeta_address != 0, info.zeta_address, info.width, info.height);
}

const SurfaceInfo& CurrentRenderTarget() { return current_target; }

SurfaceScissor ComputeSurfaceScissor(uint32_t surface_clip_x, uint32_t surface_clip_y, uint32_t window_clip_x,
                                     uint32_t window_clip_y) {
    int32_t x = static_cast<int32_t>(surface_clip_x & 0xFFFF), width = static_cast<int32_t>(surface_clip_x >> 16);
    int32_t y = static_cast<int32_t>(surface_clip_y & 0xFFFF), height = static_cast<int32_t>(surface_clip_y >> 16);
    int32_t left = std::max(static_cast<int32_t>(window_clip_x & 0xFFF), x);
    int32_t top = std::max(static_cast<int32_t>(window_clip_y & 0xFFF), y);
    // The window maximum is inclusive, hence the + 1: a maximum of 639 on a surface 640 wide from
    // 0 gives a right edge of 640.
    int32_t right = std::min(static_cast<int32_t>((window_clip_x >> 16) & 0xFFF) + 1, x + width);
    int32_t bottom = std::min(static_cast<int32_t>((window_clip_y >> 16) & 0xFFF) + 1, y + height);
    // Clips that do not meet give a negative size: left 700 and right 640 return a width of -60.
    return {left, top, right - left, bottom - top};
}

void UpdateRenderTarget() {
    SurfaceInfo info;
    GetSurfaceInfo(info);
    BindRenderTarget(info);
    SurfaceScissor s = ComputeSurfaceScissor(Method(0x200), Method(0x204), Method(0x2C0), Method(0x2E0));
    SetScissorRect(s.x, s.y, s.width, s.height);
    // Only region 0 goes into the scissor above. The flag limits this message to one line per run,
    // as the check is made for every draw and clear.
    if (!window_clip_warned && (Method(0x2B4) != 0 || Method(0x2C4) != 0)) {
        window_clip_warned = true;
        LogLine("[pgraph] window clip: exclusive mode or more regions are not handled");
    }
}

// Format 1 uses the low 16 bits as depth. Every other format, 0 included, takes the upper 24 bits
// as depth and the low 8 as stencil: 0xFFFFFF80 gives depth 1.0 and stencil 0x80.
void ClearDepthStencilValues(uint32_t value, uint32_t zeta_format, float* depth, uint32_t* stencil) {
    if (zeta_format == 1) {
        *depth = static_cast<float>(value & 0xFFFF) / 65535.0f;
        *stencil = 0;
    } else {
        *depth = static_cast<float>(value >> 8) / 16777215.0f;
        *stencil = value & 0xFF;
    }
}

void ClearSurface(uint32_t flags) {
    // Has to come first: current_target is read below, and the clear must hit the surface the
    // registers describe now.
    UpdateRenderTarget();
    float depth;
    uint32_t stencil;
    ClearDepthStencilValues(Method(0x1D8C), current_target.zeta_format, &depth, &stencil);
    if (g_kelvin.trace_pgraph) LogLine("[pgraph] clear %08X color %08X", flags, Method(0x1D90));
    // Each word packs two coordinates, low half first: 0x027F0000 is passed on as 0 and 639.
    uint32_t rx = Method(0x1D98), ry = Method(0x1D9C);
    ClearAttachmentsRect(flags, Method(0x1D90), depth, stencil, static_cast<int32_t>(rx & 0xFFFF),
                         static_cast<int32_t>(ry & 0xFFFF), static_cast<int32_t>(rx >> 16),
                         static_cast<int32_t>(ry >> 16));
}

uint32_t TransferClassWord(uint32_t object_class, uint32_t method) {
    int index = TransferIndex(object_class);
    if (index < 0 || method >= 0x400) return 0;
    return transfer_shadow[index][method / 4];
}

// The word is recorded before the triggers are tested. The blit takes its size from the data word,
// while a write to 0x328 starts the memory copy whatever its value.
void ExecuteTransferClassMethod(uint32_t object_class, uint32_t method, uint32_t data) {
    int index = TransferIndex(object_class);
    if (index < 0) return;
    if (method < 0x400) transfer_shadow[index][method / 4] = data;
    if (object_class == 0x9F && method == 0x308) ExecuteImageBlit(data);
    if (object_class == 0x39 && method == 0x328) ExecuteMemoryCopy();
}

// Codes not listed, including the 0 of a format word never written, count as 4 bytes.
uint32_t SurfaceBytesPerPixel(uint32_t format) {
    switch (format) {
        case 1: return 1;
        case 4:
        case 5: return 2;
        default: return 4;
    }
}

void WarnOnce(const char* text) {
    // The key is the text itself and not the pointer, so equal messages from different callers log
    // once.
    if (warned_texts[text]++ == 0) LogLine("[pgraph] %s", text);
}

void MovePhysicalBytes(uint32_t destination, uint32_t source, uint32_t length) {
    // The shorter remainder wins: with 0x100 bytes asked for and 0x40 left at the destination,
    // 0x40 are moved.
    uint32_t n = std::min(BytesInsidePhysicalView(source, length), BytesInsidePhysicalView(destination, length));
    if (n < length) WarnOnce("copy past the end of physical memory clipped");
    // With n at 0 an address may lie outside the view, so no pointer is formed for it.
    if (n) std::memmove(GuestPtr(destination), GuestPtr(source), n);
}

void ExecuteImageBlit(uint32_t size_word) {
    // The mask wraps base plus offset into 64 MB, giving an offset to which kPhysicalBase is added
    // later. Class 0x62 supplies the surfaces, class 0x9F the two points.
    uint32_t source = (LookupDmaObject(TransferClassWord(0x62, 0x184)).base + TransferClassWord(0x62, 0x308)) & 0x3FFFFFF;
    uint32_t dest = (LookupDmaObject(TransferClassWord(0x62, 0x188)).base + TransferClassWord(0x62, 0x30C)) & 0x3FFFFFF;
    uint32_t bpp = SurfaceBytesPerPixel(TransferClassWord(0x62, 0x300));
    uint32_t pitches = TransferClassWord(0x62, 0x304);
    uint32_t source_pitch = pitches & 0xFFFF, dest_pitch = pitches >> 16;
    uint32_t source_point = TransferClassWord(0x9F, 0x300), dest_point = TransferClassWord(0x9F, 0x304);
    uint32_t sx = source_point & 0xFFFF, sy = source_point >> 16;
    uint32_t dx = dest_point & 0xFFFF, dy = dest_point >> 16;
    uint32_t width = size_word & 0xFFFF, height = size_word >> 16;
    // Tried first because the pixels may be in a GPU surface rather than in guest memory. A result
    // other than the two tested below falls through to the copy in guest memory.
    int result = CopySurfaceRect(source + kPhysicalBase, dest + kPhysicalBase, sx, sy, dx, dy, width, height,
                                 source_pitch, dest_pitch, bpp);
    if (result == kCopyDone) return;
    if (result == kCopySourceOnly) {
        WarnOnce("blit from render target to memory not supported");
        return;
    }
    // Guest memory to guest memory, row by row in 32-bit address arithmetic.
    for (uint32_t r = 0; r < height; ++r) {
        // With 4 bytes per pixel, sx 16, sy 2 and a pitch of 2560, row 0 starts 64 + 5120 = 5184
        // bytes past the source.
        uint32_t from = kPhysicalBase + source + sx * bpp + source_pitch * (sy + r);
        uint32_t to = kPhysicalBase + dest + dx * bpp + dest_pitch * (dy + r);
        MovePhysicalBytes(to, from, width * bpp);
    }
}

void ExecuteMemoryCopy() {
    uint32_t source =
        ((LookupDmaObject(TransferClassWord(0x39, 0x184)).base + TransferClassWord(0x39, 0x30C)) & 0x3FFFFFF) |
        kPhysicalBase;
    uint32_t dest =
        ((LookupDmaObject(TransferClassWord(0x39, 0x188)).base + TransferClassWord(0x39, 0x310)) & 0x3FFFFFF) |
        kPhysicalBase;
    uint32_t source_pitch = TransferClassWord(0x39, 0x314), dest_pitch = TransferClassWord(0x39, 0x318);
    uint32_t length = TransferClassWord(0x39, 0x31C), lines = TransferClassWord(0x39, 0x320);
    // The products wrap in 32 bits, so a pitch of 0xFFFFFF00 steps back 256 bytes per line. Each
    // line is clipped on its own.
    for (uint32_t i = 0; i < lines; ++i) MovePhysicalBytes(dest + i * dest_pitch, source + i * source_pitch, length);
}
