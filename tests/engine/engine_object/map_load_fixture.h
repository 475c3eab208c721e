// The map load run whole over fakes of everything it calls: an engine with a virtual table,
// a travel URL, a loaded level with its world actor, model and actor list, class records at
// their globals, a name table, and host stand-ins for the texts, counted strings, URL
// options and the rest. Every call is recorded with its return address, this and arguments.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace map_load {

constexpr uint32_t kLoadMap = 0x9caf0;
constexpr uint32_t kEmptyText = 0x2298a8, kNameEntries = 0x381030, kObjectTable = 0x38511c,
                   kObjectCount = 0x385120, kStartupMapName = 0x448830;

// One recorded call. The arguments are words copied at entry, so an argument that points to a
// buffer shows the buffer's later contents when a test reads it after the load; text that must be
// seen as it was has to be taken inside the fake's result function. For a cdecl fake, self is just
// what ecx held.
struct Seen {
    uint32_t at, ret, self;
    std::vector<uint32_t> args;
};

class MapLoadFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The fakes go in before the objects exist. This works because their lambdas capture the
        // fixture and look up fields such as named_class or shared_made when called, not when
        // installed.
        InstallFakes();
        BuildWorld();
    }

    // ---- recording fakes
    // A fake at `at` taking `n` stack words; `pops` says whether it removes them (this-call
    // and stdcall) or not (cdecl); `result` gives eax.
    void Rec(uint32_t at, int n, bool pops, std::function<uint32_t(GuestContext*, const Seen&)> result = {}) {
        // The call is recorded before its result runs, so calls made from inside the result come
        // later in the list. The result sees esp still at the return address. The stack moves
        // last: with three words, a popping fake adds 16 to esp and a cdecl one adds 4. A wrong n
        // or pops would leave the routine's stack shifted from that call on.
        Fake(at, [this, at, n, pops, result](GuestContext* c) {
            Seen s{at, ReadGuestU32(c->esp), c->ecx, {}};
            for (int i = 0; i < n; ++i) s.args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            calls.push_back(s);
            c->eax = result ? result(c, s) : 0;
            c->esp += 4 + (pops ? 4 * n : 0);
        });
    }
    uint32_t RecAt(int n, bool pops, std::function<uint32_t(GuestContext*, const Seen&)> result = {}) {
        // The address is advanced before use, so the first fake lands at 0x6010 and later ones
        // follow 16 bytes apart. They stay below the lowest fixed fake, 0x11560 or 0x114a0, as
        // long as a test makes fewer than 2890 of them.
        const uint32_t at = next_code_ += 0x10;
        Rec(at, n, pops, std::move(result));
        return at;
    }
    std::vector<Seen> CallsTo(uint32_t at) const {
        std::vector<Seen> out;
        for (const Seen& s : calls)
            if (s.at == at) out.push_back(s);
        return out;
    }
    // A call that never happened gives calls.size(), which sorts after every recorded call. A
    // "comes later" comparison therefore also holds for a missing call, so pair it with a check
    // that the call took place.
    size_t IndexOf(uint32_t at, size_t from = 0) const {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].at == at) return i;
        return calls.size();
    }

    // ---- host stand-ins of texts and counted strings
    std::u16string Text(uint32_t at) { return at == 0 ? u"" : ReadWideText(at); }
    uint32_t NewText(const std::u16string& text) {
        const uint32_t at = AllocData(static_cast<uint32_t>(2 * text.size() + 2));
        WriteWideText(at, text);
        return at;
    }
    // A counted string is three words: data, count and capacity, with the terminator counted.
    // "Old" becomes a new 8-byte buffer with 4 and 4, while an empty text becomes three zeros with
    // no buffer. The previous buffer is left as it is, so pointers taken from it keep their text.
    void SetString(uint32_t string, const std::u16string& text) {
        if (text.empty()) {
            WriteWords(string, {0, 0, 0});
        } else {
            const uint32_t n = static_cast<uint32_t>(text.size() + 1);
            WriteWords(string, {NewText(text), n, n});
        }
    }
    // Emptiness is judged by the count, not by the data pointer, because the fake at 0x12000
    // clears the count and capacity but leaves the pointer. A count of 1 holds just the terminator
    // and also reads as empty.
    std::u16string StringOf(uint32_t string) {
        return ReadGuestU32(string + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(string));
    }
    static std::u16string Lower(std::u16string s) {
        for (char16_t& ch : s)
            if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
        return s;
    }

    void InstallFakes() {
        // Counted strings and texts.
        Rec(0x114a0, 1, true, [this](GuestContext* c, const Seen& s) {
            SetString(c->ecx, Text(s.args[0]));
            return c->ecx;
        });
        Rec(0x15770, 1, true, [this](GuestContext* c, const Seen& s) {
            SetString(c->ecx, Text(s.args[0]));
            return c->ecx;
        });
        Rec(0x12000, 0, true, [](GuestContext* c, const Seen&) {
            WriteGuestU32(c->ecx + 4, 0);
            WriteGuestU32(c->ecx + 8, 0);
            return 0u;
        });
        Rec(0x948f0, 1, true, [this](GuestContext* c, const Seen& s) {
            // The source is read to a host string before the target is written, and the target
            // gets a buffer of its own. Later changes to the source text therefore do not show in
            // the copy.
            SetString(c->ecx, StringOf(s.args[0]));
            return c->ecx;
        });
        // The call is recorded but nothing is copied, so an options list handed to this fake does
        // not reach the target. Tests check the this pointer and argument instead.
        Rec(0x327c0, 1, true);
        Rec(0x13610, 1, false, [this](GuestContext*, const Seen& s) {
            return static_cast<uint32_t>(Text(s.args[0]).size());
        });
        Rec(0x13660, 2, false, [this](GuestContext*, const Seen& s) {
            // The result is 0 for equal and 1 for different, with no ordering between texts, so it
            // serves equality tests alone.
            return Lower(Text(s.args[0])) == Lower(Text(s.args[1])) ? 0u : 1u;
        });
        Rec(0x13640, 2, false, [this](GuestContext*, const Seen& s) {
            WriteWideText(s.args[0], Text(s.args[0]) + Text(s.args[1]));
            return s.args[0];
        });
        // wcs_format_1024 with the save name's format: the folder text, then the counter.
        Rec(0x138d0, 4, false, [this](GuestContext*, const Seen& s) {
            // The format in the second argument is ignored. The folder text "Slot" with counter 7
            // gives "Slot#7", and the buffer size is not checked here.
            WriteWideText(s.args[0], Text(s.args[2]) + u"#" + Digits(s.args[3]));
            return s.args[0];
        });
        Rec(0x31d70, 3, false, [this](GuestContext*, const Seen& s) {
            SetString(s.args[0], u"n" + Digits(s.args[2]));
            return s.args[0];
        });
        // parse_value_text: the text after a leading key, bounded by the room.
        Rec(0x30880, 4, false, [this](GuestContext*, const Seen& s) {
            const std::u16string text = Text(s.args[0]), key = Text(s.args[1]);
            // A text shorter than the key gives a shorter prefix and so does not match; the output
            // buffer is then left untouched.
            if (Lower(text.substr(0, key.size())) != Lower(key)) return 0u;
            // One character of the room is kept for the terminator: "Class=named" with key
            // "Class=" and a room of 5 stores "name". The room must be at least 1, since 0 minus 1
            // wraps to a huge length.
            WriteWideText(s.args[2], text.substr(key.size(), s.args[3] - 1));
            return 1u;
        });
        // URL options: equal, or beginning with the key.
        Rec(0x10fe40, 1, true, [this](GuestContext* c, const Seen& s) {
            for (const std::u16string& o : Options(c->ecx))
                if (Lower(o) == Lower(Text(s.args[0]))) return 1u;
            return 0u;
        });
        Rec(0x10ff00, 2, true, [this](GuestContext* c, const Seen& s) {
            // The answer points into the option's own buffer, just past the key, and is not a
            // copy. For "LOAD=slot3" and the key "Load=" it is the data address plus 10 bytes. The
            // first matching option wins, and with no match the caller's second argument comes
            // back unchanged.
            const uint32_t options = ReadGuestU32(c->ecx + 40);
            const std::u16string key = Lower(Text(s.args[0]));
            for (uint32_t i = 0; i < ReadGuestU32(c->ecx + 44); ++i) {
                const uint32_t string = options + 12 * i;
                if (Lower(StringOf(string)).substr(0, key.size()) == key)
                    return ReadGuestU32(string) + 2 * static_cast<uint32_t>(key.size());
            }
            return s.args[1];
        });
        Rec(0x110020, 2, true, [this](GuestContext*, const Seen& s) {
            SetString(s.args[0], u"url-text");
            return s.args[0];
        });
        Rec(0x10fd40, 3, true);
        // Logs, assertions' neighbours, load bracket, the rest of the engine's helpers.
        Rec(0x2f8b0, 5, false);
        Rec(0x2f910, 6, false);
        Rec(0x1cd30, 0, false);
        Rec(0x18df37, 1, false);
        Rec(0x3a2b0, 0, false);
        Rec(0x3a3b0, 0, false);
        Rec(0x3c080, 1, false);
        Rec(0x421f0, 3, false);
        Rec(0x422f0, 6, false);
        // The result differs for each argument, so a test can tell which record a later call
        // belongs to: 0x00B0C001 gives 0x015BC001.
        Rec(0x43990, 5, false, [](GuestContext*, const Seen& s) { return 0x00AB0000 + s.args[0]; });
        Rec(0x2b0b0, 0, true);
        Rec(0x43e40, 6, false, [this](GuestContext* c, const Seen& s) { return static_load ? static_load(c, s) : 0; });
        Rec(0x44190, 6, false, [this](GuestContext*, const Seen& s) {
            // The first class is recognised by the text, without regard to case, and the other two
            // by the address of the text passed in. Any other name yields 0, which stands for a
            // class not found.
            return Lower(Text(s.args[2])) == u"named.class" ? named_class : s.args[2] == 0x24b068 ? client_class
                   : s.args[2] == 0x24b020                                                        ? solo_class
                                                                                                   : 0u;
        });
        Rec(0x3b950, 4, false);  // no class object: the field checks find nothing
        Rec(0x154d0, 0, true);
        Rec(0x4b040, 1, false);
        // This result is returned on the floating-point stack, which Rec cannot do, so the fake is
        // installed directly. It adds no entry to calls, and CallsTo finds nothing for it.
        Fake(0x4b100, [](GuestContext* c) {
            guest::FpuPush(c, 2.5);
            c->esp += 4;
        });
        Rec(0x4b230, 0, false, [](GuestContext*, const Seen&) { return 0x237ea8u; });
        Rec(0x4b150, 0, false);
        // Returns the first entry of the level's actor list, so the list must have a buffer with
        // the world actor at index 0, as SetActors({world, ...}) arranges.
        Rec(0x5bb00, 0, true, [](GuestContext* c, const Seen&) { return ReadGuestU32(ReadGuestU32(c->ecx + 40)); });
        Rec(0x11c60, 1, true, [](GuestContext* c, const Seen& s) {
            // The walk starts at the object's own class and follows the super links at +40 until
            // 0, so a class counts as a kind of itself.
            for (uint32_t cls = ReadGuestU32(c->ecx + 36); cls != 0; cls = ReadGuestU32(cls + 40))
                if (cls == s.args[0]) return 1u;
            return 0u;
        });
        Rec(0x11e10, 0, true, [](GuestContext* c, const Seen&) {
            // The iterator holds a class and an index, and the search begins one past the index.
            // Starting from 0xFFFFFFFF therefore wraps to 0 and examines the first object. When
            // nothing more matches, the index ends equal to the object count.
            uint32_t index = ReadGuestU32(c->ecx + 4) + 1;
            for (; index < ReadGuestU32(kObjectCount); ++index) {
                const uint32_t object = ReadGuestU32(ReadGuestU32(kObjectTable) + 4 * index);
                bool match = false;
                for (uint32_t cls = ReadGuestU32(object + 36); cls != 0 && !match; cls = ReadGuestU32(cls + 40))
                    match = cls == ReadGuestU32(c->ecx);
                if (match) break;
            }
            WriteGuestU32(c->ecx + 4, index);
            return 0u;
        });
        Rec(0x11560, 3, true, [](GuestContext* c, const Seen& s) {
            // Adds elements by changing the numbers alone and returns the index of the first new
            // one; the data pointer stays as it was. Growing from 0 to 3 sets the capacity to 3 +
            // 9/8 + 32 = 36 in whole numbers. The fake at 0x30330 is the one that provides a
            // buffer of that capacity.
            const uint32_t old = ReadGuestU32(c->ecx + 4), count = old + s.args[0];
            WriteGuestU32(c->ecx + 4, count);
            if (count > ReadGuestU32(c->ecx + 8)) WriteGuestU32(c->ecx + 8, count + 3 * count / 8 + 32);
            return old;
        });
        Rec(0x30330, 1, true, [this](GuestContext* c, const Seen& s) {
            // The new capacity must already be in the array when this runs; the argument is the
            // element size. A capacity of 36 and elements of 4 bytes allocate 144 bytes. Copying
            // goes word by word and stops at the smaller of count and capacity, and a capacity of
            // 0 leaves a null data pointer.
            const uint32_t max = ReadGuestU32(c->ecx + 8), old = ReadGuestU32(c->ecx);
            const uint32_t data = max == 0 ? 0 : AllocData(max * s.args[0]);
            if (data != 0 && old != 0)
                for (uint32_t k = 0; k < ReadGuestU32(c->ecx + 4) * s.args[0] && k < max * s.args[0]; k += 4)
                    WriteGuestU32(data + k, ReadGuestU32(old + k));
            WriteGuestU32(c->ecx, data);
            return 0u;
        });
        // The results are markers, not texts: the prefix tells which routine was asked and the low
        // half comes from the object's address. Object 0x00AA0772 gives 0x00F00772 here and
        // 0x00E00772 from the next fake. Objects with equal low halves give the same marker.
        Rec(0x36be0, 1, true, [](GuestContext* c, const Seen&) { return 0x00F00000 + (c->ecx & 0xFFFF); });
        Rec(0x36b10, 2, true, [](GuestContext* c, const Seen&) { return 0x00E00000 + (c->ecx & 0xFFFF); });
        Rec(0x37290, 2, true, [](GuestContext*, const Seen& s) { return 0x00C00000 + s.args[0]; });
        Rec(0x38ae0, 0, true);
        Rec(0x6aae0, 2, true);
        // Passes its argument through for the one shared actor and gives 0 for any other, so a
        // spawn that returns a different actor leaves the load without a shared one.
        Rec(0x952d0, 1, false, [this](GuestContext*, const Seen& s) { return s.args[0] == shared_made ? s.args[0] : 0; });
        Rec(0x956c0, 4, false);
        Rec(0x95800, 0, true);
        Rec(0x97ee0, 2, true);
        Rec(0x986e0, 1, true);
        Rec(0x997b0, 0, true);
        Rec(0x9b710, 2, false);
        Rec(0x9b890, 0, true);
        Rec(0xd0b80, 0, true);
        Rec(0x314b0, 3, false, [](GuestContext*, const Seen&) { return 0x00D0A000u; });
    }
    static std::u16string Digits(uint32_t v) {
        // The value is shown as signed, so 0xFFFFFFFF becomes "-1".
        const std::string s = std::to_string(static_cast<int32_t>(v));
        return std::u16string(s.begin(), s.end());
    }
    std::vector<std::u16string> Options(uint32_t url) {
        std::vector<std::u16string> out;
        for (uint32_t i = 0; i < ReadGuestU32(url + 44); ++i) out.push_back(StringOf(ReadGuestU32(url + 40) + 12 * i));
        return out;
    }
    void SetOptions(const std::vector<std::u16string>& options) {
        // Each option is a 12-byte counted string. An empty list stores a null pointer with zero
        // counts, and the whole list is replaced, not extended.
        const uint32_t n = static_cast<uint32_t>(options.size()), data = n ? AllocData(12 * n) : 0;
        for (uint32_t i = 0; i < n; ++i) SetString(data + 12 * i, options[i]);
        WriteWords(url + 40, {data, n, n});
    }

    // ---- the world the load runs in
    // An engine object (an engine, a level, its model, an actor, a class, a package, a client
    // and its viewports): the object allocator hands it out with every field past its header
    // zeroed under the class's defaults, none of which these tests give, so its fields start
    // at zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The default file and line are taken at the calling line, so AllocZeroedData receives the
        // caller's position and not this one.
        return AllocZeroedData(size, file, line);
    }
    uint32_t Vtable(uint32_t object, int slots) {
        // The offsets used with Slot are in bytes, so 64 slots reach up to offset 252; an object
        // needing offset 400 must ask for more. Calling this again gives the object a new table
        // and drops the slots set before.
        const uint32_t vtable = AllocData(4 * slots);
        WriteGuestU32(object, vtable);
        return vtable;
    }
    void Slot(uint32_t object, uint32_t offset, uint32_t fake) { WriteGuestU32(ReadGuestU32(object) + offset, fake); }
    uint32_t Name(const std::u16string& text) {
        // The text sits 12 bytes into the entry. Each call takes a new index, even for a text
        // already named, and the table built in BuildWorld has room for indexes up to 255.
        const uint32_t entry = AllocData(16 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(entry + 12, text);
        WriteGuestU32(ReadGuestU32(kNameEntries) + 4 * next_name_, entry);
        return next_name_++;
    }
    // A class record: its size answered by slot 104, its super class, its flags.
    uint32_t ClassRecord(uint32_t global, uint32_t size, uint32_t super = 0) {
        // Giving a global that already has a record replaces it there, but actors and fields such
        // as world_class keep pointing to the earlier record. That is how a test changes a
        // reported size without touching existing objects.
        const uint32_t record = NewObject(1300);
        Vtable(record, 64);
        Slot(record, 104, RecAt(0, true, [size](GuestContext*, const Seen&) { return size; }));
        WriteGuestU32(record + 40, super);
        if (global != 0) WriteGuestU32(global, record);
        return record;
    }
    uint32_t Actor(uint32_t cls) {
        const uint32_t actor = NewObject(2800);
        Vtable(actor, 64);
        // The actors share the same three fakes, so a test tells them apart by the recorded self.
        for (uint32_t offset : {16u, 60u, 180u}) Slot(actor, offset, actor_slot[offset]);
        WriteGuestU32(actor + 36, cls);
        // The bytes after the byte fields the load reads (+40, the mode +452, the state +756)
        // are other byte fields, not zero: a byte read as a word shows.
        for (uint32_t field : {40u, 452u, 756u}) WriteBytes(actor + field + 1, "\x5A\xA5\x3C", 3);
        return actor;
    }

    // The order here matters: the name table comes before the first Name, actor_slot and the
    // classes before the first Actor, and each virtual table before its slots.
    void BuildWorld() {
        // Guest memory outlives a test: the globals the load reads start cleared.
        for (uint32_t word : {0x4753d0u, 0x2c5130u, 0x2c2f04u, 0x2c5180u, 0x2c512cu, 0x2c2f10u, kObjectTable,
                              kObjectCount, 0x28u, 0x2cu})
            WriteGuestU32(word, 0);
        // With bit 0 clear, the first load constructs the static travel map and sets the bit;
        // later loads in the same test find it made.
        WriteGuestU8(0x448b70, 0);
        WriteGuestU32(kNameEntries, AllocData(4 * 256));
        // Image data, distinct per address.
        for (uint32_t text : {0x24a47cu, 0x249b00u, 0x249830u, 0x23173cu, 0x22f9a0u, 0x22f984u, 0x245948u, 0x2495c4u,
                              0x22a69cu, 0x2298a8u, 0x22b38cu, 0x243dd4u, 0x232698u, 0x229908u})
            WriteWideText(text, u"t" + Digits(text));
        // These writes must follow the loop above, which puts filler text at some of the same
        // addresses, among them 0x249b00 and 0x22f9a0.
        WriteWideText(kEmptyText, u"");
        WriteWideText(0x249b00, u"Load=");
        WriteWideText(0x24b4b8, u"Save");
        WriteWideText(0x24ac4c, u"Down");
        WriteWideText(0x24b2a0, u"Keep");
        WriteWideText(0x22f9a0, u"Off");
        WriteWideText(0x245948, u"?");
        WriteWideText(0x24b0a4, u"Class=");
        WriteWideText(kStartupMapName, u"Entry");
        WriteWideText(0x24ac30, u"fmt");
        input_reset = RecAt(0, true);
        for (uint32_t offset : {16u, 60u, 180u}) actor_slot[offset] = RecAt(offset == 180 ? 2 : offset == 16 ? 3 : 0, true);
        // Classes at their globals.
        base_class = ClassRecord(0x447f68, 0x1111);
        // 1848, 2944, 48 and 64 are the sizes the load's checks accept for these four classes. Any
        // other value, such as 1849 for the world class, raises an assertion.
        world_class = ClassRecord(0x447f7c, 1848, base_class);
        ClassRecord(0x448fb4, 2944, base_class);
        ClassRecord(0x3956a8, 48);
        ClassRecord(0x395698, 64);
        ClassRecord(0x2f5a6c, 0x2222);
        ClassRecord(0x448bc0, 3428, base_class);
        object140_class = ClassRecord(0x417f14, 140);
        ClassRecord(0x448fc0, 204);
        ClassRecord(0x447f80, 1548, base_class);
        shared_class = ClassRecord(0x448044, 1312, base_class);
        walker_classes = {ClassRecord(0x447fa4, 1116, base_class), ClassRecord(0x447fbc, 1304, base_class),
                          ClassRecord(0x448bb8, 2148, base_class)};
        level_class = ClassRecord(0x448b88, 5020);
        // A global of 0 stores the record nowhere in guest memory, so the load can reach these
        // three classes just through the fake at 0x44190.
        named_class = ClassRecord(0, 1548);
        client_class = ClassRecord(0, 1548);
        solo_class = ClassRecord(0, 1548);
        WriteGuestU32(named_class + 32, Name(u"NamedClass"));
        WriteGuestU32(client_class + 32, Name(u"ClientClass"));
        WriteGuestU32(solo_class + 32, Name(u"SoloClass"));
        Name(u"none");
        // The engine and its virtual table.
        engine = NewObject(200);
        Vtable(engine, 64);
        Slot(engine, 116, RecAt(1, true));
        // The rate is returned on the floating-point stack, so this fake is written by hand and
        // adds its own entry to calls to stay visible to CallsTo.
        Fake(engine_frame_rate = next_code_ += 0x10, [this](GuestContext* c) {
            calls.push_back({engine_frame_rate, ReadGuestU32(c->esp), c->ecx, {}});
            guest::FpuPush(c, 30.4f);
            c->esp += 4;
        });
        Slot(engine, 152, engine_frame_rate);
        Slot(engine, 160, RecAt(3, true));
        Slot(engine, 196, RecAt(2, true, [this](GuestContext*, const Seen&) { return option_object; }));
        Slot(engine, 200, RecAt(3, true));
        Slot(engine, 212, RecAt(0, true));
        Slot(engine, 216, RecAt(0, true));
        // A travel URL as its constructor leaves it: protocol, host, map, no options, no portal.
        url = AllocData(68);
        SetString(url, u"unreal");
        SetString(url + 12, u"");
        SetString(url + 28, u"Valley");
        SetOptions({});
        SetString(url + 52, u"");
        WriteWords(url + 24, {0x1F90});
        WriteWords(url + 64, {0x7A11D});
        error_text = AllocData(12);
        // The configuration: slot 0 its flag, slot 20 its text.
        config = NewObject(16);
        Vtable(config, 16);
        Slot(config, 0, RecAt(4, true, [this](GuestContext*, const Seen& s) {
                 // The flag goes out through the pointer in the third argument; the returned 0 is
                 // not the answer.
                 WriteGuestU32(s.args[2], config_flag);
                 return 0u;
             }));
        Slot(config, 20, RecAt(3, true, [this](GuestContext*, const Seen&) { return config_text; }));
        WriteGuestU32(0x2c2f00, config);
        config_text = NewText(u"");
        // The new level, loaded by object_static_load's second call (flags 1).
        level = NewObject(5100);
        const uint32_t lv = Vtable(level, 64);
        (void)lv;
        for (uint32_t offset : {92u, 156u, 228u, 240u}) Slot(level, offset, RecAt(1, true));
        Slot(level, 136, RecAt(0, true, [this](GuestContext*, const Seen&) { return level_is_server; }));
        Slot(level, 152, RecAt(2, true));
        Slot(level, 160, RecAt(13, true, [this](GuestContext*, const Seen& s) {
                 // The class global is read at call time, so the choice still holds after a test
                 // has the class registered again during the load.
                 return s.args[0] == ReadGuestU32(0x448044) ? shared_made : spawned;
             }));
        package = NewObject(64);
        WriteGuestU32(package + 32, Name(u"Valley"));
        WriteGuestU32(level + 24, package);
        model = NewObject(2000);
        WriteGuestU32(level + 140, model);
        world = Actor(world_class);
        shared_made = Actor(shared_class);
        spawned = Actor(client_class);
        SetActors({world});
        // Flags of 1 mark the fetch after the load, which must give the real level. Other requests
        // get a non-null marker address, so a test that needs a usable object from them replaces
        // this function.
        static_load = [this](GuestContext*, const Seen& s) { return s.args[4] == 1 ? level : 0x00BEEF00u; };
    }
    uint32_t EngineSlot(uint32_t offset) { return ReadGuestU32(ReadGuestU32(engine) + offset); }
    void SetActors(const std::vector<uint32_t>& actors) {
        // One spare word follows the list, which keeps an empty list's buffer non-empty and lets a
        // test place an actor just past the count. Count and capacity are equal, so any added
        // actor forces the list to grow.
        const uint32_t n = static_cast<uint32_t>(actors.size()), data = AllocData(4 * n + 4);
        for (uint32_t i = 0; i < n; ++i) WriteGuestU32(data + 4 * i, actors[i]);
        WriteWords(level + 40, {data, n, n});
    }
    std::vector<uint32_t> ActorList() { return ReadWords(ReadGuestU32(level + 40), ReadGuestU32(level + 44)); }

    // A test may call this repeatedly, but other guest memory carries over from the previous load.
    // Viewport actors, for instance, are taken away by a load that had an old level, or by the
    // next one, and need GiveViewportsActors before another. The result is the level, or 0 when
    // the load was refused.
    uint32_t Load(uint32_t list = 0, uint32_t travel_map = 0) {
        calls.clear();
        WriteGuestU32(engine + 104, old_level);  // the engine keeps the level of the last load
        WriteGuestU32(world + 1616, world_flags);  // and the world its state flags
        return CallThiscall(kLoadMap, engine, {url, list, travel_map, error_text});
    }

    // An old level in the engine: its world actor carries `counter`, its package is named
    // "Old", its model has no viewport data.
    uint32_t OldLevel(uint32_t counter) {
        // The address is also kept in old_level, so each later Load puts this level back in the
        // engine until the field is cleared. Call this before Client, which ties its viewport
        // actors to whichever level is old at that moment. With a counter of 7 and the option
        // "save", the new world ends with 8.
        old_level = NewObject(5100);
        Vtable(old_level, 64);
        Slot(old_level, 152, RecAt(2, true));
        Slot(old_level, 156, RecAt(1, true));
        const uint32_t old_package = NewObject(64);
        WriteGuestU32(old_package + 32, Name(u"Old"));
        WriteGuestU32(old_level + 24, old_package);
        WriteGuestU32(old_level + 140, NewObject(2000));
        old_world = Actor(world_class);
        WriteGuestU32(old_world + 1660, counter);
        const uint32_t list = AllocData(4);
        WriteGuestU32(list, old_world);
        WriteWords(old_level + 40, {list, 1, 1});
        WriteGuestU32(engine + 104, old_level);
        return old_level;
    }
    // A client with `n` viewports, each with an actor in the old level (or none), an input
    // object and a viewport object whose +108 is `ready`.
    uint32_t Client(uint32_t n, uint32_t ready = 1) {
        client = NewObject(64);
        const uint32_t list = AllocData(4 * n + 4);
        viewports.clear();
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t viewport = NewObject(128), input = NewObject(16), object = NewObject(128);
            Vtable(input, 64);
            Slot(input, 112, input_reset);
            Vtable(object, 80);
            Slot(object, 116, RecAt(2, true));
            Slot(object, 272, RecAt(1, true));
            // The ready value of the first viewport's object decides what the level's start call
            // at slot 228 receives: 0 gives 0, and 1 gives 1.
            WriteGuestU32(object + 108, ready);
            WriteGuestU32(viewport + 88, input);
            WriteGuestU32(viewport + 92, object);
            const uint32_t actor = Actor(base_class);
            WriteGuestU32(actor + 508, old_level != 0 ? old_level : level);
            WriteGuestU32(viewport + 48, actor);
            WriteGuestU32(list + 4 * i, viewport);
            viewports.push_back(viewport);
        }
        WriteWords(client + 44, {list, n, n});
        WriteGuestU32(engine + 64, client);
        return client;
    }

    // What the client's set-up in the loaded level does: each viewport gets an actor there
    // (a load takes the viewports' actors away).
    void GiveViewportsActors() {
        for (uint32_t viewport : viewports) {
            const uint32_t actor = Actor(base_class);
            WriteGuestU32(actor + 508, level);
            WriteGuestU32(viewport + 48, actor);
        }
    }

    std::vector<Seen> calls;
    // Keyed by the byte offset in the actor's virtual table; the value is the fake's address,
    // ready for CallsTo.
    std::map<uint32_t, uint32_t> actor_slot;
    uint32_t old_level = 0, old_world = 0, client = 0, input_reset = 0;
    std::vector<uint32_t> viewports;
    std::function<uint32_t(GuestContext*, const Seen&)> static_load;
    uint32_t engine = 0, engine_frame_rate = 0, url = 0, error_text = 0, config = 0, config_text = 0, config_flag = 0;
    // The default of 1 makes the level server-side. With 0, the load destroys actors that lack
    // marks 0x01 and 0x04.
    uint32_t world_flags = 0, level = 0, package = 0, model = 0, world = 0, level_is_server = 1, option_object = 0;
    uint32_t base_class = 0, world_class = 0, object140_class = 0, shared_class = 0, level_class = 0;
    uint32_t named_class = 0, client_class = 0, solo_class = 0, shared_made = 0, spawned = 0;
    std::vector<uint32_t> walker_classes;

private:
    uint32_t next_code_ = 0x00006000;
    // Starts at 1, so Name never hands out index 0, the value a zeroed object has in its name
    // field.
    uint32_t next_name_ = 1;
};

}  // namespace map_load
