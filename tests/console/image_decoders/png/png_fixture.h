// The PNG decoder's lower layer (record allocator, memory routines, chunk reader, row
// helpers, CRC and inflate) stood in by fakes that record their calls, over records and
// rows in guest memory. The "inflate" fake copies its input through unchanged, so a test
// writes the row bytes themselves as the image data.
#pragma once
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

class PngFixture : public GuestFixture {
protected:
    // The front layer.
    static constexpr uint32_t kFormat = 0x1cb4c1, kSetErrors = 0x1cb548, kRaise = 0x1cb562, kWarn = 0x1cb580,
                              kRaiseChunk = 0x1cb595, kChunkWarn = 0x1cb5ba;
    static constexpr uint32_t kCreate = 0x1cb5df, kHeaderChunks = 0x1cb6e2, kUpdateInfo = 0x1cb855,
                              kDecodeRow = 0x1cb875, kReadAll = 0x1cbc1c, kClear = 0x1cbc69, kDestroy = 0x1cbd8c;
    static constexpr uint32_t kHexDigits = 0x1dc5a8, kIdat = 0x1dc604;
    // The lower layer's addresses.
    static constexpr uint32_t kRecordAlloc = 0x1d025a, kRecordFree = 0x1d029c, kAlloc = 0x1d02a9,
                              kRelease = 0x1d02df, kCopy = 0x1d02f8, kBe32 = 0x1d034c, kChunkBytes = 0x1d036f,
                              kCrc = 0x1d1654, kInflateSetup = 0x1cfedc, kInflate = 0x1cfef3,
                              kInflateRelease = 0x1cfdb9, kRowsStart = 0x1d0aa3, kChunkFinish = 0x1d0c3f,
                              kUnfilter = 0x1d0928, kDeinterlace = 0x1d065f, kMerge = 0x1d0449,
                              kAdvance = 0x1d1430;
    static constexpr uint32_t kCrcStart = 0xC3C30000;  // what crc32_update(0, 0, 0) gives here

    std::map<uint32_t, uint32_t> live;          // block -> size
    std::vector<uint32_t> released;             // every block passed to png_release, in order
    std::vector<std::string> calls;             // the lower layer's calls by name
    std::vector<std::pair<uint32_t, uint32_t>> merges;  // (destination, mask)
    std::vector<uint32_t> deinterlaced;         // passes
    std::vector<uint32_t> filters;              // filter bytes handed to the unfilter
    int inflate_result = 0;                     // what inflate_setup answers
    int inflate_error = 0;                      // a non-zero inflate_run result to give
    uint32_t stream_total = 0xFFFFFFFF;         // output bytes after which the stream ends
    uint32_t stream_out = 0;
    std::vector<uint8_t> input;                 // what the read callback delivers
    size_t input_at = 0;
    uint32_t read_callback = 0;

    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        live.clear(), released.clear(), calls.clear(), merges.clear(), deinterlaced.clear(), filters.clear();
        input.clear(), input_at = 0, stream_out = 0, stream_total = 0xFFFFFFFF, inflate_result = inflate_error = 0;
        const char digits[] = "0123456789KLMNOP";  // the image's table, in letters no host table uses
        WriteBytes(kHexDigits, digits, 16);
        WriteText(kIdat, "IDAT");
        FakeMany({
            {kRecordAlloc, Cdecl(1, [this](GuestContext*, const auto& a) {
                 return a[0] == 1 ? Block(412, 0) : a[0] == 2 ? Block(64, 0) : 0u;
             })},
            {kRecordFree, Cdecl(1, [this](GuestContext*, const auto& a) { return Free(a[0]), 0u; })},
            {kAlloc, Cdecl(2, [this](GuestContext*, const auto& a) {
                 return a[0] == 0 || a[1] == 0 ? 0u : Block(a[1], 0xCD);
             })},
            {kRelease, Cdecl(2, [this](GuestContext*, const auto& a) {
                 released.push_back(a[1]);
                 if (a[0] != 0 && a[1] != 0) Free(a[1]);
                 return 0u;
             })},
            {kCopy, Cdecl(4, [](GuestContext*, const auto& a) {
                 for (uint32_t i = 0; i < a[3]; ++i) WriteGuestU8(a[1] + i, ReadGuestU8(a[2] + i));
                 return 0u;
             })},
            {kBe32, Cdecl(1, [](GuestContext*, const auto& a) {
                 uint32_t v = 0;
                 for (int i = 0; i < 4; ++i) v = v << 8 | ReadGuestU8(a[0] + i);
                 return v;
             })},
            {kChunkBytes, Cdecl(3, [this](GuestContext* c, const auto& a) {
                 calls.push_back("chunk_bytes");
                 guest::CallCdecl(c, 0x1d0380, 0x1cd878u, a[0], a[1], a[2]);
                 return c->eax;
             })},
            {kCrc, Cdecl(3, [](GuestContext*, const auto& a) { return a[1] == 0 ? kCrcStart : a[0] + a[2]; })},
            {kInflateSetup, Cdecl(3, [this](GuestContext*, const auto&) {
                 calls.push_back("inflate_setup");
                 return static_cast<uint32_t>(inflate_result);
             })},
            {kInflate, Cdecl(2, [this](GuestContext*, const auto& a) { return Inflate(a[0]); })},
            {kInflateRelease, Cdecl(1, [this](GuestContext*, const auto&) {
                 calls.push_back("inflate_release");
                 return 0u;
             })},
            {kRowsStart, Cdecl(1, [this](GuestContext*, const auto& a) {
                 calls.push_back("rows_start");
                 WriteGuestU32(a[0] + 92, ReadGuestU32(a[0] + 92) | 0x40);
                 return 0u;
             })},
            {kChunkFinish, Cdecl(2, [this](GuestContext*, const auto&) {
                 calls.push_back("chunk_finish");
                 input_at += 4;  // the CRC word
                 return 0u;
             })},
            {kUnfilter, Cdecl(5, [this](GuestContext*, const auto& a) {
                 filters.push_back(a[4]);
                 return 0u;
             })},
            {kDeinterlace, Cdecl(4, [this](GuestContext*, const auto& a) {
                 deinterlaced.push_back(a[2]);
                 return 0u;
             })},
            {kMerge, Cdecl(3, [this](GuestContext*, const auto& a) {
                 merges.emplace_back(a[1], a[2]);
                 return 0u;
             })},
            {kAdvance, Cdecl(1, [this](GuestContext*, const auto& a) {
                 calls.push_back("advance");
                 const uint32_t r = a[0], row = ReadGuestU32(r + 212) + 1;
                 WriteGuestU32(r + 212, row);
                 if (row >= ReadGuestU32(r + 192)) {
                     WriteGuestU32(r + 212, 0);
                     WriteGuestU8(r + 276, ReadGuestU8(r + 276) + 1);
                 }
                 return 0u;
             })},
        });
        read_callback = FakeAt(Cdecl(3, [this](GuestContext*, const auto& a) {
            for (uint32_t i = 0; i < a[2]; ++i)
                WriteGuestU8(a[1] + i, input_at < input.size() ? input[input_at++] : 0xEE);
            return 0u;
        }));
    }

    uint32_t Block(uint32_t size, uint8_t fill) {
        const uint32_t b = AllocData(size + 16);
        std::memset(GuestPtr(b), fill, size + 16);
        live[b] = size;
        return b;
    }
    void Free(uint32_t b) {
        if (b == 0) return;
        EXPECT_TRUE(live.count(b)) << "freeing " << std::hex << b;
        live.erase(b);
    }

    uint32_t Inflate(uint32_t stream) {
        calls.push_back("inflate");
        if (inflate_error != 0) return static_cast<uint32_t>(inflate_error);
        uint32_t in = ReadGuestU32(stream), avail_in = ReadGuestU32(stream + 4);
        uint32_t out = ReadGuestU32(stream + 12), avail_out = ReadGuestU32(stream + 16);
        uint32_t n = std::min({avail_in, avail_out, stream_total - stream_out});
        for (uint32_t i = 0; i < n; ++i) WriteGuestU8(out + i, ReadGuestU8(in + i));
        stream_out += n;
        WriteGuestU32(stream, in + n);
        WriteGuestU32(stream + 4, avail_in - n);
        WriteGuestU32(stream + 12, out + n);
        WriteGuestU32(stream + 16, avail_out - n);
        return stream_out == stream_total ? 1u : 0u;
    }

    // Big-endian chunk framing for the read callback: length, name, body, a CRC word.
    void AddChunk(const std::string& name, const std::vector<uint8_t>& body) {
        const uint32_t n = static_cast<uint32_t>(body.size());
        for (int s = 24; s >= 0; s -= 8) input.push_back(static_cast<uint8_t>(n >> s));
        input.insert(input.end(), name.begin(), name.end());
        input.insert(input.end(), body.begin(), body.end());
        input.insert(input.end(), {0x11, 0x22, 0x33, 0x44});
    }

    // A fresh read record of 412 bytes with the read callback installed (`after`: room after
    // it, for a test that checks a routine leaves the words past the record alone).
    uint32_t NewRecord(uint32_t after = 0) {
        const uint32_t r = AllocData(412 + after);
        std::memset(GuestPtr(r), 0, 412);   // cleared, as the record's creation leaves it
        WriteGuestU32(r + 80, read_callback);
        return r;
    }
    // A fresh 64-byte info record, cleared as its creation leaves it.
    uint32_t NewInfo() {
        const uint32_t info = AllocData(64);
        std::memset(GuestPtr(info), 0, 64);
        return info;
    }
    // An error callback that ends the guest path with a host exception naming the message,
    // for tests that run a routine without a jump buffer armed.
    struct Raised {
        uint32_t message;
    };
    uint32_t ThrowingErrorCallback() {
        return FakeAt([](GuestContext* c) { throw Raised{guest::Read32(c->esp + 8)}; });
    }
    template <class F>
    uint32_t RaisedMessage(F&& f) {
        try {
            f();
        } catch (const Raised& r) {
            return r.message;
        }
        return 0;
    }
    uint32_t U(uint32_t a) { return ReadGuestU32(a); }
    uint8_t B(uint32_t a) { return ReadGuestU8(a); }
    std::vector<uint8_t> Bytes(uint32_t a, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = ReadGuestU8(a + i);
        return v;
    }
    void Put(uint32_t a, const std::vector<uint8_t>& v) { WriteBytes(a, v.data(), v.size()); }
};
