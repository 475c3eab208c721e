// The fixture of the 2,556-byte actor's core and its attached objects: the event name
// globals with distinctive name indices, recording fakes of the function lookup (its
// answer names the name it was asked for), the objects' event virtual (slot 4), the script
// warnings, the hand-over to the level and the full names; actors and objects over one
// vtable; and a script frame whose parameter handlers write given words (and name a
// variable for an out parameter).
#pragma once
#include <algorithm>
#include <cwctype>
#include <functional>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

class AttachedObjectsFixture : public EngineFixture {
protected:
    static constexpr uint32_t kNativeTable = 0x2f5b80, kProperty = 0x2c2ee8;
    static constexpr uint32_t kFindFunction = 0x37290, kFrameLog = 0x2f880, kQueue = 0x569b0, kFullName = 0x36be0,
                              kProbing = 0x35e50;
    static constexpr uint32_t kAttachEvent = 0x449ac0, kDetachEvent = 0x449ae0, kTickEvent = 0x449ab8,
                              kTimerEvent = 0x449adc;
    static constexpr uint32_t kNameGlobals[] = {0x449aa8, 0x449ab0, 0x449ab8, 0x449ac0, 0x449ac4,
                                                0x449ad0, 0x449adc, 0x449ae0, 0x449aec, 0x449af4};
    static constexpr uint8_t kFirstOpcode = 0x40, kEndByte = 0x16;

    // The name index a global holds, and the function the lookup gives for it.
    static uint32_t NameIndexOf(uint32_t global) { return 0x4E000 | (global & 0xFFF); }
    static uint32_t FunctionFor(uint32_t name) { return 0xF0000000 | name; }
    // The full name's text of an object (the fake's answer).
    static uint32_t FullName(uint32_t object) { return object ^ 0x0F000000; }

    struct Event {
        uint32_t object, function, block, third, block_word, return_address;
        bool operator==(const Event&) const = default;
    };
    struct Warning {
        uint32_t device, text;
        bool operator==(const Warning&) const = default;
    };
    struct Queued {
        uint32_t object, level;
        bool operator==(const Queued&) const = default;
    };
    struct Param {
        std::vector<uint32_t> words;  // what the parameter's step writes (none: the preset stays)
        uint32_t variable = 0;        // the script variable the step names (an out parameter)
    };

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kHistoryAppend, Recorder(4, &history));  // the location line takes three values
        for (uint32_t g : kNameGlobals) WriteWords(g, {NameIndexOf(g)});
        Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lookups.push_back({c->ecx, a[0], a[1]});
                 return missing_function ? 0u : FunctionFor(a[0]);
             }));
        Fake(kFrameLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 warnings.push_back({c->ecx, a[0]});
                 PassHostGuardsAt(c, kFrameLog);
                 return 0u;
             }));
        Fake(kQueue, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 queued.push_back({c->ecx, a[0]});
                 return 1u;
             }));
        Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return FullName(c->ecx); }));
        vtable = AllocData(64 * 4);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        WriteWords(vtable + 4 * 4, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                        events.push_back({c->ecx, a[0], a[1], a[2], a[1] ? ReadGuestU32(a[1]) : 0,
                                                          ReadGuestU32(c->esp)});
                                        PassHostGuardsAt(c, 4);
                                        return 0u;
                                    }))});
        WriteWideText(0x229994, u"%s");
    }

    // A 2,556-byte actor with an empty list and a level.
    uint32_t NewActor(uint32_t cls = 0) {
        const uint32_t a = AllocData(2600);
        WriteWords(a, {vtable});
        WriteWords(a + 36, {cls});
        WriteWords(a + 508, {level != 0 ? level : (level = NewLevel())});
        WriteWords(a + 2480, {0});  // the empty list
        return a;
    }
    uint32_t NewLevel() {
        const uint32_t l = AllocData(4500);
        WriteWords(l + 40, {0, 0});
        return l;
    }
    // An object72_t of `outer` with the flag word `flags` and a stale link.
    uint32_t NewObject(uint32_t outer, uint32_t flags = 0x40, uint32_t cls = 0) {
        const uint32_t o = AllocData(80);
        WriteWords(o, {vtable});
        WriteWords(o + 24, {outer});
        WriteWords(o + 36, {cls});
        WriteWords(o + 48, {flags, 0xBAD05200 | (o & 0xFF)});
        return o;
    }
    // The actor's list, head first (+2480, then +52 of each object).
    static std::vector<uint32_t> List(uint32_t actor) {
        std::vector<uint32_t> out;
        for (uint32_t o = ReadGuestU32(actor + 2480); o != 0 && out.size() < 16; o = ReadGuestU32(o + 52)) out.push_back(o);
        return out;
    }
    // Links the objects into the actor's list in the given order (head first) and marks them.
    static void SetList(uint32_t actor, const std::vector<uint32_t>& objects) {
        WriteGuestU32(actor + 2480, objects.empty() ? 0 : objects[0]);
        for (size_t i = 0; i < objects.size(); ++i) {
            WriteGuestU32(objects[i] + 52, i + 1 < objects.size() ? objects[i + 1] : 0);
            WriteGuestU32(objects[i] + 48, ReadGuestU32(objects[i] + 48) | 1);
        }
    }
    // The event a thunk or a native sends: the function of the global's name.
    static Event EventOf(uint32_t object, uint32_t global, uint32_t block = 0, uint32_t block_word = 0) {
        return {object, FunctionFor(NameIndexOf(global)), block, 0, block_word, 0};
    }
    std::vector<Event> EventsWithoutReturns() const {
        std::vector<Event> out = events;
        for (Event& e : out) e.return_address = 0;
        return out;
    }

    // A state frame for `object` at its +12: node (bytecode start +72), object, code.
    uint32_t NewStateFrame(uint32_t object, uint32_t code) {
        const uint32_t frame = AllocData(64), node = AllocData(128);
        WriteWords(node + 72, {code - 0x30});
        WriteWords(frame, {0xF0F0F0F0, node, object, code});
        WriteGuestU32(frame + 36, 0);  // no latent action
        WriteGuestU32(object + 12, frame);
        return frame;
    }

    // Runs the native at `entry` on `self` through a frame whose object is `self`: one
    // opcode per parameter, then the end byte (and `tail`, the bytes after it). Returns the
    // frame; the native's stack arguments must still be in place, and its result untouched
    // unless it `writes_result` (at native_result).
    uint32_t RunNative(uint32_t entry, uint32_t self, const std::vector<Param>& params,
                       const std::vector<uint8_t>& tail = {}, bool writes_result = false) {
        // One set of records, reused by each run (a run's records are written afresh).
        if (native_bytecode == 0) {
            native_bytecode = AllocData(0x200);
            native_frame = AllocData(32);
            native_node = AllocData(128);
            native_result = AllocData(16);
        }
        const uint32_t bytecode = native_bytecode, code = bytecode + 0x30, result = native_result, node = native_node;
        frame = native_frame;
        for (uint32_t a = bytecode; a < bytecode + 0x200; a += 4) WriteGuestU32(a, 0);
        WriteWords(node + 72, {bytecode});
        WriteWords(frame, {0xF0F0F0F0, node, self, code});
        WriteWords(result, {0xFEEDFACE});
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < params.size(); ++i) {
            bytes.push_back(static_cast<uint8_t>(kFirstOpcode + i));
            while (handlers.size() <= i) {
                const uint32_t k = static_cast<uint32_t>(handlers.size());
                handlers.push_back(FakeAt(Stdcall(2, [this, k](GuestContext* c, const std::vector<uint32_t>& a) {
                    presets.push_back(ReadGuestU32(a[1]));
                    for (uint32_t w = 0; w < current[k].words.size(); ++w)
                        WriteGuestU32(a[1] + 4 * w, current[k].words[w]);
                    if (current[k].variable != 0) WriteGuestU32(kProperty, current[k].variable);
                    PassHostGuardsAt(c, 0x100 + k);
                    return 0u;
                })));
            }
            WriteWords(kNativeTable + 4 * (kFirstOpcode + i), {handlers[i]});
        }
        bytes.push_back(kEndByte);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        WriteBytes(code, bytes.data(), bytes.size());
        current = params;
        presets.clear();
        CallThiscall(entry, self, {frame, result});
        EXPECT_EQ(ReadWords(kStackTop - 8, 2), (std::vector<uint32_t>{frame, result})) << std::hex << entry;
        if (!writes_result) EXPECT_EQ(ReadGuestU32(result), 0xFEEDFACEu) << std::hex << entry;
        return frame;
    }

    // A routine under a host guard with the line its guard adds after the name: none, the
    // script location of the native's frame, or the full name of an object.
    enum GuardLine { kNameOnly, kScriptLocation, kObjectName };
    struct GuardLineRow {
        const char* what;
        uint32_t name_text, pass_at;
        GuardLine line;
        std::function<void()> run;
    };
    // Each routine run twice, another exception and then a thrown text passing it from its
    // stand-in: it passed there and the frame chain is as it was; the first gains the name
    // line and the row's second line (the location at code offset 0x31, or the full name of
    // `object`), the second nothing.
    void ExpectGuardsNameThemselves(const std::vector<GuardLineRow>& rows, uint32_t object = 0) {
        const uint32_t chain = ReadGuestU32(kpcr);
        for (bool text : {false, true}) {
            guard_pass_text = text;
            for (const GuardLineRow& r : rows) {
                history.clear();
                guard_pass_at = r.pass_at;
                frame = 0;
                r.run();
                EXPECT_EQ(guard_pass_at, 0u) << r.what;  // it passed
                EXPECT_EQ(ReadGuestU32(kpcr), chain) << r.what;
                if (text) {
                    EXPECT_TRUE(history.empty()) << r.what;
                    continue;
                }
                std::vector<std::vector<uint32_t>> want{{0x229994, r.name_text}};
                if (r.line == kScriptLocation)
                    want.push_back(
                        {0x22f488, FullName(ReadGuestU32(frame + 8)), FullName(ReadGuestU32(frame + 4)), 0x31});
                if (r.line == kObjectName) want.push_back({0x22a69c, FullName(object)});
                ExpectLines(history, want);
                if (::testing::Test::HasFailure()) ADD_FAILURE() << r.what;
            }
        }
    }

    uint32_t vtable = 0, level = 0, frame = 0;
    uint32_t native_bytecode = 0, native_frame = 0, native_node = 0, native_result = 0;
    bool missing_function = false;
    std::vector<std::vector<uint32_t>> lookups;
    std::vector<Event> events;
    std::vector<Warning> warnings;
    std::vector<Queued> queued;
    std::vector<uint32_t> handlers, presets;
    std::vector<Param> current;
};
