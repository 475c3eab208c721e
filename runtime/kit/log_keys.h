// The two values of the program's own that the game's checked log files are written with:
// the 16 bytes fed into a log's digest after its lines, and the byte that scrambles each
// byte of an encoded line. They are settings ([Logs] DigestKey and LineScramble), put here
// at start-up, so that no key is built into the translated code; whatever reads a digest
// or an encoded log must use the same values.
#pragma once
#include <cstdint>

struct LogNativeKeys {
    uint8_t digest_tail[16];
    uint8_t line_scramble;
};
extern LogNativeKeys LogKeys;
