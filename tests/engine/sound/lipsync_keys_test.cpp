// Lip-sync key tracks: generation from WAVE data built here (through the real WAVE parser)
// and at random, and the track's advance, each against the steps evaluated here on a
// scripted random source; the key arrays' and objects' stored forms through a stream
// archive; the objects' lifetimes; the console command, output and update routines.
#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>

#include "runtime/kit/kit.h"
#include "runtime/kit/markers.h"
#include "support/engine_fakes.h"

// Names the routine at 0x827f0, so that the tests below can use
// guest::replaced::console_output_forward as its address.
GUEST_REPLACED_EXTERN(0x827f0, console_output_forward);

namespace TW_TEST_FILE_ID {

// Guest constants, each with its own value.
constexpr uint32_t kK0 = 0x22a038, kD0 = 0x237e68, kK1 = 0x23d298, kD20 = 0x245020, kD18 = 0x245018,
                   kD10 = 0x245010, kD08 = 0x245008, kH = 0x2311c8, kF = 0x245000, kUnchanged = 0x23120c;
// These values are sums of a few powers of two, so they are exact in both float and double. A draw
// of 0.4375f therefore really equals kHValue, and the tests can land exactly on a boundary.
constexpr float kK0Value = 0.0390625f, kK1Value = 1.0625f, kFValue = 7.5f, kUnchangedValue = 2.75f;
constexpr double kD0Value = 0.046875, kD20Value = 0.21875, kD18Value = 0.90625, kD10Value = 0.78125,
                 kD08Value = 0.59375, kHValue = 0.4375;
constexpr uint32_t kLazySwitch = 0x2c5158, kLogDevice = 0x296190;
constexpr uint32_t kFormatAText = 0x244f8c, kFormatBText = 0x244f6c, kFormatCText = 0x244f64, kFormatDText = 0x244fec;
// Name indices that the faked name lookup returns for the format texts. kFormatWave matches none
// of them, which makes a sound with it take the path that parses its samples.
constexpr uint32_t kFormatA = 0x511, kFormatB = 0x522, kFormatD = 0x544, kFormatWave = 0x5EE;
constexpr uint32_t kKeyLazyVtable = 0x245124, kTrackVtable = 0x245230, kLipSyncVtable = 0x2452b0,
                   kLazyBaseVtable = 0x23e8f0;
// Routines.
constexpr uint32_t kAppend = 0x80690, kAdvance = 0x80700, kGenerate = 0x808d0, kKeysDestruct = 0x80ee0,
                   kKeysSerialize = 0x80f90, kLazyUnload = 0x81820, kLazySerialize = 0x818c0,
                   kLazyDestruct = 0x81be0, kLazyLoad = 0x81c80, kTrackSerialize = 0x81ee0,
                   kLipSyncSerialize = 0x82110, kTrackInternal = 0x82270, kTrackBody = 0x81e20,
                   kTrackDelete = 0x82280, kTrackDestruct = 0x822a0, kLipSyncInternal = 0x82300,
                   kLipSyncDelete = 0x82310, kLipSyncDestruct = 0x82340, kSwitchCommand = 0x82710,
                   kForwardUpdate = 0x82880;

// Comparing floats by their bits separates 0.0 from -0.0 and lets equal NaN patterns match, which
// == on floats would not do.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float FloatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// One track key. In guest memory it takes 16 bytes: start, end, shape and a fourth word that the
// Keys helper expects to be 0.
struct Key {
    float start, end;
    uint32_t shape;
    bool operator==(const Key& o) const {
        return Bits(start) == Bits(o.start) && Bits(end) == Bits(o.end) && shape == o.shape;
    }
};
std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << "{" << k.start << ", " << k.end << ", " << k.shape << "}";
}

// ---- the reference steps ----

struct ScriptedRandom {
    std::deque<float> values;
    float Next() {
        if (values.empty()) {
            ADD_FAILURE() << "random source ran dry";
            // The test has already failed at this point. The 0.5 still moves a random track's time
            // forward by 0.5 / 7.5, so its loop comes to an end.
            return 0.5f;
        }
        const float v = values.front();
        values.pop_front();
        return v;
    }
};

// Takes one draw or two. With a limit of 0.4375, a first draw of 0.5 gives 240 at once; 0.25 asks
// for a second draw, where 0.4375 gives 100 and 0.5 gives 679.
uint32_t RoundShape(ScriptedRandom& r) {
    if (r.Next() > kHValue) return 240;
    return r.Next() <= kHValue ? 100 : 679;
}

// work is the key still open, starting as shape 95 at time 0. Change closes it only when the shape
// differs, so equal neighbours merge into one key, and every key begins where the one before it
// ended.
struct TrackBuilder {
    std::vector<Key> keys;
    Key work{0.0f, 0.0f, 95};
    void Change(uint32_t shape, float t) {
        if (shape == work.shape) return;
        work.end = t;
        keys.push_back(work);
        work.start = t;
        work.shape = shape;
    }
    // The open key is always added, even with no length, so a built track has at least one key:
    // with no changes and t = 0 it is {0, 0, 95}.
    std::vector<Key> Close(float t) {
        work.end = t;
        keys.push_back(work);
        return keys;
    }
};

std::vector<Key> ReferenceSampleKeys(const std::vector<int16_t>& samples, uint32_t rate, ScriptedRandom& r) {
    TrackBuilder b;
    float last = 0.0f, t = 0.0f;
    for (uint32_t i = 0; i < samples.size(); ++i) {
        const int16_t s = samples[i];
        // The magnitude is cut to 16 bits before it is widened. For -32768 the negated value wraps
        // back to -32768 and becomes 0xFFFF8000, so the lowest sample counts as very loud instead
        // of falling through the thresholds.
        const uint32_t m = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(s < 0 ? -s : s)));
        // The time of sample i is 2 * i / rate, worked out in double and then rounded to float. At
        // a rate of 16, sample 1 is at 0.125 s and sample 3 at 0.375 s.
        t = static_cast<float>(static_cast<double>(2u * i) / static_cast<double>(rate));
        // A sample is looked at only when at least 0.1f seconds have passed since the last one
        // looked at; samples in between are ignored however loud they are. The first sample is
        // never looked at, since its distance is 0.
        if (static_cast<double>(t) - static_cast<double>(last) >= static_cast<double>(0.1f)) {
            // Up to 512 is rest (95), 513 to 768 goes to RoundShape, 769 to 1024 gives 111, 1025
            // to 1536 gives 652 and anything above gives 593. Only the second band takes random
            // draws.
            const uint32_t shape = m > 1536 ? 593 : m > 1024 ? 652 : m > 768 ? 111 : m <= 512 ? 95 : RoundShape(r);
            b.Change(shape, t);
            last = t;
        }
    }
    return b.Close(t);
}

std::vector<Key> ReferenceRandomKeys(float length, ScriptedRandom& r) {
    // A length of K0 or less gives no keys at all, unlike a sample track without samples, which
    // still has its rest key.
    if (length <= kK0Value) return {};
    TrackBuilder b;
    float t = 0.0f;
    while (t < length) {
        const double x = r.Next();
        // A draw of 0.21875 or less leaves the current shape running. Above that the bands are 95
        // up to 0.4375, RoundShape up to 0.59375, 111 up to 0.78125, 652 up to 0.90625 and 593
        // beyond, so one step can take two, three or four draws.
        if (x > kD20Value) {
            const uint32_t shape = x > kD18Value   ? 593
                                   : x > kD10Value ? 652
                                   : x > kD08Value ? 111
                                   : x <= kHValue  ? 95
                                                   : RoundShape(r);
            b.Change(shape, t);
        }
        // Time moves by a draw divided by 7.5, so at most about 0.133 s a step. The sum is formed
        // in double and rounded to float once; rounding at another point would change the last
        // bits that the tests compare.
        t = static_cast<float>(t + static_cast<double>(r.Next()) / static_cast<double>(kFValue));
    }
    // The last step usually overshoots the length, so the closing time is cut back to it.
    return b.Close(t > length ? length : t);
}

// float_clamp: lo when v < lo, v when v < hi, else hi (so a NaN gives hi).
float Clamp(float v, float lo, float hi) { return v < lo ? lo : v < hi ? v : hi; }

// The playback fields of a lip-sync sound: index at +136, elapsed at +140, weight at +144, the
// delay at +180 and the key array at +124. The fallback key lies at +148.
struct Playback {
    float delay, elapsed, weight;
    uint32_t index;
    std::vector<Key> keys;
    Key fallback;
};

// The advance's steps; returns whether the key changed.
bool ReferenceAdvance(Playback& p, float step, float blend) {
    const uint32_t prev = p.index;
    // The delay is counted down first and tested again afterwards. When a step takes it to K0 or
    // below, playback begins in the same call, and the whole step is also added to the elapsed
    // time.
    if (p.delay > kK0Value) p.delay = static_cast<float>(static_cast<double>(p.delay) - step);
    if (p.keys.empty() || p.delay > kK0Value) return false;
    p.elapsed = static_cast<float>(static_cast<double>(p.elapsed) + step);
    // Written as a negation so that a NaN blend counts as no blend. Without blending the weight
    // goes straight to 1, which also avoids dividing by a blend near 0.
    const bool no_blend = !(blend > kD0Value);
    p.weight = no_blend ? 1.0f : Clamp(static_cast<float>(static_cast<double>(p.weight) + double(step) / blend), 0, 1);
    while (p.index < p.keys.size()) {
        const Key& k = p.keys[p.index];
        // A key is left when elapsed + blend passes its end divided by 1.0625, so the change comes
        // ahead of the key's end. With an end of 1.0625 and a blend of 0.125, an elapsed time of
        // 0.9 is enough, as 1.025 > 1. Keys without length are skipped as well; one call can pass
        // several keys.
        if (double(p.elapsed) + blend > double(k.end) / kK1Value || double(k.end) <= double(k.start)) {
            ++p.index;
        } else {
            break;
        }
    }
    if (p.index == prev) return false;
    // A new key starts its own blend: the weight accumulated above is dropped and restarted from
    // this one step. An index that has moved past the last key also counts as a change, but only
    // in the call that gets there.
    p.weight = no_blend ? 1.0f : Clamp(static_cast<float>(double(step) / blend), 0, 1);
    return true;
}

// A RIFF WAVE image of 16-bit mono samples; `claimed` bytes in the data chunk's size.
std::vector<uint8_t> Wave(uint32_t rate, const std::vector<int16_t>& samples, uint32_t claimed) {
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { w.push_back(static_cast<uint8_t>(v)); w.push_back(static_cast<uint8_t>(v >> 8)); };
    auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
    tag("RIFF"); u32(36 + claimed); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    tag("data"); u32(claimed);
    for (int16_t s : samples) u16(static_cast<uint16_t>(s));
    return w;
}

// The base of the fixtures below. It writes the constants, fakes the callees of the key routines
// and keeps one object, self, whose field offsets the tests use directly.
struct LipSyncTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kK0, kK0Value);
        WriteDouble(kD0, kD0Value);
        WriteFloat(kK1, kK1Value);
        WriteDouble(kD20, kD20Value);
        WriteDouble(kD18, kD18Value);
        WriteDouble(kD10, kD10Value);
        WriteDouble(kD08, kD08Value);
        WriteDouble(kH, kHValue);
        WriteFloat(kF, kFValue);
        WriteFloat(kUnchanged, kUnchangedValue);
        WriteWideText(kFormatAText, u"FormatA");
        WriteWideText(kFormatBText, u"FormatB");
        WriteWideText(kFormatCText, u"FC");
        WriteWideText(kFormatDText, u"FormatD");
        // The key lazy array's load virtual is its own load.
        WriteWords(kKeyLazyVtable, {kLazyLoad});
        // The faked name lookup: the slot is in ecx and the text is the first stack argument.
        // Unknown texts give 0x5FF, so a sound never matches a format by accident. Adding 12 to
        // esp drops the return address and two arguments.
        Fake(0x33280, [this](GuestContext* c) {
            const uint32_t slot = c->ecx;
            const std::u16string t = ReadWideText(ReadGuestU32(c->esp + 4));
            WriteGuestU32(slot, t == u"FormatA" ? kFormatA : t == u"FormatB" ? kFormatB : t == u"FormatD" ? kFormatD : 0x5FF);
            c->eax = slot;
            c->esp += 12;
        });
        // The draw is returned on the x87 stack, so the guest code must pop it. Generate compares
        // the stack top before and after to catch one that is left behind.
        Fake(0x134f0, [this](GuestContext* c) {
            guest::FpuPush(c, random.Next());
            c->esp += 4;
        });
        Fake(0x21e60, [](GuestContext* c) {
            const float v = FloatOf(ReadGuestU32(c->esp + 4)), lo = FloatOf(ReadGuestU32(c->esp + 8)),
                        hi = FloatOf(ReadGuestU32(c->esp + 12));
            guest::FpuPush(c, Clamp(v, lo, hi));
            c->esp += 4;
        });
        // The sound's own routines are the real ones; the plain lazy byte array's load, which
        // the sound's duration runs on its data record, is told here.
        Fake(0x63f80, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back("load bytes:" + std::to_string(c->ecx - self));
                 return 0u;
             }));
        // The arrays' storage: a fresh block of max elements, the kept ones copied.
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t old = ReadGuestU32(c->ecx), count = ReadGuestU32(c->ecx + 4),
                                max = ReadGuestU32(c->ecx + 8);
                 // A capacity read from filler words would ask for a huge block; this check
                 // reports it when it happens.
                 EXPECT_LT(max, 0x10000u);
                 const uint32_t block = ReallocData(old, max * a[0], count * a[0]);
                 WriteGuestU32(c->ecx, block);
                 return 0u;
             }));
        // Lowers the count by a[1] and moves no elements. That is enough as long as the removal
        // reaches the end of the array.
        Fake(0x303e0, Stdcall(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
                 return 0u;
             }));
        // Records where it was called from, so a test can prove that the generation itself
        // released the data and not some other routine.
        Fake(0x13a20, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 empty_returns.push_back(ReadGuestU32(c->esp));
                 WriteGuestU32(c->ecx + 4, 0);
                 WriteGuestU32(c->ecx + 8, a[0]);
                 return 0u;
             }));
        // Sets the base vtable and clears the words at +4 to +16 only. The array behind them at
        // +20 is left alone, so a test that finds it zeroed knows that the derived construction
        // did it.
        Fake(0x5f310, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, kLazyBaseVtable);
                 for (uint32_t at = 4; at <= 16; at += 4) WriteGuestU32(c->ecx + at, 0);
                 return c->ecx;
             }));
    }

    // A block of the fixture's allocator.
    uint32_t HeapBlock(uint32_t size) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0});
    }
    // A lip-sync sound of 196 bytes, every word distinctive, with an empty key track.
    uint32_t LipSyncSound() {
        self = AllocData(196);
        // Each filler word carries its own offset, so a wrong or unexpected field shows up in a
        // result by number: 0xC0DE0040 is the word at +64.
        for (uint32_t i = 0; i < 196; i += 4) WriteGuestU32(self + i, 0xC0DE0000u + i);
        // The key array at +124 is the array part of the lazy record at +104. It must start empty,
        // as filler would be taken for a pointer and a count.
        WriteWords(self + 124, {0, 0, 0});
        return self;
    }
    std::vector<Key> Keys(uint32_t array) {
        std::vector<Key> keys;
        const uint32_t data = ReadGuestU32(array), count = ReadGuestU32(array + 4);
        for (uint32_t i = 0; i < count; ++i) {
            keys.push_back({FloatOf(ReadGuestU32(data + 16 * i)), FloatOf(ReadGuestU32(data + 16 * i + 4)),
                            ReadGuestU32(data + 16 * i + 8)});
            EXPECT_EQ(ReadGuestU32(data + 16 * i + 12), 0u);
        }
        return keys;
    }
    // A sound of the WAVE format whose data array holds `image`, of which `present` bytes
    // count (the rest lies in guest memory just past the array's end).
    void WaveSound(const std::vector<uint8_t>& image, uint32_t present) {
        LipSyncSound();
        const uint32_t data = AllocData(static_cast<uint32_t>(image.size()) + 16);
        WriteBytes(data, image.data(), image.size());
        // The sound's data record lies at +40, so its array is at +60. present goes into both
        // count and capacity and may be smaller than the image.
        WriteWords(self + 60, {data, present, present});
        WriteGuestU32(self + 72, self);  // the data record's owner
        WriteGuestU32(self + 76, kFormatWave);
        // Clearing the file name matters: a count of 2 here would make the generation choose a
        // random track and never parse the data.
        WriteGuestU32(self + 96, 0);  // no file name
    }
    std::vector<Key> Generate(float length = 0.0f) {
        const uint32_t top = ctx.top;
        // Calls the guest routine and returns the track it left in the sound, after checking that
        // the x87 stack is balanced and that the words of the call frame are unchanged.
        CallThiscall(kGenerate, self, {Bits(length)});
        EXPECT_EQ(ctx.top, top);  // every value the callees leave on the x87 stack is popped
        // The frame's locals lie below it: the return address and the argument stay.
        EXPECT_EQ(ReadWords(kStackTop - 8, 2), (std::vector<uint32_t>{kHostCallReturnMarker, Bits(length)}));
        return Keys(self + 124);
    }

    ScriptedRandom random;
    uint32_t self = 0;
    std::vector<std::string> events;
    std::vector<uint32_t> empty_returns;  // return addresses of the byte array's empty
};

// ---- key generation ----

TEST_F(LipSyncTest, QuietOrMissingSamplesGiveOneRestKey) {
    const std::vector<int16_t> quiet{0, 512, -512, 300, -1, 511, 512};
    const uint32_t rate = 11025;
    const std::vector<uint8_t> image = Wave(rate, quiet, 14);
    WaveSound(image, static_cast<uint32_t>(image.size()));
    // The key ends at the time of the last sample, 2 * 6 / 11025, or about 0.001 s. That is far
    // below 0.1 s, so no sample in this run is ever looked at.
    const float last = static_cast<float>(2.0 * 6 / rate);
    EXPECT_EQ(Generate(), (std::vector<Key>{{0.0f, last, 95}}));

    const std::vector<uint8_t> empty = Wave(rate, {}, 0);
    WaveSound(empty, static_cast<uint32_t>(empty.size()));
    EXPECT_EQ(Generate(), (std::vector<Key>{{0.0f, 0.0f, 95}}));
    // The duration of the sound's data, run for its loading, loads the data record.
    EXPECT_EQ(events, (std::vector<std::string>{"load bytes:40", "load bytes:40"}));
}

TEST_F(LipSyncTest, LoudnessThresholdsChooseTheShape) {
    // A rate of 16 puts the samples 0.125 s apart, so each one after the first is looked at.
    struct Row {
        int16_t sample;
        // The exact draws this sample should use up. Values outside 513 to 768 list none, because
        // they must not touch the random source.
        std::vector<float> randoms;
        uint32_t shape;
    };
    const Row rows[] = {
        {512, {}, 95},           {-512, {}, 95},          {513, {0.4375f + 0.0625f}, 240},
        {768, {0.25f, 0.4375f}, 100}, {-768, {0.25f, 0.5f}, 679}, {769, {}, 111},
        {1024, {}, 111},         {1025, {}, 652},         {1536, {}, 652},
        {1537, {}, 593},         {-32768, {}, 593},       {32767, {}, 593},
    };
    for (const Row& r : rows) {
        // The first sample sits at time 0, where nothing is looked at, so the second alone decides
        // the shape. Its key starts and ends at 0.125, since it is also the last sample.
        const std::vector<int16_t> samples{0, r.sample};
        const std::vector<uint8_t> image = Wave(16, samples, 4);
        WaveSound(image, static_cast<uint32_t>(image.size()));
        random.values.assign(r.randoms.begin(), r.randoms.end());
        const std::vector<Key> want = r.shape == 95
                                          ? std::vector<Key>{{0.0f, 0.125f, 95}}
                                          : std::vector<Key>{{0.0f, 0.125f, 95}, {0.125f, 0.125f, r.shape}};
        EXPECT_EQ(Generate(), want) << r.sample;
        // An empty queue proves that all the listed draws were used; a draw too many would have
        // failed in ScriptedRandom::Next.
        EXPECT_TRUE(random.values.empty()) << r.sample;
    }
}

TEST_F(LipSyncTest, SampleTracksFollowTheSteps) {
    std::mt19937 rng(148);
    for (int round = 0; round < 40; ++round) {
        // At these rates samples lie 0.005 s to 0.25 s apart, so some tracks look at every sample
        // after the first and others skip many between two looks.
        const uint32_t rate = std::uniform_int_distribution<uint32_t>(8, 400)(rng);
        std::vector<int16_t> samples(std::uniform_int_distribution<size_t>(1, 300)(rng));
        for (int16_t& s : samples) {
            const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
            // About one sample in six is -32768, to exercise the magnitude that wraps; the others
            // mostly fall around the thresholds.
            s = pick == 0 ? -32768 : static_cast<int16_t>(std::uniform_int_distribution<int>(-2000, 2000)(rng));
        }
        // 600 draws are enough: at most 300 samples with at most two draws each.
        std::vector<float> randoms(600);
        for (float& v : randoms) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        ScriptedRandom reference{{randoms.begin(), randoms.end()}};
        random.values.assign(randoms.begin(), randoms.end());
        const std::vector<uint8_t> image = Wave(rate, samples, static_cast<uint32_t>(2 * samples.size()));
        WaveSound(image, static_cast<uint32_t>(image.size()));
        EXPECT_EQ(Generate(), ReferenceSampleKeys(samples, rate, reference)) << round;
        // Equal tracks could still hide a different number of draws, so what is left of both
        // queues is compared too.
        EXPECT_EQ(random.values.size(), reference.values.size()) << round;
    }
}

TEST_F(LipSyncTest, ADataChunkClaimingMoreStopsAtTheArraysEnd) {
    // Four samples belong to the array; loud ones lie behind its end in memory.
    const std::vector<int16_t> samples{0, 100, 200, 300, 5000, 6000, 7000};
    const std::vector<uint8_t> image = Wave(16, samples, 4000);
    // The header's 44 bytes and four samples make 52 of the image's 58 bytes, although the chunk
    // claims 4000. The last sample that counts is number 3, at 2 * 3 / 16 = 0.375. Reading on to
    // the 5000 would add a key of shape 593.
    WaveSound(image, static_cast<uint32_t>(image.size()) - 6);
    EXPECT_EQ(Generate(), (std::vector<Key>{{0.0f, 0.375f, 95}}));
    // An array that ends inside the data chunk's header: its samples would begin past the
    // end, so there are none.
    WaveSound(image, 40);
    EXPECT_EQ(Generate(), (std::vector<Key>{{0.0f, 0.0f, 95}}));
}

TEST_F(LipSyncTest, RandomTracksFollowTheSteps) {
    std::mt19937 rng(1148);
    // A file name, format D or format B each make a random track.
    const std::vector<std::pair<const char*, std::function<void()>>> kinds{
        {"file name", [this] { WriteGuestU32(self + 96, 2); }},
        {"format D", [this] { WriteGuestU32(self + 96, 1), WriteGuestU32(self + 76, kFormatD); }},
        {"format B", [this] { WriteGuestU32(self + 96, 0), WriteGuestU32(self + 76, kFormatB); }},
    };
    for (int round = 0; round < 60; ++round) {
        // The kind follows round % 3 and the length changes after three rounds, so all three kinds
        // meet both the length K0, which gives no keys, and the next float above it, which gives a
        // track.
        const auto& kind = kinds[round % 3];
        LipSyncSound();
        WriteGuestU32(self + 76, kFormatWave);
        kind.second();
        const float length = round < 3 ? kK0Value : round < 6 ? std::nextafter(kK0Value, 1.0f)
                                                              : std::uniform_real_distribution<float>(0.0f, 4.0f)(rng);
        std::vector<float> randoms(400);
        for (float& v : randoms) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        ScriptedRandom reference{{randoms.begin(), randoms.end()}};
        random.values.assign(randoms.begin(), randoms.end());
        const std::vector<Key> want = ReferenceRandomKeys(length, reference);
        const std::vector<Key> got = Generate(length);
        EXPECT_EQ(got, want) << kind.first << " " << round;
        if (length <= kK0Value) {
            EXPECT_TRUE(got.empty());
        } else if (!got.empty()) {
            // The end must equal the requested length bit for bit, which shows that the overshoot
            // of the last step was cut off.
            EXPECT_EQ(Bits(got.back().end), Bits(length)) << round;
        }
    }
    EXPECT_TRUE(events.empty());  // nothing loads the data
}

TEST_F(LipSyncTest, ARandomTrackWhoseTimeStopsGrowingEndsThere) {
    // Draws of 0 never move the time: the track gives up after 64 such steps in a row, where
    // the loop would otherwise go on for ever, and closes at the time reached.
    LipSyncSound();
    WriteGuestU32(self + 96, 2);
    // Each step takes one draw for the shape and one for the time. A shape draw of 0 leaves the
    // shape alone, so 64 steps use 128 draws and exactly 5 of the 133 remain.
    random.values.assign(2 * 64 + 5, 0.0f);
    EXPECT_EQ(Generate(1.0f), (std::vector<Key>{{0.0f, 0.0f, 95}}));
    EXPECT_EQ(random.values.size(), 5u);
    // A time that still grows, however slowly, goes on.
    LipSyncSound();
    WriteGuestU32(self + 96, 2);
    random.values.clear();
    // One step in fifty moves the time by 1 / 7.5, so 49 idle steps lie in between, fewer than the
    // 64 that end a track. The length needs three such moves; a fourth is there in case rounding
    // leaves the third just short.
    for (int i = 0; i < 200; ++i) random.values.insert(random.values.end(), {0.0f, i % 50 == 49 ? 1.0f : 0.0f});
    ScriptedRandom reference{random.values};
    const float length = 3.0f / kFValue;
    EXPECT_EQ(Generate(length), ReferenceRandomKeys(length, reference));
}

TEST_F(LipSyncTest, FormatADataIsLoadedThenReleased) {
    const std::vector<uint8_t> image = Wave(16, {0, 2000}, 4);
    WaveSound(image, static_cast<uint32_t>(image.size()));
    WriteGuestU32(self + 76, kFormatA);
    const uint32_t vtable = AllocData(4);
    WriteGuestU32(vtable, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      events.push_back("load:" + std::to_string(c->ecx - self));
                      return 0u;
                  })));
    // The position 0xFFFFFF00 is -0x100, which marks the record as loaded. After the generation it
    // has to be 0x100 again with the array emptied, so that the data can be loaded once more.
    WriteWords(self + 40, {vtable, 0, 0xFFFFFF00});  // loaded: file position negated
    // The fake load only logs its call; the bytes are already in place from WaveSound. The second
    // sample, 2000, is above 1536 and gives shape 593.
    EXPECT_EQ(Generate(), (std::vector<Key>{{0.0f, 0.125f, 95}, {0.125f, 0.125f, 593}}));
    EXPECT_EQ(events, (std::vector<std::string>{"load:40"}));
    EXPECT_EQ(ReadGuestU32(self + 48), 0x100u);  // rewound
    EXPECT_EQ(ReadGuestU32(self + 52), 0u);
    EXPECT_EQ(ReadWords(self + 64, 2), (std::vector<uint32_t>{0, 0}));
    // The release's empty call has no return address in the description: the chosen one
    // lies inside the routine, before 0x80e60, where the next routine begins.
    bool released = false;
    for (uint32_t ret : empty_returns) {
        if (ret < kGenerate || ret > 0x80e60) continue;
        released = true;
        EXPECT_LT(ret, 0x80e60u);
    }
    EXPECT_TRUE(released);
}

TEST_F(LipSyncTest, DataThatDoesNotParseLeavesTheTrackEmpty) {
    std::vector<uint8_t> image = Wave(16, {0, 2000}, 4);
    // Spoils the WAVE tag behind the RIFF size, so the parser refuses the image.
    image[8] = 'X';
    WaveSound(image, static_cast<uint32_t>(image.size()));
    // Puts one old key in the track, so the test can tell a track that was emptied from one that
    // was merely left alone. Not even a rest key may follow.
    WriteWords(self + 124, {AllocData(16), 1, 1});
    EXPECT_TRUE(Generate().empty());
}

TEST_F(LipSyncTest, AppendAddsAfterTheLastKey) {
    LipSyncSound();
    const uint32_t key = AllocData(32);
    for (uint32_t i = 0; i < 40; ++i) {
        // The fifth word lies directly behind the 16-byte key. It must not show up after the last
        // key in the array, which would mean that the append copied too much.
        WriteWords(key, {0x3F000000u + i, 0x40000000u + i, 600 + i, 0, 0x5A5A5A5A});
        CallThiscall(kAppend, self, {key});
    }
    const std::vector<Key> keys = Keys(self + 124);
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_NE(ReadGuestU32(ReadGuestU32(self + 124) + 16 * 40), 0x5A5A5A5Au);  // four words copied, no more
    EXPECT_EQ(keys[39], (Key{FloatOf(0x3F000027u), FloatOf(0x40000027u), 639}));
    // Growth to a new count n sets the capacity to n + 3n / 8 + 32 in whole numbers. The first key
    // gives 1 + 0 + 32 = 33, and the 34th gives 34 + 12 + 32 = 78, which holds to the end.
    EXPECT_EQ(ReadGuestU32(self + 132), 34u + 34u * 3 / 8 + 32);  // grown once more past 33
}

// ---- the advance ----

TEST_F(LipSyncTest, AdvanceFollowsTheSteps) {
    std::mt19937 rng(2148);
    auto pick = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    LipSyncSound();
    const uint32_t data = AllocData(16 * 8 + 16);
    for (int round = 0; round < 3000; ++round) {
        Playback p;
        // Delays run out, still run, or sit on K0 or just above it.
        p.delay = round % 4 == 0   ? pick(0.0f, 0.2f)
                  : round % 9 == 1 ? kK0Value
                  : round % 9 == 2 ? std::nextafter(kK0Value, 1.0f)
                                   : pick(-0.1f, 0.03f);
        p.elapsed = pick(0.0f, 2.0f);
        p.weight = pick(0.0f, 1.0f);
        // Every tenth round has an empty track. In it only the delay may change.
        const size_t count = round % 10 == 0 ? 0 : std::uniform_int_distribution<size_t>(1, 8)(rng);
        float t = 0.0f;
        for (size_t i = 0; i < count; ++i) {
            // In every third round the odd keys have no length, so the loop that skips such keys
            // gets work even when the elapsed time would not pass them.
            const float start = t, end = round % 3 == 0 && i % 2 == 1 ? start : start + pick(0.0f, 0.6f);
            p.keys.push_back({start, end, 100 + static_cast<uint32_t>(i)});
            t = end;
        }
        // The start index may equal the count, the state after the last key; from there the index
        // must not move and no change may be reported.
        p.index = std::uniform_int_distribution<uint32_t>(0, static_cast<uint32_t>(count))(rng);
        p.fallback = {0.0f, 0.0f, 95};
        const float step = pick(0.0f, 0.1f);
        // NaN and exactly D0 both have to take the path without blending, as only a blend greater
        // than D0 divides.
        const float blend = round % 5 == 0 ? std::numeric_limits<float>::quiet_NaN()
                            : round % 5 == 1 ? static_cast<float>(kD0Value)
                                             : pick(0.0f, 0.3f);

        for (size_t i = 0; i < count; ++i)
            WriteWords(data + 16 * static_cast<uint32_t>(i),
                       {Bits(p.keys[i].start), Bits(p.keys[i].end), p.keys[i].shape, 0});
        WriteWords(self + 124, {data, static_cast<uint32_t>(count), 8});
        WriteWords(self + 136, {p.index, Bits(p.elapsed), Bits(p.weight), 0, 0, 95, 0});
        WriteGuestU32(self + 180, Bits(p.delay));
        // eax starts with junk, and only its low byte is compared afterwards, so the routine must
        // set that byte itself while the upper three are left open.
        ctx.eax = 0xAAAAAA00u | static_cast<uint32_t>(round & 0x7f);
        const uint32_t eax = CallThiscall(kAdvance, self, {Bits(step), Bits(blend)});
        const bool changed = ReferenceAdvance(p, step, blend);
        ASSERT_EQ(eax & 0xFF, changed ? 1u : 0u) << round;
        ASSERT_EQ(ReadGuestU32(self + 136), p.index) << round;
        ASSERT_EQ(ReadGuestU32(self + 140), Bits(p.elapsed)) << round;
        ASSERT_EQ(ReadGuestU32(self + 144), Bits(p.weight)) << round;
        ASSERT_EQ(ReadGuestU32(self + 180), Bits(p.delay)) << round;
    }
}

TEST_F(LipSyncTest, AdvanceOnAnEmptyTrackOrInTheDelayOnlyCountsTheDelay) {
    LipSyncSound();
    WriteWords(self + 136, {0, Bits(0.5f), Bits(0.25f)});
    WriteGuestU32(self + 180, Bits(0.5f));
    EXPECT_EQ(CallThiscall(kAdvance, self, {Bits(0.125f), Bits(0.0f)}) & 0xFF, 0u);
    EXPECT_EQ(ReadWords(self + 136, 3), (std::vector<uint32_t>{0, Bits(0.5f), Bits(0.25f)}));
    // The delay drops from 0.5 to 0.375 and is still above K0, so the elapsed time and the weight
    // stay as they were; the empty track alone would stop them too.
    EXPECT_EQ(ReadGuestU32(self + 180), Bits(0.375f));
}

// ---- stored forms ----

struct StreamTest : LipSyncTest {
    void SetUp() override {
        LipSyncTest::SetUp();
        // With the switch at 0, a loading lazy record is loaded at once; tests of the lazy path
        // write another value.
        WriteGuestU32(kLazySwitch, 0);
        Fake(0x14a60, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("4", a[1]);
                 Transfer(a[0], a[1], 4);
                 return a[0];
             }));
        Fake(0x14a20, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("1", a[1]);
                 Transfer(a[0], a[1], 1);
                 return a[0];
             }));
        Fake(0x37fc0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("index", a[1]);
                 CompactIndex(a[0], a[1]);
                 return a[0];
             }));
        // Strings are only noted and no bytes move, so a stored object's stream holds its numbers
        // and keys but not its text.
        Fake(0x31a60, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("string", a[1]);
                 return a[0];
             }));
        Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Note("base", c->ecx);
                 return 0u;
             }));
        // The sound's serialiser is the real one: its data record's array and the archive's
        // third version word.
        Fake(0x64030, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("bytes", a[1]);
                 return a[0];
             }));
        // Hands back the archive word at +12, which Archive sets to 25.
        Fake(0x14a10, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return ReadGuestU32(c->ecx + 12); }));
    }
    // A stream archive: slot 1 moves bytes, 5 counts, 7 names, 10 position, 13 seek, 14
    // attach, 15 detach.
    uint32_t Archive(bool loading, bool saving, uint32_t version) {
        archive = AllocData(48);
        const uint32_t vtable = AllocData(16 * 4);
        // The words are vtable, version, 0, the third version word, loading and saving. Both flags
        // may be 0, for an archive that only counts.
        WriteWords(archive, {vtable, version, 0, 25, loading ? 1u : 0u, saving ? 1u : 0u});
        WriteGuestU32(vtable + 4 * 1, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          Transfer(c->ecx, a[0], a[1]);
                          return 0u;
                      })));
        WriteGuestU32(vtable + 4 * 5, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          archive_counts.push_back({a[0], a[1]});
                          // Guards are tried only when both numbers are equal. The sound's own
                          // count call passes two different words and the lip-sync part passes the
                          // same one twice, so this picks out the latter.
                          if (a[0] == a[1]) PassHostGuardsAt(c, 0x14);
                          return 0u;
                      })));
        WriteGuestU32(vtable + 4 * 7, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          Note("name", a[0]);
                          return 0u;
                      })));
        WriteGuestU32(vtable + 4 * 10, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          PassHostGuardsAt(c, 0x28);
                          return position;
                      })));
        WriteGuestU32(vtable + 4 * 13, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          ops.push_back("seek " + std::to_string(a[0]));
                          position = a[0];
                          return 0u;
                      })));
        for (uint32_t slot : {14u, 15u})
            WriteGuestU32(vtable + 4 * slot, FakeAt(Stdcall(1, [this, slot](GuestContext*, const std::vector<uint32_t>& a) {
                              Note(slot == 14 ? "attach" : "detach", a[0]);
                              // Attaching records the record's archive and place.
                              if (slot == 14) WriteWords(a[0] + 4, {archive, position});
                              return 0u;
                          })));
        return archive;
    }
    void Transfer(uint32_t arc, uint32_t data, uint32_t length) {
        const bool loading = ReadGuestU32(arc + 16) != 0;
        for (uint32_t i = 0; i < length; ++i, ++position) {
            if (loading) {
                // Loading past the end of the stream yields 0xEE bytes instead of failing, so such
                // a read shows up as odd values in the compared fields.
                WriteGuestU8(data + i, position < stream.size() ? stream[position] : 0xEE);
            } else {
                if (position >= stream.size()) stream.resize(position + 1);
                stream[position] = ReadGuestU8(data + i);
            }
        }
    }
    // The compact index: sign 0x80 and continuation 0x40 with 6 bits first, then 7 bits a byte.
    void CompactIndex(uint32_t arc, uint32_t value_at) {
        if (ReadGuestU32(arc + 16) != 0) {
            uint8_t b = stream.at(position++);
            const bool negative = (b & 0x80) != 0;
            uint32_t v = b & 0x3F;
            int shift = 6;
            bool more = (b & 0x40) != 0;
            while (more) {
                b = stream.at(position++);
                v |= static_cast<uint32_t>(b & 0x7F) << shift;
                shift += 7;
                more = (b & 0x80) != 0;
            }
            WriteGuestU32(value_at, negative ? 0u - v : v);
            return;
        }
        const int32_t value = static_cast<int32_t>(ReadGuestU32(value_at));
        // The magnitude is formed in unsigned arithmetic, so the lowest int32 has a defined result
        // too.
        uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        uint8_t first = (value < 0 ? 0x80 : 0) | (v & 0x3F) | (v >= 0x40 ? 0x40 : 0);
        std::vector<uint8_t> out{first};
        for (v >>= 6; v != 0; v >>= 7) out.push_back(static_cast<uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
        for (uint8_t b : out) {
            if (position >= stream.size()) stream.resize(position + 1);
            stream[position++] = b;
        }
    }
    void Note(const char* what, uint32_t address) {
        // Addresses outside the object, such as a temporary that holds an end position, are noted
        // without an offset; they would differ from run to run and could not be compared.
        const bool inside = address >= self && address < self + 196;
        ops.push_back(std::string(what) + (inside ? ":" + std::to_string(address - self) : ""));
    }
    // Writes the words low byte first, so the expected bytes do not depend on how Transfer moves
    // them.
    static std::vector<uint8_t> KeyBytes(const std::vector<std::array<uint32_t, 4>>& keys) {
        std::vector<uint8_t> out;
        for (const auto& k : keys)
            for (uint32_t w : k)
                for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return out;
    }
    uint32_t archive = 0;
    uint32_t position = 0;
    std::vector<uint8_t> stream;
    std::vector<std::string> ops;
};

// Each key starts where the one before it ends, and all twelve words but the closing zeros come
// from a list that makes a swapped field visible.
const std::vector<std::array<uint32_t, 4>> kThreeKeys{
    {0x3E000001, 0x3E800002, 111, 0}, {0x3E800002, 0x3F000003, 652, 0}, {0x3F000003, 0x3F400004, 593, 0}};

TEST_F(StreamTest, KeyArraysStoreACompactCountAndFourWordsAKey) {
    const uint32_t data = AllocData(64);
    for (uint32_t i = 0; i < 3; ++i)
        WriteWords(data + 16 * i, {kThreeKeys[i][0], kThreeKeys[i][1], kThreeKeys[i][2], kThreeKeys[i][3]});
    const uint32_t keys = MakeArray(data, 3, 4);
    CallCdecl(kKeysSerialize, {Archive(false, true, 62), keys});
    std::vector<uint8_t> want{0x03};
    const std::vector<uint8_t> body = KeyBytes(kThreeKeys);
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(stream, want);
    // The counts are given in bytes: 3 keys in use are 48 and a capacity of 4 is 64.
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{48, 64}}));

    // Read back 40 keys behind a two-byte count: the count read becomes the capacity, so
    // the array takes them all without growing.
    std::vector<std::array<uint32_t, 4>> many;
    for (uint32_t i = 0; i < 40; ++i) many.push_back({0x1000 + i, 0x2000 + i, 0x3000 + i, 0});
    // 40 would fit one byte, but here it is stored as 0x68 0x00: the continuation bit is set and
    // the second byte adds nothing. The reader must follow the bit and not assume the shortest
    // form.
    stream = {static_cast<uint8_t>(0x40 | (40 & 0x3F)), static_cast<uint8_t>(40 >> 6)};
    const std::vector<uint8_t> more = KeyBytes(many);
    stream.insert(stream.end(), more.begin(), more.end());
    position = 0;
    archive_counts.clear();
    const uint32_t loaded = MakeArray(0, 0, 0);
    EXPECT_EQ(CallCdecl(kKeysSerialize, {Archive(true, false, 62), loaded}), archive);
    EXPECT_EQ(position, stream.size());
    ASSERT_EQ(ReadGuestU32(loaded + 4), 40u);
    EXPECT_EQ(ReadGuestU32(loaded + 8), 40u);  // the count read is the capacity
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(ReadWords(ReadGuestU32(loaded) + 16 * i, 4), std::vector<uint32_t>(many[i].begin(), many[i].end()));
}

TEST_F(StreamTest, LoadingTakesTheCountReadAsTheCapacity) {
    // The byte counts are told before the count is read: those of the array as it was.
    stream = {0x02};
    const std::vector<uint8_t> body = KeyBytes({kThreeKeys[0], kThreeKeys[1]});
    stream.insert(stream.end(), body.begin(), body.end());
    // The array begins with 5 keys in count and capacity, so the archive is told {80, 80} before
    // the stream's count of 2 replaces both.
    const uint32_t loaded = MakeArray(0, 5, 5);
    CallCdecl(kKeysSerialize, {Archive(true, false, 62), loaded});
    EXPECT_EQ(ReadWords(loaded + 4, 2), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{80, 80}}));
}

TEST_F(StreamTest, TheSavingLoopsBackEdgeGoesOnFromTheNextKey) {
    // Entered at the back edge after the first key: the other two follow, then the epilogue.
    const uint32_t data = AllocData(64);
    for (uint32_t i = 0; i < 3; ++i)
        WriteWords(data + 16 * i, {kThreeKeys[i][0], kThreeKeys[i][1], kThreeKeys[i][2], kThreeKeys[i][3]});
    const uint32_t keys = MakeArray(data, 3, 3);
    Archive(false, true, 62);
    PrepareCall({archive, keys});
    const uint32_t marker_esp = ctx.esp;
    const uint32_t old_head = ReadGuestU32(kpcr);
    // Builds the frame the loop runs in: old ebp, one local word, ebx, esi and edi, then the guard
    // record with the previous chain head, its handler and the routine's name. The epilogue
    // unwinds exactly this, so the words must stand in this order.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEB0EB000);
    ctx.ebp = ctx.esp;
    ctx.esp -= 4 + 12;
    WriteWords(ctx.esp, {0xED1ED100, 0xE51E5100, 0xEB1EB100});
    ctx.esp -= 20;
    WriteWords(ctx.esp, {old_head, 0x10fe8, 0x245088, 0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esi = archive;
    ctx.edi = keys;
    // ebx holds the index of the key just written. Going on from the back edge raises it to 1 + 1
    // and later ends at the count of 3... only the last two keys may reach the stream, without a
    // count in front.
    ctx.ebx = 1;
    LookupGuestFunction(0x810dd)(&ctx);
    EXPECT_EQ(stream, KeyBytes({kThreeKeys[1], kThreeKeys[2]}));
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(ReadGuestU32(kpcr), old_head);
    EXPECT_EQ(ctx.esp, marker_esp + 4);
    EXPECT_EQ(ctx.ebp, 0xEB0EB000u);
    EXPECT_EQ(ctx.ebx, 0xEB1EB100u);
    EXPECT_EQ(ctx.esi, 0xE51E5100u);
    EXPECT_EQ(ctx.edi, 0xED1ED100u);
}

TEST_F(StreamTest, KeyLazyArraysAtVersions61And62) {
    struct Row {
        uint32_t version, lazy_switch;
        bool loaded;
    };
    // Version 61 has no end position, version 62 stores one; the switch decides whether the keys
    // are loaded. All four pairs must leave the archive at the same place, directly behind the
    // keys.
    for (const Row& r : {Row{62, 0, true}, Row{62, 0x00ABCDEF, false}, Row{61, 0, true}, Row{61, 0x00ABCDEF, false}}) {
        const std::string name = "version " + std::to_string(r.version) + " switch " + std::to_string(r.lazy_switch);
        WriteGuestU32(kLazySwitch, r.lazy_switch);
        // Saved: a record of three keys behind 5 bytes of something else.
        LipSyncSound();
        const uint32_t record = self + 104, data = AllocData(48);
        for (uint32_t i = 0; i < 3; ++i)
            WriteWords(data + 16 * i, {kThreeKeys[i][0], kThreeKeys[i][1], kThreeKeys[i][2], kThreeKeys[i][3]});
        WriteWords(record, {kKeyLazyVtable, 0, 0, 0, 0, data, 3, 3});
        stream.assign(5, 0x77);
        position = 5;
        ops.clear();
        EXPECT_EQ(CallCdecl(kLazySerialize, {Archive(false, true, r.version), record}), archive) << name;
        std::vector<uint8_t> want(5, 0x77);
        const std::vector<uint8_t> body = KeyBytes(kThreeKeys);
        if (r.version > 61) {
            // The end position is absolute: 5 bytes in front, 4 for the word itself, 1 for the
            // count and 48 for the keys make 58.
            const uint32_t end = 5 + 4 + 1 + 48;
            for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(end >> (8 * i)));
        }
        want.push_back(0x03);
        want.insert(want.end(), body.begin(), body.end());
        EXPECT_EQ(stream, want) << name;
        EXPECT_EQ(position, want.size()) << name;

        // Loaded: the record is attached, the keys loaded unless the switch is set, and the
        // archive left behind them either way.
        WriteWords(record, {kKeyLazyVtable, 0, 0, 0, 0, 0, 0, 0});
        position = 5;
        ops.clear();
        EXPECT_EQ(CallCdecl(kLazySerialize, {Archive(true, false, r.version), record}), archive) << name;
        EXPECT_EQ(position, want.size()) << name;
        EXPECT_EQ(ops.front(), r.version > 61 ? "4" : "attach:104") << name;
        EXPECT_EQ(Keys(record + 20).size(), r.loaded ? 3u : 0u) << name;
        // The record remembers where its count stands: 9 behind the end position at version 62, or
        // 5 at version 61. A load negates that number, so the sign says whether the keys are in
        // memory.
        EXPECT_EQ(guest::S32(ReadGuestU32(record + 8)), (r.version > 61 ? 9 : 5) * (r.loaded ? -1 : 1)) << name;
    }
}

TEST_F(StreamTest, LoadUnloadLoad) {
    // The record's place in the stream is at 7 (behind 7 other bytes); the archive sits at 100.
    stream.assign(7, 0x55);
    stream.push_back(0x03);
    const std::vector<uint8_t> body = KeyBytes(kThreeKeys);
    stream.insert(stream.end(), body.begin(), body.end());
    LipSyncSound();
    const uint32_t record = self + 104;
    WriteWords(record, {kKeyLazyVtable, Archive(true, false, 62), 7, 0x1234, 0, 0, 0, 0});
    // Lies beyond the 56 bytes of the stream, so it cannot be mistaken for a place that the load
    // reached by reading. Each load must put the archive back here.
    position = 100;
    // The second pass proves that an unload leaves the record fit to be loaded again from the same
    // place.
    for (int pass = 0; pass < 2; ++pass) {
        CallThiscall(kLazyLoad, record, {});
        EXPECT_EQ(Keys(record + 20), (std::vector<Key>{{FloatOf(kThreeKeys[0][0]), FloatOf(kThreeKeys[0][1]), 111},
                                                       {FloatOf(kThreeKeys[1][0]), FloatOf(kThreeKeys[1][1]), 652},
                                                       {FloatOf(kThreeKeys[2][0]), FloatOf(kThreeKeys[2][1]), 593}}));
        // A load turns the position 7 into -7 and clears the read offset, where 0x1234 stood at
        // first. The negative sign is what makes the second load return early.
        EXPECT_EQ(ReadWords(record + 8, 2), (std::vector<uint32_t>{0u - 7u, 0}));
        EXPECT_EQ(position, 100u);
        // A second load changes nothing.
        CallThiscall(kLazyLoad, record, {});
        EXPECT_EQ(ReadGuestU32(record + 24), 3u);
        CallThiscall(kLazyUnload, record, {});
        EXPECT_EQ(ReadWords(record + 8, 1), (std::vector<uint32_t>{7}));
        EXPECT_EQ(ReadWords(record + 24, 2), (std::vector<uint32_t>{0, 0}));
        // A second unload changes nothing.
        CallThiscall(kLazyUnload, record, {});
        EXPECT_EQ(ReadGuestU32(record + 8), 7u);
    }
    // A record with no place on disk (0) loads nothing and leaves the archive alone.
    WriteWords(record + 8, {0, 0x1234});
    ops.clear();
    CallThiscall(kLazyLoad, record, {});
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(ReadWords(record + 8, 2), (std::vector<uint32_t>{0, 0x1234}));
    EXPECT_EQ(ReadGuestU32(record + 24), 0u);
    // Nor does an unload empty its keys: only a place made negative by a load counts.
    const uint32_t data = AllocData(48);
    WriteWords(record + 20, {data, 3, 3});
    CallThiscall(kLazyUnload, record, {});
    EXPECT_EQ(ReadWords(record + 8, 1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(ReadWords(record + 20, 3), (std::vector<uint32_t>{data, 3, 3}));
}

TEST_F(StreamTest, ObjectsStoreTheirFieldsInOrder) {
    struct Row {
        const char* name;
        uint32_t routine;
        bool loading, saving;
        std::vector<std::string> ops;
        std::vector<std::pair<uint32_t, uint32_t>> counts;
    };
    // The base of LipSyncSound's filler. A counting archive is told raw field values, so words +
    // 64 in a row means the field at +64.
    const uint32_t words = 0xC0DE0000u;
    const Row rows[] = {
        // The sound's fields (root, format name, data, file name) come first.
        {"lip-sync, saving", kLipSyncSerialize, false, true,
         {"base:0", "name:76", "bytes:60", "string:92", "4", "index:128", "4", "4:136", "4:140", "4:144",
          "string:164", "1:176", "4:84"},
         {{0, 0}}},
        {"lip-sync, counting", kLipSyncSerialize, false, false, {"base:0", "name:76"},
         {{words + 64, words + 80}, {words + 80, words + 80}}},
        {"track, saving", kTrackSerialize, false, true, {"base:0", "4", "index:64", "4", "4:76", "4:80", "4:84"}, {{0, 0}}},
        {"track, counting", kTrackSerialize, false, false, {"base:0"}, {{words + 72, words + 72}}},
    };
    for (const Row& r : rows) {
        LipSyncSound();
        const uint32_t keys = r.routine == kTrackSerialize ? 40 : 104;
        WriteWords(self + keys, {kKeyLazyVtable, 0, 0, 0, 0, 0, 0, 0});
        stream.clear();
        position = 0;
        ops.clear();
        archive_counts.clear();
        CallThiscall(r.routine, self, {Archive(r.loading, r.saving, 62)});
        std::vector<std::string> got;
        // Seeks are left out because their argument is a stream position and not a field.
        for (const std::string& op : ops)
            if (op.rfind("seek", 0) != 0) got.push_back(op);
        EXPECT_EQ(got, r.ops) << r.name;
        EXPECT_EQ(archive_counts, r.counts) << r.name;
    }
    // Loading the track takes its key count from the loaded array.
    LipSyncSound();
    WriteWords(self + 40, {kKeyLazyVtable, 0, 0, 0, 0, 0, 0, 0});
    // The first word is the end position, 4 + 1 + 48 = 53, followed by the count 3 and the keys.
    // The twelve bytes after them must land in the three words at +76, which fails if the archive
    // does not stop exactly at 53.
    stream = {4 + 1 + 48, 0, 0, 0, 0x03};
    const std::vector<uint8_t> body = KeyBytes(kThreeKeys);
    stream.insert(stream.end(), body.begin(), body.end());
    for (uint8_t b : {0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34}) stream.push_back(b);
    position = 0;
    CallThiscall(kTrackSerialize, self, {Archive(true, false, 62)});
    EXPECT_EQ(ReadGuestU32(self + 72), 3u);
    EXPECT_EQ(ReadWords(self + 76, 3), (std::vector<uint32_t>{0x14131211, 0x24232221, 0x34333231}));
}

// ---- lifetimes ----

struct LifetimeTest : StreamTest {
    void SetUp() override {
        StreamTest::SetUp();
        Fake(0x36b00, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             }));
        auto record = [this](const char* name) {
            return Stdcall(0, [this, name](GuestContext* c, const std::vector<uint32_t>&) {
                events.push_back(std::string(name) + ":" + std::to_string(c->ecx - self) + ":" +
                                 std::to_string(ReadGuestU32(self)));
                return 0u;
            });
        };
        Fake(0x36cb0, record("destroy"));
        Fake(0x12000, record("string"));
        Fake(0x39020, record("base"));
        Fake(0x63ee0, record("bytes"));  // the plain lazy byte array's destructor
    }
    void Filled(uint32_t size) {
        self = AllocData(size);
        // Fills the object with one pattern, so a word still equal to it afterwards was never
        // written by the construction.
        for (uint32_t i = 0; i < size; i += 4) WriteGuestU32(self + i, 0xABABABABu);
    }
};

TEST_F(LifetimeTest, NewObjectsStartWithTheRestKey) {
    Filled(196);
    EXPECT_EQ(CallCdecl(kLipSyncInternal, {self}), self);
    EXPECT_EQ(ReadGuestU32(self), kLipSyncVtable);
    // The word at +84 is 0.0 and no longer -1.0, so the lip-sync construction must write it after
    // the sound's, which it runs first.
    EXPECT_EQ(ReadGuestU32(self + 84), 0u);  // duration 0.0, over the sound's -1.0
    EXPECT_EQ(ReadGuestU32(self + 72), self);  // the sound's own construction ran first
    EXPECT_EQ(ReadWords(self + 104, 8), (std::vector<uint32_t>{kKeyLazyVtable, 0, 0, 0, 0, 0, 0, 0}));
    // Index, elapsed time and weight are 0, followed by the rest key {0, 0, 95, 0} at +148.
    EXPECT_EQ(ReadWords(self + 136, 7), (std::vector<uint32_t>{0, 0, 0, 0, 0, 95, 0}));
    EXPECT_EQ(ReadWords(self + 164, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU8(self + 176), 0u);
    EXPECT_EQ(ReadGuestU32(self + 180), 0u);
    EXPECT_EQ(ReadGuestU32(self + 184), 0xABABABABu);

    Filled(104);
    EXPECT_EQ(CallCdecl(kTrackInternal, {self}), self);
    EXPECT_EQ(ReadGuestU32(self), kTrackVtable);
    EXPECT_EQ(ReadWords(self + 40, 8), (std::vector<uint32_t>{kKeyLazyVtable, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(self + 72, 8), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 95, 0}));

    // Memory 0 constructs nothing, the argument loaded into ecx; the body's entry runs with
    // the memory in esi.
    for (uint32_t routine : {kTrackInternal, kLipSyncInternal}) {
        // A marker that the routine has to replace. With a null argument it loads that argument
        // into ecx, returns early and writes nothing through it.
        ctx.ecx = 0x0BADC0DE;
        CallCdecl(routine, {0});
        EXPECT_EQ(ctx.ecx, 0u) << routine;
    }
    Filled(104);
    PrepareCall({self});
    const uint32_t marker_esp = ctx.esp;
    // The body's entry expects the caller's esi already on the stack and the memory in esi, so the
    // test pushes a marker and checks that it comes back.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xE51E5100);
    ctx.esi = self;
    ctx.eax = 0x0BAD0BAD;
    LookupGuestFunction(kTrackBody)(&ctx);
    EXPECT_EQ(ctx.eax, self);
    EXPECT_EQ(ctx.esi, 0xE51E5100u);
    EXPECT_EQ(ctx.esp, marker_esp + 4);
    EXPECT_EQ(ReadWords(self + 72, 8), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 95, 0}));
}

TEST_F(LifetimeTest, DestructorsReleaseTextThenKeysThenTheParent) {
    Filled(196);
    const uint32_t data = HeapBlock(16);
    const uint32_t arc = Archive(false, false, 62);
    // The vtable word 0x1 is invalid on purpose: the destructor must set the record's own vtable
    // and cannot call through the old one. With an archive present, the record also has to be
    // detached.
    WriteWords(self + 104, {0x1, arc, 0, 0, 0, data, 1, 1});
    // Replaces the fixture's removal with one that only logs and leaves the count at 1. The zeros
    // checked below must therefore come from the destructor itself.
    Fake(0x303e0, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
             events.push_back("remove:" + std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]));
             return 0u;
         }));
    ops.clear();
    CallThiscall(kLipSyncDestruct, self, {});
    // Then the sound's own destructor, under its vtable, down to the root.
    const std::string own = std::to_string(kLipSyncVtable), sound = std::to_string(0x245170);
    // The numbers at the end are vtables. The text at +164 and the keys go while the lip-sync
    // vtable is in place; then the sound's vtable takes over for its own name, bytes and base.
    EXPECT_EQ(events, (std::vector<std::string>{"destroy:0:" + own, "string:164:" + own, "remove:0,1,16",
                                                "destroy:0:" + sound, "string:92:" + sound, "bytes:40:" + sound,
                                                "base:0:" + sound}));
    EXPECT_EQ(ops, (std::vector<std::string>{"detach:104"}));
    EXPECT_EQ(ReadGuestU32(self + 104), kKeyLazyVtable);
    EXPECT_EQ(ReadWords(self + 124, 3), (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, data);

    events.clear();
    Filled(104);
    WriteWords(self + 40, {0x1, 0, 0, 0, 0, 0, 0, 0});
    CallThiscall(kTrackDestruct, self, {});
    EXPECT_EQ(events, (std::vector<std::string>{"destroy:0:" + std::to_string(kTrackVtable), "remove:0,0,16",
                                                "base:0:" + std::to_string(kTrackVtable)}));
}

TEST_F(LifetimeTest, DeletingDestructorsFreeTheirSize) {
    for (auto [routine, size] : {std::pair{kLipSyncDelete, 196u}, std::pair{kTrackDelete, 104u}}) {
        // The object must be a block of the guest allocator, since the argument 1 makes the
        // deleting destructor give it back there.
        self = HeapBlock(size);
        for (uint32_t i = 0; i < size; i += 4) WriteGuestU32(self + i, 0xABABABABu);
        // The record is at +104 in the larger object and at +40 in the smaller. Its archive, data
        // pointer and count are cleared, since the pattern would be taken for live pointers.
        WriteWords(self + (size == 196 ? 104 : 40), {0x1, 0, 0, 0, 0, 0, 0, 0});
        allocator_calls.clear();
        EXPECT_EQ(CallThiscall(routine, self, {1}), self);
        ASSERT_FALSE(allocator_calls.empty());
        EXPECT_EQ(allocator_calls.back().block, self) << size;
    }
}

// A negative count is reported, and the removal of it from 0 moves nothing and goes on;
// where the report changed the count, that removal would move bytes outside the array and
// the program stops instead.
TEST_F(LifetimeTest, KeyArrayAssertsANegativeCount) {
    // 0xFFFFFFFE is a count of -2. The destructor reports it and continues, and the array ends up
    // all zero.
    const uint32_t keys = MakeArray(0, 0xFFFFFFFE, 0);
    Fake(0x303e0, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    CallThiscall(kKeysDestruct, keys, {});
    ExpectLines(asserts, {{0x2298c4, 0x2298e0, 502}});
    EXPECT_EQ(ReadWords(keys, 3), (std::vector<uint32_t>{0, 0, 0}));
    const uint32_t changed = MakeArray(0, 0xFFFFFFFE, 0);
    // Here the report itself changes the count to -16, so the value checked before the report is
    // no longer the one used for the removal.
    Fake(kAssertFail, Cdecl(3, [changed](GuestContext*, const std::vector<uint32_t>&) {
             WriteGuestU32(changed + 4, 0xFFFFFFF0);
             return 0u;
         }));
    EXPECT_DEATH(CallThiscall(kKeysDestruct, changed, {}), "the removal lies outside the array");
}

// ---- guards ----

TEST_F(LifetimeTest, GuardedRoutinesNameThemselves) {
    const uint32_t keys = MakeArray(0, 0, 0);
    LipSyncSound();
    const uint32_t record = self + 104;
    // Builds a fresh record at the given stream position, since each guarded call needs its own
    // state: 0xFFFFFFF0 counts as loaded and makes the unload do its work, while 9 is a place that
    // a load will go to.
    auto reset_record = [this, record](uint32_t position) {
        WriteWords(record, {kKeyLazyVtable, Archive(false, true, 62), position, 0, 0, 0, 0, 0});
    };
    // Each stand-in passes the guards where its row says; the lip-sync sound's at its own
    // count call (the one of its sound part, made first inside that part's guard, counts two
    // different words).
    Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x36fe0);
             return 0u;
         }));
    Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x30330);
             return 0u;
         }));
    Fake(0x37fc0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x37fc0);
             return 0u;
         }));
    Fake(0x303e0, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x303e0);
             return 0u;
         }));
    Fake(0x14a60, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             PassHostGuardsAt(c, 0x14a60);
             return a[0];
         }));
    Fake(0x30eb0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x30eb0);
             return 0u;
         }));
    const uint32_t console = AllocData(64), target = AllocData(64), device_vtable = AllocData(4);
    WriteGuestU32(console + 12, target);
    WriteGuestU32(target + 40, device_vtable);
    WriteGuestU32(device_vtable, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuardsAt(c, 0xDE);
                      return 0u;
                  })));
    // The updater gets no vtable of its own. That works because the row below passes
    // kUnchangedValue, for which the routine skips its own virtual and goes straight to the
    // member.
    const uint32_t updater = AllocData(96), member = AllocData(16), member_vtable = AllocData(0x70);
    WriteGuestU32(updater + 88, member);
    WriteGuestU32(member, member_vtable);
    WriteGuestU32(member_vtable + 0x6c, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuardsAt(c, 0x6c);
                      return 0u;
                  })));
    // Each row holds a label, the address of the routine's name text, the place where a fake tries
    // the guards, and the call that reaches it. 0x14 and 0x28 are the byte offsets of archive
    // slots 5 and 10.
    ExpectGuardedRoutinesNameThemselves({
        {"key_array_serialize", 0x245088, 0x37fc0, [&] { CallCdecl(kKeysSerialize, {Archive(false, true, 62), keys}); }},
        {"key_lazy_array_unload", 0x24512c, 0x30330, [&] { reset_record(0xFFFFFFF0); CallThiscall(kLazyUnload, record, {}); }},
        {"key_lazy_array_serialize", 0x245154, 0x14a60, [&] { reset_record(0); CallCdecl(kLazySerialize, {archive, record}); }},
        {"key_lazy_array_destruct", 0x2451c8, 0x303e0, [&] { WriteGuestU32(record + 4, 0); CallThiscall(kLazyDestruct, record, {}); }},
        {"key_lazy_array_load", 0x2451f8, 0x28, [&] { reset_record(9); CallThiscall(kLazyLoad, record, {}); }},
        {"object104_f_serialize", 0x245288, 0x36fe0, [&] { CallThiscall(kTrackSerialize, self, {Archive(false, false, 62)}); }},
        {"object196_a_serialize", 0x245308, 0x14, [&] { CallThiscall(kLipSyncSerialize, self, {Archive(false, false, 62)}); }},
        {"exec_switch_command", 0x245374, 0x30eb0, [&] { CallThiscall(kSwitchCommand, console + 40, {0, 0}); }},
        {"console_output_forward", 0x2453f0, 0xDE, [&] { CallThiscall(guest::replaced::console_output_forward, console, {0, 0}); }},
        {"forward_update_to_member", 0x24541c, 0x6c, [&] { CallThiscall(kForwardUpdate, updater, {Bits(kUnchangedValue)}); }},
    });
}

// ---- console command, output and update ----

struct CommandTest : LipSyncTest {
    void SetUp() override {
        LipSyncTest::SetUp();
        WriteWideText(0x2453cc, u"Glimmer");
        WriteWideText(0x2453a0, u"Flick");
        WriteText(0x22f984, "setting %d");
        // The word matches when the text starts with it (no case or letter rules here).
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string text = ReadWideText(ReadGuestU32(a[0])), word = ReadWideText(a[1]);
                 words.push_back(word);
                 if (text.rfind(word, 0) != 0) return 0u;
                 // a[0] is the address of the text pointer. A match moves that pointer past the
                 // word, two bytes a letter, and returns 1; a miss leaves it alone, so the next
                 // word is tried on the same text.
                 WriteGuestU32(a[0], ReadGuestU32(a[0]) + 2 * static_cast<uint32_t>(word.size()));
                 return 1u;
             }));
        Fake(0x2f910, Recorder(3, &logs));
        Fake(0x3f700, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 saves.push_back({c->ecx, a[0], a[1]});
                 return 0u;
             }));
    }
    std::vector<std::u16string> words;
    std::vector<RecordedCall> logs;
    std::vector<std::vector<uint32_t>> saves;
};

TEST_F(CommandTest, TheCommandShowsOrTogglesTheSetting) {
    const uint32_t object = AllocData(160), text = AllocData(64), device = InstallOutputDevice();
    WriteGuestU32(object + 128, 6);
    WriteWideText(text, u"Glimmer now");
    // The routine receives the address at object + 40, but the setting lies at object + 128 and
    // the save below names the object's start, so it has to step back by 40.
    EXPECT_EQ(CallThiscall(kSwitchCommand, object + 40, {text, device}), 1u);
    ExpectLines(logs, {{device, 0x22f984, 6}});
    EXPECT_EQ(words, (std::vector<std::u16string>{u"Glimmer"}));

    WriteWideText(text, u"Flick");
    // The toggle flips the lowest bit: 6 becomes 7 and then 6 again, with the other bits kept.
    // Both turns save the object.
    for (uint32_t want : {7u, 6u}) {
        EXPECT_EQ(CallThiscall(kSwitchCommand, object + 40, {text, device}), 1u);
        EXPECT_EQ(ReadGuestU32(object + 128), want);
    }
    EXPECT_EQ(saves, (std::vector<std::vector<uint32_t>>{{object, 0x4000, 0}, {object, 0x4000, 0}}));

    words.clear();
    WriteWideText(text, u"Other");
    EXPECT_EQ(CallThiscall(kSwitchCommand, object + 40, {text, device}), 0u);
    // An unknown command tries both words in this order, returns 0 and neither logs nor saves.
    EXPECT_EQ(words, (std::vector<std::u16string>{u"Glimmer", u"Flick"}));
    EXPECT_EQ(logs.size(), 1u);
    EXPECT_EQ(saves.size(), 2u);
}

TEST_F(CommandTest, ConsoleOutputGoesToTheTargetsDeviceOrNowhere) {
    const uint32_t console = AllocData(32), target = AllocData(64), device = InstallOutputDevice(), text = AllocData(32);
    WriteWideText(text, u"hello there");
    // The device is embedded in the target at +40, not pointed to. Copying the installed device's
    // vtable there makes the output arrive under the address target + 40.
    WriteGuestU32(target + 40, ReadGuestU32(device));
    WriteGuestU32(console + 12, 0);
    CallThiscall(guest::replaced::console_output_forward, console, {text, 0x2F8});  // pops both
    EXPECT_TRUE(device_lines.empty());
    WriteGuestU32(console + 12, target);
    CallThiscall(guest::replaced::console_output_forward, console, {text, 0x2F8});
    EXPECT_EQ(device_lines[target + 40], (std::vector<std::pair<std::u16string, uint32_t>>{{u"hello there", 0x2F8}}));
}

TEST_F(CommandTest, UpdatesReachTheMemberWithTheLogDevice) {
    const uint32_t object = AllocData(96), own_vtable = AllocData(0x84), member = AllocData(16),
                   member_vtable = AllocData(0x70);
    std::vector<std::string> calls;
    WriteGuestU32(object, own_vtable);
    // Slot 0x80 of the object's own vtable is called with 0 before the member's update, but only
    // when the value differs from kUnchangedValue.
    WriteGuestU32(own_vtable + 0x80, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      calls.push_back("own " + std::to_string(c->ecx - object) + " " + std::to_string(a[0]));
                      return 0u;
                  })));
    WriteGuestU32(member, member_vtable);
    WriteGuestU32(member_vtable + 0x6c, FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      calls.push_back("member " + std::to_string(c->ecx) + " " + std::to_string(a[0]) + " " +
                                      std::to_string(a[1]));
                      return 0u;
                  })));
    WriteGuestU32(kLogDevice, 0x0D0D0D10);
    WriteGuestU32(object + 88, member);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The neighbouring float and NaN both count as different, so the comparison is exact and has
    // no tolerance. The member gets the value's bits unchanged in all four cases.
    for (float value : {kUnchangedValue, 1.5f, std::nextafter(kUnchangedValue, 0.0f), nan}) {
        calls.clear();
        CallThiscall(kForwardUpdate, object, {Bits(value)});
        std::vector<std::string> want;
        if (Bits(value) != Bits(kUnchangedValue)) want.push_back("own 0 0");
        want.push_back("member " + std::to_string(member) + " " + std::to_string(Bits(value)) + " " +
                       std::to_string(0x0D0D0D10));
        EXPECT_EQ(calls, want) << value;
    }
    EXPECT_TRUE(asserts.empty());

    // No member: the member's update would be called through a virtual table read from
    // address 0, so the program stops right after the report.
    WriteGuestU32(object + 88, 0);
    calls.clear();
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[1], a[2]);
                     return 0u;
                 }));
            CallThiscall(kForwardUpdate, object, {Bits(kUnchangedValue)});
        },
        "assertion from 0x828a8: 0x245448 0x245450 1322\n.*cannot go on: forward_update_to_member: the object has no "
        "member to forward the update to");
    EXPECT_TRUE(calls.empty());
}

}  // namespace TW_TEST_FILE_ID
