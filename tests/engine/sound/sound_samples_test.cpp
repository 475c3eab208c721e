// Sound samples (data and format copies, the device's list) and the PCM distortion,
// checked against the formula evaluated here with the host's sin.
#include <cmath>
#include <random>

#include "sound_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the guest routines for sound samples and checks what they leave in guest memory, in the
// allocators' records and in the device's list. The distortion tests put PCM values and a format
// record into guest memory, call the routine through Distort and compare the result with Expected
// or with the untouched input. The other tests work on sample records of eight words: data block
// and capacity at +4 and +8, format block and capacity at +12 and +16, next sample at +28; the
// device keeps the list's head at +284. A failure switch stays on until it is cleared, so the
// order of steps matters.
class SoundSamplesTest : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        // Records from NewSample point at this table; its slot 0 is the deleting destructor that
        // the last test also calls directly.
        WriteWords(kSampleVtable, {0x12cb30});
    }
    // The distortion of one sample at position x, as described: magnitudes of 6000 and
    // more (taken as signed 16-bit) become (a / d16) * d in 32-bit arithmetic.
    static uint16_t Expected(int16_t v, uint32_t x, double k) {
        // Widening before the negation gives 32768 for -32768. Read as signed 16-bit that is
        // -32768 again, below 6000, so this sample comes back unchanged.
        const uint32_t a = static_cast<uint32_t>(v < 0 ? -int32_t{v} : int32_t{v});
        if (static_cast<int16_t>(a) < 6000) return static_cast<uint16_t>(v);
        const double s = std::sin(static_cast<double>(x)) * k;
        // The step d is 6000 plus the whole part of the scaled sine's magnitude. At x = 1 with k =
        // 1733 the sine term is 1458 and d is 7458, so 10000 becomes 7458 and 32767 becomes 4 *
        // 7458 = 29832.
        const int64_t n = static_cast<int64_t>(std::trunc(s));
        const uint32_t d = static_cast<uint32_t>(n < 0 ? -n : n) + 6000;
        uint32_t m = a;
        // The divisor is the low half of d read as signed, the factor is the whole of d. With the
        // scale 1733 the two are equal; with 70000 the divisor can be negative. A low half of zero
        // skips the division and keeps a.
        if ((d & 0xFFFF) != 0) m = static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int16_t>(d & 0xFFFF)) * d;
        // Only the low 16 bits are stored, so a product that outgrows them wraps.
        return static_cast<uint16_t>(v < 0 ? 0u - m : m);
    }
    uint32_t Pcm(const std::vector<int16_t>& values) {
        // The two spare bytes keep the random test's odd byte count inside the block.
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(values.size()) + 2);
        for (size_t i = 0; i < values.size(); ++i) WriteGuestU16(data + 2 * static_cast<uint32_t>(i), values[i]);
        return data;
    }
    // Tag 1 gets the distortion, tag 2 does not.
    uint32_t Format(uint16_t tag) {
        const uint32_t f = AllocData(20);
        WriteGuestU16(f, tag);
        WriteGuestU16(f + 2, 1);
        WriteGuestU16(f + 14, 8);  // the bit count is not looked at
        return f;
    }
    void Distort(uint32_t data, uint32_t bytes, uint32_t format, uint32_t phase) {
        CallStdcall(0x12c600, {data, bytes, format, 18, phase, 0xA5A5A5A5});
    }
    // With no block and a capacity of zero, the first copy into this record has to allocate.
    uint32_t NewSample() {
        const uint32_t s = AllocData(32);
        WriteWords(s, {kSampleVtable, 0, 0, 0, 0, 0, 0, 0});
        return s;
    }
};

TEST_F(SoundSamplesTest, DistortionTableOfSamplesAndPhases) {
    // The values lie on both sides of the 6000 floor. At phase 0 the 6000 at index 3 meets a step
    // of 6244 and becomes 0.
    const std::vector<int16_t> values{5999, -5999, -32768, 6000, 32767, -6000, 10000, -20000, 0, 12001};
    // Positions are unsigned 32-bit numbers: from 0xFFFFFFF8 the samples at index 8 and 9 wrap to
    // positions 0 and 1, and 0x80000000 and 4000000000 would turn negative if read as signed.
    const uint32_t phases[] = {0, 1, 12345, 0xFFFFFFF8u, 0x80000000u, 4000000000u};
    const uint32_t format = Format(1);
    for (uint32_t phase : phases) {
        // The distortion works in place, so each phase needs a fresh copy.
        const uint32_t data = Pcm(values);
        Distort(data, 2 * static_cast<uint32_t>(values.size()), format, phase);
        for (uint32_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(ReadGuestU16(data + 2 * i), Expected(values[i], phase + i, 1733.0))
                << "phase " << phase << " index " << i;
        EXPECT_EQ(ReadGuestU16(data), 5999);  // below the floor, either sign
        EXPECT_EQ(ReadGuestU16(data + 2), static_cast<uint16_t>(-5999));
        EXPECT_EQ(ReadGuestU16(data + 4), 0x8000);  // -32768 stays
    }
}

TEST_F(SoundSamplesTest, DistortionMatchesTheFormulaOnRandomInputs) {
    // The fixed seed gives the same samples and phases in each run.
    std::mt19937 rng(86);
    // The image's scale, then one that makes the step's low half negative or zero.
    for (double k : {1733.0, 70000.0}) {
        // After the loop the scale is still 70000, which the search for a step of 65536 depends
        // on.
        WriteDouble(kScale, k);
        for (int round = 0; round < 8; ++round) {
            std::vector<int16_t> values(512);
            for (int16_t& v : values) v = static_cast<int16_t>(rng());
            const uint32_t phase = rng(), data = Pcm(values);
            Distort(data, 2 * 512 + 1, Format(1), phase);  // an odd byte count leaves the last byte
            for (uint32_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(ReadGuestU16(data + 2 * i), Expected(values[i], phase + i, k)) << k << " " << i;
        }
    }
    // A position where the step is 65536: its low half is 0 and the sample stays.
    uint32_t x = 0;
    while (std::abs(std::trunc(std::sin(static_cast<double>(x)) * 70000.0)) != 59536.0) ++x;
    // The search stops where the sine term is 59536 in magnitude, and 59536 + 6000 = 65536.
    // Dividing by the low half would be a division by zero.
    const uint32_t data = Pcm({20000});
    Distort(data, 2, Format(1), x);
    EXPECT_EQ(ReadGuestU16(data), 20000);
}

TEST_F(SoundSamplesTest, DistortionLeavesOtherFormatsAndNullInputsAlone) {
    // Each magnitude is above the floor, so a distortion would show: at phase 3 the 10000 would
    // become 6244.
    const std::vector<int16_t> values{10000, -20000, 30000};
    const uint32_t data = Pcm(values);
    // The calls have, in turn, another tag, no format, no data, and one byte, which is less than a
    // sample. One check at the end serves them all.
    Distort(data, 6, Format(2), 3);
    Distort(data, 6, 0, 3);
    Distort(0, 6, Format(1), 3);
    Distort(data, 1, Format(1), 3);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadGuestU16(data + 2 * i), static_cast<uint16_t>(values[i]));
}

TEST_F(SoundSamplesTest, SetDataReusesALargerBlockAndZeroFillsItsTail) {
    const uint32_t s = NewSample(), source = AllocData(32);
    for (uint32_t i = 0; i < 32; ++i) WriteGuestU8(source + i, 0x30 + i);
    // The result is taken from the low byte alone; the upper bits are not checked.
    EXPECT_EQ(CallThiscall(0x12c6d0, s, {source, 11}) & 0xFF, 1u);
    const uint32_t block = ReadGuestU32(s + 4);
    EXPECT_EQ(contiguous_allocs, (std::vector<std::pair<uint32_t, uint32_t>>{{11, 4}}));
    EXPECT_EQ(ReadGuestU32(s + 8), 11u);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(ReadGuestU8(block + i), 0x30 + i);

    // Five bytes fit into the 11 held, so the block stays: 0x40 to 0x44 go in, bytes 5 to 10
    // become zero and the capacity remains 11.
    EXPECT_EQ(CallThiscall(0x12c6d0, s, {source + 16, 5}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(s + 4), block);
    EXPECT_EQ(ReadGuestU32(s + 8), 11u);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(ReadGuestU8(block + i), i < 5 ? 0x40 + i : 0u) << i;
    EXPECT_EQ(ReadGuestU8(block + 11), 0xEE);  // nothing past the block

    // A null source keeps the block and its contents.
    EXPECT_EQ(CallThiscall(0x12c6d0, s, {0, 3}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU8(block), 0x40);

    // A larger size gives the old block back first.
    EXPECT_EQ(CallThiscall(0x12c6d0, s, {source, 24}) & 0xFF, 1u);
    EXPECT_EQ(contiguous_freed, std::vector<uint32_t>{block});
    EXPECT_EQ(ReadGuestU32(s + 8), 24u);

    // A failed allocation: capacity set, no block, 0.
    fail_contiguous = true;
    // 30 exceeds the 24 held and so forces an allocation; a size that fits would not meet the
    // failure.
    EXPECT_EQ(CallThiscall(0x12c6d0, s, {source, 30}) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(s + 4), 0u);
    EXPECT_EQ(ReadGuestU32(s + 8), 30u);
}

TEST_F(SoundSamplesTest, SetFormatUsesTheHeap) {
    const uint32_t s = NewSample(), source = AllocData(20);
    // Little-endian words of an 18-byte wave format: tag 1, two channels, 22050 Hz, 88200 bytes a
    // second, 4 bytes a frame, 16 bits. The last two bytes are 0x1234, hence the check of four
    // words and one 16-bit value.
    WriteWords(source, {0x00020001, 22050, 88200, 0x00100004, 0x1234});
    EXPECT_EQ(CallThiscall(0x12c770, s, {source, 18}) & 0xFF, 1u);
    const uint32_t block = ReadGuestU32(s + 12);
    EXPECT_EQ(live_blocks[block], 18u);
    EXPECT_EQ(ReadGuestU32(s + 16), 18u);
    EXPECT_EQ(ReadWords(block, 4), ReadWords(source, 4));
    EXPECT_EQ(ReadGuestU16(block + 16), 0x1234);
    EXPECT_TRUE(contiguous_allocs.empty());

    // 40 is more than the 18 held, so the block is replaced and the old one deleted. The 50 below
    // exceeds the capacity again, so the failing allocation is reached.
    EXPECT_EQ(CallThiscall(0x12c770, s, {source, 40}) & 0xFF, 1u);
    EXPECT_EQ(deleted, std::vector<uint32_t>{block});
    fail_new = true;
    EXPECT_EQ(CallThiscall(0x12c770, s, {source, 50}) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(s + 12), 0u);
    EXPECT_EQ(ReadGuestU32(s + 16), 50u);
}

TEST_F(SoundSamplesTest, CreatedSamplesJoinTheDeviceListAndFailuresAreDeleted) {
    const uint32_t device = MakeDevice(), data = AllocData(8), format = AllocData(18);
    WriteWords(data, {0x11223344, 0x55667788});
    WriteWords(format, {0x00010001, 0xAC44});
    const uint32_t first = CallThiscall(0x12d0e0, device, {data, 8, format, 18});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ReadGuestU32(first), kSampleVtable);
    EXPECT_EQ(ReadWords(ReadGuestU32(first + 4), 2), ReadWords(data, 2));
    EXPECT_EQ(ReadGuestU32(first + 8), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(first + 12), 2), ReadWords(format, 2));
    EXPECT_EQ(ReadGuestU32(first + 16), 18u);
    EXPECT_EQ(ReadGuestU32(first + 20), 0u);
    EXPECT_EQ(ReadGuestU32(first + 28), 0u);
    EXPECT_EQ(ReadGuestU32(device + 284), first);
    const uint32_t second = CallThiscall(0x12d0e0, device, {data, 8, format, 18});
    // New samples go in at the head, and the second one's link leads to the first.
    EXPECT_EQ(ReadGuestU32(device + 284), second);
    EXPECT_EQ(ReadGuestU32(second + 28), first);

    fail_contiguous = true;  // the data cannot be had: the sample is deleted
    deleted.clear();
    EXPECT_EQ(CallThiscall(0x12d0e0, device, {data, 8, format, 18}), 0u);
    // A single deletion means the record alone: there was no format block to delete yet.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(ReadGuestU32(device + 284), second);
    EXPECT_TRUE(contiguous_freed.empty());  // no block to give back
    fail_contiguous = false;

    // Contiguous memory works again here, so the 0 comes from the heap's failure.
    fail_new = true;
    EXPECT_EQ(CallThiscall(0x12d0e0, device, {data, 8, format, 18}), 0u);
}

TEST_F(SoundSamplesTest, DestroyUnlinksAndDeletesEvenOutsideTheList) {
    const uint32_t device = MakeDevice();
    const uint32_t a = NewSample(), b = NewSample(), c = NewSample(), stray = NewSample();
    WriteGuestU32(device + 284, a);
    WriteGuestU32(a + 28, b);
    WriteGuestU32(b + 28, c);
    // b is the middle of a, b, c. Its two block addresses are made up and differ, which shows the
    // release routine each one reaches.
    WriteGuestU32(b + 4, 0xE1000);
    WriteGuestU32(b + 12, 0xF2000);
    CallThiscall(0x12c2d0, device, {b});
    EXPECT_EQ(ReadGuestU32(a + 28), c);
    // The format block is deleted before the record; the data block goes back through the
    // contiguous free instead.
    EXPECT_EQ(deleted, (std::vector<uint32_t>{0xF2000, b}));
    EXPECT_EQ(contiguous_freed, std::vector<uint32_t>{0xE1000});
    EXPECT_EQ(ReadGuestU32(b + 4), 0u);
    EXPECT_EQ(ReadGuestU32(b + 12), 0u);

    // Removing the first sample has to move the device's own pointer, not a link in another
    // sample.
    CallThiscall(0x12c2d0, device, {a});
    EXPECT_EQ(ReadGuestU32(device + 284), c);
    deleted.clear();
    // A record that is not on the list changes no link and is deleted all the same.
    CallThiscall(0x12c2d0, device, {stray});
    EXPECT_EQ(deleted, std::vector<uint32_t>{stray});
    EXPECT_EQ(ReadGuestU32(device + 284), c);
    EXPECT_EQ(ReadGuestU32(c + 28), 0u);
    deleted.clear();
    CallThiscall(0x12c2d0, device, {0});
    EXPECT_TRUE(deleted.empty());

    // The deleting destructor without bit 0 keeps the record.
    EXPECT_EQ(CallThiscall(0x12cb30, c, {0}), c);
    EXPECT_TRUE(deleted.empty());
}

}  // namespace TW_TEST_FILE_ID
