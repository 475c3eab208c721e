// The texture source file's records: the abstract texture base (84 bytes), the texture
// (204 bytes), its 48-byte levels and the palette (52 bytes), with the class references
// its units share.
#pragma once
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

namespace guest {
inline constexpr uint32_t kTextureFile = 0x253ccc;  // the file text of the source's assertions

// Object84D, the texture base, after the 40-byte object header.
inline constexpr uint32_t kTextureFormat = 40, kTexturePalette = 44, kTextureLog2Width = 48,
                          kTextureLog2Height = 49, kTextureWidth = 52, kTextureHeight = 56,
                          kTextureWidthClamp = 60, kTextureHeightClamp = 64, kTextureColour = 68,
                          kTextureMaxColour = 72, kTextureTime = 76;
// Object204, the texture. +140 is its draw-flag word (ORed into the flags of a draw, and
// read by the height grid's layers), a field apart from its own flags at +144.
inline constexpr uint32_t kTextureDrawFlags = 140;
inline constexpr uint32_t kTextureFlags = 144, kTextureChainNext = 152, kTextureChainCursor = 156,
                          kTextureStepTarget = 160, kTextureStepsDone = 161, kTextureSecondRate = 164,
                          kTextureFirstRate = 168, kTextureAccumulator = 172, kTextureLevels = 176,
                          kTextureBlockLevels = 188;
// The texture's virtual methods (slots).
inline constexpr uint32_t kTextureSlotStepBy = 27, kTextureSlotStep = 28, kTextureSlotBeforeUpdate = 32;

// TextureMipLevel (48 bytes): data, size, log2 sizes, the deferred byte-array part at +16
// whose bytes are the array at +36.
inline constexpr uint32_t kLevelBytes = 48;
inline constexpr uint32_t kLevelData = 0, kLevelWidth = 4, kLevelHeight = 8, kLevelLog2Width = 12,
                          kLevelLog2Height = 13, kLevelDeferred = 16, kLevelDeferredState = 20,
                          kLevelByteArray = 36;
inline constexpr uint32_t kLevelDeferredVtable = 0x23f0fc, kLevelDeferredBaseVtable = 0x23e8f0;
inline constexpr uint32_t kDeferredLoadingSwitch = 0x2c5158;

inline constexpr ClassRef kObject84DClass{0x448fbc, 0x109a60, 0x109b20, 0, 0x230498};
inline constexpr ClassRef kObject204Class{0x448fc0, 0x10bf70, 0x10a600, 0, 0x230498};
inline constexpr ClassRef kObject52GClass{0x448fc4, 0x10b180, 0x10a0c0, 0, 0x230498};
}  // namespace guest
