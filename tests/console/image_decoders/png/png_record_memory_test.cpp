// The PNG decoder's record allocator, heap blocks, copy, big-endian reader and chunk
// reader, over a faked guest heap, read callback and error routine; the chunk CRC is the
// translated crc32_update checked against the host's zlib.
#include <zlib.h>

#include <map>
#include <random>
#include <vector>

#include "guest/console/image_decoders/png/png_record.h"
#include "console/texture_swizzling/swizzle_fixture.h"

// Runs the translated memory and chunk routines on guest memory and checks what they leave there.
// SetUp replaces the four guest routines they call: the heap pair tracks live and freed blocks,
// the error routine throws into the test, and the read routine hands out bytes in order. The fakes
// share their state with the tests, so a test sets heap_full or stream before the guest call that
// depends on it.
GUEST_EXTERN(0x1d025a, png_record_alloc);
GUEST_EXTERN(0x1d029c, png_record_free);
GUEST_EXTERN(0x1d02a9, png_alloc);
GUEST_EXTERN(0x1d02df, png_release);
GUEST_EXTERN(0x1d02f8, png_copy);
GUEST_EXTERN(0x1d034c, png_get_be32);
GUEST_EXTERN(0x1d036f, png_read_chunk_bytes);

namespace TW_TEST_FILE_ID {
using guest::Read32;
using guest::Read8;
using guest::Write32;
using guest::Write8;

// Thrown by the fake error routine in place of returning, so control leaves the guest routine at
// the raise and the test can look at both arguments.
struct PngRaised {
    uint32_t record, message;
};

class PngRecordMemoryTest : public GuestFixture {
protected:
    static constexpr uint32_t kMalloc = 0x1906d0, kFree = 0x18fffc, kRaise = 0x1cb562, kReadBytes = 0x1cd878;
    static constexpr uint32_t kOutOfMemory = 0x1dcb90;

    std::map<uint32_t, uint32_t> blocks;  // live block -> size
    std::vector<uint32_t> freed;
    // Next address to give out. It only moves up, so a freed block is not handed out again; the
    // blocks of one test must fit in the 0x4000 bytes reserved in SetUp.
    uint32_t heap = 0;
    bool heap_full = false;
    std::vector<uint8_t> stream;  // what the read callback delivers
    size_t stream_at = 0;

    void SetUp() override {
        GuestFixture::SetUp();
        heap = AllocData(0x4000);
        FakeMany({
            {kMalloc, Cdecl(1, [this](GuestContext*, const auto& a) {
                 // Tested first, so a refused request leaves heap and blocks unchanged.
                 if (heap_full) return 0u;
                 const uint32_t block = heap;
                 for (uint32_t i = 0; i < a[0]; ++i) Write8(block + i, 0xA5);  // dirty, as a heap is
                 // Rounds up to 16 bytes, so 37 takes 48 and 412 takes 416, while blocks keeps the
                 // size asked for.
                 heap += (a[0] + 15) & ~15u;
                 blocks[block] = a[0];
                 return block;
             })},
            {kFree, Cdecl(1, [this](GuestContext*, const auto& a) {
                 // erase returns 0 for an address that is not live, so a double free or a free of
                 // 0 fails here.
                 EXPECT_EQ(blocks.erase(a[0]), 1u) << "freed a block the heap did not give";
                 freed.push_back(a[0]);
                 return 0u;
             })},
            {kRaise, Cdecl(2, [](GuestContext*, const auto& a) -> uint32_t { throw PngRaised{a[0], a[1]}; })},
            {kReadBytes, Cdecl(3, [this](GuestContext*, const auto& a) {
                 // at() throws once the stream is used up, so reading too much cannot pass
                 // unnoticed.
                 for (uint32_t i = 0; i < a[2]; ++i) Write8(a[1] + i, stream.at(stream_at++));
                 return 0u;
             })},
        });
    }
};

TEST_F(PngRecordMemoryTest, RecordAllocGivesClearedRecordsOfEachKind) {
    const uint32_t read = CallCdecl(guest::png_record_alloc, {1});
    const uint32_t info = CallCdecl(guest::png_record_alloc, {2});
    ASSERT_EQ(blocks.at(read), 412u);
    ASSERT_EQ(blocks.at(info), 64u);
    // The fake heap filled the block with 0xA5, so zeros here show that the routine cleared it.
    for (uint32_t i = 0; i < 412; ++i) ASSERT_EQ(Read8(read + i), 0) << i;
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(Read8(info + i), 0) << i;
    // 0x101 has 1 as its low byte, so it catches a test of the kind that looks at that byte alone.
    for (uint32_t kind : {0u, 3u, 0x101u}) EXPECT_EQ(CallCdecl(guest::png_record_alloc, {kind}), 0u) << kind;
    EXPECT_EQ(blocks.size(), 2u);
    heap_full = true;
    EXPECT_EQ(CallCdecl(guest::png_record_alloc, {1}), 0u);

    CallCdecl(guest::png_record_free, {read});
    CallCdecl(guest::png_record_free, {0});
    EXPECT_EQ(freed, std::vector<uint32_t>{read});
}

TEST_F(PngRecordMemoryTest, AllocAndReleaseNeedRecordAndSize) {
    const uint32_t record = AllocData(412);
    EXPECT_EQ(CallCdecl(guest::png_alloc, {0, 16}), 0u);
    EXPECT_EQ(CallCdecl(guest::png_alloc, {record, 0}), 0u);
    EXPECT_TRUE(blocks.empty());
    const uint32_t block = CallCdecl(guest::png_alloc, {record, 37});
    EXPECT_EQ(blocks.at(block), 37u);
    EXPECT_EQ(Read8(block), 0xA5) << "the block is not cleared";

    // With either argument 0 nothing reaches the heap, and the block stays live for the full
    // release below.
    CallCdecl(guest::png_release, {0, block});
    CallCdecl(guest::png_release, {record, 0});
    EXPECT_TRUE(freed.empty());
    CallCdecl(guest::png_release, {record, block});
    EXPECT_EQ(freed, std::vector<uint32_t>{block});

    heap_full = true;
    try {
        CallCdecl(guest::png_alloc, {record, 16});
        // Reached only if the failed allocation returns instead of raising.
        ADD_FAILURE() << "no error raised";
    } catch (const PngRaised& e) {
        EXPECT_EQ(e.record, record);
        EXPECT_EQ(e.message, kOutOfMemory);
    }
}

TEST_F(PngRecordMemoryTest, CopyMovesExactlyTheSize) {
    const auto pattern = swizzle_test::Pattern(64, 83);
    for (uint32_t size : {0u, 1u, 3u, 4u, 5u, 31u, 32u}) {
        const uint32_t source = AllocData(64), destination = AllocData(64);
        WriteBytes(source, pattern.data(), 64);
        // Guard bytes on both sides of the target: size 5 writes offsets 1 to 5, so offsets 0 and
        // 6 must keep their values.
        const uint8_t before = Read8(destination), after = Read8(destination + 1 + size);
        CallCdecl(guest::png_copy, {0, destination + 1, source + 2, size});
        EXPECT_EQ(Read8(destination), before);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(Read8(destination + 1 + i), pattern[2 + i]) << size << " " << i;
        EXPECT_EQ(Read8(destination + 1 + size), after) << size;
    }
}

TEST_F(PngRecordMemoryTest, Be32ReadsFirstByteMostSignificant) {
    const uint32_t buffer = AllocData(8);
    const uint8_t bytes[] = {0x89, 0x50, 0x4E, 0x47, 0x0D};
    WriteBytes(buffer + 1, bytes, 5);
    EXPECT_EQ(CallCdecl(guest::png_get_be32, {buffer + 1}), 0x89504E47u);
    // One byte further on, 0x89 drops out and 0x0D becomes the lowest byte.
    EXPECT_EQ(CallCdecl(guest::png_get_be32, {buffer + 2}), 0x504E470Du);
}

// The running CRC goes on over the bytes unless the flags leave the chunk's kind unchecked.
TEST_F(PngRecordMemoryTest, ChunkBytesKeepTheCrcUnlessItsKindIsUnchecked) {
    // In these cases IDAT goes unchecked exactly when 0x800 is set, whereas gAMA needs both 0x100
    // and 0x200; 0x800 does not affect tEXt.
    struct Case {
        const char* name;
        uint32_t flags;
        bool checked;
    } cases[] = {
        {"IDAT", 0, true},      {"IDAT", 0x300, true},  {"IDAT", 0x800, false}, {"IDAT", 0xB00, false},
        {"IDAT", 0xFFFFF7FF, true},  // every bit but 0x800
        {"gAMA", 0, true},      {"gAMA", 0x100, true},  {"gAMA", 0x200, true},  {"gAMA", 0x300, false},
        {"tEXt", 0x800, true},  {"tRNS", 0x3FF, false},
    };
    const auto data = swizzle_test::Pattern(300, 7);
    for (const Case& c : cases) {
        const uint32_t record = AllocData(412), buffer = AllocData(300);
        WriteBytes(record + guest::kPngChunkName, c.name, 4);
        Write32(record + guest::kPngFlags, c.flags);
        // A PNG chunk's CRC covers its four name bytes before its data, so the running value
        // starts from the name.
        const uint32_t start = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.name), 4));
        Write32(record + guest::kPngCrc, start);
        stream = data, stream_at = 0;
        CallCdecl(guest::png_read_chunk_bytes, {record, buffer, 100});
        // The second call must continue from the CRC the first one stored in the record.
        CallCdecl(guest::png_read_chunk_bytes, {record, buffer + 100, 200});
        EXPECT_EQ(stream_at, 300u);
        for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(Read8(buffer + i), data[i]);
        // Unchecked bytes are still delivered, but the stored CRC must stay at its starting value.
        const uint32_t expected = c.checked ? static_cast<uint32_t>(crc32(start, data.data(), 300)) : start;
        EXPECT_EQ(Read32(record + guest::kPngCrc), expected) << c.name << " " << std::hex << c.flags;
    }
}

}  // namespace TW_TEST_FILE_ID
