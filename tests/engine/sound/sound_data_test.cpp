// The sound objects: the destroy-step and post-load overrides, the lip-sync key
// accessors, durations against their formulas evaluated here, the load routine's
// conversions through the real WAVE routines, and the lifetimes, over a recording audio
// subsystem and fakes of the object system and the lazily loaded record's load.
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses. The first two cells hold pointers to the audio objects, and zero there means no
// audio subsystem. A non-zero word at kEngineSwitch keeps the load from converting or registering,
// though it still asks whether conversion is wanted.
constexpr uint32_t kAudioA = 0x448390, kAudioB = 0x44838c, kEngineSwitch = 0x2c512c;
constexpr uint32_t kFactor = 0x23fc60, kThreshold = 0x22a038;
constexpr uint32_t kFormatAText = 0x244f8c, kFormatBText = 0x244f6c, kFormatCText = 0x244f64;
// Indexes the fake name table hands out. kFormatWave equals none of the other three, nor the 0x5FF
// given for unknown text, so a sound with it fails every format comparison and is handled as a
// WAVE image.
constexpr uint32_t kFormatA = 0x511, kFormatB = 0x522, kFormatC = 0x533, kFormatWave = 0x5EE;
constexpr uint32_t kDuration = 0x80180, kGetDuration = 0x80510, kLoad = 0x81130;
constexpr uint32_t kStreamStart = 0x30, kPrefix = 3;  // the data's place in the archive's stream

uint32_t U16At(uint32_t address) {
    uint16_t v;
    std::memcpy(&v, GuestPtr(address), 2);
    return v;
}

// Results are compared by bit pattern because a NaN never equals itself under ==, while +0 and -0
// do compare equal although they are different results.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// K × numerator / divisor in double (numerator unsigned, divisor signed), then f32.
float Expected(float k, uint32_t numerator, uint32_t divisor) {
    // The divisor arrives as a product already wrapped to 32 bits and is then read as signed, so
    // 0xFFFA0003 divides as -393213. A zero divisor gives an infinity, or NaN when the numerator
    // is zero too.
    return static_cast<float>(static_cast<double>(k) * static_cast<double>(numerator) /
                              static_cast<double>(static_cast<int32_t>(divisor)));
}

// A RIFF WAVE image of PCM data.
std::vector<uint8_t> Wave(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t data_bytes) {
    // The header takes 44 bytes: channels at 22, rate at 24, bits at 34, data size at 40, samples
    // from 44. The tests below read these offsets directly. An odd data size gets no padding byte,
    // so the image is exactly 44 + data_bytes long.
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { w.push_back(static_cast<uint8_t>(v)); w.push_back(static_cast<uint8_t>(v >> 8)); };
    auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
    tag("RIFF"); u32(36 + data_bytes); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(channels); u32(rate);
    u32(rate * channels * bits / 8); u16(static_cast<uint16_t>(uint32_t{channels} * bits / 8)); u16(bits);
    tag("data"); u32(data_bytes);
    for (uint32_t i = 0; i < data_bytes; ++i) w.push_back(static_cast<uint8_t>(i * 37 + 11));
    return w;
}

struct SoundDataTest : EngineFixture {
    void SetUp() override {
        // The base fixture has to be up first, since everything after it writes guest memory or
        // installs fakes.
        EngineFixture::SetUp();
        WriteFloat(kFactor, 1.2109375f);
        WriteFloat(kThreshold, -0.3125f);
        WriteWideText(kFormatAText, u"FormatA");
        WriteWideText(kFormatBText, u"FormatB");
        WriteWideText(kFormatCText, u"FC");
        // The name table: the index of a format's text, added when missing (mode 1).
        Fake(0x33280, [this](GuestContext* c) {
            // A hand-written thiscall: ecx points to the slot receiving the index, and the text
            // and mode lie above the return address. The callee pops all three words, hence esp +=
            // 12, and eax returns the slot.
            const uint32_t slot = c->ecx, text = ReadGuestU32(c->esp + 4);
            EXPECT_EQ(ReadGuestU32(c->esp + 8), 1u);
            const std::u16string t = ReadWideText(text);
            WriteGuestU32(slot, t == u"FormatA" ? kFormatA : t == u"FormatB" ? kFormatB : t == u"FC" ? kFormatC : 0x5FFu);
            // The slot is written before the guards are passed, so the index is already in place
            // when an exception is simulated here.
            PassGuardsAt(c, "name");
            c->eax = slot;
            c->esp += 12;
        });
        // The record's load: marks on-disk data loaded (the data is in the array already).
        Fake(0x63f80, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back("load");
                 PassGuardsAt(c, "load");
                 // The word at record +8 carries the state in its sign: positive is a stream
                 // position still on disk, negative the same position once loaded. Loading 0x30
                 // leaves 0xFFFFFFD0, and a second load changes nothing.
                 const uint32_t position = ReadGuestU32(c->ecx + 8);
                 if (static_cast<int32_t>(position) > 0) WriteGuestU32(c->ecx + 8, 0u - position);
                 return 0u;
             }));
        // The archive that lazy_data_read streams the header from.
        const uint32_t vtable = AllocData(4 * 16);
        // Slot 1 reads a[1] bytes into a[0] and advances the cursor. Slots 10 and 13 below report
        // and set the same cursor, so a routine can save the position, seek, read and go back.
        WriteGuestU32(vtable + 4 * 1, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          std::memcpy(GuestPtr(a[0]), stream.data() + position, a[1]);
                          position += a[1];
                          return 0u;
                      })));
        WriteGuestU32(vtable + 4 * 10, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          return position;
                      })));
        WriteGuestU32(vtable + 4 * 13, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          position = a[0];
                          return 0u;
                      })));
        archive = AllocData(48);
        WriteGuestU32(archive, vtable);
        MakeAudio();
        // Tests start without an audio subsystem. The objects exist, but a test has to store
        // audio[0] or audio[1] in these cells before the code can find them.
        WriteGuestU32(kAudioA, 0);
        WriteGuestU32(kAudioB, 0);
    }

    // Two audio subsystem objects recording their slots +0x70 / +0x74 (destroyed),
    // +0x6C (register: with the sound's bits and rate then), +0x84 (wants conversion)
    // and +0x9C (a file's duration, pushed on the x87 stack).
    void MakeAudio() {
        for (int which = 0; which < 2; ++which) {
            const uint32_t vtable = AllocData(4 * 48), object = AllocData(16);
            WriteGuestU32(object, vtable);
            const std::string label = which == 0 ? "a" : "b";
            // Here slot is a byte offset into the vtable, not an index. The event joins the
            // object's label, the slot and the argument in decimal, such as "a:70:4096" for an
            // argument of 0x1000.
            for (uint32_t slot : {0x70u, 0x74u})
                WriteGuestU32(vtable + slot, FakeAt(Stdcall(1, [this, label, slot, object](GuestContext* c,
                                                                                          const std::vector<uint32_t>& a) {
                                  EXPECT_EQ(c->ecx, object);
                                  events.push_back(label + (slot == 0x70 ? ":70:" : ":74:") + std::to_string(a[0]));
                                  return 0u;
                              })));
            WriteGuestU32(vtable + 0x6c, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                              // The size at +80 and the format bits are copied during the call, so
                              // a test sees the sound as it was when registered, whatever happens
                              // to it later.
                              registered.push_back({a[0], ReadGuestU32(a[0] + 80), WaveBits(a[0])});
                              if (pass_guards_on_register) PassHostGuards(c);
                              return 0u;
                          })));
            WriteGuestU32(vtable + 0x84, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                              events.push_back("wants");
                              PassGuardsAt(c, "wants");
                              return wants_conversion;
                          })));
            WriteGuestU32(vtable + 0x9c, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                              file_duration_args.push_back(a[0]);
                              // The result travels on the x87 stack and the 0 in eax means
                              // nothing. 3.375 differs from the other values in the duration
                              // tests, so it shows that this slot was the source.
                              guest::FpuPush(c, 3.375);
                              return 0u;
                          })));
            audio[which] = object;
        }
    }
    // The bits per sample of a sound's loaded WAVE image (fmt byte 14).
    uint32_t WaveBits(uint32_t sound) {
        // The rate goes in the upper half and the bits in the lower, so only the low 16 bits of
        // the rate survive: 0x40000008 with 8 bits packs to 0x00080008. Images under 36 bytes end
        // before the bits field and give 0.
        const uint32_t data = ReadGuestU32(sound + 60);
        return ReadGuestU32(sound + 64) >= 36 ? (ReadGuestU32(data + 24) << 16 | U16At(data + 34))
                                              : 0;
    }

    // A sound of `format` whose record holds `data` (loaded, or on disk at kStreamStart).
    uint32_t Sound(uint32_t format, const std::vector<uint8_t>& data, bool on_disk) {
        const uint32_t self = AllocData(104);
        // Each word is filled with its own offset, so a field the code leaves alone is
        // recognisable: +80 stays 0xC0DE0050.
        for (uint32_t i = 0; i < 104; i += 4) WriteGuestU32(self + i, 0xC0DE0000u + i);
        uint32_t bytes = 0;
        if (!data.empty()) {
            // The sample bytes come from the guest's own allocator, through the first slot of its
            // vtable, as the array's storage would in the guest. Empty data skips this and leaves
            // a null pointer with size 0.
            const uint32_t allocator = ReadGuestU32(0x2961a0);
            bytes = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator,
                                 {static_cast<uint32_t>(data.size()), 0});
            WriteBytes(bytes, data.data(), data.size());
        }
        const uint32_t size = static_cast<uint32_t>(data.size());
        // The record starts at +40: vtable, archive, position (+48), a zero, the prefix, then the
        // array's pointer, count and capacity (+60, +64, +68), the owning sound (+72) and the
        // format (+76). Fields from +80 on keep the filler until a test or the code writes them.
        WriteWords(self + 40, {0x245028, archive, on_disk ? kStreamStart : 0u - kStreamStart, 0, kPrefix, bytes, size,
                               size, self, format});
        // Different filler before and after the data makes a read from a wrong position show up as
        // 0x99 or 0x98 bytes. The data itself begins at 0x33, which is kStreamStart + kPrefix.
        stream.assign(kStreamStart + kPrefix, 0x99);
        stream.insert(stream.end(), data.begin(), data.end());
        stream.resize(stream.size() + 64, 0x98);
        return self;
    }
    // Passes the host guards from inside the `pass_call`th call of stand-in `what`.
    void PassGuardsAt(GuestContext* c, const std::string& what) {
        if (what == pass_in && ++calls_seen == pass_call) PassHostGuards(c);
    }
    float Duration(uint32_t sound) {
        // The routine's this is the record inside the sound, not the sound. It leaves its result
        // on the x87 stack, so the pop is needed to keep that stack balanced between calls.
        CallThiscall(kDuration, sound + 40);
        return static_cast<float>(guest::FpuPop(&ctx));
    }

    struct Registered {
        uint32_t sound, data_size, bits;
    };
    uint32_t archive = 0;
    uint32_t audio[2] = {};
    std::vector<uint8_t> stream;
    // Sound() replaces the stream but leaves this cursor where it was, so a header is read
    // correctly only if the code seeks first.
    uint32_t position = 0;
    // The low byte of 0x100 is zero, so the conversion test passes only if the code looks at more
    // of the answer than its lowest byte.
    uint32_t wants_conversion = 0x100;
    bool pass_guards_on_register = false;
    std::string pass_in;
    int pass_call = 0, calls_seen = 0;
    std::vector<std::string> events;
    std::vector<Registered> registered;
    std::vector<uint32_t> file_duration_args;
};

// ---- overrides ----

TEST_F(SoundDataTest, OverridesNotifyFirstThenMarkTheObject) {
    Fake(0x3b650, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             events.push_back("root");
             WriteGuestU32(c->ecx + 28, ReadGuestU32(c->ecx + 28) | 0x80000000);
             return 0u;
         }));
    Fake(0x38e70, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             events.push_back("post");
             WriteGuestU32(c->ecx + 28, ReadGuestU32(c->ecx + 28) | 0x20000000);
             return 0u;
         }));
    struct Row {
        uint32_t entry;
        const char* notification;  // with an audio subsystem
        uint32_t flag;
    };
    // Entries come in pairs, a destroy step and a post-load step. Two destroy steps notify audio,
    // one through object a's slot +0x70 and the other through object b's +0x74; the third destroy
    // step and the post-load steps go straight to the root.
    const Row rows[] = {{0x7ec10, "a:70:", 0x80000000}, {0x7ecb0, nullptr, 0x20000000},
                        {0x7f230, "b:74:", 0x80000000}, {0x7f2d0, nullptr, 0x20000000},
                        {0x7f350, nullptr, 0x80000000}, {0x7f3d0, nullptr, 0x20000000}};
    for (bool with_audio : {true, false}) {
        WriteGuestU32(kAudioA, with_audio ? audio[0] : 0);
        WriteGuestU32(kAudioB, with_audio ? audio[1] : 0);
        for (const Row& r : rows) {
            events.clear();
            const uint32_t object = AllocData(40);
            // Bits already set have to survive: 0x140 becomes 0x80000140 after a destroy step and
            // 0x20000140 after a post-load step.
            WriteGuestU32(object + 28, 0x00000140);
            CallThiscall(r.entry, object);
            std::vector<std::string> want;
            // With both audio pointers null the notification is skipped, but the root call is
            // still expected.
            if (with_audio && r.notification) want.push_back(r.notification + std::to_string(object));
            want.push_back(r.flag == 0x80000000 ? "root" : "post");
            EXPECT_EQ(events, want) << std::hex << r.entry;
            EXPECT_EQ(ReadGuestU32(object + 28), 0x00000140 | r.flag) << std::hex << r.entry;
        }
    }
}

// The entries inside two history blocks: the rethrow after the append, and the throw
// call itself with its arguments pushed.
TEST_F(SoundDataTest, HistoryBlockEntriesRethrow) {
    const uint32_t esp = kStackTop - 0x100;
    // The words the append was called with are still on the stack at this entry, which lies just
    // after that call.
    WriteWords(esp, {0x229994, 0x244c8c, 0x7A7A7A7A});
    GuestThrowReachedHost t = EnterUntilThrow(0x7ec87, kStackTop - 0x40, esp);
    // A throw with a null object and null throw info is the C++ runtime's form of a bare rethrow,
    // so both have to be zero.
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x7ec93u);
    // The second entry is the call instruction itself, so its two zero arguments must already be
    // on the stack. It is five bytes long, which puts the return address at 0x7f435.
    WriteWords(esp, {0, 0});
    t = EnterUntilThrow(0x7f430, kStackTop - 0x40, esp);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x7f435u);
}

// Each override's catch blocks: the rethrow of a caught text through the throw slot, and
// the history line with the override's name before the rethrow of the exception in flight.
TEST_F(SoundDataTest, OverrideCatchBlocksNameTheirOverride) {
    // Each row holds a catch block's entry and the address of the override's name. The block that
    // writes the history line starts 0x14 bytes after that entry.
    const uint32_t pairs[][2] = {{0x7ec64, 0x244c8c}, {0x7ece6, 0x244cac}, {0x7f284, 0x244d74},
                                 {0x7f306, 0x244d94}, {0x7f386, 0x244db8}, {0x7f406, 0x244ddc}};
    const uint32_t ebp = kStackTop - 0x40, esp = kStackTop - 0x100;
    for (const auto& p : pairs) {
        // The caught text lies at ebp-0x18 and has to be copied to ebp-0x1c, whose address is what
        // gets thrown. A value made from the entry differs per row, so a leftover from the
        // previous row cannot pass.
        WriteGuestU32(ebp - 0x18, 0x7E7E0000 + p[0]);
        GuestThrowReachedHost t = EnterUntilThrow(p[0], ebp, esp);
        EXPECT_EQ(t.object, ebp - 0x1c) << std::hex << p[0];
        EXPECT_EQ(ReadGuestU32(ebp - 0x1c), 0x7E7E0000 + p[0]);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, p[0] + 0x14);
        history.clear();
        t = EnterUntilThrow(p[0] + 0x14, ebp, esp);
        ExpectLines(history, {{0x229994, p[1]}});
        EXPECT_EQ(t.object, 0u);
        // For the first row this is 0x7ec64 + 0x14 + 0x1b = 0x7ec93, the same return address the
        // previous test reaches by entering after the append.
        EXPECT_EQ(t.return_address, p[0] + 0x14 + 0x1b) << std::hex << p[0];
    }
}

// ---- keys ----

TEST_F(SoundDataTest, CurrentKeyIsInsideTheTrackOrTheDefault) {
    // Keys are 16 bytes each. The object holds their pointer at +124, the count at +128, the
    // capacity at +132 and the current index at +136; the default key is stored inside the object
    // at +148.
    const uint32_t self = AllocData(196), keys = AllocData(64);
    struct Row {
        uint32_t count, index, want_offset;
        bool default_key;
    };
    // Index 2 of 3 gives keys + 32, and index 3 equals the count and gives the default. The index
    // is compared as signed, so 0xFFFFFFFF counts as -1, passes, and yields keys - 16 after
    // wrapping. Only the address is computed, no key is read.
    const Row rows[] = {{3, 2, 32, false}, {3, 3, 0, true}, {0, 0, 0, true}, {3, 0xFFFFFFFF, 0xFFFFFFF0, false}};
    for (const Row& r : rows) {
        WriteWords(self + 124, {keys, r.count, 3, r.index});
        const uint32_t want = r.default_key ? self + 148 : keys + r.want_offset;
        EXPECT_EQ(CallThiscall(0x7fc40, self), want) << r.count << " " << r.index;
    }
}

TEST_F(SoundDataTest, PlaybackResetKeepsTheTrackAndTheHighFlags) {
    const uint32_t self = AllocData(196);
    for (uint32_t i = 120; i < 196; i += 4) WriteGuestU32(self + i, 0xF1E10000u + i);
    WriteGuestU32(self + 192, 0xA5A5A5AF);
    CallThiscall(0x7f450, self);
    for (uint32_t i = 120; i < 192; i += 4) {
        // The cleared words include +136, the current key's index. The array fields at +124 to
        // +132 and the default key from +148 keep their values.
        const bool cleared = i == 136 || i == 140 || i == 144 || i == 180 || i == 184 || i == 188;
        EXPECT_EQ(ReadGuestU32(self + i), cleared ? 0u : 0xF1E10000u + i) << i;
    }
    // Just the low four bits of the flag word are cleared, so the rest of the pattern has to come
    // back unchanged.
    EXPECT_EQ(ReadGuestU32(self + 192), 0xA5A5A5A0u);
}

TEST_F(SoundDataTest, EmptyingAKeyArrayKeepsTheCapacity) {
    const uint32_t keys = MakeArray(0, 20, 20);
    CallThiscall(0x30330, keys, {16});
    ASSERT_NE(ReadGuestU32(keys), 0u);
    // The setup call allocates too, so the log is emptied to leave only what the tested call does.
    allocator_calls.clear();
    CallThiscall(0x80160, keys, {8});
    EXPECT_EQ(ReadGuestU32(keys + 4), 0u);
    // The argument becomes the capacity while the count drops to 0. Eight keys of 16 bytes make
    // the 128 bytes requested below, through the allocator's second slot, and the array must adopt
    // the pointer that comes back.
    EXPECT_EQ(ReadGuestU32(keys + 8), 8u);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 1);
    EXPECT_EQ(allocator_calls[0].size, 128u);
    EXPECT_EQ(ReadGuestU32(keys), allocator_calls[0].result);
}

// ---- durations ----

// Formats A and B from their headers on disk, on random headers and with d = 0; the read
// position comes back and the data is not loaded.
TEST_F(SoundDataTest, OnDiskFormatsFollowTheirHeaderFormulas) {
    // A fixed seed makes the 2000 headers the same on each run, so a failing index can be
    // reproduced. Even indexes are format A, odd ones format B.
    std::mt19937 rng(147);
    // Must equal the value SetUp stores at kFactor, since the expected result is computed from
    // this copy.
    const float k = 1.2109375f;
    for (int i = 0; i < 2000; ++i) {
        const bool format_b = i & 1;
        std::vector<uint8_t> header(40);
        for (auto& b : header) b = static_cast<uint8_t>(rng());
        if (i < 8) {  // zero divisors: an infinity, or NaN over a zero numerator
            // The first eight headers get a zero divisor by clearing one factor: the word at 0 for
            // A, the half-word at 14 for B. The first four also lose their numerator, giving 0/0.
            std::memset(header.data() + (format_b ? 14 : 0), 0, format_b ? 2 : 4);
            if (i < 4) std::memset(header.data() + (format_b ? 0 : 16), 0, 4);
        }
        auto u32 = [&](int at) { uint32_t v; std::memcpy(&v, header.data() + at, 4); return v; };
        // Widening to uint32_t makes the products below wrap as unsigned 32-bit values instead of
        // being computed in signed int.
        auto u16 = [&](int at) { uint16_t v; std::memcpy(&v, header.data() + at, 2); return static_cast<uint32_t>(v); };
        const float want = format_b ? Expected(k, u32(0), u16(14) * u16(26) * u32(16))
                                    : Expected(k, u32(16), u32(0) * u16(10) * u16(12));
        const uint32_t sound = Sound(format_b ? kFormatB : kFormatA, header, true);
        // Read to its end before: the rewind makes the position positive again.
        WriteGuestU32(sound + 48, 0u - kStreamStart);
        // A different value each round shows that the word at +52 is restored and not merely left
        // at a constant.
        WriteGuestU32(sound + 52, 0x1234 + i);
        events.clear();
        // The assert stops at the first mismatch, since one wrong formula would otherwise report
        // up to 2000 failures.
        ASSERT_EQ(Bits(Duration(sound)), Bits(want)) << i;
        EXPECT_EQ(ReadGuestU32(sound + 52), 0x1234u + i);
        EXPECT_EQ(ReadGuestU32(sound + 48), kStreamStart);
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(SoundDataTest, LoadedFormatsFollowTheirData) {
    const float k = 1.2109375f;
    // Format C keeps its duration as a float in bytes 4 to 7. DB 0F 49 40 is 0x40490FDB in
    // little-endian order, which is 3.14159274f.
    std::vector<uint8_t> c8 = {1, 2, 3, 4, 0xDB, 0x0F, 0x49, 0x40, 0xEE};
    struct Row {
        const char* name;
        uint32_t format;
        std::vector<uint8_t> data;
        float want;
    };
    // Seven bytes cut that float short and give 0. The wrapping row multiplies to 0xFFFA0003, read
    // as -393213, so its duration is slightly negative: 77.5 / -393213. A zero divisor gives 0 for
    // a WAVE image, unlike the infinity or NaN of formats A and B.
    const Row rows[] = {
        {"C, 8 bytes", kFormatC, {c8.begin(), c8.begin() + 8}, 3.14159274f},
        {"C, 7 bytes", kFormatC, {c8.begin(), c8.begin() + 7}, 0.0f},
        {"WAVE mono", kFormatWave, Wave(1, 16, 44100, 1000), Expected(k, 1000, 1 * 16 * 44100)},
        {"WAVE stereo", kFormatWave, Wave(2, 8, 22050, 501), Expected(k, 501, 2 * 8 * 22050)},
        {"WAVE, no divisor", kFormatWave, Wave(0, 8, 22050, 64), 0.0f},
        // The product wraps past 2^31 to a negative divisor, as the guest's does.
        {"WAVE, wrapping divisor", kFormatWave, Wave(0xFFFF, 0xFFFF, 3, 64), Expected(k, 64, 0xFFFFu * 0xFFFF * 3)},
        {"under 2 bytes", kFormatWave, {0x52}, 0.0f},
        {"not WAVE", kFormatWave, std::vector<uint8_t>(48, 0x41), 0.0f},
    };
    for (const Row& r : rows) {
        const uint32_t sound = Sound(r.format, r.data, false);
        events.clear();
        EXPECT_EQ(Bits(Duration(sound)), Bits(r.want)) << r.name;
        // The record's load is called once even though the data is already in memory; it then
        // leaves the negative position alone.
        EXPECT_EQ(events, std::vector<std::string>{"load"}) << r.name;
    }
}

TEST_F(SoundDataTest, GetDurationComputesOnlyBelowTheThreshold) {
    struct Row {
        const char* name;
        float stored;
        uint32_t name_data, name_count;
        bool with_audio;
        float want;
        uint32_t audio_arg;  // 0: not asked
    };
    const uint32_t text = AllocData(16);
    // A stored duration is recomputed only when strictly below -0.3125; -0.31250003 is the next
    // float down. A name count of 1 still means no file and 2 means there is one. A named file is
    // asked of audio, and without audio the stored value stays.
    const Row rows[] = {
        {"from the data", -1.0f, 0, 0, true, 3.14159274f, 0},
        {"just below the threshold", -0.31250003f, 0, 1, false, 3.14159274f, 0},
        {"at the threshold", -0.3125f, 0, 0, true, -0.3125f, 0},
        {"NaN: an ordered compare, not below", std::numeric_limits<float>::quiet_NaN(), 0, 0, true,
         std::numeric_limits<float>::quiet_NaN(), 0},
        {"a file, no audio", -1.0f, text, 5, false, -1.0f, 0},
        {"a file", -1.0f, text, 5, true, 3.375f, text},
        {"a file without storage", -1.0f, 0, 2, true, 3.375f, 0x2298a8},
    };
    for (const Row& r : rows) {
        // Each row's data would yield 3.14159274, so any other result proves that the data was not
        // used.
        const uint32_t sound = Sound(kFormatC, {1, 2, 3, 4, 0xDB, 0x0F, 0x49, 0x40}, false);
        WriteFloat(sound + 84, r.stored);
        WriteWords(sound + 92, {r.name_data, r.name_count, r.name_count});
        WriteGuestU32(kAudioA, r.with_audio ? audio[0] : 0);
        file_duration_args.clear();
        CallThiscall(kGetDuration, sound);
        EXPECT_EQ(Bits(static_cast<float>(guest::FpuPop(&ctx))), Bits(r.want)) << r.name;
        // The returned value has to be in the sound's field at +84 as well, since later calls take
        // it from there.
        EXPECT_EQ(Bits(guest::ReadF32(sound + 84)), Bits(r.want)) << r.name;
        EXPECT_EQ(file_duration_args, r.audio_arg ? std::vector<uint32_t>{r.audio_arg} : std::vector<uint32_t>{})
            << r.name;
    }
}

// ---- load ----

TEST_F(SoundDataTest, LoadConvertsWhatTheAudioSubsystemAsksFor) {
    const float k = 1.2109375f;
    struct Row {
        uint16_t bits;
        uint32_t rate, bytes;
        uint16_t want_bits;
        uint32_t want_rate, want_bytes;
    };
    // Going from 16 to 8 bits halves the data, and a rate of 22050 or more is halved together with
    // the data: 1000 bytes become 500, then 250. At 22049 the rate stays. Five bytes shrink to
    // 5/2/2 = 1, while four are left as they are.
    const Row rows[] = {{16, 44100, 1000, 8, 22050, 250}, {16, 11025, 1000, 8, 11025, 500},
                        {8, 22050, 1000, 8, 11025, 500},  {16, 22049, 1000, 8, 22049, 500},
                        {8, 22049, 1000, 8, 22049, 1000},
                        // The rate compared unsigned; the data converted from 5 bytes on.
                        {8, 0x80000010, 1000, 8, 0x40000008, 500},
                        {16, 44100, 5, 8, 22050, 1}, {16, 44100, 4, 16, 44100, 4}};
    WriteGuestU32(kAudioA, audio[0]);
    WriteGuestU32(kEngineSwitch, 0);
    for (const Row& r : rows) {
        const uint32_t sound = Sound(kFormatWave, Wave(1, r.bits, r.rate, r.bytes), true);
        events.clear();
        registered.clear();
        CallThiscall(kLoad, sound + 40);
        const uint32_t data = ReadGuestU32(sound + 60);
        // The load itself, then the duration's own load of the record.
        EXPECT_EQ(events, (std::vector<std::string>{"load", "load", "wants"})) << r.rate;
        EXPECT_EQ(U16At(data + 34), r.want_bits) << r.rate;
        EXPECT_EQ(ReadGuestU32(data + 24), r.want_rate) << r.rate;
        EXPECT_EQ(ReadGuestU32(data + 40), r.want_bytes) << r.rate;
        EXPECT_EQ(ReadGuestU32(sound + 64), 44 + r.want_bytes) << r.rate;
        EXPECT_EQ(ReadGuestU32(sound + 80), 44 + r.want_bytes) << r.rate;
        // The duration uses the original bits, rate and size, so it has to be computed before the
        // conversion overwrites them. For rate 0x80000010 the product 8 * rate wraps to 128.
        EXPECT_EQ(Bits(guest::ReadF32(sound + 84)), Bits(Expected(k, r.bytes, r.bits * r.rate))) << r.rate;
        ASSERT_EQ(registered.size(), 1u) << r.rate;
        EXPECT_EQ(registered[0].sound, sound);
        EXPECT_EQ(registered[0].data_size, 44 + r.want_bytes);
        // Registration has to come after the conversion, as the snapshot already shows the new
        // rate and bits.
        EXPECT_EQ(registered[0].bits, r.want_rate << 16 | r.want_bits);
    }
}

TEST_F(SoundDataTest, LoadWithoutConversionOrRegistration) {
    const float k = 1.2109375f;
    struct Row {
        const char* name;
        uint32_t format;
        bool on_disk, with_audio;
        uint32_t engine_switch, wants;
        std::vector<std::string> events;
        bool computed, registers;
        bool not_wave = false;  // "WAVE" at byte 8 broken: the parse fails
    };
    // Duration and registration are separate decisions: with no audio or with the switch set the
    // duration is still computed, but nothing is registered. Formats A and B return before any
    // load, and a record loaded earlier stops after its load call.
    const Row rows[] = {
        {"no audio subsystem", kFormatWave, true, false, 0, 1, {"load", "load"}, true, false},
        {"engine switch", kFormatWave, true, true, 0x00C0FFEE, 1, {"load", "load", "wants"}, true, false},
        {"not wanted", kFormatWave, true, true, 0, 0, {"load", "load", "wants"}, true, true},
        {"format A", kFormatA, true, true, 0, 1, {}, false, false},
        {"format B", kFormatB, true, true, 0, 1, {}, false, false},
        {"loaded before", kFormatWave, false, true, 0, 1, {"load"}, false, false},
        {"not a WAVE image", kFormatWave, true, true, 0, 1, {"load", "load", "wants"}, true, true, true},
    };
    for (const Row& r : rows) {
        WriteGuestU32(kAudioA, r.with_audio ? audio[0] : 0);
        WriteGuestU32(kEngineSwitch, r.engine_switch);
        wants_conversion = r.wants;
        std::vector<uint8_t> image = Wave(1, 16, 44100, 1000);
        if (r.not_wave) {
            // A sound converted just before leaves its parsed view in the load's frame: a
            // failed parse must not convert through it.
            image[8] = 'w';
            CallThiscall(kLoad, Sound(kFormatWave, Wave(1, 16, 44100, 1000), true) + 40);
        }
        const uint32_t sound = Sound(r.format, image, r.on_disk);
        // Drops whatever the preceding conversion logged, so only the load under test is compared.
        events.clear();
        registered.clear();
        CallThiscall(kLoad, sound + 40);
        EXPECT_EQ(events, r.events) << r.name;
        EXPECT_EQ(ReadGuestU32(sound + 64), 1044u) << r.name;
        EXPECT_EQ(U16At(ReadGuestU32(sound + 60) + 34), 16u) << r.name;  // not converted
        // A load that stops early must leave both +80 and +84 at their filler. Otherwise +80 holds
        // the whole image size, 44 + 1000.
        EXPECT_EQ(ReadGuestU32(sound + 80), r.computed ? 1044u : 0xC0DE0000u + 80) << r.name;
        const uint32_t duration = r.not_wave ? Bits(0.0f) : Bits(Expected(k, 1000, 16 * 44100));
        EXPECT_EQ(Bits(guest::ReadF32(sound + 84)), r.computed ? duration : 0xC0DE0000u + 84) << r.name;
        EXPECT_EQ(registered.size(), r.registers ? 1u : 0u) << r.name;
    }
}

TEST_F(SoundDataTest, LoadOfFormatCTakesItsDurationAndRegisters) {
    WriteGuestU32(kAudioA, audio[0]);
    WriteGuestU32(kEngineSwitch, 0);
    // Eleven bytes, three more than the duration needs, show that the registered size is that of
    // the whole data. Format C has no sample conversion, so the size stays 11.
    const uint32_t sound = Sound(kFormatC, {1, 2, 3, 4, 0xDB, 0x0F, 0x49, 0x40, 7, 7, 7}, true);
    CallThiscall(kLoad, sound + 40);
    EXPECT_EQ(Bits(guest::ReadF32(sound + 84)), Bits(3.14159274f));
    EXPECT_EQ(ReadGuestU32(sound + 80), 11u);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].sound, sound);
    EXPECT_EQ(registered[0].data_size, 11u);
}

// An exception from the registration passes the block's guard and the routine's.
TEST_F(SoundDataTest, LoadGuardsNameTheBlockAndTheRoutine) {
    WriteGuestU32(kAudioA, audio[0]);
    WriteGuestU32(kEngineSwitch, 0);
    pass_guards_on_register = true;
    // The head of the exception registration chain. Each guard links itself in on entry, so the
    // head must be back at this value afterwards or a later exception would walk into dead stack
    // frames.
    const uint32_t chain = ReadGuestU32(kpcr);
    CallThiscall(kLoad, Sound(kFormatWave, Wave(1, 8, 11025, 100), true) + 40);
    ExpectLines(history, {{0x229994, 0x24509c}, {0x229994, 0x245120}});
    history.clear();
    CallThiscall(kLoad, Sound(kFormatC, {1, 2, 3, 4, 5, 6, 7, 8}, true) + 40);
    // Format C registers from a different block than a WAVE sound, hence another inner name, while
    // the outer line is the same.
    ExpectLines(history, {{0x229994, 0x2450e8}, {0x229994, 0x245120}});
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

// Each inner block of the load names itself before the routine: an exception from the
// format lookups, the load, the durations and the question whether to convert.
TEST_F(SoundDataTest, LoadBlocksNameThemselvesBeforeTheRoutine) {
    WriteGuestU32(kAudioA, audio[0]);
    WriteGuestU32(kEngineSwitch, 0);
    struct Row {
        const char* name;
        uint32_t format;
        const char* in;
        int call;
        uint32_t block;
    };
    // The call number picks the block. The lookups for A, B and C are the first three "name" calls
    // and the duration makes the fourth; the record's load is called first by the routine and then
    // again by the duration.
    const Row rows[] = {
        {"format A lookup", kFormatWave, "name", 1, 0x2450fc}, {"format B lookup", kFormatWave, "name", 2, 0x2450f8},
        {"load", kFormatWave, "load", 1, 0x2450f4},            {"format C lookup", kFormatWave, "name", 3, 0x2450f0},
        {"duration of C", kFormatC, "load", 2, 0x2450ec},      {"duration", kFormatWave, "load", 2, 0x2450e4},
        {"duration's lookup", kFormatWave, "name", 4, 0x2450e4}, {"wants conversion", kFormatWave, "wants", 1, 0x2450e0},
    };
    const uint32_t chain = ReadGuestU32(kpcr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> data =
            r.format == kFormatC ? std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8} : Wave(1, 8, 11025, 100);
        const uint32_t sound = Sound(r.format, data, true);
        history.clear();
        pass_in = r.in;
        pass_call = r.call;
        // Without this reset the count would carry over from the previous row and the chosen call
        // would never be matched.
        calls_seen = 0;
        CallThiscall(kLoad, sound + 40);
        // More calls than the chosen one may follow, because the routine continues after the
        // exception has been handled.
        EXPECT_GE(calls_seen, r.call);  // it passed
        ExpectLines(history, {{0x229994, r.block}, {0x229994, 0x245120}});
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
        EXPECT_EQ(registered.size(), 1u);  // the routine went on
        registered.clear();
    }
}

// The epilogue entry: esp at the routine's host guard, esi and edi saved above it and
// the frame pointer's locals above them.
TEST_F(SoundDataTest, LoadEpilogueEntryLeavesTheGuardAndReturns) {
    PrepareCall({});
    // esp points at the return address here, so a return that pops no arguments ends 4 bytes
    // higher.
    const uint32_t marker_esp = ctx.esp;
    const uint32_t old_head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEB0EB000);
    ctx.ebp = ctx.esp;
    // Room for the locals below the saved frame pointer. The distance must match the routine's own
    // frame, because the epilogue finds the saved registers from it.
    ctx.esp -= 0x4c;
    ctx.esp -= 8;
    // edi was pushed last and so lies lowest, with esi above it. Distinct patterns show whether
    // the two are swapped when restored.
    WriteWords(ctx.esp, {0xED1ED100, 0xE51E5100});
    ctx.esp -= 20;
    // The guard's first word is the previous chain head, which the epilogue has to write back to
    // kpcr. The handler, the routine's name and two zero words follow.
    WriteWords(ctx.esp, {old_head, 0x10fe8, 0x245120, 0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    LookupGuestFunction(0x817bc)(&ctx);
    EXPECT_EQ(ReadGuestU32(kpcr), old_head);
    EXPECT_EQ(ctx.esp, marker_esp + 4);
    EXPECT_EQ(ctx.ebp, 0xEB0EB000u);
    EXPECT_EQ(ctx.esi, 0xE51E5100u);
    EXPECT_EQ(ctx.edi, 0xED1ED100u);
}

// ---- lifetimes ----

struct SoundLifetimeTest : SoundDataTest {
    void SetUp() override {
        SoundDataTest::SetUp();
        Fake(0x36b00, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The word at esp is the caller's return address, which later tells which
                 // constructor body made the call.
                 base_construct_return = ReadGuestU32(c->esp);
                 // A vtable of the base's own is stored, so the test can see that the derived
                 // constructor replaces it afterwards.
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             }));
        auto record = [this](const char* name) {
            return Stdcall(0, [this, name](GuestContext* c, const std::vector<uint32_t>&) {
                // Logs the name, the member's offset from self and the vtable in place at that
                // moment, in decimal: "string:92:2380144" for vtable 0x245170. self must be set
                // before any destructor runs.
                events.push_back(std::string(name) + ":" + std::to_string(c->ecx - self) + ":" +
                                 std::to_string(ReadGuestU32(self)));
                return 0u;
            });
        };
        Fake(0x36cb0, record("destroy"));
        Fake(0x12000, record("string"));
        Fake(0x63ee0, record("record"));
        Fake(0x39020, record("base"));
    }
    uint32_t self = 0, base_construct_return = 0;
};

TEST_F(SoundLifetimeTest, NewObjectsStartEmpty) {
    struct Row {
        uint32_t internal_construct, vtable, record_vtable;
        bool sound;
        uint32_t body, body_end;  // where the body's calls return: the constructor, or the 16-byte stub
    };
    for (const Row& r : {Row{0x82260, 0x245170, 0x245028, true, 0x81b30, 0x81bb0},
                         Row{0x81bd0, 0x245030, 0x23f0fc, false, 0x81bd0, 0x81be0}}) {
        self = AllocData(104);
        for (uint32_t i = 0; i < 104; i += 4) WriteGuestU32(self + i, 0xC0DE0000u + i);
        EXPECT_EQ(CallCdecl(r.internal_construct, {self}), self);
        // Both bounds are exclusive: a call's return address lies after the body's first byte and
        // before its end.
        EXPECT_GT(base_construct_return, r.body) << std::hex << r.internal_construct;
        EXPECT_LT(base_construct_return, r.body_end) << std::hex << r.internal_construct;
        EXPECT_EQ(ReadGuestU32(self), r.vtable);
        EXPECT_EQ(ReadGuestU32(self + 40), r.record_vtable);
        EXPECT_EQ(ReadWords(self + 44, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
        EXPECT_NE(ReadGuestU32(self + 60), 0xC0DE0000u + 60);  // reallocated, empty
        EXPECT_EQ(ReadWords(self + 64, 2), (std::vector<uint32_t>{0, 0}));
        // Words the constructor does not own, such as +4 and +76, must keep the filler.
        EXPECT_EQ(ReadGuestU32(self + 4), 0xC0DE0004u);
        EXPECT_EQ(ReadGuestU32(self + 76), 0xC0DE0000u + 76);
        EXPECT_EQ(ReadGuestU32(self + 80), 0xC0DE0000u + 80);
        if (r.sound) {
            EXPECT_EQ(ReadGuestU32(self + 72), self);
            // 0xBF800000 is -1.0f, below the -0.3125 threshold, so the first request for a new
            // sound's duration computes it.
            EXPECT_EQ(ReadGuestU32(self + 84), 0xBF800000u);
            EXPECT_EQ(ReadWords(self + 92, 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(ReadGuestU32(self + 88), 0xC0DE0000u + 88);
        } else {
            EXPECT_EQ(ReadGuestU32(self + 72), 0xC0DE0000u + 72);
            EXPECT_EQ(ReadGuestU32(self + 84), 0xC0DE0000u + 84);
        }
        // Also called with a null object. Nothing is compared; the call just has to come back.
        CallCdecl(r.internal_construct, {0});
    }
}

TEST_F(SoundLifetimeTest, DestructorsReleaseTheirMembersInOrder) {
    struct Row {
        uint32_t destructor, deleting, size, vtable;
        std::vector<std::string> members;
    };
    const Row rows[] = {{0x81ac0, 0x81bb0, 104, 0x245170, {"string:92", "record:40"}},
                        {0x80e80, 0x80e60, 84, 0x245030, {"record:40"}}};
    for (const Row& r : rows) {
        for (int way = 0; way < 3; ++way) {  // the destructor, deleting with flag 0, with flag 1
            const uint32_t allocator = ReadGuestU32(0x2961a0);
            // The memory comes from the guest's allocator because the deleting destructor hands
            // the block back to it.
            self = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {r.size, 0});
            events.clear();
            allocator_calls.clear();
            if (way == 0) {
                CallThiscall(r.destructor, self);
            } else {
                // Only bit 0 of the flag decides whether the block is freed, so the upper bits are
                // set in both cases. The pointer is returned either way.
                EXPECT_EQ(CallThiscall(r.deleting, self, {way == 2 ? 0xF0F0F0F1u : 0xF0F0F0F0u}), self);
            }
            const std::string v = ":" + std::to_string(r.vtable);
            // The class's own vtable has to be in place throughout. The object gets none from the
            // test, so the destructor must store it before the destroy step. Members then go from
            // the higher offset to the lower, and the root destructor runs last.
            std::vector<std::string> want{"destroy:0" + v};
            for (const std::string& m : r.members) want.push_back(m + v);
            want.push_back("base:0" + v);
            EXPECT_EQ(events, want) << std::hex << r.destructor << " " << way;
            const bool freed = !allocator_calls.empty() && allocator_calls.back().slot == 2 &&
                               allocator_calls.back().block == self;
            EXPECT_EQ(freed, way == 2) << std::hex << r.destructor;
        }
    }
}

// Thrown on the host side to leave the guest call once the guest's unwind handlers have run.
struct ExceptionPassed {};

// An exception leaving the conditional destroy still releases the members and runs the
// root destructor, through the unwind actions waiting on the guest stack.
TEST_F(SoundLifetimeTest, AnExceptionInTheDestroyStepStillReleasesTheMembers) {
    Fake(0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) -> uint32_t {
             events.push_back("destroy");
             const uint32_t record = AllocData(32), info = AllocData(16);
             WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, info});
             // Walks the guest's registration chain from its head to the 0xFFFFFFFF end mark,
             // innermost frame first, and calls only the handlers at 0x10fe0.
             for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
                 if (ReadGuestU32(reg + 4) != 0x10fe0) continue;
                 const uint32_t esp = c->esp;
                 c->esp -= 20;
                 // The frame a handler expects: a return address, the exception record, its own
                 // registration, and two more arguments left null. esp is restored from the copy
                 // afterwards, so the next handler starts from the same stack.
                 WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
                 LookupGuestFunction(0x10fe0)(c);
                 c->esp = esp;
             }
             // The frames on the chain are about to be abandoned by the host throw, so the head is
             // set to the end mark first.
             WriteGuestU32(c->fs_base, 0xFFFFFFFF);
             throw ExceptionPassed{};
         }));
    struct Row {
        uint32_t destructor, vtable;
        std::vector<std::string> members;
    };
    const Row rows[] = {{0x81ac0, 0x245170, {"string:92", "record:40"}}, {0x80e80, 0x245030, {"record:40"}}};
    for (const Row& r : rows) {
        self = AllocData(104);
        events.clear();
        EXPECT_THROW(CallThiscall(r.destructor, self), ExceptionPassed);
        const std::string v = ":" + std::to_string(r.vtable);
        // The replaced fake logs a bare "destroy" without offset or vtable. The member and root
        // entries after it must match those of a normal destruction.
        std::vector<std::string> want{"destroy"};
        for (const std::string& m : r.members) want.push_back(m + v);
        want.push_back("base:0" + v);
        EXPECT_EQ(events, want) << std::hex << r.destructor;
    }
}

}  // namespace TW_TEST_FILE_ID
