// The data-packet walk and the codec-packet input routine over packets built from the
// layouts.
#include <cstring>

#include "decoder_fixture.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

namespace adec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kNextPayload = 0x1efc00, kPacketHeader = 0x1f16ae, kPayloadHeader = 0x1f1ab6,
                   kInput = 0x1f046d;

class PacketTest : public DecoderFixture {
protected:
    // A container over `bytes` (packets from offset 0) in the state the set-up leaves.
    void Over(const std::string& bytes, uint32_t packet_size, uint32_t packets, uint32_t block_align,
              uint32_t window = 0) {
        c = NewContainer(WindowOver(bytes, window));
        WriteWords(c + 0, {0, 0});
        WriteWords(c + 12, {packet_size});
        WriteWords(c + 36, {(packets - 1) * packet_size});
        WriteWords(c + 52, {block_align});
        WriteWords(c + 188, {1});
        WriteWords(c + 200, {3});
    }
    uint32_t Word(uint32_t offset) { return ReadWords(c + offset, 1)[0]; }
    uint32_t Half(uint32_t offset) { return Word(offset) & 0xFFFF; }
    uint32_t Byte(uint32_t offset) { return Word(offset) & 0xFF; }
    // The payload walk: container in esi, no stack arguments.
    uint32_t NextPayload() {
        PrepareCall({});
        const uint32_t esp = ctx.esp;
        ctx.esi = c;
        CallGuestIndirect(&ctx, kNextPayload);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.esi, c);
        return ctx.eax;
    }
    // One call of the input routine: its result and the bytes delivered.
    uint32_t Input(std::string* delivered) {
        const uint32_t words = AllocData(8), buffer = AllocData(128);
        WriteWords(words, {0xD0D0D0D0u, 0x5151});  // both are written on every call
        const uint32_t r = CallStdcall(kInput, {words, words + 4, c, buffer});
        const auto w = ReadWords(words, 2);
        EXPECT_TRUE(w[0] == 0 || w[0] == buffer) << std::hex << w[0];
        delivered->assign(reinterpret_cast<const char*>(GuestPtr(w[0])), w[1]);
        if (w[1] != 0) {
            EXPECT_EQ(w[0], buffer);
        }
        return r;
    }
    std::string Data(uint32_t n, uint32_t seed) {
        std::string d;
        for (uint32_t i = 0; i < n; ++i) d.push_back(static_cast<char>(seed + i * 5));
        return d;
    }
    uint32_t c = 0;
};

TEST_F(PacketTest, PacketHeaderLayouts) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t expected;
    };
    auto h = [](std::initializer_list<int> b) {
        std::string s;
        for (int x : b) s.push_back(static_cast<char>(x));
        return s + std::string(40, '\0');
    };
    const std::vector<Case> cases = {
        {"error correction and 0x5D", h({0x82, 0, 0, 0x09, 0x5D, 7, 1, 0, 0, 0, 2, 0, 0x83}), 0},
        {"opaque data", h({0x92, 0, 0, 0x09}), 0},
        // Each refused header is otherwise whole (one payload), so only its own check refuses it.
        {"error-correction length type", h({0xA2, 0, 0, 0x08, 0x5D}), 1},
        {"error-correction length 3", h({0x83, 0, 0, 0x08, 0x5D}), 1},
        {"packet length type 1", h({0x82, 0, 0, 0x28, 0x5D}), 1},
        {"packet length type 3", h({0x82, 0, 0, 0x68, 0x5D}), 1},
        {"padding type 3", h({0x82, 0, 0, 0x18, 0x5D}), 1},
        {"property flags checked", h({0x82, 0, 0, 0x08, 0x55, 9, 1, 0, 0, 0, 2, 0}), 0},
        {"offset length type 0", h({0x82, 0, 0, 0x08, 0x51}), 1},
        {"stream number type 2", h({0x82, 0, 0, 0x08, 0x95}), 1},
        {"replicated length type 2", h({0x82, 0, 0, 0x08, 0x5E}), 1},
        {"payload count 0", h({0x82, 0, 0, 0x09, 0x5D, 7, 1, 0, 0, 0, 2, 0, 0x80}), 1},
        {"payload length type 3", h({0x82, 0, 0, 0x09, 0x5D, 7, 1, 0, 0, 0, 2, 0, 0xC1}), 1},
        {"payload length type 0", h({0x82, 0, 0, 0x09, 0x5D, 7, 1, 0, 0, 0, 2, 0, 0x01}), 1},
        {"no error correction, 2-byte packet length", h({0x48, 0x5D, 0x34, 0x12, 5, 0, 0, 0, 9, 0}), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Over(k.bytes, 400, 1, 64);
        EXPECT_EQ(CallStdcall(kPacketHeader, {c}), k.expected);
    }
    Over(cases[0].bytes, 400, 1, 64);
    ASSERT_EQ(CallStdcall(kPacketHeader, {c}), 0u);
    EXPECT_EQ(Word(228), 1u);
    EXPECT_EQ(Byte(232), 2u);
    EXPECT_EQ(Word(236), 3u);
    EXPECT_EQ(Byte(248), 4u);
    EXPECT_EQ(Byte(249), 3u);
    EXPECT_EQ(Word(268), 5u);
    EXPECT_EQ(Word(272), 7u);
    EXPECT_EQ(Word(276), 1u);
    EXPECT_EQ(Half(280), 2u);
    EXPECT_EQ(Word(284), 12u);
    EXPECT_EQ(Byte(282), 2u);
    EXPECT_EQ(Byte(283), 2u);
    EXPECT_EQ(Word(288), 3u);
    EXPECT_EQ(Word(224), 13u);
    Over(cases[1].bytes, 400, 1, 64);
    ASSERT_EQ(CallStdcall(kPacketHeader, {c}), 0u);
    EXPECT_EQ(Word(220), 1u);
    Over(cases[7].bytes, 400, 1, 64);
    ASSERT_EQ(CallStdcall(kPacketHeader, {c}), 0u);
    EXPECT_EQ(Byte(249), 1u);
    EXPECT_EQ(Byte(248), 1u);
    EXPECT_EQ(Word(288), 1u);  // a single payload
    Over(cases.back().bytes, 400, 1, 64);
    ASSERT_EQ(CallStdcall(kPacketHeader, {c}), 0u);
    EXPECT_EQ(Word(252), 2u);
    EXPECT_EQ(Word(256), 0x1234u);
    EXPECT_EQ(Word(224), 11u);
    Over(cases[0].bytes, 400, 1, 64, 8);
    EXPECT_EQ(CallStdcall(kPacketHeader, {c}), 3u);
}

TEST_F(PacketTest, TheWalkStopsAtPayloadsOfTheSelectedStream) {
    const std::string a = Data(64, 1), b = Data(128, 2), d = Data(64, 3), e = Data(64, 4);
    const std::string packets = Packet(400, {{2, a}, {1, b}, {5, d}}) + Packet(400, {{3, e}, {1, e}});
    Over(packets, 400, 2, 64);
    ASSERT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Word(200), 6u);
    EXPECT_EQ(Word(328), 1u);
    const uint32_t b_at = 13 + (17 + 64) + 17;
    EXPECT_EQ(Word(204), b_at);
    EXPECT_EQ(Word(208), 64u);  // one codec packet after the first
    EXPECT_EQ(Word(216), 64u);
    EXPECT_EQ(Word(212), 1u);
    WriteWords(c + 200, {8});
    ASSERT_EQ(NextPayload(), 0u);  // stream 5 is not told apart from 1
    EXPECT_EQ(Word(204), b_at + 128 + 17);
    WriteWords(c + 200, {8});
    ASSERT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Word(0), 400u);
    EXPECT_EQ(Word(204), 400u + 13 + (17 + 64) + 17);
    WriteWords(c + 200, {8});
    EXPECT_EQ(NextPayload(), 6u);  // past the last data packet
    // An unreadable packet ends the walk with 18 and is retried.
    Over(packets, 400, 3, 64);
    WriteWords(c + 4, {800});
    EXPECT_EQ(NextPayload(), 18u);
    EXPECT_EQ(Word(4), 800u);
    // Invalid state; a refused packet header.
    WriteWords(c + 200, {2});
    EXPECT_EQ(NextPayload(), 17u);
    std::string refused = packets;
    refused[3] = 0x69;
    Over(refused, 400, 2, 64);
    EXPECT_EQ(NextPayload(), 4u);
}

// A packet with error correction and opaque data is passed over whole, also after a
// packet of several payloads: the walk goes on to the next packet's payloads. (Its first
// byte, 0x91, would read as a payload of stream 1 if its payloads were walked.)
TEST_F(PacketTest, OpaquePacketsArePassedOver) {
    std::string opaque = Packet(400, {{1, Data(64, 5)}});
    opaque[0] = static_cast<char>(0x91);
    Over(Packet(400, {{2, Data(64, 4)}, {3, Data(64, 4)}}) + opaque + Packet(400, {{1, Data(64, 6)}}), 400, 3, 64);
    ASSERT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Word(0), 800u);
    EXPECT_EQ(Word(204), 800u + 13 + 17);
}

TEST_F(PacketTest, SinglePayloadPacketsRunToThePacketLengthLessPadding) {
    // No error correction, packet length (2 bytes) 300 or 0, padding (1 byte) 20, one payload.
    auto packet = [&](uint32_t packet_length) {
        Bytes p;
        p.u8(0x48).u8(0x5D).u16(packet_length).u8(20).u32(0).u16(0);
        p.u8(0x81).u8(0).u32(0).u8(8).u32(0).u32(0);
        p.raw(Data(400 - static_cast<uint32_t>(p.s.size()), 9));
        return p.s;
    };
    Over(packet(300), 400, 1, 64);
    ASSERT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Half(314), 300u - 15 - 20 - 11);  // less the payload header, padding and packet header
    Over(packet(0), 400, 1, 64);
    ASSERT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Half(314), 400u - 15 - 20 - 11);
    EXPECT_EQ(Word(204), 26u);
}

// One payload header at packet offset 13 under the packet header's fields: the offset
// field's size, the replicated data, the compressed length against the payload's own
// length field, and where the payload ends.
TEST_F(PacketTest, PayloadHeaderFields) {
    struct Case {
        const char* what;
        uint32_t offset_type, multiple, length_type, index, count;
        std::string bytes;
        uint32_t result, data_length, total_length, size, offset, object_size, time, compressed;
    };
    auto b = [](std::initializer_list<int> v) {
        std::string s;
        for (int x : v) s.push_back(static_cast<char>(x));
        return s;
    };
    constexpr uint32_t kUnset = 0xEEEEEEEEu;
    const Case cases[] = {
        // The compressed length is the 16 bits after the delta; the 1-byte length field is 0x29.
        {"compressed, 1-byte lengths", 3, 1, 1, 0, 2, b({0x81, 0x22, 0x88, 0x13, 0, 0, 1, 10, 0x29, 0x28}), 0,
         0x29, 0x2829, 8 + 0x29 + 1, 0, 0, 5000, 1},
        {"compressed, no delta", 3, 1, 1, 0, 2, b({0x81, 0x22, 0x88, 0x13, 0, 0, 1, 0, 0x29, 0x28}), 0, 0x29, 0x29,
         8 + 0x29 + 1, 0, 0, 5000, 1},
        // One payload: to the packet length (0: the packet size 400) less padding 20.
        {"compressed, one payload", 3, 0, 0, 0, 1, b({0x81, 0x22, 0x88, 0x13, 0, 0, 1, 10, 0x29, 0x28}), 0,
         400 - 8 - 20 - 13, 400 - 8 - 20 - 13, 400 - 20 - 13, 0, 0, 5000, 1},
        {"replicated 8, 2-byte lengths", 3, 1, 2, 0, 2,
         b({0x81, 0x22, 0, 3, 0, 0, 8, 0x44, 0x44, 0, 0, 0x55, 0x55, 0, 0, 0x20, 0}), 0, 0x20, 0x20, 15 + 0x20 + 2,
         0x300, 0x4444, 0x5555, 0},
        {"replicated 5: no size or time", 3, 1, 2, 0, 2, b({0x81, 0x22, 0, 3, 0, 0, 5, 1, 2, 3, 4, 5, 0x20, 0}), 0,
         0x20, 0x20, 12 + 0x20 + 2, 0x300, kUnset, 0xFFFFFFFFu, 0xEE},
        {"1-byte offset field", 1, 1, 1, 0, 2, b({0x81, 0x22, 0x77, 8, 1, 0, 0, 0, 2, 0, 0, 0, 0x30}), 0, 0x30,
         0x30, 12 + 0x30 + 1, 0x77, 1, 2, 0},
        {"2-byte offset field", 2, 1, 1, 0, 2, b({0x81, 0x22, 0x88, 0x77, 8, 1, 0, 0, 0, 2, 0, 0, 0, 0x30}), 0,
         0x30, 0x30, 13 + 0x30 + 1, 0x7788, 1, 2, 0},
        // Ending at the packet's end: only as its last payload.
        {"last payload ends the packet", 3, 1, 2, 2, 3, b({0x81, 0x22, 0, 0, 0, 0, 0, 0x7A, 1}), 0, 0x17A, 0x17A,
         400 - 13, 0, kUnset, 0xFFFFFFFFu, 0xEE},
        {"an earlier one ends it", 3, 1, 2, 1, 3, b({0x81, 0x22, 0, 0, 0, 0, 0, 0x7A, 1}), 6, 0x17A, 0x17A,
         400 - 13, 0, kUnset, 0xFFFFFFFFu, 0xEE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string packet(400, '\0');
        packet.replace(13, k.bytes.size(), k.bytes);
        Over(packet, 400, 1, 64);
        const uint32_t offset_bytes = k.offset_type == 3 ? 4 : k.offset_type;
        WriteBytes(c + 248, std::string{static_cast<char>(offset_bytes), static_cast<char>(k.offset_type)}.data(), 2);
        WriteWords(c + 224, {13});
        WriteWords(c + 244, {k.multiple});
        WriteWords(c + 256, {0});
        WriteWords(c + 272, {20});
        WriteBytes(c + 282, std::string{static_cast<char>(k.length_type), static_cast<char>(k.length_type)}.data(), 2);
        WriteWords(c + 288, {k.count});
        WriteWords(c + 328, {k.index});
        WriteWords(c + 300, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset});
        EXPECT_EQ(CallStdcall(kPayloadHeader, {c}), k.result);
        EXPECT_EQ(Half(292), 13u);
        EXPECT_EQ(Byte(296), 1u);
        EXPECT_EQ(Byte(297), 0x22u);
        EXPECT_EQ(Half(314), k.data_length);
        EXPECT_EQ(Half(318), k.total_length);
        EXPECT_EQ(Half(294), k.size);
        EXPECT_EQ(Word(224), 13 + k.size);
        EXPECT_EQ(Word(300), k.offset);
        EXPECT_EQ(Word(304), k.object_size);
        EXPECT_EQ(Word(308), k.time);
        EXPECT_EQ(Byte(321), k.compressed);
    }
}

TEST_F(PacketTest, APayloadOverrunningItsPacketIsSkipped) {
    std::string p = Packet(400, {{1, Data(64, 1)}, {1, Data(64, 2)}});
    p[13 + 15] = static_cast<char>(0xF0);  // the first payload's length becomes 0x1F0: past the packet
    p[13 + 16] = 0x01;
    Over(p, 400, 1, 64);
    EXPECT_EQ(CallStdcall(kPacketHeader, {c}), 0u);
    EXPECT_EQ(CallStdcall(kPayloadHeader, {c}), 6u);
    // The walk skips it, and with it the rest of its packet.
    Over(p + Packet(400, {{1, Data(64, 3)}}), 400, 2, 64);
    EXPECT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Word(0), 400u);
    EXPECT_EQ(Word(204), 400u + 13 + 17);
}

TEST_F(PacketTest, ACodecPacketOf300BytesComesAs128And128And44) {
    const std::string data = Data(600, 7);
    Over(Packet(800, {{1, data}}), 800, 1, 300);
    std::string got, all;
    const uint32_t sizes[] = {128, 128, 44, 128, 128, 44};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Input(&got), i % 3 == 0 ? 3u : 0u) << i;
        EXPECT_EQ(got.size(), sizes[i]);
        all += got;
    }
    EXPECT_EQ(all, data);
    EXPECT_EQ(Word(200), 3u);  // the driver's state is kept around the walk
    EXPECT_EQ(Input(&got), 3u);  // past the last packet: no bytes
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(Input(&got), 3u);
    EXPECT_TRUE(got.empty());
    // The walk's end of data (18) gives 0 and no bytes.
    Over(Packet(800, {{1, data}}), 800, 2, 300);
    for (int i = 0; i < 6; ++i) Input(&got);
    EXPECT_EQ(Input(&got), 0u);
    EXPECT_TRUE(got.empty());
}

TEST_F(PacketTest, CompressedPayloadsYieldOneCodecPacketPerSubPayload) {
    // A compressed payload: replicated length 1 (the delta), then sub-payloads of a length
    // byte and one block alignment each; then an ordinary payload.
    const std::string s1 = Data(40, 1), s2 = Data(40, 2), s3 = Data(40, 3), plain = Data(80, 4);
    Bytes p;
    p.u8(0x82).u8(0).u8(0).u8(0x09).u8(0x5D).u8(0).u32(0).u16(0).u8(0x82);
    const std::string subs = std::string(1, 40) + s1 + std::string(1, 40) + s2 + std::string(1, 40) + s3;
    p.u8(0x81).u8(0).u32(5000).u8(1).u8(10).u16(static_cast<uint32_t>(subs.size())).raw(subs);
    p.u8(0x81).u8(1).u32(0).u8(8).u32(80).u32(0).u16(80).raw(plain);
    const uint32_t padding = 400 - static_cast<uint32_t>(p.s.size());
    p.s[5] = static_cast<char>(padding);
    p.s.append(padding, '\0');
    Over(p.s, 400, 1, 40);
    ASSERT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Byte(321), 1u);
    EXPECT_EQ(Word(308), 5000u);  // the offset field holds the presentation time
    EXPECT_EQ(Half(318), subs.size());
    std::string got;
    for (const std::string* s : {&s1, &s2, &s3}) {
        EXPECT_EQ(Input(&got), 3u);
        EXPECT_EQ(got, *s);
    }
    EXPECT_EQ(Input(&got), 3u);  // the next payload is not compressed: nothing this time
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(Input(&got), 3u);
    EXPECT_EQ(got, plain.substr(0, 40));
    EXPECT_EQ(Input(&got), 3u);
    EXPECT_EQ(got, plain.substr(40));
}

// A compressed payload that is the last one readable: its walk state starts afresh (the
// stale consumed length and object size go), and once the data ends the flag is cleared,
// so that every later call walks again and reports the end as well.
TEST_F(PacketTest, AfterALastCompressedPayloadEveryCallReportsTheEnd) {
    const std::string s1 = Data(40, 7);
    const std::string subs = std::string(1, 40) + s1;
    Bytes p;
    p.u8(0x82).u8(0).u8(0).u8(0x09).u8(0x5D).u8(0).u32(0).u16(0).u8(0x81);
    p.u8(0x81).u8(0).u32(6000).u8(1).u8(10).u16(static_cast<uint32_t>(subs.size())).raw(subs);
    const uint32_t padding = 400 - static_cast<uint32_t>(p.s.size());
    p.s[5] = static_cast<char>(padding);
    p.s.append(padding, '\0');
    Over(p.s, 400, 2, 40);  // a second packet that the file does not hold
    WriteWords(c + 300, {0x3131, 0xABCD});
    const uint16_t stale_consumed = 0x2929;
    WriteBytes(c + 316, &stale_consumed, 2);
    ASSERT_EQ(NextPayload(), 0u);
    EXPECT_EQ(Word(300), 0u);
    EXPECT_EQ(Word(304), 0u);
    EXPECT_EQ(Word(308), 6000u);
    EXPECT_EQ(Half(316), 0u);
    EXPECT_EQ(Byte(320), 1u);
    std::string got;
    EXPECT_EQ(Input(&got), 3u);
    EXPECT_EQ(got, s1);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(Input(&got), 0u) << call;
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(Byte(321), 0u);
    }
}

// An ordinary payload used up walks on to a compressed one in the same call; a
// sub-payload of two block alignments gives two codec packets, each announced.
TEST_F(PacketTest, AnOrdinaryPayloadThenALongSubPayload) {
    const std::string plain = Data(40, 9), sub = Data(80, 5);
    const std::string subs = std::string(1, 80) + sub;
    Bytes p;
    p.u8(0x82).u8(0).u8(0).u8(0x09).u8(0x5D).u8(0).u32(0).u16(0).u8(0x82);
    p.u8(0x81).u8(0).u32(0).u8(8).u32(40).u32(0).u16(40).raw(plain);
    p.u8(0x81).u8(1).u32(7000).u8(1).u8(10).u16(static_cast<uint32_t>(subs.size())).raw(subs);
    const uint32_t padding = 400 - static_cast<uint32_t>(p.s.size());
    p.s[5] = static_cast<char>(padding);
    p.s.append(padding, '\0');
    Over(p.s, 400, 1, 40);
    std::string got;
    EXPECT_EQ(Input(&got), 3u);
    EXPECT_EQ(got, plain);
    EXPECT_EQ(Input(&got), 3u);  // the walk and the first sub-payload's first codec packet
    EXPECT_EQ(got, sub.substr(0, 40));
    EXPECT_EQ(Byte(322), 80u);
    EXPECT_EQ(Half(316), 81u);
    EXPECT_EQ(Half(324), 40u);
    EXPECT_EQ(Input(&got), 3u);
    EXPECT_EQ(got, sub.substr(40));
    EXPECT_EQ(Half(324), 0u);
    EXPECT_EQ(Input(&got), 3u);  // used up; past the last packet: no bytes
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(Byte(321), 0u);
    EXPECT_EQ(Word(200), 3u);
}

TEST_F(PacketTest, MissingInputArguments) {
    const uint32_t words = AllocData(8), buffer = AllocData(128);
    WriteWords(words, {5, 6});
    EXPECT_EQ(CallStdcall(kInput, {words, words + 4, 0, buffer}), kEInvalidArg);
    EXPECT_EQ(ReadWords(words, 2), (std::vector<uint32_t>{0, 0}));
    WriteWords(words, {5, 6});
    EXPECT_EQ(CallStdcall(kInput, {words, 0, 0x1234, buffer}), kEInvalidArg);
    EXPECT_EQ(ReadWords(words, 2), (std::vector<uint32_t>{0, 6}));
}

}  // namespace TW_TEST_FILE_ID
}  // namespace adec_test
