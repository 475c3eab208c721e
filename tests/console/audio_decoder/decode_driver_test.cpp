// The container decode driver against the scripted fake codec, and the PCM read, pull
// and start-skip drop.
#include <cstring>

#include "decoder_fixture.h"
#include "runtime/guest_memory.h"

namespace adec_test {
namespace TW_TEST_FILE_ID {

// Each routine expects a different record as its first argument: kDecodeNext and kReadPcm take the
// container, kPcmRead the stream record and kPcmPull the context.
constexpr uint32_t kDecodeNext = 0x1f0229, kReadPcm = 0x1f03a6, kPcmRead = 0x1f2540, kPcmPull = 0x1f473e;

// Builds by hand the records that opening a file would leave, so that a test can put the driver in
// a state by writing words. The codec is reached in steps: the container's word 344 points to a
// holder, the holder to the stream record, and that record's first word to the context.
class DriverTest : public DecoderFixture {
protected:
    void SetUp() override {
        // The base set-up has to come first: it installs the fakes and thereby sets
        // output_routine, which is stored in the context below.
        DecoderFixture::SetUp();
        // The codec's stream record and context, which their create routines clear.
        stream = AllocZeroedData(416);
        context = AllocZeroedData(1072);
        const uint32_t holder = AllocData(4);
        WriteWords(holder, {stream});
        WriteWords(stream, {context});
        WriteWords(stream + 20, {1});
        WriteWords(context + 1016, {output_routine});
        c = NewContainer(WindowOver(std::string(64, '\0')));
        WriteWords(c + 344, {holder});
        // Word 4 is the next packet and word 36 the last one. The tables below put word 4 at 2000
        // while a packet is still to come and at 2001 for the end of the file, the two sides of
        // the boundary.
        WriteWords(c + 4, {1000});
        WriteWords(c + 36, {2000});
        SetChannels(2);
        WriteWords(c + 288, {0});  // an abandoned payload finds no more in its packet...
        WriteWords(c + 12, {1000});
    }
    // The count is kept in two places. The fake output routine writes samples by the context's
    // copy, so changing just one would let container and codec disagree about the size of a frame.
    void SetChannels(uint32_t n) {
        WriteWords(c + 56, {n});
        WriteWords(context + 88, {n});
    }
    uint32_t Word(uint32_t offset) { return ReadWords(c + offset, 1)[0]; }
    uint32_t Byte(uint32_t offset) { return Word(offset) & 0xFF; }
    // Writes bytes 348, 349 and 350 in one go. The string is built from a list of characters, so
    // zero flags stay part of it. In retry, 1 stands for a decode to repeat and 2 for a begin.
    void Flags(uint32_t retry, uint32_t begin_requested, uint32_t begun) {
        WriteBytes(c + 348, std::string{static_cast<char>(retry), static_cast<char>(begin_requested),
                                        static_cast<char>(begun)}.data(), 3);
    }
    std::string Calls() {
        std::string s;
        for (const auto& k : codec_calls) s += k + " ";
        codec_calls.clear();
        return s;
    }
    std::vector<int16_t> Samples(uint32_t at, size_t n) {
        std::vector<int16_t> v(n);
        std::memcpy(v.data(), GuestPtr(at), 2 * n);
        return v;
    }
    uint32_t c = 0;
};

TEST_F(DriverTest, DecodingResults) {
    struct Case {
        const char* what;
        uint32_t result;
        bool end_of_file;  // the next packet lies beyond the last
        uint32_t expected, state, retry, begin_requested;
        const char* calls;
    };
    // Each row starts in state 7 with a codec packet begun. Result 0x80040004 depends on the
    // packets left: with word 4 at 2000 the driver returns 0 and sets retry to 1, at 2001 it
    // returns 6 and leaves retry clear.
    const Case cases[] = {
        {"block decoded", 0, false, 0, 7, 0, 0, "decode "},
        {"codec packet used up", 4, false, 0, 6, 0, 1, "decode "},
        {"other positive", 3, false, 0, 6, 0, 0, "decode "},
        {"payload decoder's 5", 5, false, 6, 7, 0, 0, "decode "},
        {"resynchronised", 0x80040001u, false, 0, 6, 0, 1, "decode "},
        {"inconsistent: payload abandoned", 0x80040002u, true, 6, 3, 0, 1, "decode reset "},
        {"input exhausted, more packets", 0x80040004u, false, 0, 7, 1, 0, "decode "},
        {"input exhausted at the end", 0x80040004u, true, 6, 7, 0, 0, "decode "},
        {"other negative", 0x80004005u, false, 0, 6, 0, 0, "decode reset "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteWords(c + 200, {7});
        WriteWords(c + 4, {k.end_of_file ? 2001u : 2000u});
        Flags(0, 0, 1);
        decode_results = {k.result};
        EXPECT_EQ(CallStdcall(kDecodeNext, {c}), k.expected);
        EXPECT_EQ(Word(200), k.state);
        EXPECT_EQ(Byte(348), k.retry);
        EXPECT_EQ(Byte(349), k.begin_requested);
        EXPECT_EQ(Calls(), k.calls);
    }
}

TEST_F(DriverTest, BeginningACodecPacket) {
    struct Case {
        const char* what;
        uint32_t retry, begin_requested, begun, begin_result;
        bool end_of_file;
        uint32_t expected, retry_after, requested_after;
        const char* calls;
    };
    // Begin is called when nothing has begun, when it is requested or when retry is 2. Repeating a
    // begin leaves a pending request in place, as the fourth row's final 1 shows. A begin that
    // runs out of input sets retry to 2, unless no packet is left; then the driver returns 6.
    const Case cases[] = {
        {"first packet", 0, 0, 0, 0, false, 0, 0, 0, "begin decode "},
        {"begun before: decode on", 0, 0, 1, 0, false, 0, 0, 0, "decode "},
        {"next packet requested", 0, 1, 1, 0, false, 0, 0, 0, "begin decode "},
        {"requested while begin retried", 2, 1, 1, 0, false, 0, 0, 1, "begin decode "},
        {"begin retried", 2, 0, 1, 0, false, 0, 0, 0, "begin decode "},
        {"decode retried", 1, 0, 1, 0, false, 0, 0, 0, "decode "},
        {"begin: gap resynchronised", 0, 1, 1, 0x80040001u, false, 0, 0, 0, "begin decode "},
        {"begin: input exhausted", 0, 1, 1, 0x80040004u, false, 0, 2, 0, "begin "},
        {"begin: input exhausted at the end", 0, 1, 1, 0x80040004u, true, 6, 0, 0, "begin "},
        {"begin fails", 0, 1, 1, 0x80004005u, false, 1, 0, 0, "begin "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteWords(c + 200, {6});
        WriteWords(c + 4, {k.end_of_file ? 2001u : 2000u});
        Flags(k.retry, k.begin_requested, k.begun);
        // Both queues are assigned afresh, so a result that a row leaves unused, such as the
        // decode after a failed begin, does not reach the next row.
        begin_results = {k.begin_result};
        decode_results = {0};
        EXPECT_EQ(CallStdcall(kDecodeNext, {c}), k.expected);
        EXPECT_EQ(Byte(348), k.retry_after);
        EXPECT_EQ(Byte(349), k.requested_after);
        EXPECT_EQ(Calls(), k.calls);
        EXPECT_EQ(Byte(350), 1u);
    }
    // A decode retried after a codec packet began goes on in state 6.
    WriteWords(c + 200, {6});
    Flags(1, 0, 1);
    decode_results = {0};
    EXPECT_EQ(CallStdcall(kDecodeNext, {c}), 0u);
    EXPECT_EQ(Word(200), 6u);
    // Without a container or a handle.
    EXPECT_EQ(CallStdcall(kDecodeNext, {0}), 2u);
    WriteWords(c + 344, {0});
    EXPECT_EQ(CallStdcall(kDecodeNext, {c}), 2u);
}

TEST_F(DriverTest, PcmReadsOnlyBetweenBlocks) {
    const uint32_t count = AllocData(4), dest = AllocData(64);
    for (uint32_t state : {0u, 3u, 4u, 5u}) {
        WriteWords(stream + 20, {state});
        // The count is the low 16 bits alone. The marker above them has to survive, so 0xAB0005
        // must become 0xAB0000 and not 0.
        WriteWords(count, {0xAB0005});
        EXPECT_EQ(CallStdcall(kPcmRead, {stream, count, dest, 64}), 0u);
        EXPECT_EQ(ReadWords(count, 1)[0], 0xAB0000u) << state;
    }
    EXPECT_TRUE(output_requests.empty());
    WriteWords(stream + 20, {2});
    block_frames = 100;
    WriteWords(count, {5});
    EXPECT_EQ(CallStdcall(kPcmRead, {stream, count, dest, 64}), 0u);
    EXPECT_EQ(ReadWords(count, 1)[0], 5u);
}

TEST_F(DriverTest, PullsAreCappedAndTheContextStateMovesOn) {
    SetChannels(1);
    const uint32_t count = AllocData(4), dest = Heap(2 * 40000);
    // 32767 is the largest signed 16-bit value. The first pull leaves 40000 - 32767 = 7233 frames,
    // so the later pulls come back short; for them the test compares the requests and not the
    // counts.
    block_frames = 40000;
    WriteWords(context + 72, {3});
    WriteWords(count, {40000});
    EXPECT_EQ(CallStdcall(kPcmPull, {context, count, dest, 2 * 40000}), 0u);
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{32767}));
    EXPECT_EQ(ReadWords(count, 1)[0] & 0xFFFF, 32767u);
    EXPECT_EQ(ReadWords(context + 72, 1)[0], 1u);
    output_requests.clear();
    for (uint32_t want : {32766u, 32767u}) {
        WriteWords(count, {want});
        EXPECT_EQ(CallStdcall(kPcmPull, {context, count, dest, 2 * 40000}), 0u);
    }
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{32766, 32767}));
    // The room in the destination bounds the request: capacity / 2 / channels.
    SetChannels(2);
    output_requests.clear();
    WriteWords(count, {1000});
    EXPECT_EQ(CallStdcall(kPcmPull, {context, count, dest, 4 * 300 + 3}), 0u);
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{300}));
}

TEST_F(DriverTest, StartSkipDropsWholePullsAndRepeatsIntoTheSameDestination) {
    const uint32_t count = AllocData(4), dest = AllocData(4 * 1000 + 16);
    block_frames = 10000;
    WriteWords(context + 952, {1500});
    WriteWords(count, {3000});
    // With room for 1000 frames, the first pull is dropped whole and leaves 500 to skip. The
    // second goes to the same address and loses its first 500 frames, and the other 500 end up at
    // the front. At two channels 1500 skipped frames are 3000 samples, so the first one kept is
    // 3001.
    EXPECT_EQ(CallStdcall(kPcmPull, {context, count, dest, 4 * 1000}), 0u);
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{1000, 1000}));
    EXPECT_EQ(ReadWords(count, 1)[0] & 0xFFFF, 500u);
    EXPECT_EQ(ReadWords(context + 952, 1)[0], 0u);
    const auto s = Samples(dest, 4);
    EXPECT_EQ(s, (std::vector<int16_t>{1 + 2 * 1500, 2 + 2 * 1500, 3 + 2 * 1500, 4 + 2 * 1500}));
    // A skip that covers the whole pull when nothing more is wanted.
    WriteWords(context + 952, {800});
    WriteWords(count, {600});
    output_requests.clear();
    EXPECT_EQ(CallStdcall(kPcmPull, {context, count, dest, 4 * 1000}), 0u);
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{600}));
    EXPECT_EQ(ReadWords(count, 1)[0] & 0xFFFF, 0u);
    EXPECT_EQ(ReadWords(context + 952, 1)[0], 200u);
    // A negative count left to drop drops nothing and is cleared.
    WriteWords(context + 952, {0xFFFFFFF0u});
    WriteWords(count, {50});
    next_sample = 7;
    EXPECT_EQ(CallStdcall(kPcmPull, {context, count, dest, 4 * 1000}), 0u);
    EXPECT_EQ(ReadWords(count, 1)[0] & 0xFFFF, 50u);
    EXPECT_EQ(ReadWords(context + 952, 1)[0], 0u);
    EXPECT_EQ(Samples(dest, 2), (std::vector<int16_t>{7, 8}));
}

TEST_F(DriverTest, ReadPcmSplitsStereoIntoTwoDestinations) {
    const uint32_t dest = AllocData(64), second = AllocData(64);
    block_frames = 100;
    // Split in two, a count of 10 becomes a request for 5 frames, and 5 is returned. Word 340 adds
    // up what was delivered, in the end 5 + 10 + 3 + 10 = 28; the refused calls leave it alone.
    EXPECT_EQ(CallStdcall(kReadPcm, {c, dest, second, 10}), 5u);
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{5}));
    EXPECT_EQ(Samples(dest, 5), (std::vector<int16_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(Samples(second, 5), (std::vector<int16_t>{2, 4, 6, 8, 10}));
    EXPECT_EQ(Word(340), 5u);
    // Interleaved: no second destination, or it is the first one's right channel.
    output_requests.clear();
    EXPECT_EQ(CallStdcall(kReadPcm, {c, dest, dest + 2, 10}), 10u);
    EXPECT_EQ(CallStdcall(kReadPcm, {c, dest, 0, 3}), 3u);
    // A mono stream is not split and asks for the whole count.
    SetChannels(1);
    EXPECT_EQ(CallStdcall(kReadPcm, {c, dest, second, 10}), 10u);
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{10, 3, 10}));
    EXPECT_EQ(Word(340), 28u);
    EXPECT_EQ(CallStdcall(kReadPcm, {c, 0, second, 10}), 0u);
    EXPECT_EQ(CallStdcall(kReadPcm, {0, dest, second, 10}), 0u);
    WriteWords(c + 344, {0});
    EXPECT_EQ(CallStdcall(kReadPcm, {c, dest, second, 10}), 0u);
    EXPECT_EQ(Word(340), 28u);
}

TEST_F(DriverTest, HandleWrappersRefuseAMissingStream) {
    const uint32_t empty_holder = AllocData(4);
    WriteWords(empty_holder, {0});  // holds no stream
    // Each wrapper is tried without a holder and with a holder whose word is 0. The empty log at
    // the end shows that no faked codec routine was reached.
    for (uint32_t address : {0x1f1e56u, 0x1f1e74u, 0x1f1e92u}) {
        EXPECT_EQ(CallStdcall(address, {0}), kEInvalidArg);
        EXPECT_EQ(CallStdcall(address, {empty_holder}), kEInvalidArg);
    }
    EXPECT_EQ(CallStdcall(0x1f1eb7, {empty_holder, 0, 0, 0}), kEInvalidArg);
    EXPECT_TRUE(codec_calls.empty());
}

}  // namespace TW_TEST_FILE_ID
}  // namespace adec_test
