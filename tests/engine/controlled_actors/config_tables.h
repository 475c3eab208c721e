// The game-image tables that the real string code of the configuration tests reads: the
// CRC table of the case-blind text hash and the runtime's character classes (space and
// tab are white space).
#pragma once
#include "support/engine_fakes.h"

struct ConfigTablesFixture : EngineFixture {
    void WriteStringTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            WriteWords(0x2fa210 + 4 * i, {c});
        }
        // Zeroed: no other character belongs to a class the string code tests.
        const uint32_t classes = AllocZeroedData(512);
        WriteGuestU16(classes + 2 * ' ', 0x48);
        WriteGuestU16(classes + 2 * '\t', 0x28);
        WriteWords(0x2c26a4, {classes});
        WriteWords(0x2c26ac, {1});
    }
};
