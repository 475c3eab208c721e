// The conversion state that the row set-up, the row drivers and the doubling writers
// share with the output converters' per-format routines: guest globals of the video
// library, and the fields of a converter family's format table.
#pragma once
#include <algorithm>

#include "runtime/kit/kit.h"

namespace guest::video {

// video_row_state: the pointers of the output-row pair being converted (72 bytes).
constexpr uint32_t kRowState = 0x491468, kRowStateBytes = 72;
constexpr uint32_t kDstRow0 = 0x491468, kDstRow1 = 0x49146C, kLumaRow0 = 0x491470, kLumaRow1 = 0x491474,
                   kChromaSecond = 0x491478, kChromaFirst = 0x49147C, kAlphaRow0 = 0x491480,
                   kAlphaRow1 = 0x491484, kPitchBeforeDoubling = 0x4914AC;
// Routine slots.
constexpr uint32_t kGroupsEvenSlot = 0x49145C, kGroupsOddSlot = 0x48A788, kInnerEvenSlot = 0x48F000,
                   kInnerOddSlot = 0x48A78C, kRunSlot = 0x48D3D8, kRowSlot = 0x4934B0;
// Alignment timing: the word's address, the shift and mask, the timed pair's stamp.
constexpr uint32_t kTimingWord = 0x491458, kAlignShift = 0x487B70, kAlignMask = 0x491460, kPairStamp = 0x49002C;
// Doubling: the word voted on, the two timed writers, the voting flag.
constexpr uint32_t kVotedWord = 0x4934B4, kTimedWriterA = 0x48B3A4, kTimedWriterB = 0x490028, kVoting = 0x490030;
constexpr uint32_t kMmxPresent = 0x490034, kChromaSwapped = 0x4A28A4, kTimestampProbe = 0x4A28A0;
constexpr uint32_t kScratchCapacity = 0x4A28AC, kScratchRowA = 0x4A28B0, kScratchRowB = 0x4A28B4;
// The active chroma tables (eight of 256 words) and the saved set they are restored from.
constexpr uint32_t kChromaTables = 0x4914B0, kChromaSaved = 0x487B78;

// VideoFormatTable fields.
constexpr uint32_t kFmtBytesPerPixel = 0;

// Scaling modes (copy flags AND 0x70000000) and the other copy flags the row output reads.
constexpr uint32_t kModeMask = 0x70000000, kModeDoubleHeight = 0x10000000, kModeEveryOtherRow = 0x20000000,
                   kModeDoubleWidth = 0x30000000, kModeDoubleBoth = 0x40000000,
                   kModeDoubleWidthOtherRow = 0x50000000, kModeHalfRows = 0x60000000;
constexpr uint32_t kSwapChroma = 0x10000, kSinglePair = 0x20000, kKeepRoutines = 0x40000;

}  // namespace guest::video
