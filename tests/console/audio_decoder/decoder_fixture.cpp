/*
 * Surrounds the guest's decoder with a small fake machine: a heap, files held in memory, kernel
 * calls and a codec that answers from a script, together with builders for ASF bytes. Set-up
 * writes the constants, the identifiers and the fakes into guest memory. A test then assembles a
 * file and opens it through Create, or wraps bytes in a window and a container made by hand. Fakes
 * and tests share queues, logs and counters in the fixture. Builders copy identifiers out of guest
 * memory, so the identifier set has to be chosen before a file is built.
 */
#include "decoder_fixture.h"

#include <cstring>

#include "runtime/guest_memory.h"

namespace adec_test {

namespace {
// The format's identifiers as they are stored: a 32-bit word, two 16-bit words, 8 bytes.
std::string Guid(uint32_t a, uint16_t b, uint16_t c, std::initializer_list<uint8_t> rest) {
    Bytes g;
    g.u32(a).u16(b).u16(c);
    for (uint8_t x : rest) g.u8(x);
    return g.s;
}
}  // namespace

void DecoderFixture::SetUp() {
    GuestFixture::SetUp();
    // The method table: slots 0..8 as the game's sound class calls them, then the rest.
    WriteWords(kMethodTable, {0x1eeaa0, 0x1eeae0, 0x1ef960, 0x1ef9a0, 0x1ef350, 0x1ef990, 0x1ef030, 0x1efac0,
                              0x1efaf0, 0x1eeb50, 0x1efa00});
    WriteFloat(kUnsignedHighWord, 4294967296.0f);
    // This is 2^32 / 10000: the high word of a 64-bit time in 100 ns units counts steps of 2^32,
    // and 10000 such units make a millisecond.
    WriteFloat(kMsPerHighWordUnit, 429496.7296f);
    UseInventedIdentifiers();
    InstallFakes();
}

void DecoderFixture::UseAsfIdentifiers() {
    const std::pair<uint32_t, std::string> ids[] = {
        {kIdHeader, Guid(0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C})},
        {kIdFileProps, Guid(0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65})},
        {kIdStreamProps, Guid(0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65})},
        {kIdContentDesc, Guid(0x75B22633, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C})},
        {kIdExtDesc, Guid(0xD2D0A440, 0xE307, 0x11D2, {0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50})},
        {kIdAudio, Guid(0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B})},
        {kIdEc9, Guid(0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B})},
        {kIdEc8, Guid(0xBFC3CD50, 0x618F, 0x11CF, {0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20})},
        // Not in ffmpeg's files: identifiers of the test's own.
        {kIdDataBlock, Guid(0x5EC0DA7A, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8})},
        {kIdStreamProps2, Guid(0x5EC0DA7B, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1})},
    };
    for (const auto& [address, bytes] : ids) WriteBytes(address, bytes.data(), 16);
}

void DecoderFixture::UseInventedIdentifiers() {
    const uint32_t addresses[] = {kIdHeader, kIdFileProps, kIdStreamProps, kIdContentDesc, kIdExtDesc,
                                  kIdDataBlock, kIdStreamProps2, kIdAudio, kIdEc9, kIdEc8};
    for (uint32_t i = 0; i < 10; ++i) {
        uint8_t id[16];
        // The first bytes run 49, 98, 147 and so on modulo 256 and differ for all ten identifiers.
        // Adding i at byte 3 keeps two identifiers from differing by the same amount in every
        // byte: for i = 1 that byte is 98 + 21 + 1 = 120.
        for (uint32_t j = 0; j < 16; ++j) id[j] = static_cast<uint8_t>(0x31 * (i + 1) + 7 * j + (j == 3 ? i : 0));
        WriteBytes(addresses[i], id, 16);
    }
}

std::string DecoderFixture::Id(uint32_t address) {
    return std::string(reinterpret_cast<const char*>(GuestPtr(address)), 16);
}

std::string DecoderFixture::Object(uint32_t id_address, const std::string& body) {
    Bytes o;
    // The size field counts the 16 identifier bytes and its own 8 as well, so an 80 byte body is
    // stored with the size 104.
    o.raw(Id(id_address)).u64(24 + body.size()).raw(body);
    return o.s;
}

std::string DecoderFixture::Header(const std::vector<std::string>& objects) {
    Bytes body;
    body.u32(static_cast<uint32_t>(objects.size())).u8(1).u8(2);
    for (const auto& o : objects) body.raw(o);
    return Object(kIdHeader, body.s);
}

std::string DecoderFixture::FileProperties(uint32_t packet_size, uint64_t packets, uint64_t send_duration,
                                           uint64_t preroll, uint32_t max_packet_size) {
    Bytes b;
    // The first duration is 7777 more than the second, so code that takes the wrong one gets a
    // different value. The maximum packet size follows packet_size when it is passed as 0; another
    // value makes the two disagree.
    b.raw(std::string(16, '\x11')).u64(0x12345).u64(0).u64(packets).u64(send_duration + 7777).u64(send_duration);
    b.u64(preroll).u32(2).u32(packet_size).u32(max_packet_size ? max_packet_size : packet_size).u32(64000);
    return Object(kIdFileProps, b.s);
}

std::string DecoderFixture::WaveFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bytes_per_second,
                                       uint32_t block_align, uint32_t samples_per_block, uint32_t options) {
    Bytes w;
    w.u16(tag).u16(channels).u32(rate).u32(bytes_per_second).u16(block_align).u16(16);
    // The word for the extra size must match what follows it: 4 = 2 + 2 for tag 0x160, 10 = 4 + 2
    // + 4 for the others. With 16 bytes before that word, the results are 22 and 28 bytes long.
    if (tag == 0x160)
        w.u16(4).u16(samples_per_block).u16(options);
    else
        w.u16(10).u32(samples_per_block).u16(options).u32(0);
    return w.s;
}

std::string DecoderFixture::StreamProperties(uint32_t type_id, const std::string& format, uint32_t stream_number,
                                             uint32_t ec_id, const std::string& ec) {
    Bytes b;
    b.raw(Id(type_id)).raw(Id(ec_id)).u64(0).u32(static_cast<uint32_t>(format.size()));
    b.u32(static_cast<uint32_t>(ec.size())).u16(stream_number).u32(0).raw(format).raw(ec);
    return Object(kIdStreamProps, b.s);
}

std::string DecoderFixture::DataObjectHeader(uint32_t packets) {
    Bytes b;
    b.raw(std::string(16, '\x44')).u64(packets).u16(0x0101);
    Bytes o;
    // 50 is the 24 bytes of identifier and size plus the 26 byte body. The packets that File
    // appends are not counted; the first one starts right after these 50 bytes.
    o.raw(std::string(16, '\x36')).u64(50).raw(b.s);
    return o.s;
}

std::string DecoderFixture::File(const std::vector<std::string>& objects, const std::vector<std::string>& packets) {
    std::string f = Header(objects) + DataObjectHeader(static_cast<uint32_t>(packets.size()));
    for (const auto& p : packets) f += p;
    return f;
}

std::string DecoderFixture::Packet(uint32_t size, const std::vector<std::pair<uint32_t, std::string>>& payloads) {
    Bytes p;
    // These flags announce the field widths used below: 0x5D means one byte for the object number,
    // four for the offset and one for the length of the replicated data. Changing a width means
    // changing both places.
    p.u8(0x82).u8(0).u8(0).u8(0x09).u8(0x5D);  // padding length: one byte
    const size_t padding_at = p.s.size();
    p.u8(0).u32(1000).u16(46).u8(0x80 | static_cast<uint32_t>(payloads.size()));
    uint32_t object = 0;
    for (const auto& [stream_number, data] : payloads) {
        p.u8(0x80 | stream_number).u8(object++).u32(0).u8(8).u32(static_cast<uint32_t>(data.size())).u32(1000);
        p.u16(static_cast<uint32_t>(data.size())).raw(data);
    }
    // The padding is known only after the payloads, which is why its byte was reserved earlier.
    // One payload of 100 bytes in a packet of 200 takes 13 + 17 + 100 = 130 and leaves 70. The
    // payloads must fit and leave at most 255, since the length is a single byte.
    const size_t padding = size - p.s.size();
    p.s[padding_at] = static_cast<char>(padding);
    p.s.append(padding, '\0');
    return p.s;
}

std::string DecoderFixture::SimpleFile(uint32_t channels, uint32_t rate, uint32_t packets) {
    std::vector<std::string> list;
    for (uint32_t p = 0; p < packets; ++p) {
        std::string data;
        // A payload holds two blocks. Its bytes come from the packet number and the position, so a
        // test can work out what a read at a given place must return.
        for (uint32_t i = 0; i < 2 * kBlockAlign; ++i) data.push_back(static_cast<char>(PayloadByte(p, i)));
        list.push_back(Packet(kPacketSize, {{1, data}}));
    }
    return File({FileProperties(kPacketSize, packets),
                 StreamProperties(kIdAudio, WaveFormat(0x161, channels, rate, 4000 * channels, kBlockAlign))},
                list);
}

uint32_t DecoderFixture::WindowOver(const std::string& bytes, uint32_t window_size) {
    // Without a window_size the length is rounded up to a multiple of 16, so 20 bytes get a window
    // of 32. The rest holds 0xEE, which makes reads past the data stand out from zeros. A smaller
    // window_size cuts the data off.
    const uint32_t size = window_size ? window_size : (static_cast<uint32_t>(bytes.size()) + 15) & ~15u;
    const uint32_t decoder = AllocData(184), window = Heap(size + 16);
    std::memset(GuestPtr(window), 0xEE, size);
    WriteBytes(window, bytes.data(), std::min<size_t>(bytes.size(), size));
    // The window from 0, the position 0, no read routine of the caller's and no context.
    WriteWords(decoder + 48, {window, 0, 0, 0, 0, 0});
    WriteWords(decoder + 144, {size});
    return decoder;
}

uint32_t DecoderFixture::NewContainer(uint32_t decoder) {
    // As the container's creation leaves it: zeroed, then the decoder twice and 1.
    const uint32_t c = AllocZeroedData(352);
    WriteWords(c + 192, {decoder, decoder, 1});
    return c;
}

uint32_t DecoderFixture::Heap(uint32_t size) {
    const uint32_t block = heap_next;
    // The step leaves at least 16 bytes between a block's end and the next block: sizes 1 and 16
    // take 32, size 17 takes 48. No address is given out twice, so a stale pointer cannot match a
    // later block in the free checks.
    heap_next += (size + 31) & ~15u;
    if (heap_next > kHeapEnd) ADD_FAILURE() << "fake heap exhausted";
    std::memset(GuestPtr(block), 0xCD, size);  // as a real heap leaves it: not cleared
    return block;
}

uint32_t DecoderFixture::Malloc(uint32_t size) {
    // malloc_limit lets a test make larger requests fail. The fixed bound answers huge sizes, such
    // as a negative one read as unsigned, with 0 before they use up the heap.
    if (size > malloc_limit || size >= 0x10000000u) return 0;
    const uint32_t b = Heap(size);
    live_malloc.insert(b);
    return b;
}

uint32_t DecoderFixture::Create(const std::string& name, uint32_t lookahead, uint32_t yield_rate, uint32_t async,
                                uint32_t max_packets, uint32_t file_handle) {
    const uint32_t text = AllocData(static_cast<uint32_t>(name.size()) + 1);
    WriteText(text, name);
    format_out = AllocData(20);
    const uint32_t out = AllocData(4);
    // The marker tells an output that the guest left alone from one it set to 0.
    WriteWords(out, {0xDEADBEEF});
    create_result =
        CallStdcall(kCreate, {text, file_handle, async, lookahead, max_packets, yield_rate, format_out, out});
    return ReadWords(out, 1)[0];
}

// The number given to Cdecl or Stdcall is the routine's argument count. Under stdcall the callee
// pops its arguments, so a wrong number would leave the guest's stack pointer off after the call.
void DecoderFixture::InstallFakes() {
    using Args = std::vector<uint32_t>;
    // Allocators: the game's operator new/delete and the runtime's malloc/free.
    Fake(0x11000, Cdecl(1, [this](GuestContext*, const Args& a) {
             uint32_t b = Heap(a[0]);
             live_new.insert(b);
             return b;
         }));
    Fake(0x11020, Cdecl(1, [this](GuestContext*, const Args& a) {
             // Fails for a second delete, for a block from malloc and for 0; the fake free below
             // accepts 0.
             EXPECT_EQ(live_new.erase(a[0]), 1u) << "operator delete of a block it did not make: " << a[0];
             return 0u;
         }));
    Fake(0x1906d0, Cdecl(1, [this](GuestContext*, const Args& a) { return Malloc(a[0]); }));
    Fake(0x18fffc, Cdecl(1, [this](GuestContext*, const Args& a) {
             if (a[0] != 0) {
                 EXPECT_EQ(live_malloc.erase(a[0]), 1u) << "free of a block it did not make: " << a[0];
             }
             return 0u;
         }));
    // The argument arrives in ecx, so this fake works on the registers itself: it returns ecx in
    // eax and pops just the 4 byte return address.
    Fake(0x1e5900, [](GuestContext* c) {
        c->eax = c->ecx;
        c->esp += 4;
    });
    // The kernel's critical section through the game's import slots.
    WriteWords(kImportInit, {FakeAt(Stdcall(1, [](GuestContext*, const Args&) { return 0u; }))});
    WriteWords(kImportEnter, {FakeAt(Stdcall(1, [this](GuestContext*, const Args&) {
                   ++lock_depth;
                   ++lock_enters;
                   return 0u;
               }))});
    WriteWords(kImportLeave, {FakeAt(Stdcall(1, [this](GuestContext*, const Args&) {
                   EXPECT_GT(lock_depth, 0) << "lock left more often than taken";
                   --lock_depth;
                   return 0u;
               }))});
    // Files.
    Fake(0x17e017, Stdcall(7, [this](GuestContext*, const Args& a) {
             auto it = files.find(ReadText(a[0]));
             EXPECT_EQ(a[1], 0x80000000u);
             EXPECT_EQ(a[2], 1u);
             EXPECT_EQ(a[4], 3u);
             create_flags.push_back(a[5]);
             if (it == files.end()) {
                 last_error = 2;
                 return 0xFFFFFFFFu;
             }
             handles[next_handle] = OpenFile{it->second, 0};
             return next_handle++;
         }));
    Fake(0x17dbd0, Stdcall(5, [this](GuestContext*, const Args& a) {
             auto it = handles.find(a[0]);
             if (it == handles.end() || fail_reads) {
                 last_error = 31;
                 return 0u;
             }
             OpenFile& f = it->second;
             // With an OVERLAPPED the position comes from its word at 8, and the file's own
             // position stays put. A read at or beyond the end succeeds with 0 bytes; 32 bytes
             // wanted at 90 in a file of 100 give 10.
             const uint32_t at = a[4] != 0 ? ReadWords(a[4] + 8, 1)[0] : f.position;
             const uint32_t n = at >= f.bytes.size() ? 0 : std::min<uint32_t>(a[2], f.bytes.size() - at);
             if (n) WriteBytes(a[1], f.bytes.data() + at, n);
             if (a[3]) WriteWords(a[3], {n});
             // The read completes at once and leaves status 0 and the count in the OVERLAPPED,
             // where the fake at 0x17db6b picks the count up.
             if (a[4])
                 WriteWords(a[4], {0, n});
             else
                 f.position = at + n;
             return 1u;
         }));
    Fake(0x17de17, Stdcall(4, [this](GuestContext*, const Args& a) {
             EXPECT_EQ(a[3], 0u);
             handles[a[0]].position = a[1];
             return a[1];
         }));
    Fake(0x17dfdc, Stdcall(2, [this](GuestContext*, const Args& a) {
             auto it = handles.find(a[0]);
             if (it == handles.end()) {
                 last_error = 6;
                 return 0xFFFFFFFFu;
             }
             return static_cast<uint32_t>(it->second.bytes.size());
         }));
    Fake(0x17dae0, Stdcall(1, [this](GuestContext*, const Args& a) {
             closed.push_back(a[0]);
             return 1u;
         }));
    Fake(0x17dafe, Stdcall(0, [this](GuestContext*, const Args&) {
             ++last_error_reads;
             return last_error;
         }));
    Fake(0x17d3a2, Stdcall(1, [](GuestContext*, const Args&) { return 0u; }));
    // Events, waits and threads.
    Fake(0x17d167, Stdcall(4, [this](GuestContext*, const Args& a) {
             EXPECT_EQ(a, (Args{0, 0, 0, 0}));
             return next_handle++;
         }));
    Fake(0x17d1c8, Stdcall(1, [this](GuestContext*, const Args& a) {
             signalled.push_back(a[0]);
             return 1u;
         }));
    Fake(0x17d376, Stdcall(2, [this](GuestContext*, const Args& a) {
             waits.emplace_back(a[0], a[1]);
             if (wait_results.empty()) return 0u;
             uint32_t r = wait_results.front();
             wait_results.pop_front();
             return r;
         }));
    Fake(0x17f055, Stdcall(6, [this](GuestContext*, const Args& a) {
             // The thread is recorded but not started, so a test that wants the worker to run has
             // to call its start routine.
             threads.push_back({a[1], a[2], a[3], a[4]});
             WriteWords(a[5], {0x7007});
             return 0x7000u;
         }));
    Fake(0x17db6b, Stdcall(4, [this](GuestContext*, const Args& a) {
             EXPECT_EQ(handles.count(a[0]), 1u) << "the wait names the decoder's file";
             if (fail_waits) {
                 last_error = 996;
                 return 0u;
             }
             WriteWords(a[2], {ReadWords(a[1] + 4, 1)[0]});
             return 1u;
         }));
    Fake(0x17ef3d, Stdcall(0, [this](GuestContext*, const Args&) {
             ++switches;
             return 1u;
         }));
    // The guest does not expect this call to return, so an exception unwinds out of its code;
    // whoever runs the worker has to catch WorkerExited.
    Fake(0x17ef50, [](GuestContext*) { throw WorkerExited{}; });
    // The codec.
    output_routine = FakeAt(Stdcall(4, [this](GuestContext*, const Args& a) {
        const uint32_t want = ReadWords(a[2], 1)[0] & 0xFFFF;
        output_requests.push_back(want);
        const uint32_t channels = ReadWords(a[0] + 88, 1)[0] & 0xFFFF;
        const uint32_t n = std::min(want, block_frames);
        for (uint32_t i = 0; i < n * channels; ++i) {
            int16_t v = next_sample++;
            WriteBytes(a[1] + 2 * i, &v, 2);
        }
        // Frames are used up as they are taken, so later requests get the remainder and then 0.
        // Writing back two bytes leaves the upper half of the caller's count as it was.
        block_frames -= n;
        const uint16_t n16 = static_cast<uint16_t>(n);
        WriteBytes(a[2], &n16, 2);
        return 0u;
    }));
    Fake(0x1f1db0, Stdcall(11, [this](GuestContext*, const Args& a) {
             // Logged before the scripted failure, so refused opens are seen too; they allocate
             // nothing and leave a[0] unwritten. On success each block comes from Malloc, so one
             // that the release forgets remains in live_malloc.
             stream_opens.push_back(a);
             if (stream_open_result != 0) return stream_open_result;
             const uint32_t holder = Malloc(4);
             stream = Malloc(416);
             context = Malloc(1072);
             std::memset(GuestPtr(stream), 0, 416);
             std::memset(GuestPtr(context), 0, 1072);
             WriteWords(holder, {stream});
             WriteWords(stream, {context});
             WriteWords(stream + 20, {1});
             WriteWords(context + 88, {a[6]});
             WriteWords(context + 1016, {output_routine});
             // Two buffers the release must free: a plain one and an aligned one.
             WriteWords(context + 928, {Malloc(64)});
             const uint32_t aligned_block = Malloc(96);
             // The byte before an aligned pointer holds the distance back to its block, here 0x20
             // = 32. The release has to subtract it, since freeing the aligned address itself
             // would fail the check in the fake free.
             WriteBytes(aligned_block + 31, "\x20", 1);
             WriteWords(context + 932, {aligned_block + 32});
             WriteWords(a[0], {holder});
             return 0u;
         }));
    Fake(0x1f21ce, Stdcall(1, [this](GuestContext*, const Args&) {
             codec_calls.push_back("begin");
             if (begin_results.empty()) return 0u;
             uint32_t r = begin_results.front();
             begin_results.pop_front();
             return r;
         }));
    Fake(0x1f23a8, Stdcall(2, [this](GuestContext*, const Args&) {
             codec_calls.push_back("decode");
             // 5 is the answer once the script has run out, and the driver passes it on as 6.
             // Result 0 makes a full block ready, replacing whatever was left of the one before.
             uint32_t r = 5;
             if (!decode_results.empty()) {
                 r = decode_results.front();
                 decode_results.pop_front();
             }
             if (r == 0) block_frames = frames_per_block;
             return r;
         }));
    Fake(0x1f219a, Stdcall(1, [this](GuestContext*, const Args&) {
             codec_calls.push_back("reset");
             return 0u;
         }));
}

}  // namespace adec_test
