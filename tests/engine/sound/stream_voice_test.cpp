// Stream voices: opening from a file source, the decoder or a callback, packet fitting, the
// packet pump (looping, padding, the end of the source) and the per-frame update.
#include <random>

#include "stream_fixture.h"

namespace TW_TEST_FILE_ID {

// Drives one guest stream voice through open, pump, update and close, with the test playing the
// part of the hardware. A packet is requested from the source and waits in the read list at +692;
// once Complete marks it done, Pump submits it to the stream and moves it to the play list at
// +700. Completing it there lets the next pump hand it back to the source, unless the source has
// ended. Nothing finishes by itself, so a test has to call Complete before the pump or update that
// should notice it.
class StreamVoiceTest : public StreamFixture {
protected:
    uint32_t device = 0, voice = 0;
    void SetUp() override {
        StreamFixture::SetUp();
        device = MakeDevice();
        voice = MakeStreamVoice(device);
    }
    uint32_t Open(const std::string& name, uint32_t flags = 0) {
        // A guest bool comes back in the low byte of eax and the upper bytes may hold anything,
        // hence the mask here and on the other calls that return one.
        return CallThiscall(0x12e770, voice, {Name(name), flags}) & 0xFF;
    }
    uint32_t Pump() { return CallThiscall(0x12e410, voice) & 0xFF; }
    // The argument is 0.5 as a float.
    uint32_t Update() { return CallThiscall(0x12ec00, voice, {0x3F000000}) & 0xFF; }
    // Marks the first packet of a list done with `bytes`.
    void Complete(uint32_t head, uint32_t bytes) {
        // The list must not be empty. On an empty one p would be the head itself, and the writes
        // below would land on voice fields: for the head at +692, p + 8 is the play list head at
        // +700.
        const uint32_t p = ReadGuestU32(head);
        WriteGuestU32(p + 8, 0);
        WriteGuestU32(p + 12, bytes);
    }
};

// The size is first raised to the largest of itself and the last three info words, then rounded up
// to a multiple of word 2 and after that of word 1. For {0, 7, 5, 0x8000} it goes 0x6000, 32768,
// 32770 and then 32774, which is no longer a multiple of 5: the later rounding wins. For word 1 =
// 36, 24576 becomes 683 * 36 = 24588.
TEST_F(StreamVoiceTest, FittingRoundsToWholeBlocks) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> info;
        uint32_t fitted;
    } cases[] = {{0x6000, {21, 36, 0, 4096}, 24588}, {0x6000, {21, 4, 0, 4096}, 0x6000},
                 {0x6000, {0, 0, 0x7001, 0}, 0x7001}, {0x6000, {0, 7, 5, 0x8000}, 32774},
                 {100, {0, 0, 0, 0}, 100}};
    for (const Case& c : cases) {
        WriteGuestU32(voice + 648, c.size);
        const uint32_t info = AllocData(16);
        for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(info + 4 * i, c.info[i]);
        EXPECT_EQ(CallThiscall(0x12dea0, voice, {info}) & 0xFF, 1u);
        EXPECT_EQ(ReadGuestU32(voice + 648), c.fitted) << c.info[1] << " " << c.info[2];
    }
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(104);
    for (int i = 0; i < 3000; ++i) {
        uint32_t w[4], size = rng() % 0x10000;
        // About a third of the words are zero, to reach the paths that skip a rounding. Odd rounds
        // use small words that rarely exceed the size, even rounds larger ones that often replace
        // it.
        for (uint32_t& x : w) x = rng() % 3 == 0 ? 0 : rng() % (i % 2 ? 0x100 : 0x20000);
        WriteGuestU32(voice + 648, size);
        const uint32_t info = AllocData(16);
        for (uint32_t k = 0; k < 4; ++k) WriteGuestU32(info + 4 * k, w[k]);
        CallThiscall(0x12dea0, voice, {info});
        uint32_t want = std::max({size, w[2], w[1], w[3]});
        // Zero means no constraint and would divide by zero here. The two roundings must stay in
        // this order, since swapping them gives other sizes.
        if (w[2]) want = (want + w[2] - 1) / w[2] * w[2];
        if (w[1]) want = (want + w[1] - 1) / w[1] * w[1];
        ASSERT_EQ(ReadGuestU32(voice + 648), want);
    }
}

// Follows a successful open from the created objects to the packets waiting for data. The voice
// passes the addresses of its own fields as output parameters, so the format pointer lands at +660
// and the source at +624 without a copy step.
TEST_F(StreamVoiceTest, OpenCreatesSourceStreamAndFourReadPackets) {
    WriteFormat(source_format, 1, 16, 4);
    source_info = {0, 36, 0x300, 4096};
    stream_info = {0, 0, 0x500, 0};
    EXPECT_EQ(Open("Sound/Rain.wav", 0x1), 1u);
    EXPECT_EQ(ReadText(voice + 112), "Sound/Rain.wav");
    ASSERT_EQ(CallsTo(kWaveSourceCreate).size(), 1u);
    EXPECT_EQ(CallsTo(kWaveSourceCreate)[0].args[1], voice + 660);
    EXPECT_EQ(CallsTo(kWaveSourceCreate)[0].args[2], voice + 624);
    EXPECT_TRUE(CallsTo(kDecoderCreate).empty());
    EXPECT_EQ(ReadGuestU32(voice + 624), source);
    EXPECT_EQ(ReadGuestU32(voice + 660), source_format);
    EXPECT_EQ(ReadGuestU32(voice + 684), 22u);  // 18 + the extra size
    // The source's slot 8 supplied this value during the open.
    EXPECT_EQ(ReadGuestU32(voice + 636), source_user_value);
    EXPECT_EQ(ReadGuestU32(voice + 108), 1u);
    // The first word is 0x90 for a 3D voice; stereo and filtered voices get 0xA0 in the tests
    // further down. The second is the packet count.
    EXPECT_EQ(records[kCreateStream], (std::vector<std::vector<uint32_t>>{{0x90, 4, source_format, 0, 0, 0}}));
    const uint32_t stream = created_streams.at(0);
    EXPECT_EQ(ReadGuestU32(voice + 628), stream);
    // The voice keeps the stream pointer twice, one copy for pumping and one for the control
    // methods. It is still a single reference, released once on close.
    EXPECT_EQ(ReadGuestU32(voice + 632), stream);
    EXPECT_EQ(ReadGuestU32(voice + 644), 0x500u);
    // Fitted to the source's record (multiples of 0x300, then 36), then to the stream's.
    uint32_t fitted = 0x6000;
    for (uint32_t w : {0x300u, 36u}) fitted = (fitted + w - 1) / w * w;
    for (uint32_t w : {0x500u}) fitted = (fitted + w - 1) / w * w;
    EXPECT_EQ(ReadGuestU32(voice + 648), fitted);
    EXPECT_EQ(ReadGuestU32(voice + 652), 4u);
    ASSERT_EQ(contiguous_allocs.size(), 1u);
    // One block holds the data of the four packets, here 4 * 25600 = 102400 bytes.
    EXPECT_EQ(contiguous_allocs[0], std::make_pair(4 * fitted, 0x204u));
    const uint32_t memory = ReadGuestU32(voice + 708), packets = ReadGuestU32(voice + 712);
    // Four packet records of 20 bytes, kept apart from the sample data.
    EXPECT_EQ(live_blocks.at(packets), 80u);
    auto process = Slot(source_calls, 4);
    ASSERT_EQ(process.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t p = packets + 20 * i;
        EXPECT_EQ(process[i].args[0], 0u);
        // The media packet points back into the record: the byte count goes to p + 12 and the
        // status to p + 8, which is how a finished read becomes visible to the pump. The records
        // must therefore stay in place while a read is outstanding.
        EXPECT_EQ(process[i].media, (std::vector<uint32_t>{memory + i * fitted, fitted, p + 12, p + 8, 0, 0}));
        // The fake source accepts the read without completing it, so the status set before the
        // call remains.
        EXPECT_EQ(ReadGuestU32(p + 8), kPending);
    }
    EXPECT_EQ(List(voice + 692), (std::vector<uint32_t>{packets, packets + 20, packets + 40, packets + 60}));
    EXPECT_TRUE(List(voice + 700).empty());
    EXPECT_EQ(ReadGuestBytes(memory, 4 * fitted), std::vector<uint8_t>(4 * fitted, 0));
}

TEST_F(StreamVoiceTest, CompressedNamesGoToTheDecoder) {
    EXPECT_EQ(Open("music/Theme.wmq.bin", 0x1), 1u);  // any letter case of the marker
    ASSERT_EQ(CallsTo(kDecoderCreate).size(), 1u);
    // Open allocates the name itself, so its address is taken from the call; the comparison below
    // then covers the other seven arguments.
    const uint32_t name = CallsTo(kDecoderCreate)[0].args[0];
    EXPECT_EQ(CallsTo(kDecoderCreate)[0].args,
              (std::vector<uint32_t>{name, 0, 0, 0x10000, 4, 0, voice + 664, voice + 624}));
    // The decoder fills a format inside the voice, and the pointer at +660 refers to that buffer
    // rather than to memory of its own.
    EXPECT_EQ(ReadGuestU32(voice + 660), voice + 664);
    EXPECT_EQ(ReadGuestU32(voice + 684), 18u);
    // Zero marks a format that the voice does not own, so closing must not free it. A callback
    // open sets this byte to 1.
    EXPECT_EQ(ReadGuestU8(voice + 688), 0u);
    EXPECT_EQ(ReadGuestU32(voice + 108), 1u);
    EXPECT_TRUE(live_blocks.count(ReadGuestU32(voice + 712)));
    // The marker may stand anywhere in the name, in any letter case, but must be complete:
    // "x.wmqz" matches, while "a.WM" lacks the last letter and "wmq" lacks the dot.
    for (auto [text, compressed] : {std::pair{"a.WM", false}, {"x.wmqz", true}, {".WMQ", true}, {"wmq", false}}) {
        EXPECT_EQ(CallStdcall(0x12e220, {Name(text)}) & 0xFF, compressed ? 1u : 0u) << text;
    }
}

// The steps build on one another: the same voice fails first at the source, then at the stream,
// then at the decoder and last in a callback open, while the message log keeps growing.
TEST_F(StreamVoiceTest, FailedOpensReportAndReturnZero) {
    results[kWaveSourceCreate] = 0x80070002;
    EXPECT_EQ(Open("gone.wav"), 0u);
    // The field at +12 keeps the last host result, also when the open only reports false.
    EXPECT_EQ(ReadGuestU32(voice + 12), 0x80070002u);
    ASSERT_EQ(sprintf_calls.size(), 1u);
    EXPECT_EQ(sprintf_calls[0][0], kWaveFailedText);
    EXPECT_EQ(sprintf_calls[0][1], 0x80070002u);
    EXPECT_EQ(ReadText(sprintf_calls[0][2]), "gone.wav");
    EXPECT_EQ(debug_texts, std::vector<std::u16string>{u"formatted"});
    results[kWaveSourceCreate] = 0;
    results[kCreateStream] = 0x88780032;
    EXPECT_EQ(Open("here.wav"), 0u);
    EXPECT_EQ(sprintf_calls.back()[0], kStreamFailedText);
    EXPECT_EQ(sprintf_calls.back()[1], 0x88780032u);
    // Packet memory is requested after the stream exists, so a refused stream leaves none to free.
    EXPECT_TRUE(contiguous_allocs.empty());
    // The source stays until the voice closes.
    EXPECT_EQ(ReadGuestU32(voice + 624), source);
    CallThiscall(0x12de10, voice);
    // The count is one because the first open failed before it had a source.
    EXPECT_EQ(Slot(source_calls, 1).size(), 1u);
    // The decoder's failure and a callback stream's have their own texts.
    results[kCreateStream] = 0;
    results[kDecoderCreate] = 0x80004005;
    EXPECT_EQ(Open("lost.wmq"), 0u);
    EXPECT_EQ(sprintf_calls.back()[0], kDecoderFailedText);
    EXPECT_EQ(sprintf_calls.back()[1], 0x80004005u);
    EXPECT_EQ(ReadText(sprintf_calls.back()[2]), "lost.wmq");
    results[kCreateStream] = 0x88780078;
    // The stream is refused before any packet could be filled, so the callback address is not
    // used.
    EXPECT_EQ(CallThiscall(0x12ea20, voice, {AllocData(18), 18, 0, 0x8000, 0}) & 0xFF, 0u);
    EXPECT_EQ(sprintf_calls.back()[0], kCallbackFailedText);
    EXPECT_EQ(sprintf_calls.back()[1], 0x88780078u);
    EXPECT_EQ(sprintf_calls.size(), 4u);
}

// A source that refuses a read leaves the packet pending in the read list and the open
// still succeeds; the result stays as the last one.
TEST_F(StreamVoiceTest, ARefusedReadStaysPendingInTheReadList) {
    source_process_result = 0x80070005;
    ASSERT_EQ(Open("deny.wav"), 1u);
    EXPECT_EQ(ReadGuestU32(voice + 12), 0x80070005u);
    const uint32_t packets = ReadGuestU32(voice + 712);
    EXPECT_EQ(List(voice + 692), (std::vector<uint32_t>{packets, packets + 20, packets + 40, packets + 60}));
    EXPECT_EQ(ReadGuestU32(packets + 8), kPending);
    // Completed, submitted, played: handed back to the source, which refuses it again.
    WriteGuestU32(packets + 8, 0);
    EXPECT_EQ(Pump(), 1u);
    EXPECT_EQ(List(voice + 700), std::vector<uint32_t>{packets});
    // Clearing the stored result proves that the failure seen below comes from the second refusal
    // and is not left over from the open.
    WriteGuestU32(voice + 12, 0);
    Complete(voice + 700, ReadGuestU32(voice + 648));
    EXPECT_EQ(Pump(), 1u);
    EXPECT_EQ(ReadGuestU32(voice + 12), 0x80070005u);
    // A reused packet joins at the tail, which keeps the list in the order the data was requested.
    EXPECT_EQ(List(voice + 692).back(), packets);
    EXPECT_EQ(ReadGuestU32(packets + 8), kPending);
    // Called directly with a loose record, the read step does report the refusal, although open
    // and pump above answer 1.
    EXPECT_EQ(CallThiscall(0x12df20, voice, {AllocData(20)}) & 0xFF, 0u);
}

TEST_F(StreamVoiceTest, OpeningTwiceClosesTheFirstSourceAndStream) {
    EXPECT_EQ(Open("one.wav", 0x200), 1u);  // submix is refused
    EXPECT_EQ(debug_texts, std::vector<std::u16string>{u"submix refused"});
    EXPECT_EQ(Flags(voice) & 0x200, 0u);
    // These are taken now because the second open overwrites the voice's fields.
    const uint32_t first_source = source, first_stream = created_streams.at(0),
                   first_memory = ReadGuestU32(voice + 708), first_records = ReadGuestU32(voice + 712);
    EXPECT_EQ(Open("two.wav"), 1u);
    ASSERT_EQ(Slot(source_calls, 1).size(), 1u);
    EXPECT_EQ(Slot(source_calls, 1)[0].object, first_source);
    // Two fields of the voice hold this stream, yet closing releases it once.
    ASSERT_EQ(Slot(stream_calls, 1).size(), 1u);
    EXPECT_EQ(Slot(stream_calls, 1)[0].object, first_stream);
    EXPECT_EQ(contiguous_freed, std::vector<uint32_t>{first_memory});
    EXPECT_FALSE(live_blocks.count(first_records));
    EXPECT_EQ(ReadText(voice + 112), "two.wav");
    EXPECT_EQ(List(voice + 692).size(), 4u);
}

// A name longer than its 512 bytes runs on over the fields behind it before open sets them:
// the source position and the packet size come out as open sets them.
TEST_F(StreamVoiceTest, AnOverlongNameIsCopiedBeforeTheFieldsBehindIt) {
    // A nonzero start value shows that the 0 expected below was really written by the open.
    WriteGuestU32(voice + 640, 0x5EED);
    // The name starts at +112, so 530 characters end at +641 and the terminator lies at +642. The
    // word at +640 would then read 0x6E6E, and the 0 found there shows that open sets it after
    // copying the name.
    ASSERT_EQ(Open(std::string(530, 'n')), 1u);
    EXPECT_EQ(ReadGuestU32(voice + 640), 0u);
    EXPECT_EQ(ReadGuestU32(voice + 648), 0x6000u);
    EXPECT_EQ(ReadGuestU32(voice + 652), 4u);
    EXPECT_EQ(List(voice + 692).size(), 4u);
}

TEST_F(StreamVoiceTest, PumpLoopsARestartedSourceWithFourBytes) {
    ASSERT_EQ(Open("loop.wav", 0x8), 1u);  // looping
    const uint32_t size = ReadGuestU32(voice + 648);
    const uint32_t first = List(voice + 692)[0];
    // A completed read of zero bytes means that the source has reached its end.
    Complete(voice + 692, 0);
    EXPECT_EQ(Pump(), 1u);
    EXPECT_EQ(Slot(source_calls, 6).size(), 1u);
    ASSERT_EQ(Slot(stream_calls, 4).size(), 1u);
    // No data was delivered, but the stream still gets four bytes, the least the pump submits.
    EXPECT_EQ(Slot(stream_calls, 4)[0].media[1], 4u);
    // Counts the restarts since play began.
    EXPECT_EQ(ReadGuestU32(voice + 656), 1u);
    EXPECT_EQ(List(voice + 700), std::vector<uint32_t>{first});
    // Slot 5 tells the stream that no more data follows, which must not happen while the voice
    // loops.
    EXPECT_TRUE(Slot(stream_calls, 5).empty());
    // The stream plays it: back to the source with the whole packet size.
    Complete(voice + 700, 4);
    Pump();
    EXPECT_EQ(List(voice + 692).back(), first);
    // The count is set back to the whole size for the new request; the 4 of the last submission
    // must not carry over.
    EXPECT_EQ(ReadGuestU32(first + 12), size);
    EXPECT_EQ(Slot(source_calls, 4).back().media[1], size);
    // A played packet reported empty gives a message and is reused all the same.
    Complete(voice + 692, size);
    Pump();
    Complete(voice + 700, 0);
    Pump();
    EXPECT_EQ(debug_texts.back(), u"empty packet");
    EXPECT_EQ(List(voice + 692).size(), 4u);
    // Three bytes are raised to four as well; five stay five.
    for (auto [delivered, submitted] : {std::pair{3u, 4u}, {5u, 5u}}) {
        Complete(voice + 692, delivered);
        Pump();
        EXPECT_EQ(Slot(stream_calls, 4).back().media[1], submitted);
    }
}

TEST_F(StreamVoiceTest, AnEndedSourceIsPaddedAndTheVoiceFinishes) {
    // Both sample widths are run because the padding byte depends on them. They share one voice,
    // which is closed at the end of a round.
    for (uint16_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        WriteFormat(source_format, 1, bits, 0);
        ASSERT_EQ(Open("end.wav"), 1u);
        // Open does not start playback, and an update without this flag leaves the packets alone.
        SetFlags(voice, 0x80);  // streaming
        const uint32_t size = ReadGuestU32(voice + 648), packet = List(voice + 692)[0];
        const uint32_t data = ReadGuestU32(packet + 16);
        // The pattern differs from both padding values, so kept data and padding cannot be
        // confused.
        std::memset(GuestPtr(data), 0x11, size);
        // Ten bytes are fewer than the packet holds, and without looping that marks the end of the
        // source.
        Complete(voice + 692, 10);
        stream_calls.clear();
        EXPECT_EQ(Update(), 1u);
        EXPECT_EQ(Flags(voice) & 0x100, 0x100u);  // source_ended
        ASSERT_EQ(Slot(stream_calls, 4).size(), 1u);
        EXPECT_EQ(Slot(stream_calls, 4)[0].media[1], size);
        // The stream is told once that the data ends.
        EXPECT_EQ(Slot(stream_calls, 5).size(), 1u);
        auto bytes = ReadGuestBytes(data, size);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), std::vector<uint8_t>(10, 0x11));
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.end()),
                  std::vector<uint8_t>(size - 10, bits == 8 ? 0x80 : 0));
        // The pump asked the source for its position through slot 7 and stored it.
        EXPECT_EQ(ReadGuestU32(voice + 640), source_position);
        // Played packets leave both lists once the source has ended; the rest never come back.
        Complete(voice + 700, size);
        Update();
        EXPECT_TRUE(List(voice + 700).empty());
        // Three packets are still in the read list. Each goes through both lists once more and is
        // then dropped rather than requested again.
        for (int i = 0; i < 3; ++i) {
            Complete(voice + 692, 0);
            Update();
            Complete(voice + 700, size);
            Update();
        }
        EXPECT_TRUE(List(voice + 692).empty());
        EXPECT_EQ(Flags(voice) & 0x90, 0x80u);  // not finished until an update sees both lists empty
        Update();
        EXPECT_EQ(Flags(voice) & 0x90, 0x10u);  // finished, streaming cleared
        CallThiscall(0x12de10, voice);
    }
}

TEST_F(StreamVoiceTest, UpdateDoesNothingWhilePausedOrStopped) {
    ASSERT_EQ(Open("idle.wav"), 1u);
    // A finished packet is waiting, so an update that did pump would be noticed.
    Complete(voice + 692, 1);
    source_calls.clear();
    // 0x0 is a voice that is not streaming. 0xA0 is one that streams but is paused, and there the
    // paused bit 0x20 wins.
    for (uint32_t flags : {0x0u, 0xA0u}) {
        SetFlags(voice, flags);
        EXPECT_EQ(Update(), 1u);
    }
    EXPECT_TRUE(source_calls.empty());
    EXPECT_EQ(List(voice + 692).size(), 4u);
    CallThiscall(0x12de10, voice);
    EXPECT_EQ(CallThiscall(0x12d400, voice) & 0xFF, 0u);  // the stream copy stays, the source is gone
    // Everything closed is forgotten: a second close releases and frees nothing more.
    for (uint32_t field : {624u, 628u, 708u, 712u}) EXPECT_EQ(ReadGuestU32(voice + field), 0u) << field;
    // The counts are taken between the two closes, so the comparison covers the second one alone.
    const size_t freed = contiguous_freed.size(), gone = deleted.size(), released = source_calls.size();
    CallThiscall(0x12de10, voice);
    EXPECT_EQ(contiguous_freed.size(), freed);
    EXPECT_EQ(deleted.size(), gone);
    EXPECT_EQ(source_calls.size(), released);
}

TEST_F(StreamVoiceTest, CallbackStreamsFillFromTheCallback) {
    std::vector<std::vector<uint32_t>> ops;
    uint32_t fill = 0;
    // The first argument selects the operation: 0 fills a buffer and returns the bytes delivered,
    // 1 returns the position and 2 restarts. The voice comes second, buffer and size follow.
    const uint32_t callback = FakeAt(Cdecl(4, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
        ops.push_back(a);
        return a[0] == 0 ? fill : a[0] == 1 ? 0x777 : 0x55;
    }));
    const uint32_t format = AllocData(20);
    WriteFormat(format, 2, 16, 0);
    EXPECT_EQ(CallThiscall(0x12ea20, voice, {format, 20, 0xAB, callback, 0x1}) & 0xFF, 1u);
    const uint32_t copy = ReadGuestU32(voice + 660);
    // The caller's format may go away after the open, so the voice keeps a copy and marks it as
    // owned at +688.
    EXPECT_NE(copy, format);
    EXPECT_EQ(live_blocks.at(copy), 20u);
    EXPECT_EQ(ReadGuestBytes(copy, 20), ReadGuestBytes(format, 20));
    EXPECT_EQ(ReadGuestU32(voice + 684), 20u);
    EXPECT_EQ(ReadGuestU8(voice + 688), 1u);
    EXPECT_EQ(ReadGuestU32(voice + 636), 0xABu);
    EXPECT_EQ(ReadGuestU32(voice + 716), callback);
    EXPECT_EQ(ReadGuestU8(voice + 112), 0u);
    // The open asked for flag 0x1, but with two channels the voice gives it up, which also
    // explains the 0xA0 in the stream descriptor below.
    EXPECT_EQ(Flags(voice), 0u);  // stereo: voice3d cleared
    EXPECT_EQ(records[kCreateStream][0][0], 0xA0u);
    ASSERT_EQ(ops.size(), 4u);  // four fills that gave nothing: the packets stay pending
    const uint32_t packets = ReadGuestU32(voice + 712);
    // A fill gets the address and the full size of one packet's data.
    EXPECT_EQ(ops[0], (std::vector<uint32_t>{0, voice, ReadGuestU32(voice + 708), ReadGuestU32(voice + 648)}));
    EXPECT_EQ(ReadGuestU32(packets + 8), kPending);
    EXPECT_EQ(ReadGuestU32(packets + 12), 0u);
    // Looping without a source restarts through the callback.
    SetFlags(voice, 0x88);
    WriteGuestU32(packets + 8, 0);
    // Two bytes are short of a packet and so end the pass; they are also below the minimum of four
    // that the stream receives.
    WriteGuestU32(packets + 12, 2);
    ops.clear();
    Update();
    // The restart has to come before the position query, or the voice would store the position of
    // the old pass.
    EXPECT_EQ(ops, (std::vector<std::vector<uint32_t>>{{2, voice, 0, 0}, {1, voice, 0, 0}}));
    EXPECT_EQ(ReadGuestU32(voice + 640), 0x777u);
    EXPECT_EQ(Slot(stream_calls, 4).back().media[1], 4u);
    // Closing frees the owned format.
    CallThiscall(0x12de10, voice);
    EXPECT_FALSE(live_blocks.count(copy));
    EXPECT_EQ(ReadGuestU32(voice + 660), 0u);
    EXPECT_EQ(ReadGuestU32(voice + 684), 0u);
}

TEST_F(StreamVoiceTest, ShortOfMemoryNothingIsQueued) {
    fail_contiguous = true;
    // Open still answers 1 without packet memory, so its return value alone does not prove that
    // the voice can play. No read is requested from the source either.
    EXPECT_EQ(Open("big.wav"), 1u);
    EXPECT_EQ(ReadGuestU32(voice + 708), 0u);
    EXPECT_EQ(ReadGuestU32(voice + 712), 0u);
    EXPECT_TRUE(live_blocks.empty());
    EXPECT_TRUE(Slot(source_calls, 4).empty());
    EXPECT_TRUE(List(voice + 692).empty());
    fail_contiguous = false;
    // Now the copy of the format is what fails. That happens before a stream is made, so the count
    // below stays at the one from the first open.
    fail_new = true;
    EXPECT_EQ(CallThiscall(0x12ea20, voice, {AllocData(20), 20, 0, 0x8000, 0}) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(voice + 660), 0u);
    EXPECT_TRUE(records[kCreateStream].size() == 1);  // no stream for the callback open
}

TEST_F(StreamVoiceTest, DeleteClosesAndFrees) {
    const uint32_t v = AllocData(720);
    // The block is entered by hand, as though guest new had returned it, so that the deleting
    // destructor has something to take off the list.
    live_blocks[v] = 720;
    CallThiscall(0x12dd80, v, {device, 1, 0});
    ASSERT_EQ(CallThiscall(0x12e770, v, {Name("del.wav"), 0}) & 0xFF, 1u);
    // Argument 1 asks for the memory to be freed after destruction; the object's address is
    // returned as usual for such a destructor.
    EXPECT_EQ(CallThiscall(0x12e750, v, {1}), v);
    EXPECT_EQ(Slot(source_calls, 1).size(), 1u);
    EXPECT_EQ(Slot(stream_calls, 1).size(), 1u);
    // The base class destructor runs last and leaves its own table in the object.
    EXPECT_EQ(ReadGuestU32(v), kVoiceVtable);
    EXPECT_TRUE(live_blocks.empty());
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// A filtered voice is never 3D and gets the filter record on its stream; while `pending` is
// set every packet handed to the stream passes through the distortion, phased by the source
// position.
TEST_F(StreamVoiceTest, FilteredVoicesGetTheFilterAndPendingPacketsAreDistorted) {
    WriteFormat(source_format, 1, 16, 0);
    // 0x801 is the filtered flag 0x800 together with the 3D flag 0x1. The open drops the latter,
    // and the stream gets the 0xA0 descriptor of a voice without 3D.
    ASSERT_EQ(Open("near.wav", 0x801), 1u);  // filtered, voice3d asked for
    EXPECT_EQ(Flags(voice), 0x800u);
    EXPECT_EQ(records[kCreateStream].back()[0], 0xA0u);
    ASSERT_EQ(records[kSetFilterStream].size(), 1u);
    EXPECT_EQ(records[kSetFilterStream][0], (std::vector<uint32_t>{2, 0, 0, 0, 0xC750, 0x4E20}));
    ASSERT_EQ(CallsTo(kSetFilterStream).size(), 1u);
    // The filter is set through the control methods' copy of the stream pointer at +632.
    EXPECT_EQ(CallsTo(kSetFilterStream)[0].args[0], ReadGuestU32(voice + 632));

    // Two packets of loud samples of both signs: the first goes out while `pending` is set,
    // the second after it is cleared.
    const uint32_t size = ReadGuestU32(voice + 648);
    const std::vector<uint32_t> packets = List(voice + 692);
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t data = ReadGuestU32(packets[k] + 16);
        expected.push_back(AllocData(size));
        for (uint32_t i = 0; i < size / 2; ++i) {
            // Odd samples lie between 0x6124 and 0x7123, even ones between 0x8F00 and 0x9EFF,
            // which is negative as a signed value. Both signs are therefore near full level.
            const uint16_t sample = static_cast<uint16_t>(i % 2 ? 0x7123 - i % 0x1000 : 0x8F00 + i % 0x1000);
            WriteGuestU16(data + 2 * i, sample);
            WriteGuestU16(expected[k] + 2 * i, sample);
        }
    }
    WriteGuestU32(voice + 640, 0x2B67);  // the phase
    // The source reports the same position as the voice already holds, so the phase is the same
    // whether the pump reads it before or after the distortion.
    source_position = 0x2B67;
    // The guest's own distortion routine produces the expected data of the first packet, so this
    // test checks when it is applied and with which phase, not its arithmetic.
    CallStdcall(0x12c600, {expected[0], size, source_format, ReadGuestU32(voice + 684), 0x2B67, 0});
    // Guards against an empty test: if the routine changed nothing, the comparison in the loop
    // could not tell the two cases apart.
    EXPECT_NE(ReadGuestBytes(expected[0], size), ReadGuestBytes(expected[1], size));
    for (uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // 0xC80 is 0x80 + 0x400 + 0x800; leaving out 0x400 gives 0x880.
        SetFlags(voice, k == 0 ? 0xC80 : 0x880);  // streaming, filtered, pending for the first
        // The whole size is reported so that no padding is added. The first packet remains in the
        // play list, which makes the second one the head of the read list in the next round.
        Complete(voice + 692, size);
        stream_calls.clear();
        EXPECT_EQ(Update(), 1u);
        ASSERT_EQ(Slot(stream_calls, 4).size(), 1u);
        // The samples are changed in place in the packet's memory.
        EXPECT_EQ(ReadGuestBytes(ReadGuestU32(packets[k] + 16), size), ReadGuestBytes(expected[k], size));
    }
}

}  // namespace TW_TEST_FILE_ID
