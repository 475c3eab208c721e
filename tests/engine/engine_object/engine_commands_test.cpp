// The game engine's console commands, over fakes of the text parsing, the strings, the
// URL routines, the script events and an engine, level and world actor whose slots log.
#include <cstring>
#include <cwctype>
#include <map>
#include <tuple>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Call = std::pair<std::string, Args>;
using Calls = std::vector<Call>;

// kEmpty is compared as an address: several expectations below want this very pointer handed on.
constexpr uint32_t kCommand = 0x9aba0, kEmpty = 0x2298a8;

// Drives the command entry through Run and collects what it calls in calls, in order. The fakes
// replace the callees, results sets what the plain ones return, and a test attaches the client
// itself when it wants the viewport path.
struct GameCommandTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmpty, u"");
        WriteWords(0x296190, {0x10600D02});
        for (uint32_t g : {0x2c5134u, 0x2c5130u, 0x448b40u, 0x448b30u}) WriteWords(g, {0});
        // All ones marks the queued request slot as free. The queue command writes its number here
        // and refuses while another number is present.
        WriteWords(0x297ed4, {0xFFFFFFFF});
        // The command passes these addresses to the keyword parser, whose fake reads the word from
        // memory, so each text must stand at its exact address before Run.
        const std::pair<uint32_t, std::u16string> keywords[] = {
            {0x24a914, u"relaunch"}, {0x24a908, u"open"},    {0x24a8c8, u"say"},     {0x24a8c0, u"ts"},
            {0x24a8a8, u"disconnect"}, {0x24a898, u"e.map"}, {0x24a858, u"reconnect"}, {0x24a804, u"fps"},
            {0x24a7e4, u"maxfps"},   {0x24a7d0, u"noop"},    {0x24a7a0, u"pause"},   {0x24a78c, u"queue"},
            {0x24a740, u"slotcmd"},  {0x24a70c, u"slotgo"},  {0x24a630, u"slotload"}, {0x24a568, u"failed"},
            {0x24a540, u"status"},   {0x24a51c, u"clearstatus"}, {0x24a50c, u"reset"},
            {0x24a774, u"value="},   {0x24a760, u"name="},   {0x24a728, u"title="}};
        for (const auto& [at, text] : keywords) WriteWideText(at, text);
        // Each pair is a vtable slot and its count of stack arguments. Slot n lies at byte 4 * n,
        // so engine.36 in the log is the slot at byte 144. A wrong count would unbalance the guest
        // stack.
        engine = Object({{36, 4}, {40, 3}, {47, 19}, {52, 0}, {57, 5}, {58, 3}}, 240, "engine");
        // Slot 38 returns its number on the floating-point stack and not in eax, so it cannot use
        // the common helper. It takes no arguments, and adding 4 to esp drops the return address
        // alone.
        WriteWords(ReadGuestU32(engine) + 4 * 38, {FakeAt([this](GuestContext* c) {
                       calls.push_back({"engine.38", {}});
                       guest::FpuPush(c, 0.1);
                       c->esp += 4;
                   })});
        WriteFloat(engine + 100, 29.97f);
        level = Object({{30, 2}, {39, 1}}, 64, "level");
        world = NewObject(1800);
        world_object = Object({{19, 3}}, 64, "world_object");
        WriteWords(world + 1724, {world_object});
        WriteWords(engine + 104, {level});
        companion = NewObject(64);
        viewport = NewObject(64);
        // A refused slot command finds its receiver along this path: engine + 64 to the client,
        // the client's first viewport, then the companion at viewport + 52.
        WriteWords(viewport + 52, {companion});
        viewports = AllocData(16);
        WriteWords(viewports, {viewport});
        client = NewObject(64);
        // Offset 44 is the viewport array and 48 its count. The client is not attached to the
        // engine here, so tests start on the path without viewports until they write engine + 64.
        WriteWords(client + 44, {viewports, 1});
        // The engine's own status text as three words, data first and count second. The count of 0
        // makes it empty although it has a buffer.
        WriteWords(engine + 204, {AllocData(32), 0, 0});
        Fakes();
    }
    // The engine, its level, world, client, viewport and companion are engine objects: the
    // object allocator hands each one out zero-filled under its class's defaults, so the
    // fields a test leaves unset are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The default arguments are evaluated at the call site, so the allocation carries the
        // caller's file and line.
        return AllocZeroedData(size, file, line);
    }
    // An object whose vtable slots log ("name.slot", this-less arguments) and return results[name.slot].
    uint32_t Object(std::vector<std::pair<uint32_t, int>> slots, uint32_t size, std::string name) {
        // The 256-byte table has room for slots 0 to 63; the highest one used is 58, at byte 232.
        const uint32_t object = NewObject(size), vtable = AllocData(256);
        WriteWords(object, {vtable});
        for (const auto& [slot, count] : slots) {
            const std::string id = name + "." + std::to_string(slot);
            WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(count, [this, id](GuestContext*, const Args& a) {
                           calls.push_back({id, a});
                           // Looked up when the slot is called, so a test may set the result at
                           // any time before Run. An id without an entry gives 0.
                           return results[id];
                       }))});
        }
        return object;
    }
    // Installs a logging fake. With thiscall the log gets ecx as element 0, but f still receives
    // the stack arguments alone, so a[0] inside f is element 1 of the logged call. The log entry
    // is made before f runs.
    void Record(uint32_t address, std::string id, int count, bool thiscall, std::function<uint32_t(GuestContext*, const Args&)> f = {}) {
        Fake(address, (thiscall ? Stdcall : Cdecl)(count, [this, id, thiscall, f](GuestContext* c, const Args& a) {
                 Args all = a;
                 if (thiscall) all.insert(all.begin(), c->ecx);
                 calls.push_back({id, all});
                 return f ? f(c, a) : results[id];
             }));
    }
    std::u16string Text(uint32_t a) { return ReadWideText(a); }
    void Fakes() {
        // The keyword parser: a[0] points to the text cursor and a[1] to the word. It skips
        // blanks, compares without regard to case and moves the cursor past the word and the
        // blanks behind it, so "open other.map" leaves it at "other.map".
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const Args& a) {
                 uint32_t p = ReadGuestU32(a[0]);
                 auto at = [](uint32_t q) { return guest::Read16(q); };
                 while (at(p) == ' ') p += 2;
                 const std::u16string word = ReadWideText(a[1]);
                 for (size_t i = 0; i < word.size(); ++i)
                     if (std::towlower(at(p + 2 * i)) != std::towlower(word[i])) return 0u;
                 uint32_t end = p + 2 * static_cast<uint32_t>(word.size());
                 // The word has to end here, so "opens" does not match "open".
                 if (std::iswalnum(at(end))) return 0u;
                 while (at(end) == ' ') end += 2;
                 // The cursor moves only on a match. After a miss the next keyword is tried
                 // against the same text.
                 WriteGuestU32(a[0], end);
                 return 1u;
             }));
        // Four words are logged, enough for the output, the format and a double. A format with a
        // single 32-bit value leaves the fourth word as whatever the stack held.
        Record(0x2f910, "logf", 4, false);
        Record(0x2f8b0, "logf_event", 3, false);
        Record(0x1780f0, "relaunch", 2, false, [this](GuestContext*, const Args& a) {
            // Copied during the call, while the text passed is sure to exist.
            relaunch_text = Text(a[1]);
            return 0u;
        });
        Record(0x13660, "wcs_compare_nocase", 2, false, [this](GuestContext*, const Args& a) {
            return Text(a[0]) == Text(a[1]) ? 0u : 1u;
        });
        Record(0x36ad0, "string_differs_text", 1, true, [this](GuestContext* c, const Args& a) {
            const uint32_t s = c->ecx;
            // With a count of 0 the text is empty and its data pointer is not read.
            return (ReadGuestU32(s + 4) == 0 ? u"" : Text(ReadGuestU32(s))) == Text(a[0]) ? 0u : 1u;
        });
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const Args& a) {
                 const std::u16string t = Text(a[0]);
                 // Parsing stops at the first character that is not part of the number, so "42
                 // value=-7" gives 42, and "-7" becomes 0xFFFFFFF9. std::stol throws when there is
                 // no number at all, so the digit test has to come first.
                 return static_cast<uint32_t>(std::stol(std::string(t.begin(), t.end())));
             }));
        Fake(0x2f680, Cdecl(1, [](GuestContext*, const Args& a) {  // the real routine reads the low 16 bits
                 const uint32_t c = a[0] & 0xFFFF;
                 return c >= '0' && c <= '9' ? 1u : 0u;
             }));
        // The key's value: the characters after the key up to a blank.
        Record(0x30880, "parse_value_text", 4, false, [this](GuestContext*, const Args& a) {
            const std::u16string text = Text(a[0]), key = Text(a[1]);
            const size_t at = text.find(key);
            if (at == std::u16string::npos) return 0u;
            std::u16string v = text.substr(at + key.size());
            // A quoted value runs to the closing quote and may hold blanks. For "my game" the
            // closing quote is at 8, so 7 characters from 1 are kept. Without quotes the value
            // ends at the first blank.
            if (v.size() && v[0] == '"') v = v.substr(1, v.find('"', 1) - 1);
            else v = v.substr(0, v.find(' '));
            // a[3] is the size of the buffer in characters, terminator included, hence one less.
            WriteWideText(a[2], v.substr(0, a[3] - 1));
            return 1u;
        });
        Record(0x114a0, "construct_text", 1, true, [this](GuestContext* c, const Args& a) {
            constructed.push_back(Text(a[0]));
            // The new text shares the source's pointer and has a non-zero count, so fakes that
            // receive it can read the characters directly.
            WriteGuestU32(c->ecx, a[0]);
            WriteGuestU32(c->ecx + 4, 1);
            return c->ecx;
        });
        Record(0x12000, "destroy", 0, true);
        Record(0x15770, "assign_text", 1, true);
        Record(0x4b140, "noop", 3, false);
        Fake(0x5bb00, Stdcall(0, [this](GuestContext* c, const Args&) {
                 // The world must be asked of the engine's current level.
                 EXPECT_EQ(c->ecx, level);
                 return world;
             }));
        Record(0x97fc0, "event91", 2, true, [this](GuestContext*, const Args& a) {
            event_text = Text(ReadGuestU32(a[0]));
            return 0u;
        });
        Record(0x97e30, "event15", 3, true, [this](GuestContext*, const Args& a) {
            event_text = Text(ReadGuestU32(a[0]));
            return 0u;
        });
        Record(0x98070, "event_by_text", 2, true, [this](GuestContext*, const Args& a) {
            event_text = Text(ReadGuestU32(a[0]));
            return 0u;
        });
        Record(0x110650, "url_parse", 3, true, [this](GuestContext* c, const Args& a) {
            parsed_text = Text(a[1]);
            // The marker tells a parsed URL from a copied one, which gets 0xC0FFEE02; the travel
            // test reads it back from the first word of the URL argument.
            WriteGuestU32(c->ecx, 0xC0FFEE01);
            return c->ecx;
        });
        Record(0x98770, "url_copy", 1, true, [](GuestContext* c, const Args&) {
            WriteGuestU32(c->ecx, 0xC0FFEE02);
            return c->ecx;
        });
        Record(0x110020, "url_to_text", 2, true, [this](GuestContext*, const Args& a) {
            const uint32_t data = AllocData(16);
            WriteWideText(data, u"u:1");
            WriteWords(a[0], {data, 4, 4});
            return a[0];
        });
        Record(0x31d70, "printf", 6, false, [this](GuestContext*, const Args& a) {
            // a[0] is the result, a[1] the format, a[2] and a[3] the numbers and a[4] the first
            // text. a[5] is a text only under the format with two %s, so it is read just there.
            printed = {Text(a[1]), Text(a[4])};
            if (Text(a[1]) == u"%d %d %s %s") printed.push_back(Text(a[5]));
            const uint32_t data = AllocData(16);
            WriteWideText(data, u"|X");
            WriteWords(a[0], {data, 3, 3});
            return a[0];
        });
        Record(0x23a80, "concat", 2, true, [this](GuestContext* c, const Args& a) {
            // ecx is the left text and a[1] the right one, and the joined copy goes to a[0]. With
            // "-go " and "|X" this gives "-go |X".
            std::u16string joined = (ReadGuestU32(c->ecx + 4) ? Text(ReadGuestU32(c->ecx)) : u"") + Text(ReadGuestU32(a[1]));
            const uint32_t data = AllocData(64);
            WriteWideText(data, joined);
            WriteWords(a[0], {data, 9, 9});
            return a[0];
        });
        Record(0x92520, "base_command", 2, true);
        WriteWideText(0x24a6a0, u"%d %d %s %s");
        WriteWideText(0x24a650, u"%d %d %s");
    }
    // Runs one command line with this = engine + 40, the address the command is entered with,
    // while fields in the tests are counted from engine. 0xA2D0A2D0 is a marker for the output
    // argument. command keeps the start of the text, which some callees must receive in place of
    // the advanced cursor.
    uint32_t Run(std::u16string_view text) {
        calls.clear();
        const uint32_t t = AllocData(static_cast<uint32_t>(2 * text.size() + 2));
        WriteWideText(t, text);
        command = t;
        return CallThiscall(kCommand, engine + 40, {t, 0xA2D0A2D0});
    }
    // The calls other than the parsing ones (keywords, digits, numbers, key values).
    std::vector<std::string> Names() {
        std::vector<std::string> v;
        for (const auto& [id, a] : calls)
            if (id != "parse_value_text") v.push_back(id);
        return v;
    }
    // Gives the arguments of the first call with this id, or null. The pointer leads into calls,
    // so it is good only until the next Run clears them.
    const Args* Find(const std::string& id) {
        for (const auto& c : calls)
            if (c.first == id) return &c.second;
        return nullptr;
    }
    uint32_t engine = 0, level = 0, world = 0, world_object = 0, companion = 0, viewport = 0, viewports = 0,
             client = 0, command = 0;
    std::map<std::string, uint32_t> results;
    Calls calls;
    std::vector<std::u16string> constructed, printed;
    std::u16string relaunch_text, event_text, parsed_text;
};

TEST_F(GameCommandTest, SimpleKeywordsDoTheirWorkAndReportHandled) {
    WriteWords(engine + 216, {0x5EED});
    const uint32_t status = ReadGuestU32(engine + 204);
    WriteWideText(status, u"bad save");
    WriteWords(engine + 208, {9});
    struct Row {
        std::u16string command;
        Calls expected;
    };
    // Floats are widened to double for the log call. The value 0.1 from slot 38 passes through a
    // float first, so the expected bits are those of the rounded float and not of the double 0.1.
    const double fps = 29.97f, rate = static_cast<float>(0.1);
    uint64_t fps_bits, rate_bits;
    std::memcpy(&fps_bits, &fps, 8);
    std::memcpy(&rate_bits, &rate, 8);
    const Row rows[] = {
        {u"relaunch -x map", {{"relaunch", {engine, 0}}}},
        {u"fps", {{"logf", {0xA2D0A2D0, 0x22f98c, uint32_t(fps_bits), uint32_t(fps_bits >> 32)}}}},
        {u"maxfps", {{"engine.38", {}}, {"logf", {0xA2D0A2D0, 0x22f98c, uint32_t(rate_bits), uint32_t(rate_bits >> 32)}}}},
        {u"pause", {{"level.39", {1}}}},
        {u"failed", {{"logf", {0xA2D0A2D0, 0x24a720, 0x5EED, 0}}}},
        {u"status", {{"logf", {0xA2D0A2D0, 0x229994, status, 0}}}},
        {u"clearstatus", {{"assign_text", {engine + 204, kEmpty}}}},
        {u"reset", {{"engine.40", {kEmpty, kEmpty, 0}}, {"engine.52", {}}}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Run(r.command), 1u);
        Calls got;
        for (const auto& c : calls)
            if (c.first != "destroy") got.push_back(c);
        // The real argument is a pointer into the middle of the command text, which the row cannot
        // know, so this row is checked by its text and skips the comparison below.
        if (r.command == u"relaunch -x map") {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(relaunch_text, u"-x map");
            continue;
        }
        // These two formats take one value, so the fourth logged word is leftover stack. It is
        // zeroed to match the row.
        for (auto& c : got)
            if (c.first == "logf" && r.command == u"failed") c.second[3] = 0;
        for (auto& c : got)
            if (c.first == "logf" && r.command == u"status") c.second[3] = 0;
        EXPECT_EQ(got, r.expected) << std::string(r.command.begin(), r.command.end());
        // The last call must destroy one object. Its address is a stack local the test cannot
        // predict, so it is taken from the call itself.
        EXPECT_EQ(calls.back(), (Call{"destroy", {calls.back().second[0]}}));  // the error text
    }
    // The value logged for "failed" was 0x5EED, and the field has been cleared by the time the
    // rows are done.
    EXPECT_EQ(ReadGuestU32(engine + 216), 0u);
    // Keyword 17 while busy: nothing, still handled.
    WriteWords(0x448b40, {1});
    EXPECT_EQ(Run(u"reset"), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"destroy"}));
    EXPECT_EQ(ReadGuestU32(0x448b40), 1u);
    // The no-op keyword passes an empty local text.
    EXPECT_EQ(Run(u"noop"), 1u);
    // The third argument is the address of a text of three words, which have to be zero.
    const Args& noop = *Find("noop");
    EXPECT_EQ((Args{noop[0], noop[1]}), (Args{0x24a7b4, kEmpty}));
    EXPECT_EQ(ReadWords(noop[2], 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(GameCommandTest, OpenAndReconnectUseTheViewportOrTravel) {
    // With a viewport: slot 144.
    WriteWords(engine + 64, {client});
    EXPECT_EQ(Run(u"open other.map"), 1u);
    const Args& open = *Find("engine.36");
    // The slot gets the first viewport, the address text and two zeros.
    EXPECT_EQ((Args{open[0], open[2], open[3]}), (Args{viewport, 0, 0}));
    EXPECT_EQ(Text(open[1]), u"other.map");
    EXPECT_EQ(Run(u"disconnect"), 1u);
    EXPECT_EQ(Find("engine.36")->at(1), 0x24a898u);
    EXPECT_EQ(Run(u"reconnect"), 1u);
    EXPECT_EQ(Text(Find("engine.36")->at(1)), u"u:1");
    // Reconnect builds its text from the URL kept at engine + 112.
    EXPECT_EQ(Find("url_to_text")->at(0), engine + 112);
    EXPECT_EQ(Find("url_to_text")->at(2), 0u);
    // A client without viewports travels: the URL by value, 0 and the error text.
    WriteWords(client + 48, {0});
    for (const char16_t* word : {u"open x.map", u"disconnect", u"reconnect"}) {
        for (bool with_error : {false, true}) {
            Fake(0x98770, Stdcall(1, [](GuestContext* c, const Args&) {
                     WriteGuestU32(c->ecx, 0xC0FFEE02);
                     return c->ecx;
                 }));
            const uint32_t error_data = AllocData(18);
            WriteWideText(error_data, u"no route");
            // The slot takes 19 words: 17 for the URL passed by value, then the 0 at a[17] and the
            // address of the error text at a[18]. Only the first URL word and the last two are
            // logged, as travel[0] to travel[2].
            WriteWords(ReadGuestU32(engine) + 4 * 47, {FakeAt(Stdcall(19, [&, error_data](GuestContext*, const Args& a) {
                           calls.push_back({"engine.47", {a[0], a[17], a[18]}});
                           // The slot returns 0 in both rounds, so what decides whether a line is
                           // logged here is the error text being filled.
                           if (with_error) WriteWords(a[18], {error_data, 9, 9});
                           return 0u;
                       }))});
            EXPECT_EQ(Run(word), 1u);
            const Args& travel = *Find("engine.47");
            const std::u16string w = word;
            // Reconnect hands over a copy of the stored URL, while the other two parse one from
            // text.
            EXPECT_EQ(travel[0], w == u"reconnect" ? 0xC0FFEE02 : 0xC0FFEE01);
            EXPECT_EQ(travel[1], 0u);
            if (w == u"open x.map") EXPECT_EQ(parsed_text, u"x.map");
            if (w == u"disconnect") EXPECT_EQ(parsed_text, u"e.map");
            const uint32_t format = w == u"reconnect" ? 0x24a82c : w == u"disconnect" ? 0x24a86c : 0x24a8e4;
            const Args* log = Find("logf");
            if (!with_error) {
                EXPECT_EQ(log, nullptr);
            } else {
                ASSERT_NE(log, nullptr);
                EXPECT_EQ((Args{log->at(0), log->at(1), log->at(2)}), (Args{0xA2D0A2D0, format, error_data}));
            }
            // The text destroyed last must be the same object that was passed to the slot for its
            // error.
            EXPECT_EQ(calls.back(), (Call{"destroy", {travel[2]}}));
        }
    }
}

// The viewport path is chosen by the client's viewport count alone: a first element of 0
// still goes to slot 144, and nothing travels.
TEST_F(GameCommandTest, AViewportCountWithANullFirstViewportStillUsesSlot144) {
    WriteWords(engine + 64, {client});
    // The count stays 1 while the element itself becomes 0.
    WriteWords(viewports, {0});
    for (const char16_t* word : {u"open x.map", u"disconnect", u"reconnect"}) {
        EXPECT_EQ(Run(word), 1u);
        const Args* slot = Find("engine.36");
        ASSERT_NE(slot, nullptr) << std::string(word, word + 3);
        EXPECT_EQ(slot->at(0), 0u);
        EXPECT_EQ(Find("engine.47"), nullptr);
        EXPECT_EQ(Find("url_parse"), nullptr);
    }
}

TEST_F(GameCommandTest, SayKeywordsFollowTheWordsAndAForbiddenSayFallsToKeyword4) {
    struct Row {
        uint32_t allowed, main_mode;
        std::u16string command;
        std::string event;
        std::u16string text;
    };
    // Speech goes out only with allowed set and main_mode 0. Otherwise "say" is already consumed
    // and the later keywords see the rest, so "say disconnect" travels through slot 47. A refused
    // "ts hi" matches nothing more and reaches the base command.
    const Row rows[] = {{1, 0, u"say hello there", "event91", u"hello there"},
                        {1, 0, u"ts go", "event15", u"go"},
                        {0, 0, u"say disconnect", "engine.47", u""},
                        {1, 1, u"say disconnect", "engine.47", u""},
                        {0, 0, u"ts hi", "base_command", u""},
                        {1, 1, u"ts hi", "base_command", u""}};
    for (const Row& r : rows) {
        WriteWords(0x2c5134, {r.allowed});
        WriteWords(0x2c5130, {r.main_mode});
        event_text.clear();
        // The result is ignored, because the rows that end in the base command return 0 here.
        Run(r.command);
        EXPECT_NE(Find(r.event), nullptr) << r.event;
        if (r.event.starts_with("event")) {
            EXPECT_EQ(event_text, r.text);
            EXPECT_EQ(Find(r.event)->at(0), world);
            // Both events are raised on the world. The first takes the text and 0, the second the
            // text, 1 and 0.
            EXPECT_EQ(*Find(r.event), r.event == "event91" ? (Args{world, Find(r.event)->at(1), 0})
                                                           : (Args{world, Find(r.event)->at(1), 1, 0}));
        }
    }
    // Without a level: handled, nothing raised.
    WriteWords(0x2c5134, {1});
    WriteWords(0x2c5130, {0});
    // Without a level there is no world to raise the event on.
    WriteWords(engine + 104, {0});
    for (const char16_t* c : {u"say hi", u"ts hi"}) {
        EXPECT_EQ(Run(c), 1u);
        EXPECT_EQ(Names(), (std::vector<std::string>{"destroy"}));
    }
}

TEST_F(GameCommandTest, QueueTakesADigitAndAFreeSlotOnly) {
    EXPECT_EQ(Run(u"queue 42 value=-7 name=\"my game\""), 1u);
    EXPECT_EQ(ReadGuestU32(0x297ed4), 42u);
    EXPECT_EQ(ReadGuestU32(0x448b30), static_cast<uint32_t>(-7));
    EXPECT_EQ(Text(0x448a30), u"my game");
    // The very last call destroys the error text, so the one before it is the search for the name.
    // It starts from the whole command and not from the cursor, with a buffer of 128 characters.
    const Args& text_key = calls[calls.size() - 2].second;
    EXPECT_EQ((Args{text_key[0], text_key[1], text_key[3]}), (Args{command, 0x24a760, 128}));
    // A second request before the first was consumed, and a command without a digit.
    for (const char16_t* c : {u"queue 5 value=1", u"queue x"}) {
        if (std::u16string(c) == u"queue x") WriteWords(0x297ed4, {0xFFFFFFFF});
        EXPECT_EQ(Run(c), 1u);
        EXPECT_EQ(ReadGuestU32(0x448b30), static_cast<uint32_t>(-7));
    }
    EXPECT_EQ(ReadGuestU32(0x297ed4), 0xFFFFFFFFu);
    // Keys absent: 0 and the empty text.
    EXPECT_EQ(Run(u"queue 3"), 1u);
    EXPECT_EQ(ReadGuestU32(0x448b30), 0u);
    EXPECT_EQ(Text(0x448a30), u"");
}

TEST_F(GameCommandTest, SlotCommandsReportAndRelaunch) {
    // Keyword 11 without a digit still reports 0; with one, the slot's result.
    EXPECT_EQ(Run(u"slotcmd"), 1u);
    EXPECT_EQ((Args{Find("logf")->at(1), Find("logf")->at(2)}), (Args{0x24a720, 0}));
    // Any non-zero result would do; 0x40 shows that the log gets 1 and not the raw value.
    results["engine.57"] = 0x40;
    EXPECT_EQ(Run(u"slotcmd 6 value=2 name=a b"), 1u);
    const Args& slot = *Find("engine.57");
    // The slot receives the number, the value, the name, a text for output and the engine's status
    // text.
    EXPECT_EQ((Args{slot[0], slot[1], slot[4]}), (Args{6, 2, engine + 204}));
    EXPECT_EQ(Text(slot[2]), u"a");
    EXPECT_EQ((Args{Find("logf")->at(1), Find("logf")->at(2)}), (Args{0x24a720, 1}));
    // Keyword 12: the slot sees the name as given; the relaunch text has underscores.
    std::u16string seen;
    // Replaces the logging slot, so this one leaves no engine.57 entry. It copies the name while
    // the buffer is live and fills the output text that begins the relaunch line.
    WriteWords(ReadGuestU32(engine) + 4 * 57, {FakeAt(Stdcall(5, [&](GuestContext*, const Args& a) {
                   seen = Text(a[2]);
                   const uint32_t data = AllocData(16);
                   WriteWideText(data, u"-go ");
                   WriteWords(a[3], {data, 5, 5});
                   return 1u;
               }))});
    EXPECT_EQ(Run(u"slotgo 4 name=\"big map\" title=\"The End\""), 1u);
    EXPECT_EQ(seen, u"big map");
    // The title comes before the name in the formatted text, and the blanks in both are now
    // underscores.
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"%d %d %s %s", u"The_End", u"big_map"}));
    EXPECT_EQ(relaunch_text, u"-go |X");
    // n from the rest, m 0 without the value key; the two text keys into 256-character buffers.
    EXPECT_EQ((Args{Find("printf")->at(2), Find("printf")->at(3)}), (Args{4, 0}));
    std::vector<Args> keys;
    for (const auto& [id, a] : calls)
        if (id == "parse_value_text") keys.push_back({a[0], a[1], a[3]});
    // The keys are looked up in this order, each from the start of the command. The number gets a
    // buffer of 10 characters.
    EXPECT_EQ(keys, (std::vector<Args>{{command, 0x24a774, 10}, {command, 0x24a760, 256}, {command, 0x24a728, 256}}));
    EXPECT_EQ(Run(u"slotgo 4 value=-3 name=b"), 1u);
    EXPECT_EQ((Args{Find("printf")->at(2), Find("printf")->at(3)}), (Args{4, static_cast<uint32_t>(-3)}));
    // Without a name, the short format.
    EXPECT_EQ(Run(u"slotgo 4 title=t"), 1u);
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"%d %d %s", u"t"}));
    // A refusal tells the first viewport's companion (code 4); without a client nothing.
    WriteWords(ReadGuestU32(engine) + 4 * 57, {FakeAt(Stdcall(5, [](GuestContext*, const Args&) { return 0u; }))});
    WriteWords(engine + 64, {client});
    EXPECT_EQ(Run(u"slotgo 4"), 1u);
    EXPECT_EQ(*Find("event_by_text"), (Args{companion, Find("event_by_text")->at(1), 4}));
    WriteWords(engine + 64, {0});
    EXPECT_EQ(Run(u"slotgo 4"), 1u);
    EXPECT_EQ(Find("event_by_text"), nullptr);
    EXPECT_EQ(Run(u"slotgo x"), 1u);
    // Without a digit the slot is not called. This plain fake leaves no log entry either, so the
    // check rules out only the logging one.
    EXPECT_EQ(Find("engine.57"), nullptr);
}

// The local texts handed out start empty whatever the stack held before.
TEST_F(GameCommandTest, LocalTextsStartEmptyOverAStaleStack) {
    // Copied inside the slots, before the command can change or destroy its local texts.
    Args out, error;
    WriteWords(ReadGuestU32(engine) + 4 * 57, {FakeAt(Stdcall(5, [&](GuestContext*, const Args& a) {
                   out = ReadWords(a[3], 3);
                   return 1u;
               }))});
    WriteWords(ReadGuestU32(engine) + 4 * 47, {FakeAt(Stdcall(19, [&](GuestContext*, const Args& a) {
                   error = ReadWords(a[18], 3);
                   return 1u;
               }))});
    // Fills the 0x4000 bytes below the stack top, where the command's locals will lie, so an
    // uninitialised word would read 0xA7A7A7A7. It is repeated before each run because the
    // previous one has overwritten part of the area.
    std::memset(GuestPtr(kStackTop - 0x4000), 0xA7, 0x4000);
    EXPECT_EQ(Run(u"slotcmd 6"), 1u);
    EXPECT_EQ(out, (Args{0, 0, 0}));
    std::memset(GuestPtr(kStackTop - 0x4000), 0xA7, 0x4000);
    EXPECT_EQ(Run(u"open x.map"), 1u);
    EXPECT_EQ(error, (Args{0, 0, 0}));
    std::memset(GuestPtr(kStackTop - 0x4000), 0xA7, 0x4000);
    EXPECT_EQ(Run(u"noop"), 1u);
    EXPECT_EQ(ReadWords(Find("noop")->at(2), 3), (Args{0, 0, 0}));
}

TEST_F(GameCommandTest, SlotLoadChecksItsKeys) {
    // A missing value and a missing name each log an event with a text of their own and stop
    // before slot 58. The first logged argument is the word SetUp put at 0x296190.
    EXPECT_EQ(Run(u"slotload 2 name=z"), 1u);
    EXPECT_EQ((Args{Find("logf_event")->at(0), Find("logf_event")->at(1), Find("logf_event")->at(2)}),
              (Args{0x10600D02, 760, 0x24a588}));
    EXPECT_EQ(Find("engine.58"), nullptr);
    EXPECT_EQ(Run(u"slotload 2 value=8"), 1u);
    EXPECT_EQ(Find("logf_event")->at(2), 0x24a5e0u);
    EXPECT_EQ(Find("engine.58"), nullptr);
    WriteWords(engine + 64, {client});
    results["engine.58"] = 0;
    EXPECT_EQ(Run(u"slotload 2 value=8 name=z"), 1u);
    EXPECT_EQ((Args{Find("engine.58")->at(0), Find("engine.58")->at(1)}), (Args{2, 8}));
    EXPECT_EQ(Text(Find("engine.58")->at(2)), u"z");
    // A failed load reports code 3 to the companion, where the refusal of "slotgo" reports 4. With
    // a result of 1 no event is raised.
    EXPECT_EQ(Find("event_by_text")->at(2), 3u);
    results["engine.58"] = 1;
    EXPECT_EQ(Run(u"slotload 2 value=8 name=z"), 1u);
    EXPECT_EQ(Find("event_by_text"), nullptr);
}

TEST_F(GameCommandTest, FallbackTriesLevelWorldObjectThenBase) {
    struct Row {
        uint32_t level_result, object_result, base_result, expected;
        std::vector<std::string> order;
    };
    // The level is asked first, then the world's object, then the base command, and the first
    // non-zero answer ends the search. Answers of 5 and 7 are both reported as 1.
    const Row rows[] = {{1, 0, 0, 1, {"level.30"}},
                        {0, 5, 0, 1, {"level.30", "world_object.19"}},
                        {0, 0, 7, 1, {"level.30", "world_object.19", "base_command"}},
                        {0, 0, 0, 0, {"level.30", "world_object.19", "base_command"}}};
    for (const Row& r : rows) {
        results["level.30"] = r.level_result;
        results["world_object.19"] = r.object_result;
        results["base_command"] = r.base_result;
        EXPECT_EQ(Run(u"unknown thing"), r.expected);
        std::vector<std::string> got = Names();
        got.pop_back();  // the error text's destruction
        EXPECT_EQ(got, r.order);
    }
    // The base command gets the command's own this and the start of the text, not the position
    // after some keyword.
    EXPECT_EQ(*Find("base_command"), (Args{engine + 40, command, 0xA2D0A2D0}));
    EXPECT_EQ(*Find("world_object.19"), (Args{command, 0xA2D0A2D0, 0}));
    // A world without this object is passed over, and the search goes on to the base command.
    WriteWords(world + 1724, {0});
    Run(u"unknown");
    EXPECT_EQ(Names(), (std::vector<std::string>{"level.30", "base_command", "destroy"}));
    // Without a level both the level and the world object drop out.
    WriteWords(engine + 104, {0});
    Run(u"unknown");
    EXPECT_EQ(Names(), (std::vector<std::string>{"base_command", "destroy"}));
}

TEST_F(GameCommandTest, EntryAtTheReconnectFailureLogsTheErrorTextAndReturns1) {
    PrepareCall({0x7E47, 0xA2D0A2D0});
    // The position before any push by hand, from which the final esp is checked.
    const uint32_t entry_esp = ctx.esp;
    // Rebuilds the stack a normal entry would have at this point. The epilogue pops these four, so
    // their order must mirror its pops for each sentinel to return to its own register.
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esp -= 1108;  // the locals
    guest::HostGuardEnter(&ctx, 0x24a4e8);
    // The guard occupies the lowest bytes of the frame, and the error text lies directly above it.
    const uint32_t error = ctx.esp + guest::kHostGuardBytes, error_data = AllocData(16);
    WriteWords(error, {error_data, 4, 4});
    ctx.ebx = engine;
    ctx.esi = engine + 40;
    ctx.ebp = 0x7E47;
    // Junk in the scratch registers shows that this part takes nothing from them.
    ctx.eax = ctx.ecx = ctx.edx = 0x0BADF00D;
    calls.clear();
    LookupGuestFunction(0x9af1f)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    // The return address and both arguments are removed by the callee: 4 + 8 = 12 bytes.
    EXPECT_EQ(ctx.esp, entry_esp + 12);
    EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
              (std::vector<uint32_t>{kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
    ASSERT_EQ(calls.size(), 2u);
    // The format is the one reconnect uses for a failed travel, followed by the data pointer of
    // the error text.
    EXPECT_EQ((Args{calls[0].second[0], calls[0].second[1], calls[0].second[2]}), (Args{0xA2D0A2D0, 0x24a82c, error_data}));
    EXPECT_EQ(calls[1], (Call{"destroy", {error}}));
}

}  // namespace TW_TEST_FILE_ID
