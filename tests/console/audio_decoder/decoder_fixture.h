// The compressed-audio decoder's test fixture: the game image's method table, kernel
// import slots, identifiers and float constants; host fakes of the allocators, the
// system library's file, event, wait and thread routines; and a scripted fake of the
// codec (stream open, packet begin, block decode, reset and the output routine) whose
// stream, context and handle live in the fake runtime heap like the real codec's.
// Files come from a host map, built by the tests or made by ffmpeg.
#pragma once
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/guest_fixture.h"

namespace adec_test {

constexpr uint32_t kCreate = 0x1ee8e0, kMethodTable = 0x26398c;
constexpr uint32_t kImportInit = 0x22953c, kImportEnter = 0x2294c8, kImportLeave = 0x2294c4;
constexpr uint32_t kUnsignedHighWord = 0x2353f8, kMsPerHighWordUnit = 0x263a74;
// Identifier addresses: header, file properties, stream properties, content description,
// extended content description, data block, second stream properties, audio stream type,
// the 9-byte and the 8-byte error-correction types.
constexpr uint32_t kIdHeader = 0x1fa900, kIdFileProps = 0x1fa910, kIdStreamProps = 0x1fa920,
                   kIdContentDesc = 0x1fa930, kIdExtDesc = 0x1fa9a0, kIdDataBlock = 0x1fa9c0,
                   kIdStreamProps2 = 0x1fa9d0, kIdAudio = 0x1fa980, kIdEc9 = 0x1fa970, kIdEc8 = 0x1fa960;
constexpr uint32_t kEFail = 0x80004005u, kEOutOfMemory = 0x8007000eu, kEInvalidArg = 0x80070057u;

struct WorkerExited {};

// A little-endian byte string builder.
struct Bytes {
    std::string s;
    Bytes& u8(uint32_t v) { s.push_back(static_cast<char>(v)); return *this; }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& raw(const std::string& b) { s += b; return *this; }
};

class DecoderFixture : public GuestFixture {
protected:
    void SetUp() override;

    // ---- game image ----
    void UseAsfIdentifiers();       // the format's own identifiers (for ffmpeg's files)
    void UseInventedIdentifiers();  // distinctive identifiers of the test's own
    std::string Id(uint32_t address);  // the 16 bytes at an identifier address

    // ---- synthetic container files (identifiers from guest memory) ----
    std::string Object(uint32_t id_address, const std::string& body);
    std::string Header(const std::vector<std::string>& objects);
    std::string FileProperties(uint32_t packet_size, uint64_t packets, uint64_t send_duration = 20000000,
                               uint64_t preroll = 3100, uint32_t max_packet_size = 0);
    std::string WaveFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bytes_per_second,
                           uint32_t block_align, uint32_t samples_per_block = 2048, uint32_t options = 0x1f);
    std::string StreamProperties(uint32_t type_id, const std::string& format, uint32_t stream_number = 1,
                                 uint32_t ec_id = kIdEc8,
                                 const std::string& ec = std::string("\x01\x40\x00\x40\x00\x01\x00\x00", 8));
    std::string DataObjectHeader(uint32_t packets);
    // A whole file: header objects, the data object's header and the packets.
    std::string File(const std::vector<std::string>& objects, const std::vector<std::string>& packets);
    // A packet of `size` bytes with the 0x82 error-correction prefix, property flags 0x5D,
    // multiple payloads with 2-byte lengths, each payload of `payloads` whole, padded.
    std::string Packet(uint32_t size, const std::vector<std::pair<uint32_t, std::string>>& payloads);

    // A stereo version-2 file of `packets` packets of 400 bytes, each with one payload of
    // two 64-byte codec packets of stream 1 (bytes PayloadByte(packet, i)).
    static constexpr uint32_t kBlockAlign = 64, kPacketSize = 400;
    static uint8_t PayloadByte(uint32_t packet, uint32_t i) { return static_cast<uint8_t>(packet * 31 + i * 7 + 3); }
    std::string SimpleFile(uint32_t channels = 2, uint32_t rate = 44100, uint32_t packets = 3);

    // A decoder object whose input window holds `bytes` from file offset 0 (window size:
    // the bytes' size rounded up to 16, or `window_size`), and a fresh container over it.
    uint32_t WindowOver(const std::string& bytes, uint32_t window_size = 0);
    uint32_t NewContainer(uint32_t decoder);

    // ---- the decoder ----
    // audio_decoder_create on a file of the map; the object, or 0 with create_result set.
    uint32_t Create(const std::string& name, uint32_t lookahead = 0x10000, uint32_t yield_rate = 0,
                    uint32_t async = 0, uint32_t max_packets = 4, uint32_t file_handle = 0);
    uint32_t create_result = 0;
    uint32_t format_out = 0;
    uint32_t Container(uint32_t object) { return ReadWords(object + 44, 1)[0]; }

    // ---- host state of the fakes ----
    std::map<std::string, std::string> files;
    struct OpenFile {
        std::string bytes;
        uint32_t position = 0;
    };
    std::map<uint32_t, OpenFile> handles;
    uint32_t next_handle = 0x4410;
    std::vector<uint32_t> closed;
    std::vector<uint32_t> create_flags;  // sys_create_file's flags argument per call
    uint32_t last_error = 0;
    int last_error_reads = 0;
    bool fail_reads = false;
    bool fail_waits = false;  // sys_get_overlapped_result fails with last error 996
    int switches = 0;
    std::vector<uint32_t> signalled;
    std::deque<uint32_t> wait_results;  // sys_wait_for_object's scripted results (then 0)
    std::vector<std::pair<uint32_t, uint32_t>> waits;  // its (handle, time-out) per call
    struct ThreadStart {
        uint32_t stack, start, parameter, flags;
    };
    std::vector<ThreadStart> threads;
    int lock_depth = 0, lock_enters = 0;
    std::set<uint32_t> live_new, live_malloc;
    uint32_t heap_next = kHeapBase;
    uint32_t malloc_limit = 0xFFFFFFFFu;  // crt_malloc refuses larger requests

    // ---- the fake codec ----
    std::vector<std::vector<uint32_t>> stream_opens;  // arguments of each stream open
    uint32_t stream_open_result = 0;
    std::deque<uint32_t> begin_results, decode_results;  // scripted (then 0 / 5)
    std::vector<std::string> codec_calls;
    uint32_t stream = 0, context = 0, output_routine = 0;
    uint32_t block_frames = 0;     // frames the output routine still has of the current block
    uint32_t frames_per_block = 1000;
    int16_t next_sample = 1;       // the output routine's samples count up from here
    std::vector<uint32_t> output_requests;  // frames asked of each output call
    uint32_t Heap(uint32_t size);
    uint32_t Malloc(uint32_t size);  // the fake crt_malloc

private:
    void InstallFakes();
};

}  // namespace adec_test
