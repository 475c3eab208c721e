// The canvas texture's fields and the texture calls its drawing routines share: the
// texture base's layout, the level-0 texels, and the lock, unlock and time-update virtuals
// with a time passed as a double.
#pragma once
#include <bit>

#include "runtime/kit/kit.h"

namespace guest {
namespace canvas {
// Texture base fields (the canvas and any source texture).
constexpr uint32_t kPalette = 44, kLog2Width = 48, kLog2Height = 49, kWidth = 52, kHeight = 56,
                   kStandIn = 156, kLevels = 176;
// The canvas's own fields.
constexpr uint32_t kNotify = 204, kSource = 208, kLastSource = 212, kLocalCopy = 216, kRemapMap = 220,
                   kTickTime = 224;
constexpr uint32_t kLevelTexels = 36;      // word of the first level record
constexpr uint32_t kPaletteColours = 40;   // data pointer of a palette's colour array
constexpr uint32_t kLockTexels = 96;       // lock record: pointer to the texels' address
constexpr uint32_t kLockSlot = 22, kUnlockSlot = 23, kTimeUpdateSlot = 31;
// A font: characters per page and its array of 16-byte pages {texture, glyphs, glyph
// count, max} of 16-byte glyphs {start U, start V, width, height}.
constexpr uint32_t kPerPage = 40, kPages = 44, kPageCount = 48;
constexpr uint32_t kPageTexture = 0, kPageGlyphs = 4, kGlyphCount = 8;
constexpr uint32_t kGlyphU = 0, kGlyphV = 4, kGlyphWidth = 8, kGlyphHeight = 12;
// The lock record lies in the caller's frame; only the texture fills it.
constexpr uint32_t kLockRecordBytes = 0x80;

inline uint32_t LevelTexels(uint32_t texture) { return Read32(Read32(texture + kLevels) + kLevelTexels); }
inline uint32_t LockedTexels(uint32_t lock) { return Read32(Read32(lock + kLockTexels)); }
// The texture that stands for this one (+156), or itself.
inline uint32_t StandIn(uint32_t texture) {
    const uint32_t t = Read32(texture + kStandIn);
    return t != 0 ? t : texture;
}
// The canvas's tick time widened to a double, as the two words the calls push.
inline uint64_t TickTime(uint32_t canvas) {
    return std::bit_cast<uint64_t>(static_cast<double>(ReadF32(canvas + kTickTime)));
}
inline void Lock(GuestContext* ctx, uint32_t ret, uint32_t texture, uint32_t lock, uint64_t time) {
    CallThiscall(ctx, ret, VirtualTarget(texture, kLockSlot), texture, lock, static_cast<uint32_t>(time),
                 static_cast<uint32_t>(time >> 32), 0u, 0u);
}
inline void Unlock(GuestContext* ctx, uint32_t ret, uint32_t texture, uint32_t lock) {
    CallThiscall(ctx, ret, VirtualTarget(texture, kUnlockSlot), texture, lock);
}
inline void TimeUpdate(GuestContext* ctx, uint32_t ret, uint32_t texture, uint64_t time) {
    CallThiscall(ctx, ret, VirtualTarget(texture, kTimeUpdateSlot), texture, static_cast<uint32_t>(time),
                 static_cast<uint32_t>(time >> 32));
}
// `bytes` bytes over the canvas's texels: whole words first, then the last 0-3 bytes.
inline void CopyTexels(uint32_t to, uint32_t from, uint32_t bytes) {
    CopyWords(to, from, bytes >> 2);
    for (uint32_t i = bytes & ~3u; i < bytes; ++i) Write8(to + i, Read8(from + i));
}
}  // namespace canvas
}  // namespace guest
