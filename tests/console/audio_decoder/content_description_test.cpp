// The content description copy into the caller's record.
#include <cstring>

#include "decoder_fixture.h"
#include "runtime/guest_memory.h"

namespace adec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kDescription = 0x1effcb, kObjectDescription = 0x1efa00;

class DescriptionTest : public DecoderFixture {
protected:
    // A header whose content description holds strings of these byte lengths (bytes
    // i * 3 + string number), parsed into a container over a window of `window` bytes.
    void Parse(const std::vector<uint32_t>& lengths, uint32_t window = 0) {
        Bytes body;
        for (uint32_t n : lengths) body.u16(n);
        strings.clear();
        for (uint32_t s = 0; s < 5; ++s) {
            std::string text;
            for (uint32_t i = 0; i < lengths[s]; ++i) text.push_back(static_cast<char>(i * 3 + s + 1));
            strings.push_back(text);
            body.raw(text);
        }
        decoder = WindowOver(File({FileProperties(400, 1), Object(kIdContentDesc, body.s)}, {}), window);
        c = NewContainer(decoder);
        ASSERT_EQ(CallStdcall(0x1f1545, {c, 1}), 0u);
    }
    // The caller's record: capacities and buffers (0 = none).
    uint32_t Record(const std::vector<int>& capacities, const std::vector<bool>& with_buffer) {
        const uint32_t d = AllocData(32);
        for (uint32_t i = 0; i < 5; ++i) {
            const int16_t cap = static_cast<int16_t>(capacities[i]);
            WriteBytes(d + 2 * i, &cap, 2);
            buffers[i] = with_buffer[i] ? AllocData(256) : 0;
            if (buffers[i]) std::memset(GuestPtr(buffers[i]), 0x7E, 64);
            WriteBytes(d + 10 + 4 * i, &buffers[i], 4);
        }
        return d;
    }
    int16_t Size(uint32_t d, uint32_t i) {
        int16_t v;
        std::memcpy(&v, GuestPtr(d + 2 * i), 2);
        return v;
    }
    std::string Buffer(uint32_t i, size_t n) {
        return std::string(reinterpret_cast<const char*>(GuestPtr(buffers[i])), n);
    }
    uint32_t decoder = 0, c = 0, buffers[5] = {};
    std::vector<std::string> strings;
};

TEST_F(DescriptionTest, StringsAreCutToTheirCapacityAndReportedWhole) {
    Parse({40, 6, 0, 4, 2});
    const uint32_t d = Record({10, 0, 8, -1, 2}, {true, true, true, true, false});
    EXPECT_EQ(CallStdcall(kDescription, {c, d}), 0u);
    EXPECT_EQ(Size(d, 0), 40);
    EXPECT_EQ(Buffer(0, 11), strings[0].substr(0, 10) + "\x7E");  // no terminator added
    EXPECT_EQ(Size(d, 1), 0);                                     // capacity 0: untouched
    EXPECT_EQ(Buffer(1, 2), "\x7E\x7E");
    EXPECT_EQ(Size(d, 2), 0);                                     // stored length 0
    EXPECT_EQ(Buffer(2, 3), std::string("\0\0\x7E", 3));
    EXPECT_EQ(Size(d, 3), -1);                                    // negative capacity: untouched
    EXPECT_EQ(Buffer(3, 1), "\x7E");
    EXPECT_EQ(Size(d, 4), 2);                                     // no buffer: the size only
    // Offsets follow the stored lengths of the strings before.
    const uint32_t all = Record({64, 64, 64, 64, 64}, {true, true, true, true, true});
    EXPECT_EQ(CallStdcall(kDescription, {c, all}), 0u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Buffer(i, strings[i].size()), strings[i]) << i;
}

// A string longer than one read piece comes in pieces of 128, 128 and 44 bytes, each
// after the one before.
TEST_F(DescriptionTest, AStringLongerThanAPieceIsCopiedWhole) {
    Parse({3, 300, 0, 0, 0});
    const uint32_t d = Record({8, 300, 0, 0, 0}, {true, true, false, false, false});
    buffers[1] = AllocData(512);
    std::memset(GuestPtr(buffers[1]), 0x7E, 512);
    WriteBytes(d + 14, &buffers[1], 4);
    EXPECT_EQ(CallStdcall(kDescription, {c, d}), 0u);
    EXPECT_EQ(Size(d, 0), 3);
    EXPECT_EQ(Buffer(0, 3), strings[0]);
    EXPECT_EQ(Size(d, 1), 300);
    EXPECT_EQ(Buffer(1, 301), strings[1] + "\x7E");
}

TEST_F(DescriptionTest, WithoutADescriptionOrOutsideTheWindow) {
    decoder = WindowOver(File({FileProperties(400, 1)}, {}));
    c = NewContainer(decoder);
    ASSERT_EQ(CallStdcall(0x1f1545, {c, 1}), 0u);
    const uint32_t d = Record({10, -3, 0, 10, 10}, {true, true, true, true, true});
    EXPECT_EQ(CallStdcall(kDescription, {c, d}), 0u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Size(d, i), 0) << i;  // whatever the capacity
        EXPECT_EQ(Buffer(i, 2), "\x7E\x7E") << i;  // and nothing written
    }
    EXPECT_EQ(CallStdcall(kDescription, {0, d}), 2u);
    EXPECT_EQ(CallStdcall(0x1f08ac, {c, 30, 4, 0}), 0u);  // the byte read without a destination
    EXPECT_EQ(CallStdcall(kDescription, {c, 0}), 2u);
    // The window ends inside the description: the title is copied, the author is not.
    Parse({40, 300, 0, 0, 0});
    WriteWords(decoder + 144, {ReadWords(c + 152, 1)[0] + 40 + 100});
    const uint32_t e = Record({64, 200, 64, 64, 64}, {true, true, true, true, true});
    EXPECT_EQ(CallStdcall(kDescription, {c, e}), 3u);
    EXPECT_EQ(Size(e, 0), 40);
    EXPECT_EQ(Buffer(0, 40), strings[0]);
    // The object's method gives E_FAIL for any failure.
    const uint32_t object = AllocData(184);
    WriteWords(object + 44, {c});
    EXPECT_EQ(CallStdcall(kObjectDescription, {object, e}), kEFail);
    WriteWords(object + 44, {0});
    EXPECT_EQ(CallStdcall(kObjectDescription, {object, e}), kEFail);
}

}  // namespace TW_TEST_FILE_ID
}  // namespace adec_test
