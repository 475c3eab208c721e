// The game engine's start-up routine and its preparation pass over fakes of the text
// parsing, URLs, configuration, classes and an engine, client, viewports, level and
// drawing interface whose slots record.
#include <array>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Calls = std::vector<std::pair<std::string, Args>>;

constexpr uint32_t kStartup = 0x99b00, kEmpty = 0x2298a8, kEntryMap = 0x448830;

// The slots and routines faked here append an id and their arguments to `calls`, so a test can
// check both what was called and in which order. Start empties `calls` but leaves the other state
// alone: `made`, `travelled`, `travel_results` and the words in the engine carry over into a
// second start, and a test that starts twice resets those it depends on.
struct StartupTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmpty, u"");
        // The routine's branches hang on these texts. "entry=" is the key looked up in the command
        // line and "E.map" the entry map used without it. "one", "sideways", "stacked" and "quad"
        // choose the viewports, "nosave" is a URL option, and "keep" is compared with a configured
        // value.
        const std::pair<uint32_t, std::u16string> texts[] = {
            {0x24a4d8, u"entry="}, {0x24a4cc, u"E.map"}, {0x22f750, u"one"},  {0x24a3c0, u"sideways"},
            {0x24a3a8, u"stacked"}, {0x24a39c, u"quad"},     {0x22f9a0, u"keep"}, {0x249b00, u"nosave"}};
        for (const auto& [at, text] : texts) WriteWideText(at, text);
        WriteWords(0x296190, {0x10600D02});
        WriteWords(0x296194, {0x10600D04});
        default_url = AllocData(64);
        WriteWideText(default_url, u"Default.map");
        // A string is three words: data, count and room. The count includes the terminator, so the
        // 11 characters of "Default.map" give 12.
        WriteWords(0x449008, {default_url, 12, 12});
        command_line = AllocData(256);
        engine = Object({{47, 19}, {48, 4}}, 240, "engine");
        level = Object({{43, 5}, {57, 1}}, 64, "level");
        entry_level = NewObject(64);
        WriteWords(engine + 104, {entry_level});  // exchanged with the loaded level
        // The load makes `level` current even when it reports failure, which lets a test check
        // that the levels are exchanged in both cases. The stub's arguments leave out ecx, so a[3]
        // here is element 4 of ArgsOf("engine.48").
        ReplaceSlot(engine, 48, 4, "engine.48", [this](GuestContext*, const Args& a) {
            WriteWords(engine + 104, {level});
            if (!load_error.empty()) SetString(a[3], load_error);
            return load_error.empty() ? 1u : 0u;
        });
        // The URL is passed by value and fills 17 words, a[0] to a[16], so its map text at +28 is
        // a[7]. After it come a[17] and the error text a[18], which are elements 18 and 19 in the
        // recorded arguments.
        ReplaceSlot(engine, 47, 19, "engine.47", [this](GuestContext*, const Args& a) {
            travelled.push_back(ReadWideText(a[7]));
            // Results are taken from the front of the queue, and an empty queue means success. A
            // row that queues one failure therefore lets an unwanted second travel succeed, and it
            // then shows up in `travelled`.
            const uint32_t r = travel_results.empty() ? 1u : travel_results.front();
            if (!travel_results.empty()) travel_results.erase(travel_results.begin());
            if (r == 0 && !travel_error.empty()) SetString(a[18], travel_error);
            if (r != 0) WriteWords(engine + 104, {level});  // the travel's level is current
            return r;
        });
        client = Object({{28, 1}, {29, 2}}, 64, "client");
        viewports = AllocData(64);
        // The client holds its viewport array at +44 and the count at +48. NewViewport updates
        // both, so the routine finds the viewports it has just asked for.
        WriteWords(client + 44, {viewports, 0});
        WriteWords(engine + 64, {client});
        ReplaceSlot(client, 28, 1, "client.28", [this](GuestContext*, const Args&) { return NewViewport(); });
        ReplaceSlot(client, 29, 2, "client.29", [this](GuestContext*, const Args&) { return NewViewport(); });
        config = Object({{5, 3}, {1, 4}}, 16, "config");
        WriteWords(0x2c2f00, {config});
        // The key's address, not its text, selects the answer: one key gives `split`, another
        // gives `keep`, and others give an empty text.
        ReplaceSlot(config, 5, 3, "config.5", [this](GuestContext*, const Args& a) {
            const uint32_t t = AllocData(64);
            WriteWideText(t, a[1] == 0x24a424 ? split : a[1] == 0x249830 ? keep : u"");
            return t;
        });
        // A value is written through a[2] only when the test has set one. Otherwise the caller's
        // own starting value stays, which the tests see as 0xFFFFFFFF in the first viewport's slot
        // 30 arguments.
        ReplaceSlot(config, 1, 4, "config.1", [this](GuestContext*, const Args& a) {
            if (a[1] == 0x24a40c && width) WriteWords(a[2], {*width});
            if (a[1] == 0x24a3d4 && height) WriteWords(a[2], {*height});
            return 0u;
        });
        Fakes();
    }
    // The new viewport's actor takes the value `pass_level` has at this moment, and the
    // preparation pass walks that level's actor list. A test must therefore set `pass_level`
    // before it calls Start. Names follow the size of `made`, so clearing `made` starts again at
    // "viewport0" and at the first place of the 16-word array.
    uint32_t NewViewport() {
        const uint32_t v = Object({{30, 6}}, 320, "viewport" + std::to_string(made.size()));
        const uint32_t taker = Object({{23, 1}}, 16, "taker"), actor = NewObject(600);
        const uint32_t drawing = Object({{100, 2}, {93, 1}, {94, 1}, {57, 2}}, 128, "drawing");
        // The argument is a list of object pointers ended by a zero word. The bytes, count at +64
        // times stride at +44, are copied during the call because the pass sets count and room to
        // 0 afterwards, and a later look at the object would find nothing to measure.
        ReplaceSlot(drawing, 94, 1, "drawing.94", [this](GuestContext*, const Args& a) {
            uploaded.clear();
            for (uint32_t at = a[0]; ReadGuestU32(at) != 0; at += 4) {
                const uint32_t m = ReadGuestU32(at);
                const uint32_t bytes = ReadGuestU32(m + 64) * ReadGuestU32(m + 44);
                std::vector<uint8_t> copy(bytes);
                if (bytes) std::memcpy(copy.data(), GuestPtr(ReadGuestU32(m + 60)), bytes);
                uploaded.push_back(copy);
            }
            return 0u;
        });
        WriteWords(v + 88, {taker, drawing});
        // `made` has not grown yet, so the first viewport's drawing interface gets 0xD4A0 and the
        // second 0xD4A1. The tests recognise the first one by this value in the level's slot 57
        // call.
        WriteWords(drawing + 108, {0xD4A0 + static_cast<uint32_t>(made.size())});
        WriteWords(actor + 508, {pass_level});
        WriteWords(v + 48, {actor});
        WriteWords(v + 120, {initial_width, initial_height});
        made.push_back(v);
        WriteWords(viewports + 4 * static_cast<uint32_t>(made.size() - 1), {v});
        WriteWords(client + 48, {static_cast<uint32_t>(made.size())});
        return v;
    }
    // The engine, levels, client, viewports, actors, classes, grids and sections are engine
    // objects: the object allocator hands each one out zero-filled under its class's defaults,
    // so the fields a test leaves unset are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
    // The 512-byte vtable has room for slots 0 to 127, and the highest in use is 100. Slots that
    // are not listed get no stub.
    uint32_t Object(std::vector<std::pair<uint32_t, int>> slots, uint32_t size, std::string name) {
        const uint32_t object = NewObject(size), vtable = AllocData(512);
        WriteWords(object, {vtable});
        for (const auto& [slot, count] : slots) ReplaceSlot(object, slot, count, name + "." + std::to_string(slot));
        return object;
    }
    // The count covers stack arguments only, which a stdcall stub must pop exactly or the caller's
    // stack shifts. The callback sees the arguments without ecx while the record has ecx in front,
    // so recorded indices are one higher. Without a callback the answer comes from `results`,
    // where an id that was not set gives 0.
    void ReplaceSlot(uint32_t object, uint32_t slot, int count, std::string id,
                     std::function<uint32_t(GuestContext*, const Args&)> f = {}) {
        WriteWords(ReadGuestU32(object) + 4 * slot, {FakeAt(Stdcall(count, [this, id, f](GuestContext* c, const Args& a) {
                       Args all = a;
                       all.insert(all.begin(), c->ecx);
                       calls.push_back({id, all});
                       return f ? f(c, a) : results[id];
                   }))});
    }
    // This does for a fixed address what ReplaceSlot does for a vtable. For cdecl routines there
    // is no ecx in the record, so the callback's indices and the recorded ones agree. A test can
    // record the same address again after SetUp to change its behaviour.
    void Record(uint32_t address, std::string id, int count, bool thiscall,
                std::function<uint32_t(GuestContext*, const Args&)> f = {}) {
        Fake(address, (thiscall ? Stdcall : Cdecl)(count, [this, id, thiscall, f](GuestContext* c, const Args& a) {
                 Args all = a;
                 if (thiscall) all.insert(all.begin(), c->ecx);
                 calls.push_back({id, all});
                 return f ? f(c, a) : results[id];
             }));
    }
    // An empty text is stored as a null pointer with count and room 0, not as a lone terminator.
    // "no such map", 11 characters, is stored with 12 in both counts.
    void SetString(uint32_t s, const std::u16string& text) {
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        const uint32_t n = text.empty() ? 0 : static_cast<uint32_t>(text.size()) + 1;
        WriteWords(s, {text.empty() ? 0 : data, n, n});
    }
    static std::u16string Lower(std::u16string t) {
        for (char16_t& ch : t) ch = static_cast<char16_t>(std::towlower(ch));
        return t;
    }
    void Fakes() {
        Record(0x2f910, "logf", 5, false);
        Record(0x2f8b0, "logf_event", 3, false);
        Record(0x4b140, "noop", 0, false);
        Record(0x12000, "destroy", 0, true);
        // ecx points at an array of data, count and room, and a[0] is the element size. The new
        // block has room times size bytes and keeps count times size of the old ones. Just the
        // data pointer is written back, so the caller has to set count and room before the call. A
        // room of 0 is how storage is given up.
        Record(0x30330, "realloc", 1, true, [this](GuestContext* c, const Args& a) {
            const uint32_t max = ReadGuestU32(c->ecx + 8), count = ReadGuestU32(c->ecx + 4);
            const uint32_t data = ReallocData(ReadGuestU32(c->ecx), max * a[0], count * a[0], realloc_fill);
            WriteWords(c->ecx, {data});
            return 0u;
        });
        // Case is ignored, as the tests with "ONE", "KEEP" and "entry.MAP" need. The answer is 0
        // or 1 and carries no ordering.
        Record(0x13660, "compare", 2, false, [this](GuestContext*, const Args& a) {
            return Lower(ReadWideText(a[0])) == Lower(ReadWideText(a[1])) ? 0u : 1u;
        });
        Record(0x13670, "wcs_copy", 2, false, [this](GuestContext*, const Args& a) {
            WriteWideText(a[0], ReadWideText(a[1]));
            return a[0];
        });
        Record(0x138d0, "format", 2, false, [this](GuestContext*, const Args& a) {
            WriteWideText(a[0], ReadWideText(a[1]));
            return 0u;
        });
        Record(0x2f830, "command_line", 0, false, [this](GuestContext*, const Args&) { return command_line; });
        // The key is searched for anywhere in the text, with its case respected, and the value
        // runs to the next space or the end. "-x entry=Inn.map" with the key "entry=" gives
        // "Inn.map". When the key is absent the output buffer stays untouched, so a default placed
        // there survives.
        Record(0x30880, "parse_value", 4, false, [this](GuestContext*, const Args& a) {
            const std::u16string text = ReadWideText(a[0]), key = ReadWideText(a[1]);
            const size_t at = text.find(key);
            if (at == std::u16string::npos) return 0u;
            const std::u16string v = text.substr(at + key.size());
            WriteWideText(a[2], v.substr(0, v.find(u' ')));
            return 1u;
        });
        // a[0] points at the caller's cursor, which moves past the token so that repeated calls
        // step through the line: "-a town.map -c" gives "-a", "town.map" and "-c". At the end it
        // returns 0 and leaves the cursor and the buffer as they were.
        Record(0x31160, "parse_token", 4, false, [this](GuestContext*, const Args& a) {
            uint32_t p = ReadGuestU32(a[0]);
            while (guest::Read16(p) == ' ') p += 2;
            if (guest::Read16(p) == 0) return 0u;
            std::u16string token;
            for (; guest::Read16(p) != 0 && guest::Read16(p) != ' '; p += 2) token.push_back(guest::Read16(p));
            WriteWideText(a[1], token);
            WriteGuestU32(a[0], p);
            return 1u;
        });
        // The answer is the key's address plus 0x10000000, so a log call made with a localized
        // text differs from one with the raw text: 0x24a470 is logged as 0x1024a470.
        Record(0x318d0, "localize", 3, false, [this](GuestContext*, const Args& a) { return a[0] + 0x10000000; });
        // A null argument gets a marker text, which keeps a URL built from nothing apart from one
        // built from an empty map name.
        Record(0x110580, "url_construct", 1, true, [this](GuestContext* c, const Args& a) {
            SetString(c->ecx + 28, a[0] == 0 ? u"(default map)" : ReadWideText(a[0]));
            return c->ecx;
        });
        // The word at +64 says whether the URL is valid. A text with "!!" in it makes it 0, which
        // is how a test asks for a start URL that cannot be parsed.
        Record(0x110650, "url_parse", 3, true, [this](GuestContext* c, const Args& a) {
            const std::u16string text = ReadWideText(a[1]);
            SetString(c->ecx + 28, text);
            WriteGuestU32(c->ecx + 64, text.find(u"!!") == std::u16string::npos ? 1 : 0);
            return c->ecx;
        });
        // The 68 bytes are copied flat, so both URLs point at the same map text. That works here
        // because the recorded destroy stub releases nothing.
        Record(0x98770, "url_copy", 1, true, [this](GuestContext* c, const Args& a) {
            std::memcpy(GuestPtr(c->ecx), GuestPtr(a[0]), 68);
            return c->ecx;
        });
        Record(0x924a0, "url_destroy", 0, true);
        Record(0x1103f0, "config_read", 2, true);
        // An option counts as present when "?" and its name occur in the map text, as in
        // "a.map?nosave". Otherwise the caller's default a[1] comes back unchanged.
        Record(0x10ff00, "get_option", 2, true, [this](GuestContext* c, const Args& a) {
            const std::u16string map = ReadWideText(ReadGuestU32(c->ecx + 28));
            return map.find(u"?" + ReadWideText(a[0])) == std::u16string::npos ? a[1] : 0x0B7u;
        });
        Record(0xa0e40, "fields", 0, false);
        Record(0x8e160, "register2068", 1, false, [](GuestContext*, const Args&) { return 0x2068C1A5u; });
        Record(0x8d6a0, "link2068", 0, false);
        Record(0x44190, "static_load", 6, false, [](GuestContext*, const Args&) { return 0x4C1A55u; });
        Record(0x95240, "construct2068", 4, false, [this](GuestContext*, const Args&) {
            companion = Object({{22, 1}}, 64, "companion");
            return companion;
        });
        Record(0x91300, "owned72", 0, true);
        Record(0xcceb0, "state_save", 0, true);
        // The pass's classes: an actor2944 record of its own.
        class2944 = NewObject(64);
        class72o = NewObject(64);
        class72f = NewObject(64);
        class72i = NewObject(64);
        Record(0x109130, "register2944", 1, false, [this](GuestContext*, const Args&) { return class2944; });
        Record(0xe9610, "register72o", 1, false, [this](GuestContext*, const Args&) { return class72o; });
        Record(0xe8fe0, "register72f", 1, false, [this](GuestContext*, const Args&) { return class72f; });
        Record(0xe91f0, "register72i", 1, false, [this](GuestContext*, const Args&) { return class72i; });
        for (uint32_t link : {0xe6da0u, 0xe6410u, 0xe6740u}) Record(link, "link72", 0, false);
        Record(0x365f0, "transient", 0, false, [](GuestContext*, const Args&) { return 0x385068u; });
        Record(0x3e480, "allocate", 7, false, [this](GuestContext*, const Args&) { return NewObject(72); });
        Record(0x36b00, "base_construct", 0, true, [](GuestContext* c, const Args&) { return c->ecx; });
        Record(0x1a5b0, "destroy_elem4", 0, true);
        // The seconds are returned on the floating-point stack, so the stub pushes them and its
        // integer result means nothing. Once the queued ticks are used up it gives 0.0.
        Record(0x4b100, "tick_seconds", 0, false, [this](GuestContext* c, const Args&) {
            guest::FpuPush(c, ticks.empty() ? 0.0 : ticks.front());
            if (!ticks.empty()) ticks.erase(ticks.begin());
            return 0u;
        });
        Record(0x104b60, "link2944", 0, false);
    }
    bool Called(const std::string& id) {
        for (const auto& c : calls)
            if (c.first == id) return true;
        return false;
    }
    // When no such log call was made, five zero words come back, so a test can index the result
    // and fail on the value instead of reading past the end of an empty list.
    Args LogWith(uint32_t format) {
        for (const auto& c : calls)
            if (c.first == "logf" && c.second[1] == format) return c.second;
        return {0, 0, 0, 0, 0};
    }
    // `nth` counts from 0 and goes down only on a matching id, because the name is compared first.
    // With too few calls the result is empty, so a test that indexes it directly relies on the
    // call having happened.
    Args ArgsOf(const std::string& id, int nth = 0) {
        for (const auto& c : calls)
            if (c.first == id && nth-- == 0) return c.second;
        return {};
    }
    // An actor of class actor2944 on a grid of gw x gh, its images already converted; the
    // level of the viewports holds the given actors.
    uint32_t MergeActor(uint32_t gw, uint32_t gh) {
        const uint32_t actor = NewObject(2200), grid = NewObject(64), classes = NewObject(64);
        WriteWords(classes + 40, {class2944});
        WriteWords(actor + 36, {classes});
        WriteWords(actor + 392, {0x40000});
        WriteWords(grid + 52, {gw, gh});
        WriteWords(actor + 1080, {grid});
        WriteWords(actor + 2120, {AllocData(32), 0});
        return actor;
    }
    // A section of (w+1) x (h+1) elements and items at the grid's origin with one index part.
    uint32_t AddSection(uint32_t actor, uint32_t w, uint32_t h, std::vector<uint16_t> indices) {
        const uint32_t s = NewObject(240), e = NewObject(72), it = NewObject(72), n = (w + 1) * (h + 1);
        WriteWords(e + 60, {AllocData(40 * n + 40), n, n});
        WriteWords(it + 60, {AllocData(4 * n + 4), n, n});
        WriteWords(s + 84, {e, it});
        WriteWords(s + 220, {w, h, 0, 0});
        const uint32_t records = AllocData(32), ind = AllocData(64), data = AllocData(2 * 16);
        for (uint32_t j = 0; j < indices.size(); ++j) guest::Write16(data + 2 * j, indices[j]);
        WriteWords(ind + 44, {data, static_cast<uint32_t>(indices.size())});
        WriteWords(records + 4, {ind});
        WriteWords(s + 96, {records, 1});
        const uint32_t count = ReadGuestU32(actor + 2124);
        WriteWords(ReadGuestU32(actor + 2120) + 4 * count, {s});
        WriteWords(actor + 2124, {count + 1});
        return s;
    }
    // The level's actor list; `past_end` are words stored after its last actor.
    void LevelOf(std::vector<uint32_t> actors, std::vector<uint32_t> past_end = {}) {
        pass_level = NewObject(64);
        const uint32_t count = static_cast<uint32_t>(actors.size());
        actors.insert(actors.end(), past_end.begin(), past_end.end());
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(actors.size()) + 4);
        for (uint32_t i = 0; i < actors.size(); ++i) WriteWords(list + 4 * i, {actors[i]});
        WriteWords(pass_level + 40, {list, count});
    }
    // The command line buffer has 256 bytes, enough for 127 characters and the terminator.
    void Start(std::u16string line) {
        WriteWideText(command_line, line);
        calls.clear();
        CallThiscall(kStartup, engine);
    }

    // The starting width 641 is odd and the starting height is -3 as a signed number, so a halving
    // shows how it rounds.
    uint32_t engine = 0, level = 0, entry_level = 0, client = 0, viewports = 0, config = 0, command_line = 0,
             default_url = 0, companion = 0, pass_level = 0, initial_width = 641, initial_height = 0xFFFFFFFD;
    std::u16string split, keep, travel_error, load_error;
    std::vector<double> ticks;
    const uint32_t* width = nullptr;
    const uint32_t* height = nullptr;
    std::vector<uint32_t> travel_results, made;
    std::vector<std::vector<uint8_t>> uploaded;
    std::optional<uint8_t> realloc_fill;  // the reallocation's fill of new bytes (the pattern without one)
    uint32_t class2944 = 0, class72o = 0, class72f = 0, class72i = 0;
    std::vector<std::u16string> travelled;
    std::map<std::string, uint32_t> results;
    Calls calls;
};

TEST_F(StartupTest, TheStartUrlIsTheFirstTokenWithoutAMinusSignElseTheDefault) {
    // A null client cuts the run down to the URL, the travel and the final log, so the recorded
    // calls belong to those steps alone.
    WriteWords(engine + 64, {0});
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"", u"Default.map"}, {u"-a -b", u"Default.map"}, {u"-a town.map -c", u"town.map"}, {u"x.map", u"x.map"}};
    for (const auto& [line, start] : rows) {
        travelled.clear();
        Start(line);
        EXPECT_EQ(travelled, std::vector<std::u16string>{start}) << std::string(line.begin(), line.end());
        // Without a client: no entry load, no viewports, the end still logged.
        EXPECT_FALSE(Called("engine.48"));
        EXPECT_FALSE(Called("fields"));
        EXPECT_EQ(ArgsOf("logf_event"), (Args{0x10600D02, 762, 0x24a2fc}));
        EXPECT_FALSE(Called("state_save"));
        // The travel takes a copy of the start URL, 0 and E1; the defaults URL is built from no text.
        const Args travel = ArgsOf("engine.47");
        // The start URL is destroyed first and the defaults URL second. Their addresses are taken
        // from these calls, then used to check who was built, parsed and copied.
        const uint32_t start_url = ArgsOf("url_destroy", 0)[0], defaults_url = ArgsOf("url_destroy", 1)[0];
        EXPECT_EQ(ArgsOf("url_copy")[1], start_url);
        EXPECT_EQ(travel[18], 0u);
        EXPECT_EQ(travel[19], ArgsOf("realloc", 0)[0]);  // E1, released at the end
        EXPECT_EQ(ArgsOf("url_construct"), (Args{defaults_url, 0}));
        // The text pointer is compared with itself because its address isn't known beforehand. The
        // other three arguments are the ones being checked.
        EXPECT_EQ(ArgsOf("url_parse"), (Args{start_url, defaults_url, ArgsOf("url_parse")[2], 1}));
    }
}

// An unparsable start URL is logged with its text; a default start URL longer than the
// buffer stops at 4,095 characters and the terminator.
TEST_F(StartupTest, AnInvalidStartUrlIsLoggedAndALongDefaultStopsAtTheBuffer) {
    WriteWords(engine + 64, {0});
    Start(u"-a bad!!url");
    const Args logged = LogWith(0x24a470 + 0x10000000);
    EXPECT_EQ(logged[0], 0x10600D04u);
    EXPECT_EQ(logged[1], 0x24a470u + 0x10000000u);
    EXPECT_EQ(ReadWideText(logged[2]), u"bad!!url");
    std::u16string long_url(5000, u'L');
    // Index 4094 is the last of the 4,095 characters kept, so the Z must be the final character of
    // the result. A copy one shorter would lose it, and one longer would add an L.
    long_url[4094] = u'Z';
    const uint32_t text = AllocData(2 * 5001);
    WriteWideText(text, long_url);
    WriteWords(0x449008, {text, 5001, 5001});
    travelled.clear();
    Start(u"-only -switches");  // the call checks the saved registers above the buffer
    ASSERT_EQ(travelled.size(), 1u);
    EXPECT_EQ(travelled[0], long_url.substr(0, 4095));
    // The stub for wcs_copy takes no length, so the default text, which must be cut at the buffer,
    // may not go through it.
    EXPECT_FALSE(Called("wcs_copy"));
}

// The engine class's registration: the 1,280-byte record built under its frame handler,
// or the assertion when the allocator gives none.
TEST_F(StartupTest, TheEngineClassRegistrationBuildsItsRecordOrAsserts) {
    std::vector<Args> constructs;
    std::vector<uint32_t> handlers;
    // The stub stands for the record's constructor. While it runs, it reads +4 of the innermost
    // frame record, which is the handler in force during construction.
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const Args& a) {
             constructs.push_back(a);
             handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
             return c->ecx;
         }));
    const uint32_t package = 0x0230C4A1;
    allocator_calls.clear();
    const uint32_t record = CallCdecl(0x9b7c0, {package});
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(record, allocator_calls[0].result);
    EXPECT_EQ(constructs, (std::vector<Args>{
                              {0, 220, 0xc, 0, 0, 0, 0, 0x24a922, package, 0x229914, 0x4084004, 0x9b740, 0x94bc0}}));
    EXPECT_EQ(handlers, (std::vector<uint32_t>{0x1a03fb}));
    EXPECT_TRUE(asserts.empty());
    // The global allocator is exchanged for one whose first slot returns 0. The routine must then
    // return 0, raise one assertion and not run the constructor on a null block.
    const uint32_t empty = AllocData(8), vtable = AllocData(4);
    WriteWords(empty, {vtable});
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const Args&) { return 0u; }))});
    WriteWords(0x2961a0, {empty});
    constructs.clear();
    EXPECT_EQ(CallCdecl(0x9b7c0, {package}), 0u);
    EXPECT_TRUE(constructs.empty());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (Args{0x229bf0, 0x2495c4, 53}));
}

TEST_F(StartupTest, TheGuardNamesTheRoutine) {
    WriteWords(engine + 64, {0});
    Fake(0x4b140, Cdecl(0, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 0x4b140);
             return 0u;
         }));
    ExpectGuardedRoutinesNameThemselves({{"game_engine_startup", 0x24a2c4, 0x4b140, [&] { Start(u"a.map"); }}});
}

TEST_F(StartupTest, TheEntryMapLoadsAndItsLevelBecomesTheEntryLevel) {
    Start(u"-x");
    EXPECT_EQ(ReadWideText(kEntryMap), u"E.map");
    EXPECT_EQ(ArgsOf("engine.48")[1], ArgsOf("url_construct")[0]);
    EXPECT_EQ(ReadGuestU32(engine + 108), level);
    // The first start left another level at +104. Putting the entry level back gives the second
    // start the same beginning as the first.
    WriteWords(engine + 104, {entry_level});
    Start(u"-x entry=Inn.map");
    EXPECT_EQ(ReadWideText(kEntryMap), u"Inn.map");
    EXPECT_EQ(ArgsOf("config_read")[1], 0x24a47cu);
    EXPECT_EQ(ArgsOf("config_read")[2], 0x232698u);
    // A failed load logs the entry map with its reason, and the levels are exchanged still.
    load_error = u"no such map";
    WriteWords(engine + 104, {entry_level});
    // 0xE0E0 is a marker for the entry level's place. It must be gone after the failed load,
    // because the loaded level is moved there whatever the load answered.
    WriteWords(engine + 108, {0xE0E0});
    Start(u"-x");
    const Args logged = LogWith(0x24a498 + 0x10000000);
    EXPECT_EQ(logged[0], 0x10600D04u);
    EXPECT_EQ(logged[1], 0x24a498u + 0x10000000u);
    EXPECT_EQ(logged[2], kEntryMap);
    EXPECT_EQ(ReadWideText(logged[3]), u"no such map");
    // The error text passed to the load is the second one reallocated at the end. The first is the
    // text used for the viewports' set-up.
    EXPECT_EQ(ArgsOf("engine.48")[4], ArgsOf("realloc", 1)[0]);  // E1
    EXPECT_EQ(ReadGuestU32(engine + 108), level);
}

// The level's set-up of a viewport fails with its reason logged; the optional object is
// told about the first viewport.
TEST_F(StartupTest, AViewportSetUpFailureIsLoggedAndTheOptionalObjectTakesTheFirstViewport) {
    split = u"stacked";
    const uint32_t optional = Object({{24, 1}}, 16, "optional");
    // Recording this address again lets the optional object appear at engine +72 in the middle of
    // the start-up, when this routine is called. The start-up has to read the field after that
    // call to find it.
    Record(0x91300, "owned72", 0, true, [this, optional](GuestContext*, const Args&) {
        WriteWords(engine + 72, {optional});
        return 0u;
    });
    ReplaceSlot(level, 43, 5, "level.43", [this](GuestContext*, const Args& a) {
        // Each viewport gets a reason of its own in the same string, so the two logged texts show
        // that the failure of one does not stop the set-up of the next.
        SetString(a[3], a[0] == made[0] ? u"first refused" : u"second refused");
        return 0u;
    });
    Start(u"a.map");
    ASSERT_EQ(made.size(), 2u);
    std::vector<std::u16string> reasons;
    for (const auto& c : calls)
        if (c.first == "logf" && c.second[1] == 0x229994) reasons.push_back(ReadWideText(c.second[2]));
    EXPECT_EQ(reasons, (std::vector<std::u16string>{u"first refused", u"second refused"}));
    EXPECT_EQ(ArgsOf("optional.24"), (Args{optional, made[0]}));
}

TEST_F(StartupTest, AFailedTravelIsRetriedWithTheEntryMapOnlyWithoutAReason) {
    struct Row {
        std::vector<uint32_t> results;
        std::u16string error, line;
        std::vector<std::u16string> travels;
        bool logged;
    };
    // Row one fails without a reason, travels again to the entry map and succeeds, so nothing is
    // logged. In row two both travels fail. In row three the reason rules out a second try. In row
    // four the start map equals the entry map except for case, so a retry would only repeat it.
    const Row rows[] = {{{0, 1}, u"", u"a.map", {u"a.map", u"Entry.map"}, false},
                        {{0, 0}, u"", u"a.map", {u"a.map", u"Entry.map"}, true},
                        {{0}, u"why", u"a.map", {u"a.map"}, true},
                        {{0}, u"", u"entry.MAP", {u"entry.MAP"}, true}};
    for (const Row& row : rows) {
        // Without a client the entry map is not loaded, and since a failed load logs the same
        // format, a logged line here can come from the travel alone.
        WriteWords(engine + 64, {0});
        WriteWideText(kEntryMap, u"");
        travelled.clear();
        travel_results = row.results;
        travel_error = row.error;
        Start(row.line + u" entry=Entry.map");
        EXPECT_EQ(travelled, row.travels);
        bool logged = false;
        for (const auto& c : calls)
            logged |= c.first == "logf" && c.second[1] == 0x24a498 + 0x10000000u;
        EXPECT_EQ(logged, row.logged);
    }
}

TEST_F(StartupTest, TheSplitTextChoosesTheViewportsAndTheirPlaces) {
    struct Row {
        std::u16string text;
        size_t viewports;
        int32_t w1, h1;
        std::vector<std::pair<int32_t, int32_t>> origins;  // of V2.. (x, y)
        std::u16string stacked = u"stacked";                // the text at 0x24a3a8
    };
    // The halvings round towards zero: 641 becomes 320 and -3 becomes -1, where an arithmetic
    // shift would give -2. The x of a viewport beside the first is the first's width after this
    // step, so it is 320 for "quad" but 641 in the last row, whose width is not halved. An unknown
    // text still makes a second viewport, at 0, 0 and with the size unchanged.
    const Row rows[] = {
        {u"", 1, 641, -3, {}},
        {u"ONE", 1, 641, -3, {}},
        {u"sideways", 2, 320, -3, {{320, 0}}},
        {u"stacked", 2, 641, -1, {{0, 1}}},
        {u"quad", 4, 320, -1, {{320, 0}, {0, 1}, {320, 1}}},
        {u"other", 2, 641, -3, {{0, 0}}},
        // The stacked text equal to the four-way one: the halving takes the stacked test,
        // the further viewports test the text again and make four.
        {u"QUAD", 4, 641, -1, {{641, 0}, {0, 1}, {641, 1}}, u"Quad"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
        made.clear();
        split = row.text;
        WriteWideText(0x24a3a8, row.stacked);
        WriteWords(engine + 104, {entry_level});
        Start(u"a.map");
        ASSERT_EQ(made.size(), row.viewports);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(made[0] + 120)), row.w1);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(made[0] + 124)), row.h1);
        for (size_t i = 1; i < made.size(); ++i) {
            EXPECT_EQ(ReadGuestU32(made[i] + 120), ReadGuestU32(made[0] + 120));
            EXPECT_EQ(ReadGuestU32(made[i] + 124), ReadGuestU32(made[0] + 124));
            EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(made[i] + 112)), row.origins[i - 1].first);
            EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(made[i] + 116)), row.origins[i - 1].second);
            // Elements 3 and 4 are compared with those of the first call, which checks that the
            // viewports share one error text. The last element is the no-save option, 0 for this
            // URL.
            EXPECT_EQ(ArgsOf("level.43", static_cast<int>(i)), (Args{level, made[i], 2, ArgsOf("level.43")[3], ArgsOf("level.43")[4], 0}));
        }
        EXPECT_EQ(ArgsOf("client.28"), (Args{client, 0}));
        EXPECT_EQ(ReadGuestU32(made[0] + 52), companion);
        EXPECT_EQ(ArgsOf("companion.22"), (Args{companion, made[0]}));
        EXPECT_EQ(ArgsOf("level.57"), (Args{level, 0xD4A0}));
        // With no configured size, the last two arguments stay at 0xFFFFFFFF.
        EXPECT_EQ(ArgsOf("viewport0.30"), (Args{made[0], 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
        EXPECT_EQ(ArgsOf("state_save"), Args{ReadGuestU32(made[0] + 48)});
    }
}

TEST_F(StartupTest, ConfiguredSizesAndTheNoSaveOption) {
    const uint32_t w = 0x1E0, h = 0x10E;
    // The fixture keeps pointers to these two locals, and the config stub reads them at each
    // start.
    width = &w;
    height = &h;
    Start(u"a.map?nosave");
    EXPECT_EQ(ArgsOf("viewport0.30"), (Args{made[0], 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, w, h}));
    EXPECT_EQ(ArgsOf("level.43")[5], 1u);
    EXPECT_FALSE(Called("state_save"));
    // A configured "keep", matched without regard to case, overrides the URL's option: the same
    // start line now passes 0 to the level and saves the state.
    keep = u"KEEP";
    made.clear();
    Start(u"a.map?nosave");
    EXPECT_EQ(ArgsOf("level.43")[5], 0u);
    EXPECT_TRUE(Called("state_save"));
}

// The merge against a model: random grids and sections, the merged arrays and re-based
// indices compared byte for byte.
TEST_F(StartupTest, ThePassMergesSectionsIntoSharedBuffersWithRebasedIndices) {
    // The fixed seed makes the rounds repeat from run to run, so the traced round number is enough
    // to find a failing case again.
    std::mt19937 random(158);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const uint32_t gw = pick(1, 7), gh = pick(1, 7);
        pass_level = NewObject(64);
        const uint32_t actor = NewObject(2200), grid = NewObject(64), classes = NewObject(64);
        WriteWords(classes + 40, {class2944});
        WriteWords(actor + 36, {classes});  // actor2944 as its parent
        WriteWords(actor + 392, {0x40000});  // images done
        WriteWords(grid + 52, {gw, gh});
        WriteWords(actor + 1080, {grid});
        const uint32_t nsections = pick(0, 3), sections = AllocData(16);
        WriteWords(actor + 2120, {sections, nsections});
        // The merged arrays grow without clearing: cells no section covers keep what the
        // reallocation left, here a known byte.
        realloc_fill = 0xC3;
        std::vector<uint8_t> m20(20 * gw * gh, 0xC3), m4(4 * gw * gh, 0xC3);
        struct Part { uint32_t record, indices; std::vector<uint16_t> expected; int32_t lo, hi; };
        std::vector<Part> parts;
        std::vector<uint32_t> section_list;
        for (uint32_t k = 0; k < nsections; ++k) {
            const uint32_t w = pick(0, gw - 1), h = pick(0, gh - 1);
            // The place is limited so that the section's w + 1 columns and h + 1 rows stay inside
            // the grid. With gw = 5 and w = 2, col is at most 2 and the last column is 4.
            const uint32_t col = pick(0, gw - 1 - w), row = pick(0, gh - 1 - h);
            const uint32_t s = NewObject(240), e = NewObject(72), it = NewObject(72);
            const uint32_t n = (w + 1) * (h + 1);
            const uint32_t edata = AllocData(40 * n), idata = AllocData(4 * n);
            for (uint32_t i = 0; i < 40 * n; ++i) WriteBytes(edata + i, std::array<uint8_t, 1>{uint8_t(pick(0, 255))}.data(), 1);
            for (uint32_t i = 0; i < 4 * n; ++i) WriteBytes(idata + i, std::array<uint8_t, 1>{uint8_t(pick(0, 255))}.data(), 1);
            WriteWords(e + 60, {edata, n, n});
            WriteWords(it + 60, {idata, n, n});
            WriteWords(s + 84, {e, it});
            WriteWords(s + 220, {w, h, col, row});
            // `base` is the grid cell of the section's first element. With gw = 5, w = 1, row = 1
            // and col = 2 it is 7, and the element at r = 1, c = 1, number 3 in the section, lands
            // in cell 7 + 5 + 1 = 13.
            const uint32_t base = row * gw + col;
            for (uint32_t r = 0; r <= h; ++r)
                for (uint32_t c = 0; c <= w; ++c) {
                    const uint8_t* from = static_cast<const uint8_t*>(GuestPtr(edata + 40 * ((w + 1) * r + c)));
                    uint8_t* to = &m20[20 * (base + r * gw + c)];
                    // Of each 40-byte element the merged one keeps bytes 0 to 11 and 32 to 39, 20
                    // bytes together. Where sections overlap, the later section overwrites the
                    // earlier one, so the model visits them in list order.
                    std::memcpy(to, from, 12);
                    std::memcpy(to + 12, from + 32, 8);
                    std::memcpy(&m4[4 * (base + r * gw + c)], GuestPtr(idata + 4 * ((w + 1) * r + c)), 4);
                }
            const uint32_t nparts = pick(0, 3), records = AllocData(32 * 4);
            WriteWords(s + 96, {records, nparts});
            for (uint32_t p = 0; p < nparts; ++p) {
                const uint32_t rec = records + 32 * p;
                // These two words are preset so that a part without an index object can be seen to
                // keep them, while the others get their lowest and highest index.
                WriteWords(rec + 16, {0x1600D, 0x2000D});
                if (pick(0, 4) == 0) {  // no index object: left as it was
                    WriteWords(rec + 4, {0});
                    parts.push_back({rec, 0, {}, 0x1600D, 0x2000D});
                    continue;
                }
                const uint32_t ind = AllocData(64), count = pick(1, 9), data = AllocData(2 * count);
                WriteWords(ind + 44, {data, count});
                WriteWords(rec + 4, {ind});
                Part part{rec, ind, {}, 0, 0};
                for (uint32_t j = 0; j < count; ++j) {
                    const uint16_t x = static_cast<uint16_t>(pick(0, n - 1));
                    guest::Write16(data + 2 * j, x);
                    // The index is split into section row and column and put together again for
                    // the grid. With gw = 5, w = 1 and base = 7, index 3 is row 1, column 1 and
                    // becomes 5 + 7 + 1 = 13, the cell its element was copied to.
                    const uint16_t v = static_cast<uint16_t>(gw * (x / (w + 1)) + base + x % (w + 1));
                    part.expected.push_back(v);
                    // Both bounds start from the first index. Starting from 0 would make the
                    // lowest wrong whenever a section lies away from the grid's origin.
                    if (j == 0) part.lo = part.hi = v;
                    part.lo = std::min<int32_t>(part.lo, v);
                    part.hi = std::max<int32_t>(part.hi, v);
                }
                parts.push_back(part);
            }
            WriteWords(sections + 4 * k, {s});
            section_list.push_back(s);
        }
        const uint32_t actors = AllocData(16);
        // The null entry in front of the actor has to be passed over by the walk.
        WriteWords(actors, {0, actor});
        WriteWords(pass_level + 40, {actors, 2});
        made.clear();
        WriteWords(0x448c64, {0});
        WriteWords(0x448c3c, {0});
        Start(u"a.map");
        // Two buffers are uploaded in one call, the 20-byte elements first and the 4-byte items
        // second. This holds for a round with no sections too, where both consist of the fill byte
        // alone.
        ASSERT_EQ(uploaded.size(), 2u);
        EXPECT_EQ(uploaded[0], m20);
        EXPECT_EQ(uploaded[1], m4);
        for (const Part& part : parts) {
            if (part.indices != 0) {
                const uint32_t data = ReadGuestU32(part.indices + 44);
                for (size_t j = 0; j < part.expected.size(); ++j)
                    EXPECT_EQ(guest::Read16(data + 2 * static_cast<uint32_t>(j)), part.expected[j]);
            }
            EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(part.record + 16)), part.lo);
            EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(part.record + 20)), part.hi);
        }
        const Args allocated = ArgsOf("allocate");
        ASSERT_EQ(allocated.size(), 7u);
        EXPECT_EQ(allocated[0], class72o);
        EXPECT_EQ(allocated[1], 0x385068u);
        // This is the word SetUp stored at 0x296194, so the allocation flags are read from there.
        EXPECT_EQ(allocated[5], 0x10600D04u);
        for (uint32_t s : section_list) {
            // The section's own pointers at +84 and +88 have been replaced by the merged objects,
            // which the sections of one actor share.
            const uint32_t m20_object = ReadGuestU32(s + 84), m4_object = ReadGuestU32(s + 88);
            EXPECT_EQ(ReadGuestU32(m20_object), 0x249bf0u);
            // The second word, at +44, is the element size, 20 here and 4 for the other buffer.
            // The upload stub multiplies it by the count.
            EXPECT_EQ(ReadWords(m20_object + 40, 5), (std::vector<uint32_t>{1, 20, 0, 10, 4}));
            EXPECT_EQ(ReadGuestU32(m4_object), 0x249b40u);
            EXPECT_EQ(ReadWords(m4_object + 40, 5), (std::vector<uint32_t>{1, 4, 0, 2, 0}));
            EXPECT_EQ(ReadWords(m20_object + 64, 2), (std::vector<uint32_t>{0, 0}));
        }
        EXPECT_EQ(ArgsOf("drawing.100"), (Args{ReadGuestU32(made[0] + 92), 5445, 2}));
    }
}

// A paletted image of an actor2944 becomes an alpha image once; a rerun leaves it.
TEST_F(StartupTest, ThePassConvertsPalettedImagesOnce) {
    pass_level = NewObject(64);
    const uint32_t actor = NewObject(2200), grid = NewObject(64), classes = NewObject(64);
    WriteWords(classes + 40, {class2944});
    WriteWords(actor + 36, {classes});
    WriteWords(actor + 1080, {grid});
    // The bit preset here has no part in the conversion. It must survive when 0x40000 is added,
    // which gives 0x48000.
    WriteWords(actor + 392, {0x8000});
    const uint32_t image = Object({{22, 5}}, 200, "image"), palette_object = AllocData(64), palette = AllocData(1024);
    const uint32_t holder = AllocData(64), holder_sub = Object({{0, 0}}, 16, "pixels_ready"), pixels = AllocData(16);
    // The multiplier makes the entries differ from one another. Entry 0 is 0x00C0FFEE and must
    // become 0xC0C0FFEE, because bits 16 to 23 are copied into the top byte and the lower three
    // bytes stay.
    for (uint32_t e = 0; e < 256; ++e) WriteWords(palette + 4 * e, {0x00C0FFEE ^ (e * 0x01030507)});
    WriteWords(palette_object + 40, {palette});
    WriteWords(image + 44, {palette_object});
    WriteWords(image + 52, {3, 2});
    // With these neighbours filled, a read of the format wider than one byte would not give 0, and
    // the image would be left alone.
    WriteBytes(image + 41, "\x5A\xA5\x3C", 3);  // the bytes after its format (0): other byte fields
    WriteBytes(image + 144, std::array<uint8_t, 1>{0xC1}.data(), 1);
    // Only the vtable word is copied, which turns the inside of the holder at +16 into an object
    // whose slot 0 is recorded.
    std::memcpy(GuestPtr(holder + 16), GuestPtr(holder_sub), 4);
    WriteWords(holder + 36, {pixels});
    WriteWords(image + 176, {holder});
    const uint8_t px[6] = {0, 1, 7, 128, 254, 255};
    WriteBytes(pixels, px, 6);
    WriteWords(actor + 1096 + 32 * 5, {1, image});
    // This image already has format 9, the one a converted image ends with, so the pass must skip
    // it. It gets no palette or pixels to work on.
    const uint32_t skipped = AllocData(200);
    WriteBytes(skipped + 40, std::array<uint8_t, 1>{9}.data(), 1);
    WriteWords(actor + 1096 + 32 * 6, {1, skipped});
    const uint32_t actors = AllocData(16);
    WriteWords(actors, {actor});
    WriteWords(pass_level + 40, {actors, 1});
    Start(u"a.map");
    EXPECT_EQ(ReadGuestU32(actor + 392), 0x48000u);
    for (uint32_t e = 0; e < 256; ++e) {
        const uint32_t word = 0x00C0FFEE ^ (e * 0x01030507);
        EXPECT_EQ(ReadGuestU32(palette + 4 * e), (word & 0x00FFFFFF) | (word & 0x00FF0000) << 8);
    }
    // Each pixel is a palette index and is replaced in place by the top byte of its changed entry,
    // so index 0 becomes 0xC0. The palette must be changed before the pixels are read through it.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(pixels + i)), *static_cast<uint8_t*>(GuestPtr(palette + 4 * px[i] + 3)));
    EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(image + 40)), 9);
    // The byte was 0xC1, so the conversion clears bit 0x40 and leaves the rest.
    EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(image + 144)), 0x81);
    EXPECT_TRUE(Called("pixels_ready.0"));
    const Args describe = ArgsOf("image.22");
    ASSERT_EQ(describe.size(), 6u);
    EXPECT_EQ(ArgsOf("drawing.57"), (Args{describe[5], describe[1], 0}));
    calls.clear();
    made.clear();
    Start(u"a.map");
    // The bit set at +392 during the first start keeps the second from converting again. A second
    // pass would take the new alpha values for palette indices.
    EXPECT_FALSE(Called("image.22"));
    EXPECT_TRUE(Called("drawing.94"));  // the merge runs again
}

// The merge's time: from the cycle counter (halves corrected by the image's 2^32) times the
// seconds per cycle when the timing flag is set, from the tick routine otherwise, logged as a double.
uint64_t g_cycles[2];
int g_cycle_reads = 0;
// The override is a plain function without captures, so its two readings and the counter are
// globals. Even reads give the start value and odd reads the end value.
uint64_t NextCycles() { return g_cycles[g_cycle_reads++ % 2]; }

TEST_F(StartupTest, ThePassLogsTheMergeTimeByTheCycleCounterOrTheTicks) {
    LevelOf({MergeActor(2, 2)});
    WriteFloat(0x296428, 3.7e-7f);
    WriteDouble(0x22fdb8, 4294967296.0);
    WriteWords(0x2c5180, {1});
    g_cycles[0] = 0x00000007'89ABCDEFull;
    // The high half goes from 7 to 8 while the low half gets smaller, so a difference taken from
    // the low halves alone would come out wrong.
    g_cycles[1] = 0x00000008'01234567ull;
    g_cycle_reads = 0;
    GuestTimestampOverride = NextCycles;
    Start(u"a.map");
    // The override is global and is removed at once, so the second start and later tests do not
    // read these values.
    GuestTimestampOverride = nullptr;
    // The result is compared bit for bit, so the model must round in the same order: join the
    // halves, multiply by the rate, then subtract. Subtracting the cycles first could change the
    // last bits.
    auto seconds = [](uint64_t c) {
        return (static_cast<double>(static_cast<uint32_t>(c >> 32)) * 4294967296.0 +
                static_cast<double>(static_cast<uint32_t>(c))) *
               static_cast<double>(3.7e-7f);
    };
    const double by_cycles = seconds(g_cycles[1]) - seconds(g_cycles[0]);
    uint64_t bits;
    std::memcpy(&bits, &by_cycles, 8);
    EXPECT_EQ(g_cycle_reads, 2);
    EXPECT_FALSE(Called("tick_seconds"));
    const Args logged = LogWith(0x24a32c);
    EXPECT_EQ(logged[0], 0x10600D02u);
    // The double fills two argument words, the low one first.
    EXPECT_EQ(logged[2], static_cast<uint32_t>(bits));
    EXPECT_EQ(logged[3], static_cast<uint32_t>(bits >> 32));
    WriteWords(0x2c5180, {0});
    // These values and their difference, 2.875, are exact in binary, so no rounding enters the
    // comparison.
    ticks = {1000.25, 1003.125};
    made.clear();
    Start(u"a.map");
    const double by_ticks = 1003.125 - 1000.25;
    std::memcpy(&bits, &by_ticks, 8);
    // The fifth word is compared with itself, so it is not checked here.
    EXPECT_EQ(LogWith(0x24a32c), (Args{0x10600D02, 0x24a32c, static_cast<uint32_t>(bits),
                                       static_cast<uint32_t>(bits >> 32), LogWith(0x24a32c)[4]}));
}

// The actors are walked from the last; one whose merged buffer cannot be allocated keeps its
// sections' own buffers and is neither uploaded nor timed.
TEST_F(StartupTest, ThePassWalksFromTheLastActorAndSkipsOneWithoutMergedBuffers) {
    const uint32_t first = MergeActor(1, 1), last = MergeActor(1, 1);
    const uint32_t first_section = AddSection(first, 0, 0, {0}), last_section = AddSection(last, 0, 0, {0});
    const uint32_t last_elements = ReadGuestU32(last_section + 84);
    // Should the walk start behind the count, it would meet `first` again, and the number of
    // allocations and uploads would rise.
    LevelOf({first, last}, {first, first});  // the words past the count are no actors of the level
    int allocations = 0;
    Record(0x3e480, "allocate", 7, false, [&allocations, this](GuestContext*, const Args&) {
        // The first allocation belongs to the last actor, as the walk runs backwards. Its failure
        // must leave that actor's section with its own elements, while `first` is still merged.
        return ++allocations == 1 ? 0u : AllocData(72);
    });
    Start(u"a.map");
    EXPECT_EQ(allocations, 4);  // M20 failed and M4 for the last, both for the first
    EXPECT_EQ(ReadGuestU32(last_section + 84), last_elements);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(first_section + 84)), 0x249bf0u);
    int uploads = 0, times = 0;
    for (const auto& c : calls) {
        uploads += c.first == "drawing.94";
        times += c.first == "logf" && c.second[1] == 0x24a32c;
    }
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(times, 1);
}

// A re-based index keeps its low 16 bits, as do the part's lowest and highest; a section
// of w = -1 divides by zero, the guest's exception.
TEST_F(StartupTest, RebasedIndicesKeepSixteenBitsAndAColumnCountOfZeroRaisesTheDivideException) {
    const uint32_t actor = MergeActor(3, 1);
    // With three grid columns and a section one column wide, index x becomes 3 * x. 40000 gives
    // 120000, kept as 54464, and 2 gives 6. The lowest and highest are taken from the shortened
    // values, hence 6 and 54464.
    const uint32_t section = AddSection(actor, 0, 0, {40000, 2});
    LevelOf({actor});
    Start(u"a.map");
    const uint32_t part = ReadGuestU32(section + 96), data = ReadGuestU32(ReadGuestU32(part + 4) + 44);
    EXPECT_EQ(guest::Read16(data), (3u * 40000) & 0xFFFF);
    EXPECT_EQ(guest::Read16(data + 2), 6u);
    EXPECT_EQ(ReadWords(part + 16, 2), (std::vector<uint32_t>{6, (3u * 40000) & 0xFFFF}));
    const uint32_t bad = MergeActor(3, 1);
    // w = 0xFFFFFFFF makes w + 1 wrap to 0, and the split of the index into row and column divides
    // by it.
    AddSection(bad, 0xFFFFFFFF, 0, {5});
    LevelOf({bad});
    made.clear();
    // The start runs in a child process, so the exit it ends in does not take the test program
    // down.
    EXPECT_EXIT(Start(u"a.map"), testing::ExitedWithCode(1), "division by zero at 0009A6F3");
}

// An actor's prepared data: its parts released by the flag bits, its buffer uploaded when
// it is an object72_i with items and no record holds a blocking bit.
TEST_F(StartupTest, PreparedDataIsReleasedAndUploadedByItsBits) {
    struct Row {
        uint32_t flags996, record_flags, items;
        bool buffer_is_72i, released, uploaded;
    };
    // Release and upload are decided separately: 2 and 0x7F keep the parts and still upload. The
    // parts go for 0x81 and for 0. The last four rows each stop the upload by one cause: a
    // blocking record bit, alone or with others, no items, or a buffer of another class.
    const Row rows[] = {{0x80 | 1, 0, 2, true, true, true},  {0, 0, 2, true, true, true},
                        {2, 0, 2, true, false, true},        {0x7F, 0, 2, true, false, true},
                        {1, 0x20000, 2, true, false, false},
                        {1, 0x20044, 2, true, false, false}, {1, 0x1000, 0, true, false, false},
                        {1, 0x1000, 2, false, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags996);
        pass_level = NewObject(64);
        const uint32_t actor = AllocData(1100), prepared = AllocData(200), buffer = AllocData(80), chain = AllocData(64);
        WriteWords(chain + 40, {row.buffer_is_72i ? class72i : 0x7700});
        WriteWords(buffer + 36, {chain});
        WriteWords(buffer + 60, {AllocData(88), row.items, 0x33});  // the count decides, not the room
        const uint32_t parts = AllocData(2 * 96), records = AllocData(40);
        WriteWords(records + 8, {0x1000});
        // The records are 20 bytes apart and this is the second one's flag word. The first holds
        // 0x1000, which does not block, so the pass has to look beyond the first record.
        WriteWords(records + 28, {row.record_flags});
        WriteWords(prepared + 84, {buffer, 0, records, 2});
        WriteWords(prepared + 172, {parts, 2, 2});
        WriteWords(actor + 776, {prepared});
        WriteWords(actor + 996, {row.flags996});
        const uint32_t actors = AllocData(16);
        WriteWords(actors, {actor});
        WriteWords(pass_level + 40, {actors, 1});
        made.clear();
        Start(u"a.map");
        const uint32_t drawing = ReadGuestU32(made[0] + 92);
        EXPECT_EQ(Called("destroy_elem4"), row.released);
        if (row.released) {
            // The two parts are 96 bytes apart, so the second destroy call must get the second
            // part. Count and room then go to 0, and a later pass finds nothing left to destroy.
            EXPECT_EQ(ArgsOf("destroy_elem4", 1), Args{parts + 96});
            EXPECT_EQ(ReadWords(prepared + 176, 2), (std::vector<uint32_t>{0, 0}));
        }
        EXPECT_EQ(Called("drawing.93"), row.uploaded);
        if (row.uploaded) {
            EXPECT_EQ(ArgsOf("drawing.93"), (Args{drawing, buffer}));
            // This is the second slot 100 call on the drawing interface. The first passes 2 with
            // the same number and this one passes 0.
            EXPECT_EQ(ArgsOf("drawing.100", 1), (Args{drawing, 5445, 0}));
            EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(buffer + 56)), 3);
            // The upload leaves the buffer with count and room 0, so its items can't be read from
            // guest memory afterwards.
            EXPECT_EQ(ReadWords(buffer + 64, 2), (std::vector<uint32_t>{0, 0}));
        }
        EXPECT_FALSE(Called("register2944"));
    }
}

// The two error texts start empty whatever the stack held, and leave emptied to no storage.
TEST_F(StartupTest, TheErrorTextsStartEmptyOverAStaleStackAndEndWithoutStorage) {
    // The 32 KB below the stack top cover the routine's locals. Filled with 0xA7, they make a text
    // that was not initialised show up as non-zero words.
    std::memset(GuestPtr(kStackTop - 0x8000), 0xA7, 0x8000);
    Args e1_at_load, e2_at_setup;
    ReplaceSlot(engine, 48, 4, "engine.48", [&](GuestContext*, const Args& a) {
        // The words are read inside the stub because they are needed as they stand at the moment
        // of the call. After the routine has returned, the texts have been emptied again.
        e1_at_load = ReadWords(a[3], 3);
        WriteWords(engine + 104, {level});
        // The call succeeds and still leaves a text behind, so the clean-up at the end has storage
        // to give back.
        SetString(a[3], u"loaded with a note");
        return 1u;
    });
    ReplaceSlot(level, 43, 5, "level.43", [&](GuestContext*, const Args& a) {
        e2_at_setup = ReadWords(a[3], 3);
        SetString(a[3], u"set up with a note");
        return 1u;
    });
    Start(u"a.map");
    EXPECT_EQ(e1_at_load, (Args{0, 0, 0}));
    EXPECT_EQ(e2_at_setup, (Args{0, 0, 0}));
    const Args e1 = ArgsOf("engine.48");
    const Args e2 = ArgsOf("level.43");
    ASSERT_EQ(e1.size(), 5u);
    ASSERT_EQ(e2.size(), 6u);
    // Each is reallocated with count and room 0 (the fake then leaves no storage), then destroyed.
    EXPECT_EQ(ReadWords(e1[4], 3), (Args{0, 0, 0}));
    EXPECT_EQ(ReadWords(e2[4], 3), (Args{0, 0, 0}));
}

// 0x9a20d: the fourth viewport's hand-over, ebx = the client, esi = the engine, edi = the
// fourth viewport, ebp = the first, the routine's 8,580 bytes of locals above the guard.
TEST_F(StartupTest, TheFourthViewportEntryRunsTheRestOfTheRoutine) {
    // The level must exist before the two viewports are made, since their actors store its
    // address. It has no actors, so the pass finds nothing to prepare.
    pass_level = NewObject(64);
    const uint32_t first = NewViewport(), fourth = NewViewport();
    PrepareCall({});
    // These take the place of the registers the routine saves on entry. Its end pops them in
    // reverse, so ebx, esi, edi and ebp must come back with exactly these values.
    for (uint32_t r : {0xB0u, 0x51u, 0xD1u, 0xEBu}) guest::Push(&ctx, r);
    ctx.esp -= 8580;
    const uint32_t locals = ctx.esp;
    std::memset(GuestPtr(locals), 0, 8580);
    guest::HostGuardEnter(&ctx, 0x24a2c4);
    // The locals begin with three 68-byte blocks, two of them the URLs destroyed at the end. The
    // two 12-byte error texts follow at 204 and 216, and the option word lies at 232.
    WriteWords(locals + 68 * 3 + 24 + 4, {1});  // the option: no state save
    ctx.ebx = client;
    ctx.esi = engine;
    ctx.edi = fourth;
    ctx.ebp = first;
    calls.clear();
    LookupGuestFunction(0x9a20d)(&ctx);
    EXPECT_EQ(ArgsOf("taker.23"), (Args{ReadGuestU32(fourth + 88), fourth}));
    EXPECT_EQ(ArgsOf("logf_event"), (Args{0x10600D02, 762, 0x24a2fc}));
    EXPECT_EQ(ArgsOf("url_destroy", 0), Args{locals + 68 * 2});
    EXPECT_EQ(ArgsOf("url_destroy", 1), Args{locals + 68});
    EXPECT_EQ(ArgsOf("realloc", 0), (Args{locals + 68 * 3 + 12, 2}));  // E2, then E1
    EXPECT_EQ(ArgsOf("realloc", 1), (Args{locals + 68 * 3, 2}));
    EXPECT_FALSE(Called("state_save"));
    // This entry lies behind the viewports' set-up by the level, so no such call may appear.
    EXPECT_FALSE(Called("level.43"));
    EXPECT_EQ(ctx.ebx, 0xB0u);
    EXPECT_EQ(ctx.esi, 0x51u);
    EXPECT_EQ(ctx.edi, 0xD1u);
    EXPECT_EQ(ctx.ebp, 0xEBu);
    // The stack pointer is back at the top, so the locals, the guard, the saved registers and the
    // return address have been removed.
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
