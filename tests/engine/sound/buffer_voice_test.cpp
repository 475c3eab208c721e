// Buffer voices: set-up from a sample (buffer flags, format, data, the filter, the
// distortion of pending voices), the status poll, pause and resume, and destruction.
#include <cmath>

#include "sound_fixture.h"

namespace TW_TEST_FILE_ID {

using BufferVoiceTest = SoundFixture;
// The object the fixture's create call hands out unless a test sets next_buffer_object, so finding
// it in a voice shows that the created buffer was stored.
constexpr uint32_t kObject = 0x00E0B000;

TEST_F(BufferVoiceTest, InitOfAStereoSampleWithVoice3dMakesAPlainBuffer) {
    // The sample arguments are channels, rate and data size in bytes; the rate should turn up at v
    // + 88 and the size in the data call.
    const uint32_t device = MakeDevice(), v = MakeBufferVoice(device), sample = MakeSample(2, 0x5623, 96);
    WriteGuestU32(v + 84, 0x77);  // volume and cursor are reset
    WriteGuestU32(v + 120, 0x88);
    EXPECT_EQ(CallThiscall(0x12d750, v, {sample, 0x1}) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0u);  // voice3d cleared
    const uint32_t format = ReadGuestU32(sample + 12);
    // The record is six words and its first word is its own size, 6 * 4 = 24 bytes. The sample
    // data is not part of it and goes to the host in a separate call afterwards.
    EXPECT_EQ(records[kCreateBuffer], (std::vector<std::vector<uint32_t>>{{24, 0x400A0, 0, format, 0, 0}}));
    // The voice's own buffer word is the output argument, so the host writes the new object
    // straight into the voice.
    EXPECT_EQ(CallsTo(kCreateBuffer)[0].args[1], v + 112);
    ASSERT_EQ(CallsTo(kSetBufferData).size(), 1u);
    EXPECT_EQ(CallsTo(kSetBufferData)[0].args,
              (std::vector<uint32_t>{kObject, ReadGuestU32(sample + 4), 96}));
    EXPECT_EQ(ReadGuestU32(v + 112), kObject);
    EXPECT_EQ(ReadGuestU32(v + 108), 2u);
    EXPECT_EQ(ReadGuestU32(v + 88), 0x5623u);
    EXPECT_EQ(ReadGuestU32(v + 84), 0u);
    EXPECT_EQ(ReadGuestU32(v + 120), 0u);
    EXPECT_EQ(ReadGuestU32(v + 116), sample);
    // Taking the sample raises its use count by one; destroying the voice lowers it again.
    EXPECT_EQ(ReadGuestU32(sample + 20), 1u);
    EXPECT_EQ(CallThiscall(0x12d610, v) & 0xFF, 1u);
    EXPECT_EQ(CallThiscall(0x12d620, v), sample);
    EXPECT_TRUE(CallsTo(kSetFilterBuffer).empty());
}

TEST_F(BufferVoiceTest, BufferFlagsFollowSubmix3dAndTheDeviceSwitch) {
    // The bits used here are 0x1 voice3d, 0x4 centred, 0x200 submix and 0x800 filtered. Submix is
    // decided first and gives 0x2090. Otherwise voice3d gives 0x40090 only if it survives the
    // centred and filtered checks and the device's switch is on; what remains gets 0x400A0. For
    // example 0x805 loses bit 0x1, becomes 0x804 and gets a plain buffer.
    struct Case {
        uint32_t flags;
        uint16_t channels;
        bool enabled;
        uint32_t buffer_flags, flags_after;
    } cases[] = {
        {0x1, 1, true, 0x40090, 0x1},          // a mono 3D voice on an enabled device
        {0x1, 1, false, 0x400A0, 0x1},         // the device's switch off: a plain buffer, flag kept
        {0x201, 1, true, 0x2090, 0x201},       // submix wins
        {0x200, 2, false, 0x2090, 0x200},
        {0x805, 1, true, 0x400A0, 0x804},      // filtered and centred drop voice3d
        {0x5, 1, true, 0x400A0, 0x4},
        {0x801, 1, true, 0x400A0, 0x800},
    };
    for (const Case& c : cases) {
        // Without this the size check and index 0 below would see the records of earlier cases.
        records.clear();
        const uint32_t device = MakeDevice(c.enabled), v = MakeBufferVoice(device);
        CallThiscall(0x12d750, v, {MakeSample(c.channels, 8000), c.flags});
        ASSERT_EQ(records[kCreateBuffer].size(), 1u);
        EXPECT_EQ(records[kCreateBuffer][0][1], c.buffer_flags) << std::hex << c.flags;
        EXPECT_EQ(Flags(v), c.flags_after) << std::hex << c.flags;
    }
}

TEST_F(BufferVoiceTest, InitWithoutAHostDeviceChangesNothing) {
    // Two ways to have no host: a device object whose host word is 0, and a voice with no device
    // at all.
    for (uint32_t device : {MakeDevice(true, 0), 0u}) {
        const uint32_t v = MakeBufferVoice(device);
        // A stale non-zero buffer word: if init released the old buffer before checking for the
        // host, the release would show up in calls.
        WriteGuestU32(v + 112, 0xB0F);
        SetFlags(v, 0x40);
        EXPECT_EQ(CallThiscall(0x12d750, v, {MakeSample(1, 8000), 0x1}) & 0xFF, 0u);
        // The flags passed to init are not taken over either; the voice keeps the 0x40 it had.
        EXPECT_EQ(Flags(v), 0x40u);
        EXPECT_EQ(ReadGuestU32(v + 108), 0u);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(BufferVoiceTest, FailedCreationStillSetsTheRateAndFilter) {
    const uint32_t device = MakeDevice(), v = MakeBufferVoice(device), sample = MakeSample(1, 0xAC44);
    results[kCreateBuffer] = kNoFreeVoices;
    EXPECT_EQ(CallThiscall(0x12d750, v, {sample, 0x800}) & 0xFF, 0u);
    EXPECT_EQ(debug_texts, std::vector<std::u16string>{u"out of hardware voices (test)"});
    // Word 12 of the voice holds the last host result, which callers can read after a 0 return.
    EXPECT_EQ(ReadGuestU32(v + 12), kNoFreeVoices);
    EXPECT_EQ(ReadGuestU32(v + 88), 0xAC44u);
    EXPECT_TRUE(CallsTo(kSetBufferData).empty());
    // The filter is set from the flag and not from the creation result, so it reaches the host
    // even though there is no buffer.
    EXPECT_EQ(records[kSetFilterBuffer], (std::vector<std::vector<uint32_t>>{{2, 0, 0, 0, 0xC750, 0x4E20}}));
    // The sample is neither stored nor counted when creation fails, so a later destruction has no
    // count to give back.
    EXPECT_EQ(ReadGuestU32(v + 116), 0u);
    EXPECT_EQ(ReadGuestU32(sample + 20), 0u);

    results[kCreateBuffer] = 0x80004005;  // another failure: no message
    EXPECT_EQ(CallThiscall(0x12d750, v, {sample, 0}) & 0xFF, 0u);
    EXPECT_EQ(debug_texts.size(), 1u);
}

TEST_F(BufferVoiceTest, FailedDataAttachKeepsItsCodeButInitSucceeds) {
    const uint32_t device = MakeDevice(), v = MakeBufferVoice(device), sample = MakeSample(1, 8000);
    results[kSetBufferData] = 0x80070057;
    // The return value follows the creation of the buffer alone; a failed attach is visible only
    // in the result word.
    EXPECT_EQ(CallThiscall(0x12d750, v, {sample, 0}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(v + 12), 0x80070057u);
    EXPECT_EQ(ReadGuestU32(sample + 20), 1u);
}

TEST_F(BufferVoiceTest, RepeatedInitReleasesTheOldBufferOnly) {
    const uint32_t device = MakeDevice(), v = MakeBufferVoice(device);
    const uint32_t first = MakeSample(1, 8000), second = MakeSample(1, 11025);
    CallThiscall(0x12d750, v, {first, 0});
    // A different object for the second creation, so that the release of the old one can be told
    // from a release of the new one.
    next_buffer_object = 0xE0C000;
    CallThiscall(0x12d750, v, {second, 0});
    ASSERT_EQ(CallsTo(kRelease).size(), 1u);
    EXPECT_EQ(CallsTo(kRelease)[0].args[0], kObject);
    std::vector<uint32_t> order;
    for (const SoundCall& c : calls) order.push_back(c.address);
    // The old buffer goes back to the host before the new one is requested, so the voice does not
    // hold two at once.
    EXPECT_EQ(order, (std::vector<uint32_t>{kCreateBuffer, kSetBufferData, kRelease, kCreateBuffer, kSetBufferData}));
    EXPECT_EQ(ReadGuestU32(first + 20), 1u);  // not lowered by init
    EXPECT_EQ(ReadGuestU32(second + 20), 1u);
    EXPECT_EQ(ReadGuestU32(v + 112), 0xE0C000u);

    // Without a sample: no data, rate 0, and the sample word and its use count stay.
    EXPECT_EQ(CallThiscall(0x12d750, v, {0, 0}) & 0xFF, 1u);
    EXPECT_EQ(records[kCreateBuffer].back()[3], 0u);
    EXPECT_EQ(ReadGuestU32(v + 88), 0u);
    EXPECT_EQ(CallsTo(kSetBufferData).size(), 2u);
    // With a null sample the stored pointer is left alone, so the voice still refers to the sample
    // of the previous init.
    EXPECT_EQ(ReadGuestU32(v + 116), second);
    EXPECT_EQ(ReadGuestU32(second + 20), 1u);
}

TEST_F(BufferVoiceTest, CentredMonoVoiceIsRoutedThroughSlot9) {
    const uint32_t device = MakeDevice();
    std::vector<uint32_t> slot9;
    const uint32_t vtable = AllocData(80);
    // The other slots keep the image's routines, so init runs normally and only slot 9 is
    // intercepted. Slots are 4 bytes wide, which puts slot 9 at offset 36.
    for (uint32_t i = 0; i < 19; ++i) WriteGuestU32(vtable + 4 * i, ReadGuestU32(kBufferVtable + 4 * i));
    WriteGuestU32(vtable + 36, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      // The fake notes the object in ecx and the single stack argument, which
                      // gives the expected pair {v, 1}.
                      slot9.push_back(c->ecx);
                      slot9.push_back(a[0]);
                      return 0u;
                  })));
    const uint32_t v = MakeBufferVoice(device);
    // The table must be swapped before init, because init makes the call through the voice's own
    // table.
    WriteGuestU32(v, vtable);
    CallThiscall(0x12d750, v, {MakeSample(1, 8000), 0x4});
    EXPECT_EQ(slot9, (std::vector<uint32_t>{v, 1}));
    slot9.clear();
    CallThiscall(0x12d750, v, {MakeSample(1, 8000), 0x204});  // a submix voice is not routed
    EXPECT_TRUE(slot9.empty());

    // Through the image's slot 9 the centre record reaches the host.
    const uint32_t w = MakeBufferVoice(device);
    CallThiscall(0x12d750, w, {MakeSample(1, 8000), 0x4});
    // The record reads as a count of 3 followed by three pairs: (0, -10), (2, 0) and (1, -10). The
    // negative values are cast because records hold unsigned words.
    EXPECT_EQ(records[kBufferEntries.mix_bins],
              (std::vector<std::vector<uint32_t>>{{3, 0, static_cast<uint32_t>(-10), 2, 0, 1,
                                                   static_cast<uint32_t>(-10)}}));
}

TEST_F(BufferVoiceTest, PendingVoiceSnapsTheSharedSampleInPlace) {
    const uint32_t device = MakeDevice(), sample = MakeSample(1, 8000, 8);
    const uint32_t data = ReadGuestU32(sample + 4);
    // The values cover a positive and a negative sample, one just below the 6000 threshold and the
    // largest 16-bit value.
    const int16_t values[] = {10000, -20000, 5999, 32767};
    for (int i = 0; i < 4; ++i) WriteGuestU16(data + 2 * i, static_cast<uint16_t>(values[i]));
    const double k = 1733.0;
    // Reference model of the distortion: magnitudes from 6000 up are rounded down to a multiple of
    // a step that varies with the sample index. Index 0 has step 6000, so 10000 becomes 6000.
    // Index 1 has step 1458 + 6000 = 7458, so -20000 becomes -14916. Index 3 has step 6244, so
    // 32767 becomes 31220.
    auto snap = [k](int16_t v, uint32_t x) {
        const int32_t a = std::abs(v);
        if (a < 6000) return v;
        const int32_t d = static_cast<int32_t>(std::abs(std::trunc(std::sin(static_cast<double>(x)) * k))) + 6000;
        // Integer division drops the remainder, so the magnitude cannot grow and the result still
        // fits 16 bits. A magnitude below its step becomes 0.
        const int32_t m = a / d * d;
        return static_cast<int16_t>(v < 0 ? -m : m);
    };
    const uint32_t v = MakeBufferVoice(device);
    CallThiscall(0x12d750, v, {sample, 0x400});
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int16_t>(ReadGuestU16(data + 2 * i)), snap(values[i], i)) << i;
    // A second pending voice on the same sample leaves it as it is (phase 0 again).
    std::vector<uint16_t> once;
    for (uint32_t i = 0; i < 4; ++i) once.push_back(ReadGuestU16(data + 2 * i));
    CallThiscall(0x12d750, MakeBufferVoice(device), {sample, 0x400});
    // A snapped value is 0 or a multiple of its step, so a second pass returns it unchanged. This
    // holds only if each index gets the same step again, which is why the phase must restart at 0
    // for every voice.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU16(data + 2 * i), once[i]) << i;
    // Without `pending` the data is not touched.
    WriteGuestU16(data, 10000);
    CallThiscall(0x12d750, MakeBufferVoice(device), {sample, 0});
    // A pass over this value would have turned it into 6000.
    EXPECT_EQ(ReadGuestU16(data), 10000);
}

TEST_F(BufferVoiceTest, UpdateMarksAStoppedOneShotFinished) {
    const uint32_t device = MakeDevice(), v = MakeBufferVoice(device);
    // The buffer is planted directly, so the poll is tested without running init.
    WriteGuestU32(v + 112, kObject);
    // The host is asked only for a started voice (0x40) that is not looping (0x8), finished
    // (0x10), paused (0x20) or submix (0x200). Bit 0 of the status means playing: status 4 lacks
    // it and counts as stopped, so 0x40 becomes 0x50.
    struct Case {
        uint32_t flags, status;
        bool asks;
        uint32_t flags_after;
    } cases[] = {
        {0x40, 0, true, 0x50},   {0x40, 1, true, 0x40},   {0x40, 4, true, 0x50},
        {0x48, 0, false, 0x48},  {0x50, 0, false, 0x50},  {0x240, 0, false, 0x240},
        {0x60, 0, false, 0x60},  {0x00, 0, false, 0x00},
    };
    for (const Case& c : cases) {
        calls.clear();
        SetFlags(v, c.flags);
        buffer_status = c.status;
        // The poll answers 1 whether or not it asks the host or marks the voice finished.
        EXPECT_EQ(CallThiscall(0x12d930, v, {0x3C888889}) & 0xFF, 1u);
        EXPECT_EQ(Flags(v), c.flags_after) << std::hex << c.flags << " " << c.status;
        ASSERT_EQ(CallsTo(kGetStatus).size(), c.asks ? 1u : 0u) << std::hex << c.flags;
        if (c.asks) {
            EXPECT_EQ(CallsTo(kGetStatus)[0].args[0], kObject);
        }
    }
}

TEST_F(BufferVoiceTest, PauseSavesTheCursorAndResumePlaysFromIt) {
    const uint32_t device = MakeDevice(), v = MakeBufferVoice(device);
    WriteGuestU32(v + 112, kObject);
    SetFlags(v, 0x48);  // started, looping
    play_cursor = 0x1F40;
    // One routine does both jobs: argument 1 pauses and 0 resumes.
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {1}) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x68u);
    EXPECT_EQ(ReadGuestU32(v + 120), 0x1F40u);
    // The host writes the play cursor directly into the voice at v + 120; the null third argument
    // means that the other position is not wanted.
    EXPECT_EQ(CallsTo(kGetPosition)[0].args, (std::vector<uint32_t>{kObject, v + 120, 0}));
    EXPECT_EQ(CallsTo(kStop)[0].args, std::vector<uint32_t>{kObject});
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {1}) & 0xFF, 0u);  // already paused
    // The refused second pause returns before reaching the host, so the saved cursor is not
    // overwritten by a later one.
    EXPECT_EQ(CallsTo(kStop).size(), 1u);

    EXPECT_EQ(CallThiscall(0x12dcb0, v, {0}) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x48u);
    EXPECT_EQ(CallsTo(kSetPosition)[0].args, (std::vector<uint32_t>{kObject, 0x1F40}));
    // The last argument is 1 because the voice has the looping flag 0x8.
    EXPECT_EQ(CallsTo(kPlay)[0].args, (std::vector<uint32_t>{kObject, 0, 0, 1}));
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {0}) & 0xFF, 0u);  // not paused

    results[kStop] = 0x80004005;  // a failing stop is reported
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {1}) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(v + 12), 0x80004005u);
}

TEST_F(BufferVoiceTest, PauseAfterTheEndFinishesAndResumeThenFails) {
    const uint32_t device = MakeDevice(), v = MakeBufferVoice(device);
    WriteGuestU32(v + 112, kObject);
    SetFlags(v, 0x40);
    // On a started voice that does not loop, a cursor of 0 is taken to mean that playback has
    // already ended, so the pause sets 0x10 instead of 0x20.
    play_cursor = 0;
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {1}) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x50u);  // finished, not paused
    calls.clear();
    // With the paused bit clear, resume is refused before any host call.
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {0}) & 0xFF, 0u);
    EXPECT_TRUE(calls.empty());

    // Not started: a cursor of 0 pauses.
    SetFlags(v, 0);
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {1}) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x20u);
    calls.clear();

    // Paused but never started: resume clears the flag without the host and reports the
    // last result.
    SetFlags(v, 0x20);
    // A failure code is planted so that the 0 returned below can be traced to this word, as no
    // host call supplies a result.
    WriteGuestU32(v + 12, 0x80004005);
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {0}) & 0xFF, 0u);
    EXPECT_EQ(Flags(v), 0u);
    EXPECT_TRUE(calls.empty());

    // A submix voice answers 1 and changes nothing.
    SetFlags(v, 0x240);
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {1}) & 0xFF, 1u);
    EXPECT_EQ(CallThiscall(0x12dcb0, v, {0}) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x240u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(BufferVoiceTest, DestructionLowersTheUseCountAndReleasesTheBuffer) {
    const uint32_t device = MakeDevice(), attachment = AllocData(8);
    WriteGuestU8(attachment, 3);
    const uint32_t v = MakeBufferVoice(device, 4, attachment), sample = MakeSample(1, 8000);
    CallThiscall(0x12d750, v, {sample, 0});
    // Starting from 2 shows that destruction subtracts one instead of clearing the count.
    WriteGuestU32(sample + 20, 2);
    // Argument 1 also frees the voice itself; with 0, as used for w below, the object is only torn
    // down.
    EXPECT_EQ(CallThiscall(0x12d730, v, {1}), v);
    EXPECT_EQ(ReadGuestU32(sample + 20), 1u);
    EXPECT_EQ(CallsTo(kRelease)[0].args[0], kObject);
    // The attachment is deleted before the voice that points to it.
    EXPECT_EQ(deleted, (std::vector<uint32_t>{attachment, v}));
    // The base class's table is left in place because its destructor runs last. The word is still
    // readable since the fixture's delete just records the address.
    EXPECT_EQ(ReadGuestU32(v), kVoiceVtable);

    // A use count of 0 stays 0; no buffer, nothing to release.
    const uint32_t w = MakeBufferVoice(device);
    WriteGuestU32(w + 116, sample);
    // An unchecked decrement here would wrap to 0xFFFFFFFF.
    WriteGuestU32(sample + 20, 0);
    calls.clear();
    deleted.clear();
    EXPECT_EQ(CallThiscall(0x12d730, w, {0}), w);
    EXPECT_EQ(ReadGuestU32(sample + 20), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(deleted.empty());
}

}  // namespace TW_TEST_FILE_ID
