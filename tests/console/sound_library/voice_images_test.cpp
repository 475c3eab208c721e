// Voice register images: the format word and processor-voice count, the packed bins, the
// volume words against the attenuation formula evaluated here on random settings, the
// pitch limits, the routing and the listener update over fake memory and reverb routines.
#include <random>

#include "console/audio_processor/internals_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFramesToBytes = 0x1e725e, kFormatWord = 0x1e7281, kImageInit = 0x1e72ab,
                   kApplyFormat = 0x1e7305, kPackBins = 0x1e74a0, kVolumeImage = 0x1e7546, kPitchImage = 0x1e7716,
                   kOutputMode = 0x1e7785, kUpdateListener = 0x1e6b09;
// kSentinel fills registers and words before a call, so that one left alone can't be mistaken for
// one written with 0.
constexpr uint32_t kReg = 0xFE820000, kSentinel = 0x5EE5EE5E;

// Runs the voice and listener routines on bare objects: no constructor is called, a voice is pool
// memory in which Voice() sets the links the routines follow, and each test fills in the settings
// it needs.
class VoiceImagesTest : public DsoundInternalsFixture {
protected:
    uint32_t processor = 0, params = 0;
    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        processor = PoolObject(4096);
        params = PoolObject(64);
        // Free space of the processor's queue, the register voice_objects_fixture.h calls
        // kFreeSpace. Code that sends words waits for enough of it, so at 0 such a call might not
        // return.
        WriteGuestU32(kReg + 0x10, 0x400);
        for (uint32_t r : {0x2F8u, 0x304u}) WriteGuestU32(kReg + r, kSentinel);
    }
    // Links a voice to the common processor and params objects and to a settings object of its
    // own. Because params is common, a write to params + 60 counts for each voice of the test,
    // including those made earlier.
    uint32_t Voice(uint32_t flags, uint32_t count = 1) {
        const uint32_t v = PoolObject(272), settings = PoolObject(320);
        WriteGuestU32(settings + 8, flags);
        WriteGuestU32(v + 12, params);
        WriteGuestU32(v + 128, processor);
        WriteGuestU32(v + 244, settings);
        WriteGuestU32(v + 228, count);
        // The slots differ so that the value left in a register tells which processor voice was
        // written last.
        WriteWords(v + 132, {0x21, 0x22, 0x23});
        return v;
    }
    uint32_t Settings(uint32_t v) { return ReadGuestU32(v + 244); }
};

TEST_F(VoiceImagesTest, TheFormatWordFollowsTheSampleFormatAndChannels) {
    struct Case {
        uint32_t tag, bits, channels, word, count;
    };
    // Channels minus one start at bit 16, bit 27 is set for more than one channel, and the top
    // four bits follow the sample format. Six channels of 32 bits: 0xF0000000, 0x08000000 and 5 <<
    // 16 make 0xF8050000. A processor voice takes two channels, so the count is half the channels
    // rounded up: 6 gives 3, 1 gives 1.
    for (const Case& c : {Case{1, 16, 2, 0x58010000, 1}, Case{1, 8, 1, 0x00000000, 1}, Case{1, 24, 4, 0xE8030000, 2},
                          Case{1, 32, 6, 0xF8050000, 3}, Case{105, 4, 1, 0xA0000000, 1}, Case{1, 12, 1, 0x30000000, 1}}) {
        const uint32_t v = Voice(0, 1);
        // The top 3 must give way to the new format, while 0x0040C3FF has to survive. The 12-bit
        // case expects that same 3.
        WriteGuestU32(v + 148, 0x3040C3FF);  // the other bits stay
        WriteWords(Settings(v) + 12, {c.tag, c.channels, c.bits});
        EXPECT_EQ(CallThiscall(kApplyFormat, v), 0u);
        EXPECT_EQ(ReadGuestU32(v + 148), c.word | 0x0040C3FF) << c.bits << " " << c.channels;
        EXPECT_EQ(ReadGuestU32(v + 228), c.count);
        EXPECT_EQ(CallThiscall(kFormatWord, v, {1}), c.word | 0x0040C3FF | 0x400000);
    }
    EXPECT_EQ(ReadGuestU32(kReg + 0x2F8), kSentinel);  // none was on the processor
}

TEST_F(VoiceImagesTest, AVoiceOnTheProcessorKeepsItsCountAndSendsItsFormatWords) {
    const uint32_t v = Voice(0, 3);
    // Bit 0 of the state at + 144 means the voice holds its slots, so its count of 3 can no longer
    // change.
    WriteGuestU32(v + 144, 1);
    WriteWords(Settings(v) + 12, {1, 2, 16});
    // Stereo needs one processor voice, not the three held: the call fails and leaves count,
    // format word and registers as they were.
    EXPECT_EQ(CallThiscall(kApplyFormat, v), 0x88780032u);
    EXPECT_EQ(ReadGuestU32(v + 228), 3u);
    EXPECT_EQ(ReadGuestU32(v + 148), 0u);
    EXPECT_EQ(ReadGuestU32(kReg + 0x2F8), kSentinel);
    // Five channels need three processor voices, which matches the count, so this format is
    // accepted.
    WriteWords(Settings(v) + 12, {1, 5, 16});
    EXPECT_EQ(CallThiscall(kApplyFormat, v), 0u);
    EXPECT_EQ(ReadGuestU32(kReg + 0x2F8), 0x23u);  // the last processor voice last
    // 0x50000000 for 16 bits, 0x08000000 for several channels, 4 << 16 for five channels, and bit
    // 22 as in the format word asked for with 1.
    EXPECT_EQ(ReadGuestU32(kReg + 0x304), 0x58440000u);
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(VoiceImagesTest, FramesToBytesAndOutputVoice) {
    const uint32_t v = Voice(0);
    // Tag 105 is counted in blocks of 64 frames: 128 frames are 2 blocks of 36 bytes, 72 in all.
    // The plain format below multiplies frames by the block size, 10 * 4.
    WriteWords(Settings(v) + 12, {105, 1, 4, 0, 36});
    EXPECT_EQ(CallThiscall(kFramesToBytes, v, {128}), 72u);
    WriteWords(Settings(v) + 12, {1, 2, 16, 0, 4});
    EXPECT_EQ(CallThiscall(kFramesToBytes, v, {10}), 40u);
    // Settings + 208 is still 0, so there is no output voice and the result is 0. Once set, it
    // points to an object whose + 32 holds the voice.
    EXPECT_EQ(CallThiscall(0x1e7296, v), 0u);
    const uint32_t out = AllocData(64);
    WriteGuestU32(out + 32, 0xCAFE0);
    WriteGuestU32(Settings(v) + 208, out);
    EXPECT_EQ(CallThiscall(0x1e7296, v), 0xCAFE0u);
}

TEST_F(VoiceImagesTest, BinsPackFiveBitsEachAndKeepTheFormatWordsHighBits) {
    const uint32_t v = Voice(0);
    const uint32_t bins[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Adding 16 sets the top bit of each five-bit field, so a field cut to four bits would show.
    for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(Settings(v) + 48 + 4 * k, bins[k] + 16);
    const uint32_t w = AllocData(8);
    // A count of 12 must give the same words as 8, since there are eight fields. Counts 7 and 2
    // leave the fields past them 0.
    for (uint32_t n : {8u, 12u, 7u, 2u}) {
        WriteGuestU32(Settings(v) + 44, n);
        WriteWords(w, {0xFFFFFFFF, 0xFFFFFFFF});
        CallThiscall(kPackBins, v, {w, w + 4});
        uint32_t w1 = 0, w2 = 0xFC00;
        // The first word holds six bins and is rewritten whole, bits 15 and 31 staying 0. The
        // second takes two more in its low ten bits and keeps the rest: with 7 bins its low half
        // is 0xFC00 | 23 = 0xFC17.
        const uint32_t shift[8] = {0, 5, 10, 16, 21, 26, 0, 5};
        for (uint32_t k = 0; k < std::min(n, 8u); ++k) (k < 6 ? w1 : w2) |= (bins[k] + 16) << shift[k];
        EXPECT_EQ(ReadGuestU32(w), w1) << n;
        EXPECT_EQ(ReadGuestU32(w + 4), 0xFFFF0000u | w2) << n;
    }
}

TEST_F(VoiceImagesTest, VolumeWordsMatchTheAttenuationFormula) {
    // The fixed seed gives the same settings on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(91);
    // From round 40 on, volumes and levels anywhere in 32 bits: the sums wrap as 32-bit
    // registers do.
    for (int round = 0; round < 80; ++round) {
        const bool wide = round >= 40;
        const uint32_t count = 1 + rng() % 3, flags = (rng() & 1) ? 0x10 : 0;
        const uint32_t v = Voice(flags, count), s = Settings(v);
        WriteGuestU32(params + 60, rng() % 3);
        const uint32_t bins = rng() % 9;
        WriteGuestU32(s + 44, bins);
        WriteGuestU32(s + 36, wide ? rng() : static_cast<uint32_t>(-static_cast<int32_t>(rng() % 3000)));
        for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(s + 48 + 4 * k, rng() % 12);
        // Bins are drawn from 0 to 11, so all twelve levels need a value.
        for (uint32_t b = 0; b < 12; ++b)
            WriteGuestU32(s + 80 + 4 * b, wide ? rng() : static_cast<uint32_t>(-static_cast<int32_t>(rng() % 5000)));
        // The narrow range, -3000 to 999, gives sums on both sides of 0, which exercises the cut
        // to 0 in negative_or_0.
        for (uint32_t off : {64u, 68u, 72u, 76u, 104u, 112u})
            WriteGuestU32(v + off, wide ? rng() : static_cast<uint32_t>(static_cast<int32_t>(rng() % 4000) - 3000));
        const uint32_t out = AllocData(36);
        CallThiscall(kVolumeImage, v, {out});
        // The reference, in 32-bit registers.
        const bool on = flags != 0 && ReadGuestU32(params + 60) != 2;
        auto at = [&](uint32_t off) { return ReadGuestU32(v + off); };
        auto negative_or_0 = [](uint32_t x) { return static_cast<int32_t>(x) < 0 ? x : 0u; };
        // base itself is not cut at 0, unlike the three sums made from it. A positive base can
        // therefore lower the attenuation of bins 0 to 5 and 11.
        const uint32_t base = on ? at(68) + at(64) : 0;
        const uint32_t tb = on ? negative_or_0(base + at(104) + at(72)) : 0;
        const uint32_t tc = on ? negative_or_0(base + at(104) + at(76)) : 0;
        const uint32_t td = on ? negative_or_0(base + at(112)) : 0;
        // The bins are shared out evenly and a remainder is dropped: 7 bins over 3 voices give 2
        // each, and entry 6 stays at 4095 everywhere. With fewer bins than voices, per is 0 and
        // every entry is 4095.
        const uint32_t per = bins / count;
        for (uint32_t d = 0; d < count; ++d) {
            uint32_t lv[8];
            for (uint32_t k = 0; k < 8; ++k) {
                if (k < d * per || k >= (d + 1) * per) {
                    lv[k] = 4095;
                    continue;
                }
                const uint32_t b = ReadGuestU32(s + 48 + 4 * k);
                // Levels are negative, so they are subtracted to give an attenuation: level -500
                // and volume -1000 give 1500, and a base of -200 makes it 1700.
                uint32_t a = 0u - ReadGuestU32(s + 80 + 4 * b) - ReadGuestU32(s + 36);
                if (on) a -= (b <= 5 || b > 10) ? base : b <= 7 ? tb : b <= 9 ? tc : td;
                // 100 units become 64 steps: 1700 gives 1088. The product wraps in 32 bits before
                // the division, and the unsigned minimum turns a negative attenuation, a huge
                // number here, into a large value or 4095.
                lv[k] = std::min<uint32_t>(4095, a * 64 / 100);
            }
            // Each word holds two 12-bit levels, at bits 4 and 20. Levels 6 and 7 have no word of
            // their own and are spread by nibbles over the three words: 0xABC puts C in word 0, B
            // in word 1 and A in word 2. The output is grouped by word, then by processor voice.
            for (uint32_t w = 0; w < 3; ++w)
                EXPECT_EQ(ReadGuestU32(out + 12 * w + 4 * d), ((lv[6] >> 4 * w) & 15) | lv[2 * w] << 4 |
                                                                  ((lv[7] >> 4 * w) & 15) << 16 | lv[2 * w + 1] << 20)
                    << round << " " << d << " " << w;
        }
    }
}

TEST_F(VoiceImagesTest, PitchAddsTheOutputVoiceAndIsLimited) {
    struct Case {
        uint32_t flags, mode;
        int32_t own, offset, output, output_offset, word;
    };
    const uint32_t o = Voice(0x10), out_settings = AllocData(64);
    // The output voice's pitch is taken through its pointer at + 256, not through the settings at
    // + 244. Its own offset at + 80 is added too: 100 + 1000 + 7 = 1107.
    WriteGuestU32(o + 256, out_settings);
    WriteGuestU32(o + 80, 7);
    // The sum wraps first and is limited to -32767..8191 afterwards: INT32_MAX + 1 becomes
    // INT32_MIN and ends at -32767. The offset at + 80 needs flag 0x10 and a mode other than 2,
    // and flag 0x80000 forces 0.
    for (const Case& c : {Case{0, 0, 9000, 5, 0, 0, 8191}, Case{0, 0, -40000, 0, 0, 0, -32767},
                          Case{0x10, 0, 100, 20, 0, 0, 120}, Case{0x10, 2, 100, 20, 0, 0, 100},
                          Case{0, 0, 100, 0, 1000, 7, 1107}, Case{0x80000, 0, 100, 0, 0, 0, 0},
                          // Sums that wrap in 32 bits: past the top to the bottom and back.
                          Case{0x10, 0, INT32_MAX, 1, 0, 0, -32767}, Case{0x10, 0, INT32_MIN, -1, 0, 0, 8191},
                          Case{0, 0, INT32_MIN, 0, -1000, 7, 8191}}) {
        const uint32_t v = Voice(c.flags);
        WriteGuestU32(params + 60, c.mode);
        WriteGuestU32(Settings(v) + 32, static_cast<uint32_t>(c.own));
        WriteGuestU32(v + 80, static_cast<uint32_t>(c.offset));
        if (c.output != 0) {
            const uint32_t holder = AllocData(64);
            WriteGuestU32(holder + 32, o);
            WriteGuestU32(Settings(v) + 208, holder);
            WriteGuestU32(out_settings + 32, static_cast<uint32_t>(c.output));
        }
        const uint32_t w = AllocData(4);
        CallThiscall(kPitchImage, v, {w});
        // The pitch sits in the high half and the low half is 0, so -32767 is stored as
        // 0x80010000.
        EXPECT_EQ(ReadGuestU32(w), static_cast<uint32_t>(c.word) << 16) << c.own;
    }
}

TEST_F(VoiceImagesTest, RoutingFollowsTheOutputVoiceOrTheVoiceKind) {
    const uint32_t head = processor + 1748, first = Voice(0), o = Voice(0), holder = AllocData(64);
    // A circular list threaded through + 204 of each voice: head, first, o, and back to head. The
    // links point at the + 204 field, not at the start of the voice.
    WriteWords(head, {first + 204, o + 204});
    WriteWords(first + 204, {o + 204, head});
    WriteWords(o + 204, {head, first + 204});
    WriteGuestU32(holder + 32, o);
    const uint32_t words = AllocData(8);
    auto mode = [&](uint32_t v) {
        WriteWords(words, {kSentinel, kSentinel});
        CallThiscall(kOutputMode, v, {words, words + 4});
        return ReadWords(words, 2);
    };
    const uint32_t v = Voice(0);
    WriteGuestU32(Settings(v) + 208, holder);
    // A voice with an output voice gets mode 2 and the voice just before that output voice in the
    // list.
    EXPECT_EQ(mode(v), (std::vector<uint32_t>{2, first}));
    WriteGuestU32(holder + 32, first);  // the output voice first in the list: no voice to follow
    EXPECT_EQ(mode(v), (std::vector<uint32_t>{2, 0}));
    // With no output voice the flags decide, and 0x2000 wins over 0x10: 0x2010 gives 2, not 1.
    for (auto [flags, want] : {std::pair{0u, 0u}, std::pair{0x10u, 1u}, std::pair{0x2010u, 2u}, std::pair{0x80000u, 2u}})
        EXPECT_EQ(mode(Voice(flags)), (std::vector<uint32_t>{want, 0})) << flags;
}

TEST_F(VoiceImagesTest, ImageInitSetsTheConfigurationBitsAndCountsVoices) {
    const uint32_t table = AllocData(32);
    uint32_t counted = 0;
    // Stands in for the voice's own routine at table + 16. It notes which voice it was called on,
    // and its 0x1234 must come back as the result of the image set-up.
    WriteGuestU32(table + 16, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      counted = c->ecx;
                      return 0x1234u;
                  })));
    struct Case {
        uint32_t flags, first, image_lo, image_hi, result, count;
    };
    // With flag 0x2000 the count drops from 5 to 1, the table routine is not called and the result
    // is 0. The other cases call it and keep the 5.
    for (const Case& c : {Case{0, 1, 0x0100E000, 0x800000, 0x1234, 5}, Case{0x2000, 0, 0x043F0000, 0x800000, 0, 1},
                          Case{0x80000, 0, 0, 0x800000, 0x1234, 5}}) {
        const uint32_t v = Voice(c.flags, 5);
        WriteGuestU32(v, table);
        counted = 0;
        EXPECT_EQ(CallThiscall(kImageInit, v, {c.first}), c.result);
        EXPECT_EQ(ReadGuestU32(v + 148), c.image_lo) << c.flags;
        EXPECT_EQ(ReadGuestU32(v + 152), c.image_hi);
        EXPECT_EQ(ReadGuestU32(v + 228), c.count);
        EXPECT_EQ(counted, c.result == 0 ? 0 : v);
    }
}

TEST_F(VoiceImagesTest, TheListenerUpdateWritesTheReverbOnlyWhenItChanged) {
    const uint32_t listener = AllocData(256), memory = AllocData(64);
    WriteGuestU32(processor + 12, listener);
    WriteGuestU32(processor + 16, memory);
    std::vector<std::string> calls;
    int32_t read_result = 0;
    // Writes each call as text, with addresses inside the processor object shown as offsets from
    // it, so expectations don't depend on where the pool put it. read_result is captured by
    // reference, so later rounds can change what the read returns.
    auto record = [&](const char* name, int args, uint32_t result) {
        return Stdcall(args, [&, name, result](GuestContext* c, const std::vector<uint32_t>& a) {
            std::string s = name;
            s += "@" + std::to_string(c->ecx - processor);
            for (uint32_t x : a) s += " " + std::to_string(x >= processor && x < processor + 4096 ? x - processor : x);
            calls.push_back(s);
            return std::string(name) == "read" ? static_cast<uint32_t>(read_result) : result;
        });
    };
    Fake(0x1e5d73, record("context", 1, 0));
    Fake(0x1e6558, record("read", 4, 0));
    Fake(0x1eb5d2, record("prepare", 0, 0));
    Fake(0x1eba91, record("compute", 0, 0));
    Fake(0x1e64af, record("write", 5, 0));
    Fake(0x1e6274, record("commit", 1, 1));
    WriteGuestU32(memory, 0);  // the memory object is passed as this: shown relative to the processor
    WriteGuestU32(listener + 12, 3);
    WriteGuestU32(listener + 132, 0x126);
    WriteGuestU8(processor + 124, 0x10);
    CallThiscall(kUpdateListener, processor);
    // The memory object lies outside the processor object. The same unsigned subtraction is used
    // here as in the fake, so the text matches even when the difference wraps.
    const std::string m = "@" + std::to_string(memory - processor);
    // 294 is the 0x126 stored above. The offsets fit a block read to processor + 108: its offset
    // 16 is 124 and its offset 280 is 388. The read has to come before the compute, and the commit
    // after both writes.
    EXPECT_EQ(calls, (std::vector<std::string>{"context@84 294", "read" + m + " 3 0 108 280", "prepare@104", "compute@104",
                                               "write" + m + " 3 16 124 4 1", "write" + m + " 3 280 388 264 1",
                                               "commit" + m + " 0"}));
    EXPECT_EQ(ReadGuestU8(processor + 124), 0x14);
    // Three ways to end early: bit 0x100 clear or location 0xFFFFFFFF leaves just the context
    // call, and a failing read stops after the read, with nothing computed or written.
    for (auto [dirty, location, result] : {std::tuple{0x26u, 3u, 0}, std::tuple{0x100u, 0xFFFFFFFFu, 0},
                                           std::tuple{0x100u, 3u, int32_t(0x80004005)}}) {
        calls.clear();
        read_result = result;
        WriteGuestU32(listener + 12, location);
        WriteGuestU32(listener + 132, dirty);
        CallThiscall(kUpdateListener, processor);
        EXPECT_EQ(calls.size(), result != 0 ? 2u : 1u) << dirty;
    }
}

}  // namespace TW_TEST_FILE_ID
