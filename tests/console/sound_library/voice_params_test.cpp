// Slot allocation and parameter programming of internal voices against a plain-memory
// command channel, the real register-image routines and the real slot allocator.
#include <cmath>
#include <cstring>

#include "console/audio_processor/internals_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAllocate = 0x1e7f20, kMixbins = 0x1e80aa, kVolume = 0x1e8174, kPitch = 0x1e8214,
                   kSetFilter = 0x1e7be2, kUpload = 0x1e7aea, kPlayOffset = 0x1e7e45, kDetach = 0x1e7d51;
constexpr uint32_t kReg = 0xFE820000, kSentinel = 0x5EE5EE5E;

class VoiceParamsTest : public DsoundInternalsFixture {
protected:
    uint32_t processor = 0, params = 0, descriptors = 0;

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        processor = PoolObject(4096);
        params = PoolObject(64);
        descriptors = AllocData(128 * 256);
        WriteGuestU32(0x1ee834, descriptors);
        WriteGuestU32(0x1ee840, AllocData(16 * 1024));
        WriteGuestU32(kReg + 0x10, 0x400);
        Sentinels();
        WriteFloat(0x22a038, 12.5f);
        WriteGuestU16(processor + 652, 192);  // the real slot allocator
        WriteGuestU16(processor + 654, 64);
        Fake(0x1e5d3a, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    }
    void Sentinels() {
        for (uint32_t r = 0x120; r < 0x440; r += 4) WriteGuestU32(kReg + r, kSentinel);
    }
    uint32_t Voice(uint32_t flags, std::vector<uint32_t> slots, uint32_t count = 0) {
        const uint32_t v = PoolObject(256), settings = PoolObject(320);
        WriteGuestU32(settings + 8, flags);
        WriteGuestU32(settings + 44, 2);
        WriteWords(settings + 48, {0, 1});
        WriteGuestU32(settings + 32, 300);
        WriteGuestU32(v + 12, params);
        WriteGuestU32(v + 128, processor);
        WriteGuestU32(v + 244, settings);
        WriteWords(v + 132, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        for (size_t i = 0; i < slots.size(); ++i) WriteGuestU32(v + 132 + 4 * i, slots[i]);
        WriteGuestU32(v + 144, slots.empty() ? 0 : 1);
        WriteGuestU32(v + 228, count != 0 ? count : static_cast<uint32_t>(slots.size()));
        for (uint32_t e : {196u, 204u, 212u, 220u}) WriteWords(v + e, {v + e, v + e});
        return v;
    }
    uint32_t Reg(uint32_t r) { return ReadGuestU32(kReg + r); }
};

TEST_F(VoiceParamsTest, AVoiceWithoutSlotsWritesNothing) {
    const uint32_t v = Voice(0x10, {}, 2);
    for (uint32_t routine : {kMixbins, kVolume, kPitch, kDetach}) EXPECT_EQ(CallThiscall(routine, v), 0u);
    EXPECT_EQ(CallThiscall(kSetFilter, v, {0}), 0u);
    EXPECT_EQ(CallThiscall(kPlayOffset, v), 0u);
    for (uint32_t r = 0x120; r < 0x440; r += 4) EXPECT_EQ(Reg(r), kSentinel) << std::hex << r;
    EXPECT_EQ(ReadGuestU32(v + 152) >> 16 & 3, 3u);  // the image still changes
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(VoiceParamsTest, AllocationProgramsEveryProcessorVoiceAndFailsWithoutChange) {
    const uint32_t v = Voice(0, {}, 3);
    WriteGuestU32(kReg + 0x10, 72);  // just more than the 71 bytes each processor voice waits for
    WriteGuestU32(v + 152, 0x00030000);
    for (uint32_t k = 0; k < 9; ++k) WriteGuestU32(v + 156 + 4 * k, 0x1A2B0000 + 0x101 * k);  // +156..+188
    WriteGuestU32(v + 188, 0xABCD1234);
    EXPECT_EQ(CallThiscall(kAllocate, v), 0u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Reg(0x308 + 4 * k), 0x1A2B0000 + 0x101 * k) << k;
    EXPECT_EQ(Reg(0x350), 0x1A2B0404u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Reg(0x36C + 4 * k), 0x1A2B0505 + 0x101 * k) << k;
    EXPECT_EQ(ReadWords(v + 132, 3), (std::vector<uint32_t>{64, 65, 66}));
    EXPECT_EQ(ReadGuestU32(v + 144), 1u);
    EXPECT_EQ(ReadGuestU32(v + 236), ReadGuestU32(0x1ee840) + 16 * (4 * 64 + 2));
    EXPECT_EQ(Reg(0x2F8), 66u);
    EXPECT_EQ(Reg(0x304) & 0x400000, 0x400000u);
    EXPECT_EQ(Reg(0x318), 0x00030000u);
    EXPECT_EQ(Reg(0x378), 0xABCD1234u);
    EXPECT_EQ(Reg(0x37C), 300u << 16);
    EXPECT_EQ(Reg(0x31C), 0xFFFFu);
    EXPECT_EQ(Reg(0x300), 1u << 5);
    Sentinels();
    EXPECT_EQ(CallThiscall(kAllocate, v), 0u);  // already allocated
    EXPECT_EQ(Reg(0x2F8), kSentinel);
    WriteGuestU16(processor + 652, 0);  // no slot left
    WriteGuestU16(processor + 654, 0);
    const uint32_t w = Voice(0, {}, 1);
    EXPECT_EQ(CallThiscall(kAllocate, w), 0x88780032u);
    EXPECT_EQ(ReadGuestU32(w + 144), 0u);
    EXPECT_EQ(Reg(0x2F8), kSentinel);
}

// Processor voice i is sent the volume words i, 3 + i and 6 + i of the image: with six bins
// over three processor voices, voice d has levels below 4095 only in word 4d, and the
// channel keeps the last voice's writes.
TEST_F(VoiceParamsTest, EachProcessorVoiceTakesItsOwnVolumeWords) {
    const uint32_t v = Voice(0, {}, 3), settings = ReadGuestU32(v + 244);
    WriteGuestU32(settings + 44, 6);
    WriteWords(settings + 48, {0, 1, 2, 3, 4, 5});
    for (uint32_t b = 0; b < 6; ++b) WriteGuestU32(settings + 80 + 4 * b, static_cast<uint32_t>(-100 - 150 * int32_t(b)));
    WriteGuestU32(settings + 36, static_cast<uint32_t>(-50));
    EXPECT_EQ(CallThiscall(kAllocate, v), 0u);
    const uint32_t image = AllocData(36);
    CallThiscall(0x1e7546, v, {image});
    const std::vector<uint32_t> words = ReadWords(image, 9);
    ASSERT_NE(words[4], words[5]);
    ASSERT_NE(words[8], words[7]);
    EXPECT_EQ(Reg(0x2F8), 66u);
    EXPECT_EQ((std::vector<uint32_t>{Reg(0x360), Reg(0x364), Reg(0x368)}),
              (std::vector<uint32_t>{words[2], words[5], words[8]}));
}

// Without a description the filter is rebuilt from its images: mode and range from bits
// 16-17 and 18-20 of +152 (its other bits kept), the coefficient from +184 and the gain
// from +188, or from the second 3D record's results for a 3D voice.
TEST_F(VoiceParamsTest, WithoutADescriptionTheFilterComesFromItsImages) {
    for (uint32_t flags : {0x10u, 0u}) {
        SCOPED_TRACE(flags);
        const uint32_t v = Voice(flags, {7});
        WriteGuestU32(v + 152, 0x5AD5F00Du);  // range 5, mode 1
        WriteWords(v + 184, {0x22221111, 0x44443333});
        WriteWords(v + 120, {0x5555, 0x6666});
        EXPECT_EQ(CallThiscall(kSetFilter, v, {0}), 0u);
        EXPECT_EQ(ReadGuestU32(v + 152), 0x5AD5F00Du);
        EXPECT_EQ(Reg(0x318), 0x5AD5F00Du);
        EXPECT_EQ(Reg(0x374), 0x22221111u);
        EXPECT_EQ(Reg(0x378), flags != 0 ? 0x66665555u : 0x44443333u);
    }
}

TEST_F(VoiceParamsTest, FilterModeZeroOnA3dVoiceBecomesThree) {
    const uint32_t desc = AllocData(24);
    WriteWords(desc, {0, 5, 0x1111, 0x2222, 0x3333, 0x4444});
    WriteGuestU32(kReg + 0x10, 24);  // just the six words one processor voice waits for
    for (uint32_t flags : {0x10u, 0u}) {
        const uint32_t v = Voice(flags, {7});
        WriteGuestU32(v + 152, 0xFFFFFFFF);
        WriteWords(v + 120, {0x5555, 0x6666});
        CallThiscall(kSetFilter, v, {desc});
        const uint32_t mode = flags != 0 ? 3 : 0;
        EXPECT_EQ(ReadGuestU32(v + 152), 0xFFE0FFFFu | ((5 << 2 & 0x1F) | mode) << 16) << flags;
        EXPECT_EQ(Reg(0x318), ReadGuestU32(v + 152));
        EXPECT_EQ(Reg(0x374), 0x22221111u);
        EXPECT_EQ(Reg(0x378), flags != 0 ? 0x66665555u : 0x44443333u);
    }
}

TEST_F(VoiceParamsTest, UploadsAlternateBetweenTheVoicesTwoFilterSlots) {
    const uint32_t v = Voice(0x10, {9, 10}), left = AllocData(32), right = AllocData(32), dl = AllocData(32),
                   dr = AllocData(32);
    for (uint32_t i = 0; i < 32; ++i) {
        WriteGuestU8(left + i, static_cast<uint8_t>(i + 1));
        WriteGuestU8(right + i, static_cast<uint8_t>(0x80 + i));
        WriteGuestU8(dl + i, static_cast<uint8_t>(0x40 + i));
        WriteGuestU8(dr + i, static_cast<uint8_t>(0xC0 + i));
    }
    WriteWords(v + 84, {left, right});
    WriteWords(0x1edfa4, {dl, dr});
    WriteGuestU32(kReg + 0x10, 76);  // just more than the 75 bytes an upload waits for
    struct Step {
        uint32_t mode;
        float azimuth;
        uint32_t slot, a, b;
        uint32_t last;
    };
    for (const Step& s : {Step{0, 12.0f, 18, left, right, uint8_t(-0x9F)}, Step{0, 12.5f, 19, left, right, 32},
                          Step{2, NAN, 18, dl, dr, 0x5F}}) {
        WriteGuestU32(params + 60, s.mode);
        WriteFloat(v + 48, s.azimuth);
        CallThiscall(kUpload, v);
        EXPECT_EQ(Reg(0x160), s.slot);
        EXPECT_EQ(Reg(0x31C), s.slot);
        EXPECT_EQ(Reg(0x2F8), 9u);
        for (uint32_t r = 0; r < 15; ++r)
            EXPECT_EQ(Reg(0x400 + 4 * r), ReadGuestU8(s.a + 2 * r) | ReadGuestU8(s.b + 2 * r) << 8 |
                                              ReadGuestU8(s.a + 2 * r + 1) << 16 | uint32_t{ReadGuestU8(s.b + 2 * r + 1)} << 24);
        EXPECT_EQ(Reg(0x43C), ReadGuestU8(s.a + 30) | ReadGuestU8(s.b + 30) << 8 | s.last << 25) << s.slot;
    }
}

TEST_F(VoiceParamsTest, AMixingVoiceForwardsPitchToItsMembersAndThePlayOffsetIsInBytes) {
    const uint32_t mix = Voice(0x2000, {3}), a = Voice(0, {4}), b = Voice(0, {5});
    for (uint32_t m : {a, b}) {
        const uint32_t head = mix + 196, last = ReadGuestU32(head + 4);
        WriteWords(m + 220, {head, last});
        WriteGuestU32(last, m + 220);
        WriteGuestU32(head + 4, m + 220);
    }
    EXPECT_EQ(CallThiscall(kPitch, mix), 0u);
    EXPECT_EQ(Reg(0x2F8), 5u);  // the last member
    EXPECT_EQ(Reg(0x37C), 300u << 16);
    WriteWords(ReadGuestU32(a + 244) + 12, {1, 2, 16, 0, 4});
    WriteGuestU32(descriptors + 128 * 4 + 88, 0xAB000010);
    WriteGuestU32(kReg + 0x10, 12);  // just the 12 bytes the position read waits for
    EXPECT_EQ(CallThiscall(kPlayOffset, a), 64u);
    EXPECT_EQ(Reg(0x2FC), 0u);
}

TEST_F(VoiceParamsTest, The3dCommitSendsOnlyWhatChanged) {
    const uint32_t v = Voice(0x10, {12});
    WriteGuestU32(v + 144, 3);
    WriteGuestU32(v + 80, 40);
    Fake(0x1e5de2, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x7Fu);
             WriteGuestU32(c->ecx + 72, ReadGuestU32(c->ecx + 72) + 5);  // the doppler pitch only
             return 0u;
         }));
    WriteGuestU8(ReadGuestU32(v + 244) + 312, 0x7F);
    CallThiscall(0x1e8608, v);
    EXPECT_EQ(Reg(0x37C), 345u << 16);
    EXPECT_EQ(Reg(0x360), kSentinel);
    EXPECT_EQ(Reg(0x160), kSentinel);
    WriteGuestU32(params + 60, 2);  // 3D processing off: everything is sent, from the defaults
    const uint32_t pair = AllocData(64);
    WriteWords(0x1edfa4, {pair, pair + 32});
    CallThiscall(0x1e8608, v);
    EXPECT_EQ(ReadGuestU32(v + 252), 2u);
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(v + 244) + 312), 0xFF);
    EXPECT_EQ(Reg(0x37C), 300u << 16);
    EXPECT_NE(Reg(0x360), kSentinel);
    EXPECT_EQ(Reg(0x160), 24u);
    EXPECT_EQ(Reg(0x378), 0u);  // no reverb gain without 3D processing
}

// Each 3D result word the update changes sends its own group alone: the volume words
// (+64..+76), the pitch (+80) or the filter pair (+84, +88).
TEST_F(VoiceParamsTest, The3dCommitSendsTheGroupOfEachChangedResult) {
    const uint32_t sets = AllocData(4 * 32);
    struct Row {
        uint32_t offset, value;
        bool volume, pitch, pair;
    } rows[] = {
        {64, 0x31, true, false, false}, {68, 0x32, true, false, false}, {76, 0x34, true, false, false},
        {80, 0x45, false, true, false}, {84, sets + 64, false, false, true}, {88, sets + 96, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offset);
        const uint32_t v = Voice(0x10, {12});
        WriteGuestU32(v + 144, 3);
        WriteWords(v + 48, {0x3F00, 0x3F01, 0x3F02, 0x3F03, 0x3F04});  // the words before the results
        WriteWords(v + 64, {0x11, 0x12, 0x13, 0x14, 40, sets, sets + 32});
        Fake(0x1e5de2, Stdcall(1, [r](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx + r.offset - 8, r.value);
                 return 0u;
             }));
        Sentinels();
        CallThiscall(0x1e8608, v);
        EXPECT_EQ(Reg(0x360) != kSentinel, r.volume);
        EXPECT_EQ(Reg(0x37C) != kSentinel, r.pitch);
        EXPECT_EQ(Reg(0x160) != kSentinel, r.pair);
    }
}

// A dirty mask with bit 7 updates the second 3D record with the distance (+40, a double,
// passed as a float); a changed result sends the filter again. Without bit 7 it is not run.
TEST_F(VoiceParamsTest, TheReverbUpdateTakesTheDistanceAsAFloat) {
    const uint32_t v = Voice(0x10, {12}), settings = ReadGuestU32(v + 244);
    WriteGuestU32(v + 144, 3);
    WriteDouble(v + 40, 37.25);
    Fake(0x1e5de2, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    std::vector<std::pair<uint32_t, uint32_t>> updates;
    Fake(0x1eb883, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             updates.push_back({c->ecx, a[0]});
             WriteGuestU32(c->ecx + 24, 0x1234);  // +120
             return 0u;
         }));
    const float distance = 37.25f;
    uint32_t bits;
    std::memcpy(&bits, &distance, 4);
    WriteGuestU8(settings + 312, 0x80);
    CallThiscall(0x1e8608, v);
    EXPECT_EQ(updates, (std::vector<std::pair<uint32_t, uint32_t>>{{v + 96, bits}}));
    EXPECT_EQ(Reg(0x378), 0x1234u);
    WriteGuestU8(settings + 312, 0x7F);
    CallThiscall(0x1e8608, v);
    EXPECT_EQ(updates.size(), 1u);
}

}  // namespace TW_TEST_FILE_ID
