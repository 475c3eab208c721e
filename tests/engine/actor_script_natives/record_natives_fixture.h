// What the record classes' script natives need around them: a frame over bytecode whose
// bytes select fake parameter handlers (each writes its words into the native's local, may
// name a variable, and records what it saw), actors with a state frame, a level and
// virtual tables of recording fakes, and distinctive image data.
#pragma once
#include <bit>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

class RecordNativesFixture : public EngineFixture {
protected:
    static constexpr uint32_t kNativeTable = 0x2f5b80, kProperty = 0x2c2ee8;
    static constexpr uint8_t kFirstOpcode = 0x60, kEndByte = 0x16;
    static constexpr uint32_t kActorBytes = 2556, kVtableSlots = 64;  // the actor record, to its word at +2552

    static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
    static float Float(uint32_t u) { return std::bit_cast<float>(u); }

    void SetUp() override {
        EngineFixture::SetUp();
        frame_object = AllocData(16);
        // Image data: distinctive values, one per address.
        WriteFloat(0x22a038, 0.171875f);   // the reference constant: nothing here reads it
        WriteDouble(0x2311c8, 0.8125);
        WriteFloat(0x24fd6c, 0.03125f + 0.00048828125f);
        WriteDouble(0x2311d0, -3.25);
        WriteDouble(0x22f438, 1.15625);
        WriteWideText(0x2298a8, u"");
        for (uint32_t t : {0x229994u, 0x22a69cu, 0x22f488u, 0x251958u, 0x251ab8u, 0x251af0u, 0x251b54u, 0x251c38u,
                           0x251c0cu, 0x251bfcu, 0x251bdcu, 0x251bc8u, 0x251bacu, 0x251b8cu, 0x251b80u})
            WriteText(t, "text" + std::to_string(t));
        WriteWideText(0x251dc0, u"Pair");
        WriteWords(kProperty, {0x0BAD0BAD});
    }

    // ---- calls ----
    struct Seen {
        std::string what;
        uint32_t self, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Seen> calls;
    std::vector<Seen> Calls(const std::string& what) const {
        std::vector<Seen> out;
        for (const Seen& s : calls)
            if (s.what == what) out.push_back(s);
        return out;
    }
    // A this-call fake of `argc` arguments that records itself and returns `result(args)`.
    FakeFunction Recording(const std::string& what, int argc,
                           std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> result = {}) {
        return Stdcall(argc, [this, what, result](GuestContext* c, const std::vector<uint32_t>& a) {
            calls.push_back({what, c->ecx, ReadGuestU32(c->esp), a});
            return result ? result(c, a) : 0u;
        });
    }
    uint32_t RecordingAt(const std::string& what, int argc,
                         std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> result = {}) {
        return FakeAt(Recording(what, argc, result));
    }

    // ---- objects ----
    uint32_t NewVtable() {
        const uint32_t vtable = AllocData(4 * kVtableSlots);
        for (uint32_t i = 0; i < kVtableSlots; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        return vtable;
    }
    void SetSlot(uint32_t object, uint32_t slot, uint32_t code) { WriteWords(ReadGuestU32(object) + 4 * slot, {code}); }
    // An actor with its own vtable and a state frame (+12) that names it.
    uint32_t NewActor() {
        const uint32_t actor = AllocData(kActorBytes), frame = AllocData(40);
        WriteWords(actor, {NewVtable()});
        WriteWords(actor + 12, {frame});
        // What a spawned actor takes from its class defaults, none set: class, the flag
        // words at +40 and +392, record, owner, the four touching actors, the holders at
        // +784 and +924, the three quad lists from +1088, the player and the stand-in.
        WriteWords(actor + 36, {0});
        WriteWords(actor + 40, {0});
        WriteWords(actor + 392, {0});
        WriteWords(actor + 160, {0});
        WriteWords(actor + 460, {0});
        WriteWords(actor + 576, {0, 0, 0, 0});
        WriteWords(actor + 784, {0});
        WriteWords(actor + 924, {0});
        for (uint32_t at = 1088; at < 1124; at += 4) WriteWords(actor + at, {0});
        WriteWords(actor + 2480, {0});
        WriteWords(actor + 2548, {0});
        WriteWords(frame + 8, {actor});
        return actor;
    }
    uint32_t LatentWord(uint32_t actor) { return ReadGuestU32(ReadGuestU32(actor + 12) + 36); }
    void SetLatentWord(uint32_t actor, uint32_t code) { WriteWords(ReadGuestU32(actor + 12) + 36, {code}); }
    // A level (+508 of the actor) with a vtable of its own and an actor array.
    uint32_t NewLevel(uint32_t actor) {
        const uint32_t level = AllocData(4460), actors = AllocData(16);  // the level record, to its word at +4456
        WriteWords(level, {NewVtable()});
        WriteWords(level + 40, {actors});
        WriteWords(actor + 508, {level});
        return level;
    }

    // ---- natives ----
    // One parameter's expression: the words it writes into the destination (none: the script
    // left it out), the variable it names, and what runs during its step.
    struct Param {
        std::vector<uint32_t> words;
        uint32_t variable = 0;
        std::function<void()> during = {};
    };
    // What a step saw: its this, frame, destination, the destination's three words before it
    // wrote, and its return address.
    struct Step {
        uint32_t self, frame, destination;
        std::vector<uint32_t> preset;
        uint32_t return_address;
    };
    std::vector<Step> steps;

    struct Run {
        uint32_t frame, code, result;
    };
    // Runs the native over one code byte per parameter and the end byte; checks that the
    // code pointer ends one past the end byte and that every step ran on the frame's object.
    Run RunNative(uint32_t entry, uint32_t object, std::vector<Param> params,
                  std::vector<uint32_t> result_words = {0xFEEDFACE, 0xFEEDFACE, 0xFEEDFACE}) {
        const uint32_t code = AllocData(static_cast<uint32_t>(params.size()) + 2), frame = AllocData(32),
                       result = AllocData(16);
        WriteWords(frame, {0xF0F0F0F0, 0x40DE0000, frame_object, code});
        for (uint32_t i = 0; i < result_words.size(); ++i) WriteWords(result + 4 * i, {result_words[i]});
        params_ = params;
        steps.clear();
        for (uint32_t i = 0; i < params.size(); ++i) {
            const uint8_t op = static_cast<uint8_t>(kFirstOpcode + i);
            WriteBytes(code + i, &op, 1);
            if (handlers_.size() <= i) handlers_.push_back(FakeAt([this, i](GuestContext* c) { Handle(c, i); }));
            WriteWords(kNativeTable + 4 * op, {handlers_[i]});
        }
        const uint8_t tail[2] = {kEndByte, 0xEE};
        WriteBytes(code + params.size(), tail, 2);
        // Stale words where the native's locals will lie, so that nothing it leaves unset reads as 0.
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop - 0x20; a += 4) WriteGuestU32(a, 0x5A1E0000 | (a & 0xFFFF));
        CallThiscall(entry, object, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), code + params.size() + 1) << std::hex << entry;
        for (const Step& s : steps) {
            EXPECT_EQ(s.self, frame_object);
            EXPECT_EQ(s.frame, frame);
            EXPECT_GT(s.return_address, entry);
            EXPECT_LT(s.return_address, entry + step_return_span);
        }
        return {frame, code, result};
    }
    uint32_t Result(const Run& r, uint32_t word = 0) { return ReadGuestU32(r.result + 4 * word); }
    // A script variable of `n` marker words.
    uint32_t Variable(uint32_t n = 3) {
        const uint32_t v = AllocData(16);
        for (uint32_t i = 0; i < n; ++i) WriteWords(v + 4 * i, {0x7A7A0000 + i});
        return v;
    }

    uint32_t frame_object = 0;
    uint32_t step_return_span = 0x60;  // how far past its entry a native's steps may return

private:
    void Handle(GuestContext* c, uint32_t i) {
        const uint32_t destination = ReadGuestU32(c->esp + 8);
        steps.push_back({c->ecx, ReadGuestU32(c->esp + 4), destination,
                         {ReadGuestU32(destination), ReadGuestU32(destination + 4), ReadGuestU32(destination + 8)},
                         ReadGuestU32(c->esp)});
        const Param& p = params_[i];
        for (uint32_t w = 0; w < p.words.size(); ++w) WriteGuestU32(destination + 4 * w, p.words[w]);
        if (p.variable != 0) WriteGuestU32(kProperty, p.variable);
        if (p.during) p.during();
        c->esp += 12;
    }
    std::vector<Param> params_;
    std::vector<uint32_t> handlers_;
};
