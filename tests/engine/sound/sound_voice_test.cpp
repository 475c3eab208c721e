// The voice base: construction, attachment ownership, submix inputs, output routing and
// the position and velocity copies (listener values while centred).
#include "sound_fixture.h"

namespace TW_TEST_FILE_ID {

// Each test calls guest routines by address through CallThiscall, then compares raw words of the
// 112-byte voice in guest memory, so offsets such as +96 (attachment) and +104 (output) are the
// contract being checked. MakeVoice runs the constructor first, and the later calls build on the
// state it leaves. Side effects are seen through two logs: the fixture's deleted list for freed
// addresses, and the vector filled by a recording output. Both logs accumulate, so the order of
// calls within a test matters.
class SoundVoiceTest : public SoundFixture {
protected:
    uint32_t MakeVoice(uint32_t device, uint32_t id = 0x51, uint32_t attachment = 0) {
        const uint32_t voice = AllocData(112);
        // The 0xAB fill makes a word the constructor fails to write read back as 0xABABABAB
        // instead of passing as zero.
        std::memset(GuestPtr(voice), 0xAB, 112);
        EXPECT_EQ(CallThiscall(0x12c960, voice, {device, id, attachment}), voice);
        return voice;
    }
    // A voice-like object whose slot 16 records who removed itself from it.
    uint32_t MakeRecordingOutput(std::vector<uint32_t>* removed) {
        // 72 bytes hold 18 slots of four bytes, so slot 16 sits at +64. It is the one slot filled
        // in here, so a voice may call no other method on this object.
        const uint32_t vtable = AllocData(72), object = AllocData(112);
        // The lambda keeps the raw pointer, so the caller's vector must outlive the output. a[0]
        // is the voice being removed, not the output itself.
        WriteGuestU32(vtable + 64, FakeAt(Stdcall(1, [removed](GuestContext* c, const std::vector<uint32_t>& a) {
                          removed->push_back(a[0]);
                          return 1u;
                      })));
        WriteGuestU32(object, vtable);
        return object;
    }
    uint32_t Record(uint8_t first_byte) {
        const uint32_t r = AllocData(16);
        WriteGuestU8(r, first_byte);
        return r;
    }
};

TEST_F(SoundVoiceTest, ConstructorFillsTheRecordAndThe3dBlock) {
    const uint32_t device = MakeDevice(), attachment = Record(0);
    const uint32_t v = MakeVoice(device, 0x1234, attachment);
    // The 28 words cover all 112 bytes. The 3D block is 16 words from +20 to +80, and its leading
    // 64 equals its own length in bytes. 0x3F800000 is 1.0f and 0x4E6E6B28 is 1e9f.
    const std::vector<uint32_t> expected = {
        kVoiceVtable, device, 0x1234, 0, 0,                        // +0..+16
        64, 0, 0, 0, 0, 0, 0, 360, 360, 0, 0, 0, 0, 0x3F800000, 0x4E6E6B28, 0,  // 3D block
        0, 0, 0, attachment, 0, 0, 0};                             // +84..+108
    EXPECT_EQ(ReadWords(v, 28), expected);
}

TEST_F(SoundVoiceTest, AttachmentIsFreedOnlyWhenItsFirstByteIsSet) {
    const uint32_t device = MakeDevice();
    const uint32_t owned = Record(1), channel = Record(0), other = Record(5);
    const uint32_t v = MakeVoice(device, 1, channel);

    CallThiscall(0x12c550, v, {owned});  // the channel record (first byte 0) is not freed
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(ReadGuestU32(v + 96), owned);

    // The held record has a nonzero first byte, so without the same-address check it would be
    // freed while the voice still points at it.
    CallThiscall(0x12c550, v, {owned});  // the same address again: nothing
    EXPECT_TRUE(deleted.empty());

    CallThiscall(0x12c550, v, {other});  // replacing an owned record frees it
    EXPECT_EQ(deleted, std::vector<uint32_t>{owned});
    EXPECT_EQ(ReadGuestU32(v + 96), other);

    // Null clears the slot and still frees the old record. Its first byte is 5, so any nonzero
    // value has to count as owned, not just 1.
    CallThiscall(0x12c550, v, {0});
    EXPECT_EQ(deleted, (std::vector<uint32_t>{owned, other}));
    EXPECT_EQ(ReadGuestU32(v + 96), 0u);
}

TEST_F(SoundVoiceTest, DestructorFreesTheAttachmentAndLeavesItsOutput) {
    const uint32_t device = MakeDevice(), owned = Record(9);
    std::vector<uint32_t> removed;
    const uint32_t output = MakeRecordingOutput(&removed);
    const uint32_t v = MakeVoice(device, 1, owned);
    // The constructor already stored kVoiceVtable, so a different table goes in first; otherwise
    // the check after the destructor would pass even if it wrote nothing.
    WriteGuestU32(v, kBufferVtable);
    WriteGuestU32(v + 104, output);
    CallThiscall(0x12c430, v);
    EXPECT_EQ(ReadGuestU32(v), kVoiceVtable);
    EXPECT_EQ(deleted, std::vector<uint32_t>{owned});
    EXPECT_EQ(ReadGuestU32(v + 96), 0u);
    EXPECT_EQ(removed, std::vector<uint32_t>{v});

    // A channel record (first byte 0) and no output: nothing is freed or told.
    const uint32_t w = MakeVoice(device, 2, Record(0));
    deleted.clear();
    removed.clear();
    EXPECT_EQ(CallThiscall(0x12c9e0, w, {1}), w);  // scalar deleting destructor
    EXPECT_EQ(deleted, std::vector<uint32_t>{w});
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(ReadGuestU32(w + 96), 0u);

    const uint32_t x = MakeVoice(device, 3);
    deleted.clear();
    // 0x100 is nonzero, so a routine testing the whole argument instead of bit 0 would free x and
    // fail here.
    CallThiscall(0x12c9e0, x, {0x100});  // bit 0 clear: destroyed, not freed
    EXPECT_TRUE(deleted.empty());
}

TEST_F(SoundVoiceTest, SubmixInputsCountOnlyOnASubmixVoiceWithAVoice) {
    const uint32_t device = MakeDevice(), v = MakeVoice(device), input = MakeVoice(device, 2);
    // 0x200 is the submix bit; 0x1FD and 0xDFF have other bits set but lack it, so the count stays
    // at 4. 0x12c580 adds an input and 0x12c5a0 removes one. Removing at count 0 still returns 1
    // and stays at 0 instead of wrapping to 0xFFFFFFFF.
    struct Case {
        uint32_t flags, input, count, entry, al, count_after;
    } cases[] = {
        {0x200, input, 0, 0x12c580, 1, 1},   {0x200, input, 4, 0x12c580, 1, 5},
        {0x200, 0, 4, 0x12c580, 0, 4},       {0x1FD, input, 4, 0x12c580, 0, 4},
        {0x200, input, 4, 0x12c5a0, 1, 3},   {0x200, input, 0, 0x12c5a0, 1, 0},
        {0x200, 0, 4, 0x12c5a0, 0, 4},       {0xDFF, input, 4, 0x12c5a0, 0, 4},
    };
    for (const Case& c : cases) {
        SetFlags(v, c.flags);
        WriteGuestU32(v + 100, c.count);
        // The result is a byte in al, so the upper bits of eax are masked off.
        EXPECT_EQ(CallThiscall(c.entry, v, {c.input}) & 0xFF, c.al) << std::hex << c.entry << " " << c.flags;
        EXPECT_EQ(ReadGuestU32(v + 100), c.count_after) << std::hex << c.entry << " " << c.flags;
    }
}

TEST_F(SoundVoiceTest, SettingTheOutputTellsTheOldOneUnlessItIsTheSame) {
    const uint32_t device = MakeDevice(), v = MakeVoice(device);
    std::vector<uint32_t> removed_a, removed_b;
    const uint32_t a = MakeRecordingOutput(&removed_a), b = MakeRecordingOutput(&removed_b);

    EXPECT_EQ(CallThiscall(0x12c5d0, v, {a, 0xD0B1}) & 0xFF, 1u);  // from none: nobody to tell
    EXPECT_EQ(ReadGuestU32(v + 104), a);
    EXPECT_EQ(CallThiscall(0x12c5d0, v, {a, 0xD0B2}) & 0xFF, 1u);  // the same: slot 16 not called
    EXPECT_TRUE(removed_a.empty());
    EXPECT_EQ(CallThiscall(0x12c5d0, v, {b, 0xD0B3}) & 0xFF, 1u);
    EXPECT_EQ(removed_a, std::vector<uint32_t>{v});
    EXPECT_EQ(ReadGuestU32(v + 104), b);
    // A null output detaches the voice: b is told, and there is no new output to store.
    CallThiscall(0x12c5d0, v, {0, 0});
    EXPECT_EQ(removed_b, std::vector<uint32_t>{v});
    EXPECT_EQ(ReadGuestU32(v + 104), 0u);
}

TEST_F(SoundVoiceTest, PositionAndVelocityTakeTheListenersWhileCentred) {
    const uint32_t device = MakeDevice(), v = MakeVoice(device);
    WriteWords(device + 12, {0x11, 0x12, 0x13, 0x21, 0x22, 0x23});  // listener position, velocity
    const uint32_t vector = AllocData(12);
    WriteWords(vector, {0x41, 0x42, 0x43});
    CallThiscall(0x12ca30, v, {vector, 1});
    CallThiscall(0x12cab0, v, {vector, 0});
    // Three words each: the cone angle after the velocity keeps its 360.
    EXPECT_EQ(ReadWords(v + 24, 7), (std::vector<uint32_t>{0x41, 0x42, 0x43, 0x41, 0x42, 0x43, 360}));

    // The vector still holds 0x41 to 0x43, so the 0x11 and 0x21 groups read back can come only
    // from the device.
    SetFlags(v, 0x4);  // centred
    CallThiscall(0x12ca30, v, {vector, 1});
    CallThiscall(0x12cab0, v, {vector, 0});
    EXPECT_EQ(ReadWords(v + 24, 6), (std::vector<uint32_t>{0x11, 0x12, 0x13, 0x21, 0x22, 0x23}));

    const uint32_t lone = MakeVoice(0);  // centred without a device keeps the argument
    SetFlags(lone, 0x4);
    CallThiscall(0x12ca30, lone, {vector, 0});
    EXPECT_EQ(ReadWords(lone + 24, 3), (std::vector<uint32_t>{0x41, 0x42, 0x43}));
}

TEST_F(SoundVoiceTest, ParameterCopiesAndFlagTransitions) {
    const uint32_t device = MakeDevice(), v = MakeVoice(device);
    CallThiscall(0x12c470, v, {static_cast<uint32_t>(-1234)});
    CallThiscall(0x12c480, v, {22050});
    CallThiscall(0x12c490, v, {0x40A00000, 0x44FA0000});
    const uint32_t orientation = AllocData(12);
    // These floats differ from each other in their lowest bits, so the match requires an exact
    // copy in order.
    WriteWords(orientation, {0x3F000001, 0x3F000002, 0x3F000003});
    CallThiscall(0x12c4b0, v, {90, 270, orientation, static_cast<uint32_t>(-700)});
    EXPECT_EQ(ReadGuestU32(v + 84), static_cast<uint32_t>(-1234));
    EXPECT_EQ(ReadGuestU32(v + 88), 22050u);
    // Nine words run from +48 to +80: two angles, the orientation, -700, then the two distances.
    // The closing 0 at +80 shows that the writes stop at +76.
    EXPECT_EQ(ReadWords(v + 48, 9), (std::vector<uint32_t>{90, 270, 0x3F000001, 0x3F000002, 0x3F000003,
                                                            static_cast<uint32_t>(-700), 0x40A00000, 0x44FA0000, 0}));

    // Starting from 0xFFF exposes cleared bits, and a low start exposes set ones. For 0x12c500,
    // argument 1 turns 0x410 into 0x8, clearing 0x400 and 0x10 and setting 0x8; argument 0 clears
    // all three, 0xFFF - 0x418 = 0xBE7. 0x12c530 clears 0x408, and 0x12c540 clears 0x450.
    struct Case {
        uint32_t entry;
        std::vector<uint32_t> args;
        uint32_t before, after;
    } cases[] = {
        {0x12c4e0, {1}, 0x0, 0x4},           {0x12c4e0, {0}, 0xFFF, 0xFFB},
        {0x12c500, {1}, 0x410, 0x8},         {0x12c500, {0}, 0xFFF, 0xBE7},
        {0x12c530, {}, 0xFFF, 0xBF7},        {0x12c540, {}, 0xFFF, 0xBAF},
    };
    for (const Case& c : cases) {
        SetFlags(v, c.before);
        // Zeroing eax keeps a 1 left by the previous call from passing as this routine's result.
        ctx.eax = 0;
        uint32_t al = c.args.empty() ? CallThiscall(c.entry, v) : CallThiscall(c.entry, v, {c.args[0]});
        EXPECT_EQ(Flags(v), c.after) << std::hex << c.entry;
        if (c.entry != 0x12c4e0) {
            EXPECT_EQ(al & 0xFF, 1u) << std::hex << c.entry;
        }
    }
}

}  // namespace TW_TEST_FILE_ID
