// Voice control methods of buffer and stream voices: what reaches the host entries and
// when nothing does.
#include "sound_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls the guest's voice methods directly and checks two things: the fields they store in the
// voice and the calls they pass on to faked host entries. Buffer and stream voices have parallel
// methods at different addresses, so most tests run one body over both Kind tables. A method that
// has nothing to send still updates the voice, which is why the stored fields are checked even
// where no host call is expected. These two addresses stand for host objects and are compared as
// plain numbers.
constexpr uint32_t kBufferObject = 0x00E0B100, kStreamObject = 0x00E0C200;

class VoiceControlsTest : public SoundFixture {
protected:
    // Entries of one kind of voice.
    struct Kind {
        const char* name;
        bool buffer;
        ControlEntries host;
        // Addresses of the guest methods. The tables below are filled by position, so a new member
        // has to be added at the same place in both.
        uint32_t volume, frequency, position, velocity, distances, cone, apply_3d, centred, output, play, stop,
            rewind, pause;
    };
    static constexpr Kind kBuffer{"buffer", true,     kBufferEntries, 0x12d660, 0x12d990, 0x12d9c0, 0x12da20,
                                  0x12da80, 0x12daf0, 0x12d690,       0x12db50, 0x12d6f0, 0x12dbd0, 0x12dc30,
                                  0x12dc70, 0x12dcb0};
    static constexpr Kind kStream{"stream", false,    kStreamEntries, 0x12e080, 0x12e590, 0x12e5c0, 0x12e620,
                                  0x12e680, 0x12e6f0, 0x12e120,       0x12e0b0, 0x12e290, 0x12e160, 0x12e190,
                                  0x12e1b0, 0x12e1d0};

    // A voice of the kind with its host object set (0 for none).
    uint32_t MakeVoice(const Kind& kind, uint32_t device, uint32_t object) {
        if (kind.buffer) {
            // A buffer voice keeps its host object at +112; in a stream voice that place holds the
            // name and the object is at +632.
            const uint32_t v = MakeBufferVoice(device);
            WriteGuestU32(v + 112, object);
            return v;
        }
        const uint32_t v = AllocData(720);
        // The base constructor is used and the stream table written by hand, which gives a voice
        // to control without opening a source or a stream.
        CallThiscall(0x12c960, v, {device, 9, 0});
        WriteGuestU32(v, kStreamVtable);
        WriteGuestU32(v + 628, 0xBAD628);  // the pumping copy, not the control methods'
        WriteGuestU32(v + 632, object);
        // A nonzero restart count lets a test see that play sets it back to 0.
        WriteGuestU32(v + 656, 5);
        return v;
    }
    uint32_t ObjectOf(const Kind& kind) { return kind.buffer ? kBufferObject : kStreamObject; }
    uint32_t Vector(uint32_t x, uint32_t y, uint32_t z) {
        const uint32_t a = AllocData(12);
        WriteWords(a, {x, y, z});
        return a;
    }
};

TEST_F(VoiceControlsTest, ThreeDSettersReachTheHostOnlyThroughTheGate) {
    struct Gate {
        bool voice3d, enabled, object, passes;
    } gates[] = {
        {true, true, true, true}, {false, true, true, false}, {true, false, true, false}, {true, true, false, false}};
    for (const Kind& kind : {kBuffer, kStream}) {
        for (const Gate& g : gates) {
            calls.clear();
            const uint32_t device = MakeDevice(g.enabled);
            const uint32_t v = MakeVoice(kind, device, g.object ? ObjectOf(kind) : 0);
            SetFlags(v, g.voice3d ? 0x1 : 0);
            const uint32_t object = g.object ? ObjectOf(kind) : 0;
            const uint32_t orientation = Vector(0x3E000001, 0x3E000002, 0x3E000003);
            // The last argument differs between the calls on purpose: the host receives its
            // opposite, so position with 0 arrives as 1 and velocity with 1 arrives as 0.
            CallThiscall(kind.position, v, {Vector(0x41000001, 0x41000002, 0x41000003), 0});
            CallThiscall(kind.velocity, v, {Vector(0x42000001, 0x42000002, 0x42000003), 1});
            CallThiscall(kind.distances, v, {0x40400000, 0x45000000, 1});
            CallThiscall(kind.cone, v, {30, 200, orientation, static_cast<uint32_t>(-900), 1});
            // The record is updated in every case.
            EXPECT_EQ(ReadWords(v + 24, 6), (std::vector<uint32_t>{0x41000001, 0x41000002, 0x41000003, 0x42000001,
                                                                   0x42000002, 0x42000003}));
            // Cone angles come first, then orientation, outside volume and the two distances. The
            // distances were set before the cone, and the cone call must leave them alone.
            EXPECT_EQ(ReadWords(v + 48, 8), (std::vector<uint32_t>{30, 200, 0x3E000001, 0x3E000002, 0x3E000003,
                                                                   static_cast<uint32_t>(-900), 0x40400000,
                                                                   0x45000000}));
            if (!g.passes) {
                EXPECT_TRUE(calls.empty()) << kind.name << g.voice3d << g.enabled << g.object;
                continue;
            }
            // Four methods were called, but setting the distances makes two host calls.
            ASSERT_EQ(calls.size(), 5u) << kind.name;
            EXPECT_EQ(calls[0].address, kind.host.position);
            EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{object, 0x41000001, 0x41000002, 0x41000003, 1}));
            EXPECT_EQ(calls[1].address, kind.host.velocity);
            EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{object, 0x42000001, 0x42000002, 0x42000003, 0}));
            EXPECT_EQ(calls[2].address, kind.host.min_distance);
            EXPECT_EQ(calls[2].args, (std::vector<uint32_t>{object, 0x40400000, 0}));
            EXPECT_EQ(calls[3].address, kind.host.max_distance);
            EXPECT_EQ(calls[3].args, (std::vector<uint32_t>{object, 0x45000000, 0}));
            EXPECT_EQ(calls[4].address, kind.host.all_parameters);
            // The cone is not sent by itself: the whole parameter record at +20 goes out,
            // including the position, velocity and distances stored before.
            EXPECT_EQ(calls[4].args, (std::vector<uint32_t>{object, v + 20, 0}));
            EXPECT_EQ(records[kind.host.all_parameters].back(), ReadWords(v + 20, 16));
            // Each call returns inside its method (the next method's entry bounds it).
            const uint32_t entries[] = {kind.position, kind.velocity, kind.distances, kind.distances, kind.cone};
            const uint32_t sizes[] = {0x60, 0x60, 0x70, 0x70, 0x5F};
            for (int i = 0; i < 5; ++i) {
                EXPECT_GT(calls[i].return_address, entries[i]);
                EXPECT_LT(calls[i].return_address, entries[i] + sizes[i]);
            }
        }
    }
}

TEST_F(VoiceControlsTest, CentredPositionSendsTheListenersValues) {
    for (const Kind& kind : {kBuffer, kStream}) {
        calls.clear();
        const uint32_t device = MakeDevice();
        // The listener's position is kept at +12 of the device.
        WriteWords(device + 12, {0x3F000011, 0x3F000012, 0x3F000013});
        const uint32_t v = MakeVoice(kind, device, ObjectOf(kind));
        // 0x5 is the 3D flag 0x1 with the centred flag 0x4. A centred voice is placed at the
        // listener, so the vector passed in below must not reach the host.
        SetFlags(v, 0x5);
        CallThiscall(kind.position, v, {Vector(1, 2, 3), 0});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{ObjectOf(kind), 0x3F000011, 0x3F000012, 0x3F000013, 1}));
    }
}

TEST_F(VoiceControlsTest, VolumeAndFrequency) {
    for (const Kind& kind : {kBuffer, kStream}) {
        calls.clear();
        const uint32_t device = MakeDevice();
        const uint32_t v = MakeVoice(kind, device, ObjectOf(kind));
        // The failure code shows two paths at once: the volume method returns the host's result
        // and also stores it at +12.
        results[kind.host.volume] = 0x80070057;
        EXPECT_EQ(CallThiscall(kind.volume, v, {static_cast<uint32_t>(-2500)}), 0x80070057u) << kind.name;
        EXPECT_EQ(ReadGuestU32(v + 12), 0x80070057u);
        // -2500 is 0xFFFFF63C as an unsigned word.
        EXPECT_EQ(CallsTo(kind.host.volume)[0].args, (std::vector<uint32_t>{ObjectOf(kind), 0xFFFFF63C}));

        // A code other than the one used for the volume proves that the stored result was
        // replaced.
        results[kind.host.frequency] = 0x80004005;
        CallThiscall(kind.frequency, v, {44100});
        EXPECT_EQ(CallsTo(kind.host.frequency)[0].args, (std::vector<uint32_t>{ObjectOf(kind), 44100}));
        EXPECT_EQ(ReadGuestU32(v + 12), 0x80004005u);

        SetFlags(v, 0x1);  // a 3D voice keeps its rate to itself
        CallThiscall(kind.frequency, v, {11025});
        EXPECT_EQ(ReadGuestU32(v + 88), 11025u);
        // The count is still one from the earlier call: the 3D voice recorded 11025 at +88 and
        // sent nothing.
        EXPECT_EQ(CallsTo(kind.host.frequency).size(), 1u);

        const uint32_t none = MakeVoice(kind, device, 0);
        // With no host object there is no new result, so this marker has to survive both calls.
        WriteGuestU32(none + 12, 0x1234);
        calls.clear();
        // A stale value in eax would leak out if the method returned without setting it, so the 0
        // expected below must come from the method.
        ctx.eax = 0x5555;
        EXPECT_EQ(CallThiscall(kind.volume, none, {static_cast<uint32_t>(-100)}), 0u);
        CallThiscall(kind.frequency, none, {8000});
        EXPECT_TRUE(calls.empty());
        // The requested values are kept although nothing could be sent.
        EXPECT_EQ(ReadGuestU32(none + 84), static_cast<uint32_t>(-100));
        EXPECT_EQ(ReadGuestU32(none + 88), 8000u);
        EXPECT_EQ(ReadGuestU32(none + 12), 0x1234u);
    }
}

TEST_F(VoiceControlsTest, SetCentredRoutesOnlyMonoVoices) {
    // A count of three, followed by three pairs of an output number and its volume: 0 at -10, 2 at
    // 0 and 1 at -10.
    const std::vector<uint32_t> centre{3, 0, static_cast<uint32_t>(-10), 2, 0, 1, static_cast<uint32_t>(-10)};
    // The flag always follows the low byte of the argument, whereas the routing is sent only when
    // setting it on a voice with exactly one channel. That is why 0x100 clears it like 0.
    struct Case {
        uint32_t arg, channels, flags;
        bool buffer_sends, stream_sends;
        uint32_t flags_after;
    } cases[] = {
        {0, 1, 0x4, false, false, 0x0},      // 0 clears and sends nothing
        {1, 2, 0x0, false, false, 0x4},      // stereo: the flag only
        {1, 1, 0x0, true, true, 0x4},
        {1, 1, 0x200, false, true, 0x204},   // a submix buffer is not routed
        {1, 0, 0x0, false, false, 0x4},
        {0x100, 1, 0x4, false, false, 0x0},  // only the low byte of the bool counts
    };
    for (const Kind& kind : {kBuffer, kStream}) {
        for (const Case& c : cases) {
            // The records are cleared along with the calls, because the check below reads the
            // first entry.
            records.clear();
            calls.clear();
            const uint32_t v = MakeVoice(kind, MakeDevice(), ObjectOf(kind));
            SetFlags(v, c.flags);
            WriteGuestU32(v + 108, c.channels);
            CallThiscall(kind.centred, v, {c.arg});
            EXPECT_EQ(Flags(v), c.flags_after);
            const bool sends = kind.buffer ? c.buffer_sends : c.stream_sends;
            ASSERT_EQ(calls.size(), sends ? 1u : 0u) << kind.name << " " << c.arg << " " << c.channels;
            if (sends) {
                EXPECT_EQ(calls[0].address, kind.host.mix_bins);
                EXPECT_EQ(calls[0].args[0], ObjectOf(kind));
                EXPECT_EQ(records[kind.host.mix_bins][0], centre);
            }
        }
    }
}

// Unlike the setters, this method does not test for a host object and passes the null on. Its
// answer is whether the result stored at +12 is a success.
TEST_F(VoiceControlsTest, Apply3dCallsEvenWithoutAnObject) {
    for (const Kind& kind : {kBuffer, kStream}) {
        calls.clear();
        const uint32_t v = MakeVoice(kind, MakeDevice(), 0);
        EXPECT_EQ(CallThiscall(kind.apply_3d, v) & 0xFF, 1u);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].address, kind.host.all_parameters);
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0, v + 20, 0}));

        results[kind.host.all_parameters] = 0x80004005;
        EXPECT_EQ(CallThiscall(kind.apply_3d, v) & 0xFF, 0u);
        EXPECT_EQ(ReadGuestU32(v + 12), 0x80004005u);

        // On a disabled device nothing is sent and the stored result answers.
        calls.clear();
        // The failing host result is still set here, so an answer of 1 shows that the host was not
        // asked.
        const uint32_t off = MakeVoice(kind, MakeDevice(false), ObjectOf(kind));
        EXPECT_EQ(CallThiscall(kind.apply_3d, off) & 0xFF, 1u);
        // A failure from an earlier call is enough to make the method answer 0, even though
        // nothing is sent now.
        WriteGuestU32(off + 12, 0x88780032);
        EXPECT_EQ(CallThiscall(kind.apply_3d, off) & 0xFF, 0u);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(VoiceControlsTest, SetOutputPassesTheOutputsObject) {
    for (const Kind& kind : {kBuffer, kStream}) {
        calls.clear();
        const uint32_t device = MakeDevice();
        const uint32_t v = MakeVoice(kind, device, ObjectOf(kind));
        // The output voice and its host object are separate arguments. The voice pointer is stored
        // at +104, while the second value goes to the host unchanged.
        const uint32_t output = MakeBufferVoice(device);
        results[kind.host.output] = 0x80004005;
        EXPECT_EQ(CallThiscall(kind.output, v, {output, 0xE0F000}) & 0xFF, 0u);
        EXPECT_EQ(ReadGuestU32(v + 104), output);
        EXPECT_EQ(ReadGuestU32(v + 12), 0x80004005u);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].address, kind.host.output);
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{ObjectOf(kind), 0xE0F000}));

        const uint32_t none = MakeVoice(kind, device, 0);
        calls.clear();
        // Without a host object the answer is 0, yet the output is recorded.
        EXPECT_EQ(CallThiscall(kind.output, none, {output, 0xE0F000}) & 0xFF, 0u);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(ReadGuestU32(none + 104), output);
    }
}

TEST_F(VoiceControlsTest, RoutingIntoASubmixVoiceAndBackOut) {
    const uint32_t device = MakeDevice();
    const uint32_t submix = MakeBufferVoice(device), routed = MakeBufferVoice(device, 8);
    WriteGuestU32(submix + 112, 0xE05000);
    WriteGuestU32(routed + 112, kBufferObject);
    CallThiscall(0x12d6c0, submix, {routed});  // not a submix voice: nothing
    EXPECT_EQ(ReadGuestU32(routed + 104), 0u);
    EXPECT_TRUE(calls.empty());

    // Flag 0x200 marks a submix voice, and without it the call above changed nothing.
    SetFlags(submix, 0x200);
    CallThiscall(0x12d6c0, submix, {routed});
    // The submix counts the voices routed into it at +100, and a routed voice points back to it at
    // +104. The two fields have to change together.
    EXPECT_EQ(ReadGuestU32(submix + 100), 1u);
    EXPECT_EQ(ReadGuestU32(routed + 104), submix);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, kBufferEntries.output);
    // The host receives the submix's own host object from +112, not the address of the guest
    // voice.
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{kBufferObject, 0xE05000}));

    // The destructor uses the pointer at +104 to lower the count, so the submix must still exist
    // at this point.
    CallThiscall(0x12d730, routed, {1});  // destroying the routed voice leaves the submix
    EXPECT_EQ(ReadGuestU32(submix + 100), 0u);
}

TEST_F(VoiceControlsTest, BufferPlayStopRewindAndTheirSubmixAnswers) {
    const uint32_t v = MakeVoice(kBuffer, MakeDevice(), kBufferObject);
    // 0x411 is 0x1 for 3D, 0x10 for finished and 0x400 for pending. Play clears the last two and
    // adds 0x08 for looping and 0x40 for started, which gives 0x49.
    SetFlags(v, 0x411);
    EXPECT_EQ(CallThiscall(0x12dbd0, v, {1}) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x49u);  // started added, voice3d kept
    EXPECT_EQ(CallsTo(kPlay)[0].args, (std::vector<uint32_t>{kBufferObject, 0, 0, 1}));
    results[kPlay] = 0x80004005;
    // Flags start at 0, so the started bit would be visible if a refused play set it.
    SetFlags(v, 0);
    EXPECT_EQ(CallThiscall(0x12dbd0, v, {0x100}) & 0xFF, 0u);  // only the low byte of the bool counts
    EXPECT_EQ(Flags(v), 0u);  // not started
    EXPECT_EQ(CallsTo(kPlay)[1].args, (std::vector<uint32_t>{kBufferObject, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(v + 12), 0x80004005u);

    // Stop takes away looping 0x08 and pending 0x400 and keeps started 0x40 and centred 0x04:
    // 0x44C becomes 0x44.
    SetFlags(v, 0x44C);
    EXPECT_EQ(CallThiscall(0x12dc30, v) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x44u);
    EXPECT_EQ(CallsTo(kStop)[0].args, std::vector<uint32_t>{kBufferObject});
    results[kSetPosition] = 0x80004005;
    // Rewind clears 0x400, 0x40 and 0x10 but keeps looping, so 0x45C becomes 0x0C. This happens
    // although the host refuses the call and the method answers 0.
    SetFlags(v, 0x45C);
    EXPECT_EQ(CallThiscall(0x12dc70, v) & 0xFF, 0u);
    EXPECT_EQ(Flags(v), 0xCu);
    EXPECT_EQ(CallsTo(kSetPosition)[0].args, (std::vector<uint32_t>{kBufferObject, 0}));

    calls.clear();
    SetFlags(v, 0x200);
    // An old failure is left in the result field to show that a submix voice answers 1 without
    // looking at it.
    WriteGuestU32(v + 12, 0x80004005);
    EXPECT_EQ(CallThiscall(0x12dbd0, v, {1}) & 0xFF, 1u);
    // Looping is recorded, but started 0x40 is not set since no host play took place.
    EXPECT_EQ(Flags(v), 0x208u);  // the base method still runs
    EXPECT_EQ(CallThiscall(0x12dc30, v) & 0xFF, 1u);
    EXPECT_EQ(CallThiscall(0x12dc70, v) & 0xFF, 1u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(VoiceControlsTest, StreamPlayStopRewindOnlyChangeFlags) {
    const uint32_t v = MakeVoice(kStream, MakeDevice(), kStreamObject);
    // These failures would turn the answers below to 0 if a stream method reached one of the
    // buffer entries.
    results[kPlay] = results[kStop] = results[kSetPosition] = 0x80004005;
    SetFlags(v, 0x410);
    EXPECT_EQ(CallThiscall(0x12e160, v, {1}) & 0xFF, 1u);
    // 0x410 is cleared, and streaming 0x80, started 0x40 and looping 0x08 are set.
    EXPECT_EQ(Flags(v), 0xC8u);
    EXPECT_EQ(ReadGuestU32(v + 656), 0u);
    EXPECT_EQ(CallThiscall(0x12e190, v) & 0xFF, 1u);
    // Stop removes streaming and looping and keeps started; rewind, tried next, removes started as
    // well.
    EXPECT_EQ(Flags(v), 0x40u);
    SetFlags(v, 0x4D0);
    EXPECT_EQ(CallThiscall(0x12e1b0, v) & 0xFF, 1u);
    EXPECT_EQ(Flags(v), 0x0u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(VoiceControlsTest, StreamPauseSwapsStreamingAndPaused) {
    // Streaming is 0x80 and paused is 0x20, and a successful call exchanges them while started
    // 0x40 stays. Pausing turns 0xC0 into 0x60.
    const uint32_t v = MakeVoice(kStream, MakeDevice(), kStreamObject);
    struct Case {
        uint32_t arg, flags, al, flags_after;
    } cases[] = {
        {1, 0xC0, 1, 0x60}, {0, 0x60, 1, 0xC0}, {1, 0x60, 1, 0xC0},  // a second pause resumes
        {0, 0xC0, 0, 0xC0}, {0x100, 0xC0, 0, 0xC0},  // only the low byte of the bool counts
    };
    for (const Case& c : cases) {
        // The flags are set anew for each case, so no case depends on the one before it.
        SetFlags(v, c.flags);
        EXPECT_EQ(CallThiscall(0x12e1d0, v, {c.arg}) & 0xFF, c.al) << c.arg << " " << c.flags;
        EXPECT_EQ(Flags(v), c.flags_after) << c.arg << " " << c.flags;
    }
    EXPECT_TRUE(calls.empty());
}

}  // namespace TW_TEST_FILE_ID
