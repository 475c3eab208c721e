// A fixture for the video library's units: a runtime heap over the fixture's heap area
// whose raw blocks can be misaligned on purpose, a counter and tick count the test sets,
// and the library statics with distinctive initial values.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace video_test {

// SetUp fakes the routines here except kSleep and kCloseHandle; a derived fixture whose tests
// reach those two has to fake them itself.
constexpr uint32_t kMalloc = 0x1906d0, kFree = 0x18fffc, kQueryCounter = 0x17da38, kQueryFrequency = 0x17da4d,
                   kTickCount = 0x17d4b3, kSleep = 0x17d3a2, kCloseHandle = 0x17dae0;
constexpr uint32_t kAlloc = 0x20b720, kVideoFree = 0x20b790, kTimeNow = 0x20c000;
// These four words lie next to each other in this order, which lets SetUp fill them with one
// WriteWords starting at kAllocHook: no hooks, first call pending, correction 0.
constexpr uint32_t kAllocHook = 0x4A2890, kFreeHook = 0x4A2894, kFirstCall = 0x4A2898, kCorrection = 0x4A289C;

// A movie file laid out as the library reads it.
struct MovieTrack {
    // Bytes stores the tracks as three parallel arrays (every ring size, then every format, then
    // every id), not as consecutive records.
    uint32_t ring_size, format, id;
};
struct Movie {
    // A `largest` of 0 makes Bytes write the biggest entry of frame_sizes; any other value goes
    // into the header unchecked, so a test can make it disagree with the frames.
    uint32_t magic = 0x694B4942, largest = 0, width = 100, height = 60, rate_num = 30, rate_den = 1, flags = 0;
    std::vector<MovieTrack> tracks;
    std::vector<uint32_t> frame_sizes;  // F frames
    std::vector<bool> keys;             // per frame; missing entries are key frames
    int extra_index = 0;                // index entries beyond F + 1 (N = F + extra)
    // All ones means no override. Any other value changes just the frame count in the header; the
    // index and the data still follow frame_sizes.
    uint32_t frames_override = 0xFFFFFFFF;

    uint32_t Frames() const { return frames_override != 0xFFFFFFFF ? frames_override : uint32_t(frame_sizes.size()); }
    // The index entries (N + 1 of them).
    std::vector<uint32_t> Index() const {
        const uint32_t t = uint32_t(tracks.size()), count = uint32_t(frame_sizes.size()) + 1 + extra_index;
        // Frame data starts after 11 header words, three words per track and the index itself.
        // With no tracks and frames of 100 and 60 bytes there are 3 entries, so the data starts at
        // 44 + 12 = 56 and the entries are 57, 157 and 217, each with the key bit set.
        uint32_t offset = 44 + 12 * t + 4 * count;
        std::vector<uint32_t> index;
        for (size_t i = 0; i < count; ++i) {
            // Bit 0 of an entry is the key flag, so frame sizes should be even: an odd offset
            // would already read as a key frame. Entries past the last frame repeat the end of the
            // data and count as keys.
            const bool key = i >= frame_sizes.size() || i >= keys.size() || keys[i];
            index.push_back(offset | (key ? 1 : 0));
            if (i < frame_sizes.size()) offset += frame_sizes[i];
        }
        return index;
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint32_t> words;
        const std::vector<uint32_t> index = Index();
        uint32_t data = 0, biggest = 0;
        for (uint32_t f : frame_sizes) data += f, biggest = std::max(biggest, f);
        const uint32_t t = uint32_t(tracks.size());
        const uint32_t total = 44 + 12 * t + 4 * uint32_t(index.size()) + data;
        // The second word is the file size without the first two words. The fifth is the number of
        // index entries less one, so it grows with extra_index while the frame count does not.
        words = {magic, total - 8, Frames(), largest ? largest : biggest, uint32_t(index.size()) - 1, width, height,
                 rate_num, rate_den, flags, t};
        for (auto& k : tracks) words.push_back(k.ring_size);
        for (auto& k : tracks) words.push_back(k.format);
        for (auto& k : tracks) words.push_back(k.id);
        for (uint32_t e : index) words.push_back(e);
        std::vector<uint8_t> bytes(total);
        std::memcpy(bytes.data(), words.data(), 4 * words.size());
        // The filler depends on the file position and repeats only every 256 bytes, so data copied
        // from a slightly wrong offset shows up in a comparison.
        for (uint32_t i = 4 * uint32_t(words.size()); i < total; ++i) bytes[i] = uint8_t(i * 7 + 3);
        return bytes;
    }
};

struct VideoFixture : GuestFixture {
    // A playback record (800 bytes) as the open routine starts it: cleared before it is filled.
    uint32_t NewRecord(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The defaulted arguments are evaluated at the call, so the allocation carries the test's
        // own file and line.
        return AllocZeroedData(800, file, line);
    }
    // A derived SetUp calls this first and may then replace a fake, as ClockFixture does with the
    // counter.
    void SetUp() override {
        GuestFixture::SetUp();
        heap_next = kHeapBase;
        Fake(kMalloc, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (heap_fails) return 0u;
                 const uint32_t raw = heap_next + heap_misalign;
                 // Rounds up to 32 bytes with at least 32 spare bytes after the block: 100 bytes
                 // at offset 0 put the next start at 160. Freed space is not reused, so a stale
                 // address never matches a newer block.
                 heap_next = (raw + a[0] + 63) & ~31u;
                 live[raw] = a[0];
                 mallocs.push_back(a[0]);
                 return raw;
             }));
        Fake(kFree, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Freeing null is accepted but still recorded. A second free of the same block
                 // fails the test, because the first one erased it from `live`.
                 if (a[0] != 0 && live.erase(a[0]) == 0) ADD_FAILURE() << "free of an unknown block " << std::hex << a[0];
                 frees.push_back(a[0]);
                 return 0u;
             }));
        Fake(kQueryFrequency, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], frequency);
                 return frequency_answer;
             }));
        Fake(kQueryCounter, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], counter);
                 return 1u;
             }));
        Fake(kTickCount, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return tick; }));
        WriteWords(kAllocHook, {0, 0, 1, 0});
    }
    // A reader over `file`: the default opener's address opens it and fills the six slots.
    void InstallReader() {
        reader_slots = {
            FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                reads.push_back({a[1], a[2], a[3]});
                if (a[1] != 0xFFFFFFFF) file_position = a[1];
                // The inner minimum keeps the subtraction from wrapping when the position is past
                // the end. In a 100-byte file, asking for 20 bytes at 90 gives 10, and at 150
                // gives 0.
                uint32_t n = std::min<uint32_t>(a[3], uint32_t(file.size()) - std::min<uint32_t>(file_position, uint32_t(file.size())));
                if (n) WriteBytes(a[2], file.data() + file_position, n);
                file_position += n;
                return n;
            })),
            FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                frame_reads.push_back({a[1], a[2], a[3], a[4]});
                // Unlike the first slot, this copy is not clipped and leaves file_position alone;
                // offset and size must lie within `file`.
                WriteBytes(a[3], file.data() + a[2], a[4]);
                return a[4];
            })),
            FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) { return (a[1] + 4095) & ~4095u; })),
            FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                attaches.push_back({a[1], a[2], a[3], a[4]});
                return 0u;
            })),
            FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                ++steps;
                events.push_back("step");
                return step_answer;
            })),
            FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                ++closes;
                events.push_back("close");
                return 0u;
            })),
        };
        Fake(kDefaultOpener, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 opens.push_back({a[0], a[1], a[2]});
                 // A refused open is still recorded in `opens`, but the caller's reader is left
                 // untouched.
                 if (!opener_succeeds) return 0u;
                 for (uint32_t i = 0; i < 252; i += 4) WriteGuestU32(a[0] + i, 0);
                 for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(a[0] + 4 * i, reader_slots[i]);
                 file_position = 0;
                 return 1u;
             }));
    }
    uint32_t Alloc(uint32_t size) { return CallStdcall(kAlloc, {size}); }
    void Free(uint32_t block) { CallStdcall(kVideoFree, {block}); }
    // Moves the counter (at `frequency` counts per second) and the tick count on by ms each.
    void Advance(uint64_t counter_ms, uint32_t tick_ms) {
        // The two clocks take separate amounts so that a test can make them drift apart. At the
        // default frequency one millisecond is exactly 733335 counts.
        counter += counter_ms * frequency / 1000;
        tick += tick_ms;
    }

    static constexpr uint32_t kDefaultOpener = 0x217EB0;
    std::vector<uint8_t> file;
    uint32_t file_position = 0, step_answer = 0;
    bool opener_succeeds = true;
    int steps = 0, closes = 0;
    std::vector<uint32_t> reader_slots;
    std::vector<std::vector<uint32_t>> opens, reads, frame_reads, attaches;
    std::vector<std::string> events;
    uint32_t heap_next = 0, heap_misalign = 0;
    bool heap_fails = false;
    std::map<uint32_t, uint32_t> live;  // raw block -> size
    std::vector<uint32_t> mallocs, frees;
    uint64_t frequency = 733335000, counter = 0x123456789AB;
    uint32_t frequency_answer = 1, tick = 0x5000017;
};

}  // namespace video_test
