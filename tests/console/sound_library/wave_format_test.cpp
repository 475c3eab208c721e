// Wave formats into the library's five-word format record.
#include "console/audio_processor/internals_fixture.h"

namespace TW_TEST_FILE_ID {

using WaveFormatTest = DsoundInternalsFixture;
constexpr uint32_t kFromWave = 0x1ea054, kFromExtensible = 0x1ea00b;
const std::vector<uint32_t> kUntouched{0x1111, 0x2222, 0x3333, 0x4444, 0x5555};

// Runs wave headers built in guest memory through the two conversion routines. Records are filled
// with the kUntouched pattern first, so a conversion that should store nothing can be told from
// one that stores zeros.
class WaveFormatCases : public WaveFormatTest {
protected:
    void SetUp() override {
        WaveFormatTest::SetUp();
        // Identifiers that differ from each other only in their last word.
        WriteWords(0x1edf40, {0x0A0B0C01, 0x0D0E0F10, 0x11121314, 0x15161701});
        // A match with the first identifier gives tag 1 in the record, a match with this one gives
        // 105.
        WriteWords(0x1edf50, {0x0A0B0C01, 0x0D0E0F10, 0x11121314, 0x15161702});
    }
    // A WAVEFORMATEXTENSIBLE of tag, channels 6, rate 44100, align 0x24, bits `bits`.
    uint32_t Wave(uint32_t tag, uint32_t bits, uint32_t last_word = 0) {
        const uint32_t wave = AllocData(40);
        WriteGuestU16(wave, static_cast<uint16_t>(tag));
        WriteGuestU16(wave + 2, 6);
        WriteGuestU32(wave + 4, 44100);
        // No field of the record takes this word, so the odd value would stand out if it were
        // copied by mistake.
        WriteGuestU32(wave + 8, 0xDEAD);
        WriteGuestU16(wave + 12, 0x24);
        WriteGuestU16(wave + 14, static_cast<uint16_t>(bits));
        // The channel mask, which an extensible format returns as the result, even when its
        // sub-format is unknown.
        WriteGuestU32(wave + 20, 0x3F);
        WriteWords(wave + 24, {0x0A0B0C01, 0x0D0E0F10, 0x11121314, last_word});
        return wave;
    }
    uint32_t Record() {
        const uint32_t record = AllocData(20);
        WriteWords(record, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555});
        return record;
    }
};

TEST_F(WaveFormatCases, TagsAndSubFormats) {
    struct Case {
        uint32_t tag, bits, last_word, result;
        std::vector<uint32_t> record;
    } cases[] = {
        {1, 16, 0, 0, {1, 6, 16, 44100, 0x24}},
        {105, 16, 0, 0, {105, 6, 4, 44100, 0x24}},  // ADPCM: 4 bits whatever the field says
        {0xFFFE, 24, 0x15161701, 0x3F, {1, 6, 24, 44100, 0x24}},
        {0xFFFE, 16, 0x15161702, 0x3F, {105, 6, 4, 44100, 0x24}},
        {0xFFFE, 16, 0x15161703, 0x3F, kUntouched},  // unknown sub-format: mask only
        {2, 16, 0, 0, kUntouched},
    };
    for (const Case& c : cases) {
        const uint32_t record = Record();
        EXPECT_EQ(CallStdcall(kFromWave, {record, Wave(c.tag, c.bits, c.last_word)}), c.result) << c.tag;
        EXPECT_EQ(ReadWords(record, 5), c.record) << c.tag << " " << c.last_word;
    }
    for (uint32_t word = 0; word < 4; ++word) {  // every word of the identifier is compared
        const uint32_t record = Record(), wave = Wave(0xFFFE, 16, 0x15161701);
        // Flipping one bit in one word at a time leaves an identifier that matches neither table
        // entry. A comparison that skipped that word would still accept it and fill the record.
        WriteGuestU32(wave + 24 + 4 * word, ReadGuestU32(wave + 24 + 4 * word) ^ 0x40);
        EXPECT_EQ(CallStdcall(kFromWave, {record, wave}), 0x3Fu);
        EXPECT_EQ(ReadWords(record, 5), kUntouched) << word;
    }
    // Called directly, the extensible routine goes by the identifier and does not look for tag
    // 0xFFFE. The width of 8 bits is passed through as it is.
    const uint32_t record = Record();
    EXPECT_EQ(CallStdcall(kFromExtensible, {record, Wave(1, 8, 0x15161701)}), 0x3Fu);
    EXPECT_EQ(ReadWords(record, 5), (std::vector<uint32_t>{1, 6, 8, 44100, 0x24}));
}

}  // namespace TW_TEST_FILE_ID
