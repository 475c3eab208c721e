// A guest fixture for the game's sound voices: recording fakes of the host sound-library
// entries (each records its return address and arguments and answers with a result a
// test may set), of the allocator routines, the contiguous-memory calls and the debug
// message routine, and builders for devices, voices and samples in guest memory.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

struct SoundCall {
    uint32_t address;
    uint32_t return_address;
    std::vector<uint32_t> args;
};

class SoundFixture : public GuestFixture {
protected:
    // Host sound-library entries.
    static constexpr uint32_t kRelease = 0x1e2dec, kCreateBuffer = 0x1e5418, kSetBufferData = 0x1e4ede,
                              kSetFilterBuffer = 0x1e38cf, kSetFilterStream = 0x1e3a08, kGetStatus = 0x1e397b,
                              kGetPosition = 0x1e3997, kSetPosition = 0x1e39b7, kStop = 0x1e3963, kPlay = 0x1e393f;
    struct ControlEntries {
        uint32_t volume, frequency, position, velocity, min_distance, max_distance, all_parameters, mix_bins,
            output;
    };
    static constexpr ControlEntries kBufferEntries{0x1e38b3, 0x1e4524, 0x1e45c4, 0x1e45f9, 0x1e45a0,
                                                   0x1e457c, 0x1e455c, 0x1e3907, 0x1e4540};
    static constexpr ControlEntries kStreamEntries{0x1e3a03, 0x1e462e, 0x1e466d, 0x1e4696, 0x1e4655,
                                                   0x1e463d, 0x1e4638, 0x1e3a0d, 0x1e4633};
    // Engine and system routines.
    static constexpr uint32_t kNew = 0x11000, kDelete = 0x11020, kDebugText = 0x17da94, kContiguousAlloc = 0x17e4a3,
                              kContiguousFree = 0x17e4e6;
    // Image data.
    static constexpr uint32_t kVoiceVtable = 0x2575d8, kBufferVtable = 0x257690, kStreamVtable = 0x2577a0,
                              kMusicVtable = 0x257640, kSampleVtable = 0x257630, kTableVtable = 0x257634,
                              kDeviceVtable = 0x257638, kScale = 0x257628, kOutOfVoicesText = 0x2576e0;
    static constexpr uint32_t kNoFreeVoices = 0x8878001E;

    std::vector<SoundCall> calls;                 // host sound-library calls in order
    std::map<uint32_t, uint32_t> results;         // eax per entry (default 0)
    std::map<uint32_t, std::function<void(const std::vector<uint32_t>&)>> on_call;
    // The record words each call pointed at, as they were during the call: the buffer
    // description, filter records, 3D blocks and mix-bin records (count, then the entries).
    std::map<uint32_t, std::vector<std::vector<uint32_t>>> records;
    uint32_t next_buffer_object = 0x00E0B000;     // what DSoundCreateBuffer writes
    uint32_t buffer_status = 0;                   // what DSoundBufferGetStatus writes
    uint32_t play_cursor = 0;                     // what DSoundBufferGetCurrentPosition writes

    std::map<uint32_t, uint32_t> live_blocks;     // mem_operator_new blocks not yet deleted
    std::vector<uint32_t> deleted, contiguous_freed;
    std::vector<std::pair<uint32_t, uint32_t>> contiguous_allocs;  // (size, alignment argument)
    std::vector<std::u16string> debug_texts;
    bool fail_new = false, fail_contiguous = false;

    void SetUp() override {
        GuestFixture::SetUp();
        const std::pair<uint32_t, int> entries[] = {
            {kRelease, 1}, {kCreateBuffer, 2}, {kSetBufferData, 3}, {kSetFilterBuffer, 2}, {kSetFilterStream, 2},
            {kGetStatus, 2}, {kGetPosition, 3}, {kSetPosition, 2}, {kStop, 1}, {kPlay, 4}, {0x1e3923, 2}};
        for (auto [address, count] : entries) FakeSound(address, count);
        for (const ControlEntries& e : {kBufferEntries, kStreamEntries}) {
            FakeSound(e.volume, 2);
            FakeSound(e.frequency, 2);
            FakeSound(e.position, 5);
            FakeSound(e.velocity, 5);
            FakeSound(e.min_distance, 3);
            FakeSound(e.max_distance, 3);
            FakeSound(e.all_parameters, 3);
            FakeSound(e.mix_bins, 2);
            FakeSound(e.output, 2);
        }
        on_call[kCreateBuffer] = [this](const std::vector<uint32_t>& a) {
            WriteGuestU32(a[1], results[kCreateBuffer] == 0 ? next_buffer_object : 0);
        };
        on_call[kGetStatus] = [this](const std::vector<uint32_t>& a) { WriteGuestU32(a[1], buffer_status); };
        on_call[kGetPosition] = [this](const std::vector<uint32_t>& a) {
            if (a[1]) WriteGuestU32(a[1], play_cursor);
        };
        Fake(kNew, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 if (fail_new) return 0;
                 const uint32_t block = AllocData(a[0] ? a[0] : 1);
                 std::memset(GuestPtr(block), 0xCD, a[0]);  // fresh heap memory is not zeroed
                 live_blocks[block] = a[0];
                 return block;
             }));
        Fake(kDelete, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 deleted.push_back(a[0]);
                 live_blocks.erase(a[0]);
                 return 0;
             }));
        Fake(kDebugText, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 debug_texts.push_back(ReadWideText(a[0]));
                 return 0;
             }));
        Fake(kContiguousAlloc, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 EXPECT_EQ(a[1], 0xFFFFFFFFu);
                 EXPECT_EQ(a[2], 0u);
                 contiguous_allocs.push_back({a[0], a[3]});
                 if (fail_contiguous) return 0;
                 const uint32_t block = AllocData(a[0] + 4);  // with 4 marked bytes past its end
                 std::memset(GuestPtr(block), 0xEE, a[0] + 4);
                 return block;
             }));
        Fake(kContiguousFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 contiguous_freed.push_back(a[0]);
                 return 0;
             }));
        WriteWideText(kOutOfVoicesText, u"out of hardware voices (test)");
        WriteDouble(kScale, 1733.0);
        WriteBufferVtable();
        WriteWords(kVoiceVtable, {0x12c9e0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12c5a0});
    }

    void FakeSound(uint32_t address, int count) {
        Fake(address, Stdcall(count, [this, address](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({address, ReadGuestU32(c->esp), a});
                 CaptureRecord(address, a);
                 if (auto it = on_call.find(address); it != on_call.end() && it->second) it->second(a);
                 return results[address];
             }));
    }

    void CaptureRecord(uint32_t address, const std::vector<uint32_t>& a) {
        if (address == kCreateBuffer) records[address].push_back(ReadWords(a[0], 6));
        if (address == kSetFilterBuffer || address == kSetFilterStream) records[address].push_back(ReadWords(a[1], 6));
        if (address == kBufferEntries.all_parameters || address == kStreamEntries.all_parameters)
            records[address].push_back(ReadWords(a[1], 16));
        if (address == kBufferEntries.mix_bins || address == kStreamEntries.mix_bins || address == 0x1e3923) {
            std::vector<uint32_t> r{ReadGuestU32(a[1])};
            const uint32_t count = r[0] < 9 ? r[0] : 0;
            for (uint32_t w : ReadWords(ReadGuestU32(a[1] + 4), 2 * count)) r.push_back(w);
            records[address].push_back(r);
        }
    }

    // The buffer voice's vtable as the image holds it, pointing at the translated methods.
    void WriteBufferVtable() {
        std::vector<uint32_t> slots(19, 0);
        slots[0] = 0x12d730;
        slots[3] = 0x12d660;
        slots[5] = 0x12d9c0;
        slots[6] = 0x12da20;
        slots[7] = 0x12da80;
        slots[9] = 0x12db50;
        slots[10] = 0x12dbd0;
        slots[11] = 0x12dc30;
        slots[12] = 0x12dcb0;
        slots[16] = 0x12c5a0;
        slots[17] = 0x12d6f0;
        slots[18] = 0x12d930;
        for (uint32_t i = 0; i < slots.size(); ++i) WriteGuestU32(kBufferVtable + 4 * i, slots[i]);
    }

    // Calls of one entry.
    std::vector<SoundCall> CallsTo(uint32_t address) const {
        std::vector<SoundCall> out;
        for (const SoundCall& c : calls)
            if (c.address == address) out.push_back(c);
        return out;
    }

    // A SoundDevice (304 bytes) with its host device word, enabled byte and empty voice table.
    uint32_t MakeDevice(bool enabled = true, uint32_t direct_sound = 0x00D5D000) {
        const uint32_t device = AllocData(304);
        WriteGuestU32(device, kDeviceVtable);
        WriteGuestU32(device + 4, direct_sound);
        // The rest as the constructor leaves it: the listener block (size, cleared position
        // and velocity, unit front and top vectors and factors), no last result, an empty
        // table of 50 buckets, no sample, no music at level 1.
        WriteGuestU32(device + 8, 64);
        for (uint32_t o = 12; o < 60; o += 4) WriteGuestU32(device + o, 0);
        for (uint32_t o : {36u, 56u, 60u, 64u, 68u, 296u}) WriteFloat(device + o, 1.0f);
        WriteGuestU32(device + 72, 0);
        WriteGuestU32(device + 76, kTableVtable);
        for (uint32_t o = 80; o < 292; o += 4) WriteGuestU32(device + o, 0);
        WriteGuestU8(device + 300, enabled ? 1 : 0);
        return device;
    }
    // A buffer voice built by its constructor.
    uint32_t MakeBufferVoice(uint32_t device, uint32_t id = 7, uint32_t attachment = 0) {
        const uint32_t voice = AllocData(124);
        EXPECT_EQ(CallThiscall(0x12d5e0, voice, {device, id, attachment}), voice);
        return voice;
    }
    // A sample with `bytes` of data (16-bit ramp values) and a wave-format record.
    uint32_t MakeSample(uint16_t channels, uint32_t rate, uint32_t bytes = 64, uint16_t tag = 1) {
        const uint32_t sample = AllocData(32), data = AllocData(bytes), format = AllocData(20);
        WriteGuestU32(sample, kSampleVtable);
        WriteGuestU32(sample + 4, data);
        WriteGuestU32(sample + 8, bytes);
        WriteGuestU32(sample + 12, format);
        WriteGuestU32(sample + 16, 18);
        WriteWords(sample + 20, {0, 0});  // no user, no next sample: as the device's create routine leaves them
        WriteGuestU16(format, tag);
        WriteGuestU16(format + 2, channels);
        WriteGuestU32(format + 4, rate);
        WriteGuestU16(format + 14, 16);
        return sample;
    }
    uint32_t Flags(uint32_t voice) { return ReadGuestU32(voice + 16); }
    void SetFlags(uint32_t voice, uint32_t flags) { WriteGuestU32(voice + 16, flags); }
};
