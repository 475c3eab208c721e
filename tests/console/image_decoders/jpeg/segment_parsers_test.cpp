// The JPEG marker segment parsers (jpeg_read_soi, jpeg_read_sof, jpeg_read_sos,
// jpeg_read_dac, jpeg_read_dht, jpeg_read_dqt, jpeg_read_dri, jpeg_read_app0,
// jpeg_read_app14) over hand-built segments (each from its length field on), with the
// record in the register each takes it in.
#include "jpeg_fixture.h"

namespace TW_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;

class SegmentParsersTest : public JpegFixture {
protected:
    void SetUp() override {
        JpegFixture::SetUp();
        InitReader();
    }
    uint32_t Cdecl1(uint32_t address) { return CallCdecl(address, {cinfo}) & 0xFF; }
    // A three-component frame: identifiers 1, 2, 3.
    void ReadFrame() {
        Stream({0, 17, 8, 0, 16, 0, 24, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
        Write32(cinfo + 376, 0xC0);
        ASSERT_EQ(CallSof(0, 0), 1u);
    }
    static Bytes Jfif(uint8_t major, uint8_t minor, uint8_t tw, uint8_t th, size_t extra) {
        Bytes b{0, 0, 'J', 'F', 'I', 'F', 0, major, minor, 2, 0x01, 0x2C, 0x00, 0x48, tw, th};
        for (size_t i = 0; i < extra; ++i) b.push_back(0xEE);
        b[1] = static_cast<uint8_t>(b.size());
        return b;
    }
};

TEST_F(SegmentParsersTest, SoiResetsTheFrameSettingsAndRefusesASecondSoi) {
    for (uint32_t i = 202; i < 268; ++i) Write8(cinfo + i, 0xA5);
    EXPECT_EQ(CallEsi(kSoi), 1u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(Read8(cinfo + 202 + i), 0u);
        EXPECT_EQ(Read8(cinfo + 218 + i), 1u);
        EXPECT_EQ(Read8(cinfo + 234 + i), 5u);
    }
    EXPECT_EQ(Read32(cinfo + 252), 0u);
    EXPECT_EQ(Read16(cinfo + 258), 1u);
    EXPECT_EQ(Read16(cinfo + 260), 1u);
    for (uint32_t at : {256u, 257u, 262u, 263u, 264u}) EXPECT_EQ(Read8(at + cinfo), 0u) << at;
    EXPECT_EQ(Read8(Reader() + 80), 1u);
    EXPECT_EQ(Of(101), (std::vector{Msg(101, 1)}));
    EXPECT_EQ(Raised([&] { CallEsi(kSoi); }).code, 60u);
}

TEST_F(SegmentParsersTest, FrameHeaderStoresItsComponentsAndChecksItsLength) {
    ReadFrame();
    EXPECT_EQ(ReadWords(cinfo + 24, 3), (std::vector<uint32_t>{24, 16, 3}));
    EXPECT_EQ(Read32(cinfo + 192), 8u);
    EXPECT_EQ(allocations.back(), (std::pair<uint32_t, uint32_t>{1, 3 * 84}));
    const uint32_t info = Read32(cinfo + 196);
    EXPECT_EQ(ReadWords(info, 5), (std::vector<uint32_t>{1, 0, 2, 2, 0}));
    EXPECT_EQ(ReadWords(info + 84, 5), (std::vector<uint32_t>{2, 1, 1, 1, 1}));
    EXPECT_EQ(Of(99, 4), (std::vector{Msg(99, 1, {0xC0, 24, 16, 3})}));
    EXPECT_EQ(Of(100, 4)[0], Msg(100, 1, {1, 2, 2, 0}));
    EXPECT_EQ(Read8(Reader() + 81), 1u);
    EXPECT_EQ(Position(), 17u);

    // A second frame header.
    Stream({0, 11, 8, 0, 16, 0, 24, 1, 1, 0x11, 0});
    EXPECT_EQ(Raised([&] { CallSof(0, 0); }).code, 57u);
    // Zero sizes, no components and a length that disagrees.
    Write8(Reader() + 81, 0);
    for (const Bytes& bad : {Bytes{0, 11, 8, 0, 0, 0, 24, 1}, Bytes{0, 11, 8, 0, 16, 0, 0, 1},
                             Bytes{0, 8, 8, 0, 16, 0, 24, 0}}) {
        Stream(bad);
        EXPECT_EQ(Raised([&] { CallSof(0, 0); }).code, 31u);
    }
    Stream({0, 12, 8, 0, 16, 0, 24, 1, 1, 0x11, 0, 0});
    EXPECT_EQ(Raised([&] { CallSof(1, 1); }).code, 9u);
    EXPECT_EQ(Read8(cinfo + 200), 1u);
    EXPECT_EQ(Read8(cinfo + 201), 1u);
}

TEST_F(SegmentParsersTest, FrameHeaderThatRunsDryKeepsOnlyItsFlags) {
    // Dry in the middle of the second component: the flags are stored, nothing is marked
    // seen, and the source stays at the length field.
    const std::vector<uint8_t> sof{0, 14, 8, 0, 16, 0, 24, 2, 1, 0x22, 0, 2, 0x11, 1};
    Stream(sof, {11});
    Write32(cinfo + 376, 0xC2);
    EXPECT_EQ(CallSof(1, 1), 0u);
    EXPECT_EQ(Read8(cinfo + 200), 1u);
    EXPECT_EQ(Read8(cinfo + 201), 1u);
    EXPECT_EQ(Read8(Reader() + 81), 0u);
    EXPECT_EQ(Position(), 0u) << "as the fill left it";
    EXPECT_EQ(Left(), 11u);
    // The rest arrives: parsed again from the length, into the array allocated the first time.
    chunks = {static_cast<uint32_t>(sof.size() - 11)};
    EXPECT_EQ(CallSof(1, 1), 1u);
    EXPECT_EQ(Read8(Reader() + 81), 1u);
    EXPECT_EQ(allocations.size(), 2u) << "the reader's record and one component array";
    EXPECT_EQ(ReadWords(Read32(cinfo + 196) + 84, 5), (std::vector<uint32_t>{2, 1, 1, 1, 1}));
    EXPECT_EQ(Position(), sof.size());
}

TEST_F(SegmentParsersTest, ScanHeaderFindsItsComponentsBySelector) {
    EXPECT_EQ(Raised([&] { CallEsi(kSos); }).code, 61u);
    ReadFrame();
    Write32(Reader() + 84, 5);
    Stream({0, 10, 2, 3, 0x21, 1, 0x10, 0, 63, 0x21});
    EXPECT_EQ(CallEsi(kSos), 1u);
    const uint32_t info = Read32(cinfo + 196);
    EXPECT_EQ(ReadWords(cinfo + 288, 3), (std::vector<uint32_t>{2, info + 168, info}));
    EXPECT_EQ(ReadWords(info + 168 + 20, 2), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(ReadWords(info + 20, 2), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(ReadWords(cinfo + 360, 4), (std::vector<uint32_t>{0, 63, 2, 1}));
    EXPECT_EQ(Read32(Reader() + 84), 0u);
    EXPECT_EQ(Read32(cinfo + 124), 1u);
    EXPECT_EQ(Of(104, 4), (std::vector{Msg(104, 1, {0, 63, 2, 1})}));

    Stream({0, 8, 1, 9, 0x00, 0, 63, 0});
    const JpegRaised unknown = Raised([&] { CallEsi(kSos); });
    EXPECT_EQ(unknown.code, 5u);
    EXPECT_EQ(unknown.params[0], 9u);
    Stream({0, 16, 5, 1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 0, 63, 0});  // length agrees with 5
    EXPECT_EQ(Raised([&] { CallEsi(kSos); }).code, 9u);
    Stream({0, 9, 1, 1, 0, 0, 63, 0});
    EXPECT_EQ(Raised([&] { CallEsi(kSos); }).code, 9u);
    Stream({0, 6, 0, 0, 63, 0});  // no components: the length agrees with 0
    EXPECT_EQ(Raised([&] { CallEsi(kSos); }).code, 9u);
}

TEST_F(SegmentParsersTest, HuffmanTablesFillTheirSlots) {
    // A DC table (0x00) with 3 codes and an AC table in slot 1 (0x11) with 2 codes.
    Bytes dht{0, 0, 0x00, 0, 2, 1};
    for (int k = 4; k <= 16; ++k) dht.push_back(0);
    dht.insert(dht.end(), {0xA1, 0xA2, 0xA3, 0x11, 1, 1});
    for (int k = 3; k <= 16; ++k) dht.push_back(0);
    dht.insert(dht.end(), {0xB1, 0xB2});
    dht[1] = static_cast<uint8_t>(dht.size());
    Stream(dht);
    EXPECT_EQ(CallEbx(kDht), 1u);
    const uint32_t dc = Read32(cinfo + 160), ac = Read32(cinfo + 176 + 4);
    ASSERT_NE(dc, 0u);
    ASSERT_NE(ac, 0u);
    EXPECT_EQ(Read8(dc), 0u);
    EXPECT_EQ(Read8(dc + 2), 2u);
    EXPECT_EQ(Read8(dc + 17 + 2), 0xA3u);
    EXPECT_EQ(Read8(ac + 1), 1u);
    EXPECT_EQ(Read8(ac + 17 + 1), 0xB2u);
    EXPECT_EQ(Of(79, 1), (std::vector{Msg(79, 1, {0x00}), Msg(79, 1, {0x11})}));
    EXPECT_EQ(Of(85, 8)[0], Msg(85, 2, {0, 2, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Position(), dht.size());

    for (uint8_t t : {0x14, 0x04}) {
        Bytes bad{0, 20, t, 1};
        for (int k = 2; k <= 16; ++k) bad.push_back(0);
        bad.push_back(7);
        Stream(bad);
        const JpegRaised r = Raised([&] { CallEbx(kDht); });
        EXPECT_EQ(r.code, 29u);
        EXPECT_EQ(r.params[0], 4u);
    }
    // More codes than the segment holds.
    Bytes big{0, 21, 0x01, 4};
    for (int k = 2; k <= 16; ++k) big.push_back(0);
    big.insert(big.end(), {1, 2});
    Stream(big);
    EXPECT_EQ(Raised([&] { CallEbx(kDht); }).code, 28u);
}

TEST_F(SegmentParsersTest, HuffmanCodeCountsAgainstTheBufferAndTheSegment) {
    // A table byte and counts whose sum is `total` (in the last two lengths), in a segment
    // of `length`, followed by `total` values.
    auto segment = [](uint32_t length, uint32_t total) {
        Bytes b{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x02};
        for (int k = 1; k <= 14; ++k) b.push_back(0);
        b.push_back(static_cast<uint8_t>(total - total / 2));
        b.push_back(static_cast<uint8_t>(total / 2));
        for (uint32_t i = 0; i < total; ++i) b.push_back(static_cast<uint8_t>(0x40 + i));
        return b;
    };
    // 256 codes fill the whole value buffer.
    Stream(segment(2 + 17 + 256, 256));
    EXPECT_EQ(CallEbx(kDht), 1u);
    const uint32_t dc2 = Read32(cinfo + 160 + 8);
    EXPECT_EQ(Read8(dc2 + 15), 128u);
    EXPECT_EQ(Read8(dc2 + 16), 128u);
    EXPECT_EQ(Read8(dc2 + 17 + 255), 0x3Fu);  // 0x40 + 255, as a byte
    // 257 codes are too many even where the segment holds them.
    Stream(segment(2 + 17 + 257, 257));
    EXPECT_EQ(Raised([&] { CallEbx(kDht); }).code, 28u);
    // A segment too short for its counts leaves a negative length, below any total.
    Bytes short_segment{0, 3, 0x00};
    for (int k = 1; k <= 16; ++k) short_segment.push_back(0);
    Stream(short_segment);
    EXPECT_EQ(Raised([&] { CallEbx(kDht); }).code, 28u);
}

TEST_F(SegmentParsersTest, HuffmanParserEntersAfterItsFrameSetUp) {
    // The secondary entry: frame set up, source manager in esi, count in eax and its
    // test's flags live. A zero flag forces a refill whatever eax says.
    Bytes dht{0, 20, 0x03, 1};
    for (int k = 2; k <= 16; ++k) dht.push_back(0);
    dht.push_back(0xC7);
    Stream(dht);
    PrepareCall({});
    const uint32_t esp = ctx.esp;
    ctx.esp -= 4;
    WriteWords(ctx.esp, {ctx.ebp});
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x118 + 8;
    WriteWords(ctx.esp, {0x1111, 0x2222});  // edi, esi of the caller
    const std::vector<uint8_t> stale(0x118, 0xA5);  // what the frame held before
    WriteBytes(ctx.ebp - 0x118, stale.data(), stale.size());
    ctx.ebx = cinfo;
    ctx.esi = source;
    ctx.eax = 0x77;
    ctx.zf = 1;
    CallGuestIndirect(&ctx, kDhtAfterSetup);
    EXPECT_EQ(ctx.eax & 0xFF, 1u);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.esi, 0x2222u);
    EXPECT_EQ(ctx.edi, 0x1111u);
    EXPECT_EQ(fills, 1u);
    const uint32_t table = Read32(cinfo + 160 + 12);
    EXPECT_EQ(Read8(table), 0u) << "no codes of length 0, whatever the frame held";
    EXPECT_EQ(Read8(table + 1), 1u);
    EXPECT_EQ(Read8(table + 17), 0xC7u);
}

TEST_F(SegmentParsersTest, QuantisationTablesFollowTheZigzagTableOfTheImage) {
    Bytes dqt{0, 0, 0x12};
    for (int i = 0; i < 64; ++i) dqt.insert(dqt.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(0x30 + i)});
    dqt.push_back(0x03);
    for (int i = 0; i < 64; ++i) dqt.push_back(static_cast<uint8_t>(200 - i));
    dqt[1] = static_cast<uint8_t>(dqt.size());
    Write32(err + 104, 2);
    Stream(dqt);
    EXPECT_EQ(CallEbx(kDqt), 1u);
    const uint32_t t2 = Read32(cinfo + 144 + 8), t3 = Read32(cinfo + 144 + 12);
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(Read16(t2 + 2 * zigzag[i]), i << 8 | (0x30 + i)) << i;
        EXPECT_EQ(Read16(t3 + 2 * zigzag[i]), 200 - i) << i;
    }
    EXPECT_EQ(Of(80, 2), (std::vector{Msg(80, 1, {2, 1}), Msg(80, 1, {3, 0})}));
    const auto rows = Of(92, 8);
    ASSERT_EQ(rows.size(), 16u);
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(rows[9].params[c], Read16(t3 + 16 + 2 * c));
    // Trace level 1 leaves the values out; a slot above 3 is an error.
    messages.clear();
    Write32(err + 104, 1);
    Stream(dqt);
    CallEbx(kDqt);
    EXPECT_TRUE(Of(92).empty());
    EXPECT_EQ(tables.size(), 2u);
    Stream({0, 67, 0x04});
    const JpegRaised r = Raised([&] { CallEbx(kDqt); });
    EXPECT_EQ(r.code, 30u);
    EXPECT_EQ(r.params[0], 4u);
}

TEST_F(SegmentParsersTest, ConditioningAndRestartInterval) {
    Stream({0, 8, 0x01, 0x53, 0x13, 0x2A, 0x02, 0x33});  // L equal to U passes
    EXPECT_EQ(CallEsi(kDac), 1u);
    EXPECT_EQ(Read8(cinfo + 202 + 1), 3u);
    EXPECT_EQ(Read8(cinfo + 218 + 1), 5u);
    EXPECT_EQ(Read8(cinfo + 234 + 3), 0x2Au);
    EXPECT_EQ(Of(78, 2), (std::vector{Msg(78, 1, {1, 0x53}), Msg(78, 1, {0x13, 0x2A}), Msg(78, 1, {2, 0x33})}));
    EXPECT_EQ(Read8(cinfo + 202 + 2), 3u);
    // The first and last AC entries and the last DC entry.
    Write8(cinfo + 218, 0xB7);
    Stream({0, 8, 0x10, 0x44, 0x1F, 0x66, 0x0F, 0x97});
    EXPECT_EQ(CallEsi(kDac), 1u);
    EXPECT_EQ(Read8(cinfo + 234), 0x44u);
    EXPECT_EQ(Read8(cinfo + 234 + 15), 0x66u);
    EXPECT_EQ(Read8(cinfo + 202 + 15), 7u);
    EXPECT_EQ(Read8(cinfo + 218 + 15), 9u);
    EXPECT_EQ(Read8(cinfo + 218), 0xB7u) << "no AC entry reaches the DC tables";
    Stream({0, 4, 0x02, 0x35});
    EXPECT_EQ(Raised([&] { CallEsi(kDac); }).code, 27u);
    Stream({0, 4, 32, 0});
    EXPECT_EQ(Raised([&] { CallEsi(kDac); }).code, 26u);

    Stream({0, 4, 0, 0});
    Write32(cinfo + 252, 9);
    EXPECT_EQ(Cdecl1(kDri), 1u);
    EXPECT_EQ(Read32(cinfo + 252), 0u);
    Stream({0, 5, 0, 1, 0});
    EXPECT_EQ(Raised([&] { Cdecl1(kDri); }).code, 9u);
}

TEST_F(SegmentParsersTest, JfifSegments) {
    struct Row {
        Bytes bytes;
        std::vector<uint32_t> codes;
        std::vector<int32_t> skips;
    };
    const Row rows[] = {
        {Jfif(1, 2, 0, 0, 0), {86}, {}},
        {Jfif(2, 0, 0, 0, 0), {115, 86}, {}},
        {Jfif(1, 3, 0, 0, 0), {88, 86}, {}},
        {Jfif(1, 1, 2, 2, 10), {86, 89, 87}, {10}},
        {Jfif(1, 1, 2, 2, 12), {86, 89}, {12}},
    };
    for (const Row& r : rows) {
        messages.clear();
        skips.clear();
        Write8(cinfo + 256, 0);
        Stream(r.bytes);
        EXPECT_EQ(Cdecl1(kApp0), 1u);
        EXPECT_EQ(Codes(), r.codes);
        EXPECT_EQ(skips, r.skips);
        EXPECT_EQ(Read8(cinfo + 256), 1u);
        EXPECT_EQ(Read8(cinfo + 257), 2u);
        EXPECT_EQ(Read16(cinfo + 258), 300u);
        EXPECT_EQ(Read16(cinfo + 260), 72u);
        if (r.codes.back() == 87) {
            EXPECT_EQ(Of(87, 1), (std::vector{Msg(87, 1, {10})}));
        }
    }
    // Not JFIF, or too short: skipped whole after trace 76 with the data length.
    for (const Bytes& other : {Bytes{0, 18, 'J', 'F', 'X', 'X', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0, 7, 7},
                               Bytes{0, 7, 'J', 'F', 'I', 'F', 0}}) {
        messages.clear();
        skips.clear();
        Write8(cinfo + 256, 0);
        Stream(other);
        EXPECT_EQ(Cdecl1(kApp0), 1u);
        EXPECT_EQ(Of(76, 1), (std::vector{Msg(76, 1, {other[1] - 2u})}));
        EXPECT_EQ(Read8(cinfo + 256), 0u);
        EXPECT_EQ(skips, (std::vector<int32_t>{other.size() == 18 ? 2 : 5}));
    }
}

TEST_F(SegmentParsersTest, AdobeSegments) {
    Stream({0, 16, 'A', 'd', 'o', 'b', 'e', 0, 100, 0x80, 0x01, 0x02, 0x03, 2, 9, 9});
    EXPECT_EQ(Cdecl1(kApp14), 1u);
    EXPECT_EQ(Of(75, 4), (std::vector{Msg(75, 1, {100, 0x8001, 0x0203, 2})}));
    EXPECT_EQ(Read8(cinfo + 262), 1u);
    EXPECT_EQ(Read8(cinfo + 263), 2u);
    EXPECT_EQ(skips, (std::vector<int32_t>{2}));
    Write8(cinfo + 262, 0);
    Stream({0, 14, 'A', 'd', 'o', 'b', 'x', 0, 100, 0, 0, 0, 0, 1});
    EXPECT_EQ(Cdecl1(kApp14), 1u);
    EXPECT_EQ(Of(77, 1), (std::vector{Msg(77, 1, {12})}));
    EXPECT_EQ(Read8(cinfo + 262), 0u);
    // Shorter than the 12 bytes of interest: trace 77 with the data length, all skipped.
    messages.clear();
    skips.clear();
    Stream({0, 13, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0});
    EXPECT_EQ(Cdecl1(kApp14), 1u);
    EXPECT_EQ(Of(77, 1), (std::vector{Msg(77, 1, {11})}));
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{77}));
    EXPECT_EQ(skips, (std::vector<int32_t>{11}));
    EXPECT_EQ(Read8(cinfo + 262), 0u);
}

}  // namespace TW_TEST_FILE_ID
