// Internal buffers and streams over fakes of the internal voice's routines (slot
// allocation, start, stop, pause, format and conversions), the processor's request filing
// and slot release, and a settings object and memory manager of the fixture's own.
#pragma once
#include <string>

#include "console/audio_processor/internals_fixture.h"

// The fakes that change a voice share its state word at + 144: bit 0 is set by allocation and bit
// 1 by start, while pause uses bits 2 and 3. Code under test reads these back, so the fakes must
// keep them consistent. Result fields are read at call time and can be changed between calls.
class VoiceObjectsFixture : public DsoundInternalsFixture {
protected:
    struct VoiceCall {
        std::string name;
        uint32_t self;
        std::vector<uint32_t> args;
    };
    std::vector<VoiceCall> voice_calls;
    uint32_t processor = 0, settings = 0, settings_refs = 0;
    uint32_t allocate_result = 0x2A;   // the slot allocation's result, not 0
    uint32_t block_align = 4;          // bytes per frame of the conversions
    uint32_t slots[3] = {5, 9, 12};
    // At most 3, the size of slots and of the slot fields from + 132.
    uint32_t voices = 1;               // processor voices the allocation gives
    uint32_t filed_result = 0;         // what the request filing returns

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        processor = PoolObject(2048);
        settings = PoolObject(400);
        // The settings object's function table: the second entry counts a reference, the third
        // drops one. The drop is also logged, with self as 0, so tests can check its place among
        // the voice calls.
        const uint32_t table = AllocData(16);
        WriteWords(table, {0, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                                  return ++settings_refs;
                              })),
                           FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                               voice_calls.push_back({"settings_release", 0, {}});
                               return --settings_refs;
                           }))});
        WriteGuestU32(settings, table);
        // Sets the fields later calls rely on: the processor, the settings, and 0xFFFFFFFF for
        // slots not yet held. It returns the object, as a constructor does.
        Record(0x1e850f, "ivoice_construct", 2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t v = c->ecx;
            WriteWords(v, {0x2639d4, 1});
            WriteGuestU32(v + 128, a[0]);
            WriteWords(v + 132, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
            WriteGuestU32(v + 244, a[1]);
            return v;
        });
        // A voice that already holds slots gets 0 and stays unchanged. Otherwise bit 0, the count
        // and the slots are set, and + 236 points to four 16-byte notifiers: slot 5 gives 0x1ee900
        // + 320. A test that touches them must commit that memory first.
        Record(0x1e7f20, "allocate", 0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            const uint32_t v = c->ecx, state = ReadGuestU32(v + 144);
            if ((state & 1) != 0) return 0u;
            WriteGuestU32(v + 144, state | 1);
            WriteGuestU32(v + 228, voices);
            for (uint32_t i = 0; i < voices; ++i) WriteGuestU32(v + 132 + 4 * i, slots[i]);
            WriteWords(v + 236, {0x1ee900 + 64 * slots[0], 4});
            return allocate_result;
        });
        // Keeps bits 0, 6 and 7, drops the playing and pause bits, and sets bit 28 if the voice
        // was playing: 0x3 becomes 0x10000001.
        Record(0x1e82b7, "stop", 2, [](GuestContext* c, const std::vector<uint32_t>&) {
            const uint32_t s = ReadGuestU32(c->ecx + 144);
            WriteGuestU32(c->ecx + 144, (s & 0xC1) | ((s & 2) != 0 ? 0x10000000u : 0u));
            return 0u;
        });
        Record(0x1e8733, "start", 0, [](GuestContext* c, const std::vector<uint32_t>&) {
            WriteGuestU32(c->ecx + 144, ReadGuestU32(c->ecx + 144) | 2);
            return 0u;
        });
        // A value other than 0 is merged in together with bit 2, so 8 turns state 3 into 15.
        // Passing 0 clears bits 2 and 3 and gives 3 again.
        Record(0x1e7a48, "set_pause", 1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t s = ReadGuestU32(c->ecx + 144);
            WriteGuestU32(c->ecx + 144, a[0] != 0 ? s | 4 | a[0] : s & ~0xCu);
            return 0u;
        });
        // From here to free_slots the fakes leave the voice untouched: after release_voices or
        // free_slots the state and slot fields still hold their old values.
        Record(0x1e72ab, "image_init", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        Record(0x1e7305, "apply_format", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        Record(0x1e7a34, "wait_stopped", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        Record(0x1e79d5, "release_voices", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        Record(0x1e7ef2, "ivoice_destruct", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        Record(0x1e7084, "schedule", 1, [this](GuestContext*, const std::vector<uint32_t>&) { return filed_result; });
        Record(0x1e6e9f, "cancel", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        Record(0x1e68ca, "free_slots", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        Record(0x1e725e, "frames_to_bytes", 1,
               [this](GuestContext*, const std::vector<uint32_t>& a) { return a[0] * block_align; });
        // Rounds down to whole frames: 0xFFE bytes at 4 a frame are 1,023. block_align must not be
        // 0.
        Record(0x1e8936, "bytes_to_frames", 1,
               [this](GuestContext*, const std::vector<uint32_t>& a) { return a[0] / block_align; });
        Record(0x1e7281, "format_word", 1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            return ReadGuestU32(c->ecx + 148) | (a[0] != 0 ? 0x400000u : 0u);
        });
        // Room in the processor's queue, so code that waits for space goes straight on. A test can
        // lower it to make that code wait.
        WriteGuestU32(kFreeSpace, 0x400);
    }
    static constexpr uint32_t kFreeSpace = 0xFE820010;

    // Logs the call before running the body, so the log follows call order even if a body calls
    // another fake. The name and body are copied into the fake, which outlives this call.
    void Record(uint32_t address, std::string name, int count, FakeBody body) {
        Fake(address, Stdcall(count, [this, name, body](GuestContext* c, const std::vector<uint32_t>& a) {
                 voice_calls.push_back({name, c->ecx, a});
                 return body(c, a);
             }));
    }
    // Returns copies in call order, which stay valid after a test clears voice_calls.
    std::vector<VoiceCall> Calls(const std::string& name) const {
        std::vector<VoiceCall> out;
        for (const VoiceCall& v : voice_calls)
            if (v.name == name) out.push_back(v);
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const VoiceCall& v : voice_calls) out.push_back(v.name);
        return out;
    }
};
