// A fixture for the sound manager's playing and update routines: an initialised manager
// over the real voice table, voices whose constructors, initialisations and virtual
// methods are recording fakes, counted wide strings over the fixture's data area, and the
// game-image constants with distinctive values.
#pragma once
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

inline uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
// The inverse of Bits, used by the fakes to read float arguments out of guest words.
inline float F(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// One virtual call on a fake voice. The three floats are copied during the call, so a later write
// to the guest memory they came from does not change the record.
struct VoiceEvent {
    uint32_t voice;
    uint32_t slot;
    std::vector<uint32_t> args;
    std::vector<uint32_t> vector;  // the 3 floats a position or velocity pointed at
};
// Recorded by the initialisation fakes before they return init_ok, so an initialisation told to
// fail still leaves an entry here.
struct Creation {
    uint32_t kind;  // 0 buffer, 1 file stream, 2 callback stream
    uint32_t voice;
    std::vector<uint32_t> args;
    std::string name;            // file streams: the 8-bit name
    std::vector<uint8_t> format;  // callback streams: the format record
};

class ManagerFixture : public EngineFixture {
protected:
    static constexpr uint32_t kPlaySound = 0x131690, kPlayFile = 0x130f30, kSetParams = 0x12f6c0,
                              kSlotVolume = 0x12eda0, kFind = 0x12efc0, kStop = 0x12f980, kReapply = 0x12f880,
                              kUpdateVoices = 0x130c40, kForget = 0x1311b0, kUpdate = 0x131c10,
                              kSetViewport = 0x1314c0, kCast = 0x12f360, kLowerCopy = 0x12fa80, kInit = 0x12f3c0;
    // Game-image constants.
    static constexpr uint32_t kVolumeScale = 0x246a80, kMinimum = 0x257f84, kMbScale = 0x24ea74, kZero = 0x22a038,
                              kOne = 0x22f1d4, kWorld = 0x257ab8;
    // Host copies of what SetUp writes into the image; Millibels uses some of them too. Zero and
    // one are deliberately off their names: a routine that used a literal 0 or 1 instead of
    // loading the image constant would compute a different result.
    const float volume_scale = 0.0037f, minimum = -9876.75f, mb_scale = 8765.25f, zero = -0.125f, one = 0.875f,
                world = 2.5f;
    // A byte offset within the manager, unlike the image addresses above.
    static constexpr uint32_t kFree = 7292;

    uint32_t manager = 0, device = 0, voice_vtable = 0, manager_vtable = 0, log_device = 0x01E0D000;
    // Pushed on the FPU stack by the fakes at 0x27420 and 0x12ed60. They are read at each call, so
    // a test can change them between two calls.
    double now = 100.0, quotient = 0.0;
    // Set either to 0 before a call to drive the failure path of voice initialisation or of name
    // resolving.
    uint32_t init_ok = 1, resolve_ok = 1;
    std::vector<RecordedCall> logs, music_volumes, keep_untils, resolves, releases, prepares;
    std::vector<VoiceEvent> events;
    std::vector<Creation> created;
    // Looked up with operator[], so a resource with no entry yields 0, that is, no sample.
    std::map<uint32_t, uint32_t> samples_made;  // resource -> what create_sample returns
    std::map<uint32_t, std::vector<uint8_t>> headers;  // resource -> its block's bytes
    std::set<uint32_t> actor2480;
    uint32_t last_stream_voice = 0;

    // The image constants and fakes have to be in place before kInit runs, because the
    // initialisation is real code that reads and calls them. What it adds to logs and
    // music_volumes is cleared at the end, so a test sees just its own calls there.
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(0x296190, log_device);
        WriteFloat(kVolumeScale, volume_scale);
        WriteFloat(kMinimum, minimum);
        WriteFloat(kMbScale, mb_scale);
        WriteFloat(kZero, zero);
        WriteFloat(kOne, one);
        WriteFloat(kWorld, world);
        Fake(0x2f8b0, Recorder(8, &logs));
        // Written without the Stdcall helper, so it pops its own return address; there are no
        // stack arguments to remove. The zeroed range covers offset 80, so VoiceCount starts from
        // 0.
        Fake(0x12cce0, [](GuestContext* c) {  // the device constructor: an empty device
            std::memset(GuestPtr(c->ecx), 0, 304);
            c->eax = c->ecx;
            c->esp += 4;
        });
        Fake(0x12bfa0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 music_volumes.push_back({c->ecx, a});
                 return 0u;
             }));
        Fake(0x11000, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return AllocData(a[0]); }));
        // Does nothing: a pointer passed here is not given back to AllocData, and its contents
        // stay readable.
        Fake(0x11020, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // Voices: constructed with the fixture's vtable; initialised with their flags.
        voice_vtable = AllocData(80);
        // Both voice constructors share one body. The first two arguments land at offsets 4 and 8,
        // and the flags at offset 16 stay 0 until an initialisation fake stores them.
        for (uint32_t ctor : {0x12d5e0u, 0x12dd80u}) {
            Fake(ctor, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                     WriteWords(c->ecx, {voice_vtable, a[0], a[1], 0, 0});
                     // The word Channel reads. The two zeroing writes below stop short of it and
                     // resume after it, so they must not be merged into one run.
                     WriteGuestU32(c->ecx + 96, a[2]);
                     // Mode, volume, frequency, table link, inputs, output and channels: 0, as the
                     // voice base's constructor leaves them.
                     WriteWords(c->ecx + 80, {0, 0, 0, 0});
                     WriteWords(c->ecx + 100, {0, 0, 0});
                     return c->ecx;
                 }));
        }
        // The flags are the last argument in all three initialisation fakes: a[1] here and for
        // file streams, a[4] for callback streams. They are stored even when init_ok is 0.
        Fake(0x12d750, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 created.push_back({0, c->ecx, a, "", {}});
                 WriteGuestU32(c->ecx + 16, a[1]);
                 return init_ok;
             }));
        Fake(0x12e770, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 created.push_back({1, c->ecx, a, ReadText(a[0]), {}});
                 WriteGuestU32(c->ecx + 16, a[1]);
                 last_stream_voice = c->ecx;
                 return init_ok;
             }));
        // a[0] points at the format record and a[1] is its length in bytes. The bytes are copied
        // now, since the caller may reuse that memory after the call.
        Fake(0x12ea20, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 created.push_back({2, c->ecx, a, "", std::vector<uint8_t>(GuestPtr(a[0]), GuestPtr(a[0]) + a[1])});
                 WriteGuestU32(c->ecx + 16, a[4]);
                 return init_ok;
             }));
        // Pairs of vtable slot and stack argument count. The count has to match what callers push,
        // because Stdcall removes that many words on return and a wrong one would leave esp
        // shifted. A virtual call through another slot needs its own entry here.
        const std::pair<uint32_t, int> slots[] = {{0, 1}, {3, 1}, {5, 2}, {6, 2}, {7, 3}, {9, 1}, {10, 1}, {11, 0}};
        for (auto [slot, count] : slots) {
            // Slot n sits at byte 4 * n, so slot 5 is at offset 20. The slot is captured by copy
            // because the fake outlives the loop and uses the number to label its events.
            WriteGuestU32(voice_vtable + 4 * slot,
                          FakeAt(Stdcall(count, [this, slot = slot](GuestContext* c, const std::vector<uint32_t>& a) {
                              VoiceEvent e{c->ecx, slot, a, {}};
                              if (slot == 5 || slot == 6) e.vector = ReadWords(a[0], 3);
                              // Slot 10 also changes state: it clears bit 0x400 in the flags the
                              // initialisation stored, so 0x421 becomes 0x21. Code that looks at
                              // the flags afterwards sees the bit gone.
                              if (slot == 10) WriteGuestU32(c->ecx + 16, ReadGuestU32(c->ecx + 16) & ~0x400u);
                              events.push_back(e);
                              return 1u;
                          })));
        }
        Fake(0x18e9bc, RuntimeFtol);
        // The arguments start at esp + 4, above the return address, and only that address is
        // popped, so the caller removes the three floats. For (5, 0, 1) both comparisons fail and
        // the result is 1; a NaN also falls through to the upper bound.
        Fake(0x21e60, [](GuestContext* c) {  // float_clamp
            const float v = F(ReadGuestU32(c->esp + 4)), lo = F(ReadGuestU32(c->esp + 8)), hi = F(ReadGuestU32(c->esp + 12));
            guest::FpuPush(c, v < lo ? lo : v < hi ? v : hi);
            c->esp += 4;
        });
        Fake(0x8b5a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return actor2480.count(a[0]) ? a[0] : 0u;
             }));
        Fake(0x27420, [this](GuestContext* c) {
            guest::FpuPush(c, now);
            c->esp += 4;
        });
        Fake(0x12f020, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return samples_made[a[0]]; }));
        // Hands its argument back as the FPU result, so the calling routine carries on with
        // exactly the time it passed in.
        Fake(0x12ed30, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 keep_untils.push_back({c->ecx, a});
                 guest::FpuPush(c, F(a[0]));
                 return 0u;
             }));
        Fake(0x12ed60, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 guest::FpuPush(c, quotient);
                 return 0u;
             }));
        // The argument is the address of a counted string, which is replaced in place on success
        // and left untouched on failure. For example "a.wav" becomes "d:\a.wav" with a count of 9.
        // The entry in resolves holds the string's address, not its text, and 0 for the object.
        Fake(0x12f590, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 resolves.push_back({0, {a[0]}});
                 const std::u16string resolved = u"d:\\" + Wide(ReadGuestU32(a[0]));
                 if (resolve_ok) SetString(a[0], resolved);
                 return resolve_ok;
             }));
        // The length includes the terminator, so an empty or null text gives 1.
        Fake(0x4a7b0, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(Wide(a[0]).size() + 1);
             }));
        // Keeps the low byte of each character and ignores the third argument. The destination
        // must hold the text plus its terminator, which is the size the fake above reports.
        Fake(0x4a780, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string w = Wide(a[1]);
                 for (size_t i = 0; i <= w.size(); ++i) WriteGuestU8(a[0] + i, i < w.size() ? w[i] : 0);
                 return a[0];
             }));
        Fake(0x33280, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteGuestU32(c->ecx, NameOf(a[0]));
                 return c->ecx;
             }));
        Fake(0x36b10, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 1; }));
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 2; }));
        // Rewinds the block, so the next read by the fake below starts at its first byte.
        Fake(0x7f500, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx + 12, 0);  // the read position, kept in the block for the fake
                 return 0u;
             }));
        // The object is 40 bytes into the resource, hence the subtraction to find its bytes. Reads
        // stop at the end: with 10 bytes and the position at 8, a request for 4 copies 2, returns
        // 2 and leaves the position at 10. A resource without an entry reads as empty.
        Fake(0x7fe10, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const std::vector<uint8_t>& bytes = headers[c->ecx - 40];
                 const uint32_t at = ReadGuestU32(c->ecx + 12);
                 uint32_t n = 0;
                 for (; n < a[0] && at + n < bytes.size(); ++n) WriteGuestU8(a[1] + n, bytes[at + n]);
                 WriteGuestU32(c->ecx + 12, at + n);
                 return n;
             }));
        // Counted wide strings {data, count, max}.
        Fake(0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, Wide(a[0]));
                 return c->ecx;
             }));
        Fake(0x1a7a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, Str(a[0]));
                 return c->ecx;
             }));
        // The source is read in full before the target is written, so assigning a string to itself
        // keeps its text.
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, Str(a[0]));
                 return c->ecx;
             }));
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteWords(c->ecx, {0, 0, 0});
                 return c->ecx;
             }));
        // The manager, initialised over the real pool code, with its play routines in the vtable.
        // An engine object: the object system fills it from its class's defaults, which are
        // zero past the properties the test writes.
        manager = AllocZeroedData(7324);
        manager_vtable = AllocData(160);
        WriteGuestU32(manager, manager_vtable);
        // The real play routines go into the vtable, so a virtual call to either one from other
        // manager code runs the real thing, while offsets 108 and 112 only record.
        WriteGuestU32(manager_vtable + 120, kPlaySound);
        WriteGuestU32(manager_vtable + 124, kPlayFile);
        WriteGuestU32(manager_vtable + 108, FakeAt(Recorder(1, &prepares, true)));
        WriteGuestU32(manager_vtable + 112, FakeAt(Recorder(1, &releases, true)));
        // Three different values, so a volume computed from the wrong byte does not match the
        // expected one.
        WriteGuestU8(manager + 48, 200);
        WriteGuestU8(manager + 49, 150);
        WriteGuestU8(manager + 50, 100);
        WriteGuestU32(manager + 96, 1);
        EXPECT_EQ(CallThiscall(kInit, manager), 1u);
        // Readable only after kInit, which stores the device in the manager.
        device = ReadGuestU32(manager + 100);
        WriteGuestU32(manager + 7320, 1);  // armed
        logs.clear();
        music_volumes.clear();
    }

    // A this-call fake with `count` stack arguments that records (this, arguments).
    FakeFunction Recorder(int count, std::vector<RecordedCall>* into, bool) {
        // The unnamed bool only selects this overload. The using-declaration below keeps the
        // inherited Recorder visible, which this one would otherwise hide.
        return Stdcall(count, [into](GuestContext* c, const std::vector<uint32_t>& a) {
            into->push_back({c->ecx, a});
            return 0u;
        });
    }
    using EngineFixture::Recorder;

    // Derives a name from the text's address, not its characters: 0x2400AA gives 0x6BAA. Only the
    // low 16 bits count, so addresses 0x10000 apart get the same name. The fake at 0x33280 and
    // Resource both use it, which is what makes their names agree.
    static uint32_t NameOf(uint32_t text) { return (text & 0xFFFF) ^ 0x6B00; }
    static std::u16string Wide(uint32_t a) {
        std::u16string s;
        if (a == 0) return s;
        for (char16_t c; (c = ReadGuestU16(a + 2 * s.size())) != 0;) s.push_back(c);
        return s;
    }
    // The text of a counted wide string.
    static std::u16string Str(uint32_t string) {
        // With a count of 0 the data pointer is not followed, so it may hold anything.
        return ReadGuestU32(string + 4) == 0 ? std::u16string() : Wide(ReadGuestU32(string));
    }
    // Count and maximum both include the terminator: "abc" takes 8 bytes and becomes {data, 4, 4},
    // while an empty text becomes three zeros with no block. A new block is made each time, so two
    // strings do not share data.
    void SetString(uint32_t string, const std::u16string& text) {
        if (text.empty()) {
            WriteWords(string, {0, 0, 0});
            return;
        }
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        for (size_t i = 0; i <= text.size(); ++i) WriteGuestU16(data + 2 * i, i < text.size() ? text[i] : 0);
        const uint32_t n = static_cast<uint32_t>(text.size() + 1);
        WriteWords(string, {data, n, n});
    }
    uint32_t Channel(uint32_t voice) { return ReadGuestU32(voice + 96); }
    uint32_t FreeHead() { return ReadGuestU32(manager + kFree); }
    uint32_t VoiceCount() { return ReadGuestU32(device + 80); }
    std::vector<VoiceEvent> EventsOf(uint32_t voice, uint32_t slot) {
        std::vector<VoiceEvent> out;
        for (const VoiceEvent& e : events)
            if (e.voice == voice && e.slot == slot) out.push_back(e);
        return out;
    }
    // An actor record with a location and velocity.
    uint32_t Actor(float x, float y, float z) {
        const uint32_t a = AllocZeroedData(2700);  // engine objects are zero past what the test writes
        // Only the location is written; the velocity stays zero unless a test sets it.
        WriteWords(a + 620, {Bits(x), Bits(y), Bits(z)});
        return a;
    }
    // A plain resource (sample kind) with the given format name text.
    uint32_t Resource(uint32_t format_text = 0x2400AA) {
        const uint32_t r = AllocZeroedData(104);  // an engine object, as the actor above
        WriteGuestU32(r + 76, NameOf(format_text));
        return r;
    }
    // The fixed arguments 0x11, 0x22, 0x33 and 0x44 are all different, so one forwarded to the
    // wrong place shows up in the recorded calls.
    uint32_t PlaySound(uint32_t owner, uint32_t slot, uint32_t resource, float volume = 0.5f, float radius = 3.0f,
                       uint32_t no_location = 0, uint32_t distort = 0) {
        return CallThiscall(kPlaySound, manager,
                            {owner, slot, resource, 0x11, 0x22, 0x33, Bits(volume), Bits(radius), 0x44, no_location,
                             distort});
    }
    void PlayFile(uint32_t owner, uint32_t slot, const std::u16string& name, float volume = 0.5f,
                  uint32_t no_location = 0) {
        const uint32_t text = AllocData(2 * static_cast<uint32_t>(name.size()) + 2);
        for (size_t i = 0; i <= name.size(); ++i) WriteGuestU16(text + 2 * i, i < name.size() ? name[i] : 0);
        CallThiscall(kPlayFile, manager,
                     {owner, slot, text, 0x11, 0x22, 0x33, Bits(volume), Bits(3.0f), 0x44, no_location, 0});
    }
    // The test's own evaluation of the manager's volume formula.
    int32_t Millibels(uint8_t byte, float volume) {
        // With byte 200 and volume 0.5, g is 0.37 and the result is 0.37 * 8765.25 - 8765.25,
        // about -5522.1, truncated to -5522. A volume of 0 takes the minimum instead and gives
        // -9876, since truncation goes toward zero.
        const double g = static_cast<double>(byte) * volume_scale * volume;
        const double v = g > 0.0 ? g * mb_scale - mb_scale : static_cast<double>(minimum);
        return static_cast<int32_t>(std::trunc(v));
    }
};
