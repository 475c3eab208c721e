// The log natives' two constants of the program's own (not game data): the 16 bytes fed
// into the log's digest after the script's lines before it is finished, and the byte that
// scrambles each byte of an encoded log line. Whatever reads a digest text or an encoded
// log uses these same values.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
constexpr uint8_t kLogDigestTail[16] = {0x5b, 0xe1, 0x07, 0x9c, 0x3a, 0xd4, 0x62, 0x18,
                                        0xf0, 0x8d, 0x2e, 0x71, 0xc6, 0x49, 0xb3, 0x05};
constexpr uint8_t kLogLineScramble = 0xa7;
}  // namespace guest
