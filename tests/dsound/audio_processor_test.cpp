// The audio-processor object: voice slots, the interrupt and its deferred service with
// fake kernel and hardware routines and a plain-memory register window.
#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs audio-processor routines at fixed guest addresses on an object the fixture lays out word by
// word, then reads back the words they changed. SetUp must come first, because it gives the object
// its empty lists and free counts and puts fakes in the kernel slots. Voices made by Voice go
// through allocation and freeing, which share the slot table at processor + 708 and the two free
// counts. The interrupt test follows event bits from the register window to the pending word at
// 1764, then through the deferred service to the voices' table call.
constexpr uint32_t kAlloc = 0x1e67c8, kFree = 0x1e68ca, kInterruptEntry = 0x1e7114, kTakeBits = 0x1e6a07,
                   kServiceEntry = 0x1e6f21, kRouting = 0x1e6d06, kOutputMode = 0x1e6ccf;
constexpr uint32_t kQueueDpc = 0x22956c, kSynchronize = 0x2295a8, kStall = 0x229554;

class AudioProcessorTest : public DsoundInternalsFixture {
protected:
    uint32_t processor = 0, listener = 0, voice_table = 0;
    std::vector<uint32_t> resent;

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        processor = AllocData(4096);
        listener = AllocData(512);
        WriteGuestU32(processor + 12, listener);
        // A list head is two words, and an empty list is one whose words both hold the head's own
        // address. Zeroed heads would send a list walk to address 0.
        for (uint32_t h : {1732u, 1740u, 1748u, 1756u, 1876u}) WriteWords(processor + h, {processor + h, processor + h});
        // The count at 652 is for slots 64 to 255 (192 of them), the one at 654 for slots 0 to 63.
        WriteGuestU16(processor + 652, 192);
        WriteGuestU16(processor + 654, 64);
        KernelSlot(kQueueDpc, 3);
        KernelSlot(kStall, 1);
        // Does the move itself instead of calling the routine passed in: word 1764 is cleared and
        // its bits are ORed into 1772, so bits already collected there survive.
        KernelSlot(kSynchronize, 3, [this](const std::vector<uint32_t>& a) {  // runs the routine on the context
            const uint32_t old = ReadGuestU32(a[2] + 1764);
            WriteGuestU32(a[2] + 1764, 0);
            WriteGuestU32(a[2] + 1772, ReadGuestU32(a[2] + 1772) | old);
            return 1u;
        });
        Fake(0x1ea8b5, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        WriteGuestU32(0x1ee828, AllocData(4));
        voice_table = AllocData(32);
        // Byte 20 is the sixth table entry. The call has no stack arguments and carries the object
        // in ecx, so resent lists voice addresses in call order.
        WriteGuestU32(voice_table + 20, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          resent.push_back(c->ecx);
                          return 0u;
                      })));
    }
    // Builds a voice with its slot count at 228 and its slot words from 132, where 0xFFFFFFFF
    // means unused. The flags sit in a separate settings block; 0x10 makes allocation start in the
    // low range.
    uint32_t Voice(uint32_t count, uint32_t flags) {
        const uint32_t v = AllocData(256), settings = AllocData(64);
        WriteGuestU32(v, voice_table);
        WriteGuestU32(settings + 8, flags);
        WriteGuestU32(v + 244, settings);
        WriteGuestU32(v + 228, count);
        WriteWords(v + 132, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        return v;
    }
    std::vector<uint32_t> Free() { return {ReadGuestU16(processor + 652), ReadGuestU16(processor + 654)}; }
};

TEST_F(AudioProcessorTest, VoicesTakeTheLowestFreeSlotsOfTheirRange) {
    const uint32_t flat = Voice(2, 0), spatial = Voice(1, 0x10);
    EXPECT_EQ(CallThiscall(kAlloc, processor, {flat}), 0u);
    EXPECT_EQ(ReadWords(flat + 132, 3), (std::vector<uint32_t>{64, 65, 0xFFFFFFFF}));
    EXPECT_EQ(CallThiscall(kAlloc, processor, {spatial}), 0u);
    EXPECT_EQ(ReadGuestU32(spatial + 132), 0u);
    // The table holds one voice address per slot, so slot 65 is at 708 + 260 = 968.
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 65), flat);
    EXPECT_EQ(ReadGuestU32(processor + 708), spatial);
    EXPECT_EQ(Free(), (std::vector<uint32_t>{190, 63}));
    CallThiscall(kFree, processor, {flat});
    CallThiscall(kFree, processor, {spatial});
    EXPECT_EQ(Free(), (std::vector<uint32_t>{192, 64}));
    EXPECT_EQ(ReadWords(flat + 132, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 64), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 704), 0u);
    // The fixture's raise and lower fakes write the level byte, so a raise without its matching
    // lower would leave it above 0 here.
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, AVoiceTakesLowSlotsWhenTheHighOnesRunOutOrFailsWithoutChange) {
    for (uint32_t s = 64; s < 255; ++s) WriteGuestU32(processor + 708 + 4 * s, 0xF111ED);  // only 255 free
    WriteGuestU16(processor + 652, 1);
    // Slot 0 is filled but the low count stays at 64, so the two low slots taken below bring it to
    // 62, and the search has to skip to slot 1.
    WriteGuestU32(processor + 708 + 4 * 0, 0xF111ED);
    const uint32_t v = Voice(3, 0);
    EXPECT_EQ(CallThiscall(kAlloc, processor, {v}), 0u);
    EXPECT_EQ(ReadWords(v + 132, 3), (std::vector<uint32_t>{255, 1, 2}));
    EXPECT_EQ(Free(), (std::vector<uint32_t>{0, 62}));
    // Three slots are wanted with 0 high and 2 low ones free, so the call must fail before it
    // writes a slot word or changes a count.
    WriteGuestU16(processor + 654, 2);
    const uint32_t w = Voice(3, 0x10);
    EXPECT_EQ(CallThiscall(kAlloc, processor, {w}), 0x88780032u);
    EXPECT_EQ(Free(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(ReadGuestU32(w + 132), 0xFFFFFFFFu);
}

TEST_F(AudioProcessorTest, FreeingClearsEachSlotWordAsItIsAndStopsAtTheFirstUnused) {
    // Slot words are whole numbers: 300 clears table entry 300 (not 300 & 0xFF) and counts
    // as a high slot; the -1 after it ends the walk before the last word.
    const uint32_t v = Voice(4, 0);
    WriteWords(v + 132, {300, 5, 0xFFFFFFFF, 70});
    // Entry 44 is where 300 would land if cut to a byte (300 - 256), so its tag must survive.
    // Entry 255 ends at byte 1732, where the first list head starts; entry 300 is at 1908, past
    // the table proper.
    for (uint32_t s : {300u, 44u, 5u, 70u}) WriteGuestU32(processor + 708 + 4 * s, 0xC0DE0000 + s);
    WriteGuestU16(processor + 652, 10);
    WriteGuestU16(processor + 654, 20);
    CallThiscall(kFree, processor, {v});
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 300), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 44), 0xC0DE0000u + 44);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 5), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 70), 0xC0DE0000u + 70);
    EXPECT_EQ(ReadWords(v + 132, 4), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 70}));
    // Slot 300 raises the high count from 10 to 11 and slot 5 the low count from 20 to 21; 70 is
    // not reached.
    EXPECT_EQ(Free(), (std::vector<uint32_t>{11, 21}));
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, TheInterruptCollectsItsBitsAndTheServiceResendsOnce) {
    WriteGuestU32(0xFE801000, 0x40);  // not the processor's: not acknowledged
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee798, processor}), 0u);
    EXPECT_EQ(ReadGuestU32(0xFE801000), 0x40u);
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0u);
    // Bit 0 is what marks the interrupt as the processor's: 0x40 alone returned 0, while 0x41
    // returns 1 and is stored whole.
    WriteGuestU32(0xFE801000, 0x41);
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee798, processor}), 1u);
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0x41u);
    ASSERT_EQ(CallsTo(kQueueDpc).size(), 1u);
    EXPECT_EQ(CallsTo(kQueueDpc)[0].args, (std::vector<uint32_t>{processor + 1780, 0, 0}));
    const uint32_t a = Voice(1, 0), b = Voice(1, 0), c = Voice(1, 0);
    // Links each voice as the sole member of one list. The node is at byte 204 of the voice for
    // heads 1732 and 1748 but at 212 for 1756, so the service must subtract a different offset to
    // get back to the voice.
    for (auto [v, head, entry] : {std::tuple{a, 1732u, 204u}, std::tuple{b, 1748u, 204u}, std::tuple{c, 1756u, 212u}}) {
        WriteWords(v + entry, {processor + head, processor + head});
        WriteWords(processor + head, {v + entry, v + entry});
    }
    CallStdcall(kServiceEntry, {processor + 1780, processor, 0, 0});
    EXPECT_EQ(resent, (std::vector<uint32_t>{a, b, c}));
    EXPECT_EQ(ReadGuestU32(processor + 1772), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 1756), processor + 1756);
    EXPECT_EQ(CallsTo(kStall).size(), 100u);  // the echo never came: the handshake gives up
    EXPECT_EQ(ReadGuestU32(processor + 704), 0u);
    WriteGuestU32(processor + 1764, 0x9);
    WriteGuestU32(processor + 1772, 0x40);
    // The result is a byte in al, so the upper bits of eax are masked off. The new bits join the
    // old ones: 0x9 | 0x40 = 0x49.
    EXPECT_EQ(CallStdcall(kTakeBits, {processor}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 1772), 0x49u);
}

TEST_F(AudioProcessorTest, OutputModeAndRoutingKeepTheirLowThreeBits) {
    WriteGuestU32(0xFE820010, 4);
    for (uint32_t n = 0; n < 32; ++n) WriteGuestU32(listener + 136 + 4 * n, 0xA0 + n);
    EXPECT_EQ(CallThiscall(kOutputMode, processor, {0x1F}), 0u);
    EXPECT_EQ(ReadGuestU32(0xFE820280), 7u);
    for (uint32_t n : {0u, 5u, 31u}) {
        EXPECT_EQ(CallThiscall(kRouting, processor, {n}), 0u);
        // For n = 5 the listener word is 0xA5 and the register gets 5; for n = 31 it is 0xBF and
        // gives 7. Register 31 is at 0xFE82027C, right before the output mode word.
        EXPECT_EQ(ReadGuestU32(0xFE820200 + 4 * n), (0xA0 + n) & 7);
    }
    EXPECT_EQ(Irql(), 0u);
}

}  // namespace TW_TEST_FILE_ID
