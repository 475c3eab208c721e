// The inflate stream and the checksums against the host's zlib: streams zlib made at every
// level, fed and drained in random pieces, corrupt and cut-short streams, and the two
// checksums over random buffers.
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "console/texture_swizzling/swizzle_fixture.h"

GUEST_EXTERN(0x1cfedc, inflate_setup);
GUEST_EXTERN(0x1cfef3, inflate_run);
GUEST_EXTERN(0x1cfdb9, inflate_release);
GUEST_EXTERN(0x1d1654, crc32_update);
GUEST_EXTERN(0x1d78d3, adler32);

namespace TW_TEST_FILE_ID {
using guest::Read32;
using guest::Write32;

// Text runs and random bytes, so every level finds matches and literals.
std::vector<uint8_t> Sample(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    const char* words[] = {"tarnwick ", "harbour ", "lantern ", "vavedi ", "\n"};
    while (v.size() < n) {
        if (rng() % 3 == 0) {
            for (int i = rng() % 40; i > 0; --i) v.push_back(static_cast<uint8_t>(rng()));
        } else {
            for (const char* c = words[rng() % 5]; *c; ++c) v.push_back(static_cast<uint8_t>(*c));
        }
    }
    v.resize(n);
    return v;
}

using swizzle_test::Compress;

struct Step {
    int result;
    uint32_t avail_in, avail_out, total_in, total_out;
    bool operator==(const Step&) const = default;
};

class InflateStreamTest : public GuestFixture {
protected:
    static constexpr uint32_t kNextIn = 0, kAvailIn = 4, kTotalIn = 8, kNextOut = 12, kAvailOut = 16,
                              kTotalOut = 20, kMessage = 24;

    uint32_t version = 0, stream = 0;

    void SetUp() override {
        GuestFixture::SetUp();
        version = AllocData(16);
        WriteText(version, "1.1.3");
        stream = NewStream();
    }
    // A stream record with the guest's callbacks filled in with values that must not matter.
    uint32_t NewStream() {
        const uint32_t s = AllocData(56);
        WriteWords(s, {0, 0, 0x5A5A0001, 0, 0, 0x5A5A0002, 0x5A5A0003, 0x5A5A0004, 0x1cd927, 0x1cd97a, 0x7777AAAA,
                       0, 0, 0});
        return s;
    }
    int32_t Setup(uint32_t s) { return static_cast<int32_t>(CallCdecl(guest::inflate_setup, {s, version, 56})); }
    int32_t Run(uint32_t s, uint32_t flush) { return static_cast<int32_t>(CallCdecl(guest::inflate_run, {s, flush})); }

    // Inflates `packed` through the guest stream and through a host zlib stream with the same
    // pieces of input and output; every step's result and counts must agree. Returns the
    // guest's output.
    std::vector<uint8_t> InflateBoth(const std::vector<uint8_t>& packed, size_t out_size, uint32_t seed) {
        std::mt19937 rng(seed);
        const uint32_t in = AllocData(static_cast<uint32_t>(packed.size()) + 1);
        const uint32_t out = AllocData(static_cast<uint32_t>(out_size) + 64);
        WriteBytes(in, packed.data(), packed.size());
        std::vector<uint8_t> host_out(out_size + 64);
        z_stream z{};
        EXPECT_EQ(inflateInit(&z), Z_OK);
        EXPECT_EQ(Setup(stream), 0);
        size_t fed = 0, drained = 0;
        for (int i = 0; i < 100000; ++i) {
            const uint32_t give = std::min<size_t>(rng() % 300, packed.size() - fed);
            const uint32_t room = std::min<size_t>(rng() % 400 + 1, out_size + 64 - drained);
            Write32(stream + kNextIn, in + fed);
            Write32(stream + kAvailIn, give);
            Write32(stream + kNextOut, out + drained);
            Write32(stream + kAvailOut, room);
            z.next_in = const_cast<Bytef*>(packed.data()) + fed;
            z.avail_in = give;
            z.next_out = host_out.data() + drained;
            z.avail_out = room;
            const int expected = inflate(&z, Z_PARTIAL_FLUSH);
            const Step got{Run(stream, 1), Read32(stream + kAvailIn), Read32(stream + kAvailOut),
                           Read32(stream + kTotalIn), Read32(stream + kTotalOut)};
            const Step want{expected, z.avail_in, z.avail_out, static_cast<uint32_t>(z.total_in),
                            static_cast<uint32_t>(z.total_out)};
            EXPECT_EQ(got, want) << "step " << i;
            if (!(got == want)) break;
            EXPECT_EQ(Read32(stream + kNextIn), in + fed + give - got.avail_in);
            EXPECT_EQ(Read32(stream + kNextOut), out + drained + room - got.avail_out);
            EXPECT_EQ(Read32(stream + kMessage), 0u);
            fed += give - got.avail_in;
            drained += room - got.avail_out;
            if (expected != Z_OK && expected != Z_BUF_ERROR) break;
            if (expected == Z_BUF_ERROR && fed == packed.size()) break;
        }
        inflateEnd(&z);
        EXPECT_EQ(CallCdecl(guest::inflate_release, {stream}), 0u);
        std::vector<uint8_t> guest_out(drained);
        if (drained != 0) std::memcpy(guest_out.data(), GuestPtr(out), drained);
        host_out.resize(drained);
        EXPECT_EQ(guest_out, host_out);
        return guest_out;
    }
};

TEST_F(InflateStreamTest, StreamsOfEveryLevelInflateInRandomPieces) {
    for (int level = 0; level <= 9; ++level) {
        const std::vector<uint8_t> data = Sample(20000 + level * 777, 100 + level);
        const std::vector<uint8_t> packed = Compress(data, level);
        EXPECT_EQ(InflateBoth(packed, data.size(), level), data) << "level " << level;
        // The end was reached and the guest's callbacks and context were left alone.
        EXPECT_EQ(ReadWords(stream + 32, 3), (std::vector<uint32_t>{0x1cd927, 0x1cd97a, 0x7777AAAA}));
    }
}

TEST_F(InflateStreamTest, CorruptAndCutShortStreamsFailAsZlibDoes) {
    const std::vector<uint8_t> data = Sample(6000, 7);
    const std::vector<uint8_t> packed = Compress(data, 6);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto with = [&](size_t at, uint8_t x) {
        std::vector<uint8_t> v = packed;
        v[at] ^= x;
        return v;
    };
    cases.push_back({"header check", with(1, 0x01)});
    cases.push_back({"not deflate", with(0, 0x07)});
    cases.push_back({"reserved block type", with(2, 0x06)});
    cases.push_back({"Adler-32 trailer", with(packed.size() - 1, 0x10)});
    cases.push_back({"body byte", with(packed.size() / 2, 0xA5)});
    cases.push_back({"cut short", std::vector<uint8_t>(packed.begin(), packed.end() - 9)});
    cases.push_back({"empty", {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InflateBoth(c.bytes, data.size(), 11);
    }
}

TEST_F(InflateStreamTest, SetupChecksVersionAndSizeAndStreamsStayApart) {
    const uint32_t other_version = AllocData(16);
    WriteText(other_version, "2.0");
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_setup, {stream, other_version, 56})), Z_VERSION_ERROR);
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_setup, {stream, version, 60})), Z_VERSION_ERROR);
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_setup, {stream, 0, 56})), Z_VERSION_ERROR);
    // The version is checked before the stream; a good version without a stream is -2.
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_setup, {0, other_version, 56})), Z_VERSION_ERROR);
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_setup, {0, version, 56})), Z_STREAM_ERROR);
    // Never set up, or released: no stream.
    EXPECT_EQ(Run(stream, 1), Z_STREAM_ERROR);
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_release, {stream})), Z_STREAM_ERROR);

    // Two streams inflating in turn keep their own state; setting one up again restarts it.
    const std::vector<uint8_t> a = Sample(3000, 21), b = Sample(3000, 22);
    const std::vector<uint8_t> pa = Compress(a, 9), pb = Compress(b, 1);
    const uint32_t second = NewStream();
    const uint32_t in_a = AllocData(pa.size()), in_b = AllocData(pb.size());
    const uint32_t out_a = AllocData(3000), out_b = AllocData(3000);
    WriteBytes(in_a, pa.data(), pa.size());
    WriteBytes(in_b, pb.data(), pb.size());
    ASSERT_EQ(Setup(stream), 0);
    ASSERT_EQ(Setup(second), 0);
    WriteWords(stream, {in_a, 10, 0, out_a, 3000});
    WriteWords(second, {in_b, 10, 0, out_b, 3000});
    EXPECT_EQ(Run(stream, 1), Z_OK);
    ASSERT_EQ(Setup(stream), 0);   // a restart: the first ten bytes again
    EXPECT_EQ(ReadWords(stream + kTotalIn, 1)[0], 0u);
    WriteWords(stream, {in_a, static_cast<uint32_t>(pa.size()), 0, out_a, 3000});
    EXPECT_EQ(Run(second, 1), Z_OK);
    EXPECT_EQ(Run(stream, 1), Z_STREAM_END);
    Write32(second + kAvailIn, static_cast<uint32_t>(pb.size()) - 10);
    EXPECT_EQ(Run(second, 1), Z_STREAM_END);
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(out_a), GuestPtr(out_a) + 3000), a);
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(out_b), GuestPtr(out_b) + 3000), b);
    EXPECT_EQ(CallCdecl(guest::inflate_release, {second}), 0u);
    EXPECT_EQ(Run(second, 1), Z_STREAM_ERROR);
    EXPECT_EQ(CallCdecl(guest::inflate_release, {stream}), 0u);
}

// The state word names the stream of one record: a copy of the record elsewhere, or the
// word left behind once its stream is released, is no stream (and leaves the record alone).
TEST_F(InflateStreamTest, ACopiedOrStaleStateWordIsNoStream) {
    const std::vector<uint8_t> data = Sample(2000, 41), packed = Compress(data, 6);
    const uint32_t in = AllocData(packed.size()), out = AllocData(2000);
    WriteBytes(in, packed.data(), packed.size());
    ASSERT_EQ(Setup(stream), 0);
    WriteWords(stream, {in, static_cast<uint32_t>(packed.size()), 0, out, 2000});
    const uint32_t copy = NewStream();
    for (uint32_t i = 0; i < 56; i += 4) Write32(copy + i, Read32(stream + i));
    EXPECT_EQ(Run(copy, 1), Z_STREAM_ERROR);
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_release, {copy})), Z_STREAM_ERROR);
    EXPECT_EQ(ReadWords(copy, 14), ReadWords(stream, 14));
    EXPECT_EQ(Run(stream, 1), Z_STREAM_END);
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(out), GuestPtr(out) + 2000), data);
    EXPECT_EQ(CallCdecl(guest::inflate_release, {stream}), 0u);
    EXPECT_EQ(Run(copy, 1), Z_STREAM_ERROR);   // its word now names a released slot
    EXPECT_EQ(static_cast<int32_t>(CallCdecl(guest::inflate_release, {copy})), Z_STREAM_ERROR);
}

// Bytes that run over the top of the address space go on from address 0: the checksums
// in one call, the stream's input and output over two.
TEST_F(InflateStreamTest, BuffersRunOverTheTopOfTheAddressSpace) {
    CommitGuestRange(0xFFFFF000, 0x1000);
    const std::vector<uint8_t> data = Sample(3000, 51), packed = Compress(data, 9);
    const uint32_t top = 0xFFFFFFE0;  // 32 bytes below the wrap, the rest from 0
    ASSERT_GT(packed.size(), 64u);
    for (size_t i = 0; i < packed.size(); ++i) guest::Write8(top + static_cast<uint32_t>(i), packed[i]);
    EXPECT_EQ(CallCdecl(guest::crc32_update, {0x1D1654, top, static_cast<uint32_t>(packed.size())}),
              static_cast<uint32_t>(crc32(0x1D1654, packed.data(), packed.size())));
    EXPECT_EQ(CallCdecl(guest::adler32, {0x1D78D3, top, static_cast<uint32_t>(packed.size())}),
              static_cast<uint32_t>(::adler32(0x1D78D3, packed.data(), packed.size())));

    // The input stops at the wrap; its pointer goes on from 0.
    const uint32_t out = AllocData(3000);
    ASSERT_EQ(Setup(stream), 0);
    WriteWords(stream, {top, static_cast<uint32_t>(packed.size()), 0, out, 3000});
    EXPECT_EQ(Run(stream, 1), Z_OK);
    EXPECT_EQ(ReadWords(stream, 3), (std::vector<uint32_t>{0, static_cast<uint32_t>(packed.size()) - 32, 32}));
    EXPECT_EQ(Run(stream, 1), Z_STREAM_END);
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(out), GuestPtr(out) + 3000), data);

    // The output the same, from input elsewhere: 100 bytes before the wrap, the rest from 0.
    const uint32_t in = AllocData(static_cast<uint32_t>(packed.size())), out_top = 0xFFFFFF9C;
    WriteBytes(in, packed.data(), packed.size());
    ASSERT_EQ(Setup(stream), 0);
    WriteWords(stream, {in, static_cast<uint32_t>(packed.size()), 0, out_top, 3000});
    EXPECT_EQ(Run(stream, 1), Z_OK);
    EXPECT_EQ(ReadWords(stream + kNextOut, 3), (std::vector<uint32_t>{0, 2900, 100}));
    EXPECT_EQ(Run(stream, 1), Z_STREAM_END);
    std::vector<uint8_t> got;
    for (uint32_t i = 0; i < 3000; ++i) got.push_back(guest::Read8(out_top + i));
    EXPECT_EQ(got, data);
    EXPECT_EQ(CallCdecl(guest::inflate_release, {stream}), 0u);
}

TEST_F(InflateStreamTest, ChecksumsMatchZlibInRandomPieces) {
    std::mt19937 rng(5);
    const std::vector<uint8_t> data = Sample(5000, 33);
    const uint32_t buffer = AllocData(5000);
    WriteBytes(buffer, data.data(), data.size());
    for (int round = 0; round < 200; ++round) {
        const uint32_t start = rng() % 5000, length = rng() % (5001 - start);
        const uint32_t crc = rng(), adler = rng();
        EXPECT_EQ(CallCdecl(guest::crc32_update, {crc, buffer + start, length}),
                  static_cast<uint32_t>(crc32(crc, data.data() + start, length)));
        EXPECT_EQ(CallCdecl(guest::adler32, {adler, buffer + start, length}),
                  static_cast<uint32_t>(::adler32(adler, data.data() + start, length)));
    }
    // Continued piece by piece equals all at once.
    uint32_t crc = 0, adler = 1;
    for (uint32_t at = 0; at < 5000;) {
        const uint32_t n = std::min<uint32_t>(rng() % 700, 5000 - at);
        crc = CallCdecl(guest::crc32_update, {crc, buffer + at, n});
        adler = CallCdecl(guest::adler32, {adler, buffer + at, n});
        at += n;
    }
    EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, data.data(), 5000)));
    EXPECT_EQ(adler, static_cast<uint32_t>(::adler32(1, data.data(), 5000)));
    // No buffer: the start values, whatever came before.
    EXPECT_EQ(CallCdecl(guest::crc32_update, {0x12345678, 0, 40}), 0u);
    EXPECT_EQ(CallCdecl(guest::adler32, {0x12345678, 0, 40}), 1u);
}
}  // namespace TW_TEST_FILE_ID
