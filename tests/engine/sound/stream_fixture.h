// A fixture for stream voices, music and the sound device: on top of the voice fixture, a
// host stream (DSoundCreateStream writes an object whose table answers release, info,
// process and discontinuity), a fake media source standing for the wave-file source and
// the decoder, the formatter and the image texts.
#pragma once
#include "sound_fixture.h"

// Gives guest code objects it can call through tables of function addresses and logs what it does
// with them. SetUp writes the tables into guest memory and hooks the create entries, so a create
// call hands the guest an object whose first word points at such a table. Guest calls through a
// slot end in ObjectSlot, which fills the output parameters from the fields below and appends to
// the log of that object kind. Tests change results, stream_info, source_info or
// source_process_result before the guest call that should see them, then read the logs through
// Slot and the packet rings through List.
class StreamFixture : public SoundFixture {
protected:
    static constexpr uint32_t kCreateStream = 0x1e546a, kWaveSourceCreate = 0x1e5ada, kDecoderCreate = 0x1ee8e0,
                              kSprintf = 0x17cf54, kStreamTable = 0x263928;
    static constexpr uint32_t kMarker = 0x2577ec, kSubmixText = 0x2579c0, kDecoderFailedText = 0x257960,
                              kWaveFailedText = 0x2578e8, kStreamFailedText = 0x257888,
                              kCallbackFailedText = 0x257a58, kEmptyPacketText = 0x2577f8;
    // The status word at +8 of a packet holds this value (E_PENDING) until the packet is
    // completed.
    static constexpr uint32_t kPending = 0x8000000A;

    struct ObjectCall {
        uint32_t object;
        int slot;
        std::vector<uint32_t> args;  // after the object
        std::vector<uint32_t> media; // the media packet's words, for process calls
    };
    std::vector<ObjectCall> stream_calls, source_calls;
    std::vector<uint32_t> stream_info{0, 0, 0, 0}, source_info{0, 0, 0, 0};
    // Holds the source created last; a failed create leaves it unchanged.
    uint32_t next_stream = 0, source = 0, source_table = 0, source_format = 0;
    uint32_t source_position = 0x1357, source_user_value = 0x2468;
    // Answered by the source's process slot; the other slots, and the host stream, answer 0.
    uint32_t source_process_result = 0;
    // Format address and the two values after it; the destination buffer is left out.
    std::vector<std::vector<uint32_t>> sprintf_calls;
    std::vector<uint32_t> created_streams;

    void SetUp() override {
        SoundFixture::SetUp();
        // The host stream's table: slots 1, 2, 4, 5.
        std::vector<uint32_t> slots(6, 0);
        // The counts include the object itself. A stdcall function pops its own arguments, so a
        // count that differs from what the guest pushes would leave its stack pointer wrong after
        // the call.
        for (int slot : {1, 2, 4, 5})
            slots[slot] = FakeAt(Stdcall(slot == 1 || slot == 5 ? 1 : slot == 2 ? 2 : 3,
                                         [this, slot](GuestContext*, const std::vector<uint32_t>& a) {
                                             return ObjectSlot(stream_calls, slot, a);
                                         }));
        for (uint32_t i = 0; i < slots.size(); ++i) WriteGuestU32(kStreamTable + 4 * i, slots[i]);
        FakeSound(kCreateStream, 2);
        on_call[kCreateStream] = [this](const std::vector<uint32_t>& a) {
            // The descriptor is copied during the call, so a test can compare it even after the
            // guest has reused that memory.
            records[kCreateStream].push_back(ReadWords(a[0], 6));
            const uint32_t stream = AllocData(16);
            WriteGuestU32(stream, kStreamTable);
            created_streams.push_back(stream);
            // A failing result set by a test hands back a null stream.
            WriteGuestU32(a[1], results[kCreateStream] == 0 ? stream : 0);
        };
        // The source's table: slots 1, 2, 4, 5, 6, 7, 8.
        source_table = AllocData(40);
        const std::pair<int, int> source_slots[] = {{1, 1}, {2, 2}, {4, 3}, {5, 1}, {6, 1}, {7, 4}, {8, 2}};
        for (auto [slot, count] : source_slots)
            WriteGuestU32(source_table + 4 * slot,
                          FakeAt(Stdcall(count, [this, slot = slot](GuestContext*, const std::vector<uint32_t>& a) {
                              return ObjectSlot(source_calls, slot, a);
                          })));
        source_format = AllocData(20);
        WriteFormat(source_format, 2, 16, 0);
        for (uint32_t address : {kWaveSourceCreate, kDecoderCreate}) FakeSound(address, address == kDecoderCreate ? 8 : 3);
        on_call[kWaveSourceCreate] = [this](const std::vector<uint32_t>& a) {
            if (S32(results[kWaveSourceCreate]) < 0) return;
            source = NewSource();
            // The wave source hands out the address of a format it keeps, while the decoder below
            // fills a format buffer that the caller supplies.
            WriteGuestU32(a[1], source_format);
            WriteGuestU32(a[2], source);
        };
        on_call[kDecoderCreate] = [this](const std::vector<uint32_t>& a) {
            if (S32(results[kDecoderCreate]) < 0) return;
            source = NewSource();
            WriteFormat(a[6], 1, 16, 0);
            WriteGuestU32(a[7], source);
        };
        // No formatting takes place: the text is fixed and 9 is its length, so tests check the
        // recorded arguments instead of the output.
        Fake(kSprintf, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                 sprintf_calls.push_back({a[1], a[2], a[3]});
                 WriteWideText(a[0], u"formatted");
                 return 9;
             }));
        WriteText(kMarker, ".WMQ");
        for (auto [address, text] : {std::pair{kSubmixText, u"submix refused"}, {kEmptyPacketText, u"empty packet"},
                                     {kDecoderFailedText, u"%x dec %S"}, {kWaveFailedText, u"%x wav %S"},
                                     {kStreamFailedText, u"%x stream"}, {kCallbackFailedText, u"%x callback"}})
            WriteWideText(address, text);
    }

    // Failure codes have the top bit set, so as signed numbers they are negative: 0x80070002
    // fails, 0 succeeds.
    static int S32(uint32_t v) { return static_cast<int>(v); }

    uint32_t NewSource() {
        const uint32_t s = AllocData(16);
        WriteGuestU32(s, source_table);
        return s;
    }
    // Fills a PCM wave format of 18 bytes, apart from the word at +8, which is not written. The
    // block size at +12 is channels * bits / 8, so 16-bit stereo gives 4.
    void WriteFormat(uint32_t format, uint16_t channels, uint16_t bits, uint16_t extra) {
        WriteGuestU16(format, 1);
        WriteGuestU16(format + 2, channels);
        WriteGuestU32(format + 4, 22050);
        WriteGuestU16(format + 12, static_cast<uint16_t>(channels * bits / 8));
        WriteGuestU16(format + 14, bits);
        WriteGuestU16(format + 16, extra);
    }

    uint32_t ObjectSlot(std::vector<ObjectCall>& log, int slot, const std::vector<uint32_t>& a) {
        ObjectCall call{a[0], slot, std::vector<uint32_t>(a.begin() + 1, a.end()), {}};
        // The two kinds share this handler and are told apart by which log was passed in, so
        // callers must pass the member itself and not a copy.
        const bool is_source = &log == &source_calls;
        if (slot == 2) {
            const std::vector<uint32_t>& info = is_source ? source_info : stream_info;
            for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(a[1] + 4 * i, info[i]);
        }
        if (slot == 4) {
            // Process takes two packet pointers after the object. A source delivers into the
            // second one, a stream reads from the first.
            const uint32_t media = is_source ? a[2] : a[1];
            // The words are copied at the time of the call, because the guest may build the packet
            // in short-lived memory.
            call.media = ReadWords(media, 6);
        }
        if (is_source && slot == 7) WriteGuestU32(a[3], source_position);
        if (is_source && slot == 8) WriteGuestU32(a[1], source_user_value);
        log.push_back(call);
        return is_source && slot == 4 ? source_process_result : 0;
    }
    std::vector<ObjectCall> Slot(const std::vector<ObjectCall>& log, int slot) {
        std::vector<ObjectCall> out;
        for (const ObjectCall& c : log)
            if (c.slot == slot) out.push_back(c);
        return out;
    }

    // A stream voice built by its constructor.
    uint32_t MakeStreamVoice(uint32_t device) {
        const uint32_t v = AllocData(720);
        // The fill makes a field that the constructor forgets show up as 0xCDCDCDCD instead of
        // passing as zero.
        std::memset(GuestPtr(v), 0xCD, 720);
        EXPECT_EQ(CallThiscall(0x12dd80, v, {device, 0x31, 0}), v);
        return v;
    }
    uint32_t Name(const std::string& text) {
        const uint32_t t = AllocData(static_cast<uint32_t>(text.size()) + 1);
        WriteText(t, text);
        return t;
    }
    std::vector<uint8_t> ReadGuestBytes(uint32_t address, uint32_t size) {
        std::vector<uint8_t> out(size);
        std::memcpy(out.data(), GuestPtr(address), size);
        return out;
    }
    // The packets of a list, first to last.
    std::vector<uint32_t> List(uint32_t head) {
        std::vector<uint32_t> out;
        // The list is a ring through the first word of each packet, with the head as its end mark,
        // so an empty list points at itself. The limit of 10 keeps a broken ring from looping
        // forever.
        for (uint32_t p = ReadGuestU32(head); p != head && out.size() < 10; p = ReadGuestU32(p)) out.push_back(p);
        return out;
    }
};
