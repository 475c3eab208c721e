// The JPEG marker layer over hand-built byte streams: the reader's record
// (jpeg_marker_reader_init, jpeg_marker_reader_reset), finding markers among fill and
// stray bytes (jpeg_first_marker, jpeg_next_marker), the segment loop (jpeg_read_markers),
// skipped segments (jpeg_skip_marker), restart markers with resynchronisation
// (jpeg_read_restart_marker, jpeg_resync_to_restart_marker), and suspension with the
// segment parsed again.
#include "jpeg_fixture.h"

namespace TW_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;

// Tests lay out bytes with Stream, preset state by offset, call one guest routine and then compare
// fields, source position and messages. The pending marker is at +376 of the record, 0 meaning
// none. In the reader's record, byte +80 tells that the start marker was seen, +81 that a frame
// was; +84 holds the expected restart number and +88 the count of stray bytes.
class MarkerReaderTest : public JpegFixture {
protected:
    void SetUp() override {
        // The reader's record is allocated through the memory manager in cinfo, so the base SetUp
        // has to come first.
        JpegFixture::SetUp();
        InitReader();
    }
    // A frame header of one component 8x8 and its scan.
    static Bytes Frame() { return {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 7, 0x11, 0}; }
    // Component 7 is the one Frame declares, so the two must change together. The length 8 is 6 +
    // 2 x 1.
    static Bytes Scan() { return {0xFF, 0xDA, 0, 8, 1, 7, 0x00, 0, 63, 0}; }
    static Bytes Join(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    // The result is a status: 0 suspended for lack of input, 1 stopped after a scan header, 2 end
    // of image.
    uint32_t ReadMarkers() { return CallCdecl(kReadMarkers, {cinfo}); }
};

TEST_F(MarkerReaderTest, InitAllocatesTheRecordWithItsHandlers) {
    EXPECT_EQ(allocations, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 92}}));
    std::vector<uint32_t> expected{kReaderReset, kReadMarkers, kReadRestart, kSkipMarker};
    // Four methods, then sixteen APP slots from +16, make 20 words; the stream state follows at
    // +80. Only APP0 and APP14 have parsers of their own.
    for (uint32_t n = 0; n < 16; ++n) expected.push_back(n == 0 ? kApp0 : n == 14 ? kApp14 : kSkipMarker);
    EXPECT_EQ(ReadWords(Reader(), 20), expected);
    // Reset clears the stream state but keeps the expected restart number.
    WriteWords(cinfo + 124, {5});
    WriteWords(cinfo + 196, {0x1234});
    WriteWords(cinfo + 376, {0xC4});
    // 0x0101 sets both flag bytes at once, 6 is the expected restart number and 9 the stray count.
    WriteWords(Reader() + 80, {0x0101, 6, 9});
    CallCdecl(kReaderReset, {cinfo});
    EXPECT_EQ(Read32(cinfo + 124) | Read32(cinfo + 196) | Read32(cinfo + 376), 0u);
    EXPECT_EQ(ReadWords(Reader() + 80, 3), (std::vector<uint32_t>{0, 6, 0}));
}

TEST_F(MarkerReaderTest, FirstMarkerMustBeSoi) {
    // The first two bytes must be exactly FF D8: a fill byte, a leading stray byte and another
    // marker each fail, and the error carries both bytes.
    for (const Bytes& start : {Bytes{0xFF, 0xFF, 0xD8}, Bytes{0x00, 0xFF, 0xD8}, Bytes{0xFF, 0xD9}}) {
        Stream(start);
        const JpegRaised r = Raised([&] { CallCdecl(kFirstMarker, {cinfo}); });
        EXPECT_EQ(r.code, 52u);
        EXPECT_EQ(r.params[0], start[0]);
        EXPECT_EQ(r.params[1], start[1]);
    }
    Stream({0xFF, 0xD8, 0x77});
    EXPECT_EQ(CallCdecl(kFirstMarker, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(Read32(cinfo + 376), 0xD8u);
    EXPECT_EQ(Position(), 2u);
    EXPECT_EQ(Left(), 1u);
}

TEST_F(MarkerReaderTest, NextMarkerCountsStrayBytesButNotFill) {
    struct Row {
        Bytes bytes;
        uint32_t marker, warned_count;  // 0: no warning
    };
    // FF 00 is no marker and counts as two stray bytes, while repeated FF before a marker is fill
    // and is free. In the last row 01, FF and 00 make 3.
    const Row rows[] = {
        {{0xFF, 0xFF, 0xFF, 0xC4}, 0xC4, 0},
        {{0x12, 0x34, 0x56, 0xFF, 0xDB}, 0xDB, 3},
        {{0xFF, 0x00, 0xFF, 0xDD}, 0xDD, 2},
        {{0x01, 0xFF, 0x00, 0xFF, 0xFF, 0xE1}, 0xE1, 3},
    };
    for (const Row& r : rows) {
        messages.clear();
        Stream(r.bytes);
        EXPECT_EQ(CallCdecl(kNextMarker, {cinfo}) & 0xFF, 1u);
        EXPECT_EQ(Read32(cinfo + 376), r.marker);
        EXPECT_EQ(Position(), r.bytes.size());
        if (r.warned_count == 0) {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(Of(112, 2), (std::vector{Msg(112, -1, {r.warned_count, r.marker})}));
        }
        EXPECT_EQ(Read32(Reader() + 88), 0u) << "the count starts again";
    }
    // Running dry after stray bytes: they stay counted and consumed, the search goes on.
    Stream({0x12, 0x34, 0xFF}, {3});
    EXPECT_EQ(CallCdecl(kNextMarker, {cinfo}) & 0xFF, 0u);
    // The FF was read but not consumed. The next call meets it again and can pair it with the byte
    // that follows.
    EXPECT_EQ(Position(), 2u);
    EXPECT_EQ(Read32(Reader() + 88), 2u);
}

TEST_F(MarkerReaderTest, SegmentLoopReadsToTheScanAndSkipsWhatItDoesNotUse) {
    const Bytes stream = Join({{0xFF, 0xD8},
                               {0xFF, 0xFE, 0, 5, 'a', 'b', 'c'},        // COM
                               {0xFF, 0xE1, 0, 4, 9, 9},                 // APP1
                               {0xFF, 0xD3},                             // RST3 between segments
                               {0xFF, 0xDC, 0, 4, 0, 8},                 // DNL
                               {0xFF, 0xDD, 0, 4, 0x01, 0x02},           // DRI: 0x0102
                               Frame(), Scan(), {0xFF, 0xD9}});
    Stream(stream);
    EXPECT_EQ(ReadMarkers(), 1u);
    EXPECT_EQ(Read32(cinfo + 376), 0u);
    EXPECT_EQ(Read32(cinfo + 252), 0x0102u);
    EXPECT_EQ(Read32(cinfo + 124), 1u);
    // Each skip is the segment length less its own two bytes, for COM, APP1 and DNL: 5 - 2, 4 - 2,
    // 4 - 2.
    EXPECT_EQ(skips, (std::vector<int32_t>{3, 2, 2}));
    EXPECT_EQ(Of(90, 2), (std::vector{Msg(90, 1, {0xFE, 5}), Msg(90, 1, {0xE1, 4}), Msg(90, 1, {0xDC, 4})}));
    // A restart marker has no length field, so it is traced and nothing is skipped.
    EXPECT_EQ(Of(91, 1), (std::vector{Msg(91, 1, {0xD3})}));
    // Reading stops right after the scan header, leaving the end marker's two bytes for the second
    // call.
    EXPECT_EQ(Position(), stream.size() - 2);
    EXPECT_EQ(ReadMarkers(), 2u);
    EXPECT_EQ(Of(84), (std::vector{Msg(84, 1)}));
}

TEST_F(MarkerReaderTest, FramesThatAreNotDecodedAndMeaninglessMarkersAreErrors) {
    for (uint32_t m : {0xC3u, 0xC5u, 0xC7u, 0xCBu, 0xCFu}) {
        // With the start flag set and a marker already pending, the loop goes straight to that
        // marker and needs no stream.
        Write8(Reader() + 80, 1);
        Write32(cinfo + 376, m);
        const JpegRaised r = Raised([&] { ReadMarkers(); });
        EXPECT_EQ(r.code, 59u);
        EXPECT_EQ(r.params[0], m);
    }
    for (uint32_t m : {0x02u, 0xBFu, 0xDEu, 0xDFu, 0xF0u, 0xFDu}) {
        Write32(cinfo + 376, m);
        const JpegRaised r = Raised([&] { ReadMarkers(); });
        EXPECT_EQ(r.code, 67u);
        EXPECT_EQ(r.params[0], m);
    }
}

TEST_F(MarkerReaderTest, SofVariantsPassTheirFlagsAndAppSlotsAreHonoured) {
    // The flags are progressive, then arithmetic, as found in bytes +200 and +201 of the record.
    const std::pair<uint8_t, std::pair<int, int>> kinds[] = {
        {0xC0, {0, 0}}, {0xC1, {0, 0}}, {0xC2, {1, 0}}, {0xC9, {0, 1}}, {0xCA, {1, 1}}};
    for (auto [code, flags] : kinds) {
        // Puts back what a reset leaves, because the reader refuses a second frame header in one
        // image.
        Write8(Reader() + 81, 0);
        Write32(cinfo + 196, 0);
        Bytes f = Frame();
        f[1] = code;
        Stream(Join({f, {0xFF, 0xD9}}));
        // The stream has no FF D8, so the flag stands in for it and the loop searches for any
        // marker.
        Write8(Reader() + 80, 1);
        EXPECT_EQ(ReadMarkers(), 2u);
        EXPECT_EQ(Read8(cinfo + 200), uint32_t(flags.first)) << std::hex << int(code);
        EXPECT_EQ(Read8(cinfo + 201), uint32_t(flags.second)) << std::hex << int(code);
    }
    // A handler put in the APP7 slot is called with the record.
    std::vector<uint32_t> seen;
    Write32(Reader() + 16 + 4 * 7, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                seen.push_back(a[0]);
                GuestWrite32(source, GuestRead32(source) + 2);
                GuestWrite32(source + 4, GuestRead32(source + 4) - 2);
                return 0x100u;  // al = 0: suspended
            })));
    Stream({0xFF, 0xE7, 0, 2, 0xFF, 0xD9});
    // Only al counts as the handler's answer, so 0x100 means suspended even though the whole
    // register is not zero.
    EXPECT_EQ(ReadMarkers(), 0u);
    EXPECT_EQ(Read32(cinfo + 376), 0xE7u) << "left unread for the next call";
    EXPECT_EQ(seen, (std::vector<uint32_t>{cinfo}));
}

TEST_F(MarkerReaderTest, CommentSegmentsGoToTheHandlerInTheComSlot) {
    std::vector<uint32_t> seen;
    Write32(Reader() + 12, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                seen.push_back(a[0]);
                // The handler must consume the length field as well as the data: two bytes and
                // 0x61. The end marker is then next in the stream.
                GuestWrite32(source, GuestRead32(source) + 3);
                GuestWrite32(source + 4, GuestRead32(source + 4) - 3);
                return 0xFF01u;  // al = 1
            })));
    Write8(Reader() + 80, 1);
    Stream({0xFF, 0xFE, 0, 3, 0x61, 0xFF, 0xD9});
    EXPECT_EQ(ReadMarkers(), 2u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{cinfo}));
    EXPECT_TRUE(Of(90).empty()) << "the skipping routine is not called in its place";
    EXPECT_TRUE(skips.empty());
}

TEST_F(MarkerReaderTest, RestartPathsThatRunDryLeaveTheExpectedNumber) {
    // No marker yet and no input: the restart reader suspends before comparing.
    Write32(Reader() + 84, 3);
    // The one stray byte is used up in the search for a marker, and the next refill gets nothing.
    Stream({0x12}, {1});
    EXPECT_EQ(CallCdecl(kReadRestart, {cinfo}) & 0xFF, 0u);
    EXPECT_EQ(Read32(Reader() + 84), 3u);
    EXPECT_TRUE(Of(97).empty());
    // Resync reading on past an earlier restart marker, then running dry: suspended with
    // the marker already discarded (the next call searches from there).
    messages.clear();
    Write32(cinfo + 376, 0xD2);  // desired 3: one before it, action 2
    Stream({0x55}, {1});
    EXPECT_EQ(CallCdecl(kResync, {cinfo, 3}) & 0xFF, 0u);
    // Action 2 discards D2 and searches on. With no marker in the stream the call suspends after
    // the warning and one trace.
    EXPECT_EQ(Of(96, 2), (std::vector{Msg(96, 4, {0xD2, 2})}));
    EXPECT_EQ(Of(117, 2).size(), 1u);
}

TEST_F(MarkerReaderTest, SuspensionInsideASegmentParsesItAgainWhole) {
    // DQT split after 30 of its 67 bytes: the first call runs dry and leaves the source
    // at the segment's length field; the next parses it from there.
    Bytes dqt{0xFF, 0xDB, 0, 67, 0x01};
    for (int i = 0; i < 64; ++i) dqt.push_back(static_cast<uint8_t>(100 + i));
    const Bytes stream = Join({{0xFF, 0xD8}, dqt, {0xFF, 0xD9}});
    // The first 32 bytes hold the start marker, the DQT marker and 28 bytes of its segment.
    Stream(stream, {32});
    EXPECT_EQ(ReadMarkers(), 0u);
    EXPECT_EQ(Read32(cinfo + 376), 0xDBu);
    // A parser that runs dry does not commit what it read: the source still points just past FF
    // DB, with 32 - 4 = 28 bytes left.
    EXPECT_EQ(Position(), 4u);
    EXPECT_EQ(Left(), 28u);
    // The rest arrives.
    chunks = {static_cast<uint32_t>(stream.size() - 32)};
    EXPECT_EQ(ReadMarkers(), 2u);
    const uint32_t table = Read32(cinfo + 144 + 4);
    // Values arrive in zigzag order and are stored as 16-bit entries at their natural place. With
    // the fixture's table, value 1 (101) lands at entry 48, byte 96.
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(Read16(table + 2 * zigzag[i]), 100 + i);
    EXPECT_EQ(Of(80, 2), (std::vector{Msg(80, 1, {1, 0}), Msg(80, 1, {1, 0})})) << "the segment again from its start";
    EXPECT_EQ(tables.size(), 1u) << "the slot's table is reused";
}

TEST_F(MarkerReaderTest, SixteenBitValuesAreBigEndianAcrossRefills) {
    // The length field is split over two chunks: 01 comes from the first, 02 from the second.
    Stream({0x01, 0x02, 0x03}, {1, 2});
    Write32(cinfo + 376, 0xFE);
    EXPECT_EQ(CallCdecl(kSkipMarker, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(Of(90, 2), (std::vector{Msg(90, 1, {0xFE, 0x0102})}));
    // 0x0102 less the two length bytes is 0x0100.
    EXPECT_EQ(skips, (std::vector<int32_t>{0x0100}));
    // The fixture's skip does not stop at the end of the data, so the unsigned count wraps below
    // zero.
    EXPECT_EQ(Left(), 1u - 0x0100u) << "the skip routine's own count, after the one byte left";
    // A length below 2 hands the skip routine a negative count.
    Stream({0x00, 0x01});
    CallCdecl(kSkipMarker, {cinfo});
    EXPECT_EQ(skips.back(), -1);
}

TEST_F(MarkerReaderTest, ResyncChoosesByDistanceFromTheExpectedMarker) {
    struct Row {
        uint32_t desired, marker, action;
    };
    // Distances are taken modulo 8. One or two ahead of the expected number leaves the marker for
    // later (3), one or two behind searches on (2), and the rest, an exact match included,
    // discards it and resumes (1). For expected 0, D6 is two behind. A marker that is not a
    // restart is left (3), but one below C0 is searched past (2).
    const Row rows[] = {
        {7, 0xD1, 3}, {7, 0xD0, 3}, {7, 0xD5, 2}, {7, 0xD6, 2}, {7, 0xD3, 1}, {7, 0xD7, 1},
        {2, 0xD6, 1}, {0, 0xD6, 2}, {0, 0xD7, 2}, {7, 0xD9, 3}, {3, 0xC4, 3}, {3, 0xBF, 2},
    };
    for (const Row& r : rows) {
        messages.clear();
        Write32(cinfo + 376, r.marker);
        Stream({0x55, 0xFF, static_cast<uint8_t>(0xD0 + ((r.desired + 0) & 7))});  // what action 2 reads next: the desired one
        EXPECT_EQ(CallCdecl(kResync, {cinfo, r.desired}) & 0xFF, 1u);
        EXPECT_EQ(Of(117, 2), (std::vector{Msg(117, -1, {r.marker, r.desired})})) << "one warning";
        const auto traces = Of(96, 2);
        ASSERT_FALSE(traces.empty());
        EXPECT_EQ(traces[0], Msg(96, 4, {r.marker, r.action})) << r.desired << " " << std::hex << r.marker;
        if (r.action == 3) {
            EXPECT_EQ(Read32(cinfo + 376), r.marker) << "left unread";
        } else {
            EXPECT_EQ(Read32(cinfo + 376), 0u) << "discarded";
            // Action 2 goes round again and finds the desired marker, which gives a second trace
            // with action 1; the warning is not repeated.
            EXPECT_EQ(traces.size(), r.action == 2 ? 2u : 1u);
        }
    }
}

TEST_F(MarkerReaderTest, RestartMarkersAdvanceTheExpectedNumber) {
    // The expected one: trace 97, consumed.
    Write32(Reader() + 84, 7);
    Stream({0xFF, 0xD7});
    EXPECT_EQ(CallCdecl(kReadRestart, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(Of(97, 1), (std::vector{Msg(97, 3, {7})}));
    // The expected number wraps: 7 + 1 is 0.
    EXPECT_EQ(Read32(Reader() + 84), 0u);
    EXPECT_EQ(Read32(cinfo + 376), 0u);
    // Another marker goes to the source's resync method, whose answer is passed on.
    Write32(cinfo + 376, 0xD9);
    resync_result = 0x100;
    EXPECT_EQ(CallCdecl(kReadRestart, {cinfo}) & 0xFF, 0u);
    // A suspended resync must not advance the number, or the retry would ask for the wrong marker.
    EXPECT_EQ(Read32(Reader() + 84), 0u);
    resync_result = 1;
    EXPECT_EQ(CallCdecl(kReadRestart, {cinfo}) & 0xFF, 1u);
    // Both calls asked for number 0; only the one that succeeded moved it on to 1.
    EXPECT_EQ(resyncs, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Read32(Reader() + 84), 1u);
}

}  // namespace TW_TEST_FILE_ID
